#pragma once

#include "lib/math/Plane.h"

class kaMaterial;
struct drawSurf_s;
struct shaderStage_t;
struct viewLight_s;

/*
	How a shadow caster is drawn, as pure functions of its model matrix, bounds, geometry, material
	and registers and of the light: which faces reach the map, whether a point-light cube face can
	skip it, whether its cut-out coverage can change or be reproduced by the caster programs, and
	which stage of a blended material throws its translucent shadow. No state and no GL, so the
	front end, the pass signature and the caster drawing may call them from any thread.
*/

// Face choice: 0 both sides (culling off), 1 cull GL_FRONT, 2 cull GL_BACK.
enum {
	SHADOW_CASTER_FACES_BOTH = 0,
	SHADOW_CASTER_CULL_FRONT = 1,
	SHADOW_CASTER_CULL_BACK = 2,
};

// r_shadowMapCasterCulling within its modes 0..4.
int R_ShadowMapCasterCullingMode();
// The faces a caster draws under a culling mode; materialCullType is the material's cull type
// (0 front-sided, 1 back-sided, 2 two-sided).
int R_ShadowMapCasterFaces(int mode, const viewLight_s *light, bool mirrored, bool haveGeometry, bool sealed,
                           const float *modelMatrix, const float *boundsMin, const float *boundsMax,
                           int materialCullType);
// Whether a face choice draws only the faces turned away from the light (the choice for open
// geometry), under the winding the light's projection and the model matrix give.
bool R_ShadowMapCasterFacesTurnedAway(int faces, bool mirrored, const float *modelMatrix);
// Sign of the model matrix's 3x3 determinant (column-major 4x4): +1, -1, or 0 when zero, not
// finite or without a matrix.
int R_ShadowMapCasterTransformWinding(const float *modelMatrix);
// True unless the determinant is finite and positive.
bool R_ShadowMapCasterTransformNeedsTwoSided(const float *modelMatrix);
// Whether the light's origin, in the caster's own space, lies within its bounds; true whenever it
// cannot be judged.
bool R_ShadowMapLightOriginInsideCasterBounds(const viewLight_s *light, const float *modelMatrix,
                                              const float *boundsMin, const float *boundsMax);
// Whether a light projection's clip planes mirror winding, and whether a light's base projection
// does (never for a light drawn into a cube).
bool R_ShadowMapClipPlanesMirrorWinding(const kaPlane planes[4]);
bool R_ShadowMapLightMirrorsCasterWinding(const viewLight_s *light);
// True only when the caster's box, carried into world space by the affine model matrix, lies
// certainly outside the frustum of the light's cube face (0..5); any doubt draws the caster.
bool R_ShadowMapCasterOutsidePointFace(const viewLight_s *light, const float *modelMatrix, const float *boundsMin,
                                       const float *boundsMax, int face);

// Cut-out coverage as the front end records casters: whether it can change over time (the caster
// is then dynamic), and its inputs folded into a caster's static signature.
bool R_ShadowMapCutoutCoverageAnimates(const kaMaterial *material);
int R_ShadowMapCutoutCoverageSignature(const kaMaterial *material, int hash);

// Perforated casters as the back end draws them: whether an enabled alpha-tested stage cannot be
// reproduced by the caster programs, and whether they can draw the surface's coverage.
bool RB_ShadowMapPerforatedCoverageUnreproducible(const drawSurf_s *surf);
bool RB_ShadowMapCanProgramPerforatedCaster(const drawSurf_s *surf);

// How a stage of a blended material throws a translucent shadow.
enum translucentShadowStageMode_t {
	TRANSLUCENT_SHADOW_STAGE_NONE = 0,
	TRANSLUCENT_SHADOW_STAGE_ALPHA = 1,    // alpha blend with an explicit texture
	TRANSLUCENT_SHADOW_STAGE_ADDITIVE = 2, // additive with an explicit texture
	TRANSLUCENT_SHADOW_STAGE_ADDITIVE_REFLECT = 3, // additive with reflect coordinates (GLSL 1.30)
};
translucentShadowStageMode_t RB_TranslucentShadowStageMode(const shaderStage_t *stage);
bool RB_TranslucentShadowStageCanProvideCoverage(const shaderStage_t *stage, const float *registers);
// The stage whose texture gives the material's translucent coverage; null when none can.
const shaderStage_t *RB_FindTranslucentShadowCoverageStage(const kaMaterial *material, const float *registers);
// The stage's colour registers; (1, 1, 1, 1) without a stage or registers.
void RB_TranslucentShadowStageColor(const shaderStage_t *stage, const float *registers, float out[4]);
float RB_TranslucentShadowStageOpacityScale(const shaderStage_t *stage, const float *registers,
                                            translucentShadowStageMode_t mode);
float RB_TranslucentShadowCoverageScale(const shaderStage_t *stage, const float *registers);

// The face choice over fixed projections and cases; prints its pass line or the failing case.
bool R_ShadowMapCasterFacesSelfTest();
