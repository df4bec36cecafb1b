/*
 * Turns the expressions of a model spec into a ModelScene of plain values and holds it to fixed
 * limits. ResolveModelScene evaluates each expression through Text or Number into a local scene,
 * passes that to ValidModelScene and only then moves it into the caller's. The first failure ends
 * the work and leaves its message in error. ValidModelScene reads nothing but the scene, so one
 * built elsewhere can be held to the same limits.
 */
#include "ui/retained/ModelSceneResolve.h"

#include <cmath>

#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/state/Evaluate.h"

namespace velmor::ui {

namespace {

const char *const ASSET_TYPE = "A model asset expression changed type";
const char *const CHANGED_TYPE = "A model numeric expression changed type";
const char *const COUNTS = "A model scene needs one to three parts and at most five lights";
const char *const ASSETS = "Model assets must be bounded relative VFS names; the root has no attachment joint";
const char *const BOUNDS = "Model camera, transform or surface effects are outside their finite bounds";
const char *const LIGHTS = "Model lights are outside their finite position/colour bounds";
constexpr size_t ASSET_BYTES = 256;

// Text and Number both evaluate through here, so strings and numbers get the same two trailing
// arguments. On failure the message in error is the evaluator's own.
bool Evaluate(const Expression &expression, const std::map<std::string, StateValue> &values, StateValue &out,
              std::string &error) {
	return EvaluateStateExpression(expression, values, out, error, {}, nullptr);
}

bool Text(const Expression &expression, const std::map<std::string, StateValue> &values, std::string &out,
          std::string &error) {
	StateValue value;
	if (!Evaluate(expression, values, value, error)) {
		return false;
	}
	// The reader admits string expressions only; a spec built by other code may hold any.
	std::string *text = std::get_if<std::string>(&value);
	if (text == nullptr) {
		error = ASSET_TYPE;
		return false;
	}
	// The evaluated value is local to this call, so its string can be moved out instead of copied.
	out = std::move(*text);
	return true;
}

// The result must already be a double: any other type is refused, not converted. out is written
// only on success.
bool Number(const Expression &expression, const std::map<std::string, StateValue> &values, double &out,
            std::string &error) {
	StateValue value;
	if (!Evaluate(expression, values, value, error)) {
		return false;
	}
	const double *number = std::get_if<double>(&value);
	if (number == nullptr) {
		error = CHANGED_TYPE;
		return false;
	}
	out = *number;
	return true;
}

// N is deduced from the expressions and from the output array, so a mismatch such as three
// expressions into a four-component colour does not compile. A failure can leave earlier
// components written, which is why callers pass a scene they can discard.
template <size_t N>
bool Numbers(const std::array<Expression, N> &expressions, const std::map<std::string, StateValue> &values,
             double (&out)[N], std::string &error) {
	for (size_t i = 0; i < N; i++) {
		if (!Number(expressions[i], values, out[i], error)) {
			return false;
		}
	}
	return true;
}

// Both ends are inclusive. The isfinite test is needed for NaN, which is neither below low nor
// above high and would otherwise pass.
template <size_t N> bool Within(const double (&values)[N], double low, double high) {
	for (const double v : values) {
		if (!std::isfinite(v) || v < low || v > high) {
			return false;
		}
	}
	return true;
}

// The limit counts bytes, not characters: 256 pass, 257 fail.
bool Asset(const std::string &name) {
	return name.size() <= ASSET_BYTES && ValidImageSource(name);
}

} // namespace

bool ValidModelScene(const ModelScene &scene, std::string &error) {
	error.clear();
	// An empty light list is accepted, an empty part list is not.
	if (scene.parts.empty() || scene.parts.size() > 3 || scene.lights.size() > 5) {
		error = COUNTS;
		return false;
	}
	for (size_t i = 0; i < scene.parts.size(); i++) {
		const ModelScene::Part &part = scene.parts[i];
		// Part 0 is the root and has nothing to hang on, so a joint name there fails even when the
		// name itself is well formed.
		if (!Asset(part.model) || !Asset(part.skin) || !Asset(part.anim) || !Asset(part.animClass) ||
		    !Asset(part.joint) || (i == 0 && !part.joint.empty())) {
			error = ASSETS;
			return false;
		}
	}
	// One-element arrays let the two single numbers take the same finite and range test as the
	// vectors.
	const double fov[1] = {scene.fov};
	const double width[1] = {scene.outlineWidth};
	// Values are refused, never clamped or wrapped: a yaw of 720 passes and stays 720, a fov of
	// 180 fails. Colour components may exceed 1, up to 16.
	if (!Within(scene.origin, -32768.0, 32768.0) || !Within(scene.camera, -32768.0, 32768.0) ||
	    !Within(scene.rotation, -360000.0, 360000.0) || !Within(scene.outlineColor, 0.0, 16.0) ||
	    !Within(scene.rimlightColor, 0.0, 16.0) || !Within(scene.brightSkinColor, 0.0, 16.0) ||
	    !Within(fov, 1.0, 179.0) || !Within(width, 0.0, 6.0)) {
		error = BOUNDS;
		return false;
	}
	for (const ModelScene::Light &light : scene.lights) {
		if (!Within(light.origin, -32768.0, 32768.0) || !Within(light.color, 0.0, 16.0)) {
			error = LIGHTS;
			return false;
		}
	}
	return true;
}

bool ResolveModelScene(const ModelSceneSpec &spec, const std::map<std::string, StateValue> &values, ModelScene &scene,
                       std::string &error) {
	error.clear();
	// Every field comes from the document's expressions: the record's own defaults are not its defaults.
	ModelScene out;
	out.parts.clear();
	out.lights.clear();
	for (const ModelPartSpec &part : spec.parts) {
		ModelScene::Part resolved;
		// The joint is plain text in the spec and is copied without evaluation; ValidModelScene
		// still checks it.
		resolved.joint = part.joint;
		if (!Text(part.model, values, resolved.model, error) || !Text(part.skin, values, resolved.skin, error) ||
		    !Text(part.anim, values, resolved.anim, error) || !Text(part.animClass, values, resolved.animClass, error)) {
			return false;
		}
		out.parts.push_back(std::move(resolved));
	}
	for (const ModelLightSpec &light : spec.lights) {
		ModelScene::Light resolved;
		if (!Numbers(light.origin, values, resolved.origin, error) || !Numbers(light.colour, values, resolved.color, error)) {
			return false;
		}
		out.lights.push_back(resolved);
	}
	if (!Numbers(spec.origin, values, out.origin, error) || !Numbers(spec.rotation, values, out.rotation, error) ||
	    !Numbers(spec.camera, values, out.camera, error) || !Numbers(spec.outline, values, out.outlineColor, error) ||
	    !Numbers(spec.rimlight, values, out.rimlightColor, error) ||
	    !Numbers(spec.brightSkin, values, out.brightSkinColor, error) ||
	    !Number(spec.fov, values, out.fov, error) || !Number(spec.outlineWidth, values, out.outlineWidth, error)) {
		return false;
	}
	// The check runs on the local scene, before the move, so a scene out of bounds never reaches
	// the caller.
	if (!ValidModelScene(out, error)) {
		return false;
	}
	scene = std::move(out);
	return true;
}

} // namespace velmor::ui
