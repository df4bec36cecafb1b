#pragma once

#include <cstdint>

#include "renderer/shadows/planning/ProjectedLightState.h"

class kaMaterial;
class kaRenderLightLocal;
struct viewLight_s;

/*
	What the front end's caster policy asks of the shadow-map system: the
	cut-out coverage's part in a caster's signature and whether it animates, the frame from which a
	caster counts as live, and whether a light is moving. Until the shadow-map renderer lands these
	are their least forms (a plain FNV step, the hash unchanged, false, 0, false); tests set the
	answers through shadowMapCasterAnswers.
*/
struct shadowMapCasterAnswers_s {
	bool coverageAnimates = false;
	int liveCasterSinceFrame = 0;
	bool lightIsMoving = false;
};
extern shadowMapCasterAnswers_s shadowMapCasterAnswers;

int R_ShadowMapCutoutCoverageSignature(const kaMaterial *material, int hash);
bool R_ShadowMapCutoutCoverageAnimates(const kaMaterial *material);
int R_ShadowMapLiveCasterSinceFrame();
bool R_ShadowMapLightIsMoving(const kaRenderLightLocal *light, int frame);
// True only when the caster's box, carried into world space by the affine model matrix, lies
// certainly outside the frustum of the light's cube face (0..5); any doubt draws the caster.
bool R_ShadowMapCasterOutsidePointFace(const viewLight_s *light, const float *modelMatrix, const float *boundsMin,
                                       const float *boundsMax, int face);
