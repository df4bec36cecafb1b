#pragma once

#include <cstdint>
#include <vector>

#include "lib/containers/List.h"

/*
==============================================================

	kaFreeSlotIndex

	Finds the lowest empty (null) slot of a list of pointers without scanning the list: handle
	tables that reuse their lowest free handle would otherwise cost a scan per add, and adding n
	handles n squared.

	The index keeps one bit per slot that may be empty, and one bit per 64 of those that has
	any set, so the lowest candidate is a few word reads away. Filling a slot needs no call: a
	candidate found filled is dropped when it comes up. Emptying one, or appending an empty one,
	is told through Emptied. A list whose length at a look-up is not the one the index last saw
	(an append or a clear it was not told about) is read again in full.

==============================================================
*/

class kaFreeSlotIndex {
public:
	// The lowest null slot of `list`, or -1 when every slot holds something.
	template<class T>
	int Lowest(const kaList<T *> &list);
	// Slot `index` of `list` was set to null, or appended null as the list's last slot.
	template<class T>
	void Emptied(const kaList<T *> &list, int index);
	// Forgets everything; the next look-up reads the list again.
	void Clear() {
		words.clear();
		summary.clear();
		slots = -1;
	}

private:
	int slots = -1; // length of the list the bits describe; -1 before the first read
	std::vector<uint64_t> words;   // bit set: the slot may be empty
	std::vector<uint64_t> summary; // bit set: that word of `words` is not zero

	void Mark(int index) {
		const size_t w = static_cast<size_t>(index) >> 6;
		if (w >= words.size()) {
			words.resize(w + 1, 0);
			summary.resize((w >> 6) + 1, 0);
		}
		words[w] |= uint64_t(1) << (index & 63);
		summary[w >> 6] |= uint64_t(1) << (w & 63);
	}
	void Unmark(int index) {
		const size_t w = static_cast<size_t>(index) >> 6;
		words[w] &= ~(uint64_t(1) << (index & 63));
		if (words[w] == 0) {
			summary[w >> 6] &= ~(uint64_t(1) << (w & 63));
		}
	}
	template<class T>
	void Rebuild(const kaList<T *> &list) {
		words.assign((static_cast<size_t>(list.Num()) + 63) >> 6, 0);
		summary.assign((words.size() + 63) >> 6, 0);
		for (int i = 0; i < list.Num(); i++) {
			if (list[i] == nullptr) {
				Mark(i);
			}
		}
		slots = list.Num();
	}
};

template<class T>
int kaFreeSlotIndex::Lowest(const kaList<T *> &list) {
	if (slots != list.Num()) {
		Rebuild(list);
	}
	for (size_t s = 0; s < summary.size(); s++) {
		while (summary[s] != 0) {
			const size_t w = (s << 6) + static_cast<size_t>(__builtin_ctzll(summary[s]));
			const int index = static_cast<int>((w << 6) + static_cast<size_t>(__builtin_ctzll(words[w])));
			if (index < list.Num() && list[index] == nullptr) {
				return index;
			}
			// Filled since it was marked (or beyond a list that shrank and regrew).
			Unmark(index);
		}
	}
	return -1;
}

template<class T>
void kaFreeSlotIndex::Emptied(const kaList<T *> &list, int index) {
	if (slots == list.Num() && index >= 0 && index < slots) {
		Mark(index);
	} else if (slots >= 0 && index == slots && list.Num() == slots + 1) {
		Mark(index);
		slots++;
	}
	// Anything else leaves the counts apart, and the next look-up reads the list again.
}
