/*
 * Draws one prepared view of the shared interaction stream, light by light, and reports the totals
 * to the interaction domain. RB_ARB2_DrawSharedInteractionView sets the stencil and array state,
 * then hands each light to viewDrawer_t, which shadows the local, global and translucent
 * receivers, in that order, by stencil volumes, a shadow map or both. The order matters because
 * later receivers reuse volumes that earlier ones left in the stencil buffer. Shadow maps are not
 * rendered here: mapped receivers look up passes that the preflight made ready. RestoreAfterView
 * then puts back a fixed GL and back-end state.
 */
#include <GL/glew.h>

#include <algorithm>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/classic/interactions/ARB2InteractionDraw.h"
#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/shadows/SharedWorldInteractionStream.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"
#include "renderer/shadows/reports/ShadowMapReports.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Counted while drawing, unlike the prepared view's counts, so the ownership claim compares real
// draws and not plans.
struct drawCounters_t {
	int32_t drawn = 0;
	int32_t volumes = 0;
	int32_t external = 0;
};

// Which stencil volumes the stencil buffer holds for the light being drawn.
struct stencilHolds_t {
	// 0 and 1 are the global and local chains of full stencil shadows, 8 and 9 the same pair for
	// the hybrid supplement. The two pairs never mix, since StencilSetup clears all four flags
	// with the buffer.
	bool volumes0 = false, volumes1 = false, volumes8 = false, volumes9 = false;
};

// GL puts the reference on the left of the comparison, so GL_GEQUAL passes where reference >=
// stored value. With a reference of 128, a pixel still at the cleared 128 is lit and one holding
// 129 is rejected.
void StencilFunc(GLenum func, int reference) { glStencilFunc(func, reference, 255); }

// Starts an empty stencil for the light. The clear value and the full write mask were set once for
// the view, and must still stand here.
void StencilSetup(const rbSharedWorldInteractionGLPreparedLight_s &light, const classicInteractionDomainView_s *view,
                  stencilHolds_t &holds) {
	if (view->useScissor && light.light != nullptr) {
		const int32_t *s = light.light->scissor;
		// The scissor's corners are inclusive, hence the + 1: {10, 20, 109, 59} gives a box 100
		// wide and 40 high. It must be placed before the clear, which GL limits to the scissor
		// box.
		glScissor(view->viewport[0] + s[0], view->viewport[1] + s[1], s[2] - s[0] + 1, s[3] - s[1] + 1);
	}
	glClear(GL_STENCIL_BUFFER_BIT);
	holds = {};
}

class viewDrawer_t {
public:
	viewDrawer_t(rbSharedWorldInteractionGLPreparedView_s &prepared, const classicInteractionDomainView_s *view,
	             const viewDef_s *viewDef)
	    : p(prepared), view(view), viewDef(viewDef), reference(view->stencilReference) {}

	// Needs a light with a non-null domain record. The stencil contents are tracked for this light
	// alone, so nothing carries over from the light before.
	void DrawLight(const rbSharedWorldInteractionGLPreparedLight_s &light) {
		backEnd.vLight = light.light != nullptr ? light.light->viewLight : nullptr;
		stencilHolds_t holds;
		const classicInteractionDomainShadowMode_t *modes = light.light->receiverShadowMode;

		// Local receivers.
		switch (modes[CIDR_LOCAL]) {
		case CIDS_STENCIL:
			StencilSetup(light, view, holds);
			// Local receivers are shadowed by the global chain only. The local chain is added
			// after they are drawn, so that it cannot darken them.
			Volumes(light, CIDC_STENCIL_GLOBAL, holds.volumes0);
			StencilFunc(GL_GEQUAL, reference);
			Plain(light, CIDR_LOCAL);
			break;
		case CIDS_HYBRID:
			StencilSetup(light, view, holds);
			Volumes(light, CIDC_SUPPLEMENT_GLOBAL, holds.volumes8);
			StencilFunc(GL_GEQUAL, reference);
			Mapped(light, CIDR_LOCAL);
			break;
		case CIDS_PROJECTED:
		case CIDS_POINT:
			// A shadow map does all the shadowing here, so the stencil must let every pixel
			// through, whatever volumes it still holds.
			StencilFunc(GL_ALWAYS, reference);
			Mapped(light, CIDR_LOCAL);
			break;
		default:
			StencilFunc(GL_ALWAYS, reference);
			Plain(light, CIDR_LOCAL);
			break;
		}

		// Global receivers.
		switch (modes[CIDR_GLOBAL]) {
		case CIDS_STENCIL:
			// With local receivers also in stencil mode the global chain is already in the buffer
			// and only the local one is added. After any other local mode the buffer is empty or
			// holds supplement volumes, so it is started afresh.
			if (modes[CIDR_LOCAL] != CIDS_STENCIL) {
				StencilSetup(light, view, holds);
				Volumes(light, CIDC_STENCIL_GLOBAL, holds.volumes0);
			}
			Volumes(light, CIDC_STENCIL_LOCAL, holds.volumes1);
			StencilFunc(GL_GEQUAL, reference);
			Plain(light, CIDR_GLOBAL);
			break;
		case CIDS_HYBRID:
			// The same reuse for the supplement chains: hybrid after hybrid adds only the local
			// chain, while hybrid after stencil must first clear the full volumes away.
			if (modes[CIDR_LOCAL] != CIDS_HYBRID) {
				StencilSetup(light, view, holds);
				Volumes(light, CIDC_SUPPLEMENT_GLOBAL, holds.volumes8);
			}
			Volumes(light, CIDC_SUPPLEMENT_LOCAL, holds.volumes9);
			StencilFunc(GL_GEQUAL, reference);
			Mapped(light, CIDR_GLOBAL);
			break;
		case CIDS_PROJECTED:
		case CIDS_POINT:
			StencilFunc(GL_ALWAYS, reference);
			Mapped(light, CIDR_GLOBAL);
			break;
		default:
			StencilFunc(GL_ALWAYS, reference);
			Plain(light, CIDR_GLOBAL);
			break;
		}

		// Translucent receivers.
		switch (modes[CIDR_TRANSLUCENT]) {
		case CIDS_STENCIL:
			// What is left to do depends on both earlier modes. Local stencil, global projected:
			// volumes0 is held and only the local chain is added. Local stencil, global hybrid:
			// the hybrid setup cleared volumes0, so both chains are drawn again.
			TwoChains(light, CIDC_STENCIL_GLOBAL, CIDC_STENCIL_LOCAL, holds);
			StencilFunc(GL_GEQUAL, reference);
			Plain(light, CIDR_TRANSLUCENT);
			break;
		case CIDS_HYBRID:
			TwoChains(light, CIDC_SUPPLEMENT_GLOBAL, CIDC_SUPPLEMENT_LOCAL, holds);
			StencilFunc(GL_GEQUAL, reference);
			Mapped(light, CIDR_TRANSLUCENT);
			break;
		case CIDS_PROJECTED:
		case CIDS_POINT:
			StencilFunc(GL_ALWAYS, reference);
			Mapped(light, CIDR_TRANSLUCENT);
			break;
		default:
			StencilFunc(GL_ALWAYS, reference);
			Plain(light, CIDR_TRANSLUCENT);
			break;
		}
	}

	drawCounters_t counters;

private:
	void Volumes(const rbSharedWorldInteractionGLPreparedLight_s &light, int chain, bool &held) {
		RB_SharedWorldInteractionGLDrawShadowRange(&p, &light, chain, view, viewDef, &counters.volumes,
		                                           &counters.external);
		// Marks the chain as submitted even if it had no casters, so an empty chain is not tried
		// again for the next receiver.
		held = true;
	}

	// The stencil must hold both chains: nothing to do when it does, the second alone when only the
	// first is there, else a fresh stencil with both.
	void TwoChains(const rbSharedWorldInteractionGLPreparedLight_s &light, int first, int second, stencilHolds_t &holds) {
		// These are references into holds, so the reset inside StencilSetup shows through them and
		// Volumes sets the right flag.
		bool &hasFirst = first == CIDC_STENCIL_GLOBAL ? holds.volumes0 : holds.volumes8;
		bool &hasSecond = second == CIDC_STENCIL_LOCAL ? holds.volumes1 : holds.volumes9;
		if (hasFirst && hasSecond) {
			return;
		}
		if (!hasFirst) {
			StencilSetup(light, view, holds);
			Volumes(light, first, hasFirst);
		}
		Volumes(light, second, hasSecond);
	}

	void Plain(const rbSharedWorldInteractionGLPreparedLight_s &light, int receiver) {
		const int first = light.firstPrimitive[receiver];
		const int count = light.numPrimitives[receiver];
		// A first of -1 means the receiver has no primitives. The sum is taken in 64 bits so that
		// it cannot wrap and slip past the bound. Returning before the begin call keeps begin and
		// end paired.
		if (first < 0 || count <= 0 || int64_t(first) + count > p.counts[RBSWI_COUNT_DRAW_PRIMITIVES]) {
			return;
		}
		RB_SharedWorldInteractionGLBeginInteractionState();
		for (int i = first; i < first + count; i++) {
			RB_SharedWorldInteractionGLDrawPrimitive(&p.primitives[i], view, viewDef);
			counters.drawn++;
		}
		// Left on, the interaction programs would shade every fragment of the next volumes, and
		// their attribute arrays would be fetched past the end for the volumes' larger indexes.
		RB_ARB2_EndInteractionChain();
	}

	void Mapped(const rbSharedWorldInteractionGLPreparedLight_s &light, int receiver) {
		// The result is 0 when the map or program cannot be used, which leaves the drawn total
		// short of the prepared count.
		counters.drawn += std::max(0, RB_SharedWorldInteractionGLCommitMappedPass(&p, &light, receiver, view, viewDef));
	}

	rbSharedWorldInteractionGLPreparedView_s &p;
	const classicInteractionDomainView_s *view;
	const viewDef_s *viewDef;
	int reference;
};

void RestoreAfterView() {
	glDisable(GL_POLYGON_OFFSET_FILL);
	if (glConfig.hasDepthBounds) {
		glDisable(GL_DEPTH_BOUNDS_TEST_EXT);
	}
	// At most units 7 to 1 are emptied, going down, so that unit 0 can be selected last.
	const int units = std::min(std::min(glConfig.maxTextureUnits, glConfig.maxTextureImageUnits), 8);
	for (int unit = units - 1; unit >= 1; unit--) {
		GL_SelectTextureNoClient(unit);
		if (globalImages != nullptr) {
			globalImages->BindNull();
		}
	}
	// No unit is -1, so the unit tracked before this point cannot pass for unit 0 in the select
	// that follows.
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	glUseProgramObjectARB(0);
	for (unsigned int attribute = 8; attribute <= 11; attribute++) {
		GL_DisableVertexAttribArray(attribute);
	}
	glDisableClientState(GL_COLOR_ARRAY);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	// With GL_ALWAYS and GL_KEEP the reference affects no pixel, so this fixed 128 need not match
	// the view's own.
	glStencilFunc(GL_ALWAYS, 128, 255);
	glStencilMask(255);
	glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
	GL_Cull(CULL_FRONT);
	backEnd.depthFunc = GLS_DEPTH_EQUAL;
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	RB_ShadowMapStatsReport();
	// Comes last, over the finished lights and the restored state. The overlay's program is loaded
	// only when the cvar asks for it.
	if (glConfig.hasGlsl && r_shadowMapDebugOverlay.GetBool() && RB_ShadowMapDebugOverlayLoadProgram()) {
		RB_ShadowMapDebugOverlayDraw();
	}
}

} // namespace

// Called without a null test, so a replacement must be a real function.
rbSharedWorldInteractionGLRecordOwned_t rbSharedWorldInteractionGLRecordOwned = R_ClassicInteractionDomain_RecordOwned;

bool RB_ARB2_DrawSharedInteractionView(const viewDef_s *viewDef, const classicInteractionDomainView_s *view) {
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	// The same pointers are not enough: the hash also shows whether the record's contents still
	// match what the preflight prepared. This is the only false answer, given before any GL call,
	// so the caller can still fall back.
	if (!p.prepared || viewDef == nullptr || view == nullptr || p.view != view || p.viewDef != viewDef ||
	    view->head.hash != p.viewHash) {
		return false;
	}
	p.drawStarted = true;
	if (!g_firstARB2InteractionHandoffBreadcrumb) {
		g_firstARB2InteractionHandoffBreadcrumb = true;
		R_RecordRendererStartupPhase(RENDERER_STARTUP_FIRST_ARB2_INTERACTION_HANDOFF);
	}
	RB_LogComment("---------- RB_ARB2_DrawSharedInteractionView ----------\n");
	RB_ARB2_ClearEnvParamCache();
	GL_SelectTexture(0);
	glEnableClientState(GL_VERTEX_ARRAY);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	const int reference = view->stencilReference;
	// Every StencilSetup clear uses this value, which is also the reference of the tests, so a
	// pixel no volume touched passes GL_GEQUAL.
	glClearStencil(reference);
	glStencilMask(255);
	glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
	glStencilFunc(GL_ALWAYS, reference, 255);

	viewDrawer_t drawer(p, view, viewDef);
	const int numLights = std::clamp(p.counts[RBSWI_COUNT_LIGHTS], 0, RB_SHARED_INTERACTION_MAX_LIGHTS);
	for (int i = 0; i < numLights; i++) {
		if (p.lights[i].light != nullptr) {
			drawer.DrawLight(p.lights[i]);
		}
	}
	RestoreAfterView();

	const drawCounters_t &c = drawer.counters;
	const bool owned = rbSharedWorldInteractionGLRecordOwned(
	    viewDef, CLASSIC_DOMAIN_GL, c.drawn, p.counts[RBSWI_COUNT_NOOP_PRIMITIVES], p.counts[RBSWI_COUNT_ACTIVE_CASTERS],
	    p.counts[RBSWI_COUNT_NOOP_CASTERS], c.volumes, c.external, p.counts[RBSWI_COUNT_MAP_PASSES],
	    p.counts[RBSWI_COUNT_HYBRID_PASSES]);
	// A refusal only warns, since the lights are already in the frame buffer. In the message,
	// shadowCasters is the active caster count and preloads the external volumes.
	if (!owned) {
		common->Warning("RB_ARB2_DrawSharedInteractionView: GL ownership coverage rejected after committed draw "
		                "(lights=%d surfaces=%d primitives=%d drawn=%d noop=%d shadowCasters=%d shadowNoop=%d "
		                "volumes=%d preloads=%d hash=%llu)",
		                p.counts[RBSWI_COUNT_LIGHTS], p.counts[RBSWI_COUNT_SURFACES], p.counts[RBSWI_COUNT_PRIMITIVES],
		                c.drawn, p.counts[RBSWI_COUNT_NOOP_PRIMITIVES], p.counts[RBSWI_COUNT_ACTIVE_CASTERS],
		                p.counts[RBSWI_COUNT_NOOP_CASTERS], c.volumes, c.external,
		                static_cast<unsigned long long>(p.viewHash));
	}
	// Drawn either way: the classic loop must not draw the view a second time.
	return true;
}

int32_t RB_SharedWorldInteractionGLCommitMappedPass(rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                    const rbSharedWorldInteractionGLPreparedLight_s *light,
                                                    int receiver, const classicInteractionDomainView_s *view,
                                                    const viewDef_s *viewDef) {
	if (prepared == nullptr || light == nullptr || receiver < 0 || receiver >= CLASSIC_INTERACTION_NUM_RECEIVERS) {
		return 0;
	}
	// Translucent receivers sample the global receivers' map.
	const int index = light->mapPass[receiver == CIDR_TRANSLUCENT ? CIDR_GLOBAL : receiver];
	// Covers -1 for no map as well as a pass that never became ready. Nothing is drawn then,
	// rather than drawing the receiver unshadowed.
	if (index < 0 || index >= prepared->counts[RBSWI_COUNT_MAP_PASSES] || !prepared->mapPasses[index].ready) {
		return 0;
	}
	rbSharedWorldInteractionGLPreparedMapPass_s &pass = prepared->mapPasses[index];
	const bool point = pass.point;

	// The pass becomes the map the receiver programs sample.
	if (point) {
		g_activePointShadowMapCache = pass.pointEntry;
		g_pointShadowMapRenderTexture = pass.renderTarget;
		g_pointShadowMapColorImage = pass.pointColorImage;
		g_pointShadowMapDepthImage = pass.pointDepthImage;
	} else {
		g_activeProjectedShadowMapCache = pass.projectedEntry;
		g_shadowMapRenderTexture = pass.renderTarget;
		g_shadowMapDepthImage = pass.depthImage;
		g_shadowMapActiveSlotOriginX = pass.slotX;
		g_shadowMapActiveSlotOriginY = pass.slotY;
		// Without a pass record the projected state keeps its previous value.
		if (pass.pass != nullptr) {
			g_projectedShadowMapState = pass.pass->projectedState;
		}
	}
	// Leaves before the begin call, so there is nothing to end; the active map globals stay set to
	// this pass.
	if (!(point ? RB_PointShadowMapLoadProgram() : RB_ShadowMapLoadProgram())) {
		return 0;
	}
	RB_GLSLShadowReceivers_Begin(point);
	int32_t drawn = 0;
	const int first = light->firstPrimitive[receiver];
	const int count = light->numPrimitives[receiver];
	if (first >= 0 && count > 0 && int64_t(first) + count <= prepared->counts[RBSWI_COUNT_DRAW_PRIMITIVES]) {
		for (int i = first; i < first + count; i++) {
			RB_SharedWorldInteractionGLDrawMappedPrimitive(&prepared->primitives[i], &pass, view, viewDef);
			drawn++;
		}
	}
	RB_GLSLShadowReceivers_End(point);
	// The entry is stamped with this frame even when the receiver had no primitives. A pass with
	// neither entry has nothing to stamp.
	if (pass.pointEntry != nullptr) {
		pass.pointEntry->lastUsedFrame = backEnd.frameCount;
	} else if (pass.projectedEntry != nullptr) {
		pass.projectedEntry->lastUsedFrame = backEnd.frameCount;
	}
	return drawn;
}
