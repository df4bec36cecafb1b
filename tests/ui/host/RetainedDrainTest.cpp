// The engine host's drain of a view's control actions: actions resolve into the application's
// invocations in order, a document event runs through the view and hands on the actions it
// raised, a failing one is warned about and skipped, and more than 256 waiting quarantine the view.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/RecordingRetainedHost.h"
#include "support/RetainedFeedbackPage.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/host/RetainedApplication.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ActionInvocation;
using velmor::ui::ControlAction;
using velmor::ui::Diagnostic;
using velmor::ui::Runtime;

const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "drain",
 "state": {"n": {"type": "number", "initial": 1}},
 "actions": {"credits": {"operation": "session.menu", "arguments": {"command": "credits"}}},
 "root": {"id": "root", "type": "group", "children": [{"id": "go", "type": "group", "properties": {
   "background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
   "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "credits",
   "label": "#str_velmor_menu_quit", "states": "fb"}},
  {"id": "nope", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
   "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "credits", "label": "#str_velmor_menu_quit", "states": "fb"}},
  {"id": "burst", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
   "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "credits", "label": "#str_velmor_menu_quit", "states": "fb"}},
  {"id": "heavy", "type": "group", "properties": {"background-color": {"type": "color", "value": [0, 0, 0, 1]}, "width": {"type": "length", "value": 40, "unit": "dp"},
   "height": {"type": "length", "value": 20, "unit": "dp"}}, "control": {"role": "button", "action": "credits", "label": "#str_velmor_menu_quit", "states": "fb"}}]}})";

velmor::ui::Expression Tree(int levels) {
	velmor::ui::Expression node;
	if (levels <= 1) {
		node.state = "n";
		return node;
	}
	node.op = "min";
	node.args = {Tree(levels - 1), Tree(levels - 1)};
	return node;
}

struct Fixture {
	// The event "burst" raises the action "credits" count times.
	explicit Fixture(int count, bool heavyEvent = false) {
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(WithFeedbackTimelines(PAGE), diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		velmor::ui::EventProgram burst;
		burst.name = "burst";
		for (int i = 0; i < count; i++) {
			velmor::ui::EventStep step;
			step.op = velmor::ui::EventOp::Action;
			step.target = "credits";
			burst.steps.push_back(step);
		}
		auto &model = const_cast<velmor::ui::DocumentModel &>(document.Model());
		model.events[velmor::ui::PresentationAliasKey("burst")] = burst;
		// "heavy" writes n from a tree of 2^17 - 1 nodes six times, three eighths of one event's work
		// bound, then raises "credits".
		if (heavyEvent) {
			velmor::ui::EventProgram heavy;
			heavy.name = "heavy";
			velmor::ui::EventStep write;
			write.values["n"] = Tree(17);
			heavy.steps.assign(6, write);
			velmor::ui::EventStep raise;
			raise.op = velmor::ui::EventOp::Action;
			raise.target = "credits";
			heavy.steps.push_back(raise);
			model.events[velmor::ui::PresentationAliasKey("heavy")] = heavy;
		}
		EXPECT_TRUE(view.LoadDocument(document, "guis/test/drain.rui", diagnostics));
		EXPECT_TRUE(view.Layout(velmor::ui::Viewport(), 1.0));
	}
	// The control's action and event become these, as a document naming them would have read: the
	// host dispatches only what the control still declares.
	void Declare(const std::string &action, const std::string &event, const std::string &control = "go") {
		velmor::ui::Control &declared = velmor::ui::RuntimeTestAccess::Impl(view).interaction.items.at(control).control;
		declared.action = action;
		declared.event = event;
	}
	// A control action comes from the button named by its event or action ("go" for "credits"),
	// which is made to declare them.
	void Queue(const std::string &action, const std::string &event, uint32_t kind = 0, std::string control = "") {
		if (kind == 0 && control.empty()) {
			control = !event.empty() ? event : (action == "credits" ? "go" : action);
			Declare(action, event, control);
		}
		ControlAction queued;
		queued.kind = kind;
		queued.document = document.Model().id;
		queued.control = control;
		queued.action = action;
		queued.event = event;
		velmor::ui::RuntimeTestAccess::Impl(view).interaction.Queue(queued);
	}

	ScopedFakeCommon common;
	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	std::vector<ActionInvocation> invocations;
};

TEST(RetainedDrainTest, ActionsAndEventsResolveInOrderAndFailuresAreSkipped) {
	Fixture f(3);
	ASSERT_TRUE(f.view.FocusControl("go", 1.0));
	f.view.MenuAction(velmor::ui::MenuInput::Accept, true, 1.0);
	f.view.MenuAction(velmor::ui::MenuInput::Accept, false, 1.0);
	f.Queue("nope", "");
	f.Queue("", "burst");
	ASSERT_TRUE(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations));
	ASSERT_EQ(f.invocations.size(), 4u);
	for (const ActionInvocation &invocation : f.invocations) {
		EXPECT_EQ(invocation.operation, "session.menu");
		EXPECT_EQ(std::get<std::string>(invocation.arguments.at("command")), "credits");
	}
	ASSERT_EQ(f.common.fake.warnings.size(), 1u);
	EXPECT_NE(f.common.fake.warnings[0].find("Unknown action descriptor 'nope'"), std::string::npos);
	// Taken: the next drain finds nothing.
	ASSERT_TRUE(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations));
	EXPECT_TRUE(f.invocations.empty());
}

// What the view no longer allows is dropped unrun: an action of another document, of a control
// that cannot be activated, a back no modal asks for, and whatever was raised before a modal opened.
TEST(RetainedDrainTest, ActionsTheViewNoLongerAllowsAreDropped) {
	Fixture f(1);
	auto &interaction = velmor::ui::RuntimeTestAccess::Impl(f.view).interaction;
	f.Queue("credits", "", 0, "root");
	f.Queue("", "burst", 1, "go");
	f.Queue("credits", "");
	interaction.actions.back().document = "other";
	ASSERT_TRUE(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations));
	EXPECT_TRUE(f.invocations.empty());
	f.Queue("", "burst");
	interaction.scopeToken++;
	ASSERT_TRUE(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations));
	EXPECT_TRUE(f.invocations.empty());
	EXPECT_TRUE(f.common.fake.warnings.empty());
	f.Queue("", "burst");
	ASSERT_TRUE(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations));
	EXPECT_EQ(f.invocations.size(), 1u);
}

// The drain takes the cues too, so clicks do not pile up; without sound output a focus cue is
// logged, an activation cue is not.
TEST(RetainedDrainTest, CuesAreTakenWithTheActions) {
	Fixture f(1);
	auto &cues = velmor::ui::RuntimeTestAccess::Impl(f.view).interaction.cues;
	for (int click = 0; click < 3; click++) {
		cues.push_back(velmor::ui::InteractionCue{1, "go"});
		cues.push_back(velmor::ui::InteractionCue{0, "other"});
		ASSERT_TRUE(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations));
		EXPECT_TRUE(cues.empty()) << click;
	}
	EXPECT_EQ(std::count(f.common.fake.prints.begin(), f.common.fake.prints.end(), "Retained UI cue: focus other\n"), 3);
}

TEST(RetainedDrainTest, MoreThan256WaitingInvocationsQuarantineTheView) {
	for (const auto &[events, passes] : {std::pair{1, true}, std::pair{2, false}}) {
		Fixture f(200);
		for (int i = 0; i < events; i++) {
			f.Queue("", "burst");
		}
		EXPECT_EQ(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations), passes) << events;
		EXPECT_EQ(f.invocations.size(), passes ? 200u : 0u) << events;
	}
}

// One drain shares one work bound: two costly events fit, the third fails on it, and the rest are
// dropped unrun with one warning. The next drain has a bound of its own.
TEST(RetainedDrainTest, OneDrainSharesOneWorkBound) {
	Fixture f(1, true);
	for (int i = 0; i < 6; i++) {
		f.Queue("", "heavy");
	}
	ASSERT_TRUE(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations));
	EXPECT_EQ(f.invocations.size(), 2u);
	ASSERT_EQ(f.common.fake.warnings.size(), 2u);
	EXPECT_NE(f.common.fake.warnings[0].find("Retained UI event 'heavy' failed: Event 'heavy': Expression work budget exceeded"),
	          std::string::npos)
	    << f.common.fake.warnings[0];
	EXPECT_NE(f.common.fake.warnings[1].find("dropped 3 actions past this frame's work bound"), std::string::npos)
	    << f.common.fake.warnings[1];
	f.Queue("", "heavy");
	ASSERT_TRUE(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations));
	EXPECT_EQ(f.invocations.size(), 1u);
}

// The demo widgets page's value controls write their states through "ui.state.set": the write is
// carried out in the drain, printed, and its proposal settled as accepted; a write the page cannot
// take is warned about and settled as refused, so the control shows the value it had.
TEST(RetainedDrainTest, FieldStateWritesAreCarriedOutAndSettled) {
	ScopedFakeCommon common;
	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"),
	                          diagnostics));
	ASSERT_TRUE(view.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
	ASSERT_TRUE(view.Layout(velmor::ui::Viewport(), 1.0));
	auto &interaction = velmor::ui::RuntimeTestAccess::Impl(view).interaction;
	ASSERT_TRUE(interaction.items.at("slider").readback.has_value());
	ASSERT_TRUE(interaction.Propose("slider", velmor::ui::StateValue(0.75)));
	const uint64_t serial = interaction.items.at("slider").proposalSerial;
	std::vector<ActionInvocation> invocations;
	ASSERT_TRUE(RetainedUI_CollectInvocations(view, 1.0, invocations));
	EXPECT_TRUE(invocations.empty());
	velmor::ui::StateValue level;
	ASSERT_TRUE(view.GetStateValue("ui.level", level));
	EXPECT_EQ(level, velmor::ui::StateValue(0.75));
	EXPECT_FALSE(interaction.items.at("slider").proposed.has_value());
	EXPECT_FALSE(interaction.items.at("slider").rejected.has_value());
	EXPECT_NE(std::find(common.fake.prints.begin(), common.fake.prints.end(),
	                    "Retained UI action: activate document=velmor.demo.widgets node=slider action=widgets.volume "
	                    "value=0.75 serial=" + std::to_string(serial) + "\n"),
	          common.fake.prints.end());
	EXPECT_TRUE(common.fake.warnings.empty());

	auto &model = const_cast<velmor::ui::DocumentModel &>(document.Model());
	const struct {
		const char *name;
		void (*change)(velmor::ui::DocumentModel &);
		const char *warning;
	} refused[] = {
	    {"an undeclared key", [](velmor::ui::DocumentModel &m) { m.actions.at("widgets.volume").arguments["key"].literal = std::string("nowhere"); },
	     "Field state write was not applied: nowhere"},
	    {"a key of another type", [](velmor::ui::DocumentModel &m) { m.actions.at("widgets.volume").arguments["key"].literal = std::string("ui.name"); },
	     "Field state write was not applied: ui.name"},
	    {"an argument too many", [](velmor::ui::DocumentModel &m) { m.actions.at("widgets.volume").arguments["extra"].literal = 1.0; },
	     "Unsupported field state write: widgets.volume"},
	};
	const velmor::ui::Action kept = model.actions.at("widgets.volume");
	for (const auto &c : refused) {
		SCOPED_TRACE(c.name);
		model.actions.at("widgets.volume") = kept;
		c.change(model);
		common.fake.warnings.clear();
		ASSERT_TRUE(interaction.Propose("slider", velmor::ui::StateValue(0.25)));
		ASSERT_TRUE(RetainedUI_CollectInvocations(view, 1.0, invocations));
		ASSERT_TRUE(view.GetStateValue("ui.level", level));
		EXPECT_EQ(level, velmor::ui::StateValue(0.75));
		EXPECT_EQ(interaction.items.at("slider").rejected, velmor::ui::StateValue(0.25));
		ASSERT_EQ(common.fake.warnings.size(), 1u);
		EXPECT_NE(common.fake.warnings[0].find(c.warning), std::string::npos) << common.fake.warnings[0];
	}
	model.actions.at("widgets.volume") = kept;

	// Enter on the toggle flips its state through the same write.
	ASSERT_TRUE(view.FocusControl("toggle", 1.0));
	view.MenuAction(velmor::ui::MenuInput::Accept, true, 1.0);
	view.MenuAction(velmor::ui::MenuInput::Accept, false, 1.0);
	ASSERT_TRUE(RetainedUI_CollectInvocations(view, 1.0, invocations));
	velmor::ui::StateValue flag;
	ASSERT_TRUE(view.GetStateValue("ui.flag", flag));
	EXPECT_EQ(flag, velmor::ui::StateValue(true));
}

// Two slider steps taken before the host drains its queue: the first is written, and the second,
// which replaces the value the first wrote, is not refused for arriving in the same drain.
TEST(RetainedDrainTest, TwoSliderStepsInOneFrameBothLand) {
	ScopedFakeCommon common;
	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"),
	                          diagnostics));
	ASSERT_TRUE(view.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
	ASSERT_TRUE(view.Layout(velmor::ui::Viewport(), 1.0));
	ASSERT_TRUE(view.FocusControl("slider", 1.0));
	for (int i = 0; i < 2; i++) {
		view.MenuAction(velmor::ui::MenuInput::Right, true, 1.0);
		view.MenuAction(velmor::ui::MenuInput::Right, false, 1.0);
	}
	std::vector<ActionInvocation> invocations;
	for (int frame = 0; frame < 3; frame++) {
		ASSERT_TRUE(RetainedUI_CollectInvocations(view, 1.0, invocations));
		ASSERT_TRUE(view.Layout(velmor::ui::Viewport(), 1.0));
	}
	velmor::ui::StateValue level;
	ASSERT_TRUE(view.GetStateValue("ui.level", level));
	EXPECT_EQ(level, velmor::ui::StateValue(0.2));
	auto &interaction = velmor::ui::RuntimeTestAccess::Impl(view).interaction;
	EXPECT_FALSE(interaction.items.at("slider").rejected.has_value());
}

// A Back the page has no scope of its own to close leaves the page, as resuming does.
TEST(RetainedDrainTest, ABackWithNothingToCloseResumes) {
	Fixture f(1);
	f.Queue("", "", 1);
	ASSERT_TRUE(RetainedUI_CollectInvocations(f.view, 1.0, f.invocations));
	ASSERT_EQ(f.invocations.size(), 1u);
	EXPECT_EQ(f.invocations[0].operation, "session.menu");
	EXPECT_EQ(std::get<std::string>(f.invocations[0].arguments.at("command")), "resume");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
