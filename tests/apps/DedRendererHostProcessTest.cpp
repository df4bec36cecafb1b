// The renderer host in the real dedicated server: the server never loads a module and always
// reports its linked-in renderer as OpenGL.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Googletest builds a new fixture for each test, so every test starts with its own directory,
// while all runs inside one test share it and see the files an earlier run left there.
class DedRendererHostProcessTest : public ::testing::Test {
protected:
	CommandResult Run(const std::string &args) { return RunServer(tmp.Path(), args); }

	ScopedTempDir tmp{"dedrhost"};
};

TEST_F(DedRendererHostProcessTest, AnyRequestButOpenGLIsIgnoredAndTheBuiltinRendererIsReported) {
	struct Case {
		const char *args;
		const char *ignored; // the name in the ignored line, empty for none
	};
	// With no arguments the request is still "best", which is not OpenGL, so that row expects an
	// ignored line too. Both spellings, "gl" and "OpenGL", are accepted without one.
	const Case cases[] = {
	    {"", "best"},
	    {"+set r_renderApi gl", ""},
	    {"+set r_renderApi OpenGL", ""},
	    {"+set r_renderApi vulkan", "vulkan"},
	    {"+set r_renderApi gl-module", "gl-module"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args);
		// The case's setting goes first, then the bare cvar name makes the console print its
		// value, and quit comes last so that the process ends with a status to check.
		const CommandResult run = Run(std::string(c.args) + " +r_actualRenderApi +quit");
		// A failed assert leaves the whole test, so later cases do not run; the expectations below
		// let the loop go on.
		ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
		// An exact count also catches a message printed twice: "vulkan" needs 1, "gl" needs 0.
		EXPECT_EQ(Count(run.out, "ignored on the dedicated server"), c.ignored[0] != '\0' ? 1u : 0u) << run.out;
		if (c.ignored[0] != '\0') {
			EXPECT_NE(run.out.find(std::string("r_renderApi '") + c.ignored +
			                       "' ignored on the dedicated server; using 'gl'\n"),
			          std::string::npos)
			    << run.out;
		}
		EXPECT_EQ(Count(run.out, "Renderer API: gl (builtin)\n"), 1u) << run.out;
		EXPECT_EQ(run.out.find("Loading renderer module"), std::string::npos) << run.out;
		EXPECT_NE(run.out.find("\"r_actualRenderApi\" is:\"gl\""), std::string::npos) << run.out;
	}
}

TEST_F(DedRendererHostProcessTest, AnInvalidSavedNameWarnsAndIsIgnored) {
	// The file must be in place before the server starts, because the setting is meant to arrive
	// as a saved one and not from the command line.
	tmp.Write("basevlq/velMorConfig.cfg", "seta r_renderApi \"glide\"\n");
	const CommandResult run = Run("+quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// The second line still quotes 'glide', so the warning about the platform default comes before
	// the host drops the request and settles on gl.
	ExpectInOrder(run.out, {"r_renderApi 'glide' is not a valid rendering API; using the platform default",
	                        "r_renderApi 'glide' ignored on the dedicated server; using 'gl'\n",
	                        "Renderer API: gl (builtin)\n"});
}

TEST_F(DedRendererHostProcessTest, TheHostCVarsAndCommandsExist) {
	const CommandResult run = Run("+listCvars r_ +listRendererCmds +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const char *name : {"r_renderApi", "r_renderDevice", "r_actualRenderApi", "r_bootRenderDevice",
	                         "r_fullscreenDesktop", "r_borderless", "r_windowWidth", "r_windowHeight",
	                         "r_skipGuiShaders"}) {
		// The newline before and the space after pin a whole name at the start of a line, so a
		// longer name that merely contains this one does not match.
		EXPECT_NE(run.out.find(std::string("\n") + name + " "), std::string::npos) << name << "\n" << run.out;
	}
	for (const char *name : {"rendererDisplayProbe", "rendererModuleSelfTest", "rendererVkProbe", "rendererDevices",
	                         "uiFontParitySelfTest"}) {
		EXPECT_NE(run.out.find(name), std::string::npos) << name;
	}
}

// The server has no module and no window: the probe observes nothing and reaches no display
// service with any operation, and the other commands say what they could not do.
TEST_F(DedRendererHostProcessTest, TheHostCommandsFindNoDisplayNoModuleAndNoDevices) {
	const CommandResult run =
	    Run("+rendererDisplayProbe +rendererDisplayProbe report +rendererDisplayProbe save "
	        "+rendererDisplayProbe apply 640 480 +rendererDisplayProbe transition 640 480 1 4 "
	        "+rendererDisplayProbe restore +rendererDisplayProbe missing-display +rendererModuleSelfTest "
	        "+rendererVkProbe +rendererVkProbe QUIET +rendererDevices +uiFontParitySelfTest +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// One entry for each probe typed above, in the same order; the probe without an argument
	// answers as "report", hence the two at the front.
	const char *const operations[] = {"report", "report", "save", "apply", "transition", "restore", "missing-display"};
	size_t at = 0;
	for (const char *operation : operations) {
		SCOPED_TRACE(operation);
		const std::string line = std::string("DISPLAY_PROBE operation=") + operation +
		                         " result=0 observed=0 epoch=0 generation=0 ready=0 window=0 available=0 outcome=0 "
		                         "submitted=0 presented=0 failures=0 native=0 restart=0 logical=0x0 pixel=0x0 "
		                         "display=0 position=0,0 hidden=0 fullscreen=0 maximized=0 samples=0 interval=0 "
		                         "valid=0\n";
		// Each search resumes behind the previous match, so the two identical report lines must
		// both be present and the operations must answer in typed order.
		at = run.out.find(line, at);
		// This has to stop the test: adding to npos would wrap round to a small offset, and the
		// next search would start near the beginning again.
		ASSERT_NE(at, std::string::npos) << run.out;
		at += line.size();
	}
	EXPECT_EQ(run.out.find("DISPLAY_PROBE_DETAIL"), std::string::npos) << run.out;
	// Every interface the import hands a module is there, the sound system's included.
	EXPECT_NE(run.out.find("RendererModule self-test passed\n"), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "rendererModuleSelfTest: "), 0u) << run.out;
	// Two lines for two probes: QUIET silences neither the loading line nor the failure after it.
	EXPECT_EQ(Count(run.out, "rendererVkProbe: loading '" + appsPath + "/renderer-vk_x64.so'\n"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "rendererVkProbe: module not present or failed to load (build with "
	                         "-Dbuild_renderer_vk=true and stage it next to the executable)\n"),
	          2u)
	    << run.out;
	EXPECT_NE(run.out.find("Rendering devices: Vulkan inventory unavailable\n"), std::string::npos) << run.out;
	// The self-test needs no display: with the TrueType atlases the server starts with, it passes.
	ExpectInOrder(run.out, {"uiFontParitySelfTest: skipping retail atlas parity cases, r_useTrueTypeFonts is enabled; "
	                        "set it to 0 to run them\n",
	                        "uiFontParitySelfTest passed: "});
	EXPECT_EQ(Count(run.out, "UI font parity self-test failed"), 0u) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
