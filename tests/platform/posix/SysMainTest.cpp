/*
 * Checks clocks, sleeping, process exit, quit signals and the single-instance lock against the
 * operating system's own answers. Calls that end the process run inside EXPECT_EXIT, which
 * executes them in a child process and looks at its exit code and standard error. The quit signal
 * cases share one counter and one installed action: a signal is only noted when it arrives, and
 * the action runs later, when Sys_HandlePendingQuitSignal is called. The lock cases point
 * XDG_DATA_HOME at a temporary folder before asking for any path, and unset it at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Sys.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Reads the clock directly, in the unit Sys_GetClockTicks uses, so that one reading before and one
// after can bracket its answer.
double MonotonicNanoseconds() {
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

} // namespace

TEST(SysTimeTest, FreeFunctionsReadTheSystemClocks) {
	const int a = sys->Milliseconds();
	// Taken between two readings of the sys method, so it fits only if both count from the same
	// starting point.
	const int b = Sys_Milliseconds();
	const int c = sys->Milliseconds();
	EXPECT_LE(a, b);
	EXPECT_LE(b, c);

	EXPECT_EQ(Sys_ClockTicksPerSecond(), 1e9);
	const double before = MonotonicNanoseconds();
	const double ticks = Sys_GetClockTicks();
	const double after = MonotonicNanoseconds();
	EXPECT_LE(before, ticks);
	EXPECT_LE(ticks, after);
}

TEST(SysTimeTest, SleepLastsAtLeastTheTime) {
	const double start = Sys_GetClockTicks();
	Sys_Sleep(20);
	EXPECT_GE(Sys_GetClockTicks() - start, 20e6);
}

TEST(SysTimeTest, SleepResumesAfterASignal) {
	// A handler without SA_RESTART, so the signal really interrupts the sleep.
	struct sigaction action;
	// An empty handler is enough, and it must be in place before the first signal: the default
	// action of SIGUSR1 ends the process.
	std::memset(&action, 0, sizeof(action));
	action.sa_handler = [](int) {};
	sigemptyset(&action.sa_mask);
	struct sigaction saved;
	ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

	const pthread_t sleeper = pthread_self();
	std::atomic<bool> done{false};
	std::thread interrupter([&] {
		while (!done.load()) {
			// Aimed at the sleeping thread every 2 ms, so a 40 ms sleep is interrupted many times
			// and has to carry on with the time that remains.
			pthread_kill(sleeper, SIGUSR1);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
	});
	const double start = Sys_GetClockTicks();
	Sys_Sleep(40);
	const double elapsed = Sys_GetClockTicks() - start;
	// The flag must be set before the join, or the thread would loop forever; the old handler
	// comes back only after the join, when no more signals can be sent.
	done.store(true);
	interrupter.join();
	sigaction(SIGUSR1, &saved, nullptr);
	EXPECT_GE(elapsed, 40e6);
}

TEST(SysProcessTest, QuitExitsWithZero) {
	EXPECT_EXIT(Sys_Quit(), ::testing::ExitedWithCode(0), "");
}

TEST(SysProcessTest, ErrorPrintsAndExitsWithOne) {
	EXPECT_EXIT(Sys_Error("bad map %s at %d", "e1m1", 7), ::testing::ExitedWithCode(1), "^bad map e1m1 at 7\n$");
}

TEST(SysProcessTest, PrintfWritesStandardOutput) {
	::testing::internal::CaptureStdout();
	Sys_Printf("%s %d\n", "tic", 60);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tic 60\n");
}

TEST(SysProcessTest, SystemRamMatchesMeminfo) {
	std::ifstream meminfo("/proc/meminfo");
	std::string key;
	long long kib = 0;
	while (meminfo >> key) {
		if (key == "MemTotal:") {
			meminfo >> kib;
			break;
		}
		// Skips the rest of the line, so that the next read starts at a key and not at a number or
		// unit.
		meminfo.ignore(1 << 20, '\n');
	}
	ASSERT_GT(kib, 0);
	// MemTotal is in KiB and the answer in MiB: 16384000 KiB must give about 16000. The tolerance
	// of 1 allows for rounding.
	EXPECT_NEAR(Sys_GetSystemRam(), static_cast<double>(kib) / 1024.0, 1.0);
}

namespace {

int quitActionCalls;

void CountQuit() {
	quitActionCalls++;
}

} // namespace

TEST(SysQuitSignalTest, EachSignalRunsTheActionOnce) {
	Posix_EarlyInit();
	quitActionCalls = 0;
	Sys_SetQuitSignalAction(CountQuit);
	Sys_HandlePendingQuitSignal();
	EXPECT_EQ(quitActionCalls, 0);

	// A hang-up the parent ignores (a run under nohup) stays ignored, and quits nothing.
	struct sigaction hangup = {};
	ASSERT_EQ(sigaction(SIGHUP, nullptr, &hangup), 0);
	const bool hangupIgnored = hangup.sa_handler == SIG_IGN;
	for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
		const int before = quitActionCalls;
		ASSERT_EQ(raise(signal), 0);
		Sys_HandlePendingQuitSignal();
		// The second call must find nothing left to do, which is why the counter grows by one and
		// not by two.
		Sys_HandlePendingQuitSignal();
		EXPECT_EQ(quitActionCalls, before + (signal == SIGHUP && hangupIgnored ? 0 : 1)) << "signal " << signal;
	}
	Sys_SetQuitSignalAction(nullptr);
}

TEST(SysQuitSignalTest, ALongSleepEndsOnAQuitSignalWhicheverThreadTakesIt) {
	Posix_EarlyInit();
	quitActionCalls = 0;
	Sys_SetQuitSignalAction(CountQuit);
	// Blocked on the sleeping thread, the signal goes to the other one and never interrupts the
	// sleep; unblocked, it interrupts it.
	for (const bool blockedOnSleeper : {true, false}) {
		SCOPED_TRACE(blockedOnSleeper ? "taken by another thread" : "taken by the sleeping thread");
		std::atomic<bool> ready{false};
		// Started before SIGTERM is blocked, because a new thread inherits its creator's signal
		// mask and this one must stay able to take the signal.
		std::thread signaller([&] {
			while (!ready.load()) {
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			// Sent to the whole process, so the kernel picks a thread that does not block it. The
			// 50 ms pause before it gives the main thread time to be inside its sleep.
			kill(getpid(), SIGTERM);
		});
		sigset_t term;
		sigemptyset(&term);
		sigaddset(&term, SIGTERM);
		if (blockedOnSleeper) {
			pthread_sigmask(SIG_BLOCK, &term, nullptr);
		}
		ready.store(true);
		const double start = Sys_GetClockTicks();
		Sys_Sleep(60000);
		const double elapsed = Sys_GetClockTicks() - start;
		signaller.join();
		pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
		// Far short of the minute asked for: the sleep ended on the signal.
		EXPECT_LT(elapsed, 30e9);
		EXPECT_TRUE(Sys_QuitSignalPending());
		const int before = quitActionCalls;
		Sys_HandlePendingQuitSignal();
		EXPECT_EQ(quitActionCalls, before + 1);
		EXPECT_FALSE(Sys_QuitSignalPending());
	}
	// With no quit pending a sleep lasts its time again.
	const double start = Sys_GetClockTicks();
	Sys_Sleep(20);
	EXPECT_GE(Sys_GetClockTicks() - start, 20e6);
	Sys_SetQuitSignalAction(nullptr);
}

// The exit code 3 is reached only if handling the signal returns, so a code of 0 shows that the
// process quit there.
TEST(SysQuitSignalTest, WithoutActionTheProcessQuits) {
	EXPECT_EXIT(
		{
			Posix_EarlyInit();
			Sys_SetQuitSignalAction(nullptr);
			raise(SIGTERM);
			Sys_HandlePendingQuitSignal();
			std::_Exit(3);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(SysInstanceLockTest, SecondHolderIsDetected) {
	// An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X
	// characters.
	char dataHome[] = "/tmp/velmor-lock-XXXXXX";
	ASSERT_NE(mkdtemp(dataHome), nullptr);
	setenv("XDG_DATA_HOME", dataHome, 1);
	const std::string lockPath = std::string(Sys_DefaultSavePath()) + "/velmor.lock";

	EXPECT_FALSE(Sys_AlreadyRunning());
	EXPECT_FALSE(Sys_AlreadyRunning()); // our own lock is no other instance

	// Another instance is another open file description on the same file.
	const int other = open(lockPath.c_str(), O_RDWR);
	ASSERT_GE(other, 0);
	// A flock belongs to the open file description, so this second open conflicts with our lock
	// even within one process.
	EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);

	Sys_ReleaseInstanceLock();
	ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
	EXPECT_TRUE(Sys_AlreadyRunning());

	close(other);
	EXPECT_FALSE(Sys_AlreadyRunning());
	Sys_ReleaseInstanceLock();

	// The file goes first and the folders after it from the inside out, as rmdir removes only
	// empty folders.
	unlink(lockPath.c_str());
	rmdir(Sys_DefaultSavePath());
	rmdir(dataHome);
	unsetenv("XDG_DATA_HOME");
}

// On a fresh account not even the data home exists: the lock's folder is made with its parents,
// so the lock is really taken rather than skipped.
TEST(SysInstanceLockTest, TheLockFolderIsMadeWithItsParents) {
	char base[] = "/tmp/velmor-lock-XXXXXX";
	ASSERT_NE(mkdtemp(base), nullptr);
	const std::string dataHome = std::string(base) + "/home/.local/share";
	setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
	const std::string lockPath = std::string(Sys_DefaultSavePath()) + "/velmor.lock";
	EXPECT_EQ(Sys_InstanceLockRoot(), Sys_DefaultSavePath());

	EXPECT_FALSE(Sys_AlreadyRunning());
	const int other = open(lockPath.c_str(), O_RDWR);
	ASSERT_GE(other, 0) << lockPath;
	EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0); // held by us
	close(other);
	Sys_ReleaseInstanceLock();

	unsetenv("XDG_DATA_HOME");
	std::system(("rm -rf '" + std::string(base) + "'").c_str());
}

}  // namespace VELMOR_FILE_SCOPE
