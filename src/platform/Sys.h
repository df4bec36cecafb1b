#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/Lib.h"
#include "platform/EventQueue.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"

// Processor feature bits returned by GetProcessorId.
enum cpuid_t {
	CPUID_NONE = 0x00000,
	CPUID_UNSUPPORTED = 0x00001,
	CPUID_GENERIC = 0x00002
};

// System services of the platform layer, set before any library or game code runs.
class kaSys {
public:
	virtual ~kaSys() = default;

	// Prints to the platform's debug output (standard error here).
	virtual void DebugPrintf(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;

	// Monotonic high-resolution clock; nanoseconds on Linux.
	virtual double GetClockTicks() = 0;
	virtual double ClockTicksPerSecond() = 0;

	// Milliseconds since the first call in the process; never goes back and never fails.
	virtual int Milliseconds() = 0;

	virtual int GetProcessorId() = 0;

	// Flush-to-zero and denormals-are-zero; nothing to do on this platform.
	virtual void FPU_SetFTZ(bool enable) = 0;
	virtual void FPU_SetDAZ(bool enable) = 0;

	// Hands a bounded http or https URL to the desktop's URL opener; with quit the program then
	// quits. Anything else, and every URL on the dedicated server (which has no browser), is refused
	// with a console line. Systems without a desktop open nothing.
	virtual void OpenURL(const char * /*url*/, bool /*quit*/) {}

	// Keeps a range in physical memory (mlock) and lets it go again; false for a null pointer, a
	// size of 0 or less, or when the system refuses. Systems that cannot lock memory lock nothing.
	virtual bool LockMemory(void * /*ptr*/, int /*bytes*/) { return false; }
	virtual bool UnlockMemory(void * /*ptr*/, int /*bytes*/) { return false; }

	// What Sys_GetProcessorString answers, for code that reaches the platform only through sys.
	virtual const char *GetProcessorString() { return "unknown processor"; }
	// What Sys_QuitSignalPending answers, for the same code.
	virtual bool QuitSignalPending() { return false; }

	// The events a mouse move by (deltaX, deltaY) and a press or release of button n (1 = MOUSE1)
	// would post, for handing to an interface directly; nothing is queued.
	sysEvent_s GenerateMouseMoveEvent(int deltaX, int deltaY) const {
		sysEvent_s ev = {};
		ev.evType = SE_MOUSE;
		ev.evValue = deltaX;
		ev.evValue2 = deltaY;
		return ev;
	}
	sysEvent_s GenerateMouseButtonEvent(int button, bool down) const {
		sysEvent_s ev = {};
		ev.evType = SE_KEY;
		ev.evValue = MOUSE_BUTTON_KEY_BASE + button;
		ev.evValue2 = down ? 1 : 0;
		return ev;
	}
	// Key number of mouse button n is this plus n.
	static constexpr int MOUSE_BUTTON_KEY_BASE = 186;
};

extern kaSys *sys;

// The engine's part of OpenURL: whether this program may open the URL (it says why not), and what
// follows once the opener started. Until the engine sets them nothing is opened.
extern bool (*Sys_OpenURLPermitted)(const char *url);
extern void (*Sys_OpenURLFinished)(bool quit);

// ---- Files and folders (posix/SysFiles.cpp) ----

// Clears list and fills it with the entries of directory other than "." and "..": with the
// extension "/" only folders, otherwise files whose extension matches without regard to case (the
// extension's leading dot is skipped; an empty one matches every file). The count, or -1 when the
// directory cannot be opened or the path is empty.
int Sys_ListFiles(const char *directory, const char *extension, kaList<kaStr> &list);
// Modification time in seconds of an open file; -1 when unavailable.
int64_t Sys_FileTimeStamp(FILE *fp);
// Local date and time of a time in seconds since 1970, as "YYYY-MM-DD HH:MM:SS".
kaStr Sys_TimeStampToStr(int64_t timeStamp);
// Creates one folder; an existing one is fine.
void Sys_Mkdir(const char *path);
const char *Sys_DefaultBasePath();
const char *Sys_DefaultSavePath();
const char *Sys_DefaultCDPath();
const char *Sys_EXEPath();
// Package and game-module roots of platforms that have them; none on Linux.
bool Sys_GetPackageRootDirectory(char *buffer, int size);
bool Sys_GetGameModuleRootDirectory(char *buffer, int size);
// Free MiB on the file system holding path (its nearest existing parent folder; the working folder
// for an empty path), capped at INT_MAX. 26 when nothing can be asked, so a failing query neither
// blocks saving nor reports a full drive.
int Sys_GetDriveFreeSpace(const char *path);
// Answers Sys_GetDriveFreeSpace instead of the kernel while set; null restores the kernel.
void Sys_SetDriveFreeSpaceHook(int (*freeSpace)(const char *path));

// ---- Time (posix/SysMain.cpp) ----

// The same clock as sys->Milliseconds(): 0 at the first reading, which Posix_EarlyInit takes.
int Sys_Milliseconds();
// The processor's name: the first "model name" of /proc/cpuinfo, "unknown processor" when it
// cannot be read.
const char *Sys_GetProcessorString();
// The same from a cpuinfo file of that path, into out (at least 1 byte); false leaves
// "unknown processor" there.
bool Sys_ReadProcessorString(const char *cpuinfoPath, char *out, int size);
// The same from an open stream (null: none).
bool Sys_ReadProcessorStringFrom(FILE *stream, char *out, int size);
// Monotonic high-resolution clock in ticks and its rate (nanoseconds and 1e9 here).
double Sys_GetClockTicks();
double Sys_ClockTicksPerSecond();
// Sleeps at least msec milliseconds, resuming after signals; nothing for 0 or less. A quit signal
// (SIGINT, SIGTERM) ends the sleep early, within a tenth of a second, so that no wait of the
// engine holds a quit back; the caller's frame then carries the quit out.
void Sys_Sleep(int msec);

// ---- Process start and stop (posix/SysMain.cpp) ----

// Before the common object starts: fixes the clock base and turns SIGINT and SIGTERM into a quit
// request that Sys_HandlePendingQuitSignal carries out on the main thread. Fatal signals print
// "velMor: fatal signal <n>" and the notes below, then take their previous action.
void Posix_EarlyInit();
// A line "<label><note()>" for the fatal-signal report. note runs inside the signal handler: it
// may not lock or allocate, and returns static text. Main thread, during start-up; at most four.
typedef const char *(*sysFatalSignalNote_t)();
void Sys_AddFatalSignalNote(const char *label, sysFatalSignalNote_t note);
// After the common object has started.
void Posix_LateInit();
// Called by the common object's start-up: switches the terminal console on.
void Sys_Init();
void Sys_InitNetworking();
// Stops what Sys_Init and the platform started; safe to call more than once.
void Sys_Shutdown();
// Ends the process with exit code 0.
KA_NORETURN void Sys_Quit();
// Prints the text to standard error and ends the process with exit code 1, from any thread.
KA_NORETURN void Sys_Error(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
// Standard output, flushed at once so a supervising process sees lines as they happen. Colour
// escapes become ANSI colours on a terminal and are dropped everywhere else.
void Sys_Printf(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
// The standard-output form of text, appended to out: colour escapes ("^1", "^c123", "^r", ...)
// become ANSI colour codes when ansi is set (with a reset at the end when one was used) and are
// dropped otherwise; control bytes other than newline and tab become '?', every other byte passes
// unchanged.
void Sys_StdoutText(const char *text, bool ansi, std::string &out);
// The text a fatal-error window would show; the server has no window and only keeps it.
void Sys_SetFatalError(const char *text);
const char *Sys_GetFatalError();

// What the program does on a quit signal (the common object's Quit); null means Sys_Quit.
void Sys_SetQuitSignalAction(void (*action)());
// True while a SIGINT or SIGTERM waits for Sys_HandlePendingQuitSignal: a long wait or loop of the
// engine looks at it to end early.
bool Sys_QuitSignalPending();
// Runs the quit action when SIGINT or SIGTERM arrived since the last check. The main loop calls
// it before every frame: the signal handler itself may do nothing but set a flag.
void Sys_HandlePendingQuitSignal();

// True when another instance holds the lock file in the save root (Sys_InstanceLockRoot, made with
// its parents when missing). The first caller takes the lock and keeps it until
// Sys_ReleaseInstanceLock or the end of the process.
bool Sys_AlreadyRunning();
kaStr Sys_InstanceLockRoot();
void Sys_ReleaseInstanceLock();

// Window services the terminal-only platform has no content for.
void Sys_ShowSplash();
void Sys_DestroySplash();
void Sys_ShowConsole(int visLevel, bool quitOnClose);
void Sys_DoPreferences();
void Sys_InitScanTable();
void Sys_SetClipboardData(const char *text);
// The clipboard text as a block the caller frees with Mem_Free, or null; the server has no
// clipboard.
char *Sys_GetClipboardData();

// Stands in for the system clipboard while installed, so tests can see what is copied and choose
// what is pasted. Null puts the platform's own back.
class kaClipboardHook {
public:
	virtual ~kaClipboardHook() {}
	// Null when the clipboard holds no text.
	virtual const char *GetText() = 0;
	virtual void SetText(const char *text) = 0;
};
void Sys_SetClipboardHook(kaClipboardHook *hook);

// Whether the game window is shown (not hidden or minimised). The server has no window.
bool Sys_SDL_IsGameWindowShown();
// Native text input is told when a presentation frame begins; the server has no native input.
void NativeInput_BeginFrame(uint64_t presentationCounter);

// Installed memory in MiB.
int Sys_GetSystemRam();
// Video memory in MB; 0 when unknown.
int Sys_GetVideoRam();
// Returns free heap pages to the system.
void Sys_ReleaseFreeHeapMemory();

// ---- Network services (posix/SysNet.cpp, posix/NetImpairment.cpp) ----

// Fills length bytes from the kernel's secure random source. False, with the buffer cleared, when
// that source fails: there is no weaker fallback.
bool Sys_GetSecureRandomBytes(void *buffer, size_t length);
// Prints the impairment settings (net_forceLatency, net_forceJitter, net_forceDrop,
// net_forceDuplicate) and what each open port's delay line has done.
void Sys_NetImpairmentReport();
// Restarts the impairment's random generator, so a run of fates can be repeated.
void Sys_NetImpairmentSeed(uint32_t seed);
// The clock the delay lines read instead of Sys_Milliseconds while set; null restores it.
void Sys_NetImpairmentSetClock(int (*milliseconds)());

// ---- Threads, critical sections and events (posix/SysThreads.cpp) ----

typedef void (*xthread_t)(void *parameter);

enum xthreadPriority {
	THREAD_NORMAL,
	THREAD_ABOVE_NORMAL,
	THREAD_HIGHEST
};

// The record of one platform thread. threadHandle is 0 while no thread runs.
struct xthreadInfo {
	static const int MAX_NAME = 64;
	char name[MAX_NAME] = {};
	uintptr_t threadHandle = 0;
	std::atomic<bool> threadStopRequested{false};
};

const int MAX_CRITICAL_SECTIONS = 5;
const int MAX_TRIGGER_EVENTS = 4;
// Triggered by the asynchronous tic thread after every tic.
const int TRIGGER_EVENT_ONE = 1;

enum {
	CRITICAL_SECTION_ZERO = 0, // the asynchronous tic, and the file system's background queue
	CRITICAL_SECTION_ONE,      // joystick state
	CRITICAL_SECTION_TWO,      // light-grid bake, VR state
	CRITICAL_SECTION_THREE     // GL debug messages
};

const int MAX_THREADS = 10;

// Starts function(parameter) on a new thread named name and records it in info, and in threadTable
// (when given, up to MAX_THREADS entries, counted in *threadCount). The handle stays 0 when the
// thread could not start. Every thread runs at the default priority: the normal scheduling policy
// gives an unprivileged process no higher one.
void Sys_CreateThread(xthread_t function, void *parameter, xthreadPriority priority, xthreadInfo &info,
                      const char *name, xthreadInfo *threadTable[MAX_THREADS], int *threadCount);
// Requests the stop, wakes every event waiter, waits for the thread to end and clears the record.
// A thread cannot destroy itself: that is an error.
void Sys_DestroyThread(xthreadInfo &info);
// What a platform thread polls; false on threads the platform did not start.
bool Sys_IsCurrentThreadStopRequested();

// Process-wide locks 0 to 4. They nest on one thread; no two different ones may be held at once.
void Sys_EnterCriticalSection(int index = CRITICAL_SECTION_ZERO);
void Sys_LeaveCriticalSection(int index = CRITICAL_SECTION_ZERO);

// Holds a critical section for the life of the object.
class kaScopedCriticalSection {
public:
	explicit kaScopedCriticalSection(int index = CRITICAL_SECTION_ZERO) : index(index) {
		Sys_EnterCriticalSection(index);
	}
	~kaScopedCriticalSection() { Sys_LeaveCriticalSection(index); }
	kaScopedCriticalSection(const kaScopedCriticalSection &) = delete;
	kaScopedCriticalSection &operator=(const kaScopedCriticalSection &) = delete;

private:
	int index;
};

// Process-wide auto-reset events 0 to 3: a trigger wakes one waiter, or the next wait when nobody
// waits.
void Sys_WaitForEvent(int index);
// The same, giving up after timeoutMsec; true when the event was triggered.
bool Sys_TimedWaitForEvent(int index, int timeoutMsec);
void Sys_TriggerEvent(int index);

// The asynchronous timer thread: calls async and triggers event 1 after each call that advanced
// ticNumber(). Between calls it sleeps until the Sys_Milliseconds() reading nextTicMsec() names
// (at least to the next millisecond, at most one 60 Hz tic). Starting it again replaces the
// running one.
void Sys_StartAsyncThread(void (*async)(), int (*ticNumber)(), int (*nextTicMsec)());
void Sys_StopAsyncThread();

// ---- Dynamic libraries (posix/SysDLL.cpp) ----

// Opens a shared library with immediate binding; 0 on failure, with a console message.
uintptr_t Sys_DLL_Load(const char *path);
// The symbol's address, or null with a console message.
void *Sys_DLL_GetProcAddress(uintptr_t handle, const char *name);
// Closes the library; 0 is ignored.
void Sys_DLL_Unload(uintptr_t handle);
// The module file name for a base name: ".so" for the game and renderer modules, "x64.so" for the
// rest. A name that does not fit leaves the buffer empty, never a shortened name of another file.
void Sys_DLL_GetFileName(const char *baseName, char *buffer, int bufferSize);

// ---- Terminal console (posix/TerminalConsole.cpp) ----

// The next complete line typed on standard input once Sys_Init switched the terminal on, or null.
char *Sys_TerminalConsoleInput();
