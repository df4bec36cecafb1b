#include "lib/compress/Compressor.h"

#include <cstring>

/*
==============================================================
	Factories
==============================================================
*/

kaCompressor *kaCompressor::AllocNoCompression() { return new kaCompressor_None(); }
kaCompressor *kaCompressor::AllocBitStream() { return new kaCompressor_BitStream(); }
kaCompressor *kaCompressor::AllocRunLength() { return new kaCompressor_RunLength(); }
kaCompressor *kaCompressor::AllocRunLength_ZeroBased() { return new kaCompressor_RunLength_ZeroBased(); }
kaCompressor *kaCompressor::AllocHuffman() { return new kaCompressor_Huffman(); }
kaCompressor *kaCompressor::AllocArithmetic() { return new kaCompressor_Arithmetic(); }
kaCompressor *kaCompressor::AllocLZSS() { return new kaCompressor_LZSS(); }
kaCompressor *kaCompressor::AllocLZSS_WordAligned() { return new kaCompressor_LZSS_WordAligned(); }
kaCompressor *kaCompressor::AllocLZW() { return new kaCompressor_LZW(); }

/*
==============================================================
	kaCompressor_None
==============================================================
*/

kaCompressor_None::kaCompressor_None() : file(nullptr), compress(true) {}

void kaCompressor_None::Init(kaFile *f, bool compress_, int) {
	file = f;
	compress = compress_;
}

const char *kaCompressor_None::GetName() { return file != nullptr ? file->GetName() : ""; }
const char *kaCompressor_None::GetFullPath() { return file != nullptr ? file->GetFullPath() : ""; }
int kaCompressor_None::Length() { return file != nullptr ? file->Length() : 0; }
int64_t kaCompressor_None::Timestamp() { return file != nullptr ? file->Timestamp() : 0; }
int kaCompressor_None::Tell() { return file != nullptr ? file->Tell() : 0; }

void kaCompressor_None::ForceFlush() {
	if (file != nullptr) {
		file->ForceFlush();
	}
}

void kaCompressor_None::Flush() {
	if (file != nullptr) {
		file->ForceFlush();
	}
}

int kaCompressor_None::Seek(long, fsOrigin_t) {
	kaLib::Error("cannot seek on kaCompressor");
	return -1;
}

int kaCompressor_None::Write(const void *inData, int inLength) {
	if (!compress || inLength <= 0 || file == nullptr) {
		return 0;
	}
	return file->Write(inData, inLength);
}

int kaCompressor_None::Read(void *outData, int outLength) {
	if (compress || outLength <= 0 || file == nullptr) {
		return 0;
	}
	return file->Read(outData, outLength);
}

void kaCompressor_None::FinishCompress() {}

float kaCompressor_None::GetCompressionRatio() const { return 0.0f; }

/*
==============================================================
	kaCompressor_BitStream

	Bits are packed least significant first. inByte/outByte count the bytes
	begun; inBit/outBit the bits used of the last begun byte, 0 when the next
	bit starts a new byte.
==============================================================
*/

kaCompressor_BitStream::kaCompressor_BitStream() {
	std::memset(streamBuffer, 0, sizeof(streamBuffer));
	wordBits = 8;
	inTotal = inLength = inByte = inBit = 0;
	inData = nullptr;
	inExhausted = false;
	outTotal = outLength = outByte = outBit = 0;
	outData = nullptr;
}

void kaCompressor_BitStream::Init(kaFile *f, bool compress_, int bits) {
	kaCompressor_None::Init(f, compress_, bits);
	wordBits = bits;
	inTotal = inLength = inByte = inBit = 0;
	inData = nullptr;
	inExhausted = false;
	outTotal = outLength = outByte = outBit = 0;
	outData = nullptr;
}

void kaCompressor_BitStream::CheckWordLength(const char *kind) const {
	if (wordBits < 1 || wordBits > 16) {
		kaLib::Error("%s::Init: bad word length %d", kind, wordBits);
	}
}

void kaCompressor_BitStream::InitCompress(const void *data, int length) {
	inLength = length;
	inByte = 0;
	inBit = 0;
	inData = static_cast<const uint8_t *>(data);
	if (outLength == 0) {
		outData = streamBuffer;
		outLength = STREAM_BUFFER_SIZE;
		outByte = 0;
		outBit = 0;
	}
}

void kaCompressor_BitStream::InitDecompress(void *data, int length) {
	if (inLength == 0) {
		inLength = file->Read(streamBuffer, STREAM_BUFFER_SIZE);
		inByte = 0;
		inBit = 0;
		inData = streamBuffer;
		if (inLength <= 0) {
			inExhausted = true;
		}
	}
	outData = static_cast<uint8_t *>(data);
	outLength = length;
	outByte = 0;
	outBit = 0;
}

void kaCompressor_BitStream::RefillStream() {
	inLength = file->Read(streamBuffer, inExhausted ? 1 : STREAM_BUFFER_SIZE);
	if (inLength <= 0) {
		inExhausted = true;
	}
	inData = streamBuffer;
	inByte = 0;
}

void kaCompressor_BitStream::WriteBits(uint32_t value, int numBits) {
	// Whole bytes at a byte boundary go straight in.
	if (numBits == 8 && outBit == 0 && outByte < outLength) {
		outData[outByte++] = static_cast<uint8_t>(value);
		outTotal++;
		return;
	}
	while (numBits > 0) {
		if (outBit == 0) {
			if (outByte >= outLength && compress) {
				file->Write(streamBuffer, outByte);
				outByte = 0;
			}
			if (outByte < outLength) {
				outData[outByte] = 0;
			}
			outByte++;
			outTotal++;
		}
		const int put = 8 - outBit < numBits ? 8 - outBit : numBits;
		// Past a caller's buffer the bits are only counted.
		if (outByte <= outLength) {
			outData[outByte - 1] |= static_cast<uint8_t>((value & ((1u << put) - 1)) << outBit);
		}
		value >>= put;
		numBits -= put;
		outBit = (outBit + put) & 7;
	}
}

uint32_t kaCompressor_BitStream::ReadBits(int numBits) {
	uint32_t value = 0;
	int valueBits = 0;
	while (valueBits < numBits) {
		if (inBit == 0) {
			if (inByte >= inLength && !compress) {
				RefillStream();
			}
			inByte++;
			inTotal++;
		}
		const int get = 8 - inBit < numBits - valueBits ? 8 - inBit : numBits - valueBits;
		// Past the caller's data (or an empty refill) the bits read as zero.
		const bool present = compress ? inByte <= inLength : (inByte <= inLength || inByte == 1);
		if (present) {
			value |= static_cast<uint32_t>((inData[inByte - 1] >> inBit) & ((1u << get) - 1)) << valueBits;
		}
		valueBits += get;
		inBit = (inBit + get) & 7;
	}
	return value;
}

void kaCompressor_BitStream::UnreadBits(int numBits) {
	int pos = inBit == 0 ? inByte * 8 : (inByte - 1) * 8 + inBit;
	pos -= numBits;
	if (pos < 0) {
		pos = 0;
	}
	const int newByte = (pos + 7) / 8;
	inTotal -= inByte - newByte;
	inByte = newByte;
	inBit = pos & 7;
}

int kaCompressor_BitStream::Compare(const uint8_t *src1, int bitPtr1, const uint8_t *src2, int bitPtr2, int maxBits) {
	int bits = 0;
	// Same alignment: step to a byte boundary, then compare 32 bits at a time.
	if ((bitPtr1 & 7) == (bitPtr2 & 7) && maxBits > 16) {
		const uint8_t *p1 = src1 + (bitPtr1 >> 3);
		const uint8_t *p2 = src2 + (bitPtr2 >> 3);
		const int shift = bitPtr1 & 7;
		if (shift != 0) {
			const int n = 8 - shift;
			const int diff = ((*p1 ^ *p2) >> shift) & ((1 << n) - 1);
			if (diff != 0) {
				const int equal = __builtin_ctz(static_cast<unsigned int>(diff));
				return equal < maxBits ? equal : maxBits;
			}
			bits = n;
			p1++;
			p2++;
		}
		while (maxBits - bits >= 32) {
			uint32_t a, b;
			std::memcpy(&a, p1, 4);
			std::memcpy(&b, p2, 4);
			if (a != b) {
				const int equal = bits + __builtin_ctz(a ^ b);
				return equal < maxBits ? equal : maxBits;
			}
			bits += 32;
			p1 += 4;
			p2 += 4;
		}
		while (maxBits - bits > 0) {
			const int diff = *p1 ^ *p2;
			if (diff != 0) {
				const int equal = bits + __builtin_ctz(static_cast<unsigned int>(diff));
				return equal < maxBits ? equal : maxBits;
			}
			bits += 8;
			p1++;
			p2++;
		}
		return maxBits;
	}
	while (bits < maxBits) {
		const int pos1 = bitPtr1 + bits;
		const int pos2 = bitPtr2 + bits;
		if (((src1[pos1 >> 3] >> (pos1 & 7)) & 1) != ((src2[pos2 >> 3] >> (pos2 & 7)) & 1)) {
			break;
		}
		bits++;
	}
	return bits;
}

int kaCompressor_BitStream::Write(const void *inData_, int inLength_) {
	if (!compress || inLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitCompress(inData_, inLength_);
	while (inByte < inLength) {
		WriteBits(ReadBits(8), 8);
	}
	return inLength_;
}

int kaCompressor_BitStream::Read(void *outData_, int outLength_) {
	if (compress || outLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitDecompress(outData_, outLength_);
	while (outByte < outLength && inLength >= 0) {
		WriteBits(ReadBits(8), 8);
	}
	return outByte;
}

void kaCompressor_BitStream::FinishCompress() {
	if (!compress || file == nullptr) {
		return;
	}
	if (outByte > 0) {
		file->Write(streamBuffer, outByte);
	}
	outByte = 0;
	outBit = 0;
}

float kaCompressor_BitStream::GetCompressionRatio() const {
	if (compress) {
		return inTotal > 0 ? static_cast<float>(inTotal - outTotal) * 100.0f / static_cast<float>(inTotal) : 0.0f;
	}
	return outTotal > 0 ? static_cast<float>(outTotal - inTotal) * 100.0f / static_cast<float>(outTotal) : 0.0f;
}

/*
==============================================================
	kaCompressor_RunLength

	A run code R = 2^w - 1 introduces value and count. Each Write's last pass
	runs over zero words past the end of its data; the reader relies on the
	caller asking for the bytes that were written.
==============================================================
*/

void kaCompressor_RunLength::Init(kaFile *f, bool compress_, int bits) {
	kaCompressor_BitStream::Init(f, compress_, bits);
	CheckWordLength("kaCompressor_RunLength");
	runLengthCode = (1 << wordBits) - 1;
}

int kaCompressor_RunLength::Write(const void *inData_, int inLength_) {
	if (!compress || inLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitCompress(inData_, inLength_);
	const int maxRun = 1 << wordBits;
	while (inByte <= inLength) {
		const uint32_t value = ReadBits(wordBits);
		const int limit = static_cast<int>(value) == runLengthCode ? maxRun : maxRun + 3;
		int count = 1;
		while (count < limit) {
			if (ReadBits(wordBits) != value) {
				UnreadBits(wordBits);
				break;
			}
			count++;
		}
		if (count > 3 || static_cast<int>(value) == runLengthCode) {
			WriteBits(runLengthCode, wordBits);
			WriteBits(value, wordBits);
			WriteBits(static_cast<int>(value) == runLengthCode ? count - 1 : count - 4, wordBits);
		} else {
			for (int i = 0; i < count; i++) {
				WriteBits(value, wordBits);
			}
		}
	}
	return inLength_;
}

int kaCompressor_RunLength::Read(void *outData_, int outLength_) {
	if (compress || outLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitDecompress(outData_, outLength_);
	while (inLength >= 0) {
		const uint32_t symbol = ReadBits(wordBits);
		if (static_cast<int>(symbol) == runLengthCode) {
			const uint32_t value = ReadBits(wordBits);
			const int count = static_cast<int>(ReadBits(wordBits)) + (static_cast<int>(value) == runLengthCode ? 1 : 4);
			for (int i = 0; i < count; i++) {
				WriteBits(value, wordBits);
			}
		} else {
			WriteBits(symbol, wordBits);
		}
		if (outByte > outLength) {
			break;
		}
	}
	return outByte;
}

/*
==============================================================
	kaCompressor_RunLength_ZeroBased: only runs of zero words are coded.
==============================================================
*/

void kaCompressor_RunLength_ZeroBased::Init(kaFile *f, bool compress_, int bits) {
	kaCompressor_BitStream::Init(f, compress_, bits);
	CheckWordLength("kaCompressor_RunLength_ZeroBased");
}

int kaCompressor_RunLength_ZeroBased::Write(const void *inData_, int inLength_) {
	if (!compress || inLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitCompress(inData_, inLength_);
	const int maxRun = 1 << wordBits;
	while (inByte <= inLength) {
		const uint32_t value = ReadBits(wordBits);
		if (value != 0) {
			WriteBits(value, wordBits);
			continue;
		}
		int count = 1;
		while (true) {
			const uint32_t next = ReadBits(wordBits);
			if (next != 0 || count >= maxRun) {
				UnreadBits(wordBits);
				break;
			}
			count++;
		}
		WriteBits(0, wordBits);
		WriteBits(count - 1, wordBits);
	}
	return inLength_;
}

int kaCompressor_RunLength_ZeroBased::Read(void *outData_, int outLength_) {
	if (compress || outLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitDecompress(outData_, outLength_);
	while (inLength >= 0) {
		const uint32_t symbol = ReadBits(wordBits);
		if (symbol == 0) {
			const int count = static_cast<int>(ReadBits(wordBits)) + 1;
			for (int i = 0; i < count; i++) {
				WriteBits(0, wordBits);
			}
		} else {
			WriteBits(symbol, wordBits);
		}
		if (outByte > outLength) {
			break;
		}
	}
	return outByte;
}
