/*
 * Tests kaDict, an ordered key/value dictionary whose strings live in pools shared by the whole
 * process. The fixture starts the pools once for the suite, and small helpers turn a dictionary
 * into bytes, bytes into a dictionary, or a dictionary into one line of text, so that many tests
 * can compare plain strings. The pools outlive a single dictionary, so the spelling of a key and
 * the number of pooled strings depend on what is still held elsewhere. The final test shuts the
 * pools down and has to start them again.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/files/File_Memory.h"
#include "lib/dict/Dict.h"
#include "lib/math/Angles.h"
#include "lib/math/Matrix.h"
#include "lib/math/Random.h"
#include "lib/math/Vector.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Parser.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class DictTest : public LibTest {
public:
	// GoogleTest runs this once, before the first test of the suite. It hides the base function of
	// the same name, so the base setup has to be called explicitly.
	static void SetUpTestSuite() {
		LibTest::SetUpTestSuite();
		kaDict::Init();
	}
};

// The string is built from pointer and length because the file form contains zero bytes, where a
// C-string copy would stop. A write error leaves here as an exception, which FileFormErrors relies
// on.
std::string Bytes(const kaDict &d) {
	kaFile_Memory f;
	d.WriteToFileHandle(&f);
	return std::string(f.GetDataPtr(), static_cast<size_t>(f.Length()));
}

// The memory file works on the buffer of bytes, which stays alive for the whole call. If reading
// throws, d keeps the pairs it had already taken in.
void ReadBytes(kaDict &d, const std::string &bytes) {
	kaFile_Memory f("dict", bytes.data(), static_cast<int>(bytes.size()));
	d.ReadFromFileHandle(&f);
}

// Copies the four bytes of n in host order. On a little-endian host Count(1) is 01 00 00 00, the
// same layout the golden test expects for its count.
std::string Count(int32_t n) {
	return std::string(reinterpret_cast<const char *>(&n), 4);
}

// "k=v k2=v2" in order.
std::string Show(const kaDict &d) {
	std::string out;
	for (int i = 0; i < d.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = d.GetKeyVal(i);
		// The separator goes in front of each pair but the first, so one pair shows as "k=v" and
		// an empty dictionary as an empty string.
		out += (i ? " " : "") + std::string(kv->Key().c_str()) + "=" + kv->Value().c_str();
	}
	return out;
}

// A stored value is an entry of the value pool, so the cast gives access to its user count and its
// size. Equal pointers from two dictionaries mean that they share one string. An absent key gives
// null.
const kaPoolStr *PooledValue(const kaDict &d, const char *key) {
	const kaKeyValue *kv = d.FindKey(key);
	return kv != nullptr ? static_cast<const kaPoolStr *>(&kv->Value()) : nullptr;
}

TEST_F(DictTest, FileFormGoldenBytesAndRoundTrip) {
	kaDict d;
	d.Set("a", "1");
	d.Set("bb", "");
	const std::string bytes = Bytes(d);
	// The literal is split on purpose: \x00 followed by a would be read as one longer hex escape,
	// and \0 followed by 1 as the octal escape \01. The length is spelled out because of the zero
	// bytes: 4 for the count, then 2 + 2 + 3 + 1 = 12.
	EXPECT_EQ(bytes, std::string("\x02\x00\x00\x00" "a\0" "1\0" "bb\0" "\0", 12));

	kaDict back;
	// This pair must be gone afterwards, because reading the file form replaces the contents and
	// does not merge.
	back.Set("stale", "x");
	ReadBytes(back, bytes);
	EXPECT_EQ(Show(back), "a=1 bb=");

	// The memory form of this host is the same bytes.
	char memory[12];
	EXPECT_EQ(d.WriteToMemory(memory, sizeof(memory)), 12);
	EXPECT_EQ(std::string(memory, 12), bytes);
	// Without a buffer nothing is stored, but the size needed is still returned, so a caller can
	// measure first and then allocate.
	EXPECT_EQ(d.WriteToMemory(nullptr, 1000), 12);
}

TEST_F(DictTest, KeyKeepsSpellingOfFirstPooledKey) {
	kaDict d;
	d.Set("Name", "a");
	d.Set("NAME", "b");
	// The second Set found the key without regard to case. It replaced the value and left the
	// spelling of the key alone.
	EXPECT_EQ(Show(d), "Name=b");

	// A second dictionary gets the pooled spelling while the first still holds it.
	kaDict other;
	other.Set("nAmE", "c");
	EXPECT_STREQ(other.GetKeyVal(0)->Key().c_str(), "Name");
	EXPECT_STREQ(other.FindKey("NAME")->Value().c_str(), "c");
}

TEST_F(DictTest, PoolsShareStringsAndCountUsers) {
	// The pools may already hold strings of other owners, so the counts are compared with these
	// starting values. That needs key and value names that nobody else holds at the time.
	const int keysBefore = kaDict::globalKeys.Num();
	const int valuesBefore = kaDict::globalValues.Num();
	kaDict a;
	kaDict b;
	a.Set("poolShareKey", "poolShareValue");
	b.Set("POOLSHAREKEY", "poolShareValue");
	EXPECT_EQ(kaDict::globalKeys.Num(), keysBefore + 1);
	EXPECT_EQ(kaDict::globalValues.Num(), valuesBefore + 1);
	const kaPoolStr *value = PooledValue(a, "poolShareKey");
	EXPECT_EQ(value, PooledValue(b, "poolShareKey"));
	// One user for each dictionary that holds the value.
	EXPECT_EQ(value->GetNumUsers(), 2);

	// Values are case-sensitive: a differently cased value is its own string.
	b.Set("poolShareKey", "POOLSHAREVALUE");
	EXPECT_EQ(kaDict::globalValues.Num(), valuesBefore + 2);
	// When b took its new value it released the old one, which leaves a as the only user.
	EXPECT_EQ(value->GetNumUsers(), 1);

	// After both deletes nobody uses the key or either value, and an entry without users leaves
	// its pool, so the counts return to where they started. The value pointer must not be read
	// from here on.
	a.Delete("poolsharekey");
	b.Delete("poolShareKey");
	EXPECT_EQ(kaDict::globalKeys.Num(), keysBefore);
	EXPECT_EQ(kaDict::globalValues.Num(), valuesBefore);
}

TEST_F(DictTest, DeleteKeepsOrderAndIndex) {
	kaDict d;
	d.Set("one", "1");
	d.Set("two", "2");
	d.Set("three", "3");
	// Removing the middle pair moves "three" from index 2 to index 1, and the lookup index has to
	// follow. Deleting an absent key changes nothing.
	d.Delete("TWO");
	d.Delete("missing");
	EXPECT_EQ(Show(d), "one=1 three=3");
	EXPECT_EQ(d.FindKeyIndex("one"), 0);
	EXPECT_EQ(d.FindKeyIndex("three"), 1);
	EXPECT_EQ(d.FindKey("two"), nullptr);
	d.Set("four", "4");
	EXPECT_EQ(d.FindKeyIndex("four"), 2);
}

TEST_F(DictTest, ManyKeysStayFindable) {
	kaDict d;
	for (int i = 0; i < 500; i++) {
		d.Set(("key" + std::to_string(i)).c_str(), std::to_string(i).c_str());
	}
	for (int i = 0; i < 500; i += 2) {
		d.Delete(("KEY" + std::to_string(i)).c_str());
	}
	ASSERT_EQ(d.GetNumKeyVals(), 250);
	for (int i = 0; i < 500; i++) {
		const int index = d.FindKeyIndex(("Key" + std::to_string(i)).c_str());
		// The even keys are gone, so an odd key i has i / 2 odd keys before it: key5 comes after
		// key1 and key3, at index 5 / 2 = 2.
		EXPECT_EQ(index, i % 2 ? i / 2 : -1) << i;
	}
}

// Past a few hundred keys the index and the pools grow their buckets and arrays; every pair must
// stay where it was, findable in any case, through deletes, copies and a transfer.
TEST_F(DictTest, KeysStayInOrderAndFindableAsTheIndexGrows) {
	const int n = 20000;
	const int keysBefore = kaDict::globalKeys.Num();
	kaDict d;
	for (int i = 0; i < n; i++) {
		d.Set(("growKey_" + std::to_string(i)).c_str(), ("v" + std::to_string(i)).c_str());
	}
	EXPECT_EQ(kaDict::globalKeys.Num(), keysBefore + n);
	// Replaces a value under a different case, so the number of pairs must stay at n.
	d.Set("GROWKEY_7", "again");
	ASSERT_EQ(d.GetNumKeyVals(), n);
	for (int i = 0; i < n; i++) {
		ASSERT_EQ(d.GetKeyVal(i)->Key(), ("growKey_" + std::to_string(i)).c_str()) << i;
		ASSERT_EQ(d.FindKeyIndex(("GrowKEY_" + std::to_string(i)).c_str()), i) << i;
	}
	EXPECT_STREQ(d.FindKey("growkey_7")->Value().c_str(), "again");
	EXPECT_EQ(d.FindKey("growKey_20000"), nullptr);

	for (int i = 0; i < n; i += 3) {
		d.Delete(("growkey_" + std::to_string(i)).c_str());
	}
	kaDict assigned;
	assigned = d;
	kaDict copied;
	copied.Copy(d);
	kaDict moved;
	// TransferKeyValues empties its argument, so it gets a copy and d can still be checked in the
	// loop below.
	kaDict source = d;
	moved.TransferKeyValues(source);
	for (const kaDict *dict : {&d, &assigned, &copied, &moved}) {
		// The deleted numbers are 0, 3, ... 19998, which makes (20000 + 2) / 3 = 6667 and leaves
		// 13333 pairs.
		ASSERT_EQ(dict->GetNumKeyVals(), n - (n + 2) / 3);
		int position = 0;
		for (int i = 0; i < n; i++) {
			const int index = dict->FindKeyIndex(("growKey_" + std::to_string(i)).c_str());
			// Only the chosen branch is evaluated, so position advances for surviving keys alone:
			// 1, 2 and 4 get the indices 0, 1 and 2.
			ASSERT_EQ(index, i % 3 == 0 ? -1 : position++) << i;
		}
	}

	// A cleared dictionary starts small again and still finds what it is given.
	d.Clear();
	EXPECT_EQ(d.Allocated(), 0u);
	d.Set("after", "clear");
	EXPECT_EQ(d.FindKeyIndex("AFTER"), 0);
}

TEST_F(DictTest, EmptyKeys) {
	Common().developer = true;
	kaDict d;
	// Set ignores an empty or null key silently; the two warnings counted below both come from the
	// lookups.
	d.Set("", "x");
	d.Set(nullptr, "x");
	EXPECT_EQ(d.GetNumKeyVals(), 0);
	EXPECT_EQ(d.FindKey(""), nullptr);
	EXPECT_EQ(d.FindKeyIndex(nullptr), -1);
	ASSERT_EQ(Common().warnings.size(), 2u);
	EXPECT_EQ(Common().warnings[0], "kaDict::FindKey: empty key");
	EXPECT_EQ(Common().warnings[1], "kaDict::FindKeyIndex: empty key");
	// Neither the refused keys nor the failed lookups may allocate anything.
	EXPECT_EQ(d.Allocated(), 0u);
}

TEST_F(DictTest, TypedGetters) {
	kaDict d;
	d.Set("n", "12abc");
	d.Set("f", "2.5");
	d.Set("b", "true");
	d.Set("b2", "7");
	d.Set("partial", "1 2");
	d.Set("m", "2");
	d.Set("ang", "10 20 30");
	d.Set("v4", "1 2 3 4");

	// Booleans are read as numbers: "true" has no leading digits and counts as false, both as a
	// default and as a stored value, while "7" is true. The return value only tells whether the
	// key was present. Starting with true shows that the first call really writes its output.
	bool b = true;
	EXPECT_FALSE(d.GetBool("x", "true", b));
	EXPECT_FALSE(b);
	EXPECT_TRUE(d.GetBool("b", "1", b));
	EXPECT_FALSE(b);
	EXPECT_TRUE(d.GetBool("b2"
		, "0", b));
	EXPECT_TRUE(b);
	int i = 0;
	// Reading stops at the first character that is not part of the number, so "12abc" gives 12.
	EXPECT_TRUE(d.GetInt("n", "0", i));
	EXPECT_EQ(i, 12);
	EXPECT_FALSE(d.GetInt("none", "-5", i));
	EXPECT_EQ(i, -5);
	// The form without an output argument returns the number itself, and a null default counts as
	// 0.
	EXPECT_EQ(d.GetInt("N", nullptr), 12);
	EXPECT_EQ(d.GetInt("none", nullptr), 0);
	EXPECT_TRUE(d.GetBool("B2", nullptr));
	float f = 0;
	EXPECT_TRUE(d.GetFloat("F", "0", f));
	EXPECT_EQ(f, 2.5f);

	// The nines must not survive: an absent key without a default still sets the vector to zero.
	kaVec3 v(9, 9, 9);
	EXPECT_FALSE(d.GetVector("origin", nullptr, v));
	EXPECT_EQ(v, kaVec3(0, 0, 0));
	// Components missing from the text are zero, so "1 2" becomes 1 2 0. The default "5" for the
	// vec4 below is filled up in the same way.
	EXPECT_TRUE(d.GetVector("partial", nullptr, v));
	EXPECT_EQ(v, kaVec3(1, 2, 0));
	kaVec2 v2;
	EXPECT_TRUE(d.GetVec2("partial", nullptr, v2));
	EXPECT_EQ(v2, kaVec2(1, 2));
	kaVec4 v4;
	EXPECT_TRUE(d.GetVec4("v4", nullptr, v4));
	EXPECT_EQ(v4, kaVec4(1, 2, 3, 4));
	EXPECT_FALSE(d.GetVec4("none", "5", v4));
	EXPECT_EQ(v4, kaVec4(5, 0, 0, 0));
	kaAngles a;
	EXPECT_TRUE(d.GetAngles("ang", nullptr, a));
	EXPECT_EQ(a, kaAngles(10, 20, 30));

	// A matrix starts as the identity and not as zeros, so the single number "2" replaces the
	// first element only and the other diagonal elements stay 1.
	kaMat3 m;
	EXPECT_TRUE(d.GetMatrix("m", nullptr, m));
	EXPECT_EQ(m, kaMat3(2, 0, 0, 0, 1, 0, 0, 0, 1));
	EXPECT_FALSE(d.GetMatrix("none", nullptr, m));
	EXPECT_EQ(m, kaMat3(1, 0, 0, 0, 1, 0, 0, 0, 1));
}

TEST_F(DictTest, FileFormErrors) {
	struct Case {
		std::string bytes;
		const char *error;      // null: reads
		const char *result;
	};
	const std::string s1023(1023, 'x');
	// Counts of -1 and 16385 are refused before any string is read, and every string needs its
	// zero byte. The 1024-character key is one too long. In the last case three pairs are read:
	// the one with an empty key is dropped, and "K" replaces the value of "k", which leaves "k=2".
	const Case cases[] = {
		{ Count(0), nullptr, "" },
		{ Count(16385), "kaDict::ReadFromFileHandle: invalid key/value count 16385", nullptr },
		{ Count(-1), "kaDict::ReadFromFileHandle: invalid key/value count -1", nullptr },
		{ std::string("\x01\x00\x00", 3), "kaDict::ReadFromFileHandle: truncated key/value count", nullptr },
		{ Count(1) + "k", "kaDict::ReadFromFileHandle: truncated string", nullptr },
		{ Count(1) + std::string("k\0v", 3), "kaDict::ReadFromFileHandle: truncated string", nullptr },
		{ Count(1) + s1023 + "x" + std::string("\0v\0", 3), "kaDict::ReadFromFileHandle: bad string", nullptr },
		{ Count(3) + std::string("k\0" "1\0" "\0" "skip\0" "K\0" "2\0", 14), nullptr, "k=2" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.error != nullptr ? c.error : c.result);
		// Errors pile up in the fake engine, so they are cleared for each case to make the count
		// of one meaningful.
		Common().Clear();
		kaDict d;
		if (c.error != nullptr) {
			EXPECT_THROW(ReadBytes(d, c.bytes), kaException);
			ASSERT_EQ(Common().errors.size(), 1u);
			EXPECT_EQ(Common().errors[0], c.error);
		} else {
			ReadBytes(d, c.bytes);
			EXPECT_EQ(Show(d), c.result);
		}
	}

	// The longest strings each side accepts.
	kaDict longest;
	// The limits differ by one: 1022 characters can be written, while reading also takes 1023. A
	// value of 1023 characters can therefore be read but not written back, as the end of the test
	// shows.
	const std::string s1022(1022, 'y');
	longest.Set("k", s1022.c_str());
	kaDict back;
	ReadBytes(back, Bytes(longest));
	EXPECT_EQ(back.FindKey("k")->Value(), s1022.c_str());
	ReadBytes(back, Count(1) + std::string("k\0", 2) + s1023 + std::string(1, '\0'));
	EXPECT_EQ(back.FindKey("k")->Value().Length(), 1023);

	Common().Clear();
	kaDict tooLong;
	tooLong.Set("k", s1023.c_str());
	EXPECT_THROW(Bytes(tooLong), kaException);
	ASSERT_EQ(Common().errors.size(), 1u);
	EXPECT_EQ(Common().errors[0], "kaDict::WriteToFileHandle: bad string");
}

TEST_F(DictTest, ReadErrorKeepsPairsReadSoFar) {
	kaDict d;
	// The count announces two pairs, but "b" ends without its zero byte. The first pair stays, so
	// a caller that catches the exception holds a partly filled dictionary.
	EXPECT_THROW(ReadBytes(d, Count(2) + std::string("a\0" "1\0" "b", 5)), kaException);
	EXPECT_EQ(Show(d), "a=1");
}

// Accepts at most `room` bytes, then writes short.
class ShortFile : public kaFile_Memory {
public:
	explicit ShortFile(int room) : room(room) {}
	// Cuts the request to what is left and returns the number of bytes taken, as a full disk
	// would. The room is shared by all calls, so a failure can be placed in the middle of a later
	// string.
	int Write(const void *buffer, int len) override {
		const int n = len < room ? len : room;
		room -= n;
		return kaFile_Memory::Write(buffer, n) > 0 ? n : 0;
	}

private:
	int room;
};

TEST_F(DictTest, WriteFailureIsReported) {
	kaDict d;
	d.Set("key", "value");
	// With room for 2 bytes the count itself is cut. With 10, the count takes 4 and "key" with its
	// zero byte 4 more, so "value" starts at offset 8 and gets 2 of its 6 bytes.
	const struct {
		int room;
		const char *error;
	} cases[] = {
		{ 2, "kaDict::WriteToFileHandle: failed to write key/value count at offset 0 (wrote 2 of 4)" },
		{ 10, "kaDict::WriteToFileHandle: failed to write string at offset 8 (wrote 2 of 6)" },
	};
	for (const auto &c : cases) {
		Common().Clear();
		ShortFile f(c.room);
		EXPECT_THROW(d.WriteToFileHandle(&f), kaException);
		ASSERT_EQ(Common().errors.size(), 1u);
		EXPECT_EQ(Common().errors[0], c.error);
	}
}

TEST_F(DictTest, ChecksumSortsKeysCaseSensitively) {
	// Declared outside the block so that it outlives the dictionaries, whose keys have to leave
	// the pool before the second half.
	uint32_t checksum;
	{
		kaDict d;
		d.Set("a", "1");
		d.Set("B", "2");
		// Byte order puts "B" before "a"; a case-insensitive sort would not.
		checksum = d.Checksum();
		// The checksum runs over keys and values joined without any separator or zero byte.
		EXPECT_EQ(checksum, crc32(0, reinterpret_cast<const Bytef *>("B2a1"), 4));

		// The order of insertion must not matter, since the keys are sorted first.
		kaDict reordered;
		reordered.Set("B", "2");
		reordered.Set("a", "1");
		EXPECT_EQ(reordered.Checksum(), checksum);
	}
	// Once "a" has left the key pool, "A" is pooled with its own spelling.
	kaDict recased;
	recased.Set("A", "1");
	recased.Set("B", "2");
	EXPECT_EQ(recased.Checksum(), crc32(0, reinterpret_cast<const Bytef *>("A1B2"), 4));
	EXPECT_NE(recased.Checksum(), checksum);

	EXPECT_EQ(kaDict().Checksum(), 0u);
}

TEST_F(DictTest, MemoryFormStopsAtBufferEnd) {
	kaDict d;
	d.Set("alpha", "1");
	d.Set("beta", "22");
	d.Set("gamma", "");
	// A null buffer with ample room measures the full size, here 27 bytes.
	const int full = d.WriteToMemory(nullptr, 1 << 20);
	ASSERT_EQ(full, 4 + 6 + 2 + 5 + 3 + 6 + 1);
	std::vector<char> blob(static_cast<size_t>(full));
	ASSERT_EQ(d.WriteToMemory(blob.data(), full), full);

	// Each size: what is written stays within it; reading a cut blob gives the whole pairs in it.
	const int pairEnds[] = { 4 + 6 + 2, 4 + 6 + 2 + 5 + 3, full };
	// Strings are written whole or not at all. With size 11 the last end that fits is 10, so the
	// value "1" is left out although one byte is still free. Below 4 not even the count fits and
	// nothing is written.
	const int stringEnds[] = { 4, 4 + 6, 4 + 6 + 2, 4 + 6 + 2 + 5, 4 + 6 + 2 + 5 + 3, 4 + 6 + 2 + 5 + 3 + 6, full };
	for (int size = 0; size <= full; size++) {
		SCOPED_TRACE(size);
		std::vector<char> out(static_cast<size_t>(size));
		// Even without a buffer the size limit counts, so size 0 gives 0.
		const int written = d.WriteToMemory(size ? out.data() : nullptr, size);
		int expectWritten = 0;
		for (int end : stringEnds) {
			if (end <= size) {
				expectWritten = end;
			}
		}
		EXPECT_EQ(written, expectWritten);
		EXPECT_EQ(std::string(out.begin(), out.begin() + written), std::string(blob.begin(), blob.begin() + written));

		// The copy holds exactly size bytes, so nothing valid follows the cut.
		std::vector<char> cut(blob.begin(), blob.begin() + size);
		kaDict back;
		back.ReadFromMemory(cut.data(), size);
		int pairs = 0;
		for (int end : pairEnds) {
			pairs += end <= size ? 1 : 0;
		}
		// A key whose value was cut off does not count: 17 bytes include "beta" but not "22", so
		// only "alpha" is read.
		EXPECT_EQ(back.GetNumKeyVals(), pairs);
	}
	kaDict back;
	back.ReadFromMemory(blob.data(), full);
	EXPECT_EQ(Show(back), "alpha=1 beta=22 gamma=");
}

// The file form refuses such a count, but the memory form lets the size of the buffer end the
// reading, so the one pair present is returned.
TEST_F(DictTest, MemoryFormIgnoresHugeCount) {
	std::string blob = Count(0x7FFFFFFF) + std::string("k\0v\0", 4);
	kaDict d;
	d.ReadFromMemory(blob.data(), static_cast<int>(blob.size()));
	EXPECT_EQ(Show(d), "k=v");
}

TEST_F(DictTest, CopySetDefaultsAssignAndTransfer) {
	kaDict base;
	base.Set("a", "1");
	base.Set("b", "2");
	kaDict other;
	other.Set("B", "20");
	other.Set("c", "30");

	kaDict copied = base;
	// Copy overwrites "b" in place and appends "c". Copying a dictionary onto itself must leave it
	// as it is.
	copied.Copy(other);
	EXPECT_EQ(Show(copied), "a=1 b=20 c=30");
	copied.Copy(copied);
	EXPECT_EQ(Show(copied), "a=1 b=20 c=30");

	kaDict defaults = base;
	// SetDefaults only adds missing keys, so "b" keeps 2 here where Copy gave it 20.
	defaults.SetDefaults(&other);
	EXPECT_EQ(Show(defaults), "a=1 b=2 c=30");

	kaDict assigned;
	assigned.Set("old", "x");
	assigned = other;
	// "b" was pooled before "B", so both dictionaries spell it so.
	EXPECT_EQ(Show(assigned), "b=20 c=30");
	EXPECT_EQ(PooledValue(assigned, "c"), PooledValue(other, "c"));
	EXPECT_EQ(assigned.FindKeyIndex("c"), 1);
	// Held by other, copied, defaults and assigned.
	EXPECT_EQ(PooledValue(other, "c")->GetNumUsers(), 4);

	const int users = PooledValue(other, "c")->GetNumUsers();
	kaDict target;
	target.Set("gone", "y");
	// The pairs move over and the old contents of target are lost. The pool references move along,
	// so the user count taken before must still hold.
	target.TransferKeyValues(assigned);
	EXPECT_EQ(Show(target), "b=20 c=30");
	EXPECT_EQ(assigned.GetNumKeyVals(), 0);
	EXPECT_EQ(assigned.FindKey("c"), nullptr);
	EXPECT_EQ(target.FindKeyIndex("c"), 1);
	EXPECT_EQ(PooledValue(other, "c")->GetNumUsers(), users);
}

TEST_F(DictTest, ChangesDetachTheChangeLink) {
	int outside = 0;
	// The dictionary is given the address of this pointer and sets it to null when its contents
	// change. It points at outside only to be non-null.
	void *cell = &outside;
	kaDict d;
	d.Set("k", "v");
	d.AttachChangeLink(&cell);
	// A delete that finds nothing and a lookup are not changes, so the link stays.
	d.Delete("missing");
	d.FindKey("k");
	EXPECT_NE(cell, nullptr);
	d.Set("k", "w");
	EXPECT_EQ(cell, nullptr);

	// The change has cleared the pointer, so it is filled and attached again before testing
	// Delete.
	cell = &outside;
	d.AttachChangeLink(&cell);
	d.Delete("k");
	EXPECT_EQ(cell, nullptr);
}

TEST_F(DictTest, MatchPrefixAndRandomPrefix) {
	kaDict d;
	d.Set("snd_a", "A");
	d.Set("other", "O");
	d.Set("SND_b", "B");
	d.Set("snd_c", "C");
	std::string seen;
	// Passing the previous match continues the search behind it. Matches come in dictionary order
	// and ignore case, so "SND_b" is included.
	for (const kaKeyValue *kv = d.MatchPrefix("snd_"); kv != nullptr; kv = d.MatchPrefix("snd_", kv)) {
		seen += kv->Value().c_str();
	}
	EXPECT_EQ(seen, "ABC");

	kaRandom random(1234);
	EXPECT_STREQ(d.RandomPrefix("none_", random, "none"), "none");
	// Without a match the default is returned and no random number is used up.
	EXPECT_EQ(random.GetSeed(), 1234);
	// One step of the generator, in unsigned arithmetic so that it may wrap: 69069 * 1234 + 1 =
	// 85231147. Its low 15 bits are 1579, and 1579 % 3 = 1 picks "B".
	const uint32_t seed = 69069u * 1234u + 1u;
	const char *expected[] = { "A", "B", "C" };
	EXPECT_STREQ(d.RandomPrefix("snd_", random, "none"), expected[(seed & 0x7FFF) % 3]);
	EXPECT_EQ(random.GetSeed(), static_cast<int>(seed));
}

TEST_F(DictTest, Parse) {
	struct Case {
		const char *text;
		bool result;
		const char *pairs;
		const char *message;   // part of a warning
	};
	// A repeated key is reported and makes the result false, but parsing goes on and the later
	// value wins. Pairs read before an error stay in the dictionary.
	const Case cases[] = {
		{ "{ \"pk\" \"1\" \"q\" 2 }", true, "pk=1 q=2", nullptr },
		{ "{ \"pk\" \"1\" \"PK\" \"2\" }", false, "pk=2", "'PK' already defined" },
		{ "{ name \"1\" }", false, "", "Expected quoted string, but found 'name'" },
		// The value may be any token, even the closing brace.
		{ "{ \"pk\" }", false, "pk=}", "Unexpected end of file" },
		{ "{ \"pk\" \"1\"", false, "pk=1", "Unexpected end of file" },
		{ "\"pk\" \"1\" }", false, "", "expected '{'" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		Common().Clear();
		// LEXER_NO_FATAL_ERRORS turns errors into warnings that can be searched below. Keys and
		// values are neighbouring quoted strings, which must stay separate tokens.
		kaParser parser(c.text, static_cast<int>(strlen(c.text)), "dict", LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT);
		kaDict d;
		EXPECT_EQ(d.Parse(parser), c.result);
		EXPECT_EQ(Show(d), c.pairs);
		if (c.message != nullptr) {
			bool found = false;
			for (const std::string &w : Common().warnings) {
				found = found || w.find(c.message) != std::string::npos;
			}
			EXPECT_TRUE(found) << (Common().warnings.empty() ? "" : Common().warnings[0]);
		}
	}

	// With the default flags a parse error is an engine error.
	const char *bad = "{ name \"1\" }";
	kaParser strict(bad, static_cast<int>(strlen(bad)), "dict", LEXER_NO_STRING_CONCAT);
	kaDict d;
	EXPECT_THROW(d.Parse(strict), kaException);
}

TEST_F(DictTest, PrintAndAllocated) {
	kaDict d;
	EXPECT_EQ(d.Allocated(), 0u);
	d.Set("k", "v");
	const std::string longValue(100, 'z');
	d.Set("long", longValue.c_str());
	// The long value is the only string here with a heap buffer. The rest adds up to 576 + 256 +
	// 256 = 1088 bytes.
	const size_t heap = static_cast<size_t>(PooledValue(d, "long")->Allocated());
	// Index arrays, 16 slots of 16 bytes, 128 per pair and the one heap buffer.
	EXPECT_EQ(d.Allocated(), (128 + 16) * 4 + 16 * 16 + 2 * 128 + heap);
	Common().Clear();
	d.Print();
	EXPECT_EQ(Common().Output(), "k = v\nlong = " + longValue + "\n");
}

TEST_F(DictTest, ListKeysSortsWithoutCase) {
	kaDict d;
	d.Set("listZeta", "1");
	d.Set("LISTalpha", "2");
	d.Set("listBeta", "3");
	const kaCmdArgs args;
	Common().Clear();
	// The command takes no dictionary: it lists the shared key pool, which may hold other keys as
	// well, so only relative positions are compared.
	kaDict::ListKeys_f(args);
	const std::string out = Common().Output();
	const size_t a = out.find("LISTalpha\n");
	const size_t b = out.find("listBeta\n");
	const size_t z = out.find("listZeta\n");
	// npos is the largest size_t, so once z is found, a < b < z proves that the other two were
	// found too.
	ASSERT_NE(z, std::string::npos);
	EXPECT_LT(a, b);
	EXPECT_LT(b, z);
	char tail[32];
	snprintf(tail, sizeof(tail), "%5d keys\n", kaDict::globalKeys.Num());
	EXPECT_EQ(out.substr(out.size() - strlen(tail)), tail);

	Common().Clear();
	kaDict::ShowMemoryUsage_f(args);
	ASSERT_EQ(Common().prints.size(), 2u);
	EXPECT_NE(Common().prints[0].find(" keys\n"), std::string::npos);
	EXPECT_NE(Common().prints[1].find(" values\n"), std::string::npos);
}

TEST_F(DictTest, ShutdownLeavesSurvivorsHarmless) {
	{
		kaDict survivor;
		survivor.Set("shutdownKey", "shutdownValue");
		// The pools go away while survivor still holds strings from them. Its destructor runs at
		// the end of the block, after both calls, and must cope with that; a second Shutdown must
		// do no harm either.
		kaDict::Shutdown();
		EXPECT_EQ(kaDict::globalKeys.Num(), 0);
		kaDict::Shutdown();
	}
	// The suite setup runs only once, so the pools must be started again here for whatever runs
	// next.
	kaDict::Init();
	kaDict d;
	d.Set("afterInit", "1");
	d.Set("AFTERINIT", "2");
	EXPECT_EQ(Show(d), "afterInit=2");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
