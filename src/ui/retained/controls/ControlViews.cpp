#include "ui/retained/controls/ControlViews.h"

#include "ui/retained/text/TextRecords.h"

namespace velmor::ui {

// Until the number fields' caret and scroll are laid out, no query of a field under edit can be
// answered from the screen: only a test's script answers.
std::optional<NumberGeometry> NumberControlView::Geometry(const std::string &control,
                                                          const Interaction &interaction) const {
	return script != nullptr ? script->Geometry(control, interaction) : std::nullopt;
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
