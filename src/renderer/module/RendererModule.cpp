// The OpenGL renderer module's entry point. The module carries its own copy of the base library
// and of the renderer's globals: the entry points them at the engine's services before any of the
// module's code can print, read a cvar or open a file, and hands the engine its render system.

#include "effects/EffectsManager.h"
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/ModuleLibrary.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/session/Session.h"
#include "ui/UserInterfaceManager.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleInterface.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/module/ModuleCommon.h"
#include "renderer/module/RendererModuleImports.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/system/display/VideoRestart.h"

kaSys *sys = nullptr;
kaCommon *common = nullptr;
kaCVarSystem *cvarSystem = nullptr;
kaCmdSystem *cmdSystem = nullptr;
kaFileSystem *fileSystem = nullptr;
kaDeclManager *declManager = nullptr;
kaSession *session = nullptr;
kaConsole *console = nullptr;

const rm_services *rm_moduleServices = nullptr;
const renderWindowServices_s *rm_moduleWindowServices = nullptr;

// Presets and configuration files set the renderer's cvars by name, and the engine's statistics
// ask for the module's: nothing else in the module refers to these, so the linker would drop them.
[[gnu::used]] static const kaCVar *const rendererRegistry[] = {&r_screenFraction, &r_glslSharePrograms,
                                                               &vuz_frameCounters};
[[gnu::used]] static void (*const moduleStats)(memoryStats_t *) = velMor_Mem_GetModuleStats;

namespace {

renderExport_s moduleExport;
kaModuleLibrary moduleLibrary;
kaModuleCommon moduleCommon;

// The host's last call before it unloads the module. The engine has shut the render system down
// and restored its own doors by now; what is left is the module's copy of the library, and the
// pointers into the engine, which nothing of the module may use once it is gone.
void Shutdown() {
	renderSystem = nullptr;
	renderModelManager = nullptr;
	moduleLibrary.Stop();
	rm_moduleServices = nullptr;
	rm_moduleWindowServices = nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) renderExport_s *GetRenderAPI(renderImport_s *import) {
	if (import == nullptr || import->version != RENDER_API_VERSION || import->services == nullptr) {
		return nullptr;
	}
	rm_moduleServices = import->services;
	rm_moduleWindowServices = import->windowServices;
	sys = import->sys;
	// Only the module's own code goes through the forwarder; the engine keeps its object.
	moduleCommon.SetEngine(import->common);
	common = import->common != nullptr ? &moduleCommon : nullptr;
	cvarSystem = import->cvarSystem;
	cmdSystem = import->cmdSystem;
	fileSystem = import->fileSystem;
	declManager = import->declManager;
	// The render world drives effects through the host's manager, not the module's idle copy.
	if (import->vuz != nullptr) {
		vuz = import->vuz;
	}
	session = import->session;
	console = import->console;
	// GUI surfaces and the GUI commands reach the engine's manager.
	uiManager = import->uiManager;

	moduleLibrary.Start(sys, common, cvarSystem, fileSystem);

	// The renderer's own calls through the doors reach the module's objects.
	renderSystem = &tr;
	renderModelManager = &localModelManager;

	std::memset(&moduleExport, 0, sizeof(moduleExport));
	moduleExport.version = RENDER_API_VERSION;
	moduleExport.backendName = "gl";
	moduleExport.description = "OpenGL renderer";
	moduleExport.renderSystem = &tr;
	moduleExport.renderModelManager = &localModelManager;
	moduleExport.shutdown = Shutdown;
	moduleExport.restartDevice = R_TryFullVidRestart;
	moduleExport.queryDisplay = R_GetDisplayPresentation;
	moduleExport.initializeDisplay = R_TryInitializeDisplay;
	moduleExport.transitionDisplay = R_TryDisplayTransition;
	moduleExport.restartImagePolicy = R_TryImagePolicyRestart;
	moduleExport.prepareImageRecovery = R_PrepareImagePolicyRecovery;
	moduleExport.captureImageRecovery = R_CaptureImagePolicyRecovery;
	moduleExport.prepareColdImageRecovery = R_PrepareColdImagePolicyRecovery;
	moduleExport.cancelImageRecovery = R_CancelPreparedImagePolicyRecovery;
	moduleExport.releaseImageRecovery = R_ReleaseCompletedImagePolicyRecovery;
	return &moduleExport;
}
