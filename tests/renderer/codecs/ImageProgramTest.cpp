/*
 * Runs image programs, nested text expressions over picture files, and loads six-face cube images,
 * then checks pixels, sizes, times, usages, warnings and memory. Each test writes pictures with
 * seeded random pixels under the save folder, then evaluates programs that name them without an
 * extension. Run wraps one evaluation and frees its pixels, so tests compare plain values or hex
 * text. Expected pixels come from the Python script's answers or from the bytes the picture
 * writers return. The global fileSystem points at the fixture's own object for the length of a
 * test.
 */
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/codecs/ImageProgram.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "support/ChildPeakMemory.h"
#include "support/PureFixture.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string programCodecScript = std::string(VELMOR_FIXTURES_DIR) + "/images/codec_fixtures.py";

// Two lowercase digits per byte, high half first, so byte n of the data sits at characters 2n and
// 2n+1. 0x2F becomes "2f".
std::string Hex(const uint8_t *data, size_t size) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	out.reserve(size * 2);
	for (size_t i = 0; i < size; i++) {
		out += digits[data[i] >> 4];
		out += digits[data[i] & 15];
	}
	return out;
}

// The standard fixes the output sequence of std::mt19937, so a seed gives the same picture on
// every run and platform. Different seeds keep inputs distinguishable when operands get swapped.
std::string RandomRgba(int width, int height, unsigned seed) {
	std::mt19937 rng(seed);
	std::string out(static_cast<size_t>(width) * height * 4, '\0');
	for (char &c : out) {
		c = static_cast<char>(rng() & 0xFF);
	}
	return out;
}

// Image programs and cube images over a game folder of Pillow-written PNG files.
class ImageProgramTest : public PureFixture {
protected:
	void SetUp() override {
		// The base fixture is set up first because the save root and fsl are used right after it.
		PureFixture::SetUp();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
	}
	void TearDown() override {
		// Undone in reverse order: the global pointer goes back before the base class tears down.
		fileSystem = savedFileSystem;
		PureFixture::TearDown();
	}

	// Writes a random picture as save/base/<name>.png (Pillow) and its pixels beside it as <name>.rgba.
	std::string PngPicture(const std::string &name, int width, int height, unsigned seed) {
		const std::string raw = save + "/base/" + name + ".rgba";
		// The raw pixels must be on disk before the script starts, since it is handed this path as
		// the source of the PNG. The path is returned so a test can pass the same pixels to the
		// script's formulas.
		WriteFile(raw, RandomRgba(width, height, seed));
		PythonLines(ReadFileBytes(programCodecScript),
		            {"png", save + "/base/" + name + ".png", std::to_string(width), std::to_string(height), raw});
		return raw;
	}
	// The same as a 32-bit TGA stored from the top, which needs no Python; returns the pixels.
	std::string Picture(const std::string &name, int width, int height, unsigned seed) {
		const std::string rgba = RandomRgba(width, height, seed);
		// An 18-byte header with zeros for everything not set below. Byte 2 selects uncompressed
		// true colour, and 0x28 in byte 17 means 8 alpha bits with the first row at the top. Only
		// the low bytes of width and height are written, so neither may exceed 255.
		std::string file(18, '\0');
		file[2] = 2;
		file[12] = static_cast<char>(width);
		file[14] = static_cast<char>(height);
		file[16] = 32;
		file[17] = 0x28;
		for (size_t i = 0; i < rgba.size(); i += 4) {
			// TGA stores blue, green, red, alpha, so red and blue trade places here while the
			// returned string stays in RGBA order.
			file += {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]};
		}
		WriteFile(save + "/base/" + name + ".tga", file);
		return rgba;
	}

	// The defaults of time and usage are markers: a usage still at -1 after Run means the program
	// set none, as with add or scale.
	struct Result {
		bool ok = false;
		std::string hex;
		int width = 0;
		int height = 0;
		int64_t time = -5;
		int usage = -1;
	};
	// Without the texels' hex, for programs whose result is too large to print.
	Result Run(const std::string &program, bool withHex = true) {
		Result r;
		uint8_t *pixels = nullptr;
		// The caller owns the returned pixels, so Run releases them itself below, even when the
		// hex is not wanted.
		r.ok = R_LoadImageProgram(program.c_str(), &pixels, &r.width, &r.height, &r.time, &r.usage);
		// An empty hex means either that no pixels came back or that withHex was false; tests that
		// check it for emptiness leave withHex on.
		if (pixels != nullptr && withHex) {
			r.hex = Hex(pixels, static_cast<size_t>(r.width) * r.height * 4);
		}
		if (pixels != nullptr) {
			R_StaticFree(pixels);
		}
		return r;
	}

	std::string save;
	// Holds the previous global pointer between SetUp and TearDown.
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(ImageProgramTest, EachFunctionMatchesItsNumPyFormula) {
	const std::string a = PngPicture("prog/a", 9, 7, 1);
	const std::string b = PngPicture("prog/b", 9, 7, 2);
	const std::string c = PngPicture("prog/c", 9, 7, 3);
	const struct {
		const char *program;
		std::vector<std::string> golden; // function, inputs, numbers
		int usage;
	} cases[] = {
	    {"heightmap( prog/a, 4 )", {"heightmap", a, "4"}, 3},
	    {"heightmap( prog/a, 0.5 )", {"heightmap", a, "0.5"}, 3},
	    {"addnormals( prog/a, prog/b )", {"addnormals", a, b}, 3},
	    {"add( prog/a, prog/b )", {"add", a, b}, -1},
	    {"scale( prog/a, 0.5 )", {"scale", a, "0.5"}, -1},
	    {"scale( prog/a, 0.5, 2, 1.25, 0 )", {"scale", a, "0.5", "2", "1.25", "0"}, -1},
	    {"invertColor( prog/a )", {"invertColor", a}, -1},
	    {"invertAlpha( prog/a )", {"invertAlpha", a}, -1},
	    {"makeIntensity( prog/a )", {"makeIntensity", a}, 9},
	    {"makeAlpha( prog/a )", {"makeAlpha", a}, 10},
	    {"packORM( prog/a, prog/b, prog/c )", {"packORM", a, b, c}, -1},
	    {"packORMH( prog/a, prog/b )", {"packORMH", a, b}, -1},
	};
	// One start of the transcription for every case: NumPy's import costs more than a formula.
	std::vector<std::string> args = {"programs"};
	for (const auto &t : cases) {
		// Before the first case args holds just "programs", so the comma separates cases and never
		// leads them.
		if (args.size() > 1) {
			args.push_back(",");
		}
		// The size goes between the function name and its inputs. The second case adds: ,
		// heightmap 9 7 <path of a> 0.5
		args.insert(args.end(), {t.golden[0], "9", "7"});
		args.insert(args.end(), t.golden.begin() + 1, t.golden.end());
	}
	const std::vector<std::string> answers = PythonLines(ReadFileBytes(programCodecScript), args);
	// The loop below pairs answers with cases by index, so a missing or extra line has to stop the
	// test here.
	ASSERT_EQ(answers.size(), std::size(cases));
	for (size_t n = 0; n < std::size(cases); n++) {
		const auto &t = cases[n];
		const std::string &expected = answers[n];
		const Result got = Run(t.program);
		ASSERT_TRUE(got.ok) << t.program;
		EXPECT_EQ(got.width, 9) << t.program;
		EXPECT_EQ(got.height, 7) << t.program;
		EXPECT_EQ(got.usage, t.usage) << t.program;
		// Normal maps are float formulas: the NumPy transcription runs in double precision.
		if (t.usage == 3) {
			// Equal lengths are required first, because the loop cuts both strings at the same
			// offsets.
			ASSERT_EQ(got.hex.size(), expected.size()) << t.program;
			for (size_t i = 0; i < got.hex.size(); i += 2) {
				const int g = std::stoi(got.hex.substr(i, 2), nullptr, 16);
				const int e = std::stoi(expected.substr(i, 2), nullptr, 16);
				// Rounding a float result and a double result to a byte can land on neighbouring
				// values, so a difference of 1 passes and 2 does not.
				ASSERT_LE(std::abs(g - e), 1) << t.program << " byte " << i / 2;
			}
		} else {
			EXPECT_EQ(got.hex, expected) << t.program;
		}
	}
	EXPECT_TRUE(Common().warnings.empty());
}

// A run-length TGA of one colour: a few megabytes on disk for the largest image the loader takes.
std::string RunLengthTga(int width, int height) {
	std::string file(18, '\0');
	// Type 10 is run-length true colour; the rest of the header matches the uncompressed writer
	// except that sizes use both bytes.
	file[2] = 10;
	// Sizes are little-endian: 8192 is 0x2000, stored as 0 and then 32.
	file[12] = static_cast<char>(width & 255);
	file[13] = static_cast<char>(width >> 8);
	file[14] = static_cast<char>(height & 255);
	file[15] = static_cast<char>(height >> 8);
	file[16] = 32;
	file[17] = 0x28;
	// The top bit of 0xff marks a run and its low seven bits hold the count less one, 127 + 1 =
	// 128. The four bytes after it are the colour in file order, blue first.
	const std::string packet("\xff\x10\x20\x30\xff", 5); // 128 pixels
	// The division drops any remainder, so width times height must be a multiple of 128. For 8192
	// by 8192 it gives 524288 packets, about 2.6 million bytes.
	const size_t packets = static_cast<size_t>(width) * height / 128;
	file.reserve(file.size() + packets * packet.size());
	for (size_t i = 0; i < packets; i++) {
		file += packet;
	}
	return file;
}

// Nesting can hold one large source many times over at once; the evaluation has a budget for all
// its images together, and the one past it fails with one warning naming the image. Memory is
// measured on the process.
TEST_F(ImageProgramTest, NestedProgramsOverLargeImagesStayWithinABudget) {
	WriteFile(save + "/base/t/big.tga", RunLengthTga(8192, 8192));
	Picture("t/small", 64, 64, 5);
	// Depth n names the source n + 1 times: depth 2 gives add( s, add( s, s ) ).
	const auto nested = [](const char *source, int depth) {
		std::string program = source;
		for (int i = 0; i < depth; i++) {
			program = std::string("add( ") + source + ", " + program + " )";
		}
		return program;
	};
	// One decoded t/big is 8192 * 8192 * 4 bytes, 256 MiB. Three mentions (depth 2) must load and
	// four must fail, whether nested in add or spread over packORM. The small picture at depth 15
	// shows that size, not the number of operands, is what runs out.
	const struct {
		std::string program;
		bool ok;
	} cases[] = {
	    {nested("t/big", 1), true},
	    {nested("t/big", 2), true},
	    {nested("t/big", 3), false},
	    {nested("t/big", 15), false},
	    {"packORM( t/big, t/big, add( t/big, t/big ) )", false},
	    {nested("t/small", 15), true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.program);
		// Warnings gathered by the previous case would spoil the exact count checked below.
		Common().Clear();
		// Hex text of one large result would take another 512 MiB, so it is left out.
		const Result r = Run(c.program, false);
		EXPECT_EQ(r.ok, c.ok);
		if (c.ok) {
			EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
			continue;
		}
		ASSERT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
		EXPECT_NE(Common().warnings[0].find("bytes of images at once"), std::string::npos) << Common().warnings[0];
		EXPECT_NE(Common().warnings[0].find(c.program), std::string::npos) << Common().warnings[0];
	}
	const long growth = ChildPeakGrowthKiB([&] { Run(nested("t/big", 6), false); });
	// A negative growth would slip under the upper bound, so it is ruled out first.
	ASSERT_GE(growth, 0);
	// The limit is 1400 MiB expressed in KiB. Depth 6 names the image seven times, and holding all
	// seven at once would take 1792 MiB.
	EXPECT_LT(growth, 1400l * 1024);
}

TEST_F(ImageProgramTest, SpacingDoesNotMatterAndTheOutermostUsageWins) {
	Picture("prog/a", 6, 4, 4);
	Picture("prog/b", 6, 4, 5);
	const Result canonical = Run("makeIntensity( addnormals( prog/a, heightmap( prog/b, 2)))");
	ASSERT_TRUE(canonical.ok);
	// The inner heightmap and addnormals would each give 3 on their own; makeIntensity around them
	// gives 9.
	EXPECT_EQ(canonical.usage, 9);
	// The second spelling also mixes in upper case, a tab, a newline and blanks before parentheses
	// and at both ends, so function names must match without regard to case.
	for (const char *spaced : {"makeIntensity(addnormals(prog/a,heightmap(prog/b,2)))",
	                           "  MAKEINTENSITY (\taddnormals ( prog/a ,\n heightmap ( prog/b , 2 ) ) )  "}) {
		const Result got = Run(spaced);
		EXPECT_TRUE(got.ok) << spaced;
		EXPECT_EQ(got.hex, canonical.hex) << spaced;
	}
}

TEST_F(ImageProgramTest, ConstantsTakeTheOtherInputsSizeAndOthersAreResampled) {
	const std::string raw = Picture("prog/b", 5, 3, 6);
	Picture("prog/big", 10, 6, 7);
	const Result orm = Run("packORM( _white, prog/b, _black )");
	ASSERT_TRUE(orm.ok);
	ASSERT_EQ(orm.width, 5);
	ASSERT_EQ(orm.height, 3);
	std::string expected;
	for (size_t i = 0; i < raw.size(); i += 4) {
		// Red comes from _white, green from the red channel of prog/b, and blue from _black, with
		// alpha full. The constants have no size of their own, so the result is 5 by 3.
		const uint8_t texel[4] = {255, static_cast<uint8_t>(raw[i]), 0, 255};
		expected += Hex(texel, 4);
	}
	EXPECT_EQ(orm.hex, expected);
	// The largest input sets packORM's size; add resamples its second input to the first's.
	const Result largest = Run("packORM( prog/b, prog/big, _white )");
	EXPECT_TRUE(largest.ok && largest.width == 10 && largest.height == 6);
	const Result added = Run("add( prog/b, prog/big )");
	EXPECT_TRUE(added.ok && added.width == 5 && added.height == 3);
	// One step halves 10 by 6 to 5 by 3; asking for 99 steps stops at 1 by 1 instead of reaching
	// zero.
	const Result halved = Run("downsize( prog/big, 1 )");
	EXPECT_TRUE(halved.ok && halved.width == 5 && halved.height == 3);
	const Result floor = Run("downsize( prog/big, 99 )");
	EXPECT_TRUE(floor.ok && floor.width == 1 && floor.height == 1);
}

TEST_F(ImageProgramTest, TimeIsTheNewestSourcesAndAskingOnlyForItReadsNoPixels) {
	Picture("prog/old", 2, 2, 8);
	Picture("prog/new", 2, 2, 9);
	const auto now = std::filesystem::file_time_type::clock::now();
	// The stamps are set explicitly, 46 hours apart, because files written back to back could
	// share one.
	std::filesystem::last_write_time(save + "/base/prog/old.tga", now - std::chrono::hours(48));
	std::filesystem::last_write_time(save + "/base/prog/new.tga", now - std::chrono::hours(2));
	int64_t oldStamp = 0;
	int64_t newStamp = 0;
	ASSERT_TRUE(R_FindImageFile("prog/old", nullptr, 0, &oldStamp));
	ASSERT_TRUE(R_FindImageFile("prog/new", nullptr, 0, &newStamp));
	ASSERT_LT(oldStamp, newStamp);
	// Both operand orders are tried, so taking the time of the first or the last source would fail
	// one of them.
	for (const char *program : {"add( prog/old, prog/new )", "add( prog/new, prog/old )"}) {
		EXPECT_EQ(Run(program).time, newStamp) << program;
		int64_t time = -5;
		// The 7 is a marker: add sets no usage and must leave it alone, while heightmap further
		// down must overwrite it with 3 even when no pixels are asked for.
		int usage = 7;
		EXPECT_TRUE(R_LoadImageProgram(program, nullptr, nullptr, nullptr, &time, &usage));
		EXPECT_EQ(time, newStamp);
		EXPECT_EQ(usage, 7);
	}
	int64_t time = -5;
	int usage = 7;
	EXPECT_TRUE(R_LoadImageProgram("heightmap( prog/old, 1 )", nullptr, nullptr, nullptr, &time, &usage));
	EXPECT_EQ(time, oldStamp);
	EXPECT_EQ(usage, 3);
	EXPECT_FALSE(R_LoadImageProgram("add( prog/old, prog/missing )", nullptr, nullptr, nullptr, &time, nullptr));
	// The variable still held oldStamp from the call before, so zero proves that a failed lookup
	// clears the time.
	EXPECT_EQ(time, 0);
}

TEST_F(ImageProgramTest, MalformedProgramsFailWithoutPixels) {
	Picture("prog/a", 2, 2, 10);
	// Sixteen nested calls are the deepest that still load; deep17 adds one more and must be
	// refused.
	std::string deep16 = "prog/a";
	for (int i = 0; i < 16; i++) {
		deep16 = "invertColor( " + deep16 + " )";
	}
	EXPECT_TRUE(Run(deep16).ok);
	const std::string deep17 = "invertColor( " + deep16 + " )";
	// Very long unclosed input has to come back as a plain failure. A parser that recursed for
	// each level without a limit could exhaust the stack here.
	const std::string manyOpen = std::string(200000, '(');
	const std::string manyCalls = [] {
		std::string s;
		for (int i = 0; i < 100000; i++) {
			s += "add(";
		}
		return s;
	}();
	// Among the number cases, 1e999 overflows a double, while 1e300 fits a double but not a float.
	// The others cover unknown functions, wrong argument counts, fractional or negative steps,
	// missing files, stray commas and parentheses, and text left over after a complete program.
	for (const std::string &program :
	     {deep17, manyOpen, manyCalls, std::string("blur( prog/a, 2 )"), std::string("heightmap( prog/a, x )"),
	      std::string("heightmap( prog/a, 1e999 )"), std::string("heightmap( prog/a, 1e300 )"),
	      std::string("scale( prog/a, 2, -1e7 )"), std::string("scale( prog/a, nan )"), std::string("heightmap( prog/a )"), std::string("add( prog/a )"),
	      std::string("scale( prog/a, 1, 1, 1, 1, 1 )"), std::string("downsize( prog/a, 1.5 )"),
	      std::string("downsize( prog/a, -1 )"), std::string("add( prog/a, prog/missing )"), std::string("add( prog/a,, prog/a )"),
	      std::string("add( prog/a, prog/a"), std::string("add( prog/a, prog/a ))"), std::string("prog/a prog/a"),
	      std::string("( prog/a )"), std::string(""), std::string("heightmap( invertColor( prog/a ), 2 ) x")}) {
		const Result got = Run(program);
		// The message is cut to 60 characters since some of these programs are hundreds of
		// thousands long.
		EXPECT_FALSE(got.ok) << program.substr(0, 60);
		EXPECT_TRUE(got.hex.empty()) << program.substr(0, 60);
		EXPECT_EQ(got.width, 0) << program.substr(0, 60);
	}
}

TEST_F(ImageProgramTest, LooseSourcesAreThoseOutsideArchives) {
	Picture("prog/loose", 2, 2, 11);
	Mount("packed.pk4", {"prog/packed.tga=x", "prog/both.tga=x"});
	PngPicture("prog/both", 2, 2, 12); // the packed TGA is found first
	Picture("prog/other", 2, 2, 13);
	kaStr list;
	char path[64];
	ASSERT_TRUE(R_FindImageFile("prog/loose", path, sizeof(path), nullptr));
	EXPECT_STREQ(path, "prog/loose.tga");
	EXPECT_FALSE(fsl.FileIsInPAK(path));
	ASSERT_TRUE(R_FindImageFile("prog/both", path, sizeof(path), nullptr));
	EXPECT_TRUE(fsl.FileIsInPAK(path)) << path;
	// prog/loose is named twice but counted once, and neither the archived picture nor the
	// constant is listed.
	EXPECT_EQ(R_DescribeLooseImageSources("packORM( prog/loose, prog/packed, add( prog/loose, _white ) )", list), 1);
	EXPECT_STREQ(list.c_str(), "prog/loose.tga");
	// The list still held prog/loose.tga from the previous call, so the empty string shows it is
	// reset each time. A missing source is passed over.
	EXPECT_EQ(R_DescribeLooseImageSources("add( prog/both, heightmap( prog/missing, 3 ) )", list), 0);
	EXPECT_STREQ(list.c_str(), "");
	// Naming the .png outright reaches the loose file that the packed TGA hides from the bare
	// name. prog/loose has no PNG, so that request is reported as the TGA found in its place.
	// Names keep the order in which the program mentions them.
	EXPECT_EQ(R_DescribeLooseImageSources("addnormals( prog/other, add( prog/both.png, prog/loose.png ) )", list), 3);
	EXPECT_STREQ(list.c_str(), "prog/other.tga,prog/both.png,prog/loose.tga");
	// Three spellings differing in case and extension resolve to one file and give one entry.
	EXPECT_EQ(R_DescribeLooseImageSources("add( prog/loose, add( PROG/Loose, prog/loose.tga ) )", list), 1);
	EXPECT_STREQ(list.c_str(), "prog/loose.tga");
	EXPECT_EQ(R_DescribeLooseImageSources("prog/packed", list), 0);
	EXPECT_STREQ(list.c_str(), "");
	EXPECT_EQ(R_DescribeLooseImageSources("add( prog/loose", list), 0);
}

// Counts the image tools' allocations, so a test sees every buffer freed exactly once.
struct AllocationCount {
	// The counters are static and shared by every use, so a test resets both before each stretch
	// it measures. A buffer freed twice would push frees above allocations.
	static inline int allocations = 0;
	static inline int frees = 0;
	static void Alloc(size_t) { allocations++; }
	static void Free(void *) { frees++; }
};

TEST_F(ImageProgramTest, CubeFacesLoadInAxisOrderAndCameraShotsAreTurned) {
	std::vector<std::string> axis;
	const char *suffixes[] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
	for (int i = 0; i < 6; i++) {
		// Each face has its own seed, so two faces loaded in the wrong order cannot compare equal.
		axis.push_back(Picture(std::string("env/axis") + suffixes[i], 4, 4, 20 + i));
	}
	uint8_t *faces[6];
	int size = 0;
	int64_t time = -5;
	ASSERT_TRUE(R_LoadCubeImages("env/axis", CF_NATIVE, faces, &size, &time));
	EXPECT_EQ(size, 4);
	EXPECT_GT(time, 0);
	for (int i = 0; i < 6; i++) {
		// A 4 by 4 RGBA face is 64 bytes; the camera faces below are 5 by 5, hence 100.
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(faces[i]), 64), axis[i]) << suffixes[i];
	}
	// The array is filled again by the camera load, so these buffers must be released first or
	// their pointers would be lost.
	R_FreeCubeFaces(faces);
	int64_t stampOnly = -5;
	// With no face array the call still reports the time, which must match that of the full load.
	EXPECT_TRUE(R_LoadCubeImages("env/axis", CF_NATIVE, nullptr, &size, &stampOnly));
	EXPECT_EQ(stampOnly, time);

	const std::vector<std::string> turned =
	    PythonLines(ReadFileBytes(programCodecScript), {"cameracube", save + "/base/env", "5"});
	ASSERT_EQ(turned.size(), 6u);
	ASSERT_TRUE(R_LoadCubeImages("env/cam", CF_CAMERA, faces, &size, &time));
	EXPECT_EQ(size, 5);
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(Hex(faces[i], 100), turned[i]) << i;
	}
	R_FreeCubeFaces(faces);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(ImageProgramTest, BadCubesFailAndLeaveNothingAllocated) {
	const char *suffixes[] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
	for (int i = 0; i < 6; i++) {
		Picture(std::string("env/ok") + suffixes[i], 4, 4, 30 + i);
		// Each set breaks one rule: wide has a 4 by 2 _ny face, mixed has a square _nz face of
		// another size, and gap lacks _pz. The bad face is never the first, so good faces precede
		// it.
		Picture(std::string("env/wide") + suffixes[i], 4, i == 3 ? 2 : 4, 40 + i);
		Picture(std::string("env/mixed") + suffixes[i], i == 5 ? 8 : 4, i == 5 ? 8 : 4, 50 + i);
		if (i != 4) {
			Picture(std::string("env/gap") + suffixes[i], 4, 4, 60 + i);
		}
	}
	const imageToolsAllocHooks_s hooks = {AllocationCount::Alloc, AllocationCount::Free};
	ImageTools_SetStaticAllocHooks(&hooks);
	for (const char *name : {"env/wide", "env/mixed", "env/gap", "env/none"}) {
		AllocationCount::allocations = AllocationCount::frees = 0;
		// The array is left unset and size starts at 7, so the nulls and the zero checked below
		// can only have been written by the failing call.
		uint8_t *faces[6];
		int size = 7;
		EXPECT_FALSE(R_LoadCubeImages(name, CF_NATIVE, faces, &size, nullptr)) << name;
		EXPECT_EQ(size, 0) << name;
		for (uint8_t *face : faces) {
			EXPECT_EQ(face, nullptr) << name;
		}
		EXPECT_EQ(AllocationCount::allocations, AllocationCount::frees) << name;
	}
	EXPECT_FALSE(R_LoadCubeImages("env/gap", CF_NATIVE, nullptr, nullptr, nullptr));
	// The six files are good here; the CF_2D layout alone makes the call fail.
	EXPECT_FALSE(R_LoadCubeImages("env/ok", CF_2D, nullptr, nullptr, nullptr));

	// Faces of which some repeat, as a caller's scope may hold them: each buffer is freed once.
	AllocationCount::allocations = AllocationCount::frees = 0;
	uint8_t *faces[6];
	ASSERT_TRUE(R_LoadCubeImages("env/ok", CF_NATIVE, faces, nullptr, nullptr));
	// Two of the six buffers are freed by hand before their slots are overwritten. The array then
	// holds a repeated pointer, a null and four distinct buffers, so the release must add exactly
	// four frees to reach six.
	R_StaticFree(faces[1]);
	R_StaticFree(faces[4]);
	faces[1] = faces[0];
	faces[4] = nullptr;
	{
		// The inner scope makes the destructor run before the counts are compared.
		kaCubeFaceRelease release(faces);
	}
	EXPECT_EQ(AllocationCount::allocations, 6);
	EXPECT_EQ(AllocationCount::frees, AllocationCount::allocations);
	ImageTools_SetStaticAllocHooks(nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
