/*
 * Takes a deferred GUI through both stages of its life. Until a load succeeds there is no real GUI
 * behind it: it answers neutral values and records state, flags, cursor and activation.
 * InitFromFile then builds the real GUI, hands the recorded values over and enters the deferred
 * GUI in the manager's loaded list. Tests that load write a definition with Put and take the GUI
 * from uiManagerLocal.Alloc(); tests of the recording stage use one on the stack. The last test
 * stands apart and checks the path rule that makes a file a retained document.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "ui/Rectangle.h"
#include "ui/manager/ManagerFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Holds one well-formed desktop and sets no text, so a load from it gives no parse warning and no
// placeholder stands in.
const char *const GUI_TEXT = "windowDef Desktop\n{\n\trect 0, 0, 640, 480\n}\n";

class UserInterfaceDeferredTest : public ManagerFixture {};

TEST_F(UserInterfaceDeferredTest, WithoutARealGuiEveryOperationAnswersItsNeutralValue) {
	kaUserInterfaceDeferred gui;
	kaStr text;
	kaRectangle rect;
	float caret = 0.0f;
	bool dismissed = true;
	// Starts true so that the false checked below proves HandleEvent wrote it; count starts at 7
	// for the same reason, and a failed read has to set it to 0.
	bool updateVisuals = true;
	int count = 7;
	std::string error;
	const velmor::ui::TextEditorIdentity editor;
	const velmor::ui::NativeTextEditorBarrier barrier;
	velmor::ui::NativeTextEditorBarrier next;
	velmor::ui::NativeTextEditorReceipt receipt;
	EXPECT_STREQ(gui.Name(), "");
	EXPECT_STREQ(gui.Comment(), "");
	EXPECT_STREQ(gui.GetSourceFile(), "");
	EXPECT_EQ(gui.GetTimeStamp(), 0);
	EXPECT_FALSE(gui.IsInteractive());
	EXPECT_FALSE(gui.HasInteractiveOverride());
	EXPECT_FALSE(gui.Active());
	EXPECT_STREQ(gui.HandleEvent(nullptr, 5, &updateVisuals), "");
	EXPECT_FALSE(updateVisuals);
	EXPECT_FALSE(gui.SetPresentationValue("desktop", "x", false));
	EXPECT_FALSE(gui.ReadFromSaveGame(nullptr));
	EXPECT_FALSE(gui.ReadFromSaveGameWithLayout(nullptr, "guis/x.gui", count));
	EXPECT_EQ(count, 0);
	const kaVec4 light = gui.GetLightColor();
	EXPECT_EQ(light.x + light.y + light.z + light.w, 0.0f);
	EXPECT_EQ(gui.NumTransitions(), 0);
	EXPECT_FALSE(gui.IsMenuGui());
	EXPECT_FALSE(gui.AlwaysThink());
	EXPECT_FALSE(gui.KeepForLevelLoad());
	EXPECT_FALSE(gui.WriteToSaveGame(nullptr));
	EXPECT_FALSE(gui.GetPresentationValue("desktop", text));
	EXPECT_FALSE(gui.GetTextInputState(rect, caret));
	EXPECT_FALSE(gui.DispatchApplicationActions("ui.dismiss", dismissed));
	EXPECT_STREQ(gui.PendingApplicationCommand(), "");
	EXPECT_FALSE(gui.TakeSessionRequest("velmor-retained-actions", text));
	EXPECT_FALSE(gui.ApplyTextInput({}, {}, error));
	EXPECT_EQ(gui.QueryTextContext(1, 2, 3), velmor::ui::TextBrokerContext());
	EXPECT_FALSE(gui.PrepareNativeText(editor));
	EXPECT_FALSE(gui.AttachNativeText(editor, {}, next, error));
	EXPECT_FALSE(gui.CurrentNativeText(barrier));
	EXPECT_FALSE(gui.BeginNativeText(barrier, {}, next, error));
	EXPECT_FALSE(gui.ApplyNativeText(barrier, {}, receipt, error));
	EXPECT_FALSE(gui.CompleteNativeText(barrier, {}, next, error));
	EXPECT_EQ(gui.PrepareNativeTextSettlement(barrier, error), nullptr);
	EXPECT_FALSE(gui.RetireNativeTextExact({}, editor));
	// The neutral answer here is the number 1, not the false, null or zero of the calls around it.
	EXPECT_EQ(gui.QueryNativeTextPresence({}, editor), 1);
	EXPECT_GE(gui.Size(), sizeof(gui));
	// Still recording: nothing entered the loaded list.
	EXPECT_FALSE(Loaded(&gui));
}

TEST_F(UserInterfaceDeferredTest, TheRecordedCursorIsClampedToTheVirtualScreen) {
	// Finite values clamp to 0..640 across and 0..480 down: 1000 becomes 480 and 700 becomes 640.
	// Non-finite values become 0 before any clamping, so +INFINITY gives 0 and not 480. NAN needs
	// that separate step because every ordered comparison with it is false.
	struct Case {
		float x, y, expectX, expectY;
	} cases[] = {{-5.0f, 1000.0f, 0.0f, 480.0f}, {320.5f, 12.0f, 320.5f, 12.0f}, {NAN, INFINITY, 0.0f, 0.0f},
	             {700.0f, -INFINITY, 640.0f, 0.0f}};
	kaUserInterfaceDeferred gui;
	for (const Case &c : cases) {
		gui.SetCursor(c.x, c.y);
		EXPECT_EQ(gui.CursorX(), c.expectX) << c.x;
		EXPECT_EQ(gui.CursorY(), c.expectY) << c.y;
	}
}

// State is kept as text, and each typed reader converts that text on the way out, so a value may
// be written as one type and read as another.
TEST_F(UserInterfaceDeferredTest, StateReadersConvertTheTextOfWhicheverDictionaryItShows) {
	kaUserInterfaceDeferred gui;
	gui.SetStateString("word", "abc");
	gui.SetStateInt("count", 12);
	gui.SetStateBool("on", true);
	gui.SetStateFloat("scale", 0.5f);
	gui.SetStateVec4("colour", kaVec4(1.0f, 0.5f, 0.0f, 1.0f));
	// Floats are stored with six decimals; 0.5 survives the trip exactly, which is why the read
	// below can compare with ==.
	EXPECT_STREQ(gui.State().FindKey("scale")->Value().c_str(), "0.500000");
	EXPECT_EQ(std::string(gui.GetStateString("colour")), kaVec4(1.0f, 0.5f, 0.0f, 1.0f).ToString(2));
	EXPECT_EQ(gui.GetStateInt("count"), 12);
	EXPECT_TRUE(gui.GetStateBool("on"));
	EXPECT_EQ(gui.GetStateFloat("scale"), 0.5f);
	// The fallback is text as well and goes through the same conversion: "7" becomes 7.
	EXPECT_EQ(gui.GetStateInt("absent", "7"), 7);
	// A fallback serves only a missing key. "word" exists, so its text "abc" is converted, giving
	// 0 and not 7; the bool reader likewise gives false in spite of the fallback "1".
	EXPECT_EQ(gui.GetStateInt("word", "7"), 0);
	EXPECT_FALSE(gui.GetStateBool("word", "1"));
	gui.DeleteStateVar("count");
	EXPECT_EQ(gui.GetStateInt("count", "-3"), -3);
}

TEST_F(UserInterfaceDeferredTest, RecordedStateFlagsAndActivationCarryIntoTheLoadedGui) {
	Put("guis/menu.gui", GUI_TEXT);
	kaUserInterface *alloc = uiManagerLocal.Alloc();
	// The cast relies on Alloc handing out the deferred class; the other tests that load depend on
	// this too.
	kaUserInterfaceDeferred &gui = *static_cast<kaUserInterfaceDeferred *>(alloc);
	gui.SetStateString("text", "mine");
	// Differs from the load's own key only in case. The load still decides the name, so reading
	// "name" below gives the file's path.
	gui.SetStateString("Name", "not carried");
	gui.SetCursor(100.0f, 200.0f);
	gui.SetUniqued(true);
	// Nothing can be activated yet, so the flag and the time are recorded. The load replays them,
	// and 1234 turns up as the real GUI's LastTime().
	gui.Activate(true, 1234);
	ASSERT_TRUE(gui.InitFromFile("guis/menu.gui"));

	ASSERT_NE(gui.RealGui(), nullptr);
	EXPECT_TRUE(Loaded(&gui));
	EXPECT_STREQ(gui.GetSourceFile(), "guis/menu.gui");
	// The recorded value wins over the one the file set; "name" is the file's.
	EXPECT_STREQ(gui.GetStateString("text"), "mine");
	EXPECT_STREQ(gui.GetStateString("name"), "guis/menu.gui");
	EXPECT_EQ(gui.CursorX(), 100.0f);
	EXPECT_EQ(gui.CursorY(), 200.0f);
	EXPECT_TRUE(gui.IsUniqued());
	EXPECT_TRUE(gui.Active());
	EXPECT_EQ(static_cast<kaUserInterfaceLocal *>(gui.RealGui())->LastTime(), 1234);
	// Never given SetInteractive: the file's flag stays.
	EXPECT_FALSE(gui.HasInteractiveOverride());
	// The real GUI is not the manager's.
	EXPECT_EQ(Allocated(), 1);

	// A second deferred GUI of the same path is a second loaded GUI with its own real GUI.
	kaUserInterfaceDeferred *twin = static_cast<kaUserInterfaceDeferred *>(uiManagerLocal.Alloc());
	ASSERT_TRUE(twin->InitFromFile("guis/menu.gui"));
	// Alloc with InitFromFile never shares by path; sharing is the business of the manager's
	// FindGui.
	EXPECT_NE(twin->RealGui(), gui.RealGui());
	EXPECT_EQ(uiManagerLocal.Guis().Num(), 2);
}

TEST_F(UserInterfaceDeferredTest, AFailedLoadLeavesTheGuiAsItWas) {
	Put("guis/a.gui", GUI_TEXT);
	Put("guis/b.gui", GUI_TEXT);
	kaUserInterfaceDeferred *gui = static_cast<kaUserInterfaceDeferred *>(uiManagerLocal.Alloc());
	gui->SetStateString("kept", "1");
	// Both refusals, an empty path and a retained one, come before anything is built: no real GUI,
	// no entry in the loaded list, and the recorded state is still readable.
	EXPECT_FALSE(gui->InitFromFile(""));
	EXPECT_FALSE(gui->InitFromFile("guis/page.rui"));
	EXPECT_EQ(gui->RealGui(), nullptr);
	EXPECT_FALSE(Loaded(gui));
	EXPECT_STREQ(gui->GetStateString("kept"), "1");

	ASSERT_TRUE(gui->InitFromFile("guis/a.gui"));
	kaUserInterface *real = gui->RealGui();
	// Written after the load, so the later switch to b.gui has to carry live state and not just
	// what was recorded before the first load.
	gui->SetStateString("after", "2");

	// The same path reloads in place; another builds a replacement that takes the state along.
	ASSERT_TRUE(gui->InitFromFile("GUIS/A.GUI"));
	// Paths compare without regard to case, so the upper-case spelling counts as the same file and
	// the real GUI stays the same object.
	EXPECT_EQ(gui->RealGui(), real);
	ASSERT_TRUE(gui->InitFromFile("guis/b.gui"));
	EXPECT_NE(gui->RealGui(), nullptr);
	EXPECT_STREQ(gui->GetSourceFile(), "guis/b.gui");
	EXPECT_STREQ(gui->GetStateString("after"), "2");
	// The list holds the deferred GUI, not the real one behind it, so swapping the real GUI adds
	// no second entry.
	EXPECT_EQ(uiManagerLocal.Guis().Num(), 1);
}

// Damage is not a failed load: InitFromFile answers true, the path moves to the new file, the
// state comes along, and the only sign is a warning. A caller can't detect a broken file from the
// return value.
TEST_F(UserInterfaceDeferredTest, ADamagedReplacementIsTheDefaultGuiOfItsPath) {
	Put("guis/a.gui", GUI_TEXT);
	Put("guis/stray.gui", "oops\n");
	kaUserInterfaceDeferred *gui = static_cast<kaUserInterfaceDeferred *>(uiManagerLocal.Alloc());
	ASSERT_TRUE(gui->InitFromFile("guis/a.gui"));
	gui->SetStateString("after", "2");
	// Drops the messages of the first load, so the checks below see the second load's only.
	Common().Clear();
	ASSERT_TRUE(gui->InitFromFile("guis/stray.gui"));
	EXPECT_TRUE(Loaded(gui));
	EXPECT_STREQ(gui->GetSourceFile(), "guis/stray.gui");
	EXPECT_STREQ(gui->GetStateString("after"), "2");
	EXPECT_TRUE(Common().errors.empty());
	EXPECT_TRUE(Common().Warned("Parsing gui guis/stray.gui invalid token oops"));
}

TEST(UserInterfacePathTest, ARetainedPathEndsInRuiInAnyCase) {
	// The dot is required ("rui" is not retained) but a name before it is not (".rui" is), and the
	// ending must close the path ("x.ruix" is not retained). Null and empty paths answer false.
	struct Case {
		const char *path;
		bool retained;
	} cases[] = {{"guis/page.rui", true}, {"A.RUI", true}, {".rui", true}, {"rui", false}, {"", false},
	             {nullptr, false},        {"x.ruix", false}, {"guis/page.gui", false}, {"x.Rui", true}};
	for (const Case &c : cases) {
		EXPECT_EQ(UI_IsRetainedPath(c.path), c.retained) << (c.path != nullptr ? c.path : "(null)");
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
