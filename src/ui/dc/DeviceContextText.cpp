// The device context's text: measuring, fitting, wrapping and drawing with colour, icon, keycap
// and repeat escapes, the drop shadow and outline styles, the edit cursor and the text backing.

#include "ui/dc/DeviceContextText.h"

#include <cmath>
#include <cstring>

#include "engine/common/CommonLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/materials/Material.h"

kaCVar gui_textBackground("gui_textBackground", "0", CVAR_GUI | CVAR_ARCHIVE | CVAR_FLOAT,
                          "accessibility: opacity of a solid black backing drawn behind menu and HUD text; 0 is off, "
                          "1 is fully opaque",
                          0.0f, 1.0f);
kaCVar gui_textBackgroundPadding("gui_textBackgroundPadding", "2", CVAR_GUI | CVAR_ARCHIVE | CVAR_FLOAT,
                                 "accessibility: how far the text backing extends past the text, in 640x480 virtual "
                                 "units",
                                 0.0f, 16.0f);

namespace {

// The four diagonal neighbours, one virtual unit away, at which style 2 draws a glyph before the
// glyph itself.
const float OUTLINE_OFFSETS[4][2] = {{1.0f, 1.0f}, {-1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, -1.0f}};

// The line buffer of the rectangle layout, terminator included.
const int LINE_BUFFER_BYTES = 1024;

// Glyph units of the active size to virtual units; 0 when nothing can be measured.
float ActiveScale(const fontInfo_t *font, float scale) {
	if (font == nullptr || font->pointSize == 0.0f) {
		return 0.0f;
	}
	// Scale 1 stands for 48 points, so every size of a font comes out equally large: a 24-point
	// size at scale 0.5 gives 0.5 * 48 / 24 = 1.
	const float k = scale * 48.0f / font->pointSize;
	return std::isfinite(k) ? k : 0.0f;
}

// Inline icons have no metrics of their own; the capital W supplies their height and top.
const glyphInfo_t *GlyphW(const fontInfo_t *font) {
	tzTextGlyph_t g;
	return velMor_NextTextGlyph(font, "W", 1, g) ? g.glyph : nullptr;
}

int TextBytes(const char *text) {
	return static_cast<int>(std::strlen(text));
}

} // namespace

// Rounds up and limits the result to 2^30 either way, since converting a float outside int's range
// is undefined. NaN gives 0.
int velMor_TextCeil(float v) {
	if (!(v == v)) {
		return 0;
	}
	const float c = std::ceil(v);
	if (c >= 1073741824.0f) {
		return 1073741824;
	}
	if (c <= -1073741824.0f) {
		return -1073741824;
	}
	return static_cast<int>(c);
}

namespace {

int TextFloor(float v) {
	if (!(v == v)) {
		return 0;
	}
	// Floor is the negated ceiling of the negated value, so it shares the NaN and range handling:
	// 2.5 becomes -(-2) = 2.
	return -velMor_TextCeil(-v);
}

} // namespace

// Joins a repeat prefix with the escape behind it, so that callers handle a single item.
// "^n3^ik1b" resolves to the keycap with repeat 3 and 3 + 5 = 8 bytes consumed. Callers must step
// by consumed, not by length, or they would meet the second escape again.
bool velMor_ResolveTextEscape(const char *text, int length, int kind, tzTextEscape_t &out) {
	out.text = text;
	out.length = length;
	out.kind = kind;
	out.consumed = length;
	out.repeat = 1;
	if (text == nullptr || length <= 0) {
		return false;
	}
	if (kind == S_ESCAPE_COMMAND && length == 3 && (text[1] == 'n' || text[1] == 'N')) {
		int nextKind = 0;
		const int next = kaStr::IsEscape(text + 3, &nextKind);
		// A prefix with no escape behind it stays an ordinary command with repeat 1.
		if (next > 0) {
			const unsigned char c = static_cast<unsigned char>(text[2]);
			// Characters below '0' count as 0 and those above '9' as 9. With 0 the escape is still
			// consumed but has no effect.
			out.repeat = c < '0' ? 0 : (c <= '9' ? c - '0' : 9);
			out.text = text + 3;
			out.length = next;
			out.kind = nextKind;
			out.consumed = length + next;
		}
	}
	return true;
}

// ---- measuring ----

namespace {

// Adds one item at text to pen and ink as TextWidth does and gives the bytes it used; the font
// size of scale is selected on return.
int AddMeasuredItem(kaDeviceContext &dc, float scale, float letterSpacing, const char *text, int available,
                    float &pen, float &ink) {
	int kind = 0;
	const int escape = kaStr::IsEscape(text, &kind);
	const fontInfo_t *font = dc.ActiveFontSize();
	const float k = ActiveScale(font, scale);
	if (escape > 0) {
		tzTextEscape_t e;
		velMor_ResolveTextEscape(text, escape, kind, e);
		if (e.kind == S_ESCAPE_ICON && e.repeat > 0) {
			int key = 0;
			float ratio = 0.0f;
			if (velMor_ExtractKeyBindingIcon(e.text, key, ratio)) {
				// A keycap's width is already in virtual units, so unlike an icon's or a glyph's
				// it is not multiplied by k.
				pen += static_cast<float>(e.repeat) * dc.GetKeyBindingIconWidth(key, scale, ratio);
				ink = pen > ink ? pen : ink;
			} else {
				char name[4] = {e.text[2], e.text[3], e.text[4], '\0'};
				embeddedIcon_t icon;
				const glyphInfo_t *w = GlyphW(font);
				// An unregistered icon, or a font without a W, adds no width; the drawing code
				// skips it in the same way.
				if (w != nullptr && dc.FindIcon(name, icon)) {
					const float width = kaDeviceContext::GetIconDisplayWidth(icon, w->height) * k;
					for (int i = 0; i < e.repeat; i++) {
						ink = pen + width > ink ? pen + width : ink;
						pen += width;
					}
				}
			}
		}
		return e.consumed;
	}
	tzTextGlyph_t g;
	const bool found = velMor_NextTextGlyph(font, text, available, g);
	if (found) {
		float x = pen + g.glyph->left * k;
		float width = g.glyph->width;
		float s1 = g.glyph->s0;
		float s2 = g.glyph->s1;
		// PaintGlyph applies the same adjustment, so the ink measured here is the ink drawn.
		velMor_ApplyGlyphHorizontalGuard(font, g.glyph, k, x, width, s1, s2);
		const float right = x + width * k;
		// The pen holds the sum of advances, ink the furthest right edge seen. They differ when a
		// glyph leans out past its advance.
		ink = right > ink ? right : ink;
		// Each advance is rounded up on its own, as in DrawText: 9 units at k = 0.5 move the pen
		// by 5, not 4.5. Rounding only the sum would let the two drift apart.
		pen += static_cast<float>(velMor_TextCeil((letterSpacing + g.glyph->advance) * k));
	}
	// At least one byte is always used, so a loop over broken text still reaches its end.
	return g.bytes > 0 ? g.bytes : 1;
}

int MeasuredWidth(float pen, float ink) {
	return velMor_TextCeil(pen > ink ? pen : ink);
}

} // namespace

// Measures a line as it grows, item by item, so that the layout need not measure from the line's
// start after every character.
kaTextLineMeasure::kaTextLineMeasure(kaDeviceContext &dc, float scale, float letterSpacing)
    : dc(dc), scale(scale), letterSpacing(letterSpacing), font(nullptr), pen(0.0f), ink(0.0f) {
	dc.SetFontByScale(scale);
	font = dc.ActiveFontSize();
}

// The item must point into the full text, because a repeat prefix is resolved by reading the
// escape behind it.
void kaTextLineMeasure::Add(const char *item, int bytes) {
	if (item == nullptr || bytes <= 0) {
		return;
	}
	// Selecting a size checks the fonts are current, which is too slow to do for every glyph.
	if (dc.ActiveFontSize() != font) {
		dc.SetFontByScale(scale);
		font = dc.ActiveFontSize();
	}
	if (ActiveScale(dc.ActiveFontSize(), scale) == 0.0f) {
		return;
	}
	AddMeasuredItem(dc, scale, letterSpacing, item, bytes, pen, ink);
}

int kaTextLineMeasure::Width() const {
	return MeasuredWidth(pen, ink);
}

// The limit is in bytes, and 0 or less means the whole text. An item that starts before the limit
// is measured whole, since the glyph reader gets everything up to the text's end.
int kaDeviceContext::TextWidth(const char *text, float scale, int limit, float letterSpacing) {
	SetFontByScale(scale);
	if (text == nullptr || ActiveScale(activeFontSize, scale) == 0.0f) {
		return 0;
	}
	const int length = TextBytes(text);
	const int end = limit > 0 && limit < length ? limit : length;
	float pen = 0.0f;
	float ink = 0.0f;
	for (int i = 0; i < end;) {
		i += AddMeasuredItem(*this, scale, letterSpacing, text + i, length - i, pen, ink);
	}
	return MeasuredWidth(pen, ink);
}

int kaDeviceContext::TextHeight(const char *text, float scale, int limit, float) {
	SetFontByScale(scale);
	const fontInfo_t *font = activeFontSize;
	const float k = ActiveScale(font, scale);
	if (text == nullptr || k == 0.0f) {
		return 0;
	}
	const int length = TextBytes(text);
	const int end = limit > 0 && limit < length ? limit : length;
	int tallest = 0;
	// Keycap heights are in virtual units and glyph heights in glyph units, so the two maxima are
	// kept apart until the glyph one has been scaled.
	float keycap = 0.0f;
	for (int i = 0; i < end;) {
		int kind = 0;
		const int escape = kaStr::IsEscape(text + i, &kind);
		if (escape > 0) {
			tzTextEscape_t e;
			velMor_ResolveTextEscape(text + i, escape, kind, e);
			if (e.kind == S_ESCAPE_ICON) {
				int key = 0;
				float ratio = 0.0f;
				if (velMor_ExtractKeyBindingIcon(e.text, key, ratio)) {
					const float h = GetKeyBindingIconHeight(scale, ratio);
					keycap = h > keycap ? h : keycap;
				} else {
					const glyphInfo_t *w = GlyphW(font);
					const int h = w != nullptr ? TextFloor(w->height) : 0;
					tallest = h > tallest ? h : tallest;
				}
			}
			i += e.consumed;
			continue;
		}
		tzTextGlyph_t g;
		if (velMor_NextTextGlyph(font, text + i, length - i, g)) {
			const int h = TextFloor(g.glyph->height);
			tallest = h > tallest ? h : tallest;
		}
		i += g.bytes > 0 ? g.bytes : 1;
	}
	// The glyph height is rounded down and the final result up: 21 units at k = 0.5 give 10, and a
	// keycap of 12.4 beside them makes the answer 13.
	const float h = static_cast<float>(TextFloor(static_cast<float>(tallest) * k));
	return velMor_TextCeil(h > keycap ? h : keycap);
}

// Finds where the text outgrows the width. True means it does not fit and maxIndex is set; false
// leaves maxIndex alone. lastWhitespace is written only when a blank is passed, so the caller must
// give it a starting value.
bool kaDeviceContext::GetMaxTextIndex(const char *text, float width, float scale, wrapInfo_t &wrapInfo) {
	SetFontByScale(scale);
	const fontInfo_t *font = activeFontSize;
	const float k = ActiveScale(font, scale);
	if (text == nullptr || k == 0.0f) {
		return false;
	}
	const int length = TextBytes(text);
	float total = 0.0f;
	int index = 0;
	while (index < length) {
		int bytes = 1;
		int kind = 0;
		const int escape = kaStr::IsEscape(text + index, &kind);
		if (escape > 0) {
			tzTextEscape_t e;
			velMor_ResolveTextEscape(text + index, escape, kind, e);
			bytes = e.consumed;
			if (e.kind == S_ESCAPE_ICON && e.repeat > 0) {
				int key = 0;
				float ratio = 0.0f;
				if (velMor_ExtractKeyBindingIcon(e.text, key, ratio)) {
					// The running total is in glyph units, so the keycap's virtual width is
					// divided by k before it is added.
					total += static_cast<float>(
					    velMor_TextCeil(static_cast<float>(e.repeat) * GetKeyBindingIconWidth(key, scale, ratio) / k));
				} else {
					char name[4] = {e.text[2], e.text[3], e.text[4], '\0'};
					embeddedIcon_t icon;
					const glyphInfo_t *w = GlyphW(font);
					if (w != nullptr && FindIcon(name, icon)) {
						total += GetIconDisplayWidth(icon, w->height) * static_cast<float>(e.repeat);
					}
				}
			}
		} else {
			tzTextGlyph_t g;
			if (velMor_NextTextGlyph(font, text + index, length - index, g)) {
				total += static_cast<float>(velMor_TextCeil(g.glyph->advance));
			}
			bytes = g.bytes > 0 ? g.bytes : 1;
		}
		if (width < static_cast<float>(TextFloor(total * k))) {
			// The index is where the item that did not fit begins. If that is the very first item,
			// its end is given instead, so a caller cutting there still moves forward. With k = 1,
			// width 50 and one-byte glyphs of 20, the third makes 60 and the index is 2.
			wrapInfo.maxIndex = index > 0 ? index : bytes;
			return true;
		}
		index += bytes;
		if (text[index - 1] == ' ' || text[index - 1] == '\t') {
			wrapInfo.lastWhitespace = index - 1;
		}
	}
	return false;
}

// ---- painting ----

void kaDeviceContext::PaintChar(float x, float y, float width, float height, float scale, float s1, float t1,
                                float s2, float t2, const kaMaterial *material) {
	float w = width * scale;
	float h = height * scale;
	// The clip runs before AdjustCoords because it works on the coordinates as the caller gave
	// them. The texture edges go along with it, and true means there is nothing left to draw.
	if (ClippedCoords(&x, &y, &w, &h, &s1, &t1, &s2, &t2)) {
		return;
	}
	AdjustCoords(&x, &y, &w, &h);
	DrawStretchPic(x, y, w, h, s1, t1, s2, t2, material);
}

void kaDeviceContext::PaintGlyph(float x, float y, float scale, const fontInfo_t *font, const glyphInfo_t *glyph,
                                 const kaMaterial *material) {
	if (glyph == nullptr) {
		return;
	}
	float width = glyph->width;
	float s1 = glyph->s0;
	float s2 = glyph->s1;
	velMor_ApplyGlyphHorizontalGuard(font, glyph, scale, x, width, s1, s2);
	// The small marine face sits a pixel outside its cell; a tight clip would cut its edges.
	bool widened = false;
	kaRectangle saved;
	// At least two clip rectangles are required, so the outermost one is never widened.
	if (velMor_UsesSmallMarineClipPad(font) && scale > 0.0f && clippingEnabled && clipRects.Num() >= 2) {
		kaRectangle &inner = clipRects[clipRects.Num() - 1];
		saved = inner;
		// The padding is a whole number of units: a scale of 0.4 gives 1, moving the left edge out
		// by 1 and adding 2 to the width.
		const float p = std::ceil(scale * 2.0f);
		inner.x -= p;
		inner.w += 2.0f * p;
		widened = true;
	}
	const bool wasGlyph = capturingGlyph;
	capturingGlyph = true;
	PaintChar(x, y, width, glyph->height, scale, s1, glyph->t0, s2, glyph->t1, material);
	// The earlier value is put back rather than false, so a caller that had set the flag keeps it.
	capturingGlyph = wasGlyph;
	if (widened) {
		// The widening holds for this one glyph only; left in place, it would add up with each
		// letter.
		clipRects[clipRects.Num() - 1] = saved;
	}
}

void kaDeviceContext::DrawEditCursor(float x, float y, float scale) {
	// The cursor blinks with the tic counter, 16 tics shown and 16 hidden.
	if ((com_ticNumber.load() & 16) != 0) {
		return;
	}
	SetFontByScale(scale);
	const fontInfo_t *font = activeFontSize;
	const float k = ActiveScale(font, scale);
	if (k == 0.0f) {
		return;
	}
	tzTextGlyph_t g;
	if (!velMor_NextTextGlyph(font, overstrike ? "_" : "|", 1, g)) {
		return;
	}
	PaintGlyph(x, y - g.glyph->top * k, k, font, g.glyph, g.material != nullptr ? g.material : font->material);
}

// ---- one line at a point ----

int kaDeviceContext::DrawText(float x, float y, float scale, const kaVec4 &color, const char *text, float adjust,
                              int limit, int style, int cursor, bool setColor, bool noBacking) {
	SetFontByScale(scale);
	const fontInfo_t *font = activeFontSize;
	const float k = ActiveScale(font, scale);
	// Fully transparent text returns before anything is consumed, so the caller gets 0 and not the
	// text's length.
	if (text == nullptr || k == 0.0f || color.w == 0.0f) {
		return 0;
	}
	// The rectangle layouts pass false here, which lets a colour escape on one line carry on into
	// the next.
	if (setColor) {
		textBaseColor = color;
		textBrightness = 0.0f;
	}
	kaVec4 drawing = textBaseColor;
	const int length = TextBytes(text);
	const int count = limit > 0 && limit < length ? limit : length;

	// The backing goes down before the first glyph so that it lies behind the text. A keycap's
	// label skips it, since the cap is its own backing.
	if (gui_textBackground.GetFloat() > 0.0f && !noBacking) {
		const int w = TextWidth(text, scale, limit, static_cast<float>(TextFloor(adjust)));
		SetFontByScale(scale);
		if (w > 0) {
			tzTextInkExtents_t ink;
			velMor_FontInkExtents(font, ink);
			// Keycaps rise above the font's ink, so the tallest one in the line is found first and
			// handed to the box.
			float tallest = 0.0f;
			for (int i = 0; i < count;) {
				int kind = 0;
				const int escape = kaStr::IsEscape(text + i, &kind);
				if (escape <= 0) {
					i++;
					continue;
				}
				tzTextEscape_t e;
				velMor_ResolveTextEscape(text + i, escape, kind, e);
				int key = 0;
				float ratio = 0.0f;
				if (e.kind == S_ESCAPE_ICON && e.repeat > 0 && velMor_ExtractKeyBindingIcon(e.text, key, ratio)) {
					const float h = GetKeyBindingIconHeight(scale, ratio);
					tallest = h > tallest ? h : tallest;
				}
				i += e.consumed;
			}
			kaRectangle box;
			if (velMor_TextBackingRect(x, y, k, gui_textBackgroundPadding.GetFloat(), static_cast<float>(w), ink,
			                           tallest, box)) {
				// The backing fades with the text: a setting of 0.5 under text of alpha 0.5 gives
				// 0.25.
				DrawFilledRect(box.x, box.y, box.w, box.h,
				               kaVec4(0.0f, 0.0f, 0.0f, gui_textBackground.GetFloat() * color.w));
			}
		}
	}

	SetDrawColor(drawing, nullptr);
	float pen = x;
	int consumed = 0;
	while (consumed < count) {
		const char *at = text + consumed;
		int kind = 0;
		const int escape = kaStr::IsEscape(at, &kind);
		if (escape > 0) {
			tzTextEscape_t e;
			velMor_ResolveTextEscape(at, escape, kind, e);
			// The repeat applies to any escape, so a brightness step repeated three times adds
			// 0.3.
			for (int r = 0; r < e.repeat; r++) {
				const char c = e.text[1];
				if (e.kind == S_ESCAPE_COLOR && (c == '+' || c == '-')) {
					textBrightness += c == '+' ? 0.1f : -0.1f;
					// Brightness is added to the base colour, not to the last drawn one, so steps
					// up and down cancel out.
					drawing = kaVec4(textBaseColor.x + textBrightness, textBaseColor.y + textBrightness,
					                 textBaseColor.z + textBrightness, color.w);
					SetDrawColor(drawing, nullptr);
				} else if ((e.kind == S_ESCAPE_COLOR_INDEX && c == '0') ||
				           (e.kind == S_ESCAPE_COMMAND && (c == 'r' || c == 'R'))) {
					// Goes back to the colour the caller passed in, which may differ from the one
					// the line started with.
					textBaseColor = color;
					drawing = color;
					textBrightness = 0.0f;
					SetDrawColor(drawing, nullptr);
				} else if (e.kind == S_ESCAPE_COLOR_INDEX) {
					const kaVec4 &indexed = kaStr::ColorForIndex(static_cast<unsigned char>(c));
					// An indexed colour replaces red, green and blue only; the caller's alpha
					// stays, so fading text keeps fading.
					textBaseColor = kaVec4(indexed.x, indexed.y, indexed.z, color.w);
					drawing = textBaseColor;
					textBrightness = 0.0f;
					SetDrawColor(drawing, nullptr);
				} else if (e.kind == S_ESCAPE_COLOR && (c == 'c' || c == 'C')) {
					float channel[3];
					for (int i = 0; i < 3; i++) {
						// Each digit from '0' to '9' maps to 0 to 1: the digits 950 give 1, 0.556
						// and 0.
						channel[i] = static_cast<float>(static_cast<unsigned char>(e.text[2 + i]) - '0') / 9.0f;
					}
					textBaseColor = kaVec4(channel[0], channel[1], channel[2], textBaseColor.w);
					drawing = textBaseColor;
					textBrightness = 0.0f;
					SetDrawColor(drawing, nullptr);
				} else if (e.kind == S_ESCAPE_ICON) {
					int key = 0;
					float ratio = 0.0f;
					if (velMor_ExtractKeyBindingIcon(e.text, key, ratio)) {
						DrawKeyBindingIcon(key, pen, y, scale, drawing, ratio);
						pen += GetKeyBindingIconWidth(key, scale, ratio);
						// Drawing a keycap changes both the font size and the draw colour, so both
						// are set again before the next glyph.
						SetFontByScale(scale);
						SetDrawColor(drawing, nullptr);
					} else {
						char name[4] = {e.text[2], e.text[3], e.text[4], '\0'};
						embeddedIcon_t icon;
						const glyphInfo_t *w = GlyphW(font);
						if (w != nullptr && FindIcon(name, icon)) {
							const float width = GetIconDisplayWidth(icon, w->height);
							// The icon is aligned with the top of the W. It is painted once,
							// without the shadow or outline that glyphs get.
							PaintChar(pen, y - w->top * k, width, w->height, k, icon.s1, icon.t1, icon.s2, icon.t2,
							          icon.material);
							pen += width * k;
						}
					}
				}
			}
			consumed += e.consumed;
			continue;
		}
		// A character is read only up to the limit: one cut by it counts as its first byte alone.
		tzTextGlyph_t g;
		const bool found = velMor_NextTextGlyph(font, at, count - consumed, g);
		if (found) {
			const float gx = pen + g.glyph->left * k;
			const float gy = y - g.glyph->top * k;
			if (style == 1) {
				SetDrawColor(kaVec4(0.0f, 0.0f, 0.0f, drawing.w), nullptr);
				PaintGlyph(gx + 1.0f, gy + 1.0f, k, font, g.glyph, g.material);
			} else if (style == 2) {
				// The outline is black unless all three channels are below 0.2; such dark text
				// gets a white one.
				const bool light = drawing.x >= 0.2f || drawing.y >= 0.2f || drawing.z >= 0.2f;
				SetDrawColor(light ? kaVec4(0.0f, 0.0f, 0.0f, drawing.w) : kaVec4(1.0f, 1.0f, 1.0f, drawing.w),
				             nullptr);
				for (const float *o : OUTLINE_OFFSETS) {
					PaintGlyph(gx + o[0], gy + o[1], k, font, g.glyph, g.material);
				}
			}
			if (style == 1 || style == 2) {
				SetDrawColor(drawing, nullptr);
			}
			PaintGlyph(gx, gy, k, font, g.glyph, g.material);
			// The cursor is drawn at the first glyph at or past its offset, so one that falls
			// inside an escape moves to the next letter. The pen has not advanced yet, which puts
			// it on the glyph's left, and -1 stops it from being drawn twice.
			if (cursor != -1 && cursor <= consumed) {
				DrawEditCursor(pen, y, scale);
				SetFontByScale(scale);
				cursor = -1;
			}
			pen += static_cast<float>(velMor_TextCeil((adjust + g.glyph->advance) * k));
		}
		consumed += g.bytes > 0 ? g.bytes : 1;
	}
	// Covers a cursor at the very end of the text, where no glyph follows to trigger it. An offset
	// beyond the end draws nothing.
	if (cursor != -1 && cursor <= consumed) {
		DrawEditCursor(pen, y, scale);
		SetFontByScale(scale);
	}
	// The bytes consumed, escapes included; LayOutText adds these up against its limit.
	return consumed;
}

// ---- a block in a rectangle ----

namespace {

// The place where the current line can end. Each blank overwrites it, so when the line runs too
// wide the latest one decides.
struct breakPoint_t {
	bool set;
	int bufferBytes; // how much of the line buffer the line keeps
	int next;        // where in the text the next line starts
	float width;     // the kept part's width
};

bool IsBlank(char c) {
	return c == ' ' || c == '\t';
}

} // namespace

int kaDeviceContext::DrawText(const char *text, float scale, int textAlign, const kaVec4 &color,
                              const kaRectangle &rect, bool wrap, int cursor, bool calcOnly, kaList<int> *breaks,
                              int limit, float letterSpacing, int textStyle, bool breakAnywhere) {
	SetFontByScale(scale);
	if (text == nullptr || ActiveScale(activeFontSize, scale) == 0.0f) {
		return 0;
	}
	// The running colour is set once for the block, and the lines are then drawn without setting
	// it again.
	textBrightness = 0.0f;
	textBaseColor = color;
	if (breaks != nullptr) {
		// The list opens with offset 0 for the first line; LayOutText appends the start of each
		// further one.
		breaks->Append(0);
	}
	if (text[0] == '\0') {
		const int result = TextResult(rect, scale);
		// An empty field still shows its cursor, on the baseline the first line would have.
		if (!calcOnly && cursor == 0) {
			SetDrawColor(color, nullptr);
			DrawEditCursor(rect.x, rect.y + TextLineHeight(text, scale, limit, letterSpacing), scale);
		}
		return result;
	}
	return LayOutText(text, scale, textAlign, rect, wrap, cursor, calcOnly, breaks, limit, letterSpacing,
		breakAnywhere, [&](float x, float y, const char *line, int lineCursor) {
			// When only calculating, the sink draws nothing and reports 0 bytes, so the byte limit
			// does not end the layout.
			return calcOnly ? 0 : DrawText(x, y, scale, color, line, letterSpacing, 0, textStyle, lineCursor, false, false);
		});
}

// Draws from a stored layout and lays the text out again only when something that shapes it has
// changed.
void kaDeviceContext::DrawText(kaTextLayout &layout, const void *source, unsigned int generation, const char *text,
                               float scale, int textAlign, const kaVec4 &color, const kaRectangle &rect, bool wrap,
                               float letterSpacing, int textStyle, bool breakAnywhere) {
	SetFontByScale(scale);
	if (text == nullptr || text[0] == '\0' || ActiveScale(activeFontSize, scale) == 0.0f) {
		return;
	}
	// The text itself is not compared: source and generation stand for it, so a caller that
	// changes the text must change one of them. Colour and style are left out because they are
	// applied at drawing time.
	const bool current = layout.valid && layout.source == source && layout.generation == generation &&
	                     layout.font == activeFontSize && layout.fontsRestarts == fontsVideoRestartCount &&
	                     layout.fontsCodePage == fontsCodePageGeneration && layout.icons == iconNames.Num() &&
	                     layout.scale == scale && layout.textAlign == textAlign && layout.rect == rect &&
	                     layout.wrap == wrap && layout.letterSpacing == letterSpacing &&
	                     layout.breakAnywhere == breakAnywhere;
	if (!current) {
		layout.lines.Clear();
		LayOutText(text, scale, textAlign, rect, wrap, -1, false, nullptr, 0, letterSpacing, breakAnywhere,
			[&layout](float x, float y, const char *line, int) {
				// Each line is stored with its position, because the buffer it arrives in is
				// reused for the next one.
				kaTextLayout::line_t &l = layout.lines.Alloc();
				l.text = line;
				l.x = x;
				l.y = y;
				return 0;
			});
		layout.valid = true;
		layout.source = source;
		layout.generation = generation;
		layout.font = activeFontSize;
		layout.fontsRestarts = fontsVideoRestartCount;
		layout.fontsCodePage = fontsCodePageGeneration;
		layout.icons = iconNames.Num();
		layout.scale = scale;
		layout.textAlign = textAlign;
		layout.rect = rect;
		layout.wrap = wrap;
		layout.letterSpacing = letterSpacing;
		layout.breakAnywhere = breakAnywhere;
		layout.passes++;
	}
	// The stored lines still hold their colour escapes, so every replay must start from the
	// caller's colour and zero brightness.
	textBrightness = 0.0f;
	textBaseColor = color;
	for (int i = 0; i < layout.lines.Num(); i++) {
		const kaTextLayout::line_t &l = layout.lines[i];
		DrawText(l.x, l.y, scale, color, l.text.c_str(), letterSpacing, 0, textStyle, -1, false, false);
	}
}

// The rectangle's width counted in cells of the widest character plus one, to the nearest whole:
// 100 units and a widest character of 9 give 10.
int kaDeviceContext::TextResult(const kaRectangle &rect, float scale) {
	const int charSkip = MaxCharWidth(scale) + 1;
	if (charSkip <= 0) {
		return 0;
	}
	const float r = rect.w / static_cast<float>(charSkip);
	return std::isfinite(r) ? velMor_TextCeil(std::floor(r + 0.5f)) : 0;
}

// One height serves the whole block. It is at least the font's tallest character, and more when
// the text holds a taller keycap.
float kaDeviceContext::TextLineHeight(const char *text, float scale, int limit, float letterSpacing) {
	const int maxHeight = MaxCharHeight(scale);
	const int textHeight = TextHeight(text, scale, limit, letterSpacing);
	return static_cast<float>(maxHeight > textHeight ? maxHeight : textHeight);
}

// Cuts the text into lines and hands each to emit with its position. The outer loop makes one line
// per turn; the inner one gathers items until a line end or the width stops it. The result is the
// rectangle's width in characters when wrapping, and the bytes kept from the single line
// otherwise.
int kaDeviceContext::LayOutText(const char *text, float scale, int textAlign, const kaRectangle &rect, bool wrap,
                                int cursor, bool calcOnly, kaList<int> *breaks, int limit, float letterSpacing,
                                bool breakAnywhere, const textLineSink_t &emit) {
	const int charSkip = MaxCharWidth(scale) + 1;
	const float lineHeight = TextLineHeight(text, scale, limit, letterSpacing);
	const float cursorWidth = cursor >= 0 ? static_cast<float>(charSkip) : 0.0f;
	const int result = TextResult(rect, scale);
	SetFontByScale(scale);

	// y is a baseline, so the first line sits one line height below the rectangle's top.
	float y = rect.y + lineHeight;
	int align = textAlign;
	if (textAlign == 3) {
		// Alignment 3 is left-aligned and centred vertically for a single line: a height of 40 and
		// a line of 20 put the baseline at 30.
		y = rect.y + rect.h / 2.0f + lineHeight / 2.0f;
		align = 0;
	}

	const int length = TextBytes(text);
	char buffer[LINE_BUFFER_BYTES];
	kaTextLineMeasure measure(*this, scale, letterSpacing);
	const fontInfo_t *const measureFont = activeFontSize;
	int count = 0;
	int lineStart = 0;
	for (;;) {
		int used = 0;
		bool full = false;
		measure.Reset();
		breakPoint_t bp = {false, 0, 0, 0.0f};
		bool widthBreak = false;
		bool ended = false;
		int p = lineStart;
		for (;;) {
			const char c = text[p];
			if (c == '\0' || c == '\n' || c == '\r') {
				int next = p;
				if (c != '\0') {
					next = p + 1;
					// Two different line-end characters in a row count as one break, while two
					// equal ones are two breaks with an empty line between.
					if ((c == '\r' && text[next] == '\n') || (c == '\n' && text[next] == '\r')) {
						next++;
					}
				}
				bp = {true, used, next, static_cast<float>(measure.Width())};
				// A line end with nothing behind it finishes the text, so a trailing newline adds
				// no empty line.
				ended = text[next] == '\0';
				break;
			}
			int bytes = 1;
			float itemWidth = 0.0f;
			bool isIcon = false;
			int kind = 0;
			const int escape = kaStr::IsEscape(text + p, &kind);
			if (escape > 0) {
				tzTextEscape_t e;
				velMor_ResolveTextEscape(text + p, escape, kind, e);
				bytes = e.consumed;
				if (e.kind != S_ESCAPE_ICON) {
					// Colour and command escapes travel with the line and take no room.
					if (!full && used + bytes < LINE_BUFFER_BYTES) {
						std::memcpy(buffer + used, text + p, static_cast<size_t>(bytes));
						used += bytes;
						measure.Add(text + p, bytes);
					} else {
						// Once an item has not fitted, the rest of the line is dropped, though the
						// scan goes on to find where the line ends.
						full = true;
					}
					p += bytes;
					continue;
				}
				isIcon = true;
				if (breakAnywhere && e.repeat > 0) {
					int key = 0;
					float ratio = 0.0f;
					if (velMor_ExtractKeyBindingIcon(e.text, key, ratio)) {
						itemWidth = static_cast<float>(velMor_TextCeil(
						    GetKeyBindingIconWidth(key, scale, ratio) * static_cast<float>(e.repeat)));
					} else {
						char name[4] = {e.text[2], e.text[3], e.text[4], '\0'};
						embeddedIcon_t icon;
						SetFontByScale(scale);
						const glyphInfo_t *w = GlyphW(activeFontSize);
						if (w != nullptr && FindIcon(name, icon)) {
							itemWidth = GetIconDisplayWidth(icon, w->height) * ActiveScale(activeFontSize, scale) *
							            static_cast<float>(e.repeat);
						}
					}
				}
			} else {
				tzTextGlyph_t g;
				velMor_NextTextGlyph(measureFont, text + p, length - p, g);
				bytes = g.bytes > 0 ? g.bytes : 1;
				if (breakAnywhere) {
					const uint32_t cp = g.codePoint;
					itemWidth = (cp >= 32 && cp <= 126) || cp >= 160
					                ? static_cast<float>(CharWidthForCodePoint(cp, scale))
					                : cursorWidth;
				}
			}
			const float lineWidth = static_cast<float>(measure.Width());
			if (breakAnywhere) {
				// This mode tests before adding, so the line stays within the width. Requiring
				// something in the buffer lets one oversized item through; otherwise the loop
				// would never get past it.
				if (used > 0 && lineWidth + itemWidth > rect.w) {
					widthBreak = true;
					break;
				}
			} else if (used > 0 && lineWidth > rect.w) {
				// Here the width is tested with the last item already in the buffer, so the line
				// is found too wide one item late and normally falls back to the latest blank.
				widthBreak = true;
				break;
			}
			if (wrap && !isIcon && IsBlank(c)) {
				// The blank belongs to neither line. In "red blue" the line keeps 3 bytes and the
				// next one starts at offset 4.
				bp = {true, used, p + 1, lineWidth};
			}
			// A character or an escape goes in whole or not at all, so a cut line never ends in
			// half a sequence.
			if (!full && used + bytes < LINE_BUFFER_BYTES) {
				std::memcpy(buffer + used, text + p, static_cast<size_t>(bytes));
				used += bytes;
				measure.Add(text + p, bytes);
			} else {
				full = true;
			}
			p += bytes;
		}
		if (widthBreak && !bp.set) {
			// With no blank to fall back on, the line is cut in front of the current item and
			// everything already in the buffer stays.
			bp = {true, used, p, static_cast<float>(measure.Width())};
		}
		float x = rect.x;
		if (align == 1) {
			x = rect.x + (rect.w - bp.width) / 2.0f;
		} else if (align == 2) {
			x = rect.x + rect.w - bp.width;
		}
		if (bp.bufferBytes > 0 || wrap) {
			const int before = used;
			used = bp.bufferBytes;
			if (widthBreak && cursor >= bp.bufferBytes && bp.bufferBytes == before) {
				// The cursor step below takes off one byte for a swallowed blank. A cut between
				// two items swallows none, so the cursor is moved up to make up for it: cut at 10,
				// a cursor at 12 becomes 13, and 13 - 11 = 2 on the next line.
				cursor++;
			}
		} else if (calcOnly) {
			return bp.bufferBytes;
		}
		buffer[used] = '\0';
		count += emit(x, y, buffer, cursor);
		// A cursor inside this line is finished with. Otherwise it is made relative to the next
		// line, past the kept bytes and the separator.
		cursor = cursor < bp.bufferBytes ? -1 : cursor - (bp.bufferBytes + 1);
		if (!wrap) {
			return bp.bufferBytes;
		}
		if ((limit != 0 && count > limit) || ended || bp.next >= length) {
			break;
		}
		y += 1.25f * lineHeight;
		// Drawing stops below the rectangle, while a calculation goes on so that the list of
		// breaks covers the whole text. The negated comparison also ends the loop when y is NaN.
		if (!calcOnly && !(y <= rect.y + rect.h)) {
			break;
		}
		if (breaks != nullptr) {
			breaks->Append(bp.next);
		}
		lineStart = bp.next;
	}
	return result;
}

bool velMor_UsesSmallMarineClipPad(const fontInfo_t *font) {
	return font != nullptr && font->pointSize <= 12.0f && kaStr::FindText(font->name, "marine_12.fontdat", false) >= 0;
}

// Works out the box from the baseline. With y = 100, scale 0.5, ascent 20, descent 6 and pad 2 it
// runs from 88 to 105. It gives false, leaving out untouched, when the width or the ink height is
// not above zero.
bool velMor_TextBackingRect(float x, float y, float scale, float pad, float width, const tzTextInkExtents_t &ink,
                            float keycapHeight, kaRectangle &out) {
	const float a = ink.ascent * scale;
	const float d = ink.descent * scale;
	if (!(width > 0.0f) || !(a + d > 0.0f)) {
		return false;
	}
	float top = y - a - pad;
	float bottom = y + d + pad;
	// Keycaps stand taller than the letters: the box grows to cover them.
	if (keycapHeight > 0.0f) {
		// The same 84 to 16 split around the baseline as in DrawKeyBindingIcon: a cap of 20 moves
		// the top in the example above from 88 to 81.2 and the bottom to 105.2.
		top = y - 0.84f * keycapHeight - pad < top ? y - 0.84f * keycapHeight - pad : top;
		bottom = y + 0.16f * keycapHeight + pad > bottom ? y + 0.16f * keycapHeight + pad : bottom;
	}
	out = kaRectangle(x - pad, top, width + 2.0f * pad, bottom - top);
	return true;
}
