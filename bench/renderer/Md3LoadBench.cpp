// An MD3 model of 16 surfaces, each 1,000 vertices, 2,000 triangles and 8 frames, read, checked and
// instantiated at frame 0 beside assimp's import of the same bytes from memory (which reads frame 0
// only). Both answers are checked first: every triangle of every surface, corner by corner, at the
// same positions.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <assimp/cimport.h>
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
#include "renderer/materials/Material.h"
#include "renderer/models/formats/RenderModelMD3.h"
#include "renderer/world/RenderWorld.h"
#include "support/NullDeclManager.h"

namespace {

// A model file is composed in a string, which serves both as the file the engine's loader opens
// through a memory file system and as the buffer given to assimp. SetUpMd3Bench installs the
// global services and has to run before LoadMd3Ours. Each benchmark compares the two readers once
// outside the timing and enters its loop only if they agree. An iteration covers loading and
// freeing, and counts 16 x 2,000 = 32,000 triangles.
const int MD3_BENCH_SURFACES = 16;
const int MD3_BENCH_VERTS = 1000;
const int MD3_BENCH_TRIS = 2000;
const int MD3_BENCH_FRAMES = 8;
const char *const MD3_BENCH_MODEL = "models/bench/wave.md3";

// Copies the value's bytes in the host's order. MD3 is little-endian, so the numbers come out
// right on a little-endian host.
void Put(std::string &s, const void *v, size_t n) {
	s.append(static_cast<const char *>(v), n);
}
void Put32(std::string &s, int32_t v) {
	Put(s, &v, 4);
}
void PutF(std::string &s, float v) {
	Put(s, &v, 4);
}
void PutName(std::string &s, const char *name, size_t size) {
	std::string field(name);
	// Pads with zeros or cuts to exactly size bytes, since the fields have fixed widths: "wave" in
	// 64 bytes gets 60 zeros.
	field.resize(size, '\0');
	s += field;
}

// Vertex v of surface n, frame f: a rippling sheet, in 1/64 units.
int16_t BenchCoordinate(int n, int v, int f, int k) {
	// The sheet is 40 vertices wide and 25 high, so vertex 85 is at x = 5, y = 2.
	const int x = v % 40, y = v / 40;
	const int units[3] = {x * 8 + n * 400, y * 8, static_cast<int>(std::lround(20.0 * std::sin(0.3 * x + 0.7 * f)))};
	// The largest value is (39 x 8 + 15 x 400) x 4 = 25,248, which fits in 16 bits. More surfaces
	// or a wider spacing must keep below 32,767.
	return static_cast<int16_t>(units[k] * 4);
}

const std::string &Md3BenchBytes() {
	static const std::string bytes = [] {
		std::string body;
		for (int f = 0; f < MD3_BENCH_FRAMES; f++) {
			for (float v : {0.f, 0.f, -20.f, 6400.f, 200.f, 20.f, 0.f, 0.f, 0.f, 1.f}) {
				PutF(body, v);
			}
			PutName(body, "f", 16);
		}
		// The file header written at the end takes 4 + 4 + 64 + 9 x 4 = 108 bytes. Eight frames of
		// 56 bytes follow it, so the surfaces start at 556.
		const int32_t ofsSurfaces = int32_t(108 + body.size());
		for (int n = 0; n < MD3_BENCH_SURFACES; n++) {
			// The surface's data is collected first because its header needs the offsets. They
			// count from the start of the surface, whose own header is 4 + 64 + 10 x 4 = 108
			// bytes: triangles at 176, texture coordinates at 24,176, positions at 32,176, end at
			// 96,176.
			std::string t;
			PutName(t, "models/bench/wave", 64);
			Put32(t, 0);
			const int32_t ofsTris = int32_t(108 + t.size());
			for (int i = 0; i < MD3_BENCH_TRIS; i++) {
				// 7 and 1,000 share no factor, so each vertex is the first corner of exactly two
				// triangles. The remainders keep the other corners in range.
				const int a = (i * 7) % MD3_BENCH_VERTS;
				for (int v : {a, (a + 1) % MD3_BENCH_VERTS, (a + 40) % MD3_BENCH_VERTS}) {
					Put32(t, v);
				}
			}
			const int32_t ofsSt = int32_t(108 + t.size());
			for (int v = 0; v < MD3_BENCH_VERTS; v++) {
				PutF(t, (v % 40) / 40.0f);
				PutF(t, (v / 40) / 25.0f);
			}
			const int32_t ofsXyz = int32_t(108 + t.size());
			for (int f = 0; f < MD3_BENCH_FRAMES; f++) {
				for (int v = 0; v < MD3_BENCH_VERTS; v++) {
					for (int k = 0; k < 3; k++) {
						const int16_t c = BenchCoordinate(n, v, f, k);
						Put(t, &c, 2);
					}
					// Two zero bytes stand in the place of the packed normal and make each vertex
					// 8 bytes.
					t.append(2, '\0');
				}
			}
			Put32(body, 0x33504449);
			PutName(body, "wave", 64);
			for (int32_t v : {0, MD3_BENCH_FRAMES, 1, MD3_BENCH_VERTS, MD3_BENCH_TRIS, ofsTris, 108, ofsSt, ofsXyz,
			                  int32_t(108 + t.size())}) {
				Put32(body, v);
			}
			body += t;
		}
		std::string header;
		Put32(header, 0x33504449);
		Put32(header, MD3_VERSION);
		PutName(header, MD3_BENCH_MODEL, 64);
		// There are no tags, so their offset is simply the end of the file, the same as the last
		// value.
		for (int32_t v : {0, MD3_BENCH_FRAMES, 0, MD3_BENCH_SURFACES, 0, 108, int32_t(108 + body.size()), ofsSurfaces,
		                  int32_t(108 + body.size())}) {
			Put32(header, v);
		}
		return header + body;
	}();
	return bytes;
}

class Md3BenchDecls : public NullDeclManager {
public:
	// Any name gets the same material, so no material text is looked up or parsed during the load.
	const kaMaterial *FindMaterial(const char *, bool) override { return &plain; }
	kaMaterial plain;
};

void SetUpMd3Bench(QuietCommon &quiet) {
	StartGeometryBench(quiet);
	// Static, as the file system below is, because the globals keep pointing at them after this
	// function returns.
	static Md3BenchDecls decls;
	declManager = &decls;
	static WholeFileMemoryFileSystem files;
	files.files[MD3_BENCH_MODEL] = Md3BenchBytes();
	fileSystem = &files;
	kaLib::fileSystem = &files;
}

// The model manager's load, then the render world's instantiation at frame 0.
std::unique_ptr<kaRenderModel> LoadMd3Ours() {
	kaRenderModelMD3 model;
	model.InitFromFile(MD3_BENCH_MODEL);
	// The zeroed entity asks for frame 0.
	renderEntity_s ent = {};
	ent.hModel = &model;
	return std::unique_ptr<kaRenderModel>(model.InstantiateDynamicModel(&ent, nullptr, nullptr));
}

const aiScene *LoadMd3Assimp() {
	const std::string &bytes = Md3BenchBytes();
	// No post-processing flags are passed, so corners are not joined into shared vertices. The
	// "md3" hint names the format, as a buffer has no file extension. The caller must release the
	// scene.
	return aiImportFileFromMemory(bytes.data(), static_cast<unsigned>(bytes.size()), 0, "md3");
}

// assimp holds the surfaces last first, a vertex per corner, each face listing its corners a, c, b.
bool Md3AnswersAgree(benchmark::State &state) {
	const std::unique_ptr<kaRenderModel> ours = LoadMd3Ours();
	const aiScene *theirs = LoadMd3Assimp();
	bool same = ours != nullptr && theirs != nullptr && ours->NumSurfaces() == MD3_BENCH_SURFACES &&
	            theirs->mNumMeshes == MD3_BENCH_SURFACES;
	for (int n = 0; same && n < MD3_BENCH_SURFACES; n++) {
		const srfTriangles_s *tri = ours->Surface(n)->geometry;
		// Surface 0 is compared with mesh 15, surface 1 with mesh 14, and so on.
		const aiMesh *mesh = theirs->mMeshes[MD3_BENCH_SURFACES - 1 - n];
		same = tri->numIndexes == 3 * MD3_BENCH_TRIS && mesh->mNumFaces == unsigned(MD3_BENCH_TRIS);
		for (int i = 0; same && i < MD3_BENCH_TRIS; i++) {
			const aiFace &face = mesh->mFaces[i];
			const unsigned corners[3] = {face.mIndices[0], face.mIndices[2], face.mIndices[1]};
			for (int k = 0; k < 3; k++) {
				const kaVec3 &p = tri->verts[tri->indexes[i * 3 + k]].xyz;
				const aiVector3D &q = mesh->mVertices[corners[k]];
				// Exact equality works because the positions are 16-bit integers over 64, which a
				// float holds without rounding: 160 / 64 = 2.5.
				same = same && p.x == q.x && p.y == q.y && p.z == q.z;
			}
		}
	}
	if (theirs != nullptr) {
		aiReleaseImport(theirs);
	}
	return BenchRequire(state, same, "the readers disagree on frame 0");
}

void BM_Md3Load_Ours(benchmark::State &state) {
	QuietCommon quiet;
	SetUpMd3Bench(quiet);
	if (Md3AnswersAgree(state)) {
		for (auto _ : state) {
			// The returned model is destroyed within the iteration, matching the release in the
			// assimp loop.
			benchmark::DoNotOptimize(LoadMd3Ours());
		}
	}
	state.SetItemsProcessed(state.iterations() * MD3_BENCH_SURFACES * MD3_BENCH_TRIS);
}
BENCHMARK(BM_Md3Load_Ours)->Unit(benchmark::kMillisecond);

void BM_Md3Load_Assimp(benchmark::State &state) {
	QuietCommon quiet;
	// Needed on the assimp side too, because the comparison runs the engine's loader.
	SetUpMd3Bench(quiet);
	if (Md3AnswersAgree(state)) {
		for (auto _ : state) {
			const aiScene *scene = LoadMd3Assimp();
			benchmark::DoNotOptimize(scene);
			aiReleaseImport(scene);
		}
	}
	state.SetItemsProcessed(state.iterations() * MD3_BENCH_SURFACES * MD3_BENCH_TRIS);
}
BENCHMARK(BM_Md3Load_Assimp)->Unit(benchmark::kMillisecond);

} // namespace
