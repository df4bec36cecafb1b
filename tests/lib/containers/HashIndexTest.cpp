/*
 * Checks a hash index that stores no keys, only integer indices chained per bucket: a key picks
 * the bucket by its low bits, and a second array gives each index its successor. The tests build
 * small indexes, link and unlink entries, and read the chains back through Bucket, which walks
 * from FirstInBucket along NextInChain until -1. They also pin down when the arrays are allocated,
 * how the chain array grows, and what happens to indices that don't fit. Since the index never
 * sees the elements themselves, callers have to pass the same key when unlinking as when linking.
 */
#include <climits>
#include <vector>

#include "lib/containers/HashIndex.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class HashIndexTest : public LibTest {};

// The indices in a bucket, in walk order.
std::vector<int> Bucket(const kaHashIndex &index, int key) {
	std::vector<int> out;
	for (int i = index.FirstInBucket(key); i != -1; i = index.NextInChain(i)) {
		out.push_back(i);
		// A damaged chain can loop back on itself, so the walk gives up after 100000 entries. The
		// failure is not fatal and the partial list is still returned.
		if (out.size() > 100000) {
			ADD_FAILURE() << "endless chain";
			break;
		}
	}
	return out;
}

TEST_F(HashIndexTest, NormalizeSizes) {
	// Sizes round up to a power of two, so 3 gives 4 and 1025 gives 2048. Zero and negative
	// requests fall back to 1024. Anything above 1 << 30 is held there, because the next power of
	// two doesn't fit in an int.
	const struct {
		int n;
		int expected;
	} hashCases[] = {
		{INT_MIN, 1024}, {-1, 1024}, {0, 1024}, {1, 1}, {2, 2}, {3, 4}, {1000, 1024}, {1024, 1024},
		{1025, 2048}, {1 << 30, 1 << 30}, {(1 << 30) + 1, 1 << 30}, {INT_MAX, 1 << 30},
	};
	for (const auto &c : hashCases) {
		EXPECT_EQ(kaHashIndex::NormalizeHashSize(c.n), c.expected) << c.n;
	}
	EXPECT_EQ(kaHashIndex::NormalizeIndexSize(-7), 0);
	EXPECT_EQ(kaHashIndex::NormalizeIndexSize(0), 0);
	EXPECT_EQ(kaHashIndex::NormalizeIndexSize(77), 77);
}

TEST_F(HashIndexTest, EmptyIndexHoldsNothingAndFindsNothing) {
	kaHashIndex index;
	EXPECT_FALSE(index.IsAllocated());
	EXPECT_EQ(index.Allocated(), 0u);
	// The sizes are those the index will use once it allocates; until then it holds no memory, as
	// the zero above shows.
	EXPECT_EQ(index.GetHashSize(), 1024);
	EXPECT_EQ(index.GetIndexSize(), 1024);
	EXPECT_EQ(index.GetGranularity(), 1024);
	for (int key : {0, 1, 5, 1023, 1024, -1, INT_MIN, INT_MAX}) {
		EXPECT_EQ(index.FirstInBucket(key), -1) << key;
	}
	for (int i : {0, 5, 1023, 1024, -1, INT_MAX}) {
		EXPECT_EQ(index.NextInChain(i), -1) << i;
	}
	EXPECT_EQ(index.GetSpread(), 100);

	// Nothing to remove: must not touch the shared sentinel.
	index.Unlink(3, 0);
	index.UnlinkAndRenumber(3, 0);
	index.Clear();
	EXPECT_FALSE(index.IsAllocated());
	EXPECT_EQ(kaHashIndex::INVALID_INDEX, -1);

	// Copies of an empty index stay empty.
	kaHashIndex copy(index);
	EXPECT_FALSE(copy.IsAllocated());
	EXPECT_EQ(copy.FirstInBucket(9), -1);
}

TEST_F(HashIndexTest, FirstLinkAllocates) {
	// Index 5 needs chain entries 0 to 5. A configured count of 1024 is enough and stays; 0, 3 and
	// -4 are too small, and the first allocation then takes exactly 6 instead of rounding up to
	// the step of 1024.
	const struct {
		int chainCount;
		int expectedChains;
	} cases[] = {{1024, 1024}, {0, 6}, {3, 6}, {-4, 6}};
	for (const auto &c : cases) {
		kaHashIndex index(1024, c.chainCount);
		index.Link(77, 5);
		EXPECT_TRUE(index.IsAllocated());
		EXPECT_EQ(index.GetHashSize(), 1024);
		EXPECT_EQ(index.GetIndexSize(), c.expectedChains) << c.chainCount;
		EXPECT_EQ(index.Allocated(), (1024u + c.expectedChains) * sizeof(int));
		EXPECT_EQ(Bucket(index, 77), std::vector<int>{5});
		EXPECT_EQ(Bucket(index, 77 + 1024), std::vector<int>{5});	// only the low bits pick the bucket
		EXPECT_EQ(index.FirstInBucket(78), -1);
	}

	kaHashIndex index;
	// 100 buckets round up to 128, and an explicit allocation with no chain entries still gets
	// one.
	index.Allocate(100, 0);
	EXPECT_EQ(index.GetHashSize(), 128);
	EXPECT_EQ(index.GetIndexSize(), 1);
	EXPECT_EQ(index.FirstInBucket(3), -1);
}

TEST_F(HashIndexTest, NewElementsGoToTheFront) {
	kaHashIndex index(16, 16);
	index.Link(3, 0);
	index.Link(19, 1);	// same bucket as 3
	index.Link(4, 2);
	index.Link(3, 3);
	EXPECT_EQ(Bucket(index, 3), (std::vector<int>{3, 1, 0}));
	EXPECT_EQ(Bucket(index, 4), std::vector<int>{2});

	// Key 19 reaches bucket 3 because 19 & 15 is 3. Taking out the middle of 3, 1, 0 has to join 3
	// to 0 and also reset the removed entry's own link.
	index.Unlink(19, 1);
	EXPECT_EQ(Bucket(index, 3), (std::vector<int>{3, 0}));
	EXPECT_EQ(index.NextInChain(1), -1);
	index.Unlink(3, 3);
	EXPECT_EQ(Bucket(index, 3), std::vector<int>{0});
}

TEST_F(HashIndexTest, ResizeIndexRoundsToTheStep) {
	// Without arrays a resize only changes the planned size; with them it must copy the old links
	// and set the new entries, 1024 to 2047, to -1. The request for 10 shows that the chain array
	// never shrinks here.
	for (bool allocated : {false, true}) {
		kaHashIndex index(1024, 1024);
		if (allocated) {
			index.Link(0, 1000);
		}
		index.ResizeIndex(1500);
		EXPECT_EQ(index.GetIndexSize(), 2048);
		index.ResizeIndex(10);
		EXPECT_EQ(index.GetIndexSize(), 2048);
		EXPECT_EQ(index.IsAllocated(), allocated);
		if (allocated) {
			EXPECT_EQ(Bucket(index, 0), std::vector<int>{1000});
			for (int i : {1000, 1024, 1500, 2047}) {
				EXPECT_EQ(index.NextInChain(i), -1) << i;
			}
		}
	}

	// A step of zero or less means no rounding, so 17 stays 17. In the last case, rounding up to a
	// multiple of 1000 would pass INT_MAX, so the request is used as it stands.
	const struct {
		int granularity;
		int request;
		int expected;
	} cases[] = {
		{16, 17, 32}, {16, 32, 32}, {0, 17, 17}, {-5, 17, 17}, {1000, INT_MAX - 10, INT_MAX - 10},
	};
	for (const auto &c : cases) {
		kaHashIndex index(16, 0);
		index.SetGranularity(c.granularity);
		index.ResizeIndex(c.request);
		EXPECT_EQ(index.GetIndexSize(), c.expected) << c.granularity << " " << c.request;
		EXPECT_FALSE(index.IsAllocated());
	}

	// Linking beyond the chain array grows it by whole steps.
	kaHashIndex grow(16, 16);
	grow.SetGranularity(16);
	grow.Link(1, 0);
	// Index 40 needs 41 entries, and the next multiple of 16 is 48.
	grow.Link(1, 40);
	EXPECT_EQ(grow.GetIndexSize(), 48);
	EXPECT_EQ(Bucket(grow, 1), (std::vector<int>{40, 0}));
}

TEST_F(HashIndexTest, LinkingOneByOneReallocatesTheChainsLogarithmicallyOften) {
	// Steps of 1024 would copy the chain array about a thousand times on the way to a million.
	kaHashIndex index(1024, 0);
	const int n = 1000000;
	int reallocations = 0;
	int size = index.GetIndexSize();
	for (int i = 0; i < n; i++) {
		// The product is unsigned and wraps at 32 bits; the shift keeps its top 12 bits, giving
		// keys from 0 to 4095. The lookup below must compute the key the same way to reach the
		// same bucket.
		index.Link(i * 2654435761u >> 20, i);
		if (index.GetIndexSize() != size) {
			size = index.GetIndexSize();
			reallocations++;
		}
	}
	EXPECT_LT(reallocations, 40);
	EXPECT_EQ(index.GetIndexSize() % index.GetGranularity(), 0);
	// Growing in proportion to the size keeps reallocations few, and this bounds the price: at
	// most twice the entries needed.
	EXPECT_LE(index.GetIndexSize(), 2 * n);
	// Nothing lost in the copies: every element is in its bucket, newest first.
	for (int i : {0, 1, 4095, 4096, 500000, n - 1}) {
		const int key = static_cast<int>(i * 2654435761u >> 20);
		bool found = false;
		for (int j = index.FirstInBucket(key); j != -1 && !found; j = index.NextInChain(j)) {
			found = j == i;
		}
		EXPECT_TRUE(found) << i;
	}
}

TEST_F(HashIndexTest, UnlinkAndRenumberSharedBucket) {
	kaHashIndex index(16, 16);
	const int keys[] = {5, 21, 37};	// all in bucket 5
	for (int i = 0; i < 3; i++) {
		index.Link(keys[i], i);
	}
	// Mirrors removing element 1 from a list: index 2 moves down to 1, so the chain 2, 1, 0
	// becomes 1, 0 and the old entry 2 is cleared. From here on, keys[2] belongs to index 1.
	index.UnlinkAndRenumber(keys[1], 1);
	EXPECT_EQ(Bucket(index, 5), (std::vector<int>{1, 0}));
	EXPECT_EQ(index.NextInChain(2), -1);

	// Removing the last element leaves the others alone.
	index.UnlinkAndRenumber(keys[2], 1);
	EXPECT_EQ(Bucket(index, 5), std::vector<int>{0});
	index.UnlinkAndRenumber(keys[0], 0);
	EXPECT_EQ(index.FirstInBucket(5), -1);
}

TEST_F(HashIndexTest, Spread) {
	kaHashIndex one;
	one.Link(0, 0);
	EXPECT_EQ(one.GetSpread(), 100);

	// All 100 entries share one of 1024 buckets, which scores 1. The even case below puts 4
	// entries in each of 16 buckets and scores 100, as does an index with nothing in it.
	kaHashIndex crowded(1024, 100);
	for (int i = 0; i < 100; i++) {
		crowded.Link(42, i);
	}
	EXPECT_EQ(crowded.GetSpread(), 1);

	kaHashIndex even(16, 64);
	for (int i = 0; i < 64; i++) {
		even.Link(i, i);
	}
	EXPECT_EQ(even.GetSpread(), 100);

	kaHashIndex empty;
	empty.Allocate(16, 16);
	EXPECT_EQ(empty.GetSpread(), 100);
}

TEST_F(HashIndexTest, FreeResetAndCopy) {
	kaHashIndex index(64, 8);
	index.SetGranularity(4);
	for (int i = 0; i < 10; i++) {
		index.Link(i * 7, i);
	}
	// Ten elements outgrow the initial 8 entries, and the next multiple of 4 is 12.
	ASSERT_EQ(index.GetIndexSize(), 12);

	kaHashIndex copy(index);
	kaHashIndex assigned(8, 8);
	assigned = index;
	for (const kaHashIndex *c : {&copy, &assigned}) {
		EXPECT_EQ(c->GetHashSize(), 64);
		EXPECT_EQ(c->GetIndexSize(), 12);
		EXPECT_EQ(c->GetGranularity(), 4);
		for (int i = 0; i < 10; i++) {
			EXPECT_EQ(Bucket(*c, i * 7), Bucket(index, i * 7));
		}
	}
	// The copy is independent.
	copy.Unlink(0, 0);
	EXPECT_EQ(Bucket(index, 0), std::vector<int>{0});
	kaHashIndex &alias = assigned;
	// Self-assignment must not release the arrays before copying from them.
	assigned = alias;
	EXPECT_EQ(Bucket(assigned, 0), std::vector<int>{0});

	// Clear empties the buckets but keeps the arrays. Free below drops the arrays and keeps the
	// sizes, and calling it twice is harmless.
	index.Clear();
	EXPECT_TRUE(index.IsAllocated());
	EXPECT_EQ(index.FirstInBucket(0), -1);

	index.Free();
	EXPECT_FALSE(index.IsAllocated());
	EXPECT_EQ(index.GetHashSize(), 64);
	EXPECT_EQ(index.GetIndexSize(), 12);
	index.Free();

	index.Reset(300, -2);
	EXPECT_FALSE(index.IsAllocated());
	EXPECT_EQ(index.GetHashSize(), 512);
	EXPECT_EQ(index.GetIndexSize(), 0);
	index.Link(1, 2);
	EXPECT_EQ(index.GetIndexSize(), 3);

	// Assigning an index that has no arrays must also drop the ones the target already holds.
	assigned = kaHashIndex(32, 5);
	EXPECT_FALSE(assigned.IsAllocated());
	EXPECT_EQ(assigned.GetHashSize(), 32);
	EXPECT_EQ(assigned.GetIndexSize(), 5);
}

TEST_F(HashIndexTest, IndicesOutsideTheChainsAreIgnored) {
	kaHashIndex index(16, 8);
	index.SetGranularity(8);
	index.Link(1, 3);
	// Nothing here may write outside the arrays; the sanitizer build checks that.
	index.Link(1, -1);
	index.Link(1, INT_MIN);
	index.Unlink(1, -1);
	index.Unlink(1, 8);
	index.Unlink(1, INT_MAX);
	index.UnlinkAndRenumber(1, -1);
	index.UnlinkAndRenumber(1, 8);
	index.UnlinkAndRenumber(1, INT_MIN);
	EXPECT_EQ(index.NextInChain(-1), -1);
	EXPECT_EQ(index.NextInChain(8), -1);
	EXPECT_EQ(index.NextInChain(INT_MAX), -1);
	EXPECT_EQ(index.GetIndexSize(), 8);
	EXPECT_EQ(Bucket(index, 1), std::vector<int>{3});

	// Linking the same index twice tangles the chain; removal and spread must still end.
	index.Link(1, 3);
	// Linking puts an entry at the front with the old front as its successor. The old front was 3
	// itself, so 3 now points to 3.
	EXPECT_EQ(index.NextInChain(3), 3);
	// Key 17 shares bucket 1, and index 5 isn't in it, so the search runs around the loop and has
	// to be cut off.
	index.Unlink(17, 5);
	EXPECT_GE(index.GetSpread(), 0);
	index.Unlink(1, 3);
	EXPECT_EQ(index.FirstInBucket(1), 3);
}

TEST_F(HashIndexTest, LinkPastTheLargestIndexIsAnError) {
	// Index INT_MAX would need INT_MAX + 1 chain entries, a count an int can't hold. The error has
	// to come before anything is allocated.
	kaHashIndex index(16, 0);
	EXPECT_THROW(index.Link(1, INT_MAX), kaException);
	ASSERT_EQ(Common().errors.size(), 1u);
	EXPECT_EQ(Common().errors[0], "kaHashIndex::Link: size exceeds the supported 32-bit range");
	EXPECT_FALSE(index.IsAllocated());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
