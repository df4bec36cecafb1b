// The packed model class on models built in code: its virtual slots against the static model's,
// the geometry profile and its limits, the draw copies and the batch copy's failures, static
// surfaces with their skipped meshes and linking, purge, the joint and surface queries, and the
// console lines.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"
#include "support/SlotOf.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Corner k of a unit quad.
const float QUAD_CORNERS[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
// Both triangles start at corner 0 and share corner 2, so a quad has four vertices but six
// corners. Vertex 0 is used by corners 0 and 3 of this list, which the shared-vertex test of the
// batch copy relies on.
const int QUAD_TRIS[6] = {0, 1, 2, 0, 2, 3};

// The defaults describe a mesh that passes each stage and ends up linked to its surface. A test
// changes a field or two, so a different result can be put down to that change.
struct PackedQuads {
	int quads = 2;               // one batch a quad
	bool traceDecoded = true;    // the trace buffer's positions are present
	bool drawNormals = true;     // decoded normals
	// Kept apart from drawNormals so that "declared but not decoded" differs from "not declared".
	// When this is false drawNormals must be false too: the normals list is sized only for a
	// format that declares it, and BuildQuads writes normals whenever drawNormals is set.
	bool declareNormals = true;  // the load format has normals
	bool drawColors = true;
	// -1 turns both tangent and binormal against the direction in which the texture coordinates
	// grow, so tangents derived from the geometry no longer agree with the stored ones.
	float tangentSign = 1.0f;
};

/*
	A jointless model of one mesh: quad k is batch k, in the plane z = k. The draw buffer (0) holds
	the quads 100 units along x, so a surface shows which side its positions came from; the trace
	buffer (1) holds them in place. Draw indexes are absolute, trace indexes relative to the batch.
*/
void BuildQuads(moRenderModelMD5R &model, const kaMaterial *material, const PackedQuads &p = PackedQuads()) {
	const int numVerts = 4 * p.quads;
	moMD5RVertexFormatDesc drawFormat;
	drawFormat.hasPosition = true;
	drawFormat.positionDimension = 3;
	drawFormat.hasNormal = p.declareNormals;
	drawFormat.hasTangent = true;
	drawFormat.hasBinormal = true;
	drawFormat.hasDiffuseColor = p.drawColors;
	drawFormat.hasTexCoord[0] = true;
	drawFormat.texCoordDimension[0] = 2;
	// New buffers go after those already there, so the builder can run more than once on a model.
	// A second call makes buffers 2 and 3 and leaves the first mesh's numbers 0 and 1 valid.
	const int firstBuffer = model.vertexBuffers.Num();
	model.vertexBuffers.SetNum(firstBuffer + 2);
	// Both references are taken after the list has its final size, because growing a list may move
	// its elements.
	moMD5RVertexBufferDesc &draw = model.vertexBuffers[firstBuffer];
	moMD5RVertexBufferDesc &trace = model.vertexBuffers[firstBuffer + 1];
	R_MD5R_InitVertexBufferDesc(draw, drawFormat, numVerts);
	// Cleared after the initialisation, so the load format still declares normals while the
	// decoded list is empty.
	if (!p.drawNormals) {
		draw.normals.Clear();
	}
	moMD5RVertexFormatDesc traceFormat;
	traceFormat.hasPosition = true;
	traceFormat.positionDimension = 3;
	R_MD5R_InitVertexBufferDesc(trace, traceFormat, numVerts);
	for (int q = 0; q < p.quads; q++) {
		for (int k = 0; k < 4; k++) {
			const int v = 4 * q + k;
			const float x = QUAD_CORNERS[k][0];
			const float y = QUAD_CORNERS[k][1];
			// The same corner goes into both buffers and differs only in x. Corner 1 of quad 1 is
			// vertex 5: (101, 0, 1) on the draw side and (1, 0, 1) on the trace side.
			draw.positions[v] = kaVec4(x + 100.0f, y, static_cast<float>(q), 1.0f);
			trace.positions[v] = kaVec4(x, y, static_cast<float>(q), 1.0f);
			if (p.drawNormals) {
				draw.normals[v] = kaVec3(0, 0, 1);
			}
			draw.tangents[v] = kaVec3(p.tangentSign, 0, 0);
			draw.binormals[v] = kaVec3(0, p.tangentSign, 0);
			draw.texCoords[0][v] = kaVec4(x, y, 0, 0);
			if (p.drawColors) {
				// A different value for each vertex; the tests of default colours turn drawColors
				// off instead.
				draw.diffuseColors[v] = 0x11223344u + static_cast<unsigned>(v);
			}
		}
	}
	if (!p.traceDecoded) {
		trace.positions.Clear();
	}
	const int firstIndexBuffer = model.indexBuffers.Num();
	model.indexBuffers.SetNum(firstIndexBuffer + 2);
	moMD5RIndexBufferDesc &drawIb = model.indexBuffers[firstIndexBuffer];
	R_MD5R_InitIndexBufferDesc(drawIb, 6 * p.quads);
	moMD5RIndexBufferDesc &traceIb = model.indexBuffers[firstIndexBuffer + 1];
	R_MD5R_InitIndexBufferDesc(traceIb, 6 * p.quads);
	moMD5RMesh &mesh = model.meshes.Alloc();
	// The batch copy refuses a mesh whose model pointer is not the model it is called on, so this
	// must name the model that holds the buffers. The pointer also ties the mesh to that model's
	// address and lifetime.
	mesh.model = &model;
	mesh.material = material;
	mesh.materialName = material != nullptr ? material->GetName() : "";
	// Equals the mesh's index in the list: 0 after the first call, 1 after the second. Tests that
	// need another id overwrite it.
	mesh.surfaceId = model.meshes.Num() - 1;
	mesh.drawVertexBuffer = firstBuffer;
	mesh.silTraceVertexBuffer = firstBuffer + 1;
	mesh.drawIndexBuffer = firstIndexBuffer;
	mesh.silTraceIndexBuffer = firstIndexBuffer + 1;
	for (int q = 0; q < p.quads; q++) {
		for (int j = 0; j < 6; j++) {
			// For quad 1 the draw indexes are 4 5 6 4 6 7 and the trace indexes are 0 1 2 0 2 3,
			// the latter counted from the batch's first trace vertex.
			drawIb.indices[6 * q + j] = 4 * q + QUAD_TRIS[j];
			traceIb.indices[6 * q + j] = QUAD_TRIS[j];
		}
		moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
		batch.hasDrawGeometry = true;
		batch.hasSilTraceGeometry = true;
		// First vertex, vertex count, first index, triangle count. Quad 1 gives {4, 4, 6, 2}:
		// vertices 4 to 7 and the six indexes from 6 to 11.
		batch.drawGeometry = {4 * q, 4, 6 * q, 2};
		batch.silTraceGeometry = {4 * q, 4, 6 * q, 2};
	}
	// Must follow the batch loop, as it sums the batches present at the time of the call. The copy
	// later checks its work against these sums, so a test that changes batches afterwards has to
	// run this again or is left with a stale profile.
	R_MD5R_CalcMeshGeometryProfile(mesh);
}

// Puts test doubles in place of process-wide state and restores it afterwards. Models are locals
// of the test bodies, so they are destroyed before TearDown, while the test's hooks and
// declaration manager are still in force.
class MD5RModelTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		// Copied by value before the hooks are replaced, so TearDown has the earlier contents to
		// put back whatever happens to the live table.
		savedHooks = *RenderGeo_GetHooks();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDecls = declManager;
		// From here on material lookups made through the global manager reach the fixture's own
		// declarations, and stone is one of them. Tests can therefore compare material pointers
		// directly.
		declManager = &decls;
		stone = &decls.Material("textures/stone");
	}
	void TearDown() override {
		declManager = savedDecls;
		RenderGeo_SetHooks(&savedHooks);
	}
	// One console line may arrive in several prints, so the pieces are joined before they are
	// split at newlines: "a" followed by "b\nc" gives the single line "ab". Text after the last
	// newline is not returned.
	std::vector<std::string> Prints() const {
		std::vector<std::string> lines;
		std::string all;
		for (const std::string &p : scoped.fake.prints) {
			all += p;
		}
		size_t start = 0;
		for (size_t nl = all.find('\n'); nl != std::string::npos; nl = all.find('\n', start)) {
			lines.push_back(all.substr(start, nl - start));
			start = nl + 1;
		}
		return lines;
	}

	ScopedConsoleSystems console;
	NamedMaterialDecls decls;
	kaDeclManager *savedDecls = nullptr;
	renderGeoHooks_s savedHooks = {};
	const kaMaterial *stone = nullptr;
};

// ---- Slots ----

TEST_F(MD5RModelTest, OverridesTheListedSlotsAndInheritsEveryOther) {
	using Model = kaRenderModel;
	using Instantiate3 = kaRenderModel *(Model::*)(const renderEntity_s *, const viewDef_s *, kaRenderModel *);
	using Instantiate4 =
	    kaRenderModel *(Model::*)(const renderEntity_s *, const viewDef_s *, kaRenderModel *, unsigned int);
	// The destructor's complete and deleting forms follow DampenFluidGrid.
	std::vector<int> overridden = {
	    1,
	    2,
	    SlotOf(&Model::InitFromFile),
	    SlotOf(&Model::PurgeModel),
	    SlotOf(&Model::LoadModel),
	    SlotOf(&Model::TouchData),
	    SlotOf(&Model::Print),
	    SlotOf(&Model::List),
	    SlotOf(&Model::Memory),
	    SlotOf(&Model::IsDynamicModel),
	    SlotOf(&Model::Bounds),
	    SlotOf(&Model::HasCollisionSurface),
	    SlotOf(static_cast<Instantiate3>(&Model::InstantiateDynamicModel)),
	    SlotOf(static_cast<Instantiate4>(&Model::InstantiateDynamicModel)),
	    SlotOf(&Model::NumJoints),
	    SlotOf(&Model::GetJoints),
	    SlotOf(&Model::GetJointHandle),
	    SlotOf(&Model::GetJointName),
	    SlotOf(&Model::GetDefaultPose),
	    SlotOf(&Model::GetSkinSpaceToLocalMats),
	    SlotOf(&Model::NearestJoint),
	    SlotOf(&Model::GetSurfaceMask),
	    SlotOf(&kaRenderModelStatic::LevelLoadCachePayloadType),
	    SlotOf(&kaRenderModelStatic::WriteLevelLoadCachePayload),
	    SlotOf(&kaRenderModelStatic::ReadLevelLoadCachePayload),
	};
	// The last slot compared is that of ReadLevelLoadCachePayload. With the value 51 expected
	// below, slots 0 to 51 are walked, 52 in all.
	const int numSlots = SlotOf(&kaRenderModelStatic::ReadLevelLoadCachePayload) + 1;
	kaRenderModelStatic plain;
	moRenderModelMD5R packed;
	// Relies on the table pointer lying at the start of the object, as in the Itanium C++ ABI,
	// which also gives a virtual destructor two slots. Casting to the interface first makes both
	// reads use the same base subobject.
	void *const *plainTable = *reinterpret_cast<void *const *const *>(static_cast<kaRenderModel *>(&plain));
	void *const *packedTable = *reinterpret_cast<void *const *const *>(static_cast<kaRenderModel *>(&packed));
	for (int slot = 0; slot < numSlots; slot++) {
		const bool expected = std::find(overridden.begin(), overridden.end(), slot) != overridden.end();
		// Compared in both directions: a listed slot that still holds the static model's function
		// fails, and so does an unlisted slot that holds another one. Adding or dropping an
		// override therefore means changing the list too.
		EXPECT_EQ(plainTable[slot] != packedTable[slot], expected) << "slot " << slot;
	}
	// The slots the interface's layout fixes, through the packed model's own pointers.
	EXPECT_EQ(SlotOf(&moRenderModelMD5R::InitFromFile), 3);
	// These numbers are written out because the list above is derived from the same declarations.
	// If a virtual were inserted, derived slot numbers would shift along with it, while the
	// literals would not.
	EXPECT_EQ(SlotOf(&moRenderModelMD5R::GetSurfaceMask), 45);
	EXPECT_EQ(SlotOf(&moRenderModelMD5R::ReadLevelLoadCachePayload), 51);
}

// ---- Geometry profile ----

struct ProfileBatch {
	// When a flag is false the counts beside it must be ignored, so the table fills them with 9s
	// that would show up in a sum. Edges and transforms have no flag and count for each batch.
	bool trace;
	int traceVerts, traceTris;
	bool draw;
	int drawVerts, drawTris;
	int edges, transforms;
};

// Each count is judged alone: one that is refused becomes -1 while the others keep their sums. The
// index count is three times the triangle count, so the triangle limit 5592405 goes with 16777215
// indexes, and one triangle more refuses both.
TEST_F(MD5RModelTest, TheProfileSumsInSixtyFourBitsAndRefusesCountsPastTheLimits) {
	struct Case {
		const char *what;
		std::vector<ProfileBatch> batches;
		// silVerts, silIndexes, silTris, edges, drawVerts, drawIndexes, drawTris, transforms
		int expected[8];
	};
	// Four of these add up to 2^32 + 4, whose low 32 bits are 4. A 32-bit sum would thus look like
	// an ordinary small mesh instead of an impossible one.
	const int big = (1 << 30) + 1;
	// Limits apply to the sum, not to each batch: 2796203 + 2796203 = 5592406 is refused, while
	// 2796202 twice gives 5592404 and stands. A negative part refuses its count even when the
	// total would be valid: -3 + 8 = 5 trace vertices still gives -1.
	const Case cases[] = {
	    {"two batches", {{true, 4, 2, true, 6, 2, 3, 0}, {true, 3, 1, true, 3, 1, 2, 2}}, {7, 9, 3, 5, 9, 9, 3, 2}},
	    {"a batch without trace geometry",
	     {{false, 9, 9, true, 3, 1, 4, 1}, {true, 3, 1, false, 9, 9, 0, 1}},
	     {3, 3, 1, 4, 3, 3, 1, 2}},
	    // Four reuses of one huge range: an int sum wraps to 4 vertices and 12 indexes.
	    {"wrapping vertex sums", {{true, big, 1, true, big, 1, 0, 1}, {true, big, 1, true, big, 1, 0, 1},
	                              {true, big, 1, true, big, 1, 0, 1}, {true, big, 1, true, big, 1, 0, 1}},
	     {-1, 12, 4, 0, -1, 12, 4, 4}},
	    {"at every limit", {{true, 4194304, 5592405, true, 4194304, 5592405, 8388608, 65536}},
	     {4194304, 16777215, 5592405, 8388608, 4194304, 16777215, 5592405, 65536}},
	    {"one past every limit", {{true, 4194305, 5592406, true, 4194305, 5592406, 8388609, 65537}},
	     {-1, -1, -1, -1, -1, -1, -1, -1}},
	    {"two batches past the triangle limit together", {{true, 1, 2796203, true, 1, 2796202, 0, 1},
	                                                       {true, 1, 2796203, true, 1, 2796202, 0, 1}},
	     {2, -1, -1, 0, 2, 16777212, 5592404, 2}},
	    {"a negative part", {{true, -3, 1, true, 4, -1, -2, 1}, {true, 8, 1, true, 4, 1, 2, 1}},
	     {-1, 6, 2, -1, 8, -1, -1, 2}},
	};
	for (const Case &c : cases) {
		moRenderModelMD5R model;
		// This mesh has no model pointer and no buffers set. The profile is worked out from the
		// batch descriptions alone.
		moMD5RMesh &mesh = model.meshes.Alloc();
		for (const ProfileBatch &b : c.batches) {
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.hasSilTraceGeometry = b.trace;
			batch.silTraceGeometry.numVertices = b.traceVerts;
			batch.silTraceGeometry.numPrimitives = b.traceTris;
			batch.hasDrawGeometry = b.draw;
			batch.drawGeometry.numVertices = b.drawVerts;
			batch.drawGeometry.numPrimitives = b.drawTris;
			batch.numSilEdges = b.edges;
			batch.numTransforms = b.transforms;
		}
		R_MD5R_CalcMeshGeometryProfile(mesh);
		const int got[8] = {mesh.numSilTraceVerts, mesh.numSilTraceIndices, mesh.numSilTraceTris, mesh.numSilEdges,
		                    mesh.numDrawVerts,     mesh.numDrawIndices,     mesh.numDrawTris,     mesh.numTransforms};
		for (int i = 0; i < 8; i++) {
			EXPECT_EQ(got[i], c.expected[i]) << c.what << ", count " << i;
		}
	}
}

// If the vertex sum wrapped to 4, the mesh would match its one real quad and pass a size check.
// The refused count must stop it in the surface builder and in the batch copy alike.
TEST_F(MD5RModelTest, AMeshWhoseSumsWrapIsSkippedWithoutAnAllocation) {
	// One real quad drawn by four batches, each claiming a quarter of the 32-bit range of vertices
	// over the same buffer range.
	moRenderModelMD5R model;
	PackedQuads p;
	p.quads = 1;
	BuildQuads(model, stone, p);
	moMD5RMesh &mesh = model.meshes[0];
	// Taken by value, because the list it comes from is cleared before the four copies are
	// appended.
	moMD5RPrimBatch batch = mesh.primBatches[0];
	batch.drawGeometry.numVertices = (1 << 30) + 1;
	batch.silTraceGeometry.numVertices = (1 << 30) + 1;
	mesh.primBatches.Clear();
	for (int i = 0; i < 4; i++) {
		mesh.primBatches.Append(batch);
	}
	// BuildQuads already stored the profile of the single good batch, so the sums have to be made
	// again for the four that replaced it.
	R_MD5R_CalcMeshGeometryProfile(mesh);
	EXPECT_EQ(mesh.numDrawVerts, -1);
	EXPECT_EQ(model.GenerateStaticTriSurface(mesh), nullptr);
	EXPECT_FALSE(model.GenerateStaticSurfaces());
	EXPECT_TRUE(model.partiallyDecoded);
	EXPECT_EQ(model.NumSurfaces(), 0);
	kaDrawVert verts[4];
	// Room for the true index count: four batches of two triangles are 24 indexes. Only the vertex
	// count stands in the way of this copy.
	int indexes[24];
	EXPECT_FALSE(model.CopyPrimBatchTriangles(mesh, verts, indexes, nullptr));
}

// ---- Draw copies ----

TEST_F(MD5RModelTest, DrawCopiesFillDefaultsAndRefuseRangesOutsideTheirBuffers) {
	moRenderModelMD5R model;
	PackedQuads p;
	p.drawNormals = false;
	p.drawColors = false;
	BuildQuads(model, stone, p);
	const moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];
	const moMD5RIndexBufferDesc &ib = model.indexBuffers[0];
	kaDrawVert out[8];
	// Filled with a pattern so that the zero normals and zero auxiliary bytes checked below must
	// have been written by the copy, not left over from fresh memory.
	std::memset(static_cast<void *>(out), 0x5A, sizeof(out));
	// Copies batch 1 to the start of the output: source vertices 4 to 7 land in out[0] to out[3],
	// so out[1] is vertex 5 at (101, 0, 1).
	ASSERT_TRUE(R_MD5R_CopyDrawVertices(vb, {4, 4, 6, 2}, out));
	EXPECT_EQ(out[1].xyz, kaVec3(101, 0, 1));
	EXPECT_EQ(out[1].normal, kaVec3(0, 0, 0)); // no normals decoded
	EXPECT_EQ(out[1].tangents[0], kaVec3(1, 0, 0));
	EXPECT_EQ(out[1].tangents[1], kaVec3(0, 1, 0));
	EXPECT_EQ(out[2].st, kaVec2(1, 1));
	for (int c = 0; c < 4; c++) {
		EXPECT_EQ(out[3].color[c], 0xFF) << c; // no colours: white
		EXPECT_EQ(out[3].auxBytes[c], 0) << c;
	}
	int indexes[6];
	// Indexes are moved from the range's first vertex to the given base. Batch 1 holds 4 5 6 4 6
	// 7; taking off 4 and adding 10 gives 10 11 12 10 12 13.
	ASSERT_TRUE(R_MD5R_CopyDrawIndices(ib, {4, 4, 6, 2}, 10, indexes));
	EXPECT_EQ(std::vector<int>(indexes, indexes + 6), (std::vector<int>{10, 11, 12, 10, 12, 13}));

	struct Case {
		const char *what;
		moMD5RGeometrySpec spec;
		bool vertices, indices;
	};
	// The buffers hold 8 vertices and 12 indexes. A range may end exactly at the end, and an empty
	// one may start there. {5, 4, ...} needs vertex 8 and fails, and first index 7 with two
	// triangles ends at 13. In the last case each number fits an int but first plus count does
	// not, so the bounds check has to add in a wider type.
	const Case cases[] = {
	    {"whole buffer", {0, 8, 0, 4}, true, true},
	    {"empty range", {8, 0, 12, 0}, true, true},
	    {"negative first vertex", {-1, 4, 0, 2}, false, false},
	    {"negative count", {0, -1, 0, -1}, false, false},
	    {"past the vertices", {5, 4, 0, 0}, false, true},
	    {"past the indices", {0, 8, 7, 2}, true, false},
	    // The first batch's indexes 0..3 lie outside vertices 4..7.
	    {"indexes outside the range", {4, 4, 0, 2}, true, false},
	    {"indexes past a short range", {0, 3, 0, 2}, true, false},
	    {"a range past 2^31", {0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFF0, 0x2AAAAAAA}, false, false},
	};
	// The two copies are checked separately on the same range, since each looks at its own half.
	// Only the index copy also compares the index values with the vertex range, so {4, 4, 0, 2} is
	// good for vertices and bad for indexes.
	for (const Case &c : cases) {
		std::vector<kaDrawVert> v(8);
		std::vector<int> i(12);
		EXPECT_EQ(R_MD5R_CopyDrawVertices(vb, c.spec, v.data()), c.vertices) << c.what;
		EXPECT_EQ(R_MD5R_CopyDrawIndices(ib, c.spec, 0, i.data()), c.indices) << c.what;
	}
	// A buffer whose positions are not decoded copies nothing.
	moMD5RVertexBufferDesc undecoded = vb;
	// Even an empty range is refused here. Missing positions are a failure in themselves, not
	// merely a range that does not fit.
	undecoded.positions.Clear();
	EXPECT_FALSE(R_MD5R_CopyDrawVertices(undecoded, {0, 0, 0, 0}, out));
}

TEST_F(MD5RModelTest, AResolvedPayloadHasEveryDeclaredAttributeInFull) {
	moMD5RVertexFormatDesc format;
	format.hasPosition = true;
	format.hasBlendIndex = true;
	format.hasTexCoord[3] = true;
	moMD5RVertexBufferDesc vb;
	R_MD5R_InitVertexBufferDesc(vb, format, 5);
	EXPECT_TRUE(R_MD5R_HasResolvedVertexPayload(vb, format));
	// The buffer has 5 vertices. The changes leave a list of 4, an empty list and a list of 6, so
	// the test asks for the exact count: a list that is too long is refused as well as one that is
	// too short.
	const std::vector<std::function<void(moMD5RVertexBufferDesc &)>> spoil = {
	    [](moMD5RVertexBufferDesc &b) { b.positions.SetNum(4); },
	    [](moMD5RVertexBufferDesc &b) { b.blendIndices.Clear(); },
	    [](moMD5RVertexBufferDesc &b) { b.texCoords[3].Append(kaVec4(0, 0, 0, 0)); },
	};
	for (size_t i = 0; i < spoil.size(); i++) {
		moMD5RVertexBufferDesc copy = vb;
		spoil[i](copy);
		EXPECT_FALSE(R_MD5R_HasResolvedVertexPayload(copy, format)) << i;
	}
	// An attribute the format does not declare is not looked at.
	moMD5RVertexFormatDesc less = format;
	less.hasBlendIndex = false;
	moMD5RVertexBufferDesc copy = vb;
	copy.blendIndices.Clear();
	EXPECT_TRUE(R_MD5R_HasResolvedVertexPayload(copy, less));
	// Now the format declares normals, which this buffer was not initialised with, so the same
	// data that passed a moment ago is incomplete.
	less.hasNormal = true;
	EXPECT_FALSE(R_MD5R_HasResolvedVertexPayload(copy, less));
}

// ---- The batch copy ----

TEST_F(MD5RModelTest, TheBatchCopyTakesTracePositionsAndTheLastCornerOfASharedVertex) {
	moRenderModelMD5R model;
	BuildQuads(model, stone);
	const moMD5RMesh &mesh = model.meshes[0];
	kaDrawVert verts[8];
	int indexes[12];
	ASSERT_TRUE(model.CopyPrimBatchTriangles(mesh, verts, indexes, nullptr));
	// Positions come from the trace side, while texture coordinates and the other attributes come
	// from the draw side. Vertex 5 is corner 1 of quad 1, hence the coordinates (1, 0).
	EXPECT_EQ(verts[5].xyz, kaVec3(1, 0, 1)); // the trace side, not the draw buffer's x + 100
	EXPECT_EQ(verts[5].st, kaVec2(1, 0));
	EXPECT_EQ(std::vector<int>(indexes, indexes + 12), (std::vector<int>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
	// The handle form takes the model from the mesh itself and should succeed on the same input.
	EXPECT_TRUE(R_MD5R_CopyPrimBatchTriangles(verts, indexes, &mesh, nullptr));

	// Corner 3 (draw vertex 0) names trace point 1: the later corner's position wins.
	model.indexBuffers[1].indices[3] = 1;
	// Draw corners 0 1 2 0 2 3 are now paired with trace corners 0 1 2 1 2 3. Vertex 0 first
	// receives trace point 0 and then, at corner 3, trace point 1, which leaves (1, 0, 0).
	ASSERT_TRUE(model.CopyPrimBatchTriangles(mesh, verts, indexes, nullptr));
	EXPECT_EQ(verts[0].xyz, kaVec3(1, 0, 0));

	// With joints, given trace vertices win over the trace buffer, slice by slice.
	model.joints.Alloc().name = "root";
	// One entry for each trace vertex, in batch order. Every x equals the entry's number, so a
	// result tells which entry it was read from.
	std::vector<moSilTraceVertT> posed(8);
	for (int i = 0; i < 8; i++) {
		posed[i] = {static_cast<float>(i), 7.0f, 0.0f, 1.0f};
	}
	ASSERT_TRUE(model.CopyPrimBatchTriangles(mesh, verts, indexes, posed.data()));
	// Batch 1 owns entries 4 to 7, and its trace index 2 picks entry 6. Vertex 0 still takes the
	// later corner's trace index 1, now read from the given array as (1, 7, 0).
	EXPECT_EQ(verts[6].xyz, kaVec3(6, 7, 0));
	EXPECT_EQ(verts[0].xyz, kaVec3(1, 7, 0));
	// Without joints the trace buffer still wins.
	model.joints.Clear();
	// The given array is passed again but goes unused: with no joints and decoded trace positions,
	// vertex 6 is back at the buffer's (1, 1, 1).
	ASSERT_TRUE(model.CopyPrimBatchTriangles(mesh, verts, indexes, posed.data()));
	EXPECT_EQ(verts[6].xyz, kaVec3(1, 1, 1));
}

// Each case starts from a model that copies correctly and upsets one condition, so no case can
// fail because of another's damage. The copy has to return false and keep its writes inside the
// counts the mesh claims.
TEST_F(MD5RModelTest, TheBatchCopyFailsOnEveryBrokenCondition) {
	struct Case {
		const char *what;
		// Runs after the profile has been computed and is not followed by a new one. Counts set
		// here stay as they are, which is how the stale-profile cases are made.
		std::function<void(moRenderModelMD5R &, moMD5RMesh &)> spoil;
		bool withTraceVerts = false;
		bool nullVerts = false;
		bool nullIndexes = false;
	};
	moRenderModelMD5R other;
	const Case cases[] = {
	    {"another model's mesh", [&](moRenderModelMD5R &, moMD5RMesh &m) { m.model = &other; }},
	    {"a mesh without a model", [](moRenderModelMD5R &, moMD5RMesh &m) { m.model = nullptr; }},
	    {"no vertex array", [](moRenderModelMD5R &, moMD5RMesh &) {}, false, true},
	    {"no index array", [](moRenderModelMD5R &, moMD5RMesh &) {}, false, false, true},
	    {"draw vertex buffer out of range", [](moRenderModelMD5R &, moMD5RMesh &m) { m.drawVertexBuffer = 2; }},
	    {"draw index buffer negative", [](moRenderModelMD5R &, moMD5RMesh &m) { m.drawIndexBuffer = -1; }},
	    {"trace index buffer out of range", [](moRenderModelMD5R &, moMD5RMesh &m) { m.silTraceIndexBuffer = 5; }},
	    {"no trace positions and none given",
	     [](moRenderModelMD5R &model, moMD5RMesh &) { model.vertexBuffers[1].positions.Clear(); }},
	    {"no trace vertex buffer and none given", [](moRenderModelMD5R &, moMD5RMesh &m) { m.silTraceVertexBuffer = -1; }},
	    {"a batch without trace geometry",
	     [](moRenderModelMD5R &, moMD5RMesh &m) { m.primBatches[1].hasSilTraceGeometry = false; }},
	    {"a batch without draw geometry",
	     [](moRenderModelMD5R &, moMD5RMesh &m) { m.primBatches[0].hasDrawGeometry = false; }},
	    {"triangle counts that differ",
	     [](moRenderModelMD5R &, moMD5RMesh &m) { m.primBatches[1].silTraceGeometry.numPrimitives = 1; }},
	    {"draw range past the buffer",
	     [](moRenderModelMD5R &, moMD5RMesh &m) { m.primBatches[1].drawGeometry.firstVertex = 5; }},
	    {"draw indexes past the buffer",
	     [](moRenderModelMD5R &, moMD5RMesh &m) { m.primBatches[1].drawGeometry.firstIndex = 7; }},
	    {"trace indexes past the buffer",
	     [](moRenderModelMD5R &, moMD5RMesh &m) { m.primBatches[1].silTraceGeometry.firstIndex = 7; }},
	    {"a trace index outside its range",
	     [](moRenderModelMD5R &model, moMD5RMesh &) { model.indexBuffers[1].indices[7] = 4; }},
	    {"a negative trace index", [](moRenderModelMD5R &model, moMD5RMesh &) { model.indexBuffers[1].indices[0] = -1; }},
	    {"a trace position past the trace buffer",
	     [](moRenderModelMD5R &, moMD5RMesh &m) { m.primBatches[1].silTraceGeometry.firstVertex = 5; }},
	    {"a negative trace first vertex",
	     [](moRenderModelMD5R &, moMD5RMesh &m) { m.primBatches[0].silTraceGeometry.firstVertex = -1; }},
	    {"a draw index outside its range",
	     [](moRenderModelMD5R &model, moMD5RMesh &) { model.indexBuffers[0].indices[8] = 1; }},
	    {"a count refused by the profile", [](moRenderModelMD5R &, moMD5RMesh &m) { m.numDrawVerts = -1; }},
	    {"a stale profile with fewer vertices", [](moRenderModelMD5R &, moMD5RMesh &m) { m.numDrawVerts = 6; }},
	    {"a stale profile with more vertices", [](moRenderModelMD5R &, moMD5RMesh &m) { m.numDrawVerts = 9; }},
	    {"a stale profile with fewer indexes", [](moRenderModelMD5R &, moMD5RMesh &m) { m.numDrawIndices = 9; }},
	    {"given trace vertices past the trace count",
	     [](moRenderModelMD5R &model, moMD5RMesh &m) {
		     // Without trace positions and without joints the given array is the source. Two
		     // batches need entries 0 to 7, but the mesh now claims only 7 trace vertices, so
		     // batch 1 would read past the claimed end.
		     model.vertexBuffers[1].positions.Clear();
		     m.numSilTraceVerts = 7;
	     },
	     true},
	};
	for (const Case &c : cases) {
		moRenderModelMD5R model;
		BuildQuads(model, stone);
		moMD5RMesh &mesh = model.meshes[0];
		c.spoil(model, mesh);
		// Room past the mesh's counts: whatever fails, nothing is written beyond them.
		std::vector<kaDrawVert> verts(16);
		// Twice the space the mesh needs, filled with a marker. A write past the counts then lands
		// in memory the test owns and can be seen.
		std::vector<int> indexes(24, -7);
		std::memset(static_cast<void *>(verts.data()), 0x5A, sizeof(kaDrawVert) * verts.size());
		std::vector<moSilTraceVertT> trace(8, moSilTraceVertT{1, 2, 3, 1});
		EXPECT_FALSE(model.CopyPrimBatchTriangles(mesh, c.nullVerts ? nullptr : verts.data(),
		                                          c.nullIndexes ? nullptr : indexes.data(),
		                                          c.withTraceVerts ? trace.data() : nullptr))
		    << c.what;
		// A failing copy may have written part of its output, so entries below the limit are not
		// checked. A claimed count of 6 lowers the limit to 6; a refused -1 or an excessive 9
		// leaves it at the 8 vertices the quads really have.
		const int vertLimit = mesh.numDrawVerts > 0 && mesh.numDrawVerts < 8 ? mesh.numDrawVerts : 8;
		const int indexLimit = mesh.numDrawIndices > 0 && mesh.numDrawIndices < 12 ? mesh.numDrawIndices : 12;
		for (size_t i = vertLimit; i < verts.size(); i++) {
			EXPECT_EQ(reinterpret_cast<const unsigned char *>(&verts[i])[0], 0x5A) << c.what << " vertex " << i;
		}
		for (size_t i = indexLimit; i < indexes.size(); i++) {
			EXPECT_EQ(indexes[i], -7) << c.what << " index " << i;
		}
	}
	// The handle form refuses a null handle and a mesh without a model.
	kaDrawVert verts[8];
	int indexes[12];
	EXPECT_FALSE(R_MD5R_CopyPrimBatchTriangles(verts, indexes, nullptr, nullptr));
	// A default mesh belongs to no model, so the handle form has nothing to take buffers from.
	moMD5RMesh orphan;
	EXPECT_FALSE(R_MD5R_CopyPrimBatchTriangles(verts, indexes, &orphan, nullptr));
	// Undecoded trace positions are replaced by given ones.
	moRenderModelMD5R model;
	BuildQuads(model, stone);
	model.vertexBuffers[1].positions.Clear();
	std::vector<moSilTraceVertT> trace(8, moSilTraceVertT{1, 2, 3, 1});
	// The model has no joints, yet the given array is used, because there are no decoded trace
	// positions to prefer. This is the successful counterpart of the "none given" cases above.
	EXPECT_TRUE(model.CopyPrimBatchTriangles(model.meshes[0], verts, indexes, trace.data()));
	EXPECT_EQ(verts[7].xyz, kaVec3(1, 2, 3));
}

// ---- Static surfaces ----

TEST_F(MD5RModelTest, StaticSurfacesComeFromTheTraceSideAndLinkWhenFinishingLeavesThemAlone) {
	moRenderModelMD5R model;
	BuildQuads(model, stone);
	ASSERT_TRUE(model.GenerateStaticSurfaces());
	EXPECT_FALSE(model.partiallyDecoded);
	ASSERT_EQ(model.NumSurfaces(), 1);
	const modelSurface_s *surface = model.Surface(0);
	EXPECT_EQ(surface->id, 0);
	EXPECT_EQ(surface->shader, stone);
	const srfTriangles_s *tri = surface->geometry;
	ASSERT_EQ(tri->numVerts, 8);
	ASSERT_EQ(tri->numIndexes, 12);
	EXPECT_EQ(tri->verts[6].xyz, kaVec3(1, 1, 1));
	EXPECT_FALSE(tri->smoothNormals);
	EXPECT_EQ(model.meshes[0].surfaceIndex, 0);
	// Box of the trace positions of quads at z = 0 and z = 1. Had the draw side been used, x would
	// run from 100 to 101.
	EXPECT_EQ(model.Bounds()[0], kaVec3(0, 0, 0));
	EXPECT_EQ(model.Bounds()[1], kaVec3(1, 1, 1));
	// Finishing derives the tangents; they are the file's, so the surface is still the packed one.
	ASSERT_EQ(tri->packedMeshRef, &model.meshes[0]);
	ASSERT_NE(tri->silTraceVerts, nullptr);
	// Draw and trace ranges run in step in this mesh, so entry i of the trace array belongs to
	// vertex i of the surface. The link is usable only while the two stay equal.
	for (int i = 0; i < tri->numVerts; i++) {
		EXPECT_EQ(tri->silTraceVerts[i].x, tri->verts[i].xyz.x);
		EXPECT_EQ(tri->silTraceVerts[i].y, tri->verts[i].xyz.y);
		EXPECT_EQ(tri->silTraceVerts[i].z, tri->verts[i].xyz.z);
		EXPECT_EQ(tri->silTraceVerts[i].w, 1.0f);
	}
	// The linked surface can be filled again from its mesh: its own arrays have the sizes the copy
	// expects, and its trace array is a valid input.
	EXPECT_TRUE(R_MD5R_CopyPrimBatchTriangles(tri->verts, tri->indexes, tri->packedMeshRef, tri->silTraceVerts));
}

// Losing the link is not a failure. The surface is still built and drawn from its own arrays; only
// the path that goes through the packed mesh is closed to it.
TEST_F(MD5RModelTest, SurfacesThatFinishingChangedOrThatHavePbrMaterialsStayUnlinked) {
	kaMaterial &pbr = decls.Material("textures/pbr");
	pbr.pbr.hasPBR = true;
	struct Case {
		const char *what;
		const kaMaterial *material;
		PackedQuads quads;
	} cases[] = {
	    {"file tangents the finishing replaces", stone, PackedQuads()},
	    {"a PBR material", &pbr, PackedQuads()},
	    {"trace positions not decoded", stone, PackedQuads()},
	};
	// The stored tangents become (-1, 0, 0), while the texture coordinates grow along +x.
	// Finishing derives the other direction, so the packed vertices no longer match the surface.
	cases[0].quads.tangentSign = -1.0f;
	cases[2].quads.traceDecoded = false;
	for (const Case &c : cases) {
		moRenderModelMD5R model;
		BuildQuads(model, c.material, c.quads);
		ASSERT_TRUE(model.GenerateStaticSurfaces()) << c.what;
		const srfTriangles_s *tri = model.Surface(0)->geometry;
		EXPECT_EQ(tri->packedMeshRef, nullptr) << c.what;
		EXPECT_EQ(tri->silTraceVerts, nullptr) << c.what;
	}
	// Without trace positions the surface comes from the draw buffer alone.
	moRenderModelMD5R model;
	PackedQuads quads;
	quads.traceDecoded = false;
	BuildQuads(model, stone, quads);
	// Called directly, the builder returns a surface that no model holds, so the test has to free
	// it itself.
	srfTriangles_s *tri = model.GenerateStaticTriSurface(model.meshes[0]);
	ASSERT_NE(tri, nullptr);
	// Vertex 6 is corner 2 of quad 1 with the draw buffer's shift: 1 + 100, 1, 1.
	EXPECT_EQ(tri->verts[6].xyz, kaVec3(101, 1, 1));
	EXPECT_EQ(std::vector<int>(tri->indexes, tri->indexes + 12), (std::vector<int>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
	R_FreeStaticTriSurf(tri);
}

// What the load format declares decides this, not whether normals were decoded. Normals that are
// declared but were not decoded stay zero and do not turn on smoothing.
TEST_F(MD5RModelTest, NormalsAreGeneratedOnlyWhenTheLoadFormatHasNone) {
	struct Case {
		bool declare, decoded;
		bool smooth;
		kaVec3 normal;
	};
	const Case cases[] = {
	    {true, true, false, kaVec3(0, 0, 1)},
	    {true, false, false, kaVec3(0, 0, 0)},
	    {false, false, true, kaVec3(0, 0, 0)},
	};
	for (const Case &c : cases) {
		moRenderModelMD5R model;
		PackedQuads quads;
		quads.declareNormals = c.declare;
		quads.drawNormals = c.decoded;
		quads.drawColors = false;
		BuildQuads(model, stone, quads);
		srfTriangles_s *tri = model.GenerateStaticTriSurface(model.meshes[0]);
		ASSERT_NE(tri, nullptr);
		EXPECT_EQ(tri->smoothNormals, c.smooth) << c.declare << c.decoded;
		// This step only records that normals are to be generated. Nothing has been derived yet,
		// which is why the normal is still zero in the smooth case too.
		EXPECT_FALSE(tri->tangentsDerived);
		EXPECT_FALSE(tri->facePlanesDerived);
		EXPECT_EQ(tri->verts[2].normal, c.normal) << c.declare << c.decoded;
		EXPECT_EQ(tri->verts[2].color[0], 0xFF);
		EXPECT_EQ(tri->verts[2].color[3], 0xFF);
		R_FreeStaticTriSurf(tri);
	}
}

TEST_F(MD5RModelTest, SkippedMeshesMakeThePartialStateAndItsWarning) {
	// Mesh 1's draw index reaches outside its batch's vertices: only that mesh fails.
	moRenderModelMD5R model;
	model.InitEmpty("models/partial.md5r");
	BuildQuads(model, stone);
	// Copied to a local first, because appending an element of a list to that same list may move
	// the storage it is read from.
	moMD5RMesh second = model.meshes[0];
	second.surfaceId = 7;
	model.meshes.Append(second);
	// Index of the damaged buffer appended below, after the two BuildQuads made. Mesh 0 keeps
	// buffer 0, so the damage reaches only mesh 1.
	model.meshes[1].drawIndexBuffer = 2;
	moMD5RIndexBufferDesc broken = model.indexBuffers[0];
	// Entry 8 is the third index of batch 1, whose vertices are 4 to 7, so 0 lies below its range.
	broken.indices[8] = 0;
	model.indexBuffers.Append(broken);
	// One built surface is enough for success. The skipped mesh shows in the partial flag, in its
	// surface index of -1 and in the warning.
	ASSERT_TRUE(model.GenerateStaticSurfaces());
	EXPECT_TRUE(model.partiallyDecoded);
	EXPECT_EQ(model.NumSurfaces(), 1);
	EXPECT_EQ(model.meshes[0].surfaceIndex, 0);
	EXPECT_EQ(model.meshes[1].surfaceIndex, -1);
	EXPECT_TRUE(Common().Warned("moRenderModelMD5R::GenerateStaticSurfaces: built 1/2 static MD5R surface(s) for "
	                            "'models/partial.md5r'; unsupported buffers or geometry remain on the skipped meshes"))
	    << Common().WarningLines();

	// Nothing to build: false, partial, no surfaces; no meshes at all is not partial.
	model.meshes[0].drawIndexBuffer = 2;
	// The static model's purge is called by name to drop the built surfaces while keeping meshes
	// and buffers. The packed class's own purge would clear those as well, and there would be no
	// failing mesh left to try.
	model.kaRenderModelStatic::PurgeModel();
	EXPECT_FALSE(model.GenerateStaticSurfaces());
	EXPECT_TRUE(model.partiallyDecoded);
	EXPECT_EQ(model.NumSurfaces(), 0);
	moRenderModelMD5R empty;
	EXPECT_FALSE(empty.GenerateStaticSurfaces());
	EXPECT_FALSE(empty.partiallyDecoded);
}

TEST_F(MD5RModelTest, AMeshWithoutAMaterialDrawsWithTheDefaultOne) {
	// tr is global while the material belongs to the fixture, so the pointer must be put back
	// before the fixture goes away.
	const kaMaterial *saved = tr.defaultMaterial;
	tr.defaultMaterial = &decls.Material("_default");
	moRenderModelMD5R model;
	BuildQuads(model, nullptr);
	EXPECT_TRUE(model.GenerateStaticSurfaces());
	ASSERT_EQ(model.NumSurfaces(), 1);
	EXPECT_EQ(model.Surface(0)->shader, tr.defaultMaterial);
	model.PurgeModel();
	tr.defaultMaterial = saved;
}

// ---- Load states ----

TEST_F(MD5RModelTest, PurgeReleasesThePackedDataAndKeepsNameSourceAndChain) {
	moRenderModelMD5R model;
	model.InitEmpty("models/purge.md5r");
	BuildQuads(model, stone);
	model.joints.Alloc().name = "root";
	model.defaultPose.SetNum(1);
	model.skinSpaceToLocalMats.SetNum(1);
	// Long enough to need storage of its own, so that purging has something to release beyond
	// resetting a length.
	model.commandLine = "a command line longer than any inline buffer of the string class";
	model.version = 1;
	model.hasSky = true;
	model.source = MD5R_SOURCE_STATIC;
	ASSERT_TRUE(model.GenerateStaticSurfaces());
	kaList<moMD5RVertexBufferDesc> shared;
	// Set only once the surfaces are built, since buffer lookups can go through this pointer and
	// the list it names is empty. Purging must drop the pointer, as the list belongs to someone
	// else.
	model.sharedVertexBuffers = &shared;
	moRenderModelMD5R *const next = model.next;
	model.PurgeModel();
	EXPECT_FALSE(model.IsLoaded());
	EXPECT_EQ(model.NumSurfaces(), 0);
	EXPECT_EQ(model.vertexBuffers.Num() + model.indexBuffers.Num() + model.meshes.Num() + model.joints.Num() +
	              model.defaultPose.Num() + model.skinSpaceToLocalMats.Num(),
	          0);
	EXPECT_EQ(model.commandLine.Length(), 0);
	EXPECT_EQ(model.version, 0);
	EXPECT_FALSE(model.hasSky);
	EXPECT_EQ(model.sharedVertexBuffers, nullptr);
	EXPECT_EQ(model.source, MD5R_SOURCE_STATIC);
	EXPECT_EQ(model.next, next);
	EXPECT_STREQ(model.Name(), "models/purge.md5r");
}

// A model puts itself at the head of the chain when constructed and takes itself out when
// destroyed. The inner block shows the second half: once third is gone, the head is second again.
TEST_F(MD5RModelTest, TheChainHoldsEveryLiveModelNewestFirst) {
	moRenderModelMD5R first;
	moRenderModelMD5R second;
	EXPECT_EQ(moRenderModelMD5R::modelList, &second);
	EXPECT_EQ(second.next, &first);
	{
		moRenderModelMD5R third;
		EXPECT_EQ(third.next, &second);
	}
	EXPECT_EQ(moRenderModelMD5R::modelList, &second);
	// Here &first is both the model that followed and the new head. The removed model's own next
	// pointer is cleared, so it no longer leads into the chain.
	EXPECT_EQ(moRenderModelMD5R::RemoveFromList(second), &first);
	EXPECT_EQ(second.next, nullptr);
	EXPECT_EQ(moRenderModelMD5R::modelList, &first);
	// An unchained model is not found; destroying it leaves the chain alone.
	EXPECT_EQ(moRenderModelMD5R::RemoveFromList(second), nullptr);
	EXPECT_EQ(moRenderModelMD5R::modelList, &first);
}

TEST_F(MD5RModelTest, SharedListsAreReadThroughTheAccessorsAndNotCountedAsOwn) {
	moRenderModelMD5R owner;
	BuildQuads(owner, stone);
	moRenderModelMD5R borrower;
	BuildQuads(borrower, stone);
	// Measured while the model still owns its buffers, to compare with the figure after they are
	// borrowed.
	const int own = borrower.Memory();
	// With its own lists empty, whatever the model reads from now on has to come from the owner.
	// Its mesh still names buffers 0 and 1, which exist in the owner's lists with the same
	// contents.
	borrower.vertexBuffers.Clear();
	borrower.indexBuffers.Clear();
	borrower.sharedVertexBuffers = &owner.vertexBuffers;
	borrower.sharedIndexBuffers = &owner.indexBuffers;
	borrower.sharedSilhouetteEdges = &owner.silhouetteEdges;
	EXPECT_EQ(&borrower.GetVertexBuffers(), &owner.vertexBuffers);
	EXPECT_EQ(&borrower.GetSilhouetteEdges(), &owner.silhouetteEdges);
	// The positions alone of the own buffers are 16 x 16 bytes.
	EXPECT_LE(borrower.Memory() + 256, own);
	ASSERT_TRUE(borrower.GenerateStaticSurfaces());
	EXPECT_EQ(borrower.Surface(0)->geometry->verts[6].xyz, kaVec3(1, 1, 1));
	// Buffers are shared but meshes are not: the link names the borrower's own mesh, through which
	// the copy finds the borrower and then the shared lists.
	EXPECT_EQ(borrower.Surface(0)->geometry->packedMeshRef, &borrower.meshes[0]);
}

// ---- Queries ----

TEST_F(MD5RModelTest, JointQueriesAnswerInvalidHandlesSafely) {
	moRenderModelMD5R model;
	EXPECT_EQ(model.IsDynamicModel(), DM_STATIC);
	EXPECT_EQ(model.GetJoints(), nullptr);
	EXPECT_EQ(model.GetDefaultPose(), nullptr);
	EXPECT_EQ(model.GetSkinSpaceToLocalMats(), nullptr);
	// The first and last names differ only in case. Lookup ignores case and returns the first
	// match, so "HIP" gives 0 and not 2.
	for (const char *name : {"Hip", "spine", "hip"}) {
		model.joints.Alloc().name = name;
	}
	EXPECT_EQ(model.IsDynamicModel(), DM_CACHED);
	EXPECT_EQ(model.NumJoints(), 3);
	EXPECT_STREQ(model.GetJointName(-1), "<invalid joint>");
	// The count itself is the first handle past the end, the value a wrong upper bound would let
	// through.
	EXPECT_STREQ(model.GetJointName(static_cast<jointHandle_t>(model.NumJoints())), "<invalid joint>");
	EXPECT_STREQ(model.GetJointName(static_cast<jointHandle_t>(1)), "spine");
	EXPECT_EQ(model.GetJointHandle(""), INVALID_JOINT);
	EXPECT_EQ(model.GetJointHandle(nullptr), INVALID_JOINT);
	EXPECT_EQ(model.GetJointHandle("HIP"), 0);
	EXPECT_EQ(model.GetJointHandle("elbow"), INVALID_JOINT);

	// An entity's bounds stand for a jointed model's.
	renderEntity_s entity{};
	// The two boxes differ in every corner, so each result shows which one was used. The entity's
	// box counts only while the model has joints; after they are cleared the same call returns the
	// model's own.
	entity.callbackBounds = kaBounds(kaVec3(-5, -5, -5), kaVec3(5, 5, 5));
	model.bounds = kaBounds(kaVec3(0, 0, 0), kaVec3(1, 1, 1));
	EXPECT_EQ(model.Bounds(&entity)[1], kaVec3(5, 5, 5));
	EXPECT_EQ(model.Bounds()[1], kaVec3(1, 1, 1));
	model.joints.Clear();
	EXPECT_EQ(model.Bounds(&entity)[1], kaVec3(1, 1, 1));
}

TEST_F(MD5RModelTest, NearestJointFindsTheHeaviestInfluenceOfTheTriangle) {
	moRenderModelMD5R model;
	BuildQuads(model, stone);
	for (int i = 0; i < 6; i++) {
		model.joints.Alloc().name = "j";
	}
	moMD5RMesh &mesh = model.meshes[0];
	mesh.surfaceId = 4;
	// Joint influences are read from the draw vertex buffer, which is buffer 0 here. The trace
	// buffer holds positions only.
	moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];
	vb.blendIndices.SetNum(8);
	vb.blendWeights.SetNum(8);
	for (int v = 0; v < 8; v++) {
		// Four palette entries packed one to a byte, the lowest byte being slot 0, so slot k names
		// entry k. With the weights below, slot 3 is the heaviest by default.
		vb.blendIndices[v] = 0x03020100u;
		vb.blendWeights[v] = kaVec4(0.1f, 0.2f, 0.3f, 0.4f);
	}
	vb.blendWeights[1] = kaVec4(0.1f, -0.7f, 0.3f, 0.0f); // slot 1 by absolute weight
	vb.blendWeights[2] = kaVec4(0.5f, 0.0f, 0.5f, 0.0f);  // a tie: the lowest slot
	vb.blendIndices[3] = 0x00000009u;                     // slot 0 names palette entry 9
	// Batch 1 maps its palette to model joints.
	mesh.primBatches[0].numTransforms = 4;
	mesh.primBatches[1].numTransforms = 4;
	// Palette entries 0 to 3 of batch 1 stand for joints 5, 4, 1 and 7. The model has joints 0 to
	// 5, so entry 3 leads nowhere and the answer falls back to 0.
	mesh.primBatches[1].transforms.Append(5);
	mesh.primBatches[1].transforms.Append(4);
	mesh.primBatches[1].transforms.Append(1);
	mesh.primBatches[1].transforms.Append(7); // not a joint of the model

	struct Case {
		int surfaceId, a, b, c;
		int expected;
	};
	// The first corner that is a vertex of the mesh decides, and corners are not weighed against
	// each other: for 0, 1, 2 the answer is 3 from vertex 0's weight of 0.4, although vertex 1 has
	// one of 0.7 in size. Corners -1 and 8 are skipped, which is how vertex 5 gets its turn.
	const Case cases[] = {
	    {4, 0, 1, 2, 3},       // vertex 0: slot 3, palette byte 3, no transform list
	    {1004, 0, 1, 2, 3},    // the back side answers for the same mesh
	    {4, 1, 0, 0, 1},       // slot 1
	    {4, 2, 0, 0, 0},       // the tie goes to slot 0
	    {4, 3, 0, 0, 0},       // palette entry 9 is past the batch's four
	    {4, -1, 8, 5, 0},      // vertex 5 (batch 1, slot 3): transform 7 is no joint
	    {4, 99, -3, 8, 0},     // no vertex in range: 0, not -1
	    {5, 0, 1, 2, 0},       // no such surface
	};
	for (const Case &c : cases) {
		EXPECT_EQ(model.NearestJoint(c.surfaceId, c.a, c.b, c.c), c.expected)
		    << c.surfaceId << " " << c.a << " " << c.b << " " << c.c;
	}
	vb.blendWeights[6] = kaVec4(0.9f, 0.0f, 0.0f, 0.1f);
	EXPECT_EQ(model.NearestJoint(4, 6, 0, 0), 5); // batch 1, slot 0 -> transform 5
	// Slot 2 is now the heaviest, its byte names palette entry 2, and the batch maps that entry to
	// joint 1.
	vb.blendWeights[6] = kaVec4(0.0f, 0.0f, 0.9f, 0.1f);
	EXPECT_EQ(model.NearestJoint(4, 6, 0, 0), 1);

	// Without blend indices the batch's first transform; without weights slot 0.
	vb.blendIndices.Clear();
	EXPECT_EQ(model.NearestJoint(4, 6, 0, 0), 5);
	EXPECT_EQ(model.NearestJoint(4, 0, 0, 0), 0);
	// Only two vertex buffers exist, so this number names none, and the query returns joint 0
	// instead of reading.
	mesh.drawVertexBuffer = 9;
	EXPECT_EQ(model.NearestJoint(4, 6, 0, 0), 0);
}

TEST_F(MD5RModelTest, SurfaceMasksSetTheBitsOfLowIdsByMaterialName) {
	moRenderModelMD5R model;
	// Bits exist for ids 0 to 31 only. Id 40 has the matching name but must leave the mask alone,
	// as shifting a 32-bit value by 40 is undefined.
	for (int id : {3, 40, 0, 31}) {
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		mesh.surfaceId = id;
		mesh.materialName = id == 0 ? "textures/other" : "textures/Stone";
	}
	model.meshes[3].material = stone; // the resolved name counts
	// Names are compared without regard to case. Meshes 0 and 3 match and have ids 3 and 31; the
	// unsigned constant keeps the shift into the top bit well defined.
	EXPECT_EQ(model.GetSurfaceMask("TEXTURES/STONE"), (1u << 3) | (1u << 31));
	EXPECT_EQ(model.GetSurfaceMask("textures/other"), 1u);
	EXPECT_EQ(model.GetSurfaceMask(""), 0u);
	EXPECT_EQ(model.GetSurfaceMask(nullptr), 0u);
}

// A collision flag alone is not enough: the material must also cast no shadow. Adding the
// force-shadows flag at the end turns the answer round with the collision flag still set.
TEST_F(MD5RModelTest, CollisionSurfacesAreFoundOnEveryMeshThroughTheEntitysRemap) {
	kaMaterial &clip = decls.Material("textures/clip");
	clip.surfaceFlags = MATERIAL_SURF_COLLISION;
	clip.materialFlags = MTL_NO_SHADOWS;
	moRenderModelMD5R model;
	for (int id : {0, -1}) {
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		mesh.surfaceId = id;
		mesh.material = stone;
	}
	EXPECT_FALSE(model.HasCollisionSurface(nullptr));
	model.meshes[1].material = &clip; // a negative id is still examined
	EXPECT_TRUE(model.HasCollisionSurface(nullptr));
	// An entity that is all zeros names no replacement material or skin, so the answer is the same
	// as without an entity.
	renderEntity_s entity{};
	EXPECT_TRUE(model.HasCollisionSurface(&entity));
	clip.materialFlags = MTL_NO_SHADOWS | MTL_FORCE_SHADOWS;
	EXPECT_FALSE(model.HasCollisionSurface(nullptr));
}

// The mesh with an empty name has nothing to look up and must not disturb the walk to the mesh
// after it.
TEST_F(MD5RModelTest, TouchingAsksForEveryMeshMaterialByName) {
	moRenderModelMD5R model;
	for (const char *name : {"textures/a", "", "textures/b"}) {
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.materialName = name;
	}
	model.meshes[2].material = &decls.Material("textures/resolved");
	model.TouchData();
	// Every name found is made: a missing one only through the material lookup itself.
	for (const char *name : {"textures/a", "textures/resolved"}) {
		EXPECT_STREQ(decls.Material(name).GetName(), name);
	}
}

// ---- Caches ----

TEST_F(MD5RModelTest, TheModelCacheStoresAPackedModelAsItsOwnPayloadNotAsAStaticOne) {
	// A jointless packed model is static to the renderer, but its payload is the packed one: what
	// the cache stores comes back with its packed data, and an entry that is not one is refused.
	GeneratedCacheFileSystem<FakeFileSystem> files;
	ScopedFileSystem useFiles(files);
	kaFileSystem *const savedFiles = fileSystem;
	fileSystem = &files;
	moRenderModelMD5R model;
	model.InitEmpty("models/cached.md5r");
	BuildQuads(model, stone);
	model.version = 1;
	ASSERT_TRUE(model.GenerateStaticSurfaces());
	ASSERT_EQ(model.IsDynamicModel(), DM_STATIC);
	EXPECT_EQ(model.LevelLoadCachePayloadType(), 3);
	// Name, number and key together identify the entry. The lookups below have to repeat all three
	// to reach what was written here.
	R_WriteGeneratedRenderModelCache(model, model.Name(), 65540, "key");
	EXPECT_EQ(files.cache.writes, 1);
	const auto key = MemoryGeneratedCache::Key(GENERATED_CACHE_MODELS, model.Name(), 65540, "key");
	// Decoded from the stored bytes into a fresh model, without going through the cache reader.
	// What comes back can then only have come from the payload.
	std::unique_ptr<kaFile_Memory> stored(ReadOnlyMemoryFile(files.cache.entries[key]));
	moRenderModelMD5R decoded;
	EXPECT_TRUE(decoded.ReadLevelLoadCachePayload(*stored));
	EXPECT_EQ(decoded.meshes.Num(), 1);
	EXPECT_EQ(decoded.NumSurfaces(), 1);
	EXPECT_EQ(decoded.vertexBuffers.Num(), model.vertexBuffers.Num());

	// Replaces the good entry with bytes that are no payload. The read must fail, drop the entry
	// so it is not tried again, and leave the mesh and surface the model already had.
	files.cache.entries[key] = "stale";
	EXPECT_FALSE(R_TryReadGeneratedRenderModelCache(model, model.Name(), 65540, "key"));
	EXPECT_EQ(files.cache.entries.count(key), 0u);
	EXPECT_EQ(model.meshes.Num(), 1);
	EXPECT_EQ(model.NumSurfaces(), 1);
	// The global must stop pointing at the local file system before that goes out of scope.
	fileSystem = savedFiles;
}

// ---- Console ----

TEST_F(MD5RModelTest, PrintAndListWriteTheirExactLines) {
	kaMaterial &pbr = decls.Material("textures/pbr");
	pbr.pbr.hasPBR = true;
	moRenderModelMD5R model;
	model.InitEmpty("models/crate.md5r");
	BuildQuads(model, stone);
	BuildQuads(model, &pbr); // a second mesh, over its own copies of the buffers
	moMD5RMesh &second = model.meshes[1];
	// Mesh 0 keeps the unset level, which prints as -1, so both forms appear in the table.
	second.levelOfDetail = 1;
	model.joints.Alloc().name = "root";
	model.bounds = kaBounds(kaVec3(-1, -2, -3), kaVec3(4, 5, 6));
	model.Print();
	const std::vector<std::string> expected = {
	    "models/crate.md5r",
	    "MD5R model.",
	    "runtime surfaces: packed primitive batches.",
	    "bounds: (-1.000000 -2.000000 -3.000000) to (4.000000 5.000000 6.000000)",
	    "    lod prim drawV drawT material",
	    " 0:  -1    2     8     4 textures/stone",
	    " 1:   1    2     8     4 textures/pbr [classic: PBR]",
	    "-----",
	    "  16 draw verts.",
	    "   8 draw tris.",
	    "   4 prim batches.",
	    "   1 joints.",
	};
	// The whole output is compared, so extra lines fail too. The totals add both meshes: 8 + 8
	// vertices, 4 + 4 triangles and 2 + 2 batches.
	EXPECT_EQ(Prints(), expected);

	struct State {
		bool metadata, partial, defaulted;
		const char *printLine;
		const char *listTail;
	};
	// Metadata-only outranks partial: rows with both flags print only the former. Defaulted is
	// separate and adds its own tail. Rows that need it come last, because making the default
	// model marks the model for the rest of the loop.
	const State states[] = {
	    {false, false, false, "MD5R model.", ""},
	    {false, true, false, "MD5R model with partial static-surface coverage; some packed buffers were not decoded.",
	     " (PARTIAL)"},
	    {true, true, false, "MD5R metadata parsed; packed surface generation is still pending in this build.",
	     " (METADATA-ONLY)"},
	    {false, false, true, "MD5R model.", " (DEFAULTED)"},
	    {true, true, true, "MD5R metadata parsed; packed surface generation is still pending in this build.",
	     " (METADATA-ONLY) (DEFAULTED)"},
	};
	for (const State &s : states) {
		if (s.defaulted) {
			// The cube takes the packed data with it; the mesh comes back without the flag going.
			model.MakeDefaultModel();
			BuildQuads(model, stone);
		}
		// Set after the rebuild, so that neither the default model nor the builder can change what
		// the row asks for.
		model.metadataOnly = s.metadata;
		model.partiallyDecoded = s.partial;
		Common().Clear();
		model.Print();
		ASSERT_GE(Prints().size(), 2u);
		EXPECT_EQ(Prints()[1], s.printLine);
		Common().Clear();
		model.List();
		char head[128];
		// Each mesh from BuildQuads has 8 draw vertices and 4 triangles, so the totals follow from
		// the mesh count, which is two in the first rows and one after the model has been
		// defaulted. Memory is shown in whole kilobytes, rounded down.
		std::snprintf(head, sizeof(head), " %4ik %3i %4i %4i models/crate.md5r(MD5R)", model.Memory() / 1024,
		              model.meshes.Num(), 8 * model.meshes.Num(), 4 * model.meshes.Num());
		EXPECT_EQ(Prints(), (std::vector<std::string>{std::string(head) + s.listTail})) << s.listTail;
	}
}

// ---- Callers that copy packed batches into frame memory ----

class MD5RFrameCopyTest : public MD5RModelTest {
protected:
	// The base fixture goes first, as it registers the variables and replaces the hooks. Frame
	// memory comes last, once the render system pointer and the device configuration are in place.
	void SetUp() override {
		MD5RModelTest::SetUp();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		R_InitFrameData();
	}
	// Undone in reverse: frame memory is shut down while the configuration and render system it
	// was started with are still set.
	void TearDown() override {
		R_ShutdownFrameData();
		glConfig = glDeviceConfig_s{};
		renderSystem = savedRenderSystem;
		MD5RModelTest::TearDown();
	}
	kaRenderSystem *savedRenderSystem = nullptr;
};

TEST_F(MD5RFrameCopyTest, APackedSurfaceWithoutArraysGetsFrameCachesWithOrWithoutIndexes) {
	moRenderModelMD5R model;
	BuildQuads(model, stone);
	ASSERT_TRUE(model.GenerateStaticSurfaces());
	srfTriangles_s *linked = model.Surface(0)->geometry;
	ASSERT_NE(linked->packedMeshRef, nullptr);
	// A surface drawn straight from the packed buffers, as posed surfaces are.
	srfTriangles_s *packed = R_AllocStaticTriSurf();
	// Only counts and links are filled in; the vertex and index arrays stay empty. The frame copy
	// therefore has no source but the packed mesh and the trace positions borrowed from the linked
	// surface.
	packed->numVerts = linked->numVerts;
	packed->numIndexes = linked->numIndexes;
	packed->packedMeshRef = linked->packedMeshRef;
	packed->silTraceVerts = linked->silTraceVerts;
	for (bool wantIndexes : {false, true}) {
		EXPECT_NO_THROW(EXPECT_TRUE(R_CreatePackedSurfaceFrameCaches(packed, false, wantIndexes))) << wantIndexes;
		ASSERT_NE(packed->vertexCacheEntry, nullptr);
		const vertCache_s *entry = packed->vertexCacheEntry;
		// The entry is read back through its address in client memory. Vertex 6 is at (1, 1, 1),
		// so the positions came from the trace side and not from the shifted draw buffer.
		const kaDrawVert *cached = reinterpret_cast<const kaDrawVert *>(entry->clientMemory + entry->offset);
		EXPECT_EQ(cached[6].xyz, kaVec3(1, 1, 1));
		// Cleared so that the next round has to set the vertex entry again for its check to pass.
		// The entries are in frame memory and do not belong to the surface.
		packed->vertexCacheEntry = nullptr;
		packed->indexCacheEntry = nullptr;
	}
	// Arrays sized by a surface smaller than its mesh are never handed to the copy.
	packed->numVerts = linked->numVerts - 1;
	EXPECT_NO_THROW(EXPECT_FALSE(R_CreatePackedSurfaceFrameCaches(packed, false, true)));
	EXPECT_EQ(packed->vertexCacheEntry, nullptr);
	packed->numVerts = linked->numVerts;
	// A broken mesh is the render system's recoverable error, never a bad copy.
	model.meshes[0].drawIndexBuffer = 7;
	EXPECT_THROW(R_CreatePackedSurfaceFrameCaches(packed, false, true), kaException);
	// The mesh and the trace array belong to the model and its linked surface, and the cache
	// entries to the frame. Clearing these pointers keeps the release of this surface from
	// touching what others still own.
	packed->vertexCacheEntry = nullptr;
	packed->indexCacheEntry = nullptr;
	packed->packedMeshRef = nullptr;
	packed->silTraceVerts = nullptr;
	R_ReallyFreeStaticTriSurf(packed);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
