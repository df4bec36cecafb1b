// The renderer's clip masks on the recording host: which masks are held as a rectangle or a convex
// outline and which fall back, what draws they leave, and convex outlines and their intersections
// against Shapely (clip_mask_reference.py, computed apart).

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NpyRows.h"
#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/render/Clip.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/Viewport.h"
#include "ui/retained/runtime/Runtime.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::RuntimeStatistics;
using velmor::ui::Vertex;
using velmor::ui::detail::ClipPolygon;
using velmor::ui::detail::Renderer;
using Points = std::vector<Rml::Vector2f>;

// Drives the renderer through a small bench that compiles shapes, sets them as masks, then draws
// an oversized quad and adds up the triangle areas the recording host received. The checks rest on
// the held outline and bounds, on the two mask counters and on the area drawn. The polygon
// functions are also called on their own, in one test against rows from a Python script that must
// be read strictly in the order they were written. Another test goes through a whole runtime and
// document instead of the bench. Apart from the reference rows, which are loaded once and kept,
// each test or table case builds its own state.
constexpr float PI = 3.14159265358979f;

// A renderer with a 400 by 300 target. The renderer is declared after the host and the statistics
// it is built from, so it is also destroyed before them, and the destructor body releases the
// compiled geometry while all three are still alive.
struct Bench {
	RecordingRetainedHost host;
	RuntimeStatistics statistics;
	Renderer renderer{host, statistics};
	// Every handle made by Compile, including the quads DrawnArea adds, so that callers need not
	// release anything themselves.
	std::vector<Rml::CompiledGeometryHandle> compiled;

	Bench() {
		renderer.viewportWidth = 400;
		renderer.viewportHeight = 300;
	}
	~Bench() {
		for (const Rml::CompiledGeometryHandle handle : compiled) {
			renderer.ReleaseGeometry(handle);
		}
	}
	Rml::CompiledGeometryHandle Compile(const Points &points, const std::vector<int> &indices) {
		std::vector<Rml::Vertex> vertices;
		for (const Rml::Vector2f &p : points) {
			vertices.push_back({p, {255, 255, 255, 255}, {0, 0}});
		}
		const Rml::CompiledGeometryHandle handle = renderer.CompileGeometry(vertices, indices);
		EXPECT_NE(handle, 0u);
		compiled.push_back(handle);
		return handle;
	}
	// A fan from the first point, as a convex shape's triangles.
	Rml::CompiledGeometryHandle Fan(const Points &points) {
		// n points give n - 2 triangles: four points give 0 1 2 and 0 2 3. The size is cast to int
		// so that it compares with the signed index, and fewer than three points give no
		// triangles.
		std::vector<int> indices;
		for (int i = 1; i + 1 < static_cast<int>(points.size()); i++) {
			indices.insert(indices.end(), {0, i, i + 1});
		}
		return Compile(points, indices);
	}
	// Always passes a zero translation; a test that needs another one makes the two calls itself.
	void Mask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry) {
		renderer.EnableClipMask(true);
		renderer.RenderToClipMask(operation, geometry, {0, 0});
	}
	// The area a quad over the whole viewport and beyond leaves drawn.
	double DrawnArea() {
		// Drops what earlier calls recorded, so that only the quad below is measured.
		host.draws.clear();
		renderer.RenderGeometry(Fan({{-100, -100}, {600, -100}, {600, 500}, {-100, 500}}), {0, 0}, 0);
		double area = 0.0;
		for (const auto &draw : host.draws) {
			// Each triangle adds its absolute area, so winding does not matter, but triangles
			// lying over each other would be counted twice. The sum is the clipped area only as
			// long as the renderer's output does not overlap itself.
			for (size_t i = 0; i + 2 < draw.indices.size(); i += 3) {
				const Vertex &a = draw.vertices[draw.indices[i]], &b = draw.vertices[draw.indices[i + 1]],
				             &c = draw.vertices[draw.indices[i + 2]];
				area += std::fabs((double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y)) / 2.0;
			}
		}
		return area;
	}
};

// The corners run top left, top right, bottom right, bottom left, which is clockwise on a screen
// with y pointing down. RoundedRectangle runs the other way round, so masks of both windings are
// tested.
Points Rectangle(float l, float t, float r, float b) {
	return {{l, t}, {r, t}, {r, b}, {l, b}};
}

// A rectangle with each corner rounded by an arc of the given number of points.
Points RoundedRectangle(float l, float t, float r, float b, float radius, int perCorner) {
	// The arc centres go top right, top left, bottom left, bottom right, to match the falling
	// angle below.
	const float cx[4] = {r - radius, l + radius, l + radius, r - radius};
	const float cy[4] = {t + radius, t + radius, b - radius, b - radius};
	Points points;
	for (int corner = 0; corner < 4; corner++) {
		for (int i = 0; i < perCorner; i++) {
			// Both ends of the arc are included, so perCorner must be at least 2 or this divides
			// by zero. With 4 points the first corner takes 0, -30, -60 and -90 degrees, from the
			// right edge up to the top edge, and the next corner carries on from -90. The whole
			// shape has 4 * perCorner points.
			const float angle = -PI / 2 * (corner + float(i) / float(perCorner - 1));
			points.push_back({cx[corner] + radius * std::cos(angle), cy[corner] + radius * std::sin(angle)});
		}
	}
	return points;
}

Rml::Matrix4f RotationAbout(float degrees, float x, float y) {
	Rml::Matrix4f rotation = Rml::Matrix4f::Identity();
	const float a = degrees * PI / 180.0f;
	rotation(0, 0) = std::cos(a);
	rotation(0, 1) = -std::sin(a);
	rotation(1, 0) = std::sin(a);
	rotation(1, 1) = std::cos(a);
	// Read from the right: the centre moves to the origin, the rotation is applied, and the centre
	// moves back. At 45 degrees about (100, 100) the corner (50, 50) has the offset (-50, -50),
	// which turns into (0, -70.7), so it lands on (100, 29.3).
	return Rml::Matrix4f::Translate(x, y, 0) * rotation * Rml::Matrix4f::Translate(-x, -y, 0);
}

TEST(RetainedClipMask, MasksAreHeldAsRectanglesOrOutlinesOrFallBack) {
	const float s = std::sqrt(2.0f) * 50.0f; // half the rotated square's diagonal
	struct Case {
		const char *name;
		Points points;
		std::vector<int> indices; // empty: a fan
		float rotation;           // degrees about (100, 100)
		// 0 means that no outline is held and the bounds alone do the clipping, both for a true
		// rectangle and for a fallback.
		int outline;              // expected points
		std::array<float, 4> bounds;
		bool fallback;
		// 0 asks for the area to be worked out from the points below. A fallback draws its whole
		// bounding box: the L shape covers only 6400 but 10000 is expected.
		double drawn;
	};
	const Case cases[] = {
	    {"rectangle as two triangles", Rectangle(50, 50, 150, 150), {0, 1, 2, 0, 2, 3}, 0, 0, {50, 50, 150, 150}, false,
	     10000},
	    {"the same rotated by 45 degrees", Rectangle(50, 50, 150, 150), {0, 1, 2, 0, 2, 3}, 45, 4,
	     {100 - s, 100 - s, 100 + s, 100 + s}, false, 10000},
	    {"rounded rectangle needing 16 points", RoundedRectangle(20, 30, 220, 130, 20, 4), {}, 0, 16, {20, 30, 220, 130},
	     false, 0},
	    {"rounded rectangle needing 32 points", RoundedRectangle(20, 30, 220, 130, 20, 8), {}, 0, 0, {20, 30, 220, 130},
	     true, 200 * 100},
	    {"L shape", {{0, 0}, {100, 0}, {100, 40}, {40, 40}, {40, 100}, {0, 100}}, {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}, 0,
	     0, {0, 0, 100, 100}, true, 10000},
	    {"triangle", {{10, 10}, {110, 10}, {10, 110}}, {}, 0, 3, {10, 10, 110, 110}, false, 5000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Bench bench;
		const Rml::CompiledGeometryHandle mask =
		    c.indices.empty() ? bench.Fan(c.points) : bench.Compile(c.points, c.indices);
		const Rml::Matrix4f rotation = RotationAbout(c.rotation, 100, 100);
		bench.renderer.SetTransform(c.rotation != 0 ? &rotation : nullptr);
		bench.Mask(Rml::ClipMaskOperation::Set, mask);
		// The transform matters only while the mask is set. It is cleared here so that the quad in
		// DrawnArea is drawn untransformed.
		bench.renderer.SetTransform(nullptr);
		EXPECT_EQ(bench.renderer.clipOutline.count, c.outline);
		for (int i = 0; i < 4; i++) {
			EXPECT_NEAR(bench.renderer.clipBounds[i], c.bounds[i], 1e-3) << i;
		}
		// The two counters exclude each other: one mask adds to exactly one of them.
		EXPECT_EQ(bench.statistics.clipMaskFallbacks, c.fallback ? 1u : 0u);
		EXPECT_EQ(bench.statistics.geometryClipMasks, c.fallback ? 0u : 1u);
		// A kept outline clips to the shape's own area: the covered area of its triangles.
		double covered = c.drawn;
		// Only the 16-point rounded rectangle gets here. Its points are convex, so the fan's
		// triangles do not overlap and their areas add up to the shape: each corner keeps 300 of
		// its 20 by 20 square, which gives 20000 - 4 * 100 = 19600.
		if (covered == 0) {
			for (size_t i = 1; i + 1 < c.points.size(); i++) {
				const Rml::Vector2f &a = c.points[0], &b = c.points[i], &d = c.points[i + 1];
				covered += std::fabs((double(b.x) - a.x) * (double(d.y) - a.y) - (double(d.x) - a.x) * (double(b.y) - a.y)) / 2;
			}
		}
		EXPECT_NEAR(bench.DrawnArea(), covered, 1e-3 * covered);
		// Switching the mask off empties the outline but keeps the bounds.
		bench.renderer.EnableClipMask(false);
		EXPECT_EQ(bench.renderer.clipOutline.count, 0);
		EXPECT_NEAR(bench.renderer.clipBounds[2], c.bounds[2], 1e-3);
	}
}

TEST(RetainedClipMask, OperationsNarrowInvertOrClipEverything) {
	struct Case {
		const char *name;
		bool scissor; // (30, 40) to (130, 90)
		// Selects the branch of the switch below.
		int steps;
		// Cases 4 and 5 hold 0 here and set the real area in their branch.
		double drawn;
		int outline;
		// Counts over all the masks of a case, so two held masks give 2.
		uint64_t held;
		uint64_t fallbacks;
	};
	// Each case runs its own steps below.
	const Case cases[] = {
	    {"set-inverse leaves only the scissor", true, 0, 100 * 50, 0, 0, 1},
	    {"a disjoint triangle intersected clips everything", false, 1, 0, 0, 2, 0},
	    {"a vertex behind the viewer clips everything", false, 2, 0, 0, 0, 1},
	    {"no vertices clips everything", false, 3, 0, 0, 1, 0},
	    {"a rectangle intersected leaves the outline and narrows the bounds", false, 4, 0, 3, 2, 0},
	    {"an outline intersected after a rectangle is cut by it", false, 5, 0, 3, 2, 0},
	    {"a translation that is not a number clips everything", false, 6, 0, 0, 0, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Bench bench;
		if (c.scissor) {
			bench.renderer.EnableScissorRegion(true);
			bench.renderer.SetScissorRegion(Rml::Rectanglei::FromCorners({30, 40}, {130, 90}));
		}
		const Rml::CompiledGeometryHandle triangle = bench.Fan({{0, 0}, {100, 0}, {0, 100}});
		double drawn = c.drawn;
		// A handle is the address of a Geometry, so this local one stands in for a geometry
		// without vertices. It stays out of the bench's compiled list, which would otherwise
		// release an object the renderer did not make.
		Renderer::Geometry empty;
		const Rml::Matrix4f perspective = [] {
			Rml::Matrix4f m = Rml::Matrix4f::Identity();
			m.data()[3] = -0.02f; // w = 1 - x / 50: below zero at x = 100
			return m;
		}();
		switch (c.steps) {
		case 0:
			bench.Mask(Rml::ClipMaskOperation::SetInverse, triangle);
			break;
		case 1:
			bench.Mask(Rml::ClipMaskOperation::Set, triangle);
			// The bounds of the two triangles do overlap, from 90 to 100 both ways. Only the
			// outlines show that they are apart: the first keeps x + y at or below 100, while the
			// second starts at 180.
			bench.Mask(Rml::ClipMaskOperation::Intersect, bench.Fan({{90, 90}, {190, 90}, {190, 190}}));
			EXPECT_EQ(bench.renderer.clipBounds, (std::array<float, 4>{0, 0, 0, 0}));
			break;
		case 2:
			// The two vertices at x = 0 keep w = 1 and only (100, 0) gets 1 - 2 = -1, so a single
			// vertex behind the viewer is enough.
			bench.renderer.SetTransform(&perspective);
			bench.Mask(Rml::ClipMaskOperation::Set, triangle);
			bench.renderer.SetTransform(nullptr);
			EXPECT_EQ(bench.renderer.clipBounds, (std::array<float, 4>{0, 0, 0, 0}));
			break;
		case 3:
			bench.Mask(Rml::ClipMaskOperation::Set, reinterpret_cast<Rml::CompiledGeometryHandle>(&empty));
			break;
		case 4:
			bench.Mask(Rml::ClipMaskOperation::Set, triangle);
			bench.Mask(Rml::ClipMaskOperation::Intersect, bench.Fan(Rectangle(0, 0, 50, 50)));
			EXPECT_EQ(bench.renderer.clipBounds, (std::array<float, 4>{0, 0, 50, 50}));
			drawn = 50 * 50; // the triangle's hypotenuse misses the square's inside
			break;
		case 5:
			bench.Mask(Rml::ClipMaskOperation::Set, bench.Fan(Rectangle(0, 0, 50, 50)));
			// A diamond whose left corner reaches into the square.
			bench.Mask(Rml::ClipMaskOperation::Intersect, bench.Fan({{25, 50}, {75, 0}, {125, 50}, {75, 100}}));
			// The bounds are the square's cut by the diamond's own, (25, 0, 125, 100). They are
			// looser than the cut outline, which starts at y = 25, so the area below depends on
			// the outline as well.
			EXPECT_EQ(bench.renderer.clipBounds, (std::array<float, 4>{25, 0, 50, 50}));
			drawn = 25.0 * 25.0 / 2.0; // (25, 50), (50, 25), (50, 50)
			break;
		case 6:
			bench.renderer.EnableClipMask(true);
			bench.renderer.RenderToClipMask(Rml::ClipMaskOperation::Set, triangle,
			                                {std::numeric_limits<float>::quiet_NaN(), 0});
			EXPECT_EQ(bench.renderer.clipBounds, (std::array<float, 4>{0, 0, 0, 0}));
			break;
		}
		EXPECT_EQ(bench.renderer.clipOutline.count, c.outline);
		EXPECT_EQ(bench.statistics.geometryClipMasks, c.held);
		EXPECT_EQ(bench.statistics.clipMaskFallbacks, c.fallbacks);
		// The relative part vanishes where nothing is to be drawn, so a small absolute part is
		// added.
		EXPECT_NEAR(bench.DrawnArea(), drawn, 1e-3 * drawn + 1e-6);
		// A geometry handle of 0 changes nothing.
		const std::array<float, 4> before = bench.renderer.clipBounds;
		bench.renderer.RenderToClipMask(Rml::ClipMaskOperation::Set, 0, {0, 0});
		EXPECT_EQ(bench.renderer.clipBounds, before);
	}
}

TEST(RetainedClipMask, ConvexOutlineDropsNearDuplicatesAndCollinearPoints) {
	ClipPolygon outline;
	// The third point merges with (10, 0) and the last with (0, 10), which leaves a triangle.
	EXPECT_TRUE(Renderer::ConvexOutline({{0, 0}, {10, 0}, {10.00005f, 0.00005f}, {0, 10}, {0.00009f, 10}}, outline));
	EXPECT_EQ(outline.count, 3);
	// A failed call must leave its output as it was. The copy is compared after two failures:
	// points on one line, and four points of which three merge so that only two are left.
	const ClipPolygon kept = outline;
	EXPECT_FALSE(Renderer::ConvexOutline({{0, 0}, {5, 5}, {10, 10}}, outline));
	EXPECT_FALSE(Renderer::ConvexOutline({{0, 0}, {0.00001f, 0}, {0, 0.00002f}, {10, 10}}, outline));
	EXPECT_EQ(outline.count, kept.count);
	EXPECT_EQ(outline.points, kept.points);
	// The inside of every edge is where its cross product is not negative.
	EXPECT_TRUE(Renderer::ConvexOutline({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}, outline));
	ASSERT_EQ(outline.count, 4);
	for (int i = 0; i < 4; i++) {
		const auto &p = outline.points[i], &q = outline.points[(i + 1) % 4];
		// Tested with the centre (1, 1): for the edge from (0, 0) to (2, 0) the product is 2 * 1 -
		// 0 * 1 = 2. This fixes the direction in which an outline's points run.
		EXPECT_GE((q[0] - p[0]) * (1 - p[1]) - (q[1] - p[1]) * (1 - p[0]), 0.0f) << i;
	}
}

TEST(RetainedClipMask, AnOutlinePointFarOutStillClips) {
	// Its edges' products pass the largest float: worked in float they overflow and let the draw
	// through uncut.
	Bench bench;
	// The clip state is written directly, so bounds and outline have to agree here: the bounds are
	// the smallest and largest coordinates of the three points.
	bench.renderer.clipMaskEnabled = true;
	bench.renderer.clipBounds = {-451, -4.25404831e37f, 384, 261.484375f};
	bench.renderer.clipOutline.count = 3;
	bench.renderer.clipOutline.points[0] = {-451, 256.984375f};
	// With this point an edge product reaches about 835 * 4.25e37 = 3.6e40, while a float ends
	// near 3.4e38.
	bench.renderer.clipOutline.points[1] = {384, -4.25404831e37f};
	bench.renderer.clipOutline.points[2] = {0, 261.484375f};
	// Over the 30 units of this rectangle's height the far edge shifts sideways by practically
	// nothing, so the cut falls at x = 0 and the part from 0 to 100 has to go.
	bench.renderer.RenderGeometry(bench.Fan(Rectangle(-10, 240, 100, 270)), {0, 0}, 0);
	ASSERT_EQ(bench.host.draws.size(), 1u);
	for (const Vertex &v : bench.host.draws[0].vertices) {
		// Right of the nearly upright edge into (0, 261.48) is outside.
		EXPECT_LE(v.x, 1e-3f) << v.y;
	}
}

TEST(RetainedClipMask, ClipBoundsStayWithinTheTarget) {
	struct Case {
		const char *name;
		bool scissor;
		std::array<int, 4> corners; // left, top, right, bottom
		bool mask;                  // clip bounds (20, 30, 1000, 60)
		// Left, top, width and height, unlike the corners above. The inverted scissor has its
		// right edge 100 before its left, and the width becomes 0 instead of -100.
		std::array<float, 4> expected;
	};
	const Case cases[] = {
	    {"neither: the whole target", false, {}, false, {0, 0, 400, 300}},
	    {"a scissor beyond the target", true, {-50, -20, 900, 700}, false, {0, 0, 400, 300}},
	    {"an inverted scissor", true, {200, 10, 100, 50}, false, {200, 10, 0, 40}},
	    {"the mask's bounds within the scissor", true, {10, 10, 300, 200}, true, {20, 30, 280, 30}},
	    {"the mask alone", false, {}, true, {20, 30, 380, 30}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Bench bench;
		bench.renderer.EnableScissorRegion(c.scissor);
		// Set directly so that the corners arrive exactly as listed. With the scissor off they are
		// all zero and must have no effect.
		bench.renderer.scissor = {c.corners[0], c.corners[1], c.corners[2], c.corners[3]};
		if (c.mask) {
			// Reaches past the target's right edge at 400, so the width left is 400 - 20 = 380, or
			// 300 - 20 = 280 within the scissor.
			bench.Mask(Rml::ClipMaskOperation::Set, bench.Fan(Rectangle(20, 30, 1000, 60)));
		}
		const velmor::ui::Bounds got = bench.renderer.ClipBounds();
		EXPECT_EQ((std::array<float, 4>{got.x, got.y, got.width, got.height}), c.expected);
	}
}

// A box rotated by 3 degrees about its centre (300, 150) with its overflow hidden, holding a white
// child larger than itself: the core clips the child with the box as a mask, which is convex.
const char *const TILTED_PAGE = R"({"format": "retained-ui", "version": 1, "id": "test.tilt", "canvas": {"height": 720},
 "root": {"id": "page", "type": "group", "properties": {
   "width": {"type": "length", "value": 100, "unit": "%"}, "height": {"type": "length", "value": 100, "unit": "%"}},
  "children": [{"id": "tilt", "type": "group", "properties": {
   "position": {"type": "keyword", "value": "absolute"},
   "left": {"type": "length", "value": 200, "unit": "dp"}, "top": {"type": "length", "value": 100, "unit": "dp"},
   "width": {"type": "length", "value": 200, "unit": "dp"}, "height": {"type": "length", "value": 100, "unit": "dp"},
   "transform": {"type": "transform", "value": [0, 0, 1, 1, 3], "unit": "dp"},
   "overflow": {"type": "keyword", "value": "hidden"}},
   "children": [{"id": "tall", "type": "group", "properties": {
    "width": {"type": "length", "value": 300, "unit": "dp"}, "height": {"type": "length", "value": 400, "unit": "dp"},
    "background-color": {"type": "color", "value": [1, 1, 1, 1]}}}]}]}})";

TEST(RetainedClipMask, ARotatedBoxWithHiddenOverflowClipsItsContentToItself) {
	RecordingRetainedHost host;
	velmor::ui::Runtime view{host};
	std::vector<velmor::ui::Diagnostic> diagnostics;
	ASSERT_TRUE(view.LoadDocument(TILTED_PAGE, "guis/test/tilt.rui", diagnostics));
	const velmor::ui::Viewport viewport;
	ASSERT_TRUE(view.Layout(viewport, 1.0));
	ASSERT_TRUE(view.Frame(viewport, 1.0));
	const float a = 3.0f * PI / 180.0f;
	double area = 0.0;
	// Counts vertices, so that the checks in the loop cannot pass merely because nothing was
	// drawn.
	size_t white = 0;
	for (const auto &draw : host.draws) {
		for (const Vertex &v : draw.vertices) {
			white++;
			// Back into the box's own frame.
			const float dx = v.x - 300.0f, dy = v.y - 150.0f;
			// The inverse of the 3 degree rotation: the sine changes sign compared with
			// RotationAbout. In this frame the box reaches 100 to each side and 50 up and down.
			const float x = std::cos(a) * dx + std::sin(a) * dy, y = -std::sin(a) * dx + std::cos(a) * dy;
			EXPECT_LE(std::fabs(x), 100.0f + 1e-2f) << v.x << ", " << v.y;
			EXPECT_LE(std::fabs(y), 50.0f + 1e-2f) << v.x << ", " << v.y;
		}
		for (size_t i = 0; i + 2 < draw.indices.size(); i += 3) {
			const Vertex &p = draw.vertices[draw.indices[i]], &q = draw.vertices[draw.indices[i + 1]],
			             &r = draw.vertices[draw.indices[i + 2]];
			area += std::fabs((double(q.x) - p.x) * (double(r.y) - p.y) - (double(r.x) - p.x) * (double(q.y) - p.y)) / 2.0;
		}
	}
	EXPECT_GT(white, 0u);
	// The whole box is covered, nothing beyond it.
	EXPECT_NEAR(area, 200.0 * 100.0, 0.5);
	const velmor::ui::RuntimeStatistics statistics = view.Statistics();
	EXPECT_GE(statistics.geometryClipMasks, 1u);
	EXPECT_EQ(statistics.clipMaskFallbacks, 0u);
}

NpyRows &Reference() {
	// The script runs once per process. Its output is read before the temporary directory goes out
	// of scope, and a failure here only records an error, so the caller still has to check the
	// first row for null.
	static NpyRows rows = [] {
		NpyRows read;
		ScopedTempDir dir("clip-mask-reference");
		const std::string npy = dir.Path() + "/cases.npy";
		const CommandResult run =
		    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/clip_mask_reference.py", {"write", npy});
		EXPECT_EQ(run.status, 0) << run.out;
		std::string error;
		EXPECT_TRUE(ReadNpy(npy, read, error)) << error;
		return read;
	}();
	// Puts the shared cursor back, so that each caller starts at the first row.
	rows.next = 0;
	return rows;
}

// Moves the shared cursor on by count rows, so calls must follow the order in the file.
Points ReadPoints(NpyRows &ref, size_t count) {
	Points points;
	for (size_t i = 0; i < count; i++) {
		const double *p = ref.Row();
		points.push_back({float(p[0]), float(p[1])});
	}
	return points;
}

// The shoelace sum, in double and without its sign, so either direction gives the same area. An
// empty outline gives 0.
double OutlineArea(const ClipPolygon &outline) {
	double twice = 0.0;
	for (int i = 0; i < outline.count; i++) {
		const auto &p = outline.points[i], &q = outline.points[(i + 1) % outline.count];
		twice += double(p[0]) * q[1] - double(q[0]) * p[1];
	}
	return std::fabs(twice) / 2.0;
}

// Every expected point is one of the outline's, and there are as many.
void ExpectSameVertexSet(const ClipPolygon &outline, const Points &expected) {
	// The outline may start at another point or run the other way than the reference, so the
	// points are searched for instead of compared by index. Equal counts make sure that no extra
	// point goes unnoticed.
	ASSERT_EQ(outline.count, static_cast<int32_t>(expected.size()));
	for (const Rml::Vector2f &e : expected) {
		bool found = false;
		for (int i = 0; i < outline.count && !found; i++) {
			found = std::fabs(outline.points[i][0] - e.x) <= 1e-4f && std::fabs(outline.points[i][1] - e.y) <= 1e-4f;
		}
		EXPECT_TRUE(found) << e.x << ", " << e.y;
	}
}

TEST(RetainedClipMask, OutlinesAndIntersectionsAgreeWithShapely) {
	NpyRows &ref = Reference();
	const double *top = ref.Row();
	ASSERT_NE(top, nullptr);
	ASSERT_EQ(top[0], 2000);
	size_t tooLong = 0, overlapping = 0;
	for (size_t k = 0; k < size_t(top[0]); k++) {
		SCOPED_TRACE("case " + std::to_string(k));
		// Each case is a row of four counts, a row with the area, then the points of both inputs
		// and of both hulls.
		const double *h = ref.Row();
		const double *area = ref.Row();
		ASSERT_NE(area, nullptr);
		// Declarators in one declaration are evaluated from left to right, so a is read before b.
		// As arguments of a single call the order would be open.
		const Points a = ReadPoints(ref, size_t(h[0])), b = ReadPoints(ref, size_t(h[1]));
		const Points hullA = ReadPoints(ref, size_t(h[2])), hullB = ReadPoints(ref, size_t(h[3]));
		ClipPolygon outlineA, outlineB;
		const bool madeA = Renderer::ConvexOutline(a, outlineA), madeB = Renderer::ConvexOutline(b, outlineB);
		// An outline is made exactly when the hull has 3 to 16 points; flat and overlong ones are
		// refused.
		EXPECT_EQ(madeA, hullA.size() >= 3 && hullA.size() <= 16);
		EXPECT_EQ(madeB, hullB.size() >= 3 && hullB.size() <= 16);
		tooLong += hullA.size() > 16 ? 1 : 0;
		if (madeA) {
			ExpectSameVertexSet(outlineA, hullA);
		}
		if (madeB) {
			ExpectSameVertexSet(outlineB, hullB);
		}
		// A negative area marks a case without an intersection to compare.
		if (area[0] < 0 || !madeA || !madeB) {
			continue;
		}
		// Cuts outlineA in place. What is left may have fewer than three points, which counts as
		// no area.
		Renderer::Intersect(outlineA, outlineB);
		const double got = outlineA.count >= 3 ? OutlineArea(outlineA) : 0.0;
		// Where the expected area is 0, only the part scaled by the second outline's size allows
		// for rounding slivers.
		EXPECT_NEAR(got, area[0], 1e-3 * area[0] + 1e-6 * OutlineArea(outlineB));
		overlapping += area[0] > 0 ? 1 : 0;
	}
	// Makes sure that the reference data really contains enough overlong hulls and enough
	// overlapping pairs for the checks above to mean something.
	EXPECT_GT(tooLong, 50u);
	EXPECT_GT(overlapping, 400u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
