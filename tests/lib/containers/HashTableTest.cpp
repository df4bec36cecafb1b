/*
 * Exercises a string-keyed hash table from its hash function up to growth and deletion. Put adds
 * or replaces a value, while Find and Get look it up by a case-sensitive key. Entries that share a
 * bucket form a chain sorted by key, and a long random run is compared with std::map to show that
 * this order survives each regrouping into more buckets.
 */
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "lib/containers/HashTable.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class HashTableTest : public LibTest {};

// Each byte is multiplied by its position plus 119, so order matters: "ab" gives 11543 + 11760 =
// 23303, while "ba" would give 23302.
TEST_F(HashTableTest, HashIsWeightedByteSum) {
	EXPECT_EQ(kaHashTable<int>::GetHash(""), 0);
	EXPECT_EQ(kaHashTable<int>::GetHash("a"), 97 * 119);
	EXPECT_EQ(kaHashTable<int>::GetHash("ab"), 97 * 119 + 98 * 120);
	// Bytes count unsigned.
	EXPECT_EQ(kaHashTable<int>::GetHash("\xff"), 255 * 119);
	// Wraps in 32 bits.
	const std::string longKey(20000, '\xff');
	// The true sum is above 51 billion. Unsigned arithmetic wraps by definition, where a signed
	// overflow would be undefined.
	uint32_t expected = 0;
	for (uint32_t i = 0; i < longKey.size(); i++) {
		expected += 255u * (i + 119u);
	}
	EXPECT_EQ(kaHashTable<int>::GetHash(longKey.c_str()), static_cast<int>(expected));
}

TEST_F(HashTableTest, PutFindAndReplace) {
	kaHashTable<int> table;
	EXPECT_EQ(table.GetBucketCount(), 256);
	EXPECT_EQ(table.Find("missing"), nullptr);
	EXPECT_FALSE(table.Get("missing"));

	table.Put("alpha", 1);
	table.Put("beta", 2);
	table.Put("Alpha", 3);	// case matters
	EXPECT_EQ(table.Num(), 3);
	table.Put("alpha", 10);
	EXPECT_EQ(table.Num(), 3);

	// Get hands out a pointer to the stored value, so writing through it changes the table. A
	// failed Get resets the pointer to null instead of leaving the earlier one.
	int *value = nullptr;
	ASSERT_TRUE(table.Get("alpha", &value));
	EXPECT_EQ(*value, 10);
	*value = 11;
	ASSERT_NE(table.Find("alpha"), nullptr);
	EXPECT_EQ(table.Find("alpha")->value, 11);
	EXPECT_STREQ(table.Find("Alpha")->key.c_str(), "Alpha");
	EXPECT_FALSE(table.Get("ALPHA", &value));
	EXPECT_EQ(value, nullptr);

	table.Put(nullptr, 5);	// an absent key is the empty key
	ASSERT_TRUE(table.Get(""));
	EXPECT_EQ(table.Find(nullptr)->value, 5);

	table.Clear();
	EXPECT_EQ(table.Num(), 0);
	EXPECT_EQ(table.Find("beta"), nullptr);
	table.Put("beta", 4);
	EXPECT_EQ(table.Find("beta")->value, 4);
}

TEST_F(HashTableTest, ChainsStaySortedAndAgreeWithMap) {
	// Four buckets to start: the table outgrows them many times over, and each regrouping must keep
	// every chain in order.
	kaHashTable<std::string> table(4);
	EXPECT_EQ(table.GetBucketCount(), 4);
	std::map<std::string, std::string> ref;
	std::mt19937 rng(77);
	for (int i = 0; i < 2000; i++) {
		std::string key;
		const int length = 1 + static_cast<int>(rng() % 4);
		for (int c = 0; c < length; c++) {
			// Five characters in lengths 1 to 4 allow only 780 different keys, so 2000 puts are
			// bound to replace values as well as add them. The byte 0x80 is negative where char is
			// signed and would expose an ordering that depends on that.
			key += static_cast<char>("aBc\x80z"[rng() % 5]);
		}
		const std::string value = "v" + std::to_string(i);
		table.Put(key.c_str(), value);
		ref[key] = value;
	}
	EXPECT_EQ(table.Num(), static_cast<int>(ref.size()));
	// At most two entries a bucket on average, so chains stay short however many keys come.
	EXPECT_GE(2 * table.GetBucketCount(), table.Num());
	for (const auto &[key, value] : ref) {
		const auto *node = table.Find(key.c_str());
		ASSERT_NE(node, nullptr) << key;
		EXPECT_EQ(node->value, value);
	}

	// Walk every bucket through the chain of its first key: ascending under kaStr::Cmp.
	for (const auto &[key, value] : ref) {
		const auto *node = table.Find(key.c_str());
		// Strictly ascending order also rules out the same key appearing twice in a chain.
		for (; node != nullptr && node->next != nullptr; node = node->next) {
			EXPECT_LT(kaStr::Cmp(node->key.c_str(), node->next->key.c_str()), 0);
		}
	}
}

TEST_F(HashTableTest, BucketCountIsAPowerOfTwo) {
	const struct {
		int requested;
		int expected;
	} cases[] = {{0, 256}, {-3, 256}, {1, 1}, {100, 128}, {256, 256}};
	for (const auto &c : cases) {
		// With one bucket requested, both keys start in the same chain and must still be told
		// apart.
		kaHashTable<int> table(c.requested);
		EXPECT_EQ(table.GetBucketCount(), c.expected) << c.requested;
		table.Put("key", 1);
		table.Put("other", 2);
		EXPECT_EQ(table.Find("other")->value, 2);
	}
}

TEST_F(HashTableTest, DeleteContentsDeletesEveryValue) {
	// Counts its live instances through the reference, so a value that is missed leaves the count
	// above zero and one deleted twice would push it below.
	struct Counted {
		explicit Counted(int &live) : live(live) { live++; }
		~Counted() { live--; }
		int &live;
	};
	int live = 0;
	kaHashTable<Counted *> table(2);
	for (const char *key : {"a", "b", "c", "d", "e"}) {
		table.Put(key, new Counted(live));
	}
	EXPECT_EQ(live, 5);
	table.DeleteContents();
	EXPECT_EQ(live, 0);
	EXPECT_EQ(table.Num(), 0);
	EXPECT_EQ(table.Find("a"), nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
