// Posing a jointed packed mesh of 20,000 vertices and 60 joints for one entity: the instantiation on
// the direct path (skinning the packed batches), the same mesh through its deformation template, and
// the surface the direct path makes written by a plain scalar loop (skin matrices; every vertex's
// blended position and basis with its texture coordinates and colour, its trace copy and the bounds;
// the draw indexes); then the same three for the mesh without a basis, whose positions alone are
// skinned. The answers are checked first: both paths' positions equal the loop's, and the direct
// path's whole surface is the loop's.

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "MD5RBenchSetUp.h"
#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "support/MaterialBuilder.h"
#include "support/NamedMaterialDecls.h"

namespace {

const int SKIN_BATCHES = 100;
const int SKIN_BATCH_VERTS = 200;
const int SKIN_VERTS = SKIN_BATCHES * SKIN_BATCH_VERTS;
const int SKIN_JOINTS = 60;
const int SKIN_SLOTS = 4;

kaJointMat SkinJoint(int j, float phase) {
	const float a = 0.05f * float(j) + phase;
	kaJointMat m;
	const float c = std::cos(a), s = std::sin(a);
	const float rows[3][4] = {{c, -s, 0.0f, float(j)}, {s, c, 0.0f, 0.5f * float(j)}, {0.0f, 0.0f, 1.0f, phase}};
	std::memcpy(m.mat, rows, sizeof(rows));
	return m;
}

// One mesh over one buffer: every batch four slots of a transform list into the 60 joints, three
// stored weights and the implicit fourth, positions and, with basis, normals and both tangents.
void SkinBuildModel(moRenderModelMD5R &model, const kaMaterial *material, bool basis) {
	model.InitEmpty("models/bench_skinned.md5r");
	model.joints.SetNum(SKIN_JOINTS);
	model.defaultPose.SetNum(SKIN_JOINTS);
	model.skinSpaceToLocalMats.SetNum(SKIN_JOINTS);
	for (int j = 0; j < SKIN_JOINTS; j++) {
		model.skinSpaceToLocalMats[j] = SkinJoint(j, 0.25f);
	}
	moMD5RVertexFormatDesc format;
	format.hasPosition = true;
	format.positionDimension = 3;
	format.hasBlendIndex = format.hasBlendWeight = true;
	format.numBlendWeights = 3;
	format.numBlendTransforms = 4;
	format.hasNormal = format.hasTangent = format.hasBinormal = basis;
	format.hasTexCoord[0] = true;
	format.texCoordDimension[0] = 2;
	moMD5RVertexBufferDesc vb;
	R_MD5R_InitVertexBufferDesc(vb, format, SKIN_VERTS);
	for (int v = 0; v < SKIN_VERTS; v++) {
		const int k = v % SKIN_BATCH_VERTS;
		vb.positions[v] = kaVec4(float(k % 20), float(k / 20), 0.01f * float(v % 97), 1.0f);
		vb.blendIndices[v] = 0x03020100u;
		const float w0 = 0.4f + 0.001f * float(v % 100), w1 = 0.3f, w2 = 0.2f;
		vb.blendWeights[v] = kaVec4(w0, w1, w2, 1.0f - w0 - w1 - w2);
		if (basis) {
			vb.normals[v] = kaVec3(0.0f, 0.0f, 1.0f);
			vb.tangents[v] = kaVec3(1.0f, 0.0f, 0.0f);
			vb.binormals[v] = kaVec3(0.0f, 1.0f, 0.0f);
		}
		vb.texCoords[0][v] = kaVec4(float(k % 20) / 20.0f, float(k / 20) / 10.0f, 0.0f, 0.0f);
	}
	model.vertexBuffers.Append(vb);
	const int tris = SKIN_BATCH_VERTS - 2;
	moMD5RIndexBufferDesc drawIndexes, silIndexes;
	R_MD5R_InitIndexBufferDesc(drawIndexes, SKIN_BATCHES * tris * 3);
	R_MD5R_InitIndexBufferDesc(silIndexes, SKIN_BATCHES * tris * 3);
	moMD5RMesh mesh;
	mesh.model = &model;
	mesh.material = material;
	mesh.drawVertexBuffer = mesh.silTraceVertexBuffer = 0;
	mesh.drawIndexBuffer = 0;
	mesh.silTraceIndexBuffer = 1;
	int at = 0;
	for (int b = 0; b < SKIN_BATCHES; b++) {
		moMD5RPrimBatch batch;
		batch.numTransforms = SKIN_SLOTS;
		for (int s = 0; s < SKIN_SLOTS; s++) {
			batch.transforms.Append((b * 7 + s * 13) % SKIN_JOINTS);
		}
		batch.hasDrawGeometry = batch.hasSilTraceGeometry = true;
		batch.drawGeometry = {b * SKIN_BATCH_VERTS, SKIN_BATCH_VERTS, at, tris};
		batch.silTraceGeometry = batch.drawGeometry;
		for (int t = 0; t < tris; t++) {
			const int corners[3] = {t, t + 1 + (t & 1), t + 2 - (t & 1)};
			for (int c : corners) {
				drawIndexes.indices[at] = b * SKIN_BATCH_VERTS + c;
				silIndexes.indices[at] = c;
				at++;
			}
		}
		mesh.primBatches.Append(batch);
	}
	model.indexBuffers.Append(drawIndexes);
	model.indexBuffers.Append(silIndexes);
	mesh.numDrawVerts = mesh.numSilTraceVerts = SKIN_VERTS;
	mesh.numDrawIndices = mesh.numSilTraceIndices = at;
	mesh.numDrawTris = mesh.numSilTraceTris = at / 3;
	model.meshes.Append(mesh);
	model.meshes[0].model = &model;
	model.BuildLevelsOfDetail();
	model.BuildDynamicMeshTemplate(model.meshes[0]);
}

struct SkinBench {
	NamedMaterialDecls decls;
	moRenderModelMD5R direct;
	moRenderModelMD5R templated;
	std::vector<kaJointMat> entityJoints;
	renderEntity_s entity;

	explicit SkinBench(bool basis) {
		MD5RBenchInstall(decls);
		kaMaterial &plain = decls.Material("models/bench_skin");
		MaterialBuilder(plain).AddStage();
		// The same mesh behind a PBR material takes the template path.
		kaMaterial &pbr = decls.Material("models/bench_skin_pbr");
		MaterialBuilder(pbr).AddStage();
		pbr.pbr.hasPBR = true;
		SkinBuildModel(direct, &plain, basis);
		SkinBuildModel(templated, &pbr, basis);
		for (int j = 0; j < SKIN_JOINTS; j++) {
			entityJoints.push_back(SkinJoint(j, 0.5f));
		}
		std::memset(static_cast<void *>(&entity), 0, sizeof(entity));
		entity.axis = mat3_identity;
		entity.jointMats = entityJoints.data();
		entity.jointCount = SKIN_JOINTS;
	}
};

// What the direct path makes, as a plain scalar loop: skin matrices, then per vertex the blended
// matrix over its four slots (the implicit weight signed, the others by magnitude) applied to
// position and basis, the vertex's texture coordinates and colour, its trace copy and the bounds;
// then the draw indexes.
struct skinScalarSurface_t {
	std::vector<kaDrawVert> verts;
	std::vector<moSilTraceVertT> trace;
	std::vector<int> indexes;
	kaBounds bounds;
};

template <bool BASIS>
void SkinScalarLoop(const moRenderModelMD5R &model, const kaJointMat *entityJoints, skinScalarSurface_t &out) {
	std::vector<kaJointMat> skin(SKIN_JOINTS);
	for (int j = 0; j < SKIN_JOINTS; j++) {
		const float *a = entityJoints[j].mat, *b = model.skinSpaceToLocalMats[j].mat;
		float *r = skin[size_t(j)].mat;
		for (int row = 0; row < 3; row++) {
			for (int col = 0; col < 4; col++) {
				float sum = col == 3 ? a[row * 4 + 3] : 0.0f;
				for (int k = 0; k < 3; k++) {
					sum += a[row * 4 + k] * b[k * 4 + col];
				}
				r[row * 4 + col] = sum;
			}
		}
	}
	const moMD5RMesh &mesh = model.meshes[0];
	const moMD5RVertexBufferDesc &vb = model.vertexBuffers[0];
	out.verts.resize(SKIN_VERTS);
	out.trace.resize(SKIN_VERTS);
	out.bounds.Clear();
	int o = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		for (int k = 0; k < batch.drawGeometry.numVertices; k++) {
			const int v = batch.drawGeometry.firstVertex + k;
			const kaVec4 &w = vb.blendWeights[v];
			const kaVec4 &p = vb.positions[v];
			kaDrawVert &d = out.verts[size_t(o)];
			// With the basis the influences' matrices are blended and applied once; without it each
			// influence moves the point and the moved points are blended.
			float m[12] = {};
			float sum[3] = {};
			for (int i = 0; i < 4; i++) {
				const float weight = i == 3 ? w[i] : std::fabs(w[i]);
				if (weight == 0.0f) {
					continue;
				}
				const int slot = int((vb.blendIndices[v] >> (8 * i)) & 0xFFu);
				const float *j = skin[size_t(batch.transforms[slot])].mat;
				if (BASIS) {
					for (int f = 0; f < 12; f++) {
						m[f] += weight * j[f];
					}
				} else {
					for (int r = 0; r < 3; r++) {
						sum[r] += (j[r * 4] * p.x + j[r * 4 + 1] * p.y + j[r * 4 + 2] * p.z + j[r * 4 + 3] * p.w) * weight;
					}
				}
			}
			auto apply = [&](const kaVec3 &x, float t) {
				return kaVec3(m[0] * x.x + m[1] * x.y + m[2] * x.z + m[3] * t, m[4] * x.x + m[5] * x.y + m[6] * x.z + m[7] * t,
				              m[8] * x.x + m[9] * x.y + m[10] * x.z + m[11] * t);
			};
			if (BASIS) {
				d.xyz = apply(kaVec3(p.x, p.y, p.z), 1.0f);
				d.normal = apply(vb.normals[v], 0.0f);
				d.tangents[0] = apply(vb.tangents[v], 0.0f);
				d.tangents[1] = apply(vb.binormals[v], 0.0f);
			} else {
				d.xyz.Set(sum[0], sum[1], sum[2]);
				d.normal.Zero();
				d.tangents[0].Zero();
				d.tangents[1].Zero();
			}
			d.st.Set(vb.texCoords[0][v].x, vb.texCoords[0][v].y);
			for (unsigned char &c : d.color) {
				c = 0xFF;
			}
			for (unsigned char &a : d.auxBytes) {
				a = 0;
			}
			out.trace[size_t(o)] = {d.xyz.x, d.xyz.y, d.xyz.z, 1.0f};
			out.bounds.AddPoint(d.xyz);
			o++;
		}
	}
	const moMD5RIndexBufferDesc &draw = model.indexBuffers[mesh.drawIndexBuffer];
	out.indexes.resize(size_t(mesh.numDrawIndices));
	int x = 0, base = 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		const moMD5RGeometrySpec &g = batch.drawGeometry;
		for (int c = 0; c < 3 * g.numPrimitives; c++) {
			out.indexes[size_t(x++)] = base + draw.indices[g.firstIndex + c] - g.firstVertex;
		}
		base += g.numVertices;
	}
}

void SkinScalar(const moRenderModelMD5R &model, const kaJointMat *entityJoints, skinScalarSurface_t &out) {
	if (model.vertexBuffers[0].normals.Num() == SKIN_VERTS) {
		SkinScalarLoop<true>(model, entityJoints, out);
	} else {
		SkinScalarLoop<false>(model, entityJoints, out);
	}
}

bool SkinNear(const kaVec3 &a, const kaVec3 &b) {
	const kaVec3 d = a - b;
	return std::fabs(d.x) <= 1e-3f && std::fabs(d.y) <= 1e-3f && std::fabs(d.z) <= 1e-3f;
}

bool SkinMatches(const srfTriangles_s *tri, const skinScalarSurface_t &want) {
	if (tri == nullptr || tri->numVerts < SKIN_VERTS) {
		return false;
	}
	for (int v = 0; v < SKIN_VERTS; v++) {
		if (!SkinNear(tri->verts[v].xyz, want.verts[size_t(v)].xyz)) {
			return false;
		}
	}
	return true;
}

// The direct path's whole surface against the loop's: basis, texture coordinates, colours, trace
// copies, indexes and bounds.
bool SkinSurfaceMatches(const srfTriangles_s *tri, const skinScalarSurface_t &want) {
	if (!SkinMatches(tri, want) || tri->numVerts != SKIN_VERTS || tri->numIndexes != int(want.indexes.size()) ||
	    tri->silTraceVerts == nullptr) {
		return false;
	}
	for (int v = 0; v < SKIN_VERTS; v++) {
		const kaDrawVert &a = tri->verts[v], &b = want.verts[size_t(v)];
		const moSilTraceVertT &t = tri->silTraceVerts[v];
		if (!SkinNear(a.normal, b.normal) || !SkinNear(a.tangents[0], b.tangents[0]) ||
		    !SkinNear(a.tangents[1], b.tangents[1]) || a.st != b.st || std::memcmp(a.color, b.color, 4) != 0 ||
		    std::memcmp(a.auxBytes, b.auxBytes, 4) != 0 || t.x != a.xyz.x || t.y != a.xyz.y || t.z != a.xyz.z ||
		    t.w != 1.0f) {
			return false;
		}
	}
	return std::memcmp(tri->indexes, want.indexes.data(), want.indexes.size() * sizeof(int)) == 0 &&
	       SkinNear(tri->bounds[0], want.bounds[0]) && SkinNear(tri->bounds[1], want.bounds[1]);
}

void RunInstantiate(benchmark::State &state, bool viaTemplate, bool basis) {
	SkinBench bench(basis);
	moRenderModelMD5R &model = viaTemplate ? bench.templated : bench.direct;
	skinScalarSurface_t want;
	SkinScalar(model, bench.entityJoints.data(), want);
	kaRenderModel *instance = model.InstantiateDynamicModel(&bench.entity, nullptr, nullptr, 0xFFFFFFBFu);
	const srfTriangles_s *tri = instance != nullptr && instance->NumSurfaces() == 1 ? instance->Surface(0)->geometry : nullptr;
	const bool ok = BenchRequire(state, tri != nullptr, "no posed surface") &&
	                BenchRequire(state, (tri->packedMeshRef != nullptr) != viaTemplate, "the other path was taken") &&
	                BenchRequire(state, viaTemplate ? SkinMatches(tri, want) : SkinSurfaceMatches(tri, want),
	                             "the posed surface differs from the loop's");
	if (ok) {
		for (auto _ : state) {
			instance = model.InstantiateDynamicModel(&bench.entity, nullptr, instance, 0xFFFFFFBFu);
			benchmark::DoNotOptimize(instance);
		}
	}
	delete instance;
	state.SetItemsProcessed(state.iterations() * SKIN_VERTS);
}

void RunInstantiateLoop(benchmark::State &state, bool basis) {
	SkinBench bench(basis);
	skinScalarSurface_t out;
	SkinScalar(bench.direct, bench.entityJoints.data(), out);
	kaRenderModel *instance = bench.direct.InstantiateDynamicModel(&bench.entity, nullptr, nullptr, 0xFFFFFFBFu);
	const srfTriangles_s *tri = instance != nullptr && instance->NumSurfaces() == 1 ? instance->Surface(0)->geometry : nullptr;
	if (BenchRequire(state, SkinSurfaceMatches(tri, out), "the loop's surface differs from the direct path's")) {
		for (auto _ : state) {
			SkinScalar(bench.direct, bench.entityJoints.data(), out);
			benchmark::DoNotOptimize(out.verts.data());
			benchmark::DoNotOptimize(out.indexes.data());
		}
	}
	delete instance;
	state.SetItemsProcessed(state.iterations() * SKIN_VERTS);
}

void BM_MD5RInstantiate_Ours(benchmark::State &state) { RunInstantiate(state, false, true); }
BENCHMARK(BM_MD5RInstantiate_Ours)->Unit(benchmark::kMicrosecond);

void BM_MD5RInstantiateTemplate(benchmark::State &state) { RunInstantiate(state, true, true); }
BENCHMARK(BM_MD5RInstantiateTemplate)->Unit(benchmark::kMicrosecond);

void BM_MD5RInstantiate_Other(benchmark::State &state) { RunInstantiateLoop(state, true); }
BENCHMARK(BM_MD5RInstantiate_Other)->Unit(benchmark::kMicrosecond);

// The same mesh without normals or tangents, as the demo's figure is: only the positions are skinned.
void BM_MD5RInstantiatePositions_Ours(benchmark::State &state) { RunInstantiate(state, false, false); }
BENCHMARK(BM_MD5RInstantiatePositions_Ours)->Unit(benchmark::kMicrosecond);

void BM_MD5RInstantiatePositionsTemplate(benchmark::State &state) { RunInstantiate(state, true, false); }
BENCHMARK(BM_MD5RInstantiatePositionsTemplate)->Unit(benchmark::kMicrosecond);

void BM_MD5RInstantiatePositions_Other(benchmark::State &state) { RunInstantiateLoop(state, false); }
BENCHMARK(BM_MD5RInstantiatePositions_Other)->Unit(benchmark::kMicrosecond);

} // namespace
