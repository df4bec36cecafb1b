// The point-face caster test: a box is outside a cube face only when certainly so, judged by its
// bounds carried through the model matrix (scale and rotation included); any doubt keeps it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "renderer/shadows/ShadowMapCasterServices.h"
#include "renderer/world/view/ViewRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Faces 0..5 the box is reported outside of, one bit each.
int OutsideFaces(const viewLight_s *light, const float *m, const float *lo, const float *hi) {
	int mask = 0;
	for (int face = 0; face < 6; face++) {
		// A set bit means the face may skip the box, so a result of 0 means all six faces keep it.
		mask |= R_ShadowMapCasterOutsidePointFace(light, m, lo, hi, face) ? 1 << face : 0;
	}
	return mask;
}

// The table checks all six faces at once through OutsideFaces. The direct calls after it take one
// box known to be rejected and spoil a single argument at a time.
TEST(ShadowMapCasterServicesTest, APointFaceRejectsOnlyBoxesCertainlyOutsideIt) {
	viewLight_s light;
	// The origin is away from zero on all three axes, so a result that ignored the light's
	// position would not match the table.
	light.globalOrigin = kaVec3(100.0f, 50.0f, -20.0f);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	struct Case {
		const char *what;
		float m[16];
		float lo[3], hi[3];
		// Expected mask from OutsideFaces: 0b111110 leaves only bit 0 clear, so just the +x face
		// keeps the box, while 0b110111 leaves only bit 3, the -y face.
		int outside;
	};
	// Translations are relative to the light; the test adds its origin.
	const Case cases[] = {
	    {"a box around the light", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {-8, -8, -8}, {8, 8, 8}, 0},
	    {"a small box 200 along +x", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 200, 0, 0, 1}, {-1, -1, -1}, {1, 1, 1},
	     0b111110},
	    {"the same box scaled by 150 is outside no face",
	     {150, 0, 0, 0, 0, 150, 0, 0, 0, 0, 150, 0, 200, 0, 0, 1}, {-1, -1, -1}, {1, 1, 1}, 0},
	    {"bounds off centre count, not the origin", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
	     {199, -1, -1}, {201, 1, 1}, 0b111110},
	    {"a quarter turn about z carries local x to -y",
	     {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {199, -1, -1}, {201, 1, 1}, 0b110111},
	    {"a projective matrix is never judged", {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 200, 0, 0, 1},
	     {-1, -1, -1}, {1, 1, 1}, 0},
	    {"w not 1", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 200, 0, 0, 2}, {-1, -1, -1}, {1, 1, 1}, 0},
	    {"a NaN in the matrix", {1, 0, 0, 0, 0, nan, 0, 0, 0, 0, 1, 0, 200, 0, 0, 1}, {-1, -1, -1}, {1, 1, 1}, 0},
	    {"inverted bounds", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 200, 0, 0, 1}, {1, -1, -1}, {-1, 1, 1}, 0},
	    {"an infinite bound", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 200, 0, 0, 1}, {-1, -1, -1}, {inf, 1, 1}, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		float m[16];
		for (int i = 0; i < 16; i++) {
			m[i] = c.m[i];
		}
		for (int i = 0; i < 3; i++) {
			// Elements 12 to 14 hold the translation. Scaling the origin by m[15] keeps the offset
			// from the light meaningful after a divide by w: with w 2, x becomes 200 + 100 * 2 =
			// 400, and 400 / 2 is still 100 past the light.
			m[12 + i] += light.globalOrigin[i] * m[15];
		}
		EXPECT_EQ(OutsideFaces(&light, m, c.lo, c.hi), c.outside);
	}
	const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 300, 50, -20, 1};
	const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
	// The matrix does translate: x 300 less the light's 100 puts the box 200 along +x, outside
	// face 1. This true result shows that each false below comes from the changed argument.
	EXPECT_TRUE(R_ShadowMapCasterOutsidePointFace(&light, identity, lo, hi, 1));
	for (int face : {-1, 6}) {
		EXPECT_FALSE(R_ShadowMapCasterOutsidePointFace(&light, identity, lo, hi, face)) << face;
	}
	// A missing input counts as doubt, so the box is kept.
	EXPECT_FALSE(R_ShadowMapCasterOutsidePointFace(nullptr, identity, lo, hi, 1));
	EXPECT_FALSE(R_ShadowMapCasterOutsidePointFace(&light, nullptr, lo, hi, 1));
	EXPECT_FALSE(R_ShadowMapCasterOutsidePointFace(&light, identity, nullptr, hi, 1));
	EXPECT_FALSE(R_ShadowMapCasterOutsidePointFace(&light, identity, lo, nullptr, 1));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
