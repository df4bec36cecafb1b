/*
 * Checks how pending GUI commands reach the application and how clipboard, session and text input
 * work is carried out for a GUI. A pump hands GUIs with a pending command to a callback, a
 * dispatch runs one command and then serves the clipboard requests it raised, and a text delivery
 * queries the editor, applies the text and queries again. Fake GUIs with replaceable hooks
 * re-enter these calls, throw, or destroy a GUI in the middle of one. The calls share the
 * manager's record of running work, which has to be idle again after each test.
 */
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeRetainedGui.h"
#include "support/NeutralGui.h"
#include "ui/manager/ManagerFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Two bytes in UTF-8, used to put a selection end in the middle of a character.
const std::string E_ACUTE = "\xC3\xA9";

// The numbers are arbitrary but not zero, since a zero owner part makes a request invalid.
// Snapshot() and Request() both build on this target, so they match unless a test changes one of
// them.
uiNumberEditorTarget_t Target() {
	uiNumberEditorTarget_t target;
	target.owner[0] = 11;
	target.owner[1] = 12;
	target.owner[2] = 13;
	target.control = "volume";
	target.edit = {21, 22};
	return target;
}

// Builds an editor state that can be served: present, not composing or committing, and with the
// edit identity that Request() names. Anchor and caret are byte offsets into the text and may come
// in either order.
uiNumberEditorSnapshot_t Snapshot(const std::string &text, uint64_t anchor, uint64_t caret, bool noCopy = false) {
	uiNumberEditorSnapshot_t snapshot;
	snapshot.target = Target();
	snapshot.view.noCopy = noCopy;
	snapshot.view.text = text;
	snapshot.view.selectionAnchor = anchor;
	snapshot.view.selectionCaret = caret;
	snapshot.view.identity = Target().edit;
	snapshot.view.present = true;
	return snapshot;
}

// The operations are 0 for copy, 1 for cut and 2 for paste; other numbers are dropped without a
// notice.
uiClipboardRequest_t Request(int operation) {
	uiClipboardRequest_t request;
	request.operation = operation;
	request.target = Target();
	return request;
}

class ApplicationActionsTest : public ManagerFixture {
protected:
	void TearDown() override {
		// Runs after each test, so a depth count or flag left behind by an exception, a re-entrant
		// call or a destroyed GUI fails the test that caused it.
		EXPECT_TRUE(uiManagerLocal.GuiWorkIdleForTests());
		ManagerFixture::TearDown();
	}

	// One clipboard request served through a dispatch of the GUI.
	bool Serve(FakeRetainedGui &gui, int operation) {
		gui.clipboardRequests = {Request(operation)};
		// Starts as true so that the check below proves the dispatch cleared it, not merely left
		// it alone.
		bool dismissed = true;
		const bool handled = UI_DispatchApplicationActions(&gui, "velmor-retained-actions", dismissed);
		EXPECT_FALSE(dismissed);
		return handled;
	}
};

// Passed to the pump as its user data. The optional step runs inside the callback and is where
// tests pump again or destroy GUIs.
struct PumpRecord {
	std::vector<kaUserInterface *> calls;
	std::function<void(kaUserInterface *)> then;
};

void RecordPump(kaUserInterface *gui, const char *, void *userData) {
	PumpRecord *record = static_cast<PumpRecord *>(userData);
	// Recorded before the extra step runs, so an outer call comes before its nested ones and a
	// count taken inside the step already includes the current call.
	record->calls.push_back(gui);
	if (record->then) {
		record->then(gui);
	}
}

// The quiet GUI sits between two pending ones and must be passed over without disturbing the
// creation order of the rest.
TEST_F(ApplicationActionsTest, PumpHandsEachPendingCommandToTheCallbackOnce) {
	FakeRetainedGui *a = new FakeRetainedGui;
	FakeRetainedGui *quiet = new FakeRetainedGui;
	FakeRetainedGui *b = new FakeRetainedGui;
	a->pending = "velmor-retained-actions";
	b->pending = "other";
	std::vector<std::string> commands;
	PumpRecord record;
	// Reads the command from the GUI during the callback, where it is still set. The pump does not
	// clear it, which is why b can be pumped again below.
	record.then = [&](kaUserInterface *gui) { commands.push_back(static_cast<FakeRetainedGui *>(gui)->pending); };
	UI_PumpApplicationActions(RecordPump, &record, nullptr);
	EXPECT_EQ(record.calls, (std::vector<kaUserInterface *>{a, b}));
	EXPECT_EQ(commands, (std::vector<std::string>{"velmor-retained-actions", "other"}));
	record.calls.clear();
	// A GUI as the last argument limits the pump to that one, so a is left out although its
	// command is still pending.
	UI_PumpApplicationActions(RecordPump, &record, b);
	EXPECT_EQ(record.calls, (std::vector<kaUserInterface *>{b}));
	UI_PumpApplicationActions(nullptr, &record, nullptr); // a null callback does nothing
	EXPECT_EQ(record.calls.size(), 1u);
	(void)quiet;
}

// Inside a callback, a pump over all GUIs does nothing, while a pump of one named GUI may nest up
// to the depth limit.
TEST_F(ApplicationActionsTest, NestedPumpsNeedAGuiAndStopAtEightDeep) {
	FakeRetainedGui *gui = new FakeRetainedGui;
	gui->pending = "velmor-retained-actions";
	PumpRecord record;
	int nestedWithoutGui = 0;
	record.then = [&](kaUserInterface *page) {
		// Counted right around the pump without a GUI, because the pump after it adds calls of its
		// own from deeper levels.
		const size_t before = record.calls.size();
		UI_PumpApplicationActions(RecordPump, &record, nullptr);
		nestedWithoutGui += static_cast<int>(record.calls.size() - before);
		UI_PumpApplicationActions(RecordPump, &record, page);
	};
	UI_PumpApplicationActions(RecordPump, &record, nullptr);
	EXPECT_EQ(nestedWithoutGui, 0);
	// The outermost pump and seven nested ones: a pump starts only while at most seven run.
	EXPECT_EQ(record.calls.size(), 8u);
}

// Without a budget the tree would make 40 * 8 = 320 callbacks. With eight for each GUI, the budget
// of 256 is used up after 32 GUIs.
TEST_F(ApplicationActionsTest, APumpTreeMakesAtMost256Callbacks) {
	for (int i = 0; i < 40; i++) {
		(new FakeRetainedGui)->pending = "velmor-retained-actions";
	}
	PumpRecord record;
	record.then = [&](kaUserInterface *page) { UI_PumpApplicationActions(RecordPump, &record, page); };
	UI_PumpApplicationActions(RecordPump, &record, nullptr);
	EXPECT_EQ(record.calls.size(), 256u); // 40 GUIs, eight deep each, share one budget

	// The budget is the outermost pump's: a new one starts with all of it.
	DestroyAll();
	// With no nesting at all the limit is still 256, so it counts callbacks, not levels, and 44 of
	// the 300 GUIs are left out.
	for (int i = 0; i < 300; i++) {
		(new FakeRetainedGui)->pending = "x";
	}
	PumpRecord flat;
	UI_PumpApplicationActions(RecordPump, &flat, nullptr);
	EXPECT_EQ(flat.calls.size(), 256u);
}

TEST_F(ApplicationActionsTest, PumpSkipsAGuiAnEarlierCallbackDestroyedEvenWhenAnotherTookItsAddress) {
	FakeRetainedGui *first = new FakeRetainedGui;
	first->pending = "a";
	// A buffer of our own makes the address reuse certain; with plain new and delete the allocator
	// would decide where the replacement goes.
	alignas(FakeRetainedGui) unsigned char storage[sizeof(FakeRetainedGui)];
	FakeRetainedGui *second = new (storage) FakeRetainedGui;
	second->pending = "b";
	// Taken before the object is destroyed, since reading it afterwards would be undefined.
	const uint64_t oldIdentity = second->allocationId;
	FakeRetainedGui *third = new FakeRetainedGui;
	third->pending = "c";

	PumpRecord record;
	FakeRetainedGui *replacement = nullptr;
	record.then = [&](kaUserInterface *gui) {
		if (gui == first) {
			// Runs while the pump still has the second GUI ahead of it. Placement new calls for an
			// explicit destructor call, because delete would try to free stack memory.
			second->~FakeRetainedGui();
			replacement = new (storage) FakeRetainedGui;
			replacement->pending = "b";
		}
	};
	UI_PumpApplicationActions(RecordPump, &record, nullptr);
	ASSERT_EQ(static_cast<void *>(replacement), static_cast<void *>(storage));
	EXPECT_NE(replacement->allocationId, oldIdentity);
	// The replacement has the same address and a pending command, yet it is not called. The pump
	// has to compare allocation identities, as an address alone would let a new GUI receive a call
	// meant for the old one.
	EXPECT_EQ(record.calls, (std::vector<kaUserInterface *>{first, third}));
	// Has to be destroyed by hand before the buffer leaves scope, so that no GUI is left in dead
	// stack memory when the fixture cleans up.
	replacement->~FakeRetainedGui();
}

TEST_F(ApplicationActionsTest, PumpRestoresItsDepthWhenACallbackThrows) {
	(new FakeRetainedGui)->pending = "x";
	auto thrower = [](kaUserInterface *, const char *, void *) { throw std::runtime_error("page failed"); };
	// The pump lets the exception through to its caller, unlike a dispatch, which swallows it. Its
	// depth must still be unwound, or later pumps would count as nested.
	EXPECT_THROW(UI_PumpApplicationActions(thrower, nullptr, nullptr), std::runtime_error);
	EXPECT_TRUE(uiManagerLocal.GuiWorkIdleForTests());
}

TEST_F(ApplicationActionsTest, DispatchOfAnUnknownGuiIsNotHandled) {
	NeutralGui stranger;
	bool dismissed = true;
	EXPECT_FALSE(UI_DispatchApplicationActions(&stranger, "velmor-retained-actions", dismissed));
	EXPECT_FALSE(dismissed);
	// Set back to true so that the null case has to clear the flag by itself.
	dismissed = true;
	EXPECT_FALSE(UI_DispatchApplicationActions(nullptr, "velmor-retained-actions", dismissed));
	EXPECT_FALSE(dismissed);
}

// Walks through the ways a dispatch can end. The return value says whether the command was
// handled, and the flag says whether the page asked to be closed and the dispatch ran to its end.
TEST_F(ApplicationActionsTest, DispatchResultsAndDismissal) {
	FakeRetainedGui *gui = new FakeRetainedGui;
	bool dismissed = true;
	gui->handles = false;
	EXPECT_FALSE(UI_DispatchApplicationActions(gui, nullptr, dismissed));
	EXPECT_EQ(gui->dispatched, (std::vector<std::string>{""})); // a null text is taken as empty

	gui->onDispatch = [](const char *, bool &close) {
		close = true;
		return true;
	};
	EXPECT_TRUE(UI_DispatchApplicationActions(gui, "ui.dismiss", dismissed));
	EXPECT_TRUE(dismissed);
	EXPECT_EQ(gui->takes, 0); // a dismissed page is not asked for clipboard work

	// An exception stops the dispatch as handled and not dismissed.
	gui->onDispatch = [](const char *, bool &close) -> bool {
		// Set before the throw, to show that a close request from an action that then fails does
		// not reach the caller.
		close = true;
		throw std::runtime_error("action failed");
	};
	EXPECT_TRUE(UI_DispatchApplicationActions(gui, "x", dismissed));
	EXPECT_FALSE(dismissed);

	// The GUI destroying itself ends the dispatch as handled, not dismissed.
	gui->onDispatch = [gui](const char *, bool &close) {
		// Written before the GUI is deleted. The closure is stored in that GUI, so after the
		// delete nothing captured is read and a constant is returned.
		close = true;
		delete gui;
		return true;
	};
	EXPECT_TRUE(UI_DispatchApplicationActions(gui, "x", dismissed));
	EXPECT_FALSE(dismissed);
	EXPECT_EQ(Allocated(), 0);
}

TEST_F(ApplicationActionsTest, ReentrantDispatchIsHandledAndDroppedAndStopsTheOuterOne) {
	FakeRetainedGui *gui = new FakeRetainedGui;
	FakeRetainedGui *other = new FakeRetainedGui;
	bool innerHandled = false;
	bool innerDismissed = true;
	gui->onDispatch = [&](const char *, bool &close) {
		// Aims at a different GUI, which shows that the guard covers dispatches in general and not
		// just a second one into the same page.
		innerHandled = UI_DispatchApplicationActions(other, "nested", innerDismissed);
		close = true;
		return true;
	};
	// Queued so that the editor query count at the end can show that the interrupted dispatch did
	// not go on to its clipboard work.
	gui->clipboardRequests = {Request(0)};
	bool dismissed = true;
	EXPECT_TRUE(UI_DispatchApplicationActions(gui, "outer", dismissed));
	EXPECT_TRUE(innerHandled);
	EXPECT_FALSE(innerDismissed);
	EXPECT_EQ(other->dispatches, 0); // the nested command is dropped, not queued
	EXPECT_FALSE(dismissed);         // the interrupted outer dispatch is not dismissed
	EXPECT_EQ(gui->editorQueries, 0);
}

TEST_F(ApplicationActionsTest, AClipboardFloodIsServed256Times) {
	FakeRetainedGui *gui = new FakeRetainedGui;
	// An empty selection, so each copy ends in one notice and the notices count the requests
	// served.
	gui->snapshot = Snapshot("12", 0, 0);
	// Hands out a new request each time it is asked, so the loop ends by the dispatch's own limit
	// or not at all.
	gui->onTakeClipboard = [](uiClipboardRequest_t &request) {
		request = Request(0);
		return true;
	};
	bool dismissed = false;
	EXPECT_TRUE(UI_DispatchApplicationActions(gui, "velmor-retained-actions", dismissed));
	// One dispatch for the command itself and one for each request taken: 1 + 256 = 257.
	EXPECT_EQ(gui->dispatches, 257);
	EXPECT_EQ(gui->takes, 256);
	EXPECT_EQ(gui->notices.size(), 256u);
}

// Runs one request per row against a fresh GUI and clipboard. The order of the checks matters: an
// unusable text or selection is dropped first, then no-copy is looked at, and an empty selection
// ends a copy or cut before the clipboard is touched. That is why "copy of nothing" gives notice 0
// and not 2 even with a clipboard that cannot be written.
TEST_F(ApplicationActionsTest, ClipboardOperations) {
	struct Case {
		const char *name;
		std::string text;
		// The first row has anchor 3 and caret 1 in "1234", so the selection is bytes 1 up to 3,
		// or "23", just as if it had been made left to right. An end inside a character or past
		// the text drops the request.
		uint64_t anchor;
		uint64_t caret;
		// Blocks copy and cut with notice 4 but leaves paste working. A cut with an empty
		// selection gives no notice at all in such a field.
		bool noCopy;
		int operation;
		bool writable;
		bool readable;
		std::string clipboardBefore;
		// Notice 0 follows a copy or an operation with nothing to do, 1 a clipboard that cannot be
		// read, 2 one that cannot be written, 3 a refused text and 4 a no-copy field. A cut or
		// paste that succeeds gives none.
		std::vector<int> notices;
		// The texts sent to replace the selection. A cut sends the empty string, which is
		// different from sending nothing. Pasted text must be valid UTF-8 of at most 65536 bytes,
		// and one byte more is refused whole, not cut short.
		std::vector<std::string> replacements;
		std::string clipboardAfter;
	} cases[] = {
	    {"copy", "1234", 3, 1, false, 0, true, true, "", {0}, {}, "23"},
	    {"cut", "1234", 1, 3, false, 1, true, true, "", {}, {""}, "23"},
	    {"paste", "1234", 1, 3, false, 2, true, true, "9", {}, {"9"}, "9"},
	    {"copy of nothing", "1234", 2, 2, false, 0, false, true, "old", {0}, {}, "old"},
	    {"cut of nothing", "1234", 2, 2, false, 1, false, true, "old", {0}, {}, "old"},
	    {"paste of nothing", "1234", 2, 2, false, 2, true, true, "", {0}, {}, ""},
	    {"no-copy copy", "1234", 0, 4, true, 0, true, true, "old", {4}, {}, "old"},
	    {"no-copy cut", "1234", 0, 4, true, 1, true, true, "old", {4}, {}, "old"},
	    {"no-copy cut of nothing", "1234", 1, 1, true, 1, true, true, "old", {}, {}, "old"},
	    {"no-copy paste", "1234", 0, 4, true, 2, true, true, "5", {}, {"5"}, "5"},
	    {"unwritable copy", "1234", 0, 2, false, 0, false, true, "", {2}, {}, ""},
	    {"unwritable cut", "1234", 0, 2, false, 1, false, true, "", {2}, {}, ""},
	    {"unreadable paste", "1234", 0, 2, false, 2, true, false, "", {1}, {}, ""},
	    {"end inside a character", "1" + E_ACUTE + "2", 0, 2, false, 0, true, true, "old", {}, {}, "old"},
	    {"end past the text", "12", 0, 3, false, 0, true, true, "old", {}, {}, "old"},
	    {"text not UTF-8", "1\xC0\x80", 0, 1, false, 0, true, true, "old", {}, {}, "old"},
	    {"unknown operation", "1234", 0, 2, false, 3, true, true, "old", {}, {}, "old"},
	    {"paste not UTF-8", "1234", 0, 2, false, 2, true, true, "\xED\xA0\x80", {3}, {}, "\xED\xA0\x80"},
	    {"paste over the limit", "1234", 0, 2, false, 2, true, true, std::string(65537, '7'), {3}, {},
	     std::string(65537, '7')},
	    {"paste at the limit", "1234", 0, 2, false, 2, true, true, std::string(65536, '7'), {},
	     {std::string(65536, '7')}, std::string(65536, '7')},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FakeRetainedGui gui;
		// Not handed to anything: it takes effect by existing, so it has to be alive while the
		// request is served.
		FakeTextClipboard clipboard;
		clipboard.text = c.clipboardBefore;
		clipboard.writable = c.writable;
		clipboard.readable = c.readable;
		gui.snapshot = Snapshot(c.text, c.anchor, c.caret, c.noCopy);
		// Holds for each row, so a request that is dropped or answered with a notice still counts
		// as a handled dispatch.
		EXPECT_TRUE(Serve(gui, c.operation));
		EXPECT_EQ(gui.notices, c.notices);
		EXPECT_EQ(gui.replacements, c.replacements);
		EXPECT_EQ(clipboard.text, c.clipboardAfter);
	}
}

// Without a fake clipboard the real write function is reached and refuses with its fixed message.
// The cut then reports notice 2 and the paste notice 1.
TEST_F(ApplicationActionsTest, WithoutACheckedClipboardCopyAndPasteReportTheirNotices) {
	FakeRetainedGui gui;
	gui.snapshot = Snapshot("1234", 0, 2);
	std::string error;
	EXPECT_FALSE(velmor::SDL3_WriteTextClipboard("x", error));
	EXPECT_EQ(error, "Checked text clipboard requires a verified patched SDL3 client");
	Serve(gui, 1);
	Serve(gui, 2);
	EXPECT_EQ(gui.notices, (std::vector<int>{2, 1}));
	// A cut whose text could not be put on the clipboard must leave the field alone, or the user
	// would lose the selection.
	EXPECT_TRUE(gui.replacements.empty());
}

TEST_F(ApplicationActionsTest, ARefusedReplacementIsNotice3) {
	FakeRetainedGui gui;
	FakeTextClipboard clipboard;
	gui.snapshot = Snapshot("1234", 0, 2);
	// The cut gets past the clipboard write, and the editor then turns down the replacement, the
	// same notice a refused paste gives.
	gui.acceptReplacement = false;
	Serve(gui, 1);
	EXPECT_EQ(gui.notices, (std::vector<int>{3}));
}

TEST_F(ApplicationActionsTest, ARequestWhoseFieldChangedOrDoesNotMatchIsDroppedSilently) {
	struct Case {
		const char *name;
		// Gets the number of the query, counted from 1, because the editor is asked again before
		// the request takes effect. The first two rows give a good first answer and a different
		// later one; the others are wrong from the start.
		std::function<void(uiNumberEditorSnapshot_t &, int query)> change;
	} cases[] = {
	    {"text changed", [](uiNumberEditorSnapshot_t &s, int q) { s.view.text = q == 1 ? "1234" : "1235"; }},
	    {"selection moved", [](uiNumberEditorSnapshot_t &s, int q) { s.view.selectionCaret = q == 1 ? 2 : 3; }},
	    {"other control", [](uiNumberEditorSnapshot_t &s, int) { s.target.control = "gamma"; }},
	    {"zero owner", [](uiNumberEditorSnapshot_t &s, int) { s.target.owner[1] = 0; }},
	    {"other edit", [](uiNumberEditorSnapshot_t &s, int) { s.view.identity.edit = 99; }},
	    {"not present", [](uiNumberEditorSnapshot_t &s, int) { s.view.present = false; }},
	    {"composing", [](uiNumberEditorSnapshot_t &s, int) { s.view.composing = true; }},
	    {"committing", [](uiNumberEditorSnapshot_t &s, int) { s.view.committing = true; }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FakeRetainedGui gui;
		FakeTextClipboard clipboard;
		clipboard.text = "old";
		int queries = 0;
		gui.onQueryEditor = [&](uiNumberEditorSnapshot_t &out, std::string &) {
			out = Snapshot("1234", 0, 2);
			// The counter goes up before the call, so the first query sees 1 and each row starts
			// from a fresh valid snapshot.
			c.change(out, ++queries);
			return true;
		};
		// A cut, since with an unchanged field it would replace text, which makes the empty lists
		// below meaningful.
		Serve(gui, 1);
		EXPECT_TRUE(gui.notices.empty());
		EXPECT_TRUE(gui.replacements.empty());
	}
}

TEST_F(ApplicationActionsTest, SessionRequestsComeOnlyFromKnownGuis) {
	FakeRetainedGui *gui = new FakeRetainedGui;
	// Requests come out one per call in this order; the third call finds the queue empty and
	// reports false.
	gui->sessionRequests = {"open", "close"};
	kaStr request;
	EXPECT_TRUE(UI_TakeSessionRequest(gui, "velmor-retained-actions", request));
	EXPECT_STREQ(request.c_str(), "open");
	EXPECT_TRUE(UI_TakeSessionRequest(gui, "velmor-retained-actions", request));
	EXPECT_FALSE(UI_TakeSessionRequest(gui, "velmor-retained-actions", request));
	NeutralGui stranger;
	EXPECT_FALSE(UI_TakeSessionRequest(&stranger, "velmor-retained-actions", request));
	kaUserInterfaceLocal *legacy = new kaUserInterfaceLocal(true);
	// A legacy GUI gives no session request either, even with the same command text.
	EXPECT_FALSE(UI_TakeSessionRequest(legacy, "velmor-retained-actions", request));
}

// ---- text queries and delivery ----

velmor::ui::TextEditorIdentity Editor(uint64_t allocation) {
	velmor::ui::TextEditorIdentity editor;
	// Taken from the caller because a delivery must name the allocation of a GUI that is alive.
	// The other fields are arbitrary, different and not zero, so a mixed-up field would show.
	editor.allocation = allocation;
	editor.owner = 2;
	editor.document = 3;
	editor.control = 4;
	editor.route = 5;
	editor.session = 6;
	editor.revision = 7;
	editor.name = "field";
	return editor;
}

// Sets up a GUI, an editor and a delivery that agree, so a test needs to change just the part it
// is about. The members are public because the refusal table's lambdas reach them through a
// reference to this class, and protected access that way from a derived test class would not
// compile.
class TextDeliveryTest : public ApplicationActionsTest {
public:
	void SetUp() override {
		ApplicationActionsTest::SetUp();
		gui = new FakeRetainedGui;
		editor = Editor(gui->allocationId);
		// Echoes the keys it was asked with, as a delivery compares them with the ones in its
		// authorization.
		gui->onQueryText = [this](uint64_t, uint64_t first, uint64_t second) { return Context(first, second); };
		gui->onApply = [this](const velmor::ui::TextBrokerContext &, const velmor::ui::TextInputEvent &event,
		                      std::string &) {
			applied.push_back(event.text);
			return true;
		};
		// The delivery has its own pair of keys, different from the query keys 1 and 2, so the two
		// pairs cannot be swapped unnoticed.
		delivery.first = 100;
		delivery.second = 200;
		delivery.editor = editor;
		std::string error;
		velmor::ui::MakeTextInputCommit("42", delivery.event, error);
	}

	// Reads the fixture's editor when it is called, so a test that changes the editor also changes
	// the answer to the next query. Kind 2 is the one a delivery accepts here.
	velmor::ui::TextBrokerContext Context(uint64_t first = 1, uint64_t second = 2) const {
		velmor::ui::TextBrokerContext context;
		context.kind = 2;
		context.firstKey = first;
		context.secondKey = second;
		context.editor = editor;
		return context;
	}
	// Authorizes with the editor as it is now, so the fixture's editor and the one in the delivery
	// must agree before the call.
	uiTextDeliveryResult_t Deliver() { return UI_DeliverTextInput(gui, 1, 2, Context(), delivery); }

	FakeRetainedGui *gui = nullptr;
	velmor::ui::TextEditorIdentity editor;
	velmor::ui::TextBrokerDelivery delivery;
	std::vector<std::string> applied;
};

// Status 1 means applied with the editor unchanged, 0 applied with the editor at a new revision,
// and 2 not applied, with a reason. The returned context comes from the query made after the text
// was applied.
TEST_F(TextDeliveryTest, AnAppliedDeliveryReportsWhetherTheEditorKeptItsRevision) {
	uiTextDeliveryResult_t result = Deliver();
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.error, "");
	EXPECT_EQ(result.context, Context());
	EXPECT_EQ(applied, (std::vector<std::string>{"42"}));

	// Applying moved the editor to another revision: applied, status 0.
	gui->onApply = [this](const velmor::ui::TextBrokerContext &, const velmor::ui::TextInputEvent &, std::string &) {
		// The query after the apply step reads this editor, so its context reports revision 8
		// while the authorization still has 7.
		editor.revision = 8;
		return true;
	};
	delivery.editor.revision = 7;
	editor.revision = 7;
	result = Deliver();
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.context.editor->revision, 8u);

	// The GUI refusing the text: status 2 with its reason.
	editor.revision = 7;
	// The revision is back at 7 by now; left at 8, the authorization would not match the delivery
	// and this hook would not be reached.
	gui->onApply = [](const velmor::ui::TextBrokerContext &, const velmor::ui::TextInputEvent &, std::string &error) {
		error = "field is read-only";
		return false;
	};
	result = Deliver();
	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.error, "field is read-only");
}

// The rows follow the order of the checks: identities, the match with the authorization, the text
// event, the live allocation, the query, the apply step and the query after it. Each row passes
// the checks before its own, so its error shows which one stopped it.
TEST_F(TextDeliveryTest, RefusalsReachTheirExactErrors) {
	struct Case {
		const char *error;
		// Takes the arguments by reference so that a row can spoil one of them, or replace a hook
		// on the GUI, before the delivery is made.
		std::function<void(TextDeliveryTest &, kaUserInterface *&, uint64_t &, velmor::ui::TextBrokerContext &,
		                   velmor::ui::TextBrokerDelivery &)>
		    arrange;
		// Tells refusals before the text was handed to the editor from those after it. In the
		// latter the status is 2 although the apply hook has run.
		bool reachesApply;
	};
	using Ctx = velmor::ui::TextBrokerContext;
	using Del = velmor::ui::TextBrokerDelivery;
	const std::vector<Case> cases = {
	    {"Invalid GUI text delivery identity", [](auto &, auto *&g, uint64_t &, Ctx &, Del &) { g = nullptr; }, false},
	    {"Invalid GUI text delivery identity", [](auto &, auto *&, uint64_t &key, Ctx &, Del &) { key = 0; }, false},
	    {"Invalid GUI text delivery identity", [](auto &, auto *&, uint64_t &, Ctx &, Del &d) { d.first = 0; }, false},
	    {"Invalid GUI text delivery identity", [](auto &, auto *&, uint64_t &, Ctx &, Del &d) { d.second = 0; }, false},
	    {"Invalid GUI text delivery identity",
	     [](auto &, auto *&, uint64_t &, Ctx &c, Del &d) {
		     d.editor.allocation = 0;
		     // Copied into the authorization so that the two still match and the zero allocation
		     // is the only thing wrong.
		     c.editor = d.editor;
	     },
	     false},
	    {"GUI text authorization does not match its delivery", [](auto &, auto *&, uint64_t &, Ctx &c, Del &) { c.kind = 1; },
	     false},
	    {"GUI text authorization does not match its delivery",
	     [](auto &, auto *&, uint64_t &, Ctx &c, Del &) { c.editor.reset(); }, false},
	    {"GUI text authorization does not match its delivery",
	     [](auto &, auto *&, uint64_t &, Ctx &c, Del &) { c.editor->name = "other"; }, false},
	    {"GUI text authorization does not match its delivery",
	     [](auto &, auto *&, uint64_t &, Ctx &c, Del &) { c.editor->session = 60; }, false},
	    {"Committed text cannot carry a preedit selection",
	     [](auto &, auto *&, uint64_t &, Ctx &, Del &d) { d.event.selectionStart = 0; }, false},
	    {"Text is not NUL-free scalar UTF-8",
	     [](auto &, auto *&, uint64_t &, Ctx &, Del &d) { d.event.text = std::string("a\0", 2); }, false},
	    {"GUI text allocation is no longer current",
	     [](auto &t, auto *&, uint64_t &, Ctx &c, Del &d) {
		     // One past the live GUI's identity. Both sides name it and agree, so the refusal
		     // comes from comparing it with the GUI itself.
		     d.editor.allocation = t.gui->allocationId + 1;
		     c.editor = d.editor;
	     },
	     false},
	    {"GUI text query invalidated its owner",
	     [](auto &t, auto *&, uint64_t &, Ctx &, Del &) {
		     t.gui->onQueryText = [&t](uint64_t, uint64_t, uint64_t) {
			     // A query from inside the delivery gets nothing and invalidates it.
			     EXPECT_EQ(UI_QueryTextContext(t.gui, 1, 2), velmor::ui::TextBrokerContext());
			     return t.Context();
		     };
	     },
	     false},
	    {"GUI text editor identity changed",
	     [](auto &t, auto *&, uint64_t &, Ctx &, Del &) {
		     t.gui->onQueryText = [&t](uint64_t, uint64_t, uint64_t) {
			     velmor::ui::TextBrokerContext context = t.Context();
			     // The control changes from 4 to 40 between the authorization and the query, as if
			     // the focus had moved to another field.
			     context.editor->control = 40;
			     return context;
		     };
	     },
	     false},
	    {"GUI text editor identity changed",
	     [](auto &t, auto *&, uint64_t &, Ctx &, Del &) {
		     // The editor is the same but the second key is 3 where 2 was asked for, so the keys
		     // count as part of the identity.
		     t.gui->onQueryText = [&t](uint64_t, uint64_t, uint64_t) { return t.Context(1, 3); };
	     },
	     false},
	    {"GUI text delivery invalidated its owner",
	     [](auto &t, auto *&, uint64_t &, Ctx &, Del &) {
		     t.gui->onApply = [&t](const Ctx &, const velmor::ui::TextInputEvent &, std::string &) {
			     // The inner delivery is refused at once, and the outer one fails as well even
			     // though its hook goes on to report success.
			     uiTextDeliveryResult_t inner = UI_DeliverTextInput(t.gui, 1, 2, t.Context(), t.delivery);
			     EXPECT_EQ(inner.error, "Reentrant GUI text delivery");
			     return true;
		     };
	     },
	     true},
	    {"GUI text receipt invalidated its owner",
	     [](auto &t, auto *&, uint64_t &, Ctx &, Del &) {
		     // Shared, not a plain local, because the hook runs after this lambda has returned.
		     auto queries = std::make_shared<int>(0);
		     t.gui->onQueryText = [&t, queries](uint64_t, uint64_t, uint64_t) {
			     // The first query comes before the text is applied and the second after it, so
			     // the nested call here disturbs just the final receipt.
			     if (++*queries == 2) {
				     UI_QueryTextContext(t.gui, 1, 2);
			     }
			     return t.Context();
		     };
	     },
	     true},
	    {"GUI text boundary failed",
	     [](auto &t, auto *&, uint64_t &, Ctx &, Del &) {
		     t.gui->onApply = [](const Ctx &, const velmor::ui::TextInputEvent &, std::string &) -> bool {
			     // The exception is caught inside the delivery, and its own message is replaced by
			     // the fixed one.
			     throw std::runtime_error("editor failed");
		     };
	     },
	     true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.error);
		// Copies of the arguments, made anew for each row, so that one row's changes do not carry
		// over into the next.
		kaUserInterface *target = gui;
		uint64_t key = 1;
		velmor::ui::TextBrokerContext context = Context();
		velmor::ui::TextBrokerDelivery sent = delivery;
		// The GUI is shared by the rows and its counter keeps growing, so the difference is what
		// counts.
		const int appliesBefore = gui->applies;
		c.arrange(*this, target, key, context, sent);
		const uiTextDeliveryResult_t result = UI_DeliverTextInput(target, key, 2, context, sent);
		EXPECT_EQ(result.status, 2);
		EXPECT_EQ(result.error, c.error);
		// A refusal returns an empty context even where a query had already given a good one.
		EXPECT_EQ(result.context, velmor::ui::TextBrokerContext());
		EXPECT_EQ(gui->applies > appliesBefore, c.reachesApply);
		EXPECT_TRUE(uiManagerLocal.GuiWorkIdleForTests());
		// Each row starts from the plain GUI again.
		gui->onQueryText = [this](uint64_t, uint64_t first, uint64_t second) { return Context(first, second); };
		gui->onApply = [](const Ctx &, const velmor::ui::TextInputEvent &, std::string &) { return true; };
	}
}

TEST_F(TextDeliveryTest, ALegacyGuisContextNeverAuthorisesADelivery) {
	kaUserInterfaceLocal *legacy = new kaUserInterfaceLocal(true);
	const velmor::ui::TextBrokerContext context = UI_QueryTextContext(legacy, 1, 2);
	// A legacy GUI is known and its keys are echoed, but it answers with kind 0 and no editor,
	// which cannot authorize text.
	EXPECT_EQ(context.kind, 0);
	EXPECT_EQ(context.firstKey, 1u);
	EXPECT_FALSE(context.editor);
	velmor::ui::TextBrokerDelivery sent = delivery;
	// Names the legacy GUI's own live allocation, so the delivery itself is in order and the
	// context is what gets it refused.
	sent.editor = Editor(legacy->allocationId);
	const uiTextDeliveryResult_t result = UI_DeliverTextInput(legacy, 1, 2, context, sent);
	EXPECT_EQ(result.error, "GUI text authorization does not match its delivery");
}

TEST_F(TextDeliveryTest, QueriesAnswerOnlyForKnownGuisAndKeys) {
	EXPECT_EQ(UI_QueryTextContext(gui, 1, 2), Context());
	NeutralGui stranger;
	EXPECT_EQ(UI_QueryTextContext(&stranger, 1, 2), velmor::ui::TextBrokerContext());
	// A zero key is refused before the GUI is asked; the hook would otherwise have answered it.
	EXPECT_EQ(UI_QueryTextContext(gui, 0, 2), velmor::ui::TextBrokerContext());
	EXPECT_EQ(UI_QueryTextContext(nullptr, 1, 2), velmor::ui::TextBrokerContext());
	// A query has no error to report, so an exception ends in the same empty context as an unknown
	// GUI.
	gui->onQueryText = [](uint64_t, uint64_t, uint64_t) -> velmor::ui::TextBrokerContext {
		throw std::runtime_error("query failed");
	};
	EXPECT_EQ(UI_QueryTextContext(gui, 1, 2), velmor::ui::TextBrokerContext());
	gui->onQueryText = [this](uint64_t, uint64_t, uint64_t) {
		// The closure dies with the GUI: only what is on the stack is used after it.
		TextDeliveryTest *self = this;
		FakeRetainedGui *doomed = gui;
		// Cleared before the delete so that the fixture does not keep a pointer to a destroyed
		// GUI.
		self->gui = nullptr;
		delete doomed;
		return self->Context();
	};
	// The pointer is read for the call before the hook clears it. The hook returns a valid
	// context, but the GUI it came from is gone, so the answer is the empty one.
	EXPECT_EQ(UI_QueryTextContext(gui, 1, 2), velmor::ui::TextBrokerContext());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
