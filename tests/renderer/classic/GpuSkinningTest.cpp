/*
 * Exercises the processor side of GPU skinning with no GL at all: packing joint influences into
 * four slots, attaching a contract to a surface and reading it back, and the counters and clock
 * around them. The packing tests are plain calls with no shared state. The contract tests share a
 * fixture whose surface points at the fixture's bind and skin arrays but owns a copy of the
 * palette, so later edits to the skin array show through and edits to the palette need a new
 * attach. The counters belong to the process, so tests reset them or compare with an earlier
 * reading.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/simd/SIMD.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A NaN compares false with everything, so a check such as weight < 0 does not catch it; the
// packer and the palette copy have to test for finite values.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One input the packer must refuse, with the reason it must give.
struct PackCase {
	const char *what;
	std::vector<gpuSkinningInfluence_s> influences;
	// Valid joint indices run from 0 to paletteCount - 1.
	int paletteCount;
	bool allowNegative;
	gpuSkinningFallbackReason_t reason;
};

// Pins the order of the checks: palette count, then weights, then joint indices, then the number
// of influences. Several cases carry two faults at once so that swapping two checks changes the
// reason.
TEST(GpuSkinningPackTest, RefusesWithTheReasonOfTheFirstFault) {
	// The overflow case adds 3e38 twice; each weight is finite, but 6e38 is past the float maximum
	// of about 3.4e38. The negative case sums to exactly 1, so only the sign can refuse it. In the
	// last case the indices are all valid and only the fifth influence is too many.
	const std::vector<PackCase> cases = {
	    {"no palette", {{0, 1.0f}}, 0, false, GPU_SKINNING_FALLBACK_JOINT_COUNT},
	    {"palette past 65536", {{0, 1.0f}}, 65537, false, GPU_SKINNING_FALLBACK_JOINT_COUNT},
	    {"palette count before weights", {{0, kNaN}}, -1, false, GPU_SKINNING_FALLBACK_JOINT_COUNT},
	    {"no influences", {}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS},
	    {"NaN weight", {{0, 0.5f}, {1, kNaN}}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS},
	    {"infinite weight", {{0, kInf}}, 4, true, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS},
	    {"negative weight", {{0, 1.5f}, {1, -0.5f}}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS},
	    {"all zero", {{0, 0.0f}, {1, 0.0f}}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS},
	    {"sum overflows", {{0, 3e38f}, {1, 3e38f}}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS},
	    {"index at the count", {{4, 1.0f}}, 4, false, GPU_SKINNING_FALLBACK_JOINT_INDEX},
	    {"negative index", {{-1, 1.0f}}, 4, false, GPU_SKINNING_FALLBACK_JOINT_INDEX},
	    {"weight checked before index", {{9, kNaN}}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS},
	    {"index before residual", {{0, .2f}, {1, .2f}, {2, .2f}, {3, .2f}, {70000, .2f}}, 4, false,
	     GPU_SKINNING_FALLBACK_JOINT_INDEX},
	    {"five influences", {{0, .2f}, {1, .2f}, {2, .2f}, {3, .1f}, {0, .3f}}, 4, false,
	     GPU_SKINNING_FALLBACK_RESIDUAL_WEIGHTS},
	};
	for (const PackCase &c : cases) {
		SCOPED_TRACE(c.what);
		gpuSkinningVertex_s out;
		gpuSkinningPackResult_s result;
		// An empty vector may return any pointer from data(), so null is passed explicitly to
		// cover a null array with a count of 0.
		EXPECT_FALSE(R_GpuSkinning_PackVertexExact(c.influences.empty() ? nullptr : c.influences.data(),
		                                           static_cast<int>(c.influences.size()), c.paletteCount,
		                                           c.allowNegative, out, result));
		EXPECT_EQ(result.reason, c.reason);
		// A refused vertex must come back all zero, so nothing half packed reaches a caller who
		// goes on to store it.
		for (int k = 0; k < 4; k++) {
			EXPECT_EQ(out.joints[k], 0);
			EXPECT_EQ(out.weights[k], 0.0f);
		}
	}
}

TEST(GpuSkinningPackTest, StoresNonZeroInfluencesUnchangedInTheirOrder) {
	// Zero weights take no slot, even with an index far out of range.
	const gpuSkinningInfluence_s in[] = {{2, 0.5f}, {0, 0.0f}, {7, 0.3f}, {70000, 0.0f}, {1, 0.2f}};
	gpuSkinningVertex_s out;
	gpuSkinningPackResult_s result;
	// With a palette of 8, joint 7 is the last valid index, while 70000 passes only because its
	// weight is zero.
	ASSERT_TRUE(R_GpuSkinning_PackVertexExact(in, 5, 8, false, out, result));
	EXPECT_EQ(result.reason, GPU_SKINNING_FALLBACK_NONE);
	// Counts the influences that took a slot: five come in, two have zero weight, three remain.
	EXPECT_EQ(result.numInfluences, 3);
	EXPECT_EQ(result.highestJoint, 7);
	EXPECT_FLOAT_EQ(result.totalWeight, 1.0f);
	EXPECT_EQ(result.residualWeight, 0.0f);
	// The kept joints close up in input order, 2, 7, 1, and the unused fourth slot reads as joint
	// 0 with weight 0.
	const int32_t joints[4] = {2, 7, 1, 0};
	const float weights[4] = {0.5f, 0.3f, 0.2f, 0.0f};
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(out.joints[k], joints[k]);
		EXPECT_EQ(out.weights[k], weights[k]); // not normalised: bit for bit
	}

	// Weights that do not sum to one stay as they are, and negatives where allowed keep their sign.
	const gpuSkinningInfluence_s signedIn[] = {{0, 0.8f}, {3, -0.3f}, {1, 0.25f}, {2, 0.25f}};
	ASSERT_TRUE(R_GpuSkinning_PackVertexExact(signedIn, 4, 4, true, out, result));
	EXPECT_EQ(out.weights[1], -0.3f);
	EXPECT_EQ(out.joints[1], 3);
	EXPECT_EQ(result.highestJoint, 3);
	// The total adds magnitudes: 0.8 + 0.3 + 0.25 + 0.25 is 1.6, where a signed sum would give
	// 1.0.
	EXPECT_FLOAT_EQ(result.totalWeight, 1.6f);

	// The largest palette takes the largest index.
	const gpuSkinningInfluence_s last[] = {{65535, 1.0f}};
	// 65536 entries is the largest palette accepted; the refusal test above shows 65537 turned
	// away.
	ASSERT_TRUE(R_GpuSkinning_PackVertexExact(last, 1, 65536, false, out, result));
	EXPECT_EQ(result.highestJoint, 65535);
}

// Joint 0 appears twice. Merging its weights would leave four influences that fit, but the packer
// counts entries as given, so there are five and the vertex is refused, with the 0.1 that found no
// slot reported as the residual.
TEST(GpuSkinningPackTest, FiveInfluencesReportTheResidual) {
	const gpuSkinningInfluence_s in[] = {{0, .3f}, {1, .2f}, {2, .2f}, {3, .2f}, {0, .1f}};
	gpuSkinningVertex_s out;
	gpuSkinningPackResult_s result;
	EXPECT_FALSE(R_GpuSkinning_PackVertexExact(in, 5, 4, false, out, result));
	EXPECT_EQ(result.numInfluences, 5);
	EXPECT_FLOAT_EQ(result.residualWeight, 0.1f);
}

TEST(GpuSkinningNamesTest, NamesEveryReason) {
	// Indexed by the enum's values, so a reason added to the enum needs its name here at the same
	// position.
	const char *names[] = {"none",          "disabled",         "backendUnavailable", "missingBindPose",
	                       "missingSkinVertices", "vertexCount", "residualWeights",   "jointCount",
	                       "jointIndex",    "malformedWeights", "skinScale",          "unsupportedMaterial",
	                       "unsupportedPass", "stencilVolume",  "decalOverlay",       "paletteAllocation",
	                       "stalePalette"};
	for (int i = 0; i < GPU_SKINNING_FALLBACK_COUNT; i++) {
		EXPECT_STREQ(R_GpuSkinning_FallbackReasonName(i), names[i]) << i;
	}
	// There are 17 reasons, 0 to 16, so 17 is the first value past the end.
	EXPECT_STREQ(R_GpuSkinning_FallbackReasonName(17), "invalid");
	EXPECT_STREQ(R_GpuSkinning_FallbackReasonName(-1), "invalid");
}

// A surface of four vertices and a palette of three joints whose entries are 16 floats apart.
class GpuSkinningContractTest : public LibTest {
protected:
	void SetUp() override {
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		tri = R_AllocStaticTriSurf();
		tri->numVerts = 4;
		R_AllocStaticTriSurfVerts(tri, 4);
		bind.resize(4);
		skin.resize(4);
		for (int v = 0; v < 4; v++) {
			bind[v].Clear();
			// The vertices use joints 0, 1, 2 and 0, each with full weight, so the palette needs
			// three entries.
			skin[v] = {{v % 3, 0, 0, 0}, {1.0f, 0, 0, 0}};
		}
		palette.resize(3 * 16);
		// Each float holds its own index, so a copy taken with the wrong stride shows up at once:
		// joint 1 starts with 16 at a stride of 16 and with 12 at a stride of 12.
		for (size_t i = 0; i < palette.size(); i++) {
			palette[i] = static_cast<float>(i);
		}
	}
	void TearDown() override {
		// The surface goes back before the allocator behind it is shut down.
		R_FreeStaticTriSurf(tri);
		R_ShutdownTriSurfData();
	}

	// Attaches the fixture's arrays with three joints. The paletteSize argument is the number of
	// joints the vertices need, not the length of the palette, and 0 means the caller does not
	// know it.
	bool Attach(int stride = 16, int paletteSize = 3, gpuSkinningFallbackReason_t fallback = GPU_SKINNING_FALLBACK_NONE) {
		return R_GpuSkinning_AttachSurfaceContract(tri, bind.data(), skin.data(), 4, palette.data(), 3, stride, false,
		                                           fallback, paletteSize);
	}

	srfTriangles_s *tri = nullptr;
	// The contract refers to bind and skin by pointer, so neither may be resized while it is
	// attached.
	std::vector<kaDrawVert> bind;
	std::vector<gpuSkinningVertex_s> skin;
	std::vector<float> palette;
};

// The palette is copied and packed to 12 floats an entry whatever the stride of the source, while
// the vertex arrays are only referred to.
TEST_F(GpuSkinningContractTest, CopiesTheFirstTwelveFloatsOfEachEntry) {
	ASSERT_TRUE(Attach());
	ASSERT_NE(tri->gpuJointPalette, nullptr);
	EXPECT_NE(tri->gpuJointPalette, palette.data());
	EXPECT_EQ(tri->numGpuJoints, 3);
	for (int joint = 0; joint < 3; joint++) {
		for (int k = 0; k < 12; k++) {
			// For example, joint 2 and k 3 compare slot 27 of the copy with float 35 of the
			// source.
			EXPECT_EQ(tri->gpuJointPalette[joint * 12 + k], palette[joint * 16 + k]) << joint << " " << k;
		}
	}
	EXPECT_EQ(tri->gpuSkinDrawVerts, bind.data());
	EXPECT_EQ(tri->gpuSkinVerts, skin.data());
	EXPECT_EQ(tri->numGpuSkinVerts, 4);
	EXPECT_EQ(tri->gpuSkinJointsReferenced, 3);
	EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_NONE);
	// The contract is stamped with the current generation, which is how reading it back later can
	// tell a stale one.
	EXPECT_EQ(tri->gpuSkinGeneration, R_GpuSkinning_ContractGeneration());

	gpuSkinningSurface_s surface;
	ASSERT_TRUE(R_GpuSkinning_GetSurface(tri, surface));
	EXPECT_TRUE(R_GpuSkinning_IsCandidate(tri));
	EXPECT_EQ(surface.baseVerts, bind.data());
	EXPECT_EQ(surface.vertexData, skin.data());
	EXPECT_EQ(surface.skinnedVertexSource, 4);
	EXPECT_EQ(surface.palette, tri->gpuJointPalette);
	EXPECT_EQ(surface.numJoints, 3);
	// Describes the packed copy, not the stride of 16 that was passed in.
	EXPECT_EQ(surface.floatsPerJoint, 12);
	EXPECT_EQ(surface.requiredJoints, 3);

	// A stride of exactly 12 reads the entries back to back.
	ASSERT_TRUE(Attach(12));
	for (int i = 0; i < 36; i++) {
		EXPECT_EQ(tri->gpuJointPalette[i], palette[i]);
	}
}

// Each case spoils one argument of an otherwise valid call. A refusal must leave its reason and no
// trace of the earlier contract, neither palette nor counts.
TEST_F(GpuSkinningContractTest, RefusesWithItsReasonAndClearsTheContract) {
	struct Case {
		const char *what;
		bool bind, skin;
		int numVerts;
		bool palette;
		int paletteCount, stride, paletteSize;
		gpuSkinningFallbackReason_t fallback, reason;
	};
	const gpuSkinningFallbackReason_t none = GPU_SKINNING_FALLBACK_NONE;
	// The case of 65537 joints passes a palette of only three entries, so the count has to be
	// refused before any float is read. A stride of 11 is too short for the 12 floats copied from
	// each entry.
	const Case cases[] = {
	    {"caller's reason", true, true, 4, true, 3, 16, 3, GPU_SKINNING_FALLBACK_SKIN_SCALE, GPU_SKINNING_FALLBACK_SKIN_SCALE},
	    {"no bind pose", false, true, 4, true, 3, 16, 3, none, GPU_SKINNING_FALLBACK_MISSING_BIND_POSE},
	    {"no skin vertices", true, false, 4, true, 3, 16, 3, none, GPU_SKINNING_FALLBACK_MISSING_SKIN_VERTICES},
	    {"no vertices", true, true, 0, true, 3, 16, 3, none, GPU_SKINNING_FALLBACK_VERTEX_COUNT},
	    {"not the surface's count", true, true, 3, true, 3, 16, 3, none, GPU_SKINNING_FALLBACK_VERTEX_COUNT},
	    {"no palette", true, true, 4, false, 3, 16, 3, none, GPU_SKINNING_FALLBACK_JOINT_COUNT},
	    {"no joints", true, true, 4, true, 0, 16, 0, none, GPU_SKINNING_FALLBACK_JOINT_COUNT},
	    {"too many joints", true, true, 4, true, 65537, 16, 3, none, GPU_SKINNING_FALLBACK_JOINT_COUNT},
	    {"palette below the need", true, true, 4, true, 3, 16, 4, none, GPU_SKINNING_FALLBACK_JOINT_INDEX},
	    {"stride of 11", true, true, 4, true, 3, 11, 3, none, GPU_SKINNING_FALLBACK_PALETTE_ALLOCATION},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Without a full contract in place first, the null and zero checks below would pass on a
		// surface that never had one.
		ASSERT_TRUE(Attach()); // each refusal replaces a whole contract
		EXPECT_FALSE(R_GpuSkinning_AttachSurfaceContract(tri, c.bind ? bind.data() : nullptr,
		                                                 c.skin ? skin.data() : nullptr, c.numVerts,
		                                                 c.palette ? palette.data() : nullptr, c.paletteCount,
		                                                 c.stride, false, c.fallback, c.paletteSize));
		EXPECT_EQ(tri->gpuSkinFallbackReason, c.reason);
		EXPECT_EQ(tri->gpuJointPalette, nullptr);
		EXPECT_EQ(tri->numGpuJoints, 0);
		EXPECT_EQ(tri->gpuSkinVerts, nullptr);
		EXPECT_EQ(tri->numGpuSkinVerts, 0);
		gpuSkinningSurface_s surface;
		EXPECT_FALSE(R_GpuSkinning_GetSurface(tri, surface));
		// The reason also comes back through GetSurface, so a caller need not look into the
		// surface for it.
		EXPECT_EQ(surface.fallback, c.reason);
		EXPECT_TRUE(R_GpuSkinning_IsCandidate(tri)); // still offered, so its fallback is counted
	}
}

TEST_F(GpuSkinningContractTest, ANonFinitePaletteValueIsMalformed) {
	for (float bad : {kNaN, kInf, -kInf}) {
		// Index 43, the very last float the copy reads, so a scan that stops early would miss it.
		palette[2 * 16 + 11] = bad; // the last copied float of the last entry
		EXPECT_FALSE(Attach());
		EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS);
		EXPECT_EQ(tri->gpuJointPalette, nullptr);
	}
	// Floats past the twelfth are never read.
	palette[2 * 16 + 11] = 1.0f;
	// Index 44 lies in the gap between the 12 copied floats and the stride of 16.
	palette[2 * 16 + 12] = kNaN;
	EXPECT_TRUE(Attach());
}

// Clearing drops the pointers the contract is read through but keeps the allocated palette block,
// so a surface that is attached again on each update does not allocate each time.
TEST_F(GpuSkinningContractTest, ClearingKeepsTheReasonAndTheStorage) {
	ASSERT_TRUE(Attach());
	float *storage = tri->gpuJointPaletteStorage;
	R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_UNSUPPORTED_MATERIAL);
	EXPECT_EQ(tri->gpuJointPalette, nullptr);
	EXPECT_EQ(tri->gpuSkinDrawVerts, nullptr);
	EXPECT_EQ(tri->gpuSkinFallbackReason, GPU_SKINNING_FALLBACK_UNSUPPORTED_MATERIAL);
	gpuSkinningSurface_s surface;
	EXPECT_FALSE(R_GpuSkinning_GetSurface(tri, surface));
	EXPECT_EQ(surface.fallback, GPU_SKINNING_FALLBACK_UNSUPPORTED_MATERIAL);
	EXPECT_TRUE(R_GpuSkinning_IsCandidate(tri));
	ASSERT_TRUE(Attach()); // the next update reuses the block
	EXPECT_EQ(tri->gpuJointPaletteStorage, storage);

	R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_NONE);
	// With no contract and no reason there is nothing to skin and no fallback to count, so the
	// surface is no longer a candidate.
	EXPECT_FALSE(R_GpuSkinning_IsCandidate(tri));
	// A null surface must be tolerated by each of these functions; reading one back reports the
	// vertex count as its reason.
	R_GpuSkinning_ClearSurfaceContract(nullptr, GPU_SKINNING_FALLBACK_SKIN_SCALE);
	EXPECT_FALSE(R_GpuSkinning_AttachSurfaceContract(nullptr, bind.data(), skin.data(), 4, palette.data(), 3, 16,
	                                                 false, GPU_SKINNING_FALLBACK_NONE, 3));
	EXPECT_FALSE(R_GpuSkinning_IsCandidate(nullptr));
	EXPECT_FALSE(R_GpuSkinning_GetSurface(nullptr, surface));
	EXPECT_EQ(surface.fallback, GPU_SKINNING_FALLBACK_VERTEX_COUNT);
}

TEST_F(GpuSkinningContractTest, ReadingBackValidatesWhatTheContractDoesNotBound) {
	// Without a joint count from the packing, the vertices themselves are checked.
	ASSERT_TRUE(Attach(16, 0));
	gpuSkinningSurface_s surface;
	EXPECT_TRUE(R_GpuSkinning_GetSurface(tri, surface));
	// Edits the array in place after the attach; the change is seen because the contract points at
	// it. Index 3 is the first one past a palette of three joints.
	skin[1].joints[0] = 3;
	EXPECT_FALSE(R_GpuSkinning_GetSurface(tri, surface));
	EXPECT_EQ(surface.fallback, GPU_SKINNING_FALLBACK_JOINT_INDEX);
	// Any valid index will do here; the point is that the next refusal can come only from the
	// weight.
	skin[1].joints[0] = 0;
	// This was the only weight of vertex 2, so the vertex is now left with no weight at all.
	skin[2].weights[0] = 0.0f;
	EXPECT_FALSE(R_GpuSkinning_GetSurface(tri, surface));
	EXPECT_EQ(surface.fallback, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS);
	skin[2].weights[0] = 1.0f;
	// The vertices are valid again, so the old generation is the one thing left to refuse.
	tri->gpuSkinGeneration = 0;
	EXPECT_FALSE(R_GpuSkinning_GetSurface(tri, surface));
	EXPECT_EQ(surface.fallback, GPU_SKINNING_FALLBACK_STALE_PALETTE);
}

TEST(GpuSkinningStatsTest, CountsProcessorSkinningAndSaturates) {
	R_GpuSkinning_ResetCpuStats();
	// A report without vertices is dropped whole, its time included: neither 100 appears in the 15
	// microseconds below.
	R_GpuSkinning_RecordCpuSkinning(100, 0, false);  // no vertices: ignored
	R_GpuSkinning_RecordCpuSkinning(100, -5, true);  // ignored
	R_GpuSkinning_RecordCpuSkinning(10, 300, false);
	R_GpuSkinning_RecordCpuSkinning(5, 20, true);
	R_GpuSkinning_RecordCpuSkinning(-7, 1, true);    // a backwards time counts as none
	gpuSkinningCpuStats_s s = R_GpuSkinning_CpuStats();
	// 300 + 20 + 1 vertices. The position-only ones, 20 + 1, are counted both in the total and in
	// their own figure.
	EXPECT_EQ(s.vertices, 321u);
	EXPECT_EQ(s.microseconds, 15u);
	EXPECT_EQ(s.positionOnlyVertices, 21u);
	EXPECT_EQ(s.positionOnlyMicroseconds, 5u);

	// Two of these added to the 15 and the 5 already recorded go past the unsigned 64-bit maximum,
	// so the sums must stop there, and the third report must leave them there instead of wrapping.
	R_GpuSkinning_RecordCpuSkinning(INT64_MAX, 1, true);
	R_GpuSkinning_RecordCpuSkinning(INT64_MAX, 1, true);
	R_GpuSkinning_RecordCpuSkinning(INT64_MAX, 1, true);
	s = R_GpuSkinning_CpuStats();
	EXPECT_EQ(s.microseconds, UINT64_MAX);
	EXPECT_EQ(s.positionOnlyMicroseconds, UINT64_MAX);
	// The vertex count goes on as usual, 321 + 3, while the times stand at their limit.
	EXPECT_EQ(s.vertices, 324u);
	R_GpuSkinning_ResetCpuStats();
	EXPECT_EQ(R_GpuSkinning_CpuStats().microseconds, 0u);
}

// Four threads make 10000 reports of 2 vertices and 1 microsecond each, so any lost update shows
// as a smaller sum: 80000 vertices and 40000 microseconds. Odd rounds are position-only, half of
// all, which gives 40000 vertices.
TEST(GpuSkinningStatsTest, ReportsFromManyThreadsAddUp) {
	R_GpuSkinning_ResetCpuStats();
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([] {
			for (int i = 0; i < 10000; i++) {
				R_GpuSkinning_RecordCpuSkinning(1, 2, (i & 1) != 0);
			}
		});
	}
	// All threads must have finished before the totals are read.
	for (std::thread &t : threads) {
		t.join();
	}
	const gpuSkinningCpuStats_s s = R_GpuSkinning_CpuStats();
	EXPECT_EQ(s.vertices, 80000u);
	EXPECT_EQ(s.microseconds, 40000u);
	EXPECT_EQ(s.positionOnlyVertices, 40000u);
	R_GpuSkinning_ResetCpuStats();
}

TEST(GpuSkinningStatsTest, FallbacksAreCountedOnlyForRealReasons) {
	// Earlier tests in the process may have counted this reason, so the check is on the
	// difference.
	const int before = R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_SKIN_SCALE);
	R_GpuSkinning_RecordFallback(GPU_SKINNING_FALLBACK_SKIN_SCALE);
	R_GpuSkinning_RecordFallback(GPU_SKINNING_FALLBACK_NONE);
	// Both values lie outside the enum and must be ignored rather than used as an index into the
	// counters.
	R_GpuSkinning_RecordFallback(17);
	R_GpuSkinning_RecordFallback(-3);
	EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_SKIN_SCALE), before + 1);
	EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_NONE), 0);
	EXPECT_EQ(R_GpuSkinning_FallbackCount(17), 0);
}

TEST(GpuSkinningClockTest, ReadsTheSteadyClockInMicroseconds) {
	using std::chrono::duration_cast;
	using std::chrono::microseconds;
	using std::chrono::steady_clock;
	// Reads the same clock before and after, so the value between them must lie in that range.
	// Rounding down to microseconds keeps the order, and equal readings are allowed.
	const int64_t before = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
	const int64_t reading = R_GpuSkinning_ReadMicroseconds();
	const int64_t after = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
	EXPECT_LE(before, reading);
	EXPECT_LE(reading, after);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
