// Turbo shadow volumes of packed surfaces: the per-batch index list of a two-batch mesh against a
// hand reckoning, every inconsistency of the packed data giving no volume, and which builder the
// surface's volume comes from.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/interaction/TurboShadow.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/PointLight.h"

namespace VELMOR_FILE_SCOPE {

namespace {

/*
	Two batches of four vertexes and two triangles each, side by side on z = 0, both triangles of
	batch 0 and the first of batch 1 turned away from a light above. Trace indexes are relative to
	their batch, draw indexes absolute. Shadow pairs of batch 0 start at 2 and of batch 1 at 12 in a
	shadow buffer of 22, so the volume's vertex count (20) is neither buffer's.
	Edges: batch 0 (t0, t1 over 0-2) and (t0, none over 0-1); batch 1 (t0, t1 over 1-2) and
	(t1, none over 3-2).
*/
struct packedShadowMesh_t {
	packedShadowMesh_t() {
		moMD5RVertexFormatDesc format;
		format.hasPosition = true;
		format.positionDimension = 3;
		format.hasNormal = true;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		R_MD5R_InitVertexBufferDesc(vb, format, 8);
		const float corners[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
		for (int i = 0; i < 8; i++) {
			vb.positions[i] = kaVec4(corners[i % 4][0] + (i < 4 ? 0.0f : 20.0f), corners[i % 4][1], 0.0f, 1.0f);
			vb.normals[i] = kaVec3(0.0f, 0.0f, -1.0f);
		}
		moMD5RVertexFormatDesc shadowFormat;
		shadowFormat.hasPosition = true;
		shadowFormat.positionDimension = 4;
		R_MD5R_InitVertexBufferDesc(model.vertexBuffers.Alloc(), shadowFormat, 22);

		const int trace[12] = {0, 1, 2, 0, 2, 3, 0, 1, 2, 1, 3, 2};
		moMD5RIndexBufferDesc &traceIb = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(traceIb, 12);
		moMD5RIndexBufferDesc &drawIb = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(drawIb, 12);
		for (int i = 0; i < 12; i++) {
			traceIb.indices[i] = trace[i];
			drawIb.indices[i] = trace[i] + (i < 6 ? 0 : 4);
		}
		const silEdge_t edges[4] = {{0, 1, 0, 2}, {0, 2, 0, 1}, {0, 1, 1, 2}, {1, 2, 3, 2}};
		for (const silEdge_t &e : edges) {
			model.silhouetteEdges.Append(e);
		}

		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		mesh.silTraceVertexBuffer = mesh.drawVertexBuffer = 0;
		mesh.shadowVertexBuffer = 1;
		mesh.silTraceIndexBuffer = 0;
		mesh.drawIndexBuffer = 1;
		for (int b = 0; b < 2; b++) {
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.hasSilTraceGeometry = batch.hasDrawGeometry = batch.hasShadowGeometry = true;
			batch.silTraceGeometry = batch.drawGeometry = {4 * b, 4, 6 * b, 2};
			batch.shadowGeometry = {b == 0 ? 2 : 12, 8, 0, 0};
			batch.firstSilEdge = 2 * b;
			batch.numSilEdges = 2;
		}
		mesh.numSilTraceVerts = mesh.numDrawVerts = 8;
		mesh.numSilTraceIndices = mesh.numDrawIndices = 12;
		mesh.numSilTraceTris = mesh.numDrawTris = 4;
		mesh.numSilEdges = 4;

		// The surface as a static packed surface has it.
		tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, 8);
		R_AllocStaticTriSurfIndexes(tri, 12);
		tri->numVerts = 8;
		tri->numIndexes = 12;
		EXPECT_TRUE(model.CopyPrimBatchTriangles(mesh, tri->verts, tri->indexes, nullptr));
		R_AllocStaticTriSurfSilTraceVerts(tri, 8);
		tri->bounds.Clear();
		for (int i = 0; i < 8; i++) {
			const kaVec3 &p = tri->verts[i].xyz;
			tri->silTraceVerts[i] = {p.x, p.y, p.z, 1.0f};
			tri->bounds.AddPoint(p);
		}
		tri->packedMeshRef = &mesh;
	}
	~packedShadowMesh_t() { R_FreeStaticTriSurf(tri); }

	moMD5RMesh &Mesh() { return model.meshes[0]; }
	moMD5RPrimBatch &Batch(int b) { return Mesh().primBatches[b]; }

	moRenderModelMD5R model;
	srfTriangles_s *tri = nullptr;
};

class PackedTurboShadowTest : public LibTest {
public:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		R_AxisToModelMatrix(mat3_identity, kaVec3(0, 0, 0), entity.modelMatrix);
		PlaceTestPointLight(light, kaVec3(15, 5, 20), 100.0f);
		savedRenderer = tr.backEndRenderer;
		savedPrograms = tr.backEndUsesARB2Programs;
		VertexProgramBackEnd();
	}
	void TearDown() override {
		for (srfTriangles_s *tri : volumes) {
			R_FreeStaticTriSurf(tri);
		}
		R_FreeInteractionCullInfo(cullInfo);
		tr.backEndRenderer = savedRenderer;
		tr.backEndUsesARB2Programs = savedPrograms;
		r_useShadowProjectedCull.SetBool(true);
		r_useShadowVertexProgram.SetBool(true);
		R_ShutdownTriSurfData();
	}
	void VertexProgramBackEnd() {
		tr.backEndRenderer = BACKEND_ARB2;
		tr.backEndUsesARB2Programs = true;
	}
	srfTriangles_s *Keep(srfTriangles_s *tri) {
		if (tri != nullptr) {
			volumes.push_back(tri);
		}
		return tri;
	}
	// The packed builder over facing and cull bytes given here rather than computed; facing is
	// updated with the triangles culling marked.
	srfTriangles_s *PackedWith(const srfTriangles_s *tri, unsigned char *facing, unsigned char *cullBits) {
		R_FreeInteractionCullInfo(cullInfo);
		cullInfo.facing = facing;
		cullInfo.cullBits = cullBits;
		srfTriangles_s *volume = R_CreatePackedTurboShadowVolume(&entity, tri, &light, cullInfo);
		cullInfo.facing = nullptr;
		cullInfo.cullBits = nullptr;
		return Keep(volume);
	}

	kaRenderEntityLocal entity;
	kaRenderLightLocal light;
	srfCullInfo_t cullInfo = {};
	std::vector<srfTriangles_s *> volumes;
	int32_t savedRenderer = BACKEND_ARB2;
	bool savedPrograms = false;
	ScopedConsoleSystems console;
};

TEST_F(PackedTurboShadowTest, TheIndexListHoldsEachBatchsQuadsAndCapsAtItsShadowBase) {
	// Facing t0..t3 = 0, 1, 0, 0 (and the "no neighbour" entry). Batch 0's edge (t0, none) must
	// count its missing side as facing, not read batch 1's t0. With culling, batch 1's t1 lies
	// wholly outside light plane 1 by its own vertexes 5-7 and is marked facing.
	struct case_t {
		bool cull;
		std::vector<int> indexes; // pair table first
		int numSilIndexes;
	};
	const case_t cases[] = {
	    {true,
	     {12, 18, 6, 12,                                          // pair table
	      2, 6, 7, 3, 2, 7, 2, 4, 5, 3, 2, 5, 6, 4, 2, 3, 5, 7,   // batch 0: two quads, one cap pair
	      14, 16, 17, 15, 14, 17, 16, 14, 12, 13, 15, 17},        // batch 1: one quad, one cap pair
	     18},
	    {false,
	     {12, 18, 6, 18,
	      2, 6, 7, 3, 2, 7, 2, 4, 5, 3, 2, 5, 6, 4, 2, 3, 5, 7,
	      18, 16, 17, 19, 18, 17, 16, 14, 12, 13, 15, 17, 16, 18, 14, 15, 19, 17},
	     18},
	};
	for (const case_t &c : cases) {
		SCOPED_TRACE(c.cull ? "culled" : "not culled");
		r_useShadowProjectedCull.SetBool(c.cull);
		packedShadowMesh_t packed;
		unsigned char facing[5] = {0, 1, 0, 0, 1};
		unsigned char cullBits[8] = {0, 0, 0, 0, 0, 2, 2, 2};
		const srfTriangles_s *volume = PackedWith(packed.tri, facing, cullBits);
		ASSERT_NE(volume, nullptr);
		const int numBatches = 2;
		ASSERT_EQ(volume->numIndexes, int(c.indexes.size()) - 2 * numBatches);
		const std::vector<int> got(volume->indexes, volume->indexes + c.indexes.size());
		EXPECT_EQ(got, c.indexes);
		EXPECT_EQ(volume->numIndexesWithoutCaps, c.numSilIndexes);
		EXPECT_EQ(volume->numIndexesWithoutFrontCaps, volume->numIndexes);
		EXPECT_EQ(volume->numVerts, 20);
		EXPECT_EQ(volume->packedMeshRef, &packed.Mesh());
		EXPECT_EQ(volume->capPlaneBits, 64u);
		EXPECT_TRUE(volume->bounds.IsCleared());
		EXPECT_EQ(volume->shadowVerts, nullptr);
		EXPECT_EQ(facing[3], c.cull ? 1 : 0);
	}
}

TEST_F(PackedTurboShadowTest, PackedDataThatDisagreesGivesNoVolume) {
	struct damage_t {
		const char *what;
		std::function<void(packedShadowMesh_t &)> apply;
	};
	const damage_t cases[] = {
	    {"no vertex programs", [](packedShadowMesh_t &) { tr.backEndUsesARB2Programs = false; }},
	    {"another back end", [](packedShadowMesh_t &) { tr.backEndRenderer = BACKEND_MODERN; }},
	    {"mesh without its model", [](packedShadowMesh_t &p) { p.Mesh().model = nullptr; }},
	    {"no shadow vertex buffer", [](packedShadowMesh_t &p) { p.Mesh().shadowVertexBuffer = 2; }},
	    {"no trace index buffer", [](packedShadowMesh_t &p) { p.Mesh().silTraceIndexBuffer = -1; }},
	    {"no batches", [](packedShadowMesh_t &p) { p.Mesh().primBatches.Clear(); }},
	    {"shadow buffer counts disagree", [](packedShadowMesh_t &p) { p.model.vertexBuffers[1].positions.SetNum(21); }},
	    {"empty shadow buffer",
	     [](packedShadowMesh_t &p) {
		     p.model.vertexBuffers[1].numVertices = 0;
		     p.model.vertexBuffers[1].positions.Clear();
	     }},
	    {"trace index counts disagree", [](packedShadowMesh_t &p) { p.model.indexBuffers[0].numIndices = 15; }},
	    {"empty trace index buffer",
	     [](packedShadowMesh_t &p) {
		     p.model.indexBuffers[0].numIndices = 0;
		     p.model.indexBuffers[0].indices.Clear();
	     }},
	    {"surface without vertexes", [](packedShadowMesh_t &p) { p.tri->numVerts = 0; }},
	    {"surface without indexes", [](packedShadowMesh_t &p) { p.tri->numIndexes = 0; }},
	    {"batch not shadowing", [](packedShadowMesh_t &p) { p.Batch(1).hasShadowGeometry = false; }},
	    {"batch not tracing", [](packedShadowMesh_t &p) { p.Batch(0).hasSilTraceGeometry = false; }},
	    {"odd shadow base", [](packedShadowMesh_t &p) { p.Batch(1).shadowGeometry.firstVertex = 13; }},
	    {"negative shadow base", [](packedShadowMesh_t &p) { p.Batch(0).shadowGeometry.firstVertex = -2; }},
	    {"extra shadow offset", [](packedShadowMesh_t &p) { p.Batch(0).shadowListExtra0 = 1; }},
	    {"shadow vertexes not doubled", [](packedShadowMesh_t &p) { p.Batch(0).shadowGeometry.numVertices = 6; }},
	    {"negative triangle count", [](packedShadowMesh_t &p) { p.Batch(1).silTraceGeometry.numPrimitives = -1; }},
	    {"negative vertex count",
	     [](packedShadowMesh_t &p) {
		     // Every other check holds: batch 0 takes all triangles and 12 vertexes, batch 1 minus 4.
		     moMD5RVertexBufferDesc &shadow = p.model.vertexBuffers[1];
		     const moMD5RVertexFormatDesc format = shadow.vertexFormat;
		     R_MD5R_InitVertexBufferDesc(shadow, format, 40);
		     p.Batch(0).silTraceGeometry.numVertices = 12;
		     p.Batch(0).silTraceGeometry.numPrimitives = 4;
		     p.Batch(0).shadowGeometry.numVertices = 24;
		     p.Batch(1).silTraceGeometry = {8, -4, 12, 0};
		     p.Batch(1).shadowGeometry = {30, -8, 0, 0};
		     p.Batch(1).numSilEdges = 0;
	     }},
	    {"trace range past the buffer", [](packedShadowMesh_t &p) { p.Batch(1).silTraceGeometry.firstIndex = 9; }},
	    {"shadow vertexes past the buffer", [](packedShadowMesh_t &p) { p.Batch(1).shadowGeometry.firstVertex = 16; }},
	    {"edge range past the list", [](packedShadowMesh_t &p) { p.Batch(1).numSilEdges = 3; }},
	    {"negative edge start", [](packedShadowMesh_t &p) { p.Batch(0).firstSilEdge = -1; }},
	    {"vertex counts short of the surface", [](packedShadowMesh_t &p) { p.tri->numVerts = 9; }},
	    {"triangle counts short of the surface", [](packedShadowMesh_t &p) { p.tri->numIndexes = 9; }},
	    {"mesh vertex total", [](packedShadowMesh_t &p) { p.Mesh().numSilTraceVerts = 9; }},
	    {"mesh triangle total", [](packedShadowMesh_t &p) { p.Mesh().numSilTraceTris = 3; }},
	    // Valid for the whole surface, not for batch 1's four vertexes.
	    {"trace corner outside its batch", [](packedShadowMesh_t &p) { p.model.indexBuffers[0].indices[7] = 4; }},
	    {"negative trace corner", [](packedShadowMesh_t &p) { p.model.indexBuffers[0].indices[2] = -1; }},
	    {"edge vertex outside its batch", [](packedShadowMesh_t &p) { p.model.silhouetteEdges[2].vert2 = 4; }},
	    {"edge triangle past the batch", [](packedShadowMesh_t &p) { p.model.silhouetteEdges[0].plane2 = 3; }},
	    {"surface index outside the surface", [](packedShadowMesh_t &p) { p.tri->indexes[4] = 8; }},
	};
	{
		packedShadowMesh_t intact;
		unsigned char facing[5] = {0, 1, 0, 0, 1};
		ASSERT_NE(PackedWith(intact.tri, facing, LIGHT_CULL_ALL_FRONT), nullptr);
		// Stored totals of zero are not checked.
		intact.Mesh().numSilTraceVerts = 0;
		intact.Mesh().numSilTraceTris = 0;
		ASSERT_NE(PackedWith(intact.tri, facing, LIGHT_CULL_ALL_FRONT), nullptr);
	}
	for (const damage_t &c : cases) {
		SCOPED_TRACE(c.what);
		VertexProgramBackEnd();
		packedShadowMesh_t packed;
		c.apply(packed);
		unsigned char facing[5] = {0, 1, 0, 0, 1};
		unsigned char cullBits[8] = {};
		EXPECT_EQ(PackedWith(packed.tri, facing, cullBits), nullptr);
	}
	// Nothing shadowing, with facing and cull bits from the light: a light whose volume ends above
	// the surface culls every triangle.
	VertexProgramBackEnd();
	packedShadowMesh_t below;
	PlaceTestPointLight(light, kaVec3(15, 5, 20), 10.0f);
	R_FreeInteractionCullInfo(cullInfo);
	EXPECT_EQ(Keep(R_CreatePackedTurboShadowVolume(&entity, below.tri, &light, cullInfo)), nullptr);
	r_useShadowProjectedCull.SetBool(false);
	R_FreeInteractionCullInfo(cullInfo);
	EXPECT_NE(Keep(R_CreatePackedTurboShadowVolume(&entity, below.tri, &light, cullInfo)), nullptr);
}

TEST_F(PackedTurboShadowTest, ASurfaceFallsThroughToTheNextBuilderWhenThePackedFormCannotServe) {
	// From above, t0, t1 and batch 1's t0 shadow: quads on (t0, none) of batch 0 and (t0, t1) of
	// batch 1, three cap pairs.
	struct case_t {
		const char *what;
		renderBackEndKind_t backEnd;
		bool shadowVertexProgram;
		bool shadowBuffer;
		enum { PACKED, VERTEX_PROGRAM, PROCESSOR } builder;
	};
	const case_t cases[] = {
	    {"packed", BACKEND_ARB2, true, true, case_t::PACKED},
	    {"packed without the projection cvar", BACKEND_ARB2, false, true, case_t::PACKED},
	    {"no shadow buffer", BACKEND_ARB2, true, false, case_t::VERTEX_PROGRAM},
	    {"another back end", BACKEND_MODERN, true, true, case_t::PROCESSOR},
	};
	for (const case_t &c : cases) {
		SCOPED_TRACE(c.what);
		tr.backEndRenderer = c.backEnd;
		tr.backEndUsesARB2Programs = true;
		r_useShadowVertexProgram.SetBool(c.shadowVertexProgram);
		packedShadowMesh_t packed;
		if (!c.shadowBuffer) {
			packed.Mesh().shadowVertexBuffer = -1;
		}
		R_FreeInteractionCullInfo(cullInfo);
		const srfTriangles_s *volume =
		    Keep(R_CreateTurboShadowVolumeForSurface(&entity, packed.tri, &light, cullInfo));
		ASSERT_NE(volume, nullptr);
		EXPECT_EQ(volume->numIndexes - volume->numIndexesWithoutCaps, 6 * 3);
		switch (c.builder) {
		case case_t::PACKED:
			EXPECT_EQ(volume->packedMeshRef, &packed.Mesh());
			EXPECT_EQ(volume->numVerts, 20);
			EXPECT_EQ(volume->numIndexesWithoutCaps, 6 * 2);
			EXPECT_EQ(volume->indexes[0] + volume->indexes[2], volume->numIndexesWithoutCaps);
			EXPECT_EQ(volume->indexes[1] + volume->indexes[3], volume->numIndexes);
			break;
		case case_t::VERTEX_PROGRAM:
			EXPECT_EQ(volume->packedMeshRef, nullptr);
			EXPECT_EQ(volume->shadowVerts, nullptr);
			EXPECT_EQ(volume->numVerts, 16);
			break;
		case case_t::PROCESSOR:
			EXPECT_EQ(volume->packedMeshRef, nullptr);
			EXPECT_NE(volume->shadowVerts, nullptr);
			break;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
