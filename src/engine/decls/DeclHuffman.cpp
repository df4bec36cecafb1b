/*
 * Packs text with one Huffman code built from a fixed table of byte counts, and unpacks it again.
 * SetupHuffman merges the counts into a tree and derives from it a code for each byte, which the
 * compressor reads, and a lookup table, which the decompressor reads. Both directions must run on
 * the same code. Tree, codes, table and running totals are globals without a lock, so building or
 * freeing the code must not overlap with other calls.
 */
#include "engine/decls/DeclHuffman.h"

#include <cstring>

#include "engine/common/Common.h"
#include "lib/Lib.h"

// Counts of each byte in typical declaration text. Bytes that never occur there count 1.
const int huffmanFrequencies[256] = {
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 495542, 217767, 1, 1, 162142, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	300544, 460, 215336, 460, 460, 460, 460, 460,
	9669, 9669, 12739, 460, 25017, 6599, 110967, 104828,
	227651, 77201, 43435, 12739, 28087, 43435, 18878, 6599,
	18878, 9669, 460, 460, 460, 460, 460, 460,
	460, 460, 460, 460, 9669, 460, 460, 460,
	460, 3530, 460, 460, 460, 460, 460, 3530,
	460, 460, 460, 460, 460, 460, 460, 3530,
	460, 460, 460, 3530, 460, 3530, 460, 150873,
	1, 279022, 80271, 58783, 132455, 369681, 98689, 55714,
	49574, 160082, 9669, 18878, 184639, 178500, 181569, 212266,
	92550, 3530, 141664, 233997, 266701, 92550, 12739, 46505,
	28087, 15808, 46505, 20000, 460, 31156, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1,
};

huffmanCode_s huffmanCodes[256];
huffmanNode_s *huffmanTree = nullptr;
// Length of the longest code in bits. Callers size their output by it and the compressor chooses
// its loop by it.
int maxHuffmanBits = 0;
int totalUncompressedLength = 0;
int totalCompressedLength = 0;

namespace {

// Decoding looks this many bits up at once; longer codes go on down the tree from where the
// lookup left off.
const int LOOKUP_BITS = 11;

struct lookupEntry_t {
	int16_t symbol;     // -1: the code is longer, continue from node
	uint8_t length;     // bits the symbol takes, when symbol >= 0
	const huffmanNode_s *node;
};

// The slots point into the tree, so they are usable only until FreeHuffmanTree; after that the
// null huffmanTree stops the decoder before it gets here.
lookupEntry_t lookup[1 << LOOKUP_BITS];

// In front of the first node whose weight is at least the new one's: among equal weights the
// newer node comes first, which settles every tie the same way on every build.
void InsertSorted(huffmanNode_s *&list, huffmanNode_s *node) {
	// link is the address of the pointer to change, so an insert at the head needs no case of its
	// own. With weights 1, 1, 460 in the list a new 460 lands third.
	huffmanNode_s **link = &list;
	while (*link != nullptr && (*link)->weight < node->weight) {
		link = &(*link)->next;
	}
	node->next = *link;
	*link = node;
}

// Walks down the tree and carries the path as the code. code is passed by value, so the bit set
// for child[1] does not show in the child[0] branch or in the caller.
void AssignCodes(const huffmanNode_s *node, huffmanCode_s code) {
	if (node->symbol >= 0) {
		huffmanCodes[node->symbol] = code;
		if (code.codeLength > maxHuffmanBits) {
			maxHuffmanBits = code.codeLength;
		}
		return;
	}
	const int bit = code.codeLength;
	code.codeLength++;
	AssignCodes(node->child[0], code);
	// The branch at depth 33 is bit 1 of word 1. 256 symbols allow at most 255 branches on a path,
	// so eight words suffice.
	code.codeWords[bit / 32] |= 1u << (bit % 32);
	AssignCodes(node->child[1], code);
}

// Follows the bits of each index from the lowest up, the order in which the decoder meets them. A
// 3-bit code fills the 256 slots that share its low three bits. A path still on an inner node
// after 11 bits stores that node with symbol -1.
void BuildLookup() {
	for (int index = 0; index < (1 << LOOKUP_BITS); index++) {
		const huffmanNode_s *node = huffmanTree;
		int bits = 0;
		while (node->symbol < 0 && bits < LOOKUP_BITS) {
			node = node->child[(index >> bits) & 1];
			bits++;
		}
		lookup[index].symbol = static_cast<int16_t>(node->symbol);
		lookup[index].length = static_cast<uint8_t>(bits);
		lookup[index].node = node;
	}
}

// Children go before the parent that points to them. next is not followed: it served the build
// list and owns nothing.
void FreeNode(huffmanNode_s *node) {
	if (node == nullptr) {
		return;
	}
	FreeNode(node->child[0]);
	FreeNode(node->child[1]);
	delete node;
}

} // namespace

void SetupHuffman() {
	FreeHuffmanTree();
	huffmanNode_s *list = nullptr;
	for (int symbol = 0; symbol < 256; symbol++) {
		huffmanNode_s *leaf = new huffmanNode_s{symbol, huffmanFrequencies[symbol], nullptr, {nullptr, nullptr}};
		InsertSorted(list, leaf);
	}
	// Each round takes the two lightest nodes and puts back one with their summed weight, so 256
	// leaves need 255 rounds to leave one root.
	for (int i = 0; i < 255; i++) {
		huffmanNode_s *first = list;
		huffmanNode_s *second = first->next;
		list = second->next;
		huffmanNode_s *inner = new huffmanNode_s{-1, first->weight + second->weight, nullptr, {first, second}};
		InsertSorted(list, inner);
	}
	huffmanTree = list;
	huffmanTree->next = nullptr;
	// AssignCodes only raises this value, so it has to start from zero.
	maxHuffmanBits = 0;
	std::memset(huffmanCodes, 0, sizeof(huffmanCodes));
	AssignCodes(huffmanTree, huffmanCode_s{});
	BuildLookup();
}

// Codes, maxHuffmanBits and lookup keep their old contents; the null huffmanTree alone marks the
// code as not built.
void FreeHuffmanTree() {
	FreeNode(huffmanTree);
	huffmanTree = nullptr;
}

int HuffmanCompressText(const char *text, int length, uint8_t *output, int maxBytes) {
	if (huffmanTree == nullptr) {
		kaLib::FatalError("HuffmanCompressText: the code is not built");
	}
	// Bits go into each byte from its lowest upward, a code's first bit first.
	uint64_t pending = 0;
	int pendingBits = 0;
	int written = 0;
	// Stores the finished bytes and, with all set, the last partial one padded with zero bits: 13
	// pending bits become two bytes, the second holding five of them.
	const auto flush = [&](bool all) {
		while (pendingBits >= 8 || (all && pendingBits > 0)) {
			if (written >= maxBytes) {
				kaLib::FatalError("HuffmanCompressText: %d bytes of output are too few", maxBytes);
			}
			output[written++] = static_cast<uint8_t>(pending);
			pending >>= 8;
			pendingBits = pendingBits >= 8 ? pendingBits - 8 : 0;
		}
	};
	int i = 0;
	if (maxHuffmanBits <= 32) {
		// Every code fits one word: gather whole 32-bit groups and store them at once.
		for (; i < length; i++) {
			const huffmanCode_s &code = huffmanCodes[static_cast<unsigned char>(text[i])];
			// Fewer than 32 bits are pending here, so a code of up to 32 bits still fits into the
			// 64-bit word.
			pending |= (code.codeWords[0] & ((uint64_t{1} << code.codeLength) - 1)) << pendingBits;
			pendingBits += code.codeLength;
			if (pendingBits >= 32) {
				// Near the end of output a whole group may not fit. flush then stores single bytes
				// and raises the fatal error only when one of them has no room.
				if (maxBytes - written < 4) {
					flush(false);
					continue;
				}
				for (int b = 0; b < 4; b++) {
					output[written + b] = static_cast<uint8_t>(pending >> (8 * b));
				}
				written += 4;
				pending >>= 32;
				pendingBits -= 32;
			}
		}
	}
	// Has work only when some code is longer than 32 bits; otherwise i has already reached length.
	// A 40-bit code goes out as 32 bits and then 8.
	for (; i < length; i++) {
		const huffmanCode_s &code = huffmanCodes[static_cast<unsigned char>(text[i])];
		int left = code.codeLength;
		for (int word = 0; left > 0; word++) {
			const int take = left < 32 ? left : 32;
			// Shifting a 32-bit one by 32 is undefined, so a full word goes without the mask.
			const uint64_t bits = take == 32 ? code.codeWords[word] : code.codeWords[word] & ((1u << take) - 1);
			pending |= bits << pendingBits;
			pendingBits += take;
			left -= take;
			flush(false);
		}
	}
	flush(true);
	// The running totals are 32-bit and may wrap after gigabytes; they only feed the statistics.
	totalUncompressedLength = static_cast<int>(static_cast<uint32_t>(totalUncompressedLength) + static_cast<uint32_t>(length));
	totalCompressedLength = static_cast<int>(static_cast<uint32_t>(totalCompressedLength) + static_cast<uint32_t>(written));
	return written;
}

int HuffmanDecompressText(char *output, int length, const uint8_t *input, int inputBytes) {
	// An empty text needs neither tree nor input, but its terminator is still written.
	if (length <= 0) {
		output[0] = '\0';
		return 0;
	}
	if (huffmanTree == nullptr) {
		kaLib::FatalError("HuffmanDecompressText: the code is not built");
	}
	uint64_t bits = 0;
	int bitCount = 0;
	int64_t nextByte = 0;
	int64_t consumedBits = 0;
	// Tops bits up to at least 57: from 10, one four-byte load gives 42 and two single bytes give
	// 58. Past the end of the input zero bytes are added and nextByte runs on.
	const auto refill = [&] {
		if (bitCount <= 32 && nextByte + 4 <= inputBytes) {
			uint32_t word;
			std::memcpy(&word, input + nextByte, 4);
			bits |= static_cast<uint64_t>(word) << bitCount; // little-endian host: first byte lowest
			nextByte += 4;
			bitCount += 32;
		}
		while (bitCount <= 56) {
			const uint64_t byte = nextByte < inputBytes ? input[nextByte] : 0;
			nextByte++;
			bits |= byte << bitCount;
			bitCount += 8;
		}
	};
	for (int i = 0; i < length; i++) {
		// Leaves at least 32 bits for the lookup, so 21 or more remain for the walk down the tree.
		if (bitCount < 32) {
			refill();
		}
		const lookupEntry_t &entry = lookup[bits & ((1u << LOOKUP_BITS) - 1)];
		if (entry.symbol >= 0) {
			output[i] = static_cast<char>(entry.symbol);
			bits >>= entry.length;
			bitCount -= entry.length;
			consumedBits += entry.length;
			continue;
		}
		// entry.node lies 11 branches below the root, so those bits are spent before the walk goes
		// on bit by bit.
		bits >>= LOOKUP_BITS;
		bitCount -= LOOKUP_BITS;
		consumedBits += LOOKUP_BITS;
		const huffmanNode_s *node = entry.node;
		while (node->symbol < 0) {
			if (bitCount == 0) {
				refill();
			}
			node = node->child[bits & 1];
			bits >>= 1;
			bitCount--;
			consumedBits++;
		}
		output[i] = static_cast<char>(node->symbol);
	}
	output[length] = '\0';
	// Rounds up to whole bytes, so 13 bits count as 2. Zero bits supplied past the end count too,
	// so the result can exceed inputBytes.
	return static_cast<int>((consumedBits + 7) / 8);
}

void ListHuffmanFrequencies_f(const kaCmdArgs & /*args*/) {
	// The total times 100 can pass the int range, hence the 64-bit product. 250 bytes from 400
	// print as 62, and 100 is printed while nothing has been compressed.
	const int ratio = totalUncompressedLength != 0
	                      ? static_cast<int>(static_cast<int64_t>(totalCompressedLength) * 100 / totalUncompressedLength)
	                      : 100;
	common->Printf("// compression ratio = %d%%\n", ratio);
	common->Printf("static int huffmanFrequencies[] = {\n");
	for (int i = 0; i < 256; i += 8) {
		common->Printf("\t0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x,\n", huffmanFrequencies[i],
		               huffmanFrequencies[i + 1], huffmanFrequencies[i + 2], huffmanFrequencies[i + 3],
		               huffmanFrequencies[i + 4], huffmanFrequencies[i + 5], huffmanFrequencies[i + 6],
		               huffmanFrequencies[i + 7]);
	}
	common->Printf("}\n");
}
