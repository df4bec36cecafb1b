// Start-up command lines and the engine-wide cvars, run against the real cmd and cvar systems.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonStartup.h"
#include "lib/math/simd/SIMD.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Lines = std::vector<std::vector<std::string>>;

// Copies the parsed lines out of the global storage into plain vectors, so that a whole command
// line can be compared at once. An emptied line still appears, as an empty vector.
Lines CurrentLines() {
	Lines lines;
	for (int i = 0; i < Com_GetNumStartupCommandLines(); i++) {
		const kaCmdArgs *line = Com_GetStartupCommandLine(i);
		std::vector<std::string> args;
		for (int a = 0; a < line->Argc(); a++) {
			args.emplace_back(line->Argv(a));
		}
		lines.push_back(args);
	}
	return lines;
}

// Whether text sits anywhere in the storage of the startup lines, in use or not.
bool LinesHold(const char *text) {
	// The array is scanned as raw bytes, beyond the lines in use, because leftovers after the
	// current count are just what the callers look for.
	const char *begin = reinterpret_cast<const char *>(com_consoleLines);
	const char *end = begin + sizeof(com_consoleLines);
	const size_t length = strlen(text);
	// The bound keeps each comparison inside the array: the last position tried is the one where
	// the text ends exactly at the end of the storage.
	for (const char *p = begin; p + length <= end; p++) {
		if (memcmp(p, text, length) == 0) {
			return true;
		}
	}
	return false;
}

// Fixture for the startup command line, which lives in globals. It is cleared before and after
// each test, and the editor mask is saved and set to none so that a tool mode from elsewhere
// cannot change the outcome.
class CommonStartupTest : public LibTest {
protected:
	void SetUp() override {
		Com_ClearCommandLine();
		com_droppedStartupCommands = false;
		savedEditors = com_editors;
		com_editors = EDITOR_NONE;
	}
	// A tool mode left behind would refuse what later tests in the process ask (a campaign remount).
	void TearDown() override {
		Com_ClearCommandLine();
		com_editors = savedEditors;
	}
	uint32_t savedEditors = EDITOR_NONE;

	// Takes the arguments without a program name: element 0 is already the first argument. The
	// vector lives until the call returns, and later checks read the text from the engine's own
	// storage.
	void Parse(std::vector<const char *> args) { Com_ParseCommandLine(static_cast<int>(args.size()), args.data()); }

	ScopedConsoleSystems console;
};

TEST_F(CommonStartupTest, ParseCommandLineSplitsAtPlusArguments) {
	// A "+" begins a new line and just one plus is removed, so "++twice" becomes "+twice" and a
	// lone "+" gives an empty command. Arguments are taken as they come: "two words" stays one
	// argument despite its space.
	const struct {
		std::vector<const char *> argv;
		Lines lines;
	} cases[] = {
		{{}, {}},
		{{"+set", "a", "1", "+set", "b", "2"}, {{"set", "a", "1"}, {"set", "b", "2"}}},
		// an argument before any "+" opens line 0 as it stands
		{{"lead", "x", "+map", "m1"}, {{"lead", "x"}, {"map", "m1"}}},
		{{"+set", "motd", "two words", "+quit"}, {{"set", "motd", "two words"}, {"quit"}}},
		{{"+", "arg"}, {{"", "arg"}}},
		{{"++twice"}, {{"+twice"}}},
	};
	for (const auto &c : cases) {
		Parse(c.argv);
		EXPECT_EQ(CurrentLines(), c.lines) << (c.argv.empty() ? "(none)" : c.argv[0]);
		EXPECT_FALSE(com_droppedStartupCommands);
	}
	EXPECT_TRUE(Common().prints.empty());
}

// Of the 66 commands, numbers 0 to 63 are kept and 64 and 65 are dropped. The dropped ones must
// not leave their arguments behind either, for instance by being added to the last line that was
// kept.
TEST_F(CommonStartupTest, MoreThanSixtyFourLinesDropsTheRestAndSaysSo) {
	std::vector<std::string> storage;
	for (int i = 0; i < 66; i++) {
		storage.push_back("+cmd" + std::to_string(i));
		storage.push_back("arg" + std::to_string(i));
	}
	std::vector<const char *> argv;
	// The pointers are gathered only once storage is complete, because a growing vector moves its
	// strings and would leave earlier c_str() pointers dangling.
	for (const std::string &s : storage) {
		argv.push_back(s.c_str());
	}
	Parse(argv);

	const Lines lines = CurrentLines();
	ASSERT_EQ(lines.size(), 64u);
	EXPECT_EQ(lines[63], (std::vector<std::string>{"cmd63", "arg63"}));
	EXPECT_TRUE(com_droppedStartupCommands);
	// The raw scan also covers storage outside the kept lines, which CurrentLines would not show.
	EXPECT_FALSE(LinesHold("arg64"));
	EXPECT_EQ(Common().Output(),
	          "^3WARNING: command line contains more than 64 startup commands; extra commands were ignored\n");

	EXPECT_TRUE(Com_AddStartupCommands());
	// After the lines are queued the warning list holds the notice exactly once.
	EXPECT_EQ(Common().warnings, (std::vector<std::string>{
		"command line contains more than 64 startup commands; extra commands were ignored"}));

	// A later command line starts clean.
	Parse({"+quit"});
	EXPECT_FALSE(com_droppedStartupCommands);
}

// With a null name each set line is applied, and with false as the second argument the lines stay,
// so the count is still 3. With a name and true only the matching line is applied, and it is then
// removed.
TEST_F(CommonStartupTest, StartupVariableSetsAllOrOneName) {
	Parse({"+set", "t_a", "1", "+set", "t_b", "2", "+map", "m1"});
	Com_StartupVariable(nullptr, false);
	EXPECT_STREQ(cvarSystem->GetCVarString("t_a"), "1");
	EXPECT_STREQ(cvarSystem->GetCVarString("t_b"), "2");
	EXPECT_EQ(Com_GetNumStartupCommandLines(), 3);

	cvarSystem->SetCVarString("t_a", "old");
	cvarSystem->SetCVarString("t_b", "old");
	// The name matches without regard to letter case. The values were overwritten with "old"
	// first, so this shows which of the two lines was applied again.
	Com_StartupVariable("T_A", true);
	EXPECT_STREQ(cvarSystem->GetCVarString("t_a"), "1");
	EXPECT_STREQ(cvarSystem->GetCVarString("t_b"), "old");
	EXPECT_EQ(CurrentLines(), (Lines{{"set", "t_b", "2"}, {"map", "m1"}}));
}

// A name containing a semicolon creates no cvar. Its line is dropped on the first pass even though
// that pass asks for lines to be kept, while the valid line after it is still applied.
TEST_F(CommonStartupTest, AnUnsafeNameIsRefusedOnceAndDropped) {
	Parse({"+set", "t_a;echo INJECTED", "1", "+set", "t_ok", "2"});
	// Had the refused line stayed in the list, each pass would have warned again; the count of one
	// below depends on its removal.
	for (int pass = 0; pass < 3; pass++) {
		Com_StartupVariable(nullptr, false);
	}
	// Queueing and running the lines is a second route by which a set can take effect, and it must
	// not bring the refused name back or warn a second time.
	Com_AddStartupCommands();
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(cvarSystem->Find("t_a;echo INJECTED"), nullptr);
	EXPECT_STREQ(cvarSystem->GetCVarString("t_ok"), "2");
}

// Two matching lines stand next to each other. When the line at index 0 is applied and removed,
// the second moves down to index 0, so the loop has to look at that index again. Stepping on to
// index 1 would skip the second line, leaving the cvar at its first value and the line in the
// list.
TEST_F(CommonStartupTest, StartupVariableOnceReexaminesTheSameIndex) {
	Parse({"+set", "t_pw", "s3cret", "+set", "t_pw", "final", "+set", "t_other", "x"});
	Com_StartupVariable("t_pw", true);
	EXPECT_STREQ(cvarSystem->GetCVarString("t_pw"), "final");
	EXPECT_EQ(CurrentLines(), (Lines{{"set", "t_other", "x"}}));
	// Lines moved down leave no copy behind.
	EXPECT_FALSE(LinesHold("s3cret"));
	// This value came from the line that moved down, so its text has occupied more than one slot
	// and both have to be wiped.
	EXPECT_FALSE(LinesHold("final"));
}

// The arguments after the name are joined with single spaces, so "a b" and "c" give "a b c", and a
// set without a value stores an empty string.
TEST_F(CommonStartupTest, StartupVariableValues) {
	const struct {
		std::vector<const char *> argv;
		const char *name;
		const char *value; // null: the line is not applied
	} cases[] = {
		{{"+set", "t_v"}, "t_v", ""},
		{{"+set", "t_v", "one"}, "t_v", "one"},
		{{"+set", "t_v", "two", "words"}, "t_v", "two words"},
		{{"+set", "t_v", "a b", "c"}, "t_v", "a b c"},
		// only the lower-case command is applied here
		{{"+SET", "t_v", "1"}, "t_v", nullptr},
		{{"+seta", "t_v", "1"}, "t_v", nullptr},
		{{"+set", "", "1"}, "", nullptr},
	};
	for (const auto &c : cases) {
		// A known value is stored first, so a line that is not applied can be told from one that
		// sets an empty string.
		cvarSystem->SetCVarString("t_v", "untouched");
		Parse(c.argv);
		Com_StartupVariable(nullptr, false);
		EXPECT_STREQ(cvarSystem->GetCVarString("t_v"), c.value != nullptr ? c.value : "untouched")
			<< c.argv[0] << " " << c.argv.size();
		// A set with an empty name must not create a nameless cvar.
		EXPECT_EQ(cvarSystem->Find(""), nullptr);
	}
}

// The command must be exactly "set" in lower case, whereas the variable name matches in any case:
// T_A is found, t_caps is not. Asking for "set" itself gives false because the name argument is
// compared and not the command, and the bare "+set" at the end has no name to compare.
TEST_F(CommonStartupTest, HasStartupVariable) {
	Parse({"+set", "t_a", "1", "+SET", "t_caps", "1", "+seta", "t_seta", "1", "+set"});
	const struct {
		const char *name;
		bool expected;
	} cases[] = {
		{nullptr, false}, {"", false}, {"t_a", true}, {"T_A", true}, {"t_caps", false}, {"t_seta", false}, {"set", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Common_HasStartupVariable(c.name), c.expected) << (c.name != nullptr ? c.name : "(null)");
	}
}

// The answer is true once because the call empties the line it matched, and the second call then
// finds nothing. The command matches in any letter case, but only as a command: in "+map safe" the
// word is an argument.
TEST_F(CommonStartupTest, SafeModeIsTrueOnce) {
	const struct {
		std::vector<const char *> argv;
		bool expected;
	} cases[] = {
		{{"+set", "a", "1", "+safe"}, true},
		{{"+CVAR_RESTART"}, true},
		{{"+map", "safe"}, false},
		{{}, false},
	};
	for (const auto &c : cases) {
		Parse(c.argv);
		EXPECT_EQ(Com_SafeMode(), c.expected);
		EXPECT_FALSE(Com_SafeMode());
	}
}

// The lines are examined in order and the first tool decides, so "+editor" sets the level editor
// and the "+guieditor" after it is not reached. A tool also turns r_fullscreen off.
TEST_F(CommonStartupTest, ToolModeStopsAtTheFirstTool) {
	Parse({"+map", "m1", "+editor", "+guieditor"});
	Com_CheckToolMode();
	EXPECT_EQ(com_editors, static_cast<uint32_t>(EDITOR_LEVEL));
	ASSERT_NE(cvarSystem->Find("r_fullscreen"), nullptr);
	EXPECT_FALSE(cvarSystem->GetCVarBool("r_fullscreen"));

	// Both are put back before the next command line, so that the values checked afterwards can
	// only come from the coming call.
	com_editors = EDITOR_NONE;
	cvarSystem->SetCVarBool("r_fullscreen", true);
	Parse({"+DMAP", "m1", "+materialEditor"});
	Com_CheckToolMode();
	// dmap counts as a tool and ends the search, but it sets no editor bit. The mask staying empty
	// shows that the material editor after it was not reached.
	EXPECT_EQ(com_editors, static_cast<uint32_t>(EDITOR_NONE));
	EXPECT_FALSE(cvarSystem->GetCVarBool("r_fullscreen"));

	cvarSystem->SetCVarBool("r_fullscreen", true);
	Parse({"+GuiEditor"});
	Com_CheckToolMode();
	EXPECT_EQ(com_editors, static_cast<uint32_t>(EDITOR_GUI));
	EXPECT_FALSE(cvarSystem->GetCVarBool("r_fullscreen"));
}

// A tool's name given as an argument of another command is not a tool. In that case r_fullscreen
// is not even created, which is why the check is for a null result and not for a value.
TEST_F(CommonStartupTest, NoToolLeavesFullscreenAlone) {
	Parse({"+map", "editor"});
	Com_CheckToolMode();
	EXPECT_EQ(com_editors, static_cast<uint32_t>(EDITOR_NONE));
	EXPECT_EQ(cvarSystem->Find("r_fullscreen"), nullptr);
}

// At file level because Record_f is registered as a plain command function and has no fixture to
// write to.
std::vector<std::vector<std::string>> recorded;

void Record_f(const kaCmdArgs &args) {
	std::vector<std::string> line;
	for (int i = 0; i < args.Argc(); i++) {
		line.emplace_back(args.Argv(i));
	}
	recorded.push_back(line);
}

// The return value tells whether a line does more than set variables. Any command beginning with
// "set", in any letter case, counts as a set: "+sett" still gives false, while "+se" is too short
// and gives true.
TEST_F(CommonStartupTest, AddStartupCommandsQueuesEveryLine) {
	const struct {
		std::vector<const char *> argv;
		bool moreThanSets;
	} cases[] = {
		{{}, false},
		{{"+set", "a", "1", "+seta", "b", "2", "+SET", "c", "3", "+sett", "d"}, false},
		{{"+set", "a", "1", "+t_record", "x"}, true},
		{{"+se", "x"}, true},
	};
	for (const auto &c : cases) {
		Parse(c.argv);
		EXPECT_EQ(Com_AddStartupCommands(), c.moreThanSets) << c.argv.size();
	}
	EXPECT_TRUE(Common().warnings.empty());

	cmdSystem->AddCommand("t_record", Record_f, CMD_FL_SYSTEM, "");
	// The lines queued by the table above are still in the buffer, among them a t_record line.
	// They are run off here, and whatever they recorded is then cleared, so that only the command
	// line parsed below is compared.
	cmdSystem->ExecuteCommandBuffer();
	recorded.clear();
	// Arguments keep their boundaries through the buffer; an emptied line queues nothing.
	Parse({"+safe", "+t_record", "a b", "c;d", "+t_record"});
	ASSERT_TRUE(Com_SafeMode());
	EXPECT_TRUE(Com_AddStartupCommands());
	cmdSystem->ExecuteCommandBuffer();
	// "a b" and "c;d" each arrive as one argument, so neither the space nor the semicolon split
	// them on the way through the command buffer.
	EXPECT_EQ(recorded, (Lines{{"t_record", "a b", "c;d"}, {"t_record"}}));
}

TEST_F(CommonStartupTest, ClearCommandLineWipesTheText) {
	Parse({"+set", "t_pw", "hunter2", "+map", "m1"});
	// Shows first that the text can be found in the storage, without which the check after
	// clearing would prove little.
	ASSERT_TRUE(LinesHold("hunter2"));
	Com_ClearCommandLine();
	EXPECT_EQ(Com_GetNumStartupCommandLines(), 0);
	EXPECT_EQ(Com_GetStartupCommandLine(0), nullptr);
	const std::vector<char> zeros(sizeof(com_consoleLines), 0);
	// The whole array is compared, counts and unused slots included, so resetting the number of
	// lines alone would not pass.
	EXPECT_EQ(memcmp(com_consoleLines, zeros.data(), zeros.size()), 0);
}

// Valid indices run from 0 to the count less one. With one line, both -1 and 1 return null instead
// of an entry of the array.
TEST_F(CommonStartupTest, StartupCommandLineBounds) {
	Parse({"+quit"});
	EXPECT_EQ(Com_GetStartupCommandLine(-1), nullptr);
	EXPECT_EQ(Com_GetStartupCommandLine(1), nullptr);
	ASSERT_NE(Com_GetStartupCommandLine(0), nullptr);
	EXPECT_STREQ(Com_GetStartupCommandLine(0)->Argv(0), "quit");
}

// ---------------------------------------------------------------------------------------------
// The engine-wide cvars

class CommonCVarsTest : public LibTest {
protected:
	// The console member has already set up the cvar system by now. Registering hands it the cvars
	// declared as static objects, which the lookups by name below rely on.
	void SetUp() override { kaCVar::RegisterStaticVars(); }

	// Runs a line at once, as if typed at the console, and returns only what it printed, because
	// earlier prints are cleared first.
	std::string Type(const char *line) {
		Common().prints.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}

	ScopedConsoleSystems console;
};

// Compares each listed cvar with its expected name, default, flags, range and description. A
// change to a declaration therefore needs the same change in this table.
TEST_F(CommonCVarsTest, DeclarationsMatchTheirTable) {
	// A minimum above the maximum is how a cvar without a range reports itself, so rows without
	// one expect 1 and -1.
	const float none[2] = {1, -1};
	const struct {
		const char *name;
		const char *value;
		int flags;
		float min, max;
		const char *description;
	} rows[] = {
#define NO_RANGE none[0], none[1]
		{"si_version", "velMor 0.15.0", CVAR_SYSTEM | CVAR_SERVERINFO | CVAR_ROM, NO_RANGE, "engine version"},
		{"com_buildInfo", "velMor 0.15.0 (linux-x64, Nov 22 2026 13:12:55)", CVAR_SYSTEM | CVAR_ROM, NO_RANGE,
		 "detailed engine build information"},
		{"com_skipRenderer", "0", CVAR_SYSTEM | CVAR_BOOL, NO_RANGE, "skip the renderer completely"},
		{"com_machineSpec", "-1", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE, NO_RANGE,
		 "hardware classification, -1 = not detected, 0 = low quality, 1 = medium quality, 2 = high quality, 3 = ultra quality"},
		{"com_performancePreset", "balanced", CVAR_SYSTEM | CVAR_ARCHIVE, NO_RANGE,
		 "coherent system performance preset: minimum, lowpower (both without shadows), low, performance, balanced, enhanced, quality, ultra, maximum (everything on, no frame-rate target)"},
		{"com_performancePresetCheck", "", CVAR_SYSTEM | CVAR_NOCHEAT | CVAR_ARCHIVE, NO_RANGE,
		 "the performance preset system version this configuration last checked; a different version shows the system check before the main menu (see performancePresetCheck)"},
		{"com_purgeAll", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE, NO_RANGE, "purge everything between level loads"},
		{"com_WriteSingleDeclFile", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE,
		 "write a packed decl file after startup or map loads; use com_singleDeclFileWriteMode for velMor or exact-retail game-type coverage"},
		{"com_memoryMarker", "-1", CVAR_SYSTEM | CVAR_INTEGER | CVAR_INIT, NO_RANGE, "used as a marker for memory stats"},
		{"com_preciseTic", "1", CVAR_SYSTEM | CVAR_BOOL, NO_RANGE, "run one game tick every async thread update"},
		{"com_asyncInput", "0", CVAR_SYSTEM | CVAR_BOOL, NO_RANGE, "sample input from the async thread"},
		{"jobs_enable", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_INIT | CVAR_ARCHIVE, NO_RANGE,
		 "enable the portable job service; 0 preserves all work by executing job lists synchronously"},
		{"jobs_deterministic", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_INIT | CVAR_ARCHIVE, NO_RANGE,
		 "execute every job inline in deterministic insertion order (default on dedicated servers)"},
		{"jobs_numThreads", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_INIT | CVAR_ARCHIVE, 0, 32,
		 "portable job worker threads (0 = automatic, 1..32 = explicit)"},
		{"jobs_queueCapacity", "64", CVAR_SYSTEM | CVAR_INTEGER | CVAR_INIT | CVAR_ARCHIVE, 1, 1024,
		 "maximum admitted job lists; saturated submissions fail explicitly and remain retryable"},
		{"com_asyncSound", "3", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ROM, NO_RANGE,
		 "0: mix sound inline, 1: memory mapped async mix, 2: callback mixing, 3: write async mix"},
		{"com_productionMode", "0", CVAR_SYSTEM | CVAR_BOOL, NO_RANGE,
		 "0 - no special behavior, 1 - building a production build, 2 - running a production build"},
		{"com_forceGenericSIMD", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE,
		 "force generic platform independent SIMD"},
		{"developer", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE, "developer mode"},
		{"con_allowConsole", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT | CVAR_ARCHIVE, NO_RANGE,
		 "allow toggling the console with the tilde key; set to 0 to require Ctrl+Alt+Tilde"},
		{"com_speeds", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE, "show engine timings"},
		{"com_showFPS", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT | CVAR_ARCHIVE, 0, 2,
		 "show frames rendered per second: 1 = in-game only, 2 = legacy always on"},
		{"com_maxfps", "240", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT | CVAR_ARCHIVE, 0, 1000,
		 "presentation frame cap, 0 = uncapped"},
		{"com_preciseFrameWait", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE,
		 "frame cap wait: 1 = sleep on the high-resolution timer and spin only its measured wake-up error, 0 = whole-millisecond sleeps and a fixed spin"},
		{"com_presentationStallProbe", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_CHEAT, 0, 1000,
		 "development probe: once a second, stall one frame this many milliseconds, so hitch catch-up can be measured without a real hitch; requires cheats"},
		{"com_showFramePacing", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT, 0, 2,
		 "show frame pacing diagnostics: 1 = HUD overlay, 2 = overlay plus console logging"},
		{"com_showMemoryUsage", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE,
		 "show total and per frame memory usage"},
		{"com_showAsyncStats", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE, "show async network stats"},
		{"com_showSoundDecoders", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE, "show sound decoders"},
		{"com_timestampPrints", "0", CVAR_SYSTEM, 0, 2, "print time with each console print, 1 = msec, 2 = sec"},
		{"timescale", "1", CVAR_SYSTEM | CVAR_FLOAT, 0.1f, 10, "scales the time"},
		{"logFile", "0", CVAR_SYSTEM | CVAR_NOCHEAT, 0, 2, "1 = buffer log, 2 = flush after each print"},
		{"logFileName", "qconsole.log", CVAR_SYSTEM | CVAR_NOCHEAT, NO_RANGE,
		 "name of log file, if empty, qconsole.log will be used"},
		{"com_autoScreenshot", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE,
		 "take a one-shot screenshot after map load (diagnostic)"},
		{"com_makingBuild", "0", CVAR_SYSTEM | CVAR_BOOL, NO_RANGE, "1 when making a build"},
		{"com_updateLoadSize", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, NO_RANGE,
		 "update the load size after loading a map"},
		{"com_videoRam", "64", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT | CVAR_ARCHIVE, NO_RANGE,
		 "holds the last amount of detected video ram"},
		{"com_activeGameModule", "", CVAR_SYSTEM | CVAR_NOCHEAT, NO_RANGE, "active game module (game_sp/game_mp)"},
		{"com_nextGameModule", "", CVAR_SYSTEM | CVAR_NOCHEAT, NO_RANGE,
		 "internal one-shot game module override for reloadEngine"},
		{"com_platformProfile", "default", CVAR_SYSTEM | CVAR_INIT, NO_RANGE,
		 "startup platform profile (default, steamdeck or couch)"},
		{"com_product_lang_ext", "1", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE, NO_RANGE,
		 "Extension to use when creating language files."},
		{"r_skipGlowOverlay", "0", CVAR_RENDERER | CVAR_ARCHIVE, NO_RANGE, "skip glow overlays when non-zero"},
		{"r_borderlessDefaultMigrated", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE, NO_RANGE,
		 "one-time migration flag for legacy bordered window defaults"},
		{"net_rateDefaultMigrated", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE, NO_RANGE,
		 "one-time migration flag for the legacy 25600 B/s network rate caps"},
		{"ui_autoSwitchDefaultMigrated", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE, NO_RANGE,
		 "one-time migration flag for the smart weapon switch default"},
		{"vr_weaponOffsetDefaultMigrated", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE, NO_RANGE,
		 "one-time migration flag for the VR weapon offsets that held weapons replaced"},
		{"s_audioDefaultsMigrated", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE, NO_RANGE,
		 "number of one-time audio default migrations already applied"},
		// Declared by the event loop and key input.
		{"com_journal", "0", CVAR_SYSTEM | CVAR_INIT, 0.0f, 2.0f, "1 = record journal, 2 = play back journal"},
		{"in_swapConfirmBack", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE, 0.0f, 2.0f,
		 "menu confirm and back on a controller: 0 automatic (Nintendo layouts confirm on the east button), 1 the "
		 "south button confirms, 2 the east button confirms"},
#undef NO_RANGE
	};
	// The cvar system marks every record modified and decides the cheat bit from the others.
	const int decided = CVAR_MODIFIED | CVAR_CHEAT;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		const kaCVar *cvar = cvarSystem->Find(row.name);
		// Stops the test on an unknown name, as the checks that follow use the pointer.
		ASSERT_NE(cvar, nullptr);
		EXPECT_STREQ(cvar->GetName(), row.name);
		EXPECT_STREQ(cvar->GetString(), row.value);
		// The decided bits are masked out on both sides, and CVAR_STATIC is added because these
		// cvars are declared as static objects, a bit the rows leave out.
		EXPECT_EQ(cvar->GetFlags() & ~decided, (row.flags & ~decided) | CVAR_STATIC);
		// The cheat bit is checked in one direction only: a row that asks for it must have it,
		// while a row that does not makes no claim.
		if ((row.flags & CVAR_CHEAT) != 0) {
			EXPECT_NE(cvar->GetFlags() & CVAR_CHEAT, 0);
		}
		EXPECT_EQ(cvar->GetMinValue(), row.min);
		EXPECT_EQ(cvar->GetMaxValue(), row.max);
		EXPECT_STREQ(cvar->GetDescription(), row.description);
	}
	// Nothing was declared twice with differing texts.
	EXPECT_TRUE(Common().warnings.empty());
}

std::vector<std::string> completions;

// The completion callback is a plain function without a context argument, so results gather in the
// file-level list, which has to be cleared before each query.
void Collect(const char *s) {
	completions.emplace_back(s);
}

// For a completed integer range the count is maximum - minimum + 1: 0 to 1000 gives 1001 entries
// and 1 to 1024 gives 1024. Booleans offer 0 and 1. A range alone brings no completion:
// com_presentationStallProbe is limited to 0 to 1000 and yet offers nothing.
TEST_F(CommonCVarsTest, Completions) {
	const struct {
		const char *name;
		size_t count;
		const char *first, *last;
	} cases[] = {
		{"com_maxfps", 1001, "com_maxfps 0", "com_maxfps 1000"},
		{"com_showFPS", 3, "com_showFPS 0", "com_showFPS 2"},
		{"com_showFramePacing", 3, "com_showFramePacing 0", "com_showFramePacing 2"},
		{"com_timestampPrints", 3, "com_timestampPrints 0", "com_timestampPrints 2"},
		{"logFile", 3, "logFile 0", "logFile 2"},
		{"jobs_numThreads", 33, "jobs_numThreads 0", "jobs_numThreads 32"},
		{"jobs_queueCapacity", 1024, "jobs_queueCapacity 1", "jobs_queueCapacity 1024"},
		{"com_speeds", 2, "com_speeds 0", "com_speeds 1"},
		{"com_presentationStallProbe", 0, nullptr, nullptr},
		{"com_machineSpec", 0, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		completions.clear();
		// The space after the name marks the start of the argument, which is what is being
		// completed.
		cvarSystem->ArgCompletion((std::string(c.name) + " ").c_str(), Collect);
		// Must hold before front and back are read, since calling them on an empty vector is
		// undefined.
		ASSERT_EQ(completions.size(), c.count);
		if (c.count > 0) {
			EXPECT_EQ(completions.front(), c.first);
			EXPECT_EQ(completions.back(), c.last);
		}
	}

	completions.clear();
	cvarSystem->ArgCompletion("com_performancePreset ", Collect);
	EXPECT_EQ(completions, (std::vector<std::string>{
		"com_performancePreset minimum", "com_performancePreset lowpower", "com_performancePreset low",
		"com_performancePreset performance", "com_performancePreset balanced", "com_performancePreset enhanced",
		"com_performancePreset quality", "com_performancePreset ultra", "com_performancePreset maximum"}));
}

// Values outside the range move to the nearer limit, so 5000 becomes 1000 and -5 becomes 0, while
// values inside pass unchanged.
TEST_F(CommonCVarsTest, RangesClamp) {
	const struct {
		const char *name, *value;
		float expected;
	} cases[] = {
		{"timescale", "0.01", 0.1f}, {"timescale", "20", 10.0f}, {"timescale", "0.5", 0.5f},
		{"com_maxfps", "5000", 1000}, {"com_maxfps", "-5", 0},    {"com_maxfps", "144", 144},
	};
	for (const auto &c : cases) {
		cvarSystem->SetCVarString(c.name, c.value);
		EXPECT_FLOAT_EQ(cvarSystem->GetCVarFloat(c.name), c.expected) << c.name << " " << c.value;
	}
	// Depends on the last row of the table being 144. It shows that the static object sees the
	// value that was set by name.
	EXPECT_EQ(com_maxfps.GetInteger(), 144);
}

// A read-only cvar and one that is fixed at startup refuse with different messages, and the two
// checks at the end show that their values did not change.
TEST_F(CommonCVarsTest, TypedSetsOfProtectedCVarsAreRefused) {
	EXPECT_EQ(Type("si_version 1.0"), "si_version is read only.\n");
	EXPECT_EQ(Type("com_buildInfo x"), "com_buildInfo is read only.\n");
	EXPECT_EQ(Type("jobs_numThreads 4"), "jobs_numThreads is write protected.\n");
	EXPECT_STREQ(si_version.GetString(), "velMor 0.15.0");
	EXPECT_EQ(cvarSystem->GetCVarInteger("jobs_numThreads"), 0);
}

// The cvar that refuses a typed set above accepts the same value from a startup line. The line is
// then cleared so that it does not stay behind in the global list.
TEST_F(CommonCVarsTest, CommandLineSetsInitCVars) {
	const char *argv[] = {"+set", "jobs_numThreads", "4"};
	Com_ParseCommandLine(3, argv);
	Com_StartupVariable(nullptr, false);
	Com_ClearCommandLine();
	EXPECT_EQ(cvarSystem->GetCVarInteger("jobs_numThreads"), 4);
}

// Input matches in any letter case and is stored in the list's own spelling, so "LowPower" becomes
// "lowpower". Unknown and empty input both end as "balanced".
TEST_F(CommonCVarsTest, PerformancePresetKeepsToItsList) {
	const struct {
		const char *typed, *stored;
		int index;
	} cases[] = {
		{"ultra", "ultra", 7}, {"LowPower", "lowpower", 2}, {"bogus", "balanced", 0}, {"", "balanced", 0},
	};
	for (const auto &c : cases) {
		// Starting from "quality" shows that a rejected value leads to the default and does not
		// simply leave the previous preset in place.
		com_performancePreset.SetString("quality");
		// The quotes let the empty case reach the cvar as an argument; without them the line would
		// hold the name alone.
		Type((std::string("com_performancePreset \"") + c.typed + "\"").c_str());
		EXPECT_STREQ(com_performancePreset.GetString(), c.stored) << c.typed;
		EXPECT_EQ(com_performancePreset.GetInteger(), c.index) << c.typed;
	}
}

TEST_F(CommonCVarsTest, InitSIMDHonoursTheForcedChoice) {
	com_forceGenericSIMD.SetBool(true);
	// Makes sure the modified flag is set beforehand, so that finding it clear afterwards is the
	// work of Com_InitSIMD.
	ASSERT_TRUE(com_forceGenericSIMD.IsModified());
	Com_InitSIMD();
	EXPECT_STREQ(SIMDProcessor->GetName(), "generic code");
	EXPECT_FALSE(com_forceGenericSIMD.IsModified());

	com_forceGenericSIMD.SetBool(false);
	// A second call chooses again, so the processor picked under the forced setting does not stick
	// once the cvar is switched off.
	Com_InitSIMD();
	EXPECT_STREQ(SIMDProcessor->GetName(), "SSE2");
	// Later tests in the same process copy through the processor.
	kaSIMD::Shutdown();
	kaSIMD::Init();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
