/*
 * Walks the lights of the current view and draws each one's receivers under stencil volumes or
 * shadow maps. RB_ARB2_DrawInteractions may give the whole view to the shared stream or bypass it;
 * otherwise a light's support reason picks DrawStencilShadowedLight or, when zero,
 * DrawShadowMappedLight. Both handle the opaque receivers, then inject the light into the
 * volumetrics, then draw translucent receivers with a looser depth test. They share backEnd, the
 * GL stencil function and the g_shadowMap globals, so the order matters: the translucent step
 * reads what the global pass left behind.
 */
#include "renderer/classic/interactions/ARB2Interactions.h"

#include <GL/glew.h>

#include <algorithm>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/interactions/ARB2InteractionDraw.h"
#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/draw/view/StencilShadow.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/shadows/passes/ShadowMapVolumetricParams.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"
#include "renderer/shadows/reports/ShadowMapReports.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

void (*rb_interactionChainObserver)(const drawSurf_s *chain) = nullptr;
const viewLight_s *rb_interactionLightOnly = nullptr;

namespace {

const uint32_t PROG_STENCIL_SHADOW = 5;
const char STENCIL_SHADOW_LABEL[] = "stencil shadow vertex program";

bool HasShadowVolumes(const viewLight_s *light) {
	return light->globalShadows != nullptr || light->localShadows != nullptr;
}

// Looks at the caster chains rather than the volumes, so a light can count as shadowed even when
// it has no stencil volume at all. The volumetric step of DrawShadowMappedLight relies on this.
bool HasShadowMapCasters(const viewLight_s *light) {
	return light->staticGlobalCasters != nullptr || light->staticLocalCasters != nullptr ||
	       light->dynamicGlobalCasters != nullptr || light->dynamicLocalCasters != nullptr;
}

// Null chains stop here, so callers pass a light's chains untested and the observer is not told of
// chains that draw nothing.
void DrawChain(const drawSurf_s *chain) {
	if (chain == nullptr) {
		return;
	}
	if (rb_interactionChainObserver != nullptr) {
		rb_interactionChainObserver(chain);
	}
	RB_DrawMaterialInteractions(chain);
}

// Binds the stencil shadow program with vertex programs on; a program that will not bind leaves
// them off, so no other program projects the volumes.
bool EnableStencilShadowProgram() {
	glEnable(GL_VERTEX_PROGRAM_ARB);
	if (R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, PROG_STENCIL_SHADOW, STENCIL_SHADOW_LABEL, true)) {
		return true;
	}
	glDisable(GL_VERTEX_PROGRAM_ARB);
	return false;
}


void DrawStencilShadowedLight(const viewLight_s *light, int reason) {
	// The range test guards the array index: zero means the light is mapped, and codes from
	// SHADOW_MAP_SUPPORT_REASONS up have no counter.
	if (reason > 0 && reason < SHADOW_MAP_SUPPORT_REASONS) {
		g_shadowMapStats.stencilReasons[reason]++;
	}
	if (r_shadowMapReport.GetInteger() > 1 && g_shadowMapReportThisFrame) {
		RB_ShadowMapLightReport(light, reason);
	}
	const bool volumes = HasShadowVolumes(light);
	if (volumes) {
		// The scissor must come before the clear, because glClear honours it and would otherwise
		// wipe stencil outside the light's rectangle.
		RB_ScissorToLight(light);
		glClear(GL_STENCIL_BUFFER_BIT);
	} else {
		// Nothing clears the stencil for a light without volumes, so values from an earlier light
		// may remain; GL_ALWAYS keeps them from masking these receivers.
		glStencilFunc(GL_ALWAYS, 128, 255);
	}

	// Local receivers see only the primary volumes; global receivers see both.
	if (r_useShadowVertexProgram.GetBool() &&
	    R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, PROG_STENCIL_SHADOW, STENCIL_SHADOW_LABEL, true)) {
		glEnable(GL_VERTEX_PROGRAM_ARB);
		// The stencil accumulates: globalShadows are in it when the local receivers draw, and
		// localShadows join them, with no clear between, before the global receivers draw. Moving
		// the localShadows pass up would let those volumes darken the local receivers too.
		RB_StencilShadowPass(light->globalShadows);
		DrawChain(light->localInteractions);
		// The interaction drawing leaves its own program bound.
		EnableStencilShadowProgram();
		RB_StencilShadowPass(light->localShadows);
		DrawChain(light->globalInteractions);
		glDisable(GL_VERTEX_PROGRAM_ARB);
	} else {
		RB_StencilShadowPass(light->globalShadows);
		DrawChain(light->localInteractions);
		RB_StencilShadowPass(light->localShadows);
		DrawChain(light->globalInteractions);
	}

	// Sits before the translucent early return, so r_skipTranslucent does not drop the light from
	// the volumetrics.
	RB_Volumetric_GL_InjectLight(light, nullptr, r_shadows.GetBool() && volumes, false);

	if (r_skipTranslucent.GetBool()) {
		return;
	}
	const bool shadowed = r_stencilTranslucentShadows.GetBool() && r_shadows.GetBool() && volumes;
	// GL compares the reference with the stored value, so GL_GEQUAL passes where 128 >= stencil: a
	// pixel holding 128 is lit and one holding 129 is in shadow.
	glStencilFunc(shadowed ? GL_GEQUAL : GL_ALWAYS, 128, 255);
	backEnd.depthFunc = 0; // less-or-equal
	DrawChain(light->translucentInteractions);
	// The next light's opaque receivers expect the equal test, so the looser one must not outlive
	// this chain.
	backEnd.depthFunc = GLS_DEPTH_EQUAL;
}

// Draws all the receivers against the light's volumes and times it; without volumes there is
// nothing to test against, so they are drawn plainly and no time is added.
void StencilFallback(const viewLight_s *light, const drawSurf_s *receivers) {
	if (!HasShadowVolumes(light)) {
		DrawChain(receivers);
		return;
	}
	shadowMapTimedPhase_s phase;
	RB_ShadowMapBeginTimedPhase(phase, light, SHADOW_MAP_PASS_GLOBAL, SHADOW_MAP_PHASE_STENCIL_FALLBACK);
	RB_ShadowMapStencilFallbackFiltered(light->globalShadows, light->localShadows, receivers, nullptr);
	g_shadowMapStats.stencilFallbackMsec += RB_ShadowMapEndTimedPhase(phase);
}

// The caller has checked that the chain is not null and that the global pass left 1 or 2 in
// g_shadowMapGlobalPassMapped. Either the mapped draw succeeds and patches up single surfaces, or
// the whole chain goes to stencil shadows.
void DrawMappedTranslucentReceivers(const viewLight_s *light, bool point) {
	const drawSurf_s *receivers = light->translucentInteractions;
	shadowMapTimedPhase_s phase;
	RB_ShadowMapBeginTimedPhase(phase, light, SHADOW_MAP_PASS_GLOBAL, SHADOW_MAP_PHASE_FRESH_RECEIVERS);
	bool drew = false;
	if (RB_ShadowMapPrepareMappedReceiverStencil(light, SHADOW_MAP_PASS_GLOBAL, g_shadowMapGlobalPassHybrid)) {
		// Value 2 takes the point program and 1 the projected one, which also needs a valid
		// projected state. Each && chain stops at its first failure, so receivers are not
		// submitted without a loaded program.
		if (g_shadowMapGlobalPassMapped == 2) {
			drew = RB_PointShadowMapLoadProgram() && RB_GLSLPointShadowMap_CreateDrawInteractions(receivers);
		} else {
			drew = RB_ShadowMapLoadProgram() && g_projectedShadowMapState.valid &&
			       RB_GLSLShadowMap_CreateDrawInteractions(receivers);
		}
	}
	g_shadowMapStats.receiverMsec += RB_ShadowMapEndTimedPhase(phase);
	if (drew) {
		g_shadowMapStats.mappedTranslucentSubmissions++;
		// A report held back by the global pass is closed on either outcome: with true here, with
		// false on the fallback path below.
		if (g_shadowMapDeferredGlobalReportPending) {
			RB_ShadowMapCompleteDeferredGlobalReceiver(light, point, true);
		}
		RB_ShadowMapTrackWrappedCustomGLSLReceivers(light, SHADOW_MAP_PASS_GLOBAL, receivers);
		RB_ShadowMapDrawReceiverFallbacks(light, SHADOW_MAP_PASS_GLOBAL, light->globalShadows, light->localShadows,
		                                  receivers, true);
		// The filter limits this to surfaces whose receiver preparation failed. A null filter, as
		// on the full fallback, would light the successfully mapped ones a second time.
		if (g_shadowMapMaskPrepareFailures > 0) {
			RB_ShadowMapStencilFallbackFiltered(light->globalShadows, light->localShadows, receivers,
			                                    RB_SurfaceShadowMapReceiverPrepareFailed);
		}
		return;
	}
	// The receivers are never lost: they take stencil shadows, now and in later frames.
	if (g_shadowMapDeferredGlobalReportPending) {
		RB_ShadowMapCompleteDeferredGlobalReceiver(light, point, false);
	}
	RB_ShadowMapMarkStencilFallbackSticky(light);
	RB_ShadowMapBeginTimedPhase(phase, light, SHADOW_MAP_PASS_GLOBAL, SHADOW_MAP_PHASE_STENCIL_FALLBACK);
	RB_ShadowMapStencilFallbackFiltered(light->globalShadows, light->localShadows, receivers, nullptr);
	g_shadowMapStats.stencilFallbackMsec += RB_ShadowMapEndTimedPhase(phase);
}

// The last two counters split the cascaded lights by projection, so together they add up to
// cascadedLights: a cascaded projected light raises one, a cascaded light of another kind the
// other.
void ShadowMapCountCascades(const shadowMapLightClassification_s &c) {
	shadowMapStats_s &s = g_shadowMapStats;
	s.cascadedLights += c.cascaded ? 1 : 0;
	s.projectedCsmAllowed += c.projectedCascadeAllowed ? 1 : 0;
	s.projectedCsmCandidates += c.projectedCascadeCandidate ? 1 : 0;
	s.projectedCsmCascaded += c.cascaded && c.projected ? 1 : 0;
	s.nonProjectedCsm += c.cascaded && !c.projected ? 1 : 0;
}

void DrawShadowMappedLight(const viewLight_s *light) {
	g_shadowMapStats.mappedLights++;
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	const bool point = light->isPoint && !light->isParallel;
	// Parallel wins over point: a light with both flags set counts in class 2, a point light alone
	// in class 1, and everything else in class 0.
	const int lightClass = light->isParallel ? 2 : point ? 1 : 0;
	g_shadowMapStats.lightClasses[lightClass]++;
	// A light with four cascades adds 4; one with a single cascade adds nothing, so the total
	// covers split lights only.
	if (classification.cascadeCount > 1) {
		g_shadowMapStats.cascades += classification.cascadeCount;
	}
	ShadowMapCountCascades(classification);
	if (r_shadowMapReport.GetInteger() > 1 && g_shadowMapReportThisFrame) {
		RB_ShadowMapLightReport(light, 0);
	}

	glStencilFunc(GL_ALWAYS, 128, 255);
	// These globals carry the global pass's outcome to the translucent step, so they are reset for
	// each light; a stale 1 or 2 would send translucent receivers to the maps of the light before.
	g_shadowMapGlobalPassMapped = 0;
	g_shadowMapGlobalPassHybrid = false;
	g_shadowMapDeferredGlobalReportPending = false;

	bool planFlag = false;
	const drawSurf_s *planning = RB_ShadowMapGlobalReceiverPlanningChain(light, planFlag);
	// The local pass gets the global casters and volumes only, with null for the local ones, while
	// the global pass gets both sets. This is the same split the stencil path makes. The global
	// pass must come last, since its result is what the translucent receivers use.
	RB_ShadowMapRunPass(light, SHADOW_MAP_PASS_LOCAL, point, light->staticGlobalCasters, nullptr,
	                    light->dynamicGlobalCasters, nullptr, light->globalShadows, nullptr, light->localInteractions,
	                    false);
	RB_ShadowMapRunPass(light, SHADOW_MAP_PASS_GLOBAL, point, light->staticGlobalCasters, light->staticLocalCasters,
	                    light->dynamicGlobalCasters, light->dynamicLocalCasters, light->globalShadows,
	                    light->localShadows, planning, planFlag);
	if (planFlag && light->globalInteractions != nullptr) {
		RB_ShadowMapDrawReceiverFallbacks(light, SHADOW_MAP_PASS_GLOBAL, light->globalShadows, light->localShadows,
		                                  light->globalInteractions, true);
	}

	volumetricShadowParams_s params;
	const bool ok = RB_ShadowMapVolumetricParams(light, params);
	// A light that has volumes or casters but yields no parameters is passed as null with a true
	// last argument, which sets it apart from an unshadowed light, passed as null and false.
	const bool shadowed = HasShadowVolumes(light) || HasShadowMapCasters(light);
	RB_Volumetric_GL_InjectLight(light, ok ? &params : nullptr, false, shadowed && !ok);

	if (r_skipTranslucent.GetBool()) {
		return;
	}
	backEnd.depthFunc = 0; // less-or-equal
	if (light->translucentInteractions != nullptr) {
		if (r_shadowMapTranslucentReceivers.GetBool()) {
			// Translucent receivers reuse the global pass's map only if that pass produced one.
			// Otherwise they take stencil shadows when r_shadows is on, and are drawn unshadowed
			// when it is off.
			if (g_shadowMapGlobalPassMapped == 1 || g_shadowMapGlobalPassMapped == 2) {
				DrawMappedTranslucentReceivers(light, point);
			} else if (r_shadows.GetBool()) {
				StencilFallback(light, light->translucentInteractions);
			} else {
				DrawChain(light->translucentInteractions);
			}
		} else if (r_shadows.GetBool() && r_stencilTranslucentShadows.GetBool()) {
			StencilFallback(light, light->translucentInteractions);
		} else {
			DrawChain(light->translucentInteractions);
		}
	}
	backEnd.depthFunc = GLS_DEPTH_EQUAL;
}

void DisableTexCoordArray() {
	GL_SelectTexture(0);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

} // namespace

// The light's stencil clear and passes are confined to its rectangle, placed as the walkers place
// surface rectangles: relative to the view's viewport in the current target.
void RB_ScissorToLight(const viewLight_s *light) {
	if (light == nullptr) {
		return;
	}
	// Recorded before the scissor tests, so currentScissor names the light's rectangle even when
	// the GL scissor is left as it was.
	backEnd.currentScissor = light->clipRect;
	if (!r_useScissor.GetBool() || backEnd.viewDef == nullptr) {
		return;
	}
	int x = 0, y = 0;
	// The viewport offset applies only when no render target is set.
	if (backEnd.currentRenderTargets[0] == nullptr) {
		x = tr.viewportOffset[0];
		y = tr.viewportOffset[1];
	}
	// Rectangle edges are inclusive, hence the + 1: with a viewport left of 100 and a light
	// spanning 10 to 19, the scissor starts at 110 and is 10 wide.
	const kaScreenRect &viewport = backEnd.viewDef->viewportRect;
	const kaScreenRect &rect = light->clipRect;
	// An empty rectangle clears nothing; GL would refuse its negative size and clear the last scissor.
	glScissor(x + viewport.left + rect.left, y + viewport.bottom + rect.bottom, std::max(rect.right - rect.left + 1, 0),
	          std::max(rect.top - rect.bottom + 1, 0));
}

void RB_ARB2_DrawInteractions() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	// When the shared stream accepts the view it has taken over all of its lights, so drawing on
	// from here would light the surfaces twice.
	if (r_rendererSharedWorldInteraction.GetBool() && RB_ARB2_OfferSharedInteractionView(view)) {
		RB_Volumetric_GL_DeclineView("shared-interaction-stream");
		return;
	}

	if (glConfig.bypassesInteractions) {
		r_interactionColorMode.ClearModified();
		RB_ShadowMapStatsReset();
		RB_ShadowMapResetDebugOverlay();
		// The flag limits the startup record and the warning to the first bypassed view; the
		// resets and the state restore still run for every one.
		if (!g_arb2InteractionDriverBypassWarned) {
			g_arb2InteractionDriverBypassWarned = true;
			R_RecordRendererStartupPhase(RENDERER_STARTUP_ARB2_DRIVER_BYPASS);
			common->Warning("Apple OpenGL 2.1 compatibility path bypassing ARB2 light interactions to avoid issue #73 "
			                "startup crash; scene lighting is degraded");
		}
		RB_ARB2_RestoreInteractionState(true);
		RB_Volumetric_GL_DeclineView("apple-gl21-corridor");
		return;
	}

	if (r_interactionColorMode.IsModified()) {
		r_interactionColorMode.ClearModified();
		RB_UpdateInteractionColorMode();
	}

	// Interactions feed their coordinates through vertex attributes, so the conventional array is
	// off for the whole light loop and comes back at the end.
	DisableTexCoordArray();
	RB_ShadowMapStatsReset();
	RB_ShadowMapResetDebugOverlay();
	RB_ShadowMapBuildUpdateAdmissions();

	for (const viewLight_s *light = view->lights; light != nullptr; light = light->next) {
		if (rb_interactionLightOnly != nullptr && light != rb_interactionLightOnly) {
			continue;
		}
		// Set before the light is filtered or drawn, because the chain drawing takes its light
		// from backEnd and not from an argument.
		backEnd.vLight = light;
		const kaMaterial *material = light->lightMaterial;
		if (material != nullptr && (material->IsFogLight() || material->IsBlendLight())) {
			continue;
		}
		// With no receivers there is nothing to shade, so the light's shadow work and counters are
		// skipped as well.
		if (light->localInteractions == nullptr && light->globalInteractions == nullptr &&
		    light->translucentInteractions == nullptr) {
			continue;
		}
		RB_ShadowMapAddLightCounters(light);
		const int reason = RB_ShadowMapLightSupportReason(light);
		if (reason != 0) {
			DrawStencilShadowedLight(light, reason);
		} else {
			DrawShadowMappedLight(light);
		}
	}

	// The last light may have left a shadow test in place, which would mask whatever is drawn
	// next, the debug overlay included.
	glStencilFunc(GL_ALWAYS, 128, 255);
	RB_ShadowMapStatsReport();
	if (glConfig.hasGlsl && r_shadowMapDebugOverlay.GetBool() && RB_ShadowMapDebugOverlayLoadProgram()) {
		RB_ShadowMapDebugOverlayDraw();
	}

	const rendererDriverQuirkReport_s *quirks = RendererDriverQuirks_LastReport();
	if (quirks != nullptr && (quirks->flags & RENDERER_QUIRK_DISABLE_ARB2_INTERACTIONS) != 0) {
		RB_ARB2_RestoreInteractionState(false);
		return;
	}
	GL_SelectTexture(0);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}
