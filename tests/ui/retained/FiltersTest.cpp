// The retained filters: what the renderer compiles a filter's name and parameters to (clamps,
// refusals, live values linked from vector elements), and what the three retained filter types
// hand the render interface from a style sheet.

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LayerRecordingHost.h"
#include "support/RecordingRetainedHost.h"
#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/render/Filters.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/runtime/Runtime.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::RuntimeStatistics;
using velmor::ui::VectorElement;
using velmor::ui::detail::GlitchFilterInstancer;
using velmor::ui::detail::LeafOpacityFilterInstancer;
using velmor::ui::detail::Renderer;
using velmor::ui::detail::StreakFilterInstancer;

// A renderer on a recording host that owns the filters compiled through it. The host and
// statistics are declared before the renderer because it is constructed from both, and so they
// also outlive it.
struct Bench {
	RecordingRetainedHost host;
	RuntimeStatistics statistics;
	Renderer renderer{host, statistics};
	std::vector<Rml::CompiledFilterHandle> compiled;

	~Bench() {
		// A destructor's body runs before the members are destroyed, so the renderer is still
		// there to take its filters back.
		for (const Rml::CompiledFilterHandle handle : compiled) {
			renderer.ReleaseFilter(handle);
		}
	}
	// Returns null when the renderer refuses the filter, which it signals with handle 0. Otherwise
	// the pointer stays good until the bench is destroyed, because the handle is recorded for
	// release there and nowhere else.
	const Renderer::Filter *Compile(const std::string &name, const Rml::Dictionary &parameters) {
		const Rml::CompiledFilterHandle handle = renderer.CompileFilter(name, parameters);
		if (handle == 0) {
			return nullptr;
		}
		compiled.push_back(handle);
		// The handle is the filter's own address in integer form, so the cast exposes its fields
		// to the test. A change to what the handle encodes would break this cast and the one in
		// the mask image test.
		return reinterpret_cast<const Renderer::Filter *>(handle);
	}
};

// Runs a table of names and parameters, each on a new bench, so the log counts checked below
// belong to one case alone.
TEST(RetainedFilters, CompiledValuesAreClampedAndBadOnesRefused) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	struct Case {
		const char *name;
		Rml::Dictionary parameters;
		bool made;
		// Expected fields of the compiled filter. They are not looked at when made is false, so
		// refused cases fill them with zeros.
		float opacity, blur, saturation, streak;
		// True in the table for blur, saturate, streak and glitch, and false for both opacity
		// filters, which change nothing but the opacity.
		bool effect;
		std::array<float, 3> glitch; // all -1: none
	};
	// An array of zeros is a real result, the one a glitch without parameters gives, so the marker
	// for "no glitch" has to lie outside the clamped range.
	const std::array<float, 3> none{-1, -1, -1};
	// Finite values out of range are clamped: a sigma of 300 becomes 256 and -1 becomes 0, a
	// saturation of 1.5 becomes 1. A glitch's phase has a floor of 0 but is not capped at 1, so -3
	// gives 0 while 7.5 stays. Infinity and NaN are refused, not clamped. A glitch may omit its
	// parameters, but opacity without a value is refused, as is blur given "value" in place of
	// "sigma".
	const Case cases[] = {
	    {"blur", {{"sigma", Rml::Variant(300.0f)}}, true, 1, 256, 1, 0, true, none},
	    {"blur", {{"sigma", Rml::Variant(-1.0f)}}, true, 1, 0, 1, 0, true, none},
	    {"saturate", {{"value", Rml::Variant(1.5f)}}, true, 1, 0, 1, 0, true, none},
	    {"saturate", {{"value", Rml::Variant(0.5f)}}, true, 1, 0, 0.5f, 0, true, none},
	    {"opacity", {{"value", Rml::Variant(0.25f)}}, true, 0.25f, 0, 1, 0, false, none},
	    {"tz-opacity", {{"value", Rml::Variant(-2.0f)}}, true, 0, 0, 1, 0, false, none},
	    {"streak", {{"value", Rml::Variant(3.0f)}}, true, 1, 0, 1, 1, true, none},
	    {"glitch", {}, true, 1, 0, 1, 0, true, {0, 0, 0}},
	    {"glitch",
	     {{"dither", Rml::Variant(2.0f)}, {"strength", Rml::Variant(0.5f)}, {"phase", Rml::Variant(-3.0f)}},
	     true, 1, 0, 1, 0, true, {1, 0.5f, 0}},
	    {"glitch", {{"phase", Rml::Variant(7.5f)}}, true, 1, 0, 1, 0, true, {0, 0, 7.5f}},
	    {"glitch", {{"strength", Rml::Variant(inf)}}, false, 0, 0, 0, 0, false, none},
	    {"opacity", {{"value", Rml::Variant(nan)}}, false, 0, 0, 0, 0, false, none},
	    {"opacity", {}, false, 0, 0, 0, 0, false, none},
	    {"blur", {{"value", Rml::Variant(4.0f)}}, false, 0, 0, 0, 0, false, none},
	    {"saturate", {{"value", Rml::Variant("half")}}, false, 0, 0, 0, 0, false, none},
	    {"brightness", {{"value", Rml::Variant(0.5f)}}, false, 0, 0, 0, 0, false, none},
	};
	for (const Case &c : cases) {
		// Names repeat in the table, so the trace adds the row's index, taken from its distance to
		// the start of the array.
		SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
		Bench bench;
		const Renderer::Filter *filter = bench.Compile(c.name, c.parameters);
		ASSERT_EQ(filter != nullptr, c.made);
		// A refusal logs one warning with the filter's name. Checking the total number of logs as
		// well rules out further messages, and any message at all for a filter that was made.
		const int warned = bench.host.Logged(std::string("Unsupported retained filter: ") + c.name);
		EXPECT_EQ(warned, c.made ? 0 : 1);
		EXPECT_EQ(bench.host.logs.size(), c.made ? 0u : 1u);
		if (filter == nullptr) {
			continue;
		}
		EXPECT_EQ(filter->opacity, c.opacity);
		EXPECT_EQ(filter->blur, c.blur);
		EXPECT_EQ(filter->saturation, c.saturation);
		EXPECT_EQ(filter->streak, c.streak);
		EXPECT_EQ(filter->effect, c.effect);
		EXPECT_EQ(filter->maskSlot, 0u);
		EXPECT_EQ(filter->liveOpacity, nullptr);
		// A filter other than glitch carries a null pointer, not an array of zeros, so the two
		// outcomes need different checks.
		if (c.glitch == none) {
			EXPECT_EQ(filter->glitch, nullptr);
		} else {
			ASSERT_NE(filter->glitch, nullptr);
			EXPECT_EQ(*filter->glitch, c.glitch);
		}
	}
	// Releasing nothing is nothing.
	Bench bench;
	// Handle 0 is what a refused compile returns, so releasing it has to be harmless.
	bench.renderer.ReleaseFilter(0);
}

TEST(RetainedFilters, LiveValuesAreSharedOnlyFromVectorElements) {
	Bench bench;
	// Held by pointer so that the test can destroy it partway through, while the bench still holds
	// filters linked to it.
	auto vector = std::make_unique<VectorElement>("tz-vector");
	vector->replayOpacity = std::make_shared<float>(0.6f);
	vector->hasImage = true;
	vector->backdropFaults = std::make_shared<std::array<float, 3>>(std::array<float, 3>{0.1f, 0.2f, 0.3f});
	// The class fits, but there is no replay opacity to share and the tag differs.
	VectorElement node("tz-node"); // no live values
	Rml::Element plain("div");
	VectorElement renamed("div"); // a vector element class under another tag
	// It has a value that could be shared, so only its tag can be what prevents the link.
	renamed.replayOpacity = std::make_shared<float>(0.5f);
	// Builds the same parameters for any element: a static value of 0.4 and the element as an
	// untyped pointer, which by itself does not tell the renderer what kind of element it is.
	const auto with = [](Rml::Element *element) {
		return Rml::Dictionary{{"value", Rml::Variant(0.4f)}, {"element", Rml::Variant(static_cast<void *>(element))}};
	};

	const Renderer::Filter *linked = bench.Compile("tz-opacity", with(vector.get()));
	ASSERT_NE(linked, nullptr);
	// Compares the shared pointers, not the numbers: the filter must hold the element's own float,
	// or later updates would not reach it.
	EXPECT_EQ(linked->liveOpacity, vector->replayOpacity);
	EXPECT_FALSE(linked->imageless);
	EXPECT_EQ(linked->opacity, 0.4f); // the static value stays for when the link is not read
	// The element's number reaches the compiled filter without recompiling.
	EXPECT_TRUE(vector->UpdateReplayOpacity(0.3f));
	// The update from 0.6 to 0.3 wrote through the shared float, so the filter compiled earlier
	// already shows it.
	EXPECT_EQ(*linked->liveOpacity, 0.3f);

	// Three ways to fail the link: no live value, a plain element, and a live value under another
	// tag. Each still compiles and falls back to the static 0.4.
	for (Rml::Element *element : {static_cast<Rml::Element *>(&node), &plain, static_cast<Rml::Element *>(&renamed)}) {
		SCOPED_TRACE(element->GetTagName());
		const Renderer::Filter *unlinked = bench.Compile("tz-opacity", with(element));
		ASSERT_NE(unlinked, nullptr);
		EXPECT_EQ(unlinked->liveOpacity, nullptr);
		EXPECT_EQ(unlinked->opacity, 0.4f);
	}
	// Only "tz-opacity" links; a plain opacity of a vector element stays static.
	EXPECT_EQ(bench.Compile("opacity", with(vector.get()))->liveOpacity, nullptr);
	// A pointer parameter of another kind links nothing.
	EXPECT_EQ(bench.Compile("tz-opacity", {{"value", Rml::Variant(0.4f)}, {"element", Rml::Variant(7)}})->liveOpacity,
	          nullptr);

	const Renderer::Filter *glitch = bench.Compile(
	    "glitch", {{"strength", Rml::Variant(0.9f)}, {"element", Rml::Variant(static_cast<void *>(vector.get()))}});
	ASSERT_NE(glitch, nullptr);
	// With the link in place the filter points at the element's array, so the strength of 0.9
	// passed beside it does not show up here.
	EXPECT_EQ(glitch->glitch, vector->backdropFaults);
	(*vector->backdropFaults)[2] = 0.35f;
	// The array holds dither, strength and phase in that order, so index 2 is the phase.
	EXPECT_EQ((*glitch->glitch)[2], 0.35f);
	const Renderer::Filter *own =
	    bench.Compile("glitch", {{"strength", Rml::Variant(0.9f)}, {"element", Rml::Variant(static_cast<void *>(&node))}});
	ASSERT_NE(own->glitch, nullptr);
	// Without a link the filter gets an array of its own, built from the parameters: the strength
	// given, and 0 for the missing dither and phase.
	EXPECT_EQ(*own->glitch, (std::array<float, 3>{0, 0.9f, 0}));

	// The element goes while the core still holds its compiled filters: the values stay alive.
	vector.reset();
	// Both filters share ownership of the values, so these reads are valid after the element is
	// destroyed and give what was last written.
	EXPECT_EQ(*linked->liveOpacity, 0.3f);
	EXPECT_EQ(*glitch->glitch, (std::array<float, 3>{0.1f, 0.2f, 0.35f}));
}

// The update returns true only when the old and the new value both lie strictly between 0 and 1.
// It stores the new value in either case.
TEST(RetainedFilters, AReplayOpacityIsTakenOnlyBetweenFadedValues) {
	VectorElement without("tz-vector");
	// With no replay opacity there is nothing to write to, and the answer is false.
	EXPECT_FALSE(without.UpdateReplayOpacity(0.5f));
	VectorElement element("tz-vector");
	element.replayOpacity = std::make_shared<float>(1.0f);
	// Each step: the new value, and whether only the composite's opacity changes.
	const std::pair<float, bool> steps[] = {{0.5f, false}, {0.4f, true}, {0.0f, false}, {0.2f, false}, {1.0f, false}};
	for (const auto &[value, taken] : steps) {
		EXPECT_EQ(element.UpdateReplayOpacity(value), taken) << value;
		EXPECT_EQ(*element.replayOpacity, value);
	}
}

TEST(RetainedFilters, InstancersMakeNothingWithoutTheirProperties) {
	StreakFilterInstancer streak;
	GlitchFilterInstancer glitch;
	LeafOpacityFilterInstancer opacity;
	const Rml::PropertyDictionary empty;
	EXPECT_EQ(streak.InstanceFilter("streak", empty), nullptr);
	EXPECT_EQ(glitch.InstanceFilter("glitch", empty), nullptr);
	EXPECT_EQ(opacity.InstanceFilter("tz-opacity", empty), nullptr);
	// Two of glitch's three are not enough.
	Rml::PropertyDictionary partial;
	// The declarations are parsed by the instancer's own specification, so the dictionary is
	// filled the way that instancer defines its properties.
	ASSERT_TRUE(glitch.GetPropertySpecification().ParsePropertyDeclaration(partial, "dither", "0.5"));
	ASSERT_TRUE(glitch.GetPropertySpecification().ParsePropertyDeclaration(partial, "phase", "2"));
	EXPECT_EQ(glitch.InstanceFilter("glitch", partial), nullptr);
	// Adding the missing strength to the same dictionary is the only change between the null
	// result above and the filter made below.
	ASSERT_TRUE(glitch.GetPropertySpecification().ParsePropertyDeclaration(partial, "strength", "0.25"));
	const auto made = std::dynamic_pointer_cast<velmor::ui::detail::GlitchFilter>(glitch.InstanceFilter("glitch", partial));
	ASSERT_NE(made, nullptr);
	EXPECT_EQ((std::array<float, 3>{made->dither, made->strength, made->phase}), (std::array<float, 3>{0.5f, 0.25f, 2}));
}

// Layers: the composite reads a linked filter's live opacity, and a mask image's slot goes back with its filter.
struct LayerScene {
	// The view is built on the host, so the host comes first and is destroyed last.
	LayerRecordingHost host;
	LayerView view{host, 200, 100};
	std::vector<Rml::CompiledGeometryHandle> geometry;

	~LayerScene() {
		// Geometry goes back while the view, and the renderer inside it, still exists.
		for (const Rml::CompiledGeometryHandle handle : geometry) {
			view.renderer.ReleaseGeometry(handle);
		}
	}
	// Two overlapping quads: a composite of them needs a host layer.
	Rml::CompiledGeometryHandle Overlap() {
		const Rml::ColourbPremultiplied white{255, 255, 255, 255};
		std::vector<Rml::Vertex> vertices;
		std::vector<int> indices;
		// The quads cover 0 to 20 and 10 to 30 on both axes, so they share the square from 10 to
		// 20.
		for (const float o : {0.0f, 10.0f}) {
			// Index of the quad's first vertex. For the second quad it is 4, which gives the
			// triangles 4, 5, 6 and 4, 6, 7.
			const int b = static_cast<int>(vertices.size());
			vertices.push_back({{o, o}, white, {0, 0}});
			vertices.push_back({{o + 20, o}, white, {1, 0}});
			vertices.push_back({{o + 20, o + 20}, white, {1, 1}});
			vertices.push_back({{o, o + 20}, white, {0, 1}});
			indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
		}
		geometry.push_back(view.renderer.CompileGeometry(vertices, indices));
		return geometry.back();
	}
	// Counts the leases that have a renderer set. A null renderer marks a free slot.
	size_t HeldSlots() const {
		size_t held = 0;
		for (const velmor::ui::CompositionLease &lease : *view.renderer.leases) {
			held += lease.renderer != nullptr ? 1 : 0;
		}
		return held;
	}
};

TEST(RetainedFilters, ACompositeReadsTheLinkedLiveOpacityWithoutRecompiling) {
	LayerScene scene;
	Renderer &r = scene.view.renderer;
	VectorElement element("tz-vector");
	element.replayOpacity = std::make_shared<float>(1.0f);
	const Rml::CompiledGeometryHandle content = scene.Overlap();
	// Compiled once, before the loop, with a static value of 0.5 that matches neither live value,
	// so a composite that used the static one would fail the check.
	const Rml::CompiledFilterHandle fade = r.CompileFilter(
	    "tz-opacity", {{"value", Rml::Variant(0.5f)}, {"element", Rml::Variant(static_cast<void *>(&element))}});
	ASSERT_NE(fade, 0u);
	for (const float live : {0.6f, 0.25f}) {
		element.UpdateReplayOpacity(live);
		// Drops the previous pass's record, so the single composite expected below belongs to this
		// pass.
		scene.host.composites.clear();
		const Rml::LayerHandle layer = r.PushLayer();
		r.RenderGeometry(content, {0, 0}, 0);
		// Composites the pushed layer onto layer 0 while it is still on the stack.
		r.CompositeLayers(layer, 0, Rml::BlendMode::Blend, {&fade, 1});
		r.PopLayer();
		ASSERT_EQ(scene.host.composites.size(), 1u);
		EXPECT_EQ(scene.host.composites[0].opacity, live);
	}
	// The scene releases only its geometry, so filters compiled here are released by hand.
	r.ReleaseFilter(fade);
}

TEST(RetainedFilters, ReleasingAMaskImageFreesItsSlotOnce) {
	LayerScene scene;
	Renderer &r = scene.view.renderer;
	const Rml::CompiledGeometryHandle content = scene.Overlap();
	// A materialised layer's mask image copies it into a slot of its own at once.
	const Rml::LayerHandle layer = r.PushLayer();
	r.RenderGeometry(content, {0, 0}, 0);
	const Rml::CompiledFilterHandle fade = r.CompileFilter("opacity", {{"value", Rml::Variant(0.5f)}});
	const Rml::LayerHandle inner = r.PushLayer();
	r.RenderGeometry(content, {0, 0}, 0);
	// Compositing the inner layer into the outer one is what materialises the outer layer, so the
	// mask image has a host layer to copy.
	r.CompositeLayers(inner, layer, Rml::BlendMode::Blend, {&fade, 1});
	r.PopLayer();
	// The inner layer has been popped by now, so the outer one is on top and is the layer saved.
	const Rml::CompiledFilterHandle mask = r.SaveLayerAsMaskImage();
	r.PopLayer();
	ASSERT_NE(mask, 0u);
	// Read before the release, since the filter must not be touched after it.
	const uint32_t slot = reinterpret_cast<const Renderer::Filter *>(mask)->maskSlot;
	ASSERT_NE(slot, 0u);
	// Both layers are popped, so the one slot still held is the mask image's.
	EXPECT_EQ(scene.HeldSlots(), 1u);
	// Another view holds the slot after the release: a second release must leave it alone.
	r.ReleaseFilter(mask);
	EXPECT_EQ(scene.HeldSlots(), 0u);
	LayerView other(scene.host, 200, 100);
	(*r.leases)[slot].renderer = &other.renderer;
	// The lease now names the other renderer, so this call has to compare the owner with itself
	// before clearing anything. Without that check it would free a slot in use by another view.
	r.ReleaseSlot(slot);
	EXPECT_EQ((*r.leases)[slot].renderer, &other.renderer);
	(*r.leases)[slot].renderer = nullptr;
	r.ReleaseFilter(fade);
}

// The retained filter types from a style sheet through the core to a recording render interface.
class RetainedFilterTypes : public ::testing::Test {
protected:
	// The first shutdown clears whatever an earlier test left in the core. The interfaces are set
	// before the core is initialised, and the instancers are registered after it, ahead of any
	// document that names them.
	void SetUp() override {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		Rml::Factory::RegisterElementInstancer("tz-vector", &vectors);
		Rml::Factory::RegisterFilterInstancer("streak", &streak);
		Rml::Factory::RegisterFilterInstancer("glitch", &glitch);
		Rml::Factory::RegisterFilterInstancer("tz-opacity", &opacity);
	}
	// The core holds plain pointers to the fixture's members, so it is shut down here, before they
	// are destroyed.
	void TearDown() override { Rml::Shutdown(); }

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	Rml::ElementInstancerGeneric<VectorElement> vectors;
	StreakFilterInstancer streak;
	GlitchFilterInstancer glitch;
	LeafOpacityFilterInstancer opacity;
};

TEST_F(RetainedFilterTypes, EachCompilesItsValuesAndTheLinkingOnesNameTheirElement) {
	Rml::Context *context = Rml::CreateContext("filters", {200, 100});
	ASSERT_NE(context, nullptr);
	// Element v has one filter and two backdrop filters, and d has a glitch with no arguments, so
	// four filters are compiled in all.
	Rml::ElementDocument *document = context->LoadDocumentFromMemory(
	    "<rml><head><style>body{margin:0;width:100%;height:100%;} tz-vector{display:block;height:20px;"
	    "background-color:#fff;}</style></head><body><tz-vector id='v' style='filter:tz-opacity(0.4);"
	    "backdrop-filter:glitch(0.1 0.2 0.3) streak(0.5)'/><tz-vector id='d' style='backdrop-filter:glitch()'/></body></rml>");
	ASSERT_NE(document, nullptr);
	document->Show();
	context->Update();
	ASSERT_TRUE(context->Render());
	Rml::Element *v = document->GetElementById("v");
	Rml::Element *d = document->GetElementById("d");
	// The order is v's filter, then its backdrop filters as written, then d's. The indices into
	// the parameters below rely on it.
	ASSERT_EQ(render.filterNames, (std::vector<std::string>{"tz-opacity", "glitch", "streak", "glitch"}));
	const std::vector<Rml::Dictionary> &p = render.filterParameters;
	EXPECT_FLOAT_EQ(p[0].at("value").Get<float>(), 0.4f);
	EXPECT_EQ(p[0].at("element").Get<void *>(), static_cast<void *>(v));
	EXPECT_FLOAT_EQ(p[1].at("dither").Get<float>(), 0.1f);
	EXPECT_FLOAT_EQ(p[1].at("strength").Get<float>(), 0.2f);
	EXPECT_FLOAT_EQ(p[1].at("phase").Get<float>(), 0.3f);
	EXPECT_EQ(p[1].at("element").Get<void *>(), static_cast<void *>(v));
	EXPECT_FLOAT_EQ(p[2].at("value").Get<float>(), 0.5f);
	// Streak has no live value to link, so it passes no element.
	EXPECT_EQ(p[2].count("element"), 0u);
	// The defaults of a glitch named alone.
	EXPECT_EQ(p[3].at("strength").Get<float>(), 0.0f);
	// A glitch with default values still names its element, here d and not v.
	EXPECT_EQ(p[3].at("element").Get<void *>(), static_cast<void *>(d));
	Rml::RemoveContext("filters");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
