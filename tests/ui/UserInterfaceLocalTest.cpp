/*
 * Checks that an interface keeps its state as text, which typed getters convert and windows bound
 * by name share. One test walks through state, desktop, time and light colour in turn, so later
 * checks build on the same object.
 */
#include <gtest/gtest.h>

#include "support/FakeCommon.h"

#include "ui/UserInterfaceLocal.h"
#include "ui/LegacyObservation.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class UserInterfaceLocalTest : public LibTest {};

TEST_F(UserInterfaceLocalTest, StateDesktopAndLightColour) {
	kaUserInterfaceLocal gui;
	gui.SetStateInt("ammo", 12);
	gui.SetStateBool("armed", true);
	gui.SetStateString("name", "marine");
	EXPECT_STREQ(gui.State().FindKey("ammo")->Value().c_str(), "12");
	EXPECT_STREQ(gui.State().FindKey("armed")->Value().c_str(), "1");
	EXPECT_EQ(gui.GetStateFloat("ammo"), 12.0f);
	// The fallback is text too and is converted like a stored value.
	EXPECT_EQ(gui.GetStateFloat("missing", "2.5"), 2.5f);

	// A window bound through "gui::" reads and writes the interface's state.
	kaWindow *desktop = new kaWindow(&gui);
	gui.SetDesktop(desktop);
	EXPECT_NE(desktop->flags & WINFLAG_DESKTOP, 0u);
	desktop->text.Init("gui::name", desktop);
	EXPECT_STREQ(desktop->text.c_str(), "marine");
	desktop->text = "pilot";
	EXPECT_STREQ(gui.State().FindKey("name")->Value().c_str(), "pilot");
	// Replacing the desktop deletes the one before (AddressSanitizer sees a leak otherwise).
	gui.SetDesktop(new kaWindow(&gui));
	gui.HandleNamedEvent("anything");
	gui.StateChanged(250);
	EXPECT_EQ(gui.GetTime(), 250);

	float edges[4] = {1, 2, 3, 4};
	// With no such edges the call returns false and leaves the caller's array as it was.
	EXPECT_FALSE(gui.LegacyEdges(edges));
	EXPECT_EQ(edges[3], 4.0f);

	EXPECT_EQ(gui.GetLightColor(), kaVec4(0, 0, 0, 0));
	kaWinVec4 light;
	light = kaVec4(0.5f, 0.25f, 1, 1);
	gui.SetLightColorVar(&light);
	EXPECT_EQ(gui.GetLightColor(), kaVec4(0.5f, 0.25f, 1, 1));
	// light is declared after gui and so destroyed before it; null takes it out again first.
	gui.SetLightColorVar(nullptr);
	EXPECT_FALSE(gui.Active());
	EXPECT_FALSE(gui.IsInteractive());
	gui.SetInteractive(true);
	EXPECT_TRUE(gui.IsInteractive());
	EXPECT_FALSE(UI_LegacyObservationActive(gui.GetDesktop()));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
