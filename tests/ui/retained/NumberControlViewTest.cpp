// The number control view over the fields test page as the runtime builds it: binding each field's
// six parts, the writers' cache, lengths and rectangles, and the text each field paints for the
// widget state the interaction reports (formatted values, edits with their composition, native
// text, masking, validation messages).

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/rml/style/Property.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"
#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextInput.h"
#include "ui/retained/text/TextNumber.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ControlReadback;
using velmor::ui::DocumentModel;
using velmor::ui::Interaction;
using velmor::ui::Node;
using velmor::ui::NumberControlView;
using velmor::ui::NumberEditNotice;
using velmor::ui::NumberSpec;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::StateValue;
using velmor::ui::TextRun;
using velmor::ui::Value;
using velmor::ui::ValueType;

// Walks the tree depth first with its own stack. The last child is popped first, so among siblings
// sharing an id the later one is found. An unknown id gives null, and the callers here dereference
// the result without a check, so they must pass ids the page has.
Node *Find(Node &node, const std::string &id) {
	std::vector<Node *> stack{&node};
	while (!stack.empty()) {
		Node *at = stack.back();
		stack.pop_back();
		if (at->id == id) {
			return at;
		}
		for (Node &child : at->children) {
			stack.push_back(&child);
		}
	}
	return nullptr;
}

// A run service that lays nothing out: these tests read the text the view writes, not its glyphs.
velmor::ui::TextRunService NoRuns() {
	// The service itself is a non-empty function, which is what satisfies the view's demand for
	// one; the null it returns for each request is what leaves an entry's run null and its caret
	// and selection hidden in the paint tests.
	return [](uint64_t, std::string_view, float) -> std::shared_ptr<const TextRun> { return nullptr; };
}

// The fields page loaded and laid out by a runtime, whose own view bound it.
struct Page {
	// Declared before the runtime because the runtime is built over it, and members are destroyed
	// in reverse order, so the host outlives the view.
	RecordingRetainedHost host;
	Runtime view{host};
	std::shared_ptr<const DocumentModel> loaded;

	Page() {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		// A constructor cannot use the ASSERT macros, which return from the function, so a failed
		// load is recorded and construction carries on.
		EXPECT_TRUE(document.Load(
		    ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/test/retained/fields.rui"),
		    diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		EXPECT_TRUE(view.LoadDocument(document, "guis/test/retained/fields.rui", diagnostics));
		EXPECT_TRUE(view.Layout(velmor::ui::Viewport(), 1.0));
		// Kept apart from the view because a failed Initialize or a Reset empties the view's
		// state, and later tests still need the model to copy from.
		loaded = Numbers().State().model;
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	NumberControlView &Numbers() { return Impl().numberControls; }
	Interaction &Widgets() { return Impl().interaction; }
	Rml::ElementDocument &Root() { return *Impl().root; }
	Rml::Element *At(const std::string &id) { return Impl().CanonicalElement(id); }
	// The hidden ids are copied into the lookup, which answers null for them as if the page lacked
	// those elements. It also captures this, so the page must outlive whatever holds the lookup.
	velmor::ui::ElementLookup Lookup(std::set<std::string> hidden = {}) {
		return [this, hidden](const std::string &id) -> Rml::Element * {
			return hidden.count(id) != 0 ? nullptr : Impl().CanonicalElement(id);
		};
	}
	// Each call hands out a new copy, so a test can drop controls or set properties without
	// changing the loaded model or another case's copy.
	std::shared_ptr<DocumentModel> Model() { return std::make_shared<DocumentModel>(*loaded); }
	// Binds the view again over the page with the given functions.
	bool Bind(std::shared_ptr<const DocumentModel> model, velmor::ui::TranslateFunction translate,
	          velmor::ui::NumberMessageFormatter format = nullptr) {
		std::string error;
		// Binding through here replaces the runtime's text-run service with one that yields no
		// runs, so afterwards the fields paint text but no caret or selection.
		const bool bound = Numbers().Initialize(model, Root(), NoRuns(), std::move(translate), std::move(format),
		                                        error, Lookup());
		EXPECT_TRUE(bound) << error;
		return bound;
	}
	std::string Inner(const std::string &id) { return At(id)->GetInnerRML(); }
	// Gives "(none)" when the element has no such property, which keeps an absent property apart
	// from one whose value is the word none.
	std::string Local(const std::string &id, const char *name) {
		const Rml::Property *property = At(id)->GetLocalProperty(name);
		return property != nullptr ? property->ToString() : "(none)";
	}
	// Returns whether the pass changed anything. The default time is the same on each call, so
	// repeated passes differ only by the state a test has set.
	bool Paint(float ratio = 1.0f, double now = 2.0) { return Numbers().Paint(Widgets(), ratio, now, false); }
	Interaction::Item &Item(const std::string &id) { return Widgets().items.at(id); }
	// Gives the field an open edit of the text with the selection, and optionally a pre-edit.
	void Edit(const std::string &id, const std::string &text, uint64_t anchor, uint64_t caret,
	          const char *preedit = nullptr, bool active = true) {
		// Built as a local and moved into the item at the end, so a failing step leaves the item's
		// editor as it was. The ASSERTs return from this helper alone; the calling test goes on.
		Interaction::NumberEditor editor;
		std::string error;
		ASSERT_TRUE(editor.buffer->Reset(text, velmor::ui::TextEditPolicy(), error)) << error;
		ASSERT_TRUE(editor.buffer->SetSelection(anchor, caret, error)) << error;
		// Applied after the selection is set because the composition takes the selection's place:
		// "12.5" with 1 to 3 selected and "xy" composed presents as "1xy5".
		if (preedit != nullptr) {
			velmor::ui::TextInputEvent event;
			event.kind = velmor::ui::TextInputEvent::Preedit;
			event.text = preedit;
			ASSERT_TRUE(editor.buffer->Apply(event, error)) << error;
		}
		editor.baseline = text;
		editor.editToken = 7;
		editor.revision = 1;
		// An idle edit keeps its buffer and composition but is painted without the composition, so
		// "12.5" composed as above still shows "12.5".
		editor.idle = !active;
		Item(id).numberEditor = std::move(editor);
	}
};

// First checks what the runtime's own binding produced, then binds again with defective input.
// Initialize must either bind all fields or leave no document, entries or nodes behind.
TEST(NumberControlView, InitializeBindsEveryFieldOrLeavesTheViewEmpty) {
	Page page;
	NumberControlView &numbers = page.Numbers();
	ASSERT_NE(numbers.State().document, nullptr);
	ASSERT_EQ(numbers.State().entries.size(), 3u);
	const NumberControlView::Entry &number = numbers.State().entries.at("number");
	EXPECT_EQ(number.caret, "number.caret");
	EXPECT_EQ(number.decimals, 2);
	EXPECT_FALSE(number.textField);
	EXPECT_TRUE(numbers.State().entries.at("secret").masked);
	EXPECT_TRUE(numbers.State().entries.at("name").textField);
	// Every node is indexed, not only the controls.
	EXPECT_EQ(numbers.State().nodes.size(), 23u);
	// The runtime's own service: the font back end's cached runs in the text part's face.
	const Rml::FontFaceHandle face = page.At("number.text")->GetFontFaceHandle();
	ASSERT_NE(face, 0u);
	// The run is asked for twice with the same face, text and last argument; the second request
	// must return the same object, which shows that the service caches rather than shapes again.
	const std::shared_ptr<const TextRun> run = numbers.State().textRuns(face, "12.5", 0.0f);
	ASSERT_NE(run, nullptr);
	EXPECT_EQ(run->text, "12.5");
	EXPECT_EQ(run->glyphs.size(), 4u);
	EXPECT_EQ(numbers.State().textRuns(face, "12.5", 0.0f), run);

	// Two reduced models separate the rule about the run service: with no fields left its absence
	// is accepted, with a single field it is an error.
	std::shared_ptr<DocumentModel> noControls = page.Model();
	for (const char *id : {"number", "name", "secret"}) {
		Find(noControls->root, id)->control.reset();
	}
	std::shared_ptr<DocumentModel> oneControl = page.Model();
	for (const char *id : {"number", "name"}) {
		Find(oneControl->root, id)->control.reset();
	}
	const struct {
		const char *name;
		std::shared_ptr<const DocumentModel> model;
		bool runs;
		std::set<std::string> hidden;
		bool bound;
		std::string error;
	} cases[] = {
	    {"a field lacking its caret", page.Model(), true, {"name.caret"}, false, "Missing number part: name.caret"},
	    // The first part missing in the part order is named, not the first in the markup.
	    {"two parts missing", page.Model(), true, {"number.validation", "number.selection"}, false,
	     "Missing number part: number.selection"},
	    {"no run service and no fields", noControls, false, {}, true, ""},
	    {"no run service and a field", oneControl, false, {}, false,
	     "Number controls require the shared text-run service"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Binds successfully before each case, so an empty state afterwards comes from the case
		// itself and not from the failure of the row before.
		page.Bind(page.Model(), nullptr);
		const std::string before = page.Inner("number.text");
		// Starts with leftover text so that a successful Initialize is seen to clear the message.
		std::string error = "stale";
		const bool bound = numbers.Initialize(c.model, page.Root(), c.runs ? NoRuns() : nullptr, nullptr, nullptr,
		                                      error, page.Lookup(c.hidden));
		EXPECT_EQ(bound, c.bound);
		EXPECT_EQ(error, c.error);
		// After a failure the view must be inert: a new value of 42 in the readback reaches no
		// element, Paint reports no change, and Geometry has nothing to give.
		if (!c.bound) {
			EXPECT_EQ(numbers.State().document, nullptr);
			EXPECT_TRUE(numbers.State().entries.empty());
			EXPECT_TRUE(numbers.State().nodes.empty());
			page.Widgets().items.at("number").readback->value = StateValue(42.0);
			EXPECT_FALSE(page.Paint());
			EXPECT_EQ(page.Inner("number.text"), before);
			EXPECT_FALSE(numbers.Geometry("number", page.Widgets()).has_value());
		}
	}
}

// Covers the writers that Paint relies on. They return true just when they wrote, and that result
// has to be right for an idle pass to report no change.
TEST(NumberControlView, WritersSkipWhatTheElementStillShows) {
	Page page;
	std::shared_ptr<DocumentModel> model = page.Model();
	// An authored display in the model is what a shown part goes back to, so this part returns to
	// flex while the caret and viewport below get block.
	Find(model->root, "number.selection")->properties["display"] = Value{ValueType::Keyword, {}, "", "flex"};
	Node &validation = *Find(model->root, "number.validation");
	// One padding side per unit, so that each conversion in Length is tested by itself; the margin
	// is left unset to reach the fallback.
	validation.properties["padding-left"] = Value{ValueType::Length, {1.5}, "em", ""};
	validation.properties["padding-right"] = Value{ValueType::Length, {10}, "%", ""};
	validation.properties["padding-top"] = Value{ValueType::Length, {2}, "dp", ""};
	validation.properties["padding-bottom"] = Value{ValueType::Length, {7}, "px", ""};
	ASSERT_TRUE(page.Bind(model, nullptr));
	NumberControlView::Impl &view = page.Numbers().State();

	// Written once; written again after something else changed the property.
	EXPECT_TRUE(view.Property("number.viewport", "opacity", "0.5"));
	EXPECT_FALSE(view.Property("number.viewport", "opacity", "0.5"));
	// Changes the element behind the writer's back. Comparing with the last written value alone
	// would skip the next write and leave 0.25 in place.
	ASSERT_TRUE(page.At("number.viewport")->SetProperty("opacity", "0.25"));
	EXPECT_TRUE(view.Property("number.viewport", "opacity", "0.5"));
	EXPECT_EQ(page.Local("number.viewport", "opacity"), "0.5");
	EXPECT_FALSE(view.Property("number.viewport", "opacity", "0.5"));
	// A refused value writes nothing and is tried again.
	EXPECT_FALSE(view.Property("number.viewport", "opacity", "not a number"));
	EXPECT_EQ(page.Local("number.viewport", "opacity"), "0.5");
	// A null target is tolerated and counts as nothing written.
	EXPECT_FALSE(view.Property(nullptr, "opacity", "1"));
	EXPECT_TRUE(view.Text("number.text", "a < b"));
	EXPECT_FALSE(view.Text("number.text", "a < b"));
	// The text is escaped on its way into the markup, so a typed "<" shows as a character and does
	// not open a tag.
	EXPECT_EQ(page.Inner("number.text"), "a &lt; b");
	page.At("number.text")->SetInnerRML("other");
	EXPECT_TRUE(view.Text("number.text", "a < b"));
	EXPECT_FALSE(view.Text("nowhere", "x"));

	const struct {
		const char *id;
		bool shown;
		const char *display;
	} displays[] = {
	    {"number.selection", true, "flex"}, {"number.caret", true, "block"}, {"number.viewport", true, "block"},
	    {"number.selection", false, "none"},
	};
	// The rows run in order on the same elements: the selection is first shown as flex, and the
	// last row then hides it.
	for (const auto &d : displays) {
		SCOPED_TRACE(d.id);
		view.Display(d.id, d.shown);
		EXPECT_EQ(page.Local(d.id, "display"), d.display);
	}

	// The validation message's computed font size is 20 at this page's dp ratio.
	ASSERT_EQ(page.At("number.validation")->GetComputedValues().font_size, 20.0f);
	// With ratio 1.5, reference 200 and fallback -1: 1.5em of font size 20 is 30, 10% of 200 is
	// 20, 2dp at 1.5 is 3, 7px stays 7, and the unset margin gives -1.
	const struct {
		const char *name;
		float expected;
	} lengths[] = {{"padding-left", 30.0f}, {"padding-right", 20.0f}, {"padding-top", 3.0f},
	               {"padding-bottom", 7.0f}, {"margin-left", -1.0f}};
	for (const auto &l : lengths) {
		EXPECT_EQ(view.Length("number.validation", l.name, 1.5f, 200.0f, -1.0f), l.expected) << l.name;
	}
	EXPECT_EQ(view.Length("nowhere", "padding-left", 1.5f, 200.0f, -1.0f), -1.0f);

	// Nine significant digits are enough to restore any float exactly, hence 0.333333343 for a
	// third. Trailing zeros are dropped, and large values take exponent form, as 1e10 does.
	const struct {
		float value;
		const char *text;
	} pixels[] = {{12.5f, "12.5px"}, {0.0f, "0px"}, {1.0f / 3.0f, "0.333333343px"}, {1e10f, "1e+10px"},
	              {-2.25f, "-2.25px"}};
	for (const auto &p : pixels) {
		EXPECT_EQ(NumberControlView::Pixels(p.value), p.text);
	}
	// The largest float still counts as finite; a single infinity or NaN in any position rejects
	// the whole rectangle.
	const float inf = std::numeric_limits<float>::infinity();
	EXPECT_TRUE(NumberControlView::Finite({1.0f, -2.0f, 3.0f, std::numeric_limits<float>::max()}));
	EXPECT_FALSE(NumberControlView::Finite({1.0f, inf, 3.0f, 4.0f}));
	EXPECT_FALSE(NumberControlView::Finite({1.0f, 2.0f, std::nanf(""), 4.0f}));
}

// Rectangle takes the outer box in absolute coordinates, while the style properties want a
// position relative to the viewport and a content size. This test pins both conversions.
TEST(NumberControlView, RectanglesPlaceTheBorderBoxInsideTheViewport) {
	Page page;
	Rml::Element *caret = page.At("number.text");
	// Padding 2 and border 1 on each side make a frame of 6 along each axis, which has to come off
	// the requested width and height.
	for (const char *side : {"left", "right", "top", "bottom"}) {
		ASSERT_TRUE(caret->SetProperty(std::string("padding-") + side, "2px"));
		ASSERT_TRUE(caret->SetProperty(std::string("border-") + side + "-width", "1px"));
	}
	// The box is computed during the context's update, so without it the edges read below would
	// still be the old ones.
	page.Impl().context->Update();
	ASSERT_EQ(caret->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Left), 2.0f);
	NumberControlView::Impl &view = page.Numbers().State();
	const NumberControlView::Entry &entry = view.entries.at("number");
	// The viewport's padding area is the origin for left and top, so a target at origin.x + 5 must
	// be written as 5px wherever the page puts the viewport.
	const Rml::Vector2f origin = page.At("number.viewport")->GetAbsoluteOffset(Rml::BoxArea::Padding);
	// The 10 by 12 box less the frame of 6 leaves a content size of 4 by 6. The same call again
	// must find all four properties in place and write nothing.
	EXPECT_TRUE(view.Rectangle(entry, "number.text", origin.x + 5.0f, origin.y + 3.0f, 10.0f, 12.0f));
	EXPECT_EQ(page.Local("number.text", "left"), "5px");
	EXPECT_EQ(page.Local("number.text", "top"), "3px");
	EXPECT_EQ(page.Local("number.text", "width"), "4px");
	EXPECT_EQ(page.Local("number.text", "height"), "6px");
	EXPECT_FALSE(view.Rectangle(entry, "number.text", origin.x + 5.0f, origin.y + 3.0f, 10.0f, 12.0f));
	// A width of 5 less the frame would be -1 and is held at 0; a NaN height also ends as 0 and
	// does not reach the style.
	EXPECT_TRUE(view.Rectangle(entry, "number.text", origin.x + 5.0f, origin.y + 3.0f, 5.0f, std::nanf("")));
	EXPECT_EQ(page.Local("number.text", "width"), "0px");
	EXPECT_EQ(page.Local("number.text", "height"), "0px");
}

// Clones are extra elements put into the page's tree, so the view has to remove them itself, both
// on Reset and when it is destroyed. The child count of the viewport shows whether any stayed
// behind.
TEST(NumberControlView, ResetAndDestructionTakeLiveClonesOutOfTheDocument) {
	Page page;
	Rml::Element *viewport = page.At("number.viewport");
	const int children = viewport->GetNumChildren(true);
	const auto addClones = [&](NumberControlView &view) {
		NumberControlView::Entry &entry = view.State().entries.at("number");
		for (int i = 0; i < 2; i++) {
			// The viewport takes ownership of the clone; the entry just records the element and
			// its parent so that it can be removed later.
			Rml::Element *clone = viewport->AppendChild(page.At("number.composition")->Clone());
			entry.clones.push_back({clone, viewport});
		}
		// One the document already dropped counts as dead.
		Rml::Element *gone = viewport->AppendChild(page.At("number.composition")->Clone());
		entry.clones.push_back({gone, viewport});
		// The returned owner is discarded, which destroys the element at once while the entry
		// still has its record. Cleanup must cope with that dead record, and just the two live
		// clones remain in the count.
		viewport->RemoveChild(gone);
		ASSERT_EQ(viewport->GetNumChildren(true), children + 2);
	};
	addClones(page.Numbers());
	page.Numbers().Reset();
	EXPECT_EQ(viewport->GetNumChildren(true), children);
	EXPECT_EQ(page.Numbers().State().document, nullptr);
	{
		// A second view in its own scope, so the closing brace runs the destructor without any
		// Reset before it.
		NumberControlView other;
		ASSERT_TRUE([&] {
			std::string error;
			return other.Initialize(page.Model(), page.Root(), NoRuns(), nullptr, nullptr, error, page.Lookup());
		}());
		addClones(other);
	}
	EXPECT_EQ(viewport->GetNumChildren(true), children);
}

// A table of widget states painted on one page. Each row sets its state, paints, and compares the
// text, the message and the hidden parts.
TEST(NumberControlView, PaintShowsTheTextOfEachFieldState) {
	Page page;
	// The range message gets a template with two placeholders; other keys come back with a "T:"
	// prefix, so an expected message shows which key was looked up.
	const auto translate = [](const std::string &key) {
		return key == "#str_velmor_fields_range" ? std::string("Enter %s to %s") : "T:" + key;
	};
	ASSERT_TRUE(page.Bind(page.Model(), translate));
	NumberControlView &numbers = page.Numbers();
	Interaction &widgets = page.Widgets();
	std::string formatted, error;
	// The expected text comes from the same formatter with the field's bounds and two decimals,
	// and is then pinned to "2.50" so that a change in the formatter is noticed too.
	ASSERT_TRUE(velmor::ui::FormatTextNumber(2.5, {0.0, 100.0, false, false, 2}, formatted, error)) << error;
	ASSERT_EQ(formatted, "2.50");
	const std::string longName(65, 'a'); // one byte over the field's 64

	struct Case {
		const char *name;
		std::function<void()> set;
		const char *field;
		std::string text;       // what the text part holds after the pass (a hidden field keeps the last)
		std::string validation; // "" for hidden
	};
	// Order matters, because a hidden field keeps its last text and values in the readback carry
	// over. The infinite number still holds "2.50", the overlong name still holds "Ann", and the
	// malformed secret still holds the three stars of the row before it.
	const std::vector<Case> cases{
	    {"a number at rest", [&] { page.Item("number").readback->value = StateValue(2.5); }, "number", formatted, ""},
	    // Hidden: the text part keeps what it showed.
	    {"a number that cannot be formatted",
	     [&] { page.Item("number").readback->value = StateValue(std::numeric_limits<double>::infinity()); }, "number",
	     formatted, ""},
	    {"a text at rest", [&] { page.Item("name").readback->value = StateValue(std::string("Ann")); }, "name", "Ann",
	     ""},
	    // Shown as typed, not as the translation the markup reader would make of a key.
	    {"a text naming a language key",
	     [&] { page.Item("name").readback->value = StateValue(std::string("#str_235002")); }, "name",
	     "#str_235002", ""},
	    {"a text at rest again", [&] { page.Item("name").readback->value = StateValue(std::string("Ann")); }, "name",
	     "Ann", ""},
	    {"a text longer than the field at rest", [&] { page.Item("name").readback->value = StateValue(longName); },
	     "name", "Ann", ""},
	    {"the same text under edit", [&] { page.Edit("name", longName, 0, 0); }, "name", longName, ""},
	    {"a composition in place", [&] { page.Edit("number", "12.5", 1, 3, "xy"); }, "number", "1xy5", ""},
	    {"a composition of an idle edit", [&] { page.Edit("number", "12.5", 1, 3, "xy", false); }, "number", "12.5",
	     ""},
	    {"native text wins",
	     [&] {
		     // A composition is open as well, so without the native view this would show "1xy5";
		     // "77" proves that the native text takes precedence over both the buffer and its
		     // composition.
		     page.Edit("number", "12.5", 1, 3, "xy");
		     auto native = std::make_shared<velmor::ui::NativeTextEditorView>();
		     native->presented.text = "77";
		     native->committed.text = "77";
		     page.Item("number").numberEditor->nativeView = native;
	     },
	     "number", "77", ""},
	    {"a masked text", [&] { page.Item("secret").readback->value = StateValue(std::string("a\xc3\xb1" "b")); },
	     "secret", "***", ""},
	    {"a masked text starting inside a character",
	     [&] { page.Item("secret").readback->value = StateValue(std::string("\xb1" "bcdef")); }, "secret", "***", ""},
	    {"a notice while the draft is fine",
	     [&] {
		     // The draft "1" reads and lies within the bounds, so the message can come from the
		     // notice alone.
		     page.Edit("number", "1", 0, 1);
		     page.Item("number").numberEditor->notice = NumberEditNotice(2);
	     },
	     "number", "1", "T:#str_230002"},
	    {"an unknown notice",
	     [&] {
		     // A value without a message of its own falls back to the text of #str_230003 and does
		     // not leave the message blank.
		     page.Edit("number", "1", 0, 1);
		     page.Item("number").numberEditor->notice = NumberEditNotice(9);
	     },
	     "number", "1", "T:#str_230003"},
	    {"a draft that does not read", [&] { page.Edit("number", "1x", 0, 1); }, "number", "1x",
	     "Enter 0.00 to 100.00"},
	    {"a conflict",
	     [&] {
		     // The draft is valid here too; the conflict by itself brings up the range message
		     // with the bounds filled in.
		     page.Edit("number", "1", 0, 1);
		     page.Item("number").numberEditor->conflict = true;
	     },
	     "number", "1", "Enter 0.00 to 100.00"},
	    {"a rejected proposal",
	     [&] {
		     page.Edit("number", "1", 0, 1);
		     page.Item("number").rejected = StateValue(1.0);
	     },
	     "number", "1", "Enter 0.00 to 100.00"},
	    {"a text field's message keeps its placeholders",
	     [&] {
		     // A text field has no numeric bounds to fill in, so the template goes out with its
		     // placeholders untouched.
		     page.Edit("name", "bad", 0, 0);
		     page.Item("name").rejected = StateValue(std::string("bad"));
	     },
	     "name", "bad", "Enter %s to %s"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Edits and rejections are cleared for all three fields, since one left over would outrank
		// the value at rest in the next row. Readback values are deliberately not reset.
		for (const char *id : {"number", "name", "secret"}) {
			page.Item(id).numberEditor.reset();
			page.Item(id).rejected.reset();
		}
		c.set();
		// Caret and selection shown beforehand, so a pass that hides them shows.
		const std::string field = c.field;
		for (const std::string part : {".caret", ".selection"}) {
			ASSERT_TRUE(page.At(field + part)->SetProperty("display", "block"));
		}
		// The state is allowed to settle over two passes, and the pass at the end of the row must
		// then report no change.
		page.Paint();
		page.Paint();
		// The inner markup is read back in escaped form, so the expected text is encoded before
		// the comparison.
		EXPECT_EQ(page.Inner(field + ".text"), Rml::StringUtilities::EncodeRml(c.text));
		EXPECT_EQ(page.Local(field + ".caret", "display"), "none");
		EXPECT_EQ(page.Local(field + ".selection", "display"), "none");
		EXPECT_EQ(numbers.State().entries.at(field).run, nullptr);
		if (c.validation.empty()) {
			EXPECT_EQ(page.Local(field + ".validation", "display"), "none");
		} else {
			EXPECT_EQ(page.Local(field + ".validation", "display"), "block");
			EXPECT_EQ(page.Inner(field + ".validation"), c.validation);
		}
		// An idle field writes nothing.
		EXPECT_FALSE(page.Paint());
	}
	// The table left a malformed value here, so a valid one is set again. Its characters take 1, 2
	// and 1 bytes, giving the boundaries 0, 1, 3 and 4: one more offset than there are stars, so a
	// caret position at a star maps back to a byte in the real text.
	page.Item("secret").readback->value = StateValue(std::string("a\xc3\xb1" "b"));
	page.Paint();
	EXPECT_EQ(numbers.State().entries.at("secret").maskOffsets, (std::vector<uint64_t>{0, 1, 3, 4}));
	EXPECT_TRUE(numbers.State().entries.at("number").maskOffsets.empty());

	// Without a translation the notice shows its key; with a formatter the formatter's message.
	ASSERT_TRUE(page.Bind(page.Model(), nullptr, [](const NumberSpec &spec, const velmor::ui::NumberEditView &edit,
	                                              bool rejected) {
		// Echoes its arguments so the message shows what the view passed in: std::to_string prints
		// the maximum as 100.000000, followed by the draft's text and the rejection flag.
		return "formatted " + std::to_string(spec.maximum) + " " + edit.text + (rejected ? " rejected" : "");
	}));
	page.Edit("number", "1", 0, 1);
	page.Item("number").numberEditor->notice = NumberEditNotice(2);
	page.Paint();
	EXPECT_EQ(page.Inner("number.validation"), "#str_230002");
	// While a notice stood, its key was shown and the formatter was passed over; with the notice
	// at zero the rejection brings the formatter's message instead.
	page.Item("number").numberEditor->notice = NumberEditNotice(0);
	page.Item("number").rejected = StateValue(1.0);
	page.Paint();
	EXPECT_EQ(page.Inner("number.validation"), "formatted 100.000000 1 rejected");
}

// The bounds in the message must be written as the field writes its own value: a fixed number of
// decimals when set, the shortest text when decimals is -1. A bound that does not fit, such as
// 1e300 with two decimals at 304 characters, leaves its placeholder empty.
TEST(NumberControlView, PaintMessagesFillTheBoundsAsTheFieldWritesThem) {
	Page page;
	std::shared_ptr<DocumentModel> model = page.Model();
	const auto translate = [](const std::string &) { return std::string("Enter %s to %s"); };
	const struct {
		const char *name;
		bool integer;
		int32_t decimals;
		double minimum;
		double maximum;
		const char *message;
	} cases[] = {
	    {"no decimals set", false, -1, 0.0, 100.0, "Enter 0 to 100"},
	    {"shortest text", false, -1, 0.1, 12.25, "Enter 0.1 to 12.25"},
	    {"whole numbers", true, -1, -3.0, 7.0, "Enter -3 to 7"},
	    {"two decimals", false, 2, 0.5, 10.0, "Enter 0.50 to 10.00"},
	    {"a bound too long for its buffer", false, 2, 0.0, 1e300, "Enter 0.00 to "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The one model is edited in place from row to row, so all four settings are assigned each
		// time and the page is bound again before painting.
		NumberSpec &spec = std::get<NumberSpec>(Find(model->root, "number")->control->spec);
		spec.integer = c.integer;
		spec.decimals = c.decimals;
		spec.minimum = c.minimum;
		spec.maximum = c.maximum;
		ASSERT_TRUE(page.Bind(model, translate));
		page.Edit("number", "x", 0, 1);
		// Makes sure the draft "x" really fails to read; with a status of zero no range message
		// would be due and the comparison below would say nothing.
		ASSERT_NE(page.Widgets().Widget("number")->number->status, 0);
		page.Paint();
		EXPECT_EQ(page.Inner("number.validation"), c.message);
	}
}

// The first half feeds Paint ratios and times it cannot use; the second follows one edit through
// the blink state kept in its entry.
TEST(NumberControlView, PaintHidesEveryFieldForABadRatioOrTimeAndRestartsTheBlinkForAMovedEdit) {
	Page page;
	NumberControlView &numbers = page.Numbers();
	page.Paint();
	for (const auto &[ratio, now] : {std::pair{0.0f, 1.0}, std::pair{1.0f, std::nan("")},
	                                 std::pair{std::numeric_limits<float>::infinity(), 1.0}}) {
		// Shown by hand before each bad pass, so that hiding them is a real change: Paint must
		// return true and all three must end as none.
		for (const char *id : {"number.caret", "name.caret", "secret.selection"}) {
			ASSERT_TRUE(page.At(id)->SetProperty("display", "block"));
		}
		EXPECT_TRUE(page.Paint(ratio, now));
		for (const char *id : {"number.caret", "name.caret", "secret.selection"}) {
			EXPECT_EQ(page.Local(id, "display"), "none") << id;
		}
	}

	// A focused edit arms the blink at its first paint and keeps its epoch while it stays put.
	ASSERT_TRUE(page.view.FocusControl("number", 2.0));
	std::string error;
	ASSERT_TRUE(page.view.BeginNumberEdit("number", error, 2.0)) << error;
	ASSERT_TRUE(page.view.Layout(velmor::ui::Viewport(), 2.0));
	// A reference into the view's state, so later checks see what each paint did. It holds as long
	// as the view is not bound again, which would replace the entries.
	const NumberControlView::Entry &entry = numbers.State().entries.at("number");
	// Copied before typing, because it is both the identity the input must be addressed to and the
	// old value the painted one is compared with afterwards.
	const auto identity = page.Widgets().Widget("number")->number->identity;
	page.Paint(1.0f, 3.0);
	EXPECT_EQ(entry.paintedIdentity, identity);
	EXPECT_TRUE(entry.blinkArmed);
	const double epoch = entry.blinkEpoch;
	// A second later with the same identity the epoch must not move, or the caret would restart
	// its blink on every frame.
	page.Paint(1.0f, 4.0);
	EXPECT_EQ(entry.blinkEpoch, epoch);
	velmor::ui::TextInputEvent typed;
	typed.text = "7";
	ASSERT_TRUE(page.view.ApplyNumberInput("number", identity, typed, error, 5.0)) << error;
	// The new text is a change; the pass after it, with nothing new, is none.
	EXPECT_TRUE(page.Paint(1.0f, 6.0));
	EXPECT_NE(entry.paintedIdentity, identity);
	// The epoch is the time of the paint that noticed the new identity, 6.0, and not the 5.0 at
	// which the text was typed.
	EXPECT_EQ(entry.blinkEpoch, 6.0);
	EXPECT_EQ(page.Inner("number.text"), "7");
	EXPECT_FALSE(page.Paint(1.0f, 6.5));
	EXPECT_EQ(entry.blinkEpoch, 6.0);
	// Unfocused, the blink is disarmed; a field without an edit forgets the edit it showed.
	ASSERT_TRUE(page.view.FocusControl("name", 7.0));
	page.Paint(1.0f, 8.0);
	// Dropping the editor leaves no identity to paint, so the next pass must put the entry's
	// remembered one back to its default.
	page.Item("number").numberEditor.reset();
	page.Paint(1.0f, 9.0);
	EXPECT_FALSE(entry.blinkArmed);
	EXPECT_EQ(entry.paintedIdentity, velmor::ui::NumberEditIdentity());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
