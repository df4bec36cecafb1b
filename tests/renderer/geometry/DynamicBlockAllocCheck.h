/*
 * Recounts an allocator's blocks by walking its list and its search tree, and predicts which free
 * block an allocation may take. Check needs no history: it goes through the list first, then the
 * tree, and ties the two together by the number of leaves. Observe and BestFit share the record of
 * free blocks in seen, stamped with serial. BestFit answers from the last Observe, so a caller
 * observes after each operation and asks before the next allocation.
 */
#pragma once

// Invariant checks and a best-fit reference for kaDynamicBlockAlloc, shared by the property test
// and the fuzz target. Every check returns an empty string when it holds, else what broke.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "renderer/geometry/DynamicBlockAlloc.h"

namespace velmorTest {

template <class Alloc>
class DynamicBlockAllocCheck {
public:
	typedef typename Alloc::block_t block_t;
	typedef typename Alloc::node_t node_t;

	// Everything the structure promises, recounted from the block list and the tree.
	std::string Check(const Alloc &alloc) const {
		int used = 0, freeCount = 0, bases = 0;
		int64_t usedBytes = 0, freeBytes = 0, baseBytes = 0;
		const block_t *prev = nullptr;
		const unsigned char *expected = nullptr;
		for (const block_t *b = alloc.GetFirstBlock(); b != nullptr; prev = b, b = b->nextBlock) {
			if (b->prevBlock != prev) {
				return "broken back link";
			}
			if (!b->HasValidMark() || b->owner != &alloc) {
				return "block without the owner mark";
			}
			const unsigned char *at = reinterpret_cast<const unsigned char *>(b);
			if (b->IsBaseBlock()) {
				bases++;
			} else {
				// Within a base block each block starts where the one before it ends, 64 header
				// bytes plus its size further on: a 64-byte block at offset 0 puts the next one at
				// 128.
				if (prev == nullptr || at != expected) {
					return "blocks do not tile their base block";
				}
				// Tested for non-base blocks alone: free blocks on both sides of a base-block
				// border lie in separate memory and cannot merge.
				if (prev->treeNode != nullptr && b->treeNode != nullptr) {
					return "two free neighbours";
				}
			}
			// Headers count as base memory, so a split leaves the total unchanged.
			baseBytes += b->GetSize() + 64;
			expected = at + 64 + b->GetSize();
			if (b->treeNode != nullptr) {
				freeCount++;
				freeBytes += b->GetSize();
				if (b->treeNode->item != b || b->treeNode->key != b->GetSize()) {
					return "free block and its leaf disagree";
				}
			} else {
				used++;
				usedBytes += b->GetSize();
			}
		}
		// After the walk prev is the last block seen, or null for an empty list, and then the tail
		// must be null too.
		if (prev != alloc.GetLastBlock()) {
			return "tail is not the last block";
		}
		if (bases != alloc.GetNumBaseBlocks() || baseBytes != alloc.GetBaseBlockMemory()) {
			return "base-block counters differ from a recount";
		}
		if (used != alloc.GetNumUsedBlocks() || usedBytes != alloc.GetUsedBlockMemory()) {
			return "used-block counters differ from a recount";
		}
		if (freeCount != alloc.GetNumFreeBlocks() || freeBytes != alloc.GetFreeBlockMemory()) {
			return "free-block counters differ from a recount";
		}
		const node_t *root = alloc.GetTreeRoot();
		if (root == nullptr) {
			return freeCount == 0 ? std::string() : "free blocks without a tree";
		}
		if (root->item != nullptr || root->parent != nullptr) {
			return "the root is not an inner node";
		}
		int leafDepth = -1, leaves = 0;
		// -1 is below any block size, so the first leaf passes the order test.
		int lastKey = -1;
		std::string why = CheckNode(root, 0, leafDepth, leaves, lastKey);
		if (!why.empty()) {
			return why;
		}
		// Each free block has already been matched with its own leaf, so a leaf left behind by a
		// used block shows up as a surplus.
		if (leaves != freeCount) {
			return "tree leaves differ from the free blocks";
		}
		return std::string();
	}

	// Call after every operation: free blocks that are new since the last call count as the most
	// recently released.
	void Observe(const Alloc &alloc) {
		std::map<const block_t *, Entry> now;
		for (const block_t *b = alloc.GetFirstBlock(); b != nullptr; b = b->nextBlock) {
			if (b->treeNode == nullptr) {
				continue;
			}
			auto it = seen.find(b);
			// A block that merged or was split may keep its address, but its size changes, so it
			// counts as newly released.
			if (it != seen.end() && it->second.size == b->GetSize()) {
				now[b] = it->second;
			} else {
				now[b] = Entry{b->GetSize(), serial};
			}
		}
		// Blocks first seen in the same call share a serial, which is why BestFit returns a set
		// and not one block.
		serial++;
		seen.swap(now);
	}

	// The blocks a best-fit search for bytes may answer with (smallest fitting size, released last);
	// empty when none fits.
	std::set<const block_t *> BestFit(int bytes) const {
		std::multimap<int, std::pair<int64_t, const block_t *>> bySize;
		for (const auto &[block, entry] : seen) {
			bySize.emplace(entry.size, std::make_pair(entry.serial, block));
		}
		std::set<const block_t *> answers;
		// With free sizes 1024, 2048 and 2048 and a request of 1500, this lands on 2048, and the
		// later released of the two is the answer.
		auto it = bySize.lower_bound(bytes);
		if (it == bySize.end()) {
			return answers;
		}
		const int size = it->first;
		int64_t newest = -1;
		for (auto j = it; j != bySize.end() && j->first == size; ++j) {
			newest = j->second.first > newest ? j->second.first : newest;
		}
		for (auto j = it; j != bySize.end() && j->first == size; ++j) {
			if (j->second.first == newest) {
				answers.insert(j->second.second);
			}
		}
		return answers;
	}

private:
	struct Entry {
		int size;
		int64_t serial;
	};

	// Visits the leaves from left to right. The three reference parameters run through the whole
	// recursion, so depth and key order are compared across subtrees, not just among siblings.
	std::string CheckNode(const node_t *node, int depth, int &leafDepth, int &leaves, int &lastKey) const {
		if (node->item != nullptr) {
			if (node->firstChild != nullptr) {
				return "a leaf with children";
			}
			if (leafDepth < 0) {
				leafDepth = depth;
			} else if (leafDepth != depth) {
				return "leaves at different depths";
			}
			if (node->key < lastKey) {
				return "leaves out of key order";
			}
			lastKey = node->key;
			leaves++;
			return std::string();
		}
		if (node->childCount > 4) {
			return "a node with more than four children";
		}
		int count = 0;
		const node_t *prev = nullptr;
		for (const node_t *c = node->firstChild; c != nullptr; prev = c, c = c->nextSibling) {
			if (c->parent != node || c->prevSibling != prev) {
				return "broken tree links";
			}
			count++;
			std::string why = CheckNode(c, depth + 1, leafDepth, leaves, lastKey);
			if (!why.empty()) {
				return why;
			}
		}
		if (count != node->childCount || prev != node->lastChild) {
			return "child count or last child wrong";
		}
		// The children are in key order, so the last child's key is the largest in the subtree.
		if (count > 0 && node->key != node->lastChild->key) {
			return "an inner key is not the largest key below it";
		}
		// The root alone may be empty, when nothing is free.
		if (count == 0 && node->parent != nullptr) {
			return "an inner node without children";
		}
		return std::string();
	}

	std::map<const block_t *, Entry> seen;
	int64_t serial = 0;
};

} // namespace velmorTest
