// A retained page on the real velmor-client's screen, in one client start on an Xvfb of its own:
// the demo's menu page opened from the command line and drawn for the window, its labels, title and
// wrapped paragraph in the demo's sans face, its half-transparent panel, tooltip and badge drawn
// through composition layers, alike with "ui_retainedLayerCache 0", the same page at dp ratio 1.5 after
// "ui_retainedDensity 1.5" at the console, a page whose half-transparent white
// panel shows that the host blends premultiplied colour, a page whose half-transparent label and
// picture show the same of textured draws, documents that are missing or do not read, which print
// their diagnostic and leave the page on screen and the console usable, and the menu page's intro
// timeline played with "ui_retainedPlay": a copy slowed to five minutes is still sliding in when
// dumped, the page's own has ended a second after it was played, and "ui_retainedTextScale 1.5"
// grows its labels and leaves the boxes. Then the state sources: a page
// whose CVar source does not exist warns once however many frames it draws, and the menu page's
// "ui.scale" follows "ui_retainedScale" typed at the console while "ui.aspect" follows the window.
// Then the menu page's "menu::visible" alias, read and written with "ui_retainedValue", hides its
// panel. Last the page's "credits" button, activated by the test command, is printed for the
// application through real keys; then the real mouse lights "Credits" under the cursor and clicks
// it, three wheel notches scroll the credits list, and a click on "Quit" asks for confirmation.
// Last real keys drive the page: the focus moves down its buttons, into and along its settings list
// (turned 3 degrees, drawing nothing outside its turned box) and back, and through the Quit
// confirmation, whose scrim shows the page beneath blurred and half saturated, and whose "Yes"
// ends the client. Between the two, "ui_retainedCheckpoint" keeps the page's live state: the focus
// ring saved on "Credits" comes back after the keys moved it, and a checkpoint restored onto another
// page is refused and leaves that page as it was.
// Before the real mouse, the resting menu page (its panel opaque, so that nothing of it needs a
// layer drawn anew each frame) is drawn again from its recorded frame with its logo sliding and its
// hint pulsing, and the same frames rendered with "ui_retainedReplay 0" look the same; a pointer
// onto a button ends the replay for the hover colour, and the replay resumes once it rests. Before
// "Credits" the real mouse brings up the page's detail card: beside the cursor over "Settings",
// above it over "Quit" with a bottom inset, and the keys' focus on "Settings" puts it under that
// button. OpenAL Soft's wave writer is the client's sound output: Left moving the confirmation's
// focus from "No" to "Yes" is heard as the menus' whole pointer-over tick.
// Before the last real keys, keys through the input router: Down held in the settings list repeats
// on the menu's own delay and interval, heard as one tick per move, Return and keypad Enter
// together activate once, and Tab held while Enter opens the settings list leaves its first row
// focused.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "HeardWave.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// A black page with one white panel at half opacity.
const char *const ALPHA_PAGE = R"({"format": "retained-ui", "version": 1, "id": "test.alpha", "canvas": {"height": 720},
 "root": {"id": "page", "type": "group", "properties": {
   "width": {"type": "length", "value": 100, "unit": "%"}, "height": {"type": "length", "value": 100, "unit": "%"},
   "background-color": {"type": "color", "value": [0, 0, 0, 1]}},
  "children": [{"id": "panel", "type": "group", "properties": {
   "width": {"type": "length", "value": 400, "unit": "dp"}, "height": {"type": "length", "value": 300, "unit": "dp"},
   "background-color": {"type": "color", "value": [1, 1, 1, 0.5]}}}]}})";

// A black page with a white label and a flat orange picture, both at half opacity: the textured
// draws must blend premultiplied colour as the untextured ones do.
const char *const FADE_PAGE = R"({"format": "retained-ui", "version": 1, "id": "test.fade", "canvas": {"height": 720},
 "root": {"id": "page", "type": "group", "properties": {
   "width": {"type": "length", "value": 100, "unit": "%"}, "height": {"type": "length", "value": 100, "unit": "%"},
   "background-color": {"type": "color", "value": [0, 0, 0, 1]}},
  "children": [{"id": "label", "type": "text", "properties": {"text": {"type": "text", "value": "#str_velmor_menu_title"},
   "position": {"type": "keyword", "value": "absolute"},
   "left": {"type": "length", "value": 20, "unit": "dp"}, "top": {"type": "length", "value": 20, "unit": "dp"},
   "width": {"type": "length", "value": 600, "unit": "dp"},
   "font-size": {"type": "length", "value": 32, "unit": "dp"}, "color": {"type": "color", "value": [1, 1, 1, 0.5]}}},
  {"id": "swatch", "type": "image", "properties": {"image": {"type": "image", "value": "guis/test/swatch.tga"},
   "position": {"type": "keyword", "value": "absolute"},
   "left": {"type": "length", "value": 20, "unit": "dp"}, "top": {"type": "length", "value": 120, "unit": "dp"},
   "width": {"type": "length", "value": 100, "unit": "dp"}, "height": {"type": "length", "value": 100, "unit": "dp"},
   "image-color": {"type": "color", "value": [1, 1, 1, 0.5]}}}]}})";

// A 4 x 4 uncompressed true-colour TGA of one colour, (200, 100, 50), opaque.
std::string Swatch() {
	std::string tga(18, '\0');
	tga[2] = 2;
	tga[12] = 4;
	tga[14] = 4;
	tga[16] = 24;
	for (int i = 0; i < 16; i++) {
		tga += std::string{static_cast<char>(50), static_cast<char>(100), static_cast<char>(200)};
	}
	return tga;
}

// The demo menu page with its intro timeline a thousand times slower: however loaded the machine,
// a dump taken after playing it shows the panel on its way.
std::string SlowIntroPage() {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui", std::ios::binary);
	std::stringstream read;
	read << in.rdbuf();
	std::string page = read.str();
	size_t at = page.find("\"id\": \"intro\"");
	for (const char *field : {"\"durationMs\": 300", "\"atMs\": 300", "\"atMs\": 300"}) {
		at = at == std::string::npos ? at : page.find(field, at);
		if (at != std::string::npos) {
			at += std::string(field).size();
			page.insert(at, "000");
		}
	}
	return at == std::string::npos ? std::string() : page;
}

// A page whose only state follows a console variable that this build does not have.
const char *const SOURCED_PAGE = R"({"format": "retained-ui", "version": 1, "id": "test.sourced", "canvas": {"height": 720},
 "state": {"gone": {"type": "number", "initial": 0, "cvar": "ui_retainedRemovedForTest"}},
 "root": {"id": "page", "type": "group"}})";
const char *const SOURCE_WARNING = "Unavailable or invalid CVar source 'ui_retainedRemovedForTest' for state 'gone'";

// Typed at the console, which is then closed again so the dump shows only the page; a page that
// opens closes the console itself.
std::string Console(const std::string &command, const std::string &until, bool opens = false) {
	return "key grave\ntype " + command + "\nkey Return\nwait " + until + "\n" + (opens ? "" : "key grave\n");
}

// The bottom right corner (16 x 7 px, clear of the label and the cursor) of a focusable box at dp
// ratio 1: the main buttons, the settings list's rows (the list at (144, 224), rows 40 dp tall; its
// sixth row a page down from the first, the last one scrolled to the list's end) and the Quit
// confirmation's buttons (at (496, 356) and (648, 356), 136 x 48).
struct Corner {
	int x, y, width, height;
};
const Corner BUTTON_RESUME{480, 224, 320, 56};
const Corner BUTTON_SETTINGS{480, 292, 320, 56};
const Corner BUTTON_CREDITS{480, 360, 320, 56};
const Corner BUTTON_QUIT{480, 428, 320, 56};
const Corner ROW_FIRST{144, 224, 320, 40};
const Corner ROW_PAGE{144, 424, 320, 40};
const Corner ROW_LAST{144, 456, 320, 40};
const Corner YES{496, 356, 136, 48};
const Corner NO{648, 356, 136, 48};

// Waits for the corner to show the focus colour (0.34, 0.36, 0.4) and keeps that frame's dump; a
// main button shows it through the panel's 0.85 over the page.
std::string ShowsCorner(const std::string &dir, const std::string &name, const Corner &box, bool inPanel) {
	return "shows " + dir + "/" + name + (inPanel ? " 76 81 90 " : " 87 92 102 ") + std::to_string(box.x + box.width - 20) + " " +
	       std::to_string(box.y + box.height - 10) + " " + std::to_string(box.x + box.width - 4) + " " +
	       std::to_string(box.y + box.height - 3) + "\n";
}

std::string Shows(const std::string &dir, const std::string &name, const Corner &box) {
	const bool inPanel = &box == &BUTTON_RESUME || &box == &BUTTON_SETTINGS || &box == &BUTTON_QUIT ||
	                     &box == &BUTTON_CREDITS;
	return ShowsCorner(dir, name, box, inPanel);
}

// The settings modal is turned 3 degrees clockwise about its centre (304, 360), so a row's corner
// box is the same 16 x 7 px centred where the centre of the row's unturned corner box lands.
std::string ShowsInList(const std::string &dir, const std::string &name, const Corner &row) {
	const double turn = 3.0 * 3.14159265358979323846 / 180.0;
	const double dx = row.x + row.width - 12 - 304.0;
	const double dy = row.y + row.height - 6.5 - 360.0;
	const long x = std::lround(304.0 + dx * std::cos(turn) - dy * std::sin(turn) - 8.0);
	const long y = std::lround(360.0 + dx * std::sin(turn) + dy * std::cos(turn) - 3.5);
	return "shows " + dir + "/" + name + " 87 92 102 " + std::to_string(x) + " " + std::to_string(y) + " " +
	       std::to_string(x + 16) + " " + std::to_string(y + 7) + "\n";
}

// The unreadable source drawn for many frames; run before the menu page is opened again.
std::string UnreadableSourceSteps() {
	return Console("ui_retainedOpen guis/test/sourced.rui", "Retained UI application opened: guis/test/sourced.rui",
	               true) +
	       "frames 30\n";
}

// On the menu page after its intro: the text ratio grows the labels and nothing else.
std::string TextScaleSteps(const std::string &dir) {
	return Console("ui_retainedTextScale 1.5", "ui_retainedTextScale 1.5") + "frames 30\ndump " + dir +
	       "/text15.xwd\n";
}

// On the menu page: the scale's CVar changed at the console reaches its state by the next frames.
std::string ScaleSourceSteps() {
	return Console("ui_retainedScale 1.5", "ui_retainedScale 1.5") + "frames 5\n" +
	       Console("ui_retainedStateValue ui.scale", "Retained UI state ui.scale: 1.5") +
	       Console("ui_retainedStateValue ui.aspect", "Retained UI state ui.aspect: ");
}

// The panel's first three buttons at dp ratio 1.5, as the reference layout places them.
const Corner RESUME_15{400, 156, 480, 84};
const Corner SETTINGS_15{400, 258, 480, 84};
const Corner CREDITS_15{400, 360, 480, 84};

// The drain of the page's control actions at dp ratio 1.5: with the focus nowhere, Down three
// times reaches "Credits" and Enter prints its action for the application. Each tap waits for the
// focus it moved: two taps of one key that a loaded X server stamps alike are one key held to SDL,
// however many frames lie between them.
std::string ActionSteps(const std::string &dir) {
	return "key Down\n" + ShowsCorner(dir, "action-resume.xwd", RESUME_15, true) + "key Down\n" +
	       ShowsCorner(dir, "action-settings.xwd", SETTINGS_15, true) + "key Down\n" +
	       ShowsCorner(dir, "action-credits.xwd", CREDITS_15, true) +
	       "key Return\nwait Retained UI action: session.menu command=credits\n";
}

// The resting menu page: the menu page with its panel opaque. The panel's half-transparent
// content holds text, which the layer cache does not keep, so at 0.85 the panel is drawn into a
// layer every frame and no frame of the page can be replayed.
std::string RestingPage() {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui", std::ios::binary);
	std::stringstream read;
	read << in.rdbuf();
	std::string page = read.str();
	const size_t panel = page.find("\"id\": \"panel\"");
	const size_t opacity = panel == std::string::npos ? panel : page.find("\"value\": 0.85", panel);
	if (opacity == std::string::npos) {
		return std::string();
	}
	page.replace(opacity, std::string("\"value\": 0.85").size(), "\"value\": 1");
	return page;
}

// The resting page with its logo and hint animated: three dumps thirty frames apart, then closed
// for its statistics.
std::string RestingRun(const std::string &dir, const std::string &name) {
	return Console("ui_retainedOpen guis/test/rest.rui", "Retained UI application opened: guis/test/rest.rui", true) +
	       Console("ui_retainedPlay hint.pulse", "Retained UI timeline played: hint.pulse") +
	       Console("ui_retainedPlay logo.scroll", "Retained UI timeline played: logo.scroll") + "frames 30\ndump " + dir +
	       "/" + name + "30.xwd\nframes 30\ndump " + dir + "/" + name + "60.xwd\nframes 30\ndump " + dir + "/" + name +
	       "90.xwd\nframes 30\n" + Console("ui_retainedClose", "Retained UI statistics:");
}

// At ratio 1: the resting page replayed, then rendered every frame, then replayed again with the
// real mouse moved onto "Credits" (homed as the pointer steps below do) until its hover colour shows.
std::string ReplaySteps(const std::string &dir) {
	return RestingRun(dir, "replay") + Console("ui_retainedReplay 0", "ui_retainedReplay 0") + RestingRun(dir, "render") +
	       Console("ui_retainedReplay 1", "ui_retainedReplay 1") +
	       Console("ui_retainedOpen guis/test/rest.rui", "Retained UI application opened: guis/test/rest.rui", true) +
	       "frames 2\nwarp 1279 719\nframes 2\nmove -1279 -719\nframes 30\nmove 640 388\n"
	       "shows " + dir + "/resthover.xwd 71 77 87 780 406 796 413\nframes 30\n" +
	       Console("ui_retainedClose", "Retained UI statistics:");
}

// The detail card beside the homed cursor: moved onto "Settings" the card opens below and left of
// it (the cursor more than 555 dp into the page), a strip of its bottom clear of its text and the
// cursor waited for; then onto "Quit" with a 200 px bottom inset, where it no longer fits below and
// opens above; the cursor homed again after. detail_card_check.py checks the boxes.
std::string DetailSteps(const std::string &dir) {
	return "move 640 320\nshows " + dir + "/detail.xwd 61 69 84 440 362 620 372\n" +
	       Console("ui_retainedSafeArea 0 0 0 200", "ui_retainedSafeArea 0 0 0 200") + "move 0 140\nshows " + dir +
	       "/detailsafe.xwd 61 69 84 440 442 620 452\n" +
	       Console("ui_retainedSafeArea 0 0 0 0", "ui_retainedSafeArea 0 0 0 0") + "move -640 -460\nframes 2\n";
}

// The real mouse on the page opened again at ratio 1 and text ratio 1: the cursor is homed (the
// first motion SDL reports into a window carries no usable delta, so it enters at the far corner and
// is pushed back to (0, 0)), moved onto "Credits" until its corner shows the hover colour, and
// clicked; then to the right of the credits list, dumped before and after three wheel notches down;
// then onto "Quit", whose click opens its confirmation with the focus on "No" (shown once a key
// takes the presentation back from the pointer), and Escape closes it. The panel of 320 x 272 dp
// is centred in the 1280 x 720 window, its buttons 56 dp tall 68 dp apart; the list is 240 dp
// square at (1032, 36).
std::string PointerSteps(const std::string &dir) {
	return Console("ui_retainedScale 1", "ui_retainedScale 1") + Console("ui_retainedDensity 1", "ui_retainedDensity 1") +
	       Console("ui_retainedTextScale 1", "ui_retainedTextScale 1") + ReplaySteps(dir) +
	       Console("ui_retainedOpen guis/demo/menu_page.rui", "Retained UI application opened: guis/demo/menu_page.rui",
	               true) +
	       "frames 2\nwarp 1279 719\nframes 2\nmove -1279 -719\nframes 2\n" + DetailSteps(dir) + "move 640 388\n"
	       // The hover timeline runs on the view's real clock: the dump is the first frame showing it,
	       // the hover colour (71, 77, 87) through the panel's 0.85 over the page.
	       "shows " + dir + "/hover.xwd 62 68 77 780 406 796 413\n"
	       "click 1\nwait Retained UI action: session.menu command=credits\nmove 602 -232\nframes 5\ndump " + dir +
	       "/wheel0.xwd\nclick 5\nclick 5\nclick 5\nframes 5\ndump " + dir + "/wheel3.xwd\nmove -602 300\nframes 10\n"
	       // Under the pointer a focused button keeps its default look; a key that has nowhere to go
	       // from "No" gives the look back to the keys and shows where the focus is.
	       "click 1\nkey Down\n" +
	       Shows(dir, "clicked.xwd", NO) + "key Escape\n";
}

// The checkpoint on the page opened again: "Credits" focused and saved, the keys move the focus
// down to "Quit" and past it, and the restore puts the ring back on "Credits". Then the checkpoint
// restored onto the alpha page is refused, which draws the same before and after.
std::string CheckpointSteps(const std::string &dir) {
	return Console("ui_retainedOpen guis/demo/menu_page.rui", "Retained UI application opened: guis/demo/menu_page.rui",
	               true) +
	       Console("ui_retainedFocus button.credits", "ui_retainedFocus button.credits") +
	       Shows(dir, "cpsaved.xwd", BUTTON_CREDITS) +
	       Console("ui_retainedCheckpoint save", "Retained UI checkpoint saved: ") + "key Down\n" +
	       Shows(dir, "cpmoved.xwd", BUTTON_QUIT) + "key Down\nframes 5\n" +
	       Console("ui_retainedCheckpoint restore", "Retained UI checkpoint restored") +
	       Shows(dir, "cprestored.xwd", BUTTON_CREDITS) +
	       Console("ui_retainedOpen guis/test/alpha.rui", "Retained UI application opened: guis/test/alpha.rui", true) +
	       "frames 30\ndump " + dir + "/cpother.xwd\n" +
	       Console("ui_retainedCheckpoint restore", "Retained UI checkpoint not restored: ") + "frames 30\ndump " + dir +
	       "/cpkept.xwd\n";
}

// Real keys on the page opened again (the focus nowhere, the cursor in the corner), each move
// waited for by the corner of what it focuses showing the focus colour: first the console's menu
// commands ("ui_retainedMenu" with a word or state it does not know prints its usage; "Credits"
// focused by "ui_retainedFocus" and accept pressed and released prints its action). Then Down twice
// focuses "Settings" and Enter opens its list on its first row; Page Down, End and Home move the
// focus down a page, to the last row and back, the list scrolling each into view; Escape closes
// the list. Down twice and Enter open the Quit confirmation on "No", where Down goes nowhere (Left
// then reaches "Yes", which it could not from "Quit" below); Escape closes it, and Enter, Left and
// Enter on "Yes" end the client. The wave file's size is taken a quarter second of sound after the
// confirmation showed "No" focused again and half a second after Left showed "Yes": the Left's
// tick, and nothing else, lies between.
std::string KeySteps(const std::string &dir) {
	const std::string wave = dir + "/heard.wav";
	const std::string usage = "usage: ui_retainedMenu <next|previous|up|down|left|right|accept|back> <0|1>";
	const std::string open =
	    Console("ui_retainedOpen guis/demo/menu_page.rui", "Retained UI application opened: guis/demo/menu_page.rui", true);
	return open + Console("ui_retainedMenu Accept 1", usage) + Console("ui_retainedMenu accept 2", usage) +
	       Console("ui_retainedFocus button.credits", "ui_retainedFocus button.credits") +
	       Console("ui_retainedMenu accept 1", "ui_retainedMenu accept 1") +
	       Console("ui_retainedMenu accept 0", "Retained UI action: session.menu command=credits") + open +
	       // The console closes itself as the page opens; keys before it has gone are its own.
	       // Each tap of a key waits for what the last one focused: drawn frames alone do not show that the
	       // client has taken it, and two taps it reads together are one held key to it.
	       "frames 5\nkey Down\n" + Shows(dir, "resumed.xwd", BUTTON_RESUME) + "key Down\n" +
	       Shows(dir, "focus.xwd", BUTTON_SETTINGS) + "key Return\n" +
	       ShowsInList(dir, "list.xwd", ROW_FIRST) + "key Page_Down\n" + ShowsInList(dir, "rowpage.xwd", ROW_PAGE) +
	       "key End\n" + ShowsInList(dir, "rowend.xwd", ROW_LAST) + "key Home\n" +
	       ShowsInList(dir, "rowhome.xwd", ROW_FIRST) +
	       "key Escape\n" + Shows(dir, "back.xwd", BUTTON_SETTINGS) + "key Down\n" +
	       Shows(dir, "credited.xwd", BUTTON_CREDITS) + "key Down\n" +
	       Shows(dir, "quit.xwd", BUTTON_QUIT) + "key Return\n" + Shows(dir, "confirm.xwd", NO) +
	       "key Down\nkey Left\n" + Shows(dir, "stays.xwd", YES) + "key Escape\n" + Shows(dir, "closed.xwd", BUTTON_QUIT) +
	       "key Return\n" + Shows(dir, "again.xwd", NO) + "grows " + wave + " " +
	       std::to_string(heardWave::RATE * 8 / 4) + "\nkey Left\n" + Shows(dir, "yes.xwd", YES) + "grows " + wave +
	       " " + std::to_string(heardWave::RATE * 8 / 2) + "\nkey Return\nexit 10\n";
}

// The keys through the input router, on the menu page opened again with the console's prints
// stamped in milliseconds: Down held 1.2 s in the settings list walks it on the menu's own repeat,
// whatever the X server's key repeat sends; Return and keypad Enter held together activate
// "Credits" once; and Tab held while Enter opens the settings list leaves its first row focused
// after Tab has been held past its repeat delay and released.
std::string InputRouterSteps(const std::string &dir) {
	const std::string wave = dir + "/heard.wav";
	return Console("ui_retainedOpen guis/demo/menu_page.rui", "Retained UI application opened: guis/demo/menu_page.rui",
	               true) +
	       Console("com_timestampPrints 2", "com_timestampPrints 2") +
	       Console("ui_retainedFocus button.settings", "ui_retainedFocus button.settings") + "key Return\n" +
	       ShowsInList(dir, "heldlist.xwd", ROW_FIRST) + "grows " + wave + " " + std::to_string(heardWave::RATE * 8 / 10) +
	       "\nhold Down 1.2\nframes 5\ngrows " + wave + " " + std::to_string(heardWave::RATE * 8 / 2) +
	       "\nkey Escape\n" +
	       Shows(dir, "heldback.xwd", BUTTON_SETTINGS) +
	       Console("ui_retainedFocus button.credits", "ui_retainedFocus button.credits") +
	       Shows(dir, "bothfocus.xwd", BUTTON_CREDITS) +
	       "press Return\npress KP_Enter\nframes 5\nrelease Return\nrelease KP_Enter\n"
	       "wait Retained UI action: session.menu command=credits\nframes 10\n" +
	       // Tab held from "Resume" takes the focus to "Settings", and Enter opens its list under it.
	       // Return goes to the X server in one flush with Tab's press: waited for, the menu's own
	       // repeat of the held Tab could move the focus on past "Settings" first. The list opened
	       // under "Settings" shows that Tab took the focus there.
	       Console("ui_retainedFocus button.resume", "ui_retainedFocus button.resume") + "pressthen Tab Return\n" +
	       ShowsInList(dir, "heldopened.xwd", ROW_FIRST) +
	       // How long the player keeps Tab down: past the repeat delay, so a repeat would show.
	       "sleep 0.6\nrelease Tab\nframes 5\n" + ShowsInList(dir, "heldreleased.xwd", ROW_FIRST) +
	       "key Escape\nframes 5\n" +
	       Console("com_timestampPrints 0", "com_timestampPrints 0");
}

// The times in milliseconds where the menus' 1 kHz tick starts in frames [begin, end) of the
// heard wave: its power over 5 ms first reaching a quarter of the span's loudest after at least
// 20 ms below that.
std::vector<double> TickOnsets(const heardWave::WaveFile &heard, size_t begin, size_t end) {
	const size_t window = heardWave::RATE / 200, step = heardWave::RATE / 1000;
	std::vector<double> power;
	for (size_t at = begin; at + window <= end; at += step) {
		power.push_back(heardWave::PowerAt(heard, at, at + window, 1000.0));
	}
	double loudest = 0.0;
	for (double p : power) {
		loudest = std::max(loudest, p);
	}
	std::vector<double> onsets;
	size_t quiet = 20;
	for (size_t i = 0; i < power.size(); i++) {
		if (loudest > 0.0 && power[i] >= loudest / 4.0) {
			if (quiet >= 20) {
				onsets.push_back(double(i * step) * 1000.0 / heardWave::RATE);
			}
			quiet = 0;
		} else {
			quiet++;
		}
	}
	return onsets;
}

// On the menu page: its visible alias read, written under another letter case (the panel leaves the
// screen) and written back.
std::string VisibleAliasSteps(const std::string &dir) {
	return Console("ui_retainedValue menu::visible", "Retained UI value menu::visible: 1") + "frames 5\ndump " +
	       dir + "/shown.xwd\n" +
	       Console("ui_retainedValue MENU::Visible false", "Retained UI value MENU::Visible: 0") +
	       "frames 30\ndump " + dir + "/hidden.xwd\n" +
	       Console("ui_retainedValue Menu::Visible true", "Retained UI value Menu::Visible: 1");
}

// On the menu page at ratio 1: ten still frames drawn with the layer cache off, then on again.
std::string LayerCacheSteps(const std::string &dir) {
	return Console("ui_retainedLayerCache 0", "ui_retainedLayerCache 0") + "frames 10\ndump " + dir +
	       "/uncached.xwd\n" + Console("ui_retainedLayerCache 1", "ui_retainedLayerCache 1");
}

// A count of the closing statistics line.
uint64_t StatisticsCount(const std::string &out, const std::string &name) {
	const size_t line = out.find("Retained UI statistics: frame ");
	const size_t at = line == std::string::npos ? line : out.find(" " + name + " ", line);
	return at == std::string::npos ? 0 : std::stoull(out.substr(at + name.size() + 2));
}

// The statistics line of the resting page's n-th view (0 the first), from there on; empty when it
// was not printed.
std::string RestingStatistics(const std::string &out, int n) {
	size_t at = 0;
	for (int i = 0; i <= n && at != std::string::npos; i++) {
		at = out.find("Retained UI application opened: guis/test/rest.rui", at == 0 ? 0 : at + 1);
	}
	const size_t line = at == std::string::npos ? at : out.find("Retained UI statistics: frame ", at);
	return line == std::string::npos ? std::string() : out.substr(line, out.find('\n', line) - line + 1);
}

std::string Steps(const std::string &dir) {
	// The start-up splash draws over every GUI until the main menu replaces it.
	return "wait Retained UI application opened: guis/demo/menu_page.rui\nwait GUI: redraw gui=guis/mainmenu.gui\n"
	       "frames 30\ndump " + dir + "/ratio1.xwd\n" + LayerCacheSteps(dir) +
	       Console("ui_retainedDensity 1.5", "ui_retainedDensity 1.5") + "frames 30\ndump " + dir + "/ratio15.xwd\n" +
	       Console("ui_retainedOpen guis/demo/missing.rui", "guis/demo/missing.rui:1:1") +
	       Console("ui_retainedOpen guis/test/alpha.rui", "Retained UI application opened: guis/test/alpha.rui", true) +
	       "frames 30\ndump " + dir + "/alpha.xwd\n" +
	       Console("ui_retainedOpen guis/test/broken.rui", "guis/test/broken.rui:1:") + "frames 30\ndump " + dir +
	       "/kept.xwd\n" +
	       Console("ui_retainedOpen guis/test/fade.rui", "Retained UI application opened: guis/test/fade.rui", true) +
	       "frames 30\ndump " + dir + "/fade.xwd\n" +
	       Console("ui_retainedOpen guis/test/intro.rui", "Retained UI application opened: guis/test/intro.rui", true) +
	       Console("ui_retainedPlay intro", "Retained UI timeline played: intro") + "frames 30\ndump " + dir +
	       "/early.xwd\n" +
	       UnreadableSourceSteps() +
	       Console("ui_retainedOpen guis/demo/menu_page.rui", "Retained UI application opened: guis/demo/menu_page.rui",
	               true) +
	       Console("ui_retainedPlay intro", "Retained UI timeline played: intro") +
	       // The view's clock is the real one: a second later the 300 ms intro has ended.
	       "sleep 1\nframes 30\ndump " + dir + "/end.xwd\n" + TextScaleSteps(dir) + ScaleSourceSteps() +
	       VisibleAliasSteps(dir) + ActionSteps(dir) + Console("ui_retainedClose", "Retained UI statistics:") +
	       PointerSteps(dir) + CheckpointSteps(dir) + InputRouterSteps(dir) + KeySteps(dir);
}

TEST(ClientRetainedPageProcessTest, APageIsDrawnForTheWindowAtEitherRatio) {
	ScopedTempDir dir("retained-page");
	dir.Write("save/basevlq/guis/test/alpha.rui", ALPHA_PAGE);
	dir.Write("save/basevlq/guis/test/fade.rui", FADE_PAGE);
	dir.Write("save/basevlq/guis/test/swatch.tga", Swatch());
	dir.Write("save/basevlq/guis/test/sourced.rui", SOURCED_PAGE);
	dir.Write("save/basevlq/guis/test/broken.rui", "{\"format\": \"retained-ui\",, }");
	const std::string slow = SlowIntroPage();
	ASSERT_FALSE(slow.empty());
	dir.Write("save/basevlq/guis/test/intro.rui", slow);
	const std::string resting = RestingPage();
	ASSERT_FALSE(resting.empty());
	dir.Write("save/basevlq/guis/test/rest.rui", resting);
	// OpenAL Soft's wave writer is the client's sound output: the file holds what a player heard.
	const std::string wave = dir.Path() + "/heard.wav";
	const std::string conf = dir.Write("alsoft.conf", "[general]\ndrivers=wave\n[wave]\nfile=" + wave + "\n");
	const CommandResult run = RunCommand("env ALSOFT_CONF=" + ShellQuote(conf) + " " + XTestClientCommand(
	    dir, Steps(dir.Path()), appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 720 +set r_renderApi gl"
	        " +set gui_debugScript 5 +ui_retainedOpen guis/demo/menu_page.rui"));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	// The missing page and the broken one each print one diagnostic line.
	size_t missing = 0;
	size_t broken = 0;
	for (const std::string &line : SplitLines(run.out)) {
		missing += line.find("guis/demo/missing.rui:") != std::string::npos ? 1 : 0;
		broken += line.find("guis/test/broken.rui:1:") != std::string::npos ? 1 : 0;
	}
	EXPECT_EQ(missing, 1u) << run.out;
	EXPECT_EQ(broken, 1u) << run.out;
	// State sources: the unreadable CVar is reported once, the scale and the window's aspect arrive.
	size_t unreadable = 0;
	for (const std::string &line : SplitLines(run.out)) {
		unreadable += line.find(SOURCE_WARNING) != std::string::npos ? 1 : 0;
	}
	EXPECT_EQ(unreadable, 1u) << run.out;
	EXPECT_NE(run.out.find("Retained UI state ui.scale: 1.5\n"), std::string::npos) << run.out;
	const size_t aspect = run.out.find("Retained UI state ui.aspect: ");
	ASSERT_NE(aspect, std::string::npos) << run.out;
	EXPECT_NEAR(std::stod(run.out.substr(aspect + 29)), 1280.0 / 720.0, 1e-6) << run.out.substr(aspect, 60);
	// "Credits" was activated four times, by its keys, by the click, by the console's menu input and
	// once by Return and keypad Enter held together; "Yes" in the Quit confirmation ended the client
	// as the console's quit does, and the usage line was printed for each malformed menu input.
	size_t credits = 0;
	size_t usages = 0;
	for (const std::string &line : SplitLines(run.out)) {
		credits += line.find("Retained UI action: session.menu command=credits") != std::string::npos ? 1 : 0;
		usages += line.find("usage: ui_retainedMenu <next|previous|up|down|left|right|accept|back> <0|1>") !=
		                  std::string::npos
		              ? 1
		              : 0;
	}
	EXPECT_EQ(credits, 4u) << run.out;
	EXPECT_EQ(usages, 2u) << run.out;
	EXPECT_EQ(run.out.find("Retained UI action: session.menu command=quit"), std::string::npos) << run.out;
	EXPECT_FALSE(FindFileBelow(dir.Path() + "/save", "/velMorConfig.cfg").empty()) << run.out;
	// The statistics printed on closing: the intro's values reached the elements.
	const size_t statistics = run.out.find("Retained UI statistics: frame ");
	ASSERT_NE(statistics, std::string::npos) << run.out;
	const size_t applied = run.out.find(" presentedValuesApplied ", statistics);
	ASSERT_NE(applied, std::string::npos) << run.out;
	EXPECT_GT(std::stoull(run.out.substr(applied + 24)), 0u) << run.out.substr(statistics, 300);

	// The menu page's last frame: the panel and the tooltip went through slots, the tooltip from the
	// cache, the badge was faded in its colours and the empty footer cost nothing, and the glass's
	// backdrop blur was drawn by the host, not left as a fallback.
	EXPECT_GE(StatisticsCount(run.out, "layersMaterialised"), 1u) << run.out.substr(statistics, 400);
	EXPECT_GE(StatisticsCount(run.out, "cachedLayersUsed"), 1u) << run.out.substr(statistics, 400);
	EXPECT_GE(StatisticsCount(run.out, "compositesWithoutLayer"), 2u) << run.out.substr(statistics, 400);
	EXPECT_NE(run.out.find(" backdropFallbacks 0\n", statistics), std::string::npos)
	    << run.out.substr(statistics, 400);

	// The checkpoint: restored on its own page, refused on another (whose schema has no modals),
	// which drew the same before and after.
	EXPECT_NE(run.out.find("Retained UI checkpoint restored\n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Retained UI checkpoint not restored: Instance snapshot modal schema does not match the document\n"),
	          std::string::npos)
	    << run.out;
	EXPECT_TRUE(ReadFileBytes(dir.Path() + "/cpother.xwd") == ReadFileBytes(dir.Path() + "/cpkept.xwd"));

	const CommandResult check = RunPythonFile(
	    std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/paint_boxes.py",
	    {"check", std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/rml/layout-expected.json", dir.Path()});
	EXPECT_EQ(check.status, 0) << check.out << driver;
	// The detail card beside the cursor and under the focused "Settings", where the runtime's rules
	// place it over Chromium's boxes.
	const CommandResult card = RunPythonFile(
	    std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/detail_card_check.py",
	    {std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/rml/layout-expected.json", dir.Path()});
	EXPECT_EQ(card.status, 0) << card.out << driver;
	const CommandResult keys =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/menu_keys_check.py", {dir.Path()});
	EXPECT_EQ(keys.status, 0) << keys.out << driver;
	// The resting page: replayed frame after frame with its live values, never with replay off, the
	// frames alike either way; after the hover colour showed, the page rests and replays again.
	const std::string replayed = RestingStatistics(run.out, 0);
	const std::string rendered = RestingStatistics(run.out, 1);
	const std::string hovered = RestingStatistics(run.out, 2);
	ASSERT_FALSE(replayed.empty() || rendered.empty() || hovered.empty()) << run.out;
	EXPECT_GE(StatisticsCount(replayed, "framesReplayed"), 100u) << replayed;
	EXPECT_NE(rendered.find(" framesReplayed 0 "), std::string::npos) << rendered;
	EXPECT_NE(hovered.find(" lastFrameReplayed 1 "), std::string::npos) << hovered;
	const CommandResult replay =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/replay_dumps_check.py", {dir.Path()});
	EXPECT_EQ(replay.status, 0) << replay.out << driver;
	// The Quit confirmation's scrim: the page beneath blurred and half saturated as NumPy does it.
	const CommandResult backdrop =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/backdrop_check.py", {dir.Path()});
	EXPECT_EQ(backdrop.status, 0) << backdrop.out << driver;

	// The Left's tick between the two sizes the driver took: all of the demo's sample as sox wrote
	// it, at its shader's -6 dB, played from the listener's place (each channel 0.595 of it) and
	// resampled to the output's rate; almost all of it 1 kHz where it is loudest. A tick the output
	// dropped or cut short falls short; heard, so not logged.
	const std::vector<size_t> sizes = XTestGrownSizes(driver);
	ASSERT_EQ(sizes.size(), 4u) << driver;
	const heardWave::WaveFile heard = heardWave::ReadWave(ReadFileBytes(wave));
	ASSERT_GT(heard.data, 0u);
	ASSERT_GT(sizes[0], heard.data);

	// Down held in the settings list, heard: one tick per move, the first repeat no sooner than
	// halfway between the interval (0.11 s) and the repeat delay (0.32 s) after the press, so that a
	// repeat begun at the interval fails, and each next one no sooner than 60 ms (the X server's own
	// repeat, 25 a second, would be closer). The margins take in a late frame and the mixer's
	// period between the key's handling and the output: on a loaded machine the press's tick has
	// been heard 65 ms late against its first repeat. At most 1 + 1 + (1.2 - 0.32) / 0.11 presses,
	// with one to spare for the driver's hold, and at least two repeats however slowly a loaded
	// machine draws. The wave's frames are the output's own clock, so the driver's lateness does not
	// enter.
	const std::vector<double> ticks = TickOnsets(heard, (sizes[0] - heard.data) / 8,
	                                             std::min(heard.left.size(), (sizes[1] - heard.data) / 8));
	ASSERT_GE(ticks.size(), 3u) << driver;
	EXPECT_LE(ticks.size(), 11u);
	for (size_t i = 1; i < ticks.size(); i++) {
		EXPECT_GE(ticks[i] - ticks[i - 1], i == 1 ? (110.0 + 320.0) / 2 : 60.0) << i;
	}

	const size_t begin = (sizes[2] - heard.data) / 8;
	const size_t end = std::min(heard.left.size(), (sizes[3] - heard.data) / 8);
	ASSERT_GT(end, begin + heardWave::RATE / 2) << heard.left.size() << " frames heard";
	int rate = 0;
	const double sample = heardWave::SampleEnergy(
	    ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/sound/demo/mouseover.wav"), rate);
	ASSERT_GT(sample, 0.0);
	ASSERT_GT(rate, 0);
	const double gain = std::pow(10.0, -6.0 / 20.0) * 0.595;
	const double expected = 2.0 * gain * gain * sample * heardWave::RATE / rate;
	const double energy = heardWave::MeanSquare(heard, begin, end) * double(end - begin);
	EXPECT_NEAR(10.0 * std::log10(energy / expected + 1e-12), 0.0, 2.0) << energy << " " << expected;
	const size_t window = heardWave::RATE / 50;
	double tick = 0.0;
	size_t loudest = begin;
	for (size_t at = begin; at + window <= end; at += heardWave::RATE / 1000) {
		const double power = heardWave::PowerAt(heard, at, at + window, 1000.0);
		if (power > tick) {
			tick = power;
			loudest = at;
		}
	}
	EXPECT_GT(tick, 0.9 * heardWave::MeanSquare(heard, loudest, loudest + window));
	EXPECT_EQ(run.out.find("Retained UI cue: focus"), std::string::npos) << run.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
