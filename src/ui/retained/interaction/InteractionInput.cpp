// The interaction's readbacks and queues, and the native editor questions no control asks yet.

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Interaction.h"

namespace velmor::ui {

int Interaction::NativeDocumentVacancy() const {
	return model != nullptr ? 0 : 2;
}

bool Interaction::ObserveNumberNativeCandidate(NumberNativeCandidate &) const {
	return false;
}

bool Interaction::SetReadbacks(const std::map<std::string, ControlReadback> &given, std::string &error) {
	error.clear();
	for (const auto &[control, readback] : given) {
		if (items.find(control) == items.end()) {
			error = "Unknown control readback";
			return false;
		}
	}
	for (auto &[id, item] : items) {
		const auto readback = given.find(id);
		item.readback = readback != given.end() ? std::optional<ControlReadback>(readback->second) : std::nullopt;
	}
	return true;
}

std::vector<ControlFeedback> Interaction::TakeFeedback() {
	std::vector<ControlFeedback> taken = std::move(feedback);
	feedback.clear();
	return taken;
}

void Interaction::Queue(const ControlAction &action) {
	if (scopeToken == 0 || actions.size() >= MAX_ACTIONS) {
		actionOverflow = true;
		return;
	}
	actions.push_back(action);
	actions.back().scopeToken = scopeToken;
}

std::vector<ControlAction> Interaction::TakeActions() {
	std::vector<ControlAction> taken = std::move(actions);
	actions.clear();
	actionOverflow = false;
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
