/*
 * Carries engine text from the print calls to its destinations. Printf, DPrintf and the warning
 * calls meet in VPrintf, which formats the message and, on a thread other than the main one,
 * queues it for the main thread to replay at its next print or flush. On the main thread the text
 * goes either to an active redirect buffer or to the console, the system output and the log file.
 * Warnings are also gathered, without repeats, in a list that is sorted when printed or dumped to
 * a file.
 */
#include "engine/common/CommonLocal.h"
#include "engine/console/Console.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/Version.h"
#include "engine/session/Session.h"
#include "platform/Sys.h"

// thread::id has no constexpr constructor, so this is initialised at run time; the priority runs
// that before any other static initialiser, which may mark the main thread or print.
std::atomic<std::thread::id> com_mainThreadId __attribute__((init_priority(101))){};
// While true, the log is opened for appending instead of being started afresh. ReloadEngine sets
// it around the restart so that one log spans both runs.
bool com_preserveStartupRecoveryLog = false;

namespace {

// Prints beyond this are dropped until the main thread catches up, so a worker that warns in a
// loop cannot exhaust memory.
const int MAX_OFF_MAIN_THREAD_PRINTS = 1024;

struct offMainThreadPrint_t {
	bool isWarning = false;
	kaStr text;
};

std::mutex com_offMainThreadMutex;
// Lets the main thread see that nothing waits without taking the mutex on each print.
std::atomic<bool> com_offMainThreadPending{false};
kaList<offMainThreadPrint_t> com_offMainThreadPrints __attribute__((init_priority(101)));

// Logging is given up for the rest of the process once an open or a write fails.
bool logFileFailed = false;
// Set while the log file is being opened, so the prints of the opening do not open it again.
bool recursing = false;
// Prints made by this thread while it writes the log must not feed back into it.
thread_local bool writingLog = false;

// A default-constructed id means no main thread has been marked yet; until then every thread
// prints directly.
bool MainThreadKnown() {
	return com_mainThreadId.load() != std::thread::id();
}

bool PrintOffMainThread() {
	return MainThreadKnown() && com_mainThreadId.load() != std::this_thread::get_id();
}

int CompareTexts(const kaStr *a, const kaStr *b) {
	return kaStr::Cmp(a->c_str(), b->c_str());
}

bool ListHolds(const kaList<kaStr> &list, const char *text) {
	for (int i = 0; i < list.Num(); i++) {
		if (list[i].Cmp(text) == 0) {
			return true;
		}
	}
	return false;
}

// The log file name with "auto" and strftime conversions resolved.
kaStr LogFileName() {
	kaStr name = com_logFileName.GetString();
	if (name.Length() == 0) {
		name = "qconsole.log";
	}
	if (name.Icmp("auto") == 0) {
		name = "logs/velmor_%Y%m%d_%H%M%S.log";
	}
	if (std::strchr(name.c_str(), '%') != nullptr) {
		char expanded[256];
		const time_t now = std::time(nullptr);
		struct tm local;
		// strftime returns 0 when the result does not fit in the 256 bytes, and the buffer is then
		// undefined, so the unexpanded pattern stays as the name.
		if (localtime_r(&now, &local) != nullptr && std::strftime(expanded, sizeof(expanded), name.c_str(), &local) > 0) {
			name = expanded;
		}
	}
	return name;
}

void WriteText(kaFile *file, const kaStr &text) {
	file->Write(text.c_str(), text.Length());
}

} // namespace

// True means the text was taken over and the caller must not print it itself; that also holds when
// a full queue drops it. False means the caller may print directly.
bool Common_QueueOffMainThread(bool isWarning, const char *text) {
	if (!PrintOffMainThread()) {
		return false;
	}
	std::lock_guard<std::mutex> lock(com_offMainThreadMutex);
	if (com_offMainThreadPrints.Num() < MAX_OFF_MAIN_THREAD_PRINTS) {
		offMainThreadPrint_t &print = com_offMainThreadPrints.Alloc();
		print.isWarning = isWarning;
		print.text = text != nullptr ? text : "";
	}
	// Set and cleared under the mutex, so the flag and the list change together.
	com_offMainThreadPending.store(true);
	return true;
}

void Common_FlushOffMainThreadPrints() {
	if (!com_offMainThreadPending.load() || PrintOffMainThread()) {
		return;
	}
	kaList<offMainThreadPrint_t> prints;
	{
		std::lock_guard<std::mutex> lock(com_offMainThreadMutex);
		prints.Swap(com_offMainThreadPrints);
		// Cleared before the replay, so the flush inside each replayed Printf returns at once
		// unless a worker has queued something new.
		com_offMainThreadPending.store(false);
	}
	// Printed outside the lock: printing may queue again.
	for (int i = 0; i < prints.Num(); i++) {
		if (prints[i].isWarning) {
			// Replayed through "%s", so a percent sign in the text is not read as a format.
			// Warning adds the prefix and the list entry that the worker's call skipped.
			common->Warning("%s", prints[i].text.c_str());
		} else {
			common->Printf("%s", prints[i].text.c_str());
		}
	}
}

// The buffer still belongs to the caller and must stay valid until EndRedirect. An unusable
// argument leaves the current redirect as it was.
void kaCommonLocal::BeginRedirect(char *buffer, int buffersize, void (*flush)(const char *)) {
	if (buffer == nullptr || buffersize == 0 || flush == nullptr) {
		return;
	}
	rd_buffer = buffer;
	rd_buffersize = buffersize;
	rd_flush = flush;
	rd_buffer[0] = '\0';
}

void kaCommonLocal::EndRedirect() {
	if (rd_flush != nullptr && rd_buffer != nullptr && rd_buffer[0] != '\0') {
		rd_flush(rd_buffer);
	}
	rd_buffer = nullptr;
	rd_buffersize = 0;
	rd_flush = nullptr;
}

void kaCommonLocal::SetRefreshOnPrint(bool set) {
	com_refreshOnPrint.store(set);
}

void kaCommonLocal::Printf(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	VPrintf(fmt, args);
	va_end(args);
}

void kaCommonLocal::VPrintf(const char *fmt, va_list args) {
	if (cvarSystem == nullptr || !cvarSystem->IsInitialized()) {
		return;
	}

	char msg[MAX_PRINT_MSG_SIZE];
	int timeLength = 0;
	const int stampMode = com_timestampPrints.GetInteger();
	if (stampMode != 0) {
		int stamp = Sys_Milliseconds();
		// Mode 1 stamps in seconds, any other non-zero mode in milliseconds: at 12345 ms the
		// prefix is "[12]" or "[12345]".
		if (stampMode == 1) {
			stamp /= 1000;
		}
		timeLength = kaStr::snPrintf(msg, sizeof(msg), "[%i]", stamp);
	}
	if (kaStr::vsnPrintf(msg + timeLength, MAX_PRINT_MSG_SIZE - timeLength, fmt, args) < 0) {
		msg[MAX_PRINT_MSG_SIZE - 2] = '\n';
		msg[MAX_PRINT_MSG_SIZE - 1] = '\0';
		Sys_Printf("kaCommon::VPrintf: truncated to %zu characters\n", std::strlen(msg) - 1);
	}

	if (Common_QueueOffMainThread(false, msg)) {
		return;
	}
	// Waiting worker prints go out first, so they appear ahead of this later message.
	Common_FlushOffMainThreadPrints();

	// A redirect replaces the console, system output and log. With an empty 16-byte buffer and 20
	// characters of text, 15 are copied and flushed, then 5 stay in the buffer for the next print
	// or EndRedirect.
	if (rd_buffer != nullptr) {
		const char *text = msg;
		while (*text != '\0') {
			int used = static_cast<int>(std::strlen(rd_buffer));
			int room = rd_buffersize - used - 1;
			if (room <= 0) {
				rd_flush(rd_buffer);
				rd_buffer[0] = '\0';
				used = 0;
				room = rd_buffersize - 1;
				// A one-byte buffer has room for the terminator only; without this exit the loop
				// would never advance.
				if (room <= 0) {
					break;
				}
			}
			const int remaining = static_cast<int>(std::strlen(text));
			const int n = remaining < room ? remaining : room;
			std::memcpy(rd_buffer + used, text, n);
			rd_buffer[used + n] = '\0';
			text += n;
			if (*text != '\0') {
				rd_flush(rd_buffer);
				rd_buffer[0] = '\0';
			}
		}
		return;
	}

	console->Print(msg);
	Sys_Printf("%s", msg);

	if (com_logFile.GetInteger() != 0 && !logFileFailed && !writingLog && fileSystem != nullptr &&
	    fileSystem->IsInitialized()) {
		if (logFile == nullptr && !recursing) {
			recursing = true;
			const kaStr name = LogFileName();
			logFile = com_preserveStartupRecoveryLog ? fileSystem->OpenFileAppend(name.c_str())
			                                         : fileSystem->OpenFileWrite(name.c_str(), "fs_savepath");
			if (logFile == nullptr) {
				// Set before FatalError, so that the prints it causes do not try to open the file
				// again.
				logFileFailed = true;
				recursing = false;
				FatalError("failed to open log file '%s'\n", name.c_str());
			}
			if (com_logFile.GetInteger() >= 2) {
				logFile->ForceFlush();
			}
			writingLog = true;
			WriteText(logFile, kaStr(version) + "\n");
			writingLog = false;
			recursing = false;

			const time_t now = std::time(nullptr);
			struct tm local;
			char when[64] = "";
			if (localtime_r(&now, &local) != nullptr) {
				asctime_r(&local, when);
			}
			// This nested call finds the file open and writes to it, so the log begins with the
			// version, then this line, then the message that caused the opening.
			Printf("log file '%s' opened on %s\n", name.c_str(), when);
		}
		if (logFile != nullptr) {
			const int length = static_cast<int>(std::strlen(msg));
			writingLog = true;
			const int written = logFile->Write(msg, length);
			writingLog = false;
			// A short write counts as a failure. The pointer is cleared and the failure flag set
			// before the notice is printed, so the notice cannot reach the log or reopen it.
			if (written == length) {
				logFile->Flush();
			} else {
				fileSystem->CloseFile(logFile);
				logFile = nullptr;
				logFileFailed = true;
				Printf("Log file write failed; logging stopped for this session\n");
			}
		}
	}

	// During error handling the session is left alone: no redraw and no pacifier update.
	if (com_errorEntered.load() == 1) {
		return;
	}
	if (session != nullptr) {
		if (com_refreshOnPrint.load()) {
			session->UpdateScreen(true);
		}
		session->PacifierUpdate();
	}
}

void kaCommonLocal::PrintFramePacingSnapshot(const char *label) {
	velMor_PrintFramePacingSnapshot(label);
}

void kaCommonLocal::DPrintf(const char *fmt, ...) {
	if (cvarSystem == nullptr || !cvarSystem->IsInitialized() || !com_developer.GetBool()) {
		return;
	}
	char msg[MAX_PRINT_MSG_SIZE];
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(msg, sizeof(msg), fmt, args);
	va_end(args);

	if (PrintOffMainThread()) {
		// The colour code is added here because this path returns before the Printf below that
		// would add it.
		Common_QueueOffMainThread(false, (kaStr("^1") + msg).c_str());
		return;
	}
	// Developer prints must not redraw the screen, so the setting is switched off for this one
	// call and then put back.
	const bool refresh = com_refreshOnPrint.exchange(false);
	Printf("^1%s", msg);
	com_refreshOnPrint.store(refresh);
}

void kaCommonLocal::Warning(const char *fmt, ...) {
	char msg[MAX_PRINT_MSG_SIZE];
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(msg, sizeof(msg), fmt, args);
	va_end(args);

	if (Common_QueueOffMainThread(true, msg)) {
		return;
	}
	Printf("^3WARNING: ^1%s\n", msg);
	// A repeated warning is printed each time but listed once. The size limit also bounds the
	// linear search.
	if (warningList.Num() < MAX_WARNING_LIST && !ListHolds(warningList, msg)) {
		warningList.Append(kaStr(msg));
	}
}

void kaCommonLocal::DWarning(const char *fmt, ...) {
	if (!com_developer.GetBool()) {
		return;
	}
	char msg[MAX_PRINT_MSG_SIZE];
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	// Unlike Warning, this does not enter warningList, so the message is missing from the
	// summaries.
	Printf("^3WARNING: %s\n", msg);
}

void kaCommonLocal::PrintWarnings() {
	if (warningList.Num() == 0) {
		return;
	}
	warningList.Sort(CompareTexts);
	Printf("------------- Warnings ---------------\n");
	Printf("during %s...\n", warningCaption.c_str());
	for (int i = 0; i < warningList.Num(); i++) {
		Printf("^3WARNING: ^1%s\n", warningList[i].c_str());
	}
	// Nothing is appended to a full list, so the real number is unknown from here on.
	if (warningList.Num() >= MAX_WARNING_LIST) {
		Printf("more than %d warnings\n", MAX_WARNING_LIST);
	} else {
		Printf("%d warnings\n", warningList.Num());
	}
}

// The reason becomes the caption of the next summary, printed as "during ...".
void kaCommonLocal::ClearWarnings(const char *reason) {
	warningCaption = reason != nullptr ? reason : "";
	warningList.Clear();
}

void kaCommonLocal::DumpWarnings() {
	if (warningList.Num() == 0 || fileSystem == nullptr) {
		return;
	}
	kaFile *file = fileSystem->OpenFileWrite("warnings.txt", "fs_savepath");
	if (file == nullptr) {
		return;
	}
	char line[64];
	WriteText(file, "------------- Warnings ---------------\n\n");
	WriteText(file, kaStr("during ") + warningCaption + "...\n");
	// Sorts in place and clears nothing; the entries stay until ClearWarnings.
	warningList.Sort(CompareTexts);
	for (int i = 0; i < warningList.Num(); i++) {
		WriteText(file, kaStr("WARNING: ") + warningList[i] + "\n");
	}
	if (warningList.Num() >= MAX_WARNING_LIST) {
		kaStr::snPrintf(line, sizeof(line), "\nmore than %d warnings!\n", MAX_WARNING_LIST);
	} else {
		kaStr::snPrintf(line, sizeof(line), "\n%d warnings.\n", warningList.Num());
	}
	WriteText(file, line);

	WriteText(file, "\n\n-------------- Errors ---------------\n\n");
	errorList.Sort(CompareTexts);
	for (int i = 0; i < errorList.Num(); i++) {
		kaStr text = kaStr("ERROR: ") + errorList[i];
		// Error texts rarely end in a newline; without one the next error would run on.
		if (text[text.Length() - 1] != '\n') {
			text += "\n";
		}
		WriteText(file, text);
	}
	file->Flush();
	fileSystem->CloseFile(file);
}
