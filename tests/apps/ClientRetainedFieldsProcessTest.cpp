// The fields test page's number, text and masked fields on the real velmor-client's screen, in one
// client start on an Xvfb of its own (1280 x 960), driven through XTest. The number field shows
// its value with its two decimals; a click on it begins an edit with that text wholly selected, so
// "12.5" typed replaces it and shows, and an "x" after it shows the page's range message below the
// field; a click on the masked field and "añb" typed show three asterisks. fields_check.py matches
// each region of the dumps against FreeType's glyphs of the text it must show. The text field's
// caret rows follow (RetainedFieldCaretRows.h, checked by fields_caret_check.py). Each row below is
// the steps of one check followed by the console round trip that proves its keys were read, so a
// row can be added to this one start.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "RetainedFieldCaretRows.h"
#include "XTestClient.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const char *const FIELDS_PAGE = "guis/test/retained/fields.rui";

// The pointer homed at the window's top left: the engine's cursor follows relative motion, so it
// is moved from a known corner before each aim.
std::string HomePointer() {
	return "frames 2\nwarp 1279 959\nframes 2\nmove -1279 -959\nframes 2\n";
}

// The console opened, a command typed and its answer waited for, the console closed again and the
// frames after it let the page draw what the keys before asked for. Keys are read in order, so the
// answer also says every key typed before was read.
std::string Settled(const std::string &control) {
	return "key grave\ntype ui_retainedState " + control + "\nkey Return\nwait Retained UI control: " + control +
	       " state=\nkey grave\nframes 10\n";
}

// A click at (x, y) of the window: the press focuses the field and the release begins its edit.
// The cursor then leaves the fields, so the dumps show their text alone.
std::string Click(const std::string &control, int x, int y) {
	return HomePointer() + "move " + std::to_string(x) + " " + std::to_string(y) + "\nframes 2\nclick 1\n" +
	       Settled(control) + HomePointer() + "move 900 700\nframes 2\n";
}

struct Row {
	std::string steps;
};

std::vector<Row> Rows(const std::string &dir) {
	return {
	    {Settled("number") + "dump " + dir + "/rest.xwd\n"},
	    {Click("number", 100, 56) + "type 12.5\n" + Settled("number") + "dump " + dir + "/typed.xwd\n"},
	    {"type x\n" + Settled("number") + "dump " + dir + "/invalid.xwd\n"},
	    // Each character the keymap lacks waits for a keycode of its own to be mapped.
	    {Click("secret", 100, 296) + "type a\xc3\xb1" "b\n" + Settled("secret") + "dump " + dir + "/masked.xwd\n"},
	};
}

TEST(ClientRetainedFieldsProcessTest, FieldsShowTheirValueTheirEditAndTheirMessage) {
	ScopedTempDir dir("retained-fields");
	// The start-up splash draws over every GUI until the main menu replaces it.
	std::string steps = "wait Retained UI application opened: " + std::string(FIELDS_PAGE) +
	                    "\nwait GUI: redraw gui=guis/mainmenu.gui\nframes 30\n";
	for (const Row &row : Rows(dir.Path())) {
		steps += row.steps;
	}
	for (const std::string &row : retainedFieldCaret::Rows(dir.Path(), Settled, Click)) {
		steps += row;
	}
	steps += "key grave\ntype quit\nkey Return\nexit 30\n";
	const CommandResult run = RunCommand(XTestClientCommand(
	    dir, steps, appsPath + "/velmor-client", demoPath, dir.Path() + "/save",
	    "+set net_port " + std::to_string(FreeUdpPort()) +
	        " +set r_fullscreen 0 +set r_windowWidth 1280 +set r_windowHeight 960 +set r_renderApi gl +set gui_debugScript 5 +set s_noSound 1"
	        " +ui_retainedOpen " + FIELDS_PAGE));
	const std::string driver = XTestDriverLines(run.out);
	ASSERT_EQ(driver.find("timeout"), std::string::npos) << driver << run.out;
	EXPECT_NE(driver.find("exit: 0\n"), std::string::npos) << driver;
	// The page loads without a diagnostic, at dp ratio 1.
	EXPECT_EQ(run.out.find(std::string(FIELDS_PAGE) + ":"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Retained UI control: number state=default focus= bounds=40.000,40.000,480.000,80.000"),
	          std::string::npos)
	    << run.out;
	const CommandResult check =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/fields_check.py", {dir.Path()});
	EXPECT_EQ(check.status, 0) << check.out;
	const CommandResult caret =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/fields_caret_check.py", {dir.Path()});
	EXPECT_EQ(caret.status, 0) << caret.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
