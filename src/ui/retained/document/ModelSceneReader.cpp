// The "scene" of a model node: up to three models (a root and two attachments on its joints), up to
// five lights, a camera and surface effects, every asset and number an expression over state. Each
// scene is resolved once against the document's initial state, so one that cannot be shown is
// refused when the document loads rather than when it is first drawn.

#include <string>

#include "ui/retained/ModelSceneResolve.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

// Unity builds put other readers beside this one: its names stay in a namespace of their own.
namespace model_scene {

const char *const SCENE_COUNT = "A document supports at most 32 model scenes";
const char *const PARTS = "A model scene needs one root and at most two attachments";
const char *const PART_MODEL = "A model part requires its model expression";
const char *const PART_ASSETS = "Model assets require string expressions";
const char *const JOINT = "An attachment joint must be a string";
const char *const LIGHT_COUNT = "A model scene supports at most five lights";
const char *const VECTOR_COUNT = "Incorrect model vector component count";
const char *const VECTOR_NUMBERS = "Model vectors require numeric expressions";
const char *const WIDTHS = "Model camera and effect widths require numeric expressions";

constexpr uint64_t NUMBER = 0;
constexpr uint64_t STRING = 2;
constexpr Json::ArrayIndex MAX_PARTS = 3;
constexpr Json::ArrayIndex MAX_LIGHTS = 5;

} // namespace model_scene

void Validator::ReadModelVector(const Json::Value &value, const std::string &path, std::array<Expression, 3> &out) {
	using namespace model_scene;
	if (!value.isArray() || value.size() != 3) {
		Fail(value, path, VECTOR_COUNT);
	}
	for (Json::ArrayIndex i = 0; i < 3; i++) {
		out[i] = ReadExpression(value[i], path + "/" + std::to_string(i), 0, false, std::nullopt);
		if (out[i].type != NUMBER) {
			Fail(value[i], path, VECTOR_NUMBERS);
		}
	}
}

ModelSceneSpec Validator::ReadModelScene(const Json::Value &scene, const std::string &path) {
	using namespace model_scene;
	// 1. Counted before anything else of the scene is read.
	if (++modelSceneCount > MODEL_SCENE_LIMIT) {
		Fail(scene, path, SCENE_COUNT);
	}
	Fields(scene, path,
	       {"parts", "lights", "origin", "rotation", "camera", "fov", "outline", "outlineWidth", "rimlight", "brightSkin",
	        "extensions"});
	ModelSceneSpec spec;
	// 2. Parts: the root first.
	const Json::Value &parts = MemberOrOwner(scene, "parts");
	if (&parts == &scene || !parts.isArray() || parts.empty() || parts.size() > MAX_PARTS) {
		Fail(parts, path + "/parts", PARTS);
	}
	for (Json::ArrayIndex i = 0; i < parts.size(); i++) {
		const Json::Value &part = parts[i];
		const std::string at = path + "/parts/" + std::to_string(i);
		Fields(part, at, {"model", "skin", "anim", "animClass", "joint", "extensions"});
		if (FindMember(part, "model") == nullptr) {
			Fail(part, at, PART_MODEL);
		}
		ModelPartSpec read;
		for (const auto &[key, expression] : {std::pair<const char *, Expression *>{"model", &read.model},
		                                      {"skin", &read.skin},
		                                      {"anim", &read.anim},
		                                      {"animClass", &read.animClass}}) {
			if (const Json::Value *found = FindMember(part, key)) {
				*expression = ReadExpression(*found, at + "/" + key, 0, false, std::nullopt);
			}
			if (expression->type != STRING) {
				Fail(part, at, PART_ASSETS);
			}
		}
		if (const Json::Value *joint = FindMember(part, "joint")) {
			if (!joint->isString()) {
				Fail(part, at + "/joint", JOINT);
			}
			read.joint = joint->asString();
		}
		spec.parts.push_back(std::move(read));
	}
	// 3. Lights: absent is one default light, [] is none.
	if (const Json::Value *lights = FindMember(scene, "lights")) {
		if (!lights->isArray() || lights->size() > MAX_LIGHTS) {
			Fail(*lights, path + "/lights", LIGHT_COUNT);
		}
		for (Json::ArrayIndex i = 0; i < lights->size(); i++) {
			const Json::Value &light = (*lights)[i];
			const std::string at = path + "/lights/" + std::to_string(i);
			Fields(light, at, {"origin", "colour", "extensions"});
			ModelLightSpec read;
			if (const Json::Value *origin = FindMember(light, "origin")) {
				ReadModelVector(*origin, at + "/origin", read.origin);
			}
			if (const Json::Value *colour = FindMember(light, "colour")) {
				ReadModelVector(*colour, at + "/colour", read.colour);
			}
			spec.lights.push_back(std::move(read));
		}
	} else {
		spec.lights.emplace_back();
	}
	// 4. The root's placement and the camera.
	for (const auto &[key, vector] : {std::pair<const char *, std::array<Expression, 3> *>{"origin", &spec.origin},
	                                  {"rotation", &spec.rotation},
	                                  {"camera", &spec.camera}}) {
		if (const Json::Value *found = FindMember(scene, key)) {
			ReadModelVector(*found, path + "/" + key, *vector);
		}
	}
	// 5. The surface effects' colours.
	for (const auto &[key, vector] : {std::pair<const char *, std::array<Expression, 4> *>{"outline", &spec.outline},
	                                  {"rimlight", &spec.rimlight},
	                                  {"brightSkin", &spec.brightSkin}}) {
		const Json::Value *found = FindMember(scene, key);
		if (found == nullptr) {
			continue;
		}
		const std::string at = path + "/" + key;
		if (!found->isArray() || found->size() != 4) {
			Fail(*found, at, VECTOR_COUNT);
		}
		for (Json::ArrayIndex j = 0; j < 4; j++) {
			(*vector)[j] = ReadExpression((*found)[j], at + "/" + std::to_string(j), 0, false, std::nullopt);
			if ((*vector)[j].type != NUMBER) {
				Fail((*found)[j], at, VECTOR_NUMBERS);
			}
		}
	}
	// 6. The field of view and the outline's width.
	for (const auto &[key, expression] :
	     {std::pair<const char *, Expression *>{"fov", &spec.fov}, {"outlineWidth", &spec.outlineWidth}}) {
		if (const Json::Value *found = FindMember(scene, key)) {
			*expression = ReadExpression(*found, path + "/" + key, 0, false, std::nullopt);
		}
		if (expression->type != NUMBER) {
			Fail(scene, path, WIDTHS);
		}
	}
	// 7. Resolved once with the declared initial values; the result is not kept.
	std::map<std::string, StateValue> initial;
	for (const auto &[id, declaration] : model.state) {
		initial.emplace(id, declaration.initial);
	}
	ModelScene resolved;
	std::string error;
	if (!ResolveModelScene(spec, initial, resolved, error)) {
		Fail(scene, path, error);
	}
	return spec;
}

} // namespace velmor::ui::detail
