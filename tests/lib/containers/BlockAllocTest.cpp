#include <gtest/gtest.h>

#include "lib/containers/BlockAlloc.h"
#include "lib/containers/List.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(BlockAllocTest, HandsOutABlocksLastElementFirstAndRecycles) {
	kaBlockAlloc<int, 4> alloc;
	int *first = alloc.Alloc();
	int *second = alloc.Alloc();
	EXPECT_EQ(alloc.GetTotalCount(), 4);
	EXPECT_EQ(alloc.GetAllocCount(), 2);
	EXPECT_GT(first, second); // address order pushed, so the highest goes first
	alloc.Free(second);
	EXPECT_EQ(alloc.Alloc(), second);
	for (int i = 0; i < 3; i++) {
		alloc.Alloc();
	}
	EXPECT_EQ(alloc.GetTotalCount(), 8);
	alloc.Shutdown();
	EXPECT_EQ(alloc.GetTotalCount(), 0);
	EXPECT_EQ(alloc.GetAllocCount(), 0);
}

int constructed = 0;
int destroyed = 0;

// A virtual function and a list: what only a constructed object can be used as.
class Tracked {
public:
	Tracked() { constructed++; }
	virtual ~Tracked() { destroyed++; }
	virtual int Kind() const { return 7; }
	kaList<int> values{16};
};

// Objects are made with their block, keep their state across a reuse and are destroyed only with
// the blocks, at Shutdown or with the allocator.
TEST(BlockAllocTest, ObjectBlocksConstructTheirObjectsOnceAndDestroyThemWithTheBlocks) {
	constructed = destroyed = 0;
	{
		kaObjectBlockAlloc<Tracked, 4> alloc;
		Tracked *t = alloc.Alloc();
		EXPECT_EQ(constructed, 4);
		EXPECT_EQ(t->Kind(), 7);
		EXPECT_EQ(t->values.GetGrowthStep(), 16);
		t->values.Append(3);
		alloc.Free(t);
		EXPECT_EQ(destroyed, 0);
		Tracked *again = alloc.Alloc();
		ASSERT_EQ(again, t);
		EXPECT_EQ(again->values.Num(), 1) << "a reused object is not cleared";
		for (int i = 0; i < 4; i++) {
			alloc.Alloc();
		}
		EXPECT_EQ(constructed, 8);
		alloc.Shutdown();
		EXPECT_EQ(destroyed, 8);
		EXPECT_EQ(alloc.GetTotalCount(), 0);
		alloc.Alloc();
		EXPECT_EQ(constructed, 12);
	}
	EXPECT_EQ(destroyed, 12);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
