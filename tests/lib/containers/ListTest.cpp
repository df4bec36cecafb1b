/*
 * Drives kaList through its public calls and compares what comes out with plain std containers and
 * exact allocation sizes. Most tests fill a list with Append, perform one operation, then look at
 * the count, the allocated size and the elements, because the two sizes follow different rules.
 * Element types that count objects or assignments expose work the list does internally, through
 * static counters that the tests using them share. Long strings serve where a reference into the
 * list must outlive a reallocation.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lib/containers/List.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ListTest : public LibTest {};

// Counts live objects so a test can see what the array destroys.
struct Tracked {
	// Both constructors count up and the destructor counts down, while assignment leaves the count
	// alone because it creates no object. Declaring the copy operations suppresses the implicit
	// moves, so a move of a Tracked is a counted copy.
	static int live;
	int value = 0;
	Tracked() { live++; }
	Tracked(const Tracked &o) : value(o.value) { live++; }
	Tracked &operator=(const Tracked &o) = default;
	~Tracked() { live--; }
};
int Tracked::live = 0;

// Copies begin() to end(), so allocated slots past the count never show up in a comparison.
std::vector<int> Contents(const kaList<int> &list) {
	return std::vector<int>(list.begin(), list.end());
}

// Texts long enough to live on the heap, so a stale reference shows under the sanitizers.
std::string LongText(int i) {
	return "element number " + std::to_string(i) + " with a tail past any inline buffer";
}

// With step 5 the first append allocates 5. The loop then fills up to 5 elements, and the append
// that returns index 5 must raise the allocation to 10.
TEST_F(ListTest, GrowthFollowsTheStep) {
	struct Case {
		int granularity;
		std::vector<int> sizesAfterEachAppend;	// at appends 1, step+1, 2*step+1 ...
	};
	// A step of 0 falls back to 16; other steps are used as they are.
	const Case cases[] = {
		{16, {16, 32, 48}},
		{0, {16, 32, 48}},
		{5, {5, 10, 15}},
		{1, {1, 2, 3}},
	};
	for (const Case &c : cases) {
		kaList<int> list(c.granularity);
		const int step = c.granularity > 0 ? c.granularity : 16;
		for (size_t k = 0; k < c.sizesAfterEachAppend.size(); k++) {
			// Fill to the current size, then one more append must grow by exactly one step.
			while (list.Num() < static_cast<int>(k) * step) {
				list.Append(list.Num());
			}
			EXPECT_EQ(list.Append(list.Num()), static_cast<int>(k) * step);
			EXPECT_EQ(list.NumAllocated(), c.sizesAfterEachAppend[k]) << "granularity " << c.granularity << " step " << k;
		}
		// Each value equals its index, so an element lost or misplaced while the array moved shows
		// up here.
		std::vector<int> expected(list.Num());
		for (int i = 0; i < list.Num(); i++) {
			expected[i] = i;
		}
		EXPECT_EQ(Contents(list), expected);
	}
}

// Counts every assignment into an element: the appends themselves and each move of a growing array.
struct Counted {
	static int64_t assignments;
	int value = 0;
	Counted() = default;
	Counted(const Counted &) = default;
	// Copy and move assignment both count, so the total is the same whichever one the list uses to
	// carry elements to a larger array. The defaulted copy constructor stays uncounted.
	Counted &operator=(const Counted &o) {
		assignments++;
		value = o.value;
		return *this;
	}
	Counted &operator=(Counted &&o) {
		assignments++;
		value = o.value;
		return *this;
	}
};
int64_t Counted::assignments = 0;

// Guards against quadratic growth. With n = 100000 and step 16, growing by a fixed step would cost
// about 312 million assignments, and even step 1024 about 4.9 million, against a limit of 400000.
TEST_F(ListTest, LongListsCopyEachElementABoundedNumberOfTimes) {
	const int n = 100000;
	enum way_t { APPEND, ALLOC, ASSURE_SIZE, SET_NUM };
	const struct {
		way_t way;
		int granularity;
	} cases[] = {
		{APPEND, kaList<Counted>::DEFAULT_GRANULARITY}, {APPEND, 0}, {APPEND, 1}, {APPEND, 1024},
		{ALLOC, 16}, {ASSURE_SIZE, 16}, {SET_NUM, 16},
	};
	for (const auto &c : cases) {
		kaList<Counted> list(c.granularity);
		// The counter is static, so it has to restart for each case, after the list is built.
		Counted::assignments = 0;
		for (int i = 0; i < n; i++) {
			Counted item;
			item.value = i;
			switch (c.way) {
			case APPEND:
				list.Append(item);
				break;
			case ALLOC:
				// Writing the int member bypasses Counted's operator=, so in this case and the two
				// below just the list's own assignments are counted.
				list.Alloc().value = i;
				break;
			case ASSURE_SIZE:
				list.AssureSize(i + 1);
				list[i].value = i;
				break;
			case SET_NUM:
				list.SetNum(i + 1);
				list[i].value = i;
				break;
			}
		}
		const char *what = c.way == APPEND ? "Append" : c.way == ALLOC ? "Alloc" : c.way == ASSURE_SIZE ? "AssureSize" : "SetNum";
		// A fixed step would assign about n * n / (2 * step) times.
		EXPECT_LT(Counted::assignments, 4 * static_cast<int64_t>(n)) << what << " step " << c.granularity;
		ASSERT_EQ(list.Num(), n) << what;
		// Folded into one flag so that a broken list gives one failure instead of up to 100000.
		bool inOrder = true;
		for (int i = 0; i < n; i++) {
			inOrder = inOrder && list[i].value == i;
		}
		EXPECT_TRUE(inOrder) << what;
		// Still whole steps (the step a list was given stays its step), and not far past the count.
		const int step = c.granularity > 0 ? c.granularity : 16;
		// A list built with step 0 reports 16 once Append has grown it; the other lists must
		// report the step they were given, although long lists grow by more than one step at a
		// time.
		EXPECT_EQ(list.GetGrowthStep(), c.granularity == 0 && c.way == APPEND ? 16 : c.granularity) << what;
		// SetNum is left out because it may allocate an exact count: SetNum(5) on an empty list
		// with step 8 allocates 5.
		if (c.way != SET_NUM) {
			EXPECT_EQ(list.NumAllocated() % step, 0) << what << " step " << c.granularity;
		}
		EXPECT_LE(list.NumAllocated(), 2 * n) << what;
	}
}

TEST_F(ListTest, ResizeKeepsPrefixAndZeroReleases) {
	kaList<int> list(8);
	for (int i = 0; i < 10; i++) {
		list.Append(i);
	}
	EXPECT_EQ(list.NumAllocated(), 16);

	// An unchanged pointer shows that no new array was allocated.
	const int *before = list.Ptr();
	list.Resize(16);
	EXPECT_EQ(list.Ptr(), before);	// same size: untouched

	// Shrinking below the count also cuts the count, from 10 to 4, and keeps the leading elements.
	list.Resize(4);
	EXPECT_EQ(list.NumAllocated(), 4);
	EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2, 3}));

	// Releasing the array keeps the growth step, which is why the append below allocates 8 again.
	list.Resize(0);
	EXPECT_EQ(list.Num(), 0);
	EXPECT_EQ(list.NumAllocated(), 0);
	EXPECT_EQ(list.Ptr(), nullptr);
	EXPECT_EQ(list.GetGrowthStep(), 8);

	list.Append(7);
	EXPECT_EQ(list.NumAllocated(), 8);
}

TEST_F(ListTest, ReleasingDestroysEveryAllocatedElement) {
	ASSERT_EQ(Tracked::live, 0);
	{
		kaList<Tracked> list(16);
		// The temporary dies at the end of this statement, so the count that follows covers the
		// array alone.
		list.Append(Tracked());
		EXPECT_EQ(Tracked::live, 16);	// the whole array is default-constructed
		list.Resize(40);
		EXPECT_EQ(Tracked::live, 40);
		list.Clear();
		EXPECT_EQ(Tracked::live, 0);
		// Gives the list an array again, so the destructor at the end of the block has something
		// to release.
		list.Append(Tracked());
	}
	EXPECT_EQ(Tracked::live, 0);
}

TEST_F(ListTest, AppendOfOwnElementSurvivesGrowth) {
	kaList<std::string> list(4);
	for (int i = 0; i < 4; i++) {
		list.Append(LongText(i));
	}
	// The list must be exactly full here, or the next append would not reallocate and the test
	// would prove nothing.
	ASSERT_EQ(list.Num(), list.NumAllocated());
	// The argument lives in the array that growing releases.
	list.Append(list[1]);
	ASSERT_EQ(list.Num(), 5);
	EXPECT_EQ(list[4], LongText(1));

	// Also when there is room and the element is just read.
	list.Append(list[0]);
	EXPECT_EQ(list[5], LongText(0));
}

TEST_F(ListTest, InsertOfOwnElementSurvivesShiftAndGrowth) {
	kaList<std::string> list(4);
	for (int i = 0; i < 3; i++) {
		list.Append(LongText(i));
	}
	// Room left: the shift moves the argument's slot.
	list.Insert(list[0], 0);
	EXPECT_EQ(list[0], LongText(0));
	EXPECT_EQ(list[1], LongText(0));
	// The first insertion took the fourth and last slot, so the next one has to reallocate.
	ASSERT_EQ(list.Num(), list.NumAllocated());
	// Full: the array moves too.
	list.Insert(list[3], 1);
	// Before the second insertion the list holds texts 0, 0, 1, 2, so list[3] is text 2 and lands
	// at index 1.
	const std::vector<std::string> expected = {LongText(0), LongText(2), LongText(0), LongText(1), LongText(2)};
	EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), expected);
}

// An index below 0 becomes 0 and one past the count becomes the count, so 100 in a list of three
// appends at 3. Insert returns the index it really used.
TEST_F(ListTest, InsertClampsTheIndex) {
	struct Case {
		int index;
		int expectedIndex;
		std::vector<int> expected;
	};
	const Case cases[] = {
		{-5, 0, {9, 0, 1, 2}},
		{0, 0, {9, 0, 1, 2}},
		{2, 2, {0, 1, 9, 2}},
		{3, 3, {0, 1, 2, 9}},
		{100, 3, {0, 1, 2, 9}},
	};
	for (const Case &c : cases) {
		kaList<int> list;
		for (int i = 0; i < 3; i++) {
			list.Append(i);
		}
		EXPECT_EQ(list.Insert(9, c.index), c.expectedIndex) << c.index;
		EXPECT_EQ(Contents(list), c.expected) << c.index;
	}
	// Insertion into an empty list with step 0 clamps 3 to 0 and falls back to 16 slots, as Append
	// does.
	kaList<int> empty(0);
	EXPECT_EQ(empty.Insert(5, 3), 0);
	EXPECT_EQ(empty.NumAllocated(), 16);
}

TEST_F(ListTest, SearchAndRemoval) {
	kaList<int> list;
	for (int v : {4, 8, 15, 16, 23, 42}) {
		list.Append(v);
	}
	// 15 is already at index 2, so that index comes back and nothing is added; 99 is new and goes
	// to the end.
	EXPECT_EQ(list.AddUnique(15), 2);
	EXPECT_EQ(list.AddUnique(99), 6);
	EXPECT_EQ(list.Num(), 7);

	EXPECT_EQ(list.FindIndex(23), 4);
	EXPECT_EQ(list.FindIndex(5), -1);
	ASSERT_NE(list.Find(16), nullptr);
	EXPECT_EQ(*list.Find(16), 16);
	EXPECT_EQ(list.Find(5), nullptr);

	EXPECT_TRUE(list.Remove(8));
	EXPECT_FALSE(list.Remove(8));
	EXPECT_TRUE(list.RemoveIndex(0));
	// Five elements remain after the two removals, so 5 is the first index past the end.
	for (int bad : {-1, 5, 1000}) {
		EXPECT_FALSE(list.RemoveIndex(bad)) << bad;
	}
	EXPECT_EQ(Contents(list), (std::vector<int>{15, 16, 23, 42, 99}));
	EXPECT_EQ(list.NumAllocated(), 16);	// removal never shrinks
}

// Comparison in the style of qsort: positive when b is larger, which puts larger values first. The
// subtraction cannot overflow for the values 0 to 49 used here.
int Descending(const int *a, const int *b) {
	return *b - *a;
}

TEST_F(ListTest, SortMatchesStdSort) {
	std::mt19937 rng(1234);
	for (int n : {0, 1, 2, 17, 500}) {
		kaList<int> list(7);
		std::vector<int> ref;
		for (int i = 0; i < n; i++) {
			// With 500 values drawn from 50 there must be duplicates.
			const int v = static_cast<int>(rng() % 50);
			list.Append(v);
			ref.push_back(v);
		}
		const int allocated = list.NumAllocated();
		list.Sort();
		std::sort(ref.begin(), ref.end());
		EXPECT_EQ(Contents(list), ref) << n;
		EXPECT_EQ(list.NumAllocated(), allocated);

		list.Sort(Descending);
		// Reversing the ascending reference is enough, since equal ints cannot be told apart and
		// their relative order does not matter.
		std::reverse(ref.begin(), ref.end());
		EXPECT_EQ(Contents(list), ref) << n;
	}

	kaList<std::string> texts;
	for (int i = 12; i >= 0; i--) {
		texts.Append(LongText(i));
	}
	// Strings sort by character, so number 10 comes before number 2; hence the check for
	// sortedness rather than for numbers by index.
	texts.Sort();
	EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
	EXPECT_EQ(texts.Num(), 13);
}

// Deleting the pointees with false keeps the count and the array but nulls the pointers; with true
// it also empties the list and releases the array.
TEST_F(ListTest, DeleteContents) {
	ASSERT_EQ(Tracked::live, 0);
	for (bool clear : {false, true}) {
		kaList<Tracked *> list(8);
		for (int i = 0; i < 5; i++) {
			list.Append(new Tracked());
		}
		EXPECT_EQ(Tracked::live, 5);
		list.DeleteContents(clear);
		EXPECT_EQ(Tracked::live, 0);
		if (clear) {
			EXPECT_EQ(list.Num(), 0);
			EXPECT_EQ(list.NumAllocated(), 0);
		} else {
			EXPECT_EQ(list.Num(), 5);
			ASSERT_EQ(list.NumAllocated(), 8);
			// Runs over the allocated size, so slots 5 to 7 past the count must be null as well.
			for (int i = 0; i < list.NumAllocated(); i++) {
				EXPECT_EQ(list.Ptr()[i], nullptr) << i;
			}
		}
	}
}

TEST_F(ListTest, SetGrowthStepResizesAllocatedList) {
	kaList<int> list(16);
	for (int i = 0; i < 20; i++) {
		list.Append(i);
	}
	ASSERT_EQ(list.NumAllocated(), 32);
	// The new size comes from the count, not the old allocation: 20 elements in steps of 8 need
	// 24, though 32 was already a multiple. Likewise step 5 gives 20, where rounding 24 up would
	// give 25.
	list.SetGrowthStep(8);
	EXPECT_EQ(list.NumAllocated(), 24);
	list.SetGrowthStep(5);
	EXPECT_EQ(list.NumAllocated(), 20);
	list.SetGrowthStep(4);	// already a multiple
	EXPECT_EQ(list.NumAllocated(), 20);
	EXPECT_EQ(list.Num(), 20);

	// A step of 0 leaves the array alone and grows by the default step later.
	list.SetGrowthStep(0);
	EXPECT_EQ(list.NumAllocated(), 20);
	list.Append(20);
	EXPECT_EQ(list.NumAllocated(), 32);

	// An empty list just remembers its new step and allocates nothing until the first append.
	kaList<int> empty;
	empty.SetGrowthStep(3);
	EXPECT_EQ(empty.NumAllocated(), 0);
	empty.Append(1);
	EXPECT_EQ(empty.NumAllocated(), 3);

	// A negative step must not shrink a full list under its count.
	kaList<int> negative(-4);
	for (int i = 0; i < 40; i++) {
		negative.Append(i);
	}
	EXPECT_EQ(negative.Num(), 40);
	EXPECT_GE(negative.NumAllocated(), 40);
}

TEST_F(ListTest, CopySwapAndSizeOperations) {
	kaList<std::string> a(4);
	for (int i = 0; i < 5; i++) {
		a.Append(LongText(i));
	}
	kaList<std::string> b(a);
	EXPECT_EQ(b.Num(), 5);
	EXPECT_EQ(b.NumAllocated(), a.NumAllocated());
	EXPECT_EQ(b.GetGrowthStep(), 4);
	// A write to the copy must not reach the source, so the two need separate arrays.
	b[0] = "changed";
	EXPECT_EQ(a[0], LongText(0));

	kaList<std::string> c(32);
	c.Append("x");
	// Assignment takes over the source's allocation and step: c goes from step 32 to 8 slots and
	// step 4.
	c = a;
	EXPECT_EQ(c.Num(), 5);
	EXPECT_EQ(c.NumAllocated(), 8);
	EXPECT_EQ(c.GetGrowthStep(), 4);
	kaList<std::string> &alias = c;
	// Through the alias this is a self-assignment, which must not release the texts before copying
	// them.
	c = alias;
	EXPECT_EQ(c[4], LongText(4));

	kaList<std::string> empty;
	c = empty;
	EXPECT_EQ(c.NumAllocated(), 0);
	EXPECT_EQ(c.Ptr(), nullptr);

	a.Swap(b);
	EXPECT_EQ(a[0], "changed");
	EXPECT_EQ(b[0], LongText(0));

	kaList<int> n(8);
	// SetNum allocates exactly 5 despite the step of 8, keeps the array when the count drops, and
	// treats a negative count as 0.
	n.SetNum(5);
	EXPECT_EQ(n.Num(), 5);
	EXPECT_EQ(n.NumAllocated(), 5);
	n.SetNum(2);
	EXPECT_EQ(n.Num(), 2);
	EXPECT_EQ(n.NumAllocated(), 5);
	n.SetNum(-3);
	EXPECT_EQ(n.Num(), 0);

	// The count was 0, so all ten elements are new and get 7; the allocation is rounded up to two
	// steps of 8.
	n.AssureSize(10, 7);
	EXPECT_EQ(n.Num(), 10);
	EXPECT_EQ(n.NumAllocated(), 16);
	EXPECT_EQ(Contents(n), std::vector<int>(10, 7));
	n.AssureSize(3, 1);	// never shrinks
	EXPECT_EQ(n.Num(), 10);
	n.Condense();
	EXPECT_EQ(n.NumAllocated(), 10);

	n.RemoveIndex(9);
	n.Alloc();	// the freed slot still holds 7; Alloc hands out a fresh value
	EXPECT_EQ(n[9], 0);

	int sum = 0;
	for (int v : n) {
		sum += v;
	}
	// Nine sevens plus the zero from Alloc make 63.
	EXPECT_EQ(sum, 63);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
