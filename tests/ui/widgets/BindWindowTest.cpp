// The bind window: the command texts it answers a click and the next key with, its cancel and
// clear keys, the refusal of a command name the texts cannot carry, and its key-icon scale floor;
// and the main menu's handler that carries the texts out, its sound verb included.

#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/input/KeyInput.h"
#include "engine/session/SessionLocal.h"
#include "sound/SoundSystem.h"
#include "support/ForwardingCmdSystem.h"
#include "ui/MainMenuCommands.h"
#include "ui/widgets/BindWindow.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using widgetFixture::WidgetFixture;

// Loads one bindDef named "b" per test and hands it key events directly, so that each answer can
// be compared as a command text.
class BindWindowTest : public WidgetFixture {
protected:
	kaBindWindow *LoadBind(const std::string &command, const std::string &extra = "") {
		// The command goes between the quotes as given, so a name holding a quote has to arrive
		// already escaped.
		Load("bindDef b { rect 10, 10, 120, 20 textscale 0.3 bind \"" + command + "\" " + extra + " }");
		return Child<kaBindWindow>("b");
	}
	// Sends one key event. A null answer becomes "(null)" and so stays distinct from the empty
	// text, and the redraw flag starts false, so it reports this event alone.
	std::string Send(kaBindWindow *b, int key, bool down = true, bool *redraw = nullptr) {
		const sysEvent_s ev = Key(key, down);
		bool visuals = false;
		const char *r = b->HandleEvent(&ev, &visuals);
		if (redraw != nullptr) {
			*redraw = visuals;
		}
		return r != nullptr ? r : "(null)";
	}
};

TEST_F(BindWindowTest, ClickThenKeyBindsAndClearKeysClear) {
	kaBindWindow *b = LoadBind("_forward");
	ASSERT_NE(b, nullptr);
	// The click only arms the window: it answers no command, but registers itself as the GUI's
	// bind handler for the next key.
	EXPECT_EQ(Send(b, K_MOUSE1), "");
	EXPECT_TRUE(b->waitingOnKey);
	EXPECT_EQ(gui.BindHandler(), b);
	// A release is ignored: still waiting.
	EXPECT_EQ(Send(b, 'a', false), "");
	EXPECT_TRUE(b->waitingOnKey);
	// 97 is 'a'; the text carries the key's number, not its character.
	EXPECT_EQ(Send(b, 97), "bind 97 \"_forward\"");
	EXPECT_FALSE(b->waitingOnKey);

	// While idle only the clear keys act; while waiting, cancel keys answer nothing and other keys
	// bind. Enter, key 13, is an ordinary key to bind here. A redraw is reported for an idle clear
	// and for a cancel.
	const struct {
		bool waiting;
		int key;
		const char *want;
		bool redraw;
	} rows[] = {
		{false, K_BACKSPACE, "clearbind \"_forward\"", true},
		{false, K_DEL, "clearbind \"_forward\"", true},
		{false, 202, "clearbind \"_forward\"", true},
		{false, 'x', "", false},
		{true, K_BACKSPACE, "clearbind \"_forward\"", false},
		{true, K_ESCAPE, "", true},
		{true, 203, "", true},
		{true, K_ENTER, "bind 13 \"_forward\"", false},
	};
	for (const auto &r : rows) {
		// Set by hand, so that no row depends on the state the previous one left.
		b->waitingOnKey = r.waiting;
		bool redraw = false;
		EXPECT_EQ(Send(b, r.key, true, &redraw), r.want) << r.key << " " << r.waiting;
		EXPECT_EQ(redraw, r.redraw) << r.key << " " << r.waiting;
		EXPECT_FALSE(b->waitingOnKey);
	}
}

TEST_F(BindWindowTest, ACommandNameTheTextCannotCarryIsRefusedWithOneWarning) {
	// The first name is too long for the text, the second contains a quote, which would end the
	// quoted argument early.
	const std::string names[] = {std::string(260, 'x'), "say \\\"hi"};
	for (const std::string &name : names) {
		kaBindWindow *b = LoadBind(name);
		ASSERT_NE(b, nullptr);
		// Cleared after loading, so that the comparison below sees only what the two keys cause.
		Common().Clear();
		b->waitingOnKey = true;
		EXPECT_EQ(Send(b, 97), "") << name;
		EXPECT_EQ(Send(b, K_BACKSPACE), "") << name;
		// This is the whole warning output, so the second refused key must add no line of its own.
		EXPECT_EQ(Common().WarningLines(),
			"kaBindWindow: gui 'guis/widgets.gui' window 'b' has an unusable command name\n");
	}
	// A name that fits exactly is carried.
	const std::string fits(256 - 1 - std::string("bind 97 \"\"").size(), 'y');
	kaBindWindow *b = LoadBind(fits);
	ASSERT_NE(b, nullptr);
	b->waitingOnKey = true;
	EXPECT_EQ(Send(b, 97), "bind 97 \"" + fits + "\"");
}

TEST_F(BindWindowTest, TextShowsTheKeysAndWideKeyIconsShrinkToTheFloor) {
	Common().languageDict.AddKeyVal("#str_07000", "Press a key");
	Common().languageDict.AddKeyVal("#str_07001", "Unbound");
	kaBindWindow *b = LoadBind("_jump");
	ASSERT_NE(b, nullptr);
	Draw();
	EXPECT_FLOAT_EQ(b->DrawnScale(), 0.3f);
	// The window draws the state string named after its command. Twelve icons are too wide for the
	// 120 units, so the scale falls to its floor, 0.72 * 0.3 = 0.216.
	gui.SetStateString("_jump", "^ik032^ik032^ik032^ik032^ik032^ik032^ik032^ik032^ik032^ik032^ik032^ik032");
	Draw();
	EXPECT_FLOAT_EQ(b->DrawnScale(), 0.72f * 0.3f);
	// The mode lives in the drawing context, not in the window, so it must be off again once the
	// window is drawn.
	EXPECT_FALSE(dc.GetBindFieldMode());
}

TEST_F(BindWindowTest, MainMenuCommandsBindAndClearThenRefreshTheNames) {
	kaKeyInput::Init();
	kaBindWindow *b = LoadBind("_forward");
	ASSERT_NE(b, nullptr);
	RunMainMenuCommands(&gui, "bind 107 \"_forward\"");
	EXPECT_STREQ(kaKeyInput::GetBinding(107), "_forward");
	EXPECT_NE(State("_forward"), "(absent)");
	EXPECT_NE(State("_forward"), "");
	// The mixed case shows that the main menu matches its verbs without regard to case.
	RunMainMenuCommands(&gui, "ClearBind \"_forward\"");
	EXPECT_STREQ(kaKeyInput::GetBinding(107), "");
	EXPECT_EQ(State("_forward"), std::string(kaKeyInput::KeysFromBindingForMenu("_forward")));
	// Unknown commands and missing arguments change nothing.
	RunMainMenuCommands(&gui, "nosuch menu ; bind 108");
	EXPECT_STREQ(kaKeyInput::GetBinding(108), "");
	kaKeyInput::Shutdown();
}

// The sound settings' verb, from the main menu and from a game GUI's "sound " answer: the output
// restarts at once, EAX reverb stays on only where the sound system says it is available, and a
// default-device choice empties "s_deviceName".
TEST_F(BindWindowTest, TheSoundVerbRestartsTheOutputAndKeepsEaxOnlyWhereItIsAvailable) {
	// Records the buffered commands instead of forwarding them, so "s_restart" and "quit" are
	// never carried out here.
	struct recordingCmdSystem_t : ForwardingCmdSystem {
		void BufferCommandText(cmdExecution_t exec, const char *text) override {
			// The prefix keeps the execution mode visible: the restart must be immediate, other
			// commands may wait.
			buffered += std::string(exec == CMD_EXEC_NOW ? "now " : "later ") + text;
		}
		std::string buffered;
	} recording;
	struct eaxSoundSystem_t : kaSoundSystem {
		void Init() override {}
		void Shutdown() override {}
		void Render() override {}
		kaSoundWorld *GetPlayingSoundWorld() override { return nullptr; }
		int IsEAXAvailable() override { return answer; }
		int answer = 0;
	} sound;
	// Both replacements are locals of this test, so the global pointers have to be restored before
	// it returns. The checks in the loop are EXPECT ones, which let it run on to that point.
	kaCmdSystem *savedCmd = cmdSystem;
	kaSoundSystem *savedSound = soundSystem;
	cmdSystem = &recording;
	soundSystem = &sound;
	// Only an availability above zero keeps reverb on: 1 and 2 do, 0 and -1 switch it off. Reverb
	// that was off stays off even at 1. An unknown argument such as "other" changes nothing and
	// does not restart the output.
	const struct {
		const char *command;
		bool gameAnswer; // through HandleGameMenuReturn
		bool eaxBefore;
		int available;
		const char *deviceBefore;
		bool eaxAfter;
		const char *deviceAfter;
		const char *buffered;
	} cases[] = {
	    {"sound eax", false, true, 1, "x", true, "x", "now s_restart\n"},
	    {"sound eax", false, true, 2, "x", true, "x", "now s_restart\n"},
	    {"sound eax", false, true, -1, "x", false, "x", "now s_restart\n"},
	    {"sound eax", false, true, 0, "x", false, "x", "now s_restart\n"},
	    {"sound eax", false, false, 1, "x", false, "x", "now s_restart\n"},
	    {"sound drivar", false, true, 1, "default", true, "", "now s_restart\n"},
	    {"sound drivar", false, true, 1, "No Output", true, "No Output", "now s_restart\n"},
	    {"sound", false, true, 1, "x", true, "x", "now s_restart\n"},
	    {"sound ; quit", false, true, 1, "x", true, "x", "now s_restart\nlater quit\n"},
	    {"sound other", false, true, 1, "x", true, "x", ""},
	    {"sound drivar", true, true, 1, "", true, "", "now s_restart\n"},
	    {"sound eax", true, true, -1, "x", false, "x", "now s_restart\n"},
	    {"Sound eax", true, true, -1, "x", true, "x", ""}, // a game's answer is matched exactly
	};
	for (const auto &c : cases) {
		recording.buffered.clear();
		cvarSystem->SetCVarBool("s_useEAXReverb", c.eaxBefore);
		cvarSystem->SetCVarString("s_deviceName", c.deviceBefore);
		sound.answer = c.available;
		if (c.gameAnswer) {
			sessLocal.HandleGameMenuReturn(c.command);
		} else {
			RunMainMenuCommands(&gui, c.command);
		}
		EXPECT_EQ(recording.buffered, c.buffered) << c.command << " " << c.available;
		EXPECT_EQ(cvarSystem->GetCVarBool("s_useEAXReverb"), c.eaxAfter) << c.command << " " << c.available;
		EXPECT_STREQ(cvarSystem->GetCVarString("s_deviceName"), c.deviceAfter) << c.command;
	}
	// Otherwise the last row's device name "x" would stay set after this test.
	cvarSystem->SetCVarBool("s_useEAXReverb", true);
	cvarSystem->SetCVarString("s_deviceName", "");
	cmdSystem = savedCmd;
	soundSystem = savedSound;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
