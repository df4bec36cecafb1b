/*
 * Offers console commands that arm and report RenderDoc captures through a library already present
 * in the process. The first command runs RenderDoc_InitAPI, which finds the library, asks it for
 * its function table and keeps the outcome in one shared state object, failures included. Both
 * commands then set the capture file template before they go on. RenderDoc_Shutdown releases the
 * library and clears that state, after which a lookup can run again.
 */
#include "engine/frame/RenderDocHook.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include <renderdoc_app.h>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"

namespace {

// The in-application interface version this code is written against.
constexpr RENDERDOC_Version RENDERDOC_INTERFACE_VERSION = eRENDERDOC_API_Version_1_6_0;
constexpr int RENDERDOC_MAX_CAPTURE_FRAMES = 1024;

const char *const renderDocLibraryNames[] = {"librenderdoc.so", "librenderdoc.so.1"};

// Tried with a null api means a lookup that failed and is not repeated. The library handle may be
// set even then, and it is owned here until RenderDoc_Shutdown.
struct renderDocState_t {
	bool tried = false;
	bool libraryOpened = false;
	void *library = nullptr;
	RENDERDOC_API_1_6_0 *api = nullptr;
	int major = 0;
	int minor = 0;
	int patch = 0;
};

renderDocState_t renderDoc;

// RTLD_NOLOAD finds only a library that is already in the process; it never loads one.
void *RenderDoc_OpenInjectedLibrary() {
	// A successful dlopen adds a reference even with RTLD_NOLOAD, so whoever receives the handle
	// owes one dlclose.
	for (const char *name : renderDocLibraryNames) {
		if (void *library = dlopen(name, RTLD_NOLOAD | RTLD_NOW)) {
			return library;
		}
	}
	return nullptr;
}

// Looks RenderDoc up once; true when its interface is usable.
bool RenderDoc_InitAPI() {
	if (renderDoc.tried) {
		return renderDoc.api != nullptr;
	}
	// Set before the first step that can fail, so a failure is remembered too and later commands
	// return at once.
	renderDoc.tried = true;

	void *library = RenderDoc_OpenInjectedLibrary();
	if (library == nullptr) {
		return false;
	}
	// Stored before the symbol lookup, so shutdown can release the handle even when one of the
	// steps below fails.
	renderDoc.library = library;
	renderDoc.libraryOpened = true;

	const pRENDERDOC_GetAPI getAPI = reinterpret_cast<pRENDERDOC_GetAPI>(dlsym(library, "RENDERDOC_GetAPI"));
	if (getAPI == nullptr) {
		return false;
	}
	void *api = nullptr;
	// RENDERDOC_GetAPI reports success with 1, not 0.
	if (getAPI(RENDERDOC_INTERFACE_VERSION, &api) != 1 || api == nullptr) {
		return false;
	}
	renderDoc.api = static_cast<RENDERDOC_API_1_6_0 *>(api);
	// The library may implement a newer compatible version than the one asked for, so the status
	// command shows these numbers and not the requested constant.
	if (renderDoc.api->GetAPIVersion != nullptr) {
		renderDoc.api->GetAPIVersion(&renderDoc.major, &renderDoc.minor, &renderDoc.patch);
	}
	return true;
}

// Points RenderDoc's capture files at <save path>/<game>/renderdoc/velmor*; returns that template,
// or an empty one when there is no interface or no file system.
kaStr RenderDoc_UpdateCaptureTemplate() {
	kaStr path;
	if (!RenderDoc_InitAPI() || fileSystem == nullptr) {
		return path;
	}
	const char *folder = fileSystem->RelativePathToOSPath("renderdoc", "fs_savepath");
	if (folder == nullptr || folder[0] == '\0') {
		return path;
	}
	path = folder;
	// The last part is the beginning of the capture file names, not a further folder.
	path.AppendPath("velmor");
	// Made through the template, so the capture folder itself exists too.
	fileSystem->CreateOSPath(path.c_str());
	if (renderDoc.api->SetCaptureFilePathTemplate != nullptr) {
		renderDoc.api->SetCaptureFilePathTemplate(path.c_str());
	}
	return path;
}

void RenderDoc_PrintUnavailable() {
	common->Printf("RenderDoc API unavailable. Launch velMor through RenderDoc first (for example "
	               "tools/debug/renderdoc_capture.ps1 or renderdoccmd capture).\n");
}

// A leading decimal integer, as far as it goes; 0 when there is none. Out-of-range values saturate.
int RenderDoc_ParseFrameCount(const char *text) {
	// "12abc" gives 12, and "abc" leaves end at text and gives 0. Where long is wider than int,
	// "3000000000" fits the long and is then cut to INT_MAX.
	char *end = nullptr;
	const long value = std::strtol(text, &end, 10);
	if (end == text) {
		return 0;
	}
	if (value > INT_MAX) {
		return INT_MAX;
	}
	if (value < INT_MIN) {
		return INT_MIN;
	}
	return static_cast<int>(value);
}

void RenderDoc_Capture_f(const kaCmdArgs &args) {
	if (!RenderDoc_InitAPI()) {
		RenderDoc_PrintUnavailable();
		return;
	}
	RENDERDOC_API_1_6_0 *api = renderDoc.api;
	if (api->TriggerCapture == nullptr) {
		common->Printf("RenderDoc API is active but capture triggering is unavailable.\n");
		return;
	}

	// Text without a number, zero and negative counts all leave the single frame in place.
	int frames = 1;
	if (args.Argc() > 1) {
		const int requested = RenderDoc_ParseFrameCount(args.Argv(1));
		if (requested > 0) {
			frames = requested;
		}
	}
	// Comes before the trigger, so the capture being armed is written under the new template.
	const kaStr captureTemplate = RenderDoc_UpdateCaptureTemplate();
	const char *arrow = captureTemplate.IsEmpty() ? "" : " -> ";

	// Without the multi-frame entry point a larger request falls through to a single-frame
	// capture, and the message printed there says so. With it, a request for 5000 frames is cut to
	// 1024.
	if (frames != 1 && api->TriggerMultiFrameCapture != nullptr) {
		if (frames > RENDERDOC_MAX_CAPTURE_FRAMES) {
			frames = RENDERDOC_MAX_CAPTURE_FRAMES;
		}
		api->TriggerMultiFrameCapture(static_cast<uint32_t>(frames));
		common->Printf("RenderDoc armed a %d-frame capture%s%s\n", frames, arrow, captureTemplate.c_str());
		return;
	}
	api->TriggerCapture();
	common->Printf("RenderDoc armed the next-frame capture%s%s\n", arrow, captureTemplate.c_str());
}

void RenderDoc_Status_f(const kaCmdArgs &) {
	if (!RenderDoc_InitAPI()) {
		RenderDoc_PrintUnavailable();
		return;
	}
	RENDERDOC_API_1_6_0 *api = renderDoc.api;
	// Asking for the status also sets the template, so captures started from RenderDoc's own
	// controls use it too.
	const kaStr captureTemplate = RenderDoc_UpdateCaptureTemplate();
	const bool connected = api->IsTargetControlConnected != nullptr && api->IsTargetControlConnected() != 0;
	const uint32_t captures = api->GetNumCaptures != nullptr ? api->GetNumCaptures() : 0;
	const char *ownTemplate = api->GetCaptureFilePathTemplate != nullptr ? api->GetCaptureFilePathTemplate() : nullptr;

	common->Printf("RenderDoc API %d.%d.%d active. target control: %s. session captures: %u\n", renderDoc.major,
	               renderDoc.minor, renderDoc.patch, connected ? "connected" : "not connected",
	               static_cast<unsigned>(captures));
	// RenderDoc's own template is shown only when ours could not be built, for example because
	// there is no file system.
	if (!captureTemplate.IsEmpty()) {
		common->Printf("RenderDoc capture template: %s\n", captureTemplate.c_str());
	} else if (ownTemplate != nullptr && ownTemplate[0] != '\0') {
		common->Printf("RenderDoc capture template: %s\n", ownTemplate);
	}
}

} // namespace

// cmdSystem must exist by now. RenderDoc itself is not looked up until one of the commands runs.
void RenderDoc_RegisterCommands() {
	cmdSystem->AddCommand("renderDocStatus", RenderDoc_Status_f, CMD_FL_SYSTEM,
	                      "shows RenderDoc availability, capture path, and target-control status");
	cmdSystem->AddCommand("renderDocCapture", RenderDoc_Capture_f, CMD_FL_SYSTEM,
	                      "arms a RenderDoc capture for the next frame or N frames");
}

// Leaves the shared state alone, so it neither triggers nor depends on the one-time lookup. The
// reference taken for the test is given back at once.
bool RenderDoc_IsInjected() {
	if (void *library = RenderDoc_OpenInjectedLibrary()) {
		dlclose(library);
		return true;
	}
	return false;
}

void RenderDoc_Shutdown() {
	// Drops only the reference taken by the lookup; whoever injected the library still holds
	// theirs.
	if (renderDoc.libraryOpened && renderDoc.library != nullptr) {
		dlclose(renderDoc.library);
	}
	// Also clears the function table pointer, which must not be used once the handle is released.
	// A second call finds nothing to close.
	renderDoc = renderDocState_t();
}
