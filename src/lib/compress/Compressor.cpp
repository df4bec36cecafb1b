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

namespace {

// 64 bits starting at bit pos of data[0, length), least significant first, zero past the end.
// At least the first 57 are real: bits of the data, or the zeros past its end.
inline uint64_t PeekBits64(const uint8_t *data, int64_t length, int64_t pos) {
	const int64_t byte = pos >> 3;
	uint64_t v = 0;
	if (byte + 8 <= length) {
		std::memcpy(&v, data + byte, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		v = __builtin_bswap64(v);
#endif
	} else {
		for (int64_t i = byte; i < length; i++) {
			v |= static_cast<uint64_t>(data[i]) << (8 * (i - byte));
		}
	}
	return v >> (pos & 7);
}

const int PEEK_BITS = 57;

inline int64_t CeilBytes(int64_t bits) { return (bits + 7) >> 3; }

inline void Store32(uint8_t *p, uint64_t v) {
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
	p[2] = static_cast<uint8_t>(v >> 16);
	p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

/*
	Both directions keep the word-by-word meaning of the bit stream (every state field, every
	byte of the buffers, the flush points) but move whole windows of bits: a 64-bit peek of the
	input, a 64-bit accumulator of the output whose finished bytes are stored, and the length of
	a zero run taken from the first set bit instead of word after word.
*/

int kaCompressor_RunLength_ZeroBased::Write(const void *inData_, int inLength_) {
	if (!compress || inLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitCompress(inData_, inLength_);
	const int w = wordBits;
	const uint64_t mask = (1ull << w) - 1;
	const int64_t maxRun = int64_t(1) << w;
	// The last word may reach past the data and one more is coded when the data ends on a
	// word boundary: words are taken while their start lies at or before the end.
	const int64_t endBit = static_cast<int64_t>(inLength) * 8;

	// The accumulator starts at the byte being filled, holding its bits already written.
	const int startBit = outBit;
	int64_t pos = outBit != 0 ? outByte - 1 : outByte;
	uint64_t acc = outBit != 0 ? outData[pos] : 0;
	int accBits = outBit;
	int64_t written = 0;

	auto storeByte = [&](uint8_t b) {
		// A new byte with the buffer full sends the buffer first, as the bit writer does.
		if (pos >= outLength) {
			file->Write(streamBuffer, static_cast<int>(pos));
			pos = 0;
		}
		outData[pos++] = b;
	};
	auto put = [&](uint64_t value, int numBits) {
		acc |= value << accBits;
		accBits += numBits;
		written += numBits;
		if (accBits >= 32) {
			if (pos + 4 <= outLength) {
				Store32(outData + pos, acc);
				pos += 4;
			} else {
				for (int i = 0; i < 4; i++) {
					storeByte(static_cast<uint8_t>(acc >> (8 * i)));
				}
			}
			acc >>= 32;
			accBits -= 32;
		}
	};
	// Zero words at bit p, at most maxRun; past the data every word is zero.
	auto zeroWordsAt = [&](int64_t p) -> int64_t {
		const int64_t limit = p + maxRun * w;
		int64_t q = p;
		while (q < limit) {
			if (q >= endBit) {
				return maxRun;
			}
			const uint64_t v = PeekBits64(inData, inLength, q);
			if (v != 0) {
				const int64_t words = (q + __builtin_ctzll(v) - p) / w;
				return words < maxRun ? words : maxRun;
			}
			q += PEEK_BITS;
		}
		return maxRun;
	};

	int64_t p = 0;
	while (p <= endBit) {
		uint64_t win = PeekBits64(inData, inLength, p);
		int left = PEEK_BITS;
		while (left >= w && p <= endBit) {
			const uint64_t value = win & mask;
			if (value != 0) {
				put(value, w);
				win >>= w;
				left -= w;
				p += w;
				continue;
			}
			int64_t count;
			if (win != 0) {
				// Any set bit in the window is real, and so are the zeros below it.
				const int64_t words = __builtin_ctzll(win) / w;
				count = words < maxRun ? words : maxRun;
			} else {
				count = zeroWordsAt(p);
			}
			put(static_cast<uint64_t>(count - 1) << w, 2 * w);
			p += count * w;
			if (win == 0 || count * w >= left) {
				break;
			}
			win >>= count * w;
			left -= static_cast<int>(count * w);
		}
	}

	while (accBits >= 8) {
		storeByte(static_cast<uint8_t>(acc));
		acc >>= 8;
		accBits -= 8;
	}
	if (accBits > 0) {
		storeByte(static_cast<uint8_t>(acc));
	}
	outByte = static_cast<int>(pos);
	outBit = accBits;
	outTotal += static_cast<int>(CeilBytes(startBit + written) - (startBit != 0 ? 1 : 0));
	inByte = static_cast<int>(CeilBytes(p));
	inBit = static_cast<int>(p & 7);
	inTotal += inByte;
	return inLength_;
}

int kaCompressor_RunLength_ZeroBased::Read(void *outData_, int outLength_) {
	if (compress || outLength_ <= 0 || file == nullptr) {
		return 0;
	}
	InitDecompress(outData_, outLength_);
	const int w = wordBits;
	const uint64_t mask = (1ull << w) - 1;
	const int64_t outEnd = static_cast<int64_t>(outLength) * 8;
	while (inLength >= 0) {
		// Symbols that lie whole in the buffered input and land whole in the caller's buffer go
		// the fast way; the rest (refills, the end of the input, the end of the output) go
		// through the bit reader and writer below.
		if (inLength > 0) {
			const int64_t inEnd = static_cast<int64_t>(inLength) * 8;
			const int64_t p0 = inBit != 0 ? static_cast<int64_t>(inByte - 1) * 8 + inBit : static_cast<int64_t>(inByte) * 8;
			const int64_t o0 = outBit != 0 ? static_cast<int64_t>(outByte - 1) * 8 + outBit : static_cast<int64_t>(outByte) * 8;
			int64_t p = p0;
			int64_t o = o0;
			int64_t pos = o0 >> 3;
			uint64_t acc = outBit != 0 ? outData[pos] : 0;
			int accBits = static_cast<int>(o0 & 7);

			auto flush32 = [&]() {
				while (accBits >= 32) {
					Store32(outData + pos, acc);
					pos += 4;
					acc >>= 32;
					accBits -= 32;
				}
			};
			bool stop = false;
			while (!stop) {
				uint64_t win = PeekBits64(inData, inLength, p);
				// A symbol is at most two words, so each one read here lies in the peeked bits.
				for (int used = 0; used + 2 * w <= PEEK_BITS;) {
					const uint64_t symbol = win & mask;
					if (symbol != 0) {
						if (p + w > inEnd || o + w > outEnd) {
							stop = true;
							break;
						}
						acc |= symbol << accBits;
						accBits += w;
						flush32();
						win >>= w;
						used += w;
						p += w;
						o += w;
						continue;
					}
					const int64_t zeros = static_cast<int64_t>(((win >> w) & mask) + 1) * w;
					if (p + 2 * w > inEnd || o + zeros > outEnd) {
						stop = true;
						break;
					}
					const int64_t total = accBits + zeros;
					if (total < 64) {
						accBits = static_cast<int>(total);
						flush32();
					} else {
						// Long run: the bits held, then whole zero bytes.
						int64_t bytes = total >> 3;
						while (accBits > 0) {
							outData[pos++] = static_cast<uint8_t>(acc);
							acc >>= 8;
							accBits -= 8;
							bytes--;
						}
						std::memset(outData + pos, 0, static_cast<size_t>(bytes));
						pos += bytes;
						acc = 0;
						accBits = static_cast<int>(total & 7);
					}
					win >>= 2 * w;
					used += 2 * w;
					p += 2 * w;
					o += zeros;
				}
			}
			while (accBits >= 8) {
				outData[pos++] = static_cast<uint8_t>(acc);
				acc >>= 8;
				accBits -= 8;
			}
			if (accBits > 0) {
				outData[pos] = static_cast<uint8_t>(acc);
			}
			inByte = static_cast<int>(CeilBytes(p));
			inBit = static_cast<int>(p & 7);
			inTotal += static_cast<int>(CeilBytes(p) - CeilBytes(p0));
			outByte = static_cast<int>(CeilBytes(o));
			outBit = static_cast<int>(o & 7);
			outTotal += static_cast<int>(CeilBytes(o) - CeilBytes(o0));
		}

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
