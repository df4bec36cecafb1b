#pragma once

#include <cstdint>

#include "engine/files/File.h"
#include "lib/containers/HashIndex.h"

/*
==============================================================
	kaCompressor: a stream compressor presented as a file. It wraps another
	file (not owned): bytes written come out compressed in that file, bytes
	read are decompressed from it. Every kind's stream format is stored in
	demos and crosses the network, so the formats are bit-exact contracts.
	One object serves any number of streams, each started by Init.
==============================================================
*/
class kaCompressor : public kaFile {
public:
	// Starts a stream: attaches file, sets the direction and the word length in bits.
	virtual void Init(kaFile *f, bool compress, int wordBits) = 0;
	// Encodes what is pending and writes every buffered byte; destroying does not flush.
	virtual void FinishCompress() = 0;
	// Percentage saved: (uncompressed - compressed) * 100 / uncompressed.
	virtual float GetCompressionRatio() const = 0;
	// Whether reading met data this kind cannot have written; kinds that decode any bits say false.
	virtual bool IsCorrupt() const { return false; }

	static kaCompressor *AllocNoCompression();
	static kaCompressor *AllocBitStream();
	static kaCompressor *AllocRunLength();
	static kaCompressor *AllocRunLength_ZeroBased();
	static kaCompressor *AllocHuffman();
	static kaCompressor *AllocArithmetic();
	static kaCompressor *AllocLZSS();
	static kaCompressor *AllocLZSS_WordAligned();
	static kaCompressor *AllocLZW();
};

class kaCompressor_None : public kaCompressor {
public:
	kaCompressor_None();

	const char *GetName() override;
	const char *GetFullPath() override;
	int Read(void *outData, int outLength) override;
	int Write(const void *inData, int inLength) override;
	int Length() override;
	int64_t Timestamp() override;
	int Tell() override;
	void ForceFlush() override;
	void Flush() override;
	int Seek(long offset, fsOrigin_t origin) override;

	void Init(kaFile *f, bool compress, int wordBits) override;
	void FinishCompress() override;
	float GetCompressionRatio() const override;

protected:
	kaFile *file;
	bool compress;
};

class kaCompressor_BitStream : public kaCompressor_None {
public:
	kaCompressor_BitStream();

	int Read(void *outData, int outLength) override;
	int Write(const void *inData, int inLength) override;

	void Init(kaFile *f, bool compress, int wordBits) override;
	void FinishCompress() override;
	float GetCompressionRatio() const override;

	// Number of leading equal bits of two bit strings, at most maxBits.
	static int Compare(const uint8_t *src1, int bitPtr1, const uint8_t *src2, int bitPtr2, int maxBits);

protected:
	static const int STREAM_BUFFER_SIZE = 65536;

	uint8_t streamBuffer[STREAM_BUFFER_SIZE];
	int wordBits;

	int inTotal;        // bytes begun in total
	int inLength;       // bytes available at inData
	int inByte;         // bytes begun at inData
	int inBit;          // bits used of the current byte, 0 when a new byte is due
	const uint8_t *inData;
	bool inExhausted;

	int outTotal;
	int outLength;
	int outByte;
	int outBit;
	uint8_t *outData;

	void InitCompress(const void *inData, int inLength);
	void InitDecompress(void *outData, int outLength);
	void WriteBits(uint32_t value, int numBits);
	uint32_t ReadBits(int numBits);
	void UnreadBits(int numBits);
	// The kinds that use the word length accept 1 to 16 bits.
	void CheckWordLength(const char *kind) const;

private:
	void RefillStream();
};

class kaCompressor_RunLength : public kaCompressor_BitStream {
public:
	void Init(kaFile *f, bool compress, int wordBits) override;
	int Read(void *outData, int outLength) override;
	int Write(const void *inData, int inLength) override;

private:
	int runLengthCode;
};

class kaCompressor_RunLength_ZeroBased : public kaCompressor_BitStream {
public:
	void Init(kaFile *f, bool compress, int wordBits) override;
	int Read(void *outData, int outLength) override;
	int Write(const void *inData, int inLength) override;
};

class kaCompressor_Huffman : public kaCompressor_None {
public:
	kaCompressor_Huffman();

	int Read(void *outData, int outLength) override;
	int Write(const void *inData, int inLength) override;

	void Init(kaFile *f, bool compress, int wordBits) override;
	void FinishCompress() override;
	float GetCompressionRatio() const override;

private:
	static const int HMAX = 256;                // symbols 0..255 are bytes
	static const int NYT = HMAX;                // not yet transmitted
	static const int INTERNAL_NODE = HMAX + 1;
	static const int MAX_NODES = 768;
	static const int BUFFER_SIZE = 65536;

	struct huffmanNode_t {
		int left, right, parent;    // tree links, -1 for none
		int next, prev;             // rank list, -1 for none
		int head;                   // block slot shared by nodes of equal weight
		int weight;
		int symbol;
	};

	uint8_t seq[BUFFER_SIZE];
	int64_t bloc;                   // bit position: in seq while encoding, in the stream while decoding
	int64_t blocMax;                // decoding: bytes of the stream read so far
	int blocNode;                   // nodes used
	int blocPtrs;                   // slots used from the pool
	int compressedSize;
	int unCompressedSize;

	int tree;                       // root
	int lhead;                      // lowest rank, always the NYT
	int loc[HMAX + 1];              // node of each byte
	int freelist;                   // free slots, chained through the slot values
	huffmanNode_t nodeList[MAX_NODES];
	int nodePtrs[MAX_NODES];        // slot contents: the highest-ranked node of a block

	int AllocSlot();
	void FreeSlot(int slot);
	void Swap(int node1, int node2);
	void SwapList(int node1, int node2);
	void Increment(int node);
	void AddRef(uint8_t ch);
	void PutBit(int bit);
	// Fills the buffer as the position enters a new block; false once the stream has no more bits.
	bool GetBit(int &bit);
	void Send(int node, int child);
	void Transmit(int ch);
	void FlushBits(bool final);
};

class kaCompressor_Arithmetic : public kaCompressor_BitStream {
public:
	void Init(kaFile *f, bool compress, int wordBits) override;
	int Read(void *outData, int outLength) override;
	int Write(const void *inData, int inLength) override;
	void FinishCompress() override;
	bool IsCorrupt() const override { return corrupt; }

private:
	static const int AC_NUM_BITS = 16;
	static const int AC_MSB_SHIFT = 15;
	static const int AC_MSB2_SHIFT = 14;
	static const uint32_t AC_MSB_MASK = 0x8000;
	static const uint32_t AC_MSB2_MASK = 0x4000;
	static const uint32_t AC_HIGH_INIT = 0xffff;
	static const int AC_WORD_LENGTH = 8;
	static const int AC_NUM_SYMBOLS = 1 << AC_WORD_LENGTH;
	static const int AC_BLOCK_SIZE = 16384;

	// cumulative[s] is low(s), cumulative[s + 1] is high(s), cumulative[256] the scale.
	uint32_t cumulative[AC_NUM_SYMBOLS + 1];

	uint32_t low;
	uint32_t high;
	uint32_t code;
	int underflowBits;
	int64_t symbolCount;    // bytes coded in this stream, for the block boundaries
	bool corrupt;

	void InitModel();
	void UpdateModel(int symbol);
	void InitCoder();
	void PutBitWithUnderflow(int bit);
	void EncodeSymbol(int symbol);
	void FlushEncoder();
	void StartDecoding();
	// -1 when the stream is damaged.
	int DecodeSymbol();
};

class kaCompressor_LZSS : public kaCompressor_BitStream {
public:
	kaCompressor_LZSS();

	int Read(void *outData, int outLength) override;
	int Write(const void *inData, int inLength) override;

	void Init(kaFile *f, bool compress, int wordBits) override;
	void FinishCompress() override;
	bool IsCorrupt() const override { return corrupt; }

protected:
	static const int LZSS_BLOCK_SIZE = 65535;
	static const int LZSS_HASH_BITS = 10;
	static const int LZSS_HASH_SIZE = 1 << LZSS_HASH_BITS;
	static const int LZSS_HASH_MASK = LZSS_HASH_SIZE - 1;
	static const int LZSS_OFFSET_BITS = 11;
	static const int LZSS_LENGTH_BITS = 5;

	int offsetBits;
	int lengthBits;
	int minMatchWords;

	// Padding after the block lets the bit compare read whole words near the end.
	uint8_t block[LZSS_BLOCK_SIZE + 8];
	int blockSize;
	int blockIndex;
	bool corrupt;
	bool warnedCorrupt;

	int hashTable[LZSS_HASH_SIZE];
	int hashNext[LZSS_BLOCK_SIZE * 8];

	bool FindMatch(int startWord, int startValue, int &wordOffset, int &numWords);
	void AddToHash(int index, int hash);
	uint32_t GetWordFromBlock(int wordOffset) const;
	// Copies a match, or zero words when its source lies outside what the block holds.
	void CopyMatch(int distance, int numWords);
	virtual void CompressBlock();
	virtual void DecompressBlock();
	void FinishBlock();
};

class kaCompressor_LZSS_WordAligned : public kaCompressor_LZSS {
public:
	void Init(kaFile *f, bool compress, int wordBits) override;

private:
	void CompressBlock() override;
	void DecompressBlock() override;
};

class kaCompressor_LZW : public kaCompressor_BitStream {
public:
	kaCompressor_LZW();

	int Read(void *outData, int outLength) override;
	int Write(const void *inData, int inLength) override;

	void Init(kaFile *f, bool compress, int wordBits) override;
	void FinishCompress() override;
	bool IsCorrupt() const override { return corrupt; }

private:
	static const int LZW_BLOCK_SIZE = 32767;
	static const int LZW_START_BITS = 9;
	static const int LZW_FIRST_CODE = 1 << (LZW_START_BITS - 1);
	static const int LZW_DICT_BITS = 12;
	static const int LZW_DICT_SIZE = 1 << LZW_DICT_BITS;

	struct dictEntry_t {
		int k;      // character
		int w;      // prefix code
	};
	dictEntry_t dictionary[LZW_DICT_SIZE];
	kaHashIndex index;

	int nextCode;
	int codeBits;
	int oldCode;    // decoding: previous code, -1 when the next one is a start code
	int prefix;     // encoding: the current string, -1 for none
	bool corrupt;
	bool warnedCorrupt;

	uint8_t block[LZW_BLOCK_SIZE + 1];
	int blockSize;
	int blockIndex;

	int AddToDict(int w, int k);
	int Lookup(int w, int k) const;
	// Widens the code or restarts the dictionary; true when it restarted.
	bool BumpBits();
	// Writes the string of code to the block; returns its first character.
	int WriteChain(int code);
	void DecompressBlock();
	void ClearDictionary();
};
