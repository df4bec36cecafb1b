/*
 * Hands out arrays cut from large heap blocks and takes them back for reuse. All pieces, used and
 * free, form one list, in address order within each base block, and the free ones are also leaves
 * of a tree keyed by size. Alloc takes the smallest free piece that fits, or a new base block, and
 * ResizeInternal cuts off the surplus; Free merges a piece with its free neighbours. A piece is
 * free exactly when its treeNode is set, and two free pieces never stay adjacent within a base
 * block.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/common/Exception.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/geometry/BTree.h"

/*
==============================================================
	kaDynamicBlockAlloc

	Arrays of a variable number of T carved out of large base blocks. Free pieces sit in a size
	tree for best-fit reuse; a released piece merges with its free neighbours inside its base
	block. Every block starts with a 64-byte header, so the caller's memory keeps the base
	block's 16-byte alignment. Sizes count caller bytes only.
==============================================================
*/

template <class T>
class kaDynamicBlock {
public:
	// Written into each live header and zeroed when a merge swallows it, so CheckBlock can tell a
	// header from other memory.
	static const uint32_t MARK0 = 0x11111111;
	static const uint32_t MARK1 = 0x22222222;
	static const uint32_t MARK2 = 0x33333333;

	// The caller's memory starts right behind the header; HeaderOf goes the other way.
	T *GetMemory() const {
		return reinterpret_cast<T *>(reinterpret_cast<unsigned char *>(const_cast<kaDynamicBlock *>(this)) +
		                             sizeof(kaDynamicBlock));
	}
	int GetSize() const { return size < 0 ? -size : size; }
	// The sign carries the base flag, so a caller changing the size must pass the current flag on.
	// Losing it would let a merge run across into the base block before.
	void SetSize(int s, bool isBaseBlock) { size = isBaseBlock ? -s : s; }
	bool IsBaseBlock() const { return size < 0; }
	bool HasValidMark() const { return mark[0] == MARK0 && mark[1] == MARK1 && mark[2] == MARK2; }

	uint32_t mark[3];
	void *owner;
	int size; // negative for the first block of a base block
	kaDynamicBlock *prevBlock;
	kaDynamicBlock *nextBlock;
	kaBTreeNode<kaDynamicBlock, int> *treeNode; // set while free
	// Fills the header up to the 64 bytes asserted below.
	unsigned char pad[8];
};

template <class T, int baseBlockSize, int minBlockSize>
class kaDynamicBlockAlloc {
public:
	typedef kaDynamicBlock<T> block_t;
	typedef kaBTreeNode<block_t, int> node_t;

	static_assert(sizeof(block_t) == 64, "the block header is 64 bytes");
	static const int HEADER = static_cast<int>(sizeof(block_t));
	// Surplus that a block keeps instead of splitting it off.
	static const int SPLIT_THRESHOLD = minBlockSize + HEADER;
	// The largest base block the heap hands out without ending the program.
	static const int64_t MAX_BASE_BLOCK = 2147483623;

	kaDynamicBlockAlloc() { Clear(); }
	~kaDynamicBlockAlloc() { Shutdown(); }
	kaDynamicBlockAlloc(const kaDynamicBlockAlloc &) = delete;
	kaDynamicBlockAlloc &operator=(const kaDynamicBlockAlloc &) = delete;

	// May be called repeatedly; AllocInternal calls it too, so an allocator works without an
	// explicit Init.
	void Init() {
		if (sizeTree.GetRoot() == nullptr) {
			sizeTree.Init();
		}
	}

	void Shutdown() {
		// Releases what is still in use. FreeInternal may return the previous piece, grown over
		// this one, and the walk goes on from there, since this header is no longer in the list.
		// Afterwards each base block is one free piece.
		for (block_t *block = headBlock; block != nullptr; block = block->nextBlock) {
			if (block->treeNode == nullptr) {
				block = FreeInternal(block);
			}
		}
		for (block_t *block = headBlock; block != nullptr;) {
			block_t *next = block->nextBlock;
			if (lockBaseBlocks && kaLib::sys != nullptr) {
				kaLib::sys->UnlockMemory(block, block->GetSize() + HEADER);
			}
			Mem_Free16(block);
			block = next;
		}
		sizeTree.Shutdown();
		// Also resets the lock setting, which has to be made again before reuse.
		Clear();
	}

	// Set this before the first allocation: the flag is read both when a base block is taken and
	// when it is given back, and is not kept per block.
	void SetLockBaseBlocks(bool lock) { lockBaseBlocks = lock; }
	bool GetLockBaseBlocks() const { return lockBaseBlocks; }

	// Counts the call even when it returns null for a size of zero or less. The memory is not
	// constructed.
	T *Alloc(const int num) {
		allocCount++;
		if (num <= 0) {
			return nullptr;
		}
		block_t *block = AllocInternal(num);
		if (block == nullptr) {
			return nullptr;
		}
		// The piece is already large enough, so this only splits off the surplus and never moves
		// it.
		block = ResizeInternal(block, num);
		if (block == nullptr) {
			return nullptr;
		}
		usedBlockCount++;
		// Counts the piece's real size, which can exceed the request by rounding and by surplus
		// too small to split.
		usedBlockBytes += block->GetSize();
		return block->GetMemory();
	}

	// May move the array, copying it as raw bytes. On failure it returns null and the old array
	// stays valid and unchanged. A null pointer acts as Alloc, a size of zero or less as Free, and
	// those calls are counted too.
	T *Resize(T *ptr, const int num) {
		resizeCount++;
		if (ptr == nullptr) {
			return Alloc(num);
		}
		if (num <= 0) {
			Free(ptr);
			return nullptr;
		}
		block_t *block = HeaderOf(ptr);
		CheckBlock(block);
		const int oldSize = block->GetSize();
		// Taken out first because the piece may grow, shrink or move; the failure path puts it
		// back.
		usedBlockBytes -= oldSize;
		block = ResizeInternal(block, num);
		if (block == nullptr) {
			usedBlockBytes += oldSize;
			return nullptr;
		}
		usedBlockBytes += block->GetSize();
		return block->GetMemory();
	}

	void Free(T *ptr) {
		block_t *block = ptr != nullptr ? HeaderOf(ptr) : nullptr;
		// A bad pointer throws before anything is counted or changed.
		if (block != nullptr) {
			CheckBlock(block);
		}
		freeCount++;
		if (block == nullptr) {
			return;
		}
		usedBlockCount--;
		usedBlockBytes -= block->GetSize();
		FreeInternal(block);
	}

	// Gives every entirely free base block back to the heap.
	void FreeEmptyBaseBlocks() {
		for (block_t *block = headBlock; block != nullptr;) {
			block_t *next = block->nextBlock;
			// A free base piece followed by another base piece, or by nothing, covers its whole
			// base block, as free neighbours are always merged.
			if (block->IsBaseBlock() && block->treeNode != nullptr && (next == nullptr || next->IsBaseBlock())) {
				RemoveFromTree(block);
				Unlink(block);
				// Merging adds swallowed headers back in, so this equals the size first taken from
				// the heap.
				const int bytes = block->GetSize() + HEADER;
				if (lockBaseBlocks && kaLib::sys != nullptr) {
					kaLib::sys->UnlockMemory(block, bytes);
				}
				baseBlockCount--;
				baseBlockBytes -= bytes;
				Mem_Free16(block);
			}
			block = next;
		}
	}

	int GetNumBaseBlocks() const { return baseBlockCount; }
	int64_t GetBaseBlockMemory() const { return baseBlockBytes; }
	int GetNumUsedBlocks() const { return usedBlockCount; }
	int64_t GetUsedBlockMemory() const { return usedBlockBytes; }
	int GetNumFreeBlocks() const { return freeBlockCount; }
	int64_t GetFreeBlockMemory() const { return freeBlockBytes; }
	int GetAllocCount() const { return allocCount; }
	int GetResizeCount() const { return resizeCount; }
	int GetFreeCount() const { return freeCount; }

	int GetNumEmptyBaseBlocks() const {
		int count = 0;
		for (const block_t *block = headBlock; block != nullptr; block = block->nextBlock) {
			if (block->IsBaseBlock() && block->treeNode != nullptr && (block->nextBlock == nullptr || block->nextBlock->IsBaseBlock())) {
				count++;
			}
		}
		return count;
	}

	// Inspection for tests and tools.
	const block_t *GetFirstBlock() const { return headBlock; }
	const block_t *GetLastBlock() const { return tailBlock; }
	const node_t *GetTreeRoot() const { return sizeTree.GetRoot(); }
	// Bytes a request of num elements takes, or -1 when it is refused.
	static int RequestBytes(const int num) {
		// The 79 is the 64-byte header plus up to 15 bytes of rounding, so neither can push the
		// total past the int range.
		if (num <= 0 || num > (2147483647 - 79) / static_cast<int>(sizeof(T))) {
			return -1;
		}
		// Rounds up to 16 so that the next header stays aligned: five 4-byte elements take 20
		// bytes and become 32.
		const int64_t bytes = (static_cast<int64_t>(num) * static_cast<int64_t>(sizeof(T)) + 15) & ~int64_t(15);
		if (bytes > 2147483647 - HEADER) {
			return -1;
		}
		return static_cast<int>(bytes);
	}

private:
	void Clear() {
		headBlock = nullptr;
		tailBlock = nullptr;
		lockBaseBlocks = false;
		baseBlockCount = 0;
		baseBlockBytes = 0;
		usedBlockCount = 0;
		usedBlockBytes = 0;
		freeBlockCount = 0;
		freeBlockBytes = 0;
		allocCount = 0;
		resizeCount = 0;
		freeCount = 0;
	}

	static block_t *HeaderOf(T *ptr) {
		return reinterpret_cast<block_t *>(reinterpret_cast<unsigned char *>(ptr) - HEADER);
	}

	// Leaves the size and the list links to the caller. The null treeNode marks the piece as in
	// use.
	void WriteHeader(block_t *block) {
		block->mark[0] = ownerMark[0];
		block->mark[1] = ownerMark[1];
		block->mark[2] = ownerMark[2];
		block->owner = this;
		block->treeNode = nullptr;
	}

	// A header swallowed by a merge must not pass for a block when a stale pointer comes back.
	static void WipeHeader(block_t *block) {
		block->mark[0] = block->mark[1] = block->mark[2] = 0;
		block->owner = nullptr;
		block->treeNode = nullptr;
	}

	// A freed piece that kept its own header is caught by its treeNode, one swallowed by a merge
	// by its wiped marks.
	void CheckBlock(const block_t *block) const {
		if (block->treeNode != nullptr) {
			throw kaException("memory has been freed");
		}
		if (!block->HasValidMark()) {
			throw kaException("memory has invalid identifier");
		}
		if (block->owner != this) {
			throw kaException("memory was allocated with different allocator");
		}
	}

	void Unlink(block_t *block) {
		if (block->prevBlock != nullptr) {
			block->prevBlock->nextBlock = block->nextBlock;
		} else {
			headBlock = block->nextBlock;
		}
		if (block->nextBlock != nullptr) {
			block->nextBlock->prevBlock = block->prevBlock;
		} else {
			tailBlock = block->prevBlock;
		}
	}

	void LinkAfter(block_t *block, block_t *newBlock) {
		newBlock->prevBlock = block;
		newBlock->nextBlock = block->nextBlock;
		if (block->nextBlock != nullptr) {
			block->nextBlock->prevBlock = newBlock;
		} else {
			tailBlock = newBlock;
		}
		block->nextBlock = newBlock;
	}

	// Must run before the size changes: the byte count is lowered by the current size, which has
	// to match what AddToTree added.
	void RemoveFromTree(block_t *block) {
		sizeTree.Remove(block->treeNode);
		block->treeNode = nullptr;
		freeBlockCount--;
		freeBlockBytes -= block->GetSize();
	}

	void AddToTree(block_t *block) {
		block->treeNode = sizeTree.Add(block, block->GetSize());
		freeBlockCount++;
		freeBlockBytes += block->GetSize();
	}

	block_t *AllocInternal(const int num) {
		const int bytes = RequestBytes(num);
		if (bytes < 0) {
			return nullptr;
		}
		Init();

		// Best fit: the leftmost leaf whose key is at least the request.
		node_t *node = sizeTree.GetRoot()->firstChild;
		// On each level it moves to the first node whose key is large enough, or to the last one.
		// With free pieces of 64, 128 and 512, a request of 100 bytes rounds to 112 and gets the
		// 128.
		while (node != nullptr) {
			while (node->nextSibling != nullptr && node->key < bytes) {
				node = node->nextSibling;
			}
			if (node->item != nullptr) {
				// Even the largest free piece is too small, so a new base block is needed.
				if (node->key < bytes) {
					node = nullptr;
				}
				break;
			}
			node = node->firstChild;
		}
		if (node != nullptr) {
			block_t *block = node->item;
			// Clears treeNode as well; otherwise ResizeInternal's CheckBlock would take the piece
			// for a freed one.
			RemoveFromTree(block);
			return block;
		}

		// A request that does not fit the usual base block gets one of its own, with just its
		// bytes and a header. RequestBytes keeps the sum within an int.
		const int64_t allocSize = bytes + HEADER > baseBlockSize ? int64_t(bytes) + HEADER : int64_t(baseBlockSize);
		if (allocSize > MAX_BASE_BLOCK) {
			return nullptr;
		}
		block_t *block = static_cast<block_t *>(Mem_Alloc16(static_cast<size_t>(allocSize), 0));
		if (block == nullptr) {
			return nullptr;
		}
		if (lockBaseBlocks && kaLib::sys != nullptr) {
			kaLib::sys->LockMemory(block, static_cast<int>(allocSize));
		}
		WriteHeader(block);
		block->SetSize(static_cast<int>(allocSize) - HEADER, true);
		block->nextBlock = nullptr;
		// New base blocks go to the end of the list, so the pieces of one base block stay
		// together.
		block->prevBlock = tailBlock;
		if (tailBlock != nullptr) {
			tailBlock->nextBlock = block;
		} else {
			headBlock = block;
		}
		tailBlock = block;
		baseBlockCount++;
		baseBlockBytes += allocSize;
		return block;
	}

	block_t *ResizeInternal(block_t *block, const int num) {
		const int bytes = RequestBytes(num);
		if (bytes < 0) {
			return nullptr;
		}
		CheckBlock(block);

		if (block->GetSize() < bytes) {
			block_t *next = block->nextBlock;
			// Joining also gains the neighbour's header: 128 used and 256 free give 128 + 256 + 64
			// = 448.
			const int64_t joined = int64_t(block->GetSize()) + (next != nullptr ? next->GetSize() : 0) + HEADER;
			// Only the following piece is tried, because growing backwards would move the start of
			// the caller's memory. It must be free and in the same base block.
			if (next != nullptr && !next->IsBaseBlock() && next->treeNode != nullptr && joined >= bytes &&
			    joined <= 2147483647) {
				RemoveFromTree(next);
				block->SetSize(static_cast<int>(joined), block->IsBaseBlock());
				Unlink(next);
				WipeHeader(next);
			} else {
				block_t *newBlock = AllocInternal(num);
				if (newBlock == nullptr) {
					return nullptr;
				}
				// The old piece is smaller than the request, so its whole size fits. It is freed
				// only after the copy, and a failed allocation above leaves it alone.
				std::memcpy(newBlock->GetMemory(), block->GetMemory(), static_cast<size_t>(block->GetSize()));
				FreeInternal(block);
				block = newBlock;
			}
		}

		// With minBlockSize 128 the threshold is 192. A piece of 1024 asked for 800 has 224 over
		// and gives a free tail of 160; asked for 864 it has 160 over and keeps it all.
		if (block->GetSize() - bytes >= SPLIT_THRESHOLD) {
			block_t *tail = reinterpret_cast<block_t *>(reinterpret_cast<unsigned char *>(block->GetMemory()) + bytes);
			WriteHeader(tail);
			tail->SetSize(block->GetSize() - bytes - HEADER, false);
			// The tail is linked before it is freed, since FreeInternal looks at its neighbours.
			// It can merge with the piece after it, but not with this one, which is in use.
			LinkAfter(block, tail);
			block->SetSize(bytes, block->IsBaseBlock());
			FreeInternal(tail);
		}
		return block;
	}

	// Returns the free block the released one ended up in.
	block_t *FreeInternal(block_t *block) {
		CheckBlock(block);

		// With free pieces of 64 and 256 around a released 128, the first merge gives 128 + 256 +
		// 64 = 448 and the second 64 + 448 + 64 = 576, leaving one tree entry.
		block_t *next = block->nextBlock;
		if (next != nullptr && !next->IsBaseBlock() && next->treeNode != nullptr) {
			RemoveFromTree(next);
			block->SetSize(block->GetSize() + next->GetSize() + HEADER, block->IsBaseBlock());
			Unlink(next);
			WipeHeader(next);
		}

		block_t *prev = block->prevBlock;
		// A base piece has no predecessor in its own base block; the piece before it in the list
		// lies in other heap memory.
		if (!block->IsBaseBlock() && prev != nullptr && prev->treeNode != nullptr) {
			RemoveFromTree(prev);
			prev->SetSize(prev->GetSize() + block->GetSize() + HEADER, prev->IsBaseBlock());
			Unlink(block);
			WipeHeader(block);
			block = prev;
		}

		AddToTree(block);
		return block;
	}

	block_t *headBlock;
	block_t *tailBlock;
	const uint32_t ownerMark[3] = {block_t::MARK0, block_t::MARK1, block_t::MARK2};
	kaBTree<block_t, int, 4> sizeTree;
	bool lockBaseBlocks;
	int baseBlockCount;
	// Includes headers, unlike the used and free bytes. A base block of 1024 split into 800 used
	// and 96 free adds up as 800 + 96 + 2 * 64.
	int64_t baseBlockBytes;
	int usedBlockCount;
	int64_t usedBlockBytes;
	int freeBlockCount;
	int64_t freeBlockBytes;
	int allocCount;
	int resizeCount;
	int freeCount;
};
