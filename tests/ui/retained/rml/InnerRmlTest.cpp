// Inner markup written and read back, and element clones.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlCountingInstancer.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/RmlTreeDump.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/StringUtilities.h"

namespace VELMOR_FILE_SCOPE {

namespace StringUtilities = Rml::StringUtilities;

// Markup goes into an element with SetInnerRML and comes back through GetInnerRML, and the tests
// compare the strings, the resulting children and the number of warnings logged. Each test gets a
// freshly started library, a 640 by 480 context and an empty document, then hangs its own element
// under that document. Warnings are read from the recording system interface, so a test that
// expects a certain number clears the recorded messages first where earlier steps may have logged.
// The clone test instead follows the created and released counters of the instancer registered for
// tz-node.
class RmlInnerTest : public ::testing::Test {
protected:
	// The leading Shutdown drops whatever an earlier test left running. A failed ASSERT in here
	// makes the test body be skipped, so the bodies use context and document without checking
	// them.
	void SetUp() override {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		Rml::Factory::RegisterElementInstancer("tz-node", &nodes);
		context = Rml::CreateContext("inner", {640, 480});
		ASSERT_NE(context, nullptr);
		document = context->CreateDocument();
		ASSERT_NE(document, nullptr);
	}
	// Runs before the fixture's members are destroyed, so the library shuts down while the back
	// ends and the instancer it was given by address still exist.
	void TearDown() override { Rml::Shutdown(); }

	int Warnings() const { return backEnds.system.Count(Rml::Log::LT_WARNING); }

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::CountingInstancer<> nodes;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
};

// Random UTF-8 with the characters markup treats specially, "&amp;" itself and blanks mixed in.
std::string RandomText(std::mt19937 &random) {
	// Pieces are joined at random, so they also form sequences not listed, such as "&", "#" and
	// ";" making "&#;". Characters beyond ASCII are whole sequences of two, three or four bytes,
	// which keeps the text valid UTF-8.
	static const char *const pieces[] = {"<", ">", "&", "\"", "'", "&amp;", "&lt;", "&#65;", "<p>", "</p>",
	                                     "<![CDATA[", "]]>", "<!--", " ", "\n", "\r\n", "\t", "a", "Z", "\xc3\xa9",
	                                     "\xd0\x96", "\xe2\x98\xba", "\xf0\x9f\x98\x80", ";", "#", "="};
	std::string out;
	// From 0 to 11 pieces; 0 gives the empty text, which the caller treats separately.
	const int count = int(random() % 12);
	for (int i = 0; i < count; i++) {
		out += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
	}
	return out;
}

TEST_F(RmlInnerTest, EncodedTextComesBackAsWritten) {
	Rml::Element *label = document->AppendChild(Rml::Factory::InstanceElement(document, "tz-node", "tz-node", {}));
	// The fixed seed repeats the same texts on every run, so a failure can be reproduced.
	std::mt19937 random(272);
	for (int i = 0; i < 10000; i++) {
		const std::string text = RandomText(random);
		const std::string encoded = StringUtilities::EncodeRml(text);
		label->SetInnerRML(encoded);
		ASSERT_EQ(label->GetInnerRML(), encoded) << text;
		ASSERT_EQ(StringUtilities::DecodeRml(encoded), text);
		// More than one child would mean that an encoded piece such as "<p>" was read as a tag or
		// had split the text.
		ASSERT_LE(label->GetNumChildren(), 1);
		// Empty text need not leave a child, so child 0 is looked at only when there was something
		// to write.
		if (!text.empty()) {
			ASSERT_EQ(static_cast<Rml::ElementText *>(label->GetChild(0))->GetText(), text);
		}
	}
	EXPECT_EQ(Warnings(), 0);
}

TEST_F(RmlInnerTest, InnerMarkupWritesAttributesInTheOrderTheyWereSet) {
	Rml::Element *box = document->AppendChild(Rml::Factory::InstanceElement(document, "div", "div", {}));
	// The doubled space and the unknown property in style must survive, so the attribute has to
	// come back as its source text, not rebuilt from the parsed properties.
	const std::string markup = "a <tz-node zeta=\"1\" id=\"n\" alpha=\"&lt;&quot;&amp;\" style=\"width: 1dp;  "
	                           "colour: red\" hidden=\"\">b<br></br></tz-node> c";
	box->SetInnerRML(markup);
	EXPECT_EQ(Warnings(), 1);  // the colour
	EXPECT_EQ(box->GetInnerRML(), markup);
	// Written again without change on every read.
	EXPECT_EQ(box->GetInnerRML(), markup);
	Rml::Element *node = document->GetElementById("n");
	ASSERT_NE(node, nullptr);
	// The rejected declaration does not take the valid one beside it away.
	EXPECT_EQ(node->GetLocalProperty("width")->ToString(), "1dp");
	// A new name goes to the end, a changed one keeps its place and a removed one leaves no gap:
	// zeta, id, alpha, style, hidden becomes zeta, id, style, hidden, beta.
	node->SetAttribute("beta", 2);
	node->SetAttribute("zeta", "3");
	node->RemoveAttribute("alpha");
	EXPECT_EQ(node->GetInnerRML(), "b<br></br>");
	EXPECT_EQ(box->GetInnerRML(),
	          "a <tz-node zeta=\"3\" id=\"n\" style=\"width: 1dp;  colour: red\" hidden=\"\" beta=\"2\">b<br></br></tz-node> c");
	// A self-closed element comes back with an end tag, which reads to the same tree.
	box->SetInnerRML("<i/>");
	EXPECT_EQ(box->GetInnerRML(), "<i></i>");
}

TEST_F(RmlInnerTest, MalformedInnerMarkupLeavesTheElementEmpty) {
	Rml::Element *box = document->AppendChild(Rml::Factory::InstanceElement(document, "div", "div", {}));
	const char *const malformed[] = {"<p>a</q>", "<p>", "</p>", "a < b", "<body/>", "<rml></rml>", "<!-- x",
	                                 "<p a=\"1></p>", "<?xml?>", "<!DOCTYPE rml>"};
	for (const char *markup : malformed) {
		SCOPED_TRACE(markup);
		// Old content is put in first, so that zero children afterwards proves it was removed and
		// not merely that nothing was added.
		box->SetInnerRML("<span>old</span>");
		ASSERT_EQ(box->GetNumChildren(), 1);
		backEnds.system.messages.clear();
		box->SetInnerRML(markup);
		EXPECT_EQ(box->GetNumChildren(), 0);
		EXPECT_EQ(box->GetInnerRML(), "");
		EXPECT_EQ(Warnings(), 1);
		// Together with the warning count this rules out messages of any other type.
		EXPECT_EQ(backEnds.system.messages.size(), 1u);
	}
	// The depth cap counts from the element's own place in the tree.
	std::string deep;
	// 600 levels exceed the cap of 512 wherever the box sits. The tags are also left unclosed, so
	// only the message text shows that depth was the reason for refusal.
	for (int i = 0; i < 600; i++) {
		deep += "<b>";
	}
	backEnds.system.messages.clear();
	box->SetInnerRML(deep);
	EXPECT_EQ(box->GetNumChildren(), 0);
	EXPECT_EQ(Warnings(), 1);
	EXPECT_NE(backEnds.system.messages.back().text.find("deeper than 512"), std::string::npos);
}

TEST_F(RmlInnerTest, AWideContentIsReplacedOrRefusedWholeInOnePass) {
	// Removing the last child once searched from the first, so emptying a wide element took the
	// square of its width.
	Rml::Element *box = document->AppendChild(Rml::Factory::InstanceElement(document, "div", "div", {}));
	// Siblings, not nested elements, so the depth cap plays no part. Searching from the first
	// child for each removal would take about 20000 * 20000 / 2, or 200 million, steps.
	std::string wide;
	for (int i = 0; i < 20000; i++) {
		wide += "<i/>";
	}
	box->SetInnerRML(wide);
	ASSERT_EQ(box->GetNumChildren(), 20000);
	// A fault at the end takes everything read before it away again; a replacement takes the old.
	backEnds.system.messages.clear();
	box->SetInnerRML(wide + "<");
	EXPECT_EQ(box->GetNumChildren(), 0);
	EXPECT_EQ(Warnings(), 1);
	box->SetInnerRML(wide);
	box->SetInnerRML("<b/>");
	EXPECT_EQ(box->GetInnerRML(), "<b></b>");
}

TEST_F(RmlInnerTest, TextNodesTakeNoChildrenAndAnswerNoIdLookup) {
	Rml::Element *box = document->AppendChild(Rml::Factory::InstanceElement(document, "div", "div", {}));
	box->SetInnerRML("hello");
	auto *text = dynamic_cast<Rml::ElementText *>(box->GetChild(0));
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(text->GetTagName(), "#text");
	// The attribute can be set on a text node, yet the document's lookup must pass it over.
	text->SetAttribute("id", "t");
	EXPECT_EQ(document->GetElementById("t"), nullptr);
	EXPECT_EQ(text->AppendChild(Rml::Factory::InstanceElement(nullptr, "div", "div", {})), nullptr);
	EXPECT_EQ(text->GetNumChildren(true), 0);
	// Layout learns of a new text.
	box->Update(1.0f, {640, 480});
	text->GetLines().clear();
	text->SetText("hello");
	text->SetText("bye");
	EXPECT_TRUE(text->IsLayoutDirty());
}

// Part of the number view's clone check: the same tags and child counts all the way down.
bool SameArtworkShape(const Rml::Element &a, const Rml::Element &b) {
	// Unequal child counts return here, so the loop below can index both elements with the same i.
	// Attributes and text are not compared; the clone test covers those with DumpTree.
	if (a.GetTagName() != b.GetTagName() || a.GetNumChildren() != b.GetNumChildren()) {
		return false;
	}
	for (int i = 0; i < a.GetNumChildren(); i++) {
		if (!SameArtworkShape(*a.GetChild(i), *b.GetChild(i))) {
			return false;
		}
	}
	return true;
}

TEST_F(RmlInnerTest, AClonedTreeHasTheSameShapePropertiesAndTexts) {
	Rml::Element *viewport = document->AppendChild(Rml::Factory::InstanceElement(document, "div", "div", {}));
	viewport->SetInnerRML("<tz-node id=\"underline\" class=\"u thick\" style=\"left: 3dp; color: #f00\">"
	                      "<tz-node id=\"dash\" style=\"width: 50%\">-<tz-node class=\"tip\">&gt;</tz-node></tz-node>"
	                      " tail</tz-node>");
	Rml::Element *underline = document->GetElementById("underline");
	ASSERT_NE(underline, nullptr);
	// Set after the markup was read, so the clone must carry the element's current properties:
	// left, color and top make the 3 expected below.
	underline->SetProperty("top", "2px");
	const int made = nodes.created;

	Rml::ElementPtr clone = underline->Clone();
	ASSERT_NE(clone, nullptr);
	// Three for underline, dash and tip. The text nodes between them do not come from this
	// instancer and are not counted.
	EXPECT_EQ(nodes.created, made + 3);
	EXPECT_TRUE(SameArtworkShape(*clone, *underline));
	EXPECT_EQ(rmlTest::DumpTree(*clone), rmlTest::DumpTree(*underline));
	EXPECT_EQ(clone->GetInnerRML(), underline->GetInnerRML());
	EXPECT_EQ(clone->GetLocalStyleProperties().size(), 3u);
	EXPECT_TRUE(clone->IsClassSet("thick"));
	EXPECT_EQ(clone->GetParentNode(), nullptr);
	EXPECT_EQ(clone->GetOwnerDocument(), nullptr);
	// Both trees now hold the id "dash", but the clone is detached, so the lookup must still find
	// the original.
	EXPECT_EQ(document->GetElementById("dash"), underline->GetChild(0));

	// A null reference child appends at the end. Ownership moves into the tree, so from here on
	// the clone is reached through inserted.
	Rml::Element *inserted = viewport->InsertBefore(std::move(clone), nullptr);
	ASSERT_NE(inserted, nullptr);
	EXPECT_EQ(inserted->GetOwnerDocument(), document);
	// The clone goes back to the instancer that made it.
	const int released = nodes.released;
	// RemoveChild hands ownership back and reset destroys the clone at once, before the counter is
	// read. The inserted pointer dangles afterwards.
	viewport->RemoveChild(inserted).reset();
	EXPECT_EQ(nodes.released, released + 3);

	// An element whose instancer was taken away has no clone.
	Rml::Factory::RegisterElementInstancer("tz-node", nullptr);
	EXPECT_EQ(underline->Clone(), nullptr);
	// The viewport is a div with its own instancer, but one descendant that cannot be cloned makes
	// the whole clone fail.
	EXPECT_EQ(viewport->Clone(), nullptr);
	Rml::Factory::RegisterElementInstancer("tz-node", &nodes);
	EXPECT_NE(viewport->Clone(), nullptr);
	// Elements made without an instancer have none to clone them with.
	Rml::Element plain("div");
	EXPECT_EQ(plain.Clone(), nullptr);
}

} // namespace VELMOR_FILE_SCOPE
