#pragma once

#include <cstdint>
#include <cstring>

#include "lib/Lib.h"
#include "platform/NetAdr.h"

class kaDict;
class kaVec3;

/*
==============================================================
	kaBitMsg: bit-level reader and writer over a byte buffer the caller owns.

	The stream is little-endian at the bit level: stream bit k is bit k % 8 of
	byte k / 8, and values go in lowest bit first with no gaps. A byte is zeroed
	when the writer begins it. Strings, raw data and addresses start at a byte
	boundary.

	Reading past the end does not fail loudly: the message enters read
	overflow (readBitPos 8), which is sticky; callers test IsReadOverflowed().
	The read side is mutable so a received message can be parsed through a
	const reference.
==============================================================
*/
class kaBitMsg {
public:
	kaBitMsg();

	// Attaches a buffer for writing (and reading back what is written).
	void InitWrite(uint8_t *data, int length) {
		writeBuffer = data;
		readBuffer = data;
		maxBytes = length;
		numBytes = 0;
		writeBitPos = 0;
		writeOverflowed = false;
	}
	// Attaches received bytes for reading only; a negative count or no bytes read as empty.
	void InitRead(const uint8_t *data, int length) {
		writeBuffer = nullptr;
		readBuffer = data;
		numBytes = length > 0 && data != nullptr ? length : 0;
		maxBytes = numBytes;
		readBytePos = 0;
		readBitPos = 0;
	}

	uint8_t *GetWriteData() { return writeBuffer; }
	const uint8_t *GetReadData() const { return readBuffer; }
	int GetMaxSize() const { return maxBytes; }
	void SetAllowOverflow(bool set) { allowOverflow = set; }
	bool IsOverflowed() const { return writeOverflowed; }

	// Size of the message in bytes; a partly written last byte counts whole.
	int GetSize() const { return numBytes; }
	// Clamped to the buffer; the next write starts a new byte.
	void SetSize(int size) {
		numBytes = size < 0 ? 0 : (size > maxBytes ? maxBytes : size);
		writeBitPos = 0;
	}
	int GetWriteBit() const { return writeBitPos; }
	void SetWriteBit(int bit) {
		writeBitPos = bit & 7;
		if (writeBitPos != 0 && numBytes > 0 && writeBuffer != nullptr) {
			writeBuffer[numBytes - 1] &= static_cast<uint8_t>((1 << writeBitPos) - 1);
		}
	}
	int GetNumBitsWritten() const { return numBytes * 8 - ((8 - writeBitPos) & 7); }
	int GetRemainingWriteBits() const { return maxBytes * 8 - GetNumBitsWritten(); }
	int GetRemainingSpace() const { return maxBytes - numBytes; }
	// Empties the message for writing.
	void BeginWriting() {
		numBytes = 0;
		writeBitPos = 0;
		writeOverflowed = false;
	}

	// Bytes that reading has begun.
	int GetReadCount() const { return readBytePos; }
	void SetReadCount(int bytes) const {
		readBytePos = bytes < 0 ? 0 : (bytes > numBytes ? numBytes : bytes);
		readBitPos = 0;
	}
	int GetReadBit() const { return readBitPos; }
	int GetNumBitsRead() const { return readBitPos == 8 ? numBytes * 8 : readBytePos * 8 - ((8 - readBitPos) & 7); }
	int GetRemainingReadBits() const;
	int GetRemainingData() const { return numBytes > readBytePos ? numBytes - readBytePos : 0; }
	void BeginReading() const {
		readBytePos = 0;
		readBitPos = 0;
	}
	bool IsReadOverflowed() const { return readBitPos == 8; }
	// Takes over the read position of a copy of this message, so a caller can read ahead on the
	// copy and keep the result only when all of it arrived.
	void SetReadPosition(const kaBitMsg &copy) const {
		readBytePos = copy.readBytePos;
		readBitPos = copy.readBitPos;
	}
	// Places the reader after `bits` bits of the message (clamped to it), as reading them one by one
	// would leave it; for coders that take several fields from bytes they checked themselves.
	void SetNumBitsRead(int bits) const {
		const int64_t clamped = bits < 0 ? 0 : (bits > numBytes * 8 ? numBytes * 8 : bits);
		readBytePos = static_cast<int>((clamped + 7) >> 3);
		readBitPos = static_cast<int>(clamped & 7);
	}
	// Puts the reader into read overflow, so a failure found elsewhere shows here.
	void SetReadOverflow() const {
		readBytePos = numBytes;
		readBitPos = 8;
	}

	// False when numBits more bits fit; otherwise handles the overflow and returns true.
	bool CheckOverflow(int numBits);
	// Aligns the writer, reserves length bytes and returns them for the caller to fill.
	uint8_t *GetByteSpace(int length);

	// A negative count writes a signed value in |numBits| bits.
	void WriteBits(int value, int numBits) {
		if (!WriteBitsFast(value, numBits)) {
			WriteBitsSlow(value, numBits);
		}
	}
	void WriteChar(int c) { WriteBits(c, -8); }
	void WriteByte(int c) { WriteBits(c, 8); }
	void WriteShort(int c) { WriteBits(c, -16); }
	void WriteUShort(int c) { WriteBits(c, 16); }
	void WriteLong(int c) { WriteBits(c, 32); }
	void WriteFloat(float f);
	void WriteBool(bool b) { WriteBits(b ? 1 : 0, 1); }
	// A negative maxLength means no limit. Bytes 0xFF are sent as '.'.
	void WriteString(const char *s, int maxLength = -1);
	void WriteData(const void *data, int length);
	void WriteNetadr(const netadr_t adr);

	void WriteDelta(int oldValue, int newValue, int numBits) {
		if (oldValue == newValue) {
			WriteBits(0, 1);
			return;
		}
		WriteBits(1, 1);
		WriteBits(newValue, numBits);
	}
	void WriteDeltaByteCounter(int oldValue, int newValue);
	void WriteDeltaShortCounter(int oldValue, int newValue);
	void WriteDeltaLongCounter(int oldValue, int newValue);
	// True when any pair or removed key was written.
	bool WriteDeltaDict(const kaDict &dict, const kaDict *base);

	// -1 (all bits set) in read overflow.
	int ReadBits(int numBits) const {
		int value;
		return ReadBitsFast(numBits, value) ? value : ReadBitsSlow(numBits);
	}
	int ReadChar() const { return ReadBits(-8); }
	int ReadByte() const { return ReadBits(8); }
	int ReadShort() const { return ReadBits(-16); }
	int ReadUShort() const { return ReadBits(16); }
	int ReadLong() const { return ReadBits(32); }
	float ReadFloat() const;
	bool ReadBool() const { return ReadBits(1) == 1; }
	// Returns the characters stored; '%' arrives as '.'. A null buffer only skips the string.
	int ReadString(char *buffer, int bufferSize) const;
	// Returns the bytes read; missing bytes are zero-filled. A null buffer only skips them.
	int ReadData(void *data, int length) const;
	void ReadNetadr(netadr_t *adr) const;

	int ReadDelta(int oldValue, int numBits) const {
		if (ReadBits(1) != 0) {
			return ReadBits(numBits);
		}
		return oldValue;
	}
	int ReadDeltaByteCounter(int oldValue) const;
	int ReadDeltaShortCounter(int oldValue) const;
	int ReadDeltaLongCounter(int oldValue) const;
	// True when the delta changed anything; false after a read overflow, leaving dict untouched.
	bool ReadDeltaDict(kaDict &dict, const kaDict *base) const;

	// A unit direction quantised into numBits / 3 bits per component (sign and magnitude).
	static int DirToBits(const kaVec3 &dir, int numBits);
	static kaVec3 BitsToDir(int bits, int numBits);

private:
	uint8_t *writeBuffer;
	const uint8_t *readBuffer;
	int maxBytes;
	int numBytes;
	int writeBitPos;            // bits used in the last byte; 0: the next bit starts a new byte
	mutable int readBytePos;    // bytes that reading has begun
	mutable int readBitPos;     // bits consumed of byte readBytePos - 1; 8 marks read overflow
	bool allowOverflow;
	bool writeOverflowed;

	static bool ValidBitCount(int numBits) { return numBits != 0 && static_cast<unsigned>(numBits) + 31u <= 63u; }

	// The common case in one step: the value in range, room for it, and eight bytes of buffer from
	// the byte it starts in, so the touched bytes are merged in one 64-bit load and store. Bits land
	// exactly where the byte-wise loop of WriteBitsSlow puts them; the bytes past the value keep what
	// they held. False leaves everything to the slow path (warnings, overflow, the buffer's end).
	bool WriteBitsFast(int value, int numBits) {
		if (writeBuffer == nullptr || !ValidBitCount(numBits)) {
			return false;
		}
		const int bits = numBits < 0 ? -numBits : numBits;
		if (numBits < 0) {
			if (static_cast<uint32_t>(value >> (bits - 1)) + 1u > 1u) {
				return false;
			}
		} else if (bits < 32 && (static_cast<uint32_t>(value) >> bits) != 0) {
			return false;
		}
		const int start = writeBitPos != 0 ? numBytes - 1 : numBytes;
		if (static_cast<int64_t>(start) + 8 > maxBytes ||
			static_cast<int64_t>(start) * 8 + writeBitPos + bits > static_cast<int64_t>(maxBytes) * 8) {
			return false;
		}
		const int end = writeBitPos + bits;
		const int touched = (end + 7) >> 3;
		const uint64_t touchedMask = (uint64_t(1) << (touched * 8)) - 1;
		uint64_t word;
		std::memcpy(&word, writeBuffer + start, sizeof(word));
		const uint64_t kept = writeBitPos != 0 ? word & 0xFF : 0;
		const uint64_t valueBits = static_cast<uint64_t>(static_cast<uint32_t>(value)) & ((uint64_t(1) << bits) - 1);
		word = (word & ~touchedMask) | kept | (valueBits << writeBitPos);
		std::memcpy(writeBuffer + start, &word, sizeof(word));
		numBytes = start + touched;
		writeBitPos = end & 7;
		return true;
	}
	void WriteBitsSlow(int value, int numBits);

	// The reading mirror: the bits gathered from one 64-bit load (or the last few bytes), the
	// positions advanced as the byte-wise loop would leave them.
	bool ReadBitsFast(int numBits, int &value) const {
		if (readBuffer == nullptr || !ValidBitCount(numBits) || readBitPos == 8) {
			return false;
		}
		const int bits = numBits < 0 ? -numBits : numBits;
		const int64_t pos = readBitPos != 0 ? static_cast<int64_t>(readBytePos - 1) * 8 + readBitPos
											: static_cast<int64_t>(readBytePos) * 8;
		if (pos + bits > static_cast<int64_t>(numBytes) * 8) {
			return false;
		}
		const int64_t first = pos >> 3;
		uint64_t word = 0;
		if (first + 8 <= numBytes) {
			std::memcpy(&word, readBuffer + first, sizeof(word));
		} else {
			for (int64_t i = first; i < numBytes; i++) {
				word |= static_cast<uint64_t>(readBuffer[i]) << ((i - first) * 8);
			}
		}
		uint32_t result = static_cast<uint32_t>((word >> (pos & 7)) & ((uint64_t(1) << bits) - 1));
		// A full 32-bit read already holds its sign; shifting by 32 is undefined.
		if (numBits < 0 && bits < 32 && (result & (1u << (bits - 1))) != 0) {
			result |= ~0u << bits;
		}
		const int64_t next = pos + bits;
		readBytePos = static_cast<int>((next + 7) >> 3);
		readBitPos = static_cast<int>(next & 7);
		value = static_cast<int>(result);
		return true;
	}
	int ReadBitsSlow(int numBits) const;

	// Skips the rest of a partly read byte, unless in read overflow.
	void ReadAlign() const {
		if (readBitPos != 8) {
			readBitPos = 0;
		}
	}
	void WriteDeltaCounter(int oldValue, int newValue, int topBit, int lengthBits, const char *name);
	int ReadDeltaCounter(int oldValue, int lengthBits, int maxLength) const;
};

/*
==============================================================
	kaBitMsgDelta: writes or reads the fields of a state against a base
	message holding the previous state, sending only the fields that changed.
	nextBaseMsg, when set, receives the full new state. All messages belong to
	the caller.
==============================================================
*/
class kaBitMsgDelta {
public:
	kaBitMsgDelta();

	void InitWriting(const kaBitMsg *base, kaBitMsg *newBase, kaBitMsg *delta) {
		baseMsg = base;
		nextBaseMsg = newBase;
		deltaOutMsg = delta;
		deltaInMsg = nullptr;
		hasChanged = false;
	}
	void InitReading(const kaBitMsg *base, kaBitMsg *newBase, const kaBitMsg *delta) {
		baseMsg = base;
		nextBaseMsg = newBase;
		deltaOutMsg = nullptr;
		deltaInMsg = delta;
		hasChanged = false;
	}
	bool HasChanged() const { return hasChanged; }

	void WriteBits(int value, int numBits);
	void WriteChar(int c) { WriteBits(c, -8); }
	void WriteByte(int c) { WriteBits(c, 8); }
	void WriteShort(int c) { WriteBits(c, -16); }
	void WriteUShort(int c) { WriteBits(c, 16); }
	void WriteLong(int c) { WriteBits(c, 32); }
	void WriteFloat(float f);
	void WriteDelta(int oldValue, int newValue, int numBits);
	void WriteString(const char *s, int maxLength = -1);
	void WriteData(const void *data, int length);
	void WriteDict(const kaDict &dict);
	void WriteDeltaByteCounter(int oldValue, int newValue);
	void WriteDeltaShortCounter(int oldValue, int newValue);
	void WriteDeltaLongCounter(int oldValue, int newValue);

	int ReadBits(int numBits);
	int ReadChar() { return ReadBits(-8); }
	int ReadByte() { return ReadBits(8); }
	int ReadShort() { return ReadBits(-16); }
	int ReadUShort() { return ReadBits(16); }
	int ReadLong() { return ReadBits(32); }
	float ReadFloat();
	int ReadDelta(int oldValue, int numBits);
	void ReadString(char *buffer, int bufferSize);
	void ReadData(void *data, int length);
	void ReadDict(kaDict &dict);
	int ReadDeltaByteCounter(int oldValue);
	int ReadDeltaShortCounter(int oldValue);
	int ReadDeltaLongCounter(int oldValue);

private:
	const kaBitMsg *baseMsg;
	kaBitMsg *nextBaseMsg;
	kaBitMsg *deltaOutMsg;
	const kaBitMsg *deltaInMsg;
	bool hasChanged;

	// The step shared by every plain field: base comparison and change bit. Returns true when
	// the field must follow in the delta.
	bool WriteChangeBit(bool baseEqual);
	int ReadCounter(int oldValue, int fullBits, int (kaBitMsg::*read)(int) const);
	void WriteCounter(int oldValue, int newValue, int fullBits, void (kaBitMsg::*write)(int, int));
};
