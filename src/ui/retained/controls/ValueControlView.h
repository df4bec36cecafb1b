#pragma once

// The view of a document's value controls (toggles, sliders and choices): it binds every node of the
// document to the element its markup produced, lifts each choice popup to the end of the document so
// no ancestor clips it, writes inline style, markup and display through a cache that skips what the
// element still shows, and withdraws an open popup's measurement when its layout moved under it.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/controls/PopupGeometry.h"
#include "ui/retained/document/Control.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/style/Property.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

struct DocumentModel;
class ControlViewScript;

using TranslateFunction = std::function<std::string(const std::string &)>;
using ElementLookup = std::function<Rml::Element *(const std::string &)>;

class ValueControlView {
public:
	// What a popup's placement was derived from. Equal only element by element; a NaN never matches.
	struct PlacementContext {
		std::vector<double> numbers;
		std::vector<std::string> texts;
		bool operator==(const PlacementContext &) const = default;
	};

	// The last value the view wrote to one property (or, under "text", an element's markup).
	struct Applied {
		std::string value;
		std::string rml; // text writes: the markup read back right after the write
		std::optional<Rml::Property> property;
	};

	struct Entry {
		Control control;
		Rml::Element *owner = nullptr;
		// Choice popups.
		Rml::Element *popupParent = nullptr;
		std::vector<std::string> popupAncestors; // innermost first, the popup itself first
		Rml::Element *bounds = nullptr;
		std::vector<Rml::Element *> ownerAncestors; // owner first; only with bounds
		// Paint state.
		uint64_t visibleOptions = std::numeric_limits<uint64_t>::max();
		std::optional<ControlReadback> lastReadback;
		uint64_t lastRevision = 0;
		bool lastOpen = false;
		// Placement state.
		std::optional<PlacementContext> context;
		std::vector<float> fingerprint;
		uint64_t placedOpening = 0;
		bool placed = false;
		uint64_t widthOpening = 0;
		std::optional<PlacementContext> widthContext;
		float widthCap = std::numeric_limits<float>::infinity();
		uint64_t offsetOpening = 0;
		float offset = 0.0f;
		// Popup scroll state.
		uint64_t scrollToken = 0;
		uint64_t scrollOpening = 0;
		uint64_t scrollRevision = 0;
		bool scrollMeasured = false;
		bool scrollHidden = false;
		std::vector<float> scrollFingerprint;
	};

	struct AppliedKey {
		std::string id;
		std::string name;
	};
	// Element id first, then property name; also compares against (id, name) views so a lookup
	// builds no string.
	struct AppliedLess {
		using is_transparent = void;
		using View = std::pair<std::string_view, std::string_view>;
		static View Of(const AppliedKey &key) { return {key.id, key.name}; }
		static View Of(const View &view) { return view; }
		template <typename A, typename B> bool operator()(const A &a, const B &b) const { return Of(a) < Of(b); }
	};

	struct Impl {
		Rml::ElementDocument *document = nullptr;
		int width = 0;
		int height = 0;
		float density = 1.0f;
		float safeLeft = 0.0f;
		float safeTop = 0.0f;
		float safeRight = 0.0f;
		float safeBottom = 0.0f;
		TranslateFunction translate;
		std::shared_ptr<const DocumentModel> model;
		// Keyed by views of the model's own id strings, which the model above keeps alive.
		std::unordered_map<std::string_view, Rml::Element *> elements;
		std::unordered_map<std::string_view, const std::map<std::string, Value> *> properties;
		std::map<std::string, Entry> entries;
		std::map<AppliedKey, Applied, AppliedLess> applied;
	};

	ValueControlView();
	~ValueControlView();
	ValueControlView(const ValueControlView &) = delete;
	ValueControlView &operator=(const ValueControlView &) = delete;

	// Drops the binding; elements moved by Initialize stay where they are.
	void Reset();
	// Non-finite or negative insets are stored as 0.
	void SetSafeArea(float left, float top, float right, float bottom);
	// Binds every node of the model to its element (through lookup when given, else by id in the
	// document) and lifts the choice popups; on failure error names why and the previous binding stays.
	bool Initialize(const std::shared_ptr<const DocumentModel> &model, Rml::ElementDocument &document,
	                const TranslateFunction &translate, std::string &error, const ElementLookup &lookup);
	// Projects every toggle, slider and choice's readback and view state onto its parts
	// (ValuePaint.cpp): a toggle's checked or mixed part, a slider's fill, thumb and value text, a
	// choice's labels, marks and value text and, through Popup, its popup. Answers whether any
	// element changed, so the runtime lays the document out and paints again until nothing does.
	bool Paint(Interaction &interaction, const std::map<std::string, ControlReadback> &readbacks, float width,
	           float height, float dpRatio, const std::function<float(const std::string &)> &opacity,
	           uint64_t revision);
	// An option's label text: from state, else translated, and with a label index that piece of it
	// split at ";" (empty when there is no such piece).
	std::string Label(const ChoiceOption &option, const ControlReadback &readback, size_t index) const;
	// Greys an unavailable option's authored label colour (alpha at most 0.4); an option that is
	// always available, or whose label authors no colour, is never written.
	bool Availability(const ChoiceOption &option, bool available);

	// What of a value control lies under the pointer (ValuePointer.cpp).
	struct ValuePointerPart {
		std::string control;             // empty when none
		std::string part;                // an option id inside an open popup
		std::optional<double> position;  // along a slider's travel or a popup scroll track; unclamped
		bool cancel = false;             // hit, but its geometry cannot be used
		bool popupChrome = false;        // on a popup's scrollbar, or a popup not measured as it stands
		bool onThumb = false;            // on the popup scrollbar's thumb
		bool hold = false;               // a drag on a popup scrollbar whose geometry went stale
	};
	// element is the one under the pointer (may be null); x and y are in window pixels. The control
	// that holds the pointer is asked first and alone.
	ValuePointerPart PointerPart(Rml::Element *element, float x, float y, const Interaction &interaction) const;

	// Lays a choice's popup out next to its control in screen space (ChoicePopup.cpp); answers
	// whether anything changed or another layout pass is wanted.
	bool Popup(Entry &entry, const ChoiceSpec &spec, const WidgetViewState &widget, Interaction &interaction,
	           const std::string &id, float density, int width, int height,
	           const std::function<float(const std::string &)> &opacity, bool rowsChanged);
	// Copies the typography the lifted popup no longer inherits from its authored parent, where the
	// popup does not author it itself.
	bool Inheritance(Entry &entry, const ChoiceSpec &spec);
	// Writes the popup's border-box width and, with a scrollbar, the viewport's width beside the track.
	bool PopupWidth(const ChoiceSpec &spec, float width, float density);
	// A label's text on one line (minimum false) or at its narrowest wrapping (minimum true); false
	// when the label is not a single run of text with a face.
	static bool LabelWidth(const Rml::Element *label, float &width, bool minimum);
	// What a popup's layout pass hands its scrollbar (ChoiceScrollbar.cpp).
	struct PopupScroll {
		float popupWidth = 0.0f;
		float viewportHeight = 0.0f;
		float start = 0.0f;
		float contentHeight = 0.0f;
		bool changed = false;
	};
	// The track's border-box width, from its style while it is hidden.
	static float TrackWidth(const Rml::Element &track);
	// Withdraws the stored scroll readback of an open popup before this pass measures it again.
	void RenewChoiceScroll(Entry &entry, const ChoiceSpec &spec, const WidgetViewState &widget,
	                       Interaction &interaction, const std::string &id);
	// Places the track and thumb and publishes the measured geometry; false when the scroll cannot be
	// measured (the pass ends there). pass.changed gathers the writes.
	bool ChoiceScrollbar(Entry &entry, const ChoiceSpec &spec, const WidgetViewState &widget,
	                     Interaction &interaction, const std::string &id, float density, PopupScroll &pass);

	// Withdraws the measurement of every open constrained popup whose placement no longer holds.
	void ValidatePlacement(Interaction &interaction, int width, int height, float density, bool measured);
	// An open popup whose placement depends on measured layout (a choice with placement bounds).
	bool HasConstrainedPopup(const Interaction &interaction) const;
	// Whether the choice popup's scroll geometry measured at the last paint still holds.
	bool ChoiceScrollFresh(const std::string &control, const Interaction &interaction) const;

	// Writers and queries of the bound document; the writers answer whether they changed anything.
	Rml::Element *Element(std::string_view id) const;
	bool Property(std::string_view id, std::string_view name, const std::string &value);
	bool Text(std::string_view id, const std::string &text);
	bool Display(std::string_view id, bool visible);
	Applied &AppliedFor(std::string_view id, std::string_view name);
	float AuthoredLength(std::string_view id, const std::string &name, float density, float fallback) const;
	static std::string Number(double value, int precision);
	static std::string Pixels(float value);

	// Placement validation (ChoiceValidation.cpp).
	std::optional<PlacementContext> Context(const Entry &entry, int width, int height, float density) const;
	std::vector<float> Fingerprint(const Entry &entry, const ChoiceSpec &spec) const;
	bool Region(const Entry &entry, int width, int height, float density, PopupRegion &region, bool lenient) const;
	bool Contained(const Entry &entry, const ChoiceSpec &spec) const;
	void Validate(Interaction &interaction, int width, int height, float density, bool geometry, bool measured);
	PopupRect SafeRect(int width, int height) const;

	const Impl &State() const { return *impl; }
	Impl &State() { return *impl; }

	// Test seams: a script answers ChoiceScrollFresh in the view's place, and constrainedPopup adds a
	// constrained popup. A reset keeps both.
	const ControlViewScript *script = nullptr;
	std::function<bool()> constrainedPopup;
	// The measured flag of the last ValidatePlacement.
	bool placementMeasured = false;

private:
	std::unique_ptr<Impl> impl;
};

} // namespace velmor::ui
