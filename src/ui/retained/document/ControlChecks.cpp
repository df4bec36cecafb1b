// What a control or modal needs of the rest of its document, checked once the whole page is read:
// modals focus a control of their own and name a Back event that exists, controls invoke actions
// whose typed input fits their value, their feedback timelines stay inside them and restore each
// other, their navigation leads to controls that take the focus, and nothing nests in a control.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

// Named apart: the reader's sources build as one unit.
namespace control_checks {

const char *const MODAL_IN_CONTROL = "A modal cannot be nested inside a semantic control";
const char *const FOCUS_INSIDE = "Initial focus must be a control inside this modal";
const char *const FOCUS_NESTED = "Initial focus cannot belong to a nested modal";
const char *const BACK_EVENT = "Unknown modal Back event";
const char *const CONTROL_IN_CONTROL = "Semantic controls cannot be nested inside another control";
const char *const CONTROL_EVENT = "Unknown control event";
const char *const BUTTON_INPUT = "A button cannot invoke an input-bearing action without an operand";
const char *const VALUE_ACTION = "Value controls require an action with matching typed input";
const char *const STATE_TIMELINE = "Control state timeline does not exist";
const char *const STATE_ONCE = "Control state timelines must run once";
const char *const OWN_SUBTREE = "Control feedback can target only its own subtree";
const char *const HIT_BOX = "Feedback must keep the button hit box stable; animate geometry on child parts";
const char *const SAME_PROPERTIES =
    "Every control state must cover the same properties so interrupted feedback can restore them";
const char *const NAVIGATION_TARGET = "Navigation target must be a control in this document";
const char *const NAVIGATION_FOCUS = "Navigation target must be able to take the focus";

// The states in the order their feedback is compared.
const struct {
	const char *name;
	ControlState state;
} FEEDBACK_ORDER[] = {{"default", ControlState::Default},
                      {"hover", ControlState::Hover},
                      {"focus", ControlState::Focus},
                      {"pressed", ControlState::Pressed},
                      {"disabled", ControlState::Disabled}};

// What feedback may change on the control node itself: paint, never the box the pointer hits.
bool PaintOnly(const std::string &property) {
	const std::string prefix = "border-", suffix = "color";
	return property == "opacity" || property == "color" || property == "background-color" ||
	       (property.size() >= prefix.size() + suffix.size() && property.compare(0, prefix.size(), prefix) == 0 &&
	        property.compare(property.size() - suffix.size(), suffix.size(), suffix) == 0);
}

} // namespace control_checks

} // namespace

void Validator::ValidateControls(const Json::Value &value, const Node &node, const std::string &path,
                                bool insideControl) {
	using namespace control_checks;
	if (node.modal.has_value()) {
		const std::string at = path + "/modal";
		const Json::Value &modal = Member(value, "modal");
		if (insideControl) {
			Fail(modal, at, MODAL_IN_CONTROL);
		}
		const Json::Value &initialFocus = MemberOrOwner(modal, "initialFocus");
		const std::string &focus = node.modal->initialFocus;
		const Node *target = model.FindNode(focus);
		if (target == nullptr || !target->control.has_value() || !target->control->focusable ||
		    !Descendant(focus, node.id)) {
			Fail(initialFocus, at + "/initialFocus", FOCUS_INSIDE);
		}
		// A modal between the focus and this one would open over it, hiding the control it focuses.
		for (const Node *above = Parent(focus); above != nullptr && above->id != node.id; above = Parent(above->id)) {
			if (above->modal.has_value()) {
				Fail(initialFocus, at + "/initialFocus", FOCUS_NESTED);
			}
		}
		if (!node.modal->back.empty() && model.events.count(node.modal->back) == 0) {
			Fail(MemberOrOwner(modal, "back"), at + "/back", BACK_EVENT);
		}
	}
	if (node.control.has_value()) {
		const Control &control = *node.control;
		const std::string at = path + "/control";
		const Json::Value &json = Member(value, "control");
		if (insideControl) {
			Fail(json, at, CONTROL_IN_CONTROL);
		}
		if (!control.event.empty() && model.events.count(control.event) == 0) {
			Fail(MemberOrOwner(json, "event"), at + "/event", CONTROL_EVENT);
		}
		// A value control hands its value to its action as the input; a button hands none, and may
		// name an action the engine knows without the page declaring it.
		const auto action = control.action.empty() ? model.actions.end() : model.actions.find(control.action);
		const bool declared = action != model.actions.end();
		if (control.role == ControlRole::Button) {
			if (declared && action->second.input.has_value()) {
				Fail(MemberOrOwner(json, "action"), at + "/action", BUTTON_INPUT);
			}
		} else if (control.role != ControlRole::Scrollbar) {
			if (!declared || !action->second.input.has_value() || !control.value.has_value() ||
			    *action->second.input != control.value->type) {
				Fail(MemberOrOwner(json, "action"), at + "/action", VALUE_ACTION);
			}
		}
		if (control.role != ControlRole::Button) {
			ValidateWidgetParts(json, node, at);
		}
		// Controls never nest, so their subtrees are disjoint and gathering them stays linear.
		std::set<std::string> subtree;
		std::vector<const Node *> stack{&node};
		while (!stack.empty()) {
			const Node *below = stack.back();
			stack.pop_back();
			subtree.insert(below->id);
			for (const Node &child : below->children) {
				stack.push_back(&child);
			}
		}
		const Json::Value &states = Member(json, "states");
		// Feedback interrupted by another state is restored by that state's tracks: every state
		// must cover what the first one with tracks covers.
		std::set<std::pair<std::string, std::string>> reference;
		for (const auto &entry : FEEDBACK_ORDER) {
			const std::string stateAt = at + "/states/" + entry.name;
			const Json::Value &stateJson = MemberOrOwner(states, entry.name);
			const auto named = control.states.find(entry.state);
			const auto found = named == control.states.end() ? timelineIndex.end() : timelineIndex.find(named->second);
			if (found == timelineIndex.end()) {
				Fail(stateJson, stateAt, STATE_TIMELINE);
			}
			const Timeline &timeline = model.timelines[found->second];
			if (timeline.iterations != 1) {
				Fail(stateJson, stateAt, STATE_ONCE);
			}
			std::set<std::pair<std::string, std::string>> covered;
			for (const Track &track : timeline.tracks) {
				if (subtree.count(track.node) == 0) {
					Fail(stateJson, stateAt, OWN_SUBTREE);
				}
				if (track.node == node.id && !PaintOnly(track.property)) {
					Fail(stateJson, stateAt, HIT_BOX);
				}
				covered.emplace(track.node, track.property);
			}
			if (reference.empty()) {
				reference = std::move(covered);
			} else if (covered != reference) {
				Fail(stateJson, stateAt, SAME_PROPERTIES);
			}
		}
		const Json::Value &navigation = Member(json, "navigation");
		for (const auto &[direction, target] : control.navigation) {
			const std::string directionAt = at + "/navigation/" + direction;
			const Node *targetNode = model.FindNode(target);
			if (targetNode == nullptr || !targetNode->control.has_value()) {
				Fail(MemberOrOwner(navigation, direction), directionAt, NAVIGATION_TARGET);
			}
			if (!targetNode->control->focusable) {
				Fail(MemberOrOwner(navigation, direction), directionAt, NAVIGATION_FOCUS);
			}
		}
	}
	const Json::Value &children = Member(value, "children");
	for (size_t i = 0; i < node.children.size(); i++) {
		ValidateControls(children[static_cast<Json::ArrayIndex>(i)], node.children[i],
		                path + "/children/" + std::to_string(i), insideControl || node.control.has_value());
	}
}

} // namespace velmor::ui::detail
