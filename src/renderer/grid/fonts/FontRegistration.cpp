/*
 * Turns font names into glyph tables, by packing TrueType outlines into atlases or by reading
 * ready-made .fontdat tables, and redraws the console's character sheet from a TrueType face.
 * RegisterFont syncs the code page, refreshes the console sheet when needed, tries
 * R_RegisterTrueTypeFont and otherwise falls back to the bitmap tables. The TrueType path
 * rasterises glyphs on several threads, places them on shelves, uploads the coverage as an image
 * and builds a material around it. Module lists own the faces, coverage copies, material records
 * and glyph pages until R_ShutdownTrueTypeFonts empties them.
 */
#include "renderer/grid/fonts/FontRegistration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "lib/Processors.h"
#include "platform/RenderWindowServices.h"
#include "renderer/codecs/ImageWrite.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

const tzFontSlotSpec_t TZ_FONT_SLOT_SPECS[3] = {{0, 12, 1}, {1, 24, 2}, {2, 48, 4}};
const int TZ_TTF_SLOTS[3] = {12, 24, 48};
// Inclusive ranges requested for every font whatever the language: 128 + 208 + 80 + 256 + 256 =
// 928 code points. Those the face has no glyph for are dropped before packing.
const uint32_t TZ_TTF_UNIVERSAL_RANGES[5][2] = {
	{0x0100, 0x017F}, {0x0180, 0x024F}, {0x02B0, 0x02FF}, {0x2000, 0x20FF}, {0x2100, 0x21FF}};

namespace {

// The lists live as long as the process: a program that stops the device without shutting the
// renderer down leaves what they hold reachable, never half torn down by static destruction.
template <typename T> kaList<T *> &ModuleList() {
	// There is one list per element type, not per call: a second ModuleList with the same T would
	// return the same list, so each list below needs its own type.
	static kaList<T *> *list = new kaList<T *>(16);
	return *list;
}
kaList<tzTTFFace *> &ttfFonts = ModuleList<tzTTFFace>();
kaList<tzTTFAtlasImage *> &ttfAtlasImages = ModuleList<tzTTFAtlasImage>();
kaList<tzTTFAtlasMaterial *> &ttfAtlasMaterials = ModuleList<tzTTFAtlasMaterial>();
kaList<tzTTFPageSet *> &ttfPageSets = ModuleList<tzTTFPageSet>();
// The console material whose image was replaced, and the image it had before. Both are set
// together by the first successful retarget and cleared together at shutdown.
const kaMaterial *ttfConsoleMaterial = nullptr;
kaImage *ttfConsoleOriginalImage = nullptr;
// Set when a console sheet build is attempted, whether or not it works, so a failure is not
// repeated on each RegisterFont call. A new code page generation or R_DoneFreeType allows another
// attempt.
bool consoleFontChecked = false;
int64_t consoleFontCodePageGeneration = -1;
kaStr lastForcedScalableLanguage;
// A negative value lets PackAtlas choose its thread count; 0 keeps all rasterising on the calling
// thread.
int atlasWorkerOverride = -1;

const int FONT_NAME_CHARS = 1024;
// Texel budget for one atlas, padding and slack included. Above it R_TTFPackAtlas lowers the
// resolution; ATLAS_MAX_SIZE is the hard limit on each side.
const float ATLAS_TARGET_AREA = 2048.0f * 2048.0f;
const int ATLAS_MAX_SIZE = 4096;
const char CONSOLE_FONT_MATERIAL[] = "fonts/english/bigchars";
const char CONSOLE_ATLAS_IMAGE[] = "_ttfconsolefont";

// Never returns null, so callers can compare or print the result directly, even before the cvar
// system exists.
const char *SysLang() {
	const char *lang = cvarSystem != nullptr ? cvarSystem->GetCVarString("sys_lang") : "";
	return lang != nullptr ? lang : "";
}

kaMaterial *Mutable(const kaMaterial *material) {
	return const_cast<kaMaterial *>(material);
}

// A stage whose texture is a plain image the console may be pointed at.
shaderStage_t *PlainImageStage(const kaMaterial *material) {
	if (material == nullptr || material->GetNumStages() < 1) {
		return nullptr;
	}
	shaderStage_t *stage = const_cast<shaderStage_t *>(material->GetStage(0));
	// The retarget and the restore at shutdown both go through this test, so the image pointer is
	// written only on a stage with a static texture and no cinematic or newStage.
	if (stage == nullptr || stage->texture.cinematic != nullptr || stage->texture.dynamic != DYNAMIC_STATIC ||
	    stage->newStage != nullptr) {
		return nullptr;
	}
	return stage;
}

// Grey RGBA of a coverage map, written under the save path for inspection.
void WriteCoverageTGA(const char *path, const uint8_t *coverage, int width, int height) {
	// Coverage 128 becomes (128, 128, 128, 255) here. The uploaded texture differs: it is white
	// with the coverage in alpha.
	std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
	for (size_t i = 0; i < static_cast<size_t>(width) * height; i++) {
		rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = coverage[i];
		rgba[i * 4 + 3] = 255;
	}
	R_WriteTGA(path, rgba.data(), width, height, false, "fs_savepath");
}

// Linear search without regard to case, so two names that differ only in case share one record.
tzTTFAtlasImage *FindAtlasImage(const char *name) {
	for (int i = 0; i < ttfAtlasImages.Num(); i++) {
		if (ttfAtlasImages[i]->name.Icmp(name) == 0) {
			return ttfAtlasImages[i];
		}
	}
	return nullptr;
}

tzTTFPageSet *FindPageSet(const char *name) {
	for (int i = 0; i < ttfPageSets.Num(); i++) {
		if (ttfPageSets[i]->name.Icmp(name) == 0) {
			return ttfPageSets[i];
		}
	}
	return nullptr;
}

// One code point of a packer's list, written only by the thread that took its block.
struct atlasEntry_t {
	// An entry may be valid without a bitmap: a space has an advance but no pixels, and a code
	// point the face lacks takes the advance of glyph 0 with hasGlyph false.
	int glyph = 0;
	int advance = 0;
	bool valid = false;
	bool hasGlyph = false;
	bool rasterized = false;
	ttGlyphBitmap_s bitmap;

	atlasEntry_t() = default;
	// The entry owns its bitmap, so a copy would make two destructors free the same pixels. The
	// vector of entries is therefore created at its full size and never grown.
	atlasEntry_t(const atlasEntry_t &) = delete;
	atlasEntry_t &operator=(const atlasEntry_t &) = delete;
	// A packer stopped by a failed allocation frees what it had rasterised.
	~atlasEntry_t() { kaTrueTypeFont::FreeGlyphBitmap(bitmap); }
};

struct atlasWork_t {
	// Shared by all threads of one pack. The pointers are borrowed from PackAtlas, which joins
	// every thread before it reads the entries or returns; only the counter is written by more
	// than one thread.
	const kaTrueTypeFont *face;
	const uint32_t *codePoints;
	atlasEntry_t *entries;
	int count;
	float scale;
	std::atomic<int> next{0};
};

const int ATLAS_BLOCK = 32;

void RasterizeEntry(const atlasWork_t &work, int i) {
	atlasEntry_t &e = work.entries[i];
	const int codePoint = static_cast<int>(work.codePoints[i]);
	const int g = work.face->GlyphForCodepoint(codePoint);
	ttGlyphMetrics_s metrics;
	// Without metrics the entry keeps its defaults, and PackAtlas leaves that glyph as the caller
	// had set it.
	if (!work.face->GetGlyphMetrics(g, metrics)) {
		return;
	}
	e.glyph = g;
	e.advance = metrics.advance;
	e.valid = true;
	e.hasGlyph = g != 0;
	// Glyph 0 stands for "not in this face". It is drawn only when code point 0 itself was asked
	// for; otherwise each unmapped character would take atlas room for the same picture.
	if (g != 0 || codePoint == 0) {
		e.rasterized = work.face->RasterizeGlyph(g, work.scale, e.bitmap);
	}
}

} // namespace

// Takes blocks of 32 list entries through the shared counter until the list is used up.
void R_TTFForEachGlyphBlock(atlasWork_t *work) {
	for (;;) {
		// fetch_add gives each thread a block of its own. For 224 entries the starts are 0, 32 up
		// to 192; the next call gets 224 and ends that thread. The counter may pass the count, by
		// one block per thread, without harm.
		const int start = work->next.fetch_add(ATLAS_BLOCK);
		if (start >= work->count) {
			return;
		}
		const int end = std::min(start + ATLAS_BLOCK, work->count);
		for (int i = start; i < end; i++) {
			RasterizeEntry(*work, i);
		}
	}
}

void R_TTFSetAtlasWorkerOverride(int workers) {
	atlasWorkerOverride = workers;
}

const kaList<tzTTFAtlasImage *> &R_TTFAtlasImages() {
	return ttfAtlasImages;
}

const kaList<tzTTFAtlasMaterial *> &R_TTFAtlasMaterials() {
	return ttfAtlasMaterials;
}

const tzTTFPageSet *R_TTFFindPageSet(const char *name) {
	return FindPageSet(name);
}

bool R_TTFConsoleFontChecked() {
	return consoleFontChecked;
}

langCodePage_t R_SyncFontCodePage() {
	// Every registration calls this before reading the code page generation, so that the
	// generation it compares belongs to the current sys_lang.
	const langCodePage_t page = LangDict_CodePageForLanguage(SysLang());
	LangDict_SetActiveCodePage(page);
	return page;
}

void R_RefreshConsoleFontAtlas() {
	R_SyncFontCodePage();
	consoleFontCodePageGeneration = LangDict_GetCodePageGeneration();
	// Unlike RegisterFont, this rebuilds the sheet unconditionally. Recording the generation and
	// the flag keeps the next RegisterFont from building the same sheet again.
	consoleFontChecked = true;
	R_BuildConsoleFontAtlas();
}

// Nothing needs preparing: FindFace loads each face when it is first asked for.
void R_InitFreeType() {}

void R_DoneFreeType(bool keepAtlasImages) {
	R_ShutdownTrueTypeFonts(keepAtlasImages);
	// The sheet is detached by the shutdown, so the next RegisterFont has to build it again even
	// if the code page has not changed.
	consoleFontChecked = false;
}

bool R_UseScalableFonts() {
	// The cvar turns scalable fonts on for every language. With it off, a language that needs
	// letters outside the bitmap art still gets them.
	if (r_useTrueTypeFonts.GetBool()) {
		return true;
	}
	const char *lang = SysLang();
	if (!LangDict_LanguageNeedsScalableFonts(lang)) {
		return false;
	}
	// Remembering the language limits the message to one per language change, since this function
	// runs for every font registered.
	if (lastForcedScalableLanguage.Icmp(lang) != 0) {
		lastForcedScalableLanguage = lang;
		common->Printf("TTF font: '%s' needs letters the bitmap atlases have no art for; ignoring "
		               "r_useTrueTypeFonts 0 for this language\n",
		               lang);
	}
	return true;
}

float R_TTFUpscale() {
	return R_TTFUpscaleWithResolution(r_ttfFontResolution.GetFloat());
}

float R_TTFUpscaleWithResolution(float resolution) {
	// Of the window's own sizes only the pixel height can affect the result, as the last fallback;
	// the others are gathered for the debug line.
	int windowUiW = 0, windowUiH = 0, windowVidW = 0, windowVidH = 0;
	const renderWindowServices_s *services = Sys_GetRenderWindowServices();
	if (services != nullptr && services->QueryWindowState != nullptr) {
		renderWindowState_s state = {};
		if (services->QueryWindowState(&state)) {
			windowUiW = state.logicalWidth;
			windowUiH = state.logicalHeight;
			windowVidW = state.pixelWidth;
			windowVidH = state.pixelHeight;
		}
	}
	const int configUiW = glConfig.uiViewport[2];
	const int configUiH = glConfig.uiViewport[3];
	const int configVidW = glConfig.windowWidth;
	const int configVidH = glConfig.windowHeight;
	// The UI viewport height comes first, then the configured window height, then the live
	// window's pixel height. With none of them known the scale is 1, which still gives usable
	// atlases.
	int h = configUiH;
	if (h <= 0) {
		h = configVidH;
	}
	if (h <= 0) {
		h = windowVidH;
	}
	if (h <= 0) {
		return 1.0f;
	}
	// Font sizes refer to a screen 480 units high: a height of 1080 gives 2.25, and a resolution
	// setting of 2 doubles that to 4.5. A setting of zero or less is ignored.
	float f = static_cast<float>(h) / 480.0f;
	if (resolution > 0.0f) {
		f *= resolution;
	}
	if (r_ttfFontDebug.GetBool()) {
		common->Printf("TTF font: upscale %.2f from ui=%ix%i vid=%ix%i glConfigUi=%ix%i glConfigVid=%ix%i\n", f,
		               windowUiW, windowUiH, windowVidW, windowVidH, configUiW, configUiH, configVidW, configVidH);
	}
	// The debug line above shows the value before this clamp. A height of 2160 with a setting of 2
	// gives 9 and is cut to 6, which bounds the atlas sizes; small windows stay at 1.
	return std::clamp(f, 1.0f, 6.0f);
}

kaStr tzTTFFontManager::FaceKey(const char *name) {
	// The key is the same for "fonts\x.ttf" and "fonts/x", so different spellings of one name find
	// the same cached face. Null becomes the empty name.
	kaStr key = name != nullptr ? name : "";
	key.BackSlashesToSlashes();
	key.StripFileExtension();
	return key;
}

namespace {

// Reads and loads one candidate; false leaves the face empty.
bool LoadFaceFile(const kaStr &path, kaTrueTypeFont &face) {
	// A device brought up before the file system (tools, recorded drivers) has no faces to read.
	if (fileSystem == nullptr || !fileSystem->IsInitialized()) {
		return false;
	}
	void *buffer = nullptr;
	const int length = fileSystem->ReadFile(path.c_str(), &buffer);
	if (length <= 0 || buffer == nullptr) {
		if (buffer != nullptr) {
			fileSystem->FreeFile(buffer);
		}
		return false;
	}
	// The file buffer is released right after Load whatever the outcome, so the face must not
	// depend on it afterwards.
	const bool loaded = face.Load(static_cast<const unsigned char *>(buffer), length);
	fileSystem->FreeFile(buffer);
	if (loaded) {
		common->Printf("TTF font: loaded %s (%i glyphs, %i upem)\n", path.c_str(), face.numGlyphs, face.unitsPerEm);
		return true;
	}
	common->Warning("TTF font: '%s' is not a usable TrueType file", path.c_str());
	return false;
}

} // namespace

kaTrueTypeFont *tzTTFFontManager::FindFace(const char *name) {
	// Returns a face owned by the module list, or null. The pointer stays good until
	// R_ShutdownTrueTypeFonts, so callers must not delete it.
	const kaStr key = FaceKey(name);
	for (int i = 0; i < ttfFonts.Num(); i++) {
		if (ttfFonts[i]->name.Icmp(key.c_str()) == 0) {
			return ttfFonts[i]->font;
		}
	}
	const kaStr a = key + ".ttf";
	kaStr b = a;
	const int first = key.Find('/');
	const int last = key.Last('/');
	// A name with two or more slashes gets a second candidate without its middle folders:
	// "fonts/english/arial" tries fonts/english/arial.ttf, then fonts/arial.ttf. With a single
	// slash both candidates are equal and only one is read.
	if (first >= 0 && last > first) {
		b = key.Mid(0, first + 1) + key.Right(key.Length() - last - 1) + ".ttf";
	}
	// The entry goes into the list before anything is loaded, so a miss is remembered too and
	// later lookups of that key do not touch the disk until the list is cleared.
	tzTTFFace *entry = new tzTTFFace;
	entry->name = key;
	ttfFonts.Append(entry);

	kaTrueTypeFont *face = new kaTrueTypeFont;
	if (LoadFaceFile(a, *face) || (b.Icmp(a.c_str()) != 0 && LoadFaceFile(b, *face))) {
		entry->font = face;
		return face;
	}
	delete face;
	return nullptr;
}

bool kaRenderSystemLocal::RegisterFont(const char *fontName, fontInfoEx_t &out) {
	// On failure out is left all zero. On success all three sizes are filled, some possibly copied
	// from a neighbouring size.
	std::memset(&out, 0, sizeof(out));
	if (fontName == nullptr) {
		fontName = "";
	}
	R_SyncFontCodePage();
	const int64_t generation = LangDict_GetCodePageGeneration();
	if (!consoleFontChecked || generation != consoleFontCodePageGeneration) {
		consoleFontCodePageGeneration = generation;
		// The flag and generation are stored before the build, whose result is ignored: a missing
		// console face must not stop other fonts from registering.
		consoleFontChecked = true;
		R_BuildConsoleFontAtlas();
	}

	if (R_RegisterTrueTypeFont(fontName, out)) {
		if (r_ttfFontDebug.GetBool()) {
			common->Printf("font register: '%s' -> TrueType\n", fontName);
		}
		return true;
	}
	if (r_ttfFontDebug.GetBool()) {
		common->Printf("font register: '%s' -> bitmap atlas\n", fontName);
	}
	// A TrueType attempt that fails at its last size has already filled the earlier ones, so
	// everything is cleared before the bitmap tables are read.
	std::memset(&out, 0, sizeof(out));

	fontInfo_t *sizes[3] = {&out.size12, &out.size24, &out.size48};
	float *maxHeights[3] = {&out.maxHeight12, &out.maxHeight24, &out.maxHeight48};
	float *maxWidths[3] = {&out.maxWidth12, &out.maxWidth24, &out.maxWidth48};
	int mask = 0;
	for (const tzFontSlotSpec_t &spec : TZ_FONT_SLOT_SPECS) {
		// A name cut short would name another file: one that does not fit has no tables.
		if (std::strlen(fontName) >= FONT_NAME_CHARS - 32) {
			break;
		}
		char path[FONT_NAME_CHARS];
		kaStr::snPrintf(path, sizeof(path), "%s_%i.fontdat", fontName, spec.pointSize);
		if (fileSystem == nullptr || !fileSystem->IsInitialized()) {
			break;
		}
		// A table has one size: a longer file (a pk4 member may inflate a thousandfold) is not read.
		std::string table;
		if (FS_ReadFileWithin(fileSystem, path, TZ_FONTDAT_BYTES, table) != FS_READ_OK ||
		    table.size() != size_t(TZ_FONTDAT_BYTES)) {
			continue;
		}
		const uint8_t *bytes = reinterpret_cast<const uint8_t *>(table.data());
		// Copying the bytes out avoids any alignment demand on the file buffer, and LittleFloat
		// converts from the file's little-endian order.
		auto readFloat = [bytes](int offset) {
			float f;
			std::memcpy(&f, bytes + offset, 4);
			return LittleFloat(f);
		};
		fontInfo_t info;
		std::memset(&info, 0, sizeof(info));
		// Nine floats a glyph become quad sizes and texture rectangles: one that is not finite
		// would reach the GUI's layout, so such a table counts as missing.
		bool finite = true;
		// Treats the glyph array as one run of floats starting at width, which needs glyphInfo_t
		// to be exactly nine floats without gaps. 256 glyphs of 36 bytes end at offset 9216, where
		// the four font metrics start.
		float *glyphFloats = &info.glyphs[0].width;
		for (int i = 0; i < 256 * 9; i++) {
			glyphFloats[i] = readFloat(i * 4);
			finite = finite && std::isfinite(glyphFloats[i]);
		}
		info.pointSize = readFloat(9216);
		info.lineHeight = readFloat(9220);
		info.ascent = readFloat(9224);
		info.descent = readFloat(9228);
		finite = finite && std::isfinite(info.pointSize) && std::isfinite(info.lineHeight) &&
		         std::isfinite(info.ascent) && std::isfinite(info.descent);
		if (!finite) {
			continue;
		}
		float maxWidth = 0.0f;
		float maxHeight = 0.0f;
		for (int i = 0; i < 256; i++) {
			maxWidth = std::max(maxWidth, info.glyphs[i].width);
			maxHeight = std::max(maxHeight, info.glyphs[i].height);
		}
		kaStr::Copynz(info.name, path, sizeof(info.name));
		info.isTrueType = 0;
		// The material shares the table's name without its extension: "fonts/x_24.fontdat" draws
		// with "fonts/x_24".
		kaStr materialName = path;
		materialName.StripFileExtension();
		info.material = declManager != nullptr ? declManager->FindMaterial(materialName.c_str(), true) : nullptr;
		if (info.material != nullptr) {
			info.material->SetSort(kaMaterial::SS_GUI);
		}
		*sizes[spec.slot] = info;
		*maxHeights[spec.slot] = maxHeight;
		*maxWidths[spec.slot] = maxWidth;
		// The bit is set only after table, material and extents are all stored, so the mask names
		// exactly the slots that can be copied from.
		mask |= spec.maskBit;
	}

	// The whole table is copied, pointSize and material included, so a filled-in slot still tells
	// the size its glyphs really have.
	auto copy = [&](int from, int to) {
		*sizes[to] = *sizes[from];
		*maxHeights[to] = *maxHeights[from];
		*maxWidths[to] = *maxWidths[from];
	};
	// Fills missing sizes from a loaded one. With mask 5 the 12 and 48 point tables exist, so 24
	// takes the 48 point one; with mask 6 the 12 point slot takes the 24 point one. Masks 7 and 0
	// need no copy.
	switch (mask) {
	case 1:
		copy(0, 1);
		copy(0, 2);
		break;
	case 2:
		copy(1, 0);
		copy(1, 2);
		break;
	case 3:
		copy(1, 2);
		break;
	case 4:
		copy(2, 0);
		copy(2, 1);
		break;
	case 5:
		copy(2, 1);
		break;
	case 6:
		copy(1, 0);
		break;
	default:
		break;
	}
	if (mask == 0) {
		common->Warning("RegisterFont: couldn't find font: '%s'", fontName);
		return false;
	}
	return true;
}

bool R_RegisterTrueTypeFont(const char *name, fontInfoEx_t &out) {
	// Succeeds only if all three primary atlases are built. A missing extended atlas merely leaves
	// that size without extended pages.
	if (!R_UseScalableFonts()) {
		return false;
	}
	const kaTrueTypeFont *face = tzTTFFontManager::FindFace(name);
	if (face == nullptr) {
		return false;
	}
	const float r = R_TTFUpscale();

	std::vector<uint32_t> requests;
	for (const auto &range : TZ_TTF_UNIVERSAL_RANGES) {
		for (uint32_t c = range[0]; c <= range[1]; c++) {
			requests.push_back(c);
		}
	}
	if (const uint32_t *ranges = LangDict_ExtendedRangesForLanguage(SysLang())) {
		// The list is made of first and last pairs and ends at a zero. The 0x10FFFF test also ends
		// the loop for a last value of 0xFFFFFFFF, which c could never exceed.
		for (int i = 0; ranges[i] != 0 && ranges[i + 1] != 0; i += 2) {
			for (uint32_t c = ranges[i]; c <= ranges[i + 1] && c <= 0x10FFFF; c++) {
				requests.push_back(c);
			}
		}
	}
	if (common != nullptr) {
		// The ranges may miss characters that the loaded translations really use, so every string
		// is scanned for them. Code points below 256 belong to the primary table, and those above
		// 65535 have no page to go to.
		if (const kaLangDict *dict = common->GetLanguageDict()) {
			for (int i = 0; i < dict->GetNumKeyVals(); i++) {
				const kaLangKeyValue *kv = dict->GetKeyVal(i);
				if (kv == nullptr) {
					continue;
				}
				const char *text = kv->value.c_str();
				int left = kv->value.Length();
				while (left > 0) {
					uint32_t codePoint = 0;
					const int used = LangDict_NextCodePoint(text, left, &codePoint);
					// A decoder that makes no progress ends this string; otherwise left would
					// never reach zero.
					if (used <= 0) {
						break;
					}
					if (codePoint >= 256 && codePoint <= 65535) {
						requests.push_back(codePoint);
					}
					text += used;
					left -= used;
				}
			}
		}
	}
	// The sources overlap, and a code point listed twice would be rasterised and stored in the
	// atlas twice.
	std::sort(requests.begin(), requests.end());
	requests.erase(std::unique(requests.begin(), requests.end()), requests.end());

	// The face's key, not the raw name: "fonts\\x" and "fonts/x" share their atlases, and no
	// separator reaches the debug file's path.
	kaStr tag = tzTTFFontManager::FaceKey(name);
	tag.ReplaceChar('/', '_');
	// Atlas names cut short could share another font's atlases.
	if (tag.Length() >= FONT_NAME_CHARS - 32) {
		return false;
	}

	fontInfo_t *sizes[3] = {&out.size12, &out.size24, &out.size48};
	float *maxHeights[3] = {&out.maxHeight12, &out.maxHeight24, &out.maxHeight48};
	float *maxWidths[3] = {&out.maxWidth12, &out.maxWidth24, &out.maxWidth48};
	// The primary atlas covers code points 32 to 255, written from info.glyphs[32] on, so a
	// glyph's index equals its code point.
	uint32_t primary[224];
	for (int i = 0; i < 224; i++) {
		primary[i] = static_cast<uint32_t>(32 + i);
	}
	int produced = 0;
	for (int slot = 0; slot < 3; slot++) {
		const int s = TZ_TTF_SLOTS[slot];
		fontInfo_t &info = *sizes[slot];
		std::memset(&info, 0, sizeof(info));
		*maxHeights[slot] = 0.0f;
		*maxWidths[slot] = 0.0f;
		char atlasName[FONT_NAME_CHARS];
		char extendedName[FONT_NAME_CHARS];
		kaStr::snPrintf(atlasName, sizeof(atlasName), "_ttfatlas_%s_%i", tag.c_str(), s);
		kaStr::snPrintf(extendedName, sizeof(extendedName), "_ttfatlasx_%s_%i", tag.c_str(), s);
		tzTTFAtlasResult_t result;
		if (!R_TTFPackAtlas(face, name, s, r, primary, 224, true, atlasName, atlasName, &info.glyphs[32], nullptr,
		                    result)) {
			continue;
		}
		produced++;
		*maxWidths[slot] = result.maxWidth;
		*maxHeights[slot] = result.maxHeight;
		info.material = result.material;
		info.isTrueType = 1;
		info.pointSize = static_cast<float>(s);
		// Turns font units into points without regard to the atlas resolution. At 48 points with
		// 2048 units per em, an ascent of 1536 gives 36 and a descent of -512 gives 12, so the
		// line height is 48.
		const float k = static_cast<float>(s) / static_cast<float>(face->unitsPerEm);
		info.ascent = static_cast<float>(face->ascent) * k;
		info.descent = -static_cast<float>(face->descent) * k;
		info.lineHeight = info.ascent + info.descent;
		kaStr::snPrintf(info.name, sizeof(info.name), "ttf/%s_%i", tag.c_str(), s);

		std::vector<uint32_t> mapped;
		for (uint32_t c : requests) {
			if (face->GlyphForCodepoint(static_cast<int>(c)) != 0) {
				mapped.push_back(c);
			}
		}
		if (mapped.empty()) {
			continue;
		}
		std::vector<glyphInfo_t> glyphs(mapped.size(), glyphInfo_t{});
		// A vector of bool cannot hand out a bool pointer, so a plain array is used. The trailing
		// parentheses set every flag to false.
		std::unique_ptr<bool[]> present(new bool[mapped.size()]());
		tzTTFAtlasResult_t extended;
		// Starts from the resolution the primary atlas settled on. This pack may lower it further,
		// but glyph sizes are divided by the resolution used, so both atlases draw at the same
		// size.
		if (!R_TTFPackAtlas(face, name, s, result.resolution, mapped.data(), static_cast<int>(mapped.size()), false,
		                    extendedName, extendedName, glyphs.data(), present.get(), extended)) {
			continue;
		}
		tzTTFPageSet *set = FindPageSet(extendedName);
		if (set != nullptr) {
			// Font tables from an earlier registration may still point at these pages, so they are
			// cleared in place and refilled rather than freed.
			for (extendedGlyphPage_t *page : set->pages) {
				if (page != nullptr) {
					std::memset(page, 0, sizeof(*page));
				}
			}
		} else {
			set = new tzTTFPageSet;
			set->name = extendedName;
			ttfPageSets.Append(set);
		}
		int stored = 0;
		for (size_t i = 0; i < mapped.size(); i++) {
			const uint32_t c = mapped[i];
			if (c > 65535 || !present[i]) {
				continue;
			}
			// The high byte picks the page and the low byte the slot: 0x20AC goes to page 0x20,
			// slot 0xAC. Pages are allocated on first use, so ranges without glyphs cost nothing.
			extendedGlyphPage_t *&page = set->pages[c >> 8];
			if (page == nullptr) {
				page = static_cast<extendedGlyphPage_t *>(Mem_ClearedAlloc(sizeof(extendedGlyphPage_t)));
			}
			page->glyphs[c & 255] = glyphs[i];
			page->material = extended.material;
			page->present[c & 255] = 1;
			stored++;
		}
		info.extendedPages = set->pages;
		if (r_ttfFontDebug.GetBool()) {
			common->Printf("TTF font: '%s' %ipt extended atlas, %i of %i requested code points\n", name, s, stored,
			               static_cast<int>(requests.size()));
		}
	}
	if (produced < 3) {
		common->Warning("TTF font: '%s' only produced %i of 3 sizes; using the bitmap font", name, produced);
		return false;
	}
	return true;
}

namespace {

// The shelf walk of the fit test and the placement: false when a bitmap does not fit W x H.
template <typename Place>
bool ShelfWalk(const std::vector<atlasEntry_t> &entries, int pad, int W, int H, Place place) {
	// Places bitmaps left to right and opens a new shelf, below the tallest one so far, when the
	// next does not fit. At W = 128, padded widths 60, 60 and 20 put the third on a new shelf. The
	// same entries, pad and size always give the same places, which lets the placement rely on the
	// earlier fit test.
	int x = 0, y = 0, row = 0;
	for (size_t i = 0; i < entries.size(); i++) {
		const atlasEntry_t &e = entries[i];
		if (!e.rasterized || e.bitmap.data == nullptr) {
			continue;
		}
		const int w = e.bitmap.width + 2 * pad;
		const int h = e.bitmap.height + 2 * pad;
		if (w > W) {
			return false;
		}
		if (x + w > W) {
			y += row;
			x = 0;
			row = 0;
		}
		if (y + h > H) {
			return false;
		}
		place(i, x, y);
		x += w;
		row = std::max(row, h);
	}
	return true;
}

// One growth step of the atlas; false when the height would have to pass the limit.
bool GrowAtlas(int &W, int &H) {
	// Sides double in turn: 128x128, 256x128, 256x256. Capping H one below the limit makes a full
	// 4096x4096 atlas enter the height branch and be refused, instead of doubling its width to
	// 8192.
	if (std::min(H, ATLAS_MAX_SIZE - 1) < W) {
		if (H > ATLAS_MAX_SIZE - 1) {
			return false;
		}
		H *= 2;
	} else {
		W *= 2;
	}
	return true;
}

void FreeEntries(std::vector<atlasEntry_t> &entries) {
	// Releases the pixels before the entries themselves go. The destructor calls FreeGlyphBitmap
	// again on each entry, so this relies on that call leaving the bitmap empty.
	for (atlasEntry_t &e : entries) {
		kaTrueTypeFont::FreeGlyphBitmap(e.bitmap);
	}
}

// Whether the bitmaps the glyphs' stored boxes give at this scale could fit the largest atlas: a
// face can make every glyph as large as a bitmap may be, and rasterising them all first would keep
// gigabytes before the fit test refuses them.
bool AtlasCanFit(const kaTrueTypeFont *face, const uint32_t *codePoints, int count, float scale, int pad) {
	// Passing is necessary but not sufficient: shelves waste room, so the walk may still refuse
	// what the area allows. The sum is a double because many large boxes would overflow an int.
	const double most = static_cast<double>(ATLAS_MAX_SIZE) * ATLAS_MAX_SIZE;
	double area = 0.0;
	for (int i = 0; i < count; i++) {
		const int g = face->GlyphForCodepoint(static_cast<int>(codePoints[i]));
		int x0, y0, width, height;
		// Glyphs the rasteriser would refuse, or give no bitmap, take no room.
		if ((g == 0 && codePoints[i] != 0) || !face->GlyphBitmapBox(g, scale, x0, y0, width, height) || width == 0) {
			continue;
		}
		const int w = width + 2 * pad;
		const int h = height + 2 * pad;
		area += static_cast<double>(w) * h;
		if (w > ATLAS_MAX_SIZE || h > ATLAS_MAX_SIZE || area > most) {
			return false;
		}
	}
	return true;
}

// The packer once its resolution r and scale are settled: rasterising, the fit test, placing, the
// image and the material.
bool PackAtlas(const kaTrueTypeFont *face, const char *fontName, int pointSize, float r, float scale, int pad,
               const uint32_t *codePoints, int count, bool primary, const char *imageName, const char *materialName,
               glyphInfo_t *glyphs, bool *present, tzTTFAtlasResult_t &result);

} // namespace

bool R_TTFPackAtlas(const kaTrueTypeFont *face, const char *fontName, int pointSize, float resolution,
                    const uint32_t *codePoints, int count, bool primary, const char *imageName,
                    const char *materialName, glyphInfo_t *glyphs, bool *present, tzTTFAtlasResult_t &result) {
	// Set before any check, so a refused call leaves no material from an earlier one and still
	// reports the requested resolution.
	result = tzTTFAtlasResult_t{nullptr, 0.0f, 0.0f, 0, resolution};
	if (count < 1 || face == nullptr || codePoints == nullptr || glyphs == nullptr) {
		return false;
	}
	float r = resolution;
	// Room on each side of a bitmap so linear filtering does not pick up a neighbour. At r = 2.25,
	// 12 points get 3 + 3 = 6 texels and 48 points get 3 + 2 = 5. It is not recomputed if r is
	// lowered below, so it stays wide enough.
	const int pad = (r < 1.0f ? 1 : static_cast<int>(std::ceil(r))) +
	                static_cast<int>(std::ceil(pointSize > 12 ? r / 2.0f : r));
	float scale = face->ScaleForPixelHeight(static_cast<float>(pointSize) * r);
	double area = 0.0;
	for (int i = 0; i < count; i++) {
		const int g = face->GlyphForCodepoint(static_cast<int>(codePoints[i]));
		ttGlyphMetrics_s m;
		if (g == 0 || !face->GetGlyphMetrics(g, m) || m.xMin >= m.xMax || m.yMin >= m.yMax) {
			continue;
		}
		// An estimate from the outline boxes, made before anything is rasterised; the extra 2
		// allows for rounding to whole pixels at both edges.
		area += (static_cast<double>(m.xMax - m.xMin) * scale + 2.0 + 2.0 * pad) *
		        (static_cast<double>(m.yMax - m.yMin) * scale + 2.0 + 2.0 * pad);
	}
	if (1.25 * area > ATLAS_TARGET_AREA) {
		// Area grows with the square of the resolution, hence the root: at r = 4 with a padded
		// estimate four times the target, r becomes 2. It never goes below 1, so a large set may
		// still exceed the target.
		r = std::max(1.0f, static_cast<float>(r * std::sqrt(ATLAS_TARGET_AREA / (1.25 * area))));
		scale = face->ScaleForPixelHeight(static_cast<float>(pointSize) * r);
	}
	result.resolution = r;
	// Written as a negated test so that a NaN scale is refused as well.
	if (!(scale > 0.0f)) {
		return false;
	}
	if (!AtlasCanFit(face, codePoints, count, scale, pad)) {
		common->Warning("TTF font: '%s' %ipt does not fit a %ix%i atlas", fontName, pointSize, ATLAS_MAX_SIZE,
		                ATLAS_MAX_SIZE);
		return false;
	}
	// What cannot be allocated refuses the atlas; a glyph whose buffers cannot be had is refused by
	// the rasteriser alone.
	try {
		return PackAtlas(face, fontName, pointSize, r, scale, pad, codePoints, count, primary, imageName, materialName,
		                 glyphs, present, result);
	} catch (const std::bad_alloc &) {
		common->Warning("TTF font: '%s' %ipt is out of memory", fontName, pointSize);
		return false;
	}
}

namespace {

bool PackAtlas(const kaTrueTypeFont *face, const char *fontName, int pointSize, float r, float scale, int pad,
               const uint32_t *codePoints, int count, bool primary, const char *imageName, const char *materialName,
               glyphInfo_t *glyphs, bool *present, tzTTFAtlasResult_t &result) {
	// The drawn quad reaches this many texels past the bitmap on each side, so soft edges are not
	// cut off. It is less than pad, so the quad never touches a neighbour's pixels.
	const float e = r >= 1.0f ? r - 1.0f : 0.0f;

	std::vector<atlasEntry_t> entries(static_cast<size_t>(count));
	atlasWork_t work;
	work.face = face;
	work.codePoints = codePoints;
	work.entries = entries.data();
	work.count = count;
	work.scale = scale;
	int workers = 0;
	if (atlasWorkerOverride >= 0) {
		workers = std::min(atlasWorkerOverride, 7);
	} else {
		// The processors this process may run on: under an affinity mask the machine's count would
		// start workers that only take turns on the same cores.
		const int hardware = AvailableProcessorCount();
		if (hardware >= 2 && count >= 128) {
			// Seven workers plus the calling thread make at most eight. With 8 processors, the 224
			// primary glyphs use all eight, while a list of 100 stays on the calling thread.
			workers = std::min(hardware - 1, 7);
		}
	}
	{
		std::vector<std::thread> threads;
		// Reserved up front so the vector need not grow while it holds running threads: an
		// exception there would destroy joinable threads, which ends the process.
		threads.reserve(static_cast<size_t>(workers));
		for (int i = 0; i < workers; i++) {
			// The threads that did start share the list with this one.
			try {
				threads.emplace_back(R_TTFForEachGlyphBlock, &work);
			} catch (const std::system_error &) {
				break;
			}
		}
		// The calling thread takes blocks too, so the list is finished even when no worker could
		// be started.
		R_TTFForEachGlyphBlock(&work);
		for (std::thread &t : threads) {
			t.join();
		}
	}

	int n = 0, maxW = 0, maxH = 0;
	double total = 0.0;
	for (const atlasEntry_t &entry : entries) {
		if (entry.rasterized && entry.bitmap.data != nullptr) {
			const int w = entry.bitmap.width + 2 * pad;
			const int h = entry.bitmap.height + 2 * pad;
			n++;
			maxW = std::max(maxW, w);
			maxH = std::max(maxH, h);
			total += static_cast<double>(w) * h;
		}
	}
	// A list of blanks or unmapped characters gives no bitmap and counts as failure, because there
	// is nothing to build an image from.
	if (n == 0) {
		FreeEntries(entries);
		return false;
	}

	int W = 128, H = 128;
	while (W < maxW && W < ATLAS_MAX_SIZE) {
		W *= 2;
	}
	while (H < maxH && H < ATLAS_MAX_SIZE) {
		H *= 2;
	}
	// Leaves a quarter more than the bitmaps' total area for the gaps at shelf ends and above
	// short glyphs. Reaching the size limit here is no failure yet; the shelf walk decides.
	while (static_cast<double>(W) * H < 1.25 * total) {
		if (!GrowAtlas(W, H)) {
			break;
		}
	}
	bool fits = false;
	for (int tries = 0; tries < 6; tries++) {
		if (ShelfWalk(entries, pad, W, H, [](size_t, int, int) {})) {
			fits = true;
			break;
		}
		// After the sixth walk the atlas is not grown again, so the warning names the size that
		// was really tested.
		if (tries == 5 || !GrowAtlas(W, H)) {
			break;
		}
	}
	if (!fits) {
		common->Warning("TTF font: '%s' %ipt does not fit a %ix%i atlas", fontName, pointSize, W, H);
		FreeEntries(entries);
		return false;
	}

	std::vector<uint8_t> coverage(static_cast<size_t>(W) * H, 0);
	const float unitsToPoints = static_cast<float>(pointSize) / static_cast<float>(face->unitsPerEm);
	for (int i = 0; i < count; i++) {
		const atlasEntry_t &entry = entries[i];
		if (!entry.valid) {
			continue;
		}
		// Advances are set apart from the placement because blanks have one but are never placed.
		// Their other fields keep what the caller supplied, so callers pass zeroed glyphs.
		glyphs[i].advance = static_cast<float>(entry.advance) * unitsToPoints;
		if (present != nullptr) {
			present[i] = entry.hasGlyph;
		}
	}
	ShelfWalk(entries, pad, W, H, [&](size_t i, int x, int y) {
		const ttGlyphBitmap_s &b = entries[i].bitmap;
		for (int row = 0; row < b.height; row++) {
			std::memcpy(&coverage[static_cast<size_t>(y + pad + row) * W + x + pad], b.data + row * b.width,
			            static_cast<size_t>(b.width));
		}
		glyphInfo_t &g = glyphs[i];
		// Texel sizes are divided by r to give units at the nominal point size. At r = 2, e is 1,
		// and a bitmap 18 texels wide gives (18 + 2) / 2 = 10. The texture rectangle is widened by
		// the same e, so the picture keeps its scale.
		const float fw = static_cast<float>(b.width) + 2.0f * e;
		const float fh = static_cast<float>(b.height) + 2.0f * e;
		g.width = fw / r;
		g.height = fh / r;
		g.left = (static_cast<float>(b.offsetX) - e) / r;
		// Bitmap offsets grow downwards from the baseline while top grows upwards, hence the sign:
		// offsetY -24 with e = 1 and r = 2 gives 12.5.
		g.top = -(static_cast<float>(b.offsetY) - e) / r;
		g.s0 = (static_cast<float>(x + pad) - e) / static_cast<float>(W);
		g.t0 = (static_cast<float>(y + pad) - e) / static_cast<float>(H);
		g.s1 = (static_cast<float>(x + pad) - e + fw) / static_cast<float>(W);
		g.t1 = (static_cast<float>(y + pad) - e + fh) / static_cast<float>(H);
		// Code points 128 to 159 are control characters in Unicode, so whatever a face draws there
		// must not widen the font's extents. Extended glyphs are not measured either.
		if (primary && !(codePoints[i] >= 128 && codePoints[i] <= 159)) {
			result.maxWidth = std::max(result.maxWidth, g.width);
			result.maxHeight = std::max(result.maxHeight, g.height);
		}
	});
	// The pixels now live in coverage. Freeing the bitmaps here lowers the memory held while the
	// upload makes further copies.
	FreeEntries(entries);

	kaImage *image = R_TTFUploadAtlasImage(imageName, W, H, coverage.data());
	if (image == nullptr) {
		return false;
	}
	if (r_ttfFontDebug.GetBool()) {
		char path[FONT_NAME_CHARS];
		kaStr::snPrintf(path, sizeof(path), "ttfatlas/%s.tga", imageName);
		WriteCoverageTGA(path, coverage.data(), W, H);
		common->Printf("TTF font: %s atlas %ix%i, %i glyphs, format=%i levels=%i\n", imageName, W, H, n, 1, 1);
	}

	kaStr text = materialName;
	// A single blended stage that samples the atlas and takes the text colour. Without picmip or
	// wrapping, small glyphs stay sharp and edges do not bleed across the sheet.
	text += "\n{\n\t{\n\t\tblend blend\n\t\tcolored\n\t\tnopicmip\n\t\tlinear\n\t\tclamp\n\t\tmap ";
	text += imageName;
	text += "\n\t}\n}\n";
	const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial(materialName, true) : nullptr;
	if (material == nullptr) {
		return false;
	}
	R_TTFInstallAtlasStage(material, text.c_str());
	bool known = false;
	// A repeated registration needs no second record, as the text depends only on the material and
	// image names. The record lets R_TTFRestoreAtlasMaterials rebuild the stage later.
	for (int i = 0; i < ttfAtlasMaterials.Num() && !known; i++) {
		known = ttfAtlasMaterials[i]->name.Icmp(materialName) == 0;
	}
	if (!known) {
		tzTTFAtlasMaterial *record = new tzTTFAtlasMaterial;
		record->name = materialName;
		record->imageName = imageName;
		record->text = text;
		ttfAtlasMaterials.Append(record);
	}
	if (r_ttfFontDebug.GetBool()) {
		const shaderStage_t *stage = material->GetStage(0);
		const kaImage *bound = stage != nullptr ? stage->texture.image : nullptr;
		common->Printf("TTF font: material '%s' stages=%i boundImage=%s %ix%i (atlas image %ix%i)\n", materialName,
		               material->GetNumStages(), bound != nullptr ? bound->GetName() : "<none>",
		               bound != nullptr ? bound->opts.width : -1, bound != nullptr ? bound->opts.height : -1, W, H);
	}
	result.material = material;
	result.numGlyphs = n;
	return true;
}

} // namespace

void R_TTFInstallAtlasStage(const kaMaterial *material, const char *text) {
	if (material == nullptr || text == nullptr) {
		return;
	}
	kaMaterial *m = Mutable(material);
	// The text becomes the declaration's own source and is also parsed at once, after the old data
	// is freed. The sort is set last because the generated text names none.
	m->SetText(text);
	m->FreeData();
	m->Parse(text, static_cast<int>(std::strlen(text)));
	m->SetSort(kaMaterial::SS_GUI);
}

kaImage *R_TTFUploadAtlasImage(const char *name, int width, int height, const uint8_t *coverage) {
	if (name == nullptr || width <= 0 || height <= 0 || coverage == nullptr || globalImages == nullptr) {
		return nullptr;
	}
	const size_t bytes = static_cast<size_t>(width) * height;
	// The copy is allocated before the record is touched, so running out of memory leaves an
	// earlier atlas of this name intact.
	uint8_t *copy = static_cast<uint8_t *>(Mem_TryAlloc(bytes));
	if (copy == nullptr) {
		return nullptr;
	}
	tzTTFAtlasImage *record = FindAtlasImage(name);
	const bool existed = record != nullptr;
	if (!existed) {
		record = new tzTTFAtlasImage;
		record->name = name;
		ttfAtlasImages.Append(record);
	}
	// Copied before the old buffer is freed, so a caller may even pass the record's own coverage.
	std::memcpy(copy, coverage, bytes);
	Mem_Free(record->coverage);
	record->coverage = copy;
	record->width = width;
	record->height = height;
	// The record must be complete and in the list by now, because R_TTFGenerateAtlasImage finds
	// its pixels there by the image's name. If the record existed before, the image may hold older
	// texels, so a reload is forced.
	kaImage *image = globalImages->ImageFromFunction(name, R_TTFGenerateAtlasImage);
	if (image != nullptr && existed) {
		image->Reload(true);
	}
	return image;
}

void R_TTFGenerateAtlasImage(kaImage *image) {
	if (image == nullptr) {
		return;
	}
	const tzTTFAtlasImage *record = FindAtlasImage(image->GetName());
	if (record == nullptr) {
		common->Error("TTF font: no retained atlas for %s", image->GetName());
		return;
	}
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = FMT_RGBA8;
	opts.width = record->width;
	opts.height = record->height;
	opts.numLevels = 1;
	image->AllocImage(opts, TF_LINEAR, TR_CLAMP);
	const size_t texels = static_cast<size_t>(record->width) * record->height;
	std::vector<uint8_t> rgba(texels * 4);
	for (size_t i = 0; i < texels; i++) {
		// White colour with coverage in alpha: 128 becomes (255, 255, 255, 128). Blending then
		// tints the glyph with the text colour without dark fringes at filtered edges.
		rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
		rgba[i * 4 + 3] = record->coverage[i];
	}
	image->SubImageUpload(0, 0, 0, 0, record->width, record->height, rgba.data());
}

bool R_BuildConsoleFontAtlas() {
	if (!R_UseScalableFonts()) {
		return false;
	}
	const kaTrueTypeFont *face = tzTTFFontManager::FindFace("fonts/bigchars");
	if (face == nullptr) {
		return false;
	}
	// Console cells are 16 units square: an upscale of 2 gives 32 pixel cells and a 512x512 sheet.
	// As the upscale stops at 6, cells reach 96 pixels and the sheet 1536.
	const int cell = std::clamp(static_cast<int>(std::ceil(16.0f * R_TTFUpscale())), 16, 256);
	// The face's whole line, ascent and descent, fits the square cell, the baseline as high as the
	// descent leaves room for: at a full em per cell the descenders and the underscore fell below it.
	const int ascent = std::max(face->ascent, 1);
	const int descent = std::max(-face->descent, 0);
	// With a 32 pixel cell, ascent 1536 and descent -512, the scale is 32 / 2048 = 1/64. The
	// descent takes 8 pixels, so the baseline lies 24 pixels below the cell's top.
	const float scale = static_cast<float>(cell) / static_cast<float>(ascent + descent);
	const int baseline = cell - static_cast<int>(std::ceil(static_cast<float>(descent) * scale));
	const int size = 16 * cell;
	std::vector<uint8_t> sheet;
	try {
		sheet.assign(static_cast<size_t>(size) * size, 0);
	} catch (const std::bad_alloc &) {
		common->Warning("TTF font: fonts/bigchars: no memory for the %ix%i console sheet", size, size);
		return false;
	}
	int drawn = 0;
	int oversized = 0;
	// The sheet is indexed by code page byte, not by Unicode value, so each byte is translated
	// first and one without a translation stands for itself. Bytes below 32 keep empty cells.
	for (int b = 32; b <= 255; b++) {
		uint32_t codePoint = LangDict_UnicodeForByte(b);
		if (codePoint == 0) {
			codePoint = static_cast<uint32_t>(b);
		}
		const int g = face->GlyphForCodepoint(static_cast<int>(codePoint));
		if (g == 0) {
			continue;
		}
		// Only what lands in its cell is kept: a glyph whose stored box is more than four cells across
		// is no console glyph, and rasterising it would cost what its size does (a hostile face can
		// make all 224 of them thousands of pixels square).
		int boxX, boxY, boxWidth, boxHeight;
		if (!face->GlyphBitmapBox(g, scale, boxX, boxY, boxWidth, boxHeight)) {
			continue;
		}
		if (boxWidth > 4 * cell || boxHeight > 4 * cell) {
			oversized++;
			continue;
		}
		ttGlyphBitmap_s bitmap;
		if (!face->RasterizeGlyph(g, scale, bitmap) || bitmap.data == nullptr) {
			// A blank glyph can succeed without pixels; it is freed and not counted, so a face
			// with nothing but blanks leaves the authored sheet in use.
			kaTrueTypeFont::FreeGlyphBitmap(bitmap);
			continue;
		}
		// The low four bits give the column and the high four the row: byte 65 (0x41) with 32
		// pixel cells starts at x = 32, y = 128.
		const int cellX = (b & 15) * cell;
		const int cellY = (b >> 4) * cell;
		const int x0 = cellX + bitmap.offsetX;
		const int y0 = cellY + baseline + bitmap.offsetY;
		for (int row = 0; row < bitmap.height; row++) {
			const int y = y0 + row;
			// Pixels outside the cell are dropped, since they would show up as stray marks in the
			// neighbouring character.
			if (y < cellY || y >= cellY + cell) {
				continue;
			}
			for (int col = 0; col < bitmap.width; col++) {
				const int x = x0 + col;
				if (x < cellX || x >= cellX + cell) {
					continue;
				}
				uint8_t &dst = sheet[static_cast<size_t>(y) * size + x];
				dst = std::max(dst, bitmap.data[row * bitmap.width + col]);
			}
		}
		kaTrueTypeFont::FreeGlyphBitmap(bitmap);
		drawn++;
	}
	if (oversized > 0) {
		common->Warning("TTF font: fonts/bigchars: %i glyphs larger than four %i px cells are left out of the console sheet",
		                oversized, cell);
	}
	if (drawn == 0) {
		return false;
	}
	kaImage *image = R_TTFUploadAtlasImage(CONSOLE_ATLAS_IMAGE, size, size, sheet.data());
	if (image == nullptr) {
		return false;
	}
	if (r_ttfFontDebug.GetBool()) {
		WriteCoverageTGA("ttfatlas/console.tga", sheet.data(), size, size);
	}
	const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial(CONSOLE_FONT_MATERIAL, false)
	                                                    : nullptr;
	if (material == nullptr) {
		return false;
	}
	shaderStage_t *stage = PlainImageStage(material);
	if (stage == nullptr) {
		common->Warning("TTF font: console material has no image stage to retarget");
		return false;
	}
	// Only the first retarget saves the image. On a rebuild the stage already samples the atlas,
	// and saving that would make shutdown restore the atlas instead of the authored picture.
	if (ttfConsoleMaterial == nullptr) {
		ttfConsoleMaterial = material;
		ttfConsoleOriginalImage = stage->texture.image;
	}
	stage->texture.image = image;
	material->SetSort(kaMaterial::SS_GUI);
	const shaderStage_t *check = material->GetStage(0);
	if (check != nullptr && check->texture.image == image) {
		common->Printf("TTF font: console sheet rebuilt at %ix%i (%i px cells, %i glyphs), '%s' now samples %s\n", size,
		               size, cell, drawn, CONSOLE_FONT_MATERIAL, image->GetName());
		return true;
	}
	common->Warning("TTF font: console material did not take the rebuilt sheet");
	return false;
}

void R_TTFRestoreAtlasMaterials() {
	if (declManager == nullptr) {
		return;
	}
	for (int i = 0; i < ttfAtlasMaterials.Num(); i++) {
		const tzTTFAtlasMaterial &record = *ttfAtlasMaterials[i];
		// Looks at the declaration without parsing it, so materials that still sample their atlas
		// are left alone. A missing one gives null, which fails the test and goes on to the lookup
		// below.
		const kaMaterial *decl =
			dynamic_cast<const kaMaterial *>(declManager->FindDeclWithoutParsing(DECL_MATERIAL, record.name.c_str(), false));
		auto samplesAtlas = [&record](const kaMaterial *m) {
			// The test compares image names rather than pointers, because the records keep only
			// names.
			const shaderStage_t *stage = m != nullptr && m->GetNumStages() > 0 ? m->GetStage(0) : nullptr;
			return stage != nullptr && stage->texture.image != nullptr &&
			       record.imageName.Icmp(stage->texture.image->GetName()) == 0;
		};
		if (samplesAtlas(decl)) {
			continue;
		}
		if (r_ttfFontDebug.GetBool()) {
			common->Printf("TTF font: restoring purged atlas material '%s'\n", record.name.c_str());
		}
		const kaMaterial *material = declManager->FindMaterial(record.name.c_str(), false);
		if (material == nullptr) {
			continue;
		}
		// FindMaterial may itself bring back a working stage; the stored text is installed only if
		// the material still does not sample its atlas.
		if (!samplesAtlas(material)) {
			R_TTFInstallAtlasStage(material, record.text.c_str());
		}
		material->SetSort(kaMaterial::SS_GUI);
	}
}

void R_ShutdownTrueTypeFonts(bool keepAtlasImages) {
	if (renderSystem != nullptr) {
		// Done first, while the materials and glyph pages that cached fonts refer to still exist.
		renderSystem->ResetRetainedFontCache();
	}
	if (ttfConsoleMaterial != nullptr && ttfConsoleOriginalImage != nullptr) {
		// The console material is not owned here and outlives the atlas, so it gets its authored
		// image back before the records go.
		if (shaderStage_t *stage = PlainImageStage(ttfConsoleMaterial)) {
			stage->texture.image = ttfConsoleOriginalImage;
		} else {
			common->Warning("TTF font: could not restore the authored console material image");
		}
	}
	ttfConsoleMaterial = nullptr;
	ttfConsoleOriginalImage = nullptr;
	for (int i = 0; i < ttfAtlasMaterials.Num(); i++) {
		delete ttfAtlasMaterials[i];
	}
	ttfAtlasMaterials.Clear();
	// Keeping the coverage copies lets R_TTFGenerateAtlasImage refill the images after a device
	// restart without rasterising again. Faces, pages and material records are dropped either way.
	if (!keepAtlasImages) {
		for (int i = 0; i < ttfAtlasImages.Num(); i++) {
			Mem_Free(ttfAtlasImages[i]->coverage);
			delete ttfAtlasImages[i];
		}
		ttfAtlasImages.Clear();
	}
	for (int i = 0; i < ttfPageSets.Num(); i++) {
		// The pages come from Mem_ClearedAlloc, so they go back through Mem_Free, while the set
		// that holds them was made with new.
		for (extendedGlyphPage_t *page : ttfPageSets[i]->pages) {
			Mem_Free(page);
		}
		delete ttfPageSets[i];
	}
	ttfPageSets.Clear();
	for (int i = 0; i < ttfFonts.Num(); i++) {
		// Entries for names that failed to load are removed as well, so those files are tried
		// again after a restart.
		delete ttfFonts[i]->font;
		delete ttfFonts[i];
	}
	ttfFonts.Clear();
}
