#pragma once

#include "engine/cvars/CVar.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"

/*
	The front end's effect surfaces: which effects to service and draw in a view, their settings, and
	the area memo the front end keeps across views, constructed at program start.
*/

struct srfTriangles_s;
class kaRenderEntityLocal;
struct portalArea_s;

// The portal area a draw surface was last resolved into, kept while its entity does not change.
struct drawSurfAreaMemo_s {
	const srfTriangles_s *tri;
	const kaRenderEntityLocal *def;
	portalArea_s *area;
	float bounds[6];
	float modelMatrix[16];
	int lastModifiedFrameNum;
};

extern kaList<drawSurfAreaMemo_s> s_drawSurfAreaMemo;
// s_drawSurfAreaMemo by triangles and definition, and by definition alone.
extern kaHashIndex s_drawSurfAreaMemoHash;
extern kaHashIndex s_drawSurfAreaMemoEntityHash;

class kaBounds;
class kaRenderWorldLocal;
class moRenderEffectLocal;
class kaVec3;

// What the last R_AddEffectSurfaces counted, as its "VUZ" lines print it.
struct effectSurfaceCounters_s {
	int spawned, serviced, refreshed, deferred, rendered, defs, alive, expired, surfaces;
	int notConnected, viewSuppress, area, defFrustum, noModel, noSurfaces, clearedBounds, frustum, scissor;
	int visited, noGeom, noIndexes, noIdxWithVerts, surfFrustum, noShader, notDrawn, cacheFail, added;
	int noIndexed, noIndexedWithVerts;
	int gateTrue, gateFalse, lagMin, lagMax;
};
extern effectSurfaceCounters_s r_effectSurfaceCounters;

// One effect that passed the per-effect tests, in frame memory until its surfaces are added.
struct effectSubmit_s {
	moRenderEffectLocal *effect;
	struct viewEntity_s *space;
	float distanceSq; // from the view's origin
};

// The effect's bounds in its own space: the cached ones when usable, with mergeModel those of the
// surfaces of a model it still holds (grew). True when out is not empty.
bool R_EffectBuildCullBounds(const moRenderEffectLocal *effect, kaBounds &out, bool &grew, bool mergeModel);
// True when the effect lies only in areas the view's portal flow did not reach.
bool R_CullEffectByArea(const kaRenderWorldLocal *world, const moRenderEffectLocal *effect, bool needGrowth);
// True unless the point lies in an area the view did not reach.
bool R_EffectPointAreaVisible(const kaRenderWorldLocal *world, const kaVec3 &p);
// Not empty on x, and on every axis finite with min <= max.
bool R_EffectLocalBoundsUsable(const kaBounds &b);
// qsort order of effectSubmit_s: farthest first.
int R_CompareEffectSubmitDistance(const void *a, const void *b);
