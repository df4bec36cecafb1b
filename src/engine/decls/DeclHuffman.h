#pragma once

#include <cstdint>

class kaCmdArgs;

// Declaration text is kept in memory Huffman-coded with one fixed code built from a static table
// of byte frequencies typical of declaration text. The coded form never leaves memory.

struct huffmanNode_s {
	int symbol; // the byte value, -1 for an inner node
	int weight;
	huffmanNode_s *next; // the node after this one in the sorted build list
	huffmanNode_s *child[2];
};

struct huffmanCode_s {
	uint32_t codeWords[8]; // bit k is bit k % 32 of word k / 32; bit 0 is the first branch from the root
	int codeLength;
};

extern const int huffmanFrequencies[256];
extern huffmanCode_s huffmanCodes[256];
extern huffmanNode_s *huffmanTree;
extern int maxHuffmanBits;
extern int totalUncompressedLength;
extern int totalCompressedLength;

// Builds the tree and the code table; the declaration manager calls it before anything is compressed.
void SetupHuffman();
// Deletes every node; the next SetupHuffman builds the same code again.
void FreeHuffmanTree();

// Codes length bytes (zero bytes included) into output, which holds maxBytes bytes; returns the
// bytes written. length * ((maxHuffmanBits + 7) / 8) bytes always suffice.
int HuffmanCompressText(const char *text, int length, uint8_t *output, int maxBytes);
// Decodes exactly length bytes into output and stores a zero after them (output holds length + 1
// bytes); returns the input bytes consumed. Input that ends early reads as zero bits.
int HuffmanDecompressText(char *output, int length, const uint8_t *input, int inputBytes);

// "listHuffmanFrequencies": the compression ratio so far and the table as source text.
void ListHuffmanFrequencies_f(const kaCmdArgs &args);
