// Light triangles of a packed 51,200-triangle sphere in ten primitive batches under a point light
// that cuts it: the per-batch list from the packed buffers beside the generic light-triangle builder
// over the same triangles copied out of the batches, both given the same facing and cull bytes. The
// two must keep the same triangles (as corner positions) with the same bounds before either is timed.
// Items are triangles.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "MD5RBenchSetUp.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/interaction/Interaction.h"
#include "support/NamedMaterialDecls.h"
#include "support/PointLight.h"

namespace {

// Builds one sphere as a packed model in batches, copies it out as an ordinary surface, and times
// two ways of picking the triangles a light reaches. The scene is made once, on first use, and
// shared by both benchmarks; its cull and facing bytes are computed from the copy and handed to
// both builders. Before timing, each benchmark runs both builders and compares their triangles and
// bounds. Every list a builder returns belongs to the caller, who frees it, so the timed loops
// include allocation and release.
const int SPHERE_ROWS = 160;
const int SPHERE_COLUMNS = 160;
const int ROWS_PER_BATCH = 16;

struct packedLightScene_s {
	moRenderModelMD5R model;
	srfTriangles_s *packed = nullptr;  // the packed surface: mesh pointer and trace vertexes
	srfTriangles_s *generic = nullptr; // the copied batches with their own vertexes and indexes
	kaRenderEntityLocal entity;
	kaRenderLightLocal light;
	srfCullInfo_t cullInfo = {};
	// Stays false if the copy fails or the light does not cut the sphere; then nothing is timed.
	bool ready = false;

	packedLightScene_s() {
		static NamedMaterialDecls decls;
		// Must come first: it sets up the triangle-surface pools and the SIMD code that the rest
		// of the constructor uses.
		MD5RBenchInstall(decls);
		kaSIMD::InitProcessor("bench", false);
		r_usePreciseTriangleInteractions.SetBool(false);
		BuildModel();
		moMD5RMesh &mesh = model.meshes[0];
		const moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];

		generic = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(generic, mesh.numDrawVerts);
		R_AllocStaticTriSurfIndexes(generic, mesh.numDrawIndices);
		generic->numVerts = mesh.numDrawVerts;
		generic->numIndexes = mesh.numDrawIndices;
		if (!model.CopyPrimBatchTriangles(mesh, generic->verts, generic->indexes, nullptr)) {
			// Leaves packed null, which is why ready has to be tested before either builder runs.
			return;
		}
		R_BoundTriSurf(generic);

		packed = R_AllocStaticTriSurf();
		// The packed surface gets no vertexes or indexes of its own, only this pointer into the
		// model and the trace vertexes below, so the model must outlive it.
		packed->packedMeshRef = &mesh;
		packed->numVerts = mesh.numDrawVerts;
		packed->numIndexes = mesh.numDrawIndices;
		// Taken from the copy, so it has to follow R_BoundTriSurf.
		packed->bounds = generic->bounds;
		R_AllocStaticTriSurfSilTraceVerts(packed, packed->numVerts);
		for (int i = 0; i < packed->numVerts; i++) {
			const kaVec4 &p = vb.positions[i];
			packed->silTraceVerts[i] = {p.x, p.y, p.z, 1.0f};
		}

		R_AxisToModelMatrix(mat3_identity, kaVec3(0, 0, 0), entity.modelMatrix);
		entity.parms.axis = mat3_identity;
		// The light stands about 32.6 from the centre of a sphere of radius 20, so it is outside
		// and the far side faces away from it.
		PlaceTestPointLight(light, kaVec3(12, 4, 30), 30.0f);
		// One set of bytes for both: the trace vertexes are the copied vertexes, in the same order.
		R_CalcInteractionCullBits(&entity, generic, &light, cullInfo);
		R_CalcInteractionFacing(&entity, generic, &light, cullInfo);
		// LIGHT_CULL_ALL_FRONT marks a surface wholly inside the light, where no triangle would be
		// culled for lying outside it.
		ready = cullInfo.cullBits != LIGHT_CULL_ALL_FRONT;
	}

	// A sphere of radius 20 in bands of 16 rows, each band a batch over its own vertexes.
	void BuildModel() {
		const int numBatches = SPHERE_ROWS / ROWS_PER_BATCH;
		// A band of 16 rows of quads needs 17 rows of vertexes, and 160 columns need 161, the last
		// closing the seam with its own texture coordinate: 2,737 vertexes and 5,120 triangles a
		// batch.
		const int batchVerts = (ROWS_PER_BATCH + 1) * (SPHERE_COLUMNS + 1);
		const int batchTris = ROWS_PER_BATCH * SPHERE_COLUMNS * 2;
		moMD5RVertexFormatDesc format;
		format.hasPosition = true;
		format.positionDimension = 3;
		format.hasNormal = true;
		format.hasTexCoord[0] = true;
		format.texCoordDimension[0] = 2;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		R_MD5R_InitVertexBufferDesc(vb, format, numBatches * batchVerts);
		moMD5RIndexBufferDesc &sil = model.indexBuffers.Alloc();
		moMD5RIndexBufferDesc &draw = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(sil, numBatches * batchTris * 3);
		R_MD5R_InitIndexBufferDesc(draw, numBatches * batchTris * 3);
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		// These numbers follow the order of the Alloc calls above: one vertex buffer, then the
		// trace indexes at 0 and the draw indexes at 1.
		mesh.silTraceVertexBuffer = mesh.drawVertexBuffer = 0;
		mesh.silTraceIndexBuffer = 0;
		mesh.drawIndexBuffer = 1;
		int index = 0;
		for (int b = 0; b < numBatches; b++) {
			const int first = b * batchVerts;
			for (int r = 0; r <= ROWS_PER_BATCH; r++) {
				// Neighbouring batches repeat their border row: batch 0 at r = 16 and batch 1 at r
				// = 0 both stand at row 16 of 160 and get the same angle, so the bands meet
				// without a gap.
				const float theta = 3.14159265f * float(b * ROWS_PER_BATCH + r) / float(SPHERE_ROWS);
				for (int c = 0; c <= SPHERE_COLUMNS; c++) {
					const float phi = 2.0f * 3.14159265f * float(c) / float(SPHERE_COLUMNS);
					const kaVec3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
					const int v = first + r * (SPHERE_COLUMNS + 1) + c;
					vb.positions[v] = kaVec4(n.x * 20.0f, n.y * 20.0f, n.z * 20.0f, 1.0f);
					vb.normals[v] = n;
					vb.texCoords[0][v] = kaVec4(float(c) / SPHERE_COLUMNS, float(r) / ROWS_PER_BATCH, 0.0f, 0.0f);
				}
			}
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.hasSilTraceGeometry = batch.hasDrawGeometry = true;
			// First vertex, vertex count, first index and triangle count. It is filled before the
			// loop below moves index on, so batch 1 starts at vertex 2,737 and index 15,360.
			batch.silTraceGeometry = {first, batchVerts, index, batchTris};
			batch.drawGeometry = {first, batchVerts, index, batchTris};
			for (int r = 0; r < ROWS_PER_BATCH; r++) {
				for (int c = 0; c < SPHERE_COLUMNS; c++) {
					const int a = r * (SPHERE_COLUMNS + 1) + c;
					// At the top pole a and a + 1 are the same point, so the first triangle of
					// each quad in that row has no area.
					const int corners[6] = {a, a + SPHERE_COLUMNS + 1, a + 1, a + 1, a + SPHERE_COLUMNS + 1,
					                        a + SPHERE_COLUMNS + 2};
					for (int k = 0; k < 6; k++) {
						// Trace indexes count from the batch's own first vertex, draw indexes from
						// the start of the buffer: the first corner of batch 1 is 0 here and 2,737
						// in the next line.
						sil.indices[index] = corners[k];
						draw.indices[index] = first + corners[k];
						index++;
					}
				}
			}
			// The totals must match what the batches hold, since the constructor sizes the copied
			// surface by them: 27,370 vertexes and 153,600 indexes in the end.
			mesh.numSilTraceVerts += batchVerts;
			mesh.numDrawVerts += batchVerts;
			mesh.numSilTraceIndices += batchTris * 3;
			mesh.numDrawIndices += batchTris * 3;
			mesh.numSilTraceTris += batchTris;
			mesh.numDrawTris += batchTris;
		}
	}
};

packedLightScene_s &PackedLightScene() {
	static packedLightScene_s scene;
	return scene;
}

using benchTriangle_t = std::array<float, 9>;

// Turns an index list into corner positions, read from the packed positions if given and from the
// draw vertexes otherwise. Sorting makes the order of the triangles irrelevant, but the corners
// within one must still come in the same order and match exactly.
std::vector<benchTriangle_t> BenchTriangles(const glIndex_t *indexes, int numIndexes, const kaVec4 *positions,
                                            const kaDrawVert *verts) {
	std::vector<benchTriangle_t> out;
	for (int i = 0; i + 3 <= numIndexes; i += 3) {
		benchTriangle_t t;
		for (int k = 0; k < 3; k++) {
			const int v = indexes[i + k];
			const kaVec3 p = positions != nullptr ? kaVec3(positions[v].x, positions[v].y, positions[v].z) : verts[v].xyz;
			t[k * 3 + 0] = p.x;
			t[k * 3 + 1] = p.y;
			t[k * 3 + 2] = p.z;
		}
		out.push_back(t);
	}
	std::sort(out.begin(), out.end());
	return out;
}

srfTriangles_s *PackedLightTris(packedLightScene_s &s) {
	srfTriangles_s *lit = R_AllocStaticTriSurf();
	int backFacing = 0, culled = 0;
	// The two counts are required by the call and dropped here. On failure the unused surface is
	// freed and the caller gets null.
	if (!R_MD5R_CreateLightTris(s.packed, lit, backFacing, culled, s.cullInfo.facing, s.cullInfo.cullBits, false)) {
		R_FreeStaticTriSurf(lit);
		return nullptr;
	}
	return lit;
}

srfTriangles_s *GenericLightTris(packedLightScene_s &s) {
	return R_CreateLightTris(&s.entity, s.generic, &s.light, nullptr, s.cullInfo, false, false);
}

// Both builders keep the same triangles within the same bounds, and the light really cuts the sphere.
bool SameLightTriangles(packedLightScene_s &s) {
	if (!s.ready) {
		return false;
	}
	srfTriangles_s *ours = PackedLightTris(s);
	srfTriangles_s *theirs = GenericLightTris(s);
	// Some triangles must be kept and some rejected, or the comparison would say little about the
	// selection.
	bool same = ours != nullptr && theirs != nullptr && ours->numIndexes > 0 && ours->numIndexes < s.packed->numIndexes;
	if (same) {
		const int numBatches = s.model.meshes[0].primBatches.Num();
		// The packed list begins with one entry per batch, ten here, that is no triangle corner.
		// The corners start after them, and numIndexes counts the corners alone.
		same = BenchTriangles(ours->indexes + numBatches, ours->numIndexes, s.model.vertexBuffers[0].positions.Ptr(),
		                      nullptr) == BenchTriangles(theirs->indexes, theirs->numIndexes, nullptr, s.generic->verts) &&
		       ours->bounds[0] == theirs->bounds[0] && ours->bounds[1] == theirs->bounds[1];
	}
	// Runs after a mismatch too, so neither list is left behind; a builder that failed gave null.
	for (srfTriangles_s *tri : {ours, theirs}) {
		if (tri != nullptr) {
			R_FreeStaticTriSurf(tri);
		}
	}
	return same;
}

void BM_MD5RLightTris_Ours(benchmark::State &state) {
	packedLightScene_s &s = PackedLightScene();
	// This also builds the scene on the first call, outside the timed loop.
	if (!BenchRequire(state, SameLightTriangles(s), "the packed and generic light triangles differ")) {
		return;
	}
	for (auto _ : state) {
		srfTriangles_s *lit = PackedLightTris(s);
		benchmark::DoNotOptimize(lit);
		if (lit != nullptr) {
			R_FreeStaticTriSurf(lit);
		}
	}
	// Counts all 51,200 triangles examined, not the fewer ones kept, so both benchmarks' rates
	// rest on the same input.
	state.SetItemsProcessed(state.iterations() * (s.packed->numIndexes / 3));
}
BENCHMARK(BM_MD5RLightTris_Ours);

// The baseline: the generic builder over the copied triangles, with the same bytes.
void BM_MD5RLightTris_Other(benchmark::State &state) {
	packedLightScene_s &s = PackedLightScene();
	if (!BenchRequire(state, SameLightTriangles(s), "the packed and generic light triangles differ")) {
		return;
	}
	for (auto _ : state) {
		// Takes the same cull bytes as the packed builder, so computing them is in neither time.
		srfTriangles_s *lit = GenericLightTris(s);
		benchmark::DoNotOptimize(lit);
		if (lit != nullptr) {
			R_FreeStaticTriSurf(lit);
		}
	}
	state.SetItemsProcessed(state.iterations() * (s.generic->numIndexes / 3));
}
BENCHMARK(BM_MD5RLightTris_Other);

} // namespace
