// Loading documents into a view, closing them, and staging, publishing and aborting document edits,
// on a host that supplies only what every host must.

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::DocumentEdit;
using velmor::ui::DocumentEditLimits;
using velmor::ui::DocumentEditReceipt;
using velmor::ui::DocumentOperation;
using velmor::ui::ReplaceDocumentValue;
using velmor::ui::Runtime;
using velmor::ui::RuntimeDocumentOptions;
using velmor::ui::RuntimeTestAccess;

// Reads the page as raw bytes, without newline translation. A page that cannot be opened comes
// back as an empty string, so a missing file shows up as a failed load in the caller and not here.
std::string Demo(const std::string &name) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/" + name, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// Keeps the leases in the order they come back, repeats included, so a case can tell one release
// of a lease from two.
class ScenesHost : public RecordingRetainedHost {
public:
	void ReleaseModelScene(uint64_t lease) override { released.push_back(lease); }
	std::vector<uint64_t> released;
};

// Stands in front of the core's "body" instancer: refuses to make a document, or logs a warning
// first, while the test says so.
class BodyInstancer : public Rml::ElementInstancer {
public:
	Rml::ElementPtr InstanceElement(Rml::Element *parent, const Rml::String &tag,
	                                const Rml::XMLAttributes &attributes) override {
		// Returning before the wrapped instancer is reached means the document has no body element
		// to build on, although its text is valid.
		if (refuse) {
			return nullptr;
		}
		if (warn) {
			Rml::Log::Message(Rml::Log::LT_WARNING, "staged body warning");
		}
		Rml::ElementPtr made = original->InstanceElement(parent, tag, attributes);
		return Rml::ElementPtr(made.release());
	}
	// The elements were made by the wrapped instancer, so their release is passed on to it too.
	void ReleaseElement(Rml::Element *element) override { original->ReleaseElement(element); }

	// Borrowed, and to be set before this object is registered: making an element and releasing
	// one both go through it without a null check.
	Rml::ElementInstancer *original = nullptr;
	bool refuse = false;
	bool warn = false;
};

// Starts each case with the menu page shown in the view, loaded on its own into "live" and open in
// an edit session. Cases about edits move to the two boxes on their first Edit().
struct Fixture {
	Fixture() {
		std::vector<Diagnostic> diagnostics;
		// Expectations here and in the helpers below are the non-fatal kind: the fatal ones return
		// without a value, which a constructor or a function with a result does not allow.
		EXPECT_TRUE(view.LoadDocument(Demo("menu_page.rui"), "guis/demo/menu_page.rui", diagnostics));
		EXPECT_TRUE(live.Load(Demo("menu_page.rui"), diagnostics));
		EXPECT_TRUE(edit->Open(Demo("menu_page.rui"), DocumentEditLimits(), diagnostics));
		options.path = "guis/demo/two_boxes.rui";
		options.viewport.width = 1280.0f;
		options.viewport.height = 720.0f;
	}
	// Looked up anew on each call, because publishing a changed edit puts another Impl in place. A
	// reference held across a publication would still mean the old one.
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	// The edits are made to the two boxes, which need nothing of the host: the view shows them and a
	// new session edits them.
	void ShowTwoBoxes() {
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(view.LoadDocument(Demo("two_boxes.rui"), "guis/demo/two_boxes.rui", diagnostics));
		// Replacing the session also cuts off any edit prepared by the one before: its owner is
		// gone, so it can no longer be staged.
		edit = std::make_unique<DocumentEdit>();
		EXPECT_TRUE(edit->Open(Demo("two_boxes.rui"), DocumentEditLimits(), diagnostics));
		twoBoxes = true;
	}
	// The two boxes on a taller canvas, or with no change at all.
	std::unique_ptr<DocumentEdit::Prepared> Edit(bool change = true) {
		// Done once per fixture, so that several edits of one case belong to the same session.
		// Showing the boxes again would replace the session and make the earlier edits stale.
		if (!twoBoxes) {
			ShowTwoBoxes();
		}
		std::vector<Diagnostic> diagnostics;
		std::vector<DocumentOperation> operations;
		if (change) {
			operations.push_back(ReplaceDocumentValue{"", "/canvas/height", "600"});
		}
		// An empty list of operations still gives a prepared edit, one whose receipt says that
		// nothing changed.
		return edit->PrepareEdit(edit->Identity(), operations, diagnostics);
	}
	std::optional<Runtime::PreparedDocument> Prepare(const DocumentEdit::Prepared &prepared) {
		std::vector<Diagnostic> diagnostics;
		// The identity is taken at the moment of the call, so the preparation is tied to what the
		// view shows now. The diagnostics are dropped; callers look only at whether something was
		// staged.
		return view.PrepareDocument(view.CanvasIdentity(), prepared, options, diagnostics);
	}

	// Declared before the view, which is built on it and is destroyed first, so the host is still
	// there while the view shuts down.
	ScenesHost host;
	Runtime view{host};
	Document live;
	std::unique_ptr<DocumentEdit> edit = std::make_unique<DocumentEdit>();
	RuntimeDocumentOptions options;
	bool twoBoxes = false;
};

// The name becomes both the test's name and its description, and "run" gets a fixture that no
// other case has touched. A fatal assertion inside "run" ends that case only.
struct DocumentCase {
	const char *name;
	std::function<void(Fixture &)> run;
};

const DocumentCase CASES[] = {
    {"loading the same document twice replaces the first",
     [](Fixture &f) {
	     // Kept for its address alone; the reload replaces the document it points to.
	     const Rml::ElementDocument *first = f.Impl().root;
	     std::vector<Diagnostic> diagnostics;
	     ASSERT_TRUE(f.view.LoadDocument(Demo("menu_page.rui"), "guis/demo/menu_page.rui", diagnostics));
	     EXPECT_NE(f.Impl().root, first);
	     // Parents first, the last child of each before its siblings: "Help", the quit confirmation's
	     // two buttons, the settings list's forty rows, the volume's five, then the rest of the page.
	     std::vector<std::string> expected{"button.help", "quit.no", "quit.yes"};
	     for (int row = 40; row >= 1; row--) {
		     expected.push_back("settings.row." + std::to_string(row));
	     }
	     for (const char *id : {"skin.bad", "volume.apply", "volume.mute", "volume.quieter", "volume.louder", "credits.scrollbar", "credits.next", "button.inert", "button.more", "button.quit", "button.credits",
	                            "button.settings", "button.resume"}) {
		     expected.push_back(id);
	     }
	     EXPECT_EQ(f.Impl().loadLists.controlIds, expected);
	     EXPECT_EQ(f.Impl().documentPath, "guis/demo/menu_page.rui");
	     EXPECT_EQ(f.Impl().document->Model().id, "velmor.demo.menu-page");
     }},
    {"a tree that cannot be built leaves the shown document, with no diagnostic",
     [](Fixture &f) {
	     static BodyInstancer body;
	     // Fetched before the wrapper is registered: afterwards the lookup would find the wrapper
	     // itself, which would then call itself without end.
	     body.original = Rml::Factory::GetElementInstancer("body");
	     body.refuse = true;
	     // The factory is shared by the whole process, so the core's instancer has to be put back
	     // below. No fatal assertion stands in between, since leaving early would keep the
	     // refusing wrapper registered for later cases.
	     Rml::Factory::RegisterElementInstancer("body", &body);
	     const Rml::ElementDocument *shown = f.Impl().root;
	     // Begins with one entry to show that the failed load empties the list, instead of merely
	     // adding nothing to it.
	     std::vector<Diagnostic> diagnostics = {Diagnostic()};
	     EXPECT_FALSE(f.view.LoadDocument(Demo("two_boxes.rui"), "guis/demo/two_boxes.rui", diagnostics));
	     Rml::Factory::RegisterElementInstancer("body", body.original);
	     EXPECT_TRUE(diagnostics.empty());
	     EXPECT_EQ(f.Impl().root, shown);
	     EXPECT_EQ(f.Impl().document->Model().id, "velmor.demo.menu-page");
	     // The menu page's controls as listed in the first case: 3 + 40 rows + 13 = 56. The two
	     // boxes' own list has not replaced them.
	     EXPECT_EQ(f.Impl().loadLists.controlIds.size(), 56u);
     }},
    {"a document that never loaded is refused without a diagnostic",
     [](Fixture &f) {
	     std::vector<Diagnostic> diagnostics = {Diagnostic()};
	     EXPECT_FALSE(f.view.LoadDocument(Document(), "guis/demo/x.rui", diagnostics));
	     EXPECT_TRUE(diagnostics.empty());
	     EXPECT_EQ(f.Impl().document->Model().id, "velmor.demo.menu-page");
	     // A loaded one is shown as a copy sharing its model.
	     ASSERT_TRUE(f.view.LoadDocument(f.live, "guis/demo/menu_page.rui", diagnostics));
	     // Addresses are compared, not contents: the view's copy and the caller's document point
	     // to one model object.
	     EXPECT_EQ(&f.Impl().document->Model(), &f.live.Model());
     }},
    {"closing releases each held model-scene lease once",
     [](Fixture &f) {
	     f.Impl().modelScenes.push_back({"scene", nullptr, nullptr, 7});
	     // A lease of 0 means that the scene holds none, so closing must pass over it: the host
	     // hears of 7 and nothing else.
	     f.Impl().modelScenes.push_back({"idle", nullptr, nullptr, 0});
	     f.view.CloseDocument();
	     EXPECT_EQ(f.host.released, std::vector<uint64_t>{7});
	     EXPECT_FALSE(f.view.IsLoaded());
	     EXPECT_TRUE(f.Impl().modelScenes.empty());
	     // The first close emptied the list, so closing again finds no lease to give back.
	     f.view.CloseDocument();
	     EXPECT_EQ(f.host.released.size(), 1u);
     }},
    {"an accepted mutation after preparing refuses the publication",
     [](Fixture &f) {
	     auto prepared = f.Edit();
	     ASSERT_NE(prepared, nullptr);
	     auto staged = f.Prepare(*prepared);
	     ASSERT_TRUE(staged.has_value());
	     EXPECT_TRUE(f.view.CanPublishDocument(*f.edit, *prepared, *staged));
	     // A layout counts as a mutation of the view. The staged document was built against the
	     // view before it, so the same call that allowed the publication a moment ago now refuses
	     // it.
	     EXPECT_TRUE(f.view.Layout(f.options.viewport, 1.0));
	     EXPECT_FALSE(f.view.CanPublishDocument(*f.edit, *prepared, *staged));
     }},
    {"a second preparation waits until the holder drops the first",
     [](Fixture &f) {
	     auto prepared = f.Edit();
	     auto staged = f.Prepare(*prepared);
	     ASSERT_TRUE(staged.has_value());
	     // Only one preparation may be held at a time, even when the second is made from the same
	     // edit.
	     EXPECT_FALSE(f.Prepare(*prepared).has_value());
	     EXPECT_TRUE(f.view.AbortPreparedDocument());
	     // Aborting frees the staged tree and clears the pending mark, but the holder's object
	     // lives on. It keeps the place taken until it is destroyed, as the reset below shows.
	     EXPECT_EQ(staged->data->staging, nullptr);
	     EXPECT_FALSE(staged->data->pending);
	     EXPECT_FALSE(f.Prepare(*prepared).has_value()) << "aborting is not enough";
	     staged.reset();
	     EXPECT_TRUE(f.Prepare(*prepared).has_value());
     }},
    {"a refused publication stays refused",
     [](Fixture &f) {
	     auto prepared = f.Edit();
	     auto staged = f.Prepare(*prepared);
	     ASSERT_TRUE(staged.has_value());
	     DocumentEditReceipt receipt;
	     // Another session's edit is not the one staged.
	     DocumentEdit second;
	     std::vector<Diagnostic> diagnostics;
	     ASSERT_TRUE(second.Open(Demo("two_boxes.rui"), DocumentEditLimits(), diagnostics));
	     // The same text and the same operation as the staged edit, so the two differ in nothing
	     // but the session that owns them.
	     auto other = second.PrepareEdit(second.Identity(), {ReplaceDocumentValue{"", "/canvas/height", "600"}},
	                                     diagnostics);
	     ASSERT_NE(other, nullptr);
	     const uint64_t generation = f.view.CanvasIdentity().generation;
	     EXPECT_FALSE(f.view.PublishDocument(*f.edit, *other, *staged, receipt));
	     // Even the refusal moves the generation on. That is why the right edit, tried next, is
	     // refused as well: the staged document no longer matches the view.
	     EXPECT_GT(f.view.CanvasIdentity().generation, generation);
	     EXPECT_FALSE(f.view.PublishDocument(*f.edit, *prepared, *staged, receipt));
	     EXPECT_EQ(f.Impl().document->Model().canvasHeight, 480.0);
     }},
    {"publishing swaps the staged view in whole",
     [](Fixture &f) {
	     auto prepared = f.Edit();
	     auto staged = f.Prepare(*prepared);
	     ASSERT_TRUE(staged.has_value());
	     // Used for comparison only; after a changed publication it no longer stands for the
	     // view's state.
	     Runtime::Impl *before = &f.Impl();
	     DocumentEditReceipt receipt;
	     ASSERT_TRUE(f.view.PublishDocument(*f.edit, *prepared, *staged, receipt));
	     EXPECT_TRUE(receipt.changed);
	     EXPECT_NE(&f.Impl(), before);
	     EXPECT_EQ(f.Impl().document->Model().canvasHeight, 600.0);
	     // The runtime and its new Impl must agree on one canvas, so neither may keep the one from
	     // before the swap.
	     EXPECT_EQ(f.Impl().canvas.get(), &RuntimeTestAccess::Canvas(f.view));
	     EXPECT_TRUE(f.view.IsLoaded());
	     // One publication advances both sides: the editor's current document and the view's have
	     // the same height and the same source text.
	     EXPECT_EQ(f.edit->Current()->Model().canvasHeight, 600.0);
	     EXPECT_EQ(f.edit->Current()->Source(), f.Impl().document->Source());
	     EXPECT_FALSE(staged->data->pending);
	     staged.reset();
	     std::vector<Diagnostic> diagnostics;
	     // With the holder gone, an ordinary load works on the swapped-in view as it did on the
	     // first.
	     EXPECT_TRUE(f.view.LoadDocument(Demo("menu_page.rui"), "guis/demo/menu_page.rui", diagnostics));
     }},
    {"an unchanged edit stages nothing and publishing leaves the view as it was",
     [](Fixture &f) {
	     auto prepared = f.Edit(false);
	     ASSERT_NE(prepared, nullptr);
	     EXPECT_FALSE(prepared->Receipt().changed);
	     auto staged = f.Prepare(*prepared);
	     ASSERT_TRUE(staged.has_value());
	     // With nothing to change no second tree is built, yet the preparation counts as a success
	     // and can be published.
	     EXPECT_EQ(staged->data->staging, nullptr);
	     Runtime::Impl *before = &f.Impl();
	     const Document *document = f.Impl().document.get();
	     const uint64_t generation = f.view.CanvasIdentity().generation;
	     DocumentEditReceipt receipt;
	     // Set to the opposite of the expected answer, so the check below proves that the
	     // publication wrote the receipt.
	     receipt.changed = true;
	     ASSERT_TRUE(f.view.PublishDocument(*f.edit, *prepared, *staged, receipt));
	     EXPECT_FALSE(receipt.changed);
	     EXPECT_EQ(&f.Impl(), before);
	     EXPECT_EQ(f.Impl().document.get(), document);
	     // Impl and document stay the same objects, but the generation still moves, so identities
	     // taken before the publication are out of date.
	     EXPECT_GT(f.view.CanvasIdentity().generation, generation);
     }},
    {"invalid options prepare nothing",
     [](Fixture &f) {
	     auto prepared = f.Edit();
	     const RuntimeDocumentOptions valid = f.options;
	     const std::function<void(RuntimeDocumentOptions &)> spoil[] = {
	         [](RuntimeDocumentOptions &o) { o.viewport.width = 0; },
	         [](RuntimeDocumentOptions &o) { o.time = -1.0; },
	         [](RuntimeDocumentOptions &o) { o.viewport.density = std::numeric_limits<float>::quiet_NaN(); },
	         [](RuntimeDocumentOptions &o) { o.viewport.fitScale = std::numeric_limits<float>::quiet_NaN(); },
	         [](RuntimeDocumentOptions &o) { o.viewport.safeRight = -1.0f; },
	     };
	     for (const auto &change : spoil) {
		     // Every round starts from the valid options again, so exactly one field is wrong at a
		     // time.
		     f.options = valid;
		     change(f.options);
		     EXPECT_FALSE(f.Prepare(*prepared).has_value());
	     }
	     f.options = valid;
	     // The same edit is accepted with valid options: the refusals came from the options, and
	     // none of them left the one place for a preparation taken.
	     EXPECT_TRUE(f.Prepare(*prepared).has_value());
     }},
    {"a staged load that makes the core warn is refused",
     [](Fixture &f) {
	     static BodyInstancer body;
	     body.original = Rml::Factory::GetElementInstancer("body");
	     body.warn = true;
	     Rml::Factory::RegisterElementInstancer("body", &body);
	     // This first call also loads the two boxes into the live view while the warning is on,
	     // and that load passes; only the staged one is strict.
	     auto prepared = f.Edit();
	     const bool staged = f.Prepare(*prepared).has_value();
	     body.warn = false;
	     EXPECT_FALSE(staged);
	     // The live view, not strict, takes the same warning.
	     body.warn = true;
	     std::vector<Diagnostic> diagnostics;
	     EXPECT_TRUE(f.view.LoadDocument(Demo("two_boxes.rui"), "guis/demo/two_boxes.rui", diagnostics));
	     Rml::Factory::RegisterElementInstancer("body", body.original);
     }},
    {"the editor's own checks: a gone editor or a stale edit cannot prepare",
     [](Fixture &f) {
	     auto prepared = f.Edit();
	     ASSERT_NE(prepared, nullptr);
	     // The prepared edit outlives its editor and must notice that by itself, without reaching
	     // into the destroyed session.
	     f.edit.reset();
	     EXPECT_FALSE(prepared->OwnerCurrent());
	     EXPECT_FALSE(f.Prepare(*prepared).has_value());
	     f.ShowTwoBoxes();
	     std::vector<Diagnostic> diagnostics;
	     auto first = f.Edit();
	     ASSERT_NE(first, nullptr);
	     DocumentEditReceipt receipt;
	     // Published to the editor alone, not to the view, just to give the session a step that
	     // can be undone.
	     ASSERT_TRUE(f.edit->Publish(*first, receipt));
	     first.reset();
	     // An undo prepared, then overtaken by one made in place.
	     auto undo = f.edit->PrepareUndo(f.edit->Identity(), false, diagnostics);
	     ASSERT_NE(undo, nullptr);
	     EXPECT_TRUE(undo->OwnerCurrent());
	     // Undoing in place moves the session on, so the undo prepared from the earlier position
	     // is stale although its editor still exists.
	     ASSERT_TRUE(f.edit->Undo(f.edit->Identity(), receipt, diagnostics));
	     EXPECT_FALSE(undo->OwnerCurrent());
	     EXPECT_FALSE(f.Prepare(*undo).has_value());
	     undo.reset();
	     // The replacement is given as source text, and a lone brace is not a complete value: the
	     // editor returns null and says why.
	     EXPECT_EQ(f.edit->PrepareEdit(f.edit->Identity(), {ReplaceDocumentValue{"", "/canvas/height", "{"}},
	                                   diagnostics),
	               nullptr);
	     EXPECT_FALSE(diagnostics.empty());
     }},
};

class RuntimeDocumentTest : public testing::TestWithParam<DocumentCase> {};

TEST_P(RuntimeDocumentTest, Behaves) {
	Fixture fixture;
	GetParam().run(fixture);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeDocumentTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<DocumentCase> &info) {
	                         std::string name;
	                         for (const char *c = info.param.name; *c != '\0'; c++) {
		                         // Test names may hold only letters, digits and underscores:
		                         // "model-scene lease" becomes "model_scene_lease". Two cases must
		                         // therefore differ in more than punctuation. The cast keeps
		                         // negative characters out of isalnum, which does not accept them.
		                         name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
	                         }
	                         return name;
                         });

TEST(RuntimeMarkup, MarkupIsShownAndARefusedTextLeavesThePage) {
	RecordingRetainedHost host;
	Runtime view(host);
	ASSERT_TRUE(view.LoadMarkup(Demo("markup_page.rml"), "guis/demo/markup_page.rml"));
	EXPECT_TRUE(view.IsLoaded());
	Rml::ElementDocument *shown = RuntimeTestAccess::Impl(view).root;
	ASSERT_NE(shown, nullptr);
	EXPECT_NE(shown->GetElementById("second"), nullptr);
	// The div is left open when the body closes, so the parser refuses the text. The page shown
	// before must stay, as the very same document object.
	EXPECT_FALSE(view.LoadMarkup("<rml><body><div></body>", "guis/demo/broken.rml"));
	EXPECT_EQ(RuntimeTestAccess::Impl(view).root, shown);
	view.CloseDocument();
	EXPECT_FALSE(view.IsLoaded());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
