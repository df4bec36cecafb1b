// The user-command generator: action names, commands built from held input, the tic ring.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/CommonLocal.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/input/KeyInput.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGenFixture.h"
#include "lib/text/CmdArgs.h"
#include "support/NullSession.h"
#include "support/ScriptedNativeInput.h"
#include "ui/retained/RetainedUI.h"
#include "vr/VRSystem.h"

// Declared at global scope; inside the namespace below these lines would name different variables.
extern kaCVar ui_radialOwner;
extern kaCVar ui_radialCancel;

namespace VELMOR_FILE_SCOPE {

namespace {

std::vector<int> scrolls;

void ScoreboardScroll_f(const kaCmdArgs &args) {
	scrolls.push_back(std::atoi(args.Argv(1)));
}

class MapSession : public NullSession {
public:
	const char *GetCurrentMapName() override { return mapName; }
	// Tests change this to stand for another map, with an empty name for no map loaded.
	const char *mapName = "maps/test";
};

// A full turn is 65536 steps: round first, then keep the low 16 bits and read them as signed. 270
// degrees gives 49152, stored as -16384, and 720.5 gives 131163, which wraps to 91.
int16_t Expected16(double angle) {
	return static_cast<int16_t>(static_cast<uint16_t>(std::llround(angle * 65536.0 / 360.0) & 0xFFFF));
}

class UsercmdGenTest : public UsercmdGenFixture {
protected:
	void SetUp() override {
		UsercmdGenFixture::SetUp();
		kaKeyInput::Init();
		Set("com_maxfps", "0");
		// The tic number, session and generator pointer belong to the whole process, so they are
		// saved here and put back in TearDown.
		savedTic = com_ticNumber.load();
		com_ticNumber.store(0);
		savedSession = session;
		// Bindings learn their actions from the process's generator.
		savedUsercmdGen = usercmdGen;
		usercmdGen = &localUsercmdGen;
		scrolls.clear();
		cmdSystem->AddCommand("scoreboardScroll", ScoreboardScroll_f, CMD_FL_SYSTEM, "test");
	}
	void TearDown() override {
		// Done here and not in the tests, so a test that stops at a failed ASSERT does not leave
		// the next one with an open UI or an active client.
		RetainedUI_OpenQuery() = nullptr;
		kaAsyncNetwork::client.active = false;
		session = savedSession;
		usercmdGen = savedUsercmdGen;
		com_ticNumber.store(savedTic);
		// Key input goes down before the base fixture, the reverse of SetUp.
		kaKeyInput::Shutdown();
		UsercmdGenFixture::TearDown();
	}

	// Samples one tic the way the tic thread does and returns what the ring holds for it.
	usercmd_t Tic() {
		// The ring is read before the tic number moves on. Events queued with Press are taken up
		// only here, so a press has no effect until the next Tic.
		gen->UsercmdInterrupt();
		const int tic = com_ticNumber.load();
		const usercmd_t stored = gen->TicCmd(tic);
		com_ticNumber.store(tic + 1);
		return stored;
	}
	void Press(int key, bool down = true) { Sys_QueueKeyboardInputEvent(key, down); }
	void Release(int key) { Press(key, false); }
	// Binds and presses a key for the action name, and returns the key.
	int Hold(const char *action) {
		// A key of its own for each call, so two actions held together do not replace each other's
		// binding.
		const int key = NextKey();
		kaKeyInput::SetBinding(key, action);
		Press(key);
		return key;
	}
	int NextKey() { return nextKey++; }
	std::vector<int> TakeScrolls() {
		// A scroll first sits in the command buffer as text; it reaches the list only when the
		// buffer runs.
		cmdSystem->ExecuteCommandBuffer();
		std::vector<int> taken;
		taken.swap(scrolls);
		return taken;
	}

	int savedTic = 0;
	kaSession *savedSession = nullptr;
	kaUsercmdGen *savedUsercmdGen = nullptr;
	// Counts on through a whole test, even when the test replaces its generator, so later cases do
	// not meet the bindings of earlier ones.
	int nextKey = 'a';
};

TEST_F(UsercmdGenTest, AFreshGeneratorHasNoCommandBeforeItsFirstTic) {
	// SetUp starts the clock at 1000, so -1 cannot be mistaken for a real reading.
	EXPECT_EQ(Access().LastCommandClock(), -1);
}

TEST_F(UsercmdGenTest, NamesResolveToActionsAndImpulses) {
	struct Case {
		const char *name;
		int action;
		int impulse;
	};
	// Action 0 and impulse -1 mean no match. Impulse n is action 28 + n, so 5 gives 33 and 127
	// gives 155. Case, a leading underscore and leading zeros do not matter, but the digits must
	// fill the rest of the name and stay at 127 or below, and a very long number must not wrap
	// into range.
	const Case cases[] = {
	    {"_moveUp", 1, -1},       {"_MOVERIGHT", 11, -1},   {"_attack", 20, -1},    {"_zoom", 22, -1},
	    {"_altattack", 22, -1},   {"_ingameStats", 17, -1}, {"_voiceChat", 18, -1}, {"_tourney", 19, -1},
	    {"_button0", 12, -1},     {"_button7", 19, -1},     {"_hook", 27, -1},      {"_quickChat", 26, -1},
	    {"_impulse0", 28, 0},     {"_impulse63", 91, 63},   {"_impulse64", 92, 64}, {"impulse127", 155, 127},
	    {"IMPULSE_5", 33, 5},     {"Impulse007", 35, 7},    {"impulse128", 0, -1},  {"impulse1a", 0, -1},
	    {"impulse", 0, -1},       {"impulse_", 0, -1},      {"impulse-1", 0, -1},   {"impulse 5", 0, -1},
	    {"impulse99999999999999", 0, -1}, {"+attack", 0, -1}, {"", 0, -1},          {"_impulse", 0, -1},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(gen->CommandStringUsercmdData(c.name), c.action) << c.name;
		EXPECT_EQ(gen->ResolveImpulseCommand(c.name), c.impulse) << c.name;
	}
	EXPECT_EQ(gen->CommandStringUsercmdData(nullptr), 0);
	EXPECT_EQ(gen->ResolveImpulseCommand(nullptr), -1);
}

TEST_F(UsercmdGenTest, TheCommandTableHasNinetyFiveNamedRowsAndAClosingRow) {
	EXPECT_EQ(gen->GetNumUserCommands(), 96);
	// Index 95 is the closing row, whose name is empty. Indexes outside the table give the same
	// empty string and not a null pointer.
	for (const int index : {95, 96, -1, 100000}) {
		EXPECT_STREQ(gen->GetUserCommandName(index), "") << index;
	}
	EXPECT_STREQ(gen->GetUserCommandName(0), "_moveUp");
	EXPECT_STREQ(gen->GetUserCommandName(94), "_impulse63");
	for (int i = 0; i < 95; i++) {
		// Each listed name must resolve, so the table and the lookup cannot drift apart.
		EXPECT_NE(gen->CommandStringUsercmdData(gen->GetUserCommandName(i)), 0) << i;
	}
}

TEST_F(UsercmdGenTest, HeldButtonsBecomeButtonBitsAndMoves) {
	struct Case {
		std::vector<const char *> held;
		int buttons;
		int forward, right, up;
	};
	// in_alwaysRun and in_freeLook are on: their bits mean "the button does not reverse them".
	const int base = BUTTON_RUN | BUTTON_MLOOK;
	// _speed and _mlook clear their bits because the defaults are on. _right turns the view unless
	// _strafe is held, when it becomes a side move; together with _moveRight it still gives 127,
	// not 254.
	const Case cases[] = {
	    {{}, base, 0, 0, 0},
	    {{"_forward"}, base, 127, 0, 0},
	    {{"_forward", "_back"}, base, 0, 0, 0},
	    {{"_back"}, base, -127, 0, 0},
	    {{"_moveLeft"}, base, 0, -127, 0},
	    {{"_right"}, base, 0, 0, 0},
	    {{"_strafe", "_right", "_moveRight"}, base | BUTTON_STRAFE, 0, 127, 0},
	    {{"_strafe", "_left"}, base | BUTTON_STRAFE, 0, -127, 0},
	    {{"_moveUp"}, base, 0, 0, 127},
	    {{"_attack"}, base | BUTTON_ATTACK, 0, 0, 0},
	    {{"_button0"}, base | BUTTON_ATTACK, 0, 0, 0},
	    {{"_ingameStats"}, base | BUTTON_5, 0, 0, 0},
	    {{"_speed"}, BUTTON_MLOOK, 0, 0, 0},
	    {{"_mlook"}, BUTTON_RUN, 0, 0, 0},
	    {{"_showScores"}, base | BUTTON_SCORES, 0, 0, 0},
	    {{"_impulse19"}, base | BUTTON_SCORES, 0, 0, 0},
	    {{"_weaponWheel"}, base | BUTTON_WEAPON_WHEEL, 0, 0, 0},
	    {{"_quickChat"}, base | BUTTON_QUICK_CHAT, 0, 0, 0},
	    {{"_hook"}, base | BUTTON_HOOK, 0, 0, 0},
	    {{"_zoom"}, base | BUTTON_ZOOM, 0, 0, 0},
	};
	for (const Case &c : cases) {
		// A new generator for each row, so buttons held in the last row are not still counted.
		gen = std::make_unique<kaUsercmdGenLocal>();
		gen->milliseconds = [] { return clockMs; };
		gen->Init();
		for (const char *action : c.held) {
			Hold(action);
		}
		const usercmd_t cmd = Tic();
		const std::string label = c.held.empty() ? "nothing" : c.held[0];
		EXPECT_EQ(cmd.buttons, c.buttons) << label;
		EXPECT_EQ(cmd.forwardmove, c.forward) << label;
		EXPECT_EQ(cmd.rightmove, c.right) << label;
		EXPECT_EQ(cmd.upmove, c.up) << label;
	}
}

TEST_F(UsercmdGenTest, AnImpulseStaysUntilTheNextFlipsTheFlag) {
	gen->Init();
	const int five = NextKey();
	const int seven = NextKey();
	kaKeyInput::SetBinding(five, "_impulse5");
	kaKeyInput::SetBinding(seven, "impulse7");
	struct Step {
		int key; // 0: nothing this tic
		bool down;
		int impulse;
		int flags;
	};
	// The flag flips with each press, so pressing impulse 5 a second time can be told from holding
	// it: the impulse stays 5 while flags goes from 1 to 0. A release changes neither.
	const Step steps[] = {
	    {0, false, 0, 0},    {five, true, 5, 1}, {five, false, 5, 1}, {0, false, 5, 1},
	    {five, true, 5, 0},  {five, false, 5, 0}, {seven, true, 7, 1}, {0, false, 7, 1},
	};
	int tic = 0;
	for (const Step &step : steps) {
		if (step.key != 0) {
			Press(step.key, step.down);
		}
		const usercmd_t cmd = Tic();
		EXPECT_EQ(cmd.impulse, step.impulse) << "tic " << tic;
		EXPECT_EQ(cmd.flags, step.flags) << "tic " << tic;
		tic++;
	}
}

TEST_F(UsercmdGenTest, PressesWhileInhibitedCountWithoutImpulses) {
	gen->Init();
	const int key = Hold("_impulse5");
	Hold("_forward");
	// Inhibiting stops input from reaching the command but not the key tracking, so the two button
	// states below are set while the command stays at its defaults.
	gen->InhibitUsercmd(1, true);
	usercmd_t cmd = Tic();
	EXPECT_TRUE(gen->ButtonState(UB_IMPULSE0 + 5));
	EXPECT_TRUE(gen->ButtonState(UB_FORWARD));
	EXPECT_EQ(cmd.impulse, 0);
	EXPECT_EQ(cmd.flags, 0);
	// Nothing is sampled: the command carries only the defaults.
	EXPECT_EQ(cmd.buttons, BUTTON_RUN | BUTTON_MLOOK);
	EXPECT_EQ(cmd.forwardmove, 0);

	// The release is tracked during the inhibit too; otherwise the button would be stuck when it
	// ends.
	Release(key);
	Tic();
	EXPECT_FALSE(gen->ButtonState(UB_IMPULSE0 + 5));

	gen->InhibitUsercmd(1, false);
	// The earlier press is not delivered late, so the impulse needs a new one. _forward was held
	// all along and works again at once.
	Press(key);
	cmd = Tic();
	EXPECT_EQ(cmd.impulse, 5);
	EXPECT_EQ(cmd.flags, 1);
	EXPECT_EQ(cmd.forwardmove, 127);
}

TEST_F(UsercmdGenTest, RunTogglesOnlyInMultiplayer) {
	Set("in_alwaysRun", "0");
	Set("in_toggleRun", "1");
	Set("in_runDefaultMigrated", "1");
	for (const bool multiplayer : {false, true}) {
		gen = std::make_unique<kaUsercmdGenLocal>();
		gen->milliseconds = [] { return clockMs; };
		// This flag stands for multiplayer. TearDown clears it, so the second pass does not leak
		// into other tests.
		kaAsyncNetwork::client.active = multiplayer;
		gen->Init();
		const int key = Hold("_speed");
		EXPECT_NE(Tic().buttons & BUTTON_RUN, 0) << multiplayer;
		Release(key);
		// Single player follows the button; multiplayer keeps running until the next press.
		EXPECT_EQ((Tic().buttons & BUTTON_RUN) != 0, multiplayer) << multiplayer;
		// In multiplayer this second press turns running off, and in single player releasing the
		// key does, so both end without the bit.
		Press(key);
		Tic();
		Release(key);
		EXPECT_EQ(Tic().buttons & BUTTON_RUN, 0) << multiplayer;
	}
}

TEST_F(UsercmdGenTest, QuickChatLeavesTheZoomToggleAndShowsTheRawZoomButton) {
	Set("in_toggleZoom", "1");
	gen->Init();
	const int zoom = Hold("_zoom");
	EXPECT_NE(Tic().buttons & BUTTON_ZOOM, 0);
	Release(zoom);
	EXPECT_NE(Tic().buttons & BUTTON_ZOOM, 0) << "toggled on";
	Press(zoom);
	Tic();
	Release(zoom);
	EXPECT_EQ(Tic().buttons & BUTTON_ZOOM, 0) << "toggled off";

	// The toggle is off at this point. While quick chat is held, the zoom bit follows the key
	// directly and goes away with it.
	const int chat = Hold("_quickChat");
	EXPECT_EQ(Tic().buttons & (BUTTON_ZOOM | BUTTON_QUICK_CHAT), BUTTON_QUICK_CHAT);
	Press(zoom);
	EXPECT_NE(Tic().buttons & BUTTON_ZOOM, 0) << "raw zoom while quick chat is held";
	Release(zoom);
	EXPECT_EQ(Tic().buttons & BUTTON_ZOOM, 0);
	Release(chat);
	// The zoom press under quick chat did not flip the toggle.
	EXPECT_EQ(Tic().buttons & BUTTON_ZOOM, 0);
}

TEST_F(UsercmdGenTest, SelectorPressesCloseAToggledZoom) {
	Set("in_toggleZoom", "1");
	gen->Init();
	const int zoom = Hold("_zoom");
	Tic();
	Release(zoom);
	// Zoom must be on after the release, or the last check would pass without anything having been
	// closed.
	ASSERT_NE(Tic().buttons & BUTTON_ZOOM, 0);
	Hold("_impulse3");
	EXPECT_EQ(Tic().buttons & BUTTON_ZOOM, 0);
}

TEST_F(UsercmdGenTest, PitchMovesAtMostNinetyDegreesInATic) {
	// At 60 tics a second this asks for more than 1600 degrees a tic, far over the limit in both
	// directions.
	Set("in_pitchspeed", "100000");
	struct Case {
		const char *action;
		float limited;
	};
	for (const Case &c : {Case{"_lookDown", 90.0f}, Case{"_lookUp", -90.0f}}) {
		gen = std::make_unique<kaUsercmdGenLocal>();
		gen->milliseconds = [] { return clockMs; };
		gen->Init();
		Hold(c.action);
		usercmd_t cmd = Tic();
		EXPECT_FLOAT_EQ(Access().ViewAngles()[0], c.limited) << c.action;
		EXPECT_EQ(cmd.angles[0], Expected16(c.limited)) << c.action;
		Tic();
		// The limit is on the change within one tic, not on the pitch itself, so a second tic
		// reaches 180 or -180 degrees.
		EXPECT_FLOAT_EQ(Access().ViewAngles()[0], 2 * c.limited) << c.action;
	}
}

TEST_F(UsercmdGenTest, StoredAnglesAreRoundedThenWrappedToSixteenBits) {
	gen->Init();
	gen->InhibitUsercmd(0, true); // the angles go into the command untouched
	const struct {
		float angle;
		int16_t stored;
	} fixed[] = {{0.0f, 0}, {90.0f, 16384}, {180.0f, -32768}, {-180.0f, -32768}, {270.0f, -16384},
	             {360.0f, 0}, {-90.0f, -16384}, {720.5f, 91}, {1e7f, Expected16(1e7)}};
	for (const auto &f : fixed) {
		Access().ViewAngles()[1] = f.angle;
		Access().MakeCurrent();
		EXPECT_EQ(Access().Current().angles[1], f.stored) << f.angle;
	}

	// A fixed seed keeps failures repeatable. The range covers more than five turns each way, so
	// negative angles and repeated wrapping are both met.
	std::mt19937 random(20240611);
	std::uniform_real_distribution<float> angles(-2000.0f, 2000.0f);
	for (int i = 0; i < 2000; i++) {
		float *view = Access().ViewAngles();
		for (int a = 0; a < 3; a++) {
			view[a] = angles(random);
		}
		Access().MakeCurrent();
		for (int a = 0; a < 3; a++) {
			ASSERT_EQ(Access().Current().angles[a], Expected16(view[a])) << view[a];
		}
	}
}

TEST_F(UsercmdGenTest, TheRingHoldsSequenceTicPlusOneAndRefusesTicsNotYetSampled) {
	gen->Init();
	// 70 tics go through more than 64 slots, so the oldest commands are overwritten. The loop
	// below looks at tics 1006 to 1069, which must hold sequences 1007 to 1070.
	com_ticNumber.store(1000);
	for (int i = 0; i < 70; i++) {
		Tic();
	}
	const int now = com_ticNumber.load();
	for (int tic = now - 64; tic < now; tic++) {
		EXPECT_EQ(gen->TicCmd(tic).sequence, tic + 1) << tic;
	}
	// One tic past the current number is still answered; two past it is an error.
	EXPECT_NO_THROW(gen->TicCmd(now + 1));
	EXPECT_THROW(gen->TicCmd(now + 2), kaException);
	ASSERT_FALSE(Common().errors.empty());
	EXPECT_EQ(Common().errors.back(), "kaUsercmdGenLocal::TicCmd ticNumber > com_ticNumber");
}

TEST_F(UsercmdGenTest, TheRunDefaultMigrationRunsOnce) {
	struct Case {
		const char *alwaysRun, *toggleRun, *migrated;
		bool message;
		bool alwaysRunAfter;
	};
	const Case cases[] = {
	    {"0", "0", "0", true, true},
	    {"1", "0", "0", false, true},
	    {"0", "1", "0", false, false},
	    {"0", "0", "1", false, false},
	};
	const std::string message = "Migrating legacy input config: restoring retail in_alwaysRun 1\n";
	for (const Case &c : cases) {
		Set("in_alwaysRun", c.alwaysRun);
		Set("in_toggleRun", c.toggleRun);
		Set("in_runDefaultMigrated", c.migrated);
		Common().Clear();
		// Init runs twice so that a message printed on each start would be counted twice and fail.
		gen->Init();
		gen->Init();
		const std::string out = Common().Output();
		size_t count = 0;
		for (size_t at = out.find(message); at != std::string::npos; at = out.find(message, at + 1)) {
			count++;
		}
		EXPECT_EQ(count, c.message ? 1u : 0u) << c.alwaysRun << c.toggleRun << c.migrated;
		EXPECT_EQ(cvarSystem->GetCVarBool("in_alwaysRun"), c.alwaysRunAfter);
		// The mark is set even when nothing had to be changed, so a later start does not migrate
		// settings the player chose since.
		EXPECT_TRUE(cvarSystem->GetCVarBool("in_runDefaultMigrated"));
	}
}

TEST_F(UsercmdGenTest, RadialSelectorsTakeTheirBackAndOwnButtons) {
	struct Case {
		int owner;
		const char *binding; // of the key pressed; the controller "Back" for key 200
		bool back;
		bool cancelled;
		int action; // the action the press holds, 0 none
	};
	// Owner 1 goes with the weapon wheel and owner 2 with quick chat. Pressing the owner's own
	// button, or Back while a selector is open, cancels and the press is swallowed; the other
	// selector's button works as usual.
	const Case cases[] = {
	    {1, "_attack", true, true, 0},     {0, "_attack", true, false, UB_ATTACK},
	    {1, "_weaponWheel", false, true, 0}, {2, "_weaponWheel", false, false, UB_WEAPONWHEEL},
	    {2, "_quickChat", false, true, 0},  {1, "_quickChat", false, false, UB_QUICKCHAT},
	};
	for (const Case &c : cases) {
		gen = std::make_unique<kaUsercmdGenLocal>();
		gen->milliseconds = [] { return clockMs; };
		gen->Init();
		ui_radialOwner.SetInteger(c.owner);
		ui_radialCancel.SetBool(false);
		const int key = c.back ? USERCMD_RADIAL_BACK_KEY : NextKey();
		kaKeyInput::SetBinding(key, c.binding);
		Press(key);
		Tic();
		const std::string label = std::to_string(c.owner) + c.binding;
		EXPECT_EQ(ui_radialCancel.GetBool(), c.cancelled) << label;
		EXPECT_EQ(Access().RetainedBlocked(key), c.cancelled) << label;
		EXPECT_EQ(gen->KeyState(key), !c.cancelled) << label;
		if (c.action != 0) {
			EXPECT_TRUE(gen->ButtonState(c.action)) << label;
		}
		// A swallowed press stays out until the key is let go, then the key works again.
		Release(key);
		Tic();
		EXPECT_FALSE(Access().RetainedBlocked(key)) << label;
		// With no owner the second press has nothing to cancel, so the same key must now get
		// through.
		ui_radialOwner.SetInteger(0);
		Press(key);
		Tic();
		EXPECT_TRUE(gen->KeyState(key)) << label;
	}
	ui_radialCancel.SetBool(false);
}

TEST_F(UsercmdGenTest, TheStickScrollsAHeldScoreboardWithRepeats) {
	ui_scoreboardScrolls.SetBool(true);
	struct Case {
		bool invert;
		int stick; // look y as pushed
		int direction;
	};
	// The third case pushes the stick the same way with inverted look and expects the same
	// direction: inversion applies to looking, not to scrolling.
	for (const Case &c : {Case{false, 100, 1}, Case{false, -100, -1}, Case{true, 100, 1}}) {
		gen = std::make_unique<kaUsercmdGenLocal>();
		gen->milliseconds = [] { return clockMs; };
		gen->Init();
		Set("in_joystickInvertLook", c.invert ? "1" : "0");
		Hold("_showScores");
		clockMs = 5000;
		std::vector<int> times;
		// Steps of 20 ms divide both repeat delays, so the expected times can be exact.
		for (int t = 0; t <= 800; t += 20) {
			clockMs = 5000 + t;
			Sys_SetJoystickAxis(JOYAXIS_DEDICATED_LOOK, 127);
			Sys_SetJoystickAxis(JOYAXIS_LOOK_Y, t <= 700 ? c.stick : 0);
			Tic();
			for (const int direction : TakeScrolls()) {
				EXPECT_EQ(direction, c.direction);
				times.push_back(t);
			}
			// The stick scrolls instead of looking.
			EXPECT_FLOAT_EQ(Access().ViewAngles()[0], 0.0f);
		}
		// The first scroll comes at once, the second after 400 ms and further ones every 120 ms.
		// The next would be due at 760, but the stick is let go after 700.
		EXPECT_EQ(times, (std::vector<int>{0, 400, 520, 640})) << c.stick << " invert " << c.invert;
	}
	Set("in_joystickInvertLook", "0");
	ui_scoreboardScrolls.SetBool(false);
}

TEST_F(UsercmdGenTest, SticksLookAndMove) {
	struct Case {
		const char *label;
		bool dedicated;
		const char *held; // or null
		int axis, value;
		float yaw; // after one tic; running (the default) scales key and stick look by 1.5
		int forward, right, up;
	};
	// 140 degrees a second over one 60 Hz tic is about 2.33 degrees, or 3.5 with the running
	// scale. The selector cursor row expects the unscaled value.
	const float look = 140.0f / 60.0f;
	const Case cases[] = {
	    {"look stick", true, nullptr, JOYAXIS_LOOK_X, 127, -look * 1.5f, 0, 0, 0},
	    {"move stick", true, nullptr, JOYAXIS_FORWARD, 100, 0.0f, 100, 0, 0},
	    {"one stick looks", false, nullptr, JOYAXIS_SIDE, 127, -look * 1.5f, 0, 0, 0},
	    {"one stick strafes", false, "_strafe", JOYAXIS_SIDE, 127, 0.0f, 0, 127, 0},
	    {"selector cursor", true, "_weaponWheel", JOYAXIS_LOOK_X, 127, -look, 0, 0, 0},
	    {"up axis", false, nullptr, JOYAXIS_UP, -50, 0.0f, 0, 0, -50},
	};
	for (const Case &c : cases) {
		gen = std::make_unique<kaUsercmdGenLocal>();
		gen->milliseconds = [] { return clockMs; };
		gen->Init();
		if (c.held != nullptr) {
			Hold(c.held);
		}
		// Tells the generator whether there is a second stick. Without one the side axis turns the
		// view, unless _strafe makes it a side move.
		Sys_SetJoystickAxis(JOYAXIS_DEDICATED_LOOK, c.dedicated ? 127 : 0);
		Sys_SetJoystickAxis(c.axis, c.value);
		const usercmd_t cmd = Tic();
		EXPECT_NEAR(Access().ViewAngles()[1], c.yaw, 1e-4f) << c.label;
		EXPECT_EQ(cmd.forwardmove, c.forward) << c.label;
		EXPECT_EQ(cmd.rightmove, c.right) << c.label;
		EXPECT_EQ(cmd.upmove, c.up) << c.label;
		// Axis values live in the platform layer and not in the generator, so they have to be
		// cleared before the next case.
		Sys_ClearInputQueues();
	}
}

TEST_F(UsercmdGenTest, ScrollsRaisedOnTheTicThreadWaitForTheMainThread) {
	const std::thread::id savedMain = com_mainThreadId.load();
	// Makes the test thread the main thread, so the thread started below counts as another one.
	com_mainThreadId.store(std::this_thread::get_id());
	ui_scoreboardScrolls.SetBool(true);
	gen->Init();
	Hold("_showScores");
	Sys_SetJoystickAxis(JOYAXIS_DEDICATED_LOOK, 127);
	Sys_SetJoystickAxis(JOYAXIS_LOOK_Y, 100);
	std::thread tic([this] { gen->UsercmdInterrupt(); });
	// Joined before anything is checked, so the test is about who runs the command and not about a
	// race.
	tic.join();
	EXPECT_TRUE(TakeScrolls().empty()) << "the command buffer is not touched off the main thread";
	// Asking for a command on the main thread hands over what the tic thread left waiting.
	gen->TicCmd(0);
	EXPECT_EQ(TakeScrolls(), std::vector<int>{1});
	ui_scoreboardScrolls.SetBool(false);
	com_mainThreadId.store(savedMain);
}

TEST_F(UsercmdGenTest, SelectorCVarsSetOnTheTicThreadWaitForTheMainThread) {
	const std::thread::id savedMain = com_mainThreadId.load();
	com_mainThreadId.store(std::this_thread::get_id());
	gen->Init();
	// With an owner set, the Back key pressed below asks for a cancel, which the tic thread may
	// only note down.
	ui_radialOwner.SetInteger(1);
	ui_radialCancel.SetBool(false);
	Press(USERCMD_RADIAL_BACK_KEY);
	std::thread tic([this] { gen->UsercmdInterrupt(); });
	tic.join();
	EXPECT_FALSE(ui_radialCancel.GetBool()) << "the cvar record is not touched off the main thread";
	// The noted cvar change is made here, on the main thread, even though the call only asks for a
	// command.
	gen->TicCmd(0);
	EXPECT_TRUE(ui_radialCancel.GetBool());
	ui_radialOwner.SetInteger(0);
	ui_radialCancel.SetBool(false);
	com_mainThreadId.store(savedMain);
}

TEST_F(UsercmdGenTest, WeaponCycleImpulsesScrollAHeldScoreboard) {
	gen->Init();
	const int next = NextKey();
	const int previous = NextKey();
	kaKeyInput::SetBinding(next, "_impulse14");
	kaKeyInput::SetBinding(previous, "_impulse15");
	Hold("_showScores");
	Tic();
	// The order matters: the pass without scrolling leaves impulse 15 behind, and the scrolling
	// pass must then not replace it.
	for (const bool scrolling : {false, true}) {
		ui_scoreboardScrolls.SetBool(scrolling);
		// Both keys go down and up within one tic, so the events must be handled one by one and in
		// order; comparing only the state at the end of the tic would miss them.
		Press(next);
		Release(next);
		Press(previous);
		Release(previous);
		const usercmd_t cmd = Tic();
		EXPECT_EQ(TakeScrolls(), scrolling ? (std::vector<int>{1, -1}) : std::vector<int>{}) << scrolling;
		// Scrolling leaves the impulse of the presses before.
		EXPECT_EQ(cmd.impulse, 15) << scrolling;
	}
	ui_scoreboardScrolls.SetBool(false);
}

TEST_F(UsercmdGenTest, MouseEventsReachTheTotalsAndTheLastButton) {
	gen->Init();
	const int wheelKey = USERCMD_WHEEL_UP_KEY;
	kaKeyInput::SetBinding(wheelKey, "_impulse8");
	// Too large for the command's 16 bits: the running total keeps 70000, while mx wraps to 4464.
	Sys_QueueMouseInputEvent(M_DELTAX, 70000);
	Sys_QueueMouseInputEvent(M_DELTAY, -3);
	Sys_QueueMouseInputEvent(M_ACTION1 + 1, 1);
	usercmd_t cmd = Tic();
	int x = 0, y = 0, button = 0;
	bool down = false;
	gen->MouseState(&x, &y, &button, &down);
	EXPECT_EQ(x, 70000);
	EXPECT_EQ(y, -3);
	EXPECT_EQ(button, USERCMD_MOUSE_BUTTON_KEY + 1);
	EXPECT_TRUE(down);
	EXPECT_TRUE(gen->KeyState(USERCMD_MOUSE_BUTTON_KEY + 1));
	EXPECT_EQ(cmd.mx, static_cast<int16_t>(70000 - 65536));
	EXPECT_EQ(cmd.my, -3);

	// Each wheel notch is a press and a release of its key.
	Sys_QueueMouseInputEvent(M_DELTAZ, 3);
	cmd = Tic();
	// A caller may pass null for the values it does not want.
	gen->MouseState(nullptr, nullptr, &button, nullptr);
	EXPECT_EQ(button, wheelKey);
	EXPECT_FALSE(gen->KeyState(wheelKey));
	// Three notches press impulse 8 three times, so the flag goes 0, 1, 0, 1.
	EXPECT_EQ(cmd.impulse, 8);
	EXPECT_EQ(cmd.flags, 1); // three flips
	// A wild notch count is bounded, never a hang.
	Sys_QueueMouseInputEvent(M_DELTAZ, INT32_MIN);
	Tic();
	gen->MouseState(nullptr, nullptr, &button, nullptr);
	EXPECT_EQ(button, USERCMD_WHEEL_DOWN_KEY);
}

TEST_F(UsercmdGenTest, KeysOutsideTheTableAndRepeatsChangeNothing) {
	gen->Init();
	kaKeyInput::SetBinding('x', "_attack");
	for (const int key : {0, -1, 254, 100000}) {
		gen->Key(key, true);
		EXPECT_FALSE(gen->KeyState(key));
	}
	gen->Key('x', true);
	gen->Key('x', true); // a repeat is not a second press
	// If the repeat had been counted as a press, one release would leave the count at 1 and the
	// attack button down.
	gen->Key('x', false);
	EXPECT_FALSE(gen->ButtonState(UB_ATTACK));
	// The last action is 155, impulse 127, so 156 is the first one out of range.
	for (const int action : {-1, 156, 1000}) {
		EXPECT_FALSE(gen->ButtonState(action));
		gen->SetUsercmdButton(action, true);
	}
	gen->SetUsercmdButton(UB_FORWARD, true);
	// Set twice and released once: this call sets a state and does not add up presses.
	gen->SetUsercmdButton(UB_FORWARD, true);
	EXPECT_EQ(Tic().forwardmove, 127);
	gen->SetUsercmdButton(UB_FORWARD, false);
	EXPECT_EQ(Tic().forwardmove, 0);
}

TEST_F(UsercmdGenTest, NativeRouteDeliversUntilItSaysStop) {
	ScriptedNativeInput driver;
	gen->Init();
	kaKeyInput::SetBinding('f', "_forward");
	kaKeyInput::SetBinding('g', "_back");
	driver.deliverKeyboard = true;
	driver.keyboardEvents = {{'f', true}, {'g', true}};
	// The route ends the keyboard delivery after the first event. The 'g' event must stay in the
	// driver for later, which the size check below confirms.
	driver.completeKeyboard = {0};
	driver.deliverMouse = true;
	driver.mouseEvents = {{M_DELTAX, 4}, {M_DELTAX, 5}};
	driver.logInput = true;
	// The platform queues are not read while the route delivers.
	Press('g');
	const usercmd_t cmd = Tic();
	EXPECT_EQ(cmd.forwardmove, 127);
	EXPECT_FALSE(gen->KeyState('g'));
	ASSERT_EQ(driver.keyboardEvents.size(), 1u);
	int x = 0;
	gen->MouseState(&x, nullptr, nullptr, nullptr);
	// The mouse has no early stop, so both moves arrive: 4 + 5.
	EXPECT_EQ(x, 9);
	EXPECT_EQ(driver.Count("AbortDelivery"), 0);
	const std::vector<std::string> &calls = driver.inputCalls;
	EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndKeyboard"), 1);
	EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndMouse"), 1);
}

TEST_F(UsercmdGenTest, AnExceptionInNativeDeliveryAbortsItAndIsPassedOn) {
	for (const bool mouse : {true, false}) {
		ScriptedNativeInput driver;
		gen->Init();
		if (mouse) {
			driver.deliverMouse = true;
			driver.mouseEvents = {{M_DELTAX, 4}, {M_DELTAX, 5}};
			driver.throwInNextMouse = 1;
		} else {
			driver.deliverKeyboard = true;
			driver.keyboardEvents = {{'f', true}};
			driver.throwInNextKeyboard = 0;
		}
		// Calls the interrupt directly, since Tic would go on to read the ring. The tic number has
		// not moved, so the Tic below samples the same tic again.
		EXPECT_THROW(gen->UsercmdInterrupt(), std::runtime_error) << mouse;
		EXPECT_EQ(driver.Count("AbortDelivery"), 1) << mouse;
		// The generator carries on with the next tic.
		EXPECT_NO_THROW(Tic());
	}
}

TEST_F(UsercmdGenTest, KeysPressedWhileNativeInputOwnsTheKeyboardAreMarked) {
	ScriptedNativeInput driver;
	gen->Init();
	kaKeyInput::SetBinding('f', "_forward");
	driver.inhibited = true;
	// The first key is not consumed by the route and the second is. Only the unconsumed one is
	// marked as blocked, and its bound action must not count as held.
	driver.typedPollDelivery = {false, true};
	Press('f');
	Press('h');
	Tic();
	EXPECT_TRUE(Access().NativeBlocked('f'));
	EXPECT_FALSE(Access().NativeBlocked('h')) << "consumed by the route";
	EXPECT_FALSE(gen->ButtonState(UB_FORWARD));
}

TEST_F(UsercmdGenTest, TheRetainedUIKeepsItsAxesAndKeys) {
	gen->Init();
	kaKeyInput::SetBinding('f', "_forward");
	// The query answering true stands for an open retained UI, and a null query for none.
	RetainedUI_OpenQuery() = [] { return true; };
	Press('f');
	Sys_SetJoystickAxis(JOYAXIS_FORWARD, 100);
	usercmd_t cmd = Tic();
	EXPECT_TRUE(Access().RetainedBlocked('f'));
	EXPECT_TRUE(Access().AxisBlocked(JOYAXIS_FORWARD));
	EXPECT_EQ(cmd.forwardmove, 0);
	RetainedUI_OpenQuery() = nullptr;
	// Still held after it closed: ignored until let go.
	Sys_SetJoystickAxis(JOYAXIS_FORWARD, 100);
	cmd = Tic();
	EXPECT_EQ(cmd.forwardmove, 0);
	// 5 and not 0: a stick that comes to rest near its centre counts as let go.
	Sys_SetJoystickAxis(JOYAXIS_FORWARD, 5);
	Release('f');
	Tic();
	EXPECT_FALSE(Access().AxisBlocked(JOYAXIS_FORWARD));
	EXPECT_FALSE(Access().RetainedBlocked('f'));
}

TEST_F(UsercmdGenTest, ClearKeepsNativeMarksAndDropsTheRest) {
	ScriptedNativeInput driver;
	gen->Init();
	driver.inhibited = true;
	// Key acts at once, without a tic, so each press is marked under the state set just before it:
	// first the native input, then the retained UI.
	gen->Key('n', true);
	driver.inhibited = false;
	RetainedUI_OpenQuery() = [] { return true; };
	gen->Key('r', true);
	RetainedUI_OpenQuery() = nullptr;
	gen->InhibitUsercmd(0, true);
	gen->Clear();
	EXPECT_TRUE(Access().NativeBlocked('n'));
	EXPECT_FALSE(Access().RetainedBlocked('r'));
	kaKeyInput::SetBinding('f', "_impulse2");
	// An inhibit left over from before Clear would swallow this impulse.
	Press('f');
	EXPECT_EQ(Tic().impulse, 2) << "the inhibit reasons went with the clear";
}

// Keeps what the generator hands over for checking and answers with fixed controller input;
// returning true says that there is input to use.
class ControllerVR : public kaVRSystemNull {
public:
	bool GetUsercmdInput(float yawDelta, float currentYaw, vrUsercmdInput_s &input) override {
		seenDelta = yawDelta;
		seenYaw = currentYaw;
		input = vrUsercmdInput_s{};
		input.yaw = 10.0f;
		input.pitch = 5.0f;
		input.forward = 0.5f;
		input.right = -1.0f;
		input.crouch = true;
		return true;
	}
	float seenDelta = 0.0f;
	float seenYaw = 0.0f;
};

TEST_F(UsercmdGenTest, VRControllersTakeOverTheViewAndAddTheirMoves) {
	ControllerVR vr;
	kaVRSystem *const savedVR = vrSystem;
	vrSystem = &vr;
	Set("in_yawspeed", "60");
	gen->Init();
	Access().ViewAngles()[1] = 30.0f;
	Access().ViewAngles()[2] = 7.0f;
	Hold("_left");
	Hold("_moveLeft");
	const usercmd_t cmd = Tic();
	// Put back before the checks, because vr is a local object and the global pointer must not
	// outlive it.
	vrSystem = savedVR;
	EXPECT_FLOAT_EQ(vr.seenYaw, 30.0f);
	// 60 degrees a second for one 60 Hz tic, times in_anglespeedkey while running
	EXPECT_NEAR(vr.seenDelta, 1.5f, 1e-5f);
	// The controller's yaw replaces the view's 30 degrees and is not added to it. The roll of 7
	// set above goes to 0.
	EXPECT_EQ(cmd.angles[1], Expected16(10.0));
	EXPECT_EQ(cmd.angles[0], Expected16(5.0));
	EXPECT_EQ(cmd.angles[2], 0);
	EXPECT_EQ(cmd.forwardmove, 64);
	// The key's -127 and the controller's full push to the left add up beyond the range, and the
	// sum is held at -128.
	EXPECT_EQ(cmd.rightmove, -128);
	EXPECT_EQ(cmd.buttons & (BUTTON_VR | BUTTON_VR_MOVE), BUTTON_VR | BUTTON_VR_MOVE);
}

TEST_F(UsercmdGenTest, TriggerImpulseNeedsAMapAndAStartedGenerator) {
	MapSession mapSession;
	struct Case {
		bool started;
		kaSession *session;
		const char *map;
		int impulse;
		bool fires;
	};
	// 127 is the highest impulse accepted. Apart from the number, firing needs a session, a map
	// name that is not empty and a generator that has been started.
	const Case cases[] = {
	    {true, &mapSession, "maps/test", 40, true}, {true, &mapSession, "maps/test", 127, true},
	    {true, &mapSession, "maps/test", 128, false}, {true, &mapSession, "maps/test", -1, false},
	    {true, &mapSession, "", 40, false},          {true, nullptr, "maps/test", 40, false},
	    {false, &mapSession, "maps/test", 40, false},
	};
	for (const Case &c : cases) {
		gen = std::make_unique<kaUsercmdGenLocal>();
		gen->milliseconds = [] { return clockMs; };
		if (c.started) {
			gen->Init();
		}
		mapSession.mapName = c.map;
		session = c.session;
		gen->TriggerImpulse(c.impulse);
		// Starts the generator in the row that skipped it, showing that an impulse triggered too
		// early is dropped and not kept for later. In the other rows the second Init must not lose
		// the impulse.
		gen->Init();
		const usercmd_t cmd = Tic();
		EXPECT_EQ(cmd.flags, c.fires ? 1 : 0) << c.impulse << c.map;
		EXPECT_EQ(cmd.impulse, c.fires ? c.impulse : 0) << c.impulse << c.map;
	}
}

TEST_F(UsercmdGenTest, ANewMapForgetsImpulsesTogglesAndAngles) {
	Set("in_toggleCrouch", "1");
	gen->Init();
	const int crouch = Hold("_moveDown");
	Hold("_impulse9");
	Access().ViewAngles()[1] = 45.0f;
	EXPECT_EQ(Tic().upmove, -127);
	Release(crouch);
	EXPECT_EQ(Tic().upmove, -127) << "toggled";
	// The _impulse9 key is still down here, but a held key is no new press, so the next command
	// must show impulse 0 and an unflipped flag.
	gen->InitForNewMap();
	const usercmd_t cmd = Tic();
	EXPECT_EQ(cmd.upmove, 0);
	EXPECT_EQ(cmd.impulse, 0);
	EXPECT_EQ(cmd.flags, 0);
	EXPECT_EQ(cmd.angles[1], 0);
}

TEST_F(UsercmdGenTest, DirectCommandsAreBuiltWithoutTouchingTheRing) {
	gen->Init();
	Hold("_forward");
	const usercmd_t before = gen->TicCmd(0);
	clockMs = 4321;
	// No tic has run, so the direct call has to read the queued key press itself. It stamps the
	// command clock but leaves slot 0 of the ring as it was.
	const usercmd_t direct = gen->GetDirectUsercmd();
	EXPECT_EQ(direct.forwardmove, 127);
	EXPECT_EQ(direct.duplicateCount, 0);
	EXPECT_EQ(gen->TicCmd(0).sequence, before.sequence);
	EXPECT_EQ(Access().LastCommandClock(), 4321);
}

TEST_F(UsercmdGenTest, NothingIsSampledBeforeInit) {
	Hold("_forward");
	gen->UsercmdInterrupt();
	// A sampled tic 0 would hold sequence 1, so 0 shows that the interrupt stored nothing.
	EXPECT_EQ(gen->TicCmd(0).sequence, 0);
	EXPECT_FALSE(gen->ButtonState(UB_FORWARD));
	EXPECT_EQ(Access().LastCommandClock(), -1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
