// The "aliases" section: its limit, the name forms and their folded keys, variable and node
// targets, and what the model keeps.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;

// Each case places a different "aliases" value in one fixed page, loads it and checks either that
// it is accepted or that a single diagnostic names the exact place and reason. Page supplies the
// nodes that the aliases point at, and Many produces sections of a chosen size for the limit. The
// second test reads the stored aliases back from the loaded model. The constants hold messages
// that more than one case expects.
const char *const GUI = "The gui:: application-state namespace is not a presentation alias";
const char *const NAME = "Alias names require one stable ID or two IDs separated by ::";
const char *const KEYWORD_BASE = "Semantic aliases require an explicit canonical keyword base";
const char *const UNSUPPORTED = "Presentation property type or unit is unsupported";

// A panel in dp with a display keyword and pointer events, a px box, a text node and a group
// without display.
std::string Page(const std::string &aliases) {
	// The argument is pasted in as raw JSON, so it must be one complete value, though not
	// necessarily an object. The nodes differ on purpose: panel can carry visible, noevents and
	// rect aliases, while box lacks display and pointer-events and has a px width and a %
	// min-width. Changing a property or unit here changes which cases are accepted.
	return R"({"format": "retained-ui", "version": 1, "id": "test.aliases", "root": {"id": "page", "type": "group",
	  "children": [
	    {"id": "panel", "type": "group", "properties": {
	      "display": {"type": "keyword", "value": "block"},
	      "pointer-events": {"type": "keyword", "value": "auto"},
	      "left": {"type": "length", "value": 1, "unit": "dp"}, "top": {"type": "length", "value": 2, "unit": "dp"},
	      "width": {"type": "length", "value": 30, "unit": "dp"}, "height": {"type": "length", "value": 40, "unit": "dp"},
	      "opacity": {"type": "number", "value": 0.5},
	      "transform": {"type": "transform", "value": [0, 0, 1, 1, 0], "unit": "dp"}}},
	    {"id": "box", "type": "group", "properties": {
	      "left": {"type": "length", "value": 1, "unit": "dp"}, "top": {"type": "length", "value": 2, "unit": "dp"},
	      "width": {"type": "length", "value": 30, "unit": "px"}, "height": {"type": "length", "value": 40, "unit": "dp"},
	      "min-width": {"type": "length", "value": 50, "unit": "%"}}},
	    {"id": "title", "type": "text", "properties": {"color": {"type": "color", "value": [1, 0, 0, 1]}}}
	  ]}, "aliases": )" +
	       aliases + "}";
}

// Many(2) gives the keys a0 and a1. The keys stay distinct after case folding, and all target the
// same valid property, so only their number can cause a refusal. A count of 0 gives an empty
// object.
std::string Many(size_t count) {
	std::string aliases = "{";
	for (size_t i = 0; i < count; i++) {
		// The separating comma belongs to every key but the first, which keeps the text valid JSON
		// without trimming the end.
		aliases += (i == 0 ? "\"a" : ", \"a") + std::to_string(i) + "\": {\"node\": \"panel\", \"property\": \"opacity\"}";
	}
	return aliases + "}";
}

TEST(AliasSectionTest, AliasesAreReadOrRefusedAtTheirPointer) {
	// The pointer shows how deep the fault lies. A bad member is named itself, as in
	// /aliases/a/shown for an unusable display keyword, while a conflict between members or an
	// unsuitable base on the node stops at /aliases/a. The same property can be fine for one alias
	// and not another: box's px width is accepted alone but spoils its rect, which needs all four
	// lengths in dp.
	const struct {
		const char *name;
		// The limit is inclusive: 8192 entries load and 8193 do not, and an array gets the same
		// message as an oversized object. Reserved and repeated names are judged without regard to
		// case, so GUI:: is refused like gui::, and Score collides with score.
		std::string aliases;
		// The path is a JSON Pointer, in which a slash inside a key is written ~1, so the key a/b
		// appears as a~1b.
		std::string path; // empty: accepted
		std::string message;
	} cases[] = {
	    {"8192 aliases", Many(8192), "", ""},
	    {"8193 aliases", Many(8193), "/aliases", "Expected at most 8192 presentation aliases"},
	    {"an array", "[]", "/aliases", "Expected at most 8192 presentation aliases"},
	    {"gui::volume", R"({"gui::volume": {"node": "panel", "property": "opacity"}})", "/aliases/gui::volume", GUI},
	    {"GUI::volume", R"({"GUI::volume": {"node": "panel", "property": "opacity"}})", "/aliases/GUI::volume", GUI},
	    {"hud::volume", R"({"hud::volume": {"node": "panel", "property": "opacity"}})", "", ""},
	    {"volume", R"({"volume": {"node": "panel", "property": "opacity"}})", "", ""},
	    {"a::b::c", R"({"a::b::c": {"node": "panel", "property": "opacity"}})", "/aliases/a::b::c", NAME},
	    {"::x", R"({"::x": {"node": "panel", "property": "opacity"}})", "/aliases/::x", NAME},
	    {"a slash, escaped in the pointer", R"({"a/b": {"node": "panel", "property": "opacity"}})", "/aliases/a~1b",
	     NAME},
	    {"Score and score",
	     R"({"Score": {"node": "panel", "property": "opacity"}, "score": {"node": "panel", "property": "opacity"}})",
	     "/aliases/score", "Presentation aliases collide after case folding"},
	    {"an unknown member", R"({"a": {"node": "panel", "property": "opacity", "zz": 1}})", "/aliases/a/zz",
	     "Unknown field; extension data belongs in 'extensions'"},
	    {"a variable naming a node", R"({"a": {"variable": "v", "node": "panel"}})", "/aliases/a",
	     "A variable alias cannot also target rendered properties"},
	    // No presentation variable can be declared yet.
	    {"a variable", R"({"a": {"variable": "v"}})", "/aliases/a/variable", "Unknown presentation variable target"},
	    {"no node", R"({"a": {"property": "opacity"}})", "/aliases/a/node",
	     "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')"},
	    {"an unknown node", R"({"a": {"node": "nothing", "property": "opacity"}})", "/aliases/a/node",
	     "Unknown presentation node target"},
	    {"visible without display", R"({"a": {"node": "box", "property": "visible", "shown": "block"}})", "/aliases/a",
	     KEYWORD_BASE},
	    {"visible without shown", R"({"a": {"node": "panel", "property": "visible"}})", "/aliases/a/shown",
	     "Visible aliases require a shown display keyword"},
	    {"visible shown none", R"({"a": {"node": "panel", "property": "visible", "shown": "none"}})",
	     "/aliases/a/shown", "Invalid shown display keyword"},
	    {"visible shown sideways", R"({"a": {"node": "panel", "property": "visible", "shown": "sideways"}})",
	     "/aliases/a/shown", "Invalid shown display keyword"},
	    {"visible shown flex", R"({"a": {"node": "panel", "property": "visible", "shown": "flex"}})", "", ""},
	    {"shown on opacity", R"({"a": {"node": "panel", "property": "opacity", "shown": "block"}})", "/aliases/a",
	     "Only visible aliases declare a shown display value"},
	    {"rect in dp", R"({"a": {"node": "panel", "property": "rect"}})", "", ""},
	    {"rect with a px width", R"({"a": {"node": "box", "property": "rect"}})", "/aliases/a",
	     "Rectangle aliases require explicit left/top/width/height lengths in dp"},
	    {"noevents", R"({"a": {"node": "panel", "property": "noevents"}})", "", ""},
	    {"noevents without pointer-events", R"({"a": {"node": "box", "property": "noevents"}})", "/aliases/a",
	     KEYWORD_BASE},
	    {"a property the node lacks", R"({"a": {"node": "box", "property": "opacity"}})", "/aliases/a/property",
	     "Presentation aliases require an explicit canonical property base"},
	    {"transform", R"({"a": {"node": "panel", "property": "transform"}})", "/aliases/a", UNSUPPORTED},
	    {"a % length", R"({"a": {"node": "box", "property": "min-width"}})", "/aliases/a", UNSUPPORTED},
	    {"a px length", R"({"a": {"node": "box", "property": "width"}})", "", ""},
	    {"opacity", R"({"a": {"node": "panel", "property": "opacity"}})", "", ""},
	    {"a colour", R"({"a": {"node": "title", "property": "color"}})", "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A new document and list for each case keep an earlier success or diagnostic from hiding
		// a later result.
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool read = document.Load(Page(c.aliases), diagnostics);
		if (c.path.empty()) {
			// The first diagnostic is printed to explain an unexpected refusal, but only after
			// checking that there is one to index.
			EXPECT_TRUE(read) << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
			continue;
		}
		// A failed ASSERT leaves the whole test, so the cases after it do not run. It has to come
		// first here, because the lines below index the list.
		ASSERT_FALSE(read);
		// Exactly one diagnostic is required, so a refusal may not be followed by further messages
		// caused by the same fault.
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].path, c.path);
		EXPECT_EQ(diagnostics[0].message, c.message);
	}
}

TEST(AliasSectionTest, TheModelKeepsEachAliasUnderItsFoldedKey) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	// Both parts of the name are folded, so Menu::Visible is stored as menu::visible. The mixed
	// case appears in only one of the two names, which shows that a lower-case name passes through
	// unchanged. The streamed message is evaluated only when the load fails.
	ASSERT_TRUE(document.Load(Page(R"({"Menu::Visible": {"node": "panel", "property": "visible", "shown": "flex"},
	    "menu::title": {"node": "title", "property": "color"}})"),
	                          diagnostics))
	    << diagnostics[0].path << ": " << diagnostics[0].message;
	// The reference points into the document's model, so the document must neither be reloaded nor
	// destroyed while it is used.
	const auto &aliases = document.Model().aliases;
	ASSERT_EQ(aliases.size(), 2u);
	// Looking up by the folded key is the check itself: at() throws if the entry was kept under
	// its original spelling.
	const auto &visible = aliases.at("menu::visible");
	EXPECT_EQ(visible.node, "panel");
	EXPECT_EQ(visible.property, "visible");
	// The shown keyword is kept as the alias gave it, although panel's own display is block.
	EXPECT_EQ(visible.shown, "flex");
	// An alias targets either a variable or a node property, so the variable stays empty here.
	EXPECT_TRUE(visible.variable.empty());
	EXPECT_EQ(aliases.at("menu::title").property, "color");
	// Only visible aliases carry a shown keyword; for a colour it remains empty.
	EXPECT_TRUE(aliases.at("menu::title").shown.empty());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
