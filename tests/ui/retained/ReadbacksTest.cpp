// Control readbacks over documents built here: the whole map checked before anything changes, the
// context identities, proposals, presses, popups and number edits reconciled with new values, and
// the widget view each control draws from.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/text/TextEditBuffer.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ChoiceOption;
using velmor::ui::ChoiceSpec;
using velmor::ui::ControlAction;
using velmor::ui::ControlBounds;
using velmor::ui::ControlReadback;
using velmor::ui::ControlRole;
using velmor::ui::DocumentModel;
using velmor::ui::Expression;
using velmor::ui::Interaction;
using velmor::ui::Node;
using velmor::ui::NumberSpec;
using velmor::ui::StateValue;

using Readbacks = std::map<std::string, ControlReadback>;

// Restores the process-wide token counter for the tests that set it, one of which leaves it at its
// maximum with no token left to draw. The value 2^62 lies far above hand-written tokens such as
// 11, 12 and 13, so a freshly drawn one cannot match them by chance.
struct CounterGuard {
	// Done in the destructor so that it also runs when an ASSERT macro returns early from the test
	// body.
	~CounterGuard() { velmor::ui::SetTokenCounterForTest(uint64_t(1) << 62); }
};

// An expression with nothing but its type set. The type codes pair with the readback values used
// below: 0 with a double, 1 with a boolean, 2 with a string.
Expression Typed(uint64_t type) {
	Expression expression;
	expression.type = type;
	return expression;
}

// Without a value type the control gets no value binding, which is how buttons and scroll bars are
// built here. The action name follows from the id, so "go" gets "go.act".
Node ControlNode(const std::string &id, ControlRole role, std::optional<uint64_t> valueType = std::nullopt) {
	Node node;
	node.id = id;
	node.type = "group";
	velmor::ui::Control control;
	control.role = role;
	control.action = id + ".act";
	if (valueType.has_value()) {
		control.value = Typed(*valueType);
	}
	switch (role) {
		case ControlRole::Toggle:
			control.spec = velmor::ui::ToggleSpec();
			break;
		case ControlRole::Slider:
			control.spec = velmor::ui::SliderSpec();
			break;
		case ControlRole::Choice: {
			ChoiceSpec choice;
			// Option ids and option values differ on purpose: "opt_b" carries the value "b". A
			// readback speaks in values and the popup highlight in ids, so a mix-up of the two
			// shows in the tests.
			for (const char *value : {"a", "b", "c"}) {
				ChoiceOption option;
				option.id = std::string("opt_") + value;
				option.value = std::string(value);
				choice.options.push_back(option);
			}
			control.spec = choice;
			break;
		}
		case ControlRole::Number: {
			NumberSpec number;
			number.minimum = 0.0;
			number.maximum = 100.0;
			control.spec = number;
			break;
		}
		case ControlRole::Scrollbar:
			control.spec = velmor::ui::ScrollSpec();
			break;
		// A button keeps the control's default spec.
		default:
			break;
	}
	node.control = control;
	return node;
}

// go (a button), ctx (a button with a context), flag, level, res (a choice of a/b/c), count (a
// number field 0..100) and bar (a scroll bar).
DocumentModel Full() {
	// The root is a plain group and each control is its direct child, which Find relies on.
	DocumentModel model;
	model.id = "doc";
	model.root.id = "root";
	model.root.type = "group";
	Node ctx = ControlNode("ctx", ControlRole::Button);
	// The context alone makes ctx need a readback; go, without one, is refused a readback as
	// unknown.
	ctx.control->context = Typed(2);
	for (Node node : {ControlNode("go", ControlRole::Button), ctx, ControlNode("flag", ControlRole::Toggle, 1),
	                  ControlNode("level", ControlRole::Slider, 0), ControlNode("res", ControlRole::Choice, 2),
	                  ControlNode("count", ControlRole::Number, 0), ControlNode("bar", ControlRole::Scrollbar)}) {
		model.root.children.push_back(node);
	}
	return model;
}

// Only controls that need no readback.
DocumentModel Plain() {
	DocumentModel model;
	model.id = "plain";
	model.root.id = "root";
	model.root.type = "group";
	model.root.children = {ControlNode("go", ControlRole::Button), ControlNode("bar", ControlRole::Scrollbar)};
	return model;
}

// Fills in the value alone. The mixed flag, the context and the option facts keep their defaults,
// and a test sets those it needs afterwards.
ControlReadback Value(const StateValue &value) {
	ControlReadback readback;
	readback.value = value;
	return readback;
}

// The smallest map that Full() accepts: one entry for each control with a value or a context. go
// and bar are left out, because an entry for either is refused as unknown.
Readbacks FullReadbacks() {
	Readbacks readbacks{{"ctx", Value(std::string("profile 1"))},
	                    {"flag", Value(false)},
	                    {"level", Value(0.3)},
	                    {"res", Value(std::string("a"))},
	                    {"count", Value(5.0)}};
	// One entry for each of the three options; a list of any other length except these three is
	// not taken for this choice, as the two-entry row below shows.
	readbacks["res"].optionAvailable = {true, true, true};
	return readbacks;
}

// Looks through the root's direct children only and returns a reference into the model, so a row
// can alter the document in place before the fixture is built from it.
Node &Find(DocumentModel &model, const std::string &id) {
	for (Node &node : model.root.children) {
		if (node.id == id) {
			return node;
		}
	}
	throw std::runtime_error("no node " + id);
}

// What SetReadbacks may change, to show a refusal changed none of it.
struct Observed {
	std::map<std::string, std::optional<ControlReadback>> readbacks;
	std::map<std::string, uint64_t> contexts;
	bool operator==(const Observed &) const = default;
};

// Copies the state out, so a snapshot taken before a call can be compared with one taken after it.
// Proposals, presses and editors are not part of it.
Observed Observe(const Interaction &interaction) {
	Observed observed;
	for (const auto &[id, item] : interaction.items) {
		observed.readbacks[id] = item.readback;
		observed.contexts[id] = item.contextToken;
	}
	return observed;
}

struct Fixture {
	// The default document is Full(). Resetting comes first, since it fills the list of controls
	// that the loop below gives bounds to.
	explicit Fixture(const DocumentModel &model = Full()) {
		interaction.Reset(model);
		std::map<std::string, ControlBounds> bounds;
		float y = 0.0f;
		for (const std::string &id : interaction.controls) {
			// Boxes of 100 by 20 start at y = 0, 30, 60 and so on, which leaves a gap of 10 so
			// that no two controls overlap.
			bounds[id] = ControlBounds{0.0f, y, 100.0f, 20.0f, true};
			y += 30.0f;
		}
		interaction.SetBounds(bounds, true);
	}
	// Applies a map that must be accepted. A failed ASSERT leaves only this helper, so the calling
	// test runs on and may report follow-on failures.
	void Read(const Readbacks &readbacks) {
		std::string error;
		ASSERT_TRUE(interaction.SetReadbacks(readbacks, error)) << error;
	}
	// Throws for an unknown id. Tests hold the returned reference across later readbacks, so
	// applying a map has to keep the items in place.
	Interaction::Item &Item(const std::string &id) { return interaction.items.at(id); }
	// A number editor as the number editing would leave it, on the current value's text.
	Interaction::NumberEditor &Editor(const std::string &text, bool begun) {
		Interaction::NumberEditor editor;
		std::string error;
		EXPECT_TRUE(editor.buffer->Reset(text, velmor::ui::TextEditPolicy{16, false, false}, error)) << error;
		// The whole text is selected, which lets a test check that a rebased edit selects the
		// whole of its new text.
		EXPECT_TRUE(editor.buffer->SetSelection(0, text.size(), error)) << error;
		editor.baseline = "5";
		editor.baseValue = 5.0;
		editor.draftToken = 11;
		editor.stamp = 11;
		if (begun) {
			// A begun edit lives only on the focused field; elsewhere a refresh detaches it.
			EXPECT_TRUE(interaction.Focus("count"));
			editor.idle = false;
			// Draft 11, edit 12 and revision 13 differ, so a test can tell which of the identities
			// was renewed and which was kept.
			editor.editToken = 12;
			editor.revision = 13;
		}
		return Item("count").numberEditor.emplace(editor);
	}

	Interaction interaction;
};

// Each row starts from a valid document and map, changes one or both, and states the exact error.
// An accepted map must be stored as given, and a refused one must leave readbacks and context
// tokens as they were.
TEST(Readbacks, TheWholeMapIsCheckedBeforeAnythingChanges) {
	using Edit = std::function<void(Readbacks &)>;
	using Model = std::function<void(DocumentModel &)>;
	// An empty model or edit function means that part stays as built. The model change is made
	// before the fixture exists, the edit on a copy of the first map.
	const struct Row {
		const char *name;
		bool plain;
		Model model;
		Edit edit;
		const char *error; // empty: accepted
	} rows[] = {
	    {"an empty map with a toggle", false, {}, [](Readbacks &r) { r.clear(); }, "Missing control readback"},
	    {"an empty map with buttons and a scroll bar", true, {}, [](Readbacks &r) { r.clear(); }, ""},
	    {"one for a scroll bar", true, {}, [](Readbacks &r) { r = {{"bar", Value(0.0)}}; }, "Unknown control readback"},
	    {"one for a button without a context", true, {}, [](Readbacks &r) { r = {{"go", Value(0.0)}}; },
	     "Unknown control readback"},
	    {"one for no control", false, {}, [](Readbacks &r) { r["ghost"] = Value(0.0); }, "Unknown control readback"},
	    {"a slider missing", false, {}, [](Readbacks &r) { r.erase("level"); }, "Missing control readback"},
	    {"a slider at 2e12", false, {}, [](Readbacks &r) { r["level"].value = 2e12; }, "Invalid control readback type"},
	    {"a slider at 1e12", false, {}, [](Readbacks &r) { r["level"].value = 1e12; }, ""},
	    {"a slider given a boolean", false, {}, [](Readbacks &r) { r["level"].value = true; },
	     "Invalid control readback type"},
	    {"a slider given NaN", false, {}, [](Readbacks &r) { r["level"].value = std::numeric_limits<double>::quiet_NaN(); },
	     "Invalid control readback type"},
	    {"a slider without a binding", false, [](DocumentModel &m) { Find(m, "level").control->value.reset(); }, {},
	     "Invalid control readback type"},
	    {"a mixed toggle", false, {}, [](Readbacks &r) { r["flag"].mixed = true; }, ""},
	    {"a mixed slider", false, {}, [](Readbacks &r) { r["level"].mixed = true; }, "Invalid control readback type"},
	    {"a context as a number", false, {}, [](Readbacks &r) { r["ctx"].value = 1.0; }, "Invalid control readback type"},
	    {"a choice text of invalid UTF-8", false, {}, [](Readbacks &r) { r["res"].value = std::string("\xC3"); },
	     "Invalid control readback type"},
	    {"two availability entries for three options", false, {},
	     [](Readbacks &r) { r["res"].optionAvailable = {true, true}; }, "Invalid choice availability"},
	    {"three entries and a count of 3", false, {}, [](Readbacks &r) { r["res"].optionCount = 3; }, ""},
	    {"a count of 4", false, {}, [](Readbacks &r) { r["res"].optionCount = 4; }, "Invalid choice availability"},
	    {"two labels for three options", false, {}, [](Readbacks &r) { r["res"].optionLabels = {"A", "B"}; },
	     "Invalid choice availability"},
	    {"three labels", false, {}, [](Readbacks &r) { r["res"].optionLabels = {"A", "B", "C"}; }, ""},
	    {"a context on a choice without one", false, {}, [](Readbacks &r) { r["res"].context = "x"; },
	     "Invalid choice context"},
	    {"no context on a choice with one", false, [](DocumentModel &m) { Find(m, "res").control->context = Typed(2); },
	     {}, "Invalid choice context"},
	    {"a context on a choice with one", false,
	     [](DocumentModel &m) { Find(m, "res").control->context = Typed(2); },
	     [](Readbacks &r) { r["res"].context = "x"; }, ""},
	    {"choice facts on a slider", false, {}, [](Readbacks &r) { r["level"].optionAvailable = {true}; },
	     "Unexpected choice availability"},
	    {"a count on a toggle", false, {}, [](Readbacks &r) { r["flag"].optionCount = 0; },
	     "Unexpected choice availability"},
	    {"a number field with minimum above maximum", false,
	     [](DocumentModel &m) { std::get<NumberSpec>(Find(m, "count").control->spec).minimum = 200.0; }, {},
	     "Invalid number control policy"},
	    {"an integer field with no integer in range", false,
	     [](DocumentModel &m) {
		     // The range 0.2 to 0.8 is a valid one for real numbers, but the first integer above
		     // 0.2 is 1, which is already past 0.8.
		     NumberSpec &spec = std::get<NumberSpec>(Find(m, "count").control->spec);
		     spec.integer = true;
		     spec.minimum = 0.2;
		     spec.maximum = 0.8;
	     },
	     {}, "Invalid number control policy"},
	    {"a number field of 65537 bytes", false,
	     [](DocumentModel &m) { std::get<NumberSpec>(Find(m, "count").control->spec).maxBytes = 65537; }, {},
	     "Invalid number control policy"},
	    {"a text field bound to a number", false,
	     [](DocumentModel &m) { std::get<NumberSpec>(Find(m, "count").control->spec).textField = true; }, {},
	     "Invalid number control policy"},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		DocumentModel model = row.plain ? Plain() : Full();
		if (row.model) {
			row.model(model);
		}
		Fixture f(model);
		// The plain document starts from an empty map, since neither of its controls may have an
		// entry.
		Readbacks first = row.plain ? Readbacks{} : FullReadbacks();
		// A valid first map where the row's document allows one, so a refusal has something to keep.
		std::string error;
		// The result is ignored because some rows' documents refuse this map as well. The snapshot
		// then holds the state with no readbacks, and a second refusal must keep that.
		f.interaction.SetReadbacks(first, error);
		const Observed before = Observe(f.interaction);
		Readbacks next = first;
		if (row.edit) {
			row.edit(next);
		}
		const bool accepted = f.interaction.SetReadbacks(next, error);
		// The same string served the first call. In the row that gives a context to a choice with
		// one, that call was refused and left a text, so acceptance must also clear it.
		EXPECT_EQ(error, row.error);
		EXPECT_EQ(accepted, *row.error == '\0');
		if (accepted) {
			for (const auto &[id, readback] : next) {
				EXPECT_EQ(f.Item(id).readback, readback) << id;
			}
		} else {
			EXPECT_TRUE(Observe(f.interaction) == before) << "a refusal changed the interaction";
		}
	}
}

// A control with a value or a context cannot be used until its state is known. go has neither, so
// it is eligible from the start.
TEST(Readbacks, ValueControlsBecomeEligibleWithTheirFirstReadback) {
	Fixture f;
	for (const char *id : {"flag", "level", "res", "count", "ctx"}) {
		EXPECT_FALSE(f.interaction.Eligible(id)) << id;
	}
	EXPECT_TRUE(f.interaction.Eligible("go"));
	f.Read(FullReadbacks());
	for (const char *id : {"flag", "level", "res", "count", "ctx"}) {
		EXPECT_TRUE(f.interaction.Eligible(id)) << id;
	}
	// Zero stands for no context token; the first readback of a context draws a real one.
	EXPECT_NE(f.Item("ctx").contextToken, 0u);
	EXPECT_TRUE(f.interaction.Focus("level"));
}

// The proposal, the typed edit and the context are set up first, then the same map is applied
// again. Re-sending an unchanged state must be free of side effects.
TEST(Readbacks, AnIdenticalMapDrawsNoTokenAndLeavesProposalsAndEditsAlone) {
	CounterGuard guard;
	Fixture f;
	f.Read(FullReadbacks());
	const uint64_t context = f.Item("ctx").contextToken;
	f.Item("level").proposed = StateValue(0.4);
	f.Item("level").proposalSerial = 21;
	// Taken as a copy, not a reference, so that it still shows the editor as it was before the
	// second map.
	const Interaction::NumberEditor editor = f.Editor("12", true);
	// Set after the set-up has drawn its own tokens. If the next map draws none, the draw that
	// follows returns exactly 1000.
	velmor::ui::SetTokenCounterForTest(1000);
	f.Read(FullReadbacks());
	EXPECT_EQ(velmor::ui::DrawToken(), 1000u) << "a token was drawn";
	EXPECT_EQ(f.Item("ctx").contextToken, context);
	EXPECT_EQ(f.Item("level").proposed, StateValue(0.4));
	EXPECT_EQ(f.Item("level").proposalSerial, 21u);
	const Interaction::NumberEditor &kept = *f.Item("count").numberEditor;
	EXPECT_EQ(*kept.buffer, *editor.buffer);
	EXPECT_EQ(kept.revision, editor.revision);
	EXPECT_EQ(kept.stamp, editor.stamp);
	EXPECT_FALSE(kept.conflict);
}

// Covers both the renewal of a context and its refusal when no token is left to draw.
TEST(Readbacks, AChangedContextRenewsItsTokenAndDropsWhatWasMeantForTheOldOne) {
	CounterGuard guard;
	Fixture f;
	f.Read(FullReadbacks());
	Interaction::Item &ctx = f.Item("ctx");
	const uint64_t old = ctx.contextToken;
	// A press, a proposal and a rejection were all made while "profile 1" was shown. None may
	// carry over to "profile 2", or an action begun on one context could land on another.
	f.interaction.pressed = "ctx";
	ctx.proposed = StateValue(std::string("x"));
	ctx.rejected = StateValue(std::string("y"));
	ctx.proposalSerial = 5;
	Readbacks next = FullReadbacks();
	next["ctx"].value = std::string("profile 2");
	f.Read(next);
	EXPECT_NE(ctx.contextToken, old);
	EXPECT_NE(ctx.contextToken, 0u);
	EXPECT_TRUE(f.interaction.pressed.empty());
	EXPECT_FALSE(ctx.proposed.has_value());
	EXPECT_FALSE(ctx.rejected.has_value());
	EXPECT_EQ(ctx.proposalSerial, 0u);

	// With the counter spent the change is refused whole.
	next["ctx"].value = std::string("profile 3");
	// This change would be fine by itself. It is here to show that a refusal caused by ctx also
	// keeps level at its old value.
	next["level"].value = 0.9;
	// The new context needs a token, and at the maximum the counter can give out no more. The
	// snapshot is taken after this and must come back unchanged.
	velmor::ui::SetTokenCounterForTest(std::numeric_limits<uint64_t>::max());
	const Observed before = Observe(f.interaction);
	std::string error;
	EXPECT_FALSE(f.interaction.SetReadbacks(next, error));
	EXPECT_EQ(error, "Control readback identity exhausted");
	EXPECT_TRUE(Observe(f.interaction) == before);
}

// What happens to a begun edit depends on its text: equal to the baseline it follows the new
// value, otherwise the text stays and the edit is marked as in conflict.
TEST(Readbacks, AChangedValueRebasesAnUntouchedEditAndPutsATypedOneInConflict) {
	CounterGuard guard;
	{
		SCOPED_TRACE("untouched");
		Fixture f;
		f.Read(FullReadbacks());
		f.Editor("5", true);
		// A rejected value left from before must go once the control reports a new value.
		f.Item("count").rejected = StateValue(9.0);
		Readbacks next = FullReadbacks();
		next["count"].value = 7.25;
		f.Read(next);
		const Interaction::NumberEditor &editor = *f.Item("count").numberEditor;
		EXPECT_EQ(editor.buffer->Text(), "7.25");
		EXPECT_EQ(editor.baseline, "7.25");
		EXPECT_EQ(editor.buffer->State().anchor, 0u);
		// The new text "7.25" has four characters and is selected whole, from anchor 0 to caret 4.
		EXPECT_EQ(editor.buffer->State().caret, 4u);
		EXPECT_EQ(editor.baseValue, 7.25);
		EXPECT_FALSE(editor.conflict);
		EXPECT_FALSE(editor.idle);
		// The edit goes on, yet under new edit, revision and draft tokens, so whatever still names
		// the old ones no longer fits it.
		EXPECT_NE(editor.editToken, 12u);
		EXPECT_NE(editor.revision, 13u);
		EXPECT_NE(editor.draftToken, 11u);
		EXPECT_FALSE(f.Item("count").rejected.has_value());
	}
	{
		SCOPED_TRACE("typed");
		Fixture f;
		f.Read(FullReadbacks());
		// A notice from before the new value is set here so the test can see it cleared to 0.
		f.Editor("12", true).notice = velmor::ui::NumberEditNotice{2};
		// A commit of the old edit waits in the queue beside another control's action.
		ControlAction commit;
		commit.control = "count";
		// The pair 12 and 13 is the identity that Editor() gave the edit, so this commit is bound
		// to the text as it stood before the conflict.
		commit.editToken = 12;
		commit.editRevision = 13;
		ControlAction other;
		other.control = "go";
		f.interaction.actions = {commit, other};
		Readbacks next = FullReadbacks();
		next["count"].value = 7.0;
		f.Read(next);
		const Interaction::NumberEditor &editor = *f.Item("count").numberEditor;
		EXPECT_EQ(editor.buffer->Text(), "12") << "the typed text is kept";
		EXPECT_TRUE(editor.conflict);
		EXPECT_EQ(static_cast<uint32_t>(editor.notice), 0u);
		// The edit keeps its token and gets a new revision. The pair as a whole changes, which is
		// enough to take the waiting commit out of the queue.
		EXPECT_EQ(editor.editToken, 12u);
		EXPECT_NE(editor.revision, 13u) << "the old identity still names the edit";
		EXPECT_EQ(editor.stamp, editor.revision);
		ASSERT_EQ(f.interaction.actions.size(), 1u);
		EXPECT_EQ(f.interaction.actions[0].control, "go");
		const std::optional<velmor::ui::WidgetViewState> widget = f.interaction.Widget("count");
		ASSERT_TRUE(widget.has_value() && widget->number.has_value());
		EXPECT_TRUE(widget->number->conflict);
		EXPECT_TRUE(widget->number->dirty);
		EXPECT_TRUE(widget->number->active);
		// The view hands out the renewed pair, so an action built from it fits the edit as it now
		// stands.
		EXPECT_EQ(widget->number->identity, (velmor::ui::NumberEditIdentity{12, editor.revision}));
	}
}

// The host may report a value before it acknowledges the proposal that caused it. Text "7" over
// baseline "5" would be a conflict with any other new value; the matching proposal of 7.0 is what
// prevents it here.
TEST(Readbacks, AValueEqualToTheProposalInFlightLeavesProposalAndEdit) {
	CounterGuard guard;
	Fixture f;
	f.Read(FullReadbacks());
	f.Editor("7", true);
	Interaction::Item &count = f.Item("count");
	count.proposed = StateValue(7.0);
	count.proposalSerial = 31;
	Readbacks next = FullReadbacks();
	next["count"].value = 7.0;
	f.Read(next);
	EXPECT_EQ(count.proposed, StateValue(7.0));
	EXPECT_EQ(count.proposalSerial, 31u);
	const Interaction::NumberEditor &editor = *count.numberEditor;
	EXPECT_EQ(editor.buffer->Text(), "7");
	EXPECT_EQ(editor.baseline, "5") << "the acknowledgement settles the edit, not the readback";
	EXPECT_EQ(editor.revision, 13u);
	EXPECT_FALSE(editor.conflict);

	// The same for a slider, which has no editor.
	f.Item("level").proposed = StateValue(0.4);
	f.Item("level").proposalSerial = 32;
	// The map still holds count at 7.0, which is already stored, so level is the only change in
	// this call.
	next["level"].value = 0.4;
	f.Read(next);
	EXPECT_EQ(f.Item("level").proposed, StateValue(0.4));
	EXPECT_EQ(f.Item("level").proposalSerial, 32u);
}

// Changes in availability keep the popup open and only move its highlight; a change in the number
// of options closes it.
TEST(Readbacks, AnOpenPopupsHighlightMovesToTheFirstOfferedOption) {
	Fixture f;
	Readbacks readbacks = FullReadbacks();
	// With "b" as the current value the popup opens on opt_b, an option that the next map
	// withdraws.
	readbacks["res"].value = std::string("b");
	f.Read(readbacks);
	ASSERT_TRUE(f.interaction.Focus("res"));
	ASSERT_TRUE(f.interaction.OpenChoicePopup("res"));
	EXPECT_EQ(f.interaction.highlightedOption, "opt_b");
	f.interaction.pressedOption = "opt_b";

	// a and b are no longer offered, so the highlight goes to opt_c, and the press held on opt_b
	// is dropped.
	readbacks["res"].optionAvailable = {false, false, true};
	f.Read(readbacks);
	EXPECT_EQ(f.interaction.highlightedOption, "opt_c");
	EXPECT_TRUE(f.interaction.pressedOption.empty());
	std::optional<velmor::ui::WidgetViewState> widget = f.interaction.Widget("res");
	ASSERT_TRUE(widget.has_value());
	EXPECT_TRUE(widget->popupOpen);
	EXPECT_EQ(widget->highlightedOption, "opt_c");
	EXPECT_EQ(widget->scroll.popupToken, f.interaction.popupToken);

	readbacks["res"].optionAvailable = {false, false, false};
	f.Read(readbacks);
	// With nothing on offer there is no highlight, but the popup itself stays open on res.
	EXPECT_EQ(f.interaction.highlightedOption, "");
	EXPECT_EQ(f.interaction.popupControl, "res");

	// A new option count changes which rows exist: the popup closes.
	readbacks["res"].optionAvailable = {true, true, true};
	// Two is within the three options of the document, so the map is valid although the
	// availability list still has three entries.
	readbacks["res"].optionCount = 2;
	f.Read(readbacks);
	EXPECT_EQ(f.interaction.popupToken, 0u);
	EXPECT_FALSE(f.interaction.Widget("res")->popupOpen);
}

// A view exists for a value control once it has a readback and for a scroll bar at once. Buttons
// have none, not even ctx with its context, and an unknown id gives an empty result.
TEST(Readbacks, WidgetAnswersValueControlsAndScrollBarsOnly) {
	Fixture f;
	EXPECT_FALSE(f.interaction.Widget("level").has_value()) << "no readback yet";
	EXPECT_TRUE(f.interaction.Widget("bar").has_value()) << "a scroll bar needs none";
	Readbacks readbacks = FullReadbacks();
	readbacks["flag"].mixed = true;
	f.Read(readbacks);
	EXPECT_FALSE(f.interaction.Widget("go").has_value());
	EXPECT_FALSE(f.interaction.Widget("ctx").has_value());
	EXPECT_FALSE(f.interaction.Widget("ghost").has_value());

	f.Item("level").proposed = StateValue(0.4);
	f.Item("level").rejected = StateValue(0.9);
	f.Item("level").proposalSerial = 8;
	f.Item("level").firstRow = 3;
	const std::optional<velmor::ui::WidgetViewState> level = f.interaction.Widget("level");
	ASSERT_TRUE(level.has_value());
	EXPECT_EQ(level->role, ControlRole::Slider);
	// The reported value stays 0.3 while the proposed and rejected values travel beside it; the
	// view does not merge them into one.
	EXPECT_EQ(level->value, StateValue(0.3));
	EXPECT_FALSE(level->mixed);
	EXPECT_EQ(level->proposed, StateValue(0.4));
	EXPECT_EQ(level->rejected, StateValue(0.9));
	EXPECT_EQ(level->proposalSerial, 8u);
	EXPECT_EQ(level->firstRow, 3u);
	EXPECT_FALSE(level->dragValue.has_value());
	EXPECT_FALSE(level->popupOpen);
	EXPECT_FALSE(level->number.has_value()) << "no editor, no edit view";
	// A drag belongs to one control at a time: level shows 0.6 and flag shows no drag value.
	f.interaction.dragControl = "level";
	f.interaction.dragValue = 0.6;
	EXPECT_EQ(f.interaction.Widget("level")->dragValue, StateValue(0.6));
	EXPECT_FALSE(f.interaction.Widget("flag")->dragValue.has_value());
	EXPECT_TRUE(f.interaction.Widget("flag")->mixed);
	EXPECT_EQ(f.interaction.Widget("bar")->role, ControlRole::Scrollbar);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
