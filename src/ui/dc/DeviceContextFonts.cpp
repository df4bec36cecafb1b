// The device context's fonts: one list for every legacy GUI, registered per language, kept current
// across renderer restarts and code-page changes, and the glyph lookup and measures text uses.

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/dict/LangDict.h"
#include "renderer/system/RenderSystem.h"
#include "ui/dc/DeviceContext.h"

// With the defaults, a scale up to 0.30 uses size12, one up to 0.60 uses size24 and anything
// larger uses size48. SetFontByScale may compare a magnified scale for TrueType fonts.
kaCVar gui_smallFontLimit("gui_smallFontLimit", "0.30", CVAR_GUI | CVAR_ARCHIVE, "");
kaCVar gui_mediumFontLimit("gui_mediumFontLimit", "0.60", CVAR_GUI | CVAR_ARCHIVE, "");

kaList<fontInfoEx_t> kaDeviceContext::fonts(16);
// Together these two record the renderer and code-page state the fonts were built for. The
// starting -1 marks them as not built yet, and DisplayChanged writes it again to ask for a
// rebuild.
int32_t kaDeviceContext::fontsVideoRestartCount = -1;
int32_t kaDeviceContext::fontsCodePageGeneration = -1;

namespace {

// The longest logical name an entry keeps.
const int FONT_ENTRY_NAME_CHARS = static_cast<int>(sizeof(fontInfoEx_t::name)) - 1;

bool IsTrueTypeSize(const fontInfo_t &size) {
	return std::strncmp(size.name, "ttf/", 4) == 0;
}

// Converts glyph units to text units, with a scale of 1 meaning 48 points. A 12-point size at
// scale 0.25 gives 0.25 * 48 / 12 = 1. The result is 0 for a missing size or a zero point size,
// which also avoids the division.
float ScaleFactor(const fontInfo_t *size, float scale) {
	if (size == nullptr || size->pointSize == 0.0f) {
		return 0.0f;
	}
	return scale * 48.0f / size->pointSize;
}

// A measure as a whole number: a huge or non-finite scale must not overflow the conversion.
int WholeMeasure(float v) {
	// Only a NaN differs from itself. It needs its own test because it would fail both range
	// checks below and reach the cast.
	if (!(v == v)) {
		return 0;
	}
	// The limit is 2 to the power 30, which a float holds exactly and an int can store. Infinities
	// stop here or at the negative limit.
	if (v >= 1073741824.0f) {
		return 1073741824;
	}
	if (v <= -1073741824.0f) {
		return -1073741824;
	}
	// The cast drops the fraction, so a caller that needs rounding up must do it first, as
	// CharWidthForCodePoint does.
	return static_cast<int>(v);
}

// A byte-indexed or paged glyph for one code point, without any fallback.
const glyphInfo_t *LookUpGlyph(const fontInfo_t *font, uint32_t codePoint, const kaMaterial *&material) {
	material = font->material;
	// There are two layouts. With pages, the glyph array is indexed by code point and higher ones
	// go through the pages; without them, it is indexed by the byte the current code page gives
	// the character.
	if (font->extendedPages != nullptr) {
		if (codePoint < 256) {
			return &font->glyphs[codePoint];
		}
		// Code point 0x0142 is slot 0x42 of page 1. The bound keeps the page index within 0 to
		// 255, and the glyph is drawn with its page's material instead of the font's.
		if (codePoint <= 0xFFFF) {
			const extendedGlyphPage_t *page = font->extendedPages[codePoint >> 8];
			if (page != nullptr && page->present[codePoint & 0xFF] != 0) {
				material = page->material;
				return &page->glyphs[codePoint & 0xFF];
			}
		}
		return nullptr;
	}
	uint8_t byte = 0;
	if (LangDict_ByteForCodePoint(codePoint, &byte)) {
		return &font->glyphs[byte];
	}
	return nullptr;
}

const char *SysLangString() {
	return cvarSystem != nullptr ? cvarSystem->GetCVarString("sys_lang") : "english";
}

} // namespace

// These languages use the English font folder, so switching between them resolves to the same
// files. Other languages keep their own name.
void velMor_NormalizeFontLanguage(kaStr &language) {
	static const char *const SHARED[] = {"french", "german", "spanish", "italian", "brazilian"};
	for (const char *l : SHARED) {
		if (language.Cmp(l) == 0) {
			language = "english";
			return;
		}
	}
}

// Puts the language folder into the logical name: "fonts/chain" for "polish" becomes
// "fonts/polish/chain". A bare "fonts" is first expanded to the default font.
void velMor_ResolveFontFileName(const char *name, const char *language, kaStr &out) {
	out = name != nullptr ? name : "";
	if (out.Icmp("fonts") == 0) {
		out = "fonts/chain";
	}
	kaStr folder = "fonts/";
	folder += language != nullptr ? language : "";
	out.Replace("fonts", folder.c_str());
}

// Tries the language's own font, then the English one. On success resolved names the file that was
// used; on failure it keeps the language's path, which the callers print in their messages.
bool velMor_RegisterFontForLanguage(const char *name, const char *language, fontInfoEx_t &font, kaStr &resolved) {
	if (language == nullptr) {
		language = "";
	}
	velMor_ResolveFontFileName(name, language, resolved);
	if (renderSystem == nullptr) {
		return false;
	}
	const bool registered = renderSystem->RegisterFont(resolved.c_str(), font);
	// English has nothing further to fall back on, so its result is final.
	if (registered || kaStr::Icmp(language, "english") == 0) {
		return registered;
	}
	kaStr english;
	velMor_ResolveFontFileName(name, "english", english);
	if (!renderSystem->RegisterFont(english.c_str(), font)) {
		return false;
	}
	common->DPrintf("No '%s' font artwork for %s; using %s\n", language, resolved.c_str(), english.c_str());
	resolved = english;
	return true;
}

// ---- the font list ----

int kaDeviceContext::ActiveSizeIndex() const {
	// The size is found by comparing addresses, so this must be called before the list moves. It
	// gives -1 when the size pointer does not belong to the active entry.
	if (activeFontEntry == nullptr || activeFontSize == nullptr) {
		return -1;
	}
	if (activeFontSize == &activeFontEntry->size12) {
		return 0;
	}
	if (activeFontSize == &activeFontEntry->size24) {
		return 1;
	}
	if (activeFontSize == &activeFontEntry->size48) {
		return 2;
	}
	return -1;
}

// The reverse of ActiveSizeIndex: its -1 comes back as null, so a missing size survives a save and
// restore.
static fontInfo_t *SizeOf(fontInfoEx_t *entry, int index) {
	if (entry == nullptr) {
		return nullptr;
	}
	switch (index) {
	case 0:
		return &entry->size12;
	case 1:
		return &entry->size24;
	case 2:
		return &entry->size48;
	default:
		return nullptr;
	}
}

// Expresses the active font as two numbers that stay meaningful when the list is reallocated;
// SetActiveFontPlace turns them back into pointers.
void kaDeviceContext::ActiveFontPlace(int &entry, int &size) const {
	entry = activeFontEntry != nullptr ? static_cast<int>(activeFontEntry - fonts.Ptr()) : -1;
	size = ActiveSizeIndex();
}

// An entry outside the list clears both pointers, because SizeOf returns null for a null entry.
void kaDeviceContext::SetActiveFontPlace(int entry, int size) {
	activeFontEntry = entry >= 0 && entry < fonts.Num() ? &fonts[entry] : nullptr;
	activeFontSize = SizeOf(activeFontEntry, size);
}

// Returns the position of the named font, registering it on first use, or -1 on failure. It can
// both reload and grow the list, so pointers into it must not be held across a call.
int kaDeviceContext::FindFont(const char *name) {
	if (name == nullptr) {
		name = "";
	}
	EnsureFontsCurrent();
	// An entry keeps only the first characters of a long name, so a long name is looked up by
	// those: otherwise every lookup of it would register it again into a new entry.
	const bool longName = static_cast<int>(std::strlen(name)) > FONT_ENTRY_NAME_CHARS;
	for (int i = 0; i < fonts.Num(); i++) {
		fontInfoEx_t &entry = fonts[i];
		const bool same = longName ? kaStr::Icmpn(entry.name, name, FONT_ENTRY_NAME_CHARS) == 0 &&
		                                 static_cast<int>(std::strlen(entry.name)) == FONT_ENTRY_NAME_CHARS
		                           : kaStr::Icmp(entry.name, name) == 0;
		if (same) {
			for (const fontInfo_t *size : {&entry.size12, &entry.size24, &entry.size48}) {
				if (size->material != nullptr) {
					size->material->SetSort(kaMaterial::SS_GUI);
				}
			}
			return i;
		}
	}

	// The list may move as it grows: the active font is kept by its place in it.
	const int activeIndex = activeFontEntry != nullptr ? static_cast<int>(activeFontEntry - fonts.Ptr()) : -1;
	const int activeSize = ActiveSizeIndex();
	fontInfoEx_t zeroed;
	std::memset(&zeroed, 0, sizeof(zeroed));
	const int index = fonts.Append(zeroed);
	// Append may have reallocated, so both pointers are rebuilt before anything else can use them.
	if (activeIndex >= 0 && activeIndex < fonts.Num()) {
		activeFontEntry = &fonts[activeIndex];
		activeFontSize = SizeOf(activeFontEntry, activeSize);
	}

	kaStr resolved;
	// This reference is taken only after the append, and registration then fills the list's own
	// slot in place.
	fontInfoEx_t &entry = fonts[index];
	if (velMor_RegisterFontForLanguage(name, fontLanguage.c_str(), entry, resolved)) {
		// The logical name is stored, not the resolved path, so that ReloadFonts can resolve it
		// again for another language.
		kaStr::Copynz(entry.name, name, sizeof(entry.name));
		return index;
	}
	if (common != nullptr) {
		common->Printf("Could not register font %s [%s]\n", name, resolved.c_str());
	}
	// A failed entry is the last one, so removing it shifts no other position. Position 0 is kept
	// instead, zeroed and nameless, so the list still has the entry that SetFont and others fall
	// back to.
	if (index != 0) {
		fonts.RemoveIndex(index);
	} else {
		std::memset(&entry, 0, sizeof(entry));
	}
	return -1;
}

// Selects only the entry; an index out of range, including FindFont's -1, selects the first. The
// size is chosen later by SetFontByScale.
void kaDeviceContext::SetFont(int index) {
	EnsureFontsCurrent();
	if (fonts.Num() == 0) {
		activeFontEntry = nullptr;
		return;
	}
	activeFontEntry = &fonts[index >= 0 && index < fonts.Num() ? index : 0];
}

void kaDeviceContext::SetupFonts() {
	// Growing by one entry means that any append may move the list, which is why active fonts are
	// carried by position.
	fonts.SetGrowthStep(1);
	fontLanguage = SysLangString();
	velMor_NormalizeFontLanguage(fontLanguage);
	FindFont("fonts/chain");
}

// Rebuilds the entries in place, so positions already handed out stay valid. Returns false if any
// entry could not be loaded.
bool kaDeviceContext::ReloadFonts() {
	if (fonts.Num() == 0) {
		SetupFonts();
		EnsureFontsCurrent();
		if (fonts.Num() == 0) {
			activeFontEntry = nullptr;
			activeFontSize = nullptr;
			return false;
		}
		activeFontEntry = &fonts[0];
		activeFontSize = nullptr;
		return fonts[0].name[0] != '\0';
	}

	int activeIndex = 0;
	// A pointer outside the list's present storage is not used to compute a position; the first
	// entry is taken instead.
	if (activeFontEntry != nullptr && activeFontEntry >= fonts.Ptr() && activeFontEntry < fonts.Ptr() + fonts.Num()) {
		activeIndex = static_cast<int>(activeFontEntry - fonts.Ptr());
	}
	const int activeSize = ActiveSizeIndex();

	fontLanguage = SysLangString();
	velMor_NormalizeFontLanguage(fontLanguage);

	bool all = true;
	// Registration writes into a spare entry, so a failure leaves the old one untouched rather
	// than half filled.
	fontInfoEx_t *fresh = new fontInfoEx_t;
	for (int i = 0; i < fonts.Num(); i++) {
		fontInfoEx_t &entry = fonts[i];
		// An empty name marks a slot whose registration failed. There is nothing to resolve again,
		// so the reload counts as incomplete.
		if (entry.name[0] == '\0') {
			all = false;
			continue;
		}
		std::memset(fresh, 0, sizeof(*fresh));
		kaStr resolved;
		if (velMor_RegisterFontForLanguage(entry.name, fontLanguage.c_str(), *fresh, resolved)) {
			kaStr::Copynz(fresh->name, entry.name, sizeof(fresh->name));
			entry = *fresh;
		} else {
			if (common != nullptr) {
				common->Warning("Could not reload font %s [%s] after renderer restart", entry.name, resolved.c_str());
			}
			all = false;
		}
	}
	delete fresh;

	// Registering fonts can itself change the code page, in which case this runs another pass. The
	// pointers are set only afterwards, with the position checked against the list again.
	EnsureFontsCurrent();
	if (fonts.Num() == 0) {
		activeFontEntry = nullptr;
		activeFontSize = nullptr;
		return all;
	}
	activeFontEntry = &fonts[activeIndex < fonts.Num() ? activeIndex : 0];
	activeFontSize = SizeOf(activeFontEntry, activeSize);
	return all;
}

void kaDeviceContext::EnsureFontsCurrent() {
	// Returning without recording anything leaves the rebuild pending until the renderer is
	// running.
	if (!initialized || renderSystem == nullptr || !renderSystem->IsOpenGLRunning()) {
		return;
	}
	const int32_t restarts = renderSystem->GetVideoRestartCount();
	const int32_t generation = static_cast<int32_t>(LangDict_GetCodePageGeneration());
	if (restarts == fontsVideoRestartCount && generation == fontsCodePageGeneration) {
		return;
	}
	// Both values are stored before the reload because ReloadFonts comes back here, directly and
	// through FindFont. Storing them afterwards would make those calls reload again without end.
	fontsVideoRestartCount = restarts;
	fontsCodePageGeneration = generation;
	if (!ReloadFonts() && common != nullptr) {
		common->Warning("could not rebuild every GUI font");
	}
	// Registering syncs the code page with the language: a change it made itself is current.
	fontsCodePageGeneration = static_cast<int32_t>(LangDict_GetCodePageGeneration());
}

void kaDeviceContext::DisplayChanged() {
	// One mismatch is enough for EnsureFontsCurrent to rebuild, so the code-page value can stay.
	fontsVideoRestartCount = -1;
}

void UI_ClassicFontsDisplayChanged() {
	kaDeviceContext::DisplayChanged();
}

// ---- sizes and measures ----

void kaDeviceContext::SetFontByScale(float scale) {
	EnsureFontsCurrent();
	if (activeFontEntry == nullptr) {
		activeFontSize = nullptr;
		return;
	}
	// This value only picks the atlas. Measures keep using the caller's scale, and ScaleFactor
	// divides by the chosen point size, so a sharper atlas does not enlarge the text.
	float chooseBy = scale;
	float vw = 0.0f;
	float vh = 0.0f;
	if (velMor_FontIsTrueType(*activeFontEntry) && ViewportSize(vw, vh) && scale > 0.0f && virtualWidth > 0.0f &&
	    virtualHeight > 0.0f) {
		// Scalable atlases are drawn at the display's resolution, so the size is picked for it.
		const float rx = vw / virtualWidth;
		const float ry = vh / virtualHeight;
		// For a 640 by 480 space on a 1920 by 1080 viewport the ratios are 3 and 2.25. With aspect
		// correction the smaller applies, so a scale of 0.25 is judged as 0.5625 and takes size24
		// instead of size12 at the default limits.
		const float r = aspectCorrection ? (rx < ry ? rx : ry) : (rx > ry ? rx : ry);
		// A viewport smaller than the virtual space never lowers the choice.
		if (r >= 1.0f) {
			chooseBy = scale * r;
		}
	}
	if (chooseBy <= gui_smallFontLimit.GetFloat()) {
		activeFontSize = &activeFontEntry->size12;
		// The entry's general maximums mirror the chosen size. MaxCharWidth and MaxCharHeight read
		// them, so they must call this method first.
		activeFontEntry->maxHeight = activeFontEntry->maxHeight12;
		activeFontEntry->maxWidth = activeFontEntry->maxWidth12;
	} else if (chooseBy <= gui_mediumFontLimit.GetFloat()) {
		activeFontSize = &activeFontEntry->size24;
		activeFontEntry->maxHeight = activeFontEntry->maxHeight24;
		activeFontEntry->maxWidth = activeFontEntry->maxWidth24;
	} else {
		activeFontSize = &activeFontEntry->size48;
		activeFontEntry->maxHeight = activeFontEntry->maxHeight48;
		activeFontEntry->maxWidth = activeFontEntry->maxWidth48;
	}
}

int kaDeviceContext::CharWidthForCodePoint(uint32_t codePoint, float scale, float letterSpacing) {
	SetFontByScale(scale);
	const float k = ScaleFactor(activeFontSize, scale);
	if (activeFontSize == nullptr || k == 0.0f) {
		return 0;
	}
	const glyphInfo_t *glyph = nullptr;
	const fontInfo_t &font = *activeFontSize;
	if (font.extendedPages != nullptr) {
		const kaMaterial *material = nullptr;
		glyph = LookUpGlyph(&font, codePoint, material);
		// A character the font lacks is measured as a question mark, so it still takes up room.
		if (glyph == nullptr) {
			glyph = &font.glyphs[static_cast<unsigned char>('?')];
		}
	} else {
		uint8_t byte = 0;
		if (LangDict_ByteForCodePoint(codePoint, &byte) || LangDict_ByteForCodePoint('?', &byte)) {
			glyph = &font.glyphs[byte];
		} else {
			return 0;
		}
	}
	// Spacing is in glyph units and is scaled together with the advance. With advance 10, spacing
	// 1 and a factor of 1.2 the result is 13.2, rounded up to 14.
	return WholeMeasure(std::ceil((glyph->advance + letterSpacing) * k));
}

int kaDeviceContext::CharWidth(char c, float scale, float letterSpacing) {
	// The cast keeps bytes above 127 in the range 128 to 255; a negative char would otherwise turn
	// into a huge code point.
	return CharWidthForCodePoint(static_cast<unsigned char>(c), scale, letterSpacing);
}

int kaDeviceContext::MaxCharWidth(float scale) {
	SetFontByScale(scale);
	if (activeFontEntry == nullptr || activeFontSize == nullptr) {
		return 0;
	}
	return WholeMeasure(ScaleFactor(activeFontSize, scale) * activeFontEntry->maxWidth);
}

int kaDeviceContext::MaxCharHeight(float scale) {
	SetFontByScale(scale);
	if (activeFontEntry == nullptr || activeFontSize == nullptr) {
		return 0;
	}
	return WholeMeasure(ScaleFactor(activeFontSize, scale) * activeFontEntry->maxHeight);
}

// ---- glyphs ----

bool velMor_NextTextGlyph(const fontInfo_t *font, const char *text, int maxBytes, tzTextGlyph_t &out) {
	// Cleared first, so an early false leaves no glyph or length from an earlier call.
	out.codePoint = 0;
	out.glyph = nullptr;
	out.material = nullptr;
	out.bytes = 0;
	if (text == nullptr || maxBytes <= 0) {
		return false;
	}
	// Never past the terminator, whatever the caller's limit; no code point takes more than a
	// few bytes, so only those are scanned (callers pass the rest of a long text).
	const int scan = maxBytes < 8 ? maxBytes : 8;
	const void *end = std::memchr(text, '\0', static_cast<size_t>(scan));
	const int length = end != nullptr ? static_cast<int>(static_cast<const char *>(end) - text) : scan;
	if (length <= 0) {
		return false;
	}
	uint32_t codePoint = 0;
	int used = LangDict_NextCodePoint(text, length, &codePoint);
	// Bytes that cannot be decoded are taken one at a time, so a loop over the text still moves
	// forward.
	if (used <= 0) {
		used = 1;
		codePoint = static_cast<unsigned char>(text[0]);
	}
	// Filled in before the font is checked, so a caller can step over the character even when
	// false is returned.
	out.codePoint = codePoint;
	out.bytes = used;
	if (font == nullptr) {
		return false;
	}
	const kaMaterial *material = nullptr;
	const glyphInfo_t *glyph = LookUpGlyph(font, codePoint, material);
	if (glyph == nullptr) {
		const char *fold = LangDict_AsciiFoldForCodePoint(codePoint);
		// The substitute is the first character of the ASCII fold, or a question mark if there is
		// none. A fold of two letters therefore draws only its first.
		const uint32_t stand = fold != nullptr && fold[0] != '\0' ? static_cast<unsigned char>(fold[0]) : '?';
		glyph = LookUpGlyph(font, stand, material);
	}
	out.glyph = glyph;
	out.material = glyph != nullptr ? material : nullptr;
	return glyph != nullptr;
}

void velMor_FontInkExtents(const fontInfo_t *font, tzTextInkExtents_t &extents) {
	extents.ascent = 0.0f;
	extents.descent = 0.0f;
	if (font == nullptr) {
		return;
	}
	// Covers the font's own glyph array, not its extended pages. A glyph of height 10 with top 8
	// reaches 8 above the baseline and 2 below it; glyphs without height are ignored.
	for (const glyphInfo_t &g : font->glyphs) {
		if (g.height > 0.0f) {
			if (g.top > extents.ascent) {
				extents.ascent = g.top;
			}
			if (g.height - g.top > extents.descent) {
				extents.descent = g.height - g.top;
			}
		}
	}
}

void velMor_ApplyGlyphHorizontalGuard(const fontInfo_t *font, const glyphInfo_t *glyph, float scale, float &x,
                                      float &width, float &s1, float &s2) {
	// The comparisons are written as negations so that a NaN is rejected too. This also ensures
	// the division below has a positive divisor.
	if (scale == 0.0f || glyph == nullptr || !(width > 0.0f) || !(s2 > s1)) {
		return;
	}
	// The texture's full width in glyph units: a glyph 10 wide spanning 0.0390625 of the texture
	// gives 256. One unit of padding is then 1/256 in s.
	const float u = width / (s2 - s1);
	if (!(u > 0.0f)) {
		return;
	}
	const float pad = font == nullptr || font->pointSize <= 12.0f ? 1.0f : 0.5f;
	const float left = s1 * u;
	const float right = (1.0f - s2) * u;
	// The padding is limited to the room left at each edge, so a glyph at s1 = 0 gets none on the
	// left and the coordinates are not pushed past 0 or 1.
	const float leftPad = left < 0.0f ? 0.0f : (left > pad ? pad : left);
	const float rightPad = right < 0.0f ? 0.0f : (right > pad ? pad : right);
	if (leftPad == 0.0f && rightPad == 0.0f) {
		return;
	}
	// x is already in scaled units while width is not, so only the shift of x is multiplied by
	// scale. Size and texture range grow together, which keeps the glyph's image in place.
	x -= scale * leftPad;
	width += leftPad + rightPad;
	s1 -= leftPad / u;
	s2 += rightPad / u;
}

// All three sizes must come from TrueType files, since SetFontByScale may switch to any of them
// once it magnifies the scale.
bool velMor_FontIsTrueType(const fontInfoEx_t &font) {
	return IsTrueTypeSize(font.size12) && IsTrueTypeSize(font.size24) && IsTrueTypeSize(font.size48);
}
