// TGA writing through the file system, read back by Pillow.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/codecs/ImageWrite.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace {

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
		ASSERT_EQ(bytes.size(), 18u + 24u);
		const std::string header = bytes.substr(0, 18);
		const std::string expected = std::string("\0\0\2\0\0\0\0\0\0\0\0\0\3\0\2\0\40", 17) + (flip ? '\0' : '\x20');
		EXPECT_EQ(header, expected);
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
	EXPECT_FALSE(std::filesystem::exists(save + "/outside.tga"));
	EXPECT_FALSE(std::filesystem::exists(root + "/outside.tga"));
	EXPECT_FALSE(R_WriteTGA("zero.tga", pixels.data(), 0, 2, false, "fs_savepath"));
	EXPECT_FALSE(R_WriteTGA("wide.tga", pixels.data(), 65536, 1, false, "fs_savepath"));
	EXPECT_FALSE(R_WriteTGA("null.tga", nullptr, 2, 2, false, "fs_savepath"));
	EXPECT_FALSE(std::filesystem::exists(save + "/base/zero.tga"));
	EXPECT_FALSE(std::filesystem::exists(save + "/base/null.tga"));
}

} // namespace
