// One frame: BeginFrame opens the command list in frame memory, the front end and the 2-D code
// append to it, EndFrame appends the swap and runs the back end over the list at once, and
// CompleteBackEndFrame books the statistics and rotates the two frame datas. Everything runs on
// the caller's thread.

#include <GL/glew.h>

#include <cstring>

#include "engine/common/Common.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/QualityInputs.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/shadows/ShadowMapFrame.h"
#include "renderer/system/FrameSnapshot.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/standins/RenderDeviceStandIns.h"
#include "renderer/system/metrics/RendererPathSample.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"

// Commands held back from the frame list, linked in submission order. Head and tail are either
// both null or both set. The records live in frame memory, so the list must not outlive the frame.
emptyCommand_t *r_deferredCommandHead = nullptr;
emptyCommand_t *r_deferredCommandTail = nullptr;

namespace {

const int VIEW_DEFERRED = 0x20;

// The view r_lockSurfaces holds still, and the frame data its memory belongs to.
drawViewCommand_t lockSurfacesCmd = {};
// Compared with frameData_t's frameIndex; -1 means that no view is kept.
int lockSurfacesFrameData = -1;

bool IsDeferred(const viewDef_s *view) {
	return view != nullptr && (view->viewFlags & VIEW_DEFERRED) != 0;
}

void SpliceDeferredCommands() {
	if (r_deferredCommandHead == nullptr || frameData == nullptr) {
		return;
	}
	// Joins the whole deferred list to the tail in one step and keeps its order. The list is then
	// emptied so that a second call adds nothing.
	frameData->commandTail->next = r_deferredCommandHead;
	frameData->commandTail = r_deferredCommandTail;
	r_deferredCommandHead = nullptr;
	r_deferredCommandTail = nullptr;
}

// A record for a view's command: on the deferred list for a deferred view, else at the frame
// list's tail after the deferred commands waiting before it.
emptyCommand_t *ViewCommandBuffer(int bytes, bool deferred) {
	if (!deferred) {
		SpliceDeferredCommands();
		return static_cast<emptyCommand_t *>(R_GetCommandBuffer(bytes));
	}
	// R_GetCommandBuffer does not splice, so commands added directly through it meanwhile come
	// before this record.
	emptyCommand_t *cmd = static_cast<emptyCommand_t *>(R_FrameAlloc(bytes));
	cmd->next = nullptr;
	if (r_deferredCommandTail != nullptr) {
		r_deferredCommandTail->next = cmd;
	} else {
		r_deferredCommandHead = cmd;
	}
	r_deferredCommandTail = cmd;
	return cmd;
}

void AppendDrawView(viewDef_s *viewDef, bool deferred) {
	drawViewCommand_t *cmd = static_cast<drawViewCommand_t *>(ViewCommandBuffer(sizeof(drawViewCommand_t), deferred));
	cmd->commandId = BECMD_DRAW_VIEW;
	cmd->viewDef = viewDef;
}

// Names that get their own warning and fallback code in SetBackEndRenderer. Case is ignored, and
// the match has no part in choosing the back end.
bool LegacyBackEndName(const char *name) {
	static const char *const legacy[] = {"arb", "nv10", "nv20", "r200", "Cg", "exp"};
	for (const char *entry : legacy) {
		if (kaStr::Icmp(name, entry) == 0) {
			return true;
		}
	}
	return false;
}

void FreePrimaryWorldInteractions() {
	if (tr.primaryWorld != nullptr) {
		tr.primaryWorld->FreeInteractions();
	}
}

// A change to one of these makes BeginFrame free the primary world's interactions, so a new
// setting that affects them belongs here too.
kaCVar *const shadowCVars[] = {&r_shadows,
                               &r_useShadowMap,
                               &r_useOptimizedShadows,
                               &r_stencilTranslucentShadows,
                               &r_lod_shadows,
                               &r_lod_shadows_percent,
                               &r_shadowMapTranslucentMoments,
                               &r_shadowMapPointLights,
                               &r_shadowMapConservativeCasters,
                               &r_shadowMapSkipStencilShadows};

// Fits glConfig.uiViewport into the window in place. A rectangle that is empty or lies wholly
// outside becomes the whole window.
void ClipUIViewport(int width, int height) {
	int32_t *vp = glConfig.uiViewport;
	if (vp[2] <= 0 || vp[3] <= 0) {
		vp[0] = 0;
		vp[1] = 0;
		vp[2] = width;
		vp[3] = height;
		return;
	}
	// Cutting off the part left of the window keeps the right edge where it was: x -10 with width
	// 100 becomes x 0 with width 90.
	if (vp[0] < 0) {
		vp[2] += vp[0];
		vp[0] = 0;
	}
	if (vp[1] < 0) {
		vp[3] += vp[1];
		vp[1] = 0;
	}
	// The size is tested again because the cuts above can use it up: x -50 with width 40 leaves
	// width -10.
	if (vp[0] >= width || vp[1] >= height || vp[2] <= 0 || vp[3] <= 0) {
		vp[0] = 0;
		vp[1] = 0;
		vp[2] = width;
		vp[3] = height;
		return;
	}
	// Trims the far side: in a window 640 wide, x 600 with width 100 keeps 40. The origin is
	// already inside the window, so the result is at least 1.
	if (vp[2] > width - vp[0]) {
		vp[2] = width - vp[0];
	}
	if (vp[3] > height - vp[1]) {
		vp[3] = height - vp[1];
	}
}

} // namespace

/*
==============================================================
	The command list
==============================================================
*/

void *R_GetCommandBuffer(int bytes) {
	// Needs a frameData whose list already has a tail, which R_ClearCommandChain provides. The
	// caller must fill in commandId and the rest of the record.
	emptyCommand_t *cmd = static_cast<emptyCommand_t *>(R_FrameAlloc(bytes));
	cmd->next = nullptr;
	frameData->commandTail->next = cmd;
	frameData->commandTail = cmd;
	return cmd;
}

void R_ClearCommandChain() {
	R_ScenePackets_EndFrame();
	// The deferred records are forgotten, not freed, because they are part of frame memory.
	r_deferredCommandHead = nullptr;
	r_deferredCommandTail = nullptr;
	if (frameData == nullptr) {
		return;
	}
	// The list starts with a NOP, so head and tail are never null and appending needs no special
	// case for an empty list.
	emptyCommand_t *nop = static_cast<emptyCommand_t *>(R_FrameAlloc(sizeof(emptyCommand_t)));
	nop->commandId = BECMD_NOP;
	nop->next = nullptr;
	frameData->commandHead = nop;
	frameData->commandTail = nop;
}

// Gives the back end the number of the frame it is about to draw, taken from the first set-buffer
// command that BeginFrame recorded. Without such a command the old count stays.
void RB_BeginCommandFrame(const emptyCommand_t *cmds) {
	for (const emptyCommand_t *cmd = cmds; cmd != nullptr; cmd = cmd->next) {
		if (cmd->commandId == BECMD_SET_BUFFER) {
			backEnd.frameCount = static_cast<const setBufferCommand_t *>(cmd)->frameCount;
			return;
		}
	}
}

// Drops the kept view when its frame data is about to lose its memory, since lockSurfacesCmd would
// otherwise point into recycled storage. A negative index drops it whichever frame data it belongs
// to.
void R_ForgetLockedSurfaceView(int frameDataIndex) {
	if (frameDataIndex < 0 || frameDataIndex == lockSurfacesFrameData) {
		lockSurfacesCmd = {};
		lockSurfacesFrameData = -1;
	}
}

// Runs the back end over what has been recorded so far and starts a new list. The work is done on
// return, so this can also be called in the middle of a frame.
void R_IssueRenderCommands() {
	if (frameData == nullptr) {
		return;
	}
	SpliceDeferredCommands();
	// A lone NOP means that nothing was recorded, so there is nothing to run or clear.
	if (frameData->commandHead->commandId == BECMD_NOP && frameData->commandHead->next == nullptr) {
		return;
	}
	// With r_skipBackEnd the commands are dropped: the list is cleared below all the same.
	if (!r_skipBackEnd.GetBool()) {
		const int start = Sys_Milliseconds();
		RB_ExecuteBackEndCommands(frameData->commandHead);
		R_RendererMetrics_RecordSubmitMsec(Sys_Milliseconds() - start);
	}
	R_ClearCommandChain();
}

// Records a view for the back end, remembers it for r_lockSurfaces and, with r_showSurfaces,
// prints what it holds.
void R_AddDrawViewCmd(viewDef_s *viewDef) {
	if (viewDef == nullptr) {
		return;
	}
	R_SnapshotRenderView(viewDef);
	const bool deferred = IsDeferred(viewDef);
	AppendDrawView(viewDef, deferred);
	// Only views with entities are remembered, so a 2-D view emitted after the scene does not
	// replace the scene as the locked one.
	if (viewDef->entities != nullptr) {
		lockSurfacesCmd.commandId = BECMD_DRAW_VIEW;
		lockSurfacesCmd.next = nullptr;
		lockSurfacesCmd.viewDef = viewDef;
		lockSurfacesFrameData = frameData != nullptr ? frameData->frameIndex : -1;
	}
	tr.frameCounters[FC_DRAW_VIEWS]++;

	if (!r_showSurfaces.GetBool()) {
		return;
	}
	int portalSky = 0;
	int skybox = 0;
	int post = 0;
	for (int i = 0; i < viewDef->surfaceCount; i++) {
		const drawSurf_s *surf = viewDef->surfaces[i];
		if (surf == nullptr || surf->surfMaterial == nullptr) {
			continue;
		}
		const kaMaterial *material = surf->surfMaterial;
		if (material->IsPortalSky()) {
			portalSky++;
		}
		for (int stage = 0; stage < material->GetNumStages(); stage++) {
			const int texgen = material->GetStage(stage)->texture.texgen;
			if (texgen == 3 || texgen == 4) {
				skybox++;
				// Counts a material once, however many of its stages use these texture coordinate
				// modes.
				break;
			}
		}
		if (material->GetSort() >= 100.0f) {
			post++;
		}
	}
	const renderView_s &rv = viewDef->request;
	// Rectangle edges are inclusive, so sizes add one: left 0 and right 639 print as 640.
	common->Printf("view:%p flags=0x%x surfs:%i portalSky:%i skybox:%i post:%i subview=%d mirror=%d xray=%d super=%p "
	               "surface=%p viewID=%d area=%d org=%s fov=%.1f/%.1f viewport=%d,%d %dx%d scissor=%d,%d %dx%d "
	               "entities=%d lights=%d\n",
	               static_cast<const void *>(viewDef), static_cast<unsigned>(viewDef->viewFlags), viewDef->surfaceCount,
	               portalSky, skybox, post, viewDef->subview ? 1 : 0, viewDef->mirrored ? 1 : 0,
	               viewDef->xray ? 1 : 0, static_cast<const void *>(viewDef->parentView),
	               static_cast<const void *>(viewDef->subviewSource), rv.viewID, viewDef->viewArea,
	               rv.origin.ToString(), rv.fovX, rv.fovY,
	               viewDef->viewportRect.left, viewDef->viewportRect.bottom, viewDef->viewportRect.right - viewDef->viewportRect.left + 1,
	               viewDef->viewportRect.top - viewDef->viewportRect.bottom + 1, viewDef->clipRect.left, viewDef->clipRect.bottom,
	               viewDef->clipRect.right - viewDef->clipRect.left + 1, viewDef->clipRect.top - viewDef->clipRect.bottom + 1,
	               viewDef->entities != nullptr ? 1 : 0, viewDef->lights != nullptr ? 1 : 0);
}

// Adds the full-view effects for a view. A positive r_forceSpecialEffects replaces the game's mask
// instead of adding to it, and only the two low bits matter here: mask 6 gives effect 2, mask 4
// gives none.
void R_AddSpecialEffects(viewDef_s *viewDef) {
	if (viewDef == nullptr) {
		return;
	}
	const int mask = r_forceSpecialEffects.GetInteger() > 0 ? r_forceSpecialEffects.GetInteger() : tr.specialEffectFlags;
	// Value 1 is the blur, 2 the AL glow.
	if ((mask & 3) == 0) {
		return;
	}
	// Loaded when the glow is first asked for and kept in tr afterwards. This comes before the
	// viewID test, so a view that gets no effect can still cause the load.
	if ((mask & 2) != 0 && tr.specialEffectLightImage == nullptr && globalImages != nullptr) {
		tr.specialEffectLightImage = globalImages->ImageFromFile("gfx/lights/round.tga", TF_LINEAR, TR_CLAMP, TD_SPECULAR);
	}
	if (viewDef->request.viewID < 0) {
		return;
	}
	// Uses the same list as the view's own draw command, so when it is added after the view, the
	// effect also runs after it.
	specialEffectsCommand_t *cmd =
	    static_cast<specialEffectsCommand_t *>(ViewCommandBuffer(sizeof(specialEffectsCommand_t), IsDeferred(viewDef)));
	cmd->commandId = BECMD_SPECIAL_EFFECTS;
	cmd->viewDef = viewDef;
	cmd->effectMask = mask & 3;
	// The parameters are copied into the command, so later changes to tr do not alter an effect
	// already recorded.
	std::memcpy(cmd->parms, tr.specialEffectParms, sizeof(cmd->parms));
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddSpecialEffects(viewDef, mask & 3);
	}
}

// Draws the kept view's surfaces from the current camera: only the matrices are renewed, while the
// surface list stays as it was when the view was recorded.
void R_LockSurfaceScene(viewDef_s *viewDef) {
	// Without a kept view (its frame memory was recycled, or nothing with entities was drawn) there
	// is nothing to hold still.
	viewDef_s *locked = lockSurfacesCmd.viewDef;
	if (viewDef == nullptr || locked == nullptr) {
		return;
	}
	R_SetViewMatrix(viewDef);
	std::memcpy(locked->worldEntity.modelViewMat, viewDef->worldEntity.modelViewMat, sizeof(locked->worldEntity.modelViewMat));
	// The view entities live in the same frame memory as the locked view, which owns them.
	for (const viewEntity_s *space = locked->entities; space != nullptr; space = space->next) {
		viewEntity_s *writable = const_cast<viewEntity_s *>(space);
		myGlMultMatrix(writable->modelMat, locked->worldEntity.modelViewMat, writable->modelViewMat);
	}
	// Appended directly instead of through R_AddDrawViewCmd, which would take a new snapshot and
	// count another view. The current view decides whether the command is deferred.
	AppendDrawView(locked, IsDeferred(viewDef));
}

const viewDef_s *R_SubmittedPrimaryView() {
	return tr.primaryView;
}

bool R_SubmittedTakingScreenshot() {
	return tr.takingScreenshot;
}

// Refuses frames with a screenshot, VR, a tiled viewport, a loading screen or an active image
// policy.
bool R_RenderThread_FrameQualifies() {
	if (tr.takingScreenshot || tr.vrFrame.active != 0 || tr.tiledViewport[0] != 0 || R_LoadingScreenActive()) {
		return false;
	}
	// Here bit 4 counts from either source, unlike in R_AddSpecialEffects, where a forced mask
	// hides the game's.
	if ((tr.specialEffectFlags & 4) != 0 || (r_forceSpecialEffects.GetInteger() & 4) != 0) {
		return false;
	}
	return !R_ImagePolicyActive();
}

// Swaps the buffers and notes the time only when the display shows that a new image was presented.
// EndFrame sets swapClock to 0 beforehand, and CompleteBackEndFrame takes 0 to mean that there is
// no sample.
void R_SwapBuffersWithInputTiming() {
	// Without an input time there is no latency to measure, so the display is not queried.
	if (tr.frameInputClocks[0] <= 0.0 && tr.frameInputClocks[1] <= 0.0) {
		GLimp_SwapBuffers();
		return;
	}
	renderDisplayPresentation_t before;
	R_GetDisplayPresentation(&before);
	GLimp_SwapBuffers();
	// Read straight after the swap, so that the query below is not counted in the measured time.
	const double clock = Sys_GetClockTicks();
	renderDisplayPresentation_t after;
	R_GetDisplayPresentation(&after);
	if (R_DisplayPresentationUsable(after) && R_DisplayPresentationSameDisplay(before, after) &&
	    after.presented > before.presented) {
		tr.swapClock = clock;
	}
}

/*
==============================================================
	The frame
==============================================================
*/

void kaRenderSystemLocal::SetFrameShaderTime(int msec) {
	// The first frame, and a clock that went back, advance nothing.
	frameTime = frameShaderTimeMsec > 0 && msec > frameShaderTimeMsec ? (msec - frameShaderTimeMsec) * 0.001f : 0.0f;
	// Stored only after the step has been computed from the old value: 1000 followed by 1016 gives
	// a frameTime of 0.016 and a frameShaderTime of 1.016. A clock that went back is stored too,
	// so the next step is measured from there.
	frameShaderTimeMsec = msec;
	frameShaderTime = msec * 0.001f;
}

// Resets the state of the last frame, settles the frame's size and records the first commands.
// Settings that can discard cached data are handled first, before anything of this frame is
// recorded.
void kaRenderSystemLocal::BeginFrame(int windowWidth, int windowHeight) {
	if (!glConfig.isInitialized) {
		return;
	}
	R_PathTiming_MeasureIfWanted();
	R_RendererMetrics_MarkCpuFrameBegin();
	SetBackEndRenderer();

	bool shadowsChanged = false;
	for (kaCVar *cvar : shadowCVars) {
		shadowsChanged = shadowsChanged || cvar->IsModified();
	}
	// All flags are cleared together, so several changes made at once cost a single rebuild.
	if (shadowsChanged) {
		for (kaCVar *cvar : shadowCVars) {
			cvar->ClearModified();
		}
		FreePrimaryWorldInteractions();
	}

	R_CheckMaterialQualityInputs();
	if (guiModel != nullptr) {
		guiModel->Clear();
	}
	// While a demo records, the capture model keeps what the previous frame drew after its record
	// was written (the console, the frame-rate counter): it goes out with this frame's record. A
	// frame that wrote no record (a loading screen, a menu) leaves nothing for the next one, so
	// frames without records never pile up in it.
	const bool recording = session != nullptr && session->recordingDemo != nullptr;
	if (demoCaptureGuiModel != nullptr && !(recording && demoCaptureHoldsTail)) {
		demoCaptureGuiModel->Clear();
	}
	// The mark is good for one frame; WriteDemoPics sets it again when it writes a record.
	demoCaptureHoldsTail = false;
	// The layer models are owned by this list, so they are deleted before it is emptied.
	if (!recording) {
		for (int i = 0; i < demoLayerGuiModels.Num(); i++) {
			delete demoLayerGuiModels[i];
		}
		demoLayerGuiModels.Clear();
	}
	useUIViewportFor2D = true;
	currentRenderTexture = nullptr;

	int width = windowWidth;
	int height = windowHeight;
	// A tiled viewport takes the place of the window's size for this frame. The real size is kept
	// in requestedWindowSize, where 0 means that no replacement took place.
	if (tiledViewport[0] != 0) {
		requestedWindowSize[0] = windowWidth;
		requestedWindowSize[1] = windowHeight;
		width = tiledViewport[0];
		height = tiledViewport[1];
	} else {
		requestedWindowSize[0] = 0;
		requestedWindowSize[1] = 0;
	}
	const bool vrFrameActive = BeginVRFrame(width, height);

	glConfig.windowWidth = width;
	glConfig.windowHeight = height;
	// At least 1, so that a minimized window of size 0 does not cause a division by zero below.
	const float w = static_cast<float>(width > 1 ? width : 1);
	const float h = static_cast<float>(height > 1 ? height : 1);
	// Holds the reciprocal size and then the size: 1280x720 gives 1/1280, 1/720, 1280, 720.
	postProcessSourceSize = kaVec4(1.0f / w, 1.0f / h, w, h);
	postProcessColorSpace = kaVec4(0.0f, 2.2f, 0.0f, 0.0f);
	smaaQualityParms = kaVec4(0.0f, 0.1f, 8.0f, 2.0f);
	ClipUIViewport(width, height);

	// Crop 0 is the whole frame, and SetUseUIViewportFor2D compares the UI rectangle with it.
	renderCrops[0].x = 0;
	renderCrops[0].y = 0;
	renderCrops[0].width = width;
	renderCrops[0].height = height;
	currentRenderCrop = 0;
	sceneResolutionScalePushed = false;
	sceneResolutionCropSize[0] = 0;
	sceneResolutionCropSize[1] = 0;

	// Raised before the modules below begin their frame, so that they and the set-buffer command
	// carry the same number.
	frameCount++;
	R_RendererMetrics_BeginFrame(frameCount);
	R_TemporalPresentation_BeginFrame(width, height, takingScreenshot);
	R_RendererUpload_BeginFrame(frameCount);
	const bool capture = R_ScenePackets_FrontEndCaptureRequired();
	if (capture) {
		R_ScenePackets_BeginFrame();
	}
	guiRecursionLevel = 0;

	// The event loop stamps its events with the system milliseconds and keeps no base of its own.
	const int now = Sys_Milliseconds();
	renderSystem->SetFrameShaderTime(now);
	R_ShadowMapBeginFrame(now);

	if (frameData != nullptr) {
		// Recorded before this frame's views, so the draw buffer is selected ahead of them.
		// RB_BeginCommandFrame looks for the frame number in this record.
		setBufferCommand_t *cmd = static_cast<setBufferCommand_t *>(R_GetCommandBuffer(sizeof(setBufferCommand_t)));
		cmd->commandId = BECMD_SET_BUFFER;
		cmd->buffer = r_frontBuffer.GetBool() ? GL_FRONT : GL_BACK;
		cmd->frameCount = frameCount;
		if (capture) {
			R_ScenePackets_AddCommandOnly();
		}
	}
	// The screen target is selected even without frame memory, so the eye never stays at "beginning".
	if (vrFrameActive) {
		SetVRRenderTarget(-1);
	}
}

// Closes the frame: the remaining 2-D drawing and the swap are recorded, the back end runs over
// the list, and the books are closed. Either result pointer may be null.
void kaRenderSystemLocal::EndFrame(int *frontEndMsec, int *backEndMsec) {
	if (!glConfig.isInitialized) {
		return;
	}
	// Must come before the swap is recorded, or the last 2-D drawing would miss this frame.
	renderSystem->FlushGui();
	EndVRFrame();

	if (globalImages != nullptr) {
		globalImages->CheckCvars();
	}
	if (r_gamma.IsModified() || r_brightness.IsModified()) {
		r_gamma.ClearModified();
		r_brightness.ClearModified();
		R_SetColorMappings();
	}
	GLimp_EnableLogging(r_logFile.GetInteger() != 0);
	GL_CheckErrors();

	if (frameData != nullptr) {
		emptyCommand_t *swap = static_cast<emptyCommand_t *>(R_GetCommandBuffer(sizeof(emptyCommand_t)));
		swap->commandId = BECMD_SWAP_BUFFERS;
		if (R_ScenePackets_FrontEndCaptureRequired()) {
			R_ScenePackets_AddPresent();
		}
	}

	Usercmd_TakeFrameInputClocks(frameInputClocks[0], frameInputClocks[1]);
	// A hidden window shows nothing to time. With both clocks at 0, R_SwapBuffersWithInputTiming
	// does a plain swap.
	if (r_hiddenWindow.GetBool()) {
		frameInputClocks[0] = 0.0;
		frameInputClocks[1] = 0.0;
	}
	// Cleared before the back end runs, because the swap inside it may set a new value.
	swapClock = 0.0;

	R_RendererMetrics_MarkFrameSubmitBegin();
	// Both times are read before CompleteBackEndFrame, which sets the counters to zero.
	const int frontEnd = frameCounters[FC_FRONT_END_MSEC];
	SpliceDeferredCommands();

	R_IssueRenderCommands();
	const int backEndTime = backEnd.pc.msec;
	CompleteBackEndFrame();

	if (frontEndMsec != nullptr) {
		*frontEndMsec = frontEnd;
	}
	if (backEndMsec != nullptr) {
		*backEndMsec = backEndTime;
	}
}

// Runs after the back end is done with the frame. The order matters: statistics are reported
// before they are cleared, and the worlds apply their waiting changes before the frame datas
// rotate.
void kaRenderSystemLocal::CompleteBackEndFrame() {
	// Fetched now because the back end's frame data is set to null further down, while its
	// snapshots still have to be retired.
	frameData_t *used = R_BackEndFrameData();

	if (swapClock > 0.0) {
		Common_RecordFrameInputToSwap(frameInputClocks[0], frameInputClocks[1], swapClock);
	}
	swapClock = 0.0;
	frameInputClocks[0] = 0.0;
	frameInputClocks[1] = 0.0;

	{
		int allocs = 0;
		int frees = 0;
		int64_t bytes = 0;
		R_TakeImageToolsCounts(&allocs, &frees, &bytes);
		// Allocations made by the image tools are added here, so that the r_showAlloc line below
		// includes them.
		frameCounters[FC_STATIC_ALLOCS] += allocs;
		frameCounters[FC_STATIC_FREES] += frees;
		staticAllocTotal += static_cast<uint64_t>(bytes);
	}

	FinishVRFrame();
	// Deletion waits until now because commands of the frame just drawn could still name these
	// textures.
	if (pendingRenderTextureDeletes.Num() > 0) {
		ProcessPendingRenderTextureDeletes();
	}

	const backEndCounters_t &pc = backEnd.pc;
	R_RendererMetrics_EndFrame(frameCounters[FC_FRONT_END_MSEC], pc.msec, frameCounters[FC_DRAW_VIEWS],
	                           frameCounters[FC_VIEW_ENTITIES], frameCounters[FC_VIEW_LIGHTS], pc.c_drawElements,
	                           pc.c_surfaces, pc.c_drawVertexes, pc.c_drawIndexes);

	const int32_t *c = frameCounters;
	if (r_showDynamic.GetBool()) {
		// Index counts are divided by 3 to print triangles: 300 indexes are 100 triangles.
		common->Printf("callback:%i md5:%i dfrmVerts:%i dfrmTris:%i tangTris:%i guis:%i guisShared:%i decals:%i "
		               "eyeSubviews:%i remoteSubviews:%i\n",
		               c[FC_ENTITY_CALLBACKS], c[FC_MD5_MESHES_INSTANTIATED], c[FC_DEFORMED_VERTS],
		               c[FC_DEFORMED_INDEXES] / 3, c[FC_TANGENT_INDEXES] / 3, c[FC_GUI_SURFACES],
		               c[FC_SHARED_GUI_SURFACES], c[FC_DECAL_INDEXES] / 3, c[FC_EYE_SUBVIEWS], c[FC_REMOTE_SUBVIEWS]);
	}
	if (r_showCull.GetBool()) {
		common->Printf("%i sin %i sclip  %i sout %i bin %i bout\n", c[FC_SPHERE_CULL_IN], c[FC_SPHERE_CULL_CLIP],
		               c[FC_SPHERE_CULL_OUT], c[FC_BOX_CULL_IN], c[FC_BOX_CULL_OUT]);
	}
	if (r_showAlloc.GetBool()) {
		common->Printf("alloc:%i free:%i\n", c[FC_STATIC_ALLOCS], c[FC_STATIC_FREES]);
	}
	if (r_showInteractions.GetBool()) {
		common->Printf("createInteractions:%i createLightTris:%i createShadowVolumes:%i\n", c[FC_INTERACTIONS_CREATED],
		               c[FC_LIGHT_TRI_SETS_CREATED], c[FC_SHADOW_VOLUMES_CREATED]);
	}
	if (r_showDefs.GetBool()) {
		common->Printf("viewEntities:%i  shadowEntities:%i  viewLights:%i\n", c[FC_VIEW_ENTITIES],
		               c[FC_SHADOW_ENTITIES], c[FC_VIEW_LIGHTS]);
	}
	if (r_showUpdates.GetBool()) {
		common->Printf("entityUpdates:%i  entityRefs:%i  lightUpdates:%i  lightRefs:%i  snapshotsReused:%i  "
		               "updatesElided:%i\n",
		               c[FC_ENTITY_UPDATES], c[FC_ENTITY_REFERENCES], c[FC_LIGHT_UPDATES], c[FC_LIGHT_REFERENCES],
		               c[FC_SNAPSHOTS_REUSED], c[FC_UPDATES_ELIDED]);
	}
	if (r_showMemory.GetBool()) {
		const int bytes = R_CountFrameData();
		common->Printf("frameData: %i (%i)\n", bytes, frameData != nullptr ? frameData->memoryHighWater : 0);
	}
	if (r_showLightScale.GetBool()) {
		common->Printf("lightScale: %f\n", backEnd.pc.maxLightValue);
	}

	// The metrics and the printed lines above have read these counters, so the next frame can
	// count from zero.
	std::memset(&backEnd.pc, 0, sizeof(backEnd.pc));
	std::memset(frameCounters, 0, sizeof(frameCounters));

	R_RetireRenderSnapshots(used);
	R_SetBackEndFrameData(nullptr);

	// Light definitions and changes held back during the frame are dealt with here, when no
	// recorded command refers to them any more. Empty world slots are skipped.
	for (int i = 0; i < worlds.Num(); i++) {
		if (worlds[i] != nullptr) {
			worlds[i]->FreeDeferredLightDefs();
			worlds[i]->ApplyPendingDefOps();
		}
	}

	// Rotates only when the data the back end used is still the current one. The vertex cache and
	// the uploads advance together with it, so that all three change frames at the same point.
	if (used != nullptr && used == frameData) {
		R_ToggleSmpFrame();
		vertexCache.EndFrame();
		R_RendererUpload_EndFrame();
	}
}

// Chooses the back end when r_renderer has changed and publishes the result. BeginFrame calls it
// each frame, so the usual case returns at once.
void kaRenderSystemLocal::SetBackEndRenderer() {
	if (!r_renderer.IsModified()) {
		return;
	}
	if (!glConfig.isInitialized) {
		// Chosen again once a context exists: the flag stays set.
		backEndRenderer = BACKEND_ARB2;
		backEndUsesARB2Programs = true;
		backEndMaxLightScale = 999.0f;
		return;
	}
	// Remembered for the comparison at the end, which decides whether cached geometry must go.
	const bool oldARB2 = backEndUsesARB2Programs;
	const char *requested = r_renderer.GetString();
	const bool arb2Available = glConfig.arb2PathEnabled;
	const bool modernAvailable = R_ModernGLExecutor_Stats().available;

	// A named back end wins if it is available; otherwise ARB2 comes before the modern one. Asking
	// for "modern" without its executor therefore gives ARB2 where that exists.
	int chosen = BACKEND_NONE;
	if (kaStr::Icmp(requested, "arb2") == 0 && arb2Available) {
		chosen = BACKEND_ARB2;
	} else if (kaStr::Icmp(requested, "modern") == 0 && modernAvailable) {
		chosen = BACKEND_MODERN;
	} else if (arb2Available) {
		chosen = BACKEND_ARB2;
	} else if (modernAvailable) {
		chosen = BACKEND_MODERN;
	}

	if (chosen == BACKEND_NONE) {
		backEndRenderer = BACKEND_NONE;
		// A strict restart fails with the sentence instead of ending the engine.
		R_RejectRecoverableRendererRestart("SetBackEndRenderer: no supported renderSystem back end is available");
		r_recoverableRendererRestore = false;
		common->FatalError("SetBackEndRenderer: no supported renderSystem back end is available");
	}
	if (chosen == BACKEND_ARB2) {
		common->Printf("using ARB2 renderSystem\n");
		backEndRenderer = BACKEND_ARB2;
		backEndUsesARB2Programs = true;
		backEndMaxLightScale = 999.0f;
		// Unless the hardware prefers simple lighting, this overwrites the current
		// r_lightDetailLevel with 0.
		if (!glConfig.prefersSimpleLighting) {
			r_lightDetailLevel.SetInteger(0);
		}
	} else {
		common->Printf("using standalone modern renderSystem (no ARB2 bridge)\n");
		backEndRenderer = BACKEND_MODERN;
		backEndUsesARB2Programs = false;
		backEndMaxLightScale = 999.0f;
	}

	// The published name is also compared with the request below, ignoring case, so "arb2" matches
	// "ARB2" and gives no warning.
	const char *published = "BAD";
	switch (backEndRenderer) {
		case BACKEND_ARB2: published = "ARB2"; break;
		case BACKEND_MODERN: published = "Modern"; break;
		case BACKEND_GLES_RK: published = "GLESRK"; break;
		default: break;
	}
	r_actualRenderer.SetString(published);

	renderRendererSelection_s selection = {};
	kaStr::Copynz(selection.requested, requested, sizeof(selection.requested));
	selection.selected = backEndRenderer;
	// What the choice would have been without a named request, so a reader can tell an explicit
	// selection from the default.
	selection.automatic = arb2Available ? BACKEND_ARB2 : (modernAvailable ? BACKEND_MODERN : BACKEND_NONE);
	// A fallback of 2 marks a legacy name such as "nv20", 1 another name that could not be
	// honoured, and 0 that there is nothing to report. An empty request and "best" leave the
	// choice open, so they do not warn.
	if (requested[0] != '\0') {
		if (LegacyBackEndName(requested)) {
			selection.fallback = 2;
			common->Warning("r_renderer \"%s\" requested, but velMor only ships the ARB2 backend; using %s instead",
			                requested, published);
		} else if (kaStr::Icmp(requested, "best") != 0 && kaStr::Icmp(requested, published) != 0) {
			selection.fallback = 1;
			common->Warning("r_renderer \"%s\" is unavailable on this renderer; using %s instead", requested, published);
		}
	}
	selection.promotion = RendererBootstrap_ShouldAutoPromoteModernVisible() ? 1 : 0;
	rendererUploadStorage_t storage = {};
	if (R_RendererUpload_QueryStorage(storage)) {
		// The path tells whether uploads are persistent-mapped; the flag, that persistence failed.
		selection.uploadKnown = 1;
		selection.uploadStorage = storage.path;
		selection.uploadFlag = storage.fellBackToMapRange ? 1 : 0;
	}
	R_RendererModule_PublishRendererSelection(&selection);

	// Only a switch between ARB2 programs and none discards the vertex cache and the primary
	// world's interactions, which are then built anew.
	if (backEndUsesARB2Programs != oldARB2) {
		vertexCache.PurgeAll();
		FreePrimaryWorldInteractions();
	}
	// Cleared last, so the request counts as handled only once the selection has been published.
	r_renderer.ClearModified();
}

/*
==============================================================
	Render demos
==============================================================
*/

void kaRenderSystemLocal::WriteDemoPics() {
	kaDemoFile *demo = session != nullptr ? session->recordingDemo : nullptr;
	if (demo == nullptr) {
		return;
	}
	kaGuiModel *source = demoCaptureGuiModel != nullptr ? demoCaptureGuiModel : guiModel;
	// While the capture model is the current demo target, guiModel may hold drawing it does not
	// have yet, so that is appended before the record is written.
	if (demoCaptureGuiModel != nullptr && demoCaptureGuiModel == R_DemoGuiTarget() && guiModel != nullptr) {
		demoCaptureGuiModel->AppendForDemo(*guiModel);
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_GUI_MODEL);
	if (demoCaptureGuiModel != nullptr && demoPreviousGuiModel != nullptr) {
		// The first record has no valid predecessor and is written against null; later ones get
		// the previous frame's model.
		demoCaptureGuiModel->WriteToDemo(demo, demoPreviousValid ? demoPreviousGuiModel : nullptr);
		// The swap makes the model just written the predecessor of the next record without copying
		// it. The capture model receives the older contents, which the Clear below removes.
		demoPreviousGuiModel->Swap(*demoCaptureGuiModel);
		demoPreviousValid = true;
		demoCaptureGuiModel->Clear();
		// Tells BeginFrame that whatever is captured from here on belongs to the next record and
		// must survive its clearing.
		demoCaptureHoldsTail = true;
	} else if (source != nullptr) {
		source->WriteToDemo(demo, nullptr);
	} else {
		// The two integers above are already in the file, so a model has to follow even when there
		// is nothing to draw.
		kaGuiModel empty;
		empty.WriteToDemo(demo, nullptr);
	}
}

void kaRenderSystemLocal::WriteDemoEndFrame() {
	kaDemoFile *demo = session != nullptr ? session->recordingDemo : nullptr;
	if (demo == nullptr) {
		return;
	}
	demo->WriteInt(RDT_RENDER);
	demo->WriteInt(DC_END_FRAME);
	if (r_showDemo.GetBool()) {
		common->Printf("write DC_END_FRAME\n");
	}
}

// Emits the model read from a demo. Unlike FlushGui it does not clear the model afterwards.
void kaRenderSystemLocal::DrawDemoPics() {
	if (demoPlaybackGuiModel != nullptr) {
		demoPlaybackGuiModel->EmitFullScreen();
	}
}
