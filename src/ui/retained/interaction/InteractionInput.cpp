// The native editor questions no control asks yet.

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Interaction.h"

namespace velmor::ui {

int Interaction::NativeDocumentVacancy() const {
	return model != nullptr ? 0 : 2;
}

bool Interaction::ObserveNumberNativeCandidate(NumberNativeCandidate &) const {
	return false;
}

} // namespace velmor::ui
