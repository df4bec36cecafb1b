// The OpenGL renderer module's entry point. The module carries its own copy of the base library
// and of the renderer's globals: the entry points them at the engine's services before any of the
// module's code can print, read a cvar or open a file, and hands the engine its render system.

#include <cstring>

#include "engine/common/Common.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/session/Session.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleInterface.h"
#include "renderer/models/NullModelManager.h"
#include "renderer/module/RendererModuleImports.h"
#include "renderer/system/DisplayPresentation.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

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

const char kDisplayChangesRefused[] = "display changes are not available in this renderer yet";

renderExport_s moduleExport;
bool libraryStarted = false;
// A module the loader keeps resident (thread-local clean-up) is found again with its chain already
// registered: the head is kept to register the declarations again.
kaCVar *moduleCVars = nullptr;

void WriteDetail(char *detail, int detailSize, const char *text) {
	if (detail != nullptr && detailSize > 0) {
		kaStr::Copynz(detail, text, detailSize);
	}
}

bool RestartDevice(const renderWindowRequest_s *, char *detail, int detailSize) {
	WriteDetail(detail, detailSize, kDisplayChangesRefused);
	return false;
}

bool InitializeDisplay(const renderWindowRequest_s *, char *detail, int detailSize) {
	WriteDetail(detail, detailSize, kDisplayChangesRefused);
	return false;
}

bool TransitionDisplay(const renderWindowRequest_s *, char *detail, int detailSize) {
	WriteDetail(detail, detailSize, kDisplayChangesRefused);
	return false;
}

// The host's last call before it unloads the module. The engine has shut the render system down
// and restored its own doors by now; what is left is the module's copy of the library, and the
// pointers into the engine, which nothing of the module may use once it is gone.
void Shutdown() {
	renderSystem = nullptr;
	renderModelManager = nullptr;
	if (libraryStarted) {
		kaLib::ShutDown();
		libraryStarted = false;
	}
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
	common = import->common;
	cvarSystem = import->cvarSystem;
	cmdSystem = import->cmdSystem;
	fileSystem = import->fileSystem;
	declManager = import->declManager;
	session = import->session;
	console = import->console;

	kaLib::sys = sys;
	kaLib::common = common;
	kaLib::cvarSystem = cvarSystem;
	kaLib::fileSystem = fileSystem;
	if (!libraryStarted) {
		kaLib::Init();
		libraryStarted = true;
	}
	if (moduleCVars == nullptr) {
		moduleCVars = kaCVar::staticVars;
		kaCVar::RegisterStaticVars();
	} else {
		for (kaCVar *cvar = moduleCVars; cvar != nullptr; cvar = cvar->GetNextStatic()) {
			cvarSystem->Register(cvar);
		}
	}

	// The renderer's own calls through the doors reach the module's objects.
	renderSystem = &tr;
	renderModelManager = &renderModelManagerNull;

	std::memset(&moduleExport, 0, sizeof(moduleExport));
	moduleExport.version = RENDER_API_VERSION;
	moduleExport.backendName = "gl";
	moduleExport.description = "OpenGL renderer";
	moduleExport.renderSystem = &tr;
	moduleExport.renderModelManager = &renderModelManagerNull;
	moduleExport.shutdown = Shutdown;
	moduleExport.restartDevice = RestartDevice;
	moduleExport.queryDisplay = R_GetDisplayPresentation;
	moduleExport.initializeDisplay = InitializeDisplay;
	moduleExport.transitionDisplay = TransitionDisplay;
	return &moduleExport;
}
