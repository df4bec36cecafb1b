// The real dedicated server, started as a process.

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Launches the server as a child process and judges it from outside, by its exit status, its
// merged output and the files it leaves behind. Run hands the fixture's folder to the launcher as
// save folder, so launches within one test build on each other's configuration and logs. Tests
// that must watch a live server drive it from a Python script instead and check the lines that
// script prints. Module faults are staged through mod folders or through a lone copy of the
// program, and one test starts no server but reads the dynamic symbols of the built binaries. The
// closing test stands outside the fixture because it needs a folder beside its save folder.
class DedProcessTest : public ::testing::Test {
protected:
	// Runs the server on the demo install with a save folder of its own; stderr joins stdout. The
	// time limit only guards against a server that never quits.
	// input, when given, is typed on standard input; otherwise standard input is empty.
	// program, when given, is a copy of the server to run instead.
	CommandResult Run(const std::string &args, const std::string &input = "", const std::string &program = dedPath) {
		// GoogleTest builds a new fixture for each test, so the folder is fresh per test but not
		// per call. A second Run in the same test starts from what the first one saved, and
		// several tests below depend on that.
		return RunServer(tmp.Path(), args, input, program);
	}

	// A copy of the server in a folder of its own, beside the given game modules only; its path.
	std::string CopyProgramAlone(const std::vector<std::string> &modules) {
		const std::string alone = tmp.Path() + "/alone";
		// Creates the outer folder and the module folder in one call. It has to come before the
		// copies, as copy_file does not create parent folders, and it leaves basevlq in place even
		// when no module is given.
		std::filesystem::create_directories(alone + "/basevlq");
		// copy_file throws if the target exists, so a test can call this helper once.
		std::filesystem::copy_file(dedPath, alone + "/velmor-ded");
		for (const std::string &module : modules) {
			std::filesystem::copy_file(appsPath + "/basevlq/" + module, alone + "/basevlq/" + module);
		}
		return alone + "/velmor-ded";
	}

	ScopedTempDir tmp{"ded"};
};

TEST_F(DedProcessTest, StartsRunsStartupCommandsAndQuitsInOrder) {
	const CommandResult run = Run("+echo hello +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// Searching backwards from position 0 can match at position 0 alone, so this means "starts
	// with". A banner further down the output would not pass.
	EXPECT_EQ(run.out.rfind("velMor 0.15.0 (linux-x64, Nov 22 2026 13:12:55)\n", 0), 0u) << run.out;
	// The blank before the newline in "hello \n" belongs to the expected echo output. The zero
	// counts in the last line show that no job was queued or running when the job system went
	// down.
	ExpectInOrder(run.out, {"Job system initialized: mode=threaded", "--- Common Initialization Complete ---\n",
	                        "\nType 'help' for dedicated server info.\n\n", "hello \n",
	                        "jobsShutdown PASS v1 initialized=0 queued=0 running=0\n"});
}

// The server's renderer binds the main thread when it starts (it would refuse to start on another)
// and the same thread owns its shutdown at quit; no checked image work is interrupted by it.
TEST_F(DedProcessTest, TheRendererRunsOnTheMainThreadAndItsOwnerShutdownRunsAtQuit) {
	const CommandResult run = Run("+quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"------- Initializing renderSystem --------\n", "renderSystem initialized.\n",
	                        "kaRenderSystem::Shutdown()\n"});
	// The ordered list above can show presence but not absence, so each refusal text is looked for
	// separately in the whole output.
	for (const char *refusal : {"Renderer initialization changed threads",
	                            "Full renderer shutdown interrupted checked image work"}) {
		EXPECT_EQ(run.out.find(refusal), std::string::npos) << run.out;
	}
}

TEST_F(DedProcessTest, QuitTypedOnStandardInput) {
	// There is no +quit on the command line. As end of input alone does not stop the server, which
	// the next test shows, the exit here is owed to the typed line.
	const CommandResult run = Run("", "quit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("jobsShutdown PASS"), std::string::npos) << run.out;
}

TEST_F(DedProcessTest, EndOfInputKeepsRunningUntilTerminatedAndTheIdleServerSleeps) {
	// Python drives the process: it waits for start-up, measures the process's own processor time
	// over five idle seconds, then asks it to stop with SIGTERM.
	const std::string script = R"PY(
import os, signal, subprocess, sys, time
ded, base, save = sys.argv[1], sys.argv[2], sys.argv[3]
p = subprocess.Popen([ded, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save],
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
out = b''
while b'--- Common Initialization Complete ---' not in out:
    line = p.stdout.readline()
    if not line:
        break
    out += line
def cpu():
    fields = open('/proc/%d/stat' % p.pid).read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
c0, t0 = cpu(), time.monotonic()
time.sleep(5)
c1, t1 = cpu(), time.monotonic()
alive = p.poll() is None
p.send_signal(signal.SIGTERM)
rest, _ = p.communicate(timeout=60)
print('alive', int(alive))
print('ratio', (c1 - c0) / (t1 - t0))
print('code', p.returncode)
print('shutdown', int(b'jobsShutdown PASS' in out + rest))
)PY";
	// The order must match the script's sys.argv[1] to [3]: program, base folder, save folder.
	const std::vector<std::string> lines = PythonLines(script, {dedPath, demoPath, tmp.Path()});
	// The script prints four lines, and the checks below index them, so a script that failed
	// midway has to stop the test here. From a line such as "ratio 0.01", substr(6) drops "ratio "
	// and leaves 0.01. A server spinning one core would come out near 1.0, well above the 0.25
	// limit.
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_EQ(lines[0], "alive 1") << "end of input is not quit";
	// A sanity bound, not a benchmark: an idle server must not spin a core.
	EXPECT_LT(std::stod(lines[1].substr(6)), 0.25) << lines[1];
	// Popen reports a process killed by SIGTERM as -15. A 0 therefore shows that the server caught
	// the signal and left through its own exit path.
	EXPECT_EQ(lines[2], "code 0");
	EXPECT_EQ(lines[3], "shutdown 1");
}

// Unlike the idle test, standard input is a pipe that stays open, so the script can type into it
// after it has seen the trace message. The trace is found by walking the save folder, so the test
// does not depend on the subfolder it is written to.
TEST_F(DedProcessTest, FrameWorkProfileOfTheRunningServer) {
	// Python types "quit" once the trace is written; the rows come from the server's real frames.
	const std::string script = R"PY(
import os, subprocess, sys
ded, base, save = sys.argv[1], sys.argv[2], sys.argv[3]
p = subprocess.Popen([ded, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save, '+profileFrameWork', '10'],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
out = b''
while b'Frame work trace: ' not in out:
    line = p.stdout.readline()
    if not line:
        break
    out += line
p.stdin.write(b'quit\n')
p.stdin.flush()
p.communicate(timeout=60)
print('code', p.returncode)
for folder, _, files in os.walk(save):
    if 'frame-work.csv' in files:
        print(open(os.path.join(folder, 'frame-work.csv')).read(), end='')
)PY";
	const std::vector<std::string> lines = PythonLines(script, {dedPath, demoPath, tmp.Path()});
	// One exit code line, one header and one row for each of the 10 frames requested make 12. The
	// script prints the file with end='' so that no empty thirteenth line follows.
	ASSERT_EQ(lines.size(), 12u);
	EXPECT_EQ(lines[0], "code 0");
	EXPECT_EQ(lines[1], "frame,totalMs,gapMs,waitMs,eventsMs,configurationMs,commandsMs,sessionMs,drawMs,tailMs,startMs");
	// Consecutive frames of the common frame counter.
	double firstFrame = -1.0;
	// Rows 0 and 1 are the exit code and the header, so the data begins at row 2.
	for (size_t row = 2; row < lines.size(); row++) {
		std::vector<double> fields;
		std::stringstream in(lines[row]);
		for (std::string field; std::getline(in, field, ',');) {
			fields.push_back(std::stod(field));
		}
		// Matches the 11 names in the header, and has to stop the test before the fixed indexes
		// below are used.
		ASSERT_EQ(fields.size(), 11u) << lines[row];
		if (row == 2) {
			firstFrame = fields[0];
		}
		// The first data row sets the base, as the server may have run frames before the profile
		// began. If it is frame 37, row 5 must hold 37 + 3 = 40.
		EXPECT_EQ(fields[0], firstFrame + static_cast<double>(row - 2));
		double stages = 0.0;
		// Columns 2 to 9 are the eight stages from gapMs to tailMs, and their sum must give
		// totalMs in column 1. Column 10, startMs, is left out because it is not part of that sum.
		for (int stage = 2; stage <= 9; stage++) {
			EXPECT_GE(fields[stage], 0.0) << lines[row];
			stages += fields[stage];
		}
		// Each field is printed rounded.
		EXPECT_NEAR(fields[1], stages, 1e-4) << lines[row];
	}
}

TEST_F(DedProcessTest, WithoutARendererEveryErrorIsFatal) {
	const CommandResult run = Run("+set developer 1 +error");
	// WEXITSTATUS has a meaning only after WIFEXITED has said yes, hence the order of the two
	// tests. Any non-zero code passes, but death by a signal does not.
	EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) << run.out;
	EXPECT_NE(run.out.find("********************\nERROR: Testing drop error\n********************\n"),
	          std::string::npos)
		<< run.out;
}

TEST_F(DedProcessTest, TypedSetsOfProtectedCvarsAreRefusedAndSoIsSet) {
	const CommandResult run =
	    Run("", "si_version 1\njobs_numThreads 4\nset si_version 2\nset jobs_numThreads 4\nsi_version\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// Both ways of writing are tried on both variables: the bare name with a value, then the set
	// command. The same pair of messages is therefore expected twice, and the query comes last,
	// after all four attempts.
	ExpectInOrder(run.out, {"si_version is read only.\n", "jobs_numThreads is write protected.\n",
	                        "si_version is read only.\n", "jobs_numThreads is write protected.\n", "\"si_version\" is:\""});
	// The ordered pattern ends before the value, so this check rules out the 2 that the set
	// command carried.
	EXPECT_EQ(run.out.find("\"si_version\" is:\"2\""), std::string::npos) << run.out;
}

TEST_F(DedProcessTest, JobsCanRunSynchronously) {
	// The value has to be in force before the job system starts, and the line below shows that it
	// is: it reports jobs_enable=0 at initialization, with no workers.
	const CommandResult run = Run("+set jobs_enable 0 +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Job system initialized: mode=synchronous workers=0 queueCapacity=64 (jobs_enable=0 deterministic=0)\n"),
	          std::string::npos)
		<< run.out;
}

TEST_F(DedProcessTest, LogFileStartsWithTheVersion) {
	const CommandResult run = Run("+set logFile 1 +set logFileName t.log +echo logged +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// Read after the server has exited, so the log is complete. Its first line is shorter than the
	// console banner: the version without platform and build time.
	const CommandResult log = RunCommand("cat " + ShellQuote(tmp.Path() + "/basevlq/t.log"));
	EXPECT_EQ(log.out.rfind("velMor 0.15.0\n", 0), 0u) << log.out;
	EXPECT_NE(log.out.find("logged \n"), std::string::npos) << log.out;
	// The first launch leaves its marker, so the next start is not a first launch.
	EXPECT_TRUE(std::filesystem::exists(tmp.Path() + "/basevlq/config.spec"));
}

// Our own symbols among the dynamic exports of a binary: engine and library names, the globals.
std::vector<std::string> OwnExports(const std::string &binary) {
	// Relies on the default order of nm, which sorts by name. The callers compare whole lists, so
	// a change of order would fail them just as an extra symbol would.
	const CommandResult run = RunCommand("nm -D --defined-only " + ShellQuote(binary));
	EXPECT_EQ(run.status, 0) << binary;
	// The first branch takes mangled names whose first identifier starts with ka:
	// _ZN14kaRenderSystem8ShutdownEv matches as _Z, N, 14, ka and the rest. The last branch takes
	// prefixed functions with or without mangling, so both R_Init and _Z6R_Initv match.
	const std::regex own("^(_Z[NK]*[0-9]+ka.*|velMor_.*|GetGameAPI|GetRenderAPI|common|sys|cmdSystem|cvarSystem|"
	                     "fileSystem|declManager|session|game|gameEdit|tr|renderSystem|renderModelManager|glConfig|"
	                     "(_Z[0-9]+)?(R|RB|GLimp|Sys|RM)_.*)$");
	std::vector<std::string> found;
	std::istringstream lines(run.out);
	for (std::string line; std::getline(lines, line);) {
		// Each line reads address, type, name, so the name follows the last blank. In a line
		// without a blank, npos + 1 wraps to 0 and the whole line is taken.
		const std::string name = line.substr(line.find_last_of(' ') + 1);
		// The whole name must match, which keeps short entries such as tr or sys from catching
		// longer library symbols that merely begin that way.
		if (std::regex_match(name, own)) {
			found.push_back(name);
		}
	}
	return found;
}

TEST_F(DedProcessTest, ModulesExportOnlyTheirEntryPointsAndTheProgramNothingOfOurs) {
	// The module's own copy of the library must never bind to the program's, nor the other way.
	for (const char *kind : {"sp", "mp"}) {
		// An exact comparison: a missing entry point fails as surely as an additional export.
		EXPECT_EQ(OwnExports(appsPath + "/basevlq/game-" + kind + "_x64.so"),
		          (std::vector<std::string>{"GetGameAPI", "velMor_Mem_GetModuleStats"}));
	}
	EXPECT_EQ(OwnExports(appsPath + "/renderer-gl_x64.so"),
	          (std::vector<std::string>{"GetRenderAPI", "velMor_Mem_GetModuleStats"}));
	EXPECT_EQ(OwnExports(dedPath), std::vector<std::string>{});
	EXPECT_EQ(OwnExports(appsPath + "/velmor-client"), std::vector<std::string>{});
}

TEST_F(DedProcessTest, LoadsTheMultiplayerModuleByDefaultAndUnloadsItAtQuit) {
	const CommandResult run = Run("+gameStateHash +com_activeGameModule +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// The list follows the life of the module from search to unloading. An empty game type selects
	// the multiplayer module with DM. Unloading has to come after both shutdown calls, since the
	// module's code must still be mapped while they run.
	ExpectInOrder(run.out,
	              {"Selected game_mp with unsupported si_gameType ''; using DM for multiplayer module initialization.\n",
	               "game module phase: locating game module binary\n",
	               "Selected game module: logical='game_mp' binary='game-mp_x64' path='" + appsPath +
	                   "/basevlq/game-mp_x64.so'\n",
	               "game module phase: loading game module binary (static initializers)\n",
	               "game module phase: resolving GetGameAPI\n", "game module phase: calling GetGameAPI\n",
	               "game module phase: verifying game API version\n", "game module phase: game->Init()\n",
	               "game: game_mp ready\n", "game module phase: game module ready\n",
	               "--- Common Initialization Complete ---\n",
	               // CRC-32 of the four zero bytes of frame 0.
	               "game: frame 0 hash 2144df1c\n", "\"com_activeGameModule\" is:\"game_mp\"",
	               "game module phase: game->Shutdown()\n", "game: game_mp shut down\n",
	               "game module phase: game->ShutdownAfterDecls()\n",
	               "game module phase: unloading game module binary\n"});
}

TEST_F(DedProcessTest, ChoosesTheModuleAndNormalisesTheGameType) {
	// Each case is one launch. The expected texts must appear in the given order, while absent is
	// a sign of the other choice and must appear nowhere. In the second case the module name
	// GAME_MP overrides the single-player game type and is accepted despite its capitals.
	struct Case {
		std::string args;
		std::vector<std::string> expected;
		std::string absent;
	};
	// What the cvars hold afterwards is not shown here: the command line's "+set" lines run again
	// once start-up is over.
	const std::vector<Case> cases = {
	    {"+set si_gameType singleplayer", {"logical='game_sp' binary='game-sp_x64'", "game: game_sp ready\n"},
	     "using DM"},
	    {"+set si_gameType singleplayer +set com_nextGameModule GAME_MP",
	     {"Selected game_mp with unsupported si_gameType 'singleplayer'; using DM", "logical='game_mp'",
	      "game: game_mp ready\n"},
	     "game_sp"},
	    {"+set si_gameType ctf", {"logical='game_mp'"}, "using DM"},
	    {"+set si_gameType Harvester",
	     {"Selected game_mp with unsupported si_gameType 'Harvester'; using DM for multiplayer module initialization.\n",
	      "logical='game_mp'"},
	     "game_sp"},
	    // The multiplayer module never runs from the base game's multiplayer folder.
	    {"+set fs_game tzxbase +set fs_game_base other", {"fs_game='basevlq' fs_game_base=''", "logical='game_mp'"},
	     "game_sp"},
	    {"+set fs_game_base tzxbase", {"fs_game_base=''", "logical='game_mp'"}, "game_sp"},
	    {"+set si_gameType singleplayer +set fs_game_base tzxbase", {"fs_game_base='tzxbase'", "logical='game_sp'"},
	     "using DM"},
	};
	for (const Case &c : cases) {
		// All seven launches share one save folder, so the later ones also meet the configuration
		// that the earlier ones left.
		const CommandResult run = Run(c.args + " +quit");
		EXPECT_TRUE(ExitedWith(run, 0)) << c.args << run.out;
		ExpectInOrder(run.out, c.expected);
		EXPECT_EQ(run.out.find(c.absent), std::string::npos) << c.args << run.out;
	}
}

TEST_F(DedProcessTest, ANamedModuleKeepsTheGameTypeItWasChosenWith) {
	const std::string folder = tmp.Path() + "/basevlq";
	// The save folder has no basevlq before the first launch, and ofstream does not create
	// folders.
	std::filesystem::create_directories(folder);
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// file before the server reads it.
	std::ofstream(folder + "/autoexec.cfg") << "set si_gameType Tourney\n";
	const CommandResult named = Run("+set com_nextGameModule game_mp +si_gameType +quit");
	EXPECT_TRUE(ExitedWith(named, 0)) << named.out;
	// No game type is set when the module is chosen, so DM is used, and it outlasts the Tourney
	// that autoexec.cfg sets.
	EXPECT_NE(named.out.find("\"si_gameType\" is:\"DM\""), std::string::npos) << named.out;
	// Chosen from the game type alone, the configuration's value stands.
	const CommandResult chosen = Run("+si_gameType +quit");
	EXPECT_NE(chosen.out.find("\"si_gameType\" is:\"Tourney\""), std::string::npos) << chosen.out;
}

TEST_F(DedProcessTest, ReloadEngineBringsTheGameBackAndKeepsLogging) {
	const CommandResult run =
	    Run("+set logFile 1 +set logFileName r.log", "echo before\nreloadEngine\necho after\ngameStateHash\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// The input after reloadEngine is still carried out, so typed lines that are waiting survive
	// the reload. The game must report ready twice, with a shutdown and a new file system start in
	// between.
	ExpectInOrder(run.out, {"game: game_mp ready\n", "before \n", "============= ReloadEngine start =============\n",
	                        "game: game_mp shut down\n", "------ Initializing File System ------\n",
	                        "game: game_mp ready\n", "============= ReloadEngine end ===============\n", "after \n",
	                        "game: frame 0 hash 2144df1c\n"});
	// One log across the reload: appended to, not replaced.
	const CommandResult log = RunCommand("cat " + ShellQuote(tmp.Path() + "/basevlq/r.log"));
	ExpectInOrder(log.out, {"before \n", "ReloadEngine start", "ReloadEngine end", "after \n"});

	// Without a module named for it, a module reload is an engine reload.
	const CommandResult fallback = Run("", "reloadGameModule\nquit\n");
	EXPECT_TRUE(ExitedWith(fallback, 0)) << fallback.out;
	ExpectInOrder(fallback.out,
	              {"reloadGameModule requested without a valid com_nextGameModule; falling back to reloadEngine\n",
	               "============= ReloadEngine start =============\n", "game: game_mp ready\n",
	               "============= ReloadEngine end ===============\n"});
}

TEST_F(DedProcessTest, AModuleSwapThatFailsRollsBackToTheRunningModule) {
	// The mod folder holds only a multiplayer module, whose Init throws; the single-player one
	// comes from the base folder.
	tmp.Write("fault_init_throw/mod.json", ModManifestJson("fault_init_throw"));
	// The server starts with the single-player module, then is told to swap to the multiplayer
	// one, which is found in the mod folder.
	const CommandResult run = Run("+set fs_game fault_init_throw +set si_gameType singleplayer",
	                              "set com_nextGameModule game_mp\nreloadGameModule\ngameStateHash\n"
	                              "com_activeGameModule\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// "game: game_sp ready" is listed on both sides of the failed swap, so the second one must
	// come from the rollback and not from start-up. The hash and the active module are asked for
	// afterwards to show that the restored module answers, and the exit code of 0 shows that the
	// typed quit was reached.
	ExpectInOrder(run.out,
	              {"game: game_sp ready\n", "============= ReloadGameModule start =============\n",
	               "path='" + appsPath + "/fault_init_throw/game-mp_x64.so'",
	               "WARNING: game module swap to 'game_mp' failed at phase 'game->Init()': game: game_mp cannot start\n",
	               "logical='game_sp'", "game: game_sp ready\n", "============= ReloadGameModule failed ============\n",
	               "game: frame 0 hash 2144df1c\n", "\"com_activeGameModule\" is:\"game_sp\""});

	// A swap to a module that is not there at all is fatal: only the single-player module is
	// installed beside this copy of the program.
	const CommandResult missing = Run("+set si_gameType singleplayer", "set com_nextGameModule game_mp\nreloadGameModule\n",
	                                  CopyProgramAlone({"game-sp_x64.so"}));
	// No quit is typed in this launch, and end of input does not stop the server, so the exit code
	// of 1 comes from the fatal error.
	EXPECT_TRUE(ExitedWith(missing, 1)) << missing.out;
	ExpectInOrder(missing.out, {"game: game_sp ready\n", "============= ReloadGameModule start =============\n",
	                            "couldn't find game dynamic library 'game-mp_x64'\n"});
}

TEST_F(DedProcessTest, TheEngineCommandsAreAllThere) {
	const CommandResult run = Run("+listCmds +help +jobsSelfTest +dmap +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const char *name :
	     {"profileFrameWork", "error", "crash", "freeze", "quit", "exit", "writeConfig", "reloadEngine", "reloadGameModule",
	      "setMachineSpec", "execMachineSpec", "applyPerformancePreset", "autoDetectPerformancePreset",
	      "performancePresetCheck", "performancePresetSelfTest", "jobsStats", "jobsSelfTest", "netIPv4SelfTest",
	      "netIPv6SelfTest", "dmap", "runAAS", "runAASDir", "runReach", "runAASTactical", "printMemInfo", "exportMD5R",
	      "exportCmpMD5R", "memoryDump", "memoryDumpCompressed", "showStringMemory", "showDictMemory", "listDictKeys",
	      "listDictValues", "testSIMD", "localizeGuis", "localizeMaps", "reloadLanguage", "writeAssetLog",
	      "clearAssetLog", "localizeGuiParmsTest", "localizeMapsTest", "startBuild", "finishBuild", "help"}) {
		// The newline and two blanks tie the name to the start of a listing line, and the trailing
		// blank ends it. Without that blank, runAASDir would satisfy the search for runAAS.
		EXPECT_NE(run.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
	}
	// The worker count falls between two patterns, so the test holds for any number of workers.
	// The dmap command is registered, yet answers that it is not available.
	ExpectInOrder(run.out, {"\nCommonly used commands:\n  spawnServer      - start the server.\n",
	                        "  serverForceReady - force all players to ready status.\n\nCommonly used variables:\n",
	                        "  g_mapCycle       - name of .scriptcfg file for cycling maps.\n"
	                        "See mapcycle.scriptcfg for an example of a mapcyle script.\n\n",
	                        "jobsSelfTest PASS v1 mode=threaded workers=", " phase=2 batch=8\n",
	                        "dmap: not available in this build\n"});
}

TEST_F(DedProcessTest, ThePresetSelfTestNeedsARendererAndChangesNothing) {
	const std::string config = tmp.Path() + "/basevlq/velMorConfig.cfg";
	// Binary mode keeps the carriage returns, so the two configurations are compared byte for
	// byte.
	const auto read = [&config] {
		std::ifstream in(config, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	};
	const CommandResult plain = Run("+quit");
	ASSERT_TRUE(ExitedWith(plain, 0)) << plain.out;
	// The first start detects the quality tier and says which profile it found.
	ExpectInOrder(plain.out, {"com_machineSpec is unset; detecting system quality tier.\n",
	                          "Quality profile: com_machineSpec="});
	const std::string before = read();
	// A run that changes nothing leaves an existing configuration file alone. With the file gone,
	// the next run has to write it anew from the variables it holds, and any value altered by the
	// self-test would show in the comparison.
	std::filesystem::remove(config);

	const CommandResult run = Run("+performancePresetSelfTest +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("\nPerformancePreset self-test failed: Renderer capability observation is unavailable\n"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find("self-test passed"), std::string::npos) << run.out;
	EXPECT_EQ(read(), before);
}

TEST_F(DedProcessTest, AFaultyModuleIsAFatalErrorWithItsReason) {
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"fault_version_60", "wrong game DLL API version (expected 61, got 60)\n"},
	    {"fault_no_entry", "couldn't find game DLL API\n"},
	    {"fault_null_export", "game module 'game-mp_x64' returned no export table from GetGameAPI\n"},
	    {"fault_init_error", "game: game_mp refuses to start\n"},
	};
	for (const auto &[folder, reason] : cases) {
		// Only the manifest goes into the save folder. The faulty module itself is found in the
		// folder of the same name beside the built programs, as the path checked below shows.
		tmp.Write(folder + "/mod.json", ModManifestJson(folder));
		const CommandResult run = Run("+set fs_game " + folder + " +quit");
		// A +quit is on the command line, so a server that got past the fault would exit with 0
		// instead of 1.
		EXPECT_TRUE(ExitedWith(run, 1)) << folder << run.out;
		ExpectInOrder(run.out, {"path='" + appsPath + "/" + folder + "/game-mp_x64.so'", reason});
		EXPECT_EQ(run.out.find("--- Common Initialization Complete ---"), std::string::npos) << run.out;
	}
}

TEST_F(DedProcessTest, AMissingModuleIsAFatalError) {
	// The program alone in a folder of its own: nothing to find beside it.
	const CommandResult run = Run("+quit", "", CopyProgramAlone({}));
	EXPECT_TRUE(ExitedWith(run, 1)) << run.out;
	ExpectInOrder(run.out, {"Game module search failed: binary='game-mp_x64.so'",
	                        "couldn't find game dynamic library 'game-mp_x64'\n"});
	// The search fails before any module is selected, so the selection line must be missing
	// altogether.
	EXPECT_EQ(run.out.find("Selected game module:"), std::string::npos) << run.out;
}

TEST_F(DedProcessTest, AModuleThePlatformCannotLoadIsAFatalError) {
	const std::string program = CopyProgramAlone({});
	// The empty module folder already exists, as the helper creates it in any case. The file has
	// the right name, so the search succeeds and the failure moves on to loading, with a different
	// message from that of a missing module.
	std::ofstream(std::filesystem::path(program).parent_path() / "basevlq/game-mp_x64.so") << "not a shared object";
	const CommandResult run = Run("+quit", "", program);
	EXPECT_TRUE(ExitedWith(run, 1)) << run.out;
	ExpectInOrder(run.out, {"Game module load failed: logical='game_mp' binary='game-mp_x64' path='",
	                        "couldn't load game dynamic library 'game-mp_x64'\n"});
}

TEST_F(DedProcessTest, AFatalSignalReportsTheGameModulePhase) {
	const CommandResult run = Run("+set developer 1 +crash");
	// Accepts either ending, by the signal itself or by a non-zero exit after the report.
	ASSERT_TRUE(WIFSIGNALED(run.status) || (WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0)) << run.out;
	// Signal 6 is SIGABRT on Linux. The command runs once start-up is over, so the last phase
	// recorded is the module being ready.
	ExpectInOrder(run.out, {"velMor: fatal signal 6\n", "velMor: last game module phase: game module ready\n"});
}

TEST_F(DedProcessTest, ConfigurationFilesRunInOrderAndTheCommandLineWins) {
	const std::string folder = tmp.Path() + "/basevlq";
	std::filesystem::create_directories(folder);
	// Each file announces itself and sets the same variable to its own name, so the output shows
	// the order and the final value shows who wrote last. The default.cfg in the expected list is
	// not written here.
	for (const char *name : {"editor", "velmor_defaults", "velMorConfig", "autoexec"}) {
		std::ofstream(folder + "/" + name + ".cfg") << "echo cfg " << name << "\nset testValue " << name << "\n";
	}
	const CommandResult run = Run("+set testValue fromCommandLine +testValue +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"execing editor.cfg\n", "cfg editor \n", "execing default.cfg\n",
	                        "execing velmor_defaults.cfg\n", "cfg velmor_defaults \n", "execing velMorConfig.cfg\n",
	                        "cfg velMorConfig \n", "execing autoexec.cfg\n", "cfg autoexec \n",
	                        "\"testValue\" is:\"fromCommandLine\""});
	// Safe mode leaves the saved configuration out.
	const CommandResult safe = Run("+safe +quit");
	EXPECT_TRUE(ExitedWith(safe, 0)) << safe.out;
	// The file written for the first launch is still in the save folder, so its absence from the
	// output is due to safe mode.
	EXPECT_EQ(safe.out.find("execing velMorConfig.cfg"), std::string::npos) << safe.out;
	ExpectInOrder(safe.out, {"execing velmor_defaults.cfg\n", "execing autoexec.cfg\n"});
}

TEST_F(DedProcessTest, StartupLinesRunThroughTheCommandBuffer) {
	// The quoted ';' survives as one value; vstr appends it, so its two commands run last.
	const CommandResult run = Run("+set s 'echo one;echo two' +vstr s +nosuchcommand", "quit\n");
	// Quit is typed instead of given as +quit. On the command line it would stand ahead of the
	// text that vstr appends, and the server would leave before the two echoes ran.
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("\nUnknown command 'nosuchcommand'\n"), std::string::npos) << run.out;
	ExpectInOrder(run.out, {"Unknown command 'nosuchcommand'\n", "one \n", "two \n"});
}

TEST_F(DedProcessTest, ChoosesTheSIMDProcessorAfterTheStartupLines) {
	const CommandResult tuned = Run("+quit");
	EXPECT_NE(tuned.out.find("\nvark using SSE2 for SIMD processing\n"), std::string::npos) << tuned.out;
	// Forced generic code is what start-up already runs, so there is no change to announce.
	const CommandResult forced = Run("+set com_forceGenericSIMD 1 +quit");
	EXPECT_TRUE(ExitedWith(forced, 0)) << forced.out;
	// The search text is shorter than the one above and names no processor, so an announcement of
	// any kind fails.
	EXPECT_EQ(forced.out.find("SIMD processing"), std::string::npos) << forced.out;
}

TEST_F(DedProcessTest, FirstFrameWritesTheMigratedConfigurationAndAnUnchangedRunLeavesIt) {
	const CommandResult first = Run("+quit");
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	const std::string path = tmp.Path() + "/basevlq/velMorConfig.cfg";
	const auto read = [&path] {
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	};
	const std::string text = read();
	EXPECT_EQ(text.rfind("unbindall\r\n", 0), 0u) << text;
	// With fewer than two characters the unsigned subtraction below would wrap, and substr would
	// throw instead of reporting a failure.
	ASSERT_GE(text.size(), 2u);
	EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\n') {
			// The i > 0 test comes first so that a newline at the very start does not index before
			// the text.
			ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << i << text;
		}
	}
	for (const char *line : {"seta net_rateDefaultMigrated \"1\"\r\n", "seta ui_autoSwitchDefaultMigrated \"1\"\r\n",
	                         "seta vr_weaponOffsetDefaultMigrated \"1\"\r\n", "seta s_audioDefaultsMigrated \"2\"\r\n"}) {
		// The added newline ties each entry to the start of a line. None of them can be the first
		// line, which is unbindall.
		EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line << text;
	}

	// Backdated, so an unwanted rewrite shows even within the clock's resolution.
	const auto stamp = std::filesystem::last_write_time(path) - std::chrono::hours(1);
	std::filesystem::last_write_time(path, stamp);
	const CommandResult second = Run("+quit");
	ASSERT_TRUE(ExitedWith(second, 0)) << second.out;
	// Equal text alone would also pass if the file were rewritten with the same bytes; the time
	// stamp check that follows rules this out.
	EXPECT_EQ(read(), text);
	EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
}

} // namespace

namespace {

// A folder link in the save folder leading out of it takes no configuration, and makes no folder,
// outside; a link that stays inside still works.
TEST(DedWriteConfigProcessTest, AFolderLinkLeadingOutOfTheSaveFolderTakesNoConfiguration) {
	using namespace dedProcess;
	ScopedTempDir tmp{"writeconfig-link"};
	// The save folder is one level down, so that outside can lie beside it within the same
	// temporary folder.
	const std::string save = tmp.Path() + "/save";
	const std::string outside = tmp.Path() + "/outside";
	std::filesystem::create_directories(outside);
	std::filesystem::create_directories(save + "/basevlq/real");
	std::filesystem::create_symlink(outside, save + "/basevlq/linkdir");
	std::filesystem::create_symlink(save + "/basevlq/real", save + "/basevlq/inlink");
	tmp.Write("outside/kept.cfg", "kept");
	std::filesystem::create_symlink(outside + "/kept.cfg", save + "/basevlq/sym.cfg");
	const CommandResult run =
	    RunServer(save, "+writeConfig linkdir/x.cfg +writeConfig linkdir/deeper/y.cfg +writeConfig sym.cfg "
	                    "+writeConfig inlink/z.cfg +writeConfig made/w.cfg +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	// The three refusals are the file below linkdir, the one in a new folder below linkdir, and
	// sym.cfg, which is itself a link to an outside file. The writes to inlink/z.cfg and
	// made/w.cfg must not add to the count.
	EXPECT_EQ(Count(run.out, "Couldn't write configuration"), 3u) << run.out;
	std::vector<std::string> left;
	// The iterator reports folders as well as files, so a folder named deeper would show up here
	// even if no file had been written into it.
	for (const auto &entry : std::filesystem::recursive_directory_iterator(outside)) {
		left.push_back(entry.path().lexically_relative(outside).string());
	}
	EXPECT_EQ(left, std::vector<std::string>{"kept.cfg"});
	EXPECT_EQ(ReadFileBytes(outside + "/kept.cfg"), "kept");
	// Written as inlink/z.cfg but read under real, which shows that the link was followed. The
	// folder made did not exist before the launch, so the server has to create folders that stay
	// inside.
	EXPECT_NE(ReadFileBytes(save + "/basevlq/real/z.cfg").find("seta "), std::string::npos);
	EXPECT_NE(ReadFileBytes(save + "/basevlq/made/w.cfg").find("seta "), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
