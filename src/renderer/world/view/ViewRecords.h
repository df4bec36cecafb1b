#pragma once

#include <cstdint>

#include "lib/geometry/Frustum.h"
#include "lib/math/Matrix.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ScreenRect.h"

/*
	The records of one view of one frame: the view, the entities and lights seen in it and the
	surfaces it draws. They live in frame memory and are valid until the next frame switch; every
	pointer they hold into definitions, models, materials and images is borrowed. The front end
	fills them and the back end and the scene packets read them, field by field in this order.
	Fields after the "kept for" comments are read only by the passes that landed before the front
	end; they stay last so the named fields keep their order.
*/

class kaMaterial;
class kaImage;
class kaRenderEntityLocal;
class kaRenderLightLocal;
class kaRenderWorldLocal;
struct srfTriangles_s;
struct vertCache_s;
struct lightGridOwner_s;
struct viewEntity_s;

// One surface to draw in one view. The creator writes every field.
struct drawSurf_s {
	// surfFlags: an effect surface, a through-world outline surface (which also takes no motion
	// vectors), and one emitted while a GUI surface was being emitted into the view.
	enum { DSF_EFFECT = 2, DSF_NO_MOTION = 4, DSF_IN_WORLD_GUI = 8 };

	const srfTriangles_s *triangles = nullptr;
	const viewEntity_s *entity = nullptr;
	const kaMaterial *surfMaterial = nullptr;
	float sortKey = 0.0f;
	const float *registers = nullptr; // the material's constant registers or an evaluated array
	const drawSurf_s *nextInChain = nullptr; // the next surface of a light's chain
	kaScreenRect clipRect = {};
	const lightGridOwner_s *area = nullptr; // the area whose lighting the surface uses; null unknown
	int32_t surfFlags = 0;
	vertCache_s *texGenCoords = nullptr;
	const float *texGenTransform = nullptr; // 16 floats
	// A decal's per-stage colour stream: the cache entry, the byte offset of the first stage, the
	// bytes from one stage to the next and the stage count. A surface with one is neither light-grid
	// lit nor, with decals skipped, ambient.
	vertCache_s *stageColorCache = nullptr;
	uint64_t stageColorOffset = 0;
	int32_t stageColorStride = 0;
	int32_t stageColorCount = 0;
	classicDeformRecord_s deformRecord = {}; // zeroed: the surface's deform left no record
	const srfTriangles_s *altTriangles = nullptr; // a light-chain surface's second geometry
	vertCache_s *previousPositions = nullptr;     // last frame's positions for motion vectors

	// Kept for the frame snapshot: the triangles before the deform, and whether both halves of the
	// deformed pair are in place.
	const srfTriangles_s *preDeformTriangles = nullptr;
	bool deformedPair[2] = {false, false};
};

// One entity as one view sees it (effects have no def).
struct viewEntity_s {
	viewEntity_s *next = nullptr;
	const kaRenderEntityLocal *def = nullptr;
	kaScreenRect clipRect = {};
	bool depthHackInView = false; // the entity is this view's weapon
	float modelDepthHack = 0.0f;
	float eyeDistanceSq = 0.0f;
	float screenCoverage = 0.0f;
	float visibilityEffectParms[5] = {};
	float heightBase = 0.0f;  // lowest z of the reference bounds
	float heightScale = 0.0f; // 1 / height; 0 for flat or empty bounds
	float modelMat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};     // column-major
	float modelViewMat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // with the view's
	const kaMaterial *registerCacheMaterials[4] = {};
	const float *registerCacheValues[4] = {};
	int32_t registerCacheCount = 0;
	bool mirrorStateSet = false;    // set by the GUI model for its own entities
	bool transformMirrored = false; // read only when mirrorStateSet

	// Kept for the player-visibility passes: the flat diffuse colour and its flags, and the
	// sweep's speed and width.
	float flatDiffuseColor[3] = {0.0f, 0.0f, 0.0f};
	int32_t flatDiffuseFlags = 0;
	float sweepSpeed = 0.0f;
	float sweepWidth = 0.0f;
};

// One light as one view sees it, with the surface chains its passes draw.
struct viewLight_s {
	viewLight_s *next = nullptr;
	const kaRenderLightLocal *def = nullptr;
	kaScreenRect clipRect = {};
	bool eyeInsideVolume = false;
	bool eyeSeesOrigin = false;
	int32_t nearShadowPlanes = 0; // bit mask
	kaVec3 globalOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	bool isPoint = false;
	bool isParallel = false;
	kaVec3 radius = kaVec3(0.0f, 0.0f, 0.0f);
	kaMat3 axis = kaMat3(kaVec3(1.0f, 0.0f, 0.0f), kaVec3(0.0f, 1.0f, 0.0f), kaVec3(0.0f, 0.0f, 1.0f));
	kaPlane projectionPlanes[4] = {};
	kaPlane capPlane = {};
	const srfTriangles_s *frustumGeometry = nullptr;
	const kaMaterial *lightMaterial = nullptr;
	const float *registers = nullptr; // the light material's evaluated registers
	const kaImage *attenuationImage = nullptr;

	const drawSurf_s *globalShadows = nullptr; // also the prelight shadow
	const drawSurf_s *localInteractions = nullptr;
	const drawSurf_s *localShadows = nullptr;
	const drawSurf_s *globalFallbackShadows = nullptr;
	const drawSurf_s *localFallbackShadows = nullptr;
	const drawSurf_s *globalInteractions = nullptr;
	const drawSurf_s *staticLocalCasters = nullptr;
	const drawSurf_s *staticGlobalCasters = nullptr;
	const drawSurf_s *dynamicLocalCasters = nullptr;
	const drawSurf_s *dynamicGlobalCasters = nullptr;
	const drawSurf_s *translucentLocalCasters = nullptr;
	const drawSurf_s *translucentGlobalCasters = nullptr;

	uint32_t casterCount = 0;
	uint32_t perforatedCasterCount = 0;
	uint32_t translucentCasterCount = 0;
	uint32_t staticCasterCount = 0;
	uint32_t dynamicCasterCount = 0;
	uint32_t casterDecisionCount = 0;
	uint32_t offScissorCasterCount = 0;
	uint32_t candidateCount = 0;
	uint32_t lodRefusalCount = 0;
	uint32_t perforatedRefusalCount = 0;
	uint32_t translucentRefusalCount = 0;
	uint32_t casterSignature = 0; // sum of the static casters' signatures
	uint32_t rejectReasonCounts[15] = {};
	// Pass bits (pass kind + 1): 1 the local receivers' shadow pass, 2 the global receivers'.
	uint32_t shadowFlags = 0;
	uint32_t casterVolumeMissingMask = 0;
	uint32_t mapCoveredVolumeMask = 0;
	uint32_t fallbackFailedMask = 0;
	uint32_t pendingShadowFlags = 0;
	uint32_t prelightShadowBits = 0;
	uint32_t linkedPrelightBits = 0;
	const drawSurf_s *translucentInteractions = nullptr;
	int32_t atlasTileSize = 0;
};

// The shadow-map caster classes 3 to 10 a light's shadow-map pass draws, in order: the two
// fallback shadow chains, then the six caster chains.
inline constexpr const drawSurf_s *viewLight_s::*shadowMapCasterChains[8] = {
    &viewLight_s::globalFallbackShadows, &viewLight_s::localFallbackShadows,   &viewLight_s::staticLocalCasters,
    &viewLight_s::staticGlobalCasters,   &viewLight_s::dynamicLocalCasters,    &viewLight_s::dynamicGlobalCasters,
    &viewLight_s::translucentLocalCasters, &viewLight_s::translucentGlobalCasters};

// The same chains by shadow-map caster class, 3 to 10: static, dynamic and translucent casters of
// the global and then the local receivers, then the global and local fallback (supplement) volumes.
inline constexpr const drawSurf_s *viewLight_s::*shadowMapCasterChainsByClass[8] = {
    &viewLight_s::staticGlobalCasters,      &viewLight_s::staticLocalCasters,
    &viewLight_s::dynamicGlobalCasters,     &viewLight_s::dynamicLocalCasters,
    &viewLight_s::translucentGlobalCasters, &viewLight_s::translucentLocalCasters,
    &viewLight_s::globalFallbackShadows,    &viewLight_s::localFallbackShadows};

// One view being rendered this frame.
struct viewDef_s {
	bool snapshotTaken = false;        // written by the frame snapshot when it first copies the view
	bool snapshotHasLightGrid = false;
	renderView_s request;
	float projectionMat[16] = {}; // column-major
	viewEntity_s worldEntity;     // identity model matrix; its model-view matrix is the view matrix

	// The temporal presentation's state of the view, written once when it is prepared and when its
	// projection is final; read by the resolve, the motion vectors and the scene packets.
	uint64_t temporalIdentity = 0;
	uint32_t temporalGeneration = 0;
	int32_t temporalSlot = 0;        // 1 for the right eye of a VR frame
	int32_t temporalJitterIndex = 0; // frame count modulo 8
	float temporalJitter[2] = {0.0f, 0.0f}; // viewport pixels
	float previousOrigin[3] = {0.0f, 0.0f, 0.0f};
	float previousAxis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	float previousProjection[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // P0, P5, P8, P9 with this frame's jitter
	float previousUnjitteredOffset[2] = {0.0f, 0.0f};
	float previousJitter[2] = {0.0f, 0.0f};
	float unjitteredOffset[2] = {0.0f, 0.0f}; // P8, P9 before the jitter
	bool hasUnjitteredOffset = false;
	int32_t temporalResetReason = 1;
	bool temporalPrepared = false;
	bool temporalJittered = false;
	bool temporalHistoryUsable = false;
	bool temporalCapture = false;
	bool hasPreviousView = false;

	kaRenderWorldLocal *world = nullptr; // null for 2D views
	// 0x20: drawn from the deferred list; 0x40: effect surfaces are not culled (and the root
	// post-process passes stay out); 0x100: its definitions are not written to a render demo.
	uint32_t viewFlags = 0;
	float shaderTimeSec = 0.0f;
	kaVec3 areaOrigin = kaVec3(0.0f, 0.0f, 0.0f); // where the portal flow starts
	bool subview = false;
	bool mirrored = false;
	bool xray = false;
	bool editorView = false; // drawn for a map-editor pane: no temporal AA, no feedback scaling; a
	                         // full-screen GUI view drawn meanwhile takes its rectangles
	bool copy2D = false; // no temporal AA
	bool backEndFlag = false;
	bool noLightGrid = false;
	// The render view's no-gun-FOV flag: the weapon keeps the view's field of view (cl_gunfov is
	// ignored) and motion blur is off. The public render view has no room for it.
	bool noGunFov = false;
	uint32_t numClipPlanes = 0; // 1 for a mirror, with its plane in world space
	kaPlane clipPlane = {};
	kaScreenRect viewportRect = {}; // pixels of the render target; depth unused
	kaScreenRect clipRect = {};     // relative to the viewport
	const viewDef_s *parentView = nullptr;
	const drawSurf_s *subviewSource = nullptr;
	const drawSurf_s *const *surfaces = nullptr;
	int32_t surfaceCount = 0;
	int32_t surfaceCapacity = 0;
	const drawSurf_s *const *outlineSurfaces = nullptr;
	int32_t outlineSurfaceCount = 0;
	int32_t outlineSurfaceCapacity = 0;
	const viewLight_s *lights = nullptr;
	const viewEntity_s *entities = nullptr; // null for 2D views
	kaPlane frustumPlanes[5] = {};          // the sides and the eye plane, facing out
	kaFrustum viewVolume = kaFrustum();     // in the view's own axis
	int32_t viewArea = -1;                  // -1 unknown
	bool *reachableAreas = nullptr;         // per area, in frame memory

	// Kept for the scene packets until the portal flow and the world's areas land: whether the world
	// has a map, the area of the initial area origin and of the view origin (-1 unknown or outside),
	// the world's areas by index, and the subview history switch.
	bool worldHasMap = false;
	int32_t initialAreaNum = -1;
	int32_t originAreaNum = -1;
	const lightGridOwner_s *areaLightGrids = nullptr;
	int32_t numAreaLightGrids = 0;
	bool subviewHistory = false;
};
