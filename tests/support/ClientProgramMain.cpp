// A test-only program: the engine in the client role without a renderer, window or sound, read
// from console lines on standard input. It lives beside velmor-ded, so it finds the same game
// modules, and lets process tests join a real server as a player would.

#include "collision/CollisionModel_local.h"
#include "collision/aas/AASFile_local.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/ProgramMain.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/materials/Material.h"
#include "renderer/world/RenderWorldLocal.h"
#include "sound/SoundWorldLocal.h"

#include <string>
#include <vector>

kaStr basepath;
kaStr savepath;

int main(int argc, char **argv) {
	Com_SetDedicatedServer(false);
	// Without a render system, materials come from the renderer's allocator.
	R_InstallMaterialDeclAllocator();
	// No renderer module beside this program: its renderer boots as the server's built-in one.
	R_RendererModule_SetBuiltinRenderer(true);
	collisionModelManager = &collisionModelManagerLocal;
	AASFileManager = &AASFileManagerLocal;
	Posix_EarlyInit();
	// The client role, whatever the command line says later.
	std::vector<char *> args = {argv[0], const_cast<char *>("+set"), const_cast<char *>("net_serverDedicated"),
	                            const_cast<char *>("0")};
	for (int i = 1; i < argc; i++) {
		args.push_back(argv[i]);
	}
	// No renderer or sound here: maps load into worlds that draw and play nothing, as on the server,
	// and render demos record and play through them. A game module reload starts the session again
	// without them, so this is looked at every frame.
	Com_RunProgram(static_cast<int>(args.size()), args.data(), nullptr, [] {
		if (sessLocal.gameRenderWorld == nullptr) {
			sessLocal.gameRenderWorld = new kaRenderWorldLocal;
		}
		if (sessLocal.gameSoundWorld == nullptr) {
			sessLocal.gameSoundWorld = new kaSoundWorldLocal;
		}
	});
}
