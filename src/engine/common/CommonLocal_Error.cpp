#include "engine/common/CommonLocal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonStartup.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/Session.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"

namespace {

// Only a running renderer can return to a menu after an error: before the window exists, and in
// the dedicated server, every error ends the process.
bool RendererRunning() {
	return renderSystem != nullptr && renderSystem->IsOpenGLRunning();
}

bool OffMainThread() {
	const std::thread::id mainThread = com_mainThreadId.load();
	return mainThread != std::thread::id() && mainThread != std::this_thread::get_id();
}

} // namespace

bool kaErrorBurstGuard::Note(int now) {
	bool fatal = false;
	if (now - lastErrorTime <= 99) {
		errorCount++;
		fatal = errorCount > 3;
	} else {
		errorCount = 0;
	}
	lastErrorTime = now;
	return fatal;
}

const char *kaCommonLocal::GetErrorMessage() const {
	return errorMessage;
}

void kaCommonLocal::Error(const char *fmt, ...) {
	static kaErrorBurstGuard burst;

	if (OffMainThread()) {
		char msg[MAX_PRINT_MSG_SIZE];
		va_list args;
		va_start(args, fmt);
		kaStr::vsnPrintf(msg, sizeof(msg), fmt, args);
		va_end(args);
		Common_QueueOffMainThread(true, (kaStr("error off the main thread: ") + msg).c_str());
		throw kaException(msg);
	}
	// A reader that recovers from damaged input reports the failure itself; nothing is torn down.
	if (kaRecoverableLibErrors::Active()) {
		char msg[MAX_PRINT_MSG_SIZE];
		va_list args;
		va_start(args, fmt);
		kaStr::vsnPrintf(msg, sizeof(msg), fmt, args);
		va_end(args);
		throw kaException(msg);
	}

	com_refreshOnPrint.store(false);
	const int fatalCode = 1;
	const int dropCode = 2;
	const bool copyFiles = cvarSystem != nullptr && cvarSystem->GetCVarInteger("fs_copyfiles") != 0;
	int code = RendererRunning() && com_errorEntered.load() == 0 && !copyFiles ? dropCode : fatalCode;

	// A drop during a saved-game restore would be thrown straight back to the loader; no restore
	// exists before the session does.

	const int entered = com_errorEntered.load();
	if (entered == fatalCode) {
		char msg[MAX_PRINT_MSG_SIZE];
		va_list args;
		va_start(args, fmt);
		kaStr::vsnPrintf(msg, sizeof(msg), fmt, args);
		va_end(args);
		Sys_Printf("FATAL: %s\n", errorMessage);
		Sys_Printf("FATAL: secondary error while shutting down: %s\n", msg);
		std::fflush(nullptr);
		Sys_Error("%s (secondary error while shutting down: %s)", errorMessage, msg);
	}
	if (entered == dropCode) {
		code = fatalCode;
	}

	if (burst.Note(Sys_Milliseconds())) {
		code = fatalCode;
	}

	com_errorEntered.store(code);
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(errorMessage, sizeof(errorMessage), fmt, args);
	va_end(args);
	errorMessage[sizeof(errorMessage) - 1] = '\0';
	Sys_SetClipboardData(errorMessage);
	bool listed = false;
	for (int i = 0; i < errorList.Num() && !listed; i++) {
		listed = errorList[i].Cmp(errorMessage) == 0;
	}
	if (!listed) {
		errorList.Append(kaStr(errorMessage));
	}

	if ((com_editors & (EDITOR_GUI | EDITOR_DEBUGGER)) != 0) {
		com_errorEntered.store(0);
		throw kaException(errorMessage);
	}

	if (!Com_IsDedicatedServer() && arenaCampaign.NeedsCleanup()) {
		arenaCampaign.RecordDecidedResult();
		arenaCampaign.AbortMatch();
	}
	if (session != nullptr) {
		session->Stop();
	}

	if (code == dropCode) {
		Printf("********************\nERROR: %s\n********************\n", errorMessage);
		// The player is back where a new game starts, the message above on the console.
		if (session != nullptr) {
			session->StartMenu(false);
		}
		com_errorEntered.store(0);
		throw kaException(errorMessage);
	}

	Printf("********************\nERROR: %s\n********************\n", errorMessage);
	std::fflush(nullptr);
	Shutdown();
	Sys_Error("%s", errorMessage);
}

void kaCommonLocal::FatalError(const char *fmt, ...) {
	int expected = 0;
	if (!com_errorEntered.compare_exchange_strong(expected, 1)) {
		Sys_Printf("FATAL: recursed fatal error:\n%s\n", errorMessage);
		va_list args;
		va_start(args, fmt);
		kaStr::vsnPrintf(errorMessage, sizeof(errorMessage), fmt, args);
		va_end(args);
		Sys_Printf("%s\n", errorMessage);
		std::fflush(nullptr);
		Sys_Error("%s", errorMessage);
	}

	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(errorMessage, sizeof(errorMessage), fmt, args);
	va_end(args);

	if (OffMainThread()) {
		// Shutting down here would race the main thread, and waiting for the job system from one
		// of its own workers never ends; the main thread may itself be waiting on this thread, so
		// handing the error over could hang too. End the process from here instead.
		Sys_Printf("********************\nFATAL: %s\n********************\n", errorMessage);
		Sys_SetFatalError(errorMessage);
		std::fflush(nullptr);
		Sys_Error("%s", errorMessage);
	}

	Printf("********************\nFATAL: %s\n********************\n", errorMessage);
	Sys_SetFatalError(errorMessage);
	std::fflush(nullptr);
	Shutdown();
	Sys_Error("%s", errorMessage);
}

void Com_Error_f(const kaCmdArgs &args) {
	if (!com_developer.GetBool()) {
		common->Printf("error may only be used in developer mode\n");
		return;
	}
	if (args.Argc() > 1) {
		common->FatalError("Testing fatal error");
	}
	common->Error("Testing drop error");
}

void Com_Freeze_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("freeze <seconds>\n");
		return;
	}
	if (!com_developer.GetBool()) {
		common->Printf("freeze may only be used in developer mode\n");
		return;
	}
	const double seconds = std::atof(args.Argv(1));
	const int start = Sys_Milliseconds();
	// Spins on purpose: the point is to hold the main thread as a hang would, though not against
	// a quit signal.
	while (Sys_Milliseconds() - start < seconds * 1000.0 && !Sys_QuitSignalPending()) {
	}
}

void Com_Crash_f(const kaCmdArgs &) {
	if (!com_developer.GetBool()) {
		common->Printf("crash may only be used in developer mode\n");
		return;
	}
	// An abnormal end the platform's crash handling sees as one, not an orderly exit.
	std::abort();
}
