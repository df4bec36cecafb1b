// The game module and the renderer module call the user interfaces, the manager and the list
// adaptor through their tables: each operation must sit in its own slot.

#include <gtest/gtest.h>

#include "support/SlotOf.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One row of an expected table: the operation's name for messages, the slot written by hand, and
// the index read from the class.
struct SlotCase {
	const char *name;
	int slot; // 1-based order; 1 and 2 are the destructor
	int actual;
};

// Walks the rows in order and checks two things: that the handwritten slots run on without a gap,
// and that the class agrees with them. The first operation is expected in slot 3, because the
// destructor takes 1 and 2.
void ExpectSlots(const char *table, std::initializer_list<SlotCase> cases, int count) {
	int next = 3;
	for (const SlotCase &c : cases) {
		// The counter moves on by one per row whatever the row says, so a row left out makes the
		// following rows fail too. These checks don't stop the loop, and the first failure names
		// the place to look.
		EXPECT_EQ(c.slot, next++) << table << ": the table of the test skips an operation before " << c.name;
		// The vtable index is 0-based and the destructor takes two entries.
		EXPECT_EQ(c.actual + 1, c.slot) << table << "::" << c.name;
	}
	// After n rows the counter is 3 + n, so one less is the last slot: 69 rows end at 71. This
	// catches a row dropped from the end, which the loop can't notice.
	EXPECT_EQ(next - 1, count) << table;
}

// SLOT(UI, Name, 3) becomes a row with the text "Name", the slot 3 and the index of UI::Name in
// the table. That index has to be 2, since the destructor's entries are 0 and 1.
#define SLOT(type, name, order) SlotCase{#name, order, SlotOf(&type::name)}

// An operation inserted in the middle of the class moves those behind it by one slot, and their
// rows here then fail. A new operation needs its row at the matching place and a higher count.
TEST(UserInterfaceSlotsTest, EveryOperationOfTheUserInterfaceSitsInItsSlot) {
	using UI = kaUserInterface;
	ExpectSlots("kaUserInterface",
	            {SLOT(UI, Name, 3), SLOT(UI, Comment, 4), SLOT(UI, IsInteractive, 5), SLOT(UI, SetInteractive, 6),
	             SLOT(UI, IsUniqued, 7), SLOT(UI, SetUniqued, 8), SLOT(UI, InitFromFile, 9),
	             SLOT(UI, HandleEvent, 10), SLOT(UI, HandleNamedEvent, 11), SLOT(UI, Redraw, 12),
	             SLOT(UI, DrawCursor, 13), SLOT(UI, State, 14), SLOT(UI, DeleteStateVar, 15),
	             SLOT(UI, SetStateString, 16), SLOT(UI, SetStateBool, 17), SLOT(UI, SetStateInt, 18),
	             SLOT(UI, SetStateFloat, 19), SLOT(UI, SetStateVec4, 20), SLOT(UI, GetLightColor, 21),
	             SLOT(UI, GetStateString, 22), SLOT(UI, GetStateBool, 23), SLOT(UI, GetStateInt, 24),
	             SLOT(UI, GetStateFloat, 25), SLOT(UI, GetPresentationValue, 26),
	             SLOT(UI, SetPresentationValue, 27), SLOT(UI, GetTextInputState, 28), SLOT(UI, StateChanged, 29),
	             SLOT(UI, Activate, 30), SLOT(UI, Trigger, 31), SLOT(UI, WriteToSaveGame, 32),
	             SLOT(UI, ReadFromSaveGame, 33), SLOT(UI, SetKeyBindingNames, 34), SLOT(UI, SetCursor, 35),
	             SLOT(UI, CursorX, 36), SLOT(UI, CursorY, 37), SLOT(UI, GetMaxTextIndex, 38),
	             SLOT(UI, ReadFromSaveGameWithLayout, 39), SLOT(UI, GetSourceFile, 40), SLOT(UI, GetTimeStamp, 41),
	             SLOT(UI, Active, 42), SLOT(UI, HasInteractiveOverride, 43), SLOT(UI, IsMenuGui, 44),
	             SLOT(UI, AlwaysThink, 45), SLOT(UI, RunTimeEvents, 46), SLOT(UI, Size, 47),
	             SLOT(UI, NumTransitions, 48), SLOT(UI, DispatchApplicationActions, 49),
	             SLOT(UI, PendingApplicationCommand, 50), SLOT(UI, TakeSessionRequest, 51),
	             SLOT(UI, KeepForLevelLoad, 52), SLOT(UI, QueryTextContext, 53), SLOT(UI, ApplyTextInput, 54),
	             SLOT(UI, TakeClipboardRequest, 55), SLOT(UI, QueryClipboardEditor, 56),
	             SLOT(UI, ReplaceClipboardSelection, 57), SLOT(UI, SetClipboardNotice, 58),
	             SLOT(UI, PrepareNativeText, 59), SLOT(UI, AttachNativeText, 60), SLOT(UI, RefreshNativeText, 61),
	             SLOT(UI, CurrentNativeText, 62), SLOT(UI, BeginNativeText, 63), SLOT(UI, ApplyNativeText, 64),
	             SLOT(UI, CompleteNativeText, 65), SLOT(UI, PrepareNativeTextSettlement, 66),
	             SLOT(UI, PublishNativeTextSettlement, 67), SLOT(UI, QueryNativeTextPresence, 68),
	             SLOT(UI, RetireNativeTextExact, 69), SLOT(UI, ReadFromDemoFile, 70),
	             SLOT(UI, WriteToDemoFile, 71)},
	            71);
}

// The 21 operations fill slots 3 to 23.
TEST(UserInterfaceSlotsTest, EveryOperationOfTheManagerSitsInItsSlot) {
	using M = kaUserInterfaceManager;
	ExpectSlots("kaUserInterfaceManager",
	            {SLOT(M, Init, 3), SLOT(M, Shutdown, 4), SLOT(M, Touch, 5), SLOT(M, WritePrecacheCommands, 6),
	             SLOT(M, SetSize, 7), SLOT(M, BeginLevelLoad, 8), SLOT(M, EndLevelLoad, 9),
	             SLOT(M, DrawHudPrimitives, 10), SLOT(M, Reload, 11), SLOT(M, ListGuis, 12), SLOT(M, CheckGui, 13),
	             SLOT(M, Alloc, 14), SLOT(M, DeAlloc, 15), SLOT(M, FindGui, 16), SLOT(M, AllocListGUI, 17),
	             SLOT(M, FreeListGUI, 18), SLOT(M, RunAlwaysThinkGUIs, 19), SLOT(M, RegisterIcon, 20),
	             SLOT(M, BuildHudText, 21), SLOT(M, PrecacheHudPrimitives, 22), SLOT(M, FindDemoGui, 23)},
	            23);
}

// The ten operations fill slots 3 to 12. Push and Add, which the list's own tests call on
// kaListGUILocal, have no row here.
TEST(UserInterfaceSlotsTest, EveryOperationOfTheListAdaptorSitsInItsSlot) {
	using L = kaListGUI;
	ExpectSlots("kaListGUI",
	            {SLOT(L, Config, 3), SLOT(L, Del, 4), SLOT(L, Clear, 5), SLOT(L, Num, 6), SLOT(L, GetSelection, 7),
	             SLOT(L, SetSelection, 8), SLOT(L, GetNumSelections, 9), SLOT(L, IsConfigured, 10),
	             SLOT(L, SetStateChanges, 11), SLOT(L, Shutdown, 12)},
	            12);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
