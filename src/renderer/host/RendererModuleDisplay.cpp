// The display, device and selection services the settings reach the active renderer module
// through. Every call checks that the module, the window services and the module epoch are still
// there, and reports refusals as text in the caller's buffer.

#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/memory/Heap.h"
#include "platform/RenderWindowServices.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/system/RenderSystem.h"

// The window services whose RetainVideoSystem succeeded, or null when no hold is taken. One
// pointer stands for one retain, so the calls below take the hold only while it is null and give
// it back through RM_ReleaseDisplayVideoPin.
const renderWindowServices_s *rm_displayVideoPin = nullptr;
// Last catalog read through a temporarily loaded Vulkan module. Its contents count only while
// rm_recentDevicesValid is true; a catalog read from the active Vulkan module is not stored here.
renderDeviceCatalog_t rm_recentDevices = {};
bool rm_recentDevicesValid = false;
// Set once the saved choice has been put back into the cvars, cleared when FinishSelectionReload
// has unloaded the old module. A refused unload leaves it set, so the finish can be called again.
bool rm_selectionReloadPending = false;

namespace {

const char kEntryPoint[] = "GetRenderAPI";
const char kStatsExport[] = "velMor_Mem_GetModuleStats";

// Returns false in every case, so a caller can report and leave in one statement. A null or
// zero-sized buffer loses the text but not the refusal.
bool Refuse(char *detail, int detailSize, const char *text) {
	if (detail != nullptr && detailSize > 0) {
		kaStr::Copynz(detail, text, detailSize);
	}
	return false;
}

void EmptyDetail(char *detail, int detailSize) {
	if (detail != nullptr && detailSize > 0) {
		detail[0] = '\0';
	}
}

// The module's own sentence may come back unterminated; the caller reads it as text.
void TerminateDetail(char *detail, int detailSize) {
	if (detail != nullptr && detailSize > 0) {
		detail[detailSize - 1] = '\0';
	}
}

bool RendererRunning() {
	return renderSystem != nullptr && renderSystem->IsOpenGLRunning();
}

// Null unless a module is both active and holds a valid export. The pointer leads into rm_state,
// whose copy is zeroed by RM_UnloadModule, so it must not be kept across an unload.
const renderExport_s *ActiveExport() {
	return rm_state.moduleActive && rm_state.exportValid ? &rm_state.exportCopy : nullptr;
}

bool VulkanActive() {
	return rm_state.moduleActive && rm_state.activeApi == RENDERER_MODULE_API_VULKAN;
}

// Not a pure query: asking while the image service is busy also records a failure in
// rm_imageServiceFailed, so call it only where the operation is really about to be attempted.
bool ImageServiceBusy() {
	if (rm_imageServiceBusy) {
		rm_imageServiceFailed = true;
		return true;
	}
	return false;
}

// The size must be at least 1; the callers pass the sizeof of fixed arrays.
void TerminateText(char *text, size_t size) {
	text[size - 1] = '\0';
}

// A module loaded for one call and gone after it: its completions, statistics and library.
class temporaryModule_t {
public:
	// Scope exit unloads the library on every return path. Anything obtained from the module,
	// including its export table, must be finished with before the object goes out of scope.
	~temporaryModule_t() { Unload(); }
	bool Load(const char *path) {
		library = Sys_DLL_Load(path);
		if (library == 0) {
			return false;
		}
		// Captured only after a successful load and before the entry point runs, so Unload can put
		// back the completions as they stood before the module's own setup.
		snapshot.Capture();
		return true;
	}
	GetRenderAPI_t Entry() const {
		return reinterpret_cast<GetRenderAPI_t>(Sys_DLL_GetProcAddress(library, kEntryPoint));
	}
	void Unload() {
		// A zero handle means a failed load or an earlier Unload, so an explicit call followed by
		// the destructor releases the library once.
		if (library == 0) {
			return;
		}
		// Completions and statistics are detached while the library is still mapped: the
		// statistics export has to be looked up in it, and completions left in place could point
		// at code that is gone.
		snapshot.Restore();
		snapshot.Clear();
		Mem_UnregisterModuleStats(
		    reinterpret_cast<GetModuleStats_t>(Sys_DLL_GetProcAddress(library, kStatsExport)));
		Sys_DLL_Unload(library);
		library = 0;
	}

private:
	uintptr_t library = 0;
	kaCVarCompletionSnapshot snapshot;
};

// Asks less of the module than activation does: a matching version, a backend name and a device
// query are enough, so a module without a render system can still list devices. The catalog is
// filled in the caller's memory, so it outlives the library.
bool QueryTemporaryVulkanModule(renderDeviceCatalog_t &catalog) {
	char path[1024] = {};
	if (!RM_ResolveModulePath(RENDERER_MODULE_API_VULKAN, path)) {
		return false;
	}
	temporaryModule_t module;
	if (!module.Load(path)) {
		return false;
	}
	bool ok = false;
	GetRenderAPI_t entry = module.Entry();
	if (entry != nullptr) {
		renderImport_s import;
		RM_BuildImport(import);
		renderExport_s *exp = entry(&import);
		// The version is compared before other fields are read, because a different version may
		// lay the table out differently.
		if (exp != nullptr && exp->version == RENDER_API_VERSION) {
			if (exp->backendName != nullptr && exp->backendName[0] != '\0' && exp->queryRenderingDevices != nullptr) {
				ok = exp->queryRenderingDevices(&catalog);
			}
			// Runs even when the device query was absent or failed, since the entry point has
			// already been called. It must come before the module object is destroyed and its
			// library unmapped.
			if (exp->shutdown != nullptr) {
				exp->shutdown();
			}
		}
	}
	return ok;
}

} // namespace

// Makes a module-filled catalog fit to index and print. A count above RENDER_DEVICE_CATALOG_MAX is
// cut to that maximum, and each string loses its last byte to a terminator, whether or not the
// module wrote one.
void RM_SanitizeDeviceCatalog(renderDeviceCatalog_t &catalog) {
	if (catalog.count > static_cast<uint32_t>(RENDER_DEVICE_CATALOG_MAX)) {
		catalog.count = RENDER_DEVICE_CATALOG_MAX;
	}
	// Walks the whole array and not just the first count entries, so unused slots are terminated
	// as well.
	for (renderDeviceEntry_t &device : catalog.devices) {
		TerminateText(device.id, sizeof(device.id));
		TerminateText(device.name, sizeof(device.name));
	}
	TerminateText(catalog.active, sizeof(catalog.active));
}

void RM_ReleaseDisplayVideoPin() {
	if (rm_displayVideoPin != nullptr) {
		const renderWindowServices_s *pin = rm_displayVideoPin;
		// Cleared before the release call, so a nested call made during the release finds no pin
		// and cannot release the same hold twice.
		rm_displayVideoPin = nullptr;
		if (pin->ReleaseVideoSystem != nullptr) {
			pin->ReleaseVideoSystem();
		}
	}
}

// Takes a consistent picture by reading the presentation before and after the window query. If the
// generation was 7 first and 8 afterwards, the display changed in between and the call returns
// false. The caller's state is written only on success, so a false result leaves its old contents
// alone.
bool R_RendererModule_QueryDisplay(rendererDisplayState_t *state) {
	const renderExport_s *exp = ActiveExport();
	if (state == nullptr || renderSystem == nullptr || rm_displayModuleEpoch == 0 || exp == nullptr ||
	    exp->queryDisplay == nullptr) {
		return false;
	}
	rendererDisplayState_t snapshot;
	// Zeroing leaves windowValid false when no window services exist; that case still counts as a
	// successful query.
	std::memset(&snapshot, 0, sizeof(snapshot));
	snapshot.epoch = rm_displayModuleEpoch;
	renderDisplayPresentation_t first;
	std::memset(&first, 0, sizeof(first));
	exp->queryDisplay(&first);
	const renderWindowServices_s *services = Sys_GetRenderWindowServices();
	if (services != nullptr && services->QueryWindowState != nullptr) {
		snapshot.windowValid = services->QueryWindowState(&snapshot.window);
	}
	snapshot.rendererReady = renderSystem->IsOpenGLRunning();
	snapshot.videoRestarts = renderSystem->GetVideoRestartCount();
	exp->queryDisplay(&snapshot.presentation);
	// The epoch is compared too, because a module change during the calls would make two equal
	// generations meaningless.
	if (rm_displayModuleEpoch != snapshot.epoch || first.generation != snapshot.presentation.generation) {
		return false;
	}
	*state = snapshot;
	return true;
}

// Restarts the device of the active module while holding the video subsystem. On success, or on a
// failure that leaves the renderer running, the hold is dropped. If the renderer is down
// afterwards the hold stays for R_RendererModule_TryInitializeDisplay.
bool R_RendererModule_TryDeviceRestart(const renderWindowRequest_s *request, char *detail, int detailSize) {
	EmptyDetail(detail, detailSize);
	const renderWindowServices_s *services = Sys_GetRenderWindowServices();
	if (request == nullptr || renderSystem == nullptr || rm_displayModuleEpoch == 0 || services == nullptr ||
	    services->ApplyScreenParmsStrict == nullptr || services->QueryWindowState == nullptr ||
	    services->RetainVideoSystem == nullptr || services->ReleaseVideoSystem == nullptr) {
		return Refuse(detail, detailSize, "strict display services are unavailable");
	}
	const renderExport_s *exp = ActiveExport();
	if (exp == nullptr || exp->restartDevice == nullptr) {
		return Refuse(detail, detailSize, "active renderer has no recoverable device service");
	}
	// A pin left by an earlier failed attempt is reused; retaining again would leave one hold that
	// the single release never gives back.
	if (rm_displayVideoPin == nullptr) {
		if (!services->RetainVideoSystem()) {
			return Refuse(detail, detailSize, "cannot retain the active video subsystem");
		}
		rm_displayVideoPin = services;
	}
	const bool ok = exp->restartDevice(request, detail, detailSize);
	TerminateDetail(detail, detailSize);
	if (!ok && !RendererRunning()) {
		// The next initial display brings the device back under the same hold.
		return false;
	}
	RM_ReleaseDisplayVideoPin();
	return ok;
}

// Brings up the display while the renderer is not running, and refuses if it already is. Any
// failure after the pin is taken keeps it, so the next attempt works under the same hold; only
// full success releases it.
bool R_RendererModule_TryInitializeDisplay(const renderWindowRequest_s *request, char *detail, int detailSize) {
	EmptyDetail(detail, detailSize);
	const renderWindowServices_s *services = Sys_GetRenderWindowServices();
	if (request == nullptr || renderSystem == nullptr || rm_displayModuleEpoch == 0 || RendererRunning() ||
	    services == nullptr || services->ApplyScreenParmsStrict == nullptr || services->QueryWindowState == nullptr ||
	    services->RetainVideoSystem == nullptr || services->ReleaseVideoSystem == nullptr) {
		return Refuse(detail, detailSize,
		              "strict initial display services are unavailable or the renderer is already running");
	}
	const renderExport_s *exp = ActiveExport();
	if (exp == nullptr || exp->initializeDisplay == nullptr) {
		return Refuse(detail, detailSize, "active renderer has no strict initial display service");
	}
	if (rm_displayVideoPin == nullptr) {
		if (!services->RetainVideoSystem()) {
			return Refuse(detail, detailSize, "cannot retain the prepared video subsystem");
		}
		rm_displayVideoPin = services;
	}
	const bool ok = exp->initializeDisplay(request, detail, detailSize);
	TerminateDetail(detail, detailSize);
	if (!ok) {
		return false;
	}
	// The module's own success is not enough: the renderer must also report itself running.
	// Otherwise the call refuses and the pin stays held.
	if (!RendererRunning()) {
		return Refuse(detail, detailSize, "initial display service returned without a ready renderer");
	}
	RM_ReleaseDisplayVideoPin();
	return true;
}

// Changes the display on the running device. It neither takes nor drops the video pin, so a hold
// left by a failed restart is unaffected.
bool R_RendererModule_TryDisplayTransition(const renderWindowRequest_s *request, char *detail, int detailSize) {
	EmptyDetail(detail, detailSize);
	const renderWindowServices_s *services = Sys_GetRenderWindowServices();
	if (request == nullptr || renderSystem == nullptr || rm_displayModuleEpoch == 0 || services == nullptr ||
	    services->ApplyScreenParmsStrict == nullptr || services->QueryWindowState == nullptr) {
		return Refuse(detail, detailSize, "strict display services are unavailable");
	}
	const renderExport_s *exp = ActiveExport();
	if (exp == nullptr || exp->transitionDisplay == nullptr) {
		return Refuse(detail, detailSize, "active renderer has no in-place display service");
	}
	const bool ok = exp->transitionDisplay(request, detail, detailSize);
	TerminateDetail(detail, detailSize);
	return ok;
}

// Compares the names given at boot, not the APIs they resolve to: after booting with "best",
// choosing "vulkan" counts as pending although both parse to Vulkan. The API name ignores case,
// the device must match exactly.
bool R_RendererModule_RenderSelectionPending(const char *api, const char *device) {
	if (api == nullptr || device == nullptr) {
		return false;
	}
	return kaStr::Icmp(api, rm_state.requestedName) != 0 || kaStr::Cmp(device, rm_bootDevicePreference.c_str()) != 0;
}

void R_RendererModule_UseSavedSelectionOnReload() {
	// Both values are copied first, because StartupVariable can overwrite the cvars with the
	// launch options.
	const kaStr api = r_renderApi.GetString();
	const kaStr device = r_renderDevice.GetString();
	// The launch option is spent here, so it no longer overrides what the user just saved.
	common->StartupVariable("r_renderApi", true);
	common->StartupVariable("r_renderDevice", true);
	r_renderApi.SetString(api.c_str());
	r_renderDevice.SetString(device.c_str());
	rm_selectionReloadPending = true;
}

bool R_RendererModule_SelectionReloadPending() {
	return rm_selectionReloadPending;
}

// Unloads the old module and resets the boot state so that the next R_RendererModule_Boot may
// activate one again. Returns true when nothing is pending, and false with the request still
// pending when the unload is refused.
bool R_RendererModule_FinishSelectionReload() {
	if (!rm_selectionReloadPending) {
		return true;
	}
	if (ImageServiceBusy()) {
		return false;
	}
	if (cmdSystem != nullptr) {
		cmdSystem->RemoveFlaggedCommands(CMD_FL_RENDERER);
	}
	if (ImageServiceBusy()) {
		return false;
	}
	if (!RM_UnloadModule()) {
		return false;
	}
	RM_ReleaseDisplayVideoPin();
	// Zero means display services are unavailable, so it is never stepped back to life. Other
	// values move on, which makes display snapshots from before the reload stale.
	if (rm_displayModuleEpoch != 0) {
		rm_displayModuleEpoch++;
	}
	// Without this the next boot would count as a repeat and TryModule would refuse every
	// candidate.
	rm_state.bootedOnce = false;
	rm_state.disposition = RENDERER_MODULE_NOT_BOOTED;
	rm_selectionReloadPending = false;
	r_actualRenderApi.SetString("UNINITIALIZED");
	return true;
}

void R_RendererModule_SyncConfiguration() {
	const renderExport_s *exp = ActiveExport();
	if (exp != nullptr && exp->syncConfiguration != nullptr) {
		exp->syncConfiguration();
	}
}

// Asks the loaded module when Vulkan is active, otherwise loads the Vulkan module just for the
// query. The catalog is cleared at the start, so a failure never leaves a previous list in it.
bool R_RendererModule_QueryRenderingDevices(renderDeviceCatalog_t &catalog) {
	std::memset(&catalog, 0, sizeof(catalog));
	if (ImageServiceBusy()) {
		return false;
	}
	if (VulkanActive()) {
		const renderExport_s *exp = ActiveExport();
		const bool ok = exp != nullptr && exp->queryRenderingDevices != nullptr && exp->queryRenderingDevices(&catalog);
		RM_SanitizeDeviceCatalog(catalog);
		return ok;
	}
	char path[1024] = {};
	// A path that cannot be resolved returns before the stored catalog is touched. A failure after
	// this point does replace it and marks it invalid.
	if (!RM_ResolveModulePath(RENDERER_MODULE_API_VULKAN, path)) {
		return false;
	}
	const bool ok = QueryTemporaryVulkanModule(catalog);
	if (!ok) {
		std::memset(&catalog, 0, sizeof(catalog));
	}
	RM_SanitizeDeviceCatalog(catalog);
	std::memcpy(&rm_recentDevices, &catalog, sizeof(catalog));
	rm_recentDevicesValid = ok;
	return ok;
}

// Reuses the stored list to avoid loading the module again. That list is not refreshed here while
// it stays valid; call R_RendererModule_QueryRenderingDevices for a new reading.
bool R_RendererModule_RecentRenderingDevices(renderDeviceCatalog_t &catalog) {
	if (rm_recentDevicesValid && !VulkanActive()) {
		std::memcpy(&catalog, &rm_recentDevices, sizeof(catalog));
		return true;
	}
	return R_RendererModule_QueryRenderingDevices(catalog);
}

// Loads the Vulkan module beside the active renderer, runs its probe and unloads it, without
// replacing renderSystem. The result is true only if the probe itself passed; every rejection
// prints its reason and gives false.
bool R_RendererModule_RunVulkanProbe(bool verbose) {
	if (ImageServiceBusy()) {
		return false;
	}
	if (VulkanActive()) {
		common->Printf("rendererVkProbe: the Vulkan renderer is active; restart with r_renderApi gl to probe\n");
		return false;
	}
	char path[1024] = {};
	if (!RM_ResolveModulePath(RENDERER_MODULE_API_VULKAN, path)) {
		common->Printf("rendererVkProbe: module path resolution failed\n");
		return false;
	}
	common->Printf("rendererVkProbe: loading '%s'\n", path);
	temporaryModule_t module;
	if (!module.Load(path)) {
		common->Printf("rendererVkProbe: module not present or failed to load (build with -Dbuild_renderer_vk=true and "
		               "stage it next to the executable)\n");
		return false;
	}
	GetRenderAPI_t entry = module.Entry();
	if (entry == nullptr) {
		common->Printf("rendererVkProbe: module has no %s entry point\n", kEntryPoint);
		return false;
	}
	renderImport_s import;
	RM_BuildImport(import);
	renderExport_s *exp = entry(&import);
	bool result = false;
	if (exp == nullptr) {
		common->Printf("rendererVkProbe: module rejected: %s\n", "module returned no export table");
	} else if (exp->version != RENDER_API_VERSION) {
		common->Printf("rendererVkProbe: module rejected: %s\n", "module render API version mismatch");
	} else if (exp->backendName == nullptr || exp->backendName[0] == '\0') {
		common->Printf("rendererVkProbe: module rejected: %s\n", "module reported no backend name");
	} else if (exp->diagnostics == nullptr || exp->diagnostics->probe == nullptr) {
		common->Printf("rendererVkProbe: module exposes no probe diagnostics\n");
	} else {
		common->Printf("rendererVkProbe: module '%s' (%s)\n", exp->backendName,
		               exp->description != nullptr ? exp->description : "no description");
		result = exp->diagnostics->probe(verbose);
		common->Printf("rendererVkProbe: %s\n", result ? "PASS" : "FAIL");
	}
	// Also reached for a module rejected after the version check, such as one without a backend
	// name. With another version the shutdown field cannot be relied on to be where this code
	// expects it.
	if (exp != nullptr && exp->version == RENDER_API_VERSION && exp->shutdown != nullptr) {
		exp->shutdown();
	}
	return result;
}
