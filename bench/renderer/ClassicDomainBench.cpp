// The classic render domains: the deform domain's full validation of a sealed record (its
// semantic hash recomputed each time) beside a plain byte-wise FNV-1a over as many bytes as that
// validation hashes, the floor the seal sets.

#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicDomainHash.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/FrontEndRecords.h"

namespace {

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
		vertexEntry.vbo = 7;
		vertexEntry.size = 256;
		vertexEntry.tag = VERTCACHE_FRAME_TEMPORARY;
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
