// The triangle-surface services of packed models: lookups, per-batch light lists against an
// independent reckoning (tests/fixtures/models/md5r_light_tris.py) and against the generic light
// builder, and decal windings against the generic decal path over the same copied triangles.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "lib/geometry/Winding.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/interaction/Interaction.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullDeclManager.h"
#include "support/PointLight.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

struct triSurfBatch_t {
	int numVerts;
	int numTris;
	int lead; // unused buffer vertexes before the batch, so draw indexes are not output positions
};

// A packed model of one mesh over one vertex buffer: trace indexes relative to each batch in index
// buffer 0, draw indexes absolute in index buffer 1 (after a few unused entries).
struct triSurfPacked_t {
	moRenderModelMD5R model;

	moMD5RMesh &Mesh() { return model.meshes[0]; }

	void Build(std::mt19937 &rng, const std::vector<triSurfBatch_t> &batches, float spread = 20.0f) {
		int total = 0;
		for (const triSurfBatch_t &b : batches) {
			total += b.lead + b.numVerts;
		}
		moMD5RVertexFormatDesc format;
		format.hasPosition = true;
		format.positionDimension = 3;
		format.hasNormal = true;
		format.hasTexCoord[0] = true;
		format.texCoordDimension[0] = 2;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		R_MD5R_InitVertexBufferDesc(vb, format, total);
		std::uniform_real_distribution<float> coord(-spread, spread);
		std::uniform_real_distribution<float> unit(0.0f, 1.0f);
		for (int i = 0; i < total; i++) {
			vb.positions[i] = kaVec4(coord(rng), coord(rng), coord(rng), 1.0f);
			vb.normals[i] = kaVec3(0.0f, 0.0f, 1.0f);
			vb.texCoords[0][i] = kaVec4(unit(rng), unit(rng), 0.0f, 0.0f);
		}
		moMD5RIndexBufferDesc &sil = model.indexBuffers.Alloc();
		moMD5RIndexBufferDesc &draw = model.indexBuffers.Alloc();
		std::vector<int> silIndexes, drawIndexes = {0, 0, 0};
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		mesh.silTraceVertexBuffer = mesh.drawVertexBuffer = 0;
		mesh.silTraceIndexBuffer = 0;
		mesh.drawIndexBuffer = 1;
		int first = 0;
		for (const triSurfBatch_t &b : batches) {
			first += b.lead;
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.hasSilTraceGeometry = batch.hasDrawGeometry = true;
			batch.silTraceGeometry = {first, b.numVerts, int(silIndexes.size()), b.numTris};
			batch.drawGeometry = {first, b.numVerts, int(drawIndexes.size()), b.numTris};
			std::uniform_int_distribution<int> pick(0, b.numVerts - 1);
			for (int t = 0; t < b.numTris; t++) {
				int c[3] = {pick(rng), pick(rng), pick(rng)};
				while (c[1] == c[0]) {
					c[1] = pick(rng);
				}
				while (c[2] == c[0] || c[2] == c[1]) {
					c[2] = pick(rng);
				}
				for (int j = 0; j < 3; j++) {
					silIndexes.push_back(c[j]);
					drawIndexes.push_back(first + c[j]);
				}
			}
			mesh.numSilTraceVerts += b.numVerts;
			mesh.numDrawVerts += b.numVerts;
			mesh.numSilTraceIndices += 3 * b.numTris;
			mesh.numDrawIndices += 3 * b.numTris;
			mesh.numSilTraceTris += b.numTris;
			mesh.numDrawTris += b.numTris;
			first += b.numVerts;
		}
		R_MD5R_InitIndexBufferDesc(sil, int(silIndexes.size()));
		std::copy(silIndexes.begin(), silIndexes.end(), sil.indices.Ptr());
		R_MD5R_InitIndexBufferDesc(draw, int(drawIndexes.size()));
		std::copy(drawIndexes.begin(), drawIndexes.end(), draw.indices.Ptr());
	}

	// The batches copied out into a plain surface with its own vertexes and indexes; null when the
	// copy fails.
	srfTriangles_s *CopiedSurface(const kaBounds &bounds) {
		moMD5RMesh &mesh = Mesh();
		srfTriangles_s *copy = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(copy, mesh.numDrawVerts);
		R_AllocStaticTriSurfIndexes(copy, mesh.numDrawIndices);
		copy->numVerts = mesh.numDrawVerts;
		copy->numIndexes = mesh.numDrawIndices;
		copy->bounds = bounds;
		if (!model.CopyPrimBatchTriangles(mesh, copy->verts, copy->indexes, nullptr)) {
			R_ReallyFreeStaticTriSurf(copy);
			return nullptr;
		}
		return copy;
	}

	// The surface as a static packed surface has it: the trace vertexes batch after batch.
	srfTriangles_s *Surface() {
		moMD5RMesh &mesh = Mesh();
		const moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		tri->packedMeshRef = &mesh;
		tri->numVerts = mesh.numDrawVerts;
		tri->numIndexes = mesh.numDrawIndices;
		R_AllocStaticTriSurfSilTraceVerts(tri, tri->numVerts);
		tri->bounds.Clear();
		int out = 0;
		for (const moMD5RPrimBatch &batch : mesh.primBatches) {
			for (int i = 0; i < batch.silTraceGeometry.numVertices; i++) {
				const kaVec4 &p = vb.positions[batch.silTraceGeometry.firstVertex + i];
				tri->silTraceVerts[out++] = {p.x, p.y, p.z, 1.0f};
				tri->bounds.AddPoint(kaVec3(p.x, p.y, p.z));
			}
		}
		return tri;
	}
};

std::vector<std::string> TriSurfLines(const std::string &text) {
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	return lines;
}

class TriSurfDecls : public NullDeclManager {
public:
	TriSurfDecls() {
		record.name = "textures/decal";
		material.base = &record;
		material.decalStayMilliseconds = 1000;
	}
	const kaMaterial *FindMaterial(const char *, bool) override { return &material; }
	kaDeclLocal record;
	kaMaterial material;
};

class MD5RTriSurfTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		savedHooks = *RenderGeo_GetHooks();
		R_InstallRenderGeoHooks();
		kaSIMD::InitProcessor("test", true);
		savedDecls = declManager;
		declManager = &decls;
	}
	void TearDown() override {
		// Newest first: light surfaces borrow their source's arrays.
		for (auto it = made.rbegin(); it != made.rend(); ++it) {
			R_ReallyFreeStaticTriSurf(*it);
		}
		declManager = savedDecls;
		R_ShutdownFrameData();
		RenderGeo_SetHooks(&savedHooks);
		renderSystem = savedRenderSystem;
	}
	srfTriangles_s *Keep(srfTriangles_s *tri) {
		if (tri != nullptr) {
			made.push_back(tri);
		}
		return tri;
	}

	ScopedConsoleSystems console;
	kaRenderSystem *savedRenderSystem = nullptr;
	renderGeoHooks_s savedHooks = {};
	kaDeclManager *savedDecls = nullptr;
	TriSurfDecls decls;
	std::vector<srfTriangles_s *> made;
};

TEST_F(MD5RTriSurfTest, LookupsAnswerTheMeshBuffersOrNull) {
	std::mt19937 rng(3);
	triSurfPacked_t packed;
	packed.Build(rng, {{6, 4, 0}});
	moMD5RMesh &mesh = packed.Mesh();
	srfTriangles_s *tri = Keep(packed.Surface());
	EXPECT_EQ(R_MD5R_GetMeshForTri(tri), &mesh);
	EXPECT_EQ(R_MD5R_GetDrawVertexBufferForTri(tri), &packed.model.vertexBuffers[0]);
	EXPECT_EQ(R_MD5R_GetSilTraceIndexBufferForTri(tri), &packed.model.indexBuffers[0]);
	EXPECT_EQ(R_MD5R_GetDrawIndexBufferForTri(tri), &packed.model.indexBuffers[1]);
	EXPECT_EQ(R_MD5R_GetSilhouetteEdgeListForTri(tri), &packed.model.silhouetteEdges);
	// No shadow pair, and buffer numbers past the lists.
	EXPECT_EQ(R_MD5R_GetShadowVertexBufferForTri(tri), nullptr);
	EXPECT_EQ(R_MD5R_GetShadowIndexBufferForTri(tri), nullptr);
	mesh.shadowVertexBuffer = 1;
	mesh.shadowIndexBuffer = 2;
	EXPECT_EQ(R_MD5R_GetShadowVertexBufferForTri(tri), nullptr);
	EXPECT_EQ(R_MD5R_GetShadowIndexBufferForTri(tri), nullptr);

	// A surface without a mesh, and a mesh without a model: every lookup null, both builders false.
	srfTriangles_s plain = {};
	moMD5RMesh orphan;
	srfTriangles_s orphaned = {};
	orphaned.packedMeshRef = &orphan;
	kaRenderModelDecal *decal = kaRenderModelDecal::Alloc();
	decalProjectionInfo_s info = {};
	const srfTriangles_s *unpacked[3] = {nullptr, &plain, &orphaned};
	for (const srfTriangles_s *s : unpacked) {
		EXPECT_EQ(R_MD5R_GetMeshForTri(s), nullptr);
		EXPECT_EQ(R_MD5R_GetDrawVertexBufferForTri(s), nullptr);
		EXPECT_EQ(R_MD5R_GetShadowVertexBufferForTri(s), nullptr);
		EXPECT_EQ(R_MD5R_GetSilTraceIndexBufferForTri(s), nullptr);
		EXPECT_EQ(R_MD5R_GetDrawIndexBufferForTri(s), nullptr);
		EXPECT_EQ(R_MD5R_GetShadowIndexBufferForTri(s), nullptr);
		EXPECT_EQ(R_MD5R_GetSilhouetteEdgeListForTri(s), nullptr);
		if (s == nullptr) {
			continue;
		}
		srfTriangles_s out = {};
		int back = 0, culled = 0;
		EXPECT_FALSE(R_MD5R_CreateLightTris(s, &out, back, culled, nullptr, nullptr, true));
		EXPECT_EQ(out.indexes, nullptr);
		EXPECT_FALSE(R_MD5R_CreateDecalTriangles(decal, s, info));
	}
	kaRenderModelDecal::Free(decal);
}

// One light list, its counts and bounds, in the oracle's words.
struct triSurfLightResult_t {
	bool ok = false;
	std::vector<int> list;
	int backFacing = 0;
	int culled = 0;
	kaBounds bounds;
};

triSurfLightResult_t RunLightTris(const srfTriangles_s *tri, const unsigned char *facing, const unsigned char *cull,
                                  bool backFaces, std::vector<srfTriangles_s *> &made) {
	triSurfLightResult_t r;
	srfTriangles_s *out = R_AllocStaticTriSurf();
	made.push_back(out);
	r.ok = R_MD5R_CreateLightTris(tri, out, r.backFacing, r.culled, facing, cull, backFaces);
	const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
	if (r.ok && out->numIndexes > 0) {
		r.list.assign(out->indexes, out->indexes + mesh->primBatches.Num() + out->numIndexes);
	} else if (r.ok) {
		EXPECT_EQ(out->indexes, nullptr);
		r.list.assign(size_t(mesh->primBatches.Num()), 0);
	} else {
		// A late failure leaves an empty list behind.
		EXPECT_EQ(out->indexes, nullptr);
		EXPECT_EQ(out->numIndexes, 0);
	}
	r.bounds = out->bounds;
	return r;
}

TEST_F(MD5RTriSurfTest, LightListsAgreeWithTheIndependentReckoning) {
	std::mt19937 rng(14321);
	std::ostringstream input;
	input.precision(9);
	std::vector<triSurfLightResult_t> results;
	std::vector<std::unique_ptr<triSurfPacked_t>> models;
	for (int c = 0; c < 60; c++) {
		std::vector<triSurfBatch_t> batches;
		const int numBatches = 1 + int(rng() % 4);
		for (int b = 0; b < numBatches; b++) {
			batches.push_back({3 + int(rng() % 12), 1 + int(rng() % 15), int(rng() % 3)});
		}
		models.push_back(std::make_unique<triSurfPacked_t>());
		triSurfPacked_t &packed = *models.back();
		packed.Build(rng, batches);
		moMD5RMesh &mesh = packed.Mesh();
		srfTriangles_s *tri = Keep(packed.Surface());
		// A few damaged meshes: a corner out of range, unequal counts, a trace array too short.
		const int damage = c % 10 == 9 ? int(rng() % 4) : -1;
		moMD5RPrimBatch &last = mesh.primBatches[mesh.primBatches.Num() - 1];
		if (damage == 0) {
			packed.model.indexBuffers[0].indices[last.silTraceGeometry.firstIndex + 1] = last.silTraceGeometry.numVertices;
		} else if (damage == 1) {
			packed.model.indexBuffers[1].indices[last.drawGeometry.firstIndex] = last.drawGeometry.firstVertex - 1;
		} else if (damage == 2 && last.drawGeometry.numPrimitives > 1) {
			last.drawGeometry.numPrimitives--;
		} else if (damage == 3) {
			tri->numVerts -= 1; // a posed surface whose trace array holds fewer entries than the batches walk
		}
		const bool backFaces = rng() % 3 == 0;
		const bool hasFacing = !backFaces || rng() % 2 == 0;
		const bool hasCull = rng() % 4 != 0;
		const int numFaces = tri->numIndexes / 3;
		std::vector<unsigned char> facing(size_t(numFaces) + 1, 1), cull(size_t(tri->numVerts), 0);
		for (unsigned char &f : facing) {
			f = rng() % 4 == 0 ? 0 : 1;
		}
		for (unsigned char &b : cull) {
			b = static_cast<unsigned char>(rng() % 3 == 0 ? 1u << (rng() % 3) : 0u);
		}
		results.push_back(RunLightTris(tri, hasFacing ? facing.data() : nullptr, hasCull ? cull.data() : nullptr,
		                               backFaces, made));

		const kaList<int> &sil = packed.model.indexBuffers[0].indices;
		const kaList<int> &draw = packed.model.indexBuffers[1].indices;
		input << "case\nflags " << backFaces << " " << hasFacing << " " << hasCull << "\nbatches "
		      << mesh.primBatches.Num() << "\n";
		for (const moMD5RPrimBatch &b : mesh.primBatches) {
			input << b.silTraceGeometry.firstIndex << " " << b.silTraceGeometry.numVertices << " "
			      << b.silTraceGeometry.numPrimitives << " " << b.drawGeometry.firstIndex << " "
			      << b.drawGeometry.firstVertex << " " << b.drawGeometry.numVertices << " "
			      << b.drawGeometry.numPrimitives << "\n";
		}
		input << "silindexes " << sil.Num();
		for (int v : sil) {
			input << " " << v;
		}
		input << "\ndrawindexes " << draw.Num();
		for (int v : draw) {
			input << " " << v;
		}
		input << "\ntrace " << tri->numVerts << "\n";
		for (int i = 0; i < tri->numVerts; i++) {
			input << tri->silTraceVerts[i].x << " " << tri->silTraceVerts[i].y << " " << tri->silTraceVerts[i].z << "\n";
		}
		input << "facing " << numFaces;
		for (int i = 0; i < numFaces; i++) {
			input << " " << int(facing[size_t(i)]);
		}
		input << "\ncull " << cull.size();
		for (unsigned char b : cull) {
			input << " " << int(b);
		}
		input << "\n";
	}
	ScopedTempDir dir("md5rlighttris");
	const std::string path = dir.Write("cases.txt", input.str());
	const CommandResult oracle =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/md5r_light_tris.py", {path});
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	const std::vector<std::string> lines = TriSurfLines(oracle.out);
	size_t at = 0;
	int failures = 0, partial = 0;
	for (size_t i = 0; i < results.size(); i++) {
		const triSurfLightResult_t &r = results[i];
		ASSERT_LT(at, lines.size());
		if (lines[at] == "fail") {
			EXPECT_FALSE(r.ok) << "case " << i;
			at++;
			failures++;
			continue;
		}
		ASSERT_TRUE(r.ok) << "case " << i;
		ASSERT_LT(at + 2, lines.size());
		std::istringstream list(lines[at]), counts(lines[at + 1]), box(lines[at + 2]);
		at += 3;
		std::string word;
		size_t n = 0;
		list >> word >> n;
		std::vector<int> expected(n);
		for (int &v : expected) {
			list >> v;
		}
		EXPECT_EQ(r.list, expected) << "case " << i;
		int back = 0, culled = 0;
		counts >> word >> back >> culled;
		EXPECT_EQ(r.backFacing, back) << "case " << i;
		EXPECT_EQ(r.culled, culled) << "case " << i;
		box >> word;
		std::string first;
		box >> first;
		if (first == "cleared") {
			EXPECT_TRUE(r.bounds.IsCleared()) << "case " << i;
			continue;
		}
		float values[6] = {std::stof(first)};
		for (int k = 1; k < 6; k++) {
			box >> values[k];
		}
		for (int k = 0; k < 6; k++) {
			EXPECT_FLOAT_EQ(r.bounds[k / 3][k % 3], values[k]) << "case " << i << " bound " << k;
		}
		partial += (back > 0 || culled > 0) ? 1 : 0;
	}
	EXPECT_EQ(at, lines.size());
	// The damaged meshes really fail and the bytes really drop triangles.
	EXPECT_GE(failures, 3);
	EXPECT_GE(partial, 20);
}

TEST_F(MD5RTriSurfTest, LightListEdgeCases) {
	std::mt19937 rng(5);
	triSurfPacked_t packed;
	packed.Build(rng, {{5, 2, 1}, {4, 2, 2}});
	moMD5RMesh &mesh = packed.Mesh();
	srfTriangles_s *tri = Keep(packed.Surface());
	const int firstDraw = mesh.primBatches[0].drawGeometry.firstIndex;
	const kaList<int> &draw = packed.model.indexBuffers[1].indices;
	const std::vector<int> firstBatch(draw.Ptr() + firstDraw, draw.Ptr() + firstDraw + 6);

	// The first batch keeps its six indexes and the second, facing away, none.
	const unsigned char facing[5] = {1, 1, 0, 0, 1};
	triSurfLightResult_t r = RunLightTris(tri, facing, nullptr, false, made);
	ASSERT_TRUE(r.ok);
	std::vector<int> expected = {6, 0};
	expected.insert(expected.end(), firstBatch.begin(), firstBatch.end());
	EXPECT_EQ(r.list, expected);
	EXPECT_EQ(r.backFacing, 2);

	// Back faces with no facing bytes: every triangle is taken.
	r = RunLightTris(tri, nullptr, nullptr, true, made);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.list.size(), 2u + 12u);
	EXPECT_EQ(r.list[0], 6);
	EXPECT_EQ(r.list[1], 6);

	// All three trace corners of every first-batch triangle outside plane 1: culled, not back-facing.
	std::vector<unsigned char> cull(size_t(tri->numVerts), 0);
	std::fill(cull.begin(), cull.begin() + 5, 2);
	const unsigned char allFacing[5] = {1, 1, 1, 1, 1};
	r = RunLightTris(tri, allFacing, cull.data(), false, made);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.culled, 2);
	EXPECT_EQ(r.backFacing, 0);
	EXPECT_EQ(r.list[0], 0);
	EXPECT_EQ(r.list[1], 6);

	// Without back faces the facing bytes are required; that refusal leaves the new surface untouched.
	srfTriangles_s untouched = {};
	int back = 0, culled = 0;
	EXPECT_FALSE(R_MD5R_CreateLightTris(tri, &untouched, back, culled, nullptr, nullptr, false));
	EXPECT_EQ(untouched.indexes, nullptr);

	// A draw range reaching past the int range lets no negative corner through as inside it.
	{
		moMD5RGeometrySpec &g = mesh.primBatches[1].drawGeometry;
		const moMD5RGeometrySpec saved = g;
		kaList<int> &corners = packed.model.indexBuffers[1].indices;
		const std::vector<int> savedCorners(corners.Ptr() + g.firstIndex, corners.Ptr() + g.firstIndex + 3 * g.numPrimitives);
		g.firstVertex = 0x7FFFFFF0;
		g.numVertices = 0x7FFFFFF0;
		for (int c = 0; c < 3 * g.numPrimitives; c++) {
			corners[g.firstIndex + c] = INT_MIN + c;
		}
		EXPECT_FALSE(RunLightTris(tri, nullptr, nullptr, true, made).ok);
		g = saved;
		for (size_t c = 0; c < savedCorners.size(); c++) {
			corners[g.firstIndex + int(c)] = savedCorners[c];
		}
		EXPECT_TRUE(RunLightTris(tri, nullptr, nullptr, true, made).ok);
	}

	// Unequal draw and trace triangle counts in the second batch fail the whole list, which ends empty.
	mesh.primBatches[1].drawGeometry.numPrimitives = 1;
	r = RunLightTris(tri, nullptr, nullptr, true, made);
	EXPECT_FALSE(r.ok);
	mesh.primBatches[1].drawGeometry.numPrimitives = 2;

	// A range past its index buffer, and batches whose ranges each fit but together hold more
	// triangles than the buffers, are refused before the list is sized from them.
	mesh.primBatches[1].silTraceGeometry.firstIndex = packed.model.indexBuffers[0].numIndices - 3;
	EXPECT_FALSE(RunLightTris(tri, nullptr, nullptr, true, made).ok);
	for (moMD5RPrimBatch &batch : mesh.primBatches) {
		batch.silTraceGeometry = {batch.silTraceGeometry.firstVertex, 9, 0, 4};
		batch.drawGeometry = {1, 9, 3, 4};
	}
	EXPECT_FALSE(RunLightTris(tri, nullptr, nullptr, true, made).ok);
}

// The triangles of a list as corner positions, sorted, so two lists over different index spaces compare.
using triSurfCorners_t = std::vector<std::tuple<float, float, float, float, float, float, float, float, float>>;

triSurfCorners_t CornerSet(const glIndex_t *indexes, int numIndexes, const std::function<kaVec3(int)> &at) {
	triSurfCorners_t out;
	for (int i = 0; i + 3 <= numIndexes; i += 3) {
		const kaVec3 a = at(indexes[i]), b = at(indexes[i + 1]), c = at(indexes[i + 2]);
		out.emplace_back(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z);
	}
	std::sort(out.begin(), out.end());
	return out;
}

TEST_F(MD5RTriSurfTest, PackedLightTrianglesMatchTheGenericBuilderOverTheCopiedTriangles) {
	std::mt19937 rng(808);
	int compared = 0;
	for (int c = 0; c < 12; c++) {
		triSurfPacked_t packed;
		packed.Build(rng, {{20, 30, 3}, {15, 25, 0}, {30, 40, 2}}, 10.0f);
		moMD5RMesh &mesh = packed.Mesh();
		srfTriangles_s *tri = Keep(packed.Surface());
		// The generic surface: the copy of the batches, with its own vertexes and indexes.
		srfTriangles_s *copy = Keep(packed.CopiedSurface(tri->bounds));
		ASSERT_NE(copy, nullptr);
		// The packed surface derives its face planes from the same triangles.
		R_AllocStaticTriSurfVerts(tri, tri->numVerts);
		R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
		std::memcpy(static_cast<void *>(tri->verts), copy->verts, sizeof(kaDrawVert) * size_t(copy->numVerts));
		std::memcpy(tri->indexes, copy->indexes, sizeof(glIndex_t) * size_t(copy->numIndexes));

		kaRenderEntityLocal entity;
		entity.parms.axis.Identity();
		entity.parms.origin = kaVec3(float(c), 0.0f, 0.0f);
		R_AxisToModelMatrix(entity.parms.axis, entity.parms.origin, entity.modelMatrix);
		kaRenderLightLocal light;
		PlaceTestPointLight(light, kaVec3(float(c % 5) - 2.0f, 3.0f, 1.0f), c % 4 == 3 ? 500.0f : 8.0f);
		const bool backFaces = c % 3 == 0;
		srfCullInfo_t packedCull = {}, genericCull = {};
		srfTriangles_s *lit = Keep(R_CreateLightTris(&entity, tri, &light, nullptr, packedCull, backFaces, true));
		srfTriangles_s *ref = Keep(R_CreateLightTris(&entity, copy, &light, nullptr, genericCull, backFaces, true));
		R_FreeInteractionCullInfo(packedCull);
		R_FreeInteractionCullInfo(genericCull);
		ASSERT_NE(lit, nullptr);
		ASSERT_NE(ref, nullptr);
		const moMD5RVertexBufferDesc &vb = packed.model.vertexBuffers[0];
		const int numBatches = mesh.primBatches.Num();
		const triSurfCorners_t packedSet =
		    lit->numIndexes > 0 ? CornerSet(lit->indexes + numBatches, lit->numIndexes, [&](int i) {
			    return kaVec3(vb.positions[i].x, vb.positions[i].y, vb.positions[i].z);
		    })
		                        : triSurfCorners_t();
		const triSurfCorners_t genericSet =
		    CornerSet(ref->indexes, ref->numIndexes, [&](int i) { return copy->verts[i].xyz; });
		EXPECT_EQ(packedSet, genericSet) << "case " << c;
		// A wholly lit surface lends its own indexes and bounds, which may span unused vertexes.
		if (!genericSet.empty() && ref->indexes != copy->indexes) {
			EXPECT_EQ(lit->bounds[0], ref->bounds[0]) << "case " << c;
			EXPECT_EQ(lit->bounds[1], ref->bounds[1]) << "case " << c;
		}
		compared += genericSet.size() < size_t(mesh.numDrawTris) ? 1 : 0;
	}
	EXPECT_GE(compared, 5); // the small lights really cut
}

// A hand-made projection: the volume 0 <= x, y <= 10, -5 <= z <= 5 (bounding planes face out), s = x / 10,
// t = y / 10, no depth fade inside it.
decalProjectionInfo_s TriSurfBoxProjection(const kaMaterial *material, bool parallel, const kaVec3 &origin) {
	decalProjectionInfo_s info = {};
	info.origin = origin;
	info.bounds = kaBounds(kaVec3(-1, -1, -6), kaVec3(11, 11, 6));
	info.boundingPlanes[0] = kaPlane(1, 0, 0, -10);
	info.boundingPlanes[1] = kaPlane(-1, 0, 0, 0);
	info.boundingPlanes[2] = kaPlane(0, 1, 0, -10);
	info.boundingPlanes[3] = kaPlane(0, -1, 0, 0);
	info.boundingPlanes[4] = kaPlane(0, 0, 1, -5);
	info.boundingPlanes[5] = kaPlane(0, 0, -1, -5);
	info.fadePlanes[0] = kaPlane(0, 0, 1, -100);
	info.fadePlanes[1] = kaPlane(0, 0, -1, -100);
	info.textureAxes[0] = kaPlane(0.1f, 0, 0, 0);
	info.textureAxes[1] = kaPlane(0, 0.1f, 0, 0);
	info.material = material;
	info.parallel = parallel;
	info.fadeDepth = 1.0f;
	info.minFacing = -1.0f;
	return info;
}

// Every decal triangle of a chain as (position, st, depth fade) corners, sorted.
std::vector<std::vector<float>> DecalTriangleSet(const kaRenderModelDecal *chain) {
	std::vector<std::vector<float>> out;
	for (const kaRenderModelDecal *d = chain; d != nullptr; d = d->nextDecal) {
		for (int i = 0; i + 3 <= d->tri.numIndexes; i += 3) {
			std::vector<float> t;
			for (int k = 0; k < 3; k++) {
				const int v = d->indexes[i + k];
				const kaDrawVert &p = d->verts[v];
				for (float f : {p.xyz.x, p.xyz.y, p.xyz.z, p.st.x, p.st.y, d->vertDepthFade[v]}) {
					t.push_back(std::round(f * 1e4f) / 1e4f);
				}
			}
			out.push_back(t);
		}
	}
	std::sort(out.begin(), out.end());
	return out;
}

float TriSurfDecalArea(const kaRenderModelDecal *chain, float *maxY = nullptr) {
	float area = 0.0f;
	for (const kaRenderModelDecal *d = chain; d != nullptr; d = d->nextDecal) {
		for (int i = 0; i + 3 <= d->tri.numIndexes; i += 3) {
			const kaVec3 &a = d->verts[d->indexes[i]].xyz;
			const kaVec3 &b = d->verts[d->indexes[i + 1]].xyz;
			const kaVec3 &c = d->verts[d->indexes[i + 2]].xyz;
			area += 0.5f * (b - a).Cross(c - a).Length();
			if (maxY != nullptr) {
				*maxY = std::max({*maxY, a.y, b.y, c.y});
			}
		}
	}
	return area;
}

void FreeTriSurfChain(kaRenderModelDecal *chain) {
	while (chain != nullptr) {
		kaRenderModelDecal *next = chain->nextDecal;
		kaRenderModelDecal::Free(chain);
		chain = next;
	}
}

// One batch of the given triangles over their own corners, unskinned.
void BuildDecalMesh(triSurfPacked_t &packed, const std::vector<kaVec3> &corners) {
	std::mt19937 rng(1);
	const int numTris = int(corners.size() / 3);
	packed.Build(rng, {{int(corners.size()), numTris, 0}});
	moMD5RVertexBufferDesc &vb = packed.model.vertexBuffers[0];
	for (size_t i = 0; i < corners.size(); i++) {
		vb.positions[int(i)] = kaVec4(corners[i].x, corners[i].y, corners[i].z, 1.0f);
	}
	for (int i = 0; i < 3 * numTris; i++) {
		packed.model.indexBuffers[0].indices[i] = i;
		packed.model.indexBuffers[1].indices[3 + i] = i;
	}
}

TEST_F(MD5RTriSurfTest, DecalTrianglesAreClippedOnlyByThePlanesTheyCross) {
	struct decalCase_t {
		const char *what;
		std::vector<kaVec3> corners;
		bool parallel;
		kaVec3 origin;
		float area;
		float maxY;
	};
	const decalCase_t cases[] = {
	    // Partly beyond plane 2 (y = 10): cut there into the trapezoid (2, 2) (8, 2) (6, 10) (4, 10).
	    {"plane 2", {{2, 2, 0}, {8, 2, 0}, {5, 14, 0}}, true, {5, 5, 50}, 32.0f, 10.0f},
	    // Wholly beyond plane 0 beside one inside: only the inner one.
	    {"outside", {{11, 1, 0}, {12, 1, 0}, {11, 2, 0}, {1, 1, 0}, {3, 1, 0}, {1, 3, 0}}, true, {5, 5, 50}, 2.0f, 3.0f},
	    // A corner level with the origin projects nowhere: that triangle goes, the next one stays.
	    {"d = 0", {{5, 5, 3}, {6, 5, 0}, {5, 6, 0}, {1, 1, 0}, {3, 1, 0}, {1, 3, 0}}, false, {5, 5, 3}, 2.0f, 3.0f},
	};
	for (const decalCase_t &c : cases) {
		triSurfPacked_t packed;
		BuildDecalMesh(packed, c.corners);
		srfTriangles_s *tri = Keep(packed.Surface());
		kaRenderModelDecal *chain = kaRenderModelDecal::Alloc();
		ASSERT_TRUE(R_MD5R_CreateDecalTriangles(chain, tri, TriSurfBoxProjection(&decls.material, c.parallel, c.origin)))
		    << c.what;
		float maxY = -1e30f;
		EXPECT_NEAR(TriSurfDecalArea(chain, &maxY), c.area, 1e-3f) << c.what;
		EXPECT_NEAR(maxY, c.maxY, 1e-4f) << c.what;
		FreeTriSurfChain(chain);
	}
}

TEST_F(MD5RTriSurfTest, SkinnedDecalPositionsComeFromTheSurfacePalette) {
	triSurfPacked_t packed;
	BuildDecalMesh(packed, {{-5, 2, 0}, {1, 2, 0}, {-5, 8, 0}});
	moMD5RVertexBufferDesc &vb = packed.model.vertexBuffers[0];
	vb.blendIndices.SetNum(3);
	vb.blendWeights.SetNum(3);
	for (int i = 0; i < 3; i++) {
		vb.blendIndices[i] = 0x0100; // influences 0 and 1 on slots 0 and 1
		vb.blendWeights[i] = kaVec4(0.5f, -0.5f, 0.0f, 0.0f); // stored weights count by magnitude
	}
	packed.Mesh().primBatches[0].numTransforms = 2;
	srfTriangles_s *tri = Keep(packed.Surface());
	R_AllocStaticSkinToModelTransforms(tri, 2);
	// Slot 0 moves by (6, 0, 0), slot 1 by (8, 0, 0): the blend moves the triangle by (7, 0, 0).
	for (int e = 0; e < 2; e++) {
		float *m = tri->skinToModelTransforms + 16 * e;
		std::fill(m, m + 16, 0.0f);
		m[0] = m[5] = m[10] = m[15] = 1.0f;
		m[3] = e == 0 ? 6.0f : 8.0f;
	}
	const decalProjectionInfo_s info = TriSurfBoxProjection(&decls.material, true, kaVec3(5, 5, 50));
	kaRenderModelDecal *chain = kaRenderModelDecal::Alloc();
	ASSERT_TRUE(R_MD5R_CreateDecalTriangles(chain, tri, info));
	// Moved to (2, 2) (8, 2) (2, 8): wholly inside, area 18.
	EXPECT_NEAR(TriSurfDecalArea(chain), 18.0f, 1e-3f);
	FreeTriSurfChain(chain);

	// A blend index past the batch's palette, and a palette shorter than the batches need, fail.
	vb.blendIndices[1] = 0x0200;
	chain = kaRenderModelDecal::Alloc();
	EXPECT_FALSE(R_MD5R_CreateDecalTriangles(chain, tri, info));
	vb.blendIndices[1] = 0x0100;
	tri->numSkinToModelTransforms = 1;
	EXPECT_FALSE(R_MD5R_CreateDecalTriangles(chain, tri, info));
	tri->numSkinToModelTransforms = 2;
	FreeTriSurfChain(chain);
}

TEST_F(MD5RTriSurfTest, PackedDecalWindingsMatchTheGenericPathOverTheCopiedTriangles) {
	std::mt19937 rng(4242);
	int nonEmpty = 0;
	for (int c = 0; c < 8; c++) {
		triSurfPacked_t packed;
		packed.Build(rng, {{12, 16, 1}, {10, 12, 0}}, 8.0f);
		srfTriangles_s *tri = packed.Surface();
		srfTriangles_s *copy = packed.CopiedSurface(tri->bounds);
		ASSERT_NE(copy, nullptr);

		kaRenderModelStatic packedModel, genericModel;
		packedModel.InitEmpty("_packed_decal");
		genericModel.InitEmpty("_generic_decal");
		packedModel.AddSurface({0, &decls.material, tri});
		genericModel.AddSurface({0, &decls.material, copy});

		kaFixedWinding quad;
		quad.SetNumPoints(4);
		const float half = 3.0f + float(c);
		const float cx = float(c % 3) - 1.0f;
		const float pts[4][4] = {{cx - half, -half, 0, 0}, {cx - half, half, 0, 1}, {cx + half, half, 1, 1},
		                         {cx + half, -half, 1, 0}};
		for (int i = 0; i < 4; i++) {
			quad[i] = kaVec5(pts[i][0], pts[i][1], -2.0f, pts[i][2], pts[i][3]);
		}
		decalProjectionInfo_s info;
		ASSERT_TRUE(kaRenderModelDecal::CreateProjectionInfo(info, quad, kaVec3(cx, 0.5f, 12.0f), c % 2 == 0, 3.0f,
		                                                     &decls.material, 100));
		info.forceDecal = true;
		kaRenderModelDecal *packedChain = kaRenderModelDecal::Alloc();
		kaRenderModelDecal *genericChain = kaRenderModelDecal::Alloc();
		ASSERT_TRUE(R_MD5R_CreateDecalTriangles(packedChain, tri, info));
		genericChain->CreateDecal(&genericModel, info);
		const auto packedSet = DecalTriangleSet(packedChain);
		EXPECT_EQ(packedSet, DecalTriangleSet(genericChain)) << "case " << c;
		// The packed surface goes through the packed branch of the decal code too.
		kaRenderModelDecal *viaModel = kaRenderModelDecal::Alloc();
		viaModel->CreateDecal(&packedModel, info);
		EXPECT_EQ(DecalTriangleSet(viaModel), packedSet) << "case " << c;
		nonEmpty += packedSet.empty() ? 0 : 1;
		FreeTriSurfChain(packedChain);
		FreeTriSurfChain(genericChain);
		FreeTriSurfChain(viaModel);
	}
	EXPECT_GE(nonEmpty, 6);
}

TEST_F(MD5RTriSurfTest, CopiesOfAPackedSurfaceFitItsArraysAndItsTraceArray) {
	std::mt19937 rng(77);
	triSurfPacked_t packed;
	packed.Build(rng, {{8, 6, 2}, {6, 4, 1}});
	moMD5RMesh &mesh = packed.Mesh();
	srfTriangles_s *tri = Keep(packed.Surface());
	std::vector<kaDrawVert> verts(size_t(mesh.numDrawVerts));
	std::vector<int> indexes(size_t(mesh.numDrawIndices));
	// A posed surface's trace array moved off the buffer: it is what the copy reads when it fits.
	for (int i = 0; i < tri->numVerts; i++) {
		tri->silTraceVerts[i].x += 100.0f;
	}
	packed.model.joints.SetNum(1);
	const auto maxX = [&verts]() {
		float x = -1e30f;
		for (const kaDrawVert &v : verts) {
			x = std::max(x, v.xyz.x);
		}
		return x;
	};
	ASSERT_TRUE(R_MD5R_CopySurfaceTriangles(tri, verts.data(), indexes.data()));
	EXPECT_GE(maxX(), 80.0f);
	// A trace array shorter than the mesh's trace vertexes is left out: positions come from the buffer.
	mesh.numSilTraceVerts = tri->numVerts + 1;
	ASSERT_TRUE(R_MD5R_CopySurfaceTriangles(tri, verts.data(), indexes.data()));
	EXPECT_LT(maxX(), 30.0f);
	mesh.numSilTraceVerts = tri->numVerts;
	// Arrays of another size than the mesh's copy are refused rather than overrun.
	tri->numVerts -= 1;
	EXPECT_FALSE(R_MD5R_CopySurfaceTriangles(tri, verts.data(), indexes.data()));
	packed.model.joints.Clear();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
