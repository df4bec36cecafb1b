/*
 * Runs groups of fixed cases through the text, key icon, clipping and cinematic bar helpers and
 * compares the results with numbers written into the tables. One report travels by reference
 * through the groups: a mismatch logs a warning and clears its pass flag, and the later cases
 * still run, so a single run can list several faults. The clip cases use bare device contexts,
 * while the marine cases start a full one and therefore save and restore the icon codes and font
 * that the GUIs share.
 */
#include "ui/FontParity.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "renderer/system/RenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/dc/DeviceContextText.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

// Checks, in the running client, that legacy GUI text and icons are measured, placed and clipped
// the way the shipped GUIs were laid out for. Every case works on its own records or on device
// contexts made here, so the GUIs on screen are left alone.

namespace {

// One quad for ClippedCoords: position, size and texture corners going in, the expected cull
// result, then the same eight values expected back under an "e" prefix. The tables fill it by
// position, so reordering the fields would silently change their meaning.
struct tzGlyphClipCase_t {
	const char *name;
	float x, y, w, h, s1, t1, s2, t2;
	bool culled;
	float ex, ey, ew, eh, es1, et1, es2, et2;
};

// An absolute limit, used alike for screen units and for texture coordinates that run from 0 to 1.
// The expected decimals in the tables are rounded, so an exact comparison would fail.
const float MEASURE_TOLERANCE = 0.001f;

// A text of the loading screen, right-aligned against the title bar's edge at 626.
const char *const LOADING_TITLE = "Entering the Emberfall";

// Collects the outcome of many checks. The flag starts true and can only go to false, so a later
// success never hides an earlier failure.
class kaParityReport {
public:
	void Count(const char *label, int was, int expected) {
		if (was != expected) {
			common->Warning("uiFontParitySelfTest: %s was %d, expected %d", label, was, expected);
			passed = false;
		}
	}
	// Goes through Count, so a failed flag is logged as 0 or 1.
	void Flag(const char *label, bool was, bool expected) { Count(label, was ? 1 : 0, expected ? 1 : 0); }
	void Measure(const char *label, float was, float expected) {
		// Written as a negated "within tolerance" so that a NaN, for which every ordered
		// comparison is false, counts as a failure; a plain "greater than" test would let it pass.
		if (!(std::fabs(was - expected) <= MEASURE_TOLERANCE)) {
			common->Warning("uiFontParitySelfTest: %s was %.6f, expected %.6f", label, static_cast<double>(was),
			                static_cast<double>(expected));
			passed = false;
		}
	}
	// Fails without a message, for a caller whose details have already been logged by another
	// report.
	void Fail() { passed = false; }
	bool Passed() const { return passed; }

private:
	bool passed = true;
};

bool velMor_CheckGlyphClipCase(kaDeviceContext &dc, const tzGlyphClipCase_t &c, kaParityReport &report) {
	// ClippedCoords changes its arguments in place, so it works on copies and the case keeps its
	// inputs.
	float x = c.x, y = c.y, w = c.w, h = c.h, s1 = c.s1, t1 = c.t1, s2 = c.s2, t2 = c.t2;
	const bool culled = dc.ClippedCoords(&x, &y, &w, &h, &s1, &t1, &s2, &t2);
	// A report of its own tells whether this one case failed, even when the shared report had
	// failed before. Its warnings are logged at once; only the verdict is passed on at the end.
	kaParityReport local;
	char label[128];
	// Each call overwrites the same buffer, so a returned label holds only until the next call.
	// That is enough here, because every check uses its label before the following one is built.
	auto named = [&](const char *field) {
		std::snprintf(label, sizeof(label), "%s %s", c.name, field);
		return label;
	};
	local.Flag(named("result"), culled, c.culled);
	local.Measure(named("x"), x, c.ex);
	local.Measure(named("y"), y, c.ey);
	local.Measure(named("w"), w, c.ew);
	local.Measure(named("h"), h, c.eh);
	local.Measure(named("s1"), s1, c.es1);
	local.Measure(named("t1"), t1, c.et1);
	local.Measure(named("s2"), s2, c.es2);
	local.Measure(named("t2"), t2, c.et2);
	if (!local.Passed()) {
		report.Fail();
	}
	return local.Passed();
}

// The whole table under the given clip rectangles, on a context of its own.
void RunClipCases(const kaRectangle *rects, int rectCount, const tzGlyphClipCase_t *cases, int caseCount,
                  kaParityReport &report) {
	std::unique_ptr<kaDeviceContext> dc(new kaDeviceContext);
	// This context never gets Init, so the clip cases need neither materials nor fonts. Clipping
	// is turned on explicitly because the results depend on it.
	dc->EnableClipping(true);
	for (int i = 0; i < rectCount; i++) {
		// Pushed in array order, outermost first. The rectangles are never popped, since the
		// context goes away with the function.
		dc->PushClipRect(rects[i]);
	}
	for (int i = 0; i < caseCount; i++) {
		velMor_CheckGlyphClipCase(*dc, cases[i], report);
	}
}

void SetSizeName(fontInfo_t &size, const char *name) {
	// The copy is bounded by the size of the name field, so a long name is cut rather than written
	// past it.
	kaStr::Copynz(size.name, name, sizeof(size.name));
}

// The font counts as TrueType only if all three of its sizes do: two "ttf/" names beside one
// ".fontdat" name must still give false.
void AtlasProportionCases(kaParityReport &report) {
	struct {
		const char *label;
		const char *names[3];
		bool trueType;
	} const cases[] = {
	    {"scalable atlases are proportional", {"ttf/marine_12", "ttf/marine_24", "ttf/marine_48"}, true},
	    {"retail atlases are not proportional",
	     {"fonts/english/marine_12.fontdat", "fonts/english/marine_24.fontdat", "fonts/english/marine_48.fontdat"},
	     false},
	    {"mixed atlases are not proportional", {"ttf/marine_12", "ttf/marine_24", "fonts/english/marine_48.fontdat"},
	     false},
	};
	std::unique_ptr<fontInfoEx_t> font(new fontInfoEx_t);
	for (const auto &c : cases) {
		// Clearing the record for each case keeps anything from the previous one out of the
		// answer.
		std::memset(font.get(), 0, sizeof(fontInfoEx_t));
		SetSizeName(font->size12, c.names[0]);
		SetSizeName(font->size24, c.names[1]);
		SetSizeName(font->size48, c.names[2]);
		report.Flag(c.label, velMor_FontIsTrueType(*font), c.trueType);
	}
}

// Uses a hand-made font with three glyphs, so the expected numbers can be worked out without any
// font file.
void InkAndBackingCases(kaParityReport &report) {
	std::unique_ptr<fontInfo_t> size(new fontInfo_t);
	std::memset(size.get(), 0, sizeof(fontInfo_t));
	size->pointSize = 12.0f;
	SetSizeName(*size, "fonts/english/marine_12.fontdat");
	report.Flag("marine small glyph clip pad", velMor_UsesSmallMarineClipPad(size.get()), true);

	// The ascent is the largest top, 10 from 'H'. The descent is the largest height minus top: 10
	// - 10 = 0 for 'H' and 9 - 7 = 2 for 'g'. The space has no height, so its top of 99 must be
	// ignored.
	size->glyphs[static_cast<unsigned char>('H')].height = 10.0f;
	size->glyphs[static_cast<unsigned char>('H')].top = 10.0f;
	size->glyphs[static_cast<unsigned char>('g')].height = 9.0f;
	size->glyphs[static_cast<unsigned char>('g')].top = 7.0f;
	size->glyphs[static_cast<unsigned char>(' ')].height = 0.0f;
	size->glyphs[static_cast<unsigned char>(' ')].top = 99.0f;
	tzTextInkExtents_t ink;
	velMor_FontInkExtents(size.get(), ink);
	report.Measure("font ink ascent", ink.ascent, 10.0f);
	report.Measure("font ink descent", ink.descent, 2.0f);

	kaRectangle box;
	// With a scale of 2, a pad of 3 and a text width of 40, x is 100 - 3 = 97 and the width 40 + 2
	// * 3 = 46. The top is 50 - 10 * 2 - 3 = 27, and the height (10 + 2) * 2 + 2 * 3 = 30.
	const bool built = velMor_TextBackingRect(100.0f, 50.0f, 2.0f, 3.0f, 40.0f, ink, 0.0f, box);
	report.Flag("text background rect built", built, true);
	report.Measure("text background x", box.x, 97.0f);
	report.Measure("text background y", box.y, 27.0f);
	report.Measure("text background width", box.w, 46.0f);
	report.Measure("text background height", box.h, 30.0f);
}

// The two characters after "^ik" or "^iK" are a hexadecimal key number: "20" is 32, "bb" is 187
// and "c5" is 197. The capital K asks for the larger icon, 1.5 against 0.99, and "zz" is not
// hexadecimal, so it must be refused.
void KeyBindingCases(kaParityReport &report) {
	struct {
		const char *text;
		const char *decodedLabel;
		const char *valueLabel;
		const char *ratioLabel; // null: the ratio is not checked
		bool decoded;
		int key;
		float ratio;
	} const escapes[] = {
	    {"^ik20", "keyboard binding escape decoded", "keyboard binding escape value", "inline binding height ratio",
	     true, 32, 0.99f},
	    {"^iK20", "prompt binding escape decoded", "prompt binding escape value", "prompt binding height ratio", true,
	     32, 1.5f},
	    {"^ikbb", "mouse binding escape decoded", "mouse binding escape value", nullptr, true, 187, 0.0f},
	    {"^ikc5", "controller binding escape decoded", "controller binding escape value", nullptr, true, 197, 0.0f},
	    {"^ikzz", "malformed binding escape rejected", nullptr, nullptr, false, 0, 0.0f},
	};
	for (const auto &e : escapes) {
		int key = 0;
		float ratio = 0.0f;
		const bool decoded = velMor_ExtractKeyBindingIcon(e.text, key, ratio);
		report.Flag(e.decodedLabel, decoded, e.decoded);
		// A null label leaves the value unchecked, as for the malformed escape, which has no key
		// to compare.
		if (e.valueLabel != nullptr) {
			report.Count(e.valueLabel, key, e.key);
		}
		if (e.ratioLabel != nullptr) {
			report.Measure(e.ratioLabel, ratio, e.ratio);
		}
	}

	// A repeat prefix followed by a binding: "^N3" takes 3 characters and "^ik20" another 5, so
	// resolving the pair must consume 8 and leave the text at the icon escape.
	const char *repeated = "^N3^ik20";
	int kind = 0;
	const int escape = kaStr::IsEscape(repeated, &kind);
	tzTextEscape_t resolved;
	// Cleared first, so that if no escape is found the checks below fail on zeros instead of
	// reading indeterminate values.
	std::memset(&resolved, 0, sizeof(resolved));
	if (escape > 0) {
		velMor_ResolveTextEscape(repeated, escape, kind, resolved);
	}
	report.Count("binding repeat count", resolved.repeat, 3);
	report.Count("binding repeat source length", resolved.consumed, 8);
	report.Count("binding repeat payload type", resolved.kind, S_ESCAPE_ICON);
	int key = 0;
	float ratio = 0.0f;
	// Short-circuits on a null text, in which case key stays 0 and both payload checks fail.
	const bool payload = resolved.text != nullptr && velMor_ExtractKeyBindingIcon(resolved.text, key, ratio);
	report.Flag("binding repeat payload decoded", payload, true);
	report.Count("binding repeat payload value", key, 32);

	struct {
		const char *label;
		int key;
		int kind;
	} const kinds[] = {
	    {"keyboard binding presentation kind", 32, 0},
	    {"mouse wheel presentation kind", 196, 2},
	    {"controller dpad presentation kind", 205, 5},
	};
	for (const auto &k : kinds) {
		tzKeyBindingIconInfo_t info;
		velMor_GetKeyBindingIconInfo(k.key, info);
		report.Count(k.label, info.kind, k.kind);
	}
}

// A context of its own sets the shared icon codes back to the built-in ones, and the fonts it
// registers may move the shared font list; the GUIs' codes and their context's font are put back
// when it is gone.
class kaSharedGuiKeeper {
public:
	// The code list is copied, not referenced, because the shared one is about to change. The font
	// place is asked for only if the GUIs have a device context.
	kaSharedGuiKeeper() : saved(kaStr::iconEscapeCodes), shared(uiManagerLocal.GetDC()) {
		if (shared != nullptr) {
			shared->ActiveFontPlace(fontEntry, fontSize);
		}
	}
	~kaSharedGuiKeeper() {
		// Cleared before the saved codes are registered again in their old order, so codes left by
		// the test's context do not stay among them.
		kaStr::ClearIconEscapeCodes();
		for (int i = 0; i < saved.Num(); i++) {
			kaStr::RegisterIconEscapeCode(saved[i].c_str());
		}
		if (shared != nullptr) {
			shared->SetActiveFontPlace(fontEntry, fontSize);
		}
	}

private:
	kaList<kaStr> saved;
	kaDeviceContext *shared;
	// Both start at -1 through these initializers, which run before the constructor body asks the
	// context for its place.
	int fontEntry = -1;
	int fontSize = -1;
};

// Checks real marine glyph metrics and the atlas image against retail numbers. It returns without
// failing when TrueType fonts are in use or the marine font file is not installed.
void MarineHudCases(kaParityReport &report, bool retail) {
	if (!retail) {
		return;
	}
	// Must be declared before the context: locals are destroyed in reverse order, so the shared
	// state is restored after the context is gone, on the early returns as well.
	const kaSharedGuiKeeper keepShared;
	std::unique_ptr<kaDeviceContext> dc(new kaDeviceContext);
	// A device context takes its art from the materials: before the declarations are up (a
	// renderer booted early) there is none to make and no font to register.
	const bool declsReady = declManager != nullptr && declManager->GetDeclTypeFromName("material") == DECL_MATERIAL;
	int marine = -1;
	// If this is false, marine stays -1 and the branch below decides between a skip and a failure.
	if (declsReady) {
		dc->Init();
		marine = dc->FindFont("fonts/marine");
	}
	if (marine < 0) {
		// Without the game's marine artwork there is nothing to compare with; a font file that is
		// there but does not register is a fault.
		if (fileSystem == nullptr || fileSystem->ReadFile("fonts/english/marine_12.fontdat", nullptr, nullptr) < 0) {
			common->Printf("uiFontParitySelfTest: skipping marine font cases, no marine glyph source is installed\n");
			return;
		}
		// A fixed false against true, there to log the warning and fail the run.
		report.Flag("hud radio marine font registered", false, true);
		return;
	}
	report.Flag("hud radio marine font registered", true, true);
	dc->SetFont(marine);

	const float radio = 0.2f;
	// The row checks below build on this height, so a wrong value here shows up again in their
	// baselines and glyph positions.
	const int lineHeight = dc->MaxCharHeight(radio);
	report.Count("hud radio marine line height", lineHeight, 11);
	report.Count("hud radio incoming width", dc->TextWidth("incoming", radio, 0), 57);
	report.Count("hud radio transmission width", dc->TextWidth("transmission", radio, 0), 84);
	report.Count("hud radio communication width", dc->TextWidth("communication", radio, 0), 92);
	const int title = dc->TextWidth(LOADING_TITLE, 0.36f, 0, -2.0f);
	report.Count("loading title visual width", title, 223);
	// The screen position that follows from the width: 626 - 223 = 403.
	report.Count("loading title right align x", 626 - title, 403);
	report.Count("hud radio incoming text height", dc->TextHeight("incoming", radio, 0), 5);

	// The height of a glyph as drawn at this scale. For "incoming" the baseline is 8 + 11 = 19, so
	// the glyph starts at 19 - 5.6625 = 13.3375, and its bottom lies 19 - 18 = 1 below its row.
	const float glyphHeight = 5.6625f;
	struct {
		const char *word;
		float top;
		float rowBottom;
		int baseline;
		float glyphY;
	} const lines[] = {
	    {"incoming", 8.0f, 18.0f, 19, 13.3375f},
	    {"transmission", 15.0f, 25.0f, 26, 20.3375f},
	};
	char label[128];
	for (const auto &l : lines) {
		std::snprintf(label, sizeof(label), "hud radio %s baseline", l.word);
		report.Count(label, static_cast<int>(l.top + static_cast<float>(lineHeight)), l.baseline);
	}
	for (const auto &l : lines) {
		const float glyphY = l.top + static_cast<float>(lineHeight) - glyphHeight;
		const float bottom = glyphY + glyphHeight;
		std::snprintf(label, sizeof(label), "hud radio %s glyph y", l.word);
		report.Measure(label, glyphY, l.glyphY);
		std::snprintf(label, sizeof(label), "hud radio %s glyph bottom", l.word);
		report.Measure(label, bottom, static_cast<float>(l.baseline));
		std::snprintf(label, sizeof(label), "hud radio %s unclipped overhang", l.word);
		report.Measure(label, bottom - l.rowBottom, 1.0f);
	}
	// A HUD line's glyphs under two full-screen parents are drawn whole.
	const kaRectangle screens[2] = {kaRectangle(0.0f, 0.0f, 640.0f, 480.0f), kaRectangle(0.0f, 0.0f, 640.0f, 480.0f)};
	for (const auto &l : lines) {
		const float glyphY = l.top + static_cast<float>(lineHeight) - glyphHeight;
		std::snprintf(label, sizeof(label), "hud radio %s parent clip", l.word);
		// The expected half repeats the input half, so any trimming at all is a failure. The name
		// points into label, which is safe to reuse because the case check formats into a buffer
		// of its own.
		const tzGlyphClipCase_t clip = {label,      547.1125f, glyphY,    6.7875f,   glyphHeight, 0.0742188f,
		                                0.5078125f, 0.1073608f, 0.5631104f, false,     547.1125f,   glyphY,
		                                6.7875f,    glyphHeight, 0.0742188f, 0.5078125f, 0.1073608f, 0.5631104f};
		RunClipCases(screens, 2, &clip, 1, report);
	}

	kaStr language = cvarSystem != nullptr ? cvarSystem->GetCVarString("sys_lang") : "";
	velMor_NormalizeFontLanguage(language);
	// An empty language would give a path with no folder name, so English stands in for it.
	if (language.IsEmpty()) {
		language = "english";
	}
	// The atlas's material is named after its glyph table, without the extension.
	kaStr atlas = va("fonts/%s/marine_12.fontdat", language.c_str());
	atlas.StripFileExtension();
	// The false argument asks for no default material, so a missing atlas comes back as null and
	// is reported.
	const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial(atlas.c_str(), false) : nullptr;
	report.Flag("hud radio marine atlas material", material != nullptr, true);
	// Zeroed so that, if the image cannot be looked up, the format and mip checks below fail
	// instead of reading indeterminate values. One missing atlas can thus log several warnings.
	materialImageInfo_s info{};
	const bool available =
	    material != nullptr && renderSystem != nullptr && renderSystem->GetMaterialStageImageInfo(material, 0, info);
	report.Flag("hud radio marine atlas image", available, true);
	report.Flag("hud radio marine atlas format", info.atlasFormat, true);
	report.Flag("hud radio marine atlas color format", info.atlasColorFormat, true);
	report.Count("hud radio marine atlas mip levels", info.mipLevels, 4);
}

// Checks the bars around a 16:9 picture in 640 x 480 units. At 4:3 the picture is 640 * 9 / 16 =
// 360 high, leaving 60 above and below. At 2560 x 1080 with the aspect kept, the canvas is about
// 1137.78 wide and the picture 853.33, leaving 142.22 a side. Stretched, 640 units span 2560
// pixels, so the picture's 1920 pixels are 480 units and each pillar 80.
void CinematicCases(kaParityReport &report) {
	// These are indexes into the values array in the loop below, so the two must keep the same
	// order.
	enum { TOP_H, BOTTOM_Y, VISIBLE_W, VISIBLE_H, LEFT_W, RIGHT_W };
	struct {
		const char *label;
		bool aspect;
		float vw, vh;
		int what;
		float expected;
	} const cases[] = {
	    {"4:3 cinematic top bar height", true, 640, 480, TOP_H, 60.0f},
	    {"4:3 cinematic bottom bar y", true, 640, 480, BOTTOM_Y, 420.0f},
	    {"4:3 cinematic visible width", true, 640, 480, VISIBLE_W, 640.0f},
	    {"4:3 cinematic visible height", true, 640, 480, VISIBLE_H, 360.0f},
	    {"4:3 cinematic left pillar width", true, 640, 480, LEFT_W, 0.0f},
	    {"tall cinematic top bar height", true, 1080, 1920, TOP_H, 388.88889f},
	    {"tall cinematic bottom bar y", true, 1080, 1920, BOTTOM_Y, 420.0f},
	    {"tall cinematic visible height", true, 1080, 1920, VISIBLE_H, 360.0f},
	    {"tall cinematic left pillar width", true, 1080, 1920, LEFT_W, 0.0f},
	    {"16:9 cinematic top bar height", true, 1920, 1080, TOP_H, 0.0f},
	    {"16:9 cinematic left pillar width", true, 1920, 1080, LEFT_W, 0.0f},
	    {"16:9 cinematic visible width", true, 1920, 1080, VISIBLE_W, 853.33333f},
	    {"ultrawide cinematic top bar height", true, 2560, 1080, TOP_H, 0.0f},
	    {"ultrawide cinematic left pillar width", true, 2560, 1080, LEFT_W, 142.22223f},
	    {"ultrawide cinematic right pillar width", true, 2560, 1080, RIGHT_W, 142.22223f},
	    {"ultrawide cinematic visible width", true, 2560, 1080, VISIBLE_W, 853.33333f},
	    {"stretched 16:9 cinematic top bar height", false, 1920, 1080, TOP_H, 0.0f},
	    {"stretched 16:9 cinematic left pillar width", false, 1920, 1080, LEFT_W, 0.0f},
	    {"stretched ultrawide cinematic left pillar width", false, 2560, 1080, LEFT_W, 80.0f},
	    {"stretched ultrawide cinematic visible width", false, 2560, 1080, VISIBLE_W, 480.0f},
	};
	for (const auto &c : cases) {
		kaRectangle top, bottom, left, right, picture;
		// On the 1080 x 1920 view the canvas is about 1137.78 units high, 328.89 of them above the
		// 480-unit screen. The top bar covers those plus the usual 60, which gives 388.89.
		velMor_CalcCinematic16x9Bars(640.0f, 480.0f, c.vw, c.vh, c.aspect, top, bottom, left, right, picture);
		const float values[] = {top.h, bottom.y, picture.w, picture.h, left.w, right.w};
		report.Measure(c.label, values[c.what], c.expected);
	}
}

void GlyphClipCases(kaParityReport &report) {
	// With a single rectangle pushed, the expected result is an untouched glyph, although it
	// starts 10 units left of the rectangle. The other cases therefore push a full-screen
	// rectangle first, so that the second one clips.
	const kaRectangle base[1] = {kaRectangle(100.0f, 100.0f, 50.0f, 40.0f)};
	const tzGlyphClipCase_t skip = {"retail base clip skip", 90, 110, 20, 10, 0, 0, 1, 1, false,
	                                90,                      110, 20, 10, 0, 0, 1, 1};
	RunClipCases(base, 1, &skip, 1, report);

	// Clipping must trim the texture in proportion. A glyph at x 90, 20 wide, loses 10 units at
	// the edge at 100, so s1 moves from 0 to 10 / 20 = 0.5. One that starts exactly on the right
	// edge, 100 + 50 = 150, is culled with a width of 0.
	const kaRectangle nested[2] = {kaRectangle(0.0f, 0.0f, 640.0f, 480.0f), kaRectangle(100.0f, 100.0f, 50.0f, 40.0f)};
	const tzGlyphClipCase_t table[] = {
	    {"glyph partial left clip", 90, 110, 20, 10, 0, 0, 1, 1, false, 100, 110, 10, 10, 0.5f, 0, 1, 1},
	    {"glyph partial right clip", 140, 110, 20, 10, 0, 0, 1, 1, false, 140, 110, 10, 10, 0, 0, 0.5f, 1},
	    {"glyph partial top clip", 110, 90, 10, 20, 0, 0, 1, 1, false, 110, 100, 10, 10, 0, 0.5f, 1, 1},
	    {"glyph partial bottom clip", 110, 130, 10, 20, 0, 0, 1, 1, false, 110, 130, 10, 10, 0, 0, 1, 0.5f},
	    {"glyph exact right edge cull", 150, 110, 10, 10, 0, 0, 1, 1, true, 150, 110, 0, 10, 0, 0, 0, 1},
	    {"glyph exact bottom edge cull", 110, 140, 10, 10, 0, 0, 1, 1, true, 110, 140, 10, 0, 0, 0, 1, 0},
	};
	RunClipCases(nested, 2, table, static_cast<int>(sizeof(table) / sizeof(table[0])), report);

	// A widened canvas: the inner rectangle reaches past the 640 x 480 screen on both sides.
	const kaRectangle expanded[2] = {kaRectangle(0.0f, 0.0f, 640.0f, 480.0f),
	                                 kaRectangle(-106.66664f, 0.0f, 853.33325f, 480.0f)};
	struct {
		const char *name;
		float x, y, w, h;
		float ex, ew, es1, es2;
		bool checkT;
	} const cases[] = {
	    {"expanded partial clip", -110, 10, 10, 20, -106.66664f, 6.666641f, 0.33333588f, 1.0f, true},
	    {"expanded inside clip", -100, 10, 20, 20, -100.0f, 20.0f, 0.0f, 1.0f, false},
	};
	std::unique_ptr<kaDeviceContext> dc(new kaDeviceContext);
	dc->EnableClipping(true);
	dc->PushClipRect(expanded[0]);
	dc->PushClipRect(expanded[1]);
	char label[128];
	for (const auto &c : cases) {
		float x = c.x, y = c.y, w = c.w, h = c.h, s1 = 0.0f, t1 = 0.0f, s2 = 1.0f, t2 = 1.0f;
		const bool culled = dc->ClippedCoords(&x, &y, &w, &h, &s1, &t1, &s2, &t2);
		std::snprintf(label, sizeof(label), "%s result", c.name);
		report.Flag(label, culled, false);
		std::snprintf(label, sizeof(label), "%s x", c.name);
		report.Measure(label, x, c.ex);
		std::snprintf(label, sizeof(label), "%s width", c.name);
		report.Measure(label, w, c.ew);
		std::snprintf(label, sizeof(label), "%s s1", c.name);
		report.Measure(label, s1, c.es1);
		std::snprintf(label, sizeof(label), "%s s2", c.name);
		report.Measure(label, s2, c.es2);
		// Only the first case checks the vertical texture range, which a purely horizontal cut
		// must leave at 0 to 1.
		if (c.checkT) {
			std::snprintf(label, sizeof(label), "%s t1", c.name);
			report.Measure(label, t1, 0.0f);
			std::snprintf(label, sizeof(label), "%s t2", c.name);
			report.Measure(label, t2, 1.0f);
		}
	}
}

} // namespace

// Needs common to be up, since skips and failures are printed through it. The groups run
// regardless of earlier failures.
bool UI_FontParity_RunSelfTest() {
	kaParityReport report;
	// Without a cvar system the retail fonts are assumed. Only the marine group depends on this;
	// the others run either way.
	const bool retail = cvarSystem == nullptr || !cvarSystem->GetCVarBool("r_useTrueTypeFonts");
	if (!retail) {
		common->Printf("uiFontParitySelfTest: skipping retail atlas parity cases, r_useTrueTypeFonts is enabled; set "
		               "it to 0 to run them\n");
	}
	AtlasProportionCases(report);
	InkAndBackingCases(report);
	KeyBindingCases(report);
	MarineHudCases(report, retail);
	CinematicCases(report);
	GlyphClipCases(report);
	// A skipped marine group does not clear the flag, so this message can follow a skip notice.
	if (report.Passed()) {
		common->Printf("uiFontParitySelfTest passed: retail glyph metrics, atlas upload, icon and key-bind sizing, "
		               "cursor handling, alignment, aspect expansion, and clipping are stable\n");
	}
	return report.Passed();
}
