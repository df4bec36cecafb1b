#pragma once

#include <cstddef>
#include <new>

/*
==============================================================
	kaBlockAlloc

	Single records of type T from blocks of N, recycled through a free list threaded through a link
	word in front of each record. Records are never given back to the heap one by one; the blocks
	live until Shutdown or destruction.

	With Constructed false the T is neither constructed nor destroyed here: the caller clears what
	it takes. With Constructed true (kaObjectBlockAlloc) every object of a block is constructed when
	the block is made and destroyed only when the blocks go, so objects with virtual functions or
	members that own memory can live here; a reused object keeps whatever state its last user left,
	and the caller resets what it relies on.
==============================================================
*/

template <class T, int N, bool Constructed = false>
class kaBlockAlloc {
public:
	kaBlockAlloc() = default;
	~kaBlockAlloc() { DeleteBlocks(); }
	kaBlockAlloc(const kaBlockAlloc &) = delete;
	kaBlockAlloc &operator=(const kaBlockAlloc &) = delete;

	T *Alloc() {
		if (freeElements == nullptr) {
			block_t *block = new block_t;
			block->next = blockChain;
			blockChain = block;
			// Pushed in address order, so the block's last element goes out first.
			for (int i = 0; i < N; i++) {
				if constexpr (Constructed) {
					new (block->elements[i].storage) T;
				}
				block->elements[i].next = freeElements;
				freeElements = &block->elements[i];
			}
			totalCount += N;
		}
		element_t *element = freeElements;
		freeElements = element->next;
		element->next = nullptr;
		activeCount++;
		return element->Object();
	}

	void Free(T *t) {
		if (t == nullptr) {
			return;
		}
		element_t *element =
			reinterpret_cast<element_t *>(reinterpret_cast<unsigned char *>(t) - offsetof(element_t, storage));
		element->next = freeElements;
		freeElements = element;
		activeCount--;
	}

	// Releases every block; records handed out are gone with them.
	void Shutdown() {
		DeleteBlocks();
		totalCount = 0;
		activeCount = 0;
	}

	int GetTotalCount() const { return totalCount; }
	int GetAllocCount() const { return activeCount; }
	int GetFreeCount() const { return totalCount - activeCount; }

private:
	// Standard layout, so a record's link is found from its address.
	struct element_t {
		element_t *next;
		alignas(T) unsigned char storage[sizeof(T)];
		T *Object() { return std::launder(reinterpret_cast<T *>(storage)); }
	};
	struct block_t {
		element_t elements[N];
		block_t *next;
	};

	void DeleteBlocks() {
		while (blockChain != nullptr) {
			block_t *next = blockChain->next;
			if constexpr (Constructed) {
				for (int i = 0; i < N; i++) {
					blockChain->elements[i].Object()->~T();
				}
			}
			delete blockChain;
			blockChain = next;
		}
		freeElements = nullptr;
	}

	block_t *blockChain = nullptr;
	element_t *freeElements = nullptr;
	int totalCount = 0;
	int activeCount = 0;
};

// Objects constructed with their block and destroyed with it.
template <class T, int N>
using kaObjectBlockAlloc = kaBlockAlloc<T, N, true>;
