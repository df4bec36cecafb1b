#pragma once

// Stand-in for the view that paints a document's number fields until the retained controls are
// built; the value controls' view is ValueControlView.h, the scroll bars' ScrollbarView.h.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/controls/NumberGeometry.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/state/State.h"
#include "ui/retained/text/TextRun.h"

namespace velmor::ui {

struct DocumentModel;

using TextRunMeasure =
    std::function<std::shared_ptr<const TextRun>(uint64_t face, const std::string &text, float size)>;

// What answers the control views' popup-scroll and number-field queries in a test's place: a script
// set on a view takes those calls (tests/support/ScriptedInteraction.h); without one the value
// control view answers from what it measured, and the number view that nothing is laid out.
class ControlViewScript {
public:
	virtual ~ControlViewScript() = default;
	virtual bool ChoiceScrollFresh(const std::string &control, const Interaction &interaction) const = 0;
	virtual std::optional<NumberGeometry> Geometry(const std::string &control, const Interaction &interaction) const = 0;
	virtual std::shared_ptr<const TextRun> CommandRun(const std::string &control, const NumberEditIdentity &identity,
	                                                  const Interaction &interaction, std::string &error) const = 0;
};

class NumberControlView {
public:
	void Reset();
	bool Initialize(const std::shared_ptr<const DocumentModel> &model, Rml::ElementDocument &root,
	                const TextRunMeasure &measure, const TranslateFunction &translate,
	                const std::function<std::string(double)> &format, std::string &error,
	                const ElementLookup &lookup);
	bool Paint(Interaction &interaction, float dpRatio, double time, bool reducedMotion);
	// No number field is laid out yet: no geometry, and no run to edit over.
	std::optional<NumberGeometry> Geometry(const std::string &control, const Interaction &interaction) const {
		return script != nullptr ? script->Geometry(control, interaction) : std::nullopt;
	}
	std::shared_ptr<const TextRun> CommandRun(const std::string &control, const NumberEditIdentity &identity,
	                                          const Interaction &interaction, std::string &error) const;

	std::shared_ptr<const DocumentModel> model;
	// A reset keeps it.
	const ControlViewScript *script = nullptr;
};

} // namespace velmor::ui
