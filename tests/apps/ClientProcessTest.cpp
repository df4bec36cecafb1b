// The real velmor-client on the demo data: its start through the renderer module on an Xvfb of its
// own, the three ways a player ends it, and a start with no display to open a window on.

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "SelfTestTable.h"
#include "StartupScreen.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string clientProcessPath = appsPath + "/velmor-client";
const std::string windowed = " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480";

struct ClientRun {
	std::string out;      // the client's output
	std::string window;   // "ID WIDTHxHEIGHT", or "none"
	std::string after;    // "gone" once the window closed with the process
	int exitCode = -1000; // negative: the signal that ended it
	std::string driver;   // what else the driver and the display printed
	std::vector<std::string> sizes; // the window's size after each typed command
};

// Starts the client on an Xvfb of its own and ends it as `how` says once `wait` is printed; with a
// dump path, the window is dumped there (xwd) first.
ClientRun RunOnDisplay(const ScopedTempDir &dir, const std::string &how, const std::string &wait,
                       const std::string &args, const std::string &dump = "", const std::string &commands = "") {
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + (dump.empty() ? "" : " CLIENT_SESSION_XWD=" + ShellQuote(dump)) +
	    (commands.empty() ? "" : " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands)) +
	    " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " " + how + " " +
	    ShellQuote(wait) + " " + ShellQuote(clientProcessPath) + " +set fs_basepath " + ShellQuote(demoPath) +
	    " +set fs_savepath " + ShellQuote(dir.Path() + "/save") + " " + args + " 2>&1");
	ClientRun result;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			result.out += line.substr(4) + "\n";
		} else if (line.rfind("window: ", 0) == 0) {
			result.window = line.substr(8);
		} else if (line.rfind("window-after: ", 0) == 0) {
			result.after = line.substr(14);
		} else if (line.rfind("window-size ", 0) == 0) {
			result.sizes.push_back(line.substr(line.find(": ") + 2));
		} else if (line.rfind("exit: ", 0) == 0) {
			result.exitCode = std::stoi(line.substr(6));
		} else {
			result.driver += line + "\n"; // the driver's own lines, or Xvfb's complaint
		}
	}
	return result;
}

// A clean end: exit code 0, the render system and the game module shut down, the window gone.
void ExpectCleanQuit(const ClientRun &run) {
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	ExpectInOrder(run.out, {"--- Common Initialization Complete ---\n", "game module phase: game->Shutdown()\n",
	                        "kaRenderSystem::Shutdown()\n", "game module phase: unloading game module binary\n"});
	EXPECT_NE(run.window.find(" 640x480"), std::string::npos) << run.window << "\n" << run.out;
	EXPECT_EQ(run.after, "gone");
}

const char initComplete[] = "Common Initialization Complete";
// Printed once the first frame has been swapped.
const char firstFrame[] = "rendererMetrics summary";
const char presetRecorded[] = "Performance preset check: recorded version";

// A window dump's size and colours ("size WxH", then "rrggbb COUNT" lines, most frequent first).
std::vector<std::string> DumpColours(const std::string &dump) {
	return PythonLines("import runpy, sys\nreader = sys.argv[2]\nsys.argv = ['xwd_pixels.py', '--colours', sys.argv[1]]\n"
	                   "runpy.run_path(reader)\n",
	                   {dump, std::string(VELMOR_SOURCE_DIR) + "/tests/display/xwd_pixels.py"});
}

// The self-tests a start runs from its command line share one start, made when the first of their
// cases runs: the material resource table's test first, so that the "gfxInfo" after it still finds
// the table as a start leaves it, before any frame and before the other self-tests; each case
// checks its own test's lines (or the gfxInfo report's) and the clean quit.
class ClientProcessTest : public testing::Test {
protected:
	static void SetUpTestSuite() { selfTestStart = std::make_unique<selfTestStart_t>(); }
	static void TearDownTestSuite() { selfTestStart.reset(); }

	static const ClientRun &SelfTests() {
		selfTestStart_t &start = *selfTestStart;
		if (start.dir == nullptr) {
			start.dir = std::make_unique<ScopedTempDir>("client-selftests-start");
			start.run = RunOnDisplay(*start.dir, "stdin",
			                         "Vertex cache is\tRendererContracts self-test\tRendererGeometryResource self-test\t"
			                         "checks failed",
			                         windowed + " +set r_renderApi gl +rendererMaterialResourceTableSelfTest +gfxInfo"
			                                    " +rendererContractsSelfTest +rendererGeometryResourceSelfTest"
			                                    " +imageDDSSelfTest");
		}
		return start.run;
	}

private:
	struct selfTestStart_t {
		std::unique_ptr<ScopedTempDir> dir; // none until the first case asks
		ClientRun run;
	};
	static inline std::unique_ptr<selfTestStart_t> selfTestStart;
};

TEST_F(ClientProcessTest, AFirstStartFallsBackToTheGLModuleShowsItsFirstFrameAndAWindowCloseQuits) {
	ScopedTempDir dir("client-start");
	// The first frame, cleared magenta under the start-up screen: the window shows that screen.
	const std::string magentaDump = dir.Path() + "/magenta.xwd";
	// The frames after the first launch's preset is applied count.
	const ClientRun first = RunOnDisplay(dir, "close", std::string(presetRecorded) + "\t" + firstFrame,
	                                     windowed + " +set r_clear '1 0 1' +set r_rendererMetrics 1", magentaDump);
	EXPECT_NE(first.out.find("using ARB2 renderSystem\n"), std::string::npos) << first.out;
	const std::vector<std::string> magenta = DumpColours(magentaDump);
	EXPECT_TRUE(ShowsTheStartUpScreen(magenta, "ff00ff")) << JoinedLines(magenta);
	ASSERT_EQ(first.out.rfind("Display environment: DISPLAY=':", 0), 0u) << first.out;
	ExpectInOrder(first.out,
	              {"WAYLAND_DISPLAY='", "XDG_SESSION_TYPE='", "SDL_VIDEODRIVER='",
	               "WARNING: renderer module '" + appsPath + "/renderer-vk_x64.so' failed to load",
	               "Loading renderer module: api='gl' path='" + appsPath + "/renderer-gl_x64.so'\n",
	               "renderer API fallback: requested 'vulkan', active 'gl' (module load failed)", "Init Glew...\n",
	               "Renderer bootstrap: selected=LowOverheadGL45 "});
	EXPECT_EQ(first.out.find("needs an X11 or Wayland display"), std::string::npos);
	EXPECT_EQ(Count(first.out, "First-launch performance preset '") +
	              Count(first.out, "First-launch performance detection unavailable"),
	          1u)
	    << first.out;
	EXPECT_EQ(first.out.find("vid_restart: not available in this build"), std::string::npos);
	// The one close sent once the first window showed is enough.
	EXPECT_NE(first.driver.find("close-requests: 1\n"), std::string::npos) << first.driver;
	ExpectCleanQuit(first);

	// The first start saved its configuration, so the second is no first launch.
	// The default clear, r_clear 2, is black, under the same start-up screen.
	const std::string defaultDump = dir.Path() + "/default.xwd";
	const ClientRun second = RunOnDisplay(dir, "stdin", firstFrame,
	                                      windowed + " +set r_renderApi gl +set r_clear 2 +set r_rendererMetrics 1",
	                                      defaultDump);
	const std::vector<std::string> black = DumpColours(defaultDump);
	EXPECT_TRUE(ShowsTheStartUpScreen(black, "000000")) << JoinedLines(black);
	EXPECT_NE(second.out.find("Renderer API: gl (module)\n"), std::string::npos) << second.out;
	EXPECT_EQ(second.out.find("renderer API fallback"), std::string::npos);
	EXPECT_EQ(second.out.find("renderer-vk_x64.so"), std::string::npos);
	EXPECT_EQ(second.out.find("First-launch"), std::string::npos);
	ExpectCleanQuit(second);
}

// What the GUI device context reported after each "ui_deviceContextReport": its line, and the fonts
// registered since the report before it (or since the start).
struct dcReport_t {
	std::string line;
	std::vector<std::string> registered;
};

std::vector<dcReport_t> DeviceContextReports(const std::string &out) {
	std::vector<dcReport_t> reports;
	dcReport_t next;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("font register: '", 0) == 0) {
			next.registered.push_back(line.substr(16, line.find('\'', 16) - 16));
		} else if (line.rfind("GUI device context: ", 0) == 0) {
			next.line = line;
			reports.push_back(next);
			next = dcReport_t{};
		}
	}
	return reports;
}

// The reported transform, expansion and bars of the 640 x 480 screen against the reference model
// for the viewport reported.
void ExpectReportMatchesTheModel(const dcReport_t &report, const std::string &viewport) {
	std::istringstream in(report.line);
	std::string word, size;
	int aspect = -1, fonts = -1;
	in >> word >> word >> word >> word >> size >> word >> aspect >> word >> fonts >> word;
	EXPECT_EQ(size, viewport) << report.line;
	EXPECT_EQ(aspect, 1) << report.line;
	std::vector<double> ours;
	double v = 0;
	while (in >> word) {
		if (std::istringstream(word) >> v) {
			ours.push_back(v);
		}
	}
	ASSERT_EQ(ours.size(), 26u) << report.line;
	const std::string w = size.substr(0, size.find('x')), h = size.substr(size.find('x') + 1);
	ScopedTempDir dir("dc-report");
	dir.Write("cases.txt", "T 640 480 " + w + " " + h + " 1\nE 640 480 " + w + " " + h + "\nB 640 480 " + w + " " + h +
	                           " 1\n");
	const CommandResult model = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/dc_reference.py",
	                                          {"cases", dir.Path() + "/cases.txt"});
	ASSERT_EQ(model.status, 0) << model.out;
	std::istringstream expected(model.out);
	for (size_t i = 0; i < ours.size(); i++) {
		double e = 0;
		ASSERT_TRUE(expected >> e) << model.out;
		EXPECT_NEAR(ours[i], e, 1e-5 * std::max(1.0, std::fabs(e))) << report.line << " value " << i;
	}
}

// The console's restarts on the running client: a full one brings a new device up, a partial one
// resizes the running window on the same context, in either case of its argument. The GUI device
// context maps its screen onto each new viewport, and a full restart registers every GUI font again
// once, on the next text call.
TEST_F(ClientProcessTest, VidRestartRestartsTheDeviceAndItsPartialFormResizesTheRunningWindow) {
	ScopedTempDir dir("client-vid-restart");
	setenv("VELMOR_GUI_DC_REPORT", "1", 1);
	const ClientRun run = RunOnDisplay(dir, "commands", std::string(presetRecorded) + "\t" + firstFrame,
	                                   windowed + " +set r_renderApi gl +set r_rendererMetrics 1 +set r_ttfFontDebug 1",
	                                   "",
	                                   "ui_deviceContextReport fonts/sans fonts/sansbitmap\n"
	                                   "vid_restart\n"
	                                   "ui_deviceContextReport\n"
	                                   "echo client-session-partial\n"
	                                   "set r_windowWidth 800; set r_windowHeight 600; vid_restart partial windowed\n"
	                                   "ui_deviceContextReport\n"
	                                   "set r_windowWidth 1280; set r_windowHeight 720; vid_restart PARTIAL windowed\n"
	                                   "ui_deviceContextReport\n"
	                                   "ui_deviceContextReport\n");
	unsetenv("VELMOR_GUI_DC_REPORT");
	ASSERT_EQ(run.sizes.size(), 9u) << run.driver << run.out;
	EXPECT_EQ(run.sizes[1], "640x480");
	EXPECT_EQ(run.sizes[4], "800x600");
	EXPECT_EQ(run.sizes[6], "1280x720");
	// Two devices: the start's (the first launch's preset on the software renderer keeps the
	// bootstrap values, so it restarts nothing) and ours; the partial ones make no new one.
	EXPECT_EQ(Count(run.out, "----- R_InitOpenGL -----\n"), 2u) << run.out;
	const size_t partial = run.out.find("client-session-partial");
	ASSERT_NE(partial, std::string::npos);
	EXPECT_EQ(run.out.find("----- R_InitOpenGL -----\n", partial), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("vid_restart partial failed"), std::string::npos) << run.out;
	ExpectInOrder(run.out, {"kaRenderSystem::Shutdown()\n"});
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;

	const std::vector<dcReport_t> reports = DeviceContextReports(run.out);
	ASSERT_EQ(reports.size(), 5u) << run.out;
	// The default font at start-up, then the two the first report asked for, once each.
	EXPECT_EQ(reports[0].registered,
	          (std::vector<std::string>{"fonts/english/chain", "fonts/english/sans", "fonts/english/sansbitmap"}))
	    << run.out;
	EXPECT_EQ(reports[1].registered,
	          (std::vector<std::string>{"fonts/english/chain", "fonts/english/sans", "fonts/english/sansbitmap"}))
	    << "a full restart registers every font again, once";
	EXPECT_TRUE(reports[4].registered.empty()) << "nothing changed since the report before";
	ExpectReportMatchesTheModel(reports[1], "640x480");
	ExpectReportMatchesTheModel(reports[2], "800x600");
	ExpectReportMatchesTheModel(reports[3], "1280x720");
}

// The renderer module's own copy of the contracts answers the console command.
// The client's manager holds the GUIs the session found at start-up, lists them through the
// renderer's command, and keeps one a "touchGui" loads.
TEST_F(ClientProcessTest, ListGuisShowsTheGuisTheSessionFoundAndTouchGuiAddsOne) {
	ScopedTempDir dir("client-list-guis");
	const std::string gui = "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n}\n";
	dir.Write("save/basevlq/guis/mainmenu.gui", gui);
	dir.Write("save/basevlq/guis/touched.gui", gui);
	const ClientRun run = RunOnDisplay(dir, "commands", std::string(presetRecorded) + "\t" + firstFrame,
	                                   windowed + " +set r_renderApi gl +set r_rendererMetrics 1", "",
	                                   "listGuis\necho client-list-guis-touch\ntouchGui guis/touched.gui\nlistGuis\n");
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	const size_t touch = run.out.find("client-list-guis-touch");
	ASSERT_NE(touch, std::string::npos) << run.out;
	const std::string before = run.out.substr(0, touch);
	const std::string after = run.out.substr(touch);
	const std::regex row("\n *[0-9]+\\.[0-9]k +[0-9]+ \\((copy|unique)\\) ([^ ]+) \\( 0 transitions \\)");
	std::vector<std::string> listedBefore;
	for (auto it = std::sregex_iterator(before.begin(), before.end(), row); it != std::sregex_iterator(); ++it) {
		listedBefore.push_back((*it)[2]);
	}
	std::vector<std::string> listedAfter;
	for (auto it = std::sregex_iterator(after.begin(), after.end(), row); it != std::sregex_iterator(); ++it) {
		listedAfter.push_back((*it)[2]);
	}
	EXPECT_NE(before.find("\n   size   refs   name\n"), std::string::npos) << run.out;
	EXPECT_EQ(std::count(listedBefore.begin(), listedBefore.end(), "guis/mainmenu.gui"), 1) << before;
	EXPECT_EQ(std::count(listedBefore.begin(), listedBefore.end(), "guis/touched.gui"), 0) << before;
	EXPECT_EQ(listedAfter.size(), listedBefore.size() + 1) << after;
	EXPECT_EQ(std::count(listedAfter.begin(), listedAfter.end(), "guis/touched.gui"), 1) << after;
	EXPECT_NE(after.find(" total Guis ( "), std::string::npos) << after;
}

TEST_F(ClientProcessTest, TheRendererContractsSelfTestPassesInTheClient) {
	const ClientRun &run = SelfTests();
	EXPECT_EQ(Count(run.out, "RendererContracts self-test passed\n"), 1u) << run.driver << run.out;
	EXPECT_EQ(run.out.find("RendererContracts self-test failed"), std::string::npos) << run.out;
	ExpectCleanQuit(run);
}

// The module's geometry-record self-test announces the published limits.
TEST_F(ClientProcessTest, TheGeometryResourceSelfTestPassesInTheClient) {
	const ClientRun &run = SelfTests();
	EXPECT_EQ(Count(run.out, "RendererGeometryResource self-test passed (maxGeometry=4096 maxInstances=4096 "
	                         "categories=ok overflow=ok)\n"),
	          1u)
	    << run.driver << run.out;
	EXPECT_EQ(run.out.find("Renderer geometry resource self-test failed"), std::string::npos) << run.out;
	ExpectCleanQuit(run);
}

// The game module places the demo's lights and model entities in the client's world, which the
// renderer module keeps; a second map load frees them with the first world's defs. The views since
// then have linked each light to the area entities and model entities of its areas, as the
// module's world does in process (tests/engine/session/demos/RenderDemoGameWorldTest.cpp).
TEST_F(ClientProcessTest, TheDemosLightsAreDefsOfTheModulesWorld) {
	ScopedTempDir dir("client-lights");
	const ClientRun run = RunOnDisplay(dir, "stdin", "areaRefs",
	                                   windowed + " +set r_renderApi gl +map demo +map demo +listRenderLightDefs");
	ExpectInOrder(run.out, {"   0:   8 intr  2 refs lights/defaultpointlight\n",
	                        "   1:  14 intr  3 refs lights/defaultpointlight\n",
	                        "   2:   9 intr  2 refs lights/defaultpointlight\n",
	                        // The reflection probe lights nothing.
	                        "   3:   0 intr  1 refs lights/demo/probe\n",
	                        // The fountain's glow, a light particle's own def.
	                        "   4:   5 intr  1 refs lights/demo/round\n",
	                        "5 lightDefs, 36 interactions, 9 areaRefs\n"});
	ExpectCleanQuit(run);
}

// The game module draws the player's view through the world: the report of each view build shows
// the surfaces, the three area entities, the map's eleven model entities, the three lights the
// in-process build of the same view finds from the player start and the fountain's glow
// (tests/renderer/world/view/RenderViewFlowTest.cpp). The skinned and the packed figures in the east
// room, posed from their default poses by the game module, each add a body, a cloth and the cloth's
// back side, and the torch there, instantiated at its frame 0, adds its one surface; the middle
// room's pool adds its water; the terrain in the west room and the pillar are out of view. The hall's
// effects add seven particle surfaces: the markers', the five of the fountain's that hold particles
// (its jet's drops emit into its mist trail) and the bolt's. With the
// side pipeline on, the frame's render graph gets its physical targets: the dump after the view
// lists one line per captured pass and one per handle.
TEST_F(ClientProcessTest, TheFirstWorldViewIsBuiltFromThePlayerStart) {
	ScopedTempDir dir("client-world-view");
	const ClientRun run = RunOnDisplay(dir, "commands", "viewBuild frame=",
	                                   windowed + " +set r_renderApi gl +set r_showViewBuildTimes 1"
	                                              " +set r_showViewBuildTimesInterval 1 +set r_rendererModernExecutor 1"
	                                              " +map demo",
	                                   "", "rendererRenderGraphResourceDump");
	EXPECT_NE(run.out.find(" viewID=1 subview=0 surfs=29 entities=14 lights=4 matrix="), std::string::npos)
	    << run.driver << run.out;
	std::smatch summary;
	ASSERT_TRUE(std::regex_search(run.out, summary,
	                              std::regex("RenderGraphResource dump: prepared=([01]) lowOverhead=1 handles=(\\d+) "
	                                         "graphResources=(\\d+) passes=(\\d+) physical=(\\d+) .* failures=0 "
	                                         "overflow=0 status='[^']*'\n")))
	    << run.out;
	const std::string after = summary.suffix();
	const auto count = [&](const char *pattern) {
		const std::regex rx(pattern);
		return std::distance(std::sregex_iterator(after.begin(), after.end(), rx), std::sregex_iterator());
	};
	EXPECT_GT(std::stoi(summary[4]), 0) << summary[0];
	EXPECT_EQ(count("  pass\\[\\d+\\] \\w+ category=\\w+ accesses=\\d+ read=\\d+ write=\\d+ clear=\\d+ "
	                "resolve=\\d+ invalidate=\\d+ present=\\d+ enabled=[01] legacy=[01] packet=[01] resource=[01]\n"),
	          std::stoi(summary[4]))
	    << after;
	EXPECT_EQ(count("  resource\\[\\d+\\] id=0x[0-9a-f]{8} graph=-?\\d+ \\w+ type=\\w+ \\d+x\\d+ samples=\\d+ mips=\\d+ "
	                "fmt=0x[0-9a-f]+ flags=0x[0-9a-f]+ life=-?\\d+\\.\\.-?\\d+ alias=\\d+ phys=\\d+ tex=\\d+ fbo=\\d+ "
	                "fbo=(complete|none|0x[0-9a-f]+) label='velMor graph[^']*'\n"),
	          std::stoi(summary[2]))
	    << after;
	EXPECT_NE(after.find("  resource[0] id=0x"), std::string::npos) << after;
	EXPECT_NE(after.find(" legacySceneColor type=color 640x480 "), std::string::npos) << after;
	ExpectCleanQuit(run);
}

TEST_F(ClientProcessTest, TheImageDDSSelfTestPassesInTheClient) {
	const ClientRun &run = SelfTests();
	EXPECT_NE(run.out.find("ok     DXT3 block, second end point larger: still four colours\n"), std::string::npos)
	    << run.driver << run.out;
	EXPECT_EQ(Count(run.out, "Image DDS self-test: 0 checks failed\n"), 1u) << run.out;
	EXPECT_EQ(run.out.find("Image DDS self-test failed"), std::string::npos) << run.out;
	ExpectCleanQuit(run);
}

// Under GL the PBR self-test passes too, and a material that read the high-quality hint is parsed
// again at the first frame after the setting changed, its old image released. The first launch's
// preset may have set the hints aside already: the setting goes to 0 first, then to 1.
TEST_F(ClientProcessTest, ThePbrSelfTestPassesAndTheHintSettingReparsesItsReaders) {
	ScopedTempDir dir("client-pbr");
	dir.Write("save/basevlq/materials/hq.mtr",
	          "hqtest\n{\n\t{\n\t\tblend blend\n\t\thighquality\n\t\tmap textures/demo/arch_d\n\t}\n}\n");
	const ClientRun run =
	    RunOnDisplay(dir, "commands", std::string(presetRecorded) + "\t" + firstFrame,
	                 windowed + " +set r_renderApi gl +set r_rendererMetrics 1 +set r_pbrGeneratedLegacyFallback 0"
	                            " +rendererPBRMaterialSelfTest +touch material hqtest",
	                 "",
	                 "image_ignoreHighQuality 0\necho one\necho two\nimage_ignoreHighQuality 1\necho three\necho four\n"
	                 "r_pbrGeneratedLegacyFallback");
	EXPECT_EQ(Count(run.out, "RendererPBRMaterial self-test passed\n"), 1u) << run.driver << run.out;
	EXPECT_NE(run.out.find("\"r_pbrGeneratedLegacyFallback\" is:\"0\""), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "High-quality texture hints ignored: re-parsed 1 of 1 materials, released 1 images"), 1u)
	    << run.out;
	ExpectCleanQuit(run);
}

TEST_F(ClientProcessTest, SigtermQuitsCleanly) {
	ScopedTempDir dir("client-term");
	const ClientRun run = RunOnDisplay(dir, "term", initComplete, windowed + " +set r_renderApi gl");
	ExpectCleanQuit(run);
}

TEST_F(ClientProcessTest, WithoutADisplayTheStartFailsWithSDLsReasonAndNeverDrawsOffscreen) {
	struct Case {
		std::string environment;
		bool warned;
	} cases[] = {{"-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", true},
	             {"-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:4093", false}};
	for (const Case &c : cases) {
		ScopedTempDir dir("client-nodisplay");
		const CommandResult run =
		    RunCommand("env " + c.environment + " " + ClientProcessEnvironment(dir) + " timeout 600 " + ShellQuote(clientProcessPath) +
		               " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " +
		               ShellQuote(dir.Path() + "/save") + " +set r_renderApi gl" + windowed + " </dev/null 2>&1");
		EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0)
		    << c.environment << " status " << run.status << "\n" << run.out;
		EXPECT_EQ(run.out.rfind("Display environment: DISPLAY='", 0), 0u) << run.out;
		EXPECT_EQ(run.out.find("velmor-client needs an X11 or Wayland display; DISPLAY and WAYLAND_DISPLAY are unset "
		                       "(velmor-ded runs without one)") != std::string::npos,
		          c.warned)
		    << run.out;
		// SDL's own reason for both tries, the first and the retry in the safe full-screen mode,
		// whose size comes from the mode table without asking a display; then the legacy
		// bring-up's end.
		ExpectInOrder(run.out, {"GLimp_Init: x11,wayland not available\n", "GLimp_Init: x11,wayland not available\n",
		                        "FATAL: Unable to initialize OpenGL\n"});
		EXPECT_EQ(run.out.find("Requested display dimensions"), std::string::npos) << run.out;
		EXPECT_EQ(Count(run.out, "FATAL: "), 1u) << run.out;
		EXPECT_EQ(run.out.find("context"), std::string::npos) << "a context opened offscreen:\n" << run.out;
	}
}

} // namespace

namespace {

// "gfxInfo" on a real device: its sections in order, the driver strings as glxinfo reads them on
// the same kind of display, and the processor as the kernel names it.
TEST_F(ClientProcessTest, GfxInfoReportsTheDeviceInSectionOrder) {
	ScopedTempDir dir("client-gfxinfo");
	const ClientRun &run = SelfTests();
	ExpectCleanQuit(run);
	const std::string report = dir.Write("gfxinfo.txt", run.out);
	const CommandResult glx = RunCommand("env " + ClientProcessEnvironment(dir) + " timeout 600 " +
	                                     ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") +
	                                     " glxinfo 2>&1");
	ASSERT_EQ(glx.status, 0) << glx.out;
	const std::string glxinfo = dir.Write("glxinfo.txt", glx.out);
	const CommandResult check =
	    RunCommand("/usr/bin/python3 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/gfxinfo_order.py") +
	               " " + ShellQuote(report) + " " + ShellQuote(glxinfo) + " /proc/cpuinfo 2>&1");
	EXPECT_EQ(check.out, "ok\n") << check.out;
	EXPECT_EQ(run.out.find("gfxInfo: graphics device is unavailable"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("not available in this build"), std::string::npos) << run.out;
}

// The first match of pattern in text; empty when there is none.
std::smatch Search(const std::string &text, const std::regex &pattern) {
	std::smatch match;
	std::regex_search(text, match, pattern);
	return match;
}

// The table's self-test on the real device, then "gfxInfo" finds the table as the test found it.
TEST_F(ClientProcessTest, TheMaterialResourceTableSelfTestPassesOnTheDevice) {
	const ClientRun &run = SelfTests();
	ExpectCleanQuit(run);
	for (const char *line : {"RendererMaterialResourceTable PBR contract self-test passed\n",
	                         "RendererMaterialResourceTable ordered GUI/world pass contract self-test passed\n",
	                         "RendererMaterialResourceTable self-test passed (records=6 "}) {
		EXPECT_EQ(Count(run.out, line), 1u) << line << run.out;
	}
	EXPECT_EQ(Count(run.out, "self-test failed"), 0u) << run.out;
	// The four lines of the live table: started with the device, no frame prepared yet, the array
	// table as large as the device's image units allow.
	const std::smatch units = Search(run.out, std::regex("\nGL_MAX_TEXTURE_IMAGE_UNITS_ARB: (\\d+)\n"));
	const std::smatch features = Search(run.out, std::regex("\nRenderer features: modern=([01]) .* bindless=([01]) .* "
	                                                        "scenePackets=([01]) "));
	ASSERT_FALSE(units.empty() || features.empty()) << run.out;
	const int imageUnits = std::stoi(units[1]);
	const int capacity = features[1] == "1" && imageUnits > 11 ? 12 : 0;
	// Bindless needs the feature and the device; only the first is printed.
	const std::smatch bindless = Search(run.out, std::regex("\nMaterial resource table: .* bindless=0/([01]) "));
	ASSERT_FALSE(bindless.empty()) << run.out;
	EXPECT_TRUE(features[2] == "1" || bindless[1] == "0") << run.out;
	const std::string table =
	    "Material resource table: initialized=1 available=" + features[3].str() +
	    " prepared=0 records=0 classicRecords=0 source=0 draws=0 textures=0 classicTextures=0 arrays=0 table=0/" +
	    std::to_string(capacity) + " desc=0 overflow=0 views=0 bindless=0/" + bindless[1].str() +
	    " fallback=0 missing=0 unsupported=0 custom=0/0 dynamic=0 current=0 texgen=0(screen=0 sky=0) condition=0 "
	    "stageColor=0 matrix=0 vertexColor=0 offset=0 debugTrunc=0 source='' status='" +
	    (features[3] == "1" ? "ready" : "scene packets unavailable") + "'\n";
	for (const std::string &line :
	     {table,
	      std::string("PBR material resources: records=0 resourceReady=0 modernReady=0 packed=0 separate=0 fallback=0 "
	                  "disabled=0 workflow=0 class=0 albedo=0 normalFormat=0 conflict=0 layout=0 image=0 classic=0 "
	                  "units=0 shader=0 authored=0 explicitGenerated=0 generated=0 approximate=0 missingFallback=0 "
	                  "mapsMissing=0/0/0\n"),
	      std::string("GUI material passes: referenced=0 eligible=0 fallback=0 passes=0/4096 poolOverflow=0\n"),
	      std::string("World ambient material passes: referenced=0 eligible=0 fallback=0 passes=0/4096 "
	                  "poolOverflow=0\n")}) {
		EXPECT_EQ(Count(run.out, "\n" + line), 1u) << line << run.out;
	}
	ExpectInOrder(run.out, {"\nMaterial resource table: ", "\nPBR material resources: ", "\nGUI material passes: ",
	                        "\nWorld ambient material passes: "});
}

// The settings the shadow self-tests change for their scenes, printed before and after the tests.
std::string PrintGuardedSettings(const std::string &mark) {
	std::string text = "echo guardmark " + mark + "\n";
	for (const char *name : {"r_shadows", "r_useShadowMap", "r_shadowMapCSM", "r_shadowMapProjectedCSM",
	                         "r_shadowMapTranslucentMoments", "r_shadowMapStaticCache", "r_shadowMapCacheCSM",
	                         "r_shadowMapCascadeFarMap", "r_shadowMapCascadeCount", "r_shadowMapSize",
	                         "r_shadowMapProjectionPad", "r_shadowMapProjectedCacheSize", "r_shadowMapPointCacheSize",
	                         "r_shadowMapMaxUpdatesPerView", "r_rendererBenchmarkPreset",
	                         "r_shadowMapReceiverPlaneBias", "r_shadowMapCascadeStabilize", "r_shadowMapFilterTaps",
	                         "r_shadowMapFilterMode", "r_znear", "r_shadowMapCascadeDistance", "r_shadowMapCascadeBlend",
	                         "r_shadowMapBias", "r_shadowMapNormalBias", "r_shadowMapTexelBiasScale",
	                         "r_shadowMapFilterRadius", "r_shadowMapDistantFilterScale", "r_shadowMapPCSSLightRadius",
	                         "r_shadowMapPCSSMaxRadius"}) {
		text += std::string(name) + "\n";
	}
	return text;
}

// The lines a block of the output holds that show a setting's value.
std::vector<std::string> SettingLines(const std::string &out, const std::string &from, const std::string &to) {
	const size_t begin = out.find(from), end = out.find(to, begin == std::string::npos ? 0 : begin);
	std::vector<std::string> lines;
	if (begin == std::string::npos || end == std::string::npos) {
		return lines;
	}
	for (const std::string &line : SplitLines(out.substr(begin, end - begin))) {
		if (line.find("\" is:\"") != std::string::npos) {
			lines.push_back(line);
		}
	}
	return lines;
}

// The module's own copies of the 46 self-test commands, each as its row says; the settings the
// shadow tests change hold the values a first launch gave them afterwards.
TEST_F(ClientProcessTest, EverySelfTestCommandReportsAsItsRowSaysInTheClient) {
	ScopedTempDir dir("client-selftests");
	const std::vector<selfTestTable::row_t> rows = selfTestTable::Rows();
	// After the end marker, so that the last test's block holds only what it printed.
	const std::string config = PrintGuardedSettings("before") + selfTestTable::Config(rows) + "gfxInfo\n" +
	                           PrintGuardedSettings("after") + "echo guardmark done\n";
	dir.Write("save/basevlq/selftests.cfg", config);
	const ClientRun run = RunOnDisplay(dir, "stdin", "guardmark done", windowed + " +set r_renderApi gl +exec selftests.cfg");
	ExpectCleanQuit(run);
	selfTestTable::Check(run.out, rows);
	// The light image atlas's texture exists on the client's context.
	EXPECT_NE(run.out.find("Modern light image atlas: ready, available=1 init=1 texture=1 fbo=0 program=0 size=2048 "
	                       "cell=256 capacity=64 "),
	          std::string::npos)
	    << run.out;
	// The self-tests started the shader library on the context: every kind at four versions.
	EXPECT_NE(run.out.find("Modern GL shader library: available, programs=56, kinds=14/14, permutations=56, "
	                       "failed=0, versions=4 [330=14 410=14 430=14 450=14], highestGLSL=450, reloads=0, "),
	          std::string::npos)
	    << run.out;
	const std::vector<std::string> before = SettingLines(run.out, "guardmark before", "selftestmark ");
	const std::vector<std::string> after = SettingLines(run.out, "guardmark after", "guardmark done");
	EXPECT_EQ(before.size(), 29u) << run.out;
	EXPECT_EQ(after, before);
	const std::string joined = [&] {
		std::string j;
		for (const std::string &l : after) {
			j += l + "\n";
		}
		return j;
	}();
	EXPECT_NE(joined.find("\"r_shadowMapSize\" is:\"512\""), std::string::npos) << joined;
	EXPECT_NE(joined.find("\"r_rendererBenchmarkPreset\" is:\"low\""), std::string::npos) << joined;
}

// A mod's menu, shown by "testGUI", tries what a content GUI has no business doing: moving the save
// root, changing the read-only server version, a cheat setting, writing and running files outside the
// game's configuration files, running a cvar's text. Each is refused with a warning naming the GUI,
// while its own archived setting and key binding still take. Typed on the console afterwards, the
// set commands still refuse the read-only and init cvars, and nothing is written outside the save
// root. The same start shows that a width given on the command line is checked like a later set: a
// word keeps the default 1280.
TEST_F(ClientProcessTest, AContentGuiMayNotMoveTheSaveRootOrChangeProtectedSettings) {
	ScopedTempDir dir("client-gui-console");
	const std::string elsewhere = dir.Path() + "/elsewhere";
	const std::string gui = "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n\tmenugui 1\n\tonActivate {\n"
	                        "\t\tconsolecmd \"set fs_savepath " + elsewhere + "\" ;\n"
	                        "\t\tconsolecmd \"set si_version hacked\" ;\n"
	                        "\t\tconsolecmd \"r_skipAmbient 1\" ;\n"
	                        "\t\tconsolecmd \"writeConfig ../../escaped\" ;\n"
	                        "\t\tconsolecmd \"exec ../../outside\" ;\n"
	                        "\t\tconsolecmd \"vstr si_version\" ;\n"
	                        "\t\tconsolecmd \"seta r_gamma 1.5\" ;\n"
	                        "\t\tconsolecmd \"bind F7 gfxInfo\" ;\n"
	                        "\t\tconsolecmd \"writeConfig menu\" ;\n"
	                        "\t}\n}\n";
	dir.Write("save/basevlq/guis/modmenu.gui", gui);
	const ClientRun run = RunOnDisplay(dir, "commands", std::string(presetRecorded) + "\t" + firstFrame,
	                                   " +set r_fullscreen 0 +set r_windowWidth abc +set r_windowHeight 480"
	                                   " +set r_renderApi gl +set r_rendererMetrics 1",
	                                   "",
	                                   "testGUI guis/modmenu.gui\necho typed-start\nr_gamma\nr_skipAmbient\nbind F7\n"
	                                   "set si_version typed\n"
	                                   "set fs_savepath " + elsewhere + "\nconDump condump\nwriteConfig typed\n");
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_NE(run.window.find(" 1280x480"), std::string::npos) << run.window << "\n" << run.out;
	EXPECT_NE(run.out.find("r_windowWidth: \"abc\" is not a number; it stays 1280.\n"), std::string::npos) << run.out;

	const std::string refused = "WARNING: GUI guis/modmenu.gui may not run ";
	for (const std::string &refusal : {std::string("\"set\": fs_savepath is a file system setting"),
	                                   std::string("\"set\": si_version is read only"),
	                                   std::string("\"r_skipAmbient\": r_skipAmbient is a cheat setting"),
	                                   std::string("\"writeConfig\": ../../escaped is not one of the game's "
	                                               "configuration files"),
	                                   std::string("\"exec\": ../../outside is not one of the game's "
	                                               "configuration files"),
	                                   std::string("\"vstr\": vstr runs a cvar's text outside the script's checks")}) {
		EXPECT_NE(run.out.find(refused + refusal + "\n"), std::string::npos) << refusal << "\n" << run.out;
	}
	const size_t typed = run.out.find("typed-start");
	ASSERT_NE(typed, std::string::npos) << run.out;
	const std::string after = run.out.substr(typed);
	EXPECT_EQ(Count(run.out, "may not run"), Count(run.out, refused)) << run.out;
	EXPECT_NE(after.find("\"r_gamma\" is:\"1.5\""), std::string::npos) << after;
	EXPECT_NE(after.find("\"r_skipAmbient\" is:\"0\""), std::string::npos) << after;
	EXPECT_NE(after.find("\"F7\" = \"gfxInfo\""), std::string::npos) << after;
	EXPECT_NE(after.find("si_version is read only.\n"), std::string::npos) << after;
	EXPECT_NE(after.find("fs_savepath is write protected.\n"), std::string::npos) << after;

	const std::string save = dir.Path() + "/save/basevlq/";
	for (const char *written : {"menu.cfg", "typed.cfg", "condump.txt", "velMorConfig.cfg"}) {
		EXPECT_TRUE(std::filesystem::exists(save + written)) << written;
	}
	EXPECT_FALSE(std::filesystem::exists(elsewhere));
	EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/escaped.cfg"));
	EXPECT_NE(ReadFileBytes(save + "velMorConfig.cfg").find("bind \"F7\" \"gfxInfo\""), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
