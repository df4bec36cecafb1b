// The interaction model over documents built here: what a reset collects, the visual state each
// control derives and reports, and the candidate copies that are adopted only while the origin's
// drafts stand still.

#include <pthread.h>

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Control;
using velmor::ui::ControlFeedback;
using velmor::ui::ControlRole;
using velmor::ui::ControlState;
using velmor::ui::DocumentModel;
using velmor::ui::Interaction;
using velmor::ui::MenuInput;
using velmor::ui::Node;

// Adoption has two refusals, and the tests match their texts exactly. This one is for a source
// that is no candidate or whose origin token does not match; the next is for a matching origin
// whose drafts have changed since the copy.
const char *const NO_ORIGIN = "Interaction candidate has no matching live origin";
const char *const PREDATES = "Interaction candidate predates the current draft or native collection";

// Part names are built as id, dot, state name, so control "c" shows "c.hover" while hovered. The
// expected feedback in the tests relies on that form to tell which control and which state
// produced an entry.
Control MakeControl(const std::string &id, ControlRole role) {
	Control control;
	control.role = role;
	if (role == ControlRole::Scrollbar) {
		control.spec = velmor::ui::ScrollSpec();
	}
	for (const auto &[name, state] : velmor::ui::ControlStateNames()) {
		control.states[state] = id + "." + std::string(name);
	}
	return control;
}

Node Group(const std::string &id, std::vector<Node> children = {}) {
	Node node;
	node.id = id;
	node.type = "group";
	node.children = std::move(children);
	return node;
}

// The node keeps the type "group"; only the filled control field makes the interaction collect it.
Node ControlNode(const std::string &id, ControlRole role = ControlRole::Button) {
	Node node = Group(id);
	node.control = MakeControl(id, role);
	return node;
}

DocumentModel Document(std::vector<Node> children) {
	DocumentModel model;
	model.id = "doc";
	model.root = Group("root", std::move(children));
	return model;
}

// Every control laid out where it can take input.
void LayOut(Interaction &interaction) {
	// Items exist only after a Reset, so this has to follow it, and a second Reset needs a second
	// call. Hover, press and focus set by a test last through a Refresh only on visible, enabled
	// controls.
	for (auto &[id, item] : interaction.items) {
		item.bounds = velmor::ui::ControlBounds{0.0f, 0.0f, 10.0f, 10.0f, true};
	}
}

// The draft token and the stamp are what a copy records about an editor. A zero draft token makes
// the draft unreportable, which one test below uses on purpose.
Interaction::NumberEditor Editor(uint64_t draftToken, uint64_t stamp) {
	Interaction::NumberEditor editor;
	editor.draftToken = draftToken;
	editor.stamp = stamp;
	return editor;
}

// Restores a counter no test has drawn from, so later tokens stay unique.
struct CounterGuard {
	// Being a destructor, this also runs when a failed ASSERT leaves the test early. Otherwise an
	// exhausted counter would go on giving zero to the tests that follow in the same process.
	~CounterGuard() { velmor::ui::SetTokenCounterForTest(uint64_t(1) << 62); }
};

TEST(InteractionModel, ADocumentWithoutControlsCollectsNoneAndReportsNothing) {
	Interaction interaction;
	interaction.Reset(Document({Group("a", {Group("b")})}));
	EXPECT_TRUE(interaction.items.empty());
	EXPECT_TRUE(interaction.controls.empty());
	EXPECT_TRUE(interaction.feedback.empty());
	interaction.Refresh();
	EXPECT_TRUE(interaction.feedback.empty());
	// Plain groups get parent entries too, and the root is recorded with an empty parent.
	EXPECT_EQ(interaction.parents.at("b"), "a");
	EXPECT_EQ(interaction.parents.at("root"), "");
}

TEST(InteractionModel, FeedbackComesInAscendingIdOrderAndOnlyOnChange) {
	Interaction interaction;
	interaction.Reset(Document({ControlNode("c"), Group("g", {ControlNode("b")})}));
	EXPECT_EQ(interaction.controls, (std::vector<std::string>{"c", "b"}));
	EXPECT_EQ(interaction.parents.at("b"), "g");
	// The controls list keeps document order, c before b, while feedback is sorted by id, so b is
	// reported first. A reset alone already reports the initial state, before any layout.
	const std::vector<ControlFeedback> first{{"b", "b.default", 0}, {"c", "c.default", 0}};
	EXPECT_EQ(interaction.TakeFeedback(), first);
	interaction.Refresh();
	EXPECT_TRUE(interaction.feedback.empty());
	LayOut(interaction);
	interaction.hovered = "c";
	interaction.Refresh();
	// The second call finds the state already reported as Hover and queues nothing, so one entry
	// is expected for two refreshes.
	interaction.Refresh();
	EXPECT_EQ(interaction.TakeFeedback(), (std::vector<ControlFeedback>{{"c", "c.hover", 1}}));
	EXPECT_EQ(interaction.State("c"), ControlState::Hover);
	EXPECT_EQ(interaction.State("b"), ControlState::Default);
	// A group is in the tree but is no control, so it has no state at all, which differs from
	// having the Default state.
	EXPECT_FALSE(interaction.State("g").has_value());
}

TEST(InteractionModel, EachControlDerivesItsVisualState) {
	struct Case {
		const char *name;
		ControlRole role;
		bool enabled;
		bool focused;
		bool hovered;
		bool pressed;
		bool pointerPress;
		bool dragged;
		bool pointerPresentation;
		bool usableScroll;
		ControlState expected;
	};
	// The rows fix the precedence. Disabled beats focus, hover and press together. A pointer press
	// shows as Pressed only while the pointer is over the control or drags it; once the pointer
	// has gone, a focused button falls back to Focus. An accept press needs no hover. Pointer
	// presentation hides the focus of a button or toggle but not that of a slider. A scrollbar
	// without usable geometry is Disabled even though its enabled flag is set.
	const Case cases[] = {
	    {"focused button", ControlRole::Button, true, true, false, false, false, false, false, false, ControlState::Focus},
	    {"focused button under the pointer", ControlRole::Button, true, true, false, false, false, false, true, false,
	     ControlState::Default},
	    {"focused toggle under the pointer", ControlRole::Toggle, true, true, false, false, false, false, true, false,
	     ControlState::Default},
	    {"focused slider under the pointer", ControlRole::Slider, true, true, false, false, false, false, true, false,
	     ControlState::Focus},
	    {"hovered", ControlRole::Button, true, false, true, false, false, false, false, false, ControlState::Hover},
	    {"pointer press, hovered", ControlRole::Button, true, false, true, true, true, false, false, false,
	     ControlState::Pressed},
	    {"pointer press, pointer gone", ControlRole::Button, true, true, false, true, true, false, false, false,
	     ControlState::Focus},
	    {"pointer press, dragged", ControlRole::Slider, true, false, false, true, true, true, false, false,
	     ControlState::Pressed},
	    {"accept press, pointer gone", ControlRole::Button, true, true, false, true, false, false, false, false,
	     ControlState::Pressed},
	    {"disabled, focused, hovered and pressed", ControlRole::Button, false, true, true, true, false, false, false,
	     false, ControlState::Disabled},
	    {"scrollbar without scroll geometry", ControlRole::Scrollbar, true, false, true, false, false, false, false,
	     false, ControlState::Disabled},
	    {"scrollbar with usable geometry", ControlRole::Scrollbar, true, false, true, false, false, false, false, true,
	     ControlState::Hover},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Interaction interaction;
		interaction.Reset(Document({ControlNode("x", c.role)}));
		// Drains what the reset reported, so the feedback read at the end of the loop body holds
		// only the change made by this row.
		interaction.TakeFeedback();
		const std::optional<ControlState> initial = interaction.State("x");
		LayOut(interaction);
		Interaction::Item &item = interaction.items.at("x");
		item.control.enabled = c.enabled;
		if (c.usableScroll) {
			item.scroll.emplace();
			item.scroll->available = true;
			item.scroll->geometry.usable = true;
		}
		// The fields are set directly instead of through Input, so a row can combine flags freely;
		// Refresh then derives the state from them.
		interaction.focused = c.focused ? "x" : "";
		interaction.hovered = c.hovered ? "x" : "";
		interaction.pressed = c.pressed ? "x" : "";
		interaction.pointerPress = c.pointerPress;
		interaction.dragControl = c.dragged ? "x" : "";
		interaction.pointerPresentation = c.pointerPresentation;
		interaction.Refresh();
		EXPECT_EQ(interaction.State("x"), c.expected);
		const std::vector<ControlFeedback> feedback = interaction.TakeFeedback();
		// A row that ends in the state it began with must stay silent. The focused button under
		// the pointer, for example, starts as Default and is expected to be Default again.
		if (c.expected == initial) {
			EXPECT_TRUE(feedback.empty());
		} else {
			ASSERT_EQ(feedback.size(), 1u);
			EXPECT_EQ(feedback[0].part, item.control.states.at(c.expected));
			EXPECT_EQ(feedback[0].state, static_cast<uint32_t>(c.expected));
		}
	}
}

TEST(InteractionModel, TheFocusOfAControlThatTurnedIneligibleIsLost) {
	Interaction interaction;
	interaction.Reset(Document({ControlNode("a"), ControlNode("b")}));
	LayOut(interaction);
	interaction.focused = "a";
	interaction.hovered = "b";
	interaction.pressed = "b";
	interaction.Refresh();
	EXPECT_TRUE(interaction.lostFocus.empty());
	EXPECT_TRUE(interaction.lastFocusBounds.visible);
	// The two controls become ineligible in different ways, a by losing its visibility and b by
	// being disabled. Both must drop out of the interaction, but only the lost focus is remembered
	// by id.
	interaction.items.at("a").bounds.visible = false;
	interaction.items.at("b").control.enabled = false;
	interaction.Refresh();
	EXPECT_EQ(interaction.focused, "");
	EXPECT_EQ(interaction.lostFocus, "a");
	EXPECT_EQ(interaction.hovered, "");
	EXPECT_EQ(interaction.pressed, "");
	// The remembered bounds are those from the last refresh at which a could hold focus; the now
	// invisible bounds must not overwrite them.
	EXPECT_TRUE(interaction.lastFocusBounds.visible);
}

TEST(InteractionModel, AResetKeepsHeldInputsAndQuarantinesThem) {
	Interaction interaction;
	interaction.Reset(Document({ControlNode("a")}));
	interaction.heldInputs = {MenuInput::Down, MenuInput::Accept};
	interaction.acceptHeld = true;
	interaction.pointerHeld = true;
	interaction.focused = "a";
	const uint64_t scope = interaction.scopeToken;
	const uint64_t epoch = interaction.draftEpoch;
	// The document is equal to the first, yet the reset still draws a new scope token and a new
	// draft epoch, so anything recorded against the old ones no longer matches.
	interaction.Reset(Document({ControlNode("a")}));
	EXPECT_EQ(interaction.heldInputs, (std::set<MenuInput>{MenuInput::Down, MenuInput::Accept}));
	EXPECT_EQ(interaction.quarantinedInputs, interaction.heldInputs);
	EXPECT_TRUE(interaction.acceptHeld);
	EXPECT_TRUE(interaction.pointerHeld);
	EXPECT_TRUE(interaction.focused.empty());
	EXPECT_NE(interaction.scopeToken, scope);
	EXPECT_NE(interaction.draftEpoch, epoch);
	// The quarantined key's repeats do nothing until it is let go.
	LayOut(interaction);
	interaction.Input(MenuInput::Down, true);
	EXPECT_TRUE(interaction.focused.empty());
	interaction.Input(MenuInput::Down, false);
	EXPECT_TRUE(interaction.focused.empty());
	// The release in between ended the quarantine, so this press counts as new. With nothing
	// focused, Down lands on a.
	interaction.Input(MenuInput::Down, true);
	EXPECT_EQ(interaction.focused, "a");
}

// 49 levels: a chain from the root down to level 48, whose last node holds the rest as leaves.
DocumentModel DeepWideDocument() {
	// The loop below adds n1 to n47 under n0, making 48 chain nodes. The remaining 65536 - 48 =
	// 65488 nodes are leaves n48 to n65535 under n47, and the even half of them, 32744, are
	// controls.
	constexpr int LEVELS = 49;
	constexpr int NODES = 65536;
	DocumentModel model;
	model.id = "deep";
	model.root = Group("n0");
	Node *at = &model.root;
	for (int level = 1; level < LEVELS - 1; level++) {
		at->children.push_back(Group("n" + std::to_string(level)));
		// The pointer stays valid because a chain node receives its single child before the walk
		// descends, so no vector on the path grows again behind it.
		at = &at->children.back();
	}
	at->children.reserve(NODES - (LEVELS - 1));
	for (int leaf = LEVELS - 1; leaf < NODES; leaf++) {
		at->children.push_back(leaf % 2 == 0 ? ControlNode("n" + std::to_string(leaf)) : Group("n" + std::to_string(leaf)));
	}
	return model;
}

struct DeepRun {
	const DocumentModel *model = nullptr;
	Interaction *interaction = nullptr;
};

void *ResetOnSmallStack(void *argument) {
	DeepRun *run = static_cast<DeepRun *>(argument);
	// Only the reset runs on the small stack. The model is built and destroyed on the test's own
	// thread, so its nested nodes do not count against the limit.
	run->interaction->Reset(*run->model);
	return nullptr;
}

TEST(InteractionModel, AResetWalksAVeryLargeTreeOnASmallStack) {
	const DocumentModel model = DeepWideDocument();
	Interaction interaction;
	DeepRun run{&model, &interaction};
	pthread_attr_t attributes;
	ASSERT_EQ(pthread_attr_init(&attributes), 0);
	ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
	pthread_t thread;
	ASSERT_EQ(pthread_create(&thread, &attributes, ResetOnSmallStack, &run), 0);
	// The join must come before the checks: it makes the thread's writes visible here and ends the
	// thread before the locals it points to go out of scope.
	ASSERT_EQ(pthread_join(thread, nullptr), 0);
	pthread_attr_destroy(&attributes);

	ASSERT_EQ(interaction.parents.size(), 65536u);
	EXPECT_EQ(interaction.parents.at("n0"), "");
	for (int level = 1; level < 48; level++) {
		EXPECT_EQ(interaction.parents.at("n" + std::to_string(level)), "n" + std::to_string(level - 1));
	}
	for (int leaf = 48; leaf < 65536; leaf++) {
		// ASSERT stops at the first wrong parent, where EXPECT could print tens of thousands of
		// failures.
		ASSERT_EQ(interaction.parents.at("n" + std::to_string(leaf)), "n47") << leaf;
	}
	ASSERT_EQ(interaction.controls.size(), 32744u);
	EXPECT_EQ(interaction.controls.front(), "n48");
	EXPECT_EQ(interaction.controls.back(), "n65534");
	EXPECT_EQ(interaction.feedback.size(), 32744u);
}

TEST(InteractionModel, CopiesKeepTheFirstOriginsDraftsAndAdoptOnce) {
	Interaction live;
	live.Reset(Document({ControlNode("a"), ControlNode("b", ControlRole::Number)}));
	live.items.at("b").numberEditor = Editor(5, 6);

	Interaction first(live);
	EXPECT_TRUE(first.candidate);
	EXPECT_EQ(first.originToken, live.originToken);
	EXPECT_EQ(first.originDrafts.epoch, live.draftEpoch);
	// Only b has an editor, so the record holds a single stamp; a control without an editor adds
	// none.
	ASSERT_EQ(first.originDrafts.stamps.size(), 1u);
	EXPECT_EQ(first.originDrafts.stamps[0].stamp, 6u);
	// The copy moves on; a copy of it still names the live origin's drafts.
	first.items.at("b").numberEditor->stamp = 9;
	Interaction second(first);
	EXPECT_EQ(second.originDrafts, first.originDrafts);
	EXPECT_EQ(second.currentDrafts.stamps.at(0).stamp, 9u);
	std::string error;
	// A candidate can itself be the target: second is accepted against first although first's own
	// editor has moved on to stamp 9.
	EXPECT_TRUE(first.CanAdopt(second, error)) << error;

	// A marker that shows whether the candidate's state reached the live object.
	first.focused = "a";
	ASSERT_TRUE(live.Adopt(std::move(first), error)) << error;
	EXPECT_TRUE(error.empty());
	EXPECT_EQ(live.focused, "a");
	EXPECT_EQ(live.items.at("b").numberEditor->stamp, 9u);
	// A successful adoption clears the source's origin token. That is why offering the same object
	// again fails for want of an origin and not because of its drafts.
	EXPECT_EQ(first.originToken, 0u);
	EXPECT_FALSE(live.Adopt(std::move(first), error));
	EXPECT_EQ(error, NO_ORIGIN);
	// The second copy answered to drafts the live object no longer has.
	EXPECT_FALSE(live.Adopt(std::move(second), error));
	EXPECT_EQ(error, PREDATES);
	EXPECT_EQ(live.focused, "a");
}

TEST(InteractionModel, AdoptionRefusesAnythingButAMatchingCandidate) {
	Interaction live;
	live.Reset(Document({ControlNode("a")}));
	std::string error;
	// The live object shares its own origin token but is no candidate, so adopting itself is
	// refused.
	EXPECT_FALSE(live.Adopt(std::move(live), error));
	EXPECT_EQ(error, NO_ORIGIN);
	Interaction stranger;
	stranger.Reset(Document({ControlNode("a")}));
	// This copy is a real candidate from an equal document, but its origin is another object;
	// equal content does not replace a matching origin.
	Interaction strangerCopy(stranger);
	EXPECT_FALSE(live.Adopt(std::move(strangerCopy), error));
	EXPECT_EQ(error, NO_ORIGIN);
	// Moving keeps the origin but makes no candidate.
	Interaction copy(live);
	// The origin token travels with the move, so moved takes the place of live and the earlier
	// copy can still be adopted into it.
	Interaction moved(std::move(live));
	EXPECT_FALSE(moved.candidate);
	EXPECT_FALSE(copy.Adopt(std::move(moved), error));
	EXPECT_EQ(error, NO_ORIGIN);
	EXPECT_TRUE(moved.Adopt(std::move(copy), error)) << error;
}

TEST(InteractionModel, AdoptionFailsOnceTheOriginsDraftsMoved) {
	struct Case {
		const char *name;
		void (*change)(Interaction &);
	};
	// Each row alters one part of what the candidate recorded: the stamp, the draft token, the
	// editor's presence or the epoch. Any one difference is enough for a refusal.
	const Case cases[] = {
	    {"new stamp", [](Interaction &live) { live.items.at("b").numberEditor->stamp = 7; }},
	    {"new draft", [](Interaction &live) { live.items.at("b").numberEditor->draftToken = 8; }},
	    {"editor gone", [](Interaction &live) { live.items.at("b").numberEditor.reset(); }},
	    {"new epoch", [](Interaction &live) { live.draftEpoch = velmor::ui::DrawToken(); }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Interaction live;
		live.Reset(Document({ControlNode("b", ControlRole::Number)}));
		live.items.at("b").numberEditor = Editor(5, 6);
		Interaction candidate(live);
		c.change(live);
		std::string error;
		EXPECT_FALSE(live.CanAdopt(candidate, error));
		EXPECT_EQ(error, PREDATES);
		EXPECT_FALSE(live.Adopt(std::move(candidate), error));
		// A refused adoption does not use the candidate up: its origin token is still set, unlike
		// after a success.
		EXPECT_EQ(candidate.originToken, live.originToken);
	}
}

TEST(InteractionModel, ACopyOfUnreportableDraftsThrowsTheSummarysMessage) {
	Interaction live;
	live.Reset(Document({ControlNode("b", ControlRole::Number)}));
	// The zero draft token is what the draft summary rejects, and a copy has to take that summary.
	live.items.at("b").numberEditor = Editor(0, 6);
	try {
		Interaction copy(live);
		FAIL() << "copied";
	} catch (const std::runtime_error &error) {
		EXPECT_STREQ(error.what(), "Number draft barrier exceeds its identity or count budget");
	}
	// The transactional changes report it instead of throwing, and leave the live object as it was.
	std::optional<Interaction> copy;
	std::string error;
	EXPECT_FALSE(Interaction::Candidate(live, copy, error));
	EXPECT_FALSE(copy.has_value());
	EXPECT_EQ(error, "Number draft barrier exceeds its identity or count budget");
	EXPECT_FALSE(live.Restore(live.Capture(), error));
	EXPECT_EQ(error, "Number draft barrier exceeds its identity or count budget");
	EXPECT_FALSE(live.candidate);
}

TEST(InteractionModel, AdoptionReleasesNativeBindingsUnderFreshTokens) {
	Interaction live;
	live.Reset(Document({ControlNode("b", ControlRole::Number)}));
	live.items.at("b").numberEditor = Editor(5, 6);
	Interaction candidate(live);
	Interaction::NumberEditor &editor = *candidate.items.at("b").numberEditor;
	// The binding is attached after the copy was made, so the live drafts still match the record
	// and adoption gets as far as releasing it.
	editor.nativeView = std::make_shared<velmor::ui::NativeTextEditorView>();
	editor.idle = false;
	editor.revision = 3;
	std::string error;
	ASSERT_TRUE(live.Adopt(std::move(candidate), error)) << error;
	// Read from live, since the earlier reference points into the candidate that has been moved
	// from.
	const Interaction::NumberEditor &adopted = *live.items.at("b").numberEditor;
	EXPECT_EQ(adopted.nativeView, nullptr);
	EXPECT_GT(adopted.stamp, 6u);
	// The revision of 3 is replaced by the newly drawn stamp, so the two agree after the release.
	EXPECT_EQ(adopted.revision, adopted.stamp);
}

TEST(InteractionModel, AnExhaustedCounterGivesZeroForeverAndRefusesWhatNeedsAToken) {
	CounterGuard guard;
	Interaction live;
	live.Reset(Document({ControlNode("a"), ControlNode("b", ControlRole::Number)}));
	live.items.at("b").numberEditor = Editor(5, 6);
	Interaction candidate(live);
	candidate.items.at("b").numberEditor->nativeView = std::make_shared<velmor::ui::NativeTextEditorView>();
	candidate.focused = "a";

	// Everything that needs real tokens is set up before this line. The native view on the
	// candidate matters: releasing it takes a fresh stamp, which can no longer be drawn, so the
	// adoption fails.
	velmor::ui::SetTokenCounterForTest(std::numeric_limits<uint64_t>::max());
	EXPECT_EQ(velmor::ui::DrawToken(), 0u);
	EXPECT_EQ(velmor::ui::DrawToken(), 0u);
	std::string error;
	EXPECT_FALSE(live.Adopt(std::move(candidate), error));
	EXPECT_EQ(error, "Number native retirement identity exhausted");
	// The refusal comes before any state is transferred; the candidate's focus on a has not
	// reached live.
	EXPECT_TRUE(live.focused.empty());
	EXPECT_NE(live.originToken, 0u);

	// A reset still completes without tokens, leaving zero as scope and epoch.
	live.Reset(Document({ControlNode("a")}));
	EXPECT_EQ(live.scopeToken, 0u);
	EXPECT_EQ(live.draftEpoch, 0u);
	velmor::ui::ControlAction action;
	action.control = "a";
	// A queued action needs a token as well. Without one it is dropped, and the overflow flag is
	// the only trace of it.
	live.Queue(action);
	EXPECT_TRUE(live.actions.empty());
	EXPECT_TRUE(live.actionOverflow);
	// Without an epoch the drafts cannot be reported, and a copy has none to record.
	velmor::ui::NumberDraftSummary summary;
	EXPECT_FALSE(live.QueryNumberDrafts(summary, error));
	EXPECT_EQ(error, "Number draft barrier is unavailable");
	// Unlike the zero draft token above, a zero epoch does not make the copy throw; it simply
	// carries an empty record.
	EXPECT_EQ(Interaction(live).currentDrafts, Interaction::DraftRecord());
}

TEST(InteractionModel, TheCounterCountsUpFromItsHook) {
	CounterGuard guard;
	// Two values remain, max - 2 and max - 1. The maximum itself is never handed out: on reaching
	// it the counter gives zero and stays there.
	velmor::ui::SetTokenCounterForTest(std::numeric_limits<uint64_t>::max() - 2);
	EXPECT_EQ(velmor::ui::DrawToken(), std::numeric_limits<uint64_t>::max() - 2);
	EXPECT_EQ(velmor::ui::DrawToken(), std::numeric_limits<uint64_t>::max() - 1);
	EXPECT_EQ(velmor::ui::DrawToken(), 0u);
	EXPECT_EQ(velmor::ui::DrawToken(), 0u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
