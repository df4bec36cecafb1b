// The element of "tz-node" and "tz-vector" on the recording back end: what Configure derives from
// a node, the presentation setters, suppression of a subtree by its filter text, and copies.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/VectorRectPath.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/runtime/Runtime.h"

namespace VELMOR_FILE_SCOPE {
namespace {

using velmor::ui::Node;
using velmor::ui::RuntimeStatistics;
using velmor::ui::Value;
using velmor::ui::ValueType;
using velmor::ui::VectorElement;

// The kind is not set, so it stays at Value's default. Text and the transform test set the kind
// themselves.
Value Number(double n) {
	Value v;
	v.components[0] = n;
	return v;
}

Value Text(ValueType kind, const std::string &text) {
	Value v;
	v.kind = kind;
	v.text = text;
	return v;
}

// Each test gets a freshly started core and one page. The leaves 'a' and 'b' have no background,
// while 'panel' and its nested 'child' do, so what the recording interface reports as drawn comes
// from those two until a test gives 'a' or 'b' artwork.
class VectorElementTest : public ::testing::Test {
protected:
	void SetUp() override {
		// The core is process-wide, so whatever an earlier test left is shut down first. The back
		// ends, fonts and render interface are in place before Initialise, which starts the core
		// with them.
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		// Both tags must be registered before the page is parsed. Otherwise the parser would make
		// ordinary elements of them and the cast in Element would give null.
		Rml::Factory::RegisterElementInstancer("tz-vector", &vectors);
		Rml::Factory::RegisterElementInstancer("tz-node", &vectors);
		context = Rml::CreateContext("element", {200, 200});
		ASSERT_NE(context, nullptr);
		document = context->LoadDocumentFromMemory(
		    "<rml><head><style>body{margin:0;width:100%;height:100%;} tz-vector,tz-node{display:block;"
		    "position:absolute;width:40px;height:20px;}</style></head><body><tz-vector id='a'/><tz-vector id='b'/>"
		    "<tz-node id='panel' style='left:50px;top:50px;background-color:#fff'><tz-node id='child' "
		    "style='background-color:#f00'/></tz-node></body></rml>");
		ASSERT_NE(document, nullptr);
		// Styles and layout are computed here, so a test can configure elements and read their
		// boxes at once.
		document->Show();
		context->Update();
	}
	void TearDown() override {
		// The context owns the document and takes it along. The interfaces are fixture members, so
		// they are still alive while the core shuts down.
		Rml::RemoveContext("element");
		Rml::Shutdown();
	}

	// The id has to name a tz-vector or tz-node of the page above, because the result of the cast
	// is dereferenced directly.
	VectorElement &Element(const char *id) { return *dynamic_cast<VectorElement *>(document->GetElementById(id)); }
	// This configures the page's own element in place. A second call with the same id replaces the
	// first configuration, and references taken earlier see the new one.
	VectorElement &Configured(const char *id, const Node &node) {
		VectorElement &element = Element(id);
		element.Configure(node, host, statistics);
		return element;
	}

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	Rml::ElementInstancerGeneric<VectorElement> vectors;
	RecordingRetainedHost host;
	RuntimeStatistics statistics;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
};

// All cases run through the one element 'a', so a value left over from an earlier case shows up as
// well: the last case expects no backdrop faults right after a case that set them.
TEST_F(VectorElementTest, ConfigureDerivesReplayImageAndFaultCells) {
	struct Case {
		const char *name;
		std::function<void(Node &)> build;
		std::function<void(const VectorElement &)> check;
	};
	const Case cases[] = {
	    {"a vector moved and faded replays",
	     [](Node &n) {
		     n.type = "vector";
		     n.properties["transform"] = Value();
		     n.properties["opacity"] = Number(0.5);
	     },
	     [](const VectorElement &e) { EXPECT_TRUE(e.replayEligible); }},
	    {"a margin does not",
	     [](Node &n) {
		     // The node is the same as in the case before except for the margin, so the margin
		     // alone costs it the replay.
		     n.type = "vector";
		     n.properties["transform"] = Value();
		     n.properties["opacity"] = Number(0.5);
		     n.properties["margin"] = Number(1.0);
	     },
	     [](const VectorElement &e) { EXPECT_FALSE(e.replayEligible); }},
	    {"neither does a control", [](Node &n) { n.control.emplace(); },
	     [](const VectorElement &e) { EXPECT_FALSE(e.replayEligible); }},
	    {"a painted leaf vector has a replay opacity",
	     [](Node &n) {
		     n.type = "vector";
		     n.paths.push_back(VectorRectPath(0, 0, 1, 1, {1, 1, 1, 1}));
	     },
	     [](const VectorElement &e) {
		     // ASSERT guards the dereference below. Inside a lambda it leaves just the lambda, so
		     // the loop still goes on to the remaining cases.
		     ASSERT_NE(e.replayOpacity, nullptr);
		     EXPECT_EQ(*e.replayOpacity, 1.0f);
		     EXPECT_FALSE(e.textImageFilter);
	     }},
	    {"a text with children has none",
	     [](Node &n) {
		     // Children are what make the difference for a text: the leaf text further down does
		     // get an opacity cell, and a vector keeps its cell even with children.
		     n.type = "text";
		     n.children.emplace_back();
	     },
	     [](const VectorElement &e) { EXPECT_EQ(e.replayOpacity, nullptr); }},
	    {"nor has a masked image", [](Node &n) {
		     n.type = "image";
		     n.properties["image-offset-x"] = Number(0.0);
		     n.mask.emplace().push_back(VectorRectPath(0, 0, 1, 1, {1, 1, 1, 1}));
	     },
	     [](const VectorElement &e) { EXPECT_EQ(e.replayOpacity, nullptr); }},
	    {"a vector with children fades as one layer",
	     [](Node &n) {
		     n.type = "vector";
		     n.children.emplace_back();
	     },
	     [](const VectorElement &e) { EXPECT_NE(e.replayOpacity, nullptr); }},
	    {"a text leaf's filter is a text filter", [](Node &n) { n.type = "text"; },
	     [](const VectorElement &e) {
		     EXPECT_NE(e.replayOpacity, nullptr);
		     EXPECT_TRUE(e.textImageFilter);
	     }},
	    {"an additive image by coordinates",
	     [](Node &n) {
		     n.type = "image";
		     n.properties["image"] = Text(ValueType::Image, "gfx/a.tga");
		     n.properties["image-blend"] = Text(ValueType::Keyword, "additive");
		     n.properties["image-scale-x"] = Number(2.0);
	     },
	     [](const VectorElement &e) {
		     EXPECT_TRUE(e.hasImage);
		     EXPECT_TRUE(e.imageAdditive);
		     EXPECT_EQ(e.imageSource, "gfx/a.tga");
		     // The offsets come first, then the x and y scale. Only the x scale was set, to 2, so
		     // the rest stay at 0, 0 and 1.
		     EXPECT_EQ(*e.imageCoordinates, (std::array<double, 4>{0.0, 0.0, 2.0, 1.0}));
		     EXPECT_FALSE(e.textImageFilter);
	     }},
	    {"a model's image is flipped",
	     [](Node &n) {
		     n.type = "model";
		     n.scene = std::make_shared<velmor::ui::ModelSceneSpec>();
	     },
	     [](const VectorElement &e) {
		     // No image property is set here: the scene alone makes the element draw an image.
		     EXPECT_TRUE(e.hasImage);
		     EXPECT_EQ(*e.imageCoordinates, (std::array<double, 4>{0.0, 0.0, 1.0, -1.0}));
	     }},
	    {"unless it sets its vertical scale",
	     [](Node &n) {
		     n.type = "model";
		     n.scene = std::make_shared<velmor::ui::ModelSceneSpec>();
		     n.properties["image-scale-y"] = Number(0.5);
	     },
	     [](const VectorElement &e) { EXPECT_EQ((*e.imageCoordinates)[3], 0.5); }},
	    {"backdrop faults by index",
	     [](Node &n) {
		     n.properties["backdrop-glitch"] = Number(0.25);
		     n.properties["backdrop-glitch-phase"] = Number(2.0);
	     },
	     [](const VectorElement &e) {
		     ASSERT_NE(e.backdropFaults, nullptr);
		     // Slot 0 belongs to the dither, which is not set here and so reads 0. The glitch of
		     // 0.25 and its phase of 2 follow.
		     EXPECT_EQ(*e.backdropFaults, (std::array<float, 3>{0.0f, 0.25f, 2.0f}));
	     }},
	    {"none without them", [](Node &) {}, [](const VectorElement &e) { EXPECT_EQ(e.backdropFaults, nullptr); }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Node node;
		node.id = "a";
		node.type = "group";
		// The case builds on a plain group, so it states just what it changes, its type included.
		c.build(node);
		VectorElement &element = Configured("a", node);
		c.check(element);
		// Every configuration hands out a fresh coordinate cell: one a back end holds stays as it was.
		const std::shared_ptr<std::array<double, 4>> held = element.imageCoordinates;
		// The value is copied before the second Configure. The shared pointer keeps the old cell
		// alive meanwhile, so the new cell cannot land on the same address and make the comparison
		// below meaningless.
		const std::array<double, 4> before = *held;
		element.Configure(node, host, statistics);
		EXPECT_NE(element.imageCoordinates, held);
		EXPECT_EQ(*held, before);
	}
}

TEST_F(VectorElementTest, ReplayOpacityReportsOnlyChangesStrictlyInsideTheRange) {
	struct Case {
		float from, to;
		bool result;
	};
	Node node;
	// A leaf text has an opacity cell, which the loop below writes to directly.
	node.type = "text";
	VectorElement &element = Configured("a", node);
	// True needs both ends strictly between 0 and 1, as 0.7 to 0.5 has. Starting at 1, or ending
	// at 1 or 0, gives false. The cell takes the new value in every one of these cases.
	for (const Case &c : {Case{0.7f, 0.5f, true}, Case{1.0f, 0.5f, false}, Case{0.5f, 1.0f, false},
	                      Case{0.5f, 0.0f, false}}) {
		*element.replayOpacity = c.from;
		EXPECT_EQ(element.UpdateReplayOpacity(c.to), c.result) << c.from << " to " << c.to;
		EXPECT_EQ(*element.replayOpacity, c.to);
	}
	// The same element is configured again as a group, and now even a value inside the range
	// reports false.
	node.type = "group";
	EXPECT_FALSE(Configured("a", node).UpdateReplayOpacity(0.5f));
}

TEST_F(VectorElementTest, ATextualZeroOpacitySuppressesTheWholeSubtree) {
	Node node;
	node.type = "group";
	Configured("panel", node);
	Configured("child", node);
	struct Case {
		const char *filter;
		bool suppressed;
	};
	// The text decides, not the number: "opacity(0.0)" means the same value but does not suppress.
	// It also comes right after the suppressing case, so it shows that suppression is lifted
	// again.
	for (const Case &c : {Case{"opacity(0)", true}, Case{"opacity(0.0)", false}, Case{"opacity(0.5)", false}}) {
		SCOPED_TRACE(c.filter);
		// The filter is set on the panel alone. For an empty frame the child's red box has to
		// vanish with it.
		ASSERT_TRUE(Element("panel").SetPresentationOpacity(c.filter, 1.0f, {200, 200}));
		render.rendered.clear();
		// The counters are reset in place because the configured elements were handed this very
		// object.
		statistics = RuntimeStatistics();
		context->Update();
		ASSERT_TRUE(context->Render());
		// Only the panel and its child draw boxes on this page.
		EXPECT_EQ(render.rendered.empty(), c.suppressed);
		// The suppressed subtree counts once, for the panel, and not again for its child.
		EXPECT_EQ(statistics.compositesWithoutLayer, c.suppressed ? 1u : 0u);
	}
	// A filter that cannot be parsed is refused.
	EXPECT_FALSE(Element("panel").SetPresentationOpacity("opacity(", 1.0f, {200, 200}));
}

TEST_F(VectorElementTest, APresentationTransformInDpOrPxTranslatesScalesThenRotates) {
	Node node;
	node.type = "vector";
	VectorElement &element = Configured("a", node);
	Value transform;
	transform.kind = ValueType::Transform;
	// The order is x, y, x scale, y scale and degrees, as the string below shows.
	transform.components = {3.0, 4.0, 2.0, 1.0, 90.0};
	transform.unit = "em";
	// A unit other than dp or px is refused before anything is written, so no local transform
	// property appears.
	EXPECT_FALSE(element.SetPresentationTransform(transform, 1.0f, {200, 200}));
	EXPECT_EQ(element.GetLocalProperty("transform"), nullptr);
	EXPECT_FALSE(element.SetPresentationTransform(Number(1.0), 1.0f, {200, 200}));
	transform.unit = "dp";
	ASSERT_TRUE(element.SetPresentationTransform(transform, 1.0f, {200, 200}));
	ASSERT_NE(element.GetLocalProperty("transform"), nullptr);
	EXPECT_EQ(element.GetLocalProperty("transform")->ToString(), "translate(3dp,4dp) scale(2,1) rotate(90deg)");
	// The 40 × 20 box about its centre (20, 10): the top-left corner turns to (10, -20), doubles in x
	// to (20, -20) and moves by (3, 4), before the centre is added back.
	element.UpdateGeometryForProjection();
	std::array<Rml::Vector2f, 4> quad;
	ASSERT_TRUE(element.GetBorderBoxQuad(quad));
	// (23, -16) plus the centre (20, 10) gives (43, -6). The first point of the quad is the box's
	// top-left corner.
	EXPECT_NEAR(quad[0].x, 43.0f, 1e-4f);
	EXPECT_NEAR(quad[0].y, -6.0f, 1e-4f);
}

TEST_F(VectorElementTest, AnImageSourceOnlyChangesAnElementThatDrawsOne) {
	Node plain;
	plain.type = "vector";
	// A vector without an image has no source to change, so the call reports false.
	EXPECT_FALSE(Configured("b", plain).SetImageSource("gfx/a.tga"));
	Node image;
	image.type = "image";
	image.properties["image"] = Text(ValueType::Image, "gfx/a.tga");
	image.properties["image-offset-x"] = Number(0.0);
	VectorElement &element = Configured("a", image);
	ASSERT_TRUE(context->Render());
	ASSERT_TRUE(element.imageTexture);
	// The first frame loads the texture, exactly once.
	ASSERT_EQ(render.loadedSources, std::vector<std::string>{"material:_repeat/gfx/a.tga"});
	// Setting the same source again succeeds but keeps the texture, so the next frame loads
	// nothing.
	EXPECT_TRUE(element.SetImageSource("gfx/a.tga"));
	EXPECT_TRUE(element.imageTexture);
	ASSERT_TRUE(context->Render());
	EXPECT_EQ(render.loadedSources.size(), 1u);
	// A different source drops the texture at once, and the following frame loads the new one.
	EXPECT_TRUE(element.SetImageSource("gfx/b.tga"));
	EXPECT_FALSE(element.imageTexture);
	ASSERT_TRUE(context->Render());
	EXPECT_EQ(render.loadedSources.back(), "material:_repeat/gfx/b.tga");
}

TEST_F(VectorElementTest, ReplayProjectionHoldsOnlyForPlainBoxesOfVectorElements) {
	Node node;
	node.type = "group";
	EXPECT_TRUE(Configured("a", node).UpdateReplayProjection());
	// The core draws the panel's background itself, which a replay would leave behind.
	EXPECT_FALSE(Configured("panel", node).UpdateReplayProjection());
	node.properties["margin"] = Number(1.0);
	EXPECT_FALSE(Configured("a", node).UpdateReplayProjection());
	node.properties.clear();
	VectorElement &b = Configured("b", node);
	// This goes on the element's own style, not into the node, and takes effect with the next
	// Update.
	ASSERT_TRUE(b.SetProperty("backdrop-filter", "blur(2px)"));
	context->Update();
	EXPECT_FALSE(b.UpdateReplayProjection());
	b.RemoveProperty("backdrop-filter");
	context->Update();
	// Removing the filter makes the answer true again, so it follows the current style and not a
	// state fixed by Configure.
	EXPECT_TRUE(b.UpdateReplayProjection());
	// The div is an ordinary core element and no VectorElement, and a single such child is enough
	// to rule the replay out.
	ASSERT_NE(b.AppendChild(Rml::Factory::InstanceElement(&b, "div", "div", Rml::XMLAttributes())), nullptr);
	EXPECT_FALSE(b.UpdateReplayProjection());
}

TEST_F(VectorElementTest, ACopyHoldsCellsOfItsOwnWithTheSameValues) {
	Node node;
	node.type = "vector";
	node.paths.push_back(VectorRectPath(0, 0, 1, 1, {1, 1, 1, 1}));
	// The dither makes the element own a fault cell, so there is one to copy.
	node.properties["backdrop-dither"] = Number(0.5);
	VectorElement &original = Configured("a", node);
	ASSERT_NE(original.replayOpacity, nullptr);
	*original.replayOpacity = 0.25f;
	// The opacity and this offset now differ from the 1 and 0 that Configure would give, so equal
	// values in the copy can only come from the live cells.
	original.SetImageCoordinate("image-offset-y", 3.0);
	VectorElement &copy = Element("b");
	copy.CopyArtworkFrom(original);
	EXPECT_EQ(copy.artwork.paths.size(), 1u);
	EXPECT_EQ(copy.hasImage, original.hasImage);
	EXPECT_EQ(copy.replayEligible, original.replayEligible);
	ASSERT_NE(copy.replayOpacity, nullptr);
	ASSERT_NE(copy.backdropFaults, nullptr);
	// The pointers must differ although the values agree: with a shared cell, fading one element
	// would fade the other too.
	EXPECT_NE(copy.replayOpacity, original.replayOpacity);
	EXPECT_NE(copy.backdropFaults, original.backdropFaults);
	EXPECT_NE(copy.imageCoordinates, original.imageCoordinates);
	EXPECT_EQ(*copy.replayOpacity, 0.25f);
	EXPECT_EQ(*copy.backdropFaults, *original.backdropFaults);
	EXPECT_EQ(*copy.imageCoordinates, *original.imageCoordinates);
	*copy.replayOpacity = 0.75f;
	(*copy.backdropFaults)[0] = 0.0f;
	// The copy's three cells have now been changed, and the original must still hold 0.25, 0.5 and
	// 0.
	copy.SetImageCoordinate("image-offset-x", 9.0);
	EXPECT_EQ(*original.replayOpacity, 0.25f);
	EXPECT_EQ((*original.backdropFaults)[0], 0.5f);
	EXPECT_EQ((*original.imageCoordinates)[0], 0.0);
	// Any other name writes the vertical scale.
	copy.SetImageCoordinate("image-tilt", 4.0);
	EXPECT_EQ((*copy.imageCoordinates)[3], 4.0);
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
