// Style sheets and the cascade: rules by specificity and order, inline properties above them,
// inheritance, the units lengths resolve against, and the update that leaves hidden subtrees alone.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/RmlCountingInstancer.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/style/StreamMemory.h"
#include "ui/retained/rml/style/StyleSheetContainer.h"

namespace VELMOR_FILE_SCOPE {

using Rml::Style::Display;
using Rml::Style::LengthPercentage;
using Rml::Style::LengthPercentageAuto;

// The sheet every canonical retained document carries.
const char canonicalSheet[] =
    "body{margin:0;width:100%;height:100%;font-family:marine;font-size:16dp;color:#fff;}div,tz-node,tz-vector{"
    "display:block;}scrollbarvertical{width:0;}scrollbarhorizontal{height:0;}";

// Each test gets its own run of the library, with one 1000 x 500 context and one empty document. A
// document has no sheet until the test gives it one.
class RmlStyleSheetTest : public ::testing::Test {
protected:
	// The shutdown clears whatever an earlier test left running. The back ends and the render
	// interface are handed over before Initialise, the element instancer after it. A fatal
	// assertion here makes gtest skip the test body, so the tests use context and document without
	// checking them.
	void SetUp() override {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		Rml::Factory::RegisterElementInstancer("tz-node", &nodes);
		context = Rml::CreateContext("style", {1000, 500});
		ASSERT_NE(context, nullptr);
		document = context->CreateDocument();
		ASSERT_NE(document, nullptr);
	}
	// Runs before the fixture's members are destroyed, so the back ends, renderer and instancer
	// handed over in SetUp still exist while the library shuts down.
	void TearDown() override { Rml::Shutdown(); }

	// Counts over the recorded messages, so a test that clears backEnds.system.messages starts
	// again from zero.
	int Warnings() const { return backEnds.system.Count(Rml::Log::LT_WARNING); }

	// Parses text as a sheet whose first line is 1; url is the name its warnings carry. The stream
	// reads text's own bytes, so loading has to finish within this call. The check is EXPECT
	// because gtest's fatal ASSERT cannot stand in a function that returns a value.
	Rml::SharedPtr<Rml::StyleSheetContainer> Sheet(const std::string &text, const char *url = "menu.rui") {
		auto sheet = std::make_shared<Rml::StyleSheetContainer>();
		Rml::StreamMemory stream(reinterpret_cast<const Rml::byte *>(text.data()), text.size());
		stream.SetSourceURL(url);
		EXPECT_TRUE(sheet->LoadStyleSheetContainer(&stream, 1));
		return sheet;
	}

	// The classes go in as one space-separated attribute before the element is made, so it already
	// has them when it joins the tree. With null there is no class attribute.
	Rml::Element *Node(Rml::Element *parent, const char *tag = "tz-node", const char *classes = nullptr) {
		Rml::XMLAttributes attributes;
		if (classes != nullptr) {
			attributes["class"] = classes;
		}
		return parent->AppendChild(Rml::Factory::InstanceElement(parent, tag, tag, attributes));
	}

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::CountingInstancer<> nodes;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
};

TEST_F(RmlStyleSheetTest, TheCanonicalSheetStylesTheDocument) {
	// Pins the sheet's exact length, without the terminating NUL: an edit to its text has to
	// change this number too.
	ASSERT_EQ(std::strlen(canonicalSheet), 177u);
	document->SetStyleSheetContainer(Sheet(canonicalSheet));
	EXPECT_EQ(Warnings(), 0);
	// A selector list counts once per selector: body, the three of "div,tz-node,tz-vector" and the
	// two scrollbars make 6.
	EXPECT_EQ(document->GetStyleSheetContainer()->GetNumRules(), 6);
	Rml::Element *node = Node(document);
	Rml::Element *inner = Node(node, "span");
	// The sheet's 16dp becomes 16 x 1.5 = 24 pixels, the size expected of the body and of what
	// inherits from it.
	context->SetDensityIndependentPixelRatio(1.5f);
	context->Update();

	const Rml::Style::ComputedValues &body = document->GetComputedValues();
	EXPECT_EQ(body.margin_top.type, LengthPercentageAuto::Length);
	EXPECT_EQ(body.margin_left.value, 0.0f);
	EXPECT_EQ(body.width.type, LengthPercentageAuto::Percentage);
	EXPECT_EQ(body.width.value, 100.0f);
	EXPECT_EQ(body.font_size, 24.0f);
	EXPECT_EQ(body.color, Rml::Colourb(255, 255, 255, 255));
	EXPECT_EQ(body.font_family, "marine");
	EXPECT_EQ(node->GetComputedValues().display, Display::Block);
	// What inherits reaches the grandchild; what does not stays at its initial value.
	EXPECT_EQ(inner->GetComputedValues().display, Display::Inline);
	EXPECT_EQ(inner->GetComputedValues().font_size, 24.0f);
	EXPECT_EQ(inner->GetComputedValues().color, Rml::Colourb(255, 255, 255, 255));
	EXPECT_EQ(inner->GetComputedValues().width.type, LengthPercentageAuto::Auto);
	// GetProperty answers with the inherited or initial value, while GetLocalProperty answers only
	// for what is set on the element itself, hence the null below.
	EXPECT_EQ(inner->GetProperty("color")->ToString(), "rgba(255,255,255,255)");
	EXPECT_EQ(inner->GetProperty("width")->ToString(), "auto");
	EXPECT_EQ(inner->GetLocalProperty("color"), nullptr);
	EXPECT_EQ(inner->GetFontFaceHandle(), Rml::FontFaceHandle(24));
	// No rule sets a line height, so the factor is the initial 1.2 of the inherited font size:
	// 28.8 pixels.
	EXPECT_FLOAT_EQ(inner->GetLineHeight(), 24.0f * 1.2f);

	// Inline properties beat the sheet, and a changed ratio reaches every length.
	EXPECT_TRUE(node->SetProperty("display", "inline-block"));
	// Set inline on the document, this outranks the body rule's 16dp. The grandchild inherits the
	// result at the new ratio, 10 x 2 = 20.
	EXPECT_TRUE(document->SetProperty("font-size", "10dp"));
	context->SetDensityIndependentPixelRatio(2.0f);
	context->Update();
	EXPECT_EQ(node->GetComputedValues().display, Display::InlineBlock);
	EXPECT_EQ(inner->GetComputedValues().font_size, 20.0f);
	// Taking the inline value away uncovers the sheet's tz-node rule again, so the display returns
	// to block and not to the initial inline.
	node->RemoveProperty("display");
	context->Update();
	EXPECT_EQ(node->GetComputedValues().display, Display::Block);
}

TEST_F(RmlStyleSheetTest, RulesApplyBySpecificityThenOrder) {
	// The two plain tz-node rules tie on specificity, so the later yellow beats lime. The .a rule
	// still beats that later yellow, because a class outranks a tag.
	document->SetStyleSheetContainer(Sheet("#x{color:red} tz-node{color:lime} .a.b{color:blue} .a{color:navy}"
	                                       "tz-node{color:yellow} *{opacity:0.5} TZ-NODE.a{opacity:0.25}"));
	EXPECT_EQ(Warnings(), 0);
	Rml::Element *plain = Node(document);
	Rml::Element *a = Node(document, "tz-node", "a");
	// The names stand in the other order than in .a.b, which must make no difference to the match.
	Rml::Element *ab = Node(document, "tz-node", "b a");
	Rml::Element *x = Node(document, "tz-node", "a b");
	x->SetId("x");
	context->Update();
	EXPECT_EQ(plain->GetComputedValues().color, Rml::Colourb(255, 255, 0));
	EXPECT_EQ(plain->GetComputedValues().opacity, 0.5f);
	EXPECT_EQ(a->GetComputedValues().color, Rml::Colourb(0, 0, 128));
	// TZ-NODE.a matches the lower-case element, so tags compare without regard to case, and its
	// 0.25 outranks the 0.5 of the universal rule.
	EXPECT_EQ(a->GetComputedValues().opacity, 0.25f);
	// Two classes outrank one, although .a{color:navy} comes later. The id rule in turn outranks
	// both for x, although it comes first.
	EXPECT_EQ(ab->GetComputedValues().color, Rml::Colourb(0, 0, 255));
	EXPECT_EQ(x->GetComputedValues().color, Rml::Colourb(255, 0, 0));

	// A changed class or id matches again; a new sheet replaces the old one's rules.
	x->SetId("y");
	// Without its class this node falls back to the yellow tag rule; x, no longer matching #x,
	// falls back to .a.b and turns blue.
	a->SetAttribute("class", "");
	context->Update();
	EXPECT_EQ(x->GetComputedValues().color, Rml::Colourb(0, 0, 255));
	EXPECT_EQ(a->GetComputedValues().color, Rml::Colourb(255, 255, 0));
	document->SetStyleSheetContainer(Sheet("tz-node{color:white}"));
	context->Update();
	EXPECT_EQ(x->GetComputedValues().color, Rml::Colourb(255, 255, 255));
	// The new sheet says nothing of opacity, so the value returns to the initial 1 instead of
	// keeping the old sheet's 0.5.
	EXPECT_EQ(x->GetComputedValues().opacity, 1.0f);
}

TEST_F(RmlStyleSheetTest, AClassNamedManyTimesMatchesAsOnceWhateverTheNumberOfRules) {
	// Each repetition of a class name once took every rule of that class again.
	std::string text;
	// 2,000 rules for one class, met below by an element naming that class 2,000 times: counted
	// per repetition, that would be 4,000,000 matches.
	for (int i = 0; i < 2000; i++) {
		text += ".a{color:navy}";
	}
	text += ".a.b{color:blue} .a{opacity:0.25} .c{opacity:0.75} .a.c{width:5px}";
	document->SetStyleSheetContainer(Sheet(text));
	std::string names;
	// The trailing space keeps the "b" added below a class of its own; without it the last name
	// would read "ab".
	for (int i = 0; i < 2000; i++) {
		names += "a ";
	}
	Rml::Element *many = Node(document, "tz-node", (names + "b").c_str());
	Rml::Element *one = Node(document, "tz-node", "a");
	context->Update();
	EXPECT_EQ(many->GetComputedValues().color, Rml::Colourb(0, 0, 255));
	// The later .c{opacity:0.75} would win by order if it matched, and .a.c would set a width. The
	// element has no class c, so neither may reach it.
	EXPECT_EQ(many->GetComputedValues().opacity, 0.25f);
	EXPECT_EQ(many->GetComputedValues().width.type, LengthPercentageAuto::Auto);
	EXPECT_EQ(one->GetComputedValues().color, Rml::Colourb(0, 0, 128));
	EXPECT_EQ(one->GetComputedValues().opacity, 0.25f);
}

TEST_F(RmlStyleSheetTest, UnsupportedSelectorsAtRulesAndDeclarationsAreSkippedWithAWarningAtTheirLine) {
	// The faults are a descendant selector, a pseudo-class and an at-rule, one on each of the
	// first three lines. The @media block is skipped together with the div rule inside it, which
	// leaves one rule.
	document->SetStyleSheetContainer(Sheet("a b{}\np:hover{color:red}\n@media screen{div{color:red}}\n"
	                                       "tz-node{display:block;}",
	                                       "menus/main.rui"));
	ASSERT_EQ(Warnings(), 3);
	const char *lines[] = {"menus/main.rui:1:", "menus/main.rui:2:", "menus/main.rui:3:"};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(backEnds.system.messages[size_t(i)].type, Rml::Log::LT_WARNING);
		// rfind with position 0 can match only at the start, so this tests a prefix without
		// searching the whole message.
		EXPECT_EQ(backEnds.system.messages[size_t(i)].text.rfind(lines[i], 0), 0u) << backEnds.system.messages[size_t(i)].text;
	}
	EXPECT_EQ(document->GetStyleSheetContainer()->GetNumRules(), 1);

	// Later counts and indexes then refer to the second sheet alone.
	backEnds.system.messages.clear();
	Rml::SharedPtr<Rml::StyleSheetContainer> declarations = Sheet(
	    "/* a comment\n over two lines */ tz-node {\n  width: -1dp;\n  color: #fff;\n  display grid;\n"
	    "  height: 10dp\n}\n.a[x]{} div > p{} div{font-family:'a;b}'}",
	    "d.rui");
	ASSERT_EQ(Warnings(), 4);
	EXPECT_EQ(backEnds.system.messages[0].text.rfind("d.rui:3:", 0), 0u) << backEnds.system.messages[0].text;
	EXPECT_EQ(backEnds.system.messages[1].text.rfind("d.rui:5:", 0), 0u) << backEnds.system.messages[1].text;
	EXPECT_EQ(backEnds.system.messages[2].text.rfind("d.rui:8:", 0), 0u) << backEnds.system.messages[2].text;
	document->SetStyleSheetContainer(declarations);
	Rml::Element *node = Node(document);
	Rml::Element *div = Node(document, "div");
	context->Update();
	EXPECT_EQ(node->GetComputedValues().color, Rml::Colourb(255, 255, 255));
	EXPECT_EQ(node->GetComputedValues().height.value, 10.0f);
	EXPECT_EQ(node->GetComputedValues().width.type, LengthPercentageAuto::Auto);
	EXPECT_EQ(div->GetComputedValues().font_family, "a;b}");

	Rml::StyleSheetContainer none;
	EXPECT_FALSE(none.LoadStyleSheetContainer(nullptr, 1));
}

// A stream that never ends.
class EndlessStream : public Rml::Stream {
public:
	// Always fills the whole request, so a reader waiting for a short read never stops. Each byte
	// is a stray '}', a fault of its own.
	size_t Read(void *buffer, size_t bytes) override {
		std::memset(buffer, '}', bytes);
		return bytes;
	}
	// Says nothing of how much Read will deliver, so the loader has to stop by what it has read.
	size_t Length() const override { return 0; }
};

TEST_F(RmlStyleSheetTest, AFloodOfFaultsIsReportedBoundedlyAndAnEndlessSheetIsRefused) {
	// The first 64 faults are reported singly and one last message sums up the rest: 65 warnings,
	// the last naming 100,000 - 64 = 99,936 more. The rule behind the flood is still parsed.
	Rml::SharedPtr<Rml::StyleSheetContainer> flood = Sheet(std::string(100000, '}') + "tz-node{color:red}");
	EXPECT_EQ(flood->GetNumRules(), 1);
	ASSERT_EQ(Warnings(), 65);
	EXPECT_NE(backEnds.system.messages.back().text.find("99936 more"), std::string::npos)
	    << backEnds.system.messages.back().text;

	EndlessStream endless;
	Rml::StyleSheetContainer sheet;
	EXPECT_FALSE(sheet.LoadStyleSheetContainer(&endless, 1));
	EXPECT_EQ(sheet.GetNumRules(), 0);
	EXPECT_EQ(backEnds.system.Count(Rml::Log::LT_ERROR), 1);
}

TEST_F(RmlStyleSheetTest, LengthsResolveAgainstTheirOwnBases) {
	document->SetStyleSheetContainer(Sheet("body{font-size:20px}"));
	Rml::Element *node = Node(document);
	// For the font size, 2em is taken of the parent's 20px and gives 40. The padding's 1em is then
	// taken of the node's own 40, while 1rem goes back to the document's 20.
	ASSERT_TRUE(node->SetProperty("font-size", "2em"));
	ASSERT_TRUE(node->SetProperty("padding-top", "1em"));
	ASSERT_TRUE(node->SetProperty("margin-top", "1rem"));
	// Viewport units follow the context: a tenth of 1000 is 100, a tenth of 500 is 50.
	ASSERT_TRUE(node->SetProperty("width", "10vw"));
	ASSERT_TRUE(node->SetProperty("height", "10vh"));
	ASSERT_TRUE(node->SetProperty("left", "3dp"));
	ASSERT_TRUE(node->SetProperty("border-top-width", "2px"));
	ASSERT_TRUE(node->SetProperty("filter", "opacity(0.5)"));
	// Only dp follows this ratio: 3dp becomes 9, while the 2px border and the 20px font stay.
	context->SetDensityIndependentPixelRatio(3.0f);
	context->Update();
	const Rml::Style::ComputedValues &v = node->GetComputedValues();
	EXPECT_EQ(v.font_size, 40.0f);
	EXPECT_EQ(v.padding_top.value, 40.0f);
	EXPECT_EQ(v.margin_top.value, 20.0f);
	EXPECT_EQ(v.width.value, 100.0f);
	EXPECT_EQ(v.height.value, 50.0f);
	EXPECT_EQ(v.left.value, 9.0f);
	EXPECT_EQ(v.border_top_width, 2.0f);
	// Opacity stays apart from colours and filters.
	EXPECT_EQ(v.opacity, 1.0f);
	ASSERT_NE(v.filter, nullptr);
	EXPECT_EQ(v.filter->list.size(), 1u);
	// A resize alone, with no property touched, must make the vw width resolve again: a tenth of
	// 2000 is 200.
	context->SetDimensions({2000, 500});
	context->Update();
	EXPECT_EQ(node->GetComputedValues().width.value, 200.0f);
}

TEST_F(RmlStyleSheetTest, AnUpdateThatSkipsHiddenSubtreesLeavesTheirValuesAsTheyWere) {
	Rml::Element *parent = Node(document);
	Rml::Element *child = Node(parent);
	ASSERT_TRUE(parent->SetProperty("display", "none"));
	ASSERT_TRUE(child->SetProperty("font-size", "10px"));
	// With false the update computes hidden elements too, which gives the child a known 10 to
	// compare with later.
	context->Update(false);
	EXPECT_EQ(child->GetComputedValues().font_size, 10.0f);

	ASSERT_TRUE(child->SetProperty("font-size", "12px"));
	// With true the subtree under display:none is passed over, so the child keeps 10 although its
	// property already says 12.
	context->Update(true);
	EXPECT_EQ(child->GetComputedValues().font_size, 10.0f);
	context->Update(false);
	EXPECT_EQ(child->GetComputedValues().font_size, 12.0f);

	// What changed above the hidden subtree reaches it once it shows.
	ASSERT_TRUE(document->SetProperty("color", "red"));
	ASSERT_TRUE(child->SetProperty("font-size", "14px"));
	context->Update(true);
	EXPECT_EQ(child->GetComputedValues().font_size, 12.0f);
	// Still the initial black: the red set on the document has not passed the hidden parent.
	EXPECT_EQ(child->GetComputedValues().color, Rml::Colourb(0, 0, 0));
	// The next update must bring both the child's own pending 14px and the colour inherited from
	// above. This holds only if skipping a subtree leaves its changes marked as pending.
	parent->RemoveProperty("display");
	context->Update(true);
	EXPECT_EQ(child->GetComputedValues().font_size, 14.0f);
	EXPECT_EQ(child->GetComputedValues().color, Rml::Colourb(255, 0, 0));
}

} // namespace VELMOR_FILE_SCOPE
