// The application view's console commands, run through the command system with and without a page:
// each refusal prints its command's usage line or warning and changes nothing.

#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/RetainedFeedbackPage.h"
#include "ui/host/RetainedApplication.h"
#include "ui/retained/RetainedUI.h"
#include "ui/retained/RetainedView.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// "free" is a plain button; the state "on" binds the enabled flag of "locked".
const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "commands",
 "state": {"on": {"type": "boolean", "initial": true}},
 "actions": {"go": {"operation": "session.menu", "arguments": {"command": "credits"}}},
 "bindings": [{"id": "lock", "node": "locked", "property": "enabled", "value": {"state": "on"}}],
 "root": {"id": "root", "type": "group", "children": [{"id": "free", "type": "group", "properties": {
   "background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
   "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "go",
   "label": "#str_velmor_menu_quit", "states": "fb"}},
  {"id": "locked", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]},
   "width": {"type": "length", "value": 40, "unit": "dp"}, "height": {"type": "length", "value": 20, "unit": "dp"}},
   "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}}]}})";

// Each test runs against process-wide globals: two service tables, the file system and the
// declaration manager. The constructor saves all four before replacing any of them, and the
// destructor puts them back, so a test leaves nothing behind for the next one in the same process.
class RetainedCommandsTest : public LibTest {
protected:
	RetainedCommandsTest() {
		// Both tables are copied before the engine host is installed; copied later, the destructor
		// would restore whatever the install had left in them.
		savedServices = RetainedUI_HostServices();
		savedViews = RetainedUI_ViewServices();
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		fs.AddFile("guis/commands.rui", WithFeedbackTimelines(PAGE));
		// The commands' start looks up the menus' sound when there are declarations.
		savedDecls = declManager;
		declManager = nullptr;
		RetainedUI_InstallEngineHost();
		// Called through the table, so it has to follow the install; the fake file system and the
		// null declaration manager are already in place by then.
		RetainedUI_HostServices().init();
	}
	~RetainedCommandsTest() override {
		// The page closes and the host shuts down while the fakes are still installed. Shutdown is
		// itself reached through the table, so the saved tables can only go back after it.
		RetainedUI_CloseApplication();
		RetainedUI_HostServices().shutdown();
		RetainedUI_HostServices() = savedServices;
		RetainedUI_ViewServices() = savedViews;
		// The global points at the member fs, which is destroyed once this body ends, so it must
		// be redirected here.
		fileSystem = savedFileSystem;
		declManager = savedDecls;
	}
	// What the command printed and warned, one line each.
	std::string Run(const std::string &command) {
		// Drops earlier text, so the result holds this command's lines alone.
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, command.c_str());
		// Prints come first and warnings after them, whatever order the command issued them in.
		return Common().Output() + Common().WarningLines();
	}

	ScopedConsoleSystems console;
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
	retainedHostServices_t savedServices;
	retainedViewServices_t savedViews;
};

TEST_F(RetainedCommandsTest, EachRefusalSaysWhy) {
	const struct {
		const char *command;
		// The whole expected text, newline included; an empty string means the command must stay
		// silent.
		const char *said;
	} closed[] = {
	    {"ui_retainedEnabled free 0", "retained UI: unknown control free\n"},
	    {"ui_retainedState free", "usage: ui_retainedState <control ID>\n"},
	    {"ui_retainedState", "usage: ui_retainedState <control ID>\n"},
	    {"ui_retainedData guis/state.json", "usage: ui_retainedData <VFS state.json>\n"},
	    {"ui_retainedPlay intro", "retained UI: unknown timeline intro\n"},
	    {"ui_retainedStateValue on", "retained UI: unknown state on\n"},
	    {"ui_retainedFocus free", "retained UI: cannot focus free\n"},
	    {"ui_retainedMenu accept 1", ""},
	};
	for (const auto &c : closed) {
		EXPECT_EQ(Run(c.command), c.said) << c.command;
	}
	// Opened only after the first table, whose rows need no page. A failed open stops the test, as
	// the rows below would then fail for the wrong reason.
	ASSERT_TRUE(RetainedUI_OpenApplication("guis/commands.rui")) << Common().Output();
	const struct {
		const char *command;
		const char *said;
	} open[] = {
	    {"ui_retainedEnabled locked 0", "retained UI: unknown control locked\n"},
	    {"ui_retainedEnabled nothing 0", "retained UI: unknown control nothing\n"},
	    {"ui_retainedEnabled free 0", ""},
	    {"ui_retainedState free", "Retained UI control: free state=disabled focus= bounds=0.000,0.000,0.000,0.000\n"},
	    {"ui_retainedState locked", "Retained UI control: locked state=default focus= bounds=0.000,0.000,0.000,0.000\n"},
	    {"ui_retainedState nothing", "retained UI: unknown control nothing\n"},
	    {"ui_retainedFocus free", "retained UI: cannot focus free\n"},
	    {"ui_retainedFocus locked", ""},
	    {"ui_retainedMenu accept 1", ""},
	};
	// Row order matters, because the page keeps its state between commands: "free 0" succeeds
	// silently, so the next row reads state=disabled and the later focus on "free" is refused. The
	// bound "locked" refuses the same command, stays state=default and can still take the focus.
	for (const auto &c : open) {
		EXPECT_EQ(Run(c.command), c.said) << c.command;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
