/*
 * Declares the questions that decide which surfaces may cast shadows under a light. A material is
 * first turned into a policy record, and the reject-reason call then judges that record against
 * two feature switches given by the caller. Separate calls cover stencil casters, dynamic casters
 * and moving lights, and others prepare caster caches, link a caster into a list and record it.
 * Most types are only forward declared, so callers need their full definitions elsewhere.
 */
#pragma once

#include "lib/math/Vector.h"
#include "renderer/world/ScreenRect.h"

// The shadow-map caster policy the interactions ask, until its own files land.

class kaMaterial;
class kaRenderEntityLocal;
class kaRenderLightLocal;
struct drawSurf_s;
struct srfTriangles_s;
struct viewEntity_s;
struct viewLight_s;

// No field has an initializer, so a locally declared policy holds indeterminate values until it is
// filled.
struct shadowMapMaterialCasterPolicy_t {
	bool valid;
	bool dedicatedCollision;
	int coverage;
	bool castsShadow;
	bool translucentNoShadows;
	bool gui;
	bool subview;
};

shadowMapMaterialCasterPolicy_t R_ShadowMapMaterialCasterPolicyForShader(const kaMaterial *material);
int R_ShadowMapMaterialPolicyRejectReason(const shadowMapMaterialCasterPolicy_t &policy, bool translucentEnabled,
                                          bool momentsSupported);
bool R_TranslucentStencilCasterEligible(const kaMaterial *material, bool enabled);
bool R_ShadowMapShaderCanCastStencilParityTranslucent(const kaMaterial *material);
bool R_TranslucentShadowMapMomentsSupportedForLight(const kaRenderLightLocal *light);
bool R_ShadowMapCasterIsDynamic(const kaRenderEntityLocal *entity, const kaMaterial *material);
bool R_EnsureShadowMapCasterCaches(srfTriangles_s *surface, const kaRenderEntityLocal *entity);
// The list is passed as the address of its head pointer, so the call can replace the head.
void R_LinkShadowMapCasterSurf(const drawSurf_s **list, const srfTriangles_s *surface, const viewEntity_s *viewEntity,
                               const kaRenderEntityLocal *renderEntity, const kaMaterial *material,
                               const kaScreenRect &scissor);
void R_RecordShadowMapCaster(viewLight_s *viewLight, const kaRenderEntityLocal *entity, const kaMaterial *material,
                             const srfTriangles_s *surface, bool translucent, bool scissorEmpty);
bool R_ShouldSkipPointLightEmitterCaster(const kaMaterial *material, const srfTriangles_s *surface,
                                         const kaVec3 &localLightOrigin, const kaVec3 &lightRadius);
bool R_ShouldCreateInteractionShadow(const kaRenderEntityLocal *entity);
bool R_ShadowMapLightIsMoving(const kaRenderLightLocal *light);
