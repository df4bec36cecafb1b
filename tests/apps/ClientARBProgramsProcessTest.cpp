// The real programs' ARB program table: velmor-client loads it at every GL start-up and reloads and
// reports it on command; velmor-ded has no context and never runs either.

#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string arbClientPath = appsPath + "/velmor-client";

// The client's own lines, then the session driver's.
std::string ArbRunClient(const ScopedTempDir &dir, const std::string &commands) {
	// The session runs as one shell line. env sets the variables for everything after it, and
	// ShellQuote keeps the newline-separated commands together as one value. The save path lies in
	// the test's own temporary directory, so what the client saves there is not shared with
	// another run, and 2>&1 puts error output in the same text the checks read.
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " commands 'rendererMetrics summary' " + ShellQuote(arbClientPath) + " +set fs_basepath " +
	    ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set r_rendererMetrics 1 2>&1");
	// EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with a
	// result. After a bad exit the output is still sorted and handed back.
	EXPECT_TRUE(ClientSessionExitedCleanly(run)) << run.out;
	std::string out;
	std::string driver;
	for (const std::string &line : SplitLines(run.out)) {
		// Matches only at the start of a line: "out:Available." becomes "Available.", while a line
		// with "out:" further in counts as the driver's.
		if (line.rfind("out:", 0) == 0) {
			out += line.substr(4) + "\n";
		} else {
			driver += line + "\n";
		}
	}
	// The client's lines all come before the driver's, each group in its own order, so a position
	// in the result tells nothing about how the two were interleaved in time.
	return out + "--- driver ---\n" + driver;
}

// The report the output holds after `from`, rules included; empty when there is none.
std::string ReportAfter(const std::string &out, size_t from) {
	const size_t begin = out.find("----- R_ReportShaderPrograms -----\n", from);
	// The closing rule is sought from the header on, so a rule printed earlier cannot end the
	// report. With no header, begin is npos and this search fails as well.
	const size_t end = out.find("----------------------------------\n", begin);
	if (begin == std::string::npos || end == std::string::npos) {
		return "";
	}
	// The 35 characters are the closing rule and its newline: with begin 100 and end 900 the
	// result is 835 characters long.
	return out.substr(begin, end - begin + 35);
}

TEST(ClientARBProgramsProcessTest, StartUpLoadsTheTableAndTheReportStandsTheSameAfterTwoReloads) {
	ScopedTempDir dir("client-arb-programs");
	const std::string out =
	    ArbRunClient(dir, "reportShaderPrograms\nreloadARBprograms\nreloadARBprograms\nreportShaderPrograms");
	// The demo ships its own light interaction pairs, the packed MD5R programs (the stage programs
	// with the bumpy environment pair among them) and the shadow volumes' program; the fragment
	// halves of the three pairs take the colour's zero floor.
	ExpectInOrder(out, {"---------- R_ARB2_Init ----------\nAvailable.\n", "----- R_ReloadARBPrograms -----\n",
	                    "glprogs/test.vfp\n", "glprogs/test.vfp: colour floored at zero\n",
	                    "glprogs/interaction.vfp: interaction color mode = packed env16.xy",
	                    "glprogs/interaction.vfp: colour floored at zero\n", "glprogs/shadow.vp\n",
	                    "glprogs/SimpleInteraction.vfp\n", "glprogs/SimpleInteraction.vfp: colour floored at zero\n",
	                    "glprogs/md5rinteraction.vp\n", "glprogs/md5rinteraction1.vp\n", "glprogs/md5rinteraction4.vp\n",
	                    "builtin/stencilShadowDebug.fp\n",
	                    "renderer startup ARB interaction selection: family=interaction vertex=1 fragment=11 "
	                    "colorMode=packed env16.xy auto=packed env16.xy override=auto\n",
	                    "-------------------------------\n", "client-session-done-0"});
	// Only these four files are required to be found; the report further down still expects 11
	// invalid entries.
	for (const char *program : {"interaction.vfp", "SimpleInteraction.vfp", "test.vfp", "shadow.vp"}) {
		EXPECT_EQ(Count(out, std::string("glprogs/") + program + ": File not found"), 0u) << program;
	}
	EXPECT_EQ(Count(out, "GL_PROGRAM_ERROR_STRING_ARB"), 0u) << out;
	EXPECT_EQ(Count(out, "the driver rejected"), 0u) << out;
	const size_t typed = out.find("window-size 0:");
	ASSERT_NE(typed, std::string::npos) << out;
	const std::string first = ReportAfter(out, 0);
	// Stops here because two missing reports would both be empty and pass the comparison at the
	// end.
	ASSERT_FALSE(first.empty()) << out;
	EXPECT_EQ(Count(first, " required="), 48u) << first;
	// "status=invalid" does not contain this text, so only valid entries count. The 48 entries
	// less these 37 leave the 11 that the summary line gives as invalid.
	EXPECT_EQ(Count(first, "status=valid"), 37u) << first;
	// A .vfp path is listed twice, as a vertex and as a fragment program with separate ids. The
	// padding before the id and the newline after the path are part of the match, so a changed
	// column width fails too.
	for (const char *entry : {"vertex   id= 10 required=no status=valid path=glprogs/test.vfp\n",
	                          "fragment id= 14 required=no status=valid path=glprogs/test.vfp\n",
	                          "vertex   id=  1 required=yes status=valid path=glprogs/interaction.vfp\n",
	                          "fragment id= 11 required=yes status=valid path=glprogs/interaction.vfp\n",
	                          "vertex   id=  5 required=no status=valid path=glprogs/shadow.vp\n",
	                          "vertex   id= 19 required=yes status=valid path=glprogs/SimpleInteraction.vfp\n",
	                          "fragment id= 20 required=yes status=valid path=glprogs/SimpleInteraction.vfp\n",
	                          "vertex   id= 21 required=no status=valid path=glprogs/md5rinteraction.vp\n",
	                          "vertex   id= 22 required=no status=valid path=glprogs/md5rinteraction1.vp\n",
	                          "vertex   id= 23 required=no status=valid path=glprogs/md5rinteraction4.vp\n",
	                          "vertex   id= 25 required=no status=valid path=glprogs/md5rsimple1.vp\n",
	                          "vertex   id=  3 required=no status=valid path=glprogs/bumpyEnvironment.vfp\n",
	                          "fragment id= 13 required=no status=valid path=glprogs/bumpyEnvironment.vfp\n",
	                          "vertex   id= 28 required=no status=valid path=glprogs/md5rstdtex1.vp\n",
	                          "vertex   id= 41 required=no status=valid path=glprogs/md5renvbump4.vp\n",
	                          "fragment id=251 required=no status=valid path=builtin/stencilShadowDebug.fp\n"}) {
		EXPECT_NE(first.find(std::string("ARB ") + entry), std::string::npos) << entry << first;
	}
	// One search over two joined lines also requires the family line to follow the summary
	// directly.
	EXPECT_NE(first.find("ARB summary: valid=37 invalid=11 rescueMode=off\nARB interaction family: interaction\n"),
	          std::string::npos);
	EXPECT_EQ(Count(first, ": unloaded\n"), 8u);
	EXPECT_NE(first.find("GLSL shadow projected: unloaded\nGLSL material interaction: unloaded\n"), std::string::npos);
	EXPECT_NE(first.find("GLSL shadow debug overlay: unloaded\n"), std::string::npos);
	// Two reloads later the table reads the same.
	const size_t secondReload = out.find("client-session-done-2");
	// Counted from zero, command 2 is the second reload, so a search from its marker passes over
	// the first report and reaches the last one.
	ASSERT_NE(secondReload, std::string::npos) << out;
	EXPECT_EQ(ReportAfter(out, secondReload), first);
	// One load at start-up and one for each of the two reload commands.
	EXPECT_GE(Count(out, "----- R_ReloadARBPrograms -----\n"), 3u);
	EXPECT_EQ(Count(out, "reloadARBprograms: not available"), 0u);
}

TEST(ClientARBProgramsProcessTest, TheServerRunsNeitherTheARB2StartUpNorTheReload) {
	ScopedTempDir dir("ded-arb-programs");
	const CommandResult run = RunServer(dir.Path(), "", "quit\n");
	// The clean exit gives the two zero counts below their meaning: a server that died early would
	// print neither name either.
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "R_ARB2_Init"), 0u) << run.out;
	EXPECT_EQ(Count(run.out, "R_ReloadARBPrograms"), 0u) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
