/*
 * Brings the engine up in one fixed sequence: library pointers, command line, command and variable
 * systems, input and platform, then jobs, commands and the game. Later steps use what earlier ones
 * set up, so Init is order-sensitive throughout. Warnings are collected from the start and printed
 * near the end, and the initialized flag is raised last.
 */
#include "engine/framework/CommonLocal.h"

#include "engine/files/FileSystem.h"
#include "engine/framework/CVarSystem.h"
#include "engine/framework/CmdSystem.h"
#include "engine/framework/CommonCVars.h"
#include "engine/framework/CommonJobs.h"
#include "engine/framework/CommonStartup.h"
#include "engine/framework/EventLoop.h"
#include "engine/framework/DedicatedServer.h"
#include "engine/framework/Exception.h"
#include "engine/framework/KeyInput.h"
#include "engine/framework/Version.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"

kaCommonLocal commonLocal;

kaCommonLocal::kaCommonLocal()
	: com_fullyInitialized(false), com_renderableGameFrame(true), com_refreshOnPrint(false), com_errorEntered(0),
	  com_shuttingDown(false), logFile(nullptr), errorMessage(), rd_buffer(nullptr), rd_buffersize(0),
	  rd_flush(nullptr), gameDLL(0), warningHash(1024, 1024), gameShutdownCalled(false), gameShutdownAfterDeclsCalled(false),
	  languageFingerprint(0), languageFingerprintValid(false) {
}

// Turns true only at the very end of Init, so a caller on another thread never takes a
// half-started engine for a ready one.
bool kaCommonLocal::IsInitialized() const {
	return com_fullyInitialized.load();
}

void kaCommonLocal::StartupVariable(const char *match, bool once) {
	Com_StartupVariable(match, once);
}

void kaCommonLocal::Init(int argc, const char *const *argv, const char *cmdline) {
	com_mainThreadId.store(std::this_thread::get_id());
	// The library reaches the engine through these pointers, so they are filled in before
	// kaLib::Init runs.
	kaLib::sys = sys;
	kaLib::common = common;
	kaLib::cvarSystem = cvarSystem;
	kaLib::fileSystem = fileSystem;

	try {
		kaLib::Init();
		ClearWarnings("velMor initialization");

		kaCmdArgs tokenized;
		// A non-null cmdline replaces argc and argv entirely, even when it is empty.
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
		Sys_Init();
		Sys_InitNetworking();

		StartupVariable(nullptr, false);

		// The dedicated server may run beside a client, so only a client insists on being alone.
		if (!Com_IsDedicatedServer() && Sys_AlreadyRunning()) {
			Sys_Quit();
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
				// The check joined the line's arguments into scratch storage; clearing it at once
				// keeps a private line's text from lingering there.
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

		// The server has no menu and no preset check to start.
		Com_AddStartupCommands();

		Sys_DestroySplash();
		Printf("--- Common Initialization Complete ---\n");
		PrintWarnings();
		if (Com_IsDedicatedServer()) {
			Printf("\nType 'help' for dedicated server info.\n\n");
		}

		// The parsed lines are still needed by the listing and by Com_AddStartupCommands, so they
		// are dropped only here.
		Com_ClearCommandLine();
		com_fullyInitialized.store(true);
	} catch (const kaException &) {
		// Only kaException is turned into a system error; other exception types pass through to
		// the caller.
		Sys_Error("Error during initialization");
	}
}

void kaCommonLocal::InitGame() {
}
