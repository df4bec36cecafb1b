// Composition layers on the recording host: which composites finish without a host layer, which
// claim a slot, the layer cache across frames, backdrops, mask images and the failures that stop
// the rest of a frame.

#include <array>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LayerRecordingHost.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Vertex;
using Renderer = velmor::ui::detail::Renderer;

// The tests count these texts in the host's log, so they have to match the renderer's warnings;
// rewording a warning means changing it here as well.
const char *const UNSUPPORTED = "Unsupported retained layer composition";
const char *const UNDERFLOW = "Retained composition layer underflow";
const char *const OTHER_VIEWPORT = "Retained mask snapshot belongs to a different viewport";
// The cases depend on this only being different from 0, which stands for an untextured draw.
constexpr uint64_t TEXTURE = 7;

// One view over the host, with the geometry and filters it made released at the end.
struct Scene {
	explicit Scene(int32_t width = 200, int32_t height = 100) : view(host, width, height) {}
	// The body runs before any member is destroyed, so the renderer inside view still exists while
	// the handles are given back.
	~Scene() {
		for (const Rml::CompiledFilterHandle filter : filters) {
			view.renderer.ReleaseFilter(filter);
		}
		for (const Rml::CompiledGeometryHandle handle : geometry) {
			view.renderer.ReleaseGeometry(handle);
		}
	}
	// Axis-aligned quads in one geometry, each {x, y, w, h}.
	Rml::CompiledGeometryHandle Quads(const std::vector<std::array<float, 4>> &quads) {
		std::vector<Rml::Vertex> vertices;
		std::vector<int> indices;
		// Opaque white makes every premultiplied channel 1, so a vertex that reaches the host
		// shows the applied opacity directly: 0.5 after a fade, 1 without one.
		const Rml::ColourbPremultiplied white{255, 255, 255, 255};
		for (const std::array<float, 4> &q : quads) {
			// Indices are relative to the whole geometry, so each quad is offset by the vertices
			// before it: the second quad has b = 4 and gets 4, 5, 6, 4, 6, 7.
			const int b = static_cast<int>(vertices.size());
			vertices.push_back({{q[0], q[1]}, white, {0, 0}});
			vertices.push_back({{q[0] + q[2], q[1]}, white, {1, 0}});
			vertices.push_back({{q[0] + q[2], q[1] + q[3]}, white, {1, 1}});
			vertices.push_back({{q[0], q[1] + q[3]}, white, {0, 1}});
			indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
		}
		// The scene owns the handle and releases it in its destructor; a test that released it too
		// would release it twice.
		geometry.push_back(view.renderer.CompileGeometry(vertices, indices));
		return geometry.back();
	}
	Rml::CompiledFilterHandle Filter(const std::string &name, const char *parameter, float value) {
		filters.push_back(view.renderer.CompileFilter(name, {{parameter, Rml::Variant(value)}}));
		return filters.back();
	}
	Renderer &R() { return view.renderer; }

	// The host must stay declared before view: members are constructed in declaration order, and
	// view is built from the host. They are destroyed in reverse, so the host also outlives the
	// view.
	LayerRecordingHost host;
	LayerView view;
	std::vector<Rml::CompiledGeometryHandle> geometry;
	std::vector<Rml::CompiledFilterHandle> filters;
};

// Each case draws into a layer, composites it at half opacity onto the main target and checks
// which route was taken: no work at all, one mesh drawn at an opacity, vertices faded in place, or
// a slot that is composited.
TEST(RetainedLayers, CompositesThatNeedNoHostLayer) {
	struct Case {
		const char *name;
		std::vector<std::array<float, 4>> quads; // empty: nothing drawn
		uint64_t texture;
		bool meshOpacity;
		int beginLayers;
		int composites;
		// Counts requests, not successes: the plain host is asked once as well, and the layer
		// still takes a slot.
		int meshOpacities;
		int draws;
		float fadedAlpha; // of the first drawn vertex, when drawn directly
	};
	// Overlap decides whether vertices may be faded. The touching quads span x 10 to 30 and 30 to
	// 50, sharing only an edge, so each pixel is faded once. The overlapping ones span 10 to 30
	// and 25 to 45; fading each to 0.5 would cover the shared strip at 0.75 instead of 0.5, so
	// that layer needs a slot.
	const std::vector<Case> cases = {
	    {"nothing drawn", {}, 0, false, 0, 0, 0, 0, 0},
	    {"one untextured mesh on a host with mesh opacity", {{10, 10, 20, 20}}, 0, true, 0, 0, 1, 0, 0},
	    {"one untextured mesh on a plain host", {{10, 10, 20, 20}}, 0, false, 1, 1, 1, 1, 1.0f},
	    {"two touching textured quads are faded", {{10, 10, 20, 20}, {30, 10, 20, 20}}, TEXTURE, false, 0, 0, 0, 1, 0.5f},
	    {"two overlapping textured quads", {{10, 10, 20, 20}, {25, 10, 20, 20}}, TEXTURE, false, 1, 1, 0, 1, 1.0f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Scene scene;
		scene.host.meshOpacity = c.meshOpacity;
		const Rml::CompiledFilterHandle half = scene.Filter("opacity", "value", 0.5f);
		const Rml::CompiledGeometryHandle quads = c.quads.empty() ? 0 : scene.Quads(c.quads);
		scene.R().EnableScissorRegion(true);
		scene.R().SetScissorRegion(Rml::Rectanglei::FromPositionSize({5, 5}, {100, 50}));
		// Drops what the setup logged, so the empty case can demand that the push, composite and
		// pop reach the host with no call at all.
		scene.host.calls.clear();
		const Rml::LayerHandle layer = scene.R().PushLayer();
		if (quads != 0) {
			scene.R().RenderGeometry(quads, {0, 0}, c.texture);
		}
		// Handle 0 as the destination is the main target. The composite comes before the pop
		// because the source has to be on the stack still.
		scene.R().CompositeLayers(layer, 0, Rml::BlendMode::Blend, {&half, 1});
		scene.R().PopLayer();
		if (c.quads.empty()) {
			EXPECT_TRUE(scene.host.calls.empty());
		}
		EXPECT_EQ(scene.host.CountPrefix("BeginLayer"), c.beginLayers);
		EXPECT_EQ(scene.host.CountPrefix("CompositeLayer"), c.composites);
		EXPECT_EQ(scene.host.CountPrefix("DrawMeshOpacity"), c.meshOpacities);
		// An assertion rather than an expectation, since draws[0] is read next.
		ASSERT_EQ(scene.host.draws.size(), size_t(c.draws));
		if (c.draws != 0) {
			const Vertex &v = scene.host.draws[0].vertices[0];
			// With a slot the quads are drawn into it unfaded, at 1, and the 0.5 is applied once
			// by the composite; without one the vertices themselves carry the 0.5.
			EXPECT_FLOAT_EQ(v.a, c.fadedAlpha);
			EXPECT_FLOAT_EQ(v.r, c.fadedAlpha); // premultiplied: every channel scales
		}
		for (const float opacity : scene.host.meshOpacities) {
			EXPECT_FLOAT_EQ(opacity, 0.5f);
		}
		if (c.composites != 0) {
			ASSERT_EQ(scene.host.composites.size(), 1u);
			EXPECT_EQ(scene.host.composites[0].destination, 0u);
			EXPECT_FLOAT_EQ(scene.host.composites[0].opacity, 0.5f);
		}
		const bool direct = c.beginLayers == 0 && (c.meshOpacity || c.draws != 0 || c.quads.empty());
		// The empty layer counts here as finished without a host layer, yet the next statistic
		// leaves it out: with nothing drawn there is no layer composite to count.
		EXPECT_EQ(scene.view.statistics.compositesWithoutLayer, direct ? 1u : 0u);
		EXPECT_EQ(scene.view.statistics.layerComposites, c.quads.empty() ? 0u : 1u);
		EXPECT_FALSE(scene.R().failure);
		// Every slot claimed for the composite is free again.
		for (const velmor::ui::CompositionLease &lease : *scene.R().leases) {
			EXPECT_EQ(lease.renderer, nullptr);
		}
	}
}

TEST(RetainedLayers, ARecordedFrameKeepsDirectCompositesAndStopsAtAHostLayer) {
	struct Case {
		const char *name;
		bool meshOpacity;
		bool recorded;
	};
	const std::vector<Case> cases = {
	    {"a mesh drawn at an opacity is one step", true, true},
	    {"a layer drawn into a slot cannot be replayed", false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Scene scene;
		scene.host.meshOpacity = c.meshOpacity;
		const Rml::CompiledFilterHandle half = scene.Filter("opacity", "value", 0.5f);
		const Rml::CompiledGeometryHandle quad = scene.Quads({{10, 10, 20, 20}});
		// Puts the renderer straight into the state of a frame being recorded, without going
		// through a whole frame.
		scene.R().recording = scene.R().replayable = true;
		const Rml::LayerHandle layer = scene.R().PushLayer();
		scene.R().RenderGeometry(quad, {0, 0}, 0);
		scene.R().CompositeLayers(layer, 0, Rml::BlendMode::Blend, {&half, 1});
		scene.R().PopLayer();
		// Drawing into a slot ends the recording, while the mesh opacity route leaves it running
		// with its step stored.
		EXPECT_EQ(scene.R().recording, c.recorded);
		if (c.recorded) {
			ASSERT_EQ(scene.R().recordedFrame.size(), 1u);
			const Renderer::FrameCommand &command = scene.R().recordedFrame[0];
			EXPECT_TRUE(command.meshOpacity);
			EXPECT_FLOAT_EQ(command.opacity, 0.5f);
			// The step names the mesh by the geometry's identity, not by the handle. The handle is
			// the address of the Geometry, hence the cast.
			EXPECT_EQ(command.mesh, reinterpret_cast<Renderer::Geometry *>(quad)->identity);
		}
	}
}

// After either failure the frame must stay dead: a direct draw and a complete, otherwise valid
// layer follow, and neither may reach the host.
TEST(RetainedLayers, UnsupportedCompositesAndUnderflowStopTheFrame) {
	struct Case {
		const char *name;
		bool replace;
		bool underflow;
		const char *warning;
	};
	const std::vector<Case> cases = {
	    {"blend mode Replace", true, false, UNSUPPORTED},
	    {"pop on an empty stack", false, true, UNDERFLOW},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Scene scene;
		const Rml::CompiledGeometryHandle quad = scene.Quads({{0, 0, 10, 10}});
		if (c.underflow) {
			scene.R().PopLayer();
		} else {
			const Rml::LayerHandle layer = scene.R().PushLayer();
			scene.R().RenderGeometry(quad, {0, 0}, 0);
			scene.R().CompositeLayers(layer, 0, Rml::BlendMode::Replace, {});
			scene.R().PopLayer();
		}
		EXPECT_EQ(scene.host.Logged(c.warning), 1);
		EXPECT_TRUE(scene.R().failure);
		scene.R().RenderGeometry(quad, {0, 0}, 0);
		const Rml::LayerHandle later = scene.R().PushLayer();
		scene.R().RenderGeometry(quad, {20, 0}, 0);
		scene.R().CompositeLayers(later, 0, Rml::BlendMode::Blend, {});
		scene.R().PopLayer();
		// This also covers the quad drawn into the layer before the refused Replace: it was still
		// pending, so it never became a host draw.
		EXPECT_TRUE(scene.host.draws.empty());
		EXPECT_EQ(scene.host.CountPrefix("BeginLayer"), 0);
	}
}

TEST(RetainedLayers, LayerHandlesNeverNameTheMainTarget) {
	Scene scene;
	// The next handle is the largest value, and one more increment would wrap to 0, the handle of
	// the main target. The counter has to skip that and give 1.
	scene.R().lastLayerHandle = std::numeric_limits<uint64_t>::max() - 1;
	EXPECT_EQ(scene.R().PushLayer(), std::numeric_limits<uint64_t>::max());
	EXPECT_EQ(scene.R().PushLayer(), 1u);
	// Neither layer has been popped, so both are on the stack here, and handle 1 names a live
	// layer in the composite below.
	EXPECT_EQ(scene.view.statistics.peakLayerDepth, 2u);
	// A composite onto a layer that is not on the stack, or onto itself, is refused.
	scene.R().CompositeLayers(1, 1, Rml::BlendMode::Blend, {});
	EXPECT_EQ(scene.host.Logged(UNSUPPORTED), 1);
}

// A backdrop composite runs the other way round: what lies beneath is the source and the new layer
// is the destination. The blur is possible only while that layer is empty and sits directly on the
// main target.
TEST(RetainedLayers, BackdropsRenderOnlyIntoAFreshLayerOverTheMainTarget) {
	struct Case {
		const char *name;
		bool destinationDrawn;
		bool insideAnotherLayer;
		bool softened;
	};
	const std::vector<Case> cases = {
	    {"a fresh layer over the main target", false, false, true},
	    {"a layer that already holds a draw", true, false, false},
	    {"inside another layer", false, true, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Scene scene;
		scene.host.soften = true;
		const Rml::CompiledFilterHandle blur = scene.Filter("blur", "sigma", 8.0f);
		const Rml::CompiledGeometryHandle quad = scene.Quads({{0, 0, 10, 10}});
		// Without an outer layer the handle is 0, so the same calls below read from and composite
		// onto the main target.
		const Rml::LayerHandle outer = c.insideAnotherLayer ? scene.R().PushLayer() : 0;
		const Rml::LayerHandle backdrop = scene.R().PushLayer();
		if (c.destinationDrawn) {
			scene.R().RenderGeometry(quad, {0, 0}, 0);
		}
		scene.R().CompositeLayers(outer, backdrop, Rml::BlendMode::Blend, {&blur, 1});
		EXPECT_EQ(scene.host.CountPrefix("SoftenBackdrop"), c.softened ? 1 : 0);
		EXPECT_EQ(scene.view.statistics.backdropComposites, c.softened ? 1u : 0u);
		// A backdrop that cannot be softened is counted and left out; it is not a failure, and the
		// rest of the frame goes on.
		EXPECT_EQ(scene.view.statistics.backdropFallbacks, c.softened ? 0u : 1u);
		// The destination shows only what was drawn into it.
		EXPECT_EQ(scene.host.draws.size(), c.destinationDrawn ? 1u : 0u);
		EXPECT_TRUE(scene.host.composites.empty());
		// Finishes the layer in the usual direction, so that the fallback cases also show that
		// later composites still work.
		scene.R().CompositeLayers(backdrop, outer, Rml::BlendMode::Blend, {});
		scene.R().PopLayer();
		if (c.insideAnotherLayer) {
			scene.R().PopLayer();
		}
		EXPECT_FALSE(scene.R().failure);
	}
	// On a host without the effect the backdrop is a fallback too.
	Scene plain;
	const Rml::CompiledFilterHandle blur = plain.Filter("blur", "sigma", 8.0f);
	const Rml::LayerHandle backdrop = plain.R().PushLayer();
	plain.R().CompositeLayers(0, backdrop, Rml::BlendMode::Blend, {&blur, 1});
	plain.R().PopLayer();
	EXPECT_EQ(plain.view.statistics.backdropFallbacks, 1u);
}

TEST(RetainedLayers, AMaskImageFromAPendingLayerClaimsItsSlotWhenFirstUsed) {
	Scene scene;
	const Rml::CompiledGeometryHandle shape = scene.Quads({{0, 0, 40, 40}});
	// Textured quads that overlap between 10 and 20 on both axes, so this content cannot be faded
	// in place.
	const Rml::CompiledGeometryHandle content = scene.Quads({{0, 0, 20, 20}, {10, 10, 20, 20}});
	const auto compositeMasked = [&](Rml::CompiledFilterHandle mask) {
		const Rml::LayerHandle layer = scene.R().PushLayer();
		scene.R().RenderGeometry(content, {0, 0}, TEXTURE);
		scene.R().CompositeLayers(layer, 0, Rml::BlendMode::Blend, {&mask, 1});
		scene.R().PopLayer();
	};
	scene.R().PushLayer();
	scene.R().RenderGeometry(shape, {0, 0}, 0);
	// Takes no handle: the snapshot is of the layer on top of the stack, so it has to be saved
	// before that layer is popped.
	const Rml::CompiledFilterHandle mask = scene.R().SaveLayerAsMaskImage();
	// The mask did not come from Filter(), so it is added by hand for the destructor to release.
	scene.filters.push_back(mask);
	scene.R().PopLayer();
	ASSERT_NE(mask, 0u);
	// Saving only keeps the pending draws; no slot is claimed until a composite uses the mask.
	EXPECT_EQ(scene.host.CountPrefix("BeginLayer"), 0);
	EXPECT_EQ(scene.view.statistics.maskSnapshots, 1u);

	compositeMasked(mask);
	// The layer, a temporary slot and the mask's own.
	EXPECT_EQ(scene.host.CountPrefix("BeginLayer"), 3);
	const uint32_t maskSlot = reinterpret_cast<const Renderer::Filter *>(mask)->maskSlot;
	ASSERT_NE(maskSlot, 0u);
	// The trailing space ends the number, so slot 1 does not also match a call for slot 10.
	EXPECT_EQ(scene.host.CountPrefix("MaskLayer " + std::to_string(maskSlot) + " "), 1);
	EXPECT_EQ(scene.view.statistics.maskApplications, 1u);
	// The mask keeps its slot for the next use; the temporary and the layer's are free.
	int held = 0;
	for (const velmor::ui::CompositionLease &lease : *scene.R().leases) {
		held += lease.renderer != nullptr ? 1 : 0;
	}
	EXPECT_EQ(held, 1);
	EXPECT_FALSE(scene.R().failure);

	// The snapshot was made at a width of 200. Using it at 300 is refused with a warning and stops
	// the frame.
	scene.R().SetViewportSize(300, 100);
	compositeMasked(mask);
	EXPECT_EQ(scene.host.Logged(OTHER_VIEWPORT), 1);
	EXPECT_TRUE(scene.R().failure);
}

TEST(RetainedLayers, LinearMasksAreTakenOnlyByAFreshUnclippedLayer) {
	struct Case {
		const char *name;
		bool drawnFirst;
		bool outline;
		bool hostDraws;
		bool taken;
	};
	const std::vector<Case> cases = {
	    {"a fresh layer", false, false, true, true},
	    {"a layer that holds a draw", true, false, true, false},
	    {"a clip mask with an outline", false, true, true, false},
	    {"a host that cannot draw linear masks", false, false, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Scene scene;
		scene.host.linearMask = c.hostDraws;
		const Rml::CompiledGeometryHandle quad = scene.Quads({{0, 0, 10, 10}});
		// With an empty stack there is no layer to take the mask, whatever the host can draw.
		EXPECT_FALSE(scene.R().SubmitLinearMask({}, nullptr)); // no layer
		scene.R().PushLayer();
		if (c.drawnFirst) {
			scene.R().RenderGeometry(quad, {0, 0}, 0);
		}
		if (c.outline) {
			// Sets the clip state directly; the mask is refused when clipping is on and its
			// outline has points.
			scene.R().clipMaskEnabled = true;
			scene.R().clipOutline.count = 3;
		}
		EXPECT_EQ(scene.R().SubmitLinearMask({}, nullptr), c.taken);
		// A mask that is taken becomes the layer's single pending draw. A refused one adds
		// nothing, so the layer that was drawn first still holds just its own.
		EXPECT_EQ(scene.R().layers.back().draws.size(), (c.taken || c.drawnFirst) ? 1u : 0u);
		scene.R().PopLayer();
	}
}

// A layer of two overlapping quads, prepared before the frames that composite it.
struct CachedScene : Scene {
	using Scene::Scene;
	using Layer = std::array<Rml::CompiledGeometryHandle, 2>;
	Layer Prepared(float x) {
		// Two geometries rather than one, overlapping by 10 on each axis: for x = 0 they span 0 to
		// 20 and 10 to 30.
		const Layer layer = {Quads({{x, 0, 20, 20}}), Quads({{x + 10, 10, 20, 20}})};
		for (const Rml::CompiledGeometryHandle part : layer) {
			R().RenderGeometry(part, {0, 0}, 0);
		}
		return layer;
	}
	void Composite(const Layer &parts, bool pop = true) {
		// The filter is made on the first call and reused afterwards, so every frame composites
		// with the same handle. It has to be the first filter of the scene, since filters[0] is
		// used below.
		if (filters.empty()) {
			Filter("opacity", "value", 0.5f);
		}
		const Rml::LayerHandle layer = R().PushLayer();
		for (const Rml::CompiledGeometryHandle part : parts) {
			R().RenderGeometry(part, {0, 0}, 0);
		}
		R().CompositeLayers(layer, 0, Rml::BlendMode::Blend, {&filters[0], 1});
		// Passing false leaves the layer on the stack, which lets a test end a frame unbalanced.
		if (pop) {
			R().PopLayer();
		}
	}
};

TEST(RetainedLayers, AnUnchangedHeavyLayerIsCompositedFromTheCache) {
	CachedScene scene;
	scene.host.cache = true;
	const CachedScene::Layer a = scene.Prepared(0);
	scene.host.frame = 2;
	scene.Composite(a, false);
	EXPECT_EQ(scene.host.CountPrefix("BeginLayer"), 1);
	ASSERT_EQ(scene.R().layerCache.size(), 1u);
	const uint32_t slot = scene.R().layerCache[0].slot;
	// The frame ends unbalanced: the cache keeps its slot.
	scene.R().EndFrame();
	EXPECT_TRUE(scene.R().failure);
	EXPECT_EQ((*scene.R().leases)[slot].renderer, &scene.R());
	EXPECT_TRUE((*scene.R().leases)[slot].cached);

	// Cleared by hand because a renderer that has failed ignores everything drawn after it.
	scene.R().failure = false;
	scene.host.frame = 3;
	scene.host.calls.clear();
	scene.host.composites.clear();
	scene.Composite(a);
	EXPECT_EQ(scene.view.statistics.cachedLayersUsed, 1u);
	// On a hit the parts are not drawn into a slot again: the kept slot is composited as it is,
	// and the opacity is applied at that point, so it is not baked into the cached image.
	EXPECT_EQ(scene.host.CountPrefix("BeginLayer"), 0);
	ASSERT_EQ(scene.host.composites.size(), 1u);
	EXPECT_EQ(scene.host.composites[0].source, slot);
	EXPECT_FLOAT_EQ(scene.host.composites[0].opacity, 0.5f);
	// Each use stamps the lease with the current frame.
	EXPECT_EQ((*scene.R().leases)[slot].frame, 3u);
}

// First and second fill the cache in frame 2, leaving no room for third. In frame 3 both entries
// date from the previous frame and are still protected, so third is drawn afresh. In frame 4 they
// are two frames old and one gives way; frame 5 is the first to hit.
TEST(RetainedLayers, CachedLayersOfThisAndThePreviousFrameAreNotDisplaced) {
	CachedScene scene(3840, 2160); // two cached layers at most
	scene.host.cache = true;
	const CachedScene::Layer first = scene.Prepared(0);
	const CachedScene::Layer second = scene.Prepared(100);
	const CachedScene::Layer third = scene.Prepared(200);
	ASSERT_EQ(scene.R().LayerCacheLimit(), 2u);
	scene.host.frame = 2;
	scene.Composite(first);
	scene.Composite(second);
	scene.Composite(third);
	ASSERT_EQ(scene.R().layerCache.size(), 2u);
	scene.host.frame = 3;
	scene.Composite(third);
	EXPECT_EQ(scene.R().layerCache.size(), 2u);
	EXPECT_EQ(scene.view.statistics.cachedLayersUsed, 0u);
	// Two frames on, the least recently used entry makes room.
	scene.host.frame = 4;
	scene.Composite(third);
	ASSERT_EQ(scene.R().layerCache.size(), 2u);
	// The third layer starts at x = 200 and its cached bounds reach one pixel further left, giving
	// 199; this shows that the new entry is the third layer.
	EXPECT_EQ(scene.R().layerCache[1].bounds.x, 199.0f);
	scene.host.frame = 5;
	scene.Composite(third);
	EXPECT_EQ(scene.view.statistics.cachedLayersUsed, 1u);
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
