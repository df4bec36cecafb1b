// The markup reader: documents read from RML text into the same trees the canonical builder makes,
// their style blocks and linked sheets, text with its references and translation, and the failures
// with where they are.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlCountingInstancer.h"
#include "support/RmlEffectInstancers.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/RmlTreeDump.h"
#include "support/TestPaths.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/MarkupReader.h"

#include <fstream>
#include <sstream>

namespace VELMOR_FILE_SCOPE {

// Answers "<b>" for "bold" and counts every request.
class TranslatingSystem : public rmlTest::RecordingSystemInterface {
public:
	// The answer to "bold" has the form of a tag, so a reader that parsed translations again would
	// make an element of it and the tree checks would fail. The return value counts changes: 1 for
	// "bold", 0 for input that comes back as it was.
	int TranslateString(Rml::String &translated, const Rml::String &input) override {
		requests.push_back(input);
		translated = input == "bold" ? "<b>" : input;
		return translated != input ? 1 : 0;
	}
	std::vector<std::string> requests;
};

// Every test gets a fresh library with recording interfaces, and talks to it through one context.
// The interfaces and instancers are registered by address, and TearDown shuts the library down
// before the members are destroyed, so those addresses stay valid for as long as the library can
// use them.
class RmlMarkupTest : public ::testing::Test {
protected:
	void SetUp() override {
		// Clears whatever an earlier test in the same process left running, so that Initialise
		// starts from nothing.
		Rml::Shutdown();
		backEnds.Install();
		// The interfaces are set before Initialise, so that messages and requests made during
		// start-up already go to the recorders.
		Rml::SetSystemInterface(&system);
		Rml::SetRenderInterface(&render);
		// A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
		// library that did not start or without a context.
		ASSERT_TRUE(Rml::Initialise());
		effects.Register();
		// Both tags share one instancer, so its created and released totals cover the two
		// together.
		for (const char *tag : {"tz-node", "tz-vector"}) {
			Rml::Factory::RegisterElementInstancer(tag, &nodes);
		}
		Rml::Factory::RegisterElementInstancer("tz-hud", &huds);
		context = Rml::CreateContext("markup", {1280, 720});
		ASSERT_NE(context, nullptr);
	}
	void TearDown() override { Rml::Shutdown(); }

	// The tests clear system.messages before a step and then expect totals for that step alone, so
	// this count has to follow that list.
	int Count(Rml::Log::Type type) const { return system.Count(type); }
	// The check for an empty list is needed because back() on an empty vector is undefined. With
	// no messages the result is an empty string.
	std::string LastMessage() const { return system.messages.empty() ? "" : system.messages.back().text; }

	rmlTest::RecordingBackEnds backEnds;
	TranslatingSystem system;
	rmlTest::RecordingRenderInterface render;
	rmlTest::RetainedEffectInstancers effects;
	// Separate instancers for the node tags and for tz-hud, so that one can be told to refuse
	// while the other goes on making elements and keeping its totals.
	rmlTest::CountingInstancer<> nodes, huds;
	Rml::Context *context = nullptr;
};

// The head every canonical document is written with.
const char canonicalHead[] =
    "<rml><head><style>body{margin:0;width:100%;height:100%;font-family:marine;font-size:16dp;color:#fff;}"
    "div,tz-node,tz-vector{display:block;}scrollbarvertical{width:0;}scrollbarhorizontal{height:0;}</style></head>"
    "<body>";

// One row of the reader table. The dump decides which half of the loop checks it: empty means the
// load has to fail and error is compared, anything else means it has to succeed and warnings are
// compared. A loaded document without children still dumps as "body", so an empty dump cannot be a
// success.
struct ReaderCase {
	const char *name;
	std::string markup;
	// The body's tree, or empty when the load fails.
	std::string dump;
	// Compared only for rows that load. The five refused references, for example, give five
	// warnings, while the bare ampersand in "AT&T" gives none.
	int warnings;
	// For a failure: what the error says and where.
	const char *error = "";
};

TEST_F(RmlMarkupTest, MarkupReadsIntoTreesOrFailsWithWhere) {
	// Positions point at the start of the offending piece. In the mismatched row, rml takes
	// columns 1 to 5, body 6 to 11, p 12 to 14 and the letter 15, so the wrong end tag is at 1:16.
	// An attribute error points at its value, and something missing at the end points one past the
	// last character: the 24 characters without a body give 1:25.
	const std::vector<ReaderCase> cases = {
	    {"canonical document",
	     std::string(canonicalHead) +
	         "<tz-node id=\"root\" style=\"opacity:1;position:relative;\"><tz-node id=\"inner\" "
	         "style=\"opacity:1;mask-image:tz-mask(alpha);backdrop-filter:blur(8dp) streak(0.3);filter:opacity(0.5);\">"
	         "<tz-vector id=\"v\" style=\"opacity:1;decorator:image(material:tz-add/gfx/a.tga none fill center center);\">"
	         "</tz-vector></tz-node></tz-node></body></rml>",
	     "body[tz-node#root{opacity:1;position:relative;}[tz-node#inner{backdrop-filter:blur(8dp) streak(0.3);"
	     "filter:opacity(0.5);mask-image:tz-mask(alpha);opacity:1;}[tz-vector#v{decorator:image(material:tz-add/gfx/"
	     "a.tga none fill center center);opacity:1;}]]]",
	     0},
	    {"named and numeric references",
	     "<rml><body><p>&lt;a&gt; &amp; &quot;q&quot; &apos;s&apos; &#65;&#x42;&#X43; AT&T &#x263a;</p></body></rml>",
	     "body[p[\"<a> & \"q\" 's' ABC AT&T \xe2\x98\xba\"]]", 0},
	    {"refused references stay as written",
	     "<rml><body><p>&#0; &#xD800; &#x110000; &bogus; &#;</p></body></rml>",
	     "body[p[\"&#0; &#xD800; &#x110000; &bogus; &#;\"]]", 5},
	    {"attributes: bare, single quotes, references, repeated",
	     "<rml><body><input disabled id='a' class=\"x &amp; y\" id=\"b\"/></body></rml>",
	     "body[input#a.x & y]", 1},
	    {"CDATA is text and joins the text around it",
	     "<rml><body><p>a<![CDATA[<b>&amp;]]>c</p></body></rml>", "body[p[\"a<b>&amp;c\"]]", 0},
	    {"prolog, comments and white space as written",
	     "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!DOCTYPE rml [<!ENTITY x \">\">]>\n<!-- a -->\n<rml>\n<head><!-- b "
	     "--></head>\n<body>\n <p> a  b </p><!-- c --><p>x<!-- split -->y</p>\n</body>\n</rml>\n<!-- after -->\n",
	     "body[\"\n \" p[\" a  b \"] p[\"x\" \"y\"] \"\n\"]", 0},
	    {"a bad inline declaration warns, the rest stay",
	     "<rml><body><div style=\"width: 5dp; colour: red; height:\n 2px\"/></body></rml>",
	     "body[div{height:2px;width:5dp;}]", 1},
	    {"elements of the head it does not know are left out",
	     "<rml><head><meta><x>y</x></meta></head><body/></rml>", "body", 1},
	    {"empty markup", "", "", 0, "1:1: the markup has no rml root"},
	    {"another root", "<!-- c -->\n<html></html>", "", 0, "2:1: the root element is 'html'"},
	    {"mismatched end tag", "<rml><body><p>a</q></body></rml>", "", 0, "1:16: the end tag 'q' does not match"},
	    {"mismatch on a later line", "<rml>\n<body>\n  <p>\n</body></rml>", "", 0, "4:1: the end tag 'body'"},
	    {"missing end tag", "<rml><body><p>", "", 0, "1:15: element 'p' opened at 1:12 has no end tag"},
	    {"a '<' that starts no tag", "<rml><body>a < b</body></rml>", "", 0, "1:14: a '<' that starts no tag"},
	    {"unterminated comment", "<rml><!-- x", "", 0, "1:6: a comment is not closed"},
	    {"unterminated attribute", "<rml><body><p a=\"x></p></body></rml>", "", 0, "1:17: the value of attribute 'a'"},
	    {"unquoted attribute", "<rml><body><p a=x></p></body></rml>", "", 0, "1:17: the value of attribute 'a' is not in"},
	    {"unterminated tag", "<rml><body><p a=\"x\"", "", 0, "1:12: the tag 'p' is not closed"},
	    {"unterminated CDATA", "<rml><body><![CDATA[x", "", 0, "1:12: a CDATA section is not closed"},
	    {"no body", "<rml><head></head></rml>", "", 0, "1:25: the rml element has no body"},
	    {"text after the root", "<rml><body/></rml> x", "", 0, "1:19: text after the root"},
	    {"a body inside the body", "<rml><body><body/></body></rml>", "", 0, "1:12: 'body' may not stand"},
	    {"an instancer that makes nothing", "<rml><body><tz-hud/></body></rml>", "", 0,
	     "1:12: the instancer of 'tz-hud' made no element"},
	};
	// Set for the whole loop, since the last row is the only one that uses tz-hud.
	huds.refuse = true;
	for (const ReaderCase &c : cases) {
		SCOPED_TRACE(c.name);
		// Without this the counts of one row would run on into the next.
		system.messages.clear();
		// A failed load must leave the context as it was, so the number of documents is taken
		// first.
		const int before = context->GetNumDocuments();
		Rml::ElementDocument *document = context->LoadDocumentFromMemory(c.markup, "cases.rml");
		if (c.dump.empty()) {
			EXPECT_EQ(document, nullptr);
			EXPECT_EQ(context->GetNumDocuments(), before);
			EXPECT_EQ(Count(Rml::Log::LT_ERROR), 1);
			// A substring search, so a row may hold just the beginning of the message. The source
			// name given to the load goes in front, as in "cases.rml:1:16:".
			EXPECT_NE(LastMessage().find(std::string("cases.rml:") + c.error), std::string::npos) << LastMessage();
			continue;
		}
		// Fatal, because the checks below dereference the document; a row that fails here ends the
		// whole test.
		ASSERT_NE(document, nullptr) << LastMessage();
		EXPECT_EQ(rmlTest::DumpTree(*document), c.dump);
		EXPECT_EQ(Count(Rml::Log::LT_WARNING), c.warnings) << LastMessage();
		EXPECT_EQ(Count(Rml::Log::LT_ERROR), 0) << LastMessage();
		// Loading does not show a document; that is a separate step for the caller.
		EXPECT_FALSE(document->IsVisible());
		EXPECT_EQ(document->GetSourceURL(), "cases.rml");
		document->Close();
	}
	// Closed documents are let go when the context updates, so the update has to come before the
	// totals are compared.
	context->Update();
	// Every element made, the refused ones' and the closed documents' included, went back.
	EXPECT_EQ(nodes.created, nodes.released);
}

TEST_F(RmlMarkupTest, AttributesStayReadableAndInOrder) {
	Rml::ElementDocument *document = context->LoadDocumentFromMemory(
	    "<rml><body data-b=\"2\"><tz-node zeta=\"1\" id=\"n\" alpha=\"&lt;\" style=\"width:1dp\" hidden/></body></rml>");
	ASSERT_NE(document, nullptr);
	// The document is itself the body element, so the attributes of the body tag are read from it.
	EXPECT_EQ(document->GetAttribute<std::string>("data-b", ""), "2");
	Rml::Element *node = document->GetElementById("n");
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node->GetAttribute<std::string>("alpha", ""), "<");
	// The default "x" tells a bare attribute from a missing one: hidden is present with an empty
	// value, so the default is not returned.
	EXPECT_EQ(node->GetAttribute<std::string>("hidden", "x"), "");
	EXPECT_EQ(node->GetAttribute<std::string>("style", ""), "width:1dp");
	// The order is that of the markup; an alphabetical one would start with alpha. The style
	// attribute keeps its place and its text although it is also parsed into properties.
	EXPECT_EQ(node->GetAttributeNamesInOrder(), (std::vector<std::string>{"zeta", "id", "alpha", "style", "hidden"}));
	// The instancer was asked with every attribute.
	ASSERT_FALSE(nodes.requests.empty());
	EXPECT_EQ(nodes.requests.back().attributes.size(), 5u);
	EXPECT_EQ(nodes.requests.back().tag, "tz-node");
	// The parent handed to the instancer is the document, again because body and document are one
	// element.
	EXPECT_EQ(nodes.requests.back().parent, document);
}

// A node list as the canonical builder takes it: tag, id, declarations and children.
struct CanonicalNode {
	std::string tag;
	std::string id;
	std::vector<std::pair<std::string, std::string>> declarations;
	std::vector<CanonicalNode> children;
};

// Writes the node and then its children, depth first. Nothing is escaped, so ids and values must
// hold no double quote, ampersand or '<'. A node with opacity 1 gets style="opacity:1;", and the
// semicolon after the last declaration has to be accepted by the reader.
void WriteMarkup(const CanonicalNode &node, std::string &out) {
	out += "<" + node.tag + " id=\"" + node.id + "\" style=\"";
	for (const auto &[name, value] : node.declarations) {
		out += name + ":" + value + ";";
	}
	out += "\">";
	for (const CanonicalNode &child : node.children) {
		WriteMarkup(child, out);
	}
	out += "</" + node.tag + ">";
}

// Makes the same node through direct calls, without markup. It stops at the first element or
// property that is refused and returns false; nodes appended before that stay in the tree under
// parent.
bool Build(Rml::Element &parent, const CanonicalNode &node) {
	Rml::ElementPtr element = Rml::Factory::InstanceElement(&parent, node.tag, node.tag, Rml::XMLAttributes());
	if (element == nullptr) {
		return false;
	}
	// The id is set by call because the element was made with an empty attribute list.
	element->SetId(node.id);
	for (const auto &[name, value] : node.declarations) {
		if (!element->SetProperty(name, value)) {
			return false;
		}
	}
	// AppendChild takes over ownership, and element is empty after the move. The returned plain
	// pointer is what the children are built under.
	Rml::Element *added = parent.AppendChild(std::move(element));
	for (const CanonicalNode &child : node.children) {
		if (added == nullptr || !Build(*added, child)) {
			return false;
		}
	}
	return added != nullptr;
}

TEST_F(RmlMarkupTest, MarkupLoadsIntoTheTreeTheCanonicalBuilderMakes) {
	const std::vector<CanonicalNode> trees = {
	    {"tz-node", "root", {{"opacity", "1"}}, {}},
	    {"tz-node",
	     "root",
	     {{"opacity", "1"}, {"position", "relative"}},
	     {{"tz-node",
	       "a",
	       {{"opacity", "1"}, {"mask-image", "tz-mask(alpha)"}, {"backdrop-filter", "blur(8dp) streak(0.3)"},
	        {"filter", "opacity(0.5)"}},
	       {{"tz-vector", "v", {{"opacity", "1"}, {"decorator", "image(material:tz-add/gfx/a.tga none fill center center)"}}, {}}}},
	      {"tz-node", "b", {{"opacity", "1"}, {"color", "rgba(255,0,0,128)"}, {"width", "12.5dp"}, {"left", "-3px"}}, {}}}},
	    {"tz-node", "t", {{"opacity", "1"}, {"transform", "translate(4px,5px) scale(2,2) rotate(90deg)"}, {"backdrop-filter", "glitch(0 0.4 0)"}}, {}},
	};
	for (const CanonicalNode &tree : trees) {
		std::string markup = canonicalHead;
		WriteMarkup(tree, markup);
		markup += "</body></rml>";
		SCOPED_TRACE(markup);
		system.messages.clear();
		Rml::ElementDocument *loaded = context->LoadDocumentFromMemory(markup);
		ASSERT_NE(loaded, nullptr) << LastMessage();
		// Stricter than a count of errors: a single warning or notice on canonical markup fails
		// the row.
		EXPECT_TRUE(system.messages.empty()) << LastMessage();
		// The built document has no style sheet, which does not disturb the comparison, as it
		// looks at properties set on the elements themselves.
		Rml::ElementDocument *built = context->CreateDocument();
		ASSERT_TRUE(Build(*built, tree));
		EXPECT_EQ(rmlTest::DumpTree(*loaded), rmlTest::DumpTree(*built));
		// The properties are equal as values, not only as text.
		Rml::Element *a = loaded->GetChild(0), *b = built->GetChild(0);
		// Equal sizes, together with the loop finding every property of b in a, prove that both
		// hold the same set. This looks at the top node; the nodes below it are compared through
		// the dump.
		EXPECT_EQ(a->GetLocalStyleProperties().size(), b->GetLocalStyleProperties().size());
		for (const auto &[id, property] : b->GetLocalStyleProperties()) {
			const Rml::Property *other = a->GetLocalProperty(id);
			ASSERT_NE(other, nullptr);
			EXPECT_EQ(other->unit, property.unit);
			EXPECT_EQ(other->ToString(), property.ToString());
		}
		ASSERT_NE(loaded->GetStyleSheetContainer(), nullptr);
		loaded->Close();
		built->Close();
	}
}

TEST_F(RmlMarkupTest, SheetsComeFromStyleBlocksAndLinksInDocumentOrder) {
	// The linked sheet exists only in the recording file interface. The document is loaded as
	// "ui/a.rml", so a link to menu.rcss resolves to this key.
	backEnds.files.files["ui/menu.rcss"] = "tz-node.item { width: 10dp; height: 3dp; }\n";
	std::ifstream in(std::string(velmorTest::fixturesDir) + "/ui/retained/rml/menu.rml");
	std::stringstream markup;
	markup << in.rdbuf();
	// A fixture that could not be opened gives an empty string, and stopping here tells that apart
	// from a failure of the reader.
	ASSERT_FALSE(markup.str().empty());
	Rml::ElementDocument *document = context->LoadDocumentFromMemory(markup.str(), "ui/a.rml");
	ASSERT_NE(document, nullptr) << LastMessage();
	EXPECT_TRUE(system.messages.empty()) << LastMessage();
	// The whole list is compared, so the link must be opened exactly once and nothing else may be.
	EXPECT_EQ(backEnds.files.opened, std::vector<std::string>{"ui/menu.rcss"});
	EXPECT_EQ(document->GetTitle(), "Main & menu");
	// Sheet rules reach the elements during the update, so properties that come from them are read
	// after it.
	context->Update();
	Rml::Element *play = document->GetElementById("play");
	Rml::Element *quit = document->GetElementById("quit");
	ASSERT_TRUE(play && quit);
	// The style block comes after the link, so its width wins; the link's height stays.
	EXPECT_EQ(play->GetProperty("width")->ToString(), "120dp");
	EXPECT_EQ(play->GetProperty("height")->ToString(), "3dp");
	EXPECT_EQ(quit->GetProperty("opacity")->ToString(), "0.5");
	// GetLocalProperty sees what is set on the element itself and not what a sheet gives it, so
	// this value has to come from the markup of the element.
	EXPECT_EQ(quit->GetLocalProperty("left")->ToString(), "4dp");
	EXPECT_EQ(document->GetLocalProperty("font-size")->ToString(), "18dp");
	// Exactly one child shows that the text was not split at its references. The cast below is
	// unchecked and relies on that child being a text node.
	ASSERT_EQ(play->GetNumChildren(), 1);
	EXPECT_EQ(static_cast<Rml::ElementText *>(play->GetChild(0))->GetText(), "Play <now>");
	EXPECT_EQ(static_cast<Rml::ElementText *>(quit->GetChild(0))->GetText(), "Quit \xe2\x98\xba");
	EXPECT_TRUE(document->GetElementById("logo")->HasAttribute("disabled"));
	document->Close();

	// A link that cannot be read warns once; the document loads without it.
	system.messages.clear();
	backEnds.files.opened.clear();
	document = context->LoadDocumentFromMemory(
	    "<rml><head><link type=\"text/rcss\" href=\"../../../gone.rcss\"/></head><body/></rml>", "ui/a.rml");
	ASSERT_NE(document, nullptr);
	// The link is resolved against the directory of "ui/a.rml". The first ".." removes "ui", and
	// the other two have nothing left to remove and are dropped, which leaves "gone.rcss".
	EXPECT_EQ(backEnds.files.opened, std::vector<std::string>{"gone.rcss"});
	EXPECT_EQ(Count(Rml::Log::LT_WARNING), 1);
	EXPECT_EQ(system.messages.size(), 1u);
	EXPECT_NE(LastMessage().find("gone.rcss"), std::string::npos);
	document->Close();

	// One sheet linked over and over is read a bounded number of times.
	system.messages.clear();
	backEnds.files.opened.clear();
	std::string links = "<rml><head>";
	for (int i = 0; i < 1000; i++) {
		links += "<link type=\"text/rcss\" href=\"menu.rcss\"/>";
	}
	document = context->LoadDocumentFromMemory(links + "</head><body/></rml>", "ui/a.rml");
	ASSERT_NE(document, nullptr);
	// The 1000 links name the same readable sheet, yet 64 reads are made. A repeated link is
	// therefore read again until the bound is reached, and the links past it do not fail the load.
	EXPECT_EQ(backEnds.files.opened.size(), 64u);
	document->Close();

	// A style block's bad declaration is reported at its line in the file.
	system.messages.clear();
	document = context->LoadDocumentFromMemory("<rml>\n<head>\n<style>p { width: 1dp; }\n\np { colour: red; }\n"
	                                           "</style></head><body/></rml>",
	                                           "ui/a.rml");
	ASSERT_NE(document, nullptr);
	ASSERT_EQ(system.messages.size(), 1u);
	EXPECT_NE(LastMessage().find("ui/a.rml:5:"), std::string::npos) << LastMessage();
}

TEST_F(RmlMarkupTest, EveryTextNodeIsTranslatedOnceAndTheAnswerIsText) {
	Rml::ElementDocument *document =
	    context->LoadDocumentFromMemory("<rml><body><p>bold</p> <p>x<i>y</i></p></body></rml>");
	ASSERT_NE(document, nullptr);
	// Requests come in document order. The single space between the two paragraphs is a text node
	// of its own and is asked for like the others.
	EXPECT_EQ(system.requests, (std::vector<std::string>{"bold", " ", "x", "y"}));
	EXPECT_EQ(rmlTest::DumpTree(*document), "body[p[\"<b>\"] \" \" p[\"x\" i[\"y\"]]]");

	system.requests.clear();
	Rml::Element *p = document->GetChild(0);
	// Replacing the content goes through the same translation: both new texts are asked for once,
	// and the old content is not asked for again.
	p->SetInnerRML("bold<em>bold</em>");
	EXPECT_EQ(system.requests, (std::vector<std::string>{"bold", "bold"}));
	EXPECT_EQ(rmlTest::DumpTree(*p), "p[\"<b>\" em[\"<b>\"]]");
	// Writing the content out escapes the text, so the translated "<b>" comes back as references
	// and would be read as text again.
	EXPECT_EQ(p->GetInnerRML(), "&lt;b&gt;<em>&lt;b&gt;</em>");
}

TEST_F(RmlMarkupTest, HostileMarkupFailsCleanlyOrLoads) {
	// Far deeper than the cap: refused at the first element past it.
	std::string deep = "<rml><body>";
	for (int i = 0; i < 100000; i++) {
		deep += "<div>";
	}
	EXPECT_EQ(context->LoadDocumentFromMemory(deep), nullptr);
	// The expected column follows from the lengths. The opening tags before the first div take 11
	// characters and each div takes 5, so the 510 accepted ones end at column 11 + 2550 = 2561 and
	// the refused one starts at 2562.
	EXPECT_EQ(Count(Rml::Log::LT_ERROR), 1);
	// The body is level 2 below the context's root; the 511th div would be level 513.
	EXPECT_NE(LastMessage().find(":1:" + std::to_string(11 + 510 * 5 + 1) + ": elements are nested deeper than 512"),
	          std::string::npos)
	    << LastMessage();
	// Up to the cap, it loads.
	std::string capped = "<rml><body>";
	for (int i = 0; i < 510; i++) {
		capped += "<div>";
	}
	// The 510th div is at level 512, so this letter inside it is at level 513: text nodes count
	// towards the depth just as elements do.
	capped += "x";
	for (int i = 0; i < 510; i++) {
		capped += "</div>";
	}
	capped += "</body></rml>";
	EXPECT_EQ(context->LoadDocumentFromMemory(capped), nullptr) << "the text is the 513th level";
	const size_t text = capped.find('x');
	// Takes out nothing but the letter, so the two loads differ by that one text node and the cap
	// is shown to be exact.
	capped.erase(text, 1);
	Rml::ElementDocument *deepest = context->LoadDocumentFromMemory(capped);
	ASSERT_NE(deepest, nullptr) << LastMessage();
	deepest->Close();

	system.messages.clear();
	// Markup of exactly the greatest size, in which no '<' starts a tag. One error is expected in
	// all, so reading must stop at the first fault and not report it for every character.
	EXPECT_EQ(context->LoadDocumentFromMemory(std::string(Rml::MarkupReader::maxMarkupBytes, '<')), nullptr);
	EXPECT_EQ(Count(Rml::Log::LT_ERROR), 1);
	// One byte over the limit. The message has to be about the size; blank markup that was
	// actually read would be reported as having no root.
	EXPECT_EQ(context->LoadDocumentFromMemory(std::string(Rml::MarkupReader::maxMarkupBytes + 1, ' ')), nullptr);
	EXPECT_NE(LastMessage().find("more than the 16777216"), std::string::npos) << LastMessage();

	// The element budget: text nodes count, and a document past it loads nothing.
	std::string budget = "<rml><body>x";
	// The loop starts at 1 because the text "x" already uses one place. Text and paragraphs
	// together make exactly maxElements, and the body is not counted.
	for (size_t i = 1; i < Rml::MarkupReader::maxElements; i++) {
		budget += "<p/>";
	}
	// Taken before the full document loads, so the last check holds only if that document is gone
	// and the refused one left nothing behind.
	const int documents = context->GetNumDocuments();
	Rml::ElementDocument *full = context->LoadDocumentFromMemory(budget + "</body></rml>", "ui/full.rml");
	ASSERT_NE(full, nullptr) << LastMessage();
	full->Close();
	// Lets the closed document go before the next large one is read.
	context->Update();
	system.messages.clear();
	// The same markup with one more paragraph, which makes maxElements + 1.
	EXPECT_EQ(context->LoadDocumentFromMemory(budget + "<p/></body></rml>", "ui/over.rml"), nullptr);
	EXPECT_EQ(Count(Rml::Log::LT_ERROR), 1);
	EXPECT_NE(LastMessage().find("ui/over.rml:1:"), std::string::npos) << LastMessage();
	EXPECT_NE(LastMessage().find("Document exceeds its element budget"), std::string::npos) << LastMessage();
	EXPECT_EQ(context->GetNumDocuments(), documents);

	// 1 << 20 is 1048576 characters in a single value, well below the 16777216 bytes allowed for
	// the markup. It must come back whole, without being cut.
	const std::string big(1 << 20, 'v');
	Rml::ElementDocument *wide =
	    context->LoadDocumentFromMemory("<rml><body><p id=\"p\" data=\"" + big + "\"/></body></rml>");
	ASSERT_NE(wide, nullptr);
	EXPECT_EQ(wide->GetElementById("p")->GetAttribute<std::string>("data", ""), big);
	wide->Close();

	std::string many = "<rml><body><p id=\"p\"";
	for (int i = 0; i < 100000; i++) {
		many += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
	}
	many += "/></body></rml>";
	Rml::ElementDocument *crowded = context->LoadDocumentFromMemory(many);
	ASSERT_NE(crowded, nullptr);
	Rml::Element *p = crowded->GetElementById("p");
	// The 100000 numbered attributes and the id.
	EXPECT_EQ(p->GetAttributes().size(), 100001u);
	EXPECT_EQ(p->GetAttribute<int>("a99999", 0), 99999);
	const std::vector<std::string> order = p->GetAttributeNamesInOrder();
	// Place 0 belongs to id, which is written first. In alphabetical order id would come last, so
	// this check and the next one show that the written order holds for a large list too.
	EXPECT_EQ(order[1], "a0");
	EXPECT_EQ(order.back(), "a99999");
}

} // namespace VELMOR_FILE_SCOPE
