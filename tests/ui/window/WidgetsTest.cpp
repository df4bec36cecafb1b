#include <gtest/gtest.h>

#include "support/FakeCommon.h"

#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/BindWindow.h"
#include "ui/widgets/ChatWindow.h"
#include "ui/widgets/ChoiceWindow.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/FieldWindow.h"
#include "ui/widgets/minigames/GameBearShootWindow.h"
#include "ui/widgets/minigames/GameBustOutWindow.h"
#include "ui/widgets/minigames/GameSSDWindow.h"
#include "ui/widgets/LevelEditorWindow.h"
#include "ui/widgets/ListWindow.h"
#include "ui/widgets/MarkerWindow.h"
#include "ui/widgets/RenderWindow.h"
#include "ui/widgets/SliderWindow.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class WidgetsTest : public LibTest {};

// Every widget is a window made over the parent's device context and interface; the editor window
// starts without a device context and gets one later.
TEST_F(WidgetsTest, EachWidgetIsAWindowOfItsInterface) {
	kaUserInterfaceLocal gui;
	// Giving a window its device context sizes the context to the window.
	kaDeviceContext context;
	kaDeviceContext *dc = &context;
	kaEditWindow edit(dc, &gui);
	kaSliderWindow slider(dc, &gui);
	kaChatWindow chat(dc, &gui, true);
	EXPECT_FALSE(edit.wrap);
	EXPECT_FALSE(slider.vertical);
	EXPECT_FALSE(chat.wrap);
	kaWindow *windows[] = {&edit, &slider, &chat,
		new kaChoiceWindow(dc, &gui), new kaMarkerWindow(dc, &gui), new kaBindWindow(dc, &gui),
		new kaListWindow(dc, &gui), new kaFieldWindow(dc, &gui), new kaRenderWindow(dc, &gui),
		new kaGameSSDWindow(dc, &gui), new kaGameBearShootWindow(dc, &gui), new kaGameBustOutWindow(dc, &gui)};
	for (kaWindow *w : windows) {
		EXPECT_EQ(w->GetDC(), dc);
		EXPECT_EQ(w->GetGui(), &gui);
		EXPECT_EQ(w->timeLine, -1);
	}
	for (int i = 3; i < 12; i++) {
		delete windows[i];
	}

	kaLevelEditorWindow editor(&gui);
	EXPECT_EQ(editor.GetDC(), nullptr);
	EXPECT_EQ(editor.splitterKind, 0);
	EXPECT_EQ(editor.viewMode, -1);
	EXPECT_EQ(editor.lastPointerX, 0.0f);
	EXPECT_EQ(editor.lastPointerY, 0.0f);
	editor.SetDC(dc);
	EXPECT_EQ(editor.GetDC(), dc);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
