// The "presentationVariables" section: its limit, the types and initial values, the derived
// expressions checked once against the initial state, what the model keeps, and the aliases that
// name variables.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::PresentationType;

// Wraps a variables section in an otherwise valid document. The text is pasted in unescaped, so a
// caller can pass any JSON there, such as "[]" or "7", and the aliases member is left out
// altogether when its text is empty. The fixed state matters to the derived expressions: "level"
// starts at 2 and "on" at true, so level * 1e12 comes to 2e12 and level > 0 comes to true.
std::string Page(const std::string &variables, const std::string &aliases = "") {
	return R"({"format": "retained-ui", "version": 1, "id": "test.variables",
	  "state": {"level": {"type": "number", "initial": 2}, "on": {"type": "boolean", "initial": true}},
	  "root": {"id": "page", "type": "group"}, "presentationVariables": )" +
	       variables + (aliases.empty() ? "" : ", \"aliases\": " + aliases) + "}";
}

// Builds an object of count distinct number variables. Many(2) gives "v0" and "v1", and Many(0)
// gives "{}". Names must differ, otherwise the section would hold fewer entries than asked for and
// the limit cases would test nothing.
std::string Many(size_t count) {
	std::string variables = "{";
	for (size_t i = 0; i < count; i++) {
		// The separator goes before every entry but the first, so no trailing comma breaks the
		// JSON.
		variables += (i == 0 ? "\"v" : ", \"v") + std::to_string(i) + "\": {\"type\": \"number\", \"initial\": 0}";
	}
	return variables + "}";
}

// Each row loads one whole document. A refused row must give exactly one diagnostic, whose path is
// a JSON Pointer, which is why the name a/b appears as a~1b. Pairs of rows fix a limit from both
// sides: 4096 variables load and 4097 do not, 1e12 loads and 1e13 does not.
TEST(PresentationVariablesTest, VariablesAreReadOrRefusedAtTheirPointer) {
	// The same text is expected when the section is not an object at all, as the array and number
	// rows show, so it stands for a wrong kind as well as a wrong count.
	const char *const COUNT = "Expected at most 4096 presentation variables";
	const struct {
		const char *name;
		std::string text;
		std::string path; // empty: accepted
		// Empty in a refused row means that only the path is checked, as for the presentation read
		// and the undeclared state.
		std::string message;
	} cases[] = {
	    {"no section", R"({"format": "retained-ui", "version": 1, "id": "t", "root": {"id": "page", "type": "group"}})",
	     "", ""},
	    {"4096 variables", Page(Many(4096)), "", ""},
	    {"4097 variables", Page(Many(4097)), "/presentationVariables", COUNT},
	    {"an array", Page("[]"), "/presentationVariables", COUNT},
	    {"a number", Page("7"), "/presentationVariables", COUNT},
	    {"a name with a slash", Page(R"({"a/b": {"type": "number", "initial": 0}})"), "/presentationVariables/a~1b",
	     "Invalid presentation variable ID"},
	    {"an unknown member", Page(R"({"v": {"type": "number", "initial": 0, "zz": 1}})"),
	     "/presentationVariables/v/zz", "Unknown field; extension data belongs in 'extensions'"},
	    {"Vector2", Page(R"({"v": {"type": "Vector2", "initial": [0, 0]}})"), "/presentationVariables/v/type",
	     "Unknown presentation variable type"},
	    {"a number as type", Page(R"({"v": {"type": 2, "initial": 0}})"), "/presentationVariables/v/type",
	     "Expected a presentation variable type"},
	    {"no type", Page(R"({"v": {"initial": 0}})"), "/presentationVariables/v/type",
	     "Expected a presentation variable type"},
	    {"vector3 of two", Page(R"({"v": {"type": "vector3", "initial": [1, 2]}})"), "/presentationVariables/v/initial",
	     "Presentation vector initial value has the wrong component count"},
	    {"vector3 with 1e13", Page(R"({"v": {"type": "vector3", "initial": [1, 2, 1e13]}})"),
	     "/presentationVariables/v/initial/2", "Number outside supported range [-1e+12, 1e+12]"},
	    {"number 1e12", Page(R"({"v": {"type": "number", "initial": 1e12}})"), "", ""},
	    {"no initial number", Page(R"({"v": {"type": "number"}})"), "/presentationVariables/v/initial",
	     "Expected a number"},
	    {"boolean 1", Page(R"({"v": {"type": "boolean", "initial": 1}})"), "/presentationVariables/v/initial",
	     "Expected a presentation boolean"},
	    {"string 1", Page(R"({"v": {"type": "string", "initial": 1}})"), "/presentationVariables/v/initial",
	     "Expected a presentation string"},
	    {"a string past the state limit", Page(R"({"v": {"type": "string", "initial": ")" + std::string(70000, 'x') +
	                                            R"("}})"),
	     "/presentationVariables/v/initial", "Invalid presentation initial value"},
	    {"vector2 of three expressions", Page(R"({"v": {"type": "vector2", "initial": [0, 0], "value": [1, 2, 3]}})"),
	     "/presentationVariables/v/value", "Presentation vector expression has the wrong component count"},
	    {"a number from a boolean", Page(R"({"v": {"type": "number", "initial": 0, "value": {"state": "on"}}})"),
	     "/presentationVariables/v/value", "Expression type does not match its presentation variable"},
	    {"a vector component from a boolean",
	     Page(R"({"v": {"type": "vector2", "initial": [0, 0], "value": [1, {"state": "on"}]}})"),
	     "/presentationVariables/v/value/1", "Expression type does not match its presentation variable"},
	    // The evaluator bounds every result to the state range, the same as a presentation value's,
	    // so a result out of range fails with the evaluator's message before the assembled value is
	    // checked.
	    {"2e12 at load",
	     Page(R"({"v": {"type": "number", "initial": 0, "value": {"op": "*", "args": [{"state": "level"}, 1e12]}}})"),
	     "/presentationVariables/v/value", "Expression result violates its compiled type or supported value range"},
	    {"a presentation read", Page(R"({"v": {"type": "number", "initial": 0, "value": {"presentation": "a::b"}}})"),
	     "/presentationVariables/v/value", ""},
	    {"an undeclared state", Page(R"({"v": {"type": "number", "initial": 0, "value": {"state": "nope"}}})"),
	     "/presentationVariables/v/value", ""},
	    {"derived values", Page(R"({"shown": {"type": "boolean", "initial": false, "value": {"op": ">", "args": [{"state": "level"}, 0]}},
	      "box": {"type": "vector2", "initial": [0, 0], "value": [1, {"state": "level"}]}})"),
	     "", ""},
	    {"a variable alias", Page(R"({"glow": {"type": "vector4", "initial": [1, 0.8, 0.2, 1]}})",
	                              R"({"menu::highlight": {"variable": "glow"}})"),
	     "", ""},
	    {"an alias of an undeclared variable", Page(R"({"glow": {"type": "number", "initial": 0}})",
	                                                R"({"menu::highlight": {"variable": "Glow"}})"),
	     "/aliases/menu::highlight/variable", "Unknown presentation variable target"},
	    {"GUI::volume", Page("{}", R"({"GUI::volume": {"variable": "v"}})"), "/aliases/GUI::volume",
	     "The gui:: application-state namespace is not a presentation alias"},
	    {"Panel::Show and panel::show",
	     Page(R"({"v": {"type": "number", "initial": 0}})",
	          R"({"Panel::Show": {"variable": "v"}, "panel::show": {"variable": "v"}})"),
	     "/aliases/panel::show", "Presentation aliases collide after case folding"},
	};
	// The document and the diagnostics are declared inside the loop, so nothing one row leaves
	// behind can reach the next.
	for (const auto &c : cases) {
		// The rows share the same assertions, so the trace is what tells which one failed.
		SCOPED_TRACE(c.name);
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool loaded = document.Load(c.text, diagnostics);
		// The expected path doubles as the expected outcome: an empty one means that Load must
		// succeed.
		EXPECT_EQ(loaded, c.path.empty());
		if (c.path.empty()) {
			continue;
		}
		// This has to be fatal because the next lines read the first diagnostic. A failure here
		// ends the whole test, so the rows after it do not run.
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].path, c.path);
		if (!c.message.empty()) {
			EXPECT_EQ(diagnostics[0].message, c.message);
		}
	}
}

// Derived expressions and initial values are stored side by side. Loading evaluates the
// expressions to check them, but their results must not overwrite what the document wrote.
TEST(PresentationVariablesTest, TheModelKeepsTheAuthoredInitialValues) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	// "shown" derives true from the initial state, but its stored initial stays the authored false.
	ASSERT_TRUE(document.Load(Page(R"({"shown": {"type": "boolean", "initial": false, "value": {"op": ">", "args": [{"state": "level"}, 0]}},
	  "Label": {"type": "string", "initial": " a b "}, "glow": {"type": "vector4", "initial": [1, 0.8, 0.2, 1]},
	  "box": {"type": "vector2", "initial": [3, 4], "value": [1, {"state": "level"}]}})"),
	                          diagnostics))
	    << diagnostics[0].path << ": " << diagnostics[0].message;
	// This is a reference into the document's own model, so document has to outlive it.
	const auto &variables = document.Model().presentationVariables;
	ASSERT_EQ(variables.size(), 4u);
	const auto &shown = variables.at("shown");
	EXPECT_EQ(shown.initial.type, PresentationType::Boolean);
	// A boolean is held as a number in the first component, with false as 0. With level at 2 the
	// expression gives true, so a 1 here would mean that the derived result had replaced the
	// authored value.
	EXPECT_EQ(shown.initial.components[0], 0.0);
	// A scalar variable holds a single expression.
	EXPECT_EQ(shown.value.size(), 1u);
	// The outer spaces must survive, since string values are not trimmed.
	EXPECT_EQ(variables.at("Label").initial.text, " a b ");
	// A variable without a "value" member has an empty expression list, which tells it from a
	// derived one.
	EXPECT_TRUE(variables.at("Label").value.empty());
	const auto &glow = variables.at("glow").initial;
	EXPECT_EQ(glow.type, PresentationType::Vector4);
	// The comparison is exact on purpose: the parsed 0.8 must be the same double as the literal.
	EXPECT_EQ(glow.components[1], 0.8);
	EXPECT_EQ(glow.components[3], 1.0);
	const auto &box = variables.at("box");
	// The authored 3 is expected here, although the first expression of "box" gives 1.
	EXPECT_EQ(box.initial.components[0], 3.0);
	// A vector2 uses two components, and the ones past its size stay 0.
	EXPECT_EQ(box.initial.components[2], 0.0);
	// A vector holds one expression per component, here the constant 1 and the read of "level".
	EXPECT_EQ(box.value.size(), 2u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
