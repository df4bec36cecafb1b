// The capture and level-shot resampling against an independent transcription of their formulas,
// and the level-shot camera and field-of-view helpers.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/text/CmdArgs.h"
#include "renderer/materials/Image.h"
#include "renderer/system/capture/CaptureResample.h"
#include "renderer/world/RenderWorld.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Compares the capture resamplers byte for byte with a Python script that computes the same
// images. Seeded random pixels go through the C++ function in memory and through the script by way
// of raw files in a temporary directory, and the two results must be equal. Constant images cover
// cropping and rounding without the script. The camera parser and the field-of-view helper are
// checked directly, with no images.
class CaptureResampleTest : public LibTest {
protected:
	// The standard fixes the output of mt19937, so a seed gives the same pixels on every platform
	// and a failing case can be repeated.
	std::vector<uint8_t> Random(int w, int h, unsigned seed) {
		std::mt19937 rng(seed);
		std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
		for (uint8_t &p : pixels) {
			p = static_cast<uint8_t>(rng() & 255);
		}
		return pixels;
	}
	// The first argument is the script's mode; the input path goes right after it and the output
	// path last, so {"tile", "37", "29", "8"} runs as tile, in.raw, 37, 29, 8, out.raw.
	std::vector<uint8_t> Oracle(const std::vector<std::string> &args, const std::vector<uint8_t> &in) {
		const std::string inPath = tmp.Path() + "/in.raw";
		const std::string outPath = tmp.Path() + "/out.raw";
		WriteFile(inPath, std::string(in.begin(), in.end()));
		std::vector<std::string> full = {args[0], inPath};
		full.insert(full.end(), args.begin() + 1, args.end());
		full.push_back(outPath);
		const CommandResult run =
		    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/images/capture_resample.py", full);
		// The status is checked because out.raw is reused within a test and could still hold an
		// earlier case's bytes. EXPECT is needed here, since ASSERT cannot be used in a function
		// that returns a value.
		EXPECT_EQ(run.status, 0) << run.out;
		const std::string bytes = ReadFileBytes(outPath);
		return std::vector<uint8_t>(bytes.begin(), bytes.end());
	}
	ScopedTempDir tmp{"captureresample"};
};

TEST_F(CaptureResampleTest, AspectResampleEqualsTheTranscriptionWithFlipAndSwap) {
	struct Case {
		// The shapes cover a source wider than the target, one taller, one of equal aspect, an
		// enlargement and a source one pixel wide.
		int w, h, dw, dh;
	} cases[] = {{64, 36, 32, 24}, {30, 50, 20, 20}, {40, 30, 20, 15}, {5, 4, 17, 13}, {1, 7, 3, 2}};
	unsigned seed = 1;
	for (const Case &c : cases) {
		for (int mode = 0; mode < 4; mode++) {
			// Bit 0 of the mode is the flip and bit 1 the swap, so modes 0 to 3 run through the
			// four combinations.
			const bool flip = (mode & 1) != 0;
			const bool swap = (mode & 2) != 0;
			SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.dw) + "x" +
			             std::to_string(c.dh) + " mode " + std::to_string(mode));
			const std::vector<uint8_t> in = Random(c.w, c.h, seed++);
			uint8_t *out = R_ResampleCaptureToAspectRGBA(in.data(), c.w, c.h, c.dw, c.dh, flip, swap);
			ASSERT_NE(out, nullptr);
			// The resampler returns a buffer the caller must release with R_StaticFree, so the
			// pixels are copied out first.
			const std::vector<uint8_t> got(out, out + static_cast<size_t>(c.dw) * c.dh * 4);
			R_StaticFree(out);
			const std::vector<uint8_t> want =
			    Oracle({"aspect", std::to_string(c.w), std::to_string(c.h), std::to_string(c.dw), std::to_string(c.dh),
			            flip ? "1" : "0", swap ? "1" : "0"},
			           in);
			EXPECT_EQ(got, want);
		}
	}
}

// 1920x1080 to 320x240 reads only the centred 1440x1080: what lies outside it never shows.
TEST_F(CaptureResampleTest, AWideSourceUsesItsCentredCropAndAConstantStaysConstant) {
	const int w = 1920, h = 1080;
	std::vector<uint8_t> in(static_cast<size_t>(w) * h * 4, 0);
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w; x++) {
			uint8_t *p = &in[(static_cast<size_t>(y) * w + x) * 4];
			// The crop is 1080 * 4 / 3 = 1440 columns wide and starts at (1920 - 1440) / 2 = 240,
			// so it ends before column 1680.
			const bool inside = x >= 240 && x < 1680;
			// Red is higher and blue lower outside the crop, so a single outside column mixed into
			// the average would shift both channels.
			p[0] = inside ? 90 : 255;
			p[1] = 17;
			p[2] = inside ? 200 : 0;
			p[3] = 255;
		}
	}
	uint8_t *out = R_ResampleCaptureToAspectRGBA(in.data(), w, h, 320, 240, false, true);
	ASSERT_NE(out, nullptr);
	for (int i = 0; i < 320 * 240; i++) {
		ASSERT_EQ(out[i * 4 + 0], 200) << i; // swapped
		ASSERT_EQ(out[i * 4 + 1], 17) << i;
		ASSERT_EQ(out[i * 4 + 2], 90) << i;
		ASSERT_EQ(out[i * 4 + 3], 255) << i;
	}
	R_StaticFree(out);
	// Bad input gives null and so leaves nothing to release. In the second call the pixels are
	// valid and the target width of 0 is what refuses it.
	EXPECT_EQ(R_ResampleCaptureToAspectRGBA(nullptr, 4, 4, 2, 2, false, false), nullptr);
	EXPECT_EQ(R_ResampleCaptureToAspectRGBA(in.data(), 4, 4, 0, 2, false, false), nullptr);
}

TEST_F(CaptureResampleTest, LevelShotTileEqualsTheTranscriptionAndKeepsAConstant) {
	struct Case {
		// These sources are all taller than the tile, which selects the area average; 16x17 to 16
		// is just one row over the limit.
		int w, h, size;
	} cases[] = {{37, 29, 8}, {16, 17, 16}, {50, 23, 7}, {300, 41, 16}};
	unsigned seed = 100;
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.size));
		const std::vector<uint8_t> in = Random(c.w, c.h, seed++);
		std::vector<uint8_t> got(static_cast<size_t>(c.size) * c.size * 4);
		ASSERT_TRUE(R_ResampleLevelShotTileRGBA(in.data(), c.w, c.h, c.size, got.data()));
		EXPECT_EQ(got, Oracle({"tile", std::to_string(c.w), std::to_string(c.h), std::to_string(c.size)}, in));
	}
	// A capture no taller than the tile takes the general resampler, at any width: a level shot's
	// capture may be larger than any buffer the texture resampler itself makes.
	for (const Case &c : {Case{6, 5, 8}, Case{9, 16, 16}, Case{21, 16, 16}, Case{32769, 16, 16}}) {
		SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.size));
		const std::vector<uint8_t> in = Random(c.w, c.h, seed++);
		std::vector<uint8_t> got(static_cast<size_t>(c.size) * c.size * 4);
		// The tile is square and is written into a buffer the caller supplies, size * size * 4
		// bytes long.
		ASSERT_TRUE(R_ResampleLevelShotTileRGBA(in.data(), c.w, c.h, c.size, got.data()));
		EXPECT_EQ(got, Oracle({"texture", std::to_string(c.w), std::to_string(c.h), std::to_string(c.size)}, in));
	}
	// Constant in, constant out, by both paths (area average and the general resampler).
	for (const Case &c : {Case{37, 29, 8}, Case{6, 5, 8}}) {
		std::vector<uint8_t> in(static_cast<size_t>(c.w) * c.h * 4);
		for (size_t i = 0; i < in.size(); i++) {
			// The channels get different constants, so a mix-up between channels would show as
			// well as a rounding error.
			in[i] = static_cast<uint8_t>(i % 4 == 0 ? 13 : (i % 4 == 1 ? 128 : (i % 4 == 2 ? 251 : 255)));
		}
		std::vector<uint8_t> out(static_cast<size_t>(c.size) * c.size * 4);
		ASSERT_TRUE(R_ResampleLevelShotTileRGBA(in.data(), c.w, c.h, c.size, out.data()));
		for (size_t i = 0; i < out.size(); i++) {
			ASSERT_EQ(out[i], in[i % 4]) << i;
		}
	}
}

TEST_F(CaptureResampleTest, TheCameraParserTakesSixOrSevenFiniteNumbers) {
	struct Case {
		const char *line;
		bool ok;
		// A missing seventh number means 90. When given, 75 is accepted while 1, 179 and 180 are
		// refused, and 1e40 is too large for a float.
		float fov;
	} cases[] = {
	    {"cmd 1 2 3 0 90 0", true, 90.0f},      {"cmd 1 2 3 0 90 0 75", true, 75.0f},
	    {"cmd 1 2 3 0 90 0 180", false, 0.0f},  {"cmd 1 2 3 0 90 0 179", false, 0.0f},
	    {"cmd 1 2 3 0 90 0 1", false, 0.0f},    {"cmd 1 2 3 0 90", false, 0.0f},
	    {"cmd 1 2 3x 0 90 0", false, 0.0f},     {"cmd 1 2 nan 0 90 0", false, 0.0f},
	    {"cmd 1 2 3 0 90 inf", false, 0.0f},    {"cmd 1 2 3 0 90 0 1e40", false, 0.0f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		kaCmdArgs args;
		args.TokenizeString(c.line, false);
		float origin[3] = {-1, -1, -1};
		float angles[3] = {-1, -1, -1};
		float fov = -1.0f;
		// The 1 is the index of the first camera number, since argument 0 is the command name.
		EXPECT_EQ(R_ParseLevelShotCamera(args, 1, origin, angles, fov), c.ok);
		if (c.ok) {
			EXPECT_EQ(origin[2], 3.0f);
			EXPECT_EQ(angles[1], 90.0f);
			EXPECT_EQ(fov, c.fov);
		} else {
			// Even where the first six numbers are good and the seventh is refused, the origin
			// keeps its marker, so nothing may be stored until the whole line has passed.
			EXPECT_EQ(origin[0], -1.0f);
			EXPECT_EQ(fov, -1.0f);
		}
	}
}

TEST_F(CaptureResampleTest, TheFieldOfViewFollowsTheNarrowerAspect) {
	renderView_s view;
	view.fovX = 90.0f;
	// tan(73.74 / 2 degrees) is 0.75, so the view has an aspect of 4:3.
	view.fovY = 73.74f;
	float fx = 0, fy = 0;
	// Going from a wider to a narrower aspect keeps the vertical angle and derives the horizontal
	// one: 0.75 * 4 / 3 = 1, or about 90 degrees. The call after it widens instead, keeps 90
	// across and derives 2 * atan(0.75), about 73.74.
	R_LevelShotNormalizeFovToAspect(view, 16.0f / 9.0f, 4.0f / 3.0f, fx, fy);
	EXPECT_NEAR(fx, 2.0 * std::atan(std::tan(73.74 / 2 * M_PI / 180) * 4.0 / 3.0) * 180 / M_PI, 1e-3);
	EXPECT_EQ(fy, 73.74f);
	R_LevelShotNormalizeFovToAspect(view, 1.0f, 4.0f / 3.0f, fx, fy);
	EXPECT_EQ(fx, 90.0f);
	EXPECT_NEAR(fy, 2.0 * std::atan(1.0 / (4.0 / 3.0)) * 180 / M_PI, 1e-3);
	// Aspects this close count as equal and both angles pass through. Deriving the vertical one
	// would have given about 67.4 instead of 73.74.
	R_LevelShotNormalizeFovToAspect(view, 1.5f, 1.50005f, fx, fy);
	EXPECT_EQ(fx, 90.0f);
	EXPECT_EQ(fy, 73.74f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
