// GUIs kept across a level load: which trees may be kept, what is captured after the parse and
// looked up again after the purge, the manager's reload that keeps them, and the legacy
// interface's own save and restore around its desktop.

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/decls/DeclTable.h"
#include "engine/files/File_Memory.h"
#include "renderer/materials/Material.h"
#include "support/TestPaths.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/widgets/BindWindow.h"
#include "ui/widgets/ChatWindow.h"
#include "ui/widgets/ChoiceWindow.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/FieldWindow.h"
#include "ui/widgets/minigames/GameBearShootWindow.h"
#include "ui/widgets/minigames/GameBustOutWindow.h"
#include "ui/widgets/minigames/GameSSDWindow.h"
#include "ui/widgets/ListWindow.h"
#include "ui/widgets/MarkerWindow.h"
#include "ui/widgets/RenderWindow.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// An unreadable file comes back as an empty string, without an error of its own.
std::string ReadSource(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// A window class of someone else's: derived, so not one of the classes a level load may keep.
class DerivedWindow : public kaWindow {
public:
	using kaWindow::kaWindow;
};

class GuiLevelLoadTest : public ManagerFixture {
protected:
	// The table file and its folder must be in place before FindGui parses the menu, since the
	// title's colour expression refers to a table. The GUI comes from the manager, which is what
	// lets UI_ReloadForLevelLoad reach it.
	kaUserInterfaceLocal *LoadMenu() {
		Put("guis/demo_menu.gui", ReadSource("demo/basevlq/pak2/guis/demo_menu.gui"));
		Put("tables/demo.tbl", ReadSource("demo/basevlq/pak0/tables/demo.tbl"));
		declManagerLocal.Init();
		declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
		return static_cast<kaUserInterfaceLocal *>(uiManager->FindGui("guis/demo_menu.gui", true));
	}
	// The saved form of a window tree as raw bytes, so that two states can be compared in one
	// step. The length is passed explicitly because the data may hold zero bytes.
	static std::string Stream(kaWindow *desktop) {
		kaFile_Memory file("stream");
		desktop->WriteToSaveGame(&file);
		return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	}
};

// The exact class decides, not the base: a chat window is an edit window by inheritance and is
// still refused, because a subclass may hold state that the keepable classes know nothing of.
TEST_F(GuiLevelLoadTest, OnlyTreesOfTheKeepableClassesAreKept) {
	kaUserInterfaceLocal gui(false);
	struct case_t {
		const char *what;
		// A factory rather than a window, so each case builds its own inside the loop and hands it
		// to that case's tree; nothing here deletes it.
		std::function<kaWindow *()> make;
		bool keep;
	};
	const case_t cases[] = {
		{"a plain window", [&] { return new kaWindow(nullptr, &gui); }, true},
		{"a bind window", [&] { return new kaBindWindow(nullptr, &gui); }, true},
		{"a choice window", [&] { return new kaChoiceWindow(nullptr, &gui); }, true},
		{"an edit window", [&] { return new kaEditWindow(nullptr, &gui); }, true},
		{"a field window", [&] { return new kaFieldWindow(nullptr, &gui); }, true},
		{"a list window", [&] { return new kaListWindow(nullptr, &gui); }, true},
		{"a slider window", [&] { return new kaSliderWindow(nullptr, &gui); }, true},
		{"a render window", [&] { return new kaRenderWindow(nullptr, &gui); }, true},
		{"a chat window, derived from the edit window", [&] { return new kaChatWindow(nullptr, &gui, true); }, false},
		{"a marker window", [&] { return new kaMarkerWindow(nullptr, &gui); }, false},
		{"the bust-out minigame", [&] { return new kaGameBustOutWindow(nullptr, &gui); }, false},
		{"the bear-shoot minigame", [&] { return new kaGameBearShootWindow(nullptr, &gui); }, false},
		{"the SSD minigame", [&] { return new kaGameSSDWindow(nullptr, &gui); }, false},
		{"any other derived class", [&] { return new DerivedWindow(nullptr, &gui); }, false},
	};
	for (const case_t &c : cases) {
		SCOPED_TRACE(c.what);
		// A new tree for each case, so that one refused window can't affect the answer for the
		// next.
		kaWindow desktop(nullptr, &gui);
		kaWindow *middle = new kaWindow(nullptr, &gui);
		desktop.InsertChild(middle, nullptr);
		middle->InsertChild(c.make(), nullptr);
		// The desktop's answer shows that the check goes down through the plain window between
		// them; the next line asks the window itself.
		EXPECT_EQ(desktop.CanKeepForLevelLoad(), c.keep) << "found two levels down";
		EXPECT_EQ(middle->children[0]->CanKeepForLevelLoad(), c.keep);
	}
}

TEST_F(GuiLevelLoadTest, BackgroundsAreCapturedOrFoundAgainByNameWithTheirSorts) {
	// The sorts are chosen around the limit of 100: none for gui/named, 3 for gui/other, and 150
	// for both gui/far and gui/simple.
	Put("materials/gui.mtr", "gui/named\n{\n}\ngui/far\n{\n\tsort 150\n}\ngui/other\n{\n\tsort 3\n}\ngui/simple\n{\n\tsort 150\n}\n");
	declManagerLocal.Init();
	kaUserInterfaceLocal gui(false);
	kaWindow desktop(nullptr, &gui);
	kaWindow *named = new kaWindow(nullptr, &gui);
	kaWindow *direct = new kaWindow(nullptr, &gui);
	kaWindow *far = new kaWindow(nullptr, &gui);
	desktop.InsertChild(named, nullptr);
	desktop.InsertChild(direct, nullptr);
	desktop.InsertChild(far, nullptr);
	// Assigning the name also sets the background pointer, as the next line checks. That link is
	// what lets the refresh find the material again without a captured copy.
	named->backGroundName = "gui/named";
	ASSERT_NE(named->background, nullptr);
	// Set without its variable, as a widget does: only the captured copy knows it.
	const kaMaterial *other = declManagerLocal.FindMaterial("gui/other");
	direct->background = other;
	far->backGroundName = "gui/far";
	kaWindow simpleSource(nullptr, nullptr);
	kaSimpleWindow *simple = new kaSimpleWindow(&simpleSource);
	simple->background = declManagerLocal.FindMaterial("gui/simple");
	// The simple window is reached through the draw list of its parent, not through children, so
	// it is entered there by hand.
	drawWin_t entry;
	entry.simp = simple;
	far->drawWindows.Append(entry);

	desktop.CaptureForLevelLoad();
	EXPECT_EQ(named->capturedBackground, nullptr) << "found again by its name";
	EXPECT_EQ(direct->capturedBackground, other);
	EXPECT_EQ(far->capturedBackground, nullptr);

	// Emptied by hand, so the check below can pass only if the refresh puts the captured pointer
	// back.
	direct->background = nullptr;
	desktop.RefreshForLevelLoad();
	EXPECT_EQ(named->background, declManagerLocal.FindMaterial("gui/named"));
	EXPECT_EQ(named->background->GetSort(), -2.0f);
	EXPECT_EQ(direct->background, other) << "the captured material came back";
	// 3 is below 100 and becomes the GUI sort of -2, where the 150 of gui/far stays. The same 150
	// on the simple window's material is replaced all the same.
	EXPECT_EQ(other->GetSort(), -2.0f);
	EXPECT_EQ(far->background->GetSort(), 150.0f) << "sorted 100 or more keeps its sort";
	EXPECT_EQ(simple->background->GetSort(), -2.0f) << "a simple window's always becomes the GUI sort";
	// The entry goes before the window it points to is deleted, because far lives on until the
	// desktop is destroyed and must not keep a pointer to freed memory.
	far->drawWindows.Clear();
	delete simple;
}

TEST_F(GuiLevelLoadTest, AKeptMenuReturnsToItsParseAndItsTableOpStillEvaluates) {
	kaUserInterfaceLocal *gui = LoadMenu();
	ASSERT_NE(gui, nullptr);
	kaWindow *desktop = gui->GetDesktop();
	// The state recorded at the load itself, in the same byte form that Stream produces, so the
	// two can be compared directly.
	const std::string parsed = gui->LevelLoadSnapshot();
	ASSERT_FALSE(parsed.empty());
	ASSERT_TRUE(desktop->CanKeepForLevelLoad());
	gui->SetTime(1500);
	desktop->RunTimeEvents(1500);
	desktop->RunNamedEvent("flash");
	// Makes sure the time line and the event really changed the tree; otherwise the comparison
	// after the reload would prove nothing.
	ASSERT_NE(Stream(desktop), parsed);

	// The level load purges every declaration; the kept tree comes back as parsed, not reloaded.
	declManagerLocal.BeginLevelLoad();
	// Drops what was printed so far, so that any "reloading " line found below comes from this
	// reload.
	Common().Clear();
	UI_ReloadForLevelLoad();
	declManagerLocal.EndLevelLoad();
	EXPECT_TRUE(Printed("reloading ").empty());
	EXPECT_EQ(gui->GetDesktop(), desktop) << "the same tree, not a new parse";
	EXPECT_EQ(Stream(desktop), parsed);

	drawWin_t *title = desktop->FindChildByName("title");
	ASSERT_NE(title, nullptr);
	ASSERT_NE(title->win, nullptr);
	// Looked up anew after the purge, and compared with what the title's expression yields through
	// its own kept operation. At time 500 the expected alpha is the table's value at 0.25.
	const kaDeclTable *ramp = declManagerLocal.FindTable("rampUp");
	ASSERT_NE(ramp, nullptr);
	gui->SetTime(500);
	title->win->EvalRegs(-1, true);
	EXPECT_FLOAT_EQ(title->win->matColor.w(), ramp->TableLookup(0.25f));
}

TEST_F(GuiLevelLoadTest, AGuiThatCannotBeKeptIsParsedAgain) {
	Put("guis/field.gui", "windowDef Desktop { fieldDef f { rect 0, 0, 10, 10 } }");
	Put("guis/marked.gui", "windowDef Desktop { markerDef m { rect 0, 0, 10, 10 } }");
	declManagerLocal.Init();
	kaUserInterface *field = uiManager->FindGui("guis/field.gui", true);
	kaUserInterface *marked = uiManager->FindGui("guis/marked.gui", true);
	ASSERT_NE(field, nullptr);
	ASSERT_NE(marked, nullptr);
	Common().Clear();
	UI_ReloadForLevelLoad();
	EXPECT_EQ(Printed("reloading "), std::vector<std::string>{"reloading guis/marked.gui.\n"});
}

TEST_F(GuiLevelLoadTest, TheInterfaceRestoresItsHeaderAndDesktop) {
	kaUserInterfaceLocal *gui = LoadMenu();
	ASSERT_NE(gui, nullptr);
	// Time, windows, state, pending command and cursor are all moved away from what a fresh load
	// has, so that a value the restore leaves out would show.
	gui->SetTime(1500);
	gui->GetDesktop()->RunTimeEvents(1500);
	gui->GetDesktop()->RunNamedEvent("flash");
	gui->SetStateString("door", "open");
	gui->GetPendingCmd() = "pending";
	gui->SetCursor(100.0f, 200.0f);
	kaFile_Memory save("save");
	ASSERT_TRUE(gui->WriteToSaveGame(&save));
	const std::string saved(save.GetDataPtr(), static_cast<size_t>(save.Length()));

	kaUserInterfaceLocal restored(false);
	// The restore reads into an existing tree, so the same file has to be parsed first.
	ASSERT_TRUE(restored.InitFromFile("guis/demo_menu.gui", true, true));
	kaFile_Memory in("restore", saved.data(), static_cast<int>(saved.size()));
	ASSERT_TRUE(restored.ReadFromSaveGame(&in));
	// Reading must consume exactly what writing produced; a field missing on one side would shift
	// everything behind it.
	EXPECT_EQ(in.Tell(), in.Length());
	EXPECT_STREQ(restored.GetStateString("door"), "open");
	EXPECT_STREQ(restored.GetPendingCmd().c_str(), "pending");
	EXPECT_EQ(restored.CursorX(), 100.0f);
	kaFile_Memory again("again");
	ASSERT_TRUE(restored.WriteToSaveGame(&again));
	// Saving again and comparing bytes also covers the saved values that have no check of their
	// own above.
	EXPECT_EQ(std::string(again.GetDataPtr(), static_cast<size_t>(again.Length())), saved);

	// A stream that fails halfway leaves the GUI as its file parses, not half restored.
	std::string broken = saved;
	// Without its last 20 bytes the stream runs out only near the end, when earlier values have
	// already been read.
	broken.resize(saved.size() - 20);
	kaUserInterfaceLocal failed(false);
	ASSERT_TRUE(failed.InitFromFile("guis/demo_menu.gui", true, true));
	kaFile_Memory cut("cut", static_cast<const char *>(broken.data()), static_cast<int>(broken.size()));
	EXPECT_THROW(failed.ReadFromSaveGame(&cut), kaException);
	ASSERT_NE(failed.GetDesktop(), nullptr);
	// After the exception the tree must equal the snapshot of its parse, so the values read before
	// the cut are gone again.
	EXPECT_EQ(Stream(failed.GetDesktop()), failed.LevelLoadSnapshot());

	// A header whose state count lies is refused before anything is read for it.
	std::string lying = saved;
	const int huge = 0x40000000;
	// The state count is the first value in the save, so these four bytes replace it. 0x40000000
	// is the 1073741824 named in the warning.
	std::memcpy(&lying[0], &huge, 4);
	kaUserInterfaceLocal refused(false);
	ASSERT_TRUE(refused.InitFromFile("guis/demo_menu.gui", true, true));
	kaFile_Memory lie("lie", static_cast<const char *>(lying.data()), static_cast<int>(lying.size()));
	Common().Clear();
	// Unlike the cut stream, a bad count is reported by a warning and a false return, not by an
	// exception. The list must hold that one warning and nothing else.
	EXPECT_FALSE(refused.ReadFromSaveGame(&lie));
	EXPECT_EQ(Common().warnings,
		std::vector<std::string>{"kaUserInterfaceLocal::ReadFromSaveGame: invalid state count 1073741824"});
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
