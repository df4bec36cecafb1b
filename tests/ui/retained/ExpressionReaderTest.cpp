// The expression reader: each row one expression as an action argument of a small page, read to its
// type or refused with one diagnostic at its pointer.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::Expression;

// The same message serves both limits, the nesting depth and the number of nodes; the pointer
// tells where the limit was crossed.
const char *const BUDGET = "Expression node/depth budget exceeded";
// Where Page puts the argument named x. Expected pointers are built by appending to it, as in
// "/args/1" for the second operand.
const char *const ARG = "/actions/go/arguments/x";

// States n (number), b (boolean) and s (string); aliases "fade" (a number) and "tint" (four numbers);
// the action "go" takes the given arguments object, and an event "e" runs the given steps.
std::string Page(const std::string &arguments, const std::string &steps = "[]") {
	// Both parameters are pasted in as raw JSON, so they must be well formed: arguments is an
	// object and steps an array. A value of {"x": 1} ends up at /actions/go/arguments/x.
	return R"({"format": "retained-ui", "version": 1, "id": "test.expressions",
	  "state": {"n": {"type": "number", "initial": 1}, "b": {"type": "boolean", "initial": false},
	            "s": {"type": "string", "initial": ""}},
	  "root": {"id": "page", "type": "group", "children": [
	    {"id": "panel", "type": "group", "properties": {"opacity": {"type": "number", "value": 0.5}}},
	    {"id": "title", "type": "text", "properties": {"color": {"type": "color", "value": [1, 0, 0, 1]}}}]},
	  "aliases": {"fade": {"node": "panel", "property": "opacity"}, "tint": {"node": "title", "property": "color"}},
	  "actions": {"go": {"operation": "go", "arguments": )" +
	       arguments + R"(}}, "events": {"e": )" + steps + "}}";
}

// args is the inside of the array, its items already separated by commas. more follows the closing
// bracket, so it must bring its own leading comma, as in , "decimals": 6.
std::string Op(const std::string &op, const std::string &args, const std::string &more = "") {
	return R"({"op": ")" + op + R"(", "args": [)" + args + "]" + more + "}";
}

// A chain of "abs" operations levels deep above a literal: levels + 1 nodes, the leaf at depth levels.
std::string Chain(unsigned levels) {
	std::string text = "1";
	for (unsigned i = 0; i < levels; i++) {
		text = Op("abs", text);
	}
	return text;
}

// A full binary "+" tree of 2^levels - 1 nodes.
std::string Tree(unsigned levels) {
	// The half is built once and pasted twice, so the recursion makes one call per level while the
	// text doubles. Tree(3) has 1 + 2 * 3 = 7 nodes.
	if (levels <= 1) {
		return "1";
	}
	const std::string half = Tree(levels - 1);
	return R"({"op":"+","args":[)" + half + "," + half + "]}";
}

// Pointer to the leaf of Chain(levels). Chain(33) puts its literal one level too deep, so the
// fault is reported 33 "/args/0" steps below the argument, not at the root of the expression.
std::string ChainPath(unsigned levels) {
	std::string path = ARG;
	for (unsigned i = 0; i < levels; i++) {
		path += "/args/0";
	}
	return path;
}

TEST(ExpressionReaderTest, ExpressionsReadToTheirTypeOrFailAtTheirPointer) {
	// That is 2^17 - 1 nodes at only 17 levels, so the depth limit stays out of the way. Adding y
	// makes 131072, which is accepted, and z is one more and is refused. The count therefore runs
	// across the arguments of an action and does not start again for each one.
	const std::string big = Tree(17); // 131071 nodes
	// Rows that should read as a number leave out type and decimals and rely on the zero defaults.
	// For a refused row the path shows which part is at fault: a wrong count of operands points at
	// "/args", a bad decimals field at "/decimals", but a type conflict between operands points at
	// the operation itself.
	const struct {
		const char *name;
		std::string arguments;
		std::string path; // empty: read, x of the given type
		std::string message;
		uint64_t type = 0;
		uint32_t decimals = 0;
	} cases[] = {
	    {"1e12", R"({"x": 1e12})", "", ""},
	    {"1.5e12", R"({"x": 1.5e12})", ARG, "Number outside supported range [-1e+12, 1e+12]"},
	    {"33 levels", R"({"x": )" + Chain(32) + "}", "", ""},
	    {"34 levels", R"({"x": )" + Chain(33) + "}", ChainPath(33), BUDGET},
	    {"131072 nodes", R"({"x": )" + big + R"(, "y": 2})", "", ""},
	    {"131073 nodes", R"({"x": )" + big + R"(, "y": 2, "z": 3})", "/actions/go/arguments/z", BUDGET},
	    {"no args", R"({"x": {"op": "+"}})", std::string(ARG) + "/args", "Incorrect expression arity"},
	    {"three args to +", R"({"x": )" + Op("+", "1, 2, 3") + "}", std::string(ARG) + "/args",
	     "Incorrect expression arity"},
	    {"numberText", R"({"x": )" + Op("numberText", "1") + "}", "", "", 2, 0},
	    {"numberText 6", R"({"x": )" + Op("numberText", "1", R"(, "decimals": 6)") + "}", "", "", 2, 6},
	    {"numberText 7", R"({"x": )" + Op("numberText", "1", R"(, "decimals": 7)") + "}",
	     std::string(ARG) + "/decimals", "Number text supports 0..6 decimal places"},
	    {"decimals on +", R"({"x": )" + Op("+", "1, 2", R"(, "decimals": 1)") + "}", std::string(ARG) + "/decimals",
	     "Number text supports 0..6 decimal places"},
	    {"select of strings", R"({"x": )" + Op("select", R"(true, "a", {"state": "s"})") + "}", "", "", 2},
	    {"select of a number and a string", R"({"x": )" + Op("select", R"(true, 1, "a")") + "}", ARG,
	     "Select requires a boolean condition and matching branches"},
	    {"select on a number", R"({"x": )" + Op("select", R"(1, 1, 2)") + "}", ARG,
	     "Select requires a boolean condition and matching branches"},
	    {"== of booleans", R"({"x": )" + Op("==", R"({"state": "b"}, true)") + "}", "", "", 1},
	    {"== of a number and a boolean", R"({"x": )" + Op("==", "1, true") + "}", ARG,
	     "Equality operands must have the same type"},
	    {"< of strings", R"({"x": )" + Op("<", R"("a", "b")") + "}", ARG, "Operation requires numeric operands"},
	    {"&& of a number", R"({"x": )" + Op("&&", "true, 1") + "}", ARG, "Logical operators require boolean operands"},
	    {"unknown op", R"({"x": )" + Op("concat", "1") + "}", std::string(ARG) + "/op", "Unknown expression operation"},
	    {"op not a string", R"({"x": {"op": 1, "args": []}})", std::string(ARG) + "/op",
	     "Expected an expression operation"},
	    {"an array", R"({"x": [1]})", ARG, "Expected an object"},
	    {"vector4 component 3", R"({"x": {"presentation": "tint", "component": 3}})", "", ""},
	    {"vector4 component 4", R"({"x": {"presentation": "tint", "component": 4}})", std::string(ARG) + "/component",
	     "Vector presentation reads require an in-range component index"},
	    {"vector4 component -1", R"({"x": {"presentation": "tint", "component": -1}})",
	     std::string(ARG) + "/component", "Vector presentation reads require an in-range component index"},
	    {"vector4 component 1.5", R"({"x": {"presentation": "tint", "component": 1.5}})",
	     std::string(ARG) + "/component", "Vector presentation reads require an in-range component index"},
	    {"vector4 no component", R"({"x": {"presentation": "tint"}})", std::string(ARG) + "/component",
	     "Vector presentation reads require an in-range component index"},
	    {"scalar alias", R"({"x": {"presentation": "fade"}})", "", ""},
	    {"scalar alias with a component", R"({"x": {"presentation": "fade", "component": 0}})",
	     std::string(ARG) + "/component", "Scalar presentation reads cannot select a component"},
	    {"unknown alias", R"({"x": {"presentation": "nope"}})", std::string(ARG) + "/presentation",
	     "Unknown or unsupported presentation alias"},
	    {"alias not a string", R"({"x": {"presentation": 1}})", std::string(ARG) + "/presentation",
	     "Expected a presentation alias name"},
	    {"state and op", R"({"x": {"state": "n", "op": "+"}})", std::string(ARG) + "/op",
	     "Unknown field; extension data belongs in 'extensions'"},
	    {"unknown state", R"({"x": {"state": "q"}})", ARG, "Unknown state reference 'q'"},
	    {"state not an id", R"({"x": {"state": "a b"}})", std::string(ARG) + "/state",
	     "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')"},
	    {"input outside a typed action", R"({"x": {"input": "value"}})", ARG,
	     "Invocation input requires a typed action declaration and input 'value'"},
	    // The operand's fault first, then the parent's type fault, then its decimals.
	    {"operand before type", R"({"x": )" + Op("+", R"("a", {"state": "q"})") + "}", std::string(ARG) + "/args/1",
	     "Unknown state reference 'q'"},
	    {"type before decimals", R"({"x": )" + Op("numberText", R"("a")", R"(, "decimals": 9)") + "}", ARG,
	     "Operation requires numeric operands"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool loaded = document.Load(Page(c.arguments), diagnostics);
		// An empty path marks a row that must load. Its type and decimals are then read from the
		// loaded model, so the test covers what the reader stored and not just that it accepted
		// the text.
		if (c.path.empty()) {
			ASSERT_TRUE(loaded) << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
			const Expression &x = document.Model().actions.at("go").arguments.at("x");
			EXPECT_EQ(x.type, c.type);
			EXPECT_EQ(x.decimals, c.decimals);
			continue;
		}
		EXPECT_FALSE(loaded);
		// Exactly one diagnostic is expected, so reading stops at the first fault and a parent
		// adds nothing after its operand failed. The check is fatal because the next lines index
		// the first entry.
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].path, c.path);
		EXPECT_EQ(diagnostics[0].message, c.message);
	}
}

TEST(ExpressionReaderTest, PresentationReadsAreForActionsAndEventsOnly) {
	const std::string read = R"({"presentation": "tint", "component": 3})";
	Document document;
	std::vector<Diagnostic> diagnostics;
	// The read sits in a setState step of the event "e", while the action gets an empty arguments
	// object, so success here depends on events alone. Component 3 is the last of the four numbers
	// of "tint".
	ASSERT_TRUE(document.Load(Page("{}", R"([{"op": "setState", "values": {"n": )" + read + "}}]"), diagnostics))
	    << diagnostics[0].message;
	const Expression &written = document.Model().events.at("e").steps.at(0).values.at("n");
	EXPECT_EQ(written.presentation, "tint");
	EXPECT_EQ(written.component, 3);
}

// Positions outside actions and events, and typed action inputs, as their readers will call it.
TEST(ExpressionReaderTest, PresentationAndInputFollowTheCallersContext) {
	// These rows call the validator directly, since the caller's context is what varies. An empty
	// inputType stands for a place with no typed input, and 2 for an input declared as a string.
	// The row with "presentation": 1 shows that the context is checked before the name: where
	// aliases are allowed, the same text fails with a message about the name instead.
	const struct {
		const char *text;
		bool presentationAllowed;
		std::optional<uint64_t> inputType;
		std::string path; // empty: read
		std::string message;
	} cases[] = {
	    {R"({"presentation": "tint"})", false, std::nullopt, "/x", "Presentation references are allowed only in actions and events"},
	    {R"({"op": "!", "args": [{"presentation": 1}]})", false, std::nullopt, "/x/args/0",
	     "Presentation references are allowed only in actions and events"},
	    {R"({"input": "value"})", true, 2, "", ""},
	    {R"({"input": "other"})", true, 2, "/x", "Invocation input requires a typed action declaration and input 'value'"},
	    {R"({"input": "value", "state": "n"})", true, 2, "/x/state", "Unknown field; extension data belongs in 'extensions'"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		// The validator keeps a reference to its text.
		const std::string text = c.text;
		Json::Value value;
		std::vector<Diagnostic> diagnostics;
		// Parsing must succeed for each row, as the faults under test lie in the meaning of the
		// expression and not in its JSON.
		ASSERT_TRUE(velmor::ui::detail::ParseDocumentSource(text, value, diagnostics));
		velmor::ui::DocumentModel model;
		velmor::ui::detail::Validator validator(text, diagnostics, model);
		try {
			const Expression read = validator.ReadExpression(value, "/x", 0, c.presentationAllowed, c.inputType);
			// Reached only when nothing was thrown, so a row that should have been refused fails
			// here by its non-empty path. The two checks after it suit the one row that is
			// expected to read, whose node takes its type from the caller's inputType.
			EXPECT_TRUE(c.path.empty());
			EXPECT_TRUE(read.input);
			EXPECT_EQ(read.type, *c.inputType);
		} catch (const velmor::ui::ValidationError &) {
			// A refusal arrives as an exception, with its details in diagnostics. If the row that
			// should read lands here instead, its empty path and message do not match the
			// diagnostic, so the test still fails.
			ASSERT_EQ(diagnostics.size(), 1u);
			EXPECT_EQ(diagnostics[0].path, c.path);
			EXPECT_EQ(diagnostics[0].message, c.message);
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
