// The module's entry point. The module links its own copy of the base library, so its globals
// (and the library's hub in kaLib) are pointed at the engine's services here, before any code of
// the module runs that could print, read a cvar or open a file.

#include "collision/AASFile.h"
#include "collision/CollisionModelManager.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/net/NetworkSystem.h"
#include "game/GameLocal.h"
#include "lib/Lib.h"
#include "platform/Sys.h"

kaSys *sys = nullptr;
kaCommon *common = nullptr;
kaCmdSystem *cmdSystem = nullptr;
kaCVarSystem *cvarSystem = nullptr;
kaFileSystem *fileSystem = nullptr;
kaDeclManager *declManager = nullptr;
kaNetworkSystem *networkSystem = nullptr;

namespace {

gameExport_s gameExport;
bool libraryStarted = false;
// The module's own cvar declarations. A module that allocated on a thread with thread-local
// clean-up stays resident after the engine unloads it, so a later load finds this same copy with
// its chain already registered: the head is kept to register the declarations again.
kaCVar *moduleCVars = nullptr;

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
	if (libraryStarted) {
		kaLib::ShutDown();
		libraryStarted = false;
	}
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

	kaLib::sys = sys;
	kaLib::common = common;
	kaLib::cvarSystem = cvarSystem;
	kaLib::fileSystem = fileSystem;
	if (!libraryStarted) {
		kaLib::Init();
		libraryStarted = true;
	}

	// Declarations constructed while the module loaded wait on the module's own chain.
	if (moduleCVars == nullptr) {
		moduleCVars = kaCVar::staticVars;
		kaCVar::RegisterStaticVars();
	} else {
		for (kaCVar *cvar = moduleCVars; cvar != nullptr; cvar = cvar->GetNextStatic()) {
			cvarSystem->Register(cvar);
		}
	}

#ifdef VELMOR_GAME_FAULT_VERSION_60
	gameExport.version = 60;
#else
	gameExport.version = GAME_API_VERSION;
#endif
	gameExport.game = &gameLocal;
	gameExport.gameEdit = &gameEditLocal;
	return &gameExport;
}
