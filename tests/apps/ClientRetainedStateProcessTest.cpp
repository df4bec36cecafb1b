// A retained page's state on the real velmor-client's screen, in one client start on an Xvfb of its
// own: the demo menu page's volume bar follows "ui.volume". As the page opens, its fill is 120 dp of
// its 240 dp track and its label reads "0.50"; real keys move the focus down to "Louder", whose
// Enter makes them 180 dp and "0.75" within ten frames; Right and Enter on "Quieter" make them 60 dp
// and "0.25" and grey "Quieter" out, and Enter on it then changes nothing. A state file then sets
// the volume to 0.1 (24 dp, "0.10"), and one holding a value out of range is refused with its line
// and column and changes nothing. The boxes are Chromium's and the label FreeType's glyphs
// (volume_check.py); the state is read back at the console. Then the page's presentation aliases
// are read and written at the console: "menu::highlight" prints its 17-digit text, "menu::visible"
// 0 leaves the page's background where the panel was and 1 brings it back, and a vector4 written
// as "1 2" prints the parser's refusal and changes nothing (presentation_check.py). Last, with the
// note blinking, Enter on "Mute" empties the fill, writes the grey highlight and stops the blink at
// full opacity; Enter again brings back 120 dp and the blink; Enter on "Apply" raises its action,
// which the host prints with the volume (mute_check.py). The highlight is read back at the console:
// no node of the page draws a presentation variable. Then Mute stops the blink, "Louder" changes the
// volume, "ui_retainedCheckpoint save" keeps the page, "Quieter" changes it again and
// "ui_retainedCheckpoint restore" brings back the saved screen within 1/255 everywhere; last, Enter
// on "Bad skin", whose event writes a climbing skin for the page's model preview, is refused whole
// with the resolver's reason in the log and leaves the screen as it was (checkpoint_check.py).

#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char *const MENU_PAGE = "guis/demo/menu_page.rui";
const char *const QUIET = "guis/test/retained/state/volume_quiet.json";
const char *const BAD = "guis/test/retained/state/volume_bad.json";
const char *const UNSAFE_SKIN = "Model assets must be bounded relative VFS names; the root has no attachment joint";

// Typed at the console, which is then closed again so the dump shows only the page.
std::string Console(const std::string &command, const std::string &until) {
	return "key grave\ntype " + command + "\nkey Return\nwait " + until + "\nkey grave\n";
}

// The bottom right corner (16 x 7 px, clear of the label) of a volume button at dp ratio 1: the
// volume sits at (488, 512), its buttons 152 x 40 dp at (0, 28) and (168, 28) inside it.
std::string Shows(const std::string &dir, const std::string &name, int left, const char *colour) {
	const int right = left + 152;
	const int bottom = 512 + 28 + 40;
	return "shows " + dir + "/" + name + " " + colour + " " + std::to_string(right - 20) + " " +
	       std::to_string(bottom - 10) + " " + std::to_string(right - 4) + " " + std::to_string(bottom - 3) + "\n";
}

// The same corner of a button of the volume's second row, at (0, 76) and (168, 76) inside it.
std::string ShowsBelow(const std::string &dir, const std::string &name, int left, const char *colour) {
	const int right = left + 152;
	const int bottom = 512 + 76 + 40;
	return "shows " + dir + "/" + name + " " + colour + " " + std::to_string(right - 20) + " " +
	       std::to_string(bottom - 10) + " " + std::to_string(right - 4) + " " + std::to_string(bottom - 3) + "\n";
}

// Part of the volume track (at (488, 512), 240 x 12 dp) that the fill covers (or no longer covers)
// at this volume: 16 x 6 px just inside (or outside) the fill's right end. A Return's effect is
// waited for on screen before the console opens, as the console takes the keys of a frame it
// opens in.
std::string ShowsFill(const std::string &dir, const std::string &name, double volume, bool filled) {
	const int end = 488 + static_cast<int>(240.0 * volume);
	const int left = filled ? end - 20 : end + 4;
	return "shows " + dir + "/" + name + (filled ? " 140 191 242 " : " 46 51 61 ") + std::to_string(left) +
	       " 515 " + std::to_string(left + 16) + " 521\n";
}

const int LOUDER = 488;
const int QUIETER = 488 + 168;
// The focus colour (0.34, 0.36, 0.4) and the disabled one (0.08, 0.1, 0.14), 0..255.
const char *const FOCUS = "87 92 102";
const char *const DISABLED = "20 26 36";

// The page's presentation aliases at the console: a variable read in its exact text form, the
// panel hidden and shown again, and a refused write that changes nothing on screen.
std::string PresentationSteps(const std::string &dir) {
	return "frames 30\ndump " + dir + "/pshown.xwd\n" +
	       Console("ui_retainedValue menu::highlight",
	               "Retained UI value menu::highlight: 1 0.80000000000000004 0.20000000000000001 1") +
	       Console("ui_retainedValue menu::visible 0", "Retained UI value menu::visible: 0") + "frames 30\ndump " +
	       dir + "/phidden.xwd\n" + Console("ui_retainedValue menu::visible 1", "Retained UI value menu::visible: 1") +
	       "frames 30\ndump " + dir + "/preshown.xwd\n" +
	       Console("ui_retainedValue menu::title 1 2",
	               "retained UI: Expected a finite presentation number within +/-1e12") +
	       "frames 30\ndump " + dir + "/prefused.xwd\n";
}

// The focus was lost where "Quieter" turned disabled at the volume's low end, and Tab goes on from
// there in document order to "Mute". The dumps after each press are a
// player's looks apart, so a running blink shows in them and a stopped one does not.
std::string MuteSteps(const std::string &dir) {
	return Console("ui_retainedPlay blink", "Retained UI timeline played: blink") + "frames 2\ndump " +
	       dir + "/blink0a.xwd\nsleep 0.25\ndump " + dir + "/blink0b.xwd\nsleep 0.2\ndump " + dir + "/blink0c.xwd\n" +
	       "key Tab\n" + ShowsBelow(dir, "mutefocus.xwd", LOUDER, FOCUS) + "key Return\nframes 10\ndump " + dir +
	       "/mute0.xwd\nsleep 0.15\ndump " + dir + "/mute1.xwd\nsleep 0.15\ndump " + dir + "/mute2.xwd\n" +
	       Console("ui_retainedValue menu::highlight",
	               "Retained UI value menu::highlight: 0.40000000000000002 0.40000000000000002 0.40000000000000002 1") +
	       Console("ui_retainedStateValue ui.volume", "Retained UI state ui.volume: 0") + "key Return\nframes 10\ndump " +
	       dir + "/restored.xwd\nsleep 0.25\ndump " + dir + "/blink1.xwd\nsleep 0.25\ndump " + dir + "/blink2.xwd\n" +
	       Console("ui_retainedStateValue ui.volume", "Retained UI state ui.volume: 0.5") + "key Right\n" +
	       ShowsBelow(dir, "applyfocus.xwd", QUIETER, FOCUS) +
	       "key Return\nwait Retained UI action: session.menu command=apply volume=0.5\n";
}

// The bottom right corner (16 x 7 px) of "Bad skin", 152 x 40 dp at (824, 588), right of "Apply".
std::string ShowsSkin(const std::string &dir, const std::string &name, const char *colour) {
	return "shows " + dir + "/" + name + " " + colour + " 956 618 972 625\n";
}

// From "Apply", with the blink running: "Mute" stops it, "Louder" sets 0.75 and the page is saved;
// "Quieter" sets 0.25 (and greys itself out) and the checkpoint comes back, focus on "Louder" again.
// Each dump waits for the focused button's settled colour, and the console for its own frames.
std::string CheckpointSteps(const std::string &dir) {
	return "key Left\n" + ShowsBelow(dir, "ck-mute.xwd", LOUDER, FOCUS) + "key Return\n" +
	       ShowsFill(dir, "ck-muted.xwd", 0.0, false) +
	       Console("ui_retainedStateValue ui.volume", "Retained UI state ui.volume: 0") + "key Up\n" +
	       Shows(dir, "ck-louder.xwd", LOUDER, FOCUS) + "key Return\n" + ShowsFill(dir, "ck-raised.xwd", 0.75, true) +
	       Console("ui_retainedStateValue ui.volume", "Retained UI state ui.volume: 0.75") +
	       Console("ui_retainedCheckpoint save", "Retained UI checkpoint saved:") + "frames 30\n" +
	       Shows(dir, "ck-saved.xwd", LOUDER, FOCUS) + "key Right\n" + Shows(dir, "ck-quieter.xwd", QUIETER, FOCUS) +
	       "key Return\n" + Shows(dir, "ck-changed.xwd", QUIETER, DISABLED) +
	       Console("ui_retainedStateValue ui.volume", "Retained UI state ui.volume: 0.25") +
	       Console("ui_retainedCheckpoint restore", "Retained UI checkpoint restored") + "frames 30\n" +
	       Shows(dir, "ck-restored.xwd", LOUDER, FOCUS) +
	       Console("ui_retainedStateValue ui.volume", "Retained UI state ui.volume: 0.75") + "key Down\n" +
	       ShowsBelow(dir, "skin-mute.xwd", LOUDER, FOCUS) + "key Right\n" +
	       ShowsBelow(dir, "skin-apply.xwd", QUIETER, FOCUS) + "key Down\nframes 30\n" +
	       ShowsSkin(dir, "skin-before.xwd", FOCUS) + "key Return\nwait Retained UI event 'skin.bad' failed: \nframes 30\n" +
	       ShowsSkin(dir, "skin-after.xwd", FOCUS);
}

std::string Steps(const std::string &dir) {
	// The start-up splash draws over every GUI until the main menu replaces it. With the focus
	// nowhere, Down first focuses "Resume", then goes down the panel to "Quit" and on to "Louder",
	// the nearest control below it.
	return "wait Retained UI application opened: " + std::string(MENU_PAGE) +
	       "\nwait GUI: redraw gui=guis/mainmenu.gui\nframes 30\ndump " + dir + "/v050.xwd\n" +
	       Console("ui_retainedStateValue ui.volume", "Retained UI state ui.volume: 0.5") +
	       // Each tap's focus cue before the next: a loaded X server can stamp two taps of one key
	       // alike however many frames lie between them, and SDL then takes them for one key held.
	       "key Down\nwait Retained UI cue: focus button.resume\nkey Down\nwait Retained UI cue: focus button.settings\n"
	       "key Down\nwait Retained UI cue: focus button.credits\nkey Down\nwait Retained UI cue: focus button.quit\n"
	       "key Down\n" + Shows(dir, "focused.xwd", LOUDER, FOCUS) +
	       "key Return\nframes 10\ndump " + dir + "/v075.xwd\n" + Shows(dir, "louder.xwd", LOUDER, FOCUS) +
	       Console("ui_retainedStateValue ui.volume", "Retained UI state ui.volume: 0.75") + "key Right\n" +
	       Shows(dir, "quieter.xwd", QUIETER, FOCUS) + "key Return\nframes 10\ndump " + dir + "/v025.xwd\n" +
	       Shows(dir, "disabled.xwd", QUIETER, DISABLED) + "key Return\nframes 10\ndump " + dir + "/again.xwd\n" +
	       Console("ui_retainedStateValue ui.volume", "Retained UI state ui.volume: 0.25") +
	       // A state file sets the volume; a refused one changes nothing.
	       Console("ui_retainedData " + std::string(QUIET), "Retained UI data: " + std::string(QUIET) + " revision=") +
	       "frames 10\ndump " + dir + "/v010.xwd\n" +
	       Console("ui_retainedData " + std::string(BAD), "retained UI: state " + std::string(BAD) + ":1:15") +
	       "frames 10\ndump " + dir + "/bad.xwd\n" + PresentationSteps(dir) + MuteSteps(dir) + CheckpointSteps(dir) + "key grave\ntype quit\nkey Return\nexit 30\n";
}

TEST(ClientRetainedStateProcessTest, TheVolumeBarFollowsItsButtons) {
	ScopedTempDir dir("retained-state");
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 720 +set r_renderApi gl +set gui_debugScript 5"
	        // Without a sound output the focus cues are logged, and the steps wait for them.
	        " +set s_noSound 1 +ui_retainedOpen " + MENU_PAGE));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	EXPECT_EQ(run.out.find(std::string(MENU_PAGE) + ":"), std::string::npos) << run.out;
	EXPECT_TRUE(std::regex_search(run.out, std::regex("Retained UI data: " + std::string(QUIET) + " revision=[0-9]+ keys=1\n")))
	    << run.out;
	EXPECT_NE(run.out.find("retained UI: state " + std::string(BAD) + ":1:15 /ui.volume: Invalid state ID/type/value"),
	          std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find("Retained UI data: " + std::string(BAD)), std::string::npos) << run.out;
	const CommandResult check =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/volume_check.py", {dir.Path()});
	std::printf("%s", check.out.c_str());
	EXPECT_EQ(check.status, 0) << check.out << driver;
	const CommandResult presentation =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/presentation_check.py", {dir.Path()});
	std::printf("%s", presentation.out.c_str());
	EXPECT_EQ(presentation.status, 0) << presentation.out << driver;
	const CommandResult mute = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/mute_check.py", {dir.Path()});
	std::printf("%s", mute.out.c_str());
	EXPECT_EQ(mute.status, 0) << mute.out << driver;
	EXPECT_NE(run.out.find("Retained UI event 'skin.bad' failed: Event 'skin.bad': " + std::string(UNSAFE_SKIN)), std::string::npos)
	    << run.out;
	const CommandResult checkpoint =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/checkpoint_check.py", {dir.Path()});
	std::printf("%s", checkpoint.out.c_str());
	EXPECT_EQ(checkpoint.status, 0) << checkpoint.out << driver;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
