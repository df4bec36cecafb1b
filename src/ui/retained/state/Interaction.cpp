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

} // namespace velmor::ui
