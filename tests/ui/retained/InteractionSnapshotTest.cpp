// The interaction's snapshots: focus, modal scopes, control looks and the widget table with its
// number drafts, captured and restored on candidate copies. Every refusal leaves the live
// interaction as it was.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/TextEdit.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/text/TextEditBuffer.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ControlBounds;
using velmor::ui::ControlFeedback;
using velmor::ui::ControlReadback;
using velmor::ui::ControlRole;
using velmor::ui::ControlState;
using velmor::ui::DocumentModel;
using velmor::ui::Expression;
using velmor::ui::Interaction;
using velmor::ui::InteractionSnapshot;
using velmor::ui::MenuInput;
using velmor::ui::Node;
using velmor::ui::NumberEditIdentity;
using velmor::ui::NumberEditorSnapshot;
using velmor::ui::NumberSpec;
using velmor::ui::StateValue;
using velmor::ui::TextEditState;
using velmor::ui::TextInputEvent;
using velmor::ui::ValueWidgetSnapshot;

// Expected by the hover and press test and by three rows of the focus refusal table, so one
// wording serves them all.
const char *const PRESENTATION = "Invalid restored persistent control presentation";

Node Group(const std::string &id) {
	Node node;
	node.id = id;
	node.type = "group";
	return node;
}

// The look names are built from the id, so the feedback for "ok" falling back to its default can
// be expected as "ok.default". Pressed and Hover get no entry, yet a control can still present
// them, as the hover and press test shows.
Node Button(const std::string &id) {
	Node node = Group(id);
	node.control = velmor::ui::Control();
	node.control->action = id;
	node.control->states[ControlState::Focus] = id + ".focus";
	node.control->states[ControlState::Default] = id + ".default";
	return node;
}

// sens: 0.1..10 with two decimals, bound to a number.
Node Field(const std::string &id) {
	Node node = Group(id);
	velmor::ui::Control control;
	control.role = ControlRole::Number;
	control.action = id + ".set";
	Expression typed;
	typed.type = 0;
	control.value = typed;
	NumberSpec spec;
	spec.minimum = 0.1;
	spec.maximum = 10.0;
	spec.exponent = false;
	// Two decimals fix the canonical text of a value: 1.0 reads "1.00" and 2.5 reads "2.50". The
	// expected baselines below depend on this, and "1.500" is refused for it.
	spec.decimals = 2;
	spec.maxBytes = 32;
	control.spec = spec;
	node.control = control;
	return node;
}

Node Scrollbar(const std::string &id) {
	Node node = Group(id);
	velmor::ui::Control control;
	control.role = ControlRole::Scrollbar;
	velmor::ui::ScrollSpec spec;
	spec.viewport = "root";
	control.spec = spec;
	node.control = control;
	return node;
}

// Tests fill this by position, so the order of the members matters: Shape{true, false} has the
// dialog, Shape{false, true} the scroll bar, and Shape{false, false, 2} the fields "sens" and
// "n1".
struct Shape {
	bool modal = false;     // "dialog" holds "ok" and is declared a modal
	bool scrollbar = false; // a scroll bar "bar"
	size_t fields = 1;      // "sens", then "n1".. beyond the first
};

DocumentModel Model(const Shape &shape) {
	DocumentModel model;
	model.id = "doc";
	model.root = Group("root");
	model.root.children = {Button("go"), Button("other"), Field("sens")};
	// Counting starts at 1 because "sens" is already in the tree: fields = 257 adds "n1" to
	// "n256", which makes 257 number controls.
	for (size_t i = 1; i < shape.fields; i++) {
		model.root.children.push_back(Field("n" + std::to_string(i)));
	}
	if (shape.scrollbar) {
		model.root.children.push_back(Scrollbar("bar"));
	}
	if (shape.modal) {
		Node dialog = Group("dialog");
		dialog.modal = velmor::ui::ModalSpec{"ok", ""};
		dialog.children = {Button("ok")};
		model.root.children.push_back(dialog);
	}
	return model;
}

// A live interaction over a model of the given shape, set up as far as a test needs: document,
// bounds, readbacks. The helpers work on that one interaction, and a test builds a second View
// when it needs a separate candidate to restore into.
struct View {
	explicit View(const Shape &shape = Shape(), double value = 1.0) {
		interaction.Reset(Model(shape));
		std::map<std::string, ControlBounds> bounds;
		float y = 0.0f;
		// The boxes are stacked without overlap: 20 high at steps of 30, so the first three
		// controls start at y 0, 30 and 60.
		for (const std::string &id : interaction.controls) {
			bounds[id] = ControlBounds{0.0f, y, 100.0f, 20.0f, true};
			y += 30.0f;
		}
		interaction.SetBounds(bounds, true);
		Read(value);
		// Whatever the set-up queued is dropped, so feedback seen later comes from the test's own
		// calls.
		interaction.TakeFeedback();
	}
	// Gives the same value to every number control and no readback entry to the others.
	// ASSERT_TRUE has to return from a void function, so it can stand here but not in the
	// constructor; a failure ends Read and the constructor goes on.
	void Read(double value) {
		std::map<std::string, ControlReadback> readbacks;
		for (const std::string &id : interaction.controls) {
			if (interaction.items.at(id).control.role == ControlRole::Number) {
				readbacks[id].value = StateValue(value);
			}
		}
		std::string error;
		ASSERT_TRUE(interaction.SetReadbacks(readbacks, error)) << error;
	}
	// Focuses the field before starting the edit, which is also the order in which a restored idle
	// draft is resumed.
	void Begin(const std::string &id) {
		ASSERT_TRUE(interaction.Focus(id));
		std::string error;
		ASSERT_TRUE(interaction.BeginNumberEdit(id, error)) << error;
	}
	// Falls back to a default identity when the control has no widget or no open number draft, so
	// a caller needs no check of its own before passing it on.
	NumberEditIdentity Identity(const std::string &id) const {
		const auto widget = interaction.Widget(id);
		return widget.has_value() && widget->number.has_value() ? widget->number->identity : NumberEditIdentity{};
	}
	// Sends one commit event per byte, so "2.5" arrives as "2", "." and "5". Text must be ASCII,
	// since a longer UTF-8 character would be cut into pieces. The identity is looked up again for
	// each event rather than kept from before the loop, so a change made by the previous one is
	// picked up.
	void Type(const std::string &id, const std::string &text) {
		for (char c : text) {
			std::string error;
			ASSERT_TRUE(interaction.ApplyNumberInput(id, Identity(id),
			                                         TextInputEvent{TextInputEvent::Commit, std::string(1, c), {}, {}},
			                                         error))
			    << error;
		}
	}
	// Uses EXPECT because a function that returns a value cannot hold ASSERT; after a failed
	// capture the caller still gets a table.
	ValueWidgetSnapshot Widgets() const {
		ValueWidgetSnapshot table;
		std::string error;
		EXPECT_TRUE(interaction.CaptureWidgets(table, error)) << error;
		return table;
	}

	Interaction interaction;
};

// What a refusal must leave as it was.
struct Observed {
	InteractionSnapshot focus;
	std::map<std::string, ValueWidgetSnapshot::Widget> widgets;
	uint64_t draftEpoch = 0;
	uint64_t scopeToken = 0;
	size_t feedback = 0;
	std::map<std::string, std::optional<uint32_t>> states;

	// Reads without disturbing: the feedback queue is measured by its size rather than taken, so
	// an observation can be made before and after the call under test.
	static Observed Of(const Interaction &interaction) {
		Observed observed;
		observed.focus = interaction.Capture();
		ValueWidgetSnapshot table;
		std::string error;
		// If the widgets cannot be captured the map stays empty, and the comparison then rests on
		// the other members.
		if (interaction.CaptureWidgets(table, error)) {
			observed.widgets = table.controls;
		}
		observed.draftEpoch = interaction.draftEpoch;
		observed.scopeToken = interaction.scopeToken;
		observed.feedback = interaction.feedback.size();
		for (const auto &[id, item] : interaction.items) {
			// A control with no look yet stays apart from one whose look has the number 0, so a
			// refusal that assigned a first look would show up.
			observed.states[id] = item.state.has_value() ? std::optional<uint32_t>(static_cast<uint32_t>(*item.state))
			                                             : std::nullopt;
		}
		return observed;
	}
	// Compares the focus snapshot member by member, with the modal scopes compared by their
	// number. The epoch and the scope token are included so that a refusal may not even use up a
	// counter.
	bool operator==(const Observed &other) const {
		return focus.focus == other.focus.focus && focus.enabled == other.focus.enabled &&
		       focus.presented == other.focus.presented && focus.focusPending == other.focus.focusPending &&
		       focus.pendingFocus == other.focus.pendingFocus && focus.modals.size() == other.focus.modals.size() &&
		       widgets == other.widgets && draftEpoch == other.draftEpoch && scopeToken == other.scopeToken &&
		       feedback == other.feedback && states == other.states;
	}
};

TEST(InteractionSnapshot, AnUntouchedViewRoundTripsWithoutFeedback) {
	View view;
	ASSERT_TRUE(view.interaction.Focus("go"));
	// Focusing queues feedback of its own; taking it here lets the empty queue at the end speak
	// for the two restores alone.
	view.interaction.TakeFeedback();
	const InteractionSnapshot focus = view.interaction.Capture();
	const ValueWidgetSnapshot table = view.Widgets();
	EXPECT_EQ(table.version, 2u);
	ASSERT_EQ(table.controls.size(), 1u); // buttons carry no widget
	EXPECT_FALSE(table.controls.at("sens").number.has_value());
	std::string error;
	ASSERT_TRUE(view.interaction.Restore(focus, error)) << error;
	ASSERT_TRUE(view.interaction.RestoreWidgets(table, error)) << error;
	EXPECT_TRUE(view.interaction.TakeFeedback().empty());
	EXPECT_EQ(view.interaction.focused, "go");
	EXPECT_FALSE(view.interaction.focusPending);
}

TEST(InteractionSnapshot, HoverAndPressAreNotPersistentLooks) {
	// The two passes reach a passing look by different routes: Accept presses the focused "go",
	// while the pointer hovers "other", which does not hold the focus.
	for (const bool press : {false, true}) {
		SCOPED_TRACE(press ? "pressed" : "hovered");
		View view;
		ASSERT_TRUE(view.interaction.Focus("go"));
		if (press) {
			view.interaction.Input(MenuInput::Accept, true);
		} else {
			view.interaction.SetPointerPresentation(true);
			view.interaction.PointerPart("other", std::nullopt, "", false, false);
		}
		const InteractionSnapshot focus = view.interaction.Capture();
		// Makes sure the snapshot really carries the passing look, since otherwise the refusal
		// below would prove nothing about it.
		ASSERT_EQ(focus.presented.at(press ? "go" : "other"),
		          static_cast<uint32_t>(press ? ControlState::Pressed : ControlState::Hover));
		View other;
		const Observed before = Observed::Of(other.interaction);
		std::string error;
		EXPECT_FALSE(other.interaction.Restore(focus, error));
		EXPECT_EQ(error, PRESENTATION);
		EXPECT_TRUE(Observed::Of(other.interaction) == before);
	}
}

TEST(InteractionSnapshot, AScrollbarMakesVersionThreeWhichADocumentWithoutOneRefuses) {
	View scrolled(Shape{false, true});
	const ValueWidgetSnapshot table = scrolled.Widgets();
	EXPECT_EQ(table.version, 3u);
	ASSERT_TRUE(table.controls.at("bar").scrollOffsetDp.has_value());
	EXPECT_EQ(*table.controls.at("bar").scrollOffsetDp, 0.0);
	std::string error;
	ASSERT_TRUE(scrolled.interaction.RestoreWidgets(table, error)) << error;
	// The restored offset is held as pending for the scroll bar, and 0.0 counts as an offset: the
	// optional is filled, not empty.
	EXPECT_EQ(scrolled.interaction.PendingScrollOffset("bar"), std::optional<double>(0.0));

	View plain;
	const Observed before = Observed::Of(plain.interaction);
	ValueWidgetSnapshot onPlain = table;
	// Without "bar" the table holds "sens" alone, the same count as the plain view has. What
	// remains to be refused is version 3 itself.
	onPlain.controls.erase("bar");
	EXPECT_FALSE(plain.interaction.RestoreWidgets(onPlain, error));
	EXPECT_EQ(error, "Invalid widget snapshot version or count");
	EXPECT_TRUE(Observed::Of(plain.interaction) == before);
}

// "2.5" typed over the selected "1.00": text, selection and history come back on an idle editor with
// no identity; a value that moved meanwhile puts the typed draft in conflict.
TEST(InteractionSnapshot, ATypedDraftComesBackIdleAndInConflictWhenTheValueMoved) {
	View typed;
	typed.Begin("sens");
	// Beginning the edit selected the whole "1.00", so the "2" replaces it and the rest is
	// appended.
	typed.Type("sens", "2.5");
	const ValueWidgetSnapshot table = typed.Widgets();
	ASSERT_TRUE(table.controls.at("sens").number.has_value());
	const NumberEditorSnapshot &draft = *table.controls.at("sens").number;
	// Both selection ends sit at 3, behind the last of the three bytes: nothing is selected after
	// typing.
	EXPECT_EQ(draft.state, (TextEditState{"2.5", 3, 3}));
	EXPECT_EQ(draft.baselineText, "1.00");
	EXPECT_EQ(draft.baselineValue, 1.0);
	EXPECT_FALSE(draft.undo.empty());
	// With 1.0 the live value still equals the saved baseline and there is no conflict. With 3.0
	// it does not, so the draft keeps its text and its old baseline "1.00" and is marked as in
	// conflict.
	for (const double value : {1.0, 3.0}) {
		SCOPED_TRACE(value);
		View restored(Shape(), value);
		std::string error;
		ASSERT_TRUE(restored.interaction.RestoreWidgets(table, error)) << error;
		const Interaction::Item &item = restored.interaction.items.at("sens");
		ASSERT_TRUE(item.numberEditor.has_value());
		const Interaction::NumberEditor &editor = *item.numberEditor;
		EXPECT_TRUE(editor.idle);
		EXPECT_EQ(editor.editToken, 0u);
		EXPECT_EQ(editor.revision, 0u);
		// Unlike the edit token and the revision, which are zero on an idle editor, the draft
		// token is given out on restore.
		EXPECT_NE(editor.draftToken, 0u);
		EXPECT_EQ(editor.buffer->State(), draft.state);
		EXPECT_EQ(editor.buffer->CaptureHistory().undo, draft.undo);
		EXPECT_EQ(editor.baseline, "1.00");
		EXPECT_EQ(editor.conflict, value != 1.0);
		// The host resumes it by focusing the field and beginning an edit.
		restored.Begin("sens");
		// Beginning the edit continues the saved text; it does not start over from the readback,
		// not even in the pass where the value is 3.0.
		EXPECT_EQ(restored.interaction.Widget("sens")->number->text, "2.5");
	}
}

TEST(InteractionSnapshot, AnUntouchedDraftIsRebasedOnTheNewValue) {
	View untouched;
	// The edit is begun but nothing is typed, so the draft's text is still its baseline "1.00" and
	// there is no input to protect from the new value.
	untouched.Begin("sens");
	const ValueWidgetSnapshot table = untouched.Widgets();
	ASSERT_TRUE(table.controls.at("sens").number.has_value());
	View moved(Shape(), 2.5);
	std::string error;
	ASSERT_TRUE(moved.interaction.RestoreWidgets(table, error)) << error;
	const Interaction::NumberEditor &editor = *moved.interaction.items.at("sens").numberEditor;
	EXPECT_EQ(editor.baseline, "2.50");
	EXPECT_EQ(editor.baseValue, 2.5);
	EXPECT_FALSE(editor.conflict);
	EXPECT_TRUE(editor.idle);
	// The new text is selected as a whole, from 0 to its 4 bytes, so the next character typed
	// would replace it as in a freshly begun edit.
	EXPECT_EQ(editor.buffer->State(), (TextEditState{"2.50", 0, 4}));
}

// Focus held by a modal's control in a document that declares modals waits for them to settle.
TEST(InteractionSnapshot, AFocusInsideAModalRestoresPending) {
	View view(Shape{true, false});
	InteractionSnapshot focus = view.interaction.Capture();
	// The scope is put in by hand, with "go" as the control to return to. The last member must be
	// true for a declared modal; the refusal table has the false case.
	focus.modals = {{"dialog", "go", true}};
	focus.focus = "ok";
	// The look has to agree with the focus: a snapshot that names "ok" as focused must also
	// present it as Focus, or it is refused.
	focus.presented["ok"] = static_cast<uint32_t>(ControlState::Focus);
	std::string error;
	ASSERT_TRUE(view.interaction.Restore(focus, error)) << error;
	// Until the modals settle no control is focused; the wish is kept in pendingFocus instead.
	EXPECT_EQ(view.interaction.focused, "");
	EXPECT_TRUE(view.interaction.focusPending);
	EXPECT_EQ(view.interaction.pendingFocus, "ok");
	ASSERT_EQ(view.interaction.modalStack.size(), 1u);
	EXPECT_EQ(view.interaction.modalStack[0].returnFocus, "go");
	// The look the snapshot showed is not the one the view has now: it is played.
	const std::vector<ControlFeedback> feedback = view.interaction.TakeFeedback();
	ASSERT_EQ(feedback.size(), 1u);
	EXPECT_EQ(feedback[0], (ControlFeedback{"ok", "ok.default", static_cast<uint32_t>(ControlState::Default)}));
}

// Every refusal of Restore, each by its own message, and the live interaction as it was.
TEST(InteractionSnapshot, RefusedFocusSnapshotsChangeNothing) {
	using Edit = void (*)(InteractionSnapshot &);
	// One refusal: the expected message and the edit that turns a good snapshot into a bad one.
	// The edits are lambdas without captures, so they convert to the plain function pointer, and
	// they change nothing but the snapshot handed to them.
	struct Row {
		const char *error;
		Edit edit;
	};
	const Row rows[] = {
	    {"Restored controls do not match the document", [](InteractionSnapshot &s) { s.enabled.erase("go"); }},
	    {"Restored controls do not match the document", [](InteractionSnapshot &s) { s.presented["ghost"] = 0; }},
	    {"Unknown restored control",
	     [](InteractionSnapshot &s) {
		     // One control goes and another comes, so the count still matches the document and the
		     // check of the names is the one that refuses.
		     s.enabled.erase("go");
		     s.enabled["ghost"] = true;
	     }},
	    {PRESENTATION, [](InteractionSnapshot &s) { s.presented["other"] = static_cast<uint32_t>(ControlState::Focus); }},
	    {PRESENTATION, [](InteractionSnapshot &s) { s.presented["go"] = static_cast<uint32_t>(ControlState::Default); }},
	    {PRESENTATION, [](InteractionSnapshot &s) { s.presented["other"] = 7; }},
	    {"Unknown restored focus control",
	     [](InteractionSnapshot &s) {
		     s.focus = "ghost";
		     // The focus has left "go", so its Focus look has to go too; otherwise the
		     // presentation check would answer first. The rows below that clear the focus do the
		     // same.
		     s.presented["go"] = 0;
	     }},
	    {"Invalid restored modal ancestry", [](InteractionSnapshot &s) { s.modals = {{"", "", false}}; }},
	    {"Invalid restored modal ancestry", [](InteractionSnapshot &s) { s.modals = {{"nowhere", "", false}}; }},
	    {"Invalid restored modal ancestry",
	     [](InteractionSnapshot &s) { s.modals = {{"dialog", "", true}, {"dialog", "", true}}; }},
	    {"Invalid restored modal ownership", [](InteractionSnapshot &s) { s.modals = {{"dialog", "", false}}; }},
	    {"Invalid restored modal return focus", [](InteractionSnapshot &s) { s.modals = {{"dialog", "ghost", true}}; }},
	    {"Invalid restored modal return focus",
	     [](InteractionSnapshot &s) { s.modals = {{"dialog", "", true}, {"ok", "go", false}}; }},
	    {"Restored focus is outside its modal", [](InteractionSnapshot &s) { s.modals = {{"dialog", "", true}}; }},
	    {"Invalid restored pending modal focus", [](InteractionSnapshot &s) { s.focusPending = true; }},
	    {"Invalid restored pending modal focus",
	     [](InteractionSnapshot &s) {
		     s.focus.clear();
		     s.presented["go"] = 0;
		     // A control is named as pending while focusPending is still false; the two have to
		     // agree.
		     s.pendingFocus = "go";
	     }},
	    {"Invalid restored pending modal focus",
	     [](InteractionSnapshot &s) {
		     s.focus.clear();
		     s.presented["go"] = 0;
		     s.focusPending = true;
		     s.modals = {{"dialog", "", true}};
		     // Here the flag and the name agree and a modal is open, but "go" lies outside
		     // "dialog", so it cannot be what the modal waits to focus.
		     s.pendingFocus = "go";
	     }},
	};
	// The shape with the dialog, because the rows about ancestry, ownership and return focus need
	// "dialog" and "ok" to exist in the document.
	View view(Shape{true, false});
	ASSERT_TRUE(view.interaction.Focus("go"));
	const InteractionSnapshot base = view.interaction.Capture();
	ASSERT_EQ(base.presented.at("go"), static_cast<uint32_t>(ControlState::Focus));
	for (const Row &row : rows) {
		SCOPED_TRACE(row.error);
		InteractionSnapshot snapshot = base;
		row.edit(snapshot);
		const Observed before = Observed::Of(view.interaction);
		// Starting from other text shows that a refusal replaces the message rather than adding to
		// it.
		std::string error = "left over";
		EXPECT_FALSE(view.interaction.Restore(snapshot, error));
		EXPECT_EQ(error, row.error);
		EXPECT_TRUE(Observed::Of(view.interaction) == before);
	}
	std::string error;
	// The unedited snapshot is accepted by the same view, so each refusal above was caused by its
	// row's edit.
	EXPECT_TRUE(view.interaction.Restore(base, error)) << error;
}

// Every refusal of RestoreWidgets that a table can hold, on a view with a typed draft of its own
// that must survive each one.
TEST(InteractionSnapshot, RefusedWidgetTablesChangeNothing) {
	using Edit = void (*)(ValueWidgetSnapshot &);
	// The same pattern as for the focus snapshots, with edits on a widget table in which "sens"
	// has a draft and "n1" has none.
	struct Row {
		const char *error;
		Edit edit;
	};
	const Row rows[] = {
	    {"Invalid widget snapshot version or count", [](ValueWidgetSnapshot &t) { t.version = 0; }},
	    {"Invalid widget snapshot version or count", [](ValueWidgetSnapshot &t) { t.version = 3; }},
	    {"Invalid widget snapshot version or count", [](ValueWidgetSnapshot &t) { t.controls.erase("n1"); }},
	    {"Invalid restored numeric draft count or version", [](ValueWidgetSnapshot &t) { t.version = 1; }},
	    {"Restored numeric history exceeds the entry limit",
	     [](ValueWidgetSnapshot &t) {
		     // The entries of both directions are counted together: 40 to undo and 25 to redo make
		     // 65.
		     NumberEditorSnapshot &draft = *t.controls.at("sens").number;
		     draft.undo.assign(40, TextEditState{"1", 0, 0});
		     draft.redo.assign(25, TextEditState{"1", 0, 0});
	     }},
	    {"Restored numeric drafts exceed the text budget",
	     [](ValueWidgetSnapshot &t) {
		     // Two drafts with a baseline of 9,000,000 bytes make 18,000,000 together. That is
		     // more than the 16,777,216 which the saving test below still gets accepted.
		     t.controls.at("sens").number->baselineText.assign(9000000, '1');
		     t.controls.at("n1").number = t.controls.at("sens").number;
	     }},
	    {"Restored widget role does not match", [](ValueWidgetSnapshot &t) { t.controls.at("n1").role = 2; }},
	    {"Restored widget role does not match",
	     [](ValueWidgetSnapshot &t) {
		     // Moving the entry from "n1" to the button "go" keeps the count at 2, so the table
		     // passes the count check and fails on the role.
		     t.controls["go"] = t.controls.at("n1");
		     t.controls.erase("n1");
	     }},
	    {"Invalid restored scrollbar offset or version",
	     [](ValueWidgetSnapshot &t) { t.controls.at("n1").scrollOffsetDp = 0.0; }},
	    {"Restored widget scroll is outside its range", [](ValueWidgetSnapshot &t) { t.controls.at("n1").firstVisible = 1; }},
	    {"Invalid restored numeric source or baseline",
	     [](ValueWidgetSnapshot &t) { t.controls.at("sens").number->baselineValue = 1e300; }},
	    {"Restored numeric baseline is not canonical for its source policy",
	     [](ValueWidgetSnapshot &t) {
		     // Text and value agree with each other here, so the refusal is about the form alone:
		     // with two decimals 1.5 has to be written "1.50".
		     t.controls.at("sens").number->baselineText = "1.500";
		     t.controls.at("sens").number->baselineValue = 1.5;
	     }},
	    {"Restored text selection splits a scalar or exceeds the buffer",
	     [](ValueWidgetSnapshot &t) { t.controls.at("sens").number->state.caret = 4; }},
	};
	View source(Shape{false, false, 2});
	source.Begin("sens");
	source.Type("sens", "2.5");
	const ValueWidgetSnapshot base = source.Widgets();
	ASSERT_EQ(base.controls.size(), 2u);
	for (const Row &row : rows) {
		SCOPED_TRACE(row.error);
		ValueWidgetSnapshot table = base;
		row.edit(table);
		View view(Shape{false, false, 2});
		// The live draft is in "n1" and the table's is in "sens". A restore that applied part of
		// the table before refusing would therefore show in either field.
		view.Begin("n1");
		view.Type("n1", "7");
		const Observed before = Observed::Of(view.interaction);
		std::string error = "left over";
		EXPECT_FALSE(view.interaction.RestoreWidgets(table, error));
		EXPECT_EQ(error, row.error);
		EXPECT_TRUE(Observed::Of(view.interaction) == before);
		// The live edit must still be running, not merely present: a restored editor would be
		// idle.
		EXPECT_FALSE(view.interaction.items.at("n1").numberEditor->idle);
	}
	View view(Shape{false, false, 2});
	std::string error;
	EXPECT_TRUE(view.interaction.RestoreWidgets(base, error)) << error;
}

TEST(InteractionSnapshot, MoreThan256EditorsOrTheirTextBudgetCannotBeSaved) {
	// "sens" and "n1" to "n256" make 257 number fields, one more than may hold a draft at the same
	// time.
	View view(Shape{false, false, 257});
	for (const std::string &id : view.interaction.controls) {
		Interaction::Item &item = view.interaction.items.at(id);
		if (item.control.role == ControlRole::Number) {
			// Assigned rather than emplaced: clang takes the nested type for not default-constructible
			// inside optional's trait.
			Interaction::NumberEditor editor;
			item.numberEditor = std::move(editor);
		}
	}
	ValueWidgetSnapshot table;
	// A version the capture does not produce serves as a mark: if it is still 7 after the refusal,
	// the caller's table was not touched.
	table.version = 7;
	std::string error;
	EXPECT_FALSE(view.interaction.CaptureWidgets(table, error));
	EXPECT_EQ(error, "Too many saved numeric drafts");
	EXPECT_EQ(table.version, 7u);
	try {
		// The overload without arguments has no error string to fill, so it reports the same
		// refusal as an exception.
		view.interaction.CaptureWidgets();
		ADD_FAILURE() << "no exception";
	} catch (const std::runtime_error &failure) {
		EXPECT_EQ(std::string(failure.what()), "Too many saved numeric drafts");
	}
	// One fewer saves, until the drafts' texts pass their budget.
	view.interaction.items.at("n1").numberEditor.reset();
	// The count is of widgets, not of drafts: "n1" stays in the table without a draft, beside the
	// 256 that have one.
	EXPECT_EQ(view.interaction.CaptureWidgets().controls.size(), 257u);
	for (const char *id : {"n2", "n3"}) {
		// Twice 8,388,608 bytes is 16,777,216, which is exactly the budget and still accepted. The
		// single byte given to "n4" below goes past it.
		view.interaction.items.at(id).numberEditor->baseline.assign(8388608, '1');
	}
	EXPECT_TRUE(view.interaction.CaptureWidgets(table, error)) << error;
	view.interaction.items.at("n4").numberEditor->baseline = "1";
	EXPECT_FALSE(view.interaction.CaptureWidgets(table, error));
	EXPECT_EQ(error, "Saved numeric drafts exceed the text budget");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
