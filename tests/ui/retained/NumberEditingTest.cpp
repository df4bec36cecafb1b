// Number and text fields edited as text: identities that refuse stale input, commits as proposals,
// conflicts, and the draft summary and its barrier.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/TextEdit.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/text/TextEditBuffer.h"

#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ControlAction;
using velmor::ui::ControlBounds;
using velmor::ui::ControlReadback;
using velmor::ui::ControlRole;
using velmor::ui::DocumentModel;
using velmor::ui::Expression;
using velmor::ui::Interaction;
using velmor::ui::MenuInput;
using velmor::ui::Node;
using velmor::ui::NumberDraftBarrier;
using velmor::ui::NumberDraftSummary;
using velmor::ui::NumberEditIdentity;
using velmor::ui::NumberSpec;
using velmor::ui::StateValue;
using velmor::ui::TextEditOperation;
using velmor::ui::TextInputEvent;

using Readbacks = std::map<std::string, ControlReadback>;

// The tests compare these three messages exactly, so changing the wording in the interaction means
// changing it here. This one is expected for an outdated identity, but also when a field is typed
// into during a pending proposal or an open conflict.
const char *const STALE = "Number edit identity is stale or unavailable";
const char *const NOT_EDITABLE = "Number control is not available for editing";
// One message covers several causes: the tests get it for text that cannot be a value, for a
// number past the maximum, for forbidden empty text and for a commit during a composition.
const char *const INCOMPLETE = "Number text is incomplete, invalid, out of range or composing";

// Sets only the type. Model passes 0 for number fields and 2 for text fields.
Expression Typed(uint64_t type) {
	Expression expression;
	expression.type = type;
	return expression;
}

// Text fields are built here too and also get the Number role; what separates them is
// spec.textField and the value type, not the role.
Node Field(const std::string &id, const NumberSpec &spec, uint64_t type) {
	Node node;
	node.id = id;
	node.type = "group";
	velmor::ui::Control control;
	control.role = ControlRole::Number;
	control.action = id + ".set";
	control.value = Typed(type);
	control.spec = spec;
	node.control = control;
	return node;
}

// With these limits "11" is refused for its range, while "1e1" equals 10, which is within range,
// and is refused because exponents are off. Two decimals make a value of 1.0 show as "1.00", a
// four-character text that the selection tests count on.
NumberSpec Sensitivity() {
	NumberSpec spec;
	spec.minimum = 0.1;
	spec.maximum = 10.0;
	spec.exponent = false;
	spec.decimals = 2;
	spec.maxBytes = 32;
	return spec;
}

// The 16 byte limit is matched by the sixteen letters typed in ATextFieldStopsAtItsByteLimit;
// change both together.
NumberSpec Name(bool allowEmpty) {
	NumberSpec spec;
	spec.textField = true;
	spec.maxBytes = 16;
	spec.allowEmpty = allowEmpty;
	return spec;
}

// go (a button), sens (0.1..10, two decimals), name (16 bytes, no empty text) and note (may be
// empty), then extra number fields "n0".. when asked for.
DocumentModel Model(size_t extra = 0) {
	DocumentModel model;
	model.id = "doc";
	model.root.id = "root";
	model.root.type = "group";
	Node go;
	go.id = "go";
	go.type = "group";
	go.control = velmor::ui::Control();
	go.control->action = "go";
	// The ids matter to Fixture, which picks the starting readbacks by them.
	model.root.children = {go, Field("sens", Sensitivity(), 0), Field("name", Name(false), 2),
	                       Field("note", Name(true), 2)};
	for (size_t i = 0; i < extra; i++) {
		// The trailing digit of these ids is what makes Fixture give them a numeric readback
		// rather than a text one.
		model.root.children.push_back(Field("n" + std::to_string(i), Sensitivity(), 0));
	}
	return model;
}

ControlReadback Value(const StateValue &value) {
	ControlReadback readback;
	readback.value = value;
	return readback;
}

// Loads the model, gives the controls bounds and readbacks, and leaves the interaction ready for
// focus and editing. Number fields start at 1.0, name at "x" and note empty. With read set to
// false the readbacks are prepared but not handed over, which leaves the fields unavailable.
struct Fixture {
	explicit Fixture(size_t extra = 0, bool read = true) {
		interaction.Reset(Model(extra));
		std::map<std::string, ControlBounds> bounds;
		float y = 0.0f;
		for (const std::string &id : interaction.controls) {
			// Rows are 20 high and start 30 apart (0, 30, 60 and so on), so no two controls
			// overlap.
			bounds[id] = ControlBounds{0.0f, y, 100.0f, 20.0f, true};
			y += 30.0f;
			// The button holds no value, so it gets no readback.
			if (id != "go") {
				// The cast keeps isdigit defined for a char with a negative value. For example
				// "n12" ends in a digit and starts at 1.0, while "name" starts at "x".
				readbacks[id] = Value(id == "sens" || std::isdigit(static_cast<unsigned char>(id.back())) ? StateValue(1.0) : StateValue(std::string("x")));
			}
		}
		// Replaces the "x" given by the loop, so note begins with no text at all.
		readbacks["note"] = Value(std::string());
		interaction.SetBounds(bounds, true);
		if (read) {
			Read();
		}
	}
	// Hands over the whole map, so a test changes one entry and calls this again. A failed ASSERT
	// returns only from this helper; the caller goes on running.
	void Read() {
		std::string error;
		ASSERT_TRUE(interaction.SetReadbacks(readbacks, error)) << error;
	}
	// Focuses the field and begins its edit.
	void Begin(const std::string &id) {
		// Focus has to come first, since beginning an edit on an unfocused field is refused.
		ASSERT_TRUE(interaction.Focus(id));
		std::string error;
		ASSERT_TRUE(interaction.BeginNumberEdit(id, error)) << error;
	}
	// Gives the default identity when there is no number view, and the view itself reports that
	// same identity for a draft detached by a focus move. A field of 0 therefore means that there
	// is nothing to edit right now.
	NumberEditIdentity Identity(const std::string &id) const {
		const auto widget = interaction.Widget(id);
		return widget.has_value() && widget->number.has_value() ? widget->number->identity : NumberEditIdentity{};
	}
	std::string Text(const std::string &id) const {
		const auto widget = interaction.Widget(id);
		return widget.has_value() && widget->number.has_value() ? widget->number->text : "<none>";
	}
	// Looks the identity up at the moment of the call, so a refusal here comes from the state of
	// the field and not from an identity the test kept too long. The Commit kind means finished
	// text input; it inserts characters and proposes no value.
	bool Type(const std::string &id, const std::string &text, std::string &error) {
		return interaction.ApplyNumberInput(id, Identity(id), TextInputEvent{TextInputEvent::Commit, text, {}, {}},
		                                    error);
	}
	// Replaces the whole text, one keystroke per character.
	void Retype(const std::string &id, const std::string &text) {
		// Replacing relies on the whole text being selected, as it is after Begin: over "1.00" the
		// text goes "4", "4.", "4.5", "4.56". With a bare caret the characters would be inserted
		// instead. Accepted keystrokes renew the identity, which is why it is looked up again for
		// the next one.
		std::string error;
		// Splits by byte, so the text must be ASCII; a multi-byte character would arrive in
		// pieces.
		for (char c : text) {
			ASSERT_TRUE(Type(id, std::string(1, c), error)) << error;
		}
	}
	// Empties the queue as well as returning it, so a call whose result is ignored serves to clear
	// earlier actions.
	std::vector<ControlAction> Actions() { return interaction.TakeActions(); }

	Interaction interaction;
	Readbacks readbacks;
};

// What a refusal must leave alone: every widget, the drafts and the queue.
struct Observed {
	std::vector<std::optional<velmor::ui::WidgetViewState>> widgets;
	// Stays empty when the draft query itself is refused, so two refused queries compare as equal.
	std::optional<NumberDraftSummary> drafts;
	// Only the length of the queue is recorded, not what the actions hold.
	size_t actions = 0;

	// Widgets are stored in the order of interaction.controls, so snapshots can be compared by
	// index when they come from the same interaction with the same model.
	static Observed Of(const Interaction &interaction) {
		Observed observed;
		for (const std::string &id : interaction.controls) {
			observed.widgets.push_back(interaction.Widget(id));
		}
		NumberDraftSummary summary;
		std::string error;
		if (interaction.QueryNumberDrafts(summary, error)) {
			observed.drafts = summary;
		}
		observed.actions = interaction.actions.size();
		return observed;
	}
	// Compares the members named below and nothing else. A new member of the view takes part only
	// once it is added here.
	bool operator==(const Observed &other) const {
		// The size check must stay ahead of the loop, which indexes both lists with one counter.
		if (widgets.size() != other.widgets.size() || drafts != other.drafts || actions != other.actions) {
			return false;
		}
		for (size_t i = 0; i < widgets.size(); i++) {
			const auto &a = widgets[i];
			const auto &b = other.widgets[i];
			if (a.has_value() != b.has_value()) {
				return false;
			}
			// The order of these tests guards the dereferences: both widgets are known to agree on
			// being present, and the number views are read only after their presence has been
			// found equal.
			if (a.has_value() && (a->proposed != b->proposed || a->rejected != b->rejected ||
			                      a->proposalSerial != b->proposalSerial || a->number.has_value() != b->number.has_value() ||
			                      (a->number.has_value() &&
			                       (a->number->text != b->number->text || a->number->identity != b->number->identity ||
			                        a->number->anchor != b->number->anchor || a->number->caret != b->number->caret ||
			                        a->number->composition != b->number->composition ||
			                        a->number->conflict != b->number->conflict || a->number->active != b->number->active ||
			                        a->number->notice != b->number->notice)))) {
				return false;
			}
		}
		return true;
	}
};

} // namespace

// The cases cover four separate reasons for one refusal: no focus, a control that is no field, an
// unknown id and a value still waiting for its answer. The setup runs on a fresh fixture, so no
// case affects the next.
TEST(NumberEditing, BeginRefusesWhatCannotBeEdited) {
	struct Case {
		const char *name;
		std::function<void(Fixture &)> setup;
		const char *control;
	};
	const std::vector<Case> cases = {
	    {"an unfocused field", [](Fixture &f) { ASSERT_TRUE(f.interaction.Focus("go")); }, "sens"},
	    {"a button", [](Fixture &f) { ASSERT_TRUE(f.interaction.Focus("go")); }, "go"},
	    {"an unknown control", [](Fixture &) {}, "nothing"},
	    {"a field with a proposal in flight",
	     [](Fixture &f) {
		     // Focusing first leaves the pending proposal as the only obstacle.
		     ASSERT_TRUE(f.interaction.Focus("sens"));
		     ASSERT_TRUE(f.interaction.Propose("sens", StateValue(2.0)));
	     },
	     "sens"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Fixture f;
		c.setup(f);
		std::string error;
		EXPECT_FALSE(f.interaction.BeginNumberEdit(c.control, error));
		EXPECT_EQ(error, NOT_EDITABLE);
	}
	// Before its first readback a field cannot be focused or edited.
	Fixture unread(0, false);
	std::string error;
	EXPECT_FALSE(unread.interaction.Focus("sens"));
	EXPECT_FALSE(unread.interaction.BeginNumberEdit("sens", error));
	EXPECT_EQ(error, NOT_EDITABLE);
	// The refused call must not leave an editor behind either.
	EXPECT_FALSE(unread.interaction.items.at("sens").numberEditor.has_value());
}

// Starts from the readback 1.0, shown as "1.00". An anchor of 0 and a caret of 4 select all four
// characters, so the next keystroke replaces the value. The edit is not dirty, as its text still
// matches the value it began with.
TEST(NumberEditing, BeginShowsTheValueWhollySelectedUnderANewIdentity) {
	Fixture f;
	f.Begin("sens");
	const auto widget = f.interaction.Widget("sens");
	ASSERT_TRUE(widget.has_value() && widget->number.has_value());
	// Refers to the local snapshot, not to the live field, so it still holds the first identity
	// when the field is asked again below.
	const velmor::ui::NumberEditView &number = *widget->number;
	EXPECT_EQ(number.text, "1.00");
	EXPECT_EQ(number.anchor, 0u);
	EXPECT_EQ(number.caret, 4u);
	EXPECT_TRUE(number.active);
	EXPECT_FALSE(number.dirty);
	EXPECT_NE(number.identity.field, 0u);
	EXPECT_NE(number.identity.edit, 0u);
	// Beginning again keeps the edit and its identity.
	std::string error;
	EXPECT_TRUE(f.interaction.BeginNumberEdit("sens", error)) << error;
	EXPECT_EQ(f.Identity("sens"), number.identity);
}

// An identity has two parts: field stays the same for as long as the edit lives, and edit moves
// with an accepted change. Applying the same change twice with the first identity must therefore
// succeed once and then be refused.
TEST(NumberEditing, EveryAcceptedChangeRenewsTheIdentityAndRefusesTheOldOne) {
	using Change = std::function<bool(Interaction &, const NumberEditIdentity &, std::string &)>;
	const std::vector<std::pair<const char *, Change>> changes = {
	    {"selection", [](Interaction &i, const NumberEditIdentity &id,
	                     std::string &e) { return i.SetNumberSelection("sens", id, 1, 2, e); }},
	    {"input", [](Interaction &i, const NumberEditIdentity &id,
	                 std::string &e) { return i.ApplyNumberInput("sens", id, {TextInputEvent::Commit, "3", {}, {}}, e); }},
	    {"replace", [](Interaction &i, const NumberEditIdentity &id,
	                   std::string &e) { return i.ReplaceNumberSelection("sens", id, "2.5", e); }},
	    {"command", [](Interaction &i, const NumberEditIdentity &id, std::string &e) {
		     // Deletes the first character and leaves ".00". Editing accepts text that may not be
		     // a value yet; that is judged at commit.
		     return i.ApplyNumberOperation("sens", id, TextEditOperation{TextEditOperation::Splice, 0, 1, "", true}, e);
	     }}};
	for (const auto &[name, change] : changes) {
		SCOPED_TRACE(name);
		Fixture f;
		f.Begin("sens");
		const NumberEditIdentity old = f.Identity("sens");
		std::string error;
		ASSERT_TRUE(change(f.interaction, old, error)) << error;
		const NumberEditIdentity renewed = f.Identity("sens");
		EXPECT_EQ(renewed.field, old.field) << "the same edit";
		EXPECT_NE(renewed.edit, old.edit);
		// Taken after the accepted change, so the comparison covers only what the refused second
		// call does.
		const Observed before = Observed::Of(f.interaction);
		EXPECT_FALSE(change(f.interaction, old, error));
		EXPECT_EQ(error, STALE);
		EXPECT_TRUE(Observed::Of(f.interaction) == before) << "a refusal changes nothing";
		// The refusal must not use up the current identity, so that one still has to work.
		EXPECT_TRUE(f.interaction.SetNumberSelection("sens", renewed, 0, 0, error)) << error;
	}
}

// The bool given to UndoNumberEdit chooses the direction: false undoes, true redoes. Retype sends
// single characters, so "4.56" takes four steps and one undo gives "4.5".
TEST(NumberEditing, UndoTakesBackOneKeystrokeAndRedoBringsItBack) {
	Fixture f;
	f.Begin("sens");
	f.Retype("sens", "4.56");
	EXPECT_EQ(f.Text("sens"), "4.56");
	EXPECT_TRUE(f.interaction.Widget("sens")->number->canUndo);
	std::string error;
	ASSERT_TRUE(f.interaction.UndoNumberEdit("sens", f.Identity("sens"), false, error)) << error;
	EXPECT_EQ(f.Text("sens"), "4.5");
	EXPECT_TRUE(f.interaction.Widget("sens")->number->canRedo);
	ASSERT_TRUE(f.interaction.UndoNumberEdit("sens", f.Identity("sens"), true, error)) << error;
	EXPECT_EQ(f.Text("sens"), "4.56");
	// Nothing left to redo: the buffer's refusal passes through and nothing changes.
	const NumberEditIdentity identity = f.Identity("sens");
	EXPECT_FALSE(f.interaction.UndoNumberEdit("sens", identity, true, error));
	// The wording belongs to the text buffer, so the test asks only for some message.
	EXPECT_FALSE(error.empty());
	EXPECT_EQ(f.Identity("sens"), identity);
}

// Typing may leave any half-finished text in the field; the commit is where it has to be a
// complete value. A refused commit queues nothing. An accepted one queues a single action carrying
// the value and the identity it was made from. Empty text passes only for note, whose spec allows
// it.
TEST(NumberEditing, CommitProposesOnlyACompleteValue) {
	struct Case {
		const char *control;
		const char *text; // typed over the whole selection; empty deletes it
		bool accepted;
		std::optional<StateValue> value;
	};
	const std::vector<Case> cases = {
	    {"sens", "2.5", true, StateValue(2.5)},   {"sens", "-", false, {}},   {"sens", "1.2.3", false, {}},
	    {"sens", "11", false, {}},               {"sens", "", false, {}},    {"sens", "1e1", false, {}},
	    {"name", "Ranger", true, StateValue(std::string("Ranger"))},       {"name", "", false, {}},
	    {"note", "", true, StateValue(std::string())},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.control) + " \"" + c.text + "\"");
		Fixture f;
		f.Begin(c.control);
		std::string error;
		// An empty text is reached by deleting the whole range, not by a replacement. A field that
		// is already empty, such as note, skips this step, because a deletion of zero length is
		// refused as an invalid range.
		if (*c.text == '\0') {
			const uint64_t size = f.Text(c.control).size();
			if (size > 0) {
				ASSERT_TRUE(f.interaction.ApplyNumberOperation(
				    c.control, f.Identity(c.control), TextEditOperation{TextEditOperation::Splice, 0, size, "", true},
				    error))
				    << error;
			}
		} else {
			// Begin has selected the whole text, so this replaces all of it.
			ASSERT_TRUE(f.interaction.ReplaceNumberSelection(c.control, f.Identity(c.control), c.text, error)) << error;
		}
		// Drops whatever the setup queued, so the count below concerns the commit alone.
		f.Actions();
		// Read before the commit, since these are the numbers the action must carry as its token
		// and revision.
		const NumberEditIdentity identity = f.Identity(c.control);
		EXPECT_EQ(f.interaction.CommitNumberEdit(c.control, identity, error), c.accepted) << error;
		const std::vector<ControlAction> actions = f.Actions();
		if (!c.accepted) {
			EXPECT_EQ(error, INCOMPLETE);
			EXPECT_TRUE(actions.empty());
			continue;
		}
		ASSERT_EQ(actions.size(), 1u);
		EXPECT_EQ(actions[0].value, c.value);
		EXPECT_EQ(actions[0].editToken, identity.field);
		EXPECT_EQ(actions[0].editRevision, identity.edit);
		// Until the proposal settles the edit takes nothing more.
		EXPECT_FALSE(f.Type(c.control, "1", error));
		EXPECT_EQ(error, STALE);
	}
	// The draft codes of a number field's half-typed texts.
	Fixture f;
	const velmor::ui::Control &sens = f.interaction.items.at("sens").control;
	// The codes tell the failures apart where a commit gives one message: 1 for empty, 2 for a
	// lone sign that could still become a number, 3 for malformed text and 4 for a number outside
	// 0.1 to 10. A usable text such as "4" has status 0 in the draft summary.
	EXPECT_EQ(Interaction::ParseDraft(sens, "-"), 2);
	EXPECT_EQ(Interaction::ParseDraft(sens, ""), 1);
	EXPECT_EQ(Interaction::ParseDraft(sens, "1.2.3"), 3);
	EXPECT_EQ(Interaction::ParseDraft(sens, "11"), 4);
}

TEST(NumberEditing, ATextFieldStopsAtItsByteLimit) {
	Fixture f;
	f.Begin("name");
	f.Retype("name", "abcdefghijklmnop"); // replaces the selected "x", then 15 more
	EXPECT_EQ(f.Text("name"), "abcdefghijklmnop");
	const NumberEditIdentity identity = f.Identity("name");
	std::string error;
	// The field holds 16 bytes, so one more would make 17. The input is refused whole, with text
	// and identity left as they were.
	EXPECT_FALSE(f.Type("name", "q", error));
	EXPECT_EQ(error, "Replacement exceeds the field limit");
	EXPECT_EQ(f.Text("name"), "abcdefghijklmnop");
	EXPECT_EQ(f.Identity("name"), identity);
}

// A command states in its last member whether it changes anything, and that claim is checked
// against its effect. After Begin the text is "1.00" with 0 to 4 selected. Selecting 0 to 4 again
// changes nothing and must be flagged false; selecting 2 to 2 moves the caret and must be flagged
// true.
TEST(NumberEditing, CommandsAreCheckedAgainstWhatTheyDo) {
	struct Case {
		const char *name;
		TextEditOperation operation;
		bool accepted;
		const char *message;
		bool renews;
	};
	// A splice may only delete here: 3 to 4 turns "1.00" into "1.0", while 2 to 2 is refused for
	// removing nothing. The cast kind 7 checks that an unlisted operation is refused rather than
	// ignored.
	const std::vector<Case> cases = {
	    {"a select changing nothing", {TextEditOperation::Select, 0, 4, "", false}, true, "", false},
	    {"a select changing nothing, flagged", {TextEditOperation::Select, 0, 4, "", true}, false,
	     "Number command change flag does not match its operation", false},
	    {"a select moving the caret", {TextEditOperation::Select, 2, 2, "", true}, true, "", true},
	    {"a select moving the caret, unflagged", {TextEditOperation::Select, 2, 2, "", false}, false,
	     "Number command change flag does not match its operation", false},
	    {"an empty deletion", {TextEditOperation::Splice, 2, 2, "", true}, false,
	     "Number command has an invalid deletion range", false},
	    {"a deletion", {TextEditOperation::Splice, 3, 4, "", true}, true, "", true},
	    {"replacement text", {TextEditOperation::Splice, 0, 1, "9", true}, false,
	     "Number commands cannot insert replacement text", false},
	    {"an unknown kind", {static_cast<TextEditOperation::Kind>(7), 0, 1, "", true}, false,
	     "Unknown number command operation", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Fixture f;
		f.Begin("sens");
		const NumberEditIdentity identity = f.Identity("sens");
		const Observed before = Observed::Of(f.interaction);
		std::string error;
		EXPECT_EQ(f.interaction.ApplyNumberOperation("sens", identity, c.operation, error), c.accepted);
		EXPECT_EQ(error, c.message);
		// An accepted command that changes nothing keeps the identity, so acceptance and renewal
		// are checked separately.
		EXPECT_EQ(f.Identity("sens") != identity, c.renews);
		if (!c.accepted) {
			EXPECT_TRUE(Observed::Of(f.interaction) == before);
		}
	}
}

// A notice is attached to the edit without renewing its identity, and the next accepted keystroke
// sets it back to 0. The second half runs with a composition open, where the same kinds of call
// are refused until Back or further input ends it.
TEST(NumberEditing, ANoticeIsKeptUntilTheNextChange) {
	Fixture f;
	f.Begin("sens");
	const NumberEditIdentity identity = f.Identity("sens");
	std::string error;
	EXPECT_FALSE(f.interaction.SetNumberNotice("sens", identity, velmor::ui::NumberEditNotice{5}, error));
	EXPECT_EQ(error, "Number clipboard notice is invalid or composing");
	ASSERT_TRUE(f.interaction.SetNumberNotice("sens", identity, velmor::ui::NumberEditNotice{3}, error)) << error;
	EXPECT_EQ(f.interaction.Widget("sens")->number->notice, velmor::ui::NumberEditNotice{3});
	EXPECT_EQ(f.Identity("sens"), identity) << "a notice is no change of the text";
	f.Retype("sens", "2");
	EXPECT_EQ(f.interaction.Widget("sens")->number->notice, velmor::ui::NumberEditNotice{0});
	// A composition refuses notices, commands and commits; Back drops it before it leaves the edit.
	ASSERT_TRUE(f.interaction.ApplyNumberInput("sens", f.Identity("sens"),
	                                           TextInputEvent{TextInputEvent::Preedit, "5", 1, 0}, error))
	    << error;
	EXPECT_FALSE(f.interaction.SetNumberNotice("sens", f.Identity("sens"), velmor::ui::NumberEditNotice{1}, error));
	EXPECT_EQ(error, "Number clipboard notice is invalid or composing");
	// The caret stands at 1 after "2" was typed, so this selection would be a real change with a
	// correct flag; only the composition stands in its way.
	EXPECT_FALSE(f.interaction.ApplyNumberOperation(
	    "sens", f.Identity("sens"), TextEditOperation{TextEditOperation::Select, 0, 0, "", true}, error));
	EXPECT_EQ(error, "Number command is unavailable during composition");
	EXPECT_FALSE(f.interaction.CommitNumberEdit("sens", f.Identity("sens"), error));
	EXPECT_EQ(error, INCOMPLETE);
	// One Back is a press and a release. The first drops the composed "5" and keeps the edit with
	// its text "2"; the second ends the edit.
	f.interaction.Input(MenuInput::Back, true);
	f.interaction.Input(MenuInput::Back, false);
	// Must be asserted before the next lines, which dereference the number view without asking.
	ASSERT_TRUE(f.interaction.items.at("sens").numberEditor.has_value());
	EXPECT_FALSE(f.interaction.Widget("sens")->number->composition.has_value());
	EXPECT_EQ(f.Text("sens"), "2");
	f.interaction.Input(MenuInput::Back, true);
	f.interaction.Input(MenuInput::Back, false);
	EXPECT_FALSE(f.interaction.items.at("sens").numberEditor.has_value()) << "the second Back retires the edit";
}

// A given identity has to match the edit exactly, and one that is off by one leaves the draft
// alone. The default identity matches whatever edit the control has, but still fails for an
// unknown control or when no editor is left.
TEST(NumberEditing, CancelRetiresOnlyTheEditItNames) {
	Fixture f;
	f.Begin("sens");
	f.Retype("sens", "3");
	NumberEditIdentity wrong = f.Identity("sens");
	wrong.edit++;
	EXPECT_FALSE(f.interaction.CancelNumberEdit("sens", wrong));
	EXPECT_EQ(f.Text("sens"), "3");
	EXPECT_FALSE(f.interaction.CancelNumberEdit("nothing", NumberEditIdentity{}));
	const uint64_t epoch = f.interaction.draftEpoch;
	EXPECT_TRUE(f.interaction.CancelNumberEdit("sens", NumberEditIdentity{}));
	EXPECT_FALSE(f.interaction.items.at("sens").numberEditor.has_value());
	// Retiring an edit moves the epoch, so a draft barrier taken earlier no longer fits.
	EXPECT_NE(f.interaction.draftEpoch, epoch);
	EXPECT_FALSE(f.interaction.CancelNumberEdit("sens", NumberEditIdentity{})) << "no editor is left";
}

// Moving the focus away detaches a modified draft instead of ending it: it stays in the summary as
// modified but inactive, and its identity reads as the default. FocusNumberDraft makes it active
// again with its text, after which it can be committed as usual.
TEST(NumberEditing, ATypedDraftSurvivesAFocusMoveAndResumes) {
	Fixture f;
	f.Begin("sens");
	f.Retype("sens", "4");
	ASSERT_TRUE(f.interaction.Focus("go"));
	NumberDraftSummary summary;
	std::string error;
	ASSERT_TRUE(f.interaction.QueryNumberDrafts(summary, error)) << error;
	ASSERT_EQ(summary.stamps.size(), 1u);
	ASSERT_EQ(summary.statuses.size(), 1u);
	EXPECT_EQ(summary.statuses[0].control, "sens");
	EXPECT_TRUE(summary.statuses[0].modified);
	EXPECT_FALSE(summary.statuses[0].active);
	EXPECT_EQ(summary.statuses[0].status, 0);
	EXPECT_EQ(f.Identity("sens"), NumberEditIdentity{}) << "a detached draft takes no input";

	const NumberDraftBarrier barrier{summary.epoch, summary.stamps};
	// The name field has no draft to return to. This refusal leaves the barrier valid, since the
	// next call uses the same one.
	EXPECT_FALSE(f.interaction.FocusNumberDraft(barrier, "name", error));
	EXPECT_EQ(error, "Number control has no blocking local draft");
	ASSERT_TRUE(f.interaction.FocusNumberDraft(barrier, "sens", error)) << error;
	EXPECT_EQ(f.interaction.focused, "sens");
	EXPECT_EQ(f.Text("sens"), "4");
	EXPECT_TRUE(f.interaction.Widget("sens")->number->active);
	EXPECT_TRUE(f.interaction.CommitNumberEdit("sens", f.Identity("sens"), error)) << error;
	const std::vector<ControlAction> actions = f.Actions();
	ASSERT_FALSE(actions.empty());
	// Looks at the last action only, because the queue was not cleared and may hold earlier ones.
	EXPECT_EQ(actions.back().value, StateValue(4.0));
}

// A barrier holds the epoch and the stamps of one query and is accepted only while they still
// describe the drafts. Typing one letter into name is enough to refuse a discard or a focus, even
// though the focus asks for sens.
TEST(NumberEditing, AnyEditMakesTheBarrierStale) {
	Fixture f;
	f.Begin("sens");
	f.Retype("sens", "4");
	f.Begin("name");
	NumberDraftSummary summary;
	std::string error;
	ASSERT_TRUE(f.interaction.QueryNumberDrafts(summary, error)) << error;
	// Both editors are stamped, but only sens gets a status, as name was opened and not yet
	// changed.
	EXPECT_EQ(summary.stamps.size(), 2u);
	EXPECT_EQ(summary.statuses.size(), 1u) << "an untouched edit blocks nothing";
	const NumberDraftBarrier barrier{summary.epoch, summary.stamps};
	f.Retype("name", "z");
	const Observed before = Observed::Of(f.interaction);
	EXPECT_FALSE(f.interaction.DiscardNumberDrafts(barrier, error));
	EXPECT_EQ(error, "Number draft barrier is stale");
	EXPECT_FALSE(f.interaction.FocusNumberDraft(barrier, "sens", error));
	EXPECT_EQ(error, "Number draft barrier is stale");
	EXPECT_TRUE(Observed::Of(f.interaction) == before);

	ASSERT_TRUE(f.interaction.QueryNumberDrafts(summary, error)) << error;
	// With a barrier from a fresh query the same discard goes through and removes both editors.
	ASSERT_TRUE(f.interaction.DiscardNumberDrafts(NumberDraftBarrier{summary.epoch, summary.stamps}, error)) << error;
	EXPECT_FALSE(f.interaction.items.at("sens").numberEditor.has_value());
	EXPECT_FALSE(f.interaction.items.at("name").numberEditor.has_value());
	ASSERT_TRUE(f.interaction.QueryNumberDrafts(summary, error)) << error;
	EXPECT_NE(summary.epoch, barrier.epoch);
	EXPECT_TRUE(summary.stamps.empty());
}

// Tests both sides of the limit: 256 editors are still reported, 257 make the query fail with an
// error instead of giving a shortened list.
TEST(NumberEditing, MoreThanTheStampBudgetCannotReportDrafts) {
	for (const size_t editors : {size_t(256), size_t(257)}) {
		SCOPED_TRACE(editors);
		Fixture f(editors);
		// Every extra field gets an editor; the three others have none.
		f.Begin("n0");
		// A copy of a real editor is placed in the other fields, which fills the count without
		// moving the focus through hundreds of them. The loop starts at 1 because n0 already has
		// its own.
		const Interaction::NumberEditor editor = *f.interaction.items.at("n0").numberEditor;
		for (size_t i = 1; i < editors; i++) {
			f.interaction.items.at("n" + std::to_string(i)).numberEditor = editor;
		}
		NumberDraftSummary summary;
		std::string error;
		EXPECT_EQ(f.interaction.QueryNumberDrafts(summary, error), editors <= 256);
		if (editors > 256) {
			EXPECT_EQ(error, "Number draft barrier exceeds its identity or count budget");
		} else {
			EXPECT_EQ(summary.stamps.size(), editors);
		}
	}
}

// The outcome depends on what the readback shows when the acceptance arrives. If it already holds
// the proposed value, the edit takes it as its new base; if it still holds the old one, the edit
// goes into conflict and waits for a decision. A refused proposal keeps the text and reopens the
// field.
TEST(NumberEditing, AProposalSettlesIntoARebaseOrAConflict) {
	std::string error;
	{
		SCOPED_TRACE("the readback already shows the value");
		Fixture f;
		f.Begin("sens");
		ASSERT_TRUE(f.interaction.ReplaceNumberSelection("sens", f.Identity("sens"), "2.5", error)) << error;
		const NumberEditIdentity identity = f.Identity("sens");
		ASSERT_TRUE(f.interaction.CommitNumberEdit("sens", identity, error)) << error;
		// The serial names the proposal being answered, so it is read after the commit has made
		// one.
		const uint64_t serial = f.interaction.items.at("sens").proposalSerial;
		// The new readback goes in before the acknowledgement. In the other order, as in the next
		// block, the result is a conflict.
		f.readbacks["sens"] = Value(2.5);
		f.Read();
		ASSERT_TRUE(f.interaction.AcknowledgeProposal("sens", serial, true));
		const velmor::ui::NumberEditView number = *f.interaction.Widget("sens")->number;
		// The typed "2.5" is shown anew from the value with two decimals.
		EXPECT_EQ(number.text, "2.50");
		EXPECT_FALSE(number.conflict);
		EXPECT_TRUE(number.active);
		EXPECT_NE(number.identity, identity);
		EXPECT_TRUE(f.Type("sens", "3", error)) << error;
	}
	for (const bool keepLocal : {false, true}) {
		SCOPED_TRACE(keepLocal ? "accepted before the readback, keeping the text" : "accepted, taking the value");
		Fixture f;
		f.Begin("sens");
		ASSERT_TRUE(f.interaction.ReplaceNumberSelection("sens", f.Identity("sens"), "2.5", error)) << error;
		ASSERT_TRUE(f.interaction.CommitNumberEdit("sens", f.Identity("sens"), error)) << error;
		// The readback still says 1.0 here while 2.5 was accepted, and that difference is the
		// conflict.
		ASSERT_TRUE(f.interaction.AcknowledgeProposal("sens", f.interaction.items.at("sens").proposalSerial, true));
		EXPECT_TRUE(f.interaction.Widget("sens")->number->conflict);
		EXPECT_FALSE(f.Type("sens", "1", error));
		EXPECT_EQ(error, STALE);
		// A third value, neither the old 1.0 nor the proposed 2.5, shows which side the resolution
		// takes: "2.5" when the local text is kept, "7.00" otherwise.
		f.readbacks["sens"] = Value(7.0);
		f.Read();
		const NumberEditIdentity identity = f.Identity("sens");
		EXPECT_FALSE(f.interaction.ResolveNumberConflict("sens", NumberEditIdentity{identity.field, identity.edit + 1},
		                                                 keepLocal, error));
		EXPECT_EQ(error, "Numeric conflict identity is stale or unavailable");
		ASSERT_TRUE(f.interaction.ResolveNumberConflict("sens", identity, keepLocal, error)) << error;
		const velmor::ui::NumberEditView number = *f.interaction.Widget("sens")->number;
		EXPECT_FALSE(number.conflict);
		EXPECT_EQ(number.text, keepLocal ? "2.5" : "7.00");
		if (!keepLocal) {
			EXPECT_EQ(number.anchor, 0u);
			EXPECT_EQ(number.caret, 4u);
		}
		// Both choices take 7.0 as the new baseline, so the kept "2.5" differs from it and is
		// dirty, while "7.00" is not.
		EXPECT_TRUE(number.dirty == keepLocal) << "the baseline moved to the value";
		// The conflict is gone, so a second resolution is refused even with the current identity.
		EXPECT_FALSE(f.interaction.ResolveNumberConflict("sens", f.Identity("sens"), keepLocal, error));
	}
	{
		SCOPED_TRACE("refused");
		Fixture f;
		f.Begin("sens");
		ASSERT_TRUE(f.interaction.ReplaceNumberSelection("sens", f.Identity("sens"), "2.5", error)) << error;
		ASSERT_TRUE(f.interaction.CommitNumberEdit("sens", f.Identity("sens"), error)) << error;
		ASSERT_TRUE(f.interaction.AcknowledgeProposal("sens", f.interaction.items.at("sens").proposalSerial, false));
		// The refused value is remembered on the widget, while the text stays for correction.
		EXPECT_EQ(f.interaction.Widget("sens")->rejected, StateValue(2.5));
		EXPECT_EQ(f.Text("sens"), "2.5");
		EXPECT_TRUE(f.Type("sens", "1", error)) << error << ": a refused value can be edited again";
	}
}

// A commit that has not been taken from the queue yet is withdrawn when the focus leaves: neither
// the action nor the proposal remains. The text is still there as a detached draft.
TEST(NumberEditing, AFocusMoveDropsTheQueuedCommit) {
	Fixture f;
	f.Begin("sens");
	std::string error;
	ASSERT_TRUE(f.interaction.ReplaceNumberSelection("sens", f.Identity("sens"), "3", error)) << error;
	ASSERT_TRUE(f.interaction.CommitNumberEdit("sens", f.Identity("sens"), error)) << error;
	ASSERT_TRUE(f.interaction.Focus("go"));
	for (const ControlAction &action : f.Actions()) {
		EXPECT_NE(action.control, "sens");
	}
	EXPECT_FALSE(f.interaction.items.at("sens").proposed.has_value());
	EXPECT_EQ(f.Text("sens"), "3") << "the draft keeps its text";
}

namespace {

// Escapes only the quote and the backslash. That is enough for the plain printable texts written
// here; a control character would break the JSON.
std::string Quoted(const std::string &text) {
	std::string out = "\"";
	for (char c : text) {
		if (c == '"' || c == '\\') {
			out += '\\';
		}
		out += c;
	}
	return out + "\"";
}

std::string ValueJson(const StateValue &value) {
	if (const double *number = std::get_if<double>(&value)) {
		char text[64];
		// Seventeen significant digits bring back the same double when read again. 2.5 is written
		// as "2.5" and 4.0 as "4", and the buffer is ample for the longest such number.
		std::snprintf(text, sizeof(text), "%.17g", *number);
		return text;
	}
	// Any value that is not a double must be a string; std::get throws for another alternative.
	return Quoted(std::get<std::string>(value));
}

// One random sequence of calls on the sensitivity and name fields, each written as the JSON the
// reference model replays: the call, then what the interaction answered.
std::string RandomSequence(std::mt19937 &rng) {
	Fixture f;
	// Earlier identities by control, used to make calls with one that has gone out of date.
	std::map<std::string, std::vector<NumberEditIdentity>> seen;
	// The barrier of the last recorded query. Later calls may have made it stale, which the draft
	// calls below make use of.
	std::optional<NumberDraftBarrier> barrier;
	std::ostringstream out;
	out << "[";
	// Returns 0 to n - 1, so n must not be 0. The plain remainder gives the same choices with any
	// standard library, which the standard distributions do not promise. An added or removed draw
	// shifts all that follow it.
	const auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
	const int calls = 10 + static_cast<int>(pick(30));
	for (int i = 0; i < calls; i++) {
		// Listing the two fields twice gives them four calls in five; the button gets the fifth.
		static const char *const CONTROLS[] = {"sens", "name", "sens", "name", "go"};
		const std::string c = CONTROLS[pick(5)];
		const NumberEditIdentity current = f.Identity(c);
		NumberEditIdentity identity = current;
		std::string kind = "current";
		// Rolls 0 to 14 use the newest recorded identity that differs from the current one, or the
		// default if there is none. Rolls 15 to 24 use the default identity, also written as
		// stale. The rest, three in four, use the current one.
		const size_t roll = pick(100);
		if (roll < 15) {
			kind = "stale";
			identity = NumberEditIdentity{};
			for (auto at = seen[c].rbegin(); at != seen[c].rend(); ++at) {
				if (!(*at == current)) {
					identity = *at;
					break;
				}
			}
		} else if (roll < 25) {
			kind = "stale";
			identity = NumberEditIdentity{};
		}
		// Only real identities are kept. The same one may be stored repeatedly, which is why the
		// search above skips those equal to the current one.
		if (current.field != 0) {
			seen[c].push_back(current);
		}
		std::string error;
		bool ok = true;
		// Collected apart from the output because the name of the operation is known only after
		// the switch, yet is written ahead of these members.
		std::ostringstream call;
		call << "\"c\":" << Quoted(c) << ",\"kind\":" << Quoted(kind);
		std::string op;
		// The number of labels sets the weight: typing has three chances in thirteen, begin and
		// commit two each. The value 12 has no label of its own and reaches the default branch.
		switch (pick(13)) {
			case 0:
				op = "focus";
				ok = f.interaction.Focus(c);
				break;
			case 1:
			case 2:
				op = "begin";
				ok = f.interaction.BeginNumberEdit(c, error);
				break;
			case 3:
			case 4:
			case 5: {
				op = "type";
				static const char *const NUMBER_TEXTS[] = {"1", "2", ".", "5", "-", "0", "2.5", "12"};
				static const char *const NAME_TEXTS[] = {"a", "b", "zz", "abcdefgh"};
				const std::string text = c == "name" ? NAME_TEXTS[pick(4)] : NUMBER_TEXTS[pick(8)];
				call << ",\"input\":" << Quoted(text);
				ok = f.interaction.ApplyNumberInput(c, identity, TextInputEvent{TextInputEvent::Commit, text, {}, {}},
				                                    error);
				break;
			}
			case 6: {
				op = "select";
				const std::string text = f.Text(c);
				// The marker for no edit counts as length 0, so both picks give 0 and the call is
				// still made and recorded.
				const uint64_t size = text == "<none>" ? 0 : text.size();
				const uint64_t a = pick(size + 1);
				const uint64_t b = pick(size + 1);
				call << ",\"a\":" << a << ",\"b\":" << b;
				// The two ends are not sorted, so backward selections are tried as well.
				ok = f.interaction.SetNumberSelection(c, identity, a, b, error);
				break;
			}
			case 7:
			case 8:
				op = "commit";
				ok = f.interaction.CommitNumberEdit(c, identity, error);
				break;
			case 9: {
				op = "ack";
				const bool accepted = pick(4) != 0;
				call << ",\"accepted\":" << (accepted ? "true" : "false");
				// Answers all the queued actions with one verdict, including those of other
				// controls, and not just the control picked for this call.
				for (const ControlAction &action : f.Actions()) {
					f.interaction.AcknowledgeProposal(action.control, action.serial, accepted);
				}
				break;
			}
			case 10: {
				// The button has no readback to write, so its turn becomes a draft query by
				// falling through to the next case.
				if (c == "go") {
					op = "query";
				} else {
					op = "write";
					const auto widget = f.interaction.Widget(c);
					StateValue value = c == "sens" ? StateValue(pick(2) ? 2.5 : 4.0)
					                               : StateValue(std::string(pick(2) ? "x" : "ab"));
					// When a proposal is waiting, two writes in three show its own value, so that
					// settling without a conflict also comes up often. The draw is made only if
					// there is a proposal.
					if (widget.has_value() && widget->proposed.has_value() && pick(3) != 0) {
						value = *widget->proposed;
					}
					call << ",\"value\":" << ValueJson(value);
					f.readbacks[c] = Value(value);
					f.Read();
					break;
				}
				[[fallthrough]];
			}
			case 11: {
				// A call that fell through already has its operation set and goes on to the query,
				// as does the button when it lands here directly.
				if (op.empty() && c != "go") {
					op = "resolve";
					const bool keep = pick(2) != 0;
					call << ",\"keep\":" << (keep ? "true" : "false");
					ok = f.interaction.ResolveNumberConflict(c, identity, keep, error);
					break;
				}
				op = "query";
				NumberDraftSummary summary;
				EXPECT_TRUE(f.interaction.QueryNumberDrafts(summary, error)) << error;
				barrier = NumberDraftBarrier{summary.epoch, summary.stamps};
				call << ",\"drafts\":[";
				// Each status becomes an array in fixed order: control, status code, modified,
				// conflict, proposed, active. The reference model reads by this order, so both
				// sides have to change together.
				for (size_t d = 0; d < summary.statuses.size(); d++) {
					const auto &status = summary.statuses[d];
					call << (d ? "," : "") << "[" << Quoted(status.control) << "," << status.status << ","
					     << (status.modified ? "true" : "false") << "," << (status.conflict ? "true" : "false")
					     << "," << (status.proposed ? "true" : "false") << "," << (status.active ? "true" : "false")
					     << "]";
				}
				call << "]";
				break;
			}
			default: {
				const bool fresh = pick(2) != 0;
				// Before the first query there is no barrier to reuse, so the default one is sent.
				NumberDraftBarrier used = barrier.value_or(NumberDraftBarrier{});
				if (fresh) {
					NumberDraftSummary summary;
					EXPECT_TRUE(f.interaction.QueryNumberDrafts(summary, error)) << error;
					// A fresh barrier is used for this call only; the recorded one stays as it
					// was.
					used = NumberDraftBarrier{summary.epoch, summary.stamps};
				}
				call << ",\"fresh\":" << (fresh ? "true" : "false");
				// Focusing a draft makes no sense for the button, so it gets a discard; a field
				// gets one in a quarter of the cases.
				if (c == "go" || pick(4) == 0) {
					op = "discard";
					ok = f.interaction.DiscardNumberDrafts(used, error);
				} else {
					op = "focusdraft";
					ok = f.interaction.FocusNumberDraft(used, c, error);
				}
				break;
			}
		}
		const auto widget = f.interaction.Widget(c);
		const bool hasEdit = widget.has_value() && widget->number.has_value();
		// The answer is read after the call: renewed tells whether the identity differs from the
		// one before it, which includes an edit that began or went away. Text is null without a
		// number view, so it cannot be mistaken for an empty text.
		out << (i ? "," : "") << "{\"op\":" << Quoted(op) << "," << call.str() << ",\"ok\":" << (ok ? "true" : "false")
		    << ",\"err\":" << Quoted(error) << ",\"renewed\":" << (f.Identity(c) == current ? "false" : "true")
		    << ",\"active\":" << (hasEdit && widget->number->active ? "true" : "false")
		    << ",\"text\":" << (hasEdit ? Quoted(widget->number->text) : "null") << "}";
	}
	// The line break ends the record, giving one array per line and sequence.
	out << "]\n";
	return out.str();
}

} // namespace

// Records the calls and answers of 3000 sequences and has a Python model replay them and compare.
// The fixed seed repeats the same sequences on the next run, so a disagreement can be reproduced.
TEST(NumberEditing, RandomSequencesAgreeWithTheReferenceModel) {
	std::mt19937 rng(335);
	std::string record;
	for (int i = 0; i < 3000; i++) {
		record += RandomSequence(rng);
	}
	ScopedTempDir dir("number-edit-reference");
	const std::string path = dir.Write("calls.jsonl", record);
	const CommandResult run = RunPythonFile(
	    std::string(velmorTest::fixturesDir) + "/ui/retained/number_edit_reference.py", {path});
	EXPECT_EQ(run.status, 0) << run.out;
	// Checked besides the exit status, so a script that ends early without comparing everything
	// still fails. The count repeats the loop bound above and has to change with it.
	EXPECT_NE(run.out.find("3000 of 3000 sequences agree"), std::string::npos) << run.out;
	std::printf("%s", run.out.c_str());
}

} // namespace VELMOR_FILE_SCOPE
