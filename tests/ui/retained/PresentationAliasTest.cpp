// A view's presentation aliases read and written by their public names: each kind of node target,
// the folded name, refused values and what a write presents.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::Runtime;

// All five aliases point at the one panel. "visible" and "noevents" are truth values derived from
// the display and pointer-events keywords, "rect" gathers left, top, width and height into four
// numbers, and the last two name plain properties. The "shown" keyword matches the panel's own
// display value.
const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "aliases", "root": {"id": "root", "type": "group",
  "children": [{"id": "panel", "type": "group", "properties": {
    "display": {"type": "keyword", "value": "block"}, "pointer-events": {"type": "keyword", "value": "auto"},
    "left": {"type": "length", "value": 1, "unit": "dp"}, "top": {"type": "length", "value": 2, "unit": "dp"},
    "width": {"type": "length", "value": 30, "unit": "dp"}, "height": {"type": "length", "value": 40, "unit": "dp"},
    "opacity": {"type": "number", "value": 0.5}, "color": {"type": "color", "value": [1, 0, 0, 1]}}}]},
  "aliases": {"menu::visible": {"node": "panel", "property": "visible", "shown": "block"},
    "menu::panel": {"node": "panel", "property": "rect"}, "menu::deaf": {"node": "panel", "property": "noevents"},
    "menu::fade": {"node": "panel", "property": "opacity"}, "menu::tint": {"node": "panel", "property": "color"}}})";

TEST(PresentationAlias, NodeAliasesReadAndWriteTheirProperties) {
	// The host is declared first because the view is built on it. Locals are destroyed in reverse
	// order, so the host also outlives the view.
	RecordingRetainedHost host;
	Runtime view{host};
	Document document;
	std::vector<Diagnostic> diagnostics;
	// The message is only evaluated when loading fails, so diagnostics[0] relies on a failed load
	// having left an entry.
	ASSERT_TRUE(document.Load(PAGE, diagnostics)) << diagnostics[0].path << ": " << diagnostics[0].message;
	ASSERT_TRUE(view.LoadDocument(document, "guis/test/aliases.rui", diagnostics));

	// The rows share one view, and each write stays in force for the rows after it. The rectangle
	// row checks only its width among the four properties, and the colour row has none to check.
	// Its first row also looks an alias up in mixed case.
	const struct {
		const char *alias;
		const char *before;
		const char *write;
		const char *after;
		const char *property; // what the write overrides
		const char *css;
	} cases[] = {
	    {"MENU::Visible", "1", "0", "0", "display", "none"},
	    {"menu::deaf", "0", "1", "1", "pointer-events", "none"},
	    {"menu::panel", "1 2 30 40", "5, 6, 70, 80", "5 6 70 80", "width", "70dp"},
	    {"menu::fade", "0.5", "0.25", "0.25", "opacity", "0.25"},
	    {"menu::tint", "1 0 0 1", "0 1 0 0.5", "0 1 0 0.5", nullptr, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.alias);
		std::string text;
		ASSERT_TRUE(view.GetPresentationAlias(c.alias, text));
		EXPECT_EQ(text, c.before);
		std::string error;
		ASSERT_TRUE(view.SetPresentationAlias(c.alias, c.write, true, error)) << error;
		ASSERT_TRUE(view.GetPresentationAlias(c.alias, text));
		EXPECT_EQ(text, c.after);
		if (c.property != nullptr) {
			const auto presented = view.PresentedValue("panel", c.property);
			ASSERT_TRUE(presented.has_value());
			EXPECT_EQ(presented->Css(), c.css);
		}
	}

	std::string text;
	// The first row left the panel hidden, so "1" here comes from this write. The word "true" is
	// accepted and reads back as a number.
	ASSERT_TRUE(view.SetPresentationAlias("menu::visible", "true", true, text));
	ASSERT_TRUE(view.GetPresentationAlias("menu::visible", text));
	EXPECT_EQ(text, "1");

	// Three numbers for a rectangle fail as a missing number. A comma after the first number
	// requires one after each of the others but the last, hence the separate message for "1, 2 3
	// 4". An opacity of 2 parses well and is only refused by the property itself.
	const struct {
		const char *alias;
		const char *value;
		const char *error;
	} refused[] = {
	    {"menu::visible", "yes", "Expected a finite presentation number within +/-1e12"},
	    {"menu::visible", "2", "Invalid presentation value"},
	    {"menu::panel", "1 2 3", "Expected a finite presentation number within +/-1e12"},
	    {"menu::panel", "1 2 3 x", "Expected a finite presentation number within +/-1e12"},
	    {"menu::panel", "1, 2 3 4", "Expected a comma between presentation components"},
	    {"menu::fade", "2", "Invalid presentation property 'panel.opacity'"},
	    {"menu::tint", "1 1 1 nan", "Expected a finite presentation number within +/-1e12"},
	    {"menu::none", "1", "Unknown presentation alias 'menu::none'"},
	    {"gui::menu", "1", "Unknown presentation alias 'gui::menu'"},
	};
	for (const auto &c : refused) {
		SCOPED_TRACE(std::string(c.alias) + " " + c.value);
		// The revision, the presented opacity and the alias text are taken before the attempt and
		// compared after it, so a refusal that changed something and one that only raised the
		// revision would both show.
		const uint64_t revision = view.StateRevision();
		const auto presented = view.PresentedValue("panel", "opacity");
		std::string before;
		// The result is kept rather than asserted because some rows use unknown names. Those must
		// give the same answer again afterwards.
		const bool readable = view.GetPresentationAlias(c.alias, before);
		std::string error;
		EXPECT_FALSE(view.SetPresentationAlias(c.alias, c.value, true, error));
		EXPECT_EQ(error, c.error);
		EXPECT_EQ(view.StateRevision(), revision);
		EXPECT_EQ(view.PresentedValue("panel", "opacity"), presented);
		std::string after;
		EXPECT_EQ(view.GetPresentationAlias(c.alias, after), readable);
		EXPECT_EQ(after, before);
	}
}

TEST(PresentationAlias, TheMenuPagePublishesItsTitleAndPanel) {
	// This reads the demo page from the source tree, so editing its aliases or the values behind
	// them can fail this test.
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui", std::ios::binary);
	std::stringstream source;
	source << in.rdbuf();
	RecordingRetainedHost host;
	Runtime view{host};
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(source.str(), diagnostics)) << diagnostics[0].path << ": " << diagnostics[0].message;
	ASSERT_TRUE(view.LoadDocument(document, "guis/demo/menu_page.rui", diagnostics));
	std::string text;
	ASSERT_TRUE(view.GetPresentationAlias("menu::visible", text));
	EXPECT_EQ(text, "1");
	ASSERT_TRUE(view.GetPresentationAlias("MENU::Visible", text));
	EXPECT_EQ(text, "1");
	ASSERT_TRUE(view.GetPresentationAlias("menu::title", text));
	EXPECT_EQ(text, "1 1 1 1");
	ASSERT_TRUE(view.GetPresentationAlias("MENU::highlight", text));
	// Numbers are written with up to 17 significant digits, enough to restore the exact double,
	// which is why 0.8 appears as 0.80000000000000004.
	EXPECT_EQ(text, "1 0.80000000000000004 0.20000000000000001 1");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
