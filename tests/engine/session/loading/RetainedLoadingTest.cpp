// The retained loading page: its choice, phases and counts, tips, icons, the server's roster and
// the hold over the first frames of a match, against a recording page and game.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "support/ConsoleSystems.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/RecordingGame.h"
#include "support/RecordingGui.h"
#include "ui/SessionMenuHelpers.h"
#include "ui/UserInterfaceManager.h"
#include "ui/retained/RetainedUI.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The path under which the recording manager keeps the page. The tests compare it with what the
// session asked for and with its list of failed pages.
const char *const PAGE = "guis/loading/loading.rui";

// The session as each test finds it, with the page installed and restored around it.
class RetainedSession {
public:
	// The initializer takes the old manager before the body replaces it. Clear comes before Forget
	// because Forget resets fields whatever Clear has left in them.
	RetainedSession() : savedUi(uiManager) {
		uiManager = &ui;
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		sessLocal.Clear();
		Forget();
	}
	// The body runs before the member ui is destroyed, so the session is emptied and the old
	// manager is back in place while the recording pages still exist.
	~RetainedSession() {
		Forget();
		sessLocal.Clear();
		uiManager = savedUi;
		kaAsyncNetwork::server.active = false;
		// The clocks and the picture query below are globals that tests here set. Left alone, they
		// would carry one test's time and filter into the next.
		com_frameRealTime = 0;
		com_frameTime = 0;
		UI_RetainedImageSourceQuery() = nullptr;
	}
	// A copy would put the saved manager back a second time, while uiManager still pointed into
	// the first object.
	RetainedSession(const RetainedSession &) = delete;
	RetainedSession &operator=(const RetainedSession &) = delete;

	// What the loading screen does when it chose the page for a stock screen.
	RecordingPage &Open(bool multiplayer) {
		// Selection leaves a map's own GUI alone, so the legacy screen needs a stock path before
		// the page can be chosen.
		legacy.path = "guis/loading/generic.gui";
		sessLocal.loadingGui = sessLocal.SelectRetainedLoadingGui(&legacy, multiplayer);
		// EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
		// returning a reference can't do.
		EXPECT_EQ(sessLocal.loadingGui, &ui.Page(PAGE));
		// Set by hand, because the publishing methods leave the page untouched while this is
		// false.
		sessLocal.retainedLoadingActive = true;
		RecordingPage &page = ui.Page(PAGE);
		// Drops the writes and the "present" event of the selection itself, so a test counts what
		// its own calls cause.
		page.Forget();
		return page;
	}

	// Moves the real-time clock and runs nothing. A test then calls the publish or update method
	// itself, so it decides exactly which frame times are seen.
	static void At(int msec) { com_frameRealTime = msec; }

	RecordingGuiManager ui;
	RecordingGui legacy;

private:
	// The page's and the menus' fields, whatever Clear leaves of them.
	static void Forget() {
		sessLocal.retainedLoadingPhase = 0;
		// The same -1 that a phase change leaves here: no asset count is on the page, so the next
		// one differs and is written.
		sessLocal.publishedAssetDone = -1;
		sessLocal.publishedAssetTotal = -1;
		sessLocal.retainedTipIndex = -1;
		sessLocal.retainedTipSide = 0;
		sessLocal.retainedTipMsec = 0;
		sessLocal.ClearRetainedLoadingRoster();
		sessLocal.ClearRetainedLoadingHold();
		// A page listed here is not asked for again, so an entry left by one test would make the
		// next fall back to its stock screen.
		sessLocal.retainedFailedPages.Clear();
		sessLocal.retainedGameOverlay = nullptr;
		sessLocal.retainedStockPageFromCard = false;
	}

	kaUserInterfaceManager *savedUi;
};

class RetainedLoadingTest : public LibTest {
protected:
	// The cvars are registered first, since the session's constructor sets one. Texts are given
	// for phases 1, 2, 3 and 5, the ones these tests show; phase 4 has none.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		session = std::make_unique<RetainedSession>();
		Common().languageDict.AddKeyVal("#str_200040", "Building the world");
		Common().languageDict.AddKeyVal("#str_230032", "Spawning");
		Common().languageDict.AddKeyVal("#str_230033", "Loading assets");
		Common().languageDict.AddKeyVal("#str_230035", "Ready");
	}
	void TearDown() override { session.reset(); }

	// Declared before the session so that it is built earlier and destroyed later; the session
	// uses the cvar system from its constructor on.
	ScopedConsoleSystems console;
	std::unique_ptr<RetainedSession> session;
};

TEST_F(RetainedLoadingTest, ThePageReplacesOnlyTheStockScreens) {
	// The mixed case in the two stock paths below shows that they are recognised without regard to
	// case. The map's path is outside guis/loading and must come back unchanged.
	RecordingGui mapGui("guis/map/dusk.gui");
	RecordingGui intro("GUIS/Loading/Intro.gui");
	RecordingGui generic("guis/loading/GENERIC.gui");

	cvarSystem->SetCVarInteger("ui_retained", 0);
	EXPECT_EQ(sessLocal.SelectRetainedLoadingGui(&generic, false), &generic);
	cvarSystem->SetCVarInteger("ui_retained", 1);
	EXPECT_EQ(sessLocal.SelectRetainedLoadingGui(nullptr, false), nullptr);
	EXPECT_EQ(sessLocal.SelectRetainedLoadingGui(&mapGui, false), &mapGui);
	// In these cases the GUI that was passed in is returned before the manager is asked for
	// anything.
	EXPECT_TRUE(session->ui.finds.empty());

	kaUserInterface *page = sessLocal.SelectRetainedLoadingGui(&intro, true);
	ASSERT_EQ(page, &session->ui.Page(PAGE));
	EXPECT_EQ(session->ui.finds, std::vector<std::string>{std::string(PAGE) + " 110"});
	RecordingPage &shown = session->ui.Page(PAGE);
	EXPECT_EQ(shown.State("loading_mp"), "1");
	EXPECT_EQ(shown.State("loading_intro"), "1");
	EXPECT_EQ(shown.State("loading_ready"), "0");
	EXPECT_EQ(shown.namedEvents, std::vector<std::string>{"present"});

	// The same page object serves the next load, so the flags must be written as 0 too. Otherwise
	// a single player load would keep the multiplayer and intro look of the one before.
	EXPECT_EQ(sessLocal.SelectRetainedLoadingGui(&generic, false), page);
	EXPECT_EQ(shown.State("loading_mp"), "0");
	EXPECT_EQ(shown.State("loading_intro"), "0");
}

TEST_F(RetainedLoadingTest, AMissingPageKeepsTheStockScreenAndIsNotAskedForAgain) {
	session->ui.missing[PAGE] = true;
	RecordingGui generic("guis/loading/generic.gui");
	// The first call asks the manager, gets nothing and notes the path as failed. The second finds
	// it in that list, so finds stays at one entry.
	EXPECT_EQ(sessLocal.SelectRetainedLoadingGui(&generic, false), &generic);
	EXPECT_EQ(sessLocal.SelectRetainedLoadingGui(&generic, false), &generic);
	EXPECT_EQ(session->ui.finds.size(), 1u);
	ASSERT_EQ(sessLocal.retainedFailedPages.Num(), 1);
	EXPECT_STREQ(sessLocal.retainedFailedPages[0].c_str(), PAGE);
}

TEST_F(RetainedLoadingTest, PhasesShowTheirTextAndCount) {
	RecordingPage &page = session->Open(false);
	struct Case {
		int phase;
		const char *countText;
		const char *phaseText;
		const char *count;
	};
	// With a null count text, phases 1 and 2 show their number out of four, while 0 and 5 show
	// nothing. A non-null text replaces the count even when empty, so phase 3 with "" shows no
	// "3/4". Phase 3 comes last because the checks after the loop expect it to be still current.
	const Case cases[] = {
	    {1, nullptr, "Building the world", "1/4"},
	    {2, nullptr, "Spawning", "2/4"},
	    {5, "4.2 seconds", "Ready", "4.2 seconds"},
	    {5, nullptr, "Ready", ""},
	    {0, nullptr, "", ""},
	    {3, "", "Loading assets", ""},
	};
	for (const Case &c : cases) {
		// A made-up old count: the phase change must set it back to -1, or an equal asset count
		// later would be taken as already shown.
		sessLocal.publishedAssetDone = 7;
		session->At(500 + c.phase);
		sessLocal.SetRetainedLoadingPhase(c.phase, c.countText);
		EXPECT_EQ(sessLocal.retainedLoadingPhase, c.phase);
		EXPECT_EQ(sessLocal.publishedAssetDone, -1);
		EXPECT_EQ(page.State("loading_phase"), c.phaseText) << c.phase;
		EXPECT_EQ(page.State("loading_count"), c.count) << c.phase;
		EXPECT_EQ(page.changeTimes.back(), 500 + c.phase);
	}

	// Out of range, or with no page up, nothing is touched.
	const size_t writes = page.writes.size();
	sessLocal.SetRetainedLoadingPhase(6, "x");
	sessLocal.SetRetainedLoadingPhase(-1, "x");
	// With the page inactive even a valid phase is ignored, so the stored phase stays 3 as well as
	// the page.
	sessLocal.retainedLoadingActive = false;
	sessLocal.SetRetainedLoadingPhase(2, nullptr);
	EXPECT_EQ(page.writes.size(), writes);
	EXPECT_EQ(sessLocal.retainedLoadingPhase, 3);
}

TEST_F(RetainedLoadingTest, TheAssetCountIsWrittenOnlyWhenANumberChanges) {
	RecordingPage &page = session->Open(false);
	// Starts in phase 2 to show that publishing a count moves the session to phase 3 by itself
	// while the asset queue is active.
	sessLocal.SetRetainedLoadingPhase(2, nullptr);
	sessLocal.assetQueueActive = true;
	sessLocal.assetQueueTotal = 230;
	sessLocal.assetQueueDone = 17;
	page.Forget();
	sessLocal.PublishRetainedLoadingCount();
	EXPECT_EQ(sessLocal.retainedLoadingPhase, 3);
	EXPECT_EQ(page.State("loading_phase"), "Loading assets");
	EXPECT_EQ(page.State("loading_count"), "17/230");
	EXPECT_EQ(page.Writes("loading_count"), 2); // the phase's 3/4 first
	EXPECT_EQ(page.changeTimes.size(), 1u);   // only the phase's

	// Neither number has changed, so nothing is written. After that a new done count and then a
	// new total, each alone, cause one write: 2, 3, 4.
	sessLocal.PublishRetainedLoadingCount();
	EXPECT_EQ(page.Writes("loading_count"), 2);
	sessLocal.assetQueueDone = 18;
	sessLocal.PublishRetainedLoadingCount();
	EXPECT_EQ(page.State("loading_count"), "18/230");
	sessLocal.assetQueueTotal = 231;
	sessLocal.PublishRetainedLoadingCount();
	EXPECT_EQ(page.State("loading_count"), "18/231");
	EXPECT_EQ(page.Writes("loading_count"), 4);
	EXPECT_EQ(page.Writes("loading_phase"), 1);

	// With the queue inactive the new count of 19 is not published, although it differs from the
	// last one shown.
	sessLocal.assetQueueActive = false;
	sessLocal.assetQueueDone = 19;
	sessLocal.PublishRetainedLoadingCount();
	EXPECT_EQ(page.Writes("loading_count"), 4);
}

// No language text is given for the tips, so the page holds the key itself. Past the five
// characters of "#str_" is the number: "#str_230055" gives 3. Adding texts for these keys, or
// reading an empty slot, would make this throw.
int TipIndex(const std::string &key) {
	return std::stoi(key.substr(5)) - 230052;
}

TEST_F(RetainedLoadingTest, TipsStaySixSecondsAndAlternateBetweenTheSlots) {
	RecordingPage &page = session->Open(false);
	session->At(1000);
	// True forces a tip at once; the later calls pass false and depend on the time. The first
	// index may be any of the eighteen, so the rest is checked relative to it.
	sessLocal.PublishRetainedLoadingTip(true);
	const int first = TipIndex(page.State("loading_tip_a"));
	ASSERT_GE(first, 0);
	ASSERT_LT(first, 18);
	EXPECT_EQ(page.State("loading_tip_b"), "");
	EXPECT_EQ(page.namedEvents, std::vector<std::string>{"tipA"});

	// 5999 ms after the first tip, one short of the interval, so the tip stays.
	session->At(6999);
	sessLocal.PublishRetainedLoadingTip(false);
	EXPECT_EQ(page.namedEvents.size(), 1u);

	// Nineteen more tips: every one of the eighteen shows, the slots take turns, and the index wraps.
	std::vector<int> seen(18, 0);
	seen[first]++;
	int now = 1000;
	for (int i = 1; i <= 19; i++) {
		now += 6000;
		session->At(now);
		sessLocal.PublishRetainedLoadingTip(false);
		const bool slotB = i % 2 == 1;
		// Fatal on a mismatch, because the next line reads the index from the slot this event
		// names.
		ASSERT_EQ(page.namedEvents.back(), slotB ? "tipB" : "tipA") << i;
		const int index = TipIndex(page.State(slotB ? "loading_tip_b" : "loading_tip_a"));
		// With a first tip of 5, the thirteenth change gives 18 % 18 = 0 and the eighteenth is
		// back at 5.
		EXPECT_EQ(index, (first + i) % 18);
		seen[index]++;
		EXPECT_EQ(page.changeTimes.back(), now);
	}
	EXPECT_EQ(page.namedEvents.size(), 20u);
	for (int count : seen) {
		EXPECT_GE(count, 1);
	}
}

TEST_F(RetainedLoadingTest, AMultiplayerPageShowsNoTips) {
	RecordingPage &page = session->Open(true);
	session->At(1000);
	// Even a forced tip is refused on a multiplayer page, and the index stays at -1, so no tip is
	// used up.
	sessLocal.PublishRetainedLoadingTip(true);
	session->At(20000);
	sessLocal.PublishRetainedLoadingTip(false);
	EXPECT_TRUE(page.writes.empty());
	EXPECT_TRUE(page.namedEvents.empty());
	EXPECT_EQ(sessLocal.retainedTipIndex, -1);
}

TEST_F(RetainedLoadingTest, PlayerTextKeepsPrintableTextAndWholeCharacters) {
	struct Case {
		const char *text;
		int maxBytes;
		int maxLines;
		const char *shown;
	};
	// A caret code is dropped whole: two characters with a digit, five for ^i and ^c. Escape goes,
	// but the "[0m" after it is printable and stays. Text that starts like a language key, in
	// either case, gets a space in front so that it no longer does; that space is not counted in
	// maxBytes, as " #STR_1" has seven bytes under a limit of six. Runs of blanks shrink to one,
	// empty lines vanish, and line breaks past maxLines become spaces. "abc def" cut at four bytes
	// also loses its trailing space.
	const Case cases[] = {
	    {nullptr, 48, 1, ""},
	    {"^1Red^7Name^iabc!", 48, 1, "RedName!"},
	    {"\x01\x02^3\x7f\x1b[0m", 48, 1, "[0m"},
	    {"\x01\x02^3\x7f^c123", 48, 1, ""},
	    {"#str_230070", 48, 1, " #str_230070"},
	    {"#STR_1", 6, 1, " #STR_1"},
	    {"  lead\tand\t\ttabs  ", 48, 1, "lead and tabs"},
	    {"\n\n one\ntwo", 48, 1, "one two"},
	    {"a\nb\nc\nd", 256, 3, "a\nb\nc d"},
	    {"a\n\n\n b\n", 256, 3, "a\nb"},
	    {"a \tb", 256, 3, "a b"},
	    // UTF-8 by the lead byte: two, three and four byte characters are kept whole...
	    {"\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80", 48, 1, "\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80"},
	    // ...even where a strict decoder would refuse them (overlong, surrogate)...
	    {"\xC0\x80\xED\xA0\x80", 48, 1, "\xC0\x80\xED\xA0\x80"},
	    // ...while stray continuations, cut sequences and 0xF8 to 0xFF are dropped, byte by byte.
	    {"\x80x\xC3y\xE2\x82z\xF8\x88\x80\x80\x80\xFF", 48, 1, "xyz"},
	    {"ab\xC3", 48, 1, "ab"},
	    // A character that does not fit ends the text; nothing after it is taken.
	    {"abc\xE2\x82\xAC", 5, 1, "abc"},
	    {"abc\xE2\x82\xAC", 6, 1, "abc\xE2\x82\xAC"},
	    {"ab\xE2\x82\xAC" "cd", 4, 1, "ab"},
	    {"abc def", 4, 1, "abc"},
	    {"abcd", 0, 1, ""},
	    {"abcd", -3, 1, ""},
	};
	for (const Case &c : cases) {
		// The message needs its own null check, since streaming a null char pointer is undefined.
		EXPECT_STREQ(Session_RetainedPlayerText(c.text, c.maxBytes, c.maxLines).c_str(), c.shown)
		    << (c.text != nullptr ? c.text : "(null)");
	}
}

TEST_F(RetainedLoadingTest, FortyPlayersKeepThirtyTwoRowsAndCountTheRest) {
	RecordingPage &page = session->Open(true);
	Common().languageDict.AddKeyVal("#str_230070", "and %d more");
	// It is not passed to the session, yet it records the publish below, so it must stay in scope
	// until then.
	RecordingGame gameModule;
	sessLocal.ClearRetainedLoadingRoster();
	for (int i = 0; i < 40; i++) {
		kaDict info;
		// The modulo keeps the colour code to one digit. "^1Player31" loses two characters and is
		// stored as "Player31".
		info.Set("ui_name", va("^%dPlayer%02d", i % 10, i));
		info.Set("ui_team", i % 2 == 0 ? "Marine" : "Kravok");
		sessLocal.NoteRetainedLoadingPlayer(info);
	}
	EXPECT_EQ(sessLocal.rosterCount, 32);
	EXPECT_STREQ(sessLocal.rosterNames[31].c_str(), "Player31");

	kaDict serverInfo;
	serverInfo.Set("si_gameType", "DM");
	serverInfo.Set("si_fragLimit", "20");
	// Three lines are kept: the empty one disappears, the fourth is joined to the third by a
	// space, and the control character is dropped.
	serverInfo.Set("si_motd", "Welcome\n\nto\nthe\nserver\x07");
	session->At(4000);
	sessLocal.PublishRetainedLoadingServer(serverInfo);

	EXPECT_EQ(gameModule.published, std::vector<std::string>{"retainedLoadingServer"});
	EXPECT_EQ(page.State("query_si_gameType"), "DM");
	EXPECT_EQ(page.State("query_si_fragLimit"), "20");
	// The server sent no such key, but it is still written as empty, so a value from an earlier
	// server can't remain on the page.
	EXPECT_TRUE(page.Has("query_si_powerups"));
	EXPECT_EQ(page.State("query_si_powerups"), "");
	EXPECT_EQ(page.State("server_answered"), "0");
	EXPECT_EQ(page.State("server_team_mode"), "0");
	EXPECT_EQ(page.State("server_message"), "Welcome\nto\nthe server");
	// Six names and a count line make up the seven rows. The 26 is the 32 kept rows less the six
	// named.
	EXPECT_EQ(page.State("server_players"), "Player00\nPlayer01\nPlayer02\nPlayer03\nPlayer04\nPlayer05\nand 26 more");
	EXPECT_EQ(page.State("server_roster_rows"), "7");
	EXPECT_EQ(page.State("server_team_a"), "");
	EXPECT_EQ(page.State("server_team_b"), "");
	EXPECT_EQ(page.State("server_roster_extra"), "");
	EXPECT_EQ(page.State("server_roster_known"), "1");
	// The whole publish ends in one state change, however many values it wrote.
	EXPECT_EQ(page.changeTimes, std::vector<int>{4000});
	// Published once: the next load starts from an empty roster.
	EXPECT_EQ(sessLocal.rosterCount, 0);
	EXPECT_FALSE(sessLocal.rosterKnown);
}

TEST_F(RetainedLoadingTest, TeamsSpectatorsAndConnectingClientsAsTheGameAnswers) {
	RecordingPage &page = session->Open(true);
	cvarSystem->SetCVarBool("ui_retainedTrace", true);
	// Language texts are data: conversions other than one count stay as text.
	Common().languageDict.AddKeyVal("#str_230070", "+%d %s%n%%");
	Common().languageDict.AddKeyVal("#str_230071", "%d joining");
	Common().languageDict.AddKeyVal("#str_230072", "%d watching");
	Common().languageDict.AddKeyVal("#str_231533", "%s, %s");
	RecordingGame gameModule;
	// Stands in for a game that knows the mode: its two flags make the session split the roster
	// into teams.
	gameModule.answerGuiData = [](const char *, kaUserInterface *gui) {
		gui->SetStateBool("server_answered", true);
		gui->SetStateBool("server_team_mode", true);
	};
	struct Player {
		const char *name;
		const char *team;
		const char *spectate;
	};
	// Team and spectate values are matched without regard to case, and an empty spectate value
	// counts as playing. Of eleven entries one has no printable name, which leaves ten rows: Ann
	// and "#str_7" for team a, Cy watching, and seven for team b.
	const Player players[] = {
	    {"Ann", "marine", "Play"},     {"Bo", "KRAVOK", "Play"},      {"Cy", "Kravok", "spectate"},
	    {"\x01\x02^1", "Marine", "Play"}, {"#str_7", "Marine", "Play"}, {"Di", "Kravok", ""},
	    {"Ed", "Kravok", ""},          {"Fe", "Kravok", ""},          {"Gu", "Kravok", ""},
	    {"Hy", "Kravok", ""},          {"Io", "Kravok", ""},
	};
	sessLocal.ClearRetainedLoadingRoster();
	for (const Player &p : players) {
		kaDict info;
		info.Set("ui_name", p.name);
		info.Set("ui_team", p.team);
		info.Set("ui_spectate", p.spectate);
		sessLocal.NoteRetainedLoadingPlayer(info);
	}
	// A negative count is stored as zero.
	sessLocal.NoteRetainedLoadingConnecting(-4);
	EXPECT_EQ(sessLocal.rosterConnecting, 0);
	sessLocal.NoteRetainedLoadingConnecting(3);
	EXPECT_EQ(sessLocal.rosterCount, 10); // the control-character name adds no row

	// Drops earlier prints, since the trace line below is compared with the whole output.
	Common().prints.clear();
	sessLocal.PublishRetainedLoadingServer(kaDict());
	EXPECT_EQ(page.State("server_team_mode"), "1");
	EXPECT_EQ(page.State("server_team_a"), "Ann\n #str_7");
	// Seven players are one too many for six names, so the seventh becomes "+1". The rows value is
	// that of the longer team: seven against two.
	EXPECT_EQ(page.State("server_team_b"), "Bo\nDi\nEd\nFe\nGu\nHy\n+1 %s%n%");
	EXPECT_EQ(page.State("server_players"), "");
	EXPECT_EQ(page.State("server_roster_rows"), "7");
	EXPECT_EQ(page.State("server_roster_extra"), "1 watching, 3 joining");
	EXPECT_EQ(Common().Output(), "RETAINED_LOADING_SERVER answered=1 teams=1 players=9 spectators=1 connecting=3 "
	                             "rows=7 message=0\n");

	// Without an answer there are no teams, whatever the game wrote before.
	gameModule.answerGuiData = nullptr;
	// The earlier publish emptied the roster, so these two clients are all that is left to show.
	sessLocal.NoteRetainedLoadingConnecting(2);
	sessLocal.PublishRetainedLoadingServer(kaDict());
	EXPECT_EQ(page.State("server_team_mode"), "0");
	EXPECT_EQ(page.State("server_roster_rows"), "0");
	EXPECT_EQ(page.State("server_roster_extra"), "2 joining");
}

// Noting a player works without an active page, while publishing does nothing and leaves the
// roster alone, so Ann is still there to be published later.
TEST_F(RetainedLoadingTest, RosterAndServerWaitForThePage) {
	RecordingPage &page = session->Open(true);
	sessLocal.retainedLoadingActive = false;
	kaDict info;
	info.Set("ui_name", "Ann");
	sessLocal.NoteRetainedLoadingPlayer(info);
	sessLocal.PublishRetainedLoadingServer(kaDict());
	sessLocal.PublishRetainedLoadingIcon(1, "icons/x");
	EXPECT_TRUE(page.writes.empty());
	EXPECT_EQ(sessLocal.rosterCount, 1);
}

// The hold, begun on a multiplayer page over a running map.
class RetainedLoadingHoldTest : public RetainedLoadingTest {
protected:
	// Sets up what the hold needs: an active page, a multiplayer server and a running map. The
	// clock stands at 1000, so frame times in these tests count from there.
	RecordingPage &Begin() {
		RecordingPage &page = session->Open(true);
		kaAsyncNetwork::server.active = true;
		sessLocal.mapRunning = true;
		session->At(1000);
		EXPECT_TRUE(sessLocal.BeginRetainedLoadingHold());
		EXPECT_EQ(sessLocal.holdGui, &page);
		return page;
	}
	// One frame: the clock moves first, because the update reads it to decide on the wait and the
	// fade.
	void Frame(int msec) {
		session->At(msec);
		sessLocal.UpdateRetainedLoadingHold();
	}
};

TEST_F(RetainedLoadingHoldTest, UnderTheGameMenuItExpiresAfterFiveSecondsAndFadesAQuarterSecond) {
	cvarSystem->SetCVarBool("ui_retainedTrace", true);
	RecordingGui menu("guis/mpmain.gui");
	// Marks the menu as one drawn with the game. Without this value the hold would give way to it
	// at once instead of waiting.
	menu.SetStateInt("gameDraw", 1);
	sessLocal.foregroundGui = &menu;
	RecordingPage &page = Begin();

	Frame(1000); // still the frame of the begin
	EXPECT_EQ(sessLocal.holdWaitMsec, 0);
	sessLocal.FadeRetainedLoadingHold("early"); // nothing to fade before the wait starts
	EXPECT_FALSE(sessLocal.holdFaded);
	Frame(1016);
	EXPECT_EQ(sessLocal.holdWaitMsec, 1016);
	// The wait counts from 1016, the first frame after the begin, not from 1000. So 6015 is 4999
	// ms and still waits, 6016 is 5000 and fades, and the fade ends 250 ms later at 6266.
	Frame(6015);
	EXPECT_FALSE(sessLocal.holdFaded);
	EXPECT_TRUE(page.namedEvents.empty());
	Common().prints.clear();
	Frame(6016);
	EXPECT_TRUE(sessLocal.holdFaded);
	EXPECT_EQ(page.namedEvents, std::vector<std::string>{"handoff"});
	Frame(6265);
	EXPECT_EQ(sessLocal.holdGui, &page);
	Frame(6266);
	EXPECT_EQ(sessLocal.holdGui, nullptr);
	EXPECT_EQ(Common().Output(), "RETAINED_LOADING_HOLD fade=expired waited=5000\nRETAINED_LOADING_HOLD end faded=250\n");
	// The handoff event is sent when the fade starts and not again when the hold ends.
	EXPECT_EQ(page.namedEvents.size(), 1u);
}

TEST_F(RetainedLoadingHoldTest, ACardOrAnotherScreenTakesOverAtOnce) {
	cvarSystem->SetCVarBool("ui_retainedTrace", true);
	RecordingGui card("guis/menu/mp_welcome.rui");
	RecordingGui menu("guis/mpmain.gui");
	menu.SetStateInt("gameDraw", 1);
	RecordingGui undrawnMenu("guis/mpmain.gui");
	RecordingGui other("guis/other.gui");
	struct Case {
		kaUserInterface *overlay;
		kaUserInterface *screen;
		bool stockFromCard;
		const char *trace;
	};
	// The card is reported as such even with the game menu behind it. The game menu itself counts
	// as another screen when it was opened from the card, or when it lacks gameDraw, the one
	// difference between menu and undrawnMenu.
	const Case cases[] = {
	    {&card, &menu, false, "fade=card"},
	    {nullptr, &other, false, "fade=screen"},
	    {nullptr, &menu, true, "fade=screen"},
	    {nullptr, &undrawnMenu, false, "fade=screen"},
	};
	for (const Case &c : cases) {
		sessLocal.retainedGameOverlay = c.overlay;
		sessLocal.foregroundGui = c.screen;
		sessLocal.retainedStockPageFromCard = c.stockFromCard;
		Begin();
		Common().prints.clear();
		// The first frame after the begin already fades, without any of the five seconds.
		Frame(1017);
		EXPECT_TRUE(sessLocal.holdFaded) << c.trace;
		EXPECT_NE(Common().Output().find(c.trace), std::string::npos) << Common().Output();
		// A faded hold is still in place until its quarter second is over, so it is removed before
		// the next case begins one.
		sessLocal.ClearRetainedLoadingHold();
	}
}

// Here the hold is dropped in the first frame that sees the change, with no fade. It is begun
// again in between because the first half has ended it.
TEST_F(RetainedLoadingHoldTest, ItEndsWithTheMapOrANewLoad) {
	Begin();
	sessLocal.mapChangeLoading = true;
	Frame(1100);
	EXPECT_EQ(sessLocal.holdGui, nullptr);
	sessLocal.mapChangeLoading = false;
	Begin();
	sessLocal.mapRunning = false;
	Frame(1100);
	EXPECT_EQ(sessLocal.holdGui, nullptr);
}

TEST_F(RetainedLoadingHoldTest, ItBeginsOnlyForARetainedMultiplayerLoad) {
	struct Case {
		const char *what;
		// A plain function pointer is enough, since the lambdas capture nothing and change globals
		// only.
		void (*arrange)();
	};
	const Case cases[] = {
	    {"single player", [] { kaAsyncNetwork::server.active = false; }},
	    {"no page", [] { sessLocal.retainedLoadingActive = false; }},
	    {"no GUI", [] { sessLocal.loadingGui = nullptr; }},
	    {"auto join", [] { cvarSystem->SetCVarBool("ui_autoJoin", true); }},
	    {"retained off", [] { cvarSystem->SetCVarInteger("ui_retained", 0); }},
	    {"welcome failed", [] { sessLocal.retainedFailedPages.Append("guis/menu/mp_welcome.rui"); }},
	};
	for (const Case &c : cases) {
		session->Open(true);
		kaAsyncNetwork::server.active = true;
		// Runs after Open and the server flag, so each case takes away one condition from a setup
		// that would otherwise begin a hold.
		c.arrange();
		EXPECT_FALSE(sessLocal.BeginRetainedLoadingHold()) << c.what;
		EXPECT_EQ(sessLocal.holdGui, nullptr) << c.what;
		// Put back before the next round, because Open itself selects the page and would get the
		// legacy screen with ui_retained at 0 or a failed page in the way.
		cvarSystem->SetCVarBool("ui_autoJoin", false);
		cvarSystem->SetCVarInteger("ui_retained", 1);
		sessLocal.retainedFailedPages.Clear();
	}
	// The multiplayer switch alone is enough.
	session->Open(true);
	kaAsyncNetwork::server.active = true;
	cvarSystem->SetCVarInteger("ui_retained", 0);
	cvarSystem->SetCVarBool("ui_retainedMultiplayer", true);
	EXPECT_TRUE(sessLocal.BeginRetainedLoadingHold());
	cvarSystem->SetCVarInteger("ui_retained", 1);
	cvarSystem->SetCVarBool("ui_retainedMultiplayer", false);
}

// Icons and mod files against the real declaration manager and file system.
class RetainedLoadingFilesTest : public DeclFixture {
protected:
	// The base fixture is set up first because the session's constructor needs the cvar system;
	// TearDown goes the other way round.
	void SetUp() override {
		DeclFixture::SetUp();
		session = std::make_unique<RetainedSession>();
	}
	void TearDown() override {
		session.reset();
		DeclFixture::TearDown();
	}
	std::unique_ptr<RetainedSession> session;
};

// The picture query for the icon test. It accepts names whose first twelve characters, the length
// of "guis/assets/", match in any case.
bool ShowsPicturesOnly(const char *name) {
	return kaStr::Icmpn(name, "guis/assets/", 12) == 0;
}

TEST_F(RetainedLoadingFilesTest, AnIconOfOneStageUsesItsPictureAndColour) {
	Put("materials/icons.mtr",
	    "icons/one\n{\n\t{\n\t\tblend blend\n\t\tmap guis/assets/rocket.tga\n\t\tred 0.5\n\t\tgreen -1\n"
	    "\t\tblue 2\n\t}\n}\n"
	    "icons/noColour { { map guis/assets/plain.tga\n red parm0 } }\n"
	    "icons/two\n{\n\t{\n\t\tmap guis/assets/a.tga\n\t}\n\t{\n\t\tmap guis/assets/b.tga\n\t}\n}\n"
	    "icons/hidden { { map textures/hidden.tga\n red 0.2 } }\n"
	    "icons/braced { { map } { map guis/assets/late.tga\n } }\n"
	    "guis/assets/stageless { qer_editorimage x }\n");
	// The material file is written before this, so that the declarations are there when the
	// manager starts up.
	declManagerLocal.Init();
	UI_RetainedImageSourceQuery() = ShowsPicturesOnly;
	RecordingPage &page = session->Open(true);
	struct Case {
		int slot;
		const char *material;
		const char *src;
		const char *image;
		const char *red;
		const char *green;
		const char *blue;
	};
	// For icons/one the extension is removed and the colours are limited to 0 to 1: -1 becomes 0
	// and 2 becomes 1. A colour that is not a plain number leaves white. With two stages, a map
	// without a value or a picture the query refuses, src is empty, the traced image is the
	// material's own name and a colour such as 0.2 is not used. A name without a stage can itself
	// be the picture if the query accepts it.
	const Case cases[] = {
	    {1, "icons/one", "guis/assets/rocket", "guis/assets/rocket", "0.5", "0", "1"},
	    {2, "icons/noColour", "guis/assets/plain", "guis/assets/plain", "1", "1", "1"},
	    {3, "icons/two", "", "icons/two", "1", "1", "1"},
	    {4, "icons/hidden", "", "icons/hidden", "1", "1", "1"},
	    {5, "icons/undeclared.tga", "", "icons/undeclared", "1", "1", "1"},
	    {8, "icons/braced", "", "icons/braced", "1", "1", "1"},
	    {6, "guis/assets/stageless", "guis/assets/stageless", "guis/assets/stageless", "1", "1", "1"},
	    {20, "guis/assets/missing.tga", "guis/assets/missing", "guis/assets/missing", "1", "1", "1"},
	};
	cvarSystem->SetCVarBool("ui_retainedTrace", true);
	for (const Case &c : cases) {
		Common().prints.clear();
		sessLocal.PublishRetainedLoadingIcon(c.slot, c.material);
		const std::string n = std::to_string(c.slot);
		EXPECT_EQ(page.State("load_icon_src_" + n), c.src) << c.material;
		EXPECT_EQ(page.State("load_icon_r_" + n), c.red) << c.material;
		EXPECT_EQ(page.State("load_icon_g_" + n), c.green) << c.material;
		EXPECT_EQ(page.State("load_icon_b_" + n), c.blue) << c.material;
		EXPECT_EQ(page.namedEvents.back(), "arsenal" + n);
		// Searching backwards from position 0 can match only at the start, so this tests the
		// beginning of the trace line.
		EXPECT_EQ(Common().Output().rfind(std::string("RETAINED_LOADING_ARSENAL ") + n + " " + c.image + " ", 0), 0u)
		    << Common().Output();
	}
	const size_t writes = page.writes.size();
	// Slots run from 1 to 20. Both neighbours of that range, and an empty or null material in a
	// valid slot, write nothing.
	sessLocal.PublishRetainedLoadingIcon(0, "icons/one");
	sessLocal.PublishRetainedLoadingIcon(21, "icons/one");
	sessLocal.PublishRetainedLoadingIcon(7, "");
	sessLocal.PublishRetainedLoadingIcon(7, nullptr);
	EXPECT_EQ(page.writes.size(), writes);
}

TEST_F(RetainedLoadingFilesTest, AModSuppliesOnlyFilesOfItsOwnFolder) {
	Put("guis/mpmain.gui", "base copy");
	Put("guis/mpmain.gui", "mod copy", "mymod");
	Put("guis/mpmain.gui", "own copy", "tzbase");
	MountGameDir("mymod");
	MountGameDir("tzbase");
	struct Case {
		const char *game;
		const char *gameBase;
		const char *path;
		bool supplied;
	};
	// The folder named by fs_game or fs_game_base must itself hold the file; a copy in another
	// mounted folder doesn't count, as othermod shows. The copy in tzbase is not taken as a mod's,
	// in either spelling, but with mymod as the base the answer is still true.
	const Case cases[] = {
	    {"", "", "guis/mpmain.gui", false},
	    {"mymod", "", "guis/mpmain.gui", true},
	    {"MyMod", "", "guis/summary.gui", false},
	    {"tzbase", "", "guis/mpmain.gui", false},
	    {"TZBASE", "mymod", "guis/mpmain.gui", true},
	    {"basevlq", "tzxbase", "guis/mpmain.gui", false},
	    {"othermod", "", "guis/mpmain.gui", false},
	};
	for (const Case &c : cases) {
		cvarSystem->SetCVarString("fs_game", c.game);
		cvarSystem->SetCVarString("fs_game_base", c.gameBase);
		EXPECT_EQ(Session_ModSuppliesFile(c.path), c.supplied) << c.game << " " << c.gameBase << " " << c.path;
	}

	// A mod with its own stock loading screen keeps it, and keeps its own in-game menu over the hold.
	cvarSystem->SetCVarString("fs_game", "mymod");
	Put("guis/loading/mplevel.gui", "mod screen", "mymod");
	RecordingGui mplevel("guis/loading/mplevel.gui");
	EXPECT_EQ(sessLocal.SelectRetainedLoadingGui(&mplevel, true), &mplevel);
	EXPECT_TRUE(session->ui.finds.empty());
	// Works under the mod because mymod has no generic.gui of its own. The hold is then refused
	// over its guis/mpmain.gui, put there at the start.
	session->Open(true);
	kaAsyncNetwork::server.active = true;
	EXPECT_FALSE(sessLocal.BeginRetainedLoadingHold());
	cvarSystem->SetCVarString("fs_game", "");
}

TEST(RetainedListTest, JoinsThroughTheLanguagePattern) {
	ScopedFakeCommon common;
	// The pattern is used only when both names are present; otherwise the one that is there is
	// returned alone, and two nulls give an empty text.
	common.fake.languageDict.AddKeyVal("#str_231533", "%s and %s%%");
	EXPECT_STREQ(Session_RetainedList("a", "b").c_str(), "a and b%");
	EXPECT_STREQ(Session_RetainedList("a", "").c_str(), "a");
	EXPECT_STREQ(Session_RetainedList(nullptr, "b").c_str(), "b");
	EXPECT_STREQ(Session_RetainedList(nullptr, nullptr).c_str(), "");
	common.fake.languageDict.Clear();
	// The first two %s take the names. The third and the %d have nothing to fill them and stay as
	// text.
	common.fake.languageDict.AddKeyVal("#str_231533", "%s%s%s%d");
	EXPECT_STREQ(Session_RetainedList("a", "b").c_str(), "ab%s%d");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
