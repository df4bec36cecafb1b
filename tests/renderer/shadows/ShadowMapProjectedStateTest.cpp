// The projected light state's GL matrix and reset, and the caches' map-name hash.

#include <gtest/gtest.h>

#include <cstdint>

#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/ShadowMapProjectedState.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Plane k fills row k of the matrix, except that plane 2 is dropped and row 2 stays zero. All
// sixteen coefficients differ, so a transposed matrix or swapped rows give other sums.
TEST(ShadowMapProjectedState, ClipPlanesBecomeRowsZeroOneAndThreeOfTheMatrix) {
	const kaPlane planes[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
	float m[16];
	R_ShadowMapClipPlanesToGLMatrix(planes, m);
	// The column-major matrix applied to p gives each plane evaluated at p, and no depth.
	const float p[4] = {0.5f, -2.0f, 3.0f, 1.0f};
	// With this p the rows come to 9.5, 19.5, 0 and 39.5; plane 2 would have given 29.5.
	const float want[4] = {planes[0][0] * p[0] + planes[0][1] * p[1] + planes[0][2] * p[2] + planes[0][3],
	                       planes[1][0] * p[0] + planes[1][1] * p[1] + planes[1][2] * p[2] + planes[1][3], 0.0f,
	                       planes[3][0] * p[0] + planes[3][1] * p[1] + planes[3][2] * p[2] + planes[3][3]};
	for (int row = 0; row < 4; row++) {
		// Column-major storage puts row 1 at m[1], m[5], m[9] and m[13], here 5, 6, 7 and 8.
		const float got = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row] * p[3];
		EXPECT_FLOAT_EQ(got, want[row]) << row;
	}
}

TEST(ShadowMapProjectedState, ResetLeavesOneCascadeOverTheWholeBlock) {
	shadowMapProjectedLightState_s state;
	// These three start away from the values expected below, so a reset that skipped one of them
	// fails.
	state.valid = true;
	state.cascadeCount = 4;
	state.projectedAtlasRect[1][2] = 0.5f;
	R_ShadowMapResetProjectedLightState(state);
	EXPECT_FALSE(state.valid);
	EXPECT_EQ(state.cascadeCount, 1);
	EXPECT_EQ(state.requestedCascades, 1);
	// -1 lies outside the cascade indices 0 to 3, so it names no cascade.
	EXPECT_EQ(state.wholeLightCascade, -1);
	EXPECT_EQ(state.fallbackCascade, -1);
	EXPECT_EQ(state.atlasGrid, 1);
	EXPECT_FLOAT_EQ(state.projectionScale, 1.0f);
	// Samples of an identity matrix: two diagonal entries and one beside them.
	EXPECT_FLOAT_EQ(state.shadowMatrix[0], 1.0f);
	EXPECT_FLOAT_EQ(state.shadowMatrix[1], 0.0f);
	EXPECT_FLOAT_EQ(state.shadowMatrix[15], 1.0f);
	EXPECT_FLOAT_EQ(state.cascadeSplitDepths[3], 1e30f);
	EXPECT_FLOAT_EQ(state.cascadeBiasScale[2], 1.0f);
	EXPECT_FLOAT_EQ(state.projectedAtlasRect[0][2], 1.0f);
	EXPECT_FLOAT_EQ(state.projectedAtlasRect[0][3], 1.0f);
	EXPECT_FLOAT_EQ(state.projectedAtlasRect[1][2], 0.0f);
}

// The weight is 119 plus the byte's index, so order counts: "ab" gives 23303 and "ba" would give
// 23302. Read as signed chars, the last case would sum to -15479 instead of 45705.
TEST(ShadowMapCacheKey, MapNameHashIsAnUnsignedWeightedByteSum) {
	const struct {
		const char *name;
		uint32_t hash;
	} cases[] = {
	    {"", 0u},
	    {"ab", 97u * 119u + 98u * 120u},
	    {"\xff\x80", 255u * 119u + 128u * 120u}, // bytes above 127 count as themselves
	};
	for (const auto &c : cases) {
		EXPECT_EQ(RB_ShadowMapMapNameHash(c.name), c.hash) << c.name;
	}
	EXPECT_EQ(RB_ShadowMapMapNameHash(nullptr), 0u);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
