// A packed model of 100,000 vertices in 2,000 primitive batches read through InitFromFile, from
// its text and from its pre-tokenised companion, each beside bare tokenising of the same input by
// the lexer alone. The answers are checked first: every vertex, index and batch read, and the
// lexer's token count the same over both forms.

#include <cstdio>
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
#include "lib/text/LexerFactory.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "support/NamedMaterialDecls.h"

namespace {

// Writes a static model as text into an in-memory file system, has the lexer make its tokenised
// companion, and times two kinds of work over either form: a full model load and a bare token
// count. ReaderBenchSetUp must come first, since both kinds of work open the model by name through
// the global file system it installs. ReaderBenchRun then checks the counts through
// ReaderBenchAgree and times the function it was handed. Loads choose their form through the
// com_binaryRead cvar, which ReaderBenchRun returns to 0 when it ends.
const char *const READER_BENCH_MODEL = "models/bench.md5r";
const int READER_BENCH_BATCHES = 2000;
const int READER_BENCH_BATCH_VERTS = 50;
const int READER_BENCH_VERTS = READER_BENCH_BATCHES * READER_BENCH_BATCH_VERTS;
const int READER_BENCH_BATCH_TRIS = READER_BENCH_BATCH_VERTS - 2; // a strip over the batch's vertices
const int READER_BENCH_MESHES = 4;

std::string ReaderBenchText() {
	std::string s = "MD5RVersion 1\nCommandLine \"bench\"\nVertexBuffer [ 1 ] {\n VertexBuffer {\n"
	                "  VertexFormat { Position 3 Normal TexCoord 2 0 DiffuseColor }\n";
	s += "  Vertex [ " + std::to_string(READER_BENCH_VERTS) + " ] {\n";
	char line[200];
	for (int v = 0; v < READER_BENCH_VERTS; v++) {
		const int b = v / READER_BENCH_BATCH_VERTS, k = v % READER_BENCH_BATCH_VERTS;
		// Vertex numbers stay below 2^24, so OR-ing one in leaves the top byte at 0xFF and gives
		// each vertex its own colour value. The largest position is 3999, 24.5, 499.75, within the
		// Bounds line at the end.
		std::snprintf(line, sizeof(line), "   %.3f %.3f %.3f 0 0 1 %.4f %.4f %u\n", b * 2.0 + (k & 1), k * 0.5,
		              b * 0.25, (k & 1) * 1.0, k / 49.0, 0xFF000000u | static_cast<unsigned>(v));
		s += line;
	}
	s += "  }\n }\n}\nIndexBuffer [ 1 ] {\n IndexBuffer {\n";
	s += "  Index [ " + std::to_string(READER_BENCH_BATCHES * READER_BENCH_BATCH_TRIS * 3) + " ] {\n";
	for (int b = 0; b < READER_BENCH_BATCHES; b++) {
		for (int t = 0; t < READER_BENCH_BATCH_TRIS; t++) {
			const int base = b * READER_BENCH_BATCH_VERTS + t;
			// Indexes here are absolute. Odd triangles swap their last two corners to keep the
			// strip's winding: batch 1, t = 1 has base 51 and gives 51 53 52.
			std::snprintf(line, sizeof(line), "   %d %d %d\n", base, base + 1 + (t & 1), base + 2 - (t & 1));
			s += line;
		}
	}
	s += "  }\n }\n}\nMesh [ " + std::to_string(READER_BENCH_MESHES) + " ] {\n";
	// The batch count must divide evenly by the mesh count, here 2000 / 4 = 500. A remainder would
	// leave batches in no mesh, and the load would fall short of the expected total.
	const int perMesh = READER_BENCH_BATCHES / READER_BENCH_MESHES;
	for (int m = 0; m < READER_BENCH_MESHES; m++) {
		s += " Mesh {\n  Material \"models/bench/m" + std::to_string(m) + "\"\n  DrawBuffers 0 0\n";
		s += "  PrimBatch [ " + std::to_string(perMesh) + " ] {\n";
		for (int i = 0; i < perMesh; i++) {
			const int b = m * perMesh + i;
			// Mesh 1, batch 0 is b = 500, so it starts at vertex 25000 and index 500 * 144 =
			// 72000.
			std::snprintf(line, sizeof(line), "   PrimBatch { DrawIndexedTriList %d %d %d %d }\n", b * READER_BENCH_BATCH_VERTS,
			              READER_BENCH_BATCH_VERTS, b * READER_BENCH_BATCH_TRIS * 3, READER_BENCH_BATCH_TRIS);
			s += line;
		}
		s += "  }\n }\n";
	}
	s += "}\nBounds ( 0 0 0 ) ( 4001 25 500 )\n";
	return s;
}

MemoryFileSystem &ReaderBenchSetUp() {
	static NamedMaterialDecls decls;
	MD5RBenchInstall(decls);
	static MemoryFileSystem files;
	kaLib::fileSystem = &files;
	fileSystem = &files;
	// An empty file map marks the first call; later benchmarks reuse the text and companion
	// already stored.
	if (files.files.empty()) {
		files.files[READER_BENCH_MODEL] = ReaderBenchText();
		cvarSystem->SetCVarString("com_binaryWrite", "1");
		kaLexer::WriteBinaryFile(READER_BENCH_MODEL);
	}
	cvarSystem->SetCVarString("com_binaryWrite", "0");
	return files;
}

// What a load read: vertices, indexes and batches, 0 when it failed.
int64_t ReaderBenchLoad(bool compiled) {
	// The cvar is left as set here, so a caller that needs it off has to reset it.
	cvarSystem->SetCVarString("com_binaryRead", compiled ? "1" : "0");
	moRenderModelMD5R model;
	model.InitFromFile(READER_BENCH_MODEL);
	if (model.IsDefaultModel() || model.vertexBuffers.Num() != 1 || model.indexBuffers.Num() != 1) {
		return 0;
	}
	int64_t batches = 0;
	for (int m = 0; m < model.meshes.Num(); m++) {
		batches += model.meshes[m].primBatches.Num();
	}
	return model.vertexBuffers[0].positions.Num() + model.indexBuffers[0].indices.Num() + batches;
}

int64_t ReaderBenchTokens(bool compiled) {
	// The form is asked for by a lexer flag here, on top of the flags shared with the model
	// reader.
	Lexer lexer(READER_BENCH_MODEL, MD5R_LEXER_FLAGS | (compiled ? LEXER_READ_BINARY : 0), false);
	kaToken token;
	int64_t tokens = 0;
	while (lexer.ReadToken(&token)) {
		tokens++;
	}
	return tokens;
}

bool ReaderBenchAgree(benchmark::State &state, MemoryFileSystem &files, bool compiled) {
	if (!BenchRequire(state, files.files.count(std::string(READER_BENCH_MODEL) + "c") == 1, "no compiled companion")) {
		return false;
	}
	// 100,000 vertices + 288,000 indexes + 2,000 batches = 390,000.
	const int64_t expected = READER_BENCH_VERTS + READER_BENCH_BATCHES * READER_BENCH_BATCH_TRIS * 3 + READER_BENCH_BATCHES;
	return BenchRequire(state, ReaderBenchLoad(compiled) == expected, "the reader lost part of the model") &&
	       BenchRequire(state, ReaderBenchTokens(compiled) == ReaderBenchTokens(!compiled) && ReaderBenchTokens(compiled) > expected,
	                    "the two forms tokenise differently");
}

// Times work over one form once both answers are checked.
void ReaderBenchRun(benchmark::State &state, bool compiled, int64_t (*work)(bool)) {
	MemoryFileSystem &files = ReaderBenchSetUp();
	// A failed check skips the timed loop but still reaches the reset below, so the next benchmark
	// starts with companion reading off.
	if (ReaderBenchAgree(state, files, compiled)) {
		for (auto _ : state) {
			// Both kinds of work share one signature, so loading and bare tokenising run under the
			// same loop. For a load, the time includes setting the cvar and destroying the model.
			benchmark::DoNotOptimize(work(compiled));
		}
	}
	cvarSystem->SetCVarString("com_binaryRead", "0");
	state.SetItemsProcessed(state.iterations() * READER_BENCH_VERTS);
}

void BM_MD5RLoad_Ours(benchmark::State &state) { ReaderBenchRun(state, false, ReaderBenchLoad); }
BENCHMARK(BM_MD5RLoad_Ours)->Unit(benchmark::kMillisecond);

// Gives the tokenising share of BM_MD5RLoad_Ours; the gap between the two is what parsing and
// building the model add.
void BM_MD5RLoad_LexerOnly(benchmark::State &state) { ReaderBenchRun(state, false, ReaderBenchTokens); }
BENCHMARK(BM_MD5RLoad_LexerOnly)->Unit(benchmark::kMillisecond);

void BM_MD5RLoadCompiled_Ours(benchmark::State &state) { ReaderBenchRun(state, true, ReaderBenchLoad); }
BENCHMARK(BM_MD5RLoadCompiled_Ours)->Unit(benchmark::kMillisecond);

// The same baseline for the companion, to be read against BM_MD5RLoadCompiled_Ours.
void BM_MD5RLoadCompiled_LexerOnly(benchmark::State &state) { ReaderBenchRun(state, true, ReaderBenchTokens); }
BENCHMARK(BM_MD5RLoadCompiled_LexerOnly)->Unit(benchmark::kMillisecond);

} // namespace
