// The main menu's display list without a system display list: one localized "no display" entry.

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "support/RecordingGui.h"
#include "ui/MainMenuDisplay.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(MainMenuDisplayTest, TheServerOffersTheOneLocalizedEntry) {
	ScopedFakeCommon common;
	common.fake.languageDict.AddKeyVal("#str_229914", "No displays");
	RecordingGui gui;
	gui.SetStateInt("display_count", 3);
	PopulateMainMenuDisplayChoices(&gui);
	EXPECT_EQ(gui.State("display_names"), "No displays");
	EXPECT_EQ(gui.State("display_values"), "-1");
	EXPECT_EQ(gui.State("display_count"), "0");
	PopulateMainMenuDisplayChoices(nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
