#pragma once

#include <cstdint>

#include "lib/math/Vector.h"
#include "renderer/world/view/ScreenRect.h"

class kaDrawVert;
class kaMaterial;
class kaRenderEntityLocal;
class kaRenderLightLocal;
struct drawSurf_s;
struct renderEntity_s;
struct srfTriangles_s;
struct viewEntity_s;
struct viewLight_s;

/*
	Which surfaces a shadow-mapped light draws into its opaque map or its translucent moments, and
	which shadows the level of detail may drop. The rules are small stateless predicates over a
	material, an entity and a light; the interaction code asks them per surface, and the helpers at
	the end link an admitted caster into the view light and fingerprint it.
*/

// The caster policy of one material, built fresh on each query.
struct shadowMapMaterialCasterPolicy_t {
	bool valid;
	bool dedicatedCollision;
	int32_t coverage;
	bool castsShadow;
	bool translucentNoShadows;
	bool gui;
	bool subview;
};

// Why a surface is not a caster; the values index the view light's rejectReasonCounts.
enum shadowMapCasterRejectReason_t {
	SMCR_ADMITTED = 0,
	SMCR_CASTS_NO_SHADOW = 1,
	SMCR_VIEW_RESTRICTED = 2,
	SMCR_DEPTH_HACK = 3,
	SMCR_UNUSED_4 = 4,
	SMCR_POINT_LIGHT_EMITTER = 5,
	SMCR_TRANSLUCENT_DISABLED = 6,
	SMCR_TRANSLUCENT_UNSUPPORTED = 7,
	SMCR_MATERIAL_NO_SHADOWS = 8,
	SMCR_DEDICATED_COLLISION = 9,
	SMCR_GUI = 10,
	SMCR_SUBVIEW = 11,
	SMCR_UNREACHABLE_AREA = 12,
	SMCR_SPECTRUM = 13,
	SMCR_LOD = 14,
	SMCR_COUNT = 15
};
// The reason-count slot of a reason: values outside 0..14 count in slot 0.
inline int R_ShadowMapRejectReasonSlot(int reason) {
	return reason >= 0 && reason < SMCR_COUNT ? reason : 0;
}

shadowMapMaterialCasterPolicy_t R_ShadowMapMaterialCasterPolicyForShader(const kaMaterial *material);
int R_ShadowMapMaterialPolicyRejectReason(const shadowMapMaterialCasterPolicy_t &policy, bool translucentEnabled,
                                          bool momentsSupported);
bool R_ShadowMapPolicyAdmitsOpaqueCaster(const shadowMapMaterialCasterPolicy_t &policy);
bool R_ShadowMapPolicyAdmitsTranslucentCaster(const shadowMapMaterialCasterPolicy_t &policy);
// Checks one policy against its expected admissions and its reasons with translucent casting
// disabled, enabled but unsupported, and supported; a mismatch is printed.
bool R_ShadowMapCasterAdmissionCheck(const char *name, const shadowMapMaterialCasterPolicy_t &policy,
                                     bool expectedOpaque, bool expectedTranslucent, int reasonDisabled,
                                     int reasonUnsupported, int reasonSupported);

// enabled is r_stencilTranslucentShadows.
bool R_TranslucentStencilCasterEligible(const kaMaterial *material, bool enabled);
bool R_ShadowMapShaderCanCastStencilParityTranslucent(const kaMaterial *material);
bool R_TranslucentShadowMapMomentsSupportedForLight(const kaRenderLightLocal *light);
bool R_ShadowMapsNeedPerSurfaceStencilVolumes(const kaRenderLightLocal *light);

// True when the caster must be redrawn rather than cached.
bool R_ShadowMapCasterIsDynamic(const kaRenderEntityLocal *entity, const kaMaterial *material);
// The vertex (and index) caches a caster is drawn from; false when they could not be made.
bool R_EnsureShadowMapCasterCaches(srfTriangles_s *surface, const kaRenderEntityLocal *entity);
// Prepends a caster draw surface, in frame memory, to list.
void R_LinkShadowMapCasterSurf(const drawSurf_s **list, const srfTriangles_s *surface, const viewEntity_s *viewEntity,
                               const renderEntity_s *renderEntity, const kaMaterial *material,
                               const kaScreenRect &scissor);
// Counts a caster into the view light, and a static one into its signature.
void R_RecordShadowMapCaster(viewLight_s *viewLight, const kaRenderEntityLocal *entity, const kaMaterial *material,
                             const srfTriangles_s *surface, bool translucent, bool scissorEmpty);
// True when the surface is the lamp's own glowing geometry, which must not shadow its light.
bool R_ShouldSkipPointLightEmitterCaster(const kaMaterial *material, const srfTriangles_s *surface,
                                         const kaVec3 &localLightOrigin, const kaVec3 &lightRadius);
// The shadow level-of-detail gate; keeps a per-entity hold so a shadow does not flicker.
bool R_ShouldCreateInteractionShadow(kaRenderEntityLocal *entity);
// The position of one vertex: the packed positions, else vertices, else the surface's own.
bool R_GetInteractionSurfacePoint(const srfTriangles_s *surface, const kaDrawVert *vertices, int index, kaVec3 &out);

bool R_ShadowMapCasterAdmissionSelfTest();
bool R_ShadowMapLODAdmissionSelfTest();
bool R_ShadowMapExplicitNoShadowsSelfTest();
