// Material deforms: the new surfaces against a NumPy transcription (tests/fixtures/models/deforms.py)
// on random surfaces, the refusals and messages as one table, and the finishing step's caches.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Deform.h"
#include "renderer/models/md5r/MD5RData.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/DeformMaterial.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/VertexCacheTestAccess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A source surface whose arrays the test owns.
struct SourceSurface {
	// Bind stores raw pointers into these vectors in tri, so finish adding vertices and indexes
	// before binding. A push_back that reallocates afterwards would leave tri pointing at freed
	// memory.
	std::vector<kaDrawVert> verts;
	std::vector<glIndex_t> indexes;
	std::vector<moSilTraceVertT> sil;
	srfTriangles_s tri = {};

	// The reference returned points into verts and may dangle after the next Add, so use it at
	// once. The four colour bytes differ from one another (10, 20, 30, 40), so a check on one of
	// them shows whether a vertex was copied whole and in order.
	kaDrawVert &Add(float x, float y, float z, float s = 0.0f, float t = 0.0f) {
		kaDrawVert v;
		v.Clear();
		v.xyz = kaVec3(x, y, z);
		v.st = kaVec2(s, t);
		v.normal = kaVec3(0.0f, 0.0f, 1.0f);
		v.color[0] = 10;
		v.color[1] = 20;
		v.color[2] = 30;
		v.color[3] = 40;
		verts.push_back(v);
		return verts.back();
	}
	void Tri(int a, int b, int c) {
		indexes.push_back(a);
		indexes.push_back(b);
		indexes.push_back(c);
	}
	// A quad of four vertices from corner around, with the sprite's two triangles.
	void Quad(const kaVec3 &corner, const kaVec3 &side1, const kaVec3 &side2) {
		// Taken before the corners are added, so a later quad indexes its own vertices: with four
		// already present base is 4 and the triangles are 4, 5, 6 and 4, 6, 7.
		const int base = static_cast<int>(verts.size());
		const kaVec3 p[4] = {corner, corner + side1, corner + side1 + side2, corner + side2};
		for (const kaVec3 &q : p) {
			Add(q.x, q.y, q.z);
		}
		Tri(base, base + 1, base + 2);
		Tri(base, base + 2, base + 3);
	}
	// Refreshes the counts and pointers from the vectors on each call, so binding again is fine
	// after the arrays have changed. With sil empty, silTraceVerts stays null rather than pointing
	// at an empty array. The result points into this object, which has to outlive the draw surface
	// made from it.
	srfTriangles_s *Bind() {
		tri.numVerts = static_cast<int>(verts.size());
		tri.verts = verts.data();
		tri.numIndexes = static_cast<int>(indexes.size());
		tri.indexes = indexes.data();
		tri.silTraceVerts = sil.empty() ? nullptr : sil.data();
		tri.bounds.Clear();
		return &tri;
	}
};

class DeformTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The global is swapped for tr during the test, and the old pointer is kept for TearDown
		// to put back for whatever runs next in the process.
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		vertexCacheScope = std::make_unique<ScopedVertexCache>();
		kaSIMD::InitProcessor("test", true);
		view = std::make_unique<viewDef_s>();
		tr.viewDef = view.get();
	}
	void TearDown() override {
		// Clears the allocator hook even when a failed ASSERT left a test early, so a replacement
		// allocator does not reach the next test. tr.viewDef is cleared here too, because view is
		// destroyed with the fixture soon after.
		R_SetDeformFrameTempAllocForTest(nullptr);
		tr.viewDef = nullptr;
		R_ShutdownFrameData();
		vertexCacheScope.reset();
		renderSystem = savedRenderSystem;
	}

	// A draw surface of the source with the material and the registers.
	drawSurf_s Surf(SourceSurface &source, const DeformMaterial &material) {
		drawSurf_s surf;
		surf.triangles = source.Bind();
		surf.entity = &entity;
		surf.surfMaterial = &material.material;
		// The surface holds a pointer to the fixture's array, not a copy, so values written to
		// registers before the deform runs are the ones it reads.
		surf.registers = registers;
		return surf;
	}

	ScopedConsoleSystems console;
	std::unique_ptr<ScopedVertexCache> vertexCacheScope;
	kaRenderSystem *savedRenderSystem = nullptr;

public:
	// What the table's set-ups change.
	std::unique_ptr<viewDef_s> view;
	viewEntity_s entity;
	// view and registers are public because the table's lambdas reach them through a DeformTest
	// reference. Inside a TEST_F body, which belongs to a derived class, protected access through
	// a base reference would not compile.
	float registers[3] = {0.0f, 0.0f, 0.0f};
};

// Reads the vertices straight from the cache entry's client memory, since a finished deform leaves
// tri->verts null. Returns null when the surface has no entry, so a test that is about to index
// the result asserts on it first.
const kaDrawVert *CachedVerts(const srfTriangles_s *tri) {
	const vertCache_s *entry = tri->vertexCacheEntry;
	return entry != nullptr ? reinterpret_cast<const kaDrawVert *>(entry->clientMemory + entry->offset) : nullptr;
}

// The tolerance is absolute, 1e-4 on each component, so it suits the small coordinates used here.
// The random surfaces are compared by CompareOutcome, which scales its tolerance instead.
void ExpectNear(const kaVec3 &got, const kaVec3 &want, const char *what) {
	EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
	EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
	EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

// ---- Sprite and flare ----

TEST_F(DeformTest, ASpriteFacesTheViewAndAFlareVanishesBehindItsPlane) {
	// The view at the origin looks down +x: left is +y, up is +z.
	DeformMaterial spriteMaterial("deforms/sprite", DFRM_SPRITE);
	SourceSurface quad;
	// The corners span -1 to 1 in y and z at x = 100, so the midpoint is (100, 0, 0) and each
	// corner lies sqrt(2) from it. Scaled by sqrt(1/2) that gives a half-width of 1, which is why
	// the expected corners below sit at plus and minus 1.
	quad.Quad(kaVec3(100.0f, -1.0f, -1.0f), kaVec3(0.0f, 2.0f, 0.0f), kaVec3(0.0f, 0.0f, 2.0f));
	drawSurf_s surf = Surf(quad, spriteMaterial);
	R_DeformDrawSurf(&surf);
	// A deform that acts replaces surf.triangles and leaves the source surface alone, so comparing
	// the pointer with the source's is how these tests tell a new surface from a refusal.
	ASSERT_NE(surf.triangles, &quad.tri);
	const srfTriangles_s *sprite = surf.triangles;
	ASSERT_EQ(sprite->numVerts, 4);
	ASSERT_EQ(sprite->numIndexes, 6);
	const glIndex_t wantIndexes[6] = {0, 1, 2, 0, 2, 3};
	EXPECT_EQ(std::memcmp(sprite->indexes, wantIndexes, sizeof(wantIndexes)), 0);
	const kaDrawVert *v = CachedVerts(sprite);
	ASSERT_NE(v, nullptr);
	ExpectNear(v[0].xyz, kaVec3(100.0f, 1.0f, 1.0f), "corner 0");
	ExpectNear(v[1].xyz, kaVec3(100.0f, -1.0f, 1.0f), "corner 1");
	ExpectNear(v[2].xyz, kaVec3(100.0f, -1.0f, -1.0f), "corner 2");
	ExpectNear(v[3].xyz, kaVec3(100.0f, 1.0f, -1.0f), "corner 3");
	EXPECT_EQ(v[2].st, kaVec2(1.0f, 1.0f));
	EXPECT_EQ(v[3].color[2], 30); // copied whole

	// A flare quad whose first triangle faces -x: seen from the origin it is a 16-vertex halo of
	// full brightness, seen from behind an empty surface.
	DeformMaterial flareMaterial("deforms/flare", DFRM_FLARE);
	registers[0] = 4.0f;
	SourceSurface flare;
	flare.Quad(kaVec3(100.0f, -1.0f, -1.0f), kaVec3(0.0f, 2.0f, 0.0f), kaVec3(0.0f, 0.0f, 2.0f));
	drawSurf_s front = Surf(flare, flareMaterial);
	R_DeformDrawSurf(&front);
	ASSERT_NE(front.triangles, &flare.tri);
	ASSERT_EQ(front.triangles->numVerts, 16);
	// 54 indexes are 18 triangles over the 16 vertices.
	ASSERT_EQ(front.triangles->numIndexes, 54);
	const kaDrawVert *halo = CachedVerts(front.triangles);
	ASSERT_NE(halo, nullptr);
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(halo[i].color[0], 255) << i;
		EXPECT_EQ(halo[i].color[3], 255) << i;
		// Outer vertices never pass the quad's plane.
		EXPECT_LE(halo[i].xyz.x, 100.0f + 1e-3f) << i;
	}
	EXPECT_EQ(halo[0].st, kaVec2(0.5f, 0.5f));
	EXPECT_EQ(halo[15].st, kaVec2(0.0f, 0.5f));

	// The quad stays at x = 100 while the viewer moves to x = 200, past its plane. The deform
	// still replaces the surface, but with one that has no indexes, so nothing is drawn.
	view->request.origin = kaVec3(200.0f, 0.0f, 0.0f);
	drawSurf_s behind = Surf(flare, flareMaterial);
	R_DeformDrawSurf(&behind);
	ASSERT_NE(behind.triangles, &flare.tri);
	EXPECT_EQ(behind.triangles->numIndexes, 0);
}


// A packed model of one mesh holding the surface's triangles in one batch, after a few unused
// buffer vertices so draw indexes are not the copy's.
struct PackedSurface {
	moRenderModelMD5R model;
	// After Build this points at a mesh inside model, and that mesh points back at model, so a
	// PackedSurface must stay where it was built: a copy or a move would leave both pointers aimed
	// at the old object.
	srfTriangles_s tri = {};

	// verts must not be empty when lead is above zero, because the padding is copied from its
	// first element. indexes should hold whole triangles, since the triangle count is the size
	// divided by three.
	void Build(const std::vector<kaDrawVert> &verts, const std::vector<glIndex_t> &indexes, int lead) {
		const int n = static_cast<int>(verts.size());
		const int total = lead + n;
		moMD5RVertexFormatDesc format;
		format.hasPosition = true;
		format.positionDimension = 3;
		format.hasNormal = true;
		format.hasTexCoord[0] = true;
		format.texCoordDimension[0] = 2;
		format.hasDiffuseColor = true;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		R_MD5R_InitVertexBufferDesc(vb, format, total);
		vb.normals.SetNum(total);
		vb.texCoords[0].SetNum(total);
		vb.diffuseColors.SetNum(total);
		for (int i = 0; i < total; i++) {
			// Slots below lead repeat the first vertex. With lead 2 and four vertices the buffer
			// has six slots: 0, 1 and 2 hold vertex 0, and 3 to 5 hold vertices 1 to 3.
			const kaDrawVert &v = verts[i < lead ? 0 : i - lead];
			vb.positions[i] = kaVec4(v.xyz.x, v.xyz.y, v.xyz.z, 1.0f);
			vb.normals[i] = v.normal;
			vb.texCoords[0][i] = kaVec4(v.st.x, v.st.y, 0.0f, 0.0f);
			// Packs the first colour byte lowest: 10, 20, 30, 40 becomes 0x281E140A. The last byte
			// is made unsigned before the shift, because 128 or more shifted left by 24 does not
			// fit a signed int.
			vb.diffuseColors[i] = v.color[0] | (v.color[1] << 8) | (v.color[2] << 16) | (unsigned(v.color[3]) << 24);
		}
		moMD5RIndexBufferDesc &sil = model.indexBuffers.Alloc();
		moMD5RIndexBufferDesc &draw = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(sil, static_cast<int>(indexes.size()));
		R_MD5R_InitIndexBufferDesc(draw, static_cast<int>(indexes.size()));
		for (size_t i = 0; i < indexes.size(); i++) {
			// The two index buffers count from different places. Silhouette indexes are relative
			// to the surface's first vertex and draw indexes to the start of the buffer, so vertex
			// 3 with lead 2 is stored as 3 here and as 5 in the draw buffer.
			sil.indices[static_cast<int>(i)] = indexes[i];
			draw.indices[static_cast<int>(i)] = indexes[i] + lead;
		}
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		mesh.silTraceVertexBuffer = mesh.drawVertexBuffer = 0;
		mesh.silTraceIndexBuffer = 0;
		mesh.drawIndexBuffer = 1;
		moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
		batch.hasSilTraceGeometry = batch.hasDrawGeometry = true;
		const int numTris = static_cast<int>(indexes.size() / 3);
		batch.silTraceGeometry = {lead, n, 0, numTris};
		batch.drawGeometry = {lead, n, 0, numTris};
		mesh.numSilTraceVerts = mesh.numDrawVerts = n;
		mesh.numSilTraceIndices = mesh.numDrawIndices = 3 * numTris;
		mesh.numSilTraceTris = mesh.numDrawTris = numTris;
		// The surface gets counts and a mesh reference but no vertex or index pointers, so a
		// deform has to fetch its triangles through the mesh.
		tri.packedMeshRef = &mesh;
		tri.numVerts = n;
		tri.numIndexes = 3 * numTris;
		tri.bounds.Clear();
	}
	// The triangles as a deform sees them; false when the copy fails.
	bool CopyOut(std::vector<kaDrawVert> &verts, std::vector<glIndex_t> &indexes) {
		// The copy writes into arrays the caller provides, so both are sized from the counts Build
		// stored, and earlier contents are discarded. Call it after Build.
		verts.assign(static_cast<size_t>(tri.numVerts), kaDrawVert());
		indexes.assign(static_cast<size_t>(tri.numIndexes), 0);
		return R_MD5R_CopyPrimBatchTriangles(verts.data(), indexes.data(), tri.packedMeshRef, nullptr);
	}
};

// ---- Edge cases and refusals ----

vertCache_s *NoFrameTempEntry(const void *, int, bool) {
	// Takes the place of the frame-temporary allocator and refuses every request, so a deform can
	// be run as though no cache space were left.
	return nullptr;
}

// EDGE_UNCHANGED means the draw surface still points at the source. EDGE_NEW and EDGE_EMPTY mean
// it was replaced, the latter with a surface of no indexes. EDGE_ERROR means a kaException was
// thrown and the source pointer was left in place.
enum edgeResult_t { EDGE_UNCHANGED, EDGE_NEW, EDGE_EMPTY, EDGE_ERROR };

struct EdgeCase {
	// Also becomes part of the material's name, so a row whose message quotes the material has to
	// repeat this text exactly.
	const char *name;
	// A plain int, because some rows pass numbers such as 9 and 255 that have no DFRM_ name in
	// this table.
	int kind;
	std::function<void(SourceSurface &)> build;
	edgeResult_t result;
	const char *message; // the one warning, print or error the deform emits; "" none
	std::function<void(DeformTest &)> setup = {};
	// Called for rows that expect a replaced surface, after the common checks. Rows that expect
	// the source back skip it.
	std::function<void(const SourceSurface &, const srfTriangles_s *)> check = {};
	// How many times the same source and material go through the deform before the messages are
	// compared, so a value above one can show that a warning is not repeated.
	int frames = 1;
};

void FlareQuad(SourceSurface &s) {
	s.Quad(kaVec3(100.0f, -1.0f, -1.0f), kaVec3(0.0f, 2.0f, 0.0f), kaVec3(0.0f, 0.0f, 2.0f));
}

void SpriteQuad(SourceSurface &s) {
	// Two units wide in y and four tall in z around (100, 0, 0), so it is not square and a deform
	// that mixes up the two sides would show it.
	s.Quad(kaVec3(100.0f, -1.0f, -2.0f), kaVec3(0.0f, 2.0f, 0.0f), kaVec3(0.0f, 0.0f, 4.0f));
}

// An island of count triangles fanned around its first vertex at centre.
void Fan(SourceSurface &s, const kaVec3 &centre, int count) {
	const int first = static_cast<int>(s.verts.size());
	s.Add(centre.x, centre.y, centre.z);
	// A fan of count triangles needs count + 1 rim vertices, hence the inclusive bound. The rim
	// steps by half a radian and rises by 0.1, so even 11 triangles reach just 5.5 radians and do
	// not close the circle, and no two vertices coincide.
	for (int i = 0; i <= count; i++) {
		const float a = 0.5f * static_cast<float>(i);
		s.Add(centre.x + std::cos(a), centre.y + std::sin(a), centre.z + 0.1f * static_cast<float>(i));
	}
	for (int i = 0; i < count; i++) {
		s.Tri(first, first + 1 + i, first + 2 + i);
	}
}

// Builds the islands an eyeball is made of: the eye itself, a single triangle 3 units away and,
// with focus set, another 50 units away. Without focus there are two islands, which the deform
// refuses.
void Eye(SourceSurface &s, int eyeTris, bool focus) {
	Fan(s, kaVec3(0.0f, 0.0f, 0.0f), eyeTris);
	Fan(s, kaVec3(3.0f, 0.0f, 0.0f), 1);
	if (focus) {
		Fan(s, kaVec3(50.0f, 0.0f, 0.0f), 1);
	}
}

bool AllZero(const kaDrawVert &v) {
	static const kaDrawVert zero = {};
	// Compares raw bytes rather than values, so it recognises a vertex whose memory was cleared
	// and not written since. A negative zero in any float would count as written.
	return std::memcmp(&v, &zero, sizeof(v)) == 0;
}

TEST_F(DeformTest, EdgeCasesAndRefusalsFollowTheTable) {
	const EdgeCase cases[] = {
	    {"coincident sprite corners collapse onto their midpoint", DFRM_SPRITE,
	     [](SourceSurface &s) {
		     // All four corners share one position, so the midpoint is that position and the
		     // radius is zero. The expected result is a point rather than NaN from normalising a
		     // zero vector.
		     for (int i = 0; i < 4; i++) {
			     s.Add(5.0f, 6.0f, 7.0f);
		     }
		     s.Tri(0, 1, 2);
		     s.Tri(0, 2, 3);
	     },
	     EDGE_NEW, "", nullptr,
	     [](const SourceSurface &, const srfTriangles_s *t) {
		     for (int i = 0; i < 4; i++) {
			     EXPECT_EQ(CachedVerts(t)[i].xyz, kaVec3(5.0f, 6.0f, 7.0f)) << i;
		     }
	     }},
	    {"a rectangular sprite with coincident first and third corners is square", DFRM_RECTSPRITE,
	     [](SourceSurface &s) {
		     // The first and third corners are the same point, so the diagonal between them has no
		     // length. The midpoint still averages all four corners: y is (0 + 2 + 0 + 0) / 4 =
		     // 0.5 and z is (0 + 0 + 0 + 4) / 4 = 1.
		     s.Add(100.0f, 0.0f, 0.0f);
		     s.Add(100.0f, 2.0f, 0.0f);
		     s.Add(100.0f, 0.0f, 0.0f);
		     s.Add(100.0f, 0.0f, 4.0f);
		     s.Tri(0, 1, 2);
		     s.Tri(0, 2, 3);
	     },
	     EDGE_NEW, "", nullptr,
	     [](const SourceSurface &, const srfTriangles_s *t) {
		     // mid (100, 0.5, 1); square radius |p0 - mid| * sqrt(1/2) on both axes.
		     const float r = std::sqrt(0.25f + 1.0f) * 0.70710677f;
		     // r is about 0.7906, so vertex 0 is expected at y = 1.2906 and z = 1.7906. The same
		     // offset on both axes is what makes the sprite square.
		     EXPECT_NEAR(CachedVerts(t)[0].xyz.y - 0.5f, r, 1e-5f);
		     EXPECT_NEAR(CachedVerts(t)[0].xyz.z - 1.0f, r, 1e-5f);
	     }},
	    {"a tube deforms each quad from its own six indexes", DFRM_TUBE,
	     [](SourceSurface &s) {
		     // A long thin quad along x, then one whose two shortest edges share vertex 5: vertex 7 is
		     // never written.
		     s.Quad(kaVec3(90.0f, -10.0f, 0.0f), kaVec3(0.0f, 20.0f, 0.0f), kaVec3(0.0f, 0.0f, 1.0f));
		     // Edges 4-5 and 5-6 are both 1 long, while the two that meet at vertex 7 are far
		     // longer. Writing the ends of the two shortest edges therefore covers vertices 4, 5
		     // and 6 and leaves 7 out.
		     s.Add(100.0f, 0.0f, 0.0f);
		     s.Add(100.0f, 1.0f, 0.0f);
		     s.Add(100.0f, 2.0f, 0.0f);
		     s.Add(100.0f, 50.0f, 50.0f);
		     s.Tri(4, 5, 6);
		     s.Tri(4, 6, 7);
	     },
	     EDGE_NEW, "", nullptr,
	     [](const SourceSurface &src, const srfTriangles_s *t) {
		     EXPECT_EQ(std::memcmp(t->indexes, src.indexes.data(), sizeof(glIndex_t) * 12), 0);
		     const kaDrawVert *v = CachedVerts(t);
		     // The strip keeps its width (the short edges, 1 long) and turns to face the viewer.
		     EXPECT_NEAR((v[0].xyz - v[3].xyz).Length(), 1.0f, 1e-4f);
		     EXPECT_NEAR((v[1].xyz - v[2].xyz).Length(), 1.0f, 1e-4f);
		     ExpectNear((v[0].xyz + v[3].xyz) * 0.5f, kaVec3(90.0f, -10.0f, 0.5f), "short edge's midpoint");
		     // The skipped vertex has to read as zero rather than as whatever the frame memory
		     // held before, so the output must be cleared before the corners are written.
		     EXPECT_TRUE(AllZero(v[7]));
		     EXPECT_FALSE(AllZero(v[4]));
	     }},
	    {"a tube with an odd vertex count aborts the frame", DFRM_TUBE,
	     [](SourceSurface &s) {
		     // Five vertices cannot be split into quads of four. For a tube this throws; the
		     // sprite row with the same geometry further down expects a warning and the unchanged
		     // surface.
		     SpriteQuad(s);
		     s.Add(0.0f, 0.0f, 0.0f);
	     },
	     EDGE_ERROR, "R_AutospriteDeform: shader had odd vertex count"},
	    {"a tube with an odd index count aborts the frame", DFRM_TUBE,
	     [](SourceSurface &s) {
		     SpriteQuad(s);
		     s.indexes.resize(3);
	     },
	     EDGE_ERROR, "R_AutospriteDeform: autosprite had odd index count"},
	    {"a tube index outside the vertices is refused", DFRM_TUBE,
	     [](SourceSurface &s) {
		     SpriteQuad(s);
		     // With four vertices the valid indexes are 0 to 3, so 4 is the first value out of
		     // range. The counts are still right, so this row reaches the range check and not the
		     // count checks.
		     s.indexes[4] = 4;
	     },
	     EDGE_UNCHANGED, ""},
	    {"a sprite with an odd vertex count warns", DFRM_SPRITE,
	     [](SourceSurface &s) {
		     SpriteQuad(s);
		     s.Add(0.0f, 0.0f, 0.0f);
	     },
	     EDGE_UNCHANGED, "R_AutospriteDeform: shader had odd vertex count"},
	    {"a sprite with an odd index count warns", DFRM_SPRITE,
	     [](SourceSurface &s) {
		     SpriteQuad(s);
		     s.indexes.resize(3);
	     },
	     EDGE_UNCHANGED, "R_AutospriteDeform: autosprite had odd index count"},
	    {"a flare seen edge-on is an empty surface", DFRM_FLARE, FlareQuad, EDGE_EMPTY, "",
	     [](DeformTest &t) { t.view->request.origin = kaVec3(100.0f, 30.0f, 0.0f); }},
	    {"a flare at a cosine of 0.2 is full bright", DFRM_FLARE, FlareQuad, EDGE_NEW, "",
	     [](DeformTest &t) { t.view->request.origin = kaVec3(100.0f - 0.2f, std::sqrt(1.0f - 0.04f), 0.0f); },
	     [](const SourceSurface &, const srfTriangles_s *t) { EXPECT_EQ(CachedVerts(t)[9].color[1], 255); }},
	    {"a flare at a cosine of 0.05 is dimmed", DFRM_FLARE, FlareQuad, EDGE_NEW, "",
	     [](DeformTest &t) { t.view->request.origin = kaVec3(100.0f - 0.05f * 40.0f, std::sqrt(1.0f - 0.0025f) * 40.0f, 0.0f); },
	     [](const SourceSurface &, const srfTriangles_s *t) {
		     // The viewer is 40 units from the quad's centre and 2 of those lie along its normal,
		     // a cosine of 0.05. The expected 102 is 0.4 of 255, eight times that cosine, with 1
		     // allowed for rounding. Alpha is not dimmed.
		     const kaDrawVert &v = CachedVerts(t)[3];
		     EXPECT_NEAR(v.color[0], 102, 1);
		     EXPECT_EQ(v.color[3], 255);
	     }},
	    {"a warped flare whose centre lies past the viewer is dark rather than a wrapped byte", DFRM_FLARE,
	     [](SourceSurface &s) {
		     FlareQuad(s);
		     // Moves the average x of the corners to (100 + 100 + 100 - 400) / 4 = -25, behind a
		     // viewer at the origin, while the first triangle still faces that viewer. The plane
		     // test passes but the brightness comes out negative, and it has to be clamped to 0
		     // before it is stored in a byte.
		     s.verts[3].xyz = kaVec3(-400.0f, 0.0f, 0.0f);
	     },
	     EDGE_NEW, "", [](DeformTest &t) { t.view->request.origin = kaVec3(0.0f, 0.0f, 0.0f); },
	     [](const SourceSurface &, const srfTriangles_s *t) {
		     EXPECT_EQ(CachedVerts(t)[0].color[0], 0);
		     EXPECT_EQ(CachedVerts(t)[0].color[3], 255);
	     }},
	    {"a flare that is not one quad warns once however many frames", DFRM_FLARE,
	     [](SourceSurface &s) {
		     FlareQuad(s);
		     // Nine indexes instead of six make the surface something other than one quad. The row
		     // runs three frames and expects a single warning in total.
		     s.Tri(0, 1, 3);
	     },
	     EDGE_UNCHANGED, "R_FlareDeform: not a single quad (deforms/a flare that is not one quad warns once however many frames)",
	     nullptr, nullptr, 3},
	    {"a flare index outside the vertices is refused", DFRM_FLARE,
	     [](SourceSurface &s) {
		     FlareQuad(s);
		     s.indexes[5] = 7;
	     },
	     EDGE_UNCHANGED, ""},
	    {"skipDeforms leaves the geometry", DFRM_SPRITE, SpriteQuad, EDGE_UNCHANGED, "",
	     [](DeformTest &) { r_skipDeforms.SetBool(true); }},
	    {"move by 10 shifts x only", DFRM_MOVE, SpriteQuad, EDGE_NEW, "", [](DeformTest &t) { t.registers[0] = 10.0f; },
	     [](const SourceSurface &src, const srfTriangles_s *t) {
		     // A move changes positions alone, so the new surface points at the source's index
		     // array instead of copying it.
		     EXPECT_EQ(t->indexes, src.indexes.data()); // shared
		     for (int i = 0; i < 4; i++) {
			     EXPECT_EQ(CachedVerts(t)[i].xyz, src.verts[i].xyz + kaVec3(10.0f, 0.0f, 0.0f)) << i;
		     }
	     }},
	    {"an eyeball of two islands keeps its geometry", DFRM_EYEBALL, [](SourceSurface &s) { Eye(s, 4, false); },
	     EDGE_UNCHANGED, "R_EyeballDeform: 2 triangle islands"},
	    {"an eyeball of 61 triangles keeps its geometry", DFRM_EYEBALL,
	     [](SourceSurface &s) {
		     Eye(s, 4, true);
		     // The eye has 4 triangles and its two companions 1 each, so 55 more make 61, one
		     // above the largest count the deform takes.
		     for (int i = 0; i < 55; i++) {
			     Fan(s, kaVec3(10.0f * i, 20.0f, 0.0f), 1);
		     }
	     },
	     EDGE_UNCHANGED, "R_EyeballDeform: too many triangles in surface"},
	    {"an eyeball island of 11 triangles aborts the frame", DFRM_EYEBALL, [](SourceSurface &s) { Eye(s, 11, true); },
	     EDGE_ERROR, "MAX_EYEBALL_TRIS"},
	    {"an eyeball of seven islands reports six", DFRM_EYEBALL,
	     [](SourceSurface &s) {
		     // Seven single triangles 10 units apart share no positions, so they are separate
		     // islands. The message says six because counting stops there.
		     for (int i = 0; i < 7; i++) {
			     Fan(s, kaVec3(10.0f * i, 0.0f, 0.0f), 1);
		     }
	     },
	     EDGE_UNCHANGED, "R_EyeballDeform: 6 triangle islands"},
	    {"an eyeball index count that is not whole triangles is refused", DFRM_EYEBALL,
	     [](SourceSurface &s) {
		     Eye(s, 4, true);
		     // The six triangles use 18 indexes, so one more makes 19. The added index is itself
		     // in range, so the refusal can only come from the count.
		     s.indexes.push_back(0);
	     },
	     EDGE_UNCHANGED, ""},
	    {"an eyeball emits only its eye island", DFRM_EYEBALL, [](SourceSurface &s) { Eye(s, 4, true); }, EDGE_NEW, "", nullptr,
	     [](const SourceSurface &src, const srfTriangles_s *t) {
		     // Twelve indexes are the eye's four triangles. The single triangles of the other two
		     // islands only steer the projection and are not drawn.
		     ASSERT_EQ(t->numIndexes, 12);
		     EXPECT_EQ(std::memcmp(t->indexes, src.indexes.data(), sizeof(glIndex_t) * 12), 0);
		     // Looking from the iris triangle towards the focus, the eye's centre projects near (0.5, 0.5).
		     const kaDrawVert &centre = CachedVerts(t)[0];
		     EXPECT_EQ(centre.xyz, src.verts[0].xyz);
	     }},
	    {"turbulence without a table leaves the surface", DFRM_TURBULENT, SpriteQuad, EDGE_UNCHANGED, ""},
	    {"no frame-temporary entry leaves the surface", DFRM_SPRITE, SpriteQuad, EDGE_UNCHANGED, "",
	     [](DeformTest &) { R_SetDeformFrameTempAllocForTest(NoFrameTempEntry); }},
	    {"deform 8 changes nothing", 8, SpriteQuad, EDGE_UNCHANGED, ""},
	    {"deform 9 changes nothing", 9, SpriteQuad, EDGE_UNCHANGED, ""},
	    {"deform 11 changes nothing", 11, SpriteQuad, EDGE_UNCHANGED, ""},
	    {"deform 255 changes nothing", 255, SpriteQuad, EDGE_UNCHANGED, ""},
	};
	// Materials live through the whole table: the flare's warned list holds their addresses.
	std::vector<std::unique_ptr<DeformMaterial>> materials;
	for (const EdgeCase &c : cases) {
		SCOPED_TRACE(c.name);
		// Puts r_skipDeforms back when the row ends, so the row that switches it on does not turn
		// deforms off for the rows after it. It has to be created before the row's setup runs.
		ScopedCVar skip(r_skipDeforms, "0");
		// The view and registers belong to the fixture and keep their values between rows, so each
		// row starts from the same state and its setup changes just what it needs.
		view->request.origin = kaVec3(0.0f, 0.0f, 0.0f);
		registers[0] = registers[1] = registers[2] = 0.0f;
		if (c.setup) {
			c.setup(*this);
		}
		materials.push_back(std::make_unique<DeformMaterial>(std::string("deforms/") + c.name, c.kind));
		// Cleared after the material is built, so anything printed while building it is not taken
		// for a message from the deform.
		Common().Clear();
		SourceSurface source;
		c.build(source);
		const srfTriangles_s *result = nullptr;
		bool raised = false;
		for (int frame = 0; frame < c.frames; frame++) {
			// Made afresh each frame, because the deform replaces the triangles pointer in the
			// surface it is given and a second pass should start from the source again.
			drawSurf_s surf = Surf(source, *materials.back());
			try {
				R_DeformDrawSurf(&surf);
			} catch (const kaException &) {
				raised = true;
			}
			// Read after the handler rather than inside the try block, so the error rows can also
			// check that a deform that threw left the source pointer alone.
			result = surf.triangles;
		}
		R_SetDeformFrameTempAllocForTest(nullptr);
		// Warnings, prints and errors are joined into one list, so a row that expects one message
		// also fails if a second one arrives through another channel.
		std::vector<std::string> messages = Common().warnings;
		messages.insert(messages.end(), Common().prints.begin(), Common().prints.end());
		messages.insert(messages.end(), Common().errors.begin(), Common().errors.end());
		for (std::string &m : messages) {
			while (!m.empty() && m.back() == '\n') {
				m.pop_back();
			}
		}
		if (c.message[0] != '\0') {
			EXPECT_EQ(messages, std::vector<std::string>{c.message});
		} else {
			// The streamed text is evaluated just when the check fails, so messages[0] is not read
			// from an empty list.
			EXPECT_TRUE(messages.empty()) << messages[0];
		}
		EXPECT_EQ(raised, c.result == EDGE_ERROR);
		if (c.result == EDGE_UNCHANGED || c.result == EDGE_ERROR) {
			EXPECT_EQ(result, &source.tri);
			continue;
		}
		// An ASSERT returns from the whole test, so the rows after a failing one do not run. That
		// is needed here because check would go on to read a surface that was not made.
		ASSERT_NE(result, &source.tri);
		EXPECT_EQ(result->numIndexes == 0, c.result == EDGE_EMPTY);
		if (c.check) {
			c.check(source, result);
		}
	}
}

// ---- Finishing ----

TEST_F(DeformTest, FinishedSurfacesAreLitFrameCopiesAndTheSourceIsUntouched) {
	struct FinishCase {
		int kind;
		std::function<void(SourceSurface &)> build;
		bool packed;
	};
	const FinishCase cases[] = {
	    {DFRM_SPRITE, SpriteQuad, false}, {DFRM_SPRITE, SpriteQuad, true},
	    {DFRM_TUBE, SpriteQuad, false},   {DFRM_FLARE, FlareQuad, false},
	    {DFRM_EXPAND, SpriteQuad, false}, {DFRM_EXPAND, SpriteQuad, true},
	    {DFRM_MOVE, SpriteQuad, false},   {DFRM_TURBULENT, SpriteQuad, false},
	    {DFRM_EYEBALL, [](SourceSurface &s) { Eye(s, 4, true); }, false},
	};
	kaDeclTable table;
	kaDeclLocal tableRecord;
	tableRecord.name = "deforms/wave";
	table.base = &tableRecord;
	// Four samples that differ from one another, so a turbulent deform has something to read that
	// varies across the surface.
	const char *wave = "{ { 0, 1, 0.5, -1 } }";
	ASSERT_TRUE(table.Parse(wave, static_cast<int>(std::strlen(wave))));
	// Nonzero values, so the deforms driven by registers do change the surface instead of
	// reproducing it.
	registers[0] = 0.5f;
	registers[1] = 0.25f;
	registers[2] = 1.0f;
	for (const FinishCase &c : cases) {
		// Every deform runs with index buffers off and on, because the setting decides whether the
		// finished surface gets an index cache entry.
		for (const char *indexBuffers : {"0", "1"}) {
			SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.packed ? " packed" : "") << " r_useIndexBuffers " << indexBuffers);
			ScopedCVar buffers(r_useIndexBuffers, indexBuffers);
			DeformMaterial material("deforms/lit", c.kind, true);
			material.material.deformTable = &table;
			SourceSurface source;
			c.build(source);
			for (kaDrawVert &v : source.verts) {
				// The builders leave all texture coordinates at (0, 0), from which no tangent
				// direction can be derived. These vary over the surface: the sprite corner (100,
				// -1, -2) gets s = -0.1 and t = -0.4 + 1.0 = 0.6.
				v.st = kaVec2(v.xyz.y * 0.1f, v.xyz.z * 0.2f + v.xyz.x * 0.01f);
			}
			PackedSurface packed;
			drawSurf_s surf = Surf(source, material);
			if (c.packed) {
				// One lead vertex makes the draw indexes differ from the surface's own by one, so
				// a deform that reads them without removing the offset gives a wrong surface.
				packed.Build(source.verts, source.indexes, 1);
				surf.triangles = &packed.tri;
			}
			// This and the copies below are taken by value before the deform runs, so a write to
			// the source, the header or the packed buffer shows up as a difference afterwards.
			const srfTriangles_s header = *surf.triangles;
			const std::vector<kaDrawVert> verts = source.verts;
			const std::vector<glIndex_t> indexes = source.indexes;
			const moMD5RVertexBufferDesc buffer = packed.model.vertexBuffers.Num() > 0 ? packed.model.vertexBuffers[0] : moMD5RVertexBufferDesc();
			const srfTriangles_s *before = surf.triangles;

			R_DeformDrawSurf(&surf);
			ASSERT_NE(surf.triangles, before);
			const srfTriangles_s *made = surf.triangles;

			// The source and its model are as they were.
			EXPECT_EQ(std::memcmp(&header, before, sizeof(header)), 0);
			EXPECT_EQ(std::memcmp(verts.data(), source.verts.data(), sizeof(kaDrawVert) * verts.size()), 0);
			EXPECT_EQ(indexes, source.indexes);
			if (c.packed) {
				const moMD5RVertexBufferDesc &now = packed.model.vertexBuffers[0];
				EXPECT_EQ(std::memcmp(buffer.positions.Ptr(), now.positions.Ptr(), sizeof(kaVec4) * now.positions.Num()), 0);
				EXPECT_EQ(std::memcmp(buffer.normals.Ptr(), now.normals.Ptr(), sizeof(kaVec3) * now.normals.Num()), 0);
			}

			// Vertices in a frame-temporary entry, indexes only with index buffers; no bounds and
			// no vertex pointer of its own.
			ASSERT_NE(made->vertexCacheEntry, nullptr);
			EXPECT_EQ(made->vertexCacheEntry->state, VCS_TEMPORARY);
			// A vertex takes 64 bytes and an index 4, so a single sprite needs entries of 256 and
			// 24 bytes.
			EXPECT_EQ(made->vertexCacheEntry->size, made->numVerts * 64);
			if (indexBuffers[0] == '0') {
				EXPECT_EQ(made->indexCacheEntry, nullptr);
			} else {
				ASSERT_NE(made->indexCacheEntry, nullptr);
				EXPECT_EQ(made->indexCacheEntry->state, VCS_TEMPORARY);
				EXPECT_EQ(made->indexCacheEntry->size, made->numIndexes * 4);
				const vertCache_s *indexes = made->indexCacheEntry;
				EXPECT_EQ(std::memcmp(indexes->clientMemory + indexes->offset, made->indexes, made->numIndexes * 4), 0);
			}
			EXPECT_EQ(made->verts, nullptr);
			const kaBounds zero = {};
			EXPECT_EQ(std::memcmp(&made->bounds, &zero, sizeof(zero)), 0);

			// The lit material's normals and tangents are those derived from the new positions.
			std::vector<kaDrawVert> derived(CachedVerts(made), CachedVerts(made) + made->numVerts);
			// Cleared so the values compared below come from R_DeriveTangents alone. With the
			// deform's own normals left in place, a vertex it failed to fill would be compared
			// with itself.
			for (kaDrawVert &v : derived) {
				v.normal.Zero();
				v.tangents[0].Zero();
				v.tangents[1].Zero();
			}
			srfTriangles_s reference = {};
			reference.numVerts = made->numVerts;
			reference.verts = derived.data();
			reference.numIndexes = made->numIndexes;
			reference.indexes = made->indexes;
			R_DeriveTangents(&reference, false);
			// Goes through the indexes rather than the vertices, because a vertex no triangle uses
			// has no normal derived for it and nothing to compare.
			for (int i = 0; i < made->numIndexes; i++) {
				const int v = made->indexes[i];
				ExpectNear(CachedVerts(made)[v].normal, derived[v].normal, "normal");
				ExpectNear(CachedVerts(made)[v].tangents[0], derived[v].tangents[0], "first tangent");
				ExpectNear(CachedVerts(made)[v].tangents[1], derived[v].tangents[1], "second tangent");
			}
		}
	}
}

// ---- Against the reference ----

// One surface through one deform, as the reference reads it: the surface the deform sees (a packed
// surface's triangles as they are copied out), the view, the registers and the table.
struct OracleCase {
	int kind = 0;
	bool mirror = false;
	// Each group of four floats is one model axis, and elements 12 to 14 are the translation. The
	// default is the identity.
	float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	kaVec3 origin = kaVec3(0.0f, 0.0f, 0.0f);
	kaMat3 axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	float registers[3] = {0.0f, 0.0f, 0.0f};
	float flareSize = 1.0f;
	bool hasTable = false;
	bool clamp = false;
	bool snap = false;
	std::vector<float> table;
	std::vector<kaDrawVert> verts;
	std::vector<glIndex_t> indexes;
	std::vector<kaVec3> sil;
	bool packed = false;
	// Not written to the reference's file, and neither is packed. Where it matters, Run puts the
	// derived normals into the case's vertices instead, so the reference does not need to know.
	bool tangentsDerived = true;
};

// What a deform did: 0 unchanged, 1 a new surface, 2 an empty one, 3 a recoverable error.
struct DeformOutcome {
	int status = 0;
	std::string message;
	std::vector<glIndex_t> indexes;
	std::vector<kaDrawVert> verts;
	// One mask per vertex for what the reference vouches for: 1 the position, 2 the texture
	// coordinates, 4 the colour. CompareOutcome skips the parts whose bit is clear.
	std::vector<uint8_t> defined; // reference only
};

class ByteWriter {
public:
	// Appends the value's bytes in the machine's own order with no padding between values. The
	// type therefore decides the size in the file, which is why integers are written as int32_t
	// explicitly.
	template <typename T> void Put(const T &value) { out.append(reinterpret_cast<const char *>(&value), sizeof(T)); }
	std::string out;
};

// The layout has no tags, so the reader has to follow the same order and a new field must be added
// on both sides. Without table values a case has 156 bytes before its vertices, and each vertex
// takes 36: eight floats and four colour bytes.
void WriteCase(ByteWriter &w, const OracleCase &c) {
	w.Put<int32_t>(c.kind);
	w.Put<int32_t>(c.mirror ? 1 : 0);
	for (float f : c.model) {
		w.Put(f);
	}
	for (int i = 0; i < 3; i++) {
		w.Put(c.origin[i]);
	}
	for (int r = 0; r < 3; r++) {
		for (int i = 0; i < 3; i++) {
			w.Put(c.axis[r][i]);
		}
	}
	for (float f : c.registers) {
		w.Put(f);
	}
	w.Put(c.flareSize);
	// Three flags in one number: 1 for a table, 2 for clamp, 4 for snap. A snapping table without
	// clamp is 5.
	w.Put<int32_t>((c.hasTable ? 1 : 0) | (c.clamp ? 2 : 0) | (c.snap ? 4 : 0));
	w.Put<int32_t>(static_cast<int32_t>(c.table.size()));
	for (float f : c.table) {
		w.Put(f);
	}
	w.Put<int32_t>(static_cast<int32_t>(c.verts.size()));
	w.Put<int32_t>(static_cast<int32_t>(c.indexes.size()));
	// Only a flag is written, not a count, so sil has to be empty or exactly as long as verts.
	w.Put<int32_t>(c.sil.empty() ? 0 : 1);
	for (const kaDrawVert &v : c.verts) {
		w.Put(v.xyz.x);
		w.Put(v.xyz.y);
		w.Put(v.xyz.z);
		w.Put(v.st.x);
		w.Put(v.st.y);
		w.Put(v.normal.x);
		w.Put(v.normal.y);
		w.Put(v.normal.z);
		for (unsigned char b : v.color) {
			w.Put(b);
		}
	}
	for (const kaVec3 &p : c.sil) {
		w.Put(p.x);
		w.Put(p.y);
		w.Put(p.z);
	}
	for (glIndex_t i : c.indexes) {
		w.Put<int32_t>(i);
	}
}

class ByteReader {
public:
	// Keeps a reference, so the string must outlive the reader; do not pass a temporary.
	explicit ByteReader(const std::string &bytes) : data(bytes) {}
	template <typename T> bool Get(T &value) {
		// A read that would run past the end leaves both the value and the position as they were,
		// so a caller can report a short file without having used part of a number.
		if (pos + sizeof(T) > data.size()) {
			return false;
		}
		std::memcpy(&value, data.data() + pos, sizeof(T));
		pos += sizeof(T);
		return true;
	}
	bool Done() const { return pos == data.size(); }

private:
	const std::string &data;
	size_t pos = 0;
};

// Reads one result: the status, the message with its length, both counts, the indexes, then 25
// bytes per vertex (the mask, five floats and four colour bytes). Returns false on a short file or
// a negative count, which is checked before it is used as a size. out may be partly filled then.
bool ReadResult(ByteReader &r, DeformOutcome &out) {
	int32_t status = 0, length = 0, numVerts = 0, numIndexes = 0;
	if (!r.Get(status) || !r.Get(length) || length < 0) {
		return false;
	}
	out.status = status;
	out.message.resize(static_cast<size_t>(length));
	for (char &ch : out.message) {
		if (!r.Get(ch)) {
			return false;
		}
	}
	if (!r.Get(numVerts) || !r.Get(numIndexes) || numVerts < 0 || numIndexes < 0) {
		return false;
	}
	out.indexes.resize(static_cast<size_t>(numIndexes));
	for (glIndex_t &i : out.indexes) {
		if (!r.Get(i)) {
			return false;
		}
	}
	out.verts.resize(static_cast<size_t>(numVerts));
	out.defined.resize(static_cast<size_t>(numVerts));
	for (int i = 0; i < numVerts; i++) {
		kaDrawVert &v = out.verts[i];
		v.Clear();
		if (!r.Get(out.defined[i]) || !r.Get(v.xyz.x) || !r.Get(v.xyz.y) || !r.Get(v.xyz.z) || !r.Get(v.st.x) ||
		    !r.Get(v.st.y)) {
			return false;
		}
		for (unsigned char &b : v.color) {
			if (!r.Get(b)) {
				return false;
			}
		}
	}
	return true;
}

// Random surfaces of each kind, mostly ones the deform accepts.
class CaseMaker {
public:
	// The seed fixes the whole sequence. Every helper draws from the same generator, so adding,
	// removing or reordering a draw changes all the cases after it.
	explicit CaseMaker(uint32_t seed) : rng(seed) {}

	float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
	int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
	bool Chance(float p) { return Uniform(0.0f, 1.0f) < p; }
	kaVec3 Vec(float r) { return kaVec3(Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)); }
	kaVec3 UnitVec() {
		for (;;) {
			kaVec3 v = Vec(1.0f);
			const float l = v.Length();
			// Points outside the unit ball are thrown away so directions do not favour the corners
			// of the cube. Very short ones are thrown away as well, since scaling them up would
			// magnify rounding error.
			if (l > 0.1f && l <= 1.0f) {
				return v * (1.0f / l);
			}
		}
	}
	// A rotation of rows a, b, a x b.
	kaMat3 Rotation() {
		const kaVec3 a = UnitVec();
		kaVec3 b = UnitVec().Cross(a);
		// Normalize returns the length from before scaling. A small one means the second direction
		// was nearly parallel to a, so their cross product is unreliable and another is drawn.
		while (b.Normalize() < 0.1f) {
			b = UnitVec().Cross(a);
		}
		return kaMat3(a, b, a.Cross(b));
	}
	kaDrawVert Vertex(const kaVec3 &p) {
		kaDrawVert v;
		v.Clear();
		v.xyz = p;
		v.st = kaVec2(Uniform(-2.0f, 2.0f), Uniform(-2.0f, 2.0f));
		v.normal = UnitVec();
		for (unsigned char &b : v.color) {
			b = static_cast<unsigned char>(Int(0, 255));
		}
		return v;
	}

	void View(OracleCase &c) {
		const kaMat3 r = Rotation();
		// Half the cases keep the rotation unscaled, and the rest have axes longer or shorter than
		// one, so a deform that assumes unit model axes is caught.
		const float scale = Chance(0.5f) ? 1.0f : Uniform(0.5f, 2.0f);
		for (int i = 0; i < 3; i++) {
			for (int j = 0; j < 3; j++) {
				c.model[i * 4 + j] = r[i][j] * scale;
			}
		}
		const kaVec3 t = Vec(100.0f);
		c.model[12] = t.x;
		c.model[13] = t.y;
		c.model[14] = t.z;
		c.origin = Vec(200.0f);
		c.axis = Rotation();
		c.mirror = Chance(0.5f);
		for (float &f : c.registers) {
			f = Uniform(-4.0f, 4.0f);
		}
		c.flareSize = Chance(0.5f) ? 1.0f : Uniform(0.25f, 3.0f);
	}
	// A planar quad around centre: p0, p0 + s1, p0 + s1 + s2, p0 + s2.
	void Quad(OracleCase &c, const kaVec3 &centre, const kaVec3 &s1, const kaVec3 &s2) {
		const int base = static_cast<int>(c.verts.size());
		const kaVec3 p0 = centre - (s1 + s2) * 0.5f;
		for (const kaVec3 &p : {p0, p0 + s1, p0 + s1 + s2, p0 + s2}) {
			c.verts.push_back(Vertex(p));
		}
		// The same four corners in three index orders. The first splits the quad along corners 0
		// and 2, the other two along 1 and 3, starting from different corners. All keep the same
		// winding.
		static const int layouts[3][6] = {{0, 1, 2, 0, 2, 3}, {1, 2, 3, 1, 3, 0}, {3, 0, 1, 3, 1, 2}};
		const int *layout = layouts[Int(0, 2)];
		for (int k = 0; k < 6; k++) {
			c.indexes.push_back(base + layout[k]);
		}
	}
	void RandomMesh(OracleCase &c) {
		const int n = Int(3, 24);
		for (int i = 0; i < n; i++) {
			c.verts.push_back(Vertex(Vec(30.0f)));
		}
		const int tris = Int(1, 20);
		for (int t = 0; t < tris * 3; t++) {
			// Corners are drawn independently, so a triangle may repeat a vertex and some vertices
			// may go unused. All indexes are in range.
			c.indexes.push_back(Int(0, n - 1));
		}
	}
	// An island of count triangles, each sharing a vertex with the one before, around centre.
	void Island(OracleCase &c, const kaVec3 &centre, float size, int count) {
		// last is the vertex the next triangle shares, which keeps the island connected through
		// its indexes. Two triangles are (0, 1, 2) and then (1, 3, 4) or (2, 3, 4), so count
		// triangles use 2 * count + 1 vertices.
		int last = static_cast<int>(c.verts.size());
		c.verts.push_back(Vertex(centre + Vec(size)));
		for (int t = 0; t < count; t++) {
			const int a = static_cast<int>(c.verts.size());
			c.verts.push_back(Vertex(centre + Vec(size)));
			c.verts.push_back(Vertex(centre + Vec(size)));
			c.indexes.push_back(last);
			c.indexes.push_back(a);
			c.indexes.push_back(a + 1);
			last = Chance(0.5f) ? a : a + 1;
		}
	}
	// Reorders the triangles, so islands interleave in the index array.
	void ShuffleTriangles(OracleCase &c) {
		const int n = static_cast<int>(c.indexes.size() / 3);
		// Swaps whole triangles from the end down, each with one at or before it. The three
		// corners stay together in order, so winding and islands do not change, just the order in
		// which they are met.
		for (int i = n - 1; i > 0; i--) {
			const int j = Int(0, i);
			for (int k = 0; k < 3; k++) {
				std::swap(c.indexes[i * 3 + k], c.indexes[j * 3 + k]);
			}
		}
	}
	void BreakAnIndex(OracleCase &c) {
		if (!c.indexes.empty()) {
			// Replaces one index with a value past the end or a negative one. With four vertices
			// that is 4 to 9 or -5 to -1, which covers both sides of a range check.
			c.indexes[Int(0, static_cast<int>(c.indexes.size()) - 1)] =
			    Chance(0.5f) ? static_cast<int>(c.verts.size()) + Int(0, 5) : -Int(1, 5);
		}
	}

	OracleCase Make(int kind) {
		OracleCase c;
		c.kind = kind;
		// Called first because the flare branch replaces the origin afterwards, using the model
		// matrix chosen here.
		View(c);
		switch (kind) {
		case DFRM_SPRITE:
		case DFRM_RECTSPRITE: {
			const int quads = Int(1, 4);
			for (int q = 0; q < quads; q++) {
				// One quad in ten has a second side of length zero and collapses to a line, so the
				// sprites' degenerate paths are compared too.
				const float a = Uniform(0.1f, 10.0f), b = Chance(0.1f) ? 0.0f : Uniform(0.1f, 10.0f);
				Quad(c, Vec(50.0f), UnitVec() * a, UnitVec() * b);
			}
			if (Chance(0.2f)) {
				for (const kaDrawVert &v : c.verts) {
					// Each silhouette position is moved by up to 2 per axis from its vertex, so
					// the result shows which of the two arrays the deform took its corners from.
					c.sil.push_back(v.xyz + Vec(2.0f));
				}
			}
			if (Chance(0.04f)) {
				c.verts.push_back(Vertex(Vec(5.0f)));
				// The extra vertex has no silhouette position, so the array is dropped to keep its
				// length from disagreeing with the vertex count.
				c.sil.clear();
			} else if (Chance(0.04f)) {
				c.indexes.resize(c.indexes.size() - 3);
			}
			break;
		}
		case DFRM_TUBE: {
			const int quads = Int(1, 3);
			for (int q = 0; q < quads; q++) {
				// One side is at least 5 long and the other at most 3, so the two shortest of the
				// quad's four sides are the opposite pair along the second direction.
				Quad(c, Vec(50.0f), UnitVec() * Uniform(5.0f, 30.0f), UnitVec() * Uniform(0.2f, 3.0f));
			}
			if (Chance(0.03f)) {
				BreakAnIndex(c);
			} else if (Chance(0.03f)) {
				c.indexes.resize(c.indexes.size() - 3); // an error that aborts the frame
			}
			break;
		}
		case DFRM_FLARE: {
			const kaVec3 s1 = UnitVec() * Uniform(1.0f, 10.0f);
			kaVec3 s2 = UnitVec().Cross(s1);
			s2.Normalize();
			Quad(c, Vec(50.0f), s1, s2 * Uniform(1.0f, 10.0f));
			// Seen from in front or behind, from near or far.
			const kaVec3 centre = (c.verts[0].xyz + c.verts[2].xyz) * 0.5f;
			kaVec3 n = s1.Cross(s2);
			n.Normalize();
			// The random part reaches 20 on each axis and the step along the normal may be as
			// small as 2, so the viewer can end up on either side of the plane, or near it,
			// whatever the sign.
			const kaVec3 local = centre + (n * Uniform(2.0f, 60.0f) + Vec(20.0f)) * (Chance(0.5f) ? 1.0f : -1.0f);
			// The world point whose model-space position is local.
			const float s2m = c.model[0] * c.model[0] + c.model[1] * c.model[1] + c.model[2] * c.model[2];
			// Undoes a transform that takes the dot product with each model axis. For a scale of 2
			// the axis is 2 long and s2m is 4, so a local coordinate x adds x / 2 along that axis,
			// and the dot product with the axis gives x back.
			kaVec3 world(c.model[12], c.model[13], c.model[14]);
			for (int i = 0; i < 3; i++) {
				world += kaVec3(c.model[i * 4], c.model[i * 4 + 1], c.model[i * 4 + 2]) * (local[i] / s2m);
			}
			c.origin = world;
			if (Chance(0.03f)) {
				c.verts.push_back(Vertex(Vec(5.0f)));
			} else if (Chance(0.02f)) {
				BreakAnIndex(c);
			}
			break;
		}
		case DFRM_EXPAND:
		case DFRM_MOVE:
		case DFRM_TURBULENT:
			RandomMesh(c);
			c.tangentsDerived = Chance(0.5f);
			if (kind == DFRM_TURBULENT) {
				c.hasTable = !Chance(0.03f);
				c.clamp = Chance(0.5f);
				c.snap = Chance(0.3f);
				const int values = Int(1, 8);
				for (int i = 0; i < values; i++) {
					c.table.push_back(Uniform(-1.0f, 1.0f));
				}
				c.registers[2] = Uniform(-3.0f, 3.0f);
			}
			break;
		case DFRM_EYEBALL: {
			const kaVec3 eye = Vec(40.0f);
			// Eleven triangles is the count at which the deform throws, as in the table test, so a
			// few cases exercise the error path.
			const int eyeTris = Chance(0.02f) ? 11 : Int(2, 9);
			Island(c, eye, 2.0f, eyeTris);
			Island(c, eye + UnitVec() * 3.0f, 0.5f, 1);
			if (!Chance(0.03f)) {
				Island(c, eye + UnitVec() * 50.0f, 0.5f, 1);
			}
			if (Chance(0.01f)) {
				// Twenty islands of three triangles add 60 to the three or more already present,
				// which takes the surface past the limit whether or not the focus island was left
				// out.
				for (int i = 0; i < 20; i++) {
					Island(c, Vec(60.0f), 1.0f, 3);
				}
			}
			ShuffleTriangles(c);
			if (Chance(0.02f)) {
				BreakAnIndex(c);
			}
			break;
		}
		default:
			// For kinds the deform is expected to ignore, a plain valid quad is enough: a change
			// cannot then be put down to odd input.
			Quad(c, Vec(50.0f), UnitVec(), UnitVec());
			break;
		}
		return c;
	}

	std::mt19937 rng;
};

bool IndexesInRange(const OracleCase &c) {
	// A count that is not a multiple of three fails too, so a true result means whole triangles of
	// valid indexes. An empty list passes.
	if (c.indexes.size() % 3 != 0) {
		return false;
	}
	for (glIndex_t i : c.indexes) {
		if (i < 0 || i >= static_cast<int>(c.verts.size())) {
			return false;
		}
	}
	return true;
}

class DeformOracleTest : public DeformTest {
protected:
	// The case through the engine. Packed cases are rebuilt as a packed model whose copy becomes the
	// case's surface, so the reference reads what the deform read.
	DeformOutcome Run(OracleCase &c) {
		// Moves to a new frame for each of the 80,100 cases, so they do not all draw their
		// temporary data from a single one. Run copies what it needs into the outcome before
		// returning, since the surface does not outlast the frame.
		R_ToggleSmpFrame();
		Common().Clear();
		SourceSurface plain;
		PackedSurface packed;
		srfTriangles_s *tri = nullptr;
		if (c.packed) {
			packed.Build(c.verts, c.indexes, 2);
			// Overwrites the case's own arrays. Build has already copied them into the model, so
			// using them as the output is fine.
			EXPECT_TRUE(packed.CopyOut(c.verts, c.indexes));
			tri = &packed.tri;
		} else {
			// The engine gets copies of the arrays, so the case keeps the input as it was for
			// WriteCase to send to the reference.
			plain.verts = c.verts;
			plain.indexes = c.indexes;
			for (const kaVec3 &p : c.sil) {
				plain.sil.push_back({p.x, p.y, p.z, 1.0f});
			}
			tri = plain.Bind();
			tri->tangentsDerived = c.tangentsDerived;
		}
		// Expand pushes along the normals the engine derives when the surface has none yet.
		if (c.kind == DFRM_EXPAND && (c.packed || !c.tangentsDerived) && IndexesInRange(c)) {
			srfTriangles_s derived = {};
			std::vector<kaDrawVert> verts = c.verts;
			derived.numVerts = static_cast<int>(verts.size());
			derived.verts = verts.data();
			derived.numIndexes = static_cast<int>(c.indexes.size());
			derived.indexes = c.indexes.data();
			R_DeriveTangents(&derived, false);
			for (size_t i = 0; i < verts.size(); i++) {
				// Just the normal goes back into the case, for the reference to read. plain took
				// its copy of the vertices earlier, so the engine still sees the old normals and
				// has to derive its own.
				c.verts[i].normal = verts[i].normal;
			}
		}

		// The test has to fill materials for a kind before running a case of it: operator[] would
		// otherwise insert a null pointer, which is dereferenced here.
		DeformMaterial &material = *materials[c.kind];
		kaDeclTable table;
		kaDeclLocal tableRecord;
		tableRecord.name = "deforms/table";
		table.base = &tableRecord;
		material.material.deformTable = nullptr;
		if (c.hasTable) {
			std::string text = "{ ";
			text += c.clamp ? "clamp " : "";
			text += c.snap ? "snap " : "";
			text += "{ ";
			char number[32];
			for (size_t i = 0; i < c.table.size(); i++) {
				// Nine significant digits are enough for a float to survive the trip through text,
				// so the parsed table has the same values as the binary copy the reference reads.
				std::snprintf(number, sizeof(number), "%s%.9g", i > 0 ? ", " : "", c.table[i]);
				text += number;
			}
			text += " } }";
			table.Parse(text.c_str(), static_cast<int>(text.size()));
			// table is local to this call while the material is shared by all cases of the kind,
			// so the pointer is cleared again on both ways out below.
			material.material.deformTable = &table;
		}
		std::memcpy(entity.modelMat, c.model, sizeof(c.model));
		view->request.origin = c.origin;
		view->request.axis = c.axis;
		view->mirrored = c.mirror;
		std::memcpy(registers, c.registers, sizeof(registers));
		r_flareSize.SetFloat(c.flareSize);

		drawSurf_s surf;
		surf.triangles = tri;
		surf.entity = &entity;
		surf.surfMaterial = &material.material;
		surf.registers = registers;
		DeformOutcome out;
		try {
			R_DeformDrawSurf(&surf);
		} catch (const kaException &e) {
			out.status = 3;
			out.message = e.GetError();
			material.material.deformTable = nullptr;
			return out;
		}
		material.material.deformTable = nullptr;
		for (const std::vector<std::string> *texts : {&Common().warnings, &Common().prints}) {
			for (const std::string &text : *texts) {
				out.message += text;
			}
		}
		// Trailing newlines are dropped because the expected messages are compared without them.
		while (!out.message.empty() && out.message.back() == '\n') {
			out.message.pop_back();
		}
		// The pointer is unchanged, so status stays 0, but any warning gathered above is returned
		// with it. A refusal with the wrong message is therefore still a mismatch.
		if (surf.triangles == tri) {
			return out;
		}
		const srfTriangles_s *made = surf.triangles;
		if (made->numIndexes == 0) {
			out.status = 2;
			return out;
		}
		out.status = 1;
		out.indexes.assign(made->indexes, made->indexes + made->numIndexes);
		const kaDrawVert *verts = CachedVerts(made);
		out.verts.assign(verts, verts + made->numVerts);
		return out;
	}

	std::map<int, std::unique_ptr<DeformMaterial>> materials;
};

// Positions relative to the case's scale, texture coordinates absolute; colours and indexes exact.
std::string CompareOutcome(const OracleCase &c, const DeformOutcome &got, const DeformOutcome &want, bool flareWarned) {
	if (got.status != want.status) {
		return "status " + std::to_string(got.status) + " want " + std::to_string(want.status) + " (" + want.message + ")";
	}
	// With flareWarned set, a silent result is accepted where the reference expects a message,
	// because the engine warns once per material and these cases share one. A different message
	// still fails.
	if (got.message != want.message && !(flareWarned && got.message.empty())) {
		return "message '" + got.message + "' want '" + want.message + "'";
	}
	if (got.status != 1) {
		return "";
	}
	if (got.indexes != want.indexes) {
		return "indexes differ";
	}
	if (got.verts.size() != want.verts.size()) {
		return "vertex count " + std::to_string(got.verts.size()) + " want " + std::to_string(want.verts.size());
	}
	// Starts at 1 so tiny surfaces do not shrink the tolerance to nothing. With a largest
	// coordinate of 50 a position may differ by 0.005.
	float scale = 1.0f;
	for (const kaDrawVert &v : c.verts) {
		for (int i = 0; i < 3; i++) {
			scale = std::max(scale, std::fabs(v.xyz[i]));
		}
	}
	for (size_t i = 0; i < got.verts.size(); i++) {
		const kaDrawVert &a = got.verts[i];
		const kaDrawVert &b = want.verts[i];
		const uint8_t defined = want.defined[i];
		const std::string at = " at vertex " + std::to_string(i);
		if ((defined & 1) != 0) {
			for (int k = 0; k < 3; k++) {
				// Written as not less-or-equal so that NaN fails: any comparison with NaN is
				// false, and a plain greater-than would let it pass.
				if (!(std::fabs(a.xyz[k] - b.xyz[k]) <= 1e-4f * std::max(scale, std::fabs(b.xyz[k])))) {
					return "position " + std::to_string(a.xyz[k]) + " want " + std::to_string(b.xyz[k]) + at;
				}
			}
		}
		if ((defined & 2) != 0) {
			for (int k = 0; k < 2; k++) {
				if (!(std::fabs(a.st[k] - b.st[k]) <= 1e-5f * std::max(1.0f, std::fabs(b.st[k])))) {
					return "st " + std::to_string(a.st[k]) + " want " + std::to_string(b.st[k]) + at;
				}
			}
		}
		if ((defined & 4) != 0 && std::memcmp(a.color, b.color, 4) != 0) {
			return "colour differs" + at;
		}
	}
	return "";
}

TEST_F(DeformOracleTest, EveryKindMatchesTheReferenceOnRandomSurfaces) {
	const int kinds[] = {DFRM_SPRITE, DFRM_RECTSPRITE, DFRM_TUBE, DFRM_FLARE, DFRM_EXPAND, DFRM_MOVE, DFRM_EYEBALL, DFRM_TURBULENT};
	const int others[] = {0, 8, 9, 11, 12};
	for (int kind : kinds) {
		materials[kind] = std::make_unique<DeformMaterial>("deforms/case", kind);
	}
	for (int kind : others) {
		materials[kind] = std::make_unique<DeformMaterial>("deforms/case", kind);
	}
	const int perKind = 10000;
	CaseMaker maker(151);
	std::vector<OracleCase> cases;
	std::vector<DeformOutcome> outcomes;
	ByteWriter halves[2];
	const auto add = [&](OracleCase c) {
		// Packed meshes hold whole triangles of valid indexes: the refusals go through plain surfaces.
		c.packed = IndexesInRange(c) && c.sil.empty() && maker.Chance(0.5f);
		DeformOutcome out = Run(c);
		// Uses the number of cases stored so far, before this one is added. The first four kinds,
		// 40,000 cases, go to the first file and the remaining 40,100 to the second.
		WriteCase(halves[cases.size() < 4 * static_cast<size_t>(perKind) ? 0 : 1], c);
		cases.push_back(std::move(c));
		outcomes.push_back(std::move(out));
	};
	for (int kind : kinds) {
		for (int i = 0; i < perKind; i++) {
			add(maker.Make(kind));
		}
	}
	for (int kind : others) {
		for (int i = 0; i < 20; i++) {
			add(maker.Make(kind));
		}
	}

	// Two reference processes, one a half, so the comparison takes half the time on two cores.
	ScopedTempDir dir("deforms");
	const std::string script = ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/deforms.py");
	std::string command;
	for (int half = 0; half < 2; half++) {
		const std::string &bytes = halves[half].out;
		const std::string in = dir.Write("cases" + std::to_string(half) + ".bin", bytes);
		// The first process goes to the background with its id kept in the shell, and the second
		// runs in the foreground. The next piece of the command has to follow directly, because it
		// reads the second one's exit status from $?.
		command += "/usr/bin/python3 " + script + " run " + ShellQuote(in) + " " +
		           ShellQuote(dir.Path() + "/results" + std::to_string(half) + ".bin") + (half == 0 ? " & first=$!; " : "; ");
	}
	// Waits for the background process and takes its status, then tests the saved one, so the
	// command succeeds just when both did.
	command += "second=$?; wait $first && [ $second -eq 0 ]";
	const CommandResult run = RunCommand("( " + command + " ) 2>&1");
	ASSERT_EQ(run.status, 0) << run.out;
	// Joined in the order the cases were split, so the results line up with cases and outcomes by
	// position.
	const std::string bytes = ReadFileBytes(dir.Path() + "/results0.bin") + ReadFileBytes(dir.Path() + "/results1.bin");
	ByteReader reader(bytes);
	std::map<int, int> statusCounts[4];
	std::map<int, int> failures;
	for (size_t i = 0; i < cases.size(); i++) {
		DeformOutcome want;
		ASSERT_TRUE(ReadResult(reader, want)) << "result " << i;
		// The mask keeps the status within the four counters, whatever number the results file
		// holds.
		statusCounts[want.status & 3][cases[i].kind]++;
		// A flare material warns once for the life of the program; the table test checks the rule.
		const std::string diff = CompareOutcome(cases[i], outcomes[i], want, cases[i].kind == DFRM_FLARE);
		// The first two differences of a kind are reported in full and the rest are only counted,
		// so a broken deform does not print thousands of lines. The totals follow after the loop.
		if (!diff.empty() && failures[cases[i].kind]++ < 2) {
			ADD_FAILURE() << "case " << i << " kind " << cases[i].kind << (cases[i].packed ? " packed" : " plain")
			              << (cases[i].mirror ? " mirrored" : "") << ": " << diff;
		}
	}
	// Leftover bytes would mean the two sides disagree on the layout or on the number of cases,
	// even if every result read so far matched.
	EXPECT_TRUE(reader.Done());
	for (const auto &[kind, count] : failures) {
		ADD_FAILURE() << count << " cases of kind " << kind << " differ";
	}
	// Most surfaces are ones the deforms accept.
	for (int kind : kinds) {
		// New and empty surfaces together have to exceed 8,000 of the 10,000. Without this, a
		// generator that mostly made refused input would still pass while testing little.
		EXPECT_GT(statusCounts[1][kind] + statusCounts[2][kind], perKind * 8 / 10) << "kind " << kind;
	}
	// More than 2,500 flares have to come out empty, so the hidden side of the plane test is
	// exercised along with the visible one.
	EXPECT_GT(statusCounts[2][DFRM_FLARE], perKind / 4);
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
