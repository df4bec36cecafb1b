// The interaction of a view, until the retained state subsystem gives it modals, activation and
// proposals. The class is declared with the text records the user-interface manager passes through.

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/TextRecords.h"

namespace velmor::ui {

namespace {

int RoleNumber(const std::string &role) {
	static const char *const ROLES[] = {"button", "toggle", "slider", "choice", "number", "scrollbar"};
	for (int i = 0; i < 6; i++) {
		if (role == ROLES[i]) {
			return i;
		}
	}
	return 0;
}

} // namespace

void Interaction::Reset(const DocumentModel &documentModel) {
	*this = Interaction();
	model = std::make_shared<const DocumentModel>(documentModel);
	// The controls and the parent map, on a stack of its own: the tree may be deep.
	std::vector<const Node *> stack{&model->root};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		if (node->control.has_value()) {
			controls.emplace(node->id, Control{RoleNumber(node->control->role)});
			enabled.emplace(node->id, node->control->enabled);
		}
		for (const Node &child : node->children) {
			parents.emplace(child.id, node->id);
			stack.push_back(&child);
		}
	}
}

int Interaction::NativeDocumentVacancy() const {
	return model != nullptr ? 0 : 2;
}

bool Interaction::ObserveNumberNativeCandidate(NumberNativeCandidate &) const {
	return false;
}

void Interaction::InvalidateLayout() {
	layoutInvalid = true;
}

void Interaction::Cancel() {
	hovered.clear();
	pointerPart = InteractionPointerPart();
	pointerGesture.clear();
	pointerHeld = false;
}

bool Interaction::Focus(const std::string &control) {
	if (controls.find(control) == controls.end()) {
		return false;
	}
	focused = control;
	return true;
}

void Interaction::SetPointerPresentation(bool on) {
	pointerPresentation = on;
}

bool Interaction::SetReadbacks(const std::map<std::string, ControlReadback> &given, std::string &error) {
	error.clear();
	for (const auto &[control, readback] : given) {
		if (controls.find(control) == controls.end()) {
			error = "Unknown control readback";
			return false;
		}
	}
	readbacks = given;
	return true;
}

bool Interaction::SetEnabled(const std::string &control, bool on) {
	if (controls.find(control) == controls.end()) {
		return false;
	}
	enabled[control] = on;
	return true;
}

std::vector<std::string> Interaction::TakeFeedback() {
	std::vector<std::string> taken = std::move(feedback);
	feedback.clear();
	return taken;
}

void Interaction::SetBounds(const std::map<std::string, ControlBounds> &laidOut, bool) {
	bounds.clear();
	for (const auto &[control, box] : laidOut) {
		if (controls.find(control) != controls.end()) {
			bounds.emplace(control, box);
		}
	}
	layoutInvalid = false;
}

bool Interaction::Eligible(const std::string &control) const {
	if (modalChangePending || controls.find(control) == controls.end()) {
		return false;
	}
	const auto on = enabled.find(control);
	if (on != enabled.end() && !on->second) {
		return false;
	}
	const auto box = bounds.find(control);
	if (box == bounds.end() || !box->second.valid) {
		return false;
	}
	return Within(control, modals.empty() ? std::string() : modals.back().id);
}

void Interaction::PointerPart(const std::string &control, std::optional<double> value, const std::string &part,
                              bool first, bool second) {
	pointerPart = {control, value, part, first, second};
	hovered = control;
}

bool Interaction::Within(const std::string &node, const std::string &ancestor) const {
	if (ancestor.empty()) {
		return true;
	}
	// The parent map comes from a tree, so the walk ends; the bound guards a map built otherwise.
	std::string at = node;
	for (size_t steps = 0; steps <= parents.size(); steps++) {
		if (at == ancestor) {
			return true;
		}
		const auto up = parents.find(at);
		if (up == parents.end()) {
			return false;
		}
		at = up->second;
	}
	return false;
}

void Interaction::Queue(const ControlAction &action) {
	if (actions.size() >= MAX_ACTIONS) {
		actionsOverflowed = true;
		return;
	}
	actions.push_back(action);
}

std::vector<ControlAction> Interaction::TakeActions() {
	std::vector<ControlAction> taken = std::move(actions);
	actions.clear();
	actionsOverflowed = false;
	return taken;
}

std::vector<InteractionCue> Interaction::TakeCues() {
	std::vector<InteractionCue> taken = std::move(cues);
	cues.clear();
	return taken;
}

bool Interaction::AcknowledgeProposal(const std::string &, uint64_t, bool accepted) {
	acknowledged = accepted;
	return false;
}

} // namespace velmor::ui
