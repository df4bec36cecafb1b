// The HUD element over the recording host: preparation and its caches, artwork tiled and clipped
// to its quad, and the batching and colouring of what it draws.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/controls/HudElement.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::HudElement;
using velmor::ui::HudPrimitive;
using velmor::ui::HudQuad;
using velmor::ui::PathBlend;
using velmor::ui::Runtime;
using velmor::ui::RuntimeStatistics;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::VectorColour;
using velmor::ui::VectorMesh;
using velmor::ui::VectorPoint;
using velmor::ui::Viewport;

// The corners are given as fractions 0 and 1 of the box, so the white square fills whatever size
// it is drawn at. `extra` is pasted in after the fill and must begin with a comma when it is not
// empty.
std::string Square(const std::string &id, const std::string &extra) {
	return R"({"id": ")" + id + R"(", "commands": [{"id": "a", "op": "move", "points": [[{"fraction": 0}, {"fraction": 0}]]},
	    {"id": "b", "op": "line", "points": [[{"fraction": 1}, {"fraction": 0}]]},
	    {"id": "c", "op": "line", "points": [[{"fraction": 1}, {"fraction": 1}]]},
	    {"id": "d", "op": "line", "points": [[{"fraction": 0}, {"fraction": 1}]]},
	    {"id": "e", "op": "close"}], "fill": {"type": "solid", "color": {"type": "color", "value": [1, 1, 1, 1]}})" +
	       extra + "}";
}

// The node is not displayed by the page, so draws that reach the host come from the HUD element
// and not from the catalogue.
std::string Node(const std::string &id, const std::string &paths) {
	return R"({"id": ")" + id + R"(", "type": "vector", "properties": {"display": {"type": "keyword", "value": "none"}},
	    "paths": [)" + paths + "]}";
}

// A polygon of 200 points round the box.
std::string Round() {
	// The points lie on a circle of radius 63 about (64, 64), from 1 to 127 on each axis; point 0
	// is (127, 64). The many corners make this the costly shape, used to reach the tessellation
	// and vertex limits.
	std::string commands;
	for (int i = 0; i < 200; i++) {
		const double angle = 2.0 * M_PI * i / 200.0;
		commands += std::string(i == 0 ? "" : ", ") + R"({"id": "p)" + std::to_string(i) + R"(", "op": ")" +
		            (i == 0 ? "move" : "line") + R"(", "points": [[)" + std::to_string(64 + 63 * std::cos(angle)) +
		            ", " + std::to_string(64 + 63 * std::sin(angle)) + "]]}";
	}
	return R"({"id": "round", "commands": [)" + commands +
	       R"(, {"id": "z", "op": "close"}], "fill": {"type": "solid", "color": {"type": "color", "value": [1, 1, 1, 1]}}})";
}

std::string Catalog() {
	// The artwork differs in what the tests count: "two" has two paths and so adds 2 to the
	// compiled paths, while "bare" is a group with no paths and has to be refused.
	const std::string nodes[] = {
	    Node("square", Square("s", "")),
	    Node("square-hard", Square("s", R"(, "antialias": false)")),
	    Node("two", Square("s", "") + ", " + Square("t", "")),
	    Node("mul", Square("s", R"(, "blend": "multiply")")),
	    Node("add", Square("s", R"(, "blend": "additive")")),
	    Node("round", Round()),
	    R"({"id": "bare", "type": "group", "children": []})",
	};
	std::string children;
	for (const std::string &node : nodes) {
		children += (children.empty() ? "" : ", ") + node;
	}
	return R"({"format": "retained-ui", "version": 1, "id": "velmor.hud-artwork",
	    "root": {"id": "artwork", "type": "group", "children": [)" + children + "]}}";
}

// The corners go round the box from the top left: top right, bottom right, bottom left. The
// texture rectangle and the colour keep their defaults unless a test sets them.
HudPrimitive Art(const char *artwork, float x, float y, float w, float h, bool tile = false) {
	HudPrimitive p;
	p.artwork = artwork;
	p.corners[0][0] = x;
	p.corners[0][1] = y;
	p.corners[1][0] = x + w;
	p.corners[1][1] = y;
	p.corners[2][0] = x + w;
	p.corners[2][1] = y + h;
	p.corners[3][0] = x;
	p.corners[3][1] = y + h;
	p.generated = tile;
	return p;
}

// An empty artwork name makes the primitive a picture that is drawn with its material. This one
// covers (10, 20) to (110, 70).
HudPrimitive Picture(const char *material) {
	HudPrimitive p = Art("", 10, 20, 100, 50);
	p.material = material;
	return p;
}

struct Hud {
	Hud() {
		// This is the one material the host can load. The number 7 is found again as the texture
		// of the picture's draw.
		host.materials["gfx/bar"] = 7;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		EXPECT_TRUE(view.LoadDocument(Catalog(), "guis/hud/artwork.rui", diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		viewport.width = 640;
		viewport.height = 480;
		// The page is laid out and an empty presentation is set, so each test starts from an
		// element without entries.
		EXPECT_TRUE(view.Layout(viewport, 1.0));
		std::string error;
		EXPECT_TRUE(view.SetHudPresentation({}, viewport, error)) << error;
	}
	HudElement &Element() { return *RuntimeTestAccess::Impl(view).hud; }
	bool Prepare(const std::vector<HudPrimitive> &primitives, int width = 640, int height = 480) {
		// The element is called directly, past the runtime's own entry point. The error is cleared
		// because the tests compare it with an empty string, while the statistics are never
		// cleared and add up over the calls.
		error.clear();
		return Element().Prepare(primitives, &RuntimeTestAccess::Impl(view).document->Model().root, width, height,
		                         statistics, error, changed);
	}
	const velmor::ui::Node &ArtNode(const std::string &id) { return *Element().nodes.at(id); }

	// The host comes before the runtime that uses it, so it outlives it.
	RecordingRetainedHost host;
	Runtime view{host};
	Viewport viewport;
	RuntimeStatistics statistics;
	std::string error;
	bool changed = false;
};

struct Box {
	// The box starts inside out, so the first vertex sets all four sides. A mesh without vertices
	// leaves the infinities in place.
	double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
};

Box Bounds(const VectorMesh &mesh) {
	Box box;
	for (const auto &v : mesh.vertices) {
		box.left = std::min(box.left, v.position.x);
		box.top = std::min(box.top, v.position.y);
		box.right = std::max(box.right, v.position.x);
		box.bottom = std::max(box.bottom, v.position.y);
	}
	return box;
}

// Covered area: triangle areas times the vertices' mean alpha.
double Coverage(const VectorMesh &mesh) {
	double total = 0.0;
	// Alpha runs linearly over a triangle, so area times the mean of the three corners is its
	// exact share. The sign of the area is dropped, so winding does not matter, and triangles that
	// overlap are counted twice.
	for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
		const auto &a = mesh.vertices[mesh.indices[t]], &b = mesh.vertices[mesh.indices[t + 1]],
		           &c = mesh.vertices[mesh.indices[t + 2]];
		const double area = std::fabs((b.position.x - a.position.x) * (c.position.y - a.position.y) -
		                              (b.position.y - a.position.y) * (c.position.x - a.position.x)) /
		                    2.0;
		total += area * (a.colour.a + b.colour.a + c.colour.a) / 3.0;
	}
	return total;
}

TEST(HudElement, PrepareChecksItsInputAndReportsChanges) {
	// Each list comes from a function and is built only when its case runs. The limits are tested
	// in pairs, the last accepted value and one just past it.
	const struct {
		const char *name;
		std::function<std::vector<HudPrimitive>()> primitives;
		int width, height;
		const char *error; // null: accepted
	} cases[] = {
	    {"as many as allowed", [] { return std::vector<HudPrimitive>(HudElement::MAX_PRIMITIVES, Picture("gfx/bar")); },
	     640, 480, nullptr},
	    {"one too many",
	     [] { return std::vector<HudPrimitive>(HudElement::MAX_PRIMITIVES + 1, Picture("gfx/bar")); }, 640, 480,
	     HudElement::LIMITS},
	    {"no width", [] { return std::vector<HudPrimitive>{Picture("gfx/bar")}; }, 0, 480, HudElement::LIMITS},
	    {"no height", [] { return std::vector<HudPrimitive>{Picture("gfx/bar")}; }, 640, 0, HudElement::LIMITS},
	    {"corner at the limit",
	     [] {
		     HudPrimitive p = Picture("gfx/bar");
		     // One million is still accepted. The next case uses 1000000.5, which a float holds
		     // exactly, so it really lies beyond the limit and is not rounded back onto it.
		     p.corners[2][0] = 1000000.0f;
		     return std::vector<HudPrimitive>{p};
	     },
	     640, 480, nullptr},
	    {"corner beyond it",
	     [] {
		     HudPrimitive p = Picture("gfx/bar");
		     p.corners[2][0] = 1000000.5f;
		     return std::vector<HudPrimitive>{p};
	     },
	     640, 480, HudElement::NON_FINITE},
	    {"texture value at the limit",
	     [] {
		     HudPrimitive p = Picture("gfx/bar");
		     // 10000 is inclusive as well, and 10001 is refused with the same message as a value
		     // that is not finite.
		     p.st[2] = 10000.0f;
		     return std::vector<HudPrimitive>{p};
	     },
	     640, 480, nullptr},
	    {"texture value beyond it",
	     [] {
		     HudPrimitive p = Picture("gfx/bar");
		     p.st[2] = 10001.0f;
		     return std::vector<HudPrimitive>{p};
	     },
	     640, 480, HudElement::NON_FINITE},
	    {"NaN colour",
	     [] {
		     HudPrimitive p = Picture("gfx/bar");
		     // NaN compares false with everything, so a check has to be written to catch it; here
		     // it counts as non-finite like the infinite corner below.
		     p.color[1] = NAN;
		     return std::vector<HudPrimitive>{p};
	     },
	     640, 480, HudElement::NON_FINITE},
	    {"infinite corner",
	     [] {
		     HudPrimitive p = Picture("gfx/bar");
		     p.corners[0][1] = -INFINITY;
		     return std::vector<HudPrimitive>{p};
	     },
	     640, 480, HudElement::NON_FINITE},
	    {"unknown artwork", [] { return std::vector<HudPrimitive>{Art("nope", 0, 0, 10, 10)}; }, 640, 480,
	     "Missing HUD artwork: nope"},
	    {"artwork without paths", [] { return std::vector<HudPrimitive>{Art("bare", 0, 0, 10, 10)}; }, 640, 480,
	     "Missing HUD artwork: bare"},
	    {"picture without material", [] { return std::vector<HudPrimitive>{Art("", 0, 0, 10, 10)}; }, 640, 480,
	     HudElement::NO_MATERIAL},
	    {"material that does not load", [] { return std::vector<HudPrimitive>{Picture("gfx/none")}; }, 640, 480,
	     "Missing HUD image: gfx/none"},
	    {"too many tiles",
	     [] {
		     HudPrimitive p = Art("square-hard", 0, 0, 100, 100);
		     p.st[2] = 17;
		     p.st[3] = 16;
		     return std::vector<HudPrimitive>{p};
	     },
	     640, 480, "HUD artwork tile limit: square-hard"},
	    // Far more tessellation than one frame may ask for.
	    {"600 full-screen shapes", [] { return std::vector<HudPrimitive>(600, Art("round", 0, 0, 640, 480)); }, 640,
	     480, HudElement::LIMITS},
	    {"the demo-sized HUD", [] { return std::vector<HudPrimitive>(20, Art("round", 0, 0, 64, 48)); }, 640, 480,
	     nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A new element for each case keeps the caches and the previous list of one case from
		// influencing the next.
		Hud hud;
		const bool prepared = hud.Prepare(c.primitives(), c.width, c.height);
		EXPECT_EQ(prepared, c.error == nullptr) << hud.error;
		EXPECT_EQ(hud.error, c.error == nullptr ? "" : c.error);
		// The flag follows the result, and drawing depends on it: a refused list must not be drawn
		// from entries left half prepared.
		EXPECT_EQ(hud.Element().prepared, prepared);
	}

	// An empty list succeeds and is a change only after a list with entries.
	Hud hud;
	ASSERT_TRUE(hud.Prepare({}));
	EXPECT_FALSE(hud.changed);
	ASSERT_TRUE(hud.Prepare({Picture("gfx/bar")}));
	EXPECT_TRUE(hud.changed);
	// The same list a second time is no change, which lets the caller leave the painted frame as
	// it is.
	ASSERT_TRUE(hud.Prepare({Picture("gfx/bar")}));
	EXPECT_FALSE(hud.changed);
	ASSERT_TRUE(hud.Prepare({}));
	EXPECT_TRUE(hud.changed);
	hud.Element().Batch();
	EXPECT_TRUE(hud.Element().draws.empty());
	// A failed preparation draws nothing until the next one succeeds.
	hud.host.draws.clear();
	ASSERT_FALSE(hud.Prepare({Art("nope", 0, 0, 10, 10)}));
	// The repaint is asked for explicitly, so the empty list of draws below comes from the failed
	// preparation and not from a frame that had nothing new to paint.
	hud.view.InvalidatePaint();
	ASSERT_TRUE(hud.view.Frame(hud.viewport, 2.0));
	EXPECT_TRUE(hud.host.draws.empty());
}

TEST(HudElement, CachesKeepWhatDidNotChange) {
	Hud hud;
	HudElement &e = hud.Element();
	HudPrimitive art = Art("two", 100, 100, 64, 32);
	ASSERT_TRUE(hud.Prepare({art})) << hud.error;
	// Both paths of "two" are compiled, one count each.
	const uint64_t compiledOnce = hud.statistics.pathsCompiled;
	EXPECT_EQ(compiledOnce, 2u);
	// The pointer is kept so the checks below can compare identity: the same object means that
	// nothing was compiled again.
	const auto compiled = e.entries[0].compiled;

	// A colour change keeps the compiled meshes and drops the geometry built from them.
	hud.view.InvalidatePaint();
	ASSERT_TRUE(hud.view.Frame(hud.viewport, 2.0));
	// Geometry appears only once a frame has been drawn, so the check that a new colour drops it
	// needs this frame first.
	EXPECT_FALSE(e.entries[0].geometries.empty());
	art.color[0] = 0.5f;
	ASSERT_TRUE(hud.Prepare({art}));
	EXPECT_TRUE(hud.changed);
	EXPECT_EQ(e.entries[0].compiled, compiled);
	// The colour is written into the vertices of the geometry, so that has to be built again,
	// while the shape in the compiled meshes does not depend on it.
	EXPECT_TRUE(e.entries[0].geometries.empty());
	EXPECT_EQ(hud.statistics.pathsCompiled, compiledOnce);

	// Any move of a corner recompiles.
	art.corners[2][0] += 0.001f;
	ASSERT_TRUE(hud.Prepare({art}));
	EXPECT_NE(e.entries[0].compiled, compiled);
	// The count doubles from 2 to 4, so even a move of a thousandth of a pixel counts as a new
	// shape.
	EXPECT_EQ(hud.statistics.pathsCompiled, 2 * compiledOnce);

	// Unchanged: counted as stable, saturating.
	for (int i = 0; i < 300; i++) {
		ASSERT_TRUE(hud.Prepare({art}));
	}
	EXPECT_FALSE(hud.changed);
	// The 300 unchanged rounds go well past 255. A counter that wrapped round would show a small
	// number here and make a steady entry look new.
	EXPECT_EQ(e.entries[0].stable, 255u);
}

TEST(HudElement, TiledArtworkSharesWindowsByShape) {
	{
		Hud hud;
		HudElement &e = hud.Element();
		// Whole pixels apart share one slot, a quarter pixel apart does not; colour is no part of the key.
		HudPrimitive a = Art("two", 10.25f, 20, 64, 32, true), b = Art("two", 110.25f, 50, 64, 32, true);
		// The different colour must not keep this entry from sharing the shape of the first.
		b.color[2] = 0.25f;
		HudPrimitive c = Art("two", 200.5f, 20, 64, 32, true);
		ASSERT_TRUE(hud.Prepare({a, b, c})) << hud.error;
		// The first two lie at x fractions of 0.25 and share a window; the third lies at 0.5 and
		// needs its own.
		EXPECT_EQ(e.windows.size(), 2u);
		EXPECT_EQ(e.entries[0].compiled, e.entries[1].compiled);
		EXPECT_NE(e.entries[0].compiled, e.entries[2].compiled);
		// The offset carries only the whole pixels, 110 of 110.25. The remaining quarter is part
		// of the shared shape, because it decides how the edges fall on the pixels.
		EXPECT_EQ(e.entries[1].offset.x, 110.0);
		EXPECT_EQ(e.entries[1].offset.y, 50.0);
		// The shared shape sits where each entry is drawn.
		const Box shape = Bounds(e.entries[0].compiled->meshes[0]);
		// The shape runs from 0.25 to 64.25, and adding 110 gives 110.25 to 174.25, exactly where
		// the entry was placed.
		EXPECT_NEAR(shape.left + e.entries[1].offset.x, 110.25, 1e-9);
		EXPECT_NEAR(shape.right + e.entries[1].offset.x, 174.25, 1e-9);
	}

	// The 65th shape evicts the least recently used; a reused one stays.
	std::vector<HudPrimitive> many;
	// The widths run from 10 to 73, which gives 64 different shapes and fills the cache exactly.
	for (int i = 0; i < 64; i++) {
		many.push_back(Art("two", 0, 0, 10.0f + i, 10, true));
	}
	Hud fresh;
	ASSERT_TRUE(fresh.Prepare(std::vector<HudPrimitive>(many.begin(), many.begin() + 64)));
	EXPECT_EQ(fresh.Element().windows.size(), 64u);
	// Use the first shape again (through entries that change) so the second is the oldest.
	ASSERT_TRUE(fresh.Prepare({many[63], many[0]}));
	// A width of 200 is the 65th shape. The first was just used again, so the second has to make
	// room, and the size stays at 64.
	ASSERT_TRUE(fresh.Prepare({Art("two", 0, 0, 200, 10, true)}));
	EXPECT_EQ(fresh.Element().windows.size(), 64u);
	const auto before = fresh.statistics.pathsCompiled;
	ASSERT_TRUE(fresh.Prepare({many[0]}));
	EXPECT_EQ(fresh.statistics.pathsCompiled, before) << "the recently used shape was evicted";
	// Both paths of the evicted shape are compiled again, hence 2 more.
	ASSERT_TRUE(fresh.Prepare({many[1]}));
	EXPECT_EQ(fresh.statistics.pathsCompiled, before + 2) << "the oldest shape was kept";
}

TEST(HudElement, SolidSquareIsOneQuad) {
	Hud hud;
	HudElement &e = hud.Element();
	ASSERT_TRUE(hud.Prepare({Art("square", 10, 10, 100, 20, true), Art("square-hard", 10, 40, 100, 20, true)}));
	// The anti-aliased square is recognised as a plain rectangle and made as one quad. It adds
	// neither a compiled path nor a window, so both counts belong to the other artwork.
	EXPECT_EQ(hud.statistics.pathsCompiled, 1u) << "only the square without anti-aliasing is tessellated";
	EXPECT_EQ(e.windows.size(), 1u);
	ASSERT_EQ(e.entries[0].compiled->meshes.size(), 1u);
	// A box of 100 by 20 at full alpha covers 2000. An edge that faded the wrong way would change
	// the sum.
	EXPECT_NEAR(Coverage(e.entries[0].compiled->meshes[0]), 2000.0, 1e-6);
	EXPECT_EQ(e.solids.at("square").has_value(), true);
	// The artwork has an entry, but an empty one: `at` would throw if there were none. The answer
	// "not a plain rectangle" is therefore remembered too and need not be worked out again.
	EXPECT_EQ(e.solids.at("square-hard").has_value(), false);
}

TEST(HudElement, ArtworkTilesOverTheQuad) {
	Hud hud;
	// The quad is 128 wide and 64 high, so its middle is at x = 164, where the cases with two
	// tiles expect the seam.
	const HudQuad quad{VectorPoint{100, 100}, VectorPoint{228, 100}, VectorPoint{228, 164}, VectorPoint{100, 164}};
	const velmor::ui::VectorPixelBounds bounds = velmor::ui::QuadBounds(quad, 640, 480);
	// The tiles follow from where whole numbers fall in the texture rectangle. From 0.5 to 1.5 the
	// span is a single repeat, but 1 lies half way, so two half tiles meet at 164. A rectangle
	// without width counts as one tile over the whole quad. 16 × 16 = 256 tiles are allowed, and
	// 17 × 16 = 272 are refused.
	const struct {
		const char *name;
		float st[4];
		std::vector<Box> tiles; // x extents only; every tile spans the quad's height
		const char *error;
	} cases[] = {
	    {"one tile", {0, 0, 1, 1}, {{100, 0, 228, 0}}, nullptr},
	    {"two tiles", {0, 0, 2, 1}, {{100, 0, 164, 0}, {164, 0, 228, 0}}, nullptr},
	    {"two clipped tiles", {0.5f, 0, 1.5f, 1}, {{100, 0, 164, 0}, {164, 0, 228, 0}}, nullptr},
	    {"mirrored", {1, 0, 0, 1}, {{100, 0, 228, 0}}, nullptr},
	    {"degenerate", {0.5f, 0, 0.5f, 1}, {{100, 0, 228, 0}}, nullptr},
	    {"256 tiles", {0, 0, 16, 16}, std::vector<Box>(256), nullptr},
	    {"272 tiles", {0, 0, 17, 16}, {}, "HUD artwork tile limit: square-hard"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The primitive supplies the texture rectangle. Its own small box plays no part in the
		// expected positions, which follow from the quad passed beside it.
		HudPrimitive p = Art("square-hard", 0, 0, 1, 1);
		std::copy(std::begin(c.st), std::end(c.st), p.st);
		HudElement::Compiled compiled;
		std::string error;
		const bool made = hud.Element().CompileWindow(p, hud.ArtNode("square-hard"), quad, bounds, compiled, error);
		EXPECT_EQ(made, c.error == nullptr);
		EXPECT_EQ(error, c.error == nullptr ? "" : c.error);
		if (!made) {
			continue;
		}
		// The artwork has one path, so each tile gives one mesh.
		ASSERT_EQ(compiled.meshes.size(), c.tiles.size());
		double covered = 0.0;
		for (size_t t = 0; t < c.tiles.size(); t++) {
			covered += Coverage(compiled.meshes[t]);
			// The case of 256 tiles lists default boxes that serve only for the count, so their
			// sides are not compared.
			if (c.tiles.size() > 2) {
				continue;
			}
			const Box box = Bounds(compiled.meshes[t]);
			EXPECT_NEAR(box.left, c.tiles[t].left, 1e-9) << t;
			EXPECT_NEAR(box.right, c.tiles[t].right, 1e-9) << t;
			EXPECT_NEAR(box.top, 100.0, 1e-9) << t;
			EXPECT_NEAR(box.bottom, 164.0, 1e-9) << t;
		}
		// Whatever the tiling, the area must come to 128 × 64 = 8192. A gap between tiles would
		// lower it and an overlap would raise it.
		EXPECT_NEAR(covered, 128.0 * 64.0, 1e-6);
	}
}

TEST(HudElement, MeshesAreClippedToTheQuad) {
	// The colour equals the alpha, so each vertex is premultiplied white and the colour channels
	// can be checked with the same numbers as the alpha.
	const auto vertex = [](double x, double y, double a) {
		return velmor::ui::VectorVertex{{x, y}, {a, a, a, a}};
	};
	const HudQuad ccw{VectorPoint{0, 0}, VectorPoint{10, 0}, VectorPoint{10, 10}, VectorPoint{0, 10}};
	const HudQuad cw{VectorPoint{0, 0}, VectorPoint{0, 10}, VectorPoint{10, 10}, VectorPoint{10, 0}};
	// The quad is given in both directions of rotation. Which side of an edge is inside depends on
	// that direction, and the result must not.
	for (const HudQuad &quad : {ccw, cw}) {
		// Inside, sharing one vertex: used unchanged.
		VectorMesh inside{{vertex(1, 1, 1), vertex(5, 1, 1), vertex(5, 5, 1), vertex(1, 5, 1)}, {0, 1, 2, 0, 2, 3}};
		VectorMesh kept = inside;
		velmor::ui::ClipToQuad(quad, kept);
		EXPECT_EQ(kept.vertices.size(), 4u);
		EXPECT_EQ(kept.indices, inside.indices);

		// One inside with shared vertices, one across the right edge, one beyond it.
		VectorMesh mixed{{vertex(1, 1, 1), vertex(5, 1, 1), vertex(5, 5, 1), vertex(1, 5, 1), vertex(6, 2, 0),
		                  vertex(14, 2, 1), vertex(6, 6, 0), vertex(12, 1, 1), vertex(15, 1, 1), vertex(12, 4, 1)},
		                 {0, 1, 2, 0, 2, 3, 4, 5, 6, 7, 8, 9}};
		// The square is kept with its shared vertices, the triangle reaching to x = 14 is cut, and
		// the one from x = 12 onward vanishes together with its vertices.
		velmor::ui::ClipToQuad(quad, mixed);
		// Four shared vertices, then the cut triangle as a quadrilateral fanned into two.
		ASSERT_EQ(mixed.vertices.size(), 8u);
		ASSERT_EQ(mixed.indices.size(), 12u);
		EXPECT_EQ(std::vector<int32_t>(mixed.indices.begin(), mixed.indices.begin() + 6),
		          (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
		// The edge from (6, 2) alpha 0 to (14, 2) alpha 1 is cut at x = 10, half way.
		bool cut = false;
		// The first four vertices belong to the untouched square, so the search for the cut starts
		// after them.
		for (size_t i = 4; i < mixed.vertices.size(); i++) {
			const auto &v = mixed.vertices[i];
			EXPECT_LE(v.position.x, 10.0 + 1e-12);
			// The colour is interpolated with the position: the cut lies at (10 - 6) / (14 - 6) =
			// 0.5 of the edge.
			if (std::fabs(v.position.x - 10.0) < 1e-12 && std::fabs(v.position.y - 2.0) < 1e-12) {
				cut = true;
				EXPECT_NEAR(v.colour.a, 0.5, 1e-12);
				EXPECT_NEAR(v.colour.r, 0.5, 1e-12);
			}
		}
		EXPECT_TRUE(cut);
	}
}

// A single vertex named three times is enough to follow one colour, one position and the shift of
// the indices.
velmor::ui::VectorMesh OneVertex(double r, double g, double b, double a) {
	return VectorMesh{{velmor::ui::VectorVertex{{1.25, 2.5}, {r, g, b, a}}}, {0, 0, 0}};
}

TEST(HudElement, AppendColoursForTheBlend) {
	// For multiply the colour becomes vertex + (1 - alpha): 0.21 + 0.5 = 0.71 gives 181. An alpha
	// of 0 therefore gives white, which leaves the background unchanged when multiplied. Additive
	// keeps the colour and sets alpha to 0, so a premultiplied blend takes nothing away from what
	// lies behind.
	const struct {
		const char *name;
		PathBlend blend;
		VectorColour vertex; // premultiplied
		float tint[4];
		int rgba[4];
	} cases[] = {
	    {"normal", PathBlend::Normal, {0.5, 0.25, 1, 1}, {1, 1, 1, 1}, {128, 64, 255, 255}},
	    {"multiply of alpha 0", PathBlend::Multiply, {0, 0, 0, 0}, {1, 1, 1, 1}, {255, 255, 255, 0}},
	    {"multiply", PathBlend::Multiply, {0.21, 0.35, 0.5, 0.5}, {1, 1, 1, 1}, {181, 217, 255, 128}},
	    {"additive", PathBlend::Additive, {0.5, 0.5, 0.5, 1}, {1, 1, 1, 1}, {128, 128, 128, 0}},
	    {"opacity above 1", PathBlend::Normal, {0.5, 0.5, 0.5, 0.5}, {1, 1, 1, 1.5f}, {128, 128, 128, 128}},
	    {"tint doubles", PathBlend::Normal, {0.25, 0.75, 0.5, 1}, {2, 2, 1, 1}, {128, 255, 128, 255}},
	    {"opacity below 0", PathBlend::Normal, {1, 1, 1, 1}, {1, 1, 1, -1}, {0, 0, 0, 0}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		HudPrimitive p = Art("square", 0, 0, 1, 1);
		// The first three tint values scale the colour and the fourth is an opacity held between 0
		// and 1. 0.75 × 2 = 1.5 is cut to 255, an opacity of 1.5 leaves 0.5 at 128, and -1 gives 0
		// in all four channels.
		std::copy(std::begin(c.tint), std::end(c.tint), p.color);
		velmor::ui::VectorPoint offset{10, 20};
		Rml::Mesh out;
		// Two vertices are already there, so the appended indices 0, 0, 0 have to come out as 2,
		// 2, 2. Without that shift a merged mesh would refer to vertices of an earlier entry.
		out.vertices.resize(2);
		velmor::ui::Append(p, OneVertex(c.vertex.r, c.vertex.g, c.vertex.b, c.vertex.a), c.blend, offset, out);
		ASSERT_EQ(out.vertices.size(), 3u);
		const auto &v = out.vertices[2];
		EXPECT_EQ((std::vector<int>{v.colour.red, v.colour.green, v.colour.blue, v.colour.alpha}),
		          (std::vector<int>{c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]}));
		EXPECT_EQ(v.position.x, 11.25f);
		EXPECT_EQ(v.position.y, 22.5f);
		EXPECT_EQ(out.indices, (std::vector<int>{2, 2, 2}));
	}
	// A picture's corners take its texture rectangle in order; artwork samples nothing.
	HudPrimitive picture = Picture("gfx/bar");
	picture.st[0] = 0.125f;
	picture.st[1] = 0.25f;
	picture.st[2] = 0.75f;
	picture.st[3] = 0.875f;
	VectorMesh quad;
	// All five lie at the same point, so the coordinates can come only from a vertex's place in
	// the list. The fifth, past the four corners, repeats the last corner.
	for (int i = 0; i < 5; i++) {
		quad.vertices.push_back({{0, 0}, {1, 1, 1, 1}});
	}
	Rml::Mesh out;
	velmor::ui::Append(picture, quad, PathBlend::Normal, {}, out);
	const float expected[5][2] = {{0.125f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.875f}, {0.125f, 0.875f}, {0.125f, 0.875f}};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(out.vertices[i].tex_coord.x, expected[i][0]) << i;
		EXPECT_EQ(out.vertices[i].tex_coord.y, expected[i][1]) << i;
	}
	out = Rml::Mesh();
	velmor::ui::Append(Art("square", 0, 0, 1, 1), quad, PathBlend::Normal, {}, out);
	EXPECT_EQ(out.vertices[1].tex_coord.x, 0.0f);
}

size_t Geometries(const HudElement &e, size_t draw) {
	return e.draws[draw].geometries.size();
}

TEST(HudElement, BatchMergesNeighboursAndReusesCleanRuns) {
	// Static neighbours share one geometry; a multiply one between them splits the run in three.
	{
		Hud hud;
		const std::vector<HudPrimitive> list{Art("two", 0, 0, 50, 50, true), Art("mul", 60, 0, 50, 50, true),
		                                     Art("two", 120, 0, 50, 50, true)};
		// Without the multiply entry the two neighbours go into one geometry; with it between them
		// they may no longer be merged.
		ASSERT_TRUE(hud.Prepare({list[0], list[2]}));
		hud.Element().Batch();
		ASSERT_EQ(hud.Element().draws.size(), 1u);
		EXPECT_EQ(Geometries(hud.Element(), 0), 1u);
		ASSERT_TRUE(hud.Prepare(list));
		hud.Element().Batch();
		ASSERT_EQ(hud.Element().draws.size(), 1u);
		// The order has to be kept: joining the first and the third would draw one of them on the
		// wrong side of the multiply, which depends on what is already there. The flags below mark
		// the middle geometry as the one needing the other blend.
		EXPECT_EQ(Geometries(hud.Element(), 0), 3u);
		EXPECT_EQ(hud.Element().draws[0].multiply, (std::vector<bool>{false, true, false}));
	}
	// More than 131072 vertices split; each mesh stays whole.
	{
		Hud hud;
		std::vector<HudPrimitive> list;
		for (int i = 0; i < 30; i++) {
			// Each entry is one pixel narrower than the last, from 640 down to 611, so all 30 have
			// shapes of their own.
			list.push_back(Art("round", 0, 0, 640.0f - i, 480, true));
		}
		ASSERT_TRUE(hud.Prepare(list)) << hud.error;
		size_t vertices = 0;
		for (const auto &e : hud.Element().entries) {
			vertices += e.compiled->meshes[0].vertices.size();
		}
		// The total must really exceed the limit, or the split checked below would have no reason
		// to happen.
		ASSERT_GT(vertices, HudElement::BATCH_VERTICES);
		hud.host.draws.clear();
		hud.view.InvalidatePaint();
		ASSERT_TRUE(hud.view.Frame(hud.viewport, 2.0));
		ASSERT_GE(hud.host.draws.size(), 2u);
		size_t drawn = 0;
		for (const auto &draw : hud.host.draws) {
			EXPECT_LE(draw.vertices.size(), HudElement::BATCH_VERTICES);
			drawn += draw.vertices.size();
		}
		// The sum shows that splitting neither loses vertices nor draws them twice.
		EXPECT_EQ(drawn, vertices);
	}
	// Unchanged preparations reuse every run; a recolour rebuilds only its own.
	Hud hud;
	std::vector<HudPrimitive> list{Art("two", 0, 0, 50, 50, true), Picture("gfx/bar"), Art("two", 120, 0, 50, 50, true)};
	// Several unchanged rounds come first, so the uploads are counted once the runs have settled.
	for (int i = 0; i < 5; i++) {
		ASSERT_TRUE(hud.Prepare(list));
		hud.Element().Batch();
	}
	// The picture has a texture of its own and separates the two runs of artwork, which gives
	// three draws in the order of the list.
	ASSERT_EQ(hud.Element().draws.size(), 3u);
	const uint64_t uploads = hud.statistics.uploads;
	ASSERT_TRUE(hud.Prepare(list));
	EXPECT_FALSE(hud.changed);
	hud.Element().Batch();
	EXPECT_EQ(hud.statistics.uploads, uploads);
	list[2].color[0] = 0.5f;
	ASSERT_TRUE(hud.Prepare(list));
	EXPECT_TRUE(hud.changed);
	hud.Element().Batch();
	// Only the run holding the recoloured entry is uploaded again; the picture and the first run
	// keep their geometry.
	EXPECT_EQ(hud.statistics.uploads, uploads + 1);
	// A changed entry starts again at 0, so it has to stay the same for a while before it counts
	// as stable.
	EXPECT_EQ(hud.Element().entries[2].stable, 0u);

	// Drawn through the host: the picture with its material, the runs untextured.
	hud.host.draws.clear();
	hud.view.InvalidatePaint();
	ASSERT_TRUE(hud.view.Frame(hud.viewport, 3.0));
	ASSERT_EQ(hud.host.draws.size(), 3u);
	EXPECT_EQ(hud.host.draws[1].texture, 7u);
	EXPECT_EQ(hud.host.draws[1].vertices.size(), 4u);
	// The third vertex is the bottom right corner of the picture: 10 + 100 = 110 across and 20 +
	// 50 = 70 down.
	EXPECT_NEAR(hud.host.draws[1].vertices[2].x, 110.0f, 1e-4);
	EXPECT_NEAR(hud.host.draws[1].vertices[2].y, 70.0f, 1e-4);
	EXPECT_EQ(hud.host.draws[0].texture, 0u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
