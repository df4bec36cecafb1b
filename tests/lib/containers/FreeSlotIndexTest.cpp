#include <random>

#include "lib/containers/FreeSlotIndex.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class FreeSlotIndexTest : public LibTest {};

int ScanLowestNull(const kaList<int *> &list) {
	for (int i = 0; i < list.Num(); i++) {
		if (list[i] == nullptr) {
			return i;
		}
	}
	return -1;
}

// Random fills, frees, appends and clears against a plain scan, including the changes a handle
// table makes without telling the index (filling a slot, appending or clearing behind its back).
TEST_F(FreeSlotIndexTest, AgreesWithAScanThroughRandomChanges) {
	int object = 0;
	int *const full = &object;
	std::mt19937 rng(146);
	kaList<int *> list;
	kaFreeSlotIndex index;
	for (int step = 0; step < 20000; step++) {
		const unsigned roll = rng() % 100;
		if (roll < 40) {
			// Take the lowest slot, appending one when there is none, as a handle table does.
			int slot = index.Lowest(list);
			if (slot < 0) {
				slot = list.Append(nullptr);
				index.Emptied(list, slot);
			}
			list[slot] = full;
		} else if (roll < 70 && list.Num() > 0) {
			const int slot = static_cast<int>(rng() % static_cast<unsigned>(list.Num()));
			list[slot] = nullptr;
			index.Emptied(list, slot);
		} else if (roll < 80) {
			// A handle given by the caller past the end: empty slots up to it, then it is filled.
			const int target = list.Num() + static_cast<int>(rng() % 70);
			while (list.Num() <= target) {
				index.Emptied(list, list.Append(nullptr));
			}
			list[target] = full;
		} else if (roll < 85 && list.Num() > 0) {
			// Filled without a word to the index.
			list[static_cast<int>(rng() % static_cast<unsigned>(list.Num()))] = full;
		} else if (roll < 89) {
			// Appended without a word.
			list.Append(rng() % 2 == 0 ? full : nullptr);
		} else if (roll < 90) {
			list.Clear();
		} else if (roll < 91) {
			index.Clear();
		}
		ASSERT_EQ(index.Lowest(list), ScanLowestNull(list)) << "step " << step << " of " << list.Num() << " slots";
	}
}

TEST_F(FreeSlotIndexTest, AnEmptyOrFullListHasNoFreeSlot) {
	int object = 0;
	kaList<int *> list;
	kaFreeSlotIndex index;
	EXPECT_EQ(index.Lowest(list), -1);
	for (int i = 0; i < 5000; i++) {
		list.Append(&object);
	}
	EXPECT_EQ(index.Lowest(list), -1);
	list[4097] = nullptr;
	index.Emptied(list, 4097);
	list[70] = nullptr;
	index.Emptied(list, 70);
	EXPECT_EQ(index.Lowest(list), 70);
	list[70] = &object;
	EXPECT_EQ(index.Lowest(list), 4097);
	// Out-of-range reports are ignored rather than written past the bits.
	index.Emptied(list, -1);
	index.Emptied(list, 90000);
	EXPECT_EQ(index.Lowest(list), 4097);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
