#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"
#include "renderer/grid/fonts/TrueTypeFont.h"

class kaImage;
class kaMaterial;

// A registered GUI font: the records the legacy GUIs lay text out with. The field order is what
// the GUI code reads; keep it.

// Nine floats: the quad in points, the pen advance, the quad's offsets from the pen and the
// baseline, and its texture rectangle (top-left to bottom-right).
struct glyphInfo_t {
	float width;
	float height;
	float advance;
	float left;
	float top;
	float s0;
	float t0;
	float s1;
	float t1;
};

// The code points above 255 that share one high byte in an extended atlas.
struct extendedGlyphPage_t {
	const kaMaterial *material;
	glyphInfo_t glyphs[256];
	uint8_t present[256];
};

struct fontInfo_t {
	glyphInfo_t glyphs[256];
	float pointSize;
	float lineHeight;
	float ascent;
	float descent;
	const kaMaterial *material;
	char name[64];
	int32_t isTrueType;
	extendedGlyphPage_t **extendedPages; // 256 pages by code point / 256, or null
};

struct fontInfoEx_t {
	fontInfo_t size12;
	fontInfo_t size24;
	fontInfo_t size48;
	float maxHeight;
	float maxWidth;
	float maxHeight12;
	float maxWidth12;
	float maxHeight24;
	float maxWidth24;
	float maxHeight48;
	float maxWidth48;
	char name[64];
};

// What one atlas build gave.
struct tzTTFAtlasResult_t {
	const kaMaterial *material;
	float maxWidth;
	float maxHeight;
	int numGlyphs;
	float resolution;
};

// The coverage of one atlas, kept so its texture can be made again at any time.
struct tzTTFAtlasImage {
	kaStr name;
	int width = 0;
	int height = 0;
	uint8_t *coverage = nullptr;
};

struct tzTTFAtlasMaterial {
	kaStr name;
	kaStr imageName;
	kaStr text;
};

struct tzTTFPageSet {
	kaStr name;
	extendedGlyphPage_t *pages[256] = {};
};

struct tzTTFFace {
	kaStr name;
	kaTrueTypeFont *font = nullptr; // null when the file did not load; kept so it is not retried
};

// The faces the GUI fonts and the retained UI share.
class tzTTFFontManager {
public:
	// The loaded face for a font path (any extension, either slash), or null; a failure is
	// remembered, so asking again reads no file.
	static kaTrueTypeFont *FindFace(const char *name);
	// The name the face is listed under: backslashes as slashes, extension stripped.
	static kaStr FaceKey(const char *name);
};

// The sizes the bitmap tables come in, with their mask bits.
struct tzFontSlotSpec_t {
	int slot;
	int pointSize;
	int maskBit;
};
extern const tzFontSlotSpec_t TZ_FONT_SLOT_SPECS[3];
extern const int TZ_TTF_SLOTS[3];
extern const uint32_t TZ_TTF_UNIVERSAL_RANGES[5][2];

// Exactly this many bytes make a bitmap glyph table.
const int TZ_FONTDAT_BYTES = 9236;

langCodePage_t R_SyncFontCodePage();
void R_RefreshConsoleFontAtlas();
void R_InitFreeType();
// Frees the fonts; keepAtlasImages keeps the coverage a device restart regenerates from.
void R_DoneFreeType(bool keepAtlasImages);
// Puts back the atlas materials a level load purged.
void R_TTFRestoreAtlasMaterials();
bool R_UseScalableFonts();
float R_TTFUpscale();
// The same with the multiplier given: the cvar's registered range keeps it at 0.25 or more, and a
// value of 0 or less leaves the display's own factor.
float R_TTFUpscaleWithResolution(float resolution);
bool R_BuildConsoleFontAtlas();
bool R_RegisterTrueTypeFont(const char *name, fontInfoEx_t &out);
bool R_TTFPackAtlas(const kaTrueTypeFont *face, const char *fontName, int pointSize, float resolution,
                    const uint32_t *codePoints, int count, bool primary, const char *imageName,
                    const char *materialName, glyphInfo_t *glyphs, bool *present, tzTTFAtlasResult_t &result);
void R_TTFInstallAtlasStage(const kaMaterial *material, const char *text);
kaImage *R_TTFUploadAtlasImage(const char *name, int width, int height, const uint8_t *coverage);
void R_TTFGenerateAtlasImage(kaImage *image);
void R_ShutdownTrueTypeFonts(bool keepAtlasImages);

// The packer's rasterising workers: -1 (the default) lets the machine decide, 0 keeps the work on
// the calling thread, n > 0 starts n workers whatever the list's length. For tests and benchmarks.
void R_TTFSetAtlasWorkerOverride(int workers);

// Read-only views of the module state, for tests and diagnostics.
const kaList<tzTTFAtlasImage *> &R_TTFAtlasImages();
const kaList<tzTTFAtlasMaterial *> &R_TTFAtlasMaterials();
const tzTTFPageSet *R_TTFFindPageSet(const char *name);
bool R_TTFConsoleFontChecked();
