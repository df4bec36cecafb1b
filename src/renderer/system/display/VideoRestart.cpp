/*
 * Brings the display device up, down or into a new window mode. The vid_restart command works from
 * the cvars, falls back to a full restart and carries on. The strict entry points take a window
 * request instead, return false with a reason in detail, and run one at a time. While one runs,
 * three globals expose its request to deeper renderer code, which can abandon the work by throwing
 * through R_RejectRecoverableRendererRestart; the entry points catch that. A failed strict
 * bring-up ends with the device shut down and a failure on the display record.
 */
#include "renderer/system/display/VideoRestart.h"

#include <GL/glew.h>

#include <cstring>

#include "engine/common/Common.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/CmdArgs.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/models/ModelManager.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/system/display/DisplayModes.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/grid/fonts/FontRegistration.h"
#include "renderer/system/standins/RenderDeviceStandIns.h"
#include "renderer/system/standins/RenderSystemStandIns.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "sound/SoundSystem.h"

// True while a strict operation runs. It refuses a second one and decides whether
// R_RejectRecoverableRendererRestart throws.
bool r_recoverableRendererRestart = false;
bool r_forceWindowRendererRestart = false;
// Borrowed from the running operation and null outside it; nobody should keep the pointer past the
// call.
const renderWindowRequest_s *r_recoverableWindowRequest = nullptr;

namespace {

// Sets the three restart fields for one strict operation and clears them on every exit.
class strictOperationScope_t {
public:
	// Nesting is not supported: the destructor clears the fields instead of restoring earlier
	// values. Callers therefore test r_recoverableRendererRestart before creating a scope.
	explicit strictOperationScope_t(const renderWindowRequest_s *request) {
		r_recoverableRendererRestart = true;
		r_forceWindowRendererRestart = false;
		r_recoverableWindowRequest = request;
	}
	~strictOperationScope_t() {
		r_recoverableRendererRestart = false;
		r_forceWindowRendererRestart = false;
		r_recoverableWindowRequest = nullptr;
	}
	strictOperationScope_t(const strictOperationScope_t &) = delete;
	strictOperationScope_t &operator=(const strictOperationScope_t &) = delete;
};

void EmptyDetail(char *detail, int detailSize) {
	if (detail != nullptr && detailSize > 0) {
		detail[0] = '\0';
	}
}

void RestartDrainGLErrors() {
	// The loop is bounded because glGetError can go on returning an error when no context is
	// current, and an open loop would then hang.
	for (int i = 0; i < 256 && glGetError() != GL_NO_ERROR; i++) {
	}
}

void IncrementVideoRestartCount() {
	// Wraps from 0x7fffffff to 1, so after the first restart the count is never 0 or negative.
	tr.videoRestartCount = tr.videoRestartCount >= 0x7fffffff ? 1 : tr.videoRestartCount + 1;
}

void ClearViews() {
	tr.viewDef = nullptr;
	tr.primaryView = nullptr;
	backEnd.viewDef = nullptr;
}

void ClearRenderTextures() {
	tr.currentRenderTexture = nullptr;
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderTargets[1] = nullptr;
}

bool CommandsSubmitted() {
	// Missing frame memory counts as not submitted. A caller that accepts having none, such as
	// R_TryInitializeDisplay, must test frameData itself.
	if (frameData == nullptr) {
		return false;
	}
	if (r_deferredCommandHead != nullptr) {
		return false;
	}
	// An empty list is either no head at all or a single BECMD_NOP with nothing linked after it.
	const emptyCommand_t *head = frameData->commandHead;
	return head == nullptr || (head->commandId == BECMD_NOP && head->next == nullptr);
}

void ReleaseFrameResources() {
	// Runs before the device is shut down, so what it frees is released ahead of the context. The
	// frameData test matters when a failed restart is being restored, since frame memory may be
	// gone by then.
	Sys_GrabMouseCursor(false);
	R_FreeModelVertexCaches();
	R_FreeDerivedData();
	if (frameData != nullptr) {
		R_ToggleSmpFrame();
		R_ToggleSmpFrame();
	}
	vertexCache.PurgeAll();
}

// After a failed bring-up: everything GL-holding released, one presentation failure on record.
void FailDeviceOperation(const renderDisplayPresentation_t &before) {
	// Compares the failure count with the one taken before the attempt, so a failure already
	// recorded deeper down is not counted twice. If it was 3 and is now 4, nothing is added; if it
	// is still 3, one is reported here.
	R_ShutdownDeviceForRestart();
	ClearViews();
	renderDisplayPresentation_t after;
	R_GetDisplayPresentation(&after);
	if (after.failures == before.failures) {
		R_DisplayPresentationFailed(RDO_RESTART_FAILED, 0);
	}
}

void RejectWithDetail(const char *detail) {
	R_RejectRecoverableRendererRestart(detail);
}

bool InternalFullRestart(const renderWindowRequest_s &request, char *detail, int detailSize) {
	EmptyDetail(detail, detailSize);
	// Does the full strict restart for both public entry points. Every refusal before the teardown
	// returns with the running device as it was; after that point a failure leaves no device.
	if (r_recoverableRendererRestart) {
		return R_RendererRestartError(detail, detailSize, "A renderer restart is already in progress");
	}
	const bool deviceUp = glConfig.isInitialized;
	// Two starting states are accepted: a running device, or none because an earlier restart
	// failed and left r_recoverableRendererRestore set.
	if (globalImages == nullptr || renderModelManager == nullptr || (!deviceUp && !r_recoverableRendererRestore)) {
		return R_RendererRestartError(detail, detailSize,
		                              "A recoverable restart requires a running renderer or a failed restart to restore");
	}
	if (deviceUp && !CommandsSubmitted()) {
		return R_RendererRestartError(detail, detailSize, "Renderer commands must be submitted before restarting");
	}

	// Opened before the size check, so R_GetInitialWindowSize already runs with this request
	// visible through R_GetRecoverableWindowRequest.
	strictOperationScope_t scope(&request);
	int width = 0;
	int height = 0;
	if (!R_GetInitialWindowSize(r_fullscreen.GetBool(), width, height)) {
		return R_RendererRestartError(detail, detailSize, "Requested display dimensions are invalid or unavailable");
	}
	if (const char *refusal = R_CheckDisplayRequest(request)) {
		return R_RendererRestartError(detail, detailSize, refusal);
	}

	renderDisplayPresentation_t before;
	R_GetDisplayPresentation(&before);
	// Set before anything is released and cleared only on success. After a failure it stays true,
	// which lets the next call in with no device and keeps R_TryInitializeDisplay and
	// R_TryDisplayTransition out until a restart succeeds.
	r_recoverableRendererRestore = true;
	try {
		R_RendererMetrics_ResetGpuFrameTiming("recoverable vid_restart");
		ReleaseFrameResources();
		if (!R_ImagePolicyBeforeTeardown(detail, detailSize)) {
			// Throws, because the scope above has set the restart flag, so control goes to the
			// catch below and not on to the teardown.
			RejectWithDetail(detail);
		}
		R_ShutdownDeviceForRestart();
		ClearViews();
		R_ImagePolicyBeginDeviceReload();
		// A plain false is handled here with the detail already passed down; a rejection thrown
		// inside goes to the catch instead. Both paths reach FailDeviceOperation once.
		if (!R_InitRendererDevice(false, false, detail, detailSize)) {
			FailDeviceOperation(before);
			return false;
		}
		if (!R_ImagePolicyAfterDeviceReload(detail, detailSize)) {
			RejectWithDetail(detail);
		}
		ClearRenderTextures();
		R_InitFreeType();
		R_RefreshConsoleFontAtlas();
		// The last check on the new context before world data is rebuilt on it. An error left by
		// the font or image reload also fails the restart.
		if (!GLimp_EnsureActiveContext("recoverable renderer resource reload") || glGetError() != GL_NO_ERROR) {
			R_RejectRecoverableRendererRestart("OpenGL context or font resource reload failed");
		}
		tr.viewCount++;
		R_RegenerateWorld_f(kaCmdArgs());
		// With an image policy active the sound world is set before R_ImagePolicyFinish. Without
		// one it waits until the restart has been counted.
		if (R_ImagePolicyActive() && session != nullptr) {
			session->SetPlayingSoundWorld();
		}
		if (!R_ImagePolicyFinish(detail, detailSize)) {
			RejectWithDetail(detail);
		}
		IncrementVideoRestartCount();
		if (!R_ImagePolicyActive() && session != nullptr) {
			session->SetPlayingSoundWorld();
		}
		r_recoverableRendererRestore = false;
		return true;
	} catch (const rendererRestartFailure_t &failure) {
		R_RendererRestartError(detail, detailSize, failure.reason.c_str());
	}
	// Reached only from the catch, as the other paths have returned. Other exception types are not
	// caught here, though the scope still clears the globals.
	FailDeviceOperation(before);
	return false;
}

glimpParms_t WindowFields(const renderWindowRequest_s &request) {
	glimpParms_t parms;
	// Zeroes every field first, so one not assigned below is 0. The request's displayIndex and
	// swapInterval are not copied; code that needs them can read them through
	// R_GetRecoverableWindowRequest.
	std::memset(&parms, 0, sizeof(parms));
	parms.windowWidth = request.windowWidth;
	parms.windowHeight = request.windowHeight;
	parms.fullscreen = request.fullscreen;
	parms.borderless = request.borderless;
	parms.hidden = request.hidden;
	parms.reservedFlag = false;
	parms.refreshRate = request.refreshRate;
	parms.sampleCount = request.sampleCount;
	return parms;
}

} // namespace

bool R_IsRecoverableRendererRestart() {
	return r_recoverableRendererRestart;
}

bool R_ForceWindowForRendererRestart() {
	return r_forceWindowRendererRestart;
}

const renderWindowRequest_s *R_GetRecoverableWindowRequest() {
	return r_recoverableWindowRequest;
}

void R_RejectRecoverableRendererRestart(const char *reason) {
	// Outside a strict operation this simply returns, so code shared with vid_restart may call it
	// but must be able to carry on afterwards.
	if (!r_recoverableRendererRestart) {
		return;
	}
	throw rendererRestartFailure_t{kaStr(reason != nullptr ? reason : "")};
}

// Returns null when the request is acceptable and otherwise a constant string the caller need not
// free. Samples must be 0, 2, 4, 8 or 16, so 1 is refused; refresh rates run from 0 to 1000.
const char *R_CheckDisplayRequest(const renderWindowRequest_s &request) {
	const int samples = request.sampleCount;
	if ((samples != 0 && samples != 2 && samples != 4 && samples != 8 && samples != 16) || request.refreshRate < 0 ||
	    request.refreshRate > 1000) {
		return "Requested display samples or refresh rate are invalid";
	}
	// A hidden window may be neither full screen nor borderless, and a visible one may not be
	// both. Hidden with borderless is refused, while visible with neither flag is a plain window
	// and passes.
	const bool policyOk = request.displayIndex >= -1 && request.swapInterval >= -1 && request.swapInterval <= 1 &&
	                      !request.reservedFlag &&
	                      (request.hidden ? !request.fullscreen && !request.borderless
	                                      : !(request.fullscreen && request.borderless));
	if (!policyOk) {
		return "Requested display policy is invalid";
	}
	return nullptr;
}

void R_PerformFullVidRestart(bool forceWindowed) {
	// The window system stays up between the old window and the new one: starting X11's video
	// again right after it stopped sometimes fails, and the bring-up's retry then goes full screen.
	const bool held = GLimp_HoldWindowSystem();
	R_ShutdownDeviceForRestart();
	// The setting is changed only for the duration of InitOpenGL and then written back, so a
	// forced window does not alter the user's choice.
	const bool fullscreen = r_fullscreen.GetBool();
	if (forceWindowed) {
		r_fullscreen.SetBool(false);
	}
	tr.InitOpenGL();
	r_fullscreen.SetBool(fullscreen);
	if (held) {
		GLimp_ReleaseWindowSystem();
	}
	// The old device's render targets are gone, so the current ones are cleared before anything
	// draws on the new device.
	ClearRenderTextures();
	R_InitFreeType();
	R_RefreshConsoleFontAtlas();
}

void R_VidRestart_f(const kaCmdArgs &args) {
	if (!glConfig.isInitialized) {
		return;
	}
	R_RendererMetrics_ResetGpuFrameTiming("vid_restart");
	bool partial = false;
	bool windowed = false;
	for (int i = 1; i < args.Argc(); i++) {
		if (kaStr::Icmp(args.Argv(i), "partial") == 0) {
			partial = true;
		} else if (kaStr::Icmp(args.Argv(i), "windowed") == 0) {
			windowed = true;
		}
	}
	// Comes before the cvars are read below, so the mode is built from normalised values.
	R_NormalizeDisplayCvars();
	ReleaseFrameResources();
	if (!partial) {
		R_PerformFullVidRestart(windowed);
	} else {
		glimpParms_t parms;
		std::memset(&parms, 0, sizeof(parms));
		parms.hidden = r_hiddenWindow.GetBool();
		int width = 0;
		int height = 0;
		// A hidden window always takes the windowed size, even with r_fullscreen set.
		if (parms.hidden || windowed || !r_fullscreen.GetBool()) {
			R_GetWindowedModeInfo(width, height);
			parms.fullscreen = false;
		} else {
			R_GetModeInfo(width, height, r_mode.GetInteger());
			parms.fullscreen = true;
		}
		parms.windowWidth = width;
		parms.windowHeight = height;
		parms.borderless = r_borderless.GetBool() && !parms.hidden && !parms.fullscreen;
		parms.refreshRate = r_displayRefresh.GetInteger();
		parms.sampleCount = R_WindowCarriesMultisampling() ? r_multiSamples.GetInteger() : 0;
		// A partial restart keeps the device and changes only the window. The sizes in glConfig
		// are updated on success alone; on failure the full restart takes over.
		if (GLimp_SetScreenParms(parms)) {
			glConfig.windowWidth = width;
			glConfig.windowHeight = height;
			// Clears errors raised by the mode change, so the check near the end reports only
			// later ones.
			RestartDrainGLErrors();
			R_RefreshConsoleFontAtlas();
		} else {
			common->Printf("^3vid_restart partial failed, retrying full restart\n");
			R_PerformFullVidRestart(windowed);
		}
	}
	tr.viewDef = nullptr;
	tr.viewCount++;
	IncrementVideoRestartCount();
	R_RegenerateWorld_f(kaCmdArgs());
	GLimp_ActivateContext();
	const GLenum pending = glGetError();
	if (pending != GL_NO_ERROR) {
		common->Printf("glGetError() = 0x%x\n", pending);
	}
	if (session != nullptr) {
		session->SetPlayingSoundWorld();
	}
	if (soundSystem != nullptr) {
		soundSystem->SetMute(false);
	}
}

bool R_TryFullVidRestart(const renderWindowRequest_s *request, char *detail, int detailSize) {
	if (R_ImagePolicyActive()) {
		R_ImagePolicyObserveError("Reentrant display restart during image policy work", 0);
		return R_RendererRestartError(detail, detailSize, "Image policy restart is active");
	}
	if (request == nullptr) {
		return R_RendererRestartError(detail, detailSize, "A display request is required");
	}
	// The scope keeps a pointer to the request throughout the restart, so it is given a local copy
	// that does not depend on the caller's storage.
	const renderWindowRequest_s copy = *request;
	return InternalFullRestart(copy, detail, detailSize);
}

bool R_TryFullVidRestartForImagePolicy(const renderWindowRequest_s *request, char *detail, int detailSize) {
	// The mirror of R_TryFullVidRestart: this one works only while an image policy is active and
	// allows the operation. The request is used in place, so it must stay unchanged until the call
	// returns.
	if (request == nullptr || !R_ImagePolicyActive() || !R_ImagePolicyOperationAllowed()) {
		return R_RendererRestartError(detail, detailSize, "No active image policy request");
	}
	return InternalFullRestart(*request, detail, detailSize);
}

bool R_TryInitializeDisplay(const renderWindowRequest_s *request, char *detail, int detailSize) {
	if (R_ImagePolicyActive()) {
		R_ImagePolicyObserveError("Reentrant initial display during image policy work", 0);
		return R_RendererRestartError(detail, detailSize, "Image policy restart is active");
	}
	EmptyDetail(detail, detailSize);
	if (request == nullptr) {
		return R_RendererRestartError(detail, detailSize, "A display request is required");
	}
	if (r_recoverableRendererRestart) {
		return R_RendererRestartError(detail, detailSize, "A renderer device operation is already in progress");
	}
	// Admits only the very first device: no context, no worlds or views, and no failed restart
	// waiting to be restored. Frame memory may be absent, but if present its command list must be
	// empty.
	if (!r_initialRendererDevicePending || globalImages == nullptr || renderModelManager == nullptr ||
	    glConfig.isInitialized || r_recoverableRendererRestore || (frameData != nullptr && !CommandsSubmitted()) ||
	    tr.worlds.Num() != 0 ||
	    tr.primaryWorld != nullptr || tr.viewDef != nullptr || tr.primaryView != nullptr || backEnd.viewDef != nullptr) {
		return R_RendererRestartError(detail, detailSize,
		                              "Strict initial display requires an initialized renderer before its first device or world");
	}
	const renderWindowRequest_s copy = *request;
	strictOperationScope_t scope(&copy);
	int width = 0;
	int height = 0;
	if (!R_GetInitialWindowSize(copy.fullscreen, width, height)) {
		return R_RendererRestartError(detail, detailSize, "Requested display dimensions are invalid or unavailable");
	}
	if (const char *refusal = R_CheckDisplayRequest(copy)) {
		return R_RendererRestartError(detail, detailSize, refusal);
	}
	renderDisplayPresentation_t before;
	R_GetDisplayPresentation(&before);
	try {
		if (R_InitRendererDevice(false, false, detail, detailSize)) {
			return true;
		}
	} catch (const rendererRestartFailure_t &failure) {
		R_RendererRestartError(detail, detailSize, failure.reason.c_str());
	}
	// Reached by a plain failure as well as by a caught rejection. Unlike the full restart, this
	// function does not set r_recoverableRendererRestore.
	FailDeviceOperation(before);
	return false;
}

bool R_TryDisplayTransition(const renderWindowRequest_s *request, char *detail, int detailSize) {
	if (R_ImagePolicyActive()) {
		R_ImagePolicyObserveError("Reentrant display transition during image policy work", 0);
		return R_RendererRestartError(detail, detailSize, "Image policy restart is active");
	}
	EmptyDetail(detail, detailSize);
	if (request == nullptr) {
		return R_RendererRestartError(detail, detailSize, "A display request is required");
	}
	if (r_recoverableRendererRestart) {
		return R_RendererRestartError(detail, detailSize, "A renderer device operation is already in progress");
	}
	if (!glConfig.isInitialized || r_recoverableRendererRestore || !CommandsSubmitted()) {
		return R_RendererRestartError(detail, detailSize,
		                              "A display transition requires a running renderer with its commands submitted");
	}
	const renderWindowRequest_s copy = *request;
	if (const char *refusal = R_CheckDisplayRequest(copy)) {
		return R_RendererRestartError(detail, detailSize, refusal);
	}
	renderDisplayPresentation_t snapshot;
	R_GetDisplayPresentation(&snapshot);
	// Changing the sample count needs a new device, so a request differing from the recorded count
	// is refused: with 4 on record, asking for 0 fails. The count is compared only when the record
	// is available and bit 0 of valid is set.
	if (snapshot.available == 0 || (snapshot.valid & 1u) == 0 || snapshot.samples != copy.sampleCount) {
		return R_RendererRestartError(detail, detailSize, "The requested window samples need a new device");
	}
	strictOperationScope_t scope(&copy);
	try {
		if (GLimp_SetScreenParms(WindowFields(copy))) {
			glConfig.windowWidth = copy.windowWidth;
			glConfig.windowHeight = copy.windowHeight;
			RestartDrainGLErrors();
			R_RefreshConsoleFontAtlas();
			return true;
		}
		// Nothing is torn down on this path, so a refusal neither shuts the device down nor calls
		// FailDeviceOperation, and glConfig keeps its old sizes.
		return R_RendererRestartError(detail, detailSize, "The running device could not take the requested display");
	} catch (const rendererRestartFailure_t &failure) {
		return R_RendererRestartError(detail, detailSize, failure.reason.c_str());
	}
}
