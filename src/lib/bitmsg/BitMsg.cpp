/*
 * Packs values into a byte buffer bit by bit and reads them back in the same order, then builds on
 * that to send game state as differences from an earlier state. The stream carries no field names
 * or types, so writer and reader must make matching calls with matching widths. Bit fields that
 * the inline fast paths decline come to the slow routines here, while strings, raw data and
 * addresses go through byte-aligned space. The delta class walks a base message and a delta
 * message side by side, and both cursors must move past a field even when its value is not used.
 */
#include "lib/bitmsg/BitMsg.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "lib/math/Vector.h"

namespace {

// Largest byte count whose bit count still fits a signed 32-bit integer.
const int MAX_BYTE_SPACE = INT_MAX / 8;

// Strings of a dictionary delta, and the base strings the delta fields compare against.
const int DELTA_STRING_SIZE = 1024;

// Copies the bit pattern instead of casting the pointer, which would break the aliasing rules.
// 1.0f gives 0x3F800000.
uint32_t FloatBits(float f) {
	uint32_t bits;
	std::memcpy(&bits, &f, sizeof(bits));
	return bits;
}

float BitsFloat(uint32_t bits) {
	float f;
	std::memcpy(&f, &bits, sizeof(f));
	return f;
}

} // namespace

/*
==============================================================
	kaBitMsg
==============================================================
*/

kaBitMsg::kaBitMsg()
	: writeBuffer(nullptr), readBuffer(nullptr), maxBytes(0), numBytes(0), writeBitPos(0),
	  readBytePos(0), readBitPos(0), allowOverflow(false), writeOverflowed(false) {
}

// Adds the unread bits of the byte in progress to the whole bytes after it. With numBytes 4,
// readBytePos 2 and readBitPos 3 that is 5 + 16 = 21.
int kaBitMsg::GetRemainingReadBits() const {
	if (readBitPos == 8) {
		return 0;
	}
	const int64_t bits = ((8 - readBitPos) & 7) + (static_cast<int64_t>(numBytes) - readBytePos) * 8;
	return bits > 0 ? static_cast<int>(bits) : 0;
}

bool kaBitMsg::CheckOverflow(int numBits) {
	// The unused bits of the last byte do not count as written. With 4 bytes begun and writeBitPos
	// 3, 32 - 5 = 27 bits are written, so a 4-byte buffer still takes 5 more.
	const int64_t written = static_cast<int64_t>(numBytes) * 8 - ((8 - writeBitPos) & 7);
	const int64_t capacity = static_cast<int64_t>(maxBytes) * 8;
	if (numBits <= capacity - written) {
		return false;
	}
	if (!allowOverflow) {
		kaLib::FatalError("kaBitMsg: overflow without allowOverflow set: %d > %d*8",
			static_cast<int>(written + numBits), maxBytes);
	}
	// Emptying the message cannot make room for a field larger than the whole buffer, so this is
	// fatal even when overflow is allowed.
	if (numBits > capacity) {
		kaLib::FatalError("kaBitMsg: %i bits is > full message size", numBits);
	}
	kaLib::Printf("kaBitMsg: overflow\n");
	// BeginWriting clears writeOverflowed, so the flag has to be set after it. Everything written
	// so far is dropped.
	BeginWriting();
	writeOverflowed = true;
	return true;
}

uint8_t *kaBitMsg::GetByteSpace(int length) {
	if (writeBuffer == nullptr) {
		kaLib::FatalError("kaBitMsg::GetByteSpace: cannot write to message");
	}
	// The limit of maxBytes also guarantees that the block fits when CheckOverflow empties the
	// message and it starts again at byte 0.
	if (length < 0 || length > maxBytes || length > MAX_BYTE_SPACE) {
		kaLib::FatalError("kaBitMsg::GetByteSpace: invalid length %d", length);
	}
	writeBitPos = 0;
	CheckOverflow(length * 8);
	// Taken only after CheckOverflow, which may have set numBytes back to 0.
	uint8_t *space = writeBuffer + numBytes;
	numBytes += length;
	return space;
}

// Handles what WriteBitsFast declines: values out of range, overflow, bad arguments and the last
// bytes of the buffer.
void kaBitMsg::WriteBitsSlow(int value, int numBits) {
	if (writeBuffer == nullptr) {
		kaLib::Error("kaBitMsg::WriteBits: cannot write to message");
	}
	if (!ValidBitCount(numBits)) {
		kaLib::Error("kaBitMsg::WriteBits: bad numBits %i", numBits);
	}

	// Out-of-range values only cause a warning; their low bits are still written. 300 in 8 bits
	// goes out as 44. An unsigned width of 32 needs no test, since it holds every int pattern.
	if (numBits > 0 && numBits < 32) {
		if (value < 0 || static_cast<int64_t>(value) > (int64_t(1) << numBits) - 1) {
			kaLib::Warning("kaBitMsg::WriteBits: value overflow %d %d", value, numBits);
		}
	} else if (numBits < 0) {
		// For numBits -8, half is 128 and the accepted range is -128 to 127.
		const int64_t half = int64_t(1) << (-numBits - 1);
		if (value < -half || value > half - 1) {
			kaLib::Warning("kaBitMsg::WriteBits: value overflow %d %d", value, numBits);
		}
	}

	if (numBits < 0) {
		numBits = -numBits;
	}
	// After an overflow the value is dropped, not written at the start of the emptied message.
	if (CheckOverflow(numBits)) {
		return;
	}

	uint32_t bits = static_cast<uint32_t>(value);
	// Each pass fills what is left of the current byte. Writing 22 (binary 10110) in 5 bits at
	// writeBitPos 6 puts 10 into bits 6-7, then 101 into bits 0-2 of a new byte, leaving
	// writeBitPos at 3. New bytes must be zeroed first because the bits are merged with OR.
	while (numBits > 0) {
		if (writeBitPos == 0) {
			writeBuffer[numBytes] = 0;
			numBytes++;
		}
		const int put = 8 - writeBitPos < numBits ? 8 - writeBitPos : numBits;
		const uint32_t mask = (1u << put) - 1;
		writeBuffer[numBytes - 1] |= static_cast<uint8_t>((bits & mask) << writeBitPos);
		writeBitPos = (writeBitPos + put) & 7;
		bits >>= put;
		numBits -= put;
	}
}

void kaBitMsg::WriteFloat(float f) {
	WriteBits(static_cast<int>(FloatBits(f)), 32);
}

void kaBitMsg::WriteString(const char *s, int maxLength) {
	// A null or empty string, or a maxLength of 0, still sends a terminator, so the reader finds a
	// string in its place.
	if (s == nullptr || maxLength == 0 || s[0] == '\0') {
		uint8_t *space = GetByteSpace(1);
		space[0] = 0;
		return;
	}
	int length = kaLib::SizeToInt(std::strlen(s), "kaBitMsg::WriteString");
	// maxLength includes the terminator: "hello" with maxLength 5 is cut to 4 characters plus the
	// zero. Compared as unsigned, a negative maxLength is larger than any length and so never
	// cuts.
	if (static_cast<uint32_t>(length) >= static_cast<uint32_t>(maxLength)) {
		length = maxLength - 1;
	}
	uint8_t *space = GetByteSpace(length + 1);
	std::memcpy(space, s, static_cast<size_t>(length));
	// 0xFF ends a string on the reading side.
	for (int i = 0; i < length; i++) {
		if (space[i] == 0xFF) {
			space[i] = '.';
		}
	}
	space[length] = 0;
}

void kaBitMsg::WriteData(const void *data, int length) {
	// An empty block still ends the current byte, because ReadData aligns for a length of 0 as
	// well. Without this the two sides would disagree on where the next field starts.
	if (length == 0) {
		writeBitPos = 0;
		return;
	}
	if (length < 0 || data == nullptr) {
		kaLib::FatalError("kaBitMsg::WriteData: invalid data or length %d", length);
	}
	uint8_t *space = GetByteSpace(length);
	// memmove allows the source to overlap the message's own buffer.
	std::memmove(space, data, static_cast<size_t>(length));
}

// Sends 4 address bytes and a 16-bit port but not the type. Types other than loopback and IP send
// a zero address, and ReadNetadr reports every address as NA_IP.
void kaBitMsg::WriteNetadr(const netadr_t adr) {
	uint8_t *space = GetByteSpace(4);
	if (adr.type == NA_LOOPBACK || adr.type == NA_IP) {
		std::memcpy(space, adr.ip, 4);
	} else {
		std::memset(space, 0, 4);
	}
	WriteBits(adr.port, 16);
}

// Sends how many low bits reach up to the highest changed bit, then those bits of the new value.
// For a byte counter going from 5 to 6, the XOR is 3, so the length is 2, followed by binary 10: 5
// bits in all. Length 0 means no change.
void kaBitMsg::WriteDeltaCounter(int oldValue, int newValue, int topBit, int lengthBits, const char *name) {
	const uint32_t d = static_cast<uint32_t>(oldValue ^ newValue);
	// A change in topBit itself would need a length of topBit + 1, which does not fit in
	// lengthBits: 8 in 3 bits, for instance. The 0 sent instead makes the reader keep its old
	// value.
	if ((d >> topBit) & 1) {
		kaLib::Warning("kaBitMsg::%s: unencodable high-bit change", name);
		WriteBits(0, lengthBits);
		return;
	}
	const uint32_t low = d & ((1u << topBit) - 1);
	if (low == 0) {
		WriteBits(0, lengthBits);
		return;
	}
	int length = 0;
	// low is below 2^topBit and topBit is at most 31, so the loop ends before the shift could
	// reach 32.
	while ((low >> length) != 0) {
		length++;
	}
	WriteBits(length, lengthBits);
	WriteBits(static_cast<int>(static_cast<uint32_t>(newValue) & ((1u << length) - 1)), length);
}

// topBit and lengthBits belong together: 3, 4 and 5 bits hold lengths up to 7, 15 and 31. The
// ReadDelta counterparts must pass the same pairs.
void kaBitMsg::WriteDeltaByteCounter(int oldValue, int newValue) {
	WriteDeltaCounter(oldValue, newValue, 7, 3, "WriteDeltaByteCounter");
}

void kaBitMsg::WriteDeltaShortCounter(int oldValue, int newValue) {
	WriteDeltaCounter(oldValue, newValue, 15, 4, "WriteDeltaShortCounter");
}

void kaBitMsg::WriteDeltaLongCounter(int oldValue, int newValue) {
	WriteDeltaCounter(oldValue, newValue, 31, 5, "WriteDeltaLongCounter");
}

// Writes two lists of strings: key and value for each new or changed pair, then the keys that were
// removed. An empty string ends each list, so a key must not be empty. Both end marks are written
// even if nothing changed, which costs two bytes.
bool kaBitMsg::WriteDeltaDict(const kaDict &dict, const kaDict *base) {
	bool changed = false;
	if (base != nullptr) {
		for (int i = 0; i < dict.GetNumKeyVals(); i++) {
			const kaKeyValue *kv = dict.GetKeyVal(i);
			const kaKeyValue *basekv = base->FindKey(kv->Key().c_str());
			if (basekv == nullptr || kaStr::Cmp(basekv->Value().c_str(), kv->Value().c_str()) != 0) {
				WriteString(kv->Key().c_str());
				WriteString(kv->Value().c_str());
				changed = true;
			}
		}
		WriteString("");
		for (int i = 0; i < base->GetNumKeyVals(); i++) {
			const kaKeyValue *basekv = base->GetKeyVal(i);
			if (dict.FindKey(basekv->Key().c_str()) == nullptr) {
				WriteString(basekv->Key().c_str());
				changed = true;
			}
		}
		WriteString("");
	} else {
		// Without a base each pair counts as new and the list of removed keys is empty. The result
		// is false only for an empty dictionary.
		for (int i = 0; i < dict.GetNumKeyVals(); i++) {
			const kaKeyValue *kv = dict.GetKeyVal(i);
			WriteString(kv->Key().c_str());
			WriteString(kv->Value().c_str());
			changed = true;
		}
		WriteString("");
		WriteString("");
	}
	return changed;
}

int kaBitMsg::ReadBitsSlow(int numBits) const {
	if (readBuffer == nullptr) {
		kaLib::FatalError("kaBitMsg::ReadBits: cannot read from message");
	}
	if (!ValidBitCount(numBits)) {
		kaLib::FatalError("kaBitMsg::ReadBits: bad numBits %i", numBits);
	}
	const bool sgn = numBits < 0;
	if (sgn) {
		numBits = -numBits;
	}
	// Checked before any bit is taken, so a field that is only partly there is never returned in
	// part.
	if (readBitPos == 8 || numBits > GetRemainingReadBits()) {
		SetReadOverflow();
		return -1;
	}

	uint32_t value = 0;
	int gathered = 0;
	while (gathered < numBits) {
		// readBytePos counts bytes begun, so it moves on first and the current byte is at
		// readBytePos - 1.
		if (readBitPos == 0) {
			readBytePos++;
		}
		const int wanted = numBits - gathered;
		const int take = 8 - readBitPos < wanted ? 8 - readBitPos : wanted;
		const uint32_t bits = (static_cast<uint32_t>(readBuffer[readBytePos - 1]) >> readBitPos) & ((1u << take) - 1);
		value |= bits << gathered;
		gathered += take;
		readBitPos = (readBitPos + take) & 7;
	}
	// Extends the sign of a narrow signed field: 0xFE read with numBits -8 has bit 7 set and
	// becomes -2. At 32 bits the sign is already in place, and a shift by 32 would be undefined.
	if (sgn && numBits < 32 && (value & (1u << (numBits - 1))) != 0) {
		value |= ~0u << numBits;
	}
	return static_cast<int>(value);
}

float kaBitMsg::ReadFloat() const {
	return BitsFloat(static_cast<uint32_t>(ReadBits(32)));
}

int kaBitMsg::ReadString(char *buffer, int bufferSize) const {
	ReadAlign();
	const bool store = buffer != nullptr && bufferSize > 0;
	int stored = 0;
	while (true) {
		const int c = ReadBits(8);
		// Covers the terminator and also the -1 that ReadBits returns in read overflow, which ends
		// the loop on a message with no terminator.
		if (c <= 0 || c == 0xFF) {
			break;
		}
		// Characters that do not fit are still consumed up to the terminator, so the next field is
		// read from the right place.
		if (store && stored < bufferSize - 1) {
			// '%' would turn received text into a format directive further on.
			buffer[stored++] = c == '%' ? '.' : static_cast<char>(c);
		}
	}
	if (store) {
		buffer[stored] = '\0';
	}
	return stored;
}

int kaBitMsg::ReadData(void *data, int length) const {
	// Tested before the alignment below, because setting readBitPos to 0 would lift the sticky
	// overflow.
	if (readBitPos == 8) {
		if (data != nullptr && length > 0) {
			std::memset(data, 0, static_cast<size_t>(length));
		}
		return 0;
	}
	readBitPos = 0;
	if (length < 0) {
		SetReadOverflow();
		return 0;
	}
	const int available = GetRemainingData();
	// A short message gives what it has and zeros the rest: for 10 bytes wanted with 4 left, 4 are
	// copied, 6 are cleared, 4 is returned and the message enters read overflow.
	if (available < length) {
		if (data != nullptr) {
			if (available > 0) {
				std::memcpy(data, readBuffer + readBytePos, static_cast<size_t>(available));
			}
			std::memset(static_cast<uint8_t *>(data) + available, 0, static_cast<size_t>(length - available));
		}
		SetReadOverflow();
		return available;
	}
	if (data != nullptr && length > 0) {
		std::memcpy(data, readBuffer + readBytePos, static_cast<size_t>(length));
	}
	readBytePos += length;
	return length;
}

void kaBitMsg::ReadNetadr(netadr_t *adr) const {
	std::memset(adr, 0, sizeof(*adr));
	adr->type = NA_IP;
	// The writer puts the address at a byte boundary; read it from there too.
	ReadAlign();
	// In read overflow each ReadBits gives -1, so missing address bytes become 255. Callers must
	// test IsReadOverflowed to tell such an address from a real one.
	for (int i = 0; i < 4; i++) {
		adr->ip[i] = static_cast<uint8_t>(ReadBits(8));
	}
	adr->port = static_cast<uint16_t>(ReadBits(16));
}

// Replaces only the low bits of oldValue, so oldValue must be the one the writer used. From 5 with
// length 2 and bits 2, (5 & ~3) | 2 gives 6. Length 0 or a read overflow returns oldValue
// unchanged.
int kaBitMsg::ReadDeltaCounter(int oldValue, int lengthBits, int maxLength) const {
	const int length = ReadBits(lengthBits);
	if (IsReadOverflowed() || length < 1 || length > maxLength) {
		return oldValue;
	}
	const int bits = ReadBits(length);
	if (IsReadOverflowed()) {
		return oldValue;
	}
	const uint32_t mask = (1u << length) - 1;
	return static_cast<int>((static_cast<uint32_t>(oldValue) & ~mask) | (static_cast<uint32_t>(bits) & mask));
}

int kaBitMsg::ReadDeltaByteCounter(int oldValue) const {
	return ReadDeltaCounter(oldValue, 3, 7);
}

int kaBitMsg::ReadDeltaShortCounter(int oldValue) const {
	return ReadDeltaCounter(oldValue, 4, 15);
}

int kaBitMsg::ReadDeltaLongCounter(int oldValue) const {
	return ReadDeltaCounter(oldValue, 5, 31);
}

bool kaBitMsg::ReadDeltaDict(kaDict &dict, const kaDict *base) const {
	char key[DELTA_STRING_SIZE];
	char value[DELTA_STRING_SIZE];
	bool changed = false;

	// Changes are made on a copy, so a message that ends early leaves dict as it was. It also lets
	// dict and base be the same object.
	kaDict work;
	if (base != nullptr) {
		work = *base;
	}

	while (true) {
		ReadString(key, sizeof(key));
		if (IsReadOverflowed()) {
			return false;
		}
		if (key[0] == '\0') {
			break;
		}
		ReadString(value, sizeof(value));
		if (IsReadOverflowed()) {
			return false;
		}
		work.Set(key, value);
		changed = true;
	}

	while (true) {
		ReadString(key, sizeof(key));
		if (IsReadOverflowed()) {
			return false;
		}
		if (key[0] == '\0') {
			break;
		}
		work.Delete(key);
		changed = true;
	}

	// Reached only when both lists arrived whole. dict becomes a copy of the base even if the
	// result is false because nothing changed.
	dict = work;
	return changed;
}

// Each component takes n bits, the sign on top of n - 1 magnitude bits, with x in the highest
// field. For 24 bits, n is 8 and m is 127, so the fields sit at bits 16, 8 and 0. Bits left over
// from the division by 3 stay zero.
int kaBitMsg::DirToBits(const kaVec3 &dir, int numBits) {
	const int n = numBits / 3;
	// Fewer than two bits per component leave no room for a magnitude.
	if (n < 2 || numBits > 32) {
		return 0;
	}
	const int m = (1 << (n - 1)) - 1;
	const float fm = static_cast<float>(m);
	const float half = 0.5f / fm;
	int bits = 0;
	for (int i = 0; i < 3; i++) {
		const float c = dir[i];
		float mag = std::fabs(c);
		// Above 1 the magnitude would spill into the sign bit; NaN has no sensible direction.
		if (!(mag <= 1.0f)) {
			mag = std::isnan(mag) ? 0.0f : 1.0f;
		}
		// Adding half a step before the cut to int rounds to nearest: 0.6 with m 127 gives 76.2 +
		// 0.5, so 76. A magnitude of 1 gives 127.5 and stays at 127.
		int field = static_cast<int>((mag + half) * fm);
		if (std::signbit(c)) {
			field |= 1 << (n - 1);
		}
		bits |= field << ((2 - i) * n);
	}
	return bits;
}

kaVec3 kaBitMsg::BitsToDir(int bits, int numBits) {
	const int n = numBits / 3;
	if (n < 2 || numBits > 32) {
		return kaVec3(0.0f, 0.0f, 0.0f);
	}
	const int m = (1 << (n - 1)) - 1;
	const int signBit = 1 << (n - 1);
	const float f = 1.0f / static_cast<float>(m);
	float v[3];
	for (int i = 0; i < 3; i++) {
		const int field = bits >> ((2 - i) * n);
		const float sign = (field & signBit) != 0 ? -1.0f : 1.0f;
		v[i] = sign * static_cast<float>(field & m) * f;
	}
	// Rounding leaves the vector slightly off unit length, so it is scaled by an approximate
	// 1/sqrt(s): a first estimate from the float's bit pattern, then one Newton step. All-zero
	// magnitudes give a zero vector, not NaN, because no division takes place.
	const float s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
	const float r0 = BitsFloat(0x5F3759DFu - (FloatBits(s) >> 1));
	const float r = r0 * (1.5f - 0.5f * s * r0 * r0);
	return kaVec3(v[0] * r, v[1] * r, v[2] * r);
}

/*
==============================================================
	kaBitMsgDelta
==============================================================
*/

kaBitMsgDelta::kaBitMsgDelta()
	: baseMsg(nullptr), nextBaseMsg(nullptr), deltaOutMsg(nullptr), deltaInMsg(nullptr), hasChanged(false) {
}

// Without a base no change bit is written and every field follows in full. The reader expects no
// bit in that case either, so both sides must agree on whether there is a base.
bool kaBitMsgDelta::WriteChangeBit(bool baseEqual) {
	if (baseMsg == nullptr) {
		return true;
	}
	// A base that has run out returns -1, which could equal the value by chance, so an overflowed
	// base always counts as changed.
	if (baseEqual && !baseMsg->IsReadOverflowed()) {
		deltaOutMsg->WriteBits(0, 1);
		return false;
	}
	deltaOutMsg->WriteBits(1, 1);
	return true;
}

void kaBitMsgDelta::WriteBits(int value, int numBits) {
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteBits(value, numBits);
	}
	// The base is read before deciding whether to send, which keeps its cursor on the same field
	// as the caller.
	const bool equal = baseMsg != nullptr && baseMsg->ReadBits(numBits) == value;
	if (!WriteChangeBit(equal)) {
		return;
	}
	deltaOutMsg->WriteBits(value, numBits);
	hasChanged = true;
}

void kaBitMsgDelta::WriteFloat(float f) {
	WriteBits(static_cast<int>(FloatBits(f)), 32);
}

void kaBitMsgDelta::WriteDelta(int oldValue, int newValue, int numBits) {
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteBits(newValue, numBits);
	}
	const bool equal = baseMsg != nullptr && baseMsg->ReadBits(numBits) == newValue;
	if (!WriteChangeBit(equal)) {
		return;
	}
	// A second change bit follows here, this time against oldValue. With base 7, old 10 and new 10
	// the delta holds just 1 and 0; with new 12 it holds 1, 1 and then the value.
	deltaOutMsg->WriteDelta(oldValue, newValue, numBits);
	hasChanged = true;
}

void kaBitMsgDelta::WriteString(const char *s, int maxLength) {
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteString(s, maxLength);
	}
	bool equal = false;
	if (baseMsg != nullptr) {
		char baseString[DELTA_STRING_SIZE];
		baseMsg->ReadString(baseString, sizeof(baseString));
		// A null string is written as an empty one, so it is compared as one too.
		equal = kaStr::Cmp(baseString, s != nullptr ? s : "") == 0;
	}
	if (!WriteChangeBit(equal)) {
		return;
	}
	deltaOutMsg->WriteString(s, maxLength);
	hasChanged = true;
}

void kaBitMsgDelta::WriteData(const void *data, int length) {
	if (length < 0 || (data == nullptr && length > 0)) {
		kaLib::FatalError("kaBitMsgDelta::WriteData: invalid data or length %d", length);
	}
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteData(data, length);
	}
	bool equal = false;
	if (baseMsg != nullptr) {
		// Compared in place, so a field of any size needs no copy.
		const bool aligned = !baseMsg->IsReadOverflowed();
		if (aligned) {
			// Setting the count to itself drops the unread bits of the current byte, as ReadData
			// would. It would also clear a read overflow, hence the test before it.
			baseMsg->SetReadCount(baseMsg->GetReadCount());
		}
		const int start = baseMsg->GetReadCount();
		if (aligned && baseMsg->GetRemainingData() >= length) {
			equal = length == 0 || std::memcmp(baseMsg->GetReadData() + start, data, static_cast<size_t>(length)) == 0;
		}
		// Moves the base past the field whatever the comparison gave. If the base is too short
		// this puts it into read overflow, and WriteChangeBit then sends the field.
		baseMsg->ReadData(nullptr, length);
	}
	if (!WriteChangeBit(equal)) {
		return;
	}
	deltaOutMsg->WriteData(data, length);
	hasChanged = true;
}

// Dictionaries have no change bit; two empty lists already mean unchanged. The next base gets the
// full form, which is what the read with a null base below expects when that message later serves
// as the base.
void kaBitMsgDelta::WriteDict(const kaDict &dict) {
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteDeltaDict(dict, nullptr);
	}
	if (baseMsg != nullptr) {
		kaDict baseDict;
		baseMsg->ReadDeltaDict(baseDict, nullptr);
		// Fields written before the dictionary keep their change.
		if (deltaOutMsg->WriteDeltaDict(dict, &baseDict)) {
			hasChanged = true;
		}
	} else {
		deltaOutMsg->WriteDeltaDict(dict, nullptr);
		hasChanged = true;
	}
}

// The base messages hold the counter in full at fullBits, while the delta holds it relative to
// oldValue, which need not equal the base's value. The width is positive and reads back unsigned
// below 32 bits, so an 8-bit counter matches only within 0 to 255.
void kaBitMsgDelta::WriteCounter(int oldValue, int newValue, int fullBits, void (kaBitMsg::*write)(int, int)) {
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteBits(newValue, fullBits);
	}
	const bool equal = baseMsg != nullptr && baseMsg->ReadBits(fullBits) == newValue;
	if (!WriteChangeBit(equal)) {
		return;
	}
	(deltaOutMsg->*write)(oldValue, newValue);
	hasChanged = true;
}

void kaBitMsgDelta::WriteDeltaByteCounter(int oldValue, int newValue) {
	WriteCounter(oldValue, newValue, 8, &kaBitMsg::WriteDeltaByteCounter);
}

void kaBitMsgDelta::WriteDeltaShortCounter(int oldValue, int newValue) {
	WriteCounter(oldValue, newValue, 16, &kaBitMsg::WriteDeltaShortCounter);
}

void kaBitMsgDelta::WriteDeltaLongCounter(int oldValue, int newValue) {
	WriteCounter(oldValue, newValue, 32, &kaBitMsg::WriteDeltaLongCounter);
}

// With no base the value comes straight from the delta, and with no delta it comes from the base;
// with neither it is 0. A delta that has run out gives -1 for the change bit, so it takes the
// changed branch and yields -1.
int kaBitMsgDelta::ReadBits(int numBits) {
	int value = 0;
	if (baseMsg == nullptr) {
		if (deltaInMsg != nullptr) {
			value = deltaInMsg->ReadBits(numBits);
			hasChanged = true;
		}
	} else {
		const int baseValue = baseMsg->ReadBits(numBits);
		value = baseValue;
		if (deltaInMsg != nullptr) {
			if (deltaInMsg->ReadBits(1) != 0) {
				value = deltaInMsg->ReadBits(numBits);
				hasChanged = true;
			} else if (baseMsg->IsReadOverflowed()) {
				// The delta relies on a base value that is not there. Passing the overflow on lets
				// a caller that checks only the delta notice it.
				deltaInMsg->SetReadOverflow();
			}
		}
	}
	if (nextBaseMsg != nullptr) {
		// Stores the resulting value whether it was sent or not, so the next base matches the one
		// the writer builds.
		nextBaseMsg->WriteBits(value, numBits);
	}
	return value;
}

float kaBitMsgDelta::ReadFloat() {
	return BitsFloat(static_cast<uint32_t>(ReadBits(32)));
}

int kaBitMsgDelta::ReadDelta(int oldValue, int numBits) {
	int value = oldValue;
	if (baseMsg == nullptr) {
		if (deltaInMsg != nullptr) {
			value = deltaInMsg->ReadDelta(oldValue, numBits);
			hasChanged = true;
		}
	} else {
		const int baseValue = baseMsg->ReadBits(numBits);
		// An unchanged field takes the base's value, not oldValue; oldValue counts only when the
		// delta carries the field or when there is neither base nor delta.
		value = baseValue;
		if (deltaInMsg != nullptr) {
			if (deltaInMsg->ReadBits(1) != 0) {
				value = deltaInMsg->ReadDelta(oldValue, numBits);
				hasChanged = true;
			} else if (baseMsg->IsReadOverflowed()) {
				deltaInMsg->SetReadOverflow();
			}
		}
	}
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteBits(value, numBits);
	}
	return value;
}

void kaBitMsgDelta::ReadString(char *buffer, int bufferSize) {
	char scratch[DELTA_STRING_SIZE];
	const bool store = buffer != nullptr && bufferSize > 0;
	// The text that results, for the next base: the caller's buffer when there is one.
	const char *result = "";
	if (baseMsg == nullptr) {
		if (deltaInMsg != nullptr) {
			if (store) {
				deltaInMsg->ReadString(buffer, bufferSize);
				result = buffer;
			} else {
				deltaInMsg->ReadString(scratch, sizeof(scratch));
				result = scratch;
			}
			hasChanged = true;
		} else if (store) {
			buffer[0] = '\0';
		}
	} else {
		// Read even if the delta replaces the text, to move the base past it. scratch can then be
		// reused, since the base text is no longer needed.
		baseMsg->ReadString(scratch, sizeof(scratch));
		bool fromBase = true;
		if (deltaInMsg != nullptr) {
			if (deltaInMsg->ReadBits(1) != 0) {
				fromBase = false;
				if (store) {
					deltaInMsg->ReadString(buffer, bufferSize);
					result = buffer;
				} else {
					deltaInMsg->ReadString(scratch, sizeof(scratch));
					result = scratch;
				}
				hasChanged = true;
			} else if (baseMsg->IsReadOverflowed()) {
				deltaInMsg->SetReadOverflow();
			}
		}
		if (fromBase) {
			result = scratch;
			if (store) {
				kaStr::Copynz(buffer, scratch, bufferSize);
				result = buffer;
			}
		}
	}
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteString(result, -1);
	}
}

void kaBitMsgDelta::ReadData(void *data, int length) {
	// A null buffer may be used to skip the data, but not with a next base set, because the bytes
	// written there are taken from that buffer.
	if (length < 0 || (nextBaseMsg != nullptr && length > 0 && data == nullptr)) {
		kaLib::FatalError("kaBitMsgDelta::ReadData: invalid data or length %d", length);
	}
	if (baseMsg == nullptr) {
		if (deltaInMsg != nullptr) {
			deltaInMsg->ReadData(data, length);
			hasChanged = true;
		} else if (data != nullptr && length > 0) {
			std::memset(data, 0, static_cast<size_t>(length));
		}
	} else if (deltaInMsg != nullptr && deltaInMsg->ReadBits(1) != 0) {
		// Skips the old block in the base so that the following fields still line up.
		baseMsg->ReadData(nullptr, length);
		deltaInMsg->ReadData(data, length);
		hasChanged = true;
	} else {
		baseMsg->ReadData(data, length);
		if (deltaInMsg != nullptr && baseMsg->IsReadOverflowed()) {
			deltaInMsg->SetReadOverflow();
		}
	}
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteData(data, length);
	}
}

void kaBitMsgDelta::ReadDict(kaDict &dict) {
	if (baseMsg == nullptr) {
		if (deltaInMsg != nullptr) {
			deltaInMsg->ReadDeltaDict(dict, nullptr);
			hasChanged = true;
		}
	} else {
		kaDict baseDict;
		baseMsg->ReadDeltaDict(baseDict, nullptr);
		if (deltaInMsg != nullptr) {
			// If the delta overflows, dict keeps its earlier content and hasChanged is not set.
			if (deltaInMsg->ReadDeltaDict(dict, &baseDict)) {
				hasChanged = true;
			}
		} else {
			dict = baseDict;
		}
	}
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteDeltaDict(dict, nullptr);
	}
}

// Mirrors WriteCounter: fullBits must match the width used there, and read must be the decoder for
// the same counter size. A changed counter is rebuilt from oldValue, an unchanged one is taken
// whole from the base.
int kaBitMsgDelta::ReadCounter(int oldValue, int fullBits, int (kaBitMsg::*read)(int) const) {
	int value = oldValue;
	if (baseMsg == nullptr) {
		if (deltaInMsg != nullptr) {
			value = (deltaInMsg->*read)(oldValue);
			hasChanged = true;
		}
	} else {
		value = baseMsg->ReadBits(fullBits);
		if (deltaInMsg != nullptr) {
			if (deltaInMsg->ReadBits(1) != 0) {
				value = (deltaInMsg->*read)(oldValue);
				hasChanged = true;
			} else if (baseMsg->IsReadOverflowed()) {
				deltaInMsg->SetReadOverflow();
			}
		}
	}
	if (nextBaseMsg != nullptr) {
		nextBaseMsg->WriteBits(value, fullBits);
	}
	return value;
}

int kaBitMsgDelta::ReadDeltaByteCounter(int oldValue) {
	return ReadCounter(oldValue, 8, &kaBitMsg::ReadDeltaByteCounter);
}

int kaBitMsgDelta::ReadDeltaShortCounter(int oldValue) {
	return ReadCounter(oldValue, 16, &kaBitMsg::ReadDeltaShortCounter);
}

int kaBitMsgDelta::ReadDeltaLongCounter(int oldValue) {
	return ReadCounter(oldValue, 32, &kaBitMsg::ReadDeltaLongCounter);
}
