// A loaded GUI's save stream: the interface's header before the desktop's records, and the snapshot
// of the parsed tree it keeps for level loads.

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/decls/DeclTable.h"
#include "engine/files/File_Memory.h"
#include "support/TestPaths.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::string ReadSource(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

class GuiSaveGameTest : public ManagerFixture {
protected:
	kaUserInterfaceLocal *LoadMenu() {
		Put("guis/demo_menu.gui", ReadSource("demo/basevlq/pak2/guis/demo_menu.gui"));
		Put("tables/demo.tbl", ReadSource("demo/basevlq/pak0/tables/demo.tbl"));
		declManagerLocal.Init();
		declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
		return static_cast<kaUserInterfaceLocal *>(uiManager->FindGui("guis/demo_menu.gui", true));
	}
};

TEST_F(GuiSaveGameTest, HeaderThenTheDesktopAndAParsedSnapshot) {
	kaUserInterfaceLocal *gui = LoadMenu();
	ASSERT_NE(gui, nullptr);
	kaWindow *desktop = gui->GetDesktop();
	ASSERT_NE(desktop, nullptr);

	kaFile_Memory tree("tree");
	desktop->WriteToSaveGame(&tree);
	ASSERT_GT(tree.Length(), 0);
	EXPECT_EQ(gui->LevelLoadSnapshot(), std::string(tree.GetDataPtr(), static_cast<size_t>(tree.Length())))
		<< "nothing has run since the parse";

	gui->SetStateString("door", "open");
	gui->GetPendingCmd() = "pending";
	gui->SetCursor(100.0f, 200.0f);
	kaFile_Memory save("save");
	ASSERT_TRUE(gui->WriteToSaveGame(&save));
	const char *p = save.GetDataPtr();
	int at = 0;
	auto i32 = [&]() {
		int v;
		std::memcpy(&v, p + at, 4);
		at += 4;
		return v;
	};
	auto str = [&]() {
		const int n = i32();
		std::string s(p + at, static_cast<size_t>(n));
		at += n;
		return s;
	};
	const int entries = i32();
	ASSERT_EQ(entries, gui->State().GetNumKeyVals());
	bool door = false;
	for (int i = 0; i < entries; i++) {
		const std::string key = str();
		const std::string value = str();
		door = door || (key == "door" && value == "open");
	}
	EXPECT_TRUE(door);
	at += 3; // active, interactive, unique
	EXPECT_EQ(i32(), gui->GetTime());
	EXPECT_EQ(str(), "") << "activate command";
	EXPECT_EQ(str(), "pending");
	EXPECT_EQ(str(), "") << "return command";
	float cursor[2];
	std::memcpy(cursor, p + at, 8);
	at += 8;
	EXPECT_EQ(cursor[0], gui->CursorX());
	EXPECT_EQ(cursor[1], gui->CursorY());
	EXPECT_EQ(save.Length() - at, tree.Length()) << "the desktop's stream follows the header";

	// A tree that cannot be saved fails the save through the common error.
	desktop->drawRect.x = NAN;
	kaFile_Memory refused("refused");
	EXPECT_THROW(gui->WriteToSaveGame(&refused), kaException);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
