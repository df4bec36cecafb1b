// The element tree: ownership moves, refused appends, the depth cap, lookups by id and documents
// that close.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlCountingInstancer.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/Factory.h"

namespace VELMOR_FILE_SCOPE {

// A started core with one context and its counted elements, stopped again after each test.
class RmlTreeTest : public ::testing::Test {
protected:
	// The core is stopped first so that a test starts from nothing, whatever ran before it. A
	// failed ASSERT here makes gtest skip the test body, so the tests use context without checking
	// it.
	void SetUp() override {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		Rml::Factory::RegisterElementInstancer("tz-node", &nodes);
		context = Rml::CreateContext("tree", {1280, 720});
		ASSERT_NE(context, nullptr);
	}
	// Runs while the fixture's members still live, so the elements left in the context can go back
	// to nodes before nodes itself is destroyed.
	void TearDown() override { Rml::Shutdown(); }

	// The element comes back owned by the caller, with no parent and no document. With an empty id
	// the attribute is left out altogether, not set to an empty string.
	Rml::ElementPtr Node(const std::string &id = "") {
		Rml::XMLAttributes attributes;
		if (!id.empty()) {
			attributes["id"] = id;
		}
		return Rml::Factory::InstanceElement(nullptr, "tz-node", "tz-node", attributes);
	}

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::CountingInstancer<> nodes;
	Rml::Context *context = nullptr;
};

TEST_F(RmlTreeTest, AnElementCannotGoBelowItself) {
	Rml::ElementPtr top = Node("top");
	Rml::Element *middle = top->AppendChild(Node("middle"));
	Rml::Element *bottom = middle->AppendChild(Node("bottom"));
	ASSERT_TRUE(middle && bottom);

	// std::move only casts: top changes hands only if the callee takes it. The two calls after
	// this one pass the same pointer again, which works only because each refusal left it full.
	EXPECT_EQ(bottom->AppendChild(std::move(top)), nullptr);
	EXPECT_EQ(middle->InsertBefore(std::move(top), bottom), nullptr);
	EXPECT_EQ(top->AppendChild(std::move(top)), nullptr);
	// Refused appends leave the element with the caller and the tree as it was.
	ASSERT_NE(top, nullptr);
	EXPECT_EQ(top->GetParentNode(), nullptr);
	EXPECT_EQ(top->GetNumChildren(), 1);
	EXPECT_EQ(middle->GetParentNode(), top.get());
	EXPECT_EQ(bottom->GetNumChildren(), 0);
	EXPECT_EQ(nodes.released, 0);
	EXPECT_EQ(top->AppendChild(Rml::ElementPtr()), nullptr);

	// A detached subtree may be moved elsewhere, and back under its former parent.
	Rml::ElementPtr moved = top->RemoveChild(middle);
	ASSERT_EQ(moved.get(), middle);
	EXPECT_EQ(middle->GetParentNode(), nullptr);
	Rml::ElementDocument *document = context->CreateDocument();
	// Only middle is handed over, yet bottom has to learn its context too: joining a document
	// reaches the whole subtree.
	EXPECT_EQ(document->AppendChild(std::move(moved)), middle);
	EXPECT_EQ(middle->GetOwnerDocument(), document);
	EXPECT_EQ(bottom->GetContext(), context);
	EXPECT_EQ(top->GetContext(), nullptr);
}

// top holds child, which holds grandchild. Only a direct child can be removed; a deeper
// descendant, an unrelated element, the parent itself and null each give null and change nothing.
TEST_F(RmlTreeTest, RemoveChildOfANonChildIsNull) {
	Rml::ElementPtr top = Node();
	Rml::Element *child = top->AppendChild(Node());
	Rml::Element *grandchild = child->AppendChild(Node());
	Rml::ElementPtr stranger = Node();
	EXPECT_EQ(top->RemoveChild(grandchild), nullptr);
	EXPECT_EQ(top->RemoveChild(stranger.get()), nullptr);
	EXPECT_EQ(top->RemoveChild(top.get()), nullptr);
	EXPECT_EQ(top->RemoveChild(nullptr), nullptr);
	EXPECT_EQ(grandchild->GetParentNode(), child);
	EXPECT_EQ(top->GetNumChildren(), 1);
}

TEST_F(RmlTreeTest, ChildrenKeepTheirOrderAndNonDomChildrenFollow) {
	Rml::ElementPtr top = Node();
	Rml::Element *b = top->AppendChild(Node("b"));
	Rml::Element *extra = top->AppendChild(Node("extra"), false);
	Rml::Element *a = top->InsertBefore(Node("a"), b);
	// The list so far is a, b, extra, and this makes it a, b, c, extra: three DOM children and
	// four in all, which are the two counts checked next.
	Rml::Element *c = top->InsertBefore(Node("c"), extra);  // not a DOM child: goes last among them
	EXPECT_EQ(top->GetNumChildren(), 3);
	EXPECT_EQ(top->GetNumChildren(true), 4);
	const std::vector<Rml::Element *> order{a, b, c, extra};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(top->GetChild(i), order[size_t(i)]) << i;
	}
	EXPECT_EQ(top->GetChild(4), nullptr);
	EXPECT_EQ(top->GetChild(-1), nullptr);
	Rml::ElementPtr gone = top->RemoveChild(extra);
	EXPECT_EQ(top->GetNumChildren(), 3);
	EXPECT_EQ(top->GetNumChildren(true), 3);
	gone = top->RemoveChild(a);
	EXPECT_EQ(top->GetNumChildren(), 2);
	EXPECT_EQ(top->GetChild(0), b);
}

TEST_F(RmlTreeTest, GetElementByIdFindsTheFirstInDocumentOrderOfItsOwnDocument) {
	Rml::ElementDocument *first = context->CreateDocument();
	Rml::ElementDocument *second = context->CreateDocument();
	Rml::Element *outer = first->AppendChild(Node("outer"));
	Rml::Element *deep = outer->AppendChild(Node("twin"));
	Rml::Element *later = first->AppendChild(Node("twin"));
	Rml::Element *elsewhere = second->AppendChild(Node("twin"));
	ASSERT_TRUE(deep && later && elsewhere);

	// The search begins at the document, not at the element asked: later finds deep, which stands
	// before it and outside its own subtree.
	EXPECT_EQ(later->GetElementById("twin"), deep);
	EXPECT_EQ(first->GetElementById("twin"), deep);
	EXPECT_EQ(elsewhere->GetElementById("twin"), elsewhere);
	EXPECT_EQ(elsewhere->GetElementById("outer"), nullptr);
	// SetId has to reach both the lookup and the id attribute. Once deep no longer answers to
	// twin, the next one in document order, later, does.
	deep->SetId("renamed");
	EXPECT_EQ(first->GetElementById("twin"), later);
	EXPECT_EQ(first->GetElementById("renamed"), deep);
	EXPECT_EQ(deep->GetAttribute<std::string>("id", ""), "renamed");
	EXPECT_EQ(first->GetElementById("none"), nullptr);
	EXPECT_EQ(first->GetElementById(""), nullptr);
}

TEST_F(RmlTreeTest, AClosedDocumentAnswersNoLookupsAndGoesAtTheNextUpdate) {
	Rml::ElementDocument *kept = context->CreateDocument();
	Rml::ElementDocument *document = context->CreateDocument();
	kept->AppendChild(Node("kept"));
	Rml::Element *a = document->AppendChild(Node("a"));
	a->AppendChild(Node("b"));
	document->AppendChild(Node("c"), false);
	document->Show();
	ASSERT_EQ(nodes.created, 4);
	ASSERT_EQ(context->GetNumDocuments(), 2);

	document->Close();
	document->Close();
	// a can still be asked, because its elements live on until the next Update. Even a lookup for
	// its own id gives null in between.
	EXPECT_EQ(a->GetElementById("b"), nullptr);
	EXPECT_EQ(a->GetElementById("a"), nullptr);
	EXPECT_FALSE(document->IsVisible());
	EXPECT_EQ(context->GetNumDocuments(), 1);
	EXPECT_EQ(context->GetDocument(0), kept);
	EXPECT_EQ(nodes.released, 0);

	context->Update();
	// a, b and the non-DOM c go, kept stays. The second update, with its flag set, finds nothing
	// left to release.
	EXPECT_EQ(nodes.released, 3);
	context->Update(true);
	EXPECT_EQ(nodes.released, 3);
	EXPECT_EQ(kept->GetElementById("kept")->GetTagName(), "tz-node");
}

// An element that counts its updates and renders, and can be told to stop rendering.
class WatchedElement : public Rml::Element {
public:
	using Rml::Element::Element;
	bool IsRenderSuppressed() const override { return suppressed; }
	void OnUpdate() override { updates++; }
	void OnRender() override { renders++; }
	bool suppressed = false;
	int updates = 0;
	int renders = 0;
};

TEST_F(RmlTreeTest, UpdateReachesEveryElementAndRenderSkipsSuppressedSubtrees) {
	rmlTest::CountingInstancer<WatchedElement> watched;
	Rml::Factory::RegisterElementInstancer("watched", &watched);
	auto make = [] { return Rml::Factory::InstanceElement(nullptr, "watched", "watched", {}); };
	Rml::ElementDocument *shown = context->CreateDocument();
	Rml::ElementDocument *hidden = context->CreateDocument();
	auto *parent = static_cast<WatchedElement *>(shown->AppendChild(make()));
	auto *child = static_cast<WatchedElement *>(parent->AppendChild(make()));
	auto *sibling = static_cast<WatchedElement *>(shown->AppendChild(make()));
	auto *unseen = static_cast<WatchedElement *>(hidden->AppendChild(make()));
	shown->Show();

	context->Update();
	// unseen counts as well: its document was never shown, but an update reaches it all the same.
	for (WatchedElement *e : {parent, child, sibling, unseen}) {
		EXPECT_EQ(e->updates, 1);
	}
	parent->suppressed = true;
	context->Render();
	// Suppressing parent takes child with it although child is not suppressed. sibling is outside
	// that subtree and draws; unseen stays undrawn because its document is not shown.
	EXPECT_EQ(parent->renders, 0);
	EXPECT_EQ(child->renders, 0);
	EXPECT_EQ(sibling->renders, 1);
	EXPECT_EQ(unseen->renders, 0);
	// The elements go back to their instancer before it goes.
	Rml::Shutdown();
	EXPECT_EQ(watched.released, 4);
}

// An element that asks its context to render again from inside its own drawing.
class ReenteringElement : public Rml::Element {
public:
	using Rml::Element::Element;
	void OnRender() override {
		inner = GetContext()->Render();
		renders++;
	}
	// Starts true so that a refusal shows: if OnRender never ran, the test would find true, not
	// false.
	bool inner = true;
	int renders = 0;
};

TEST_F(RmlTreeTest, AContextAskedToRenderWhileItRendersRefusesWithAWarning) {
	rmlTest::CountingInstancer<ReenteringElement> reentering;
	Rml::Factory::RegisterElementInstancer("reentering", &reentering);
	Rml::ElementDocument *document = context->CreateDocument();
	auto *element = static_cast<ReenteringElement *>(
	    document->AppendChild(Rml::Factory::InstanceElement(nullptr, "reentering", "reentering", {})));
	document->Show();
	context->Update();
	const int warnings = backEnds.system.Count(Rml::Log::LT_WARNING);
	EXPECT_TRUE(context->Render());
	EXPECT_FALSE(element->inner);
	EXPECT_EQ(element->renders, 1);
	EXPECT_EQ(backEnds.system.Count(Rml::Log::LT_WARNING), warnings + 1);
	// The refusal lasts only while the render does.
	EXPECT_TRUE(context->Render());
	EXPECT_EQ(element->renders, 2);
	// reentering is a local and is gone before TearDown, so its element has to be released here.
	Rml::Shutdown();
}

// An element that closes its document when it goes.
class ClosingElement : public Rml::Element {
public:
	using Rml::Element::Element;
	// Calls back into a document that may already be closed or on its way out. An element in no
	// document gets null and does nothing.
	~ClosingElement() override {
		if (Rml::ElementDocument *document = GetOwnerDocument()) {
			document->Close();
		}
	}
};

// Four elements go by three routes: one with a closed document at Update, one with a document
// destroyed by its owner, and two with documents still open at Shutdown.
TEST_F(RmlTreeTest, AnElementThatClosesItsDocumentAsItGoesDoesNoHarm) {
	rmlTest::CountingInstancer<ClosingElement> closing;
	Rml::Factory::RegisterElementInstancer("closing", &closing);
	auto make = [] { return Rml::Factory::InstanceElement(nullptr, "closing", "closing", {}); };
	Rml::ElementDocument *closed = context->CreateDocument();
	closed->AppendChild(make());
	closed->Close();
	context->Update();
	Rml::ElementDocument *detached = context->CreateDocument();
	detached->AppendChild(make());
	// Documents are children of the context's root element, so taking one out hands over its
	// ownership, and reset destroys it outside any update.
	Rml::ElementPtr owned = context->GetRootElement()->RemoveChild(detached);
	owned.reset();
	context->CreateDocument()->AppendChild(make());
	context->CreateDocument()->AppendChild(make());
	Rml::Shutdown();
	EXPECT_EQ(closing.released, 4);
}

TEST_F(RmlTreeTest, TheTreeIsAtMost512Deep) {
	Rml::ElementPtr top = Node();
	Rml::Element *last = top.get();
	// top is level 1, so the loop starts at 2 and leaves last exactly at the cap.
	for (int level = 2; level <= Rml::Element::maxTreeDepth; level++) {
		last = last->AppendChild(Node());
		ASSERT_NE(last, nullptr) << level;
	}
	const int warnings = backEnds.system.Count(Rml::Log::LT_WARNING);
	Rml::ElementPtr tooDeep = Node();
	EXPECT_EQ(last->AppendChild(std::move(tooDeep)), nullptr);
	EXPECT_NE(tooDeep, nullptr);
	EXPECT_FALSE(last->HasChildNodes());
	EXPECT_EQ(backEnds.system.Count(Rml::Log::LT_WARNING), warnings + 1);

	// A subtree whose own height would carry the tree past the cap is refused as a whole.
	Rml::ElementPtr other = Node();
	Rml::Element *otherLast = other.get();
	for (int level = 2; level <= 300; level++) {
		otherLast = otherLast->AppendChild(Node());
	}
	Rml::Element *middle = top->GetChild(0);
	// top's child is level 2 and the loop takes 248 steps, so middle is at level 250. Adding the
	// 300 levels of other would reach 550, past 512.
	for (int level = 2; level < 250; level++) {
		middle = middle->GetChild(0);
	}
	EXPECT_EQ(middle->AppendChild(std::move(other)), nullptr);
	EXPECT_NE(other, nullptr);
	// And one that fits goes in.
	Rml::Element *shallow = top->GetChild(0);
	EXPECT_NE(shallow->InsertBefore(std::move(other), nullptr), nullptr);

	// Destroying the deepest tree possible needs no more stack than the cap allows.
	const int before = nodes.released;
	top.reset();
	EXPECT_EQ(nodes.released - before, Rml::Element::maxTreeDepth + 300);
}

TEST_F(RmlTreeTest, TwoHundredThousandSiblingsAreBuiltSearchedAndDestroyed) {
	constexpr int count = 200000;
	Rml::ElementDocument *document = context->CreateDocument();
	for (int i = 0; i < count; i++) {
		// Only the last one has an id, so the lookup has to pass the other 199999. ASSERT stops at
		// the first failed append instead of reporting each.
		ASSERT_NE(document->AppendChild(Node(i == count - 1 ? "last" : "")), nullptr);
	}
	ASSERT_EQ(document->GetNumChildren(), count);
	Rml::Element *last = document->GetElementById("last");
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(last, document->GetChild(count - 1));
	EXPECT_EQ(last->GetOwnerDocument(), document);
	context->Update();
	document->Close();
	context->Update();
	EXPECT_EQ(nodes.released, count);
}

} // namespace VELMOR_FILE_SCOPE
