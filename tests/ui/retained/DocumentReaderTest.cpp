// The whole document reader: its sections in their fixed order and the node tree, each refused
// text with exactly one diagnostic whose line and column agree with its offset.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::Node;

// Check compares messages with EXPECT_EQ, so these constants must match the reader's wording to
// the letter. The ones named here are those that several rows expect.
const char *const UNKNOWN_FIELD = "Unknown field; extension data belongs in 'extensions'";
const char *const HIERARCHY = "Document hierarchy exceeds the node/depth limit";
const char *const VERSION = "Unsupported document version; expected 1";
// The limits are part of the message. The canvas rows probe it with 239 and 4321, one step outside
// either end.
const char *const RANGE = "Number outside supported range [240, 4320]";

const char *const MOVE = R"({"id": "m", "op": "move", "points": [[0, 0]]})";

// Only the ID varies, so two calls with the same argument give paths that clash by ID. The ID is
// pasted in without escaping, so it must not hold quotes or backslashes.
std::string PathObject(const std::string &id) {
	return R"({"id": ")" + id + R"(", "commands": [)" + MOVE + "]}";
}

// std::to_string writes a double with six decimals, so Length(4) carries "value": 4.000000. Whole
// numbers like 4 and 8 therefore come back exactly, which lets the tests compare them with ==.
std::string Length(double value) {
	return R"({"type": "length", "value": )" + std::to_string(value) + R"(, "unit": "dp"})";
}

std::string Keyword(const std::string &word) {
	return R"({"type": "keyword", "value": ")" + word + "\"}";
}

// A document with the given top-level members before its root, and the root's children.
std::string Page(const std::string &members, const std::string &children = "") {
	// The members are pasted straight in front of "root", so a non-empty argument must end with
	// its own ", ", as in "editor": {}, followed by a space. The children are a comma-separated
	// list without brackets; left empty, they give the root an empty array.
	return R"({"format": "retained-ui", "version": 1, "id": "t", )" + members +
	       R"("root": {"id": "r", "type": "group", "children": [)" + children + "]}}";
}

// A chain of groups "n1".."n<levels>" below the root; the innermost gets the extra members.
std::string Chain(size_t levels) {
	// Both strings grow outward from the middle. For two levels, open becomes n1's members, then a
	// "children" array holding n2's members, and close becomes "}" + "]}". The innermost group
	// closes with a bare brace because it has no array, and each group around it closes its array
	// first.
	std::string open, close;
	for (size_t i = 1; i <= levels; i++) {
		open += std::string(i == 1 ? "" : R"(, "children": [)") + R"({"id": "n)" + std::to_string(i) +
		        R"(", "type": "group")";
		close += i == 1 ? "}" : "]}";
	}
	return Page("", open + close);
}

// count group children of the root: count + 1 nodes in all.
std::string Wide(size_t count) {
	std::string children;
	// With a five-digit index a child takes 34 characters including its comma, so 36 apiece holds
	// the whole list without regrowing it at 65,536 children.
	children.reserve(count * 36);
	for (size_t i = 0; i < count; i++) {
		children += (i == 0 ? "" : ",") + std::string(R"({"id": "w)") + std::to_string(i) + R"(", "type": "group"})";
	}
	return Page("", children);
}

// The JSON pointer of the node that many levels below the root, taking the first child each time:
// Pointer(2) is /root/children/0/children/0, which is n2 in a Chain. Pointer(0) is the root
// itself.
std::string Pointer(size_t levels) {
	std::string pointer = "/root";
	for (size_t i = 0; i < levels; i++) {
		pointer += "/children/0";
	}
	return pointer;
}

// One case of a table. The message decides which outcome Check expects, so a row for a refused
// text must carry a non-empty one; the name only labels failures.
struct Row {
	std::string name;
	std::string text;
	std::string path;    // of the one diagnostic; ignored when the text loads
	std::string message; // empty: the text loads
};

// Loads the row's text and checks its outcome; the diagnostic's line and column are recomputed
// from its offset.
void Check(const Row &row) {
	// A new Document and an empty list for each row, so no outcome depends on what an earlier row
	// loaded.
	Document document;
	std::vector<Diagnostic> diagnostics;
	const bool loaded = document.Load(row.text, diagnostics);
	if (row.message.empty()) {
		EXPECT_TRUE(loaded) << row.name << ": " << (diagnostics.empty() ? "" : diagnostics[0].message);
		EXPECT_TRUE(diagnostics.empty()) << row.name;
		return;
	}
	EXPECT_FALSE(loaded) << row.name;
	// The ASSERT macros return from Check alone, so the caller's loop still runs its remaining
	// rows. This one must come before diagnostics[0] is read.
	ASSERT_EQ(diagnostics.size(), 1u) << row.name;
	const Diagnostic &d = diagnostics[0];
	EXPECT_EQ(d.message, row.message) << row.name;
	EXPECT_EQ(d.path, row.path) << row.name;
	// Keeps the loop below inside the text. An offset equal to the size is allowed, because the
	// loop reads only the characters in front of it.
	ASSERT_LE(d.offset, row.text.size()) << row.name;
	uint64_t line = 1, column = 1;
	for (size_t i = 0; i < d.offset; i++) {
		row.text[i] == '\n' ? (line++, column = 1) : column++;
	}
	EXPECT_EQ(d.line, line) << row.name;
	EXPECT_EQ(d.column, column) << row.name;
}

TEST(DocumentReader, SectionsAreReadInTheirFixedOrder) {
	const std::string symbols = R"("symbols": {"s": [)" + PathObject("p") + "]}, ";
	const std::string timeline = R"({"id": "t1", "durationMs": 10, "tracks": [{"node": "r", "property": "opacity",
	    "keys": [{"atMs": 0, "value": {"type": "number", "value": 0}}, {"atMs": 10, "value": {"type": "number", "value": 1}}]}]})";
	// Page gives its root no properties, so the timeline rows use this head, whose root carries
	// the opacity that the track animates. It ends after the root with the document still open;
	// each row adds "timelines" and the last brace.
	const std::string faded = R"({"format": "retained-ui", "version": 1, "id": "t", "root": {"id": "r", "type": "group",
	    "properties": {"opacity": {"type": "number", "value": 1}}}, )";
	// Some rows hold two candidates for refusal to pin down which is reported. Of zz and aa the
	// report names /aa, the first by name though second in the text, and an unknown key is
	// reported ahead of a wrong version. A path can also name a member the text lacks, as /format
	// and /canvas/height do. The version is matched as a number: 1.0 and 1e0 load, the string "1"
	// does not.
	const Row rows[] = {
	    {"two unknown keys", R"({"zz": 1, "aa": 2, "format": "retained-ui", "version": 1, "id": "t", "root": {"id": "r", "type": "group"}})",
	     "/aa", UNKNOWN_FIELD},
	    {"an unknown key before a bad version", R"({"zz": 1, "format": "retained-ui", "version": 2, "id": "t", "root": {"id": "r", "type": "group"}})",
	     "/zz", UNKNOWN_FIELD},
	    {"no format", R"({"version": 1, "id": "t", "root": {"id": "r", "type": "group"}})", "/format",
	     "Expected format 'retained-ui'"},
	    {"version 1.0", R"({"format": "retained-ui", "version": 1.0, "id": "t", "root": {"id": "r", "type": "group"}})", "", ""},
	    {"version 1e0", R"({"format": "retained-ui", "version": 1e0, "id": "t", "root": {"id": "r", "type": "group"}})", "", ""},
	    {"version 2", R"({"format": "retained-ui", "version": 2, "id": "t", "root": {"id": "r", "type": "group"}})", "/version", VERSION},
	    {"version -1", R"({"format": "retained-ui", "version": -1, "id": "t", "root": {"id": "r", "type": "group"}})", "/version", VERSION},
	    {"version \"1\"", R"({"format": "retained-ui", "version": "1", "id": "t", "root": {"id": "r", "type": "group"}})", "/version", VERSION},
	    {"editor []", Page(R"("editor": [], )"), "/editor", "Editor metadata must be an object"},
	    {"editor {}", Page(R"("editor": {"anything": [1]}, )"), "", ""},
	    {"canvas height 239", Page(R"("canvas": {"height": 239}, )"), "/canvas/height", RANGE},
	    {"canvas height 4321", Page(R"("canvas": {"height": 4321}, )"), "/canvas/height", RANGE},
	    {"canvas minWidth alone", Page(R"("canvas": {"minWidth": 640}, )"), "/canvas/height", "Expected a number"},
	    {"a token ID with a space", Page(R"("tokens": {"a b": )" + Length(1) + "}, "), "/tokens", "Invalid token ID"},
	    {"a token of a token", Page(R"("tokens": {"a": {"type": "token", "value": "b"}}, )"), "/tokens/a",
	     "Tokens must contain a concrete value, not another token reference"},
	    {"a path ID twice in one symbol", Page(R"("symbols": {"s": [)" + PathObject("p") + ", " + PathObject("p") + "]}, "),
	     "/symbols/s/1/id", "Duplicate path ID within symbol"},
	    {"one path ID in two symbols", Page(R"("symbols": {"s": [)" + PathObject("p") + R"(], "u": [)" + PathObject("p") + "]}, "),
	     "", ""},
	    {"a symbol ID with a space", Page(R"("symbols": {"a b": []}, )"), "/symbols/a b", "Invalid symbol ID"},
	    {"a symbol that is no array", Page(R"("symbols": {"s": {}}, )"), "/symbols/s", "A symbol is a path array"},
	    {"symbols []", Page(R"("symbols": [], )"), "/symbols", "Expected a symbol object"},
	    {"timelines {}", Page(R"("timelines": {}, )"), "/timelines", "Expected a timeline array"},
	    {"one timeline", faded + R"("timelines": [)" + timeline + "]}", "", ""},
	    {"a timeline ID twice", faded + R"("timelines": [)" + timeline + ", " + timeline + "]}", "/timelines/1",
	     "Duplicate timeline ID"},
	    {"a symbol drawn", Page(symbols, R"({"id": "v", "type": "vector", "symbol": "s"})"), "", ""},
	};
	for (const Row &row : rows) {
		Check(row);
	}
}

TEST(DocumentReader, NodesAreReadStepByStep) {
	const std::string symbols = R"("symbols": {"s": [)" + PathObject("p") + "]}, ";
	// A bare member without a trailing comma, to be set first inside a "properties" object. It
	// lets the image-offset rows get past the demand for an image source, so that only the fit
	// decides their outcome.
	const std::string image = R"("image": {"type": "image", "value": "guis/assets/white.tga"})";
	// The limit rows come in pairs around the edge. Chain(48) is 49 levels with the root and
	// loads, while Chain(49) is refused at its innermost group; Wide(65535) is 65,536 nodes with
	// the root, and one more child is refused at index 65535. Node IDs are unique across the whole
	// tree, but a mask may reuse a path ID of its node's drawing. In paths "~" is written ~0 and
	// "/" is written ~1, so a/b~c becomes a~1b~0c, while the message keeps the plain name.
	const Row rows[] = {
	    {"48 levels below the root", Chain(48), "", ""},
	    {"a 50th level", Chain(49), Pointer(49), HIERARCHY},
	    {"65,536 nodes", Wide(65535), "", ""},
	    {"the 65,537th node", Wide(65536), "/root/children/65535", HIERARCHY},
	    {"an ID in another branch", Page("", R"({"id": "a", "type": "group", "children": [{"id": "x", "type": "group"}]},
	                                           {"id": "b", "type": "group", "children": [{"id": "x", "type": "group"}]})"),
	     "/root/children/1/children/0/id", "Duplicate node ID 'x'"},
	    {"type Group", Page("", R"({"id": "a", "type": "Group"})"), "/root/children/0/type",
	     "Supported node types are group, text, vector, image and model; unsupported nodes cannot be silently rendered"},
	    {"a scene on a group", Page("", R"({"id": "a", "type": "group", "scene": {}})"), "/root/children/0/scene",
	     "A model scene requires a model node"},
	    {"legacy text on a group", Page("", R"({"id": "a", "type": "group", "legacyText": "simple"})"),
	     "/root/children/0/legacyText", "Legacy text layout requires a text node and window or simple"},
	    {"legacy text of another layout", Page("", R"({"id": "a", "type": "text", "legacyText": "columns"})"),
	     "/root/children/0/legacyText", "Legacy text layout requires a text node and window or simple"},
	    {"legacy text simple", Page("", R"({"id": "a", "type": "text", "legacyText": "simple"})"), "", ""},
	    {"a modal with a control",
	     Page("", R"({"id": "a", "type": "group", "modal": {"initialFocus": "a"}, "control": {"role": "button", "action": "x"}})"),
	     "/root/children/0/modal", "A modal must be a group without its own control"},
	    {"paths and a symbol", Page(symbols, R"({"id": "v", "type": "vector", "symbol": "s", "paths": []})"),
	     "/root/children/0/paths", "A vector node draws its own paths or a symbol's, not both"},
	    {"a symbol that is no string", Page(symbols, R"({"id": "v", "type": "vector", "symbol": 3})"),
	     "/root/children/0/symbol", "Expected a symbol ID"},
	    {"a vector node with neither", Page("", R"({"id": "v", "type": "vector"})"), "/root/children/0/paths",
	     "Vector node requires a path array"},
	    {"paths on a group", Page("", R"({"id": "g", "type": "group", "paths": []})"), "/root/children/0",
	     "Paths and symbols require a vector node"},
	    {"an empty mask", Page("", R"({"id": "g", "type": "group", "mask": {"paths": []}})"), "", ""},
	    {"a mask reusing a drawing path ID",
	     Page("", R"({"id": "v", "type": "vector", "paths": [)" + PathObject("p") + R"(], "mask": {"paths": [)" +
	                  PathObject("p") + "]}}"),
	     "", ""},
	    {"a mask without paths", Page("", R"({"id": "g", "type": "group", "mask": {}})"), "/root/children/0/mask/paths",
	     "Mask requires a path array"},
	    {"text on a group", Page("", R"({"id": "g", "type": "group", "properties": {"text": {"type": "text", "value": "#str_a"}}})"),
	     "/root/children/0/properties/text", "Text content requires a text node"},
	    {"a model node without a scene", Page("", R"({"id": "m", "type": "model"})"), "/root/children/0/scene",
	     "Expected an object"},
	    {"image-fit on a model node",
	     Page("", R"({"id": "m", "type": "model", "scene": {"parts": [{"model": "models/a"}]}, "properties": {"image-fit": )" +
	                  Keyword("fill") + "}}"),
	     "/root/children/0/properties/image-fit", "Image properties require an image node"},
	    {"image-fit on a group", Page("", R"({"id": "g", "type": "group", "properties": {"image-fit": )" + Keyword("fill") + "}}"),
	     "/root/children/0/properties/image-fit", "Image properties require an image node"},
	    {"an image node without an image", Page("", R"({"id": "i", "type": "image"})"), "/root/children/0",
	     "An image node requires an explicit image source property; an empty source shows no picture"},
	    {"image offsets with contain",
	     Page("", R"({"id": "i", "type": "image", "properties": {)" + image + R"(, "image-fit": )" + Keyword("contain") +
	                  R"(, "image-offset-x": {"type": "number", "value": 2}}})"),
	     "/root/children/0/properties/image-fit", "Repeating image coordinates require fill sizing"},
	    {"image offsets with fill",
	     Page("", R"({"id": "i", "type": "image", "properties": {)" + image + R"(, "image-fit": )" + Keyword("fill") +
	                  R"(, "image-offset-x": {"type": "number", "value": 2}}})"),
	     "", ""},
	    {"a text node with a child", Page("", R"({"id": "t1", "type": "text", "children": [{"id": "c", "type": "group"}]})"),
	     "/root/children/0/children", "Text nodes cannot own child nodes"},
	    {"a text node with []", Page("", R"({"id": "t1", "type": "text", "children": []})"), "", ""},
	    {"children that are no array", Page("", R"({"id": "g", "type": "group", "children": {}})"),
	     "/root/children/0/children", "Expected a child array"},
	    {"a property named a/b~c", Page("", R"({"id": "g", "type": "group", "properties": {"a/b~c": )" + Length(1) + "}}"),
	     "/root/children/0/properties/a~1b~0c", "Unsupported property or invalid value for 'a/b~c'"},
	};
	for (const Row &row : rows) {
		Check(row);
	}
	// A reader's own pointer for the root.
	Check({"a root property named a/b~c",
	       R"({"format": "retained-ui", "version": 1, "id": "t", "root": {"id": "r", "type": "group", "properties": {"a/b~c": )" +
	           Length(1) + "}}}",
	       "/root/properties/a~1b~0c", "Unsupported property or invalid value for 'a/b~c'"});
}

// The shorthand sets all sides to 4 and the leaf sets one to 8. Since "margin" sorts before its
// leaf and "border-width" after, the two cases cover both a leaf that must overwrite an expanded
// side and an expansion that must leave an existing leaf alone.
TEST(DocumentReader, ShorthandsExpandAndExplicitLeavesWinInEitherOrder) {
	// The parsed object hands its members over sorted by name, whatever the text's order: a leaf
	// reaches the reader after "margin" but before "border-width".
	const struct {
		const char *shorthand;
		const char *leaf;
		std::vector<const char *> others;
	} cases[] = {
	    {"margin", "margin-left", {"margin-top", "margin-right", "margin-bottom"}},
	    {"border-width", "border-top-width", {"border-right-width", "border-bottom-width", "border-left-width"}},
	};
	for (const auto &c : cases) {
		// Swapping the members in the text must change nothing.
		for (const bool leafFirst : {false, true}) {
			const std::string shorthand = "\"" + std::string(c.shorthand) + "\": " + Length(4);
			const std::string leaf = "\"" + std::string(c.leaf) + "\": " + Length(8);
			Document document;
			std::vector<Diagnostic> diagnostics;
			ASSERT_TRUE(document.Load(Page("", R"({"id": "g", "type": "group", "properties": {)" +
			                                       (leafFirst ? leaf + ", " + shorthand : shorthand + ", " + leaf) + "}}"),
			                          diagnostics))
			    << diagnostics[0].message;
			// The node is looked up in the document's model, so it is used only while this pass's
			// document is alive.
			const Node *g = document.Model().FindNode("g");
			ASSERT_NE(g, nullptr);
			EXPECT_EQ(g->properties.count(c.shorthand), 0u);
			// Together with the lookups below, a size of four proves that the properties are
			// exactly the four sides, with nothing left over from the shorthand.
			ASSERT_EQ(g->properties.size(), 4u);
			EXPECT_EQ(g->properties.at(c.leaf).components[0], 8.0) << c.leaf;
			for (const char *side : c.others) {
				EXPECT_EQ(g->properties.at(side).components[0], 4.0) << side;
			}
		}
	}
	// The legacy layout is recorded as the document declares it.
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Page("", R"({"id": "a", "type": "text", "legacyText": "window"}, {"id": "b", "type": "text", "legacyText": "simple"})"),
	                          diagnostics));
	// Both layouts set legacyText; legacyWindow tells "window" from "simple". The root declares
	// neither and must stay unmarked.
	EXPECT_TRUE(document.Model().FindNode("a")->legacyText && document.Model().FindNode("a")->legacyWindow);
	EXPECT_TRUE(document.Model().FindNode("b")->legacyText && !document.Model().FindNode("b")->legacyWindow);
	EXPECT_FALSE(document.Model().FindNode("r")->legacyText);
}

// Every diagnostic stands where its path points: two modals shown side by side are refused at the
// second one's "modal" member, not at its node.
TEST(DocumentReader, AModalChainRefusalStandsAtTheModal) {
	// Each modal focuses a button of its own, which fades on every state change.
	const auto modal = [](const std::string &id) {
		// The button's five states all name the timeline whose ID equals the modal's, so each
		// modal needs the matching fade(id) in the same document. The line break inside the
		// literal puts "modal" on a later line than its node, so a diagnostic placed at the node
		// would show a different line.
		return R"({"id": ")" + id + R"(", "type": "group", "children": [{"id": ")" + id +
		       R"(.b", "type": "group", "properties": {"opacity": {"type": "number", "value": 1}}, "control": {"role": "button", "label": "#str_a", "action": "x", "states": {"default": ")" +
		       id + R"(", "hover": ")" + id + R"(", "focus": ")" + id + R"(", "pressed": ")" + id + R"(", "disabled": ")" + id +
		       R"("}}}],
	     "modal": {"initialFocus": ")" + id + R"(.b"}})";
	};
	const auto fade = [](const std::string &id) {
		// The timeline shares its ID with the modal, and its track targets that modal's button:
		// fade("a") animates a.b.
		return R"({"id": ")" + id + R"(", "durationMs": 10, "tracks": [{"node": ")" + id +
		       R"(.b", "property": "opacity", "keys": [{"atMs": 0, "value": {"type": "number", "value": 1}}, {"atMs": 10, "value": {"type": "number", "value": 0}}]}]})";
	};
	const std::string text = Page(R"("timelines": [)" + fade("a") + ", " + fade("b") + "], ", modal("a") + ",\n" + modal("b"));
	Check({"two modals side by side", text, "/root/children/1/modal",
	       "Initially visible authored modals must form one nested ancestry chain"});
	Document document;
	std::vector<Diagnostic> diagnostics;
	// Loaded a second time because Check keeps its diagnostics to itself, and it cannot tell
	// whether an offset stands at the right place.
	ASSERT_FALSE(document.Load(text, diagnostics));
	ASSERT_EQ(diagnostics.size(), 1u);
	// rfind picks the last "modal" key, which belongs to b, and find then moves on to the brace
	// opening its value. The expected offset is thus the start of the member's value, not of its
	// key.
	EXPECT_EQ(diagnostics[0].offset, text.find('{', text.rfind("\"modal\"")));
}

std::string Demo(const std::string &name) {
	// Binary mode keeps the file's bytes as they are, so offsets and line breaks match what is on
	// disk. A file that cannot be opened gives an empty string, which then shows up as a failed
	// expectation in the calling test.
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + name, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

TEST(DocumentReader, TheDemoNodesPageReadsAndTheTooDeepOneIsRefusedAtItsNode) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Demo("guis/test/retained/nodes_page.rui"), diagnostics)) << diagnostics[0].path << ": "
	                                                                                   << diagnostics[0].message;
	const velmor::ui::DocumentModel &model = document.Model();
	// Guards the dereferences that follow: FindNode's result is compared with null before its
	// properties are read.
	ASSERT_NE(model.FindNode("shifted"), nullptr);
	EXPECT_EQ(model.FindNode("shifted")->properties.at("margin-left").components[0], 8.0);
	EXPECT_EQ(model.FindNode("shifted")->properties.at("margin-top").components[0], 4.0);
	EXPECT_TRUE(model.FindNode("caption")->legacyText);
	EXPECT_TRUE(model.FindNode("masked")->mask.has_value());
	// Compares only the number of paths, not their contents.
	EXPECT_EQ(model.FindNode("iconA")->paths.size(), model.FindNode("iconB")->paths.size());
	// The refused node lies 49 first children below the root, the same place as in Chain(49). Here
	// the line and column are checked against a text read from disk instead of a generated one.
	Check({"the 50-level page", Demo("guis/test/retained/bad_depth.rui"), Pointer(49), HIERARCHY});
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

