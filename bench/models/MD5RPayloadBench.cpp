// A skinned packed model of 100,000 vertices (four meshes of 500 batches, two joints) decoded from
// its level-load cache payload, beside the same model read from its text and from its
// pre-tokenised companion. Every path ends with each mesh's deformation template built. The
// answers are checked first: the three models hold the same vertices, indexes, batches and
// templates.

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
#include "engine/files/File_Memory.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "lib/text/LexerFactory.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "support/NamedMaterialDecls.h"

namespace {

// Builds a skinned model as text in an in-memory file system, derives a tokenised companion and a
// cache payload from it, and times loading from one of the three. PayloadBenchSetUp fills the
// shared inputs on its first call and has to run before PayloadBenchLoad, which reads them.
// PayloadBenchRun first loads the model by all three routes and compares their PayloadBenchSum
// with a total worked out from the constants; the timed loop starts after that. The text and
// companion routes are told apart by the com_binaryRead cvar, which PayloadBenchLoad sets before
// the read and puts back to 0 after it.
const char *const PAYLOAD_BENCH_MODEL = "models/payload_bench.md5r";
const int PAYLOAD_BENCH_MESHES = 4;
const int PAYLOAD_BENCH_BATCHES = 500; // per mesh
const int PAYLOAD_BENCH_BATCH_VERTS = 50;
// A strip over n vertices has n - 2 triangles, so 50 vertices give 48.
const int PAYLOAD_BENCH_BATCH_TRIS = PAYLOAD_BENCH_BATCH_VERTS - 2;
const int PAYLOAD_BENCH_VERTS = PAYLOAD_BENCH_MESHES * PAYLOAD_BENCH_BATCHES * PAYLOAD_BENCH_BATCH_VERTS;

// Two joints; each vertex leans on both with a weight that runs along its batch.
std::string PayloadBenchText() {
	std::string s = "MD5RVersion 1\nJoint [ 2 ] {\n \"base\" -1 ( 0 0 0 ) ( 0 0 0 )\n"
	                " \"tip\" 0 ( 0 0 64 ) ( 0 0 0.7071068 )\n}\nVertexBuffer [ 1 ] {\n VertexBuffer {\n"
	                "  VertexFormat { Position 3 BlendIndex UByte BlendWeight 1 2 Float Normal TexCoord 2 0 }\n";
	s += "  Vertex [ " + std::to_string(PAYLOAD_BENCH_VERTS) + " ] {\n";
	char line[200];
	for (int v = 0; v < PAYLOAD_BENCH_VERTS; v++) {
		const int b = v / PAYLOAD_BENCH_BATCH_VERTS, k = v % PAYLOAD_BENCH_BATCH_VERTS;
		// The blend index 256 is 0x100: its low byte picks transform slot 0 and the next byte slot
		// 1. One weight is stored for two transforms, so the second is implied; at k = 16 the
		// stored weight is 0.75, leaving 0.25. Positions reach 24.5, 2 and 249.875, inside the
		// Bounds line written at the end.
		std::snprintf(line, sizeof(line), "%.2f %.2f %.2f 256 %.4f 0 1 0 %.4f %.4f\n", k * 0.5, (k & 1) * 2.0,
		              b * 0.125, 1.0 - k / 64.0, (k & 1) * 1.0, k / 49.0);
		s += line;
	}
	// The trace ranges index relative to their batch, the draw ranges absolutely.
	const int numBatches = PAYLOAD_BENCH_MESHES * PAYLOAD_BENCH_BATCHES;
	s += "  }\n }\n}\nIndexBuffer [ 2 ] {\n";
	// The order matters: the relative buffer becomes index buffer 0 and the absolute one buffer 1,
	// which is how the SilTraceBuffers and DrawBuffers lines below refer to them.
	for (const bool absolute : {false, true}) {
		s += " IndexBuffer {\n  Index [ " + std::to_string(numBatches * PAYLOAD_BENCH_BATCH_TRIS * 3) + " ] {\n";
		for (int b = 0; b < numBatches; b++) {
			const int base = absolute ? b * PAYLOAD_BENCH_BATCH_VERTS : 0;
			for (int t = 0; t < PAYLOAD_BENCH_BATCH_TRIS; t++) {
				// Odd triangles swap their last two corners so that the whole strip keeps one
				// winding: t = 0 gives 0 1 2 and t = 1 gives 1 3 2. In batch 3 of the absolute
				// buffer the base is 150, so the first triangle is 150 151 152.
				std::snprintf(line, sizeof(line), "%d %d %d\n", base + t, base + t + 1 + (t & 1), base + t + 2 - (t & 1));
				s += line;
			}
		}
		s += "  }\n }\n";
	}
	s += "}\nMesh [ " + std::to_string(PAYLOAD_BENCH_MESHES) + " ] {\n";
	for (int m = 0; m < PAYLOAD_BENCH_MESHES; m++) {
		s += " Mesh {\n  Material \"models/payload_bench/m" + std::to_string(m) + "\"\n  SilTraceBuffers 0 0\n  DrawBuffers 0 1\n";
		s += "  PrimBatch [ " + std::to_string(PAYLOAD_BENCH_BATCHES) + " ] {\n";
		for (int i = 0; i < PAYLOAD_BENCH_BATCHES; i++) {
			// Batches are numbered across all meshes, since the meshes share one vertex buffer.
			// Mesh 1, batch 2 is b = 502, with first vertex 25100 and first index 502 * 144 =
			// 72288.
			const int b = m * PAYLOAD_BENCH_BATCHES + i;
			std::snprintf(line, sizeof(line), "   PrimBatch { Transform [ 2 ] { 0 1 } SilTraceIndexedTriList %d %d %d %d "
			              "DrawIndexedTriList %d %d %d %d }\n",
			              b * PAYLOAD_BENCH_BATCH_VERTS, PAYLOAD_BENCH_BATCH_VERTS, b * PAYLOAD_BENCH_BATCH_TRIS * 3,
			              PAYLOAD_BENCH_BATCH_TRIS, b * PAYLOAD_BENCH_BATCH_VERTS, PAYLOAD_BENCH_BATCH_VERTS,
			              b * PAYLOAD_BENCH_BATCH_TRIS * 3, PAYLOAD_BENCH_BATCH_TRIS);
			s += line;
		}
		s += "  }\n }\n";
	}
	s += "}\nBounds ( 0 0 0 ) ( 25 2 250 )\n";
	return s;
}

struct payloadBenchInputs_t {
	MemoryFileSystem files;
	std::string payload;
};

// The statics outlive the call because the global file system pointers keep pointing into them.
// The hooks and pointers are installed again on every call, while the inputs are made once.
payloadBenchInputs_t &PayloadBenchSetUp() {
	static bool started = false;
	static NamedMaterialDecls decls;
	static payloadBenchInputs_t inputs;
	MD5RBenchInstall(decls);
	kaLib::fileSystem = &inputs.files;
	fileSystem = &inputs.files;
	if (!started) {
		// The text has to be in place before WriteBinaryFile, which takes the model by name and
		// leaves its companion under that name with a "c" added.
		inputs.files.files[PAYLOAD_BENCH_MODEL] = PayloadBenchText();
		cvarSystem->SetCVarString("com_binaryWrite", "1");
		kaLexer::WriteBinaryFile(PAYLOAD_BENCH_MODEL);
		cvarSystem->SetCVarString("com_binaryWrite", "0");
		// With companion reading off, the model that supplies the payload is parsed from the text.
		cvarSystem->SetCVarString("com_binaryRead", "0");
		moRenderModelMD5R model;
		model.InitFromFile(PAYLOAD_BENCH_MODEL);
		kaFile_Memory file("payload");
		// A failed write leaves the payload empty, which PayloadBenchRun reports. It is not
		// retried, as started is set either way.
		if (model.WriteLevelLoadCachePayload(file)) {
			inputs.payload.assign(file.GetDataPtr(), static_cast<size_t>(file.Length()));
		}
		started = true;
	}
	return inputs;
}

enum payloadBenchSource_t { FROM_PAYLOAD, FROM_TEXT, FROM_COMPANION };

// Returns null when the load fails, which PayloadBenchSum turns into 0.
std::unique_ptr<moRenderModelMD5R> PayloadBenchLoad(payloadBenchInputs_t &inputs, payloadBenchSource_t source) {
	std::unique_ptr<moRenderModelMD5R> model(new moRenderModelMD5R);
	if (source == FROM_PAYLOAD) {
		const char *bytes = inputs.payload.data();
		kaFile_Memory file("payload", bytes, static_cast<int>(inputs.payload.size()));
		if (!model->ReadLevelLoadCachePayload(file)) {
			return nullptr;
		}
		return model;
	}
	cvarSystem->SetCVarString("com_binaryRead", source == FROM_COMPANION ? "1" : "0");
	model->InitFromFile(PAYLOAD_BENCH_MODEL);
	cvarSystem->SetCVarString("com_binaryRead", "0");
	// The move is spelled out because a conditional expression does not move a returned local by
	// itself, and a unique_ptr cannot be copied.
	return model->IsDefaultModel() ? nullptr : std::move(model);
}

// Vertices, indexes, batches and template vertices of a model whose every mesh has its template.
int64_t PayloadBenchSum(const moRenderModelMD5R *model) {
	// The shape is checked before anything is indexed, and a mismatch gives 0, which can never
	// equal the expected total.
	if (model == nullptr || model->vertexBuffers.Num() != 1 || model->indexBuffers.Num() != 2 ||
	    model->meshes.Num() != PAYLOAD_BENCH_MESHES || model->metadataOnly || model->partiallyDecoded) {
		return 0;
	}
	int64_t sum = model->vertexBuffers[0].positions.Num() + model->indexBuffers[1].indices.Num();
	for (const moMD5RMesh &mesh : model->meshes) {
		if (mesh.deformInfo == nullptr) {
			return 0;
		}
		sum += mesh.primBatches.Num() + mesh.templateVerts.Num();
	}
	return sum;
}

void PayloadBenchRun(benchmark::State &state, payloadBenchSource_t source) {
	payloadBenchInputs_t &inputs = PayloadBenchSetUp();
	// Vertices count twice, once as positions and once as template vertices: 200,000 + 2,000 *
	// (144 + 1) = 490,000, where 144 is a batch's indexes and 1 the batch itself.
	const int64_t expected = 2 * PAYLOAD_BENCH_VERTS + PAYLOAD_BENCH_MESHES * PAYLOAD_BENCH_BATCHES * (PAYLOAD_BENCH_BATCH_TRIS * 3 + 1);
	if (!BenchRequire(state, !inputs.payload.empty(), "the model was not written as a payload") ||
	    !BenchRequire(state, inputs.files.files.count(std::string(PAYLOAD_BENCH_MODEL) + "c") == 1, "no companion")) {
		return;
	}
	// All three routes are loaded whichever one is timed, so a route that goes wrong stops the
	// other two benchmarks as well.
	const int64_t sums[3] = {PayloadBenchSum(PayloadBenchLoad(inputs, FROM_PAYLOAD).get()),
	                         PayloadBenchSum(PayloadBenchLoad(inputs, FROM_TEXT).get()),
	                         PayloadBenchSum(PayloadBenchLoad(inputs, FROM_COMPANION).get())};
	if (!BenchRequire(state, sums[0] == expected && sums[1] == expected && sums[2] == expected,
	                  "the three paths built different models")) {
		return;
	}
	for (auto _ : state) {
		// The returned model is destroyed at the end of this statement, so each iteration times
		// freeing it as well as loading it.
		benchmark::DoNotOptimize(PayloadBenchLoad(inputs, source));
	}
	state.SetItemsProcessed(state.iterations() * PAYLOAD_BENCH_VERTS);
}

void BM_MD5RFromPayload_Ours(benchmark::State &state) { PayloadBenchRun(state, FROM_PAYLOAD); }
BENCHMARK(BM_MD5RFromPayload_Ours)->Unit(benchmark::kMillisecond);

void BM_MD5RFromPayload_Text(benchmark::State &state) { PayloadBenchRun(state, FROM_TEXT); }
BENCHMARK(BM_MD5RFromPayload_Text)->Unit(benchmark::kMillisecond);

void BM_MD5RFromPayload_Companion(benchmark::State &state) { PayloadBenchRun(state, FROM_COMPANION); }
BENCHMARK(BM_MD5RFromPayload_Companion)->Unit(benchmark::kMillisecond);

} // namespace
