// The block decoders against the device's own (Mesa's llvmpipe): DXT1 and DXT5 blocks of the demo's
// textures made by our encoder, and random blocks, uploaded compressed and read back as RGBA8,
// equal our decode within 1 a channel; BC6H blocks of every mode value from lightgrid_files.py read
// back as half floats equal ours bit for bit, signed and unsigned.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/codecs/BC6HDecoder.h"
#include "renderer/codecs/DxtDecoder.h"
#include "renderer/codecs/DxtEncoder.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Decodes the same compressed bytes twice, once with the renderer's decoders and once by uploading
// them to GL and reading the texture back, then compares the results channel by channel. The
// parent test starts the program again with an environment variable set, and that variable both
// marks the child and carries the path the BC6H blocks are written to. In the child, the Run test
// installs the fakes and calls Scenario, which brings up the device and goes through the DXT
// blocks and then the BC6H ones. The child's printed summary line is what the parent repeats.
const char blockDecodersVariable[] = "VELMOR_BLOCK_DECODERS_SCENARIO";

// Uploads the blocks as one level of the compressed format and reads it back.
template<class T>
std::vector<T> DeviceDecode(GLenum internalFormat, const std::vector<uint8_t> &blocks, int width, int height,
                            GLenum type) {
	// T has to match the type argument, uint8_t with GL_UNSIGNED_BYTE and uint16_t with
	// GL_HALF_FLOAT, because out is sized as four T a texel and glGetTexImage writes by the GL
	// type.
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	// GL raises an error when the byte count does not fit the format and dimensions, so a wrongly
	// sized block array shows up in the glGetError check below.
	glCompressedTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GLsizei(blocks.size()), blocks.data());
	std::vector<T> out(size_t(width) * height * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, out.data());
	glDeleteTextures(1, &texture);
	// An EXPECT rather than an ASSERT, since the fatal macros return without a value and cannot be
	// used in a function that returns one.
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	return out;
}

int MaxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
	int worst = 0;
	for (size_t i = 0; i < a.size() && i < b.size(); i++) {
		worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
	}
	// Two bytes differ by at most 255, so 1000 cannot be mistaken for a measured difference and
	// fails the caller's bound when the sizes differ.
	return a.size() == b.size() ? worst : 1000;
}

// An empty rgba marks the entry whose blocks are taken from the random bytes instead of being
// encoded from pixels.
struct texture_t {
	std::string name;
	int width, height;
	std::vector<uint8_t> rgba;
};

// The demo's textures as RGBA8, through Pillow.
std::vector<texture_t> DemoTextures() {
	const std::string dir = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/textures/demo/";
	std::vector<texture_t> textures;
	ScopedTempDir tmp("blockdec");
	for (const char *name : {"arch_d.tga", "floor_d.tga", "wall_d.jpg", "pbr_albedo.png", "pbr_orm.png"}) {
		const std::string raw = tmp.Path() + "/raw";
		// The pixels go through the raw file and the size through standard output, as one line
		// such as "64 32". The raw file is overwritten for each image, so it has to be read before
		// the next turn.
		const std::vector<std::string> size = PythonLines(
		    "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
		    "open(sys.argv[2], 'wb').write(im.tobytes())\nprint(im.size[0], im.size[1])\n",
		    {dir + name, raw});
		texture_t t;
		t.name = name;
		// A picture that cannot be converted fails the test by name, and the loop still goes on to
		// the others.
		if (size.size() != 1 || std::sscanf(size[0].c_str(), "%d %d", &t.width, &t.height) != 2) {
			ADD_FAILURE() << name;
			continue;
		}
		const std::string bytes = ReadFileBytes(raw);
		t.rgba.assign(bytes.begin(), bytes.end());
		textures.push_back(t);
	}
	return textures;
}

// Returns void because the ASSERT macros need it; a failed one ends the scenario and goes back to
// the Run test.
void Scenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(GLEW_EXT_texture_compression_s3tc);
	ASSERT_TRUE(GLEW_ARB_texture_compression_bptc);

	// DXT: our encoder's blocks of the demo's textures, then random blocks (half of DXT1's in the
	// three-colour mode).
	std::vector<texture_t> textures = DemoTextures();
	texture_t random;
	random.name = "random blocks";
	random.width = random.height = 64;
	// The fixed seed gives the same blocks in each run, so a failure can be repeated.
	std::mt19937 generator(5);
	// Sized for the larger DXT5 blocks: 16 x 16 blocks of 16 bytes are 4096 bytes, of which DXT1
	// uses the first 2048.
	std::vector<uint8_t> randomBlocks(size_t(64 / 4) * (64 / 4) * 16);
	for (uint8_t &b : randomBlocks) {
		b = uint8_t(generator());
	}
	textures.push_back(random);
	int worst = 0;
	for (const texture_t &t : textures) {
		for (bool five : {false, true}) {
			SCOPED_TRACE(t.name + (five ? " DXT5" : " DXT1"));
			const size_t blockBytes = five ? 16 : 8;
			// Whole blocks are counted, so the dimensions have to be multiples of four. A 64 x 64
			// picture has 256 blocks, 2048 bytes as DXT1 and 4096 as DXT5.
			std::vector<uint8_t> blocks(size_t(t.width / 4) * (t.height / 4) * blockBytes);
			if (t.rgba.empty()) {
				std::copy(randomBlocks.begin(), randomBlocks.begin() + long(blocks.size()), blocks.begin());
			} else if (five) {
				kaDxtEncoder::CompressImageDXT5Fast_Generic(t.rgba.data(), blocks.data(), t.width, t.height);
			} else {
				kaDxtEncoder::CompressImageDXT1Fast_Generic(t.rgba.data(), blocks.data(), t.width, t.height);
			}
			std::vector<uint8_t> ours(size_t(t.width) * t.height * 4);
			if (five) {
				kaDxtDecoder::DecompressImageDXT5(blocks.data(), ours.data(), t.width, t.height);
			} else {
				kaDxtDecoder::DecompressImageDXT1(blocks.data(), ours.data(), t.width, t.height);
			}
			const std::vector<uint8_t> device = DeviceDecode<uint8_t>(
			    five ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, blocks, t.width, t.height,
			    GL_UNSIGNED_BYTE);
			const int difference = MaxDifference(ours, device);
			// The first texel past the bound, with its block, for the failure message.
			for (size_t i = 0; i < ours.size() && difference > 1; i++) {
				if (std::abs(int(ours[i]) - int(device[i])) > 1) {
					const size_t texel = i / 4;
					// For a width of 64, texel 650 is at row 10, column 10, which is block row 2
					// and block column 2, so block 2 * 16 + 2 = 34.
					const size_t block = (texel / size_t(t.width) / 4) * size_t(t.width / 4) + (texel % size_t(t.width)) / 4;
					std::string hex;
					for (size_t k = 0; k < blockBytes; k++) {
						char text[4];
						std::snprintf(text, sizeof(text), "%02x", blocks[block * blockBytes + k]);
						hex += text;
					}
					ADD_FAILURE() << "texel " << texel << " channel " << i % 4 << ": ours " << int(ours[i]) << ", device "
					              << int(device[i]) << ", block " << hex;
					break;
				}
			}
			EXPECT_LE(difference, 1);
			worst = std::max(worst, difference);
		}
	}
	// The parent test searches the child's output for the start of this text, so the two have to
	// change together.
	std::printf("largest DXT difference from the device: %d\n", worst);

	// BC6H: 32 blocks of every mode value, a row of blocks each.
	const std::string path = std::string(std::getenv(blockDecodersVariable));
	const CommandResult made =
	    RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/grid/lightgrid_files.py",
	                  {"bc6h", path, "32"});
	ASSERT_EQ(made.status, 0);
	const std::string bytes = ReadFileBytes(path);
	const std::vector<uint8_t> blocks(bytes.begin(), bytes.end());
	// 32 blocks across and 18 block rows make 576 blocks, or 9216 bytes. The 32 has to agree with
	// the count passed to the script.
	const int width = 32 * 4, height = 18 * 4;
	ASSERT_EQ(blocks.size(), size_t(width / 4) * (height / 4) * 16);
	for (bool isSigned : {false, true}) {
		SCOPED_TRACE(isSigned ? "signed" : "unsigned");
		// Half floats are kept and compared as raw 16-bit words, so even zeros of opposite sign
		// count as different.
		std::vector<uint16_t> ours(size_t(width) * height * 4);
		BC6H_DecodeImage(blocks.data(), isSigned, ours.data(), width, height);
		const std::vector<uint16_t> device = DeviceDecode<uint16_t>(
		    isSigned ? GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT_ARB : GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT_ARB, blocks, width,
		    height, GL_HALF_FLOAT);
		ASSERT_EQ(ours.size(), device.size());
		int mismatches = 0;
		for (size_t i = 0; i < ours.size(); i++) {
			// The count goes up for each mismatch, as the && reaches the increment just for those,
			// but only the first eight are described.
			if (ours[i] != device[i] && mismatches++ < 8) {
				const size_t texel = i / 4;
				ADD_FAILURE() << "mode row " << (texel / width) / 4 << " block " << (texel % width) / 4 << " texel "
				              << texel << " channel " << i % 4 << ": ours " << ours[i] << " device " << device[i];
			}
		}
		EXPECT_EQ(mismatches, 0);
	}
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(BlockDecodersDisplayChild, Run) {
	if (std::getenv(blockDecodersVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the block decoders display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	FakeFileSystem fs;
	// Scenario's failed assertions return to this function, so the saved file system is put back
	// in that case too, before fs goes out of scope.
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	Scenario();
	fileSystem = savedFileSystem;
}

// The temporary path is passed as the variable's value, which Scenario reads back as the place for
// the BC6H file. The directory lives until the child has finished.
TEST(BlockDecodersDisplay, OurDecodesEqualTheDevicesForDxtWithinOneAndForBc6hBitForBit) {
	if (std::getenv(blockDecodersVariable) != nullptr) {
		GTEST_SKIP();
	}
	ScopedTempDir tmp("blockdecoders");
	const std::string out =
	    displaytest::RunChildTest(blockDecodersVariable, tmp.Path() + "/bc6h.bin", "BlockDecodersDisplayChild.Run");
	const size_t at = out.find("largest DXT difference");
	if (at != std::string::npos) {
		std::printf("%s\n", out.substr(at, out.find('\n', at) - at).c_str());
	}
}

} // namespace VELMOR_FILE_SCOPE
