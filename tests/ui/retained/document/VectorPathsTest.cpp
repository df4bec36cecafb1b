// Paths and paints of vector nodes, masks and symbols: each rule with its pointer, what the model
// keeps, and the budget on the commands that symbols expand into.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::PaintType;
using velmor::ui::PathOp;

// Points at the single path that Icon builds; the expected pointers of the first table are
// suffixes of it.
const char *const P = "/root/children/0/paths/0";
// The fixed id "m" means that using this fragment twice in one path triggers the duplicate command
// rule.
const char *const MOVE = R"({"id": "m", "op": "move", "points": [[0, 0]]})";
const char *const RED = R"({"type": "color", "value": [1, 0, 0, 1]})";

// The extra text is spliced in directly after the tokens object, so it must be empty or begin with
// a comma. The node text may hold several nodes separated by commas. Two tokens of different types
// are declared so that a paint can name one of the right type and one of the wrong type.
std::string Document_(const std::string &extra, const std::string &node) {
	return R"({"format": "retained-ui", "version": 1, "id": "test.paths", "tokens": {
	  "gap": {"type": "length", "value": 4, "unit": "dp"}, "accent": {"type": "color", "value": [0, 0, 1, 1]}})" +
	       extra + R"(, "root": {"id": "page", "type": "group", "children": [)" + node + "]}}";
}

// The argument goes inside the paths array as it stands, so it may hold two path objects, as the
// duplicate path id case does.
std::string Icon(const std::string &path) {
	return Document_("", R"({"id": "icon", "type": "vector", "paths": [)" + path + "]}");
}

// Further members follow the commands and bring their own leading comma, for example the text
// returned by Gradient or Stroke.
std::string Path(const std::string &commands, const std::string &more = "") {
	return R"({"id": "p", "commands": )" + commands + more + "}";
}

// Builds a path that breaks no rule but the count limit: it opens with a move, and the ids c0, c1
// and so on are distinct. Commands(2) is a move c0 followed by a line c1.
std::string Commands(size_t count) {
	std::string commands = "[";
	for (size_t i = 0; i < count; i++) {
		commands += (i == 0 ? R"({"id": "c)" : R"(, {"id": "c)") + std::to_string(i) +
		            (i == 0 ? R"(", "op": "move", "points": [[0, 0]]})" : R"(", "op": "line", "points": [[1, 2]]})");
	}
	return commands + "]";
}

// The end point mixes a fraction object with a plain number, so both ways of writing a coordinate
// go through the gradient reader. The start and end are fixed; cases vary the type and the stops.
std::string Gradient(const std::string &type, const std::string &stops) {
	return R"(, "fill": {"type": ")" + type + R"(", "from": [0, 0], "to": [{"fraction": 1}, 0], "stops": )" + stops +
	       "}";
}

// Positions are passed as text and land in the JSON exactly as spelled. The colours are alike,
// since the cases test positions and counts.
std::string Stops(const std::vector<std::string> &at) {
	std::string stops = "[";
	for (size_t i = 0; i < at.size(); i++) {
		stops += (i == 0 ? "" : ", ") + std::string(R"({"at": )") + at[i] + R"(, "color": )" + RED + "}";
	}
	return stops + "]";
}

// Spreads the stops from 0 to 1. For 256 stops the step is 1/255, about 0.003922, so positions
// printed with six decimals still increase strictly and the count stays the one thing under test.
// The last is written as 1 outright, which also keeps a count of one away from 0/0.
std::string Evenly(size_t count) {
	std::vector<std::string> at;
	for (size_t i = 0; i < count; i++) {
		at.push_back(i + 1 == count ? "1" : std::to_string(static_cast<double>(i) / static_cast<double>(count - 1)));
	}
	return Stops(at);
}

// Takes the members without a leading comma, since they come first inside the braces.
std::string Stroke(const std::string &members) {
	return R"(, "stroke": {)" + members + "}";
}

std::string Pointer(const std::string &suffix) {
	return std::string(P) + suffix;
}

// An empty path means the source must load. Otherwise the load must fail with exactly one
// diagnostic, so a reader that carried on after the first fault and reported a second would fail
// here. A failed ASSERT leaves this helper alone, and the calling loop goes on to its next case.
void ExpectRead(const std::string &source, const std::string &path, const std::string &message) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	const bool read = document.Load(source, diagnostics);
	if (path.empty()) {
		// The list can be empty even when the load fails, so it is tested before its first entry
		// is put in the message.
		EXPECT_TRUE(read) << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		return;
	}
	ASSERT_FALSE(read);
	// Must be an ASSERT, because the next lines index the first entry.
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].path, path);
	EXPECT_EQ(diagnostics[0].message, message);
}

TEST(VectorPathsTest, PathsAndPaintsAreReadOrRefusedAtTheirPointer) {
	const std::string move = MOVE;
	// This fragment is a whole fill member with its leading comma, for Path; the next one is a
	// bare paint member, for use as the first member inside Stroke.
	const std::string solid = std::string(R"(, "fill": {"type": "solid", "color": )") + RED + "}";
	const std::string solidPaint = std::string(R"("paint": {"type": "solid", "color": )") + RED + "}";
	// Limits are tested on both sides: 65536 and 65537 commands, 4096 and 4096.5 dp, 256 and 257
	// stops. The pointer names the smallest part at fault, so a second stop at 0.5 is refused at
	// stops/2/at, while a missing end stop is refused at the list. A missing member is reported at
	// the place it would have. The gradient without an end point also has an empty stop list, but
	// the point is examined first and is what gets reported.
	const struct {
		const char *name;
		std::string path;
		std::string at; // empty: accepted
		std::string message;
	} cases[] = {
	    {"only move", Path("[" + move + "]"), "", ""},
	    {"no commands", Path("[]"), Pointer("/commands"), "Path requires 1..65536 commands"},
	    {"65536 commands", Path(Commands(65536)), "", ""},
	    {"65537 commands", Path(Commands(65537)), Pointer("/commands"), "Path requires 1..65536 commands"},
	    {"first line", Path(R"([{"id": "a", "op": "line", "points": [[0, 0]]}])"), Pointer("/commands/0"),
	     "Path must begin with move"},
	    {"an unknown operation", Path("[" + move + R"(, {"id": "a", "op": "arc", "points": [[0, 0]]}])"),
	     Pointer("/commands/1/op"), "Unsupported path operation"},
	    {"an operation of a number", Path("[" + move + R"(, {"id": "a", "op": 1}])"), Pointer("/commands/1/op"),
	     "Expected path operation"},
	    {"a command of a number", Path("[" + move + ", 1]"), Pointer("/commands/1"), "Expected an object"},
	    {"close with no points", Path("[" + move + R"(, {"id": "z", "op": "close", "points": []}])"), "", ""},
	    {"close without points", Path("[" + move + R"(, {"id": "z", "op": "close"}])"), "", ""},
	    {"close with a point", Path("[" + move + R"(, {"id": "z", "op": "close", "points": [[0, 0]]}])"),
	     Pointer("/commands/1/points"), "Incorrect point count for path operation"},
	    {"a cubic of two points", Path("[" + move + R"(, {"id": "c", "op": "cubic", "points": [[0, 0], [1, 1]]}])"),
	     Pointer("/commands/1/points"), "Incorrect point count for path operation"},
	    {"a quadratic", Path("[" + move + R"(, {"id": "q", "op": "quadratic", "points": [[0, 0], [1, 1]]}])"), "",
	     ""},
	    {"a point of one number", Path(R"([{"id": "m", "op": "move", "points": [[10]]}])"),
	     Pointer("/commands/0/points/0"), "Point requires x and y coordinates"},
	    {"a point at 1e7", Path(R"([{"id": "m", "op": "move", "points": [[1e7, 0]]}])"),
	     Pointer("/commands/0/points/0/0"), "Number outside supported range [-1000000, 1000000]"},
	    {"a fraction of 65", Path(R"([{"id": "m", "op": "move", "points": [[{"fraction": 65}, 0]]}])"),
	     Pointer("/commands/0/points/0/0/fraction"), "Number outside supported range [-64, 64]"},
	    {"duplicate command ids", Path("[" + move + ", " + move + "]"), Pointer("/commands/1/id"),
	     "Duplicate path command ID"},
	    {"a drawing path that multiplies", Path("[" + move + "]", R"(, "blend": "multiply")"), "", ""},
	    {"an unknown blend", Path("[" + move + "]", R"(, "blend": "screen")"), Pointer("/blend"),
	     "Expected normal, additive or multiply blend"},
	    {"an unknown fill rule", Path("[" + move + "]", R"(, "fillRule": "odd")"), Pointer("/fillRule"),
	     "Expected nonzero or evenodd fill rule"},
	    {"antialias of a number", Path("[" + move + "]", R"(, "antialias": 1)"), Pointer("/antialias"),
	     "Expected a boolean antialias"},
	    {"a stroke without paint", Path("[" + move + "]", Stroke(R"("widthDp": 2)")), Pointer("/stroke/paint"),
	     "Expected a typed paint object"},
	    {"widthDp 4096", Path("[" + move + "]", Stroke(solidPaint + R"(, "widthDp": 4096)")), "", ""},
	    {"widthDp 4096.5", Path("[" + move + "]", Stroke(solidPaint + R"(, "widthDp": 4096.5)")),
	     Pointer("/stroke/widthDp"), "Number outside supported range [0, 4096]"},
	    {"miterLimit 0.5", Path("[" + move + "]", Stroke(solidPaint + R"(, "miterLimit": 0.5)")),
	     Pointer("/stroke/miterLimit"), "Number outside supported range [1, 64]"},
	    {"an unknown cap", Path("[" + move + "]", Stroke(solidPaint + R"(, "cap": "flat")")), Pointer("/stroke/cap"),
	     "Expected butt, square or round cap"},
	    {"an unknown join", Path("[" + move + "]", Stroke(solidPaint + R"(, "join": "sharp")")),
	     Pointer("/stroke/join"), "Expected miter, bevel or round join"},
	    {"a solid fill", Path("[" + move + "]", solid), "", ""},
	    {"a solid colour token", Path("[" + move + "]", R"(, "fill": {"type": "solid", "color": {"type": "token", "value": "accent"}})"), "", ""},
	    {"a solid length token", Path("[" + move + "]", R"(, "fill": {"type": "solid", "color": {"type": "token", "value": "gap"}})"),
	     Pointer("/fill/color"), "Paint requires a typed color or color token"},
	    {"stops at 0 and 1", Path("[" + move + "]", Gradient("linear", Stops({"0", "1"}))), "", ""},
	    {"stops at 0, 0.5, 0.5, 1", Path("[" + move + "]", Gradient("radial", Stops({"0", "0.5", "0.5", "1"}))),
	     Pointer("/fill/stops/2/at"), "Gradient stop positions must increase strictly"},
	    {"stops at 0.1 and 1", Path("[" + move + "]", Gradient("linear", Stops({"0.1", "1"}))), Pointer("/fill/stops"),
	     "Gradient requires stops at both zero and one"},
	    {"stops at 0 and 0.9", Path("[" + move + "]", Gradient("diamond", Stops({"0", "0.9"}))), Pointer("/fill/stops"),
	     "Gradient requires stops at both zero and one"},
	    {"one stop", Path("[" + move + "]", Gradient("linear", Stops({"0"}))), Pointer("/fill/stops"),
	     "Gradient requires 2..256 stops"},
	    {"256 stops", Path("[" + move + "]", Gradient("linear", Evenly(256))), "", ""},
	    {"257 stops", Path("[" + move + "]", Gradient("linear", Evenly(257))), Pointer("/fill/stops"),
	     "Gradient requires 2..256 stops"},
	    {"a conic gradient", Path("[" + move + "]", Gradient("conic", Stops({"0", "1"}))), "", ""},
	    {"a gradient without to", Path("[" + move + "]", R"(, "fill": {"type": "linear", "from": [0, 0], "stops": [])"
	                                                  "}"),
	     Pointer("/fill/to"), "Point requires x and y coordinates"},
	    {"a pattern", Path("[" + move + "]", R"(, "fill": {"type": "pattern"})"), Pointer("/fill/type"),
	     "Unsupported paint type; expected none, solid, linear, radial or diamond"},
	    {"a paint of a string", Path("[" + move + "]", R"(, "fill": "red")"), Pointer("/fill"),
	     "Expected a typed paint object"},
	    {"none with a colour", Path("[" + move + "]", std::string(R"(, "fill": {"type": "none", "color": )") + RED + "}"),
	     Pointer("/fill/color"), "Unknown field; extension data belongs in 'extensions'"},
	    {"an unknown path member", Path("[" + move + "]", R"(, "width": 1)"), Pointer("/width"),
	     "Unknown field; extension data belongs in 'extensions'"},
	    {"a duplicate path id", std::string(Path("[" + move + "]")) + ", " + Path("[" + move + "]"),
	     "/root/children/0/paths/1/id", "Duplicate path ID within vector node"},
	};
	for (const auto &c : cases) {
		// Names the case in a failure, which would otherwise show just the line inside ExpectRead.
		SCOPED_TRACE(c.name);
		ExpectRead(Icon(c.path), c.at, c.message);
	}
}

TEST(VectorPathsTest, MasksAndSymbolsFollowTheirOwnRules) {
	const std::string path = Path(std::string("[") + MOVE + "]");
	// A symbol is a named list of paths, so its pointers read /symbols/dot/1/id, with the index
	// directly after the name.
	const std::string symbols = R"(, "symbols": {"dot": [)" + path + "]}";
	// The same path text serves a mask, a symbol and a vector node; what differs is the rule
	// around it. Ids must be distinct within one mask or one symbol, and the message says which. A
	// symbol on a group is refused at the node itself, since the node type is the fault, whereas
	// an unknown symbol name is refused at the symbol member.
	const struct {
		const char *name;
		std::string source;
		std::string at;
		std::string message;
	} cases[] = {
	    {"a mask on a group", Document_("", R"({"id": "g", "type": "group", "mask": {"paths": [)" + path + "]}}"), "",
	     ""},
	    {"an additive mask path",
	     Document_("", R"({"id": "g", "type": "group", "mask": {"paths": [)" +
	                       Path(std::string("[") + MOVE + "]", R"(, "blend": "additive")") + "]}}"),
	     "/root/children/0/mask/paths/0/blend", "Mask paths contribute alpha only and cannot blend"},
	    {"a duplicate mask path",
	     Document_("", R"({"id": "g", "type": "group", "mask": {"paths": [)" + path + ", " + path + "]}}"),
	     "/root/children/0/mask/paths/1/id", "Duplicate path ID within mask"},
	    {"a symbol", Document_(symbols, R"({"id": "a", "type": "vector", "symbol": "dot"})"), "", ""},
	    {"a duplicate symbol path", Document_(R"(, "symbols": {"dot": [)" + path + ", " + path + "]}", R"({"id": "g", "type": "group"})"),
	     "/symbols/dot/1/id", "Duplicate path ID within symbol"},
	    {"an unknown symbol", Document_(symbols, R"({"id": "a", "type": "vector", "symbol": "ring"})"),
	     "/root/children/0/symbol", "Unknown symbol 'ring'"},
	    {"a symbol on a group", Document_(symbols, R"({"id": "a", "type": "group", "symbol": "dot"})"),
	     "/root/children/0", "Paths and symbols require a vector node"},
	    {"a vector node without paths", Document_("", R"({"id": "a", "type": "vector"})"),
	     "/root/children/0/paths", "Vector node requires a path array"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ExpectRead(c.source, c.at, c.message);
	}
}

TEST(VectorPathsTest, TheModelKeepsPointsPaintsAndSymbolCopies) {
	// The cubic uses the coordinate forms side by side: plain numbers, an object with both
	// fraction and dp, and an object with dp alone. The gradient has one literal colour and one
	// token, and both nodes name the same symbol.
	const std::string source = Document_(
	    std::string(R"(, "symbols": {"tri": [{"id": "t", "fillRule": "evenodd", "commands": [)") + MOVE +
	        R"(, {"id": "b", "op": "cubic", "points": [[1, 2], [{"fraction": 0.5, "dp": -3}, {"dp": 4}], [10, 20]]},
	           {"id": "z", "op": "close"}],
	         "fill": {"type": "conic", "from": [0, 0], "to": [5, 0], "stops": [{"at": 0, "color": )" + RED +
	        R"(}, {"at": 1, "color": {"type": "token", "value": "accent"}}]},
	         "stroke": {"paint": {"type": "none"}, "widthDp": 2, "cap": "round", "join": "bevel"}}]})",
	    R"({"id": "a", "type": "vector", "symbol": "tri"}, {"id": "b", "type": "vector", "symbol": "tri"})");
	Document document;
	std::vector<Diagnostic> diagnostics;
	// The message is evaluated just when the load fails, so the empty list of a successful load is
	// not indexed.
	ASSERT_TRUE(document.Load(source, diagnostics)) << diagnostics[0].path << ": " << diagnostics[0].message;
	const auto &children = document.Model().root.children;
	ASSERT_EQ(children.size(), 2u);
	for (const auto &node : children) {
		// The nodes declare no paths of their own; the one found here is the symbol's, placed in
		// each node as if it had been written there.
		ASSERT_EQ(node.paths.size(), 1u);
		const velmor::ui::VectorPath &path = node.paths[0];
		EXPECT_EQ(path.fillRule, velmor::ui::FillRule::EvenOdd);
		// The sizes are asserted before the fixed indexes below are used.
		ASSERT_EQ(path.commands.size(), 3u);
		EXPECT_EQ(path.commands[1].op, PathOp::Cubic);
		EXPECT_EQ(path.commands[2].op, PathOp::Close);
		const auto &points = path.commands[1].points;
		// A plain number is read as dp.
		EXPECT_EQ(points[0].x.dp, 1.0);
		EXPECT_EQ(points[0].y.dp, 2.0);
		// Fraction and dp of one coordinate are kept apart in the model, not resolved to a single
		// length at load.
		EXPECT_EQ(points[1].x.fraction, 0.5);
		EXPECT_EQ(points[1].x.dp, -3.0);
		EXPECT_EQ(points[1].y.dp, 4.0);
		EXPECT_EQ(points[2].x.dp, 10.0);
		EXPECT_EQ(points[2].y.dp, 20.0);
		EXPECT_EQ(path.fill.type, PaintType::Conic);
		ASSERT_EQ(path.fill.stops.size(), 2u);
		EXPECT_EQ(path.fill.stops[0].colour.r, 1.0);
		// The second stop named the token "accent", which is blue (0, 0, 1, 1), so the model holds
		// the resolved colour and not the token's name.
		EXPECT_EQ(path.fill.stops[1].colour.b, 1.0);
		EXPECT_EQ(path.fill.to.x.dp, 5.0);
		EXPECT_EQ(path.stroke.widthDp, 2.0);
		EXPECT_EQ(path.stroke.cap, velmor::ui::StrokeCap::Round);
		EXPECT_EQ(path.stroke.join, velmor::ui::StrokeJoin::Bevel);
	}
}

// A symbol of 60,000 commands and 68 nodes naming it build 4,140,000 commands, within the budget; a
// 69th copy passes it.
TEST(VectorPathsTest, SymbolCopiesAreCountedAgainstTheDocumentsBudget) {
	// The total counts the symbol's own 60,000 commands as well as the copies: 60,000 + 68 *
	// 60,000 = 4,140,000. One more name makes 4,200,000. Changing the symbol's size or the budget
	// means working out both counts again, so that they stay on either side of the limit.
	for (const size_t names : {68u, 69u}) {
		SCOPED_TRACE(names);
		std::string nodes;
		for (size_t i = 0; i < names; i++) {
			// Ids run from n0, so the 69th node has index 68, which the expected pointer uses.
			nodes += (i == 0 ? "" : ", ") + std::string(R"({"id": "n)") + std::to_string(i) +
			         R"(", "type": "vector", "symbol": "big"})";
		}
		const std::string source = Document_(R"(, "symbols": {"big": [)" + Path(Commands(60000)) + "]}", nodes);
		if (names == 68) {
			ExpectRead(source, "", "");
		} else {
			// The refusal is placed at the node whose copy passes the budget, not at the symbol's
			// definition.
			ExpectRead(source, "/root/children/68/symbol", "Document exceeds its vector command budget");
		}
	}
}

// The demo's icons for the rasteriser: a gradient triangle, a stroked curve, a masked disc and a
// symbol named twice.
TEST(VectorPathsTest, TheDemoIconsLoad) {
	// Binary mode hands the file's bytes to the reader unchanged.
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/vector_icons.rui", std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(text.str(), diagnostics)) << diagnostics[0].path << ": " << diagnostics[0].message;
	const auto &icons = document.Model().root.children;
	// The checks below index children 0 to 4 directly, so the count is asserted first.
	ASSERT_EQ(icons.size(), 5u);
	// at() throws on a node without paths, which fails the test instead of reading past the end.
	EXPECT_EQ(icons[0].paths.at(0).fill.type, PaintType::Linear);
	EXPECT_EQ(icons[1].paths.at(0).stroke.cap, velmor::ui::StrokeCap::Round);
	// Asserted before the mask is dereferenced on the next line.
	ASSERT_TRUE(icons[2].mask.has_value());
	EXPECT_EQ(icons[2].mask->at(0).commands.size(), 6u);
	// Both nodes name the same symbol, so their copies must have the same number of commands.
	EXPECT_EQ(icons[3].paths.at(0).commands.size(), icons[4].paths.at(0).commands.size());
	// Exact equality holds because the colour is kept as a double and 0.95 in the page and in the
	// source round to the same one.
	EXPECT_EQ(icons[3].paths.at(0).stroke.paint.colour.r, 0.95);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
