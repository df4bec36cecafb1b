#pragma once

#include <cstdint>

#include "renderer/shadows/planning/ShadowMapLightPlanning.h"

#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/reports/ShadowMapReports.h"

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

// Caster drawing into the current tile or face; false when a caster could not be drawn completely.
bool RB_ShadowMapDrawCasterChain(const drawSurf_s *chain, int cascade, bool hashedAlpha);
bool RB_PointShadowMapDrawCasterChain(const drawSurf_s *chain, const float *faceViewMatrix, int face);
bool RB_ShadowMapDrawTranslucentCasterChain(const drawSurf_s *chain, int cascade);
bool RB_PointShadowMapDrawTranslucentCasterChain(const drawSurf_s *chain, const float *faceViewMatrix);
void RB_ShadowMapSetCasterDepthOffsetUniform(int location);
// The caster face choice into GL state, issued only when it changes; with nulls, the reset before a
// pass's casters. Answers the choice (SHADOW_CASTER_FACES_BOTH or a cull).
int RB_ShadowMapApplyCasterCull(const kaMaterial *material, const srfTriangles_s *geometry,
                                const float *modelMatrix);
// The point caster program's offset for the next draw: the pass's turned-away offset when the draw
// holds only faces turned away from the light, else 0; sent only when it changes.
void RB_PointShadowMapApplyTurnedAwayOffset(bool turnedAway);
void RB_PointShadowMapSetAlphaTexCoordIdentity();
bool R_ShadowMapLightMirrorsCasterWinding(const viewLight_s *light);
// r_shadowMapCasterCulling within its modes 0..4.
int R_ShadowMapCasterCullingMode();
extern bool g_shadowMapCasterWindingMirrored;
extern int g_shadowMapCasterCullApplied; // -1 unknown, 0 culling off, GL_FRONT or GL_BACK
// The point pass's R_ShadowMapPointTurnedAwayCasterOffset, and the value last sent (-1 unknown).
extern float g_pointShadowCasterTurnedAwayOffset;
extern float g_pointShadowCasterTurnedAwayApplied;

// Bound only with an allocated image and bind set; sizes from the image when not positive.
void RB_ShadowMapFillTextureBinding(rendererShadowTextureBinding_s &binding, const kaImage *image, uint32_t target,
                                    int width, int height, bool bind);
