// The host's hold on single controls, on the recording host with a scripted interaction: the guard
// order of every number operation, popup tokens on the demo widgets page's choice and popup scroll
// freshness, the layout refresh
// before the interaction update, the control and widget queries, node bounds against Chromium's
// boxes of the demo menu page with their element cache, number commands over a text run's caret
// stops, draft focus without a viewport and native view refreshes against their barrier.

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedFeedbackPage.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/ScriptedInteraction.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Bounds;
using velmor::ui::ChoiceScrollGeometry;
using velmor::ui::ControlState;
using velmor::ui::Diagnostic;
using velmor::ui::NativeTextCollection;
using velmor::ui::NativeTextEditorBarrier;
using velmor::ui::NativeTextEditorReceipt;
using velmor::ui::NativeTextEditorView;
using velmor::ui::NativeTextIdentity;
using velmor::ui::NativeTextOffer;
using velmor::ui::NumberDraftBarrier;
using velmor::ui::NumberDraftSummary;
using velmor::ui::NumberEditIdentity;
using velmor::ui::NumberEditNotice;
using velmor::ui::NumberClipboardView;
using velmor::ui::NumberGeometry;
using velmor::ui::OpenNumberEdit;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::ScrollStep;
using velmor::ui::TextEditCommand;
using velmor::ui::TextEditOperation;
using velmor::ui::TextEditorIdentity;
using velmor::ui::TextInputEvent;
using velmor::ui::TextRun;
using velmor::ui::Viewport;
using velmor::ui::WidgetHostView;

// Prepare rows report this one text for two causes: a view without a canonical document, and a
// presentation time of -1 or NaN.
const char *const PREPARATION = "Number editing requires a canonical document and valid presentation time";
// Holds both the console variable and the state key of "level" in the page above, so renaming
// either there breaks the expectation.
const char *const SOURCE_ERROR = "Unavailable or invalid CVar source 'ui_level' for state 'level'";
// FocusNumberDraft leaves this text when the last layout had no area. The other operations leave
// the caller's text or an empty one in that state.
const char *const FOCUS_VIEWPORT = "Number focus requires a usable layout viewport";
// Written into the error string before a call, so a comparison can tell an error that was never
// touched from one that was cleared to "".
const char *const SENTINEL = "left by the caller";

// Buttons stand for the choice "volume" and the number field "field": the page can show no other
// role yet, and the runtime forwards by id whatever the role. "level" is read from a console
// variable.
const char *const RAW_PAGE = R"({"format": "retained-ui", "version": 1, "id": "controls",
 "state": {"level": {"type": "number", "initial": 1, "cvar": "ui_level"}},
 "actions": {"go": {"operation": "session.menu", "arguments": {}}},
 "root": {"id": "root", "type": "group", "children": [
  {"id": "volume", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]},
   "width": {"type": "length", "value": 120, "unit": "dp"}, "height": {"type": "length", "value": 20, "unit": "dp"}},
   "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}},
  {"id": "field", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]},
   "width": {"type": "length", "value": 80, "unit": "dp"}, "height": {"type": "length", "value": 20, "unit": "dp"}},
   "control": {"role": "button", "action": "go", "label": "#str_velmor_menu_quit", "states": "fb"}}]}})";
// The raw page names the states "fb" without defining them, so the tests load this wrapped text
// and never RAW_PAGE itself.
const std::string PAGE = WithFeedbackTimelines(RAW_PAGE);

// The two numbers differ so that a swap would show: the script records this identity as "3:4".
const NumberEditIdentity EDIT{3, 4};
// Goes both into the identity that Editor() builds and into the fixture's scripted open edit. An
// attachment is forwarded while the two agree, so both must use this constant.
const uint64_t SCOPE = 21;

// A viewport with area, so Layout succeeds with it. The tests pass Viewport{0, 0} where they want
// a layout that fails.
Viewport Small() {
	Viewport viewport;
	viewport.width = 320;
	viewport.height = 240;
	return viewport;
}

// "12.5" laid out with a caret stop before and after each character.
std::shared_ptr<const TextRun> Run125() {
	auto run = std::make_shared<TextRun>();
	run->text = "12.5";
	// Each stop pairs an offset into the text with its x position: four characters give five
	// stops, 0 to 4. The point is narrower than the digits, from 16 to 20, so stops are not evenly
	// spaced.
	run->stops = {{0, 0.0f}, {1, 8.0f}, {2, 16.0f}, {3, 20.0f}, {4, 28.0f}};
	return run;
}

// A number field with an open edit. Equal anchor and caret mean a collapsed selection. The text
// must stay equal to that of Run125(), because NumberCommand refuses a widget whose text differs
// from the run's.
WidgetHostView NumberWidget(uint64_t anchor, uint64_t caret) {
	WidgetHostView widget;
	// The tests use role 4 for a number field and 3 for a choice. The attachment test writes 3
	// here to get a widget that no longer counts as a number field.
	widget.role = 4;
	NumberClipboardView view;
	view.text = "12.5";
	view.selectionAnchor = anchor;
	view.selectionCaret = caret;
	view.identity = EDIT;
	view.present = true;
	widget.number = view;
	widget.numberOpen = true;
	return widget;
}

// The identity that matches the fixture's open edit. Its numbers are all non-zero and its name is
// short, because the presence test spoils a copy in one place at a time and expects a different
// answer.
TextEditorIdentity Editor() {
	TextEditorIdentity editor{1, 2, 5, SCOPE, 6, EDIT.field, EDIT.edit, "field"};
	return editor;
}

// The script records such a barrier as name and revision, for example "field@8". The sequence is
// fixed at 2, so a test that wants a mismatch there changes it by hand.
NativeTextEditorBarrier NativeBarrier(uint64_t revision) {
	NativeTextEditorBarrier barrier;
	barrier.editor = Editor();
	barrier.revision = revision;
	barrier.sequence = 2;
	return barrier;
}

// A view that is loaded and laid out by its own code, then handed to a scripted interaction, so
// that a test sees exactly what the view checks itself and what it forwards.
struct Fixture {
	// With canonical false the view shows plain markup and so has no canonical document. The
	// script still offers the same widgets and open edit, so a refusal then comes from the view's
	// own check and not from a missing widget.
	explicit Fixture(bool canonical = true) {
		// The page's "level" reads this variable. Tests that need an unreadable source clear it
		// after construction, when load and layout have already succeeded.
		host.cvars["ui_level"] = 1.0;
		if (canonical) {
			std::vector<Diagnostic> diagnostics;
			EXPECT_TRUE(view.LoadDocument(PAGE, "guis/test/controls.rui", diagnostics))
			    << (diagnostics.empty() ? "" : diagnostics[0].message);
		} else {
			EXPECT_TRUE(view.LoadMarkup("<rml><body><div id=\"volume\">v</div></body></rml>", "plain.rml"));
		}
		EXPECT_TRUE(view.Layout(Small(), 1.0));
		if (canonical) {
			// Focus is set before the script is attached, so the view's real interaction takes it.
			// The plain page has no such control, hence the condition.
			EXPECT_TRUE(view.FocusControl("field", 1.0));
		}
		script.Attach(view);
		script.widgets["field"] = NumberWidget(0, 0);
		WidgetHostView choice;
		choice.role = 3;
		choice.popupOpen = true;
		// Scroll and close calls in the tests pass 7 to match this token.
		choice.popupToken = 7;
		// Serial 9, with the geometry available. A later test checks that a view without area
		// clears the availability but keeps the serial.
		choice.choiceScroll = ChoiceScrollGeometry{9, true};
		script.widgets["volume"] = choice;
		// Both flags are false: the edit is neither composing nor committing. Either one set would
		// leave no editor to attach to.
		script.numberEdit = OpenNumberEdit{SCOPE, EDIT, false, false};
		script.run = Run125();
		// Revision 8 is the editor's current one and 9 the one handed out next, so a barrier of
		// revision 7 counts as stale.
		script.nativeView.barrier = NativeBarrier(8);
		script.nativeView.committed.text = "12.5";
		script.nextBarrier = NativeBarrier(9);
		// Drops what the set-up itself recorded, so that a test's expectations cover its own calls
		// alone.
		Forget();
	}
	// Tests call this again after extra set-up steps, such as another layout, whose recorded calls
	// would otherwise be counted with those of the operation under test.
	void Forget() {
		host.calls.clear();
		script.calls.clear();
		// Emptied so that whatever the queue holds afterwards was put there by the call under
		// test. A queue that still holds something means the feedback did not run.
		Impl().interaction.feedback.clear();
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	// Tells how far an operation got in its checks: a console variable read since the last
	// Forget() means it had passed the gate, document and time checks. A failed read counts too,
	// because the attempt is what is recorded.
	bool ReadSources() const {
		for (const std::string &call : host.calls) {
			if (call.rfind("ReadCVar ", 0) == 0) {
				return true;
			}
		}
		return false;
	}

	ScriptedInteraction script; // outlives the view
	RecordingRetainedHost host;
	// Declared last and therefore destroyed first, while the host it was built on still exists.
	Runtime view{host};
};

// Which checks an operation passes before it forwards.
enum class Checks { Prepare, Loaded, LoadedWithoutGate };

// One row of the table: how to make the call, which checks it must pass, and what it leaves behind
// on success, on refusal and on a failed interaction update.
struct Operation {
	const char *name;
	Checks checks;
	// True when the operation runs the feedback after its forwards, which the test expects after a
	// refusal as well. When false, the queue must still hold something after the call.
	bool feedback;
	// The forwards recorded when every check passes and the interaction accepts.
	std::vector<std::string> forwards;
	// The forward whose refusal the operation reports; empty when it forwards nothing refusable.
	const char *refusal;
	// The text an interaction update that fails leaves in error.
	const char *updateError;
	// Reduces each signature to one bool, an error text and a time. Rows without an error
	// parameter or a time ignore that argument.
	std::function<bool(Runtime &, std::string &, double)> call;
};

// A new operation needs a row here. If its signature has no error text, its name must also go into
// ErrorChannel(), or the test will expect a message that cannot arrive.
std::vector<Operation> Operations() {
	// The 5 comes back in the recorded forwards, as in "DiscardNumberDrafts 5", which shows that
	// the barrier was passed on.
	const NumberDraftBarrier drafts{5, {}};
	NativeTextCollection collection;
	// Recorded after the barrier, as in "field@8 12", so it shows that the collection reached the
	// interaction.
	collection.first = 12;
	NativeTextOffer offer;
	// Recorded as the 13 in "ApplyNumberNative field@8 13".
	offer.sequence = 13;
	return {
	    {"QueryNumberDrafts", Checks::Prepare, false, {"QueryNumberDrafts"}, "QueryNumberDrafts", SENTINEL,
	     [](Runtime &r, std::string &e, double t) {
		     // The result is thrown away: these rows test the checks and the forwarding, not the
		     // answer.
		     NumberDraftSummary summary;
		     return r.QueryNumberDrafts(summary, e, t);
	     }},
	    {"SetNumberNotice", Checks::Prepare, false, {"SetNumberNotice field 3:4 2"}, "SetNumberNotice", SENTINEL,
	     [](Runtime &r, std::string &e, double t) {
		     // The cast value appears as the last number of the expected forward, so the two must
		     // be changed together.
		     return r.SetNumberNotice("field", EDIT, static_cast<NumberEditNotice>(2), e, t);
	     }},
	    {"BeginNumberEdit", Checks::Prepare, true, {"BeginNumberEdit field"}, "BeginNumberEdit", SENTINEL,
	     [](Runtime &r, std::string &e, double t) { return r.BeginNumberEdit("field", e, t); }},
	    {"DiscardNumberDrafts", Checks::Prepare, true, {"DiscardNumberDrafts 5"}, "DiscardNumberDrafts", SENTINEL,
	     [drafts](Runtime &r, std::string &e, double t) { return r.DiscardNumberDrafts(drafts, e, t); }},
	    {"CommitNumberEdit", Checks::Prepare, true, {"CommitNumberEdit field 3:4"}, "CommitNumberEdit", SENTINEL,
	     [](Runtime &r, std::string &e, double t) { return r.CommitNumberEdit("field", EDIT, e, t); }},
	    {"ApplyNumberInput", Checks::Prepare, true, {"ApplyNumberInput field 3:4 0 7"}, "ApplyNumberInput", SENTINEL,
	     [](Runtime &r, std::string &e, double t) {
		     return r.ApplyNumberInput("field", EDIT, TextInputEvent{TextInputEvent::Commit, "7", {}, {}}, e, t);
	     }},
	    {"ResolveNumberConflict", Checks::Prepare, true, {"ResolveNumberConflict field 3:4 1"}, "ResolveNumberConflict",
	     SENTINEL, [](Runtime &r, std::string &e, double t) { return r.ResolveNumberConflict("field", EDIT, true, e, t); }},
	    {"UndoNumberEdit", Checks::Prepare, true, {"UndoNumberEdit field 3:4 1"}, "UndoNumberEdit", SENTINEL,
	     [](Runtime &r, std::string &e, double t) { return r.UndoNumberEdit("field", EDIT, true, e, t); }},
	    {"ReplaceNumberSelection", Checks::Prepare, true, {"ReplaceNumberSelection field 3:4 42"},
	     "ReplaceNumberSelection", SENTINEL,
	     [](Runtime &r, std::string &e, double t) { return r.ReplaceNumberSelection("field", EDIT, "42", e, t); }},
	    {"SetNumberSelection", Checks::Prepare, true, {"SetNumberSelection field 3:4 1 3"}, "SetNumberSelection",
	     SENTINEL, [](Runtime &r, std::string &e, double t) { return r.SetNumberSelection("field", EDIT, 1, 3, e, t); }},
	    // No error channel: the text below is never touched.
	    {"CancelNumberEdit", Checks::Prepare, true, {"CancelNumberEdit field 3:4"}, "CancelNumberEdit", SENTINEL,
	     [](Runtime &r, std::string &, double t) { return r.CancelNumberEdit("field", EDIT, t); }},
	    {"NumberCommand", Checks::Prepare, true, {"CommandRun field 3:4", "ApplyNumberOperation field 3:4 select 1 1"},
	     "ApplyNumberOperation", SENTINEL,
	     [](Runtime &r, std::string &e, double t) {
		     // The fixture's caret is at 0 in "12.5", so Right lands on stop 1 and the edit
		     // becomes "select 1 1". The run is asked for first, as the stops come from it, which
		     // gives this row its two forwards.
		     return r.NumberCommand("field", EDIT, TextEditCommand::Right, false, e, t);
	     }},
	    {"FocusNumberDraft", Checks::Prepare, true, {"FocusNumberDraft 5 field"}, "FocusNumberDraft", FOCUS_VIEWPORT,
	     [drafts](Runtime &r, std::string &e, double t) { return r.FocusNumberDraft(drafts, "field", e, t); }},
	    // It clears the error before it prepares.
	    {"QueryNumberEditor", Checks::Prepare, false, {}, nullptr, "",
	     [](Runtime &r, std::string &e, double t) { return r.QueryNumberEditor(e, t).has_value(); }},
	    {"RefreshNumberNative", Checks::Prepare, false, {"QueryNumberNative field 4"}, "QueryNumberNative", SENTINEL,
	     [](Runtime &r, std::string &e, double t) {
		     // Revision 8 is what the script's native view carries. With another revision the call
		     // would refuse even though every check passed.
		     NativeTextEditorView view;
		     return r.RefreshNumberNative(NativeBarrier(8), view, e, t);
	     }},
	    {"AttachNumberNative", Checks::Prepare, false, {"AttachNumberNative field 3:4 field 11"}, "AttachNumberNative",
	     "",
	     [](Runtime &r, std::string &e, double t) {
		     // Like QueryNumberEditor, this leaves an empty error when the interaction update
		     // fails, yet keeps the caller's text when the gate refuses.
		     NativeTextEditorBarrier barrier;
		     return r.AttachNumberNative(Editor(), NativeTextIdentity{10, 11}, barrier, e, t);
	     }},
	    {"BeginNumberNativeCollection", Checks::Loaded, false, {"BeginNumberNativeCollection field@8 12"},
	     "BeginNumberNativeCollection", SENTINEL,
	     [collection](Runtime &r, std::string &e, double) {
		     // The rows from here on take no presentation time, which is why the test skips the
		     // bad times for them.
		     NativeTextEditorBarrier next;
		     return r.BeginNumberNativeCollection(NativeBarrier(8), collection, next, e);
	     }},
	    {"CompleteNumberNativeCollection", Checks::Loaded, false, {"CompleteNumberNativeCollection field@8 12"},
	     "CompleteNumberNativeCollection", SENTINEL,
	     [collection](Runtime &r, std::string &e, double) {
		     NativeTextEditorBarrier next;
		     return r.CompleteNumberNativeCollection(NativeBarrier(8), collection, next, e);
	     }},
	    {"ApplyNumberNative", Checks::Loaded, false, {"ApplyNumberNative field@8 13"}, "ApplyNumberNative", SENTINEL,
	     [offer](Runtime &r, std::string &e, double) {
		     NativeTextEditorReceipt receipt;
		     return r.ApplyNumberNative(NativeBarrier(8), offer, receipt, e);
	     }},
	    {"SettleNumberNative", Checks::Loaded, false, {"SettleNumberNative field@8"}, "SettleNumberNative", SENTINEL,
	     [](Runtime &r, std::string &e, double) {
		     NativeTextEditorReceipt receipt;
		     return r.SettleNumberNative(NativeBarrier(8), receipt, e);
	     }},
	    {"PrepareNumberNativeSettlement", Checks::Loaded, false, {"PrepareNumberNativeSettlement field@8"},
	     "PrepareNumberNativeSettlement", SENTINEL,
	     [](Runtime &r, std::string &e, double) { return r.PrepareNumberNativeSettlement(NativeBarrier(8), e) != nullptr; }},
	    {"PublishNumberNativeSettlement", Checks::Loaded, false, {"PublishNumberNativeSettlement"},
	     "PublishNumberNativeSettlement", SENTINEL,
	     [](Runtime &r, std::string &, double) {
		     // An empty settlement is enough here, since the forward is recorded without any
		     // argument.
		     velmor::ui::Interaction::NativeSettlement settlement;
		     NativeTextEditorReceipt receipt;
		     return r.PublishNumberNativeSettlement(settlement, receipt);
	     }},
	    {"RetireNumberNative", Checks::Loaded, false, {"RetireNumberNative field@8"}, "RetireNumberNative", SENTINEL,
	     [](Runtime &r, std::string &e, double) {
		     NativeTextEditorReceipt receipt;
		     return r.RetireNumberNative(NativeBarrier(8), receipt, e);
	     }},
	    {"RetireNumberNativeExact", Checks::Loaded, false, {"RetireNumberNativeExact 11 field"},
	     "RetireNumberNativeExact", SENTINEL,
	     [](Runtime &r, std::string &, double) { return r.RetireNumberNativeExact(NativeTextIdentity{10, 11}, Editor()); }},
	    {"IsNumberNativeCurrent", Checks::LoadedWithoutGate, false, {"IsNumberNativeCurrent field@8"},
	     "IsNumberNativeCurrent", SENTINEL,
	     [](Runtime &r, std::string &, double) { return r.IsNumberNativeCurrent(NativeBarrier(8)); }},
	};
}

// The four names are the operations whose signatures take no error text. For them the tests expect
// the sentinel to survive each outcome.
bool ErrorChannel(const Operation &op) {
	// Copied into a std::string so that the comparisons below look at the characters and not at
	// the addresses of literals.
	const std::string name = op.name;
	return name != "CancelNumberEdit" && name != "PublishNumberNativeSettlement" &&
	       name != "RetireNumberNativeExact" && name != "IsNumberNativeCurrent";
}

// One case of the table: what the view looks like, what the call gets, and what must follow.
void Refused(const Operation &op, Fixture &f, double time, const char *error, bool readsSources) {
	// Starts with the sentinel, so a row that expects it proves that the refusal wrote nothing.
	std::string text = SENTINEL;
	EXPECT_FALSE(op.call(f.view, text, time));
	// A refusal by the view's own checks must not reach the interaction at all.
	EXPECT_EQ(f.script.Forwards(), std::vector<std::string>());
	if (ErrorChannel(op)) {
		EXPECT_EQ(text, error);
	} else {
		EXPECT_EQ(text, SENTINEL);
	}
	// Fixes the order of the checks: a bad time must refuse before any source is read, while a
	// failing interaction update must come after the read.
	EXPECT_EQ(f.ReadSources(), readsSources);
}

// Lets each operation fail at one check after another: gate, document, time, sources, interaction
// update. Then all checks pass, and last the interaction itself refuses. Each step builds a new
// Fixture, so no recorded call or queue entry leaks into the next.
TEST(ChoiceNumberTest, EveryOperationPassesItsChecksInOrderAndForwardsOnce) {
	const double NaN = std::numeric_limits<double>::quiet_NaN();
	for (const Operation &op : Operations()) {
		SCOPED_TRACE(op.name);
		const bool prepares = op.checks == Checks::Prepare;
		const bool guarded = prepares;
		{
			SCOPED_TRACE("the gate refuses");
			Fixture f;
			// Makes the view behave as if the call came from inside one of its callbacks, which
			// locks it.
			RuntimeTestAccess::Canvas(f.view).inCallback = 1;
			if (op.checks == Checks::LoadedWithoutGate) {
				std::string text;
				// IsNumberNativeCurrent is the one row of this kind: it must still answer while
				// the view is locked.
				EXPECT_TRUE(op.call(f.view, text, 2.0));
			} else {
				// The gate is the first check and says nothing: the error keeps the caller's text
				// and no source is read.
				Refused(op, f, 2.0, SENTINEL, false);
				// Stricter than the check in Refused(): with the view locked, the script must not
				// have been called for anything.
				EXPECT_TRUE(f.script.calls.empty());
			}
			// Unlocked again before the fixture is torn down.
			RuntimeTestAccess::Canvas(f.view).inCallback = 0;
		}
		{
			SCOPED_TRACE("no canonical document");
			Fixture f(false);
			// Prepare rows explain this refusal with a message, the other rows only return false.
			// The row that skips the gate refuses here too.
			Refused(op, f, 2.0, prepares ? PREPARATION : SENTINEL, false);
		}
		if (guarded) {
			// Both values are needed: NaN compares false with every number, so a plain test for a
			// negative time would let it through.
			for (const double time : {-1.0, NaN}) {
				SCOPED_TRACE(time);
				Fixture f;
				Refused(op, f, time, prepares ? PREPARATION : SENTINEL, false);
			}
		}
		{
			SCOPED_TRACE("an unreadable source");
			Fixture f;
			// Cleared after the page was loaded and laid out, so the failure must come from the
			// read that the operation itself makes.
			f.host.cvars.clear();
			if (guarded) {
				Refused(op, f, 2.0, prepares ? SOURCE_ERROR : SENTINEL, true);
			} else {
				// Only a shown document is needed: the sources are not read.
				std::string text;
				EXPECT_TRUE(op.call(f.view, text, 2.0));
				EXPECT_EQ(f.script.Forwards(), op.forwards);
				EXPECT_FALSE(f.ReadSources());
			}
		}
		if (prepares) {
			SCOPED_TRACE("the interaction update fails");
			Fixture f;
			// A layout without area fails and leaves the view in a state where the next
			// interaction update fails as well.
			EXPECT_FALSE(f.view.Layout(Viewport{0, 0}, 1.5));
			// Needed because that layout may have read sources itself, which would make the
			// expectation about source reads meaningless.
			f.Forget();
			// True, because the sources are read before the interaction is updated.
			Refused(op, f, 2.0, op.updateError, true);
		}
		{
			SCOPED_TRACE("every check passes");
			Fixture f;
			std::string text = SENTINEL;
			EXPECT_TRUE(op.call(f.view, text, 2.0));
			EXPECT_EQ(f.script.Forwards(), op.forwards);
			// The feedback ran after the forwards exactly when the queue they marked is empty.
			EXPECT_EQ(f.Impl().interaction.feedback.empty(), op.feedback);
		}
		// QueryNumberEditor forwards nothing that could be refused, so it has no such case. The
		// null test also protects the string built from the name below.
		if (op.refusal != nullptr) {
			SCOPED_TRACE("the interaction refuses");
			Fixture f;
			f.script.refused.insert(op.refusal);
			std::string text = SENTINEL;
			EXPECT_FALSE(op.call(f.view, text, 2.0));
			// Same list as on success, since a refused forward is recorded too. For NumberCommand
			// the run is still handed over and the operation after it is the one refused.
			EXPECT_EQ(f.script.Forwards(), op.forwards);
			EXPECT_EQ(text, ErrorChannel(op) ? "scripted refusal of " + std::string(op.refusal) : SENTINEL);
			// The feedback does not depend on success: rows that run it after an accepted forward
			// run it after a refused one.
			EXPECT_EQ(f.Impl().interaction.feedback.empty(), op.feedback);
		}
	}
}

// The well-formed identity answers 1. The copies that are each spoiled in one place answer 2, as
// does a view without its implementation.
TEST(ChoiceNumberTest, PresenceIsUndeterminedWithoutAViewAndAbsentWhereABindingCouldBe) {
	const TextEditorIdentity editor = Editor();
	TextEditorIdentity unnamed = editor;
	unnamed.name.clear();
	TextEditorIdentity zero = editor;
	zero.route = 0;
	TextEditorIdentity nul = editor;
	// The length must be given: built from the literal alone, the string would end at the zero
	// byte and become the valid name "fi".
	nul.name = std::string("fi\0ld", 5);
	TextEditorIdentity longName = editor;
	// One byte over the limit of 128.
	longName.name = std::string(129, 'f');
	struct Case {
		const char *name;
		NativeTextIdentity native;
		TextEditorIdentity editor;
		int presence;
	} cases[] = {
	    {"bindable", {10, 11}, editor, 1},
	    {"no native serial", {10, 0}, editor, 2},
	    {"an editor number 0", {10, 11}, zero, 2},
	    {"no name", {10, 11}, unnamed, 2},
	    {"a zero byte in the name", {10, 11}, nul, 2},
	    {"a name over 128 bytes", {10, 11}, longName, 2},
	};
	Fixture f;
	// With the script gone, the answers come from the view's own code.
	ScriptedInteraction::Detach(f.view);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(f.view.QueryNumberNativePresence(c.native, c.editor), c.presence);
	}
	// A view whose implementation is gone answers without touching anything.
	std::unique_ptr<Runtime::Impl> taken = RuntimeTestAccess::TakeImpl(f.view);
	// The same pair that answered 1 above, so the difference comes from the missing implementation
	// alone.
	EXPECT_EQ(f.view.QueryNumberNativePresence({10, 11}, editor), 2);
	// Put back so that the fixture tears down a complete view.
	RuntimeTestAccess::PutImpl(f.view, std::move(taken));
}

// Here the real interaction answers. Both controls of this page are buttons, so it finds neither a
// number field to edit nor a choice to open.
TEST(ChoiceNumberTest, UnfocusedNumberFieldsRefuseEditingAndCommands) {
	Fixture f;
	ScriptedInteraction::Detach(f.view);
	std::string error;
	// Editing itself is built; an unfocused field refuses to begin.
	EXPECT_FALSE(f.view.BeginNumberEdit("field", error, 2.0));
	EXPECT_EQ(error, "Number control is not available for editing");
	EXPECT_FALSE(f.view.NumberCommand("field", EDIT, TextEditCommand::Right, false, error, 2.0));
	EXPECT_EQ(error, "Number command editor is stale or unavailable");
	EXPECT_FALSE(f.view.OpenChoicePopup("volume", 2.0));
	EXPECT_FALSE(f.view.GetWidgetState("volume").has_value());
	EXPECT_FALSE(f.view.GetNumberGeometry("field").has_value());
	EXPECT_FALSE(f.view.QueryNumberEditor(error, 2.0).has_value());
	// The previous call left a message in this string, so an empty one shows that the query clears
	// it and reports a missing editor without any text.
	EXPECT_EQ(error, "");
}

// The demo widgets page's twenty-option choice through the view's popup operations: each first
// needs an unlocked view, a presentation time and laid-out state, then the interaction answers; one
// popup is open at a time under a fresh token, and a stale token closes nothing.
TEST(ChoiceNumberTest, PopupOperationsCheckTheViewThenAskTheInteraction) {
	RecordingRetainedHost host;
	Runtime view{host};
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(view.LoadDocument(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"),
	                              "guis/demo/widgets.rui", diagnostics));
	Viewport viewport;
	viewport.width = 1280;
	viewport.height = 720;
	ASSERT_TRUE(view.Layout(viewport, 1.0));
	ASSERT_TRUE(view.FocusControl("resolution", 1.0));
	// Asks again on each use, because the result is a snapshot: a stored one would not show a
	// popup that opened or closed later.
	const auto widget = [&view] { return view.GetWidgetState("resolution"); };
	ASSERT_TRUE(widget().has_value());
	// The view's own checks come first: inside a callback, or at a time that is no time, nothing opens.
	RuntimeTestAccess::Canvas(view).inCallback = 1;
	EXPECT_FALSE(view.OpenChoicePopup("resolution", 2.0));
	// Unlocked first, so that the next refusals can only come from the time.
	RuntimeTestAccess::Canvas(view).inCallback = 0;
	for (const double time : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
		EXPECT_FALSE(view.OpenChoicePopup("resolution", time));
	}
	// None of the refused calls may have opened the popup halfway.
	EXPECT_FALSE(widget()->popupOpen);
	// Only the focused choice opens, and only one at a time.
	EXPECT_FALSE(view.OpenChoicePopup("rows", 2.0));
	ASSERT_TRUE(view.OpenChoicePopup("resolution", 2.0));
	// Kept to close this popup now and to serve as the stale token once a second one is open.
	const uint64_t first = widget()->popupToken;
	ASSERT_NE(first, 0u);
	EXPECT_TRUE(widget()->popupOpen);
	EXPECT_FALSE(view.OpenChoicePopup("resolution", 2.1));
	// The refused second opening must not replace the token, or the holder of the first could no
	// longer close its popup.
	EXPECT_EQ(widget()->popupToken, first);
	// Zero is no valid token, even while a popup is open.
	EXPECT_FALSE(view.CloseChoicePopup("resolution", 0, 2.1));
	// The token alone is not enough, it must come with the control it was given for.
	EXPECT_FALSE(view.CloseChoicePopup("rows", first, 2.1));
	ASSERT_TRUE(view.CloseChoicePopup("resolution", first, 2.1));
	EXPECT_FALSE(widget()->popupOpen);
	ASSERT_TRUE(view.OpenChoicePopup("resolution", 2.2));
	const uint64_t second = widget()->popupToken;
	EXPECT_NE(second, first);
	// A close that arrives late, meant for the popup before, must leave the new one open.
	EXPECT_FALSE(view.CloseChoicePopup("resolution", first, 2.3));
	EXPECT_TRUE(widget()->popupOpen);
	// The popup is not drawn, so no scroll of it has been measured to page from.
	EXPECT_FALSE(view.ScrollChoicePopup("resolution", second, ScrollStep::LineForward, 2.3));
	// A refused scroll leaves the popup as it was.
	EXPECT_TRUE(widget()->popupOpen);
	EXPECT_TRUE(view.CloseChoicePopup("resolution", second, 2.4));
	EXPECT_FALSE(widget()->popupOpen);
}

// Two refusals in a row: first the readback is older than the layout, then it is fresh but has no
// geometry. In both the freshness question is the last thing forwarded and no scroll follows.
TEST(ChoiceNumberTest, AScrollWaitsForAReadbackOfTheCurrentLayoutAndItsGeometry) {
	Fixture f;
	Viewport wider = Small();
	wider.width = 400;
	// Lays the page out anew at another width, as happens when a window is resized while a popup
	// is open.
	ASSERT_TRUE(f.view.Layout(wider, 1.8));
	// The readback still belongs to the layout before.
	f.script.refused.insert("ChoiceScrollFresh");
	f.Forget();
	EXPECT_FALSE(f.view.ScrollChoicePopup("volume", 7, ScrollStep::LineForward, 2.0));
	EXPECT_EQ(f.script.Forwards(), std::vector<std::string>{"ChoiceScrollFresh volume"});
	// The queue still holds something, so a refused scroll does not run the feedback.
	EXPECT_FALSE(f.Impl().interaction.feedback.empty());
	// Fresh, but the widget carries no scroll geometry.
	f.script.refused.clear();
	// The popup stays open with token 7, so the missing geometry is the only reason left to
	// refuse.
	f.script.widgets["volume"].choiceScroll.reset();
	f.Forget();
	EXPECT_FALSE(f.view.ScrollChoicePopup("volume", 7, ScrollStep::LineForward, 2.0));
	EXPECT_EQ(f.script.Forwards(), std::vector<std::string>{"ChoiceScrollFresh volume"});
	EXPECT_FALSE(f.Impl().interaction.feedback.empty());
}

TEST(ChoiceNumberTest, APopupCallRefreshesLayoutOnceBeforeTheInteractionSeesIt) {
	Fixture f;
	// A reference, so the bounds read in the loop are those the interaction holds at that moment.
	const auto &items = f.Impl().interaction.items;
	ASSERT_TRUE(items.at("volume").bounds.visible);
	// A copy of the position before the change, against which the 40 pixels are measured.
	const float left = items.at("volume").bounds.x;
	// A layout change the view has not laid out yet.
	velmor::rml::Element *volume = f.Impl().CanonicalElement("volume");
	ASSERT_NE(volume, nullptr);
	// Set on the element directly, so the view has not been told and the bounds are still the old
	// ones.
	ASSERT_TRUE(volume->SetProperty("margin-left", "40px"));
	auto &hooks = velmor::rml::detail::TestHooks();
	for (const char *call : {"open", "close", "scroll"}) {
		SCOPED_TRACE(call);
		// The counters keep running from call to call, so differences are compared and not totals.
		const int updates = hooks.context_updates;
		const int projections = hooks.projection_updates;
		// "volume" stands for a choice as a button, so the interaction refuses each call; the view
		// has laid the page out again before it asks.
		if (std::string(call) == "open") {
			EXPECT_FALSE(f.view.OpenChoicePopup("volume", 2.0));
		} else if (std::string(call) == "close") {
			EXPECT_FALSE(f.view.CloseChoicePopup("volume", 7, 2.0));
		} else {
			EXPECT_FALSE(f.view.ScrollChoicePopup("volume", 7, ScrollStep::Start, 2.0));
		}
		// Exactly one update per call, also for the second and third, where nothing has changed
		// since the last layout.
		EXPECT_EQ(hooks.context_updates - updates, 1);
		EXPECT_EQ(hooks.projection_updates - projections, 1);
		// The interaction took its bounds from the refreshed layout.
		EXPECT_FLOAT_EQ(items.at("volume").bounds.x, left + 40.0f);
	}
}

TEST(ChoiceNumberTest, ControlAndWidgetQueriesAndTheirGeometryWithoutArea) {
	Fixture f;
	EXPECT_EQ(f.view.GetControlState("field"), ControlState::Focus);
	EXPECT_EQ(f.view.GetControlState("volume"), ControlState::Default);
	// An unknown id gives no value, which is different from a known control in its default state.
	EXPECT_FALSE(f.view.GetControlState("nothing").has_value());
	NumberGeometry geometry;
	geometry.control = "field";
	geometry.identity = EDIT;
	geometry.caret = Bounds{10, 2, 1, 16};
	f.script.geometries["field"] = geometry;
	EXPECT_EQ(f.view.GetNumberGeometry("field"), geometry);
	EXPECT_TRUE(f.view.GetWidgetState("volume")->choiceScroll->available);
	EXPECT_FALSE(f.view.GetWidgetState("nothing").has_value());
	// A view without area has no geometry to use.
	EXPECT_FALSE(f.view.Layout(Viewport{0, 0}, 1.5));
	// The script still offers this geometry, so it is the view that withholds it.
	EXPECT_FALSE(f.view.GetNumberGeometry("field").has_value());
	const std::optional<WidgetHostView> widget = f.view.GetWidgetState("volume");
	ASSERT_TRUE(widget.has_value());
	// The choice keeps its widget, token and serial and loses only the availability of its scroll,
	// whereas the number geometry above is withheld entirely.
	EXPECT_FALSE(widget->choiceScroll->available);
	EXPECT_EQ(widget->choiceScroll->serial, 9u);
	EXPECT_EQ(widget->popupToken, 7u);
}

// The menu page's texts are all keys: translated to nothing the page lays out as the table's
// markup does, whose text nodes are empty.
class UntranslatedHost : public RecordingRetainedHost {
public:
	std::string Translate(const std::string &text) override {
		// Text that does not begin with "#str_" passes through unchanged.
		return text.rfind("#str_", 0) == 0 ? std::string() : text;
	}
};

// Binary mode keeps the bytes as they are on disk, without newline translation. A file that cannot
// be opened gives an empty string.
std::string Read(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

TEST(ChoiceNumberTest, BoundsAreChromiumsBorderBoxesOfEveryMenuPageNodeFromACacheEmptiedByAReload) {
	Json::Value table;
	ASSERT_TRUE(Json::Reader().parse(Read(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/rml/layout-expected.json"),
	                                 table));
	const Json::Value *boxes = nullptr;
	for (const Json::Value &c : table["cases"]) {
		if (c["name"].asString() == "menu page ratio 1") {
			// Points into the table, which works because the loop variable is a reference. A copy
			// would leave the pointer dangling after its iteration.
			boxes = &c["boxes"];
		}
	}
	// A renamed case in the table must fail here instead of leaving nothing to compare.
	ASSERT_NE(boxes, nullptr);
	const std::string page = Read(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui");
	UntranslatedHost host;
	Runtime view(host);
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(view.LoadDocument(page, "guis/demo/menu_page.rui", diagnostics));
	Bounds box;
	// Before the first frame there is nothing laid out to answer with, with or without area.
	EXPECT_FALSE(view.GetBounds("panel", box));
	EXPECT_FALSE(view.Layout(Viewport{0, 0}, 1.0));
	EXPECT_FALSE(view.GetBounds("panel", box));
	ASSERT_TRUE(view.Frame(Viewport(), 1.0));
	// An authored scroll bar's thumb is sized by its view from the measured scroll extent, not as
	// authored: its length is the geometry's.
	std::map<std::string, double> thumbs;
	for (const auto &[id, entry] : RuntimeTestAccess::Impl(view).scrollbars.State().entries) {
		// Keyed by the id of the thumb's node, so the loop below can replace the height for just
		// those nodes.
		thumbs[entry.spec.thumbPart] = entry.readback.geometry.thumb;
	}
	int compared = 0;
	for (const Json::Value &expected : *boxes) {
		// A row holds the id, then x, y, width and height.
		const std::string id = expected[0].asString();
		SCOPED_TRACE(id);
		ASSERT_TRUE(view.GetBounds(id, box));
		EXPECT_NEAR(box.x, expected[1].asDouble(), 0.01);
		EXPECT_NEAR(box.y, expected[2].asDouble(), 0.01);
		EXPECT_NEAR(box.width, expected[3].asDouble(), 0.01);
		const auto thumb = thumbs.find(id);
		// For a thumb the measured length takes the place of the table's height. Its position and
		// width are still compared with the table.
		EXPECT_NEAR(box.height, thumb != thumbs.end() ? thumb->second : expected[4].asDouble(), 0.01);
		compared++;
	}
	EXPECT_EQ(compared, static_cast<int>(boxes->size()));
	EXPECT_FALSE(view.GetBounds("no.such.node", box));

	// The second answer comes from the cache: the element can no longer be looked up.
	Runtime::Impl &impl = RuntimeTestAccess::Impl(view);
	// Makes sure the element is in the cache before its id is taken away.
	ASSERT_TRUE(view.GetBounds("button.quit", box));
	const Bounds quit = box;
	velmor::rml::Element *element = impl.CanonicalElement("button.quit");
	ASSERT_NE(element, nullptr);
	// Both steps are needed to hide the element: its entry in the id map goes and the element
	// itself is renamed. It stays alive, so a cached pointer to it is still valid.
	impl.elements.erase("button.quit");
	element->SetId("button.renamed");
	ASSERT_EQ(impl.CanonicalElement("button.quit"), nullptr);
	ASSERT_TRUE(view.GetBounds("button.quit", box));
	EXPECT_EQ(box, quit);
	// Only ids of the document's nodes are kept.
	EXPECT_TRUE(view.GetBounds("button.renamed", box));
	// The renamed element could be found by its new id, but the document has no node of that name,
	// so the answer must not be stored.
	EXPECT_EQ(impl.boundsElements.count("button.renamed"), 0u);
	// A reload destroys the elements and empties the cache; under the address sanitizer an entry
	// left behind would be read after it was freed.
	ASSERT_TRUE(view.LoadDocument(page, "guis/demo/menu_page.rui", diagnostics));
	EXPECT_TRUE(RuntimeTestAccess::Impl(view).boundsElements.empty());
	ASSERT_TRUE(view.Frame(Viewport(), 2.0));
	ASSERT_TRUE(view.GetBounds("button.quit", box));
	EXPECT_EQ(box, quit);
	// Shutdown must empty the cache as well, and afterwards even an id that was answered before
	// gives no bounds.
	view.Shutdown();
	EXPECT_TRUE(RuntimeTestAccess::Impl(view).boundsElements.empty());
	EXPECT_FALSE(view.GetBounds("button.quit", box));
}

// The selection before the command, the command, and the one operation that must come out of it.
struct CommandCase {
	const char *name;
	TextEditCommand command;
	bool extend;
	uint64_t anchor;
	uint64_t caret;
	// For a selection the two numbers are anchor and caret, so the second may be smaller:
	// extending left from 3 gives 3 and 2. For a splice they are the range to replace, here with
	// empty text.
	TextEditOperation operation;
};

TEST(ChoiceNumberTest, NumberCommandsMoveAndDeleteOverTheRunsCaretStops) {
	// Offsets follow the stops of "12.5". Backspace at 3 splices 2 to 3 and so removes the point,
	// Delete at 1 splices 1 to 2 and so removes the "2".
	const CommandCase cases[] = {
	    {"right", TextEditCommand::Right, false, 0, 0, {TextEditOperation::Select, 1, 1, "", true}},
	    {"left", TextEditCommand::Left, false, 2, 2, {TextEditOperation::Select, 1, 1, "", true}},
	    {"right extending", TextEditCommand::Right, true, 1, 1, {TextEditOperation::Select, 1, 2, "", true}},
	    {"left extending", TextEditCommand::Left, true, 3, 3, {TextEditOperation::Select, 3, 2, "", true}},
	    {"home", TextEditCommand::Home, false, 2, 2, {TextEditOperation::Select, 0, 0, "", true}},
	    {"end extending", TextEditCommand::End, true, 1, 1, {TextEditOperation::Select, 1, 4, "", true}},
	    {"backspace", TextEditCommand::Backspace, false, 3, 3, {TextEditOperation::Splice, 2, 3, "", true}},
	    {"delete", TextEditCommand::Delete, false, 1, 1, {TextEditOperation::Splice, 1, 2, "", true}},
	};
	Fixture f;
	for (const CommandCase &c : cases) {
		SCOPED_TRACE(c.name);
		// Set anew for each case, so that every command starts from the selection named in its
		// row.
		f.script.widgets["field"] = NumberWidget(c.anchor, c.caret);
		f.script.operations.clear();
		std::string error;
		EXPECT_TRUE(f.view.NumberCommand("field", EDIT, c.command, c.extend, error, 2.0)) << error;
		ASSERT_EQ(f.script.operations.size(), 1u);
		EXPECT_EQ(f.script.operations[0], c.operation);
	}
	// A number has no word boundaries: nothing is applied and no feedback runs.
	for (const TextEditCommand command : {TextEditCommand::WordLeft, TextEditCommand::WordRight}) {
		f.script.operations.clear();
		// Empties the queue left by the command before, so that the last check of this loop speaks
		// about this command alone.
		f.Forget();
		std::string error;
		EXPECT_FALSE(f.view.NumberCommand("field", EDIT, command, false, error, 2.0));
		EXPECT_EQ(error, "Word movement requires explicit word boundaries");
		EXPECT_TRUE(f.script.operations.empty());
		EXPECT_FALSE(f.Impl().interaction.feedback.empty());
	}
	// A widget whose text is not the run's is a stale edit.
	f.script.widgets["field"].number->text = "12.6";
	std::string error;
	EXPECT_FALSE(f.view.NumberCommand("field", EDIT, TextEditCommand::Right, false, error, 2.0));
	// "12.6" is as long as "12.5" and all offsets would still fit, so the refusal shows that the
	// text itself is compared.
	EXPECT_EQ(error, "Text boundaries belong to another buffer revision");
	// Without a widget the call fails earlier and with another message, so the two causes can be
	// told apart.
	f.script.widgets.erase("field");
	EXPECT_FALSE(f.view.NumberCommand("field", EDIT, TextEditCommand::Right, false, error, 2.0));
	EXPECT_EQ(error, "Number command editor is stale or unavailable");
}

TEST(ChoiceNumberTest, ANumberCommandBeforeTheFirstLayoutOfANewDocumentSeesLaidOutText) {
	Fixture f;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(f.view.LoadDocument(PAGE, "guis/test/again.rui", diagnostics));
	// Looked up after the reload, because a reload destroys the elements of the page before.
	velmor::rml::Element *field = f.Impl().CanonicalElement("field");
	ASSERT_NE(field, nullptr);
	// What the view has not laid out yet.
	ASSERT_TRUE(field->SetProperty("width", "100px"));
	// The box still has the page's own 80, so a width of 100 seen later proves that a layout took
	// place in between.
	ASSERT_EQ(field->GetBox().GetSize(velmor::rml::BoxArea::Border).x, 80.0f);
	auto &hooks = velmor::rml::detail::TestHooks();
	const int before = hooks.context_updates;
	// Starts at -1, so that a run that is never asked for fails the test just like one asked for
	// too early.
	int updatesAtRun = -1;
	float widthAtRun = 0.0f;
	// Takes its measurements at the moment the script is asked for the run. Reading them after the
	// command would not show whether the layout came before or after.
	f.script.observe = [&](const std::string &call) {
		if (call.rfind("CommandRun ", 0) == 0) {
			updatesAtRun = hooks.context_updates - before;
			widthAtRun = field->GetBox().GetSize(velmor::rml::BoxArea::Border).x;
		}
	};
	std::string error;
	EXPECT_TRUE(f.view.NumberCommand("field", EDIT, TextEditCommand::Right, false, error, 2.0)) << error;
	EXPECT_EQ(updatesAtRun, 1);
	EXPECT_FLOAT_EQ(widthAtRun, 100.0f);
	// The function refers to locals that are destroyed before the fixture, so it must not remain
	// installed while the fixture is torn down.
	f.script.observe = nullptr;
}

TEST(ChoiceNumberTest, ADraftFocusNeedsAViewWithAreaAndTurnsThePointerPresentationOff) {
	Fixture f;
	const NumberDraftBarrier barrier{5, {}};
	std::string error;
	// Switched on first, otherwise the zero expected below would prove nothing.
	f.Impl().pointerPresentation = 1;
	ASSERT_TRUE(f.view.FocusNumberDraft(barrier, "field", error, 2.0)) << error;
	EXPECT_EQ(f.Impl().pointerPresentation, 0);
	// The interaction keeps its own flag, which has to go off together with the view's.
	EXPECT_FALSE(f.Impl().interaction.pointerPresentation);
	EXPECT_FALSE(f.view.Layout(Viewport{0, 0}, 2.5));
	f.Forget();
	EXPECT_FALSE(f.view.FocusNumberDraft(barrier, "field", error, 3.0));
	EXPECT_EQ(error, FOCUS_VIEWPORT);
	// The viewport is checked before the script is asked for anything, so a view without area
	// cannot move the focus.
	EXPECT_TRUE(f.script.calls.empty());
}

TEST(ChoiceNumberTest, ANativeViewIsReplacedOnlyByOneOfItsOwnBarrier) {
	Fixture f;
	NativeTextEditorView mine;
	// One revision behind the script's view, which is at 8.
	mine.barrier = NativeBarrier(7);
	mine.committed = {"12", 1, 2};
	mine.presented = {"132", 1, 2};
	mine.compositions[1] = {1, 2};
	mine.policy.maxBytes = 32;
	// The view is filled with values unlike the script's and copied here, so that even a partial
	// overwrite by a refused refresh would show.
	const NativeTextEditorView kept = mine;
	std::string error;
	// The editor published revision 8 since.
	EXPECT_FALSE(f.view.RefreshNumberNative(NativeBarrier(7), mine, error, 2.0));
	EXPECT_EQ(mine, kept);
	NativeTextEditorBarrier otherSequence = NativeBarrier(8);
	// The revision is now right and only the sequence differs, 3 against 2: both must match.
	otherSequence.sequence = 3;
	EXPECT_FALSE(f.view.RefreshNumberNative(otherSequence, mine, error, 2.0));
	EXPECT_EQ(mine, kept);
	ASSERT_TRUE(f.view.RefreshNumberNative(NativeBarrier(8), mine, error, 2.0)) << error;
	// Everything is replaced, including the composition and the byte limit that the caller's view
	// had.
	EXPECT_EQ(mine, f.script.nativeView);
}

// The query and the attachment need the same things: an open edit that is neither composing nor
// committing, and a number widget that shows it. The test takes these away one by one, then alters
// the identity instead.
TEST(ChoiceNumberTest, TheEditorContextAndAttachmentNameTheFocusedOpenEdit) {
	Fixture f;
	std::string error;
	const std::optional<velmor::ui::NumberEditorContext> context = f.view.QueryNumberEditor(error, 2.0);
	ASSERT_TRUE(context.has_value()) << error;
	EXPECT_EQ(context->control, "field");
	// The context must carry the widget's and the edit's values as the script holds them.
	EXPECT_EQ(context->view, *f.script.widgets["field"].number);
	EXPECT_EQ(context->edit, *f.script.numberEdit);
	EXPECT_FALSE(context->busy);
	// Each of these leaves no editor to hand the edit to.
	const std::vector<std::pair<const char *, std::function<void(ScriptedInteraction &)>>> spoils = {
	    {"composing", [](ScriptedInteraction &s) { s.numberEdit->composing = true; }},
	    {"committing", [](ScriptedInteraction &s) { s.numberEdit->committing = true; }},
	    {"no open edit", [](ScriptedInteraction &s) { s.numberEdit.reset(); }},
	    {"no widget", [](ScriptedInteraction &s) { s.widgets.erase("field"); }},
	    {"not a number widget", [](ScriptedInteraction &s) { s.widgets["field"].role = 3; }},
	    {"the edit is closed", [](ScriptedInteraction &s) { s.widgets["field"].numberOpen = false; }},
	    {"the view composes", [](ScriptedInteraction &s) { s.widgets["field"].number->composing = true; }},
	};
	// The changes below are made to the script itself, so its good state is copied first and
	// restored before each one.
	const auto widgets = f.script.widgets;
	const auto edit = f.script.numberEdit;
	for (const auto &[name, spoil] : spoils) {
		SCOPED_TRACE(name);
		f.script.widgets = widgets;
		f.script.numberEdit = edit;
		spoil(f.script);
		f.Forget();
		EXPECT_FALSE(f.view.QueryNumberEditor(error, 2.0).has_value());
		NativeTextEditorBarrier barrier;
		// The identity passed here is right, so the spoiled state alone must stop the attachment
		// before anything is forwarded.
		EXPECT_FALSE(f.view.AttachNumberNative(Editor(), {10, 11}, barrier, error, 2.0));
		EXPECT_EQ(f.script.Forwards(), std::vector<std::string>());
	}
	f.script.widgets = widgets;
	f.script.numberEdit = edit;
	// An editor identity of another control, scope, edit or revision attaches nothing.
	const std::vector<std::function<void(TextEditorIdentity &)>> others = {
	    [](TextEditorIdentity &e) { e.name = "volume"; }, [](TextEditorIdentity &e) { e.control++; },
	    [](TextEditorIdentity &e) { e.session++; }, [](TextEditorIdentity &e) { e.revision++; }};
	for (const auto &change : others) {
		TextEditorIdentity editor = Editor();
		// Changes one member at a time, so a comparison that skipped one of them would let its
		// case through.
		change(editor);
		f.Forget();
		NativeTextEditorBarrier barrier;
		EXPECT_FALSE(f.view.AttachNumberNative(editor, {10, 11}, barrier, error, 2.0));
		EXPECT_EQ(f.script.Forwards(), std::vector<std::string>());
	}
	f.Forget();
	NativeTextEditorBarrier barrier;
	// The unchanged identity succeeds in the same state, which shows that the refusals above came
	// from the changed members.
	ASSERT_TRUE(f.view.AttachNumberNative(Editor(), {10, 11}, barrier, error, 2.0)) << error;
	// The caller receives the barrier of revision 9 that the interaction hands out, not one made
	// up by the view.
	EXPECT_EQ(barrier, f.script.nextBarrier);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
