#pragma once

// The control views' test seam; the number fields' view is NumberControlView.h, the value controls'
// ValueControlView.h, the scroll bars' ScrollbarView.h.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/controls/NumberGeometry.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/state/State.h"
#include "ui/retained/text/TextRun.h"

namespace velmor::ui {

// What answers the control views' popup-scroll and number-field queries in a test's place: a script
// set on a view takes those calls (tests/support/ScriptedInteraction.h); without one the value
// control view answers from what it measured, and the number view from what it painted.
class ControlViewScript {
public:
	virtual ~ControlViewScript() = default;
	virtual bool ChoiceScrollFresh(const std::string &control, const Interaction &interaction) const = 0;
	virtual std::optional<NumberGeometry> Geometry(const std::string &control, const Interaction &interaction) const = 0;
	virtual std::shared_ptr<const TextRun> CommandRun(const std::string &control, const NumberEditIdentity &identity,
	                                                  const Interaction &interaction, std::string &error) const = 0;
};

} // namespace velmor::ui
