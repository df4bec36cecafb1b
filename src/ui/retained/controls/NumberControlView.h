#pragma once

// The view of a document's number fields and text fields. Each field is drawn by six authored
// elements (viewport, text, selection, caret, composition underline, validation message) that the
// view finds by id and then only writes inline style and inner text into, through a cache that
// skips a write the element still shows.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/controls/NumberGeometry.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/document/Control.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Host.h"
#include "ui/retained/text/TextRecords.h"
#include "ui/retained/text/TextRun.h"

namespace velmor::ui {

struct DocumentModel;
class ControlViewScript;

// The shared text-run service: a font face handle, the text and the letter spacing give an
// immutable run, or null when the text cannot be laid out.
using TextRunService =
    std::function<std::shared_ptr<const TextRun>(uint64_t face, std::string_view text, float spacing)>;
// A field's validation message from its number rules, its edit and whether its last proposal was refused.
using NumberMessageFormatter =
    std::function<std::string(const NumberSpec &spec, const NumberEditView &edit, bool rejected)>;

// Which text offset of a field under edit lies under the pointer (byte offset, unmasked).
struct NumberHit {
	std::string control;
	NumberEditIdentity identity;
	uint64_t offset = 0;

	bool operator==(const NumberHit &) const = default;
};

class NumberControlView {
public:
	// What this view last wrote to one property of one element (under "text", its inner markup),
	// and what the element showed right after the write.
	struct Applied {
		std::string requested;
		std::string observed;
	};

	// The native editor's state a paint showed: its presented text and selection, and the live
	// compositions' byte ranges.
	struct NativeSnapshot {
		std::string text;
		uint64_t anchor = 0;
		uint64_t caret = 0;
		std::map<uint64_t, NativeTextRange> ranges;

		bool operator==(const NativeSnapshot &) const = default;
	};

	// A composition-underline clone this view inserted. The UI core has no observer pointers, so a
	// clone counts as alive only while it is still a child of the parent it was put under.
	struct Clone {
		Rml::Element *element = nullptr;
		Rml::Element *parent = nullptr;
	};

	struct Point {
		float x = 0.0f;
		float y = 0.0f;
	};

	struct Entry {
		// The control's number rules, copied at binding.
		double minimum = 0.0;
		double maximum = 1.0;
		bool exponent = true;
		bool integer = false;
		int32_t decimals = -1; // negative when unset
		bool textField = false;
		uint32_t maxBytes = 0;
		bool allowEmpty = false; // not read here
		bool masked = false;
		// The six part ids.
		std::string viewport;
		std::string text;
		std::string selection;
		std::string caret;
		std::string composition;
		std::string validation;
		// The display text the last paint laid out.
		std::shared_ptr<const TextRun> run;
		// Source byte offset of each scalar, then the source length; only while masked.
		std::vector<uint64_t> maskOffsets;
		// The edit the last paint showed; zero when none.
		NumberEditIdentity paintedIdentity;
		std::optional<NativeSnapshot> nativeSnapshot;
		bool nativeBusy = false;
		std::vector<Clone> clones;
		float scroll = 0.0f;  // px; 0 until the field is first focused
		Point origin;         // document position of the run's start on its baseline
		uint64_t fontFace = 0; // of the measure element at the last paint
		float letterSpacing = 0.0f;
		Bounds viewportBox; // the viewport's content box at the last paint
		Bounds caretBox;    // the caret rectangle the last paint asked for
		double blinkEpoch = 0.0; // s of presentation time
		bool painted = false;    // laid out completely, and the scroll did not move
		bool blinkArmed = false; // blinkEpoch is valid
	};

	// One "*" per scalar of the source, and the source byte offset of each followed by its length.
	struct Mask {
		std::string text;
		std::vector<uint64_t> offsets;
	};

	struct Impl {
		Rml::ElementDocument *document = nullptr;
		ElementLookup lookup;
		TextRunService textRuns;
		TranslateFunction translate;
		NumberMessageFormatter formatMessage;
		std::map<std::string, Entry> entries;
		std::shared_ptr<const DocumentModel> model;
		// Views into the model's own id strings, which the model above keeps alive.
		std::unordered_map<std::string_view, const std::map<std::string, Value> *> nodes;
		std::map<Rml::Element *, std::map<std::string, Applied>> applied;

		// Writers: each answers whether it wrote anything.
		Rml::Element *Element(const std::string &id) const;
		bool Property(Rml::Element *element, const std::string &name, const std::string &value);
		bool Property(const std::string &id, const std::string &name, const std::string &value);
		bool Text(const std::string &id, const std::string &text);
		bool Display(Rml::Element *element, const std::string &id, bool shown);
		bool Display(const std::string &id, bool shown);
		// An authored length in pixels (no write).
		float Length(const std::string &id, const std::string &name, float dpRatio, float percentBase,
		             float fallback) const;
		// Places an absolutely positioned element of the entry's viewport: its margin box at document
		// position (x, y), its border box of the given size.
		bool Rectangle(const Entry &entry, Rml::Element *element, float x, float y, float width, float height);
		bool Rectangle(const Entry &entry, const std::string &id, float x, float y, float width, float height);
		// The clone's element while it is still where this view put it; null otherwise.
		static Rml::Element *Live(const Clone &clone);
		// Drops the field's run and hides its caret, selection and underlines.
		bool Hide(Entry &entry);
		// The entry's number rules (range, decimals, size) as one NumberSpec, for the message formatter.
		static NumberSpec SpecOf(const Entry &entry);
		// The field's validation message and whether it is shown.
		std::string Message(const Entry &entry, const WidgetViewState &widget, const NumberEditView &edit,
		                    bool &shown) const;
		// Removes every live clone from its parent.
		void RemoveClones();

		// Caret, scrolling, selection and underlines (NumberLayout.cpp), the underline clones
		// (CompositionClones.cpp) and the freshness of what the last paint left (NumberQueries.cpp).

		// Continues a field's pass once its display text is in the text element; answers whether
		// anything was written.
		bool Layout(Entry &entry, const NumberEditView *edit, const std::string &display, bool focused,
		            float dpRatio, double now, bool steadyCaret);
		// The run-relative x of the caret at a byte offset of the unmasked display text.
		static bool CaretX(const Entry &entry, uint64_t offset, float &x);
		// Makes count underlines exist (the authored one and count - 1 clones) and look like the
		// authored one; false when that cannot be done.
		bool EnsureCompositions(Entry &entry, uint64_t count, bool &changed);
		static bool SameArtworkShape(const Rml::Element &a, const Rml::Element &b);
		static bool CopyArtwork(Rml::Element &clone, const Rml::Element &source);
		// True when it changed anything.
		static bool MirrorArtwork(Rml::Element &target, const Rml::Element &source, bool keepPlacement);
		// The field on screen is what the last paint produced.
		bool Fresh(const Entry &entry) const;
		// The edit of the field is the one the last paint showed, focused and current.
		bool EditMatches(const std::string &id, const Entry &entry, const Interaction &interaction) const;
	};

	NumberControlView();
	~NumberControlView();
	NumberControlView(const NumberControlView &) = delete;
	NumberControlView &operator=(const NumberControlView &) = delete;

	// Forgets the binding; the clones this view inserted leave the document.
	void Reset();
	// Forgets the binding without touching a single element: for a view dropped off the core's
	// thread, whose document (clones included) the owner thread removes later.
	void Abandon();
	// Binds every number and text control of the model to its six part elements; on failure error
	// names why and the view is left empty.
	bool Initialize(const std::shared_ptr<const DocumentModel> &model, Rml::ElementDocument &document,
	                TextRunService textRuns, TranslateFunction translate, NumberMessageFormatter formatMessage,
	                std::string &error, ElementLookup lookup);
	// Brings every field in step with the interaction; answers whether anything was written.
	bool Paint(Interaction &interaction, float dpRatio, double now, bool steadyCaret);
	// Where the focused field's caret and field lie, when the screen shows the last paint.
	std::optional<NumberGeometry> Geometry(const std::string &control, const Interaction &interaction) const;
	// The edit offset under the pointer.
	std::optional<NumberHit> Hit(Rml::Element *element, float x, float y, const Interaction &interaction,
	                             const std::string &id) const;
	// The run an editor command works on; null with the reason in error.
	std::shared_ptr<const TextRun> CommandRun(const std::string &control, const NumberEditIdentity &identity,
	                                          const Interaction &interaction, std::string &error) const;

	// False for a text starting with a continuation byte.
	static bool MaskOf(std::string_view text, Mask &mask);
	// "12.5px": nine significant digits in the classic locale.
	static std::string Pixels(float value);
	static bool Finite(const Bounds &bounds);

	const Impl &State() const { return *impl; }
	Impl &State() { return *impl; }

	// Test seam: a script answers the number-field queries in the view's place. A reset keeps it.
	const ControlViewScript *script = nullptr;

private:
	std::unique_ptr<Impl> impl;
};

} // namespace velmor::ui
