// A state made for a document and brought back from saved values and presentation: every refusal
// leaves the state the very one it was, and saved transient writes come back until the next change.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::DocumentModel;
using velmor::ui::PresentationCell;
using velmor::ui::PresentationPropertyOverride;
using velmor::ui::PropertyKey;
using velmor::ui::State;
using velmor::ui::StatePresentationSnapshot;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using velmor::ui::Value;
using velmor::ui::ValueType;

// "n"'s width is 100 / "z"; "v" is derived as 2 * "a", "w" is not; "cv" comes from a console variable.
const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "restore",
  "state": {"a": {"type": "number", "initial": 1}, "z": {"type": "number", "initial": 4},
            "cv": {"type": "number", "initial": 0, "cvar": "ui_testLevel"}},
  "presentationVariables": {"v": {"type": "number", "initial": 0, "value": {"op": "*", "args": [2, {"state": "a"}]}},
                            "w": {"type": "number", "initial": 0}},
  "root": {"id": "r", "type": "group", "children": [
    {"id": "n", "type": "group", "properties": {"width": {"type": "length", "value": 10, "unit": "dp"},
      "height": {"type": "length", "value": 10, "unit": "dp"}}}]},
  "bindings": [{"id": "b", "node": "n", "property": "width", "value": {"op": "/", "args": [100, {"state": "z"}]}}]})";

// A parsed page with a state reset to it. Each test row builds its own, so no row sees what an
// earlier one changed. The checks are EXPECTs because GoogleTest's ASSERT macros return from the
// function and cannot be used in a constructor.
struct Loaded {
	Document document;
	State state;

	explicit Loaded(const std::string &text = PAGE) {
		std::vector<Diagnostic> diagnostics;
		// The message is built when the check fails, and a failure without diagnostics must not
		// index an empty vector.
		EXPECT_TRUE(document.Load(text, diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		std::string error;
		// The state takes the document's shared model and not a copy, so both refer to one
		// instance.
		EXPECT_TRUE(state.Reset(document.SharedModel(), error)) << error;
	}
};

// A length uses the first component alone; the unit matters as much as the number, since an
// override in another unit is refused.
Value Dp(double x) {
	Value value;
	value.kind = ValueType::Length;
	value.components[0] = x;
	value.unit = "dp";
	return value;
}

double Width(const State &state) {
	// at() throws when the property is missing, so a lost width fails the test instead of reading
	// as 0.
	return state.properties.Read().at(PropertyKey("n", "width")).components[0];
}

double Cell(const State &state, const char *name) {
	return state.presentation.Read().cells.at(name).value.components[0];
}

// A failed call leaves every holder and table the very instance it was.
void ExpectUntouched(const State &now, const State &before, const std::string &name) {
	// These compare pointers, not contents: a call that failed and then rebuilt equal tables would
	// still be caught.
	EXPECT_TRUE(now.model == before.model) << name;
	EXPECT_TRUE(now.bindings == before.bindings) << name;
	EXPECT_TRUE(now.controls == before.controls) << name;
	// Shares asks whether two holders point at one map. For enabled and readbacks it is enough
	// that both are null or both are not.
	for (const bool same : {now.values.Shares(before.values), now.properties.Shares(before.properties),
	                        now.presentation.Shares(before.presentation), now.enabled.Null() == before.enabled.Null(),
	                        now.readbacks.Null() == before.readbacks.Null()}) {
		EXPECT_TRUE(same) << name;
	}
	EXPECT_EQ(now.revision, before.revision) << name;
	EXPECT_EQ(now.pendingFullEvaluation, before.pendingFullEvaluation) << name;
	EXPECT_EQ(now.allPropertiesChanged, before.allPropertiesChanged) << name;
	EXPECT_EQ(now.changedProperties, before.changedProperties) << name;
}

// A snapshot that fits the page at its initial values: "v" is 2 * 1 = 2 and "w" is 0. The refusal
// rows each spoil one thing in it.
StatePresentationSnapshot Saved() {
	StatePresentationSnapshot snapshot;
	snapshot.cells["v"].value.components[0] = 2.0;
	snapshot.cells["w"].value.components[0] = 0.0;
	return snapshot;
}

TEST(StateReset, EmptyAndFailingDocuments) {
	State state;
	std::string error;
	// A model with nothing declared is still a valid document: the state comes out empty, but at
	// revision 1 like any other reset.
	ASSERT_TRUE(state.Reset(DocumentModel(), error)) << error;
	EXPECT_EQ(state.revision, 1u);
	EXPECT_TRUE(state.values.Read().empty() && state.properties.Read().empty() && state.readbacks.Read().empty());
	EXPECT_TRUE(state.presentation.Read().cells.empty());
	EXPECT_FALSE(state.pendingFullEvaluation);
	EXPECT_TRUE(state.allPropertiesChanged);

	Loaded page;
	// The last argument says whether the values come from sources. "a" is the application's own,
	// so it is false here and the write raises the revision from 1 to 2.
	ASSERT_TRUE(page.state.Set({{"a", 3.0}}, error, false)) << error;
	EXPECT_EQ(page.state.revision, 2u);
	// A copy of the model is reset to its initial values, whatever the revision was.
	State copy = page.state;
	// Passing the model by value makes the state hold an instance of its own, which is why the
	// model pointers differ below.
	ASSERT_TRUE(copy.Reset(*page.document.SharedModel(), error)) << error;
	EXPECT_EQ(copy.revision, 1u);
	EXPECT_FALSE(copy.model == page.state.model);
	EXPECT_EQ(copy.values.Read().at("a"), StateValue(1.0));
	// "v" follows "a" back to its initial 1: 2 * 1 = 2, where the copied state had 2 * 3 = 6.
	EXPECT_EQ(Cell(copy, "v"), 2.0);

	// A document dividing by an initial 0 is refused and the previous one stays.
	DocumentModel zero = *page.document.SharedModel();
	// The width binding divides 100 by "z", so the reset fails while it evaluates the bindings and
	// not while it reads the model.
	zero.state["z"].initial = 0.0;
	// A copy shares its maps with the original, so any write to page.state afterwards shows up as
	// a holder that is no longer shared.
	const State before = page.state;
	EXPECT_FALSE(page.state.Reset(zero, error));
	EXPECT_EQ(error, "Binding 'b' (n.width): Division or remainder by zero");
	ExpectUntouched(page.state, before, "reset");
}

TEST(StateRestore, RefusalsChangeNothing) {
	// One refused restore: the application's values, the values owned by sources, and a change to
	// an otherwise fitting snapshot. The two maps are kept apart because a state in the wrong one
	// is refused.
	struct Row {
		const char *name;
		StateValues application;
		StateValues hosted;
		std::function<void(StatePresentationSnapshot &)> edit; // null: no snapshot
		std::string error;
	};
	// Both maps fit the page. "cv" belongs with the sources because it is declared with a console
	// variable.
	const StateValues app = {{"a", 1.0}, {"z", 4.0}};
	const StateValues host = {{"cv", 0.0}};
	// Changes nothing but is not null, so the row that uses it passes the fitting snapshot along.
	const auto keep = [](StatePresentationSnapshot &) {};
	const std::vector<Row> rows = {
	    {"an application state in the source map", {{"a", 1.0}}, {{"z", 4.0}, {"cv", 0.0}}, nullptr,
	     "Missing or invalid restored state 'z'"},
	    {"a source state in the application map", {{"a", 1.0}, {"z", 4.0}, {"cv", 0.0}}, {}, nullptr,
	     "Missing or invalid restored state 'cv'"},
	    {"a state of another type", {{"a", true}, {"z", 4.0}}, host, nullptr, "Missing or invalid restored state 'a'"},
	    {"a number out of range", {{"a", 2e12}, {"z", 4.0}}, host, nullptr, "Missing or invalid restored state 'a'"},
	    {"an extra application ID", {{"a", 1.0}, {"z", 4.0}, {"x", 1.0}}, host, nullptr,
	     "Unexpected or wrong-owner restored state"},
	    {"an extra source ID", app, {{"cv", 0.0}, {"x", 1.0}}, nullptr, "Unexpected or wrong-owner restored state"},
	    {"an ID in both maps", app, {{"cv", 0.0}, {"a", 1.0}}, nullptr, "Unexpected or wrong-owner restored state"},
	    {"values a binding divides by 0", {{"a", 1.0}, {"z", 0.0}}, host, keep,
	     "Binding 'b' (n.width): Division or remainder by zero"},
	    {"a variable left out", app, host, [](StatePresentationSnapshot &s) { s.cells.erase("w"); },
	     "Incomplete restored presentation variables"},
	    {"a variable too many", app, host, [](StatePresentationSnapshot &s) { s.cells["x"]; },
	     "Incomplete restored presentation variables"},
	    {"an undeclared variable in place of one", app, host,
	     [](StatePresentationSnapshot &s) {
		     // Swapping "w" for "x" keeps the count at two, so the refusal has to come from the
		     // name and not from the number of variables.
		     s.cells.erase("w");
		     s.cells["x"];
	     },
	     "Invalid restored presentation variable 'x'"},
	    {"a transient non-derived variable", app, host, [](StatePresentationSnapshot &s) { s.cells["w"].transient = true; },
	     "Invalid restored presentation variable 'w'"},
	    {"a transient pinned variable", app, host,
	     [](StatePresentationSnapshot &s) {
		     // The two flags exclude each other: a transient value gives way to the next
		     // evaluation, and a pinned one holds against it.
		     s.cells["v"].transient = true;
		     s.cells["v"].overrideExpression = true;
	     },
	     "Invalid restored presentation variable 'v'"},
	    {"a variable of another type", app, host,
	     [](StatePresentationSnapshot &s) { s.cells["v"].value.type = velmor::ui::PresentationType::Boolean; },
	     "Invalid restored presentation variable 'v'"},
	    {"an override of an unbound property", app, host,
	     [](StatePresentationSnapshot &s) { s.overrides[PropertyKey("n", "height")].value = Dp(3.0); },
	     "Invalid bound presentation property 'n.height'"},
	    {"an override of another unit", app, host,
	     [](StatePresentationSnapshot &s) {
		     // The number is fine and the property is bound; the unit alone differs from the
		     // declared dp.
		     Value percent = Dp(3.0);
		     percent.unit = "%";
		     s.overrides[PropertyKey("n", "width")].value = percent;
	     },
	     "Invalid bound presentation property 'n.width'"},
	};
	for (const Row &row : rows) {
		Loaded page;
		std::string error;
		// A change first, so the revision and holders are not those of a fresh reset.
		ASSERT_TRUE(page.state.Set({{"a", 5.0}}, error, false)) << error;
		const State before = page.state;
		StatePresentationSnapshot snapshot = Saved();
		if (row.edit) {
			row.edit(snapshot);
		}
		// Without an edit the snapshot is not passed at all, which is another request than passing
		// an unchanged one.
		EXPECT_FALSE(page.state.Restore(row.application, row.hosted, error, row.edit ? &snapshot : nullptr))
		    << row.name;
		EXPECT_EQ(error, row.error) << row.name;
		ExpectUntouched(page.state, before, row.name);
	}
}

TEST(StateRestore, SavedWritesComeBackUntilTheNextChange) {
	Loaded page;
	State &state = page.state;
	std::string error;
	velmor::ui::PresentationValue five;
	five.components[0] = 5.0;
	// Moves "w" off its initial value, so that the restore below has something to put back.
	ASSERT_TRUE(state.WritePresentationVariable("w", five, true, error)) << error;
	ASSERT_TRUE(state.Set({{"a", 3.0}}, error, false)) << error;
	// Restore counts on from the current revision, unlike Reset, so the checks below are relative
	// to this one.
	const uint64_t revision = state.revision;

	// Without a snapshot every variable starts again: "w" at its initial value, "v" recomputed.
	ASSERT_TRUE(state.Restore({{"a", 4.0}, {"z", 5.0}}, {{"cv", 0.0}}, error, nullptr)) << error;
	EXPECT_EQ(state.revision, revision + 1);
	EXPECT_EQ(Cell(state, "w"), 0.0);
	EXPECT_EQ(Cell(state, "v"), 8.0);
	EXPECT_EQ(Width(state), 20.0);
	EXPECT_FALSE(state.pendingFullEvaluation);
	EXPECT_TRUE(state.allPropertiesChanged);

	// A transient override and a transient derived cell keep their saved values and ask for a full
	// evaluation; a pinned override holds past it.
	StatePresentationSnapshot snapshot = Saved();
	// The last flag marks the cell transient. 5 is on purpose not what the expression gives, which
	// would be 2 * 1 = 2, so a value recomputed too early would show.
	snapshot.cells["v"] = PresentationCell{five, false, true};
	snapshot.cells["w"] = PresentationCell{five, true, false};
	// The false flag leaves the override unpinned. It hides the binding's 100 / 4 = 25 until the
	// next change.
	snapshot.overrides[PropertyKey("n", "width")] = PresentationPropertyOverride{Dp(7.0), false};
	ASSERT_TRUE(state.Restore({{"a", 1.0}, {"z", 4.0}}, {{"cv", 0.0}}, error, &snapshot)) << error;
	EXPECT_EQ(state.revision, revision + 2);
	EXPECT_EQ(Width(state), 7.0);
	EXPECT_EQ(Cell(state, "v"), 5.0);
	EXPECT_TRUE(state.presentation.Read().cells.at("v").transient);
	EXPECT_EQ(Cell(state, "w"), 5.0);
	EXPECT_EQ(state.presentation.Read().overrides.size(), 1u);
	EXPECT_TRUE(state.pendingFullEvaluation);

	// Even a Set without values runs the full evaluation that is pending: the width returns to 25
	// and "v" to 2, while "w" keeps 5 because no expression computes it.
	ASSERT_TRUE(state.Set({}, error, false)) << error;
	EXPECT_EQ(Width(state), 25.0);
	EXPECT_EQ(Cell(state, "v"), 2.0);
	EXPECT_FALSE(state.presentation.Read().cells.at("v").transient);
	EXPECT_EQ(Cell(state, "w"), 5.0);
	EXPECT_TRUE(state.presentation.Read().overrides.empty());
	EXPECT_FALSE(state.pendingFullEvaluation);

	// A pinned override survives the evaluation of its binding.
	snapshot = Saved();
	snapshot.overrides[PropertyKey("n", "width")] = PresentationPropertyOverride{Dp(9.0), true};
	ASSERT_TRUE(state.Restore({{"a", 1.0}, {"z", 4.0}}, {{"cv", 0.0}}, error, &snapshot)) << error;
	// A pinned override waits for no evaluation, so nothing is pending after this restore.
	EXPECT_FALSE(state.pendingFullEvaluation);
	// The binding would now give 100 / 2 = 50; the pinned 9 stays.
	ASSERT_TRUE(state.Set({{"z", 2.0}}, error, false)) << error;
	EXPECT_EQ(Width(state), 9.0);

	// Reset puts the revision back to 1.
	ASSERT_TRUE(state.Reset(page.document.SharedModel(), error)) << error;
	EXPECT_EQ(state.revision, 1u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
