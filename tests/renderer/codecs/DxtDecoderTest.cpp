// The DXT decoders against Pillow's DDS decode: our encoder's blocks of the demo's textures and
// random blocks (every colour and alpha mode) within 1 a channel, and the modes' fixed texels.

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/codecs/DxtDecoder.h"
#include "renderer/codecs/DxtEncoder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::string DdsFile(const std::vector<uint8_t> &blocks, int width, int height, bool five) {
	uint32_t h[32] = {};
	h[0] = 0x20534444; // "DDS "
	h[1] = 124;
	h[2] = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000;
	h[3] = uint32_t(height);
	h[4] = uint32_t(width);
	h[5] = uint32_t(blocks.size());
	h[7] = 1;
	h[19] = 32;
	h[20] = 0x4;                              // a FourCC
	h[21] = five ? 0x35545844u : 0x31545844u; // "DXT5" / "DXT1"
	h[27] = 0x1000;
	std::string out(reinterpret_cast<const char *>(h), sizeof(h));
	out.append(reinterpret_cast<const char *>(blocks.data()), blocks.size());
	return out;
}

// Each argument pair: an image Pillow reads, and the file its RGBA8 texels go to; prints the sizes.
const char *const pillowRGBA = R"(
import sys
from PIL import Image
for source, target in zip(sys.argv[1::2], sys.argv[2::2]):
    im = Image.open(source).convert('RGBA')
    open(target, 'wb').write(im.tobytes())
    print(im.size[0], im.size[1])
)";

TEST(DxtDecoderTest, DecodesEqualPillowsWithinOneForTheDemosTexturesAndRandomBlocks) {
	ScopedTempDir tmp("dxtdecode");
	const std::string dir = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/textures/demo/";
	struct image_t {
		std::string name;
		int width = 64, height = 64;
		std::vector<uint8_t> rgba; // empty: random blocks
	};
	std::vector<image_t> images;
	std::vector<std::string> args;
	for (const char *name : {"arch_d.tga", "floor_d.tga", "wall_d.jpg", "pbr_albedo.png", "pbr_orm.png"}) {
		args.push_back(dir + name);
		args.push_back(tmp.Path() + "/" + name + ".raw");
	}
	const std::vector<std::string> sizes = PythonLines(pillowRGBA, args);
	ASSERT_EQ(sizes.size(), args.size() / 2);
	for (size_t i = 0; i < sizes.size(); i++) {
		image_t image;
		image.name = args[i * 2];
		ASSERT_EQ(std::sscanf(sizes[i].c_str(), "%d %d", &image.width, &image.height), 2);
		const std::string raw = ReadFileBytes(args[i * 2 + 1]);
		image.rgba.assign(raw.begin(), raw.end());
		images.push_back(image);
	}
	image_t random;
	random.name = "random blocks";
	images.push_back(random);
	std::mt19937 generator(11);
	// Every image in both formats, decoded by us and written as DDS for one Pillow run.
	std::vector<std::vector<uint8_t>> decoded;
	std::vector<std::string> names;
	args.clear();
	for (const image_t &image : images) {
		for (bool five : {false, true}) {
			std::vector<uint8_t> blocks(size_t(image.width / 4) * (image.height / 4) * (five ? 16 : 8));
			if (image.rgba.empty()) {
				for (uint8_t &b : blocks) {
					b = uint8_t(generator());
				}
			} else if (five) {
				kaDxtEncoder::CompressImageDXT5Fast_Generic(image.rgba.data(), blocks.data(), image.width, image.height);
			} else {
				kaDxtEncoder::CompressImageDXT1Fast_Generic(image.rgba.data(), blocks.data(), image.width, image.height);
			}
			std::vector<uint8_t> ours(size_t(image.width) * image.height * 4);
			(five ? kaDxtDecoder::DecompressImageDXT5 : kaDxtDecoder::DecompressImageDXT1)(blocks.data(), ours.data(),
			                                                                              image.width, image.height);
			const std::string n = std::to_string(decoded.size());
			args.push_back(tmp.Write(n + ".dds", DdsFile(blocks, image.width, image.height, five)));
			args.push_back(tmp.Path() + "/" + n + ".decoded");
			decoded.push_back(ours);
			names.push_back(image.name + (five ? " DXT5" : " DXT1"));
		}
	}
	PythonLines(pillowRGBA, args);
	int worst = 0;
	for (size_t k = 0; k < decoded.size(); k++) {
		const std::string pillow = ReadFileBytes(args[k * 2 + 1]);
		ASSERT_EQ(pillow.size(), decoded[k].size()) << names[k];
		int difference = 0;
		for (size_t i = 0; i < pillow.size(); i++) {
			difference = std::max(difference, std::abs(int(decoded[k][i]) - int(uint8_t(pillow[i]))));
		}
		EXPECT_LE(difference, 1) << names[k];
		worst = std::max(worst, difference);
	}
	std::printf("largest difference from Pillow: %d\n", worst);
}

TEST(DxtDecoderTest, TheThreeColourModeHasTransparentBlackAndDxtFiveAlwaysFourColours) {
	// Colour 0 pure blue (0x001f) not above colour 1 pure red (0xf800): three colours; texels take
	// indexes 0, 1, 2, 3 in turn.
	const uint8_t block[8] = {0x1f, 0x00, 0x00, 0xf8, 0xe4, 0xe4, 0xe4, 0xe4};
	uint8_t rgba[64];
	kaDxtDecoder::DecompressImageDXT1(block, rgba, 4, 4);
	const uint8_t want[4][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(std::vector<uint8_t>(rgba + i * 4, rgba + i * 4 + 4), std::vector<uint8_t>(want[i], want[i] + 4)) << i;
	}
	// The same colours in DXT5: four colours, opaque index 3; alpha ends 0 and 255 stay exact.
	uint8_t five[16] = {0, 255, 0, 0, 0, 0, 0, 0};
	std::copy(block, block + 8, five + 8);
	five[2] = 0x08; // texel 0 index 0, texel 1 index 1
	kaDxtDecoder::DecompressImageDXT5(five, rgba, 4, 4);
	EXPECT_EQ(rgba[3], 0);
	EXPECT_EQ(rgba[7], 255);
	EXPECT_EQ(rgba[8 + 0], 85); // texel 2: a third of the way from blue to red
	EXPECT_EQ(rgba[8 + 2], 170);
	EXPECT_EQ(rgba[12 + 0], 170); // texel 3: two thirds, not transparent black
	EXPECT_EQ(rgba[12 + 2], 85);
	// A size that is not a multiple of 4 keeps only the texels inside.
	std::vector<uint8_t> small(3 * 2 * 4, 0xee);
	kaDxtDecoder::DecompressImageDXT1(block, small.data(), 3, 2);
	EXPECT_EQ(std::vector<uint8_t>(small.begin() + 12, small.begin() + 16), std::vector<uint8_t>({0, 0, 255, 255}));
	EXPECT_EQ(std::vector<uint8_t>(small.begin() + 20, small.end()), std::vector<uint8_t>({127, 0, 127, 255}));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
