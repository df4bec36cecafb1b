/*
 * Decides whether a triangle surface may be skinned on the GPU, and keeps the counters that tell
 * how often that worked or why it did not. Model code packs influences into four-slot vertices,
 * then attaches bind vertices, skin vertices and a joint palette to a surface, stamped with the
 * current generation. When the renderer prepares a surface, that contract is read back, validated
 * against the generation and handed to the back end, and a refusal leaves a fallback reason. Start
 * and shutdown raise the generation, so contracts have to be attached again after either. Counters
 * share one mutex that is not recursive, so the recording functions must not be called while it is
 * held.
 */
#include "renderer/classic/GpuSkinning.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include "engine/common/Common.h"
#include "renderer/classic/ClassicReports.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/classic/skinning/GpuSkinningGL.h"
#include "renderer/system/RenderCVars.h"

namespace {

// Bounds palette sizes so that joints times floats stays well inside an int: 65536 * 12 is 786432.
const int GPU_SKINNING_MAX_JOINTS = 65536;
// A joint is three rows of four floats, with the translation in the fourth column, as
// R_GpuSkinning_DeformVertexCPU reads it.
const int GPU_SKINNING_FLOATS_PER_JOINT = 12;

// Contracts are stamped with it; every start and shutdown raises it, so a contract attached before
// a video restart is stale until the model code attaches a new one. Never 0. Model code reads it
// while attaching on its own threads.
std::atomic<uint32_t> rg_gpuSkinningGeneration{1};
bool rg_gpuSkinningInitialized = false;

// The model code reports from loading and updating threads, the front end from the renderer's.
std::mutex rg_gpuSkinningStatsMutex;
gpuSkinningStats_s rg_gpuSkinningStats = {};
// Holds the copy that R_GpuSkinning_GetStats hands out, so that readers do not hold a reference to
// the live counters.
gpuSkinningStats_s rg_gpuSkinningStatsSnapshot = {};

// Wraps from UINT32_MAX to 1 rather than 0, because validation treats a generation of 0 as stale
// whatever the current one is.
void RaiseGeneration() {
	const uint32_t current = rg_gpuSkinningGeneration.load();
	rg_gpuSkinningGeneration.store(current == UINT32_MAX ? 1u : current + 1u);
}

// Callers hold the stats mutex. The test subtracts from the maximum instead of adding first, since
// the sum itself could wrap: a counter at UINT64_MAX - 3 with an amount of 5 is above UINT64_MAX -
// 5 and sticks at UINT64_MAX.
void SaturatingAdd(uint64_t &counter, uint64_t amount) {
	counter = counter > UINT64_MAX - amount ? UINT64_MAX : counter + amount;
}

bool JointCountInRange(int count) {
	return count >= 1 && count <= GPU_SKINNING_MAX_JOINTS;
}

// An index compared as unsigned, so a negative one is out of range as well.
bool JointIndexInRange(int32_t joint, int count) {
	// A joint of -1 becomes 4294967295 and fails against any palette size allowed here. The count
	// must already be known to be positive, because a negative one would turn into a huge bound;
	// the callers check it first.
	return static_cast<uint32_t>(joint) < static_cast<uint32_t>(count);
}

} // namespace

// The contract's checks in the order the reasons rank; the stored reason wins over all of them.
gpuSkinningFallbackReason_t R_GpuSkinning_ValidateSurface(const gpuSkinningSurface_s &s) {
	// A reason stored when the contract was attached or cleared is returned untouched, as the
	// pointers and counts of a refused contract say nothing more useful.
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
	// Must come before the loops below: it guarantees the palette pointer, the positive joint
	// count and the stride of 12 they index with.
	if (s.palette == nullptr || !JointCountInRange(s.numJoints) || s.floatsPerJoint != GPU_SKINNING_FLOATS_PER_JOINT) {
		return GPU_SKINNING_FALLBACK_JOINT_COUNT;
	}
	// A stamp from before the last start or shutdown is refused even if its pointers still look
	// usable.
	if (s.generation == 0 || s.generation != R_GpuSkinning_ContractGeneration()) {
		return GPU_SKINNING_FALLBACK_STALE_PALETTE;
	}
	// Packing already bounded the indexes by the joints the contract says the vertices need.
	if (s.requiredJoints > 0) {
		// Takes the short way, without walking palette or vertices. It relies on
		// R_GpuSkinning_AttachSurfaceContract having tested each palette float while copying, and
		// on the packed indexes staying below requiredJoints: with 5 required and 2 present the
		// answer is jointIndex.
		return s.numJoints < s.requiredJoints ? GPU_SKINNING_FALLBACK_JOINT_INDEX : GPU_SKINNING_FALLBACK_NONE;
	}
	// Reached when the number of joints needed is unknown, so the whole palette and then each
	// vertex is examined, at a cost that grows with the surface.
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
			// A slot of zero weight may hold any index, because it adds nothing to the vertex.
			if (w != 0.0f && !JointIndexInRange(vert.joints[k], s.numJoints)) {
				return GPU_SKINNING_FALLBACK_JOINT_INDEX;
			}
			total += std::fabs(w);
		}
		// Rejects a vertex whose four weights are all zero, which would otherwise collapse to the
		// origin. Absolute values are summed so that allowed negative weights cannot cancel
		// positive ones.
		if (!(total > 0.0f)) {
			return GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS;
		}
	}
	return GPU_SKINNING_FALLBACK_NONE;
}

const char *R_GpuSkinning_FallbackReasonName(int reason) {
	// Indexed by the reason's value, so the order must follow the enum. A reason added to the enum
	// without a name here would leave a null pointer at its index.
	static const char *const names[GPU_SKINNING_FALLBACK_COUNT] = {
	    "none",           "disabled",        "backendUnavailable", "missingBindPose",     "missingSkinVertices",
	    "vertexCount",    "residualWeights", "jointCount",         "jointIndex",          "malformedWeights",
	    "skinScale",      "unsupportedMaterial", "unsupportedPass", "stencilVolume",      "decalOverlay",
	    "paletteAllocation", "stalePalette"};
	return reason >= 0 && reason < GPU_SKINNING_FALLBACK_COUNT ? names[reason] : "invalid";
}

// Packs a vertex only if at most four influences have weight; it neither drops the smallest ones
// nor rescales the rest. On failure the vertex is cleared, while the result keeps what was
// gathered up to that point, for the caller to inspect. Weights are stored as given, in input
// order.
bool R_GpuSkinning_PackVertexExact(const gpuSkinningInfluence_s *influences, int n, int paletteCount,
                                   bool allowNegativeWeights, gpuSkinningVertex_s &out,
                                   gpuSkinningPackResult_s &result) {
	out = {};
	result = {GPU_SKINNING_FALLBACK_NONE, -1, 0, 0.0f, 0.0f};
	{
		// Counts calls, failed ones included, and lets the lock go before the loop so that loading
		// threads do not wait on each other's vertices.
		std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
		SaturatingAdd(rg_gpuSkinningStats.packed, 1);
	}
	const auto fail = [&result, &out](gpuSkinningFallbackReason_t reason) {
		out = {};
		result.reason = reason;
		return false;
	};
	if (influences == nullptr || n <= 0) {
		return fail(GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS);
	}
	if (!JointCountInRange(paletteCount)) {
		return fail(GPU_SKINNING_FALLBACK_JOINT_COUNT);
	}
	for (int i = 0; i < n; i++) {
		const float w = influences[i].weight;
		if (!std::isfinite(w) || (w < 0.0f && !allowNegativeWeights)) {
			return fail(GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS);
		}
		result.totalWeight += std::fabs(w);
		// Skipped before the joint is looked at, so an unused influence takes no slot and its
		// index may be out of range.
		if (w == 0.0f) {
			continue;
		}
		const int32_t joint = influences[i].joint;
		if (!JointIndexInRange(joint, paletteCount)) {
			return fail(GPU_SKINNING_FALLBACK_JOINT_INDEX);
		}
		// From the fifth influence on, weight goes to the residual and the loop runs on, so the
		// result describes the entire input. Five influences of 0.2 on joints 0 to 4 end with
		// numInfluences 5, residualWeight 0.2 and highestJoint 4, and are then refused as
		// residualWeights.
		if (result.numInfluences < 4) {
			out.joints[result.numInfluences] = joint;
			out.weights[result.numInfluences] = w;
		} else {
			result.residualWeight += std::fabs(w);
		}
		result.numInfluences++;
		if (joint > result.highestJoint) {
			result.highestJoint = joint;
		}
	}
	// A sum of finite weights may still overflow to infinity.
	if (!(result.totalWeight > 0.0f) || !std::isfinite(result.totalWeight)) {
		return fail(GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS);
	}
	if (result.numInfluences > 4) {
		return fail(GPU_SKINNING_FALLBACK_RESIDUAL_WEIGHTS);
	}
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	SaturatingAdd(rg_gpuSkinningStats.exact, 1);
	return true;
}

// Drops the previous palette, tests the arguments in order and either completes the contract or
// leaves just a reason on the surface. The palette is copied, tightly packed, into storage of the
// surface, but the bind and skin vertices are kept as pointers, so those arrays must outlive the
// contract. The paletteSize argument is the number of joints the vertices need, with 0 or less
// meaning unknown.
bool R_GpuSkinning_AttachSurfaceContract(srfTriangles_s *tri, const kaDrawVert *bindVerts,
                                         const gpuSkinningVertex_s *skinVerts, int numVerts, const float *palette,
                                         int paletteCount, int paletteStride, bool allowNegativeWeights,
                                         gpuSkinningFallbackReason_t fallback, int paletteSize) {
	if (tri == nullptr) {
		return false;
	}
	R_ClearStaticGpuSkinningJointPalette(tri);
	gpuSkinningFallbackReason_t reason = fallback;
	if (reason != GPU_SKINNING_FALLBACK_NONE) {
		// The caller's own reason, kept as it came.
	} else if (bindVerts == nullptr) {
		reason = GPU_SKINNING_FALLBACK_MISSING_BIND_POSE;
	} else if (skinVerts == nullptr) {
		reason = GPU_SKINNING_FALLBACK_MISSING_SKIN_VERTICES;
	} else if (numVerts <= 0 || numVerts != tri->numVerts) {
		// The count must equal the surface's own, since skin vertices are matched to its vertices
		// by index.
		reason = GPU_SKINNING_FALLBACK_VERTEX_COUNT;
	} else if (palette == nullptr || !JointCountInRange(paletteCount)) {
		reason = GPU_SKINNING_FALLBACK_JOINT_COUNT;
	} else if (paletteCount < paletteSize) {
		reason = GPU_SKINNING_FALLBACK_JOINT_INDEX;
	} else if (paletteStride < GPU_SKINNING_FLOATS_PER_JOINT || !R_AllocStaticGpuSkinningJointPalette(tri, paletteCount)) {
		// The allocation sits last in the condition, so it runs only once the earlier tests and
		// the stride have passed.
		reason = GPU_SKINNING_FALLBACK_PALETTE_ALLOCATION;
	} else {
		float *dest = tri->gpuJointPalette;
		for (int joint = 0; joint < paletteCount && reason == GPU_SKINNING_FALLBACK_NONE; joint++) {
			// The stride is in floats and may exceed 12; the extra floats are skipped. With a
			// stride of 16, joint 2 is read from float 32 and written at float 24.
			const float *src = palette + size_t(joint) * size_t(paletteStride);
			for (int k = 0; k < GPU_SKINNING_FLOATS_PER_JOINT; k++) {
				// Validation may later skip its own palette scan, so a NaN or infinity has to be
				// stopped here.
				if (!std::isfinite(src[k])) {
					reason = GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS;
					break;
				}
				dest[k] = src[k];
			}
			dest += GPU_SKINNING_FLOATS_PER_JOINT;
		}
	}
	if (reason != GPU_SKINNING_FALLBACK_NONE) {
		// Also discards a palette that was only partly copied when a bad float turned up.
		R_ClearStaticGpuSkinningJointPalette(tri);
		tri->gpuSkinFallbackReason = reason;
		return false;
	}
	tri->gpuSkinDrawVerts = bindVerts;
	tri->gpuSkinVerts = skinVerts;
	tri->numGpuSkinVerts = numVerts;
	// The stamp that ties the contract to the current start of the renderer; validation compares
	// it for equality.
	tri->gpuSkinGeneration = rg_gpuSkinningGeneration.load();
	tri->gpuSkinOption = allowNegativeWeights;
	tri->gpuSkinFallbackReason = GPU_SKINNING_FALLBACK_NONE;
	// A positive value here lets validation take its short way; 0 makes it scan palette and
	// vertices each time.
	tri->gpuSkinJointsReferenced = paletteSize > 0 ? paletteSize : 0;
	return true;
}

// With a reason other than none the surface still counts as a candidate, so a later prepare call
// records that reason as its fallback instead of passing over the surface silently.
void R_GpuSkinning_ClearSurfaceContract(srfTriangles_s *tri, gpuSkinningFallbackReason_t reason) {
	if (tri == nullptr) {
		return;
	}
	R_ClearStaticGpuSkinningJointPalette(tri);
	tri->gpuSkinFallbackReason = reason;
}

uint32_t R_GpuSkinning_ContractGeneration() {
	return rg_gpuSkinningGeneration.load();
}

// Fills the description even when it returns false, so that the caller can read the reason from
// surface.fallback.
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
	// Without a palette the stride is reported as 0, in keeping with the missing data.
	surface.floatsPerJoint = triangles->gpuJointPalette != nullptr ? GPU_SKINNING_FLOATS_PER_JOINT : 0;
	surface.generation = triangles->gpuSkinGeneration;
	surface.fallback = triangles->gpuSkinFallbackReason;
	surface.allowNegativeWeights = triangles->gpuSkinOption;
	surface.requiredJoints = triangles->gpuSkinJointsReferenced;
	// The stored reason was copied in just above and validation looks at it first, so this
	// assignment either keeps it or replaces none with the outcome of the checks.
	surface.fallback = R_GpuSkinning_ValidateSurface(surface);
	return surface.fallback == GPU_SKINNING_FALLBACK_NONE;
}

// Any trace of a contract is enough, a stored refusal included. Ordinary surfaces are thereby kept
// out of the attempt and fallback counters.
bool R_GpuSkinning_IsCandidate(const srfTriangles_s *triangles) {
	return triangles != nullptr &&
	       (triangles->gpuSkinDrawVerts != nullptr || triangles->gpuSkinVerts != nullptr ||
	        triangles->numGpuSkinVerts > 0 || triangles->gpuSkinFallbackReason != GPU_SKINNING_FALLBACK_NONE);
}

int64_t R_GpuSkinning_ReadMicroseconds() {
	// The steady clock does not jump when the system time is changed. Its starting point is
	// arbitrary, so only the difference between two readings means anything.
	const auto now = std::chrono::steady_clock::now().time_since_epoch();
	return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

void R_GpuSkinning_RecordCpuSkinning(int64_t microseconds, int vertices, bool positionOnly) {
	if (vertices <= 0) {
		return;
	}
	// A time from a misordered pair of readings is no time at all.
	const uint64_t us = microseconds > 0 ? static_cast<uint64_t>(microseconds) : 0;
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	SaturatingAdd(rg_gpuSkinningStats.cpuSkinVerts, static_cast<uint64_t>(vertices));
	SaturatingAdd(rg_gpuSkinningStats.cpuSkinUs, us);
	// Position-only work is a subset: it has already been added to the totals above and is counted
	// here a second time, so the two pairs must not be summed.
	if (positionOnly) {
		SaturatingAdd(rg_gpuSkinningStats.positionOnlyVerts, static_cast<uint64_t>(vertices));
		SaturatingAdd(rg_gpuSkinningStats.positionOnlyUs, us);
	}
}

gpuSkinningCpuStats_s R_GpuSkinning_CpuStats() {
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	return {rg_gpuSkinningStats.cpuSkinVerts, rg_gpuSkinningStats.cpuSkinUs, rg_gpuSkinningStats.positionOnlyVerts,
	        rg_gpuSkinningStats.positionOnlyUs};
}

// Clears just the four CPU figures; packing, preparation and fallback counters go on accumulating.
void R_GpuSkinning_ResetCpuStats() {
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	rg_gpuSkinningStats.cpuSkinVerts = 0;
	rg_gpuSkinningStats.cpuSkinUs = 0;
	rg_gpuSkinningStats.positionOnlyVerts = 0;
	rg_gpuSkinningStats.positionOnlyUs = 0;
}

void R_GpuSkinning_RecordFallback(int reason) {
	// Reason 0 means no fallback and is not counted; the upper bound protects the array index.
	if (reason < 1 || reason >= GPU_SKINNING_FALLBACK_COUNT) {
		return;
	}
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	SaturatingAdd(rg_gpuSkinningStats.fallbacks[reason], 1);
}

int R_GpuSkinning_FallbackCount(int reason) {
	if (reason < 1 || reason >= GPU_SKINNING_FALLBACK_COUNT) {
		return 0;
	}
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	const uint64_t count = rg_gpuSkinningStats.fallbacks[reason];
	// The counter is 64 bits wide, so a larger value is reported as INT_MAX rather than turning
	// negative.
	return count > uint64_t(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

void R_GpuSkinning_RecordBackendPrepared(int vertexCount, int paletteJoints, int64_t paletteBytes) {
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	SaturatingAdd(rg_gpuSkinningStats.prepared, 1);
	SaturatingAdd(rg_gpuSkinningStats.admitted, 1);
	if (vertexCount > 0) {
		SaturatingAdd(rg_gpuSkinningStats.preparedVertices, static_cast<uint64_t>(vertexCount));
	}
	// A call without palette joints counts as prepared but not as an upload, which is how the
	// one-argument overload below leaves the palette figures alone.
	if (paletteJoints > 0) {
		SaturatingAdd(rg_gpuSkinningStats.paletteUploads, 1);
		SaturatingAdd(rg_gpuSkinningStats.paletteJoints, static_cast<uint64_t>(paletteJoints));
		SaturatingAdd(rg_gpuSkinningStats.paletteBytes, paletteBytes > 0 ? static_cast<uint64_t>(paletteBytes) : 0);
	}
}

void R_GpuSkinning_RecordBackendPrepared(int vertexCount) {
	R_GpuSkinning_RecordBackendPrepared(vertexCount, 0, 0);
}

// The returned reference names the same snapshot each time, so a later call overwrites the figures
// an earlier caller still refers to. Copy the structure to compare two moments.
const gpuSkinningStats_s &R_GpuSkinning_GetStats() {
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	rg_gpuSkinningStatsSnapshot = rg_gpuSkinningStats;
	return rg_gpuSkinningStatsSnapshot;
}

void R_GpuSkinning_SetStatsForTest(const gpuSkinningStats_s &stats) {
	std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
	rg_gpuSkinningStats = stats;
}

const char *R_GpuSkinning_FallbackName(int reason) {
	return R_GpuSkinning_FallbackReasonName(reason);
}

void R_GpuSkinning_ReferenceSurfaceContract(srfTriangles_s *tri, const srfTriangles_s *source) {
	if (tri == nullptr || tri == source) {
		return;
	}
	// Shares the source's palette; the surface's own storage goes.
	R_ReferenceStaticGpuSkinning(tri, source);
}

// Blends one vertex by its weighted joint matrices. The result is built in a local copy and
// assigned at the end, so a failure leaves the output untouched and the output may be the same
// vertex as the base. Weights are used as given, without being normalised, and negative ones are
// accepted.
bool R_GpuSkinning_DeformVertexCPU(const kaDrawVert &base, const gpuSkinningVertex_s &skin,
                                   const gpuSkinningJointPalette_s &palette, kaDrawVert &out) {
	if (palette.joints == nullptr || palette.numJoints < 1 || palette.floatsPerJoint != GPU_SKINNING_FLOATS_PER_JOINT) {
		return false;
	}
	// Starting from the base carries over the fields that skinning does not change, such as colour
	// and texture coordinates.
	kaDrawVert v = base;
	float p[3] = {0.0f, 0.0f, 0.0f};
	float d[3][3] = {};
	const kaVec3 *srcDirs[3] = {&base.normal, &base.tangents[0], &base.tangents[1]};
	float total = 0.0f;
	for (int k = 0; k < 4; k++) {
		const float w = skin.weights[k];
		if (w == 0.0f) {
			continue;
		}
		if (!std::isfinite(w) || !JointIndexInRange(skin.joints[k], palette.numJoints)) {
			return false;
		}
		const float *m = palette.joints + size_t(uint32_t(skin.joints[k])) * GPU_SKINNING_FLOATS_PER_JOINT;
		for (int f = 0; f < GPU_SKINNING_FLOATS_PER_JOINT; f++) {
			if (!std::isfinite(m[f])) {
				return false;
			}
		}
		total += std::fabs(w);
		for (int r = 0; r < 3; r++) {
			const float *row = m + r * 4;
			// Positions take the translation in row[3]; the directions below leave it out, since
			// moving a joint must not tilt a normal.
			p[r] += w * (row[0] * base.xyz[0] + row[1] * base.xyz[1] + row[2] * base.xyz[2] + row[3]);
			for (int t = 0; t < 3; t++) {
				const kaVec3 &dir = *srcDirs[t];
				// Directions are not brought back to unit length. A normal (1, 0, 0) shared
				// equally by an unrotated joint and one turned a quarter about z becomes (0.5,
				// 0.5, 0), about 0.71 long.
				d[t][r] += w * (row[0] * dir[0] + row[1] * dir[1] + row[2] * dir[2]);
			}
		}
	}
	if (!(total > 0.0f)) {
		return false;
	}
	kaVec3 *dstDirs[3] = {&v.normal, &v.tangents[0], &v.tangents[1]};
	for (int r = 0; r < 3; r++) {
		v.xyz[r] = p[r];
		for (int t = 0; t < 3; t++) {
			(*dstDirs[t])[r] = d[t][r];
		}
	}
	out = v;
	return true;
}

namespace {
float SkinDistanceSquared(const kaVec3 &a, const kaVec3 &b) {
	const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
	return x * x + y * y + z * z;
}
} // namespace

// Compares position, normal and both tangents, but not colour or texture coordinates. Distances
// are compared squared, which saves the roots, and a distance equal to the tolerance passes.
bool R_GpuSkinning_CompareVertexCPU(const kaDrawVert &a, const kaDrawVert &b, float positionTolerance,
                                    float directionTolerance) {
	// Written as a negated comparison so that a NaN tolerance is refused along with a negative
	// one; squaring would hide the sign.
	if (!(positionTolerance >= 0.0f) || !(directionTolerance >= 0.0f)) {
		return false;
	}
	const float dirSq = directionTolerance * directionTolerance;
	return SkinDistanceSquared(a.xyz, b.xyz) <= positionTolerance * positionTolerance &&
	       SkinDistanceSquared(a.normal, b.normal) <= dirSq &&
	       SkinDistanceSquared(a.tangents[0], b.tangents[0]) <= dirSq &&
	       SkinDistanceSquared(a.tangents[1], b.tangents[1]) <= dirSq;
}

// Tests run from cheap to costly: candidate, setting, contract, then back end. Each refusal made
// here after the attempt is counted records one reason, and true means the back end has accepted
// the surface.
bool R_GpuSkinning_PrepareAmbientCache(srfTriangles_s *tri, bool needTangents) {
	if (!R_GpuSkinning_IsCandidate(tri)) {
		return false;
	}
	{
		// The inner scope must end before R_GpuSkinning_RecordFallback is called, because that
		// function locks the same mutex and would deadlock.
		std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
		SaturatingAdd(rg_gpuSkinningStats.attempts, 1);
	}
	if (!r_gpuSkinning.GetBool()) {
		R_GpuSkinning_RecordFallback(GPU_SKINNING_FALLBACK_DISABLED);
		return false;
	}
	gpuSkinningSurface_s surface;
	if (!R_GpuSkinning_GetSurface(tri, surface)) {
		R_GpuSkinning_RecordFallback(surface.fallback);
		return false;
	}
	// The back end counts its own fallbacks.
	if (!R_BackendGpuSkinning_PrepareAmbientCache(tri, needTangents)) {
		return false;
	}
	// Bytes are computed in 64 bits from the packed palette: 64 joints give 64 * 12 * 4 = 3072.
	R_GpuSkinning_RecordBackendPrepared(surface.skinnedVertexSource, surface.numJoints,
	                                    int64_t(surface.numJoints) * GPU_SKINNING_FLOATS_PER_JOINT * int64_t(sizeof(float)));
	return true;
}

// Counters restart from zero, and the generation is raised before the back end starts, so
// contracts from an earlier run are already stale by then.
void R_GpuSkinning_ContractInit(const renderBackendCaps_s &caps) {
	rg_gpuSkinningInitialized = true;
	{
		std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
		rg_gpuSkinningStats = {};
	}
	RaiseGeneration();
	R_BackendGpuSkinning_Init(caps);
}

void R_GpuSkinning_ContractShutdown() {
	// The back end is shut down only if it was started, which makes a repeated shutdown harmless
	// to it. The generation rises either way.
	if (rg_gpuSkinningInitialized) {
		R_BackendGpuSkinning_Shutdown();
	}
	rg_gpuSkinningInitialized = false;
	RaiseGeneration();
}

bool R_GpuSkinning_ContractStarted() {
	return rg_gpuSkinningInitialized;
}

void R_GpuSkinning_PrintGfxInfo() {
	{
		using ull = unsigned long long;
		// Held over both prints so that the figures belong to one moment, then released before the
		// back end prints its own part.
		std::lock_guard<std::mutex> lock(rg_gpuSkinningStatsMutex);
		const gpuSkinningStats_s &s = rg_gpuSkinningStats;
		common->Printf("GPU skinning: enabled=%d generation=%u packed=%llu exact=%llu attempts=%llu admitted=%llu "
		               "prepared=%llu cpuSkinVerts=%llu cpuSkinUs=%llu positionOnlyVerts=%llu positionOnlyUs=%llu "
		               "preparedVertices=%llu paletteUploads=%llu paletteJoints=%llu paletteBytes=%llu cumulative=1\n",
		               r_gpuSkinning.GetBool() ? 1 : 0, rg_gpuSkinningGeneration.load(), ull(s.packed), ull(s.exact),
		               ull(s.attempts), ull(s.admitted), ull(s.prepared), ull(s.cpuSkinVerts), ull(s.cpuSkinUs),
		               ull(s.positionOnlyVerts), ull(s.positionOnlyUs), ull(s.preparedVertices), ull(s.paletteUploads),
		               ull(s.paletteJoints), ull(s.paletteBytes));
		// Entries are printed by number, in the same order as the name table; a change to the enum
		// has to be followed here as well.
		const uint64_t *f = s.fallbacks;
		common->Printf("GPU skinning fallbacks: disabled=%llu backendUnavailable=%llu missingBindPose=%llu "
		               "missingSkinVertices=%llu vertexCount=%llu residualWeights=%llu jointCount=%llu jointIndex=%llu "
		               "malformedWeights=%llu skinScale=%llu unsupportedMaterial=%llu unsupportedPass=%llu "
		               "stencilVolume=%llu decalOverlay=%llu paletteAllocation=%llu stalePalette=%llu\n",
		               ull(f[1]), ull(f[2]), ull(f[3]), ull(f[4]), ull(f[5]), ull(f[6]), ull(f[7]), ull(f[8]),
		               ull(f[9]), ull(f[10]), ull(f[11]), ull(f[12]), ull(f[13]), ull(f[14]), ull(f[15]), ull(f[16]));
	}
	R_BackendGpuSkinning_PrintGfxInfo();
}

namespace {

bool SelfTestPack(std::initializer_list<gpuSkinningInfluence_s> list, int joints, bool allowNegative,
                  gpuSkinningFallbackReason_t expected, gpuSkinningVertex_s *vertexOut = nullptr) {
	gpuSkinningVertex_s v;
	gpuSkinningPackResult_s r;
	// An empty list is passed as a null pointer with a count of 0, which the packer must refuse as
	// malformed weights.
	const bool ok = R_GpuSkinning_PackVertexExact(list.size() > 0 ? list.begin() : nullptr, int(list.size()), joints,
	                                              allowNegative, v, r);
	if (vertexOut != nullptr) {
		*vertexOut = v;
	}
	// Both the return value and the reason have to agree, so a refusal for the wrong cause fails
	// the test too.
	return ok == (expected == GPU_SKINNING_FALLBACK_NONE) && r.reason == expected;
}

bool RunSelfTestChecks() {
	const float nan = std::nanf("");
	gpuSkinningVertex_s v;
	if (!SelfTestPack({{0, 0.25f}, {1, 0.25f}, {2, 0.25f}, {3, 0.25f}}, 4, false, GPU_SKINNING_FALLBACK_NONE, &v)) {
		return false;
	}
	// One to four equal influences must come back in input order with their weights bit for bit
	// the same.
	for (int n = 1; n <= 4; n++) {
		gpuSkinningInfluence_s in[4];
		for (int i = 0; i < n; i++) {
			in[i] = {i, 1.0f / float(n)};
		}
		gpuSkinningPackResult_s r;
		if (!R_GpuSkinning_PackVertexExact(in, n, 4, false, v, r)) {
			return false;
		}
		for (int i = 0; i < n; i++) {
			if (v.joints[i] != i || v.weights[i] != in[i].weight) {
				return false;
			}
		}
	}
	// Covers the refusals and the negative-weight switch. In the last case -0.3 and 1.3 sum to 1.6
	// in absolute value, yet -0.3 must be stored unchanged.
	const bool packs =
	    SelfTestPack({{0, 0.2f}, {1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}}, 5, false, GPU_SKINNING_FALLBACK_RESIDUAL_WEIGHTS) &&
	    SelfTestPack({{0, 0.0f}, {1, 0.0f}}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS) &&
	    SelfTestPack({}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS) &&
	    SelfTestPack({{0, nan}}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS) &&
	    SelfTestPack({{0, -0.5f}, {1, 1.5f}}, 4, false, GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS) &&
	    SelfTestPack({{0, -0.5f}, {1, 1.5f}}, 4, true, GPU_SKINNING_FALLBACK_NONE) &&
	    SelfTestPack({{4, 1.0f}}, 4, false, GPU_SKINNING_FALLBACK_JOINT_INDEX) &&
	    SelfTestPack({{0, 1.0f}}, 65537, false, GPU_SKINNING_FALLBACK_JOINT_COUNT) &&
	    SelfTestPack({{0, -0.3f}, {1, 1.3f}}, 4, true, GPU_SKINNING_FALLBACK_NONE, &v) && v.weights[0] == -0.3f;
	if (!packs) {
		return false;
	}

	// Joint 0 moves by (1, 2, 3); joint 1 turns a quarter about z.
	static float palette[24] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
	kaDrawVert base;
	base.Clear();
	base.xyz.Set(1.0f, 0.0f, 0.0f);
	base.normal.Set(1.0f, 0.0f, 0.0f);
	base.color[0] = 10;
	base.color[3] = 200;
	base.st.Set(0.25f, 0.75f);
	gpuSkinningVertex_s skin = {{0, 1, 0, 0}, {0.5f, 0.5f, 0.0f, 0.0f}};
	const gpuSkinningJointPalette_s jp = {palette, 2, 12};
	kaDrawVert posed;
	if (!R_GpuSkinning_DeformVertexCPU(base, skin, jp, posed)) {
		return false;
	}
	// 0.5 (2, 2, 3) + 0.5 (0, 1, 0)
	const float dx = posed.xyz[0] - 1.0f, dy = posed.xyz[1] - 1.5f, dz = posed.xyz[2] - 1.5f;
	// The limit applies to the squared distance, so 1e-10 allows an error of about 1e-5.
	if (dx * dx + dy * dy + dz * dz > 1e-10f || posed.color[0] != 10 || posed.color[3] != 200 ||
	    posed.st[0] != 0.25f || posed.st[1] != 0.75f || !R_GpuSkinning_CompareVertexCPU(posed, posed, 0.0f, 0.0f)) {
		return false;
	}

	static kaDrawVert verts[1];
	verts[0] = base;
	static gpuSkinningVertex_s skins[1];
	skins[0] = skin;
	gpuSkinningSurface_s s;
	s.baseVerts = verts;
	s.vertexData = skins;
	s.skinnedVertexSource = 1;
	s.palette = palette;
	s.numJoints = 2;
	s.floatsPerJoint = 12;
	s.generation = R_GpuSkinning_ContractGeneration();
	if (R_GpuSkinning_ValidateSurface(s) != GPU_SKINNING_FALLBACK_NONE) {
		return false;
	}
	gpuSkinningSurface_s t = s;
	// Steps over 0 on wrap-around, so the mismatch between two valid generations is what gets
	// tested rather than the special case of 0.
	t.generation = s.generation + 1 == 0 ? 2 : s.generation + 1;
	if (R_GpuSkinning_ValidateSurface(t) != GPU_SKINNING_FALLBACK_STALE_PALETTE) {
		return false;
	}
	t.requiredJoints = 5; // staleness ranks first
	if (R_GpuSkinning_ValidateSurface(t) != GPU_SKINNING_FALLBACK_STALE_PALETTE) {
		return false;
	}
	static float nanPalette[24];
	for (int i = 0; i < 24; i++) {
		nanPalette[i] = palette[i];
	}
	// Element 5 lies in the second row of joint 0, which the test vertex uses with weight 0.5, so
	// both validation and the CPU deform must notice it.
	nanPalette[5] = nan;
	t = s;
	t.palette = nanPalette;
	const gpuSkinningJointPalette_s nanJp = {nanPalette, 2, 12};
	if (R_GpuSkinning_ValidateSurface(t) != GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS ||
	    R_GpuSkinning_DeformVertexCPU(base, skin, nanJp, posed)) {
		return false;
	}
	t = s;
	t.floatsPerJoint = 11;
	if (R_GpuSkinning_ValidateSurface(t) != GPU_SKINNING_FALLBACK_JOINT_COUNT) {
		return false;
	}
	static gpuSkinningVertex_s farSkins[1];
	// Joint 2 is the first index outside a palette of two.
	farSkins[0] = {{2, 0, 0, 0}, {1.0f, 0.0f, 0.0f, 0.0f}};
	t = s;
	t.vertexData = farSkins;
	if (R_GpuSkinning_ValidateSurface(t) != GPU_SKINNING_FALLBACK_JOINT_INDEX) {
		return false;
	}
	// Exercises the short way with both outcomes: 2 joints needed of 2 present passes, 5 needed of
	// 2 is refused.
	t = s;
	t.requiredJoints = 2;
	if (R_GpuSkinning_ValidateSurface(t) != GPU_SKINNING_FALLBACK_NONE) {
		return false;
	}
	t.requiredJoints = 5;
	return R_GpuSkinning_ValidateSurface(t) == GPU_SKINNING_FALLBACK_JOINT_INDEX;
}

} // namespace

bool R_GpuSkinning_RunSelfTest() {
	return RunSelfTestChecks();
}
