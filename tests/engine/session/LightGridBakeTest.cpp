// The light-grid bake command: argument parsing, the batch list, the module switch with its resume
// command, cheat protection, the wait for a render view, and the completeness test and clean-up of
// a map's outputs against real files.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/common/Common.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLightGrid.h"
#include "engine/session/SessionLocal.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/ForwardingCmdSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullRenderSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using strings = std::vector<std::string>;

// Argument 0 is the command's own name, as it would be for a typed line, so the words under test
// start at index 1.
kaCmdArgs Args(const strings &words) {
	kaCmdArgs args;
	args.AppendArg("bakeLightGrids");
	for (const std::string &w : words) {
		args.AppendArg(w.c_str());
	}
	return args;
}

strings Words(const kaCmdArgs &args) {
	strings words;
	for (int i = 0; i < args.Argc(); i++) {
		words.push_back(args.Argv(i));
	}
	return words;
}

strings Names(const kaList<kaStr> &list) {
	strings names;
	for (int i = 0; i < list.Num(); i++) {
		names.push_back(list[i].c_str());
	}
	return names;
}

// Captures the usage in a separate FakeCommon, so the text the test itself has collected stays as
// it was. The global must be put back before returning because capture is a local.
std::string UsageText() {
	FakeCommon capture;
	kaCommon *saved = common;
	common = &capture;
	Session_PrintLightGridBakeUsage();
	common = saved;
	return capture.Output();
}

// Runs GUI frames for the render-view wait; each one may advance the test clock and bring the view.
class FramingCommon : public FakeCommon {
public:
	void GUIFrame(bool execCmd, bool network) override {
		// Counted before the callback runs, so a callback that tests frames == 3 acts during the
		// third frame.
		frames++;
		// The wait must pump frames without executing buffered commands but with networking on.
		EXPECT_FALSE(execCmd);
		EXPECT_TRUE(network);
		if (onFrame) {
			onFrame();
		}
	}
	int frames = 0;
	std::function<void()> onFrame;
};

// The clock hook is a plain function pointer and can't carry state, so the time lives in a global.
// SetUp resets it to 5000 and frame callbacks move it on.
int testClock = 0;
int TestClock() {
	return testClock;
}

struct bakeCall_t {
	lightGridBakeOptions_s options;
	std::string mapName; // "(null)" when none was given
};

// A render system with a loaded world whose light-grid answers the test chooses.
class LightGridRenderSystem : public NullRenderSystem {
public:
	bool IsOpenGLRunning() const override { return deviceUp; }
	void GetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options) const override { options = defaults; }
	bool HasPrimaryRenderView() const override { return hasView; }
	// Copies at most capacity indexes but reports the full count, so a caller can tell that its
	// buffer was too small. Without a loaded world it returns false and leaves the outputs
	// untouched, so what the caller then sees is its own doing.
	bool GetCurrentLightGridBakeInfo(const lightGridBakeOptions_s &, char *mapName, int mapNameLength,
	                                 int *areaIndexes, int capacity, int &areaCount) const override {
		if (!worldLoaded) {
			return false;
		}
		kaStr::Copynz(mapName, worldName.c_str(), mapNameLength);
		areaCount = reportedAreaCount >= 0 ? reportedAreaCount : static_cast<int>(areas.size());
		for (size_t i = 0; i < areas.size() && static_cast<int>(i) < capacity; i++) {
			areaIndexes[i] = areas[i];
		}
		return true;
	}
	bool LightGridFileMatchesBakeOptions(const char *path, const lightGridBakeOptions_s &) override {
		// Loose and packed queries share one list; the path's extension tells them apart.
		matchQueries.push_back(path);
		return looseMatches;
	}
	bool LightGridPackFileMatchesBakeOptions(const char *path, const lightGridBakeOptions_s &) override {
		matchQueries.push_back(path);
		return packMatches;
	}
	bool BakeCurrentLightGrids(const lightGridBakeOptions_s &options, const char *mapName) override {
		// A null map name is recorded as "(null)", which keeps it distinct from an empty one.
		bakes.push_back({options, mapName != nullptr ? mapName : "(null)"});
		return bakeResult;
	}

	lightGridBakeOptions_s defaults;
	bool deviceUp = true;
	bool hasView = false;
	bool worldLoaded = false;
	std::string worldName;
	std::vector<int> areas;
	int reportedAreaCount = -1; // -1: the size of areas
	bool looseMatches = false;
	bool packMatches = false;
	bool bakeResult = true;
	std::vector<std::string> matchQueries;
	std::vector<bakeCall_t> bakes;
};

// Keeps what the bake hands to the command system instead of running it; everything else goes to
// the real command system.
class LightGridBakeRecordingCmdSystem : public ForwardingCmdSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void BufferCommandText(cmdExecution_t exec, const char *text) override {
		// Stores the execution mode as its number in front of the text, which is why a quit
		// request shows up as "2 quit\n".
		texts.push_back(std::to_string(static_cast<int>(exec)) + " " + text);
	}
	void ExecuteCommandBuffer() override {}
	void BufferCommandArgs(cmdExecution_t exec, const kaCmdArgs &args) override {
		commandArgs.push_back(Words(args));
		commandModes.push_back(exec);
		// Runs after the call is recorded and before it returns, so a callback can make the
		// command take effect immediately, the way an executed spawnServer would.
		if (onCommandArgs) {
			onCommandArgs(args);
		}
	}
	// The bake may ask for a reload of the game module but not of the whole engine, so a call here
	// fails the test.
	void SetupReloadEngine(const kaCmdArgs &) override { ADD_FAILURE() << "the engine is never reloaded"; }
	void SetupReloadGameModule(const kaCmdArgs &args) override {
		reloads.push_back(args);
		// What the module reload would load, read at the time of the request.
		reloadModules.push_back(cvarSystem->GetCVarString("com_nextGameModule"));
	}
	bool PostReloadEngine() override { return false; }
	void SetupReloadEngineMenu(const kaCmdArgs &) override { ADD_FAILURE() << "the engine is never reloaded"; }

	strings texts;
	std::vector<strings> commandArgs;
	std::vector<cmdExecution_t> commandModes;
	std::vector<kaCmdArgs> reloads;
	strings reloadModules;
	std::function<void(const kaCmdArgs &)> onCommandArgs;
};

// A file system whose map declarations the test lists.
class MapListFileSystem : public FakeFileSystem {
public:
	int GetNumMaps() override { return static_cast<int>(paths.size()); }
	const kaDict *GetMapDecl(int index) override {
		if (index < 0 || index >= GetNumMaps()) {
			return nullptr;
		}
		// One dictionary serves every index, so a returned declaration is valid only until the
		// next call. A caller has to copy the path before asking for another map.
		shared.Clear();
		if (paths[static_cast<size_t>(index)] != nullptr) {
			shared.Set("path", paths[static_cast<size_t>(index)]);
		}
		return &shared;
	}
	void AddMap(const char *name) { AddFile(va("maps/%s.map", name), "map"); }
	std::vector<const char *> paths; // null: a declaration without a path
	kaDict shared;
};

// Points the engine's globals at the fakes held as members. By default no map runs, there is no
// view, the single-player module is active and cheats are off, so a test states just what differs.
class LightGridBakeTest : public LibTest {
protected:
	void SetUp() override {
		// Registers the static cvars first, since the lines below set some of them by name.
		kaCVar::RegisterStaticVars();
		savedCommon = common;
		savedCmdSystem = cmdSystem;
		savedFileSystem = fileSystem;
		savedRender = renderSystem;
		savedClock = Session_LightGridBakeClock;
		common = &framing;
		cmdSystem = &commands;
		fileSystem = &files;
		renderSystem = &render;
		Session_LightGridBakeClock = TestClock;
		testClock = 5000;
		sessLocal.mapRunning = false;
		// Networking is switched off before the cheat cvars are set below, because an active
		// multiplayer client may not change them.
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::client.active = false;
		cvarSystem->SetCVarString("com_activeGameModule", "game_sp");
		cvarSystem->SetCVarBool("sv_cheats", false);
		cvarSystem->SetCVarBool("net_allowCheats", false);
	}
	// The globals point at members of this fixture, so they must be restored here, before the
	// members are destroyed.
	void TearDown() override {
		sessLocal.mapRunning = false;
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::client.active = false;
		Session_LightGridBakeClock = savedClock;
		renderSystem = savedRender;
		fileSystem = savedFileSystem;
		cmdSystem = savedCmdSystem;
		common = savedCommon;
	}

	std::string Output() const { return framing.Output(); }
	void Run(const strings &words) { Session_BakeLightGrids_f(Args(words)); }
	// Returns the request even when parsing is expected to fail; a mismatch with expectOk is
	// reported without ending the test.
	lightGridBakeRequest_t Parse(const strings &words, bool expectOk = true) {
		lightGridBakeRequest_t request;
		EXPECT_EQ(Session_ParseLightGridBakeArgs(Args(words), request), expectOk);
		return request;
	}
	void EnableCheats() { cvarSystem->SetCVarBool("sv_cheats", true); }
	// A spawnServer that brings its map up with a rendered view.
	void ServerSpawnsMaps() {
		commands.onCommandArgs = [this](const kaCmdArgs &args) {
			if (kaStr::Cmp(args.Argv(0), "spawnServer") == 0) {
				sessLocal.mapRunning = true;
				render.worldLoaded = true;
				render.hasView = true;
				render.worldName = args.Argv(1);
			}
		};
	}

	// Being the first member, it is constructed before the fakes below and destroyed after them.
	ScopedConsoleSystems consoleSystems;
	FramingCommon framing;
	LightGridBakeRecordingCmdSystem commands;
	MapListFileSystem files;
	LightGridRenderSystem render;
	kaCommon *savedCommon = nullptr;
	kaCmdSystem *savedCmdSystem = nullptr;
	kaFileSystem *savedFileSystem = nullptr;
	kaRenderSystem *savedRender = nullptr;
	// Same type as the clock hook: a function taking nothing and returning the time in
	// milliseconds.
	int (*savedClock)() = nullptr;
};

// One command line and the full set of options it must give, untouched ones included, so a word
// that spills over into another option is noticed too.
struct optionCase_t {
	strings words;
	int maxProbes, bounces, captureSize, blends, samples;
	float grid[3];
	bool separateAreas;
	int startIndex;
};

// The render system's defaults in these cases: 16384 1 128 1 128, grid 64 64 128.
const optionCase_t optionCases[] = {
	{{}, 16384, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"limit0"}, 1, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"limit", "0"}, 1, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"limit99999"}, 16384, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	// Digits too many for an int saturate rather than wrap to a small or negative number.
	{{"limit99999999999999"}, 16384, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"-limit", "-99999999999999"}, 1, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"limit500"}, 500, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"limitlimit7"}, 7, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	// The option word matches without case but is taken off only as written.
	{{"LIMIT12"}, 1, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"size4"}, 16384, 1, 16, 1, 128, {64, 64, 128}, false, 0},
	{{"size", "5000"}, 16384, 1, 1024, 1, 128, {64, 64, 128}, false, 0},
	{{"sizeable"}, 16384, 1, 16, 1, 128, {64, 64, 128}, false, 0},
	{{"size256x"}, 16384, 1, 256, 1, 128, {64, 64, 128}, false, 0},
	{{"samples", "-3"}, 16384, 1, 128, 1, 1, {64, 64, 128}, false, 0},
	{{"--samples9000"}, 16384, 1, 128, 1, 4096, {64, 64, 128}, false, 0},
	{{"bounce99"}, 16384, 99, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"bounce", "0"}, 16384, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"blends40"}, 16384, 1, 128, 32, 128, {64, 64, 128}, false, 0},
	{{"blends", "force"}, 16384, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"resumeIndex3"}, 16384, 1, 128, 1, 128, {64, 64, 128}, false, 3},
	{{"-resumeIndex", "-4"}, 16384, 1, 128, 1, 128, {64, 64, 128}, false, 0},
	{{"separateAreas"}, 16384, 1, 128, 1, 128, {64, 64, 128}, true, 0},
	{{"--SEPARATE"}, 16384, 1, 128, 1, 128, {64, 64, 128}, true, 0},
	{{"streamareas"}, 16384, 1, 128, 1, 128, {64, 64, 128}, true, 0},
	{{"grid", "(", "8", "8", "8", ")"}, 16384, 1, 128, 1, 128, {8, 8, 8}, false, 0},
	{{"grid", "0.5", "2", "2"}, 16384, 1, 128, 1, 128, {1, 2, 2}, false, 0},
	{{"-GRID", "32.5", "-7", "nan"}, 16384, 1, 128, 1, 128, {32.5f, 1, 1}, false, 0},
	{{"grid", "16", "16", "16", "-size", "20"}, 16384, 1, 20, 1, 128, {16, 16, 16}, false, 0},
	{{"--Size"}, 16384, 1, 16, 1, 128, {64, 64, 128}, false, 0},
	{{"limit64", "bounce3", "size256", "blends2", "samples512", "separateAreas", "grid", "8", "8", "8"},
	 64, 3, 256, 2, 512, {8, 8, 8}, true, 0},
};

TEST_F(LightGridBakeTest, OptionsAreReadAndClampedOverTheRenderSystemsDefaults) {
	// A value may be glued on or follow as the next word. Text that isn't a number reads as 0 and
	// is then clamped: "sizeable" leaves "able", so the size becomes the minimum of 16. "LIMIT12"
	// is recognised, but its prefix stays on, so it reads as 0 and gives 1 instead of 12.
	for (const optionCase_t &c : optionCases) {
		const lightGridBakeRequest_t r = Parse(c.words);
		std::string label;
		for (const std::string &w : c.words) {
			label += w + " ";
		}
		EXPECT_EQ(r.options.maxProbes, c.maxProbes) << label;
		EXPECT_EQ(r.options.bounces, c.bounces) << label;
		EXPECT_EQ(r.options.captureSize, c.captureSize) << label;
		EXPECT_EQ(r.options.blends, c.blends) << label;
		EXPECT_EQ(r.options.samples, c.samples) << label;
		EXPECT_EQ(r.options.separateAreas, c.separateAreas) << label;
		// Grid steps are clamped to at least 1 per axis: 0.5, -7 and nan become 1, while 32.5
		// keeps its fraction.
		for (int axis = 0; axis < 3; axis++) {
			EXPECT_EQ(r.options.gridSize[axis], c.grid[axis]) << label << axis;
		}
		EXPECT_EQ(r.startIndex, c.startIndex) << label;
		// None of the option words or their values may be taken for a map name, or a bake of the
		// loaded map would turn into a batch.
		EXPECT_EQ(r.maps.Num(), 0) << label;
		EXPECT_FALSE(r.targetsNamed) << label;
	}
}

TEST_F(LightGridBakeTest, UnnamedOptionsKeepTheRenderSystemsDefaults) {
	// Values that differ from the usual defaults, so the test can tell the render system's answer
	// from constants inside the parser.
	render.defaults.maxProbes = 700;
	render.defaults.samples = 33;
	render.defaults.gridSize[2] = 48.0f;
	const lightGridBakeRequest_t r = Parse({"bounce2"});
	EXPECT_EQ(r.options.maxProbes, 700);
	EXPECT_EQ(r.options.samples, 33);
	EXPECT_EQ(r.options.gridSize[2], 48.0f);
	EXPECT_EQ(r.options.bounces, 2);
}

TEST_F(LightGridBakeTest, FlagsAreReadWhateverTheirDashesAndCase) {
	const lightGridBakeRequest_t r = Parse({"--FORCE", "-autoquit"});
	EXPECT_TRUE(r.force);
	EXPECT_TRUE(r.quit);
	EXPECT_FALSE(r.all);
	EXPECT_TRUE(Parse({"quit"}).quit);
	EXPECT_TRUE(Parse({"-ALL"}).all);
	EXPECT_TRUE(Parse({"allmp"}).allMultiplayer);
	// Asking for a whole list counts as naming targets, just as a map name does.
	EXPECT_TRUE(Parse({"--all-mp"}).targetsNamed);
}

// The usage's own words, typed at the console rather than built argument by argument.
TEST_F(LightGridBakeTest, TheUsagesWordsCanBeTyped) {
	const auto typed = [](const char *line, bool expectOk = true) {
		kaCmdArgs args;
		// The tokenizer decides whether "all-mp" or "-bounce2" arrives as one word, which Args()
		// can't show because it adds the words ready split.
		args.TokenizeString(line, false);
		lightGridBakeRequest_t request;
		EXPECT_EQ(Session_ParseLightGridBakeArgs(args, request), expectOk) << line;
		return request;
	};
	EXPECT_TRUE(typed("bakeLightGrids all-mp").allMultiplayer);
	EXPECT_TRUE(typed("bakeLightGrids -quit").quit);
	const lightGridBakeRequest_t r = typed("bakeLightGrids --force -limit 500 -bounce2 grid ( 8 8 8 ) -separateAreas");
	EXPECT_TRUE(r.force);
	EXPECT_EQ(r.options.maxProbes, 500);
	EXPECT_EQ(r.options.bounces, 2);
	EXPECT_EQ(r.options.gridSize[0], 8.0f);
	EXPECT_TRUE(r.options.separateAreas);
	EXPECT_FALSE(r.targetsNamed);
	framing.Clear();
	// Help makes the parser return false, so the caller stops as it does after an error, but no
	// message precedes the usage.
	typed("bakeLightGrids --help", false);
	EXPECT_EQ(Output(), UsageText());
}

// words is the command line. An empty message marks a request for help, where the usage alone is
// expected.
struct badArgsCase_t {
	strings words;
	const char *message; // printed before the usage text
};

const badArgsCase_t badArgsCases[] = {
	{{"limit"}, "bakeLightGrids: missing value for limit\n"},
	{{"force", "--size"}, "bakeLightGrids: missing value for --size\n"},
	{{"grid", "32", "32"}, "bakeLightGrids: expected 'grid x y z' or 'grid ( x y z )'\n"},
	{{"grid"}, "bakeLightGrids: expected 'grid x y z' or 'grid ( x y z )'\n"},
	{{"-bogus"}, "bakeLightGrids: unknown option '-bogus'\n"},
	{{"--"}, "bakeLightGrids: unknown option '--'\n"},
	{{"--help"}, ""},
	{{"force", "h", "game/a"}, ""},
};

// A map, a view and an existing target are all in place, so a bake could go ahead. That nothing is
// baked, spawned or reloaded is therefore due to the bad arguments, even where valid words such as
// "force" come first.
TEST_F(LightGridBakeTest, BadArgumentsPrintOneMessageAndTheUsageAndDoNothing) {
	files.AddMap("game/a");
	sessLocal.mapRunning = true;
	render.hasView = true;
	for (const badArgsCase_t &c : badArgsCases) {
		framing.Clear();
		Run(c.words);
		EXPECT_EQ(Output(), std::string(c.message) + UsageText()) << c.words[0];
	}
	EXPECT_TRUE(render.bakes.empty());
	EXPECT_TRUE(commands.commandArgs.empty());
	EXPECT_TRUE(commands.reloads.empty());
}

TEST_F(LightGridBakeTest, UsageIsSevenLines) {
	const std::string usage = UsageText();
	EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 7);
	// rfind with position 0 matches only at the very start, so this checks the beginning of the
	// text.
	EXPECT_EQ(usage.rfind("usage: bakeLightGrids [all | all-mp | <map> ...] [force] [-quit]", 0), 0u);
}

TEST_F(LightGridBakeTest, MapNamesAreNormalisedAndDeduplicatedWithoutCase) {
	// Backslashes become slashes, then leading "maps/" parts and a final ".map" go. The prefix is
	// taken off repeatedly but only in lower case: "maps/maps/x.map" gives "x", while "Maps/y.map"
	// keeps its folder. A dot inside a folder name, as in "a.b/c", is no extension.
	const struct {
		const char *in;
		const char *out;
	} cases[] = {
		{"maps/game/test.map", "game/test"}, {"game\\TEST", "game/TEST"}, {"maps/maps/x.map", "x"},
		{"Maps/y.map", "Maps/y"},            {"a.b/c", "a.b/c"},          {"maps/", ""},
		{".map", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(std::string(Session_NormalizeLightGridMapName(c.in).c_str()), c.out) << c.in;
	}

	files.AddMap("game/test");
	files.AddMap("mp/arena");
	const lightGridBakeRequest_t r = Parse({"maps/game/test.map", "game\\TEST", "mp/arena", "maps/", "GAME/Test.map"});
	// The first spelling wins: "game\TEST" and "GAME/Test.map" fold into the earlier "game/test".
	// "maps/" normalises to an empty name and is dropped.
	EXPECT_EQ(Names(r.maps), (strings{"game/test", "mp/arena"}));
	EXPECT_TRUE(r.targetsNamed);
}

TEST_F(LightGridBakeTest, MissingNamedMapsAreDroppedInCommandLineOrder) {
	files.AddMap("game/b");
	files.AddMap("game/a");
	const lightGridBakeRequest_t r = Parse({"game/b", "nope", "game/a", "../game/a"});
	// The order typed is kept, not sorted, so "game/b" stays ahead of "game/a". A resume index
	// counts positions in this list, which makes the order matter.
	EXPECT_EQ(Names(r.maps), (strings{"game/b", "game/a"}));
	EXPECT_NE(Output().find("bakeLightGrids: skipping missing map 'nope'\n"), std::string::npos);
	EXPECT_NE(Output().find("bakeLightGrids: skipping missing map '../game/a'\n"), std::string::npos);

	framing.Clear();
	// When none of the named maps exists the command stops. It does not fall back to baking the
	// loaded map, which is what happens when no target is named.
	Run({"nope"});
	EXPECT_EQ(Output(), "bakeLightGrids: skipping missing map 'nope'\n"
	                    "bakeLightGrids: no valid map targets were found.\n");
	EXPECT_TRUE(render.bakes.empty());
}

TEST_F(LightGridBakeTest, AllListsSinglePlayerMapsThenMultiplayerMapsFromTheDeclarations) {
	// No map files are added here, so the lists come from the declarations alone. The null and
	// empty paths are dropped, "game/A" and "mp/arena1.map" repeat earlier names, and "MP/Arena2"
	// counts as multiplayer despite its case.
	files.paths = {"maps/game/a.map", "mp/arena1", "game\\b", nullptr, "MP/Arena2", "game/A", "", "mp/arena1.map"};
	EXPECT_EQ(Names(Parse({"all"}).maps), (strings{"game/a", "game/b", "mp/arena1", "MP/Arena2"}));
	EXPECT_EQ(Names(Parse({"all-mp"}).maps), (strings{"mp/arena1", "MP/Arena2"}));

	files.AddMap("game/c");
	framing.Clear();
	// "all" outranks "all-mp", and both outrank names. The overruled requests are reported, and
	// allMultiplayer is cleared so that the request holds a single choice.
	const lightGridBakeRequest_t r = Parse({"all", "game/c", "all-mp"});
	EXPECT_EQ(Output(), "bakeLightGrids: ignoring 'all-mp' because 'all' was requested\n"
	                    "bakeLightGrids: ignoring explicit map names because 'all' was requested\n");
	EXPECT_EQ(Names(r.maps), (strings{"game/a", "game/b", "mp/arena1", "MP/Arena2"}));
	EXPECT_FALSE(r.allMultiplayer);

	framing.Clear();
	EXPECT_EQ(Names(Parse({"game/c", "allmp"}).maps), (strings{"mp/arena1", "MP/Arena2"}));
	EXPECT_EQ(Output(), "bakeLightGrids: ignoring explicit map names because 'all-mp' was requested\n");
}

TEST_F(LightGridBakeTest, WithoutTargetsOrAMapTheCommandSaysSo) {
	// With no world loaded the bake has to fail here, because the usage is printed only after a
	// failed bake without a map.
	render.bakeResult = false;
	Run({});
	EXPECT_EQ(Output(), "bakeLightGrids: no map target was provided and no current map is loaded.\n" + UsageText());
	// The render system was still asked, and gave its own reason.
	EXPECT_EQ(render.bakes.size(), 1u);
}

TEST_F(LightGridBakeTest, WithoutTargetsTheLoadedMapIsBakedWithTheOptions) {
	render.bakeResult = true;
	render.worldLoaded = true;
	render.hasView = true;
	render.worldName = "maps\\game\\Lab.map";
	sessLocal.mapRunning = true;
	Run({"-quit", "size64", "grid", "(", "16", "16", "32", ")"});
	ASSERT_EQ(render.bakes.size(), 1u);
	// The world's own name, with backslashes, prefix and extension, reaches the render system in
	// normalised form.
	EXPECT_EQ(render.bakes[0].mapName, "game/Lab");
	EXPECT_EQ(render.bakes[0].options.captureSize, 64);
	EXPECT_EQ(render.bakes[0].options.gridSize[2], 32.0f);
	// The quit is requested once the bake has succeeded.
	EXPECT_EQ(commands.texts, (strings{"2 quit\n"}));

	// A failed bake with a map loaded asks for no quit and prints no usage.
	render.bakeResult = false;
	commands.texts.clear();
	framing.Clear();
	Run({"quit"});
	EXPECT_TRUE(commands.texts.empty());
	EXPECT_EQ(Output(), "");
}

TEST_F(LightGridBakeTest, AStartIndexAtTheEndReportsTheBatchComplete) {
	files.AddMap("game/a");
	files.AddMap("game/b");
	// Two maps have the indexes 0 and 1, so index 2 leaves nothing to do. That counts as success,
	// and the quit is still carried out.
	Run({"game/a", "game/b", "-resumeIndex", "2", "quit"});
	EXPECT_EQ(Output(), "bakeLightGrids: all requested maps are already complete.\n");
	EXPECT_EQ(commands.texts, (strings{"2 quit\n"}));
	EXPECT_TRUE(render.bakes.empty());
}

TEST_F(LightGridBakeTest, MultiplayerTargetsNeedCheatsBeforeAnyModuleSwitch) {
	files.AddMap("mp/arena");
	Run({"mp/arena", "quit"});
	// Messages count from 1 while the index counts from 0, so a fresh batch starts "at 1".
	EXPECT_EQ(Output(), "bakeLightGrids: batch mode with 1 map(s), starting at 1\n"
	                    "bakeLightGrids: multiplayer target 'mp/arena' is cheat-protected. Set sv_cheats 1 or "
	                    "net_allowCheats 1 before baking.\n");
	// The refusal comes before the module switch. Otherwise the engine would reload and only then
	// find that it may not bake. The quit isn't issued either, since the batch didn't complete.
	EXPECT_TRUE(commands.reloads.empty());
	EXPECT_TRUE(commands.commandArgs.empty());
	EXPECT_TRUE(commands.texts.empty());
}

TEST_F(LightGridBakeTest, TheLoadedMapOfANetworkGameNeedsCheats) {
	// An active client is enough to make the loaded map count as multiplayer; no server has to
	// run.
	kaAsyncNetwork::client.active = true;
	render.worldLoaded = true;
	render.hasView = true;
	render.worldName = "mp/arena";
	lightGridBakeOptions_s options;
	EXPECT_FALSE(Session_BakeLightGridCurrentMap(options, false));
	EXPECT_EQ(Output(), "bakeLightGrids: the current multiplayer map is cheat-protected. Set sv_cheats 1 or "
	                    "net_allowCheats 1 before baking.\n");
	EXPECT_TRUE(render.bakes.empty());

	// A multiplayer client may not change the cheat setting itself.
	kaAsyncNetwork::client.active = false;
	// Either cheat cvar will do. This one is set while the client is switched off for a moment,
	// and the bake then goes ahead as a client.
	cvarSystem->SetCVarBool("net_allowCheats", true);
	kaAsyncNetwork::client.active = true;
	EXPECT_TRUE(Session_BakeLightGridCurrentMap(options, false));
	EXPECT_EQ(render.bakes.size(), 1u);
}

TEST_F(LightGridBakeTest, AllSwitchesToTheMultiplayerModuleAndResumesWithTheSameOptions) {
	files.paths = {"game/a", "game/b", "mp/one", "mp/two"};
	EnableCheats();
	// resumeIndex2 skips both single-player maps, so the first map due is "mp/one". It needs
	// game_mp while game_sp is active, and this forces the switch before anything is baked.
	Run({"all", "force", "-quit", "limit64", "bounce3", "size256", "blends2", "samples512", "separateAreas", "grid",
	     "(", "8", "8", "8", ")", "resumeIndex2"});
	EXPECT_EQ(Output(), "bakeLightGrids: batch mode with 4 map(s), starting at 3\n"
	                    "bakeLightGrids: reloading engine into game_mp to continue at map 3 of 4\n");
	ASSERT_EQ(commands.reloads.size(), 1u);
	// The resume command rebuilds the request from its parsed form: "limit64" comes back as
	// "-limit" "64", the grid has three decimals, and -resumeIndex carries the position. An option
	// left out here would fall back to its default after the reload.
	EXPECT_EQ(Words(commands.reloads[0]),
	          (strings{"velmor_resumeBakeLightGrids", "all", "force", "-quit", "-limit", "64", "-bounce", "3", "-size",
	                   "256", "-blends", "2", "-samples", "512", "separateAreas", "-grid", "8.000", "8.000", "8.000",
	                   "-resumeIndex", "2"}));
	// com_nextGameModule must already be set when the reload is requested, as the reload loads
	// whatever it names.
	EXPECT_EQ(commands.reloadModules, (strings{"game_mp"}));
	EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "DM");
	EXPECT_TRUE(render.bakes.empty());
	// No quit yet: the batch isn't finished, and quitting here would lose the remaining maps.
	EXPECT_TRUE(commands.texts.empty());

	// After the reload the resume command carries on in the multiplayer module.
	cvarSystem->SetCVarString("com_activeGameModule", "game_mp");
	// Set to 1 so that the batch has something to correct. The message about it appears for the
	// first map only, as the value is 0 by the time the second one loads.
	cvarSystem->SetCVarInteger("net_serverDedicated", 1);
	ServerSpawnsMaps();
	framing.Clear();
	// Copied out of the list, because another reload request would grow the list while the command
	// still reads its arguments.
	const kaCmdArgs resume = commands.reloads[0];
	Session_velMorResumeBakeLightGrids_f(resume);
	EXPECT_EQ(Output(), "bakeLightGrids: batch mode with 4 map(s), starting at 3\n"
	                    "bakeLightGrids: [3/4] loading mp/one\n"
	                    "bakeLightGrids: forcing net_serverDedicated 0 so multiplayer maps can render during baking\n"
	                    "bakeLightGrids: force requested; removing any stale outputs for mp/one before baking\n"
	                    "bakeLightGrids: [4/4] loading mp/two\n"
	                    "bakeLightGrids: force requested; removing any stale outputs for mp/two before baking\n"
	                    "bakeLightGrids: batch completed for 4 map(s)\n");
	// The list is built again from "all", and the index skips the two single-player maps.
	EXPECT_EQ(commands.commandArgs, (std::vector<strings>{{"spawnServer", "mp/one"}, {"spawnServer", "mp/two"}}));
	// The maps must load immediately, since the bake goes on with the view as soon as the command
	// returns.
	EXPECT_EQ(commands.commandModes, (std::vector<cmdExecution_t>{CMD_EXEC_NOW, CMD_EXEC_NOW}));
	EXPECT_EQ(cvarSystem->GetCVarInteger("net_serverDedicated"), 0);
	ASSERT_EQ(render.bakes.size(), 2u);
	for (const bakeCall_t &bake : render.bakes) {
		EXPECT_EQ(bake.options.maxProbes, 64);
		EXPECT_EQ(bake.options.bounces, 3);
		EXPECT_EQ(bake.options.captureSize, 256);
		EXPECT_EQ(bake.options.blends, 2);
		EXPECT_EQ(bake.options.samples, 512);
		EXPECT_TRUE(bake.options.separateAreas);
		EXPECT_EQ(bake.options.gridSize[1], 8.0f);
	}
	EXPECT_EQ(render.bakes[1].mapName, "mp/two");
	EXPECT_EQ(commands.texts, (strings{"2 quit\n"}));
	// Still the one request from before: once the right module is active, no further switch is
	// made.
	EXPECT_EQ(commands.reloads.size(), 1u);
}

TEST_F(LightGridBakeTest, NamedMapsOfTheOtherModuleResumeWithTheirNamesInOrder) {
	files.AddMap("mp/x");
	files.AddMap("game/a");
	// Upper case on purpose: the active module's name is compared without regard to case.
	cvarSystem->SetCVarString("com_activeGameModule", "GAME_MP");
	EnableCheats();
	// The module is chosen by the next map due, not by the list as a whole, so the single-player
	// map further back causes no switch yet.
	Run({"mp/x", "maps/game/a.map"});
	ASSERT_EQ(commands.reloads.size(), 0u) << "the multiplayer map comes first and its module is active";

	// With nothing that loads the map, the batch stops at the first one.
	EXPECT_NE(Output().find("bakeLightGrids: failed to load map 'mp/x'\n"), std::string::npos);

	framing.Clear();
	Run({"game/a", "mp/x", "-resumeIndex", "0"});
	ASSERT_EQ(commands.reloads.size(), 1u);
	// Named maps are written out in their original order and the defaults are spelled out as
	// values. Force, quit and separateAreas are missing because they weren't requested.
	EXPECT_EQ(Words(commands.reloads[0]),
	          (strings{"velmor_resumeBakeLightGrids", "game/a", "mp/x", "-limit", "16384", "-bounce", "1", "-size", "128",
	                   "-blends", "1", "-samples", "128", "-grid", "64.000", "64.000", "128.000", "-resumeIndex", "0"}));
	EXPECT_EQ(commands.reloadModules, (strings{"game_sp"}));
	EXPECT_STREQ(cvarSystem->GetCVarString("si_gameType"), "singleplayer");
	EXPECT_NE(Output().find("bakeLightGrids: reloading engine into game_sp to continue at map 1 of 2\n"),
	          std::string::npos);
}

TEST_F(LightGridBakeTest, AResumeCommandThatWouldNotFitIsRefusedInsteadOfCut) {
	strings words;
	// Besides the names the resume command needs 17 words: its own name, ten for the five numeric
	// options, four for the grid and two for the index. With 48 names that makes 65, one more than
	// fits.
	for (int i = 0; i < 48; i++) {
		const std::string name = "mp/m" + std::to_string(i);
		files.AddMap(name.c_str());
		words.push_back(name);
	}
	EnableCheats();
	Run(words);
	// Cutting the list would silently lose maps or the resume index, so the whole switch is
	// refused.
	EXPECT_TRUE(commands.reloads.empty());
	EXPECT_NE(Output().find("bakeLightGrids: the remaining batch is too long to continue after switching to game_mp"),
	          std::string::npos);

	// The longest list that fits still goes through whole.
	words.resize(47);
	Run(words);
	ASSERT_EQ(commands.reloads.size(), 1u);
	const strings resume = Words(commands.reloads[0]);
	// 17 + 47 names fill the 64 words exactly.
	EXPECT_EQ(resume.size(), 64u);
	// Index 0 is the command's name, so the 47th and last map sits at index 47.
	EXPECT_EQ(resume[47], "mp/m46");
	EXPECT_EQ(resume.back(), "0");
}

TEST_F(LightGridBakeTest, TheViewWaitPumpsGuiFramesUntilTheViewComes) {
	framing.onFrame = [this] {
		if (framing.frames == 3) {
			render.hasView = true;
		}
	};
	EXPECT_TRUE(Session_WaitForLightGridBakeView("game/a"));
	EXPECT_EQ(framing.frames, 3);
	EXPECT_EQ(Output(), "bakeLightGrids: render view ready for game/a after 3 warm-up frame(s)\n");

	// A view that is already there needs no frame and no message.
	framing.Clear();
	EXPECT_TRUE(Session_WaitForLightGridBakeView("game/a"));
	// Clear() empties the captured text but not the frame counter, so 3 here means that the second
	// call pumped no frame.
	EXPECT_EQ(framing.frames, 3);
	EXPECT_EQ(Output(), "");
}

TEST_F(LightGridBakeTest, TheViewWaitEndsAtTheFrameLimit) {
	// The test clock stands still here, so the count of 240 frames is what ends the wait. Without
	// that limit a stuck clock would keep it going for good.
	EXPECT_FALSE(Session_WaitForLightGridBakeView("game/a"));
	EXPECT_EQ(framing.frames, 240);
	EXPECT_EQ(Output(), "bakeLightGrids: timed out waiting for render view after loading 'game/a'\n");
}

TEST_F(LightGridBakeTest, TheViewWaitEndsAfterTenSeconds) {
	// The time is checked before each frame. The fourth frame starts at 9000 ms and ends at 12000,
	// past the ten seconds, so a fifth isn't started.
	framing.onFrame = [] { testClock += 3000; };
	EXPECT_FALSE(Session_WaitForLightGridBakeView("game/a"));
	EXPECT_EQ(framing.frames, 4); // 0, 3000, 6000 and 9000 ms in
	EXPECT_EQ(Output(), "bakeLightGrids: timed out waiting for render view after loading 'game/a'\n");

	// A view that arrives with the last frame still counts, after the time-out message.
	framing.Clear();
	// The callback below compares the counter with 2, so it has to start again from 0.
	framing.frames = 0;
	framing.onFrame = [this] {
		testClock += 6000;
		// The second frame starts at 6000 ms and ends at 12000. The time is up by then, but the
		// view has arrived, so the final look at it returns true.
		render.hasView = framing.frames == 2;
	};
	EXPECT_TRUE(Session_WaitForLightGridBakeView("game/a"));
	EXPECT_EQ(framing.frames, 2);
}

TEST_F(LightGridBakeTest, TheLoadedMapWaitsForItsViewNamedBySiMap) {
	// With a map running but no view, the bake of the loaded map goes through the same wait as a
	// freshly loaded one.
	sessLocal.mapRunning = true;
	render.worldLoaded = true;
	render.worldName = "game/a";
	// This is the name the time-out message shows.
	cvarSystem->SetCVarString("si_map", "game/a");
	lightGridBakeOptions_s options;
	EXPECT_FALSE(Session_BakeLightGridCurrentMap(options, false));
	EXPECT_EQ(Output(), "bakeLightGrids: timed out waiting for render view after loading 'game/a'\n");
	// A wait that timed out ends the attempt before the render system is asked to bake.
	EXPECT_TRUE(render.bakes.empty());
}

TEST_F(LightGridBakeTest, WithoutARendererNothingIsWaitedForOrBaked) {
	// TearDown puts the global back from its saved copy, so it can be cleared here.
	renderSystem = nullptr;
	EXPECT_FALSE(Session_WaitForLightGridBakeView("game/a"));
	EXPECT_EQ(framing.frames, 0);
	framing.Clear();
	lightGridBakeOptions_s options;
	// Even a forced bake gives up at this point, before it looks at or removes files.
	EXPECT_FALSE(Session_BakeLightGridCurrentMap(options, true));
	EXPECT_EQ(Output(), "bakeLightGrids: no primary world/view loaded.\n");
}

// A render system without a device, as the server's, never sees a view: the wait ends at once.
TEST_F(LightGridBakeTest, WithoutADeviceNoViewIsWaitedFor) {
	// The time-out message is the same as after a real wait; the frame count of 0 is what shows
	// that no time was spent.
	render.deviceUp = false;
	EXPECT_FALSE(Session_WaitForLightGridBakeView("game/a"));
	EXPECT_EQ(framing.frames, 0);
	EXPECT_EQ(Output(), "bakeLightGrids: timed out waiting for render view after loading 'game/a'\n");
}

// Completeness and clean-up against the real file system over a scratch save folder.
class LightGridOutputsTest : public LocalFileSystemTest {
protected:
	LightGridOutputsTest() : LocalFileSystemTest("lightgrid") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		// Put() writes below the same folder through a relative path, so its files are the ones
		// Exists() looks for.
		save = MountSaveRoot() + "/base/";
		kaFileSystemLocal::fs_cdpath.SetString("");
		savedFileSystem = fileSystem;
		savedRender = renderSystem;
		fileSystem = &fsl;
		renderSystem = &render;
		sessLocal.mapRunning = false;
		render.worldLoaded = true;
		render.hasView = true;
		// Written with backslashes, a prefix and capitals, so the expected output paths hold only
		// if the name is normalised with its case kept.
		render.worldName = "maps\\Game\\Lab.map";
		// The indexes have a gap on purpose: files are named after the area's index, not after its
		// position in the list.
		render.areas = {0, 5};
	}
	void TearDown() override {
		renderSystem = savedRender;
		fileSystem = savedFileSystem;
	}
	void Put(const std::string &relative) { tmp.Write("save/base/" + relative, "x"); }
	bool Exists(const std::string &relative) const { return std::filesystem::exists(save + relative); }
	// Writes three atlases per area, six files for the areas 0 and 5, which is the full set that
	// loose outputs need.
	void PutAtlases() {
		for (int area : render.areas) {
			for (const char *kind : {"amb", "vis", "pos"}) {
				Put("env/maps/Game/Lab/area" + std::to_string(area) + "_lightgrid_" + kind + ".tga");
			}
		}
	}
	bool Complete(std::string &name, int &areas) {
		kaStr mapName;
		// Name and count are overwritten even when the answer is false, which lets tests pass in
		// stale values and check that they are gone.
		const bool complete = Session_CurrentLightGridOutputsComplete(options, mapName, areas);
		name = mapName.c_str();
		return complete;
	}

	std::string save;
	LightGridRenderSystem render;
	lightGridBakeOptions_s options;
	kaFileSystem *savedFileSystem = nullptr;
	kaRenderSystem *savedRender = nullptr;
};

TEST_F(LightGridOutputsTest, OutputPathsFollowTheMapName) {
	kaStr metadata, folder, pack;
	Session_BuildLightGridOutputPaths("game/lab", metadata, folder, pack);
	EXPECT_STREQ(metadata.c_str(), "maps/game/lab.lightgrid");
	EXPECT_STREQ(folder.c_str(), "env/maps/game/lab");
	EXPECT_STREQ(pack.c_str(), "maps/game/lab.lightgridpack");
}

TEST_F(LightGridOutputsTest, AMatchingPackAloneMakesTheMapComplete) {
	std::string name;
	int areas = -1;
	// Nothing exists yet, but the map's name and area count are reported all the same.
	EXPECT_FALSE(Complete(name, areas));
	EXPECT_EQ(name, "Game/Lab");
	EXPECT_EQ(areas, 2);

	Put("maps/Game/Lab.lightgridpack");
	EXPECT_FALSE(Complete(name, areas)) << "a pack that does not match is not enough";
	render.packMatches = true;
	render.matchQueries.clear();
	// No atlas file was written in this test, so the pack alone decides.
	EXPECT_TRUE(Complete(name, areas));
	// Once the pack matches, the loose metadata isn't asked about.
	EXPECT_EQ(render.matchQueries, (strings{"maps/Game/Lab.lightgridpack"}));
}

TEST_F(LightGridOutputsTest, LooseMetadataNeedsEveryAtlasOfEveryArea) {
	std::string name;
	int areas = 0;
	Put("maps/Game/Lab.lightgrid");
	PutAtlases();
	// All the files are there, but metadata made with other options doesn't count.
	EXPECT_FALSE(Complete(name, areas)) << "metadata that does not match";
	render.looseMatches = true;
	EXPECT_TRUE(Complete(name, areas));
	EXPECT_EQ(areas, 2);

	// One missing atlas out of six is enough to make the map incomplete.
	std::filesystem::remove(save + "env/maps/Game/Lab/area5_lightgrid_vis.tga");
	EXPECT_FALSE(Complete(name, areas));
	Put("env/maps/Game/Lab/area5_lightgrid_vis.tga");
	// The atlases are complete again at this point, so the missing metadata is the sole reason for
	// the next failure.
	std::filesystem::remove(save + "maps/Game/Lab.lightgrid");
	render.matchQueries.clear();
	EXPECT_FALSE(Complete(name, areas));
	EXPECT_TRUE(render.matchQueries.empty()) << "a missing file is never asked to match";
}

TEST_F(LightGridOutputsTest, WhatTheRenderSystemCannotReportIsIncomplete) {
	std::string name = "stale";
	int areas = 9;
	render.worldLoaded = false;
	EXPECT_FALSE(Complete(name, areas));
	EXPECT_EQ(name, "");
	EXPECT_EQ(areas, 0);

	render.worldLoaded = true;
	// This name is empty once "maps/" and ".map" are gone. No output path can be built from it, so
	// the count is reported as 0 although the render system knows two areas.
	render.worldName = "maps/.map";
	EXPECT_FALSE(Complete(name, areas));
	EXPECT_EQ(areas, 0);

	// More areas than the buffer holds cannot be checked.
	render.worldName = "game/lab";
	render.packMatches = true;
	Put("maps/game/lab.lightgridpack");
	// The pack is present and matches, so the count alone causes the refusal. One entry fewer, at
	// 4096, fills the buffer exactly and passes.
	render.reportedAreaCount = 4097;
	EXPECT_FALSE(Complete(name, areas));
	EXPECT_TRUE(Common().Warned("Session_CurrentLightGridOutputsComplete: 4097 bake areas exceed the 4096-entry buffer"));
	render.reportedAreaCount = 4096;
	EXPECT_TRUE(Complete(name, areas));
	EXPECT_EQ(areas, 4096);
}

TEST_F(LightGridOutputsTest, RemovalTakesTheMapsOutputsAndAtlasArtefactsOnly) {
	// An atlas goes if its name starts with "area" in either case, contains "_lightgrid_" in lower
	// case, and ends in ".tga" or ".tga.prev". What follows "area" need not be a number, as
	// "areaX_old" shows.
	const strings removed = {
		"maps/Game/Lab.lightgrid",
		"maps/Game/Lab.lightgrid.prev",
		"maps/Game/Lab.lightgrid.baking",
		"maps/Game/Lab.lightgridpack",
		"maps/Game/Lab.lightgridpack.prev",
		"maps/Game/Lab.lightgridpack.baking",
		"env/maps/Game/Lab/area0_lightgrid_amb.tga",
		"env/maps/Game/Lab/AREA12_lightgrid_pos.tga",
		"env/maps/Game/Lab/area3_lightgrid_vis.tga.prev",
		"env/maps/Game/Lab/areaX_old_lightgrid_amb.tga",
	};
	// Near misses, each failing one condition: a wrong suffix, prefix or case, a subfolder that
	// isn't entered, and the folder "Labs", which merely begins like "Lab". The map's source file
	// must survive too.
	const strings kept = {
		"maps/Game/Lab.map",
		"maps/Game/Lab.lightgrid.old",
		"env/maps/Game/Lab/area0_LIGHTGRID_amb.tga",
		"env/maps/Game/Lab/notes_lightgrid_amb.tga",
		"env/maps/Game/Lab/area0_lightgrid_amb.txt",
		"env/maps/Game/Lab/area0_lightgrid_amb.tga.bak",
		"env/maps/Game/Lab/sub/area1_lightgrid_vis.tga",
		"env/maps/Game/Labs/area0_lightgrid_amb.tga",
	};
	for (const std::string &f : removed) {
		Put(f);
	}
	for (const std::string &f : kept) {
		Put(f);
	}
	Session_RemoveLightGridBakeOutputsForMap("Game/Lab");
	for (const std::string &f : removed) {
		EXPECT_FALSE(Exists(f)) << f;
	}
	for (const std::string &f : kept) {
		EXPECT_TRUE(Exists(f)) << f;
	}

	// A folder that cannot be listed, or a name the file system refuses, removes nothing, even where
	// the name would lead back to real outputs.
	Session_RemoveLightGridAtlasArtifacts("env/maps/none", ".tga");
	Put("maps/Game/Lab.lightgrid");
	Put("env/maps/Game/Lab/area0_lightgrid_amb.tga");
	Session_RemoveLightGridBakeOutputsForMap("../maps/Game/Lab");
	EXPECT_TRUE(Exists("maps/Game/Lab.lightgrid"));
	EXPECT_TRUE(Exists("env/maps/Game/Lab/area0_lightgrid_amb.tga"));
}

TEST_F(LightGridOutputsTest, ACompleteMapIsSkippedUnlessForced) {
	Put("maps/Game/Lab.lightgridpack");
	Put("env/maps/Game/Lab/area0_lightgrid_amb.tga");
	render.packMatches = true;
	// Skipping counts as success, so a batch can go on to its next map.
	EXPECT_TRUE(Session_BakeLightGridCurrentMap(options, false));
	EXPECT_TRUE(render.bakes.empty());
	EXPECT_NE(Common().Output().find("bakeLightGrids: skipping Game/Lab because packed or loose light-grid outputs "
	                                 "already exist for 2 baked area(s)\n"),
	          std::string::npos);
	// A skipped map keeps its outputs.
	EXPECT_TRUE(Exists("maps/Game/Lab.lightgridpack"));

	Common().Clear();
	options.samples = 77;
	// The old outputs go before the bake starts. The fake bake writes nothing, so the files are
	// still missing afterwards, which makes the map incomplete for the next step.
	EXPECT_TRUE(Session_BakeLightGridCurrentMap(options, true));
	EXPECT_NE(Common().Output().find("bakeLightGrids: force requested; cleaning existing outputs for Game/Lab\n"),
	          std::string::npos);
	EXPECT_FALSE(Exists("maps/Game/Lab.lightgridpack"));
	EXPECT_FALSE(Exists("env/maps/Game/Lab/area0_lightgrid_amb.tga"));
	ASSERT_EQ(render.bakes.size(), 1u);
	EXPECT_EQ(render.bakes[0].mapName, "Game/Lab");
	// The changed sample count shows that the caller's options reach the render system.
	EXPECT_EQ(render.bakes[0].options.samples, 77);

	// Forced, an incomplete map loses its stale files before the bake.
	Common().Clear();
	Put("maps/Game/Lab.lightgrid.baking");
	render.bakeResult = false;
	// The failed bake is passed on as the result, and the stale file is gone all the same because
	// removal comes first.
	EXPECT_FALSE(Session_BakeLightGridCurrentMap(options, true));
	EXPECT_NE(Common().Output().find("bakeLightGrids: force requested; removing any stale outputs for Game/Lab before "
	                                 "baking\n"),
	          std::string::npos);
	EXPECT_FALSE(Exists("maps/Game/Lab.lightgrid.baking"));
	EXPECT_EQ(render.bakes.size(), 2u);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
