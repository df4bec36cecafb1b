/*
 * Wraps the C library's heap and counts what passes through it. Allocations end in Finish and
 * frees in Release; both measure the block by its usable size, so what a free subtracts matches
 * what its allocation added. One counter set holds the live totals, two more hold the allocations
 * and frees since the last Mem_ClearFrameStats. Other modules can register a function that reports
 * their own counters, which Mem_GetProcessStats adds to those of this binary.
 */
#include "lib/Heap.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/framework/Common.h"
#include "lib/Lib.h"

namespace {

// Start values for the extremes: -1 lets any size, even 0, raise the largest, while the smallest
// moves only for a size below 0x0FFFFFFF.
const int32_t SMALLEST_START = 0x0FFFFFFF;
const int32_t LARGEST_START = -1;
// The largest int32_t, the type in which block sizes are recorded.
const size_t ALLOC_LIMIT = 2147483647u;
const size_t ALLOC16_LIMIT = 2147483647u - 24u;
const int MAX_MODULE_STATS = 8;

void ResetCounters(memoryStatsCounters_t &c) {
	c.blockCount.store(0, std::memory_order_relaxed);
	c.smallestBlock.store(SMALLEST_START, std::memory_order_relaxed);
	c.largestBlock.store(LARGEST_START, std::memory_order_relaxed);
	c.totalBytes.store(0, std::memory_order_relaxed);
}

// Constant-initialised so allocations made by other static constructors are counted correctly.
memoryStatsCounters_t totalStats = {{0}, {SMALLEST_START}, {LARGEST_START}, 0, {0}};
memoryStatsCounters_t frameAllocs = {{0}, {SMALLEST_START}, {LARGEST_START}, 0, {0}};
memoryStatsCounters_t frameFrees = {{0}, {SMALLEST_START}, {LARGEST_START}, 0, {0}};

// Plain data without a lock, unlike the atomic counters: registering and unregistering must not
// overlap each other or a reader of the list.
memoryModuleStatsFunc_t moduleStats[MAX_MODULE_STATS];
int numModuleStats = 0;

void Record(memoryStatsCounters_t &set, int32_t size) {
	set.blockCount.fetch_add(1, std::memory_order_relaxed);
	set.totalBytes.fetch_add(size, std::memory_order_relaxed);
	int32_t smallest = set.smallestBlock.load(std::memory_order_relaxed);
	// A failed exchange reloads smallest, so the loop ends once this size is stored or another
	// thread has stored one as small. With 64 stored and 32 to record, a rival's 16 ends it
	// without a write. Relaxed order is enough because the counters guard no other memory.
	while (smallest > size && !set.smallestBlock.compare_exchange_weak(smallest, size, std::memory_order_relaxed)) {
	}
	int32_t largest = set.largestBlock.load(std::memory_order_relaxed);
	while (largest < size && !set.largestBlock.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
	}
}

// Fields are loaded one by one, so while other threads allocate, the count and the bytes can
// belong to slightly different moments.
void Snapshot(const memoryStatsCounters_t &set, memoryStats_t &out) {
	out.blockCount = set.blockCount.load(std::memory_order_relaxed);
	out.smallestBlock = set.smallestBlock.load(std::memory_order_relaxed);
	out.largestBlock = set.largestBlock.load(std::memory_order_relaxed);
	out.reserved = 0;
	out.totalBytes = set.totalBytes.load(std::memory_order_relaxed);
}

int32_t UsableSize(void *ptr) {
	// Usable sizes of blocks under the 32-bit limit fit; clamp in case an allocator pads beyond it.
	const size_t usable = malloc_usable_size(ptr);
	return usable > ALLOC_LIMIT ? static_cast<int32_t>(ALLOC_LIMIT) : static_cast<int32_t>(usable);
}

// A request nobody can satisfy. Callers never expect null back, so without an engine to report to
// the process stops here instead of handing out a null block.
void *Oversized(const char *name, size_t size) {
	if (kaLib::common != nullptr) {
		kaLib::common->FatalError("%s: allocation of %zu bytes exceeds the 32-bit heap limit", name, size);
	}
	std::fprintf(stderr, "%s: allocation of %zu bytes exceeds the 32-bit heap limit\n", name, size);
	std::abort();
}

// Has a pointer result only so that allocators can return the call; control never comes back from
// here with a value.
void *OutOfMemory() {
	if (kaLib::common != nullptr) {
		kaLib::common->FatalError("Out of memory");
	}
	std::fprintf(stderr, "Out of memory\n");
	std::abort();
}

void *Finish(void *block) {
	const int32_t usable = UsableSize(block);
	Record(frameAllocs, usable);
	Record(totalStats, usable);
	return block;
}

void Release(void *ptr) {
	if (ptr == nullptr) {
		return;
	}
	// The size has to be read before std::free, after which the block may no longer be examined.
	const int32_t usable = UsableSize(ptr);
	Record(frameFrees, usable);
	// Only the count and bytes go down. The smallest and largest stay, so in totalStats they
	// describe all blocks ever recorded, not just the live ones.
	totalStats.blockCount.fetch_sub(1, std::memory_order_relaxed);
	totalStats.totalBytes.fetch_sub(usable, std::memory_order_relaxed);
	std::free(ptr);
}

void PrintfCommon(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);
void PrintfCommon(const char *fmt, ...) {
	if (kaLib::common == nullptr) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	kaLib::common->VPrintf(fmt, args);
	va_end(args);
}

double Megabytes(int64_t bytes) {
	return static_cast<double>(bytes) * (1.0 / 1048576.0);
}

} // namespace

// Nothing to prepare: the counters are constant-initialised, so allocation works before this call
// too.
void Mem_Init() {
}

void Mem_Shutdown() {
}

void Mem_EnableLeakTest(const char *) {
}

// A size of 0 gives null and is not counted, and Mem_Free accepts that null. Any other request
// gives a block or does not return. The tag is ignored.
void *Mem_Alloc(const size_t size, const memTag_t) {
	if (size == 0) {
		return nullptr;
	}
	if (size > ALLOC_LIMIT) {
		return Oversized("Mem_Alloc", size);
	}
	void *block = std::malloc(size);
	if (block == nullptr) {
		return OutOfMemory();
	}
	return Finish(block);
}

void *Mem_ClearedAlloc(const size_t size, const memTag_t tag) {
	void *block = Mem_Alloc(size, tag);
	if (block != nullptr) {
		// Clears the bytes asked for, not the slack the allocator may have added behind them.
		std::memset(block, 0, size);
	}
	return block;
}

void *Mem_Alloc16(const size_t size, const memTag_t) {
	if (size == 0) {
		return nullptr;
	}
	if (size > ALLOC16_LIMIT) {
		return Oversized("Mem_Alloc16", size);
	}
	void *block = nullptr;
	// posix_memalign reports failure by its return value. Its blocks are released by plain
	// std::free, which is why Mem_Free and Mem_Free16 can share Release.
	if (posix_memalign(&block, 16, size) != 0 || block == nullptr) {
		return OutOfMemory();
	}
	return Finish(block);
}

// The result is never null: a null input is copied as an empty string of one byte. The caller owns
// it and releases it with Mem_Free.
char *Mem_CopyString(const char *in) {
	if (in == nullptr) {
		in = "";
	}
	const size_t len = std::strlen(in);
	char *out = static_cast<char *>(Mem_Alloc(len + 1, TAG_STRING));
	std::memcpy(out, in, len + 1);
	return out;
}

void Mem_Free(void *ptr) {
	Release(ptr);
}

void Mem_Free16(void *ptr) {
	Release(ptr);
}

void Mem_GetStats(memoryStats_t &stats) {
	Snapshot(totalStats, stats);
}

void Mem_GetFrameStats(memoryStats_t &allocs, memoryStats_t &frees) {
	Snapshot(frameAllocs, allocs);
	Snapshot(frameFrees, frees);
}

void Mem_ClearFrameStats() {
	ResetCounters(frameAllocs);
	ResetCounters(frameFrees);
}

// Counts memory that did not come through Finish, at the size the caller names.
// Mem_UpdateFreeStats must later get the same size, or the live total drifts.
void Mem_UpdateAllocStats(int size) {
	Record(frameAllocs, size);
	Record(totalStats, size);
}

void Mem_UpdateFreeStats(int size) {
	Record(frameFrees, size);
	totalStats.blockCount.fetch_sub(1, std::memory_order_relaxed);
	totalStats.totalBytes.fetch_sub(size, std::memory_order_relaxed);
}

void Mem_RegisterModuleStats(memoryModuleStatsFunc_t func) {
	if (func == nullptr || numModuleStats >= MAX_MODULE_STATS) {
		return;
	}
	// A function listed twice would have its module counted twice in the process totals.
	for (int i = 0; i < numModuleStats; i++) {
		if (moduleStats[i] == func) {
			return;
		}
	}
	moduleStats[numModuleStats++] = func;
}

void Mem_UnregisterModuleStats(memoryModuleStatsFunc_t func) {
	for (int i = 0; i < numModuleStats; i++) {
		if (moduleStats[i] == func) {
			// The last entry fills the gap, so order is not kept: removing A from A, B, C leaves
			// C, B. The module numbers printed by Mem_Dump_f can change with it.
			numModuleStats--;
			moduleStats[i] = moduleStats[numModuleStats];
			moduleStats[numModuleStats] = nullptr;
			return;
		}
	}
}

void Mem_GetProcessStats(memoryStats_t &stats) {
	Snapshot(totalStats, stats);
	for (int i = 0; i < numModuleStats; i++) {
		memoryStats_t module = {};
		moduleStats[i](&module);
		stats.blockCount += module.blockCount;
		stats.totalBytes += module.totalBytes;
		// A module without live blocks has no say in the extremes; the zeroed struct of one that
		// filled in nothing would otherwise make the smallest 0.
		if (module.blockCount > 0) {
			if (module.smallestBlock < stats.smallestBlock) {
				stats.smallestBlock = module.smallestBlock;
			}
			if (module.largestBlock > stats.largestBlock) {
				stats.largestBlock = module.largestBlock;
			}
		}
	}
}

// Has C linkage, so its name is not mangled and can be looked up as it stands. It reports this
// binary's own counters without those of registered modules, so a sum over modules does not count
// any through it again.
extern "C" void velMor_Mem_GetModuleStats(memoryStats_t *stats) {
	if (stats != nullptr) {
		Snapshot(totalStats, *stats);
	}
}

void Mem_Dump_f(const kaCmdArgs &) {
	memoryStats_t own;
	Snapshot(totalStats, own);
	PrintfCommon("this binary: %d live allocations, %.1f MB\n", own.blockCount, Megabytes(own.totalBytes));
	for (int i = 0; i < numModuleStats; i++) {
		memoryStats_t module = {};
		moduleStats[i](&module);
		PrintfCommon("  module %d: %d live allocations, %.1f MB\n", i, module.blockCount, Megabytes(module.totalBytes));
	}
	memoryStats_t process;
	Mem_GetProcessStats(process);
	PrintfCommon("total: %d live allocations, %.1f MB (%lld bytes)\n", process.blockCount, Megabytes(process.totalBytes),
	             static_cast<long long>(process.totalBytes));
	// Without live blocks the mean would divide by zero.
	if (process.blockCount > 0) {
		PrintfCommon("smallest %d bytes, largest %d bytes, mean %lld bytes\n", process.smallestBlock,
		             process.largestBlock, static_cast<long long>(process.totalBytes / process.blockCount));
	}
	PrintfCommon("sizes are the allocator's usable block size, so they include its rounding\n");
	PrintfCommon("build has no per-allocation tracking; rebuild with KA_DEBUG_MEMORY for a full dump\n");
}

void Mem_DumpCompressed_f(const kaCmdArgs &) {
}
