// Converting an MD5 mesh of 20,000 vertices over 60 joints to a packed model, beside loading the same
// mesh from its text (the load the conversion follows). The answers are checked first: the load
// gives every vertex and triangle, and the conversion every triangle in batches of at most 25
// joints whose bind positions are the MD5 model's.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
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
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "support/MaterialBuilder.h"
#include "support/NamedMaterialDecls.h"

namespace {

// Writes an MD5 mesh as text into a memory file system, then times two steps over it: parsing the
// text into a model, and converting the parsed model to packed batches. Set-up must run before a
// load, since the load reads its file through the globals set there. What set-up builds is static,
// so the text is generated once and later calls only point the globals back at it. Each benchmark
// checks its result before its timing loop, and both count vertices as items, so their rates can
// be set side by side.
const char *const CONVERT_BENCH_MODEL = "models/bench_convert.md5mesh";
const int CONVERT_COLS = 200;
const int CONVERT_ROWS = 100;
const int CONVERT_VERTS = CONVERT_COLS * CONVERT_ROWS;
// The grid has 199 by 99 cells of two triangles each: 39,402 triangles.
const int CONVERT_TRIS = 2 * (CONVERT_COLS - 1) * (CONVERT_ROWS - 1);
const int CONVERT_JOINTS = 60;

// A grid whose columns are skinned by neighbouring joints, up to four a vertex.
std::string ConvertBenchText() {
	// The 60 in this header is written out by hand and must change together with CONVERT_JOINTS.
	std::string s = "MD5Version 10\ncommandline \"\"\nnumJoints 60\nnumMeshes 1\njoints {\n";
	char line[256];
	for (int j = 0; j < CONVERT_JOINTS; j++) {
		// Each joint's parent is the one before it, and joint 0 gets -1, the root. The z of the
		// rotation ends at 0.59, below unit length, so the w that MD5 leaves out can be derived.
		std::snprintf(line, sizeof(line), "\t\"j%d\" %d ( %d 0 0 ) ( 0 0 %.4f )\n", j, j - 1, j * 4, 0.01 * j);
		s += line;
	}
	s += "}\nmesh {\n\tshader \"models/bench_convert\"\n";
	std::snprintf(line, sizeof(line), "\tnumverts %d\n", CONVERT_VERTS);
	s += line;
	// Weights are collected apart because the vertex lines need each first weight index now, while
	// the weight count that precedes the weights is known only at the end: 50,000 here.
	std::string weights;
	int numWeights = 0;
	for (int v = 0; v < CONVERT_VERTS; v++) {
		const int c = v % CONVERT_COLS, r = v / CONVERT_COLS;
		const int n = 1 + v % 4;
		std::snprintf(line, sizeof(line), "\tvert %d ( %.4f %.4f ) %d %d\n", v, double(c) / CONVERT_COLS,
		              double(r) / CONVERT_ROWS, numWeights, n);
		s += line;
		// Column 0 starts at joint 0, column 100 at joint 30 and column 199 at joint 59, whose
		// extra weights wrap round to joints 0, 1 and 2.
		const int centre = c * CONVERT_JOINTS / CONVERT_COLS;
		for (int k = 0; k < n; k++) {
			std::snprintf(line, sizeof(line), "\tweight %d %d %.4f ( %.3f %.3f %.3f )\n", numWeights,
			              (centre + k) % CONVERT_JOINTS, 1.0 / n, 0.1 * k, 0.5 * r, 0.01 * c);
			weights += line;
			numWeights++;
		}
	}
	std::snprintf(line, sizeof(line), "\tnumtris %d\n", CONVERT_TRIS);
	s += line;
	int t = 0;
	for (int r = 0; r + 1 < CONVERT_ROWS; r++) {
		for (int c = 0; c + 1 < CONVERT_COLS; c++) {
			// The first cell gives triangles 0 200 1 and 1 200 201, which share the edge from 1 to
			// 200.
			const int a = r * CONVERT_COLS + c;
			std::snprintf(line, sizeof(line), "\ttri %d %d %d %d\n\ttri %d %d %d %d\n", t, a, a + CONVERT_COLS, a + 1,
			              t + 1, a + 1, a + CONVERT_COLS, a + CONVERT_COLS + 1);
			s += line;
			t += 2;
		}
	}
	std::snprintf(line, sizeof(line), "\tnumweights %d\n", numWeights);
	s += line + weights + "}\n";
	return s;
}

void ConvertBenchSetUp() {
	static NamedMaterialDecls decls;
	MD5RBenchInstall(decls);
	kaMaterial &material = decls.Material("models/bench_convert");
	// Set-up runs on every call of a benchmark, so the stage is added only while the material has
	// none.
	if (material.GetNumStages() == 0) {
		MaterialBuilder(material).AddStage();
	}
	static MemoryFileSystem files;
	kaLib::fileSystem = &files;
	fileSystem = &files;
	if (files.files.empty()) {
		files.files[CONVERT_BENCH_MODEL] = ConvertBenchText();
	}
	cvarSystem->SetCVarString("com_binaryRead", "0");
}

std::unique_ptr<kaRenderModelMD5> ConvertBenchLoad() {
	std::unique_ptr<kaRenderModelMD5> md5(new kaRenderModelMD5);
	md5->InitFromFile(CONVERT_BENCH_MODEL);
	return md5;
}

bool ConvertBenchLoaded(const kaRenderModelMD5 &md5) {
	// The mesh count is tested before meshes[0] is read, so a failed load ends here without
	// touching a missing mesh.
	return !md5.IsDefaultModel() && md5.meshes.Num() == 1 && md5.meshes[0].NumVerts() == CONVERT_VERTS &&
	       md5.meshes[0].NumTris() == CONVERT_TRIS && md5.NumJoints() == CONVERT_JOINTS;
}

// Every triangle, every palette within 25 joints, and each draw vertex at a bind position of the mesh.
bool ConvertBenchConverted(const moRenderModelMD5R &packed, const kaRenderModelMD5 &md5) {
	if (packed.meshes.Num() != 1 || packed.meshes[0].numDrawTris != CONVERT_TRIS) {
		return false;
	}
	const moMD5RMesh &mesh = packed.meshes[0];
	const moMD5RVertexBufferDesc &d = packed.vertexBuffers[mesh.drawVertexBuffer];
	const moMD5RIndexBufferDesc &r = packed.indexBuffers[mesh.drawIndexBuffer];
	const deformInfo_s *info = md5.meshes[0].deformInfo;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		if (batch.transforms.Num() > 25) {
			return false;
		}
	}
	// Corner i of the packed mesh is held against corner i of the MD5 mesh, so the conversion must
	// keep the order of triangles and corners. The draw indexes address the whole vertex buffer,
	// with no batch offset to add.
	for (int i = 0; i < info->numIndexes; i++) {
		const kaVec4 &p = d.positions[r.indices[i]];
		// Each vertex has four entries in bindFrames, the first its position: vertex 5 is read at
		// entry 20.
		const kaVec4 &want = md5.meshes[0].bindFrames[4 * info->indexes[i]];
		if (std::fabs(p.x - want.x) > 1e-6f || std::fabs(p.y - want.y) > 1e-6f || std::fabs(p.z - want.z) > 1e-6f) {
			return false;
		}
	}
	// All 60 joints carry weights and a palette holds 25, so a single batch cannot be right.
	return mesh.primBatches.Num() > 1;
}

void BM_MD5RConvert_Ours(benchmark::State &state) {
	ConvertBenchSetUp();
	std::unique_ptr<kaRenderModelMD5> md5 = ConvertBenchLoad();
	moRenderModelMD5R packed;
	// The checks stop at the first failure, so the conversion never sees a mesh that did not load.
	if (BenchRequire(state, ConvertBenchLoaded(*md5), "the MD5 mesh did not load") &&
	    BenchRequire(state, packed.InitFromMD5Model(*md5), "the conversion failed") &&
	    BenchRequire(state, ConvertBenchConverted(packed, *md5), "the converted mesh differs from the MD5 mesh")) {
		for (auto _ : state) {
			// Each pass converts into the same packed model, already filled by the checked
			// conversion.
			benchmark::DoNotOptimize(packed.InitFromMD5Model(*md5));
		}
	}
	state.SetItemsProcessed(state.iterations() * CONVERT_VERTS);
}
BENCHMARK(BM_MD5RConvert_Ours)->Unit(benchmark::kMillisecond);

// The baseline: the load of the MD5 mesh the conversion starts from.
void BM_MD5RConvert_MD5Load(benchmark::State &state) {
	ConvertBenchSetUp();
	if (BenchRequire(state, ConvertBenchLoaded(*ConvertBenchLoad()), "the MD5 mesh did not load")) {
		for (auto _ : state) {
			// The model dies at the end of each pass, so its destruction is timed with the load.
			std::unique_ptr<kaRenderModelMD5> md5 = ConvertBenchLoad();
			benchmark::DoNotOptimize(md5.get());
		}
	}
	state.SetItemsProcessed(state.iterations() * CONVERT_VERTS);
}
BENCHMARK(BM_MD5RConvert_MD5Load)->Unit(benchmark::kMillisecond);

} // namespace
