// Resampling of RGBA buffers: where the four samples of each output pixel come from, and the sizes
// it refuses before touching memory.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/materials/Image.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ImageResampleTest : public LibTest {};

// Pixels whose four channels differ, so a channel taken from the wrong place shows.
std::vector<uint8_t> Pixels(const std::vector<int> &values) {
	std::vector<uint8_t> out;
	for (int v : values) {
		out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v / 2), static_cast<uint8_t>(255 - v),
		                       static_cast<uint8_t>(v ^ 0x55)});
	}
	return out;
}

TEST_F(ImageResampleTest, AveragesTheQuarterAndThreeQuarterSamples) {
	struct Case {
		const char *what;
		int inWidth, inHeight;
		std::vector<int> in;
		int outWidth, outHeight;
		// Each output pixel as the source indexes of its four samples.
		std::vector<std::vector<int>> samples;
	};
	const std::vector<Case> cases = {
	    {"halving a row", 4, 1, {0, 100, 200, 40}, 2, 1, {{0, 1, 0, 1}, {2, 3, 2, 3}}},
	    {"three to two", 3, 1, {0, 40, 80}, 2, 1, {{0, 1, 0, 1}, {1, 2, 1, 2}}},
	    {"doubling repeats", 2, 1, {10, 250}, 4, 1, {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
	    {"two by two to one", 2, 2, {10, 20, 30, 41}, 1, 1, {{0, 1, 2, 3}}},
	    {"a column halves down", 1, 4, {7, 9, 200, 100}, 1, 2, {{0, 0, 1, 1}, {2, 2, 3, 3}}},
	    {"same size copies", 3, 2, {1, 2, 3, 4, 5, 6}, 3, 2, {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2},
	                                                          {3, 3, 3, 3}, {4, 4, 4, 4}, {5, 5, 5, 5}}},
	};
	for (const Case &c : cases) {
		const std::vector<uint8_t> in = Pixels(c.in);
		uint8_t *out = R_ResampleTexture(in.data(), c.inWidth, c.inHeight, c.outWidth, c.outHeight);
		ASSERT_NE(out, nullptr) << c.what;
		for (size_t p = 0; p < c.samples.size(); p++) {
			for (int channel = 0; channel < 4; channel++) {
				int sum = 0;
				for (int s : c.samples[p]) {
					sum += in[static_cast<size_t>(s) * 4 + channel];
				}
				EXPECT_EQ(out[p * 4 + channel], (sum + 2) / 4) << c.what << " pixel " << p << " channel " << channel;
			}
		}
		R_StaticFree(out);
	}
}

TEST_F(ImageResampleTest, RefusesSizesOutsideTheLimitsWithoutReading) {
	// The input is one pixel whatever size is claimed: a refusal must come before any read.
	const uint8_t pixel[4] = {1, 2, 3, 4};
	struct Case {
		int inWidth, inHeight, outWidth, outHeight;
	};
	const Case cases[] = {
	    {0, 1, 1, 1},         {1, 0, 1, 1},          {1, 1, 0, 1},     {1, 1, 1, -5},
	    {32769, 1, 1, 1},     {1, 1, 1, 32769},      {-1, -1, 1, 1},
	    {32768, 2049, 1, 1},  // 256 MiB and 128 KiB in
	    {1, 1, 2049, 32768},  // the same out
	    {32768, 32768, 1, 1}, // 4 GiB: must not wrap a 32-bit product
	};
	for (const Case &c : cases) {
		EXPECT_EQ(R_ResampleTexture(pixel, c.inWidth, c.inHeight, c.outWidth, c.outHeight), nullptr)
		    << c.inWidth << "x" << c.inHeight << " to " << c.outWidth << "x" << c.outHeight;
	}
	EXPECT_EQ(R_ResampleTexture(nullptr, 1, 1, 1, 1), nullptr);

	uint8_t *wide = R_ResampleTexture(pixel, 1, 1, 32768, 1);
	ASSERT_NE(wide, nullptr);
	EXPECT_EQ(wide[32767 * 4 + 3], 4);
	R_StaticFree(wide);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
