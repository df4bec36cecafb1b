/*
 * Checks how the native text calls find a GUI through a route callback and an editor identity, and
 * when they refuse to reach it or to hand out its results. The fixture sets up a route, an editor
 * and a scripted GUI that agree with each other, so an attach succeeds; tests then disturb one
 * part and compare return values, outputs and the GUI's call counts. Outputs are often preset to
 * marker values, such as revision 99, which have to survive a refused call. The last test leaves
 * GUIs aside and drives the shared text lifetime counter, putting its value back by hand.
 */
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/FakeRetainedGui.h"
#include "ui/manager/ManagerFixture.h"
#include "ui/manager/NativeTextRouting.h"
#include "ui/manager/UserInterfaceManaged.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::NativeTextEditorBarrier;
using velmor::ui::NativeTextIdentity;
using velmor::ui::TextEditorIdentity;

// The exact text a routed call leaves in its error when it is made while other GUI work is still
// running.
const char *const REENTRANT = "Reentrant native GUI owner boundary";

// The caller's route: the GUI and token it reports.
struct Route {
	kaUserInterface *owner = nullptr;
	// Matches the route value 5 that SetUp gives the editor; a route whose token differs from the
	// editor's is refused.
	uint64_t token = 5;
	bool valid = true;
	int calls = 0;
};

// Reads the route afresh on each call, so a test can redirect later calls by changing the Route it
// passed as context.
uiNativeTextRoute_t RouteOf(void *context) {
	Route *route = static_cast<Route *>(context);
	route->calls++;
	uiNativeTextRoute_t answer;
	answer.owner = route->owner;
	answer.token = route->token;
	answer.valid = route->valid;
	return answer;
}

// Holds one scripted GUI with a route and an editor that name it consistently. Tests replace
// single callbacks or fields, so whatever they leave alone keeps answering in a way that lets an
// attach through.
class NativeTextRoutingTest : public ManagerFixture {
public:
	void SetUp() override {
		ManagerFixture::SetUp();
		// Tests don't delete this GUI themselves; the base fixture's teardown empties the
		// manager's allocations.
		gui = new FakeRetainedGui;
		route.owner = gui;
		// The allocation and the route must agree with what the route callback reports. The other
		// numbers just have to be non-zero and distinct: a zero session or revision, for instance,
		// makes a presence query answer 2.
		editor.allocation = gui->allocationId;
		editor.owner = 2;
		editor.document = 3;
		editor.control = 4;
		editor.route = 5;
		editor.session = 6;
		editor.revision = 7;
		editor.name = "field";
		// A GUI that takes native text: its barriers pin the editor at revision 1.
		gui->onPrepare = [](const TextEditorIdentity &) { return true; };
		gui->onAttach = [this](const TextEditorIdentity &e, NativeTextIdentity, NativeTextEditorBarrier &barrier,
		                       std::string &) {
			barrier = Barrier(e);
			return true;
		};
		// Compares with the fixture's editor as it is at the time of the call, not as it was in
		// SetUp.
		gui->onCurrent = [this](const NativeTextEditorBarrier &barrier) { return barrier == Barrier(editor); };
	}
	void TearDown() override {
		// Runs before the base teardown destroys the GUIs, and after every test here, so refused,
		// interrupted and throwing calls must also have closed the work they opened.
		EXPECT_TRUE(uiManagerLocal.GuiWorkIdleForTests());
		ManagerFixture::TearDown();
	}

	// The barrier's own revision, 1, is separate from the editor's revision, 7. Tests compare
	// whole barriers, so the editor inside must match too.
	static NativeTextEditorBarrier Barrier(const TextEditorIdentity &e) {
		NativeTextEditorBarrier barrier;
		barrier.editor = e;
		barrier.revision = 1;
		return barrier;
	}
	// Uses the fixture's current route and editor; a test aims it at another GUI by changing both
	// members first.
	bool Attach(NativeTextEditorBarrier &barrier, std::string &error) {
		return UI_NativeTextAttach(RouteOf, &route, editor, NativeTextIdentity{1, 1}, barrier, error);
	}

	FakeRetainedGui *gui = nullptr;
	Route route;
	TextEditorIdentity editor;
};

TEST_F(NativeTextRoutingTest, AttachReachesTheRoutedGuiAndHandsOutItsBarrier) {
	NativeTextEditorBarrier barrier;
	std::string error;
	ASSERT_TRUE(Attach(barrier, error)) << error;
	EXPECT_EQ(barrier, Barrier(editor));
	// One attach asks the GUI to prepare once and then to attach once.
	EXPECT_EQ(gui->prepares, 1);
	EXPECT_EQ(gui->attaches, 1);
	EXPECT_TRUE(UI_NativeTextCurrent(RouteOf, &route, barrier));
}

TEST_F(NativeTextRoutingTest, ARouteThatDisagreesWithTheEditorReachesNoGui) {
	FakeRetainedGui *other = new FakeRetainedGui;
	// Each row gives the route's answer and the two editor values checked against it. In "token
	// mismatch" the route says 6 and the editor 5. In "zero token" both say 0, so they agree and
	// are still refused: equality alone is not enough.
	struct Case {
		const char *name;
		Route route;
		uint64_t editorRoute;
		uint64_t allocation;
	} cases[] = {
	    {"token mismatch", {gui, 6, true}, 5, gui->allocationId},
	    {"unbound route", {gui, 5, false}, 5, gui->allocationId},
	    {"no owner", {nullptr, 5, true}, 5, gui->allocationId},
	    {"other GUI", {other, 5, true}, 5, gui->allocationId},
	    {"zero token", {gui, 0, true}, 0, gui->allocationId},
	    {"zero allocation", {gui, 5, true}, 5, 0},
	    {"stale allocation", {gui, 5, true}, 5, gui->allocationId + 100},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		TextEditorIdentity named = editor;
		named.route = c.editorRoute;
		named.allocation = c.allocation;
		NativeTextEditorBarrier barrier;
		// Neither marker may change. A mismatch is reported by the return value alone, with no
		// text in the error.
		barrier.revision = 99;
		std::string error = "untouched";
		EXPECT_FALSE(UI_NativeTextAttach(RouteOf, &c.route, named, NativeTextIdentity{1, 1}, barrier, error));
		EXPECT_EQ(barrier.revision, 99u);
		EXPECT_EQ(error, "untouched");
	}
	NativeTextEditorBarrier barrier;
	std::string error;
	EXPECT_FALSE(UI_NativeTextAttach(nullptr, &route, editor, NativeTextIdentity{1, 1}, barrier, error));
	// Covers all the rows above and the null route function: neither GUI was even asked to
	// prepare.
	EXPECT_EQ(gui->prepares + other->prepares, 0);
}

TEST_F(NativeTextRoutingTest, AGuiThatStartsClosingOrChangingDuringPrepareIsNotCalledAgain) {
	for (int changing = 0; changing < 2; changing++) {
		SCOPED_TRACE(changing ? "changing" : "closing");
		// A new GUI for each pass, so the flag set in the first pass can't be what refuses the
		// second.
		FakeRetainedGui *target = new FakeRetainedGui;
		route.owner = target;
		editor.allocation = target->allocationId;
		target->onPrepare = [target, changing](const TextEditorIdentity &) {
			if (changing) {
				target->SetNativeInputChanging(true);
			} else {
				target->MarkNativeInputClosing();
			}
			// Prepare itself reports success, so the refusal has to come from the flags being
			// looked at again after the callback returns.
			return true;
		};
		// Gives the target a working attach, which makes the count of zero attaches meaningful:
		// the call would have succeeded had it been made.
		target->onAttach = gui->onAttach;
		NativeTextEditorBarrier barrier;
		barrier.revision = 99;
		std::string error;
		EXPECT_FALSE(Attach(barrier, error));
		EXPECT_EQ(target->prepares, 1);
		EXPECT_EQ(target->attaches, 0);
		EXPECT_EQ(barrier.revision, 99u);
		// And while the flag stays set nothing reaches the GUI at all.
		EXPECT_FALSE(Attach(barrier, error));
		EXPECT_EQ(target->prepares, 1);
	}
}

TEST_F(NativeTextRoutingTest, ADeferredGuiBeingSwappedIsRefused) {
	kaUserInterfaceDeferred *deferred = static_cast<kaUserInterfaceDeferred *>(uiManagerLocal.Alloc());
	uint64_t allocation = 0;
	// The query takes the address of the kaUserInterface part as an integer, so the pointer is
	// converted to that type first; a derived object's address need not be the same.
	const uint64_t address = reinterpret_cast<uint64_t>(static_cast<kaUserInterface *>(deferred));
	EXPECT_TRUE(velmor::UI_QueryNativeInputAllocation(address, allocation));
	EXPECT_EQ(allocation, deferred->allocationId);
	deferred->SetNativeInputChanging(true);
	// Cleared so that the value found by the successful query can't hide what the refused one
	// leaves behind.
	allocation = 0;
	EXPECT_FALSE(velmor::UI_QueryNativeInputAllocation(address, allocation));
	EXPECT_EQ(allocation, 0u);
	route.owner = deferred;
	TextEditorIdentity named = editor;
	named.allocation = deferred->allocationId;
	// 2 means the answer can't be told. A GUI being swapped is not reported as gone, which would
	// be 1.
	EXPECT_EQ(UI_NativeTextPresence(NativeTextIdentity{1, 1}, named), 2);
	NativeTextEditorBarrier barrier;
	std::string error;
	EXPECT_FALSE(UI_NativeTextAttach(RouteOf, &route, named, NativeTextIdentity{1, 1}, barrier, error));
	deferred->SetNativeInputChanging(false);
	uiManagerLocal.DeAlloc(deferred);

	// The same for the scripted GUI, whose calls can be counted.
	route.owner = gui;
	gui->SetNativeInputChanging(true);
	EXPECT_FALSE(Attach(barrier, error));
	EXPECT_FALSE(UI_NativeTextRetireExact(NativeTextIdentity{1, 1}, editor));
	EXPECT_EQ(gui->prepares + gui->retires, 0);
	gui->SetNativeInputChanging(false);
	// The same call passes once the flag is cleared, so the flag alone caused the refusals, and
	// they left nothing behind that blocks later work.
	EXPECT_TRUE(Attach(barrier, error));
}

TEST_F(NativeTextRoutingTest, ARoutedCallFromInsideAnotherIsRefusedAndTheOuterOneFails) {
	NativeTextEditorBarrier inner;
	std::string innerError;
	// Starts true, so the check below fails if the inner call is never made.
	bool innerResult = true;
	gui->onAttach = [&](const TextEditorIdentity &e, NativeTextIdentity, NativeTextEditorBarrier &barrier,
	                    std::string &) {
		innerResult = UI_NativeTextAttach(RouteOf, &route, e, NativeTextIdentity{2, 2}, inner, innerError);
		barrier = Barrier(e);
		// The outer callback reports success with a proper barrier, yet the outer attach fails
		// because a routed call was tried inside it. The inner caller gets the reentrancy text;
		// the outer caller's barrier and error stay as they were.
		return true;
	};
	NativeTextEditorBarrier barrier;
	barrier.revision = 99;
	std::string error = "untouched";
	EXPECT_FALSE(Attach(barrier, error));
	EXPECT_FALSE(innerResult);
	EXPECT_EQ(innerError, REENTRANT);
	EXPECT_EQ(barrier.revision, 99u);
	EXPECT_EQ(error, "untouched");
	EXPECT_EQ(gui->attaches, 1);
}

TEST_F(NativeTextRoutingTest, NativeTextAndTheOtherGuiWorkRefuseEachOther) {
	// From inside a text delivery: the routed call is refused and the delivery is interrupted.
	std::string routedError;
	gui->onQueryText = [this](uint64_t, uint64_t first, uint64_t second) {
		velmor::ui::TextBrokerContext context;
		context.kind = 2;
		context.firstKey = first;
		context.secondKey = second;
		context.editor = editor;
		return context;
	};
	gui->onApply = [&](const velmor::ui::TextBrokerContext &, const velmor::ui::TextInputEvent &, std::string &) {
		NativeTextEditorBarrier barrier;
		EXPECT_FALSE(Attach(barrier, routedError));
		// Apply reports success, so the error in the delivery's result comes from the attempted
		// attach and not from the GUI.
		return true;
	};
	velmor::ui::TextBrokerDelivery delivery;
	delivery.first = 1;
	delivery.second = 1;
	delivery.editor = editor;
	const uiTextDeliveryResult_t result =
	    UI_DeliverTextInput(gui, 1, 2, gui->QueryTextContext(gui->allocationId, 1, 2), delivery);
	EXPECT_EQ(routedError, REENTRANT);
	EXPECT_EQ(result.error, "GUI text delivery invalidated its owner");

	// From inside a dispatch.
	routedError.clear();
	gui->onDispatch = [&](const char *, bool &) {
		NativeTextEditorBarrier barrier;
		EXPECT_FALSE(Attach(barrier, routedError));
		return true;
	};
	// Something for the dispatch to take after its callback. That it is never taken shows the
	// dispatch stopped early.
	gui->clipboardRequests = {uiClipboardRequest_t()};
	bool dismissed = false;
	// True although the dispatch was interrupted, so the return value doesn't say that the work
	// was finished.
	EXPECT_TRUE(UI_DispatchApplicationActions(gui, "x", dismissed));
	EXPECT_EQ(routedError, REENTRANT);
	EXPECT_EQ(gui->takes, 0); // the interrupted dispatch stopped

	// And a dispatch, query or delivery from inside a routed call is refused.
	gui->onDispatch = nullptr;
	gui->onAttach = [&](const TextEditorIdentity &e, NativeTextIdentity, NativeTextEditorBarrier &barrier,
	                    std::string &) {
		bool closed = true;
		// Refused, though it returns true; the unchanged dispatch count checked at the end is what
		// proves the GUI wasn't called. The refused query gives a default context and the refused
		// delivery its own reentrancy text.
		EXPECT_TRUE(UI_DispatchApplicationActions(gui, "x", closed));
		EXPECT_EQ(UI_QueryTextContext(gui, 1, 2), velmor::ui::TextBrokerContext());
		EXPECT_EQ(UI_DeliverTextInput(gui, 1, 2, {}, delivery).error, "Reentrant GUI text delivery");
		barrier = Barrier(e);
		return true;
	};
	const int dispatchesBefore = gui->dispatches;
	NativeTextEditorBarrier barrier;
	std::string error;
	// The attempts made inside the callback also fail the attach around them, although the
	// callback returned true.
	EXPECT_FALSE(Attach(barrier, error));
	EXPECT_EQ(gui->dispatches, dispatchesBefore);
}

TEST_F(NativeTextRoutingTest, RetireDuringADeliveryInterruptsItAndStillReachesTheGui) {
	gui->onQueryText = [this](uint64_t, uint64_t first, uint64_t second) {
		velmor::ui::TextBrokerContext context;
		context.kind = 2;
		context.firstKey = first;
		context.secondKey = second;
		context.editor = editor;
		return context;
	};
	bool retired = false;
	gui->onApply = [&](const velmor::ui::TextBrokerContext &, const velmor::ui::TextInputEvent &, std::string &) {
		// Unlike an attach, a retire is let through in the middle of a delivery. It reaches the
		// GUI, and the delivery then reports that its owner was invalidated.
		retired = UI_NativeTextRetireExact(NativeTextIdentity{1, 1}, editor);
		return true;
	};
	velmor::ui::TextBrokerDelivery delivery;
	delivery.first = 1;
	delivery.second = 1;
	delivery.editor = editor;
	const uiTextDeliveryResult_t result =
	    UI_DeliverTextInput(gui, 1, 2, gui->QueryTextContext(gui->allocationId, 1, 2), delivery);
	EXPECT_TRUE(retired);
	EXPECT_EQ(gui->retires, 1);
	EXPECT_EQ(result.error, "GUI text delivery invalidated its owner");
	// An input identity with a zero in it is refused before the GUI is called, so the retire count
	// stays at 1.
	EXPECT_FALSE(UI_NativeTextRetireExact(NativeTextIdentity{0, 1}, editor));
	EXPECT_EQ(gui->retires, 1);
}

TEST_F(NativeTextRoutingTest, PresenceTable) {
	// The GUI always answers 0 here, so a 1 or 2 in the table was decided before its answer could
	// count.
	gui->onPresence = [](NativeTextIdentity, const TextEditorIdentity &) { return 0; };
	const uint64_t counter = uiManagerLocal.AllocationCounterForTests();
	FakeRetainedGui *closing = new FakeRetainedGui;
	closing->onPresence = gui->onPresence;
	closing->MarkNativeInputClosing();
	// Each change edits fresh copies of a valid editor and input identity. The changes run inside
	// the loop, so the row that goes above the counter reads the counter at that moment, after the
	// GUIs created so far have raised it.
	struct Case {
		const char *name;
		std::function<void(TextEditorIdentity &, NativeTextIdentity &)> change;
		int presence;
	} cases[] = {
	    {"present", [](TextEditorIdentity &, NativeTextIdentity &) {}, 0},
	    {"name of 128 bytes", [](TextEditorIdentity &e, NativeTextIdentity &) { e.name = std::string(128, 'n'); }, 0},
	    {"name of 129 bytes", [](TextEditorIdentity &e, NativeTextIdentity &) { e.name = std::string(129, 'n'); }, 2},
	    {"name with a zero", [](TextEditorIdentity &e, NativeTextIdentity &) { e.name = std::string("fi\0ld", 5); }, 2},
	    {"empty name", [](TextEditorIdentity &e, NativeTextIdentity &) { e.name.clear(); }, 2},
	    {"identity above the counter",
	     [&](TextEditorIdentity &e, NativeTextIdentity &) { e.allocation = uiManagerLocal.AllocationCounterForTests() + 1; },
	     2},
	    {"unknown valid identity",
	     [&](TextEditorIdentity &e, NativeTextIdentity &) {
		     // Creates and destroys a GUI to get an allocation number that was really issued but
		     // no longer belongs to a live GUI. That gives 1, gone, whereas a number above the
		     // counter was never issued and gives 2.
		     FakeRetainedGui *gone = new FakeRetainedGui;
		     e.allocation = gone->allocationId;
		     delete gone;
	     },
	     1},
	    {"closing GUI", [&](TextEditorIdentity &e, NativeTextIdentity &) { e.allocation = closing->allocationId; }, 2},
	    {"zero input identity", [](TextEditorIdentity &, NativeTextIdentity &i) { i.serial = 0; }, 2},
	    {"zero session value", [](TextEditorIdentity &e, NativeTextIdentity &) { e.session = 0; }, 2},
	    {"zero revision", [](TextEditorIdentity &e, NativeTextIdentity &) { e.revision = 0; }, 2},
	};
	(void)counter;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		TextEditorIdentity named = editor;
		NativeTextIdentity identity{1, 1};
		c.change(named, identity);
		EXPECT_EQ(UI_NativeTextPresence(identity, named), c.presence);
	}
	// A GUI answering outside 0 to 2 cannot tell.
	gui->onPresence = [](NativeTextIdentity, const TextEditorIdentity &) { return 7; };
	EXPECT_EQ(UI_NativeTextPresence(NativeTextIdentity{1, 1}, editor), 2);

	// Off the manager's thread nothing is answered.
	int offThread = -1;
	// The starting values differ from the expected ones, so the checks prove that the thread wrote
	// its results.
	uint64_t allocation = 0;
	bool allocationFound = true;
	std::thread other([&] {
		offThread = UI_NativeTextPresence(NativeTextIdentity{1, 1}, editor);
		allocationFound = velmor::UI_QueryNativeInputAllocation(
		    reinterpret_cast<uint64_t>(static_cast<kaUserInterface *>(gui)), allocation);
	});
	// The thread writes to locals of this test by reference, so they may be read only after the
	// join.
	other.join();
	EXPECT_EQ(offThread, 2);
	EXPECT_FALSE(allocationFound);
}

TEST_F(NativeTextRoutingTest, AllocationQueryAnswersForLiveGuisOnly) {
	uint64_t allocation = 0;
	EXPECT_TRUE(velmor::UI_QueryNativeInputAllocation(reinterpret_cast<uint64_t>(static_cast<kaUserInterface *>(gui)),
	                                                  allocation));
	EXPECT_EQ(allocation, gui->allocationId);
	EXPECT_FALSE(velmor::UI_QueryNativeInputAllocation(0, allocation));
	// A readable address that belongs to no GUI. It has to be turned down without being used as
	// one.
	int local = 0;
	EXPECT_FALSE(velmor::UI_QueryNativeInputAllocation(reinterpret_cast<uint64_t>(&local), allocation));
	// Not while a pump runs.
	gui->pending = "x";
	// Starts true, so the test also fails if the pump never runs its callback.
	bool during = true;
	// The callback captures nothing; what it needs travels through the data pointer. The probe
	// outlives the pump call, which uses it in place.
	struct Probe {
		FakeRetainedGui *gui;
		bool *during;
	} probe{gui, &during};
	UI_PumpApplicationActions(
	    [](kaUserInterface *, const char *, void *data) {
		    Probe *p = static_cast<Probe *>(data);
		    uint64_t id = 0;
		    *p->during = velmor::UI_QueryNativeInputAllocation(
		        reinterpret_cast<uint64_t>(static_cast<kaUserInterface *>(p->gui)), id);
	    },
	    &probe, nullptr);
	EXPECT_FALSE(during);
}

TEST_F(NativeTextRoutingTest, OutputsAreWrittenOnlyWhenEveryStepSucceeded) {
	NativeTextEditorBarrier barrier = Barrier(editor);
	// Refresh: a view whose barrier is not the caller's is refused.
	gui->onRefresh = [this](const NativeTextEditorBarrier &b, velmor::ui::NativeTextEditorView &view, std::string &) {
		view.barrier = b;
		view.committed.text = "12";
		return true;
	};
	velmor::ui::NativeTextEditorView view;
	view.committed.text = "untouched";
	std::string error;
	EXPECT_TRUE(UI_NativeTextRefresh(RouteOf, &route, barrier, view, error));
	EXPECT_EQ(view.committed.text, "12");
	gui->onRefresh = [](const NativeTextEditorBarrier &b, velmor::ui::NativeTextEditorView &out, std::string &) {
		out.barrier = b;
		out.barrier.editor.name = "field";
		// The one difference from the caller's barrier. The view is refused as a whole, so the
		// caller keeps "12" and never sees "34".
		out.barrier.collecting = true;
		out.committed.text = "34";
		return true;
	};
	// Accepts any barrier, so the refusal below comes from comparing the two barriers and not from
	// the GUI's own check.
	gui->onCurrent = [](const NativeTextEditorBarrier &) { return true; };
	EXPECT_FALSE(UI_NativeTextRefresh(RouteOf, &route, barrier, view, error));
	EXPECT_EQ(view.committed.text, "12");

	// Apply: a receipt whose barrier no longer checks is kept from the caller.
	gui->onNativeApply = [](const NativeTextEditorBarrier &b, const velmor::ui::NativeTextOffer &,
	                        velmor::ui::NativeTextEditorReceipt &receipt, std::string &) {
		receipt.barrier = b;
		receipt.barrier.revision = 2;
		receipt.applied = 1;
		return true;
	};
	// The caller's barrier has revision 1 and passes before the apply; the receipt's has revision
	// 2 and fails after it. The GUI did apply, but the caller's receipt still shows 0.
	gui->onCurrent = [](const NativeTextEditorBarrier &b) { return b.revision == 1; };
	velmor::ui::NativeTextEditorReceipt receipt;
	EXPECT_FALSE(UI_NativeTextApply(RouteOf, &route, barrier, velmor::ui::NativeTextOffer(), receipt, error));
	EXPECT_EQ(receipt.applied, 0u);
	gui->onCurrent = [](const NativeTextEditorBarrier &) { return true; };
	EXPECT_TRUE(UI_NativeTextApply(RouteOf, &route, barrier, velmor::ui::NativeTextOffer(), receipt, error));
	EXPECT_EQ(receipt.applied, 1u);

	// Begin hands out its next barrier; a GUI's own refusal keeps its reason.
	gui->onBegin = [](const NativeTextEditorBarrier &b, const velmor::ui::NativeTextCollection &c,
	                  NativeTextEditorBarrier &next, std::string &why) {
		if (c.first == 0) {
			why = "no collection";
			return false;
		}
		next = b;
		next.collecting = true;
		return true;
	};
	NativeTextEditorBarrier next;
	EXPECT_TRUE(UI_NativeTextBegin(RouteOf, &route, barrier, {1, 2, 3}, next, error));
	EXPECT_TRUE(next.collecting);
	// Reset because the successful begin left it collecting; otherwise the check after the refusal
	// would see the old value.
	next = NativeTextEditorBarrier();
	EXPECT_FALSE(UI_NativeTextBegin(RouteOf, &route, barrier, {0, 0, 0}, next, error));
	EXPECT_EQ(error, "no collection");
	EXPECT_FALSE(next.collecting);

	// A throwing GUI gives the fixed diagnostic.
	gui->onBegin = [](const NativeTextEditorBarrier &, const velmor::ui::NativeTextCollection &,
	                  NativeTextEditorBarrier &, std::string &) -> bool { throw std::runtime_error("ime"); };
	EXPECT_FALSE(UI_NativeTextBegin(RouteOf, &route, barrier, {1, 2, 3}, next, error));
	// The exception doesn't reach the caller, and its own text, "ime", is not passed on.
	EXPECT_EQ(error, "Native GUI owner allocation or callback failed");
	// A legacy GUI keeps the refusing defaults.
	kaUserInterfaceLocal *legacy = new kaUserInterfaceLocal(true);
	route.owner = legacy;
	NativeTextEditorBarrier legacyBarrier = barrier;
	// Only the allocation is changed; the route value stays 5 and matches the token. The call
	// therefore isn't stopped by a route mismatch.
	legacyBarrier.editor.allocation = legacy->allocationId;
	EXPECT_FALSE(UI_NativeTextCurrent(RouteOf, &route, legacyBarrier));
	EXPECT_FALSE(UI_NativeTextPrepareSettlement(RouteOf, &route, legacyBarrier, error));
}

TEST(TextLifetimeTest, CountsFromOneAndStopsAtTheMaximum) {
	std::atomic<uint64_t> &counter = UI_TextLifetimeCounter();
	// The counter is shared by the whole process, so its value is saved here and put back at the
	// end. The checks between are EXPECT rather than ASSERT, which would return before the
	// restore.
	const uint64_t saved = counter.load();
	counter = 0;
	EXPECT_EQ(UI_NextTextLifetime(), 1u);
	EXPECT_EQ(UI_NextTextLifetime(), 2u);
	EXPECT_EQ(UI_NextTextLifetime(), 3u);
	// One below the maximum: the next call returns the maximum, and later ones return 0 with the
	// counter left in place. Wrapping round would hand out 1 a second time.
	counter = std::numeric_limits<uint64_t>::max() - 1;
	EXPECT_EQ(UI_NextTextLifetime(), std::numeric_limits<uint64_t>::max());
	EXPECT_EQ(UI_NextTextLifetime(), 0u);
	EXPECT_EQ(UI_NextTextLifetime(), 0u);
	EXPECT_EQ(counter.load(), std::numeric_limits<uint64_t>::max());
	counter = saved;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
