#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/memory/Heap.h"
#include "lib/Lib.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"
#include "platform/posix/TerminalConsole.h"

namespace {

const char *const INSTANCE_LOCK_FILE = "velmor.lock";
const size_t MAX_FATAL_ERROR = 4096;
// How often a long sleep looks for a quit signal another thread took.
const long long QUIT_CHECK_SLICE_NSEC = 100000000LL;

// Set by the signal handler, consumed on the main thread: a lock-free atomic is async-signal-safe.
std::atomic<int> pendingQuitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<void (*)()> quitSignalAction{nullptr};

std::mutex instanceLockMutex;
int instanceLockFd = -1;

std::mutex fatalErrorMutex;
char fatalErrorText[MAX_FATAL_ERROR];

long long NanosecondsOf(const timespec &time) {
	return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

void QuitSignalHandler(int signal) {
	pendingQuitSignal.store(signal, std::memory_order_relaxed);
}

void InstallQuitSignalHandlers() {
	struct sigaction action;
	std::memset(&action, 0, sizeof(action));
	action.sa_handler = QuitSignalHandler;
	sigemptyset(&action.sa_mask);
	// The handler only sets a flag, so interrupted system calls may simply go on.
	action.sa_flags = SA_RESTART;
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
	// A closed terminal or a service manager's reload: left to its default, it would end us without
	// the shutdown that writes the configuration back. One started under nohup keeps ignoring it.
	struct sigaction hangup;
	if (sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN) {
		sigaction(SIGHUP, &action, nullptr);
	}
}

// A reader of our output that goes away (a closed pipe, "| head") must not end the server
// without its shutdown: writes then fail with EPIPE, which printing ignores.
void IgnoreBrokenPipes() {
	struct sigaction action;
	std::memset(&action, 0, sizeof(action));
	action.sa_handler = SIG_IGN;
	sigemptyset(&action.sa_mask);
	sigaction(SIGPIPE, &action, nullptr);
}

// A standard descriptor left closed by whoever started us would be taken by the first file we
// open, and the console would then read that file or print into it.
void OpenClosedStandardDescriptors() {
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
			continue;
		}
		const int opened = open("/dev/null", O_RDWR);
		if (opened < 0) {
			static const char message[] = "velMor: cannot open /dev/null for a closed standard descriptor\n";
			const ssize_t ignored = write(STDERR_FILENO, message, sizeof(message) - 1);
			(void)ignored;
			std::_Exit(1);
		}
		if (opened != fd) {
			dup2(opened, fd);
			close(opened);
		}
	}
}

// What was running when a fatal signal came, asked of the engine by the handler.
const int MAX_FATAL_SIGNAL_NOTES = 4;
struct fatalSignalNote_t {
	std::atomic<const char *> label;
	std::atomic<sysFatalSignalNote_t> note;
};
fatalSignalNote_t fatalSignalNotes[MAX_FATAL_SIGNAL_NOTES];
std::atomic<int> fatalSignalNoteCount{0};
std::atomic<bool> fatalSignalEntered{false};

const int fatalSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};
const int FATAL_SIGNAL_COUNT = static_cast<int>(sizeof(fatalSignals) / sizeof(fatalSignals[0]));
struct sigaction previousFatalActions[FATAL_SIGNAL_COUNT];

void WriteText(const char *text) {
	if (text == nullptr) {
		return;
	}
	size_t length = std::strlen(text);
	while (length > 0) {
		const ssize_t written = write(STDERR_FILENO, text, length);
		if (written <= 0) {
			return;
		}
		text += written;
		length -= static_cast<size_t>(written);
	}
}

// Only async-signal-safe calls: write, sigaction, raise.
void FatalSignalHandler(int signal, siginfo_t *info, void *) {
	if (!fatalSignalEntered.exchange(true)) {
		char number[12];
		int at = static_cast<int>(sizeof(number)) - 1;
		number[at] = '\0';
		unsigned int value = static_cast<unsigned int>(signal);
		do {
			number[--at] = static_cast<char>('0' + value % 10);
			value /= 10;
		} while (value != 0 && at > 0);
		WriteText("velMor: fatal signal ");
		WriteText(number + at);
		WriteText("\n");
		const int count = fatalSignalNoteCount.load();
		for (int i = 0; i < count && i < MAX_FATAL_SIGNAL_NOTES; i++) {
			const sysFatalSignalNote_t note = fatalSignalNotes[i].note.load();
			if (note == nullptr) {
				continue;
			}
			WriteText(fatalSignalNotes[i].label.load());
			WriteText(note());
			WriteText("\n");
		}
	}
	// Hand the signal to whoever had it before (the default action, or a sanitizer's report). A
	// fault returns and happens again; a sent signal is sent again.
	for (int i = 0; i < FATAL_SIGNAL_COUNT; i++) {
		if (fatalSignals[i] == signal) {
			sigaction(signal, &previousFatalActions[i], nullptr);
		}
	}
	if (info == nullptr || info->si_code <= 0) {
		raise(signal);
	}
}

void InstallFatalSignalHandlers() {
	struct sigaction action;
	std::memset(&action, 0, sizeof(action));
	action.sa_sigaction = FatalSignalHandler;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_SIGINFO;
	for (int i = 0; i < FATAL_SIGNAL_COUNT; i++) {
		sigaction(fatalSignals[i], &action, &previousFatalActions[i]);
	}
}

} // namespace

void Sys_AddFatalSignalNote(const char *label, sysFatalSignalNote_t note) {
	const int index = fatalSignalNoteCount.load();
	if (index >= MAX_FATAL_SIGNAL_NOTES || label == nullptr || note == nullptr) {
		return;
	}
	for (int i = 0; i < index; i++) {
		if (fatalSignalNotes[i].note.load() == note) {
			return;
		}
	}
	fatalSignalNotes[index].label.store(label);
	fatalSignalNotes[index].note.store(note);
	fatalSignalNoteCount.store(index + 1);
}

int Sys_Milliseconds() {
	return sys->Milliseconds();
}

double Sys_GetClockTicks() {
	return sys->GetClockTicks();
}

double Sys_ClockTicksPerSecond() {
	return sys->ClockTicksPerSecond();
}

void Sys_Sleep(int msec) {
	if (msec <= 0) {
		return;
	}
	timespec now;
	if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
		return;
	}
	const long long end = NanosecondsOf(now) + static_cast<long long>(msec) * 1000000LL;
	// Absolute deadlines make resuming after a signal exact. The sleep goes in slices, because a
	// quit signal may be taken by another thread and then never interrupts this one; a short
	// sleep still lasts its whole time, so a caller that sleeps in a loop does not spin meanwhile.
	for (long long at = NanosecondsOf(now); at < end; at = NanosecondsOf(now)) {
		const long long until = std::min(end, at + QUIT_CHECK_SLICE_NSEC);
		timespec slice;
		slice.tv_sec = static_cast<time_t>(until / 1000000000LL);
		slice.tv_nsec = static_cast<long>(until % 1000000000LL);
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &slice, nullptr);
		if (Sys_QuitSignalPending() || clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
			return;
		}
	}
}

void Posix_EarlyInit() {
	OpenClosedStandardDescriptors();
	IgnoreBrokenPipes();
	Sys_Milliseconds();
	InstallQuitSignalHandlers();
	InstallFatalSignalHandlers();
}

void Posix_LateInit() {
	// Nothing on this platform needs the common object to be running before it can be prepared.
}

void Sys_Init() {
	terminalConsole.Start(STDIN_FILENO);
}

void Sys_InitNetworking() {
}

void Sys_Shutdown() {
	Sys_StopAsyncThread();
	terminalConsole.Stop();
	Sys_ReleaseInstanceLock();
}

void Sys_Quit() {
	Sys_Shutdown();
	std::fflush(nullptr);
	std::exit(0);
}

void Sys_Error(const char *fmt, ...) {
	char text[4096];
	va_list args;
	va_start(args, fmt);
	std::vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	const size_t length = std::strlen(text);
	std::fflush(stdout);
	std::fprintf(stderr, "%s%s", text, length > 0 && text[length - 1] == '\n' ? "" : "\n");
	std::fflush(nullptr);
	// Any thread may fail: running static destructors under threads still at work would crash.
	std::_Exit(1);
}

void Sys_Printf(const char *fmt, ...) {
	char text[4096];
	va_list args;
	va_start(args, fmt);
	va_list again;
	va_copy(again, args);
	const int length = std::vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	std::string longText;
	const char *all = text;
	if (length >= static_cast<int>(sizeof(text))) {
		longText.resize(static_cast<size_t>(length) + 1);
		std::vsnprintf(longText.data(), longText.size(), fmt, again);
		all = longText.c_str();
	}
	va_end(again);
	if (length < 0) {
		return;
	}
	// Colour is worth its escape codes only where somebody looks at it. Asked on every print, as
	// standard output can be redirected while we run.
	const char *term = std::getenv("TERM");
	const bool ansi = isatty(STDOUT_FILENO) == 1 && term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
	std::string out;
	Sys_StdoutText(all, ansi, out);
	// A closed or failing output is harmless: nothing to do about it but go on.
	std::fwrite(out.data(), 1, out.size(), stdout);
	std::fflush(stdout);
}

void Sys_SetFatalError(const char *text) {
	std::lock_guard<std::mutex> lock(fatalErrorMutex);
	kaStr::Copynz(fatalErrorText, text != nullptr ? text : "", static_cast<int>(sizeof(fatalErrorText)));
}

const char *Sys_GetFatalError() {
	std::lock_guard<std::mutex> lock(fatalErrorMutex);
	return fatalErrorText;
}

void Sys_SetQuitSignalAction(void (*action)()) {
	quitSignalAction.store(action);
}

bool Sys_QuitSignalPending() {
	return pendingQuitSignal.load(std::memory_order_relaxed) != 0;
}

void Sys_HandlePendingQuitSignal() {
	if (pendingQuitSignal.exchange(0) == 0) {
		return;
	}
	void (*action)() = quitSignalAction.load();
	if (action != nullptr) {
		action();
	} else {
		Sys_Quit();
	}
}

kaStr Sys_InstanceLockRoot() {
	// The root the file system will save to: fs_savepath, else fs_homepath (which it falls back
	// to), else the platform's default. Both are set from the command line before the lock is taken.
	for (const char *name : {"fs_savepath", "fs_homepath"}) {
		const char *value = cvarSystem != nullptr ? cvarSystem->GetCVarString(name) : nullptr;
		if (value != nullptr && value[0] != '\0') {
			return value;
		}
	}
	return Sys_DefaultSavePath();
}

// Makes a folder and every missing parent: on a fresh account not even ~/.local/share exists.
static void SysMain_MakeFolders(const char *path) {
	std::string partial;
	for (const char *c = path; *c != '\0'; c++) {
		if (*c == '/' && !partial.empty() && partial.back() != '/') {
			mkdir(partial.c_str(), 0777);
		}
		partial += *c;
	}
	Sys_Mkdir(partial.c_str());
}

bool Sys_AlreadyRunning() {
	std::lock_guard<std::mutex> lock(instanceLockMutex);
	if (instanceLockFd >= 0) {
		return false;
	}
	const kaStr saveRoot = Sys_InstanceLockRoot();
	SysMain_MakeFolders(saveRoot.c_str());
	kaStr path = saveRoot;
	path.AppendPath(INSTANCE_LOCK_FILE);
	const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0) {
		// Without a lock file nobody can be detected either; refusing to start would be worse.
		kaLib::Printf("Sys_AlreadyRunning: cannot open lock file %s: %s\n", path.c_str(), std::strerror(errno));
		return false;
	}
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		const int error = errno;
		close(fd);
		if (error == EWOULDBLOCK) {
			return true;
		}
		kaLib::Printf("Sys_AlreadyRunning: cannot lock %s: %s\n", path.c_str(), std::strerror(error));
		return false;
	}
	instanceLockFd = fd;
	return false;
}

void Sys_ReleaseInstanceLock() {
	std::lock_guard<std::mutex> lock(instanceLockMutex);
	if (instanceLockFd >= 0) {
		// The file stays: removing it could let two instances each lock a different file of that name.
		flock(instanceLockFd, LOCK_UN);
		close(instanceLockFd);
		instanceLockFd = -1;
	}
}

void Sys_ShowSplash() {
}

void Sys_DestroySplash() {
}

void Sys_ShowConsole(int, bool) {
	// The terminal the process runs in is its console.
}

void Sys_DoPreferences() {
}

void Sys_InitScanTable() {
	// The server reads no keyboard.
}

namespace {
kaClipboardHook *clipboardHook = nullptr;
}

void Sys_SetClipboardHook(kaClipboardHook *hook) {
	clipboardHook = hook;
}

void Sys_SetClipboardData(const char *text) {
	// The server has no clipboard.
	if (clipboardHook != nullptr) {
		clipboardHook->SetText(text != nullptr ? text : "");
	}
}

char *Sys_GetClipboardData() {
	if (clipboardHook == nullptr) {
		return nullptr;
	}
	const char *text = clipboardHook->GetText();
	return text != nullptr ? Mem_CopyString(text) : nullptr;
}

int Sys_GetSystemRam() {
	const long pages = sysconf(_SC_PHYS_PAGES);
	const long pageSize = sysconf(_SC_PAGESIZE);
	if (pages <= 0 || pageSize <= 0) {
		return 0;
	}
	const unsigned long long mib = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize) / (1024ULL * 1024ULL);
	return mib > 2147483647ULL ? 2147483647 : static_cast<int>(mib);
}

int Sys_GetVideoRam() {
	return 0;
}

void Sys_ReleaseFreeHeapMemory() {
	malloc_trim(0);
}
