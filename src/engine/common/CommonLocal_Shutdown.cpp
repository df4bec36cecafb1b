#include "collision/CollisionModelManager.h"
#include "effects/EffectsManager.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/frame/RenderDocHook.h"
#include "engine/input/EventLoop.h"
#include "engine/input/KeyInput.h"
#include "engine/jobs/CommonJobs.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "tools/editor/LevelEditor.h"
#include "ui/UserInterfaceManager.h"
#include "ui/settings/SettingsService.h"
#include "vr/VRSystem.h"

void kaCommonLocal::Shutdown() {
	Session_FinishPendingSave();

	// The tic thread stops ticking from here on.
	com_shuttingDown.store(true);

	LevelEditor_Shutdown();

	// Before the game goes: queued jobs may still reach game and engine state.
	Com_ShutdownJobSystem();

	kaAsyncNetwork::server.Kill();
	kaAsyncNetwork::client.Shutdown();

	vrSystem->Shutdown();

	ShutdownGame(false);

	R_ShutdownTriSurfData();
	Sys_Shutdown();
	RenderDoc_Shutdown();

	if (console != nullptr) {
		console->Shutdown();
	}
	kaKeyInput::Shutdown();
	cvarSystem->Shutdown();
	cmdSystem->Shutdown();

	ClearWarnings("velMor shutdown");
	warningCaption.Empty();
	errorList.Clear();
	languageDict.Clear();

	Mem_EnableLeakTest("vark");
	kaLib::ShutDown();
}

void kaCommonLocal::DetachVUZ() {
	declEffectEdit = nullptr;
	vuz = &vuzDisabled;
	vuzAllocDeclEffect = nullptr;
}

void kaCommonLocal::ShutdownGame(bool reloading) {
	UI_SettingsShutdown();

	languageFingerprintValid = false;
	velMor_singleplayerGameModuleReady = false;

	SetGameTimeScale(1.0f);

	kaAsyncNetwork::client.Shutdown();
	if (session != nullptr) {
		session->Shutdown();
	}

	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_SHUTDOWN);
	if (game != nullptr && !gameShutdownCalled) {
		gameShutdownCalled = true;
		game->Shutdown();
	}

	if (collisionModelManager != nullptr) {
		collisionModelManager->Shutdown();
	}
	if (uiManager != nullptr) {
		uiManager->Shutdown();
	}
	if (soundSystem != nullptr) {
		soundSystem->Shutdown();
	}

	kaAsyncNetwork::Shutdown();
	if (usercmdGen != nullptr) {
		usercmdGen->Shutdown();
	}
	eventLoop->Shutdown();

	if (renderSystem != nullptr) {
		renderSystem->Shutdown();
	}

	if (declManager != nullptr) {
		declManager->Shutdown();
	}

	Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_SHUTDOWN_AFTER_DECLS);
	if (game != nullptr && !gameShutdownAfterDeclsCalled) {
		gameShutdownAfterDeclsCalled = true;
		game->ShutdownAfterDecls();
	}

	UnloadGameDLL();

	if (vuz != nullptr) {
		vuz->Shutdown();
	}
	DetachVUZ();

	// Closing the log clears "logFile"; a restart must come back logging as before.
	const int logFileSetting = com_logFile.GetInteger();
	CloseLogFile();
	if (reloading) {
		com_logFile.SetInteger(logFileSetting);
	}

	if (fileSystem != nullptr) {
		fileSystem->Shutdown(reloading);
	}
}

void kaCommonLocal::Quit() {
	if (com_errorEntered.load() == 0) {
		// A decided result is kept; the match's own settings go before the configuration is written.
		if (!Com_IsDedicatedServer() && arenaCampaign.NeedsCleanup()) {
			arenaCampaign.RecordDecidedResult();
			arenaCampaign.AbortMatch();
			WriteConfiguration();
		}
		if (kaAsyncNetwork::server.IsActive()) {
			kaAsyncNetwork::server.Kill();
		}
		// Settings changed since the last frame's write (a "quit" typed on the same line, a signal)
		// would otherwise be lost; with nothing changed this writes nothing.
		WriteConfiguration();
		Shutdown();
	}
	Sys_Quit();
}

void kaCommonLocal::CloseLogFile() {
	if (logFile == nullptr) {
		return;
	}
	com_logFile.SetInteger(0);
	fileSystem->CloseFile(logFile);
	logFile = nullptr;
}
