// What the host drives and drains on a view, on a recording host: timelines, enabled flags,
// proposals, the action queue's overflow, and the edits of a plain markup view.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedFeedbackPage.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ActionInvocation;
using velmor::ui::CancelPolicy;
using velmor::ui::ControlAction;
using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::StateDeclaration;
using velmor::ui::Viewport;

// One button "go" that invokes "session.menu" with "command" "credits", and the timeline "t".
const char *const RAW_PAGE = R"({"format": "retained-ui", "version": 1, "id": "ops",
 "timelines": [{"id": "t", "durationMs": 100, "tracks": [{"node": "go", "property": "width", "keys": [
   {"atMs": 0, "value": {"type": "length", "value": 10, "unit": "dp"}},
   {"atMs": 100, "value": {"type": "length", "value": 20, "unit": "dp"}}]}]}],
 "actions": {"credits": {"operation": "session.menu", "arguments": {"command": "credits"}}},
 "root": {"id": "root", "type": "group", "children": [{"id": "go", "type": "group", "properties": {
   "background-color": {"type": "color", "value": [0, 0, 0, 1]},
   "width": {"type": "length", "value": 10, "unit": "dp"}, "height": {"type": "length", "value": 10, "unit": "dp"}},
   "control": {"role": "button", "action": "credits", "label": "#str_velmor_menu_quit", "states": "fb"}}]}})";
const std::string PAGE = WithFeedbackTimelines(RAW_PAGE);

const char *const MARKUP = "<rml><head></head><body><div id=\"t\">old</div><div id=\"box\"></div></body></rml>";

struct Fixture {
	Fixture() {
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(PAGE, diagnostics)) << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
	}
	void Show() {
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(view.LoadDocument(document, "guis/test/ops.rui", diagnostics));
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }

	RecordingRetainedHost host;
	Runtime view{host};
	Document document;
};

TEST(RuntimeHostOps, TimelinesPlayOnlyOnACanonicalDocumentAndTheRestIsForwarded) {
	Fixture f;
	ASSERT_TRUE(f.view.LoadMarkup(MARKUP, "test.rml"));
	EXPECT_FALSE(f.view.PlayTimeline("t", 1.0));
	// Forwarded to a motion that knows no timeline: its refusal, not the runtime's.
	EXPECT_FALSE(f.view.PauseTimeline("t", 1.0));
	f.Show();
	EXPECT_TRUE(f.view.PlayTimeline("t", 1.0));
	EXPECT_TRUE(f.view.PauseTimeline("t", 1.02));
	EXPECT_TRUE(f.view.ResumeTimeline("t", 1.03));
	EXPECT_TRUE(f.view.CancelTimeline("t", CancelPolicy::Base, 1.04));
	EXPECT_FALSE(f.Impl().motion.IsPlaying("t"));
	EXPECT_FALSE(f.view.CancelTimeline("missing", CancelPolicy::Hold, 1.05));
	// The gate refuses everything once the owner retired the view.
	f.view.RetireCanvasOwner();
	EXPECT_FALSE(f.view.PlayTimeline("t", 2.0));
	EXPECT_FALSE(f.view.PauseTimeline("t", 2.0));
	EXPECT_TRUE(f.view.TakeActions().empty());
}

TEST(RuntimeHostOps, AStateBoundControlCannotBeSwitchedByTheHost) {
	Fixture f;
	f.Show();
	EXPECT_TRUE(f.view.SetControlEnabled("go", false, 1.0));
	EXPECT_FALSE(f.Impl().interaction.items.at("go").control.enabled);
	EXPECT_FALSE(f.view.SetControlEnabled("missing", false, 1.0));
	// The state binds the flag from here on (a model built in code: the reader does not read
	// bindings yet).
	f.Impl().state.enabled.Write()["go"] = false;
	EXPECT_FALSE(f.view.SetControlEnabled("go", true, 1.0));
	EXPECT_FALSE(f.Impl().interaction.items.at("go").control.enabled);
}

TEST(RuntimeHostOps, AnAcceptedProposalIsRefusedWhileACVarSourceIsUnreadable) {
	Fixture f;
	StateDeclaration declaration;
	declaration.initial = 1.0;
	declaration.cvar = "ui_missing";
	const_cast<velmor::ui::DocumentModel &>(f.document.Model()).state["volume"] = declaration;
	f.Show();
	// A proposal in flight on the control, as a value control would leave it.
	auto &item = f.Impl().interaction.items.at("go");
	const auto inFlight = [&item](uint64_t serial) {
		item.proposed = velmor::ui::StateValue(2.0);
		item.proposalSerial = serial;
	};
	inFlight(7);
	EXPECT_TRUE(f.view.AcknowledgeControlProposal("go", 7, true));
	EXPECT_FALSE(f.Impl().stateSourceError.empty());
	// Handed on as refused: the value is remembered as the one the host turned down.
	EXPECT_EQ(item.rejected, velmor::ui::StateValue(2.0));
	EXPECT_FALSE(item.proposed.has_value());
	// Once the source reads, an accepted proposal is handed on as accepted, a refused one as refused.
	f.host.cvars["ui_missing"] = 2.0;
	inFlight(8);
	EXPECT_TRUE(f.view.AcknowledgeControlProposal("go", 8, true));
	EXPECT_TRUE(f.Impl().stateSourceError.empty());
	EXPECT_FALSE(item.rejected.has_value());
	inFlight(9);
	EXPECT_TRUE(f.view.AcknowledgeControlProposal("go", 9, false));
	EXPECT_EQ(item.rejected, velmor::ui::StateValue(2.0));
	// A serial that is not the one in flight settles nothing.
	inFlight(10);
	EXPECT_FALSE(f.view.AcknowledgeControlProposal("go", 9, true));
	EXPECT_TRUE(item.proposed.has_value());
}

TEST(RuntimeHostOps, TheActionQueueKeeps256AndWarnsOncePerTake) {
	Fixture f;
	f.Show();
	ASSERT_TRUE(f.view.Layout(Viewport(), 1.0));
	EXPECT_FALSE(f.view.FocusControl("root", 1.0));
	ASSERT_TRUE(f.view.FocusControl("go", 1.0));
	for (int i = 0; i < 257; i++) {
		f.view.MenuAction(velmor::ui::MenuInput::Accept, true, 1.0);
		f.view.MenuAction(velmor::ui::MenuInput::Accept, false, 1.0);
	}
	const std::vector<ControlAction> taken = f.view.TakeActions();
	ASSERT_EQ(taken.size(), 256u);
	EXPECT_EQ(taken[0].control, "go");
	EXPECT_EQ(taken[0].action, "credits");
	EXPECT_EQ(f.host.Logged("Retained control action queue overflow"), 1);
	EXPECT_TRUE(f.view.TakeActions().empty());
	EXPECT_EQ(f.host.Logged("Retained control action queue overflow"), 1);
}

TEST(RuntimeHostOps, ActionsResolveOnlyAgainstACanonicalDocument) {
	Fixture f;
	ActionInvocation invocation;
	std::string error;
	EXPECT_FALSE(f.view.ResolveAction("credits", invocation, error));
	EXPECT_EQ(error, "Action requires a canonical document");
	f.Show();
	ASSERT_TRUE(f.view.ResolveAction("credits", invocation, error)) << error;
	EXPECT_EQ(invocation.operation, "session.menu");
	EXPECT_EQ(std::get<std::string>(invocation.arguments.at("command")), "credits");
	EXPECT_FALSE(f.view.ResolveAction("nope", invocation, error));
	EXPECT_EQ(error, "Unknown action descriptor 'nope'");
}

TEST(RuntimeHostOps, SourceMatchesTheLoadedTextAndPath) {
	Fixture f;
	EXPECT_FALSE(f.view.SourceMatches(PAGE, "guis/test/ops.rui"));
	f.Show();
	EXPECT_TRUE(f.view.SourceMatches(PAGE, "guis/test/ops.rui"));
	EXPECT_FALSE(f.view.SourceMatches(PAGE, "guis/test/other.rui"));
	EXPECT_FALSE(f.view.SourceMatches(RAW_PAGE, "guis/test/ops.rui"));
}

TEST(RuntimeHostOps, MarkupEditsTouchOnlyAPlainMarkupViewAndTextStaysText) {
	Fixture f;
	f.Show();
	EXPECT_FALSE(f.view.SetText("go", "x"));
	EXPECT_FALSE(f.view.SetProperty("go", "width", "5px"));
	ASSERT_TRUE(f.view.LoadMarkup(MARKUP, "test.rml"));
	ASSERT_TRUE(f.view.SetText("t", "<b>&"));
	Rml::Element *text = f.Impl().root->GetElementById("t");
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(text->GetInnerRML(), "&lt;b&gt;&amp;");
	EXPECT_FALSE(f.view.SetText("missing", "x"));
	EXPECT_TRUE(f.view.SetProperty("box", "width", "5px"));
	// One value only: host text cannot close the declaration and add another.
	EXPECT_FALSE(f.view.SetProperty("box", "width", "5px; height: 9px"));
	EXPECT_FALSE(f.view.SetProperty("box", "font-family", "a } div { width: 1px"));
	EXPECT_FALSE(f.view.SetProperty("missing", "width", "5px"));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
