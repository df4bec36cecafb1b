#pragma once

#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "renderer/shadows/ShadowMapProjectedState.h"

struct viewDef_s;
struct viewLight_s;

/*
	The projected state of a light drawn into 2D shadow maps for one view: the padded base
	projection of the whole light (the light's own projection, a parallel light's box or a distant
	point light's view from its source), up to four view-fitted cascades, the per-cascade depth and
	texel measures the receivers bias by, the state's hash (part of the cache keys) and the
	contract a state must keep before anything draws with it. No GL.
*/

// Fallback reasons of a collapsed state.
enum {
	SHADOW_MAP_FALLBACK_NONE = 0,
	SHADOW_MAP_FALLBACK_INSUFFICIENT_SAMPLES = 1,
	SHADOW_MAP_FALLBACK_MIXED_W = 2,
	SHADOW_MAP_FALLBACK_COLLAPSED_BOUNDS = 3,
};

// A null view gives one map.
void R_BuildShadowMapProjectedLightState(const viewLight_s *light, const viewDef_s *view, int tileSize,
                                         shadowMapProjectedLightState_s &state);
const char *R_ShadowMapProjectedFallbackReasonName(int reason);

// max(0, r_shadowMapProjectionPad); 1 / (2 pad + 1), 1 for a negative pad.
float R_ShadowMapProjectionPad();
float R_ShadowMapProjectionScale(float pad);

// Base projections; a null light gives four zero planes. The parallel and distant builders fail
// (false) for lights that are not parallel or not distant, or are degenerate.
void R_ShadowMapBuildBaseClipPlanesForLight(const viewLight_s *light, kaPlane out[4]);
void R_ShadowMapBuildClipPlanes(const kaPlane lightProject[4], kaPlane out[4]);
bool R_ShadowMapBuildParallelClipPlanes(const viewLight_s *light, kaPlane out[4]);
bool R_ShadowMapBuildDistantPointClipPlanes(const viewLight_s *light, kaPlane out[4], float *farWidth);
// Normalised depth extent of a projection's depth row: at least 1.
float R_ShadowMapFalloffDepthExtent(const kaPlane planes[4]);

// Cascade i's sub-rectangle (x0, y0, x1, y1) of a grid x grid block.
kaVec4 R_ShadowMapBuildAtlasRect(int index, int grid);
// Window half extents on a 1.25 ladder from two texels to the whole clip range, and a centre
// snapped to whole texels of that extent.
float R_ShadowMapQuantizeCascadeExtent(float halfExtent, int tileSize);
float R_ShadowMapSnapCascadeCenter(float center, float halfExtent, int tileSize);
// One axis of a cascade window, in clip units of the base projection.
void R_ShadowMapFitCascadeAxis(float &minValue, float &maxValue, int tileSize, float margin, bool stabilize);
bool R_ShadowMapCascadeUsesWholeLightMap(int cascadeCount);

// Texel measures.
float R_ShadowMapTexelDepthBias(float worldTexel, float depthRange);
float R_ShadowMapTexelDepthStep(float worldTexel, float depthRange);
void R_ShadowMapProjectedTexelDepthSteps(const shadowMapProjectedLightState_s &state, float steps[4]);
// A negative result asks the receiver to multiply by its depth (distant point lights).
float R_ShadowMapProjectedNormalOffsetWorld(const shadowMapProjectedLightState_s &state, int cascade,
                                            float offsetTexels, bool depthScaled);

// One FNV step over the float's bits; +0 and -0 hash alike.
int R_ShadowMapHashFloat(int hash, float value);
// Over what the maps depend on only: diagnostics, the pad and the rectangles stay out.
int R_ShadowMapProjectedStateHash(int seed, const shadowMapProjectedLightState_s &state);

// False with the first broken rule in reason ("ok" when it holds).
bool RB_ShadowMapValidateProjectedStateContract(const viewLight_s *light, const shadowMapProjectedLightState_s &state,
                                                const char **reason);

// Self-tests; each prints its pass line or its failure.
bool R_ShadowMapDistantPointProjectionSelfTest();
bool R_ShadowMapCascadeStabilitySelfTest();
bool R_ShadowMapDistantNormalOffsetSelfTest();
bool R_ShadowMapCascadeWholeLightSelfTest();
