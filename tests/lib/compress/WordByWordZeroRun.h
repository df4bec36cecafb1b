/*
 * Packs a stream of fixed-width words by replacing each run of zero words with a zero word
 * followed by the run length minus one; other words pass through unchanged. Read reverses this on
 * an object set up for unpacking. Init must come first, since both directions depend on the word
 * size, the file and the direction it sets.
 */
#pragma once

#include <cstdint>

#include "lib/compress/Compressor.h"

// The packer as it was written first, word by word through the bit reader and writer: the
// oracle the windowed packer must match bit for bit.
class WordByWordZeroRun : public kaCompressor_BitStream {
public:
	void Init(kaFile *f, bool compress_, int bits) override {
		kaCompressor_BitStream::Init(f, compress_, bits);
		CheckWordLength("WordByWordZeroRun");
	}

	int Write(const void *inData_, int inLength_) override {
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
			// With 3-bit words a run holds at most 8, stored as 7. Ten zero words become 0, 7, 0,
			// 1.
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

	int Read(void *outData_, int outLength_) override {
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
};
