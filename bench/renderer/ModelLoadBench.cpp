// An ASE model of 100,000 triangles read from its file and welded into surfaces, beside assimp's
// import of the same file with its identical vertices joined. Both answers are checked first: the
// same triangle count, and welded vertex counts of the same grid.
// The LightWave reader's vertex normals on a 50,000-triangle fan around one point (past the
// smoothing valence limit, so its corners stay faceted) beside a grid of as many triangles whose
// points have valence 6; both results are checked first.
// Then the same model decoded from its generated-cache payload beside loading it from the text
// (parse, weld and finish), both checked to give the same surfaces and vertexes first.
// And a LightWave object of 200,000 triangles read and converted beside assimp's import of it.
// An MD5 mesh of 20,000 triangles with three weights a vertex decoded from its generated-cache
// payload beside parsing its text (weights sorted, deform info, bind frames), both checked first to
// give the same meshes, weights and bind frames; and the same text's whole load beside assimp's
// reading of it, both checked first to give every triangle and the same bind-pose bounds.
// Last, that kind of mesh posed every view on two skinning paths beside scalar loops.
// And an overlay of 16 surfaces covering 2,000 vertices each rebuilt into an instance beside a plain
// copy of the same positions, texture coordinates and indexes, both checked first to agree.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "GeometryBenchStart.h"
#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/formats/Model_ase.h"
#include "renderer/models/formats/Model_lwo.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"

namespace {

// 250 x 200 quads of a height field, two triangles each; every grid point has one position and
// one texture vertex, shared by the faces around it.
const int ASE_GRID_X = 250;
const int ASE_GRID_Y = 200;
const int ASE_TRIANGLES = ASE_GRID_X * ASE_GRID_Y * 2;
// A side of n quads has n + 1 points, so the grid has 251 x 201 = 50,451 of them. This is also the
// vertex count that both readers must reach after welding, down from 300,000 triangle corners.
const int ASE_GRID_POINTS = (ASE_GRID_X + 1) * (ASE_GRID_Y + 1);

// The text is built and written on the first call, inside the initialiser of a static, and later
// calls return the same path. The process id in the name keeps two bench processes running at once
// from writing over each other's file.
const std::string &AseBenchFile() {
	static const std::string path = [] {
		std::ostringstream s;
		const int w = ASE_GRID_X + 1;
		s << "*3DSMAX_ASCIIEXPORT\t200\n*GEOMOBJECT {\n\t*NODE_NAME \"grid\"\n\t*MESH {\n\t\t*TIMEVALUE 0\n";
		s << "\t\t*MESH_NUMVERTEX " << ASE_GRID_POINTS << "\n\t\t*MESH_NUMFACES " << ASE_TRIANGLES
		  << "\n\t\t*MESH_VERTEX_LIST {\n";
		// The longest line built here, a face line, is about a hundred characters, so 160 is
		// enough. A longer format would be cut by snprintf and would lose its newline, which would
		// run two records together.
		char line[160];
		for (int y = 0; y <= ASE_GRID_Y; y++) {
			for (int x = 0; x <= ASE_GRID_X; x++) {
				// The height follows a pattern of 17 steps from 0 to 4, so the sheet is not flat
				// and neighbouring faces are not coplanar. At x = 1, y = 1 it is (7 + 13) % 17 =
				// 3, times 0.25, which is 0.75.
				std::snprintf(line, sizeof(line), "\t\t\t*MESH_VERTEX %d\t%.4f\t%.4f\t%.4f\n", y * w + x, x * 4.0,
				              y * 4.0, ((x * 7 + y * 13) % 17) * 0.25);
				s << line;
			}
		}
		s << "\t\t}\n\t\t*MESH_FACE_LIST {\n";
		int f = 0;
		for (int y = 0; y < ASE_GRID_Y; y++) {
			for (int x = 0; x < ASE_GRID_X; x++) {
				// The corners go round the quad: a at (x, y), b beside it, c diagonally across and
				// d in the next row. The first quad has 0, 1, 252 and 251, and is split along a-c
				// into the triangles 0 1 252 and 0 252 251.
				const int a = y * w + x, b = a + 1, c = a + w + 1, d = a + w;
				std::snprintf(line, sizeof(line),
				              "\t\t\t*MESH_FACE %d:    A: %d B: %d C: %d AB: 1 BC: 1 CA: 0\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\n",
				              f++, a, b, c);
				s << line;
				std::snprintf(line, sizeof(line),
				              "\t\t\t*MESH_FACE %d:    A: %d B: %d C: %d AB: 1 BC: 1 CA: 0\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\n",
				              f++, a, c, d);
				s << line;
			}
		}
		s << "\t\t}\n\t\t*MESH_NUMTVERTEX " << ASE_GRID_POINTS << "\n\t\t*MESH_TVERTLIST {\n";
		for (int y = 0; y <= ASE_GRID_Y; y++) {
			for (int x = 0; x <= ASE_GRID_X; x++) {
				// Texture vertex n belongs to position n, as both lists use y * w + x. A corner
				// therefore pairs the same two values in whichever face uses it, which is what
				// allows the weld to reach one vertex per grid point.
				std::snprintf(line, sizeof(line), "\t\t\t*MESH_TVERT %d\t%.4f\t%.4f\t0.0000\n", y * w + x,
				              x / double(ASE_GRID_X), y / double(ASE_GRID_Y));
				s << line;
			}
		}
		s << "\t\t}\n\t\t*MESH_NUMTVFACES " << ASE_TRIANGLES << "\n\t\t*MESH_TFACELIST {\n";
		// The face counter starts again because the texture faces are a parallel list: texture
		// face n must name the corners of mesh face n in the same order. A change to the split in
		// one loop has to be made in the other too.
		f = 0;
		for (int y = 0; y < ASE_GRID_Y; y++) {
			for (int x = 0; x < ASE_GRID_X; x++) {
				const int a = y * w + x, b = a + 1, c = a + w + 1, d = a + w;
				std::snprintf(line, sizeof(line), "\t\t\t*MESH_TFACE %d\t%d\t%d\t%d\n", f++, a, b, c);
				s << line;
				std::snprintf(line, sizeof(line), "\t\t\t*MESH_TFACE %d\t%d\t%d\t%d\n", f++, a, c, d);
				s << line;
			}
		}
		s << "\t\t}\n\t}\n\t*MATERIAL_REF 0\n}\n";
		const std::string out = (std::filesystem::temp_directory_path() /
		                         ("velmor-bench-grid-" + std::to_string(getpid()) + ".ase")).string();
		// The stream is a temporary, so it is flushed and closed at the end of this statement,
		// before the path is handed to a reader.
		std::ofstream(out, std::ios::binary) << s.str();
		return out;
	}();
	return path;
}

// The counts start at zero, so a reader that fails and returns early gives an answer that cannot
// match the expected totals. The LightWave benchmarks use the same type.
struct AseBenchCounts {
	int triangles = 0;
	int vertexes = 0;
};

// What ASE_Load does with the file, then the conversion.
AseBenchCounts LoadOurs() {
	// The file is opened and read on each call, so our timing includes the disk read just as
	// assimp's does.
	std::ifstream in(AseBenchFile(), std::ios::binary);
	const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	aseModel_s *ase = ASE_Parse(text.c_str(), false);
	kaRenderModelStatic model;
	model.InitEmpty("models/bench/grid.ase");
	model.ConvertASEToModelSurfaces(ase);
	// The parse result is released once the conversion has finished with it. From here on the
	// counts come from the model's own surfaces.
	ASE_Free(ase);
	AseBenchCounts counts;
	for (int i = 0; i < model.NumSurfaces(); i++) {
		counts.triangles += model.Surface(i)->geometry->numIndexes / 3;
		counts.vertexes += model.Surface(i)->geometry->numVerts;
	}
	return counts;
}

AseBenchCounts LoadAssimp() {
	AseBenchCounts counts;
	// Without the join step assimp gives every face its own three vertices, which would be 300,000
	// for this grid. The flag makes it do the same welding work as our loader, so that the two
	// times can be compared.
	const aiScene *scene = aiImportFile(AseBenchFile().c_str(), aiProcess_JoinIdenticalVertices);
	if (scene == nullptr) {
		return counts;
	}
	for (unsigned i = 0; i < scene->mNumMeshes; i++) {
		counts.triangles += static_cast<int>(scene->mMeshes[i]->mNumFaces);
		counts.vertexes += static_cast<int>(scene->mMeshes[i]->mNumVertices);
	}
	// The scene belongs to assimp and is gone after this call, so the counts are taken before it.
	aiReleaseImport(scene);
	return counts;
}

// Both readers run once here, outside the timed loop. That first run also creates the shared file,
// so the cost of writing it does not reach a measurement.
bool AseAnswersAgree(benchmark::State &state) {
	const AseBenchCounts ours = LoadOurs();
	const AseBenchCounts theirs = LoadAssimp();
	return BenchRequire(state, ours.triangles == ASE_TRIANGLES && theirs.triangles == ASE_TRIANGLES,
	                    "a reader lost triangles") &&
	       BenchRequire(state, ours.vertexes == ASE_GRID_POINTS && theirs.vertexes == ASE_GRID_POINTS,
	                    "a reader welded the grid differently");
}

// The loop is entered only when both answers are right, so a broken reader reports an error and no
// time. Both rows count triangles as items, which makes their rates directly comparable.
void BM_AseLoad_Ours(benchmark::State &state) {
	QuietCommon quiet;
	StartModelBench(quiet);
	if (AseAnswersAgree(state)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(LoadOurs());
		}
	}
	state.SetItemsProcessed(state.iterations() * ASE_TRIANGLES);
}
BENCHMARK(BM_AseLoad_Ours)->Unit(benchmark::kMillisecond);

void BM_AseLoad_Assimp(benchmark::State &state) {
	QuietCommon quiet;
	StartModelBench(quiet);
	if (AseAnswersAgree(state)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(LoadAssimp());
		}
	}
	state.SetItemsProcessed(state.iterations() * ASE_TRIANGLES);
}
BENCHMARK(BM_AseLoad_Assimp)->Unit(benchmark::kMillisecond);

// ---- the generated-cache payload beside the text ----

const char *const PAYLOAD_BENCH_MODEL = "models/bench/grid.ase";
// This number goes to the cache read together with the key. PayloadAnswersAgree is what shows that
// it still fits the entry InitFromFile stores: if the two part, the decode check fails before
// anything is timed.
const unsigned PAYLOAD_BENCH_VERSION = 65540;

// The grid as the only source file, with the generated caches in memory.
class PayloadBenchFiles : public GeneratedCacheFileSystem<WholeFileMemoryFileSystem> {};

// A model reduced to a few numbers, so that two loads can be compared after both models are gone.
// A default-constructed summary stands for a failed load.
struct PayloadBenchSummary {
	int surfaces = 0;
	int vertexes = 0;
	int indexes = 0;
	double checksum = 0.0; // every position, texture coordinate and normal, weighted by place
	// The checksums are compared exactly, without a tolerance. That works because both come from
	// the same function, adding in the same order, so equal vertex and index data gives the same
	// double bit for bit.
	bool operator==(const PayloadBenchSummary &o) const {
		return surfaces == o.surfaces && vertexes == o.vertexes && indexes == o.indexes && checksum == o.checksum;
	}
};

// Place matters in the sum: vertex 0 has weight 1, vertex 1 has weight 2, and the weights start
// again at vertex 97. Two neighbouring vertices that change places therefore change the checksum,
// and the different factors do the same for swapped components.
PayloadBenchSummary SummarizePayloadModel(const kaRenderModelStatic &model) {
	PayloadBenchSummary sum;
	sum.surfaces = model.NumSurfaces();
	for (int i = 0; i < model.NumSurfaces(); i++) {
		const srfTriangles_s *tri = model.Surface(i)->geometry;
		// A surface without geometry still counts in the number of surfaces but adds nothing to
		// the other totals.
		if (tri == nullptr) {
			continue;
		}
		sum.vertexes += tri->numVerts;
		sum.indexes += tri->numIndexes;
		for (int v = 0; v < tri->numVerts; v++) {
			const kaDrawVert &d = tri->verts[v];
			const double w = 1.0 + (v % 97);
			sum.checksum += w * (d.xyz.x + 3.0 * d.xyz.y + 5.0 * d.xyz.z + 7.0 * d.st.x + 11.0 * d.st.y +
			                     13.0 * d.normal.x + 17.0 * d.normal.y + 19.0 * d.normal.z);
		}
		for (int n = 0; n < tri->numIndexes; n++) {
			sum.checksum += (n % 89) * static_cast<double>(tri->indexes[n]);
		}
	}
	return sum;
}

// Points the engine's globals at objects that are static because the globals go on referring to
// them after this returns. Each benchmark calls it again, since another one, such as the LightWave
// set-up, may have moved the file system and decl manager to its own objects in the meantime.
PayloadBenchFiles &SetUpPayloadBench(QuietCommon &quiet) {
	StartModelBench(quiet);
	static NamedMaterialDecls decls;
	declManager = &decls;
	tr.defaultMaterial = &decls.Material("_default");
	static PayloadBenchFiles files;
	// An empty map means the first call. The MD5 and skinning set-ups add their own files to this
	// map, but they call this function first, so the grid is in place before the map has other
	// entries.
	if (files.files.empty()) {
		std::ifstream in(AseBenchFile(), std::ios::binary);
		files.files[PAYLOAD_BENCH_MODEL] =
		    std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}
	// Library code and engine code each reach the file system through their own pointer, so both
	// have to be switched together.
	kaLib::fileSystem = &files;
	fileSystem = &files;
	return files;
}

// The model from its text, the generated cache neither read nor written.
PayloadBenchSummary LoadPayloadModelFromText(PayloadBenchFiles &files) {
	// The flags are set on each call because an earlier cache load leaves reads enabled. With
	// reads on, InitFromFile could take the stored entry, and the time would no longer be that of
	// the text.
	files.cache.readsEnabled = false;
	files.cache.writesEnabled = false;
	kaRenderModelStatic model;
	model.InitFromFile(PAYLOAD_BENCH_MODEL);
	// A load that fell back to the default model gives an empty summary, which then fails the
	// index count check.
	return model.IsDefaultModel() ? PayloadBenchSummary() : SummarizePayloadModel(model);
}

// The cache reader is called directly, not through InitFromFile, which could quietly parse the
// text when the entry is refused. A refusal gives an empty summary here, so it shows up as a
// mismatch. The write flag is left as PayloadAnswersAgree set it, which is off.
PayloadBenchSummary LoadPayloadModelFromCache(PayloadBenchFiles &files, const kaStr &key) {
	files.cache.readsEnabled = true;
	kaRenderModelStatic model;
	if (!R_TryReadGeneratedRenderModelCache(model, PAYLOAD_BENCH_MODEL, PAYLOAD_BENCH_VERSION, key.c_str())) {
		return PayloadBenchSummary();
	}
	return SummarizePayloadModel(model);
}

// Stores the entry once from a load of the text, and checks that the entry gives back that model.
bool PayloadAnswersAgree(benchmark::State &state, PayloadBenchFiles &files, const kaStr &key) {
	const PayloadBenchSummary parsed = LoadPayloadModelFromText(files);
	// The index count must be exactly 3 x 100,000, as no triangle may be lost. The vertex count is
	// held only to a lower bound of 50,451, which leaves room for vertices the load duplicates.
	if (!BenchRequire(state, parsed.indexes == 3 * ASE_TRIANGLES && parsed.vertexes >= ASE_GRID_POINTS,
	                  "the text did not load the grid")) {
		return false;
	}
	// The cache is shared with the MD5 benchmarks, so entries they left are dropped first;
	// otherwise the count of one below would not hold. Reads are still off from the text load
	// above, so the writer parses the text and stores a fresh entry.
	files.cache.entries.clear();
	files.cache.writesEnabled = true;
	kaRenderModelStatic writer;
	writer.InitFromFile(PAYLOAD_BENCH_MODEL);
	// Writes go off again before the timed loops, so that no later load spends time on storing.
	files.cache.writesEnabled = false;
	if (!BenchRequire(state, files.cache.entries.size() == 1, "the loaded grid was not stored")) {
		return false;
	}
	const PayloadBenchSummary decoded = LoadPayloadModelFromCache(files, key);
	// The entry count is looked at again after the read, so that an entry dropped by the read is
	// reported apart from one that decodes to different data.
	return BenchRequire(state, files.cache.entries.size() == 1, "the stored grid was refused") &&
	       BenchRequire(state, decoded == parsed, "the stored grid decodes to another model");
}

void BM_StaticPayloadLoad_Ours(benchmark::State &state) {
	QuietCommon quiet;
	PayloadBenchFiles &files = SetUpPayloadBench(quiet);
	// The key is built once before the loop, so the timed part is the cache read, the decode and
	// the summary.
	const kaStr key = R_StaticModelCacheKey(false);
	if (PayloadAnswersAgree(state, files, key)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(LoadPayloadModelFromCache(files, key));
		}
	}
	state.SetItemsProcessed(state.iterations() * ASE_TRIANGLES);
}
BENCHMARK(BM_StaticPayloadLoad_Ours)->Unit(benchmark::kMillisecond);

void BM_StaticPayloadLoad_ParseAse(benchmark::State &state) {
	QuietCommon quiet;
	PayloadBenchFiles &files = SetUpPayloadBench(quiet);
	const kaStr key = R_StaticModelCacheKey(false);
	if (PayloadAnswersAgree(state, files, key)) {
		for (auto _ : state) {
			// The summary is computed in this row as well as in the cache row, so its cost is the
			// same on both sides and does not favour either.
			benchmark::DoNotOptimize(LoadPayloadModelFromText(files));
		}
	}
	state.SetItemsProcessed(state.iterations() * ASE_TRIANGLES);
}
BENCHMARK(BM_StaticPayloadLoad_ParseAse)->Unit(benchmark::kMillisecond);

// ---- the MD5 payload beside the MD5 text ----

const char *const MD5_BENCH_MODEL = "models/bench/grid.md5mesh";
// This counts quads along a side, so the sheet has 101 x 101 = 10,201 vertices, 30,603 weights and
// 100 x 100 x 2 = 20,000 triangles.
const int MD5_BENCH_GRID = 100;
const int MD5_BENCH_JOINTS = 16;
const int MD5_BENCH_TRIANGLES = MD5_BENCH_GRID * MD5_BENCH_GRID * 2;

// A 100 x 100 quad sheet on a chain of 16 joints, each vertex weighted to three of them.
std::string Md5BenchText() {
	std::ostringstream s;
	s << "MD5Version 10\ncommandline \"\"\nnumJoints " << MD5_BENCH_JOINTS << "\nnumMeshes 1\njoints {\n";
	for (int j = 0; j < MD5_BENCH_JOINTS; j++) {
		// Each joint names the one before it as its parent, and joint 0 gets -1, which marks the
		// root. The last three numbers are the x, y and z of a unit quaternion, whose w the format
		// leaves out. Joint 5 has parent 4, position 0 0 20 and a z of 0.2.
		s << "\t\"j" << j << "\" " << j - 1 << " ( 0 0 " << j * 4 << " ) ( 0 0 " << (j % 3) * 0.1 << " )\n";
	}
	const int w = MD5_BENCH_GRID + 1;
	s << "}\nmesh {\n\tshader \"models/bench/md5\"\n\tnumverts " << w * w << "\n";
	for (int v = 0; v < w * w; v++) {
		// After the texture coordinate come the index of the vertex's first weight and the number
		// of its weights. Vertex 102 lies in column 1 of row 1, so it gets 0.01 0.01 and the
		// weights 306 to 308. The weight loop below must write them in that order.
		s << "\tvert " << v << " ( " << (v % w) / double(MD5_BENCH_GRID) << " " << (v / w) / double(MD5_BENCH_GRID)
		  << " ) " << v * 3 << " 3\n";
	}
	s << "\tnumtris " << MD5_BENCH_TRIANGLES << "\n";
	int t = 0;
	for (int y = 0; y < MD5_BENCH_GRID; y++) {
		for (int x = 0; x < MD5_BENCH_GRID; x++) {
			const int a = y * w + x, b = a + 1, c = a + w + 1, d = a + w;
			// The quad is split along a-c, and both triangles turn the same way round. The first
			// quad gives 0 102 1 and 0 101 102.
			s << "\ttri " << t++ << " " << a << " " << c << " " << b << "\n";
			s << "\ttri " << t++ << " " << a << " " << d << " " << c << "\n";
		}
	}
	s << "\tnumweights " << w * w * 3 << "\n";
	for (int v = 0; v < w * w; v++) {
		// Listed lightest first, so the parse sorts every vertex.
		const double weights[3] = {0.2, 0.3, 0.5};
		for (int k = 0; k < 3; k++) {
			// The joint number wraps at the end of the chain, so it stays in range: vertex 15 uses
			// joints 15, 0 and 1. The three weights of a vertex add up to 1.
			s << "\tweight " << v * 3 + k << " " << (v + k) % MD5_BENCH_JOINTS << " " << weights[k] << " ( "
			  << (v % w) * 2.0 << " " << (v / w) * 2.0 << " " << ((v * 7) % 11) * 0.5 << " )\n";
		}
	}
	s << "}\n";
	return s.str();
}

struct Md5BenchSummary {
	int meshes = 0;
	int vertexes = 0;
	int triangles = 0;
	int weights = 0;
	double checksum = 0.0; // bind frames, joint weights and indexes, weighted by place
	bool operator==(const Md5BenchSummary &o) const {
		return meshes == o.meshes && vertexes == o.vertexes && triangles == o.triangles && weights == o.weights &&
		       checksum == o.checksum;
	}
};

// Beside the bind frames this takes in the derived weight data and both index lists, so a cache
// entry that restores the geometry but not the joint offsets or silhouette indexes gives another
// checksum.
Md5BenchSummary SummarizeMd5Model(const kaRenderModelMD5 &model) {
	Md5BenchSummary sum;
	sum.meshes = model.meshes.Num();
	for (int i = 0; i < model.meshes.Num(); i++) {
		const kaMD5Mesh &mesh = model.meshes[i];
		const deformInfo_s *info = mesh.deformInfo;
		sum.vertexes += mesh.NumVerts();
		sum.triangles += mesh.NumTris();
		sum.weights += mesh.NumWeights();
		// A vertex has a frame of four vectors with four floats each, hence 16 floats. Float 21 is
		// component 1 of vector 5, which is the y of the second vector of vertex 1. The loop runs
		// over the output vertices, the count that deform info keeps, and not over NumVerts.
		for (int f = 0; f < info->numOutputVerts * 16; f++) {
			sum.checksum += (1.0 + f % 97) * mesh.bindFrames[f / 4].ToFloatPtr()[f % 4];
		}
		for (int w = 0; w < mesh.NumWeights(); w++) {
			sum.checksum += (1.0 + w % 89) * (mesh.jointWeights[w].weight + mesh.jointWeights[w].jointOffset +
			                                  mesh.jointWeights[w].toNextVertex + mesh.baseVectors[w].x);
		}
		for (int n = 0; n < info->numIndexes; n++) {
			sum.checksum += (n % 83) * static_cast<double>(info->indexes[n] + info->silIndexes[n]);
		}
	}
	return sum;
}

// The grid set-up has to come first, because it fills the file map only while the map is empty.
// The mesh text is added once and then reused.
PayloadBenchFiles &SetUpMd5Bench(QuietCommon &quiet) {
	PayloadBenchFiles &files = SetUpPayloadBench(quiet);
	if (files.files.count(MD5_BENCH_MODEL) == 0) {
		files.files[MD5_BENCH_MODEL] = Md5BenchText();
	}
	return files;
}

Md5BenchSummary LoadMd5FromText(PayloadBenchFiles &files) {
	files.cache.readsEnabled = false;
	files.cache.writesEnabled = false;
	kaRenderModelMD5 model;
	model.InitFromFile(MD5_BENCH_MODEL);
	return model.IsDefaultModel() ? Md5BenchSummary() : SummarizeMd5Model(model);
}

Md5BenchSummary LoadMd5FromCache(PayloadBenchFiles &files, const kaStr &key) {
	files.cache.readsEnabled = true;
	kaRenderModelMD5 model;
	if (!R_TryReadGeneratedRenderModelCache(model, MD5_BENCH_MODEL, MD5_MODEL_CACHE_VERSION, key.c_str())) {
		return Md5BenchSummary();
	}
	return SummarizeMd5Model(model);
}

// Stores the entry once from a parse of the text, and checks that the entry gives back that model.
bool Md5AnswersAgree(benchmark::State &state, PayloadBenchFiles &files, const kaStr &key) {
	// Three weights for each vertex is what the text was written with, so this shows that the
	// parse dropped none of them, as well as that all 20,000 triangles arrived.
	const Md5BenchSummary parsed = LoadMd5FromText(files);
	if (!BenchRequire(state, parsed.triangles == MD5_BENCH_TRIANGLES && parsed.weights == 3 * parsed.vertexes,
	                  "the text did not load the sheet")) {
		return false;
	}
	// An entry stored by the grid benchmarks would otherwise be counted beside this one. The text
	// load above left reads off, so the writer cannot be served from the cache.
	files.cache.entries.clear();
	files.cache.writesEnabled = true;
	kaRenderModelMD5 writer;
	writer.InitFromFile(MD5_BENCH_MODEL);
	files.cache.writesEnabled = false;
	if (!BenchRequire(state, files.cache.entries.size() == 1, "the parsed sheet was not stored")) {
		return false;
	}
	const Md5BenchSummary decoded = LoadMd5FromCache(files, key);
	return BenchRequire(state, files.cache.entries.size() == 1, "the stored sheet was refused") &&
	       BenchRequire(state, decoded == parsed, "the stored sheet decodes to another model");
}

void BM_MD5PayloadLoad_Ours(benchmark::State &state) {
	QuietCommon quiet;
	PayloadBenchFiles &files = SetUpMd5Bench(quiet);
	const kaStr key = R_MD5ModelCacheKey();
	if (Md5AnswersAgree(state, files, key)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(LoadMd5FromCache(files, key));
		}
	}
	state.SetItemsProcessed(state.iterations() * MD5_BENCH_TRIANGLES);
}
BENCHMARK(BM_MD5PayloadLoad_Ours)->Unit(benchmark::kMillisecond);

void BM_MD5PayloadLoad_ParseMd5(benchmark::State &state) {
	QuietCommon quiet;
	PayloadBenchFiles &files = SetUpMd5Bench(quiet);
	const kaStr key = R_MD5ModelCacheKey();
	if (Md5AnswersAgree(state, files, key)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(LoadMd5FromText(files));
		}
	}
	state.SetItemsProcessed(state.iterations() * MD5_BENCH_TRIANGLES);
}
BENCHMARK(BM_MD5PayloadLoad_ParseMd5)->Unit(benchmark::kMillisecond);

// ---- the MD5 parse beside assimp ----

// The sheet as a file for assimp, which opens MD5 meshes by name. Its reader (5.2.5) corrupts its
// heap unless blank lines follow the header lines, as exporters write them; the model is the same.
const std::string &Md5BenchFile() {
	static const std::string path = [] {
		const std::string out = (std::filesystem::temp_directory_path() /
		                         ("velmor-bench-sheet-" + std::to_string(getpid()) + ".md5mesh")).string();
		std::string text = Md5BenchText();
		// The extra newline goes directly behind the matched line, so the header gains one blank
		// line after the command line and one after the mesh count. Only the file for assimp is
		// changed; our parser gets the text as Md5BenchText returns it.
		for (const char *line : {"commandline \"\"\n", "numMeshes 1\n"}) {
			const size_t at = text.find(line);
			if (at != std::string::npos) {
				text.insert(at + std::strlen(line), "\n");
			}
		}
		std::ofstream(out, std::ios::binary) << text;
		return out;
	}();
	return path;
}

// Triangles and bounds are compared because they do not depend on how a reader orders or splits
// its vertices.
struct Md5ParseBenchAnswer {
	int triangles = 0;
	kaBounds bounds;
};

// The whole load from the text: weights sorted, deform info, bind frames and side data.
Md5ParseBenchAnswer ParseMd5Ours(PayloadBenchFiles &files) {
	files.cache.readsEnabled = false;
	files.cache.writesEnabled = false;
	kaRenderModelMD5 model;
	model.InitFromFile(MD5_BENCH_MODEL);
	Md5ParseBenchAnswer answer;
	// The bounds are cleared so that the first point added sets both corners. Left at a zero box
	// they would take in the origin even if no vertex were there.
	answer.bounds.Clear();
	for (int i = 0; i < model.meshes.Num(); i++) {
		const kaMD5Mesh &mesh = model.meshes[i];
		answer.triangles += mesh.NumTris();
		for (int v = 0; v < mesh.NumVerts(); v++) {
			// The first of a vertex's four frame vectors is its position in the bind pose; the
			// normal and the two tangents follow it, as ScalarSkinFrames reads them.
			answer.bounds.AddPoint(kaVec3(mesh.bindFrames[v * 4].x, mesh.bindFrames[v * 4].y, mesh.bindFrames[v * 4].z));
		}
	}
	return answer;
}

// assimp's reading poses the bind pose too; no post-processing.
Md5ParseBenchAnswer ParseMd5Assimp() {
	Md5ParseBenchAnswer answer;
	answer.bounds.Clear();
	const aiScene *scene = aiImportFile(Md5BenchFile().c_str(), 0);
	if (scene == nullptr) {
		return answer;
	}
	for (unsigned i = 0; i < scene->mNumMeshes; i++) {
		const aiMesh *mesh = scene->mMeshes[i];
		answer.triangles += static_cast<int>(mesh->mNumFaces);
		for (unsigned v = 0; v < mesh->mNumVertices; v++) {
			answer.bounds.AddPoint(kaVec3(mesh->mVertices[v].x, mesh->mVertices[v].y, mesh->mVertices[v].z));
		}
	}
	aiReleaseImport(scene);
	return answer;
}

bool Md5ParseAnswersAgree(benchmark::State &state, PayloadBenchFiles &files) {
	const Md5ParseBenchAnswer ours = ParseMd5Ours(files);
	const Md5ParseBenchAnswer theirs = ParseMd5Assimp();
	bool sameBounds = true;
	// Entry 0 holds the lower corner and entry 1 the upper. Each reader derives the pose with its
	// own float arithmetic, so the corners need to agree only to within a hundredth of a unit.
	for (int k = 0; k < 3; k++) {
		sameBounds = sameBounds && std::fabs(ours.bounds[0][k] - theirs.bounds[0][k]) < 1e-2f &&
		             std::fabs(ours.bounds[1][k] - theirs.bounds[1][k]) < 1e-2f;
	}
	return BenchRequire(state, ours.triangles == MD5_BENCH_TRIANGLES && theirs.triangles == MD5_BENCH_TRIANGLES,
	                    "a reader lost triangles") &&
	       BenchRequire(state, sameBounds, "the readers pose the sheet differently");
}

void BM_MD5Parse_Ours(benchmark::State &state) {
	QuietCommon quiet;
	PayloadBenchFiles &files = SetUpMd5Bench(quiet);
	if (Md5ParseAnswersAgree(state, files)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(ParseMd5Ours(files));
		}
	}
	state.SetItemsProcessed(state.iterations() * MD5_BENCH_TRIANGLES);
}
BENCHMARK(BM_MD5Parse_Ours)->Unit(benchmark::kMillisecond);

void BM_MD5Parse_Assimp(benchmark::State &state) {
	QuietCommon quiet;
	PayloadBenchFiles &files = SetUpMd5Bench(quiet);
	if (Md5ParseAnswersAgree(state, files)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(ParseMd5Assimp());
		}
	}
	state.SetItemsProcessed(state.iterations() * MD5_BENCH_TRIANGLES);
}
BENCHMARK(BM_MD5Parse_Assimp)->Unit(benchmark::kMillisecond);

// ---- a LightWave object beside assimp ----

// 250 x 400 quads of a flat grid in LightWave's xz plane, two triangles each, one texture
// coordinate per point: every corner of a point welds into one vertex.
const int LWO_GRID_X = 250;
const int LWO_GRID_Z = 400;
const int LWO_TRIANGLES = LWO_GRID_X * LWO_GRID_Z * 2;
// 251 x 401 = 100,651 points. That is more than a two-byte index can name, so the object uses both
// index forms that LwoBenchIndex writes.
const int LWO_GRID_POINTS = (LWO_GRID_X + 1) * (LWO_GRID_Z + 1);
const char *const LWO_BENCH_MODEL = "models/bench/grid.lwo";

// Writes the low bytes of the value with the highest first, the byte order of the LightWave
// format, whatever the order of the machine. The value 0x0102 in two bytes becomes 01 02.
void LwoBenchPut(std::string &out, uint32_t v, int bytes) {
	for (int i = bytes - 1; i >= 0; i--) {
		out += static_cast<char>((v >> (8 * i)) & 0xFF);
	}
}

// The bit pattern is copied, not converted, and then goes through the integer writer to get the
// same byte order: 1.0 becomes 3F 80 00 00.
void LwoBenchFloat(std::string &out, float f) {
	uint32_t bits;
	std::memcpy(&bits, &f, 4);
	LwoBenchPut(out, bits, 4);
}

// Indexes below 0xFF00 take two bytes. Larger ones take four, with FF as the first byte, and that
// byte tells a reader which form it has. Index 65,279 is written as FE FF and 65,280 as FF 00 FF
// 00. The long form has room for 24 bits.
void LwoBenchIndex(std::string &out, int i) {
	if (i < 0xFF00) {
		LwoBenchPut(out, static_cast<uint32_t>(i), 2);
	} else {
		LwoBenchPut(out, 0xFF000000u | static_cast<uint32_t>(i), 4);
	}
}

// The size field gives the data without its padding, while the data itself is filled up to an even
// length. Five bytes of data are stored with size 5 and take six bytes, so that the next chunk
// starts on an even offset.
void LwoBenchChunk(std::string &out, const char *id, const std::string &data) {
	out.append(id, 4);
	LwoBenchPut(out, static_cast<uint32_t>(data.size()), 4);
	out += data;
	if (data.size() % 2) {
		out += '\0';
	}
}

const std::string &LwoBenchBytes() {
	static const std::string bytes = [] {
		const int w = LWO_GRID_X + 1;
		std::string chunks, data;
		// The length is passed explicitly because a string built from the literal alone would stop
		// at the zero byte. The 17 characters and their terminator make 18, which is already even.
		LwoBenchChunk(chunks, "TAGS", std::string("models/bench/grid\0", 18));
		// assimp builds no node graph for an object without a layer.
		LwoBenchChunk(chunks, "LAYR", std::string(16, '\0') + std::string("grid\0\0", 6));
		data.clear();
		for (int z = 0; z <= LWO_GRID_Z; z++) {
			for (int x = 0; x <= LWO_GRID_X; x++) {
				LwoBenchFloat(data, x * 4.0f);
				LwoBenchFloat(data, 0.0f);
				LwoBenchFloat(data, z * 4.0f);
			}
		}
		LwoBenchChunk(chunks, "PNTS", data);
		// A texture map starts with its type, the number of values per point and its name, filled
		// up with zeros to an even length. Then come records of a point index and two floats: 10
		// bytes up to point 65,279 and 12 bytes after it.
		data = "TXUV";
		LwoBenchPut(data, 2, 2);
		data += std::string("uv\0\0", 4);
		for (int z = 0; z <= LWO_GRID_Z; z++) {
			for (int x = 0; x <= LWO_GRID_X; x++) {
				LwoBenchIndex(data, z * w + x);
				LwoBenchFloat(data, x / float(LWO_GRID_X));
				LwoBenchFloat(data, z / float(LWO_GRID_Z));
			}
		}
		LwoBenchChunk(chunks, "VMAP", data);
		data = "FACE";
		for (int z = 0; z < LWO_GRID_Z; z++) {
			for (int x = 0; x < LWO_GRID_X; x++) {
				const int a = z * w + x, b = a + 1, c = a + w + 1, d = a + w;
				// Both triangles turn the same way round, so their normals agree and do not stop
				// the corners of a point from welding. The first quad gives 0 251 252 and 0 252 1.
				const std::array<std::array<int, 3>, 2> triangles = {{{a, d, c}, {a, c, b}}};
				for (const std::array<int, 3> &t : triangles) {
					LwoBenchPut(data, 3, 2);
					for (int k = 0; k < 3; k++) {
						LwoBenchIndex(data, t[k]);
					}
				}
			}
		}
		LwoBenchChunk(chunks, "POLS", data);
		// The surface name has to equal the string in the TAGS chunk, as that is how polygons find
		// their surface. The two zeros after it are an empty source name, filled up to an even
		// length.
		data = std::string("models/bench/grid\0", 18) + std::string("\0\0", 2);
		data += std::string("COLR", 4);
		// Inside a surface the size fields have two bytes, not four. The colour takes 14: three
		// floats and a two-byte envelope index, which is 0 here.
		LwoBenchPut(data, 14, 2);
		LwoBenchFloat(data, 1.0f);
		LwoBenchFloat(data, 1.0f);
		LwoBenchFloat(data, 1.0f);
		LwoBenchPut(data, 0, 2);
		data += std::string("SMAN", 4);
		LwoBenchPut(data, 4, 2);
		// The largest angle between neighbouring polygons that is still smoothed, in radians. The
		// grid is flat, so its polygons are well inside it.
		LwoBenchFloat(data, 1.5f);
		LwoBenchChunk(chunks, "SURF", data);
		std::string file = "FORM";
		// The outer size counts what follows it, which is the four bytes of the LWO2 type and the
		// chunks, but not the FORM tag or the size field itself.
		LwoBenchPut(file, static_cast<uint32_t>(chunks.size() + 4), 4);
		file += "LWO2" + chunks;
		return file;
	}();
	return bytes;
}

const std::string &LwoBenchFile() {
	static const std::string path = [] {
		const std::string out = (std::filesystem::temp_directory_path() /
		                         ("velmor-bench-grid-" + std::to_string(getpid()) + ".lwo")).string();
		std::ofstream(out, std::ios::binary) << LwoBenchBytes();
		return out;
	}();
	return path;
}

// The model manager's steps: read, convert, release.
AseBenchCounts LoadLwoOurs() {
	AseBenchCounts counts;
	// The name is looked up in the file system that SetUpLwoBench installed, so our reader takes
	// the bytes from memory. The assimp row opens the same bytes as a file on disk.
	st_lwObject *lwo = lwGetObject(LWO_BENCH_MODEL, nullptr, nullptr);
	if (lwo == nullptr) {
		return counts;
	}
	kaRenderModelStatic model;
	model.InitEmpty(LWO_BENCH_MODEL);
	model.ConvertLWOToModelSurfaces(lwo);
	lwFreeObject(lwo);
	for (int i = 0; i < model.NumSurfaces(); i++) {
		counts.triangles += model.Surface(i)->geometry->numIndexes / 3;
		counts.vertexes += model.Surface(i)->geometry->numVerts;
	}
	return counts;
}

AseBenchCounts LoadLwoAssimp() {
	AseBenchCounts counts;
	const aiScene *scene = aiImportFile(LwoBenchFile().c_str(), aiProcess_JoinIdenticalVertices);
	if (scene == nullptr) {
		return counts;
	}
	for (unsigned i = 0; i < scene->mNumMeshes; i++) {
		counts.triangles += static_cast<int>(scene->mMeshes[i]->mNumFaces);
		counts.vertexes += static_cast<int>(scene->mMeshes[i]->mNumVertices);
	}
	aiReleaseImport(scene);
	return counts;
}

// Installs a file system that holds just this object. The assimp row needs it as well, because the
// check before its loop runs our reader too.
void SetUpLwoBench(QuietCommon &quiet) {
	StartModelBench(quiet);
	static NamedMaterialDecls decls;
	declManager = &decls;
	static MemoryFileSystem files;
	files.files[LWO_BENCH_MODEL] = LwoBenchBytes();
	kaLib::fileSystem = &files;
	fileSystem = &files;
}

bool LwoAnswersAgree(benchmark::State &state) {
	const AseBenchCounts ours = LoadLwoOurs();
	const AseBenchCounts theirs = LoadLwoAssimp();
	return BenchRequire(state, ours.triangles == LWO_TRIANGLES && theirs.triangles == LWO_TRIANGLES,
	                    "a reader lost triangles") &&
	       BenchRequire(state, ours.vertexes == LWO_GRID_POINTS && theirs.vertexes == LWO_GRID_POINTS,
	                    "a reader welded the grid differently");
}

void BM_LwoLoad_Ours(benchmark::State &state) {
	QuietCommon quiet;
	SetUpLwoBench(quiet);
	if (LwoAnswersAgree(state)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(LoadLwoOurs());
		}
	}
	state.SetItemsProcessed(state.iterations() * LWO_TRIANGLES);
}
BENCHMARK(BM_LwoLoad_Ours)->Unit(benchmark::kMillisecond);

void BM_LwoLoad_Assimp(benchmark::State &state) {
	QuietCommon quiet;
	SetUpLwoBench(quiet);
	if (LwoAnswersAgree(state)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(LoadLwoAssimp());
		}
	}
	state.SetItemsProcessed(state.iterations() * LWO_TRIANGLES);
}
BENCHMARK(BM_LwoLoad_Assimp)->Unit(benchmark::kMillisecond);

// A LightWave layer built in memory: its points, its triangles and one smoothing surface.
struct LwoBenchMesh {
	st_lwPointList points = {};
	st_lwPolygonList polygons = {};
	st_lwSurface *surface = nullptr;
	// The mesh owns its points, polygons and surface through raw pointers. LwoFan and LwoGrid hand
	// out references to static objects for that reason: a copy would free the same blocks a second
	// time.
	~LwoBenchMesh() {
		lwFreePoints(&points);
		lwFreePolygons(&polygons);
		lwFreeSurface(surface);
	}
};

void LwoBenchFill(LwoBenchMesh &m, const std::vector<float> &xyz, const std::vector<int> &tris) {
	m.points.count = static_cast<int>(xyz.size() / 3);
	m.points.capacity = m.points.count;
	// Cleared memory makes the fields that are not set here start at zero, before the calls at the
	// end of this function fill in what they derive.
	m.points.pt = static_cast<st_lwPoint *>(Mem_ClearedAlloc(sizeof(st_lwPoint) * static_cast<size_t>(m.points.count)));
	for (int i = 0; i < m.points.count; i++) {
		for (int k = 0; k < 3; k++) {
			m.points.pt[i].pos[k] = xyz[static_cast<size_t>(i) * 3 + static_cast<size_t>(k)];
		}
	}
	const int n = static_cast<int>(tris.size() / 3);
	lwAllocPolygons(&m.polygons, n, n * 3);
	m.surface = lwDefaultSurface();
	m.surface->smooth = 1.5f;
	for (int i = 0; i < n; i++) {
		st_lwPolygon &p = m.polygons.pol[i];
		// The vertices of all polygons lie in one block that starts at the first polygon's
		// pointer, and each polygon gets its own three. Polygon 2 starts at vertex 6.
		p.v = m.polygons.pol[0].v + i * 3;
		p.nverts = 3;
		p.type = ID_FACE;
		p.surf = m.surface;
		for (int k = 0; k < 3; k++) {
			p.v[k].index = tris[static_cast<size_t>(i) * 3 + static_cast<size_t>(k)];
		}
	}
	// These calls come last because they work on the finished positions, indexes and polygons.
	// lwGetVertNormals later relies on what both of them leave behind.
	lwGetPolyNormals(&m.points, &m.polygons);
	lwGetPointPolygons(&m.points, &m.polygons);
}

constexpr int LWO_BENCH_TRIANGLES = 50000;

LwoBenchMesh &LwoFan() {
	static LwoBenchMesh m;
	if (m.points.count == 0) {
		std::vector<float> xyz = {0, 0, 0};
		std::vector<int> tris;
		// The rim has 50,001 points after the centre at index 0. The last one comes round to the
		// place of the first but has its own index, so triangle 49,999 can use 0, 50,000 and
		// 50,001 without wrapping. The alternating height folds the fan, so neighbouring triangles
		// point in different directions and a blended normal at the centre would differ from a
		// polygon's own.
		for (int i = 0; i <= LWO_BENCH_TRIANGLES; i++) {
			const float a = static_cast<float>(i) * 6.2831853f / LWO_BENCH_TRIANGLES;
			xyz.insert(xyz.end(), {std::cos(a), std::sin(a), (i & 1) ? 0.05f : -0.05f});
		}
		for (int i = 0; i < LWO_BENCH_TRIANGLES; i++) {
			tris.insert(tris.end(), {0, i + 1, i + 2});
		}
		LwoBenchFill(m, xyz, tris);
	}
	return m;
}

LwoBenchMesh &LwoGrid() {
	static LwoBenchMesh m;
	if (m.points.count == 0) {
		const int w = 250, h = 100; // 250 x 100 quads, two triangles each
		std::vector<float> xyz;
		std::vector<int> tris;
		for (int y = 0; y <= h; y++) {
			for (int x = 0; x <= w; x++) {
				xyz.insert(xyz.end(), {static_cast<float>(x), static_cast<float>(y), 0.3f * std::sin(0.7f * x) * std::cos(0.5f * y)});
			}
		}
		for (int y = 0; y < h; y++) {
			for (int x = 0; x < w; x++) {
				// Here d is the corner across from a, and c the one above it. The first quad gives
				// 0 1 252 and 0 252 251. An inner point is a or d for two quads, with two
				// triangles each, and b or c for two others, with one each, which makes the
				// valence of 6.
				const int a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
				tris.insert(tris.end(), {a, b, d, a, d, c});
			}
		}
		LwoBenchFill(m, xyz, tris);
	}
	return m;
}

// Every corner normal is of unit length; at the fan's centre each keeps its polygon's normal.
bool LwoNormalsRight(LwoBenchMesh &m, bool fan) {
	lwGetVertNormals(&m.points, &m.polygons);
	for (int i = 0; i < m.polygons.count; i++) {
		const st_lwPolygon &p = m.polygons.pol[i];
		for (int k = 0; k < 3; k++) {
			const float *n = p.v[k].norm;
			if (std::fabs(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] - 1.0f) > 1e-4f) {
				return false;
			}
			// The comparison is exact because a faceted corner should carry an unchanged copy of
			// its polygon's normal. Even a slight blend with another polygon counts as wrong.
			if (fan && p.v[k].index == 0 && (n[0] != p.norm[0] || n[1] != p.norm[1] || n[2] != p.norm[2])) {
				return false;
			}
		}
	}
	// The loops above would accept a mesh without polygons, so the count is checked as well.
	return m.polygons.count == LWO_BENCH_TRIANGLES;
}

// The mesh is built while the caller evaluates its arguments, so that work is outside the timed
// loop. The loop then recomputes the normals of the same mesh again and again.
void LwoVertNormalsBench(benchmark::State &state, LwoBenchMesh &m, bool fan) {
	QuietCommon quiet;
	if (!LwoNormalsRight(m, fan)) {
		state.SkipWithError("vertex normals wrong");
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(lwGetVertNormals(&m.points, &m.polygons));
	}
	state.SetItemsProcessed(state.iterations() * LWO_BENCH_TRIANGLES);
}

void BM_LwoVertNormals_Fan(benchmark::State &state) { LwoVertNormalsBench(state, LwoFan(), true); }
BENCHMARK(BM_LwoVertNormals_Fan)->Unit(benchmark::kMillisecond);

void BM_LwoVertNormals_Valence6(benchmark::State &state) { LwoVertNormalsBench(state, LwoGrid(), false); }
BENCHMARK(BM_LwoVertNormals_Valence6)->Unit(benchmark::kMillisecond);


// ---- MD5 skinning beside scalar loops ----

// An MD5 mesh of 20,000 vertices with four weights each posed by kaMD5Mesh::UpdateSurface, on the
// tangent path (bind frames by skin matrices) and on TransformVertsNew (joint-relative weights by
// the entity's joints), each beside a plain scalar loop over per-vertex records that computes the
// same vertices. Both answers are checked against each other before anything is timed.

const int SKIN_GRID_X = 200;
const int SKIN_GRID_Y = 100;
// These sides count points, not quads as in the grids above: 200 x 100 = 20,000 vertices and 199 x
// 99 x 2 = 39,402 triangles.
const int SKIN_VERTS = SKIN_GRID_X * SKIN_GRID_Y;
const int SKIN_JOINTS = 64;
const char *const SKIN_MODEL = "models/bench/skin.md5mesh";

// A chain of joints up z; every grid vertex weighs four joints near its height.
std::string SkinBenchText() {
	std::ostringstream s;
	s << "MD5Version 10\ncommandline \"\"\nnumJoints " << SKIN_JOINTS << "\nnumMeshes 1\njoints {\n";
	for (int j = 0; j < SKIN_JOINTS; j++) {
		s << "\t\"j" << j << "\" " << (j - 1) << " ( 0 0 " << j * 2 << " ) ( 0 0 " << 0.01 * j << " )\n";
	}
	s << "}\nmesh {\n\tshader \"models/bench/skin\"\n\tnumverts " << SKIN_VERTS << "\n";
	char line[160];
	for (int v = 0; v < SKIN_VERTS; v++) {
		std::snprintf(line, sizeof(line), "\tvert %d ( %.4f %.4f ) %d 4\n", v, (v % SKIN_GRID_X) / double(SKIN_GRID_X),
		              (v / SKIN_GRID_X) / double(SKIN_GRID_Y), v * 4);
		s << line;
	}
	s << "\tnumtris " << (SKIN_GRID_X - 1) * (SKIN_GRID_Y - 1) * 2 << "\n";
	int t = 0;
	for (int y = 0; y + 1 < SKIN_GRID_Y; y++) {
		for (int x = 0; x + 1 < SKIN_GRID_X; x++) {
			const int a = y * SKIN_GRID_X + x, b = a + 1, c = a + SKIN_GRID_X + 1, d = a + SKIN_GRID_X;
			s << "\ttri " << t++ << " " << a << " " << c << " " << b << "\n";
			s << "\ttri " << t++ << " " << a << " " << d << " " << c << "\n";
		}
	}
	s << "\tnumweights " << SKIN_VERTS * 4 << "\n";
	const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
	for (int v = 0; v < SKIN_VERTS; v++) {
		const int x = v % SKIN_GRID_X, y = v / SKIN_GRID_X;
		// The first of the four joints rises with the row, from 0 to 59: row 50 gives 50 x 60 /
		// 100 = 30, so joints 30 to 33. The upper limit keeps base + 3 inside the chain if the
		// sizes change.
		const int base = std::min(SKIN_JOINTS - 4, y * (SKIN_JOINTS - 4) / SKIN_GRID_Y);
		for (int k = 0; k < 4; k++) {
			const int joint = base + k;
			std::snprintf(line, sizeof(line), "\tweight %d %d %.2f ( %.4f %.4f %.4f )\n", v * 4 + k, joint, weights[k],
			              x * 0.5 - 50.0, 5.0 + 0.1 * k, y * 0.5 - joint * 2.0 * 0.25);
			s << line;
		}
	}
	s << "}\n";
	return s.str();
}

// One mesh, its fixed pose and the output of both loops. The entity joints move joint-relative
// weights, while the skin joints are the same pose multiplied by the skin-space matrices and move
// bind frames. The entity points into entityJoints, so that vector must not be resized after the
// set-up.
struct SkinBench {
	std::unique_ptr<kaRenderModelMD5> model;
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
	// The name is looked at in the initialiser list, before the body replaces the processor. The
	// destructor can then put the generic one back if that is what the program was using.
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

SkinBench &SetUpSkinBench(QuietCommon &quiet) {
	PayloadBenchFiles &files = SetUpPayloadBench(quiet);
	files.cache.readsEnabled = false;
	files.cache.writesEnabled = false;
	// The cvars are set before the early return below, so each benchmark gets them even when the
	// mesh is already there. GPU skinning is off so that UpdateSurface computes the vertices
	// itself.
	r_useDeferredTangents.SetBool(true);
	r_gpuSkinning.SetBool(false);

	static SkinBench bench;
	if (bench.model != nullptr) {
		return bench;
	}
	files.files[SKIN_MODEL] = SkinBenchText();
	bench.model.reset(new kaRenderModelMD5);
	bench.model->InitFromFile(SKIN_MODEL);
	// The fixed seed gives the same pose in each run, so times from different runs can be
	// compared.
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> angle(-0.5f, 0.5f);
	bench.entityJoints.resize(SKIN_JOINTS);
	for (int j = 0; j < SKIN_JOINTS; j++) {
		const float a = angle(rng), c = std::cos(a), s = std::sin(a);
		kaJointMat &m = bench.entityJoints[size_t(j)];
		// Three rows of four: a rotation about z by up to half a radian, with the position in the
		// last column. The height 2 * j is the one the mesh text gives the joint, and x and y are
		// shifted by a small random amount.
		const float rows[12] = {c, -s, 0, angle(rng), s, c, 0, angle(rng), 0, 0, 1, 2.0f * j};
		std::copy(rows, rows + 12, m.mat);
	}
	bench.skinJoints.resize(SKIN_JOINTS);
	// The multiplication reads one matrix per joint from the model, so it is skipped if the mesh
	// did not load with the expected count. SkinAnswersAgree then reports the failure.
	if (bench.model->NumJoints() == SKIN_JOINTS) {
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
			// The index pair starts with a byte offset, and a matrix of 12 floats has 48 bytes, so
			// 96 means joint 2. The stored offset is already multiplied by its weight, and the
			// division undoes that: 2.0 at weight 0.4 is 5.0 again. The weights in the text are at
			// least 0.1, so the divisor is not zero.
			bench.influences.push_back({mesh.weightIndex[2 * w] / 48, sw.w,
			                            kaVec3(sw.x / sw.w, sw.y / sw.w, sw.z / sw.w)});
		}
		bench.scalarVerts.resize(size_t(mesh.deformInfo->numOutputVerts));
	}
	return bench;
}

// Pass w as 1 for a position and 0 for a direction. With 0 the last column drops out, so normals
// and tangents are turned but not shifted.
kaVec3 SkinBenchMulPoint(const kaJointMat &m, const kaVec3 &p, float w) {
	return kaVec3(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3) * w,
	              m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3) * w,
	              m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3) * w);
}

// Joint-relative weights: each influence's offset by its joint, weighted.
void ScalarSkinPositions(SkinBench &b) {
	// Relies on the influences being in vertex order with exactly four to a vertex, as the mesh
	// text lists them. SkinAnswersAgree checks the total before this runs.
	const int numVerts = int(b.influences.size() / 4);
	for (int v = 0; v < numVerts; v++) {
		kaVec3 p(0.0f, 0.0f, 0.0f);
		for (int k = 0; k < 4; k++) {
			const SkinBench::influence_t &in = b.influences[size_t(4 * v + k)];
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
		// The four matrices are blended once, and the result then serves the position, normal and
		// both tangents. The directions keep the length the blend gives them, and the check
		// compares them with the surface as they are.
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
		const kaVec4 *frame = mesh.bindFrames + 4 * v;
		kaDrawVert &dv = b.scalarVerts[size_t(v)];
		dv.xyz = SkinBenchMulPoint(blend, kaVec3(frame[0].x, frame[0].y, frame[0].z), 1.0f);
		dv.normal = SkinBenchMulPoint(blend, kaVec3(frame[1].x, frame[1].y, frame[1].z), 0.0f);
		dv.tangents[0] = SkinBenchMulPoint(blend, kaVec3(frame[2].x, frame[2].y, frame[2].z), 0.0f);
		dv.tangents[1] = SkinBenchMulPoint(blend, kaVec3(frame[3].x, frame[3].y, frame[3].z), 0.0f);
	}
}

void SkinBenchOursTangents(SkinBench &b) {
	// The cvar and the matrices belong together: this path moves bind frames, so it needs the skin
	// joints. SkinBenchOursNew switches the cvar off and passes the entity's joints. Both set the
	// cvar on each call, as the other may have run before.
	r_useNewSkinning.SetBool(true);
	b.model->meshes[0].UpdateSurface(&b.ent, b.skinJoints.data(), &b.surf, true, false);
}

void SkinBenchOursNew(SkinBench &b) {
	r_useNewSkinning.SetBool(false);
	b.model->meshes[0].UpdateSurface(&b.ent, b.entityJoints.data(), &b.surf, true, false);
}

bool SkinBenchAgree(const kaVec3 &a, const kaVec3 &b) {
	// The tolerance is 0.001 for vectors up to length 1, such as normals, and grows with the
	// length beyond that: a position 50 units out may differ by 0.05.
	return (a - b).Length() <= 1e-3f * std::max(1.0f, b.Length());
}

bool SkinAnswersAgree(benchmark::State &state, SkinBench &b, bool tangents) {
	// This comes before the loops run, since they index four influences a vertex and the first
	// mesh without checks of their own.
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
	// The derived flag must be set on the tangent path and clear on the other, which shows that
	// UpdateSurface took the path that is meant to be timed. A missing surface ends the comparison
	// here, because the loop below tests the result before it touches a vertex.
	bool same = tri != nullptr && tri->numVerts >= SKIN_VERTS && tri->tangentsDerived == tangents;
	for (int v = 0; same && v < SKIN_VERTS; v++) {
		const kaDrawVert &o = tri->verts[v];
		const kaDrawVert &s = b.scalarVerts[size_t(v)];
		same = SkinBenchAgree(o.xyz, s.xyz) && (!tangents || (SkinBenchAgree(o.normal, s.normal) && SkinBenchAgree(o.tangents[0], s.tangents[0]) &&
		                                             SkinBenchAgree(o.tangents[1], s.tangents[1])));
	}
	return BenchRequire(state, same, "the skinning loops answer differently");
}

// Times one skinning loop (ours writes the surface, the scalar one its own vertices) once both
// loops agree on the frame.
void RunSkinBench(benchmark::State &state, bool tangents, bool ours) {
	QuietCommon quiet;
	SkinBench &b = SetUpSkinBench(quiet);
	// Created after the set-up and before the check, so the answers are checked on the same
	// processor that is timed. It stays in place until the label at the end has taken the
	// processor's name.
	SkinBenchProcessor processor;
	if (SkinAnswersAgree(state, b, tangents)) {
		for (auto _ : state) {
			if (ours) {
				tangents ? SkinBenchOursTangents(b) : SkinBenchOursNew(b);
				benchmark::DoNotOptimize(b.surf.geometry->verts);
			} else {
				tangents ? ScalarSkinFrames(b) : ScalarSkinPositions(b);
				benchmark::DoNotOptimize(b.scalarVerts.data());
			}
		}
	}
	state.SetItemsProcessed(state.iterations() * SKIN_VERTS);
	if (ours) {
		state.SetLabel(SIMDProcessor->GetName());
	}
}

void BM_MD5SkinTangents_Ours(benchmark::State &state) {
	RunSkinBench(state, true, true);
}
BENCHMARK(BM_MD5SkinTangents_Ours)->Unit(benchmark::kMicrosecond);

void BM_MD5SkinTangents_Scalar(benchmark::State &state) {
	RunSkinBench(state, true, false);
}
BENCHMARK(BM_MD5SkinTangents_Scalar)->Unit(benchmark::kMicrosecond);

void BM_MD5SkinNew_Ours(benchmark::State &state) {
	RunSkinBench(state, false, true);
}
BENCHMARK(BM_MD5SkinNew_Ours)->Unit(benchmark::kMicrosecond);

void BM_MD5SkinNew_Scalar(benchmark::State &state) {
	RunSkinBench(state, false, false);
}
BENCHMARK(BM_MD5SkinNew_Scalar)->Unit(benchmark::kMicrosecond);

// ---- Overlay surfaces rebuilt into an instance ----

const int OVERLAY_BENCH_SURFACES = 16;
const int OVERLAY_BENCH_W = 40; // 40 x 50 = 2,000 vertices a surface
const int OVERLAY_BENCH_H = 50;
const int OVERLAY_BENCH_VERTS = OVERLAY_BENCH_W * OVERLAY_BENCH_H;

struct OverlayBench {
	kaMaterial material;
	kaRenderModelStatic model;
	kaRenderModelOverlay overlay;
	std::vector<kaDrawVert> copyVerts;
	std::vector<glIndex_t> copyIndexes;
};

OverlayBench &SetUpOverlayBench(QuietCommon &quiet) {
	StartModelBench(quiet);
	// Built on the first call and kept until the process ends, so both overlay benchmarks work on
	// the same model and projection.
	static OverlayBench *bench = nullptr;
	if (bench != nullptr) {
		return *bench;
	}
	bench = new OverlayBench;
	bench->model.InitEmpty("_overlay_bench");
	for (int id = 0; id < OVERLAY_BENCH_SURFACES; id++) {
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		// 39 x 49 quads with six indexes each make 11,466 for a surface.
		const int numIndexes = (OVERLAY_BENCH_W - 1) * (OVERLAY_BENCH_H - 1) * 6;
		R_AllocStaticTriSurfVerts(tri, OVERLAY_BENCH_VERTS);
		R_AllocStaticTriSurfIndexes(tri, numIndexes);
		tri->numVerts = OVERLAY_BENCH_VERTS;
		tri->numIndexes = numIndexes;
		for (int y = 0; y < OVERLAY_BENCH_H; y++) {
			for (int x = 0; x < OVERLAY_BENCH_W; x++) {
				kaDrawVert &v = tri->verts[y * OVERLAY_BENCH_W + x];
				v.Clear();
				// The x and y stay between 0 and 0.98, so the projection below maps the whole
				// sheet inside the unit square. Each surface lies 0.01 above the one before it,
				// which keeps the 16 sheets apart.
				v.xyz.Set(float(x) / float(OVERLAY_BENCH_W), float(y) / float(OVERLAY_BENCH_H), 0.01f * float(id));
			}
		}
		int n = 0;
		for (int y = 0; y + 1 < OVERLAY_BENCH_H; y++) {
			for (int x = 0; x + 1 < OVERLAY_BENCH_W; x++) {
				const int a = y * OVERLAY_BENCH_W + x;
				// The quad is split along the diagonal from a + 1 to a + 40: the first one gives 0
				// 1 40 and 1 41 40.
				for (const int c : {a, a + 1, a + OVERLAY_BENCH_W, a + 1, a + OVERLAY_BENCH_W + 1, a + OVERLAY_BENCH_W}) {
					tri->indexes[n++] = c;
				}
			}
		}
		// The bounds are derived from the vertices, so this has to follow the loop that fills them
		// and come before the overlay is projected.
		R_BoundTriSurf(tri);
		bench->model.surfaces.Append({id, &bench->material, tri});
	}
	// The two planes measure the distance along x and along y, so the texture coordinates are
	// simply the x and y of a vertex. A point at 0.5, 0.2 gets the same two numbers.
	const kaPlane planes[2] = {kaPlane(1, 0, 0, 0), kaPlane(0, 1, 0, 0)};
	bench->overlay.CreateOverlay(&bench->model, planes, &bench->material);
	return *bench;
}

// The least the rebuild must do: each overlay vertex's position and texture coordinate, and the
// offset indexes, into arrays sized once.
void OverlayBenchPlainCopy(OverlayBench &b) {
	const overlayMaterial_s *m = b.overlay.materials[0];
	int v = 0;
	int i = 0;
	for (int s = 0; s < m->surfaces.Num(); s++) {
		const overlaySurface_s *os = m->surfaces[s];
		const srfTriangles_s *base = b.model.surfaces[os->surfaceIndex].geometry;
		for (int n = 0; n < os->numIndexes; n++) {
			// The overlay's indexes are relative to their own surface, while the copy is one
			// joined list, so the vertices copied so far are added. Index 5 of the second surface
			// becomes 2,005. This is why v moves on only after both loops of a surface.
			b.copyIndexes[size_t(i + n)] = os->indexes[n] + v;
		}
		i += os->numIndexes;
		for (int n = 0; n < os->numVerts; n++) {
			kaDrawVert &out = b.copyVerts[size_t(v + n)];
			// The overlay keeps just the index of the base vertex, so the position is fetched from
			// the base surface. That needs the base surfaces to stay at their first places in the
			// model, with the overlay's own surface after them.
			out.xyz = base->verts[os->verts[n].vertexIndex].xyz;
			out.st = os->verts[n].st;
		}
		v += os->numVerts;
	}
}

bool OverlayAnswersAgree(benchmark::State &state, OverlayBench &b) {
	if (!BenchRequire(state, b.overlay.materials.Num() == 1 &&
	                             b.overlay.materials[0]->surfaces.Num() == OVERLAY_BENCH_SURFACES &&
	                             b.overlay.materials[0]->surfaces[0]->numVerts == OVERLAY_BENCH_VERTS,
	                  "the projection did not cover every vertex")) {
		return false;
	}
	b.overlay.AddOverlaySurfacesToModel(&b.model);
	// The base surfaces have the places 0 to 15, so the rebuilt overlay surface is found at 16.
	// The timed loop looks at the same place after each rebuild.
	const srfTriangles_s *tri = b.model.surfaces[OVERLAY_BENCH_SURFACES].geometry;
	// The arrays get their full size here, so the timed copy does not allocate.
	b.copyVerts.assign(size_t(tri->numVerts), kaDrawVert());
	b.copyIndexes.assign(size_t(tri->numIndexes), 0);
	OverlayBenchPlainCopy(b);
	bool same = tri->numVerts == OVERLAY_BENCH_SURFACES * OVERLAY_BENCH_VERTS;
	for (int v = 0; same && v < tri->numVerts; v++) {
		// Both sides copy the same stored floats without arithmetic on them, so they are compared
		// exactly.
		same = tri->verts[v].xyz == b.copyVerts[size_t(v)].xyz && tri->verts[v].st == b.copyVerts[size_t(v)].st;
	}
	for (int i = 0; same && i < tri->numIndexes; i++) {
		same = tri->indexes[i] == b.copyIndexes[size_t(i)];
	}
	return BenchRequire(state, same, "the rebuilt overlay and the plain copy differ");
}

void BM_OverlayAddSurfaces_Ours(benchmark::State &state) {
	QuietCommon quiet;
	OverlayBench &b = SetUpOverlayBench(quiet);
	if (OverlayAnswersAgree(state, b)) {
		for (auto _ : state) {
			b.overlay.AddOverlaySurfacesToModel(&b.model);
			benchmark::DoNotOptimize(b.model.surfaces[OVERLAY_BENCH_SURFACES].geometry->verts);
		}
	}
	// An iteration handles 16 x 2,000 = 32,000 vertices, and the plain copy reports the same
	// number, so the two rates can be set side by side.
	state.SetItemsProcessed(state.iterations() * OVERLAY_BENCH_SURFACES * OVERLAY_BENCH_VERTS);
}
BENCHMARK(BM_OverlayAddSurfaces_Ours)->Unit(benchmark::kMicrosecond);

void BM_OverlayAddSurfaces_PlainCopy(benchmark::State &state) {
	QuietCommon quiet;
	OverlayBench &b = SetUpOverlayBench(quiet);
	if (OverlayAnswersAgree(state, b)) {
		for (auto _ : state) {
			OverlayBenchPlainCopy(b);
			benchmark::DoNotOptimize(b.copyVerts.data());
		}
	}
	state.SetItemsProcessed(state.iterations() * OVERLAY_BENCH_SURFACES * OVERLAY_BENCH_VERTS);
}
BENCHMARK(BM_OverlayAddSurfaces_PlainCopy)->Unit(benchmark::kMicrosecond);

} // namespace
