/*
 * Shows intermediate render targets on the window for debugging. Each entry point reads its mode
 * from a cvar, picks a render graph resource by name and packs both into an overlay_s with the
 * program to use. The shared Draw then checks the request, sets the state it needs on the default
 * framebuffer, draws one strip and counts it in the executor's stats. A mode of zero or below, a
 * missing program or an unusable source draws nothing.
 */
#include "renderer/modern/executor/DebugOverlays.h"

#include <GL/glew.h>

#include <algorithm>

#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/executor/ExecutorPrograms.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ExecutorStats.h"
#include "renderer/modern/executor/GBufferPasses.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// One overlay request, filled by position in the three entry points, so a reordered field must be
// reordered there too. The pointers are borrowed for the length of the Draw call.
struct overlay_s {
	const char *scope;
	const char *reason;
	uint32_t program;
	const modernGLFullscreenProgramLocations_s *locations;
	const char *source;
	int mode;
	int32_t *draws;
};

bool SourceUsable(const renderGraphResourceHandle_s *h) {
	return h != nullptr && h->target == GL_TEXTURE_2D && h->texture != 0 && h->ready;
}

void Draw(const overlay_s &o) {
	if (o.mode <= 0 || o.program == 0 || rg_modernGLExecutorVAO == 0) {
		return;
	}
	const renderGraphResourceHandle_s *source = R_RenderGraphResources_FindHandle(o.source);
	if (!SourceUsable(source)) {
		return;
	}
	kaGLDebugScope scope(o.scope, 0);
	// Other code may have changed GL since the cache last tracked it, so the tracking is dropped
	// first; otherwise a setting below could be skipped as already made.
	R_GLStateCache_InvalidateAll(o.reason);
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindFramebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	glReadBuffer(GL_BACK);
	cache.BindVertexArray(rg_modernGLExecutorVAO);
	const int w = std::max(1, glConfig.windowWidth), h = std::max(1, glConfig.windowHeight);
	cache.SetViewport(0, 0, w, h);
	cache.SetScissor(0, 0, w, h);
	cache.SetScissorTestEnabled(false);
	cache.SetDepthTestEnabled(false);
	cache.SetDepthMask(0);
	cache.SetStencilTestEnabled(false);
	cache.SetBlendEnabled(false);
	cache.SetCullFaceEnabled(false);
	cache.SetColorMask(1, 1, 1, 1);
	cache.UseProgram(o.program);
	cache.BindTexture(0, GL_TEXTURE_2D, source->texture);
	if (glBindSampler != nullptr) {
		cache.BindSampler(0, 0);
	}
	glUniform1i(o.locations->texture[0], 0);
	glUniform4f(o.locations->params, float(o.mode), 0, 0, 0);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	(*o.draws)++;
	R_ModernGLExecutor_RecordMetrics(rg_modernGLExecutorStats);
	cache.BindTexture(0, GL_TEXTURE_2D, 0);
	cache.UseProgram(0);
	cache.BindVertexArray(0);
	// Depth writes go back on because glClear leaves the depth buffer alone while the mask is off.
	cache.SetDepthMask(1);
	GL_ClearStateDelta();
}

} // namespace

void R_ModernGLExecutor_DrawDepthDebugOverlay() {
	const int mode = r_rendererModernDepthDebug.GetInteger();
	auto &vd = rg_modernGLExecutorStats.visibleDepth;
	// The shadow view only shows what the depth pass drew into the shadow map this frame.
	const bool shadow = mode >= 2 && vd.shadow > 0;
	Draw({mode >= 2 ? "ModernGLExecutor shadow-depth debug overlay" : "ModernGLExecutor scene-depth debug overlay",
	      "modern depth debug overlay", rg_modernGLExecutorDepthOverlayProgram, &rg_modernGLExecutorDepthOverlayLocations,
	      shadow ? "shadowMap" : "sceneDepth", mode, &vd.overlayDraws});
}

void R_ModernGLExecutor_DrawGBufferDebugOverlay() {
	const int mode = r_rendererModernGBufferDebug.GetInteger();
	auto &gb = rg_modernGLExecutorStats.gbuffer;
	// The clamp keeps the name lookup in range while Draw still gets the raw mode: 3 picks index
	// 2, 9 picks index 3, and 0 picks index 0 but is then turned away by Draw.
	Draw({"ModernGLExecutor G-buffer debug overlay", "modern G-buffer debug overlay",
	      rg_modernGLExecutorGBufferOverlayProgram, &rg_modernGLExecutorGBufferOverlayLocations,
	      rg_modernGLGBufferAttachmentNames[std::clamp(mode, 1, 4) - 1], mode, &gb.overlayDraws});
}

void R_ModernGLExecutor_DrawDeferredDebugOverlay() {
	const int mode = r_rendererModernDeferredDebug.GetInteger();
	auto &df = rg_modernGLExecutorStats.deferred;
	Draw({"ModernGLExecutor deferred resolve debug overlay", "modern deferred resolve debug overlay",
	      rg_modernGLExecutorDeferredOverlayProgram, &rg_modernGLExecutorDeferredOverlayLocations, "deferredLight", mode,
	      &df.overlayDraws});
}
