#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "lib/memory/Heap.h"

namespace {

// The batch's blocks must be real, aligned for any type and apart: each filled whole with its own
// byte still holds it once all are filled.
template <void *(*Alloc)(size_t), void (*Free)(void *)> bool BlocksHold(const size_t count) {
	std::vector<void *> blocks(count);
	bool ok = true;
	for (size_t i = 0; i < count; i++) {
		blocks[i] = Alloc(16 + (i * 37) % 2048);
		ok = ok && blocks[i] != nullptr && reinterpret_cast<uintptr_t>(blocks[i]) % alignof(std::max_align_t) == 0;
		if (blocks[i] != nullptr) {
			memset(blocks[i], static_cast<int>(i + 1), 16 + (i * 37) % 2048);
		}
	}
	for (size_t i = 0; i < count && ok; i++) {
		const unsigned char *p = static_cast<const unsigned char *>(blocks[i]);
		for (size_t k = 0; ok && k < 16 + (i * 37) % 2048; k++) {
			ok = p[k] == static_cast<unsigned char>(i + 1);
		}
	}
	for (void *p : blocks) {
		if (p != nullptr) {
			Free(p);
		}
	}
	return ok;
}

// A mix of small and medium blocks, freed in allocation order a batch at a time.
template <void *(*Alloc)(size_t), void (*Free)(void *)> void AllocFreeBatch(benchmark::State &state) {
	std::vector<void *> blocks(64);
	if (!BenchRequire(state, BlocksHold<Alloc, Free>(blocks.size()), "the allocator's blocks are missing, misaligned or overlap")) {
		return;
	}
	for (auto _ : state) {
		for (size_t i = 0; i < blocks.size(); i++) {
			blocks[i] = Alloc(16 + (i * 37) % 2048);
		}
		benchmark::DoNotOptimize(blocks.data());
		for (void *p : blocks) {
			Free(p);
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}

void *MemAlloc(size_t size) {
	return Mem_Alloc(size);
}

} // namespace

BENCHMARK(AllocFreeBatch<MemAlloc, Mem_Free>)->Name("Mem_Alloc+Mem_Free")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(AllocFreeBatch<std::malloc, std::free>)->Name("malloc+free")->Threads(1)->Threads(8)->UseRealTime();
