/*
 * Checks the steps that prepare a triangle surface for shadows and lighting: welding by position,
 * silhouette edges, tangents, mirrored and duplicate vertices, dominant triangles, and the removal
 * of useless triangles and vertices. A test builds a small mesh, turns it into a pooled surface,
 * runs one or more steps and compares the arrays they leave with values worked out by hand or by a
 * plain search. R_CreateSilIndexes comes before the steps that compare corners by position. The
 * last tests cover deform records and joint palettes, where the counts of used pool blocks show
 * what was released. The fixture starts the pools and clears the global hooks around each test.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "lib/math/simd/SIMD.h"
#include "lib/math/simd/SIMD_Generic.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/TriSurfPools.h"
#include "renderer/geometry/MeshFixtures.h"
#include "support/FakeCommon.h"

#if __has_include(<meshoptimizer.h>)
#include <meshoptimizer.h>
#define VELMOR_HAVE_MESHOPT 1
#endif

namespace VELMOR_FILE_SCOPE {

namespace {

using velmorTest::Mesh;

class TriCleanupTest : public LibTest {
protected:
	void SetUp() override {
		kaSIMD::Init();
		R_InitTriSurfData();
		// The hooks are global, so an empty table is installed before any surface is built.
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
	}
	void TearDown() override {
		// A test may leave its own hooks installed, as the one without remap does; they are taken
		// out here.
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		// The tests leave their surfaces allocated; stopping the surface data gives the pools'
		// memory back.
		R_ShutdownTriSurfData();
	}
	static srfTriangles_s *Surface(const Mesh &mesh) { return velmorTest::MeshSurface(mesh); }

	// Collects the edges as (plane1, plane2, vert1, vert2) in a set, so that a comparison doesn't
	// depend on the order in which the edges were found.
	static std::set<std::tuple<int, int, int, int>> EdgeSet(const srfTriangles_s *tri) {
		std::set<std::tuple<int, int, int, int>> edges;
		for (int i = 0; i < tri->numSilEdges; i++) {
			const silEdge_t &e = tri->silEdges[i];
			edges.insert({e.plane1, e.plane2, e.vert1, e.vert2});
		}
		return edges;
	}
};

// Each vertex maps to the lowest-numbered vertex of its group of equal positions.
std::vector<int> LowestOfEqualPositions(const Mesh &mesh) {
	std::vector<int> lowest(mesh.verts.size());
#ifdef VELMOR_HAVE_MESHOPT
	std::vector<float> positions;
	for (const kaDrawVert &v : mesh.verts) {
		// Only the positions are packed. Vertices along a seam share a position but differ in
		// other attributes, so comparing whole vertices would keep them apart.
		positions.insert(positions.end(), {v.xyz.x, v.xyz.y, v.xyz.z});
	}
	std::vector<unsigned int> remap(mesh.verts.size());
	// With no index array the input counts as unindexed, so the index count passed is the vertex
	// count. The result numbers the distinct positions; it does not name source vertices, which is
	// why the map below is needed.
	meshopt_generateVertexRemap(remap.data(), nullptr, mesh.verts.size(), positions.data(), mesh.verts.size(),
	                            3 * sizeof(float));
	std::map<unsigned int, int> first;
	for (size_t i = 0; i < remap.size(); i++) {
		// emplace leaves an existing entry alone and i ascends, so the entry keeps the lowest
		// vertex of its group. A remap of {0, 1, 0} gives lowest = {0, 1, 0}.
		first.emplace(remap[i], static_cast<int>(i));
		lowest[i] = first[remap[i]];
	}
#else
	for (size_t i = 0; i < mesh.verts.size(); i++) {
		lowest[i] = static_cast<int>(i);
		for (size_t j = 0; j < i; j++) {
			// j ascends from 0, so the first match is the lowest vertex, and the break keeps a
			// later one from replacing it.
			if (std::memcmp(&mesh.verts[i].xyz, &mesh.verts[j].xyz, sizeof(kaVec3)) == 0) {
				lowest[i] = static_cast<int>(j);
				break;
			}
		}
	}
#endif
	return lowest;
}

TEST_F(TriCleanupTest, SilhouetteIndexesWeldEqualPositionsToTheLowestVertex) {
	for (const Mesh &mesh : {velmorTest::SeamedSphere(12, 9), velmorTest::SeamedCube(), velmorTest::Grid(7, 5)}) {
		srfTriangles_s *tri = Surface(mesh);
		R_CreateSilIndexes(tri);
		const std::vector<int> lowest = LowestOfEqualPositions(mesh);
		for (int i = 0; i < tri->numIndexes; i++) {
			// silIndexes runs parallel to indexes: entry i is the welded form of the vertex that
			// indexes[i] names, not of vertex i.
			ASSERT_EQ(tri->silIndexes[i], lowest[tri->indexes[i]]) << mesh.name << " index " << i;
		}
	}
}

bool No() {
	return false;
}

// A useSilRemap hook that answers false turns welding off, so silIndexes must be a plain copy of
// indexes even on a mesh that has several vertices at one position.
TEST_F(TriCleanupTest, WithoutRemapEveryVertexIsItsOwn) {
	renderGeoHooks_s hooks = {};
	hooks.useSilRemap = No;
	RenderGeo_SetHooks(&hooks);
	srfTriangles_s *tri = Surface(velmorTest::SeamedCube());
	R_CreateSilIndexes(tri);
	for (int i = 0; i < tri->numIndexes; i++) {
		ASSERT_EQ(tri->silIndexes[i], tri->indexes[i]);
	}
}

// Welding follows float equality. NaN differs from itself, so vertices 0 and 1 stay apart.
// Infinity equals itself and -0 equals 0, so 3 welds to 2. The pair at -3e9, a value beyond the
// range of a 32-bit int, still welds 5 to 4.
TEST_F(TriCleanupTest, NonFiniteAndHugePositionsWeldOnlyWhenEqual) {
	Mesh mesh;
	const float inf = INFINITY, nan = NAN;
	for (kaVec3 p : {kaVec3(nan, 0, 0), kaVec3(nan, 0, 0), kaVec3(inf, 1e30f, -0.0f), kaVec3(inf, 1e30f, 0.0f),
	                 kaVec3(-3e9f, 0, 0), kaVec3(-3e9f, 0, 0)}) {
		kaDrawVert v;
		// With the rest of the vertex cleared, the six differ in position alone.
		v.Clear();
		v.xyz = p;
		mesh.verts.push_back(v);
	}
	// Index i names vertex i, so silIndexes[i] reads directly as the vertex that i welds to.
	mesh.indexes = {0, 1, 2, 3, 4, 5};
	srfTriangles_s *tri = Surface(mesh);
	R_CreateSilIndexes(tri);
	const int expected[] = {0, 1, 2, 2, 4, 4};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(tri->silIndexes[i], expected[i]) << i;
	}
}

// On a closed mesh two triangles meet at each edge, so three sides per triangle give numIndexes /
// 2 edges. A cube of two triangles per face has 36 indexes and 18 edges.
TEST_F(TriCleanupTest, ClosedMeshesHaveBothPlanesOnEveryEdge) {
	for (const Mesh &mesh : {velmorTest::SeamedSphere(16, 10), velmorTest::SeamedCube()}) {
		srfTriangles_s *tri = Surface(mesh);
		R_CleanupTriangles(tri, true, true, false);
		EXPECT_TRUE(tri->closedHull) << mesh.name;
		EXPECT_EQ(tri->numSilEdges, tri->numIndexes / 2) << mesh.name;
		// Counted after the cleanup, which may have removed triangles.
		const int faces = tri->numIndexes / 3;
		// Distinct silIndexes count positions, not vertices; the extra vertices along a seam would
		// spoil the sum below.
		std::set<int> welded(tri->silIndexes, tri->silIndexes + tri->numIndexes);
		for (int i = 0; i < tri->numSilEdges; i++) {
			// A plane2 equal to the number of triangles marks an edge with no triangle behind it,
			// so a closed mesh must stay below that.
			ASSERT_LT(tri->silEdges[i].plane2, faces) << mesh.name;
		}
		// Euler's formula for a closed surface without holes: corners - edges + faces = 2. For the
		// cube above, 8 - 18 + 12 = 2.
		EXPECT_EQ(static_cast<int>(welded.size()) - tri->numSilEdges + faces, 2) << mesh.name;
	}
}

TEST_F(TriCleanupTest, AnOpenGridHasItsBorderDangling) {
	const int n = 6, m = 4;
	srfTriangles_s *tri = Surface(velmorTest::Grid(n, m));
	R_CleanupTriangles(tri, true, true, false);
	EXPECT_FALSE(tri->closedHull);
	int dangling = 0;
	for (int i = 0; i < tri->numSilEdges; i++) {
		// The comparison adds 1 for an edge whose plane2 is the triangle count, the mark of a
		// missing neighbour.
		dangling += tri->silEdges[i].plane2 == tri->numIndexes / 3;
	}
	// The border of a 6 by 4 grid has 2 * (6 + 4) = 20 cell sides, and the edges inside are shared
	// by two triangles.
	EXPECT_EQ(dangling, 2 * (n + m));
}

// An edge takes its second triangle only from a side that runs the opposite way while plane2 is
// still open. In the first case triangle 0 runs 0 to 1 and triangle 1 runs 1 to 0, giving {0, 1,
// 0, 1}. Two sides in the same direction make two edges and count as duplicated. A further reverse
// side finds the place taken, makes its own edge {2, 3, 1, 0} and counts as tripled.
TEST_F(TriCleanupTest, EdgesOfSharedAndOverusedSides) {
	// Positions 0..4 in a row; only the topology matters.
	const struct {
		const char *name;
		std::vector<int> indexes;
		// In the order of EdgeSet: plane1, plane2, vert1, vert2. An open side has the case's
		// triangle count as plane2, which is 2 in the first two cases and 3 in the last.
		std::set<std::tuple<int, int, int, int>> edges;
		int duplicated, tripled;
	} cases[] = {
		{"shared", {0, 1, 2, 1, 0, 3}, {{0, 1, 0, 1}, {0, 2, 1, 2}, {0, 2, 2, 0}, {1, 2, 0, 3}, {1, 2, 3, 1}}, 0, 0},
		{"same direction", {0, 1, 2, 0, 1, 3},
		 {{0, 2, 0, 1}, {0, 2, 1, 2}, {0, 2, 2, 0}, {1, 2, 0, 1}, {1, 2, 1, 3}, {1, 2, 3, 0}}, 1, 0},
		{"reverse after the back is taken", {0, 1, 2, 1, 0, 3, 1, 0, 4},
		 {{0, 1, 0, 1}, {0, 3, 1, 2}, {0, 3, 2, 0}, {1, 3, 0, 3}, {1, 3, 3, 1}, {2, 3, 1, 0}, {2, 3, 0, 4}, {2, 3, 4, 1}},
		 0, 1},
	};
	for (const auto &c : cases) {
		Mesh mesh = velmorTest::Row(5);
		mesh.indexes = c.indexes;
		srfTriangles_s *tri = Surface(mesh);
		R_CreateSilIndexes(tri);
		R_IdentifySilEdges(tri, true);
		EXPECT_EQ(EdgeSet(tri), c.edges) << c.name;
		// Both counters are globals, and the last case expects no duplicates right after one that
		// had one, so R_IdentifySilEdges must start them from zero on each call.
		EXPECT_EQ(c_duplicatedEdges, c.duplicated) << c.name;
		EXPECT_EQ(c_tripledEdges, c.tripled) << c.name;
		// Each case leaves some sides without a neighbour, so none may pass as closed.
		EXPECT_FALSE(tri->closedHull) << c.name;
	}
}

TEST_F(TriCleanupTest, EqualPositionsBecomeADuplicatePair) {
	Mesh mesh = velmorTest::Row(4);
	mesh.verts[3].xyz = mesh.verts[1].xyz;
	// Different texture coordinates make vertex 3 a seam vertex: same place as vertex 1, but not
	// interchangeable with it.
	mesh.verts[3].st.Set(0.5f, 0.5f);
	mesh.indexes = {0, 1, 2, 3, 0, 2};
	srfTriangles_s *tri = Surface(mesh);
	R_CreateSilIndexes(tri);
	R_CreateDupVerts(tri);
	// numDupVerts counts pairs, not array entries. The pair here is vertex 3 followed by vertex 1,
	// the lower vertex it welds to.
	ASSERT_EQ(tri->numDupVerts, 1);
	EXPECT_EQ(tri->dupVerts[0], 3);
	EXPECT_EQ(tri->dupVerts[1], 1);
}

// Where triangles of opposite texture orientation share a vertex, one side needs its own copy,
// since one vertex can't hold both tangent frames. A grid without mirroring must get no copies and
// no array.
TEST_F(TriCleanupTest, MirroredTextureDuplicatesTheSharedVertices) {
	srfTriangles_s *positive = Surface(velmorTest::Grid(2, 2));
	R_CleanupTriangles(positive, true, true, false);
	EXPECT_EQ(positive->numMirroredVerts, 0);
	EXPECT_EQ(positive->mirroredVerts, nullptr);

	const Mesh quad = velmorTest::MirroredQuad();
	srfTriangles_s *tri = Surface(quad);
	R_CreateSilIndexes(tri);
	R_DuplicateMirroredVertexes(tri);
	// Copies go after the source vertices, in the order of mirroredVerts: vertex 4 is the copy of
	// vertex 1 and vertex 5 the copy of vertex 2.
	ASSERT_EQ(tri->numMirroredVerts, 2);
	EXPECT_EQ(tri->numVerts, 6);
	EXPECT_EQ(tri->mirroredVerts[0], 1);
	EXPECT_EQ(tri->mirroredVerts[1], 2);
	// The negative triangle (the second) now names the copies; the first is untouched.
	const int expected[] = {0, 1, 2, 3, 5, 4};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(tri->indexes[i], expected[i]) << i;
	}
	EXPECT_EQ(tri->verts[4].xyz, tri->verts[1].xyz);
	EXPECT_EQ(tri->verts[5].st, tri->verts[2].st);

	deformInfo_s *info = R_BuildDeformInfo(static_cast<int>(quad.verts.size()), quad.verts.data(),
	                                       static_cast<int>(quad.indexes.size()), quad.indexes.data(), true);
	EXPECT_EQ(info->numSourceVerts, 4);
	// The source count stays at the 4 vertices passed in, while the output count includes the 2
	// copies, giving 6.
	EXPECT_EQ(info->numOutputVerts, 4 + info->numMirroredVerts);
	EXPECT_EQ(info->numMirroredVerts, 2);
	EXPECT_GT(R_DeformInfoMemoryUsed(info), static_cast<int>(sizeof(deformInfo_s)));
	R_FreeDeformInfo(info);
}

// Runs both ways of deriving tangents under both processor choices. R_DeriveTangents computes the
// normals as well; R_DeriveTangentsWithoutNormals is given them. The tangents must come out as +x
// and +y in all four combinations, although the normals point along -z in one case and +z in the
// other.
TEST_F(TriCleanupTest, TangentsOfAFlatQuadAreTheTextureAxes) {
	kaSIMDProcessor *saved = SIMDProcessor;
	for (bool generic : {true, false}) {
		kaSIMD::InitProcessor("test", generic);
		for (bool withNormals : {true, false}) {
			srfTriangles_s *tri = Surface(velmorTest::Grid(1, 1));
			R_CreateSilIndexes(tri);
			if (withNormals) {
				R_DeriveTangents(tri, true);
			} else {
				for (int i = 0; i < tri->numVerts; i++) {
					tri->verts[i].normal.Set(0, 0, 1);
				}
				R_DeriveTangentsWithoutNormals(tri);
			}
			// The processors normalise with a reciprocal square-root estimate: directions are
			// exact, lengths within its error.
			auto direction = [](kaVec3 v) {
				v.Normalize();
				return v;
			};
			for (int i = 0; i < tri->numVerts; i++) {
				const kaDrawVert &v = tri->verts[i];
				const kaVec3 t0 = direction(v.tangents[0]), t1 = direction(v.tangents[1]);
				EXPECT_NEAR(t0.x, 1.0f, 1e-5) << SIMDProcessor->GetName() << withNormals;
				EXPECT_NEAR(t0.y, 0.0f, 1e-5);
				EXPECT_NEAR(t0.z, 0.0f, 1e-5);
				EXPECT_NEAR(t1.x, 0.0f, 1e-5);
				EXPECT_NEAR(t1.y, 1.0f, 1e-5);
				EXPECT_NEAR(t1.z, 0.0f, 1e-5);
				// Measured on the stored tangent, hence the wider tolerance than for the
				// directions.
				EXPECT_NEAR(v.tangents[0].Length(), 1.0f, 2e-3);
				if (withNormals) {
					// Front faces wind clockwise: this grid faces -z.
					EXPECT_NEAR(direction(v.normal).z, -1.0f, 1e-5);
				}
			}
			EXPECT_TRUE(tri->tangentsDerived);
		}
	}
	(void)saved;
	// Leaves the non-generic choice in place for what runs next, not the last one forced by the
	// loop.
	kaSIMD::InitProcessor("test", false);
}

// With all texture coordinates equal there is no texture area to take a direction from. The
// tangents must then be exactly zero; a NaN from a division by that area would fail the comparison
// too.
TEST_F(TriCleanupTest, ZeroTextureAreaGivesZeroTangents) {
	Mesh mesh = velmorTest::Grid(1, 1);
	for (kaDrawVert &v : mesh.verts) {
		v.st.Set(0.25f, 0.25f);
		v.normal.Set(0, 0, 1);
	}
	srfTriangles_s *tri = Surface(mesh);
	R_DeriveTangentsWithoutNormals(tri);
	for (int i = 0; i < tri->numVerts; i++) {
		EXPECT_EQ(tri->verts[i].tangents[0].Length(), 0.0f);
		EXPECT_EQ(tri->verts[i].tangents[1].Length(), 0.0f);
	}
}

TEST_F(TriCleanupTest, ReversingNegatesNormalsAndSwapsTheFirstTwoIndexes) {
	Mesh mesh = velmorTest::Grid(1, 1);
	srfTriangles_s *tri = Surface(mesh);
	for (int i = 0; i < tri->numVerts; i++) {
		tri->verts[i].normal.Set(0, 0, 1);
		tri->verts[i].tangents[0].Set(1, 0, 0);
	}
	// Turns a triangle (a, b, c) into (b, a, c), which reverses its winding. mesh still holds the
	// order from before.
	R_ReverseTriangles(tri);
	for (int i = 0; i < tri->numIndexes; i += 3) {
		EXPECT_EQ(tri->indexes[i], mesh.indexes[i + 1]);
		EXPECT_EQ(tri->indexes[i + 1], mesh.indexes[i]);
		EXPECT_EQ(tri->indexes[i + 2], mesh.indexes[i + 2]);
	}
	EXPECT_EQ(tri->verts[0].normal.z, -1.0f);
	// Reversing negates the normal but leaves the tangent alone.
	EXPECT_EQ(tri->verts[0].tangents[0].x, 1.0f);
}

TEST_F(TriCleanupTest, TheLastOfEqualAreasIsDominant) {
	// Vertex 0 is a corner of two triangles of equal area; the second in index order wins.
	Mesh mesh = velmorTest::Grid(1, 1);
	mesh.indexes = {0, 1, 3, 0, 3, 2};
	srfTriangles_s *tri = Surface(mesh);
	R_BuildDominantTris(tri);
	// vert2 and vert3 are the corners that follow vertex 0 in the winning triangle (0, 3, 2). Had
	// the first triangle won, they would be 1 and 3.
	EXPECT_EQ(tri->dominantTris[0].vert2, 3);
	EXPECT_EQ(tri->dominantTris[0].vert3, 2);
	EXPECT_EQ(tri->dominantTris[0].normalScale[1], 1.0f);

	// A degenerate triangle alone: the scales clamp at 1 / 0.001.
	Mesh flat = velmorTest::Row(3);
	flat.indexes = {0, 1, 2};
	srfTriangles_s *line = Surface(flat);
	R_BuildDominantTris(line);
	// 0.001f is slightly more than a thousandth, so 1.0f / 0.001f rounds to the float just below
	// 1000, and the comparison is exact.
	EXPECT_EQ(line->dominantTris[1].normalScale[2], 999.99994f);
}

TEST_F(TriCleanupTest, ALargeSurfaceGrowsTheEdgeAreaAndItShrinksBack) {
	R_SetSilEdgeCapacity(16); // far too small: the call must grow it to the index count
	srfTriangles_s *tri = Surface(velmorTest::Grid(100, 117)); // 70200 indexes
	// Makes sure the surface really is beyond 65536 indexes; a smaller one would not exercise both
	// the growth and the return to that size.
	ASSERT_GT(tri->numIndexes, 65536);
	R_CreateSilIndexes(tri);
	R_IdentifySilEdges(tri, true);
	// Adding the border sides once more makes the sides count each edge twice: (70200 + 434) / 2 =
	// 35317.
	EXPECT_EQ(tri->numSilEdges, (tri->numIndexes + 2 * (100 + 117)) / 2); // no edge dropped
	// The call had to grow the area for 70200 indexes, yet afterwards it stands at 65536, neither
	// the grown size nor the 16 set above.
	EXPECT_EQ(R_GetSilEdgeCapacity(), 65536);
	EXPECT_FALSE(tri->closedHull);
}

// Vertices 1 and 2 share a position, so triangles (0, 1, 2) and (1, 2, 3) have two equal corners
// and go. The kept ones are flat as well, all points lying in a row: what counts is equal welded
// corners, not area.
TEST_F(TriCleanupTest, DegenerateTrianglesAreRemovedAndCountedOnce) {
	Mesh mesh = velmorTest::Row(4);
	mesh.verts[2].xyz = mesh.verts[1].xyz;
	mesh.indexes = {0, 1, 3, 0, 1, 2, 1, 2, 3, 0, 3, 1};
	srfTriangles_s *tri = Surface(mesh);
	Common().Clear();
	R_CreateSilIndexes(tri);
	R_RemoveDegenerateTriangles(tri);
	EXPECT_EQ(tri->numIndexes, 6);
	// The last triangle (0, 3, 1) moves down into the second place with its corner order
	// unchanged.
	EXPECT_EQ(tri->indexes[3], 0);
	EXPECT_EQ(tri->indexes[4], 3);
	EXPECT_EQ(Common().Output(), "removed 2 degenerate triangles\n");
}

// (1, 2, 0) and (2, 0, 1) are rotations of the first triangle and go, even with others between
// them. (2, 1, 0) faces the other way and stays.
TEST_F(TriCleanupTest, DuplicatedTrianglesGoInAnyRotationButNotReversed) {
	Mesh mesh = velmorTest::Row(4);
	mesh.indexes = {0, 1, 2, 1, 2, 0, 2, 1, 0, 0, 1, 3, 2, 0, 1};
	srfTriangles_s *tri = Surface(mesh);
	R_CreateSilIndexes(tri);
	Common().Clear();
	R_RemoveDuplicatedTriangles(tri);
	// The first of a class stays in its own rotation, and the survivors keep their order.
	const int expected[] = {0, 1, 2, 2, 1, 0, 0, 1, 3};
	ASSERT_EQ(tri->numIndexes, 9);
	for (int i = 0; i < 9; i++) {
		EXPECT_EQ(tri->indexes[i], expected[i]);
	}
	EXPECT_EQ(Common().Output(), "removed 2 duplicated triangles\n");
}

// Corners that tie are still one rotation class: every triangle over three corners, kept or not
// as a plain search of the earlier kept triangles' rotations says.
TEST_F(TriCleanupTest, DuplicatedTrianglesWithTiedCornersGoInAnyRotation) {
	struct Case {
		const char *what;
		std::vector<int> indexes;
	};
	Case every{"all 27 corner triples", {}};
	for (int t = 0; t < 27; t++) {
		// The digits of t in base 3 are the corners: t = 5 gives (0, 1, 2). Of the 27 triples, 11
		// rotation classes remain: three with equal corners and 24 / 3 others.
		every.indexes.insert(every.indexes.end(), {t / 9, (t / 3) % 3, t % 3});
	}
	const Case cases[] = {
	    {"(0,0,1) and its rotations", {0, 0, 1, 0, 1, 0, 1, 0, 0}},
	    {"(0,1,1) and its rotations", {1, 1, 0, 0, 1, 1, 1, 0, 1}},
	    {"two ties that differ", {0, 0, 1, 0, 1, 1, 2, 2, 2, 2, 2, 2}},
	    every,
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<std::array<int, 3>> kept;
		for (size_t i = 0; i < c.indexes.size(); i += 3) {
			const std::array<int, 3> t = {c.indexes[i], c.indexes[i + 1], c.indexes[i + 2]};
			bool seen = false;
			for (const std::array<int, 3> &k : kept) {
				for (int r = 0; r < 3; r++) {
					// Compares k with t started at corner r. For k = (0, 0, 1) and t = (1, 0, 0)
					// the match comes at r = 1.
					seen = seen || (k[0] == t[r] && k[1] == t[(r + 1) % 3] && k[2] == t[(r + 2) % 3]);
				}
			}
			if (!seen) {
				kept.push_back(t);
			}
		}
		// The positions in the row differ, so welding changes nothing and the corner numbers alone
		// decide.
		Mesh mesh = velmorTest::Row(4);
		mesh.indexes = c.indexes;
		srfTriangles_s *tri = Surface(mesh);
		R_CreateSilIndexes(tri);
		R_RemoveDuplicatedTriangles(tri);
		ASSERT_EQ(tri->numIndexes, static_cast<int>(kept.size() * 3));
		for (size_t k = 0; k < kept.size(); k++) {
			for (int j = 0; j < 3; j++) {
				EXPECT_EQ(tri->indexes[k * 3 + j], kept[k][j]) << "triangle " << k;
			}
		}
	}
}

TEST_F(TriCleanupTest, UnusedVerticesAreDroppedAndBadIndexesRefused) {
	Mesh mesh = velmorTest::Row(5);
	mesh.indexes = {0, 2, 4};
	srfTriangles_s *tri = Surface(mesh);
	// Keeps vertices 0, 2 and 4 and closes the gaps, so the indexes become 0, 1, 2 and vertex 2
	// now carries the position x = 4.
	R_RemoveUnusedVerts(tri);
	EXPECT_EQ(tri->numVerts, 3);
	EXPECT_EQ(tri->indexes[2], 2);
	EXPECT_EQ(tri->verts[2].xyz.x, 4.0f);
	// Only 3 vertices are left, so index 7 lies past the end and must be refused rather than
	// followed.
	tri->indexes[1] = 7;
	EXPECT_THROW(R_RemoveUnusedVerts(tri), kaException);
	EXPECT_EQ(Common().errors.back(), "R_RemoveUnusedVerts: bad index");
}

// ---- Deform info and GPU-skinning palettes ----

TEST_F(TriCleanupTest, DeformRecordsOfAFileAreRefusedWhenTheirCountsLie) {
	EXPECT_EQ(R_AllocDeformInfo(-1, 3, 3, 0, 0, 0, false), nullptr);
	EXPECT_EQ(R_AllocDeformInfo(3, 3, 3, 0, -2, 0, false), nullptr);
	EXPECT_EQ(R_AllocDeformInfo(3, 3, 2000000000, 0, 0, 0, false), nullptr); // the index pool refuses
	// A refused record must give back whatever it had already taken from the index pool.
	EXPECT_EQ(triIndexAllocator.GetNumUsedBlocks(), 0);
	deformInfo_s *info = R_AllocDeformInfo(4, 6, 6, 2, 1, 5, true);
	ASSERT_NE(info, nullptr);
	EXPECT_NE(info->dominantTris, nullptr);
	// The record's arrays add up to 220 bytes, among them two index arrays of 6 ints, 5 edges of
	// 16 bytes and 4 dominant triangles of 20 bytes; the record itself comes on top.
	EXPECT_EQ(R_DeformInfoMemoryUsed(info), 24 + 24 + 5 * 16 + 4 * 20 + 2 * 4 + 1 * 4 + static_cast<int>(sizeof(*info)));
	R_FreeDeformInfo(info);
	EXPECT_EQ(triIndexAllocator.GetNumUsedBlocks(), 0);
}

// Follows who owns a joint palette. gpuJointPaletteStorage is set on a surface that owns its block
// and null on one that borrows, while gpuJointPalette points at the data in both cases.
TEST_F(TriCleanupTest, JointPalettesAreReusedRefusedAndShared) {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	EXPECT_FALSE(R_AllocStaticGpuSkinningJointPalette(nullptr, 4));
	EXPECT_FALSE(R_AllocStaticGpuSkinningJointPalette(tri, 0));
	EXPECT_FALSE(R_AllocStaticGpuSkinningJointPalette(tri, 65537));
	EXPECT_EQ(tri->gpuJointPaletteStorage, nullptr);
	ASSERT_TRUE(R_AllocStaticGpuSkinningJointPalette(tri, 16));
	float *storage = tri->gpuJointPaletteStorage;
	// A smaller request keeps the block and its capacity of 16 and changes only the count in use.
	// Asking for 20 afterwards exceeds the capacity and needs a larger block.
	ASSERT_TRUE(R_AllocStaticGpuSkinningJointPalette(tri, 8));
	EXPECT_EQ(tri->gpuJointPaletteStorage, storage);
	EXPECT_EQ(tri->gpuJointPaletteCapacity, 16);
	EXPECT_EQ(tri->numGpuJoints, 8);
	ASSERT_TRUE(R_AllocStaticGpuSkinningJointPalette(tri, 20));
	EXPECT_EQ(tri->gpuJointPaletteCapacity, 20);
	float *const storage20 = tri->gpuJointPaletteStorage;
	// A joint takes 12 floats, so 20 joints fill entries 0 to 239; the last one is checked in the
	// copy.
	for (int i = 0; i < 20 * 12; i++) {
		tri->gpuJointPalette[i] = static_cast<float>(i);
	}

	srfTriangles_s *plain = R_AllocStaticTriSurf();
	kaDrawVert bind[1];
	plain->gpuSkinDrawVerts = bind;
	plain->numGpuSkinVerts = 1;
	srfTriangles_s *copy = R_AllocStaticTriSurf();
	// A source without a palette is no failure: the copy takes the vertex pointer and ends up with
	// no joints.
	EXPECT_TRUE(R_CopyStaticGpuSkinning(copy, plain));
	EXPECT_EQ(copy->gpuSkinDrawVerts, bind);
	EXPECT_EQ(copy->gpuJointPalette, nullptr);
	EXPECT_EQ(copy->numGpuJoints, 0);
	EXPECT_TRUE(R_CopyStaticGpuSkinning(copy, tri));
	EXPECT_NE(copy->gpuJointPalette, tri->gpuJointPalette);
	EXPECT_EQ(copy->gpuJointPalette[239], 239.0f);
	EXPECT_FALSE(R_CopyStaticGpuSkinning(copy, nullptr));

	srfTriangles_s *sharer = R_AllocStaticTriSurf();
	R_ReferenceStaticGpuSkinning(sharer, tri);
	EXPECT_EQ(sharer->gpuJointPalette, tri->gpuJointPalette);
	EXPECT_EQ(sharer->gpuJointPaletteStorage, nullptr);
	// Counts the blocks of tri and copy; sharer adds none. The refused copy from null above left
	// copy's block in place.
	const int used = gpuSkinningJointPaletteAllocator.GetNumUsedBlocks();
	// Referencing itself keeps the surface's own palette rather than pointing at freed storage.
	R_ReferenceStaticGpuSkinning(tri, tri);
	EXPECT_EQ(tri->gpuJointPaletteStorage, storage20);
	EXPECT_EQ(tri->gpuJointPalette, storage20);
	EXPECT_EQ(tri->numGpuJoints, 20);
	EXPECT_EQ(gpuSkinningJointPaletteAllocator.GetNumUsedBlocks(), used);
	// Referencing null clears the skinning and returns copy's own block, which is why the count
	// drops by one.
	R_ReferenceStaticGpuSkinning(copy, nullptr);
	EXPECT_EQ(copy->gpuJointPalette, nullptr);
	EXPECT_EQ(copy->gpuJointPaletteStorage, nullptr);
	EXPECT_EQ(copy->gpuSkinDrawVerts, nullptr);
	EXPECT_EQ(gpuSkinningJointPaletteAllocator.GetNumUsedBlocks(), used - 1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
