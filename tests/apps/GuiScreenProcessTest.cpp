// The real velmor-client shows the demo menu through "+testGUI" as a player sees it: the window
// equals the NumPy picture of the menu's rectangles and colours outside the text, the cursor and
// the progress bar, the labels and the faded-in title are drawn in their colours, nothing else
// moves between two dumps a second apart, and gui_debug outlines every window where the layout
// puts it. A player then points at "Start" and clicks through XTest on the client's own display.
// Played with the arrow keys, focus lights one button after the other without the cursor, ENTER
// picks the focused button and a mouse move brings the cursor back.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

struct guiScreenRun_t {
	std::string out;
	std::string report;
	std::string navigation;
	// The session's "awaited N: yes|no" lines, one per input whose report was awaited.
	std::vector<std::string> awaited;
	int exitCode = -1000;
};

// After the dumps, with navigate, a player's keys move the focus through the menu, ENTER picks the
// button and a mouse move takes the pointer back: a dump after each step.
const char *const NAV_STEPS[] = {"before", "down1", "down2", "moved"};

// prelude: console lines run before the dumps, with extra the client's own arguments.
void RunMenu(guiScreenRun_t &result, const ScopedTempDir &dir, int width, int height, bool navigate,
	const std::string &prelude = "", const std::string &extra = "") {
	const std::string first = dir.Path() + "/first.xwd";
	const std::string second = dir.Path() + "/second.xwd";
	const std::string debug = dir.Path() + "/debug.xwd";
	std::string commands = prelude + "!settle\n!xwd " + first + "\n!sleep 1\n!xwd " + second +
		"\nset gui_debug 1\n!settle\n!xwd " + debug + "\n";
	auto dump = [&](const char *step) { return "!settle\n!xwd " + dir.Path() + "/" + step + ".xwd\n"; };
	if (navigate) {
		// Each input is dumped once the client reported taking it (the buttons' colour scripts, traced
		// at gui_debugScript 3, or the event Enter returned): the frames presented until then may all
		// have been drawn before it, however many there were.
		auto input = [](const char *verb, const char *reported) {
			return std::string(verb) + "\n!awaitinput " + reported + "\n";
		};
		commands += "set gui_debug 0\n" + dump(NAV_STEPS[0]) + input("!xkey Down", "= 0.3 0.3 0.5 1 (caller=btn_start") +
			dump(NAV_STEPS[1]) + input("!xkey Down", "= 0.3 0.3 0.5 1 (caller=btn_quit") + dump(NAV_STEPS[2]) +
			input("!xkey Return", "testGui event returned: 'demo_quit'") +
			input("!xmove -250 150", "= 0.2 0.2 0.3 1 (caller=btn_quit") + dump(NAV_STEPS[3]);
	}
	const CommandResult run = RunCommand(
		"env " + ClientProcessEnvironment(dir) +
		" MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc -GL_EXT_texture_compression_dxt1 "
		"-GL_ANGLE_texture_compression_dxt5' CLIENT_SESSION_COMMANDS=" +
		ShellQuote(commands) + " timeout 900 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
		ShellQuote("Performance preset check: recorded version\tGUI: onTime window=title time=1000") + " " +
		ShellQuote(appsPath + "/velmor-client") +
		" +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
		" +set net_port " + std::to_string(FreeUdpPort()) + " +set r_fullscreen 0 +set r_windowWidth " +
		std::to_string(width) + " +set r_windowHeight " + std::to_string(height) +
		" +set r_renderApi gl +set ui_aspectCorrection 1 +set gui_debugScript " + (navigate ? "3" : "2") + extra +
		" +testGUI guis/demo_menu.gui 2>&1");
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			result.out += line.substr(4) + "\n";
		} else if (line.rfind("exit: ", 0) == 0) {
			result.exitCode = std::stoi(line.substr(6));
		} else if (line.rfind("awaited ", 0) == 0) {
			result.awaited.push_back(line);
		}
	}
	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_screen.py",
		{"check", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui", first, second, debug});
	EXPECT_EQ(check.status, 0) << check.out << run.out;
	result.report = check.out;
	if (navigate) {
		std::vector<std::string> args = {"nav", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui"};
		for (const char *step : NAV_STEPS) {
			args.push_back(dir.Path() + "/" + step + ".xwd");
		}
		const CommandResult nav = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_screen.py", args);
		EXPECT_EQ(nav.status, 0) << nav.out << run.out;
		result.navigation = nav.out;
	}
}

long Field(const std::string &report, const std::string &name) {
	const size_t at = report.find(name + "=");
	return at == std::string::npos ? -1 : std::stol(report.substr(at + name.size() + 1));
}

// "plain" or "lit" for a button's colour in a nav line, within 2 per channel, else what it was.
std::string ButtonLook(const std::string &line, const std::string &button) {
	const size_t at = line.find(button + "=");
	int rgb[3] = {-1, -1, -1};
	if (at == std::string::npos ||
		std::sscanf(line.c_str() + at + button.size() + 1, "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3) {
		return "missing";
	}
	auto near = [&](float r, float g, float b) {
		const float want[3] = {r * 255.0f, g * 255.0f, b * 255.0f};
		for (int i = 0; i < 3; i++) {
			if (std::fabs(static_cast<float>(rgb[i]) - want[i]) > 2.0f) {
				return false;
			}
		}
		return true;
	};
	return near(0.2f, 0.2f, 0.3f) ? "plain" : near(0.3f, 0.3f, 0.5f) ? "lit" : line.substr(at);
}

} // namespace

TEST(GuiScreenProcessTest, TheDemoMenuOnScreenMatchesItsReference) {
	const struct {
		int width;
		int height;
	} sizes[] = {{1280, 720}, {640, 480}};
	for (const auto &size : sizes) {
		SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
		ScopedTempDir dir("gui-screen");
		guiScreenRun_t run;
		const bool navigate = size.width == 640;
		RunMenu(run, dir, size.width, size.height, navigate);
		EXPECT_EQ(run.exitCode, 0) << run.out;
		const std::string &r = run.report;
		const long compared = Field(r, "compared");
		ASSERT_GT(compared, size.width * size.height / 2) << r;
		EXPECT_GE(Field(r, "matched") * 100, compared * 99) << r;
		EXPECT_GT(Field(r, "btn_start"), 20) << r;
		EXPECT_GT(Field(r, "btn_quit"), 20) << r;
		// The title faded in on the time line before the dumps: its glyphs in white, every pixel of
		// its rectangle between the black under it and that white.
		EXPECT_GT(Field(r, "title"), 20) << r;
		const size_t blended = r.find("blended title=");
		ASSERT_NE(blended, std::string::npos) << r;
		const std::string pixels = r.substr(r.find('=', blended) + 1, r.find(' ', blended + 15) - r.find('=', blended) - 1);
		EXPECT_EQ(pixels.substr(0, pixels.find('/')), pixels.substr(pixels.find('/') + 1)) << r;
		EXPECT_EQ(Field(r, "outside"), 0) << r;
		EXPECT_EQ(Field(r, "found"), Field(r, "of")) << r;
		EXPECT_EQ(Field(r, "of"), 5) << r;
		EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
		if (navigate) {
			// The buttons' own colour (0.2, 0.2, 0.3) and their hover colour (0.3, 0.3, 0.5); the cursor
			// is drawn on the bare desktop outside navigation and not within it.
			ASSERT_EQ(run.awaited.size(), 4u) << run.out;
			for (const std::string &line : run.awaited) {
				EXPECT_NE(line.find(": yes"), std::string::npos) << line << "\n" << run.out;
			}
			const std::vector<std::string> lines = SplitLines(run.navigation);
			ASSERT_EQ(lines.size(), 4u) << run.navigation << run.out;
			const char *const expected[4][2] = {{"plain", "plain"}, {"lit", "plain"}, {"plain", "lit"}, {"plain", "plain"}};
			const bool cursor[4] = {true, false, false, true};
			for (int i = 0; i < 4; i++) {
				EXPECT_EQ(ButtonLook(lines[i], "start"), expected[i][0]) << NAV_STEPS[i] << ": " << lines[i];
				EXPECT_EQ(ButtonLook(lines[i], "quit"), expected[i][1]) << NAV_STEPS[i] << ": " << lines[i];
				EXPECT_EQ(Field(lines[i], "stray") > 0, cursor[i]) << NAV_STEPS[i] << ": " << lines[i];
			}
			EXPECT_NE(run.out.find("testGui event returned: 'demo_quit'"), std::string::npos) << run.out;
		}
	}
}

// A map loaded twice under the menu keeps it: parsed once, and on screen after the second load as
// before the first.
TEST(GuiScreenProcessTest, TheMenuIsKeptAcrossTwoMapLoads) {
	ScopedTempDir dir("gui-keep");
	guiScreenRun_t run;
	// Each load ends in a fade from the loading screen that lasts a second of game tics, and a busy
	// machine hands tics out slower than the menu's clock runs: the title's time line can be done
	// while the fade still dims the screen. Without the fade the dumps show the menu alone.
	RunMenu(run, dir, 640, 480, false, "map demo\nmap demo\n!awaitnext GUI: onTime window=title time=1000\n",
		" +set developer 1 +set com_wipeSeconds 0");
	EXPECT_EQ(run.exitCode, 0) << run.out;
	const std::string &r = run.report;
	const long compared = Field(r, "compared");
	ASSERT_GT(compared, 640 * 480 / 2) << r;
	EXPECT_GE(Field(r, "matched") * 100, compared * 99) << r;
	EXPECT_GT(Field(r, "title"), 20) << r;
	EXPECT_EQ(Field(r, "outside"), 0) << r;
	EXPECT_EQ(Field(r, "found"), Field(r, "of")) << r;
	// The session's own demo menu and the test GUI's copy of it are parsed before the maps load;
	// neither is parsed again by a load.
	size_t parses = 0;
	size_t parsesAfterLoad = 0;
	size_t loads = 0;
	for (const std::string &line : SplitLines(run.out)) {
		const bool parse = line == "GUI: parsed guis/demo_menu.gui";
		parses += parse ? 1 : 0;
		parsesAfterLoad += parse && loads > 0 ? 1 : 0;
		loads += line.rfind("Map: ", 0) == 0 ? 1 : 0;
	}
	EXPECT_EQ(loads, 2u) << run.out;
	EXPECT_GE(parses, 1u) << run.out;
	EXPECT_EQ(parsesAfterLoad, 0u) << run.out;
	EXPECT_EQ(run.out.find("reloading guis/demo_menu.gui"), std::string::npos) << run.out;
}

namespace {

// "KEY=R,G,B" of the line starting with start, or empty.
std::string Colour(const std::string &report, const std::string &start, const std::string &key) {
	const size_t line = report.find(start);
	if (line == std::string::npos) {
		return "";
	}
	const size_t at = report.find(key + "=", line);
	const size_t end = report.find_first_of(" \n", at);
	return at == std::string::npos ? "" : report.substr(at + key.size() + 1, end - at - key.size() - 1);
}

bool Near(const std::string &a, const std::string &b, int tolerance) {
	int x[3], y[3];
	if (std::sscanf(a.c_str(), "%d,%d,%d", &x[0], &x[1], &x[2]) != 3 ||
		std::sscanf(b.c_str(), "%d,%d,%d", &y[0], &y[1], &y[2]) != 3) {
		return false;
	}
	for (int i = 0; i < 3; i++) {
		if (std::abs(x[i] - y[i]) > tolerance) {
			return false;
		}
	}
	return true;
}

} // namespace

// The pointer moved by XTest brings the menu's cursor from its corner onto "Start": the button
// lights; a click returns its command and flashes it back to its hover colour as the transition
// model says, and ESCAPE closes the menu, after which a click returns nothing.
TEST(GuiScreenProcessTest, APlayerPointsAtStartAndClicksIt) {
	ScopedTempDir dir("gui-play");
	const std::string hover = dir.Path() + "/hover.xwd", press1 = dir.Path() + "/press1.xwd",
					  press2 = dir.Path() + "/press2.xwd", after = dir.Path() + "/after.xwd";
	// btn_start is 240, 200, 160, 32, and on a 640 x 480 window one unit is one pixel. The first
	// motion SDL reports into a window carries no usable delta: the pointer enters at the far corner
	// and moves to the near one, which clamps the cursor at (0, 0), and from there to the button's
	// centre. After a move, a key or a click the steps wait for four frames presented: the one
	// drawing when the input came, the one that takes it, and two more for what it changed to be
	// drawn; once the client has said it took the input, two. The sleeps left are the spans the
	// press's transition is watched for.
	const std::string steps = "wait GUI: onTime window=title time=1000\n"
							  "warp 639 479\n"
							  "frames 4\n"
							  "move -639 -479\n"
							  "frames 4\n"
							  "move 320 216\n"
							  "wait caller=btn_start\n"
							  "frames 2\n"
							  "xwd " + hover + "\n"
							  "click 1\n"
							  "wait testGui event returned: 'demo_start'\n"
							  "sleep 0.05\n"
							  "xwd " + press1 + "\n"
							  "sleep 0.3\n"
							  "xwd " + press2 + "\n"
							  "key Escape\n"
							  "frames 4\n"
							  "xwd " + after + "\n"
							  "click 1\n"
							  "frames 4\n"
							  "key grave\n"
							  "type quit\n"
							  "key Return\n"
							  "exit 20\n";
	const CommandResult run = RunCommand(XTestClientCommand(dir, steps, appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
		"+set net_port " + std::to_string(FreeUdpPort()) +
		" +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
		" +set ui_aspectCorrection 1 +set gui_debugScript 3 +testGUI guis/demo_menu.gui"));
	EXPECT_EQ(run.out.find("timeout"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("exit: 0\n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("out:GUI: cmd \"demo_start\" (caller=btn_start gui=guis/demo_menu.gui)\n"), std::string::npos)
		<< run.out;
	// One answer: the click after ESCAPE reached no menu.
	const size_t first = run.out.find("out:testGui event returned: 'demo_start'\n");
	ASSERT_NE(first, std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("out:testGui event returned", first + 1), std::string::npos) << run.out;

	// The milliseconds from the click to each press dump, as the driver measured them.
	// A step's number is its line's in the script.
	const auto stepOf = [&](const std::string &line) {
		const size_t at = steps.find(line + "\n");
		return at == std::string::npos ? -1 : static_cast<int>(std::count(steps.begin(), steps.begin() + long(at), '\n'));
	};
	std::string ms[2];
	for (int i = 0; i < 2; i++) {
		const std::string step = "step " + std::to_string(stepOf("xwd " + (i == 0 ? press1 : press2))) + ": ok +";
		const size_t at = run.out.find(step);
		ASSERT_NE(at, std::string::npos) << run.out;
		ms[i] = run.out.substr(at + step.size(), run.out.find('\n', at) - at - step.size());
	}
	const CommandResult check = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_screen.py",
		{"play", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui", hover, press1, ms[0],
			press2, ms[1], after});
	ASSERT_EQ(check.status, 0) << check.out;
	const std::string &r = check.out;
	EXPECT_TRUE(Near(Colour(r, "hover", "start"), Colour(r, "hover", "expected"), 2)) << r;
	EXPECT_TRUE(Near(Colour(r, "hover", "quit"), Colour(r, "hover", "normal"), 2)) << r;
	// Each press dump shows the transition's colour of a moment between the click and the dump,
	// the second one further on.
	long from[2];
	for (int i = 0; i < 2; i++) {
		const size_t line = r.find("press " + ms[i] + " ");
		ASSERT_NE(line, std::string::npos) << r;
		EXPECT_GT(Field(r.substr(line), "within"), 0) << r;
		from[i] = Field(r.substr(line), "from");
	}
	EXPECT_GT(from[1], from[0]) << r;
	EXPECT_FALSE(Near(Colour(r, "after", "start"), Colour(r, "hover", "expected"), 8)) << r;
	EXPECT_FALSE(Near(Colour(r, "after", "start"), Colour(r, "hover", "normal"), 8)) << r;
}

namespace {

// A test GUI that is not a menu is freed by a level load with the level's other GUIs: the load
// closes it first, so the frames after it (the map command returns once the map is loaded, and
// forty-five frames are drawn before the listing) draw nothing freed (the sanitizer build sees a
// freed read) and the game view shows.
TEST(GuiScreenProcessTest, AMapLoadClosesATestGuiThatIsNotAMenu) {
	ScopedTempDir dir("gui-test-load");
	const CommandResult run = RunCommand(
		"env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_COMMANDS=" +
		ShellQuote("listGuis\nmap demo\nwait 45\nlistGuis\n") + " timeout 900 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
		ShellQuote("Performance preset check: recorded version") + " " + ShellQuote(appsPath + "/velmor-client") +
		" +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
		" +set net_port " + std::to_string(FreeUdpPort()) +
		" +set r_fullscreen 0 +set r_windowWidth 320 +set r_windowHeight 240 +set r_renderApi gl"
		" +testGUI guis/mphud.gui 2>&1");
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Map: demo"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("AddressSanitizer"), std::string::npos) << run.out;
	// Listed before the load, gone after it (the map's own HUD is another GUI).
	const size_t load = run.out.find("Map: demo");
	const size_t before = run.out.find("guis/mphud.gui");
	EXPECT_LT(before, load) << run.out;
	EXPECT_EQ(run.out.find("guis/mphud.gui", load), std::string::npos) << run.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

