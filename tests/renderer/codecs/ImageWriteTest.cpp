// TGA and PNG writing through the file system, read back by Pillow, libpng and pngcheck.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "engine/cvars/CVarSystem.h"

#include "renderer/codecs/ImageWrite.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Points the global fileSystem at the fixture's own one for the length of a test, since the
// writers take no file system argument. The save root has to be mounted after the base class is
// set up.
class ImageWriteTest : public LocalFileSystemTest {
protected:
	ImageWriteTest() : LocalFileSystemTest("tgawrite") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
	}
	void TearDown() override { fileSystem = savedFileSystem; }

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
};

// Pillow's pixels of the file, top row first, as "r,g,b,a" words.
const char *const readBack = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.mode, im.size[0], im.size[1])
print(" ".join(",".join(str(c) for c in p) for p in im.getdata()))
)";

// The same pixels are written with and without flip. Rows go to the file in the order given, and
// only the origin bit in the header tells a reader which end is up.
TEST_F(ImageWriteTest, PillowReadsBothRowOrdersBackAndTheHeaderIsTheFormats) {
	// 3 x 2, rows top first: red green blue / white, half-transparent grey, clear black.
	const std::vector<uint8_t> pixels = {255, 0,   0,   255, 0,   255, 0,   255, 0, 0, 255, 255,
	                                     255, 255, 255, 255, 128, 128, 128, 128, 0, 0, 0,   0};
	const std::string top = "255,0,0,255 0,255,0,255 0,0,255,255";
	const std::string bottom = "255,255,255,255 128,128,128,128 0,0,0,0";
	for (bool flip : {false, true}) {
		SCOPED_TRACE(flip ? "flipped" : "unflipped");
		ASSERT_TRUE(R_WriteTGA("shots/t.tga", pixels.data(), 3, 2, flip, "fs_savepath"));
		const std::string path = save + "/base/shots/t.tga";
		const std::string bytes = ReadFileBytes(path);
		// An 18-byte header and 3 * 2 * 4 = 24 bytes of pixels, with nothing after them.
		ASSERT_EQ(bytes.size(), 18u + 24u);
		const std::string header = bytes.substr(0, 18);
		// The length 17 is spelled out because the literal contains zero bytes, at which a plain
		// string constructor would stop. Type 2 is uncompressed true colour, then come width 3,
		// height 2 and octal 40, which is 32 bits per pixel. The last byte is 0x20 for a top-left
		// origin and 0 for a bottom-left one.
		const std::string expected = std::string("\0\0\2\0\0\0\0\0\0\0\0\0\3\0\2\0\40", 17) + (flip ? '\0' : '\x20');
		EXPECT_EQ(header, expected);
		// The first pixel is pure red, so in blue, green, red, alpha order its first byte is 0 and
		// its third is 255.
		EXPECT_EQ(static_cast<uint8_t>(bytes[18]), 0u); // blue first
		EXPECT_EQ(static_cast<uint8_t>(bytes[20]), 255u);
		const std::vector<std::string> lines = PythonLines(readBack, {path});
		ASSERT_EQ(lines.size(), 2u);
		EXPECT_EQ(lines[0], "TGA RGBA 3 2");
		// Flipped, the rows given are bottom-up: the first one shows at the bottom.
		EXPECT_EQ(lines[1], flip ? bottom + " " + top : top + " " + bottom);
	}
}

TEST_F(ImageWriteTest, ARefusedPathOrSizeWritesNothingAndFails) {
	const std::vector<uint8_t> pixels(16, 7);
	EXPECT_FALSE(R_WriteTGA("../outside.tga", pixels.data(), 2, 2, false, "fs_savepath"));
	EXPECT_FALSE(R_WriteTGA("/tmp/absolute.tga", pixels.data(), 2, 2, false, "fs_savepath"));
	// One step up from base is the save root itself, so a path that escaped would show up there.
	EXPECT_FALSE(std::filesystem::exists(save + "/outside.tga"));
	EXPECT_FALSE(std::filesystem::exists(root + "/outside.tga"));
	EXPECT_FALSE(R_WriteTGA("zero.tga", pixels.data(), 0, 2, false, "fs_savepath"));
	// The header stores the width in 16 bits, so 65535 is the largest it can hold. The buffer has
	// only four pixels, so the refusal must also come before any are read.
	EXPECT_FALSE(R_WriteTGA("wide.tga", pixels.data(), 65536, 1, false, "fs_savepath"));
	EXPECT_FALSE(R_WriteTGA("null.tga", nullptr, 2, 2, false, "fs_savepath"));
	EXPECT_FALSE(std::filesystem::exists(save + "/base/zero.tga"));
	EXPECT_FALSE(std::filesystem::exists(save + "/base/null.tga"));
}

// A picture with gradients, flat runs and noise, so that every row filter gets chosen somewhere.
std::vector<uint8_t> TestPicture(int width, int height, int bpp) {
	std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bpp);
	uint32_t seed = 12345;
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			uint8_t *p = &pixels[(static_cast<size_t>(y) * width + x) * bpp];
			// Unsigned arithmetic wraps at 32 bits, so the noise is the same on every run. It
			// advances for every pixel, even where the value is not used.
			seed = seed * 1664525u + 1013904223u;
			p[0] = static_cast<uint8_t>(x * 7);
			p[1] = static_cast<uint8_t>(y < height / 2 ? y * 11 : 200);
			// Noise from the high byte on the right, a diagonal gradient on the left; the channel
			// above is a gradient in the upper half and flat below.
			p[2] = static_cast<uint8_t>(x > width / 2 ? seed >> 24 : x + y);
			if (bpp == 4) {
				p[3] = static_cast<uint8_t>(255 - x * 3);
			}
		}
	}
	return pixels;
}

// libpng's simplified reader: the decoded pixels, top row first, in the file's own layout.
std::vector<uint8_t> DecodeWithLibpng(const std::string &path, int bpp, int &width, int &height) {
	// The simplified API needs a zeroed struct with the version filled in before the first call. A
	// failure gives an empty vector, which cannot equal the expected picture.
	png_image image{};
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&image, path.c_str())) {
		return {};
	}
	// The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
	image.format = bpp == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
	width = static_cast<int>(image.width);
	height = static_cast<int>(image.height);
	std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
	// A row stride of 0 means tightly packed rows, top row first.
	if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
		png_image_free(&image);
		return {};
	}
	return out;
}

const char *const pillowBytes = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print(im.format, im.mode, im.size[0], im.size[1])
print(im.tobytes().hex())
)";

// Lower-case digits without separators, to match what Python's bytes.hex() prints.
std::string Hex(const std::vector<uint8_t> &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (uint8_t b : bytes) {
		s += digits[b >> 4];
		s += digits[b & 15];
	}
	return s;
}

// Covers both pixel sizes, four compression levels and both row orders, 16 files in all. Whatever
// order the rows are given in, the decoded picture has to be topDown.
TEST_F(ImageWriteTest, PngAtEveryLevelPassesPngcheckAndDecodesUprightInPillowAndLibpng) {
	const int width = 37, height = 23;
	for (int bpp : {3, 4}) {
		const std::vector<uint8_t> topDown = TestPicture(width, height, bpp);
		std::vector<uint8_t> bottomUp(topDown.size());
		const size_t rowBytes = static_cast<size_t>(width) * bpp;
		for (int r = 0; r < height; r++) {
			// Mirrors the rows: of the 23, row 0 goes to row 22 and row 11 stays in place.
			std::copy_n(&topDown[r * rowBytes], rowBytes, &bottomUp[(height - 1 - r) * rowBytes]);
		}
		for (int level : {0, 1, 6, 9}) {
			for (bool flip : {false, true}) {
				SCOPED_TRACE("bpp " + std::to_string(bpp) + " level " + std::to_string(level) + (flip ? " flipped" : ""));
				// R_WritePNG has no level parameter, so the level is set through the cvar before
				// each write.
				cvarSystem->SetCVarInteger("image_pngCompressionLevel", level);
				const std::vector<uint8_t> &given = flip ? bottomUp : topDown;
				ASSERT_TRUE(R_WritePNG("shots/p.png", given.data(), width, height, bpp, flip, "fs_savepath"));
				const std::string path = save + "/base/shots/p.png";
				// Checks the file's structure separately from its pixels, which a tolerant decoder
				// might still return from a damaged file.
				const CommandResult check = RunCommand("pngcheck -q " + ShellQuote(path));
				EXPECT_EQ(check.status, 0) << check.out;
				int w = 0, h = 0;
				EXPECT_EQ(DecodeWithLibpng(path, bpp, w, h), topDown);
				EXPECT_EQ(w, width);
				EXPECT_EQ(h, height);
				const std::vector<std::string> lines = PythonLines(pillowBytes, {path});
				ASSERT_EQ(lines.size(), 2u);
				EXPECT_EQ(lines[0], std::string("PNG ") + (bpp == 4 ? "RGBA" : "RGB") + " 37 23");
				EXPECT_EQ(lines[1], Hex(topDown));
			}
		}
	}
	// Leaves the setting at 6 instead of the last level tried, 9.
	cvarSystem->SetCVarInteger("image_pngCompressionLevel", 6);
}

TEST_F(ImageWriteTest, ImageFileChoosesPngByExtensionAndPngRefusalsWarn) {
	const std::vector<uint8_t> rgba = {10, 20, 30, 40, 50, 60, 70, 80};
	// The upper-case extension must select PNG too.
	ASSERT_TRUE(R_WriteImageFile("shots/a.PNG", rgba.data(), 2, 1, true, "fs_savepath"));
	ASSERT_TRUE(R_WriteImageFile("shots/a.tga", rgba.data(), 2, 1, true, "fs_savepath"));
	// A PNG signature has one non-text byte before the letters, so the comparison starts at offset
	// 1.
	EXPECT_EQ(ReadFileBytes(save + "/base/shots/a.PNG").substr(1, 3), "PNG");
	EXPECT_EQ(ReadFileBytes(save + "/base/shots/a.tga").size(), 18u + 8u);

	struct Case {
		const char *name;
		int width, bpp;
		const char *warning;
	};
	const Case cases[] = {
		{"shots/b.png", 2, 2, "R_WritePNG( shots/b.png ): only 3 or 4 bytes per pixel are written"},
		{"shots/c.png", 0, 4, "R_WritePNG( shots/c.png ): bad dimensions"},
		{"../outside.png", 2, 4, "R_WritePNG( ../outside.png ): could not write the file"},
	};
	for (const Case &c : cases) {
		// Cleared for each case, so a warning left by the one before cannot satisfy the search.
		Common().warnings.clear();
		EXPECT_FALSE(R_WritePNG(c.name, rgba.data(), c.width, 1, c.bpp, false, "fs_savepath"));
		EXPECT_NE(Common().WarningLines().find(c.warning), std::string::npos) << Common().WarningLines();
	}
	EXPECT_FALSE(std::filesystem::exists(save + "/base/shots/b.png"));
	EXPECT_FALSE(std::filesystem::exists(save + "/outside.png"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
