#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/memory/Heap.h"

namespace {

// A mix of small and medium blocks, freed in allocation order a batch at a time.
template <void *(*Alloc)(size_t), void (*Free)(void *)> void AllocFreeBatch(benchmark::State &state) {
	std::vector<void *> blocks(64);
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
