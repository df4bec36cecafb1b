/*
 * Packs data by replacing runs of words seen earlier in the same block with a distance and a
 * length, and unpacks them again. Write gathers bytes in block and hands each full block to
 * CompressBlock, which looks up earlier positions through hashTable and hashNext; FinishCompress
 * must follow to code the last, partly filled block. Read does the reverse, calling
 * DecompressBlock whenever blockIndex has caught up with blockSize. The word-aligned variant
 * shares all of this and changes just the field widths and the token layout.
 */
#include "lib/compress/Compressor.h"

#include <cstring>

/*
==============================================================
	kaCompressor_LZSS: sliding-window matching inside blocks of 65535 bytes,
	one block compressed at a time. A match never reaches past the position
	being coded, and only a longer candidate replaces the best one found, so
	the newest of equally long matches wins.
==============================================================
*/

kaCompressor_LZSS::kaCompressor_LZSS() {
	offsetBits = LZSS_OFFSET_BITS;
	lengthBits = LZSS_LENGTH_BITS;
	minMatchWords = 3;
	std::memset(block, 0, sizeof(block));
	blockSize = 0;
	blockIndex = 0;
	corrupt = false;
	warnedCorrupt = false;
}

// The base Init and the word length check come first because the minimum match is derived from
// wordBits.
void kaCompressor_LZSS::Init(kaFile *f, bool compress_, int bits) {
	kaCompressor_BitStream::Init(f, compress_, bits);
	CheckWordLength("kaCompressor_LZSS");
	offsetBits = LZSS_OFFSET_BITS;
	lengthBits = LZSS_LENGTH_BITS;
	// The smallest number of words that is longer than 16 bits: 8-bit words give 24 / 8 = 3,
	// 12-bit words give 28 / 12 = 2.
	minMatchWords = (16 + wordBits) / wordBits;
	blockSize = 0;
	blockIndex = 0;
	corrupt = false;
	warnedCorrupt = false;
}

// Each field is a whole number of words, so tokens stay word aligned. A match token takes three
// words, hence a minimum match of four, the shortest that saves anything over its own token.
void kaCompressor_LZSS_WordAligned::Init(kaFile *f, bool compress_, int bits) {
	kaCompressor_BitStream::Init(f, compress_, bits);
	CheckWordLength("kaCompressor_LZSS_WordAligned");
	offsetBits = 2 * wordBits;
	lengthBits = wordBits;
	minMatchWords = 4;
	blockSize = 0;
	blockIndex = 0;
	corrupt = false;
	warnedCorrupt = false;
}

// Inserts at the head of the chain, so a chain runs from the newest position to the oldest.
// FindMatch relies on that order to stop early.
void kaCompressor_LZSS::AddToHash(int index, int hash) {
	hashNext[index] = hashTable[hash];
	hashTable[hash] = index;
}

// Finds the longest earlier run equal to the words at startWord. Call it before startWord itself
// is hashed, or the position would be its own candidate. The outputs are meaningful only when it
// returns true.
bool kaCompressor_LZSS::FindMatch(int startWord, int startValue, int &wordOffset, int &numWords) {
	const int maxBits = blockSize * 8;
	const int startBit = startWord * wordBits;
	// Keeps the stored length within its field: matchWords - minMatchWords is at most 2^lengthBits
	// - 2.
	const int maxMatchWords = minMatchWords + (1 << lengthBits) - 2;
	// The largest distance that offsetBits can hold. The shift is done in 64 bits because
	// offsetBits may be too wide for an int.
	const int64_t window = (int64_t(1) << offsetBits) - 1;
	const int64_t oldest = startWord - window;
	const int bitsLeft = maxBits - startBit;

	int bestLength = 0;
	int bestStart = 0;
	for (int i = hashTable[startValue & LZSS_HASH_MASK]; i >= 0 && i >= oldest; i = hashNext[i]) {
		// Capping the length at the distance keeps the source run from overlapping the words being
		// coded: a candidate 5 words back can match 5 words at most.
		const int distanceBits = (startWord - i) * wordBits;
		int limit = bitsLeft < distanceBits ? bitsLeft : distanceBits;
		if (limit > maxMatchWords * wordBits) {
			limit = maxMatchWords * wordBits;
		}
		// A bucket mixes different words that share their masked bits, so the real comparison
		// decides. The division drops a partly matching last word.
		const int length = Compare(block, i * wordBits, block, startBit, limit) / wordBits;
		if (length > bestLength) {
			bestLength = length;
			bestStart = i;
			if (bestLength >= maxMatchWords) {
				break;
			}
		}
	}
	numWords = bestLength;
	wordOffset = startWord - bestStart;
	return bestLength >= minMatchWords;
}

// Gathers a word from the low bits up, taking what each byte still offers. With 12-bit words, word
// 1 starts at bit 12: the first pass takes the high 4 bits of byte 1, the second all 8 bits of
// byte 2, shifted up by 4.
uint32_t kaCompressor_LZSS::GetWordFromBlock(int wordOffset) const {
	uint32_t value = 0;
	int valueBits = 0;
	int bitPos = wordOffset * wordBits;
	while (valueBits < wordBits) {
		const int byte = bitPos >> 3;
		const int bit = bitPos & 7;
		const int get = 8 - bit < wordBits - valueBits ? 8 - bit : wordBits - valueBits;
		// Bytes past the block read as zero.
		if (byte < LZSS_BLOCK_SIZE) {
			value |= static_cast<uint32_t>((block[byte] >> bit) & ((1 << get) - 1)) << valueBits;
		}
		valueBits += get;
		bitPos += get;
	}
	return value;
}

// Repeats numWords words that lie distance words back in the output. A bad distance yields as many
// zero words instead, so decoding goes on with the output position where the token says it should
// be.
void kaCompressor_LZSS::CopyMatch(int distance, int numWords) {
	// Words written so far. outByte already counts the byte in progress and outBit the bits used
	// in it, 0 standing for a full byte: outByte 3 and outBit 4 make 20 bits, or 2 whole words of
	// 10 bits.
	const int current = (outByte == 0 ? 0 : (outByte - 1) * 8 + (outBit == 0 ? 8 : outBit)) / wordBits;
	// A damaged stream can point before the block or at the word being written.
	if (distance <= 0 || distance > current) {
		corrupt = true;
		if (!warnedCorrupt) {
			warnedCorrupt = true;
			kaLib::Warning("kaCompressor_LZSS: corrupt stream");
		}
		for (int i = 0; i < numWords; i++) {
			WriteBits(0, wordBits);
		}
		return;
	}
	for (int i = 0; i < numWords; i++) {
		WriteBits(GetWordFromBlock(current - distance + i), wordBits);
	}
}

void kaCompressor_LZSS::CompressBlock() {
	// Dropping the chain heads keeps matches inside this block. hashNext needs no reset, since its
	// entries are reached only through heads set after this.
	for (int i = 0; i < LZSS_HASH_SIZE; i++) {
		hashTable[i] = -1;
	}
	InitCompress(block, blockSize);
	// Rounded up so that a tail shorter than a word is coded too: 65535 bytes in 16-bit words
	// count as 32768 words.
	const int numWords = (blockSize * 8 + wordBits - 1) / wordBits;
	int startWord = 0;
	while (startWord < numWords) {
		const int startValue = static_cast<int>(ReadBits(wordBits));
		int wordOffset, matchWords;
		if (FindMatch(startWord, startValue, wordOffset, matchWords)) {
			WriteBits(1, 1);
			WriteBits(static_cast<uint32_t>(wordOffset), offsetBits);
			WriteBits(static_cast<uint32_t>(matchWords - minMatchWords), lengthBits);
			// Steps back over the word read for the lookup, so that the loop reads and hashes all
			// words of the match alike, making each a candidate for later matches.
			UnreadBits(wordBits);
			for (int i = 0; i < matchWords; i++) {
				AddToHash(startWord, static_cast<int>(ReadBits(wordBits)) & LZSS_HASH_MASK);
				startWord++;
			}
		} else {
			WriteBits(0, 1);
			WriteBits(static_cast<uint32_t>(startValue), wordBits);
			AddToHash(startWord, startValue & LZSS_HASH_MASK);
			startWord++;
		}
	}
	// Cleared last, because FindMatch takes the end of the data from blockSize. Write then fills
	// the block from its start.
	blockSize = 0;
}

void kaCompressor_LZSS_WordAligned::CompressBlock() {
	for (int i = 0; i < LZSS_HASH_SIZE; i++) {
		hashTable[i] = -1;
	}
	InitCompress(block, blockSize);
	const int numWords = (blockSize * 8 + wordBits - 1) / wordBits;
	int startWord = 0;
	while (startWord < numWords) {
		const int startValue = static_cast<int>(ReadBits(wordBits));
		int wordOffset, matchWords;
		if (FindMatch(startWord, startValue, wordOffset, matchWords)) {
			// The first word doubles as the flag: a match of 4 stores 1, and 0 is left to mark a
			// literal. With 8-bit words the longest match is 258, stored as 255.
			WriteBits(static_cast<uint32_t>(matchWords - 3), wordBits);
			WriteBits(static_cast<uint32_t>(wordOffset), offsetBits);
			UnreadBits(wordBits);
			for (int i = 0; i < matchWords; i++) {
				AddToHash(startWord, static_cast<int>(ReadBits(wordBits)) & LZSS_HASH_MASK);
				startWord++;
			}
		} else {
			WriteBits(0, wordBits);
			WriteBits(static_cast<uint32_t>(startValue), wordBits);
			AddToHash(startWord, startValue & LZSS_HASH_MASK);
			startWord++;
		}
	}
	blockSize = 0;
}

void kaCompressor_LZSS::DecompressBlock() {
	InitDecompress(block, LZSS_BLOCK_SIZE);
	const int blockBits = LZSS_BLOCK_SIZE * 8;
	while (inLength >= 0 && !inExhausted) {
		// Bits written so far, counted as in CopyMatch, to stop once the block is full.
		const int written = outByte == 0 ? 0 : (outByte - 1) * 8 + (outBit == 0 ? 8 : outBit);
		if (written >= blockBits) {
			break;
		}
		if (ReadBits(1)) {
			const int distance = static_cast<int>(ReadBits(offsetBits));
			const int numWords = static_cast<int>(ReadBits(lengthBits)) + minMatchWords;
			// Checked after the fields are read and before they are used, so a half-read token
			// never reaches the block.
			if (inExhausted) {
				break;
			}
			CopyMatch(distance, numWords);
		} else {
			const uint32_t word = ReadBits(wordBits);
			if (inExhausted) {
				break;
			}
			WriteBits(word, wordBits);
		}
	}
	FinishBlock();
}

void kaCompressor_LZSS_WordAligned::DecompressBlock() {
	InitDecompress(block, LZSS_BLOCK_SIZE);
	const int blockBits = LZSS_BLOCK_SIZE * 8;
	while (inLength >= 0 && !inExhausted) {
		const int written = outByte == 0 ? 0 : (outByte - 1) * 8 + (outBit == 0 ? 8 : outBit);
		if (written >= blockBits) {
			break;
		}
		const int field = static_cast<int>(ReadBits(wordBits));
		if (field != 0) {
			const int distance = static_cast<int>(ReadBits(offsetBits));
			if (inExhausted) {
				break;
			}
			// Undoes the encoder's matchWords - 3; a field of 1 means 4 words.
			CopyMatch(distance, field + 3);
		} else {
			const uint32_t word = ReadBits(wordBits);
			if (inExhausted) {
				break;
			}
			WriteBits(word, wordBits);
		}
	}
	FinishBlock();
}

// A token cut off by the end of the stream is dropped and the rest of the block is zeros, rather
// than tokens decoded from stale buffer bytes, which would also raise false alarms of corruption.
void kaCompressor_LZSS::FinishBlock() {
	// A block the stream ended inside is padded whole; one that got no bits at all is the end, and
	// padding it too would hand out zero blocks forever.
	if (inLength >= 0 && outByte > 0 && outByte < LZSS_BLOCK_SIZE) {
		std::memset(block + outByte, 0, static_cast<size_t>(LZSS_BLOCK_SIZE - outByte));
		outByte = LZSS_BLOCK_SIZE;
	}
	// Zero here is how Read learns that the stream has ended.
	blockSize = outByte < LZSS_BLOCK_SIZE ? outByte : LZSS_BLOCK_SIZE;
	blockIndex = 0;
}

// Takes all the input, but compresses only when a block fills. Writing 70000 bytes into an empty
// block codes 65535 and leaves 4465 waiting for more data or for FinishCompress.
int kaCompressor_LZSS::Write(const void *inData_, int inLength_) {
	if (!compress || inLength_ <= 0 || file == nullptr) {
		return 0;
	}
	const uint8_t *data = static_cast<const uint8_t *>(inData_);
	int left = inLength_;
	while (left > 0) {
		int n = LZSS_BLOCK_SIZE - blockSize;
		if (n > left) {
			n = left;
		}
		std::memcpy(block + blockSize, data, static_cast<size_t>(n));
		blockSize += n;
		data += n;
		left -= n;
		if (blockSize == LZSS_BLOCK_SIZE) {
			CompressBlock();
		}
	}
	return inLength_;
}

void kaCompressor_LZSS::FinishCompress() {
	if (!compress || file == nullptr) {
		return;
	}
	// The leftover block has to be coded before the base class finishes the bit stream.
	if (blockSize > 0) {
		CompressBlock();
	}
	kaCompressor_BitStream::FinishCompress();
}

// Copies out of the decoded block, refilling it as needed, so reads may be of any size and
// straddle blocks. Returns less than asked only when no further block can be decoded.
int kaCompressor_LZSS::Read(void *outData_, int outLength_) {
	if (compress || outLength_ <= 0 || file == nullptr) {
		return 0;
	}
	uint8_t *out = static_cast<uint8_t *>(outData_);
	int produced = 0;
	while (produced < outLength_) {
		if (blockIndex >= blockSize) {
			DecompressBlock();
			if (blockSize <= 0) {
				break;
			}
		}
		int n = blockSize - blockIndex;
		if (n > outLength_ - produced) {
			n = outLength_ - produced;
		}
		std::memcpy(out + produced, block + blockIndex, static_cast<size_t>(n));
		blockIndex += n;
		produced += n;
	}
	return produced;
}
