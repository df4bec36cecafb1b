// The console's completion popup on the real command and cvar systems: what it lists, what a choice
// writes into the line, where it sits and what it draws, and its keys and mouse.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "lib/strings/Str.h"
#include "renderer/system/RenderSystem.h"
#include "support/ConsoleEvents.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::vector<std::string> enumerated;
void Enumerate(const char *s) {
	enumerated.push_back(s);
}

// Every command and cvar name starting with prefix, one per name without case, sorted without case:
// the list the popup should show, found without it.
std::vector<std::string> NamesStartingWith(const char *prefix) {
	enumerated.clear();
	cmdSystem->CommandCompletion(Enumerate);
	cvarSystem->CommandCompletion(Enumerate);
	std::vector<std::string> names;
	for (const std::string &name : enumerated) {
		if (kaStr::Icmpn(name.c_str(), prefix, static_cast<int>(std::strlen(prefix))) != 0) {
			continue;
		}
		bool seen = false;
		for (const std::string &kept : names) {
			seen = seen || kaStr::Icmp(kept.c_str(), name.c_str()) == 0;
		}
		if (!seen) {
			names.push_back(name);
		}
	}
	std::sort(names.begin(), names.end(),
	          [](const std::string &a, const std::string &b) { return kaStr::Icmp(a.c_str(), b.c_str()) < 0; });
	return names;
}

class ConsoleCompletionTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		kaKeyInput::Init();
		savedRenderSystem = renderSystem;
		renderSystem = nullptr;
		savedFileSystem = fileSystem;
		fileSystem = nullptr;
		con = std::make_unique<kaConsoleLocal>();
		con->Init();
		con->SetDrawnHeight(240);
	}
	void TearDown() override {
		con.reset();
		renderSystem = savedRenderSystem;
		fileSystem = savedFileSystem;
		kaConsoleLocal::con_completionPopup.SetBool(true);
		kaKeyInput::ClearStates();
		kaKeyInput::Shutdown();
	}

	void Type(const char *text) { con->SetInputLine(text, static_cast<int>(std::strlen(text))); }
	std::vector<std::string> Candidates() const {
		std::vector<std::string> list;
		for (int i = 0; i < con->GetCompletionCandidateCount(); i++) {
			list.push_back(con->GetCompletionCandidate(i));
		}
		return list;
	}
	bool Has(const char *name) const {
		const std::vector<std::string> list = Candidates();
		return std::find(list.begin(), list.end(), name) != list.end();
	}
	// A key with modifiers held, as the input line hands it over.
	bool Key(int key, int modifier = 0) {
		if (modifier != 0) {
			kaKeyInput::PreliminaryKeyEvent(modifier, true);
		}
		const bool taken = con->HandleCompletionPopupKey(key);
		if (modifier != 0) {
			kaKeyInput::PreliminaryKeyEvent(modifier, false);
		}
		return taken;
	}
	kaConsoleLocal::completionPopupGeometry_t Geometry() {
		kaConsoleLocal::completionPopupGeometry_t g{};
		EXPECT_TRUE(con->GetCompletionPopupGeometry(g));
		return g;
	}
	// Twenty cvars zpop_00..zpop_19 holding "1".
	void MakeTwenty() {
		for (int i = 0; i < 20; i++) {
			char name[16];
			kaStr::snPrintf(name, sizeof(name), "zpop_%02d", i);
			cvarSystem->SetCVarString(name, "1");
		}
	}

	ScopedConsoleSystems systems;
	std::unique_ptr<kaConsoleLocal> con;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(ConsoleCompletionTest, APrefixListsEveryNameAlphabeticallyWithCvarValues) {
	Type("con_s");
	const std::vector<std::string> want = NamesStartingWith("con_s");
	ASSERT_GE(want.size(), 4u);
	EXPECT_EQ(Candidates(), want);
	EXPECT_TRUE(con->HasActiveCompletionPopup());
	EXPECT_EQ(con->GetCompletionReplaceStart(), 0);
	EXPECT_EQ(con->GetCompletionReplaceLength(), 5);
	EXPECT_EQ(con->GetCompletionTokenIndex(), 0);
	EXPECT_TRUE(con->GetCompletionPrependSlash());
	EXPECT_FALSE(con->GetCompletionAppendSpace());

	const auto at = [&](const char *name) {
		const std::vector<std::string> list = Candidates();
		return std::find(list.begin(), list.end(), name) - list.begin();
	};
	EXPECT_LT(at("con_scrollLines"), at("con_scrollSmooth"));
	EXPECT_LT(at("con_scrollSmooth"), at("con_scrollSmoothSpeed"));
	EXPECT_LT(at("con_scrollSmoothSpeed"), at("con_speed"));

	char value[256];
	bool modified = false;
	EXPECT_TRUE(con->GetCompletionCvarInfo("con_speed", value, sizeof(value), modified));
	EXPECT_STREQ(value, "3");
	EXPECT_FALSE(con->GetCompletionCvarInfo("conDump", value, sizeof(value), modified));
	// The widest row is a name, " = " and its value.
	EXPECT_EQ(con->MeasureCompletionPopupChars(),
	          static_cast<int>(std::strlen("con_scrollSmoothSpeed = ") + std::strlen(
	                               cvarSystem->GetCVarString("con_scrollSmoothSpeed"))));
}

TEST_F(ConsoleCompletionTest, ACompleteWordHidesThePopupUnlessALongerNameBeginsWithIt) {
	Type("con_speed");
	EXPECT_EQ(con->GetCompletionCandidateCount(), 0);
	EXPECT_FALSE(con->HasActiveCompletionPopup());

	Type("con_scrollSmooth");
	EXPECT_EQ(Candidates(), (std::vector<std::string>{"con_scrollSmooth", "con_scrollSmoothSpeed"}));
	EXPECT_TRUE(con->HasActiveCompletionPopup());
	// The typed word is the one highlighted.
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 0);

	// Case does not matter; a ';' after the word ends it as the line end does.
	Type("CON_SPEED");
	EXPECT_FALSE(con->HasActiveCompletionPopup());
	con->SetInputLine("con_speed;echo", 9);
	EXPECT_FALSE(con->HasActiveCompletionPopup());
	// With the cursor inside the word it is not complete.
	con->SetInputLine("con_speed", 7);
	EXPECT_TRUE(con->HasActiveCompletionPopup());
}

TEST_F(ConsoleCompletionTest, MisspelledWordsFindTheNameThroughTheFuzzyStages) {
	Type("conspeed");
	ASSERT_GT(con->GetCompletionCandidateCount(), 0);
	EXPECT_STREQ(con->GetCompletionCandidate(0), "con_speed");
	EXPECT_TRUE(con->HasActiveCompletionPopup());

	Type("con_spede");
	EXPECT_TRUE(Has("con_speed"));
	EXPECT_LE(con->GetCompletionCandidateCount(), kaConsoleLocal::MAX_FUZZY_COMPLETION_MATCHES);

	// Tab takes the best suggestion in place of the typed word.
	Type("conspeed");
	con->ApplySelectedCompletion(1);
	EXPECT_EQ(std::string(con->GetInputText()).substr(0, 10), "/con_speed");
}

TEST_F(ConsoleCompletionTest, OneLetterAndNumericArgumentsGetNoFuzzyList) {
	// A letter no name starts with: with a longer word it would find names containing it.
	std::string letter;
	for (char c = 'a'; c <= 'z' && letter.empty(); c++) {
		const char text[2] = {c, '\0'};
		if (NamesStartingWith(text).empty()) {
			letter = text;
		}
	}
	ASSERT_FALSE(letter.empty());
	Type(letter.c_str());
	EXPECT_EQ(con->GetCompletionCandidateCount(), 0);

	// Arguments: the values starting with 12 among 0..1000, then none for a number without one.
	Type("com_maxfps 12");
	std::vector<std::string> want = {"12"};
	for (int i = 120; i <= 129; i++) {
		want.push_back(std::to_string(i));
	}
	EXPECT_EQ(Candidates(), want);
	EXPECT_EQ(con->GetCompletionTokenIndex(), 1);
	EXPECT_EQ(con->GetCompletionReplaceStart(), 11);
	EXPECT_FALSE(con->GetCompletionPrependSlash());
	for (const char *number : {"com_maxfps 9999", "com_maxfps -77", "com_maxfps .55"}) {
		Type(number);
		EXPECT_EQ(con->GetCompletionCandidateCount(), 0) << number;
	}
	// A word that is no number does get suggestions.
	Type("com_performancePreset lowpwer");
	EXPECT_EQ(Candidates(), (std::vector<std::string>{"lowpower"}));
}

TEST_F(ConsoleCompletionTest, TwentyCandidatesScrollEightRowsWithAProportionalThumb) {
	MakeTwenty();
	Type("zpop_");
	ASSERT_EQ(con->GetCompletionCandidateCount(), 20);
	EXPECT_EQ(con->GetCompletionVisibleCount(), 8);
	kaConsoleLocal::completionPopupGeometry_t g = Geometry();
	EXPECT_EQ(g.rows, 8);
	ASSERT_TRUE(g.hasScrollbar);
	EXPECT_FLOAT_EQ(g.barHeight, 128.0f);
	EXPECT_FLOAT_EQ(g.thumbHeight, 51.2f);
	EXPECT_FLOAT_EQ(g.thumbY, g.barY);
	// "zpop_00 = 1" is 11 characters: 13 cells and the scrollbar's 10 pixels; 4 pixels above the line.
	EXPECT_FLOAT_EQ(g.width, 13 * 8 + 10);
	EXPECT_FLOAT_EQ(g.height, 8 * 16 + 4);
	EXPECT_FLOAT_EQ(g.x, 16.0f);
	EXPECT_FLOAT_EQ(g.y, 240 - 32 - g.height - 4);
	EXPECT_FLOAT_EQ(g.barX + g.barWidth, g.x + g.width - 3);

	EXPECT_TRUE(Key(K_PGDN));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 8);
	EXPECT_EQ(con->GetCompletionScroll(), 1);
	EXPECT_TRUE(Key(K_PGDN));
	EXPECT_TRUE(Key(K_PGDN));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 19);
	EXPECT_EQ(con->GetCompletionScroll(), 12);
	g = Geometry();
	EXPECT_FLOAT_EQ(g.thumbY, g.barY + g.barHeight - g.thumbHeight);
	EXPECT_TRUE(Key(K_PGUP));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 11);
	EXPECT_TRUE(Key(K_PGUP));
	EXPECT_TRUE(Key(K_PGUP));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 0);
	EXPECT_EQ(con->GetCompletionScroll(), 0);

	// Arrows and Ctrl+P / Ctrl+N wrap.
	EXPECT_TRUE(Key(K_UPARROW));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 19);
	EXPECT_EQ(con->GetCompletionScroll(), 12);
	EXPECT_TRUE(Key('n', K_CTRL));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 0);
	EXPECT_TRUE(Key('P', K_CTRL));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 19);
	EXPECT_TRUE(Key(K_DOWNARROW));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 0);
	// Keys the popup has no use for pass on.
	EXPECT_FALSE(Key('p'));
	EXPECT_FALSE(Key(K_MWHEELDOWN));
}

TEST_F(ConsoleCompletionTest, OnlyTheWordUnderTheCursorIsReplaced) {
	Type("echo x; con_sp");
	ASSERT_EQ(Candidates(), (std::vector<std::string>{"con_speed"}));
	EXPECT_EQ(con->GetCompletionReplaceStart(), 8);
	EXPECT_EQ(con->GetCompletionReplaceLength(), 6);
	EXPECT_TRUE(con->GetCompletionAppendSpace());
	EXPECT_FALSE(con->GetCompletionPrependSlash());
	EXPECT_TRUE(Key(K_TAB));
	EXPECT_STREQ(con->GetInputText(), "echo x; con_speed ");
	EXPECT_EQ(con->GetInputCursor(), 18);

	// The cursor inside the first command of a line: the rest of the line stays.
	con->SetInputLine("con_sp; echo y", 6);
	con->ApplySelectedCompletion(1);
	EXPECT_STREQ(con->GetInputText(), "/con_speed ; echo y");
	EXPECT_EQ(con->GetInputCursor(), 11);

	// An argument: only the value is replaced, a lone candidate gets its space, no slash goes in front.
	con->SetInputLine("com_performancePreset ba x", 24);
	ASSERT_EQ(Candidates(), (std::vector<std::string>{"balanced"}));
	EXPECT_EQ(con->GetCompletionTokenIndex(), 1);
	EXPECT_TRUE(Key(K_TAB));
	EXPECT_STREQ(con->GetInputText(), "com_performancePreset balanced x");
	EXPECT_EQ(con->GetInputCursor(), 30);
	Type("com_performancePreset ba");
	EXPECT_TRUE(Key(K_TAB));
	EXPECT_STREQ(con->GetInputText(), "com_performancePreset balanced ");
	EXPECT_EQ(con->GetInputCursor(), 31);

	// One leading slash or backslash stays outside the range and nothing is put before it.
	for (const char *typed : {"/con_sp", "\\con_sp"}) {
		Type(typed);
		EXPECT_EQ(con->GetCompletionReplaceStart(), 1) << typed;
		EXPECT_FALSE(con->GetCompletionPrependSlash()) << typed;
		con->ApplySelectedCompletion(1);
		EXPECT_EQ(std::string(con->GetInputText()), std::string(1, typed[0]) + "con_speed ") << typed;
	}
}

TEST_F(ConsoleCompletionTest, ReplacementRangesFollowTheTokensOfTheSegment) {
	const struct {
		const char *segment;
		int cursor;
		int start, length, token;
	} cases[] = {
	    {"", 0, 0, 0, 0},
	    {"con_s", 5, 0, 5, 0},
	    {"con_s", 2, 0, 5, 0},           // inside the word: all of it
	    {"/con_s", 6, 1, 5, 0},          // the slash stays
	    {"  map  ga", 9, 7, 2, 1},       // blanks before a token are not part of it
	    {"map  ga", 4, 4, 0, 1},         // in the gap before the argument
	    {"map ga ", 7, 7, 0, 2},         // after the last token
	    {"map \"a b\"", 9, 4, 5, 1},     // a quoted argument with its quotes
	    {"echo x", -3, 0, 0, 0},         // a negative cursor sits at the start
	    {"echo x", 99, 5, 1, 1},         // one past the end is the end
	    {"set a/b 1.2.3.4:5", 17, 8, 9, 2}, // paths and addresses are single tokens
	};
	for (const auto &c : cases) {
		int start = -1, length = -1, token = -1;
		bool first = false;
		kaConsoleLocal::ResolveCompletionReplacementRange(c.segment, static_cast<int>(std::strlen(c.segment)),
		                                                  c.cursor, 0, start, length, token, first);
		EXPECT_EQ(start, c.start) << c.segment;
		EXPECT_EQ(length, c.length) << c.segment;
		EXPECT_EQ(token, c.token) << c.segment;
		EXPECT_EQ(first, c.token == 0) << c.segment;
	}
	// Ranges are in the whole line: the segment's start is added.
	int start = -1, length = -1, token = -1;
	bool first = false;
	kaConsoleLocal::ResolveCompletionReplacementRange("map x", 5, 5, 10, start, length, token, first);
	EXPECT_EQ(start, 14);
	EXPECT_EQ(length, 1);
}

TEST_F(ConsoleCompletionTest, ShiftTabSelectsTheLastWhenTheWordIsNoCandidateAndTabCycles) {
	MakeTwenty();
	Type("zpop_");
	EXPECT_TRUE(Key(K_TAB, K_SHIFT));
	EXPECT_STREQ(con->GetInputText(), "/zpop_19");

	// A word that is no candidate: Tab keeps the selection.
	Type("zpop_");
	EXPECT_TRUE(Key(K_TAB));
	EXPECT_STREQ(con->GetInputText(), "/zpop_00");
	// The word is the selected candidate: Tab moves to the next, Shift+Tab to the previous, wrapping.
	Type("con_scrollSmooth");
	ASSERT_EQ(con->GetSelectedCompletionCandidate(), 0);
	EXPECT_TRUE(Key(K_TAB));
	EXPECT_STREQ(con->GetInputText(), "/con_scrollSmoothSpeed");
	Type("con_scrollSmooth");
	EXPECT_TRUE(Key(K_TAB, K_SHIFT));
	EXPECT_STREQ(con->GetInputText(), "/con_scrollSmoothSpeed");
}

TEST_F(ConsoleCompletionTest, EscapeOnlyHidesThePopupUntilTheLineChanges) {
	Type("con_s");
	ASSERT_TRUE(con->HasActiveCompletionPopup());
	EXPECT_TRUE(Key(K_ESCAPE));
	EXPECT_FALSE(con->HasActiveCompletionPopup());
	// Frames drawn in between do not bring it back; the next Escape is the console's own.
	FakeRenderSystem render;
	renderSystem = &render;
	con->DrawCompletionPopup();
	con->UpdateCompletionScrollbarHover();
	EXPECT_TRUE(render.calls.empty());
	EXPECT_FALSE(con->HasActiveCompletionPopup());
	EXPECT_FALSE(Key(K_ESCAPE));
	EXPECT_STREQ(con->GetInputText(), "con_s");

	// Tab still completes from the hidden list, and an edit shows the popup again.
	Type("con_sc");
	EXPECT_TRUE(con->HasActiveCompletionPopup());
	con->DrawCompletionPopup();
	EXPECT_FALSE(render.calls.empty());
	renderSystem = nullptr;
}

TEST_F(ConsoleCompletionTest, EnterRunsWhatIsTypedWhileThePopupOffersALongerName) {
	cvarSystem->SetCVarString("zrun_longer", "0");
	con->OpenForInput(false);
	ConsoleEvents events(*con);
	events.Type("zrun_");
	ASSERT_TRUE(con->HasActiveCompletionPopup());
	events.Press(K_ENTER);
	EXPECT_STREQ(con->GetInputText(), "");
	EXPECT_EQ(con->GetHistoryCount(), 1);

	// An edit after picking forgets the pick.
	events.Type("zrun");
	events.Press(K_DOWNARROW);
	events.Type("_");
	EXPECT_FALSE(con->EnterAcceptsCompletion());
	events.Press(K_TAB);
	EXPECT_STREQ(con->GetInputText(), "/zrun_longer ");
}

TEST_F(ConsoleCompletionTest, ThroughTheConsolesKeysThePopupComesFirst) {
	MakeTwenty();
	con->OpenForInput(false);
	ConsoleEvents events(*con);
	events.Type("zpop_");
	ASSERT_TRUE(con->HasActiveCompletionPopup());
	events.Press(K_PGDN);
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 8);
	events.Press(K_UPARROW);
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 7);
	// Enter takes the highlighted name instead of running the line.
	events.Press(K_ENTER);
	EXPECT_STREQ(con->GetInputText(), "/zpop_07");
	EXPECT_EQ(con->GetHistoryCount(), 0);

	con->GetInputField().Clear();
	events.Type("zpop_");
	events.Press(K_TAB, {K_SHIFT});
	EXPECT_STREQ(con->GetInputText(), "/zpop_19");

	// Escape hides the popup and keeps the console open; the next one closes it.
	con->GetInputField().Clear();
	events.Type("zpop_");
	ASSERT_TRUE(con->HasActiveCompletionPopup());
	events.Press(K_ESCAPE);
	EXPECT_FALSE(con->HasActiveCompletionPopup());
	EXPECT_TRUE(con->Active());
	kaConsoleLocal::completionPopupGeometry_t g{};
	EXPECT_FALSE(con->GetCompletionPopupGeometry(g));
	events.Press(K_ESCAPE);
	EXPECT_FALSE(con->Active());
}

TEST_F(ConsoleCompletionTest, EnterTakesTheSelectedCandidateOnlyWhenPickedAndItDiffersFromTheWord) {
	Type("con_sc");
	ASSERT_TRUE(con->HasActiveCompletionPopup());
	// A popup that merely shows does not take Enter: what is typed runs.
	EXPECT_FALSE(con->EnterAcceptsCompletion());
	EXPECT_TRUE(Key(K_DOWNARROW));
	ASSERT_TRUE(con->EnterAcceptsCompletion());
	EXPECT_TRUE(Key(K_ENTER));
	EXPECT_STREQ(con->GetInputText(), "/con_scrollSmooth");
	EXPECT_FALSE(con->HasActiveCompletionPopup());
	EXPECT_FALSE(Key(K_ENTER));

	// The word already is the highlighted candidate: Enter runs the line instead.
	Type("con_scrollSmooth");
	ASSERT_TRUE(con->HasActiveCompletionPopup());
	EXPECT_FALSE(con->EnterAcceptsCompletion());
	EXPECT_FALSE(Key(K_ENTER));
}

TEST_F(ConsoleCompletionTest, TheCandidateStoreHoldsAtMost1024NamesOncePerNameWithoutCase) {
	for (int i = 0; i < 1100; i++) {
		char name[16];
		kaStr::snPrintf(name, sizeof(name), "zmany_%04d", i);
		cvarSystem->SetCVarString(name, "0");
	}
	Type("zmany_");
	ASSERT_EQ(con->GetCompletionCandidateCount(), kaConsoleLocal::MAX_COMPLETION_CANDIDATES);
	for (int i = 1; i < con->GetCompletionCandidateCount(); i++) {
		EXPECT_LT(Con_CompareCompletionStrings(con->GetCompletionCandidate(i - 1), con->GetCompletionCandidate(i)), 0);
	}
	// A full store stops the enumeration; a name it holds is no new candidate.
	EXPECT_FALSE(con->CollectCompletionMatch("zmany_9999"));
	EXPECT_TRUE(con->CollectCompletionMatch(con->GetCompletionCandidate(5)));

	auto fresh = std::make_unique<kaConsoleLocal>();
	EXPECT_TRUE(fresh->CollectCompletionMatch("Foo bar"));
	EXPECT_TRUE(fresh->CollectCompletionMatch("FOO"));
	EXPECT_TRUE(fresh->CollectCompletionMatch("/foo"));
	EXPECT_TRUE(fresh->CollectCompletionMatch(""));
	EXPECT_TRUE(fresh->CollectCompletionMatch("/"));
	EXPECT_EQ(fresh->GetCompletionCandidateCount(), 2);
	EXPECT_STREQ(fresh->GetCompletionCandidate(0), "Foo");
	EXPECT_STREQ(fresh->GetCompletionCandidate(1), "/");
}

TEST_F(ConsoleCompletionTest, CandidateTokensKeepTheArgumentBeingCompleted) {
	const struct {
		const char *line;
		int index;
		const char *token; // null: none
	} cases[] = {
	    {"map game1", 1, "game1"}, {"map game1", 0, "map"},   {"/map game1", 0, "map"},
	    {"\\echo", 0, "echo"},     {"/", 0, "/"},             {"map", 1, "map"},
	    {"map a b", 3, nullptr},   {"", 0, nullptr},          {"map \"a b\"", 1, "a b"},
	};
	for (const auto &c : cases) {
		char out[256] = "junk";
		EXPECT_EQ(Con_ExtractCompletionCandidateToken(c.line, c.index, out, sizeof(out)), c.token != nullptr)
			<< c.line;
		EXPECT_STREQ(out, c.token != nullptr ? c.token : "") << c.line;
	}
	char small[4];
	EXPECT_TRUE(Con_ExtractCompletionCandidateToken("map game1", 1, small, sizeof(small)));
	EXPECT_STREQ(small, "gam");
	EXPECT_FALSE(Con_ExtractCompletionCandidateToken("map game1", 1, small, 1));
}

TEST_F(ConsoleCompletionTest, PrivateCvarsShowRedactedAndEmptyValuesShowQuotes) {
	cvarSystem->SetCVarString("zsecret_key", "hunter2", CVAR_PRIVATE);
	cvarSystem->SetCVarString("zsecret_note", "");
	Type("zsecret");
	ASSERT_EQ(Candidates(), (std::vector<std::string>{"zsecret_key", "zsecret_note"}));
	char value[256];
	bool modified = false;
	ASSERT_TRUE(con->GetCompletionCvarInfo("zsecret_key", value, sizeof(value), modified));
	EXPECT_STREQ(value, "<redacted>");
	ASSERT_TRUE(con->GetCompletionCvarInfo("zsecret_note", value, sizeof(value), modified));
	EXPECT_STREQ(value, "\"\"");
	char tiny[3];
	ASSERT_TRUE(con->GetCompletionCvarInfo("zsecret_key", tiny, sizeof(tiny), modified));
	EXPECT_STREQ(tiny, "<r");

	// A line naming the private cvar gets no values at all.
	Type("zsecret_key h");
	EXPECT_EQ(con->GetCompletionCandidateCount(), 0);
}

// The text of each drawn row rebuilt from its glyphs, and the colour each glyph was drawn in.
struct DrawnRow {
	std::string text;
	std::map<int, kaVec4> colors; // by column
};

std::map<float, DrawnRow> RowsOf(const FakeRenderSystem &render, float textX, float charWidth) {
	std::map<float, DrawnRow> rows;
	kaVec4 color(1, 1, 1, 1);
	for (const FakeRenderSystem::call_t &c : render.calls) {
		if (c.kind == FakeRenderSystem::SET_COLOR) {
			color = c.color;
			continue;
		}
		if (c.kind != FakeRenderSystem::STRETCH_PIC || std::fabs(c.s2 - c.s1 - 1.0f / 16.0f) > 1e-4f) {
			continue;
		}
		const int code = static_cast<int>(std::lround(c.s1 * 16)) + 16 * static_cast<int>(std::lround(c.t1 * 16));
		const int column = static_cast<int>(std::lround((c.x - textX) / charWidth));
		DrawnRow &row = rows[c.y];
		if (static_cast<int>(row.text.size()) <= column) {
			row.text.resize(static_cast<size_t>(column) + 1, ' ');
		}
		row.text[static_cast<size_t>(column)] = static_cast<char>(code);
		row.colors[column] = color;
	}
	return rows;
}

bool SameColor(const kaVec4 &a, const kaVec4 &b) {
	return std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.y - b.y) < 1e-3f && std::fabs(a.z - b.z) < 1e-3f &&
	       std::fabs(a.w - b.w) < 1e-3f;
}

TEST_F(ConsoleCompletionTest, RowsDrawNamesAndValuesModifiedOnesInTheBorderColour) {
	cvarSystem->Find("con_scrollLines")->ClearModified();
	cvarSystem->Find("con_scrollSmooth")->SetModified();
	cvarSystem->Find("con_scrollSmoothSpeed")->ClearModified();
	Type("con_sc");
	ASSERT_EQ(con->GetCompletionCandidateCount(), 3);
	const kaConsoleLocal::completionPopupGeometry_t g = Geometry();

	FakeRenderSystem render;
	renderSystem = &render;
	con->DrawCompletionPopup();
	renderSystem = nullptr;

	// An opaque background, then the four border lines, before any text.
	ASSERT_GE(render.calls.size(), 10u);
	EXPECT_TRUE(SameColor(render.calls[0].color, kaVec4(0, 0, 0, 1.0f)));
	EXPECT_FLOAT_EQ(render.calls[1].x, g.x);
	EXPECT_FLOAT_EQ(render.calls[1].w, g.width);
	EXPECT_FLOAT_EQ(render.calls[1].h, g.height);
	const kaVec4 border(0.9412f + (1 - 0.9412f) * 0.25f, 0.6196f + (1 - 0.6196f) * 0.25f,
	                    0.051f + (1 - 0.051f) * 0.25f, 0.7f);
	for (int i = 2; i < 10; i += 2) {
		EXPECT_TRUE(SameColor(render.calls[i].color, border)) << i;
		EXPECT_TRUE(render.calls[i + 1].w == 1.0f || render.calls[i + 1].h == 1.0f) << i;
	}

	const std::map<float, DrawnRow> rows = RowsOf(render, g.x + 8, 8);
	ASSERT_EQ(rows.size(), 3u);
	const kaVec4 nameColor(1, 1, 1, 0.95f);
	const kaVec4 valueColor(0.9686f, 0.8588f, 0.6118f, 0.8f);
	const kaVec4 borderColor(0.9412f, 0.6196f, 0.051f, 1);
	const char *names[] = {"con_scrollLines", "con_scrollSmooth", "con_scrollSmoothSpeed"};
	int i = 0;
	for (const auto &[y, row] : rows) {
		EXPECT_FLOAT_EQ(y, g.y + 2 + 16 * i);
		const std::string value = cvarSystem->GetCVarString(names[i]);
		EXPECT_EQ(row.text.substr(0, std::strlen(names[i])), names[i]);
		ASSERT_GE(row.text.size(), value.size() + 2);
		EXPECT_EQ(row.text.substr(row.text.size() - value.size() - 2), "= " + value) << names[i];
		EXPECT_TRUE(SameColor(row.colors.at(0), nameColor)) << names[i];
		const kaVec4 &drawn = row.colors.at(static_cast<int>(row.text.size()) - 1);
		EXPECT_TRUE(SameColor(drawn, i == 1 ? borderColor : valueColor)) << names[i];
		i++;
	}

	// The highlight of the selected row, in the selection colour.
	bool highlight = false;
	for (size_t c = 1; c < render.calls.size(); c++) {
		const FakeRenderSystem::call_t &call = render.calls[c];
		if (call.kind == FakeRenderSystem::STRETCH_PIC && call.x == g.x + 1 && call.y == g.y + 2 && call.h == 16) {
			highlight = SameColor(render.calls[c - 1].color, kaVec4(0.9412f, 0.6196f, 0.051f, 0.85f));
		}
	}
	EXPECT_TRUE(highlight);
}

TEST_F(ConsoleCompletionTest, ThePointerPicksRowsScrollsAndDragsTheThumb) {
	MakeTwenty();
	Type("zpop_");
	kaConsoleLocal::completionPopupGeometry_t g = Geometry();
	const float top = g.y + 2;

	// The wheel over the popup moves one row and stops at the ends; elsewhere it is the log's.
	con->SetMousePosition(g.x + 20, top + 5);
	EXPECT_TRUE(Key(K_MWHEELUP));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 0);
	EXPECT_TRUE(Key(K_MWHEELDOWN));
	EXPECT_EQ(con->GetSelectedCompletionCandidate(), 1);
	con->SetMousePosition(g.x + 20, g.y + g.height + 30);
	EXPECT_FALSE(Key(K_MWHEELDOWN));

	// Anywhere on a row picks that row, its lower half included.
	const struct {
		float dy;
		int candidate;
	} rows[] = {{0, 0}, {8, 0}, {15.5f, 0}, {16, 1}, {40, 2}, {127, 7}, {128, -1}, {-1, -1}};
	for (const auto &r : rows) {
		con->SetMousePosition(g.x + 20, top + r.dy);
		EXPECT_EQ(con->GetCompletionCandidateUnderPointer(g), r.candidate) << r.dy;
	}

	// Dragging the thumb to the bottom of the track shows the last rows.
	kaKeyInput::PreliminaryKeyEvent(K_MOUSE1, true);
	con->SetMousePosition(g.barX + 1, g.thumbY + 6);
	EXPECT_TRUE(con->HandleCompletionPopupMousePress());
	EXPECT_TRUE(con->IsCompletionScrollbarDragging());
	con->SetMousePosition(g.barX + 1, g.barY + 6 + (g.barHeight - g.thumbHeight));
	EXPECT_TRUE(con->HandleCompletionPopupMouseMove());
	EXPECT_EQ(con->GetCompletionScroll(), 12);
	con->SetMousePosition(g.barX + 1, g.barY + 6 + (g.barHeight - g.thumbHeight) * 0.5f);
	EXPECT_TRUE(con->HandleCompletionPopupMouseMove());
	EXPECT_EQ(con->GetCompletionScroll(), 6);
	kaKeyInput::PreliminaryKeyEvent(K_MOUSE1, false);
	con->HandleCompletionPopupMouseRelease();
	EXPECT_FALSE(con->IsCompletionScrollbarDragging());
	EXPECT_FALSE(con->HandleCompletionPopupMouseMove());

	// A press on the track away from the thumb centres the thumb on the pointer.
	kaKeyInput::PreliminaryKeyEvent(K_MOUSE1, true);
	con->SetMousePosition(g.barX + 1, g.barY + 2);
	EXPECT_TRUE(con->HandleCompletionPopupMousePress());
	EXPECT_EQ(con->GetCompletionScroll(), 0);
	kaKeyInput::PreliminaryKeyEvent(K_MOUSE1, false);
	con->HandleCompletionPopupMouseRelease();

	// A click on a row chooses it and hides the popup.
	g = Geometry();
	con->SetMousePosition(g.x + 20, top + 2 * 16 + 12);
	EXPECT_TRUE(con->HandleCompletionPopupMousePress());
	EXPECT_STREQ(con->GetInputText(), "/zpop_02");
	EXPECT_FALSE(con->HasActiveCompletionPopup());

	// A click outside hides it and leaves the click to the console.
	Type("zpop_");
	ASSERT_TRUE(con->HasActiveCompletionPopup());
	con->SetMousePosition(600, 10);
	EXPECT_FALSE(con->HandleCompletionPopupMousePress());
	EXPECT_FALSE(con->HasActiveCompletionPopup());
	EXPECT_STREQ(con->GetInputText(), "zpop_");
}

TEST_F(ConsoleCompletionTest, TheScrollbarWidensWhileHoveredAndEveryFrameCounts) {
	MakeTwenty();
	Type("zpop_");
	kaConsoleLocal::completionPopupGeometry_t g = Geometry();
	EXPECT_FLOAT_EQ(g.barWidth, 2.0f);
	con->SetFrameSeconds(1.0f / 24.0f);
	con->SetMousePosition(g.hitX + 1, g.barY + 10);
	con->UpdateCompletionScrollbarHover();
	EXPECT_FLOAT_EQ(con->GetCompletionScrollbarHover(), 0.5f);
	con->UpdateCompletionScrollbarHover();
	con->UpdateCompletionScrollbarHover();
	EXPECT_FLOAT_EQ(con->GetCompletionScrollbarHover(), 1.0f);
	g = Geometry();
	EXPECT_FLOAT_EQ(g.barWidth, 5.0f);
	con->SetMousePosition(300, 300);
	con->UpdateCompletionScrollbarHover();
	EXPECT_FLOAT_EQ(con->GetCompletionScrollbarHover(), 0.5f);
}

TEST_F(ConsoleCompletionTest, TheSwitchedOffPopupFallsBackToClassicCompletion) {
	kaConsoleLocal::con_completionPopup.SetBool(false);
	Type("con_scrollSmoothSp");
	EXPECT_FALSE(con->HasActiveCompletionPopup());
	kaConsoleLocal::completionPopupGeometry_t g{};
	EXPECT_FALSE(con->GetCompletionPopupGeometry(g));
	con->ApplySelectedCompletion(1);
	// The edit field's own Tab completes the one match without a slash.
	EXPECT_EQ(std::string(con->GetInputText()).substr(0, 21), "con_scrollSmoothSpeed");
	kaConsoleLocal::con_completionPopup.SetBool(true);
}

TEST_F(ConsoleCompletionTest, AChosenCompletionMayFillTheFieldsWholeLine) {
	const std::string head(240, 'x');
	const std::string line = "echo " + head + ";con_sp";
	con->SetInputLine(line.c_str(), static_cast<int>(line.size()));
	ASSERT_EQ(con->GetCompletionCandidateCount(), 1);
	con->ApplySelectedCompletion(1);
	const std::string text = con->GetInputText();
	EXPECT_EQ(text.size(), 255u);
	EXPECT_EQ(text, ("echo " + head + ";con_speed ").substr(0, 255));
	EXPECT_LE(con->GetInputCursor(), 255);
	EXPECT_GE(con->GetInputCursor(), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
