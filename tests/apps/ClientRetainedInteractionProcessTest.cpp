// A retained page's control interaction on the real velmor-client's screen, in one client start on
// an Xvfb of its own, driven through XTest: the looks a control takes from the focus, the pointer and
// its eligibility. On the demo menu page, Down puts "Resume" in its focus colour; the pointer brought
// onto "Settings" lights it in its hover colour and, the pointer now being the presentation, shows
// "Resume" in its default colour; with the pointer moved off, Down shows "Settings" focused.
// Then the page's "Help" button, under a group hidden until the page's intro has played: while a
// copy of the page whose intro is slowed a thousandfold plays it, Down from "Mute" above it keeps
// the focus there; once the page's own intro has ended, as the screen shows, Down focuses "Help".
// Each look is read inside the button's box, clear of its label, within 1/255 of its timeline's end
// colour (the panel's buttons through the panel's opacity 0.85 over the page).
// Then the grid page: the nine grid buttons' boxes as "ui_retainedState" prints them, and after
// Right, Down, Left, Tab and Shift+Tab from "B1" a dump each, which grid_check.py compares with
// what navigation_reference.py predicts from those boxes; Left on "self", whose "left" link names
// itself, keeps the focus; Down held on the list's first row walks it with repeats and the focused
// row stays inside the list; "ui_retainedEnabled B5 0" greys "B5" and Down from "B2" skips it; a
// pointer press on "B2" released over "B3" prints no action line, a click on "B3" prints one.
// Then the demo widgets page's confirm modal and the one nested in it: the focus stays inside the
// innermost open one, and each Escape closes only that one, the focus back where it opened it.
// Then the same page's toggle and slider, which take the focus and propose values once the state's
// readbacks reach them, their labels following each written value.
// Then the same page's twenty-option choice by keys: its popup opens, pages, chooses, and closes
// choosing nothing, and Right on the closed choice proposes the next value.
// Then its number fields typed by real keys, and a typed draft with both modals open kept by
// "ui_retainedCheckpoint save" and brought back on screen by "ui_retainedCheckpoint restore".
// Then the menu page's Credits list: three wheel notches over it scroll its rows by three line steps
// through its authored scroll bar, and the focus that leaves the list comes back to its row.
// Last reduced motion turned on from the console: the blinking note settles at once, and a played
// intro shows its end in the next frame.

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// 0..255 on screen. The panel's buttons: 0.85 of the colour over the page (0.05, 0.06, 0.08).
const char *const PANEL_FOCUS = "76 80 90";   // (0.34, 0.36, 0.4)
const char *const PANEL_HOVER = "63 67 77";   // (0.28, 0.3, 0.34)
const char *const PANEL_DEFAULT = "41 46 55"; // (0.18, 0.2, 0.24)
// "Help" lies on the page itself.
const char *const FOCUS = "87 92 102";
const char *const DEFAULT = "46 51 61";
const char *const PAGE = "13 15 20";

// Typed at the console, which is then closed again so the dump shows only the page; opening a
// page closes it itself.
std::string Console(const std::string &command, const std::string &until, bool opens = false) {
	return "key grave\ntype " + command + "\nkey Return\nwait " + until + "\n" + (opens ? "" : "key grave\n");
}

// Until the bottom right corner of a box (16 x 7 px, clear of its label) shows the colour.
std::string Shows(const std::string &dir, const std::string &name, int left, int top, int width, int height,
                  const char *colour) {
	const int right = left + width;
	const int bottom = top + height;
	return "shows " + dir + "/" + name + " " + colour + " " + std::to_string(right - 20) + " " +
	       std::to_string(bottom - 10) + " " + std::to_string(right - 4) + " " + std::to_string(bottom - 3) + "\n";
}

// The panel's buttons at dp ratio 1 in a 1280 x 720 window: 320 x 56 dp from (480, 224), 68 apart.
std::string ShowsButton(const std::string &dir, const std::string &name, int row, const char *colour) {
	return Shows(dir, name, 480, 224 + 68 * row, 320, 56, colour);
}

// "Louder": 152 x 40 dp at (488, 540), below the panel.
std::string ShowsLouder(const std::string &dir, const std::string &name, const char *colour) {
	return Shows(dir, name, 488, 540, 152, 40, colour);
}

// "Mute": 152 x 40 dp at (488, 588), below "Louder".
std::string ShowsMute(const std::string &dir, const std::string &name, const char *colour) {
	return Shows(dir, name, 488, 588, 152, 40, colour);
}

// "Help": 160 x 40 dp at (560, 640), below the volume group.
std::string ShowsHelp(const std::string &dir, const std::string &name, const char *colour) {
	return Shows(dir, name, 560, 640, 160, 40, colour);
}

std::string ReadMenuPage() {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui", std::ios::binary);
	std::stringstream read;
	read << in.rdbuf();
	return read.str();
}

// The demo page with its intro a thousand times slower: however loaded the machine, the steps
// after playing it run while "Help" is still hidden.
std::string SlowIntroPage() {
	std::string page = ReadMenuPage();
	size_t at = page.find("\"id\": \"intro\"");
	for (const char *field : {"\"durationMs\": 300", "\"atMs\": 300", "\"atMs\": 300"}) {
		at = at == std::string::npos ? at : page.find(field, at);
		if (at == std::string::npos) {
			return {};
		}
		at += std::string(field).size();
		page.insert(at, "000");
	}
	return page;
}

// The pointer homed at the window's top left: the first motion SDL reports carries no usable
// delta and the engine's cursor follows relative motion, so it is moved from a known corner.
std::string HomePointer() {
	return "frames 2\nwarp 1279 719\nframes 2\nmove -1279 -719\nframes 2\n";
}

std::string FeedbackSteps(const std::string &dir) {
	return "key Down\n" + ShowsButton(dir, "resume-focus.xwd", 0, PANEL_FOCUS) + HomePointer() +
	       "move 640 320\n" + ShowsButton(dir, "settings-hover.xwd", 1, PANEL_HOVER) +
	       ShowsButton(dir, "resume-presented.xwd", 0, PANEL_DEFAULT) + "move 400 0\nframes 5\nkey Down\n" +
	       ShowsButton(dir, "settings-focus.xwd", 1, PANEL_FOCUS) +
	       ShowsButton(dir, "resume-left.xwd", 0, PANEL_DEFAULT);
}

// From nothing focused, Down goes down the panel to "Quit", on to "Louder" below it, to "Mute" below
// that, and from there to "Help" once it can take the focus. Each tap's focus cue is waited for
// before the next tap (the panel is still sliding in on the slowed page): a loaded X server can
// stamp two taps of one key alike however many frames lie between them, and SDL then takes them
// for one key held.
std::string HelpSteps(const std::string &dir) {
	std::string toMute;
	for (const char *button : {"button.resume", "button.settings", "button.credits", "button.quit"}) {
		toMute += "key Down\nwait Retained UI cue: focus " + std::string(button) + "\n";
	}
	toMute += "key Down\n" + ShowsLouder(dir, "louder-focus.xwd", FOCUS) + "key Down\n";
	return Console("ui_retainedOpen guis/test/slow.rui", "Retained UI application opened: guis/test/slow.rui", true) +
	       Console("ui_retainedPlay intro", "Retained UI timeline played: intro") + "frames 10\n" +
	       ShowsHelp(dir, "help-hidden.xwd", PAGE) + toMute + ShowsMute(dir, "mute-focus.xwd", FOCUS) +
	       "key Down\n" + ShowsMute(dir, "help-passed.xwd", FOCUS) + ShowsHelp(dir, "help-still-hidden.xwd", PAGE) +
	       Console("ui_retainedOpen " + std::string(MENU_PAGE), "Retained UI application opened: " + std::string(MENU_PAGE),
	               true) +
	       Console("ui_retainedPlay intro", "Retained UI timeline played: intro") +
	       ShowsHelp(dir, "help-shown.xwd", DEFAULT) + toMute + ShowsMute(dir, "mute-again.xwd", FOCUS) +
	       "key Down\n" + ShowsHelp(dir, "help-focus.xwd", FOCUS) + ShowsMute(dir, "mute-left.xwd", DEFAULT);
}

const char *const GRID_PAGE = "guis/test/retained/grid_page.rui";
// The grid page's looks, on its own background (0.05, 0.06, 0.08).
const char *const GRID_FOCUS = "87 92 102";   // (0.34, 0.36, 0.4)
const char *const GRID_HOVER = "71 77 87";    // (0.28, 0.3, 0.34)
const char *const GRID_PRESSED = "128 82 51"; // (0.5, 0.32, 0.2)
const char *const GRID_GREY = "77 77 77";     // (0.3, 0.3, 0.3)

// Commands typed at one opening of the console, each waited for by a line it prints; a command
// that prints nothing on success is followed by one that does.
std::string ConsoleLines(const std::vector<std::pair<std::string, std::string>> &commands) {
	std::string steps = "key grave\n";
	for (const auto &[command, until] : commands) {
		steps += "type " + command + "\nkey Return\n" + (until.empty() ? "" : "wait " + until + "\n");
	}
	return steps + "key grave\nframes 5\n";
}

// A key, its focus cue, and a dump of the look it left.
std::string Moved(const std::string &key, const std::string &dir, const std::string &name) {
	return key + "\nwait Retained UI cue: focus \nframes 3\ndump " + dir + "/" + name + "\n";
}

std::string GridSteps(const std::string &dir) {
	std::vector<std::pair<std::string, std::string>> bounds = {{"ui_retainedFocus B1", ""}};
	for (int n = 1; n <= 9; n++) {
		const std::string button = "B" + std::to_string(n);
		bounds.push_back({"ui_retainedState " + button, "Retained UI control: " + button + " state="});
	}
	bounds.push_back({"ui_retainedState self", "Retained UI control: self state="});
	std::string steps =
	    Console("ui_retainedOpen " + std::string(GRID_PAGE), "Retained UI application opened: " + std::string(GRID_PAGE),
	            true) +
	    ConsoleLines(bounds) + Moved("key Right", dir, "nav-0.xwd") + Moved("key Down", dir, "nav-1.xwd") +
	    Moved("key Left", dir, "nav-2.xwd") + Moved("key Tab", dir, "nav-3.xwd") +
	    Moved("chord Shift_L Tab", dir, "nav-4.xwd");
	// "self" keeps the focus: nothing changes to wait for, so frames pass before the dump.
	steps += ConsoleLines({{"ui_retainedFocus self", ""}, {"ui_retainedState self", "focus=self bounds"}}) +
	         Shows(dir, "self-focus.xwd", 640, 80, 120, 56, GRID_FOCUS) + "key Left\nframes 10\ndump " + dir +
	         "/self-left.xwd\n" +
	         ConsoleLines({{"ui_retainedState self", "Retained UI control: self state=focus focus=self bounds"}});
	// Down held on the list's first row until its repeats reach the fourth: the client's clock times
	// the repeats, so the key is released on what the client printed, never after a span of time.
	steps += ConsoleLines({{"ui_retainedFocus row.1", ""}, {"ui_retainedState row.1", "focus=row.1 bounds"}}) +
	         Shows(dir, "row-focus.xwd", 880, 400, 240, 40, GRID_FOCUS) +
	         "press Down\nwait Retained UI cue: focus row.4\nrelease Down\nframes 5\ndump " + dir + "/list-held.xwd\n" +
	         ConsoleLines({{"ui_retainedState row.1", "Retained UI control: row.1 state="}});
	// "B5" disabled: grey, and Down from "B2" passes it.
	steps += ConsoleLines({{"ui_retainedEnabled B5 0", ""},
	                       {"ui_retainedFocus B2", ""},
	                       {"ui_retainedState B5", "Retained UI control: B5 state=disabled focus=B2"}}) +
	         Shows(dir, "b5-grey.xwd", 304, 176, 120, 56, GRID_GREY) + Moved("key Down", dir, "disabled-down.xwd");
	// The pointer: pressed on "B2" (its centre at 300, 108), released over "B3" 160 px right; then a
	// click on "B3".
	steps += HomePointer() + "move 300 108\n" + Shows(dir, "b2-hover.xwd", 240, 80, 120, 56, GRID_HOVER) +
	         "buttonpress 1\n" + Shows(dir, "b2-pressed.xwd", 240, 80, 120, 56, GRID_PRESSED) + "move 160 0\n" +
	         Shows(dir, "b3-hover.xwd", 400, 80, 120, 56, GRID_HOVER) + "buttonrelease 1\nframes 5\n" +
	         "click 1\nwait Retained UI action: grid.press\nframes 5\n";
	return steps;
}

// The demo widgets page's nested confirm modals by real keys (its buttons at dp ratio 1, 200 x 40 dp):
// Shift+Tab from nothing focuses the last control, the opener at (420, 24); Enter opens the outer
// modal with its "OK" at (680, 34) focused; Down goes to "More" at (680, 84) and, nothing below it
// in the scope, stays there; Tab wraps to "OK" within the scope and Down goes back to "More"; Enter
// opens the inner modal with its "OK" at (700, 154) focused; Escape closes the inner one only, the
// focus back on "More", and a second Escape closes the outer one, the focus back on the opener.
const char *const WIDGETS_PAGE = "guis/demo/widgets.rui";
const char *const WIDGET_FOCUS = "204 153 51"; // (0.8, 0.6, 0.2)
const char *const WIDGET_REST = "51 102 153";  // (0.2, 0.4, 0.6)

std::string ModalSteps(const std::string &dir) {
	const auto opener = [&dir](const std::string &name, const char *colour) {
		return Shows(dir, name, 420, 24, 200, 40, colour);
	};
	const auto outerOk = [&dir](const std::string &name, const char *colour) {
		return Shows(dir, name, 680, 34, 200, 40, colour);
	};
	const auto more = [&dir](const std::string &name, const char *colour) {
		return Shows(dir, name, 680, 84, 200, 40, colour);
	};
	return Console("ui_retainedOpen " + std::string(WIDGETS_PAGE),
	               "Retained UI application opened: " + std::string(WIDGETS_PAGE), true) +
	       "frames 10\npressthen Shift_L Tab\nrelease Shift_L\nwait Retained UI cue: focus confirm.open\n" +
	       opener("opener-focus.xwd", WIDGET_FOCUS) + "key Return\n" + outerOk("outer-open.xwd", WIDGET_FOCUS) +
	       opener("opener-left.xwd", WIDGET_REST) + "key Down\n" + more("outer-down.xwd", WIDGET_FOCUS) +
	       outerOk("outer-ok-left.xwd", WIDGET_REST) + "key Down\nframes 5\n" +
	       more("outer-down-stays.xwd", WIDGET_FOCUS) + "key Tab\n" + outerOk("outer-tab.xwd", WIDGET_FOCUS) +
	       opener("outer-tab-opener.xwd", WIDGET_REST) + "key Down\n" + more("outer-more.xwd", WIDGET_FOCUS) +
	       "key Return\n" + Shows(dir, "inner-open.xwd", 700, 154, 200, 40, WIDGET_FOCUS) +
	       more("inner-more-left.xwd", WIDGET_REST) + "key Escape\n" + more("inner-closed.xwd", WIDGET_FOCUS) +
	       "key Escape\n" + opener("outer-closed.xwd", WIDGET_FOCUS);
}

// The demo widgets page's value controls, eligible once their readbacks arrive: opened afresh,
// Down focuses the toggle and Down again the slider, each printed focused with its box. Right three
// times on the slider proposes 0.1, 0.2 and 0.3, each written to "ui.level" before the next tap;
// the level's label then reads "0.30". Up goes back to the toggle, and Enter twice proposes true
// and then false, the flag's label showing "On" and then "Off" (widgets_values_check.py).
const char *const WIDGET_ACTION = "Retained UI action: activate document=velmor.demo.widgets node=";

std::string ValueSteps(const std::string &dir) {
	std::string steps =
	    Console("ui_retainedOpen " + std::string(WIDGETS_PAGE), "Retained UI application opened: " + std::string(WIDGETS_PAGE),
	            true) +
	    "frames 10\nkey Down\nwait Retained UI cue: focus toggle\n" +
	    ConsoleLines({{"ui_retainedState toggle", "Retained UI control: toggle state=focus focus=toggle bounds="}}) +
	    "key Down\nwait Retained UI cue: focus slider\n" +
	    ConsoleLines({{"ui_retainedState slider", "Retained UI control: slider state=focus focus=slider bounds="}});
	for (const std::string value : {"0.1", "0.2", "0.3"}) {
		steps += "key Right\nwait " + std::string(WIDGET_ACTION) + "slider action=widgets.volume value=" + value +
		         " serial=\n" +
		         ConsoleLines({{"ui_retainedStateValue ui.level", "Retained UI state ui.level: " + value}});
	}
	steps += "frames 5\ndump " + dir + "/level-030.xwd\nkey Up\nwait Retained UI cue: focus toggle\n";
	for (const auto &[value, name] : {std::pair<std::string, std::string>{"true", "flag-on.xwd"}, {"false", "flag-off.xwd"}}) {
		steps += "key Return\nwait " + std::string(WIDGET_ACTION) + "toggle action=widgets.toggle value=" + value +
		         " serial=\n" +
		         ConsoleLines({{"ui_retainedStateValue ui.flag", "Retained UI state ui.flag: " + value}}) + "dump " +
		         dir + "/" + name + "\n";
	}
	return steps;
}

// The widgets page's twenty-option choice, whose options 1 to 20 hold the values 1 to 20, at 1: Enter
// opens its popup on the current value, the choice still focused; Page Down moves the highlight by
// the popup's eight rows and Down one more, to the tenth option, which Enter chooses (one action, its
// value written); Enter and Escape open and close the popup choosing nothing; Right on the closed
// choice proposes the next option's value.
const char *const RESOLUTION_ACTION =
    "Retained UI action: activate document=velmor.demo.widgets node=resolution action=widgets.resolution value=";

std::string PopupSteps() {
	const std::string focused = "Retained UI control: resolution state=focus focus=resolution bounds=";
	return ConsoleLines({{"ui_retainedFocus resolution", ""}, {"ui_retainedState resolution", focused}}) +
	       "key Return\nframes 5\n" + ConsoleLines({{"ui_retainedState resolution", focused}}) +
	       "key Page_Down\nframes 5\nkey Down\nframes 5\nkey Return\nwait " + RESOLUTION_ACTION + "10 serial=\n" +
	       ConsoleLines({{"ui_retainedStateValue widgets.resolution", "Retained UI state widgets.resolution: 10"}}) +
	       "key Return\nframes 5\nkey Escape\nframes 5\n" +
	       ConsoleLines({{"ui_retainedState resolution", focused}}) + "key Right\nwait " + RESOLUTION_ACTION +
	       "11 serial=\n" +
	       ConsoleLines({{"ui_retainedStateValue widgets.resolution", "Retained UI state widgets.resolution: 11"}});
}

// The widgets page's sensitivity field (0.1..10, two decimals) and name field (16 bytes) edited with
// real keys. Enter begins the edit with the value's text wholly selected, so the first character
// replaces it; Return commits. A committed value becomes the edit's new base, again wholly selected.
// "1.2.3" is refused with its warning and no action; five BackSpaces clear it, "4.5" and "6" are
// typed and Ctrl+Z takes back the "6" alone. A half-typed "4" left by Tab is resumed by Shift+Tab
// and Enter, and the next Return proposes it. The name takes 16 of 20 typed characters, each one
// past the limit refused with the buffer's message.
const char *const COUNT_ACTION =
    "Retained UI action: activate document=velmor.demo.widgets node=number action=widgets.count value=";
const char *const NAME_ACTION =
    "Retained UI action: activate document=velmor.demo.widgets node=name action=widgets.name value=";

std::string NumberSteps() {
	// Typed straight after the Enter that begins an edit, the text waits for the edit; the frames
	// before a commit only let the typed text show. A commit right after the Enter that begins the
	// edit is the keypad's Enter: a loaded X server can stamp two taps of one key alike, and SDL then
	// takes them for one key held, whose repeat begins nothing more.
	std::string steps =
	    ConsoleLines({{"ui_retainedFocus number", ""},
	                  {"ui_retainedState number", "Retained UI control: number state=focus focus=number bounds="}}) +
	    "key Return\ntype 2.5\nframes 10\nkey Return\nwait " + COUNT_ACTION + "2.5 serial=\n" +
	    "type 1.2.3\nframes 10\nkey Return\n" +
	    "wait retained UI: Number text is incomplete, invalid, out of range or composing\n";
	for (int i = 0; i < 5; i++) {
		steps += "key BackSpace\nframes 3\n";
	}
	steps += "type 4.5\ntype 6\nframes 10\nchord Control_L z\nframes 10\nkey Return\nwait " +
	         std::string(COUNT_ACTION) + "4.5 serial=\n" +
	         "frames 10\ntype 4\nframes 10\nkey Tab\nwait Retained UI cue: focus \npressthen Shift_L Tab\n" +
	         "release Shift_L\nwait Retained UI cue: focus number\nkey Return\nkey KP_Enter\n" +
	         "wait " + COUNT_ACTION + "4 serial=\n" +
	         ConsoleLines({{"ui_retainedStateValue ui.sensitivity", "Retained UI state ui.sensitivity: 4"},
	                       {"ui_retainedFocus name", ""},
	                       {"ui_retainedState name", "Retained UI control: name state=focus focus=name bounds="}}) +
	         "key Return\ntype abcdefghijklmnopqrst\nwait retained UI: Replacement exceeds the field limit\n" +
	         "frames 10\nkey Return\nwait " + NAME_ACTION + "\n" +
	         ConsoleLines({{"ui_retainedStateValue ui.name", "Retained UI state ui.name: "}});
	return steps;
}

// A typed draft kept by the checkpoint: "2.5" typed into the sensitivity field (at 4 by then) and
// left uncommitted, the confirm modal and the one nested in it opened, "ui_retainedCheckpoint save"
// and a dump; both modals closed by Escape, the draft dropped (Escape on its resumed edit) and the
// focus taken away by Tab, a dump that must differ; "ui_retainedCheckpoint restore" and a dump within
// 1/255 of the saved one (draft_checkpoint_check.py); then with the modals closed again, Enter
// resumes the field's edit and the keypad's Enter commits 2.5: the draft came back.
std::string DraftSteps(const std::string &dir) {
	const auto opener = [&dir](const std::string &name, const char *colour) {
		return Shows(dir, name, 420, 24, 200, 40, colour);
	};
	const auto more = [&dir](const std::string &name, const char *colour) {
		return Shows(dir, name, 680, 84, 200, 40, colour);
	};
	const auto innerOk = [&dir](const std::string &name, const char *colour) {
		return Shows(dir, name, 700, 154, 200, 40, colour);
	};
	const std::string focusNumber =
	    ConsoleLines({{"ui_retainedFocus number", ""},
	                  {"ui_retainedState number", "Retained UI control: number state=focus focus=number bounds="}});
	const std::string closeBoth = "key Escape\n" + more("draft-inner-closed.xwd", WIDGET_FOCUS) + "key Escape\n" +
	                              opener("draft-outer-closed.xwd", WIDGET_FOCUS);
	return focusNumber + "key Return\ntype 2.5\nframes 10\n" +
	       ConsoleLines({{"ui_retainedFocus confirm.open", ""},
	                     {"ui_retainedState confirm.open", "Retained UI control: confirm.open state=focus"}}) +
	       "key Return\n" + Shows(dir, "draft-outer.xwd", 680, 34, 200, 40, WIDGET_FOCUS) + "key Down\n" +
	       more("draft-more.xwd", WIDGET_FOCUS) + "key Return\n" + innerOk("draft-inner.xwd", WIDGET_FOCUS) +
	       "frames 10\n" + ConsoleLines({{"ui_retainedCheckpoint save", "Retained UI checkpoint saved: "}}) +
	       "frames 10\ndump " + dir + "/draft-saved.xwd\n" + closeBoth + focusNumber +
	       "key Return\nkey Escape\nkey Tab\nwait Retained UI cue: focus \nframes 10\ndump " + dir +
	       "/draft-changed.xwd\n" +
	       ConsoleLines({{"ui_retainedCheckpoint restore", "Retained UI checkpoint restored"}}) +
	       innerOk("draft-restored-ok.xwd", WIDGET_FOCUS) + "frames 10\ndump " + dir + "/draft-restored.xwd\n" +
	       closeBoth + focusNumber + "key Return\nkey KP_Enter\nwait " + COUNT_ACTION + "2.5 serial=\n";
}

// The menu page again, its Credits list scrolled through the list's authored scroll bar: from
// "Next" at the list's top, Right goes to the scroll bar beside the list and Left comes back into the
// list; the cursor at the right of the list (the list 240 dp square at (1032, 36)), a dump before and
// after three wheel notches down, which paint_boxes.py checks for the rows moved up by three line
// steps; then Right and Left again, the focus back on "Next", scrolled out of sight as it now is.
std::string CreditsSteps(const std::string &dir) {
	const std::string away = "key Right\nwait Retained UI cue: focus credits.scrollbar\n";
	const std::string back = "key Left\nwait Retained UI cue: focus credits.next\n";
	return Console("ui_retainedOpen " + std::string(MENU_PAGE), "Retained UI application opened: " + std::string(MENU_PAGE),
	               true) +
	       "frames 10\n" +
	       ConsoleLines({{"ui_retainedFocus credits.next", ""},
	                     {"ui_retainedState credits.next", "Retained UI control: credits.next state=focus"}}) +
	       away + back + HomePointer() + "move 1242 156\nframes 5\ndump " + dir + "/wheel0.xwd\nclick 5\nclick 5\nclick 5\n" +
	       "frames 5\ndump " + dir + "/wheel3.xwd\n" + away + back +
	       ConsoleLines({{"ui_retainedState credits.next", "Retained UI control: credits.next state="}});
}

// Reduced motion switched on at the console while the menu page's endless "blink" fades its note:
// the note settles at its end opacity within the short fade's 80 ms, the 25 frames before the next
// dump (at most 240 a second) being longer, and stays there; the dumps are 20 and 23 frames apart,
// so that at 60 frames a second they do not fall on one phase of the 500 ms blink. Then
// "ui_retainedPlay intro" on the copy of the page whose intro lasts five minutes puts the panel at
// its end position in the next frame (reduced_motion_check.py).
std::string ReducedMotionSteps(const std::string &dir) {
	return Console("ui_retainedOpen " + std::string(MENU_PAGE), "Retained UI application opened: " + std::string(MENU_PAGE),
	               true) +
	       "frames 10\ndump " + dir + "/note-rest.xwd\n" +
	       ConsoleLines({{"ui_retainedPlay blink", "Retained UI timeline played: blink"}}) + "frames 10\n" +
	       ConsoleLines({{"set ui_retainedReducedMotion 1", ""}}) + "dump " + dir + "/note-0.xwd\nframes 20\ndump " +
	       dir + "/note-1.xwd\nframes 23\ndump " + dir + "/note-2.xwd\n" +
	       Console("ui_retainedOpen guis/test/slow.rui", "Retained UI application opened: guis/test/slow.rui", true) +
	       "frames 10\ndump " + dir + "/intro-rest.xwd\n" +
	       Console("ui_retainedPlay intro", "Retained UI timeline played: intro") + "frames 1\ndump " + dir +
	       "/intro-reduced.xwd\n" + ConsoleLines({{"set ui_retainedReducedMotion 0", ""}});
}

std::string Steps(const std::string &dir) {
	// The start-up splash draws over every GUI until the main menu replaces it.
	return "wait Retained UI application opened: " + std::string(MENU_PAGE) +
	       "\nwait GUI: redraw gui=guis/mainmenu.gui\nframes 30\n" + FeedbackSteps(dir) + HelpSteps(dir) + GridSteps(dir) +
	       ModalSteps(dir) + ValueSteps(dir) + PopupSteps() + NumberSteps() + DraftSteps(dir) + CreditsSteps(dir) +
	       ReducedMotionSteps(dir) +
	       "key grave\ntype quit\nkey Return\nexit 30\n";
}

TEST(ClientRetainedInteractionProcessTest, ControlsShowTheirFocusHoverAndEligibility) {
	ScopedTempDir dir("retained-interaction");
	const std::string slow = SlowIntroPage();
	ASSERT_FALSE(slow.empty());
	dir.Write("save/basevlq/guis/test/slow.rui", slow);
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 720 +set r_renderApi gl +set gui_debugScript 5"
	        // Without a sound output the focus cues are logged, and the steps wait for them.
	        " +set s_noSound 1"
	        " +ui_retainedOpen " + MENU_PAGE));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	// Both pages load without a diagnostic.
	EXPECT_EQ(run.out.find(std::string(MENU_PAGE) + ":"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("guis/test/slow.rui:"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find(std::string(GRID_PAGE) + ":"), std::string::npos) << run.out;
	// The press released off "B2" activated nothing; the click on "B3" activated it once.
	size_t actions = 0;
	for (size_t at = run.out.find("Retained UI action: grid.press"); at != std::string::npos;
	     at = run.out.find("Retained UI action: grid.press", at + 1)) {
		actions++;
		EXPECT_NE(run.out.substr(at, run.out.find('\n', at) - at).find("B3"), std::string::npos) << run.out;
	}
	EXPECT_EQ(actions, 1u) << run.out;
	dir.Write("client.out", run.out);
	const CommandResult grid = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/grid_check.py",
	                                         {dir.Path() + "/client.out", dir.Path()});
	EXPECT_EQ(grid.status, 0) << grid.out;
	EXPECT_EQ(run.out.find(std::string(WIDGETS_PAGE) + ":"), std::string::npos) << run.out;
	// Each Escape ran its own modal's back event.
	EXPECT_NE(run.out.find("Retained UI action: back document=velmor.demo.widgets node=confirm.inner action="),
	          std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("Retained UI action: back document=velmor.demo.widgets node=confirm.outer action="),
	          std::string::npos)
	    << run.out;
	// Each slider tap proposed its tick exactly, under a serial above the one before.
	const std::regex slider(std::string(WIDGET_ACTION) + "slider action=widgets.volume value=(\\S+) serial=(\\d+)");
	std::vector<std::string> values;
	std::vector<unsigned long long> serials;
	for (std::sregex_iterator at(run.out.begin(), run.out.end(), slider), end; at != end; ++at) {
		values.push_back((*at)[1]);
		serials.push_back(std::stoull((*at)[2]));
	}
	EXPECT_EQ(values, (std::vector<std::string>{"0.1", "0.2", "0.3"})) << run.out;
	for (size_t i = 1; i < serials.size(); i++) {
		EXPECT_GT(serials[i], serials[i - 1]);
	}
	const CommandResult shown = RunPythonFile(
	    std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/widgets_values_check.py", {dir.Path()});
	EXPECT_EQ(shown.status, 0) << shown.out;
	// The popup chose once, the open and close in between nothing, and Right proposed the next value.
	std::vector<std::string> chosen;
	for (size_t at = run.out.find(RESOLUTION_ACTION); at != std::string::npos;
	     at = run.out.find(RESOLUTION_ACTION, at + 1)) {
		const size_t from = at + std::string(RESOLUTION_ACTION).size();
		chosen.push_back(run.out.substr(from, run.out.find(' ', from) - from));
	}
	EXPECT_EQ(chosen, (std::vector<std::string>{"10", "11"})) << run.out;
	// Each commit proposed its text once; the refused "1.2.3" proposed nothing.
	std::vector<std::string> counts;
	for (size_t at = run.out.find(COUNT_ACTION); at != std::string::npos; at = run.out.find(COUNT_ACTION, at + 1)) {
		const size_t from = at + std::string(COUNT_ACTION).size();
		counts.push_back(run.out.substr(from, run.out.find(' ', from) - from));
	}
	EXPECT_EQ(counts, (std::vector<std::string>{"2.5", "4.5", "4", "2.5"})) << run.out;
	// The checkpoint brought back the draft and the two modals exactly as they were shown.
	const CommandResult draft =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/draft_checkpoint_check.py", {dir.Path()});
	EXPECT_EQ(draft.status, 0) << draft.out;
	const size_t named = run.out.find(NAME_ACTION);
	ASSERT_NE(named, std::string::npos) << run.out;
	EXPECT_NE(run.out.substr(named, run.out.find('\n', named) - named).find("abcdefghijklmnop"), std::string::npos);
	EXPECT_EQ(run.out.substr(named, run.out.find('\n', named) - named).find("abcdefghijklmnopq"), std::string::npos);
	const size_t stored = run.out.rfind("Retained UI state ui.name: ");
	ASSERT_NE(stored, std::string::npos) << run.out;
	const std::string name = run.out.substr(stored, run.out.find('\n', stored) - stored);
	EXPECT_NE(name.find("abcdefghijklmnop"), std::string::npos) << name;
	EXPECT_EQ(name.find("abcdefghijklmnopq"), std::string::npos) << name;
	// Back in the scrolled list the focus is on its remembered row.
	const size_t last = run.out.rfind("Retained UI control: credits.next state=");
	ASSERT_NE(last, std::string::npos) << run.out;
	EXPECT_NE(run.out.substr(last, run.out.find('\n', last) - last).find("focus=credits.next"), std::string::npos)
	    << run.out;
	const CommandResult wheel =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/paint_boxes.py", {"wheel", dir.Path()});
	EXPECT_EQ(wheel.status, 0) << wheel.out;
	const CommandResult reduced =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/reduced_motion_check.py", {dir.Path()});
	EXPECT_EQ(reduced.status, 0) << reduced.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
