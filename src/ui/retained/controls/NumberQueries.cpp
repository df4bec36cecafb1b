// What a field under edit answers between paints: where its caret and field are, which text offset
// lies under the pointer, and the run editor commands work on. Each answer is given only while the
// screen still shows what the last paint produced for the same edit.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/retained/controls/ControlViews.h"
#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/ElementUtilities.h"
#include "ui/retained/rml/Types.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/layout/Box.h"
#include "ui/retained/rml/style/ComputedValues.h"

namespace velmor::ui {

namespace {

const char *const COMMAND_STALE = "Number command editor is stale or unavailable";
const char *const COMMAND_TYPOGRAPHY = "Number command typography is unavailable";
const char *const COMMAND_FONT = "Number command font is unavailable";
const char *const COMMAND_NO_RUN = "Number command requires a current scalar LTR text run";
const char *const MASK_SPLIT = "Masked command text starts inside a scalar";
const char *const MASK_MALFORMED = "Masked command run is malformed";

// Both finite and no further apart than a hundredth of a pixel.
bool NearRecorded(float live, float recorded) {
	// A NaN or infinity on either side counts as different, so a broken box makes the field stale.
	return std::isfinite(live) && std::isfinite(recorded) && std::fabs(live - recorded) <= 0.01f;
}

bool NumberLayoutPending(const Interaction &interaction) {
	return interaction.layoutInvalid || interaction.modalChangePending;
}

// The element whose font measures a field's text: its single text child, else the text element.
Rml::Element *NumberMeasureOf(Rml::Element &text) {
	// The same choice as in Layout, so CommandRun takes its font face and letter spacing from the
	// element that painting measures.
	if (text.GetNumChildren() == 1 && text.GetChild(0)->IsText()) {
		return text.GetChild(0);
	}
	return &text;
}

} // namespace

// Rebuilds from the live elements the origin and boxes that Layout recorded and compares them, so
// a move, resize, font or spacing change since the last paint makes the field stale. It looks at
// the screen alone; EditMatches adds the edit's own state.
bool NumberControlView::Impl::Fresh(const Entry &entry) const {
	// 1.
	if (!entry.painted || entry.run == nullptr) {
		return false;
	}
	// 2.
	Rml::Element *viewport = Element(entry.viewport);
	Rml::Element *text = Element(entry.text);
	Rml::Element *caret = Element(entry.caret);
	if (viewport == nullptr || text == nullptr || caret == nullptr || !viewport->IsVisible() || !text->IsVisible() ||
	    !caret->IsVisible()) {
		return false;
	}
	Rml::FontEngineInterface *fonts = Rml::GetFontEngineInterface();
	if (fonts == nullptr) {
		return false;
	}
	// 3.
	Rml::Element *measure = text;
	Rml::Vector2f expected;
	// Empty text has no line to read, so the baseline comes from glyphs centred in the line
	// height: with line height 20, ascent 12 and descent 4 it lies (20 - 12 - 4) / 2 + 12 = 14
	// pixels below the content top.
	if (entry.run->text.empty()) {
		const Rml::FontFaceHandle face = text->GetFontFaceHandle();
		if (face == 0 || static_cast<uint64_t>(face) != entry.fontFace) {
			return false;
		}
		const Rml::FontMetrics &metrics = fonts->GetFontMetrics(face);
		expected = {0.0f, (text->GetLineHeight() - metrics.ascent - metrics.descent) * 0.5f + metrics.ascent};
	} else {
		if (text->GetNumChildren() != 1 || !text->GetChild(0)->IsText()) {
			return false;
		}
		const auto &node = static_cast<const Rml::ElementText &>(*text->GetChild(0));
		// For a masked field both strings are asterisks, since the run was made from the display
		// text. More than one line means the text has wrapped and a single origin no longer
		// describes it.
		if (node.GetLines().size() != 1 || node.GetLines()[0].text != entry.run->text) {
			return false;
		}
		measure = text->GetChild(0);
		// A line is kept by its top; the run's origin is on its baseline.
		const Rml::FontFaceHandle face = measure->GetFontFaceHandle();
		// A face of 0 just leaves the ascent out; the check that follows then refuses it, because
		// Layout sets painted only with a non-zero face.
		expected = node.GetLines()[0].position + Rml::Vector2f(0.0f, face != 0 ? fonts->GetFontMetrics(face).ascent : 0.0f);
	}
	// 4.
	if (static_cast<uint64_t>(measure->GetFontFaceHandle()) != entry.fontFace ||
	    measure->GetComputedValues().letter_spacing != entry.letterSpacing) {
		return false;
	}
	// 5.
	const Rml::Vector2f at = measure->GetAbsoluteOffset(Rml::BoxArea::Content);
	// Rounding comes before the line's offset is added, as in Layout; rounding the sum could
	// differ and fail the comparison. An element at 10.4 with an offset of 3.4 gives 13.4 this
	// way, but 14 the other.
	const Rml::Vector2f origin(Rml::Math::Round(at.x) + expected.x, Rml::Math::Round(at.y) + expected.y);
	const Rml::Vector2f field = viewport->GetAbsoluteOffset(Rml::BoxArea::Content);
	const Rml::Vector2f fieldSize = viewport->GetBox().GetSize(Rml::BoxArea::Content);
	const Rml::Vector2f caretAt = caret->GetAbsoluteOffset(Rml::BoxArea::Border);
	const Rml::Vector2f caretSize = caret->GetBox().GetSize(Rml::BoxArea::Border);
	return NearRecorded(origin.x, entry.origin.x) && NearRecorded(origin.y, entry.origin.y) && NearRecorded(field.x, entry.viewportBox.x) &&
	       NearRecorded(field.y, entry.viewportBox.y) && NearRecorded(fieldSize.x, entry.viewportBox.width) &&
	       NearRecorded(fieldSize.y, entry.viewportBox.height) && NearRecorded(caretAt.x, entry.caretBox.x) &&
	       NearRecorded(caretAt.y, entry.caretBox.y) && NearRecorded(caretSize.x, entry.caretBox.width) &&
	       NearRecorded(caretSize.y, entry.caretBox.height);
}

// Joins the freshness of the screen with the state of the edit, which must be active, focused,
// eligible and the same one Paint stored. The test that both sides agree on having a native state
// must come before the snapshot is read below.
bool NumberControlView::Impl::EditMatches(const std::string &id, const Entry &entry,
                                          const Interaction &interaction) const {
	const std::optional<WidgetViewState> widget = interaction.Widget(id);
	if (!widget.has_value() || !widget->number.has_value()) {
		return false;
	}
	const NumberEditView &edit = *widget->number;
	if (!edit.active || !Fresh(entry) || interaction.focused != id || NumberLayoutPending(interaction) ||
	    !interaction.Eligible(id) || edit.identity != entry.paintedIdentity ||
	    edit.native.has_value() != entry.nativeSnapshot.has_value() || edit.nativeBusy != entry.nativeBusy) {
		return false;
	}
	if (edit.native.has_value()) {
		const NativeSnapshot &seen = *entry.nativeSnapshot;
		const TextEditState &presented = edit.native->presented;
		// The identity is not relied on for native state: text, selection and composition ranges
		// are compared by value.
		if (presented.text != seen.text || presented.anchor != seen.anchor || presented.caret != seen.caret ||
		    edit.native->compositions != seen.ranges) {
			return false;
		}
	}
	return true;
}

std::optional<NumberGeometry> NumberControlView::Geometry(const std::string &control,
                                                          const Interaction &interaction) const {
	// A test's script answers in the view's place.
	if (script != nullptr) {
		return script->Geometry(control, interaction);
	}
	const Impl &view = *impl;
	// 1.
	const auto found = view.entries.find(control);
	if (found == view.entries.end() || !found->second.painted ||
	    !view.EditMatches(control, found->second, interaction)) {
		return std::nullopt;
	}
	const Entry &entry = found->second;
	// 2.
	Rml::Rectanglef caret;
	Rml::Rectanglef field;
	if (!Rml::ElementUtilities::GetBoundingBox(caret, view.Element(entry.caret), Rml::BoxArea::Border) ||
	    !Rml::ElementUtilities::GetBoundingBox(field, view.Element(entry.viewport), Rml::BoxArea::Content)) {
		return std::nullopt;
	}
	// 3.
	const Bounds caretBounds{caret.Left(), caret.Top(), caret.Width(), caret.Height()};
	const Bounds fieldBounds{field.Left(), field.Top(), field.Width(), field.Height()};
	// A box that is empty or not finite gives no answer, so the geometry built here has a positive
	// width and height for both caret and field.
	if (!Finite(caretBounds) || !Finite(fieldBounds) || !(caretBounds.width > 0.0f) ||
	    !(caretBounds.height > 0.0f) || !(fieldBounds.width > 0.0f) || !(fieldBounds.height > 0.0f)) {
		return std::nullopt;
	}
	// 4.
	return NumberGeometry{control, entry.paintedIdentity, caretBounds, fieldBounds, entry.scroll};
}

// An empty id asks for the field under the pointer: element must lie within its viewport and the
// point inside its content box. A given id skips both tests, so the pointer may be outside that
// field and still get an offset. A field whose paint is out of date is passed over.
std::optional<NumberHit> NumberControlView::Hit(Rml::Element *element, float x, float y,
                                                const Interaction &interaction, const std::string &id) const {
	const Impl &view = *impl;
	// 1.
	if (!std::isfinite(x) || !std::isfinite(y)) {
		return std::nullopt;
	}
	// 2.
	for (const auto &[control, entry] : view.entries) {
		if (!id.empty() && control != id) {
			continue;
		}
		if (!view.EditMatches(control, entry, interaction)) {
			continue;
		}
		// 2.1
		Rml::Element *viewport = view.Element(entry.viewport);
		if (viewport == nullptr || !viewport->IsVisible()) {
			continue;
		}
		// 2.2 Any field: only the one under the pointer.
		if (id.empty()) {
			const Rml::Element *up = element;
			// A null element, or one outside this viewport, ends the walk at null, and the search
			// moves on to the next field.
			while (up != nullptr && up != viewport) {
				up = up->GetParentNode();
			}
			if (up == nullptr) {
				continue;
			}
		}
		// 2.3
		Rml::Vector2f point(x, y);
		// Project rewrites the point into the viewport's own plane, where the recorded origin
		// applies. A failure ends the whole search rather than trying another field.
		if (!viewport->Project(point) || !std::isfinite(point.x) || !std::isfinite(point.y)) {
			return std::nullopt;
		}
		// 2.4
		if (id.empty()) {
			const Rml::Vector2f corner = viewport->GetAbsoluteOffset(Rml::BoxArea::Content);
			const Rml::Vector2f size = viewport->GetBox().GetSize(Rml::BoxArea::Content);
			// Left and top edges belong to the box, right and bottom do not: with a corner at 10
			// and a width of 80, x = 10 hits and x = 90 misses.
			if (!(point.x >= corner.x && point.x < corner.x + size.x && point.y >= corner.y &&
			      point.y < corner.y + size.y)) {
				continue;
			}
		}
		// 2.5
		const std::optional<uint64_t> offset = entry.run->HitTestLtr(point.x - entry.origin.x);
		if (!offset.has_value()) {
			return std::nullopt;
		}
		// 2.6 A masked field's stops are scalars of the real text.
		uint64_t answer = *offset;
		// With mask offsets 0, 1, 3, stop 2 becomes byte offset 3; a stop past the table gives no
		// answer.
		if (entry.masked) {
			if (answer >= entry.maskOffsets.size()) {
				return std::nullopt;
			}
			answer = entry.maskOffsets[static_cast<size_t>(answer)];
		}
		// 2.7
		return NumberHit{control, entry.paintedIdentity, answer};
	}
	return std::nullopt;
}

// When no script answers, lays out the edit's current text and returns a run whose offsets are
// bytes of that text, masked or not. Fresh is not consulted, so no painted caret is needed, but
// the text element must be visible and have a font. A null result comes with the reason in error.
std::shared_ptr<const TextRun> NumberControlView::CommandRun(const std::string &control,
                                                             const NumberEditIdentity &identity,
                                                             const Interaction &interaction,
                                                             std::string &error) const {
	// 1.
	error.clear();
	if (script != nullptr) {
		return script->CommandRun(control, identity, interaction, error);
	}
	const Impl &view = *impl;
	const auto found = view.entries.find(control);
	const std::optional<WidgetViewState> widget = interaction.Widget(control);
	// 2.
	const NumberEditView *edit =
	    widget.has_value() && widget->number.has_value() ? &*widget->number : nullptr;
	// A composition, a native editor, a conflict or a proposed value refuses the command. An
	// identity with zero in either part is refused even if the edit carries the same one.
	if (found == view.entries.end() || edit == nullptr || !edit->active || identity.field == 0 ||
	    identity.edit == 0 || identity != edit->identity || interaction.focused != control ||
	    NumberLayoutPending(interaction) || !interaction.Eligible(control) || edit->composition.has_value() ||
	    edit->conflict || edit->native.has_value() || edit->nativeBusy || widget->proposed.has_value()) {
		error = COMMAND_STALE;
		return nullptr;
	}
	const Entry &entry = found->second;
	// 3.
	Rml::Element *text = view.Element(entry.text);
	if (view.document == nullptr || text == nullptr || !text->IsVisible()) {
		error = COMMAND_TYPOGRAPHY;
		return nullptr;
	}
	// 4.
	Rml::Element *measure = NumberMeasureOf(*text);
	const Rml::FontFaceHandle face = measure->GetFontFaceHandle();
	if (face == 0 || !view.textRuns) {
		error = COMMAND_FONT;
		return nullptr;
	}
	const float spacing = measure->GetComputedValues().letter_spacing;
	// Accepts only a left-to-right run of exactly the text asked for, so offsets found in the run
	// belong to that text.
	const auto layOut = [&](const std::string &shown) -> std::shared_ptr<const TextRun> {
		std::shared_ptr<const TextRun> run = view.textRuns(static_cast<uint64_t>(face), shown, spacing);
		if (run == nullptr || !run->ltr || run->text != shown) {
			return nullptr;
		}
		return run;
	};
	// 5. The cached run itself: nothing needs remapping.
	if (!entry.masked) {
		std::shared_ptr<const TextRun> run = layOut(edit->text);
		if (run == nullptr) {
			error = COMMAND_NO_RUN;
		}
		return run;
	}
	// 6.
	Mask mask;
	// The text is masked afresh here because Paint clears entry.maskOffsets and may leave them
	// empty for a field it hides.
	if (!MaskOf(edit->text, mask)) {
		error = MASK_SPLIT;
		return nullptr;
	}
	const std::shared_ptr<const TextRun> masked = layOut(mask.text);
	if (masked == nullptr) {
		error = COMMAND_NO_RUN;
		return nullptr;
	}
	// A copy the caller owns alone: the cached run of the mask text must stay as it is. Positions
	// are those of the asterisks, offsets those of the real text.
	auto run = std::make_shared<TextRun>(*masked);
	run->text = edit->text;
	// Takes an asterisk index to the byte offset of its scalar and refuses one outside the table.
	// With offsets 0, 1, 3 the glyph of the second asterisk goes from 1..2 to 1..3.
	const auto remap = [&mask](uint64_t &offset) {
		if (offset >= mask.offsets.size()) {
			return false;
		}
		offset = mask.offsets[static_cast<size_t>(offset)];
		return true;
	};
	// If an offset cannot be mapped, the half-changed copy is dropped and the caller gets null.
	for (auto &stop : run->stops) {
		if (!remap(stop.first)) {
			error = MASK_MALFORMED;
			return nullptr;
		}
	}
	for (TextRunGlyph &glyph : run->glyphs) {
		if (!remap(glyph.begin) || !remap(glyph.end)) {
			error = MASK_MALFORMED;
			return nullptr;
		}
	}
	return run;
}

} // namespace velmor::ui
