/*
 * Writes TGA files into a scratch game folder and checks what R_LoadImage makes of them. Files
 * generated by a Python script are compared with reference pixels, and files built by the Tga
 * helper cover layouts and damage at byte level. Put stores a file, Load runs the loader through
 * the global fileSystem, which the fixture points at its local one, and returns a copy of the
 * pixels. Warnings gathered by Common() are part of the contract: damaged files give exactly one,
 * while good, missing and unsupported names give none.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/memory/Heap.h"
#include "renderer/materials/Image.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace {

const std::string fixtureScript = std::string(VELMOR_FIXTURES_DIR) + "/images/tga_fixtures.py";

// The loader over a scratch game folder "base" of a local file system.
class ImageLoadTest : public LocalFileSystemTest {
protected:
	ImageLoadTest() : LocalFileSystemTest("images") {}

	// The base class is set up first, since the save root is mounted on its file system. The
	// global is replaced last and restored in TearDown.
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
	}
	void TearDown() override { fileSystem = savedFileSystem; }

	void Put(const std::string &relative, const std::string &bytes) { tmp.Write("save/base/" + relative, bytes); }

	// The sizes start at -1 so that a loader which writes 0 on failure can be told from one that
	// writes nothing.
	struct Loaded {
		std::string pixels; // RGBA, or empty when the loader gave null
		int width = -1;
		int height = -1;
		int64_t stamp = 0;
	};
	Loaded Load(const char *name) {
		Loaded out;
		// Starts as a non-null dummy, so the loader has to store null itself on failure. If it
		// left the pointer alone, the copy below would read from address 1.
		uint8_t *pixels = reinterpret_cast<uint8_t *>(1);
		R_LoadImage(name, &pixels, &out.width, &out.height, &out.stamp, false);
		if (pixels != nullptr) {
			// Copies width * height * 4 bytes, then releases the buffer, which belongs to the
			// caller and must go back through R_StaticFree.
			out.pixels.assign(reinterpret_cast<const char *>(pixels), static_cast<size_t>(out.width) * out.height * 4);
			R_StaticFree(pixels);
		}
		return out;
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(ImageLoadTest, GivesPillowsPixelsForEveryKind) {
	const std::string folder = save + "/base/images";
	const std::vector<std::string> names = PythonLines(ReadFileBytes(fixtureScript), {"variants", folder});
	int seen = 0;
	for (const std::string &name : names) {
		const std::string expected = ReadFileBytes(folder + "/" + name + ".rgba");
		// 37 x 23 pixels of RGBA, 3404 bytes. Checking the reference first separates a broken
		// fixture from a broken loader.
		ASSERT_EQ(expected.size(), 37u * 23u * 4u) << name;
		// With and without the extension: the loader's own choice is ".tga".
		for (const std::string &asked : {"images/" + name, "images/" + name + ".tga"}) {
			const Loaded got = Load(asked.c_str());
			EXPECT_EQ(got.width, 37) << asked;
			EXPECT_EQ(got.height, 23) << asked;
			EXPECT_GT(got.stamp, 0) << asked;
			EXPECT_TRUE(got.pixels == expected) << asked;
		}
		seen++;
	}
	// Guards against a script that lists too few names, in which case the loop would pass with
	// little or nothing compared.
	EXPECT_EQ(seen, 8);
	EXPECT_TRUE(Common().warnings.empty());
}

// A TGA file put together byte by byte: header, id field, colour map, then body as given.
std::string Tga(int type, int width, int height, int bits, int descriptor, const std::string &body, int idLength = 0,
                int colorMapType = 0, int colorMapLength = 0, int colorMapBits = 0) {
	// Fields not set below stay zero, among them the image origin and the index of the first
	// colour map entry.
	std::string header(18, '\0');
	header[0] = static_cast<char>(idLength);
	header[1] = static_cast<char>(colorMapType);
	header[2] = static_cast<char>(type);
	// 16-bit fields are stored low byte first: a width of 300 becomes 0x2C, 0x01.
	header[5] = static_cast<char>(colorMapLength & 0xFF);
	header[6] = static_cast<char>(colorMapLength >> 8);
	header[7] = static_cast<char>(colorMapBits);
	header[12] = static_cast<char>(width & 0xFF);
	header[13] = static_cast<char>(width >> 8);
	header[14] = static_cast<char>(height & 0xFF);
	header[15] = static_cast<char>(height >> 8);
	header[16] = static_cast<char>(bits);
	header[17] = static_cast<char>(descriptor);
	// idLength and the colour map arguments only fill in the header. Their bytes must be supplied
	// at the front of body, which also lets a test claim more data than it provides.
	return header + body;
}

TEST_F(ImageLoadTest, ReadsWhatPillowDoesNotWrite) {
	// Stored pixels are in BGR or BGRA order, and 24-bit ones get alpha 0xff. In the first case
	// descriptor 0x30 means right to left and top down, so the stored bytes 01 02 03 become the
	// second output pixel, 03 02 01 ff, and 04 05 06 the first. In the second, 5 id bytes and 3
	// colour map entries of 3 bytes are passed over. In the third, 0x84 announces a run of 5
	// pixels for an image of 4.
	const struct {
		const char *what;
		std::string file;
		int width, height;
		std::string rgba;
	} cases[] = {
	    // Stored right to left and from the top: the first stored pixel is the top right one.
	    {"right to left", Tga(2, 2, 2, 24, 0x30, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12)),
	     2, 2, std::string("\x06\x05\x04\xff\x03\x02\x01\xff\x0c\x0b\x0a\xff\x09\x08\x07\xff", 16)},
	    // An id field and a colour map ahead of the pixels are skipped.
	    {"id and colour map", Tga(2, 1, 1, 32, 0x28, "idid!" + std::string(9, '\x55') + "\x10\x20\x30\x40", 5, 1, 3, 24),
	     1, 1, "\x30\x20\x10\x40"},
	    // A run reaching past the last pixel is cut there.
	    {"long run", Tga(10, 2, 2, 32, 0x28, "\x84\x01\x02\x03\x04"), 2, 2,
	     "\x03\x02\x01\x04\x03\x02\x01\x04\x03\x02\x01\x04\x03\x02\x01\x04"},
	};
	for (const auto &c : cases) {
		Put("odd/file.tga", c.file);
		const Loaded got = Load("odd/file");
		const std::string &expected = c.rgba;
		EXPECT_EQ(got.width, c.width) << c.what;
		EXPECT_EQ(got.height, c.height) << c.what;
		EXPECT_TRUE(got.pixels == expected) << c.what;
	}
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(ImageLoadTest, DamagedFilesAreWarnedAboutAndAllocateNothingLarge) {
	const std::string rgb(3, '\x7f');
	// Enough run bytes for a 300-pixel row by size, but their packets hold three pixels.
	const std::string threePixels = std::string("\x00", 1) + rgb + std::string("\x00", 1) + rgb + std::string("\x00", 1) + rgb;
	// Some cases sit right at a limit. "short raw" has 47 of the 48 bytes that 4 x 4 x 3 needs.
	// "runs end early" has 12 bytes, exactly what three full run packets of up to 128 pixels would
	// need for 300, so it passes a size check and fails while decoding. "packet cut" announces 2
	// raw pixels, 8 bytes, but holds 6, and not even the complete first pixel is counted. "too
	// large" has no body, yet must be reported for its size and not as truncated.
	const struct {
		const char *what;
		std::string file;
		const char *warning;
	} cases[] = {
	    {"empty", "", "truncated"},
	    {"short header", std::string(17, '\0'), "truncated"},
	    {"colour mapped", Tga(1, 1, 1, 8, 0, "x", 0, 1, 1, 24), "type 1"},
	    {"grey", Tga(3, 1, 1, 8, 0, "x"), "type 3"},
	    {"16 bits", Tga(2, 1, 1, 16, 0, "xx"), "16 bits"},
	    {"no width", Tga(2, 0, 5, 24, 0, ""), "no pixels"},
	    {"no height", Tga(10, 5, 0, 32, 0, ""), "no pixels"},
	    {"huge raw", Tga(2, 20000, 20000, 32, 0, std::string(64, 'x')), "truncated"},
	    {"huge run", Tga(10, 20000, 20000, 24, 0, std::string(64, '\xff')), "truncated"},
	    {"short raw", Tga(2, 4, 4, 24, 0, std::string(47, 'x')), "truncated"},
	    {"id past the end", Tga(2, 1, 1, 24, 0, rgb, 255), "truncated"},
	    {"colour map past the end", Tga(2, 1, 1, 24, 0, rgb, 0, 1, 65535, 32), "truncated"},
	    {"runs end early", Tga(10, 300, 1, 24, 0, threePixels), "ends after 3 of 300"},
	    {"packet cut", Tga(10, 2, 1, 32, 0, std::string("\x01\x01\x02\x03\x04\x05\x06", 7)), "ends after 0 of 2"},
	    {"too large", Tga(2, 65535, 65535, 32, 0, ""), "too large (65535x65535)"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		Put("bad/file.tga", c.file);
		// Cleared right before the load so that the statistics describe the loader's allocations.
		Mem_ClearFrameStats();
		const Loaded got = Load("bad/file");
		memoryStats_t allocs{};
		memoryStats_t frees{};
		Mem_GetFrameStats(allocs, frees);
		EXPECT_TRUE(got.pixels.empty()) << c.what;
		EXPECT_EQ(got.width, 0) << c.what;
		EXPECT_EQ(got.height, 0) << c.what;
		// A 20000 x 20000 image would need 1.6 GB, so staying below 1 MiB shows that the header's
		// claim is rejected before a pixel buffer is allocated.
		EXPECT_LT(allocs.largestBlock, 1 << 20) << c.what;
		// Fatal, because the next lines read warnings[0].
		ASSERT_EQ(Common().warnings.size(), 1u) << c.what;
		EXPECT_NE(Common().warnings[0].find("bad/file.tga"), std::string::npos) << Common().warnings[0];
		EXPECT_NE(Common().warnings[0].find(c.warning), std::string::npos) << c.what << ": " << Common().warnings[0];
	}
}

TEST_F(ImageLoadTest, MissingImagesAndOtherFormatsGiveNullQuietly) {
	Put("pics/there.tga", Tga(2, 1, 1, 24, 0, "abc"));
	Put("pics/there.png", "\x89PNG");
	// Covers an absent file with and without extension, an existing file of another format, an
	// empty name and a folder.
	for (const char *name : {"pics/missing", "pics/missing.tga", "pics/there.png", "", "pics"}) {
		const Loaded got = Load(name);
		EXPECT_TRUE(got.pixels.empty()) << name;
		EXPECT_EQ(got.width, 0) << name;
		// A stamp of -1 marks the failure; Loaded starts it at 0, so the loader must have written
		// it.
		EXPECT_EQ(got.stamp, -1) << name;
	}
	EXPECT_TRUE(Common().warnings.empty());
	// Only the pixels are required of the caller.
	uint8_t *pixels = nullptr;
	R_LoadImage("pics/there", &pixels, nullptr, nullptr, nullptr, true);
	ASSERT_NE(pixels, nullptr);
	// The stored bytes "abc" are blue, green, red, so they come out as "cba" plus opaque alpha.
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(pixels), 4), "cba\xff");
	R_StaticFree(pixels);
}

} // namespace
