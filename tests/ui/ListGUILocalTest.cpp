/*
 * Drives the list adaptor against a recording interface. The list writes its rows as numbered
 * state keys and reads a selected row back from such keys, while the recorder's map and change
 * times show what was written and how often. The last test loads list materials from a temporary
 * declaration and from an undeclared name, and checks the sort they end up with.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/materials/Material.h"
#include "support/DeclFixture.h"
#include "support/RecordingGui.h"
#include "ui/ListGUILocal.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::vector<int> Ids(const kaListGUILocal &list) {
	std::vector<int> ids;
	for (int i = 0; i < list.Ids().Num(); i++) {
		ids.push_back(list.Ids()[i]);
	}
	return ids;
}

TEST(ListGUILocalTest, AddReplacesTheTextOfAnIdPushNumbersByCountAndDelKeepsTheOrder) {
	kaListGUILocal list;
	list.Add(7, "A");
	list.Add(3, "B");
	list.Add(7, "C");
	EXPECT_EQ(Ids(list), (std::vector<int>{7, 3}));
	EXPECT_STREQ(list.Item(0).c_str(), "C");
	EXPECT_STREQ(list.Item(1).c_str(), "B");

	kaListGUILocal pushed;
	pushed.Push("a");
	pushed.Push("b");
	pushed.Push("c");
	EXPECT_EQ(Ids(pushed), (std::vector<int>{0, 1, 2}));
	EXPECT_TRUE(pushed.Del(0));
	// Push takes the current count as the id: two rows are left here, so "d" gets 2, the id that
	// "c" already has. After a deletion, pushed ids need not be unique.
	pushed.Push("d");
	EXPECT_EQ(Ids(pushed), (std::vector<int>{1, 2, 2}));
	EXPECT_FALSE(pushed.Del(9));
	EXPECT_EQ(pushed.Num(), 3);
}

TEST(ListGUILocalTest, PublicationRewritesTheItemsAndEmptiesThoseThatWentAway) {
	RecordingGui gui;
	kaListGUILocal list;
	for (int i = 0; i < 5; i++) {
		list.Push(va("row %i", i));
	}
	// Unbound: nothing is published yet.
	EXPECT_TRUE(gui.state.empty());
	list.Config(&gui, "mapList");
	// Binding the list to an interface writes nothing by itself; the first write comes with
	// SetStateChanges(true).
	EXPECT_TRUE(gui.state.empty());
	list.SetStateChanges(true);
	EXPECT_EQ(gui.State("mapList_item_4"), "row 4");
	EXPECT_EQ(gui.changeTimes.size(), 1u);

	list.SetStateChanges(false);
	list.Del(4);
	list.Del(3);
	list.Del(2);
	EXPECT_EQ(gui.State("mapList_item_4"), "row 4");
	// Five rows were written before and two are left, so this writes items 0 and 1 and empties 2
	// to 4.
	list.SetStateChanges(true);
	EXPECT_EQ(gui.State("mapList_item_1"), "row 1");
	EXPECT_EQ(gui.State("mapList_item_2"), "");
	EXPECT_EQ(gui.State("mapList_item_4"), "");
	// The next publication writes only what is there.
	gui.state.clear();
	list.SetStateChanges(true);
	EXPECT_EQ(gui.state.size(), 2u);
	EXPECT_EQ(gui.changeTimes.size(), 3u);
	// Deleting an unknown id changes nothing, so no further change is announced.
	EXPECT_FALSE(list.Del(42));
	EXPECT_EQ(gui.changeTimes.size(), 3u);
}

TEST(ListGUILocalTest, GetSelectionReadsTheRowTheListWindowWroteAndReportsItsId) {
	RecordingGui gui;
	kaListGUILocal list;
	list.Config(&gui, "demoList");
	list.Add(10, "ten");
	list.Add(20, "twenty");
	char text[8] = "junk";
	EXPECT_EQ(list.GetSelection(text, sizeof(text), 0), -1);
	EXPECT_STREQ(text, "");
	// Two rows mean valid indexes 0 and 1; row 2 gives -1.
	gui.state["demoList_sel_0"] = "2";
	EXPECT_EQ(list.GetSelection(text, sizeof(text), 0), -1);
	gui.state["demoList_sel_0"] = "1";
	// The size counts the terminator, so 4 bytes hold "twe".
	EXPECT_EQ(list.GetSelection(text, 4, 0), 20);
	EXPECT_STREQ(text, "twe");
	// The key is erased first to show that a call without a text buffer still writes the id.
	gui.state.erase("demoList_selid_0");
	EXPECT_EQ(list.GetSelection(nullptr, 0, 0), 20);
	EXPECT_EQ(gui.State("demoList_selid_0"), "20");
	gui.state["demoList_sel_1"] = " 0";
	EXPECT_EQ(list.GetSelection(text, sizeof(text), 1), 10);
	// The id of selection 1 also goes to the key ending in 0.
	EXPECT_EQ(gui.State("demoList_selid_0"), "10");
	EXPECT_EQ(list.GetNumSelections(), 0);
	gui.state["demoList_numsel"] = "2";
	EXPECT_EQ(list.GetNumSelections(), 2);
	list.SetSelection(0);
	EXPECT_EQ(gui.State("demoList_sel_0"), "0");

	list.Shutdown();
	EXPECT_FALSE(list.IsConfigured());
	EXPECT_EQ(list.Num(), 0);
	EXPECT_EQ(list.GetSelection(text, sizeof(text), 0), -1);
}

class ListMaterialTest : public DeclFixture {};

TEST_F(ListMaterialTest, AListMaterialNeedsANameAndIsForcedToTheGuiSort) {
	Put("materials/list.mtr", "guis/assets/row\n{\n\tsort decal\n}\n");
	declManagerLocal.Init();
	EXPECT_EQ(velMor_ListMaterial(""), nullptr);
	EXPECT_EQ(velMor_ListMaterial(nullptr), nullptr);
	for (const char *name : {"guis/assets/row", "guis/assets/nowhere"}) {
		const kaMaterial *material = velMor_ListMaterial(name);
		ASSERT_NE(material, nullptr) << name;
		EXPECT_EQ(material->GetSort(), -2.0f) << name;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
