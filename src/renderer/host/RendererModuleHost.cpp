/*
 * Chooses, loads, activates and unloads the renderer module, and keeps the whole of that state in
 * rm_state. Early boot merges the saved configuration with launch options, then the boot walks a
 * short ladder of APIs: each candidate is loaded, checked and device-tested, and the first to pass
 * has its export copied and its render system installed in the global pointers. Unloading reverses
 * this, restoring the saved pointers before the module is shut down and its library released. A
 * failed Vulkan startup goes through PrepareStartupDevice, RetryFailedStartup and then another
 * boot that tries OpenGL alone. While the image service is busy, boot and unload refuse and record
 * a failure.
 */
#include "renderer/host/RendererModuleHost.h"

#include <cstdio>
#include <cstring>

#include "collision/CollisionModelManager.h"
#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/input/EventLoop.h"
#include "engine/session/Session.h"
#include "lib/memory/Heap.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"
#include "platform/RenderWindowServices.h"
#include "platform/Sys.h"
#include "renderer/models/ModelManager.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterfaceManager.h"

namespace {
// Completion values for r_renderApi, ended by a null. R_RendererModule_ParseApi also accepts
// "opengl", "vk" and "es", which are not offered here.
const char *rm_renderApiValues[] = {"best", "gl", "vulkan", "gl-module", "gles", nullptr};
}

kaCVar r_renderApi("r_renderApi", "best", CVAR_RENDERER | CVAR_STATIC | CVAR_ARCHIVE,
                   "rendering API: best = Vulkan with OpenGL fallback on desktop, OpenGL ES on Android; gl = OpenGL; "
                   "vulkan = Vulkan module; gl-module = OpenGL module alias; gles = OpenGL ES module. Changes take "
                   "effect on engine restart.",
                   kaCmdSystem::ArgCompletion_String<rm_renderApiValues>);
kaCVar r_renderDevice("r_renderDevice", "auto", CVAR_RENDERER | CVAR_ARCHIVE,
                      "rendering GPU: auto prefers compatible high-performance hardware; otherwise a Vulkan device UUID "
                      "(32 lowercase hex digits). Explicit GPU selection requires Vulkan and engine restart; r_vkDevice "
                      "is a temporary diagnostic override.");
kaCVar r_actualRenderApi("r_actualRenderApi", "UNINITIALIZED", CVAR_RENDERER | CVAR_ROM,
                         "rendering API actually active after request/fallback selection");
// Shows the value held in rm_bootDevicePreference, so a later change to r_renderDevice can be told
// apart from what the boot used.
kaCVar r_bootRenderDevice("r_bootRenderDevice", "auto", CVAR_RENDERER | CVAR_ROM,
                          "GPU preference consumed at engine startup; pending saved changes do not affect vid_restart");
kaCVar r_fullscreenDesktop("r_fullscreenDesktop", "1", CVAR_BOOL | CVAR_RENDERER | CVAR_ARCHIVE,
                           "1 = native desktop fullscreen, 0 = exclusive mode using r_mode/r_customWidth/r_customHeight");
kaCVar r_skipGuiShaders("r_skipGuiShaders", "0", CVAR_INTEGER | CVAR_RENDERER | CVAR_STATIC,
                        "1 = skip all gui elements on surfaces, 2 = skip drawing but still handle events, 3 = draw but "
                        "skip events",
                        0, 3);

// Indexed by rendererModuleApi_t, so the order must follow the enum. A new API needs an entry here
// and in the tag table, and the limit of 4 in the lookups must grow with them.
const char *const rm_apiNames[4] = {"gl", "vulkan", "gl-module", "gles"};
// Both OpenGL names share the tag "gl" and therefore load the same binary.
const char *const rm_moduleBinaryTags[4] = {"gl", "vk", "gl", "gles"};
rendererModuleState_s rm_state;
kaStr rm_bootDevicePreference;
// Identifies one module lifetime to the display calls. Zero is reserved for "no epoch", and those
// calls refuse on it, hence the start at 1.
uint64_t rm_displayModuleEpoch = 1;
// While true, boot, unload and shutdown return early instead of pulling the module out from under
// the image service. Each refusal sets rm_imageServiceFailed so that the attempt can be noticed.
bool rm_imageServiceBusy = false;
bool rm_imageServiceFailed = false;

namespace {

// Indexed by the disposition value in RendererModule_PrintGfxInfo, which checks the range first.
const char *const dispositionNames[4] = {"not-booted", "builtin", "module", "fallback"};
const char kConfigName[] = "velMorConfig.cfg";
const char kHostEntryPoint[] = "GetRenderAPI";
const char kHostStatsExport[] = "velMor_Mem_GetModuleStats";
bool builtinRenderer = false;

// The first six fields of the state, copied aside by each boot.
struct bootBlock_s {
	int32_t requestedApi;
	int32_t activeApi;
	int32_t disposition;
	char requestedName[32];
	char modulePath[1024];
	char fallbackReason[256];
};

// Must run before ClearBootBlock: a recovery boot still needs the requested name and the failure
// reason of the boot it replaces.
bootBlock_s TakeBootBlock() {
	bootBlock_s block;
	block.requestedApi = rm_state.requestedApi;
	block.activeApi = rm_state.activeApi;
	block.disposition = rm_state.disposition;
	std::memcpy(block.requestedName, rm_state.requestedName, sizeof(block.requestedName));
	std::memcpy(block.modulePath, rm_state.modulePath, sizeof(block.modulePath));
	std::memcpy(block.fallbackReason, rm_state.fallbackReason, sizeof(block.fallbackReason));
	return block;
}

// Resets only what describes a single boot. The library, the export, bootedOnce and
// recoveryPending are left alone, since they have to carry over from one boot to the next.
void ClearBootBlock() {
	rm_state.requestedApi = RENDERER_MODULE_API_GL;
	rm_state.activeApi = RENDERER_MODULE_API_GL;
	rm_state.disposition = RENDERER_MODULE_NOT_BOOTED;
	std::memset(rm_state.requestedName, 0, sizeof(rm_state.requestedName));
	std::memset(rm_state.modulePath, 0, sizeof(rm_state.modulePath));
	std::memset(rm_state.fallbackReason, 0, sizeof(rm_state.fallbackReason));
}

// A lease holds only for the lifetime that issued it.
void AdvanceEpoch() {
	// Zero stays zero, so a counter that ever wrapped would leave display calls refusing and not
	// issue old epochs again.
	if (rm_displayModuleEpoch != 0) {
		rm_displayModuleEpoch++;
	}
	RM_ClearImageRecoveryLease();
}

// Joins a reason to the collected ones, truncating within the field.
void AppendReason(const char *reason) {
	if (reason == nullptr || reason[0] == '\0') {
		return;
	}
	// Two failed rungs read as one line, for example "module load failed; missing GetRenderAPI
	// entry point".
	if (rm_state.fallbackReason[0] != '\0') {
		kaStr::Append(rm_state.fallbackReason, sizeof(rm_state.fallbackReason), "; ");
	}
	kaStr::Append(rm_state.fallbackReason, sizeof(rm_state.fallbackReason), reason);
}

// Bounded copy that never writes through a null or empty buffer.
void WriteDetail(char *detail, int detailSize, const char *text) {
	if (detail != nullptr && detailSize > 0) {
		kaStr::Copynz(detail, text, detailSize);
	}
}

void UnregisterModuleStats(uintptr_t library) {
	if (library == 0) {
		return;
	}
	Mem_UnregisterModuleStats(reinterpret_cast<GetModuleStats_t>(Sys_DLL_GetProcAddress(library, kHostStatsExport)));
}

// Everything a refused candidate leaves behind goes: the completions it may have installed, its
// statistics export and the library itself.
void DiscardCandidate(uintptr_t library) {
	rm_state.completionSnapshot.Restore();
	rm_state.completionSnapshot.Clear();
	UnregisterModuleStats(library);
	Sys_DLL_Unload(library);
}

// Tests by opening the file, so one that exists but cannot be read is passed over as well.
bool CanOpenForReading(const char *path) {
	FILE *f = std::fopen(path, "rb");
	if (f == nullptr) {
		return false;
	}
	std::fclose(f);
	return true;
}

// The shared CMD_FL_RENDERER flag means these are removed together with the module's own commands
// when an active module is unloaded.
void RegisterHostCommands() {
	cmdSystem->AddCommand("rendererDisplayProbe", R_RendererDisplayProbe_f, CMD_FL_RENDERER,
	                      "observe or exercise a hidden windowed display: report/save/apply width height [interval 0 "
	                      "or 1] [samples 0/2/4/8/16]/transition (apply's arguments, on the running "
	                      "device)/restore/missing-display");
	cmdSystem->AddCommand("rendererModuleSelfTest", R_RendererModuleSelfTest_f, CMD_FL_RENDERER,
	                      "run renderer module selection/loading self tests");
	cmdSystem->AddCommand("rendererVkProbe", R_RendererVkProbe_f, CMD_FL_RENDERER,
	                      "load the Vulkan renderer module, run its device bring-up probe, and unload it");
	cmdSystem->AddCommand("rendererDevices", R_RendererDevices_f, CMD_FL_RENDERER,
	                      "list detected rendering devices, stable IDs and the automatic preference");
	cmdSystem->AddCommand("uiFontParitySelfTest", R_UIFontParitySelfTest_f, CMD_FL_RENDERER,
	                      "run GUI font retail parity self tests");
}

// Tries one API of the ladder; on success the loaded library and the accepted export are handed
// back, on failure the reason is collected and nothing of the candidate stays loaded.
bool TryModule(rendererModuleApi_t api, uintptr_t &libraryOut, renderExport_s *&exportOut, char *gateDetail,
               int gateDetailSize, int &gateMsec) {
	const char *apiName = R_RendererModule_ApiName(api);
	if (!rm_state.activationAllowed) {
		common->Warning("r_renderApi '%s': renderer modules can only activate at engine startup; restart to apply",
		                apiName);
		AppendReason("renderer module activation requires an engine restart");
		return false;
	}
	char path[1024];
	if (!RM_ResolveModulePath(api, path)) {
		AppendReason("module path resolution failed");
		return false;
	}
	// Recorded before the load, so the status shows the last path tried even when every candidate
	// failed.
	kaStr::Copynz(rm_state.modulePath, path, sizeof(rm_state.modulePath));
	common->Printf("Loading renderer module: api='%s' path='%s'\n", apiName, path);
	const uintptr_t library = Sys_DLL_Load(path);
	if (library == 0) {
		common->Warning("renderer module '%s' failed to load", path);
		AppendReason("module load failed");
		return false;
	}
	// Taken before the entry point runs. The snapshot is kept in rm_state because an accepted
	// module needs it again at unload.
	rm_state.completionSnapshot.Capture();
	GetRenderAPI_t entry = reinterpret_cast<GetRenderAPI_t>(Sys_DLL_GetProcAddress(library, kHostEntryPoint));
	if (entry == nullptr) {
		common->Warning("renderer module '%s' has no %s entry point", path, kHostEntryPoint);
		DiscardCandidate(library);
		AppendReason("missing GetRenderAPI entry point");
		return false;
	}
	renderImport_s import;
	RM_BuildImport(import);
	renderExport_s *exp = entry(&import);
	const char *refusal = "";
	// The structural check comes first, so the device test below runs only on a table of the right
	// version with the needed services.
	if (!RM_ExportCanRender(exp, &refusal)) {
		const bool described = exp != nullptr && exp->description != nullptr;
		common->Warning("renderer module '%s'%s%s cannot become the active renderer: %s; falling back to OpenGL. Use "
		                "rendererVkProbe to inspect it.",
		                path, described ? " " : "", described ? exp->description : "", refusal);
		// The shutdown pointer is used only when the version matches; with another layout the
		// field could hold something else.
		if (exp != nullptr && exp->version == RENDER_API_VERSION && exp->shutdown != nullptr) {
			exp->shutdown();
		}
		DiscardCandidate(library);
		AppendReason(refusal);
		return false;
	}
	const int start = Sys_Milliseconds();
	// Tested before activation, while the global renderer pointers are still the old ones, so a
	// machine without a usable device needs no rollback.
	const bool ready = RM_ExportDeviceReady(exp, gateDetail, gateDetailSize);
	gateMsec = Sys_Milliseconds() - start;
	if (!ready) {
		common->Warning("renderer module '%s' found no usable device (%s) in %d ms; falling back to OpenGL. Use "
		                "rendererVkProbe to inspect it.",
		                path, gateDetail, gateMsec);
		// No version test is needed here, since RM_ExportCanRender has already accepted the table.
		if (exp->shutdown != nullptr) {
			exp->shutdown();
		}
		DiscardCandidate(library);
		// The 21-character prefix plus at most 191 characters of gate detail makes 212, which fits
		// without truncation.
		char reason[256];
		std::snprintf(reason, sizeof(reason), "device probe failed: %s", gateDetail);
		AppendReason(reason);
		return false;
	}
	// Ownership of the library passes to the caller here; every earlier return after a successful
	// load has discarded it.
	libraryOut = library;
	exportOut = exp;
	return true;
}

// Makes an accepted candidate the active renderer. It has no failure path, so everything that can
// go wrong must have been checked in TryModule.
void Activate(rendererModuleApi_t api, uintptr_t library, const renderExport_s *exp, const char *gateDetail,
              int gateMsec, bool recovery) {
	if (gateDetail[0] != '\0') {
		common->Printf("Renderer module device probe: %s (%d ms)\n", gateDetail, gateMsec);
	}
	Mem_RegisterModuleStats(reinterpret_cast<GetModuleStats_t>(Sys_DLL_GetProcAddress(library, kHostStatsExport)));
	rm_state.library = library;
	// The host works from its own copy of the table, and the functions in it stay valid only while
	// the library is loaded.
	std::memcpy(&rm_state.exportCopy, exp, sizeof(rm_state.exportCopy));
	rm_state.exportValid = true;
	AdvanceEpoch();
	// Both pointers are saved before either is replaced, so RM_UnloadModule can put them back even
	// when the module brought no model manager.
	rm_state.savedRenderSystem = renderSystem;
	rm_state.savedModelManager = renderModelManager;
	rm_state.moduleActive = true;
	renderSystem = rm_state.exportCopy.renderSystem;
	if (rm_state.exportCopy.renderModelManager != nullptr) {
		renderModelManager = rm_state.exportCopy.renderModelManager;
	}
	rm_state.activeApi = api;
	r_actualRenderApi.SetString(R_RendererModule_ApiName(api));
	// Requested Vulkan with OpenGL active is a fallback; requested "gl" with "gl" active is a
	// plain module boot. A recovery boot normally ends as a fallback, because the original request
	// is kept while the ladder is cut to OpenGL.
	if (rm_state.activeApi == rm_state.requestedApi) {
		rm_state.disposition = RENDERER_MODULE_MODULE;
		common->Printf("Renderer API: %s (%s)\n", R_RendererModule_ApiName(api), "module");
	} else {
		rm_state.disposition = RENDERER_MODULE_FALLBACK;
		common->Warning("renderer API fallback: requested '%s', active '%s' (%s)",
		                R_RendererModule_ApiName(static_cast<rendererModuleApi_t>(rm_state.requestedApi)),
		                R_RendererModule_ApiName(api), rm_state.fallbackReason);
	}
	if (recovery) {
		common->Printf("Renderer startup recovery: OpenGL selected after complete owner teardown\n");
	}
}

// The API a boot asks for; "best" takes OpenGL while VR is on, since the headset path is GL's.
rendererModuleApi_t RequestedApiFor(const char *name) {
	rendererModuleApi_t api;
	if (!R_RendererModule_ParseApi(name, api)) {
		common->Warning("r_renderApi '%s' is not a valid rendering API; using the platform default", name);
	}
	if (kaStr::Icmp(name, "best") == 0 && cvarSystem->GetCVarBool("vr_enable")) {
		api = RENDERER_MODULE_API_GL;
	}
	return api;
}

// Completes a boot without loading a library: renderSystem keeps its current value and
// moduleActive stays false. In a recovery the earlier failure reason is carried over so the status
// still explains the change.
void BootBuiltin(bool recovery, const bootBlock_s &previous) {
	const char *name = rm_state.requestedName;
	rendererModuleApi_t api;
	if (!R_RendererModule_ParseApi(name, api)) {
		common->Warning("r_renderApi '%s' is not a valid rendering API; using the platform default", name);
	}
	if (kaStr::Icmp(name, "best") == 0 || api != RENDERER_MODULE_API_GL) {
		common->Printf("r_renderApi '%s' ignored on the dedicated server; using 'gl'\n", name);
	}
	if (recovery) {
		AppendReason(previous.fallbackReason);
		common->Printf("Renderer startup recovery: failed Vulkan module unloaded after owner teardown\n");
	}
	rm_state.requestedApi = RENDERER_MODULE_API_GL;
	rm_state.activeApi = RENDERER_MODULE_API_GL;
	rm_state.disposition = RENDERER_MODULE_BUILTIN;
	r_actualRenderApi.SetString("gl");
	common->Printf("Renderer API: %s (%s)\n", "gl", "builtin");
	if (recovery) {
		common->Printf("Renderer startup recovery: OpenGL selected after complete owner teardown\n");
	}
}

} // namespace

// ---- the interface checks ----

void RM_BuildImport(renderImport_s &import) {
	// Zeroed first so that fields not assigned below reach the module as null. The globals are
	// read at the time of the call, so build a new table for each load.
	std::memset(&import, 0, sizeof(import));
	import.version = RENDER_API_VERSION;
	import.services = &rm_servicesTable;
	import.sys = sys;
	import.common = common;
	import.cvarSystem = cvarSystem;
	import.cmdSystem = cmdSystem;
	import.fileSystem = fileSystem;
	import.declManager = declManager;
	import.soundSystem = soundSystem;
	import.session = session;
	import.uiManager = uiManager;
	import.collisionModelManager = collisionModelManager;
	import.eventLoop = eventLoop;
	import.vuz = vuz;
	import.windowServices = Sys_GetRenderWindowServices();
	import.console = console;
}

// Decides whether a loaded module may become the active renderer, and names the first thing
// missing. The reason may be a null pointer; on success it is set to an empty string.
bool RM_ExportCanRender(const renderExport_s *exp, const char **reason) {
	// Gives the reference below something to bind to when the caller wants no reason, so the
	// checks can write to it without testing.
	const char *unused = nullptr;
	const char *&out = reason != nullptr ? *reason : unused;
	out = "";
	if (exp == nullptr) {
		out = "module returned no export table";
		return false;
	}
	// Stands ahead of the other field checks because a table of another version may not have those
	// fields in the same places.
	if (exp->version != RENDER_API_VERSION) {
		out = "module render API version mismatch";
		return false;
	}
	if (exp->backendName == nullptr || exp->backendName[0] == '\0') {
		out = "module reported no backend name";
		return false;
	}
	// Such a module can still serve the probe and the device list, which do not use this check.
	if (exp->renderSystem == nullptr) {
		out = "module is bring-up/diagnostics only";
		return false;
	}
	if (exp->restartDevice == nullptr || exp->queryDisplay == nullptr || exp->initializeDisplay == nullptr) {
		out = "module lacks version 15 device services";
		return false;
	}
	return true;
}

// A module with no self test counts as ready, so the test can rule a device out but its absence
// cannot. On success the detail may hold text, which Activate prints.
bool RM_ExportDeviceReady(const renderExport_s *exp, char *detail, int detailSize) {
	WriteDetail(detail, detailSize, "");
	if (exp == nullptr || exp->diagnostics == nullptr || exp->diagnostics->deviceSelfTest == nullptr) {
		return true;
	}
	if (exp->diagnostics->deviceSelfTest(detail, detailSize)) {
		return true;
	}
	if (detail != nullptr && detailSize > 0) {
		// A module that wrote past its size gets its text cut here rather than read past the end.
		detail[detailSize - 1] = '\0';
		if (detail[0] == '\0') {
			kaStr::Copynz(detail, "no failure detail recorded", detailSize);
		}
	}
	return false;
}

// ---- names, files and the saved setting ----

bool R_RendererModule_ParseApi(const char *text, rendererModuleApi_t &api) {
	api = RENDERER_MODULE_API_VULKAN;
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	if (kaStr::Icmp(text, "gl") == 0 || kaStr::Icmp(text, "opengl") == 0) {
		api = RENDERER_MODULE_API_GL;
	} else if (kaStr::Icmp(text, "vulkan") == 0 || kaStr::Icmp(text, "vk") == 0 || kaStr::Icmp(text, "best") == 0) {
		api = RENDERER_MODULE_API_VULKAN;
	} else if (kaStr::Icmp(text, "gl-module") == 0) {
		api = RENDERER_MODULE_API_GL_MODULE;
	} else if (kaStr::Icmp(text, "gles") == 0 || kaStr::Icmp(text, "es") == 0) {
		api = RENDERER_MODULE_API_GLES;
	} else {
		return false;
	}
	return true;
}

const char *R_RendererModule_ApiName(rendererModuleApi_t api) {
	const int index = static_cast<int>(api);
	return index >= 0 && index < 4 ? rm_apiNames[index] : "invalid";
}

// Returns the full length without the terminator, as snprintf does, so a result of size or more
// means the name was cut. Tag "gl" with arch "x64" gives "renderer-gl_x64" and returns 15.
int R_RendererModule_BuildBinaryNameForArch(rendererModuleApi_t api, const char *arch, char *out, int size) {
	const int index = static_cast<int>(api);
	const char *tag = index >= 0 && index < 4 ? rm_moduleBinaryTags[index] : "invalid";
	char scratch[1];
	// With no usable buffer only the length is computed: a size of 0 makes snprintf write nothing,
	// and the scratch byte merely gives it a pointer.
	if (out == nullptr || size <= 0) {
		return std::snprintf(scratch, 0, "renderer-%s_%s", tag, arch != nullptr ? arch : "");
	}
	return std::snprintf(out, static_cast<size_t>(size), "renderer-%s_%s", tag, arch != nullptr ? arch : "");
}

int R_RendererModule_BuildBinaryName(rendererModuleApi_t api, char *out, int size) {
	return R_RendererModule_BuildBinaryNameForArch(api, "x64", out, size);
}

// Returns how many entries were written. Vulkan with room for two gives Vulkan then OpenGL; "gl"
// gives just itself, since repeating it would only fail the same way. With room for one the
// fallback is dropped.
int R_RendererModule_BuildFallbackLadder(rendererModuleApi_t requested, rendererModuleApi_t *ladder, int capacity) {
	if (ladder == nullptr || capacity <= 0) {
		return 0;
	}
	ladder[0] = requested;
	if (requested == RENDERER_MODULE_API_GL || capacity < 2) {
		return 1;
	}
	ladder[1] = RENDERER_MODULE_API_GL;
	return 2;
}

// The path buffer must hold 1024 bytes. Looks beside the executable, then in the game module root,
// then in the package root, and takes the first readable file. A true result does not prove that
// the file exists, so the load must still be checked.
bool RM_ResolveModulePath(rendererModuleApi_t api, char *path) {
	char baseName[64];
	char fileName[256];
	R_RendererModule_BuildBinaryName(api, baseName, sizeof(baseName));
	Sys_DLL_GetFileName(baseName, fileName, sizeof(fileName));

	kaStr roots[3];
	int rootCount = 0;
	kaStr exeDir = Sys_EXEPath();
	if (!exeDir.IsEmpty()) {
		exeDir.StripFilename();
		roots[rootCount++] = exeDir;
	}
	char extra[1024];
	// A root equal to the executable's directory, ignoring case, is left out so the same file is
	// not tried twice.
	if (Sys_GetGameModuleRootDirectory(extra, sizeof(extra)) && extra[0] != '\0' &&
	    (rootCount == 0 || roots[0].Icmp(extra) != 0)) {
		roots[rootCount++] = extra;
	}
	if (Sys_GetPackageRootDirectory(extra, sizeof(extra)) && extra[0] != '\0') {
		bool listed = false;
		for (int i = 0; i < rootCount; i++) {
			listed = listed || roots[i].Icmp(extra) == 0;
		}
		if (!listed) {
			roots[rootCount++] = extra;
		}
	}

	kaStr first;
	bool haveFirst = false;
	for (int i = 0; i < rootCount && fileName[0] != '\0'; i++) {
		kaStr candidate = roots[i];
		candidate += "/";
		candidate += fileName;
		// 1023 characters plus the terminator fill the buffer; a longer candidate is skipped,
		// since a truncated path would name another file.
		if (candidate.Length() > 1023) {
			continue;
		}
		// Remembered so that, when no file can be opened, the load and its warning still name the
		// most likely location.
		if (i == 0) {
			first = candidate;
			haveFirst = true;
		}
		if (CanOpenForReading(candidate.c_str())) {
			kaStr::Copynz(path, candidate.c_str(), 1024);
			return true;
		}
	}
	if (haveFirst) {
		kaStr::Copynz(path, first.c_str(), 1024);
		return true;
	}
	path[0] = '\0';
	return false;
}

// Finds a cvar's value in configuration text without executing it. The value buffer must hold 64
// bytes and is untouched when the result is false. Later lines replace earlier ones, so "seta
// r_renderApi vulkan" followed by "seta r_renderApi gl" yields "gl".
bool RM_PeekConfigRendererSettingInText(const char *text, int length, const char *name, char *value) {
	if (text == nullptr || length <= 0 || name == nullptr) {
		return false;
	}
	kaLexer lexer(text, length, kConfigName,
	              LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES);
	bool found = false;
	kaToken token;
	while (lexer.ReadToken(&token)) {
		if (token.Icmp("set") == 0 || token.Icmp("seta") == 0) {
			kaToken cvarName;
			// Name and value must be on the same line as the command, so an unfinished line cannot
			// take its value from the next one.
			if (lexer.ReadTokenOnLine(&cvarName) && cvarName.Icmp(name) == 0) {
				kaToken cvarValue;
				if (lexer.ReadTokenOnLine(&cvarValue)) {
					kaStr::Copynz(value, cvarValue.c_str(), 64);
					found = true;
				}
			}
		}
		// Only the first token of a line can be a command, so a "set" further along, inside a bind
		// for instance, is ignored.
		lexer.SkipRestOfLine();
	}
	return found;
}

bool RM_PeekConfigRendererSetting(const char *name, char *value) {
	void *buffer = nullptr;
	const int length = fileSystem->ReadFile(kConfigName, &buffer, nullptr);
	if (length < 0 || buffer == nullptr) {
		return false;
	}
	// The buffer is freed only after the parse, because the lexer reads directly from it. An empty
	// file gives length 0, is reported as not found and is still freed.
	const bool found = RM_PeekConfigRendererSettingInText(static_cast<const char *>(buffer), length, name, value);
	fileSystem->FreeFile(buffer);
	return found;
}

// ---- boot, recovery and shutdown ----

void R_RendererModule_SetBuiltinRenderer(bool builtin) {
	builtinRenderer = builtin;
}

// A dedicated server uses the built-in path whatever was set through the function above.
bool R_RendererModule_BuiltinRenderer() {
	return builtinRenderer || Com_IsDedicatedServer();
}

// Reads the few settings the choice of renderer depends on ahead of the boot. Nothing is
// registered or read while the image service is busy.
void R_RendererModule_BootEarly() {
	if (rm_imageServiceBusy) {
		rm_imageServiceFailed = true;
		return;
	}
	RegisterHostCommands();
	// One buffer serves all three lookups, which works because it is used only after a lookup has
	// returned true.
	char value[64];
	if (RM_PeekConfigRendererSetting("r_renderApi", value)) {
		r_renderApi.SetString(value);
	}
	if (RM_PeekConfigRendererSetting("r_renderDevice", value)) {
		r_renderDevice.SetString(value);
	}
	// Needed before the boot because RequestedApiFor consults vr_enable when the request is
	// "best".
	if (RM_PeekConfigRendererSetting("vr_enable", value)) {
		cvarSystem->SetCVarString("vr_enable", value);
	}
	// Launch options win over the saved file; they stay on the command line for the later pass.
	common->StartupVariable("r_renderApi", false);
	common->StartupVariable("r_renderDevice", false);
	common->StartupVariable("r_vkDevice", false);
	common->StartupVariable("vr_enable", false);
	R_RendererModule_Boot();
}

// Runs one complete boot: keep the previous result, unload leftovers, fix the requested API and
// device, then take the built-in path or walk the ladder. It does nothing while a module is
// active, so switching needs an unload first.
void R_RendererModule_Boot() {
	if (rm_imageServiceBusy) {
		rm_imageServiceFailed = true;
		return;
	}
	if (rm_state.moduleActive) {
		return;
	}
	const bool recovery = rm_state.recoveryPending;
	const bootBlock_s previous = TakeBootBlock();
	// The first boot may load modules, and later ones only as a recovery.
	// R_RendererModule_FinishSelectionReload clears bootedOnce, which makes the next boot a first
	// one again.
	rm_state.activationAllowed = rm_state.bootedOnce ? recovery : true;
	rm_state.bootedOnce = true;
	if (!RM_UnloadModule()) {
		return;
	}
	ClearBootBlock();

	// A recovery repeats the name of the failed boot, not the current cvar, so the status still
	// shows what was originally asked for.
	kaStr::Copynz(rm_state.requestedName, recovery ? previous.requestedName : r_renderApi.GetString(),
	              sizeof(rm_state.requestedName));
	rm_bootDevicePreference = r_renderDevice.GetString();
	r_bootRenderDevice.SetString(rm_bootDevicePreference.c_str());

	if (R_RendererModule_BuiltinRenderer()) {
		rm_state.recoveryPending = false;
		BootBuiltin(recovery, previous);
		return;
	}

	rm_state.requestedApi = RequestedApiFor(rm_state.requestedName);
	rendererModuleApi_t ladder[2];
	int ladderCount;
	if (recovery) {
		AppendReason(previous.fallbackReason);
		common->Printf("Renderer startup recovery: failed Vulkan module unloaded after owner teardown\n");
		// Vulkan has just failed to start, so the recovery goes straight to OpenGL and cannot loop
		// back into the same failure.
		ladder[0] = RENDERER_MODULE_API_GL;
		ladderCount = 1;
	} else {
		ladderCount = R_RendererModule_BuildFallbackLadder(static_cast<rendererModuleApi_t>(rm_state.requestedApi),
		                                                  ladder, 2);
	}
	// Cleared before any candidate is tried, so one request allows one recovery boot.
	rm_state.recoveryPending = false;

	for (int i = 0; i < ladderCount; i++) {
		// Fresh for each rung, so the detail and timing of a failed candidate are not reported for
		// the next one.
		uintptr_t library = 0;
		renderExport_s *exp = nullptr;
		char gateDetail[192] = {};
		int gateMsec = 0;
		if (TryModule(ladder[i], library, exp, gateDetail, sizeof(gateDetail), gateMsec)) {
			Activate(ladder[i], library, exp, gateDetail, gateMsec, recovery);
			return;
		}
	}
	common->FatalError("no renderer path could be activated (requested '%s'): %s", rm_state.requestedName,
	                   rm_state.fallbackReason[0] != '\0' ? rm_state.fallbackReason : "no failure detail recorded");
}

// Returns the host to having no module, and is harmless when none is loaded. It refuses, changing
// nothing but the failure flag, while the image service is busy; callers must stop on false
// because the library is still in use.
bool RM_UnloadModule() {
	if (rm_imageServiceBusy) {
		rm_imageServiceFailed = true;
		return false;
	}
	const bool wasActive = rm_state.moduleActive;
	if (wasActive) {
		// The epoch and the global pointers change before the module's shutdown runs, so host code
		// reached during it no longer finds the dying render system through them.
		AdvanceEpoch();
		rm_state.moduleActive = false;
		renderSystem = rm_state.savedRenderSystem;
		renderModelManager = rm_state.savedModelManager;
		rm_state.savedRenderSystem = nullptr;
		rm_state.savedModelManager = nullptr;
	}
	if (rm_state.exportValid && rm_state.exportCopy.shutdown != nullptr) {
		rm_state.exportCopy.shutdown();
	}
	// Cleared right after the shutdown call, so a second unload cannot call into the module again.
	rm_state.exportValid = false;
	std::memset(&rm_state.exportCopy, 0, sizeof(rm_state.exportCopy));
	if (rm_state.library != 0) {
		// The module's render system registered its commands with handlers inside the library; a
		// command typed after the unload would jump into unmapped code. The host's own come back
		// with the next early boot.
		if (wasActive && cmdSystem != nullptr) {
			cmdSystem->RemoveFlaggedCommands(CMD_FL_RENDERER);
		}
		// Both steps need the library still mapped: completions could otherwise point into it
		// after it is gone, and the statistics function is looked up by name.
		rm_state.completionSnapshot.Restore();
		rm_state.completionSnapshot.Clear();
		const uintptr_t library = static_cast<uintptr_t>(rm_state.library);
		UnregisterModuleStats(library);
		Sys_DLL_Unload(library);
		rm_state.library = 0;
	}
	return true;
}

// True means startup may go on, which includes the built-in renderer and modules without this
// step. On false the caller is expected to release what startup created before
// R_RendererModule_RetryFailedStartup.
bool R_RendererModule_PrepareStartupDevice() {
	if (!rm_state.exportValid || rm_state.exportCopy.prepareStartupDevice == nullptr) {
		return true;
	}
	char detail[256] = {};
	if (rm_state.exportCopy.prepareStartupDevice(detail, sizeof(detail))) {
		return true;
	}
	detail[sizeof(detail) - 1] = '\0';
	// Only Vulkan is marked for a retry. The recovery ladder holds nothing but OpenGL, so a failed
	// OpenGL module has nowhere further to go.
	if (rm_state.activeApi == RENDERER_MODULE_API_VULKAN) {
		rm_state.startupDeviceFailed = true;
	}
	AppendReason(detail[0] != '\0' ? detail : "renderer startup device preparation failed");
	common->Printf("Renderer startup recovery: device preparation failed (%s); releasing startup owners\n",
	               rm_state.fallbackReason);
	return false;
}

// Unloads the failed Vulkan module and marks the next boot as a recovery; it does not boot by
// itself. On false no recovery has been prepared.
bool R_RendererModule_RetryFailedStartup() {
	if (!rm_state.startupDeviceFailed || rm_state.activeApi != RENDERER_MODULE_API_VULKAN || !rm_state.moduleActive) {
		return false;
	}
	cmdSystem->RemoveFlaggedCommands(CMD_FL_RENDERER);
	// A refused unload leaves the failed module active: retrying would only boot into it again.
	if (!RM_UnloadModule()) {
		return false;
	}
	// Cleared only after the unload succeeded, so a refused attempt can be made again.
	rm_state.startupDeviceFailed = false;
	rm_state.recoveryPending = true;
	r_actualRenderApi.SetString("UNINITIALIZED");
	return true;
}

// The cvar becomes "gl" in every case. The return value tells whether the saved file was changed
// as well, which happens only if it currently asks for Vulkan; a saved "best" counts, since it
// parses to Vulkan.
bool R_RendererModule_ResetApiAfterDeviceFailure() {
	r_renderApi.SetString("gl");
	char saved[64];
	rendererModuleApi_t api;
	if (!RM_PeekConfigRendererSetting("r_renderApi", saved) || !R_RendererModule_ParseApi(saved, api) ||
	    api != RENDERER_MODULE_API_VULKAN) {
		return false;
	}
	const kaStr path = fileSystem->RelativePathToOSPath(kConfigName, "fs_savepath");
	// Opened only to learn whether the file exists in the save path. The setting may have been
	// read from elsewhere, and appending must not create a new configuration holding this single
	// line.
	kaFile *existing = fileSystem->OpenExplicitFileRead(path.c_str());
	if (existing == nullptr) {
		return false;
	}
	fileSystem->CloseFile(existing);
	kaFile *file = fileSystem->OpenFileAppend(kConfigName, false, "fs_savepath");
	if (file == nullptr) {
		common->Warning("could not reset r_renderApi to gl in %s", path.c_str());
		return false;
	}
	// Appending is enough because the last matching line wins when the file is read. The leading
	// newline keeps the text apart from a final line that lacks its own.
	file->Printf("\n// the Vulkan device could not start; the next launch uses OpenGL\nseta r_renderApi \"gl\"\n");
	fileSystem->CloseFile(file);
	common->Printf("r_renderApi reset to gl in %s; the next launch uses OpenGL unless a +set r_renderApi launch "
	               "option selects vulkan again\n",
	               path.c_str());
	return true;
}

// The pin is released after the unload, so the video subsystem stays held while the module shuts
// down.
void R_RendererModule_Shutdown() {
	if (rm_imageServiceBusy) {
		rm_imageServiceFailed = true;
		return;
	}
	if (!RM_UnloadModule()) {
		return;
	}
	RM_ReleaseDisplayVideoPin();
	// Advances once more even if no module was active, which also drops any image recovery lease
	// still outstanding.
	AdvanceEpoch();
	rm_state.disposition = RENDERER_MODULE_NOT_BOOTED;
}

// Points at the live state, not a copy, so its contents change with each boot and unload.
const rendererModuleState_s *R_RendererModule_GetStatus() {
	return &rm_state;
}

void RendererModule_PrintGfxInfo() {
	const int disposition = rm_state.disposition;
	common->Printf("Renderer API: requested=%s active=%s disposition=%s\n",
	               R_RendererModule_ApiName(static_cast<rendererModuleApi_t>(rm_state.requestedApi)),
	               R_RendererModule_ApiName(static_cast<rendererModuleApi_t>(rm_state.activeApi)),
	               disposition >= 0 && disposition < 4 ? dispositionNames[disposition] : "invalid");
	if (rm_state.modulePath[0] != '\0') {
		common->Printf("Renderer module path: %s\n", rm_state.modulePath);
	}
	if (rm_state.fallbackReason[0] != '\0') {
		common->Printf("Renderer API fallback reason: %s\n", rm_state.fallbackReason);
	}
}
