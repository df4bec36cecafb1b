/*
 * Packs joint influences into four-slot vertices, attaches a skinning contract to a triangle
 * surface and decides whether that surface may be posed on the GPU. Attaching copies the palette
 * and stamps the surface; reading the surface back runs the checks again and gives a filled view
 * with either no reason or the first one against it. The processor timings and fallback counts are
 * shared between threads behind one mutex, which does not cover the contract fields of a surface.
 */
#include "renderer/classic/GpuSkinning.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "renderer/classic/GpuSkinningSurface.h"

namespace {

// The bound also keeps products of joints and floats within an int: 65536 * 12 is 786432.
const int GPU_SKINNING_MAX_JOINTS = 65536;
const int GPU_SKINNING_FLOATS_PER_JOINT = 12;

// Contracts are stamped with it; nothing restarts the contract yet, so it stays at its start value.
const uint32_t rg_gpuSkinningGeneration = 1;

// The model code reports from loading and updating threads, the front end from the renderer's.
std::mutex rg_gpuSkinningStatsMutex;
gpuSkinningCpuStats_s rg_gpuSkinningCpuStats = {};
uint64_t rg_gpuSkinningFallbacks[GPU_SKINNING_FALLBACK_COUNT] = {};

// Compares with the room that is left, since the sum itself would wrap. A counter 2 below the
// maximum that gets 5 more stops at the maximum. Callers hold the statistics mutex.
void SaturatingAdd(uint64_t &counter, uint64_t amount) {
	counter = counter > UINT64_MAX - amount ? UINT64_MAX : counter + amount;
}

bool JointCountInRange(int count) {
	return count >= 1 && count <= GPU_SKINNING_MAX_JOINTS;
}

// An index compared as unsigned, so a negative one is out of range as well.
bool JointIndexInRange(int32_t joint, int count) {
	// Joint -1 becomes 4294967295 and fails. The count must have passed JointCountInRange first,
	// because a negative one would turn huge as well.
	return static_cast<uint32_t>(joint) < static_cast<uint32_t>(count);
}

// The contract's checks in the order the reasons rank; the stored reason wins over all of them.
gpuSkinningFallbackReason_t ValidateSurface(const gpuSkinningSurface_s &s) {
	if (s.fallback != GPU_SKINNING_FALLBACK_NONE) {
		return static_cast<gpuSkinningFallbackReason_t>(s.fallback);
	}
	if (s.baseVerts == nullptr) {
		return GPU_SKINNING_FALLBACK_MISSING_BIND_POSE;
	}
	if (s.vertexData == nullptr) {
		return GPU_SKINNING_FALLBACK_MISSING_SKIN_VERTICES;
	}
	if (s.skinnedVertexSource < 1) {
		return GPU_SKINNING_FALLBACK_VERTEX_COUNT;
	}
	// The loops below step through numJoints * 12 floats, so no other entry size will do.
	if (s.palette == nullptr || !JointCountInRange(s.numJoints) || s.floatsPerJoint != GPU_SKINNING_FLOATS_PER_JOINT) {
		return GPU_SKINNING_FALLBACK_JOINT_COUNT;
	}
	// Generation 0 is refused whatever the current generation is.
	if (s.generation == 0 || s.generation != R_GpuSkinning_ContractGeneration()) {
		return GPU_SKINNING_FALLBACK_STALE_PALETTE;
	}
	// Packing already bounded the indexes by the joints the contract says the vertices need.
	if (s.requiredJoints > 0) {
		// This spares the walk over palette and vertices; attaching has already refused a palette
		// with non-finite floats. A palette of 20 joints against 24 required gives the joint-index
		// reason.
		return s.numJoints < s.requiredJoints ? GPU_SKINNING_FALLBACK_JOINT_INDEX : GPU_SKINNING_FALLBACK_NONE;
	}
	// Reached when the contract names no required joint count: palette and vertices are then read
	// on each call, up to the first failure.
	const int numFloats = s.numJoints * GPU_SKINNING_FLOATS_PER_JOINT;
	for (int i = 0; i < numFloats; i++) {
		if (!std::isfinite(s.palette[i])) {
			return GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS;
		}
	}
	for (int v = 0; v < s.skinnedVertexSource; v++) {
		const gpuSkinningVertex_s &vert = s.vertexData[v];
		float total = 0.0f;
		for (int k = 0; k < 4; k++) {
			const float w = vert.weights[k];
			if (!std::isfinite(w) || (w < 0.0f && !s.allowNegativeWeights)) {
				return GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS;
			}
			// A slot of zero weight moves nothing, so its joint index may be anything.
			if (w != 0.0f && !JointIndexInRange(vert.joints[k], s.numJoints)) {
				return GPU_SKINNING_FALLBACK_JOINT_INDEX;
			}
			// Absolute values keep 0.5 and -0.5 from cancelling out to a vertex without weight.
			total += std::fabs(w);
		}
		if (!(total > 0.0f)) {
			return GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS;
		}
	}
	return GPU_SKINNING_FALLBACK_NONE;
}

} // namespace

// The table is indexed by the enum's value, so its order must follow the enum. A reason added
// without a name would shift the names or leave a null pointer at the end.
const char *R_GpuSkinning_FallbackReasonName(int reason) {
	static const char *const names[GPU_SKINNING_FALLBACK_COUNT] = {
	    "none",           "disabled",        "backendUnavailable", "missingBindPose",     "missingSkinVertices",
	    "vertexCount",    "residualWeights", "jointCount",         "jointIndex",          "malformedWeights",
	    "skinScale",      "unsupportedMaterial", "unsupportedPass", "stencilVolume",      "decalOverlay",
	    "paletteAllocation", "stalePalette"};
	return reason >= 0 && reason < GPU_SKINNING_FALLBACK_COUNT ? names[reason] : "invalid";
}

// Goes on after the fourth slot so that the result describes the whole list. Weights 0.4, 0.3,
// 0.2, 0.05 and 0.05 fill the slots, give 5 influences and a residual of 0.05, and the vertex is
// refused.
bool R_GpuSkinning_PackVertexExact(const gpuSkinningInfluence_s *influences, int n, int paletteCount,
                                   bool allowNegativeWeights, gpuSkinningVertex_s &out,
                                   gpuSkinningPackResult_s &result) {
	out = {};
	result = {GPU_SKINNING_FALLBACK_NONE, -1, 0, 0.0f, 0.0f};
	// Zeroes the vertex again, so half-filled slots do not get out; the totals gathered so far
	// stay in the result.
	const auto fail = [&result, &out](gpuSkinningFallbackReason_t reason) {
		out = {};
		result.reason = reason;
		return false;
	};
	if (!JointCountInRange(paletteCount)) {
		return fail(GPU_SKINNING_FALLBACK_JOINT_COUNT);
	}
	if (influences == nullptr || n <= 0) {
		return fail(GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS);
	}
	for (int i = 0; i < n; i++) {
		const float w = influences[i].weight;
		if (!std::isfinite(w) || (w < 0.0f && !allowNegativeWeights)) {
			return fail(GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS);
		}
		result.totalWeight += std::fabs(w);
		if (w == 0.0f) {
			continue;
		}
		const int32_t joint = influences[i].joint;
		if (!JointIndexInRange(joint, paletteCount)) {
			return fail(GPU_SKINNING_FALLBACK_JOINT_INDEX);
		}
		if (result.numInfluences < 4) {
			out.joints[result.numInfluences] = joint;
			out.weights[result.numInfluences] = w;
		} else {
			result.residualWeight += std::fabs(w);
		}
		result.numInfluences++;
		// Influences past the fourth count here too. A highest index of 23 calls for a palette of
		// at least 24 joints.
		if (joint > result.highestJoint) {
			result.highestJoint = joint;
		}
	}
	// A sum of finite weights may still overflow to infinity.
	if (!(result.totalWeight > 0.0f) || !std::isfinite(result.totalWeight)) {
		return fail(GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS);
	}
	// Tested last, so a bad weight or joint anywhere in the list is reported ahead of too many
	// influences.
	if (result.numInfluences > 4) {
		return fail(GPU_SKINNING_FALLBACK_RESIDUAL_WEIGHTS);
	}
	return true;
}

// The first condition that holds in the chain decides the reason. The palette allocation stands in
// the last one, so storage is requested after all the other checks have passed.
bool R_GpuSkinning_AttachSurfaceContract(srfTriangles_s *tri, const kaDrawVert *bindVerts,
                                         const gpuSkinningVertex_s *skinVerts, int numVerts, const float *palette,
                                         int paletteCount, int paletteStride, bool allowNegativeWeights,
                                         gpuSkinningFallbackReason_t fallback, int paletteSize) {
	if (tri == nullptr) {
		return false;
	}
	// The old contract goes first, so a failed attach does not leave it in force.
	R_ClearStaticGpuSkinningJointPalette(tri);
	gpuSkinningFallbackReason_t reason = fallback;
	if (reason != GPU_SKINNING_FALLBACK_NONE) {
		// The caller's own reason, kept as it came.
	} else if (bindVerts == nullptr) {
		reason = GPU_SKINNING_FALLBACK_MISSING_BIND_POSE;
	} else if (skinVerts == nullptr) {
		reason = GPU_SKINNING_FALLBACK_MISSING_SKIN_VERTICES;
	} else if (numVerts <= 0 || numVerts != tri->numVerts) {
		// Skinning vertices must match the surface's vertices one for one.
		reason = GPU_SKINNING_FALLBACK_VERTEX_COUNT;
	} else if (palette == nullptr || !JointCountInRange(paletteCount)) {
		reason = GPU_SKINNING_FALLBACK_JOINT_COUNT;
	} else if (paletteCount < paletteSize) {
		reason = GPU_SKINNING_FALLBACK_JOINT_INDEX;
	} else if (paletteStride < GPU_SKINNING_FLOATS_PER_JOINT || !R_AllocStaticGpuSkinningJointPalette(tri, paletteCount)) {
		reason = GPU_SKINNING_FALLBACK_PALETTE_ALLOCATION;
	} else {
		float *dest = tri->gpuJointPalette;
		for (int joint = 0; joint < paletteCount && reason == GPU_SKINNING_FALLBACK_NONE; joint++) {
			// Widened before multiplying, because the caller's stride has no upper bound and the
			// product could overflow an int. With a stride of 16, joint 2 starts at float 32 and
			// the last 4 floats of each entry are skipped.
			const float *src = palette + size_t(joint) * size_t(paletteStride);
			for (int k = 0; k < GPU_SKINNING_FLOATS_PER_JOINT; k++) {
				if (!std::isfinite(src[k])) {
					// The break leaves the inner loop and the changed reason ends the outer one;
					// the partly copied palette is cleared below.
					reason = GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS;
					break;
				}
				dest[k] = src[k];
			}
			dest += GPU_SKINNING_FLOATS_PER_JOINT;
		}
	}
	if (reason != GPU_SKINNING_FALLBACK_NONE) {
		R_ClearStaticGpuSkinningJointPalette(tri);
		tri->gpuSkinFallbackReason = reason;
		return false;
	}
	// Apart from the palette, nothing of the new contract is written before this point, so a
	// failure leaves none of these pointers behind.
	tri->gpuSkinDrawVerts = bindVerts;
	tri->gpuSkinVerts = skinVerts;
	tri->numGpuSkinVerts = numVerts;
	tri->gpuSkinGeneration = rg_gpuSkinningGeneration;
	tri->gpuSkinOption = allowNegativeWeights;
	tri->gpuSkinFallbackReason = GPU_SKINNING_FALLBACK_NONE;
	// A 0 stands for an unknown count and sends validation through the vertices one by one.
	tri->gpuSkinJointsReferenced = paletteSize > 0 ? paletteSize : 0;
	return true;
}

// With any reason but none the surface still counts as a candidate afterwards.
void R_GpuSkinning_ClearSurfaceContract(srfTriangles_s *tri, gpuSkinningFallbackReason_t reason) {
	if (tri == nullptr) {
		return;
	}
	R_ClearStaticGpuSkinningJointPalette(tri);
	tri->gpuSkinFallbackReason = reason;
}

uint32_t R_GpuSkinning_ContractGeneration() {
	return rg_gpuSkinningGeneration;
}

// The view borrows the surface's pointers and copies no vertices or palette. It is filled on
// failure too, so the caller can read the reason from it.
bool R_GpuSkinning_GetSurface(const srfTriangles_s *triangles, gpuSkinningSurface_s &surface) {
	surface = gpuSkinningSurface_s();
	if (triangles == nullptr) {
		surface.fallback = GPU_SKINNING_FALLBACK_VERTEX_COUNT;
		return false;
	}
	surface.baseVerts = triangles->gpuSkinDrawVerts;
	surface.vertexData = triangles->gpuSkinVerts;
	surface.skinnedVertexSource = triangles->numGpuSkinVerts;
	surface.palette = triangles->gpuJointPalette;
	surface.numJoints = triangles->numGpuJoints;
	surface.floatsPerJoint = triangles->gpuJointPalette != nullptr ? GPU_SKINNING_FLOATS_PER_JOINT : 0;
	surface.generation = triangles->gpuSkinGeneration;
	// Goes in first because ValidateSurface reads the stored reason from the view; its verdict
	// then replaces it.
	surface.fallback = triangles->gpuSkinFallbackReason;
	surface.allowNegativeWeights = triangles->gpuSkinOption;
	surface.requiredJoints = triangles->gpuSkinJointsReferenced;
	surface.fallback = ValidateSurface(surface);
	return surface.fallback == GPU_SKINNING_FALLBACK_NONE;
}

// A stored reason alone is enough, which tells a refused skinned surface from one that never had a
// contract.
bool R_GpuSkinning_IsCandidate(const srfTriangles_s *triangles) {
	return triangles != nullptr &&
	       (triangles->gpuSkinDrawVerts != nullptr || triangles->gpuSkinVerts != nullptr ||
	        triangles->numGpuSkinVerts > 0 || triangles->gpuSkinFallbackReason != GPU_SKINNING_FALLBACK_NONE);
}

bool R_GpuSkinning_PrepareAmbientCache(srfTriangles_s *, bool) {
	return false;
}

// The clock's starting point is arbitrary, so a single reading means nothing; subtract two of
// them.
int64_t R_GpuSkinning_ReadMicroseconds() {
	const auto now = std::chrono::steady_clock::now().time_since_epoch();
	return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

// Position-only work goes into the totals as well as its own counters: 100 full vertices and then
// 50 position-only ones give 150 and 50.
void R_GpuSkinning_RecordCpuSkinning(int64_t microseconds, int vertices, bool positionOnly) {
	if (vertices <= 0) {
		return;
	}
	// A time from a misordered pair of readings is no time at all.
	const uint64_t us = microseconds > 0 ? static_cast<uint64_t>(microseconds) : 0;
	// One lock spans all the additions, so a reader does not see vertices without their time.
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	SaturatingAdd(rg_gpuSkinningCpuStats.vertices, static_cast<uint64_t>(vertices));
	SaturatingAdd(rg_gpuSkinningCpuStats.microseconds, us);
	if (positionOnly) {
		SaturatingAdd(rg_gpuSkinningCpuStats.positionOnlyVertices, static_cast<uint64_t>(vertices));
		SaturatingAdd(rg_gpuSkinningCpuStats.positionOnlyMicroseconds, us);
	}
}

// The copy is made before the lock is released, so its four numbers belong together.
gpuSkinningCpuStats_s R_GpuSkinning_CpuStats() {
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	return rg_gpuSkinningCpuStats;
}

// The fallback counts are left as they are.
void R_GpuSkinning_ResetCpuStats() {
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	rg_gpuSkinningCpuStats = {};
}

// Reason 0 and values outside the enum are ignored, so a caller may pass on a result without
// testing it.
void R_GpuSkinning_RecordFallback(int reason) {
	if (reason < 1 || reason >= GPU_SKINNING_FALLBACK_COUNT) {
		return;
	}
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	SaturatingAdd(rg_gpuSkinningFallbacks[reason], 1);
}

int R_GpuSkinning_FallbackCount(int reason) {
	if (reason < 1 || reason >= GPU_SKINNING_FALLBACK_COUNT) {
		return 0;
	}
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	const uint64_t count = rg_gpuSkinningFallbacks[reason];
	// Clamped instead of cut: a count of 3000000000 reads as 2147483647 and not as a negative
	// number.
	return count > uint64_t(INT_MAX) ? INT_MAX : static_cast<int>(count);
}
