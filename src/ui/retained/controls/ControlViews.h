#pragma once

// Stand-ins for the views that paint a document's value controls and number fields
// until the retained controls are built. Each binds nothing and paints nothing of its own: a value
// control shows only its authored part nodes, so its interaction can be driven and checked.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/controls/NumberGeometry.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/state/State.h"
#include "ui/retained/text/TextRun.h"

namespace velmor::ui {

struct DocumentModel;

using TranslateFunction = std::function<std::string(const std::string &)>;
using ElementLookup = std::function<Rml::Element *(const std::string &)>;
using TextRunMeasure =
    std::function<std::shared_ptr<const TextRun>(uint64_t face, const std::string &text, float size)>;

// What answers the control views' popup-scroll and number-field queries while no control draws a
// widget: a script set on a view takes those calls in its place (tests/support/ScriptedInteraction.h);
// without one the views answer that nothing is measured or laid out.
class ControlViewScript {
public:
	virtual ~ControlViewScript() = default;
	virtual bool ChoiceScrollFresh(const std::string &control, const Interaction &interaction) const = 0;
	virtual std::optional<NumberGeometry> Geometry(const std::string &control, const Interaction &interaction) const = 0;
	virtual std::shared_ptr<const TextRun> CommandRun(const std::string &control, const NumberEditIdentity &identity,
	                                                  const Interaction &interaction, std::string &error) const = 0;
};

class ValueControlView {
public:
	void Reset();
	bool Initialize(const std::shared_ptr<const DocumentModel> &model, Rml::ElementDocument &root,
	                const TranslateFunction &translate, std::string &error, const ElementLookup &lookup);
	bool Paint(Interaction &interaction, const std::map<std::string, ControlReadback> &readbacks, float width,
	           float height, float dpRatio, const std::function<float(const std::string &)> &opacity,
	           uint64_t revision);
	// Where the safe area lies, for the popups the view places.
	void SetSafeArea(float left, float top, float right, float bottom);
	// Whether an open popup's placement depends on measured layout; no popup opens yet, so only
	// the hook (set by tests) can report one.
	bool HasConstrainedPopup() const { return constrainedPopup != nullptr && constrainedPopup(); }
	// Nothing is placed yet.
	void ValidatePlacement(Interaction &, float, float, float, bool measured) { placementMeasured = measured; }
	// What the pointer is over of a value control: 0 ignore, 1 cancel, 2 a part.
	struct PointerAnswer {
		int kind = 0;
		std::string control;
		std::optional<double> value;
		std::string part;
		bool first = false;
		bool second = false;
	};
	// No value control has parts yet: every answer is the plain part, the hovered candidate's.
	PointerAnswer PointerPart(Rml::Element *, const float *) const { return {2, {}, {}, {}, false, false}; }

	// Whether the choice popup's scroll readback was measured for the current layout: no popup is
	// measured yet.
	bool ChoiceScrollFresh(const std::string &control, const Interaction &interaction) const {
		return script != nullptr && script->ChoiceScrollFresh(control, interaction);
	}

	std::shared_ptr<const DocumentModel> model;
	float safeArea[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	std::function<bool()> constrainedPopup;
	bool placementMeasured = false;
	// A reset keeps it.
	const ControlViewScript *script = nullptr;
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
