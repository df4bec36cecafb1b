// The classic render domains: the shared frame's view-stream preparation of a small test domain
// over a 64-scene packet frame (one record per view, sealed and folded into the frame hash) beside
// an empty loop that only reads the same scenes; and the deform domain's full validation of a
// sealed record (its semantic hash recomputed each time) beside a plain byte-wise FNV-1a over as
// many bytes as that validation hashes, the floor the seal sets.

#include <cstdint>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicDomainHash.h"
#include "renderer/classic/domains/TestDomain.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

/*
	PrepareFrame of the shared frame
*/

struct domainFrame_s {
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	viewDef_s views[SCENE_PACKET_MAX_SCENES] = {};

	domainFrame_s() {
		frame->Clear();
		for (viewDef_s &view : views) {
			frame->AddScene(&view, false);
			frame->AddPass(RPC_DEPTH, true, false);
			frame->AddPass(RPC_AMBIENT, true, false);
			frame->FinishScene();
		}
	}
};

// What the empty loop reads of every scene: its view, category and pass range.
int EmptySceneLoop(const kaScenePacketFrame &frame) {
	int eligible = 0;
	for (int i = 0; i < frame.NumScenes(); i++) {
		const scenePacket_s &scene = frame.Scene(i);
		eligible += scene.view != nullptr && scene.category == SPC_WORLD && scene.passCount > 0 ? 1 : 0;
	}
	return eligible;
}

void BM_ClassicDomainPrepareFrame_Ours(benchmark::State &state) {
	domainFrame_s frame;
	TestDomain_SetGate(true);
	TestDomain_PrepareFrame(*frame.frame);
	const testDomainStats_s *stats = TestDomain_Stats();
	const bool ok = frame.frame->NumScenes() == SCENE_PACKET_MAX_SCENES && TestDomain_NumViews() == 64 &&
	                stats->readyViews == 64 && stats->head.valid && stats->frameHash != 0;
	if (!BenchRequire(state, ok, "the test domain did not prepare 64 ready views")) {
		return;
	}
	for (auto _ : state) {
		TestDomain_PrepareFrame(*frame.frame);
		benchmark::DoNotOptimize(TestDomain_Stats()->frameHash);
	}
	TestDomain_SetGate(false);
	TestDomain_ResetFrame();
}
BENCHMARK(BM_ClassicDomainPrepareFrame_Ours);

void BM_ClassicDomainPrepareFrame_EmptyLoop(benchmark::State &state) {
	domainFrame_s frame;
	if (!BenchRequire(state, EmptySceneLoop(*frame.frame) == 64, "the empty loop did not see 64 scenes")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(EmptySceneLoop(*frame.frame));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_ClassicDomainPrepareFrame_EmptyLoop);

/*
	Validation of a sealed deform record
*/

// The bytes one semantic hash feeds: the record's own fields (110) and its two geometry states (37 each).
constexpr size_t SEALED_BYTES = 110 + 2 * 37;

// A completed move: frame-temporary vertices for four vertices, client indexes.
struct sealedMove_s {
	srfTriangles_s source{};
	srfTriangles_s result{};
	vertCache_s vertexEntry;
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	char bytes[4];
	classicDeformRecord_s record;

	sealedMove_s() {
		source.numVerts = 4;
		source.verts = reinterpret_cast<kaDrawVert *>(bytes);
		source.numIndexes = 6;
		source.indexes = indexes;
		vertexEntry.bufferName = 7;
		vertexEntry.size = 256;
		vertexEntry.state = VCS_TEMPORARY;
		result.numVerts = 4;
		result.numIndexes = 6;
		result.indexes = indexes;
		result.vertexCacheEntry = &vertexEntry;
		std::memset(&record, 0, sizeof(record));
		record.role = CDR_FINALIZED_DRAW;
		record.kind = CDK_MOVE;
		record.outcome = CDO_COMPLETED;
		record.sourceMaterial = record.resultMaterial = reinterpret_cast<const kaMaterial *>(bytes);
		record.sourceMaterialIndex = record.resultMaterialIndex = 3;
		record.sourceMaterialHash = record.resultMaterialHash = R_ClassicDeformDomain_NameHash("bench/move");
		record.frameToken = 2;
		R_ClassicDeformDomain_CaptureGeometryState(&source, record.source);
		R_ClassicDeformDomain_CaptureGeometryState(&result, record.result);
		record.registerCount = 1;
		for (int i = 0; i < 4; i++) {
			record.registerIndexes[i] = i == 0 ? 0 : -1;
			record.registerValues[i] = i == 0 ? 1.5f : 0.0f;
		}
		record.registersValid = true;
		record.completed = true;
		record.recorded = true;
		record.semanticHash = R_ClassicDeformDomain_ComputeSemanticHash(record);
		record.validated = true;
	}
};

void BM_ClassicDeformValidateRecord_Ours(benchmark::State &state) {
	sealedMove_s sealed;
	if (!BenchRequire(state, R_ClassicDeformDomain_ValidateRecord(sealed.record), "the sealed record validates")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(&sealed.record);
		bool valid = R_ClassicDeformDomain_ValidateRecord(sealed.record);
		benchmark::DoNotOptimize(valid);
	}
}
BENCHMARK(BM_ClassicDeformValidateRecord_Ours);

uint64_t PlainFnv(const uint8_t *data, size_t size) {
	uint64_t h = CLASSIC_DOMAIN_HASH_START;
	for (size_t i = 0; i < size; i++) {
		h = (h ^ data[i]) * CLASSIC_DOMAIN_HASH_PRIME;
	}
	return h;
}

void BM_ClassicDeformValidateRecord_PlainFnv(benchmark::State &state) {
	uint8_t bytes[SEALED_BYTES];
	for (size_t i = 0; i < SEALED_BYTES; i++) {
		bytes[i] = uint8_t(i * 37 + 11);
	}
	classicDomainHash_s reference;
	reference.Bytes(bytes, sizeof(bytes));
	if (!BenchRequire(state, PlainFnv(bytes, sizeof(bytes)) == reference.value, "the plain loop hashes as the domains do")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(bytes);
		uint64_t h = PlainFnv(bytes, sizeof(bytes));
		benchmark::DoNotOptimize(h);
	}
}
BENCHMARK(BM_ClassicDeformValidateRecord_PlainFnv);

} // namespace
