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
	// Takes a record from the entity's world pool and links it at the head of both chains (and
	// into the world's table when it has one).
	static kaInteraction *AllocAndLink(kaRenderEntityLocal *entity, kaRenderLightLocal *light);
	// Frees what every surface made and marks the interaction not created.
	void FreeSurfaces();
	void Unlink();
	void UnlinkAndFree();
	// Marks it empty and moves it to the tail of both chains, behind the created ones.
	void MakeEmpty();
	bool IsEmpty() const { return numSurfaces == 0; }
	// Adds the interaction's surfaces to the current view's light chains.
	void AddActiveInteraction();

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
