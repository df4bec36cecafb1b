// The retained views' render back end on the recording host: compiled geometry, the reuse of
// prepared draws, clipping, texture sentinels, generated textures, image sampling and the
// end-of-frame check; prepared positions and clipped areas against render_reference.py (NumPy and
// Shapely, computed apart).

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NpyRows.h"
#include "support/RecordingRetainedHost.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/render/Clip.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/runtime/Runtime.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::RuntimeStatistics;
using velmor::ui::Vertex;
using velmor::ui::detail::ClipPolygon;
using velmor::ui::detail::Renderer;

// These two texts must match the renderer's log messages exactly, since the tests count log
// entries by their text.
const char *const INVALID_GENERATED = "Invalid retained generated image dimensions or byte count";
const char *const GENERATED_UNAVAILABLE = "Retained generated image upload unavailable or budget exhausted";

// A host that also overrides the optional operations the renderer reaches.
class MeshHost : public RecordingRetainedHost {
public:
	// Logs the key and revision that plain drawing has no place for, and stores the draw in the
	// same list, so the checks on vertices serve both hosts.
	void DrawMesh(uint64_t key, uint64_t revision, const std::vector<Vertex> &vertices, const std::vector<int> &indices,
	              uint64_t texture) override {
		calls.push_back("DrawMesh " + std::to_string(key) + " " + std::to_string(revision));
		draws.push_back({vertices, indices, texture});
	}
	void ReleaseMesh(uint64_t key) override { calls.push_back("ReleaseMesh " + std::to_string(key)); }
	uint64_t GenerateTexture(std::span<const std::byte> pixels, int width, int height) override {
		calls.push_back("GenerateTexture " + std::to_string(width) + "x" + std::to_string(height) + " " +
		                std::to_string(pixels.size()));
		return nextTexture++;
	}
	void ReleaseGeneratedTexture(uint64_t texture) override {
		calls.push_back("ReleaseGeneratedTexture " + std::to_string(texture));
	}
	// Logs each request, so a test can tell whether the host was asked at all; 0 means it has no
	// such material.
	uint64_t MultiplyMaterial() override {
		calls.push_back("MultiplyMaterial");
		return multiply;
	}

	uint64_t multiply = 0;
	// Starts well above the material handles in these tests, so a generated texture cannot be
	// mistaken for one of them.
	uint64_t nextTexture = 500;
};

// A renderer over a host; every geometry it compiles is released at the end.
template <typename HostType = RecordingRetainedHost>
struct Bench {
	HostType host;
	RuntimeStatistics statistics;
	Renderer renderer{host, statistics};
	std::vector<Rml::CompiledGeometryHandle> compiled;

	Bench() { renderer.leases = &host.CreateLeases(); }

	// This body runs before any member is destroyed, so the host can still take the mesh releases.
	~Bench() {
		for (const Rml::CompiledGeometryHandle handle : compiled) {
			renderer.ReleaseGeometry(handle);
		}
	}
	// Keeps the handle for release at the end. A test that releases a geometry itself calls the
	// renderer directly instead, or clears the list, because a handle left here would be released
	// twice.
	Rml::CompiledGeometryHandle Compile(const std::vector<Rml::Vertex> &vertices, const std::vector<int> &indices) {
		const Rml::CompiledGeometryHandle handle = renderer.CompileGeometry(vertices, indices);
		if (handle != 0) {
			compiled.push_back(handle);
		}
		return handle;
	}
	// Corners run from (x, y) to the right, down and back to the left, with texture coordinates 0
	// to 1 in the same order. The two triangles share the edge between corners 0 and 2. The lists
	// passed on are temporaries, so the renderer has to draw from storage of its own.
	Rml::CompiledGeometryHandle Quad(float x, float y, float w, float h, Rml::ColourbPremultiplied colour = {255, 255, 255, 255}) {
		return Compile({{{x, y}, colour, {0, 0}}, {{x + w, y}, colour, {1, 0}}, {{x + w, y + h}, colour, {1, 1}},
		                {{x, y + h}, colour, {0, 1}}},
		               {0, 1, 2, 0, 2, 3});
	}
	// Counts whole entries only: "RenderFrame" is found, while "DrawMesh" would not match an entry
	// that goes on with a key and a revision.
	int Count(const std::string &call) const {
		int n = 0;
		for (const std::string &c : host.calls) {
			n += c == call ? 1 : 0;
		}
		return n;
	}
};

// A handle is the address of its geometry. It must not be 0, and the reference ends with the
// release.
Renderer::Geometry &GeometryOf(Rml::CompiledGeometryHandle handle) {
	return *reinterpret_cast<Renderer::Geometry *>(handle);
}

// Adds half the absolute cross product of each triangle, so the winding does not matter. Corners
// (0,0), (10,0) and (0,10) give 100 / 2 = 50. Overlapping triangles count twice. The products are
// taken in double to keep rounding below the tolerances of the checks.
double Area(const std::vector<Vertex> &vertices, const std::vector<int> &indices) {
	double area = 0.0;
	for (size_t i = 0; i + 2 < indices.size(); i += 3) {
		const Vertex &a = vertices[indices[i]], &b = vertices[indices[i + 1]], &c = vertices[indices[i + 2]];
		area += std::fabs((double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y)) / 2.0;
	}
	return area;
}

// The shoelace sum over the closed outline, where the modulo joins the last point to the first.
// The absolute value makes the winding irrelevant, and an empty polygon gives 0.
double PolygonArea(const std::vector<Vertex> &polygon) {
	double twice = 0.0;
	for (size_t i = 0; i < polygon.size(); i++) {
		const Vertex &p = polygon[i], &q = polygon[(i + 1) % polygon.size()];
		twice += double(p.x) * q.y - double(q.x) * p.y;
	}
	return std::fabs(twice) / 2.0;
}

// Checks the limits on either side: 262144 vertices pass and one more does not, and with three
// vertices the last valid index is 2. A refused list returns 0 and must leave the statistics at 0.
TEST(RetainedRenderer, CompileGeometryTakesOnlyWellFormedTriangleLists) {
	struct Case {
		const char *name;
		size_t vertices;
		std::vector<int> indices;
		bool compiles;
	};
	const std::vector<Case> cases = {
	    {"the largest vertex count", 262144, {0, 1, 262143}, true},
	    {"one vertex too many", 262145, {0, 1, 2}, false},
	    {"an index count that is not a multiple of 3", 3, {0, 1}, false},
	    {"a negative index", 3, {0, 1, -1}, false},
	    {"an index past the last vertex", 3, {0, 1, 3}, false},
	    {"no vertices", 0, {}, false},
	    {"no indices", 3, {}, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Bench<> bench;
		const std::vector<Rml::Vertex> vertices(c.vertices);
		const Rml::CompiledGeometryHandle handle = bench.Compile(vertices, c.indices);
		EXPECT_EQ(handle != 0, c.compiles);
		EXPECT_EQ(bench.statistics.geometriesCompiled, c.compiles ? 1u : 0u);
		EXPECT_EQ(bench.statistics.liveGeometries, c.compiles ? 1u : 0u);
		// The byte count covers both arrays and the geometry record itself; the release must later
		// subtract the same sum.
		EXPECT_EQ(bench.statistics.liveGeometryBytes,
		          c.compiles ? c.vertices * sizeof(Rml::Vertex) + c.indices.size() * sizeof(int) + sizeof(Renderer::Geometry)
		                     : 0u);
		// Compiling does not reach the host. The first contact comes when the geometry is drawn.
		EXPECT_TRUE(bench.host.calls.empty());
	}
}

// The live counts start at 7 and 7000 rather than 0, which shows that the renderer adds and
// subtracts its own share instead of overwriting the totals.
TEST(RetainedRenderer, LiveGeometryCountsReturnAfterRelease) {
	Bench<MeshHost> bench;
	bench.statistics.liveGeometries = 7;
	bench.statistics.liveGeometryBytes = 7000;
	std::vector<Rml::CompiledGeometryHandle> handles;
	uint64_t previous = 0;
	for (int i = 0; i < 1000; i++) {
		// Sizes vary from 3 to 7 vertices and from 3 to 9 indices, so a release that subtracted a
		// fixed size would leave a remainder. The indices are all 0, which is well formed though
		// the triangles have no area.
		std::vector<Rml::Vertex> vertices(3 + i % 5);
		std::vector<int> indices(3 * (1 + i % 3), 0);
		// Compiled directly, not through the bench, because the loop below releases every handle
		// itself.
		const Rml::CompiledGeometryHandle handle = bench.renderer.CompileGeometry(vertices, indices);
		ASSERT_NE(handle, 0u);
		if (previous != 0) {
			// Identities follow one another without gaps. The first one is not assumed, so the
			// test does not depend on what was compiled before.
			EXPECT_EQ(GeometryOf(handle).identity, previous + 1);
		}
		previous = GeometryOf(handle).identity;
		handles.push_back(handle);
	}
	EXPECT_EQ(bench.statistics.liveGeometries, 1007u);
	// Only a geometry that was drawn has a mesh on the host to release.
	for (size_t i = 0; i < handles.size(); i += 10) {
		bench.renderer.RenderGeometry(handles[i], {0, 0}, 0);
	}
	bench.host.calls.clear();
	// Read before the loop, since the geometry is gone once it is released.
	const uint64_t firstIdentity = GeometryOf(handles[0]).identity;
	for (const Rml::CompiledGeometryHandle handle : handles) {
		bench.renderer.ReleaseGeometry(handle);
	}
	// Releasing the null handle must change neither the counts nor the calls.
	bench.renderer.ReleaseGeometry(0);
	EXPECT_EQ(bench.statistics.liveGeometries, 7u);
	EXPECT_EQ(bench.statistics.liveGeometryBytes, 7000u);
	// This is a running total of compilations, so the releases do not lower it.
	EXPECT_EQ(bench.statistics.geometriesCompiled, 1000u);
	// Every tenth of the 1000 geometries was drawn, which leaves 100 meshes on the host to
	// release.
	EXPECT_EQ(bench.host.calls.size(), 100u);
	EXPECT_EQ(bench.host.calls.front(), "ReleaseMesh " + std::to_string(firstIdentity));
}

// Follows one geometry through three preparations: reused while the key stays the same, rewritten
// in place when nobody else holds the result, and replaced when a recorded draw still does.
TEST(RetainedRenderer, SameKeyReusesThePreparedDrawAndANewOnePreparesAgain) {
	Bench<> bench;
	const Rml::CompiledGeometryHandle quad = bench.Quad(10, 20, 30, 40);
	Renderer::Geometry &geometry = GeometryOf(quad);
	bench.renderer.RenderGeometry(quad, {5, 6}, 0);
	bench.renderer.RenderGeometry(quad, {5, 6}, 0);
	// The renderer asks for the render frame once per preparation, so this count tells how often
	// it prepared. The second draw sent the stored vertices again.
	EXPECT_EQ(bench.Count("RenderFrame"), 1); // one preparation
	EXPECT_EQ(geometry.revision, 1u);
	ASSERT_EQ(bench.host.draws.size(), 2u);
	EXPECT_EQ(bench.host.draws[0].vertices, bench.host.draws[1].vertices);
	EXPECT_EQ(bench.host.draws[0].indices, bench.host.draws[1].indices);
	EXPECT_EQ(bench.host.draws[0].indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
	// Position (10, 20) moved by (5, 6) gives (15, 26), and colour bytes of 255 become 1.
	EXPECT_EQ(bench.host.draws[0].vertices[0], (Vertex{15, 26, 0, 0, 1, 1, 1, 1}));
	const Renderer::Geometry::Submission *first = geometry.submission.get();
	// Bounds hold a corner and a size, not two corners: 30 and 40 are the width and height of the
	// quad.
	EXPECT_EQ(first->bounds, (velmor::ui::Bounds{15, 26, 30, 40}));

	// Held only by the geometry, the submission is prepared again in place.
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	EXPECT_EQ(geometry.revision, 2u);
	// The address is unchanged, so the storage was written anew without another allocation.
	EXPECT_EQ(geometry.submission.get(), first);
	EXPECT_EQ(bench.host.draws.back().vertices[0], (Vertex{10, 20, 0, 0, 1, 1, 1, 1}));

	// A draw kept in a pending layer holds its form; the geometry gets a new one.
	Renderer::Layer pending;
	// Pushed by hand under an arbitrary handle to stand for an open layer. While it is there,
	// draws are recorded in it and do not reach the host.
	pending.handle = 99;
	bench.renderer.layers.push_back(pending);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	ASSERT_EQ(bench.renderer.layers.back().draws.size(), 1u);
	// Still the three draws from before: this one went to the layer.
	EXPECT_EQ(bench.host.draws.size(), 3u);
	bench.renderer.RenderGeometry(quad, {1, 1}, 0);
	EXPECT_EQ(geometry.revision, 3u);
	// Writing in place would have altered the recorded draw, because the layer shares the
	// submission. The geometry therefore takes a new one.
	EXPECT_NE(geometry.submission.get(), first);
	const Renderer::RecordedDraw &kept = bench.renderer.layers.back().draws[0];
	EXPECT_EQ(kept.submission.get(), first);
	// The record keeps revision 2 and x = 10 while the geometry has moved on to revision 3 with x
	// = 11.
	EXPECT_EQ(kept.revision, 2u);
	EXPECT_EQ(kept.mesh, geometry.identity);
	EXPECT_EQ(kept.submission->vertices[0].x, 10.0f);
	// A layer pushed by hand is also taken off by hand, which lets go of the shared submission.
	bench.renderer.layers.clear();
}

// Covers three cases: a cut that leaves nothing, an empty scissor, and the scissor switched off.
TEST(RetainedRenderer, ScissorWhollyOutsideSendsNothing) {
	Bench<> bench;
	const Rml::CompiledGeometryHandle quad = bench.Quad(0, 0, 10, 10);
	bench.renderer.EnableScissorRegion(true);
	bench.renderer.SetScissorRegion(Rml::Rectanglei::FromCorners({10, 0}, {50, 50})); // touches the right edge only
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	// The first draw prepares and finds nothing left; the second reuses that empty result. One
	// render frame request and no draw is all the host sees.
	EXPECT_EQ(bench.host.calls, std::vector<std::string>{"RenderFrame"});
	// An empty scissor returns before preparing anything.
	bench.renderer.SetScissorRegion(Rml::Rectanglei::FromCorners({20, 20}, {20, 40}));
	bench.renderer.RenderGeometry(quad, {5, 5}, 0);
	EXPECT_EQ(bench.host.calls.size(), 1u);
	// The translation (5, 5) would be a new key, yet the revision stays at 1, so the early return
	// came before the key was looked at.
	EXPECT_EQ(GeometryOf(quad).revision, 1u);
	// Switched off, the scissor clips nothing.
	bench.renderer.EnableScissorRegion(false);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	EXPECT_EQ(bench.host.draws.size(), 1u);
}

// Cuts a quad 100 wide and 50 high at x = 50. The inside measures 50 by 50, hence the area of
// 2500.
TEST(RetainedRenderer, ScissorCutKeepsTheInsideFanned) {
	Bench<> bench;
	const Rml::CompiledGeometryHandle quad =
	    bench.Compile({{{0, 0}, {255, 0, 0, 255}, {0, 0}}, {{100, 0}, {0, 255, 0, 255}, {1, 0}},
	                   {{100, 50}, {0, 0, 255, 255}, {1, 1}}, {{0, 50}, {255, 255, 255, 255}, {0, 1}}},
	                  {0, 1, 2, 0, 2, 3});
	bench.renderer.EnableScissorRegion(true);
	bench.renderer.SetScissorRegion(Rml::Rectanglei::FromCorners({50, 0}, {200, 100}));
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	ASSERT_EQ(bench.host.draws.size(), 1u);
	const auto &draw = bench.host.draws[0];
	EXPECT_NEAR(Area(draw.vertices, draw.indices), 2500.0, 1e-4);
	for (const Vertex &v : draw.vertices) {
		EXPECT_GE(v.x, 50.0f);
		// Attributes follow the cut: u runs with x on this quad.
		EXPECT_FLOAT_EQ(v.u, v.x / 100.0f);
	}
	// Each clipped triangle is one fan: (first, k, k + 1).
	for (size_t i = 0; i < draw.indices.size(); i += 3) {
		// The second and third index of a triangle follow each other and the first is the start of
		// its fan. An index list that mixed vertices of two clipped triangles would break this.
		EXPECT_EQ(draw.indices[i + 2], draw.indices[i + 1] + 1);
		EXPECT_LT(draw.indices[i], draw.indices[i + 1]);
	}
	const Renderer::Geometry::Submission &submission = *GeometryOf(quad).submission;
	EXPECT_FALSE(submission.unclipped);
	// The bounds describe the part that was kept, starting at x = 50 with a width of 50, not the
	// whole quad.
	EXPECT_EQ(submission.bounds, (velmor::ui::Bounds{50, 0, 50, 50}));
}

// An identity matrix moves nothing, so treating it as no transform keeps the prepared draw valid:
// the revision stays at 1.
TEST(RetainedRenderer, IdentityTransformSharesTheKeyOfNone) {
	Bench<> bench;
	const Rml::CompiledGeometryHandle quad = bench.Quad(0, 0, 10, 10);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	const Rml::Matrix4f identity = Rml::Matrix4f::Identity();
	bench.renderer.SetTransform(&identity);
	EXPECT_FALSE(bench.renderer.transformSet);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	EXPECT_EQ(GeometryOf(quad).revision, 1u);

	Rml::Matrix4f nan = identity;
	// One bad element is enough here, as it enters the y of every vertex. The matrix is not the
	// identity and so counts as set, but no draw may come of it.
	nan(1, 1) = std::numeric_limits<float>::quiet_NaN();
	bench.renderer.SetTransform(&nan);
	EXPECT_TRUE(bench.renderer.transformSet);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	EXPECT_EQ(bench.host.draws.size(), 2u); // a NaN position is never drawn
	bench.renderer.SetTransform(nullptr);
	EXPECT_FALSE(bench.renderer.transformSet);
}

// A perspective divide is only usable where w is positive. One vertex with w at or below zero
// takes the whole geometry out of the draw, and this outcome is stored under the key like any
// other.
TEST(RetainedRenderer, VertexBehindTheViewerIsNotDrawnUntilTheKeyChanges) {
	Bench<> bench;
	const Rml::CompiledGeometryHandle quad = bench.Quad(0, 0, 200, 10);
	Rml::Matrix4f behind = Rml::Matrix4f::Identity();
	behind(3, 0) = -0.01f; // w = 1 - x / 100: the right edge lies at w = -1
	bench.renderer.SetTransform(&behind);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	// The second draw does not prepare again, so there is a single render frame request.
	EXPECT_EQ(bench.host.calls, std::vector<std::string>{"RenderFrame"});
	EXPECT_FALSE(GeometryOf(quad).submission->drawable);
	// The inside-out start values of the bounds: a minimum of 1e30 and a maximum of -1e30 give the
	// size -2e30. They show that no vertex was taken into the bounds.
	EXPECT_EQ(GeometryOf(quad).submission->bounds, (velmor::ui::Bounds{1e30f, 1e30f, -2e30f, -2e30f}));
	// Taking the transform off changes the key, so the same geometry is prepared again and drawn.
	bench.renderer.SetTransform(nullptr);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	EXPECT_EQ(bench.host.draws.size(), 1u);
}

// Multiplying is done by the host's material where that can be used, otherwise by darkening with
// black at a computed alpha. The three cases pick one way or the other by the layer and by the
// material.
TEST(RetainedRenderer, MultiplySentinelIsEmulatedWithoutAMaterialAndInsideLayers) {
	struct Case {
		const char *name;
		bool insideLayer;
		uint64_t material;
		bool emulated;
	};
	const std::vector<Case> cases = {
	    {"outside a layer, host without a multiply material", false, 0, true},
	    {"inside a layer, host with one", true, 77, true},
	    {"outside a layer, host with one", false, 77, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Bench<MeshHost> bench;
		bench.host.multiply = c.material;
		Rml::Vector2i size;
		const Rml::TextureHandle multiply = bench.renderer.LoadTexture(size, "tz-blend-multiply");
		// The sentinel is a reserved handle, the largest 64-bit value, and its nominal size is one
		// pixel. It must not reach the host as a real texture.
		EXPECT_EQ(multiply, std::numeric_limits<uint64_t>::max());
		EXPECT_EQ(size, Rml::Vector2i(1, 1));
		// White, black and pure red give the two ends of the luminance range and one channel
		// weight.
		const Rml::CompiledGeometryHandle shade =
		    bench.Compile({{{0, 0}, {255, 255, 255, 255}, {0, 0}}, {{10, 0}, {0, 0, 0, 255}, {1, 0}},
		                   {{0, 10}, {255, 0, 0, 255}, {0, 1}}},
		                  {0, 1, 2});
		bench.renderer.SetViewportSize(64, 64);
		const Rml::LayerHandle layer = c.insideLayer ? bench.renderer.PushLayer() : 0;
		bench.renderer.RenderGeometry(shade, {0, 0}, multiply);
		bench.renderer.RenderGeometry(shade, {0, 0}, multiply);
		if (c.insideLayer) {
			// Two draws go through a slot, where they are drawn as prepared.
			bench.renderer.CompositeLayers(layer, 0, Rml::BlendMode::Blend, {});
		}
		ASSERT_EQ(bench.host.draws.size(), 2u);
		const auto &draw = bench.host.draws[1];
		// Inside a layer the host is not even asked for its material. Outside, it is asked again
		// on each of the two draws.
		EXPECT_EQ(bench.Count("MultiplyMaterial"), c.insideLayer ? 0 : 2);
		EXPECT_EQ(bench.statistics.multiplyEmulatedDraws, c.emulated ? 2u : 0u);
		if (c.emulated) {
			EXPECT_EQ(draw.texture, 0u);
			EXPECT_EQ(draw.vertices[0], (Vertex{0, 0, 0, 0, 0, 0, 0, 0}));  // white: nothing darkened
			EXPECT_EQ(draw.vertices[1], (Vertex{10, 0, 1, 0, 0, 0, 0, 1})); // black: darkened fully
			// The alpha is 1 minus the luminance of the vertex colour. Red weighs 0.2126, so its
			// alpha is 0.7874, and blending black at that alpha leaves 0.2126 of what lies
			// beneath, which is what a multiply by that luminance does.
			EXPECT_FLOAT_EQ(draw.vertices[2].a, 1.0f - 0.2126f);
		} else {
			// With a usable material the vertex colours go through unchanged, and the host's own
			// handle takes the place of the sentinel.
			EXPECT_EQ(draw.texture, 77u);
			EXPECT_EQ(draw.vertices[0], (Vertex{0, 0, 0, 0, 1, 1, 1, 1}));
		}
		// Also called in the two cases that pushed no layer, where the stack is empty and has to
		// stay so.
		bench.renderer.PopLayer();
		EXPECT_TRUE(bench.renderer.layers.empty());
	}
}

// Sentinel names are answered without the host and only on an exact match: with a trailing space
// the name goes to the host, which does not know it. An image counts as additive when its name
// starts with "tz-add/" and the host has it, so neither "tz-add" nor an unknown image is
// remembered.
TEST(RetainedRenderer, LoadTextureResolvesSentinelsAndRemembersAdditiveImages) {
	struct Case {
		const char *source;
		uint64_t handle;
		int width;
		bool askedHost;
		bool additive;
	};
	// The two highest handle values are taken by the sentinels.
	const uint64_t all = std::numeric_limits<uint64_t>::max();
	const std::vector<Case> cases = {
	    {"tz-blend-multiply", all, 1, false, false},
	    {"tz-mask-coverage", all - 1, 1, false, false},
	    {"tz-blend-multiply ", 0, 0, true, false},
	    {"tz-add/glow", 9, 64, true, true},
	    {"tz-add/missing", 0, 0, true, false},
	    {"tz-add", 5, 64, true, false},
	    {"ui/panel", 6, 64, true, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.source);
		Bench<> bench;
		bench.host.materials = {{"tz-add/glow", 9}, {"tz-add", 5}, {"ui/panel", 6}};
		Rml::Vector2i size;
		EXPECT_EQ(bench.renderer.LoadTexture(size, c.source), c.handle);
		EXPECT_EQ(size.x, c.width);
		// The images in this table are square, so the width serves for both sides.
		EXPECT_EQ(size.y, c.width);
		EXPECT_EQ(bench.host.calls.size(), c.askedHost ? 1u : 0u);
		EXPECT_EQ(bench.renderer.additiveTextures.count(c.handle), c.additive ? 1u : 0u);
	}
}

// This sentinel means plain drawing without a texture. The vertex alpha of 128 / 255 reaches the
// host as it is, and the draw does not count as an emulated multiply.
TEST(RetainedRenderer, CoverageSentinelDrawsUntextured) {
	Bench<> bench;
	const Rml::CompiledGeometryHandle quad = bench.Quad(0, 0, 4, 4, {0, 0, 0, 128});
	bench.renderer.RenderGeometry(quad, {0, 0}, Renderer::COVERAGE_TEXTURE);
	ASSERT_EQ(bench.host.draws.size(), 1u);
	EXPECT_EQ(bench.host.draws[0].texture, 0u);
	EXPECT_EQ(bench.host.draws[0].vertices[0].a, 128.0f / 255.0f);
	EXPECT_EQ(bench.statistics.multiplyEmulatedDraws, 0u);
}

// Material handles belong to the host and sentinels name no texture, so releasing either does
// nothing. Only a handle that the renderer generated is passed on, and only once.
TEST(RetainedRenderer, ReleaseTextureReleasesOnlyGeneratedTextures) {
	Bench<MeshHost> bench;
	bench.host.materials = {{"ui/panel", 6}};
	Rml::Vector2i size;
	const Rml::TextureHandle material = bench.renderer.LoadTexture(size, "ui/panel");
	const std::vector<Rml::byte> pixels(16);
	const Rml::TextureHandle generated = bench.renderer.GenerateTexture(pixels, {2, 2});
	ASSERT_EQ(generated, 500u);
	bench.host.calls.clear();
	// Both flags are raised by hand, so a release that has an effect shows by lowering them.
	bench.renderer.replayable = bench.renderer.recording = true;
	bench.renderer.ReleaseTexture(material);
	bench.renderer.ReleaseTexture(Renderer::MULTIPLY_TEXTURE);
	EXPECT_TRUE(bench.host.calls.empty());
	EXPECT_TRUE(bench.renderer.replayable);

	// An entry in the layer cache may have been drawn with the texture, so a real release has to
	// empty the cache.
	bench.renderer.layerCache.push_back({});
	bench.renderer.ReleaseTexture(generated);
	// The first call removed the handle from the generated ones, so this second call finds nothing
	// and the host sees one release.
	bench.renderer.ReleaseTexture(generated);
	EXPECT_EQ(bench.host.calls, std::vector<std::string>{"ReleaseGeneratedTexture 500"});
	EXPECT_TRUE(bench.renderer.layerCache.empty());
	// A recorded frame may still name the released texture, so it must be neither replayed nor
	// recorded further.
	EXPECT_FALSE(bench.renderer.replayable || bench.renderer.recording);
}

// The byte count has to be exactly width times height times 4. At 4096 by 4096 that is 67108864,
// and for 3 by 5 it is 60, so 61 is refused. Zero and negative sides are refused as well.
TEST(RetainedRenderer, GenerateTextureChecksSizeAndByteCount) {
	struct Case {
		const char *name;
		int width;
		int height;
		size_t bytes;
		bool accepted;
	};
	const std::vector<Case> cases = {
	    {"the largest image", 4096, 4096, 67108864, true},
	    {"one pixel too wide", 4097, 4096, size_t(4097) * 4096 * 4, false},
	    {"one byte short", 4096, 4096, 67108863, false},
	    {"one byte over", 3, 5, 61, false},
	    {"no height", 16, 0, 0, false},
	    {"negative width", -2, 2, 16, false},
	};
	// One buffer large enough for the widest case serves all of them; each case passes only its
	// first bytes.
	const std::vector<Rml::byte> pixels(size_t(4097) * 4096 * 4);
	Bench<MeshHost> bench;
	int refused = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		bench.host.calls.clear();
		const Rml::TextureHandle handle =
		    bench.renderer.GenerateTexture(Rml::Span<const Rml::byte>(pixels.data(), c.bytes), {c.width, c.height});
		refused += c.accepted ? 0 : 1;
		EXPECT_EQ(handle != 0, c.accepted);
		// The log builds up over the loop, so the expected count is the number of refusals so far.
		// For an accepted image it must not rise.
		EXPECT_EQ(bench.host.Logged(INVALID_GENERATED), refused);
		if (c.accepted) {
			EXPECT_EQ(bench.host.calls, std::vector<std::string>{"GenerateTexture 4096x4096 67108864"});
			EXPECT_EQ(bench.renderer.generatedTextures.count(handle), 1u);
		}
	}
	EXPECT_EQ(bench.renderer.GenerateTexture({}, {1, 1}), 0u); // no data at all
	EXPECT_TRUE(bench.host.logs.back().serious);

	// This host does not override texture generation. The image itself is valid, so the failure is
	// logged under the other message and no handle is remembered.
	Bench<> plain;
	const std::vector<Rml::byte> small(4);
	EXPECT_EQ(plain.renderer.GenerateTexture(small, {1, 1}), 0u);
	EXPECT_EQ(plain.host.Logged(GENERATED_UNAVAILABLE), 1);
	EXPECT_TRUE(plain.renderer.generatedTextures.empty());
}

// Sampling from an image rectangle needs the four corners of the quad, so it works only while no
// clip has cut them. The recorded commands show which form was kept.
TEST(RetainedRenderer, ImageSamplingAppliesOnlyToAnUncutParallelogram) {
	Bench<> bench;
	const Rml::CompiledGeometryHandle quad = bench.Quad(10, 10, 40, 20);
	// The numbers have no bearing on the checks. What is compared is the shared pointer, so the
	// command must keep this very object.
	const auto rectangle = std::make_shared<const std::array<double, 4>>(std::array<double, 4>{1, 2, 3, 4});
	bench.renderer.recording = true;
	bench.renderer.SetImageSampling(rectangle);
	bench.renderer.RenderGeometry(quad, {0, 0}, 3);
	ASSERT_EQ(bench.renderer.recordedFrame.size(), 1u);
	const Renderer::FrameCommand &sampled = bench.renderer.recordedFrame[0];
	EXPECT_EQ(sampled.sampling.rectangle, rectangle);
	// The edges are (40, 0) and (0, 20), and their cross product is 40 * 20 = 800.
	EXPECT_EQ(sampled.sampling.determinant, 800.0f);
	// A sampled command carries its own vertices and local coordinates, so it has neither a mesh
	// key nor a shared submission.
	EXPECT_EQ(sampled.mesh, 0u);
	EXPECT_EQ(sampled.submission, nullptr);
	EXPECT_EQ(sampled.vertices.size(), 4u);
	EXPECT_EQ(sampled.localCoordinates,
	          (std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));

	// Without a rectangle the command keeps only the shared submission.
	bench.renderer.SetImageSampling(nullptr);
	bench.renderer.RenderGeometry(quad, {0, 0}, 3);
	ASSERT_EQ(bench.renderer.recordedFrame.size(), 2u);
	// The plain command shares the prepared submission and names the mesh, and its own vertex list
	// stays empty.
	EXPECT_EQ(bench.renderer.recordedFrame[1].submission, GeometryOf(quad).submission);
	EXPECT_EQ(bench.renderer.recordedFrame[1].mesh, GeometryOf(quad).identity);
	EXPECT_TRUE(bench.renderer.recordedFrame[1].vertices.empty());

	// Cut by the scissor, the quad is no longer the image's: no sampling, no replay.
	bench.renderer.replayable = true;
	bench.renderer.SetImageSampling(rectangle);
	bench.renderer.EnableScissorRegion(true);
	// The quad spans x from 10 to 50, so this scissor takes away everything right of 30.
	bench.renderer.SetScissorRegion(Rml::Rectanglei::FromCorners({0, 0}, {30, 100}));
	bench.renderer.RenderGeometry(quad, {0, 0}, 3);
	EXPECT_FALSE(bench.renderer.replayable || bench.renderer.recording);
	// The cut draw still went to the host, but no command was added for it. The recording is now
	// incomplete, which is why both flags are off.
	EXPECT_EQ(bench.renderer.recordedFrame.size(), 2u);
	EXPECT_EQ(bench.host.draws.size(), 3u);
}

// The recording holds up to 4096 commands. One more draw ends it without touching the commands
// already stored, and drawing itself goes on.
TEST(RetainedRenderer, RecordingStopsPastItsCommandLimit) {
	Bench<> bench;
	const Rml::CompiledGeometryHandle quad = bench.Quad(0, 0, 1, 1);
	bench.renderer.recording = true;
	for (int i = 0; i < 4096; i++) {
		bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	}
	EXPECT_TRUE(bench.renderer.recording);
	EXPECT_EQ(bench.renderer.recordedFrame.size(), 4096u);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	EXPECT_FALSE(bench.renderer.recording);
	EXPECT_EQ(bench.renderer.recordedFrame.size(), 4096u);
	EXPECT_EQ(bench.host.draws.size(), 4097u); // drawn all the same
	// Releasing a geometry the recording uses stops it too.
	bench.renderer.recording = bench.renderer.replayable = true;
	// Compiled directly, as it is released on the next line. It was not drawn, so no recorded
	// command refers to it: its release ends the replay but not the recording.
	const Rml::CompiledGeometryHandle other = bench.renderer.CompileGeometry(std::vector<Rml::Vertex>(3), std::vector<int>{0, 1, 2});
	bench.renderer.ReleaseGeometry(other);
	EXPECT_TRUE(bench.renderer.recording);
	EXPECT_FALSE(bench.renderer.replayable);
	bench.renderer.ReleaseGeometry(quad);
	// The quad has just been released by hand. Clearing the list keeps the bench from releasing it
	// a second time.
	bench.compiled.clear();
	EXPECT_FALSE(bench.renderer.recording);
}

// The key of a mesh is the geometry's identity and its revision tells the host when the vertices
// changed. The moved second draw therefore has the same key with revision 2.
TEST(RetainedRenderer, HostOverridingDrawMeshGetsTheMeshIdentity) {
	Bench<MeshHost> mesh;
	const Rml::CompiledGeometryHandle quad = mesh.Quad(0, 0, 2, 2);
	mesh.renderer.RenderGeometry(quad, {0, 0}, 0);
	mesh.renderer.RenderGeometry(quad, {1, 0}, 0);
	const uint64_t identity = GeometryOf(quad).identity;
	EXPECT_EQ(mesh.host.calls, (std::vector<std::string>{"RenderFrame", "DrawMesh " + std::to_string(identity) + " 1",
	                                                     "RenderFrame", "DrawMesh " + std::to_string(identity) + " 2"}));
	Bench<> plain;
	plain.renderer.RenderGeometry(plain.Quad(0, 0, 2, 2), {0, 0}, 0);
	// A host without its own mesh drawing gets the same geometry through its ordinary draw call.
	EXPECT_EQ(plain.host.calls, (std::vector<std::string>{"RenderFrame", "Draw"}));
	EXPECT_EQ(plain.statistics.draws, 1u);
	EXPECT_EQ(plain.statistics.verticesDrawn, 4u);
	EXPECT_EQ(plain.statistics.indicesDrawn, 6u);
	EXPECT_EQ(plain.statistics.hostDrawMs, 0.0); // timings are off
}

// Each pushed layer must be popped before the frame ends. The first half shows a balanced frame,
// the second one layer left over.
TEST(RetainedRenderer, EndFrameRepairsLayersLeftOnTheStack) {
	Bench<> bench;
	const Rml::CompiledGeometryHandle quad = bench.Quad(0, 0, 2, 2);
	const Rml::LayerHandle first = bench.renderer.PushLayer();
	const Rml::LayerHandle second = bench.renderer.PushLayer();
	// Handle 0 stands for the base, so pushed layers need handles other than 0 and different from
	// each other.
	EXPECT_NE(first, 0u);
	EXPECT_NE(first, second);
	bench.renderer.RenderGeometry(quad, {0, 0}, 0); // recorded in the pending layer
	EXPECT_TRUE(bench.host.draws.empty());
	bench.renderer.PopLayer();
	bench.renderer.PopLayer();
	bench.renderer.EndFrame();
	EXPECT_FALSE(bench.renderer.failure);
	EXPECT_TRUE(bench.host.logs.empty());

	bench.renderer.PushLayer();
	bench.host.calls.clear();
	bench.renderer.EndFrame();
	EXPECT_TRUE(bench.renderer.failure);
	EXPECT_TRUE(bench.renderer.layers.empty());
	// The host first gets the message and then the end of the open layer with 0, so it is not left
	// drawing into a layer after the frame.
	EXPECT_EQ(bench.host.calls, (std::vector<std::string>{"Log Unbalanced retained composition layers", "EndLayer 0"}));
	EXPECT_TRUE(bench.host.logs[0].serious);
	// The rest of a failed frame draws nothing.
	bench.renderer.RenderGeometry(quad, {0, 0}, 0);
	EXPECT_TRUE(bench.host.draws.empty());
}

TEST(RetainedClip, PointsOnTheLineAreInsideAndStorageIsReused) {
	// All three points lie exactly on x = 5, where keeping the greater or the smaller side must
	// both let them through.
	const std::vector<Vertex> onLine = {{5, 0, 0, 0, 1, 1, 1, 1}, {5, 10, 0, 0, 1, 1, 1, 1}, {5, 20, 0, 0, 1, 1, 1, 1}};
	for (const bool keepGreater : {true, false}) {
		std::vector<Vertex> polygon = onLine, scratch;
		velmor::ui::detail::Clip(polygon, scratch, 0, 5.0f, keepGreater);
		EXPECT_EQ(polygon, onLine);
	}
	std::vector<Vertex> polygon = onLine, scratch;
	velmor::ui::detail::ClipHalfPlane(polygon, scratch, 1, 0, -5); // x - 5 >= 0
	EXPECT_EQ(polygon, onLine);

	// A triangle with one edge on the line keeps its area; the swap keeps both buffers.
	std::vector<Vertex> triangle = {{0, 0, 0, 0, 1, 1, 1, 1}, {10, 0, 1, 0, 1, 1, 1, 1}, {0, 10, 0, 1, 1, 1, 1, 1}};
	std::vector<Vertex> spare;
	spare.reserve(8);
	triangle.reserve(8);
	const Vertex *a = triangle.data(), *b = spare.data();
	velmor::ui::detail::Clip(triangle, spare, 1, 0.0f, true);
	EXPECT_EQ(PolygonArea(triangle), 50.0);
	// Keeping x up to 5 cuts off the corner (5,0), (10,0), (5,5) with an area of 12.5, so 50
	// becomes 37.5. The call before it kept the whole triangle, as its lower edge lies on the line
	// y = 0.
	velmor::ui::detail::Clip(triangle, spare, 0, 5.0f, false);
	EXPECT_EQ(PolygonArea(triangle), 37.5);
	// Room for 8 vertices was reserved in both vectors, so neither grows. After the two calls each
	// is back on the storage it started with.
	EXPECT_EQ(triangle.data(), a);
	EXPECT_EQ(spare.data(), b);
	std::vector<Vertex> empty;
	// A polygon with no vertices has no last edge to look at and simply stays empty.
	velmor::ui::detail::Clip(empty, spare, 0, 0.0f, true);
	EXPECT_TRUE(empty.empty());
}

// Near 1.27e19 neighbouring float values lie about 1e12 apart, so a coordinate such as 580
// disappears when added to one of that size.
TEST(RetainedClip, ACutFromAFarVertexStaysOnTheLine) {
	// Stepping back from 1e19 to the line loses everything to rounding; the cut starts from the
	// vertex nearer the line instead.
	for (const bool farFirst : {true, false}) {
		std::vector<Vertex> polygon{{1.27e19f, 480, 0, 0, 1, 1, 1, 1}, {393, 450, 0, 0, 1, 1, 1, 1}, {376, 0, 0, 0, 1, 1, 1, 1}};
		if (!farFirst) {
			// Swapping the ends puts the far vertex last, so the edges that cross the line are
			// walked in the other direction as well.
			std::swap(polygon[0], polygon[2]);
		}
		std::vector<Vertex> scratch;
		velmor::ui::detail::Clip(polygon, scratch, 0, 580.0f, false);
		ASSERT_GE(polygon.size(), 3u);
		for (const Vertex &v : polygon) {
			EXPECT_LE(v.x, 580.0f + 1e-3f) << farFirst;
			// The leftmost input vertex is at 376, so a smaller x could only come from a badly
			// placed cut.
			EXPECT_GE(v.x, 376.0f - 1e-3f) << farFirst;
		}
	}
	// Both ends far on either side: the cut is placed on the line itself.
	std::vector<Vertex> wide{{-4.3e27f, 0, 0, 0, 1, 1, 1, 1}, {5.3e23f, 100, 0, 0, 1, 1, 1, 1}, {5.3e23f, -100, 0, 0, 1, 1, 1, 1}};
	std::vector<Vertex> scratch;
	velmor::ui::detail::Clip(wide, scratch, 0, 10.0f, true);
	// Both vertices on the right are kept and each of the two crossing edges adds one cut, which
	// makes four.
	ASSERT_EQ(wide.size(), 4u);
	for (const Vertex &v : wide) {
		EXPECT_GE(v.x, 10.0f);
	}
}

// At a quarter of the way, x goes from 0 to 2 and y from 10 to 8, and u from 0.5 to 0.75. The
// numbers are exact in binary, so the comparison needs no tolerance.
TEST(RetainedClip, InterpolateCarriesAllEightComponents) {
	const Vertex p{0, 10, 0.5f, 1, 0, 1, 0.25f, 1};
	const Vertex q{8, 2, 1.5f, 0, 1, 0, 0.75f, 0};
	EXPECT_EQ(velmor::ui::detail::Interpolate(p, q, 0.25f), (Vertex{2, 8, 0.75f, 0.75f, 0.25f, 0.75f, 0.375f, 0.75f}));
}

// The oracle's cases, read once for the three checks below.
NpyRows &Reference() {
	static NpyRows rows = [] {
		NpyRows read;
		ScopedTempDir dir("render-reference");
		const std::string npy = dir.Path() + "/cases.npy";
		const CommandResult run =
		    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/render_reference.py", {"write", npy});
		EXPECT_EQ(run.status, 0) << run.out;
		std::string error;
		EXPECT_TRUE(ReadNpy(npy, read, error)) << error;
		return read;
	}();
	rows.next = 0;
	return rows;
}

// Skips the rows of the sections before the one wanted.
void SkipQuads(NpyRows &ref, size_t count) {
	// A quad takes 11 rows: one header, two for the matrix, four vertices and four expected
	// vertices.
	ref.next += count * 11;
}
void SkipClips(NpyRows &ref, size_t count) {
	for (size_t i = 0; i < count; i++) {
		const double *h = ref.Row();
		// A clip case has a header followed by its outline points and its triangle vertices, with
		// both counts in the header.
		ref.next += size_t(h[1]) + size_t(h[7]);
	}
}

TEST(RetainedRenderer, PreparedQuadsAgreeWithTheReference) {
	NpyRows &ref = Reference();
	// The first row holds the number of cases in each section: quads, clips and half planes, in
	// that order.
	const double *top = ref.Row();
	ASSERT_NE(top, nullptr);
	ASSERT_EQ(top[0], 10000);
	Bench<> bench;
	size_t drawn = 0, behind = 0;
	for (size_t k = 0; k < size_t(top[0]); k++) {
		SCOPED_TRACE("quad " + std::to_string(k));
		const double *h = ref.Row();
		const double *m0 = ref.Row();
		const double *m1 = ref.Row();
		ASSERT_NE(m1, nullptr);
		Rml::Matrix4f matrix;
		for (int i = 0; i < 16; i++) {
			// The 16 matrix elements are spread over two rows of 8, in the order in which the
			// matrix stores them.
			matrix.data()[i] = static_cast<float>(i < 8 ? m0[i] : m1[i - 8]);
		}
		std::vector<Rml::Vertex> vertices;
		for (int i = 0; i < 4; i++) {
			const double *v = ref.Row();
			vertices.push_back({{float(v[0]), float(v[1])},
			                    {Rml::byte(v[4]), Rml::byte(v[5]), Rml::byte(v[6]), Rml::byte(v[7])},
			                    {float(v[2]), float(v[3])}});
		}
		// Compiled and released within each round, so the 10000 quads do not pile up in the bench.
		const Rml::CompiledGeometryHandle quad = bench.renderer.CompileGeometry(vertices, std::vector<int>{0, 1, 2, 0, 2, 3});
		ASSERT_NE(quad, 0u);
		// The header gives the translation in its first two fields, then whether a transform
		// applies, then whether the quad can be drawn.
		bench.renderer.SetTransform(h[2] != 0 ? &matrix : nullptr);
		const size_t before = bench.host.draws.size();
		bench.renderer.RenderGeometry(quad, {float(h[0]), float(h[1])}, 0);
		bench.renderer.ReleaseGeometry(quad);
		const bool drawable = h[3] != 0;
		ASSERT_EQ(bench.host.draws.size(), before + (drawable ? 1 : 0));
		if (!drawable) {
			behind++;
			// Expected vertices are stored for quads that cannot be drawn too. Skipping them keeps
			// the next header in step.
			ref.next += 4;
			continue;
		}
		drawn++;
		const std::vector<Vertex> &got = bench.host.draws.back().vertices;
		for (int i = 0; i < 4; i++) {
			const double *e = ref.Row();
			// Positions go through single precision arithmetic and get a tolerance. Texture
			// coordinates and colours are not transformed, so they must match exactly.
			EXPECT_NEAR(got[i].x, e[0], 1e-4);
			EXPECT_NEAR(got[i].y, e[1], 1e-4);
			EXPECT_EQ(got[i].u, float(e[2]));
			EXPECT_EQ(got[i].v, float(e[3]));
			EXPECT_EQ(got[i].r, float(e[4]));
			EXPECT_EQ(got[i].g, float(e[5]));
			EXPECT_EQ(got[i].b, float(e[6]));
			EXPECT_EQ(got[i].a, float(e[7]));
		}
		bench.host.draws.clear();
	}
	// Makes sure both outcomes are well represented. Together they make 10000, so a reference with
	// hardly any quads behind the viewer would fail here and not pass unnoticed.
	EXPECT_GT(behind, 1000u);
	EXPECT_GT(drawn, 8000u);
}

TEST(RetainedRenderer, ClippedAreasAgreeWithShapely) {
	NpyRows &ref = Reference();
	const double *top = ref.Row();
	ASSERT_NE(top, nullptr);
	SkipQuads(ref, size_t(top[0]));
	size_t outlined = 0, cut = 0;
	for (size_t k = 0; k < size_t(top[1]); k++) {
		SCOPED_TRACE("clip " + std::to_string(k));
		const double *h = ref.Row();
		ASSERT_NE(h, nullptr);
		// A new bench for each case, so no scissor, mask or outline carries over into the next.
		Bench<> bench;
		// Zero in the header means a scissor rectangle, anything else a convex outline. Scissor
		// cases have no outline rows, so their point count has to be 0 for the skipping above to
		// stay in step.
		if (h[0] == 0) {
			bench.renderer.EnableScissorRegion(true);
			bench.renderer.SetScissorRegion(
			    Rml::Rectanglei::FromCorners({int(h[2]), int(h[3])}, {int(h[4]), int(h[5])}));
		} else {
			// As a convex clip mask leaves them.
			bench.renderer.clipMaskEnabled = true;
			// Set directly on the renderer, so clipping against an outline is tested without
			// drawing a mask first.
			bench.renderer.clipBounds = {float(h[2]), float(h[3]), float(h[4]), float(h[5])};
			bench.renderer.clipOutline.count = int32_t(h[1]);
			for (int i = 0; i < int(h[1]); i++) {
				const double *p = ref.Row();
				bench.renderer.clipOutline.points[i] = {float(p[0]), float(p[1])};
			}
			outlined++;
		}
		std::vector<Rml::Vertex> vertices;
		std::vector<int> indices;
		for (int i = 0; i < int(h[7]); i++) {
			const double *p = ref.Row();
			vertices.push_back({{float(p[0]), float(p[1])}, {255, 255, 255, 255}, {0, 0}});
			// Every vertex is used once and in order, so each three rows form a triangle of their
			// own.
			indices.push_back(i);
		}
		const Rml::CompiledGeometryHandle geometry = bench.Compile(vertices, indices);
		ASSERT_NE(geometry, 0u);
		bench.renderer.RenderGeometry(geometry, {0, 0}, 0);
		const double expected = h[6];
		// No draw at all means that nothing was left, which counts as an area of 0.
		const double area = bench.host.draws.empty() ? 0.0 : Area(bench.host.draws[0].vertices, bench.host.draws[0].indices);
		if (k == 0) {
			EXPECT_NEAR(area, expected, 1e-4); // the quad the scissor halves
		}
		// The tolerance grows with the area and has a fixed part for results near 0: an area of
		// 2500 allows 0.251.
		EXPECT_NEAR(area, expected, 1e-4 * expected + 1e-3);
		// Counts only cases in which something was drawn and the clip really cut it, so the check
		// at the end shows that the cutting code was put to work.
		cut += !bench.host.draws.empty() && !GeometryOf(geometry).submission->unclipped ? 1 : 0;
	}
	EXPECT_GT(outlined, 400u);
	EXPECT_GT(cut, 300u);
}

TEST(RetainedClip, HalfPlanesAgreeWithShapely) {
	NpyRows &ref = Reference();
	const double *top = ref.Row();
	ASSERT_NE(top, nullptr);
	SkipQuads(ref, size_t(top[0]));
	SkipClips(ref, size_t(top[1]));
	std::vector<Vertex> polygon, scratch;
	size_t partial = 0;
	for (size_t k = 0; k < size_t(top[2]); k++) {
		SCOPED_TRACE("half plane " + std::to_string(k));
		const double *t = ref.Row();
		const double *c = ref.Row();
		ASSERT_NE(c, nullptr);
		polygon.assign({{float(t[0]), float(t[1])}, {float(t[2]), float(t[3])}, {float(t[4]), float(t[5])}});
		const double whole = PolygonArea(polygon);
		// The first row ends with the two factors of the half plane and the second begins with its
		// offset. The side where a * x + b * y + c is not negative is kept.
		velmor::ui::detail::ClipHalfPlane(polygon, scratch, float(t[6]), float(t[7]), float(c[0]));
		// Fewer than three vertices enclose nothing, so such a remainder counts as 0.
		const double area = polygon.size() >= 3 ? PolygonArea(polygon) : 0.0;
		// The second term scales with the whole triangle. It covers cases where the expected area
		// is close to 0 and a relative tolerance alone would be too strict.
		EXPECT_NEAR(area, c[1], 1e-3 * c[1] + 1e-6 * whole);
		// Triangles wholly on one side prove little about the cut, so those truly divided are
		// counted and required in number.
		partial += area > 0 && area < whole ? 1 : 0;
	}
	EXPECT_GT(partial, 300u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
