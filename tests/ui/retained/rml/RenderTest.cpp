// Drawing a context: the calls the core makes on its render interface for boxes, scrolling and
// moving, filters, masks and backdrop filters, clipping, transforms, suppressed elements and text.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Decorator.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/render/RenderManager.h"

namespace VELMOR_FILE_SCOPE {

// Load puts this ahead of every test body. With no body margin, an element's left and top are also
// its context pixels, which the expected coordinates rely on.
const char sheet[] = "body{margin:0;width:100%;height:100%;font-family:marine;font-size:16px;color:#fff;}"
                     "div{display:block;}";

// A mask decorator that draws one recorded call per element.
class MaskDecorator : public Rml::Decorator {
public:
	explicit MaskDecorator(std::vector<std::string> &log_) : log(log_) {}
	// The handle is a bare 1 with nothing allocated behind it, so ReleaseElementData has only to
	// log. The logged pairs show when the core makes and drops per-element data.
	Rml::DecoratorDataHandle GenerateElementData(Rml::Element *, Rml::BoxArea) const override {
		log.push_back("GenerateElementData");
		return 1;
	}
	void ReleaseElementData(Rml::DecoratorDataHandle) const override { log.push_back("ReleaseElementData"); }
	void RenderElement(Rml::Element *, Rml::DecoratorDataHandle) const override { log.push_back("MaskRender"); }
	// Refers to the fixture's vector. The const overrides above can still append, because
	// constness of the decorator does not reach through a reference.
	std::vector<std::string> &log;
};

class MaskInstancer : public Rml::DecoratorInstancer {
public:
	explicit MaskInstancer(std::vector<std::string> &log_) : log(log_) {
		// One keyword property accepts the argument the tests write as tz-mask(alpha).
		// InstanceDecorator ignores the parsed value.
		RegisterProperty("mode", "alpha").AddParser("keyword", "alpha");
	}
	Rml::SharedPtr<Rml::Decorator> InstanceDecorator(const Rml::String &, const Rml::PropertyDictionary &,
	                                                 const Rml::DecoratorInstancerInterface &) override {
		log.push_back("InstanceDecorator");
		return std::make_shared<MaskDecorator>(log);
	}
	std::vector<std::string> &log;
};

// Every string becomes one quad per character at the given position; the version may be bumped.
class TextFontEngine : public rmlTest::LayoutFontEngine {
public:
	// The face handle is used as a plain number: each character advances by half of it, so "aaaa"
	// with face 16 starts its quads at x + 0, 8, 16 and 24 and returns 4 * 16 / 2 = 32.
	int GenerateString(Rml::RenderManager &manager, Rml::FontFaceHandle face, Rml::FontEffectsHandle,
	                   Rml::StringView text, Rml::Vector2f position, Rml::ColourbPremultiplied colour, float,
	                   const Rml::TextShapingContext &, Rml::TexturedMeshList &meshes) override {
		// Copied out of the view, since the record is read long after this call has returned.
		generated.push_back({std::string(text), position});
		Rml::TexturedMesh mesh;
		mesh.texture = manager.LoadTexture("glyphs");
		for (size_t i = 0; i < text.size(); i++) {
			// Taken before this character's vertices go in, so its indices start at its own quad:
			// the second character gets 4, 5, 6, 4, 6, 7.
			const int base = int(mesh.mesh.vertices.size());
			const float x = position.x + float(i) * float(face) * 0.5f;
			// Corners run from the top left round to the bottom left. A y of -1 is above the
			// baseline, so each quad is 4 wide and stands 8 high on position.y.
			for (Rml::Vector2f corner : {Rml::Vector2f(0, -1), Rml::Vector2f(1, -1), Rml::Vector2f(1, 0), Rml::Vector2f(0, 0)}) {
				mesh.mesh.vertices.push_back({Rml::Vector2f(x + corner.x * 4.0f, position.y + corner.y * 8.0f), colour, {}});
			}
			for (int k : {0, 1, 2, 0, 2, 3}) {
				mesh.mesh.indices.push_back(base + k);
			}
		}
		meshes.push_back(std::move(mesh));
		return int(text.size()) * int(face) / 2;
	}
	// A test raises the version to make the core generate its strings again although no text has
	// changed.
	int GetVersion(Rml::FontFaceHandle) override { return version; }

	struct Generated {
		std::string text;
		Rml::Vector2f position;
	};
	// Grows for the whole test; Frame does not clear it, so the expected sizes are running totals.
	std::vector<Generated> generated;
	int version = 1;
};

// An element that hides itself and its subtree from drawing.
class SuppressedElement : public Rml::Element {
public:
	using Rml::Element::Element;
	bool IsRenderSuppressed() const override { return true; }
};

class SuppressedInstancer : public Rml::ElementInstancer {
public:
	// The element comes from new here and goes back through ReleaseElement, whose delete must stay
	// the match of this allocation.
	Rml::ElementPtr InstanceElement(Rml::Element *, const Rml::String &tag, const Rml::XMLAttributes &) override {
		return Rml::ElementPtr(new SuppressedElement(tag));
	}
	void ReleaseElement(Rml::Element *element) override { delete element; }
};

// A test calls Load once to build a document, then Frame for each drawn frame, and compares the
// call strings that render recorded. Decorator events go to log instead, because MaskDecorator
// makes no call on the render interface.
class RmlRenderTest : public ::testing::Test {
protected:
	void SetUp() override {
		// Core state left by an earlier test goes first. The interfaces are set before Initialise,
		// and this fixture's fonts and render after Install, so that they are the ones in force.
		// The instancers are registered once the core is up.
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		Rml::Factory::RegisterDecoratorInstancer("tz-mask", &mask);
		Rml::Factory::RegisterElementInstancer("tz-hidden", &suppressed);
	}
	// Runs before the fixture's members are destroyed. The core was given plain pointers to fonts,
	// render, mask and suppressed, so it has to let go of them here.
	void TearDown() override { Rml::Shutdown(); }

	// Leaves the document shown and updated but not rendered. The context name is fixed, so a test
	// that loads more than once must remove the "render" context before the next call.
	Rml::ElementDocument *Load(const std::string &body, float ratio = 1.0f, const std::string &extraSheet = "") {
		context = Rml::CreateContext("render", {640, 480});
		EXPECT_NE(context, nullptr);
		// Set before the document is loaded, so dp lengths resolve at this ratio from the first
		// update.
		context->SetDensityIndependentPixelRatio(ratio);
		Rml::ElementDocument *document = context->LoadDocumentFromMemory(std::string("<rml><head><style>") + sheet +
		                                                                 extraSheet + "</style></head><body>" + body +
		                                                                 "</body></rml>");
		EXPECT_NE(document, nullptr);
		if (document != nullptr) {
			document->Show();
		}
		context->Update();
		return document;
	}
	// The calls of one frame.
	std::vector<std::string> Frame() {
		// Only the call list and the decorator log start afresh here. A test that wants a new
		// count of render.compiled has to clear that itself.
		render.calls.clear();
		log.clear();
		// Styles and layout changed since the last frame are brought up to date before drawing, so
		// a test can set a property and call Frame straight away.
		context->Update();
		EXPECT_TRUE(context->Render());
		// Returned as a copy, so a test can keep one frame's calls while the next Frame clears the
		// list.
		return render.calls;
	}
	static std::vector<std::string> Only(const std::vector<std::string> &calls, const std::string &prefix) {
		std::vector<std::string> out;
		for (const std::string &call : calls) {
			// Searching backwards from position 0 can match only at the start, so this is a prefix
			// test: "SetScissorRegion" does not pick up "EnableScissorRegion on".
			if (call.rfind(prefix, 0) == 0) {
				out.push_back(call);
			}
		}
		return out;
	}
	// Decimal, the form in which handles appear in the recorded calls.
	static std::string H(uintptr_t handle) { return std::to_string(handle); }

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	TextFontEngine fonts;
	// Must stay declared above mask, which is constructed with a reference to it.
	std::vector<std::string> log;
	MaskInstancer mask{log};
	SuppressedInstancer suppressed;
	// Owned by the core: RemoveContext or Shutdown destroys it, and the fixture never deletes it.
	Rml::Context *context = nullptr;
};

TEST_F(RmlRenderTest, ABoxIsOneGeometryKeptAcrossScrollingAndMoving) {
	// The scroller lies at (20,30). The box adds left 5 and margin-top 10, which gives the
	// translation (25,40) expected below.
	Rml::ElementDocument *document =
	    Load("<div id='scroller' style='position:absolute;left:20px;top:30px;width:100px;height:50px;overflow:auto'>"
	         "<div id='box' style='position:relative;left:5px;margin-top:10px;height:40px;background-color:#f00;"
	         "border:2px #00f'/><div style='height:200px'/></div>");
	const std::vector<std::string> first = Frame();
	ASSERT_EQ(Only(first, "CompileGeometry").size(), 1u) << ::testing::PrintToString(first);
	const uintptr_t box = render.compiled.back();
	// The background quad and four border trapezoids.
	EXPECT_EQ(render.compiledSizes[box], std::make_pair(size_t(20), size_t(30)));
	const std::vector<std::string> draws = Only(first, "RenderGeometry");
	ASSERT_EQ(draws.size(), 1u);
	EXPECT_EQ(draws[0], "RenderGeometry " + H(box) + " (25,40)");
	// In the border box's own coordinates: the background fills it and the top border is its first 2 rows.
	const Rml::Mesh &mesh = render.compiledMeshes[box];
	// The border box is 100 wide and 40 + 2 + 2 = 44 high, and vertex 2 is its bottom right
	// corner. Vertices 4 to 7 belong to the top border; number 6 is its inner right corner, 2 px
	// in from the side and 2 px down.
	EXPECT_EQ(mesh.vertices[2].position, Rml::Vector2f(100, 44));
	EXPECT_EQ(mesh.vertices[0].colour, Rml::ColourbPremultiplied(255, 0, 0, 255));
	EXPECT_EQ(mesh.vertices[6].position, Rml::Vector2f(98, 2));

	// The content is 10 + 44 + 200 = 254 px high in a 50 px view, so 15 is reached without
	// clamping. Only the translation may change: 40 - 15 = 25.
	document->GetElementById("scroller")->SetScrollTop(15);
	std::vector<std::string> scrolled = Frame();
	EXPECT_TRUE(Only(scrolled, "CompileGeometry").empty());
	EXPECT_EQ(Only(scrolled, "RenderGeometry"), std::vector<std::string>{"RenderGeometry " + H(box) + " (25,25)"});

	// Ten more pixels of left take x from 25 to 35, while y keeps the scroll offset.
	document->GetElementById("box")->SetProperty("left", "15px");
	std::vector<std::string> moved = Frame();
	EXPECT_TRUE(Only(moved, "CompileGeometry").empty());
	EXPECT_EQ(Only(moved, "RenderGeometry"), std::vector<std::string>{"RenderGeometry " + H(box) + " (35,25)"});

	// A new colour makes the geometry again and releases the old one.
	document->GetElementById("box")->SetProperty("background-color", "#0f0");
	std::vector<std::string> recoloured = Frame();
	EXPECT_EQ(Only(recoloured, "CompileGeometry").size(), 1u);
	// Exactly one release over all four frames, so scrolling and moving gave up no geometry
	// either.
	EXPECT_EQ(render.releasedGeometry, std::vector<uintptr_t>{box});
}

TEST_F(RmlRenderTest, OpacityMultipliesIntoPremultipliedColours) {
	// The two opacities multiply to 0.25. The outer div has no background, so the inner one's quad
	// is the only geometry compiled.
	Load("<div style='opacity:0.5'><div style='height:10px;background-color:rgba(200,100,50,255);opacity:0.5'/></div>");
	Frame();
	ASSERT_EQ(render.compiled.size(), 1u);
	const Rml::Vertex &v = render.compiledMeshes[render.compiled[0]].vertices[0];
	// 255 * 0.25 rounds to 64; each channel is scaled by it.
	EXPECT_EQ(v.colour, Rml::ColourbPremultiplied(50, 25, 13, 64));
}

TEST_F(RmlRenderTest, FilterOpacityDrawsIntoALayerCompositedOntoTheMainTarget) {
	Load("<div style='height:10px;background-color:#fff;filter:opacity(50%)'/>");
	const std::vector<std::string> first = Frame();
	ASSERT_EQ(render.filterNames, std::vector<std::string>{"opacity"});
	EXPECT_FLOAT_EQ(render.filterParameters[0].at("value").Get<float>(), 0.5f);
	// What follows the name is the filter's handle, needed to recognise it in the composite. The
	// compile call appears in the first frame only, which is why the exact sequence is checked on
	// the second.
	const std::string filter = Only(first, "CompileFilter")[0].substr(std::string("CompileFilter opacity ").size());
	const std::vector<std::string> second = Frame();
	ASSERT_EQ(second.size(), 4u) << ::testing::PrintToString(second);
	const std::string layer = second[0].substr(std::string("PushLayer ").size());
	EXPECT_EQ(second[0].rfind("PushLayer ", 0), 0u);
	EXPECT_EQ(second[1].rfind("RenderGeometry ", 0), 0u);
	// Layer 0 is the main target. The composite has to come before the pop, while the layer still
	// holds the drawing.
	EXPECT_EQ(second[2], "CompositeLayers " + layer + " 0 Blend [" + filter + "]");
	EXPECT_EQ(second[3], "PopLayer");
	EXPECT_EQ(render.filterNames.size(), 1u);
}

TEST_F(RmlRenderTest, AMaskImageIsSavedFromItsOwnLayerAndReleasedAfterTheComposite) {
	Load("<div style='height:10px;background-color:#fff;mask-image:tz-mask(alpha)'/>");
	// Uses up the one-time calls and log entries, so the next frame shows just what is repeated
	// each time.
	Frame();
	const std::vector<std::string> calls = Frame();
	ASSERT_EQ(calls.size(), 8u) << ::testing::PrintToString(calls);
	// "PushLayer " is 10 characters long, so the rest is the layer handle.
	const std::string layer = calls[0].substr(10);
	const std::string maskLayer = calls[2].substr(10);
	const std::string maskFilter = calls[3].substr(std::string("SaveLayerAsMaskImage ").size());
	EXPECT_EQ(calls[1].rfind("RenderGeometry ", 0), 0u);
	EXPECT_EQ(calls[2].rfind("PushLayer ", 0), 0u);
	// No draw comes between the second push and the save, because MaskDecorator only logs. With a
	// drawing decorator its calls would stand here.
	EXPECT_EQ(calls[3].rfind("SaveLayerAsMaskImage ", 0), 0u);
	EXPECT_EQ(calls[4], "PopLayer");
	EXPECT_EQ(calls[5], "CompositeLayers " + layer + " 0 Blend [" + maskFilter + "]");
	EXPECT_EQ(calls[6], "PopLayer");
	// The mask filter is made anew each frame by the save, unlike a compiled filter. It can be
	// released only after the composite at index 5 has used it.
	EXPECT_EQ(calls[7], "ReleaseFilter " + maskFilter);
	EXPECT_NE(layer, maskLayer);
	// The decorator and its element data carry over from the first frame; only the drawing is
	// repeated.
	EXPECT_EQ(log, std::vector<std::string>{"MaskRender"});
}

TEST_F(RmlRenderTest, BackdropFiltersCompileAtTheRatioAndCompositeThroughABackdropLayer) {
	Load("<div style='position:absolute;left:10px;top:20px;width:30px;height:40px;"
	     "backdrop-filter:blur(8dp) saturate(0.5)'/>",
	     1.5f);
	Frame();
	ASSERT_EQ(render.filterNames, (std::vector<std::string>{"blur", "saturate"}));
	// 8dp at a ratio of 1.5 is 12 px.
	EXPECT_FLOAT_EQ(render.filterParameters[0].at("sigma").Get<float>(), 12.0f);
	EXPECT_FLOAT_EQ(render.filterParameters[1].at("value").Get<float>(), 0.5f);
	// Read before the next Frame, which clears render.calls and does not compile these filters
	// again.
	const std::vector<std::string> compiled = Only(render.calls, "CompileFilter");
	const std::vector<std::string> calls = Frame();
	ASSERT_EQ(calls.size(), 7u) << ::testing::PrintToString(calls);
	EXPECT_EQ(calls[0], "EnableScissorRegion on");
	// The border box in pixels; the lengths in px stay as they are at any ratio.
	EXPECT_EQ(calls[1], "SetScissorRegion 10,20,40,60");
	const std::string layer = calls[2].substr(10);
	// The main target is first copied into the layer through both filters, in the order the style
	// lists them. The next composite brings the result back with no filter, so nothing is applied
	// twice.
	EXPECT_EQ(calls[3], "CompositeLayers 0 " + layer + " Blend [" + compiled[0].substr(compiled[0].rfind(' ') + 1) +
	                        " " + compiled[1].substr(compiled[1].rfind(' ') + 1) + "]");
	EXPECT_EQ(calls[4], "CompositeLayers " + layer + " 0 Blend []");
	EXPECT_EQ(calls[5], "PopLayer");
	EXPECT_EQ(calls[6], "EnableScissorRegion off");
}

TEST_F(RmlRenderTest, NestedLayersBalanceAndCompositeOntoTheOuterLayer) {
	Load("<div style='height:30px;filter:opacity(0.5)'><div style='height:10px;background-color:#fff;"
	     "filter:blur(2px)'/></div>");
	Frame();
	const std::vector<std::string> calls = Frame();
	const std::vector<std::string> pushes = Only(calls, "PushLayer");
	ASSERT_EQ(pushes.size(), 2u);
	EXPECT_EQ(Only(calls, "PopLayer").size(), 2u);
	const std::string outer = pushes[0].substr(10), inner = pushes[1].substr(10);
	const std::vector<std::string> composites = Only(calls, "CompositeLayers");
	ASSERT_EQ(composites.size(), 2u);
	// The child finishes first and must land on its parent's layer. Going straight to layer 0
	// would escape the parent's opacity.
	EXPECT_EQ(composites[0].rfind("CompositeLayers " + inner + " " + outer + " Blend [", 0), 0u);
	EXPECT_EQ(composites[1].rfind("CompositeLayers " + outer + " 0 Blend [", 0), 0u);
	for (const std::string &c : composites) {
		EXPECT_EQ(c.find("Replace"), std::string::npos);
	}
}

TEST_F(RmlRenderTest, FiltersThatCompileToNothingPushNoLayer) {
	// Set before Load, so the very first attempt to compile the filter is already refused. The
	// element must then be drawn directly, without its filter, and not vanish.
	render.failFilters = {"opacity"};
	Load("<div style='height:10px;background-color:#fff;filter:opacity(0.5)'/>");
	Frame();
	const std::vector<std::string> calls = Frame();
	EXPECT_TRUE(Only(calls, "PushLayer").empty()) << ::testing::PrintToString(calls);
	EXPECT_EQ(Only(calls, "RenderGeometry").size(), 1u);
}

TEST_F(RmlRenderTest, OverflowHiddenScissorsToThePaddingBox) {
	Load("<div style='position:absolute;left:10.4px;top:20px;width:60px;height:60px;padding:5px;border:3px #fff;"
	     "overflow:hidden'><div style='width:200px;height:200px;background-color:#f00'/></div>"
	     "<div style='position:relative;height:10px;background-color:#00f'/>");
	const std::vector<std::string> calls = Frame();
	// The border is left out and the padding kept: 10.4 + 3 = 13.4 gives left 13, 20 + 3 gives top
	// 23, and the padding box of 60 + 5 + 5 = 70 ends at 83 and 93.
	EXPECT_EQ(Only(calls, "SetScissorRegion"), std::vector<std::string>{"SetScissorRegion 13,23,83,93"});
	// The child draws inside the scissor; the later sibling outside it.
	auto on = std::find(calls.begin(), calls.end(), "EnableScissorRegion on");
	auto off = std::find(calls.begin(), calls.end(), "EnableScissorRegion off");
	ASSERT_NE(on, calls.end());
	ASSERT_NE(off, calls.end());
	EXPECT_EQ(std::count_if(on, off, [](const std::string &c) { return c.rfind("RenderGeometry", 0) == 0; }), 1);
	EXPECT_EQ(std::count_if(off, calls.end(), [](const std::string &c) { return c.rfind("RenderGeometry", 0) == 0; }), 1);
	EXPECT_TRUE(Only(calls, "RenderToClipMask").empty());
	// A second frame of the same state asks for the scissor once again, and no more.
	EXPECT_EQ(Only(Frame(), "SetScissorRegion").size(), 1u);
}

TEST_F(RmlRenderTest, ATransformedClipUsesTheClipMaskAndItsClippingChildIntersects) {
	Load("<div style='position:absolute;left:100px;top:100px;width:60px;height:60px;overflow:hidden;"
	     "transform:rotate(30deg)'><div style='width:40px;height:40px;overflow:hidden'><div style='width:200px;"
	     "height:200px;background-color:#f00'/></div></div>");
	const std::vector<std::string> calls = Frame();
	const std::vector<std::string> masks = Only(calls, "RenderToClipMask");
	// A scissor is an upright rectangle and cannot follow a rotated box. The child needs one mask,
	// from the outer box; the grandchild needs two, from the outer box and the child.
	ASSERT_EQ(masks.size(), 3u) << ::testing::PrintToString(calls);
	EXPECT_EQ(masks[0].rfind("RenderToClipMask Set ", 0), 0u);
	EXPECT_EQ(masks[0].substr(masks[0].rfind(' ')), " (100,100)");
	// The grandchild's mask is made again with the child's box intersected.
	EXPECT_EQ(masks[1].rfind("RenderToClipMask Set ", 0), 0u);
	EXPECT_EQ(masks[2].rfind("RenderToClipMask Intersect ", 0), 0u);
	// The mask stays enabled while its contents are replaced for the grandchild, hence a single on
	// and off.
	EXPECT_EQ(Only(calls, "EnableClipMask"), (std::vector<std::string>{"EnableClipMask on", "EnableClipMask off"}));
	EXPECT_TRUE(Only(calls, "SetScissorRegion").empty());
	const std::vector<std::string> transforms = Only(calls, "SetTransform");
	ASSERT_FALSE(transforms.empty());
	EXPECT_EQ(transforms.front(), "SetTransform matrix");
	// The transform must be cleared by the end of the frame, or later drawing would inherit the
	// rotation.
	EXPECT_EQ(transforms.back(), "SetTransform null");
}

TEST_F(RmlRenderTest, ASuppressedElementDrawsNeitherItselfNorItsSubtree) {
	Load("<div style='height:10px;background-color:#fff'/><tz-hidden style='display:block;height:10px;"
	     "background-color:#fff'><div style='height:5px;background-color:#f00'/></tz-hidden>");
	const std::vector<std::string> calls = Frame();
	EXPECT_EQ(Only(calls, "RenderGeometry").size(), 1u);
	// The hidden subtree is not even compiled: the one geometry belongs to the first div.
	EXPECT_EQ(render.compiled.size(), 1u);
}

TEST_F(RmlRenderTest, PaintingOrderFollowsZIndexAndPositioning) {
	Load("<div style='position:relative'>"
	     "<div id='a' style='position:absolute;z-index:2;width:5px;height:5px;background-color:#010101'/>"
	     "<div id='b' style='position:absolute;z-index:-1;width:5px;height:5px;background-color:#020202'/>"
	     "<div id='c' style='position:relative;width:5px;height:5px;background-color:#030303'/>"
	     "<div id='d' style='width:5px;height:5px;background-color:#040404'/>"
	     "<div id='e' style='display:inline-block;width:5px;height:5px;background-color:#050505'/></div>");
	Frame();
	std::vector<int> order;
	for (const auto &draw : render.rendered) {
		// The red channel holds a number from 1 to 5 for a to e. The colours are opaque, so
		// premultiplying leaves it unchanged.
		order.push_back(render.compiledMeshes[draw.geometry].vertices[0].colour.red);
	}
	// Negative z-index first (b), then the in-flow block (d), the inline-block (e), the positioned
	// box without z-index (c) and last the positive z-index (a).
	EXPECT_EQ(order, (std::vector<int>{2, 4, 5, 3, 1}));
}

// Each kind of stacking context, drawn before an in-flow box that overlaps it and after one it
// overlaps: the hit answers the box drawn last over the point.
TEST_F(RmlRenderTest, TheHitAnswersTheBoxPaintedOnTopForEveryStackingContext) {
	// "FLEX " is a marker of this test, cut off before the style is used. It makes the parent a
	// flex container, where z-index works on an item that is not positioned.
	const char *kinds[] = {"opacity:0.5", "filter:opacity(0.9)", "backdrop-filter:blur(2px)", "mask-image:tz-mask(alpha)",
	                       "position:relative", "transform:rotate(0.1deg)", "FLEX z-index:1", "FLEX z-index:-1",
	                       "position:relative;z-index:-1", "display:inline-block;vertical-align:top"};
	for (const std::string kind : kinds) {
		SCOPED_TRACE(kind);
		const bool flex = kind.rfind("FLEX ", 0) == 0;
		const std::string style = flex ? kind.substr(5) : kind;
		const std::string box = "width:40px;height:40px;";
		// Under a block parent the boxes usually step diagonally: before at (0,0), k at (20,20),
		// after at (40,40). In a flex row they overlap sideways by 20 px, and flex-shrink:0 keeps
		// them 40 px wide.
		Load(std::string("<div style='") + (flex ? "display:flex;" : "") + "width:200px'>" +
		     "<div id='before' style='" + box + "background-color:#ff0000;flex-shrink:0'/>" + "<div id='k' style='" + box +
		     (flex ? "margin-left:-20px;" : "margin-top:-20px;margin-left:20px;") + "flex-shrink:0;background-color:#00ff00;" +
		     style + "'/>" + "<div id='after' style='" + box +
		     (flex ? "margin-left:-20px;" : "margin-top:-20px;margin-left:40px;") + "flex-shrink:0;background-color:#0000ff'/></div>");
		Frame();
		// The box drawn last over each point, from the recorded draws.
		Rml::ElementDocument *document = context->GetDocument(0);
		for (const char *id : {"before", "k", "after"}) {
			Rml::Element *e = document->GetElementById(id);
			ASSERT_NE(e, nullptr);
			const Rml::Vector2f at = e->GetAbsoluteOffset();
			// For k at (20,20) these are (25,25), shared with before, (55,55), shared with after,
			// and (45,25), on k alone.
			for (const Rml::Vector2f point : {at + Rml::Vector2f(5, 5), at + Rml::Vector2f(35, 35), at + Rml::Vector2f(25, 5)}) {
				int top = 0;
				// Draws are walked in painting order and a later cover overwrites top, so the box
				// drawn last wins; 0 means no box was there.
				for (const auto &draw : render.rendered) {
					const auto &mesh = render.compiledMeshes[draw.geometry];
					if (mesh.vertices.size() != 4) {
						continue;
					}
					// The bounds take in the translation but no transform. The 0.1 degree turn
					// moves a corner of a 40 px box by about 0.05 px, far less than the points' 5
					// px distance from the edges.
					float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
					for (const auto &v : mesh.vertices) {
						x0 = std::min(x0, v.position.x + draw.translation.x);
						y0 = std::min(y0, v.position.y + draw.translation.y);
						x1 = std::max(x1, v.position.x + draw.translation.x);
						y1 = std::max(y1, v.position.y + draw.translation.y);
					}
					if (point.x >= x0 && point.y >= y0 && point.x < x1 && point.y < y1) {
						// Told apart by hue: opacity scales every channel.
						const auto &colour = mesh.vertices[0].colour;
						top = colour.red > 0 ? 1 : colour.green > 0 ? 2 : colour.blue > 0 ? 3 : top;
					}
				}
				Rml::Element *hit = context->GetElementAtPoint(point);
				ASSERT_NE(hit, nullptr);
				// The parent, the body or another element gives 0, which fails against a point
				// where a box was drawn.
				const int hitColour = hit->GetId() == "before" ? 1 : hit->GetId() == "k" ? 2 : hit->GetId() == "after" ? 3 : 0;
				EXPECT_EQ(hitColour, top) << hit->GetId() << " at " << point.x << "," << point.y;
			}
		}
		// Frees the name for the next kind's Load. The pointer is dead from here on.
		Rml::RemoveContext("render");
		context = nullptr;
	}
}

TEST_F(RmlRenderTest, ReleasedGeometryCompilesOnceMoreOnTheNextFrame) {
	Load("<div style='height:10px;background-color:#fff'/><div style='height:10px;border:1px #f00'/>");
	Frame();
	ASSERT_EQ(render.compiled.size(), 2u);
	Rml::ReleaseCompiledGeometry();
	// One geometry for the background and one for the border. Both are rebuilt in the next frame
	// and kept in the one after, so the release costs a single recompile.
	EXPECT_EQ(render.releasedGeometry.size(), 2u);
	EXPECT_EQ(Only(Frame(), "CompileGeometry").size(), 2u);
	EXPECT_TRUE(Only(Frame(), "CompileGeometry").empty());
}

TEST_F(RmlRenderTest, AnUnbalancedPopWarnsAndAsksNothing) {
	Load("<div style='height:10px;background-color:#fff'/>");
	Rml::RenderManager &manager = context->GetRenderManager();
	// With nothing pushed, the top is the base layer 0, which a pop must not remove.
	EXPECT_EQ(manager.GetTopLayer(), 0u);
	// An unbalanced pop warns and asks nothing of the interface.
	manager.PopLayer();
	// Load updates without rendering, so the list is still empty before the pop and needs no
	// clearing.
	EXPECT_TRUE(render.calls.empty());
	EXPECT_EQ(backEnds.system.Count(Rml::Log::LT_WARNING), 1);
}

TEST_F(RmlRenderTest, TextIsGeneratedOncePerLineAtItsBaseline) {
	Rml::ElementDocument *document =
	    Load("<div id='t' style='position:absolute;left:10px;top:20px;width:40px;font-size:16px'>aaaa bbbb</div>");
	// At 8 px per character the whole text is 72 px and does not fit in 40, so it breaks at the
	// space into two lines of 32.
	Frame();
	// Two lines of 32 px at 16 px line spacing, each at the baseline 12 px below its top.
	ASSERT_EQ(fonts.generated.size(), 2u);
	EXPECT_EQ(fonts.generated[0].text, "aaaa");
	// Positions are relative to the text's own origin; the element's (10,20) comes only with the
	// draw's translation. The second baseline is 12 + 16 = 28.
	EXPECT_EQ(fonts.generated[0].position, Rml::Vector2f(0, 12));
	EXPECT_EQ(fonts.generated[1].text, "bbbb");
	EXPECT_EQ(fonts.generated[1].position, Rml::Vector2f(0, 28));
	const std::vector<std::string> draws = Only(render.calls, "RenderGeometry");
	ASSERT_EQ(draws.size(), 2u);
	EXPECT_EQ(draws[0].substr(draws[0].rfind(' ')), " (10,20)");
	EXPECT_NE(render.rendered[0].texture, 0u);

	// Unchanged text is neither generated nor compiled again.
	Frame();
	EXPECT_EQ(fonts.generated.size(), 2u);
	EXPECT_TRUE(Only(render.calls, "CompileGeometry").empty());

	// The cast is sound only because the div's sole child is the text node made from its content.
	auto *text = static_cast<Rml::ElementText *>(document->GetElementById("t")->GetChild(0));
	text->SetText("cc");
	Frame();
	ASSERT_EQ(fonts.generated.size(), 3u);
	EXPECT_EQ(fonts.generated[2].text, "cc");

	fonts.version++;
	Frame();
	// The version change alone brings one more string, the current "cc".
	EXPECT_EQ(fonts.generated.size(), 4u);
}

TEST_F(RmlRenderTest, StateCallsReachTheInterfaceOnlyWhenTheStateChanges) {
	Load("");
	Rml::RenderManager &manager = context->GetRenderManager();
	render.calls.clear();
	// Every setter below is called twice in a row where possible, and the repeat must leave no
	// call in the list.
	const Rml::Matrix4f turn = Rml::Matrix4f::Scale(2, 1, 1);
	manager.SetTransform(&turn);
	manager.SetTransform(&turn);
	manager.SetScissorRegion(Rml::Rectanglei::FromPositionSize({1, 2}, {3, 4}));
	manager.SetScissorRegion(Rml::Rectanglei::FromPositionSize({1, 2}, {3, 4}));
	// A copy, so the changes that follow do not alter what SetState later restores.
	const Rml::RenderState saved = manager.GetState();
	manager.SetTransform(nullptr);
	manager.DisableScissorRegion();
	manager.DisableScissorRegion();
	manager.SetState(saved);
	manager.SetState(saved);
	// A mask needs a pushed layer.
	EXPECT_FALSE(manager.SaveLayerAsMaskImage());
	manager.ResetState();
	// The region from (1,2) of size 3 x 4 is recorded by its edges, 1,2,4,6. SetState brings back
	// the scissor before the transform, and ResetState undoes them in that order too.
	EXPECT_EQ(render.calls, (std::vector<std::string>{"SetTransform matrix", "EnableScissorRegion on",
	                                                  "SetScissorRegion 1,2,4,6", "SetTransform null",
	                                                  "EnableScissorRegion off", "EnableScissorRegion on",
	                                                  "SetScissorRegion 1,2,4,6", "SetTransform matrix",
	                                                  "EnableScissorRegion off", "SetTransform null"}));
	Frame();
	EXPECT_EQ(manager.GetViewport(), Rml::Vector2i(640, 480));
}

struct ImageCase {
	const char *decorator;
	// Expected values of vertices 0 and 2, the quad's opposite corners, in border box coordinates.
	// A flip shows as uv0.x above uv1.x, with the positions unchanged.
	Rml::Vector2f low, high, uv0, uv1;
};

TEST_F(RmlRenderTest, TheImageDecoratorPlacesOneQuadInThePaddingBoxByItsFit) {
	// The recording back end's textures are 16 x 8; the padding box is 64 x 64 at (1, 1).
	const std::vector<ImageCase> cases = {
	    {"image(tex.png)", {1, 1}, {65, 65}, {0, 0}, {1, 1}},
	    {"image(tex.png contain)", {1, 17}, {65, 49}, {0, 0}, {1, 1}},
	    {"image(tex.png cover left top)", {1, 1}, {65, 65}, {0, 0}, {0.5f, 1}},
	    {"image(tex.png cover right center)", {1, 1}, {65, 65}, {0.5f, 0}, {1, 1}},
	    {"image(tex.png scale-none)", {25, 29}, {41, 37}, {0, 0}, {1, 1}},
	    {"image(tex.png scale-down left bottom)", {1, 57}, {17, 65}, {0, 0}, {1, 1}},
	    {"image(tex.png flip-horizontal)", {1, 1}, {65, 65}, {1, 0}, {0, 1}},
	};
	for (const ImageCase &c : cases) {
		SCOPED_TRACE(c.decorator);
		// On the first pass there is no such context yet. The records are cleared after the
		// removal, so index 0 below belongs to this case.
		Rml::RemoveContext("render");
		render.compiled.clear();
		render.rendered.clear();
		Load(std::string("<div style='position:absolute;left:10px;top:20px;width:60px;height:60px;padding:2px;"
		                 "border:1px rgba(0,0,0,0);image-color:rgb(255,128,0);decorator:") +
		     c.decorator + "'/>");
		Frame();
		// The border is fully transparent and there is no background, so the image is the only
		// geometry.
		ASSERT_EQ(render.compiled.size(), 1u);
		const Rml::Mesh &mesh = render.compiledMeshes[render.compiled[0]];
		ASSERT_EQ(mesh.vertices.size(), 4u);
		EXPECT_EQ(mesh.vertices[0].position, c.low);
		EXPECT_EQ(mesh.vertices[2].position, c.high);
		EXPECT_EQ(mesh.vertices[0].tex_coord, c.uv0);
		EXPECT_EQ(mesh.vertices[2].tex_coord, c.uv1);
		EXPECT_EQ(mesh.vertices[0].colour, Rml::ColourbPremultiplied(255, 128, 0, 255));
		ASSERT_EQ(render.rendered.size(), 1u);
		EXPECT_EQ(render.rendered[0].translation, Rml::Vector2f(10, 20));
		EXPECT_NE(render.rendered[0].texture, 0u);
	}
	// One load per joined source, however many elements and contexts' frames use it.
	EXPECT_EQ(std::count_if(render.loadedSources.begin(), render.loadedSources.end(),
	                        [](const std::string &s) { return s.find("tex.png") != std::string::npos; }),
	          1);
}

TEST_F(RmlRenderTest, DecoratorDataFollowsLayoutAndGoesWithTheElement) {
	Rml::ElementDocument *document = Load("<div id='d' style='height:10px;decorator:tz-mask(alpha)'/>");
	Frame();
	// The instancing is in the log although Frame cleared it first, so the decorator is made for
	// the first frame and not during Load.
	EXPECT_EQ(log, (std::vector<std::string>{"InstanceDecorator", "GenerateElementData", "MaskRender"}));
	Frame();
	EXPECT_EQ(log, std::vector<std::string>{"MaskRender"});
	Rml::Element *element = document->GetElementById("d");
	element->SetProperty("height", "20px");
	Frame();
	// A new size replaces the element data, old before new, but keeps the decorator:
	// InstanceDecorator is not logged again.
	EXPECT_EQ(log, (std::vector<std::string>{"ReleaseElementData", "GenerateElementData", "MaskRender"}));
	// No Frame follows to clear the log, so the entries of the last one have to go by hand.
	log.clear();
	// The returned owning pointer is dropped at once, which destroys the element; the raw pointer
	// must not be used afterwards.
	element->GetParentNode()->RemoveChild(element);
	EXPECT_EQ(log, std::vector<std::string>{"ReleaseElementData"});
}

} // namespace VELMOR_FILE_SCOPE
