#include <cstdlib>

#include "collision/CollisionModel_local.h"
#include "collision/aas/AASFile_local.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/ProgramMain.h"
#include "lib/strings/Str.h"
#include "platform/RenderWindowServices.h"
#include "platform/Sys.h"
#include "sound/SoundSystemLocal.h"
#include "ui/host/RetainedApplication.h"

// Empty file-level paths of the client's entry, constructed before main.
kaStr basepath;
kaStr savepath;

namespace {

const char *EnvironmentText(const char *name) {
	const char *value = std::getenv(name);
	return value != nullptr ? value : "";
}

// Which display the window will open on, for a player's report of a window that did not open.
void ReportDisplayEnvironment() {
	Sys_Printf("Display environment: DISPLAY='%s' WAYLAND_DISPLAY='%s' XDG_SESSION_TYPE='%s' SDL_VIDEODRIVER='%s'\n",
	           EnvironmentText("DISPLAY"), EnvironmentText("WAYLAND_DISPLAY"), EnvironmentText("XDG_SESSION_TYPE"),
	           EnvironmentText("SDL_VIDEODRIVER"));
	if (EnvironmentText("DISPLAY")[0] == '\0' && EnvironmentText("WAYLAND_DISPLAY")[0] == '\0') {
		Sys_Printf("WARNING: velmor-client needs an X11 or Wayland display; DISPLAY and WAYLAND_DISPLAY are unset "
		           "(velmor-ded runs without one)\n");
	}
}

} // namespace

int main(int argc, char **argv) {
	Com_SetDedicatedServer(false);
	// Set here rather than by a static initialiser: the linker would drop an object nothing refers to.
	collisionModelManager = &collisionModelManagerLocal;
	AASFileManager = &AASFileManagerLocal;
	soundSystem = &soundSystemLocal;
	RetainedUI_InstallEngineHost();
	// The engine's signal handlers first: SDL takes SIGINT and SIGTERM only while they are the default.
	Posix_EarlyInit();
	SDL3_InstallWindowServices();
	ReportDisplayEnvironment();
	Com_RunProgram(argc, argv, [] { Sys_DestroySplash(); });
}
