// The modern path's twelve self-test commands in one velmor-client on its own Xvfb: each at the
// settings that enable it, the four gated ones at defaults, the settings the tests force read back
// after every command, the saved configuration unchanged, no renderer objects left behind after
// ten more rounds, and the window after the commands as it was before them. A second client whose
// context reports GL 3.3 reaches the version gates; the dedicated server runs them all and serves on.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "SceneClient.h"
#include "SelfTestTable.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Every setting a modern self-test forces.
const char *const forced[] = {"r_shadows",
                              "r_rendererOcclusion",
                              "r_rendererHiZ",
                              "r_rendererModernSubmit",
                              "r_rendererModernVisible",
                              "r_rendererModernDeferredDebug",
                              "r_rendererModernLightingParity",
                              "r_rendererModernOpaque",
                              "r_rendererModernDeferred",
                              "r_pbrMaterials",
                              "r_rendererModernQuality",
                              "r_rendererForwardPlus",
                              "r_rendererModernAutoPromote",
                              "r_rendererClusteredDecals"};

// Each command, the setting that enables it ("" none) and what it prints there.
struct modernCommand_s {
	std::string command, enable, line;
};

const std::vector<modernCommand_s> &Commands() {
	static const std::vector<modernCommand_s> commands = {
	    {"rendererModernGLExecutorSelfTest", "", "RendererModernGLExecutor self-test passed (gpuScene="},
	    {"rendererGpuDrivenSelfTest", "", "RendererGpuDriven self-test passed (resources=1 compute=1 source=6 eligible=6 "},
	    {"rendererVisiblePathSelfTest", "",
	     "RendererVisiblePath self-test passed (depth=1 shadow=1 sceneDepth=1 shadowMap=1 overlay=1)\n"},
	    {"rendererGBufferSelfTest", "r_rendererModernOpaque",
	     "RendererGBuffer self-test passed (draws=2 commands=2 allocated=4 textures=4 colorTargets=4 bpp=20 mrt=1)\n"},
	    {"rendererDeferredResolveSelfTest", "r_rendererModernDeferred",
	     "RendererDeferredResolve self-test passed (program=1 out=1 res=1 cluster=1 shadowTextures=1 atlas=0/0 "
	     "moments=0/0 pixels=307200 lights=2 point=2 projected=0 shadows=0 lightGrid=1 reads=307200 fallback=0 "
	     "debug=0 overlay=1)\n"},
	    {"rendererForwardPlusSelfTest", "r_rendererForwardPlus",
	     "RendererForwardPlus self-test passed (programs=3 res=1 scene=1 depth=1 cluster=1 shadowTextures=1/0 draws=3 "
	     "opaque=2 alpha=0 transparent=1 fog=0 batches=1 fallback=0 effects=0 overdraw=921600 reads=614400 lights=2 "
	     "point=2 shadows=0/0/0)\n"},
	    {"rendererModernVisibleSelfTest", "r_rendererModernVisible", "RendererModernVisible self-test passed (program=1 res=1 source=1 hybrid=1 backBuffer=1 "},
	    {"rendererModernCompatibilitySelfTest", "",
	     "RendererModernCompatibility self-test passed (inventory=18 owners=11/7 gui=1/1 post=4/4 subview=1 demo=1 "},
	    {"rendererPassOwnershipSelfTest", "",
	     "RendererPassOwnership self-test passed (table=9 modern=2 mixed=1 legacy=3 skips=1 hazards=0 failClosed=1 "
	     "shadow=0/2)\n"},
	    {"rendererModernVisibilitySelfTest", "",
	     "RendererModernVisibility self-test passed (tested=5 culled=3 scissor=1 frustum=1 screen=1 saved=3/6 "
	     "hizCandidates=3 casters=1 noQueryStall=1)\n"},
	    {"rendererLowOverheadSelfTest", "",
	     "RendererLowOverhead self-test passed (dsa=1 framebufferDSA="},
	    {"rendererPBRVisibleSelfTest", "",
	     "RendererPBRVisible self-test passed (draws=2 gbuffer=1 deferred=1 forward=1 owners=2 consumed=4 packed=0 "
	     "scalar=1)\n"},
	};
	return commands;
}

std::string PrintForced(const std::string &mark) {
	std::string text = "echo mst-cvars " + mark + "\n";
	for (const char *name : forced) {
		text += std::string(name) + "\n";
	}
	return text + "echo mst-cvars-end\n";
}

std::string Config() {
	std::string text = PrintForced("before") + "writeConfig mst-before.cfg\n";
	for (const char *command : {"rendererGBufferSelfTest", "rendererDeferredResolveSelfTest",
	                            "rendererForwardPlusSelfTest", "rendererModernVisibleSelfTest"}) {
		text += "echo mst-default " + std::string(command) + "\n" + command + "\n";
	}
	for (const modernCommand_s &c : Commands()) {
		const std::string before = c.enable.empty() ? "" : "set " + c.enable + " 1\n";
		const std::string after = c.enable.empty() ? "" : "set " + c.enable + " 0\n";
		text += before + "echo mst-run " + c.command + "\n" + c.command + "\necho mst-run-end\n" + after +
		        PrintForced(c.command);
	}
	text += "echo mst-snapshot first\ngfxInfo\necho mst-snapshot-end\n";
	for (int round = 0; round < 10; round++) {
		for (const modernCommand_s &c : Commands()) {
			text += (c.enable.empty() ? "" : "set " + c.enable + " 1\n") + c.command + "\n" +
			        (c.enable.empty() ? "" : "set " + c.enable + " 0\n");
		}
	}
	text += "echo mst-snapshot last\ngfxInfo\necho mst-snapshot-end\n";
	return text + "writeConfig mst-after.cfg\necho mst-done\n";
}

std::string Between(const std::string &out, const std::string &from, const std::string &to) {
	const size_t begin = out.find(from);
	if (begin == std::string::npos) {
		return "";
	}
	const size_t end = out.find(to, begin + from.size());
	return end == std::string::npos ? "" : out.substr(begin + from.size(), end - begin - from.size());
}

// The renderer's own records of the GL objects it holds, from one gfxInfo block.
std::vector<std::string> ObjectLines(const std::string &block) {
	std::vector<std::string> lines;
	for (const std::string &line : SplitLines(block)) {
		for (const char *prefix : {"Renderer graph resources: ", "Modern GL shader library: ", "Modern light image atlas: ",
		                           "Modern GL executor: available"}) {
			if (line.rfind(prefix, 0) == 0) {
				// The executor's and the atlas's lines go on with counters of use (the atlas's entries used
				// in its current frame among them); only the objects matter here.
				lines.push_back(line.substr(0, std::min(line.find(" drawPlan="), line.find(" live="))));
			}
		}
	}
	return lines;
}

struct clientRun_s {
	std::string out, driver;
	int exitCode = -1000;
};

clientRun_s RunClient(const ScopedTempDir &dir, const std::string &commands, const std::string &environment) {
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) + " " +
	    environment + " timeout 900 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") +
	    " /usr/bin/python3 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " commands " + ShellQuote("Common Initialization Complete") + " " + ShellQuote(appsPath + "/velmor-client") +
	    " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl 2>&1");
	clientRun_s result;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			result.out += line.substr(4) + "\n";
		} else if (line.rfind("exit: ", 0) == 0) {
			result.exitCode = std::stoi(line.substr(6));
		} else {
			result.driver += line + "\n";
		}
	}
	return result;
}

std::string ReadFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

TEST(ModernSelfTestsClientTest, EveryCommandReportsRestoresAndLeavesNothingBehind) {
	ScopedTempDir dir("modern-selftests");
	dir.Write("save/basevlq/modern.cfg", Config());
	const std::string before = dir.Path() + "/before.xwd", after = dir.Path() + "/after.xwd";
	const clientRun_s run = RunClient(
	    dir, "wait 10\n!xwd " + before + "\nexec modern.cfg\nwait 10\n!xwd " + after, "");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	ASSERT_NE(run.out.find("mst-done"), std::string::npos) << run.out;

	for (const char *command : {"rendererGBufferSelfTest", "rendererDeferredResolveSelfTest", "rendererForwardPlusSelfTest",
	                            "rendererModernVisibleSelfTest"}) {
		const std::string name = std::string(command).substr(std::string("renderer").size());
		const std::string printed = Between(run.out, "mst-default " + std::string(command) + " \n", "mst-");
		EXPECT_EQ(printed.rfind("Renderer" + name.substr(0, name.size() - std::string("SelfTest").size()) +
		                            " self-test passed (disabled)\n",
		                        0),
		          0u)
		    << printed;
	}
	const std::string cvarsBefore = Between(run.out, "mst-cvars before \n", "mst-cvars-end");
	ASSERT_EQ(Count(cvarsBefore, "\" is:\""), sizeof(forced) / sizeof(forced[0])) << cvarsBefore;
	for (const modernCommand_s &c : Commands()) {
		SCOPED_TRACE(c.command);
		const std::string printed = Between(run.out, "mst-run " + c.command + " \n", "mst-run-end");
		EXPECT_NE(printed.find(c.line), std::string::npos) << c.line << "\n" << printed;
		// The settings read back as they were before any test.
		EXPECT_EQ(Between(run.out, "mst-cvars " + c.command + " \n", "mst-cvars-end"), cvarsBefore);
	}
	// The saved configuration is what it was.
	const std::string savedBefore = ReadFile(dir.Path() + "/save/basevlq/mst-before.cfg");
	EXPECT_FALSE(savedBefore.empty());
	EXPECT_EQ(ReadFile(dir.Path() + "/save/basevlq/mst-after.cfg"), savedBefore);
	// Ten more rounds hold no more renderer objects than the first left.
	const std::vector<std::string> first = ObjectLines(Between(run.out, "mst-snapshot first \n", "mst-snapshot-end"));
	const std::vector<std::string> last = ObjectLines(Between(run.out, "mst-snapshot last \n", "mst-snapshot-end"));
	EXPECT_EQ(first.size(), 4u) << run.out;
	EXPECT_EQ(last, first);
	// The window after the commands is the window before them.
	const dumpDifference_t difference = CompareDumps(before, after);
	EXPECT_EQ(difference.worst, 0) << difference.text;
	EXPECT_GT(difference.lit, 0) << difference.text;
}

// A context that reports GL 3.3 lacks the GL 4.3 and 4.5 tiers: the GPU-driven and low-overhead
// tests say so and the executor's test passes without its GL 4.3 and 4.5 branches.
TEST(ModernSelfTestsClientTest, AGL33ContextReachesTheVersionGates) {
	ScopedTempDir dir("modern-selftests-gl33");
	dir.Write("save/basevlq/gl33.cfg",
	          "echo mst-run gl33\nrendererGpuDrivenSelfTest\nrendererLowOverheadSelfTest\nrendererModernGLExecutorSelfTest\n"
	          "echo mst-run-end\n");
	const clientRun_s run = RunClient(dir, "exec gl33.cfg", "MESA_GL_VERSION_OVERRIDE=3.3COMPAT");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const std::string printed = Between(run.out, "mst-run gl33 \n", "mst-run-end");
	EXPECT_NE(printed.find("RendererGpuDriven self-test passed (resources=0 compute=0 skipped=1 tier lacks GL43 GPU-driven "
	                       "features)\n"),
	          std::string::npos)
	    << printed;
	EXPECT_NE(printed.find("RendererLowOverhead self-test passed (skipped=1 tier lacks GL45 low-overhead features)\n"),
	          std::string::npos)
	    << printed;
	EXPECT_NE(printed.find("RendererModernGLExecutor self-test passed (gpuScene=0 indirect=0 "), std::string::npos)
	    << printed;
	EXPECT_EQ(printed.find("WARNING: "), std::string::npos) << printed;
}

// The server with a map up: every command prints its skipped or unavailable line, and the server
// still answers for its map afterwards.
TEST(ModernSelfTestsClientTest, TheServerRunsEveryCommandAndKeepsServing) {
	ScopedTempDir dir("modern-selftests-ded");
	std::string input = "wait 30\n";
	for (const modernCommand_s &c : Commands()) {
		input += "echo mst-run " + c.command + "\n" + c.command + "\necho mst-run-end\n";
	}
	const CommandResult run = RunServer(dir.Path(), "+spawnServer demo", input + "wait 10\nserverInfo\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ASSERT_NE(run.out.find("Dedicated map ready: demo\n"), std::string::npos) << run.out;
	for (const modernCommand_s &c : Commands()) {
		SCOPED_TRACE(c.command);
		const std::string printed = Between(run.out, "mst-run " + c.command + " \n", "mst-run-end");
		bool expected = false;
		if (c.command == "rendererModernVisibilitySelfTest") {
			// A multiplayer game without cheats keeps the culling switch the test needs to turn off.
			EXPECT_NE(printed.find("RendererModernVisibility self-test skipped: r_rendererOcclusion is locked in this "
			                       "game\n"),
			          std::string::npos)
			    << printed;
			EXPECT_EQ(printed.find("WARNING: "), std::string::npos) << printed;
			continue;
		}
		for (const selfTestTable::printedLine_s &p : selfTestTable::PrintedLines()) {
			if (p.command == c.command && !p.device) {
				EXPECT_NE(printed.find(p.line), std::string::npos) << p.line << "\n" << printed;
				expected = true;
			}
		}
		// Every modern test ends in its own line now, and none warns.
		EXPECT_TRUE(expected);
		EXPECT_EQ(printed.find("WARNING: "), std::string::npos) << printed;
	}
	ExpectInOrder(run.out, {"mst-run rendererPBRVisibleSelfTest", "si_map = demo\n", "kaRenderSystem::Shutdown()\n"});
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
