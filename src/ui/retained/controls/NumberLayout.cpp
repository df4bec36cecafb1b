// The rest of a field's paint pass once RmlUi has laid its text out: the text measured with the
// shared text-run service, scrolled so the caret stays inside the field, and the caret, the
// selection and one underline per composition range placed inside the viewport. What it placed is
// recorded so the queries can tell whether the screen still shows this pass.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Types.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/layout/Box.h"
#include "ui/retained/rml/style/ComputedValues.h"

namespace velmor::ui {

namespace {

// A native editor reports at most this many composition ranges.
constexpr size_t MAX_NATIVE_RANGES = 32;

struct UnderlineRange {
	float x0;
	float x1;
};

} // namespace

bool NumberControlView::Impl::CaretX(const Entry &entry, uint64_t offset, float &x) {
	if (entry.run == nullptr) {
		return false;
	}
	if (entry.masked) {
		const auto found = std::lower_bound(entry.maskOffsets.begin(), entry.maskOffsets.end(), offset);
		if (found == entry.maskOffsets.end() || *found != offset) {
			return false;
		}
		offset = static_cast<uint64_t>(found - entry.maskOffsets.begin());
	}
	return entry.run->CaretPosition(offset, x);
}

bool NumberControlView::Impl::Layout(Entry &entry, const NumberEditView *edit, const std::string &display,
                                     bool focused, float dpRatio, double now, bool steadyCaret) {
	bool changed = false;
	const auto hide = [&] { return Hide(entry) || changed; };
	// 1.
	Rml::Element *viewport = Element(entry.viewport);
	Rml::Element *text = Element(entry.text);
	if (viewport == nullptr || text == nullptr || !text->IsVisible()) {
		return hide();
	}
	const Rml::Vector2f content = viewport->GetBox().GetSize(Rml::BoxArea::Content);
	const float W = content.x;
	const float H = content.y;
	if (!std::isfinite(W) || !std::isfinite(H) || !(W > 0.0f) || !(H > 0.0f)) {
		return hide();
	}
	// 2.
	const float inset = Length(entry.text, "left", dpRatio, viewport->GetBox().GetSize(Rml::BoxArea::Padding).x, 0.0f);
	// 3. An unfocused field shows its text unscrolled and no caret.
	if (!focused || edit == nullptr) {
		entry.scroll = 0.0f;
		changed = Property(text, "left", Pixels(inset)) || changed;
		return hide();
	}
	// 4.
	Rml::Element *measure = text;
	const Rml::ElementText *textNode = nullptr;
	if (text->GetNumChildren() == 1 && text->GetChild(0)->IsText()) {
		measure = text->GetChild(0);
		textNode = static_cast<const Rml::ElementText *>(measure);
	}
	if (!display.empty()) {
		// Wrapped, or not laid out yet: hidden until the layout catches up.
		if (textNode == nullptr || textNode->GetLines().size() != 1 || textNode->GetLines()[0].text != display) {
			return hide();
		}
	}
	// 5.
	entry.fontFace = static_cast<uint64_t>(measure->GetFontFaceHandle());
	if (entry.fontFace == 0) {
		return hide();
	}
	entry.letterSpacing = measure->GetComputedValues().letter_spacing;
	// 6.
	entry.run = textRuns ? textRuns(entry.fontFace, display, entry.letterSpacing) : nullptr;
	if (entry.run == nullptr || !entry.run->ltr || entry.run->text != display) {
		return hide();
	}
	Rml::FontEngineInterface *fonts = Rml::GetFontEngineInterface();
	if (fonts == nullptr) {
		return hide();
	}
	const Rml::FontMetrics &metrics = fonts->GetFontMetrics(static_cast<Rml::FontFaceHandle>(entry.fontFace));
	const float ascent = metrics.ascent;
	const float descent = metrics.descent;
	// 7. The core keeps a line's top; its glyphs stand on the baseline an ascent below.
	const Rml::Vector2f at = measure->GetAbsoluteOffset(Rml::BoxArea::Content);
	const float rx = Rml::Math::Round(at.x);
	const float ry = Rml::Math::Round(at.y);
	if (textNode != nullptr && !textNode->GetLines().empty()) {
		const Rml::Vector2f line = textNode->GetLines()[0].position;
		entry.origin = {line.x + rx, line.y + ascent + ry};
	} else {
		entry.origin = {rx, (measure->GetLineHeight() - ascent - descent) * 0.5f + ascent + ry};
	}
	// 8.
	uint64_t anchor = 0;
	uint64_t caret = 0;
	std::vector<UnderlineRange> ranges;
	if (edit->native.has_value()) {
		const NativeTextEditorView &native = *edit->native;
		if (native.compositions.size() > MAX_NATIVE_RANGES || native.presented.text.size() > entry.maxBytes) {
			return hide();
		}
		anchor = native.presented.anchor;
		caret = native.presented.caret;
		for (const auto &[key, range] : native.compositions) {
			float x0 = 0.0f;
			float x1 = 0.0f;
			if (key == 0 || range.end < range.start || !CaretX(entry, range.start, x0) ||
			    !CaretX(entry, range.end, x1)) {
				return hide();
			}
			if (range.end != range.start) {
				ranges.push_back({x0, x1});
			}
		}
	} else {
		anchor = edit->anchor;
		caret = edit->caret;
		if (edit->composition.has_value()) {
			const TextInputEvent &composition = *edit->composition;
			const uint64_t lo = std::min(anchor, caret);
			const uint64_t n = composition.text.size();
			const uint64_t cursor = composition.selectionStart.value_or(n);
			const uint64_t length = composition.selectionLength.value_or(0);
			// Offsets that would wrap cannot name a caret stop.
			if (cursor > UINT64_MAX - lo || length > UINT64_MAX - lo - cursor || n > UINT64_MAX - lo) {
				return hide();
			}
			anchor = lo + cursor;
			caret = anchor + length;
			float x0 = 0.0f;
			float x1 = 0.0f;
			if (!CaretX(entry, lo, x0) || !CaretX(entry, lo + n, x1)) {
				return hide();
			}
			if (n > 0) {
				ranges.push_back({x0, x1});
			}
		}
	}
	// 9.
	if (!EnsureCompositions(entry, ranges.size(), changed)) {
		return hide();
	}
	// 10.
	float caretX = 0.0f;
	float anchorX = 0.0f;
	if (!CaretX(entry, caret, caretX) || !CaretX(entry, anchor, anchorX)) {
		return hide();
	}
	// 11.
	const Rml::Vector2f corner = viewport->GetAbsoluteOffset(Rml::BoxArea::Content);
	entry.viewportBox = Bounds{corner.x, corner.y, W, H};
	if (!Finite(entry.viewportBox) || !std::isfinite(entry.origin.x) || !std::isfinite(entry.origin.y) ||
	    !std::isfinite(ascent) || !std::isfinite(descent) || !std::isfinite(ascent + descent) ||
	    !(ascent + descent > 0.0f)) {
		return hide();
	}
	// 12. Never thinner than a pixel.
	float caretWidth = Length(entry.caret, "width", dpRatio, W, dpRatio);
	if (!(caretWidth >= 1.0f)) {
		caretWidth = 1.0f;
	}
	// 13. Whole pixels, so that the next pass computes the same scroll and the layout loop ends.
	const float old = entry.scroll;
	const float margin = std::min(W * 0.25f, 2.0f * dpRatio);
	const float start = entry.origin.x - entry.viewportBox.x + old;
	const float visible = start + caretX - old;
	float scroll = old;
	if (visible < margin) {
		scroll = std::floor(visible + old - margin);
	} else if (caretWidth + visible > W - margin) {
		// A caret too wide for the field between its margins keeps its left edge at the margin;
		// chasing its right edge too would scroll back and forth on every pass.
		scroll = std::min(std::ceil(visible + old + caretWidth - (W - margin)), std::floor(visible + old - margin));
	}
	if (scroll < 0.0f) {
		scroll = 0.0f;
	} else {
		scroll = std::min(scroll, std::ceil(std::max(0.0f, start + entry.run->width + caretWidth + margin - W)));
	}
	// 14.
	changed = Property(text, "left", Pixels(inset - scroll)) || changed;
	const float delta = scroll - old;
	entry.scroll = scroll;
	entry.origin.x -= delta;
	// 15.
	const float top = entry.origin.y - ascent;
	const float lineHeight = ascent + descent;
	entry.caretBox = Bounds{entry.origin.x + caretX, top, caretWidth, lineHeight};
	changed = Rectangle(entry, entry.caret, entry.caretBox.x, entry.caretBox.y, entry.caretBox.width,
	                    entry.caretBox.height) ||
	          changed;
	changed = Display(entry.caret, true) || changed;
	// 16. Solid for the first half of every second since the edit last moved or the field gained
	// focus.
	const double since = now - entry.blinkEpoch;
	const bool on = steadyCaret || edit->composition.has_value() || edit->nativeBusy || !(since > 0.0) ||
	                std::fmod(since, 1.0) < 0.5;
	changed = Property(entry.caret, "opacity", on ? "1" : "0") || changed;
	// 17.
	changed = Rectangle(entry, entry.selection, entry.origin.x + std::min(caretX, anchorX), top,
	                    std::fabs(caretX - anchorX), lineHeight) ||
	          changed;
	changed = Display(entry.selection, caret != anchor) || changed;
	// 18. Each underline hangs just below the glyphs' descent; spare clones stay hidden.
	Rml::Element *composition = Element(entry.composition);
	for (size_t i = 0; i <= entry.clones.size(); i++) {
		Rml::Element *underline = i == 0 ? composition : Live(entry.clones[i - 1]);
		const bool shown = i < ranges.size();
		if (shown) {
			changed = Property(underline, "position", "absolute") || changed;
			changed = Property(underline, "transform", "none") || changed;
			float h = Length(entry.composition, "height", dpRatio, H, dpRatio);
			if (!(h >= 1.0f)) {
				h = 1.0f;
			}
			changed = Rectangle(entry, underline, entry.origin.x + ranges[i].x0, entry.origin.y + descent,
			                    ranges[i].x1 - ranges[i].x0, h) ||
			          changed;
		}
		changed = Display(underline, entry.composition, shown) || changed;
	}
	// 19. A pass that scrolled leaves the field to the next one, which finds the caret inside.
	entry.painted = delta == 0.0f;
	return changed;
}

} // namespace velmor::ui
