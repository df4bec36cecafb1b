#pragma once

#include <cstdint>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DominantTri.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/SilEdge.h"
#include "lib/geometry/SilTraceVert.h"
#include "lib/math/Plane.h"

class kaCmdArgs;
struct vertCache_s;
struct gpuSkinningVertex_s;

typedef int glIndex_t;

// A homogeneous shadow-volume position.
struct shadowCache_s {
	float x;
	float y;
	float z;
	float w;
};
static_assert(sizeof(shadowCache_s) == 16);

// Why a surface is not skinned on the GPU; 0 means it is.
enum gpuSkinningFallbackReason_t : int32_t {
	GPU_SKINNING_FALLBACK_NONE = 0,                  // "none"
	GPU_SKINNING_FALLBACK_DISABLED = 1,              // "disabled"
	GPU_SKINNING_FALLBACK_BACKEND_UNAVAILABLE = 2,   // "backendUnavailable"
	GPU_SKINNING_FALLBACK_MISSING_BIND_POSE = 3,     // "missingBindPose"
	GPU_SKINNING_FALLBACK_MISSING_SKIN_VERTICES = 4, // "missingSkinVertices"
	GPU_SKINNING_FALLBACK_VERTEX_COUNT = 5,          // "vertexCount"
	GPU_SKINNING_FALLBACK_RESIDUAL_WEIGHTS = 6,      // "residualWeights": more than four influences
	GPU_SKINNING_FALLBACK_JOINT_COUNT = 7,           // "jointCount"
	GPU_SKINNING_FALLBACK_JOINT_INDEX = 8,           // "jointIndex"
	GPU_SKINNING_FALLBACK_MALFORMED_WEIGHTS = 9,     // "malformedWeights"
	GPU_SKINNING_FALLBACK_SKIN_SCALE = 10,           // "skinScale"
	GPU_SKINNING_FALLBACK_UNSUPPORTED_MATERIAL = 11, // "unsupportedMaterial"
	GPU_SKINNING_FALLBACK_UNSUPPORTED_PASS = 12,     // "unsupportedPass"
	GPU_SKINNING_FALLBACK_STENCIL_VOLUME = 13,       // "stencilVolume": a shadow volume built from processor positions
	GPU_SKINNING_FALLBACK_DECAL_OVERLAY = 14,        // "decalOverlay"
	GPU_SKINNING_FALLBACK_PALETTE_ALLOCATION = 15,   // "paletteAllocation"
	GPU_SKINNING_FALLBACK_STALE_PALETTE = 16,        // "stalePalette"
	GPU_SKINNING_FALLBACK_COUNT = 17
};

/*
==============================================================
	srfTriangles_s

	The triangle surface of models, world surfaces, shadow volumes and compiled maps. Created
	only by R_AllocStaticTriSurf (entirely zero) and released only by R_FreeStaticTriSurf. Every
	array hanging off it comes from its own pool and belongs to the surface, except where it
	equals sourceSurface's, is shared by reference, or the surface is a deformed copy.
==============================================================
*/

struct srfTriangles_s {
	kaBounds bounds;
	int viewCount;
	int modeFlag;
	bool smoothNormals;
	bool tangentsDerived;
	bool facePlanesDerived;
	bool closedHull;
	bool deformedCopy;

	int numVerts;
	kaDrawVert *verts;
	moSilTraceVertT *silTraceVerts;
	moSilTraceVertT *silTraceVertStorage;

	int numIndexes;
	glIndex_t *indexes;
	glIndex_t *silIndexes;

	int numMirroredVerts;
	int *mirroredVerts;
	int numDupVerts;
	int *dupVerts; // pairs (vertex, first vertex at its position)

	int numSilEdges;
	silEdge_t *silEdges;
	kaPlane *facePlanes; // one per triangle
	dominantTri_s *dominantTris; // one per vertex

	int numIndexesWithoutFrontCaps;
	int numIndexesWithoutCaps;
	uint32_t capPlaneBits;
	shadowCache_s *shadowVerts;

	srfTriangles_s *sourceSurface;
	srfTriangles_s *nextPendingFree;

	vertCache_s *indexCacheEntry;
	vertCache_s *vertexCacheEntry;
	vertCache_s *lightingCacheEntry;
	vertCache_s *shadowCacheEntry;
	void *packedMeshRef;

	float *skinToModelTransforms;
	float *skinToModelStorage;
	int numSkinToModelTransforms;
	bool frontEndMark;

	int vertCapacity;
	int indexCapacity;
	int vertRefCount;
	srfTriangles_s *vertOwner;
	int vertReferenceId;
	bool frontEndFlags[3];

	// GPU skinning: what the contract attached, and the joint palette.
	const kaDrawVert *gpuSkinDrawVerts;
	const gpuSkinningVertex_s *gpuSkinVerts;
	int numGpuSkinVerts;
	float *gpuJointPalette; // 12 floats a joint; own storage or another surface's palette
	float *gpuJointPaletteStorage;
	int numGpuJoints;
	int gpuJointPaletteCapacity;
	uint32_t gpuSkinGeneration;
	gpuSkinningFallbackReason_t gpuSkinFallbackReason;
	bool gpuSkinOption;
	int gpuSkinJointsReferenced;

	bool tangentsDeferred;
	// Last frame's positions of a skinned surface, 3 floats a vertex in a 16-byte-aligned block; they
	// hold last frame's only while previousCapturedFrame is this frame (-1 when none).
	float *previousPositions;
	int previousPositionCount;
	int previousCapturedFrame;
	int positionsDrawnFrame; // the frame whose positions the vertices hold

	// Where the record is in its release: 0 alive, 1 queued for a deferred free, 2 freed.
	uint8_t freeState;

	// The GPU-skinning path owns the ambient cache this frame; the per-frame caches were built.
	bool gpuSkinned;
	bool frameCachesBuilt;
};

// The interaction code's marker for a surface still to be created.
#define LIGHT_TRIS_DEFERRED (reinterpret_cast<srfTriangles_s *>(-1))

// ---- Module lifetime ----
void R_InitTriSurfData();
void R_ShutdownTriSurfData();
bool R_TriSurfDataInitialized();
void RenderGeo_FreeEmptyBaseBlocks();

// ---- Surface records ----
srfTriangles_s *R_AllocStaticTriSurf();
void R_FreeStaticTriSurf(srfTriangles_s *tri);
void R_ReallyFreeStaticTriSurf(srfTriangles_s *tri);
void R_FreeStaticTriSurfVertexCaches(srfTriangles_s *tri);
void R_CheckStaticTriSurfMemory(const srfTriangles_s *tri);
int R_TriSurfMemory(const srfTriangles_s *tri);

// ---- Arrays ----
void R_AllocStaticTriSurfVerts(srfTriangles_s *tri, int numVerts);
void R_ResizeStaticTriSurfVerts(srfTriangles_s *tri, int numVerts);
void R_AllocStaticTriSurfIndexes(srfTriangles_s *tri, int numIndexes);
void R_ResizeStaticTriSurfIndexes(srfTriangles_s *tri, int numIndexes);
void R_AllocStaticTriSurfShadowVerts(srfTriangles_s *tri, int numVerts);
void R_ResizeStaticTriSurfShadowVerts(srfTriangles_s *tri, int numVerts);
kaPlane *R_AllocStaticTriSurfPlanes(srfTriangles_s *tri, int numIndexes);
void R_AllocStaticTriSurfSilTraceVerts(srfTriangles_s *tri, int numVerts);
void R_FreeStaticTriSurfSilIndexes(srfTriangles_s *tri);
void R_AllocStaticSkinToModelTransforms(srfTriangles_s *tri, int numTransforms);

// ---- Sharing, copying, merging ----
void R_ReferenceStaticTriSurfVerts(srfTriangles_s *tri, const srfTriangles_s *src);
void R_ReferenceStaticTriSurfIndexes(srfTriangles_s *tri, const srfTriangles_s *src);
srfTriangles_s *R_CopyStaticTriSurf(const srfTriangles_s *tri);
srfTriangles_s *R_MergeSurfaceList(const srfTriangles_s **surfaces, int numSurfaces);
srfTriangles_s *R_MergeTriangles(const srfTriangles_s *tri1, const srfTriangles_s *tri2);

// ---- Checks and measures ----
void R_RangeCheckIndexes(const srfTriangles_s *tri);
void R_BoundTriSurf(srfTriangles_s *tri);

// ---- GPU skinning ----
bool R_AllocStaticGpuSkinningJointPalette(srfTriangles_s *tri, int numJoints);
void R_ClearStaticGpuSkinningJointPalette(srfTriangles_s *tri);
void R_ReferenceStaticGpuSkinning(srfTriangles_s *tri, const srfTriangles_s *src);
bool R_CopyStaticGpuSkinning(srfTriangles_s *tri, const srfTriangles_s *src);

// "showTriSurfMemory": the memory held by surfaces and their pools.
void R_ShowTriSurfMemory_f(const kaCmdArgs &args);
