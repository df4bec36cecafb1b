// The document reader's front end and least section readers, seen through a view that already shows
// a page: every refused text leaves that page shown and yields exactly its one diagnostic.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::Runtime;

// Eight cases expect this one message: bad UTF-8 bytes, a raw NUL, a control byte, lone surrogate
// escapes and -Infinity. An escaped NUL is not among them; it gets a message of its own with a
// path to the string or object holding it.
const char *const PRE_SCAN =
    "Invalid UTF-8, JSON number, string control character or Unicode escape; NUL is unsupported";

// Read in binary mode so the bytes reach the loader unchanged on every platform. A file that
// cannot be opened gives an empty string, so the failure shows up later as a refused load.
std::string Demo(const std::string &name) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/" + name, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// A document with the given members before its root, and the root's children.
std::string Page(const std::string &members, const std::string &children = "") {
	// The members go in directly before the root member, so a non-empty argument must end with a
	// comma and a space. The children are pasted into an array and must be separated by commas
	// without a trailing one; the first is then found at /root/children/0.
	return "{\"format\": \"retained-ui\", \"version\": 1, \"id\": \"t\", " + members +
	       "\"root\": {\"id\": \"r\", \"type\": \"group\", \"children\": [" + children + "]}}";
}

// The height is pasted in as raw text, not as a number, which lets callers try spellings such as
// NaN or 1e400 that no double would print.
std::string Canvas(const std::string &height) {
	return Page("\"canvas\": {\"height\": " + height + "}, ");
}

// The arrays sit inside the root's own children array, which adds one level: Nested(128) makes 129
// nested arrays.
std::string Nested(size_t depth) {
	return Page("", std::string(depth, '[') + std::string(depth, ']'));
}

// Changes the first match only, in a copy of the text. The searched part must be present:
// otherwise find gives npos and replace throws std::out_of_range, which fails the test instead of
// passing an unchanged text on.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
	return text.replace(text.find(from), from.size(), to);
}

// The offset of the first occurrence of needle.
size_t At(const std::string &text, const std::string &needle) {
	const size_t at = text.find(needle);
	// A missing needle is reported here by name but does not stop the test; the npos returned then
	// fails the offset comparison as well.
	EXPECT_NE(at, std::string::npos) << needle;
	return at;
}

// Each test gets a fresh host and a view already showing the two-boxes page. Refused relies on
// that page: its ID is what must still be shown after a refusal, so a test that loads another page
// with success cannot call Refused afterwards.
class DocumentLoadTest : public testing::Test {
protected:
	void SetUp() override {
		std::vector<Diagnostic> diagnostics;
		// A fatal failure in SetUp keeps the test body from running, so no case is judged against
		// a view that shows nothing.
		ASSERT_TRUE(view.LoadDocument(Demo("pak2/guis/demo/two_boxes.rui"), "guis/demo/two_boxes.rui", diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].message);
	}

	// The text is refused with exactly one diagnostic; the page shown before stays.
	Diagnostic Refused(const std::string &text) {
		// The checks are EXPECT, not ASSERT, because the function returns a value and because the
		// caller's loop should go on to the next case.
		std::vector<Diagnostic> diagnostics;
		EXPECT_FALSE(view.LoadDocument(text, "guis/demo/t.rui", diagnostics));
		EXPECT_TRUE(view.IsLoaded());
		EXPECT_EQ(ShownId(), "velmor.demo.two-boxes");
		EXPECT_EQ(diagnostics.size(), 1u);
		// With no diagnostic at all a default one is returned, so the caller can compare fields
		// without indexing an empty vector.
		return diagnostics.empty() ? Diagnostic() : diagnostics[0];
	}

	// Goes through the test access to the runtime's internals to read the ID from the document's
	// model. No document gives an empty string, which matches none of the expected IDs.
	std::string ShownId() {
		const auto &document = velmor::ui::RuntimeTestAccess::Impl(view).document;
		return document != nullptr ? document->Model().id : "";
	}

	// Must stay declared before view, which is constructed from it; members are destroyed in
	// reverse order, so the host also outlives the view.
	RecordingRetainedHost host;
	Runtime view{host};
};

TEST_F(DocumentLoadTest, HostileTextsLeaveThePageShownWithOneDiagnostic) {
	const std::string control = Page("\"editor\": {\"s\": \"ab\x01\"}, ");
	// A 1 followed by a million zeros. The refusal quotes the whole number, so the expected
	// message is built from the same million digits.
	const std::string largeNumber = Page("\"editor\": {\"n\": 1" + std::string(1000000, '0') + "}, ");
	const struct {
		// Names the case in the trace, since some texts run to megabytes or hold unprintable
		// bytes.
		const char *name;
		std::string text;
		// JSON pointer to the refused value. It is empty where the text as a whole or its syntax
		// is refused, as with the size limit, a bad byte or a trailing comma, and filled where a
		// reader refuses a value it has reached.
		const char *path;
		std::string message;
		size_t offset;
	} cases[] = {
	    {"one byte past 16 MiB", std::string(16777217, ' '), "", "Document exceeds the 16 MiB source limit", 0},
	    {"overlong C0 AF", Page("\"editor\": {\"s\": \"a\xC0\xAF\"}, "), "", PRE_SCAN, 0},
	    {"surrogate ED A0 80", Page("\"editor\": {\"s\": \"a\xED\xA0\x80\"}, "), "", PRE_SCAN, 0},
	    {"FF in a string", Page("\"editor\": {\"s\": \"a\xFF\"}, "), "", PRE_SCAN, 0},
	    {"a raw NUL", Page(std::string("\"editor\": {\"s\": \"a\0b\"}, ", 24)), "", PRE_SCAN, 0},
	    {"an escaped NUL", Page("\"editor\": {\"s\": \"a\\u0000\"}, "), "/editor/s", "Invalid Unicode or NUL in string", 0},
	    {"an escaped NUL in a key", Page("\"editor\": {\"a\\u0000\": 1}, "), "/editor",
	     "Invalid Unicode or NUL in object key", 0},
	    {"a lone low surrogate", Page("\"editor\": {\"s\": \"\\udc00\"}, "), "", PRE_SCAN, 0},
	    {"a high surrogate without its low", Page("\"editor\": {\"s\": \"\\ud800x\"}, "), "", PRE_SCAN, 0},
	    {"a control byte in a string", control, "", PRE_SCAN, 0},
	    {"129 nested arrays", Nested(128), "", "Exceeded stackLimit in readValue().", 0},
	    {"100000 nested arrays", Nested(100000), "", "Exceeded stackLimit in readValue().", 0},
	    {"1e400", Canvas("1e400"), "", "'1e400' is not a number.", 0},
	    {"1e308", Canvas("1e308"), "/canvas/height", "Number outside supported range [240, 4320]", 0},
	    {"4321", Canvas("4321"), "/canvas/height", "Number outside supported range [240, 4320]", 0},
	    {"NaN", Canvas("NaN"), "", "Syntax error: value, object or array expected.", 0},
	    {"-Infinity", Canvas("-Infinity"), "", PRE_SCAN, 0},
	    {"a million digits", largeNumber, "", "'1" + std::string(1000000, '0') + "' is not a number.", 0},
	    {"a duplicate member", Page("\"canvas\": {\"height\": 480, \"height\": 480}, "), "",
	     "Duplicate key: 'height'", 0},
	    {"a trailing comma", Page("\"editor\": {\"a\": 1,}, "), "", "Missing '}' or object member name", 0},
	    {"text after the object", Page("") + " {}", "", "Extra non-whitespace after JSON value.", 0},
	    {"an unknown top-level key", Page("\"zz\": 1, "), "/zz", "Unknown field; extension data belongs in 'extensions'",
	     0},
	    {"format retained", Replaced(Page(""), "\"retained-ui\"", "\"retained\""), "/format", "Expected format 'retained-ui'", 0},
	    {"version 2", Replaced(Page(""), "1, \"id\"", "2, \"id\""), "/version", "Unsupported document version; expected 1", 0},
	    {"a node id twice", Page("", "{\"id\": \"a\", \"type\": \"group\"}, {\"id\": \"a\", \"type\": \"group\"}"),
	     "/root/children/1/id", "Duplicate node ID 'a'", 0},
	    {"type table", Page("", "{\"id\": \"a\", \"type\": \"table\"}"), "/root/children/0/type",
	     "Supported node types are group, text, vector, image and model; unsupported nodes cannot be silently "
	     "rendered",
	     0},
	    {"a presentation section", Page("\"presentationVariables\": [], "), "/presentationVariables", "Expected at most 4096 presentation variables", 0},
	};
	// Where each case's diagnostic lies: the first byte of what is wrong.
	const std::vector<size_t> offsets = {
	    0,
	    At(cases[1].text, "\xC0"),
	    At(cases[2].text, "\xED"),
	    At(cases[3].text, "\xFF"),
	    At(cases[4].text, std::string(1, '\0')),
	    At(cases[5].text, "\"a\\u"),
	    At(cases[6].text, "{\"a\\u"),
	    At(cases[7].text, "\\udc00"),
	    At(cases[8].text, "\\ud800"),
	    At(cases[9].text, "\x01"),
	    0,
	    0,
	    At(cases[12].text, "1e400"),
	    At(cases[13].text, "1e308"),
	    At(cases[14].text, "4321"),
	    At(cases[15].text, "NaN"),
	    At(cases[16].text, "-Infinity"),
	    At(cases[17].text, "1000"),
	    At(cases[18].text, "\"height\": 480}"),
	    At(cases[19].text, "}, \"root"),
	    At(cases[20].text, " {}") + 1,
	    At(cases[21].text, "1, \"root"),
	    0,
	    At(cases[23].text, "2, "),
	    At(cases[24].text, "\"a\", \"type\": \"group\"}]"),
	    At(cases[25].text, "\"table\""),
	    At(cases[26].text, "[], \"root"),
	};
	// The two lists are matched by index alone, so a case added or moved in one needs the same
	// change in the other. Stopping here on a length mismatch keeps the loop from reading past the
	// end of offsets.
	ASSERT_EQ(offsets.size(), std::size(cases));
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto &c = cases[i];
		SCOPED_TRACE(c.name);
		const Diagnostic d = Refused(c.text);
		EXPECT_EQ(d.path, c.path);
		EXPECT_EQ(d.message, c.message);
		// Offsets count bytes from the start of the text. For 4321, the envelope takes 51 bytes
		// and the canvas member 21 more before the number, so 72 is expected. A field refused by
		// its name is still placed at its value: "zz" is reported at its 1. The wrong format is
		// placed at 0, the start of the document.
		EXPECT_EQ(d.offset, offsets[i]);
	}
}

TEST_F(DocumentLoadTest, TextsAtTheLimitsLoad) {
	std::string full = Page("");
	// Pads with spaces just before the closing brace, so the text is exactly 16777216 bytes and
	// still ends in the brace. One byte more is the first refused case of the test above.
	full.insert(full.size() - 1, std::string(16777216 - full.size(), ' '));
	const std::string bom = "\xEF\xBB\xBF" + Page("// a comment\n/* and another */ \"canvas\": {\"height\": 480},\n");
	const struct {
		const char *name;
		std::string text;
		const char *id;
	} cases[] = {
	    {"16 MiB exactly", full, "t"},
	    {"a byte-order mark and comments", bom, "t"},
	    {"version 1.0", Replaced(Page(""), "1, \"id\"", "1.0, \"id\""), "t"},
	    {"format velmor-ui", Replaced(Page(""), "retained-ui", "velmor-ui"), "t"},
	    {"1e-400 reads as 0", Page("\"editor\": {\"n\": 1e-400}, "), "t"},
	    {"the HUD artwork", Demo("pak2/guis/hud/artwork.rui"), "velmor.hud-artwork"},
	    {"the menu page", Demo("pak2/guis/demo/menu_page.rui"), "velmor.demo.menu-page"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Starts with a leftover diagnostic, so the emptiness check proves that a successful load
		// clears the vector and does not merely add nothing to it.
		std::vector<Diagnostic> diagnostics = {Diagnostic()};
		EXPECT_TRUE(view.LoadDocument(c.text, "guis/demo/t.rui", diagnostics));
		EXPECT_TRUE(diagnostics.empty()) << (diagnostics.empty() ? "" : diagnostics[0].message);
		EXPECT_EQ(ShownId(), c.id);
	}

	// Past the mark a diagnostic still names the caller's line and column.
	Document document;
	std::vector<Diagnostic> diagnostics;
	// Height 4 is below the minimum of 240. Only the digits change, so the mark and both comments
	// stay in front of the error.
	const std::string low = Replaced(bom, "480", "4");
	EXPECT_FALSE(document.Load(low, diagnostics));
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].path, "/canvas/height");
	// The offset is searched in the text with its mark, so the mark's three bytes are counted.
	EXPECT_EQ(diagnostics[0].offset, low.find("4}"));
	EXPECT_EQ(diagnostics[0].line, 2u);
	// Columns start at 1: the byte right after the newline has column 1. Here 39 characters
	// precede the 4 on its line, so column 40 is expected.
	EXPECT_EQ(diagnostics[0].column, low.find("4}") - low.find('\n'));
}

TEST(DocumentLoad, AFailedReloadKeepsTheDocumentAndReplaceValueKeepsEveryOtherByte) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	// The comment in the source is there to show that an edit works on the text itself; writing
	// the parsed values out anew would lose it.
	const std::string source = Page("/* kept */ \"canvas\": {\"height\": 480, \"minWidth\": 640}, ");
	ASSERT_TRUE(document.Load(source, diagnostics));
	EXPECT_EQ(document.Model().canvasHeight, 480.0);
	EXPECT_EQ(document.Model().canvasMinWidth, 640.0);
	EXPECT_FALSE(document.Load(Canvas("239"), diagnostics));
	// 239 is one below the minimum, so the load fails, and the document must still hold the
	// earlier source byte for byte.
	EXPECT_EQ(document.Source(), source);

	// The blanks around 720 must not reach the source: the expected text differs from the old one
	// in the three digits alone.
	ASSERT_TRUE(document.ReplaceValue("/canvas/height", "  720 ", diagnostics));
	EXPECT_TRUE(diagnostics.empty());
	EXPECT_EQ(document.Source(), Replaced(source, "480", "720"));
	EXPECT_EQ(document.Model().canvasHeight, 720.0);
	// Three ways an edit can fail: the pointer names a member the canvas lacks, the new value is
	// out of range, or the replacement is more than one JSON value. After each the height must
	// still be 720 from the edit above.
	const struct {
		const char *pointer;
		const char *value;
		const char *message;
	} refusals[] = {
	    {"/canvas/width", "1", "JSON pointer does not resolve to an existing value"},
	    {"/canvas/height", "5000", "Number outside supported range [240, 4320]"},
	    {"/canvas/height", "1 2", "Extra non-whitespace after JSON value."},
	};
	for (const auto &r : refusals) {
		EXPECT_FALSE(document.ReplaceValue(r.pointer, r.value, diagnostics)) << r.pointer;
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].message, r.message);
		EXPECT_EQ(document.Model().canvasHeight, 720.0);
	}
	Document empty;
	// The empty pointer names the whole document, but with nothing loaded there is no value to
	// replace, so even that is refused.
	EXPECT_FALSE(empty.ReplaceValue("", "{}", diagnostics));
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].message, "JSON pointer does not resolve to an existing value");
}

// A group child with the given properties and members.
std::string Child(const std::string &id, const std::string &members) {
	// Here the members must not end with a comma, unlike those given to Page, and must not be
	// empty, because a comma has already been written before them.
	return "{\"id\": \"" + id + "\", \"type\": \"group\", " + members + "}";
}

std::string Length(double dp) {
	// std::to_string writes six decimals, so Length(10) holds 10.000000. Code that searches a page
	// for a length must build the search text with Length too, or it will not match.
	return "{\"type\": \"length\", \"value\": " + std::to_string(dp) + ", \"unit\": \"dp\"}";
}

// A button "b" whose five state timelines each move the margin-top of its part "c", and the
// timelines themselves; hover's timeline takes its tracks from hoverTracks when given.
std::string Button(const std::string &control, const std::string &hoverTracks = "", const std::string &hoverExtra = "") {
	// The control argument is a complete JSON object, while hoverExtra is a run of members that
	// must end with a comma and a space. Each timeline takes its state's name as ID, which is what
	// STATES refers to.
	std::string timelines;
	for (const std::string state : {"default", "hover", "focus", "pressed", "disabled"}) {
		// Only hover can be given other tracks; the four other states keep moving the margin-top
		// of "c". A hover track on something else therefore also makes the states differ in what
		// they cover.
		const std::string tracks = state == "hover" && !hoverTracks.empty()
		                               ? hoverTracks
		                               : "{\"node\": \"c\", \"property\": \"margin-top\", \"keys\": [{\"atMs\": 0, "
		                                 "\"value\": " + Length(0) + "}, {\"atMs\": 100, \"value\": " + Length(2) + "}]}";
		timelines += std::string(timelines.empty() ? "" : ", ") + "{\"id\": \"" + state +
		             "\", \"durationMs\": 100, " + (state == "hover" ? hoverExtra : "") + "\"tracks\": [" + tracks +
		             "]}";
	}
	// The button is /root/children/0, its part "c" lies inside it, and "plain" is its sibling,
	// outside the button's subtree and without a control. The cases that need a wrong target use
	// "plain". Later tests also search for the opening of the timelines array to put their own
	// members in front of it.
	return Page("\"timelines\": [" + timelines + "], ",
	            Child("b", "\"properties\": {\"opacity\": {\"type\": \"number\", \"value\": 1}, \"width\": " + Length(10) +
	                           "}, \"control\": " + control + ", \"children\": [" +
	                           Child("c", "\"properties\": {\"margin-top\": " + Length(0) + "}") + "]") +
	                ", " + Child("plain", "\"properties\": {\"width\": " + Length(1) + "}"));
}

// One track of a hover timeline.
std::string Track(const std::string &node, const std::string &property, const std::string &value) {
	// Both keys hold the same value, so the track is well formed but moves nothing. Its last key
	// is at 100 ms, matching the durationMs of 100 in the timelines that use it.
	return "{\"node\": \"" + node + "\", \"property\": \"" + property + "\", \"keys\": [{\"atMs\": 0, \"value\": " + value +
	       "}, {\"atMs\": 100, \"value\": " + value + "}]}";
}

// Members only, with neither braces nor a trailing comma, so the caller closes the control object
// or adds more members after it.
const char *const STATES =
    "\"states\": {\"default\": \"default\", \"hover\": \"hover\", \"focus\": \"focus\", \"pressed\": \"pressed\", "
    "\"disabled\": \"disabled\"}";

TEST(DocumentLoad, SectionReadersRefuseWhatTheyDoNotRead) {
	// The object is left open on purpose: each case appends its extra members and then the closing
	// brace.
	const std::string button = std::string("{\"role\": \"button\", \"action\": \"go\", \"label\": \"#str_1\", ") + STATES;
	// The %s is not a printf format; the lambda below replaces it with extra members for the
	// second key, which is why easing errors are expected at keys/1.
	const std::string track = "{\"node\": \"r\", \"property\": \"width\", \"keys\": [{\"atMs\": 0, \"value\": " +
	                          Length(1) + "}, {\"atMs\": 10, \"value\": " + Length(2) + "%s}]}";
	// Builds a page with one timeline from a copy of the track, so cases do not affect each other.
	// The extra argument must start with a comma, since it follows a value, and members must end
	// with one, since "tracks" comes next.
	const auto timeline = [&](const std::string &node, const std::string &extra, const std::string &members) {
		std::string t = track;
		t.replace(t.find("\"r\""), 3, "\"" + node + "\"");
		t.replace(t.find("%s"), 2, extra);
		return Page("\"timelines\": [{\"id\": \"t\", \"durationMs\": 10, " + members + "\"tracks\": [" + t + "]}], ",
		            Child("w", "\"properties\": {\"width\": " + Length(1) + "}"));
	};
	// Built from the inside out: d48 is wrapped by d47 and so on up to d0, the root's child.
	// Counting the root as the first level, d48 is on the fiftieth, and the expected path, with 48
	// steps below /root/children/0, names exactly that node.
	std::string deep = Child("d48", "\"children\": []");
	for (int i = 47; i >= 0; i--) {
		deep = Child("d" + std::to_string(i), "\"children\": [" + deep + "]");
	}
	const struct {
		std::string text;
		std::string path;
		std::string message;
	} cases[] = {
	    {Page("\"canvas\": {\"minWidth\": 640}, "), "/canvas/height", "Expected a number"},
	    {Canvas("239"), "/canvas/height", "Number outside supported range [240, 4320]"},
	    {Page("\"editor\": [], "), "/editor", "Editor metadata must be an object"},
	    {Page("\"tokens\": {\"a b\": " + Length(1) + "}, "), "/tokens", "Invalid token ID"},
	    {Page("\"tokens\": {\"x\": {\"type\": \"token\", \"value\": \"y\"}}, "), "/tokens/x",
	     "Tokens must contain a concrete value, not another token reference"},
	    {Page("\"presentationVariables\": {\"v\": {\"type\": \"vector2\", \"initial\": [1]}}, "),
	     "/presentationVariables/v/initial", "Presentation vector initial value has the wrong component count"},
	    {Page("\"bindings\": {}, "), "/bindings", "Expected at most 8192 bindings"},
	    {Page("\"detail\": {}, "), "/detail/state", "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')"},
	    {Page("", deep), "/root/children/0" + [] {
		     std::string p;
		     for (int i = 0; i < 48; i++) {
			     p += "/children/0";
		     }
		     return p;
	     }(),
	     "Document hierarchy exceeds the node/depth limit"},
	    {Page("", Child("a", "\"paths\": []")), "/root/children/0", "Paths and symbols require a vector node"},
	    {Page("", "{\"id\": \"v\", \"type\": \"vector\"}"), "/root/children/0/paths", "Vector node requires a path array"},
	    {Page("", "{\"id\": \"m\", \"type\": \"image\"}"), "/root/children/0",
	     "An image node requires an explicit image source property; an empty source shows no picture"},
	    {Page("", Child("a", "\"properties\": {\"text\": {\"type\": \"text\", \"value\": \"#str_1\"}}")),
	     "/root/children/0/properties/text", "Text content requires a text node"},
	    {Page("", Child("a", "\"properties\": {\"colour\": " + Length(1) + "}")), "/root/children/0/properties/colour",
	     "Unsupported property or invalid value for 'colour'"},
	    {Page("", Child("a", "\"control\": {\"role\": \"toggle\", \"event\": \"go\"}")),
	     "/root/children/0/control/event", "Unknown field; extension data belongs in 'extensions'"},
	    {Page("", Child("a", "\"control\": {\"role\": \"dial\"}")), "/root/children/0/control/role",
	     "Supported roles are button, toggle, slider, choice, number, text and scrollbar"},
	    {Button("{\"role\": \"button\", \"label\": \"#str_1\", " + std::string(STATES) + "}"), "/root/children/0/control",
	     "Controls require exactly one action or event"},
	    {Button(button + ", \"event\": \"go\"}"), "/root/children/0/control", "Controls require exactly one action or event"},
	    {Button(Replaced(button, "\"hover\": \"hover\"", "\"hover\": \"gone\"") + "}"),
	     "/root/children/0/control/states/hover", "Control state timeline does not exist"},
	    {Button(Replaced(button, "#str_1", "Go") + "}"), "/root/children/0/control/label",
	     "Control labels require a #str_ localization key"},
	    {Button(button + "}", "", "\"iterations\": 2, "), "/root/children/0/control/states/hover",
	     "Control state timelines must run once"},
	    {Button(button + "}", Track("plain", "width", Length(1))), "/root/children/0/control/states/hover",
	     "Control feedback can target only its own subtree"},
	    {Button(button + "}", Track("b", "width", Length(10))), "/root/children/0/control/states/hover",
	     "Feedback must keep the button hit box stable; animate geometry on child parts"},
	    {Button(button + "}", Track("b", "opacity", "{\"type\": \"number\", \"value\": 1}")),
	     "/root/children/0/control/states/hover",
	     "Every control state must cover the same properties so interrupted feedback can restore them"},
	    {Button(button + ", \"navigation\": {\"next\": \"plain\"}}"), "/root/children/0/control/navigation/next",
	     "Navigation target must be a control in this document"},
	    {Button(button + ", \"focusable\": 1}"), "/root/children/0/control/focusable", "Expected a Boolean"},
	    {Button(button + ", \"focusable\": false, \"navigation\": {\"up\": \"b\"}}"), "/root/children/0/control",
	     "A control that cannot take the focus has no navigation"},
	    {Replaced(Button(button + ", \"navigation\": {\"up\": \"b\"}}"), "\"control\": {\"role\": \"button\", \"action\": \"go\"",
	              "\"control\": {\"role\": \"button\", \"focusable\": false, \"action\": \"go\""),
	     "/root/children/0/control", "A control that cannot take the focus has no navigation"},
	    {Page("", Child("m", "\"modal\": {}")), "/root/children/0/modal/initialFocus",
	     "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')"},
	    {Page("", Child("m", "\"modal\": {\"initialFocus\": \"x\", \"close\": \"e\"}")), "/root/children/0/modal/close",
	     "Unknown field; extension data belongs in 'extensions'"},
	    {Page("", "{\"id\": \"t\", \"type\": \"text\", \"modal\": {\"initialFocus\": \"x\"}}"),
	     "/root/children/0/modal", "A modal must be a group without its own control"},
	    {Replaced(Button(button + "}"), "\"control\": {", "\"modal\": {\"initialFocus\": \"c\"}, \"control\": {"),
	     "/root/children/0/modal", "A modal must be a group without its own control"},
	    {timeline("nobody", "", ""), "/timelines/0/tracks/0/node", "Timeline target node does not exist"},
	    {timeline("w", ", \"easing\": [0, 0, 1]", ""), "/timelines/0/tracks/0/keys/1/easing",
	     "Easing requires four cubic-Bezier coordinates"},
	    {timeline("w", ", \"easing\": [0, 1.5, 1, 1]", ""), "/timelines/0/tracks/0/keys/1/easing/1",
	     "Number outside supported range [0, 1]"},
	    {timeline("w", "", "\"complete\": \"done\", "), "/timelines/0/complete", "Unknown completion event"},
	    {timeline("w", "", "\"iterations\": 2.5, "), "/timelines/0/iterations",
	     "Expected an integer iteration count 0..1000000 (0 repeats until cancelled)"},
	    {Page("\"actions\": {\"a\": {\"operation\": \"a\", \"arguments\": {\"x\": {\"state\": \"s\"}}}}, "),
	     "/actions/a/arguments/x", "Unknown state reference 's'"},
	};
	for (const auto &c : cases) {
		// A new document for each case, so nothing read from an earlier text can influence the
		// result.
		Document document;
		std::vector<Diagnostic> diagnostics;
		EXPECT_FALSE(document.Load(c.text, diagnostics)) << c.text;
		// Stops the test when the count is wrong, because the next lines index the first
		// diagnostic.
		ASSERT_EQ(diagnostics.size(), 1u) << c.text;
		EXPECT_EQ(diagnostics[0].path, c.path) << c.text;
		EXPECT_EQ(diagnostics[0].message, c.message) << c.text;
	}
}

TEST(DocumentLoad, ModalsAndTheFocusPolicyRead) {
	const std::string button = std::string("{\"role\": \"button\", \"action\": \"go\", \"label\": \"#str_1\", ") + STATES;
	// Ends with the same opening of the timelines array that it replaces, so the button's
	// timelines follow unbroken. It declares the event "close", with no steps, for the modal
	// further down, and the action "go" for the button.
	const std::string actions =
	    "\"events\": {\"close\": []}, \"actions\": {\"go\": {\"operation\": \"x\", \"arguments\": {}}}, \"timelines\": [";
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Replaced(Button(button + ", \"focusable\": false}"), "\"timelines\": [", actions), diagnostics))
	    << diagnostics[0].message;
	const velmor::ui::Node *b = document.Model().FindNode("b");
	ASSERT_TRUE(b != nullptr && b->control.has_value());
	EXPECT_FALSE(b->control->focusable);
	// The modal holds the control it focuses.
	std::string page = Replaced(Button(button + "}"), "\"timelines\": [", actions);
	// Turns the root group into the modal. The searched text includes the root's ID, so no other
	// group is touched.
	page = Replaced(page, "\"id\": \"r\", \"type\": \"group\", ",
	                "\"id\": \"r\", \"type\": \"group\", \"modal\": {\"initialFocus\": \"b\", \"back\": \"close\"}, ");
	ASSERT_TRUE(document.Load(page, diagnostics)) << (diagnostics.empty() ? page : diagnostics[0].message);
	// Taken after the second load, because b points into the model that the first load made.
	const velmor::ui::Node &root = document.Model().root;
	ASSERT_TRUE(root.modal.has_value());
	EXPECT_EQ(root.modal->initialFocus, "b");
	EXPECT_EQ(root.modal->back, "close");
	// The modal belongs to the root alone; a node without the member has an empty optional.
	EXPECT_FALSE(document.Model().FindNode("c")->modal.has_value());
}

// A page with a button "b", a plain node "w", the timeline "t" on "w" (with the members given), the
// action "go" and the events given.
std::string EventPage(const std::string &events, const std::string &timelineMembers = "") {
	const std::string button = std::string("{\"role\": \"button\", \"action\": \"go\", \"label\": \"#str_1\", ") + STATES + "}";
	std::string page = Button(button);
	// The timeline "t" goes in front of the five state timelines, which makes it /timelines/0 in
	// the expected paths. Its track moves the width of "plain". timelineMembers, if given, must
	// end with a comma and a space because "tracks" follows it.
	page = Replaced(page, "\"timelines\": [", "\"events\": " + events +
	                                              ", \"actions\": {\"go\": {\"operation\": \"launch\", \"arguments\": {\"n\": 2}}}, "
	                                              "\"timelines\": [{\"id\": \"t\", \"durationMs\": 100, " +
	                                              timelineMembers + "\"tracks\": [" + Track("plain", "width", Length(1)) +
	                                              "]}, ");
	return page;
}

TEST(DocumentLoad, EventsReadTheirStepsAndCompletions) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	const std::string events =
	    "{\"Menu::Open\": [{\"op\": \"playTimeline\", \"timeline\": \"t\"}, {\"op\": \"action\", \"action\": \"go\"}, "
	    "{\"op\": \"focus\", \"control\": \"b\"}, {\"op\": \"setState\", \"values\": {}}], \"done\": []}";
	ASSERT_TRUE(document.Load(EventPage(events, "\"complete\": \"Done\", "), diagnostics))
	    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
	const auto &model = document.Model();
	ASSERT_EQ(model.events.size(), 2u);
	// Programs are keyed by the name folded to lower case, while the program keeps the spelling of
	// the source. A lookup with the original capitals would miss.
	const velmor::ui::EventProgram &open = model.events.at("menu::open");
	EXPECT_EQ(open.name, "Menu::Open");
	ASSERT_EQ(open.steps.size(), 4u);
	using velmor::ui::EventOp;
	// One target field serves each kind of step: it holds the timeline, the action or the control
	// named there, and stays empty for setState, which names none.
	const std::pair<EventOp, const char *> expected[] = {
	    {EventOp::PlayTimeline, "t"}, {EventOp::Action, "go"}, {EventOp::Focus, "b"}, {EventOp::SetState, ""}};
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(open.steps[i].op, expected[i].first);
		EXPECT_EQ(open.steps[i].target, expected[i].second);
	}
	// The source says "Done" and the event is "done": the reference is folded like the keys, so
	// the two meet.
	EXPECT_EQ(model.timelines[0].complete, "done");

	std::string many = "[";
	// One step more than the 8192 allowed. Counting from 0, the first step too many has index
	// 8192, which is where the expected path points.
	for (int i = 0; i < 8193; i++) {
		many += std::string(i == 0 ? "" : ", ") + "{\"op\": \"focus\", \"control\": \"b\"}";
	}
	many += "]";
	const struct {
		std::string events;
		// Passed to EventPage as members of "t". The last three cases use it to tie the timeline's
		// completion to a program, and their errors are then placed at the timeline, not at the
		// event.
		std::string timeline;
		std::string path;
		std::string message;
	} cases[] = {
	    {"[]", "", "/events", "Expected at most 1024 named event programs"},
	    {"{\"gui::x\": []}", "", "/events/gui::x", "Expected one event identifier or a qualified name outside gui::"},
	    {"{\"A\": [], \"a\": []}", "", "/events/a", "Event names collide after case folding"},
	    {"{\"e\": {}}", "", "/events/e", "Expected an ordered event step array"},
	    {"{\"e\": [\"go\"]}", "", "/events/e/0", "Expected an event operation object"},
	    {"{\"e\": [{\"op\": 5}]}", "", "/events/e/0", "Expected an event operation object"},
	    {"{\"e\": [{\"op\": \"setState\", \"values\": {\"s\": 1}}]}", "", "/events/e/0/values/s",
	     "Event writes require declared application-owned state"},
	    {"{\"e\": [{\"op\": \"setState\", \"values\": []}]}", "", "/events/e/0/values",
	     "Expected at most 4096 application state values"},
	    {"{\"e\": [{\"op\": \"action\", \"action\": \"stop\"}]}", "", "/events/e/0/action",
	     "Unknown event action descriptor"},
	    {"{\"e\": [{\"op\": \"focus\", \"control\": \"plain\"}]}", "", "/events/e/0/control",
	     "An event can focus only a declared control that can take the focus"},
	    {"{\"e\": [{\"op\": \"jump\", \"timeline\": \"t\"}]}", "", "/events/e/0/op", "Unknown event operation"},
	    {"{\"e\": [{\"op\": \"playTimeline\", \"timeline\": \"u\"}]}", "", "/events/e/0/timeline",
	     "Unknown event timeline"},
	    {"{\"e\": [{\"op\": \"playTimeline\", \"timeline\": \"t\", \"policy\": \"hold\"}]}", "", "/events/e/0/policy",
	     "Unknown field; extension data belongs in 'extensions'"},
	    {"{\"e\": [{\"op\": \"call\", \"event\": \"f\"}]}", "", "/events/e/0/event", "Unknown called event"},
	    {"{\"e\": [{\"op\": \"if\", \"condition\": 1, \"then\": []}]}", "", "/events/e/0/condition",
	     "Event condition requires a Boolean expression"},
	    {"{\"e\": [{\"op\": \"if\", \"condition\": true}]}", "", "/events/e/0/then", "Expected an ordered event step array"},
	    {"{\"e\": [{\"op\": \"cancelTimeline\", \"timeline\": \"t\", \"policy\": \"Hold\"}]}", "", "/events/e/0/policy",
	     "Timeline cancellation requires hold or base policy"},
	    {"{\"e\": [{\"op\": \"setPresentation\", \"alias\": \"x::y\", \"value\": true, \"overrideExpression\": true}]}", "",
	     "/events/e/0/alias", "Unknown or unsupported presentation alias"},
	    {"{\"e\": " + many + "}", "", "/events/e/8192", "Event step count exceeds 8192"},
	    {"{\"e\": [{\"op\": \"action\", \"action\": \"go\"}]}", "\"complete\": \"e\", ", "/timelines/0/complete",
	     "A completion program cannot invoke actions"},
	    {"{\"e\": [{\"op\": \"playTimeline\", \"timeline\": \"t\"}]}", "\"complete\": \"E\", ", "/timelines/0/complete",
	     "Completion programs lead back to a timeline already completing"},
	    {"{\"e\": []}", "\"complete\": \"f\", ", "/timelines/0/complete", "Unknown completion event"},
	};
	for (const auto &c : cases) {
		Document refused;
		EXPECT_FALSE(refused.Load(EventPage(c.events, c.timeline), diagnostics)) << c.events;
		// The same vector is handed to load after load, so a count of one also shows that old
		// diagnostics are dropped.
		ASSERT_EQ(diagnostics.size(), 1u) << c.events;
		EXPECT_EQ(diagnostics[0].path, c.path) << c.events.substr(0, 200);
		EXPECT_EQ(diagnostics[0].message, c.message) << c.events.substr(0, 200);
	}
}

// A chain of timelines each playing the next on completion reads, as long as events allow, and one
// that closes only at its far end is refused at its start.
TEST(DocumentLoad, CompletionChainsAreFollowedToTheirEnd) {
	// The most named event programs a document may hold, so this is the longest chain in which
	// each timeline has a program of its own.
	const int count = 1024;
	// Timeline t0 completes with e0, which plays t1, and so on. Open, the last program e1023 has
	// no steps and the chain ends there; closed, it plays t0, so the loop appears only after all
	// 1024 links have been followed.
	const auto chain = [&](bool closed) {
		std::string timelines;
		std::string events;
		for (int i = 0; i < count; i++) {
			const std::string id = "t" + std::to_string(i);
			// The last index wraps to 0, so the next timeline after t1023 is t0; the open chain
			// never uses that name.
			const std::string next = "t" + std::to_string(i + 1 < count ? i + 1 : 0);
			timelines += std::string(i == 0 ? "" : ", ") + "{\"id\": \"" + id + "\", \"durationMs\": 100, \"complete\": \"e" +
			             std::to_string(i) + "\", \"tracks\": [" + Track("w", "width", Length(1)) + "]}";
			const bool last = i + 1 == count;
			events += std::string(i == 0 ? "" : ", ") + "\"e" + std::to_string(i) + "\": [" +
			          (last && !closed ? "" : "{\"op\": \"playTimeline\", \"timeline\": \"" + next + "\"}") + "]";
		}
		return Page("\"timelines\": [" + timelines + "], \"events\": {" + events + "}, ",
		            Child("w", "\"properties\": {\"width\": " + Length(1) + "}"));
	};
	Document document;
	std::vector<Diagnostic> diagnostics;
	EXPECT_TRUE(document.Load(chain(false), diagnostics)) << (diagnostics.empty() ? "" : diagnostics[0].message);
	EXPECT_FALSE(document.Load(chain(true), diagnostics));
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].path, "/timelines/0/complete");
	EXPECT_EQ(diagnostics[0].message, "Completion programs lead back to a timeline already completing");
}

// Many timelines sharing one long completion program read in one walk of it; a program that plays
// one of its own timelines is refused at the first timeline that leads there.
TEST(DocumentLoad, SharedCompletionProgramsAreWalkedOnce) {
	// With 4000 steps in the shared program, walking it afresh for each of these 2000 timelines
	// would mean eight million steps instead of 4000.
	const int count = 2000;
	const auto page = [&](bool closed) {
		std::string timelines;
		std::string steps;
		for (int i = 0; i < 4000; i++) {
			const std::string id = "u" + std::to_string(i);
			// The trailing comma is always right here because the "t" timelines follow in the same
			// array. These "u" timelines have no completion, so playing them leads no further.
			timelines += "{\"id\": \"" + id + "\", \"durationMs\": 100, \"tracks\": [" + Track("w", "width", Length(1)) + "]}, ";
			steps += std::string(i == 0 ? "" : ", ") + "{\"op\": \"playTimeline\", \"timeline\": \"" + id + "\"}";
		}
		for (int i = 0; i < count; i++) {
			timelines += std::string(i == 0 ? "" : ", ") + "{\"id\": \"t" + std::to_string(i) + "\", \"durationMs\": 100, \"complete\": \"e\", \"tracks\": [" +
			             Track("w", "width", Length(1)) + "]}";
		}
		if (closed) {
			// The step goes at the very end, so the loop is met only after the 4000 harmless ones.
			// The total of 4001 stays below the limit of 8192 steps.
			steps += ", {\"op\": \"playTimeline\", \"timeline\": \"t5\"}";
		}
		return Page("\"timelines\": [" + timelines + "], \"events\": {\"e\": [" + steps + "]}, ",
		            Child("w", "\"properties\": {\"width\": " + Length(1) + "}"));
	};
	Document document;
	std::vector<Diagnostic> diagnostics;
	EXPECT_TRUE(document.Load(page(false), diagnostics)) << (diagnostics.empty() ? "" : diagnostics[0].message);
	EXPECT_FALSE(document.Load(page(true), diagnostics));
	ASSERT_EQ(diagnostics.size(), 1u);
	// The 4000 "u" timelines come first, so index 4000 is t0. It is refused although t5 closes the
	// loop: t0 completes with "e", "e" plays t5, and t5 completes with "e" again.
	EXPECT_EQ(diagnostics[0].path, "/timelines/4000/complete");
	EXPECT_EQ(diagnostics[0].message, "Completion programs lead back to a timeline already completing");
}

TEST(DocumentLoad, ShorthandsExpandAndExplicitLeavesWin) {
	// Gives "c" both a margin of 4 and a margin-top of 0. The shorthand comes first in the text,
	// and the searched part is built with Length so that its decimals match.
	const std::string text = Replaced(
	    Button(std::string("{\"role\": \"button\", \"action\": \"go\", \"label\": \"#str_1\", \"navigation\": "
	                       "{\"next\": \"b\"}, ") +
	           STATES + "}"),
	    "\"properties\": {\"margin-top\": " + Length(0) + "}",
	    "\"properties\": {\"margin\": " + Length(4) + ", \"margin-top\": " + Length(0) + "}");
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(text, diagnostics)) << diagnostics[0].path << " " << diagnostics[0].message;
	const velmor::ui::Node *c = document.Model().FindNode("c");
	ASSERT_NE(c, nullptr);
	// The shorthand itself is not kept. It becomes leaves, of which margin-top has the explicit 0
	// and margin-left the 4 from the shorthand.
	EXPECT_EQ(c->properties.count("margin"), 0u);
	EXPECT_EQ(c->properties.at("margin-top").components[0], 0.0);
	EXPECT_EQ(c->properties.at("margin-left").components[0], 4.0);
	const velmor::ui::Node *b = document.Model().FindNode("b");
	ASSERT_NE(b, nullptr);
	ASSERT_TRUE(b->control.has_value());
	EXPECT_EQ(b->control->action, "go");
	EXPECT_EQ(b->control->states.at(velmor::ui::ControlState::Pressed), "pressed");
	EXPECT_EQ(b->control->navigation.at("next"), "b");
	ASSERT_EQ(document.Model().timelines.size(), 5u);

	// A margin track drives the four leaves, in order.
	std::string margins = text;
	// Matching on the following "keys" changes the tracks but not the margin-top property of "c",
	// which is followed by a colon. The 12 characters replaced are the name with its quotes; the
	// result no longer matches, so the loop ends after the last track.
	for (size_t at = margins.find("\"margin-top\", \"keys"); at != std::string::npos;
	     at = margins.find("\"margin-top\", \"keys")) {
		margins.replace(at, 12, "\"margin\"");
	}
	ASSERT_TRUE(document.Load(margins, diagnostics)) << diagnostics[0].message;
	const velmor::ui::Timeline &first = document.Model().timelines[0];
	// The timeline had one track in the source. Each of the four that come out of it carries both
	// keys, and margin-left is the last.
	ASSERT_EQ(first.tracks.size(), 4u);
	EXPECT_EQ(first.tracks[3].property, "margin-left");
	EXPECT_EQ(first.tracks[3].keys.size(), 2u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
