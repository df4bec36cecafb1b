// The renderer host in the real dedicated server: the server never loads a module and always
// reports its linked-in renderer as OpenGL.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace {

using namespace dedProcess;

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
	const Case cases[] = {
	    {"", "best"},
	    {"+set r_renderApi gl", ""},
	    {"+set r_renderApi OpenGL", ""},
	    {"+set r_renderApi vulkan", "vulkan"},
	    {"+set r_renderApi gl-module", "gl-module"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.args);
		const CommandResult run = Run(std::string(c.args) + " +r_actualRenderApi +quit");
		ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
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
	tmp.Write("basevlq/velMorConfig.cfg", "seta r_renderApi \"glide\"\n");
	const CommandResult run = Run("+quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"r_renderApi 'glide' is not a valid rendering API; using the platform default",
	                        "r_renderApi 'glide' ignored on the dedicated server; using 'gl'\n",
	                        "Renderer API: gl (builtin)\n"});
}

TEST_F(DedRendererHostProcessTest, TheHostCVarsAndCommandsExist) {
	const CommandResult run = Run("+listCvars r_ +listRendererCmds +rendererVkProbe +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const char *name : {"r_renderApi", "r_renderDevice", "r_actualRenderApi", "r_bootRenderDevice",
	                         "r_fullscreenDesktop", "r_borderless", "r_windowWidth", "r_windowHeight",
	                         "r_skipGuiShaders"}) {
		EXPECT_NE(run.out.find(std::string("\n") + name + " "), std::string::npos) << name << "\n" << run.out;
	}
	for (const char *name : {"rendererDisplayProbe", "rendererModuleSelfTest", "rendererVkProbe", "rendererDevices",
	                         "uiFontParitySelfTest"}) {
		EXPECT_NE(run.out.find(name), std::string::npos) << name;
	}
	EXPECT_NE(run.out.find("rendererVkProbe: not available in this build\n"), std::string::npos) << run.out;
}

} // namespace
