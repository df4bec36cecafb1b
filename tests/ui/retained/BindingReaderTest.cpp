// The bindings reader, one document per row: a page of a box with margins, a width, a colour and a
// transform, a text, an image and a button, and a bindings section changed one thing at a time. Each
// refusal is the one diagnostic at its pointer; each read keeps the records it made.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/RetainedWidgetPage.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using retainedWidgetPage::Parse;
using retainedWidgetPage::Write;
using velmor::ui::Binding;
using velmor::ui::Diagnostic;
using velmor::ui::Document;

// Each node serves certain rows. The timeline slide owns the opacity of box, thin authors just one
// margin side, and go is the one node with a control. The button's state timelines move its child
// go.c, which leaves the width of go free to be bound.
const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "bindings",
  "state": {"n": {"type": "number", "initial": 2}, "s": {"type": "string", "initial": "#str_a"},
            "on": {"type": "boolean", "initial": true}},
  "timelines": [{"id": "slide", "durationMs": 100, "tracks": [{"node": "box", "property": "opacity",
    "keys": [{"atMs": 0, "value": {"type": "number", "value": 0}}, {"atMs": 100, "value": {"type": "number", "value": 1}}]}]},
    {"id": "go.default", "durationMs": 100, "tracks": [{"node": "go.c", "property": "margin-top", "keys": [{"atMs": 0, "value": {"type": "length", "value": 0, "unit": "dp"}}, {"atMs": 100, "value": {"type": "length", "value": 2, "unit": "dp"}}]}]},
    {"id": "go.hover", "durationMs": 100, "tracks": [{"node": "go.c", "property": "margin-top", "keys": [{"atMs": 0, "value": {"type": "length", "value": 0, "unit": "dp"}}, {"atMs": 100, "value": {"type": "length", "value": 2, "unit": "dp"}}]}]},
    {"id": "go.focus", "durationMs": 100, "tracks": [{"node": "go.c", "property": "margin-top", "keys": [{"atMs": 0, "value": {"type": "length", "value": 0, "unit": "dp"}}, {"atMs": 100, "value": {"type": "length", "value": 2, "unit": "dp"}}]}]},
    {"id": "go.pressed", "durationMs": 100, "tracks": [{"node": "go.c", "property": "margin-top", "keys": [{"atMs": 0, "value": {"type": "length", "value": 0, "unit": "dp"}}, {"atMs": 100, "value": {"type": "length", "value": 2, "unit": "dp"}}]}]},
    {"id": "go.disabled", "durationMs": 100, "tracks": [{"node": "go.c", "property": "margin-top", "keys": [{"atMs": 0, "value": {"type": "length", "value": 0, "unit": "dp"}}, {"atMs": 100, "value": {"type": "length", "value": 2, "unit": "dp"}}]}]}],
  "root": {"id": "r", "type": "group", "children": [
    {"id": "box", "type": "group", "properties": {
      "margin": {"type": "length", "value": 4, "unit": "dp"}, "width": {"type": "length", "value": 10, "unit": "dp"},
      "opacity": {"type": "number", "value": 1}, "background-color": {"type": "color", "value": [1, 0, 0, 1]},
      "transform": {"type": "transform", "value": [0, 0, 1, 1, 0], "unit": "dp"}}},
    {"id": "thin", "type": "group", "properties": {"margin-top": {"type": "length", "value": 1, "unit": "dp"}}},
    {"id": "label", "type": "text", "properties": {"text": {"type": "text", "value": "#str_x"}}},
    {"id": "pic", "type": "image", "properties": {"image": {"type": "image", "value": "guis/assets/white.tga"}}},
    {"id": "go", "type": "group", "properties": {"width": {"type": "length", "value": 10, "unit": "dp"}},
     "control": {"role": "button", "action": "go", "label": "#str_go", "states": {"default": "go.default",
       "hover": "go.hover", "focus": "go.focus", "pressed": "go.pressed", "disabled": "go.disabled"}},
     "children": [{"id": "go.c", "type": "group", "properties": {"margin-top": {"type": "length", "value": 0, "unit": "dp"}}}]}]},
  "actions": {"go": {"operation": "go", "arguments": {}}}})";

// Builds a binding with the four fields the good rows need; a row that wants a malformed one adds
// to the result afterwards.
Json::Value Bind(const char *id, const char *node, const char *property, const Json::Value &value) {
	Json::Value binding;
	binding["id"] = id;
	binding["node"] = node;
	binding["property"] = property;
	binding["value"] = value;
	return binding;
}

// An expression that reads one state value, such as {"state": "n"}.
Json::Value State(const char *id) {
	Json::Value read;
	read["state"] = id;
	return read;
}

// Builds an operator node. The arguments come by value so that they can be moved into the array,
// and plain numbers and strings in the braces convert to JSON values by themselves.
Json::Value Op(const char *op, std::vector<Json::Value> args) {
	Json::Value node;
	node["op"] = op;
	// Set before the loop so that args is an array even when no argument is given.
	node["args"] = Json::arrayValue;
	for (Json::Value &arg : args) {
		node["args"].append(std::move(arg));
	}
	return node;
}

// Wraps one expression per component, as colours and transforms need; a target with a single
// component takes its expression bare.
Json::Value Components(std::vector<Json::Value> values) {
	Json::Value array = Json::arrayValue;
	for (Json::Value &value : values) {
		array.append(std::move(value));
	}
	return array;
}

// One case: a change to the bindings section and the outcome it must have.
struct Row {
	const char *name;
	// Gets the section itself, by reference, so a row may append to it or replace it with another
	// kind of value.
	std::function<void(Json::Value &bindings)> add;
	std::string path; // empty: the page reads
	// RunRows chooses by this field: empty means the page must load, and path is then not looked
	// at.
	std::string message;
	// Looks at the records of a page that loaded. The default lets a row leave it out when loading
	// is all that matters.
	std::function<void(const std::vector<Binding> &)> check = nullptr;
};

// Loads the page once per row and compares either the records or the diagnostic. A failed ASSERT
// leaves the function, so the rows after it do not run.
void RunRows(const std::vector<Row> &rows) {
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		// Parsed afresh for each row, so no row sees the bindings of an earlier one.
		Json::Value doc = Parse(PAGE);
		doc["bindings"] = Json::arrayValue;
		row.add(doc["bindings"]);
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool read = document.Load(Write(doc), diagnostics);
		if (row.message.empty()) {
			ASSERT_TRUE(read) << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
			if (row.check) {
				row.check(document.Model().bindings);
			}
			continue;
		}
		EXPECT_FALSE(read);
		// Exactly one diagnostic is wanted, and the check also guards the indexing below it.
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].path, row.path);
		EXPECT_EQ(diagnostics[0].message, row.message);
	}
}

TEST(BindingReader, TheSectionAndItsIds) {
	const auto widths = [](Json::ArrayIndex count) {
		// The count is captured by value because the returned function is stored in a row and
		// called later, after widths has returned.
		return [count](Json::Value &bindings) {
			// Distinct IDs over one owner would fail the owner check first; the count is checked first.
			for (Json::ArrayIndex i = 0; i < count; i++) {
				// IDs run b0, b1 and so on while the target stays the width of box. At 8193
				// entries the limit must answer before the owner check sees the second one.
				bindings.append(Bind(("b" + std::to_string(i)).c_str(), "box", "width", Op("*", {State("n"), 1.0})));
			}
		};
	};
	RunRows({
	    {"none", [](Json::Value &) {}, "", "", [](const std::vector<Binding> &b) { EXPECT_TRUE(b.empty()); }},
	    {"8193 bindings", widths(8193), "/bindings", "Expected at most 8192 bindings"},
	    {"an object", [](Json::Value &b) { b = Json::objectValue; }, "/bindings", "Expected at most 8192 bindings"},
	    {"an unknown key",
	     [](Json::Value &b) {
		     // The binding is complete without the extra field, so the unknown key is the only
		     // thing to refuse.
		     b.append(Bind("w", "box", "width", State("n")));
		     b[0]["unit"] = "dp";
	     },
	     "/bindings/0/unit", "Unknown field; extension data belongs in 'extensions'"},
	    {"ids in order", [](Json::Value &b) { b.append(Bind("bad id", "no such", "width", State("n"))); },
	     "/bindings/0/id", "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')"},
	    {"a duplicate id",
	     [](Json::Value &b) {
		     b.append(Bind("w", "box", "width", State("n")));
		     // The second binding targets another node, so the ID is the only clash. The pointer
		     // names the whole binding and not its id field.
		     b.append(Bind("w", "go", "width", State("n")));
	     },
	     "/bindings/1", "Duplicate binding ID"},
	    {"an unknown node", [](Json::Value &b) { b.append(Bind("w", "nobody", "width", State("n"))); },
	     "/bindings/0/node", "Unknown binding target"},
	});
}

// The other side of the limit: 8192 is accepted where 8193 is refused.
TEST(BindingReader, EightThousandOneHundredNinetyTwoBindingsLoad) {
	Json::Value doc = Parse(PAGE);
	// The reference stays good while bindings are added, because members of a JSON object do not
	// move when another key is inserted.
	Json::Value &root = doc["root"]["children"];
	for (int i = 0; i < 8192; i++) {
		Json::Value node;
		node["id"] = "n" + std::to_string(i);
		node["type"] = "group";
		// A bound property needs an authored base value, so every node gets a width of its own.
		// Separate nodes are needed too, since two bindings may not own one property.
		node["properties"]["width"]["type"] = "length";
		node["properties"]["width"]["value"] = 1;
		node["properties"]["width"]["unit"] = "dp";
		root.append(node);
		doc["bindings"].append(Bind(("b" + std::to_string(i)).c_str(), ("n" + std::to_string(i)).c_str(), "width",
		                            State("n")));
	}
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Write(doc), diagnostics)) << diagnostics[0].path << ": " << diagnostics[0].message;
	EXPECT_EQ(document.Model().bindings.size(), 8192u);
}

TEST(BindingReader, TargetsOwnersAndShapes) {
	// The expression shared by the rows. Each Bind copies it, so a row cannot change it for the
	// next.
	const Json::Value n = State("n");
	RunRows({
	    {"a shorthand makes one record per side",
	     [&](Json::Value &b) { b.append(Bind("m", "box", "margin", Op("*", {n, 2.0}))); }, "", "",
	     [](const std::vector<Binding> &b) {
		     // A shorthand binding is stored as four records that share one ID and node, so the
		     // record count can exceed the number of bindings written.
		     ASSERT_EQ(b.size(), 4u);
		     // The records come clockwise from the top, the order CSS uses for its sides.
		     const char *sides[] = {"margin-top", "margin-right", "margin-bottom", "margin-left"};
		     for (size_t i = 0; i < 4; i++) {
			     EXPECT_EQ(b[i].id, "m");
			     EXPECT_EQ(b[i].node, "box");
			     EXPECT_EQ(b[i].property, sides[i]);
			     // The base comes from the page, where margin is authored as 4dp; the shorthand's
			     // unit is carried to each side.
			     EXPECT_EQ(b[i].base.unit, "dp");
			     EXPECT_EQ(b[i].expressions.size(), 1u);
		     }
	     }},
	    {"a side the shorthand owns",
	     [&](Json::Value &b) {
		     b.append(Bind("m", "box", "margin", n));
		     // The first binding already claimed margin-top through its shorthand, so the clash
		     // shows although the two property names differ.
		     b.append(Bind("t", "box", "margin-top", n));
	     },
	     "/bindings/1", "Multiple bindings own the same effective property"},
	    {"a shorthand with one side authored", [&](Json::Value &b) { b.append(Bind("m", "thin", "margin", n)); },
	     "/bindings/0", "Bound properties require explicit base values"},
	    {"a property without a base", [&](Json::Value &b) { b.append(Bind("h", "box", "height", n)); },
	     "/bindings/0", "Bound properties require explicit base values"},
	    {"a property a timeline owns", [&](Json::Value &b) { b.append(Bind("o", "box", "opacity", n)); },
	     "/bindings/0",
	     "A binding and timeline cannot own the same property; use separate presentation/content nodes"},
	    {"a colour of one expression", [&](Json::Value &b) { b.append(Bind("c", "box", "background-color", n)); },
	     "/bindings/0/value", "Binding component count does not match its target"},
	    {"a colour with a string component",
	     [&](Json::Value &b) {
		     // The components at 0 and 1 are numbers, so the pointer ends in 2, the index of the
		     // string.
		     b.append(Bind("c", "box", "background-color", Components({n, 0.5, "x", 1.0})));
	     },
	     "/bindings/0/value/2", "Expression type does not match its target"},
	    {"a colour and a transform",
	     [&](Json::Value &b) {
		     // A colour takes four expressions, with constants and computed ones mixed freely.
		     // With n at its initial 2 the red component is 2 / 4 = 0.5.
		     b.append(Bind("c", "box", "background-color", Components({Op("/", {n, 4.0}), 0.5, 0.25, 1.0})));
		     // A transform takes five expressions and keeps the unit of its base, which the check
		     // reads back as dp.
		     b.append(Bind("t", "box", "transform", Components({n, 0.0, 1.0, 1.0, Op("*", {n, 10.0})})));
	     },
	     "", "",
	     [](const std::vector<Binding> &b) {
		     ASSERT_EQ(b.size(), 2u);
		     EXPECT_EQ(b[0].expressions.size(), 4u);
		     EXPECT_EQ(b[1].expressions.size(), 5u);
		     EXPECT_EQ(b[1].base.unit, "dp");
	     }},
	    {"a length bound to a string", [&](Json::Value &b) { b.append(Bind("w", "box", "width", "wide")); },
	     "/bindings/0/value", "Expression type does not match its target"},
	    {"a presentation read",
	     [&](Json::Value &b) {
		     Json::Value read;
		     // The target and its base are in order, so the refusal comes from the kind of
		     // reference alone.
		     read["presentation"] = "x";
		     b.append(Bind("w", "box", "width", read));
	     },
	     "/bindings/0/value", "Presentation references are allowed only in actions and events"},
	});
}

TEST(BindingReader, EnabledTextAndImageTargets) {
	// Makes a row function that binds the label's text. The value is copied into the function,
	// which runs after the argument has gone.
	const auto text = [](const Json::Value &value) {
		return [value](Json::Value &b) { b.append(Bind("t", "label", "text", value)); };
	};
	const char *const LOCALIZED = "Literal display text must use localization keys";
	// The decimals field sits beside op and args, so it is added after Op has built the node.
	Json::Value numberText = Op("numberText", {State("n")});
	numberText["decimals"] = 2;
	// Text is judged at every outcome a choice can have: one plain branch in a select is enough
	// for refusal, while keys and state reads pass. Image paths are judged as literals too.
	RunRows({
	    {"enabled on a control", [](Json::Value &b) { b.append(Bind("e", "go", "enabled", State("on"))); }, "", "",
	     [](const std::vector<Binding> &b) {
		     ASSERT_EQ(b.size(), 1u);
		     EXPECT_EQ(b[0].property, "enabled");
		     // The page authors no enabled value on go, so the record carries a default Value
		     // where other bindings carry their authored base.
		     EXPECT_EQ(b[0].base, velmor::ui::Value());
	     }},
	    {"enabled without a control", [](Json::Value &b) { b.append(Bind("e", "box", "enabled", State("on"))); },
	     "/bindings/0", "Enabled binding requires a semantic control"},
	    {"enabled bound to a number", [](Json::Value &b) { b.append(Bind("e", "go", "enabled", State("n"))); },
	     "/bindings/0/value", "Expression type does not match its target"},
	    {"plain text", text("hello"), "/bindings/0/value", LOCALIZED},
	    {"a choice with plain text", text(Op("select", {State("on"), "hello", "#str_b"})), "/bindings/0/value",
	     LOCALIZED},
	    {"a choice of keys", text(Op("select", {State("on"), "#str_a", State("s")})), "", ""},
	    {"empty text", text(""), "", ""},
	    {"a key", text("#str_a"), "", ""},
	    {"a state", text(State("s")), "", ""},
	    {"number text", text(numberText), "", ""},
	    {"an image of a sum",
	     [](Json::Value &b) { b.append(Bind("i", "pic", "image", Op("+", {1.0, 2.0}))); }, "/bindings/0/value",
	     "Expression type does not match its target"},
	    {"an image path that climbs",
	     [](Json::Value &b) { b.append(Bind("i", "pic", "image", "guis/../x.tga")); }, "/bindings/0/value",
	     "Literal image sources must be relative VFS image paths"},
	    {"an image path", [](Json::Value &b) { b.append(Bind("i", "pic", "image", "guis/assets/black.tga")); }, "",
	     ""},
	});
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
