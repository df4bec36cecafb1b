// The multiplayer chat: the shared histories as tables of appends, commits, recalls and scrolls;
// the chat windows driven by keys, named events and the three console commands, their drawing read
// back from the recorded quads; the two GUIs that get one; and hostile input (console texts past
// the limit, UTF-8 carets, a flood of huge received lines).

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/cvars/CVar.h"
#include "lib/text/CmdArgs.h"
#include "ui/hud/RemasteredHudImpl.h"
#include "ui/retained/text/TextInput.h"
#include "ui/widgets/ChatWindow.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using vlqchat::chatHistory;
using vlqchat::History;
using vlqchat::Row;
using vlqchat::SentHistory;
using widgetFixture::WidgetFixture;

// The validator's error text is dropped; callers need only the verdict.
bool ValidUtf8(const std::string &text) {
	std::string error;
	return velmor::ui::ValidateTextInputUtf8(text, error);
}

// Builds n rows with consecutive serials and all other fields at their defaults. Rows(10, 2) has
// serials 2 to 11, which is Rows(11) after its oldest row was dropped.
std::vector<Row> Rows(int n, uint64_t firstSerial = 1) {
	std::vector<Row> rows;
	for (int i = 0; i < n; i++) {
		Row row;
		row.serial = firstSerial + static_cast<uint64_t>(i);
		rows.push_back(row);
	}
	return rows;
}

// ---- the histories ----

TEST(ChatHistoryTest, KeepsTheLast64LinesAndCountsEveryAppendAndReset) {
	kaChatWindow::Reset();
	// Read as a base, because a reset advances the serial instead of returning it to a fixed
	// value.
	const uint64_t afterFirstReset = chatHistory.serial;
	kaChatWindow::Reset();
	for (int i = 1; i <= 65; i++) {
		chatHistory.Append("line " + std::to_string(i), false);
	}
	ASSERT_EQ(chatHistory.messages.size(), 64u);
	EXPECT_EQ(chatHistory.messages.front().text, "line 2");
	EXPECT_EQ(chatHistory.messages.back().serial, afterFirstReset + 1 + 65);
	chatHistory.Append("", true);
	EXPECT_EQ(chatHistory.messages.back().text, "line 65") << "an empty line is no line";
	kaChatWindow::Reset();
}

TEST(ChatHistoryTest, CutsLongLinesOnACharacterBoundary) {
	// Lines are cut at 4096 bytes. With 4095 ASCII bytes in front, a two-byte character would end
	// at 4097, so it is dropped whole and 4095 bytes remain. After 4092 bytes a four-byte
	// character ends exactly at 4096 and stays.
	const struct {
		const char *name;
		size_t asciiBefore;
		std::string character;
		size_t kept;
	} cases[] = {
		{"two-byte character over byte 4096", 4095, "\xC3\xA9", 4095},
		{"three-byte character over byte 4096", 4094, "\xE6\xBC\xA2", 4094},
		{"four-byte character ending at 4096", 4092, "\xF0\x9F\x98\x80", 4096},
		{"ASCII only", 4096, "a", 4096},
	};
	for (const auto &c : cases) {
		std::string line(c.asciiBefore, 'a');
		line += c.character;
		// Pads each line past the limit; the longest is 4097 bytes before this, so the resize only
		// adds.
		line.resize(5000, 'b');
		History h;
		h.Append(line, false);
		ASSERT_EQ(h.messages.size(), 1u) << c.name;
		EXPECT_EQ(h.messages.back().text.size(), c.kept) << c.name;
		EXPECT_TRUE(ValidUtf8(h.messages.back().text)) << c.name;
		EXPECT_EQ(h.messages.back().text, line.substr(0, c.kept)) << c.name;
	}
}

TEST(ChatHistoryTest, CommitsStoreVisibleNewLinesAndEndBrowsing) {
	SentHistory sent;
	sent.Commit("A");
	sent.Commit("A");
	EXPECT_EQ(sent.entries.size(), 1u) << "the same text twice is stored once";
	for (const char *blank : {"   ", "", "\t\r\n"}) {
		// Starts browsing first, so that the blank commit has a moved cursor and a saved "typed"
		// to clear.
		sent.Recall(-1, "typed");
		sent.Commit(blank);
		EXPECT_EQ(sent.entries.size(), 1u) << "blank '" << blank << "'";
		EXPECT_EQ(sent.cursor, sent.entries.size()) << "a blank commit still ends browsing";
		EXPECT_EQ(sent.unsent, "");
	}
	sent.Commit("\x01");
	EXPECT_EQ(sent.entries.back(), "\x01") << "a control byte counts as visible";
	// With "A" and the control byte this makes 42 entries for 32 places. The ten oldest go, those
	// two and n0 to n7, which leaves "n8" in front.
	for (int i = 0; i < 40; i++) {
		sent.Commit("n" + std::to_string(i));
	}
	EXPECT_EQ(sent.entries.size(), 32u);
	EXPECT_EQ(sent.entries.front(), "n8");
}

TEST(ChatHistoryTest, RecallBrowsesOlderAndBackToTheUnsentText) {
	SentHistory sent;
	sent.Commit("A");
	sent.Commit("B");
	// The first step back saves "X" as the unsent text. Stepping past the oldest entry stays on
	// "A", stepping past the newest returns "X", and direction 0 leaves the input alone.
	const struct {
		int direction;
		const char *expected;
	} steps[] = {{-1, "B"}, {-1, "A"}, {-1, "A"}, {1, "B"}, {1, "X"}, {1, "X"}, {0, "X"}};
	std::string input = "X";
	for (const auto &step : steps) {
		// The recalled text is fed back as the current input, as in the window, so a later step
		// must not save "B" or "A" over the unsent "X".
		input = sent.Recall(step.direction, input);
		EXPECT_EQ(input, step.expected);
	}
}

TEST(ChatHistoryTest, PagesBetweenTheOldestAndTheNewestRows) {
	History h;
	const std::vector<Row> rows = Rows(10);
	// While following, the newest rows fill the view: 10 rows less 6 visible puts the top at 4.
	EXPECT_EQ(h.ResolveTop(rows, 6), 4u);
	// 4 - 5 would be negative and is held at 0.
	h.Scroll(rows, 6, -5);
	EXPECT_FALSE(h.following);
	EXPECT_EQ(h.ResolveTop(rows, 6), 0u);
	// 0 + 5 is held at 4, the newest position, and arriving there turns following on again.
	h.Scroll(rows, 6, 5);
	EXPECT_TRUE(h.following);
	EXPECT_EQ(h.ResolveTop(rows, 6), 4u);
	// Nothing moves without rows or without a view.
	h.Scroll({}, 6, -5);
	h.Scroll(rows, 0, -5);
	EXPECT_TRUE(h.following);
}

TEST(ChatHistoryTest, ANewLineWhileScrolledBackKeepsTheTopRow) {
	History h;
	std::vector<Row> rows = Rows(10);
	// The top moves from 4 to 2, which anchors the view to the row with serial 3.
	h.Scroll(rows, 6, -2);
	ASSERT_EQ(h.ResolveTop(rows, 6), 2u);
	rows = Rows(11);
	// A following view would now start at 5; the anchored one stays at 2.
	EXPECT_EQ(h.ResolveTop(rows, 6), 2u);
	EXPECT_FALSE(h.following);
	// The oldest rows dropped: the anchor is found by its (serial, offset), not its index.
	rows = Rows(10, 2);
	// Serial 3 has moved from index 2 to index 1, and the view moves with it.
	EXPECT_EQ(h.ResolveTop(rows, 6), 1u);
	EXPECT_EQ(rows[1].serial, 3u);
}

// ---- the windows ----

class ChatWindowTest : public WidgetFixture {
protected:
	void SetUp() override {
		WidgetFixture::SetUp();
		// The histories are shared by all chat windows and outlive them, so lines from an earlier
		// test would otherwise still be there.
		kaChatWindow::Reset();
		// The remastered HUD's tests may leave its chat presented a moment ago.
		savedPresented = RemasteredHud_ChatPresentedTime();
		// Far enough back that the remastered HUD does not count as presenting the chat.
		RemasteredHud_ChatPresentedTime() = -1000000000;
		// The expected numbers below rest on these values: six visible lines, a box 320 units wide
		// and half its full alpha. Several tests change some of them, so they are set anew before
		// each one.
		const char *const defaults[][2] = {{"ui_chatScale", "1"}, {"ui_chatWidth", "320"}, {"ui_chatLines", "6"},
			{"ui_chatAlpha", "0.5"}, {"ui_chatTime", "3"}, {"ui_chatOffsetX", "0"}, {"ui_chatOffsetY", "0"}};
		for (const auto &d : defaults) {
			cvarSystem->SetCVarString(d[0], d[1]);
		}
	}
	void TearDown() override {
		kaChatWindow::Reset();
		RemasteredHud_ChatPresentedTime() = savedPresented;
		WidgetFixture::TearDown();
	}
	int savedPresented = 0;

	// A chat window on the desktop; a message-mode one opened as the loader opens it.
	kaChatWindow *Open(bool messageMode) {
		kaWindow *desktop = Load("");
		kaChatWindow *chat = new kaChatWindow(&dc, &gui, messageMode);
		// No test deletes a window opened here; it goes when the desktop does.
		desktop->InsertChild(chat, nullptr);
		chat->SetParent(desktop);
		chat->FixupParms();
		// The passive view needs no activation and takes no keys.
		if (messageMode) {
			gui.SetActive(true);
			kaStr act;
			chat->Activate(true, act);
		}
		return chat;
	}
	// Delivers a received line the way the GUI gets it. The state variables must be set before the
	// event runs, because the event carries no text itself.
	void Line(kaChatWindow *chat, const std::string &text, bool team = false) {
		gui.SetStateString("chatline", text.c_str());
		gui.SetStateBool("chatteam", team);
		chat->RunNamedEvent("chatLine");
	}
	// The console line through its handler; what it printed.
	std::string Run(const std::string &line) {
		kaCmdArgs args;
		args.TokenizeString(line.c_str(), false);
		// Cleared first, so that the result holds only what this command prints.
		Fake().prints.clear();
		// Every other command goes to the input handler, so "chatCaret" is answered there along
		// with "chatInput".
		if (kaStr::Icmp(args.Argv(0), "chatHistory") == 0) {
			kaChatWindow::History_f(args);
		} else {
			kaChatWindow::Input_f(args);
		}
		std::string out;
		for (const std::string &p : Fake().prints) {
			out += p;
		}
		return out;
	}
	// Sets the GUI's time before sending the key, since the gate on repeated keys measures the
	// time between presses.
	const char *PressAt(kaChatWindow *chat, int key, int time, bool down = true) {
		gui.SetTime(time);
		const sysEvent_s ev = Key(key, down);
		return chat->HandleEvent(&ev, nullptr);
	}
	// Alphas of the quads drawn with the box's edge.
	std::vector<float> BoxAlphas(const kaChatWindow *chat) const {
		std::vector<float> alphas;
		for (const auto &q : render.quads) {
			// The edge material tells the box apart from the text and from other quads of the same
			// frame.
			if (q.material == chat->edgeMaterial) {
				alphas.push_back(q.color[3]);
			}
		}
		return alphas;
	}
};

TEST_F(ChatWindowTest, TheBuiltInDefinitionMakesAnInputLineOrAPassiveView) {
	// Pins the length of the definition text, so an edit to it has to update this number as well.
	EXPECT_EQ(std::strlen(kaChatWindow::DEFINITION), 250u);
	kaChatWindow *chat = Open(true);
	EXPECT_EQ(chat->name, "vlq_chat");
	EXPECT_EQ(chat->maxChars, 128);
	EXPECT_FALSE(static_cast<bool>(chat->noEvents));
	EXPECT_NE(chat->GetFlags() & WINFLAG_CANFOCUS, 0u);
	EXPECT_NE(chat->GetFlags() & WINFLAG_NOCLIP, 0u);
	EXPECT_EQ(vlqchat::activeChat, chat);
	EXPECT_NE(chat->edgeMaterial, nullptr);
	// The scripts hand their commands back to the caller.
	EXPECT_STREQ(Press(chat, K_ENTER), "chatmessage");
	EXPECT_STREQ(Press(chat, K_ESCAPE), "close");

	// Never inserted into a desktop, so the test has to delete it itself.
	kaChatWindow *display = new kaChatWindow(&dc, &gui, false);
	EXPECT_TRUE(static_cast<bool>(display->noEvents));
	EXPECT_EQ(display->GetFlags() & WINFLAG_CANFOCUS, 0u);
	delete display;
	EXPECT_EQ(vlqchat::activeChat, chat) << "only the open window clears the pointer";
	// Dropping the desktop destroys the open window, which must clear the pointer to itself.
	gui.SetDesktop(nullptr);
	EXPECT_EQ(vlqchat::activeChat, nullptr);
}

TEST_F(ChatWindowTest, EnterStoresTheLineAndTheArrowsRecallIt) {
	kaChatWindow *chat = Open(true);
	ASSERT_EQ(Run("chatInput hello there"), "");
	EXPECT_EQ(State("chattext"), "hello there");
	EXPECT_STREQ(Press(chat, K_ENTER), "chatmessage");
	// Index 0 is the channel in use while "messagemode" is not set.
	ASSERT_EQ(vlqchat::sentHistory[0].entries.size(), 1u);
	// Up puts this unsent text aside and Down brings it back, with the caret at its end, after 5
	// bytes.
	Run("chatInput draft");
	Press(chat, K_UPARROW);
	EXPECT_EQ(State("chattext"), "hello there");
	Press(chat, K_DOWNARROW);
	EXPECT_EQ(State("chattext"), "draft");
	EXPECT_EQ(State("vlq_chat_caret"), "5");
}

TEST_F(ChatWindowTest, TabSwitchesTheChannelOnceAndKeepsEachUnsentInput) {
	kaChatWindow *chat = Open(true);
	Run("chatInput to all");
	Press(chat, K_TAB);
	EXPECT_EQ(State("messagemode"), "(absent)") << "without a team channel Tab does nothing";
	gui.SetStateBool("chatTeamAvailable", true);
	// Two presses without a release between them are one held key. If the second counted, the
	// channel would switch straight back to 0.
	PressAt(chat, K_TAB, 1000);
	PressAt(chat, K_TAB, 1010);
	EXPECT_EQ(State("messagemode"), "1");
	EXPECT_EQ(State("chattext"), "");
	Run("chatInput to team");
	// The release arms Tab again, so the next press switches back.
	PressAt(chat, K_TAB, 1020, false);
	PressAt(chat, K_TAB, 1030);
	EXPECT_EQ(State("messagemode"), "0");
	EXPECT_EQ(State("chattext"), "to all");
	EXPECT_EQ(chat->unsentInputs[1], "to team");
}

TEST_F(ChatWindowTest, PagesScrollTheRowsAndRepeatsPassTheGateEvery120ms) {
	kaChatWindow *chat = Open(true);
	for (int i = 0; i < 10; i++) {
		Line(chat, "line " + std::to_string(i));
	}
	// The window works out its rows and visible line count while drawing, so a frame has to come
	// before the page keys.
	Draw();
	ASSERT_EQ(chat->visibleLines, 6);
	ASSERT_EQ(chat->rows.size(), 10u);
	EXPECT_EQ(chatHistory.ResolveTop(chat->rows, 6), 4u);
	// A page is five rows, one less than the six visible, so one row stays in view. From 4 that
	// would pass the oldest row, and the top stops at 0.
	PressAt(chat, K_PGUP, 1000);
	EXPECT_EQ(chatHistory.ResolveTop(chat->rows, 6), 0u);
	EXPECT_FALSE(chatHistory.following);
	// Without this release the next key could be taken for a repeat and be held back by the gate.
	PressAt(chat, K_PGUP, 1010, false);
	PressAt(chat, K_PGDN, 1020);
	EXPECT_EQ(chatHistory.ResolveTop(chat->rows, 6), 4u);
	EXPECT_TRUE(chatHistory.following);

	// Thirty lines; a held Page Up repeats every 30 ms.
	for (int i = 10; i < 30; i++) {
		Line(chat, "line " + std::to_string(i));
	}
	Draw();
	// 30 rows less 6 visible.
	ASSERT_EQ(chatHistory.ResolveTop(chat->rows, 6), 24u);
	PressAt(chat, K_PGDN, 1030, false);
	std::vector<size_t> tops;
	// Nine presses without a release. Those at 2000, 2120 and 2240 pass the 120 ms gate and move
	// the top by five, from 24 to 19, 14 and 9; the three between each pair change nothing.
	for (int t = 2000; t <= 2240; t += 30) {
		PressAt(chat, K_PGUP, t);
		tops.push_back(chatHistory.ResolveTop(chat->rows, 6));
	}
	EXPECT_EQ(tops, (std::vector<size_t>{19, 19, 19, 19, 14, 14, 14, 14, 9}));
}

TEST_F(ChatWindowTest, ThePassiveViewShowsForChatTimeThenFadesOut) {
	kaChatWindow *chat = Open(false);
	cvarSystem->SetCVarString("ui_chatTime", "3");
	gui.SetTime(1000);
	Line(chat, "hello");
	// The line arrives at 1000 and stays for 3 seconds, until 4000, then fades over 750 ms. At
	// 4375 half the fade is left, 0.5 * 0.5 = 0.25; at 4749 one part in 750 is, about 0.0007. At
	// 4750 nothing is drawn, which the negative alpha stands for.
	const struct {
		int time;
		float alpha; // the box's: fade times ui_chatAlpha 0.5
	} frames[] = {{1000, 0.5f}, {4000, 0.5f}, {4375, 0.25f}, {4749, 0.0007f}, {4750, -1.0f}};
	for (const auto &f : frames) {
		gui.SetTime(f.time);
		Draw();
		const std::vector<float> alphas = BoxAlphas(chat);
		if (f.alpha < 0.0f) {
			EXPECT_TRUE(render.quads.empty()) << f.time;
			continue;
		}
		// Stops here on a wrong count, because the next line reads the first element.
		ASSERT_EQ(alphas.size(), 2u) << f.time;
		EXPECT_NEAR(alphas[0], f.alpha, 0.001f) << f.time;
	}
	// An open message-mode window and a hidden HUD hide the passive view.
	gui.SetTime(1000);
	gui.SetStateBool("arena_hudHidden", true);
	Draw();
	EXPECT_TRUE(render.quads.empty());
	gui.SetStateBool("arena_hudHidden", false);
	// The HUD is shown again before this, so only the zero chat time can hide the view.
	cvarSystem->SetCVarString("ui_chatTime", "0");
	Draw();
	EXPECT_TRUE(render.quads.empty());
}

TEST_F(ChatWindowTest, TheBoxSitsWhereTheLayoutPutsItOnAWideScreen) {
	// The box starts 8 units from the 640-unit layout's left side. At 1280 by 720 the screen is
	// 853.3 units wide, so its edge lies 106.7 units further left and the box starts at -98.7.
	// Large offsets stop 4 units short of the screen's edge: -900 gives -102.7, and 600 gives 640
	// - 4 - 320 = 316.
	const struct {
		bool aspect;
		float width;
		float height;
		float offsetX;
		float left;
	} cases[] = {
		{false, 640, 480, 0, 8},
		{true, 1280, 720, 0, 8 - (1280.0f / 720.0f * 480.0f - 640.0f) / 2.0f},
		{true, 1280, 720, -900, 4 - (1280.0f / 720.0f * 480.0f - 640.0f) / 2.0f},
		{false, 640, 480, 600, 640 - 4 - 320},
	};
	kaChatWindow *chat = Open(true);
	Line(chat, "one");
	for (const auto &c : cases) {
		engineWindowState.uiViewportWidth = static_cast<int>(c.width);
		engineWindowState.uiViewportHeight = static_cast<int>(c.height);
		dc.SetAspectCorrection(c.aspect);
		cvarSystem->SetCVarFloat("ui_chatOffsetX", c.offsetX);
		Draw();
		const float expected = c.left;
		bool found = false;
		for (const auto &q : render.quads) {
			if (q.material == chat->edgeMaterial) {
				// Back from the screen's pixels to virtual units.
				const float x = (q.v[0].xyz[0] - dc.OffsetX()) / dc.ScaleX();
				EXPECT_NEAR(x, expected, 0.05f) << c.width << " offset " << c.offsetX;
				found = true;
				break;
			}
		}
		EXPECT_TRUE(found) << c.width;
	}
	dc.SetAspectCorrection(false);
}

TEST_F(ChatWindowTest, TeamLinesAreRecolouredAndColoursCarryOverWrappedRows) {
	kaChatWindow *chat = Open(true);
	// A team line keeps the colours of the name. In the message the first code becomes ^c487 and
	// later ones are removed, so "^c123text" ends up as plain "text".
	Line(chat, "^2Ana^0: ^1red ^c123text", true);
	// Too long for one row, so it wraps. Only the first row contains the original "^3"; the next
	// one must have it put in front, or it would lose its colour.
	Line(chat, "^3" + std::string(200, 'w') + " " + std::string(10, 'x'));
	Draw();
	ASSERT_GE(chat->rows.size(), 3u);
	EXPECT_EQ(chat->rows[0].text, "^2Ana^0: ^c487red text");
	EXPECT_TRUE(chat->rows[0].team);
	EXPECT_EQ(chat->rows[1].offset, 0u);
	EXPECT_EQ(chat->rows[2].text.rfind("^3", 0), 0u) << chat->rows[2].text;
	EXPECT_GT(chat->rows[2].offset, 0u);
	// Unchanged input builds nothing again; a new width does.
	const uint64_t serial = chat->reflowSerial;
	// Emptied by hand as a marker: if the rows came back, Reflow would have rebuilt them for
	// unchanged input.
	chat->rows.clear();
	chat->Reflow(chat->reflowWidth, chat->reflowScale);
	EXPECT_TRUE(chat->rows.empty());
	chat->Reflow(chat->reflowWidth + 1.0f, chat->reflowScale);
	EXPECT_FALSE(chat->rows.empty());
	// No message arrived, so the serial stays the same although the width forced a rebuild.
	EXPECT_EQ(chat->reflowSerial, serial);
}

TEST_F(ChatWindowTest, TheCommandsAnswerWithoutAnOpenWindow) {
	EXPECT_EQ(Run("chatHistory"), "chatHistory: open message mode first\n");
	EXPECT_EQ(Run("chatInput hi"), "chatInput: open message mode first\n");
	// The reply names "chatInput" because both commands share one handler.
	EXPECT_EQ(Run("chatCaret 2"), "chatInput: open message mode first\n");
	Open(true);
	EXPECT_EQ(Run("chatHistory sideways"), "usage: chatHistory [up|down|top|bottom|status]\n");
}

TEST_F(ChatWindowTest, StatusReportsTheRowsOrTheMessagesBack) {
	kaChatWindow *chat = Open(true);
	for (const char *t : {"a", "b", "c"}) {
		Line(chat, t);
	}
	Draw();
	// The three lines have consecutive serials, so the first row's is the newest less 2.
	const unsigned long long newest = chatHistory.messages.back().serial;
	EXPECT_EQ(Run("chatHistory"), "chatHistory: messages=3 rows=3 first=0 serial=" +
		std::to_string(newest - 2) + " following=1 channel=0\n");
	gui.SetStateBool("messagemode", true);
	EXPECT_EQ(Run("chatHistory top"), "chatHistory: messages=3 rows=3 first=0 serial=" +
		std::to_string(newest - 2) + " following=1 channel=1\n") << "three rows fit: the top is the bottom";

	// While the remastered HUD presents the chat, the commands move the message offset.
	const std::string retained = cvarSystem->GetCVarString("ui_retained");
	const std::string layout = cvarSystem->GetCVarString("ui_hudLayout");
	const int savedFrame = com_frameTime;
	cvarSystem->SetCVarString("ui_retained", "1");
	cvarSystem->SetCVarString("ui_hudLayout", "1");
	// The HUD's last presentation, at 49500, is 500 ms old on this clock, which still counts as
	// presenting.
	com_frameTime = 50000;
	RemasteredHud_ChatPresentedTime() = 49500;
	ASSERT_TRUE(kaRemasteredHud::PresentsChat());
	// The offset counts messages back from the newest one. With three messages it stops at 2,
	// where the oldest is shown.
	EXPECT_EQ(Run("chatHistory up"), "chatHistory: messages=3 back=2 following=0 channel=1\n");
	EXPECT_EQ(State("vlq_chat_back"), "2");
	EXPECT_EQ(Run("chatHistory bottom"), "chatHistory: messages=3 back=0 following=1 channel=1\n");
	Line(chat, "d");
	EXPECT_EQ(vlqchat::messagesBack, 0) << "at the newest line the offset stays";
	// The wheel moves by a single message, unlike the page step of "up".
	PressAt(chat, K_MWHEELUP, 3000);
	EXPECT_EQ(vlqchat::messagesBack, 1);
	Line(chat, "e");
	EXPECT_EQ(vlqchat::messagesBack, 2) << "scrolled back, the same line stays in view";
	render.quads.clear();
	Draw();
	EXPECT_TRUE(render.quads.empty()) << "the message-mode box hides while the document presents";
	com_frameTime = savedFrame;
	cvarSystem->SetCVarString("ui_retained", retained.c_str());
	cvarSystem->SetCVarString("ui_hudLayout", layout.c_str());
}

TEST_F(ChatWindowTest, TheCaretCommandClampsToTheText) {
	Open(true);
	Run("chatInput abcd");
	EXPECT_EQ(State("vlq_chat_caret"), "4");
	// A negative number goes to the start, one past the end to the end, and a missing one counts
	// as 0. The twenty-digit number does not fit 64 bits and must still end at 4 instead of
	// wrapping.
	const struct {
		const char *arg;
		const char *caret;
	} cases[] = {{"-5", "0"}, {"999", "4"}, {"2", "2"}, {"", "0"}, {"99999999999999999999", "4"}};
	for (const auto &c : cases) {
		Run(std::string("chatCaret ") + c.arg);
		EXPECT_EQ(State("vlq_chat_caret"), c.caret) << c.arg;
	}
	// Moving the caret must not switch overstrike on.
	EXPECT_EQ(State("vlq_chat_overstrike"), "0");
}

TEST_F(ChatWindowTest, HostileConsoleTextIsRefusedAndUtf8CaretsStayOnCharacters) {
	kaChatWindow *chat = Open(true);
	Run("chatInput kept");
	// The longest argument a console line carries; longer lines are cut by the tokenizer.
	const std::string huge(kaCmdArgs::MAX_COMMAND_STRING - 16, 'x');
	EXPECT_EQ(Run("chatInput " + huge), "chatInput: text longer than 128 bytes\n");
	// One byte over the limit is refused and leaves "kept" in place; exactly 128 bytes are
	// accepted below.
	EXPECT_EQ(Run("chatInput " + std::string(129, 'x')), "chatInput: text longer than 128 bytes\n");
	EXPECT_EQ(State("chattext"), "kept");
	EXPECT_EQ(Run("chatInput " + std::string(128, 'y')), "");
	EXPECT_EQ(State("chattext").size(), 128u);

	Run("chatInput Grüße 漢字");
	EXPECT_EQ(State("chattext"), "Grüße 漢字");
	// The caret counts bytes, not characters: these 8 characters take 14 bytes.
	EXPECT_EQ(State("vlq_chat_caret"), std::to_string(std::string("Grüße 漢字").size()));
	// Byte 3 lies inside the "ü", which takes bytes 2 and 3. The command stores the position as
	// given, but typing first steps back to byte 2, so "x" lands before the "ü" and the caret ends
	// at 3.
	Run("chatCaret 3");
	EXPECT_EQ(State("vlq_chat_caret"), "3");
	const sysEvent_s typed = Char('x');
	chat->HandleEvent(&typed, nullptr);
	EXPECT_EQ(State("chattext"), "Grxüße 漢字");
	EXPECT_TRUE(ValidUtf8(State("chattext")));
	EXPECT_EQ(State("vlq_chat_caret"), "3");
}

TEST_F(ChatWindowTest, AFloodOfHugeLinesKeepsTheHistoryBounded) {
	kaChatWindow *chat = Open(false);
	// One MiB a line, a thousand times over; the first byte varies so that neighbouring lines
	// differ.
	std::string line(1 << 20, 'z');
	for (int i = 0; i < 1000; i++) {
		line[0] = static_cast<char>('a' + i % 26);
		Line(chat, line);
	}
	size_t held = 0;
	for (const auto &m : chatHistory.messages) {
		// Capacity, not size: a shortened string that kept its first allocation would still hold a
		// whole MiB.
		held += m.text.capacity();
	}
	EXPECT_EQ(chatHistory.messages.size(), 64u);
	// Allows 64 bytes of spare allocation for each line, 266240 bytes in all.
	EXPECT_LE(held, 64u * (4096u + 64u));
	Draw();
	// The loosest bound possible, one row for each stored byte.
	EXPECT_LE(chat->rows.size(), 64u * 4096u);
}

TEST_F(ChatWindowTest, EdgesDrawThePublishedLinesInstead) {
	kaChatWindow *chat = Open(false);
	const float edges[4] = {106.0f, 0.0f, 106.0f, 0.0f};
	// Once edges are published, the window draws the "vlq_chat1_" state variables instead of its
	// own history, so the line sent next must not appear.
	gui.PublishLegacyEdges(edges);
	Line(chat, "not drawn here");
	Draw();
	EXPECT_TRUE(render.quads.empty()) << "nothing published is live";
	gui.SetStateBool("vlq_chat1_live", true);
	// Out of range on purpose: it is clamped to 1, so the background comes out at 0.35 and not
	// 0.7.
	gui.SetStateFloat("vlq_chat1_alpha", 2.0f);
	gui.SetStateInt("vlq_chat1_kind", 1);
	gui.SetStateInt("vlq_chat1_team", 1);
	gui.SetStateString("vlq_chat1_name", "Ana");
	gui.SetStateString("vlq_chat1_text", "hi");
	Draw();
	ASSERT_FALSE(render.quads.empty());
	// The background first, black at 0.35 of the clamped alpha, at 8 minus the left edge.
	const auto &back = render.quads.front();
	EXPECT_NEAR(back.color[3], 0.35f, 0.001f);
	EXPECT_NEAR((back.v[0].xyz[0] - dc.OffsetX()) / dc.ScaleX(), 8.0f - 106.0f, 0.05f);
	// The team tag's orange.
	bool tag = false;
	for (const auto &q : render.quads) {
		tag = tag || (std::abs(q.color[0] - 1.0f) < 0.001f && std::abs(q.color[1] - 0.557f) < 0.001f);
	}
	EXPECT_TRUE(tag);
	// A group scale left behind by this window would affect whatever is drawn after it.
	EXPECT_EQ(dc.groupScale, 1.0f);
	gui.ClearLegacyEdges();
}

// ---- the GUIs that get one ----

TEST_F(ChatWindowTest, TheMultiplayerGuisHideTheirOwnChatAndGetTheEngines) {
	Put("guis/mpmsgmode.gui", "windowDef Desktop { rect 0,0,640,480 windowDef MainWindow { rect 0,0,10,10 visible 1 } }");
	Put("guis/mphud.gui", "windowDef Desktop { rect 0,0,640,480 windowDef p_history { rect 0,0,10,10 } }");
	Put("guis/other.gui", "windowDef Desktop { rect 0,0,640,480 windowDef MainWindow { rect 0,0,10,10 } }");
	// The upper-case path names the file stored in lower case above, so the match has to ignore
	// case.
	const struct {
		const char *path;
		const char *own;
		bool chat;
		bool messageMode;
	} cases[] = {
		{"guis/mpmsgmode.gui", "MainWindow", true, true},
		{"GUIS/MPHUD.GUI", "p_history", true, false},
		{"guis/other.gui", "MainWindow", false, false},
	};
	for (const auto &c : cases) {
		kaUserInterfaceLocal loaded(false);
		ASSERT_TRUE(loaded.InitFromFile(c.path)) << c.path;
		kaWindow *desktop = loaded.GetDesktop();
		drawWin_t *own = desktop->FindChildByName(c.own);
		ASSERT_NE(own, nullptr) << c.path;
		EXPECT_EQ(static_cast<bool>(own->win->visible), !c.chat) << c.path;
		// The first GUI sets "visible 1" itself, so the evaluated value is checked too and not
		// only the current one.
		EXPECT_EQ(own->win->visible.GetEval(), !c.chat) << c.path;
		// The engine's window is added as the last child; for another kind of window the cast
		// gives null.
		kaChatWindow *chat = dynamic_cast<kaChatWindow *>(desktop->GetChild(desktop->GetChildCount() - 1));
		EXPECT_EQ(chat != nullptr, c.chat) << c.path;
		if (chat == nullptr) {
			continue;
		}
		EXPECT_EQ(chat->messageMode, c.messageMode);
		EXPECT_EQ(chat->GetParent(), desktop);
		// Loading again into the same desktop adds no second window.
		ASSERT_TRUE(loaded.InitFromFile(c.path, false));
		int chats = 0;
		for (int i = 0; i < desktop->GetChildCount(); i++) {
			chats += dynamic_cast<kaChatWindow *>(desktop->GetChild(i)) != nullptr ? 1 : 0;
		}
		EXPECT_EQ(chats, 1) << c.path;
		if (c.messageMode) {
			// Activating the GUI must both register the chat and give it the focus, or typed keys
			// would not reach it.
			loaded.Activate(true, 1000);
			EXPECT_EQ(vlqchat::activeChat, chat);
			EXPECT_EQ(desktop->GetFocusedChild(), chat);
			loaded.Activate(false, 2000);
			EXPECT_EQ(vlqchat::activeChat, nullptr);
			// The time given to Activate becomes the time of the last message, which restarts the
			// passive view's display period.
			EXPECT_EQ(vlqchat::lastMessageTime, 2000) << "closing shows the history again for a while";
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
