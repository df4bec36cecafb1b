// Keys and characters reach the shown page's number field in the order they were typed, however
// many arrive in one frame: text typed before the field can take it waits for it and is not lost.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/input/KeyCodes.h"
#include "platform/SDLWindow.h"
#include "platform/EventQueue.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"
#include "ui/host/RetainedApplication.h"
#include "ui/retained/RetainedUI.h"
#include "ui/retained/RetainedView.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const WIDGETS = "guis/demo/widgets.rui";

std::string DemoFile(const std::string &path) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + path, std::ios::binary);
	std::stringstream read;
	read << in.rdbuf();
	return read.str();
}

sysEvent_s Key(int key, bool down) {
	sysEvent_s event{};
	event.evType = SE_KEY;
	event.evValue = key;
	event.evValue2 = down ? 1 : 0;
	return event;
}

sysEvent_s Char(int code) {
	sysEvent_s event{};
	event.evType = SE_CHAR;
	event.evValue = code;
	return event;
}

// What SDL's pump posts for a key typed as text: the press, its character, the release.
void Typed(std::vector<sysEvent_s> &events, int key, int code) {
	events.push_back(Key(key, true));
	events.push_back(Char(code));
	events.push_back(Key(key, false));
}

class RetainedNumberKeysTest : public LibTest {
protected:
	RetainedNumberKeysTest() {
		savedServices = RetainedUI_HostServices();
		savedViews = RetainedUI_ViewServices();
		savedFileSystem = fileSystem;
		savedWindow = engineWindowState;
		fileSystem = &fs;
		fs.AddFile(WIDGETS, DemoFile(WIDGETS));
		savedDecls = declManager;
		declManager = nullptr;
		engineWindowState.windowWidth = 1280;
		engineWindowState.windowHeight = 720;
		engineWindowState.displayScale = 1.0f;
		RetainedUI_InstallEngineHost();
		RetainedUI_HostServices().init();
	}
	~RetainedNumberKeysTest() override {
		RetainedUI_CloseApplication();
		RetainedUI_HostServices().shutdown();
		RetainedUI_HostServices() = savedServices;
		RetainedUI_ViewServices() = savedViews;
		fileSystem = savedFileSystem;
		declManager = savedDecls;
		engineWindowState = savedWindow;
	}
	std::string Run(const std::string &command) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, command.c_str());
		return Common().Output() + Common().WarningLines();
	}
	void Frame() { RetainedUI_HostServices().draw(); }

	ScopedConsoleSystems console;
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
	retainedHostServices_t savedServices;
	retainedViewServices_t savedViews;
	sdlWindowState_t savedWindow;
};

// Every action line the page printed for the number field, in order.
std::vector<std::string> Counts(const std::string &said) {
	const std::string action = "node=number action=widgets.count value=";
	std::vector<std::string> values;
	for (size_t at = said.find(action); at != std::string::npos; at = said.find(action, at + 1)) {
		const size_t from = at + action.size();
		values.push_back(said.substr(from, said.find(' ', from) - from));
	}
	return values;
}

// A fast typist's frame: "2" pressed before the Enter that begins the edit is let go (the Enter
// repeating meanwhile), then ".5"
// and the commit; and in one later frame "4", a commit, "6" and another commit, the "6" typed
// while the first commit waits for the frame's drain.
TEST_F(RetainedNumberKeysTest, KeysTypedAroundAnEnterReachTheFieldInOrder) {
	ASSERT_TRUE(RetainedUI_OpenApplication(WIDGETS)) << Common().Output();
	for (int i = 0; i < 3; i++) {
		Frame();
	}
	ASSERT_EQ(Run("ui_retainedFocus number"), "");
	Frame();
	// The Enter's own repeat, while it is still held, neither commits nor begins anything.
	std::vector<sysEvent_s> events = {Key(K_ENTER, true), Char(13), Key('2', true), Char('2'), Key(K_ENTER, true),
	                                  Char(13), Key(K_ENTER, false), Key('2', false)};
	Typed(events, '.', '.');
	Typed(events, '5', '5');
	Typed(events, K_ENTER, 13);
	Common().Clear();
	for (const sysEvent_s &event : events) {
		RetainedUI_ProcessEvent(&event);
	}
	Frame();
	std::string said = Common().Output() + Common().WarningLines();
	EXPECT_EQ(Counts(said), (std::vector<std::string>{"2.5"})) << said;
	EXPECT_EQ(said.find("retained UI:"), std::string::npos) << said;

	events.clear();
	Typed(events, '4', '4');
	Typed(events, K_ENTER, 13);
	Typed(events, '6', '6');
	Typed(events, K_ENTER, 13);
	Common().Clear();
	for (const sysEvent_s &event : events) {
		RetainedUI_ProcessEvent(&event);
	}
	Frame();
	Frame();
	said = Common().Output() + Common().WarningLines();
	EXPECT_EQ(Counts(said), (std::vector<std::string>{"4", "6"})) << said;
	EXPECT_EQ(said.find("retained UI:"), std::string::npos) << said;
}


// Keys waiting for the number field were typed for it: once the focus has gone elsewhere (a click
// on another control, here the focus command), they are dropped instead of driving that control.
TEST_F(RetainedNumberKeysTest, KeysWaitingForAFieldAreDroppedWhenTheFocusMovesOff) {
	ASSERT_TRUE(RetainedUI_OpenApplication(WIDGETS)) << Common().Output();
	for (int i = 0; i < 3; i++) {
		Frame();
	}
	ASSERT_EQ(Run("ui_retainedFocus number"), "");
	Frame();
	std::vector<sysEvent_s> events;
	Typed(events, K_ENTER, 13);
	Typed(events, '4', '4');
	Typed(events, K_ENTER, 13);
	// Typed while the commit waits for the frame's drain.
	events.push_back(Key(K_RIGHTARROW, true));
	events.push_back(Key(K_RIGHTARROW, false));
	Common().Clear();
	for (const sysEvent_s &event : events) {
		RetainedUI_ProcessEvent(&event);
	}
	ASSERT_EQ(Run("ui_retainedFocus slider"), "");
	Common().Clear();
	Frame();
	Frame();
	const std::string said = Common().Output() + Common().WarningLines();
	EXPECT_EQ(said.find("widgets.volume"), std::string::npos) << said;
}


std::string Focus(const std::string &said) {
	const size_t at = said.find(" focus=");
	return at == std::string::npos ? std::string() : said.substr(at + 7, said.find(' ', at + 7) - at - 7);
}

// A queue filled to its limit while the Enter is held keeps the releases of the presses it took:
// a Tab let go of after that must not stay held, or the next Tab would be taken for its repeat.
TEST_F(RetainedNumberKeysTest, AFullQueueStillLetsGoOfTheKeysItHolds) {
	ASSERT_TRUE(RetainedUI_OpenApplication(WIDGETS)) << Common().Output();
	for (int i = 0; i < 3; i++) {
		Frame();
	}
	ASSERT_EQ(Run("ui_retainedFocus number"), "");
	Frame();
	std::vector<sysEvent_s> events = {Key(K_ENTER, true)};
	// Shift's own repeats fill all but the last place.
	for (int i = 0; i < 254; i++) {
		events.push_back(Key(K_SHIFT, true));
	}
	events.push_back(Key(K_SHIFT, false));
	events.push_back(Key(K_TAB, true));
	events.push_back(Key(K_TAB, false));
	events.push_back(Key(K_ENTER, false));
	for (const sysEvent_s &event : events) {
		RetainedUI_ProcessEvent(&event);
	}
	Frame();
	const std::string first = Focus(Run("ui_retainedState number"));
	ASSERT_NE(first, "number") << "the held Tab moved the focus on";
	const sysEvent_s tap[] = {Key(K_TAB, true), Key(K_TAB, false)};
	for (const sysEvent_s &event : tap) {
		RetainedUI_ProcessEvent(&event);
	}
	Frame();
	EXPECT_NE(Focus(Run("ui_retainedState number")), first);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
