// The devices' input queues: batches, what joins and what is dropped, and the joystick axes with
// look inversion.

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "platform/SysInput.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Feeds keyboard, mouse and joystick input in through the queue calls and reads it back in
// batches. A batch is opened by a Poll call that gives its size, read by index through the Return
// calls, and closed by End. TakeMouse and TakeJoystick run that cycle and hand back pairs that a
// test can compare in one go, while the keyboard tests spell the steps out. The queues outlive a
// single test, so they are cleared both before and after each one.
class SysInputTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		Sys_ClearInputQueues();
	}
	void TearDown() override { Sys_ClearInputQueues(); }

	static std::vector<std::pair<int, int>> TakeMouse() {
		std::vector<std::pair<int, int>> events;
		const int count = Sys_PollMouseInputEvents();
		for (int i = 0; i < count; i++) {
			// Starts at a value no expected event has, so a call that answers 1 without filling it
			// in is noticed.
			int kind = -1;
			int value = 0;
			EXPECT_EQ(Sys_ReturnMouseInputEvent(i, kind, value), 1);
			events.emplace_back(kind, value);
		}
		int kind = 0;
		int value = 0;
		// The index just past the batch must answer 0, also when the batch is empty.
		EXPECT_EQ(Sys_ReturnMouseInputEvent(count, kind, value), 0);
		Sys_EndMouseInputEvents();
		return events;
	}

	static std::vector<std::pair<int, int>> TakeJoystick() {
		std::vector<std::pair<int, int>> events;
		const int count = Sys_PollJoystickInputEvents();
		for (int i = 0; i < count; i++) {
			int axis = -1;
			int value = 0;
			EXPECT_EQ(Sys_ReturnJoystickInputEvent(i, axis, value), 1);
			events.emplace_back(axis, value);
		}
		Sys_EndJoystickInputEvents();
		return events;
	}

	ScopedConsoleSystems consoleSystems;
};

using Events = std::vector<std::pair<int, int>>;

// 3 and 4 join to 7. The button press then closes that count, so the later -2 stands alone and
// movement before and after a click stays apart; 5 and 1 join to 6.
TEST_F(SysInputTest, MouseCountsJoinTheNewestCountOfTheirKindAndButtonsKeepTheirOrder) {
	Sys_QueueMouseInputEvent(M_DELTAX, 3);
	Sys_QueueMouseInputEvent(M_DELTAX, 4);
	Sys_QueueMouseInputEvent(M_ACTION1, 1);
	Sys_QueueMouseInputEvent(M_DELTAX, -2);
	Sys_QueueMouseInputEvent(M_DELTAY, 5);
	Sys_QueueMouseInputEvent(M_DELTAY, 1);
	Sys_QueueMouseInputEvent(M_ACTION1, 0);
	Sys_QueueMouseInputEvent(11, 1); // no such kind
	EXPECT_EQ(TakeMouse(), (Events{{M_DELTAX, 7}, {M_ACTION1, 1}, {M_DELTAX, -2}, {M_DELTAY, 6}, {M_ACTION1, 0}}));
	EXPECT_TRUE(TakeMouse().empty());
}

TEST_F(SysInputTest, AFullQueueDropsWhatArrivesUntilItsBatchIsTaken) {
	// The counter is compared by difference, so drops counted before this test do not matter.
	const int dropped = Sys_DroppedInputEvents();
	for (int i = 0; i < MAX_QUEUED_INPUT_EVENTS + 10; i++) {
		// Even steps press and odd steps release, with keys running from 1 to 200 and round again;
		// the checks below work out the first and last kept event from this.
		Sys_QueueKeyboardInputEvent(1 + i % 200, (i & 1) == 0);
	}
	EXPECT_EQ(Sys_DroppedInputEvents() - dropped, 10);
	// Moving the mouse never fills its queue.
	for (int i = 0; i < 4 * MAX_QUEUED_INPUT_EVENTS; i++) {
		Sys_QueueMouseInputEvent(M_DELTAX, 1);
	}
	EXPECT_EQ(TakeMouse(), (Events{{M_DELTAX, 4 * MAX_QUEUED_INPUT_EVENTS}}));

	// The oldest events are the ones kept: the last ten arrivals are lost, not the first ten.
	ASSERT_EQ(Sys_PollKeyboardInputEvents(), MAX_QUEUED_INPUT_EVENTS);
	int key = 0;
	bool down = false;
	ASSERT_EQ(Sys_ReturnKeyboardInputEvent(0, key, down), 1);
	EXPECT_EQ(key, 1);
	EXPECT_TRUE(down);
	ASSERT_EQ(Sys_ReturnKeyboardInputEvent(MAX_QUEUED_INPUT_EVENTS - 1, key, down), 1);
	EXPECT_EQ(key, 1 + (MAX_QUEUED_INPUT_EVENTS - 1) % 200);
	EXPECT_FALSE(down);
	EXPECT_EQ(Sys_ReturnKeyboardInputEvent(-1, key, down), 0);
	// What arrives while a batch is read waits for the next batch.
	Sys_QueueKeyboardInputEvent(42, true);
	Sys_EndKeyboardInputEvents();
	// Key 42 came after a full batch was polled but before it was ended, so polling must already
	// make room and End must discard only the polled batch.
	ASSERT_EQ(Sys_PollKeyboardInputEvents(), 1);
	ASSERT_EQ(Sys_ReturnKeyboardInputEvent(0, key, down), 1);
	EXPECT_EQ(key, 42);
	Sys_EndKeyboardInputEvents();
}

TEST_F(SysInputTest, EveryBatchHoldsWhereEachAxisStandsSoAStickHeldStillKeepsReading) {
	Sys_SetJoystickAxis(JOYAXIS_SIDE, 10);
	Sys_SetJoystickAxis(JOYAXIS_SIDE, 300);
	Sys_SetJoystickAxis(JOYAXIS_FORWARD, -500);
	Sys_SetJoystickAxis(MAX_JOYSTICK_AXIS, 5);
	Sys_SetJoystickAxis(-1, 5);
	// 300 and -500 are clamped to 127 and -128, the later 300 replaces the earlier 10, and the two
	// axis numbers out of range change nothing. Untouched axes are listed too, at 0.
	const Events expected{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {JOYAXIS_SIDE, 127}, {JOYAXIS_FORWARD, -128}};
	EXPECT_EQ(TakeJoystick(), expected);
	EXPECT_EQ(TakeJoystick(), expected);
	EXPECT_EQ(Sys_GetJoystickAxisState(JOYAXIS_SIDE), 127);
	EXPECT_EQ(Sys_GetJoystickAxisState(JOYAXIS_FORWARD), -128);
	EXPECT_EQ(Sys_GetJoystickAxisState(MAX_JOYSTICK_AXIS), 0);
	EXPECT_EQ(Sys_GetJoystickAxisState(-1), 0);
}

TEST_F(SysInputTest, InvertedLookTurnsOnlyTheVerticalLookAxisBothQueuedAndLive) {
	in_joystickInvertLook.SetBool(true);
	Sys_SetJoystickAxis(JOYAXIS_LOOK_Y, -128);
	Sys_SetJoystickAxis(JOYAXIS_LOOK_X, 50);
	// -(-128) does not fit the axis range: it reads as the largest value.
	EXPECT_EQ(TakeJoystick(), (Events{{JOYAXIS_LOOK_X, 50}, {JOYAXIS_LOOK_Y, 127}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
	EXPECT_EQ(Sys_GetJoystickAxisState(JOYAXIS_LOOK_Y), 127);
	EXPECT_EQ(Sys_GetJoystickAxisState(JOYAXIS_LOOK_X), 50);
	in_joystickInvertLook.SetBool(false);
	// The raw -128 comes back once inversion is off, so the sign is turned when the axis is read
	// and not when it is stored.
	EXPECT_EQ(Sys_GetJoystickAxisState(JOYAXIS_LOOK_Y), -128);
}

TEST_F(SysInputTest, ClearingEmptiesTheQueuesAndCentresTheSticks) {
	Sys_QueueKeyboardInputEvent(5, true);
	Sys_QueueMouseInputEvent(M_DELTAY, 2);
	Sys_SetJoystickAxis(JOYAXIS_UP, 90);
	Sys_ClearInputQueues();
	EXPECT_EQ(Sys_PollKeyboardInputEvents(), 0);
	Sys_EndKeyboardInputEvents();
	EXPECT_TRUE(TakeMouse().empty());
	EXPECT_EQ(Sys_GetJoystickAxisState(JOYAXIS_UP), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
