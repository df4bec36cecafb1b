// Every property that moves boxes, written on every element of a few documents in turn and then
// removed again: after each write the incremental update leaves the boxes a whole layout of the
// same tree gives.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlFrameCompare.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/RmlSettingsMenu.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs each sample document in two contexts side by side, one updating incrementally and one doing
// a whole layout every time, and compares their frames after each write. The documents are built
// from markup strings on one shared sheet. Both trees are flattened in the same order, so an index
// names the same element in both, and that holds only while writes touch properties and leave the
// tree alone. Taking each write back before the next keeps the cases apart.
const char *const sheet = "body{margin:0;font-family:RuiTest;font-size:16px;line-height:20px;}"
                          "div{display:block;}";

struct document_s {
	const char *name;
	std::string rml;
};

// style follows the shared sheet, so where both have a rule of equal weight the document's own
// wins.
std::string Document(const std::string &style, const std::string &body) {
	return "<rml><head><style>" + std::string(sheet) + style + "</style></head><body>" + body + "</body></rml>";
}

std::vector<document_s> Documents() {
	std::string menu = "<div id='menu'>";
	for (int i = 0; i < 3; i++) {
		const std::string n = std::to_string(i);
		menu += "<div class='row'><div class='label'>Setting " + n + "</div><div class='value'>" + n +
		        " %</div><div class='knob'></div></div>";
	}
	menu += "</div>";
	return {
	    // Blocks holding text and inline boxes, one relatively and one absolutely placed box, and a
	    // box of fixed size that clips, inside which layout starts again.
	    {"blocks", Document("#clip{width:200px;height:80px;overflow:hidden;}"
	                        "#far{position:absolute;left:300px;top:40px;width:100px;}"
	                        "#near{position:relative;}span{display:inline-block;}",
	                        "<div id='top'>Words that wrap along the line <span>and a box</span> after them</div>"
	                        "<div id='clip'><div id='inner'>Inside the clip</div><div>More</div></div>"
	                        "<div id='near'>Nearby<div id='far'>Far away</div></div><div>Last</div>")},
	    // Flex rows and columns of boxes with and without text.
	    {"flex", Document("#row{display:flex;width:400px;}#column{display:flex;flex-direction:column;height:200px;}"
	                      ".item{width:60px;height:20px;}",
	                      "<div id='row'><div class='item'>One</div><div class='item'>Two words</div>"
	                      "<div>Three</div></div><div id='column'><div class='item'>A</div><div>B</div>"
	                      "<div class='item'></div></div><div>After</div>")},
	    // The settings menu's sheet on three rows.
	    {"menu", Document(rmlTest::SettingsMenuSheet(), menu)},
	};
}

struct write_s {
	const char *property;
	const char *value;
};

// A property may stand here more than once, as width does with 50px and 30%: the first value is
// taken back before the second is written, so no entry builds on the one before it.
const write_s writes[] = {
    {"padding-top", "7px"},       {"padding-right", "9px"},     {"padding-bottom", "5px"},
    {"padding-left", "11px"},     {"border-top-width", "3px"},  {"border-right-width", "4px"},
    {"border-bottom-width", "2px"}, {"border-left-width", "5px"}, {"margin-top", "6px"},
    {"margin-right", "8px"},      {"margin-bottom", "4px"},     {"margin-left", "10px"},
    {"margin-left", "auto"},      {"width", "50px"},            {"width", "30%"},
    {"height", "30px"},           {"min-width", "250px"},       {"min-height", "60px"},
    {"max-width", "20px"},        {"max-height", "8px"},        {"box-sizing", "border-box"},
    {"position", "relative"},     {"position", "absolute"},     {"top", "12px"},
    {"right", "7px"},             {"bottom", "9px"},            {"left", "14px"},
    {"display", "none"},          {"display", "block"},         {"display", "inline"},
    {"display", "inline-block"},  {"display", "flex"},          {"overflow", "hidden"},
    {"overflow", "auto"},         {"overflow-x", "scroll"},     {"overflow-y", "hidden"},
    {"font-size", "24px"},        {"line-height", "40px"},      {"letter-spacing", "3px"},
    {"text-align", "center"},     {"white-space", "nowrap"},    {"word-break", "break-all"},
    {"text-transform", "uppercase"}, {"row-gap", "6px"},        {"column-gap", "9px"},
    {"flex-direction", "column"}, {"flex-direction", "row-reverse"}, {"flex-wrap", "wrap"},
    {"flex-grow", "2"},           {"flex-shrink", "0"},         {"flex-basis", "40px"},
    {"justify-content", "center"}, {"align-items", "flex-end"},
};

// Lists e first and then what is below it, in tree order. Text elements are left out, and
// GetNumChildren() without its flag leaves out non-DOM children.
void Elements(Rml::Element &e, std::vector<Rml::Element *> &out) {
	out.push_back(&e);
	for (int i = 0; i < e.GetNumChildren(); i++) {
		Rml::Element *child = e.GetChild(i);
		if (dynamic_cast<Rml::ElementText *>(child) == nullptr) {
			Elements(*child, out);
		}
	}
}

class RmlIncrementalPropertiesTest : public ::testing::Test {
protected:
	void SetUp() override {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
	}
	void TearDown() override { Rml::Shutdown(); }

	// Reports failures with EXPECT and a null result, because gtest's ASSERT can only be used in
	// functions that return void. The update at the end lets both contexts of a pair start from a
	// finished layout.
	Rml::Context *Load(const std::string &name, const std::string &rml) {
		Rml::Context *made = Rml::CreateContext(name, {640, 480});
		EXPECT_NE(made, nullptr) << name;
		if (made == nullptr) {
			return nullptr;
		}
		Rml::ElementDocument *loaded = made->LoadDocumentFromMemory(rml);
		EXPECT_NE(loaded, nullptr) << name;
		if (loaded == nullptr) {
			return nullptr;
		}
		loaded->Show();
		made->Update();
		return made;
	}

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::QuadFontEngine fonts;
};

} // namespace

TEST_F(RmlIncrementalPropertiesTest, EveryLayoutPropertyOnEveryElementLaysOutAsAWholeLayout) {
	for (const document_s &doc : Documents()) {
		SCOPED_TRACE(doc.name);
		Rml::Context *incremental = Load(std::string(doc.name) + "-incremental", doc.rml);
		Rml::Context *whole = Load(std::string(doc.name) + "-whole", doc.rml);
		ASSERT_TRUE(incremental != nullptr && whole != nullptr);
		// Switched off only after loading; from here each Update of whole lays out everything.
		whole->SetIncrementalUpdate(false);
		std::vector<Rml::Element *> a, b;
		Elements(*incremental->GetDocument(0), a);
		Elements(*whole->GetDocument(0), b);
		// The lists are walked by one index, so unequal sizes would pair the wrong elements or
		// read past the end.
		ASSERT_EQ(a.size(), b.size());
		// Catches a document that loaded almost empty and would pass with little tested: blocks,
		// the smallest, has the document and eight elements in it, nine in all.
		ASSERT_GT(a.size(), 8u);
		int differences = 0;
		for (const write_s &w : writes) {
			// Keeps a broken case from flooding the log. The count is read before each element and
			// one element can add two, so a document reports at most 6.
			for (size_t i = 0; i < a.size() && differences < 5; i++) {
				// For blocks this gives, say, "width: 50px on element 3" with the tag and id
				// div#clip: the document is 0, top 1 and the span 2.
				const std::string where = std::string(w.property) + ": " + w.value + " on element " + std::to_string(i) +
				                          " <" + a[i]->GetTagName() + (a[i]->GetId().empty() ? "" : "#" + a[i]->GetId()) + ">";
				// Both steps count: setting must move what depends on the value, and removing must
				// bring back what the sheet gives.
				for (const bool set : {true, false}) {
					if (set) {
						a[i]->SetProperty(w.property, w.value);
						b[i]->SetProperty(w.property, w.value);
					} else {
						a[i]->RemoveProperty(w.property);
						b[i]->RemoveProperty(w.property);
					}
					incremental->Update();
					whole->Update();
					const std::string difference =
					    rmlTest::CompareFrames(*incremental->GetRootElement(), *whole->GetRootElement());
					EXPECT_EQ(difference, "") << where << (set ? " set" : " removed");
					differences += difference.empty() ? 0 : 1;
				}
			}
		}
		// Takes the pair away before the next document is loaded; the pointers in a and b are not
		// to be used after this.
		Rml::RemoveContext(std::string(doc.name) + "-incremental");
		Rml::RemoveContext(std::string(doc.name) + "-whole");
	}
}

} // namespace VELMOR_FILE_SCOPE
