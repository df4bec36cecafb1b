// The connect roster: its byte block (what is refused, and that anything accepted is exactly what
// encoding the result writes), shrinking to a budget, the record built from user information, and
// the framing at the end of a connect response.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/net/ConnectRoster.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Roster = kaConnectRoster::roster_t;
using Bytes = std::vector<uint8_t>;

// Drives the roster coder through hand-made records and blocks. SampleRoster builds a valid
// five-entry record, Encoded turns a record into bytes, Decodes turns bytes into a record, and
// IsCleared tells whether a refusal left the record blank. Records are compared with memcmp, so
// the helpers clear or zero them before filling, or stray bytes would count as differences.
// Decoding targets are first filled with junk, which shows whether the decoder really wrote them.
// The framing tests also check the text captured by Common() for the reported outcome.
class ConnectRosterTest : public LibTest {
protected:
	void SetUp() override { Common().developer = true; }
};

// Appends without a bounds check, so the caller must keep numEntries below the size of the array.
// The entry is zeroed first, so a name of up to 47 characters is followed by zeros and whole
// records compare equal. Longer names are cut to 48 bytes and then have no terminating zero.
void AddEntry(Roster &roster, int clientNum, int flags, int team, const std::string &name) {
	kaConnectRoster::entry_t &entry = roster.entries[roster.numEntries++];
	std::memset(&entry, 0, sizeof(entry));
	entry.clientNum = static_cast<uint8_t>(clientNum);
	entry.flags = static_cast<uint8_t>(flags);
	entry.team = static_cast<uint8_t>(team);
	std::memcpy(entry.name, name.data(), name.size() < 48 ? name.size() : 48);
}

// Encodes to 84 bytes: a header of 3, then 7, 4, 14, 51 and 5 for the entries, each being three
// fixed bytes, the name and its zero. The entries cover the flag values 0 to 3, both teams, an
// empty name and the longest one. Client 12 comes after 31, so a coder that sorted the entries
// would be noticed.
Roster SampleRoster() {
	Roster roster;
	kaConnectRoster::Clear(roster);
	roster.connectingCount = 2;
	AddEntry(roster, 0, 0, 0, "Ash");
	AddEntry(roster, 3, 1, 1, "");
	AddEntry(roster, 7, 2, 0, "^1Red Name");
	AddEntry(roster, 31, 3, 1, std::string(47, 'x'));
	AddEntry(roster, 12, 0, 1, "q");
	return roster;
}

// Starts from a buffer of the largest block and cuts it to the length Encode returns. A refused
// record returns 0 and so gives an empty vector.
Bytes Encoded(const Roster &roster) {
	Bytes bytes(kaConnectRoster::MAX_BLOCK_BYTES);
	const int length = kaConnectRoster::Encode(roster, bytes.data(), static_cast<int>(bytes.size()));
	bytes.resize(static_cast<size_t>(length));
	return bytes;
}

// Compares the whole struct, entry slots beyond numEntries included, so a partly decoded entry
// left behind by a refusal is found even when the count is back at 0.
bool IsCleared(const Roster &roster) {
	Roster cleared;
	kaConnectRoster::Clear(cleared);
	return std::memcmp(&roster, &cleared, sizeof(Roster)) == 0;
}

// The marker keeps an absent key apart from a key whose value is empty.
std::string Value(const kaDict &dict, const char *key) {
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "(missing)";
}

// The 0x77 fill makes any byte that Decode leaves untouched show up in a later IsCleared or
// memcmp. Without it, a stale record from an earlier case could pass for a fresh result.
bool Decodes(const Bytes &bytes, Roster &roster) {
	std::memset(&roster, 0x77, sizeof(roster));
	return kaConnectRoster::Decode(bytes.data(), static_cast<int>(bytes.size()), roster);
}

TEST_F(ConnectRosterTest, EmptyRosterIsThreeBytes) {
	Roster roster;
	kaConnectRoster::Clear(roster);
	// The three bytes are the version, the number connecting and the number of entries.
	EXPECT_EQ(Encoded(roster), (Bytes{1, 0, 0}));
	Roster back;
	ASSERT_TRUE(Decodes(Bytes{1, 0, 0}, back));
	EXPECT_TRUE(IsCleared(back));
}

TEST_F(ConnectRosterTest, FullRosterFillsTheLargestBlockAndComesBack) {
	Roster roster;
	kaConnectRoster::Clear(roster);
	roster.connectingCount = 32;
	for (int i = 0; i < 32; i++) {
		// Client numbers run from 31 down to 0, so the comparison below also proves that the order
		// of entries is kept.
		AddEntry(roster, 31 - i, i % 4, i % 2, std::string(47, static_cast<char>('A' + i % 26)));
	}
	const Bytes bytes = Encoded(roster);
	// 3 header bytes plus 32 entries of 3 + 47 + 1 bytes: 3 + 32 * 51 = 1635.
	ASSERT_EQ(bytes.size(), 1635u);
	Roster back;
	ASSERT_TRUE(Decodes(bytes, back));
	EXPECT_EQ(std::memcmp(&roster, &back, sizeof(Roster)), 0);

	// One byte short of the block is refused whole.
	uint8_t buffer[1634];
	EXPECT_EQ(kaConnectRoster::Encode(roster, buffer, sizeof(buffer)), 0);
}

// Each case spoils one thing in a valid record, so a refusal can be traced to that value alone.
// The values sit just past their limits, such as client 32 where 31 is the highest accepted.
TEST_F(ConnectRosterTest, InvalidRecordsAreNotEncoded) {
	struct Case {
		const char *what;
		void (*spoil)(Roster &);
	};
	const Case cases[] = {
		{"33 entries", [](Roster &r) { r.numEntries = 33; }},
		{"negative entries", [](Roster &r) { r.numEntries = -1; }},
		{"33 connecting", [](Roster &r) { r.connectingCount = 33; }},
		{"client 32", [](Roster &r) { r.entries[1].clientNum = 32; }},
		{"flags 4", [](Roster &r) { r.entries[2].flags = 4; }},
		{"team 2", [](Roster &r) { r.entries[0].team = 2; }},
		{"48 characters", [](Roster &r) { std::memset(r.entries[4].name, 'n', 48); }},
	};
	uint8_t buffer[kaConnectRoster::MAX_BLOCK_BYTES];
	for (const Case &c : cases) {
		Roster roster = SampleRoster();
		c.spoil(roster);
		EXPECT_EQ(kaConnectRoster::Encode(roster, buffer, sizeof(buffer)), 0) << c.what;
		// EncodeWithin may drop entries from the record it is given. A limit of 10 would leave
		// room for one entry here, so an unchanged record shows that the check comes before any
		// shrinking.
		const Roster before = roster;
		EXPECT_EQ(kaConnectRoster::EncodeWithin(roster, buffer, sizeof(buffer), 10), 0) << c.what;
		EXPECT_EQ(std::memcmp(&roster, &before, sizeof(Roster)), 0) << c.what;
	}
	Roster roster = SampleRoster();
	EXPECT_EQ(kaConnectRoster::Encode(roster, nullptr, 100), 0);
	Roster empty;
	kaConnectRoster::Clear(empty);
	// An empty roster needs exactly its 3 header bytes: a capacity of 2 is refused and 3 is
	// enough.
	EXPECT_EQ(kaConnectRoster::Encode(empty, buffer, 2), 0);
	EXPECT_EQ(kaConnectRoster::Encode(empty, buffer, 3), 3);
}

TEST_F(ConnectRosterTest, BadBlocksAreRefusedWhole) {
	const std::string name47(47, 'z');
	// One entry for client 5 with a 47-character name, the longest that is accepted. Passing it
	// first shows that the 48-character case below fails for that one extra character.
	Bytes longest = {1, 0, 1, 5, 0, 0};
	longest.insert(longest.end(), name47.begin(), name47.end());
	longest.push_back(0);
	Roster roster;
	ASSERT_TRUE(Decodes(longest, roster));
	EXPECT_EQ(std::string(roster.entries[0].name), name47);
	ASSERT_TRUE(Decodes(Bytes{1, 0, 1, 0, 0, 0, 0}, roster)); // an entry with an empty name

	Bytes name48 = longest;
	// Overwrites the terminating zero with a letter and adds a new zero, which makes the name 48
	// characters long and still terminated.
	name48.back() = 'z';
	name48.push_back(0);

	struct Case {
		const char *what;
		Bytes bytes;
	};
	// The smallest block with one entry is 7 bytes, 3 of header and 4 of entry with an empty name,
	// so 6 bytes cannot hold one. A block must also end exactly where its last entry does: bytes
	// left over are refused like missing ones.
	const Case cases[] = {
		{"empty", {}},
		{"two bytes", {1, 0}},
		{"version 0", {0, 0, 0}},
		{"version 2", {2, 0, 0}},
		{"33 connecting", {1, 33, 0}},
		{"33 entries", {1, 0, 33}},
		{"client 32", {1, 0, 1, 32, 0, 0, 'a', 0}},
		{"flags 4", {1, 0, 1, 1, 4, 0, 'a', 0}},
		{"team 2", {1, 0, 1, 1, 0, 2, 'a', 0}},
		{"48-character name", name48},
		{"name without its zero", {1, 0, 1, 1, 0, 0, 'a', 'b'}},
		{"six bytes for one entry", {1, 0, 1, 0, 0, 0}},
		{"ends inside the second entry", {1, 0, 2, 1, 0, 0, 'a', 0, 2, 0, 0}},
		{"missing second entry", {1, 0, 2, 1, 0, 0, 'a', 0}},
		{"trailing byte", {1, 0, 1, 1, 0, 0, 'a', 0, 0}},
		{"trailing byte without entries", {1, 0, 0, 0}},
	};
	for (const Case &c : cases) {
		EXPECT_FALSE(Decodes(c.bytes, roster)) << c.what;
		EXPECT_TRUE(IsCleared(roster)) << c.what;
	}
	EXPECT_FALSE(kaConnectRoster::Decode(nullptr, 3, roster));
	EXPECT_FALSE(kaConnectRoster::Decode(longest.data(), -1, roster));
}

// Whatever a single corrupted byte or a cut leaves is either refused, with nothing kept, or a
// valid record that encodes back to exactly those bytes.
TEST_F(ConnectRosterTest, EveryOneByteChangeDecodesToAValidRosterOrIsRefused) {
	const Bytes valid = Encoded(SampleRoster());
	ASSERT_FALSE(valid.empty());
	int accepted = 0;
	Roster roster;
	for (size_t at = 0; at < valid.size(); at++) {
		for (int value = 0; value < 256; value++) {
			if (value == valid[at]) {
				continue;
			}
			Bytes changed = valid;
			changed[at] = static_cast<uint8_t>(value);
			if (Decodes(changed, roster)) {
				accepted++;
				// Encoding back to the same bytes rules out two blocks for one record. For
				// example, changing the second byte from 2 to 5 is accepted as five connecting,
				// and that 5 must be written again.
				ASSERT_EQ(Encoded(roster), changed) << "byte " << at << " = " << value;
			} else {
				ASSERT_TRUE(IsCleared(roster)) << "byte " << at << " = " << value;
			}
		}
	}
	// A decoder that refused everything would pass the loop above, so some changes have to be
	// accepted.
	EXPECT_GT(accepted, 0);
	for (size_t cut = 0; cut < valid.size(); cut++) {
		EXPECT_FALSE(Decodes(Bytes(valid.begin(), valid.begin() + static_cast<long>(cut)), roster)) << cut;
	}
}

TEST_F(ConnectRosterTest, EncodeWithinKeepsTheFirstEntriesThatFit) {
	const Roster full = SampleRoster();
	const Bytes all = Encoded(full);
	uint8_t buffer[kaConnectRoster::MAX_BLOCK_BYTES];

	// Header 3, "Ash" 7, "" 4, "^1Red Name" 14: 28 bytes hold three entries.
	struct Case {
		int limit;
		int entries;
		int length;
	};
	// A limit of 27 is one short of the third entry, so the block falls back to 3 + 7 + 4 = 14
	// bytes. Limits below the 3-byte header write nothing and still leave the record with no
	// entries, unlike an invalid record, which is left as it was.
	const Case cases[] = {{10000, 5, static_cast<int>(all.size())}, {28, 3, 28}, {27, 2, 14}, {10, 1, 10},
	                      {3, 0, 3}, {2, 0, 0}, {-5, 0, 0}};
	for (const Case &c : cases) {
		Roster roster = full;
		const int length = kaConnectRoster::EncodeWithin(roster, buffer, sizeof(buffer), c.limit);
		EXPECT_EQ(length, c.length) << c.limit;
		EXPECT_EQ(roster.numEntries, c.entries) << c.limit;
		if (length > 0) {
			Roster back;
			ASSERT_TRUE(kaConnectRoster::Decode(buffer, length, back)) << c.limit;
			EXPECT_EQ(back.numEntries, c.entries);
			EXPECT_EQ(back.connectingCount, 2);
			for (int i = 0; i < c.entries; i++) {
				EXPECT_STREQ(back.entries[i].name, full.entries[i].name);
			}
		}
	}
	// The capacity bounds the block as much as the limit does.
	Roster roster = full;
	// The limit of 1000 lets the full 84 bytes through, so no entry is dropped, and the result is
	// 0 although 28 bytes would hold three entries.
	EXPECT_EQ(kaConnectRoster::EncodeWithin(roster, buffer, 28, 1000), 0) << "full Encode must fit capacity";
}

TEST_F(ConnectRosterTest, RecordFromUserInformationAndBack) {
	Roster roster;
	kaConnectRoster::Clear(roster);
	kaDict info;
	// 60 characters are cut to the 47 that an entry can hold with its zero.
	info.Set("ui_name", std::string(60, 'N').c_str());
	info.Set("ui_team", "kRaVoK");
	info.Set("ui_spectate", "SPECTATE");
	ASSERT_TRUE(kaConnectRoster::AddPlayer(roster, 4, true, &info));
	// A player without user information is still added, with an empty name, team 0 and no flags.
	ASSERT_TRUE(kaConnectRoster::AddPlayer(roster, 9, false, nullptr));
	kaDict other;
	other.Set("ui_name", "Doe");
	other.Set("ui_team", "Marine");
	other.Set("ui_spectate", "Play");
	ASSERT_TRUE(kaConnectRoster::AddPlayer(roster, 31, false, &other));
	EXPECT_FALSE(kaConnectRoster::AddPlayer(roster, 32, false, &other));
	EXPECT_FALSE(kaConnectRoster::AddPlayer(roster, -1, false, &other));
	ASSERT_EQ(roster.numEntries, 3);

	EXPECT_EQ(roster.entries[0].clientNum, 4);
	// Both flag bits are set: one comes from the true argument, the other from the spectate value,
	// whose case does not matter.
	EXPECT_EQ(roster.entries[0].flags, 3);
	EXPECT_EQ(roster.entries[0].team, 1);
	EXPECT_EQ(std::string(roster.entries[0].name), std::string(47, 'N'));
	EXPECT_EQ(roster.entries[1].flags, 0);
	EXPECT_EQ(roster.entries[1].team, 0);
	EXPECT_STREQ(roster.entries[1].name, "");
	EXPECT_NE(Encoded(roster).size(), 0u);

	kaDict shown;
	kaConnectRoster::EntryUserInfo(roster.entries[0], shown);
	EXPECT_EQ(Value(shown, "ui_name"), std::string(47, 'N'));
	// The entry keeps a number for the team, so the text comes back in one fixed spelling and not
	// as the player typed it.
	EXPECT_EQ(Value(shown, "ui_team"), "Kravok");
	EXPECT_EQ(Value(shown, "ui_spectate"), "Spectate");
	// Reuses the dictionary of the first entry, so the old values have to be replaced.
	kaConnectRoster::EntryUserInfo(roster.entries[2], shown);
	EXPECT_EQ(Value(shown, "ui_name"), "Doe");
	EXPECT_EQ(Value(shown, "ui_team"), "Marine");
	EXPECT_EQ(Value(shown, "ui_spectate"), "Play");

	// Fills the roster from 3 entries to 32. Clients 4, 9 and 31 are added a second time and
	// accepted, so AddPlayer does not reject a repeated client number. The next add then fails
	// because the roster is full, as client 0 is itself a valid number.
	for (int i = 3; i < 32; i++) {
		ASSERT_TRUE(kaConnectRoster::AddPlayer(roster, i % 32, false, &other));
	}
	EXPECT_FALSE(kaConnectRoster::AddPlayer(roster, 0, false, &other));
}

TEST_F(ConnectRosterTest, FramedRosterTravelsAtTheEndOfAMessage) {
	uint8_t buffer[4096];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteBits(77, 32);
	Roster roster = SampleRoster();
	const int length = kaConnectRoster::WriteToMessage(msg, roster, kaConnectRoster::NO_LIMIT);
	ASSERT_EQ(length, static_cast<int>(Encoded(SampleRoster()).size()));
	// 4 bytes of earlier content, then a frame head of 6 (a 4-byte tag and a 2-byte length), then
	// the 84-byte block: 94 in all.
	ASSERT_EQ(msg.GetSize(), 4 + 6 + length);
	EXPECT_EQ(Bytes(buffer + 4, buffer + 8), (Bytes{'R', 'Q', 'L', 'V'}));
	EXPECT_EQ(buffer[8] | buffer[9] << 8, length);
	EXPECT_NE(Common().Output().find("connect roster: 5 players and 2 connecting in"), std::string::npos)
		<< Common().Output();

	// Steps over the leading value, as ReadFromMessage expects the tag at the current read
	// position.
	msg.ReadBits(32);
	Roster back;
	ASSERT_TRUE(kaConnectRoster::ReadFromMessage(msg, back));
	EXPECT_EQ(std::memcmp(&back, &roster, sizeof(Roster)), 0);
	EXPECT_NE(Common().Output().find("connect roster: 5 players and 2 connecting\n"), std::string::npos);
}

TEST_F(ConnectRosterTest, FramingRespectsTheLimitAndTheFreeSpace) {
	const int all = static_cast<int>(Encoded(SampleRoster()).size());
	uint8_t buffer[4096];
	struct Case {
		int bufferSize;
		int limit;
		int entries; // -1: nothing written
	};
	// The limit shrinks the roster, but the free space does not: a buffer one byte short of the
	// full frame writes nothing at all.
	const Case cases[] = {
		{4096, 20 + 6 + 28, 3},     // the limit counts the message already written
		{4096, 20 + 6, -1},         // no room left under the limit
		{4096, 20 + 5, -1},
		{20 + 6 + all, kaConnectRoster::NO_LIMIT, 5}, // exactly fits the free space
		{20 + 5 + all, kaConnectRoster::NO_LIMIT, -1},
	};
	for (const Case &c : cases) {
		// Drops the output of the case before, whose line could otherwise satisfy this check.
		Common().Clear();
		kaBitMsg msg;
		msg.InitWrite(buffer, c.bufferSize);
		msg.WriteData(std::string(20, 'h').data(), 20);
		Roster roster = SampleRoster();
		const int length = kaConnectRoster::WriteToMessage(msg, roster, c.limit);
		if (c.entries < 0) {
			EXPECT_EQ(length, 0) << c.bufferSize << " " << c.limit;
			// A roster that is not sent leaves no half-written tag or length behind.
			EXPECT_EQ(msg.GetSize(), 20);
			EXPECT_NE(Common().Output().find("connect roster: not sent ("), std::string::npos) << Common().Output();
			continue;
		}
		EXPECT_EQ(roster.numEntries, c.entries) << c.limit;
		EXPECT_EQ(msg.GetSize(), 20 + 6 + length);
		msg.ReadData(nullptr, 20);
		Roster back;
		ASSERT_TRUE(kaConnectRoster::ReadFromMessage(msg, back)) << c.limit;
		EXPECT_EQ(back.numEntries, c.entries);
	}
}

TEST_F(ConnectRosterTest, MissingOrBadFramedRosterIsIgnoredWithItsReason) {
	const Bytes block = Encoded(SampleRoster());
	// The length is passed apart from the body so that the two can disagree. A length of -3 is
	// stored as the bytes FD FF and has to be read back as a signed number.
	auto framed = [&](uint32_t tag, int length, const Bytes &body) {
		Bytes bytes = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag >> 16),
		               static_cast<uint8_t>(tag >> 24), static_cast<uint8_t>(length),
		               static_cast<uint8_t>(length >> 8)};
		bytes.insert(bytes.end(), body.begin(), body.end());
		return bytes;
	};
	Bytes corrupt = block;
	// The third byte is the entry count, and 40 is more than the 32 allowed.
	corrupt[2] = 40;
	struct Case {
		const char *what;
		Bytes bytes;
		const char *reason;
	};
	// Fewer bytes than the 6-byte frame head, or another tag, count as no roster at all. The
	// 1636-byte case carries 1700 bytes of body, so it is refused for exceeding the largest block
	// and not for running off the message.
	const Case cases[] = {
		{"nothing", {}, "connect roster: none from this server\n"},
		{"five bytes", {'R', 'Q', 'L', 'V', 3}, "connect roster: none from this server\n"},
		{"wrong tag", framed(0x564C5153u, 3, {1, 0, 0}), "connect roster: none from this server\n"},
		{"length 0", framed(kaConnectRoster::TAG, 0, {1}), "connect roster: a 0-byte block does not fit the message\n"},
		{"length 1636", framed(kaConnectRoster::TAG, 1636, Bytes(1700, 0)),
		 "connect roster: a 1636-byte block does not fit the message\n"},
		{"negative length", framed(kaConnectRoster::TAG, -3, {1, 0, 0}),
		 "connect roster: a -3-byte block does not fit the message\n"},
		{"longer than the message", framed(kaConnectRoster::TAG, 4, {1, 0, 0}),
		 "connect roster: a 4-byte block does not fit the message\n"},
		{"corrupt block", framed(kaConnectRoster::TAG, static_cast<int>(corrupt.size()), corrupt),
		 "connect roster: a malformed "},
	};
	for (const Case &c : cases) {
		Common().Clear();
		kaBitMsg msg;
		msg.InitRead(c.bytes.data(), static_cast<int>(c.bytes.size()));
		Roster roster;
		std::memset(&roster, 0x33, sizeof(roster));
		EXPECT_FALSE(kaConnectRoster::ReadFromMessage(msg, roster)) << c.what;
		EXPECT_TRUE(IsCleared(roster)) << c.what;
		EXPECT_NE(Common().Output().find(c.reason), std::string::npos) << c.what << ": " << Common().Output();
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
