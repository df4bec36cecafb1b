// The fast block encoders decoded by libsquish: exact where a block's colours are end points the
// format holds, within the box fit's error elsewhere, and the DXT5 alpha levels.

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <squish.h>

#include "renderer/codecs/DxtEncoder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::vector<uint8_t> Decode(const std::vector<uint8_t> &blocks, int width, int height, int flags) {
	std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
	squish::DecompressImage(rgba.data(), width, height, blocks.data(), flags);
	return rgba;
}

std::vector<uint8_t> EncodeDXT1(const std::vector<uint8_t> &rgba, int width, int height) {
	std::vector<uint8_t> blocks(static_cast<size_t>(width / 4) * (height / 4) * 8, 0xcd);
	kaDxtEncoder::CompressImageDXT1Fast_Generic(rgba.data(), blocks.data(), width, height);
	return blocks;
}

std::vector<uint8_t> EncodeDXT5(const std::vector<uint8_t> &rgba, int width, int height) {
	std::vector<uint8_t> blocks(static_cast<size_t>(width / 4) * (height / 4) * 16, 0xcd);
	kaDxtEncoder::CompressImageDXT5Fast_Generic(rgba.data(), blocks.data(), width, height);
	return blocks;
}

int MaxChannelError(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int channel) {
	int worst = 0;
	for (size_t i = channel; i < a.size(); i += 4) {
		worst = std::max(worst, std::abs(a[i] - b[i]));
	}
	return worst;
}

double RmsColourError(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
	double sum = 0.0;
	size_t count = 0;
	for (size_t i = 0; i < a.size(); i += 4) {
		for (int c = 0; c < 3; c++) {
			const double d = double(a[i + c]) - double(b[i + c]);
			sum += d * d;
			count++;
		}
	}
	return std::sqrt(sum / double(count));
}

TEST(DxtEncoderTest, ConstantBlocksDecodeToTheNearestStoredColourAndBlocksRunRowByRow) {
	// Four blocks across, two down, each its own colour: a block out of place shows at once.
	const int width = 16;
	const int height = 8;
	std::vector<uint8_t> rgba(width * height * 4);
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			uint8_t *p = &rgba[(y * width + x) * 4];
			const int block = (y / 4) * 4 + x / 4;
			p[0] = static_cast<uint8_t>(block * 31);
			p[1] = static_cast<uint8_t>(255 - block * 29);
			p[2] = static_cast<uint8_t>(block * 17 + 3);
			p[3] = 255;
		}
	}
	const std::vector<uint8_t> dxt1 = Decode(EncodeDXT1(rgba, width, height), width, height, squish::kDxt1);
	const std::vector<uint8_t> dxt5 = Decode(EncodeDXT5(rgba, width, height), width, height, squish::kDxt5);
	for (const std::vector<uint8_t> *decoded : {&dxt1, &dxt5}) {
		// 5 and 6 bits a channel: within half a step after the decoder's bit expansion.
		EXPECT_LE(MaxChannelError(rgba, *decoded, 0), 4);
		EXPECT_LE(MaxChannelError(rgba, *decoded, 1), 2);
		EXPECT_LE(MaxChannelError(rgba, *decoded, 2), 4);
		EXPECT_EQ(MaxChannelError(rgba, *decoded, 3), 0);
	}
}

TEST(DxtEncoderTest, TwoColourBlocksAndGradientsStayWithinTheBoxFitsError) {
	const int width = 64;
	const int height = 64;
	std::vector<uint8_t> checker(width * height * 4);
	std::vector<uint8_t> gradient(width * height * 4);
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			uint8_t *c = &checker[(y * width + x) * 4];
			const bool on = ((x + y) & 1) != 0;
			c[0] = on ? 200 : 40;
			c[1] = on ? 180 : 20;
			c[2] = on ? 60 : 220;
			c[3] = 255;
			uint8_t *g = &gradient[(y * width + x) * 4];
			g[0] = static_cast<uint8_t>(x * 4);
			g[1] = static_cast<uint8_t>(y * 4);
			g[2] = static_cast<uint8_t>((x + y) * 2);
			g[3] = 255;
		}
	}
	const std::vector<uint8_t> checkerOut = Decode(EncodeDXT1(checker, width, height), width, height, squish::kDxt1);
	// The end points sit a sixteenth of the span inside the box, then round to 5/6 bits.
	for (int c = 0; c < 3; c++) {
		EXPECT_LE(MaxChannelError(checker, checkerOut, c), 160 / 16 + 4) << c;
	}
	const std::vector<uint8_t> gradientOut = Decode(EncodeDXT1(gradient, width, height), width, height, squish::kDxt1);
	// Red and blue hold 5 bits: a step of 8 alone gives an RMS near 2.3.
	EXPECT_LT(RmsColourError(gradient, gradientOut), 4.0);
	const std::vector<uint8_t> gradient5 = Decode(EncodeDXT5(gradient, width, height), width, height, squish::kDxt5);
	EXPECT_LT(RmsColourError(gradient, gradient5), 4.0);
}

TEST(DxtEncoderTest, DxtFiveKeepsAlphaLevelsAndOneValueBlocks) {
	const int width = 8;
	const int height = 4;
	std::vector<uint8_t> rgba(width * height * 4, 128);
	for (int i = 0; i < 16; i++) {
		const int x = i % 4;
		const int y = i / 4;
		// Left block: an alpha ramp over 0..255; right block: a single alpha of 254.
		rgba[(y * width + x) * 4 + 3] = static_cast<uint8_t>(i * 17);
		rgba[(y * width + x + 4) * 4 + 3] = 254;
	}
	const std::vector<uint8_t> blocks = EncodeDXT5(rgba, width, height);
	EXPECT_GT(blocks[0], blocks[1]); // eight-level mode
	const std::vector<uint8_t> decoded = Decode(blocks, width, height, squish::kDxt5);
	for (int i = 0; i < 16; i++) {
		const int x = i % 4;
		const int y = i / 4;
		// Eight levels over the inset span: half a level plus the inset.
		EXPECT_LE(std::abs(decoded[(y * width + x) * 4 + 3] - i * 17), 255 / 14 + 8 + 1) << i;
		EXPECT_EQ(decoded[(y * width + x + 4) * 4 + 3], 254) << i;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
