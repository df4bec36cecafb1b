#pragma once

#include <cstdint>

#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

/*
==============================================================
	The GPU-skinning contract

	What a skinned surface hands the back end so that its vertices can be posed on the GPU: the
	bind-pose vertices, up to four packed influences a vertex and a palette of joint matrices. A
	surface that cannot be posed that way keeps a reason and is skinned on the processor.
==============================================================
*/

// A joint influence before packing.
struct gpuSkinningInfluence_s {
	int32_t joint; // palette index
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
	int32_t highestJoint; // the highest palette index used; -1 when none
	int32_t numInfluences;
};

// The reason's name as the reports print it; "unknown" outside the table.
const char *R_GpuSkinning_FallbackReasonName(int reason);

// Packs up to four non-zero influences, weights normalised to their total.
bool R_GpuSkinning_PackVertexExact(const gpuSkinningInfluence_s *influences, int n, int paletteCount,
                                   bool allowNegativeWeights, gpuSkinningVertex_s &out,
                                   gpuSkinningPackResult_s &result);
// Attaches the contract to tri, copying paletteCount matrices of paletteStride floats (the first 12
// of each); with a non-zero fallback, or on any failure, clears the palette and keeps the reason.
bool R_GpuSkinning_AttachSurfaceContract(srfTriangles_s *tri, const kaDrawVert *bindVerts,
                                         const gpuSkinningVertex_s *skinVerts, int numVerts, const float *palette,
                                         int paletteCount, int paletteStride, bool allowNegativeWeights,
                                         gpuSkinningFallbackReason_t fallback, int paletteSize);
void R_GpuSkinning_ClearSurfaceContract(srfTriangles_s *tri, gpuSkinningFallbackReason_t reason);

int64_t R_GpuSkinning_ReadMicroseconds();
void R_GpuSkinning_RecordCpuSkinning(int64_t microseconds, int vertices, bool positionOnly);

// The processor-skinning statistics, for the reports.
struct gpuSkinningCpuStats_s {
	uint64_t vertices;
	uint64_t microseconds;
	uint64_t positionOnlyVertices;
	uint64_t positionOnlyMicroseconds;
};
gpuSkinningCpuStats_s R_GpuSkinning_CpuStats();
void R_GpuSkinning_ResetCpuStats();
