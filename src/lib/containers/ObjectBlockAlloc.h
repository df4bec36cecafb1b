#pragma once

#include <cstddef>
#include <new>

/*
==============================================================
	kaObjectBlockAlloc

	Objects of type T from blocks of N, recycled through a free list threaded through a link word in
	front of each object. Unlike kaBlockAlloc, every object of a block is constructed when the block
	is made and destroyed only when the blocks go (at destruction): a reused object keeps whatever
	state its last user left, so the caller resets what it relies on.
==============================================================
*/

template <class T, int N>
class kaObjectBlockAlloc {
public:
	kaObjectBlockAlloc() = default;
	~kaObjectBlockAlloc() { DeleteBlocks(); }
	kaObjectBlockAlloc(const kaObjectBlockAlloc &) = delete;
	kaObjectBlockAlloc &operator=(const kaObjectBlockAlloc &) = delete;

	T *Alloc() {
		if (freeElements == nullptr) {
			block_t *block = new block_t;
			block->next = blockChain;
			blockChain = block;
			for (int i = N - 1; i >= 0; i--) {
				new (block->elements[i].storage) T;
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
		element_t *element = reinterpret_cast<element_t *>(reinterpret_cast<unsigned char *>(t) - offsetof(element_t, storage));
		element->next = freeElements;
		freeElements = element;
		activeCount--;
	}

	int GetTotalCount() const { return totalCount; }
	int GetAllocCount() const { return activeCount; }
	int GetFreeCount() const { return totalCount - activeCount; }

private:
	// Standard layout, so an object's link is found from its address.
	struct element_t {
		element_t *next;
		alignas(T) unsigned char storage[sizeof(T)];
		T *Object() { return std::launder(reinterpret_cast<T *>(storage)); }
	};
	struct block_t {
		element_t elements[N];
		block_t *next = nullptr;
	};

	void DeleteBlocks() {
		while (blockChain != nullptr) {
			block_t *next = blockChain->next;
			for (int i = 0; i < N; i++) {
				blockChain->elements[i].Object()->~T();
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
