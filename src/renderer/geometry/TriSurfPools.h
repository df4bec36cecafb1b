/*
 * Declares one global pool for each kind of array hanging off srfTriangles_s, plus a block pool
 * for the surface records themselves. The array pools are instances of one template that differ in
 * element type and in their first numeric argument. An array has to go back to the pool it came
 * from.
 */
#pragma once

#include "lib/containers/BlockAlloc.h"
#include "renderer/geometry/DynamicBlockAlloc.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

// The pools every array of a triangle surface comes from, one per array kind.
typedef kaDynamicBlockAlloc<kaDrawVert, 1 << 20, 1024> triVertexAllocator_t;
typedef kaDynamicBlockAlloc<int, 1 << 18, 1024> triIndexAllocator_t;
typedef kaDynamicBlockAlloc<shadowCache_s, 1 << 18, 1024> triShadowVertexAllocator_t;
typedef kaDynamicBlockAlloc<kaPlane, 1 << 17, 1024> triPlaneAllocator_t;
// Holds int like triIndexAllocator_t, but 1 << 17 against 1 << 18 makes it a distinct type.
typedef kaDynamicBlockAlloc<int, 1 << 17, 1024> triSilIndexAllocator_t;
typedef kaDynamicBlockAlloc<silEdge_t, 1 << 17, 1024> triSilEdgeAllocator_t;
typedef kaDynamicBlockAlloc<dominantTri_s, 1 << 16, 1024> triDominantTrisAllocator_t;
typedef kaDynamicBlockAlloc<int, 1 << 16, 1024> triIntAllocator64k_t;
typedef kaDynamicBlockAlloc<float, 1 << 16, 1024> triFloatAllocator64k_t;
typedef kaDynamicBlockAlloc<moSilTraceVertT, 1 << 18, 1024> silTraceVertexAllocator_t;

extern triVertexAllocator_t triVertexAllocator;
extern triIndexAllocator_t triIndexAllocator;
extern triShadowVertexAllocator_t triShadowVertexAllocator;
extern triPlaneAllocator_t triPlaneAllocator;
extern triSilIndexAllocator_t triSilIndexAllocator;
extern triSilEdgeAllocator_t triSilEdgeAllocator;
extern triDominantTrisAllocator_t triDominantTrisAllocator;
// This pool and triDupVertAllocator share one type, so the compiler cannot catch an array handed
// to the wrong one.
extern triIntAllocator64k_t triMirroredVertAllocator;
extern triIntAllocator64k_t triDupVertAllocator;
extern triFloatAllocator64k_t gpuSkinningJointPaletteAllocator;
extern triFloatAllocator64k_t skinToModelTransformAllocator;
extern silTraceVertexAllocator_t silTraceVertexAllocator;
extern kaBlockAlloc<srfTriangles_s, 256> srfTrianglesAllocator;
