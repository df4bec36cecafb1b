#pragma once

#include <cstddef>
#include <new>

/*
==============================================================
	kaBlockAlloc

	Single records of type T from blocks of N, recycled through a free list. Records are never
	given back to the heap one by one; the blocks live until Shutdown or destruction. The T is
	neither constructed nor destroyed here: the caller clears what it takes.
==============================================================
*/

template <class T, int N>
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
				block->elements[i].next = freeElements;
				freeElements = &block->elements[i];
			}
			totalCount += N;
		}
		element_t *element = freeElements;
		freeElements = element->next;
		element->next = nullptr;
		activeCount++;
		return reinterpret_cast<T *>(element->storage);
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

	void Shutdown() {
		DeleteBlocks();
		freeElements = nullptr;
		totalCount = 0;
		activeCount = 0;
	}

	int GetTotalCount() const { return totalCount; }
	int GetAllocCount() const { return activeCount; }
	int GetFreeCount() const { return totalCount - activeCount; }

private:
	// A link followed by the caller's record.
	struct element_t {
		element_t *next;
		alignas(T) unsigned char storage[sizeof(T)];
	};
	struct block_t {
		element_t elements[N];
		block_t *next;
	};

	void DeleteBlocks() {
		while (blockChain != nullptr) {
			block_t *next = blockChain->next;
			delete blockChain;
			blockChain = next;
		}
	}

	block_t *blockChain = nullptr;
	element_t *freeElements = nullptr;
	int totalCount = 0;
	int activeCount = 0;
};
