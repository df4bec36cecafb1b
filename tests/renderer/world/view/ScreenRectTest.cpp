// Screen rectangles and the mapping of frustum-space bounds onto the viewport, against a float32
// transcription in Python.

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Bounds.h"
#include "renderer/world/view/ScreenRect.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ScreenRectTest : public LibTest {};

// Writes the float's bits as eight hex digits, so 1.0 is "3f800000". NaN and negative zero pass to
// the script and back unchanged, and results can be compared as text.
std::string ScreenRectBits(float f) {
	uint32_t u;
	std::memcpy(&u, &f, 4);
	char text[16];
	std::snprintf(text, sizeof(text), "%08x", u);
	return text;
}

TEST_F(ScreenRectTest, ClearedIsEmptyAndAHalfPixelRoundsToEven) {
	kaScreenRect rect;
	rect.Clear();
	EXPECT_TRUE(rect.IsEmpty());
	// A cleared rectangle is inside out, with left far above right, so the first point added sets
	// all four edges.
	EXPECT_EQ(rect.left, 32000);
	EXPECT_EQ(rect.top, -32000);
	rect.AddPoint(0.5f, 0.5f);
	EXPECT_FALSE(rect.IsEmpty());
	EXPECT_EQ(rect.left, 0);
	EXPECT_EQ(rect.right, 0);
	EXPECT_EQ(rect.bottom, 0);
	EXPECT_EQ(rect.top, 0);
	EXPECT_EQ(rect.depthMin, 0.0f);
	EXPECT_EQ(rect.depthMax, 1.0f);

	kaScreenRect other;
	other.Clear();
	other.AddPoint(-3.0f, 2.0f);
	other.AddPoint(1.5f, 9.0f);
	kaScreenRect both = rect;
	both.Union(other);
	EXPECT_EQ(both.left, -3);
	// 1.5 rounds to the even 2, where 0.5 above went to 0.
	EXPECT_EQ(both.right, 2);
	EXPECT_EQ(both.top, 9);
	kaScreenRect common = other;
	common.Intersect(rect);
	// Rows 2..9 and 0..0 do not meet, so the result keeps its edges crossed, which counts as
	// empty.
	EXPECT_TRUE(common.IsEmpty()); // bottom 2 above top 0
	kaScreenRect grown = rect;
	grown.Expand();
	EXPECT_EQ(grown.left, -1);
	EXPECT_EQ(grown.top, 1);
	kaScreenRect deeper = rect;
	deeper.depthMin = 0.5f;
	// Equals compares the four edges and leaves depth out.
	EXPECT_TRUE(deeper.Equals(rect));
	EXPECT_FALSE(grown.Equals(rect));
	// Points past 16 bits stop at the limits instead of wrapping.
	kaScreenRect huge;
	huge.Clear();
	// NaN goes to the upper limit, like a value that is too large.
	huge.AddPoint(1e9f, std::numeric_limits<float>::quiet_NaN());
	huge.AddPoint(-1e9f, -1e9f);
	EXPECT_EQ(huge.right, 32767);
	EXPECT_EQ(huge.top, 32767);
	EXPECT_EQ(huge.left, -32768);
	EXPECT_EQ(huge.bottom, -32768);
}

TEST_F(ScreenRectTest, OutOfRangeBoundsClampToTheEdgesAndReportAtMostEightTimes) {
	// No tangents, no volume and no projection: this is the default mapping, without a depth
	// range.
	const screenRectView_t view = {640, 480, nullptr, 0.0f, 0.0f, 0.0f, nullptr};
	const kaBounds far(kaVec3(1, -5, -5), kaVec3(2, 5, 5));
	const kaScreenRect rect = R_ScreenRectFromFrustumBounds(far, view);
	// The clamp stops one pixel outside the viewport on each side: -1 and 641 for a width of 640.
	EXPECT_EQ(rect.left, -1);
	EXPECT_EQ(rect.right, 641);
	EXPECT_EQ(rect.bottom, -1);
	EXPECT_EQ(rect.top, 481);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const kaScreenRect high = R_ScreenRectFromFrustumBounds(kaBounds(kaVec3(0, nan, 0), kaVec3(0, 0, nan)), view);
	EXPECT_EQ(high.right, 641);
	EXPECT_EQ(high.top, 481);
	// Positive y is to the left, so left comes from the largest y, here 0, which is the middle
	// column: 640 / 2 = 320. The NaN values went to the high edges.
	EXPECT_EQ(high.left, 320);

	// One line a clamped call while fewer than eight were printed, none after.
	while (R_ScreenRectClampReports() < 8) {
		// The count is kept between calls and the calls above have already added to it, so the
		// test reads it rather than assuming a start.
		const int before = R_ScreenRectClampReports();
		Common().prints.clear();
		R_ScreenRectFromFrustumBounds(far, view);
		EXPECT_EQ(R_ScreenRectClampReports(), before + 1);
		EXPECT_EQ(Common().Output(),
		          "R_ScreenRectFromViewFrustumBounds: bounds out of range, clamped -- y -5.000000..5.000000 z "
		          "-5.000000..5.000000, viewport 640x480, rect -1,-1..641,481\n");
	}
	// The limit silences the message alone; clamping goes on as before.
	Common().prints.clear();
	R_ScreenRectFromFrustumBounds(far, view);
	EXPECT_EQ(R_ScreenRectClampReports(), 8);
	EXPECT_EQ(Common().Output(), "");
}

TEST_F(ScreenRectTest, TenThousandRandomBoundsEqualTheFloat32Transcription) {
	// A fixed seed repeats the same inputs, so a failing case number can be run again.
	std::mt19937 rng(20261228);
	// Reaches past 1 on both sides, so some bounds fall outside the view and are clamped.
	std::uniform_real_distribution<float> unit(-1.2f, 1.2f);
	std::uniform_real_distribution<float> depth(0.5f, 5000.0f);
	std::uniform_int_distribution<int> size(1, 2400);
	std::uniform_int_distribution<int> coin(0, 1);
	// Picks 0 once in fifty draws on average; used for the rare degenerate inputs.
	std::uniform_int_distribution<int> oneIn(0, 49);
	const float nan = std::numeric_limits<float>::quiet_NaN();

	struct input_t {
		screenRectView_t view;
		float tangents[4];
		float projection[16];
		kaBounds bounds;
	};
	// Sized once and never grown: each view holds pointers into its own element's tangents and
	// projection, which a reallocation would leave dangling.
	std::vector<input_t> inputs(10000);
	std::ostringstream file;
	for (input_t &in : inputs) {
		in.view.width = size(rng);
		in.view.height = size(rng);
		const bool tangents = coin(rng) != 0;
		const bool depthTest = coin(rng) != 0;
		// Asymmetric tangents, sometimes degenerate so the default mapping takes over.
		in.tangents[0] = -std::fabs(unit(rng)) - 0.1f;
		// Equal first and second tangents give a view of no width.
		in.tangents[1] = oneIn(rng) == 0 ? in.tangents[0] : std::fabs(unit(rng)) + 0.1f;
		in.tangents[2] = std::fabs(unit(rng)) + 0.1f;
		in.tangents[3] = -std::fabs(unit(rng)) - 0.1f;
		in.view.volumeFar = oneIn(rng) == 0 ? 0.0f : depth(rng);
		in.view.volumeLeft = std::fabs(unit(rng)) * in.view.volumeFar;
		in.view.volumeUp = std::fabs(unit(rng)) * in.view.volumeFar;
		in.view.fovTangents = tangents ? in.tangents : nullptr;
		const float n = 3.0f;
		std::memset(in.projection, 0, sizeof(in.projection));
		in.projection[0] = unit(rng);
		in.projection[5] = unit(rng);
		in.projection[10] = -0.999f;
		in.projection[11] = -1.0f;
		in.projection[14] = -2.0f * n;
		in.projection[15] = oneIn(rng) == 0 ? 10.0f : 0.0f;
		in.view.projection = depthTest ? in.projection : nullptr;
		// Now and then the nearer corner lies behind the eye. The two corners are drawn
		// independently, so a minimum may also exceed its maximum.
		kaVec3 a(depth(rng) * (oneIn(rng) == 0 ? -1.0f : 1.0f), unit(rng), unit(rng));
		kaVec3 b(depth(rng), unit(rng), unit(rng));
		if (oneIn(rng) == 0) {
			a.y = nan;
		}
		if (oneIn(rng) == 0) {
			b.z = nan;
		}
		in.bounds = kaBounds(a, b);

		// One line a case, always with 33 fields: tangents and projection are written even when
		// their flag is 0, so the positions stay fixed. The order has to match what the script
		// reads.
		file << in.view.width << ' ' << in.view.height << ' ' << (tangents ? 1 : 0);
		for (float t : in.tangents) {
			file << ' ' << ScreenRectBits(t);
		}
		file << ' ' << ScreenRectBits(in.view.volumeLeft) << ' ' << ScreenRectBits(in.view.volumeUp) << ' ' << ScreenRectBits(in.view.volumeFar)
		     << ' ' << (depthTest ? 1 : 0);
		for (float p : in.projection) {
			file << ' ' << ScreenRectBits(p);
		}
		for (int i = 0; i < 2; i++) {
			for (int j = 0; j < 3; j++) {
				file << ' ' << ScreenRectBits(in.bounds[i][j]);
			}
		}
		file << '\n';
	}
	ScopedTempDir tmp{"screenrect"};
	const std::string path = tmp.Path() + "/cases.txt";
	// The temporary stream closes at the end of this statement, so the file is complete before the
	// script opens it.
	std::ofstream(path) << file.str();
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/screen_rect.py", {path});
	ASSERT_EQ(run.status, 0) << run.out;
	std::vector<std::string> want;
	std::istringstream lines(run.out);
	for (std::string line; std::getline(lines, line);) {
		want.push_back(line);
	}
	// Results are matched to inputs by line number, so a missing line would shift all that follow.
	ASSERT_EQ(want.size(), inputs.size());
	int mismatches = 0;
	// Stops after ten mismatches, to keep a broad failure readable.
	for (size_t i = 0; i < inputs.size() && mismatches < 10; i++) {
		const kaScreenRect got = R_ScreenRectFromFrustumBounds(inputs[i].bounds, inputs[i].view);
		std::ostringstream line;
		// The fields are left, bottom, right, top and the two depths. The depths are compared as
		// bits, so the match must be exact.
		line << got.left << ' ' << got.bottom << ' ' << got.right << ' ' << got.top << ' ' << ScreenRectBits(got.depthMin)
		     << ' ' << ScreenRectBits(got.depthMax);
		if (line.str() != want[i]) {
			mismatches++;
			ADD_FAILURE() << "case " << i << ": " << line.str() << " vs " << want[i];
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
