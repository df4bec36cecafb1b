/*
 * Wraps the C allocator and keeps process-wide statistics on what it hands out. The allocation
 * functions check the size, call malloc or posix_memalign, and pass the block through Finish,
 * which records its usable size in the calling thread's counter slot; the free functions record
 * the same size before releasing it. Statistics queries add all slots together, and the frame
 * figures subtract a base taken at the last clear. Other modules can register a callback, whose
 * numbers are merged into the process totals and the console dump.
 */
#include "lib/memory/Heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/Lib.h"

namespace {

// Starting values that the first ordinary size replaces. Until something is recorded, the
// statistics report these markers as smallest and largest.
const int32_t SMALLEST_START = 0x0FFFFFFF;
const int32_t LARGEST_START = -1;
const size_t ALLOC_LIMIT = 2147483647u;
const size_t ALLOC16_LIMIT = 2147483647u - 24u;
const int MAX_MODULE_STATS = 8;

/*
	Counting without contention: every thread owns a slot of monotonic counters that only it
	writes, so the allocation path does plain stores to a cache line no other thread writes.
	Readers add the slots up: live blocks are allocations minus frees, and a frame set is the
	difference from the sums taken when it was last cleared. Threads beyond the slot count share
	the last slot, with atomic adds. The smallest and largest sizes are shared and only written
	when they change.
*/
const int NUM_SLOTS = 128;
const int SHARED_SLOT = NUM_SLOTS - 1;

// The alignment rounds each slot up to whole cache lines, so neighbouring slots never share one.
struct alignas(64) counterSlot_t {
	std::atomic<int64_t> allocCount;
	std::atomic<int64_t> allocBytes;
	std::atomic<int64_t> freeCount;
	std::atomic<int64_t> freeBytes;
	std::atomic<bool> owned;
};

struct sums_t {
	int64_t allocCount;
	int64_t allocBytes;
	int64_t freeCount;
	int64_t freeBytes;
};

struct alignas(64) extremes_t {
	std::atomic<int32_t> smallest;
	std::atomic<int32_t> largest;
};

// The last slot is never handed to one thread.
constinit counterSlot_t slots[NUM_SLOTS] = {};
// Never reset, so these cover every block recorded since start, including those already freed, not
// just the live ones.
constinit extremes_t totalExtremes = {{SMALLEST_START}, {LARGEST_START}};
constinit extremes_t frameAllocExtremes = {{SMALLEST_START}, {LARGEST_START}};
constinit extremes_t frameFreeExtremes = {{SMALLEST_START}, {LARGEST_START}};
// Sums at the last Mem_ClearFrameStats; main thread only.
sums_t frameBase = {};

// -1 means this thread has recorded nothing yet; the first RecordAlloc or RecordFree claims a
// slot.
constinit thread_local int threadSlot = -1;

memoryModuleStatsFunc_t moduleStats[MAX_MODULE_STATS];
int numModuleStats = 0;

// Gives the slot back when its thread ends; the counts stay in it for the next owner.
struct slotRelease_t {
	// Stays -1 on a thread that fell back to the shared slot, so its exit releases nothing.
	int slot = -1;
	~slotRelease_t() {
		if (slot >= 0) {
			// Frees from later thread-exit destructors must not write a slot someone else owns.
			threadSlot = SHARED_SLOT;
			// Pairs with the acquire exchange in ClaimSlot: the next owner sees the last counts
			// written here. Without that ordering its plain load and store could start from an old
			// value and lose counts.
			slots[slot].owned.store(false, std::memory_order_release);
		}
	}
};

int ClaimSlot() {
	// Constructed when the thread first gets here, which also schedules the destructor that
	// returns the slot at thread exit.
	static thread_local slotRelease_t release;
	for (int i = 0; i < SHARED_SLOT; i++) {
		// Must be set afresh for each slot, because a failed exchange overwrites it with true.
		bool expected = false;
		// The plain load skips taken slots cheaply; only the exchange decides ownership when two
		// threads see the same free slot.
		if (!slots[i].owned.load(std::memory_order_relaxed) &&
		    slots[i].owned.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
			release.slot = i;
			return i;
		}
	}
	return SHARED_SLOT;
}

// The exclusive path is a separate load and store, correct only while a single thread writes the
// counter. On the shared slot two such updates could overlap and drop one, hence fetch_add.
void Add(std::atomic<int64_t> &counter, int64_t value, bool exclusive) {
	if (exclusive) {
		counter.store(counter.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
	} else {
		counter.fetch_add(value, std::memory_order_relaxed);
	}
}

// A failed exchange reloads the current value and the test runs again. With smallest at 100 and
// size 64, if another thread stores 32 first, the reload yields 32 and the loop ends without
// writing.
void Widen(extremes_t &e, int32_t size) {
	int32_t smallest = e.smallest.load(std::memory_order_relaxed);
	while (smallest > size && !e.smallest.compare_exchange_weak(smallest, size, std::memory_order_relaxed)) {
	}
	int32_t largest = e.largest.load(std::memory_order_relaxed);
	while (largest < size && !e.largest.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
	}
}

void RecordAlloc(int32_t size) {
	if (threadSlot < 0) {
		threadSlot = ClaimSlot();
	}
	counterSlot_t &slot = slots[threadSlot];
	const bool exclusive = threadSlot != SHARED_SLOT;
	Add(slot.allocCount, 1, exclusive);
	Add(slot.allocBytes, size, exclusive);
	Widen(frameAllocExtremes, size);
	Widen(totalExtremes, size);
}

void RecordFree(int32_t size) {
	if (threadSlot < 0) {
		threadSlot = ClaimSlot();
	}
	counterSlot_t &slot = slots[threadSlot];
	const bool exclusive = threadSlot != SHARED_SLOT;
	Add(slot.freeCount, 1, exclusive);
	Add(slot.freeBytes, size, exclusive);
	Widen(frameFreeExtremes, size);
}

// A block may be freed by another thread than the one that allocated it, so a single slot can show
// more frees than allocations; only the sum over all slots has meaning. Unowned slots are included
// because they keep their counts. Other threads may keep counting during the loop, so the result
// is not an exact instant.
sums_t Sum() {
	sums_t sum = {};
	for (const counterSlot_t &slot : slots) {
		sum.allocCount += slot.allocCount.load(std::memory_order_relaxed);
		sum.allocBytes += slot.allocBytes.load(std::memory_order_relaxed);
		sum.freeCount += slot.freeCount.load(std::memory_order_relaxed);
		sum.freeBytes += slot.freeBytes.load(std::memory_order_relaxed);
	}
	return sum;
}

void Fill(memoryStats_t &out, int64_t count, int64_t bytes, const extremes_t &e) {
	out.blockCount = static_cast<int32_t>(count);
	out.smallestBlock = e.smallest.load(std::memory_order_relaxed);
	out.largestBlock = e.largest.load(std::memory_order_relaxed);
	out.reserved = 0;
	out.totalBytes = bytes;
}

void SnapshotTotals(memoryStats_t &out) {
	const sums_t sum = Sum();
	Fill(out, sum.allocCount - sum.freeCount, sum.allocBytes - sum.freeBytes, totalExtremes);
}

void ResetExtremes(extremes_t &e) {
	e.smallest.store(SMALLEST_START, std::memory_order_relaxed);
	e.largest.store(LARGEST_START, std::memory_order_relaxed);
}

// Used for both allocation and free, so a block adds and later subtracts the same amount without
// its size being stored anywhere.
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

void *OutOfMemory() {
	if (kaLib::common != nullptr) {
		kaLib::common->FatalError("Out of memory");
	}
	std::fprintf(stderr, "Out of memory\n");
	std::abort();
}

void *Finish(void *block) {
	RecordAlloc(UsableSize(block));
	return block;
}

void Release(void *ptr) {
	if (ptr == nullptr) {
		return;
	}
	// The size has to be read while the block is still allocated, so recording comes before free.
	RecordFree(UsableSize(ptr));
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

// Nothing to prepare: the counters are constant-initialized, so allocations made earlier, even by
// static constructors, are counted.
void Mem_Init() {
}

void Mem_Shutdown() {
}

void Mem_EnableLeakTest(const char *) {
}

// Zero bytes gives null and counts nothing; any other failure goes to a fatal error instead of
// returning null.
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
		// Clears only the requested bytes, not the extra ones the allocator's rounding may add.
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
	if (posix_memalign(&block, 16, size) != 0 || block == nullptr) {
		return OutOfMemory();
	}
	return Finish(block);
}

// Unlike Mem_Alloc, returns null for oversized requests and exhausted memory, so callers must
// check. Failures are not counted.
void *Mem_TryAlloc(const size_t size, const memTag_t) {
	void *block = size == 0 || size > ALLOC_LIMIT ? nullptr : std::malloc(size);
	return block != nullptr ? Finish(block) : nullptr;
}

void *Mem_TryAlloc16(const size_t size, const memTag_t) {
	void *block = nullptr;
	if (size == 0 || size > ALLOC16_LIMIT || posix_memalign(&block, 16, size) != 0 || block == nullptr) {
		return nullptr;
	}
	return Finish(block);
}

char *Mem_CopyString(const char *in) {
	if (in == nullptr) {
		in = "";
	}
	const size_t len = std::strlen(in);
	// The terminator makes the size at least 1, so the zero-size null return cannot occur here.
	char *out = static_cast<char *>(Mem_Alloc(len + 1, TAG_STRING));
	std::memcpy(out, in, len + 1);
	return out;
}

void Mem_Free(void *ptr) {
	Release(ptr);
}

// Memory from posix_memalign is released with plain free, so both free functions share one path.
void Mem_Free16(void *ptr) {
	Release(ptr);
}

void Mem_GetStats(memoryStats_t &stats) {
	SnapshotTotals(stats);
}

// Frees may belong to blocks allocated before the last clear, so the two results are independent
// and their difference can be negative.
void Mem_GetFrameStats(memoryStats_t &allocs, memoryStats_t &frees) {
	const sums_t sum = Sum();
	Fill(allocs, sum.allocCount - frameBase.allocCount, sum.allocBytes - frameBase.allocBytes, frameAllocExtremes);
	Fill(frees, sum.freeCount - frameBase.freeCount, sum.freeBytes - frameBase.freeBytes, frameFreeExtremes);
}

void Mem_ClearFrameStats() {
	frameBase = Sum();
	ResetExtremes(frameAllocExtremes);
	ResetExtremes(frameFreeExtremes);
}

// Counts memory obtained elsewhere. The live totals only balance if Mem_UpdateFreeStats later gets
// the same size.
void Mem_UpdateAllocStats(int size) {
	RecordAlloc(size);
}

void Mem_UpdateFreeStats(int size) {
	RecordFree(size);
}

// A repeated callback is ignored, as it would be added twice to the process totals. Once the table
// is full, further ones are dropped silently.
void Mem_RegisterModuleStats(memoryModuleStatsFunc_t func) {
	if (func == nullptr || numModuleStats >= MAX_MODULE_STATS) {
		return;
	}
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
			numModuleStats--;
			// The last entry fills the gap, so order is not kept: removing A from A, B, C leaves
			// C, B, and module numbers in the dump shift.
			moduleStats[i] = moduleStats[numModuleStats];
			moduleStats[numModuleStats] = nullptr;
			return;
		}
	}
}

void Mem_GetProcessStats(memoryStats_t &stats) {
	SnapshotTotals(stats);
	for (int i = 0; i < numModuleStats; i++) {
		memoryStats_t module = {};
		moduleStats[i](&module);
		stats.blockCount += module.blockCount;
		stats.totalBytes += module.totalBytes;
		// An empty module's extremes are skipped; a zeroed result would otherwise pull the
		// smallest size down to 0.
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

// Reports this binary's own counters without its registered modules, so a caller adding up several
// binaries counts none twice. C linkage keeps the exported name unmangled.
extern "C" void velMor_Mem_GetModuleStats(memoryStats_t *stats) {
	if (stats != nullptr) {
		SnapshotTotals(*stats);
	}
}

void Mem_Dump_f(const kaCmdArgs &) {
	memoryStats_t own;
	SnapshotTotals(own);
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
	// Also guards the mean below against division by zero.
	if (process.blockCount > 0) {
		PrintfCommon("smallest %d bytes, largest %d bytes, mean %lld bytes\n", process.smallestBlock,
		             process.largestBlock, static_cast<long long>(process.totalBytes / process.blockCount));
	}
	PrintfCommon("sizes are the allocator's usable block size, so they include its rounding\n");
	PrintfCommon("build has no per-allocation tracking; rebuild with KA_DEBUG_MEMORY for a full dump\n");
}

void Mem_DumpCompressed_f(const kaCmdArgs &) {
}
