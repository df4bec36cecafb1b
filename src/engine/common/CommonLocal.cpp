#include "engine/common/CommonLocal.h"
#include "engine/common/OpenURLPolicy.h"
#include "engine/console/Console.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonStartup.h"
#include "engine/common/CommonUtilities.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/Exception.h"
#include "engine/common/GameModule.h"
#include "engine/common/Version.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CVarSystemLocal.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/frame/LoadingMessage.h"
#include "engine/input/EventLoop.h"
#include "engine/input/KeyInput.h"
#include "engine/jobs/CommonJobs.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/presets/PerformancePresetDetect.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterfaceManager.h"
#include "ui/settings/SettingsService.h"
#include "update/Updater.h"
#include "vr/VRSystem.h"

kaCommonLocal commonLocal;
kaCommon *common = &commonLocal;

kaCommonLocal::kaCommonLocal()
	: com_fullyInitialized(false), com_renderableGameFrame(true), com_refreshOnPrint(false), com_errorEntered(0),
	  com_shuttingDown(false), logFile(nullptr), errorMessage(), rd_buffer(nullptr), rd_buffersize(0),
	  rd_flush(nullptr), gameDLL(0), warningHash(1024, 1024), gameShutdownCalled(false), gameShutdownAfterDeclsCalled(false),
	  languageFingerprint(0), languageFingerprintValid(false) {
}

bool kaCommonLocal::IsInitialized() const {
	return com_fullyInitialized.load();
}

void kaCommonLocal::StartupVariable(const char *match, bool once) {
	Com_StartupVariable(match, once);
}

void kaCommonLocal::Init(int argc, const char *const *argv, const char *cmdline) {
	Com_InstallOpenURLPolicy();
	com_mainThreadId.store(std::this_thread::get_id());
	kaLib::sys = sys;
	kaLib::common = common;
	kaLib::cvarSystem = cvarSystem;
	kaLib::fileSystem = fileSystem;

	try {
		kaLib::Init();
		ClearWarnings("velMor initialization");

		kaCmdArgs tokenized;
		if (cmdline != nullptr) {
			tokenized.TokenizeString(cmdline, true);
			int count = 0;
			const char **args = tokenized.GetArgs(&count);
			Com_ParseCommandLine(count, args);
		} else {
			Com_ParseCommandLine(argc, argv);
		}

		cmdSystem->Init();
		cvarSystem->Init();
		StartupVariable("win_outputDebugString", false);
		kaCVar::RegisterStaticVars();

		Printf("%s\n", buildInfo);

		kaKeyInput::Init();
		console->Init();
		Sys_Init();
		Sys_AddFatalSignalNote("velMor: last game module phase: ", Com_GameModuleLoadPhaseSignalName);
		Sys_InitNetworking();

		StartupVariable(nullptr, false);
		// A profile named on the command line or in a configuration wins over what the host suggests.
		if (kaStr::Icmp(com_platformProfile.GetString(), "default") == 0) {
			ApplyAutomaticPlatformProfile();
		}

		// The dedicated server may run beside a client, so only a client insists on being alone.
		if (!Com_IsDedicatedServer() && Sys_AlreadyRunning()) {
			// A failed start, so a script or launcher that started us sees it.
			Printf("Another copy of velMor is already running on the save root %s: quitting.\n",
			       Sys_InstanceLockRoot().c_str());
			Sys_Shutdown();
			std::fflush(nullptr);
			std::exit(1);
		}

		Com_InitSIMD();
		Com_InitJobSystem();

		Com_InitCommands();
		InitGame();

		if (com_developer.GetBool() && com_logFile.GetInteger() != 0) {
			Printf("Command line (parsed):\n");
			for (int i = 0; i < Com_GetNumStartupCommandLines(); i++) {
				const kaCmdArgs *line = Com_GetStartupCommandLine(i);
				if (line == nullptr || line->Argc() == 0) {
					continue;
				}
				const bool isPrivate = cvarSystem->CommandContainsPrivateCVar(line->Args(0, -1, false));
				kaCmdArgs::ClearArgsScratch();
				if (isPrivate) {
					Printf("  %d: <private command redacted>\n", i);
					continue;
				}
				Printf("  %d:", i);
				for (int j = 0; j < line->Argc(); j++) {
					Printf(" %s", line->Argv(j));
				}
				Printf("\n");
			}
			Printf("CVar snapshot: g_autoScreenshot=%s com_autoScreenshot=%s\n",
			       cvarSystem->GetCVarString("g_autoScreenshot"), com_autoScreenshot.GetString());
		}

		// Without start-up commands the client goes to its front end: the system check when it is
		// due, the main menu otherwise. The server has neither.
		if (!Com_AddStartupCommands() && !Com_IsDedicatedServer() && !Session_StartPresetCheck(false) &&
		    session != nullptr) {
			session->StartMenu(true);
		}

		Sys_DestroySplash();
		Printf("--- Common Initialization Complete ---\n");
		PrintWarnings();
		console->ClearNotifyLines();
		if (Com_IsDedicatedServer()) {
			Printf("\nType 'help' for dedicated server info.\n\n");
		}

		Com_ClearCommandLine();
		com_fullyInitialized.store(true);
	} catch (const kaException &) {
		Sys_Error("Error during initialization");
	}
}

namespace {

// Optional configuration files are executed only when they can be read.
bool ConfigReadable(const char *name) {
	return fileSystem->ReadFile(name, nullptr, nullptr) >= 0;
}

} // namespace

void kaCommonLocal::AttachVUZ() {
	declEffectEdit = nullptr;
	vuz = &vuzDisabled;
	vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
	DPrintf("Attaching integrated VUZ.\n");
	vuz = velMor_GetIntegratedVUZManager();
	declEffectEdit = velMor_GetIntegratedVUZDeclEffectEdit();
}

void kaCommonLocal::InitGame() {
	// The module decides the game type and folders the rest of start-up sees.
	const kaStr moduleName = velMor_SelectGameModuleBaseName();
	const bool moduleNamed = velMor_GameModuleName(cvarSystem->GetCVarString("com_nextGameModule")) != nullptr;
	const bool multiplayerModule = moduleName.Cmp("game_mp") == 0;
	if (multiplayerModule) {
		velMor_NormalizeGameTypeForModule();
	}
	const kaStr chosenGameType = cvarSystem->GetCVarString("si_gameType");
	// The file system takes the command line's game folders again when it starts; taken here
	// first, the folder fix below is what it finds.
	StartupVariable("fs_game", true);
	StartupVariable("fs_game_base", true);
	if (multiplayerModule && kaStr::Icmp(cvarSystem->GetCVarString("fs_game"), "tzxbase") == 0) {
		cvarSystem->SetCVarString("fs_game", "basevlq");
		cvarSystem->SetCVarString("fs_game_base", "");
	} else if (multiplayerModule && kaStr::Icmp(cvarSystem->GetCVarString("fs_game_base"), "tzxbase") == 0) {
		cvarSystem->SetCVarString("fs_game_base", "");
	}

	fileSystem->Init();
	AttachVUZ();
	R_RendererModule_BootEarly();
	if (declManager != nullptr) {
		declManager->Init();
	}
	Com_CheckToolMode();

	// First launch: no marker in the save path yet.
	bool configSpecExisted = false;
	if (FILE *marker = std::fopen(fileSystem->RelativePathToOSPath("config.spec", "fs_savepath"), "rb")) {
		std::fclose(marker);
		configSpecExisted = true;
	}
	// Only a client that draws chooses a performance preset; programs with the renderer linked in
	// (the server, the tests' rendererless client) have none to choose.
	const bool drawingClient = !R_RendererModule_BuiltinRenderer();
	velMorFirstLaunchPreset_t firstLaunch;
	if (drawingClient && !configSpecExisted && !Com_SafeMode() &&
	    fileSystem->ReadFile("velMorConfig.cfg", nullptr) < 0) {
		Common_BeginFirstLaunchPerformancePreset(firstLaunch);
	}

	if (renderSystem != nullptr) {
		renderSystem->Init();
	}
	vrSystem->Init();
	R_InitTriSurfData();

	// Language, first pass: the system's locales choose only on a first launch with no command-line
	// choice.
	bool languageChanged = false;
	if (configSpecExisted || Common_HasStartupVariable("sys_lang")) {
		InitLanguageDict(true, false);
	} else {
		const kaStr languageBefore = sys_lang.GetString();
		InitLanguageDict(true, true);
		languageChanged = languageBefore.Icmp(sys_lang.GetString()) != 0;
	}

	// Shown only where a renderer draws; the server passes through them.
	const auto showLoading = [this](const char *key) { PrintLoadingMessage(GetLanguageDict()->GetString(key)); };
	showLoading("#str_104343");
	console->LoadGraphics();
	eventLoop->Init();
	showLoading("#str_104343");

	// The configuration files restore the archived read-only and init cvars they saved.
	std::optional<kaCVarSavedValues> savedValues;
	savedValues.emplace();
	if (ConfigReadable("editor.cfg")) {
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "exec editor.cfg\n");
	}
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "exec default.cfg\n");
	if (ConfigReadable("velmor_defaults.cfg")) {
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "exec velmor_defaults.cfg\n");
	}
	Common_CaptureFirstLaunchPerformancePreset(firstLaunch);
	const kaStr profileConfig = Common_BuildPlatformProfileConfigName(com_platformProfile.GetString());
	if (!profileConfig.IsEmpty() && ConfigReadable(profileConfig.c_str())) {
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, va("exec %s\n", profileConfig.c_str()));
	}
	if (!Com_SafeMode() && ConfigReadable("velMorConfig.cfg")) {
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "exec velMorConfig.cfg\n");
	}
	// A language saved in the base game's own autoexec.cfg outlives what later files set.
	kaStr savedLanguage;
	bool keepSavedLanguage = false;
	if (configSpecExisted && !Com_SafeMode()) {
		if (kaFile *autoexec = fileSystem->OpenFileRead("autoexec.cfg")) {
			kaStr folder = autoexec->GetFullPath();
			fileSystem->CloseFile(autoexec);
			folder.BackSlashesToSlashes();
			folder.StripFilename();
			folder.StripPath();
			if (folder.Icmp("tzbase") == 0) {
				cmdSystem->ExecuteCommandBuffer();
				savedLanguage = cvarSystem->GetCVarString("sys_lang");
				keepSavedLanguage = true;
			}
		}
	}
	if (ConfigReadable("autoexec.cfg")) {
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "exec autoexec.cfg\n");
	}
	cmdSystem->ExecuteCommandBuffer();
	savedValues.reset();
	if (keepSavedLanguage && savedLanguage.Icmp(cvarSystem->GetCVarString("sys_lang")) != 0) {
		Printf("Keeping the saved language '%s' over sys_lang '%s' from tzbase/autoexec.cfg.\n", savedLanguage.c_str(),
		       cvarSystem->GetCVarString("sys_lang"));
		cvarSystem->SetCVarString("sys_lang", savedLanguage.c_str());
	}

	// The command line's "+set" values win over every configuration file.
	StartupVariable(nullptr, false);
	Common_EndFirstLaunchPerformancePresetCapture(firstLaunch);

	// A module named outright keeps the game type it was chosen with.
	if (moduleNamed) {
		cvarSystem->SetCVarString("si_gameType", chosenGameType.c_str());
		if (multiplayerModule) {
			velMor_NormalizeGameTypeForModule();
		}
	}

	const bool loadingAllowed = fileSystem->GetIsFileLoadingAllowed();
	fileSystem->SetIsFileLoadingAllowed(true);
	InitLanguageDict(false, false);
	fileSystem->SetIsFileLoadingAllowed(loadingAllowed);
	// A client content-pack failure found at start-up waited for the dictionary, to be shown translated.
	FS_RaiseDeferredContentPackFailure();

	bool machineSpecDetected = false;
	if (com_machineSpec.GetInteger() < 0) {
		Printf("com_machineSpec is unset; detecting system quality tier.\n");
		SetMachineSpec();
		machineSpecDetected = true;
	}

	Com_MigrateLegacyConsoleConfig();
	Common_PrintQualityProfile(firstLaunch.minimumApplied);
	// Nothing changed yet needs writing back, unless the system chose the language or the tier.
	cvarSystem->ClearModifiedFlags(CVAR_ARCHIVE);
	if (languageChanged || machineSpecDetected) {
		cvarSystem->SetModifiedFlags(CVAR_ARCHIVE);
	}
	Com_RunConfigMigrations();

	Sys_DoPreferences();

	kaStr settingsError;
	if (!UI_SettingsStartup(settingsError)) {
		Common_SettingsRecoveryFatal("startup", settingsError.c_str());
		return;
	}

	if (usercmdGen != nullptr) {
		usercmdGen->Init();
	}
	showLoading("#str_104346");
	if (soundSystem != nullptr) {
		soundSystem->Init();
	}
	showLoading("#str_104347");
	kaAsyncNetwork::Init();
	Updater_Init();

	// A dedicated server opens its port and never makes a sound or a window.
	if (!drawingClient || cvarSystem->GetCVarInteger("net_serverDedicated") == 1) {
		kaAsyncNetwork::server.InitPort();
		cvarSystem->SetCVarBool("s_noSound", true);
	} else {
		showLoading("#str_104348");
		if (!com_skipRenderer.GetBool() && !R_RendererModule_PrepareStartupDevice()) {
			// One more start on OpenGL, after everything this one started is down again.
			ShutdownGame(true);
			if (!R_RendererModule_RetryFailedStartup()) {
				FatalError("renderer startup recovery could not retire the failed module");
			}
			InitGame();
			return;
		}
		InitRenderSystem();
	}

	Common_BeginInitializationPresentation();
	showLoading("#str_104349");
	if (uiManager != nullptr) {
		uiManager->Init();
	}
	if (!vuz->Init()) {
		Warning("VUZ unavailable (%s). Effects will be disabled.", "VUZ initialization failed");
		vuz = &vuzDisabled;
	}
	showLoading("#str_104350");
	LoadGameDLL();
	showLoading("#str_104351");
	if (session != nullptr) {
		session->Init();
	}
	Common_EndInitializationPresentation();

	// The first launch ends once the settings service neither starts nor recovers; a preset that
	// could not be applied leaves the marker unwritten, so the next start tries again.
	if (!UI_SettingsStartupActive() && !UI_SettingsRecoveryPending()) {
		const bool presetApplied =
		    !firstLaunch.minimumApplied || Common_ApplyFirstLaunchPerformancePreset(firstLaunch);
		if (presetApplied && !configSpecExisted) {
			if (kaFile *marker = fileSystem->OpenFileWrite("config.spec", "fs_savepath")) {
				fileSystem->CloseFile(marker);
			}
		}
	}
	Common_EndInitializationPresentation();
}

void kaCommonLocal::InitRenderSystem() {
	if (com_skipRenderer.GetBool() || renderSystem == nullptr) {
		return;
	}
	if (UI_SettingsStartupActive()) {
		kaStr errorText;
		if (!UI_SettingsInitializeDisplay(errorText)) {
			Common_SettingsRecoveryFatal("display", errorText.c_str());
			return;
		}
	} else {
		renderSystem->InitOpenGL();
	}
	if (renderSystem->IsOpenGLRunning()) {
		const glDeviceConfig_s &config = renderSystem->GetGLConfig();
		ImageTools_SetCompressionCaps({config.hasDxtCompression, config.hasBptc, config.hasEtc2});
	}
	PrintLoadingMessage(GetLanguageDict()->GetString("#str_104343"));
}
