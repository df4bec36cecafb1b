/*
 * Runs two zero-run packers side by side on identical input and requires the same return values,
 * bytes, compression ratio and internal state from both. Probe exposes the protected state of
 * either packer as a State, and PackBoth and UnpackBoth compare those after each call, so a
 * difference shows at the call that caused it. The tests feed these helpers random, edge-case,
 * truncated and garbage data over word sizes from 1 to 16 bits. Random input comes from generators
 * with fixed seeds, so a failing round repeats on the next run.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File_BitMsg.h"
#include "engine/files/File_Memory.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/compress/Compressor.h"
#include "lib/compress/WordByWordZeroRun.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Bytes = std::vector<uint8_t>;

// Has to equal the size of the packers' own stream buffer. State keeps only a pointer, which
// carries no size, so its comparison relies on this number; Probe::Get checks the match at compile
// time.
const size_t STREAM_BUFFER_BYTES = 65536;

// A snapshot of the counters, but not of the buffer: streamBuffer points into the live packer.
// Compare two states before either packer runs again or is destroyed, or the counters and the
// bytes will belong to different moments.
struct State {
	int inTotal, inLength, inByte, inBit;
	bool inExhausted;
	int64_t inDataOffset;   // into the own stream buffer, or the caller's address
	int outTotal, outLength, outByte, outBit;
	int64_t outDataOffset;
	const uint8_t *streamBuffer;

	// The buffers are compared by content because each packer has its own at a different address.
	// All 65536 bytes count, including those beyond the current position, so stale leftovers must
	// match too.
	bool operator==(const State &o) const {
		return inTotal == o.inTotal && inLength == o.inLength && inByte == o.inByte && inBit == o.inBit &&
		       inExhausted == o.inExhausted && inDataOffset == o.inDataOffset && outTotal == o.outTotal &&
		       outLength == o.outLength && outByte == o.outByte && outBit == o.outBit &&
		       outDataOffset == o.outDataOffset &&
		       std::memcmp(streamBuffer, o.streamBuffer, STREAM_BUFFER_BYTES) == 0;
	}
};

// Deriving gives access to the base's protected members. Because the base is a template parameter,
// they have to be named through this-> to be looked up at all.
template <class Base>
class Probe : public Base {
public:
	State Get() const {
		static_assert(sizeof(this->streamBuffer) == STREAM_BUFFER_BYTES);
		// Turns a pointer into something two packers at different addresses can share. A pointer
		// into the packer's own buffer becomes its offset, zero or more.
		auto offset = [this](const uint8_t *p) -> int64_t {
			if (p >= this->streamBuffer && p < this->streamBuffer + sizeof(this->streamBuffer)) {
				return p - this->streamBuffer;
			}
			// Foreign addresses become negative, so they can't be mistaken for an offset: a null
			// pointer gives -1, while the start of the own buffer gives 0. While packing, both
			// packers read the same source bytes, so these values agree as well.
			return -static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)) - 1;
		};
		return State{ this->inTotal, this->inLength, this->inByte, this->inBit, this->inExhausted,
		              offset(this->inData), this->outTotal, this->outLength, this->outByte, this->outBit,
		              offset(this->outData), this->streamBuffer };
	}
};

using Reference = Probe<WordByWordZeroRun>;
using Packer = Probe<kaCompressor_RunLength_ZeroBased>;

// Leaves out the stream buffer contents. If a comparison fails and both texts are identical, the
// difference lies in those bytes.
std::string Describe(const State &s) {
	char text[256];
	std::snprintf(text, sizeof(text), "in %d/%d/%d/%d ex %d data %lld out %d/%d/%d/%d data %lld", s.inTotal, s.inLength,
	              s.inByte, s.inBit, s.inExhausted, static_cast<long long>(s.inDataOffset), s.outTotal, s.outLength,
	              s.outByte, s.outBit, static_cast<long long>(s.outDataOffset));
	return text;
}

// Inputs shaped like snapshots: stretches of noise, of sparse bits, of zeros, of runs that
// end exactly on the longest run a word can count.
Bytes RandomInput(std::mt19937 &rng, int length, int wordBits) {
	Bytes d;
	d.reserve(static_cast<size_t>(length));
	while (static_cast<int>(d.size()) < length) {
		const int n = 1 + static_cast<int>(rng() % 64);
		switch (rng() % 6) {
		case 0:
			for (int i = 0; i < n; i++) {
				d.push_back(static_cast<uint8_t>(rng()));
			}
			break;
		case 1:
			for (int i = 0; i < n; i++) {
				d.push_back(rng() % 8 == 0 ? static_cast<uint8_t>(1u << (rng() % 8)) : 0);
			}
			break;
		case 2:
			d.insert(d.end(), static_cast<size_t>(n * (1 + rng() % 40)), 0);
			break;
		case 3: {
			// A bit, then zero words up to, at or just past a whole run, then a bit.
			const int64_t bit = static_cast<int64_t>(d.size()) * 8;
			// The run is a full count of zero words, give or take two words. For 3-bit words that
			// is 24 bits plus -6 to 6. Starting at byte 10 with no offset, the first set bit is
			// bit 80 and the closing one is bit 80 + 1 + 24 = 105, which is bit 1 of byte 13. The
			// cast to int comes before the subtraction because the generator's unsigned result
			// would wrap below zero.
			const int64_t runBits = (int64_t(1) << wordBits) * wordBits + (static_cast<int>(rng() % 5) - 2) * wordBits;
			const int64_t bytes = (runBits + 16 + 7) / 8;
			// Leaves the switch without adding anything, and the outer loop draws another shape. A
			// full run of 16-bit words takes about 131072 bytes and still fits; 17-bit words would
			// already exceed the limit.
			if (bytes > 200000) {
				break;
			}
			d.insert(d.end(), static_cast<size_t>(bytes), 0);
			d[static_cast<size_t>(bit / 8)] |= 1;
			const int64_t last = bit + 1 + runBits;
			if (last / 8 < static_cast<int64_t>(d.size())) {
				d[static_cast<size_t>(last / 8)] |= static_cast<uint8_t>(1u << (last % 8));
			}
			break;
		}
		default:
			for (int i = 0; i < n; i++) {
				d.push_back(rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : 0);
			}
			break;
		}
	}
	// The last stretch usually overshoots, so the result is cut to the exact length. A closing bit
	// or part of a run can be lost here.
	d.resize(static_cast<size_t>(length));
	return d;
}

// One length in sixteen reaches up to 20000 bytes, three stay below 2048 and the rest below 64,
// which keeps thousands of rounds quick. Zero is a possible result, so empty writes and reads get
// covered too.
int RandomLength(std::mt19937 &rng) {
	switch (rng() % 16) {
	case 0:
		return static_cast<int>(rng() % 20001);
	case 1:
	case 2:
	case 3:
		return static_cast<int>(rng() % 2048);
	default:
		return static_cast<int>(rng() % 64);
	}
}

// Packs the same writes with both; fails the test at the first difference.
Bytes PackBoth(const std::vector<Bytes> &writes, int wordBits, const std::vector<bool> &finishAfter, bool viaBitMsg) {
	// A zero word packs into two: the packed stream is at most twice the input and a tail.
	size_t capacity = 64;
	for (const Bytes &w : writes) {
		capacity += 2 * w.size() + 8;
	}
	std::vector<uint8_t> refMsgBuffer(capacity), newMsgBuffer(capacity);
	kaBitMsg refMsg, newMsg;
	refMsg.InitWrite(refMsgBuffer.data(), static_cast<int>(refMsgBuffer.size()));
	newMsg.InitWrite(newMsgBuffer.data(), static_cast<int>(newMsgBuffer.size()));
	kaFile_BitMsg refBitFile(refMsg), newBitFile(newMsg);
	kaFile_Memory refMemFile("ref"), newMemFile("new");
	// The two arms have unrelated pointer types as far as the conditional operator is concerned,
	// so one is cast to the base and the other converts to match.
	kaFile *refFile = viaBitMsg ? static_cast<kaFile *>(&refBitFile) : &refMemFile;
	kaFile *newFile = viaBitMsg ? static_cast<kaFile *>(&newBitFile) : &newMemFile;

	// Each object contains a 65536-byte stream buffer, so the pair would take more than 128 KB of
	// stack.
	auto ref = std::make_unique<Reference>();
	auto packer = std::make_unique<Packer>();
	ref->Init(refFile, true, wordBits);
	packer->Init(newFile, true, wordBits);
	for (size_t i = 0; i < writes.size(); i++) {
		const int length = static_cast<int>(writes[i].size());
		EXPECT_EQ(packer->Write(writes[i].data(), length), ref->Write(writes[i].data(), length));
		const State a = ref->Get(), b = packer->Get();
		EXPECT_TRUE(a == b) << "write " << i << " of " << length << " bytes, " << wordBits << "-bit words\nref " << Describe(a)
		                    << "\nnew " << Describe(b);
		// Finishing between writes checks that both packers carry on identically with the same
		// object and file afterwards.
		if (finishAfter[i]) {
			ref->FinishCompress();
			packer->FinishCompress();
		}
	}
	// When the last write was already followed by a finish, this is a second one in a row, and
	// both packers must treat it alike.
	ref->FinishCompress();
	packer->FinishCompress();
	EXPECT_EQ(packer->GetCompressionRatio(), ref->GetCompressionRatio());
	Bytes refBytes, newBytes;
	if (viaBitMsg) {
		refBytes.assign(refMsgBuffer.data(), refMsgBuffer.data() + refMsg.GetSize());
		newBytes.assign(newMsgBuffer.data(), newMsgBuffer.data() + newMsg.GetSize());
	} else {
		refBytes.assign(refMemFile.GetDataPtr(), refMemFile.GetDataPtr() + refMemFile.Length());
		newBytes.assign(newMemFile.GetDataPtr(), newMemFile.GetDataPtr() + newMemFile.Length());
	}
	EXPECT_EQ(newBytes, refBytes) << wordBits << "-bit words, " << writes.size() << " writes";
	// Callers get the reference packer's bytes, so the unpacking tests start from a stream that
	// doesn't depend on the packer being tested.
	return refBytes;
}

// Unpacks with both through a series of reads of the given lengths into buffers that start out
// holding the same stale pattern; return values, every buffer byte and the state must agree.
void UnpackBoth(const Bytes &packed, int wordBits, const std::vector<int> &reads, bool viaBitMsg) {
	kaBitMsg refMsg, newMsg;
	refMsg.InitRead(packed.data(), static_cast<int>(packed.size()));
	newMsg.InitRead(packed.data(), static_cast<int>(packed.size()));
	const kaBitMsg &refConst = refMsg, &newConst = newMsg;
	kaFile_BitMsg refBitFile(refConst), newBitFile(newConst);
	kaFile_Memory refMemFile("ref", reinterpret_cast<const char *>(packed.data()), static_cast<int>(packed.size()));
	kaFile_Memory newMemFile("new", reinterpret_cast<const char *>(packed.data()), static_cast<int>(packed.size()));
	kaFile *refFile = viaBitMsg ? static_cast<kaFile *>(&refBitFile) : &refMemFile;
	kaFile *newFile = viaBitMsg ? static_cast<kaFile *>(&newBitFile) : &newMemFile;

	auto ref = std::make_unique<Reference>();
	auto packer = std::make_unique<Packer>();
	ref->Init(refFile, false, wordBits);
	packer->Init(newFile, false, wordBits);
	for (size_t i = 0; i < reads.size(); i++) {
		// The 16 extra bytes lie past the length passed to Read. They are compared as well, so a
		// write beyond the requested end that only one packer makes is caught. They also keep the
		// buffer non-empty when the read length is 0.
		Bytes refOut(static_cast<size_t>(reads[i]) + 16), newOut;
		for (size_t j = 0; j < refOut.size(); j++) {
			refOut[j] = static_cast<uint8_t>(j * 37 + 11);
		}
		newOut = refOut;
		const int refResult = ref->Read(refOut.data(), reads[i]);
		const int newResult = packer->Read(newOut.data(), reads[i]);
		EXPECT_EQ(newResult, refResult) << "read " << i << " of " << reads[i] << " bytes, " << wordBits << "-bit words";
		EXPECT_EQ(newOut, refOut) << "read " << i << " of " << reads[i] << " bytes, " << wordBits << "-bit words";
		State a = ref->Get(), b = packer->Get();
		// The output buffers are the test's own and differ by address.
		a.outDataOffset = b.outDataOffset = 0;
		EXPECT_TRUE(a == b) << "read " << i << ", " << wordBits << "-bit words\nref " << Describe(a) << "\nnew " << Describe(b);
		EXPECT_EQ(packer->GetCompressionRatio(), ref->GetCompressionRatio());
	}
}

TEST(ZeroRunPackerTest, PacksAsTheWordByWordPacker) {
	std::mt19937 rng(20261219);
	// The EXPECT checks in PackBoth record a failure but don't end the test, so the loop condition
	// stops it after the first bad round.
	for (int round = 0; round < 12000 && !testing::Test::HasFailure(); round++) {
		// Every third round uses 3-bit words and the others draw 1 to 16. The output kind
		// alternates by even and odd rounds, so 3-bit words meet both kinds: round 0 goes through
		// a bit message, round 3 through a memory file.
		const int wordBits = round % 3 == 0 ? 3 : 1 + static_cast<int>(rng() % 16);
		std::vector<Bytes> writes;
		std::vector<bool> finishAfter;
		const int numWrites = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 4) : 1;
		for (int i = 0; i < numWrites; i++) {
			writes.push_back(RandomInput(rng, RandomLength(rng), wordBits));
			finishAfter.push_back(rng() % 4 == 0);
		}
		PackBoth(writes, wordBits, finishAfter, round % 2 == 0);
	}
}

TEST(ZeroRunPackerTest, FillsAndSendsTheStreamBufferAsTheWordByWordPacker) {
	// More output than one stream buffer holds, in one write and across several.
	std::mt19937 rng(7);
	for (int wordBits : { 1, 3, 8, 13, 16 }) {
		Bytes noise(70000);
		for (uint8_t &b : noise) {
			// Setting the lowest bit rules out zero bytes. With 8-bit words nothing can then be
			// shortened, so the 70000 bytes of input need at least 70000 bytes of output, more
			// than one 65536-byte buffer.
			b = static_cast<uint8_t>(rng() | 1);
		}
		PackBoth({ noise }, wordBits, { false }, false);
		PackBoth({ RandomInput(rng, 30000, wordBits), noise, RandomInput(rng, 30000, wordBits) }, wordBits,
		         { false, false, false }, wordBits % 2 == 0);
	}
}

TEST(ZeroRunPackerTest, EdgesOfTheInput) {
	// Empty and tiny inputs, all zeros, a set last bit, ends on and off a word boundary.
	for (int wordBits = 1; wordBits <= 16; wordBits++) {
		// Lengths up to 20 bytes reach both kinds of ending. With 3-bit words, 3 bytes are exactly
		// 8 words, which is also the longest run when they are zero, while 4 bytes are 10 words
		// and 2 bits left over.
		for (int length = 0; length <= 20; length++) {
			for (uint8_t fill : { 0x00, 0xFF, 0x80, 0x01 }) {
				Bytes d(static_cast<size_t>(length), fill);
				PackBoth({ d }, wordBits, { false }, false);
				PackBoth({ d, d }, wordBits, { false, false }, true);
			}
		}
	}
	// Write refuses what it cannot pack, leaving the stream as it was.
	auto ref = std::make_unique<Reference>();
	auto packer = std::make_unique<Packer>();
	kaFile_Memory a("a"), b("b");
	ref->Init(&a, true, 3);
	packer->Init(&b, true, 3);
	const uint8_t byte = 5;
	EXPECT_EQ(packer->Write(&byte, 0), 0);
	EXPECT_EQ(packer->Write(&byte, -1), 0);
	// Only packer was asked to write. The untouched ref still shows the state right after Init, so
	// equality proves that the refused calls changed nothing.
	EXPECT_TRUE(ref->Get() == packer->Get());
}

TEST(ZeroRunPackerTest, UnpacksAsTheWordByWordPacker) {
	std::mt19937 rng(424242);
	for (int round = 0; round < 8000 && !testing::Test::HasFailure(); round++) {
		const int wordBits = round % 3 == 0 ? 3 : 1 + static_cast<int>(rng() % 16);
		const Bytes input = RandomInput(rng, RandomLength(rng), wordBits);
		Bytes packed;
		switch (rng() % 4) {
		case 0:
			// Garbage.
			packed = RandomInput(rng, RandomLength(rng), wordBits);
			break;
		case 1:
			// Truncated.
			packed = PackBoth({ input }, wordBits, { false }, false);
			// The new length runs from 0 to one less than the old, so at least one byte is lost: 5
			// bytes shrink to between 0 and 4. The empty check avoids a remainder by zero.
			packed.resize(packed.empty() ? 0 : rng() % packed.size());
			break;
		default:
			packed = PackBoth({ input }, wordBits, { false }, false);
			break;
		}
		std::vector<int> reads;
		switch (rng() % 3) {
		case 0:
			reads = { static_cast<int>(input.size()) };
			break;
		case 1:
			// This length has no relation to the input, so the read may stop in the middle of the
			// stream or ask for more than it holds.
			reads = { 1 + static_cast<int>(rng() % 3000) };
			break;
		default:
			// Two to four reads of 0 to 699 bytes on one object: state left by one read, perhaps
			// from inside a run, has to carry over the same way in both.
			for (int i = 0, n = 2 + static_cast<int>(rng() % 3); i < n; i++) {
				reads.push_back(static_cast<int>(rng() % 700));
			}
			break;
		}
		UnpackBoth(packed, wordBits, reads, round % 2 == 0);
	}
}

TEST(ZeroRunPackerTest, UnpacksLongStreamsAsTheWordByWordPacker) {
	// Streams longer than the stream buffer, so the input is refilled mid-symbol.
	std::mt19937 rng(99);
	for (int wordBits : { 1, 3, 7, 8, 16 }) {
		const Bytes input = RandomInput(rng, 150000, wordBits);
		const Bytes packed = PackBoth({ input }, wordBits, { false }, false);
		UnpackBoth(packed, wordBits, { static_cast<int>(input.size()) }, wordBits % 2 == 0);
		// The first three reads ask for 160000 bytes of a 150000-byte input, so the third crosses
		// the end and the last starts after it. The flag is the opposite of the call above, so
		// each word size is unpacked from both kinds of file.
		UnpackBoth(packed, wordBits, { 40000, 50000, 70000, 100 }, wordBits % 2 != 0);
		Bytes noise(140000);
		for (uint8_t &b : noise) {
			b = static_cast<uint8_t>(rng());
		}
		// Raw noise read as packed data. Its 140000 bytes are more than two full stream buffers,
		// so refills happen at whatever bit position the random symbols lead to.
		UnpackBoth(noise, wordBits, { 100000, 300000 }, false);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
