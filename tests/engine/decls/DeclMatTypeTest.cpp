/*
 * Checks how material-type declarations parse, default and validate, and how
 * MT_GetMaterialTypeArray turns an image into one type index per pixel. MatTypeTest works on
 * scratch declarations or on ones found through the global declaration manager. HitMapTest builds
 * on it: a test declares its types first, which starts the manager, then has a Python script write
 * an image and return the expected map, and compares both maps as hex text. Cache tests also
 * switch the two settings and put or read .hit files next to the image, so the order of those
 * steps decides whether the answer comes from the cache or the image.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclMatType.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/memory/Heap.h"
#include "support/DeclFixture.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// PythonLines gets the text of this script, and the first argument picks the job: "hitimage"
// writes an image, "readhit" takes a cache file apart.
const std::string fixtureScript = std::string(VELMOR_FIXTURES_DIR) + "/images/tga_fixtures.py";

// Two lowercase digits per byte without separators, so a 16 by 9 map gives 288 characters and
// compares directly with the line the script prints.
std::string Hex(const unsigned char *bytes, size_t count) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < count; i++) {
		out += digits[bytes[i] >> 4];
		out += digits[bytes[i] & 15];
	}
	return out;
}

// Lays the value out with its lowest byte first, as the cache header holds it. The unsigned cast
// makes negative values shift as plain bits: -2 becomes FE FF FF FF.
std::string Int32(int value) {
	std::string out(4, '\0');
	for (int i = 0; i < 4; i++) {
		out[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
	}
	return out;
}

class MatTypeTest : public DeclFixture {
protected:
	// A material-type object of a record of its own, as the manager lends them out.
	moDeclMatType *Fresh() { return static_cast<moDeclMatType *>(declManagerLocal.AllocateDecl(DECL_MATERIALTYPE)); }
	// The record is an allocation of its own that the declaration only points to, so the pointer
	// has to be fetched before the declaration is deleted.
	void Release(moDeclMatType *decl) {
		kaDeclBase *record = decl->base;
		delete decl;
		delete record;
	}
};

TEST_F(MatTypeTest, ParsesItsKeywords) {
	declManagerLocal.Init();
	// Components keep only their low byte: 300 gives 44, -1 gives 255 and 256 gives 0. In "rgb 1 2
	// 3" the token after a component is taken in place of the comma, so 2 is swallowed, 3 becomes
	// green, the brace is swallowed too, and blue meets the end of the text. A failed parse still
	// leaves behind what it read up to then.
	const struct {
		const char *text;
		bool ok;
		int r, g, b;
		const char *description;
	} cases[] = {
	    {"metal { description \"Shiny metal\" rgb 200, 100, 50 }", true, 200, 100, 50, "Shiny metal"},
	    // Keywords are case-sensitive: these are skipped, and the last parse left nothing behind.
	    {"{ RGB 1,2,3 Description x }", true, 0, 0, 0, ""},
	    {"{ rgb 300,-1,256 }", true, 44, 255, 0, ""},
	    {"{ something 5 \"a b\" rgb 1,2,3 other }", true, 1, 2, 3, ""},
	    {"{ rgb 7,8,9 description last", false, 7, 8, 9, "last"},
	    {"{ description", false, 0, 0, 0, ""},
	    {"{ rgb 1 2 3 }", false, 1, 3, 0, ""},
	    {"no brace at all", false, 0, 0, 0, ""},
	    {"", false, 0, 0, 0, ""},
	};
	// One object serves all rows on purpose: a colour or description surviving from the row before
	// would show up as a mismatch in the next.
	moDeclMatType *decl = Fresh();
	for (const auto &c : cases) {
		EXPECT_EQ(decl->Parse(c.text, static_cast<int>(std::strlen(c.text))), c.ok) << c.text;
		EXPECT_EQ(decl->GetRed(), c.r) << c.text;
		EXPECT_EQ(decl->GetGreen(), c.g) << c.text;
		EXPECT_EQ(decl->GetBlue(), c.b) << c.text;
		EXPECT_EQ(decl->GetAlpha(), 255) << c.text;
		EXPECT_STREQ(decl->GetDescription(), c.description) << c.text;
		// A failed parse does not make the declaration default; the manager does not either.
		EXPECT_NE(decl->GetState(), DECL_STATE_DEFAULTED) << c.text;
	}
	// The last row was an empty text, so the colour is black again, yet alpha still fills the top
	// byte.
	EXPECT_EQ(decl->GetColorWord(), 0xFF000000u);
	decl->Parse("{ rgb 1,2,3 }", 13);
	// Red sits in the lowest byte, then green, blue and alpha: 1, 2, 3 and 255 read as FF 03 02 01
	// from the top down.
	EXPECT_EQ(decl->GetColorWord(), 0xFF030201u);
	Release(decl);
}

TEST_F(MatTypeTest, DefaultsValidatesAndAccountsForItsText) {
	// The "mud" entry stops after two components, so its own text fails the validation further
	// down.
	Put("materials/types/surfaces.mtt", "glass { description \"Window glass\" rgb 10,20,30 }\n"
	                                    "mud { rgb 1, 2 }\n");
	declManagerLocal.Init();
	const moDeclMatType *glass = declManagerLocal.FindMaterialType("glass");
	ASSERT_NE(glass, nullptr);
	EXPECT_EQ(glass->GetState(), DECL_STATE_PARSED);
	EXPECT_STREQ(glass->GetDescription(), "Window glass");
	// 10, 20 and 30 are 0A, 14 and 1E in hex, stored with red lowest.
	EXPECT_EQ(glass->GetColorWord(), 0xFF1E140Au);

	const moDeclMatType *unknown = declManagerLocal.FindMaterialType("nothing/here");
	// An unknown name still yields a usable declaration, told apart by its state and its
	// placeholder description.
	ASSERT_NE(unknown, nullptr);
	EXPECT_EQ(unknown->GetState(), DECL_STATE_DEFAULTED);
	EXPECT_STREQ(unknown->GetDescription(), "<DEFAULTED>");
	EXPECT_EQ(unknown->GetColorWord(), 0xFF000000u);

	// The trial parse: a fresh declaration of the type, gone again afterwards.
	const int count = declManagerLocal.GetNumDecls(DECL_MATERIALTYPE);
	kaStr errors;
	EXPECT_TRUE(glass->Validate("{ rgb 1,2,3 }", 13, errors));
	// The closing brace is missing here; that alone turns the result to false.
	EXPECT_FALSE(glass->Validate("{ rgb 1,2,3", 11, errors));
	EXPECT_TRUE(declManagerLocal.Validate(DECL_MATERIALTYPE, glass->Index(), errors));
	EXPECT_FALSE(declManagerLocal.Validate(DECL_MATERIALTYPE, declManagerLocal.FindMaterialType("mud")->Index(), errors));
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIALTYPE), count);
	// Two of the validations failed, yet the string stayed empty: the return value is the only
	// sign of failure.
	EXPECT_TRUE(errors.IsEmpty());

	moDeclMatType *decl = Fresh();
	decl->Parse("{ description short rgb 4,5,6 }", 32);
	// A short description fits the string's inline buffer, so nothing is counted beyond the object
	// itself.
	EXPECT_EQ(decl->Size(), sizeof(moDeclMatType));
	const char *longText = "{ description \"a description longer than the inline buffer\" rgb 4,5,6 }";
	decl->Parse(longText, static_cast<int>(std::strlen(longText)));
	// The description has 43 characters and needs storage of its own, which must be added to the
	// object's size.
	EXPECT_GT(decl->Size(), sizeof(moDeclMatType) + 40);
	EXPECT_FALSE(decl->RebuildTextSource());
	decl->FreeData();
	EXPECT_STREQ(decl->GetDescription(), "");
	// FreeData drops the text only; the colour 4, 5, 6 of the last parse stays.
	EXPECT_EQ(decl->GetColorWord(), 0xFF060504u);
	Release(decl);
}

TEST_F(MatTypeTest, RegistersItsSettings) {
	declManagerLocal.Init();
	const struct {
		const char *name;
		const char *value;
		const char *help;
	} cases[] = {
	    {"mat_useHitMaterials", "1", "use cached .hit material type maps when available"},
	    {"mat_writeHitMaterials", "0", "write generated .hit material type maps to fs_savepath"},
	};
	for (const auto &c : cases) {
		const kaCVar *cvar = cvarSystem->Find(c.name);
		ASSERT_NE(cvar, nullptr) << c.name;
		EXPECT_STREQ(cvar->GetString(), c.value);
		EXPECT_STREQ(cvar->GetDescription(), c.help);
		// The mask limits the comparison to these two flags, so a setting may carry others without
		// failing.
		EXPECT_EQ(cvar->GetFlags() & (CVAR_BOOL | CVAR_SYSTEM), CVAR_BOOL | CVAR_SYSTEM);
	}
}

// Hit maps over material types of a scratch game folder, with images written by Pillow and the
// expected maps computed by NumPy.
class HitMapTest : public MatTypeTest {
protected:
	// The sizes start at -1 so that a 0 in a result proves that the call wrote it, which the
	// missing-image test relies on.
	struct Hit {
		bool null = true;
		std::string hex;
		int width = -1;
		int height = -1;
	};

	// Declares the material types in index order and starts the manager.
	void Types(const std::vector<std::string> &colours) {
		// The names type0, type1 and so on follow the list, because the map's bytes are indices in
		// declaration order.
		std::string text;
		for (size_t i = 0; i < colours.size(); i++) {
			text += "type" + std::to_string(i) + " { rgb " + colours[i] + " }\n";
		}
		// An empty list writes no file at all, so the manager starts with zero material types.
		if (!colours.empty()) {
			Put("materials/types/hit.mtt", text);
		}
		declManagerLocal.Init();
		// A failing ASSERT leaves only this helper, not the test that called it.
		ASSERT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIALTYPE), static_cast<int>(colours.size()));
	}

	// Writes the image with Pillow; the hit map NumPy expects for it, as hex.
	std::string Image(const std::string &relative, int width, int height, const std::vector<std::string> &colours) {
		std::vector<std::string> args = {"hitimage", PathOf(relative), std::to_string(width), std::to_string(height)};
		args.insert(args.end(), colours.begin(), colours.end());
		const std::vector<std::string> lines = PythonLines(ReadFileBytes(fixtureScript), args);
		// The script's first output line is the map. No output gives an empty string, so tests
		// check the length before they trust a comparison.
		return lines.empty() ? std::string() : lines[0];
	}

	// The returned array belongs to the caller: it is copied out as hex and then handed back with
	// Mem_Free. On null the hex stays empty and only the sizes tell what happened.
	Hit Run(const char *imageName) {
		Hit out;
		unsigned char *bytes = MT_GetMaterialTypeArray(imageName, out.width, out.height);
		if (bytes != nullptr) {
			out.null = false;
			out.hex = Hex(bytes, static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
			Mem_Free(bytes);
		}
		return out;
	}

	void Set(const char *name, bool value) { cvarSystem->SetCVarBool(name, value); }
};

// Key colours that make every rule count: two types share a colour, two are equally near to
// their midpoint, and one is given in values beyond a byte.
const std::vector<std::string> keyColours = {"200,200,200", "120,80,40", "120,80,40", "0,0,0",
                                             "10,0,0",      "300,-1,256", "255,255,255"};
// The same types as the parser ends up storing them, with 300,-1,256 reduced to 44,255,0, for the
// script that computes the expected map. Types 1 and 2 share a colour, and a pixel of 5,0,0 is
// equally far from types 3 and 4.
const std::vector<std::string> keyBytes = {"200,200,200", "120,80,40", "120,80,40", "0,0,0",
                                           "10,0,0",      "44,255,0",   "255,255,255"};

TEST_F(HitMapTest, MatchesExactlyThenByNearestColour) {
	Types(keyColours);
	const std::string expected = Image("hits/wall.tga", 16, 9, keyBytes);
	// Two digits for each pixel. Without this check an empty expectation would equal the empty hex
	// of a failed run.
	ASSERT_EQ(expected.size(), 16u * 9u * 2u);
	// Only the .tga exists, so a name without an extension or with another one must lead to the
	// same image.
	for (const char *name : {"hits/wall.tga", "hits/wall", "hits/wall.png"}) {
		const Hit hit = Run(name);
		ASSERT_FALSE(hit.null) << name;
		EXPECT_EQ(hit.width, 16);
		EXPECT_EQ(hit.height, 9);
		EXPECT_EQ(hit.hex, expected) << name;
	}
	// Writing is off by default.
	EXPECT_FALSE(std::filesystem::exists(PathOf("hits/wall.hit")));
}

TEST_F(HitMapTest, MatchesImagesOfManyColours) {
	Types(keyColours);
	const std::string expected = Image("hits/noise.tga", 300, 200, keyBytes);
	ASSERT_EQ(expected.size(), 300u * 200u * 2u);
	EXPECT_EQ(Run("hits/noise.tga").hex, expected);
}

TEST_F(HitMapTest, IndicesAreKeptToTheirLowByte) {
	std::vector<std::string> colours;
	for (int i = 0; i < 300; i++) {
		// Each colour is different: type 255 is 255,0,7, type 256 is 0,100,7 and type 299 is
		// 43,100,7. Indices from 256 up are stored modulo 256, so type 257 appears as 01.
		colours.push_back(std::to_string(i % 256) + "," + std::to_string(i / 256 * 100) + ",7");
	}
	Types(colours);
	const std::string expected = Image("hits/many.tga", 31, 30, colours);
	EXPECT_NE(expected.find("01"), std::string::npos);
	EXPECT_EQ(Run("hits/many.tga").hex, expected);
}

TEST_F(HitMapTest, NoTypesGiveZero) {
	Types({});
	const std::string expected = Image("hits/plain.tga", 5, 5, {});
	// 25 pixels with two digits each; with no type to choose from, every byte is 0.
	EXPECT_EQ(expected, std::string(50, '0'));
	EXPECT_EQ(Run("hits/plain.tga").hex, expected);
}

TEST_F(HitMapTest, WritesTheCacheHeightFirst) {
	Types(keyColours);
	Set("mat_writeHitMaterials", true);
	// Width and height differ, so swapping them in the header or the result would be noticed.
	const std::string expected = Image("hits/small.tga", 2, 3, keyBytes);
	const Hit hit = Run("hits/small.tga");
	EXPECT_EQ(hit.width, 2);
	EXPECT_EQ(hit.height, 3);
	EXPECT_EQ(hit.hex, expected);
	const std::vector<std::string> file = PythonLines(ReadFileBytes(fixtureScript), {"readhit", PathOf("hits/small.hit")});
	// The script prints the file size, the first and second header number and the map. The size is
	// 14: two four-byte numbers and six map bytes, with height 3 ahead of width 2.
	ASSERT_EQ(file.size(), 4u);
	EXPECT_EQ(file[0], "14");
	EXPECT_EQ(file[1], "3");
	EXPECT_EQ(file[2], "2");
	EXPECT_EQ(file[3], expected);
}

TEST_F(HitMapTest, UsesASoundCacheOnlyWhenAllowed) {
	Types(keyColours);
	const std::string expected = Image("hits/cached.tga", 2, 3, keyBytes);
	// Another size and other bytes than the image gives, so the answer shows where it came from.
	const std::string cache = Int32(2) + Int32(3) + std::string("\x05\x04\x03\x02\x01\x00", 6) + "trailing";
	// The header says height 2 and width 3, the reverse of the image. The map bytes are built with
	// an explicit length because they end in a zero byte, and the text after them must be ignored.
	Put("hits/cached.hit", cache);

	Hit hit = Run("hits/cached.tga");
	EXPECT_EQ(hit.width, 3);
	EXPECT_EQ(hit.height, 2);
	EXPECT_EQ(hit.hex, "050403020100");

	Set("mat_useHitMaterials", false);
	hit = Run("hits/cached.tga");
	EXPECT_EQ(hit.width, 2);
	EXPECT_EQ(hit.height, 3);
	EXPECT_EQ(hit.hex, expected);
	// With both settings off the cache is neither read nor touched.
	EXPECT_EQ(ReadFileBytes(PathOf("hits/cached.hit")), cache);

	// Not read, but written.
	Set("mat_writeHitMaterials", true);
	hit = Run("hits/cached.tga");
	EXPECT_EQ(hit.hex, expected);
	// The old file had 22 bytes, so 14 shows that it was replaced whole rather than overwritten at
	// its start.
	EXPECT_EQ(ReadFileBytes(PathOf("hits/cached.hit")).size(), 14u);

	// A cache is enough without its image.
	std::filesystem::remove(PathOf("hits/cached.tga"));
	Set("mat_useHitMaterials", true);
	hit = Run("hits/cached.tga");
	// The image is gone, and the map is the image's rather than the planted one, so it can only
	// come from the cache just written.
	EXPECT_EQ(hit.hex, expected);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(HitMapTest, AnUnsoundCacheIsRebuiltFromTheImage) {
	Types(keyColours);
	Set("mat_writeHitMaterials", true);
	const std::string expected = Image("hits/bad.tga", 2, 3, keyBytes);
	// Each row breaks the header or the length in another way. For the last one, 65536 times 65536
	// is 2^32, which is 0 in 32-bit arithmetic, so a size computed that way would look small
	// enough to fit the file.
	const struct {
		const char *what;
		std::string cache;
	} cases[] = {
	    {"short", Int32(3) + Int32(2) + "\x01\x02\x03\x04"},
	    {"header only", Int32(3) + Int32(2)},
	    {"half a header", Int32(3) + "\x02\x00"},
	    {"empty", ""},
	    {"no height", Int32(0) + Int32(2) + "\x01\x02"},
	    {"negative width", Int32(3) + Int32(-2) + "\x01\x02\x03\x04\x05\x06"},
	    // Sizes that would take 2 GB, in a file of a few bytes: nothing is allocated for them.
	    {"lying", Int32(50000) + Int32(40000) + "\x01\x02\x03\x04\x05\x06"},
	    {"beyond 2^31", Int32(65536) + Int32(65536) + "\x01\x02\x03\x04\x05\x06"},
	};
	for (const auto &c : cases) {
		// Planted anew for each row, since the run before has replaced the file with a good one.
		Put("hits/bad.hit", c.cache);
		// The statistics restart here so that the largest block belongs to this run alone.
		Mem_ClearFrameStats();
		const Hit hit = Run("hits/bad.tga");
		memoryStats_t allocs{};
		memoryStats_t frees{};
		Mem_GetFrameStats(allocs, frees);
		EXPECT_EQ(hit.hex, expected) << c.what;
		EXPECT_EQ(hit.width, 2) << c.what;
		// One megabyte is far more than a 2 by 3 image needs and far less than the sizes the
		// headers claim.
		EXPECT_LT(allocs.largestBlock, 1 << 20) << c.what;
		EXPECT_EQ(ReadFileBytes(PathOf("hits/bad.hit")).size(), 14u) << c.what;
	}
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(HitMapTest, AMissingImageIsWarnedAbout) {
	Types(keyColours);
	// Only the file is wanted here; the expected map is ignored.
	Image("hits/ok.tga", 2, 2, keyBytes);
	Set("mat_writeHitMaterials", true);
	Put("hits/broken.tga", "not an image");
	// A name that climbs out of the game folder finds nothing there and writes nothing there.
	const std::string outside = save + "/escape.tga";
	// The copy is a valid image, so the failure below comes from where the name points and not
	// from the contents.
	std::filesystem::copy_file(PathOf("hits/ok.tga"), outside);
	// The warning gives the name without its extension, so "none.tga" and "none" produce the same
	// text.
	const struct {
		const char *asked;
		const char *warned;
	} cases[] = {
	    {"hits/none.tga", "Failed to load hit material image hits/none"},
	    {"hits/none", "Failed to load hit material image hits/none"},
	    {"hits/broken.tga", "Failed to load hit material image hits/broken"},
	    {"../escape.tga", "Failed to load hit material image ../escape"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		const Hit hit = Run(c.asked);
		EXPECT_TRUE(hit.null) << c.asked;
		EXPECT_EQ(hit.width, 0) << c.asked;
		EXPECT_EQ(hit.height, 0) << c.asked;
		// Has to stop the test, because back() on an empty list is undefined.
		ASSERT_FALSE(Common().warnings.empty()) << c.asked;
		EXPECT_EQ(Common().warnings.back(), c.warned);
	}
	// Writing is switched on, so a failed load must be what keeps these files from appearing.
	EXPECT_FALSE(std::filesystem::exists(PathOf("hits/none.hit")));
	EXPECT_FALSE(std::filesystem::exists(PathOf("hits/broken.hit")));
	EXPECT_FALSE(std::filesystem::exists(save + "/escape.hit"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
