// The message channel: its wire form against an independent model, the verdicts on crafted
// datagrams and fragments, its refusals, rate and loss bookkeeping on a scripted clock, and two
// channels talking over real loopback ports through a lossy, duplicating, reordering link.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File_BitMsg.h"
#include "engine/EngineAllocations.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/MsgChannelTag.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/compress/Compressor.h"
#include "platform/Port.h"
#include "platform/Sys.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Bytes = std::vector<uint8_t>;

// Both ends of a test channel and the crafted heads use this one seed, so a tag made by Head
// matches what a channel computes unless a test passes another seed on purpose.
const uint32_t SEED = 0x5EED1234u;
const int SENDER_ID = 7;

// Counts allocations made while an instance is alive, through global state. Two instances must not
// overlap: a second one would zero the count of the first, and its destructor would stop the
// counting for both.
class CountedAllocations {
public:
	CountedAllocations() {
		EngineAllocations::calls = 0;
		EngineAllocations::counting = true;
	}
	~CountedAllocations() { EngineAllocations::counting = false; }
	long Count() const { return EngineAllocations::calls.load(); }
};

// A text that does not parse fails the test without stopping it, because EXPECT_TRUE is not fatal,
// so callers still get an address back.
netadr_t Address(const std::string &text) {
	netadr_t adr = {};
	EXPECT_TRUE(Sys_StringToNetAdr(text.c_str(), &adr, false)) << text;
	return adr;
}

// Two lowercase digits per byte, high half first, so 0x5A gives "5a". The model's output is
// compared as text, so case and spacing matter here.
std::string Hex(const Bytes &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (uint8_t b : bytes) {
		out += digits[b >> 4];
		out += digits[b & 15];
	}
	return out;
}

// Low byte first. Negative values keep their two's complement bits, which lets crafted datagrams
// carry them: -1132 is 0xFB94 and goes out as 94 FB. Bits above the sixteenth are dropped without
// a word.
void PutShort(Bytes &b, int v) {
	b.push_back(static_cast<uint8_t>(v & 0xFF));
	b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Low byte first, so the top bit of the value lands in the last of the four bytes: 0x80000001 goes
// out as 01 00 00 80.
void PutLong(Bytes &b, uint32_t v) {
	for (int i = 0; i < 4; i++) {
		b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
	}
}

void Append(Bytes &b, const Bytes &more) {
	b.insert(b.end(), more.begin(), more.end());
}

// Content that packs small enough to reach the largest sizes: random stretches between zero runs.
Bytes Content(uint32_t seed, int size) {
	std::mt19937 rng(seed);
	Bytes out(static_cast<size_t>(size), 0);
	int i = 0;
	// The bytes depend on seed and size alone, which lets a receiver rebuild what the sender sent.
	// Each turn draws a stretch length of 1 to 64, then a coin for zeros or noise, and the last
	// stretch is cut at the size.
	while (i < size) {
		const int stretch = static_cast<int>(rng() % 64) + 1;
		const bool zeros = (rng() & 1) != 0;
		for (int j = 0; j < stretch && i < size; j++, i++) {
			// A zero stretch draws nothing from the generator here, only its length and its coin,
			// so changing that would alter all content after it.
			out[static_cast<size_t>(i)] = zeros ? 0 : static_cast<uint8_t>(rng());
		}
	}
	return out;
}

// Noise with no runs to squeeze, so it comes out larger once packed. The tests use it where a
// message has to outgrow its estimate or the buffer.
Bytes RandomBytes(uint32_t seed, int size) {
	std::mt19937 rng(seed);
	Bytes out(static_cast<size_t>(size));
	for (uint8_t &b : out) {
		b = static_cast<uint8_t>(rng());
	}
	return out;
}

// The payload before packing: acknowledgement, records, terminator, unreliable message.
Bytes Payload(uint32_t ack, const std::vector<std::pair<uint32_t, Bytes>> &records, const Bytes &message) {
	// The size is 4 + 2 + the message, plus 6 + n for a record of n bytes. An empty payload is
	// therefore 6 bytes, and one 3-byte record with a 4-byte message makes 4 + 9 + 2 + 4 = 19. A
	// record of no bytes cannot be expressed, since its length would read as the terminator.
	Bytes out;
	PutLong(out, ack);
	for (const auto &record : records) {
		PutShort(out, static_cast<int>(record.second.size()));
		PutLong(out, record.first);
		Append(out, record.second);
	}
	PutShort(out, 0);
	Append(out, message);
	return out;
}

// Packs with the engine's own compressor, so agreement with this helper alone does not prove the
// wire form; the tests that call Model do that. The result is copied out of the static buffer
// before returning, so calls one after another do not disturb each other.
Bytes Pack(const Bytes &payload) {
	static uint8_t buffer[kaMsgChannel::PACKED_BUFFER_SIZE];
	kaBitMsg packed;
	packed.InitWrite(buffer, sizeof(buffer));
	kaFile_BitMsg file(packed);
	kaCompressor *compressor = kaCompressor::AllocRunLength_ZeroBased();
	compressor->Init(&file, true, 3);
	compressor->Write(payload.data(), static_cast<int>(payload.size()));
	// The compressor must finish before the size is read, or output it still holds would be
	// missing from the result.
	compressor->FinishCompress();
	delete compressor;
	return Bytes(buffer, buffer + packed.GetSize());
}

// Message data: the unpacked length, then the packed bytes.
Bytes MessageData(const Bytes &payload) {
	Bytes out;
	PutShort(out, static_cast<int>(payload.size()));
	Append(out, Pack(payload));
	return out;
}

// The first 8 bytes of a datagram: id at 0, sequence word at 2, tag at 6. The tag covers the whole
// word including its top bit, so a word cannot be changed afterwards without the tag going wrong.
Bytes Head(uint32_t word, uint32_t seed = SEED) {
	Bytes out;
	PutShort(out, SENDER_ID);
	PutLong(out, word);
	PutShort(out, MsgChannel_ConnectionTag(seed, word));
	return out;
}

Bytes Unfragmented(int sequence, const Bytes &body) {
	Bytes out = Head(static_cast<uint32_t>(sequence));
	Append(out, body);
	return out;
}

// The top bit of the sequence word marks a fragment, and offset and length bring the head to 12
// bytes. The length is written as given and not taken from the data, so a test can make the two
// disagree.
Bytes Fragment(int sequence, int offset, int length, const Bytes &data) {
	Bytes out = Head(static_cast<uint32_t>(sequence) | 0x80000000u);
	PutShort(out, offset);
	PutShort(out, length);
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

// The range must lie within the data, as nothing checks it. A length of 0 at the very end is valid
// and gives the empty closing fragment of an exact multiple.
Bytes Slice(const Bytes &data, int offset, int length) {
	return Bytes(data.begin() + offset, data.begin() + offset + length);
}

// What the owner does with a datagram: the channel id is read first, and the message's buffer
// receives the unpacked payload.
struct Received {
	bool accepted = false;
	// Stays at -1 unless Process writes a number through its reference parameter.
	int sequence = -1;
	Bytes unreliable;
};

Received Deliver(kaMsgChannel &channel, const Bytes &datagram, const netadr_t &from, int time = 0) {
	static uint8_t buffer[kaMsgChannel::MAX_MESSAGE_SIZE * 2];
	kaBitMsg msg;
	msg.InitWrite(buffer, kaMsgChannel::MAX_MESSAGE_SIZE);
	// A datagram larger than one MAX_MESSAGE_SIZE gets the whole double buffer, so that it reaches
	// Process intact and the refusal comes from the channel. The copy below is not bounded, so a
	// datagram must never exceed twice that size.
	if (datagram.size() > static_cast<size_t>(kaMsgChannel::MAX_MESSAGE_SIZE)) {
		msg.InitWrite(buffer, sizeof(buffer));
	}
	std::memcpy(buffer, datagram.data(), datagram.size());
	msg.SetSize(static_cast<int>(datagram.size()));
	msg.BeginReading();
	// Process expects the read position at the sequence word, so the two id bytes are taken off
	// here. Their value is ignored, which is why SENDER_ID need not match any channel.
	msg.ReadShort();
	Received r;
	r.accepted = channel.Process(from, time, msg, r.sequence);
	if (r.accepted) {
		// Process replaces the datagram in the buffer with the unpacked payload and leaves the
		// read position past the records and the terminator, so what remains between position and
		// size is the unreliable message.
		r.unreliable.assign(msg.GetReadData() + msg.GetReadCount(), msg.GetReadData() + msg.GetSize());
	}
	return r;
}

// Base of all the tests here: console systems, a peer address and one receiving channel that has
// seen no datagram yet. Tests that need several independent states build their own channels.
class MsgChannelTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		peer = Address("127.0.0.1:27100");
		receiver.Init(peer, 3, SEED);
	}

	// Declared ahead of the channel, so it is built before the channel and destroyed after it.
	ScopedConsoleSystems console;
	netadr_t peer;
	kaMsgChannel receiver;
};

// A pair of real ports on one loopback family, and a channel for each end.
class LoopbackPair {
public:
	// The ports are opened first and then asked for their numbers, and the addresses are built
	// from the answers. Each channel is aimed at the other's address under its own id, 1 for a and
	// 2 for b, and both share the seed so that each accepts the other's tags.
	explicit LoopbackPair(const char *host) {
		okA = portA.InitForPort(-1);
		okB = portB.InitForPort(-1);
		adrA = Address(std::string(host[0] == ':' ? "[" : "") + host + (host[0] == ':' ? "]" : "") + ":" +
		               std::to_string(portA.GetPort()));
		adrB = Address(std::string(host[0] == ':' ? "[" : "") + host + (host[0] == ':' ? "]" : "") + ":" +
		               std::to_string(portB.GetPort()));
		a.Init(adrB, 1, SEED);
		b.Init(adrA, 2, SEED);
	}
	bool Ok() const { return okA && okB; }

	// Every datagram waiting on a port, in arrival order.
	static std::vector<Bytes> Drain(kaPort &port) {
		std::vector<Bytes> out;
		// Twice the packet limit, so a datagram that came out too long would show its real size
		// instead of being cut to a plausible one.
		uint8_t buffer[kaMsgChannel::MAX_PACKETLEN * 2];
		netadr_t from;
		int size = 0;
		// Loopback hands a datagram to the receiving socket within the send.
		while (port.GetPacket(from, buffer, size, sizeof(buffer))) {
			out.emplace_back(buffer, buffer + size);
		}
		return out;
	}

	kaPort portA;
	kaPort portB;
	netadr_t adrA;
	netadr_t adrB;
	kaMsgChannel a;
	kaMsgChannel b;

private:
	bool okA = false;
	bool okB = false;
};

// Unlike Drain, this waits for datagrams, and it returns early with fewer when one does not come
// in time, so callers check the size. It never takes more than the count, which leaves any surplus
// on the port for a later Drain to find.
std::vector<Bytes> DrainCount(kaPort &port, size_t count) {
	std::vector<Bytes> out;
	uint8_t buffer[kaMsgChannel::MAX_PACKETLEN * 2];
	netadr_t from;
	int size = 0;
	while (out.size() < count && port.GetPacketBlocking(from, buffer, size, sizeof(buffer), 2000)) {
		out.emplace_back(buffer, buffer + size);
	}
	return out;
}

// True means the channel took the message, not that all of it has left: a large one may still have
// fragments waiting. The optional sequence receives the raw result, -1 on a refusal.
bool SendBytes(kaMsgChannel &channel, kaPort &port, const Bytes &message, int time = 0, int *sequence = nullptr) {
	kaBitMsg msg;
	msg.InitRead(message.data(), static_cast<int>(message.size()));
	const int s = channel.SendMessage(port, time, msg);
	if (sequence != nullptr) {
		*sequence = s;
	}
	return s >= 0;
}

bool QueueReliable(kaMsgChannel &channel, const Bytes &message) {
	kaBitMsg msg;
	msg.InitRead(message.data(), static_cast<int>(message.size()));
	return channel.SendReliableMessage(msg);
}

/*
==============================================================
	The wire form against the independent model
==============================================================
*/

std::string WriteCases(const ScopedTempDir &tmp, const std::string &json) {
	return tmp.Write("cases.json", json);
}

// Runs the Python model on the case file and returns one line of output per case. A failing script
// is reported but not fatal, so callers must assert the number of lines before they index them.
std::vector<std::string> Model(const std::string &casesPath) {
	const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/engine/net/zero_run_model.py";
	const std::string header = std::string(VELMOR_SOURCE_DIR) + "/src/engine/net/MsgChannelTag.h";
	const CommandResult r = RunPythonFile(script, {header, casesPath});
	EXPECT_EQ(r.status, 0);
	std::vector<std::string> lines;
	size_t start = 0;
	// Only lines closed by a newline are kept; text after the last newline is dropped. "a\nb\n"
	// gives two lines.
	for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
		lines.push_back(r.out.substr(start, end - start));
	}
	return lines;
}

TEST_F(MsgChannelTest, TagMatchesTheModelForEverySeedAndWord) {
	ScopedTempDir tmp("msgchannel");
	std::mt19937 rng(11);
	std::vector<std::pair<uint32_t, uint32_t>> cases = {{0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 0x80000001u}};
	for (int i = 0; i < 200; i++) {
		// Even rounds force the top bit, so at least half of the words are fragment words. The two
		// arguments may be evaluated in either order, which can change the pairs between compilers
		// but not the check, since the JSON and the comparison both read this vector.
		cases.emplace_back(rng(), i % 2 ? rng() : (rng() | 0x80000000u));
	}
	std::string json = "[";
	for (const auto &c : cases) {
		// The text starts as "[", so a size above 1 means an entry is already there and a comma is
		// due. The other case lists are built the same way.
		json += std::string(json.size() > 1 ? "," : "") + "{\"kind\":\"tag\",\"seed\":" + std::to_string(c.first) +
		        ",\"word\":" + std::to_string(c.second) + "}";
	}
	json += "]";
	const std::vector<std::string> lines = Model(WriteCases(tmp, json));
	ASSERT_EQ(lines.size(), cases.size());
	for (size_t i = 0; i < cases.size(); i++) {
		EXPECT_EQ(std::to_string(MsgChannel_ConnectionTag(cases[i].first, cases[i].second)), lines[i])
		    << cases[i].first << " " << cases[i].second;
	}
}

// Whole unfragmented datagrams as they leave the port: head, tag, payload layout with its
// reliable records, and the packing, including the tails that end on and off a word boundary.
TEST_F(MsgChannelTest, UnfragmentedDatagramsEqualTheModelByteForByte) {
	LoopbackPair pair("127.0.0.1");
	ASSERT_TRUE(pair.Ok());
	ScopedTempDir tmp("msgchannel");

	struct Case {
		std::vector<Bytes> reliables;
		Bytes message;
	};
	std::vector<Case> cases = {
	    {{}, {}},
	    {{}, {0x05}},
	    {{}, {0xFF, 0xFF, 0xFF}},
	    {{}, Bytes(24, 0)},     // 8 zero words exactly, several times
	    {{}, Bytes(27, 0)},     // 9 zero words each
	    {{}, RandomBytes(7, 1000)},
	};
	// The payload is 6 + n bytes, so these lengths run through each remainder modulo 4 ten times;
	// n = 2 is the first to end on a word boundary, at 8 bytes.
	for (int n = 1; n <= 40; n++) {
		cases.push_back({{}, RandomBytes(100 + n, n)});
	}
	// The cases with reliable records must stay last. Nothing retires a record here, so a case
	// placed after them would carry them too: the final datagram holds all four records, 258 bytes
	// with their heads, besides its 300-byte message.
	cases.push_back({{Bytes{1, 2, 3}}, {9, 8, 7, 6}});
	cases.push_back({{Bytes{0x40}, Content(5, 200), Bytes(30, 0)}, Content(6, 300)});

	std::string json = "[";
	std::vector<Bytes> sent;
	// The peer acknowledges nothing, so every queued record rides in every later datagram.
	std::vector<std::pair<uint32_t, Bytes>> queued;
	for (const Case &c : cases) {
		for (const Bytes &r : c.reliables) {
			ASSERT_TRUE(QueueReliable(pair.a, r));
			// Records are numbered from 1. The size is read before the new entry goes in, so the
			// first gets 0 + 1.
			queued.emplace_back(static_cast<uint32_t>(queued.size() + 1), r);
		}
		// Read before sending, because the send moves the counter on to the next message.
		const int sequence = pair.a.GetOutgoingSequence();
		ASSERT_TRUE(SendBytes(pair.a, pair.portA, c.message));
		ASSERT_FALSE(pair.a.UnsentFragmentsLeft());
		const std::vector<Bytes> got = DrainCount(pair.portB, 1);
		ASSERT_EQ(got.size(), 1u);
		sent.push_back(got[0]);

		std::string records = "[";
		for (const auto &q : queued) {
			records += std::string(records.size() > 1 ? "," : "") + "[" + std::to_string(q.first) + ",\"" +
			           Hex(q.second) + "\"]";
		}
		records += "]";
		// The id is the one LoopbackPair gives to a, and the acknowledgement is 0 because a never
		// receives anything in this test.
		json += std::string(json.size() > 1 ? "," : "") + "{\"kind\":\"datagram\",\"seed\":" + std::to_string(SEED) +
		        ",\"id\":1,\"sequence\":" + std::to_string(sequence) + ",\"ack\":0,\"records\":" + records +
		        ",\"message\":\"" + Hex(c.message) + "\"}";
	}
	json += "]";
	const std::vector<std::string> lines = Model(WriteCases(tmp, json));
	ASSERT_EQ(lines.size(), sent.size());
	for (size_t i = 0; i < sent.size(); i++) {
		EXPECT_EQ(Hex(sent[i]), lines[i]) << "case " << i;
	}
}

// Large payloads, which travel as fragments, pack the same way.
TEST_F(MsgChannelTest, LargeMessageDataEqualsTheModel) {
	ScopedTempDir tmp("msgchannel");
	kaMsgChannel channel;
	channel.Init(peer, 1, SEED);
	// 16376 bytes is the largest message a channel takes with nothing queued. The random one stops
	// at 12000 because noise grows when packed, and at full size it would be refused.
	const std::vector<Bytes> messages = {Content(1, 5000), Content(2, 16376), RandomBytes(3, 12000),
	                                     Bytes(16376, 0)};
	std::string json = "[";
	std::vector<Bytes> produced;
	for (const Bytes &m : messages) {
		static uint8_t buffer[kaMsgChannel::MAX_MESSAGE_SIZE];
		kaBitMsg out;
		out.InitWrite(buffer, sizeof(buffer));
		kaBitMsg in;
		in.InitRead(m.data(), static_cast<int>(m.size()));
		// Called directly, without a port, because a message of this size would leave as fragments
		// and would have to be joined again before it could be compared.
		ASSERT_TRUE(channel.WriteMessageData(out, in));
		produced.emplace_back(buffer, buffer + out.GetSize());
		json += std::string(json.size() > 1 ? "," : "") + "{\"kind\":\"pack\",\"payload\":\"" + Hex(Payload(0, {}, m)) +
		        "\"}";
	}
	json += "]";
	const std::vector<std::string> lines = Model(WriteCases(tmp, json));
	ASSERT_EQ(lines.size(), produced.size());
	for (size_t i = 0; i < produced.size(); i++) {
		const Bytes &p = produced[i];
		// The first two bytes hold the unpacked length, low byte first: a 5000-byte message gives
		// 5006. The model returns the packed bytes alone, so the comparison below starts after
		// them.
		EXPECT_EQ(p[0] | (p[1] << 8), static_cast<int>(Payload(0, {}, messages[i]).size()));
		EXPECT_EQ(Hex(Bytes(p.begin() + 2, p.end())), lines[i]) << "case " << i;
	}
}

/*
==============================================================
	Crafted datagrams
==============================================================
*/

TEST_F(MsgChannelTest, CraftedDatagramVerdicts) {
	const Bytes good = MessageData(Payload(0, {}, {1, 2, 3}));
	// Zeros unpack to zeros, so a declared length up to four times the packed bytes plus 8 reads.
	const int n = 40;
	Bytes atLimit;
	// With 40 packed bytes the limit is 168, which is accepted, and 169 below is refused.
	PutShort(atLimit, 4 * n + 8);
	atLimit.resize(2 + n, 0);
	Bytes overLimit;
	PutShort(overLimit, 4 * n + 9);
	overLimit.resize(2 + n, 0);
	// A payload needs at least 6 bytes, 4 of acknowledgement and 2 of terminator. Five are
	// honestly packed here, so the length is the only thing wrong.
	Bytes tooShort;
	PutShort(tooShort, 5);
	Append(tooShort, Pack(Bytes(5, 0)));
	// 5000 packed bytes would allow an unpacked length of 20008, so the ratio rule is satisfied
	// and the buffer size is what refuses this one.
	Bytes aboveBuffer;
	PutShort(aboveBuffer, kaMsgChannel::MAX_MESSAGE_SIZE + 1);
	aboveBuffer.resize(2 + 5000, 0);

	// An empty payload has its terminator at bytes 4 and 5. Overwriting it turns the end mark into
	// the length of a record, and the zeros added after it supply the record's number.
	Bytes negativeRecord = Payload(0, {}, {});
	negativeRecord[4] = 0xFE;   // the first record length: -2
	negativeRecord[5] = 0xFF;
	negativeRecord.resize(12, 0);
	// The record declares 50 bytes, but after the 10 bytes of acknowledgement, length and number
	// only 20 follow.
	Bytes longRecord;
	PutLong(longRecord, 0);
	PutShort(longRecord, 50);
	PutLong(longRecord, 1);
	longRecord.resize(30, 9);
	Bytes cutRecord;
	PutLong(cutRecord, 0);
	PutShort(cutRecord, 1);
	PutShort(cutRecord, 1);     // three bytes where a number and a byte are due
	cutRecord.push_back(0);

	Bytes wrongTag = Unfragmented(2, good);
	// Byte 6 is the low byte of the tag, after 2 bytes of id and 4 of sequence word. One flipped
	// bit has to be enough for a refusal.
	wrongTag[6] ^= 1;
	Bytes otherSeed = Head(2, SEED + 1);
	Append(otherSeed, good);
	Bytes runt = Unfragmented(2, {});
	// After the id, 5 bytes remain, one short of the 6 that the sequence word and the tag need.
	runt.resize(2 + 5);
	// The tag is right, so the datagram passes as the peer's own, but 3 of the 4 bytes for offset
	// and length are there. That is why it counts as malformed while a runt does not.
	Bytes cutFragmentHeader = Head(2 | 0x80000000u);
	cutFragmentHeader.resize(cutFragmentHeader.size() + 3, 0);

	struct Case {
		const char *name;
		Bytes datagram;
		bool accepted;
		bool malformed;
		int incomingSequence;   // after the verdict; 1 is where the good first datagram left it
		float droppedAdded;
		bool compressionKept;   // nothing was unpacked
	};
	// The expected results form groups. A runt, a wrong tag or an old number changes nothing. A
	// fragment with an impossible place or length, or an oversized payload, adds one dropped
	// packet and leaves the sequence at 1. Bad message data has already passed the sequence check,
	// so the sequence moves to 2 and the channel is marked malformed. In the last case 5 follows
	// 1, so 2, 3 and 4 are counted as dropped.
	const Case cases[] = {
	    {"runt", runt, false, false, 1, 0, true},
	    {"wrong tag", wrongTag, false, false, 1, 0, true},
	    {"another connection's seed", otherSeed, false, false, 1, 0, true},
	    {"out of order", Unfragmented(1, good), false, false, 1, 0, true},
	    {"fragment at a negative offset", Fragment(2, -1132, 10, Bytes(10, 1)), false, false, 1, 1, true},
	    {"fragment off the grid", Fragment(2, 1, 10, Bytes(10, 1)), false, false, 1, 1, true},
	    {"fragment of negative length", Fragment(2, 0, -1, Bytes(10, 1)), false, false, 1, 1, true},
	    {"fragment above 1132 bytes", Fragment(2, 0, 1133, Bytes(1133, 1)), false, false, 1, 1, true},
	    {"fragment longer than its bytes", Fragment(2, 0, 100, Bytes(50, 1)), false, false, 1, 1, true},
	    {"fragment past the message buffer", Fragment(2, 14 * 1132, 1132, Bytes(1132, 1)), false, false, 1, 1, true},
	    {"cut fragment header", cutFragmentHeader, false, true, 1, 0, true},
	    {"unfragmented payload above 16384", Unfragmented(2, Bytes(16385, 0)), false, false, 1, 1, true},
	    {"unpacked length below 6", Unfragmented(2, tooShort), false, true, 2, 0, true},
	    {"unpacked length above 4 x packed + 8", Unfragmented(2, overLimit), false, true, 2, 0, true},
	    {"unpacked length above the buffer", Unfragmented(2, aboveBuffer), false, true, 2, 0, true},
	    {"no message data", Unfragmented(2, {}), false, true, 2, 0, true},
	    {"unpacked length at 4 x packed + 8", Unfragmented(2, atLimit), true, false, 2, 0, false},
	    {"negative record length", Unfragmented(2, MessageData(negativeRecord)), false, true, 2, 0, false},
	    {"record longer than the payload", Unfragmented(2, MessageData(longRecord)), false, true, 2, 0, false},
	    {"record cut short", Unfragmented(2, MessageData(cutRecord)), false, true, 2, 0, false},
	    {"a gap of three", Unfragmented(5, good), true, false, 5, 3, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A fresh channel for each case, since a malformed mark or an advanced sequence would
		// carry over into the next one.
		kaMsgChannel channel;
		channel.Init(peer, 3, SEED);
		// Brings the sequence to 1 and gives the channel a compression figure to compare with.
		// Both deliveries happen at time 0, so the dropped count does not decay between the two
		// readings.
		ASSERT_TRUE(Deliver(channel, Unfragmented(1, MessageData(Payload(0, {}, Bytes(300, 0)))), peer).accepted);
		const float compression = channel.GetIncomingCompression();
		const float dropped = channel.GetIncomingDroppedPackets();
		const int outgoing = channel.GetOutgoingSequence();

		const Received r = Deliver(channel, c.datagram, peer);
		EXPECT_EQ(r.accepted, c.accepted);
		EXPECT_EQ(channel.IsMalformed(), c.malformed);
		EXPECT_EQ(channel.GetIncomingSequence(), c.incomingSequence);
		EXPECT_EQ(channel.GetOutgoingSequence(), outgoing);
		EXPECT_FLOAT_EQ(channel.GetIncomingDroppedPackets() - dropped, c.droppedAdded);
		if (c.compressionKept) {
			// Compared exactly, although it is a float: the figure must be untouched, not merely
			// close.
			EXPECT_EQ(channel.GetIncomingCompression(), compression);
		}
	}
}

TEST_F(MsgChannelTest, ReliableRecordsAreTakenOnceInOrderAndStrayNumbersSkipped) {
	const Bytes first = {0x11};
	const Bytes second = {0x22, 0x22};
	const Bytes third = {0x33, 0x33, 0x33};
	// Record 2 ahead of 1 is skipped; 1, then 2 again, are taken; a repeat of 1 is skipped.
	const Bytes d1 = Unfragmented(1, MessageData(Payload(0, {{2, second}, {1, first}, {2, second}, {1, first}}, {0x77})));
	Received r = Deliver(receiver, d1, peer);
	ASSERT_TRUE(r.accepted);
	EXPECT_EQ(r.unreliable, Bytes{0x77});
	// Record 2 comes again, as it does from a sender that has not seen its acknowledgement, and
	// must be skipped without blocking 3, the next one due.
	const Bytes d2 = Unfragmented(2, MessageData(Payload(0, {{2, second}, {3, third}}, {})));
	ASSERT_TRUE(Deliver(receiver, d2, peer).accepted);

	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	std::vector<Bytes> got;
	while (receiver.GetReliableMessage(msg)) {
		got.emplace_back(buffer, buffer + msg.GetSize());
	}
	EXPECT_EQ(got, (std::vector<Bytes>{first, second, third}));
	// The call that finds nothing leaves the message empty, so the third record is not left
	// standing in it.
	EXPECT_EQ(msg.GetSize(), 0);
}

TEST_F(MsgChannelTest, AcknowledgementsRetireQueuedRecords) {
	kaMsgChannel sender;
	sender.Init(peer, 1, SEED);
	for (int i = 1; i <= 3; i++) {
		ASSERT_TRUE(QueueReliable(sender, Bytes(static_cast<size_t>(10 * i), static_cast<uint8_t>(i))));
	}
	// Each record costs its content plus 6 bytes of length and number: 16 + 26 + 36 = 78.
	EXPECT_EQ(sender.ReliablePrefixSize(100000), 3 * 6 + 60);
	ASSERT_TRUE(Deliver(sender, Unfragmented(1, MessageData(Payload(2, {}, {}))), peer).accepted);
	// Acknowledging 2 retires record 1 as well, leaving only the 30-byte one. The datagrams that
	// carry acknowledgements need rising numbers themselves, or they would be refused as out of
	// order before the acknowledgement could count.
	EXPECT_EQ(sender.ReliablePrefixSize(100000), 6 + 30);
	// An older acknowledgement retires nothing more.
	ASSERT_TRUE(Deliver(sender, Unfragmented(2, MessageData(Payload(1, {}, {}))), peer).accepted);
	EXPECT_EQ(sender.ReliablePrefixSize(100000), 6 + 30);
}

// The records end at 16, 42 and 78 bytes. A limit that falls inside a record gives the end of the
// one before it: 41 gives 16, and 15 gives 0.
TEST_F(MsgChannelTest, ReliablePrefixTakesWholeRecordsOnly) {
	for (int size : {10, 20, 30}) {
		ASSERT_TRUE(QueueReliable(receiver, Bytes(static_cast<size_t>(size), 1)));
	}
	const struct {
		int limit;
		int prefix;
	} cases[] = {{5, 0}, {15, 0}, {16, 16}, {41, 16}, {42, 42}, {77, 42}, {78, 78}, {100000, 78}};
	for (const auto &c : cases) {
		EXPECT_EQ(receiver.ReliablePrefixSize(c.limit), c.prefix) << c.limit;
	}
	// A message that leaves exactly 42 of the 16376 bytes takes the first two records along and
	// the third stays behind.
	EXPECT_EQ(receiver.ReliableSendSize(16376 - 42), 42);
	EXPECT_EQ(receiver.GetMaxSendMessageSize(), 16376 - 78);
}

TEST_F(MsgChannelTest, ForeignPortWithTheRightTagMovesTheChannel) {
	netadr_t moved = peer;
	// Only the port differs, as when an address translator picks a new one. The tag vouches for
	// the sender, so the channel accepts the datagram and sends to the new port from then on.
	moved.port = static_cast<uint16_t>(peer.port + 1);
	ASSERT_TRUE(Deliver(receiver, Unfragmented(1, MessageData(Payload(0, {}, {}))), moved).accepted);
	EXPECT_EQ(receiver.GetRemoteAddress().port, moved.port);
	EXPECT_NE(Common().Output().find("kaMsgChannel::Process: fixing up a translated port\n"), std::string::npos);
}

TEST_F(MsgChannelTest, APeerFlippingBetweenPortsIsReportedAtMostOnceASecond) {
	const std::string line = "kaMsgChannel::Process: fixing up a translated port\n";
	netadr_t other = peer;
	other.port = static_cast<uint16_t>(peer.port + 1);
	// Counts how often the line occurs in the output so far. The steps below compare with a count
	// taken beforehand, so lines printed earlier do not matter.
	auto lines = [this, &line]() {
		size_t n = 0;
		const std::string &out = Common().Output();
		for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
			n++;
		}
		return n;
	};
	const size_t before = lines();
	struct Step {
		int time;
		size_t lines; // reported so far
	};
	// A clock that went back (a map change restarts it) does not silence the line.
	const Step steps[] = {{100, 1}, {200, 1}, {300, 1}, {1099, 1}, {1100, 2}, {1500, 2}, {50, 3}};
	int sequence = 1;
	for (const Step &step : steps) {
		SCOPED_TRACE(step.time);
		// The channel starts at peer, so sending from the other port on odd numbers and from peer
		// on even ones makes every step a change of port. The channel must follow each time, also
		// when the line is held back.
		const netadr_t &from = sequence % 2 == 1 ? other : peer;
		ASSERT_TRUE(Deliver(receiver, Unfragmented(sequence, MessageData(Payload(0, {}, {}))), from, step.time).accepted);
		EXPECT_EQ(receiver.GetRemoteAddress().port, from.port);
		EXPECT_EQ(lines() - before, step.lines);
		sequence++;
	}
}

/*
==============================================================
	Fragments
==============================================================
*/

// Message data of exactly the given length, from a payload of high bits that packs one to one.
Bytes MessageDataOfLength(int length, uint8_t salt) {
	// The packed length cannot be chosen directly, so this searches message sizes around the
	// target and eight values of the last byte until one fits. The length includes the 2 bytes of
	// unpacked length and must be above 40, or the search would start at a size without a last
	// byte.
	for (int size = length - 40; size < length + 40; size++) {
		for (int tail = 0; tail < 8; tail++) {
			Bytes message(static_cast<size_t>(size), 0xFF);
			for (int i = 0; i < 16 && i < size; i++) {
				// The salt makes messages built for different tests differ at the start, so pieces
				// of one cannot pass for pieces of another.
				message[static_cast<size_t>(i)] = static_cast<uint8_t>(salt + i * 37);
			}
			message.back() = static_cast<uint8_t>(tail);
			const Bytes data = MessageData(Payload(0, {}, message));
			if (static_cast<int>(data.size()) == length) {
				return data;
			}
		}
	}
	// The caller gets an empty result along with the failure and has to check the size before
	// slicing it.
	ADD_FAILURE() << "no payload packs to " << length;
	return {};
}

TEST_F(MsgChannelTest, FragmentReassemblyTable) {
	const Bytes m1 = MessageDataOfLength(2500, 1);      // 1132, 1132, 236
	const Bytes m2 = MessageDataOfLength(2400, 2);      // 1132, 1132, 136
	const Bytes exact = MessageDataOfLength(2264, 3);   // 1132, 1132, 0
	ASSERT_EQ(m1.size(), 2500u);
	ASSERT_EQ(exact.size(), 2264u);

	struct Step {
		int sequence;
		int offset;
		int length;
		const Bytes *source;    // null: junk bytes
		bool accepted;
	};
	auto piece = [](int sequence, const Bytes &m, int index, bool accepted) {
		const int offset = index * 1132;
		// The last piece is whatever remains, which is 0 for an exact multiple: 2264 - 2 x 1132. A
		// piece shorter than 1132 is what tells the receiver where the message ends.
		const int length = std::min(1132, static_cast<int>(m.size()) - offset);
		return Step{sequence, offset, length, &m, accepted};
	};
	struct Case {
		const char *name;
		std::vector<Step> steps;
		int incomingSequence;
		const Bytes *delivered;
	};
	// A fragment that contradicts what is already known is ignored, and the true pieces still
	// complete the message. When a full piece at 3396 came first, the genuine short piece at 2264
	// is the one that contradicts, so message 1 never completes, even with all its pieces
	// delivered; message 2 must then go through unharmed. A piece of a newer message gives up the
	// older one for good.
	const std::vector<Case> cases = {
	    {"in order", {piece(1, m1, 0, false), piece(1, m1, 1, false), piece(1, m1, 2, true)}, 1, &m1},
	    {"out of order", {piece(1, m1, 2, false), piece(1, m1, 0, false), piece(1, m1, 1, true)}, 1, &m1},
	    {"repeats", {piece(1, m1, 0, false), piece(1, m1, 0, false), piece(1, m1, 2, false), piece(1, m1, 2, false),
	                 piece(1, m1, 1, true)}, 1, &m1},
	    {"a second short one", {piece(1, m1, 2, false), Step{1, 1132, 100, nullptr, false}, piece(1, m1, 0, false),
	                            piece(1, m1, 1, true)}, 1, &m1},
	    {"beyond a known end", {piece(1, m1, 2, false), Step{1, 3 * 1132, 1132, nullptr, false},
	                            piece(1, m1, 0, false), piece(1, m1, 1, true)}, 1, &m1},
	    {"a short one below a higher one", {Step{1, 3 * 1132, 1132, nullptr, false}, piece(1, m1, 2, false),
	                                        piece(1, m1, 0, false), piece(1, m1, 1, false),
	                                        piece(2, m2, 0, false), piece(2, m2, 1, false), piece(2, m2, 2, true)},
	     2, &m2},
	    {"a newer message abandons an older", {piece(1, m1, 0, false), piece(2, m2, 1, false), piece(2, m2, 0, false),
	                                           piece(1, m1, 1, false), piece(2, m2, 2, true), piece(1, m1, 2, false)},
	     2, &m2},
	    {"an exact multiple ends with an empty fragment",
	     {piece(1, exact, 2, false), piece(1, exact, 1, false), piece(1, exact, 0, true)}, 1, &exact},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		kaMsgChannel channel;
		channel.Init(peer, 3, SEED);
		Received last;
		for (size_t i = 0; i < c.steps.size(); i++) {
			const Step &s = c.steps[i];
			const Bytes data = s.source != nullptr ? Slice(*s.source, s.offset, s.length)
			                                       : Bytes(static_cast<size_t>(s.length), 0x5A);
			const Received r = Deliver(channel, Fragment(s.sequence, s.offset, s.length, data), peer);
			EXPECT_EQ(r.accepted, s.accepted) << "step " << i;
			if (r.accepted) {
				last = r;
			}
			// Stray and contradicting fragments can come from ordinary loss and reordering, so
			// they must not mark the channel as malformed.
			EXPECT_FALSE(channel.IsMalformed()) << "step " << i;
		}
		EXPECT_EQ(channel.GetIncomingSequence(), c.incomingSequence);
		// The unreliable message is the payload past the acknowledgement and the terminator.
		kaMsgChannel unpacker;
		unpacker.Init(peer, 9, SEED);
		// The same message data goes unfragmented to a fresh channel, and what that channel
		// unpacks is the expected result for the reassembled one.
		const Received whole = Deliver(unpacker, Unfragmented(1, *c.delivered), peer);
		ASSERT_TRUE(whole.accepted);
		EXPECT_EQ(last.unreliable, whole.unreliable);
	}
}

TEST_F(MsgChannelTest, PackedMultipleOfTheFragmentSizeLeavesAsThreeFragmentsAndSpendsOneNumber) {
	LoopbackPair pair("127.0.0.1");
	ASSERT_TRUE(pair.Ok());
	// Find the unreliable message whose message data is exactly two fragments long.
	Bytes message;
	// The payload is 6 bytes longer than the message, and 2 bytes of length go ahead of the packed
	// data, so the size wanted lies a little below 2264. The last byte is varied until the length
	// comes out exactly.
	for (int size = 2200; size < 2300 && message.empty(); size++) {
		for (int tail = 0; tail < 8 && message.empty(); tail++) {
			Bytes candidate(static_cast<size_t>(size), 0xFF);
			candidate.back() = static_cast<uint8_t>(tail);
			if (MessageData(Payload(0, {}, candidate)).size() == 2264) {
				message = candidate;
			}
		}
	}
	ASSERT_FALSE(message.empty());

	// SendMessage sends the first fragment itself. The outgoing number stays at 1 until the last
	// fragment has left, since all fragments of a message carry the same number.
	ASSERT_TRUE(SendBytes(pair.a, pair.portA, message));
	EXPECT_TRUE(pair.a.UnsentFragmentsLeft());
	EXPECT_EQ(pair.a.GetOutgoingSequence(), 1);
	pair.a.SendNextFragment(pair.portA, 0);
	EXPECT_EQ(pair.a.GetOutgoingSequence(), 1);
	pair.a.SendNextFragment(pair.portA, 0);
	EXPECT_FALSE(pair.a.UnsentFragmentsLeft());
	EXPECT_EQ(pair.a.GetOutgoingSequence(), 2);
	pair.a.SendNextFragment(pair.portA, 0);    // nothing left: sends nothing

	const std::vector<Bytes> got = DrainCount(pair.portB, 3);
	ASSERT_EQ(got.size(), 3u);
	// The extra call to SendNextFragment must not have put a fourth datagram on the wire.
	EXPECT_TRUE(LoopbackPair::Drain(pair.portB).empty());
	const int lengths[] = {1132, 1132, 0};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(got[i].size(), static_cast<size_t>(12 + lengths[i]));
		// In a fragment's 12-byte head the offset is at bytes 8 and 9 and the length at 10 and 11,
		// low byte first.
		EXPECT_EQ(got[i][10] | (got[i][11] << 8), lengths[i]);
		EXPECT_EQ(got[i][8] | (got[i][9] << 8), 1132 * i);
		const Received r = Deliver(pair.b, got[i], pair.adrA);
		// Two full pieces do not show that the message is over, so it is delivered only when the
		// empty third one arrives.
		EXPECT_EQ(r.accepted, i == 2);
		if (r.accepted) {
			EXPECT_EQ(r.unreliable, message);
			EXPECT_EQ(r.sequence, 1);
		}
	}
}

TEST_F(MsgChannelTest, SmallEstimateThatPacksLargeGoesAsFragments) {
	LoopbackPair pair("127.0.0.1");
	ASSERT_TRUE(pair.Ok());
	// 1123 random bytes: the estimate is 1131, the packed datagram about ten percent more.
	const Bytes message = RandomBytes(9, 1123);
	// The estimate is the message plus 8 bytes, 1131 here and so within 1132. The packed result
	// decides in the end, and it needs two fragments.
	ASSERT_TRUE(SendBytes(pair.a, pair.portA, message));
	EXPECT_TRUE(pair.a.UnsentFragmentsLeft());
	while (pair.a.UnsentFragmentsLeft()) {
		pair.a.SendNextFragment(pair.portA, 0);
	}
	// Past the estimate it fragments even when it would pack small.
	ASSERT_TRUE(SendBytes(pair.a, pair.portA, Bytes(1124, 0)));
	// The estimate of 1124 + 8 = 1132 is already too much for the unfragmented path. The zeros
	// then pack into one short fragment, which SendMessage has sent, so nothing is left over.
	EXPECT_FALSE(pair.a.UnsentFragmentsLeft());

	const std::vector<Bytes> got = DrainCount(pair.portB, 3);
	ASSERT_EQ(got.size(), 3u);
	EXPECT_FALSE(Deliver(pair.b, got[0], pair.adrA).accepted);
	const Received r1 = Deliver(pair.b, got[1], pair.adrA);
	ASSERT_TRUE(r1.accepted);
	EXPECT_EQ(r1.unreliable, message);
	EXPECT_GT(got[2].size(), 3u);
	// Byte 5 is the top byte of the sequence word, and its high bit marks a fragment.
	EXPECT_NE(got[2][5] & 0x80, 0) << "a single short fragment";
	const Received r2 = Deliver(pair.b, got[2], pair.adrA);
	ASSERT_TRUE(r2.accepted);
	EXPECT_EQ(r2.unreliable, Bytes(1124, 0));
}

TEST_F(MsgChannelTest, TracesNameTheSameNumberOnBothSides) {
	LoopbackPair pair("127.0.0.1");
	ASSERT_TRUE(pair.Ok());
	cvarSystem->SetCVarBool("net_channelShowPackets", true);
	ASSERT_TRUE(SendBytes(pair.a, pair.portA, {1, 2, 3}));
	ASSERT_TRUE(SendBytes(pair.a, pair.portA, RandomBytes(4, 1500)));
	pair.a.SendNextFragment(pair.portA, 0);
	const std::vector<Bytes> got = DrainCount(pair.portB, 3);
	ASSERT_EQ(got.size(), 3u);
	for (const Bytes &d : got) {
		Deliver(pair.b, d, pair.adrA);
	}
	// Delivers the first datagram again, now that the channel stands at 2, to bring out the out of
	// order line.
	ASSERT_FALSE(Deliver(pair.b, got[0], pair.adrA).accepted);
	const std::string out = Common().Output();
	const int tail = static_cast<int>(got[2].size()) - 12;
	// The size is padded to four characters, so the spaces written here assume two digits for the
	// small datagram and three for the last fragment. A full fragment is 12 + 1132 = 1144, and the
	// two numbers after "fragment" are offset and length.
	for (const std::string &line : {"1 send   " + std::to_string(got[0].size()) + " : s = 1 ack = 0\n",
	                                std::string("1 send 1144 : s = 2 fragment = 0,1132\n"),
	                                "1 send  " + std::to_string(got[2].size()) + " : s = 2 fragment = 1132," +
	                                    std::to_string(tail) + "\n",
	                                "2 recv   " + std::to_string(got[0].size()) + " : s = 1\n",
	                                std::string("2 recv 1144 : s = 2 fragment = 0,1132\n"),
	                                "127.0.0.1:" + std::to_string(pair.portA.GetPort()) +
	                                    ": out of order packet 1 at 2\n"}) {
		EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
	}
	cvarSystem->SetCVarBool("net_channelShowPackets", false);
}

/*
==============================================================
	Refusals
==============================================================
*/

TEST_F(MsgChannelTest, RefusalsAreResultsNotFailures) {
	LoopbackPair pair("127.0.0.1");
	ASSERT_TRUE(pair.Ok());

	// Random bytes grow once packed: the largest such message no longer fits.
	int sequence = 0;
	EXPECT_FALSE(SendBytes(pair.a, pair.portA, RandomBytes(1, 16376), 0, &sequence));
	EXPECT_EQ(sequence, -1);
	EXPECT_NE(Common().Output().find("kaMsgChannel::SendMessage: message too large once packed, length = 16384\n"),
	          std::string::npos);
	// Zeros would pack far below the limit, so this refusal comes from the size before packing:
	// 16377 + 8 = 16385.
	EXPECT_FALSE(SendBytes(pair.a, pair.portA, Bytes(16377, 0), 0, &sequence));
	EXPECT_NE(Common().Output().find("kaMsgChannel::SendMessage: message too large, length = 16385\n"),
	          std::string::npos);
	// A refused message spends no number and leaves no fragments behind, so the caller can simply
	// send something else.
	EXPECT_EQ(pair.a.GetOutgoingSequence(), 1);
	EXPECT_FALSE(pair.a.UnsentFragmentsLeft());

	EXPECT_FALSE(QueueReliable(pair.a, Bytes(16321, 1)));
	EXPECT_TRUE(Common().Warned("kaMsgChannel::SendReliableMessage: overflowed"));
	EXPECT_TRUE(QueueReliable(pair.a, Bytes(16320, 1)));
	// The same warning was checked just before, so it has to be cleared or the next check would
	// pass on the old one.
	Common().Clear();
	EXPECT_FALSE(QueueReliable(pair.a, Bytes(50, 1)));      // 57 bytes left, a record needs 8 more
	EXPECT_TRUE(Common().Warned("kaMsgChannel::SendReliableMessage: overflowed"));
	// A record too large to ride beside the message waits for a datagram with room.
	EXPECT_EQ(pair.a.ReliableSendSize(100), 0);
	EXPECT_EQ(pair.a.GetMaxSendMessageSize(), 16376);

	// A bot has no wire. Both kinds of message are refused without a warning, so callers need no
	// special case for it.
	kaMsgChannel bot;
	netadr_t botAdr = {};
	botAdr.type = NA_BOT;
	bot.Init(botAdr, 1, SEED);
	Common().Clear();
	EXPECT_FALSE(QueueReliable(bot, {1}));
	EXPECT_FALSE(SendBytes(bot, pair.portA, {1}, 0, &sequence));
	EXPECT_EQ(sequence, -1);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(MsgChannelTest, SendingWithFragmentsLeftIsAnError) {
	LoopbackPair pair("127.0.0.1");
	ASSERT_TRUE(pair.Ok());
	// Even zeros pack at best about four to one, so the 5006-byte payload still needs some 1250
	// bytes and does not fit one fragment of 1132.
	ASSERT_TRUE(SendBytes(pair.a, pair.portA, Bytes(5000, 0)));
	ASSERT_TRUE(pair.a.UnsentFragmentsLeft());
	EXPECT_THROW(SendBytes(pair.a, pair.portA, {1}), kaException);
}

/*
==============================================================
	Rate and loss on a scripted clock
==============================================================
*/

TEST_F(MsgChannelTest, RateControlFollowsTheOwedBytes) {
	kaMsgChannel c;
	c.Init(peer, 1, SEED);
	c.SetMaxOutgoingRate(10000);            // 10 bytes per ms
	// The channel now owes 500 bytes and pays off 10 for each ms, so it is ready again 50 ms
	// later.
	c.UpdateOutgoingRate(1000, 500);        // first datagram: more than a window after time 0
	EXPECT_FALSE(c.ReadyToSend(1000));
	EXPECT_FALSE(c.ReadyToSend(1049));      // 500 - 490 = 10 still owed
	EXPECT_TRUE(c.ReadyToSend(1050));
	EXPECT_TRUE(c.ReadyToSend(2001));       // beyond the window
	// Owed 10 at 1049: a fragment needs 10 + 1141 below rate x budget.
	EXPECT_FALSE(c.ReadyToSendFragment(1049, 100));     // 1151 < 1000 fails
	EXPECT_TRUE(c.ReadyToSendFragment(1049, 200));      // 1151 < 2000
	EXPECT_TRUE(c.ReadyToSendFragment(999, 0));         // the clock went back
	// Unfragmented within a budget: owed (floored) + size + 8 within rate x min(budget, 20).
	EXPECT_TRUE(c.CanSendUnfragmented(1049, 182, 20));  // 10 + 190 <= 200
	EXPECT_FALSE(c.CanSendUnfragmented(1049, 183, 20));
	EXPECT_FALSE(c.CanSendUnfragmented(1049, 183, 500)); // the budget is capped at 20 ms
	EXPECT_FALSE(c.CanSendUnfragmented(1049, 10, 0));   // no budget: as ReadyToSend
	EXPECT_FALSE(c.CanSendUnfragmented(1049, -1, 20));
	EXPECT_FALSE(c.CanSendUnfragmented(5000, 1124, 20));
	// The 400 bytes still owed take 40 ms from the time of this call, so the channel is ready at
	// 1080 and not at 1079.
	c.UpdateOutgoingRate(1040, 300);        // 500 - 400 + 300
	EXPECT_FALSE(c.ReadyToSend(1079));
	EXPECT_TRUE(c.ReadyToSend(1080));
	// A rate of 0 means no limit, so nothing that is owed holds a datagram back.
	c.SetMaxOutgoingRate(0);
	EXPECT_TRUE(c.ReadyToSend(1040));
	EXPECT_TRUE(c.CanSendUnfragmented(1040, 1000, 5));

	// A rate high enough that rate x time overflows 32 bits still gives the right answer.
	c.SetMaxOutgoingRate(2000000000);
	// 8960 ms have passed since the last update, and 8960 x 2000000000 is far beyond 32 bits. The
	// 2000000 bytes added here are one ms of this rate, so the channel is ready one ms later.
	c.UpdateOutgoingRate(10000, 2000000);
	EXPECT_FALSE(c.ReadyToSend(10000));
	EXPECT_TRUE(c.ReadyToSend(10001));
}

TEST_F(MsgChannelTest, ByteRatesDecayOverTheirWindow) {
	kaMsgChannel c;
	c.Init(peer, 1, SEED);
	c.UpdateOutgoingRate(5000, 1000);       // a long gap: everything before is gone
	EXPECT_EQ(c.GetOutgoingRate(), 1000);
	c.UpdateOutgoingRate(5000, 500);        // same ms: adds
	EXPECT_EQ(c.GetOutgoingRate(), 1500);
	c.UpdateOutgoingRate(5250, 100);        // a quarter of the window later: loses a quarter
	EXPECT_EQ(c.GetOutgoingRate(), 1500 - 375 + 100);
	c.UpdateOutgoingRate(9000, 7);
	EXPECT_EQ(c.GetOutgoingRate(), 7);
	c.UpdateIncomingRate(100, 40);
	// The window is one second, so after 500 ms half of the 40 is gone.
	c.UpdateIncomingRate(600, 10);
	EXPECT_EQ(c.GetIncomingRate(), 20 + 10);
	c.ResetRate();
	EXPECT_EQ(c.GetOutgoingRate(), 0);
	EXPECT_EQ(c.GetIncomingRate(), 0);
}

TEST_F(MsgChannelTest, PacketLossDecaysAndAnIdleChannelHasNone) {
	kaMsgChannel c;
	c.Init(peer, 1, SEED);
	// Nothing received and nothing dropped must give 0, not the result of dividing 0 by 0.
	EXPECT_EQ(c.GetIncomingPacketLoss(), 0.0f);
	c.UpdatePacketLoss(100, 0, 0);
	EXPECT_EQ(c.GetIncomingPacketLoss(), 0.0f);
	c.UpdatePacketLoss(1000, 30, 10);
	// The loss is the dropped share of the total: 10 of 30 + 10.
	EXPECT_FLOAT_EQ(c.GetIncomingPacketLoss(), 25.0f);
	c.UpdatePacketLoss(2000, 0, 0);         // 1000 ms later: 20 % gone from both
	EXPECT_FLOAT_EQ(c.GetIncomingReceivedPackets(), 24.0f);
	EXPECT_FLOAT_EQ(c.GetIncomingDroppedPackets(), 8.0f);
	// The counts fade over 5000 ms. After 198000 ms a plain linear decay would go far below zero,
	// so it has to stop at 0 before the 4 new packets are added.
	c.UpdatePacketLoss(200000, 4, 0);       // long after: the old counts are gone, not negative
	EXPECT_FLOAT_EQ(c.GetIncomingReceivedPackets(), 4.0f);
	EXPECT_FLOAT_EQ(c.GetIncomingDroppedPackets(), 0.0f);
	EXPECT_FLOAT_EQ(c.GetIncomingPacketLoss(), 0.0f);
	// A peer that jumps its numbers far ahead makes a count too large for float sums to stay exact.
	kaMsgChannel far;
	far.Init(peer, 1, SEED);
	far.UpdatePacketLoss(0, 0, 216963100);
	EXPECT_LE(far.GetIncomingPacketLoss(), 100.0f);
	EXPECT_GT(far.GetIncomingPacketLoss(), 99.0f);
}

/*
==============================================================
	Two channels over loopback
==============================================================
*/

// Sizes spread over the whole range, most of them small as real traffic is.
int RandomSize(std::mt19937 &rng, int lowest, int highest) {
	// The exponent is drawn first, from 0 to 14, so each doubling of the range is equally likely
	// and small sizes are common. About one call in 40 returns a size within 63 of the highest
	// instead, to reach the limits often enough.
	const int bits = static_cast<int>(rng() % 15);
	const int size = lowest + static_cast<int>(rng() % (1u << bits));
	return rng() % 40 == 0 ? highest - static_cast<int>(rng() % 64) : std::min(size, highest);
}

// One end of the exchange together with what the test knows about it. A side's own salt fixes what
// it sends, and the other side's salt lets it check what it receives.
struct Side {
	kaMsgChannel *channel;
	kaPort *port;
	netadr_t peerAddress;
	int peerId;
	// Chooses in Send between letting out fragments as the rate allows and pushing out all that
	// remain at once.
	bool serverStyle;
	uint32_t salt;
	// Reliable messages sent and expected from the other side.
	int reliableSent = 0;
	int reliableRefused = 0;
	int reliableReceived = 0;
	int unreliableRefused = 0;
	int lastUnreliable = 0;
	int unreliableReceived = 0;
};

// A new generator for each message makes the size a function of salt and number alone, so sender
// and receiver get the same answer without passing anything between them.
int ReliableSize(uint32_t salt, int k) {
	std::mt19937 rng(salt * 7919u + static_cast<uint32_t>(k));
	return RandomSize(rng, 1, kaMsgChannel::MAX_RELIABLE_MESSAGE);
}

Bytes ReliableContent(uint32_t salt, int k) {
	return Content(salt ^ (static_cast<uint32_t>(k) * 2654435761u), ReliableSize(salt, k));
}

// Now and then a large one of random bytes, which no longer fits once packed.
Bytes UnreliableContent(uint32_t salt, int sequence, int size) {
	// Depends on nothing but the sender's salt, the sequence number and the size, and the receiver
	// learns the last two from the datagram. So it can rebuild the message it should have got.
	const uint32_t seed = salt + static_cast<uint32_t>(sequence) * 40503u + static_cast<uint32_t>(size);
	return size > 15000 && seed % 3 == 0 ? RandomBytes(seed, size) : Content(seed, size);
}

// A link that drops, duplicates and reorders what arrives, on a fixed seed.
void Impair(std::vector<Bytes> &datagrams, std::mt19937 &rng) {
	std::vector<Bytes> out;
	for (Bytes &d : datagrams) {
		const uint32_t roll = rng() % 100;
		// Of 100 rolls, 0 to 4 drop the datagram, 5 to 8 deliver it twice, and the rest let it
		// through once.
		if (roll < 5) {
			continue;
		}
		out.push_back(d);
		if (roll < 9) {
			out.push_back(d);
		}
	}
	for (size_t i = 1; i < out.size(); i++) {
		// A datagram just moved back can be swapped again in the next turn, so one of them may
		// fall behind by several places.
		if (rng() % 100 < 10) {
			std::swap(out[i - 1], out[i]);
		}
	}
	datagrams.swap(out);
}

// Feeds datagrams to one side and checks all that comes out against content rebuilt from the other
// side's salt. The ASSERT macros return from this function only, so the caller has to look for a
// fatal failure afterwards.
void Receive(Side &side, Side &other, const std::vector<Bytes> &datagrams, int time, long &allocations) {
	static uint8_t buffer[kaMsgChannel::MAX_MESSAGE_SIZE];
	static uint8_t reliable[kaMsgChannel::MAX_MESSAGE_SIZE];
	for (const Bytes &d : datagrams) {
		std::memcpy(buffer, d.data(), d.size());
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		msg.SetSize(static_cast<int>(d.size()));
		if (msg.ReadShort() != side.peerId) {
			ADD_FAILURE() << "a datagram from a stranger";
			continue;
		}
		int sequence = 0;
		bool accepted;
		{
			// The scope holds the channel call alone, because the vectors and messages of the test
			// allocate as well and would spoil the count.
			CountedAllocations counted;
			accepted = side.channel->Process(side.peerAddress, time, msg, sequence);
			allocations += counted.Count();
		}
		ASSERT_FALSE(side.channel->IsMalformed());
		if (!accepted) {
			continue;
		}
		// Loss may leave gaps in the numbers, but a copy or a late arrival must never be accepted,
		// so each number has to be above the last.
		ASSERT_GT(sequence, side.lastUnreliable) << "an unreliable message twice or after a newer one";
		side.lastUnreliable = sequence;
		side.unreliableReceived++;
		const int size = msg.GetSize() - msg.GetReadCount();
		const Bytes got(msg.GetReadData() + msg.GetReadCount(), msg.GetReadData() + msg.GetSize());
		ASSERT_EQ(got, UnreliableContent(other.salt, sequence, size)) << "unreliable " << sequence;

		kaBitMsg in;
		in.InitWrite(reliable, sizeof(reliable));
		// One datagram can bring several records, so they are taken out until none is left.
		for (;;) {
			bool got1;
			{
				CountedAllocations counted;
				got1 = side.channel->GetReliableMessage(in);
				allocations += counted.Count();
			}
			if (!got1) {
				break;
			}
			// Counted before the check because reliable messages are numbered from 1, as in Send.
			// A lost, repeated or swapped one would show up as wrong content at this number.
			side.reliableReceived++;
			const Bytes r(reliable, reliable + in.GetSize());
			ASSERT_EQ(r, ReliableContent(other.salt, side.reliableReceived)) << "reliable " << side.reliableReceived;
		}
	}
}

void Send(Side &side, std::mt19937 &rng, int time, bool newMessages, long &allocations) {
	kaMsgChannel &c = *side.channel;
	if (newMessages && rng() % 3 == 0) {
		// The number moves on only if the message is queued. A refused one is built again with the
		// same number next time, so the receiver sees no gap.
		const Bytes r = ReliableContent(side.salt, side.reliableSent + 1);
		kaBitMsg msg;
		msg.InitRead(r.data(), static_cast<int>(r.size()));
		bool queued;
		{
			CountedAllocations counted;
			queued = c.SendReliableMessage(msg);
			allocations += counted.Count();
		}
		if (queued) {
			side.reliableSent++;
		} else {
			side.reliableRefused++;
		}
	}
	// Once no new messages are due, empty ones still go out: they carry the acknowledgements and
	// the reliable records that are still waiting.
	const int size = newMessages ? RandomSize(rng, 0, kaMsgChannel::MAX_UNPACKED_SIZE) : 0;
	// The content is tied to the number the message will go out with, so it is taken before the
	// send. A refusal spends no number, and the next attempt then uses it again.
	const Bytes u = UnreliableContent(side.salt, c.GetOutgoingSequence(), size);
	kaBitMsg msg;
	msg.InitRead(u.data(), static_cast<int>(u.size()));
	// Starts only after the message has been built, so the vectors above are not counted. Each way
	// out below adds the count before returning.
	CountedAllocations counted;
	if (c.UnsentFragmentsLeft()) {
		if (side.serverStyle) {
			while (c.UnsentFragmentsLeft() && c.ReadyToSendFragment(time, 50)) {
				c.SendNextFragment(*side.port, time);
			}
		} else {
			while (c.UnsentFragmentsLeft()) {
				c.SendNextFragment(*side.port, time);
			}
		}
		allocations += counted.Count();
		// No new message is started in the same call. SendMessage throws while fragments are left,
		// and with a rate limit some may remain.
		return;
	}
	if (!c.ReadyToSend(time)) {
		allocations += counted.Count();
		return;
	}
	if (c.SendMessage(*side.port, time, msg) < 0) {
		side.unreliableRefused++;
	}
	allocations += counted.Count();
}

// Counts what the channel prints without keeping it: a recorded text would be an allocation of
// the test's own inside the counted calls.
class CountingCommon : public FakeCommon {
public:
	void Printf(const char *, ...) override { printed++; }
	void VPrintf(const char *, va_list) override { printed++; }
	void DPrintf(const char *, ...) override {}
	void Warning(const char *, ...) override { warned++; }
	int printed = 0;
	int warned = 0;
};

// Sends the output of both library and engine to the counting object by swapping two global
// pointers, and restores them at the end of the scope. It must end before the objects it replaced
// do.
class ScopedCountingCommon {
public:
	ScopedCountingCommon() : savedLib(kaLib::common), savedEngine(common) {
		kaLib::common = &counting;
		common = &counting;
	}
	~ScopedCountingCommon() {
		kaLib::common = savedLib;
		common = savedEngine;
	}
	CountingCommon counting;

private:
	kaCommon *savedLib;
	kaCommon *savedEngine;
};

struct LinkParam {
	const char *host;
	// The port's own impairment simulation instead of the test's: it delays, so copies overtake.
	bool platformImpairment;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// without it a failure would show raw bytes.
void PrintTo(const LinkParam &param, std::ostream *os) {
	*os << param.host << (param.platformImpairment ? " through the port's impairment" : " through the test's impairment");
}

// A global, since the clock is passed as a plain function pointer. The test moves it once a round,
// so the delays follow the script and not real time.
int scriptedClock = 0;
int ScriptedClock() {
	return scriptedClock;
}

class ScopedPlatformImpairment {
public:
	// Does nothing when off, so the test can declare it in either case. The settings are global,
	// so the destructor puts them back to 0 and removes the clock, or later tests would run over a
	// bad link.
	explicit ScopedPlatformImpairment(bool on) : active(on) {
		if (active) {
			Sys_NetImpairmentSeed(4242);
			Sys_NetImpairmentSetClock(ScriptedClock);
			cvarSystem->SetCVarInteger("net_forceDrop", 5);
			cvarSystem->SetCVarInteger("net_forceDuplicate", 5);
			cvarSystem->SetCVarInteger("net_forceLatency", 10);
			cvarSystem->SetCVarInteger("net_forceJitter", 40);
		}
	}
	~ScopedPlatformImpairment() {
		if (active) {
			for (const char *name : {"net_forceDrop", "net_forceDuplicate", "net_forceLatency", "net_forceJitter"}) {
				cvarSystem->SetCVarInteger(name, 0);
			}
			Sys_NetImpairmentSetClock(nullptr);
		}
	}

private:
	bool active;
};

class MsgChannelLoopbackTest : public MsgChannelTest, public ::testing::WithParamInterface<LinkParam> {};

// Both sides send in each round, then both receive, for 2500 rounds of new traffic. After that
// only empty messages flow until every queued reliable has arrived and no fragments remain, or
// until 3000 more rounds have passed, which counts as a failure.
TEST_P(MsgChannelLoopbackTest, ExchangeOverALossyLinkDeliversReliablesOnceInOrder) {
	const LinkParam param = GetParam();
	ScopedPlatformImpairment impairment(param.platformImpairment);
	LoopbackPair pair(param.host);
	if (!pair.Ok() || pair.adrA.type == NA_BAD) {
		GTEST_SKIP() << "no loopback socket for " << param.host;
	}
	pair.a.SetMaxOutgoingRate(0);
	// 400000 bytes a second is 6400 in a round of 16 ms. A large message therefore has to spread
	// over several rounds on this side, while a has no limit, so both ways of sending fragments
	// are used.
	pair.b.SetMaxOutgoingRate(400000);
	// The id is the peer's, not the side's own: a expects datagrams bearing b's id 2, and b
	// expects a's id 1.
	Side a{&pair.a, &pair.portA, pair.adrB, 2, false, 0xA11CEu};
	Side b{&pair.b, &pair.portB, pair.adrA, 1, true, 0xB0Bu};
	std::mt19937 rng(20261219);
	// Declared last of the scoped helpers, so it is undone first. Any recorded text would show up
	// as an allocation in the counts.
	ScopedCountingCommon quiet;
	long allocations = 0;
	int time = 1000;
	const int rounds = 2500;
	int round = 0;
	for (; round < rounds + 3000; round++) {
		const bool newMessages = round < rounds;
		if (!newMessages && b.reliableReceived == a.reliableSent && a.reliableReceived == b.reliableSent &&
		    !pair.a.UnsentFragmentsLeft() && !pair.b.UnsentFragmentsLeft()) {
			break;
		}
		time += 16;
		scriptedClock = time;
		// The delay lines take their storage with the first datagram they hold.
		if (round == 20) {
			allocations = 0;
		}
		Send(a, rng, time, newMessages, allocations);
		Send(b, rng, time, newMessages, allocations);
		std::vector<Bytes> toB = LoopbackPair::Drain(pair.portB);
		std::vector<Bytes> toA = LoopbackPair::Drain(pair.portA);
		if (!param.platformImpairment) {
			Impair(toB, rng);
			Impair(toA, rng);
		}
		Receive(b, a, toB, time, allocations);
		Receive(a, b, toA, time, allocations);
		// A fatal failure inside Receive ends only that function, so the loop has to stop here or
		// it would go on with broken state.
		if (HasFatalFailure()) {
			return;
		}
	}
	SCOPED_TRACE("rounds " + std::to_string(round) + ", reliable sent " + std::to_string(a.reliableSent) + "/" +
	             std::to_string(b.reliableSent) + ", received " + std::to_string(b.reliableReceived) + "/" +
	             std::to_string(a.reliableReceived));
	EXPECT_LT(round, rounds + 3000) << "the reliable messages never all arrived";
	EXPECT_EQ(b.reliableReceived, a.reliableSent);
	EXPECT_EQ(a.reliableReceived, b.reliableSent);
	EXPECT_EQ(allocations, 0) << "the channel allocated while sending or receiving";
	// Every kind of outcome came up.
	EXPECT_GT(a.reliableSent, 100);
	// These minimums guard the test itself. If a change in sizes or rates meant that nothing was
	// dropped or refused any more, the checks above would pass without having tested those paths.
	EXPECT_GT(a.unreliableReceived + b.unreliableReceived, rounds / 2);
	EXPECT_GT(pair.a.GetIncomingDroppedPackets() + pair.b.GetIncomingDroppedPackets(), 0.0f);
	EXPECT_GT(a.reliableRefused + b.reliableRefused, 0);
	EXPECT_GT(a.unreliableRefused + b.unreliableRefused, 0);
	// Every refusal of a reliable message warned; nothing else did.
	EXPECT_EQ(quiet.counting.warned, a.reliableRefused + b.reliableRefused);
}

INSTANTIATE_TEST_SUITE_P(Links, MsgChannelLoopbackTest,
                         ::testing::Values(LinkParam{"127.0.0.1", false}, LinkParam{"::1", false},
                                           LinkParam{"127.0.0.1", true}, LinkParam{"::1", true}),
                         [](const ::testing::TestParamInfo<LinkParam> &info) {
	                         // Test names may hold only letters, digits and underscores, so the
	                         // host is turned into a word: "::1" through the port's own impairment
	                         // becomes "IPv6PortImpairment".
	                         return std::string(info.param.host[0] == ':' ? "IPv6" : "IPv4") +
	                                (info.param.platformImpairment ? "PortImpairment" : "TestImpairment");
                         });

} // namespace

}  // namespace VELMOR_FILE_SCOPE
