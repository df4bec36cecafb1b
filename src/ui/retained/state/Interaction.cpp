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

std::vector<std::string> Interaction::TakeFeedback() {
	std::vector<std::string> taken = std::move(feedback);
	feedback.clear();
	return taken;
}

} // namespace velmor::ui
