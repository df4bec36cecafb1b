// The ARB2 start-up on recorded renderer strings and quirk reports, and what its preferences make of
// the program reload: the skipped full pair, the selected family and the Apple corridor's check of
// the simple pair. The recording layer accepts every program it is handed.

#include <string>
#include <vector>

#include "engine/common/Exception.h"
#include "lib/text/CmdArgs.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/system/display/VideoRestart.h"
#include "backend/BackEndFixture.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Counts matches by searching again one character past the last hit, so overlapping ones count
// too: "aa" is found twice in "aaa".
int Count(const std::string &text, const std::string &what) {
	int n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

// The corridor tests set all three flags together. The simple-interaction flag alone brings only
// the simple preference, with none of the r_appleARB2Interactions lines, as the "quirk 0x80" row
// shows.
const uint32_t appleCorridor = RENDERER_QUIRK_DISABLE_VBO | RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION |
                               RENDERER_QUIRK_DISABLE_ARB2_INTERACTIONS;

// Runs the start-up against globals that each test may change freely: the quirk report and the
// file system are saved and put back, while the cvars and flags the tests touch are set to fixed
// values afterwards. A test that changes some other global has to restore it itself.
class ARB2InitTest : public BackEndTest {
protected:
	void SetUp() override {
		// The base goes first here and last in TearDown, so this fixture's changes to the shared
		// state sit inside the base's own set-up and clean-up.
		BackEndTest::SetUp();
		savedQuirks = rg_driverQuirkReport;
		rg_driverQuirkReport = {};
		// Both program extensions are on by default, so a test of the unavailable path has to
		// switch one off itself.
		glConfig.hasVertexPrograms = true;
		glConfig.hasFragmentPrograms = true;
		glConfig.rendererString = "llvmpipe (LLVM 15.0.6, 256 bits)";
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		// The program table outlives a test. Without this reset, entries loaded or marked as
		// failed by an earlier test would still be there.
		R_ResetARBProgramTableForTest();
		Common().Clear();
	}
	void TearDown() override {
		R_ResetARBProgramTableForTest();
		// fs is a member and dies with the fixture, so the global pointer must stop referring to
		// it before then.
		fileSystem = savedFileSystem;
		rg_driverQuirkReport = savedQuirks;
		cvarSystem->SetCVarInteger("r_appleARB2Interactions", 0);
		cvarSystem->SetCVarBool("r_useSimpleInteraction", false);
		cvarSystem->SetCVarInteger("r_interactionColorMode", 0);
		g_appleGL21AutomaticInteractionPath = false;
		// Left set, this flag would make a later test's failed reload throw the restart failure
		// instead of the ordinary exception.
		r_recoverableRendererRestart = false;
		BackEndTest::TearDown();
	}
	// The start-up's lines between its two rules.
	std::string InitLines() {
		// Clearing first limits the result to this one start-up, so the method can be called
		// repeatedly within a test.
		Common().Clear();
		R_ARB2_Init();
		const std::string out = Common().Output();
		const size_t from = out.find("---------- R_ARB2_Init ----------\n");
		// The heading is 34 characters with its newline: 10 dashes, a space, 11 letters of the
		// name, a space, 10 dashes and the line end. The closing rule, when printed, stays in the
		// result. Without the heading the whole output is returned, so the caller's comparison
		// shows what was printed instead.
		return from == std::string::npos ? out : out.substr(from + 34);
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	rendererDriverQuirkReport_s savedQuirks = {};
};

TEST_F(ARB2InitTest, RendererStringsAndQuirksSetExactlyTheirPreferences) {
	const std::string fx = "GeForce FX 5200/AGP/SSE2";
	const std::string radeon = "ATI RADEON 9700 PRO";
	const std::string lp = "llvmpipe (LLVM 15.0.6, 256 bits)";
	const std::string rule = "---------------------------------\n";
	struct {
		const char *what;
		std::string renderer;
		uint32_t quirks;
		int apple;
		std::string lines;
		// These are the final flags, which can differ from what the log says on the way. In
		// "corridor 2" the log still names the simple preference, but forcing the full pair leaves
		// simpleInteraction false. Only "corridor 0" turns the automatic path on.
		bool simpleLighting, simpleInteraction, bypass, automatic;
	} cases[] = {
	    {"llvmpipe", lp, 0, 0, "Available.\n" + rule, false, false, false, false},
	    {"fx 5200", fx, 0, 0,
	     "Available.\n" + fx + ": retail would prefer the NV20 compatibility path, but velMor keeps ARB2 because the "
	                           "legacy NV20 backend is not shipped\n" + rule,
	     false, false, false, false},
	    {"fx 5600 lower case", "geforce fx 5600", 0, 0,
	     "Available.\ngeforce fx 5600: retail would prefer the NV20 compatibility path, but velMor keeps ARB2 because "
	     "the legacy NV20 backend is not shipped\n" + rule,
	     false, false, false, false},
	    {"radeon 9700", radeon, 0, 0, "Available.\n" + radeon + ": prefers simple lighting\n" + rule, true, false,
	     false, false},
	    {"quirk 0x80", lp, RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION, 0,
	     "Available.\n" + lp + ": prefers simple ARB interaction shader for compatibility\n" + rule, false, true, false,
	     false},
	    {"corridor 0", lp, appleCorridor, 0,
	     "Available.\n" + lp + ": prefers simple ARB interaction shader for compatibility\n" + lp +
	         ": r_appleARB2Interactions 0 uses automatic stock GLSL interactions with simple ARB per-surface "
	         "fallback\n" + rule,
	     false, true, false, true},
	    {"corridor 1", lp, appleCorridor, 1,
	     "Available.\n" + lp + ": prefers simple ARB interaction shader for compatibility\n" + lp +
	         ": r_appleARB2Interactions 1 forces the simple ARB interaction diagnostic path\n" + rule,
	     false, true, false, false},
	    {"corridor 2", lp, appleCorridor, 2,
	     "Available.\n" + lp + ": prefers simple ARB interaction shader for compatibility\n" + lp +
	         ": r_appleARB2Interactions 2 forces the full ARB2 interaction diagnostic path\n" + rule,
	     false, false, false, false},
	    {"corridor 3", lp, appleCorridor, 3,
	     "Available.\n" + lp + ": prefers simple ARB interaction shader for compatibility\n" + lp +
	         ": r_appleARB2Interactions 3 activates the emergency ARB2 light-interaction bypass\n" + rule,
	     false, true, true, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The pointer is borrowed from the table row, which outlives the start-up call below.
		glConfig.rendererString = c.renderer.c_str();
		rg_driverQuirkReport.flags = c.quirks;
		cvarSystem->SetCVarInteger("r_appleARB2Interactions", c.apple);
		// What an earlier start-up decided never carries over.
		glConfig.prefersSimpleLighting = glConfig.prefersSimpleInteractions = glConfig.bypassesInteractions = true;
		g_appleGL21AutomaticInteractionPath = true;
		// This call runs the start-up, so it has to come before the flag checks that follow.
		EXPECT_EQ(InitLines(), c.lines);
		EXPECT_TRUE(glConfig.arb2PathEnabled);
		EXPECT_EQ(glConfig.prefersSimpleLighting, c.simpleLighting);
		EXPECT_EQ(glConfig.prefersSimpleInteractions, c.simpleInteraction);
		EXPECT_EQ(glConfig.bypassesInteractions, c.bypass);
		EXPECT_EQ(g_appleGL21AutomaticInteractionPath, c.automatic);
	}
	// One entry for each of the nine rows; a row added to the table needs this count raised as
	// well.
	EXPECT_EQ(reached, (std::vector<std::string>(9, "R_ARB2_Init")));
}

TEST_F(ARB2InitTest, WithoutTheCompatibilityStateOrEitherProgramExtensionThereIsNoARB2Path) {
	// Both extensions are still present here, so the missing fixed-function state alone must close
	// the path, and with its own message.
	glConfig.backendCaps.fixedFunction = false;
	// Set to true beforehand so that the false expected below can only come from the start-up
	// clearing it.
	glConfig.arb2PathEnabled = true;
	EXPECT_EQ(InitLines(), "Not available: OpenGL core profile does not expose the compatibility state required by the "
	                       "ARB2 bridge.\n");
	EXPECT_FALSE(glConfig.arb2PathEnabled);
	glConfig.backendCaps.fixedFunction = true;
	// Each pass leaves exactly one extension missing: first the vertex programs, then the fragment
	// programs. Neither is enough without the other.
	for (bool vertex : {false, true}) {
		glConfig.hasVertexPrograms = vertex;
		glConfig.hasFragmentPrograms = !vertex;
		glConfig.arb2PathEnabled = true;
		EXPECT_EQ(InitLines(), "Not available.\n");
		EXPECT_FALSE(glConfig.arb2PathEnabled);
	}
	// A driver that names no renderer is searched as an empty string.
	glConfig.hasVertexPrograms = glConfig.hasFragmentPrograms = true;
	glConfig.rendererString = nullptr;
	EXPECT_EQ(InitLines(), "Available.\n---------------------------------\n");
}

TEST_F(ARB2InitTest, TheSimplePreferenceSkipsTheFullPairAndSelectsTheSimpleFamily) {
	fs.AddFile("glprogs/interaction.vfp", "!!ARBvp1.0\nMOV result.color, vertex.color;\nEND\n"
	                                      "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n");
	fs.AddFile("glprogs/SimpleInteraction.vfp", "!!ARBvp1.0\nMOV result.color, vertex.color;\nEND\n"
	                                            "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n");
	rg_driverQuirkReport.flags = RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION;
	// The start-up has to run before the reload, since it turns the quirk flag into the preference
	// the program selection follows. Both logs are then cleared so that only the reload's text and
	// GL calls are examined.
	R_ARB2_Init();
	Common().Clear();
	recGL::Clear();
	R_ReloadARBPrograms_f(kaCmdArgs());
	const std::string out = Common().Output();
	// The skip is reported twice because the vertex and the fragment half of the file are separate
	// table entries, ids 1 and 11, checked below.
	EXPECT_EQ(Count(out, "glprogs/interaction.vfp: skipped by renderer driver quirk; using SimpleInteraction.vfp\n"), 2)
	    << out;
	for (uint32_t id : {1u, 11u}) {
		const progDef_t *prog = R_ARBProgramEntry(id == 1 ? ARB_VERTEX_PROGRAM_TARGET : ARB_FRAGMENT_PROGRAM_TARGET, id);
		ASSERT_NE(prog, nullptr);
		EXPECT_FALSE(prog->valid);
		EXPECT_STREQ(prog->failureReason, "skipped by renderer driver quirk; using SimpleInteraction.vfp");
	}
	std::vector<int64_t> bound;
	for (const recGLCall_t &call : recGL::Named("glBindProgramARB")) {
		// Argument 1 is the program id; argument 0 is the target.
		bound.push_back(call.Int(1));
	}
	// The skipped ids 1 and 11 must not appear. 19 and 20 are the simple pair, the same ids that
	// the selection line below names as vertex and fragment.
	EXPECT_EQ(bound, (std::vector<int64_t>{19, 20, 251}));
	EXPECT_NE(out.find("renderer startup phase: R_ReloadARBPrograms_f: selected simple interaction\n"),
	          std::string::npos);
	EXPECT_NE(out.find("renderer startup ARB interaction selection: family=simple vertex=19 fragment=20 "),
	          std::string::npos);
	// Skipping the full pair is an expected choice, so it goes to the plain output and raises no
	// warning.
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	// The GLSL material programs' reload runs after the ARB programs, before the closing rule.
	EXPECT_EQ(reached, (std::vector<std::string>{"R_ARB2_Init", "R_ReloadARBPrograms_f"}));
	EXPECT_NE(out.find("GLSL material programs: invalidated 0 authored stages; reload on use\n-----"), std::string::npos)
	    << out;
	// 31 dashes and the newline make the 32 characters; comparing the very end proves that nothing
	// is printed after the closing rule.
	EXPECT_EQ(out.substr(out.size() - 32), "-------------------------------\n");
	Common().Clear();
	R_ReportShaderPrograms_f(kaCmdArgs());
	EXPECT_NE(Common().Output().find("rescueMode=off\nARB interaction family: simple\n"), std::string::npos)
	    << Common().Output();
	// The test family wins whatever the driver prefers.
	cvarSystem->SetCVarBool("r_testARBProgram", true);
	Common().Clear();
	R_ReportShaderPrograms_f(kaCmdArgs());
	// Switched off before the check, and here rather than in TearDown, which does not reset this
	// cvar.
	cvarSystem->SetCVarBool("r_testARBProgram", false);
	EXPECT_NE(Common().Output().find("rescueMode=on\nARB interaction family: test\n"), std::string::npos);
}

TEST_F(ARB2InitTest, TheAppleCorridorWarnsWithoutTheSimplePairAndStopsOnAHalfOne) {
	rg_driverQuirkReport.flags = appleCorridor;
	R_ARB2_Init();
	Common().Clear();
	// The fake file system is still empty, so the simple pair is missing altogether: that costs
	// one warning and the reload goes on.
	EXPECT_NO_THROW(R_ReloadARBPrograms_f(kaCmdArgs()));
	// ASSERT rather than EXPECT, because the next line reads warnings[0].
	ASSERT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	EXPECT_NE(Common().warnings[0].find("Apple OpenGL 2.1 compatibility path: SimpleInteraction.vfp is not installed, "
	                                    "so interaction rendering is unavailable."),
	          std::string::npos);

	// Now the file exists but holds only a vertex section. A file that is there and yields half a
	// pair is treated as an error, unlike an absent one.
	fs.AddFile("glprogs/SimpleInteraction.vfp", "!!ARBvp1.0\nMOV result.color, vertex.color;\nEND\n");
	const std::string error =
	    "Unsupported Apple OpenGL 2.1 compatibility path: required SimpleInteraction.vfp ARB programs failed to load "
	    "(vertex: unavailable, fragment: missing !!ARBfp header). The ARB2 interaction renderer cannot safely "
	    "continue on this driver path.";
	try {
		R_ReloadARBPrograms_f(kaCmdArgs());
		// Reached only if nothing was thrown; without it, a reload that quietly went on would
		// pass.
		ADD_FAILURE() << "a half pair went on";
	} catch (const kaException &e) {
		EXPECT_EQ(std::string(e.GetError()), error);
	}
	// A restart in progress is refused first, with the reason the restart reports.
	r_recoverableRendererRestart = true;
	// The half pair is still installed, so the restart flag is the only difference from the call
	// above, and it changes the type thrown as well as the text.
	try {
		R_ReloadARBPrograms_f(kaCmdArgs());
		ADD_FAILURE() << "the restart was not refused";
	} catch (const rendererRestartFailure_t &failure) {
		EXPECT_STREQ(failure.reason.c_str(), "Required Apple OpenGL compatibility interaction programs failed to load");
	}
}

TEST_F(ARB2InitTest, TheSimpleShaderChoiceFollowsTheCVarThenTheStartUpThenTheQuirk) {
	struct {
		uint32_t quirks;
		// ready is written to arb2PathEnabled and stands for the start-up having finished. The two
		// rows with the simple-interaction quirk differ only in it: before the start-up the quirk
		// itself gives true, afterwards the stored preference, false, decides.
		bool cvar, ready, prefers, simple;
	} cases[] = {
	    {0, true, false, false, true},
	    {RENDERER_QUIRK_DISABLE_ARB2_INTERACTIONS, true, true, false, false}, // the corridor ignores the cvar
	    {0, false, true, true, true},
	    {RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION, false, false, false, true}, // before the start-up: the quirk
	    {RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION, false, true, false, false}, // after it: its answer
	    {0, false, false, false, false},
	};
	for (const auto &c : cases) {
		rg_driverQuirkReport.flags = c.quirks;
		cvarSystem->SetCVarBool("r_useSimpleInteraction", c.cvar);
		glConfig.arb2PathEnabled = c.ready;
		glConfig.prefersSimpleInteractions = c.prefers;
		// A failure prints the quirks, cvar, ready and prefers values run together in that order,
		// which identifies the row.
		EXPECT_EQ(RB_UseSimpleInteractionShader(), c.simple) << c.quirks << c.cvar << c.ready << c.prefers;
	}
}

TEST_F(ARB2InitTest, TheColourModeFollowsTheProgramAndTheCVarOnlyConfirmsIt) {
	struct {
		// The two inputs use different scales. autoMode is 0 for packed and 1 for vector;
		// requested is 0 for automatic, 1 for packed and 2 for vector, so a request agrees with
		// the program when it is one higher. {1, 2} agrees, while {1, 1} asks for packed on a
		// vector program: it warns and mode stays 1.
		int autoMode, requested, mode, override;
		const char *line, *warning;
	} cases[] = {
	    {0, 0, 0, 0, ": interaction color mode = packed env16.xy (auto=packed env16.xy, override=auto)\n", nullptr},
	    {1, 0, 1, 0, ": interaction color mode = vector env16/env17 (auto=vector env16/env17, override=auto)\n",
	     nullptr},
	    {0, 1, 0, 1, ": interaction color mode = packed env16.xy (auto=packed env16.xy, override=packed)\n", nullptr},
	    {1, 2, 1, 2, ": interaction color mode = vector env16/env17 (auto=vector env16/env17, override=vector)\n",
	     nullptr},
	    {1, 1, 1, 1, ": interaction color mode = vector env16/env17 (auto=vector env16/env17, override=packed)\n",
	     "r_interactionColorMode=1 (packed env16.xy) is incompatible with interaction.vfp (vector env16/env17); "
	     "forcing compatible mode"},
	    {0, 2, 0, 2, ": interaction color mode = packed env16.xy (auto=packed env16.xy, override=vector)\n",
	     "r_interactionColorMode=2 (vector env16/env17) is incompatible with interaction.vfp (packed env16.xy); "
	     "forcing compatible mode"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		// Set by hand in place of loading a vertex program, so both kinds can be tried without
		// program files.
		g_interactionVertexProgramAutoColorMode = c.autoMode;
		cvarSystem->SetCVarInteger("r_interactionColorMode", c.requested);
		RB_UpdateInteractionColorMode();
		// Only the tail is compared, since the expected text starts at the colon and leaves out
		// what is printed before it. The mode line must close the output in the warning rows too.
		EXPECT_EQ(Common().Output().substr(Common().Output().size() - std::string(c.line).size()), c.line);
		EXPECT_EQ(g_interactionVertexProgramColorMode, c.mode);
		// The override keeps the request as it was made, even where it was refused; only the mode
		// above shows what is in force.
		EXPECT_EQ(g_interactionVertexProgramOverride, c.override);
		if (c.warning != nullptr) {
			ASSERT_EQ(Common().warnings.size(), 1u) << c.line;
			EXPECT_NE(Common().warnings[0].find(c.warning), std::string::npos) << Common().warnings[0];
		} else {
			EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
		}
	}
	// TearDown resets the cvar but not these three globals, so they go back to packed and
	// automatic here for the tests that follow.
	g_interactionVertexProgramAutoColorMode = 0;
	g_interactionVertexProgramColorMode = 0;
	g_interactionVertexProgramOverride = 0;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
