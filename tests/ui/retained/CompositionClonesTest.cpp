// The extra composition underlines of a field: cloned from the authored one into the viewport,
// repaired when the authored tree changes shape, and mirrored except for their placement. The
// "wide" field's underline holds a vector squiggle.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/NumberFieldDocument.h"
#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::NumberControlView;
using velmor::ui::VectorElement;

struct Clones : NumberFieldDocument {
	Clones() {
		viewport = Element("wide.viewport");
		authored = Element("wide.composition");
	}
	bool Ensure(uint64_t count, bool &changed) { return State().EnsureCompositions(Entry("wide"), count, changed); }
	Rml::Element *Clone(size_t i) { return NumberControlView::Impl::Live(Entry("wide").clones.at(i)); }
	std::vector<Rml::Element *> Children() {
		std::vector<Rml::Element *> children;
		for (int i = 0; i < viewport->GetNumChildren(); i++) {
			children.push_back(viewport->GetChild(i));
		}
		return children;
	}
	std::string Local(Rml::Element *element, const std::string &name) {
		const Rml::Property *property = element->GetLocalProperty(name);
		return property != nullptr ? property->ToString() : std::string();
	}

	Rml::Element *viewport = nullptr;
	Rml::Element *authored = nullptr;
};

TEST(CompositionClones, ClonesFollowTheAuthoredUnderlineInOrder) {
	struct Case {
		uint64_t count;
		bool ok;
		size_t clones;
	} cases[] = {{0, true, 0}, {1, true, 0}, {3, true, 2}, {33, false, 0}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.count);
		Clones f;
		ASSERT_TRUE(f.loaded);
		const std::vector<Rml::Element *> before = f.Children();
		bool changed = false;
		EXPECT_EQ(f.Ensure(c.count, changed), c.ok);
		EXPECT_EQ(changed, c.clones != 0);
		ASSERT_EQ(f.Entry("wide").clones.size(), c.clones);
		std::vector<Rml::Element *> expected = before;
		for (size_t i = 0; i < c.clones; i++) {
			// Right after the authored underline, the last one, in order.
			expected.insert(expected.begin() + 4 + i, f.Clone(i));
			EXPECT_EQ(f.Clone(i)->GetId(), "") << "a clone answers no id lookup";
			EXPECT_TRUE(NumberControlView::Impl::SameArtworkShape(*f.Clone(i), *f.authored));
		}
		EXPECT_EQ(f.Children(), expected);
		EXPECT_EQ(f.Element("wide.composition"), f.authored);
		// The same count again changes nothing.
		changed = false;
		EXPECT_EQ(f.Ensure(c.count, changed), c.ok);
		EXPECT_FALSE(changed);
		EXPECT_EQ(f.Children(), expected);
	}
	// The authored underline must be a child of the viewport even when no clone is needed.
	Clones f;
	ASSERT_TRUE(f.loaded);
	f.State().lookup = [&f](const std::string &id) {
		return f.Impl().CanonicalElement(id == "wide.composition" ? "wide.viewport" : id);
	};
	bool changed = false;
	EXPECT_FALSE(f.Ensure(0, changed));
}

// Everything but the top element's placement is mirrored on the next call.
TEST(CompositionClones, ClonesMirrorTheAuthoredLookButNotItsPlacement) {
	Clones f;
	ASSERT_TRUE(f.loaded);
	bool changed = false;
	ASSERT_TRUE(f.Ensure(3, changed));
	Rml::Element *squiggle = f.Element("wide.composition.squiggle");
	ASSERT_NE(squiggle, nullptr);
	ASSERT_NE(f.Local(f.Clone(0), "background-color"), "");
	f.authored->RemoveProperty("background-color");
	ASSERT_TRUE(f.authored->SetProperty("left", "17px"));
	ASSERT_TRUE(f.authored->SetProperty("color", "red"));
	ASSERT_TRUE(squiggle->SetProperty("left", "5px"));
	f.authored->SetAttribute("class", "composing");
	for (size_t i = 0; i < 2; i++) {
		ASSERT_TRUE(f.Clone(i)->SetProperty("left", "90px"));
	}
	changed = false;
	ASSERT_TRUE(f.Ensure(3, changed));
	EXPECT_TRUE(changed);
	for (size_t i = 0; i < 2; i++) {
		SCOPED_TRACE(i);
		Rml::Element *clone = f.Clone(i);
		EXPECT_EQ(f.Local(clone, "background-color"), "") << "what the authored one lacks is removed";
		EXPECT_EQ(f.Local(clone, "color"), f.Local(f.authored, "color"));
		EXPECT_EQ(f.Local(clone, "left"), "90px") << "the painter's placement stays";
		EXPECT_EQ(clone->GetAttribute<Rml::String>("class", ""), "composing");
		EXPECT_EQ(f.Local(clone->GetChild(0), "left"), "5px") << "below the top, placement is mirrored too";
	}
	changed = false;
	ASSERT_TRUE(f.Ensure(3, changed));
	EXPECT_FALSE(changed) << "a steady look writes nothing";
}

// A child added to the authored underline changes its shape: each clone is replaced in place, its
// cached writes forgotten. A clone someone else moved fails.
TEST(CompositionClones, ReshapedClonesAreReplacedAndMovedOnesFail) {
	Clones f;
	ASSERT_TRUE(f.loaded);
	bool changed = false;
	ASSERT_TRUE(f.Ensure(3, changed));
	std::vector<Rml::Element *> old = {f.Clone(0), f.Clone(1)};
	for (Rml::Element *clone : old) {
		f.State().Property(clone, "display", "none");
		ASSERT_EQ(f.State().applied.count(clone), 1u);
	}
	Rml::ElementPtr extra = f.authored->GetChild(0)->Clone();
	ASSERT_NE(extra, nullptr);
	extra->SetId("wide.composition.extra");
	ASSERT_NE(f.authored->AppendChild(std::move(extra)), nullptr);
	for (Rml::Element *clone : old) {
		EXPECT_FALSE(NumberControlView::Impl::SameArtworkShape(*clone, *f.authored));
	}
	changed = false;
	ASSERT_TRUE(f.Ensure(3, changed));
	EXPECT_TRUE(changed);
	const std::vector<Rml::Element *> children = f.Children();
	ASSERT_EQ(children.size(), 6u);
	for (size_t i = 0; i < 2; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(children[4 + i], f.Clone(i)) << "at the same position";
		EXPECT_NE(f.Clone(i), old[i]);
		EXPECT_EQ(f.Clone(i)->GetNumChildren(), 2);
		EXPECT_EQ(f.State().applied.count(old[i]), 0u);
	}
	// Re-parented by someone else.
	Rml::Element *page = f.Element("page");
	ASSERT_NE(page->AppendChild(f.viewport->RemoveChild(f.Clone(1))), nullptr);
	changed = false;
	EXPECT_FALSE(f.Ensure(3, changed));
}

// Each clone draws its own copy of the vector artwork: rewriting a clone's paths leaves the source.
TEST(CompositionClones, VectorArtworkIsCopiedNotShared) {
	Clones f;
	ASSERT_TRUE(f.loaded);
	bool changed = false;
	ASSERT_TRUE(f.Ensure(2, changed));
	auto *source = dynamic_cast<VectorElement *>(f.Element("wide.composition.squiggle"));
	auto *copy = dynamic_cast<VectorElement *>(f.Clone(0)->GetChild(0));
	ASSERT_NE(source, nullptr);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->GetId(), "");
	ASSERT_EQ(source->artwork.paths.size(), 1u);
	EXPECT_EQ(copy->artwork.paths.size(), 1u);
	copy->artwork.paths.clear();
	EXPECT_EQ(source->artwork.paths.size(), 1u);
}

// Mirroring reaches the deepest element of a deep authored underline.
TEST(CompositionClones, ADeepUnderlineIsMirroredToItsDeepestElement) {
	Clones f;
	ASSERT_TRUE(f.loaded);
	Rml::Element *at = f.Element("wide.composition.squiggle");
	for (int depth = 0; depth < 400; depth++) {
		Rml::ElementPtr child = at->Clone();
		while (child->GetNumChildren() > 0) {
			child->RemoveChild(child->GetChild(0));
		}
		child->SetId("");
		at = at->AppendChild(std::move(child));
		ASSERT_NE(at, nullptr);
	}
	bool changed = false;
	ASSERT_TRUE(f.Ensure(2, changed));
	ASSERT_TRUE(at->SetProperty("color", "blue"));
	changed = false;
	ASSERT_TRUE(f.Ensure(2, changed));
	EXPECT_TRUE(changed);
	Rml::Element *deepest = f.Clone(0);
	while (deepest->GetNumChildren() > 0) {
		deepest = deepest->GetChild(0);
	}
	EXPECT_EQ(f.Local(deepest, "color"), f.Local(at, "color"));
}


// A view dropped off the core's thread leaves its document, clones and all, to the owner thread,
// which removes the orphaned context later: the dropping thread must not take the clones out.
TEST(CompositionClones, AViewDroppedOffItsThreadLeavesItsClonesToTheOwnerThread) {
	RecordingRetainedHost host;
	velmor::ui::Runtime keeper(host);
	ASSERT_TRUE(keeper.Initialize());
	auto runtime = std::make_unique<velmor::ui::Runtime>(host);
	std::vector<velmor::ui::Diagnostic> diagnostics;
	ASSERT_TRUE(runtime->LoadDocument(
	    ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/retained/number_fields.rui"),
	    "guis/test/number_fields.rui", diagnostics));
	ASSERT_TRUE(runtime->Layout(velmor::ui::Viewport(), 1.0));
	velmor::ui::Runtime::Impl &impl = velmor::ui::RuntimeTestAccess::Impl(*runtime);
	bool changed = false;
	ASSERT_TRUE(impl.numberControls.State().EnsureCompositions(impl.numberControls.State().entries.at("wide"), 3,
	                                                            changed));
	Rml::Element *viewport = impl.CanonicalElement("wide.viewport");
	const int children = viewport->GetNumChildren();
	std::thread([&] { runtime.reset(); }).join();
	EXPECT_EQ(viewport->GetNumChildren(), children);
	keeper.Shutdown();
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
