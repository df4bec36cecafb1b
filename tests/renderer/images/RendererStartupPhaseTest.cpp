// The renderer's start-up phases: their names, what a store keeps and prints, and the crash report
// of a program that links the renderer in.

#include <signal.h>
#include <sys/wait.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/images/RendererStartupPhase.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class RendererStartupPhaseTest : public LibTest {
protected:
	// The phase is a global that the tests overwrite, in places with values outside the table, so
	// it goes back to idle after each one.
	void TearDown() override { r_lastRendererStartupPhase = RENDERER_STARTUP_IDLE; }
};

TEST_F(RendererStartupPhaseTest, EveryPhaseHasItsNameAndAnyOtherValueIsUnknown) {
	// Position is the phase number: "tr.SetBackEndRenderer" is entry 13 and the last string is
	// entry 21. Inserting a phase into the enum means inserting its name at the same place here.
	const std::vector<const char *> names = {
		"idle",
		"R_InitOpenGL",
		"R_CheckPortableExtensions",
		"R_ARB2_Init",
		"R_ReloadARBPrograms_f",
		"R_ReloadARBPrograms_f: full interaction upload",
		"R_ReloadARBPrograms_f: simple interaction upload",
		"R_ReloadARBPrograms_f: skipped full interaction upload",
		"R_ReloadARBPrograms_f: interaction color mode",
		"R_ReloadARBPrograms_f: selected full interaction",
		"R_ReloadARBPrograms_f: selected simple interaction",
		"R_RendererUpload_Init",
		"vertexCache.Init",
		"tr.SetBackEndRenderer",
		"renderer startup complete",
		"first ARB2 interaction handoff",
		"ARB2 interaction driver bypass",
		"ARB2 interaction bypass state restored",
		"ARB2 interaction bypass light scale",
		"ARB2 interaction bypass light scale skipped",
		"ARB2 interaction bypass ambient rescue",
		"ARB2 interaction bypass frame tail",
	};
	// Fatal, because the loop below indexes names by phase up to the enum's count.
	ASSERT_EQ(names.size(), static_cast<size_t>(RENDERER_STARTUP_PHASE_COUNT));
	for (int phase = 0; phase < RENDERER_STARTUP_PHASE_COUNT; phase++) {
		EXPECT_STREQ(R_RendererStartupPhaseName(static_cast<rendererStartupPhase_e>(phase)), names[phase]);
	}
	// 22 is the first value past the table, and the negative values catch a check that tests the
	// upper bound alone.
	for (int other : {22, 25, -1, INT_MIN, INT_MAX}) {
		EXPECT_STREQ(R_RendererStartupPhaseName(static_cast<rendererStartupPhase_e>(other)),
		             "unknown renderer startup phase")
		    << other;
	}
}

TEST_F(RendererStartupPhaseTest, ARecordStoresAndPrintsThePhaseAndAValueOutsideTheTableAsIdle) {
	// recorded is what the test passes in and stored is what must remain in the global. Values
	// outside 0 to 21 are stored as 0, so 25 prints and reads back as "idle", not as the "unknown"
	// text that R_RendererStartupPhaseName gives for the same number.
	const struct {
		int recorded;
		int stored;
		const char *name;
	} cases[] = {
		{RENDERER_STARTUP_SET_BACK_END_RENDERER, 13, "tr.SetBackEndRenderer"},
		{RENDERER_STARTUP_ARB2_BYPASS_FRAME_TAIL, 21, "ARB2 interaction bypass frame tail"},
		{25, 0, "idle"},
		{22, 0, "idle"},
		{-3, 0, "idle"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.recorded);
		// Starting from a phase other than idle proves that an out-of-range record really writes 0
		// and doesn't just leave the old value alone.
		r_lastRendererStartupPhase = RENDERER_STARTUP_COMPLETE;
		Common().Clear();
		R_RecordRendererStartupPhase(static_cast<rendererStartupPhase_e>(c.recorded));
		EXPECT_EQ(Common().Output(), std::string("renderer startup phase: ") + c.name + "\n");
		EXPECT_EQ(static_cast<int>(r_lastRendererStartupPhase), c.stored);
		EXPECT_EQ(R_GetRendererStartupPhase(), c.stored);
		EXPECT_STREQ(R_RendererStartupPhaseSignalName(), c.name);
	}

	// A silent store, and a word the handler might find damaged, which must still name static text.
	Common().Clear();
	R_SetRendererStartupPhase(RENDERER_STARTUP_COMPLETE);
	EXPECT_TRUE(Common().prints.empty());
	EXPECT_STREQ(R_RendererStartupPhaseSignalName(), "renderer startup complete");
	for (int word : {22, 1000, -1, INT_MIN}) {
		// Writes the global directly and so bypasses the range check made when storing. Both
		// readers must therefore check the range themselves before using the word as an index.
		r_lastRendererStartupPhase = word;
		EXPECT_STREQ(R_RendererStartupPhaseSignalName(), "idle") << word;
		EXPECT_EQ(R_GetRendererStartupPhase(), RENDERER_STARTUP_IDLE) << word;
	}
}

// The crash happens in a separate program, so the fatal signal ends that process and not the test
// runner.
const std::string crashProgram = std::string(VELMOR_BINARY_DIR) + "/tests/startup-phase/velmor-startup-phase-crash";

// The sanitizer's own SEGV report would stand between the handler and the default action; exec, so
// that no shell adds its own report of the signal.
CommandResult RunCrash(const std::string &argument) {
	// Appending handle_segv=0 keeps the options already in the environment. The program's path is
	// quoted but argument goes to the shell as it is, so it has to be a plain word. Standard error
	// is merged into the output so that the handler's lines can be compared too.
	return RunCommand("exec env ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:handle_segv=0\" " + ShellQuote(crashProgram) + " " +
	                  argument + " 2>&1");
}

TEST(RendererStartupPhaseCrashTest, TheFatalSignalReportNamesTheLastPhaseWithoutAllocating) {
	const struct {
		const char *recorded;
		const char *name;
	} cases[] = {{"13", "tr.SetBackEndRenderer"}, {"25", "idle"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.recorded);
		const CommandResult run = RunCrash(c.recorded);
		// The process must die from the signal itself: the handler reports and then lets the
		// default action happen. A shell left in between would turn this into an ordinary exit
		// status, and WIFSIGNALED would be false.
		EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << run.status << "\n" << run.out;
		const std::string phase = std::string("last renderer startup phase: ") + c.name + "\n";
		// Compares the complete output, so an extra line or a changed order fails as well. For
		// "25" both the record line and the handler line say "idle".
		EXPECT_EQ(run.out, std::string("before any record: idle\n") + "renderer startup phase: " + c.name + "\n" +
		                       "velMor: fatal signal 11\nvelMor: " + phase);
	}
}

// The trap is live inside the handler: a note that allocates ends the program there.
TEST(RendererStartupPhaseCrashTest, AnAllocationInsideTheHandlerIsCaught) {
	const CommandResult run = RunCrash("allocating");
	// Here the program has to exit normally, with status 97, instead of dying from the signal as
	// in the test above.
	ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
	EXPECT_EQ(WEXITSTATUS(run.status), 97) << run.out;
	// The phase line precedes the trap's message, which shows that the handler had already
	// reported the phase when the allocating note ran. Searching for the text allows other output
	// around it.
	EXPECT_NE(run.out.find("velMor: fatal signal 11\nvelMor: last renderer startup phase: tr.SetBackEndRenderer\n"
	                       "allocating note: allocation while allocations are fatal\n"),
	          std::string::npos)
	    << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
