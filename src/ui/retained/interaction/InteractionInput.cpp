// The interaction's readbacks, and the native editor questions no control asks yet.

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

} // namespace velmor::ui
