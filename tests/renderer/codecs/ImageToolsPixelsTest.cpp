/*
 * Checks the texel flips, the transpose and the three mip filters on RGBA pictures. Flips are
 * compared with hand-written texel orders, while mips are compared with values a Python script
 * computes from the same pixels. Random input is seeded, so both sides see one repeatable picture
 * per size: it is written to a temporary file, the script prints its answer as hex, and that is
 * decoded and compared with the filter's buffer. The filters hand over a buffer that the caller
 * releases with R_StaticFree.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/codecs/ImageToolsPixels.h"
#include "renderer/memory/RenderHeap.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string pixelsCodecScript = std::string(VELMOR_FIXTURES_DIR) + "/images/codec_fixtures.py";

// The same seed gives the same picture on every run, because the standard fixes the mt19937
// sequence; only the low byte of each draw is kept.
std::vector<uint8_t> PixelsRandom(int width, int height, unsigned seed) {
	std::mt19937 rng(seed);
	std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
	for (uint8_t &c : out) {
		c = static_cast<uint8_t>(rng());
	}
	return out;
}

// Two digits make one byte, so "0aff" gives 10, 255. An odd last digit is dropped by the i + 1
// bound.
std::vector<uint8_t> FromHex(const std::string &hex) {
	std::vector<uint8_t> out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return out;
}

// Texels numbered 1.. in reading order, one number in all four channels.
std::vector<uint8_t> Numbered(int width, int height) {
	// The numbers must stay at or below 255 to be distinct in a byte; the largest picture used
	// here needs 9.
	std::vector<uint8_t> out;
	for (int i = 1; i <= width * height; i++) {
		out.insert(out.end(), 4, static_cast<uint8_t>(i));
	}
	return out;
}

std::vector<uint8_t> Order(const std::vector<int> &numbers) {
	std::vector<uint8_t> out;
	for (int n : numbers) {
		out.insert(out.end(), 4, static_cast<uint8_t>(n));
	}
	return out;
}

TEST(ImageToolsPixelsTest, FlipsAndTransposeMoveTexelsAsTheyShould) {
	std::vector<uint8_t> p = Numbered(3, 2);
	R_HorizontalFlip(p.data(), 3, 2);
	EXPECT_EQ(p, Order({3, 2, 1, 6, 5, 4}));
	p = Numbered(3, 2);
	R_VerticalFlip(p.data(), 3, 2);
	EXPECT_EQ(p, Order({4, 5, 6, 1, 2, 3}));
	p = Numbered(3, 3);
	// A transpose, not a quarter turn: the columns 1 4 7, 2 5 8 and 3 6 9 become the rows. It
	// takes one size because the picture is square.
	R_RotatePic(p.data(), 3);
	EXPECT_EQ(p, Order({1, 4, 7, 2, 5, 8, 3, 6, 9}));
	// One texel, or nothing at all, is left alone.
	p = Numbered(1, 1);
	R_RotatePic(p.data(), 1);
	R_HorizontalFlip(p.data(), 1, 1);
	// The size is not zero here, so the null pointer itself has to stop the flip.
	R_VerticalFlip(nullptr, 4, 4);
	EXPECT_EQ(p, Order({1}));
}

// The picture written for the Python oracles, and its size as arguments.
std::vector<std::string> Oracle(const ScopedTempDir &tmp, const std::vector<uint8_t> &pixels, int width, int height,
                                const std::vector<std::string> &head, const std::vector<std::string> &tail = {}) {
	const std::string path = tmp.Write("in.rgba", std::string(pixels.begin(), pixels.end()));
	std::vector<std::string> args = head;
	// The script gets its arguments as head, path, width, height, tail; the mode word therefore
	// comes first and the curve name last.
	args.insert(args.end(), {path, std::to_string(width), std::to_string(height)});
	args.insert(args.end(), tail.begin(), tail.end());
	return PythonLines(ReadFileBytes(pixelsCodecScript), args);
}

TEST(ImageToolsPixelsTest, BoxMipEqualsPillowsReduceOnEvenSizes) {
	ScopedTempDir tmp("mips");
	// Only even sizes are used, so each output texel covers exactly one 2 x 2 block.
	for (const auto &size : std::vector<std::pair<int, int>>{{38, 24}, {2, 2}, {64, 2}}) {
		const int w = size.first;
		const int h = size.second;
		const std::vector<uint8_t> pixels = PixelsRandom(w, h, static_cast<unsigned>(w * 100 + h));
		const std::vector<std::string> bands = Oracle(tmp, pixels, w, h, {"mips"});
		// One line of hex per channel. For 38 x 24 each holds 19 * 12 = 228 bytes, while the mip
		// interleaves the channels, hence the index i * 4 + band below.
		ASSERT_EQ(bands.size(), 4u);
		uint8_t *mip = R_MipMap(pixels.data(), w, h);
		ASSERT_NE(mip, nullptr);
		for (int band = 0; band < 4; band++) {
			const std::vector<uint8_t> expected = FromHex(bands[band]);
			ASSERT_EQ(expected.size(), static_cast<size_t>(w / 2) * (h / 2));
			for (size_t i = 0; i < expected.size(); i++) {
				ASSERT_EQ(mip[i * 4 + band], expected[i]) << w << "x" << h << " band " << band << " texel " << i;
			}
		}
		R_StaticFree(mip);
	}
}

TEST(ImageToolsPixelsTest, CurveMipsMatchTheirNumPyReferenceWithinOne) {
	ScopedTempDir tmp("curves");
	for (const auto &size : std::vector<std::pair<int, int>>{{38, 24}, {37, 23}, {1, 5}, {6, 1}}) {
		const int w = size.first;
		const int h = size.second;
		const std::vector<uint8_t> pixels = PixelsRandom(w, h, static_cast<unsigned>(w * 7 + h));
		for (const bool srgb : {false, true}) {
			const std::vector<std::string> lines = Oracle(tmp, pixels, w, h, {"curvemip"}, {srgb ? "srgb" : "gamma"});
			ASSERT_EQ(lines.size(), 1u);
			const std::vector<uint8_t> expected = FromHex(lines[0]);
			// Halving rounds down but never below one: 37 x 23 gives 18 x 11, 1 x 5 gives 1 x 2
			// and 6 x 1 gives 3 x 1.
			const int ow = w > 1 ? w / 2 : 1;
			const int oh = h > 1 ? h / 2 : 1;
			ASSERT_EQ(expected.size(), static_cast<size_t>(ow) * oh * 4);
			uint8_t *mip = srgb ? R_MipMapWithSRGB(pixels.data(), w, h) : R_MipMapWithGamma(pixels.data(), w, h);
			ASSERT_NE(mip, nullptr);
			for (size_t i = 0; i < expected.size(); i++) {
				// Alpha is the plain average and must be exact.
				ASSERT_LE(std::abs(mip[i] - expected[i]), i % 4 == 3 ? 0 : 1)
				    << w << "x" << h << (srgb ? " srgb" : " gamma") << " byte " << i;
			}
			R_StaticFree(mip);
		}
	}
}

TEST(ImageToolsPixelsTest, ConstantPicturesStayConstantAndBadInputGivesNull) {
	using filter_t = uint8_t *(*)(const uint8_t *, int, int);
	for (filter_t filter : {&R_MipMap, &R_MipMapWithGamma, &R_MipMapWithSRGB}) {
		// All 256 values are tried because a round trip through a curve could shift single values
		// by rounding. A 5 x 3 picture reduces to 2 x 1, which is the 8 bytes compared.
		for (int value = 0; value < 256; value++) {
			const std::vector<uint8_t> flat(5 * 3 * 4, static_cast<uint8_t>(value));
			uint8_t *mip = filter(flat.data(), 5, 3);
			ASSERT_NE(mip, nullptr);
			EXPECT_EQ(std::vector<uint8_t>(mip, mip + 2 * 1 * 4), std::vector<uint8_t>(8, static_cast<uint8_t>(value)))
			    << value;
			R_StaticFree(mip);
		}
		const uint8_t texel[4] = {1, 2, 3, 4};
		EXPECT_EQ(filter(nullptr, 2, 2), nullptr);
		EXPECT_EQ(filter(texel, 0, 1), nullptr);
		EXPECT_EQ(filter(texel, 1, -3), nullptr);
		// The buffer holds a single texel, so the size must be refused before any pixel is read.
		EXPECT_EQ(filter(texel, 32769, 1), nullptr);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
