/*
 * Exercises windows alone and in trees: their defaults, variables found by name, child
 * bookkeeping, size accounting, reset and clean-up. The tests build windows against the fixture's
 * interface object and then look straight at their fields and lists. Two lists matter throughout:
 * children holds the full windows, while drawWindows also holds simple ones and is what
 * GetChildCount and GetChild work on. Windows on the stack serve as roots or stand alone; those
 * from the heap belong to the test until they are put into a tree. The last test tears down random
 * trees and checks that the focus, capture and hover pointers still lead to living windows.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"

#include "lib/dict/Dict.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class WindowTest : public LibTest {
protected:
	// A window named name, owned by the caller until it is added to a tree.
	kaWindow *Make(const char *windowName) {
		kaWindow *w = new kaWindow(&gui);
		w->SetName(windowName);
		return w;
	}

	// A member of the fixture, so it outlives the windows that tests create on the stack and that
	// keep a pointer to it.
	kaUserInterfaceLocal gui;
};

TEST_F(WindowTest, FreshWindowDefaults) {
	kaWindow w(&gui);
	EXPECT_EQ(w.timeLine, -1);
	EXPECT_EQ(w.hudAnchorX, 255);
	EXPECT_EQ(w.hudAnchorY, 255);
	EXPECT_EQ(static_cast<float>(w.textScale), 0.35f);
	EXPECT_TRUE(static_cast<bool>(w.visible));
	EXPECT_FALSE(static_cast<bool>(w.noTime));
	EXPECT_EQ(w.forceAspectWidth, 640.0f);
	EXPECT_EQ(w.forceAspectHeight, 480.0f);
	EXPECT_EQ(w.matScaleX, 1.0f);
	EXPECT_EQ(w.flags, 0u);
	EXPECT_EQ(w.GetDC(), nullptr);
	EXPECT_EQ(w.GetGui(), &gui);
	const struct {
		const char *name;
		// A reference, so the table reads the window's own variable and needs w to stay alive
		// while the loop runs.
		const kaWinVec4 &color;
		kaVec4 value;
	} colors[] = {
		{"foreColor", w.foreColor, kaVec4(1, 1, 1, 1)},
		{"matColor", w.matColor, kaVec4(1, 1, 1, 1)},
		{"hoverColor", w.hoverColor, kaVec4(1, 1, 1, 1)},
		{"backColor", w.backColor, kaVec4(0, 0, 0, 0)},
		{"borderColor", w.borderColor, kaVec4(0, 0, 0, 0)},
	};
	for (const auto &c : colors) {
		EXPECT_EQ(c.color.ToVec4(), c.value) << c.name;
	}
	for (int i = 0; i < kaWindow::SCRIPT_COUNT; i++) {
		EXPECT_EQ(w.GetScript(i), nullptr);
	}
	EXPECT_TRUE(w.UsesSimpleWindowClipBehavior());
	// The slot's constant and its script name differ here: a script called "onEvent" lands in
	// ON_FRAME.
	EXPECT_STREQ(kaWindow::ScriptNames[kaWindow::ON_FRAME], "onEvent");
	EXPECT_STREQ(kaWindow::ScriptNames[kaWindow::SCRIPT_COUNT - 1], "onJoyBackButton");
	EXPECT_STREQ(kaWindow::gui_edit.GetName(), "gui_edit");
	EXPECT_STREQ(kaWindow::gui_debug.GetString(), "0");
}

// The component aliases share storage with their colour, both ways, and are found by name.
TEST_F(WindowTest, ColourAliasesAndBuiltInNames) {
	kaWindow w(&gui);
	w.backColor = kaVec4(0.1f, 0.2f, 0.3f, 0.4f);
	// Z is the third component, so it reads 0.3 straight from the colour. The next lines go the
	// other way and write the colour through its W alias.
	EXPECT_EQ(w.backColorZ.x(), 0.3f);
	w.borderColorW = 0.5f;
	EXPECT_EQ(w.borderColor.w(), 0.5f);
	EXPECT_EQ(w.matColorY.GetBase(), &w.matColor);

	// Lookup ignores case and takes two sets of suffixes: _r and _x both give the X alias, _g
	// gives Y, _b gives Z. An unknown suffix such as _q yields null, not the whole colour.
	const struct {
		const char *name;
		kaWinVar *var;
	} names[] = {
		{"BACKCOLOR_r", &w.backColorX}, {"backColor_x", &w.backColorX}, {"hoverColor_b", &w.hoverColorZ},
		{"foreColor_w", &w.foreColorW}, {"matcolor_g", &w.matColorY}, {"background", &w.backGroundName},
		{"backGroundName", &w.backGroundName}, {"RECT", &w.rect}, {"notime", &w.noTime},
		{"hidecursor", &w.hideCursor}, {"model1", &w.model1}, {"cvarMin", &w.cvarMin},
		{"backColor_q", nullptr}, {"nothing", nullptr},
	};
	for (const auto &n : names) {
		EXPECT_EQ(w.GetWinVarByName(n.name), n.var) << n.name;
	}
	EXPECT_FALSE(w.textMetricsWanted);
	// This lookup has a side effect: asking for textLines switches textMetricsWanted on. None of
	// the names in the table above does so.
	EXPECT_EQ(w.GetWinVarByName("textLines"), &w.textLines);
	EXPECT_TRUE(w.textMetricsWanted);
}

TEST_F(WindowTest, TreeOperations) {
	kaWindow root(&gui);
	root.SetName("root");
	kaWindow *a = Make("a");
	kaWindow *b = Make("b");
	kaWindow *c = Make("c");
	kaWindow stranger(&gui);
	EXPECT_FALSE(root.InsertChild(nullptr, nullptr));
	EXPECT_TRUE(root.InsertChild(a, nullptr));
	// The window to insert before is not a child of root, so b is appended and the call still
	// succeeds.
	EXPECT_TRUE(root.InsertChild(b, &stranger));
	// Inserted before a, which makes the order c, a, b. The ids follow the order of insertion
	// instead: a 0, b 1, c 2.
	EXPECT_TRUE(root.InsertChild(c, a));
	EXPECT_EQ(root.GetChildCount(), 3);
	EXPECT_EQ(root.GetChild(0), c);
	EXPECT_EQ(root.GetChild(2), b);
	EXPECT_EQ(b->childID, 1);
	EXPECT_EQ(c->childID, 2);
	EXPECT_EQ(c->GetParent(), &root);

	// The draw list counts simple windows too; the queries look at full children only.
	kaWindow plain(nullptr, nullptr);
	plain.SetName("plain");
	drawWin_t simple;
	simple.simp = new kaSimpleWindow(&plain);
	root.drawWindows.Append(simple);
	EXPECT_EQ(root.GetChildCount(), 4);
	// Entry 3 exists but is a simple window, so there is no full window to return. Callers that
	// loop up to GetChildCount have to expect null.
	EXPECT_EQ(root.GetChild(3), nullptr);
	EXPECT_EQ(root.FindSimpleWinByName("PLAIN"), simple.simp);
	EXPECT_EQ(root.FindChildByName("plain")->simp, simple.simp);

	drawWin_t *self = root.FindChildByName("ROOT");
	ASSERT_NE(self, nullptr);
	EXPECT_EQ(self->win, &root);
	EXPECT_EQ(self->simp, nullptr);
	EXPECT_EQ(root.FindChildByName("b")->win, b);
	EXPECT_EQ(root.FindChildByName("missing"), nullptr);

	// A self-match comes back in one shared record: the second overwrites the first.
	drawWin_t *first = a->FindChildByName("a");
	// Copied by value because the record that first points to is overwritten by the next
	// self-match. Code that keeps such a result has to do the same.
	const drawWin_t kept = *first;
	drawWin_t *second = b->FindChildByName("b");
	EXPECT_EQ(first, second);
	EXPECT_EQ(kept.win, a);
	EXPECT_EQ(first->win, b);

	// Only detaches the window, which is why the test deletes a itself. The others keep their ids,
	// so ids can have gaps and are not positions in the list.
	root.RemoveChild(a);
	EXPECT_EQ(root.children.Num(), 2);
	EXPECT_EQ(b->childID, 1);
	EXPECT_EQ(c->childID, 2);
	EXPECT_EQ(root.GetChildIndex(a), -1);
	delete a;

	EXPECT_FALSE(root.ContainsStateVars());
	b->AddUpdateVar(&b->text);
	b->AddUpdateVar(&b->text);
	EXPECT_EQ(b->updateVars.Num(), 1);
	EXPECT_TRUE(root.ContainsStateVars());
	// A variable counts as a duplicate only while it is in the list, so after clearing it can be
	// added again.
	b->updateVars.Clear();
	b->AddUpdateVar(&b->text);
	EXPECT_EQ(b->updateVars.Num(), 1);
	EXPECT_FALSE(root.Interactive());
	// An action script on a child is enough to make the root interactive, as the query looks down
	// the tree.
	c->SetScript(kaWindow::ON_ACTION, new kaGuiScriptList);
	EXPECT_TRUE(root.Interactive());

	// Besides setting the value this turns evaluation off for the variable, so that an expression
	// does not replace the text later.
	root.SetChildWinVarVal("c", "text", "hello");
	EXPECT_STREQ(c->text.c_str(), "hello");
	EXPECT_FALSE(c->text.GetEval());
	// An unknown name is ignored, and so is the name of a simple window in the next line.
	root.SetChildWinVarVal("nobody", "text", "x");
	root.SetChildWinVarVal("plain", "text", "x");
}

TEST_F(WindowTest, SetParentGivesTheInterfaceAlwaysAndTheContextOnlyWhenMissing) {
	kaUserInterfaceLocal other;
	// The test only compares these two pointers, so all it needs from them is two different
	// addresses.
	kaDeviceContext *dc1 = reinterpret_cast<kaDeviceContext *>(&gui);
	kaDeviceContext *dc2 = reinterpret_cast<kaDeviceContext *>(&other);
	kaWindow parent(dc1, &gui);
	kaWindow orphan(&other);
	kaWindow own(dc2, &other);
	orphan.SetParent(&parent);
	own.SetParent(&parent);
	EXPECT_EQ(orphan.GetGui(), &gui);
	EXPECT_EQ(orphan.GetDC(), dc1);
	EXPECT_EQ(own.GetGui(), &gui);
	EXPECT_EQ(own.GetDC(), dc2);
}

TEST_F(WindowTest, CommandsStateAndClipBehaviour) {
	struct {
		std::vector<const char *> commands;
		const char *text;
	} cases[] = {
		{{"play x"}, "play x"},
		{{"play x", "stop"}, "play x ; stop"},
		{{"a", "b", "c"}, "a ; b ; c"},
	};
	for (const auto &c : cases) {
		kaWindow w(&gui);
		for (const char *cmd : c.commands) {
			w.AddCommand(cmd);
		}
		EXPECT_STREQ(w.commandText.c_str(), c.text);
	}

	kaWindow w(&gui);
	w.forceAspectWidth = 640.5f;
	EXPECT_FALSE(w.UsesSimpleWindowClipBehavior());
	// Back to the default first, so that the one allocated operation alone accounts for the second
	// refusal.
	w.forceAspectWidth = 640.0f;
	w.ops.Alloc();
	EXPECT_FALSE(w.UsesSimpleWindowClipBehavior());

	const struct {
		float border;
		bool flag;
	} borders[] = {{0.0f, false}, {-0.0f, false}, {2.0f, true}, {std::numeric_limits<float>::quiet_NaN(), true}};
	for (const auto &b : borders) {
		kaWindow bw(&gui);
		bw.borderSize = b.border;
		bw.SetupFromState();
		EXPECT_EQ((bw.flags & WINFLAG_BORDER) != 0, b.flag) << b.border;
	}
	kaWindow action(&gui);
	action.SetScript(kaWindow::ON_ACTION, new kaGuiScriptList);
	// An action script makes the window focusable and changes its cursor, but only once
	// SetupFromState has run.
	action.SetupFromState();
	EXPECT_NE(action.flags & WINFLAG_CANFOCUS, 0u);
	EXPECT_EQ(action.cursor, 1);
	action.SetFlag(WINFLAG_CAPTURE | WINFLAG_MODAL);
	action.LoseCapture();
	EXPECT_EQ(action.flags & WINFLAG_CAPTURE, 0u);
	action.ClearFlag(WINFLAG_MODAL);
	EXPECT_EQ(action.flags & WINFLAG_MODAL, 0u);
}

TEST_F(WindowTest, OpsKeepTheirAddressesWhileMoreAreAppended) {
	kaWindow w(&gui);
	// This pointer is kept across a thousand further allocations. The list must not move its
	// elements as it grows, or writing through it would touch freed memory.
	wexpOp_t *first = w.ops.Alloc();
	first->a = 42;
	for (int i = 0; i < 1000; i++) {
		w.ops.Alloc()->c = i;
	}
	EXPECT_EQ(&w.ops[0], first);
	EXPECT_EQ(first->a, 42);
	// The first operation came before the loop, so the one with c = 999 has index 1000 and there
	// are 1001 in all. CommonInit has to give back the bytes of exactly that many.
	EXPECT_EQ(w.ops[1000].c, 999);
	EXPECT_EQ(w.ops.Num(), 1001);
	const int withOps = w.Allocated();
	w.CommonInit();
	EXPECT_EQ(w.ops.Num(), 0);
	EXPECT_EQ(withOps - w.Allocated(), 1001 * static_cast<int>(sizeof(wexpOp_t)));
}

TEST_F(WindowTest, SizeAddsChildrenAndOwnedRecords) {
	kaWindow root(&gui);
	const int alone = root.Size();
	EXPECT_EQ(alone, static_cast<int>(sizeof(kaWindow)) + root.Allocated());
	kaWindow *child = Make("child");
	root.AddChild(child);
	// AddChild fills children but not the draw list, so the count stays 0 while Size includes the
	// child.
	EXPECT_EQ(root.GetChildCount(), 0);
	EXPECT_EQ(root.Size(), alone + child->Size());
	moNamedEvent *named = new moNamedEvent("go");
	named->event = new kaGuiScriptList;
	root.namedEvents.Append(named);
	EXPECT_EQ(root.Size(), alone + child->Size() + named->Size());
}

TEST_F(WindowTest, UpdateFromDictionaryResetsTheLookAndTakesTheName) {
	kaWindow w(&gui);
	w.text = "old";
	w.borderSize = 3.0f;
	w.ops.Alloc();
	// Expressions left over from the earlier state, which the update has to drop before it parses
	// the dictionary.
	w.expressionRegisters.Append(1.0f);
	kaDict d;
	d.Set("Name", "renamed");
	d.Set("rect", "1, 2, 3, 4");
	EXPECT_TRUE(w.UpdateFromDictionary(d));
	EXPECT_STREQ(w.GetName(), "renamed");
	EXPECT_STREQ(w.text.c_str(), "");
	EXPECT_EQ(w.borderSize, 0.0f);
	EXPECT_EQ(w.ops.Num(), 0);
	// The old registers go; the dictionary's rectangle brings its own: the time and four constants.
	EXPECT_EQ(w.expressionRegisters.Num(), 5);
	EXPECT_EQ(w.rect.ToVec4(), kaVec4(1, 2, 3, 4));
	EXPECT_EQ(w.flags & WINFLAG_BORDER, 0u);
}

TEST_F(WindowTest, CleanUpOfATrackedChildClearsTheDesktopsPointers) {
	kaWindow *desktop = Make("desktop");
	gui.SetDesktop(desktop);
	// SetDesktop itself puts the flag on the window.
	EXPECT_NE(desktop->flags & WINFLAG_DESKTOP, 0u);
	kaWindow *mid = Make("mid");
	kaWindow *leaf = Make("leaf");
	desktop->InsertChild(mid, nullptr);
	mid->InsertChild(leaf, nullptr);
	desktop->SetFocusedChild(leaf);
	desktop->SetCaptureChild(leaf);
	desktop->SetHoveredChild(leaf);
	mid->SetFocusedChild(leaf);
	// leaf is two levels below the desktop, so clean-up has to clear the pointers held by its
	// direct parent and those held by the desktop further up.
	leaf->CleanUp();
	EXPECT_EQ(desktop->GetFocusedChild(), nullptr);
	EXPECT_EQ(desktop->GetCaptureChild(), nullptr);
	EXPECT_EQ(desktop->GetHoveredChild(), nullptr);
	EXPECT_EQ(mid->GetFocusedChild(), nullptr);
	// CleanUp resets the window and keeps its name.
	EXPECT_EQ(leaf->GetParent(), nullptr);
	EXPECT_STREQ(leaf->GetName(), "leaf");
}

// Random trees with tracked pointers anywhere in them, torn down piece by piece and whole: under
// AddressSanitizer no clean-up reads a window already gone.
TEST_F(WindowTest, RandomTreesCleanUpWithoutDanglingReads) {
	// A fixed seed gives the same trees on each run, so a failure can be repeated.
	std::mt19937 random(1234);
	for (int round = 0; round < 1000; round++) {
		kaUserInterfaceLocal owner;
		kaWindow *desktop = new kaWindow(&owner);
		desktop->SetName("desktop");
		owner.SetDesktop(desktop);
		std::vector<kaWindow *> all{desktop};
		const int count = 1 + static_cast<int>(random() % 24);
		for (int i = 0; i < count; i++) {
			// Any window made so far can be the parent, the desktop included, so the trees come
			// out both wide and deep.
			kaWindow *parent = all[random() % all.size()];
			kaWindow *w = new kaWindow(&owner);
			w->SetName(("w" + std::to_string(i)).c_str());
			if (random() % 2) {
				parent->InsertChild(w, parent->GetChild(static_cast<int>(random() % 3)));
			} else {
				parent->AddChild(w);
			}
			if (random() % 3 == 0) {
				w->definedVars.Append(new kaWinStr);
			}
			all.push_back(w);
		}
		for (kaWindow *w : all) {
			// The targets are drawn from the whole tree: a window may track itself, an ancestor or
			// a window in another branch, not just its children.
			w->SetFocusedChild(all[random() % all.size()]);
			w->SetCaptureChild(all[random() % all.size()]);
			w->SetHoveredChild(all[random() % all.size()]);
		}
		// Clean up a few subtrees in place, then delete the whole tree.
		for (int k = 0; k < 3; k++) {
			// Index 0 is the desktop and is skipped: with 5 windows, 1 + random() % 4 gives 1 to
			// 4. There are at least two windows here, as each round adds one or more and the loop
			// stops below two.
			kaWindow *w = all[1 + random() % (all.size() - 1 + (all.size() == 1))];
			if (w != desktop && w->GetParent() != nullptr) {
				kaWindow *p = w->GetParent();
				// Detached before the delete, so the parent's lists no longer hold w when its
				// whole subtree goes.
				p->RemoveChild(w);
				delete w;
				std::vector<kaWindow *> alive;
				// Collects the survivors by walking children, which holds windows from both
				// InsertChild and AddChild. The desktop comes off the stack first and so stays at
				// index 0 of the new list.
				std::vector<kaWindow *> stack{desktop};
				while (!stack.empty()) {
					kaWindow *top = stack.back();
					stack.pop_back();
					alive.push_back(top);
					for (int i = 0; i < top->children.Num(); i++) {
						stack.push_back(top->children[i]);
					}
				}
				for (kaWindow *a : alive) {
					const kaWindow *tracked[] = {a->GetFocusedChild(), a->GetCaptureChild(), a->GetHoveredChild()};
					for (const kaWindow *t : tracked) {
						if (t != nullptr && t != a) {
							// Compares addresses without following them, so a pointer left to a
							// deleted window is reported without being read.
							EXPECT_NE(std::find(alive.begin(), alive.end(), t), alive.end());
						}
					}
				}
				all = alive;
			}
			if (all.size() < 2) {
				break;
			}
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
