// The module's entry point. The module links its own copy of the base library, so its globals
// (and the library's hub in kaLib) are pointed at the engine's services here, before any code of
// the module runs that could print, read a cvar or open a file.

#include "collision/CollisionModelManager.h"
#include "collision/aas/AASFile.h"
#include "engine/common/Common.h"
#include "engine/common/ModuleLibrary.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/net/NetworkSystem.h"
#include "game/GameLocal.h"
#include "lib/Lib.h"
#include "platform/Sys.h"
#include "renderer/models/ModelManager.h"

kaSys *sys = nullptr;
kaCommon *common = nullptr;
kaCmdSystem *cmdSystem = nullptr;
kaCVarSystem *cvarSystem = nullptr;
kaFileSystem *fileSystem = nullptr;
kaDeclManager *declManager = nullptr;
kaNetworkSystem *networkSystem = nullptr;

namespace {

gameExport_s gameExport;
kaModuleLibrary moduleLibrary;

} // namespace

// Test builds of the module each carry one fault, so the engine's refusals can be seen for real.
#ifdef VELMOR_GAME_FAULT_NO_ENTRY
#define GAME_ENTRY_NAME NoGetGameAPI
#define GAME_ENTRY_VISIBILITY "hidden"
#else
#define GAME_ENTRY_NAME GetGameAPI
#define GAME_ENTRY_VISIBILITY "default"
#endif

// The last call before the engine unloads the module.
void Game_ShutdownLibrary() {
	moduleLibrary.Stop();
}

extern "C" __attribute__((visibility(GAME_ENTRY_VISIBILITY))) gameExport_s *GAME_ENTRY_NAME(gameImport_s *import) {
	if (import == nullptr || import->version != GAME_API_VERSION) {
		return nullptr;
	}
#ifdef VELMOR_GAME_FAULT_NULL_EXPORT
	return nullptr;
#endif
	sys = import->sys;
	common = import->common;
	cmdSystem = import->cmdSystem;
	cvarSystem = import->cvarSystem;
	fileSystem = import->fileSystem;
	declManager = import->declManager;
	networkSystem = import->networkSystem;
	collisionModelManager = import->collisionModelManager;
	AASFileManager = import->AASFileManager;
	renderModelManager = import->renderModelManager;
	gameLocal.renderSystemImport = import->renderSystem;
	gameLocal.vuzImport = import->vuz;
	gameLocal.uiManagerImport = import->uiManager;
	gameLocal.soundSystemImport = import->soundSystem;

	moduleLibrary.Start(sys, common, cvarSystem, fileSystem);

#ifdef VELMOR_GAME_FAULT_VERSION_60
	gameExport.version = 60;
#else
	gameExport.version = GAME_API_VERSION;
#endif
	gameExport.game = &gameLocal;
	gameExport.gameEdit = &gameEditLocal;
	return &gameExport;
}
