#pragma once

#include "lib/geometry/Frustum.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/world/view/ScreenRect.h"

class kaCmdArgs;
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
	// Builds every surface's light triangles and shadow for the model; empty when nothing is made.
	void CreateInteraction(const kaRenderModel *model);
	// Bytes of the triangle surfaces the interaction owns.
	int MemoryUsed() const;
	// True when the interaction's frustum misses the view's.
	bool CullInteractionByViewFrustum(const kaFrustum &viewFrustum);
	kaScreenRect CalcInteractionScissorRectangle(const kaFrustum &viewFrustum);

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
	// Taken out of the world's interaction table while its freed light waits for the frame's end,
	// so that a new light in the same handle starts with empty slots.
	bool outOfTable;
};

// The triangles of a surface the light reaches, referring to the surface's vertices; null when
// none are lit and keepEmpty is false.
srfTriangles_s *R_CreateLightTris(const kaRenderEntityLocal *entity, const srfTriangles_s *tri,
                                  const kaRenderLightLocal *light, const kaMaterial *material, srfCullInfo_t &cullInfo,
                                  bool includeBackFaces, bool keepEmpty);
// Fills one surface's lightTris (and, for PBR materials, backFaceLightTris).
void R_CreateInteractionLightTris(const kaRenderEntityLocal *entity, const kaRenderLightLocal *light,
                                  surfaceInteraction_t &surface);
// Bounds of the vertices the surface's indexes use.
void R_BoundInteractionSurface(srfTriangles_s *tri);
// Whether R_CreateLightTris lights back faces whatever it is asked.
bool R_LightTrisIncludeBackFaces(const kaRenderEntityLocal *entity, const kaRenderLightLocal *light,
                                 const kaMaterial *material);
// The shadow-volume generation mode of a model: very wide models (along x) get mode 1.
int R_InteractionShadowGenMode(const kaBounds &modelBounds);
// The entity's own self-shadow flag: renderEntity_s has no such field, so it reads as false.
inline bool R_EntitySelfShadowFlag(const kaRenderEntityLocal *) { return false; }
void R_ShowInteractionMemory_f(const kaCmdArgs &args);
