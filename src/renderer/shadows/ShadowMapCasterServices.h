#pragma once

#include <cstdint>

#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/shadows/planning/ProjectedLightState.h"

class kaMaterial;
class kaRenderLightLocal;
struct viewLight_s;

/*
	What the front end's caster policy asks of the shadow-map system: the identity hash step and the
	cut-out coverage's part in a caster's signature and whether it animates (the live-caster frame
	and the moving-light test are the light planning's). Until the cut-out coverage lands these are
	their least forms (the hash unchanged, false); tests set the answers through
	shadowMapCasterAnswers.
*/
struct shadowMapCasterAnswers_s {
	bool coverageAnimates = false;
};
extern shadowMapCasterAnswers_s shadowMapCasterAnswers;

int R_ShadowMapCutoutCoverageSignature(const kaMaterial *material, int hash);
bool R_ShadowMapCutoutCoverageAnimates(const kaMaterial *material);
// True only when the caster's box, carried into world space by the affine model matrix, lies
// certainly outside the frustum of the light's cube face (0..5); any doubt draws the caster.
bool R_ShadowMapCasterOutsidePointFace(const viewLight_s *light, const float *modelMatrix, const float *boundsMin,
                                       const float *boundsMax, int face);
