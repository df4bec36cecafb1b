// The generator's side of shared input (retained UI, native sources), late look, the latency flash
// and the development probes.

#include <cmath>
#include <cstring>

#include "engine/input/KeyInput.h"
#include "engine/net/usercmd/UsercmdGenFixture.h"
#include "support/ScriptedNativeInput.h"
#include "ui/retained/RetainedUI.h"
#include "vr/VRSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const int KEY_W = 'w';
const int KEY_A = 'a';

// Its answers come from the three flags below, which are independent: the late look test sets just
// active, while the focus test sets just valid and focused.
class FakeVRSystem : public kaVRSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	bool IsActive() const override { return active; }
	void GetFrameState(vrFrameState_s &state) const override {
		state = vrFrameState_s{};
		state.valid = valid;
		state.focused = focused;
	}
	bool GetUsercmdInput(float, float, vrUsercmdInput_s &input) override {
		input = vrUsercmdInput_s{};
		return false;
	}

	bool active = false;
	bool valid = false;
	bool focused = false;
};

class UsercmdHooksTest : public UsercmdGenFixture {
protected:
	// The base fixture is set up first and torn down last. The process-wide pointers are saved
	// here before a test can replace them.
	void SetUp() override {
		UsercmdGenFixture::SetUp();
		kaKeyInput::Init();
		savedVR = vrSystem;
		savedProcessTicks = localUsercmdGen.clockTicks;
		// The latency flash functions take no generator argument, so the process-wide generator
		// needs the test clock as well as the one under test. A lambda without captures is
		// required because clockTicks is a plain function pointer.
		localUsercmdGen.clockTicks = [] { return clockTicks; };
		Set("com_maxfps", "0");
		// The frame clocks are process-wide: start each test from a taken frame.
		double look;
		double flash;
		Usercmd_TakeFrameInputClocks(look, flash);
		Usercmd_ConsumeLatencyFlash();
	}
	// An ASSERT that fails returns early from the test body, but TearDown still runs, so the
	// process-wide hooks are put back here whatever the test had reached.
	void TearDown() override {
		RetainedUI_OpenQuery() = nullptr;
		vrSystem = savedVR;
		localUsercmdGen.clockTicks = savedProcessTicks;
		kaKeyInput::Shutdown();
		UsercmdGenFixture::TearDown();
	}

	// A generator that has completed one tic, with the view at yaw 30 and pitch 10.
	void StartWithOneTic() {
		// Late look needs the cvar on, an initialized generator and a finished command, and this
		// supplies all three. Index 0 of the view angles is pitch and index 1 is yaw; they are
		// written before the tic is sampled.
		Set("in_presentationView", "1");
		gen->Init();
		Access().ViewAngles()[0] = 10.0f;
		Access().ViewAngles()[1] = 30.0f;
		gen->UsercmdInterrupt();
	}

	// Holds `count` distinct sources on the key.
	void HoldSources(int count, int key, uint64_t firstSource = 1) {
		// Device 7, window 9 and kind 1 stay fixed, so the source number alone tells the holds
		// apart. A second call must pass a firstSource outside the earlier range, or its reports
		// are repeats of sources already held.
		for (int i = 0; i < count; i++) {
			gen->NativeInputSource(7, 9, firstSource + static_cast<uint64_t>(i), 1, key, true);
		}
	}

	// Replacing the generator drops its marks, button counts and view, but not cvars, queued input
	// or the UI and VR hooks, which callers reset themselves. The new one is not initialized and
	// needs its clocks set again. References to the old generator dangle afterwards.
	void FreshGenerator() {
		gen = std::make_unique<kaUsercmdGenLocal>();
		gen->milliseconds = [] { return clockMs; };
		gen->clockTicks = [] { return clockTicks; };
	}

	kaVRSystem *savedVR = nullptr;
	double (*savedProcessTicks)() = nullptr;
};

// ---- retained UI and native input ----

TEST_F(UsercmdHooksTest, KeyHeldWhileRetainedUIOpensIsIgnoredAfterItClosesUntilPressedAgain) {
	keys[KEY_W].usercmdAction = UB_FORWARD;
	gen->Init();
	// Two records of the key are kept: the key-input system's physical state and the generator's
	// own. Both are set, because RetainedInputChanged looks at the first to decide which keys to
	// mark.
	kaKeyInput::PreliminaryKeyEvent(KEY_W, true);
	gen->Key(KEY_W, true);
	ASSERT_TRUE(gen->ButtonState(UB_FORWARD));

	RetainedUI_OpenQuery() = [] { return true; };
	gen->RetainedInputChanged();
	EXPECT_FALSE(gen->ButtonState(UB_FORWARD));
	RetainedUI_OpenQuery() = nullptr;
	gen->RetainedInputChanged(); // the key is still down in the key-input system

	// A repeated down event while the mark stands must not restart the movement. The release below
	// lifts the mark, and the next press counts again.
	gen->Key(KEY_W, true);
	EXPECT_FALSE(gen->ButtonState(UB_FORWARD));
	EXPECT_FALSE(gen->KeyState(KEY_W));
	gen->Key(KEY_W, false);
	EXPECT_FALSE(Access().RetainedBlocked(KEY_W));
	gen->Key(KEY_W, true);
	EXPECT_TRUE(gen->ButtonState(UB_FORWARD));
}

// Held state is set directly through the access object, without events, so the test can compare
// what gets marked with what gets zeroed.
TEST_F(UsercmdHooksTest, ForgettingHeldInputMarksWhatWasHeldAndZeroesIt) {
	UsercmdGenTestAccess access = Access();
	Sys_SetJoystickAxis(JOYAXIS_LOOK_X, 40);
	Sys_SetJoystickAxis(JOYAXIS_FORWARD, -11); // resting within the dead zone
	// This axis selects which stick turns the view instead of being a deflection, so even at 127
	// it is expected to stay unmarked, unlike the look axis at 40.
	Sys_SetJoystickAxis(JOYAXIS_DEDICATED_LOOK, 127);
	access.SetCmdButtonState(UB_ATTACK, true);
	access.SetButtonCount(UB_ATTACK, 1);
	access.SetMouseCounts(12, -3);
	access.ViewAngles()[0] = 5.0f;
	access.ViewAngles()[1] = 45.0f;

	gen->RetainedInputChanged();

	// The mark is derived from the same button state that is then cleared, so marking has to
	// happen before zeroing; in the other order nothing would look held.
	EXPECT_TRUE(access.ActionBlocked(UB_ATTACK));
	EXPECT_FALSE(access.ActionBlocked(UB_FORWARD));
	EXPECT_TRUE(access.AxisBlocked(JOYAXIS_LOOK_X));
	EXPECT_FALSE(access.AxisBlocked(JOYAXIS_FORWARD));
	EXPECT_FALSE(access.AxisBlocked(JOYAXIS_DEDICATED_LOOK));
	EXPECT_FALSE(access.CmdButtonState(UB_ATTACK));
	EXPECT_EQ(access.ButtonCount(UB_ATTACK), 0);
	EXPECT_EQ(access.MouseDx(), 0);
	EXPECT_EQ(access.MouseDy(), 0);
	// The view itself is kept.
	EXPECT_EQ(access.ViewAngles()[1], 45.0f);
}

// Constructing the scripted driver is enough to put it in effect; nothing passes it to the
// generator. The first call, with inhibited still at its default, shows that a held key alone does
// not earn a mark.
TEST_F(UsercmdHooksTest, NativeTakeoverBlocksHeldKeysOnlyWhileNativeInputIsInhibited) {
	UsercmdGenTestAccess access = Access();
	ScriptedNativeInput driver;
	kaKeyInput::PreliminaryKeyEvent(KEY_A, true);

	gen->NativeInputChanged();
	EXPECT_FALSE(access.NativeBlocked(KEY_A));

	driver.inhibited = true;
	access.SetCmdButtonState(UB_ZOOM, true);
	gen->NativeInputChanged();
	EXPECT_TRUE(access.NativeBlocked(KEY_A));
	EXPECT_TRUE(access.ActionBlocked(UB_ZOOM));
	EXPECT_FALSE(access.NativeBlocked(KEY_W));

	// Already-blocked keys stay blocked after they are released.
	kaKeyInput::PreliminaryKeyEvent(KEY_A, false);
	gen->NativeInputChanged();
	EXPECT_TRUE(access.NativeBlocked(KEY_A));
	EXPECT_TRUE(gen->NativeKeyBlocked(KEY_A));
}

TEST_F(UsercmdHooksTest, RetainedMarksClearOnReleaseWhileNativeAndOverflowMarksAreSticky) {
	UsercmdGenTestAccess access = Access();
	gen->Init();
	{
		// The driver lives just for this block. The native mark on KEY_A has to outlast it, as the
		// last checks show.
		ScriptedNativeInput driver;
		driver.inhibited = true;
		kaKeyInput::PreliminaryKeyEvent(KEY_A, true);
		gen->NativeInputChanged();
	}
	kaKeyInput::PreliminaryKeyEvent(KEY_W, true);
	gen->RetainedInputChanged();
	ASSERT_TRUE(access.RetainedBlocked(KEY_W));
	// This release reaches the generator but not the key-input system, where KEY_W is still down.
	// That is why the next RetainedInputChanged marks the key again.
	gen->Key(KEY_W, false);
	EXPECT_FALSE(access.RetainedBlocked(KEY_W));
	gen->RetainedInputChanged();
	ASSERT_TRUE(access.RetainedBlocked(KEY_W));

	gen->NativeInputSource(0, 9, 1, 1, KEY_W, true); // a report without a device
	ASSERT_TRUE(access.HeldSourceOverflow());
	gen->Key(KEY_A, false);
	// Clear drops the retained mark although KEY_W is still physically down. The native mark
	// survives both the release of KEY_A and Clear, and so does the overflow mark.
	gen->Clear();
	EXPECT_FALSE(access.RetainedBlocked(KEY_W));
	EXPECT_TRUE(access.NativeBlocked(KEY_A));
	EXPECT_TRUE(access.HeldSourceOverflow());
}

TEST_F(UsercmdHooksTest, The513thHeldNativeSourceOverflowsAndKeysNoLongerReachTheButtons) {
	keys[KEY_W].usercmdAction = UB_FORWARD;
	gen->Init();
	// Sources 1 to 512 fill the table exactly, which is still within the limit. At this point just
	// the key they hold is blocked, and KEY_W is free.
	HoldSources(MAX_HELD_NATIVE_SOURCES, KEY_A);
	EXPECT_FALSE(Access().HeldSourceOverflow());
	EXPECT_TRUE(gen->NativeKeyBlocked(KEY_A));
	EXPECT_FALSE(gen->NativeKeyBlocked(KEY_W));

	// Source 100000 lies outside 1 to 512, so it asks for a new slot instead of repeating a hold.
	// Once that fails, even KEY_W, which no source holds, is kept from the buttons.
	HoldSources(1, KEY_A, 100000);
	EXPECT_TRUE(Access().HeldSourceOverflow());
	gen->Key(KEY_W, true);
	EXPECT_FALSE(gen->ButtonState(UB_FORWARD));
	EXPECT_FALSE(gen->KeyState(KEY_W));
}

TEST_F(UsercmdHooksTest, MalformedOrInconsistentSourceReportsSetTheOverflowMark) {
	struct Case {
		const char *what;
		uint64_t device, window;
		uint32_t kind;
		int key;
	};
	// Each row spoils one field of an otherwise valid report (device 7, window 9, kind 1, KEY_A),
	// so a failure points at that field.
	const Case cases[] = {
	    {"no device", 0, 9, 1, KEY_A},       {"no window", 7, 0, 1, KEY_A}, {"no kind", 7, 9, 0, KEY_A},
	    {"key 0", 7, 9, 1, 0},               {"key 254", 7, 9, 1, 254},     {"negative key", 7, 9, 1, -1},
	};
	for (const Case &c : cases) {
		// The overflow mark is sticky, so a shared generator would let every row after the first
		// pass without testing anything.
		kaUsercmdGenLocal fresh;
		UsercmdGenTestAccess access(fresh);
		fresh.NativeInputSource(c.device, c.window, 1, c.kind, c.key, true);
		EXPECT_TRUE(access.HeldSourceOverflow()) << c.what;
	}

	// A held source reporting another key is inconsistent.
	gen->NativeInputSource(7, 9, 1, 1, KEY_A, true);
	gen->NativeInputSource(7, 9, 1, 1, KEY_A, true); // repeated hold: fine
	EXPECT_FALSE(Access().HeldSourceOverflow());
	gen->NativeInputSource(7, 9, 1, 1, KEY_W, true);
	EXPECT_TRUE(Access().HeldSourceOverflow());
}

TEST_F(UsercmdHooksTest, ReleasedSourcesFreeTheirSlotAndUnknownReleasesAreIgnored) {
	// A release for a source that is not held must neither take a slot nor count as inconsistent.
	gen->NativeInputSource(7, 9, 1, 1, KEY_W, false);
	gen->NativeInputSource(7, 9, 1, 1, KEY_A, true);
	gen->NativeInputSource(7, 9, 1, 1, KEY_A, false);
	EXPECT_FALSE(gen->HeldByNativeSource(KEY_A));
	// The same source now translates to another key: not an inconsistency.
	gen->NativeInputSource(7, 9, 1, 1, KEY_W, true);
	EXPECT_FALSE(Access().HeldSourceOverflow());
	EXPECT_TRUE(gen->HeldByNativeSource(KEY_W));
	// Every slot is reusable once released.
	gen->NativeInputSource(7, 9, 1, 1, KEY_W, false);
	// This needs all 512 slots. If either release above had left its slot occupied, the last of
	// these holds would overflow.
	HoldSources(MAX_HELD_NATIVE_SOURCES, KEY_A, 50);
	EXPECT_FALSE(Access().HeldSourceOverflow());
}

// The key-up goes out when the released source belongs to the current device and window and no
// other source still holds the key. The key-input system is read afterwards to see whether it
// arrived.
TEST_F(UsercmdHooksTest, ReleasingTheLastCurrentSourceSendsAPreliminaryKeyUp) {
	struct Case {
		const char *what;
		bool current;
		bool secondSource;
		bool keyUpSent;
	};
	const Case cases[] = {
	    {"current, sole holder", true, false, true},
	    {"not current", false, false, false},
	    {"another source still holds it", true, true, false},
	};
	for (const Case &c : cases) {
		kaUsercmdGenLocal fresh;
		ScriptedNativeInput driver;
		// The source reports device 7, so naming device 8 as current makes it a source that is no
		// longer current.
		driver.currentDevice = c.current ? 7 : 8;
		driver.currentWindow = 9;
		// The key must be down beforehand, otherwise a missing key-up could not be told from one
		// that was sent.
		kaKeyInput::PreliminaryKeyEvent(KEY_A, true);
		fresh.NativeInputSource(7, 9, 1, 1, KEY_A, true);
		if (c.secondSource) {
			fresh.NativeInputSource(7, 9, 2, 1, KEY_A, true);
		}
		fresh.NativeInputSource(7, 9, 1, 1, KEY_A, false);
		EXPECT_EQ(!kaKeyInput::IsDown(KEY_A), c.keyUpSent) << c.what;
	}
}

// ---- latency flash and frame clocks ----

TEST_F(UsercmdHooksTest, FrameClocksAreTakenOncePerFrame) {
	clockTicks = 5000.0;
	Usercmd_ArmLatencyFlash();
	EXPECT_TRUE(Usercmd_ConsumeLatencyFlash());
	EXPECT_FALSE(Usercmd_ConsumeLatencyFlash());
	clockTicks = 6000.0;
	// The flash is drawn at 6000, yet the value taken below is 5000: the frame reports when the
	// flash was armed, not when it was drawn.
	Usercmd_NoteLatencyFlashDrawn();

	StartWithOneTic();
	float yaw;
	float pitch;
	clockTicks = 7000.0;
	ASSERT_TRUE(gen->GetPresentationViewAngles(yaw, pitch));
	clockTicks = 8000.0;
	ASSERT_TRUE(gen->GetPresentationViewAngles(yaw, pitch)); // the frame's first sample counts

	double look = -1.0;
	double flash = -1.0;
	Usercmd_TakeFrameInputClocks(look, flash);
	EXPECT_EQ(look, 7000.0);
	EXPECT_EQ(flash, 5000.0);
	// Taking the clocks also empties them, so a second take reads 0 for both, meaning nothing was
	// noted since.
	Usercmd_TakeFrameInputClocks(look, flash);
	EXPECT_EQ(look, 0.0);
	EXPECT_EQ(flash, 0.0);
}

// Two keys share the attack action. The first press arms the flash and the check consumes it; the
// second key joins an attack already held, so it must not arm another.
TEST_F(UsercmdHooksTest, AnAttackPressArmsTheFlashOnlyWhenNotAlreadyHeld) {
	keys[KEY_W].usercmdAction = UB_ATTACK;
	keys[KEY_A].usercmdAction = UB_ATTACK;
	gen->Init();
	gen->Key(KEY_W, true);
	EXPECT_TRUE(Usercmd_ConsumeLatencyFlash());
	gen->Key(KEY_A, true);
	EXPECT_FALSE(Usercmd_ConsumeLatencyFlash());
}

// ---- late look ----

TEST_F(UsercmdHooksTest, LateLookStandsAsideWhenItCannotFollowTheTic) {
	struct Case {
		const char *what;
		void (*arrange)(kaUsercmdGenLocal &g);
	};
	// Static so that the lambda below can name it without a capture; arrange is a plain function
	// pointer and cannot hold one.
	static FakeVRSystem activeVR;
	activeVR.active = true;
	const Case cases[] = {
	    {"off", [](kaUsercmdGenLocal &) { Set("in_presentationView", "0"); }},
	    {"m_smooth 2", [](kaUsercmdGenLocal &) { Set("m_smooth", "2"); }},
	    {"m_filter 1", [](kaUsercmdGenLocal &) { Set("m_filter", "1"); }},
	    {"inhibited", [](kaUsercmdGenLocal &g) { g.InhibitUsercmd(1, true); }},
	    {"retained UI open", [](kaUsercmdGenLocal &) { RetainedUI_OpenQuery() = [] { return true; }; }},
	    {"not initialized", [](kaUsercmdGenLocal &g) { g.Shutdown(); }},
	    {"VR session", [](kaUsercmdGenLocal &) { vrSystem = &activeVR; }},
	    {"weapon wheel held",
	     [](kaUsercmdGenLocal &g) { UsercmdGenTestAccess(g).SetButtonCount(UB_WEAPONWHEEL, 1); }},
	    {"quick chat in the command",
	     [](kaUsercmdGenLocal &g) { UsercmdGenTestAccess(g).Current().buttons |= BUTTON_QUICK_CHAT; }},
	};
	// Every row starts from a state in which late look works, then arrange breaks one condition.
	// The smoothing cvars are reset here and in_presentationView inside StartWithOneTic, since a
	// new generator does not restore cvars.
	for (const Case &c : cases) {
		FreshGenerator();
		Set("m_smooth", "1");
		Set("m_filter", "0");
		StartWithOneTic();
		c.arrange(*gen);
		// Starting at -1 shows that a refusal writes zeros to both angles instead of leaving them
		// untouched.
		float yaw = -1.0f;
		float pitch = -1.0f;
		EXPECT_FALSE(gen->GetPresentationViewAngles(yaw, pitch)) << c.what;
		EXPECT_EQ(yaw, 0.0f) << c.what;
		EXPECT_EQ(pitch, 0.0f) << c.what;
		RetainedUI_OpenQuery() = nullptr;
		vrSystem = savedVR;
	}

	float yaw;
	float pitch;
	FreshGenerator();
	StartWithOneTic();
	{
		// Native inhibition cannot be a table row, because the driver has to stay alive during the
		// query. After the block the same generator answers again, so the refusal leaves nothing
		// behind.
		ScriptedNativeInput driver;
		driver.inhibited = true;
		EXPECT_FALSE(gen->GetPresentationViewAngles(yaw, pitch)) << "native input inhibited";
	}
	EXPECT_TRUE(gen->GetPresentationViewAngles(yaw, pitch));

	FreshGenerator();
	gen->Init();
	EXPECT_FALSE(gen->GetPresentationViewAngles(yaw, pitch)) << "no command yet";
}

TEST_F(UsercmdHooksTest, LateLookWithoutNewInputReturnsTheGeneratorsAngles) {
	StartWithOneTic();
	// Time passes, but no look key or stick is held, so the elapsed 10 ms must add nothing.
	clockMs += 10;
	float yaw = 0.0f;
	float pitch = 0.0f;
	ASSERT_TRUE(gen->GetPresentationViewAngles(yaw, pitch));
	EXPECT_FLOAT_EQ(yaw, 30.0f);
	EXPECT_FLOAT_EQ(pitch, 10.0f);
}

TEST_F(UsercmdHooksTest, LateLookTurnsByMouseCountsSinceTheTicAndLeavesThemForTheNext) {
	StartWithOneTic();
	Set("sensitivity", "5");
	Sys_QueueMouseInputEvent(M_DELTAX, 100);
	Sys_QueueMouseInputEvent(M_DELTAY, -20);
	float yaw;
	float pitch;
	ASSERT_TRUE(gen->GetPresentationViewAngles(yaw, pitch));
	// Moving right lowers yaw: 100 counts * 0.022 * 5 is 11 degrees, giving 19. The -20 vertical
	// counts take 2.2 from pitch, giving 7.8.
	EXPECT_NEAR(yaw, 30.0f - 100 * 0.022f * 5, 1e-4);
	EXPECT_NEAR(pitch, 10.0f - 20 * 0.022f * 5, 1e-4);
	// The query moves queued events into the generator's counts without using them up, so the next
	// tic still turns by them. The later queries rely on this too: they queue nothing new and work
	// on the same 100 and -20.
	EXPECT_EQ(Access().MouseDx(), 100);
	EXPECT_EQ(Access().MouseDy(), -20);

	// A spike beyond m_maxMouseDelta is not shown; neither is a strafing mouse.
	Set("m_maxMouseDelta", "50");
	ASSERT_TRUE(gen->GetPresentationViewAngles(yaw, pitch));
	EXPECT_FLOAT_EQ(yaw, 30.0f);
	Set("m_maxMouseDelta", "0");
	Access().SetButtonCount(UB_STRAFE, 1);
	ASSERT_TRUE(gen->GetPresentationViewAngles(yaw, pitch));
	EXPECT_FLOAT_EQ(yaw, 30.0f);
	EXPECT_FLOAT_EQ(pitch, 10.0f);
}

TEST_F(UsercmdHooksTest, LateLookAddsLookRatesForAtMostOneTic) {
	StartWithOneTic();
	Access().SetButtonCount(UB_LEFT, 1);
	// in_alwaysRun without _speed runs: the key turns at in_anglespeedkey times in_yawspeed.
	const float rate = 1.5f * 140.0f;
	float yaw;
	float pitch;
	clockMs += 5;
	ASSERT_TRUE(gen->GetPresentationViewAngles(yaw, pitch));
	EXPECT_NEAR(yaw, 30.0f + rate * 0.005f, 1e-4);
	// Now 505 ms after the tic, the time used is capped at 1/60 s, so 210 degrees a second adds
	// 3.5 and yaw is 33.5. The 1.05 degrees shown at 5 ms are not kept: each query starts again
	// from the tic's angles.
	clockMs += 500;
	ASSERT_TRUE(gen->GetPresentationViewAngles(yaw, pitch));
	EXPECT_NEAR(yaw, 30.0f + rate / 60.0f, 1e-4);
	EXPECT_FLOAT_EQ(pitch, 10.0f);
}

TEST_F(UsercmdHooksTest, LookRatesFollowHeldKeysAndTheLiveStick) {
	struct Case {
		const char *what;
		int buttons[2];
		// A row with fewer than three axes needs the -1 entry: the remaining entries are
		// zero-filled and would otherwise be applied as axis 0 with value 0. In buttons, 0 marks
		// an unused place.
		int axes[3][2]; // axis, value; axis -1 ends
		const char *cvar;
		const char *value;
		float yawRate, pitchRate;
	};
	// Positive yaw turns left and positive pitch looks down. With the dedicated look axis at 127
	// the look axes turn the view; without it the side and forward axes do. Sensitivity 10 yields
	// 560, four times the base rate of 140 and not ten times.
	const Case cases[] = {
	    {"nothing", {0, 0}, {{-1, 0}}, nullptr, nullptr, 0, 0},
	    {"_left", {UB_LEFT, 0}, {{-1, 0}}, nullptr, nullptr, 140, 0},
	    {"_right", {UB_RIGHT, 0}, {{-1, 0}}, nullptr, nullptr, -140, 0},
	    {"_left while strafing", {UB_LEFT, UB_STRAFE}, {{-1, 0}}, nullptr, nullptr, 0, 0},
	    {"_lookDown", {UB_LOOKDOWN, 0}, {{-1, 0}}, nullptr, nullptr, 0, 140},
	    {"_lookUp running", {UB_LOOKUP, 0}, {{-1, 0}}, "in_alwaysRun", "0", 0, -210},
	    {"look stick", {0, 0}, {{JOYAXIS_DEDICATED_LOOK, 127}, {JOYAXIS_LOOK_X, 127}, {JOYAXIS_LOOK_Y, -127}},
	     nullptr, nullptr, -140, -140},
	    {"look stick at sensitivity 10", {0, 0}, {{JOYAXIS_DEDICATED_LOOK, 127}, {JOYAXIS_LOOK_X, 127}, {-1, 0}},
	     "in_joystickLookSensitivity", "10", -560, 0},
	    {"single stick", {0, 0}, {{JOYAXIS_SIDE, 127}, {JOYAXIS_FORWARD, 127}, {-1, 0}}, nullptr, nullptr, -140,
	     -140},
	    {"single stick inverted", {0, 0}, {{JOYAXIS_FORWARD, 127}, {-1, 0}}, "in_joystickInvertLook", "1", 0, 140},
	    {"single stick while strafing", {UB_STRAFE, 0}, {{JOYAXIS_SIDE, 127}, {-1, 0}}, nullptr, nullptr, 0, 0},
	};
	for (const Case &c : cases) {
		// Axis values and cvars outlive a generator, so both are reset before each row; the row's
		// own cvar is applied after the defaults or it would be overwritten.
		Sys_ClearInputQueues();
		Set("in_alwaysRun", "1");
		Set("in_joystickLookSensitivity", "1");
		Set("in_joystickInvertLook", "0");
		FreshGenerator();
		if (c.cvar != nullptr) {
			Set(c.cvar, c.value);
		}
		for (int b : c.buttons) {
			if (b != 0) {
				Access().SetButtonCount(b, 1);
			}
		}
		for (const auto &axis : c.axes) {
			if (axis[0] < 0) {
				break;
			}
			Sys_SetJoystickAxis(axis[0], axis[1]);
		}
		float yawRate = -1.0f;
		float pitchRate = -1.0f;
		// The return value tells whether either rate is nonzero, and both rates are written even
		// when it is false.
		EXPECT_EQ(Access().LookRate(yawRate, pitchRate), c.yawRate != 0 || c.pitchRate != 0) << c.what;
		EXPECT_NEAR(yawRate, c.yawRate, 1e-3) << c.what;
		EXPECT_NEAR(pitchRate, c.pitchRate, 1e-3) << c.what;
	}

	// A blocked axis counts as centred.
	FreshGenerator();
	Sys_ClearInputQueues();
	Sys_SetJoystickAxis(JOYAXIS_SIDE, 127);
	// The mark belongs to the generator, so it is set after the new one is made. At 127 this axis
	// would otherwise turn the view at the full rate.
	Access().SetAxisBlocked(JOYAXIS_SIDE, true);
	float yawRate;
	float pitchRate;
	EXPECT_FALSE(Access().LookRate(yawRate, pitchRate));
}

// ---- probes ----

TEST_F(UsercmdHooksTest, ViewProbeDeliversCountsPerSecondCarryingTheFraction) {
	UsercmdGenTestAccess access = Access();
	Set("in_presentationViewProbe", "125");
	access.ApplyMouseProbe(); // starts the probe's clock
	EXPECT_EQ(access.MouseDx(), 0);

	// 125 counts a second over 20 ms is 2.5 counts. Whole counts are delivered and the half is
	// carried, so the steps are 2, 3, 2, 3.
	const int expected[] = {2, 5, 7, 10}; // 2.5 counts a tic, accumulated
	for (int total : expected) {
		clockMs += 20;
		access.ApplyMouseProbe();
		EXPECT_EQ(access.MouseDx(), total);
	}

	// Turning it off resets its clock: turning it on again starts afresh.
	Set("in_presentationViewProbe", "0");
	// The probe has to be run once while off, since that run is what resets its clock. Otherwise
	// the 1000 ms below would be delivered as -100 counts when it is turned on again.
	access.ApplyMouseProbe();
	clockMs += 1000;
	Set("in_presentationViewProbe", "-100");
	access.ApplyMouseProbe();
	EXPECT_EQ(access.MouseDx(), 10);
	clockMs += 30;
	access.ApplyMouseProbe();
	// -100 a second over 30 ms is -3 counts, taking the total from 10 to 7.
	EXPECT_EQ(access.MouseDx(), 7);

	// A wild rate after a long stall stays a bounded count.
	Set("in_presentationViewProbe", "1e30");
	// 1e30 a second over 100000 seconds is far beyond an int, and converting such a value
	// unbounded would be undefined behaviour. The check asks just for a positive total, not for a
	// particular limit.
	clockMs += 100000000;
	access.ApplyMouseProbe();
	EXPECT_GT(access.MouseDx(), 0);
}

TEST_F(UsercmdHooksTest, ButtonProbesHoldZoomAndAttack) {
	// With both probes off no button is added; the two cvars then contribute their bits
	// independently.
	EXPECT_EQ(Access().ProbeButtons(), 0);
	Set("in_presentationViewProbeZoom", "1");
	EXPECT_EQ(Access().ProbeButtons(), BUTTON_ZOOM);
	Set("in_presentationViewProbeAttack", "1");
	EXPECT_EQ(Access().ProbeButtons(), BUTTON_ZOOM | BUTTON_ATTACK);
}

TEST_F(UsercmdHooksTest, MovementProbeHoldsNamedButtonsAndWarnsOncePerUnknownWord) {
	UsercmdGenTestAccess access = Access();
	// The list mixes a comma, a tab and repeated spaces, and letter case differs from the names in
	// the warning, so separators and case must not matter. The unknown word appears twice.
	Set("in_movementProbe", "_Forward,_hook\tswim  _moveup swim");
	EXPECT_EQ(access.MovementProbeHeld(UB_FORWARD), 1);
	EXPECT_EQ(access.MovementProbeHeld(UB_HOOK), 1);
	EXPECT_EQ(access.MovementProbeHeld(UB_MOVEUP), 1);
	EXPECT_EQ(access.MovementProbeHeld(UB_BACK), 0);
	EXPECT_EQ(access.MovementProbeHeld(UB_ATTACK), 0);
	EXPECT_EQ(access.MovementProbeHeld(UB_IMPULSE127), 0);
	const char *warning =
	    "in_movementProbe: 'swim' is not one of _forward, _back, _moveLeft, _moveRight, _moveUp, _moveDown, _hook";
	// Six queries and two mentions of the word still give one warning, so the text is not reported
	// again on each query.
	ASSERT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	EXPECT_TRUE(Common().Warned(warning));

	Set("in_movementProbe", "swim");
	// A changed cvar value is read afresh: forward is no longer held and the same unknown word
	// warns once more. The second query adds no third warning.
	EXPECT_EQ(access.MovementProbeHeld(UB_FORWARD), 0);
	access.MovementProbeHeld(UB_BACK);
	EXPECT_EQ(Common().warnings.size(), 2u) << Common().WarningLines();
}

// ---- VR ----

TEST_F(UsercmdHooksTest, VRInputFocusNeedsARealSessionWithFocus) {
	// Focus takes both a valid frame state and the focused flag. The fake's active flag stays
	// false throughout, so the row expecting true shows that it is not required.
	FakeVRSystem fake;
	struct Case {
		kaVRSystem *system;
		bool valid, focused, expected;
	};
	const Case cases[] = {
	    {nullptr, false, false, false}, {&vrSystemNull, false, false, false}, {&fake, true, true, true},
	    {&fake, true, false, false},    {&fake, false, true, false},
	};
	for (const Case &c : cases) {
		fake.valid = c.valid;
		fake.focused = c.focused;
		vrSystem = c.system;
		EXPECT_EQ(VR_HasInputFocus(), c.expected);
	}
	// The fake is local and is destroyed when the body returns, before TearDown runs, so the
	// pointer is restored here first.
	vrSystem = savedVR;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
