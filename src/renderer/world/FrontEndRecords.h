#pragma once

#include <cstdint>
#include <vector>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/Frustum.h"
#include "lib/math/Plane.h"
#include "renderer/grid/lightgrid/LightGrid.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"

/*
	The definitions, vertex-cache entries and light grids the view records (ViewRecords.h) point
	at, as far as the render system's scene packets read them. Until the render world builds them
	they are plain records that whoever draws a view (and the tests) fill field by field.
*/

class kaMaterial;
class kaImage;
class kaRenderModel;
struct srfTriangles_s;
struct classicDeformRecord_s;

// What a vertex-cache record is: on a free list, a live static entry (live or waiting to be
// released), one of the cache's two frame buffers, or a temporary valid until its frame slot retires.
enum vertCacheState_t : int32_t { VCS_FREE = 0, VCS_STATIC = 1, VCS_FRAME_BUFFER = 2, VCS_TEMPORARY = 3 };

// One vertex-cache entry: which buffer or block holds the data, where, and who points at it. The
// record also serves as the sentinel of each of the cache's lists. Only the cache writes it; other
// code reads the first six fields.
struct vertCache_s {
	uint32_t bufferName = 0;          // GL buffer object; 0 for client memory and free records
	uint8_t *clientMemory = nullptr;  // own heap block, or the frame buffer's block; null with a buffer
	bool isIndex = false;             // element indexes rather than vertices
	int32_t offset = 0;               // bytes into the buffer or block; 0 for static entries
	int32_t size = 0;                 // bytes of data
	vertCacheState_t state = VCS_STATIC;
	vertCache_s **ownerSlot = nullptr; // the owner's pointer to this entry, nulled on real release
	vertCache_s *next = nullptr;
	vertCache_s *prev = nullptr;
	int32_t lastUsedFrame = 0;        // frame stamp of the last Touch
};

// What owns a surface's light grid (a world area).
struct lightGridOwner_s {
	LightGrid lightGrid;
};

class kaRenderWorldLocal;
class kaRenderModelDecal;
class kaRenderModelOverlay;
class kaInteraction;
struct areaReference_s;
struct portal_s;
struct viewEntity_s;
struct viewLight_s;
struct modelJointHash_t;
class kaTraceModel;

// The entity definition as the game module sees it; the slot order of its operations is part of
// the module boundary.
class kaRenderEntity {
public:
	virtual ~kaRenderEntity() {}
	virtual void FreeRenderEntity() = 0;
	virtual void UpdateRenderEntity(const renderEntity_s *renderEntity, bool forceUpdate = false) = 0;
	virtual void GetRenderEntity(renderEntity_s *renderEntity) const = 0;
	virtual void ForceUpdate() = 0;
	virtual int GetIndex() const = 0;
	virtual void ProjectOverlay(const kaPlane localTextureAxis[2], const kaMaterial *material) = 0;
	virtual void RemoveDecals() = 0;
};

// A placed model. The constructor (with the triangle-surface geometry, which the map compilers
// share) leaves everything zero but the reference bounds and the modification frame.
class kaRenderEntityLocal : public kaRenderEntity {
public:
	kaRenderEntityLocal();

	// The render world's operations on its definition; they have nothing to act on until the render
	// world keeps definitions of its own.
	void FreeRenderEntity() override;
	void UpdateRenderEntity(const renderEntity_s *renderEntity, bool forceUpdate = false) override;
	void GetRenderEntity(renderEntity_s *renderEntity) const override;
	void ForceUpdate() override;
	int GetIndex() const override { return index; }
	void ProjectOverlay(const kaPlane localTextureAxis[2], const kaMaterial *material) override;
	void RemoveDecals() override;

	renderEntity_s parms;
	renderView_s *remoteViewCopy; // owned; made by demo playback
	float modelMatrix[16];
	kaRenderWorldLocal *world;
	int32_t index;
	int32_t lastModifiedFrameNum; // -1: never updated
	bool archived;                // written to the current render demo
	bool callbackActive;          // cleared before each entity callback
	const void *dynamicModel;     // the instance built for this frame, null when none
	int32_t dynamicModelFrameCount;
	const void *cachedDynamicModel;
	int32_t cachedDynamicModelFrame;
	kaTraceModel *collisionModel;
	kaTraceModel *cachedCollisionModel;
	uint64_t jointHash; // of the pose the dynamic model was built from
	bool jointHashValid;
	kaBounds referenceBounds; // model space
	int32_t viewCount;
	viewEntity_s *viewEntity;
	int32_t visibleCount;
	kaRenderModelDecal *decals; // the chain, owned
	kaRenderModelOverlay *overlay; // owned
	areaReference_s *entityRefs;
	kaInteraction *firstInteraction;
	kaInteraction *lastInteraction;
	bool needsPortalSky;
	// Read by the scene packets until the front end derives them from the model.
	bool modelIsDynamic;     // the model is rebuilt every frame it is seen
	bool modelIsStaticWorld; // the model is one of the map's own area models
	int32_t shadowLodHoldUntilFrame; // the shadow level of detail keeps the shadow until this frame
};

// One of the up to six frusta a light casts shadows in; planes face into it, plane 5 (repeated as
// plane 4) is the far plane rear caps are projected onto.
struct lightShadowFrustum_t {
	int32_t numPlanes;
	kaPlane planes[6];
	bool addClipSilhouettes; // edges clipped by this frustum become silhouette quads
};

// The light definition as the game module sees it; the slot order is part of the module boundary.
class kaRenderLight {
public:
	virtual ~kaRenderLight() {}
	virtual void FreeRenderLight() = 0;
	virtual void UpdateRenderLight(const renderLight_s *light, bool forceUpdate = false) = 0;
	virtual void GetRenderLight(renderLight_s *light) const = 0;
	virtual void ForceUpdate() = 0;
	virtual int GetIndex() const = 0;
};

// A placed light and what is derived from its parameters (in world space).
class kaRenderLightLocal : public kaRenderLight {
public:
	kaRenderLightLocal();

	void FreeRenderLight() override;
	void UpdateRenderLight(const renderLight_s *light, bool forceUpdate = false) override;
	void GetRenderLight(renderLight_s *light) const override;
	void ForceUpdate() override;
	int GetIndex() const override { return index; }

	renderLight_s parms;
	int32_t lastMovedFrame;
	bool lightHasMoved;
	kaRenderWorldLocal *world; // the world holding it at index
	int32_t index;
	int32_t lightAreaNum; // -1: not placed in an area
	int32_t lastModifiedFrameNum;
	int32_t lastViewFrame;
	int32_t pendingUpdateOp; // its queued update in the world's pending operations; -1 none
	int32_t viewCount;
	viewLight_s *viewLight;
	bool stencilFallback;
	int32_t stencilFallbackViewCount;
	bool archived;
	const kaMaterial *activeLightMaterial;
	const kaImage *falloffImage;
	kaPlane projectionPlanes[4]; // s, t, q and falloff
	kaVec3 globalLightOrigin;
	kaPlane frustumPlanes[6]; // normals point out of the light
	kaWinding *frustumWindings[6];
	int32_t numShadowFrustums;
	lightShadowFrustum_t shadowFrustums[6];
	srfTriangles_s *frustumTris;
	areaReference_s *lightRefs;
	kaInteraction *firstInteraction;
	kaInteraction *lastInteraction;
	portal_s *foggedPortals;
	kaRenderModel *prelightModel; // the all-ones value marks none
	// Kept for the scene packets and the shadow-map passes until the front end derives them.
	float modelMatrix[16];
	bool noShadows;
	bool noShadowMap;         // left out of shadow-map rendering
	bool badProjectionWarned; // the projection was not finite and that was said once
	uint32_t serial;
	const srfTriangles_s *geometry; // the light's own triangles
	bool shadowMapUpdated;          // its shadow map was drawn this frame
	int32_t shadowMapUpdateFrame;
	int32_t shadowMapUpdatesSkipped;
	int32_t stencilFallbackFrame; // the frame of the last failure that put it in stencil fallback
};

// The session's demo render world while a render demo is read, null otherwise. The session sets
// it when it plays a render demo; tests set it directly.
extern const kaRenderWorld *r_renderDemoPlaybackWorld;
