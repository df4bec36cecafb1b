// Received bit messages: every read, in an order the input chooses, over bytes the input gives,
// then the delta reads against a base. The first byte sets how many of the following bytes are
// operations; the rest is the message. No read may reach past the message or leave the reader in
// an impossible position.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/files/File_BitMsg.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "lib/math/Vector.h"

namespace {

// Holds after each operation, overflowed or not: the read count stays within the message, and no
// negative remainder is reported. The caller limits inputs to 1 << 20 bytes, so the size times 8
// fits an int.
void CheckPosition(const kaBitMsg &msg) {
	Check(msg.GetReadCount() >= 0 && msg.GetReadCount() <= msg.GetSize());
	Check(msg.GetReadBit() >= 0 && msg.GetReadBit() <= 8);
	Check(msg.GetRemainingReadBits() >= 0 && msg.GetRemainingReadBits() <= msg.GetSize() * 8);
}

// One read chosen by op; the argument byte picks widths and sizes.
void ReadOne(const kaBitMsg &msg, uint8_t op, uint8_t arg) {
	// Taken before the read, since the read may itself overflow; the checks below must tell an
	// overflow that was already there from a new one.
	const bool wasOverflowed = msg.IsReadOverflowed();
	int numBits = arg % 32 + 1;
	// The top bit of arg asks for a negative width, except at 32. 0x85 gives 6, then -6; 0x9F
	// gives 32 and stays positive.
	if ((arg & 0x80) != 0 && numBits < 32) {
		numBits = -numBits;
	}
	switch (op % 16) {
		case 0: {
			const int v = msg.ReadBits(numBits);
			if (msg.IsReadOverflowed()) {
				Check(v == -1);
			} else if (numBits > 0 && numBits < 32) {
				// The limit is 64-bit because 1 << 31, needed for a width of 31, does not fit an
				// int. Negative widths and the full 32 bits may give negative values, so they have
				// no range check.
				Check(v >= 0 && static_cast<int64_t>(v) < (int64_t(1) << numBits));
			}
			break;
		}
		case 1: {
			char buffer[64];
			const int size = arg % 65;
			// With no zero bytes beforehand, the strlen check below proves that the read itself
			// put the terminator at n.
			std::memset(buffer, 'x', sizeof(buffer));
			const int n = msg.ReadString(size > 0 ? buffer : nullptr, size);
			Check(n >= 0 && (size == 0 ? n == 0 : n <= size - 1));
			if (size > 0) {
				Check(std::strlen(buffer) == static_cast<size_t>(n));
				Check(std::strchr(buffer, '%') == nullptr);
			}
			break;
		}
		case 2: {
			uint8_t buffer[256];
			// An odd arg gives a negative length, which must read nothing: 7 becomes -7 and n must
			// be 0.
			const int length = (arg & 1) != 0 ? -static_cast<int>(arg) : arg;
			const int n = msg.ReadData(buffer, length);
			Check(n >= 0 && n <= (length > 0 ? length : 0));
			break;
		}
		case 3:
			msg.ReadData(nullptr, arg);
			break;
		case 4: {
			netadr_t adr;
			msg.ReadNetadr(&adr);
			Check(adr.type == NA_IP && adr.scope_id == 0);
			break;
		}
		case 5: {
			const int v = msg.ReadDelta(arg, numBits);
			if (wasOverflowed) {
				Check(v == -1);
			}
			break;
		}
		case 6: {
			const int v = msg.ReadDeltaByteCounter(arg);
			// Only the low seven bits may change: from an old value of 200 the result stays within
			// 128..255.
			Check((v & ~0x7F) == (arg & ~0x7F));
			if (wasOverflowed) {
				Check(v == arg);
			}
			break;
		}
		case 7:
			msg.ReadDeltaShortCounter(arg * 251);
			break;
		case 8: {
			// The unsigned product wraps without undefined behaviour and gives old values that
			// also use the high bits.
			const int old = static_cast<int>(0x9E3779B9u * arg);
			const int v = msg.ReadDeltaLongCounter(old);
			if (wasOverflowed) {
				Check(v == old);
			}
			break;
		}
		case 9: {
			kaDict dict;
			dict.Set("kept", "value");
			kaDict base;
			base.Set("base", "1");
			if (!msg.ReadDeltaDict(dict, (arg & 1) != 0 ? &base : nullptr)) {
				if (msg.IsReadOverflowed()) {
					// A dictionary read that overflows must leave the target's earlier contents as
					// they were.
					Check(dict.GetNumKeyVals() == 1 && dict.FindKey("kept") != nullptr);
				}
			}
			break;
		}
		case 10:
			msg.ReadFloat();
			break;
		case 11:
			msg.ReadChar();
			msg.ReadShort();
			msg.ReadLong();
			break;
		case 12: {
			const kaVec3 dir = kaBitMsg::BitsToDir(msg.ReadLong(), arg % 40);
			(void)dir;
			kaBitMsg::DirToBits(dir, arg % 40);
			break;
		}
		case 13:
			msg.BeginReading();
			break;
		case 14: {
			kaFile_BitMsg file(msg);
			uint8_t buffer[64];
			const int n = file.Read(buffer, arg % 65);
			Check(n >= 0 && n <= arg % 65);
			// The file wrapper and the message must agree on one read position.
			Check(file.Tell() == msg.GetReadCount());
			break;
		}
		default:
			msg.SetReadCount(arg);
			break;
	}
	// Overflow is sticky. Only operations 13 and 15, which set the position themselves, may clear
	// it.
	if (wasOverflowed && op % 16 != 13 && op % 16 != 15) {
		Check(msg.IsReadOverflowed());
	}
	CheckPosition(msg);
}

// Delta reads of a state with every field kind, against a base, writing the next base.
void DeltaReads(const uint8_t *base, int baseSize, const uint8_t *delta, int deltaSize, uint8_t shape) {
	kaBitMsg baseMsg;
	kaBitMsg deltaMsg;
	baseMsg.InitRead(base, baseSize);
	deltaMsg.InitRead(delta, deltaSize);
	std::vector<uint8_t> next(65536);
	kaBitMsg nextMsg;
	nextMsg.InitWrite(next.data(), static_cast<int>(next.size()));
	nextMsg.SetAllowOverflow(true);

	kaBitMsgDelta reader;
	// Without a base the delta is passed whatever bit 2 says, so the reader has at least one
	// source: shape 0 reads the delta alone, shape 1 the base alone, shape 5 both.
	reader.InitReading((shape & 1) != 0 ? &baseMsg : nullptr, (shape & 2) != 0 ? &nextMsg : nullptr,
		(shape & 4) != 0 || (shape & 1) == 0 ? &deltaMsg : nullptr);
	for (int i = 0; i < 8; i++) {
		reader.ReadBits(i * 4 + 1);
		reader.ReadBits(-(i * 3 + 2));
		reader.ReadDelta(i, 7);
		reader.ReadDeltaByteCounter(i);
		reader.ReadDeltaShortCounter(i * 1000);
		reader.ReadDeltaLongCounter(i * 100000);
		char text[32];
		reader.ReadString(text, sizeof(text));
		Check(std::strlen(text) < sizeof(text));
		uint8_t data[40];
		// The largest length is 35, within the 40-byte buffer.
		reader.ReadData(data, i * 5);
		kaDict dict;
		reader.ReadDict(dict);
		CheckPosition(baseMsg);
		CheckPosition(deltaMsg);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static bool initialised = false;
	kaLib::common = &fuzzCommon;
	if (!initialised) {
		kaLib::Init();
		initialised = true;
	}
	if (size == 0 || size > (1u << 20)) {
		return 0;
	}
	// Kept even so that ops[i + 1] exists. A first byte of 5 asks for 10 bytes: with size 20 that
	// leaves a 9-byte message, while with size 8 the count drops to 6 and leaves 1.
	const size_t numOps = data[0] % 32 * 2 < size - 1 ? data[0] % 32 * 2 : (size - 1) & ~size_t(1);
	const uint8_t *ops = data + 1;
	const uint8_t *bytes = ops + numOps;
	const int length = static_cast<int>(size - 1 - numOps);

	Guarded([&] {
		kaBitMsg msg;
		msg.InitRead(bytes, length);
		for (size_t i = 0; i < numOps; i += 2) {
			ReadOne(msg, ops[i], ops[i + 1]);
		}
		// Then everything else in a fixed order until the message runs out.
		for (int op = 0; op < 16 && !msg.IsReadOverflowed(); op++) {
			ReadOne(msg, static_cast<uint8_t>(op), static_cast<uint8_t>(length + op));
		}
	});

	Guarded([&] {
		const int half = length / 2;
		// The top three bits of the first byte pick the shape, independently of the low five that
		// set the operation count. The same message bytes are used again, cut into base and delta;
		// an odd length gives the delta the extra byte.
		DeltaReads(bytes, half, bytes + half, length - half, data[0] >> 5);
	});
	return 0;
}
