// The interaction of a view, until the retained state subsystem gives it controls and modals. The
// class is declared with the text records the user-interface manager passes through.

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/TextRecords.h"

namespace velmor::ui {

void Interaction::Reset(const DocumentModel &documentModel) {
	*this = Interaction();
	model = std::make_shared<const DocumentModel>(documentModel);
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

} // namespace velmor::ui
