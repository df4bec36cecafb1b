// The value control view over the demo widgets page as the runtime lays it out: every node bound
// to its element, the choice popups lifted to the end of the document, the writers' cache, and the
// withdrawal of an open popup's measurement when its placement no longer holds.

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
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/controls/ScrollGeometry.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ChoiceSpec;
using velmor::ui::ControlBounds;
using velmor::ui::ControlReadback;
using velmor::ui::DocumentModel;
using velmor::ui::Interaction;
using velmor::ui::Node;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::StateValue;
using velmor::ui::ValueControlView;

// Page hands this to the viewport. The tests read the resulting ratio back through Dp() and don't
// use this number themselves.
constexpr float DENSITY = 2.0f;

// Walks depth first with its own stack. Children are pushed in order and popped from the back, so
// the last child is visited first, and a duplicated id would give the node reached first in that
// order. The result points into the tree passed in, so writing through it edits that model. An
// unknown id gives null, which the callers here don't check: the ids they name must exist in the
// page.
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

// The demo widgets page loaded and laid out by a runtime, whose own view bound it.
struct Page {
	// Must stay declared before the runtime, which is built on a reference to it: members are
	// built in this order and destroyed in reverse, so the host outlives the runtime.
	RecordingRetainedHost host;
	Runtime view{host};

	// GoogleTest's ASSERT macros return from the function and can't be used in a constructor, so a
	// failed load is reported here while the test still runs on.
	Page() {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(
		    ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"), diagnostics));
		EXPECT_TRUE(view.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
		velmor::ui::Viewport viewport;
		viewport.density = DENSITY;
		EXPECT_TRUE(view.Layout(viewport, 1.0));
	}
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }
	ValueControlView &Values() { return Impl().valueControls; }
	Rml::ElementDocument &Root() { return *Impl().root; }
	Rml::Element *At(const std::string &id) { return Impl().CanonicalElement(id); }
	// The hidden ids are captured by value, but the page by pointer, so the returned function must
	// not be called after the page is gone. A hidden id gives null, just as an id without an
	// element would, which is how the binding cases fake a missing node.
	velmor::ui::ElementLookup Lookup(std::set<std::string> hidden = {}) {
		return [this, hidden](const std::string &id) -> Rml::Element * {
			return hidden.count(id) != 0 ? nullptr : Impl().CanonicalElement(id);
		};
	}
	// A copy of the bound model for a test to change.
	std::shared_ptr<DocumentModel> Model() { return std::make_shared<DocumentModel>(*Values().State().model); }
	float Dp() { return Impl().viewport.DpRatio(); }
};

// Reads what is set on the element itself, not an inherited or default value. "(none)" keeps an
// unset property apart from one that was set, for example to "none".
std::string Local(const Rml::Element *element, const char *name) {
	const Rml::Property *property = element->GetLocalProperty(name);
	return property != nullptr ? property->ToString() : "(none)";
}

// Looks first at the binding the runtime made, then offers that same view models or lookups it
// must refuse and checks that the old binding survives each, and last binds a second view to the
// same document.
TEST(ValueControlView, InitializeBindsEveryNodeOrKeepsThePreviousBinding) {
	Page page;
	ValueControlView &values = page.Values();
	ASSERT_NE(values.State().document, nullptr);
	// The choices' popups, lifted in id order behind everything the page authored.
	const std::vector<std::string> popups{"choice.popup",     "edge.popup", "longlist.popup", "placed.popup",
	                                      "resolution.popup", "rows.popup", "tilted.popup"};
	Rml::ElementDocument &root = page.Root();
	const int count = root.GetNumChildren();
	// Guards the index below, which would go negative with fewer children than popups.
	ASSERT_GE(count, static_cast<int>(popups.size()));
	for (size_t i = 0; i < popups.size(); i++) {
		// Counts back from the end: with 20 children and 7 popups, popup 0 is child 13 and popup 6
		// is child 19.
		Rml::Element *popup = root.GetChild(count - static_cast<int>(popups.size()) + static_cast<int>(i));
		ASSERT_EQ(popup, page.At(popups[i])) << popups[i];
		EXPECT_EQ(Local(popup, "display"), "none");
		EXPECT_EQ(Local(popup, "position"), "absolute");
		ASSERT_NE(popup->GetLocalProperty("z-index"), nullptr);
		EXPECT_EQ(popup->GetLocalProperty("z-index")->Get<float>(), 1000000.0f);
	}
	EXPECT_EQ(Local(page.At("choice.viewport"), "overflow-y"), "hidden");
	const ValueControlView::Entry &choice = values.State().entries.at("choice");
	// Bounds and owner ancestors are held as elements, popup ancestors as ids. Both chains begin
	// with the node itself, the popup or the control, not with its parent.
	EXPECT_EQ(choice.bounds, page.At("widgets"));
	ASSERT_FALSE(choice.popupAncestors.empty());
	EXPECT_EQ(choice.popupAncestors.front(), "choice.popup");
	EXPECT_EQ(choice.ownerAncestors.front(), page.At("choice"));
	EXPECT_TRUE(values.State().entries.at("rows").ownerAncestors.empty());

	// Each broken model is a separate copy, so the edit reaches neither the model in use nor the
	// other cases.
	std::shared_ptr<DocumentModel> noBounds = page.Model();
	std::get<ChoiceSpec>(Find(noBounds->root, "placed")->control->spec).placementBounds = "nowhere";
	std::shared_ptr<DocumentModel> noPopup = page.Model();
	std::get<ChoiceSpec>(Find(noPopup->root, "rows")->control->spec).popupPart = "nowhere";
	const struct {
		const char *name;
		std::shared_ptr<const DocumentModel> model;
		std::set<std::string> hidden;
		std::string error;
	} cases[] = {
	    // The walk takes the last child first: the confirm dialog comes before the toggle.
	    {"a control and a later plain node", page.Model(), {"toggle", "confirm.outer"},
	     "Missing canonical value-control view node 'confirm.outer'"},
	    {"a plain node", page.Model(), {"toggle.check"}, "Missing canonical value-control view node 'toggle.check'"},
	    {"the root", page.Model(), {"widgets"}, "Missing canonical value-control view node 'widgets'"},
	    {"placement bounds", noBounds, {}, "Missing choice placement bounds"},
	    {"a popup", noPopup, {}, "Choice popup has no derived parent"},
	};
	// Taken before the loop and compared after each refused call. Holding the model pointer shows
	// that the very same model stays bound, not merely an equal one.
	const size_t entries = values.State().entries.size();
	const std::shared_ptr<const DocumentModel> bound = values.State().model;
	for (const auto &c : cases) {
		// The popup must still hang under this parent once the call has been refused.
		Rml::Element *parent = page.At("rows.popup")->GetParentNode();
		std::string error;
		EXPECT_FALSE(values.Initialize(c.model, root, nullptr, error, page.Lookup(c.hidden))) << c.name;
		EXPECT_EQ(error, c.error) << c.name;
		EXPECT_EQ(values.State().model, bound) << c.name;
		EXPECT_EQ(values.State().entries.size(), entries) << c.name;
		EXPECT_EQ(values.Element("placed"), page.At("placed")) << c.name;
		EXPECT_EQ(page.At("rows.popup")->GetParentNode(), parent) << c.name;
	}
	// Without a lookup the nodes are found by id in the document.
	ValueControlView byId;
	std::string error;
	ASSERT_TRUE(byId.Initialize(page.Model(), root, nullptr, error, {})) << error;
	for (const char *id : {"widgets", "placed", "placed.option.2.label", "confirm.outer"}) {
		EXPECT_EQ(byId.Element(id), page.At(id)) << id;
	}
	// A fresh binding has painted nothing yet.
	const ValueControlView::Entry &fresh = byId.State().entries.at("choice");
	// Infinity and the largest count mark values not yet painted: no real width or number of rows
	// equals them.
	EXPECT_EQ(fresh.widthCap, std::numeric_limits<float>::infinity());
	EXPECT_EQ(fresh.visibleOptions, std::numeric_limits<uint64_t>::max());
}

// Property and Text return true when they wrote. They skip a write when the value was already
// applied and the element still reads back the same, so a change made past the view is noticed and
// overwritten.
TEST(ValueControlView, WritersSkipWhatTheElementStillShows) {
	Page page;
	std::shared_ptr<DocumentModel> model = page.Model();
	// The two edits go into the model before it is bound: a display for Display to restore, and a
	// length in em for AuthoredLength to resolve.
	velmor::ui::Value flex;
	flex.kind = velmor::ui::ValueType::Keyword;
	flex.text = "flex";
	Find(model->root, "choices")->properties["display"] = flex;
	velmor::ui::Value em;
	em.kind = velmor::ui::ValueType::Length;
	em.components[0] = 1.5;
	em.unit = "em";
	Find(model->root, "placed.value")->properties["margin-left"] = em;
	// A second view over the elements the runtime's view has bound. Its record of applied values
	// is its own and starts empty.
	ValueControlView values;
	std::string error;
	ASSERT_TRUE(values.Initialize(model, page.Root(), nullptr, error, page.Lookup())) << error;
	Rml::Element *viewport = page.At("rows.viewport");

	// One name writes both axes; the same value again writes nothing until someone else changed it.
	EXPECT_TRUE(values.Property("rows.viewport", "overflow", "auto"));
	EXPECT_EQ(Local(viewport, "overflow-x"), "auto");
	EXPECT_EQ(Local(viewport, "overflow-y"), "auto");
	EXPECT_FALSE(values.Property("rows.viewport", "overflow", "auto"));
	// Changing one of the two axes behind the view is enough for the whole shorthand to be written
	// again.
	viewport->SetProperty("overflow-y", "hidden");
	EXPECT_TRUE(values.Property("rows.viewport", "overflow", "auto"));
	EXPECT_EQ(Local(viewport, "overflow-y"), "auto");
	// A property that was removed is written again too, here asked for by the name of the single
	// axis.
	viewport->RemoveProperty("overflow-x");
	EXPECT_TRUE(values.Property("rows.viewport", "overflow-x", "auto"));
	// A value the core refuses records nothing.
	EXPECT_FALSE(values.Property("rows.viewport", "width", "wide"));
	// False alone doesn't tell a refused value from a skipped one or a missing node. The empty
	// record shows that the refusal was not remembered as applied.
	EXPECT_TRUE(values.AppliedFor("rows.viewport", "width").value.empty());
	EXPECT_FALSE(values.Property("nowhere", "width", "10px"));

	// Markup is encoded by the core, and compared as the element reads it back.
	Rml::Element *label = page.At("rows.value");
	EXPECT_TRUE(values.Text("rows.value", "A <b> & \"c\""));
	EXPECT_EQ(label->GetInnerRML(), "A &lt;b&gt; &amp; &quot;c&quot;");
	// The element reads back the encoded form, so comparing it with the raw text would differ each
	// time and this call would write again.
	EXPECT_FALSE(values.Text("rows.value", "A <b> & \"c\""));
	label->SetInnerRML("x");
	EXPECT_TRUE(values.Text("rows.value", "A <b> & \"c\""));
	EXPECT_EQ(label->GetInnerRML(), "A &lt;b&gt; &amp; &quot;c&quot;");

	const struct {
		const char *id;
		bool visible;
		const char *display;
	} shows[] = {
	    {"choices", true, "flex"},
	    {"choices", false, "none"},
	    {"rows.popup", true, "block"}, // authored none
	    {"placed", true, "block"},     // authors no display
	};
	for (const auto &c : shows) {
		// Hiding writes "none". Showing writes the display the model authors, or "block" when that
		// is "none" or absent. The first case gives "flex" because the model was edited above,
		// though the page's own markup was not.
		values.Display(c.id, c.visible);
		EXPECT_EQ(Local(page.At(c.id), "display"), c.display) << c.id;
	}
	// An id without a node (an option naming a row the model does not hold) writes nothing.
	EXPECT_FALSE(values.Display("nowhere", true));
	EXPECT_FALSE(values.Display("", true));

	// Lengths in em follow the element's own font, so the expected value is computed from it: at a
	// font size of 20 px, 1.5em is 30 px. The 3.0 passed below has no part in that result. The
	// last argument, -1, is what comes back when no length can be resolved.
	const float font = page.At("placed.value")->GetComputedValues().font_size;
	EXPECT_FLOAT_EQ(values.AuthoredLength("placed", "width", 3.0f, -1.0f), 960.0f);
	EXPECT_FLOAT_EQ(values.AuthoredLength("placed.value", "margin-left", 3.0f, -1.0f), 1.5f * font);
	EXPECT_FLOAT_EQ(values.AuthoredLength("placed", "opacity", 3.0f, -1.0f), -1.0f);
	EXPECT_FLOAT_EQ(values.AuthoredLength("placed", "left", 3.0f, -1.0f), -1.0f);
	EXPECT_FLOAT_EQ(values.AuthoredLength("nowhere", "width", 3.0f, -1.0f), -1.0f);
}

// A precision of -1 writes up to 17 significant digits, so 0.1 shows its binary remainder.
// Otherwise the number has that many fixed decimals. A result that rounds to zero loses its minus
// sign: -0.001 at two decimals is "0.00", while -0.005 rounds to "-0.01" and keeps it.
TEST(ValueControlView, NumbersAndInsetsAreWrittenPlainly) {
	const struct {
		double value;
		int precision;
		const char *text;
	} numbers[] = {
	    {0.5, -1, "0.5"},    {12.0, -1, "12"},   {0.1, -1, "0.10000000000000001"}, {10.123, -1, "10.122999999999999"},
	    {-0.001, 2, "0.00"}, {-0.0, 2, "0.00"},  {-0.005, 2, "-0.01"},             {2.0, 3, "2.000"},
	    {-0.0, -1, "0"},    {1e21, -1, "1e+21"},
	};
	for (const auto &c : numbers) {
		EXPECT_EQ(ValueControlView::Number(c.value, c.precision), c.text) << c.value << " " << c.precision;
	}
	// Pixels rounds to thousandths before writing, so 0.0004 becomes 0. The float 10.123 is really
	// about 10.12300014; rounded, it is the double 10.123, which prints with the same digits as in
	// the table above.
	const struct {
		float value;
		const char *text;
	} pixels[] = {{0.0004f, "0px"}, {-0.0004f, "0px"}, {-2.5f, "-2.5px"}, {10.5f, "10.5px"}, {10.123f, "10.122999999999999px"}};
	for (const auto &c : pixels) {
		EXPECT_EQ(ValueControlView::Pixels(c.value), c.text) << c.value;
	}
	ValueControlView view;
	// Each inset is judged by itself: the negative, NaN and infinite ones become 0 while the 4 is
	// kept. This works on a view that has no document bound.
	view.SetSafeArea(-1.0f, std::nanf(""), 4.0f, std::numeric_limits<float>::infinity());
	EXPECT_EQ(view.State().safeLeft, 0.0f);
	EXPECT_EQ(view.State().safeTop, 0.0f);
	EXPECT_EQ(view.State().safeRight, 4.0f);
	EXPECT_EQ(view.State().safeBottom, 0.0f);
	EXPECT_EQ(view.State().density, 1.0f);
	EXPECT_EQ(view.State().document, nullptr);
}

// The page's constrained choice opened on an interaction of its own, shown where its bounds hold it
// and recorded as placed the way its layout would record it.
struct OpenChoice {
	// Must come before the reference below, whose initialiser reaches through the page into the
	// runtime's own interaction.
	Page page;
	Interaction &interaction = page.Impl().interaction;
	uint64_t token = 0;
	int width = 0;
	int height = 0;

	OpenChoice() {
		ValueControlView &values = page.Values();
		// Fills in the control's readback, which the next line checks, before the choice is
		// focused and opened.
		EXPECT_TRUE(page.Impl().UpdateInteraction(1.1, true, false));
		EXPECT_TRUE(interaction.items.at("choice").readback.has_value());
		EXPECT_TRUE(interaction.Focus("choice"));
		EXPECT_TRUE(interaction.OpenChoicePopup("choice"));
		// Names this one opening. The placement and the scroll measurement are both recorded under
		// it, and a record with another token no longer counts.
		token = interaction.popupToken;
		// Copies, so that a case can change the size handed to Validate without touching the
		// runtime's viewport.
		width = page.Impl().viewport.width;
		height = page.Impl().viewport.height;
		// The order matters: paint, show the popup, give it a known box, then record. Record
		// measures the laid out popup, so it has to come after Move.
		values.Paint(interaction, {}, static_cast<float>(width), static_cast<float>(height), page.Dp(),
		             [](const std::string &) { return 1.0f; }, 0);
		values.Display("choice.popup", true);
		Move(0.0f);
		Record();
	}
	const ChoiceSpec &Spec() { return std::get<ChoiceSpec>(Entry().control.spec); }
	ValueControlView::Entry &Entry() { return page.Values().State().entries.at("choice"); }
	// The popup's left edge that far inside the bounds' 4 dp margin.
	void Move(float inside) {
		Rml::Element *bounds = page.At("widgets");
		// With the bounds at x 0 and a ratio of 2, the margin ends at 8: an inside of 0 puts the
		// popup at 8, and -1 puts it at 7, one pixel into the margin.
		const float left = bounds->GetAbsoluteOffset(Rml::BoxArea::Border).x + 4.0f * page.Dp() + inside;
		// The extra pixel keeps the top edge clear of its own limit, so the left edge alone
		// decides the result.
		const float top = bounds->GetAbsoluteOffset(Rml::BoxArea::Border).y + 4.0f * page.Dp() + 1.0f;
		page.Values().Property("choice.popup", "left", ValueControlView::Pixels(left));
		page.Values().Property("choice.popup", "top", ValueControlView::Pixels(top));
		page.Values().Property("choice.popup", "width", "100px");
		page.Values().Property("choice.popup", "height", "100px");
		// Lays the page out again; until then the boxes still describe the old position.
		page.Root().UpdateDocument();
	}
	// The ASSERT macros leave this function only; the constructor that called it carries on.
	void Record() {
		ValueControlView &values = page.Values();
		ValueControlView::Entry &entry = Entry();
		entry.placed = true;
		entry.placedOpening = token;
		entry.context = values.Context(entry, width, height, page.Dp());
		entry.fingerprint = values.Fingerprint(entry, Spec());
		ASSERT_TRUE(entry.context.has_value());
		ASSERT_FALSE(entry.fingerprint.empty());
		ASSERT_TRUE(values.Contained(entry, Spec()));
		ASSERT_TRUE(interaction.SetChoicePopupMeasured("choice", token, true));
	}
	// Not a plain query: ValidatePlacement may withdraw the measurement or close the popup, and
	// the answer is what the interaction still holds afterwards.
	bool Validate() {
		page.Values().ValidatePlacement(interaction, width, height, page.Dp(), true);
		return interaction.ChoicePopupMeasured("choice");
	}
};

TEST(ValueControlView, AnOpenPopupLosesItsMeasurementWhenItsPlacementMoves) {
	{
		OpenChoice open;
		EXPECT_TRUE(open.page.Values().HasConstrainedPopup(open.interaction));
		EXPECT_TRUE(open.Validate());
		// Laying the page out again without a change must not disturb the placement.
		open.page.Root().UpdateDocument();
		EXPECT_TRUE(open.Validate());
	}
	const struct {
		const char *name;
		std::function<void(OpenChoice &)> change;
	} cases[] = {
	    {"the window grows a pixel", [](OpenChoice &o) { o.width++; }},
	    {"the safe area", [](OpenChoice &o) { o.page.Values().SetSafeArea(1.0f, 0.0f, 0.0f, 0.0f); }},
	    {"an ancestor's inline left", [](OpenChoice &o) { o.page.At("choice")->GetParentNode()->SetProperty("left", "0px"); }},
	    {"a label's font size",
	     [](OpenChoice &o) {
		     o.page.At(o.Spec().options.front().labelPart)->SetProperty("font-size", "31px");
		     // The new font size has to reach the layout before the placement is checked.
		     o.page.Root().UpdateDocument();
	     }},
	    {"a row moves a pixel",
	     [](OpenChoice &o) {
		     Rml::Element *row = o.page.At(o.Spec().options.front().node);
		     row->SetProperty("margin-left", "1px");
		     o.page.Root().UpdateDocument();
	     }},
	    {"another opening", [](OpenChoice &o) { o.Entry().placedOpening++; }},
	    {"no viewport", [](OpenChoice &o) { o.height = 0; }},
	};
	for (const auto &c : cases) {
		// A new page for each case, since a withdrawn measurement would carry over into the next.
		OpenChoice open;
		c.change(open);
		EXPECT_FALSE(open.Validate()) << c.name;
		// Without a context the popup cannot stay open at all; otherwise it only loses its measurement.
		EXPECT_EQ(open.interaction.popupControl.empty(), std::string(c.name) == "no viewport") << c.name;
	}
}

// Answers the open popup's scroll request and records the measurement as its paint would.
void MeasureScroll(OpenChoice &open) {
	Interaction &interaction = open.interaction;
	// A reference, so the revision read further down is the item's current one, even after the
	// readback has been accepted.
	const Interaction::Item &item = interaction.items.at("choice");
	velmor::ui::ScrollReadback readback;
	ASSERT_TRUE(velmor::ui::MeasureScroll(velmor::ui::ScrollMetrics{80.0, 200.0, 0.0, 80.0, 10.0}, readback.geometry));
	readback.density = open.page.Dp();
	readback.lineStep = 10.0;
	readback.identity = velmor::ui::DrawToken();
	readback.available = true;
	// The answer names both the opening and the scroll revision it was measured for.
	ASSERT_TRUE(interaction.SetChoiceScrollReadback("choice", open.token, item.scrollRevision, readback, true));
	ASSERT_TRUE(interaction.ChoiceScrollReady("choice"));
	ValueControlView::Entry &entry = open.Entry();
	// Has to be set before the fingerprint is taken: the fingerprint comes back empty when this
	// disagrees with whether the track is visible.
	entry.scrollHidden = !open.page.At(open.Spec().scrollbar->trackPart)->IsVisible(true);
	entry.scrollMeasured = true;
	entry.scrollOpening = open.token;
	entry.scrollRevision = item.scrollRevision;
	entry.scrollFingerprint = open.page.Values().Fingerprint(entry, open.Spec());
	ASSERT_FALSE(entry.scrollFingerprint.empty());
}

TEST(ValueControlView, APopupsScrollGeometryStaysFreshUntilItsRevisionChanges) {
	{
		OpenChoice open;
		MeasureScroll(open);
		EXPECT_TRUE(open.page.Values().ChoiceScrollFresh("choice", open.interaction));
		// A choice without a scroll bar never is.
		EXPECT_FALSE(open.page.Values().ChoiceScrollFresh("placed", open.interaction));
		EXPECT_FALSE(open.page.Values().ChoiceScrollFresh("nowhere", open.interaction));
		// A track shown against the recorded state cannot be fingerprinted.
		ValueControlView::Entry flipped = open.Entry();
		flipped.scrollHidden = !flipped.scrollHidden;
		EXPECT_TRUE(open.page.Values().Fingerprint(flipped, open.Spec()).empty());
	}
	const struct {
		const char *name;
		std::function<void(OpenChoice &)> change;
	} cases[] = {
	    {"a new scroll request",
	     [](OpenChoice &o) {
		     // Inside a lambda this ASSERT leaves only the lambda, so the loop's own check still
		     // runs after a failure.
		     ASSERT_TRUE(o.interaction.MoveChoiceScroll("choice", velmor::ui::ScrollStep::LineForward, false));
	     }},
	    {"another recorded revision", [](OpenChoice &o) { o.Entry().scrollRevision++; }},
	    {"not measured", [](OpenChoice &o) { o.Entry().scrollMeasured = false; }},
	    {"the popup moved", [](OpenChoice &o) { o.Move(1.0f); }},
	    {"the placement's inputs", [](OpenChoice &o) { o.page.Values().SetSafeArea(0.0f, 1.0f, 0.0f, 0.0f); }},
	};
	// Each change is made on top of a fresh measurement. The moved popup goes one pixel further in
	// and is still within its bounds, so freshness needs the same geometry, not merely a valid
	// one.
	for (const auto &c : cases) {
		OpenChoice open;
		MeasureScroll(open);
		c.change(open);
		EXPECT_FALSE(open.page.Values().ChoiceScrollFresh("choice", open.interaction)) << c.name;
	}
}

TEST(ValueControlView, APopupMustKeepItsMarginWithinTheBounds) {
	OpenChoice open;
	ValueControlView &values = open.page.Values();
	const struct {
		float inside;
		bool contained;
	} cases[] = {{1.0f, true}, {0.0f, true}, {-1.0f, false}};
	// The limit itself counts as inside: 0 passes, and one pixel past it fails.
	for (const auto &c : cases) {
		open.Move(c.inside);
		EXPECT_EQ(values.Contained(open.Entry(), open.Spec()), c.contained) << c.inside;
	}
	// Without a bound document nothing is validated or constrained.
	values.Reset();
	EXPECT_FALSE(values.HasConstrainedPopup(open.interaction));
	EXPECT_FALSE(values.ChoiceScrollFresh("choice", open.interaction));
	values.ValidatePlacement(open.interaction, open.width, open.height, open.page.Dp(), true);
	// With no document the call leaves the measurement alone, unlike a bound view without a
	// viewport, which closes the popup.
	EXPECT_TRUE(open.interaction.ChoicePopupMeasured("choice"));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
