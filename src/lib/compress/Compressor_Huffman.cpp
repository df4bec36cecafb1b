#include "lib/compress/Compressor.h"

#include <cstring>

/*
==============================================================
	kaCompressor_Huffman: adaptive Huffman coding of bytes. Encoder and
	decoder grow the same tree, so every update below is part of the format,
	down to the order in which two nodes are exchanged.

	The rank list runs from the not-yet-transmitted node (lowest) upwards;
	nodes of equal weight are consecutive and share a block slot that holds
	the block's highest-ranked node.
==============================================================
*/

kaCompressor_Huffman::kaCompressor_Huffman() {
	Init(nullptr, true, 0);
}

void kaCompressor_Huffman::Init(kaFile *f, bool compress_, int bits) {
	kaCompressor_None::Init(f, compress_, bits);
	bloc = 0;
	blocMax = 0;
	blocNode = 0;
	blocPtrs = 0;
	compressedSize = 0;
	unCompressedSize = 0;
	freelist = -1;
	for (int i = 0; i <= HMAX; i++) {
		loc[i] = -1;
	}
	std::memset(nodeList, 0, sizeof(nodeList));
	std::memset(nodePtrs, 0, sizeof(nodePtrs));

	const int nyt = blocNode++;
	huffmanNode_t &n = nodeList[nyt];
	n.left = n.right = n.parent = -1;
	n.next = n.prev = -1;
	n.head = -1;
	n.weight = 0;
	n.symbol = NYT;
	tree = lhead = nyt;
	loc[NYT] = nyt;
}

int kaCompressor_Huffman::AllocSlot() {
	if (freelist != -1) {
		const int slot = freelist;
		freelist = nodePtrs[slot];
		return slot;
	}
	// Slots in use never outnumber the nodes, so the pool cannot run dry.
	kaAssert(blocPtrs < MAX_NODES);
	return blocPtrs++;
}

void kaCompressor_Huffman::FreeSlot(int slot) {
	nodePtrs[slot] = freelist;
	freelist = slot;
}

// The two parent updates run in this order; for two children of one parent they cancel out.
void kaCompressor_Huffman::Swap(int node1, int node2) {
	const int par1 = nodeList[node1].parent;
	const int par2 = nodeList[node2].parent;
	if (par1 != -1) {
		if (nodeList[par1].left == node1) {
			nodeList[par1].left = node2;
		} else {
			nodeList[par1].right = node2;
		}
	} else {
		tree = node2;
	}
	if (par2 != -1) {
		if (nodeList[par2].left == node2) {
			nodeList[par2].left = node1;
		} else {
			nodeList[par2].right = node1;
		}
	} else {
		tree = node1;
	}
	nodeList[node1].parent = par2;
	nodeList[node2].parent = par1;
}

void kaCompressor_Huffman::SwapList(int node1, int node2) {
	huffmanNode_t *n = nodeList;
	int t = n[node1].next;
	n[node1].next = n[node2].next;
	n[node2].next = t;
	t = n[node1].prev;
	n[node1].prev = n[node2].prev;
	n[node2].prev = t;
	if (n[node1].next == node1) {
		n[node1].next = node2;
	}
	if (n[node2].next == node2) {
		n[node2].next = node1;
	}
	if (n[node1].next != -1) {
		n[n[node1].next].prev = node1;
	}
	if (n[node2].next != -1) {
		n[n[node2].next].prev = node2;
	}
	if (n[node1].prev != -1) {
		n[n[node1].prev].next = node1;
	}
	if (n[node2].prev != -1) {
		n[n[node2].prev].next = node2;
	}
}

void kaCompressor_Huffman::Increment(int node) {
	if (node == -1) {
		return;
	}
	huffmanNode_t *n = nodeList;
	if (n[node].next != -1 && n[n[node].next].weight == n[node].weight) {
		const int highest = nodePtrs[n[node].head];
		if (highest != n[node].parent) {
			Swap(highest, node);
		}
		SwapList(highest, node);
	}
	if (n[node].prev != -1 && n[n[node].prev].weight == n[node].weight) {
		nodePtrs[n[node].head] = n[node].prev;
	} else {
		FreeSlot(n[node].head);
	}
	n[node].weight++;
	if (n[node].next != -1 && n[n[node].next].weight == n[node].weight) {
		n[node].head = n[n[node].next].head;
	} else {
		n[node].head = AllocSlot();
		nodePtrs[n[node].head] = node;
	}
	if (n[node].parent != -1) {
		Increment(n[node].parent);
		if (n[node].prev == n[node].parent) {
			SwapList(node, n[node].parent);
			if (nodePtrs[n[node].head] == node) {
				nodePtrs[n[node].head] = n[node].parent;
			}
		}
	}
}

void kaCompressor_Huffman::AddRef(uint8_t ch) {
	huffmanNode_t *n = nodeList;
	if (loc[ch] != -1) {
		Increment(loc[ch]);
		return;
	}
	const int leaf = blocNode++;
	const int internal = blocNode++;

	// The internal node goes right after the list head, then the leaf right after the head.
	const int order[2] = { internal, leaf };
	for (const int node : order) {
		n[node].symbol = node == leaf ? ch : INTERNAL_NODE;
		n[node].weight = 1;
		n[node].left = n[node].right = -1;
		const int follow = n[lhead].next;
		n[node].next = follow;
		if (follow != -1 && n[follow].weight == 1) {
			n[node].head = n[follow].head;
		} else {
			n[node].head = AllocSlot();
			nodePtrs[n[node].head] = node;
		}
		if (follow != -1) {
			n[follow].prev = node;
		}
		n[lhead].next = node;
		n[node].prev = lhead;
	}

	// The internal node takes the NYT's place, with the NYT left and the leaf right.
	const int nytParent = n[lhead].parent;
	if (nytParent != -1) {
		if (n[nytParent].left == lhead) {
			n[nytParent].left = internal;
		} else {
			n[nytParent].right = internal;
		}
	} else {
		tree = internal;
	}
	n[internal].right = leaf;
	n[internal].left = lhead;
	n[internal].parent = nytParent;
	n[lhead].parent = internal;
	n[leaf].parent = internal;
	loc[ch] = leaf;

	Increment(n[internal].parent);
}

void kaCompressor_Huffman::PutBit(int bit) {
	const int64_t byte = bloc >> 3;
	if ((bloc & 7) == 0) {
		seq[byte] = 0;
	}
	seq[byte] |= static_cast<uint8_t>(bit << (bloc & 7));
	bloc++;
}

bool kaCompressor_Huffman::GetBit(int &bit) {
	const int64_t byte = bloc >> 3;
	if (byte >= blocMax) {
		// A new block is due only when every block so far came in whole.
		if (byte != blocMax || (blocMax % BUFFER_SIZE) != 0 || file == nullptr) {
			return false;
		}
		const int got = file->Read(seq, BUFFER_SIZE);
		if (got <= 0) {
			return false;
		}
		blocMax += got;
		compressedSize += got;
	}
	bit = (seq[byte % BUFFER_SIZE] >> (bloc & 7)) & 1;
	bloc++;
	return true;
}

// The path from the root to node, root first; 1 for a right child.
void kaCompressor_Huffman::Send(int node, int) {
	uint8_t path[MAX_NODES];
	int depth = 0;
	for (int child = node, parent = nodeList[node].parent; parent != -1; child = parent, parent = nodeList[parent].parent) {
		path[depth++] = nodeList[parent].right == child ? 1 : 0;
	}
	while (depth > 0) {
		PutBit(path[--depth]);
	}
}

void kaCompressor_Huffman::Transmit(int ch) {
	if (loc[ch] == -1) {
		Send(lhead, -1);
		for (int i = 7; i >= 0; i--) {
			PutBit((ch >> i) & 1);
		}
	} else {
		Send(loc[ch], -1);
	}
}

void kaCompressor_Huffman::FlushBits(bool final) {
	const int bytes = static_cast<int>(final ? (bloc + 7) >> 3 : bloc >> 3);
	if (bytes > 0) {
		file->Write(seq, bytes);
		compressedSize += bytes;
	}
	if (final) {
		bloc = 0;
	} else {
		// The partial byte moves to the front.
		seq[0] = seq[bytes];
		bloc &= 7;
	}
}

int kaCompressor_Huffman::Write(const void *inData, int inLength) {
	if (!compress || inLength <= 0 || file == nullptr) {
		return 0;
	}
	const uint8_t *data = static_cast<const uint8_t *>(inData);
	for (int i = 0; i < inLength; i++) {
		Transmit(data[i]);
		AddRef(data[i]);
		if (bloc > (1 << 15) * 8 + 7) {
			FlushBits(false);
		}
	}
	unCompressedSize += inLength;
	return inLength;
}

void kaCompressor_Huffman::FinishCompress() {
	if (!compress || file == nullptr) {
		return;
	}
	FlushBits(true);
}

int kaCompressor_Huffman::Read(void *outData, int outLength) {
	if (compress || outLength <= 0 || file == nullptr) {
		return 0;
	}
	uint8_t *out = static_cast<uint8_t *>(outData);
	int produced = 0;
	while (produced < outLength) {
		// A symbol cut off by the end of the stream is not produced.
		const int64_t start = bloc;
		int node = tree;
		int bit = 0;
		bool complete = true;
		while (nodeList[node].symbol == INTERNAL_NODE) {
			if (!GetBit(bit)) {
				complete = false;
				break;
			}
			node = bit ? nodeList[node].right : nodeList[node].left;
		}
		int ch = nodeList[node].symbol;
		if (complete && ch == NYT) {
			ch = 0;
			for (int i = 0; i < 8; i++) {
				if (!GetBit(bit)) {
					complete = false;
					break;
				}
				ch = (ch << 1) | bit;
			}
		}
		if (!complete) {
			bloc = start;
			break;
		}
		out[produced++] = static_cast<uint8_t>(ch);
		AddRef(static_cast<uint8_t>(ch));
	}
	unCompressedSize += produced;
	return produced;
}

float kaCompressor_Huffman::GetCompressionRatio() const {
	if (unCompressedSize <= 0) {
		return 0.0f;
	}
	return static_cast<float>(unCompressedSize - compressedSize) * 100.0f / static_cast<float>(unCompressedSize);
}
