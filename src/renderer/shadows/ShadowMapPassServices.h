#pragma once

#include <cstdint>

#include "renderer/shadows/planning/ShadowMapLightPlanning.h"

#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/planning/ProjectedLightState.h"

class kaImage;
class kaMaterial;
struct drawSurf_s;
struct srfTriangles_s;
struct viewDef_s;
struct viewLight_s;
struct rendererShadowTextureBinding_s;
struct shadowMapArb2CacheEstimate_s;

/*
	What the shadow-map renderers, resources and caches of the back end ask of the shadow-map
	planner: the switch tests, the projected state's build and contract, the caster drawing and its
	GL state, the pass signature and the cache estimate of one pass.
*/

// Switch tests.
bool RB_ShadowMapDepthCompareEnabled();
bool RB_PointShadowMapDepthCompareEnabled();
bool RB_PointShadowMapColorCubeNeeded();
bool RB_TranslucentShadowMomentsSupported();
bool RB_ProjectedTranslucentShadowEnabled();
bool RB_PointTranslucentShadowEnabled();
bool RB_ShadowMapGpuTimerQueriesAvailable();


const char *RB_ShadowMapDebugModeName(int mode);

// Caster drawing into the current tile or face; false when a caster could not be drawn completely.
bool RB_ShadowMapDrawCasterChain(const drawSurf_s *chain, int cascade, bool hashedAlpha);
bool RB_PointShadowMapDrawCasterChain(const drawSurf_s *chain, const float *faceViewMatrix, int face);
bool RB_ShadowMapDrawTranslucentCasterChain(const drawSurf_s *chain, int cascade);
bool RB_PointShadowMapDrawTranslucentCasterChain(const drawSurf_s *chain, const float *faceViewMatrix);
void RB_ShadowMapSetCasterDepthOffsetUniform(int location);
// With nulls: the reset before a pass's casters (culling off until the caster rules land).
void RB_ShadowMapApplyCasterCull(const kaMaterial *material, const srfTriangles_s *geometry,
                                 const float *modelMatrix);
void RB_PointShadowMapSetAlphaTexCoordIdentity();
bool R_ShadowMapLightMirrorsCasterWinding(const viewLight_s *light);
// r_shadowMapCasterCulling within its modes 0..4.
int R_ShadowMapCasterCullingMode();
extern bool g_shadowMapCasterWindingMirrored;
extern int g_shadowMapCasterCullApplied; // -1 unknown, 0 culling off, GL_FRONT or GL_BACK

// Why a light's own settings keep it off shadow maps: 0 none, 3 no light, 4 its definition's
// noShadows flag, 5 its noInteractionShadows flag, 6 no light shader or an ambient light, 7 a
// shader that casts no shadows (unless it forces them).
int RB_ShadowMapLightPolicySupportReason(const viewLight_s *light);
const char *RB_ShadowMapSupportReasonName(int reason);

// Cache keys and estimates.
int RB_ShadowMapBuildPassSignatureForView(const viewLight_s *light, const viewDef_s *view, int passKind, bool point,
                                          bool farCascadeOnly);
int RB_ShadowMapCachePassKind(const viewLight_s *light, int passKind);
void RB_ShadowMapEstimateArb2CachePass(const viewLight_s *light, const viewDef_s *view,
                                       shadowMapArb2CacheEstimate_s &estimate, int passKind, bool point,
                                       const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c,
                                       const drawSurf_s *d, const drawSurf_s *primary, const drawSurf_s *secondary,
                                       const drawSurf_s *receivers);

// The modern shadow planner's descriptor of one light: what it asks of the light's map and, written
// back by the modern map render, where the map went in its receiver atlas.
struct modernShadowLightDescriptor_s {
	const viewLight_s *viewLight;
	int lightIndex;
	int priority;
	bool point;
	int tileEdge;
	int cascadeCount;                                // projected lights, 1..4
	float clipPlanes[SHADOW_MAP_MAX_CASCADES][4][4]; // four planes of four floats a cascade

	// Written back.
	float atlasRects[SHADOW_MAP_MAX_CASCADES][4]; // left, top, right, bottom in texture coordinates
	bool ready;
	int frameRendered;
	bool publishedPoint;
	bool publishedProjected;
	int framePublished;
	int tilesPerSide; // of the atlas
	int firstTile;
	uint64_t atlasGeneration;
};
const modernShadowLightDescriptor_s *R_ModernShadowPlanner_DescriptorForLight(const viewLight_s *light);

// Bound only with an allocated image and bind set; sizes from the image when not positive.
void RB_ShadowMapFillTextureBinding(rendererShadowTextureBinding_s &binding, const kaImage *image, uint32_t target,
                                    int width, int height, bool bind);
void RB_ShadowMapRecordGpuTimerResult(int slot, float milliseconds);
