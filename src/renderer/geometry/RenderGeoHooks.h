#pragma once

#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

struct srfTriangles_s;
struct srfCullInfo_t;
class kaRenderEntityLocal;
class kaRenderLightLocal;

// What the shadow optimiser of the map compiler hands back: heap arrays the caller releases with
// Mem_Free.
struct optimizedShadow_t {
	kaVec3 *verts;
	int numVerts;
	int *indexes;
	int numFrontCapIndexes;
	int numRearCapIndexes;
	int numSilPlaneIndexes;
	int totalIndexes;
};

/*
==============================================================
	renderGeoHooks_s

	Everything the triangle-surface and shadow code needs from the renderer and from the map
	compiler. The order of the slots is fixed. Every slot may be empty; the geometry code then
	does what the comment on the slot says.
==============================================================
*/

struct renderGeoHooks_s {
	bool (*useSilRemap)();                // empty: weld equal positions
	bool (*reportSilEdgeWarnings)();      // empty: no warning
	bool (*shadowsEnabled)();             // empty: build shadow volumes
	void (*countTangentIndexes)(int indexCount);
	void (*countShadowVolume)();
	void (*freeVertexCaches)(srfTriangles_s *tri);
	bool (*deferFree)(srfTriangles_s *tri); // true: the renderer frees it later; empty: free now
	bool (*tryFastShadow)(const kaRenderEntityLocal *ent, const srfTriangles_s *tri, const kaRenderLightLocal *light,
	                      srfCullInfo_t *cullInfo, srfTriangles_s **out);
	optimizedShadow_t (*shadowOptimizer)(kaVec4 *verts, int *indexes, int numIndexes, kaPlane projectionPlane,
	                                     kaVec3 projectionOrigin);
	void (*shadowOptimizerCleanup)(srfTriangles_s *tri);
};

// Copies the ten slots; an empty optimiser or cleanup slot keeps the one installed before, so a
// renderer installing its table never removes the map compiler's optimiser.
void RenderGeo_SetHooks(const renderGeoHooks_s *hooks);
// Sets slots 8 and 9 as given; empty values clear them.
void RenderGeo_SetShadowOptimizer(optimizedShadow_t (*optimizer)(kaVec4 *, int *, int, kaPlane, kaVec3),
                                  void (*cleanup)(srfTriangles_s *));
// The installed table; never null (all slots empty at start).
renderGeoHooks_s *RenderGeo_GetHooks();
