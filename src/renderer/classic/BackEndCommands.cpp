/*
 * Executes a frame's linked list of renderer commands on OpenGL. RB_ExecuteBackEndCommands resets
 * the per-frame state, runs or skips the side pipeline, hands the list to RB_WalkCommands and
 * closes the frame with RB_EndCommandFrame. Handlers share the global backEnd, which carries
 * render targets, post-process values and counters from one command to the next, so the order of
 * the list matters. A subview draw that still needs its picture captured leaves a record in
 * pendingCapture, and the very next command settles it, either as the planned copy or as a
 * recorded fallback. The swap command composes the frame, applies the final post steps and
 * presents it.
 */
#include "renderer/classic/BackEndState.h"

#include <GL/glew.h>

#include "engine/common/Common.h"
#include "platform/Sys.h"
#include "renderer/classic/BackEndLevelShot.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/SavePreview.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/draw/shared/SharedCinematicPostGL.h"
#include "renderer/draw/shared/SharedDomainGL.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/glsl/PostProcess.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/post/ColorMappings.h"
#include "renderer/draw/post/SpecialEffects.h"
#include "renderer/draw/present/ScaledPresent.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/executor/DebugOverlays.h"
#include "renderer/modern/executor/VisibleComposition.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/standins/RenderDeviceStandIns.h"
#include "renderer/vr/VRBackend.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/view/ViewRecords.h"

// Consulted in RB_SwapBuffers, where it has an effect only on an ES context whose framebuffer has
// alpha bits.
extern kaCVar r_forceOpaquePresent;

// The post-process values in it are seeded from tr for each list that has work; commands further
// along the list may then overwrite them.
rbBackEndState_t backEnd;
// Both come from Sys_Milliseconds. The start is taken after the side pipeline, so the difference
// stored in backEnd.pc.msec leaves that work out. A list that throws updates the start but not the
// finish.
int backEndStartTime = 0;
int backEndFinishTime = 0;

namespace {

// Set once zero statistics were recorded after the side pipeline stopped.
bool rg_modernStatMirrorsZeroed = false;

// The capture-backed subview the previous command drew, until the next command.
struct pendingCapture_t {
	// Null means no capture is awaited; the walk and the frame end test this field alone.
	const classicSubviewDomainView_s *domain;
	// Kept beside the domain view because the fallback and ownership records take the view itself.
	const viewDef_s *view;
};
// Written by RB_MatchSubview, then taken and cleared by RB_WalkCommands before the next command is
// dispatched. It is also cleared around each walk and on an error, so a view pointer from one list
// is not carried into the next.
pendingCapture_t pendingCapture = {};

kaVec4 ToVec4(const float v[4]) {
	return kaVec4(v[0], v[1], v[2], v[3]);
}

// Asked again after a draw or copy, so that an outcome is recorded there only while the domain
// view still lacks one.
bool SubviewStatePending(const classicSubviewDomainView_s *domain) {
	return R_ClassicSubviewDomain_StatePending(domain, CLASSIC_DOMAIN_GL);
}

// A GPU timer slot around a handler; closed on the way out of an error too, since GL allows one
// elapsed-time query at a time and one left open makes every later one fail.
struct gpuTimerScope_t {
	explicit gpuTimerScope_t(int slot) { R_RendererMetrics_BeginGpuTimer(slot); }
	~gpuTimerScope_t() { R_RendererMetrics_EndGpuTimer(); }
	// A copy would end the timer twice, because the destructor ends whichever timer is open.
	gpuTimerScope_t(const gpuTimerScope_t &) = delete;
	gpuTimerScope_t &operator=(const gpuTimerScope_t &) = delete;
};

// Runs the handler before returning, so the lambdas may capture locals by reference. No handler
// here calls RB_Timed from inside another timed one, which would nest the queries.
template <typename F> void RB_Timed(int slot, F &&handler) {
	const gpuTimerScope_t timer(slot);
	handler();
}

/*
	Frame start: the side pipeline
*/

// Ends scene scaling when the side pipeline leaves by an exception.
struct sceneScalingScope_t {
	// Holds the result of RB_BeginModernSceneScaling; when false the destructor leaves scaling
	// alone.
	bool active;
	~sceneScalingScope_t() {
		if (active) {
			RB_EndModernSceneScaling();
		}
	}
};

// Builds the frame in order of dependency: scene packets first, then the render graph made from
// them, the graph's resources and the material table, the shared domains that are switched on, and
// the executor at the end.
void RB_RunSidePipeline(const emptyCommand_t *cmds) {
	int width = glConfig.windowWidth;
	int height = glConfig.windowHeight;
	// Scaling is ended on a normal return too, not just on a throw. Being declared before the
	// graph, this object is destroyed after it, so scaling stays in force until the rest of the
	// work is done.
	sceneScalingScope_t scaling = {RB_BeginModernSceneScaling(cmds, width, height)};

	int start = Sys_Milliseconds();
	kaScenePacketFrame *frame = &rg_backendScenePacketFrame;
	// A packet frame that the front end already built is reused only while scaling is inactive.
	// With scaling active the packets are built again from the command list, even if a front-end
	// frame is available.
	if (!scaling.active && R_ScenePackets_FrontEndFrameAvailable()) {
		frame = &R_ScenePackets_FrontEndFrame();
	} else {
		R_ScenePackets_BuildLegacyCommandStream(cmds, rg_backendScenePacketFrame);
	}
	// Covers both routes, so a reused front-end frame shows up as almost no build time.
	R_RendererMetrics_AddPacketBuildMsec(Sys_Milliseconds() - start);
	R_ScenePackets_LogIfVerbose(*frame);

	start = Sys_Milliseconds();
	kaRenderGraph graph;
	R_RenderGraph_BuildFromScenePackets(*frame, graph);
	R_RendererMetrics_AddGraphBuildMsec(Sys_Milliseconds() - start);
	R_RenderGraph_LogIfVerbose(graph);

	R_RendererMetrics_RecordScenePackets(frame->Stats());
	R_RendererMetrics_RecordRenderGraph(graph.Stats());
	R_RenderGraphResources_PrepareFrame(graph, width, height);
	R_RendererMetrics_RecordRenderGraphResources(R_RenderGraphResources_Stats());
	R_MaterialResourceTable_PrepareFrame(*frame);
	if (const materialResourceTableStats_s *stats = R_MaterialResourceTable_Stats()) {
		R_RendererMetrics_RecordMaterialResourceTable(*stats);
	}

	// Both GUI switches share one domain, so either is enough to have it prepared.
	if (r_rendererSharedGui.GetBool() || r_rendererSharedInWorldGui.GetBool()) {
		R_ClassicGuiDomain_PrepareFrame(*frame);
	}
	// For subviews, cinematics and special frames, the draw handlers further down test the same
	// switch before they look a view up in the domain.
	if (r_rendererSharedSubview.GetBool()) {
		R_ClassicSubviewDomain_PrepareFrame(*frame);
	}
	if (r_rendererSharedCinematicPost.GetBool()) {
		R_ClassicCinematicPostDomain_PrepareFrame(*frame);
	}
	if (r_rendererSharedSpecialFrame.GetBool()) {
		R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
	}
	if (r_rendererSharedWorldAmbient.GetBool()) {
		R_ClassicWorldAmbientDomain_PrepareFrame(*frame);
	}
	if (r_rendererSharedWorldInteraction.GetBool()) {
		R_ClassicInteractionDomain_PrepareFrame(*frame);
	}
	if (r_rendererSharedWorldFogBlend.GetBool()) {
		R_ClassicFogBlendDomain_PrepareFrame(*frame);
	}

	// Comes after the steps above because it takes the finished packets and graph; the PBR side
	// adopts the executor's frame only once that has been prepared.
	R_ModernGLExecutor_PrepareFrame(*frame, graph);
	RB_GLPBR_AdoptExecutorFrame();
	// Real figures were recorded this frame, so the next skipped frame has to write zeros again.
	rg_modernStatMirrorsZeroed = false;
}

// Stands in for RB_RunSidePipeline when the frame does not need it. The metrics are zeroed so they
// stop showing the last frame that ran the pipeline, and packets are prepared only if PBR
// materials are going to be drawn.
void RB_SkipSidePipeline(const emptyCommand_t *cmds) {
	// One round of zeros is enough while nobody watches; with r_rendererMetrics above 0 they are
	// written on every skipped frame.
	if (!rg_modernStatMirrorsZeroed || r_rendererMetrics.GetInteger() > 0) {
		R_RendererMetrics_RecordScenePackets(scenePacketFrameStats_s{});
		R_RendererMetrics_RecordRenderGraph(rendererMetricsRenderGraph_s{});
		R_RendererMetrics_RecordRenderGraphResources(renderGraphResourceManagerStats_s{});
		R_RendererMetrics_RecordMaterialResourceTable(materialResourceTableStats_s{});
		R_RendererMetrics_RecordClusteredLighting(rendererClusteredLightingStats_s{});
		rg_modernStatMirrorsZeroed = true;
	}
	R_ModernGLExecutor_SkipFrame();
	// The two switches are tested before the command stream is scanned, so a frame with PBR turned
	// off pays nothing for the scan. As in the side pipeline, a front-end packet frame is borrowed
	// if there is one and built from the list otherwise.
	if (r_rendererModernQuality.GetBool() && r_pbrMaterials.GetBool() && R_ScenePackets_CommandStreamHasPBR(cmds)) {
		kaScenePacketFrame *frame = &rg_backendScenePacketFrame;
		if (R_ScenePackets_FrontEndFrameAvailable()) {
			frame = &R_ScenePackets_FrontEndFrame();
		} else {
			R_ScenePackets_BuildLegacyCommandStream(cmds, rg_backendScenePacketFrame);
		}
		R_MaterialResourceTable_PrepareFrame(*frame);
		RB_GLPBR_PrepareFrame(*frame);
	}
}

/*
	Handlers
*/

void RB_SetBuffer(const setBufferCommand_t *cmd) {
	// RB_ResolveMSAA later stamps resolved depth with this number, so it has to be current before
	// such a resolve.
	backEnd.frameCount = cmd->frameCount;
	glDrawBuffer(static_cast<GLenum>(cmd->buffer));
	float color[4];
	// When no clear colour is supplied, the buffer is selected and its contents are left as they
	// are.
	if (RB_FrameClearColor(color)) {
		// Depth and stencil go with the colour: a depth read of a pixel nothing covers this frame
		// (the level shot's) must find the far plane, not what an earlier frame left.
		glClearColor(color[0], color[1], color[2], color[3]);
		glClearDepth(1.0);
		glClearStencil(0);
		// glClear obeys the write masks, so a mask left closed by an earlier pass would silently
		// drop the depth or stencil part of the clear.
		glDepthMask(GL_TRUE);
		glStencilMask(~0u);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
		// The masks changed behind GL_State.
		GL_ClearStateDelta();
	}
}

// The targets are recorded only after MakeCurrent succeeds, so backEnd names what is really bound,
// which RB_RestoreCurrentTarget depends on. A null render texture is the way back to the default
// framebuffer.
void RB_SetRenderTarget(const setRenderTargetCommand_t *cmd) {
	if (cmd->renderTexture != nullptr && cmd->renderTexture->MakeCurrent()) {
		backEnd.currentRenderTargets[0] = cmd->renderTexture;
		backEnd.currentRenderTargets[1] = cmd->renderTexture2;
		return;
	}
	// A refused target leaves the default framebuffer bound: what follows draws and reads there.
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderTargets[1] = nullptr;
	kaRenderTexture::BindNull();
}

// Rebinds the recorded target after a step that bound framebuffers of its own, as RB_ResolveMSAA
// does. If the target can't be made current again, both slots are cleared so that later commands
// don't take it for bound.
void RB_RestoreCurrentTarget() {
	kaRenderTexture *current = backEnd.currentRenderTargets[0];
	if (current == nullptr || !current->MakeCurrent()) {
		backEnd.currentRenderTargets[0] = nullptr;
		backEnd.currentRenderTargets[1] = nullptr;
		kaRenderTexture::BindNull();
	}
}

// The context generation of the last depth-resolve warning.
int32_t lastDepthResolveWarningGeneration = -1;

// Blits each colour attachment of the source to the same-numbered attachment of the destination,
// then depth if asked. With a null texture, missing framebuffer entry points, no device handle or
// a zero size nothing is copied, yet the current target is still restored at the end.
void RB_ResolveMSAA(const resolveMSAACommand_t *cmd) {
	kaRenderTexture *source = cmd->source;
	kaRenderTexture *destination = cmd->destination;
	// The old stamp is withdrawn before anything can go wrong. A depth resolve that is skipped or
	// fails therefore leaves the destination unstamped, and stale depth is not taken for this
	// frame's.
	if (cmd->resolveDepth) {
		RB_InvalidateTemporalDepthStamp(destination);
	}
	if (source != nullptr && destination != nullptr && glBlitFramebuffer != nullptr && glBindFramebuffer != nullptr &&
	    source->EnsureDeviceHandle() && destination->EnsureDeviceHandle() && source->GetDeviceHandle() != 0 &&
	    destination->GetDeviceHandle() != 0) {
		// A depth-only source has no colour image, so its depth image supplies the size. The same
		// rectangle is used on both sides, because a blit from a multisampled framebuffer may not
		// scale.
		const kaImage *sized = source->NumColorImages() > 0 ? source->GetColorImage(0) : source->GetDepthImage();
		const int w = sized != nullptr ? sized->opts.width : 0;
		const int h = sized != nullptr ? sized->opts.height : 0;
		if (w > 0 && h > 0) {
			glBindFramebuffer(GL_READ_FRAMEBUFFER, source->GetDeviceHandle());
			glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination->GetDeviceHandle());
			// The scissor test clips blits as well, so leaving it on would resolve only part of
			// the picture. Its state is remembered and put back afterwards.
			const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
			if (scissor) {
				glDisable(GL_SCISSOR_TEST);
			}
			for (int i = 0; i < source->NumColorImages(); i++) {
				// A blit reads from just one colour buffer, so the read and draw selections step
				// together: a source with two colour images copies attachment 0 to 0, then 1 to 1.
				const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
				glReadBuffer(attachment);
				glDrawBuffer(attachment);
				glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
			}
			// Takes up errors from the colour blits first, so the glGetError after the depth blit
			// speaks for depth alone.
			GL_CheckErrors();
			if (cmd->resolveDepth) {
				// No colour buffer takes part in the depth blit, hence GL_NONE on both sides. GL
				// accepts only GL_NEAREST for depth.
				glReadBuffer(GL_NONE);
				glDrawBuffer(GL_NONE);
				glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
				const GLenum error = glGetError();
				if (error != GL_NO_ERROR) {
					// Warns once per context generation, so a driver that refuses the blit every
					// frame does not fill the log. A new context may warn again.
					if (tr.glContextGeneration != lastDepthResolveWarningGeneration) {
						common->Warning("RB_ResolveMSAA: depth resolve failed with GL error 0x%04x; temporal "
						                "presentation will use spatial reconstruction",
						                static_cast<unsigned>(error));
						lastDepthResolveWarningGeneration = tr.glContextGeneration;
					}
					GL_CheckErrors();
				} else {
					// A stamp holds for the frame and generation the resolve will compare.
					RB_StampTemporalDepthResolved(destination, backEnd.frameCount,
					                              R_TemporalPresentation_HistoryGeneration());
				}
			}
			// Read and draw buffer choices are stored in the framebuffer objects. Without this
			// reset, the last attachment of the loop, or GL_NONE after a depth resolve, would
			// still be selected the next time either one is bound.
			glReadBuffer(GL_COLOR_ATTACHMENT0);
			glDrawBuffer(GL_COLOR_ATTACHMENT0);
			if (scissor) {
				glEnable(GL_SCISSOR_TEST);
			}
		}
	}
	RB_RestoreCurrentTarget();
}

// Clears the whole of whichever framebuffer is bound, with the scissor test off for the duration.
// A depth clear takes the stencil with it, and colour is cleared separately.
void RB_ClearTarget(const clearTargetCommand_t *cmd) {
	const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
	glDisable(GL_SCISSOR_TEST);
	if (cmd->clearColor) {
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	}
	if (cmd->clearDepth) {
		// The stencil is cleared to the middle of its range: 8 bits give 1 << 7 = 128, and 1 bit
		// gives 1. Without stencil bits the value falls back to 128. The cap at 30 keeps the shift
		// inside a signed int.
		const int bits = glConfig.stencilBits > 30 ? 30 : glConfig.stencilBits;
		const int stencil = bits <= 0 ? 128 : 1 << (bits - 1);
		glDepthMask(GL_TRUE);
		glStencilMask(0xff);
		glClearStencil(stencil);
		glClearDepth(cmd->depth);
		glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	}
	if (cmd->clearColor) {
		glClearColor(cmd->color[0], cmd->color[1], cmd->color[2], cmd->color[3]);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	// The clear depth persists in GL, and cmd->depth may differ from 1, so the far-plane value is
	// put back for later clears.
	glClearDepth(1.0);
	if (scissor) {
		glEnable(GL_SCISSOR_TEST);
	}
	// The masks changed behind GL_State.
	GL_ClearStateDelta();
}

// The command is const, so a copy is adjusted. A screenshot forces capture on, and a capture the
// command already asked for is kept.
void RB_ResolveTemporal(const resolveTemporalPresentationCommand_t *cmd) {
	resolveTemporalPresentationCommand_t copy = *cmd;
	if (tr.takingScreenshot) {
		copy.capture = true;
	}
	RB_ResolveTemporalPresentation(copy);
}

// The composition and the overlays are drawn before the swap timer opens, so their GPU time is not
// counted as swap time, and before RB_SwapBuffers, so its post steps apply to them too. The
// present time covers all of RB_SwapBuffers, including glFinish when r_finish is set.
void RB_SwapCommand(const emptyCommand_t *cmd) {
	R_ModernGLExecutor_ComposeVisibleFrame();
	R_ModernGLExecutor_DrawDepthDebugOverlay();
	R_ModernGLExecutor_DrawGBufferDebugOverlay();
	R_ModernGLExecutor_DrawDeferredDebugOverlay();
	R_ModernClusteredLighting_DrawDebugOverlay();
	RB_Timed(RENDERER_GPU_TIMER_SWAP, [cmd] {
		const int start = Sys_Milliseconds();
		RB_SwapBuffers(cmd);
		R_RendererMetrics_AddPresentMsec(Sys_Milliseconds() - start);
	});
}

/*
	Draw view, special effects and the pending subview capture
*/

// Matches a subview draw against the subview domain; the accepted domain view, or null.
const classicSubviewDomainView_s *RB_MatchSubview(const viewDef_s *view) {
	const classicSubviewDomainView_s *domain = R_ClassicSubviewDomain_FindView(view);
	// The domain does not know this view; that is recorded, and the view is then drawn by the
	// ordinary paths.
	if (domain == nullptr) {
		R_ClassicSubviewDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, CSVF_BACKEND_NOT_READY, 0);
		return nullptr;
	}
	// The outcome for GL is already settled, so nothing more is recorded.
	if (!SubviewStatePending(domain)) {
		return nullptr;
	}
	// Bit 0 of the value forces a rejection, which exercises the fallback path: 1 and 3 reject
	// here, 2 does not.
	if ((r_rendererSharedFaultInject.GetInteger() & 1) != 0) {
		R_ClassicSubviewDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, CSVF_BACKEND_REJECTED, 9000);
		return nullptr;
	}
	// All the conditions are worked out before any is tested, so the code after the test can tell
	// which one failed.
	const bool transaction = R_ClassicCinematicPostDomain_SubviewTransactionReady(view, CLASSIC_DOMAIN_GL);
	const bool semantics = R_ClassicSubviewDomain_ViewSemanticsMatch(domain);
	// Only a capture-backed view needs a loaded image to copy into; a direct view passes this
	// check without one.
	const bool captureUsable = !R_ClassicSubviewDomain_IsCaptureBacked(domain) ||
	                           (domain->captureImage != nullptr && domain->captureImage->IsLoaded());
	const bool backendReady = R_ClassicSubviewDomain_ReadyForBackend(domain, CLASSIC_DOMAIN_GL);
	if (domain->ready && transaction && semantics && captureUsable && backendReady) {
		if (R_ClassicSubviewDomain_IsCaptureBacked(domain)) {
			// Set before the view is drawn, for the copy that should come next in the list. The
			// walk has already taken the previous record, so none is overwritten here.
			pendingCapture = {domain, view};
		}
		return domain;
	}
	// A failure noted by the domain itself is reported ahead of the backend's own reasons.
	if (!domain->ready) {
		R_ClassicSubviewDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, domain->failure, domain->failureDetail);
		return nullptr;
	}
	// Picks one reason by priority. Mismatched semantics win, then an incomplete transaction. If
	// both of those held and the backend was ready, only the capture image can have failed, which
	// counts as rejected. The initial value remains when the backend was not ready.
	classicSubviewDomainFailure_t failure = CSVF_BACKEND_NESTING_INCOMPLETE;
	if (!semantics) {
		failure = CSVF_VIEW_SEMANTICS_MISMATCH;
	} else if (!transaction) {
		failure = CSVF_BACKEND_NESTED_CINEMATIC_POST_INCOMPLETE;
	} else if (backendReady) {
		failure = CSVF_BACKEND_REJECTED;
	}
	R_ClassicSubviewDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, failure, 1);
	return nullptr;
}

// The first matching way of drawing the view.
void RB_DrawViewPath(const drawViewCommand_t *cmd, const viewDef_s *view, const classicSubviewDomainView_s *domain,
                     bool threeD);

// A view with entities counts as 3D, which chooses both the timer slot and the counter; a null
// view counts as 2D. Subviews are matched first, because the result decides how the view is drawn.
void RB_DrawViewCommand(const drawViewCommand_t *cmd) {
	const viewDef_s *view = cmd->viewDef;
	const classicSubviewDomainView_s *domain = nullptr;
	if (r_rendererSharedSubview.GetBool() && view != nullptr && view->subview) {
		domain = RB_MatchSubview(view);
	}
	const bool threeD = view != nullptr && view->entities != nullptr;
	RB_Timed(threeD ? RENDERER_GPU_TIMER_3D : RENDERER_GPU_TIMER_2D, [cmd, view, domain, threeD] {
		RB_DrawViewPath(cmd, view, domain, threeD);
	});
	// Taken straight after the 3D view, before a later command can overwrite its depth, and
	// outside the view's timer.
	if (threeD) {
		RB_LevelShotCaptureDepth(view);
	}
	backEnd.commandCounts[threeD ? BECOUNT_VIEWS_3D : BECOUNT_VIEWS_2D]++;
}

void RB_DrawViewPath(const drawViewCommand_t *cmd, const viewDef_s *view, const classicSubviewDomainView_s *domain,
                     bool threeD) {
	// Only direct subviews are settled here, right after the draw. A capture-backed one goes on to
	// the branches below and stays pending until its copy.
	if (domain != nullptr && R_ClassicSubviewDomain_IsDirect(domain)) {
		RB_DrawView(cmd);
		if (SubviewStatePending(domain) && !R_ClassicSubviewDomain_RecordDirectOwned(view, CLASSIC_DOMAIN_GL)) {
			common->Warning("OpenGL: shared direct subview coverage rejected after committed view");
		}
	} else if (threeD && r_rendererSharedSpecialFrame.GetBool() &&
	           R_ClassicSpecialFrameDomain_FindRenderDemoView(view) != nullptr) {
		// The view is drawn either way; readiness decides only whether it is recorded as owned or
		// as a fallback.
		if (R_ClassicSpecialFrameDomain_ReadyForBackend(view, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_GL)) {
			RB_DrawView(cmd);
			if (!R_ClassicSpecialFrameDomain_RecordOwned(view, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_GL,
			                                             view->surfaceCount)) {
				common->Warning("OpenGL: shared render-demo coverage rejected after committed view");
			}
		} else {
			R_ClassicSpecialFrameDomain_RecordBackendFallback(view, CSF_SCOPE_RENDER_DEMO, CLASSIC_DOMAIN_GL,
			                                                  CSFF_BACKEND_NOT_READY, 0);
			RB_DrawView(cmd);
		}
	} else if (!threeD && r_rendererSharedCinematicPost.GetBool() &&
	           R_ClassicCinematicPostDomain_FindRootCinematicView(view) != nullptr) {
		// When the shared path returns false, the ordinary one draws the view instead.
		if (!RB_DrawSharedCinematicRootView(view)) {
			RB_DrawView(cmd);
		}
	} else if (!threeD) {
		// The executor is asked whether the GUI pass can be skipped only while the shared GUI is
		// off. With it on, the view is drawn by the shared path or, failing that, by RB_DrawView.
		if (r_rendererSharedGui.GetBool()) {
			if (!RB_DrawSharedGuiView(view)) {
				RB_DrawView(cmd);
			}
		} else if (R_ModernGLExecutor_LegacyPassCanSkip(RPC_GUI)) {
			R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_GUI);
		} else {
			RB_DrawView(cmd);
		}
	} else {
		RB_DrawView(cmd);
	}
}

// A view that the special-frame domain knows but is not ready for is recorded as a fallback and
// drawn at once, without asking the executor about a skip. In the other cases the executor may
// have the pass skipped. The counter goes up even then, since it counts commands and not draws.
void RB_SpecialEffectsCommand(const specialEffectsCommand_t *cmd) {
	const viewDef_s *view = cmd->viewDef;
	RB_Timed(RENDERER_GPU_TIMER_SPECIAL, [cmd, view] {
		if (r_rendererSharedSpecialFrame.GetBool() && R_ClassicSpecialFrameDomain_FindMirelEffectsView(view) != nullptr &&
		    !R_ClassicSpecialFrameDomain_ReadyForBackend(view, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_GL)) {
			R_ClassicSpecialFrameDomain_RecordBackendFallback(view, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_GL,
			                                                  CSFF_BACKEND_NOT_READY, 0);
			RB_DrawSpecialEffects(cmd);
		} else if (R_ModernGLExecutor_LegacyPassCanSkip(RPC_SPECIAL_EFFECTS)) {
			R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_SPECIAL_EFFECTS);
		} else {
			RB_DrawSpecialEffects(cmd);
		}
	});
	backEnd.commandCounts[BECOUNT_SPECIAL_EFFECTS]++;
}

// A copy-render after an accepted capture-backed subview: the capture the subview domain planned.
void RB_PendingCopy(const copyRenderCommand_t *cmd, const pendingCapture_t &pending) {
	const classicSubviewDomainView_s *domain = pending.domain;
	const viewDef_s *view = pending.view;
	// The outcome is already known, so this is treated as an ordinary copy and nothing is
	// recorded.
	if (!SubviewStatePending(domain)) {
		if (!r_skipCopyTexture.GetBool()) {
			RB_CopyRender(cmd);
		}
		return;
	}
	// With copies switched off the planned capture can't happen, so the subview is marked as a
	// fallback instead of staying pending.
	if (r_skipCopyTexture.GetBool()) {
		R_ClassicSubviewDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, CSVF_BACKEND_REJECTED, 2);
		return;
	}
	// Image, rectangle, cube face and depth use must all agree with the plan. If one differs, the
	// copy the command asked for is still made, and the subview is recorded as a mismatch.
	if (!R_ClassicSubviewDomain_CaptureMatches(domain, cmd->image, cmd->x, cmd->y, cmd->imageWidth, cmd->imageHeight,
	                                           cmd->cubeFace, cmd->useDepth)) {
		RB_CopyRender(cmd);
		if (SubviewStatePending(domain)) {
			R_ClassicSubviewDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, CSVF_BACKEND_CAPTURE_MISMATCH, 2);
		}
		return;
	}
	// From here the domain's own rectangle is used, which has just been found to match the
	// command's.
	kaImage *image = domain->captureImage;
	if (image == nullptr || !image->IsLoaded() || domain->captureWidth <= 0 || domain->captureHeight <= 0) {
		R_ClassicSubviewDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, CSVF_BACKEND_REJECTED, 2);
		return;
	}
	RB_LogComment("***************** RB_ClassicSubview_CopyOwned *****************\n");
	const bool copied =
	    domain->depthCapture
	        ? image->CopyDepthbuffer(domain->captureX, domain->captureY, domain->captureWidth, domain->captureHeight,
	                                 domain->cubeFace)
	        : image->CopyFramebuffer(domain->captureX, domain->captureY, domain->captureWidth, domain->captureHeight,
	                                 domain->cubeFace);
	if (!SubviewStatePending(domain)) {
		return;
	}
	// Ownership is recorded only for a copy that succeeded.
	if (!copied) {
		R_ClassicSubviewDomain_RecordBackendFallback(view, CLASSIC_DOMAIN_GL, CSVF_BACKEND_REJECTED, 2);
	} else {
		R_ClassicSubviewDomain_RecordOwned(view, CLASSIC_DOMAIN_GL, image, domain->captureX, domain->captureY,
		                                   domain->captureWidth, domain->captureHeight, domain->cubeFace,
		                                   domain->depthCapture);
	}
}

// Runs only when the walk returns normally. A capture-backed subview drawn by the last command has
// no copy after it, so it is settled here as a mismatch.
void RB_EndCommandFrame() {
	if (pendingCapture.domain != nullptr && SubviewStatePending(pendingCapture.domain)) {
		R_ClassicSubviewDomain_RecordBackendFallback(pendingCapture.view, CLASSIC_DOMAIN_GL,
		                                             CSVF_BACKEND_CAPTURE_MISMATCH, 3);
	}
	pendingCapture = {};
	R_ClassicSpecialFrameDomain_FinalizeBackendFrame(CLASSIC_DOMAIN_GL);
	// Leaves texture unit 0 selected with no 2D texture bound before the frame's metrics are
	// closed.
	GL_SelectTexture(0);
	R_BindTextureForDirectAccess(GL_TEXTURE_2D, 0);
	R_RendererMetrics_EndGpuBackendFrame();
	backEndFinishTime = Sys_Milliseconds();
	backEnd.pc.msec = backEndFinishTime - backEndStartTime;
	backEnd.backEndMsec = backEnd.pc.msec;
	R_RendererMetrics_MarkBackEndFinished();
	R_RendererMetrics_RecordGLStateCache(R_GLStateCache_Stats());
	const int32_t *c = backEnd.commandCounts;
	R_RendererMetrics_RecordBackendCommands(c[BECOUNT_VIEWS_3D], c[BECOUNT_VIEWS_2D], c[BECOUNT_SET_BUFFER],
	                                        c[BECOUNT_SWAP], c[BECOUNT_COPY_RENDER], c[BECOUNT_SPECIAL_EFFECTS],
	                                        c[BECOUNT_OTHER]);
	if (r_debugRenderToTexture.GetInteger() == 1) {
		common->Printf("3d: %i, 2d: %i, SetBuf: %i, SwpBuf: %i, CpyRenders: %i, CpyFrameBuf: %i\n",
		               c[BECOUNT_VIEWS_3D], c[BECOUNT_VIEWS_2D], c[BECOUNT_SET_BUFFER], c[BECOUNT_SWAP],
		               c[BECOUNT_COPY_RENDER], backEnd.c_copyFrameBuffer);
		backEnd.c_copyFrameBuffer = 0;
	}
}

// Dispatches each command of the list in order.
void RB_WalkCommands(const emptyCommand_t *cmds);

} // namespace

// The list and what it points to must stay valid until this returns. The resets at the top run
// even for a null list or a lone no-op, which then return before the timings and counters set
// below are touched.
void RB_ExecuteBackEndCommands(const emptyCommand_t *cmds) {
	RB_BeginCommandFrame(cmds);
	R_GLDebugOutput_FlushMessages();
	R_ClassicDomains_ResetFrame();
	R_ModernClusteredLighting_ResetDecalsForFrame();
	if (cmds == nullptr || (cmds->commandId == BECMD_NOP && cmds->next == nullptr)) {
		return;
	}
	// The last list's view, space and light lived in its frame memory, which is reused by now:
	// a command that draws for a view names it, and until one does there is none.
	backEnd.viewDef = nullptr;
	backEnd.currentSpace = nullptr;
	backEnd.vLight = nullptr;
	R_GLStateCache_BeginFrame();
	// Cached GL state from the previous frame is dropped before the side pipeline starts, so
	// neither branch below works from old values.
	R_GLStateCache_InvalidateAll("backend frame begin");
	if (R_ScenePackets_SidePipelineRequired()) {
		RB_RunSidePipeline(cmds);
	} else {
		RB_SkipSidePipeline(cmds);
	}

	backEndStartTime = Sys_Milliseconds();
	R_RendererMetrics_BeginGpuBackendFrame();
	// The side pipeline may have left GL in a different state. The handoff reset, the emptied
	// texture-binding cache and the default state together give the first classic command a known
	// starting point.
	R_GLStateCache_LegacyHandoffReset("legacy ARB2 backend");
	// The frame starts in the window's framebuffer; a view drawn into the scene target publishes its own samples.
	backEnd.windowViewSamples.contextGeneration = tr.glContextGeneration;
	backEnd.windowViewSamples.fromDefaultFramebuffer = true;
	RB_InvalidateTextureBindingCache();
	RB_SetDefaultGLState();

	backEnd.currentRenderTargets[0] = nullptr;
	// Starting values for the list. The post-process and SMAA commands replace their own entries
	// partway through, which affects only the commands after them.
	backEnd.postProcessSourceSize = tr.postProcessSourceSize;
	backEnd.sceneScaleRenderTexture = tr.currentRenderTexture;
	backEnd.postProcessColorSpace = tr.postProcessColorSpace;
	backEnd.smaaQuality = tr.smaaQualityParms;

	r_vrBackend->beginBackEnd();
	// Follows beginBackEnd, so the walk starts on the default framebuffer even if the VR backend
	// bound another.
	kaRenderTexture::BindNull();
	for (int32_t &count : backEnd.commandCounts) {
		count = 0;
	}
	pendingCapture = {};

	try {
		RB_WalkCommands(cmds);
	} catch (...) {
		// An error aborts the frame: its GPU frame is closed, so the next one times its commands.
		pendingCapture = {};
		R_RendererMetrics_EndGpuBackendFrame();
		// Passed on to the caller, so RB_EndCommandFrame is not reached and the finish time keeps
		// its earlier value.
		throw;
	}
	RB_EndCommandFrame();
}

namespace {

void RB_WalkCommands(const emptyCommand_t *cmds) {
	for (const emptyCommand_t *cmd = cmds; cmd != nullptr; cmd = cmd->next) {
		// Taken and cleared before dispatch, so a record lives for exactly one command and a draw
		// handled below can leave a new one.
		const pendingCapture_t pending = pendingCapture;
		pendingCapture = {};
		if (pending.domain != nullptr && cmd->commandId == BECMD_COPY_RENDER) {
			RB_Timed(RENDERER_GPU_TIMER_COPY,
			         [cmd, &pending] { RB_PendingCopy(static_cast<const copyRenderCommand_t *>(cmd), pending); });
			backEnd.commandCounts[BECOUNT_COPY_RENDER]++;
			continue;
		}
		// Another command came where the copy was expected. With a subview draw, a set-buffer and
		// a copy in a row, the set-buffer records the mismatch with its id as the detail, and the
		// copy is then handled as an ordinary one.
		if (pending.domain != nullptr && SubviewStatePending(pending.domain)) {
			R_ClassicSubviewDomain_RecordBackendFallback(pending.view, CLASSIC_DOMAIN_GL, CSVF_BACKEND_CAPTURE_MISMATCH,
			                                             cmd->commandId);
		}
		// Unsigned, so a negative id is refused with the ones above the last.
		if (static_cast<uint32_t>(cmd->commandId) > static_cast<uint32_t>(BECMD_PRESENT_SCALED_SCENE)) {
			common->Error("RB_ExecuteBackEndCommands: bad commandId");
		}
		switch (cmd->commandId) {
			case BECMD_NOP:
				break;
			case BECMD_DRAW_VIEW:
				// Called without RB_Timed, as are special effects and swap, because these handlers
				// open timers of their own.
				RB_DrawViewCommand(static_cast<const drawViewCommand_t *>(cmd));
				break;
			case BECMD_SPECIAL_EFFECTS:
				RB_SpecialEffectsCommand(static_cast<const specialEffectsCommand_t *>(cmd));
				break;
			case BECMD_SET_BUFFER:
				RB_Timed(RENDERER_GPU_TIMER_SETBUF, [cmd] { RB_SetBuffer(static_cast<const setBufferCommand_t *>(cmd)); });
				backEnd.commandCounts[BECOUNT_SET_BUFFER]++;
				break;
			// An ordinary copy, as one that directly follows an accepted capture-backed subview
			// was handled before the switch. It is counted even when r_skipCopyTexture drops it.
			case BECMD_COPY_RENDER:
				RB_Timed(RENDERER_GPU_TIMER_COPY, [cmd] {
					if (!r_skipCopyTexture.GetBool()) {
						RB_CopyRender(cmd);
					}
				});
				backEnd.commandCounts[BECOUNT_COPY_RENDER]++;
				break;
			case BECMD_SET_RENDER_TARGET:
				RB_Timed(RENDERER_GPU_TIMER_RT,
				         [cmd] { RB_SetRenderTarget(static_cast<const setRenderTargetCommand_t *>(cmd)); });
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			case BECMD_RESOLVE_MSAA:
				RB_Timed(RENDERER_GPU_TIMER_RT,
				         [cmd] { RB_ResolveMSAA(static_cast<const resolveMSAACommand_t *>(cmd)); });
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			case BECMD_RESOLVE_TEMPORAL:
				RB_Timed(RENDERER_GPU_TIMER_RT,
				         [cmd] { RB_ResolveTemporal(static_cast<const resolveTemporalPresentationCommand_t *>(cmd)); });
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			case BECMD_CLEAR_TARGET:
				RB_Timed(RENDERER_GPU_TIMER_RT,
				         [cmd] { RB_ClearTarget(static_cast<const clearTargetCommand_t *>(cmd)); });
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			// This command and the two after it only store values for later passes, so they are
			// neither timed nor counted.
			case BECMD_POST_SOURCE_SIZE:
				backEnd.postProcessSourceSize = ToVec4(static_cast<const vec4Command_t *>(cmd)->value);
				break;
			case BECMD_POST_COLOR_SPACE:
				backEnd.postProcessColorSpace = ToVec4(static_cast<const vec4Command_t *>(cmd)->value);
				break;
			case BECMD_SMAA_QUALITY:
				backEnd.smaaQuality = ToVec4(static_cast<const vec4Command_t *>(cmd)->value);
				break;
			case BECMD_SWAP_BUFFERS:
				RB_SwapCommand(cmd);
				backEnd.commandCounts[BECOUNT_SWAP]++;
				break;
			case BECMD_VR_TARGET:
				RB_Timed(RENDERER_GPU_TIMER_RT, [cmd] { r_vrBackend->setTarget(cmd); });
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
			case BECMD_PRESENT_SCALED_SCENE:
				RB_Timed(RENDERER_GPU_TIMER_RT, [cmd] {
					RB_PresentScaledScene(*static_cast<const presentScaledSceneCommand_t *>(cmd));
				});
				backEnd.commandCounts[BECOUNT_OTHER]++;
				break;
		}
	}
}

} // namespace

// Finishes the picture and presents it; the argument is not used. The order matters: post steps
// first, then the opaque alpha pass, the save preview, and the swap at the end.
void RB_SwapBuffers(const void *) {
	// glFinish blocks until the GPU has completed its work, so the wait is booked as a present
	// phase of its own.
	if (r_finish.GetBool()) {
		const uint64_t start = R_RendererMetrics_CpuClock();
		glFinish();
		R_RendererMetrics_EndPresentPhase(RENDERER_PRESENT_PHASE_FINISH, start);
	}
	RB_LogComment("***************** RB_SwapBuffers *****************\n\n\n");
	// The steps inside work on the back buffer, so they are left out when rendering to the front.
	// If the VR backend reports that it presented the frame, the window's scaling, CRT and colour
	// steps are skipped.
	if (!r_frontBuffer.GetBool()) {
		const uint64_t start = R_RendererMetrics_CpuClock();
		if (!r_vrBackend->presentFrame()) {
			RB_ApplyResolutionScaleToBackBuffer();
			RB_ApplyCRTToBackBuffer();
			RB_ApplyColorMappingsToBackBuffer();
		}
		R_RendererMetrics_EndPresentPhase(RENDERER_PRESENT_PHASE_FINAL_POST, start);
	}
	// A window system may blend a window by its alpha channel, which would let the desktop show
	// through. This sets alpha to 1 everywhere while the colour mask keeps red, green and blue as
	// drawn.
	if (r_forceOpaquePresent.GetBool() && glConfig.backendCaps.profile == RENDERER_CONTEXT_PROFILE_ES &&
	    glConfig.alphaBits > 0 && glBindFramebuffer != nullptr) {
		GLint drawFramebuffer = 0;
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
		// The clear has to reach the window's framebuffer, so another binding is swapped out and
		// put back afterwards. When 0 is already bound, neither call is made.
		if (drawFramebuffer != 0) {
			glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
		}
		const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
		glDisable(GL_SCISSOR_TEST);
		glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
		glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		if (scissor) {
			glEnable(GL_SCISSOR_TEST);
		}
		if (drawFramebuffer != 0) {
			glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
		}
		// The colour mask was changed directly, so GL_State can no longer be relied on to match
		// it.
		GL_ClearStateDelta();
	}
	// Queued after the post steps and before the swap, because the back buffer's contents are
	// undefined once it has been swapped.
	RB_QueueSavePreview();
	// During a screenshot the finished picture stays in the back buffer, and front-buffer
	// rendering has nothing to swap.
	if (!r_frontBuffer.GetBool() && !tr.takingScreenshot) {
		R_SwapBuffersWithInputTiming();
	}
}

// The pointer must refer to a copyRenderCommand_t, since it is cast without a check.
// r_skipCopyTexture is tested here as well, so a direct call obeys it, and a null image is
// ignored.
void RB_CopyRender(const void *data) {
	if (r_skipCopyTexture.GetBool()) {
		return;
	}
	const copyRenderCommand_t *cmd = static_cast<const copyRenderCommand_t *>(data);
	RB_LogComment("***************** RB_CopyRender *****************\n");
	kaImage *image = cmd->image;
	if (image == nullptr) {
		return;
	}
	// Depth copies end here and do not go through the wrap-mode step below.
	if (cmd->useDepth) {
		image->CopyDepthbuffer(cmd->x, cmd->y, cmd->imageWidth, cmd->imageHeight, cmd->cubeFace);
		return;
	}
	// After a successful colour copy, a repeating 2D image has its wrap mode set again, so that
	// the GL texture agrees with image->repeat. Other repeat modes and cube maps are left as the
	// copy left them.
	if (image->CopyFramebuffer(cmd->x, cmd->y, cmd->imageWidth, cmd->imageHeight, cmd->cubeFace) &&
	    image->opts.textureType == TT_2D &&
	    (image->repeat == TR_REPEAT || image->repeat == TR_MIRRORED_REPEAT)) {
		// glTexParameteri acts on the texture currently bound, so the image has to be bound first.
		image->Bind();
		const GLint wrap = image->repeat == TR_REPEAT ? GL_REPEAT : GL_MIRRORED_REPEAT;
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
	}
}

void RB_ShowImages() {
	// Nothing to show: images are loaded where they are bound. The level load's order stays visible.
	R_RendererStepReached("RB_ShowImages");
}
