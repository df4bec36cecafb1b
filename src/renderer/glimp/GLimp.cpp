/*
 * Opens one window with an OpenGL context by trying a list of context requests until one works,
 * then presents frames, applies changed screen settings and tears it all down. The platform work
 * goes through a table of service functions, while the file-level glimp record remembers the
 * table, the context and the window details. GLimp_Init has to succeed first: until then the swap
 * and screen-parameter calls return early. What was granted is copied to glConfig for the rest of
 * the renderer. The functions at the end let GLEW resolve its entry points through the same table.
 */
#include <GL/gl.h>

#include <cstring>

#include "engine/common/Common.h"
#include "platform/RenderWindowServices.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/system/display/DisplayPresentation.h"

// The client's window layer: one window and one OpenGL context, on the window-services table the
// platform installed (in a renderer module, the table the engine handed over).

namespace {

// A null context and a false windowOpen mean nothing is open. The services pointer and the gamma
// ramp outlive GLimp_Shutdown; info does not.
struct glimpState_t {
	const renderWindowServices_s *services;
	void *context;
	bool windowOpen;
	renderModuleWindowInfo_s info;
	uint16_t gammaRamp[3][256];
	// The interval last asked for, which is not necessarily the one the driver runs.
	int appliedSwapInterval;
};
glimpState_t glimp = {};

// Before the first GLimp_Init the installed table is looked up on each call; afterwards the
// remembered one is used. The result can be null, so entry points test it before use.
const renderWindowServices_s *Services() {
	return glimp.services != nullptr ? glimp.services : Sys_GetRenderWindowServices();
}

// Fills requests in the order GLimp_Init will try them and returns how many there are. It uses the
// services table without a null test, so the caller must have made one.
int BuildLadder(rendererContextRequest_s *requests, int capacity) {
	const renderWindowServices_s *services = Services();
	const char *reason = nullptr;
	const bool bridge = services->PreferCompatibilityFallbackFirst != nullptr &&
	                    services->PreferCompatibilityFallbackFirst(&reason);
	const int preference = RendererTierPreference_FromString(r_glTier.GetString());
	const int count = RendererContextLadder_Build(requests, capacity, preference, r_glDebugContext.GetBool(), bridge);
	// The legacy preference is left out here, so its ladder keeps the order it was built in.
	const bool forced = RendererTierPreference_ToForcedTier(preference) != RENDERER_TIER_NULL &&
	                    preference != RENDERER_TIER_PREFERENCE_LEGACY;
	if (r_glCoreProfileFirst.GetBool() && forced) {
		// Core attempts first, each range keeping its own order.
		rendererContextRequest_s sorted[32];
		int n = 0;
		// Pass 0 takes the core requests and pass 1 the others, which makes the split stable:
		// compat A, core B, compat C, core D becomes B, D, A, C.
		for (int pass = 0; pass < 2; pass++) {
			for (int i = 0; i < count && n < 32; i++) {
				const bool core = requests[i].profile == RENDERER_CONTEXT_PROFILE_CORE;
				if (core == (pass == 0)) {
					sorted[n++] = requests[i];
				}
			}
		}
		std::memcpy(requests, sorted, sizeof(rendererContextRequest_s) * n);
	}
	return count;
}

renderWindowParms_s WindowParmsOf(const glimpParms_t &parms) {
	renderWindowParms_s window = {};
	window.windowWidth = parms.windowWidth;
	window.windowHeight = parms.windowHeight;
	window.fullscreen = parms.fullscreen;
	window.borderless = parms.borderless;
	window.hidden = parms.hidden;
	window.reservedFlag = false;
	window.refreshRate = parms.refreshRate;
	window.sampleCount = parms.sampleCount;
	window.displayIndex = -1;
	// The interval comes from the renderer's current setting, not from parms.
	window.swapInterval = R_GetEffectiveSwapInterval();
	return window;
}

// Publishes glimp.info, so it must run after that record has been refreshed.
void CopyInfoToConfig() {
	glConfig.contextRequest = glimp.info.grantedContext;
	glConfig.refreshRate = glimp.info.refreshRate;
	glConfig.fullscreen = glimp.info.fullscreen;
	glConfig.platformExtensionsString = glimp.info.platformExtensions;
}

// The interval whose refusal was last reported: a driver that cannot change it (Mesa on Xvfb) would
// otherwise say so at every device start and every later change of the same request.
int glimpSwapIntervalReported = -100;

// Sets the swap interval; a refusal says once what the driver gives instead.
void GLimp_ApplySwapInterval(const renderWindowServices_s *services, int interval) {
	if (services->SetGLSwapInterval(interval)) {
		return;
	}
	if (interval == glimpSwapIntervalReported) {
		return;
	}
	// Only the latest refusal is remembered: refusals of 1, 1, 0, 1 print three times, skipping
	// just the second.
	glimpSwapIntervalReported = interval;
	// The error text is fetched before the interval query, so it belongs to the refused call.
	const kaStr reason = services->GetVideoErrorString();
	int granted = 0;
	if (services->GetGLSwapInterval != nullptr && services->GetGLSwapInterval(&granted)) {
		common->Printf("...swap interval %d not available (%s): the driver keeps %d\n", interval, reason.c_str(),
		               granted);
	} else {
		common->Printf("...swap interval %d not available (%s): the driver keeps its own\n", interval,
		               reason.c_str());
	}
}

} // namespace

bool GLimp_Init(glimpParms_t parms) {
	const renderWindowServices_s *services = Services();
	if (services == nullptr) {
		common->Printf("GLimp_Init: no window services\n");
		return false;
	}
	glimp.services = services;
	// One device life per bring-up: a failure below is reported when the scope ends.
	renderDisplayChangeScope_t displayChange(RDO_RESTART_FAILED);
	if (!services->PrepareWindowSystem()) {
		common->Printf("GLimp_Init: %s\n", services->GetVideoErrorString());
		return false;
	}
	rendererContextRequest_s ladder[32];
	const int count = BuildLadder(ladder, 32);
	const renderWindowParms_s window = WindowParmsOf(parms);
	// The first request that yields both a window and a current context wins; a failed one is
	// undone before the next is tried.
	for (int i = 0; i < count; i++) {
		renderFramebufferDesc_s framebuffer = {};
		framebuffer.colorBits = 24;
		framebuffer.alphaBits = 8;
		framebuffer.depthBits = 24;
		framebuffer.stencilBits = 8;
		framebuffer.samples = parms.sampleCount;
		framebuffer.doubleBuffer = true;
		framebuffer.context = ladder[i];
		renderModuleWindowInfo_s info = {};
		bool multisampled = false;
		if (!services->CreateWindowForFramebuffer(&framebuffer, &window, &info, &multisampled)) {
			common->Printf("...%s window failed: %s\n", ladder[i].label, services->GetVideoErrorString());
			continue;
		}
		void *context = services->CreateGLContext();
		if (context == nullptr || !services->MakeGLContextCurrent(context)) {
			common->Printf("...%s context failed: %s\n", ladder[i].label, services->GetVideoErrorString());
			services->CountContextError();
			if (context != nullptr) {
				services->DestroyGLContext(context);
			}
			// The context goes before the window it was created for, and the next attempt then
			// opens its own window.
			services->DestroyAttemptWindow();
			continue;
		}
		glimp.context = context;
		glimp.windowOpen = true;
		glimp.info = info;
		glimp.info.grantedContext = ladder[i];
		services->RefreshNativeWindowHandles(&glimp.info);
		// Set again because the refresh is handed the whole record; glConfig thus gets the ladder
		// entry whatever the refresh wrote there.
		glimp.info.grantedContext = ladder[i];
		CopyInfoToConfig();
		common->Printf("...created a %s context\n", ladder[i].label);
		glimp.appliedSwapInterval = -2;
		GLimp_ApplySwapInterval(services, R_GetEffectiveSwapInterval());
		// Stored even when the driver refused, so GLimp_SwapBuffers does not repeat the request
		// every frame.
		glimp.appliedSwapInterval = R_GetEffectiveSwapInterval();
		// The samples the visual has, which may be more than asked (Xvfb gives 4 for 2).
		GLint samples = 0;
		// This query needs a current context, which the attempt above has just made.
		glGetIntegerv(0x80A9 /* GL_SAMPLES */, &samples);
		R_DisplayPresentationParameters(samples, glimp.appliedSwapInterval, -1, 3);
		displayChange.Succeeded();
		services->NotifyWindowReady();
		return true;
	}
	common->Printf("GLimp_Init: no context of the ladder could be created\n");
	return false;
}

// Changes the existing window and keeps its context. If the services refuse, glimp.info and
// glConfig stay as they were.
bool GLimp_SetScreenParms(glimpParms_t parms) {
	const renderWindowServices_s *services = Services();
	if (services == nullptr || !glimp.windowOpen) {
		return false;
	}
	const renderWindowParms_s window = WindowParmsOf(parms);
	if (!services->ApplyScreenParms(&window)) {
		return false;
	}
	services->RefreshNativeWindowHandles(&glimp.info);
	CopyInfoToConfig();
	return true;
}

bool GLimp_EnsureActiveContext(const char *) {
	const renderWindowServices_s *services = Services();
	if (services == nullptr || glimp.context == nullptr) {
		return false;
	}
	// The context is bound only when it is not already current, which spares a switch on repeated
	// calls.
	return services->IsGLContextCurrent(glimp.context) || services->MakeGLContextCurrent(glimp.context);
}

GLExtension_t GLimp_ExtensionPointer(const char *name) {
	const renderWindowServices_s *services = Services();
	if (services == nullptr || name == nullptr) {
		return nullptr;
	}
	return reinterpret_cast<GLExtension_t>(services->GetGLProcAddress(name));
}

bool GLimp_UseNativeGammaRamps() {
	// The window services offer no gamma ramp; the ramp is kept for the post-process passes.
	return false;
}

bool GLimp_HoldWindowSystem() {
	const renderWindowServices_s *services = Services();
	// Both entries are required before a hold is taken, since a hold without a release function
	// could never be given back.
	if (services == nullptr || services->RetainVideoSystem == nullptr || services->ReleaseVideoSystem == nullptr) {
		return false;
	}
	return services->RetainVideoSystem();
}

void GLimp_ReleaseWindowSystem() {
	const renderWindowServices_s *services = Services();
	if (services != nullptr && services->ReleaseVideoSystem != nullptr) {
		services->ReleaseVideoSystem();
	}
}

// Also works after a failed start or a second time, because each step tests what is still open.
// The context is unbound and destroyed between the two halves of the window teardown, so it never
// outlives its window.
void GLimp_Shutdown() {
	const renderWindowServices_s *services = Services();
	if (services == nullptr) {
		return;
	}
	if (glimp.windowOpen) {
		services->BeginWindowTeardown();
	}
	if (glimp.context != nullptr) {
		services->MakeGLContextCurrent(nullptr);
		services->DestroyGLContext(glimp.context);
		glimp.context = nullptr;
	}
	if (glimp.windowOpen) {
		services->FinishWindowTeardown();
		glimp.windowOpen = false;
	}
	std::memset(&glimp.info, 0, sizeof(glimp.info));
	// The string came from glimp.info, which has just been zeroed, so glConfig must not keep
	// pointing at it.
	glConfig.platformExtensionsString = nullptr;
	R_DisplayPresentationShutdown();
}

void GLimp_SwapBuffers() {
	const renderWindowServices_s *services = Services();
	if (services == nullptr || !glimp.windowOpen) {
		return;
	}
	const int interval = R_GetEffectiveSwapInterval();
	// A modified cvar forces a new request even if the effective interval is unchanged. Going from
	// 1 to 0, for example, takes effect before this frame's swap.
	if (interval != glimp.appliedSwapInterval || r_swapInterval.IsModified()) {
		r_swapInterval.ClearModified();
		glimp.appliedSwapInterval = interval;
		GLimp_ApplySwapInterval(services, interval);
		// The record is read back so that only the interval changes and the other presentation
		// values are passed on as they were.
		renderDisplayPresentation_t record;
		R_GetDisplayPresentation(&record);
		R_DisplayPresentationParameters(record.samples, interval, record.parameter, record.valid);
	}
	// The swap sits between these two calls, so the presentation record sees the submission before
	// it and the completion after it.
	R_DisplayPresentationSubmitted();
	services->SwapGLWindow();
	R_DisplayPresentationPresented();
}

void GLimp_SetGamma(const uint16_t red[256], const uint16_t green[256], const uint16_t blue[256]) {
	// The size is taken from the destination, 256 entries of 2 bytes or 512 bytes; red is an array
	// parameter and so a pointer, whose sizeof would be wrong.
	std::memcpy(glimp.gammaRamp[0], red, sizeof(glimp.gammaRamp[0]));
	std::memcpy(glimp.gammaRamp[1], green, sizeof(glimp.gammaRamp[1]));
	std::memcpy(glimp.gammaRamp[2], blue, sizeof(glimp.gammaRamp[2]));
}

void GLimp_EnableLogging(bool) {}

void GLimp_ActivateContext() {
	GLimp_EnsureActiveContext("activate");
}

void GLimp_DeactivateContext() {
	const renderWindowServices_s *services = Services();
	if (services != nullptr && glimp.context != nullptr) {
		// Only the binding is dropped. glimp.context is kept, so GLimp_ActivateContext can bind it
		// again.
		services->MakeGLContextCurrent(nullptr);
	}
}

/*
==============================================================
	GLEW's loader
==============================================================
*/

extern "C" void *Velmor_GlewGetProcAddress(const char *name) {
	const renderWindowServices_s *services = Services();
	// A missing table, entry or name gives null, which the GLX wrappers below treat as an absent
	// function.
	if (services == nullptr || services->GetGLProcAddress == nullptr || name == nullptr) {
		return nullptr;
	}
	return services->GetGLProcAddress(name);
}

// GLEW's static library asks the GLX client for these three; resolving them through the loader keeps
// libGL out of the link. A loader that hands back our own definition would recurse, so that is
// treated as absent.
extern "C" void (*glXGetProcAddressARB(const unsigned char *name))() {
	return reinterpret_cast<void (*)()>(Velmor_GlewGetProcAddress(reinterpret_cast<const char *>(name)));
}

extern "C" int glXQueryVersion(void *display, int *major, int *minor) {
	typedef int (*query_t)(void *, int *, int *);
	const query_t real = reinterpret_cast<query_t>(Velmor_GlewGetProcAddress("glXQueryVersion"));
	if (real == nullptr || real == &glXQueryVersion) {
		// Zero is GLX's False; major and minor are left unwritten, so a caller must test the
		// result before reading them.
		return 0;
	}
	return real(display, major, minor);
}

extern "C" const char *glXGetClientString(void *display, int name) {
	typedef const char *(*client_t)(void *, int);
	const client_t real = reinterpret_cast<client_t>(Velmor_GlewGetProcAddress("glXGetClientString"));
	if (real == nullptr || real == &glXGetClientString) {
		return nullptr;
	}
	return real(display, name);
}
