/*
 * Checks how a downsize policy turns a picture's size and level count into a reduction. Thousands
 * of cases come from a Python script as lines of numbers, and each one is run through the policy,
 * the full resolution and the exactness test in turn. Sizes that cannot be resolved are tried
 * separately.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/codecs/ImageToolsPolicy.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(ImageToolsPolicyTest, ReductionsAgreeWithTheirPythonReference) {
	const std::string oracle = std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/images/image_names_oracle.py";
	const std::vector<std::string> lines = PythonLines(ReadFileBytes(oracle), {"reductions"});
	// Guards against a script that prints little or nothing, which would let the loop pass without
	// testing much.
	ASSERT_GT(lines.size(), 10000u);
	int exact = 0;
	for (const std::string &line : lines) {
		int w, h, levels, tw, th, rw, rh, skipped, mode;
		unsigned limit, picmip, minSize;
		// Inputs stand before the bar and expected results after it; all 12 numbers must be read
		// before any is used.
		ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %u %u %u | %d %d %d %d %d %d", &w, &h, &levels, &limit, &picmip,
		                      &minSize, &tw, &th, &rw, &rh, &skipped, &mode),
		          12)
		    << line;
		const imageDownsizePolicy_t policy = {limit, picmip, minSize};
		int aw = w;
		int ah = h;
		// The size is changed in place, so copies are passed and w and h stay usable for the next
		// call.
		R_ApplyImageDownsizePolicy(policy, aw, ah);
		ASSERT_EQ(aw, tw) << line;
		ASSERT_EQ(ah, th) << line;
		imageReductionResult_t r;
		ASSERT_TRUE(R_ResolveImageReduction(policy, w, h, levels, r)) << line;
		const std::vector<int> got = {r.sourceWidth, r.sourceHeight, r.sourceLevels, r.targetWidth, r.targetHeight,
		                              r.width, r.height, r.skippedLevels, r.mode};
		ASSERT_EQ(got, (std::vector<int>{w, h, levels, tw, th, rw, rh, skipped, mode})) << line;
		ASSERT_EQ(R_ImageReductionIsExact(policy, r), mode == IMAGE_REDUCTION_EXACT) << line;
		if (mode == IMAGE_REDUCTION_EXACT) {
			exact++;
			// A result that does not follow from its inputs is not exact.
			imageReductionResult_t tampered = r;
			tampered.skippedLevels++;
			ASSERT_FALSE(R_ImageReductionIsExact(policy, tampered)) << line;
		}
	}
	// Shows that the exact branch above ran at least once.
	EXPECT_GT(exact, 0);
}

TEST(ImageToolsPolicyTest, InvalidSizesAreRefused) {
	const imageDownsizePolicy_t neutral;
	imageReductionResult_t r;
	// Each row is width, height, levels.
	for (const auto &c : std::vector<std::vector<int>>{{0, 4, 0}, {4, 0, 0}, {-1, 4, 0}, {32769, 4, 0}, {4, 4, -1}}) {
		EXPECT_FALSE(R_ResolveImageReduction(neutral, c[0], c[1], c[2], r)) << c[0] << " " << c[1] << " " << c[2];
		EXPECT_EQ(r.mode, 0);
	}
	int w = 0;
	int h = 7;
	// A zero on one side leaves both sides alone: 7 stays although the limit is 4.
	R_ApplyImageDownsizePolicy({4, 2, 1}, w, h);
	EXPECT_EQ(w, 0);
	EXPECT_EQ(h, 7);
	EXPECT_FALSE(R_ImageReductionIsExact(neutral, imageReductionResult_t()));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
