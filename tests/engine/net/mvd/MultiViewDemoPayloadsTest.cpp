// The payloads inside multi-view demo records: the encoders, and the decoders and checks every
// reader runs over bytes that may come from anyone's recording.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File_Memory.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LoadedGameModule.h"
#include "support/ModuleFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Bytes = std::vector<unsigned char>;

// The cast keeps the low eight bits, so a negative value goes out in two's complement: -1 becomes
// 0xFF, which a decoder reading a signed byte turns back into -1.
void Put8(Bytes &b, int v) {
	b.push_back(static_cast<unsigned char>(v));
}
// Low byte first, whatever the host's byte order: 8193 is 0x2001 and goes out as 0x01, 0x20. Tests
// below patch single bytes of finished payloads and depend on this order.
void Put16(Bytes &b, int v) {
	Put8(b, v & 0xFF);
	Put8(b, (v >> 8) & 0xFF);
}
// Takes an unsigned value so that the shifts are well defined. Callers cast negative numbers
// first, and -3 then goes out as 0xFFFFFFFD.
void Put32(Bytes &b, uint32_t v) {
	for (int i = 0; i < 4; i++) {
		Put8(b, static_cast<int>((v >> (8 * i)) & 0xFF));
	}
}
void PutBytes(Bytes &b, const Bytes &more) {
	b.insert(b.end(), more.begin(), more.end());
}
Bytes Zeros(int n) {
	return Bytes(static_cast<size_t>(n), 0);
}

// ---- marker bodies and the marker table ----

Bytes MarkerBody(int time, int kind, int client, int instance, const std::string &text) {
	// The fixed part is 4 + 2 + 1 + 1 + 4 + 4 + 2 = 18 bytes and the text follows without a
	// terminator. Nothing is limited here, so the tests can build bodies that the parser has to
	// refuse.
	Bytes b;
	Put32(b, static_cast<uint32_t>(time));
	Put16(b, kind);
	Put8(b, client & 0xFF);
	Put8(b, instance & 0xFF);
	Put32(b, 7);
	Put32(b, static_cast<uint32_t>(-3));
	Put16(b, static_cast<int>(text.size()));
	b.insert(b.end(), text.begin(), text.end());
	return b;
}

TEST(MultiViewDemoMarkers, BodiesRoundTripAndTheTextIsCutAt120) {
	velmor_mvd::Marker marker;
	marker.time = 1234;
	marker.kind = 8;
	marker.client = -1;
	marker.instance = 7;
	marker.value0 = -5;
	marker.value1 = 99;
	// Fills the text buffer except for its last byte, which keeps the value the marker was created
	// with. The encoder then has to write 120 characters after the 18 fixed bytes, which gives the
	// 138 that the decoder must report as consumed.
	std::memset(marker.text, 'x', sizeof(marker.text) - 1);
	kaList<unsigned char> bytes;
	velmor_mvd::AppendMarkerBody(bytes, marker);
	ASSERT_EQ(bytes.Num(), 18 + 120);

	velmor_mvd::Marker decoded;
	int consumed = -1;
	// The last three arguments are exclusive upper limits for kind, client and instance. Kind 8
	// and instance 7 are therefore the highest values that still pass here.
	ASSERT_TRUE(velmor_mvd::ParseMarkerBody(bytes.Ptr(), bytes.Num(), decoded, consumed, 9, 32, 8));
	EXPECT_EQ(consumed, 138);
	EXPECT_EQ(decoded.time, 1234);
	EXPECT_EQ(decoded.kind, 8);
	EXPECT_EQ(decoded.client, -1);
	EXPECT_EQ(decoded.instance, 7);
	EXPECT_EQ(decoded.value0, -5);
	EXPECT_EQ(decoded.value1, 99);
	EXPECT_EQ(std::string(decoded.text), std::string(120, 'x'));
}

// Each bad case breaks a single rule, so a failure points at that rule. Client and instance accept
// -1 as their lowest value, while kind starts at 1.
TEST(MultiViewDemoMarkers, BodiesOutsideTheirLimitsAreRefusedWithoutConsumingAnything) {
	struct Case {
		const char *name;
		Bytes body;
		bool valid;
	};
	Bytes longText = MarkerBody(0, 1, 0, 0, std::string(121, 'a'));
	Bytes cutText = MarkerBody(0, 1, 0, 0, "abc");
	// The length field still says 3 but two characters remain, so the parser has to compare the
	// stated length with the bytes it was given.
	cutText.pop_back();
	// Text is limited to the printable range from space to tilde, so a tab and byte 127 are both
	// refused. The body of 17 bytes is one short of the fixed part, and the text of 121 is one
	// above the limit.
	const Case cases[] = {
	    {"printable edges", MarkerBody(0, 1, 31, -1, std::string(" ~")), true},
	    {"tab", MarkerBody(0, 1, 0, 0, "a\tb"), false},
	    {"byte 127", MarkerBody(0, 1, 0, 0, "a\x7f"), false},
	    {"kind 0", MarkerBody(0, 0, 0, 0, ""), false},
	    {"kind 9", MarkerBody(0, 9, 0, 0, ""), false},
	    {"client 32", MarkerBody(0, 1, 32, 0, ""), false},
	    {"client -2", MarkerBody(0, 1, -2, 0, ""), false},
	    {"instance 8", MarkerBody(0, 1, 0, 8, ""), false},
	    {"instance -2", MarkerBody(0, 1, 0, -2, ""), false},
	    {"text of 121", longText, false},
	    {"text cut by the end", cutText, false},
	    {"17 bytes", Zeros(17), false},
	};
	for (const Case &c : cases) {
		velmor_mvd::Marker marker;
		// Starts at -1 so that the later comparison with 0 proves that a refusal writes the count,
		// instead of leaving the caller's old value in place.
		int consumed = -1;
		const bool ok = velmor_mvd::ParseMarkerBody(c.body.data(), static_cast<int>(c.body.size()), marker, consumed,
		                                            9, 32, 8);
		EXPECT_EQ(ok, c.valid) << c.name;
		EXPECT_EQ(consumed, c.valid ? static_cast<int>(c.body.size()) : 0) << c.name;
	}
}

// Names match as a whole and without regard to case. Null, the empty string, "ANY" and "none" all
// give 0, while an unknown name gives -1, so a caller can tell a missing filter from a misspelt
// one. A digit such as "9" is not taken as a kind number.
TEST(MultiViewDemoMarkers, KindNamesAndNumbers) {
	EXPECT_STREQ(MVD_MarkerKindName(0), "none");
	EXPECT_STREQ(MVD_MarkerKindName(5), "kill");
	EXPECT_STREQ(MVD_MarkerKindName(8), "note");
	const struct {
		const char *name;
		int kind;
	} cases[] = {{"", 0}, {nullptr, 0}, {"ANY", 0}, {"none", 0}, {"Phase", 1}, {"round", 2}, {"pause", 3},
	             {"score", 4}, {"kill", 5}, {"flag", 6}, {"POWERUP", 7}, {"note", 8}, {"notes", -1}, {"9", -1}};
	for (const auto &c : cases) {
		EXPECT_EQ(MVD_MarkerKindFromName(c.name), c.kind) << (c.name != nullptr ? c.name : "(null)");
	}
}

// The table is a 32-bit count followed by that many bodies. The first two markers share time 10,
// which is allowed: times may repeat but may not go back.
TEST(MultiViewDemoMarkers, TheTableKeepsTimeOrderAndEndsExactly) {
	Bytes table;
	Put32(table, 3);
	PutBytes(table, MarkerBody(10, 1, -1, -1, "a"));
	PutBytes(table, MarkerBody(10, 2, 3, 0, ""));
	PutBytes(table, MarkerBody(20, 8, -1, -1, "note"));
	kaList<velmor_mvd::Marker> markers;
	ASSERT_TRUE(velmor_mvd::ParseMarkerTable(table.data(), static_cast<int>(table.size()), markers));
	ASSERT_EQ(markers.Num(), 3);
	EXPECT_STREQ(markers[2].text, "note");

	// Four ways to break the table: a byte left over after the last marker, a time that drops from
	// 20 to 19, a count of 20001 with no bodies behind it, and a last text that lacks its final
	// character.
	Bytes trailing = table;
	Put8(trailing, 0);
	Bytes backwards;
	Put32(backwards, 2);
	PutBytes(backwards, MarkerBody(20, 1, -1, -1, ""));
	PutBytes(backwards, MarkerBody(19, 1, -1, -1, ""));
	Bytes tooMany;
	Put32(tooMany, 20001);
	Bytes short1 = table;
	short1.resize(short1.size() - 1);
	// The list still holds the three good markers when the first bad table is parsed, so the zero
	// count shows that a refusal empties the output and leaves no stale entries.
	for (const Bytes *bad : {&trailing, &backwards, &tooMany, &short1}) {
		EXPECT_FALSE(velmor_mvd::ParseMarkerTable(bad->data(), static_cast<int>(bad->size()), markers));
		EXPECT_EQ(markers.Num(), 0);
	}
}

// ---- reliable messages ----

Bytes Reliable(int version, int route, int client, int instance, int messageBytes) {
	// Version 1 has a 10-byte header of two 32-bit fields, route and client. Version 2 adds the
	// instance byte, which makes it 11.
	Bytes b;
	Put32(b, 5);
	Put32(b, 100);
	Put8(b, route);
	Put8(b, client & 0xFF);
	// Version 1 ignores the instance argument. Leaving the byte out moves the message forward by
	// one, which is why the validator needs the record version to find it.
	if (version == 2) {
		Put8(b, instance & 0xFF);
	}
	// The message bytes are filler. The validator is asked about the size and the routing fields,
	// and any value will do here.
	PutBytes(b, Bytes(static_cast<size_t>(messageBytes), 0xAB));
	return b;
}

TEST(MultiViewDemoReliable, SizesRoutesAndInstances) {
	struct Case {
		Bytes payload;
		int version;
		const char *error; // null when valid
	};
	// A message needs 1 to 8192 bytes, so version 1 payloads run from 11 to 8202 and 8203 is
	// refused. Version 2 adds route 2, which needs an instance from 0 to 7, while routes 0 and 1
	// must carry instance -1. In the instance errors the pair is route and instance, not route and
	// client. Version 3 is refused through the size message, although its 12 bytes would suit
	// version 2.
	const Case cases[] = {
	    {Reliable(1, 0, -1, 0, 0), 1, "invalid MVD reliable payload size 10"},
	    {Reliable(1, 0, -1, 0, 1), 1, nullptr},
	    {Reliable(1, 1, 31, 0, 8192), 1, nullptr},
	    {Reliable(1, 1, 31, 0, 8193), 1, "invalid MVD reliable payload size 8203"},
	    {Reliable(1, 2, 0, 0, 1), 1, "invalid MVD reliable route (2, 0)"},
	    {Reliable(1, 0, 32, 0, 1), 1, "invalid MVD reliable route (0, 32)"},
	    {Reliable(2, 0, -1, -1, 0), 2, "invalid MVD reliable payload size 11"},
	    {Reliable(2, 0, -1, -1, 1), 2, nullptr},
	    {Reliable(2, 1, 3, -1, 1), 2, nullptr},
	    {Reliable(2, 2, 3, 7, 1), 2, nullptr},
	    {Reliable(2, 3, 0, -1, 1), 2, "invalid MVD reliable route (3, 0)"},
	    {Reliable(2, 0, -2, -1, 1), 2, "invalid MVD reliable route (0, -2)"},
	    {Reliable(2, 0, 1, 0, 1), 2, "invalid MVD reliable instance route (0, 0)"},
	    {Reliable(2, 1, 1, 2, 1), 2, "invalid MVD reliable instance route (1, 2)"},
	    {Reliable(2, 2, 1, -1, 1), 2, "invalid MVD reliable instance route (2, -1)"},
	    {Reliable(2, 2, 1, 8, 1), 2, "invalid MVD reliable instance route (2, 8)"},
	    {Reliable(2, 0, -1, -1, 1), 3, "invalid MVD reliable payload size 12"},
	};
	for (const Case &c : cases) {
		kaStr error;
		const bool ok =
		    MVD_ValidateReliablePayload(c.payload.data(), static_cast<int>(c.payload.size()), c.version, error);
		// A null expected error stands for a valid payload, so one field holds both the verdict
		// and the text. The exact text is compared because it names the offending values.
		EXPECT_EQ(ok, c.error == nullptr) << error.c_str();
		if (c.error != nullptr) {
			EXPECT_STREQ(error.c_str(), c.error);
		}
	}
}

// ---- snapshots ----

// A queued unreliable message of the given route and length; byte 1 the target, byte 9 the instance.
Bytes Queued(int route, int length, int target = 0, int instance = 0) {
	Bytes b;
	Put16(b, length);
	// The body is zeroed first and the length checks guard each write, so an entry too short for
	// its route can be built without writing outside the vector. Length 0 yields just the two-byte
	// prefix.
	Bytes body(static_cast<size_t>(length), 0);
	if (length > 0) {
		body[0] = static_cast<unsigned char>(route);
	}
	if (length > 1) {
		body[1] = static_cast<unsigned char>(target);
	}
	if (length > 9) {
		body[9] = static_cast<unsigned char>(instance);
	}
	PutBytes(b, body);
	return b;
}

Bytes Snapshot(const Bytes &queue, int tail, int queueSize = -1) {
	// Four 32-bit fields and the 16-bit queue size make 18 bytes before the queue. With an empty
	// queue and a tail of 6 the payload is 24 bytes, the smallest one accepted.
	Bytes b;
	Put32(b, 5);
	Put32(b, 100);
	Put32(b, 1);
	Put32(b, 0xDEADBEEF);
	// A queueSize of 0 or more replaces the true size, so a case can claim a queue that its bytes
	// do not match. The default of -1 writes the real size.
	Put16(b, queueSize >= 0 ? queueSize : static_cast<int>(queue.size()));
	PutBytes(b, queue);
	PutBytes(b, Zeros(tail));
	return b;
}

TEST(MultiViewDemoSnapshot, TheEnvelopeAndItsQueueWalk) {
	// Two entries of 2 + 3 and 2 + 10 bytes make a 17-byte queue. The walk has to add each prefix
	// and body correctly to land on the second entry and then exactly on the end.
	Bytes two = Queued(0, 3, 31);
	PutBytes(two, Queued(1, 10));
	// One complete entry of 5 bytes and a single byte behind it, which is too little for the next
	// two-byte length.
	Bytes oneLeft = Queued(0, 3);
	Put8(oneLeft, 0);
	struct Case {
		const char *name;
		Bytes payload;
		int version;
		const char *error;
	};
	// An entry needs at least 3 bytes for route 0, 10 for route 1 and 11 for route 2, and route 2
	// exists in version 2 but not in version 1. At least 6 bytes must follow the queue. The case
	// above 16383 carries 16390 bytes, room for the claimed 16384 and the 6 after them, so it can
	// fail only on the size limit and not for lack of data.
	const Case cases[] = {
	    {"Q=0 at 24 bytes", Snapshot({}, 6), 2, nullptr},
	    {"23 bytes", Snapshot({}, 5), 2, "short MVD snapshot envelope"},
	    {"version 3", Snapshot({}, 6), 3, "unsupported MVD snapshot version 3"},
	    {"Q=1", Snapshot({0}, 6), 2, "truncated MVD snapshot message-queue entry"},
	    {"Q=2, zero-length entry", Snapshot(Queued(0, 0), 6), 2, "invalid MVD snapshot queued-message size 0"},
	    {"entry longer than the queue", Snapshot(Queued(1, 10), 6, 11), 2,
	     "invalid MVD snapshot queued-message size 10"},
	    {"entry of 8193", Snapshot(Queued(1, 8193), 6), 2, "invalid MVD snapshot queued-message size 8193"},
	    {"two entries", Snapshot(two, 6), 2, nullptr},
	    {"one byte after an entry", Snapshot(oneLeft, 6), 2, "truncated MVD snapshot message-queue entry"},
	    {"queue reaching the end", Snapshot(Queued(1, 10), 0), 2, "truncated MVD snapshot after its message queue"},
	    {"queue past the end", Snapshot(Queued(1, 10), 0, 13), 2, "invalid MVD snapshot message-queue size 13"},
	    {"5 bytes after the queue", Snapshot(Queued(1, 10), 5), 2, "truncated MVD snapshot after its message queue"},
	    {"Q above 16383", Snapshot({}, 16390, 16384), 2, "invalid MVD snapshot message-queue size 16384"},
	    {"client route", Snapshot(Queued(0, 3, 0xFF), 6), 2, nullptr},
	    {"short client route", Snapshot(Queued(0, 2), 6), 2, "short client-routed MVD unreliable message"},
	    {"client target 32", Snapshot(Queued(0, 3, 32), 6), 2, "invalid MVD unreliable target 32"},
	    {"client target -2", Snapshot(Queued(0, 3, 0xFE), 6), 2, "invalid MVD unreliable target -2"},
	    {"short area route", Snapshot(Queued(1, 9), 6), 2, "short area-routed MVD unreliable message"},
	    {"instance route", Snapshot(Queued(2, 11, 0, 7), 6), 2, nullptr},
	    {"short instance route", Snapshot(Queued(2, 10), 6), 2, "short instance-routed MVD unreliable message"},
	    {"instance 8", Snapshot(Queued(2, 11, 0, 8), 6), 2, "invalid MVD unreliable instance 8"},
	    {"instance route in version 1", Snapshot(Queued(2, 11), 6), 1, "invalid MVD unreliable route type 2"},
	    {"route 3", Snapshot(Queued(3, 11), 6), 2, "invalid MVD unreliable route type 3"},
	};
	for (const Case &c : cases) {
		kaStr error;
		const bool ok =
		    MVD_ValidateSnapshotPayload(c.payload.data(), static_cast<int>(c.payload.size()), c.version, error);
		EXPECT_EQ(ok, c.error == nullptr) << c.name << ": " << error.c_str();
		if (c.error != nullptr) {
			EXPECT_STREQ(error.c_str(), c.error) << c.name;
		}
	}
}

// ---- the timeline index and the keyframe table ----

struct Entry {
	// One row of either table, as three 32-bit values in this order. Signed fields let a case hold
	// any value the parser reads back.
	int time;
	int offset;
	int sequence;
};

// Both tables share the count and the 12-byte rows. The timeline index ends with a final time, and
// the keyframe table ends after its last row, so withFinal chooses between them.
Bytes Table(const std::vector<Entry> &entries, bool withFinal, int finalTime = 0) {
	Bytes b;
	Put32(b, static_cast<uint32_t>(entries.size()));
	for (const Entry &e : entries) {
		Put32(b, static_cast<uint32_t>(e.time));
		Put32(b, static_cast<uint32_t>(e.offset));
		Put32(b, static_cast<uint32_t>(e.sequence));
	}
	if (withFinal) {
		Put32(b, static_cast<uint32_t>(finalTime));
	}
	return b;
}

TEST(MultiViewDemoTables, TheTimelineIndex) {
	// S is the lowest offset a row may have and E is the first one past the allowed range, so 64
	// passes while 63 and 1000 are refused.
	const int S = 64;
	const int E = 1000;
	struct Case {
		const char *name;
		Bytes payload;
		bool valid;
	};
	// Claims 100001 rows in a payload of 8 bytes, so the parser must turn it down from the count
	// and size without reading rows.
	Bytes tooMany;
	Put32(tooMany, 100001);
	Put32(tooMany, 0);
	Bytes longer = Table({{0, 64, 1}}, true, 0);
	Put8(longer, 0);
	// Times, offsets and sequences must each rise strictly from row to row, and sequences start at
	// 1. The final time may equal the last row's time but not lie below it. An index with no rows
	// is valid with any bytes for the count and the final time, 8 in total, which is why 7 bytes
	// fail.
	const Case cases[] = {
	    {"empty", Table({}, true, 5), true},
	    {"final time equal", Table({{0, 64, 1}, {1000, 100, 3}}, true, 1000), true},
	    {"final time below", Table({{0, 64, 1}, {1000, 100, 3}}, true, 999), false},
	    {"equal times", Table({{0, 64, 1}, {0, 100, 2}}, true, 0), false},
	    {"offset below S", Table({{0, 63, 1}}, true, 0), false},
	    {"offset at E", Table({{0, E, 1}}, true, 0), false},
	    {"offsets not increasing", Table({{0, 100, 1}, {5, 100, 2}}, true, 5), false},
	    {"sequence 0", Table({{0, 64, 0}}, true, 0), false},
	    {"sequences not increasing", Table({{0, 64, 2}, {5, 100, 2}}, true, 5), false},
	    {"7 bytes", Zeros(7), false},
	    {"no final time", Table({{0, 64, 1}}, false), false},
	    {"a byte more", longer, false},
	    {"100001 entries", tooMany, false},
	};
	for (const Case &c : cases) {
		kaList<int> times, offsets, sequences;
		int finalTime = -7;
		const bool ok = MVD_ParseTimelineIndex(c.payload.data(), static_cast<int>(c.payload.size()), S, E, times,
		                                       offsets, sequences, finalTime);
		EXPECT_EQ(ok, c.valid) << c.name;
	}
	kaList<int> times, offsets, sequences;
	int finalTime = 0;
	// Sequences may skip numbers, here from 1 to 3, and the final time may lie after the last row.
	// The three lists run in parallel, so index 1 means the same row in each of them.
	const Bytes good = Table({{0, 64, 1}, {1000, 100, 3}}, true, 1500);
	ASSERT_TRUE(MVD_ParseTimelineIndex(good.data(), static_cast<int>(good.size()), S, E, times, offsets, sequences,
	                                   finalTime));
	EXPECT_EQ(times.Num(), 2);
	EXPECT_EQ(offsets[1], 100);
	EXPECT_EQ(sequences[1], 3);
	EXPECT_EQ(finalTime, 1500);
}

TEST(MultiViewDemoTables, TheKeyframeTable) {
	std::vector<Entry> many;
	// The rows rise in all three columns and begin at sequence 1, so the 20001-row table breaks no
	// rule except the limit on the number of rows.
	for (int i = 0; i < 20001; i++) {
		many.push_back({i, 100 + i, i + 1});
	}
	const Bytes full = Table(std::vector<Entry>(many.begin(), many.begin() + 20000), false);
	const Bytes over = Table(many, false);
	kaList<velmor_mvd::Keyframe> keyframes;
	// The end offset of 1 << 30 is far above the largest row offset of 20100, so the range check
	// cannot be what separates the two tables.
	EXPECT_TRUE(velmor_mvd::ParseKeyframeTable(full.data(), static_cast<int>(full.size()), 64, 1 << 30, keyframes));
	EXPECT_EQ(keyframes.Num(), 20000);
	// The list holds 20000 entries from the call before, so the zero afterwards shows that a
	// refused table clears it.
	EXPECT_FALSE(velmor_mvd::ParseKeyframeTable(over.data(), static_cast<int>(over.size()), 64, 1 << 30, keyframes));
	EXPECT_EQ(keyframes.Num(), 0);

	// The rows follow the same strict ordering as in the timeline index, with offsets limited to
	// 64 through 499. An empty table is valid.
	const struct {
		std::vector<Entry> entries;
		bool valid;
	} cases[] = {
	    {{}, true},
	    {{{0, 64, 1}, {10, 65, 2}}, true},
	    {{{0, 64, 1}, {0, 65, 2}}, false},
	    {{{0, 64, 1}, {10, 64, 2}}, false},
	    {{{0, 64, 2}, {10, 65, 2}}, false},
	    {{{0, 64, 0}}, false},
	    {{{0, 63, 1}}, false},
	    {{{0, 500, 1}}, false},
	};
	for (const auto &c : cases) {
		const Bytes payload = Table(c.entries, false);
		EXPECT_EQ(velmor_mvd::ParseKeyframeTable(payload.data(), static_cast<int>(payload.size()), 64, 500, keyframes),
		          c.valid);
	}
	// The four bytes of a final time are surplus in this table. Refusing them keeps a timeline
	// index from passing as a keyframe table.
	const Bytes withExtra = Table({{0, 64, 1}}, true, 0);
	EXPECT_FALSE(velmor_mvd::ParseKeyframeTable(withExtra.data(), static_cast<int>(withExtra.size()), 64, 500,
	                                            keyframes));
}

// ---- baselines and keyframes ----

Bytes Baseline(int sequence, const std::vector<std::pair<int, int>> &entities, int tail, int version = 1,
               int flag = 0) {
	// The header is 4 + 4 + 1 + 4 = 13 bytes, and each entity adds a 4-byte number and size before
	// its data. The defaults give a well-formed version and flag, so a case spells out just what
	// it breaks.
	Bytes b;
	Put32(b, static_cast<uint32_t>(version));
	Put32(b, static_cast<uint32_t>(sequence));
	Put8(b, flag);
	Put32(b, static_cast<uint32_t>(entities.size()));
	for (const auto &[number, size] : entities) {
		Put16(b, number);
		Put16(b, size);
		PutBytes(b, Bytes(static_cast<size_t>(size), 0x11));
	}
	PutBytes(b, Zeros(tail));
	return b;
}

TEST(MultiViewDemoKeyframes, Baselines) {
	struct Case {
		const char *name;
		Bytes baseline;
		bool valid;
	};
	// The entity count begins at byte 9, after version, sequence and flag. Its two low bytes
	// become 0x01 and 0x10, which is 1 + 16 * 256 = 4097, one above the accepted limit, with no
	// entities behind it.
	Bytes hugeCount = Baseline(4, {}, 512);
	hugeCount[9] = 0x01;
	hugeCount[10] = 0x10; // 4097
	// Entity numbers must rise strictly and stay at or below 4095, and each entity holds 1 to 512
	// bytes. The tail must be exactly 512 bytes, so one byte either way is refused. Zeros(12) is
	// one byte short of the header.
	const Case cases[] = {
	    {"no entities", Baseline(4, {}, 512), true},
	    {"two entities", Baseline(4, {{0, 1}, {4095, 512}}, 512), true},
	    {"511 tail bytes", Baseline(4, {{1, 8}}, 511), false},
	    {"513 tail bytes", Baseline(4, {{1, 8}}, 513), false},
	    {"other sequence", Baseline(5, {}, 512), false},
	    {"version 2", Baseline(4, {}, 512, 2), false},
	    {"flag 2", Baseline(4, {}, 512, 1, 2), false},
	    {"entities out of order", Baseline(4, {{3, 1}, {3, 1}}, 512), false},
	    {"entity 4096", Baseline(4, {{4096, 1}}, 512), false},
	    {"size 0", Baseline(4, {{1, 0}}, 512), false},
	    {"size 513", Baseline(4, {{1, 513}}, 512), false},
	    {"4097 entities", hugeCount, false},
	    {"12 bytes", Zeros(12), false},
	};
	for (const Case &c : cases) {
		kaStr error;
		// The 4 is the sequence the caller expects, and a well-formed baseline for sequence 5
		// fails against it. The error text has to be filled on every refusal and stay empty on
		// success.
		const bool ok =
		    velmor_mvd::ValidateBaseline(c.baseline.data(), static_cast<int>(c.baseline.size()), 4, error);
		EXPECT_EQ(ok, c.valid) << c.name;
		EXPECT_EQ(error.Length() > 0, !c.valid) << c.name;
	}
}

Bytes Keyframe(int sequence, int reliables, int records, const std::vector<Bytes> &blocks) {
	// Five 32-bit fields make a 20-byte header, and each block follows behind its own 32-bit
	// length. The number of blocks is not fixed here, so a case can leave one out.
	Bytes b;
	Put32(b, 60);
	Put32(b, 1000);
	Put32(b, static_cast<uint32_t>(sequence));
	Put32(b, static_cast<uint32_t>(reliables));
	Put32(b, static_cast<uint32_t>(records));
	for (const Bytes &block : blocks) {
		Put32(b, static_cast<uint32_t>(block.size()));
		PutBytes(b, block);
	}
	return b;
}

TEST(MultiViewDemoKeyframes, TheHeaderLocatesItsThreeBlocks) {
	// The offsets point past each length field: 20 + 4 = 24, then 24 + 5 + 4 = 33, then 33 + 7 + 4
	// = 44. The blocks are plain zeros, so the header parser is seen to locate them without
	// judging their contents.
	const Bytes good = Keyframe(3, 2, 5, {Zeros(5), Zeros(7), Zeros(525)});
	velmor_mvd::KeyframeHeader header;
	ASSERT_TRUE(velmor_mvd::ParseKeyframeHeader(good.data(), static_cast<int>(good.size()), header));
	EXPECT_EQ(header.sequence, 3);
	EXPECT_EQ(header.mapStateOffset, 24);
	EXPECT_EQ(header.mapStateLength, 5);
	EXPECT_EQ(header.networkStateOffset, 33);
	EXPECT_EQ(header.networkStateLength, 7);
	EXPECT_EQ(header.baselineOffset, 44);
	EXPECT_EQ(header.baselineLength, 525);

	Bytes trailing = good;
	Put8(trailing, 0);
	// The second block's length has all bits set, which is -1 as a signed number. Adding it to an
	// offset before checking it could step backwards, so it must be refused as a length.
	Bytes hugeBlock = Keyframe(3, 2, 5, {Zeros(5)});
	Put32(hugeBlock, 0xFFFFFFFF);
	// Sequence 0 and a negative reliable count are refused. Sequence 3 with 2 reliables adds up to
	// 5, so a record count of 4 is too low. An empty block, a missing third block and a payload
	// one byte short of the 20-byte header fail as well.
	const Bytes bad[] = {
	    Keyframe(0, 0, 5, {Zeros(1), Zeros(1), Zeros(1)}),
	    Keyframe(1, -1, 5, {Zeros(1), Zeros(1), Zeros(1)}),
	    Keyframe(3, 2, 4, {Zeros(1), Zeros(1), Zeros(1)}),
	    Keyframe(3, 2, 5, {Zeros(1), Bytes(), Zeros(1)}),
	    Keyframe(3, 2, 5, {Zeros(1), Zeros(1)}),
	    trailing,
	    hugeBlock,
	    Zeros(19),
	};
	for (const Bytes &payload : bad) {
		// A marker value that the parser has to overwrite. Reading 0 afterwards proves that a
		// refusal resets the header, so a caller cannot go on with the offsets of an earlier
		// keyframe.
		header.sequence = 77;
		EXPECT_FALSE(velmor_mvd::ParseKeyframeHeader(payload.data(), static_cast<int>(payload.size()), header));
		EXPECT_EQ(header.sequence, 0);
	}
}

// ---- record timestamps and end records ----

TEST(MultiViewDemoRecords, OnlyTimedRecordsHaveAGameTime) {
	// The time sits at byte 4, low byte first: 0x39 + 0x30 * 256 = 12345. The buffer stays at 40
	// bytes throughout, and each case passes its own length, which is what the function must go
	// by.
	Bytes payload = Zeros(40);
	payload[4] = 0x39;
	payload[5] = 0x30; // 12345
	// The minimum length depends on the type and, for reliables, on the version. A marker record
	// needs 22 bytes, the 18 of a marker body and 4 before it. An end record must be exactly 20,
	// so 21 fails there. Metadata and the timeline index have no game time however long they are.
	const struct {
		int type;
		int version;
		int flags;
		int length;
		bool timed;
	} cases[] = {
	    {MVD_RECORD_RELIABLE, 2, 1, 12, true}, {MVD_RECORD_RELIABLE, 2, 1, 11, false},
	    {MVD_RECORD_RELIABLE, 1, 1, 11, true}, {MVD_RECORD_RELIABLE, 1, 1, 10, false},
	    {MVD_RECORD_SNAPSHOT, 1, 1, 12, true}, {MVD_RECORD_SNAPSHOT, 2, 0, 11, false},
	    {MVD_RECORD_SNAPSHOT, 3, 1, 40, false}, {MVD_RECORD_USER_INFO, 1, 0, 13, true},
	    {MVD_RECORD_USER_INFO, 1, 0, 12, false}, {MVD_RECORD_KEYFRAME, 1, 0, 20, true},
	    {MVD_RECORD_KEYFRAME, 1, 0, 19, false}, {MVD_RECORD_MARKER, 1, 0, 22, true},
	    {MVD_RECORD_MARKER, 1, 0, 21, false}, {MVD_RECORD_END, 1, 0, 20, true},
	    {MVD_RECORD_END, 1, 0, 21, false}, {MVD_RECORD_SNAPSHOT, 2, 2, 40, false},
	    {MVD_RECORD_METADATA, 1, 0, 40, false}, {MVD_RECORD_TIMELINE_INDEX, 1, 0, 40, false},
	};
	for (const auto &c : cases) {
		int32_t time = -1;
		const bool timed = velmor_mvd::RecordGameTime(static_cast<uint16_t>(c.type), static_cast<uint16_t>(c.version),
		                                              static_cast<uint16_t>(c.flags), payload.data(), c.length, time);
		EXPECT_EQ(timed, c.timed) << c.type << " v" << c.version << " " << c.length;
		// Without a game time the output keeps its -1. This differs from the table parsers above,
		// which clear their output on failure, so callers must look at the return value.
		EXPECT_EQ(time, c.timed ? 12345 : -1) << c.type;
	}
}

TEST(MultiViewDemoRecords, EndRecordsAreExactlyTwentyBytesOfVersionOne) {
	Bytes payload;
	// Five 32-bit values fill the 20 bytes. The second is read back as the game time and the last
	// as the record count.
	for (uint32_t v : {60u, 1000u, 20u, 3u, 27u}) {
		Put32(payload, v);
	}
	velmor_mvd::EndRecord end;
	ASSERT_TRUE(velmor_mvd::ParseEndRecord(1, payload.data(), 20, end));
	EXPECT_EQ(end.gameTime, 1000);
	EXPECT_EQ(end.records, 27);
	EXPECT_FALSE(velmor_mvd::ParseEndRecord(2, payload.data(), 20, end));
	EXPECT_FALSE(velmor_mvd::ParseEndRecord(1, payload.data(), 19, end));
	// The buffer really grows to 21 bytes, so the last call is refused for its length alone and
	// reads no memory outside the vector.
	Put8(payload, 0);
	EXPECT_FALSE(velmor_mvd::ParseEndRecord(1, payload.data(), 21, end));
}

// ---- network states ----

struct StartPlayer {
	// One player entry of a start state. The instance is written in 4 bits, so 8 can be encoded
	// and must be refused by the validator.
	int client;
	int instance;
};

// A start state with `bodyBits` bits after each client number: W - 4 zero bits, the instance, a
// final bit; bodyBits is W + 1 for a well-formed entry.
Bytes StartState(const std::vector<StartPlayer> &players, int bodyBits, int terminator = 32) {
	uint8_t buffer[1024];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteLong(0x12345678);
	for (const StartPlayer &p : players) {
		msg.WriteShort(p.client);
		// For width 24 bodyBits is 25, which leaves 20 zero bits, written as 16 and then 4. The 4
		// instance bits and the final bit complete the 25.
		int skip = bodyBits - 5;
		while (skip > 0) {
			const int bits = skip > 16 ? 16 : skip;
			msg.WriteBits(0, bits);
			skip -= bits;
		}
		msg.WriteBits(p.instance, 4);
		msg.WriteBits(1, 1);
	}
	// A client number of 32 is one past the highest valid client and ends the list. With no
	// players the state is 32 + 16 = 48 bits, or 6 bytes, the shortest one accepted.
	msg.WriteShort(terminator);
	return Bytes(buffer, buffer + msg.GetSize());
}

Bytes NetworkState(const std::vector<int> &clients, const Bytes &start, int gameState) {
	// The layout is the player count, 8 bytes for each listed client, the start state behind its
	// length, and the game state behind its length. The list and the start state are passed
	// separately, so a case can make them disagree.
	Bytes b;
	Put32(b, static_cast<uint32_t>(clients.size()));
	for (int client : clients) {
		Put32(b, static_cast<uint32_t>(client));
		Put32(b, 0xFFFFFFFF);
	}
	Put32(b, static_cast<uint32_t>(start.size()));
	PutBytes(b, start);
	Put32(b, static_cast<uint32_t>(gameState));
	PutBytes(b, Zeros(gameState));
	return b;
}

class MultiViewDemoNetworkState : public LibTest {
protected:
	// Returns null for a valid payload and the error text otherwise. The pointer refers to the
	// fixture's own string, so it holds until the next call changes that string.
	const char *Check(const Bytes &payload) {
		error = "";
		return demo.ValidateNetworkStatePayload(payload.data(), static_cast<int>(payload.size()), error) ? nullptr
		                                                                                                 : error.c_str();
	}
	kaMultiViewDemo demo;
	kaStr error;
};

TEST_F(MultiViewDemoNetworkState, TheStructureAndTheWidthSearch) {
	Bytes trailing = NetworkState({}, StartState({}, 0), 16);
	Put8(trailing, 0);
	Bytes cutLength = NetworkState({}, StartState({}, 0), 16);
	// Removes the 16 bytes of game state and 2 of the 4 bytes of its length, so the cut falls
	// inside the length field.
	cutLength.resize(cutLength.size() - 18);
	Bytes oversizedStart = NetworkState({}, StartState({}, 0), 16);
	// With no players listed, the start state's length begins at byte 4, right after the count.
	// The two bytes make 1 + 32 * 256 = 8193.
	oversizedStart[4] = 0x01;
	oversizedStart[5] = 0x20; // 8193
	Bytes startPastEnd = NetworkState({}, StartState({}, 0), 16);
	startPastEnd[4] = 0xFF;   // 255 bytes claimed, 6 present
	Bytes countOnly;
	Put32(countOnly, 33);
	Bytes duplicate = NetworkState({2, 2}, StartState({{2, 0}}, 25), 16);
	// One player at width 20 takes 32 + 16 + 21 + 16 = 85 bits, or 11 bytes. After the cut 72 bits
	// remain, and the player's entry ends at bit 69, so the terminator cannot be read in full.
	Bytes cutStart = StartState({{0, 0}}, 21);
	cutStart.resize(cutStart.size() - 2);
	// Unused bits that fill up the last byte are normal, as with 89 bits in 12 bytes. A whole
	// spare byte is not, and the validator has to tell the two apart.
	Bytes eightBits = StartState({}, 0);
	Put8(eightBits, 0); // a whole byte after the terminator
	struct Case {
		const char *name;
		Bytes payload;
		const char *error;
	};
	// The payload does not state the width, so the validator must find one that makes the rest of
	// the start state parse. Widths 20, 24 and 36 succeed, while a body of 40 bits fits none. The
	// start state must name the listed clients and no others, and the game state needs at least 16
	// bytes.
	const Case cases[] = {
	    {"0 players, 48-bit start state", NetworkState({}, StartState({}, 0), 16), nullptr},
	    {"width 24", NetworkState({3}, StartState({{3, 5}}, 25), 16), nullptr},
	    {"width 24, two players", NetworkState({3, 30}, StartState({{3, 5}, {30, 0}}, 25), 16), nullptr},
	    {"width 20", NetworkState({0}, StartState({{0, 7}}, 21), 16), nullptr},
	    {"width 36", NetworkState({0}, StartState({{0, 1}}, 37), 16), nullptr},
	    {"no width fits", NetworkState({0}, StartState({{0, 0}}, 40), 16),
	     "invalid MVD multiplayer start-state client 0"},
	    {"instance 8", NetworkState({0}, StartState({{0, 8}}, 21), 16), "invalid MVD multiplayer instance 8"},
	    {"unlisted client", NetworkState({1}, StartState({{2, 0}}, 21), 16),
	     "invalid MVD multiplayer start-state client 2"},
	    {"missing entry", NetworkState({1}, StartState({}, 0), 16),
	     "unterminated or oversized MVD multiplayer start state"},
	    {"31 for the terminator", NetworkState({}, StartState({}, 0, 31), 16),
	     "invalid MVD multiplayer start-state client 31"},
	    {"no terminator", NetworkState({}, Zeros(7), 16), "invalid MVD multiplayer start-state client 0"},
	    {"cut before the terminator", NetworkState({0}, cutStart, 16),
	     "unterminated or oversized MVD multiplayer start state"},
	    {"a byte after the terminator", NetworkState({}, eightBits, 16),
	     "unterminated or oversized MVD multiplayer start state"},
	    {"40-bit start state", NetworkState({}, Zeros(5), 16), "short MVD multiplayer start state"},
	    {"3 bytes", Zeros(3), "short or unsupported MVD network-state record"},
	    {"33 players", countOnly, "invalid MVD network-state player count 33"},
	    {"players cut off", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "invalid MVD network-state player count 2"},
	    {"duplicate client", duplicate, "invalid or duplicate MVD network-state client 2"},
	    {"client 32", NetworkState({32}, StartState({}, 0), 16), "invalid or duplicate MVD network-state client 32"},
	    {"start state of 8193", oversizedStart, "invalid MVD network-state message size 8193"},
	    {"start state past the end", startPastEnd, "invalid MVD network-state message size 255"},
	    {"game state of 15", NetworkState({}, StartState({}, 0), 15), "short MVD multiplayer game state"},
	    {"game length cut", cutLength, "truncated MVD network-state message length"},
	    {"trailing byte", trailing, "MVD network-state record has 1 unexpected trailing bytes"},
	};
	for (const Case &c : cases) {
		const char *got = Check(c.payload);
		if (c.error == nullptr) {
			// The streamed text is evaluated only when the check fails, and then got is not null.
			EXPECT_EQ(got, nullptr) << c.name << ": " << got;
		} else {
			EXPECT_STREQ(got != nullptr ? got : "(valid)", c.error) << c.name;
		}
	}
}

// The same bytes are refused as version 2 and accepted as version 1, so the version alone decides
// the outcome.
TEST_F(MultiViewDemoNetworkState, RecordsOtherThanVersionOneAreRefused) {
	kaMultiViewDemo::record_t record;
	record.type = MVD_RECORD_NETWORK_STATE;
	record.version = 2;
	const Bytes payload = NetworkState({}, StartState({}, 0), 16);
	for (unsigned char byte : payload) {
		record.payload.Append(byte);
	}
	EXPECT_FALSE(demo.ValidateNetworkStateRecord(record, error));
	EXPECT_STREQ(error.c_str(), "short or unsupported MVD network-state record");
	record.version = 1;
	EXPECT_TRUE(demo.ValidateNetworkStateRecord(record, error));
}

// ---- map state and metadata ----

class MultiViewDemoMapState : public LibTest {
protected:
	// These tests overwrite the session's global spawn data and log index. A copy is taken here
	// and put back in TearDown, which also runs after a failed assertion, so nothing leaks into
	// later tests.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		saved = std::make_unique<mapSpawnData_t>();
		*saved = sessLocal.mapSpawnData;
		savedLogIndex = sessLocal.logIndex;
	}
	void TearDown() override {
		sessLocal.mapSpawnData = *saved;
		sessLocal.logIndex = savedLogIndex;
	}

	// Goes through the dictionary's own writer, so the payload holds the real file form and not a
	// second encoding kept up by hand.
	static void Append(Bytes &bytes, const kaDict &dict) {
		kaFile_Memory file("dict");
		dict.WriteToFileHandle(&file);
		bytes.insert(bytes.end(), file.GetDataPtr(), file.GetDataPtr() + file.Length());
	}
	// The client count and the number of user infos are separate arguments, so a payload can
	// promise more dictionaries than it holds. The order is the count, server info, synced cvars
	// and then the user infos.
	static Bytes Payload(uint32_t clients, int userInfos, const kaDict &synced, const kaDict *user = nullptr) {
		Bytes b;
		Put32(b, clients);
		kaDict server;
		server.Set("si_map", "demo");
		Append(b, server);
		Append(b, synced);
		kaDict empty;
		for (int i = 0; i < userInfos; i++) {
			Append(b, user != nullptr ? *user : empty);
		}
		return b;
	}
	// Copies the payload into a record of the map-state type. Tests that need another type or
	// version change it through the argument or on the result.
	static kaMultiViewDemo::record_t Record(const Bytes &payload, int version = 1) {
		kaMultiViewDemo::record_t record;
		record.type = MVD_RECORD_MAP_STATE;
		record.version = static_cast<uint16_t>(version);
		for (unsigned char byte : payload) {
			record.payload.Append(byte);
		}
		return record;
	}

	// Declared before the demo, so the console systems exist when the demo is constructed and are
	// destroyed after it.
	ScopedConsoleSystems console;
	std::unique_ptr<mapSpawnData_t> saved;
	int savedLogIndex = 0;
	kaMultiViewDemo demo;
};

TEST_F(MultiViewDemoMapState, ClientCountsAndLeftoverUserInfos) {
	kaDict synced;
	synced.Set("net_allowCheats", "1");
	kaDict user;
	user.Set("ui_name", "one");
	Bytes trailing = Payload(1, 1, synced, &user);
	Put8(trailing, 0);
	// A null error means valid. An empty one means refused without a fixed text, as with the
	// missing user info, where the refusal matters and its wording is left open.
	const struct {
		const char *name;
		Bytes payload;
		const char *error;
	} cases[] = {
	    {"0 clients", Payload(0, 0, synced), "invalid MVD map-state client count 0"},
	    {"33 clients", Payload(33, 33, synced), "invalid MVD map-state client count 33"},
	    {"1 client", Payload(1, 1, synced, &user), nullptr},
	    {"32 clients", Payload(32, 32, synced, &user), nullptr},
	    {"a user info missing", Payload(2, 1, synced), ""},
	    {"trailing byte", trailing, "MVD map-state record has 1 unexpected trailing bytes"},
	};
	for (const auto &c : cases) {
		kaDict server, cvars;
		std::unique_ptr<kaDict[]> users(new kaDict[MVD_MAX_CLIENTS]);
		// Every slot starts with a stale key. After a refusal it must still be there, and after a
		// success it must be gone.
		for (int i = 0; i < MVD_MAX_CLIENTS; i++) {
			users[i].Set("stale", "x");
		}
		const bool ok = demo.ReadMapStatePayload(c.payload.data(), static_cast<int>(c.payload.size()), server, cvars,
		                                         users.get());
		EXPECT_EQ(ok, c.error == nullptr) << c.name << ": " << demo.GetErrorText();
		if (c.error != nullptr) {
			if (c.error[0] != '\0') {
				EXPECT_STREQ(demo.GetErrorText(), c.error) << c.name;
			}
			EXPECT_NE(users[0].FindKey("stale"), nullptr) << c.name;
			continue;
		}
		EXPECT_STREQ(server.FindKey("si_map")->Value().c_str(), "demo");
		EXPECT_NE(cvars.FindKey("net_allowCheats"), nullptr);
		EXPECT_STREQ(users[0].FindKey("ui_name")->Value().c_str(), "one");
		// With one client the last slot has no data in the payload and must come back empty, not
		// stale. With 32 clients it holds the one key from its own user info.
		EXPECT_EQ(users[MVD_MAX_CLIENTS - 1].GetNumKeyVals(), std::string(c.name) == "1 client" ? 0 : 1) << c.name;
		EXPECT_EQ(users[1].FindKey("stale"), nullptr) << c.name;
	}
}

TEST_F(MultiViewDemoMapState, ACvarWithoutTheNetworkFlagIsRefused) {
	// Creates a cvar that exists but lacks the network flag. The refusal therefore comes from the
	// flag and not from an unknown name.
	cvarSystem->SetCVarString("mvd_testLocalOnly", "1", CVAR_SYSTEM);
	kaDict synced;
	synced.Set("net_allowCheats", "0");
	synced.Set("mvd_testLocalOnly", "1");
	const Bytes payload = Payload(1, 1, synced);
	kaDict server, cvars;
	std::unique_ptr<kaDict[]> users(new kaDict[MVD_MAX_CLIENTS]);
	EXPECT_FALSE(
	    demo.ReadMapStatePayload(payload.data(), static_cast<int>(payload.size()), server, cvars, users.get()));
	EXPECT_STREQ(demo.GetErrorText(), "MVD map state contains non-network cvar 'mvd_testLocalOnly'");
	// The permitted net_allowCheats is in the same dictionary, and it must not be handed out
	// either. One bad cvar rejects the whole payload.
	EXPECT_EQ(cvars.GetNumKeyVals(), 0);
}

TEST_F(MultiViewDemoMapState, TheWrittenStateLeavesThePasswordsOnTheServerAndReadsBack) {
	mapSpawnData_t &spawn = sessLocal.mapSpawnData;
	spawn.serverInfoDict.Clear();
	spawn.serverInfoDict.Set("si_map", "arena");
	spawn.serverInfoDict.Set("si_password", "secret1");
	spawn.serverInfoDict.Set("password", "secret2");
	// Taking only the network-synced cvars keeps the state readable, since the reader refuses a
	// payload that contains any other cvar.
	spawn.syncedCVarDict = *cvarSystem->MoveCVarsToDict(CVAR_NETWORKSYNC);
	for (int i = 0; i < MVD_MAX_CLIENTS; i++) {
		spawn.clientUserInfo[i].Clear();
	}
	spawn.clientUserInfo[4].Set("ui_name", "four");
	// A peer may send a value the file form cannot carry; it stays out, the rest goes in.
	spawn.clientUserInfo[4].Set("ui_long", std::string(1023, 'z').c_str());

	kaFile_Memory out("mapState");
	demo.WriteMapStatePayload(&out);
	// Built with an explicit length, so zero bytes inside the payload do not end the string early
	// and the searches cover all of it. Neither the password values nor their key names may
	// appear.
	const std::string text(out.GetDataPtr(), static_cast<size_t>(out.Length()));
	EXPECT_EQ(text.find("secret"), std::string::npos);
	EXPECT_EQ(text.find("password"), std::string::npos);

	// Installing replaces the session's state and forgets what belonged to the old one.
	const Bytes payload(out.GetDataPtr(), out.GetDataPtr() + out.Length());
	// The server info and slot 4 are emptied first, so what is found there after the install can
	// only come from the record. The score, the buttons and the log index are leftovers that must
	// be reset.
	spawn.serverInfoDict.Clear();
	spawn.clientUserInfo[4].Clear();
	spawn.clientPersistentInfo[9].Set("score", "5");
	spawn.settleUsercmds[9].buttons = 3;
	sessLocal.logIndex = 77;
	ASSERT_TRUE(demo.ReadMapStateRecord(Record(payload))) << demo.GetErrorText();
	EXPECT_STREQ(spawn.serverInfoDict.FindKey("si_map")->Value().c_str(), "arena");
	EXPECT_EQ(spawn.serverInfoDict.FindKey("si_password"), nullptr);
	EXPECT_STREQ(spawn.clientUserInfo[4].FindKey("ui_name")->Value().c_str(), "four");
	EXPECT_EQ(spawn.clientUserInfo[4].FindKey("ui_long"), nullptr);
	EXPECT_EQ(spawn.clientPersistentInfo[9].GetNumKeyVals(), 0);
	EXPECT_EQ(spawn.settleUsercmds[9].buttons, 0);
	EXPECT_EQ(sessLocal.logIndex, 0);
}

TEST_F(MultiViewDemoMapState, AFailedInstallLeavesTheSessionAlone) {
	mapSpawnData_t &spawn = sessLocal.mapSpawnData;
	spawn.serverInfoDict.Clear();
	spawn.serverInfoDict.Set("si_map", "kept");
	spawn.clientPersistentInfo[0].Clear();
	spawn.clientPersistentInfo[0].Set("score", "5");
	sessLocal.logIndex = 77;
	kaDict synced;
	Bytes cut = Payload(32, 32, synced);
	// All 32 user infos are present except for the last byte of the final one. The reader gets
	// almost to the end before it fails, so it must not install anything until the whole payload
	// has been read.
	cut.pop_back();
	EXPECT_FALSE(demo.ReadMapStateRecord(Record(cut)));
	EXPECT_FALSE(demo.ReadMapStateRecord(Record(Payload(1, 1, synced), 2)));
	EXPECT_STREQ(demo.GetErrorText(), "unsupported MVD map-state version 2");
	EXPECT_STREQ(spawn.serverInfoDict.FindKey("si_map")->Value().c_str(), "kept");
	EXPECT_EQ(spawn.clientPersistentInfo[0].GetNumKeyVals(), 1);
	EXPECT_EQ(sessLocal.logIndex, 77);
}

// A key missing from the metadata, here the game type, leaves an empty string in the summary and
// does not fail the read.
TEST_F(MultiViewDemoMapState, MetadataFillsTheFileSummary) {
	kaDict metadata;
	metadata.Set("format", "velMor MVD");
	metadata.Set("map", "arena");
	metadata.Set("serverName", "box");
	metadata.Set("recordedAt", "today");
	Bytes payload;
	Append(payload, metadata);
	kaMultiViewDemo::record_t record = Record(payload);
	record.type = MVD_RECORD_METADATA;
	mvdFileInfo_t info;
	ASSERT_TRUE(demo.ReadMetadataRecord(record, info)) << demo.GetErrorText();
	EXPECT_STREQ(info.map.c_str(), "arena");
	EXPECT_STREQ(info.gameType.c_str(), "");
	EXPECT_STREQ(info.serverName.c_str(), "box");
	EXPECT_STREQ(info.recordedAt.c_str(), "today");

	// The record must hold exactly one dictionary: an extra byte behind it is refused, and so is a
	// payload cut down to three bytes.
	record.payload.Append(0);
	EXPECT_FALSE(demo.ReadMetadataRecord(record, info));
	record.payload.SetNum(3);
	EXPECT_FALSE(demo.ReadMetadataRecord(record, info));
}

// ---- our own game module's payloads ----

class MultiViewDemoGameModule : public LoadedGameModuleTest {
protected:
	// Checks what the module writes for the snapshot sequence; the players are whoever entered.
	void ExpectValidPayloads(int sequence) {
		// Adds the sequence number to every failure message below, since the helper runs more than
		// once in a test.
		SCOPED_TRACE(sequence);
		kaFile_Memory state("networkState");
		game->WriteMVDNetworkState(&state, MVD_MAX_CLIENTS);
		kaStr error;
		EXPECT_TRUE(demo.ValidateNetworkStatePayload(reinterpret_cast<const unsigned char *>(state.GetDataPtr()),
		                                             state.Length(), error))
		    << error.c_str();

		std::vector<uint8_t> buffer(1024 * 1024);
		kaBitMsg msg;
		msg.InitWrite(buffer.data(), static_cast<int>(buffer.size()));
		// Lets a message that is too large set the overflow flag, so the assertion after the write
		// can report it as an ordinary test failure.
		msg.SetAllowOverflow(true);
		ASSERT_TRUE(game->WriteMVDSnapshot(sequence, msg, 0, true));
		ASSERT_FALSE(msg.IsOverflowed());
		Bytes snapshot;
		// The first three fields of the snapshot envelope are written here by hand. The module's
		// own message supplies everything from the fourth field on, so the two parts together must
		// satisfy the engine's check.
		Put32(snapshot, 60);
		Put32(snapshot, 1000);
		Put32(snapshot, static_cast<uint32_t>(sequence));
		snapshot.insert(snapshot.end(), buffer.data(), buffer.data() + msg.GetSize());
		EXPECT_TRUE(MVD_ValidateSnapshotPayload(snapshot.data(), static_cast<int>(snapshot.size()), 2, error))
		    << error.c_str();

		kaFile_Memory baseline("baseline");
		// Asks for the sequence of the snapshot just written. The validator compares that number
		// with the one stored in the baseline, so a mismatch fails even when the structure is
		// right.
		ASSERT_TRUE(game->WriteMVDBaseline(sequence, &baseline));
		EXPECT_TRUE(velmor_mvd::ValidateBaseline(reinterpret_cast<const unsigned char *>(baseline.GetDataPtr()),
		                                         baseline.Length(), sequence, error))
		    << error.c_str();
	}

	kaMultiViewDemo demo;
};

TEST_F(MultiViewDemoGameModule, ItsNetworkStateSnapshotAndBaselinePassTheEngineChecks) {
	ASSERT_NE(game, nullptr);
	// Both start below their accepted minimum, so the two checks can pass only if the module
	// really writes the numbers.
	int major = 0;
	int minor = -1;
	game->GetMVDSchema(major, minor);
	EXPECT_GE(major, 1);
	EXPECT_GE(minor, 0);
	game->SetMultiViewDemoMode(1, 1, 0);

	// The first pass runs before anyone has entered, which covers a network state with no players.
	// The second covers the lowest client number, one in between and the highest.
	ExpectValidPayloads(1);
	for (int client : {0, 5, 31}) {
		game->ServerClientConnected(client, "guid");
		game->ServerClientEntered(client, client == 31, nullptr);
		game->SpawnClient(client, 0, 0);
	}
	// A connected client that has not entered is no player yet.
	game->ServerClientConnected(7, "guid");
	ExpectValidPayloads(2);

	kaFile_Memory state("networkState");
	game->WriteMVDNetworkState(&state, MVD_MAX_CLIENTS);
	ASSERT_GE(state.Length(), 4);
	// The state begins with the player count, low byte first, so this byte is the whole count for
	// small numbers. It must be 3 and not 4, because client 7 has only connected.
	EXPECT_EQ(static_cast<unsigned char>(state.GetDataPtr()[0]), 3);

	// A message without room is refused, not overrun.
	uint8_t small[8];
	// Eight bytes cannot hold a snapshot, and overflow is not enabled on this message as it was
	// above. The module has to report the lack of room through its return value.
	kaBitMsg msg;
	msg.InitWrite(small, sizeof(small));
	EXPECT_FALSE(game->WriteMVDSnapshot(3, msg, 0, true));
	// Sets the mode back to zeros, as the module was switched into demo mode at the start of the
	// test.
	game->SetMultiViewDemoMode(0, 0, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
