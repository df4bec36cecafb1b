#include "ui/retained/controls/ControlViews.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/rml/Element.h"

namespace velmor::ui {

void NumberControlView::Reset() {
	model.reset();
}

bool NumberControlView::Paint(Interaction &, float, double, bool) {
	return false;
}

bool NumberControlView::Initialize(const std::shared_ptr<const DocumentModel> &documentModel, Rml::ElementDocument &,
                                   const TextRunMeasure &, const TranslateFunction &,
                                   const std::function<std::string(double)> &, std::string &error,
                                   const ElementLookup &) {
	error.clear();
	model = documentModel;
	return true;
}

std::shared_ptr<const TextRun> NumberControlView::CommandRun(const std::string &control,
                                                             const NumberEditIdentity &identity,
                                                             const Interaction &interaction,
                                                             std::string &error) const {
	error.clear();
	if (script != nullptr) {
		return script->CommandRun(control, identity, interaction, error);
	}
	error = NUMBER_EDITING_UNAVAILABLE;
	return nullptr;
}

} // namespace velmor::ui
