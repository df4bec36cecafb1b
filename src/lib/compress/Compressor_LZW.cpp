/*
 * Codes growing byte strings as dictionary numbers, and rebuilds the same dictionary while
 * decoding, so it never has to be stored. An entry is a prefix code w plus one byte k. Write
 * extends prefix for as long as the dictionary knows the string, and FinishCompress sends what is
 * left in it. Read drains block, which DecompressBlock refills through WriteChain. Both directions
 * must call BumpBits at the same value of nextCode, or they would disagree on the width of the
 * next code.
 */
#include "lib/compress/Compressor.h"

/*
==============================================================
	kaCompressor_LZW: codes of 9 to 12 bits over a 4096-entry dictionary.
	The code widens when the next free code reaches 2^width; at 12 bits the
	dictionary restarts instead, on both sides at the same code.
==============================================================
*/

kaCompressor_LZW::kaCompressor_LZW() : index(1024, 1024) {
	index.SetGranularity(1024);
	for (int i = 0; i < LZW_DICT_SIZE; i++) {
		dictionary[i].k = i < LZW_FIRST_CODE ? i : 0;
		dictionary[i].w = -1;
	}
	nextCode = LZW_FIRST_CODE;
	codeBits = LZW_START_BITS;
	oldCode = -1;
	prefix = -1;
	corrupt = false;
	warnedCorrupt = false;
	blockSize = 0;
	blockIndex = 0;
}

void kaCompressor_LZW::Init(kaFile *f, bool compress_, int bits) {
	kaCompressor_BitStream::Init(f, compress_, bits);
	ClearDictionary();
	oldCode = -1;
	prefix = -1;
	corrupt = false;
	warnedCorrupt = false;
	blockSize = 0;
	blockIndex = 0;
}

// Entries from LZW_FIRST_CODE up keep their old contents. They cannot be found once the index is
// empty, and are overwritten before nextCode passes them.
void kaCompressor_LZW::ClearDictionary() {
	for (int i = 0; i < LZW_FIRST_CODE; i++) {
		dictionary[i].k = i;
		dictionary[i].w = -1;
	}
	nextCode = LZW_FIRST_CODE;
	codeBits = LZW_START_BITS;
	index.Clear();
}

int kaCompressor_LZW::AddToDict(int w, int k) {
	dictionary[nextCode].k = k;
	dictionary[nextCode].w = w;
	// Only the encoder searches the dictionary.
	if (compress) {
		// Lookup must use the same key. Different pairs can share w ^ k, which is why it compares
		// both parts.
		index.Link(w ^ k, nextCode);
	}
	return nextCode++;
}

int kaCompressor_LZW::Lookup(int w, int k) const {
	for (int i = index.FirstInBucket(w ^ k); i != -1; i = index.NextInChain(i)) {
		if (dictionary[i].k == k && dictionary[i].w == w) {
			return i;
		}
	}
	return -1;
}

// Returns true only when the dictionary was restarted. At 9 bits, nextCode 512 widens the codes to
// 10 bits.
bool kaCompressor_LZW::BumpBits() {
	if (nextCode == (1 << codeBits)) {
		codeBits++;
		if (codeBits > LZW_DICT_BITS) {
			ClearDictionary();
			return true;
		}
	}
	return false;
}

int kaCompressor_LZW::Write(const void *inData_, int inLength_) {
	if (!compress || file == nullptr) {
		return 0;
	}
	if (inLength_ <= 0) {
		return inLength_;
	}
	InitCompress(inData_, inLength_);
	for (int i = 0; i < inLength_; i++) {
		const int k = static_cast<int>(ReadBits(8));
		// prefix outlives the call, so a string can continue from one Write into the next.
		if (prefix == -1) {
			prefix = k;
			continue;
		}
		const int code = Lookup(prefix, k);
		if (code != -1) {
			prefix = code;
			continue;
		}
		WriteBits(static_cast<uint32_t>(prefix), codeBits);
		// After a restart the pair is not added, because prefix names a code of the dictionary
		// just dropped. The decoder likewise skips an entry by setting oldCode to -1.
		if (!BumpBits()) {
			AddToDict(prefix, k);
		}
		prefix = k;
	}
	return inLength_;
}

void kaCompressor_LZW::FinishCompress() {
	if (!compress || file == nullptr) {
		return;
	}
	if (prefix != -1) {
		WriteBits(static_cast<uint32_t>(prefix), codeBits);
		prefix = -1;
	}
	kaCompressor_BitStream::FinishCompress();
}

// Walking the prefixes yields the string last byte first, so it is collected and written
// backwards. Returns the first byte of the string, which the caller needs to complete the next
// entry.
int kaCompressor_LZW::WriteChain(int code) {
	int chain[LZW_DICT_SIZE];
	int length = 0;
	// Prefixes always name lower codes, so the walk ends within the dictionary.
	for (int c = code; c != -1 && length < LZW_DICT_SIZE; c = dictionary[c].w) {
		chain[length++] = dictionary[c].k;
	}
	for (int i = length - 1; i >= 0; i--) {
		if (outByte < LZW_BLOCK_SIZE) {
			block[outByte] = static_cast<uint8_t>(chain[i]);
		}
		outByte++;
		outTotal++;
	}
	return chain[length - 1];
}

void kaCompressor_LZW::DecompressBlock() {
	blockSize = 0;
	blockIndex = 0;
	// Bytes decoded before the damage were still delivered; from here on blockSize stays 0 and
	// Read stops.
	if (corrupt) {
		return;
	}
	InitDecompress(block, LZW_BLOCK_SIZE);
	// Stop early enough that the longest string still fits.
	while (outByte < LZW_BLOCK_SIZE - LZW_DICT_SIZE) {
		const int code = static_cast<int>(ReadBits(codeBits));
		if (inLength <= 0) {
			break;
		}
		// The decoder is one entry behind the encoder, so nextCode itself is valid but nothing
		// above it. The first code after a start or restart must be a single byte.
		if (code > nextCode || (oldCode == -1 && code >= LZW_FIRST_CODE)) {
			corrupt = true;
			break;
		}
		if (oldCode == -1) {
			WriteChain(code);
			oldCode = code;
			continue;
		}
		int first;
		// Input aaa shows the case: the encoder sends a, adds aa, and sends aa at once, before the
		// decoder has that entry.
		if (code == nextCode) {
			// The code being defined: the previous string plus its own first character.
			first = WriteChain(oldCode);
			if (outByte < LZW_BLOCK_SIZE) {
				block[outByte] = static_cast<uint8_t>(first);
			}
			outByte++;
			outTotal++;
		} else {
			first = WriteChain(code);
		}
		AddToDict(oldCode, first);
		oldCode = BumpBits() ? -1 : code;
	}
	blockSize = outByte < LZW_BLOCK_SIZE ? outByte : LZW_BLOCK_SIZE;
}

int kaCompressor_LZW::Read(void *outData_, int outLength_) {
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
		for (int i = 0; i < n; i++) {
			out[produced + i] = block[blockIndex + i];
		}
		blockIndex += n;
		produced += n;
	}
	// Warns once, and only when the damage leaves a read short.
	if (produced < outLength_ && corrupt && !warnedCorrupt) {
		warnedCorrupt = true;
		kaLib::Warning("kaCompressor_LZW: corrupt stream");
	}
	return produced;
}
