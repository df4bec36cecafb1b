// Block and inline layout: the box model, margin collapsing, line boxes through the font engine,
// positioning, and the box queries, against values worked out by hand from CSS.

#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/ElementUtilities.h"
#include "ui/retained/rml/layout/LayoutEngine.h"
#include "ui/retained/rml/render/RenderManager.h"

namespace VELMOR_FILE_SCOPE {

// Most expected numbers below rest on this sheet and on the test font: a character is half the
// font size wide and a line as high as the font size, so at 16 px "abcd" is 32 px wide and 16 px
// high. The baseline lies three quarters down, 12 px at that size.
const char fixedSheet[] =
    "body{margin:0;width:100%;height:100%;font-family:marine;font-size:16dp;color:#fff;}div,tz-node,tz-vector{"
    "display:block;}scrollbarvertical{width:0;}scrollbarhorizontal{height:0;}";

// Starts and stops the library around each test, so no context, document or count of warnings
// passes from one test to the next.
class RmlLayoutTest : public ::testing::Test {
protected:
	void SetUp() override {
		// The order is fixed: shut down what may still be running, install the back ends and
		// interfaces, then initialise, which is when the library needs them.
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
	}
	void TearDown() override { Rml::Shutdown(); }

	// Builds a document from the body markup and returns it shown and laid out, ready to be asked
	// for boxes. Each call removes the context of the call before, so documents and elements from
	// an earlier Load in the same test must not be used afterwards.
	Rml::ElementDocument *Load(const std::string &body, Rml::Vector2i size = {640, 480}, float ratio = 1.0f) {
		Rml::RemoveContext("layout");
		context = Rml::CreateContext("layout", size);
		EXPECT_NE(context, nullptr);
		context->SetDensityIndependentPixelRatio(ratio);
		Rml::ElementDocument *document = context->LoadDocumentFromMemory(
		    std::string("<rml><head><style>") + fixedSheet + "</style></head><body>" + body + "</body></rml>");
		EXPECT_NE(document, nullptr);
		if (document != nullptr) {
			document->Show();
		}
		// This runs the layout. Tests that change a property later have to call Update themselves
		// before they read boxes, except where the test is about what happens without it.
		context->Update();
		return document;
	}

	// The back ends, renderer and fonts are members so that they are still alive when TearDown
	// shuts the library down.
	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	// Its "measured" list holds the strings the layout asked widths for, which lets tests count
	// the work done as well as check the result.
	rmlTest::LayoutFontEngine fonts;
	// Set by Load and null until then.
	Rml::Context *context = nullptr;
};

// One body to lay out and the boxes to expect. The name is used in the trace, so a failure tells
// which case it came from.
struct BoxCase {
	const char *name;
	Rml::Vector2i size;
	float ratio;
	std::string body;
	// id and its border box: left, top, width, height in context pixels.
	std::vector<std::pair<const char *, Rml::Rectanglef>> boxes;
};

Rml::Rectanglef R(float x, float y, float w, float h) {
	return Rml::Rectanglef::FromPositionSize({x, y}, {w, h});
}

// With ratio 1.25 the root font is 16dp = 20 px. In the em chain a's font is 2em = 40 px, so its
// width of 2em is 80 and its height of 1rem is 20; b's font is half of 40, so 3em is 60 and 2rem
// is 40.
TEST_F(RmlLayoutTest, BoxesAgreeWithCssWorkedByHand) {
	// Margins: 5 and 8 between siblings leave 8, so b is at 10 + 8 = 18. Through an empty block 4,
	// 6, 6 and 3 leave 6, hence 16. With 1 px of padding the child's top margin stays inside, at
	// 10 + 1 + 20 = 31, while its bottom margin still leaves through the unpadded bottom, so p is
	// 1 + 20 + 5 = 26 high. Percentage padding refers to the width even at the top: 10% of 640
	// plus the 1 px height is 65.
	const std::vector<BoxCase> cases = {
	    {"an absolute box at 600dp under ratio 1.5", {1280, 720}, 1.5f,
	     "<div id='a' style='position:absolute;left:600dp;top:10dp;width:10dp;height:10dp'/>",
	     {{"a", R(900, 15, 15, 15)}}},
	    {"the body under the fixed sheet is the context", {640, 480}, 1.0f, "<div id='a' style='height:7px'/>",
	     {{"a", R(0, 0, 640, 7)}}},
	    {"em and rem chains", {640, 480}, 1.25f,
	     "<div id='a' style='font-size:2em;width:2em;height:1rem'><div id='b' style='font-size:0.5em;width:3em;"
	     "height:2rem'/></div>",
	     {{"a", R(0, 0, 80, 20)}, {"b", R(0, 0, 60, 40)}}},
	    {"border-box sizing takes padding and border in", {640, 480}, 1.0f,
	     "<div id='a' style='box-sizing:border-box;width:100px;height:50px;padding:10px;border-width:5px'/>",
	     {{"a", R(0, 0, 100, 50)}}},
	    {"sibling margins collapse to the larger", {640, 480}, 1.0f,
	     "<div id='a' style='height:10px;margin-bottom:5px'/><div id='b' style='height:10px;margin-top:8px'/>",
	     {{"a", R(0, 0, 640, 10)}, {"b", R(0, 18, 640, 10)}}},
	    {"a first child's margin collapses with its parent's", {640, 480}, 1.0f,
	     "<div id='p' style='margin-top:10px'><div id='c' style='margin-top:20px;height:5px'/></div>",
	     {{"p", R(0, 20, 640, 5)}, {"c", R(0, 20, 640, 5)}}},
	    {"padding keeps a child's margin inside", {640, 480}, 1.0f,
	     "<div id='p' style='margin-top:10px;padding-top:1px'><div id='c' style='margin:20px 0;height:5px'/></div>",
	     {{"p", R(0, 10, 640, 26)}, {"c", R(0, 31, 640, 5)}}},
	    {"margins collapse through an empty block", {640, 480}, 1.0f,
	     "<div id='a' style='height:10px;margin-bottom:4px'/><div style='margin:6px 0'/><div id='b' "
	     "style='height:1px;margin-top:3px'/>",
	     {{"b", R(0, 16, 640, 1)}}},
	    {"negative margins pull back", {640, 480}, 1.0f,
	     "<div id='a' style='height:20px'/><div id='b' style='height:5px;margin-top:-10px;margin-left:-4px'/>",
	     {{"b", R(-4, 10, 644, 5)}}},
	    {"auto margins centre", {640, 480}, 1.0f, "<div id='a' style='width:100px;height:1px;margin:0 auto'/>",
	     {{"a", R(270, 0, 100, 1)}}},
	    {"min wins over max, percentages of the width", {640, 480}, 1.0f,
	     "<div id='a' style='width:50%;max-width:100px;min-width:200px;height:1px;padding-top:10%'/>",
	     {{"a", R(0, 0, 200, 65)}}},
	    {"a percentage height of an auto height is auto", {640, 480}, 1.0f,
	     "<div><div id='a' style='height:50%'><div style='height:12px'/></div></div>",
	     {{"a", R(0, 0, 640, 12)}}},
	    {"relative offsets move the box after layout", {640, 480}, 1.0f,
	     "<div id='a' style='position:relative;top:-2px;left:3px;right:50px;height:4px'/><div id='b' "
	     "style='height:4px'/>",
	     {{"a", R(3, -2, 640, 4)}, {"b", R(0, 4, 640, 4)}}},
	    {"absolute boxes against right and bottom, and in a positioned parent", {640, 480}, 1.0f,
	     "<div id='a' style='position:absolute;right:10px;bottom:10px;width:50px;height:40px'/>"
	     "<div id='p' style='position:relative;margin-left:100px;margin-top:7px;height:30px;border-width:2px'>"
	     "<div id='c' style='position:absolute;left:0;right:0;top:5px;bottom:5px'/></div>",
	     {{"a", R(580, 430, 50, 40)}, {"p", R(100, 7, 540, 34)}, {"c", R(102, 14, 536, 20)}}},
	    {"an absolute box shrinks to its text", {640, 480}, 1.0f,
	     "<div id='a' style='position:absolute;left:5px;top:0'>abcd efgh</div>", {{"a", R(5, 0, 72, 16)}}},
	    {"an empty inline-block sits on the baseline of a 30px line", {640, 480}, 1.0f,
	     "<div id='p' style='line-height:30px'>ab<span id='i' style='display:inline-block;width:20px;"
	     "height:50px'/></div>",
	     {{"p", R(0, 0, 640, 61)}, {"i", R(16, 0, 20, 50)}}},
	    {"an inline box's horizontal frame takes room, its vertical frame does not", {640, 480}, 1.0f,
	     "<div id='p' style='line-height:20px'>ab<span id='s' style='padding:0 4px;border-left-width:3px;"
	     "margin-left:2px'>cd</span></div>",
	     {{"p", R(0, 0, 640, 20)}, {"s", R(18, 2, 27, 16)}}},
	    {"centred and right-aligned lines", {640, 480}, 1.0f,
	     "<div id='a' style='text-align:center;width:100px'><span id='s'>abcd</span></div><div "
	     "style='text-align:right;width:100px'><span id='t'>ab</span></div>",
	     {{"s", R(34, 0, 32, 16)}, {"t", R(84, 16, 16, 16)}}},
	};
	// Every case gets a context of its own size and ratio through Load, so the cases can't
	// influence each other and may stand in any order.
	for (const BoxCase &c : cases) {
		SCOPED_TRACE(c.name);
		Rml::ElementDocument *document = Load(c.body, c.size, c.ratio);
		ASSERT_NE(document, nullptr);
		for (const auto &[id, expected] : c.boxes) {
			Rml::Element *e = document->GetElementById(id);
			ASSERT_NE(e, nullptr) << id;
			const Rml::Vector2f at = e->GetAbsoluteOffset();
			// The border box is what the table states: padding and borders are counted, margins
			// are not.
			const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
			EXPECT_FLOAT_EQ(at.x, expected.Left()) << id;
			EXPECT_FLOAT_EQ(at.y, expected.Top()) << id;
			EXPECT_FLOAT_EQ(size.x, expected.Width()) << id;
			EXPECT_FLOAT_EQ(size.y, expected.Height()) << id;
		}
	}
}

// Line breaking, preferred widths and flex baselines where CSS leaves room and Chromium decided
// (each body probed with tools/retained_layout_oracle.py --probe; the boxes are what Chromium reads).
TEST_F(RmlLayoutTest, BoxesAgreeWithChromiumWhereCssLeavesRoom) {
	// This piece stops inside an open style attribute, which the first characters of textlessItems
	// close. A case can therefore put a flex-direction between the two, and both cases share the
	// rest of the markup.
	const std::string reversedFlex = "<div style='display:flex;align-items:baseline'><div id='a'>ab</div><div><div "
	                                 "style='display:flex;align-items:flex-start;";
	// The first item is 24 px high without text, so its baseline is at 24 and the 12 px baseline
	// of "ab" moves a down to 12. In the reversed row the empty second item is leftmost with a
	// baseline of 0, and a stays at the top.
	const std::string textlessItems =
	    "'><div style='width:20px;height:24px;margin-top:auto'/><div/></div></div></div>";
	// Text cases: hanging blanks leave "abc" right-aligned at 64 - 24 = 40, and its six characters
	// reach 40 + 48 = 88. Before a newline the two blanks count, so the line starts at 64 - 40 =
	// 24. In the preferred width the last word carries the right border: "ef" is 16 + 3 = 19,
	// wider than "cd" with its left border, 18.
	const std::vector<BoxCase> cases = {
	    {"a blank under nowrap is no place to break", {640, 480}, 1.0f,
	     "<div style='width:40px'><span id='s' style='white-space:nowrap'>ab </span><span id='t'>cdef</span></div>",
	     {{"s", R(0, 0, 24, 16)}, {"t", R(24, 0, 32, 16)}}},
	    {"a wrapping blank before a nowrap word is", {640, 480}, 1.0f,
	     "<div style='width:40px'>ab <span id='s' style='white-space:nowrap'>cdef</span></div>",
	     {{"s", R(0, 16, 32, 16)}}},
	    {"words with no blank between them stay on one line", {640, 480}, 1.0f,
	     "<div style='width:20px'>ab<span id='s'>cd</span></div>", {{"s", R(16, 0, 16, 16)}}},
	    {"an inline box's right frame goes with its last word in a preferred width", {640, 480}, 1.0f,
	     "<div style='width:0'><span id='a' style='display:inline-block'>ab <span "
	     "style='border-left-width:2px;border-right-width:3px'>cd ef</span></span></div>",
	     {{"a", R(0, 0, 19, 48)}}},
	    {"a preferred width may break beside an inline-block", {640, 480}, 1.0f,
	     "<div style='width:0'><span id='a' style='display:inline-block'>ab<span "
	     "style='display:inline-block;width:20px'/></span></div>",
	     {{"a", R(0, 0, 20, 32)}}},
	    {"preserved blanks hang where the line wraps", {640, 480}, 1.0f,
	     "<div style='width:64px;text-align:right;white-space:pre-wrap'><span id='a'>abc   defghijk</span></div>",
	     {{"a", R(0, 0, 88, 32)}}},
	    {"preserved blanks count before a newline", {640, 480}, 1.0f,
	     "<div style='width:64px;text-align:right;white-space:pre-wrap'><span id='a'>abc  \ndef</span></div>",
	     {{"a", R(24, 0, 40, 32)}}},
	    {"preserved blanks count at the end", {640, 480}, 1.0f,
	     "<div style='width:64px;text-align:center;white-space:pre-wrap'><span id='a'>abc  </span></div>",
	     {{"a", R(12, 0, 40, 16)}}},
	    {"a wrap-reverse container's baseline is its top line's", {640, 480}, 1.0f,
	     "<div style='display:flex;align-items:baseline'><div id='a'>ab</div><div style='display:flex;"
	     "flex-wrap:wrap-reverse;width:30px'><div style='width:20px;padding-top:5px'>x</div><div "
	     "style='width:20px;padding-top:3px'>cd</div></div></div>",
	     {{"a", R(0, 3, 16, 16)}}},
	    {"a column-reverse container's baseline is its top item's", {640, 480}, 1.0f,
	     "<div style='display:flex;align-items:baseline'><div id='a'>ab</div><div style='display:flex;"
	     "flex-direction:column-reverse'><div style='height:30px;padding-top:5px'>x</div><div "
	     "style='padding-top:3px'>cd</div></div></div>",
	     {{"a", R(0, 3, 16, 16)}}},
	    {"a textless item's baseline is its bottom", {640, 480}, 1.0f, reversedFlex + textlessItems,
	     {{"a", R(0, 12, 16, 16)}}},
	    {"a reversed row's baseline is its leftmost item's", {640, 480}, 1.0f,
	     reversedFlex + "flex-direction:row-reverse" + textlessItems, {{"a", R(0, 0, 16, 16)}}},
	    {"a clipping item keeps its text's baseline, no lower than its bottom", {640, 480}, 1.0f,
	     "<div style='display:flex;align-items:baseline;width:200px;height:40px'><div style='flex:1 0 auto'>abc"
	     "</div><div id='a' style='height:10px;overflow:hidden'>abcd</div><div id='b' style='height:10px;"
	     "overflow:hidden;font-size:8px'>ab</div></div>",
	     {{"a", R(160, 2, 32, 10)}, {"b", R(192, 6, 8, 10)}}},
	    {"a baseline below an item's bottom shortens its line", {640, 480}, 1.0f,
	     "<div style='display:flex;flex-wrap:wrap;align-items:baseline;width:40px;height:60px'><div id='a' "
	     "style='width:40px;height:4px'>ab</div><div id='b' style='width:40px;height:4px'/></div>",
	     {{"a", R(0, 0, 40, 4)}, {"b", R(0, 30, 40, 4)}}},
	    {"a row's preferred width counts an item that cannot shrink at its basis", {640, 480}, 1.0f,
	     "<div id='f' style='position:absolute;display:flex'><div id='a' style='width:10px;flex:0 0 50px;"
	     "height:4px'/><div id='b' style='width:10px;flex:1 1 50px;height:4px'/><div id='c' style='width:10px;"
	     "flex:1 0 30px;height:4px'/></div>",
	     {{"f", R(0, 0, 90, 4)}, {"a", R(0, 0, 50, 4)}, {"b", R(50, 0, 10, 4)}, {"c", R(60, 0, 30, 4)}}},
	    {"a wrapping column fits its items to their line", {640, 480}, 1.0f,
	     "<div style='display:flex;flex-direction:column;flex-wrap:wrap;width:30px;align-items:center'><div "
	     "id='a'>a x abc</div><div style='width:40px;height:4px'/></div>",
	     {{"a", R(0, 0, 40, 32)}}},
	};
	// Flex cases: the clipped "abcd" has its baseline at 12 but its bottom at 10, so 10 is used
	// and a sits at 12 - 10 = 2. In the shrink-to-fit row a and c can't shrink and count 50 and
	// 30, while b counts its width of 10, which makes 90. The two wrapped lines of 4 px share the
	// 52 px left of 60, so each is 30 high and b starts at 30.
	for (const BoxCase &c : cases) {
		SCOPED_TRACE(c.name);
		Rml::ElementDocument *document = Load(c.body, c.size, c.ratio);
		ASSERT_NE(document, nullptr);
		for (const auto &[id, expected] : c.boxes) {
			Rml::Element *e = document->GetElementById(id);
			ASSERT_NE(e, nullptr) << id;
			const Rml::Vector2f at = e->GetAbsoluteOffset();
			const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
			EXPECT_FLOAT_EQ(at.x, expected.Left()) << id;
			EXPECT_FLOAT_EQ(at.y, expected.Top()) << id;
			EXPECT_FLOAT_EQ(size.x, expected.Width()) << id;
			EXPECT_FLOAT_EQ(size.y, expected.Height()) << id;
		}
	}
}

// The margin box starts at the parent's offset plus its padding, 7 + 4 and 9 + 4. Each area
// further in adds one edge: margin 1, border 2, padding 3, so the offsets from there are 1, 3 and
// 6.
TEST_F(RmlLayoutTest, EachAreaOfTheBoxIsOffsetByItsEdges) {
	Rml::ElementDocument *document =
	    Load("<div id='p' style='position:relative;left:7px;top:9px;padding:4px'><div id='a' "
	         "style='margin:1px;border-width:2px;padding:3px;width:10px;height:10px'/></div>");
	Rml::Element *a = document->GetElementById("a");
	const Rml::Vector2f margin = a->GetAbsoluteOffset(Rml::BoxArea::Margin);
	EXPECT_EQ(margin, Rml::Vector2f(11, 13));
	EXPECT_EQ(a->GetAbsoluteOffset(Rml::BoxArea::Border), margin + Rml::Vector2f(1, 1));
	EXPECT_EQ(a->GetAbsoluteOffset(Rml::BoxArea::Padding), margin + Rml::Vector2f(3, 3));
	EXPECT_EQ(a->GetAbsoluteOffset(Rml::BoxArea::Content), margin + Rml::Vector2f(6, 6));
	// The relatively positioned parent is what offsets are measured from. A parent that was not
	// positioned would not be chosen, and the two offsets below would change.
	EXPECT_EQ(a->GetOffsetParent(), document->GetElementById("p"));
	// From the offset parent's padding box: its padding and the margin.
	EXPECT_FLOAT_EQ(a->GetOffsetLeft(), 5.0f);
	EXPECT_FLOAT_EQ(a->GetOffsetTop(), 5.0f);
	// The offset width is the border box, 10 + 2 * 3 + 2 * 2 = 20. The client width leaves the
	// borders out and is 16, and the client left is the width of the left border.
	EXPECT_FLOAT_EQ(a->GetOffsetWidth(), 20.0f);
	EXPECT_FLOAT_EQ(a->GetClientLeft(), 2.0f);
	EXPECT_FLOAT_EQ(a->GetClientWidth(), 16.0f);
	EXPECT_FLOAT_EQ(a->GetClientHeight(), 16.0f);
	EXPECT_FLOAT_EQ(a->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Left), 3.0f);
}

// At 20 px a character is 10 px wide. "ab cd efgh" is ten characters and fills the 100 px exactly,
// which still fits; the blank at the break belongs to neither line, so the second starts with
// "ijklmn" and is 90 px wide.
TEST_F(RmlLayoutTest, TextBreaksIntoLinesMeasuredOncePerSegment) {
	Rml::ElementDocument *document =
	    Load("<div id='a' style='width:100px;font-size:20px'>ab cd efgh ijklmn op</div>");
	Rml::Element *a = document->GetElementById("a");
	ASSERT_EQ(a->GetNumChildren(), 1);
	auto *text = dynamic_cast<Rml::ElementText *>(a->GetChild(0));
	ASSERT_NE(text, nullptr);
	const auto &lines = text->GetLines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].text, "ab cd efgh");
	EXPECT_EQ(lines[0].width, 100);
	EXPECT_EQ(lines[0].position, Rml::Vector2f(0, 0));
	EXPECT_EQ(lines[1].text, "ijklmn op");
	EXPECT_EQ(lines[1].width, 90);
	EXPECT_EQ(lines[1].position, Rml::Vector2f(0, 20));
	EXPECT_FLOAT_EQ(a->GetBox().GetSize().y, 40.0f);
	// "normal" is the face's line spacing, not a factor of the size.
	EXPECT_FLOAT_EQ(a->GetLineHeight(), 20.0f);

	// Nothing changed: nothing is measured again. New text is.
	const size_t measured = fonts.measured.size();
	context->Update();
	EXPECT_EQ(fonts.measured.size(), measured);
	text->SetText("ab");
	context->Update();
	ASSERT_EQ(text->GetLines().size(), 1u);
	EXPECT_EQ(text->GetLines()[0].width, 20);
	EXPECT_EQ(fonts.measured.size(), measured + 1);

	// A text that fits is one measurement however many words it has.
	fonts.measured.clear();
	// Text and width are both changed before the one Update, so a single layout sees them
	// together. The 27 characters need 270 of 1000 px, so the whole string fits and no shorter
	// piece has to be measured.
	text->SetText("one two three four five six");
	a->SetProperty("width", "1000px");
	context->Update();
	EXPECT_EQ(fonts.measured, std::vector<std::string>{"one two three four five six"});
}

// Each case puts one text into a box 100 px wide, where twelve characters of 8 px fit. That is why
// break-all puts "ab abcdefghi", twelve with the blank, on its first line, while break-word first
// moves the long word to a line of its own and then cuts it every twelve. A long word with neither
// rule stays whole and overflows.
TEST_F(RmlLayoutTest, WhiteSpaceAndWordBreakRules) {
	struct Case {
		const char *style;
		const char *text;
		std::vector<std::string> lines;
	};
	const std::vector<Case> cases = {
	    {"", "  ab \n  cd  ", {"ab cd"}},
	    {"white-space:pre", "ab  cd\nef", {"ab  cd", "ef"}},
	    {"white-space:nowrap", "aaaa bbbb cccc dddd", {"aaaa bbbb cccc dddd"}},
	    {"white-space:pre-line", "ab   cd\n  ef", {"ab cd", "ef"}},
	    {"", "abcdefghijklmnopqrstuvwxyz", {"abcdefghijklmnopqrstuvwxyz"}},
	    {"word-break:break-word", "ab abcdefghijklmnopqrstuvwxyz", {"ab", "abcdefghijkl", "mnopqrstuvwx", "yz"}},
	    {"word-break:break-all", "ab abcdefghijklmnopqrstuvwxyz", {"ab abcdefghi", "jklmnopqrstu", "vwxyz"}},
	    {"text-transform:uppercase", "ab cd", {"AB CD"}},
	    // 100 px holds eleven characters and the ellipsis, all 8 px wide.
	    {"white-space:nowrap;overflow:hidden;text-overflow:ellipsis", "abcd efgh ijkl", {"abcd efgh i\xe2\x80\xa6"}},
	    {"white-space:nowrap;overflow:hidden;text-overflow:ellipsis", "abcd", {"abcd"}},
	    {"white-space:nowrap;text-overflow:ellipsis", "abcd efgh ijkl", {"abcd efgh ijkl"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.style) + " / " + c.text);
		Rml::ElementDocument *document =
		    Load(std::string("<div id='a' style='width:100px;font-size:16px;") + c.style + "'/>");
		Rml::Element *a = document->GetElementById("a");
		// The text is set on an element made here instead of being written in the markup, so the
		// blanks and newlines of the case reach the layout without passing through the parser.
		auto text = std::make_unique<Rml::ElementText>("#text");
		text->SetText(c.text);
		// Ownership goes from the unique_ptr to the ElementPtr and on to the parent. The pointer
		// kept here only borrows the node, which lives as long as the document.
		auto *node = static_cast<Rml::ElementText *>(a->AppendChild(Rml::ElementPtr(text.release())));
		context->Update();
		std::vector<std::string> got;
		for (const auto &line : node->GetLines()) {
			got.push_back(line.text);
		}
		EXPECT_EQ(got, c.lines);
	}
}

// IsVisible without an argument looks at the element alone, so the child of an undisplayed parent
// still answers true. With true it asks the ancestors as well, up to the document, which is why q
// stops being visible once the document is hidden.
TEST_F(RmlLayoutTest, VisibilityFollowsDisplayAndTheDocument) {
	Rml::ElementDocument *document =
	    Load("<div id='p' style='display:none'><div id='c' style='height:5px'/></div><div id='q'/>");
	Rml::Element *c = document->GetElementById("c");
	EXPECT_TRUE(c->IsVisible());
	EXPECT_FALSE(c->IsVisible(true));
	EXPECT_FALSE(document->GetElementById("p")->IsVisible());
	EXPECT_TRUE(document->GetElementById("q")->IsVisible(true));
	// An element that is not displayed has a box of zero size, not the size it might have if
	// shown.
	EXPECT_EQ(document->GetElementById("p")->GetBox().GetSize(Rml::BoxArea::Border), Rml::Vector2f());
	document->Hide();
	EXPECT_FALSE(document->GetElementById("q")->IsVisible(true));
}

// Without a face the text still makes one line, of width 0. The line height of 12 px is given by
// the style, so the block keeps its height, and the shrink-to-fit box has nothing to fit but a
// text of no width.
TEST_F(RmlLayoutTest, AMissingFaceLaysTextOutWithNoWidth) {
	Rml::ElementDocument *document =
	    Load("<div id='a' style='font-family:missing;line-height:12px'>some words here</div>"
	         "<div id='b' style='position:absolute;font-family:missing'>x</div>");
	Rml::Element *a = document->GetElementById("a");
	EXPECT_FLOAT_EQ(a->GetBox().GetSize().y, 12.0f);
	auto *text = static_cast<Rml::ElementText *>(a->GetChild(0));
	ASSERT_EQ(text->GetLines().size(), 1u);
	EXPECT_EQ(text->GetLines()[0].width, 0);
	EXPECT_FLOAT_EQ(document->GetElementById("b")->GetBox().GetSize().x, 0.0f);
	// The font engine was not asked for a single width, so text without a face does not reach the
	// measuring step.
	EXPECT_TRUE(fonts.measured.empty());
}

// A float ends near 3.4e38, so these lengths are finite when parsed and converted, even 1e38dp
// under ratio 2. Adding or subtracting several of them could still leave the range. The layout
// limits them to maxLength, which is checked on the width.
TEST_F(RmlLayoutTest, HostileLengthsGiveFiniteBoxes) {
	Rml::ElementDocument *document = Load("<div id='a' style='width:1e38px;height:1e30px;margin-left:-1e38px'/>"
	                                      "<div id='b' style='position:absolute;left:1e38px;top:1e38dp'/>",
	                                      {640, 480}, 2.0f);
	Rml::Element *a = document->GetElementById("a");
	EXPECT_FLOAT_EQ(a->GetBox().GetSize().x, Rml::LayoutEngine::maxLength);
	for (const char *id : {"a", "b"}) {
		Rml::Element *e = document->GetElementById(id);
		// The margin box is read because it takes in every edge, so an infinite or NaN margin
		// would show here even if the content size were finite.
		const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Margin);
		const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Margin);
		EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(size.x) && std::isfinite(size.y)) << id;
	}
}

// Unlike lengths that are merely huge, these leave the range of a float during the conversion
// itself. Each of the three declarations falls back on its own, so the one with a valid height
// still applies.
TEST_F(RmlLayoutTest, ALengthThatOverflowsWhenConvertedIsItsInitialValueWithOneWarning) {
	const int before = backEnds.system.Count(Rml::Log::LT_WARNING);
	// 3e38 dp is a finite float; under ratio 2 it is not.
	Rml::ElementDocument *document =
	    Load("<div id='a' style='width:3e38dp;height:4px;margin-left:3e38dp;line-height:3e38dp'>ab</div>", {640, 480}, 2.0f);
	Rml::Element *a = document->GetElementById("a");
	// One warning each for width, margin-left and line-height. The count from before the load is
	// subtracted because the recorder keeps counting.
	EXPECT_EQ(backEnds.system.Count(Rml::Log::LT_WARNING) - before, 3);
	EXPECT_EQ(a->GetComputedValues().width.type, Rml::Style::LengthPercentageAuto::Auto);
	EXPECT_EQ(a->GetAbsoluteOffset(), Rml::Vector2f(0, 0));
	// With the width back at auto and the margin at 0, the block fills the 640 px of the context;
	// the height is the declared 4 px.
	EXPECT_EQ(a->GetBox().GetSize(Rml::BoxArea::Border), Rml::Vector2f(640, 4));
	EXPECT_TRUE(a->GetComputedValues().line_height.is_factor);
}

// Counts the two notifications separately, since a layout that reaches the element need not change
// its box.
class ResizeCounter : public Rml::Element {
public:
	using Rml::Element::Element;
	int layouts = 0;
	int resizes = 0;

protected:
	void OnLayout() override { layouts++; }
	void OnResize() override { resizes++; }
};

// Follows one child through four layouts: the first, a new parent height, a new parent width and
// new context dimensions. The child is as wide as its parent but has its own height, so only the
// first and third are known to change its box.
TEST_F(RmlLayoutTest, OnResizeComesWhenTheBoxChanges) {
	Rml::ElementDocument *document = Load("<div id='p' style='width:50px'/>");
	Rml::Element *p = document->GetElementById("p");
	auto *counter = static_cast<ResizeCounter *>(p->AppendChild(Rml::ElementPtr(new ResizeCounter("div"))));
	counter->SetProperty("height", "5px");
	context->Update();
	EXPECT_EQ(counter->layouts, 1);
	EXPECT_EQ(counter->resizes, 1);
	EXPECT_EQ(counter->GetBox().GetSize(), Rml::Vector2f(50, 5));
	// An Update with nothing changed must not lay anything out, so the count of layouts stays
	// where it was.
	context->Update();
	EXPECT_EQ(counter->layouts, 1);
	// The parent's height changes the layout but not this box.
	p->SetProperty("height", "30px");
	// The child is laid out a second time but stays 50 by 5, so OnLayout is called and OnResize is
	// not.
	context->Update();
	EXPECT_EQ(counter->layouts, 2);
	EXPECT_EQ(counter->resizes, 1);
	p->SetProperty("width", "60px");
	context->Update();
	EXPECT_EQ(counter->resizes, 2);
	// New context dimensions lead to a layout of the whole document, which makes the fourth for
	// the child; the body follows the new width of 320.
	context->SetDimensions({320, 200});
	context->Update();
	EXPECT_EQ(counter->layouts, 4);
	EXPECT_FLOAT_EQ(document->GetBox().GetSize().x, 320.0f);
}

// A property copied from a parsed one keeps its unit while its value is replaced, so the number
// gets to SetProperty without the parser having seen it.
TEST_F(RmlLayoutTest, NumbersThatAreNotFiniteInACopiedTemplateWarnOnceAndLeaveBoxesFinite) {
	Rml::ElementDocument *document = Load("<div id='a' style='height:4px'/>");
	Rml::Element *a = document->GetElementById("a");
	const Rml::Property *length = a->GetProperty("height");
	ASSERT_NE(length, nullptr);
	for (float hostile : {NAN, INFINITY, -INFINITY}) {
		// Taken again for each value, so every round has to give exactly two warnings, one for
		// each refused property.
		const int before = backEnds.system.Count(Rml::Log::LT_WARNING);
		Rml::Property copy = *length;
		copy.value = Rml::Variant(hostile);
		// A refused value returns false and leaves the earlier style in force: the box remains 640
		// wide by default and 4 high from the markup.
		EXPECT_FALSE(a->SetProperty(Rml::PropertyId::Width, copy));
		EXPECT_FALSE(a->SetProperty(Rml::PropertyId::Height, copy));
		EXPECT_EQ(backEnds.system.Count(Rml::Log::LT_WARNING) - before, 2);
		context->Update();
		EXPECT_EQ(a->GetBox().GetSize(Rml::BoxArea::Border), Rml::Vector2f(640, 4));
	}
}

// Fifteen words take 15 * 16 + 14 * 4 = 296 px, and a sixteenth would need 316. So 100000 words
// make 6666 full lines and one with the ten left over.
TEST_F(RmlLayoutTest, ManyWordsInOneTextNode) {
	std::string words;
	for (int i = 0; i < 100000; i++) {
		words += "word ";
	}
	Rml::ElementDocument *document = Load("<div id='a' style='width:300px;font-size:8px'/>");
	Rml::Element *a = document->GetElementById("a");
	auto text = std::make_unique<Rml::ElementText>("#text");
	text->SetText(words);
	auto *node = static_cast<Rml::ElementText *>(a->AppendChild(Rml::ElementPtr(text.release())));
	context->Update();
	// 300 px holds 15 words of 16 px and 4 px blanks.
	EXPECT_EQ(node->GetLines().size(), 100000u / 15 + 1);
	// A line is 8 px high here, so the block's height has to match the number of lines; none may
	// be dropped or counted twice on the way from the text to the box.
	EXPECT_FLOAT_EQ(a->GetBox().GetSize().y, float(node->GetLines().size()) * 8.0f);
}

// Empty blocks collapse through while their parent's top waits with them, near the markup's element
// limit: their margins all collapse into one, above the first block with content. (Each one used to
// search every block waiting before it; the layout benchmark measures that run against blocks that
// do not wait.)
TEST_F(RmlLayoutTest, ManyEmptyBlocksCollapseThroughInLinearTime) {
	// Nothing separates the top of p from its children, so their 2 px margins and p's own edge
	// meet in one margin of 2 px above it. Hence p and a both start at 2, and b follows directly
	// at 2 + 4 = 6.
	std::string body = "<div id='p'>";
	for (int i = 0; i < 250000; i++) {
		body += "<div style='margin:2px 0'/>";
	}
	body += "<div id='a' style='height:4px'/></div><div id='b' style='height:1px'/>";
	Rml::ElementDocument *document = Load(body);
	ASSERT_NE(document, nullptr);
	for (const auto &[id, top, height] : {std::tuple{"p", 2.0f, 4.0f}, {"a", 2.0f, 4.0f}, {"b", 6.0f, 1.0f}}) {
		Rml::Element *e = document->GetElementById(id);
		ASSERT_NE(e, nullptr) << id;
		EXPECT_FLOAT_EQ(e->GetAbsoluteOffset().y, top) << id;
		EXPECT_FLOAT_EQ(e->GetBox().GetSize(Rml::BoxArea::Border).y, height) << id;
	}
}

// Nested shrink-to-fit boxes ask for their content's preferred widths at every level: the text at
// the bottom is still measured a bounded number of times, not once per level above it.
TEST_F(RmlLayoutTest, NestedInlineBlocksMeasureTheirTextOnce) {
	// The bound of 20 is a tenth of the depth, so a layout that measured the text even once for
	// each level would go over it.
	const int depth = 200;
	std::string body;
	for (int i = 0; i < depth; i++) {
		body += "<span style='display:inline-block'>";
	}
	body += "ab cd";
	for (int i = 0; i < depth; i++) {
		body += "</span>";
	}
	// Cleared before Load, as the first layout happens inside it and is the one to be counted.
	fonts.measured.clear();
	Rml::ElementDocument *document = Load("<div id='a' style='font-size:8px'>" + body + "</div>");
	ASSERT_NE(document, nullptr);
	EXPECT_LT(fonts.measured.size(), 20u);
	EXPECT_FLOAT_EQ(document->GetElementById("a")->GetBox().GetSize().y, 8.0f);
}

// Flex, scrolling and transforms measured in Chromium, exactly or within its 1/64 px units.
TEST_F(RmlLayoutTest, FlexScrollAndTransformCasesMeasuredInChromium) {
	// Two items and a gap take 86 of 100 px, so c wraps, and wrap-reverse puts its line on top: 5
	// + 4 + 20 = 29 high, with the first line starting at 200 + 9 = 209. The 14 px left over are
	// shared among three spaces of about 4.67 each, which places a near 4.67 and b near 55.33.
	Rml::ElementDocument *document = Load(
	    "<div id='f' style='display:flex;width:100px;flex-wrap:wrap-reverse;align-items:center;"
	    "justify-content:space-evenly;row-gap:4px;column-gap:6px;margin-top:200px'><div id='a' style='width:40px;"
	    "height:10px'/><div id='b' style='width:40px;height:20px'/><div id='c' style='width:40px;height:5px'/></div>"
	    "<div id='s' style='overflow:auto;width:50px;height:30px;padding:10px'><div style='width:80px;height:100px'/>"
	    "</div><div id='h' style='overflow:hidden;position:relative;width:50px;height:30px;padding:10px'><div "
	    "style='position:absolute;top:40px;width:8px;height:40px'/></div>"
	    "<div id='r' style='position:absolute;left:400px;top:0;width:40px;height:40px;transform:rotate(45deg)'/>"
	    "<div id='t' style='position:absolute;left:100px;top:200px;width:40px;height:40px;transform:translate(10px, "
	    "5px) scale(2) rotate(30deg)'/><div id='z' style='width:10px;height:10px;transform:scale(0)'/>");
	ASSERT_NE(document, nullptr);
	// Chromium stores these positions in steps of 1/64 px, so a third such as 4.6667 is read as
	// 4.65625. Two steps of slack cover that.
	const float unit = 1.0f / 32.0f;
	struct At {
		const char *id;
		float x, y;
	};
	for (const At &at : {At{"a", 4.65625f, 214.0f}, At{"b", 55.328125f, 209.0f}, At{"c", 30.0f, 200.0f}}) {
		const Rml::Vector2f offset = document->GetElementById(at.id)->GetAbsoluteOffset();
		EXPECT_NEAR(offset.x, at.x, unit) << at.id;
		EXPECT_NEAR(offset.y, at.y, unit) << at.id;
	}
	EXPECT_FLOAT_EQ(document->GetElementById("f")->GetBox().GetSize().y, 29.0f);

	// The content is 80 by 100 and the 10 px of padding count on every side, giving 100 by 120.
	// The client height is 30 + 20 = 50, so the scroll top ends at 120 - 50 = 70.
	Rml::Element *s = document->GetElementById("s");
	EXPECT_FLOAT_EQ(s->GetScrollWidth(), 100.0f);
	EXPECT_FLOAT_EQ(s->GetScrollHeight(), 120.0f);
	EXPECT_FLOAT_EQ(s->GetClientHeight(), 50.0f);
	s->SetScrollTop(1e9f);
	EXPECT_FLOAT_EQ(s->GetScrollTop(), 70.0f);
	// A NaN is ignored and the last scroll top stays; it is neither stored nor turned into 0.
	s->SetScrollTop(std::nanf(""));
	EXPECT_FLOAT_EQ(s->GetScrollTop(), 70.0f);
	s->SetScrollTop(-5.0f);
	EXPECT_FLOAT_EQ(s->GetScrollTop(), 0.0f);
	// An absolutely positioned child counts without the end padding.
	EXPECT_FLOAT_EQ(document->GetElementById("h")->GetScrollHeight(), 80.0f);

	Rml::Rectanglef bounds;
	// Turned by 45 degrees about its centre (420, 20), the square of 40 reaches half its diagonal,
	// 28.28 px, to each side. That gives 391.72 on the left and -8.28 at the top.
	ASSERT_TRUE(Rml::ElementUtilities::GetBoundingBox(bounds, document->GetElementById("r"), Rml::BoxArea::Border));
	EXPECT_NEAR(bounds.Left(), 391.7157f, 1e-3f);
	EXPECT_NEAR(bounds.Top(), -8.2843f, 1e-3f);
	EXPECT_NEAR(bounds.Width(), 56.5685f, 1e-3f);
	EXPECT_NEAR(bounds.Height(), 56.5685f, 1e-3f);
	// The point lies inside the box as laid out, but outside the turned square: it is 19 + 19 = 38
	// px from the centre along the axes, more than the 28.28 the square reaches.
	EXPECT_FALSE(document->GetElementById("r")->IsPointWithinElement({401.0f, 1.0f}));
	EXPECT_TRUE(document->GetElementById("r")->IsPointWithinElement({420.0f, 20.0f}));
	Rml::Element *t = document->GetElementById("t");
	// The centre (120, 220) moves to (130, 225). Scaled by 2 and turned by 30 degrees, the box
	// reaches 40 * (cos 30 + sin 30) = 54.64 px each way, so it is 109.28 wide and starts at
	// 75.36.
	ASSERT_TRUE(Rml::ElementUtilities::GetBoundingBox(bounds, t, Rml::BoxArea::Border));
	EXPECT_NEAR(bounds.Left(), 75.3590f, 1e-3f);
	EXPECT_NEAR(bounds.Top(), 170.3590f, 1e-3f);
	EXPECT_NEAR(bounds.Width(), 109.2820f, 1e-3f);
	EXPECT_NEAR(bounds.Height(), 109.2820f, 1e-3f);

	// Project undoes the accumulated transform: mapping the result forward gives the point back.
	Rml::Vector2f point(130.0f, 210.0f);
	ASSERT_TRUE(t->Project(point));
	const Rml::Matrix4f &m = *t->GetTransformState()->GetTransform();
	EXPECT_NEAR(m(0, 0) * point.x + m(0, 1) * point.y + m(0, 3), 130.0f, 1e-4f);
	EXPECT_NEAR(m(1, 0) * point.x + m(1, 1) * point.y + m(1, 3), 210.0f, 1e-4f);
	Rml::Vector2f flat(3.0f, 4.0f);
	// A scale of 0 flattens the box, so its transform has no inverse. Project then answers false
	// and leaves the caller's point as it was.
	EXPECT_FALSE(document->GetElementById("z")->Project(flat));
	EXPECT_EQ(flat, Rml::Vector2f(3.0f, 4.0f));
	Rml::Vector2f plain(3.0f, 4.0f);
	// Without a transform there is nothing to undo: Project succeeds, the point is unchanged and
	// the transform state holds a null matrix, so callers must test that pointer before using it.
	EXPECT_TRUE(s->Project(plain));
	EXPECT_EQ(plain, Rml::Vector2f(3.0f, 4.0f));
	EXPECT_EQ(s->GetTransformState()->GetTransform(), nullptr);
}

// A transformed box holds its absolutely positioned descendants, as a positioned one does.
TEST_F(RmlLayoutTest, ATransformedBoxIsTheContainingBlockOfAbsoluteDescendants) {
	// A scale of 1 changes no position, so the result can come only from t being the containing
	// block. The insets are taken from its padding box of 110 by 60, which starts at (40, 30), and
	// the bottom inset of 10 leaves a height of 50.
	Rml::ElementDocument *document = Load("<div style='height:30px'/><div id='t' style='margin-left:40px;width:100px;"
	                                      "height:50px;padding:5px;transform:scale(1)'><div id='a' style='position:"
	                                      "absolute;left:0;top:0;right:0;bottom:10px'/></div>");
	ASSERT_NE(document, nullptr);
	Rml::Element *a = document->GetElementById("a");
	EXPECT_EQ(a->GetAbsoluteOffset(), Rml::Vector2f(40.0f, 30.0f));
	EXPECT_EQ(a->GetBox().GetSize(Rml::BoxArea::Border), Rml::Vector2f(110.0f, 50.0f));
}

// The search starts above the element and passes over the hidden box, which clips but is not
// counted as one a user can scroll. When no ancestor qualifies the answer is null, not the
// document.
TEST_F(RmlLayoutTest, ClosestScrollableContainerCountsAutoAndScrollOnly) {
	Rml::ElementDocument *document = Load("<div id='auto' style='overflow:auto;height:20px'><div style='overflow:"
	                                      "hidden'><div id='in'/></div></div><div id='out'/>");
	ASSERT_NE(document, nullptr);
	EXPECT_EQ(document->GetElementById("in")->GetClosestScrollableContainer(), document->GetElementById("auto"));
	EXPECT_EQ(document->GetElementById("out")->GetClosestScrollableContainer(), nullptr);
}

// From top to bottom: p covers the first 60 px with c in its corner, h the next 40 with the larger
// i inside it, and the absolutely positioned box lies over c. Each point below is chosen to fall
// on one particular overlap.
TEST_F(RmlLayoutTest, HitTestingFollowsPaintOrderPointerEventsClipsAndTheFilter) {
	Rml::ElementDocument *document = Load(
	    "<div id='p' style='pointer-events:none;width:100px;height:60px'><div id='c' style='pointer-events:auto;"
	    "width:50px;height:30px'/></div><div id='h' style='overflow:hidden;width:60px;height:40px'><div id='i' "
	    "style='width:120px;height:80px'/></div><div id='top' style='position:absolute;left:0;top:0;width:20px;"
	    "height:20px'/>");
	ASSERT_NE(document, nullptr);
	// Turns the result into a word, so that a hit on nothing, a hit on the bare document and a hit
	// on an element can be told apart in a failure message.
	auto id = [&](Rml::Vector2f point, const Rml::Element *ignore = nullptr,
	              Rml::Function<bool(Rml::Element *)> filter = {}) -> std::string {
		Rml::Element *e = context->GetElementAtPoint(point, ignore, nullptr, filter);
		return e == nullptr ? "null" : e == document ? "document" : e->GetId();
	};
	EXPECT_EQ(id({10, 10}), "top");
	// A filter that turns the topmost down gets the one below.
	EXPECT_EQ(id({10, 10}, nullptr, [](Rml::Element *e) { return e->GetId() != "top"; }), "c");
	EXPECT_EQ(id({10, 10}, document->GetElementById("top")), "c");
	// pointer-events none skips the parent, not its child.
	EXPECT_EQ(id({70, 10}), "document");
	// The child clipped by its parent is not hit outside the parent's padding box.
	EXPECT_EQ(id({30, 70}), "i");
	// The point is within i's own 120 px but beyond the 60 px of h, which clips it, so the
	// document behind them is found.
	EXPECT_EQ(id({100, 70}), "document");
	// Ignoring the document leaves nothing.
	EXPECT_EQ(id({30, 70}, document), "null");
	// A filter that turns everything down turns down the document as well, so nothing is left to
	// return.
	EXPECT_EQ(id({30, 70}, nullptr, [](Rml::Element *) { return false; }), "null");
	// The third argument limits the search to that element and what is inside it. The point is
	// below p, so the answer is null although the whole context would find i there.
	EXPECT_EQ(context->GetElementAtPoint({30, 70}, nullptr, document->GetElementById("p")), nullptr);
	// A coordinate that is not a number lies in no box, not even the document's.
	EXPECT_EQ(context->GetElementAtPoint({std::nanf(""), 1}), nullptr);
}

// Motion and scrolling change geometry without a layout: the projection update alone brings the
// bounds and hit tests up to date.
TEST_F(RmlLayoutTest, UpdateGeometryForProjectionAloneAnswersNewTransformsAndScrolls) {
	// Update is deliberately not called after Load: all that follows has to come from
	// UpdateGeometryForProjection.
	Rml::ElementDocument *document = Load("<div id='m' style='position:absolute;left:100px;top:100px;width:20px;"
	                                      "height:20px'/><div id='s' style='overflow:auto;width:50px;height:30px'>"
	                                      "<div id='a' style='height:30px'/><div id='b' style='height:30px'/></div>");
	ASSERT_NE(document, nullptr);
	Rml::Element *m = document->GetElementById("m");
	// The layout position stays at 100 and only the transform moves the box, to 150 through 170.
	// Both the new place and the old one are tested, so a box found at both would be noticed.
	ASSERT_TRUE(m->SetProperty("transform", "translate(50px, 0px)"));
	context->GetRootElement()->UpdateGeometryForProjection();
	Rml::Rectanglef bounds;
	ASSERT_TRUE(Rml::ElementUtilities::GetBoundingBox(bounds, m, Rml::BoxArea::Border));
	EXPECT_FLOAT_EQ(bounds.Left(), 150.0f);
	EXPECT_EQ(context->GetElementAtPoint({155, 105}), m);
	EXPECT_NE(context->GetElementAtPoint({105, 105}), m);

	Rml::Element *s = document->GetElementById("s");
	EXPECT_EQ(context->GetElementAtPoint({10, 10}), document->GetElementById("a"));
	// The content is 60 px high in a box of 30, so 30 is the furthest it scrolls. It takes b
	// exactly to where a was, with an absolute top of 0.
	s->SetScrollTop(30.0f);
	context->GetRootElement()->UpdateGeometryForProjection();
	EXPECT_EQ(context->GetElementAtPoint({10, 10}), document->GetElementById("b"));
	EXPECT_FLOAT_EQ(document->GetElementById("b")->GetAbsoluteTop(), 0.0f);
}

// The border box's corners follow the element's and its ancestors' transforms, and applying the
// transform hands the render manager the same matrix the quad was mapped through.
TEST_F(RmlLayoutTest, TheBorderBoxQuadAndAppliedTransformFollowTheAccumulatedTransform) {
	// The corners run from the element's own top left clockwise: for p, corner 0 is (100 + 10, 50
	// + 5) and corner 2 lies 40 by 20 further on.
	Rml::ElementDocument *document = Load("<div id='p' style='position:absolute;left:100px;top:50px;width:40px;"
	                                      "height:20px;transform:translate(10px, 5px)'><div id='c' style='width:40px;"
	                                      "height:20px;transform:rotate(90deg)'/></div><div id='n' style='display:none'/>");
	ASSERT_NE(document, nullptr);
	std::array<Rml::Vector2f, 4> quad;
	ASSERT_TRUE(document->GetElementById("p")->GetBorderBoxQuad(quad));
	EXPECT_EQ(quad[0], Rml::Vector2f(110.0f, 55.0f));
	EXPECT_EQ(quad[2], Rml::Vector2f(150.0f, 75.0f));
	// Rotated a quarter turn about its centre (130, 65 after the parent's shift).
	Rml::Element *c = document->GetElementById("c");
	// Corners keep their numbers when the box turns. The top left one, 20 left of and 10 above the
	// centre, goes to 10 right of and 20 above it, so corner 0 is now (140, 45), the upper right
	// of what is seen.
	ASSERT_TRUE(c->GetBorderBoxQuad(quad));
	const Rml::Vector2f expected[4] = {{140.0f, 45.0f}, {140.0f, 85.0f}, {120.0f, 85.0f}, {120.0f, 45.0f}};
	for (size_t i = 0; i < 4; i++) {
		EXPECT_NEAR(quad[i].x, expected[i].x, 1e-4f) << i;
		EXPECT_NEAR(quad[i].y, expected[i].y, 1e-4f) << i;
	}
	// An element that is not displayed has no box, and the false answer tells the caller not to
	// use the quad.
	EXPECT_FALSE(document->GetElementById("n")->GetBorderBoxQuad(quad));

	Rml::RenderManager &manager = context->GetRenderManager();
	Rml::Matrix4f matrix;
	// The call sets the manager's state and also hands the matrix back. Both are compared with the
	// element's accumulated transform, which includes the shift of p.
	ASSERT_TRUE(c->ApplyTransform(manager, matrix));
	EXPECT_TRUE(manager.GetState().has_transform);
	EXPECT_EQ(manager.GetState().transform, matrix);
	EXPECT_EQ(matrix, *c->GetTransformState()->GetTransform());
	// The manager still holds c's transform at this point. Applying an element without one has to
	// clear it and give back the identity, or what is drawn next would be turned as well.
	ASSERT_TRUE(document->GetElementById("n")->ApplyTransform(manager, matrix));
	EXPECT_FALSE(manager.GetState().has_transform);
	EXPECT_EQ(matrix, Rml::Matrix4f::Identity());
}

// A block inside an inline box splits its lines: the box's fragments before and after it, and the
// block between them on a line of its own (Chromium's boxes).
TEST_F(RmlLayoutTest, ABlockInsideAnInlineBoxSplitsItsLines) {
	// The first line is 16 px high, then come the margin of 5, the block of 10 and another margin
	// of 5, so the second line starts at 36 and ends at 52. The block takes the whole width, and
	// therefore so does the box reported for s. In q the inline box holds only the block, and no
	// empty line is added above or below it.
	Rml::ElementDocument *document = Load(
	    "<div id='p' style='width:200px'>xy<span id='s' style='padding:0 4px;border-left-width:3px;margin-left:2px'>"
	    "ab<div id='d' style='height:10px;margin:5px 0'>cd</div>ef</span>gh</div><div id='q' style='width:200px'>"
	    "<span id='t'><div id='e' style='height:10px'/></span></div>");
	ASSERT_NE(document, nullptr);
	const std::vector<std::pair<const char *, Rml::Rectanglef>> boxes = {
	    {"p", R(0, 0, 200, 52)}, {"s", R(0, 0, 200, 52)}, {"d", R(0, 21, 200, 10)},
	    {"q", R(0, 52, 200, 10)}, {"t", R(0, 52, 200, 10)}, {"e", R(0, 52, 200, 10)}};
	for (const auto &[id, want] : boxes) {
		const Rml::Element *e = document->GetElementById(id);
		EXPECT_EQ(e->GetAbsoluteOffset(), want.Position()) << id;
		EXPECT_EQ(e->GetBox().GetSize(Rml::BoxArea::Border), want.Size()) << id;
	}
	struct Run {
		const char *text;
		float x, y;
	};
	std::vector<Run> got;
	// The runs are gathered parent by parent in this order, which is the order of the expected
	// places below; the two lists are compared by index.
	for (const char *id : {"p", "s", "d"}) {
		Rml::Element *e = document->GetElementById(id);
		for (int i = 0; i < e->GetNumChildren(); i++) {
			if (auto *text = dynamic_cast<Rml::ElementText *>(e->GetChild(i))) {
				const Rml::Vector2f origin = e->GetAbsoluteOffset(Rml::BoxArea::Content);
				for (const auto &line : text->GetLines()) {
					// Only the place is checked, so the text pointer stays null. Adding the
					// holder's content offset makes the places comparable across p, s and d, whose
					// boxes start at different points.
					got.push_back({nullptr, origin.x + line.position.x, origin.y + line.position.y});
				}
			}
		}
	}
	// xy and gh in p, ab and ef in s, cd in d.
	const float want[][2] = {{0, 0}, {20, 36}, {25, 0}, {0, 36}, {0, 21}};
	ASSERT_EQ(got.size(), std::size(want));
	for (size_t i = 0; i < got.size(); i++) {
		EXPECT_EQ(Rml::Vector2f(got[i].x, got[i].y), Rml::Vector2f(want[i][0], want[i][1])) << i;
	}
}

// A flex item may be laid out to be measured and again at its final size: nested containers must
// not lay their innermost content out once per combination of levels above them.
// Columns whose items grow, or fit their line after their first measurement, lay each item out
// again: measured once per pass, nesting them costs the square of the depth, not twice the work per
// level.
TEST_F(RmlLayoutTest, NestedColumnsThatGrowOrRefitTheirItemsStayPolynomial) {
	// Each string opens two divs and leaves both open, so the levels nest when repeated and every
	// one is closed by a pair of end tags. The text in a level makes the measuring at that depth
	// visible in the count.
	const char *const levels[] = {
	    "<div style='display:flex;flex-direction:column;flex-grow:1;height:300px'><div style='height:1px'/><div "
	    "style='display:flex;flex-direction:column;flex-grow:1'>ab cd ef gh ",
	    "<div style='display:flex;flex-direction:column;flex-wrap:wrap;align-items:center;width:30px'><div "
	    "style='width:40px;height:1px'/><div>ab cd ef gh "};
	// The first form makes the inner column grow into the rest of a fixed height; the second
	// widens its line to 40 px after the items were first fitted to 30. Both oblige a level to lay
	// out its content a second time.
	for (const char *level : levels) {
		const int depth = 16;
		std::string body;
		for (int i = 0; i < depth; i++) {
			body += level;
		}
		body += "<div id='t'>ab</div>";
		for (int i = 0; i < depth; i++) {
			body += "</div></div>";
		}
		fonts.measured.clear();
		Rml::ElementDocument *document = Load(body);
		ASSERT_NE(document, nullptr);
		// Twice the work per level measures some 700,000 strings here.
		EXPECT_LT(fonts.measured.size(), 10000u) << level;
		// The innermost text must still have been laid out: a low count would mean little if the
		// content had been skipped.
		const Rml::Vector2f size = document->GetElementById("t")->GetBox().GetSize();
		EXPECT_EQ(size.y, 16.0f) << level;
	}
}

// Doubling the work at each of 20 levels would come to about a million measurements, far beyond
// the bound of 200. The expected sizes show that stretching still gets to the bottom: 640 wide
// through the columns, and 100 high through the rows, where the width is that of the five
// characters.
TEST_F(RmlLayoutTest, NestedFlexContainersLayTheirContentOutOnce) {
	struct Case {
		const char *outer, *inner;
		Rml::Vector2f size;
	};
	const Case cases[] = {{"display:flex;flex-direction:column", "display:flex;flex-direction:column", {640, 16}},
	                      {"display:flex;height:100px", "display:flex", {40, 100}}};
	for (const Case &c : cases) {
		const int depth = 20;
		std::string body = std::string("<div style='") + c.outer + "'>";
		// The outer container is already the first level, so the loop starts at 1 and twenty
		// closing tags match.
		for (int i = 1; i < depth; i++) {
			body += std::string("<div style='") + c.inner + "'>";
		}
		body += "<div id='t'>ab cd</div>";
		for (int i = 0; i < depth; i++) {
			body += "</div>";
		}
		fonts.measured.clear();
		Rml::ElementDocument *document = Load(body);
		ASSERT_NE(document, nullptr);
		EXPECT_LT(fonts.measured.size(), 200u) << c.outer;
		EXPECT_EQ(document->GetElementById("t")->GetBox().GetSize(), c.size) << c.outer;
	}
}

// The box v is 10 + 5 from the left, but only 10 from the top, since its margin collapses with its
// parent's. The undisplayed h before it takes no part in that.
TEST_F(RmlLayoutTest, AHiddenElementIsAtTheOriginWhetherHiddenBeforeOrAfterALayout) {
	Rml::ElementDocument *document =
	    Load("<div style='margin:10px'><div id='h' style='display:none;margin:5px'><div id='i' style='height:4px'/></div>"
	         "<div id='v' style='margin:5px;height:4px'><div id='w' style='height:2px'/></div></div>");
	ASSERT_NE(document, nullptr);
	EXPECT_EQ(document->GetElementById("h")->GetAbsoluteOffset(), Rml::Vector2f(0, 0));
	EXPECT_EQ(document->GetElementById("i")->GetAbsoluteOffset(), Rml::Vector2f(0, 0));
	Rml::Element *v = document->GetElementById("v");
	EXPECT_EQ(v->GetAbsoluteOffset(), Rml::Vector2f(15, 10));
	EXPECT_EQ(context->GetElementAtPoint({16, 11}), document->GetElementById("w"));
	ASSERT_TRUE(v->SetProperty("display", "none"));
	context->Update();
	// The offsets from the earlier layout must not remain, neither on the box that was hidden nor
	// on its child, which was not changed itself. A remaining one would also let the point find w,
	// where now only the document is left.
	EXPECT_EQ(v->GetAbsoluteOffset(), Rml::Vector2f(0, 0));
	EXPECT_EQ(document->GetElementById("w")->GetAbsoluteOffset(), Rml::Vector2f(0, 0));
	EXPECT_EQ(context->GetElementAtPoint({16, 11}), document);
}

// The text of a scroll container moves with it at once, as its child boxes do, and what it holds
// is hit where it was scrolled to.
TEST_F(RmlLayoutTest, ScrollingMovesTheContainersOwnTextAndItsHits) {
	// "ab cd" fills the 40 px, so "ef gh" is on a second line at 16 and c follows at 32 to 42. The
	// box shows 20 px of these 42, which leaves 22 to scroll.
	Rml::ElementDocument *document = Load("<div id='s' style='overflow:auto;width:40px;height:20px'>ab cd ef gh"
	                                      "<div id='c' style='height:10px'/></div>");
	ASSERT_NE(document, nullptr);
	Rml::Element *s = document->GetElementById("s");
	Rml::Element *c = document->GetElementById("c");
	auto *text = dynamic_cast<Rml::ElementText *>(s->GetChild(0));
	ASSERT_NE(text, nullptr);
	ASSERT_EQ(text->GetLines().size(), 2u);
	EXPECT_EQ(text->GetLines()[1].position, Rml::Vector2f(0, 16));
	EXPECT_EQ(context->GetElementAtPoint({5, 5}), s);
	// Kept to show that the scroll height doesn't depend on the scroll top, although the positions
	// of the lines it is worked out from have moved.
	const float height = s->GetScrollHeight();
	s->SetScrollTop(20);
	EXPECT_EQ(s->GetScrollTop(), 20.0f);
	// The position changes in SetScrollTop itself, with no Update between: 16 - 20 = -4. In the
	// same way c is now at 12 to 22, which puts the point (5, 15) on it.
	EXPECT_EQ(text->GetLines()[1].position, Rml::Vector2f(0, -4));
	EXPECT_EQ(s->GetScrollHeight(), height);
	EXPECT_EQ(context->GetElementAtPoint({5, 15}), c);
	// A layout writes the lines again, still scrolled.
	ASSERT_TRUE(s->SetProperty("width", "41px"));
	// The extra pixel breaks the text at the same place but makes a new layout necessary. The
	// lines must come out with the scroll taken off once, not lost and not taken off twice.
	context->Update();
	EXPECT_EQ(text->GetLines()[1].position, Rml::Vector2f(0, -4));
	s->SetScrollTop(0);
	EXPECT_EQ(text->GetLines()[1].position, Rml::Vector2f(0, 16));
	EXPECT_EQ(context->GetElementAtPoint({5, 15}), s);
}

// Counts the element and everything below it, text nodes and children outside the document's own
// markup included, to give the number of elements a layout of the whole tree would go through.
int SubtreeCount(const Rml::Element &e) {
	int count = 1;
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		count += SubtreeCount(*e.GetChild(i));
	}
	return count;
}

// A fixed-size box that clips keeps its layout when only its place changes, moved along with its
// text; one holding an absolutely positioned box placed from outside it is laid out again. Either
// way every box and line is where a layout from scratch puts it.
TEST_F(RmlLayoutTest, AFixedSizeClippingBoxKeepsItsLayoutWhenOnlyItsPlaceChanges) {
	// The box r has a fixed size and clips, and all it holds is placed from within it. The box e
	// is alike, except that a is placed from p, so a change of p's width reaches into e without
	// changing e's own size.
	const std::string body = "<div id='p' style='position:relative;width:300px'><div id='top' style='height:10px'/>"
	                         "<div id='r' style='width:100px;height:40px;overflow:hidden'>ab cd<div id='c' style='height:5px'/></div>"
	                         "<div id='e' style='width:100px;height:20px;overflow:hidden'>"
	                         "<div id='a' style='position:absolute;right:0;top:0;width:5px;height:5px'/></div></div>";
	Rml::ElementDocument *document = Load(body);
	ASSERT_NE(document, nullptr);
	// One change pushes r and e down by 5 px, the other moves the right edge that a is placed from
	// by 10. Neither changes the size of r, e or a.
	ASSERT_TRUE(document->GetElementById("top")->SetProperty("height", "15px"));
	ASSERT_TRUE(document->GetElementById("p")->SetProperty("width", "310px"));
	context->Update();
	// The box that clips with its two children, and the absolutely positioned box, which only
	// moved, stay as they were laid out.
	EXPECT_EQ(context->GetUpdateStatistics().elements_laid_out, SubtreeCount(*document) - 4);
	// Copies of what the document answers, not pointers into it, because the second Load below
	// removes the context the document belongs to.
	struct Place {
		Rml::Vector2f at, size;
		std::vector<Rml::Vector2f> lines;
	};
	// The ids are read in a fixed order, so index 3 is c and index 5 is a, and the two lists can
	// be compared place by place.
	auto places = [](Rml::ElementDocument &d) {
		std::vector<Place> out;
		for (const char *id : {"p", "top", "r", "c", "e", "a"}) {
			Rml::Element *e = d.GetElementById(id);
			Place place{e->GetAbsoluteOffset(), e->GetBox().GetSize(Rml::BoxArea::Border), {}};
			for (int i = 0; i < e->GetNumChildren(true); i++) {
				if (auto *text = dynamic_cast<Rml::ElementText *>(e->GetChild(i))) {
					for (const auto &line : text->GetLines()) {
						place.lines.push_back(line.position);
					}
				}
			}
			out.push_back(place);
		}
		return out;
	};
	const std::vector<Place> kept = places(*document);
	// Checked against numbers of their own first: a ends at p's new right edge, 310 - 5 = 305, and
	// c lies below the 15 px box and one line of text, 15 + 16 = 31.
	EXPECT_EQ(kept[5].at, Rml::Vector2f(305, 0));
	EXPECT_EQ(kept[3].at.y, 31.0f);
	// The same markup with the new height and width written in from the start; everything from r
	// on is cut from the first body, so the two documents differ in nothing else.
	Rml::ElementDocument *fresh = Load("<div id='p' style='position:relative;width:310px'><div id='top' style='height:15px'/>" +
	                                   body.substr(body.find("<div id='r'")));
	ASSERT_NE(fresh, nullptr);
	const std::vector<Place> whole = places(*fresh);
	ASSERT_EQ(kept.size(), whole.size());
	for (size_t i = 0; i < kept.size(); i++) {
		EXPECT_EQ(kept[i].at, whole[i].at) << i;
		EXPECT_EQ(kept[i].size, whole[i].size) << i;
		// The lines are compared as well as the boxes: text kept from the earlier layout has to
		// sit in the moved box as it would after a new one.
		EXPECT_EQ(kept[i].lines, whole[i].lines) << i;
	}
}

} // namespace VELMOR_FILE_SCOPE
