// What every change of state values re-derives from the whole state: the model scenes must still
// resolve, the derived presentation variables are recomputed and every control gets its readback.

#include <cmath>

#include "ui/retained/ModelSceneResolve.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/Evaluate.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

namespace {

// Named apart: the state sources build as one unit.
namespace derived_values {

// The evaluation's message, or fallback when it gave none.
std::string Reason(const std::string &error, const char *fallback) {
	return error.empty() ? std::string(fallback) : error;
}

bool Button(const Control &control, const StateValues &given, const StateValues *overlay, ControlReadback &out,
            std::string &error) {
	// With no context nothing is evaluated and error is still empty from EvaluateDerived's clear,
	// so Reason supplies the fallback text.
	if (!control.context || !EvaluateTyped(*control.context, given, overlay, out.value, error)) {
		error = Reason(error, "Missing or invalid button context");
		return false;
	}
	if (!std::holds_alternative<std::string>(out.value)) {
		error = "Missing or invalid button context";
		return false;
	}
	return true;
}

// A state read as a label: the pending write first, then the current value.
const std::string *LabelText(const std::string &state, const StateValues &given, const StateValues *overlay) {
	const StateValue *found = nullptr;
	if (overlay != nullptr) {
		const auto pending = overlay->find(state);
		found = pending != overlay->end() ? &pending->second : nullptr;
	}
	if (found == nullptr) {
		const auto current = given.find(state);
		found = current != given.end() ? &current->second : nullptr;
	}
	return found != nullptr ? std::get_if<std::string>(found) : nullptr;
}

// Needs out.value to be evaluated already, as ValueControl does, because each option is checked
// against its type.
bool Choice(const Control &control, const StateValues &given, const StateValues *overlay, ControlReadback &out,
            std::string &error) {
	if (control.context) {
		StateValue context;
		if (!EvaluateTyped(*control.context, given, overlay, context, error)) {
			return false;
		}
		std::string *text = std::get_if<std::string>(&context);
		if (text == nullptr) {
			error = "Invalid choice context";
			return false;
		}
		out.context = std::move(*text);
	}
	const ChoiceSpec *spec = std::get_if<ChoiceSpec>(&control.spec);
	if (spec == nullptr) {
		error = "Invalid choice readback descriptor";
		return false;
	}
	// The count expression is optional; without one, out.optionCount keeps its default.
	if (spec->optionCount) {
		StateValue count;
		if (!EvaluateTyped(*spec->optionCount, given, overlay, count, error)) {
			return false;
		}
		const double *number = std::get_if<double>(&count);
		if (number == nullptr || !std::isfinite(*number)) {
			error = "A choice's option count must be a finite number";
			return false;
		}
		// Compared as doubles: a count far past the options must not overflow the conversion.
		const double floored = std::floor(*number);
		const double options = static_cast<double>(spec->options.size());
		// Rounded down and held between 0 and the number of options. With three options, 2.7 gives
		// 2, -1 gives 0 and 1e300 gives 3.
		out.optionCount = floored <= 0.0 ? 0 : floored >= options ? spec->options.size() : static_cast<uint64_t>(floored);
	}
	out.optionAvailable.reserve(spec->options.size());
	out.optionLabels.reserve(spec->options.size());
	for (const ChoiceOption &option : spec->options) {
		// Only the type has to agree with the current value; a value equal to none of the options
		// is accepted.
		if (option.value.index() != out.value.index() || !ValidStateValue(option.value)) {
			error = "Choice option differs from the authoritative value type";
			return false;
		}
		StateValue offered;
		if (!EvaluateTyped(option.enabled, given, overlay, offered, error)) {
			return false;
		}
		const bool *flag = std::get_if<bool>(&offered);
		if (flag == nullptr) {
			error = "Choice availability must be Boolean";
			return false;
		}
		out.optionAvailable.push_back(*flag);
		if (option.labelState.empty()) {
			// An option without a label state still adds an empty label, so labels, availability
			// and options share the same indices.
			out.optionLabels.emplace_back();
			continue;
		}
		const std::string *label = LabelText(option.labelState, given, overlay);
		if (label == nullptr) {
			error = "A choice option's label state must hold a string";
			return false;
		}
		out.optionLabels.push_back(*label);
	}
	return true;
}

bool ValueControl(const Control &control, const StateValues &given, const StateValues *overlay,
                  ControlReadback &out, std::string &error) {
	// Evaluates the value first, because each role below checks its type before accepting it.
	if (!control.value || !EvaluateTyped(*control.value, given, overlay, out.value, error)) {
		error = Reason(error, "Missing authoritative value expression");
		return false;
	}
	switch (control.role) {
	case ControlRole::Toggle: {
		const ToggleSpec *spec = std::get_if<ToggleSpec>(&control.spec);
		if (spec == nullptr || !std::holds_alternative<bool>(out.value)) {
			error = "Invalid toggle readback type";
			return false;
		}
		if (spec->mixed) {
			StateValue mixed;
			if (!EvaluateTyped(*spec->mixed, given, overlay, mixed, error)) {
				return false;
			}
			const bool *flag = std::get_if<bool>(&mixed);
			if (flag == nullptr) {
				error = "Mixed state must be Boolean";
				return false;
			}
			out.mixed = *flag;
		}
		return true;
	}
	case ControlRole::Slider:
		if (!std::holds_alternative<SliderSpec>(control.spec) || !std::holds_alternative<double>(out.value)) {
			error = "Invalid slider readback type";
			return false;
		}
		return true;
	case ControlRole::Number: {
		const NumberSpec *spec = std::get_if<NumberSpec>(&control.spec);
		// The same role carries a string when its spec is a text field and a double otherwise.
		const bool typed = spec != nullptr && (spec->textField ? std::holds_alternative<std::string>(out.value)
		                                                       : std::holds_alternative<double>(out.value));
		if (!typed) {
			error = "Invalid number readback type";
			return false;
		}
		return true;
	}
	case ControlRole::Choice:
		return Choice(control, given, overlay, out, error);
	default:
		error = "Unsupported value control role";
		return false;
	}
}

// A button's value is its context string, while the other roles read an authored value expression
// and may carry a context beside it.
bool Readback(const Control &control, const StateValues &given, const StateValues *overlay, ControlReadback &out,
              std::string &error) {
	return control.role == ControlRole::Button ? Button(control, given, overlay, out, error)
	                                           : ValueControl(control, given, overlay, out, error);
}

// One derived variable's value: component i from expression i, a flag as 1 or 0, a string as text.
bool Variable(const std::string &name, const PresentationVariable &variable, const StateValues &given,
              const StateValues *overlay, PresentationValue &out, std::string &error) {
	// Starts from the initial value, so components without an expression keep it: two numeric
	// expressions over 1, 2, 3, 4 replace the first two and leave 3 and 4.
	out = variable.initial;
	for (size_t i = 0; i < variable.value.size(); i++) {
		StateValue result;
		if (!EvaluateTyped(variable.value[i], given, overlay, result, error)) {
			error = "Presentation variable '" + name + "': " + error;
			return false;
		}
		if (std::string *text = std::get_if<std::string>(&result)) {
			out.text = std::move(*text);
		} else if (const bool *flag = std::get_if<bool>(&result)) {
			out.components[0] = *flag ? 1.0 : 0.0;
		} else if (i < 4) {
			out.components[i] = std::get<double>(result);
		} else {
			error = "Invalid presentation variable result '" + name + "'";
			return false;
		}
	}
	// Checked once on the finished value, so the components kept from the initial value are
	// covered too.
	if (!ValidPresentationValue(out)) {
		error = "Invalid presentation variable result '" + name + "'";
		return false;
	}
	return true;
}

} // namespace derived_values

} // namespace

using namespace derived_values;

// Walks the tree with its own stack instead of recursion. The collected pointers lead into the
// nodes, so the tree must outlive both collections and must not be rebuilt while they are in use.
void CollectDerivedSources(const Node &root, std::map<std::string, const Control *> &controls,
                           std::vector<const ModelSceneSpec *> &scenes) {
	std::vector<const Node *> pending{&root};
	while (!pending.empty()) {
		const Node *node = pending.back();
		pending.pop_back();
		if (node->scene != nullptr) {
			scenes.push_back(node->scene.get());
		}
		if (const auto &control = node->control;
		    control && control->role != ControlRole::Scrollbar && (control->role != ControlRole::Button || control->context)) {
			// If an id occurs twice, the first control in document order stays.
			controls.emplace(node->id, &*control);
		}
		// Reversed onto the stack, so children come off it in document order.
		for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
			pending.push_back(&*child);
		}
	}
}

// Overlay entries take precedence over given ones throughout. After a false return, snapshot and
// outReadbacks may already hold some new entries, so the caller must not take them as a complete
// result.
bool State::EvaluateDerived(const StateValues &given, const StateValues *overlay, StatePresentationSnapshot &snapshot,
                            ControlReadbacks &outReadbacks, std::string &error) const {
	error.clear();
	if (!modelScenes->empty()) {
		StateValues applied;
		if (overlay != nullptr) {
			// Scene resolution takes a single map, so the overlay is merged into a copy; without
			// an overlay, or without scenes, no copy is made.
			applied = given;
			for (const auto &[name, value] : *overlay) {
				applied[name] = value;
			}
		}
		const StateValues &resolveWith = overlay != nullptr ? applied : given;
		for (const ModelSceneSpec *spec : *modelScenes) {
			// The resolved scene is thrown away: here it matters only that the values still
			// resolve.
			ModelScene scratch;
			if (!ResolveModelScene(*spec, resolveWith, scratch, error)) {
				return false;
			}
		}
	}
	for (const auto &[name, variable] : *presentationVariables) {
		// A variable without expressions is not derived, so its cell is left untouched.
		if (variable.value.empty()) {
			continue;
		}
		PresentationCell &cell = snapshot.cells[name];
		// A cell under an override expression keeps its value; the derived one is not even
		// computed, so it cannot fail here.
		if (cell.overrideExpression) {
			continue;
		}
		PresentationValue computed;
		if (!Variable(name, variable, given, overlay, computed, error)) {
			return false;
		}
		cell.value = std::move(computed);
		cell.transient = false;
	}
	for (const auto &[id, control] : *controls) {
		ControlReadback readback;
		if (!Readback(*control, given, overlay, readback, error)) {
			error = "Control '" + id + "': " + error;
			return false;
		}
		// Replaces the readback of an id already present; entries for ids outside the current
		// controls are not removed here.
		outReadbacks.insert_or_assign(id, std::move(readback));
	}
	return true;
}

} // namespace velmor::ui
