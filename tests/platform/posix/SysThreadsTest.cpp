#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <pthread.h>

#include "engine/common/Exception.h"
#include "platform/Sys.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Destroying a thread leaves every event triggered: each test starts with none pending.
class SysThreadsTest : public LibTest {
protected:
	void SetUp() override {
		for (int i = 0; i < MAX_TRIGGER_EVENTS; i++) {
			Sys_TriggerEvent(i);
			Sys_WaitForEvent(i);
		}
	}
};

struct counterJob_t {
	int *counter;
	int section;
	int rounds;
};

void CountUnderSection(void *data) {
	const counterJob_t &job = *static_cast<counterJob_t *>(data);
	for (int i = 0; i < job.rounds; i++) {
		Sys_EnterCriticalSection(job.section);
		// Read and write apart, so an unguarded pair of threads loses updates.
		const int value = *job.counter;
		*job.counter = value + 1;
		Sys_LeaveCriticalSection(job.section);
	}
}

} // namespace

TEST_F(SysThreadsTest, TimedWaitTellsATriggerFromATimeoutAndResetsTheEvent) {
	EXPECT_FALSE(Sys_TimedWaitForEvent(1, 1));
	// A trigger with nobody waiting is kept for the next wait, which takes it.
	Sys_TriggerEvent(1);
	EXPECT_TRUE(Sys_TimedWaitForEvent(1, 60000));
	EXPECT_FALSE(Sys_TimedWaitForEvent(1, 0));
	// A trigger from another thread ends a long wait.
	xthreadInfo trigger;
	Sys_CreateThread([](void *) { Sys_TriggerEvent(1); }, nullptr, THREAD_NORMAL, trigger, "trigger", nullptr, nullptr);
	EXPECT_TRUE(Sys_TimedWaitForEvent(1, 60000));
	Sys_DestroyThread(trigger);
	EXPECT_FALSE(Sys_TimedWaitForEvent(MAX_TRIGGER_EVENTS, 1));
	ASSERT_EQ(Common().prints.size(), 1u);
	EXPECT_NE(Common().prints[0].find("Sys_TimedWaitForEvent: invalid event index 4"), std::string::npos);
}

TEST_F(SysThreadsTest, CriticalSectionsGuardEveryIndex) {
	for (int section = 0; section < MAX_CRITICAL_SECTIONS; section++) {
		int counter = 0;
		counterJob_t job = {&counter, section, 20000};
		xthreadInfo a, b;
		Sys_CreateThread(CountUnderSection, &job, THREAD_NORMAL, a, "countA", nullptr, nullptr);
		Sys_CreateThread(CountUnderSection, &job, THREAD_NORMAL, b, "countB", nullptr, nullptr);
		ASSERT_NE(a.threadHandle, 0u);
		ASSERT_NE(b.threadHandle, 0u);
		Sys_DestroyThread(a);
		Sys_DestroyThread(b);
		EXPECT_EQ(counter, 40000) << "section " << section;
	}
	EXPECT_TRUE(Common().prints.empty());
}

TEST_F(SysThreadsTest, SectionNestsOnOneThreadAndBlocksOthers) {
	static std::atomic<bool> entered;
	entered = false;
	Sys_EnterCriticalSection(2);
	Sys_EnterCriticalSection(2);
	Sys_LeaveCriticalSection(2);
	xthreadInfo other;
	Sys_CreateThread([](void *) {
		Sys_EnterCriticalSection(2);
		entered = true;
		Sys_LeaveCriticalSection(2);
	}, nullptr, THREAD_NORMAL, other, "blocked", nullptr, nullptr);
	Sys_Sleep(20);
	EXPECT_FALSE(entered.load()); // still held once
	Sys_LeaveCriticalSection(2);
	Sys_DestroyThread(other);
	EXPECT_TRUE(entered.load());
	EXPECT_TRUE(Common().prints.empty());
}

TEST_F(SysThreadsTest, BadIndexesAndUnheldLeavesAreReported) {
	Sys_EnterCriticalSection(-1);
	Sys_LeaveCriticalSection(5);
	Sys_LeaveCriticalSection(3); // not held by anyone
	const std::vector<std::string> expected = {
		"Sys_Enter/LeaveCriticalSection: invalid index -1\n",
		"Sys_Enter/LeaveCriticalSection: invalid index 5\n",
		std::string("Sys_LeaveCriticalSection: pthread_mutex_unlock failed for 3: ") + std::strerror(EPERM) + "\n",
	};
	EXPECT_EQ(Common().prints, expected);
}

TEST_F(SysThreadsTest, EventsPassTurnsInOrder) {
	// A trigger with nobody waiting is kept for the next wait, once.
	Sys_TriggerEvent(2);
	Sys_WaitForEvent(2);

	static std::vector<int> steps;
	steps.clear();
	const int rounds = 200;
	xthreadInfo pong;
	Sys_CreateThread([](void *) {
		for (int i = 0; i < rounds; i++) {
			Sys_WaitForEvent(2);
			steps.push_back(2 * i + 1);
			Sys_TriggerEvent(3);
		}
	}, nullptr, THREAD_NORMAL, pong, "pong", nullptr, nullptr);
	for (int i = 0; i < rounds; i++) {
		steps.push_back(2 * i);
		Sys_TriggerEvent(2);
		Sys_WaitForEvent(3);
	}
	Sys_DestroyThread(pong);
	ASSERT_EQ(steps.size(), static_cast<size_t>(2 * rounds));
	for (int i = 0; i < 2 * rounds; i++) {
		ASSERT_EQ(steps[i], i);
	}
}

TEST_F(SysThreadsTest, DestroyStopsAWaitingThreadAndClearsTheRecord) {
	static std::atomic<int> wakeUps;
	static std::atomic<bool> sawStop;
	static char threadName[32];
	wakeUps = 0;
	sawStop = false;
	xthreadInfo info;
	xthreadInfo *table[MAX_THREADS] = {};
	int count = 0;
	Sys_CreateThread([](void *) {
		pthread_getname_np(pthread_self(), threadName, sizeof(threadName));
		// Asleep on an event until the destroying call wakes it.
		do {
			Sys_WaitForEvent(0);
			wakeUps++;
		} while (!Sys_IsCurrentThreadStopRequested());
		sawStop = true;
	}, nullptr, THREAD_NORMAL, info, "a rather long worker name", table, &count);
	ASSERT_NE(info.threadHandle, 0u);
	EXPECT_STREQ(info.name, "a rather long worker name");
	EXPECT_EQ(count, 1);
	EXPECT_EQ(table[0], &info);
	EXPECT_FALSE(Sys_IsCurrentThreadStopRequested());

	Sys_DestroyThread(info);
	EXPECT_TRUE(sawStop.load());
	EXPECT_GE(wakeUps.load(), 1);
	EXPECT_STREQ(threadName, "a rather long w"); // the system keeps 15 characters
	EXPECT_EQ(info.threadHandle, 0u);
	EXPECT_STREQ(info.name, "");
	EXPECT_FALSE(info.threadStopRequested.load());
	Sys_DestroyThread(info); // nothing left to destroy

	// The record can start a thread again; it is listed once.
	Sys_CreateThread([](void *) {}, nullptr, THREAD_NORMAL, info, "again", table, &count);
	Sys_DestroyThread(info);
	EXPECT_EQ(count, 1);
}

TEST_F(SysThreadsTest, ThreadCannotDestroyItself) {
	static xthreadInfo self;
	static std::atomic<bool> refused;
	refused = false;
	Sys_CreateThread([](void *) {
		// The go comes once the creating call has filled the record.
		Sys_WaitForEvent(2);
		try {
			Sys_DestroyThread(self);
		} catch (const kaException &) {
			refused = true;
		}
	}, nullptr, THREAD_NORMAL, self, "self", nullptr, nullptr);
	Sys_TriggerEvent(2);
	Sys_DestroyThread(self);
	EXPECT_TRUE(refused.load());
	ASSERT_EQ(Common().errors.size(), 1u);
	EXPECT_NE(Common().errors[0].find("cannot join itself"), std::string::npos);
}

namespace {

std::atomic<int> asyncCalls;
std::atomic<int> asyncTics;

void CountingAsync() {
	// A tic on every third call, as the real tic function advances only when one is due.
	if (++asyncCalls % 3 == 0) {
		asyncTics++;
	}
}

int AsyncTicNumber() {
	return asyncTics.load();
}

// Due at once: the thread calls again on the next millisecond.
int AsyncDueNow() {
	return Sys_Milliseconds();
}

} // namespace

TEST_F(SysThreadsTest, AsyncThreadTicsAndSignalsUntilStopped) {
	asyncCalls = 0;
	asyncTics = 0;
	Sys_StartAsyncThread(CountingAsync, AsyncTicNumber, AsyncDueNow);
	for (int i = 0; i < 5; i++) {
		Sys_WaitForEvent(1);
	}
	// Each wake-up follows a call that advanced the tic counter.
	EXPECT_GE(asyncTics.load(), 5);
	EXPECT_GE(asyncCalls.load(), 15);
	Sys_StopAsyncThread();
	const int calls = asyncCalls.load();
	Sys_Sleep(10);
	EXPECT_EQ(asyncCalls.load(), calls);
	Sys_StopAsyncThread(); // stopping twice is harmless
	// Without a schedule the thread would have to poll: it is refused.
	Sys_StartAsyncThread(CountingAsync, AsyncTicNumber, nullptr);
	Sys_Sleep(10);
	EXPECT_EQ(asyncCalls.load(), calls);
	ASSERT_FALSE(Common().prints.empty());
	EXPECT_NE(Common().prints.back().find("Sys_StartAsyncThread: no tic function"), std::string::npos);
}

}  // namespace VELMOR_FILE_SCOPE
