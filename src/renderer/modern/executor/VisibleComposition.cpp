/*
 * Merges the deferred and forward results into one hybrid colour texture and copies that onto a
 * destination, either the current render target or the window.
 * R_ModernGLExecutor_ComposeVisibleSceneToTarget does the work and the two short entry points
 * below it choose its flags: one for the post passes, one for the frame end. They share the
 * modernVisible part of rg_modernGLExecutorStats, whose composedFlag lets a second call in the
 * frame add just the GUI and a status. All gates stand before the first GL call, so a refused
 * composition draws nothing. State changes go through the GL state cache, which has to be
 * invalidated wherever raw GL or other code may have changed what it remembers.
 */
#include "renderer/modern/executor/VisibleComposition.h"

#include <GL/glew.h>

#include <algorithm>

#include "lib/strings/Str.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorPrograms.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/view/ViewRecords.h"

namespace compositionLocal {

// A null status is stored as an empty string, and a long one is cut to the size of the field.
void SetCompositionStatus(modernGLExecutorStats_s &s, const char *status) {
	kaStr::Copynz(s.status, status != nullptr ? status : "", sizeof(s.status));
}

const renderGraphResourceHandle_s *Find(const char *name) { return rg_modernGLOwnershipSources.findHandle(name); }

// A colour 2D texture with a texture object, or null.
const renderGraphResourceHandle_s *ColorTexture(const char *name) {
	const renderGraphResourceHandle_s *h = Find(name);
	return h != nullptr && h->type == RG_RESOURCE_COLOR && h->target == GL_TEXTURE_2D && h->texture != 0 ? h : nullptr;
}

// What the depth passes call depth-ready, through the same lookup as the other resources.
const renderGraphResourceHandle_s *DepthReady(const char *name) {
	const renderGraphResourceHandle_s *h = Find(name);
	const bool depth = h != nullptr && (h->type == RG_RESOURCE_DEPTH_STENCIL || h->type == RG_RESOURCE_DEPTH);
	return depth && h->target == GL_TEXTURE_2D && h->texture != 0 && h->framebuffer != 0 && h->ready ? h : nullptr;
}

// State for a full-screen pass: no test, blend or cull may drop or mix a pixel. It has to be set
// before a clear as well, because glClear obeys the scissor test and the colour mask. The depth
// mask stays off afterwards until UnbindCompositeState turns it on again.
void DisabledState(kaGLStateCache &cache, int x, int y, int w, int h) {
	cache.SetViewport(x, y, w, h);
	cache.SetScissor(x, y, w, h);
	cache.SetScissorTestEnabled(false);
	cache.SetDepthTestEnabled(false);
	cache.SetDepthMask(0);
	cache.SetStencilTestEnabled(false);
	cache.SetBlendEnabled(false);
	cache.SetCullFaceEnabled(false);
	cache.SetColorMask(1, 1, 1, 1);
}

// The one way out for a composition that was armed but cannot run. It hands the passes back,
// counts the fallback, and records the metrics last so that they include both the counters and the
// status. composedFlag stays false. The resource flag separates missing programs or textures from
// refusals decided by the readiness checks.
void FailComposition(modernGLExecutorStats_s &s, const char *reason, const char *status, bool resource) {
	R_ModernGLExecutor_FailClosedPassOwnership(s, reason);
	s.modernVisible.fallback++;
	if (resource) {
		s.modernVisible.resourceFallback++;
	}
	SetCompositionStatus(s, status);
	R_ModernGLExecutor_RecordMetrics(s);
}

struct destination_s {
	kaRenderTexture *renderTexture; // null: the default framebuffer
	uint32_t framebuffer;
	int x, y, w, h;
};

// Falls back to the default framebuffer when no render target is current or its device handle
// cannot be made. Sizes are held to at least 1, so a minimised window or an inverted rectangle
// still gives a valid viewport.
destination_s Destination(bool toRenderTarget, bool viewRectangle) {
	destination_s d{nullptr, 0, 0, 0, std::max(1, glConfig.windowWidth), std::max(1, glConfig.windowHeight)};
	kaRenderTexture *current = backEnd.currentRenderTargets[0];
	if (toRenderTarget && current != nullptr && current->EnsureDeviceHandle() && current->GetDeviceHandle() != 0) {
		d.renderTexture = current;
		d.framebuffer = current->GetDeviceHandle();
	}
	if (viewRectangle && backEnd.viewDef != nullptr) {
		// Both edges of the rectangle belong to it, hence the + 1: left 0 and right 639 give a
		// width of 640.
		const kaScreenRect &v = backEnd.viewDef->viewportRect;
		d.x = v.left;
		d.y = v.bottom;
		d.w = std::max(1, v.right - v.left + 1);
		d.h = std::max(1, v.top - v.bottom + 1);
		// The viewport offset applies to the window alone; a render target is addressed from its
		// own origin.
		if (d.renderTexture == nullptr) {
			d.x += tr.viewportOffset[0];
			d.y += tr.viewportOffset[1];
		}
	}
	return d;
}

// GL_BACK names a buffer of the default framebuffer, while a framebuffer object needs an
// attachment. Draw and read buffers belong to the bound framebuffer, so the bind comes first.
void BindDestination(const destination_s &d) {
	R_GLStateCache().BindFramebuffer(GL_FRAMEBUFFER, d.framebuffer);
	const GLenum buffer = d.renderTexture == nullptr ? GL_BACK : GL_COLOR_ATTACHMENT0;
	glDrawBuffer(buffer);
	glReadBuffer(buffer);
}

// The scene depth onto the destination, so post passes tell geometry from sky. A multisampled side
// takes a blit only between rectangles of the same size.
void HandOffDepth(modernGLExecutorStats_s &s, const destination_s &d, const renderGraphResourceHandle_s &depth) {
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindFramebuffer(GL_FRAMEBUFFER, d.framebuffer);
	// GL_SAMPLES answers for the framebuffer bound for drawing, which is why the destination is
	// bound just above. On the early return below it simply stays bound, and the caller binds the
	// destination again in any case.
	GLint samples = 0;
	glGetIntegerv(GL_SAMPLES, &samples);
	const bool single = samples <= 1 && depth.samples <= 1;
	if (!single && (d.w != depth.width || d.h != depth.height)) {
		return;
	}
	cache.BindFramebuffer(GL_READ_FRAMEBUFFER, depth.framebuffer);
	cache.BindFramebuffer(GL_DRAW_FRAMEBUFFER, d.framebuffer);
	// The blit moves depth alone, so neither side needs a colour buffer. This leaves the
	// destination with draw buffer GL_NONE, and nothing would be drawn into it until
	// BindDestination selects one again.
	glReadBuffer(GL_NONE);
	glDrawBuffer(GL_NONE);
	// Between single-sampled sides this may also scale, for example from a 1280x720 scene to a
	// 640x360 rectangle. A depth blit accepts no filter but GL_NEAREST.
	glBlitFramebuffer(0, 0, depth.width, depth.height, d.x, d.y, d.x + d.w, d.y + d.h, GL_DEPTH_BUFFER_BIT,
	                  GL_NEAREST);
	s.modernVisible.depthCopies++;
	R_GLStateCache_InvalidateAll("modern visible depth handoff");
}

// Undoes what the quad and DisabledState leave behind: the three texture units, the samplers, the
// program, the vertex array and the depth mask. With the depth mask left off, a later depth clear
// would have no effect.
void UnbindCompositeState() {
	kaGLStateCache &cache = R_GLStateCache();
	for (int unit = 0; unit < 3; unit++) {
		cache.BindTexture(unit, GL_TEXTURE_2D, 0);
		if (glBindSampler != nullptr) {
			cache.BindSampler(unit, 0);
		}
	}
	cache.UseProgram(0);
	cache.BindVertexArray(0);
	cache.SetDepthMask(1);
	R_ModernGLExecutor_RestoreLegacyStateInvariants();
}

} // namespace compositionLocal

using namespace compositionLocal;

// Draws four strip vertices with whatever framebuffer, viewport and vertex array are bound, so the
// caller sets those first. The variant index is a bit set: merging both results with weights 1 and
// 1 gives 1 | 2 = 3, and the copy with depth discard gives 1 | 4 = 5.
void R_ModernGLExecutor_DrawVisibleCompositeQuad(uint32_t deferredTexture, uint32_t forwardTexture,
                                                 uint32_t depthTexture, float deferredWeight, float forwardWeight,
                                                 bool discardEmptyDepth) {
	kaGLStateCache &cache = R_GLStateCache();
	// The same tests the program makes on uParams choose the variant that makes only the reads they pass.
	const int variant = (deferredWeight > 0.0f ? 1 : 0) | (forwardWeight > 0.0f ? 2 : 0) | (discardEmptyDepth ? 4 : 0);
	const modernGLVisibleCompositeVariant_s *v = R_ModernGLExecutor_VisibleCompositeVariant(variant);
	// Uniform locations belong to one linked program, so they have to come from the same source as
	// the program used below: the variant, or the general program when there is no variant.
	const modernGLFullscreenProgramLocations_s &l =
	    v != nullptr ? v->locations : rg_modernGLExecutorVisibleCompositeLocations;
	cache.UseProgram(v != nullptr ? v->program : rg_modernGLExecutorVisibleCompositeProgram);
	const uint32_t textures[3] = {deferredTexture, forwardTexture, depthTexture};
	// The depth unit is bound just for the discard, since the other draws pass no depth texture
	// that is read.
	const int units = discardEmptyDepth ? 3 : 2;
	for (int unit = 0; unit < units; unit++) {
		cache.BindTexture(unit, GL_TEXTURE_2D, textures[unit]);
		if (glBindSampler != nullptr) {
			cache.BindSampler(unit, rg_modernGLExecutorLowOverheadSampler);
		}
	}
	for (int i = 0; i < 3; i++) {
		// A sampler that the chosen program does not use has a negative location.
		if (l.texture[i] >= 0) {
			glUniform1i(l.texture[i], i);
		}
	}
	glUniform4f(l.params, deferredWeight, forwardWeight, discardEmptyDepth ? 1.0f : 0.0f, 0.0f);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The path is: find sources and target, pass the gates, merge into the hybrid texture, hand over
// the depth if asked, copy to the destination, then restore the render target, draw the GUI and
// record. composedFlag is set only when the copy has been issued, so a refused call leaves the
// frame open for a later one.
void R_ModernGLExecutor_ComposeVisibleSceneToTarget(bool postHandoff, bool toRenderTarget, bool viewRectangle,
                                                    bool drawGui, bool gpuTimer, const char *status) {
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	auto &mv = s.modernVisible;
	if (!mv.req || !R_ModernGLExecutor_ModernVisibleRequested()) {
		return;
	}
	// The scene is already on its destination. Composing again would overwrite what was drawn on
	// it since, so just the GUI may still be added, and gui.exec keeps that from happening twice.
	if (mv.composedFlag) {
		if (drawGui && !s.modernCompatibility.gui.exec) {
			R_ModernGLExecutor_SubmitModernGui(s);
		}
		SetCompositionStatus(s, status);
		return;
	}

	// Sources and target.
	mv.program = rg_modernGLExecutorVisibleCompositeProgram != 0;
	const renderGraphResourceHandle_s *deferred = s.deferred.exec ? ColorTexture("deferredLight") : nullptr;
	const auto &fp = s.modernForwardPlus;
	// A forward result with even one fallback or resource failure is dropped as a whole, because
	// it would lack some surfaces.
	const renderGraphResourceHandle_s *forward =
	    fp.exec && fp.fallback == 0 && fp.resource == 0 ? ColorTexture("sceneColor") : nullptr;
	bool deferredReady = deferred != nullptr && deferred->ready;
	bool forwardReady = forward != nullptr && forward->ready;
	mv.source = deferredReady || forwardReady;
	const renderGraphResourceHandle_s *hybrid = ColorTexture("hybridSceneColor");
	mv.hybrid = hybrid != nullptr && hybrid->ready;
	const renderGraphResourceHandle_s *back = Find("backBuffer");
	mv.backBuffer = back != nullptr && back->presentable && back->ready;
	mv.hdr = mv.hybrid && hybrid->internalFormat == GL_RGBA16F;
	mv.res = mv.hybrid && mv.source && mv.backBuffer;

	// Gates.
	if (!rg_modernGLPassOwnership.armed) {
		SetCompositionStatus(s, "modern-visible-handoff-not-armed");
		return;
	}
	if (!s.requested || !s.available || !s.initialized || rg_modernGLExecutorVAO == 0 || !mv.program) {
		FailComposition(s, "modern-visible-unavailable", "modern-visible-unavailable", true);
		return;
	}
	if (mv.blocked) {
		FailComposition(s, s.blocker[0] != '\0' ? s.blocker : "modern-visible-legacy-blocked",
		                "modern-visible-legacy-blocked", false);
		return;
	}
	if (!mv.shadow) {
		FailComposition(s, "modern-visible-shadow-fallback", "modern-visible-shadow-fallback", false);
		return;
	}
	// One result alone serves both slots; its weight alone is 1.
	if (deferred == nullptr && forwardReady) {
		deferred = forward;
	} else if (forward == nullptr && deferredReady) {
		forward = deferred;
	}
	if (!mv.res || hybrid == nullptr || deferred == nullptr || forward == nullptr || hybrid->framebuffer == 0) {
		FailComposition(s, "modern-visible-resource-fallback", "modern-visible-resource-fallback", true);
		return;
	}
	// A handle can exist without being ready, in which case its slot borrows the other texture and
	// gets weight 0. mv.res includes mv.source, so at least one of the two is ready here.
	const uint32_t deferredTexture = deferredReady ? deferred->texture : forward->texture;
	const uint32_t forwardTexture = forwardReady ? forward->texture : deferred->texture;

	const destination_s d = Destination(toRenderTarget, viewRectangle);
	// The timer starts after the last early return, so each begin is matched by the end below.
	if (gpuTimer) {
		R_RendererMetrics_BeginGpuTimer(RENDERER_GPU_TIMER_COMPOSITE);
	}
	{
		kaGLDebugScope scope(postHandoff ? "ModernGLExecutor visible post handoff"
		                                 : "ModernGLExecutor visible hybrid composite",
		                     0);
		// Earlier code may have changed GL behind the cache, and a stale entry would make the
		// cache skip a call that is needed.
		R_GLStateCache_InvalidateAll("modern visible composition");
		kaGLStateCache &cache = R_GLStateCache();

		// Merge.
		cache.BindFramebuffer(GL_FRAMEBUFFER, hybrid->framebuffer);
		glDrawBuffer(GL_COLOR_ATTACHMENT0);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		DisabledState(cache, 0, 0, hybrid->width, hybrid->height);
		glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		mv.clear++;
		// Each ready result enters with weight 1 and the other with 0. With the forward result
		// alone the weights are 0 and 1, which picks variant 2.
		R_ModernGLExecutor_DrawVisibleCompositeQuad(deferredTexture, forwardTexture, 0, deferredReady ? 1.0f : 0.0f,
		                                            forwardReady ? 1.0f : 0.0f, false);

		// Without a ready scene depth the copy covers the whole rectangle; with it, pixels of
		// empty depth are discarded and keep what the destination already holds.
		const renderGraphResourceHandle_s *depth = postHandoff ? DepthReady("sceneDepth") : nullptr;
		if (depth != nullptr && glBlitFramebuffer != nullptr) {
			HandOffDepth(s, d, *depth);
		}

		// Copy.
		BindDestination(d);
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		DisabledState(cache, d.x, d.y, d.w, d.h);
		// The merged texture fills both slots, but the second weight is 0, so it enters the result
		// once.
		R_ModernGLExecutor_DrawVisibleCompositeQuad(hybrid->texture, hybrid->texture,
		                                            depth != nullptr ? depth->texture : 0, 1.0f, 0.0f, depth != nullptr);
		mv.copies++;
	}
	if (gpuTimer) {
		R_RendererMetrics_EndGpuTimer();
	}
	// The render target classes make their own binding, outside the cache calls used above, hence
	// the invalidation that follows.
	if (d.renderTexture != nullptr) {
		d.renderTexture->MakeCurrent();
	} else {
		kaRenderTexture::BindNull();
	}
	R_GLStateCache_InvalidateAll("modern visible framebuffer restore");

	mv.composedFlag = true;
	mv.linearComposition = r_rendererModernQuality.GetBool() && r_pbrMaterials.GetBool() && r_hdrToneMap.GetBool() &&
	                       r_pbrLinearScene.GetBool();
	if (postHandoff) {
		mv.postHandoff = true;
		mv.postComposed++;
	}
	if (drawGui) {
		R_ModernGLExecutor_SubmitModernGui(s);
	}
	mv.exec = true;
	mv.composed++;
	mv.pixels = d.w * d.h;
	SetCompositionStatus(s, status);
	R_ModernGLExecutor_RecordMetrics(s);
	// Comes after the GUI, which binds state of its own, so that the classic path gets its
	// expected state back at the very end.
	UnbindCompositeState();
}

// Leaves out the GUI, which the post passes would otherwise process; ComposeVisibleFrame adds it
// at frame end.
void R_ModernGLExecutor_ComposeVisibleSceneForPost() {
	R_RendererStepReached("R_ModernGLExecutor_ComposeVisibleSceneForPost");
	R_ModernGLExecutor_ComposeVisibleSceneToTarget(true, true, true, false, false, "modern-visible-post-handoff");
}

void R_ModernGLExecutor_ComposeVisibleFrame() {
	const modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	if (!s.modernVisible.req || !R_ModernGLExecutor_ModernVisibleRequested()) {
		return;
	}
	if (!s.modernVisible.composedFlag) {
		R_ModernGLExecutor_ComposeVisibleSceneToTarget(false, false, false, true, true, "modern-visible-composited");
		return;
	}
	// With composedFlag set, this call takes the early branch and does no more than add the GUI
	// and the status. That branch records no metrics, so they are recorded here.
	R_ModernGLExecutor_ComposeVisibleSceneToTarget(
	    false, false, false, true, false,
	    s.modernVisible.postHandoff ? "modern-visible-post-composited" : "modern-visible-composited");
	R_ModernGLExecutor_RecordMetrics(s);
}
