// The vector pointer: what UI_DrawPointerCursor hands a recording render system for good and bad
// arguments, the cached meshes against the art tables (scale, shadow offsets, colours), their
// rebuilding, and the mesh of every polygon against the Python oracle's areas and earcut.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "renderer/system/RenderSystem.h"
#include "support/ConsoleDrawSupport.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/PointerCursor.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace pointerCursor;
using Call = FakeRenderSystem::call_t;

class RecordingDecls : public MaterialDecls {
public:
	const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
		asked.push_back(name);
		return MaterialDecls::FindMaterial(name, makeDefault);
	}
	std::vector<std::string> asked;
};

class PointerCursorTest : public LibTest {
protected:
	void SetUp() override {
		savedRender = renderSystem;
		savedDecls = declManager;
		renderSystem = &render;
		declManager = &decls;
		render.recordVertexPics = true;
		Common().developer = true;
	}
	void TearDown() override {
		renderSystem = savedRender;
		declManager = savedDecls;
	}
	std::vector<Call> Pics() const {
		std::vector<Call> pics;
		for (const Call &c : render.calls) {
			if (c.kind == FakeRenderSystem::VERTEX_PIC) {
				pics.push_back(c);
			}
		}
		return pics;
	}

	FakeRenderSystem render;
	RecordingDecls decls;
	kaRenderSystem *savedRender = nullptr;
	kaDeclManager *savedDecls = nullptr;
};

// Each polygon of the mesh in drawing order: its art points, moved, and its fill.
struct artPolygon_t {
	std::vector<CursorPoint> points;
	float dx, dy;
	const CursorLayer *layer; // null: the solid black of the shadow (alpha 0.05) or outline
	float alpha;
};

std::vector<artPolygon_t> Polygons(pointerCursor_t kind) {
	const CursorArt &art = Art(kind);
	std::vector<artPolygon_t> polygons;
	for (int k = 0; k < 9; k++) {
		const double theta = k * 2.0 * M_PI * 0.125, r = k < 8 ? 0.7 : 0.0;
		polygons.push_back({art.outline, float(0.8 + r * std::cos(theta)), float(1.2 + r * std::sin(theta)), nullptr,
		                    0.05f});
	}
	polygons.push_back({art.outline, 0, 0, nullptr, 1.0f});
	for (const CursorLayer &layer : art.layers) {
		polygons.push_back({layer.points, 0, 0, &layer, layer.alpha});
	}
	return polygons;
}

TEST_F(PointerCursorTest, DrawingTable) {
	const struct {
		const char *name;
		pointerCursor_t kind;
		float x, y, width, height, scale;
		bool draws;
		float px, py; // the hot spot's pixel
	} cases[] = {
	    {"width 0", 0, 10, 10, 0, 480, 1, false, 0, 0},
	    {"height 0", 0, 10, 10, 640, 0, 1, false, 0, 0},
	    {"scale 0", 1, 10, 10, 640, 480, 0, false, 0, 0},
	    {"negative scale", 1, 10, 10, 640, 480, -1, false, 0, 0},
	    {"x NaN", 0, NAN, 10, 640, 480, 1, false, 0, 0},
	    {"y infinite", 1, 10, INFINITY, 640, 480, 1, false, 0, 0},
	    {"width infinite", 1, 10, 10, INFINITY, 480, 1, false, 0, 0},
	    {"x 10.5 rounds up", 0, 10.5f, 20, 640, 480, 1, true, 11, 20},
	    {"x 10.49 rounds down", 0, 10.49f, 20, 640, 480, 1, true, 10, 20},
	    {"x -0.5 to 0", 1, -0.5f, 20, 640, 480, 1, true, 0, 20},
	    {"x -0.51 to -1", 1, -0.51f, -0.51f, 640, 480, 1, true, -1, -1},
	    {"kind 7 is the arrow", 7, 100, 50, 640, 480, 1, true, 100, 50},
	    {"1280 x 960 halves", 0, 200, 100, 1280, 960, 2, true, 200, 100},
	    {"1.5 scale", 1, 33, 44, 960, 720, 1.5f, true, 33, 44},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		render.calls.clear();
		Common().Clear();
		UI_DrawPointerCursor(c.kind, c.x, c.y, c.width, c.height, c.scale);
		EXPECT_TRUE(Common().prints.empty());
		if (!c.draws) {
			EXPECT_TRUE(render.calls.empty());
			continue;
		}
		// White, then one vertex-list picture of the whole mesh, unclipped, over the 2-D screen.
		ASSERT_EQ(render.calls.size(), 2u);
		EXPECT_EQ(render.calls[0].kind, FakeRenderSystem::SET_COLOR);
		EXPECT_EQ(render.calls[0].color, kaVec4(1, 1, 1, 1));
		const Call &pic = render.calls[1];
		ASSERT_EQ(pic.kind, FakeRenderSystem::VERTEX_PIC);
		EXPECT_EQ(pic.material, decls.FindMaterial("_retainedSolid", true));
		EXPECT_EQ(decls.asked.front(), "_retainedSolid");
		EXPECT_FALSE(pic.clip);
		EXPECT_EQ(pic.x, 0);
		EXPECT_EQ(pic.y, 0);
		EXPECT_EQ(pic.w, 640);
		EXPECT_EQ(pic.h, 480);
		const CursorMesh &mesh = Mesh(c.kind, c.scale);
		EXPECT_EQ(&mesh, &Mesh(c.kind == POINTER_CURSOR_TEXT ? POINTER_CURSOR_TEXT : POINTER_CURSOR_ARROW, c.scale));
		ASSERT_EQ(pic.verts.size(), mesh.verts.size());
		EXPECT_EQ(pic.indexes, mesh.indexes);
		for (size_t i = 0; i < mesh.verts.size(); i++) {
			ASSERT_NEAR(pic.verts[i].xyz.x, (mesh.verts[i].xyz.x + c.px) * 640.0f / c.width, 1e-3f) << i;
			ASSERT_NEAR(pic.verts[i].xyz.y, (mesh.verts[i].xyz.y + c.py) * 480.0f / c.height, 1e-3f) << i;
			ASSERT_EQ(pic.verts[i].xyz.z, 0.0f);
			ASSERT_EQ(std::memcmp(pic.verts[i].color, mesh.verts[i].color, 4), 0);
		}
		decls.asked.clear();
	}
	// The arrow and the I-beam are different meshes.
	EXPECT_NE(&Mesh(0, 1), &Mesh(1, 1));
	EXPECT_NE(Mesh(0, 1).verts.size(), Mesh(1, 1).verts.size());
}

TEST_F(PointerCursorTest, WithoutAMaterialOrARendererNothingIsDrawn) {
	class NoMaterials : public NullDeclManager {
	} none;
	declManager = &none;
	UI_DrawPointerCursor(0, 10, 10, 640, 480, 1);
	EXPECT_TRUE(render.calls.empty());
	declManager = &decls;
	renderSystem = nullptr;
	UI_DrawPointerCursor(0, 10, 10, 640, 480, 1);
	renderSystem = &render;
	EXPECT_TRUE(render.calls.empty());
}

// Every polygon's fringe straddles the art outline, so the middle of an inner vertex and its
// outer twin is the art point itself: the mesh holds each polygon, in order, at the scale, with
// its shadow offset scaled too.
TEST_F(PointerCursorTest, TheMeshesHoldTheArtAtTheirScale) {
	for (pointerCursor_t kind : {POINTER_CURSOR_ARROW, POINTER_CURSOR_TEXT}) {
		for (float scale : {1.0f, 1.5f, 2.0f, 3.0f}) {
			SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(scale));
			const CursorMesh &mesh = Mesh(kind, scale);
			EXPECT_EQ(mesh.scale, scale);
			size_t base = 0, triangles = 0;
			for (const artPolygon_t &p : Polygons(kind)) {
				const size_t n = p.points.size();
				ASSERT_LE(base + 2 * n, mesh.verts.size());
				for (const CursorPoint &a : p.points) {
					const float want[2] = {(a.x + p.dx) * scale, (a.y + p.dy) * scale};
					bool found = false;
					for (size_t i = 0; i < n && !found; i++) {
						const kaDrawVert &in = mesh.verts[base + i], &out = mesh.verts[base + n + i];
						found = std::fabs((in.xyz.x + out.xyz.x) * 0.5f - want[0]) < 1e-3f &&
						        std::fabs((in.xyz.y + out.xyz.y) * 0.5f - want[1]) < 1e-3f;
					}
					EXPECT_TRUE(found) << want[0] << ", " << want[1];
				}
				for (size_t i = 0; i < 2 * n; i++) {
					const kaDrawVert &v = mesh.verts[base + i];
					// Outer fringe vertexes are transparent black.
					if (i >= n) {
						EXPECT_EQ(v.color[0] | v.color[1] | v.color[2] | v.color[3], 0) << i;
					}
					EXPECT_EQ(v.normal, kaVec3(0, 0, 1));
					EXPECT_EQ(v.auxBytes[0] & v.auxBytes[1] & v.auxBytes[2] & v.auxBytes[3], 0xFF);
					EXPECT_EQ(v.tangents[0], kaVec3(1, 0, 0));
					EXPECT_EQ(v.tangents[1], kaVec3(0, 1, 0));
					EXPECT_EQ(v.st, kaVec2(0, 0));
				}
				base += 2 * n;
				triangles += (n - 2) + 2 * n;
			}
			EXPECT_EQ(base, mesh.verts.size());
			EXPECT_EQ(triangles * 3, mesh.indexes.size());
			for (int index : mesh.indexes) {
				ASSERT_GE(index, 0);
				ASSERT_LT(size_t(index), mesh.verts.size());
			}
		}
	}
}

TEST_F(PointerCursorTest, AMeshIsRebuiltOnlyForAnotherScale) {
	// A mark in the cached mesh survives a call at the same scale and not one at another.
	auto mark = [](pointerCursor_t kind, float scale) { Mesh(kind, scale).verts[0].st.x = 7.0f; };
	auto marked = [](pointerCursor_t kind, float scale) { return Mesh(kind, scale).verts[0].st.x == 7.0f; };
	mark(0, 1.0f);
	for (int i = 0; i < 3; i++) {
		UI_DrawPointerCursor(0, 5, 5, 640, 480, 1.0f);
		EXPECT_TRUE(marked(0, 1.0f));
	}
	// The I-beam's own mesh leaves the arrow's alone.
	UI_DrawPointerCursor(1, 5, 5, 640, 480, 2.0f);
	EXPECT_TRUE(marked(0, 1.0f));
	// Two scales in turn rebuild on every call.
	for (int i = 0; i < 4; i++) {
		const float scale = i % 2 == 0 ? 1.5f : 1.0f;
		mark(0, scale);
		const float other = i % 2 == 0 ? 1.0f : 1.5f;
		EXPECT_FALSE(marked(0, other));
	}
}

TEST_F(PointerCursorTest, APolygonThatFailsIsLeftOutWithADebugLine) {
	CursorMesh mesh;
	Append(Polygon(Art(0).outline, 0, 0), 1.0f, mesh); // no fill: nothing to append, no failure
	EXPECT_TRUE(mesh.verts.empty());
	EXPECT_TRUE(Common().prints.empty());
	velmor::ui::VectorPath square = Polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1, 1);
	square.fill.type = velmor::ui::PaintType::Solid;
	Append(square, 2.0f, mesh);
	const size_t verts = mesh.verts.size(), indexes = mesh.indexes.size();
	ASSERT_EQ(verts, 8u);
	const struct {
		const char *name;
		std::vector<CursorPoint> points;
		const char *message;
	} bad[] = {
	    {"bow-tie", {{0, 0}, {4, 4}, {4, 0}, {0, 4}}, "self-intersecting outline"},
	    {"empty", {}, "path must begin with move"},
	    {"two points", {{0, 0}, {4, 4}}, "a polygon needs at least 3 points"},
	    {"NaN", {{0, 0}, {NAN, 4}, {4, 0}}, "non-finite path coordinate"},
	};
	for (const auto &b : bad) {
		SCOPED_TRACE(b.name);
		Common().Clear();
		velmor::ui::VectorPath path = Polygon(b.points, 0, 0);
		path.fill.type = velmor::ui::PaintType::Solid;
		Append(path, 1.0f, mesh);
		EXPECT_EQ(mesh.verts.size(), verts);
		EXPECT_EQ(mesh.indexes.size(), indexes);
		EXPECT_EQ(Common().Output(), std::string("pointer cursor: ") + b.message + "\n");
	}
	// The next good polygon is appended after the ones before the failures.
	Append(square, 2.0f, mesh);
	ASSERT_EQ(mesh.verts.size(), 2 * verts);
	for (size_t i = indexes; i < mesh.indexes.size(); i++) {
		EXPECT_EQ(mesh.indexes[i], mesh.indexes[i - indexes] + int(verts));
	}
	// An empty point list is a path holding only the close.
	const velmor::ui::VectorPath closeOnly = Polygon({}, 3, 3);
	ASSERT_EQ(closeOnly.commands.size(), 1u);
	EXPECT_EQ(closeOnly.commands[0].op, velmor::ui::PathOp::Close);
	EXPECT_TRUE(closeOnly.antialias);
	const velmor::ui::VectorPath moved = Polygon({{1, 2}, {3, 4}}, 0.5f, -1);
	ASSERT_EQ(moved.commands.size(), 3u);
	EXPECT_EQ(moved.commands[1].op, velmor::ui::PathOp::Line);
	EXPECT_EQ(moved.commands[1].points[0].x.dp, 3.5);
	EXPECT_EQ(moved.commands[1].points[0].y.dp, 3.0);
}

// Each polygon of both kinds at four scales goes to the oracle twice: tessellated without
// anti-aliasing, whose triangles must cover exactly the polygon's shoelace area (and earcut's)
// without overlapping; and as the pointer's cached mesh holds it, whose triangles with their
// fringe must not overlap either, whose coverage must add up to the polygon's area and whose
// colour bytes must be those the oracle's own art tables give.
TEST_F(PointerCursorTest, EveryPolygonMatchesTheOracle) {
	ScopedTempDir dir("pointer-mesh");
	const std::string path = dir.Path() + "/meshes.txt";
	std::ofstream file(path);
	file.precision(17);
	for (pointerCursor_t kind : {POINTER_CURSOR_ARROW, POINTER_CURSOR_TEXT}) {
		for (float scale : {1.0f, 1.5f, 2.0f, 3.0f}) {
			const CursorMesh &cached = Mesh(kind, scale);
			int index = 0;
			size_t base = 0, firstIndex = 0;
			for (const artPolygon_t &p : Polygons(kind)) {
				velmor::ui::VectorPath vp = Polygon(p.points, p.dx, p.dy);
				vp.fill.type = velmor::ui::PaintType::Solid;
				velmor::ui::VectorOptions options;
				options.width = options.height = 32;
				options.transform = {scale, 0, 0, scale, 0, 0};
				options.tolerance = 0.15;
				options.vertexBudget = 262144;
				options.antialias = false;
				velmor::ui::VectorMesh plain;
				std::string error;
				ASSERT_TRUE(velmor::ui::TessellatePath(vp, options, plain, error)) << error;
				file << "mesh " << kind << " " << scale << " " << index << " 0 " << plain.vertices.size() << " "
				     << plain.indices.size() / 3 << "\n";
				for (const velmor::ui::VectorVertex &v : plain.vertices) {
					file << v.position.x << " " << v.position.y << " 0 0 0 255\n";
				}
				for (size_t i = 0; i < plain.indices.size(); i += 3) {
					file << plain.indices[i] << " " << plain.indices[i + 1] << " " << plain.indices[i + 2] << "\n";
				}
				// The cached mesh's part for this polygon: 2n vertexes, (n - 2) + 2n triangles.
				const size_t n = p.points.size(), triangles = 3 * n - 2;
				ASSERT_LE(base + 2 * n, cached.verts.size());
				ASSERT_LE(firstIndex + 3 * triangles, cached.indexes.size());
				file << "mesh " << kind << " " << scale << " " << index << " 1 " << 2 * n << " " << triangles << "\n";
				for (size_t i = base; i < base + 2 * n; i++) {
					const kaDrawVert &v = cached.verts[i];
					file << v.xyz.x << " " << v.xyz.y << " " << int(v.color[0]) << " " << int(v.color[1]) << " "
					     << int(v.color[2]) << " " << int(v.color[3]) << "\n";
				}
				for (size_t i = firstIndex; i < firstIndex + 3 * triangles; i += 3) {
					file << cached.indexes[i] - int(base) << " " << cached.indexes[i + 1] - int(base) << " "
					     << cached.indexes[i + 2] - int(base) << "\n";
				}
				base += 2 * n;
				firstIndex += 3 * triangles;
				index++;
			}
		}
	}
	file.close();
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/pointer_reference.py", {"check", path});
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("checked 208 meshes"), std::string::npos) << run.out;
}

// The server's entry point is its own empty one: its link map holds neither the pointer's art and
// meshes nor the tessellator and the rasteriser under it.
TEST(PointerCursorServerLink, TheServerDrawsNoPointer) {
	const std::string mapPath = std::string(VELMOR_BINARY_DIR) + "/src/apps/velmor-ded.map";
	std::ifstream file(mapPath);
	ASSERT_TRUE(file) << mapPath;
	const std::string map((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	ASSERT_NE(map.find("libvelmor_engine.a"), std::string::npos);
	EXPECT_NE(map.find("ded/DedPointerCursor.cpp.o"), std::string::npos);
	EXPECT_EQ(map.find("PointerCursor.cpp.o)"), std::string::npos);
	EXPECT_EQ(map.find("VectorTessellator.cpp.o"), std::string::npos);
	EXPECT_EQ(map.find("VectorPaint.cpp.o"), std::string::npos);
	EXPECT_EQ(map.find("Coverage.cpp.o"), std::string::npos);
	EXPECT_EQ(map.find("Fill.cpp.o"), std::string::npos);
	EXPECT_EQ(map.find("libtess_"), std::string::npos);
	EXPECT_EQ(map.find("pointerCursor::"), std::string::npos);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
