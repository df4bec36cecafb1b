#include "collision/CollisionModel_local.h"
#include "collision/aas/AASFile_local.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/ProgramMain.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"
#include "sound/SoundSystemLocal.h"
#include "renderer/system/RenderCVars.h"

// Empty file-level paths of the server's entry, constructed before main.
kaStr basepath;
kaStr savepath;

// Presets, settings and configuration files set the renderer's cvars by name; the linker would drop
// the three units that declare them while nothing else in the program refers to them.
[[gnu::used]] static const kaCVar *const rendererRegistry[] = {&r_screenFraction, &r_glslSharePrograms,
                                                               &vuz_frameCounters};

int main(int argc, char **argv) {
	Com_SetDedicatedServer(true);
	// Set here rather than by a static initialiser: the linker would drop an object nothing refers to.
	collisionModelManager = &collisionModelManagerLocal;
	AASFileManager = &AASFileManagerLocal;
	soundSystem = &soundSystemLocal;
	Posix_EarlyInit();
	Com_RunProgram(argc, argv);
}
