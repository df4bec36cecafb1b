/*
 * Compares the virtual table position that SlotOf reports for each listed method with a number
 * written out by hand, for window variables, simple windows and full windows. Nothing is
 * constructed or called; only pointers to members are examined. Adding, removing or moving a
 * virtual method in one of these classes shifts the ones after it and makes the matching test
 * fail.
 */
#include <gtest/gtest.h>

#include "support/SlotOf.h"

#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Widgets and later pieces of the GUI core override these by position: the order is part of the
// window's and the variable's interface. Slots 0 and 1 are the two destructors.
TEST(GuiSlotOrderTest, WindowVariableOperations) {
	// The name serves only the failure message. The expected slots run from 2 to 11 without a gap.
	const struct {
		const char *name;
		int slot;
		int expected;
	} slots[] = {
		{"Init", SlotOf(&kaWinVar::Init), 2},
		{"Set", SlotOf(&kaWinVar::Set), 3},
		{"Update", SlotOf(&kaWinVar::Update), 4},
		{"c_str", SlotOf(&kaWinVar::c_str), 5},
		{"Size", SlotOf(&kaWinVar::Size), 6},
		{"WriteToSaveGame", SlotOf(&kaWinVar::WriteToSaveGame), 7},
		{"IsFinite", SlotOf(&kaWinVar::IsFinite), 8},
		{"SanitizeNonFinite", SlotOf(&kaWinVar::SanitizeNonFinite), 9},
		{"ReadFromSaveGame", SlotOf(&kaWinVar::ReadFromSaveGame), 10},
		{"x", SlotOf(&kaWinVar::x), 11},
	};
	// EXPECT rather than ASSERT lets the loop go on, so one run lists every displaced method, and
	// the first one listed points to where the order changed.
	for (const auto &s : slots) {
		EXPECT_EQ(s.slot, s.expected) << s.name;
	}
}

// The two save game methods come directly after the destructors, writing before reading.
TEST(GuiSlotOrderTest, SimpleWindowOperations) {
	EXPECT_EQ(SlotOf(&kaSimpleWindow::WriteToSaveGame), 2);
	EXPECT_EQ(SlotOf(&kaSimpleWindow::ReadFromSaveGame), 3);
}

// Covers slots 2 to 35 without a gap. A virtual method inserted just before Draw, for instance,
// would move Draw from 19 to 20 and push everything below it down by one too, so all of those rows
// would fail together.
TEST(GuiSlotOrderTest, WindowOperations) {
	const struct {
		const char *name;
		int slot;
		int expected;
	} slots[] = {
		{"Allocated", SlotOf(&kaWindow::Allocated), 2},
		{"GetWinVarByName", SlotOf(&kaWindow::GetWinVarByName), 3},
		{"Parse", SlotOf(&kaWindow::Parse), 4},
		{"HandleEvent", SlotOf(&kaWindow::HandleEvent), 5},
		{"Redraw", SlotOf(&kaWindow::Redraw), 6},
		{"ArchiveToDictionary", SlotOf(&kaWindow::ArchiveToDictionary), 7},
		{"InitFromDictionary", SlotOf(&kaWindow::InitFromDictionary), 8},
		{"PostParse", SlotOf(&kaWindow::PostParse), 9},
		{"Init", SlotOf(&kaWindow::Init), 10},
		{"Activate", SlotOf(&kaWindow::Activate), 11},
		{"Trigger", SlotOf(&kaWindow::Trigger), 12},
		{"GainFocus", SlotOf(&kaWindow::GainFocus), 13},
		{"LoseFocus", SlotOf(&kaWindow::LoseFocus), 14},
		{"GainCapture", SlotOf(&kaWindow::GainCapture), 15},
		{"LoseCapture", SlotOf(&kaWindow::LoseCapture), 16},
		{"Sized", SlotOf(&kaWindow::Sized), 17},
		{"Moved", SlotOf(&kaWindow::Moved), 18},
		{"Draw", SlotOf(&kaWindow::Draw), 19},
		{"MouseExit", SlotOf(&kaWindow::MouseExit), 20},
		{"MouseEnter", SlotOf(&kaWindow::MouseEnter), 21},
		{"DrawBackground", SlotOf(&kaWindow::DrawBackground), 22},
		{"RouteMouseCoords", SlotOf(&kaWindow::RouteMouseCoords), 23},
		{"SetBuddy", SlotOf(&kaWindow::SetBuddy), 24},
		{"HandleBuddyUpdate", SlotOf(&kaWindow::HandleBuddyUpdate), 25},
		{"StateChanged", SlotOf(&kaWindow::StateChanged), 26},
		{"ReadFromDemoFile", SlotOf(&kaWindow::ReadFromDemoFile), 27},
		{"WriteToDemoFile", SlotOf(&kaWindow::WriteToDemoFile), 28},
		{"RefreshForLevelLoad", SlotOf(&kaWindow::RefreshForLevelLoad), 29},
		{"WriteToSaveGame", SlotOf(&kaWindow::WriteToSaveGame), 30},
		{"ReadFromSaveGame", SlotOf(&kaWindow::ReadFromSaveGame), 31},
		{"HasAction", SlotOf(&kaWindow::HasAction), 32},
		{"HasScripts", SlotOf(&kaWindow::HasScripts), 33},
		{"RunNamedEvent", SlotOf(&kaWindow::RunNamedEvent), 34},
		{"ParseInternalVar", SlotOf(&kaWindow::ParseInternalVar), 35},
	};
	for (const auto &s : slots) {
		EXPECT_EQ(s.slot, s.expected) << s.name;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
