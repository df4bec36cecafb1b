// Taking the game side down and up again inside a running process: the two reload commands and
// the campaign remount.

#include "collision/CollisionModelManager.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/Exception.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/Session.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/models/ModelManager.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterfaceManager.h"

namespace {

// The pointer is tested first because this is also asked where no render system exists.
bool ReloadRendererRunning() {
	return renderSystem != nullptr && renderSystem->IsOpenGLRunning();
}

// The completion probe's state: main thread only, like command completion itself.
kaStr completionFindMatch;
bool completionFindFound = false;

} // namespace

// Starts a probe: set the name, run completion with the callback below, then read
// Common_CommandCompletionFound. Resetting the result here keeps an earlier probe from answering
// for this one.
void Common_SetCommandCompletionFindMatch(const char *match) {
	completionFindMatch = match != nullptr ? match : "";
	completionFindFound = false;
}

bool Common_CommandCompletionFound() {
	return completionFindFound;
}

void Common_CommandCompletionFindCallback(const char *candidate) {
	if (candidate != nullptr && completionFindMatch.Icmp(candidate) == 0) {
		completionFindFound = true;
	}
}

// Shuts the whole game side down and starts it again. With the argument "menu", on a client with a
// running renderer, it ends in the main menu and may keep the window; otherwise the system console
// is shown while the reload runs.
void kaCommonLocal::ReloadEngine(const kaCmdArgs &args) {
	if (!IsInitialized()) {
		return;
	}
	const bool menu = args.Argc() > 1 && kaStr::Icmp(args.Argv(1), "menu") == 0;
	// Start-up runs the command buffer; what was queued behind the reload runs once it has ended.
	kaHeldCommands queuedBehind;

	Printf("============= ReloadEngine start =============\n");
	fileSystem->SetIsFileLoadingAllowed(true);

	const bool renderer = ReloadRendererRunning();
	bool keepWindow = false;
	bool returnToMenu = false;
	if (!menu) {
		if (Com_IsDedicatedServer()) {
			if (renderer) {
				Sys_ShowConsole(cvarSystem->GetCVarBool("r_hiddenWindow") ? 0 : 1, true);
			}
		} else {
			Sys_ShowConsole(1, false);
		}
	} else if (!Com_IsDedicatedServer() && renderer) {
		returnToMenu = true;
		// With a renderer change pending, the window goes down together with the old renderer.
		keepWindow = !R_RendererModule_SelectionReloadPending();
	}
	// The log of the reload continues the one before it.
	com_preserveStartupRecoveryLog = com_logFile.GetInteger() != 0;

	// The flag covers this one shutdown only; cleared right after, it cannot hold the window open
	// at a later exit.
	GLimp_PreserveWindowOnShutdown(keepWindow);
	ShutdownGame(true);
	GLimp_PreserveWindowOnShutdown(false);

	// Belongs between ShutdownGame and InitGame: the old renderer must be down before its module
	// is retired, and the module retired before start-up begins.
	if (!R_RendererModule_FinishSelectionReload()) {
		FatalError("renderer selection reload could not retire the previous module");
	}

	InitGame();
	com_preserveStartupRecoveryLog = false;

	if (returnToMenu) {
		Printf("============= ReloadEngine end ===============\n");
		// A true result means a command took over after the reload, so the menu would get in its
		// way.
		if (!cmdSystem->PostReloadEngine() && session != nullptr) {
			session->StartMenu(false);
		}
	} else {
		if (!Com_IsDedicatedServer()) {
			Sys_ShowConsole(0, false);
		}
		Printf("============= ReloadEngine end ===============\n");
		cmdSystem->PostReloadEngine();
	}

	fileSystem->SetIsFileLoadingAllowed(false);
}

// Swaps the game module and, if the new one fails to start, tries to bring the previous one back.
// It ends in the new module, in the old one with the menu open, or in FatalError.
void kaCommonLocal::ReloadGameModule(const kaCmdArgs &args) {
	if (!IsInitialized()) {
		return;
	}
	const kaStr next = cvarSystem->GetCVarString("com_nextGameModule");
	if (velMor_GameModuleName(next.c_str()) == nullptr) {
		Printf("reloadGameModule requested without a valid com_nextGameModule; falling back to reloadEngine\n");
		ReloadEngine(args);
		return;
	}

	// As for the engine reload: what was queued behind this runs once it has ended.
	kaHeldCommands queuedBehind;
	// Read before the shutdown, since it names the module to return to.
	const kaStr previous = com_activeGameModule.GetString();
	Printf("============= ReloadGameModule start =============\n");
	fileSystem->SetIsFileLoadingAllowed(true);
	if (!Com_IsDedicatedServer() && !cvarSystem->GetCVarBool("com_skipRenderer") && ReloadRendererRunning()) {
		PrintLoadingMessage(GetLanguageDict()->GetString("#str_104350"));
	}

	kaStr reason;
	// Tells the failure path whether ShutdownGame finished. If it threw, neither the cleanup nor
	// the rollback is attempted.
	bool oldModuleDown = false;
	try {
		GLimp_PreserveWindowOnShutdown(true);
		ShutdownGame(true);
		oldModuleDown = true;
		GLimp_PreserveWindowOnShutdown(false);
		InitGame();
		Printf("============= ReloadGameModule end ===============\n");
		if (!cmdSystem->PostReloadEngine()) {
			// Nothing took over after the reload: a match it was meant to host cannot start.
			const bool arenaPending = !Com_IsDedicatedServer() && arenaCampaign.NeedsCleanup();
			if (arenaPending) {
				arenaCampaign.AbortMatch();
			}
			if (session != nullptr) {
				session->StartMenu(false);
			}
			// Uses the answer taken before AbortMatch, and reports once the menu has been started.
			if (arenaPending) {
				arenaCampaign.ReportStartFailure();
			}
		}
		fileSystem->SetIsFileLoadingAllowed(false);
		return;
	} catch (const kaException &error) {
		// The exception may have skipped the reset above, and the cleanup shutdown below must not
		// keep the window.
		GLimp_PreserveWindowOnShutdown(false);
		reason = error.GetError();
	}

	// Read before the cleanup, because ShutdownGame records phases of its own and would overwrite
	// the one that failed.
	const int phase = Com_GetGameModuleLoadPhase();
	// The new module got part of the way up: take down what it left before trying the old one.
	bool cleanupFailed = false;
	kaStr cleanupReason;
	if (oldModuleDown) {
		try {
			ShutdownGame(true);
		} catch (const kaException &error) {
			cleanupFailed = true;
			cleanupReason = error.GetError();
		}
	}

	cvarSystem->SetCVarString("com_nextGameModule", "");
	Warning("game module swap to '%s' failed at phase '%s': %s", next.c_str(), Com_GameModuleLoadPhaseName(phase),
	        reason.c_str());

	kaStr rollbackReason;
	// The first three branches rule a rollback out and only record why; they fall through to
	// FatalError.
	if (!oldModuleDown) {
		rollbackReason = "the previous module did not finish shutting down";
	} else if (cleanupFailed) {
		rollbackReason = va("partial replacement cleanup failed: %s", cleanupReason.c_str());
	} else if (velMor_GameModuleName(previous.c_str()) == nullptr) {
		rollbackReason = "the previously active module name was unavailable";
	} else {
		// The game type has to suit the module being restored: "game_mp" gets "DM", any other name
		// gets "singleplayer".
		cvarSystem->SetCVarString("si_gameType", previous.Icmp("game_mp") == 0 ? "DM" : "singleplayer");
		cvarSystem->SetCVarString("com_nextGameModule", previous.c_str());
		try {
			InitGame();
			Printf("============= ReloadGameModule failed ============\n");
			kaAsyncNetwork::AbandonDeferredDedicatedSpawn();
			if (!Com_IsDedicatedServer() && arenaCampaign.NeedsCleanup()) {
				arenaCampaign.AbortMatch();
			}
			if (session != nullptr) {
				session->StartMenu(false);
			}
			// A completed rollback is a normal return: the engine goes on running with the
			// previous module.
			fileSystem->SetIsFileLoadingAllowed(false);
			return;
		} catch (const kaException &error) {
			rollbackReason = error.GetError();
		}
	}
	FatalError("game module swap to '%s' failed (%s), and rollback to '%s' failed (%s)", next.c_str(), reason.c_str(),
	           previous.c_str(), rollbackReason.c_str());
}

// Switches campaigns by replacing the game module and the mounted files while renderer, sound
// system and session stay up. False means the switch stopped partway, possibly with no module
// loaded, and an engine reload has to finish it.
bool kaCommonLocal::RemountCampaign(const char *gameDir, const char *baseDir) {
	const kaStr from = fileSystem->GetActiveGameDir();
	const kaStr campaign = gameDir != nullptr ? gameDir : "";
	const kaStr base = baseDir != nullptr ? baseDir : "";
	Printf("CAMPAIGN_SWITCH begin from=%s to=%s base=%s\n", from.c_str(), campaign.c_str(), base.c_str());

	// Marking the archive flag makes WriteConfiguration write even if nothing changed. It runs
	// here while the old campaign is still mounted, and again at the end under the new one.
	cvarSystem->SetModifiedFlags(CVAR_ARCHIVE);
	WriteConfiguration();

	// Playing sounds are stopped before the purge takes their samples away.
	if (soundSystem != nullptr) {
		soundSystem->StopAllSounds();
	}
	Sound_PurgeSamplesForRemount();

	// The earlier setting is kept and restored on both the failure and the success path.
	const bool loadingAllowed = fileSystem->GetIsFileLoadingAllowed();
	fileSystem->SetIsFileLoadingAllowed(true);

	const int start = Sys_Milliseconds();
	int unloadMsec = 0, mountMsec = 0, declsMsec = 0, gameMsec = 0;
	try {
		int stepStart = Sys_Milliseconds();
		velMor_singleplayerGameModuleReady = false;
		SetGameTimeScale(1.0f);
		Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_SHUTDOWN);
		// ShutdownGame tests the same flags, so a reload after a failure here does not shut the
		// same module down twice.
		if (::game != nullptr && !gameShutdownCalled) {
			gameShutdownCalled = true;
			::game->Shutdown();
		}
		if (collisionModelManager != nullptr) {
			collisionModelManager->Shutdown();
		}
		// The module's declaration objects die while their code is still loaded.
		DeclManager_ReleaseModuleDecls();
		Com_RecordGameModuleLoadPhase(GAME_MODULE_PHASE_SHUTDOWN_AFTER_DECLS);
		if (::game != nullptr && !gameShutdownAfterDeclsCalled) {
			gameShutdownAfterDeclsCalled = true;
			::game->ShutdownAfterDecls();
		}
		// Comes after the module's declarations are released and ShutdownAfterDecls has run, since
		// both need its code in memory.
		UnloadGameDLL();
		unloadMsec = Sys_Milliseconds() - stepStart;

		stepStart = Sys_Milliseconds();
		// Set before Restart, so the file system comes back up with the new directories.
		cvarSystem->SetCVarString("fs_game", campaign.c_str());
		cvarSystem->SetCVarString("fs_game_base", base.c_str());
		cvarSystem->SetCVarString("com_nextGameModule", "game_sp");
		fileSystem->Restart();
		mountMsec = Sys_Milliseconds() - stepStart;

		stepStart = Sys_Milliseconds();
		// Begin and finish enclose the language and module loading, which must read from the newly
		// mounted files.
		DeclManager_BeginRemount();
		InitLanguageDict(false, false);
		declsMsec = Sys_Milliseconds() - stepStart;

		stepStart = Sys_Milliseconds();
		LoadGameDLL();
		DeclManager_FinishRemount();
		gameMsec = Sys_Milliseconds() - stepStart;
	} catch (const kaException &error) {
		Warning("The campaign switch to '%s' failed in phase '%s' (%s); reloading the engine to finish it",
		        campaign.c_str(),
		        Com_GameModuleLoadPhaseName(Com_GetGameModuleLoadPhase()), error.GetError());
		fileSystem->SetIsFileLoadingAllowed(loadingAllowed);
		return false;
	}

	int stepStart = Sys_Milliseconds();
	// Images live on the graphics device; without one (the server never has one) none are loaded.
	if (ReloadRendererRunning()) {
		// CMD_EXEC_NOW runs the command before the call returns, so images are reloaded ahead of
		// models and GUIs.
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "reloadImages\n");
	}
	if (renderModelManager != nullptr) {
		renderModelManager->ReloadModels(false);
	}
	if (uiManager != nullptr) {
		uiManager->Reload(false);
	}
	const int mediaMsec = Sys_Milliseconds() - stepStart;

	cvarSystem->SetModifiedFlags(CVAR_ARCHIVE);
	WriteConfiguration();
	fileSystem->SetIsFileLoadingAllowed(loadingAllowed);

	const kaCVar *emberfall = cvarSystem != nullptr ? cvarSystem->Find("fs_emberfallActive") : nullptr;
	// The total is timed on its own and also covers the final configuration write, so it can
	// exceed the sum of the steps.
	Printf("CAMPAIGN_SWITCH end to=%s emberfall=%d msec=%d (unload %d, mount %d, decls %d, game %d, media %d)\n",
	       fileSystem->GetActiveGameDir(), emberfall != nullptr ? emberfall->GetInteger() : 0,
	       Sys_Milliseconds() - start, unloadMsec, mountMsec, declsMsec, gameMsec, mediaMsec);
	return true;
}

bool Com_RemountCampaign(const char *gameDir, const char *baseDir) {
	return commonLocal.RemountCampaign(gameDir, baseDir);
}

void Com_ReloadEngine_f(const kaCmdArgs &args) {
	commonLocal.ReloadEngine(args);
}

void Com_ReloadGameModule_f(const kaCmdArgs &args) {
	commonLocal.ReloadGameModule(args);
}
