// The probe atlas's steps that need no context: the BRDF table against brdf_table.py and against the
// shading library's fitted specular albedo, the read-back conversion, and the slot choice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "renderer/shadows/probes/SpecularProbeAtlasLocal.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The shading library's fit of scale + bias (its specular albedo polynomial).
double FittedSpecularAlbedo(double nov, double roughness) {
	// Inputs outside the range of the fit are held at its border, so roughness 0 is evaluated as
	// 0.045. For n.v below 0.1 the result no longer follows the angle, which is why the test skips
	// those columns.
	const double r = std::clamp(roughness, 0.045, 1.0);
	const double u = std::sqrt(std::clamp(nov, 0.1, 1.0));
	const double c0 = 1.30429459 - 0.93026197 * u + 0.659094632 * u * u;
	const double c1 = -4.92084694 + 15.8142557 * u - 11.6078072 * u * u;
	const double c2 = 14.91817 - 55.1149101 * u + 44.208828 * u * u;
	const double c3 = -15.5533714 + 63.1911125 * u - 55.7175789 * u * u;
	const double c4 = 5.33295727 - 24.152729 * u + 22.883503 * u * u;
	// A fourth-degree polynomial in roughness whose coefficients are quadratic in sqrt(n.v). At
	// n.v = 1 and roughness 1 the terms add up to about 0.315, just above the lower clamp.
	return std::clamp(c0 + r * (c1 + r * (c2 + r * (c3 + r * c4))), 0.3, 1.0);
}

TEST(SpecularProbeAtlasTest, BRDFTableMatchesTheReferenceAndTheFittedAlbedo) {
	const std::vector<float> table = R_ModernSpecularProbeAtlas_BRDFTable();
	ASSERT_EQ(table.size(), 128u * 128u * 4u);
	ScopedTempDir dir("probe-brdf");
	const std::string out = dir.Path() + "/brdf.bin";
	ASSERT_EQ(RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/shadows/brdf_table.py", {out}).status, 0);
	const std::string bytes = ReadFileBytes(out);
	// The script writes two doubles per texel, scale and bias, while the table has four floats per
	// texel.
	ASSERT_EQ(bytes.size(), 128u * 128u * 2u * sizeof(double));
	std::vector<double> want(128 * 128 * 2);
	std::memcpy(want.data(), bytes.data(), bytes.size());
	double worstGap = 0.0;
	for (int r = 0; r < 128; r++) {
		for (int c = 0; c < 128; c++) {
			// Rows are roughness and columns are n.v, both divided by 127 so that the ends are
			// exactly 0 and 1. Row 1, column 2 is texel 130: floats from 520 in the table, doubles
			// from 260 in the reference.
			const size_t i = static_cast<size_t>(r * 128 + c);
			ASSERT_NEAR(table[i * 4 + 0], want[i * 2 + 0], 1e-5) << r << "," << c;
			ASSERT_NEAR(table[i * 4 + 1], want[i * 2 + 1], 1e-5) << r << "," << c;
			ASSERT_EQ(table[i * 4 + 3], 1.0f);
			// Column 13 (0.102) is the first one compared; column 12 (0.094) falls in the part
			// where the fit is clamped.
			if (c / 127.0 >= 0.1) {
				// Scale plus bias is the albedo for a reflectance of 1 at normal incidence, which
				// is what the fit describes.
				const double gap = std::fabs(table[i * 4 + 0] + table[i * 4 + 1] - FittedSpecularAlbedo(c / 127.0, r / 127.0));
				worstGap = std::max(worstGap, gap);
			}
		}
	}
	// The table's weight is the split-sum one; a plain V * n.l weight would be off by more than 1.
	EXPECT_LT(worstGap, 0.062); // 0.0613 measured
}

TEST(SpecularProbeAtlasTest, ReadBackConversion) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	struct Case {
		const char *what;
		bool half;
		float texel[4];
		bool accepted;
		float linear[3];
	};
	// Half input is taken as linear and only raised to 0, so 1000 survives. The other kind is
	// clamped to 0..1 and decoded from sRGB: 0.04045 / 12.92 = 0.0031308, the end of the linear
	// part. Alpha is not kept, but a NaN in it still refuses the whole read-back.
	const Case cases[] = {
	    {"half keeps values", true, {0.5f, 2.5f, 1000.0f, 1.0f}, true, {0.5f, 2.5f, 1000.0f}},
	    {"half raises negatives", true, {-1.0f, -0.0f, 0.25f, 1.0f}, true, {0.0f, 0.0f, 0.25f}},
	    {"sRGB decode", false, {0.5f, 0.04045f, 1.0f, 1.0f}, true, {0.21404114f, 0.0031308f, 1.0f}},
	    {"sRGB clamps", false, {-0.5f, 2.0f, 0.0f, 1.0f}, true, {0.0f, 1.0f, 0.0f}},
	    {"NaN colour", true, {nan, 0.0f, 0.0f, 1.0f}, false, {}},
	    {"infinite colour", false, {0.0f, inf, 0.0f, 1.0f}, false, {}},
	    {"NaN alpha", true, {0.0f, 0.0f, 0.0f, nan}, false, {}},
	};
	for (const Case &c : cases) {
		std::vector<float> texels(2 * 2 * 4 * 6, 0.0f);
		// Three faces of 4 texels * 4 channels are 48 floats, and two more texels make 56, the red
		// of the tested texel. All others stay 0.
		std::copy(c.texel, c.texel + 4, texels.begin() + 4 * 4 * 3 + 8); // face 3, texel 2
		velmorPBR::Cube cube;
		EXPECT_EQ(R_ModernSpecularProbeAtlas_ConvertFaces(texels.data(), texels.size(), 2, c.half, cube), c.accepted)
		    << c.what;
		if (!c.accepted) {
			// A refused read-back must not leave a cube that looks usable.
			EXPECT_EQ(cube.size, 0) << c.what;
			continue;
		}
		ASSERT_EQ(cube.faces[3].size(), 4u);
		// The tolerance grows with values above 1, because floats near 1000 are about 6e-5 apart
		// and a fixed 1e-6 would demand exact equality.
		EXPECT_NEAR(cube.faces[3][2].x, c.linear[0], 1e-6f * std::max(1.0f, c.linear[0])) << c.what;
		EXPECT_NEAR(cube.faces[3][2].y, c.linear[1], 1e-6f) << c.what;
		EXPECT_NEAR(cube.faces[3][2].z, c.linear[2], 1e-6f * std::max(1.0f, c.linear[2])) << c.what;
	}
	velmorPBR::Cube cube;
	// One float fewer than the 96 that six 2 x 2 faces need.
	std::vector<float> shortBuffer(2 * 2 * 4 * 6 - 1, 0.0f);
	EXPECT_FALSE(R_ModernSpecularProbeAtlas_ConvertFaces(shortBuffer.data(), shortBuffer.size(), 2, true, cube));
	EXPECT_FALSE(R_ModernSpecularProbeAtlas_ConvertFaces(shortBuffer.data(), shortBuffer.size(), 0, true, cube));
	// The count is large enough, so only the null pointer can be the reason for the refusal.
	EXPECT_FALSE(R_ModernSpecularProbeAtlas_ConvertFaces(nullptr, 1000, 2, true, cube));
}

TEST(SpecularProbeAtlasTest, SlotChoice) {
	struct Case {
		const char *what;
		bool used[8];
		uint64_t lastUsed[8];
		uint64_t frame;
		int slot;
	};
	// A free slot wins over any used one, whatever its frame. Otherwise the oldest frame wins, and
	// on a tie the lowest index: frame 3 stands in slots 1, 2 and 5, so slot 1 is taken. A slot
	// last used in the current frame is never given away, hence -1 when all eight are.
	const Case cases[] = {
	    {"lowest free", {true, true, false, true, false, true, true, true}, {5, 5, 0, 5, 0, 5, 5, 5}, 5, 2},
	    {"least recently used", {true, true, true, true, true, true, true, true}, {9, 4, 7, 3, 8, 9, 9, 6}, 9, 3},
	    {"lowest index on a tie", {true, true, true, true, true, true, true, true}, {4, 3, 3, 9, 9, 3, 9, 9}, 9, 1},
	    {"all acquired this frame", {true, true, true, true, true, true, true, true}, {9, 9, 9, 9, 9, 9, 9, 9}, 9, -1},
	};
	for (const Case &c : cases) {
		modernSpecularProbeAtlasEntry_s entries[8] = {};
		for (int s = 0; s < 8; s++) {
			entries[s].used = c.used[s];
			entries[s].lastUsedFrame = c.lastUsed[s];
		}
		EXPECT_EQ(R_ModernSpecularProbeAtlas_SelectSlot(entries, c.frame), c.slot) << c.what;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
