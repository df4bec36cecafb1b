/*
 * Drives small pools through allocation, resizing and release, and compares addresses, block sizes
 * and counters with values worked out by hand. Nearly every test ends by running the shared
 * structure check through Invariants. The last test mixes all operations at random and asks the
 * best-fit reference before each allocation, so it has to observe the pool after every step.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/DynamicBlockAlloc.h"
#include "renderer/geometry/DynamicBlockAllocCheck.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The second argument is the base-block size in bytes: 1048576 for the vertex pool and 65536 for
// the int pool.
typedef kaDynamicBlockAlloc<kaDrawVert, 1 << 20, 1024> VertexPool;
typedef kaDynamicBlockAlloc<int, 1 << 16, 1024> IntPool;

template <class Pool>
std::string Invariants(const Pool &pool) {
	return velmorTest::DynamicBlockAllocCheck<Pool>().Check(pool);
}

// Reads the size from the 64-byte header just in front of the data, so p must be a pointer the
// pool returned and whose base block still exists.
template <class T>
int BlockSize(const T *p) {
	return reinterpret_cast<const kaDynamicBlock<T> *>(reinterpret_cast<const unsigned char *>(p) - 64)->GetSize();
}

TEST(DynamicBlockAllocTest, FirstAllocationSplitsAFreshBaseBlock) {
	VertexPool pool;
	pool.Init();
	kaDrawVert *v = pool.Alloc(1);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 16, 0u);
	EXPECT_EQ(pool.GetNumBaseBlocks(), 1);
	EXPECT_EQ(pool.GetBaseBlockMemory(), 1048576);
	EXPECT_EQ(BlockSize(v), 64);
	EXPECT_EQ(pool.GetNumFreeBlocks(), 1);
	// The base block less the used block and both headers: 1048576 - 64 - 64 - 64 = 1048384.
	EXPECT_EQ(pool.GetFreeBlockMemory(), 1048384);
	EXPECT_EQ(Invariants(pool), "");
}

TEST(DynamicBlockAllocTest, OversizedRequestGetsAnExactBaseBlock) {
	IntPool pool;
	pool.Init();
	int *p = pool.Alloc(20000); // 80000 bytes, above the 65536-byte base size
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(pool.GetBaseBlockMemory(), 80000 + 64);
	EXPECT_EQ(BlockSize(p), 80000);
	EXPECT_EQ(pool.GetNumFreeBlocks(), 0);
	EXPECT_EQ(Invariants(pool), "");
}

TEST(DynamicBlockAllocTest, RequestsRoundToSixteenBytes) {
	IntPool pool;
	pool.Init();
	// Five ints are 20 bytes and round up to 32; 300 ints are 1200 bytes, already a multiple of
	// 16.
	const struct {
		int count;
		int bytes;
	} cases[] = {{1, 16}, {2, 16}, {3, 16}, {4, 16}, {5, 32}, {300, 1200}};
	for (const auto &c : cases) {
		int *p = pool.Alloc(c.count);
		ASSERT_NE(p, nullptr) << c.count;
		EXPECT_EQ(BlockSize(p), c.bytes) << c.count;
	}
	EXPECT_EQ(Invariants(pool), "");
}

TEST(DynamicBlockAllocTest, RefusesCountsTheSizeArithmeticCannotHold) {
	IntPool pool;
	pool.Init();
	// The smallest count that no longer fits: 536870893 ints take 2147483572 bytes, and adding 79
	// for the 64-byte header and up to 15 bytes of rounding passes the largest int.
	const int tooMany = (2147483647 - 79) / 4 + 1;
	for (int count : {0, -1, tooMany, 2147483647}) {
		EXPECT_EQ(pool.Alloc(count), nullptr) << count;
	}
	EXPECT_EQ(pool.GetNumBaseBlocks(), 0);
	int *p = pool.Alloc(10);
	EXPECT_EQ(pool.Resize(p, tooMany), nullptr);
	// The refused resize leaves the old block as it was: 10 ints are 40 bytes, rounded to 48.
	EXPECT_EQ(BlockSize(p), 48);
	EXPECT_EQ(pool.GetNumUsedBlocks(), 1);
	EXPECT_EQ(Invariants(pool), "");
}

TEST(DynamicBlockAllocTest, NeighboursMergeInEitherOrder) {
	for (bool firstFirst : {true, false}) {
		IntPool pool;
		pool.Init();
		int *a = pool.Alloc(512); // 2048 bytes each
		int *b = pool.Alloc(512);
		// Without guard the pair would also merge with the free tail, and the count below would be
		// 1.
		int *guard = pool.Alloc(512);
		pool.Free(firstFirst ? a : b);
		pool.Free(firstFirst ? b : a);
		// The two and a header, plus the free tail behind guard.
		EXPECT_EQ(pool.GetNumFreeBlocks(), 2);
		const auto *head = pool.GetFirstBlock();
		// The second block's header becomes part of the merged space, hence the extra 64 bytes.
		EXPECT_EQ(head->GetSize(), 2048 + 2048 + 64);
		EXPECT_NE(head->treeNode, nullptr);
		EXPECT_EQ(Invariants(pool), "");
		pool.Free(guard);
	}
}

TEST(DynamicBlockAllocTest, EqualSizesComeBackLastReleasedFirst) {
	IntPool pool;
	pool.Init();
	int *a = pool.Alloc(512);
	// The small blocks stay in use, so a and b cannot merge with each other or with the tail and
	// remain two free blocks of equal size.
	int *sepA = pool.Alloc(4);
	int *b = pool.Alloc(512);
	int *sepB = pool.Alloc(4);
	pool.Free(a);
	pool.Free(b);
	EXPECT_EQ(pool.Alloc(512), b);
	EXPECT_EQ(pool.Alloc(512), a);
	(void)sepA;
	(void)sepB;
	EXPECT_EQ(Invariants(pool), "");
}

TEST(DynamicBlockAllocTest, EmptyBaseBlocksGoBackOnRequest) {
	IntPool pool;
	pool.Init();
	int *p = pool.Alloc(100);
	int *q = pool.Alloc(30000); // a second base block of its own
	EXPECT_EQ(pool.GetNumBaseBlocks(), 2);
	pool.Free(p);
	// Freeing p leaves its base block as one free block, but the memory is kept until
	// FreeEmptyBaseBlocks is called.
	EXPECT_EQ(pool.GetNumEmptyBaseBlocks(), 1);
	pool.FreeEmptyBaseBlocks();
	EXPECT_EQ(pool.GetNumBaseBlocks(), 1);
	EXPECT_EQ(pool.GetBaseBlockMemory(), 120000 + 64);
	EXPECT_EQ(pool.GetNumEmptyBaseBlocks(), 0);
	pool.Free(q);
	pool.FreeEmptyBaseBlocks();
	EXPECT_EQ(pool.GetBaseBlockMemory(), 0);
	EXPECT_EQ(pool.GetFirstBlock(), nullptr);
	EXPECT_EQ(Invariants(pool), "");
}

TEST(DynamicBlockAllocTest, ResizeGrowsInPlaceOrMovesTheContents) {
	IntPool pool;
	pool.Init();
	int *p = pool.Alloc(300);
	for (int i = 0; i < 300; i++) {
		p[i] = i;
	}
	int *grown = pool.Resize(p, 600); // the free tail behind it is large enough
	EXPECT_EQ(grown, p);
	// Takes space from the free tail so that the next resize, to 8000 bytes, has to move the
	// block.
	int *blocker = pool.Alloc(10);
	int *moved = pool.Resize(grown, 2000);
	EXPECT_NE(moved, grown);
	for (int i = 0; i < 300; i++) {
		ASSERT_EQ(moved[i], i);
	}
	// The old header may still be read because its base block is alive; its tree node shows that
	// the block was released by the move.
	EXPECT_NE(reinterpret_cast<const kaDynamicBlock<int> *>(reinterpret_cast<unsigned char *>(grown) - 64)->treeNode,
	          nullptr);
	(void)blocker;
	// A resize to 0 acts as a free and a resize of null as an allocation, so blocker and fresh are
	// the two used blocks counted below.
	EXPECT_EQ(pool.Resize(moved, 0), nullptr);
	int *fresh = pool.Resize(nullptr, 8);
	EXPECT_NE(fresh, nullptr);
	EXPECT_EQ(pool.GetNumUsedBlocks(), 2);
	EXPECT_EQ(Invariants(pool), "");
}

TEST(DynamicBlockAllocTest, BadReleasesThrowAndChangeNothing) {
	IntPool pool;
	IntPool other;
	pool.Init();
	other.Init();
	int *p = pool.Alloc(100);
	int *q = pool.Alloc(100);
	// keep separates q from the free tail, so q later merges with p alone.
	int *keep = pool.Alloc(100);
	pool.Free(p);
	const int frees = pool.GetFreeCount();
	const int64_t used = pool.GetUsedBlockMemory();
	auto message = [](auto fn) {
		try {
			fn();
		} catch (const kaException &e) {
			return std::string(e.GetError());
		}
		return std::string("no throw");
	};
	EXPECT_EQ(message([&] { pool.Free(p); }), "memory has been freed");
	EXPECT_EQ(message([&] { pool.Resize(p, 5); }), "memory has been freed");
	EXPECT_EQ(message([&] { other.Free(q); }), "memory was allocated with different allocator");
	EXPECT_EQ(pool.GetFreeCount(), frees);
	EXPECT_EQ(pool.GetUsedBlockMemory(), used);
	EXPECT_EQ(Invariants(pool), "");
	// q merges with the free p before it: a later free of the stale q must not pass.
	pool.Free(q);
	// After the merge q's header lies inside a larger free block and is no longer a block of its
	// own. The mark is refused, so the message differs from that of a plain double free.
	EXPECT_EQ(message([&] { pool.Free(q); }), "memory has invalid identifier");
	EXPECT_EQ(pool.GetFreeCount(), frees + 1);
	EXPECT_EQ(pool.GetNumUsedBlocks(), 1);
	EXPECT_EQ(Invariants(pool), "");
	pool.Free(keep);
}

TEST(DynamicBlockAllocTest, TreeGrowsALevelAndCollapsesAgain) {
	IntPool pool;
	pool.Init();
	std::vector<int *> blocks;
	for (int i = 0; i < 12; i++) {
		// Each size is 16 bytes larger than the last, so every released block gets a key of its
		// own. These blocks sit at the even indices.
		blocks.push_back(pool.Alloc(300 + 4 * i));
		blocks.push_back(pool.Alloc(1)); // keeps the released blocks apart
	}
	auto depth = [&] {
		int d = 0;
		for (auto *n = pool.GetTreeRoot(); n->firstChild != nullptr; n = n->firstChild) {
			d++;
		}
		return d;
	};
	EXPECT_EQ(depth(), 1); // only the free tail
	for (int i = 0; i < 3; i++) {
		pool.Free(blocks[2 * i]);
	}
	EXPECT_EQ(depth(), 1);
	EXPECT_EQ(pool.GetTreeRoot()->childCount, 4);
	// The root is full with the tail and three released blocks, so one more leaf forces a split
	// and a second level.
	pool.Free(blocks[6]); // the fifth leaf
	EXPECT_EQ(depth(), 2);
	EXPECT_EQ(Invariants(pool), "");
	// Each request matches a released block exactly, so best fit takes that block whole. The four
	// leaves disappear one by one and only the tail is left.
	for (int i = 0; i < 4; i++) {
		blocks[2 * i] = pool.Alloc(300 + 4 * i);
		EXPECT_EQ(Invariants(pool), "");
	}
	EXPECT_EQ(depth(), 1);
	EXPECT_EQ(pool.GetNumFreeBlocks(), 1);
}

// Thousands of random operations against the best-fit reference, with every invariant checked
// after each step. Base blocks are small and released as the run goes.
TEST(DynamicBlockAllocTest, RandomOperationsKeepEveryInvariant) {
	// Base blocks of 16384 bytes fill up quickly, and a request of up to 9000 ints, 36000 bytes,
	// can exceed one.
	typedef kaDynamicBlockAlloc<int, 1 << 14, 1024> SmallPool;
	SmallPool pool;
	pool.Init();
	velmorTest::DynamicBlockAllocCheck<SmallPool> check;
	std::mt19937 rng(83);
	struct live_t {
		int *p;
		int count;
		int seed;
	};
	std::vector<live_t> live;
	std::vector<int *> stale;
	auto fill = [](live_t &l) {
		for (int i = 0; i < l.count; i++) {
			l.p[i] = l.seed + i;
		}
	};
	auto intact = [](const live_t &l) {
		for (int i = 0; i < l.count; i++) {
			if (l.p[i] != l.seed + i) {
				return false;
			}
		}
		return true;
	};
	int bestFitChecks = 0;
	for (int step = 0; step < 6000; step++) {
		const int op = static_cast<int>(rng() % 10);
		if (op < 4 || live.empty()) {
			const int count = rng() % 8 == 0 ? 1 + static_cast<int>(rng() % 9000) : 1 + static_cast<int>(rng() % 700);
			// Asked before Alloc, because the answer describes the free blocks as they stood at
			// the end of the previous step.
			const auto answers = check.BestFit(SmallPool::RequestBytes(count));
			const int bases = pool.GetNumBaseBlocks();
			int *p = pool.Alloc(count);
			ASSERT_NE(p, nullptr);
			const auto *header = reinterpret_cast<const SmallPool::block_t *>(reinterpret_cast<unsigned char *>(p) - 64);
			if (answers.empty()) {
				// When no free block fits, the pool must add exactly one base block.
				ASSERT_EQ(pool.GetNumBaseBlocks(), bases + 1) << step;
			} else {
				ASSERT_TRUE(answers.count(header)) << "best fit differs at step " << step;
				bestFitChecks++;
			}
			live.push_back({p, count, static_cast<int>(rng())});
			fill(live.back());
		} else if (op < 6) {
			live_t &l = live[rng() % live.size()];
			const int count = 1 + static_cast<int>(rng() % 1500);
			int *old = l.p;
			int *p = pool.Resize(l.p, count);
			ASSERT_NE(p, nullptr);
			// Just the part common to both sizes survives a resize: going from 1000 to 400 ints,
			// 400 are compared. The full new count is set and refilled afterwards.
			l.count = count < l.count ? count : l.count;
			l.p = p;
			ASSERT_TRUE(intact(l)) << step;
			if (p != old) {
				stale.push_back(old);
			}
			l.count = count;
			fill(l);
		} else if (op < 9) {
			const size_t i = rng() % live.size();
			ASSERT_TRUE(intact(live[i])) << step;
			pool.Free(live[i].p);
			stale.push_back(live[i].p);
			live[i] = live.back();
			live.pop_back();
		} else if (!stale.empty()) {
			// A stale pointer whose base block is still there must be refused.
			int *p = stale[rng() % stale.size()];
			// A stale address may have been handed out again. Freeing it would then be valid and
			// would destroy a live block, so such pointers are passed over.
			bool isLive = false;
			for (const live_t &l : live) {
				isLive |= l.p == p;
			}
			if (!isLive) {
				EXPECT_THROW(pool.Free(p), kaException) << step;
			}
		}
		if (step % 97 == 0) {
			// Comes before Observe, so the reference also forgets the free blocks whose memory has
			// just gone.
			pool.FreeEmptyBaseBlocks();
			stale.clear(); // their memory may be gone
		}
		check.Observe(pool);
		const std::string why = Invariants(pool);
		ASSERT_EQ(why, "") << "step " << step;
	}
	// Makes sure the comparison really ran often, and that the steps did not mostly end in new
	// base blocks.
	EXPECT_GT(bestFitChecks, 1000);
	for (const live_t &l : live) {
		ASSERT_TRUE(intact(l));
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
