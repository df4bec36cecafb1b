#pragma once

#include <cstdint>

#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

struct renderBackendCaps_s;
struct gpuSkinningSurface_s;

/*
==============================================================
	The GPU-skinning contract

	What a skinned surface hands the back end so that its vertices can be posed on the GPU: the
	bind-pose vertices, up to four packed influences a vertex and a palette of joint matrices. A
	surface that cannot be posed that way keeps a reason and is skinned on the processor.

	A palette entry is a 3x4 matrix stored row by row (floats 0-3, 4-7, 8-11), the last float of
	each row being the translation.
==============================================================
*/

// A joint influence before packing.
struct gpuSkinningInfluence_s {
	int32_t joint; // palette index; a negative one is out of range
	float weight;
};

// The packed influences of one vertex; unused slots have index 0 and weight 0.
struct gpuSkinningVertex_s {
	int32_t joints[4];
	float weights[4];
};
static_assert(sizeof(gpuSkinningVertex_s) == 32);

struct gpuSkinningPackResult_s {
	gpuSkinningFallbackReason_t reason;
	int32_t highestJoint;  // the highest palette index used; -1 when none
	int32_t numInfluences; // non-zero influences seen, packed or not
	float totalWeight;     // sum of the absolute weights
	float residualWeight;  // absolute weight of the non-zero influences past the fourth
};

// The reason's name as the reports print it; "invalid" outside the table.
const char *R_GpuSkinning_FallbackReasonName(int reason);

// Packs the non-zero influences, in their order, into the four slots. Weights are stored as given:
// never normalised, sorted or merged, so a vertex packs exactly (the GPU then poses it as the
// processor would) or not at all. Zero weights take no slot.
bool R_GpuSkinning_PackVertexExact(const gpuSkinningInfluence_s *influences, int n, int paletteCount,
                                   bool allowNegativeWeights, gpuSkinningVertex_s &out,
                                   gpuSkinningPackResult_s &result);
// Attaches the contract to tri, copying the first 12 floats of each of paletteCount entries spaced
// paletteStride floats apart into the surface's own palette; paletteSize is the joint count the
// packed vertices need. With a non-zero fallback, or on any failure, clears the contract and keeps
// the reason. The bind and skinning vertices are not copied: they must outlive the contract.
bool R_GpuSkinning_AttachSurfaceContract(srfTriangles_s *tri, const kaDrawVert *bindVerts,
                                         const gpuSkinningVertex_s *skinVerts, int numVerts, const float *palette,
                                         int paletteCount, int paletteStride, bool allowNegativeWeights,
                                         gpuSkinningFallbackReason_t fallback, int paletteSize);
// Removes the contract (the palette storage stays for the next attach) and keeps the reason.
void R_GpuSkinning_ClearSurfaceContract(srfTriangles_s *tri, gpuSkinningFallbackReason_t reason);

// The generation contracts are stamped with; one that carries another one is stale.
uint32_t R_GpuSkinning_ContractGeneration();

// Steady-clock time in microseconds, for timing the processor skinning.
int64_t R_GpuSkinning_ReadMicroseconds();
// Adds one processor skinning of vertices (ignored unless positive) to the statistics.
void R_GpuSkinning_RecordCpuSkinning(int64_t microseconds, int vertices, bool positionOnly);

// The processor-skinning statistics, for the reports; each counter stops at its maximum.
struct gpuSkinningCpuStats_s {
	uint64_t vertices;
	uint64_t microseconds;
	uint64_t positionOnlyVertices;
	uint64_t positionOnlyMicroseconds;
};
gpuSkinningCpuStats_s R_GpuSkinning_CpuStats();
void R_GpuSkinning_ResetCpuStats();


// A joint palette as the CPU reference reads it: 12 floats a joint, rows of a 3x4 matrix.
struct gpuSkinningJointPalette_s {
	const float *joints;
	int numJoints;
	int floatsPerJoint; // must be 12
};

// The contract's counters; each stops at its maximum. fallbacks[0] is never counted.
struct gpuSkinningStats_s {
	uint64_t packed;
	uint64_t exact;
	uint64_t attempts;
	uint64_t admitted;
	uint64_t prepared;
	uint64_t preparedVertices;
	uint64_t paletteUploads;
	uint64_t paletteJoints;
	uint64_t paletteBytes;
	uint64_t cpuSkinVerts;
	uint64_t cpuSkinUs;
	uint64_t positionOnlyVerts;
	uint64_t positionOnlyUs;
	uint64_t fallbacks[GPU_SKINNING_FALLBACK_COUNT];
};

const char *R_GpuSkinning_FallbackName(int reason);
// The first failing rule of the contract, the stored reason first; 0 when the surface may be posed on the GPU.
gpuSkinningFallbackReason_t R_GpuSkinning_ValidateSurface(const gpuSkinningSurface_s &surface);
// Shares source's contract (and palette) with tri, or clears tri's contract without a source.
void R_GpuSkinning_ReferenceSurfaceContract(srfTriangles_s *tri, const srfTriangles_s *source);
// The processor reference of the GPU deformation; false, leaving out untouched, for a vertex or
// palette the GPU would not pose.
bool R_GpuSkinning_DeformVertexCPU(const kaDrawVert &base, const gpuSkinningVertex_s &skin,
                                   const gpuSkinningJointPalette_s &palette, kaDrawVert &out);
bool R_GpuSkinning_CompareVertexCPU(const kaDrawVert &a, const kaDrawVert &b, float positionTolerance,
                                    float directionTolerance);
void R_GpuSkinning_RecordBackendPrepared(int vertexCount, int paletteJoints, int64_t paletteBytes);
void R_GpuSkinning_RecordBackendPrepared(int vertexCount);
// A copy of the counters taken under their mutex; it lives until the next call.
const gpuSkinningStats_s &R_GpuSkinning_GetStats();
// Lets tests put counters next to their maximum.
void R_GpuSkinning_SetStatsForTest(const gpuSkinningStats_s &stats);

// Start and end with the GL context: each raises the generation, so attached contracts go stale.
void R_GpuSkinning_ContractInit(const renderBackendCaps_s &caps);
void R_GpuSkinning_ContractShutdown();
bool R_GpuSkinning_ContractStarted();
