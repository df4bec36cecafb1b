#pragma once

#include "lib/math/Plane.h"

/*
	A light's projected shadow state for one view: the padded projection of the whole light, up to
	four cascades with their tiles in the light's atlas block, and per cascade the depth and texel
	measures the receivers bias by. Plain data; the back end keeps the current pass's state in
	g_projectedShadowMapState.
*/

const int SHADOW_MAP_MAX_CASCADES = 4;

// Diagnostics of one cascade fit.
struct shadowMapCascadeFit_s {
	bool attempted;
	bool fitted;
	bool mixedW;
	bool collapsedBounds;
	int reason;
	int samples;
	int validSamples;
	int invalidSamples;
	int frontSamples;
	int behindSamples;
	int nearZeroSamples;
	int nanWSamples;
	int invalidNdcSamples;
	float sliceNear;
	float sliceFar;
};

struct shadowMapProjectedLightState_s {
	bool valid;
	bool collapsed;
	float projectionPad;
	float projectionScale;
	int fallbackReason;
	int requestedCascades;
	int fallbackCascade;   // -1 none, 4 the whole state
	int wholeLightCascade; // -1 none
	int cascadeCount;      // 1..4
	int atlasGrid;         // cells per side: 1, or 2 with cascades
	int tileSize;
	kaPlane projectedBaseClipPlanes[4];
	float shadowMatrix[16];
	float cascadeSplitDepths[SHADOW_MAP_MAX_CASCADES];
	float cascadeBiasScale[SHADOW_MAP_MAX_CASCADES];
	float texelDepthBias[SHADOW_MAP_MAX_CASCADES];
	float worldTexelSize[SHADOW_MAP_MAX_CASCADES];
	float distantDepthTexelScale[SHADOW_MAP_MAX_CASCADES];
	float sliceNear[SHADOW_MAP_MAX_CASCADES];
	float sliceFar[SHADOW_MAP_MAX_CASCADES];
	float depthRange[SHADOW_MAP_MAX_CASCADES];
	float clipZExtent[SHADOW_MAP_MAX_CASCADES];
	kaPlane projectedClipPlanes[SHADOW_MAP_MAX_CASCADES][4];
	float projectedAtlasRect[SHADOW_MAP_MAX_CASCADES][4]; // x0, y0, x1, y1 in 0..1 of the block
	shadowMapCascadeFit_s cascadeFits[SHADOW_MAP_MAX_CASCADES];
};

extern shadowMapProjectedLightState_s g_projectedShadowMapState;

// Empties a state: one cascade, no whole-light or fallback cascade, identity matrix, far splits.
void R_ShadowMapResetProjectedLightState(shadowMapProjectedLightState_s &state);
// The column-major GL matrix whose rows are plane 0, plane 1, zero and plane 3.
void R_ShadowMapClipPlanesToGLMatrix(const kaPlane planes[4], float out[16]);
