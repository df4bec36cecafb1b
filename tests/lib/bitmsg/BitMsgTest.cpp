/*
 * Checks a bit-packed message stream by writing values, reading them back and comparing the raw
 * bytes, bit positions, recorded warnings and thrown errors with expected ones. Small hand-worked
 * cases fix the layout, and seeded random runs compare the stream with two independent models, one
 * holding a bool per bit and one working byte by byte. The later tests put a delta layer on top,
 * where a field is compared with a base message and goes out in full only when it differs. Its
 * write and read helpers have to visit the fields in the same order and widths, because the stream
 * carries no field names.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "lib/math/Vector.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class BitMsgTest : public LibTest {};

// Copies whole bytes, so a begun last byte is included together with its zero free bits.
std::vector<uint8_t> Bytes(const kaBitMsg &msg) {
	return std::vector<uint8_t>(msg.GetReadData(), msg.GetReadData() + msg.GetSize());
}

// An independent model of the stream: one bool per bit, LSB-first within bytes.
struct BitModel {
	// Bit i of the stream belongs to bit i % 8 of byte i / 8.
	std::vector<bool> bits;
	// Takes the low n bits and ignores the rest, so a sign-extended negative value can be passed
	// as it is. With n at most 32 the shift stays within 0..31.
	void Put(uint32_t value, int n) {
		for (int i = 0; i < n; i++) {
			bits.push_back(((value >> i) & 1) != 0);
		}
	}
	// Pads with zeros up to the next whole byte and adds nothing when already on a boundary.
	void Align() {
		while (bits.size() % 8 != 0) {
			bits.push_back(false);
		}
	}
	std::vector<uint8_t> ToBytes() const {
		// Rounds up to whole bytes: 11 bits need (11 + 7) / 8 = 2. The zero fill supplies the
		// unused high bits of the last byte.
		std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
		for (size_t i = 0; i < bits.size(); i++) {
			if (bits[i]) {
				out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
			}
		}
		return out;
	}
};

TEST_F(BitMsgTest, PacksLowBitFirst) {
	// The non-zero fill shows that the writer clears a byte when it begins it; merging into the
	// old 0xEE would give other values below.
	uint8_t buf[2] = {0xEE, 0xEE};
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	msg.WriteBits(5, 3);
	msg.WriteBits(0xAB, 8);
	// 5 fills bits 0..2. The low five bits of 0xAB (01011) go above it as 0x58, giving 0x5D, and
	// the three bits left over (101) begin the next byte as 0x05.
	EXPECT_EQ(buf[0], 0x5D);
	EXPECT_EQ(buf[1], 0x05);    // the free high bits of a begun byte are zero
	EXPECT_EQ(msg.GetSize(), 2);
	EXPECT_EQ(msg.GetWriteBit(), 3);
	EXPECT_EQ(msg.GetNumBitsWritten(), 11);
	EXPECT_EQ(msg.GetRemainingWriteBits(), 5);

	// Reading has its own position, so a message still open for writing can be read from its
	// start.
	EXPECT_EQ(msg.ReadBits(3), 5);
	EXPECT_EQ(msg.ReadBits(8), 0xAB);
	EXPECT_EQ(msg.GetNumBitsRead(), 11);
}

TEST_F(BitMsgTest, SignedValuesAndWideWords) {
	uint8_t buf[16];
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	// A negative width means a signed field: -8 stores eight bits, and reading with -8 extends the
	// sign. The same byte 0xFF reads as -1 with width -8 and as 255 with width 8.
	msg.WriteBits(-1, -8);
	msg.WriteLong(0x12345678);
	msg.WriteShort(-2);
	// Words lie low byte first, so 0x12345678 covers bytes 1..4 from 0x78 to 0x12, and -2 as a
	// short is 0xFE, 0xFF.
	EXPECT_EQ(buf[1], 0x78);
	EXPECT_EQ(buf[4], 0x12);
	EXPECT_EQ(buf[5], 0xFE);
	EXPECT_EQ(buf[6], 0xFF);
	EXPECT_EQ(msg.ReadBits(-8), -1);
	msg.BeginReading();
	EXPECT_EQ(msg.ReadBits(8), 255);
	EXPECT_EQ(msg.ReadLong(), 0x12345678);
	EXPECT_EQ(msg.ReadShort(), -2);
	EXPECT_TRUE(Common().warnings.empty());

	// The two positions are rewound separately; without the second call the float would be read
	// from where ReadShort stopped.
	msg.BeginWriting();
	msg.BeginReading();
	msg.WriteFloat(-1.5f);
	EXPECT_EQ(msg.ReadFloat(), -1.5f);
}

TEST_F(BitMsgTest, OutOfRangeValueWarnsAndKeepsLowBits) {
	uint8_t buf[8];
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	msg.WriteBits(300, 8);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("kaBitMsg::WriteBits: value overflow 300 8"), std::string::npos);
	// 300 is 256 + 44, and only the low eight bits are kept.
	EXPECT_EQ(buf[0], 44);

	Common().Clear();
	// Signed eight bits hold -128..127, so only -129 warns. Width 32 takes every int, negative
	// ones included.
	msg.WriteBits(-129, -8);
	msg.WriteBits(-128, -8);
	msg.WriteBits(-1, 32);
	EXPECT_EQ(Common().warnings.size(), 1u);
}

TEST_F(BitMsgTest, BadCallsAreErrors) {
	uint8_t buf[4];
	kaBitMsg reader;
	reader.InitRead(buf, sizeof(buf));
	// A message opened with InitRead refuses writes.
	EXPECT_THROW(reader.WriteBits(1, 1), kaException);

	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	// The accepted widths are 1..32 and -1..-31. A full word has no signed form of its own, so -32
	// is refused just like 0 and 33.
	for (int n : {0, 33, -32}) {
		EXPECT_THROW(msg.WriteBits(0, n), kaException) << n;
		EXPECT_THROW(msg.ReadBits(n), kaFatalErrorForTest) << n;
	}
	// Five bytes exceed the whole four-byte buffer, so emptying the message could not make room
	// for them.
	EXPECT_THROW(msg.GetByteSpace(5), kaFatalErrorForTest);
	EXPECT_THROW(msg.GetByteSpace(-1), kaFatalErrorForTest);
	EXPECT_THROW(msg.WriteData(nullptr, 2), kaFatalErrorForTest);
	EXPECT_THROW(msg.WriteData(buf, -1), kaFatalErrorForTest);

	// Without a buffer a read is a fatal error, unlike a read past the end of a buffer, which
	// returns -1.
	kaBitMsg empty;
	EXPECT_THROW(empty.ReadBits(1), kaFatalErrorForTest);
}

TEST_F(BitMsgTest, Overflow) {
	uint8_t buf[2];
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	msg.WriteBits(0x3FF, 10);
	// 10 + 7 = 17 bits do not fit in 16, which is fatal unless overflow has been allowed.
	EXPECT_THROW(msg.WriteBits(0x7F, 7), kaFatalErrorForTest);

	// The refused write left the ten bits in place, so the same seven bits overflow again, this
	// time by emptying the message.
	msg.SetAllowOverflow(true);
	msg.WriteBits(0x7F, 7);
	EXPECT_TRUE(msg.IsOverflowed());
	EXPECT_EQ(msg.GetSize(), 0);    // emptied, and the value dropped
	EXPECT_EQ(Common().Output(), "kaBitMsg: overflow\n");
	// 17 bits are wider than the whole buffer, so this stays fatal even with overflow allowed.
	EXPECT_THROW(msg.WriteBits(0, 17), kaFatalErrorForTest);

	// Byte space that does not fit lands at the start of the emptied buffer.
	msg.BeginWriting();
	// One bit uses up byte 0, because byte space starts on a byte boundary. Only one byte is then
	// left for the two requested.
	msg.WriteBits(1, 1);
	EXPECT_EQ(msg.GetByteSpace(2), buf);
	EXPECT_TRUE(msg.IsOverflowed());
	EXPECT_EQ(msg.GetSize(), 2);
}

TEST_F(BitMsgTest, StringsAlignAndLimit) {
	uint8_t buf[32];
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	// The single bit shows the alignment: the string starts at byte 1 and its terminator is sent
	// too.
	msg.WriteBits(1, 1);
	msg.WriteString("ab");
	const std::vector<uint8_t> expected = {0x01, 'a', 'b', 0};
	EXPECT_EQ(Bytes(msg), expected);

	struct Case {
		const char *text;
		int maxLength;
		std::string sent;
	};
	// maxLength counts the terminator: 4 sends three characters, and both 1 and 0 send only the
	// terminator. -1 sets no limit, a null text goes out as an empty string, and byte 0xFF is
	// replaced by a dot. That literal is split because 'b' would otherwise be taken as part of the
	// hex escape.
	const Case cases[] = {
		{"abcdef", 4, "abc"},
		{"abcdef", 1, ""},
		{"abcdef", 0, ""},
		{"abcdef", 6, "abcde"},
		{"abcdef", 7, "abcdef"},
		{"abcdef", -1, "abcdef"},
		{nullptr, -1, ""},
		{"a\xff" "b", -1, "a.b"},
	};
	for (const Case &c : cases) {
		msg.BeginWriting();
		msg.WriteString(c.text, c.maxLength);
		std::string sent(reinterpret_cast<const char *>(buf), static_cast<size_t>(msg.GetSize()));
		EXPECT_EQ(sent, c.sent + std::string(1, '\0')) << c.sent;
	}

	// '%' comes back as a dot. The second string is longer than out: seven characters and a
	// terminator are stored and the rest is consumed, so the third read finds the end of the
	// message and not the string's tail.
	msg.BeginWriting();
	msg.WriteString("50%");
	msg.WriteString("truncated here");
	msg.BeginReading();
	char out[8];
	EXPECT_EQ(msg.ReadString(out, sizeof(out)), 3);
	EXPECT_STREQ(out, "50.");
	EXPECT_EQ(msg.ReadString(out, sizeof(out)), 7);
	EXPECT_STREQ(out, "truncat");
	EXPECT_FALSE(msg.IsReadOverflowed());
	EXPECT_EQ(msg.ReadString(out, sizeof(out)), 0);
	EXPECT_TRUE(msg.IsReadOverflowed());
}

TEST_F(BitMsgTest, ReadOverflowIsSticky) {
	const uint8_t one[1] = {0x81};
	kaBitMsg msg;
	msg.InitRead(one, 1);
	// Asking for nine of eight bits takes nothing partial; it moves to the end and sets the read
	// bit to 8, a value no ordinary position has. Later reads fail from then on.
	EXPECT_EQ(msg.ReadBits(9), -1);
	EXPECT_EQ(msg.GetReadBit(), 8);
	uint8_t out[4] = {1, 2, 3, 4};
	EXPECT_EQ(msg.ReadData(out, 4), 0);
	// A failed ReadData zeroes its destination, so old contents cannot pass for received data.
	EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 0));
	EXPECT_EQ(msg.ReadBits(1), -1);
	// A plain delta reports the failure as -1, whereas a counter falls back to its old value.
	EXPECT_EQ(msg.ReadDelta(7, 4), -1);
	EXPECT_EQ(msg.ReadDeltaByteCounter(9), 9);
	char text[4] = "xyz";
	EXPECT_EQ(msg.ReadString(text, 4), 0);
	EXPECT_STREQ(text, "");

	const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
	// InitRead also clears the overflow state, so the same object can be used again.
	msg.InitRead(six, 6);
	uint8_t ten[10];
	std::memset(ten, 0xAA, sizeof(ten));
	// A short read delivers the six bytes there are, zeroes the other four and returns the number
	// copied, with the overflow still flagged.
	EXPECT_EQ(msg.ReadData(ten, 10), 6);
	const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0};
	EXPECT_EQ(std::vector<uint8_t>(ten, ten + 10), expected);
	EXPECT_TRUE(msg.IsReadOverflowed());

	// A negative length is taken as an empty message.
	msg.InitRead(six, -3);
	EXPECT_EQ(msg.GetSize(), 0);
	EXPECT_EQ(msg.ReadBits(1), -1);
}

TEST_F(BitMsgTest, DataAlignsAndSkips) {
	uint8_t buf[16];
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	msg.WriteBits(3, 2);
	msg.WriteData("xyz", 3);
	msg.WriteBits(1, 1);
	// Without this alignment 0x42 would be packed directly after the single bit instead of filling
	// byte 5.
	msg.WriteData(nullptr, 0);  // only aligns
	msg.WriteByte(0x42);
	const std::vector<uint8_t> expected = {3, 'x', 'y', 'z', 1, 0x42};
	EXPECT_EQ(Bytes(msg), expected);

	EXPECT_EQ(msg.ReadBits(1), 1);
	// A null destination skips: the read aligns from bit 1 to byte 1 and passes 'x' and 'y', which
	// leaves 'z' next.
	EXPECT_EQ(msg.ReadData(nullptr, 2), 2);
	char c;
	EXPECT_EQ(msg.ReadData(&c, 1), 1);
	EXPECT_EQ(c, 'z');
	// A negative length copies nothing and counts as a read overflow.
	EXPECT_EQ(msg.ReadData(nullptr, -1), 0);
	EXPECT_TRUE(msg.IsReadOverflowed());
}

TEST_F(BitMsgTest, NetadrRoundTripsAtAnyBitPosition) {
	netadr_t adr = {};
	adr.type = NA_IP;
	adr.ip[0] = 192;
	adr.ip[1] = 168;
	adr.ip[2] = 1;
	adr.ip[3] = 77;
	adr.port = 27650;
	uint8_t buf[16];
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	msg.WriteBits(5, 3);
	msg.WriteNetadr(adr);
	// The address starts on the byte after the three bits. Port 27650 is 0x6C02 and goes low byte
	// first. The type is not sent, so these six bytes are the whole address.
	const std::vector<uint8_t> expected = {5, 192, 168, 1, 77, 0x02, 0x6C};
	EXPECT_EQ(Bytes(msg), expected);

	EXPECT_EQ(msg.ReadBits(3), 5);
	netadr_t got;
	// The fill makes leftovers visible: ReadNetadr has to clear the fields that the stream does
	// not carry, such as scope_id and ip6.
	std::memset(&got, 0xCC, sizeof(got));
	msg.ReadNetadr(&got);
	EXPECT_EQ(got.type, NA_IP);
	EXPECT_EQ(std::memcmp(got.ip, adr.ip, 4), 0);
	EXPECT_EQ(got.port, 27650);
	EXPECT_EQ(got.scope_id, 0u);
	EXPECT_EQ(got.ip6[15], 0);

	// Only IPv4 and loopback carry their bytes.
	adr.type = NA_IP6;
	msg.BeginWriting();
	msg.WriteNetadr(adr);
	EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0);
}

TEST_F(BitMsgTest, Deltas) {
	uint8_t buf[64];
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	msg.WriteDelta(4, 4, 8);
	msg.WriteDelta(4, 9, 8);
	// An equal value costs the flag bit alone and a changed one costs the flag plus its width: 1 +
	// 1 + 8 = 10.
	EXPECT_EQ(msg.GetNumBitsWritten(), 10);
	EXPECT_EQ(msg.ReadDelta(4, 8), 4);
	EXPECT_EQ(msg.ReadDelta(4, 8), 9);

	// Counters: length field, then the changed low bits of the new value.
	msg.BeginWriting();
	msg.BeginReading();
	// 5 (101) and 6 (110) differ up to bit 1, so two low bits have to be sent. The 3-bit length
	// holds 2, followed by the low bits of 6 (10), five bits in total.
	msg.WriteDeltaByteCounter(5, 6);
	EXPECT_EQ(msg.GetNumBitsWritten(), 5);
	EXPECT_EQ(msg.ReadBits(3), 2);
	EXPECT_EQ(msg.ReadBits(2), 2);

	msg.BeginWriting();
	msg.BeginReading();
	msg.WriteDeltaLongCounter(0, 0x40000000);
	// The highest changed bit is bit 30, which takes 31 value bits after a 5-bit length.
	EXPECT_EQ(msg.GetNumBitsWritten(), 36);
	EXPECT_EQ(msg.ReadBits(5), 31);
	msg.BeginReading();
	EXPECT_EQ(msg.ReadDeltaLongCounter(0), 0x40000000);

	struct Case {
		int form;       // 8, 16 or 32
		int oldValue;
		int newValue;
		int readAs;     // what the reader ends up with
		bool warns;
	};
	// The length field can describe one bit less than the counter's width (7, 15 or 31). A change
	// in the top bit, such as 0x10 to 0x90, therefore warns and leaves the reader at the old
	// value. Going down is allowed: 0x41 to 0x3F differs up to bit 6 and fits in seven bits.
	const Case cases[] = {
		{8, 0x10, 0x90, 0x10, true},
		{8, 7, 7, 7, false},
		{8, 0x41, 0x3F, 0x3F, false},
		{16, 0x1234, 0x1FFF, 0x1FFF, false},
		{16, 0x0001, 0x8001, 0x0001, true},
		{32, 100, 99, 99, false},
		{32, 0, INT32_MIN, 0, true},
		{32, -5, -6, -6, false},
	};
	for (const Case &c : cases) {
		Common().Clear();
		msg.BeginWriting();
		msg.BeginReading();
		int got = 0;
		if (c.form == 8) {
			msg.WriteDeltaByteCounter(c.oldValue, c.newValue);
			got = msg.ReadDeltaByteCounter(c.oldValue);
		} else if (c.form == 16) {
			msg.WriteDeltaShortCounter(c.oldValue, c.newValue);
			got = msg.ReadDeltaShortCounter(c.oldValue);
		} else {
			msg.WriteDeltaLongCounter(c.oldValue, c.newValue);
			got = msg.ReadDeltaLongCounter(c.oldValue);
		}
		EXPECT_EQ(got, c.readAs) << c.form << " " << c.oldValue << " " << c.newValue;
		EXPECT_EQ(Common().warnings.size(), c.warns ? 1u : 0u) << c.form << " " << c.oldValue;
		EXPECT_FALSE(msg.IsReadOverflowed());
	}

	// A counter cut off after its length keeps the old value.
	const uint8_t cut[1] = {0x07};
	kaBitMsg reader;
	reader.InitRead(cut, 1);
	// The length asks for seven bits, but only five follow it.
	EXPECT_EQ(reader.ReadDeltaByteCounter(3), 3);
	EXPECT_TRUE(reader.IsReadOverflowed());
}

TEST_F(BitMsgTest, RandomMixedWidthsMatchModelAndRoundTrip) {
	std::mt19937 rng(1234);
	for (int round = 0; round < 50; round++) {
		struct Item {
			// Kind 3 is set further down for an empty data block.
			int kind;   // 0 bits, 1 data, 2 string
			int numBits;
			int value;
			std::string bytes;
		};
		std::vector<Item> items;
		BitModel model;
		// An item takes at most 13 bytes (eleven letters, a terminator and alignment), so 200 of
		// them cannot overflow this buffer.
		std::vector<uint8_t> buf(4096);
		kaBitMsg msg;
		msg.InitWrite(buf.data(), static_cast<int>(buf.size()));
		const int count = 1 + static_cast<int>(rng() % 200);
		for (int i = 0; i < count; i++) {
			Item item;
			item.kind = rng() % 10 == 0 ? 1 + static_cast<int>(rng() % 2) : 0;
			if (item.kind == 0) {
				int n = 1 + static_cast<int>(rng() % 32);
				// Width 32 has to stay unsigned, since -32 is refused.
				const bool sgn = n < 32 && rng() % 2 == 0;
				uint32_t v = static_cast<uint32_t>(rng());
				// Shifting a 32-bit value by 32 is undefined, so the full width skips the mask.
				if (n < 32) {
					v &= (1u << n) - 1;
				}
				if (sgn && (v & (1u << (n - 1))) != 0) {
					// Sign-extends to the int that ReadBits will return: with n = 4, the bits 1010
					// become -6.
					v |= ~0u << n;
				}
				item.numBits = sgn ? -n : n;
				item.value = static_cast<int>(v);
				msg.WriteBits(item.value, item.numBits);
				model.Put(v, n);
			} else {
				const size_t len = rng() % 12;
				for (size_t k = 0; k < len; k++) {
					item.bytes.push_back(static_cast<char>('a' + rng() % 26));
				}
				// Data and strings both begin on a byte boundary, so the model is padded first.
				model.Align();
				if (item.kind == 1) {
					msg.WriteData(item.bytes.data(), static_cast<int>(len));
					if (len == 0) {
						// There are no bytes to compare, yet the reader still has to align here or
						// the items after it would be read from the wrong bit.
						item.kind = 3;  // an empty block only aligns
					}
				} else {
					msg.WriteString(item.bytes.c_str());
					// The terminator travels with the string, so it belongs to the expected bytes.
					item.bytes.push_back('\0');
				}
				for (char ch : item.bytes) {
					model.Put(static_cast<uint8_t>(ch), 8);
				}
			}
			items.push_back(item);
		}
		ASSERT_EQ(Bytes(msg), model.ToBytes());
		EXPECT_EQ(msg.GetNumBitsWritten(), static_cast<int>(model.bits.size()));

		kaBitMsg reader;
		reader.InitRead(buf.data(), msg.GetSize());
		for (const Item &item : items) {
			if (item.kind == 0) {
				ASSERT_EQ(reader.ReadBits(item.numBits), item.value);
			} else if (item.kind == 1) {
				std::string got(item.bytes.size(), '\0');
				ASSERT_EQ(reader.ReadData(got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
				ASSERT_EQ(got, item.bytes);
			} else if (item.kind == 2) {
				char got[32];
				reader.ReadString(got, sizeof(got));
				ASSERT_EQ(std::string(got) + '\0', item.bytes);
			} else {
				reader.ReadData(nullptr, 0);
			}
		}
		EXPECT_FALSE(reader.IsReadOverflowed());
		// What remains is only the zero padding of the last byte, at most seven bits.
		EXPECT_EQ(reader.GetRemainingReadBits(), static_cast<int>(msg.GetSize() * 8 - model.bits.size()));
	}
	EXPECT_TRUE(Common().warnings.empty());
}

// The byte-at-a-time writer and reader the message has always had, kept as the reference that
// the word-at-a-time paths must match bit for bit, positions included.
struct ByteWiseRef {
	std::vector<uint8_t> buf;
	// The byte positions count begun bytes, so the current byte is at position - 1. Bit position 0
	// means that byte is used up, and readBitPos 8 marks a read overflow.
	int numBytes = 0, writeBitPos = 0, readBytePos = 0, readBitPos = 0;

	void Write(int value, int numBits) {
		const int n = numBits < 0 ? -numBits : numBits;
		// Subtracts the free bits of the begun byte: two bytes with writeBitPos 3 give 16 - 5 =
		// 11. The mask makes the free count 0 when writeBitPos is 0.
		const int64_t written = int64_t(numBytes) * 8 - ((8 - writeBitPos) & 7);
		if (written + n > int64_t(buf.size()) * 8) {
			numBytes = 0;  // the overflow empties the message and drops the value
			writeBitPos = 0;
			return;
		}
		uint32_t bits = static_cast<uint32_t>(value);
		for (int left = n; left > 0;) {
			if (writeBitPos == 0) {
				// Clearing the byte as it is begun lets the OR below work and leaves later bytes
				// untouched.
				buf[numBytes++] = 0;
			}
			const int put = std::min(8 - writeBitPos, left);
			buf[numBytes - 1] |= static_cast<uint8_t>((bits & ((1u << put) - 1)) << writeBitPos);
			writeBitPos = (writeBitPos + put) & 7;
			bits >>= put;
			left -= put;
		}
	}
	int Read(int numBits) {
		const int n = numBits < 0 ? -numBits : numBits;
		// Adds the rest of the begun byte to the whole bytes after it: one of two bytes begun with
		// readBitPos 3 gives 5 + 8 = 13.
		const int64_t left = readBitPos == 8 ? 0 : ((8 - readBitPos) & 7) + (int64_t(numBytes) - readBytePos) * 8;
		if (readBitPos == 8 || n > left) {
			// A refused read consumes the rest of the message, and the mark makes the next reads
			// fail until the position is set anew.
			readBytePos = numBytes;
			readBitPos = 8;
			return -1;
		}
		uint32_t value = 0;
		for (int got = 0; got < n;) {
			if (readBitPos == 0) {
				readBytePos++;
			}
			const int take = std::min(8 - readBitPos, n - got);
			// Each piece is put above the bits already gathered, so the first bits read become the
			// lowest.
			value |= ((static_cast<uint32_t>(buf[readBytePos - 1]) >> readBitPos) & ((1u << take) - 1)) << got;
			got += take;
			readBitPos = (readBitPos + take) & 7;
		}
		// The test for n < 32 keeps the sign fill from shifting by the full word width.
		if (numBits < 0 && n < 32 && (value & (1u << (n - 1))) != 0) {
			value |= ~0u << n;
		}
		return static_cast<int>(value);
	}
};

int RandomWidth(std::mt19937 &rng) {
	const int n = 1 + static_cast<int>(rng() % 32);
	// Yields 1..32 or -1..-31, the widths that WriteBits and ReadBits accept.
	return n < 32 && rng() % 2 == 0 ? -n : n;
}

// In range for the width most of the time; now and then a value that only warns.
int RandomValue(std::mt19937 &rng, int numBits) {
	uint32_t v = static_cast<uint32_t>(rng());
	const int n = numBits < 0 ? -numBits : numBits;
	// About one value in 16 keeps its 32 random bits and so usually does not fit the width. The
	// low bits must still be stored correctly then.
	if (n < 32 && rng() % 16 != 0) {
		v &= (1u << n) - 1;
		if (numBits < 0 && (v & (1u << (n - 1))) != 0) {
			v |= ~0u << n;
		}
	}
	return static_cast<int>(v);
}

TEST_F(BitMsgTest, WordWritesMatchByteWiseReference) {
	std::mt19937 rng(92);
	for (int round = 0; round < 400; round++) {
		// Small buffers keep the end of the buffer, where the word store cannot reach, in play; the
		// bytes past the message are noise that must survive.
		const size_t size = 1 + rng() % 40;
		std::vector<uint8_t> buf(size);
		for (uint8_t &b : buf) {
			b = static_cast<uint8_t>(rng());
		}
		ByteWiseRef ref;
		// The reference starts from the same noise, so comparing whole buffers also catches a
		// store that touches bytes past the message.
		ref.buf = buf;
		kaBitMsg msg;
		msg.InitWrite(buf.data(), static_cast<int>(size));
		// Without this the first write past the end would throw instead of emptying the message as
		// the reference does.
		msg.SetAllowOverflow(true);
		for (int op = 0; op < 60; op++) {
			if (rng() % 12 == 0) {
				// Rewinding to patch what was written, as headers are.
				const int at = static_cast<int>(rng() % (size + 1));
				// The size may move back or forward, and the next write begins a fresh byte there.
				msg.SetSize(at);
				ref.numBytes = at;
				ref.writeBitPos = 0;
				continue;
			}
			int numBits = RandomWidth(rng);
			while (std::abs(numBits) > static_cast<int>(size) * 8) {
				numBits = RandomWidth(rng);  // wider than the whole buffer is a fatal error
			}
			const int value = RandomValue(rng, numBits);
			msg.WriteBits(value, numBits);
			// Writing goes on after an overflow, so the emptied state is compared as well.
			ref.Write(value, numBits);
			ASSERT_EQ(buf, ref.buf) << "round " << round << " op " << op << " value " << value << " bits " << numBits;
			ASSERT_EQ(msg.GetSize(), ref.numBytes);
			ASSERT_EQ(msg.GetWriteBit(), ref.writeBitPos);
		}
	}
}

TEST_F(BitMsgTest, WordReadsMatchByteWiseReference) {
	std::mt19937 rng(29);
	for (int round = 0; round < 400; round++) {
		const size_t size = rng() % 40;
		ByteWiseRef ref;
		ref.buf.resize(size + 1);  // never empty: a message over no buffer cannot be read at all
		for (uint8_t &b : ref.buf) {
			b = static_cast<uint8_t>(rng());
		}
		// The extra last byte lies outside the message, so taking it into a value would show up as
		// a difference.
		ref.numBytes = static_cast<int>(size);
		kaBitMsg msg;
		msg.InitRead(ref.buf.data(), static_cast<int>(size));
		// Until well past the end, so the last bytes and the read overflow are both reached.
		for (int op = 0; op < 40; op++) {
			if (rng() % 10 == 0) {
				const int at = static_cast<int>(rng() % (size + 1));
				// Setting the position also ends a read overflow, which the reference copies by
				// taking readBitPos back to 0.
				msg.SetReadCount(at);
				ref.readBytePos = at;
				ref.readBitPos = 0;
				continue;
			}
			const int numBits = RandomWidth(rng);
			// The positions are compared after each read too, since a correct value could still
			// leave the stream at a wrong bit.
			ASSERT_EQ(msg.ReadBits(numBits), ref.Read(numBits)) << "round " << round << " op " << op << " bits " << numBits;
			ASSERT_EQ(msg.GetReadCount(), ref.readBytePos);
			ASSERT_EQ(msg.GetReadBit(), ref.readBitPos);
		}
	}
}

TEST_F(BitMsgTest, DeltaDict) {
	kaDict base;
	base.Set("name", "player");
	base.Set("team", "red");
	base.Set("rate", "16000");
	kaDict dict;
	dict.Set("name", "player");
	dict.Set("team", "Red");
	dict.Set("model", "soldier");

	uint8_t buf[256];
	kaBitMsg msg;
	msg.InitWrite(buf, sizeof(buf));
	EXPECT_TRUE(msg.WriteDeltaDict(dict, &base));
	// Changed and new pairs come first, closed by an empty string, and then the removed keys,
	// closed by another. "name" is equal and left out; "Red" is sent because values are compared
	// with regard to case.
	const char expected[] = "team\0Red\0model\0soldier\0\0rate\0\0";
	// The literal's implied terminator is not part of the stream, hence the - 1.
	ASSERT_EQ(msg.GetSize(), static_cast<int>(sizeof(expected) - 1));
	EXPECT_EQ(std::memcmp(buf, expected, sizeof(expected) - 1), 0);

	kaDict got;
	// The result is the base with the changes applied, so pairs already in the destination must
	// disappear.
	got.Set("stale", "1");
	EXPECT_TRUE(msg.ReadDeltaDict(got, &base));
	EXPECT_EQ(got.Checksum(), dict.Checksum());
	EXPECT_EQ(got.FindKey("stale"), nullptr);
	EXPECT_EQ(got.GetNumKeyVals(), 3);

	// Nothing changed: only the terminators.
	msg.BeginWriting();
	msg.BeginReading();
	EXPECT_FALSE(msg.WriteDeltaDict(base, &base));
	// Two bytes are the two closing empty strings.
	EXPECT_EQ(msg.GetSize(), 2);
	EXPECT_FALSE(msg.ReadDeltaDict(got, &base));
	EXPECT_EQ(got.Checksum(), base.Checksum());

	// Without a base every pair is sent.
	msg.BeginWriting();
	msg.BeginReading();
	EXPECT_TRUE(msg.WriteDeltaDict(dict, nullptr));
	kaDict full;
	EXPECT_TRUE(msg.ReadDeltaDict(full, nullptr));
	EXPECT_EQ(full.Checksum(), dict.Checksum());

	// Cut before the second empty string: nothing changes.
	msg.BeginWriting();
	msg.WriteDeltaDict(dict, &base);
	// Tries each shorter length. The destination may be altered only after the second closing
	// string has been read, so "keep" has to survive every cut.
	for (int size = 0; size < msg.GetSize(); size++) {
		kaBitMsg cut;
		cut.InitRead(buf, size);
		kaDict kept;
		kept.Set("keep", "me");
		EXPECT_FALSE(cut.ReadDeltaDict(kept, &base)) << size;
		EXPECT_TRUE(cut.IsReadOverflowed());
		ASSERT_EQ(kept.GetNumKeyVals(), 1);
		EXPECT_STREQ(kept.GetKeyVal(0)->Value().c_str(), "me");
	}
}

TEST_F(BitMsgTest, Directions) {
	// Each component gets a third of the bits, with its sign on top: here 0x80 for the minus and
	// 0x7F for the magnitude.
	EXPECT_EQ(kaBitMsg::DirToBits(kaVec3(0.0f, 0.0f, -1.0f), 24), 0xFF);
	const kaVec3 down = kaBitMsg::BitsToDir(0xFF, 24);
	EXPECT_EQ(down.x, 0.0f);
	EXPECT_EQ(down.y, 0.0f);
	EXPECT_FLOAT_EQ(down.z, -0.99830717f);

	// -0.0 counts as negative; x lies in the top field.
	EXPECT_EQ(kaBitMsg::DirToBits(kaVec3(-0.0f, 0.0f, 0.0f), 24), 0x800000);
	EXPECT_EQ(kaBitMsg::DirToBits(kaVec3(1.0f, 0.0f, 0.0f), 24), 0x7F0000);
	EXPECT_EQ(kaBitMsg::DirToBits(kaVec3(0.0f, 0.5f, 0.0f), 24), 64 << 8);

	// Components a little beyond unit length must not reach the sign bit.
	struct Case {
		kaVec3 dir;
		int numBits;
		int expected;
	};
	// An unlimited magnitude would carry into the sign bit. With nine bits a field has two
	// magnitude bits, so 1.1667 * 3 = 3.5 would round to 4, which is the sign bit; the expected
	// value is the limit 3.
	const Case cases[] = {
		{kaVec3(1.01f, 0.0f, 0.0f), 24, 0x7F0000},
		{kaVec3(0.0f, 0.0f, 1.5f), 24, 0x7F},
		{kaVec3(0.0f, -2.0f, 0.0f), 24, 0xFF00},
		{kaVec3(0.0f, 0.0f, 1.0f + 0.5f / 3.0f), 9, 3},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(kaBitMsg::DirToBits(c.dir, c.numBits), c.expected) << c.dir.x << " " << c.dir.y << " " << c.dir.z;
	}

	std::mt19937 rng(7);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	for (int i = 0; i < 1000; i++) {
		kaVec3 v(u(rng), u(rng), u(rng));
		const float len = std::sqrt(v * v);
		// Very short vectors are left out, since dividing by a length near zero gives no
		// dependable direction.
		if (len < 0.1f) {
			continue;
		}
		v /= len;
		const int bits = kaBitMsg::DirToBits(v, 30);
		// Ten bits per component fill bits 0..29 and leave the top two clear.
		EXPECT_EQ(bits >> 30, 0);
		const kaVec3 back = kaBitMsg::BitsToDir(bits, 30);
		EXPECT_NEAR(back.x, v.x, 0.01f);
		EXPECT_NEAR(back.y, v.y, 0.01f);
		EXPECT_NEAR(back.z, v.z, 0.01f);
	}
}

/*
==============================================================
	kaBitMsgDelta
==============================================================
*/

struct State {
	int health;
	int flags;
	int counter;
	int shortCounter;
	int longCounter;
	int ammo;
	std::string name;
	std::string blob;
	kaDict info;
};

// The order, widths and signs here have to match ReadState. old serves only the counters and ammo;
// the other fields are compared with the base message held by the delta object.
void WriteState(kaBitMsgDelta &delta, const State &s, const State &old) {
	delta.WriteBits(s.health, -10);
	delta.WriteBits(s.flags, 32);
	delta.WriteDeltaByteCounter(old.counter, s.counter);
	delta.WriteDeltaShortCounter(old.shortCounter, s.shortCounter);
	delta.WriteDeltaLongCounter(old.longCounter, s.longCounter);
	delta.WriteDelta(old.ammo, s.ammo, 9);
	delta.WriteString(s.name.c_str());
	delta.WriteData(s.blob.data(), static_cast<int>(s.blob.size()));
	delta.WriteDict(s.info);
}

// The blob's length is not in the stream, so the caller has to supply the size that was written.
State ReadState(kaBitMsgDelta &delta, const State &old, int blobSize) {
	State s;
	s.health = delta.ReadBits(-10);
	s.flags = delta.ReadBits(32);
	s.counter = delta.ReadDeltaByteCounter(old.counter);
	s.shortCounter = delta.ReadDeltaShortCounter(old.shortCounter);
	s.longCounter = delta.ReadDeltaLongCounter(old.longCounter);
	s.ammo = delta.ReadDelta(old.ammo, 9);
	char name[64];
	delta.ReadString(name, sizeof(name));
	s.name = name;
	// The string needs its full size first, because ReadData writes straight into it.
	s.blob.assign(static_cast<size_t>(blobSize), '\0');
	delta.ReadData(s.blob.data(), blobSize);
	delta.ReadDict(s.info);
	return s;
}

void ExpectSame(const State &a, const State &b) {
	EXPECT_EQ(a.health, b.health);
	EXPECT_EQ(a.flags, b.flags);
	EXPECT_EQ(a.counter, b.counter);
	EXPECT_EQ(a.shortCounter, b.shortCounter);
	EXPECT_EQ(a.longCounter, b.longCounter);
	EXPECT_EQ(a.ammo, b.ammo);
	EXPECT_EQ(a.name, b.name);
	EXPECT_EQ(a.blob, b.blob);
	// The dictionaries are compared by checksum and pair count.
	EXPECT_EQ(a.info.Checksum(), b.info.Checksum());
	EXPECT_EQ(a.info.GetNumKeyVals(), b.info.GetNumKeyVals());
}

TEST_F(BitMsgTest, DeltaStatesRoundTripAcrossGenerations) {
	std::mt19937 rng(99);
	State prev{};
	prev.name = "";
	prev.blob = std::string(6, '\0');
	// Sender and receiver each keep the full previous state as a message.
	std::vector<uint8_t> sendBase(1024), recvBase(1024);
	int sendBaseSize = 0;
	int recvBaseSize = 0;
	for (int gen = 0; gen < 40; gen++) {
		State s = prev;
		const uint32_t change = static_cast<uint32_t>(rng());
		if (change & 1) {
			// Gives -512..511, the range of the signed ten-bit field.
			s.health = static_cast<int>(rng() % 1024) - 512;
		}
		if (change & 2) {
			s.flags = static_cast<int>(rng());
		}
		if (change & 4) {
			// The counters are kept below their top bit, since a change there cannot be sent and
			// would break the final check for no warnings.
			s.counter = (s.counter + 1) & 0x7F;
		}
		if (change & 8) {
			s.shortCounter = (s.shortCounter + static_cast<int>(rng() % 300)) & 0x7FFF;
		}
		if (change & 16) {
			s.longCounter = (s.longCounter + static_cast<int>(rng() % 100000)) & 0x7FFFFFFF;
		}
		if (change & 32) {
			s.ammo = static_cast<int>(rng() % 512);
		}
		if (change & 64) {
			s.name = "player" + std::to_string(rng() % 100);
		}
		if (change & 128) {
			s.blob[rng() % 6] = static_cast<char>(rng());
		}
		if (change & 256) {
			s.info.Set(("k" + std::to_string(rng() % 5)).c_str(), std::to_string(rng() % 3).c_str());
		}
		if (change & 512) {
			s.info.Delete(("k" + std::to_string(rng() % 5)).c_str());
		}

		const bool first = gen == 0;
		// base is read as the previous state, nextBase receives the full new state, and out
		// receives only the difference that travels.
		kaBitMsg base, nextBase, out;
		base.InitRead(sendBase.data(), sendBaseSize);
		std::vector<uint8_t> nextBuf(1024), outBuf(1024);
		nextBase.InitWrite(nextBuf.data(), 1024);
		out.InitWrite(outBuf.data(), 1024);
		kaBitMsgDelta writer;
		// The first generation has no previous state, so it runs without a base.
		writer.InitWriting(first ? nullptr : &base, &nextBase, &out);
		WriteState(writer, s, prev);
		EXPECT_FALSE(base.IsReadOverflowed()) << gen;
		if (change == 0 && !first) {
			EXPECT_FALSE(writer.HasChanged());
		}

		kaBitMsg rbase, rnext, in;
		rbase.InitRead(recvBase.data(), recvBaseSize);
		std::vector<uint8_t> rnextBuf(1024);
		rnext.InitWrite(rnextBuf.data(), 1024);
		in.InitRead(outBuf.data(), out.GetSize());
		kaBitMsgDelta reader;
		reader.InitReading(first ? nullptr : &rbase, &rnext, &in);
		const State got = ReadState(reader, prev, 6);
		ExpectSame(got, s);
		EXPECT_FALSE(in.IsReadOverflowed()) << gen;
		// Leftover bytes would mean that the reader took fewer fields or bits than the writer
		// sent.
		EXPECT_EQ(in.GetRemainingData(), 0) << gen;
		EXPECT_EQ(reader.HasChanged(), writer.HasChanged()) << gen;

		// Both sides agree on the next base, bit for bit.
		ASSERT_EQ(rnext.GetSize(), nextBase.GetSize());
		EXPECT_EQ(std::memcmp(rnextBuf.data(), nextBuf.data(), static_cast<size_t>(nextBase.GetSize())), 0);
		sendBase = nextBuf;
		// The buffers keep 1024 bytes whatever was written, so the used size has to be carried
		// along with them.
		sendBaseSize = nextBase.GetSize();
		recvBase = rnextBuf;
		recvBaseSize = rnext.GetSize();
		// The next generation's counters and ammo are encoded against these values, so prev has to
		// advance together with both bases.
		prev = s;
	}
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(BitMsgTest, DeltaUnchangedFieldCostsOneBit) {
	uint8_t baseBuf[8], outBuf[8];
	kaBitMsg base, out;
	base.InitWrite(baseBuf, sizeof(baseBuf));
	base.WriteBits(77, 8);
	base.WriteString("hi");
	out.InitWrite(outBuf, sizeof(outBuf));
	kaBitMsgDelta delta;
	delta.InitWriting(&base, nullptr, &out);
	delta.WriteBits(77, 8);
	delta.WriteString("hi");
	EXPECT_FALSE(delta.HasChanged());
	// One flag bit for each field; the unchanged string does not even align the output.
	EXPECT_EQ(out.GetNumBitsWritten(), 2);
	delta.WriteBits(5, 8);  // the base is exhausted: the field is sent
	EXPECT_TRUE(delta.HasChanged());
	// 2 + 1 + 8 = 11 bits: the earlier flags, then a flag and the full value.
	EXPECT_EQ(out.GetNumBitsWritten(), 11);
}

TEST_F(BitMsgTest, DeltaReadShowsBaseFailureInDelta) {
	const uint8_t baseBytes[1] = {9};
	const uint8_t deltaBytes[1] = {0};   // "unchanged" bits
	kaBitMsg base, in;
	base.InitRead(baseBytes, 1);
	in.InitRead(deltaBytes, 1);
	kaBitMsgDelta delta;
	delta.InitReading(&base, nullptr, &in);
	EXPECT_EQ(delta.ReadBits(8), 9);
	EXPECT_FALSE(in.IsReadOverflowed());
	// The flag says "unchanged", but the base has no bits left. The failure is raised on the delta
	// message, so checking that one is enough.
	delta.ReadBits(8);
	EXPECT_TRUE(in.IsReadOverflowed());
	EXPECT_FALSE(delta.HasChanged());

	// With only a base the base stands.
	base.InitRead(baseBytes, 1);
	delta.InitReading(&base, nullptr, nullptr);
	// With no delta message there are no flags to read, and the value comes straight from the
	// base.
	EXPECT_EQ(delta.ReadBits(8), 9);

	EXPECT_THROW(delta.ReadData(nullptr, -1), kaFatalErrorForTest);
	uint8_t next[4];
	kaBitMsg nextBase;
	nextBase.InitWrite(next, sizeof(next));
	delta.InitReading(&base, &nextBase, &in);
	// Skipping with a null destination is refused while there is a next base to fill.
	EXPECT_THROW(delta.ReadData(nullptr, 2), kaFatalErrorForTest);
	kaBitMsg out;
	out.InitWrite(next, sizeof(next));
	delta.InitWriting(nullptr, nullptr, &out);
	EXPECT_THROW(delta.WriteData(nullptr, 2), kaFatalErrorForTest);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
