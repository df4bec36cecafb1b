/*
 * Tests the heap functions: limits on request size, zeroing, the counters for live blocks and for
 * the current frame, and the table through which other modules add their own figures. The counters
 * belong to the whole process and outlast each test, so most tests take a snapshot with Totals
 * first and compare differences. Frame counters can be cleared, which allows exact values there.
 */
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/memory/Heap.h"
#include "lib/text/CmdArgs.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class HeapTest : public LibTest {};

memoryStats_t Totals() {
	memoryStats_t s;
	Mem_GetStats(s);
	return s;
}

// These are the values of a set that has recorded nothing. The smallest size starts high and the
// largest at -1, so that the first recorded block can replace both.
void ExpectFreshFrameSet(const memoryStats_t &s) {
	EXPECT_EQ(s.blockCount, 0);
	EXPECT_EQ(s.smallestBlock, 268435455);
	EXPECT_EQ(s.largestBlock, -1);
	EXPECT_EQ(s.totalBytes, 0);
}

// The dump commands ignore their arguments.
const kaCmdArgs &NoArgs() {
	static const kaCmdArgs none;
	return none;
}

// Asking the C library directly gives a figure independent of the heap's own counters. It requires
// the pointer to be exactly the one the C allocator returned, with no header in front, for
// Mem_Alloc16 blocks as well.
int Usable(void *p) {
	return static_cast<int>(malloc_usable_size(p));
}

} // namespace

TEST_F(HeapTest, ZeroSizeAndNullChangeNothing) {
	const memoryStats_t before = Totals();
	EXPECT_EQ(Mem_Alloc(0), nullptr);
	EXPECT_EQ(Mem_Alloc16(0), nullptr);
	EXPECT_EQ(Mem_ClearedAlloc(0), nullptr);
	Mem_Free(nullptr);
	Mem_Free16(nullptr);
	const memoryStats_t after = Totals();
	EXPECT_EQ(after.blockCount, before.blockCount);
	EXPECT_EQ(after.totalBytes, before.totalBytes);
}

// 2147483648 is one more than the largest 32-bit signed int. The aligned limit is lower:
// 2147483624 is refused and 2147483623, which is 24 below that int maximum, is accepted.
TEST_F(HeapTest, OversizedRequestsAreFatal) {
	EXPECT_THROW(Mem_Alloc(2147483648u), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "Mem_Alloc: allocation of 2147483648 bytes exceeds the 32-bit heap limit");
	// The largest size_t value would wrap round to a small number if anything were added to it
	// before the limit check.
	EXPECT_THROW(Mem_ClearedAlloc(SIZE_MAX), kaFatalErrorForTest);
	EXPECT_THROW(Mem_Alloc16(2147483624u), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "Mem_Alloc16: allocation of 2147483624 bytes exceeds the 32-bit heap limit");
	EXPECT_EQ(Common().fatalErrors.size(), 3u);

	// The largest aligned request is attempted; the memory is never touched.
	void *big = Mem_Alloc16(2147483623u);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
	Mem_Free16(big);
	EXPECT_EQ(Common().fatalErrors.size(), 3u);
}

TEST_F(HeapTest, OversizedRequestWithoutCommonStopsInsteadOfReturningNull) {
	// The statement runs in a child process, so setting common to null there doesn't affect the
	// tests that follow. The message is matched against the child's error output.
	EXPECT_DEATH(
		{
			kaLib::common = nullptr;
			Mem_Alloc(3000000000u);
		},
		"Mem_Alloc: allocation of 3000000000 bytes exceeds the 32-bit heap limit");
}

TEST_F(HeapTest, StatisticsCountUsableSizesOfLiveBlocks) {
	const memoryStats_t before = Totals();
	Mem_ClearFrameStats();
	memoryStats_t allocs, frees;
	Mem_GetFrameStats(allocs, frees);
	ExpectFreshFrameSet(allocs);
	ExpectFreshFrameSet(frees);

	// A fixed seed makes the sizes, and so any failure, repeatable.
	std::mt19937 rng(7);
	std::vector<void *> live;
	int64_t liveBytes = 0, allocBytes = 0, freeBytes = 0;
	int smallest = 0x7FFFFFFF, largest = -1, freeSmallest = 0x7FFFFFFF;
	for (int i = 0; i < 200; i++) {
		const size_t size = 1 + rng() % 5000;
		// The three allocators take turns by i % 3, so the later Mem_Free calls receive blocks
		// from each of them, aligned ones included.
		void *p = (i % 3 == 0) ? Mem_Alloc16(size) : (i % 3 == 1 ? Mem_Alloc(size) : Mem_ClearedAlloc(size));
		ASSERT_NE(p, nullptr);
		const int usable = Usable(p);
		EXPECT_GE(usable, static_cast<int>(size));
		live.push_back(p);
		liveBytes += usable;
		allocBytes += usable;
		smallest = std::min(smallest, usable);
		largest = std::max(largest, usable);
		if (i % 4 == 3) {
			// The size must be read before the block is freed; afterwards the pointer may no
			// longer be passed to the C library.
			const int u = Usable(live.front());
			freeBytes += u;
			liveBytes -= u;
			freeSmallest = std::min(freeSmallest, u);
			Mem_Free(live.front());
			live.erase(live.begin());
		}
	}
	const memoryStats_t now = Totals();
	EXPECT_EQ(now.blockCount - before.blockCount, static_cast<int>(live.size()));
	EXPECT_EQ(now.totalBytes - before.totalBytes, liveBytes);
	// Only bounds can be checked here, since the totals keep the extremes of the whole run and an
	// earlier test may have set them. The frame figures below were cleared first and must match
	// exactly.
	EXPECT_LE(now.smallestBlock, smallest);
	EXPECT_GE(now.largestBlock, largest);

	Mem_GetFrameStats(allocs, frees);
	EXPECT_EQ(allocs.blockCount, 200);
	EXPECT_EQ(allocs.totalBytes, allocBytes);
	EXPECT_EQ(allocs.smallestBlock, smallest);
	EXPECT_EQ(allocs.largestBlock, largest);
	// One block is freed whenever i % 4 is 3, that is at i = 3, 7, up to 199, which makes 50. The
	// frame's allocation count stays at 200 because frees are counted in a separate set.
	EXPECT_EQ(frees.blockCount, 50);
	EXPECT_EQ(frees.totalBytes, freeBytes);
	EXPECT_EQ(frees.smallestBlock, freeSmallest);

	for (void *p : live) {
		Mem_Free(p);
	}
	EXPECT_EQ(Totals().blockCount, before.blockCount);
	EXPECT_EQ(Totals().totalBytes, before.totalBytes);
	Mem_ClearFrameStats();
	Mem_GetFrameStats(allocs, frees);
	ExpectFreshFrameSet(allocs);
	ExpectFreshFrameSet(frees);
}

TEST_F(HeapTest, ClearedAllocZeroesAndCopyStringCopies) {
	unsigned char *p = static_cast<unsigned char *>(Mem_ClearedAlloc(333));
	for (int i = 0; i < 333; i++) {
		ASSERT_EQ(p[i], 0);
	}
	Mem_Free(p);
	char *s = Mem_CopyString("velmor");
	EXPECT_STREQ(s, "velmor");
	Mem_Free(s);
}

TEST_F(HeapTest, ConcurrentThreadsLeaveCountsBalanced) {
	const memoryStats_t before = Totals();
	Mem_ClearFrameStats();
	// Two waves of 8, then more threads alive at once than there are per-thread counters, so
	// counters are handed on between threads and some threads share one.
	struct Wave {
		int threads;
		int rounds;
	};
	// The waves perform 8 * 20000 = 160000 allocations, the same again, and 150 * 500 = 75000,
	// which is 395000 in total.
	const Wave waves[] = {{8, 20000}, {8, 20000}, {150, 500}};
	int64_t total = 0;
	for (const Wave &wave : waves) {
		std::atomic<int> started{0};
		std::vector<std::thread> workers;
		for (int t = 0; t < wave.threads; t++) {
			// t is captured by value because the loop goes on changing it while the threads start.
			// The other two can be references, as the joins below come before either goes out of
			// scope.
			workers.emplace_back([t, &wave, &started] {
				started.fetch_add(1);
				// Each thread waits until all of its wave have started, which makes sure they are
				// alive at the same time instead of finishing one by one.
				while (started.load() < wave.threads) {
					std::this_thread::yield();
				}
				std::mt19937 rng(static_cast<unsigned>(t) + 1);
				std::vector<void *> held;
				for (int i = 0; i < wave.rounds; i++) {
					held.push_back((i & 1) ? Mem_Alloc(1 + rng() % 700) : Mem_Alloc16(1 + rng() % 700));
					if (held.size() > 16 || (rng() & 1)) {
						const size_t k = rng() % held.size();
						Mem_Free(held[k]);
						// Fills the gap with the last pointer and shortens the list, so no freed
						// pointer remains to be freed twice. If k is already the last index, the
						// assignment changes nothing.
						held[k] = held.back();
						held.pop_back();
					}
				}
				for (void *p : held) {
					Mem_Free(p);
				}
			});
		}
		for (std::thread &w : workers) {
			w.join();
		}
		total += static_cast<int64_t>(wave.threads) * wave.rounds;
		// Read only after the joins, when no worker is still changing the counters.
		const memoryStats_t after = Totals();
		EXPECT_EQ(after.blockCount, before.blockCount);
		EXPECT_EQ(after.totalBytes, before.totalBytes);
	}
	memoryStats_t allocs, frees;
	Mem_GetFrameStats(allocs, frees);
	// The frame set was cleared once, before the first wave, so it must hold the sum over all
	// waves, including the work of threads that have ended.
	EXPECT_EQ(allocs.blockCount, total);
	EXPECT_EQ(frees.blockCount, total);
	EXPECT_EQ(allocs.totalBytes, frees.totalBytes);
	EXPECT_LE(allocs.smallestBlock, allocs.largestBlock);
}

namespace {

void ReporterA(memoryStats_t *s) {
	s->blockCount = 3;
	s->smallestBlock = 8;
	s->largestBlock = 1 << 20;
	s->totalBytes = 3 << 20;
}
void ReporterB(memoryStats_t *s) {
	s->blockCount = 1;
	s->smallestBlock = 100;
	s->largestBlock = 100;
	s->totalBytes = 100;
}
// Reports no blocks but leaves garbage in the extremes, which must be ignored.
void ReporterEmpty(memoryStats_t *s) {
	s->smallestBlock = 1;
	s->largestBlock = 0x7FFFFFFF;
}
// Each N gives a separate function with its own address, which the table can tell apart, and the
// count N shows in the output which one was called.
template <int N> void ReporterN(memoryStats_t *s) {
	s->blockCount = N;
	s->smallestBlock = 10;
	s->largestBlock = 10;
	s->totalBytes = 10 * N;
}

class ModuleStatsTest : public HeapTest {
protected:
	// The module table outlives a test, so each reporter used here is removed. Unregistering one
	// that isn't in the table does nothing, so the full list can be used after any test.
	void TearDown() override {
		for (memoryModuleStatsFunc_t f : {ReporterA, ReporterB, ReporterEmpty, ReporterN<1>, ReporterN<2>,
		                                  ReporterN<3>, ReporterN<4>, ReporterN<5>, ReporterN<6>}) {
			Mem_UnregisterModuleStats(f);
		}
	}
};

} // namespace

TEST_F(ModuleStatsTest, ProcessStatsAddRegisteredModules) {
	const memoryStats_t own = Totals();
	Mem_RegisterModuleStats(ReporterA);
	Mem_RegisterModuleStats(ReporterA);
	Mem_RegisterModuleStats(nullptr);
	Mem_RegisterModuleStats(ReporterEmpty);
	Mem_RegisterModuleStats(ReporterB);
	memoryStats_t process;
	Mem_GetProcessStats(process);
	// The 4 is 3 blocks from ReporterA plus 1 from ReporterB. The second registration of ReporterA
	// and the null one must add nothing.
	EXPECT_EQ(process.blockCount, own.blockCount + 4);
	EXPECT_EQ(process.totalBytes, own.totalBytes + (3 << 20) + 100);
	EXPECT_EQ(process.smallestBlock, std::min(own.smallestBlock, 8));
	EXPECT_EQ(process.largestBlock, std::max(own.largestBlock, 1 << 20));

	memoryStats_t exported;
	// The exported function gives this module's own figures without the registered ones; otherwise
	// a module adding up the others would count blocks twice.
	velMor_Mem_GetModuleStats(&exported);
	EXPECT_EQ(exported.blockCount, own.blockCount);
	velMor_Mem_GetModuleStats(nullptr);
}

TEST_F(ModuleStatsTest, TableHoldsEightAndUnregisterMovesTheLast) {
	for (memoryModuleStatsFunc_t f : {ReporterN<1>, ReporterN<2>, ReporterN<3>}) {
		Mem_RegisterModuleStats(f);
	}
	// Removing index 0 of [1, 2, 3] moves the last entry into the gap and leaves [3, 2], which is
	// the order the dump must show.
	Mem_UnregisterModuleStats(ReporterN<1>);
	Mem_UnregisterModuleStats(ReporterB); // not registered: nothing happens
	Mem_Dump_f(NoArgs());
	const std::string dump = Common().Output();
	EXPECT_NE(dump.find("  module 0: 3 live allocations"), std::string::npos) << dump;
	EXPECT_NE(dump.find("  module 1: 2 live allocations"), std::string::npos) << dump;
	EXPECT_EQ(dump.find("  module 2:"), std::string::npos) << dump;

	for (memoryModuleStatsFunc_t f : {ReporterN<1>, ReporterN<4>, ReporterN<5>, ReporterN<6>, ReporterA, ReporterB,
	                                  ReporterEmpty}) {
		// Two entries are left and seven more are offered, so the eighth place goes to ReporterB
		// and ReporterEmpty finds the table full.
		Mem_RegisterModuleStats(f);
	}
	const memoryStats_t own = Totals();
	memoryStats_t process;
	Mem_GetProcessStats(process);
	// ReporterEmpty was the ninth and is dropped; it would not change the counts anyway, so check the extremes.
	EXPECT_EQ(process.blockCount, own.blockCount + 3 + 2 + 1 + 4 + 5 + 6 + 3 + 1);
	EXPECT_EQ(process.smallestBlock, std::min(own.smallestBlock, 8));
}

TEST_F(ModuleStatsTest, DumpWithoutBlocksPrintsTheSummaryLines) {
	// The expected text has "0 live allocations" written into it, so the test can't be judged
	// while other blocks are alive.
	if (Totals().blockCount != 0) {
		GTEST_SKIP() << "another test left blocks alive";
	}
	Mem_Dump_f(NoArgs());
	EXPECT_EQ(Common().Output(),
	          "this binary: 0 live allocations, 0.0 MB\n"
	          "total: 0 live allocations, 0.0 MB (0 bytes)\n"
	          "sizes are the allocator's usable block size, so they include its rounding\n"
	          "build has no per-allocation tracking; rebuild with KA_DEBUG_MEMORY for a full dump\n");

	// The smallest and largest blocks are kept over the whole run, so earlier tests shape them.
	const memoryStats_t own = Totals();
	char extremes[128];
	// The mean is 3145728 / 3 = 1048576 bytes, which holds because this binary has no live blocks
	// of its own. The line appears only in the second dump, as the first has no blocks to
	// describe.
	std::snprintf(extremes, sizeof(extremes), "smallest %d bytes, largest %d bytes, mean 1048576 bytes\n",
	              std::min(own.smallestBlock, 8), std::max(own.largestBlock, 1 << 20));
	Common().Clear();
	Mem_RegisterModuleStats(ReporterA);
	Mem_Dump_f(NoArgs());
	EXPECT_EQ(Common().Output(),
	          "this binary: 0 live allocations, 0.0 MB\n"
	          "  module 0: 3 live allocations, 3.0 MB\n"
	          "total: 3 live allocations, 3.0 MB (3145728 bytes)\n" +
	              std::string(extremes) +
	              "sizes are the allocator's usable block size, so they include its rounding\n"
	              "build has no per-allocation tracking; rebuild with KA_DEBUG_MEMORY for a full dump\n");
}

}  // namespace VELMOR_FILE_SCOPE
