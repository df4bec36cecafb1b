// Pictures inline in text: embedded icons registered by name, and key-binding keycaps drawn from
// filled shapes in colours derived from the text colour.

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "lib/dict/LangDict.h"
#include "renderer/materials/Material.h"
#include "ui/dc/DeviceContextText.h"

namespace {

// Each name is exactly three characters, because that is how many an icon escape carries and how
// many RegisterIcon keeps.
struct builtinIcon_t {
	const char *name;
	const char *material;
};

const builtinIcon_t BUILTIN_ICONS[] = {
    {"vce", "gfx/guis/hud/icons/icon_speaker"},      {"vcd", "gfx/guis/hud/icons/icon_speaker_disabled"},
    {"fde", "gfx/guis/hud/icons/icon_friend"},       {"fdd", "gfx/guis/hud/icons/icon_friend_disabled"},
    {"flm", "gfx/guis/hud/icons/sb_flag_marine"},    {"fls", "gfx/guis/hud/icons/sb_flag_kravok"},
    {"yrd", "gfx/guis/hud/icons/icon_ready"},        {"nrd", "gfx/guis/hud/icons/icon_notready"},
    {"qad", "gfx/guis/hud/icons/item_quadkill_colored"}, {"ds0", "gfx/guis/mainmenu/icon_dedserver"},
    {"dsp", "gfx/guis/mainmenu/icon_pb"},            {"sl0", "gfx/guis/mainmenu/icon_locked"},
    {"sf0", "gfx/guis/mainmenu/icon_favorite"},
};

bool IsHex(char c) {
	return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Expects a character that already passed IsHex. Digits sort below letters in ASCII, so the first
// test separates them, and 'F' gives 'f' - 'a' + 10 = 15.
int HexValue(char c) {
	return c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// A keycap's label is text and may itself hold keycaps (a language file names a key with one);
// those inner keycaps are left out rather than followed without end.
int keycapLabelDepth = 0;

// Holds the depth raised for as long as the guard is in scope, so leaving the block by any path
// lowers it again. It is placed around the measuring and the drawing of a label, both of which can
// come back into the keycap code.
struct labelGuard_t {
	labelGuard_t() { keycapLabelDepth++; }
	~labelGuard_t() { keycapLabelDepth--; }
};

float ClampRatio(float ratio) {
	// Written as a negated comparison so that a NaN ratio also ends up at 0.5.
	if (!(ratio >= 0.5f)) {
		return 0.5f;
	}
	return ratio > 2.0f ? 2.0f : ratio;
}

float KeycapMin(float a, float b) {
	return a < b ? a : b;
}

float KeycapMax(float a, float b) {
	return a > b ? a : b;
}

// The key's localised name, a single character upper-cased.
kaStr LocalizedKeyName(int key) {
	const char *name = kaKeyInput::KeyNumToString(key, true);
	if (name == nullptr) {
		return kaStr();
	}
	// Only a name of exactly one byte is upper-cased; longer names, multi-byte ones included, pass
	// through as they are.
	if (name[0] != '\0' && name[1] == '\0') {
		const char upper[2] = {kaStr::ToUpper(name[0]), '\0'};
		return kaStr(upper);
	}
	return kaStr(name);
}

// Gives null when there is no usable translation, so callers can fall back to a drawn symbol. The
// pointer comes straight from the dictionary, and the caller takes its own copy rather than
// keeping it.
const char *Translated(const char *id) {
	const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr;
	if (dict == nullptr || dict->GetNumKeyVals() == 0) {
		return nullptr;
	}
	const char *text = dict->GetString(id, false);
	// A dictionary that answers with the id itself has no entry for it; without this test the raw
	// "#str_" id would appear on the keycap.
	if (text == nullptr || text[0] == '\0' || kaStr::Cmp(text, id) == 0) {
		return nullptr;
	}
	return text;
}

} // namespace

// ---- embedded icons ----

void kaDeviceContext::RegisterIcon(const char *name, const char *material, int x, int y, int w, int h) {
	if (name == nullptr || name[0] == '\0' || material == nullptr || material[0] == '\0') {
		return;
	}
	// A 'k' and two hex digits spell a keycap escape, which the text code tries before it looks
	// for an icon, so an icon named "kab" could never be reached while "kxy" can. The tests stop
	// at the terminator of a short name, so nothing past it is read.
	if ((name[0] == 'k' || name[0] == 'K') && IsHex(name[1]) && IsHex(name[2])) {
		if (common != nullptr) {
			common->Warning("RegisterIcon: '%s' is reserved for graphical key bindings", name);
		}
		return;
	}
	embeddedIcon_t icon = {};
	// Only the first three characters count: "speaker" is stored as "spe", and a later name with
	// the same start replaces it.
	std::strncpy(icon.name, name, 3);
	icon.name[3] = '\0';
	if (declManager == nullptr) {
		return;
	}
	const kaMaterial *m = declManager->FindMaterial(material, true);
	if (m == nullptr) {
		return;
	}
	// The lookup returns a const material while this call needs a mutable one, hence the cast. It
	// comes before SizeIcon, which asks the material for its image size.
	const_cast<kaMaterial *>(m)->EnsureNotPurged();
	m->SetSort(kaMaterial::SS_GUI);
	icon.material = m;
	icon.x = x;
	icon.y = y;
	icon.w = w;
	icon.h = h;
	// The size may still be unknown here. The icon is stored all the same, marked unsized, and
	// FindIcon or SizeIcons tries again later.
	SizeIcon(icon);
	// The name is listed once however often it is registered. The list's length is also what a
	// cached text layout compares to notice new icons.
	if (!icons.Get(icon.name)) {
		iconNames.Append(icon.name);
	}
	icons.Put(icon.name, icon);
	kaStr::RegisterIconEscapeCode(icon.name);
}

void kaDeviceContext::RegisterBuiltinIcons() {
	for (const builtinIcon_t &b : BUILTIN_ICONS) {
		// The value -1 in all four places asks for the whole image at its own size.
		RegisterIcon(b.name, b.material, -1, -1, -1, -1);
	}
}

// Turns the icon's pixel rectangle into texture coordinates and a nominal size. For a 64 x 32
// image with x = 16 and w = 32, s1 is 0.25, s2 is 0.75 and the width is 32.
void kaDeviceContext::SizeIcon(embeddedIcon_t &icon) {
	const int W = icon.material != nullptr ? icon.material->GetImageWidth() : 0;
	const int H = icon.material != nullptr ? icon.material->GetImageHeight() : 0;
	if (W <= 0 || H <= 0) {
		// Zero sizes make GetIconDisplayWidth answer 0, so an icon without a known image takes no
		// room until a later attempt succeeds.
		icon.width = icon.height = 0.0f;
		icon.sized = false;
		return;
	}
	const float fw = static_cast<float>(W);
	const float fh = static_cast<float>(H);
	// A GUI's rectangle may be anything: summed as floats, the far edge cannot overflow.
	icon.s1 = icon.x == -1 ? 0.0f : static_cast<float>(icon.x) / fw;
	// With x at -1 the full image width is used whatever w holds; the same goes for y and h below.
	icon.s2 = icon.x == -1 ? 1.0f : (static_cast<float>(icon.x) + static_cast<float>(icon.w)) / fw;
	icon.t1 = icon.y == -1 ? 0.0f : static_cast<float>(icon.y) / fh;
	icon.t2 = icon.y == -1 ? 1.0f : (static_cast<float>(icon.y) + static_cast<float>(icon.h)) / fh;
	// The size has its own -1 test, apart from the position: x = -1 with w = 20 shows the whole
	// image across a nominal 20 pixels.
	icon.width = icon.w == -1 ? fw : static_cast<float>(icon.w);
	icon.height = icon.h == -1 ? fh : static_cast<float>(icon.h);
	icon.sized = true;
}

void kaDeviceContext::SizeIcons() {
	for (int i = 0; i < iconNames.Num(); i++) {
		embeddedIcon_t *icon = nullptr;
		// Get hands back a pointer to the stored entry, so SizeIcon updates the table itself and
		// not a copy.
		if (icons.Get(iconNames[i].c_str(), &icon) && !icon->sized) {
			SizeIcon(*icon);
		}
	}
}

// Copies the entry out after a last attempt to size it. True means the name is registered, not
// that the size is known: an unsized icon is returned with zero width and height.
bool kaDeviceContext::FindIcon(const char *name, embeddedIcon_t &icon) {
	embeddedIcon_t *found = nullptr;
	if (name == nullptr || !icons.Get(name, &found)) {
		return false;
	}
	if (!found->sized) {
		SizeIcon(*found);
	}
	icon = *found;
	return true;
}

// Fits the icon to a height and keeps its proportions: a 64 x 32 icon at height 24 gives 24 / 32 *
// 64 = 48. Callers pass the height of the font's W in glyph units and scale the result themselves.
float kaDeviceContext::GetIconDisplayWidth(const embeddedIcon_t &icon, float height) {
	// The negated comparisons turn away NaN as well as zero and negative sizes, which also keeps
	// the division below from dividing by zero.
	if (!(height > 0.0f) || !(icon.width > 0.0f) || !(icon.height > 0.0f)) {
		return 0.0f;
	}
	return std::floor(height / icon.height * icon.width);
}

// ---- keycaps ----

bool velMor_ExtractKeyBindingIcon(const char *text, int &key, float &ratio) {
	// The tests run left to right and stop at the first mismatch, so a text that ends early is not
	// read past its terminator. On failure key and ratio keep their old values.
	if (text == nullptr || text[0] != '^' || (text[1] != 'i' && text[1] != 'I') || (text[2] != 'k' && text[2] != 'K') ||
	    !IsHex(text[3]) || !IsHex(text[4])) {
		return false;
	}
	// "^ik1b" gives 1 * 16 + 11 = 27.
	key = HexValue(text[3]) * 16 + HexValue(text[4]);
	// The case of the 'k' picks the size: 'K' asks for a cap about half as tall again as the
	// normal one.
	ratio = text[2] == 'K' ? 1.5f : 0.99f;
	return true;
}

// Sorts a key into one of twelve picture kinds. GetKeyBindingIconWidth and DrawKeyBindingIcon both
// switch on the kind, so a new one needs a case in each. The meaning of number depends on the
// kind: a button number, a wheel direction, or the key itself.
void velMor_GetKeyBindingIconInfo(int key, tzKeyBindingIconInfo_t &info) {
	info.kind = 0;
	info.label.Empty();
	info.number = key;
	const char *name = kaKeyInput::KeyNumToString(key, false);
	if (name == nullptr) {
		name = "";
	}
	const bool joy = kaStr::Icmpn(name, "JOY", 3) == 0;
	const bool aux = kaStr::Icmpn(name, "AUX", 3) == 0;
	if (joy || aux) {
		// The number follows the three-letter prefix: "JOY7" gives 7. A name with no digits gives
		// 0 and falls into the labelled kind below.
		const int n = std::atoi(name + 3);
		info.number = n;
		if (aux || n <= 0 || n > 22) {
			info.kind = 11;
			info.label = LocalizedKeyName(key);
		} else if (n >= 3 && n <= 6) {
			info.kind = 3;
		} else if (n == 1 || n == 2 || n == 15 || n == 16) {
			info.kind = 4;
		} else if (n >= 9 && n <= 12) {
			info.kind = 5;
		} else if (n == 13 || n == 14) {
			info.kind = 6;
		} else if (n == 7 || n == 8) {
			info.kind = 7;
			// Button 8 alone can carry a translated label. When it has none the label stays empty,
			// and the drawing code shows a symbol instead.
			const char *text = n == 8 ? Translated("#str_200018") : nullptr;
			if (text != nullptr) {
				info.label = text;
			}
		} else if (n == 17) {
			info.kind = 8;
		} else if (n == 18) {
			info.kind = 9;
		} else {
			// What is left at this point is 19 to 22, since each number from 1 to 18 was taken
			// above.
			info.kind = 10;
		}
		return;
	}
	if (key >= K_MOUSE1 && key <= K_MOUSE1 + 7) {
		info.kind = 1;
		// Mouse buttons are numbered from 1, so the eight keys give 1 to 8.
		info.number = key - K_MOUSE1 + 1;
		return;
	}
	if (key == K_MWHEELDOWN || key == K_MWHEELDOWN + 1) {
		info.kind = 2;
		info.number = key == K_MWHEELDOWN ? -1 : 1;
		return;
	}
	// Arrow keys stay kind 0 with an empty label; DrawKeyBindingIcon recognises the same key range
	// and draws the arrow from bars.
	if (key >= K_UPARROW && key <= K_RIGHTARROW) {
		return;
	}
	info.label = LocalizedKeyName(key);
}

// Lifts each channel towards white so that rims stay visible on the dark cap even for black text:
// 0 gives 0.28, raised to 0.32, 0.5 gives 0.64 and 1 stays 1. Alpha is only scaled.
kaVec4 velMor_KeyBindingAccent(const kaVec4 &color, float alphaScale) {
	auto channel = [](float c) {
		const float v = c * 0.72f + 0.28f;
		return v < 0.32f ? 0.32f : (v > 1.0f ? 1.0f : v);
	};
	return kaVec4(channel(color.x), channel(color.y), channel(color.z), color.w * alphaScale);
}

// The height follows the font's tallest character but has a floor, so caps in tiny text stay
// readable: 6 units at the normal ratio and about 9.1 at ratio 1.5.
float kaDeviceContext::GetKeyBindingIconHeight(float scale, float ratio) {
	const float r = ClampRatio(ratio);
	const float least = 6.0f * KeycapMax(1.0f, r / 0.99f);
	const float h = static_cast<float>(MaxCharHeight(scale)) * r;
	return h > least ? h : least;
}

namespace {

// Widths for particular key codes, as a multiple of the cap's height. 0 means the key has no width
// of its own, and the caller then goes by the label.
float KeyWidthFactor(int key) {
	switch (key) {
		case 32:
			return 2.2f;
		case 13: case 127: case 129: case 142: case 174:
			return 1.72f;
		case 9: case 128: case 137: case 138: case 139: case 140: case 141: case 252: case 253:
			return 1.48f;
		default:
			return 0.0f;
	}
}

} // namespace

// Picks a base width from the kind, then widens it for the label where there is one. Text
// measuring and drawing both advance by this value, so they stay in step only while it depends on
// the same key, scale and ratio.
float kaDeviceContext::GetKeyBindingIconWidth(int key, float scale, float ratio) {
	const float r = ClampRatio(ratio);
	const float H = GetKeyBindingIconHeight(scale, ratio);
	tzKeyBindingIconInfo_t info;
	velMor_GetKeyBindingIconInfo(key, info);
	float base = H;
	bool fit = false;
	switch (info.kind) {
		case 0: {
			const float f = KeyWidthFactor(key);
			if (info.label.Length() >= 2) {
				// Two or more letters start at 1.34 heights unless the key has its own factor,
				// while a single letter gets a square cap.
				base = H * (f > 0.0f ? f : 1.34f);
				fit = true;
			} else {
				base = f > 0.0f ? H * f : H;
				fit = info.label.Length() == 1;
			}
			break;
		}
		case 1: base = 0.74f * H; break;
		case 2: base = 0.98f * H; break;
		case 3: base = 1.3f * H; break;
		case 4: case 9: base = 1.52f * H; break;
		case 6: base = 1.38f * H; break;
		case 10: base = 1.42f * H; break;
		case 7:
			base = info.label.IsEmpty() ? H : 1.6f * H;
			fit = !info.label.IsEmpty();
			break;
		case 11:
			base = 1.42f * H;
			fit = !info.label.IsEmpty();
			break;
		default: base = H; break;
	}
	float width = base;
	// Measuring a label that itself holds a keycap leads back here. The inner call skips this
	// block and answers with its base width, which ends the recursion.
	if (fit && keycapLabelDepth == 0) {
		labelGuard_t guard;
		const float pad = KeycapMax(3.0f, 0.24f * H);
		const float labelScale = scale * 0.54f * KeycapMin(r / 0.99f, 1.25f);
		const float t = static_cast<float>(TextWidth(info.label.c_str(), labelScale, 0, 0.0f));
		// With H = 20, a text width of 30 and a two-letter label, pad is 4.8 and the base 26.8, so
		// the cap becomes 30 + 9.6 = 39.6, under the limit of 44.
		width = KeycapMin((info.kind == 11 ? 1.9f : 2.2f) * H, KeycapMax(base, t + 2.0f * pad));
		if (bindFieldMode && info.kind == 0) {
			// The factor is 0.68 / 0.54: the label is measured at 0.54 of the scale but drawn at
			// 0.68. In this mode the cap may grow to four heights to give the label its full size;
			// the 30 above then needs 37.8 + 9.6 = 47.4.
			width = KeycapMax(width, KeycapMin(4.0f * H, t * 1.2592592f + 2.0f * pad));
		}
		// Measuring the label selected the font size for its smaller scale, so the caller's size
		// is put back.
		SetFontByScale(scale);
	}
	return static_cast<float>(velMor_TextCeil(width));
}

// Replaces keycap escapes with the keys' names and says whether there were any. With none, out is
// simply a copy of the text. The text must not point into out, which is emptied and refilled while
// the text is read.
bool kaDeviceContext::PlainKeyNames(const char *text, kaStr &out) {
	out.Empty();
	if (text == nullptr) {
		return false;
	}
	bool replaced = false;
	const char *from = text;
	// One pass over the text: a search restarted at every find would read the rest of a long text
	// again each time.
	for (const char *at = text; *at != '\0';) {
		int key = 0;
		float ratio = 0.0f;
		// The two character tests are a cheap filter before the full parse. They accept a
		// lower-case 'i' only, so "^Ik" stays in the text.
		if (at[0] != '^' || at[1] != 'i' || !velMor_ExtractKeyBindingIcon(at, key, ratio)) {
			at++;
			continue;
		}
		out.Append(from, static_cast<int>(at - from));
		out.Append(LocalizedKeyName(key));
		// Five bytes make up the escape: the caret, the 'i', the 'k' and two hex digits.
		at += 5;
		from = at;
		replaced = true;
	}
	out.Append(from);
	return replaced;
}

// ---- keycap shapes ----

namespace {

kaVec4 WithAlpha(float r, float g, float b, float a) {
	return kaVec4(r, g, b, a);
}

} // namespace

void velMor_DrawRoundedFillCore(kaDeviceContext &dc, float x, float y, float w, float h, float radius,
                                const kaVec4 &color) {
	// The radius cannot pass half the shorter side, so opposite corners never overlap.
	const float r = KeycapMin(KeycapMin(w / 2.0f, h / 2.0f), radius);
	// A negative or very small radius gives a plain rectangle. The smooth fill relies on this,
	// because its inner radius can fall below zero.
	if (radius < 0.0f || !(r >= 0.25f)) {
		dc.DrawFilledRect(x, y, w, h, color);
		return;
	}
	// Larger corners get more strips, from 6 to 16: a radius of 1 uses 6, 2 uses 12 and 4 uses 16.
	int n = velMor_TextCeil(6.0f * r);
	n = n < 6 ? 6 : (n > 16 ? 16 : n);
	if (h > 2.0f * r) {
		dc.DrawFilledRect(x, y + r, w, h - 2.0f * r, color);
	}
	const float b = r / static_cast<float>(n);
	for (int i = 0; i < n; i++) {
		// v is the height of the strip's middle above the corner's centre, and d is how far the
		// circle lies in from the side there. With r = 2 and 12 strips, the first has v = 1.917
		// and d = 1.43.
		const float v = r - (b / 2.0f + static_cast<float>(i) * b);
		const float q = r * r - v * v;
		const float d = q >= 0.0f ? r - std::sqrt(q) : r;
		const float top = y + static_cast<float>(i) * b;
		// The strip is 0.02 taller than its share, so that neighbours overlap and rounding leaves
		// no gaps.
		dc.DrawFilledRect(x + d, top, w - 2.0f * d, b + 0.02f, color);
		// The mirrored strip reaches the extra 0.02 towards the middle, which keeps the lowest one
		// flush with the bottom edge.
		dc.DrawFilledRect(x + d, y + h - (top - y) - b - 0.02f, w - 2.0f * d, b + 0.02f, color);
	}
}

void velMor_DrawSmoothRoundedFill(kaDeviceContext &dc, float x, float y, float w, float h, float radius,
                                  const kaVec4 &color) {
	// Callers pass sizes such as w - 2 that turn negative on tiny caps; those fills are skipped
	// here.
	if (!(w > 0.0f) || !(h > 0.0f) || !(color.w > 0.0f)) {
		return;
	}
	// Softens the edge by drawing a faint full-size fill under a slightly smaller solid one. The
	// border is 8% of the shorter side, at most 0.42 of a unit.
	const float g = KeycapMin(KeycapMin(w, h) * 0.08f, 0.42f);
	velMor_DrawRoundedFillCore(dc, x, y, w, h, radius, kaVec4(color.x, color.y, color.z, color.w * 0.38f));
	velMor_DrawRoundedFillCore(dc, x + g, y + g, w - 2.0f * g, h - 2.0f * g, radius - g, color);
}

// Paints from back to front, shadow, rim, dark face and then two edge lines, so the order matters.
// Each layer's opacity follows the text's alpha, which lets the cap fade with the line.
void velMor_DrawKeycapBase(kaDeviceContext &dc, float x, float y, float w, float h, const kaVec4 &color) {
	const float a = color.w;
	const float r = KeycapMax(1.0f, 0.15f * h);
	velMor_DrawSmoothRoundedFill(dc, x + 1.0f, y + 1.0f, w - 1.0f, h - 1.0f, r, WithAlpha(0, 0, 0, 0.48f * a));
	velMor_DrawSmoothRoundedFill(dc, x, y, w, h, r, velMor_KeyBindingAccent(color, 0.92f));
	// The face sits one unit inside the rim colour, and what stays uncovered is the visible
	// outline.
	velMor_DrawSmoothRoundedFill(dc, x + 1.0f, y + 1.0f, w - 2.0f, h - 2.0f, KeycapMax(0.5f, r - 0.75f),
	                             WithAlpha(0.045f, 0.06f, 0.075f, 0.98f * a));
	dc.DrawFilledRect(x + r + 1.0f, y + 1.0f, w - 2.0f * r - 2.0f, 1.0f, WithAlpha(0.42f, 0.5f, 0.56f, 0.58f * a));
	dc.DrawFilledRect(x + r, y + h - 2.0f, w - 2.0f * r, 1.0f, WithAlpha(0, 0, 0, 0.72f * a));
}

// Layered like the keycap base, but square, with rounder corners, no edge lines and a face colour
// chosen by the caller.
void velMor_DrawOctagonalBadge(kaDeviceContext &dc, float x, float y, float size, const kaVec4 &color,
                               const kaVec4 &inner) {
	const float radius = KeycapMax(1.0f, 0.3f * size);
	velMor_DrawSmoothRoundedFill(dc, x + 1.0f, y + 1.0f, size - 1.0f, size - 1.0f, radius,
	                             WithAlpha(0, 0, 0, 0.5f * color.w));
	velMor_DrawSmoothRoundedFill(dc, x, y, size, size, radius, velMor_KeyBindingAccent(color, 0.95f));
	velMor_DrawSmoothRoundedFill(dc, x + 1.0f, y + 1.0f, size - 2.0f, size - 2.0f, KeycapMax(0.5f, radius - 0.75f),
	                             inner);
}

// The point is the pen position on the text's baseline. The picture is drawn first and the label
// on top, and the font size for scale is selected again at the end. The draw colour is not
// restored, so the caller sets its own again.
void kaDeviceContext::DrawKeyBindingIcon(int key, float x, float y, float scale, const kaVec4 &color, float ratio) {
	if (keycapLabelDepth > 0) {
		return;
	}
	const float r = ClampRatio(ratio);
	const float H = GetKeyBindingIconHeight(scale, ratio);
	const float W = GetKeyBindingIconWidth(key, scale, ratio);
	tzKeyBindingIconInfo_t info;
	velMor_GetKeyBindingIconInfo(key, info);
	const float a = color.w;
	// The cap stands 84% above the baseline and 16% below it. velMor_TextBackingRect uses the same
	// split, so the two must change together.
	const float top = y - 0.84f * H;
	const kaVec4 lit = velMor_KeyBindingAccent(color, 0.96f);
	const kaVec4 face(0.045f, 0.06f, 0.075f, 0.98f * a);
	const kaVec4 dim(0.075f, 0.095f, 0.115f, 0.98f * a);
	const kaVec4 unlit(0.3f, 0.36f, 0.42f, 0.9f * a);
	const kaVec4 glyph(0.94f, 0.97f, 1.0f, a);
	const kaVec4 shadow(0.0f, 0.0f, 0.0f, 0.48f * a);
	const float cx = x + W / 2.0f;
	const float cy = top + H / 2.0f;

	switch (info.kind) {
		case 0:
		case 11:
			velMor_DrawKeycapBase(*this, x, top, W, H, color);
			if (info.kind == 0 && key >= K_UPARROW && key <= K_RIGHTARROW) {
				// The arrow head is six strips that widen from the tip, from 0.08 * H to 0.48 * H
				// long.
				const float thick = 0.28f * H / 6.0f + 0.04f;
				const float stem = KeycapMax(1.0f, 0.11f * H);
				const float reach = 0.77f * H;
				const bool vertical = key == K_UPARROW || key == K_DOWNARROW;
				const float dir = key == K_UPARROW || key == K_LEFTARROW ? -1.0f : 1.0f;
				const float tipOffset = reach / 2.0f * dir;
				for (int i = 1; i <= 6; i++) {
					const float len = 0.48f * H * static_cast<float>(i) / 6.0f;
					const float step = static_cast<float>(i - 1) * thick;
					if (vertical) {
						// A rectangle is placed by its top edge. Pointing down, the strip must lie
						// above the tip, so its thickness is taken off as well; the horizontal
						// case does the same with the left edge.
						const float by = cy + tipOffset - dir * step - (dir > 0.0f ? thick : 0.0f);
						DrawFilledRect(cx - len / 2.0f, by, len, thick, glyph);
					} else {
						const float bx = cx + tipOffset - dir * step - (dir > 0.0f ? thick : 0.0f);
						DrawFilledRect(bx, cy - len / 2.0f, thick, len, glyph);
					}
				}
				if (vertical) {
					DrawFilledRect(cx - stem / 2.0f, cy - reach / 2.0f, stem, reach, glyph);
				} else {
					DrawFilledRect(cx - reach / 2.0f, cy - stem / 2.0f, reach, stem, glyph);
				}
			}
			break;
		case 1:
		case 2: {
			const float bw = 0.68f * H;
			float bx = x + (W - bw) / 2.0f;
			if (info.kind == 2) {
				// For the wheel the mouse body moves to one side and leaves room for a small
				// arrow: up has the arrow on the left, down on the right.
				bx = info.number > 0 ? x + W - bw : x;
			}
			velMor_DrawSmoothRoundedFill(*this, bx + 1.0f, top + 1.0f, bw - 1.0f, H - 1.0f, bw / 2.0f, shadow);
			velMor_DrawSmoothRoundedFill(*this, bx, top, bw, H, bw / 2.0f, kaVec4(0.42f, 0.45f, 0.48f, 0.98f * a));
			velMor_DrawSmoothRoundedFill(*this, bx + 1.0f, top + 1.0f, bw - 2.0f, H - 2.0f, bw / 2.0f - 1.0f, face);
			// Two buttons share the body's width less a one-unit rim on each side and a one-unit
			// gap between them.
			const float halfW = (bw - 3.0f) / 2.0f;
			const float halfH = 0.36f * H;
			DrawFilledRect(bx + 1.0f, top + 1.0f, halfW, halfH, info.kind == 1 && info.number == 1 ? lit : unlit);
			DrawFilledRect(bx + 2.0f + halfW, top + 1.0f, halfW, halfH,
			               info.kind == 1 && info.number == 2 ? lit : unlit);
			const float wheelW = KeycapMax(1.0f, 0.12f * bw);
			DrawFilledRect(bx + (bw - wheelW) / 2.0f, top + 0.1f * H, wheelW, 0.2f * H,
			               info.kind == 2 || info.number == 3 ? lit : dim);
			// Buttons 4 to 8 light one of five bars on the body, 4 being the topmost.
			if (info.kind == 1 && info.number >= 4) {
				for (int i = 0; i < 5; i++) {
					DrawFilledRect(bx + bw * 0.35f, top + 0.45f * H + static_cast<float>(i) * 0.1f * H, bw * 0.3f,
					               0.06f * H, i == info.number - 4 ? lit : dim);
				}
			}
			if (info.kind == 2) {
				const float lx = info.number > 0 ? x + 0.12f * W : x + W - 0.12f * W - 1.0f;
				const float ly = cy - 0.17f * H;
				DrawFilledRect(lx, ly, 1.0f, 0.34f * H, lit);
				for (int i = 0; i < 4; i++) {
					const float len = 0.08f * H * static_cast<float>(i + 1);
					// The arrow's bars widen away from its tip, so up stacks them downwards from
					// the top of the stem and down stacks them upwards from the bottom.
					const float py = info.number > 0 ? ly + static_cast<float>(i) : ly + 0.34f * H - 1.0f -
					                                                                    static_cast<float>(i);
					DrawFilledRect(lx + 0.5f - len / 2.0f, py, len, 1.0f, lit);
				}
			}
			break;
		}
		case 3: {
			const float size = KeycapMax(2.5f, 0.24f * H);
			// The order matches buttons 3 to 6: bottom, right, top, left.
			const float places[4][2] = {{0.0f, 0.25f * H}, {0.27f * H, 0.0f}, {0.0f, -0.25f * H}, {-0.27f * H, 0.0f}};
			for (int i = 0; i < 4; i++) {
				velMor_DrawSmoothRoundedFill(*this, cx + places[i][0] - size / 2.0f, cy + places[i][1] - size / 2.0f,
				                             size, size, size / 2.0f, info.number == 3 + i ? lit : unlit);
			}
			break;
		}
		case 4: {
			velMor_DrawKeycapBase(*this, x, top, W, H, color);
			const float barW = W / 2.0f - 3.0f;
			const float barY = top + 0.18f * H;
			velMor_DrawSmoothRoundedFill(*this, x + 2.0f, barY, barW, 0.18f * H, 0.09f * H, dim);
			velMor_DrawSmoothRoundedFill(*this, x + W / 2.0f + 1.0f, barY, barW, 0.18f * H, 0.09f * H, dim);
			// Buttons 1 and 2 light the upper left and right bars, 16 and 15 the lower left and
			// right ones.
			const bool left = info.number == 1 || info.number == 16;
			const bool upper = info.number == 1 || info.number == 2;
			const float bx = left ? x + 2.0f : x + W / 2.0f + 1.0f;
			if (upper) {
				velMor_DrawSmoothRoundedFill(*this, bx, barY, barW, 0.24f * H, 0.09f * H, lit);
			} else {
				velMor_DrawSmoothRoundedFill(*this, bx, top + 0.48f * H, barW, 0.3f * H, 0.09f * H, lit);
			}
			break;
		}
		case 5: {
			const float arm = KeycapMax(3.0f, std::floor(0.34f * H));
			velMor_DrawSmoothRoundedFill(*this, cx - arm / 2.0f, top, arm, H, arm / 3.0f, unlit);
			velMor_DrawSmoothRoundedFill(*this, cx - H / 2.0f, cy - arm / 2.0f, H, arm, arm / 3.0f, unlit);
			const float half = (H - arm) / 2.0f;
			switch (info.number) {
				case 9: velMor_DrawSmoothRoundedFill(*this, cx - arm / 2.0f, top, arm, half, arm / 3.0f, lit); break;
				case 10:
					velMor_DrawSmoothRoundedFill(*this, cx - arm / 2.0f, top + H - half, arm, half, arm / 3.0f, lit);
					break;
				case 11:
					velMor_DrawSmoothRoundedFill(*this, cx + arm / 2.0f, cy - arm / 2.0f, half, arm, arm / 3.0f, lit);
					break;
				// Kind 5 holds only 9 to 12, so this is 12, the left arm.
				default:
					velMor_DrawSmoothRoundedFill(*this, cx - H / 2.0f, cy - arm / 2.0f, half, arm, arm / 3.0f, lit);
					break;
			}
			break;
		}
		case 6: {
			velMor_DrawKeycapBase(*this, x, top, W, H, color);
			const float d = 0.36f * H;
			velMor_DrawSmoothRoundedFill(*this, x + 0.28f * W - d / 2.0f, cy - d / 2.0f, d, d, d / 2.0f,
			                             info.number == 13 ? lit : unlit);
			velMor_DrawSmoothRoundedFill(*this, x + 0.72f * W - d / 2.0f, cy - d / 2.0f, d, d, d / 2.0f,
			                             info.number == 14 ? lit : unlit);
			break;
		}
		case 7:
			if (!info.label.IsEmpty()) {
				velMor_DrawKeycapBase(*this, x, top, W, H, color);
			} else {
				velMor_DrawOctagonalBadge(*this, x, top, H, color, face);
				if (info.number == 7) {
					for (const float ly : {0.32f, 0.49f, 0.66f}) {
						DrawFilledRect(x + 0.27f * H, top + ly * H, 0.46f * H, 1.0f, lit);
					}
				} else {
					DrawFilledRect(x + 0.25f * H, top + 0.34f * H, 0.22f * H, 0.24f * H, lit);
					DrawFilledRect(x + 0.52f * H, top + 0.42f * H, 0.22f * H, 0.24f * H, lit);
				}
			}
			break;
		case 8:
			velMor_DrawOctagonalBadge(*this, x, top, H, color, face);
			velMor_DrawSmoothRoundedFill(*this, x + 0.31f * H, top + 0.31f * H, 0.38f * H, 0.38f * H, 0.19f * H, lit);
			velMor_DrawSmoothRoundedFill(*this, x + 0.42f * H, top + 0.42f * H, 0.16f * H, 0.16f * H, 0.08f * H, face);
			break;
		case 9: {
			velMor_DrawKeycapBase(*this, x, top, W, H, color);
			const float pw = 0.64f * W;
			const float ph = 0.48f * H;
			const float px = x + (W - pw) / 2.0f;
			const float py = top + (H - ph) / 2.0f;
			velMor_DrawSmoothRoundedFill(*this, px, py, pw, ph, 0.1f * H, dim);
			for (int i = 1; i <= 3; i++) {
				DrawFilledRect(px + 0.15f * pw, py + ph * static_cast<float>(i) / 4.0f, 0.7f * pw, 1.0f, lit);
			}
			break;
		}
		case 10: {
			velMor_DrawKeycapBase(*this, x, top, W, H, color);
			const float bw = KeycapMax(1.5f, 0.13f * W);
			// The positions follow the button order, not the screen order: 19 lights the bar at
			// 0.68 of the width, 20 at 0.19, 21 at 0.82 and 22 at 0.05.
			const float at[4] = {0.68f, 0.19f, 0.82f, 0.05f};
			for (int i = 0; i < 4; i++) {
				velMor_DrawSmoothRoundedFill(*this, x + at[i] * W, top + 0.27f * H, bw, 0.48f * H, bw / 2.0f,
				                             info.number == 19 + i ? lit : dim);
			}
			break;
		}
		default:
			break;
	}

	if (!info.label.IsEmpty()) {
		labelGuard_t guard;
		// Drawing the label resets the running text colour and brightness. They are saved so that
		// a colour escape earlier in the line still holds after the cap.
		const kaVec4 savedBase = textBaseColor;
		const float savedBrightness = textBrightness;
		float labelScale = scale * 0.68f * KeycapMin(r / 0.99f, 1.25f);
		const float room = KeycapMax(1.0f, W - KeycapMax(6.0f, 0.48f * H));
		float t = static_cast<float>(TextWidth(info.label.c_str(), labelScale, 0, 0.0f));
		if (t > room && t > 0.0f) {
			// A label wider than the room shrinks in proportion: 40 units in a room of 30 are
			// drawn at 0.75 of the scale. The width is measured again because each glyph's advance
			// is rounded up.
			labelScale *= room / t;
			t = static_cast<float>(TextWidth(info.label.c_str(), labelScale, 0, 0.0f));
		}
		SetFontByScale(labelScale);
		tzTextInkExtents_t ink;
		velMor_FontInkExtents(activeFontSize, ink);
		const float k = activeFontSize != nullptr && activeFontSize->pointSize != 0.0f
		                    ? labelScale * 48.0f / activeFontSize->pointSize
		                    : 0.0f;
		const float ascent = ink.ascent * k;
		const float descent = ink.descent * k;
		// Centres the ink, not the font's cell: with H = 20, ascent 9 and descent 3 the baseline
		// lies 4 + 9 = 13 below the top.
		float baseline = top + (H - (ascent + descent)) / 2.0f + ascent;
		// Keeps the ink within the cap. Where it is taller than the cap, the outer minimum wins
		// and the bottom edge is the one respected.
		baseline = KeycapMin(KeycapMax(baseline, top + ascent), top + H - descent);
		DrawText(x + (W - t) / 2.0f, baseline, labelScale, glyph, info.label.c_str(), 0.0f, 0, 1, -1, true, true);
		textBaseColor = savedBase;
		textBrightness = savedBrightness;
	}
	SetFontByScale(scale);
}
