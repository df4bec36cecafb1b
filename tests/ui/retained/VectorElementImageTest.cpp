// The vector element's image, legacy text and mask decorator on the recording back end: what the
// image quad samples and how it is coloured, what legacy text asks of the host and where its glyphs
// land on a transformed box, and what the "tz-mask" decorator draws.

#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/VectorRectPath.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/controls/VectorMask.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"
#include "ui/retained/runtime/Runtime.h"

namespace VELMOR_FILE_SCOPE {
namespace {

using velmor::ui::HudPrimitive;
using velmor::ui::Node;
using velmor::ui::RuntimeStatistics;
using velmor::ui::Value;
using velmor::ui::ValueType;
using velmor::ui::VectorElement;

// Leaves the kind at Value's default and sets just the first component, so it suits scalar
// properties such as the image offsets and scales.
Value Number(double n) {
	Value v;
	v.components[0] = n;
	return v;
}

// The caller picks the kind because the same string field serves both an image source
// (ValueType::Image) and a keyword such as "additive".
Value Text(ValueType kind, const std::string &text) {
	Value v;
	v.kind = kind;
	v.text = text;
	return v;
}

// Writes its calls into the render interface's record, so their order against the draws shows.
class SamplingRecorder : public velmor::ui::ImageSamplingInterface {
public:
	explicit SamplingRecorder(rmlTest::RecordingRenderInterface &render) : render(render) {}
	// A null rectangle is logged as "none" and also replaces last. After a set and its matching
	// reset last is therefore null, which the hand-over case checks.
	void SetImageSampling(std::shared_ptr<const std::array<double, 4>> rectangle) override {
		render.Log(rectangle != nullptr ? "SetImageSampling set" : "SetImageSampling none");
		last = rectangle;
	}
	rmlTest::RecordingRenderInterface &render;
	std::shared_ptr<const std::array<double, 4>> last;
};

// Lays every text out as the same glyphs: a 10 x 20 unit quad per material given.
class LegacyHost : public RecordingRetainedHost {
public:
	// The arguments of one LayoutLegacyText call, kept so a test can check the units and the
	// alignment code the element passed.
	struct Call {
		std::string text, family;
		float scale, width, height;
		int alignment;
		bool window;
	};
	bool LayoutLegacyText(const std::string &text, const std::string &family, float scale, float width, float height,
	                      int alignment, bool window, std::vector<HudPrimitive> &out) override {
		layouts.push_back({text, family, scale, width, height, alignment, window});
		out.clear();
		for (size_t i = 0; i < glyphMaterials.size(); i++) {
			HudPrimitive p;
			// The pointer c_str() returns holds only while glyphMaterials is unchanged, so a test
			// sets the list before it calls Legacy() and Frame().
			p.material = glyphMaterials[i].c_str();
			const float x = 10.0f * static_cast<float>(i);
			// Corners run from the top left through top right and bottom right to bottom left. The
			// tests index mesh vertices as 4 x glyph + corner and rely on this order.
			const float corners[4][2] = {{x, 0}, {x + 10, 0}, {x + 10, 20}, {x, 20}};
			std::copy(&corners[0][0], &corners[0][0] + 8, &p.corners[0][0]);
			// The rectangle is left, top, right, bottom: corner 1 (top right) gets (0.75, 0.5) and
			// corner 3 (bottom left) gets (0.25, 1.0).
			p.st[0] = 0.25f;
			p.st[1] = 0.5f;
			p.st[2] = 0.75f;
			p.st[3] = 1.0f;
			// Half alpha tells rounding from truncation: 0.5 x 255 = 127.5 is expected as 128 on
			// the legacy glyphs, while an image at opacity 0.5 is expected to truncate to 127.
			p.color[3] = 0.5f;
			out.push_back(p);
		}
		return true;
	}
	// Three glyphs of one material by default, which the element draws as a single run of 12
	// vertices.
	std::vector<std::string> glyphMaterials = {"fonts/a", "fonts/a", "fonts/a"};
	// Grows with every call and is not cleared here, so a test counting layouts over several cases
	// has to clear it itself.
	std::vector<Call> layouts;
};

// Runs a real document on recording interfaces. A test configures an element through Image() or
// Legacy(), renders with Frame(), then reads what render and host recorded. The library is given
// the addresses of the members below, so TearDown shuts it down while they still exist.
class VectorElementImageTest : public ::testing::Test {
public:
	void SetUp() override {
		// Drops any library state an earlier test left, so Initialise below starts afresh with
		// this fixture's interfaces.
		Rml::Shutdown();
		backEnds.Install();
		// The font engine and the render interface have to be in place before Initialise, which
		// takes them up.
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		// The instancers must be registered before the document is loaded: the parser looks up the
		// tags, and the style "tz-mask(alpha)" needs its decorator by name.
		Rml::Factory::RegisterElementInstancer("tz-vector", &vectors);
		Rml::Factory::RegisterElementInstancer("tz-node", &vectors);
		Rml::Factory::RegisterDecoratorInstancer("tz-mask", &masks);
		context = Rml::CreateContext("image", {400, 400});
		ASSERT_NE(context, nullptr);
		// The ratio of 2 enters the size of a legacy unit, 2 x 1.5 = 3 px. Lengths written in px
		// in the document are not scaled by it.
		context->SetDensityIndependentPixelRatio(2.0f);
		// Positions are fixed so that expected values can be worked out by hand: the content box
		// of "img" starts at (10 + 3, 20 + 3) = (13, 23) and is 40 x 20. "plain" carries the same
		// mask as "masked" but is an ordinary div.
		document = context->LoadDocumentFromMemory(
		    "<rml><head><style>body{margin:0;width:100%;height:100%;} tz-vector,tz-node,div{display:block;"
		    "position:absolute;}</style></head><body>"
		    "<tz-vector id='img' style='left:10px;top:20px;width:40px;height:20px;padding:3px'/>"
		    "<tz-vector id='txt' style='left:100px;top:100px;width:90px;height:60px;font-size:24px'/>"
		    "<tz-vector id='masked' style='left:0;top:200px;width:50px;height:50px;opacity:0.5;"
		    "mask-image:tz-mask(alpha)'/>"
		    "<div id='plain' style='left:0;top:300px;width:50px;height:50px;mask-image:tz-mask(alpha)'/></body></rml>");
		ASSERT_NE(document, nullptr);
		document->Show();
		// Lays the document out once, so the elements have their boxes before a test configures
		// them.
		context->Update();
	}
	void TearDown() override {
		Rml::RemoveContext("image");
		Rml::Shutdown();
	}

	// The id must belong to a tz-vector element. For the div "plain" the cast yields null, which
	// must not be dereferenced.
	VectorElement &Element(const char *id) { return *dynamic_cast<VectorElement *>(document->GetElementById(id)); }
	// Sets "name:value;..." on the element, dropping what the last call set.
	void Style(Rml::Element &element, const std::string &declarations) {
		// The names are removed from the element passed now, not from the one they were set on, so
		// within a test all calls have to style the same element.
		for (const std::string &name : styled) {
			element.RemoveProperty(name);
		}
		styled.clear();
		size_t at = 0;
		while (at < declarations.size()) {
			// Without a closing semicolon find returns npos, and the minimum turns that into the
			// end of the string: "opacity:0.5" gives end = 11 and is taken whole.
			const size_t end = std::min(declarations.find(';', at), declarations.size());
			const std::string one = declarations.substr(at, end - at);
			const size_t colon = one.find(':');
			ASSERT_NE(colon, std::string::npos) << one;
			// A declaration naming justify may be refused without failing the test, since its case
			// is about the alignment code sent to the host. The property is still tried first.
			ASSERT_TRUE(element.SetProperty(one.substr(0, colon), one.substr(colon + 1)) || one.find("justify") != std::string::npos) << one;
			// Recorded even if the property was refused, so that the next call removes the name in
			// either case.
			styled.push_back(one.substr(0, colon));
			at = end + 1;
		}
	}
	// Reconfigures the same "img" element on every call and connects it to the sampling recorder,
	// whose entries land in the same call list as the draws.
	VectorElement &Image(const Node &node) {
		VectorElement &element = Element("img");
		element.Configure(node, host, statistics);
		element.imageSampling = &sampling;
		return element;
	}
	// The style goes on before the element is configured. The text "ab" has two letters, but the
	// number of glyphs drawn depends on host.glyphMaterials alone.
	VectorElement &Legacy(const char *style = "") {
		Node node;
		node.type = "text";
		node.legacyText = true;
		VectorElement &element = Element("txt");
		Style(element, style);
		element.Configure(node, host, statistics);
		element.SetCanonicalText("ab");
		return element;
	}
	// Records are cleared first, so afterwards they describe this frame alone; an empty
	// render.compiled means this frame built no geometry. A failed assertion here leaves Frame()
	// only, and the calling test carries on.
	void Frame() {
		render.ClearRecords();
		context->Update();
		ASSERT_TRUE(context->Render());
	}
	// The mesh of the one textured draw.
	const Rml::Mesh &DrawnMesh() {
		// Takes the first draw with a texture; untextured draws are passed over.
		for (const rmlTest::RecordingRenderInterface::Draw &draw : render.rendered) {
			if (draw.texture != 0) {
				return render.compiledMeshes.at(draw.geometry);
			}
		}
		// A static mesh, because a reference is returned. It has no vertices, so callers check the
		// vertex count before they index into it.
		static const Rml::Mesh none;
		ADD_FAILURE() << "no textured draw";
		return none;
	}

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	Rml::ElementInstancerGeneric<VectorElement> vectors;
	velmor::ui::VectorMaskInstancer masks;
	LegacyHost host;
	RuntimeStatistics statistics;
	// Declared after render, which it refers to and which must therefore be constructed first.
	SamplingRecorder sampling{render};
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
	// Property names set by the last Style() call, to be removed by the next.
	std::vector<std::string> styled;
};

// Coordinates left out count as offset 0 and scale 1: with neither vertical property set, v runs
// from 0 to 1 in the first case below.
Node ImageNode(const char *source = "gfx/a.tga") {
	Node n;
	n.type = "image";
	n.properties["image"] = Text(ValueType::Image, source);
	n.properties["image-offset-x"] = Number(0.0);
	return n;
}

// All cases run in turn on one element of one document, so each also shows that nothing of the
// case before it lingers. The sampled range on an axis is 0.5 + offset, plus and minus half the
// scale.
TEST_F(VectorElementImageTest, TheImageQuadSamplesItsCoordinatesInItsColours) {
	// build alters a fresh ImageNode, style is put on the element, and check reads the records
	// after one frame.
	struct Case {
		const char *name;
		std::function<void(Node &)> build;
		const char *style;
		std::function<void(VectorElementImageTest &, VectorElement &)> check;
	};
	const Case cases[] = {
	    {"scale 2 and offset 0 sample u from -0.5 to 1.5 over the content box",
	     [](Node &n) { n.properties["image-scale-x"] = Number(2.0); }, "",
	     [](VectorElementImageTest &t, VectorElement &) {
		     // Scale 2 about the centre gives u from 0.5 - 1 = -0.5 to 0.5 + 1 = 1.5. Values
		     // outside 0 to 1 need a repeating material, hence the "_repeat/" in the source.
		     EXPECT_EQ(t.render.loadedSources, std::vector<std::string>{"material:_repeat/gfx/a.tga"});
		     const Rml::Mesh &mesh = t.DrawnMesh();
		     ASSERT_EQ(mesh.vertices.size(), 4u);
		     EXPECT_EQ(mesh.indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
		     const float u[] = {-0.5f, 1.5f, 1.5f, -0.5f}, v[] = {0, 0, 1, 1};
		     // Vertex positions are relative to the content box; its place on the page comes from
		     // the draw's translation.
		     const float x[] = {0, 40, 40, 0}, y[] = {0, 0, 20, 20};
		     for (size_t i = 0; i < 4; i++) {
			     EXPECT_EQ(mesh.vertices[i].tex_coord.x, u[i]) << i;
			     EXPECT_EQ(mesh.vertices[i].tex_coord.y, v[i]) << i;
			     EXPECT_EQ(mesh.vertices[i].position.x, x[i]) << i;
			     EXPECT_EQ(mesh.vertices[i].position.y, y[i]) << i;
			     EXPECT_EQ(mesh.vertices[i].colour, Rml::ColourbPremultiplied(255, 255, 255, 255)) << i;
		     }
		     // Drawn at the content box, inside the 3 px padding.
		     EXPECT_EQ(t.render.rendered.back().translation, Rml::Vector2f(13.0f, 23.0f));
	     }},
	    {"an offset and a vertical scale move the rectangle about the centre",
	     [](Node &n) {
		     n.properties["image-offset-x"] = Number(0.25);
		     n.properties["image-offset-y"] = Number(-1.0);
		     n.properties["image-scale-y"] = Number(0.5);
	     },
	     "",
	     [](VectorElementImageTest &t, VectorElement &) {
		     const Rml::Mesh &mesh = t.DrawnMesh();
		     ASSERT_EQ(mesh.vertices.size(), 4u);
		     // u is centred on 0.5 + 0.25 = 0.75 and spans 1, so 0.25 to 1.25. v is centred on 0.5
		     // - 1 = -0.5 and spans 0.5, so -0.75 to -0.25.
		     EXPECT_EQ(mesh.vertices[0].tex_coord, Rml::Vector2f(0.25f, -0.75f));
		     EXPECT_EQ(mesh.vertices[2].tex_coord, Rml::Vector2f(1.25f, -0.25f));
	     }},
	    {"an additive image loads the additive repeating material",
	     [](Node &n) { n.properties["image-blend"] = Text(ValueType::Keyword, "additive"); }, "",
	     [](VectorElementImageTest &t, VectorElement &) {
		     EXPECT_EQ(t.render.loadedSources, std::vector<std::string>{"material:tz-add/_repeat/gfx/a.tga"});
	     }},
	    {"opacity 0.5 on opaque white truncates to 127", [](Node &) {}, "opacity:0.5",
	     [](VectorElementImageTest &t, VectorElement &) {
		     const Rml::Mesh &mesh = t.DrawnMesh();
		     ASSERT_EQ(mesh.vertices.size(), 4u);
		     EXPECT_EQ(mesh.vertices[0].colour, Rml::ColourbPremultiplied(127, 127, 127, 127));
	     }},
	    {"the image colour is premultiplied by its alpha and the opacity", [](Node &) {},
	     "image-color:rgba(200,100,50,128);opacity:0.5",
	     [](VectorElementImageTest &t, VectorElement &) {
		     // alpha 64: 200 x 64 / 255 = 50.2, 100 x 64 / 255 = 25.1, 50 x 64 / 255 = 12.5.
		     const Rml::Mesh &mesh = t.DrawnMesh();
		     ASSERT_EQ(mesh.vertices.size(), 4u);
		     // Each product is cut, not rounded: 12.5 becomes 12. The alpha is 128 x 0.5 = 64.
		     EXPECT_EQ(mesh.vertices[0].colour, Rml::ColourbPremultiplied(50, 25, 12, 64));
	     }},
	    {"the coordinates are handed to the back end around exactly the draw", [](Node &) {}, "",
	     [](VectorElementImageTest &t, VectorElement &e) {
		     std::vector<std::string> calls;
		     // Compiles are left out because only the order of sampling calls and draws matters
		     // here.
		     std::copy_if(t.render.calls.begin(), t.render.calls.end(), std::back_inserter(calls),
		                  [](const std::string &c) { return c.rfind("CompileGeometry", 0) != 0; });
		     const auto set = std::find(calls.begin(), calls.end(), "SetImageSampling set");
		     ASSERT_LT(set + 2, calls.end()) << ::testing::PrintToString(calls);
		     EXPECT_EQ((set + 1)->rfind("RenderGeometry ", 0), 0u);
		     // The reset must follow the draw directly, so that no other draw comes between and
		     // samples with this rectangle.
		     EXPECT_EQ(*(set + 2), "SetImageSampling none");
		     EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetImageSampling set"), 1);
		     EXPECT_EQ(t.sampling.last, nullptr);
		     // The back end was told to let go of the rectangle, but the element keeps its own for
		     // the next frame.
		     EXPECT_NE(e.imageCoordinates, nullptr);
	     }},
	    {"a texture that does not load draws nothing", [](Node &n) { n.properties["image"] = Text(ValueType::Image, "gfx/gone.tga"); },
	     "",
	     [](VectorElementImageTest &t, VectorElement &e) {
		     // The cases before left this element with a quad, so this shows that a failed load
		     // neither draws nor keeps the old one.
		     EXPECT_TRUE(t.render.rendered.empty());
		     EXPECT_FALSE(e.imageGeometry);
	     }},
	};
	// The name must match what the renderer is asked for, with the "material:" and "_repeat/"
	// prefixes, not the source written in the node.
	render.failSources.insert("material:_repeat/gfx/gone.tga");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Node node = ImageNode();
		c.build(node);
		Style(Element("img"), c.style);
		VectorElement &element = Image(node);
		Frame();
		c.check(*this, element);
	}
}

TEST_F(VectorElementImageTest, ASourceReloadsOnlyWhenItChangesAndAnUnchangedQuadIsKept) {
	VectorElement &element = Image(ImageNode());
	Frame();
	const size_t compiled = render.compiled.size();
	// The image quad is the only geometry built in the first frame, so the counts below can be
	// read as counts of quads.
	ASSERT_EQ(compiled, 1u);
	Frame();
	EXPECT_TRUE(render.compiled.empty());
	EXPECT_TRUE(render.loadedSources.empty());
	// Setting the same source again still reports success, but must not cause a load in the next
	// frame.
	EXPECT_TRUE(element.SetImageSource("gfx/a.tga"));
	Frame();
	EXPECT_TRUE(render.loadedSources.empty());
	EXPECT_TRUE(element.SetImageSource("gfx/b.tga"));
	Frame();
	EXPECT_EQ(render.loadedSources, std::vector<std::string>{"material:_repeat/gfx/b.tga"});
	// A coordinate rebuilds the quad; one animated to no number keeps the last one.
	element.SetImageCoordinate("image-offset-x", 0.5);
	Frame();
	ASSERT_EQ(render.compiled.size(), 1u);
	element.SetImageCoordinate("image-offset-x", std::nan(""));
	Frame();
	// Nothing is compiled for the NaN, yet the next check finds a draw: the quad for offset 0.5 is
	// still in use.
	EXPECT_TRUE(render.compiled.empty());
	ASSERT_FALSE(render.rendered.empty());
}

// Coordinates arrive as doubles while vertices hold floats, whose largest value is about 3.4e38.
// What has to fit is the computed edge, not just each input.
TEST_F(VectorElementImageTest, CoordinatesPastWhatAVertexHoldsKeepTheLastQuad) {
	struct Case {
		const char *name;
		std::vector<std::pair<const char *, double>> coordinates;
	};
	// In the third case both inputs fit a float, but half the scale adds to the offset: 3e38 +
	// 1.5e38 = 4.5e38 does not.
	const Case cases[] = {
	    {"an offset past the float range", {{"image-offset-x", 1e39}}},
	    {"a huge scale", {{"image-scale-y", 1e300}}},
	    {"an offset and a scale each a float whose edge is not", {{"image-offset-x", 3e38}, {"image-scale-x", -3e38}}},
	    {"an infinite scale", {{"image-scale-x", INFINITY}}},
	};
	VectorElement &element = Image(ImageNode());
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Puts all four coordinates back in range, since the case before left some that are not.
		// The frame that follows gives the quad expected to survive.
		for (const char *name : {"image-offset-x", "image-offset-y"}) {
			element.SetImageCoordinate(name, 0.25);
		}
		for (const char *name : {"image-scale-x", "image-scale-y"}) {
			element.SetImageCoordinate(name, 1.0);
		}
		Frame();
		// The geometry handle of the first textured draw, or 0 if there is none. Equal handles
		// before and after mean the same quad was drawn.
		const auto textured = [this]() {
			for (const rmlTest::RecordingRenderInterface::Draw &draw : render.rendered) {
				if (draw.texture != 0) {
					return draw.geometry;
				}
			}
			return uintptr_t(0);
		};
		const uintptr_t kept = textured();
		ASSERT_NE(kept, 0u);
		for (const auto &[name, value] : c.coordinates) {
			element.SetImageCoordinate(name, value);
		}
		Frame();
		// No new quad, so none with a coordinate of infinity: the last one is drawn again.
		for (const auto &[handle, mesh] : render.compiledMeshes) {
			for (const Rml::Vertex &vertex : mesh.vertices) {
				EXPECT_TRUE(std::isfinite(vertex.tex_coord.x) && std::isfinite(vertex.tex_coord.y));
			}
		}
		EXPECT_TRUE(render.compiled.empty());
		EXPECT_EQ(textured(), kept);
	}
}

// Checks both directions of the exchange: box and font size go to the host in legacy units, and
// the glyph corners that come back are scaled to pixels and placed on the box.
TEST_F(VectorElementImageTest, LegacyTextAsksTheHostAndMapsItsGlyphsOntoTheBox) {
	struct Case {
		const char *name;
		const char *style;
		std::vector<std::string> materials;
		std::function<void(VectorElementImageTest &)> check;
	};
	const Case cases[] = {
	    {"right alignment passes 2, in the box and scale of legacy units", "text-align:right", {"fonts/a"},
	     [](VectorElementImageTest &t) {
		     ASSERT_EQ(t.host.layouts.size(), 1u);
		     const LegacyHost::Call &call = t.host.layouts[0];
		     EXPECT_EQ(call.text, "ab");
		     EXPECT_EQ(call.alignment, 2);
		     EXPECT_FALSE(call.window);
		     // s = 2 x 1.5: 24 px / (48 x 3), 90 / 3, 60 / 3.
		     EXPECT_FLOAT_EQ(call.scale, 24.0f / 144.0f);
		     EXPECT_FLOAT_EQ(call.width, 30.0f);
		     EXPECT_FLOAT_EQ(call.height, 20.0f);
	     }},
	    {"centre passes 1", "text-align:center", {"fonts/a"},
	     [](VectorElementImageTest &t) { EXPECT_EQ(t.host.layouts.at(0).alignment, 1); }},
	    {"justify passes 0", "text-align:justify", {"fonts/a"},
	     [](VectorElementImageTest &t) { EXPECT_EQ(t.host.layouts.at(0).alignment, 0); }},
	    {"glyphs of one material are one geometry", "color:#fff", {"fonts/a", "fonts/a", "fonts/a"},
	     [](VectorElementImageTest &t) {
		     ASSERT_EQ(t.render.rendered.size(), 1u);
		     const Rml::Mesh &mesh = t.render.compiledMeshes.at(t.render.rendered[0].geometry);
		     ASSERT_EQ(mesh.vertices.size(), 12u);
		     // The second glyph's six indices: its vertices start at 4, and the pattern 0, 3, 1,
		     // 1, 3, 2 gives 4, 7, 5, 5, 7, 6. The image quad uses a different pattern.
		     EXPECT_EQ(std::vector<int>(mesh.indices.begin() + 6, mesh.indices.begin() + 12),
		               (std::vector<int>{4, 7, 5, 5, 7, 6}));
		     EXPECT_NE(t.render.rendered[0].texture, 0u);
		     // Unrotated: unit (10, 0) of glyph 1 at 100 + 10 x 3 px; its st rectangle by corner.
		     EXPECT_EQ(mesh.vertices[4].position, Rml::Vector2f(130.0f, 100.0f));
		     // Corner 2 of glyph 1 is unit (20, 20), so 100 + 20 x 3 = 160 on both axes.
		     EXPECT_EQ(mesh.vertices[6].position, Rml::Vector2f(160.0f, 160.0f));
		     EXPECT_EQ(mesh.vertices[5].tex_coord, Rml::Vector2f(0.75f, 0.5f));
		     EXPECT_EQ(mesh.vertices[7].tex_coord, Rml::Vector2f(0.25f, 1.0f));
		     // White text at half the glyph's alpha.
		     EXPECT_EQ(mesh.vertices[0].colour, Rml::ColourbPremultiplied(128, 128, 128, 128));
	     }},
	    {"alternating materials are one geometry per run", "", {"fonts/a", "fonts/b", "fonts/b", "fonts/a"},
	     [](VectorElementImageTest &t) {
		     // Only neighbours are joined: a, b, b, a gives the runs a, bb and a. The two runs of
		     // "fonts/a" share a texture but stay separate draws, which keeps the glyph order.
		     ASSERT_EQ(t.render.rendered.size(), 3u);
		     EXPECT_EQ(t.render.rendered[0].texture, t.render.rendered[2].texture);
		     EXPECT_NE(t.render.rendered[0].texture, t.render.rendered[1].texture);
		     EXPECT_EQ(t.render.compiledMeshes.at(t.render.rendered[1].geometry).vertices.size(), 8u);
	     }},
	    {"a glyph page that does not load draws nothing of its run", "", {"fonts/a", "fonts/gone", "fonts/a"},
	     [](VectorElementImageTest &t) {
		     // The failed page costs only its own run. The runs on either side are still drawn,
		     // and are not merged across the gap.
		     ASSERT_EQ(t.render.rendered.size(), 2u);
		     EXPECT_EQ(t.render.rendered[0].texture, t.render.rendered[1].texture);
	     }},
	};
	render.failSources.insert("material:fonts/gone");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		host.layouts.clear();
		// Must come before Legacy() and Frame(), as the host reads the list when it is asked for a
		// layout.
		host.glyphMaterials = c.materials;
		Legacy(c.style);
		Frame();
		c.check(*this);
	}
}

TEST_F(VectorElementImageTest, RotatedLegacyTextLiesOnTheRotatedBox) {
	VectorElement &element = Legacy("transform:rotate(30deg)");
	Frame();
	ASSERT_EQ(render.rendered.size(), 1u);
	const Rml::Mesh &mesh = render.compiledMeshes.at(render.rendered[0].geometry);
	ASSERT_EQ(mesh.vertices.size(), 12u);
	// The box rotates about its centre (145, 130); a unit is 3 px.
	const double a = 30.0 * std::acos(-1.0) / 180.0;
	for (size_t g = 0; g < 3; g++) {
		const double xs[] = {10.0 * g, 10.0 * g + 10, 10.0 * g + 10, 10.0 * g};
		const double ys[] = {0, 0, 20, 20};
		for (size_t i = 0; i < 4; i++) {
			// Offset of the unrotated corner from the box's centre. The first corner of glyph 0
			// gives dx = -45, dy = -30, which the rotation takes to about (121.03, 81.52).
			const double dx = 100 + 3 * xs[i] - 145, dy = 100 + 3 * ys[i] - 130;
			const Rml::Vector2f got = mesh.vertices[4 * g + i].position;
			EXPECT_NEAR(got.x, 145 + dx * std::cos(a) - dy * std::sin(a), 1e-4) << g << " " << i;
			EXPECT_NEAR(got.y, 130 + dx * std::sin(a) + dy * std::cos(a), 1e-4) << g << " " << i;
		}
	}
	// The vertices already hold final page positions, so any translation would shift them a second
	// time.
	EXPECT_EQ(render.rendered[0].translation, Rml::Vector2f(0.0f, 0.0f));
	// Drawn with the box's transform cleared, then restored.
	std::vector<std::string> calls;
	std::copy_if(render.calls.begin(), render.calls.end(), std::back_inserter(calls),
	             [](const std::string &c) { return c.rfind("CompileGeometry", 0) != 0; });
	const auto draw = std::find_if(calls.begin(), calls.end(),
	                               [](const std::string &c) { return c.rfind("RenderGeometry ", 0) == 0; });
	ASSERT_NE(draw, calls.end());
	// Both neighbours of the draw are read below, so it may be neither the first nor the last
	// call.
	ASSERT_NE(draw, calls.begin());
	// The rotation is already in the vertices; with the element's transform still in force it
	// would be applied twice.
	EXPECT_EQ(*(draw - 1), "SetTransform null");
	ASSERT_NE(draw + 1, calls.end());
	EXPECT_EQ(*(draw + 1), "SetTransform matrix");
	(void)element;
}

TEST_F(VectorElementImageTest, LegacyLayoutIsReusedUnlessTheTextEscapesOrTheHostHasNone) {
	VectorElement &element = Legacy();
	for (int i = 0; i < 10; i++) {
		Frame();
	}
	// Ten frames, one layout: unchanged text in an unchanged box is not sent to the host again.
	EXPECT_EQ(host.layouts.size(), 1u);
	// Unchanged text and box compile nothing after the first frame.
	EXPECT_TRUE(render.compiled.empty());
	EXPECT_EQ(render.rendered.size(), 1u);

	element.SetCanonicalText("^1red");
	for (int i = 0; i < 4; i++) {
		Frame();
	}
	// One layout from the plain text plus one for each of the four frames: text with a caret
	// escape is laid out every frame, and the statistic counts each of them.
	EXPECT_EQ(host.layouts.size(), 5u);
	EXPECT_EQ(statistics.caretLegacyTexts, 4u);
	// The same glyphs laid out again rebuild nothing.
	EXPECT_TRUE(render.compiled.empty());

	// A host keeping the interface's default lays nothing out and draws nothing.
	RecordingRetainedHost plain;
	Node node;
	node.type = "text";
	node.legacyText = true;
	element.Configure(node, plain, statistics);
	element.SetCanonicalText("ab");
	Frame();
	// The element drew glyphs in the frames before, so this also shows that the old geometry is
	// not used once the host supplies no layout.
	EXPECT_TRUE(render.rendered.empty());
	EXPECT_FALSE(element.layoutValid);
}

TEST_F(VectorElementImageTest, TheMaskDecoratorDrawsMaskArtworkWithoutTheElementsOpacity) {
	Node node;
	node.type = "vector";
	// A white, fully opaque unit square, so any alpha below 255 in the mask draw would have to
	// come from the element.
	node.mask = std::vector<velmor::ui::VectorPath>{VectorRectPath(0, 0, 1, 1, {1, 1, 1, 1}, velmor::ui::PathBlend::Normal, false)};
	Element("masked").Configure(node, host, statistics);
	Frame();
	// The mask image is the layer between its push and its save.
	const auto save = std::find_if(render.calls.begin(), render.calls.end(),
	                               [](const std::string &c) { return c.rfind("SaveLayerAsMaskImage", 0) == 0; });
	ASSERT_NE(save, render.calls.end()) << ::testing::PrintToString(render.calls);
	std::vector<uintptr_t> maskDraws;
	// Walks back from the save to the nearest layer push and collects the draws between them,
	// which make up the mask image.
	for (auto at = save; at != render.calls.begin() && at->rfind("PushLayer", 0) != 0; --at) {
		if (at->rfind("RenderGeometry ", 0) == 0) {
			// "RenderGeometry " is 15 characters long, and the geometry handle follows it as a
			// number.
			maskDraws.push_back(std::stoull(at->substr(15)));
		}
	}
	ASSERT_EQ(maskDraws.size(), 1u) << ::testing::PrintToString(render.calls);
	for (const Rml::Vertex &v : render.compiledMeshes.at(maskDraws[0]).vertices) {
		// The element has opacity 0.5. Were it applied here, the alpha would be about half and the
		// fade would get into the mask as well.
		EXPECT_EQ(v.colour.alpha, 255);
	}
	// Another tag's mask draws nothing into its mask layer.
	const auto second = std::find_if(save + 1, render.calls.end(),
	                                 [](const std::string &c) { return c.rfind("SaveLayerAsMaskImage", 0) == 0; });
	// The second save comes from the div "plain", which follows "masked" in the document and has
	// the same mask style.
	ASSERT_NE(second, render.calls.end());
	// The save directly after the push means that nothing was drawn in between: the decorator
	// finds no mask artwork on an ordinary div.
	EXPECT_EQ((second - 1)->rfind("PushLayer", 0), 0u) << ::testing::PrintToString(render.calls);
}

// Needs no document or context, only an initialised library with the decorator registered, so it
// does its own setup in place of the fixture.
TEST(VectorMaskInstancer, OnlyTheAlphaModeParses) {
	Rml::Shutdown();
	rmlTest::RecordingBackEnds backEnds;
	backEnds.Install();
	rmlTest::RecordingRenderInterface render;
	Rml::SetRenderInterface(&render);
	ASSERT_TRUE(Rml::Initialise());
	velmor::ui::VectorMaskInstancer masks;
	Rml::Factory::RegisterDecoratorInstancer("tz-mask", &masks);
	for (const auto &[text, parses] : std::vector<std::pair<std::string, bool>>{
	         {"tz-mask(alpha)", true}, {"tz-mask(beta)", false}, {"tz-mask(luminance)", false}}) {
		// A new dictionary for each declaration, so that no earlier result is carried along.
		Rml::PropertyDictionary dictionary;
		EXPECT_EQ(Rml::StyleSheetSpecification::ParsePropertyDeclaration(dictionary, "mask-image", text), parses) << text;
	}
	// Called while the instancer and the interfaces are still in scope, since the library holds
	// their addresses until then.
	Rml::Shutdown();
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
