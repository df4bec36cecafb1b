// An MD5 mesh of 20,000 vertices with four weights each posed by kaMD5Mesh::UpdateSurface, on the
// tangent path (bind frames by skin matrices) and on TransformVertsNew (joint-relative weights by
// the entity's joints), each beside a plain scalar loop over per-vertex records that computes the
// same vertices. Both answers are checked against each other before anything is timed.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/NamedMaterialDecls.h"

namespace {

const int SKIN_GRID_X = 200;
const int SKIN_GRID_Y = 100;
// 200 by 100 gives 20,000 vertices. The text generator, the scalar loops and the checks all rely
// on vertex v sitting at column v % 200 and row v / 200, with its weights at 4v to 4v + 3.
const int SKIN_VERTS = SKIN_GRID_X * SKIN_GRID_Y;
const int SKIN_JOINTS = 64;
const char *const SKIN_MODEL = "models/bench/skin.md5mesh";

// A chain of joints up z; every grid vertex weighs four joints near its height.
std::string SkinBenchText() {
	std::ostringstream s;
	s << "MD5Version 10\ncommandline \"\"\nnumJoints " << SKIN_JOINTS << "\nnumMeshes 1\njoints {\n";
	for (int j = 0; j < SKIN_JOINTS; j++) {
		// Joint 0 gets parent -1, the root, and each later joint hangs from the one before. The
		// second triple is the x, y and z of a unit quaternion whose w the format leaves out; the
		// largest z, 0.63, stays below one, so w is real.
		s << "\t\"j" << j << "\" " << (j - 1) << " ( 0 0 " << j * 2 << " ) ( 0 0 " << 0.01 * j << " )\n";
	}
	s << "}\nmesh {\n\tshader \"models/bench/skin\"\n\tnumverts " << SKIN_VERTS << "\n";
	char line[160];
	for (int v = 0; v < SKIN_VERTS; v++) {
		std::snprintf(line, sizeof(line), "\tvert %d ( %.4f %.4f ) %d 4\n", v, (v % SKIN_GRID_X) / double(SKIN_GRID_X),
		              (v / SKIN_GRID_X) / double(SKIN_GRID_Y), v * 4);
		s << line;
	}
	// Must equal the number of tri lines written below: 199 * 99 * 2 = 39,402.
	s << "\tnumtris " << (SKIN_GRID_X - 1) * (SKIN_GRID_Y - 1) * 2 << "\n";
	int t = 0;
	for (int y = 0; y + 1 < SKIN_GRID_Y; y++) {
		for (int x = 0; x + 1 < SKIN_GRID_X; x++) {
			// The corners of one grid cell, split along a-c into two triangles of the same
			// winding. The first cell has a 0, b 1, c 201 and d 200, giving 0 201 1 and 0 200 201.
			const int a = y * SKIN_GRID_X + x, b = a + 1, c = a + SKIN_GRID_X + 1, d = a + SKIN_GRID_X;
			s << "\ttri " << t++ << " " << a << " " << c << " " << b << "\n";
			s << "\ttri " << t++ << " " << a << " " << d << " " << c << "\n";
		}
	}
	s << "\tnumweights " << SKIN_VERTS * 4 << "\n";
	// They sum to one, so the blended matrices keep the full weight of a point's translation.
	const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
	for (int v = 0; v < SKIN_VERTS; v++) {
		const int x = v % SKIN_GRID_X, y = v / SKIN_GRID_X;
		// Integer division spreads the 100 rows over the chain: row 0 starts at joint 0, row 50 at
		// 30 and row 99 at 59. The four joints from base therefore stay below SKIN_JOINTS.
		const int base = std::min(SKIN_JOINTS - 4, y * (SKIN_JOINTS - 4) / SKIN_GRID_Y);
		for (int k = 0; k < 4; k++) {
			const int joint = base + k;
			// The y offset grows by 0.1 with k and z depends on the joint, so the four influences
			// of a vertex differ and pairing an offset with the wrong joint changes the result.
			std::snprintf(line, sizeof(line), "\tweight %d %d %.2f ( %.4f %.4f %.4f )\n", v * 4 + k, joint, weights[k],
			              x * 0.5 - 50.0, 5.0 + 0.1 * k, y * 0.5 - joint * 2.0 * 0.25);
			s << line;
		}
	}
	s << "}\n";
	return s.str();
}

struct SkinBench {
	std::unique_ptr<kaRenderModelMD5> model;
	// ent.jointMats points into this vector, so it must not be resized once setup is done.
	std::vector<kaJointMat> entityJoints;
	std::vector<kaJointMat> skinJoints;
	renderEntity_s ent;
	modelSurface_s surf = {0, nullptr, nullptr};
	// The scalar loop's own records.
	struct influence_t {
		int joint;
		float weight;
		kaVec3 offset; // joint-relative, unweighted
	};
	std::vector<influence_t> influences; // four a vertex
	std::vector<kaDrawVert> scalarVerts;
};

// The processor the engine runs with, not the generic one, for one benchmark; the others of the
// program keep theirs.
class SkinBenchProcessor {
public:
	SkinBenchProcessor() : wasGeneric(std::strcmp(SIMDProcessor->GetName(), "generic code") == 0) {
		kaSIMD::InitProcessor("bench_renderer", false);
	}
	~SkinBenchProcessor() {
		if (wasGeneric) {
			kaSIMD::InitProcessor("bench_renderer", true);
		}
	}

private:
	bool wasGeneric;
};

// Called by every benchmark. The global services are bound again each time because quiet belongs
// to the caller and the pointers to it hold only while it lives; the model, the pose and the
// scalar records are built on the first call and kept.
SkinBench &SetUpSkinBench(QuietCommon &quiet) {
	kaLib::common = &quiet;
	common = &quiet;
	if (kaLib::cvarSystem == nullptr) {
		kaLib::cvarSystem = cvarSystem;
	}
	kaCVar::RegisterStaticVars();
	kaSIMD::Init();
	R_InitTriSurfData();
	static renderGeoHooks_s none = {};
	RenderGeo_SetHooks(&none);
	static NamedMaterialDecls decls;
	declManager = &decls;
	tr.defaultMaterial = &decls.Material("_default");
	static WholeFileMemoryFileSystem files;
	kaLib::fileSystem = &files;
	fileSystem = &files;
	r_useDeferredTangents.SetBool(true);
	// The check reads the posed vertices from the surface's verts array, so skinning has to happen
	// on the CPU.
	r_gpuSkinning.SetBool(false);

	static SkinBench bench;
	if (bench.model != nullptr) {
		return bench;
	}
	files.files[SKIN_MODEL] = SkinBenchText();
	bench.model.reset(new kaRenderModelMD5);
	bench.model->InitFromFile(SKIN_MODEL);
	// A fixed seed, so every run of the same build measures the same pose.
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> angle(-0.5f, 0.5f);
	bench.entityJoints.resize(SKIN_JOINTS);
	for (int j = 0; j < SKIN_JOINTS; j++) {
		const float a = angle(rng), c = std::cos(a), s = std::sin(a);
		kaJointMat &m = bench.entityJoints[size_t(j)];
		// Three rows of four, translation last: a turn about z of up to half a radian, a shift of
		// up to 0.5 in x and y, and the bind height 2j. Braced lists evaluate left to right, so
		// the x shift is drawn before the y shift.
		const float rows[12] = {c, -s, 0, angle(rng), s, c, 0, angle(rng), 0, 0, 1, 2.0f * j};
		std::copy(rows, rows + 12, m.mat);
	}
	bench.skinJoints.resize(SKIN_JOINTS);
	// The multiply reads SKIN_JOINTS matrices from the model, so it is skipped when the model has
	// another count; SkinAnswersAgree then reports the failed load.
	if (bench.model->NumJoints() == SKIN_JOINTS) {
		// Each product takes a bind-pose point into its joint's space and on to the posed place,
		// which is what the tangent path needs; the other path uses entityJoints directly.
		SIMDProcessor->MultiplyJoints(bench.skinJoints.data(), bench.entityJoints.data(),
		                              bench.model->GetSkinSpaceToLocalMats(), SKIN_JOINTS);
	}
	std::memset(static_cast<void *>(&bench.ent), 0, sizeof(bench.ent));
	bench.ent.axis = mat3_identity;
	bench.ent.jointMats = bench.entityJoints.data();
	bench.ent.jointCount = SKIN_JOINTS;
	if (bench.model->meshes.Num() == 1) {
		const kaMD5Mesh &mesh = bench.model->meshes[0];
		for (int w = 0; w < mesh.NumWeights(); w++) {
			const kaVec4 &sw = mesh.scaledWeights[w];
			// The index is a byte offset into the joint matrices, 48 bytes (12 floats) each, so
			// 144 means joint 3. The stored offset is already multiplied by its weight: -20 at
			// weight 0.4 gives back -50. No weight here is below 0.1, so the division is sound.
			bench.influences.push_back({mesh.weightIndex[2 * w] / 48, sw.w,
			                            kaVec3(sw.x / sw.w, sw.y / sw.w, sw.z / sw.w)});
		}
		// Sized by the mesh's output vertices, while the scalar loops write one entry for every
		// four influences, so only that leading part is filled and compared.
		bench.scalarVerts.resize(size_t(mesh.deformInfo->numOutputVerts));
	}
	return bench;
}

// With w 1, p is a point and takes the translation; with w 0 it is a direction and is only turned.
kaVec3 SkinBenchMulPoint(const kaJointMat &m, const kaVec3 &p, float w) {
	return kaVec3(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3) * w,
	              m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3) * w,
	              m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3) * w);
}

// Joint-relative weights: each influence's offset by its joint, weighted.
void ScalarSkinPositions(SkinBench &b) {
	const int numVerts = int(b.influences.size() / 4);
	for (int v = 0; v < numVerts; v++) {
		kaVec3 p(0.0f, 0.0f, 0.0f);
		for (int k = 0; k < 4; k++) {
			const SkinBench::influence_t &in = b.influences[size_t(4 * v + k)];
			// The offset is unweighted, so the joint's full translation applies first and the
			// weight scales the whole result.
			p += SkinBenchMulPoint(b.entityJoints[size_t(in.joint)], in.offset, 1.0f) * in.weight;
		}
		b.scalarVerts[size_t(v)].xyz = p;
	}
}

// The bind frame by the blend of the weighted skin matrices.
void ScalarSkinFrames(SkinBench &b) {
	const kaMD5Mesh &mesh = b.model->meshes[0];
	const int numVerts = int(b.influences.size() / 4);
	for (int v = 0; v < numVerts; v++) {
		kaJointMat blend;
		for (float &f : blend.mat) {
			f = 0.0f;
		}
		for (int k = 0; k < 4; k++) {
			const SkinBench::influence_t &inf = b.influences[size_t(4 * v + k)];
			const kaJointMat &m = b.skinJoints[size_t(inf.joint)];
			for (int e = 0; e < 12; e++) {
				blend.mat[e] += inf.weight * m.mat[e];
			}
		}
		// Four vectors a vertex: position, normal and two tangents. The blended directions are not
		// normalised, and the comparison takes them as they are.
		const kaVec4 *frame = mesh.bindFrames + 4 * v;
		kaDrawVert &dv = b.scalarVerts[size_t(v)];
		dv.xyz = SkinBenchMulPoint(blend, kaVec3(frame[0].x, frame[0].y, frame[0].z), 1.0f);
		dv.normal = SkinBenchMulPoint(blend, kaVec3(frame[1].x, frame[1].y, frame[1].z), 0.0f);
		dv.tangents[0] = SkinBenchMulPoint(blend, kaVec3(frame[2].x, frame[2].y, frame[2].z), 0.0f);
		dv.tangents[1] = SkinBenchMulPoint(blend, kaVec3(frame[3].x, frame[3].y, frame[3].z), 0.0f);
	}
}

// The cvar and the matrices go together: this path takes skinJoints, SkinBenchOursNew takes
// entityJoints. Both set the cvar on every call, so neither depends on which benchmark ran before.
void SkinBenchOursTangents(SkinBench &b) {
	r_useNewSkinning.SetBool(true);
	b.model->meshes[0].UpdateSurface(&b.ent, b.skinJoints.data(), &b.surf, true, false);
}

void SkinBenchOursNew(SkinBench &b) {
	// The TransformVertsNew path is the one taken with r_useNewSkinning off.
	r_useNewSkinning.SetBool(false);
	b.model->meshes[0].UpdateSurface(&b.ent, b.entityJoints.data(), &b.surf, true, false);
}

bool SkinBenchAgree(const kaVec3 &a, const kaVec3 &b) {
	// Relative to the scalar answer b, with a floor of one: a vector of length 50 may differ by
	// 0.05, one shorter than 1 by 0.001. A NaN compares false and so fails.
	return (a - b).Length() <= 1e-3f * std::max(1.0f, b.Length());
}

// Checks the mesh's shape first, because the loops index meshes[0] and four influences a vertex.
// It then runs both versions once, which also leaves b.surf.geometry filled for the timed loops.
bool SkinAnswersAgree(benchmark::State &state, SkinBench &b, bool tangents) {
	if (!BenchRequire(state, b.model->NumJoints() == SKIN_JOINTS && b.model->meshes.Num() == 1 &&
	                             b.model->meshes[0].NumVerts() == SKIN_VERTS &&
	                             int(b.influences.size()) == 4 * SKIN_VERTS,
	                  "the bench mesh did not load")) {
		return false;
	}
	if (tangents) {
		SkinBenchOursTangents(b);
		ScalarSkinFrames(b);
	} else {
		SkinBenchOursNew(b);
		ScalarSkinPositions(b);
	}
	const srfTriangles_s *tri = b.surf.geometry;
	// The surface may hold more vertices than the grid, hence >=. Matching tangentsDerived shows
	// that the intended path ran. A null tri leaves same false, so the loop below never reads it.
	bool same = tri != nullptr && tri->numVerts >= SKIN_VERTS && tri->tangentsDerived == tangents;
	for (int v = 0; same && v < SKIN_VERTS; v++) {
		const kaDrawVert &o = tri->verts[v];
		const kaDrawVert &s = b.scalarVerts[size_t(v)];
		same = SkinBenchAgree(o.xyz, s.xyz) && (!tangents || (SkinBenchAgree(o.normal, s.normal) && SkinBenchAgree(o.tangents[0], s.tangents[0]) &&
		                                             SkinBenchAgree(o.tangents[1], s.tangents[1])));
	}
	return BenchRequire(state, same, "the skinning loops answer differently");
}

void BM_MD5SkinTangents_Ours(benchmark::State &state) {
	QuietCommon quiet;
	SkinBench &b = SetUpSkinBench(quiet);
	// Declared after setup, since its constructor asks SIMDProcessor for its name and kaSIMD::Init
	// has to come first.
	SkinBenchProcessor processor;
	if (SkinAnswersAgree(state, b, true)) {
		for (auto _ : state) {
			SkinBenchOursTangents(b);
			benchmark::DoNotOptimize(b.surf.geometry->verts);
		}
	}
	state.SetItemsProcessed(state.iterations() * SKIN_VERTS);
	// Read while processor is still in scope, so the label names the processor that was measured.
	state.SetLabel(SIMDProcessor->GetName());
}
BENCHMARK(BM_MD5SkinTangents_Ours)->Unit(benchmark::kMicrosecond);

void BM_MD5SkinTangents_Scalar(benchmark::State &state) {
	QuietCommon quiet;
	SkinBench &b = SetUpSkinBench(quiet);
	// The scalar loop makes no SIMDProcessor calls; the switch matters for the engine's side of
	// the check.
	SkinBenchProcessor processor;
	if (SkinAnswersAgree(state, b, true)) {
		for (auto _ : state) {
			ScalarSkinFrames(b);
			benchmark::DoNotOptimize(b.scalarVerts.data());
		}
	}
	state.SetItemsProcessed(state.iterations() * SKIN_VERTS);
}
BENCHMARK(BM_MD5SkinTangents_Scalar)->Unit(benchmark::kMicrosecond);

void BM_MD5SkinNew_Ours(benchmark::State &state) {
	QuietCommon quiet;
	SkinBench &b = SetUpSkinBench(quiet);
	SkinBenchProcessor processor;
	if (SkinAnswersAgree(state, b, false)) {
		for (auto _ : state) {
			SkinBenchOursNew(b);
			benchmark::DoNotOptimize(b.surf.geometry->verts);
		}
	}
	state.SetItemsProcessed(state.iterations() * SKIN_VERTS);
	state.SetLabel(SIMDProcessor->GetName());
}
BENCHMARK(BM_MD5SkinNew_Ours)->Unit(benchmark::kMicrosecond);

void BM_MD5SkinNew_Scalar(benchmark::State &state) {
	QuietCommon quiet;
	SkinBench &b = SetUpSkinBench(quiet);
	SkinBenchProcessor processor;
	if (SkinAnswersAgree(state, b, false)) {
		for (auto _ : state) {
			// Writes positions only, matching the check without tangents; the normals and tangents
			// in scalarVerts are left as they were.
			ScalarSkinPositions(b);
			benchmark::DoNotOptimize(b.scalarVerts.data());
		}
	}
	state.SetItemsProcessed(state.iterations() * SKIN_VERTS);
}
BENCHMARK(BM_MD5SkinNew_Scalar)->Unit(benchmark::kMicrosecond);

} // namespace
