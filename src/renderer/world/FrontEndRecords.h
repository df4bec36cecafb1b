#pragma once

#include <cstdint>

#include "renderer/world/RenderWorld.h"

/*
	The front end's per-frame records as the render system's scene packets read them. Until the
	render world builds them from its entity and light definitions they are plain records that
	whoever draws a view (and the tests) fill field by field; nothing here allocates.
*/

class kaMaterial;
class kaImage;
class kaRenderModel;
struct srfTriangles_s;
struct classicDeformRecord_s;

// One vertex-cache entry: which buffer holds the data, where, and for how long.
enum vertCacheKind_t : uint8_t { VERTCACHE_STATIC = 1, VERTCACHE_FRAME_TEMPORARY = 3 };

struct vertCache_s {
	int32_t vbo = 0; // buffer identity, 0 without a device buffer
	void *virtMem = nullptr;
	uint8_t indexBuffer = 0;
	int32_t offset = 0;
	int32_t size = 0;
	uint8_t tag = VERTCACHE_STATIC;
	vertCache_s *next = nullptr;
	vertCache_s *prev = nullptr;
};

// An area's baked irradiance grid, as far as the passes ask whether it can be sampled.
class LightGrid {
public:
	int GridPointCount() const { return numGridPoints; }
	bool HasImage() const { return image != nullptr; }
	bool IsUsable() const {
		return numGridPoints > 0 && image != nullptr && gridDimensions[0] > 0 && gridDimensions[1] > 0 &&
		       gridDimensions[2] > 0;
	}

	int32_t numGridPoints = 0;
	const kaImage *image = nullptr;
	int32_t gridDimensions[3] = {0, 0, 0};
};

// What owns a surface's light grid (a world area).
struct lightGridOwner_s {
	LightGrid lightGrid;
};

// A placed model.
class kaRenderEntityLocal {
public:
	float modelMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	int32_t index = -1;
	const kaRenderModel *model = nullptr;
	bool modelIsDynamic = false;       // the model is rebuilt every frame it is seen
	bool modelIsStaticWorld = false;   // the model is one of the map's own area models
	bool (*callback)(void *entity, const void *view) = nullptr;
	float shaderParms[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	const renderView_s *remoteRenderView = nullptr;
	const void *dynamicModel = nullptr; // the instance built for this frame, null when none
	const float *joints = nullptr; // 12 floats (48 bytes) a joint
	int32_t numJoints = 0;
};

// A placed light.
class kaRenderLightLocal {
public:
	int32_t index = -1;
	bool noShadows = false;
	bool noShadowMap = false; // left out of shadow-map rendering
	float lightRadius[3] = {0.0f, 0.0f, 0.0f};
	kaRenderWorldLocal *world = nullptr; // the world holding it at index
	uint32_t serial = 0;
	const srfTriangles_s *geometry = nullptr; // the light's own triangles
	bool shadowMapUpdated = false; // its shadow map was drawn this frame
	int32_t shadowMapUpdateFrame = 0;
	int32_t shadowMapUpdatesSkipped = 0;
};

// One model surface in one view.
struct drawSurf_s {
	enum { DSF_EFFECT = 2, DSF_NO_MOTION = 4, DSF_IN_WORLD_GUI = 8 };

	const srfTriangles_s *geo = nullptr;
	const struct viewEntity_s *space = nullptr;
	const kaMaterial *material = nullptr;
	float sort = 0.0f;
	const float *shaderRegisters = nullptr;
	drawSurf_s *nextOnLight = nullptr;
	int16_t scissor[4] = {0, 0, 0, 0}; // x1, y1, x2, y2
	int32_t flags = 0;
	const classicDeformRecord_s *deformRecord = nullptr; // what the deform left, null when undeformed
	const srfTriangles_s *preDeformGeo = nullptr;
	bool deformedPair[2] = {false, false};
	const srfTriangles_s *secondGeo = nullptr;
	vertCache_s *vertexCache[3] = {nullptr, nullptr, nullptr}; // [1] second stream, [2] previous positions
	const lightGridOwner_s *lightGrid = nullptr;
};

// A model as one view sees it.
struct viewEntity_s {
	viewEntity_s *next = nullptr;
	const kaRenderEntityLocal *entityDef = nullptr;
	uint8_t weaponDepthHack = 0;
	float modelDepthHack = 0.0f;
	float flatDiffuseColor[3] = {0.0f, 0.0f, 0.0f};
	int32_t flatDiffuseFlags = 0;
	float sweepSpeed = 0.0f;
	float sweepWidth = 0.0f;
	float modelMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	float modelViewMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// A light as one view sees it, with the surface chains its passes draw.
struct viewLight_s {
	viewLight_s *next = nullptr;
	const kaRenderLightLocal *lightDef = nullptr;
	const kaMaterial *lightShader = nullptr;
	const srfTriangles_s *frustumTris = nullptr;
	const drawSurf_s *globalShadows = nullptr;
	const drawSurf_s *localInteractions = nullptr;
	const drawSurf_s *localShadows = nullptr;
	const drawSurf_s *shadowMapCasters[8] = {}; // caster classes 3..10
	const drawSurf_s *globalInteractions = nullptr;
	const drawSurf_s *translucentInteractions = nullptr;
};

// A view being rendered this frame.
struct viewDef_s {
	bool snapshotTaken = false;
	bool lightGridAvailable = false;
	renderView_s renderView;
	float worldToViewMatrix[16] = {};
	float projectionMatrix[16] = {};
	struct {
		int16_t x1, y1, x2, y2;
	} viewport = {0, 0, 0, 0}, scissor = {0, 0, 0, 0};
	const kaRenderWorld *renderWorld = nullptr;
	bool renderWorldHasMap = false; // the world has a map loaded
	const drawSurf_s *const *drawSurfs = nullptr;
	int32_t numDrawSurfs = 0;
	const drawSurf_s *const *drawSurfs2 = nullptr;
	int32_t numDrawSurfs2 = 0;
	bool isSubview = false;
	bool isMirror = false;
	bool isXray = false;
	bool copy2D = false;
	int32_t areaNum = -1;        // the cached area, -1 unknown
	int32_t initialAreaNum = -1; // the area of the initial area origin, -1 unknown
	int32_t originAreaNum = -1;  // the area of the view origin, -1 outside
	const lightGridOwner_s *areaLightGrids = nullptr; // the world's areas, indexed by area
	int32_t numAreaLightGrids = 0;
	const drawSurf_s *subviewSurface = nullptr;
	const viewDef_s *superView = nullptr;
	const viewLight_s *viewLights = nullptr;
	const viewEntity_s *viewEntitys = nullptr;
	float floatTime = 0.0f;
	// Prepared by the temporal presentation before capture.
	uint64_t viewIdentity = 0;
	int32_t historyGeneration = 0;
	int32_t jitterIndex = 0;
	int32_t temporalMode = 0;
	bool subviewHistory = false;
	bool temporalAAActive = false;
	bool takingScreenshot = false;
};

// The session's demo render world while a render demo is read, null otherwise. The session sets
// it when it plays a render demo; tests set it directly.
extern const kaRenderWorld *r_renderDemoPlaybackWorld;
