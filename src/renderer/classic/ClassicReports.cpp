/*
 * Prints the state of the shared classic render domains to the console, as text only. Each report
 * reads the statistics its domain already holds, prints a summary line and then walks the domain's
 * views by index, one line per view; the interaction report goes on to lights and their shadow map
 * passes. Per-backend figures come in pairs, GL first and Vulkan second. In the lines, a slash or
 * plus joins related counts under one label, so the order of the arguments is the only thing that
 * tells them apart.
 */
#include "renderer/classic/ClassicReports.h"

#include <GL/glew.h>

#include <initializer_list>

#include "engine/common/Common.h"
#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomain.h"
#include "renderer/classic/domains/specialframe/ClassicSpecialFrameDomain.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomain.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"

namespace {

// Reads the integer value and folds it to 0 or 1, so a cvar set to 2 still prints as requested=1.
int Flag(const kaCVar &cvar) {
	return cvar.GetInteger() != 0 ? 1 : 0;
}

// The type that %llx expects. Printf's variable arguments are not converted to match the format,
// so every hash and handle is cast to it first; with %016llx each fills 16 digits, leading zeros
// included.
typedef unsigned long long ull;

} // namespace

namespace {

// One view's line. The surface and stage come from v.where, the place the pass lookup failed. The
// GL and VK groups each read state/failure/detail/count+count, taken from entry 0 and entry 1 of
// the head's per-backend arrays. The states are cast to int because %d needs a plain int.
void PrintGuiView(int index, const classicGuiDomainView_s &v) {
	const classicDomainViewHead_s &h = v.head;
	common->Printf("Renderer shared classic GUI view[%d]: scene=%d scope=%s ready=%d failure=%s detail=%d guiPass=%s "
	               "surface=%d stage=%d surfaces=%d/%d passes=%d GL=%d/%s/%d/%d+%d VK=%d/%s/%d/%d+%d\n",
	               index, h.sceneIndex, ClassicGuiDomainScope_Name(v.scope), h.ready ? 1 : 0,
	               ClassicGuiDomainFailure_Name(h.failure), h.failureDetail,
	               MaterialResourceGuiPassFailure_Name(v.where.passFailure), v.where.failedSurface, v.where.failedStage,
	               v.drawable, v.surfaces, v.counts.drawPasses, int(h.state[0]),
	               ClassicGuiDomainFailure_Name(h.backendFailure[0]), h.backendDetail[0], h.reported[0][0],
	               h.reported[0][1], int(h.state[1]), ClassicGuiDomainFailure_Name(h.backendFailure[1]),
	               h.backendDetail[1], h.reported[1][0], h.reported[1][1]);
}

void PrintGuiDomain() {
	// The result is dereferenced at once, so the domain must hand out a record even when nothing
	// was prepared; the prepared and valid flags then tell whether the numbers mean anything.
	const classicGuiDomainStats_s &s = *R_ClassicGuiDomain_Stats();
	// surfaces is drawable over total, so 5/7 means five of seven surfaces draw. deform is
	// deformed/completed/empty, and the backend pairs are owned/fallback views.
	common->Printf("Renderer shared classic GUI: rootRequested=%d inWorldRequested=%d prepared=%d valid=%d "
	               "views=%d(root=%d world=%d) ready=%d fallback=%d surfaces=%d/%d noop=%d deform=%d/%d/%d passes=%d "
	               "draw=%d inactive=%d activeNoop=%d hash=%016llx status=%s GL=%d/%d VK=%d/%d\n",
	               Flag(r_rendererSharedGui), Flag(r_rendererSharedInWorldGui), s.head.prepared ? 1 : 0,
	               s.head.valid ? 1 : 0, s.views, s.rootViews, s.inWorldViews, s.readyViews, s.fallbackViews,
	               s.drawableDraws, s.surfaces, s.noopDraws, s.deformedDraws, s.deformCompleted, s.deformEmpty, s.passes,
	               s.counts.drawPasses, s.counts.inactivePasses, s.counts.activeNoopPasses,
	               static_cast<ull>(s.frameHash), s.status, s.coverage[0].ownedViews, s.coverage[0].fallbackViews,
	               s.coverage[1].ownedViews, s.coverage[1].fallbackViews);
	for (int i = 0; i < R_ClassicGuiDomain_NumViews(); i++) {
		PrintGuiView(i, *R_ClassicGuiDomain_ViewByIndex(i));
	}
}

// Takes its failure from v.error instead of the head, since that record also names the draw
// packet, light, receiver and stage where the build stopped. The backend failures still come from
// the head.
void PrintInteractionView(int index, const classicInteractionDomainView_s &v) {
	const classicDomainViewHead_s &h = v.head;
	// A pointer to rows, not a copy: r[0] is the GL row and r[1] the Vulkan row. The line below
	// prints columns 0 to 7 of each, so a row must hold at least eight counts.
	const int32_t(*r)[CLASSIC_DOMAIN_MAX_COUNTS] = h.reported;
	// Grouped counts, in argument order: primitives are draw/noop after the total, which sits
	// under its own place in the list; shadow is lights/casters/active+noop, volumes is
	// own+external, maps is passes+hybrid, and modes is projected+point with the cascaded count
	// following as csm.
	common->Printf("Renderer shared interaction view[%d]: scene=%d pass=%d shadowPass=%d/%d mode=%s ready=%d "
	               "failure=%s detail=%d drawPacket=%d light=%d receiver=%d stage=%d lights=%d surfaces=%d "
	               "primitives=%d/%d noop=%d shadow=%d/%d/%d+%d volumes=%d+%d maps=%d+%d modes=%d+%d csm=%d "
	               "hash=%016llx GL=%d/%s/%d/%d+%d/%d+%d+%d+%d/%d+%d VK=%d/%s/%d/%d+%d/%d+%d+%d+%d/%d+%d\n",
	               index, h.sceneIndex, v.interactionPass, v.stencilShadowPass, v.shadowMapPass,
	               ClassicInteractionDomainShadowMode_Name(v.shadowMode), h.ready ? 1 : 0,
	               ClassicInteractionDomainFailure_Name(v.error.failure), v.error.detail, v.error.drawPacket,
	               v.error.light, v.error.receiver, v.error.stage, v.numLights, v.numSurfaces, v.numPrimitives,
	               v.drawPrimitives, v.noopPrimitives, v.shadowedLights, v.numShadowCasters, v.activeCasters,
	               v.noopCasters, v.shadowVolumes, v.externalVolumes, v.numShadowMapPasses, v.hybridPasses,
	               v.projectedPasses, v.pointPasses, v.cascadedPasses, static_cast<ull>(h.hash), int(h.state[0]),
	               ClassicInteractionDomainFailure_Name(h.backendFailure[0]), h.backendDetail[0], r[0][0], r[0][1],
	               r[0][2], r[0][3], r[0][4], r[0][5], r[0][6], r[0][7], int(h.state[1]),
	               ClassicInteractionDomainFailure_Name(h.backendFailure[1]), h.backendDetail[1], r[1][0], r[1][1],
	               r[1][2], r[1][3], r[1][4], r[1][5], r[1][6], r[1][7]);
}

void PrintInteractionPass(int viewIndex, const classicInteractionDomainShadowMapPass_s &p) {
	// Light class 1 reports a fixed 6 and its projectedState is not consulted; the other classes
	// report the cascade count stored there. A class 1 pass therefore prints cascades=6 even if
	// that stored count is 1.
	const int cascades = p.lightClass == 1 ? 6 : p.projectedState.cascadeCount;
	// casters is map+supplement, and features prints four switches as 0 or 1, so 1+0+1+0 means the
	// first and third are on.
	common->Printf("Renderer shared interaction map view[%d] light=%d receiver=%s mode=%s class=%s cascades=%d "
	               "alias=%d plan=%016llx generation=%u casters=%d+%d features=%d+%d+%d+%d hash=%016llx\n",
	               viewIndex, p.light, ClassicInteractionDomainReceiver_Name(p.receiver),
	               ClassicInteractionDomainShadowMode_Name(p.mode), R_ShadowMapLightClassName(p.lightClass), cascades,
	               p.alias ? 1 : 0, static_cast<ull>(p.planHandle), p.generation, p.mapCasters, p.supplementCasters,
	               p.features[0] ? 1 : 0, p.features[1] ? 1 : 0, p.features[2] ? 1 : 0, p.features[3] ? 1 : 0,
	               static_cast<ull>(p.hash));
}

} // namespace

// Prints the frame summary, then goes from view to light to receiver, so each map line follows the
// line of the view it belongs to. Unlike the GUI summary, the backend groups have a third number,
// the mismatches.
void R_ClassicInteractionDomain_PrintGfxInfo() {
	const classicInteractionDomainStats_s &s = *R_ClassicInteractionDomain_Stats();
	const classicDomainCoverage_s &gl = *R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	const classicDomainCoverage_s &vk = *R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN);
	// stages reads total/active+inactive/alpha-tested: 6/4+2/1 is six light stages, four of them
	// active, with one alpha-tested. The receivers and deform triples are printed straight from
	// their arrays in index order.
	common->Printf("Renderer shared interaction: requested=%d prepared=%d valid=%d views=%d ready=%d fallback=%d "
	               "lights=%d surfaces=%d primitives=%d draw=%d noop=%d shadow=%d/%d/%d+%d volumes=%d+%d maps=%d+%d "
	               "modes=%d+%d csm=%d stages=%d/%d+%d/%d receivers=%d/%d/%d deform=%d/%d/%d hash=%016llx status=%s "
	               "GL=%d/%d/%d VK=%d/%d/%d\n",
	               Flag(r_rendererSharedWorldInteraction), s.head.prepared ? 1 : 0, s.head.valid ? 1 : 0,
	               s.consideredViews, s.readyViews, s.fallbackViews, s.lights, s.surfaces, s.primitives,
	               s.drawPrimitives, s.noopPrimitives, s.shadowedLights, s.shadowCasters, s.activeCasters,
	               s.noopCasters, s.shadowVolumes, s.externalVolumes, s.shadowMapPasses, s.hybridPasses,
	               s.projectedPasses, s.pointPasses, s.cascadedPasses, s.lightStages, s.activeLightStages,
	               s.inactiveLightStages, s.alphaTestedStages, s.receiverSurfaces[0], s.receiverSurfaces[1],
	               s.receiverSurfaces[2], s.deformSurfaces[0], s.deformSurfaces[1], s.deformSurfaces[2],
	               static_cast<ull>(s.frameHash), s.status, gl.ownedViews, gl.fallbackViews, gl.mismatches,
	               vk.ownedViews, vk.fallbackViews, vk.mismatches);
	const int numViews = R_ClassicInteractionDomain_NumViews();
	for (int i = 0; i < numViews; i++) {
		const classicInteractionDomainView_s *view = R_ClassicInteractionDomain_ViewByIndex(i);
		PrintInteractionView(i, *view);
		// A failed view's lights are not given out (and its passes were rolled back).
		for (int l = 0; l < view->numLights; l++) {
			const classicInteractionDomainLight_s *light = R_ClassicInteractionDomain_ViewLight(view, l);
			// The null test sits in the loop condition, so a light that is not given out skips
			// both receivers and the walk moves on to the next light. Moving it into the body
			// after the pass lookup would hand that lookup a null light.
			for (int receiver = 0; light != nullptr && receiver < 2; receiver++) {
				const classicInteractionDomainShadowMapPass_s *pass =
				    R_ClassicInteractionDomain_LightShadowMapPass(light, receiver);
				// A light need not have a map pass for both receivers; a missing one prints
				// nothing.
				if (pass != nullptr) {
					PrintInteractionPass(i, *pass);
				}
			}
		}
	}
}

// Follows the same summary-then-views pattern, but its coverage is a record type of its own, from
// which just the owned and fallback views are printed.
void R_ClassicWorldAmbientDomain_PrintGfxInfo() {
	const classicWorldAmbientDomainStats_s &s = *R_ClassicWorldAmbientDomain_Stats();
	const classicWorldAmbientDomainBackendCoverage_s &gl = *R_ClassicWorldAmbientDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	const classicWorldAmbientDomainBackendCoverage_s &vk =
	    *R_ClassicWorldAmbientDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN);
	common->Printf("Renderer shared world ambient: requested=%d prepared=%d valid=%d views=%d ready=%d fallback=%d "
	               "surfaces=%d/%d noop=%d deform=%d/%d/%d passes=%d draw=%d pre=%d post=%d inactive=%d activeNoop=%d "
	               "hash=%016llx status=%s GL=%d/%d VK=%d/%d\n",
	               Flag(r_rendererSharedWorldAmbient), s.head.prepared ? 1 : 0, s.head.valid ? 1 : 0, s.views,
	               s.readyViews, s.fallbackViews, s.drawableDraws, s.surfaces, s.noopDraws, s.deformedDraws,
	               s.deformCompleted, s.deformEmpty, s.passes, s.drawPasses, s.preFogDrawPasses, s.postFogDrawPasses,
	               s.inactivePasses, s.activeNoopPasses, static_cast<ull>(s.frameHash), s.status, gl.ownedViews,
	               gl.fallbackViews, vk.ownedViews, vk.fallbackViews);
	const int numViews = R_ClassicWorldAmbientDomain_NumViews();
	for (int i = 0; i < numViews; i++) {
		const classicWorldAmbientDomainView_s &v = *R_ClassicWorldAmbientDomain_ViewByIndex(i);
		const classicDomainViewHead_s &h = v.head;
		const int32_t(*r)[CLASSIC_DOMAIN_MAX_COUNTS] = h.reported;
		// The source class is looked up just for the one failure it explains. With other outcomes
		// the line says "none", so the field keeps its place and a class value that does not apply
		// is not shown as a cause.
		const char *sourceClass = h.failure == CWAF_SOURCE_SURFACE_FALLBACK
		                              ? ClassicWorldAmbientDomainSourceSurface_Name(v.sourceClass)
		                              : "none";
		// The last three numbers of each backend group are pre-fog+post-fog/noop passes. They are
		// picked by the CWAC_ indices, so the line keeps its meaning if the order of the counts
		// changes, as long as those names move along with it.
		common->Printf("Renderer shared world ambient view[%d]: scene=%d ready=%d failure=%s detail=%d sourceClass=%s "
		               "surface=%d stage=%d worldPass=%s eval=%d hash=%016llx GL=%d/%s/%d/%d+%d/%d "
		               "VK=%d/%s/%d/%d+%d/%d\n",
		               i, h.sceneIndex, h.ready ? 1 : 0, ClassicWorldAmbientDomainFailure_Name(h.failure),
		               h.failureDetail, sourceClass, v.where.failedSurface, v.where.failedStage,
		               MaterialResourceWorldPassFailure_Name(v.where.passFailure), int(v.where.evaluationStatus),
		               static_cast<ull>(h.hash), int(h.state[0]), ClassicWorldAmbientDomainFailure_Name(h.backendFailure[0]),
		               h.backendDetail[0], r[0][CWAC_PRE_FOG_DRAW_PASSES], r[0][CWAC_POST_FOG_DRAW_PASSES],
		               r[0][CWAC_NOOP_PASSES], int(h.state[1]), ClassicWorldAmbientDomainFailure_Name(h.backendFailure[1]),
		               h.backendDetail[1], r[1][CWAC_PRE_FOG_DRAW_PASSES], r[1][CWAC_POST_FOG_DRAW_PASSES],
		               r[1][CWAC_NOOP_PASSES]);
	}
}

// Prints three layers: the frame, one line per backend, then the views. Its labels differ from the
// other reports here: the lines start with classicFogBlendDomain, and the view line spells out
// Vulkan where the others use VK, so a text search for one form misses the other.
void R_ClassicFogBlendDomain_PrintGfxInfo() {
	const classicFogBlendDomainStats_s &s = *R_ClassicFogBlendDomain_Stats();
	// Also shows the overflow flag, which the other summaries in these functions leave out. The
	// counts run from lights through surfaces and stages down to primitives.
	common->Printf("classicFogBlendDomain requested=%d prepared=%d frameValid=%d overflow=%d status=%s views=%d "
	               "ready=%d fallback=%d lights=%d fog=%d blend=%d noopLights=%d surfaces=%d global=%d local=%d "
	               "deformReceivers=%d stages=%d active=%d inactive=%d noopStages=%d primitives=%d fogReceivers=%d "
	               "fogCaps=%d blendDraws=%d noop=%d textures=%d hash=%016llx\n",
	               Flag(r_rendererSharedWorldFogBlend), s.head.prepared ? 1 : 0, s.head.valid ? 1 : 0,
	               s.head.overflow ? 1 : 0, s.status, s.views, s.ready, s.fallback, s.lights, s.fog, s.blend,
	               s.noopLights, s.surfaces, s.global, s.local, s.deformReceivers, s.stages, s.active, s.inactive,
	               s.noopStages, s.primitives, s.fogReceivers, s.fogCaps, s.blendDraws, s.noop, s.textures,
	               static_cast<ull>(s.frameHash));
	// Covers each backend in turn, so an added backend gets its line here without a change,
	// whereas the view lines below name GL and Vulkan explicitly and would need a new group.
	for (int backend = 0; backend < CLASSIC_DOMAIN_NUM_BACKENDS; backend++) {
		const classicFogBlendDomainBackendCoverage_s &c = *R_ClassicFogBlendDomain_BackendCoverage(backend);
		// The owned work counts come from ownedSums by CFBC_ index; mismatches, duplicate and
		// untracked are separate members of the coverage record.
		common->Printf("classicFogBlendDomain backend=%s ownedViews=%d fallbackViews=%d ownedFogReceivers=%d "
		               "ownedFogCaps=%d ownedBlend=%d ownedNoops=%d ownedNoopStages=%d ownedNoopLights=%d "
		               "mismatches=%d duplicate=%d untracked=%d\n",
		               ClassicFogBlendDomainBackend_Name(backend), c.ownedViews, c.fallbackViews,
		               c.ownedSums[CFBC_FOG_RECEIVERS], c.ownedSums[CFBC_FOG_CAPS], c.ownedSums[CFBC_BLEND_DRAWS],
		               c.ownedSums[CFBC_NOOP_PRIMITIVES], c.ownedSums[CFBC_NOOP_STAGES], c.ownedSums[CFBC_NOOP_LIGHTS],
		               c.mismatches, c.duplicate, c.untracked);
	}
	const int numViews = R_ClassicFogBlendDomain_NumViews();
	for (int i = 0; i < numViews; i++) {
		const classicFogBlendDomainView_s &v = *R_ClassicFogBlendDomain_ViewByIndex(i);
		// Held by value, so both backends' results stay available side by side for the single
		// print below.
		const classicFogBlendDomainBackendView_s gl = R_ClassicFogBlendDomain_BackendView(&v, CLASSIC_DOMAIN_GL);
		const classicFogBlendDomainBackendView_s vk = R_ClassicFogBlendDomain_BackendView(&v, CLASSIC_DOMAIN_VULKAN);
		const classicFogBlendBuildError_s &e = v.error;
		// lights is total/fog+blend and stages is total/active+inactive: lights=3/1+2 is one fog
		// light and two blend lights. The failure and its position come from v.error, while
		// readiness and the hash come from the head.
		common->Printf("classicFogBlendDomain view[%d] scene=%d pass=%d ready=%d failure=%s detail=%d drawPacket=%d "
		               "light=%d receiver=%d stage=%d lights=%d/%d+%d surfaces=%d stages=%d/%d+%d primitives=%d "
		               "drawable=%d fogReceivers=%d fogCaps=%d blendDraws=%d noop=%d noopStages=%d noopLights=%d "
		               "hash=%016llx GL=%d/%s/%d Vulkan=%d/%s/%d\n",
		               i, v.head.sceneIndex, v.passIndex, v.head.ready ? 1 : 0,
		               ClassicFogBlendDomainFailure_Name(e.failure), e.detail, e.drawPacket, e.light, e.receiver,
		               e.stage, v.numLights, v.fogLights, v.blendLights, v.numSurfaces, v.numStages, v.activeStages,
		               v.inactiveStages, v.numPrimitives, v.drawablePrimitives, v.fogReceivers, v.fogCaps,
		               v.blendDraws, v.noopPrimitives, v.noopStages, v.noopLights, static_cast<ull>(v.head.hash),
		               int(gl.state), ClassicFogBlendDomainFailure_Name(gl.failure), gl.detail, int(vk.state),
		               ClassicFogBlendDomainFailure_Name(vk.failure), vk.detail);
	}
}

// Runs the reports in a fixed order, which is the order they appear in the console output. The GUI
// report is local to these functions and is reached just through this call; the others can also be
// called one at a time.
void R_ClassicDomains_PrintGfxInfo() {
	PrintGuiDomain();
	R_ClassicCinematicPostDomain_PrintGfxInfo();
	R_ClassicSpecialFrameDomain_PrintGfxInfo();
	R_ClassicWorldAmbientDomain_PrintGfxInfo();
	R_ClassicInteractionDomain_PrintGfxInfo();
	R_ClassicFogBlendDomain_PrintGfxInfo();
	R_ClassicSubviewDomain_PrintGfxInfo();
}
