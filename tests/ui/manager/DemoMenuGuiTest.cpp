#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/decls/DeclTable.h"
#include "renderer/system/RenderSystem.h"
#include "support/GuiOutline.h"
#include "support/TempDir.h"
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

class DemoMenuGuiTest : public ManagerFixture {};

// The demo's menu loads through the manager as the programs load it, with its table, and every
// expression it holds evaluates.
TEST_F(DemoMenuGuiTest, LoadsWithoutAWarningAndEvaluates) {
	const std::string menu = ReadSource("demo/basevlq/pak2/guis/demo_menu.gui");
	ASSERT_FALSE(menu.empty());
	Put("guis/demo_menu.gui", menu);
	Put("tables/demo.tbl", ReadSource("demo/basevlq/pak0/tables/demo.tbl"));
	Put("strings/english_velmor.lang", ReadSource("demo/basevlq/pak0/strings/english_velmor.lang"));
	declManagerLocal.Init();
	// The game module registers the tables' folder.
	declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
	ASSERT_TRUE(Common().languageDict.Load("strings/english_velmor.lang"));
	Common().Clear();

	kaUserInterface *found = uiManager->FindGui("guis/demo_menu.gui", true);
	ASSERT_NE(found, nullptr);
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	EXPECT_TRUE(found->IsMenuGui());
	EXPECT_STREQ(static_cast<kaUserInterfaceLocal *>(found)->GetDesktop()->children[0]->text.c_str(), "velMor demo");
	kaUserInterfaceLocal *gui = static_cast<kaUserInterfaceLocal *>(found);
	kaWindow *desktop = gui->GetDesktop();
	ASSERT_NE(desktop, nullptr);
	EXPECT_NE(desktop->flags & WINFLAG_DESKTOP, 0u);
	ASSERT_EQ(desktop->children.Num(), 5);
	const char *const names[] = {"title", "btn_start", "btn_quit", "progress", "demoList"};
	for (int i = 0; i < 5; i++) {
		EXPECT_STREQ(desktop->children[i]->GetName(), names[i]);
	}
	// The tree agrees with the reference that reads it from the text alone.
	const CommandResult outline = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_outline.py",
		{"outline", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui"});
	ASSERT_EQ(outline.status, 0) << outline.out;
	EXPECT_EQ(GuiOutline(desktop), outline.out);
	ASSERT_EQ(desktop->namedEvents.Num(), 1);
	EXPECT_STREQ(desktop->namedEvents[0]->name.c_str(), "flash");

	kaWindow *title = desktop->children[0];
	ASSERT_EQ(title->timeLineEvents.Num(), 3);
	EXPECT_EQ(title->timeLineEvents[1]->time, 1000);
	bool table = false;
	for (int i = 0; i < title->ops.Num(); i++) {
		table = table || title->ops[i].opType == WEXP_OP_TABLE;
	}
	EXPECT_TRUE(table);
	const kaDeclTable *ramp =
		static_cast<const kaDeclTable *>(declManagerLocal.FindType(DECL_TABLE, "rampUp", false));
	ASSERT_NE(ramp, nullptr);
	gui->SetTime(500);
	title->EvalRegs(-1, true);
	EXPECT_EQ(title->matColor.w(), ramp->TableLookup(0.25f));

	kaWindow *start = desktop->children[1];
	EXPECT_NE(start->GetScript(kaWindow::ON_ACTION), nullptr);
	EXPECT_NE(start->flags & WINFLAG_CANFOCUS, 0u);

	kaWindow *progress = desktop->children[3];
	gui->SetStateString("progress", "0.5");
	// The time step refreshes the bound variables before it evaluates.
	ASSERT_GT(progress->updateVars.Num(), 0);
	for (int i = 0; i < progress->updateVars.Num(); i++) {
		progress->updateVars[i]->Update();
	}
	gui->SetTime(100);
	progress->EvalRegs(-1, true);
	EXPECT_EQ(static_cast<const kaRectangle &>(progress->rect).w, 204.0f);
	EXPECT_EQ(static_cast<const kaRectangle &>(progress->rect).y, 400.0f);
}

// Without a renderer the menu's time line runs frame by frame, and nothing is drawn: the manager's
// device context was never started, so no window is given it.
TEST_F(DemoMenuGuiTest, TheTimeLineRunsWithoutARenderer) {
	Put("guis/demo_menu.gui", ReadSource("demo/basevlq/pak2/guis/demo_menu.gui"));
	Put("tables/demo.tbl", ReadSource("demo/basevlq/pak0/tables/demo.tbl"));
	declManagerLocal.Init();
	declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
	kaRenderSystem *savedRender = renderSystem;
	renderSystem = nullptr;
	ASSERT_FALSE(uiManagerLocal.GetDC()->IsInitialized());
	kaUserInterfaceLocal *gui = static_cast<kaUserInterfaceLocal *>(uiManager->FindGui("guis/demo_menu.gui", true));
	ASSERT_NE(gui, nullptr);
	kaWindow *desktop = gui->GetDesktop();
	kaWindow *title = desktop->children[0];
	gui->SetStateString("progress", "1");
	for (int ms = 1000; ms <= 3000; ms += 17) {
		gui->RunTimeEvents(ms);
		gui->Redraw(ms, true);
	}
	EXPECT_EQ(title->timeLine, 1000);
	EXPECT_FALSE(title->timeLineEvents[0]->pending);
	EXPECT_FALSE(title->timeLineEvents[1]->pending);
	EXPECT_TRUE(title->timeLineEvents[2]->pending); // at 6000
	EXPECT_EQ(desktop->children[3]->rect.w(), 400.0f + static_cast<float>((2989 / 25) % 40));
	EXPECT_EQ(desktop->GetDC(), nullptr);
	EXPECT_EQ(title->GetDC(), nullptr);
	renderSystem = savedRender;
}

// A body that re-opens a window frees the variables other windows' expressions already read: they
// read 0 from then on, never the freed memory.
TEST_F(DemoMenuGuiTest, ExpressionsOfAReopenedWindowsVariablesReadZero) {
	Put("guis/reopen.gui",
		"windowDef Desktop { rect 0, 0, 640, 480 windowDef D { definefloat f 7 } "
		"windowDef C { rect 0, 0, \"D::f\", 10 } backcolor \"D::f\", 0, 0, 1 windowDef d { rect 1, 1, 1, 1 } }");
	declManagerLocal.Init();
	kaUserInterfaceLocal gui(false);
	ASSERT_TRUE(gui.InitFromFile("guis/reopen.gui"));
	kaWindow *desktop = gui.GetDesktop();
	ASSERT_NE(desktop, nullptr);
	ASSERT_EQ(desktop->children.Num(), 2);
	kaWindow *c = desktop->children[1];
	for (int ms = 1000; ms < 1100; ms += 17) {
		gui.RunTimeEvents(ms);
	}
	EXPECT_EQ(c->rect.w(), 0.0f);
	EXPECT_EQ(desktop->backColor.x(), 0.0f);
	EXPECT_EQ(desktop->children[0]->definedVars.Num(), 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
