#pragma once

// Stand-ins for the views that paint a document's scroll bars and number fields until the retained
// controls are built; the value controls' view is ValueControlView.h.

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

// Until the scroll bars draw themselves, the view measures each authored scroll bar's viewport
// for the interaction and carries out its commands by setting the viewport's scroll offset.
class ScrollbarView {
public:
	void Reset();
	bool Initialize(const DocumentModel &model, Rml::ElementDocument &root, std::string &error);
	bool HasScrollbars() const { return !bars.empty(); }
	// Hands the interaction every scroll bar's geometry as laid out now; true when one changed. With
	// deferRefresh the caller refreshes the interaction itself once the controls' boxes are set: a
	// refresh judged on the boxes of the layout before would drop a focus that is still good.
	bool Sync(Interaction &interaction, float dpRatio, bool layoutPass, std::string &error, bool deferRefresh);
	// The scroll bar whose track is under the pointer, where along the track (0..1) and whether
	// over the thumb as last measured.
	bool PointerPart(Rml::Element *hit, const float *pointer, std::string &scrollbar, std::optional<double> &position,
	                 bool &onThumb) const;
	// Applies and acknowledges the offsets a snapshot restored, then carries out the commands the
	// interaction may still dispatch; true when a viewport scrolled or a restore was acknowledged.
	bool ApplyCommands(Interaction &interaction);
	// Whether an authored scroll bar scrolls the element along that axis.
	bool OwnsAxis(const Rml::Element *element, bool vertical) const;
	// The scroll bar whose viewport holds the element; empty when none.
	std::string WheelTarget(Rml::Element *element) const;
	// The dp ratio the captured offsets are divided by.
	void PreserveDensity(float dpRatio);
	// Each scroll bar's offset in dp by its control; a restored offset not applied yet is kept.
	std::map<std::string, double> CaptureOffsets(const Interaction &interaction) const;

	struct Bar {
		std::string control;
		ScrollSpec spec;
		Rml::Element *viewport = nullptr;
		Rml::Element *track = nullptr;
		std::optional<ScrollReadback> last;
	};
	std::vector<Bar> bars; // in control ID order
	bool bound = false;
	float dpRatio = 1.0f;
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
