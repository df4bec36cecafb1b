#include <new>

#include "renderer/system/RenderStandIns.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrameData.h"
#include "renderer/world/RenderView.h"
#include "renderer/world/RenderWorldLocal.h"

/*
	The view pipeline's steps whose surfaces, pruning, subviews and demo records are not built yet.
	Each is named where R_RenderView calls it and does nothing but say it was reached.
*/

void R_AddEffectSurfaces() { R_StandInReached("R_AddEffectSurfaces"); }

bool R_GenerateSubViews() {
	R_StandInReached("R_GenerateSubViews");
	return false;
}

void RB_DrawPortalFades(const viewDef_s *, const portalFadeSide_s *, int) { R_StandInReached("RB_DrawPortalFades"); }

void RB_DrawPortalLineLoop(const viewDef_s *, const kaWinding &, const float[3]) {
	R_StandInReached("RB_DrawPortalLineLoop");
}

void kaRenderWorldLocal::WriteVisibleDefs(const viewDef_s *) { R_StandInReached("WriteVisibleDefs"); }

bool R_PreciseCullSurface(const drawSurf_s *, kaBounds &ndcBounds) {
	R_StandInReached("R_PreciseCullSurface");
	ndcBounds.Clear();
	return false;
}

void R_RenderGuiSurf(kaUserInterface *, const drawSurf_s *, int) {
	R_StandInReached("R_RenderGuiSurf");
}

// The shadow-map caster policy's least forms until its files land: materials cast opaque shadows
// unless they are noShadows or translucent, casters are static and every gate admits.
#include "renderer/materials/Material.h"
#include "renderer/world/CasterPolicyPending.h"
#include "renderer/world/ViewEntities.h"
#include "renderer/world/ViewRecords.h"

shadowMapMaterialCasterPolicy_t R_ShadowMapMaterialCasterPolicyForShader(const kaMaterial *material) {
	shadowMapMaterialCasterPolicy_t policy = {};
	if (material == nullptr) {
		return policy;
	}
	const int flags = material->GetMaterialFlags();
	policy.valid = true;
	policy.coverage = material->Coverage();
	policy.castsShadow = (flags & MTL_FORCE_SHADOWS) != 0 || (flags & MTL_NO_SHADOWS) == 0;
	policy.translucentNoShadows = (flags & MTL_EXPLICIT_NO_SHADOWS) != 0 && (flags & MTL_FORCE_SHADOWS) == 0;
	policy.gui = material->HasGui();
	policy.subview = material->HasSubview();
	return policy;
}

int R_ShadowMapMaterialPolicyRejectReason(const shadowMapMaterialCasterPolicy_t &policy, bool translucentEnabled,
                                          bool momentsSupported) {
	if (!policy.valid) {
		return 0;
	}
	if (policy.gui) {
		return 10;
	}
	if (policy.subview) {
		return 11;
	}
	if (policy.translucentNoShadows) {
		return 8;
	}
	if (policy.coverage != COVERAGE_TRANSLUCENT) {
		return policy.castsShadow ? 0 : 8;
	}
	return !translucentEnabled ? 6 : momentsSupported ? 0 : 7;
}

bool R_TranslucentStencilCasterEligible(const kaMaterial *, bool) { return false; }
bool R_ShadowMapShaderCanCastStencilParityTranslucent(const kaMaterial *) { return false; }
bool R_TranslucentShadowMapMomentsSupportedForLight(const kaRenderLightLocal *) { return false; }
bool R_ShadowMapCasterIsDynamic(const kaRenderEntityLocal *, const kaMaterial *) { return false; }
bool R_EnsureShadowMapCasterCaches(srfTriangles_s *surface, const kaRenderEntityLocal *) { return surface != nullptr; }

void R_LinkShadowMapCasterSurf(const drawSurf_s **list, const srfTriangles_s *surface, const viewEntity_s *viewEntity,
                               const kaRenderEntityLocal *, const kaMaterial *material, const kaScreenRect &scissor) {
	drawSurf_s *surf = new (R_FrameAlloc(static_cast<int>(sizeof(drawSurf_s)))) drawSurf_s;
	surf->triangles = surface;
	surf->entity = viewEntity != nullptr ? viewEntity : (tr.viewDef != nullptr ? &tr.viewDef->worldEntity : nullptr);
	surf->surfMaterial = material;
	surf->clipRect = scissor;
	surf->nextInChain = *list;
	*list = surf;
}

void R_RecordShadowMapCaster(viewLight_s *viewLight, const kaRenderEntityLocal *, const kaMaterial *material,
                             const srfTriangles_s *, bool translucent, bool scissorEmpty) {
	viewLight->casterCount++;
	if (material != nullptr && material->Coverage() == COVERAGE_PERFORATED) {
		viewLight->perforatedCasterCount++;
	}
	if (translucent) {
		viewLight->translucentCasterCount++;
	}
	viewLight->staticCasterCount++;
	if (scissorEmpty) {
		viewLight->offScissorCasterCount++;
	}
}

bool R_ShouldSkipPointLightEmitterCaster(const kaMaterial *, const srfTriangles_s *, const kaVec3 &, const kaVec3 &) {
	return false;
}
bool R_ShouldCreateInteractionShadow(const kaRenderEntityLocal *) { return true; }
bool R_ShadowMapLightIsMoving(const kaRenderLightLocal *) { return false; }

// The polytope intersection scissor until it is built: the light's own scissor.
kaScreenRect R_CalcIntersectionScissor(const kaRenderLightLocal *light, const kaRenderEntityLocal *,
                                       const viewDef_s *) {
	R_StandInReached("R_CalcIntersectionScissor");
	kaScreenRect rect;
	rect.Clear();
	if (light != nullptr && light->viewLight != nullptr) {
		rect = light->viewLight->clipRect;
	}
	return rect;
}
