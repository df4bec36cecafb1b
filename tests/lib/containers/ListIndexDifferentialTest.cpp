// A list of keys with a hash index kept in step, driven by a long random sequence of edits and
// checked after every step against std::vector and std::unordered_multimap.

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ListIndexDifferentialTest : public LibTest {};

const int KEY_RANGE = 64;

int HashOf(int key) {
	return static_cast<int>(static_cast<unsigned int>(key) * 2654435761u);
}

struct Config {
	int headCount;
	int chainCount;
	int granularity;
	int listGranularity;
};

void RunSequence(const Config &config, unsigned int seed, int steps) {
	std::mt19937 rng(seed);
	kaList<int> list(config.listGranularity);
	kaHashIndex index(config.headCount, config.chainCount);
	index.SetGranularity(config.granularity);
	std::vector<int> ref;

	auto rebuildIndex = [&]() {
		index.Free();
		for (int i = 0; i < list.Num(); i++) {
			index.Link(HashOf(list[i]), i);
		}
	};

	for (int step = 0; step < steps; step++) {
		const int key = static_cast<int>(rng() % KEY_RANGE);
		const unsigned int op = rng() % 100;
		// Grow while short, shrink while long, so the list keeps moving between sizes.
		const bool mayGrow = ref.size() < 400;
		std::string what;
		if (ref.empty() || (mayGrow && op < 45)) {
			what = "append";
			const int at = list.Append(key);
			ASSERT_EQ(at, static_cast<int>(ref.size()));
			index.Link(HashOf(key), at);
			ref.push_back(key);
		} else if (mayGrow && op < 55) {
			// Inserting moves later elements up, which the index cannot follow: rebuild it.
			what = "insert";
			const int requested = static_cast<int>(rng() % (ref.size() + 3)) - 1;
			const int at = list.Insert(key, requested);
			const int expected = std::clamp(requested, 0, static_cast<int>(ref.size()));
			ASSERT_EQ(at, expected);
			ref.insert(ref.begin() + at, key);
			rebuildIndex();
		} else if (op < 90) {
			what = "remove";
			const int at = static_cast<int>(rng() % ref.size());
			const int removedKey = list[at];
			ASSERT_TRUE(list.RemoveIndex(at));
			index.UnlinkAndRenumber(HashOf(removedKey), at);
			ref.erase(ref.begin() + at);
		} else if (op < 95) {
			what = "remove last";
			const int at = static_cast<int>(ref.size()) - 1;
			ASSERT_TRUE(list.RemoveIndex(at));
			index.UnlinkAndRenumber(HashOf(ref[at]), at);
			ref.pop_back();
		} else {
			what = "remove by value";
			const auto found = std::find(ref.begin(), ref.end(), key);
			const int at = list.FindIndex(key);
			ASSERT_EQ(at, found == ref.end() ? -1 : static_cast<int>(found - ref.begin()));
			ASSERT_EQ(list.Remove(key), at >= 0);
			if (at >= 0) {
				index.UnlinkAndRenumber(HashOf(key), at);
				ref.erase(found);
			}
		}

		ASSERT_EQ(std::vector<int>(list.begin(), list.end()), ref) << "step " << step << " " << what;

		// Each key's chain walk finds exactly the key's positions. The walks are done once per bucket,
		// with plain comparisons inside the loops, since the check runs after every one of the steps.
		const int mask = index.GetHashSize() - 1;
		std::vector<std::multiset<int>> wanted(KEY_RANGE), walked(KEY_RANGE);
		for (size_t i = 0; i < ref.size(); i++) {
			wanted[ref[i]].insert(static_cast<int>(i));
		}
		std::set<int> buckets;
		for (int k = 0; k < KEY_RANGE; k++) {
			buckets.insert(HashOf(k) & mask);
		}
		for (const int b : buckets) {
			int guard = 0;
			for (int i = index.FirstInBucket(b); i != -1; i = index.NextInChain(i)) {
				if (++guard >= 100000) {
					FAIL() << "endless chain at step " << step;
				}
				if (i < 0 || i >= list.Num()) {
					FAIL() << "stale index " << i << " at step " << step << " " << what;
				}
				if ((HashOf(list[i]) & mask) == b) {
					walked[list[i]].insert(i);
				}
			}
		}
		for (int k = 0; k < KEY_RANGE; k++) {
			ASSERT_EQ(walked[k], wanted[k]) << "key " << k << " step " << step << " " << what;
		}

		// Every element sits exactly once, in its own bucket.
		int linked = 0;
		for (int b = 0; b <= mask; b++) {
			for (int i = index.FirstInBucket(b); i != -1 && linked <= list.Num(); i = index.NextInChain(i)) {
				if (i < 0 || i >= list.Num() || (HashOf(list[i]) & mask) != b) {
					FAIL() << "index " << i << " in bucket " << b << " at step " << step << " " << what;
				}
				linked++;
			}
		}
		ASSERT_EQ(linked, list.Num()) << "step " << step << " " << what;
	}
}

TEST_F(ListIndexDifferentialTest, RandomEditsAgreeWithStdContainers) {
	const Config configs[] = {
		{16, 0, 3, 16},		// crowded buckets, small chain steps
		{1, 4, 1, 0},		// everything in one bucket
		{1024, 1024, 1024, 7},	// the defaults
	};
	unsigned int seed = 20240611;
	for (const Config &config : configs) {
		SCOPED_TRACE(testing::Message() << "heads " << config.headCount << " seed " << seed);
		RunSequence(config, seed++, 6000);
		if (HasFatalFailure()) {
			return;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
