#pragma once

#include "lib/geometry/Frustum.h"
#include "renderer/geometry/RenderGeometryInteraction.h"

class kaMaterial;
class kaRenderModel;
class kaRenderEntityLocal;
class kaRenderLightLocal;
struct areaNumRef_s;
struct srfTriangles_s;

// What one model surface makes under one light.
struct surfaceInteraction_t {
	srfTriangles_s *lightTris; // LIGHT_TRIS_DEFERRED until the surface is seen
	srfTriangles_s *backFaceLightTris;
	srfTriangles_s *shadowTris;
	const srfTriangles_s *ambientTris; // the model's own surface
	const kaMaterial *shader;
	bool lodCached;
	bool lodAdmitted;
	int lodViewCount;
	bool shadowEligible;
	bool prelightCovered;
	bool emitterCached;
	bool emitterSkip;
	srfCullInfo_t cullInfo;
};

// The meeting of one entity and one light, pooled by their world. The world keeps the pool; the
// interactions themselves are made only once lights meet entities.
class kaInteraction {
public:
	int numSurfaces; // -1 not created yet, 0 empty
	surfaceInteraction_t *surfaces;
	kaRenderEntityLocal *entityDef;
	kaRenderLightLocal *lightDef;
	kaInteraction *lightNext;
	kaInteraction *lightPrev;
	kaInteraction *entityNext;
	kaInteraction *entityPrev;
	int viewStamp;
	kaRenderModel *buildModel;
	int deferredViewCount;
	bool shadowMapDeferredVolumes;
	int frustumState; // 0 not computed, 1 invalid, 2 valid, 3 valid with its areas
	kaFrustum frustum;
	areaNumRef_s *frustumAreas;
	int dynamicModelFrameCount;
};
