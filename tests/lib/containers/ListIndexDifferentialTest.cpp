// A list of keys with a hash index kept in step, driven by a long random sequence of edits and
// checked after every step against std::vector and std::unordered_multimap.

#include <algorithm>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "support/FakeCommon.h"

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

		std::unordered_multimap<int, int> expected;
		for (size_t i = 0; i < ref.size(); i++) {
			expected.emplace(ref[i], static_cast<int>(i));
		}
		for (int k = 0; k < KEY_RANGE; k++) {
			std::multiset<int> walked;
			int guard = 0;
			for (int i = index.FirstInBucket(HashOf(k)); i != -1; i = index.NextInChain(i)) {
				ASSERT_LT(++guard, 100000) << "endless chain at step " << step;
				ASSERT_GE(i, 0);
				ASSERT_LT(i, list.Num()) << "stale index at step " << step << " " << what;
				if (list[i] == k) {
					walked.insert(i);
				}
			}
			std::multiset<int> wanted;
			const auto range = expected.equal_range(k);
			for (auto it = range.first; it != range.second; ++it) {
				wanted.insert(it->second);
			}
			ASSERT_EQ(walked, wanted) << "key " << k << " step " << step << " " << what;
		}

		// Every element sits exactly once, in its own bucket.
		const int mask = index.GetHashSize() - 1;
		int linked = 0;
		for (int b = 0; b <= mask; b++) {
			for (int i = index.FirstInBucket(b); i != -1 && linked <= list.Num(); i = index.NextInChain(i)) {
				ASSERT_TRUE(i >= 0 && i < list.Num()) << "step " << step;
				ASSERT_EQ(HashOf(list[i]) & mask, b) << "step " << step << " " << what;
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
