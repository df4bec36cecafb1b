// GUI font registration: the bitmap tables and their fill rules, the atlas resolution, face lookup,
// TrueType registration of DejaVu Sans (atlases checked against the rasteriser's own glyphs on the
// recording image store), the console sheet and the atlases' life across purges and restarts.

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ChildPeakMemory.h"
#include "support/ConsoleSystems.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"
#include "support/RecordingImageStorage.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Registers GUI fonts against known input and compares the results with values worked out
// separately. One fixture swaps in an in-memory file system and a null declaration manager, so
// made-up glyph tables reach tr.RegisterFont without materials. The other fills a scratch game
// folder with real faces and uses real declarations plus images on a recording store, so that
// atlas pixels can be read back. Both replace engine globals in SetUp and put them back in
// TearDown, after R_DoneFreeType has shut the font code down with the replacements still in place.
// The second also loads its own copy of the sans face, whose rasterised glyphs are the expected
// atlas content.
const char dejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char dejaVuMonoBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

std::string ReadBytes(const std::string &path) {
	// A file that can't be opened gives an empty string, not an error, so a missing system font
	// shows up later as a failed load or registration.
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A glyph table whose values tell its size apart: glyph 'A' is pointSize / 2 wide and pointSize
// high, every other glyph smaller.
std::string Fontdat(float pointSize, int bytes = TZ_FONTDAT_BYTES) {
	// The table is 256 glyphs of nine 4-byte values, then four values for the whole font, then
	// four zero bytes: 2308 * 4 + 4 = 9236 bytes. Glyph g therefore starts at byte g * 36 and the
	// trailing values at byte 9216, which the tests that patch single floats rely on.
	std::vector<float> floats(256 * 9 + 4, 0.0f);
	for (int g = 0; g < 256; g++) {
		floats[g * 9 + 0] = pointSize / 4.0f;
		floats[g * 9 + 1] = pointSize / 4.0f;
		floats[g * 9 + 2] = pointSize / 3.0f;
	}
	// 'A' has to stay the largest glyph in both directions, because the tests read the expected
	// maxima from it: a 24-point table gives a maximum width of 12 and a maximum height of 24.
	floats['A' * 9 + 0] = pointSize / 2.0f;
	floats['A' * 9 + 1] = pointSize;
	// The first trailing value comes back as pointSize and the second as lineHeight, so a 24-point
	// table reports 24 and 30. The point size is what tells the tests which table a slot was
	// filled from.
	floats[256 * 9 + 0] = pointSize;
	floats[256 * 9 + 1] = pointSize * 1.25f;
	floats[256 * 9 + 2] = pointSize;
	floats[256 * 9 + 3] = pointSize * 0.25f;
	std::string out(reinterpret_cast<const char *>(floats.data()), floats.size() * 4);
	out.append(4, '\0');
	// Cuts the table short or pads it with zeros to the requested length, so a table of the wrong
	// length still starts with believable values and can't be refused for its contents.
	out.resize(static_cast<size_t>(bytes), '\0');
	return out;
}

// The bitmap path over an in-memory file system, without faces or materials.
class FontdatTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedDecls = declManager;
		declManager = &decls;
		savedEngineFiles = fileSystem;
		fileSystem = &files;
	}
	void TearDown() override {
		// The font code is shut down before the globals go back, while fileSystem and declManager
		// still point at the members it worked with.
		R_DoneFreeType(false);
		fileSystem = savedEngineFiles;
		declManager = savedDecls;
	}
	bool Register(const char *name, fontInfoEx_t &font) { return tr.RegisterFont(name, font); }

	ScopedConsoleSystems console;
	NullDeclManager decls;
	kaDeclManager *savedDecls = nullptr;
	FakeFileSystem files;
	// Declared after files, which it is built on, so it is also destroyed before it.
	ScopedFileSystem scopedFiles{files};
	kaFileSystem *savedEngineFiles = nullptr;
};

// Counts the whole-file reads asked of it: a table longer than a table is refused by its length.
class WholeReadCountingFiles : public FakeFileSystem {
public:
	int ReadFile(const char *path, void **buffer, long *stamp = nullptr) override {
		// A call with a null buffer isn't counted, since it hands no contents back. The "_24."
		// filter leaves out the 48-point table, which the test does expect to be read.
		wholeReads += buffer != nullptr && std::string(path).find("_24.") != std::string::npos ? 1 : 0;
		return FakeFileSystem::ReadFile(path, buffer, stamp);
	}
	int wholeReads = 0;
};

TEST_F(FontdatTest, TablesOfAnyOtherLengthAreIgnored) {
	// One byte short, one byte long and a full mebibyte: the first two sit on either side of the
	// accepted 9236, and the last would be costly to read before being refused.
	for (int bytes : {9235, 9237, 1 << 20}) {
		WholeReadCountingFiles local;
		fileSystem = &local;
		local.AddFile("fonts/x_24.fontdat", Fontdat(24.0f, bytes));
		local.AddFile("fonts/x_48.fontdat", Fontdat(48.0f));
		fontInfoEx_t font;
		ASSERT_TRUE(Register("fonts/x", font)) << bytes;
		// Only the 48-point table counts: all three sizes are its copies.
		EXPECT_EQ(font.size24.pointSize, 48.0f) << bytes;
		EXPECT_EQ(font.size12.pointSize, 48.0f) << bytes;
		EXPECT_EQ(local.wholeReads, 0) << bytes;
		// local ends with this pass of the loop, so the global must stop pointing at it first.
		fileSystem = &files;
	}
}

TEST_F(FontdatTest, OnlyTheMiddleSizeGivesThreeIdenticalSizesWithTheirMaxima) {
	files.AddFile("fonts/x_24.fontdat", Fontdat(24.0f));
	fontInfoEx_t font;
	ASSERT_TRUE(Register("fonts/x", font));
	// The whole structures are compared byte for byte, so the filled sizes are full copies of the
	// 24-point one, its name and point size included, and nothing is rescaled to 12 or 48.
	EXPECT_EQ(std::memcmp(&font.size12, &font.size24, sizeof(fontInfo_t)), 0);
	EXPECT_EQ(std::memcmp(&font.size48, &font.size24, sizeof(fontInfo_t)), 0);
	EXPECT_STREQ(font.size24.name, "fonts/x_24.fontdat");
	EXPECT_EQ(font.size24.isTrueType, 0);
	EXPECT_EQ(font.size24.lineHeight, 30.0f);
	EXPECT_EQ(font.size24.glyphs[0x41].height, 24.0f);
	for (float v : {font.maxWidth12, font.maxWidth24, font.maxWidth48}) {
		EXPECT_EQ(v, 12.0f);
	}
	for (float v : {font.maxHeight12, font.maxHeight24, font.maxHeight48}) {
		EXPECT_EQ(v, 24.0f);
	}
	// The bitmap path fills in the maxima of each size but leaves the overall maxima at zero and
	// the overall name empty.
	EXPECT_EQ(font.maxHeight, 0.0f);
	EXPECT_EQ(font.maxWidth, 0.0f);
	EXPECT_STREQ(font.name, "");
}

TEST_F(FontdatTest, EveryMaskFillsTheMissingSizesFromTheTable) {
	// Which present size each of 12, 24 and 48 comes from.
	const float expected[8][3] = {{0, 0, 0},    {12, 12, 12}, {24, 24, 24}, {12, 24, 24},
	                              {48, 48, 48}, {12, 48, 48}, {24, 24, 48}, {12, 24, 48}};
	// Bit 0 of the mask stands for the 12-point table, bit 1 for 24 and bit 2 for 48. A missing 24
	// comes from 48 before 12, and a missing 12 or 48 comes from 24 before the far size. Mask 5
	// has 12 and 48 present, so the middle slot takes 48 and the row reads 12, 48, 48. Mask 0 has
	// no table at all and is left to the test for a missing font.
	for (int mask = 1; mask <= 7; mask++) {
		FakeFileSystem local;
		fileSystem = &local;
		const int sizes[3] = {12, 24, 48};
		for (int i = 0; i < 3; i++) {
			if (mask & (1 << i)) {
				local.AddFile(("fonts/m_" + std::to_string(sizes[i]) + ".fontdat").c_str(),
				              Fontdat(static_cast<float>(sizes[i])));
			}
		}
		fontInfoEx_t font;
		ASSERT_TRUE(Register("fonts/m", font)) << mask;
		const fontInfo_t *got[3] = {&font.size12, &font.size24, &font.size48};
		const float maxW[3] = {font.maxWidth12, font.maxWidth24, font.maxWidth48};
		const float maxH[3] = {font.maxHeight12, font.maxHeight24, font.maxHeight48};
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(got[i]->pointSize, expected[mask][i]) << "mask " << mask << " slot " << i;
			// The maxima have to follow the table that filled the slot, not the slot's nominal
			// size: with mask 4 the 12-point slot reports a width of 24 and a height of 48.
			EXPECT_EQ(maxW[i], expected[mask][i] / 2.0f) << "mask " << mask << " slot " << i;
			EXPECT_EQ(maxH[i], expected[mask][i]) << "mask " << mask << " slot " << i;
		}
		fileSystem = &files;
	}
}

TEST_F(FontdatTest, NoTableWarnsAndFails) {
	fontInfoEx_t font;
	// Filled with a nonzero pattern first, so the zero point size at the end shows that a failed
	// registration still clears the caller's structure.
	std::memset(&font, 0x5a, sizeof(font));
	EXPECT_FALSE(Register("x", font));
	EXPECT_TRUE(Common().Warned("RegisterFont: couldn't find font: 'x'")) << Common().WarningLines();
	EXPECT_EQ(font.size12.pointSize, 0.0f);
}

// A name too long for the path buffer would be cut to another file's name.
TEST_F(FontdatTest, ANameTooLongForItsPathFindsNoTable) {
	const std::string name(1100, 'a');
	// The planted file has the name that 1100 letters would leave after being cut to a 1024-byte
	// buffer with its terminator. If the name were cut instead of refused, this valid table would
	// be found and Register would succeed.
	files.AddFile(std::string(1023, 'a').c_str(), Fontdat(24.0f));
	fontInfoEx_t font;
	EXPECT_FALSE(Register(name.c_str(), font));
	EXPECT_TRUE(Common().Warned("RegisterFont: couldn't find font: 'aaaa")) << Common().WarningLines();
}

// A table holding a NaN or an infinity would put it into the GUI's layout: that size counts as
// missing and is filled from another.
TEST_F(FontdatTest, ATableHoldingANonFiniteValueCountsAsMissing) {
	const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
	                     -std::numeric_limits<float>::infinity()};
	// The first offset is the height of 'A', at 65 * 36 + 4 = 2344, and the second is the third of
	// the four values after the glyphs. Both parts of the table must be checked for the bad value
	// to be caught in each case.
	const int offsets[] = {'A' * 36 + 4, 9216 + 8};
	for (float value : bad) {
		for (int offset : offsets) {
			FakeFileSystem local;
			fileSystem = &local;
			std::string table = Fontdat(12.0f);
			std::memcpy(&table[static_cast<size_t>(offset)], &value, 4);
			local.AddFile("fonts/n_12.fontdat", table);
			local.AddFile("fonts/n_24.fontdat", Fontdat(24.0f));
			fontInfoEx_t font;
			ASSERT_TRUE(Register("fonts/n", font));
			// The 12-point slot takes everything from the good 24-point table, its maxima
			// included, so no part of the damaged table is kept.
			EXPECT_EQ(font.size12.pointSize, 24.0f) << value << " at " << offset;
			EXPECT_EQ(font.maxHeight12, 24.0f);
			fileSystem = &files;
		}
	}
	// With the damaged table as the only one there is nothing to fill from, so registration fails
	// just as it does with no file. The NaN sits in glyph 0 this time, the very start of the
	// table.
	FakeFileSystem local;
	fileSystem = &local;
	std::string table = Fontdat(12.0f);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	std::memcpy(&table[4], &nan, 4);
	local.AddFile("fonts/n_12.fontdat", table);
	fontInfoEx_t font;
	EXPECT_FALSE(Register("fonts/n", font));
	EXPECT_TRUE(Common().Warned("RegisterFont: couldn't find font: 'fonts/n'"));
	fileSystem = &files;
}

TEST_F(FontdatTest, UpscaleFollowsTheUiHeightWithinItsClamp) {
	const glDeviceConfig_s saved = glConfig;
	struct upscaleCase_t {
		int uiHeight;
		int videoHeight;
		float resolution;
		float expected;
	};
	const upscaleCase_t cases[] = {
	    {480, 0, 1.0f, 1.0f},   {2160, 0, 1.0f, 4.5f}, {4320, 0, 1.0f, 6.0f},  {960, 0, 0.0f, 2.0f},
	    {2160, 0, 0.0f, 4.5f},  {960, 0, 2.0f, 4.0f},  {240, 0, 1.0f, 1.0f},   {0, 1440, 1.0f, 3.0f},
	    {0, 0, 1.0f, 1.0f},     {2160, 0, -3.0f, 4.5f}, {2160, 0, 0.5f, 2.25f},
	};
	// The factor is the UI height over 480, times the resolution, held between 1 and 6. So 2160
	// gives 4.5, 4320 gives 9 and is cut to 6, and 240 gives 0.5 and is raised to 1. A resolution
	// of zero or less counts as 1, which is why 2160 with -3 is still 4.5. With no UI height the
	// window height is used, 1440 giving 3, and with neither the factor is 1.
	for (const upscaleCase_t &c : cases) {
		glConfig = glDeviceConfig_s{};
		glConfig.uiViewport[3] = c.uiHeight;
		glConfig.windowHeight = c.videoHeight;
		EXPECT_FLOAT_EQ(R_TTFUpscaleWithResolution(c.resolution), c.expected)
		    << c.uiHeight << " " << c.videoHeight << " " << c.resolution;
	}
	// Through the cvar, whose range stops at 0.25.
	glConfig = glDeviceConfig_s{};
	// 1920 over 480 is a factor of 4 before the resolution is applied, which keeps both results
	// below inside the clamp's limits.
	glConfig.uiViewport[3] = 1920;
	{
		ScopedCVar resolution(r_ttfFontResolution, "0.5");
		EXPECT_FLOAT_EQ(R_TTFUpscale(), 2.0f);
	}
	{
		// 4 * 0.25 = 1. Had the zero reached the calculation it would have counted as a resolution
		// of 1 and given 4, so the result shows that the cvar's own range was applied first.
		ScopedCVar resolution(r_ttfFontResolution, "0");
		EXPECT_FLOAT_EQ(R_TTFUpscale(), 1.0f) << "0 is held at the range's 0.25";
	}
	glConfig = saved;
}

TEST_F(FontdatTest, FindFaceTriesTheLanguageFolderThenTheFontsFolderAndRemembersFailure) {
	files.AddFile("fonts/chain.ttf", ReadBytes(dejaVuSans));
	const kaTrueTypeFont *face = tzTTFFontManager::FindFace("fonts/english/chain");
	ASSERT_NE(face, nullptr);
	// The read log fixes the order as well as the candidates: the path as given comes first, then
	// the same file name with the language folder dropped.
	EXPECT_EQ(files.readLog, "fonts/english/chain.ttf\nfonts/chain.ttf\n");
	EXPECT_NE(Common().Output().find("TTF font: loaded fonts/chain.ttf ("), std::string::npos) << Common().Output();
	// The same face, under either separator and any extension, reads nothing more.
	EXPECT_EQ(tzTTFFontManager::FindFace("fonts\\english\\chain.ttf"), face);

	// Cleared so that the log holds just the reads of the next lookup.
	files.readLog.clear();
	EXPECT_EQ(tzTTFFontManager::FindFace("fonts/english/missing"), nullptr);
	EXPECT_EQ(files.readLog, "fonts/english/missing.ttf\nfonts/missing.ttf\n");
	files.readLog.clear();
	EXPECT_EQ(tzTTFFontManager::FindFace("fonts/english/missing"), nullptr);
	// The remembered failure is found under other letter case and with the extension written out,
	// so names are normalised before they are looked up.
	EXPECT_EQ(tzTTFFontManager::FindFace("FONTS/english/MISSING.TTF"), nullptr);
	EXPECT_EQ(files.readLog, "");
	// One slash or none: there is only the one candidate.
	EXPECT_EQ(tzTTFFontManager::FindFace("fonts/lone"), nullptr);
	// Dropping a folder from a name with one slash would leave no fonts folder, so the name isn't
	// tried a second time.
	EXPECT_EQ(files.readLog, "fonts/lone.ttf\n");
}

// The face file is found but its contents can't be parsed, so the failure comes from loading it,
// not from the search. Registration still succeeds, from the table alone.
TEST_F(FontdatTest, AnUnusableFaceWarnsAndFallsBackToTheTables) {
	files.AddFile("fonts/x.ttf", "not a font at all");
	files.AddFile("fonts/x_24.fontdat", Fontdat(24.0f));
	fontInfoEx_t font;
	ASSERT_TRUE(Register("fonts/x", font));
	EXPECT_TRUE(Common().Warned("TTF font: 'fonts/x.ttf' is not a usable TrueType file")) << Common().WarningLines();
	EXPECT_EQ(font.size24.isTrueType, 0);
}

// The engine's declarations and the renderer's images over a scratch game folder holding the
// demo's faces.
class FontRegistrationTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		// A window and UI height of 480 make the upscale factor 1, so a 24-point atlas holds
		// glyphs rasterised at 24 pixels and they can be compared directly with bitmaps made at
		// the point size.
		glConfig.isInitialized = true;
		glConfig.windowHeight = 480;
		glConfig.uiViewport[3] = 480;
		savedImages = globalImages;
		globalImages = &images;
		// The faces, the console material and the language are all in place before the declaration
		// manager is initialised below.
		Put("fonts/sans.ttf", ReadBytes(dejaVuSans));
		Put("fonts/bigchars.ttf", ReadBytes(dejaVuMonoBold));
		Put("materials/console.mtr", "fonts/english/bigchars\n{\n\tsort gui\n\t{\n\t\tblend blend\n\t\tmap "
		                             "fonts/english/bigchars.tga\n\t}\n}\n");
		cvarSystem->SetCVarString("sys_lang", "english");
		declManagerLocal.Init();
		ASSERT_TRUE(sans.Load(reinterpret_cast<const unsigned char *>(ReadBytes(dejaVuSans).data()),
		                      static_cast<int>(ReadBytes(dejaVuSans).size())));
	}
	void TearDown() override {
		// Undoes what single tests may have changed, the worker count and the language, so that
		// the next test starts from the defaults. The code page is synchronised after the language
		// is put back, since it follows sys_lang.
		R_TTFSetAtlasWorkerOverride(-1);
		R_DoneFreeType(false);
		cvarSystem->SetCVarString("sys_lang", "english");
		R_SyncFontCodePage();
		// The images are purged and shut down while globalImages still points at this manager and
		// the recording store is still installed.
		images.PurgeAllImages();
		images.Shutdown();
		globalImages = savedImages;
		glConfig = savedConfig;
		DeclFixture::TearDown();
	}

	// The coverage of a rectangle of a recorded RGBA atlas (alpha), top row first.
	static std::vector<uint8_t> AtlasRect(const std::vector<uint8_t> &rgba, int atlasWidth, int x, int y, int w,
	                                      int h) {
		std::vector<uint8_t> out;
		for (int row = 0; row < h; row++) {
			for (int col = 0; col < w; col++) {
				// Four bytes a texel with the coverage in the last one. The index is widened to
				// size_t before the multiplication by the atlas width.
				out.push_back(rgba[(static_cast<size_t>(y + row) * atlasWidth + x + col) * 4 + 3]);
			}
		}
		return out;
	}
	std::vector<uint8_t> Glyph(int codePoint, float scale, ttGlyphBitmap_s &b) const {
		EXPECT_TRUE(sans.RasterizeGlyph(sans.GlyphForCodepoint(codePoint), scale, b));
		// The result is a copy. The bitmap in b stays with the caller, who must free it with
		// FreeGlyphBitmap.
		std::vector<uint8_t> out(b.data, b.data + b.width * b.height);
		return out;
	}
	// Every drawn glyph's rectangle of the atlas holds exactly its bitmap (r = 1: no margin).
	void ExpectGlyphsAtTheirCoverage(const glyphInfo_t *glyphs, const uint32_t *codePoints, int count,
	                                 const kaMaterial *material, float pointSize) {
		ASSERT_NE(material, nullptr);
		ASSERT_GE(material->GetNumStages(), 1);
		const kaImage *image = material->GetStage(0)->texture.image;
		ASSERT_NE(image, nullptr);
		const std::vector<uint8_t> rgba = RecordedLevel0(*image);
		const int W = image->opts.width;
		const int H = image->opts.height;
		ASSERT_EQ(rgba.size(), static_cast<size_t>(W) * H * 4);
		int checked = 0;
		for (int i = 0; i < count; i++) {
			const glyphInfo_t &g = glyphs[i];
			// Glyph 0 is the face's answer for a code it doesn't map. Such a code must draw
			// nothing, so a zero width is expected in place of the missing-glyph box.
			if (sans.GlyphForCodepoint(static_cast<int>(codePoints[i])) == 0) {
				EXPECT_EQ(g.width, 0.0f) << codePoints[i];
				continue;
			}
			ttGlyphBitmap_s b;
			const std::vector<uint8_t> expected = Glyph(static_cast<int>(codePoints[i]), sans.ScaleForPixelHeight(pointSize), b);
			// A glyph such as the space exists and rasterises successfully but has no pixels, so
			// there is no rectangle in the atlas to compare.
			if (b.data == nullptr) {
				EXPECT_EQ(g.width, 0.0f) << codePoints[i];
				kaTrueTypeFont::FreeGlyphBitmap(b);
				continue;
			}
			// The texture coordinates are fractions of the atlas size, so multiplying and rounding
			// gives back the whole texel. Truncating could land one texel short when the float
			// product falls just under it.
			const int x = static_cast<int>(std::lround(g.s0 * W));
			const int y = static_cast<int>(std::lround(g.t0 * H));
			EXPECT_EQ(static_cast<int>(std::lround(g.s1 * W)) - x, b.width) << codePoints[i];
			EXPECT_EQ(static_cast<int>(std::lround(g.t1 * H)) - y, b.height) << codePoints[i];
			EXPECT_EQ(g.width, static_cast<float>(b.width));
			EXPECT_EQ(g.left, static_cast<float>(b.offsetX));
			// The bitmap's offset grows downwards from the baseline while the glyph's top grows
			// upwards, hence the change of sign: a bitmap starting 17 rows above the baseline has
			// offsetY -17 and top 17.
			EXPECT_EQ(g.top, static_cast<float>(-b.offsetY));
			EXPECT_EQ(AtlasRect(rgba, W, x, y, b.width, b.height), expected) << "code point " << codePoints[i];
			kaTrueTypeFont::FreeGlyphBitmap(b);
			checked++;
		}
		// Guards against a pass in which each code was skipped and no pixels were compared.
		EXPECT_GT(checked, 0);
	}
	// The names come in the order of the records, which the tests rely on when they pick a record
	// by its index.
	static std::vector<std::string> AtlasNames() {
		std::vector<std::string> names;
		for (int i = 0; i < R_TTFAtlasImages().Num(); i++) {
			names.push_back(R_TTFAtlasImages()[i]->name.c_str());
		}
		return names;
	}
	// The 224 codes of the main atlas. Element i is code 32 + i, so this list runs in step with a
	// glyph array that starts at glyphs[32].
	static std::vector<uint32_t> Primary() {
		std::vector<uint32_t> codes;
		for (uint32_t c = 32; c < 256; c++) {
			codes.push_back(c);
		}
		return codes;
	}

	glDeviceConfig_s savedConfig;
	kaImageManager *savedImages = nullptr;
	// Declared before images, so the recording store is in place before the image manager is built
	// and outlives it.
	ScopedRecordingImageStorage storage;
	kaImageManager images;
	kaTrueTypeFont sans;
};

TEST_F(FontRegistrationTest, SansRegistersThreeTrueTypeSizesWithAtlasesHoldingTheirGlyphs) {
	fontInfoEx_t font;
	ASSERT_TRUE(tr.RegisterFont("fonts/sans", font)) << Common().WarningLines();
	const fontInfo_t *sizes[3] = {&font.size12, &font.size24, &font.size48};
	const char *names[3] = {"ttf/fonts_sans_12", "ttf/fonts_sans_24", "ttf/fonts_sans_48"};
	const std::vector<uint32_t> codes = Primary();
	ttGlyphMetrics_s notdef;
	// Glyph 0's advance is in font units, 2048 to the em, so the loop below scales it by points /
	// 2048 for each size.
	ASSERT_TRUE(sans.GetGlyphMetrics(0, notdef));
	for (int i = 0; i < 3; i++) {
		const fontInfo_t &s = *sizes[i];
		const float points = static_cast<float>(TZ_TTF_SLOTS[i]);
		EXPECT_EQ(s.isTrueType, 1);
		EXPECT_STREQ(s.name, names[i]);
		EXPECT_EQ(s.pointSize, points);
		// 1901 and 483 are the face's ascent and descent in font units. At 24 points they give
		// about 22.28 and 5.66, so a line height of 27.94.
		EXPECT_FLOAT_EQ(s.ascent, 1901.0f * points / 2048.0f);
		EXPECT_FLOAT_EQ(s.descent, 483.0f * points / 2048.0f);
		EXPECT_FLOAT_EQ(s.lineHeight, s.ascent + s.descent);
		// The universal ranges are asked for in every language.
		ASSERT_NE(s.extendedPages, nullptr);
		// The page index is the code point divided by 256 and the slot is the remainder, so page 1
		// slot 0 is U+0100 and page 4 starts at U+0400.
		ASSERT_NE(s.extendedPages[1], nullptr);
		EXPECT_TRUE(s.extendedPages[1]->present[0x00]) << "U+0100";
		EXPECT_EQ(s.extendedPages[4], nullptr) << "no Cyrillic for English";
		ASSERT_NE(s.material, nullptr);
		EXPECT_EQ(s.material->GetSort(), kaMaterial::SS_GUI);
		for (int c = 0; c < 32; c++) {
			EXPECT_EQ(s.glyphs[c].advance, 0.0f);
		}
		// 127-159 have no glyph in DejaVu Sans: glyph 0's advance, nothing drawn.
		for (int c = 127; c < 160; c++) {
			EXPECT_FLOAT_EQ(s.glyphs[c].advance, notdef.advance * points / 2048.0f) << c;
			EXPECT_EQ(s.glyphs[c].width, 0.0f);
			EXPECT_EQ(s.glyphs[c].s1, 0.0f);
		}
		ExpectGlyphsAtTheirCoverage(&s.glyphs[32], codes.data(), 224, s.material, points);
	}
	// Padding 2 at r = 1: the first drawn glyph ('!') sits two texels in from the corner.
	const kaImage *atlas = font.size24.material->GetStage(0)->texture.image;
	EXPECT_FLOAT_EQ(font.size24.glyphs[0x21].s0 * atlas->opts.width, 2.0f);
	EXPECT_FLOAT_EQ(font.size24.glyphs[0x21].t0 * atlas->opts.height, 2.0f);
	EXPECT_STREQ(atlas->GetName(), "_ttfatlas_fonts_sans_24");
	// The console sheet is made first, and then each size adds its main atlas followed by its
	// extended one.
	EXPECT_EQ(AtlasNames(), (std::vector<std::string>{"_ttfconsolefont", "_ttfatlas_fonts_sans_12",
	                                                  "_ttfatlasx_fonts_sans_12", "_ttfatlas_fonts_sans_24",
	                                                  "_ttfatlasx_fonts_sans_24", "_ttfatlas_fonts_sans_48",
	                                                  "_ttfatlasx_fonts_sans_48"}));
}

TEST_F(FontRegistrationTest, CodesFrom128To159NeverRaiseAMaximum) {
	// The same face with 0x80 mapped to the full block, taller and wider than every other glyph.
	const std::string remapped = root + "/remapped.ttf";
	PythonLines(R"(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
for table in f['cmap'].tables:
    if table.isUnicode():
        table.cmap[0x80] = 'block'
f.save(sys.argv[2])
)",
	            {dejaVuSans, remapped});
	// Registered under its own name, so it gets its own atlases and the two fonts can be compared
	// side by side.
	Put("fonts/blocky.ttf", ReadBytes(remapped));
	fontInfoEx_t plain, blocky;
	ASSERT_TRUE(tr.RegisterFont("fonts/sans", plain));
	ASSERT_TRUE(tr.RegisterFont("fonts/blocky", blocky));
	// Shows first that the remapped glyph really is drawn and really is taller than the plain
	// maximum. Without that, the equal maxima below would prove nothing about leaving the code
	// out.
	EXPECT_GT(blocky.size24.glyphs[0x80].height, plain.maxHeight24);
	EXPECT_GT(blocky.size24.glyphs[0x80].width, 0.0f);
	EXPECT_EQ(blocky.maxHeight24, plain.maxHeight24);
	EXPECT_EQ(blocky.maxWidth24, plain.maxWidth24);
	EXPECT_EQ(blocky.maxHeight48, plain.maxHeight48);
}

TEST_F(FontRegistrationTest, ABackslashNameSharesTheAtlasesOfTheSlashName) {
	fontInfoEx_t a, b;
	ASSERT_TRUE(tr.RegisterFont("fonts/sans", a));
	ASSERT_TRUE(tr.RegisterFont("fonts\\sans", b));
	EXPECT_STREQ(b.size12.name, "ttf/fonts_sans_12");
	EXPECT_EQ(a.size12.material, b.size12.material);
	// One console sheet and two atlases for each of three sizes. A separate set for the second
	// spelling would make 13.
	EXPECT_EQ(AtlasNames().size(), 7u);
}

TEST_F(FontRegistrationTest, RegisteringAgainReusesTheAtlasRecordsAndReloadsTheirImages) {
	// Russian is chosen so that page 4, the Cyrillic one, exists and can be followed through the
	// second registration.
	cvarSystem->SetCVarString("sys_lang", "russian");
	fontInfoEx_t first;
	ASSERT_TRUE(tr.RegisterFont("fonts/sans", first));
	const std::vector<tzTTFAtlasImage *> records(R_TTFAtlasImages().Ptr(),
	                                             R_TTFAtlasImages().Ptr() + R_TTFAtlasImages().Num());
	ASSERT_EQ(records.size(), 7u) << "the console sheet, three main and three extended atlases";
	const kaImage *atlas = first.size24.material->GetStage(0)->texture.image;
	const uint64_t generation = atlas->storageGeneration;
	const tzTTFPageSet *set = R_TTFFindPageSet("_ttfatlasx_fonts_sans_24");
	ASSERT_NE(set, nullptr);
	const extendedGlyphPage_t *page4 = set->pages[4];
	ASSERT_NE(page4, nullptr);
	// Copied by value, because the page is kept at the same address and registering again may
	// write to it. Comparing through the pointer alone would compare the page with itself.
	const extendedGlyphPage_t before = *page4;

	fontInfoEx_t second;
	ASSERT_TRUE(tr.RegisterFont("fonts/sans", second));
	// The records are compared by address, so both a replaced record and an added one would fail
	// here.
	EXPECT_EQ(std::vector<tzTTFAtlasImage *>(R_TTFAtlasImages().Ptr(),
	                                          R_TTFAtlasImages().Ptr() + R_TTFAtlasImages().Num()),
	          records);
	EXPECT_EQ(second.size24.material->GetStage(0)->texture.image, atlas);
	EXPECT_GT(atlas->storageGeneration, generation) << "the image was made again from the new coverage";
	EXPECT_EQ(R_TTFFindPageSet("_ttfatlasx_fonts_sans_24"), set);
	EXPECT_EQ(set->pages[4], page4);
	EXPECT_EQ(std::memcmp(&before, page4, sizeof(before)), 0);
	EXPECT_EQ(std::memcmp(&first.size24.glyphs, &second.size24.glyphs, sizeof(first.size24.glyphs)), 0);
}

TEST_F(FontRegistrationTest, RussianGetsTheCyrillicBlockAndTheUniversalRangesTheFaceMaps) {
	cvarSystem->SetCVarString("sys_lang", "russian");
	ScopedCVar debug(r_ttfFontDebug, "1");
	fontInfoEx_t font;
	ASSERT_TRUE(tr.RegisterFont("fonts/sans", font));
	ASSERT_NE(font.size24.extendedPages, nullptr);
	extendedGlyphPage_t *const *pages = font.size24.extendedPages;
	// Lists what the registration should ask the face for with Russian set: the 256 codes of the
	// Cyrillic block and then the universal ranges. Its length must match the requested count in
	// the log line checked at the end.
	std::vector<uint32_t> requested;
	for (uint32_t c = 0x0400; c <= 0x04FF; c++) {
		requested.push_back(c);
	}
	for (const auto &range : TZ_TTF_UNIVERSAL_RANGES) {
		for (uint32_t c = range[0]; c <= range[1]; c++) {
			requested.push_back(c);
		}
	}
	int mapped = 0;
	for (uint32_t c : requested) {
		const bool has = sans.GlyphForCodepoint(static_cast<int>(c)) != 0;
		const extendedGlyphPage_t *page = pages[c >> 8];
		// A page that was never made counts as the code being absent, so this holds both ways:
		// mapped codes must be present and unmapped ones must not be.
		EXPECT_EQ(page != nullptr && page->present[c & 255] != 0, has) << std::hex << c;
		mapped += has ? 1 : 0;
	}
	ASSERT_NE(pages[4], nullptr);
	ASSERT_TRUE(pages[4]->present[0x10]);
	EXPECT_NE(pages[4]->material, nullptr);
	EXPECT_NE(pages[4]->material, font.size24.material);
	EXPECT_STREQ(pages[4]->material->GetName(), "_ttfatlasx_fonts_sans_24");
	// Slot 0x10 of page 4 is U+0410 itself: its rectangle holds that glyph.
	const uint32_t a = 0x0410;
	// One code and one glyph are passed, starting at the slot itself, since the helper pairs
	// glyphs[i] with codePoints[i].
	ExpectGlyphsAtTheirCoverage(&pages[4]->glyphs[0x10], &a, 1, pages[4]->material, 24.0f);
	const std::string line = "TTF font: 'fonts/sans' 24pt extended atlas, " + std::to_string(mapped) + " of " +
	                         std::to_string(requested.size()) + " requested code points\n";
	EXPECT_NE(Common().Output().find(line), std::string::npos) << Common().Output();
}

TEST_F(FontRegistrationTest, TheWorkersAndTheCallingThreadPackTheSameAtlas) {
	const std::vector<uint32_t> codes = Primary();
	std::vector<uint8_t> coverage[2];
	std::vector<glyphInfo_t> glyphs[2];
	const int workers[2] = {0, 7};
	for (int run = 0; run < 2; run++) {
		R_TTFSetAtlasWorkerOverride(workers[run]);
		glyphs[run].assign(codes.size(), glyphInfo_t{});
		tzTTFAtlasResult_t result;
		// Each run packs under its own name, so the second doesn't reuse the first one's record
		// and both coverages come from separate work.
		const std::string name = "_ttfatlas_pack" + std::to_string(run);
		ASSERT_TRUE(R_TTFPackAtlas(&sans, "pack", 48, 1.5f, codes.data(), static_cast<int>(codes.size()), true,
		                           name.c_str(), name.c_str(), glyphs[run].data(), nullptr, result));
		EXPECT_EQ(result.numGlyphs, 189) << "224 less the 33 unmapped codes, the space and the no-break space";
		// The atlas just packed is the last record, as its name is new.
		const tzTTFAtlasImage *record = R_TTFAtlasImages()[R_TTFAtlasImages().Num() - 1];
		coverage[run].assign(record->coverage, record->coverage + record->width * record->height);
	}
	// Coverage and glyph rectangles must both match to the byte, so neither the placement nor the
	// pixels may depend on the order in which workers finish.
	EXPECT_EQ(coverage[0], coverage[1]);
	EXPECT_EQ(std::memcmp(glyphs[0].data(), glyphs[1].data(), glyphs[0].size() * sizeof(glyphInfo_t)), 0);
}

TEST_F(FontRegistrationTest, AnAtlasThatCannotFitWarnsAndFails) {
	// Sixteen block elements at 1200 pixels an em: three cells a row and two rows of 4096 x 4096.
	std::vector<uint32_t> codes;
	for (uint32_t c = 0x2580; c < 0x2590; c++) {
		codes.push_back(c);
	}
	std::vector<glyphInfo_t> glyphs(codes.size(), glyphInfo_t{});
	tzTTFAtlasResult_t result;
	EXPECT_FALSE(R_TTFPackAtlas(&sans, "huge", 1200, 1.0f, codes.data(), static_cast<int>(codes.size()), true,
	                            "_ttfatlas_huge", "_ttfatlas_huge", glyphs.data(), nullptr, result));
	EXPECT_TRUE(Common().Warned("TTF font: 'huge' 1200pt does not fit a 4096x4096 atlas")) << Common().WarningLines();
	// A refused atlas leaves no record behind. The list is quite empty because R_TTFPackAtlas was
	// called directly, without the registration that also makes the console sheet.
	EXPECT_EQ(AtlasNames(), std::vector<std::string>{});
}

// A 1 KB face whose every glyph of 32-255 is 4082 pixels square at 48 points (make_test_fonts.py's
// hostile-atlas.ttf): rasterising them all before the fit test would keep 3.7 GB. Their stored boxes
// refuse the atlas before any is rasterised, and the font falls back to its bitmap tables.
TEST_F(FontRegistrationTest, GlyphsWhoseBoxesCannotFitAreRefusedBeforeTheyAreRasterised) {
	const std::string bytes = ReadBytes(std::string(VELMOR_FIXTURES_DIR) + "/fonts/hostile-atlas.ttf");
	kaTrueTypeFont hostile;
	ASSERT_TRUE(hostile.Load(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size())));
	Put("fonts/hostile.ttf", bytes);
	const std::vector<uint32_t> codes = Primary();
	// Shared by the child and the parent. It builds fresh glyphs and a fresh result on each call,
	// so no state passes between them through these.
	const auto pack = [&] {
		std::vector<glyphInfo_t> glyphs(codes.size(), glyphInfo_t{});
		tzTTFAtlasResult_t result;
		return R_TTFPackAtlas(&hostile, "hostile", 48, 1.0f, codes.data(), static_cast<int>(codes.size()), true,
		                      "_ttfatlas_hostile_48", "_ttfatlas_hostile_48", glyphs.data(), nullptr, result);
	};
	const long growth = ChildPeakGrowthKiB([&] {
		// Should the refusal go, the bitmaps fail instead of exhausting the machine.
		CapChildAddressSpace(1024 * 1024);
		fontInfoEx_t font;
		// Either call succeeding would mean that an atlas was made, so the child leaves with a
		// nonzero status that the growth check reports. _exit ends it at once, without running the
		// test program's exit handlers.
		if (pack() || tr.RegisterFont("fonts/hostile", font)) {
			_exit(3);
		}
	});
	ASSERT_GE(growth, 0) << "an atlas was made, or the child died";
	// 256 MiB, counted in KiB: far below the 3.7 GB of bitmaps but with room for ordinary
	// allocations.
	ASSERT_LT(growth, 256 * 1024);

	// What the child registered and logged stays in the child, so the calls are repeated here to
	// check the warnings and the records.
	EXPECT_FALSE(pack());
	EXPECT_TRUE(Common().Warned("TTF font: 'hostile' 48pt does not fit a 4096x4096 atlas")) << Common().WarningLines();
	fontInfoEx_t font;
	// The fallback is tried but the scratch folder holds no tables for this name, so the
	// registration as a whole fails.
	EXPECT_FALSE(tr.RegisterFont("fonts/hostile", font));
	for (const int size : {12, 24, 48}) {
		EXPECT_TRUE(Common().Warned(
		    ("TTF font: 'fonts/hostile' " + std::to_string(size) + "pt does not fit a 4096x4096 atlas").c_str()))
		    << size;
	}
	EXPECT_TRUE(Common().Warned("TTF font: 'fonts/hostile' only produced 0 of 3 sizes; using the bitmap font"))
	    << Common().WarningLines();
	for (const std::string &name : AtlasNames()) {
		EXPECT_EQ(name.find("hostile"), std::string::npos) << name;
	}
}

// The same face as the console's: each glyph's box is about 1,360 pixels square in a 16-pixel
// cell, so the sheet leaves every one out before rasterising it (all of them took seconds and
// hundreds of megabytes), says so once, and the console keeps its authored image.
TEST_F(FontRegistrationTest, AConsoleFaceOfHugeGlyphsLeavesThemOutBeforeRasterising) {
	// Replaces the face the fixture put there, before anything has asked for the console sheet.
	Put("fonts/bigchars.ttf", ReadBytes(std::string(VELMOR_FIXTURES_DIR) + "/fonts/hostile-atlas.ttf"));
	const long growth = ChildPeakGrowthKiB([] {
		CapChildAddressSpace(1024 * 1024);
		R_RefreshConsoleFontAtlas();
	});
	ASSERT_GE(growth, 0) << "the child died";
	EXPECT_LT(growth, 32 * 1024);

	// Run again in this process, because the child's warnings and material changes don't reach the
	// parent.
	R_RefreshConsoleFontAtlas();
	// The first and the last occurrence being at the same place means the warning was given once,
	// not once per glyph. Both searches also agree when the text is absent, so the check after
	// this one makes sure that it is there.
	EXPECT_EQ(Common().WarningLines().find("larger than four 16 px cells are left out of the console sheet"),
	          Common().WarningLines().rfind("larger than four 16 px cells are left out of the console sheet"))
	    << Common().WarningLines();
	EXPECT_TRUE(Common().Warned("larger than four 16 px cells are left out of the console sheet")) << Common().WarningLines();
	EXPECT_EQ(Common().Output().find("console sheet rebuilt"), std::string::npos) << Common().Output();
	const kaMaterial *console = declManagerLocal.FindMaterial("fonts/english/bigchars", false);
	ASSERT_NE(console, nullptr);
	ASSERT_NE(console->GetStage(0)->texture.image, nullptr);
	// With no glyph left to draw, the sheet isn't rebuilt and the material isn't redirected to it.
	EXPECT_STRNE(console->GetStage(0)->texture.image->GetName(), "_ttfconsolefont");
}

TEST_F(FontRegistrationTest, TheConsoleSheetIsRasterisedForTheCodePage) {
	R_RefreshConsoleFontAtlas();
	const kaMaterial *console = declManagerLocal.FindMaterial("fonts/english/bigchars", false);
	ASSERT_NE(console, nullptr);
	const kaImage *authored = nullptr;
	ASSERT_NE(console->GetStage(0)->texture.image, nullptr);
	EXPECT_STREQ(console->GetStage(0)->texture.image->GetName(), "_ttfconsolefont");
	EXPECT_NE(Common().Output().find("TTF font: loaded fonts/bigchars.ttf (3316 glyphs, 2048 upem)\n"),
	          std::string::npos);
	EXPECT_NE(Common().Output().find("TTF font: console sheet rebuilt at 256x256 (16 px cells, "), std::string::npos)
	    << Common().Output();
	EXPECT_NE(Common().Output().find("'fonts/english/bigchars' now samples _ttfconsolefont\n"), std::string::npos);

	// Russian: byte 0xC0 is U+0410, drawn at the cell's pen and the baseline. The face's line,
	// ascent 1901 and descent 483 units, fills the 16-pixel cell, the descent rounded up at its bottom.
	cvarSystem->SetCVarString("sys_lang", "russian");
	// The sheet is redrawn for the new code page, and the material pointer found earlier stays in
	// use. Its image is fetched again further down instead of being kept from before the change.
	R_RefreshConsoleFontAtlas();
	kaTrueTypeFont mono;
	const std::string bytes = ReadBytes(dejaVuMonoBold);
	ASSERT_TRUE(mono.Load(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size())));
	// The scale fits ascent plus descent, 2384 units, into 16 pixels. The descent then takes 483 *
	// 16 / 2384 = 3.24 pixels, rounded up to 4, which puts the baseline at row 12.
	const float scale = 16.0f / (1901.0f + 483.0f);
	const int baseline = 16 - static_cast<int>(std::ceil(483.0f * scale));
	ASSERT_EQ(baseline, 12);
	ttGlyphBitmap_s b;
	ASSERT_TRUE(mono.RasterizeGlyph(mono.GlyphForCodepoint(0x0410), scale, b));
	const kaImage *sheet = console->GetStage(0)->texture.image;
	const std::vector<uint8_t> rgba = RecordedLevel0(*sheet);
	ASSERT_EQ(rgba.size(), 256u * 256u * 4u);
	// The sheet is 16 cells by 16, with the low four bits of the byte choosing the column and the
	// high four the row. Byte 0xC0 is column 0, row 12, so its cell starts at texel (0, 192).
	const int cellX = (0xC0 & 15) * 16, cellY = (0xC0 >> 4) * 16;
	for (int y = 0; y < 16; y++) {
		for (int x = 0; x < 16; x++) {
			// Turns a cell position into a bitmap position by taking away the pen, the baseline
			// and the bitmap's own offsets. Texels outside the bitmap must be zero, so the whole
			// cell is checked and nothing may spill in from a neighbour.
			const int col = x - b.offsetX, row = y - baseline - b.offsetY;
			const int want = col >= 0 && row >= 0 && col < b.width && row < b.height ? b.data[row * b.width + col] : 0;
			ASSERT_EQ(rgba[(static_cast<size_t>(cellY + y) * 256 + cellX + x) * 4 + 3], want) << x << "," << y;
		}
	}
	kaTrueTypeFont::FreeGlyphBitmap(b);

	// Shutdown points the material back at its authored sheet.
	R_DoneFreeType(false);
	// Read after the shutdown, since the material's stage is changed in place and the earlier
	// image pointer would still name the generated sheet.
	authored = console->GetStage(0)->texture.image;
	ASSERT_NE(authored, nullptr);
	EXPECT_STREQ(authored->GetName(), "fonts/english/bigchars");
	EXPECT_FALSE(R_TTFConsoleFontChecked());
}

TEST_F(FontRegistrationTest, APurgedAtlasIsRegeneratedFromItsKeptCoverage) {
	fontInfoEx_t font;
	ASSERT_TRUE(tr.RegisterFont("fonts/sans", font));
	kaImage *atlas = const_cast<kaImage *>(font.size12.material->GetStage(0)->texture.image);
	const std::vector<uint8_t> before = RecordedLevel0(*atlas);
	// Without this, two empty recordings would compare equal at the end.
	ASSERT_FALSE(before.empty());
	atlas->PurgeImage();
	// Confirms that the purge took effect, so the load that follows really has to produce the
	// pixels again.
	EXPECT_FALSE(atlas->IsLoaded());
	atlas->ActuallyLoadImage();
	EXPECT_EQ(RecordedLevel0(*atlas), before);
}

TEST_F(FontRegistrationTest, ARestartKeepsTheAtlasImagesAndALevelLoadRestoresPurgedMaterials) {
	fontInfoEx_t font;
	ASSERT_TRUE(tr.RegisterFont("fonts/sans", font));
	// Record 0 is the console sheet, so record 1 is the main 12-point atlas.
	const tzTTFAtlasImage *record = R_TTFAtlasImages()[1];
	const std::vector<std::string> names = AtlasNames();
	// With true, the image records survive at the same addresses while the list of atlas materials
	// is emptied. Registering again then fills that list from the kept records, with no new names.
	R_DoneFreeType(true);
	EXPECT_EQ(AtlasNames(), names);
	EXPECT_EQ(R_TTFAtlasImages()[1], record);
	EXPECT_EQ(R_TTFAtlasMaterials().Num(), 0);
	ASSERT_TRUE(tr.RegisterFont("fonts/sans", font));
	EXPECT_EQ(AtlasNames(), names);
	EXPECT_EQ(R_TTFAtlasImages()[1], record);

	// A level load that purged the material leaves it a default; the restore installs the atlas.
	kaMaterial *material = const_cast<kaMaterial *>(font.size48.material);
	const char *plain = "_ttfatlas_fonts_sans_48\n{\n\t{\n\t\tmap _white\n\t}\n}\n";
	// Imitates the purge by hand: the text is replaced with a plain material sampling _white, the
	// parsed data is dropped and the new text is parsed in its place.
	material->SetText(plain);
	material->FreeData();
	material->Parse(plain, static_cast<int>(std::strlen(plain)));
	// Makes sure the material has really lost its atlas, or the restore would have nothing to do.
	ASSERT_STRNE(material->GetStage(0)->texture.image->GetName(), "_ttfatlas_fonts_sans_48");
	ScopedCVar debug(r_ttfFontDebug, "1");
	R_TTFRestoreAtlasMaterials();
	EXPECT_STREQ(material->GetStage(0)->texture.image->GetName(), "_ttfatlas_fonts_sans_48");
	EXPECT_EQ(material->GetSort(), kaMaterial::SS_GUI);
	EXPECT_NE(Common().Output().find("TTF font: restoring purged atlas material '_ttfatlas_fonts_sans_48'\n"),
	          std::string::npos);
	// The 12-point material was left alone and still samples its atlas, so the restore must pass
	// over it.
	EXPECT_EQ(Common().Output().find("restoring purged atlas material '_ttfatlas_fonts_sans_12'"), std::string::npos);
}

TEST_F(FontRegistrationTest, TheDebugSwitchWritesTheAtlasUnderTheSavePath) {
	ScopedCVar debug(r_ttfFontDebug, "1");
	fontInfoEx_t font;
	ASSERT_TRUE(tr.RegisterFont("fonts\\sans", font));
	// The file is named after the atlas, with the separator turned into an underscore, while the
	// log line below keeps the name as the caller spelled it.
	const std::string tga = ReadBytes(save + "/base/ttfatlas/_ttfatlas_fonts_sans_24.tga");
	// 18 bytes is the length of a TGA header, so a longer file holds more than the header. A file
	// that wasn't written reads as empty and fails here too.
	ASSERT_GT(tga.size(), 18u) << Common().Output();
	EXPECT_NE(Common().Output().find("font register: 'fonts\\sans' -> TrueType\n"), std::string::npos);
	EXPECT_NE(Common().Output().find("TTF font: _ttfatlas_fonts_sans_24 atlas "), std::string::npos);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
