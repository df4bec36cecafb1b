#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>

#include "lib/Lib.h"

// Default order for kaList::Sort: the element type's operator<.
template<class T>
int kaListSortCompare(const T *a, const T *b) {
	if (*a < *b) {
		return -1;
	}
	if (*b < *a) {
		return 1;
	}
	return 0;
}

/*
==============================================================

	kaList

	Growable array with an explicit growth step. The array comes from array new, holds `size`
	default-constructed elements, and elements are copied by assignment. Counts are 32-bit.

	A full list grows by one step until it holds four steps; past that it at least doubles (still
	to a whole number of steps), so a list built one element at a time copies each element a
	bounded number of times however long it gets.

==============================================================
*/

template<class T>
class kaList {
public:
	typedef int cmp_t(const T *, const T *);

	static const int DEFAULT_GRANULARITY = 16;

	explicit kaList(int newGranularity = DEFAULT_GRANULARITY);
	kaList(const kaList &other);
	~kaList();

	kaList &operator=(const kaList &other);

	void Clear();
	int Num() const { return count; }
	int NumAllocated() const { return size; }
	int GetGrowthStep() const { return granularity; }
	void SetGrowthStep(int newGranularity);
	// Bytes of the element array.
	size_t Allocated() const { return static_cast<size_t>(size) * sizeof(T); }

	const T &operator[](int index) const;
	T &operator[](int index);
	T *Ptr() { return elements; }
	const T *Ptr() const { return elements; }

	void Resize(int newSize);
	// Shrinks the array to the count.
	void Condense();
	// Sets the count; grows the array when needed but never shrinks it.
	void SetNum(int newNum);
	// Makes the list hold at least newSize elements; new ones are as the array holds them.
	void AssureSize(int newSize);
	// Same, with every element added set to initValue.
	void AssureSize(int newSize, const T &initValue);

	// Appends a default element and returns it.
	T &Alloc();
	int Append(const T &item);
	int Insert(const T &item, int index = 0);
	int AddUnique(const T &item);

	int FindIndex(const T &item) const;
	T *Find(const T &item) const;
	bool RemoveIndex(int index);
	bool Remove(const T &item);

	void Sort(cmp_t *compare = &kaListSortCompare<T>);
	void Swap(kaList &other);
	// For lists of pointers only.
	void DeleteContents(bool clear);

	T *begin() { return elements; }
	T *end() { return elements + count; }
	const T *begin() const { return elements; }
	const T *end() const { return elements + count; }

private:
	int count;
	int size;
	int granularity;
	T *elements;

	bool Contains(const T *item) const;
	// Grows a full list by one step; false if it could not grow.
	bool Grow(const char *context);
	// Rounds up to a multiple of the growth step, through the 32-bit size check.
	int RoundUp(int n, const char *context) const;
	// The size to grow to for at least `needed` elements: whole steps, and twice the current size
	// once the list has outgrown four steps.
	int GrownSize(int needed, const char *context) const;
};

template<class T>
kaList<T>::kaList(int newGranularity)
	: count(0), size(0), granularity(newGranularity), elements(nullptr) {
}

template<class T>
kaList<T>::kaList(const kaList &other)
	: count(0), size(0), granularity(other.granularity), elements(nullptr) {
	*this = other;
}

template<class T>
kaList<T>::~kaList() {
	Clear();
}

template<class T>
kaList<T> &kaList<T>::operator=(const kaList &other) {
	if (this == &other) {
		return *this;
	}
	T *newElements = nullptr;
	if (other.size > 0) {
		newElements = new T[other.size];
		for (int i = 0; i < other.count; i++) {
			newElements[i] = other.elements[i];
		}
	}
	Clear();
	elements = newElements;
	count = other.count;
	size = other.size;
	granularity = other.granularity;
	return *this;
}

template<class T>
void kaList<T>::Clear() {
	delete[] elements;
	elements = nullptr;
	count = 0;
	size = 0;
}

template<class T>
int kaList<T>::RoundUp(int n, const char *context) const {
	const int64_t step = granularity > 0 ? granularity : DEFAULT_GRANULARITY;
	int64_t rounded = n;
	rounded += step - 1;
	rounded -= rounded % step;
	return kaLib::SizeToInt(static_cast<uint64_t>(rounded), context);
}

template<class T>
int kaList<T>::GrownSize(int needed, const char *context) const {
	const int64_t step = granularity > 0 ? granularity : DEFAULT_GRANULARITY;
	if (size >= 4 * step) {
		int64_t grown = static_cast<int64_t>(size) * 2;
		grown += step - 1;
		grown -= grown % step;
		// Beyond the 32-bit range only what is needed is asked for, so the size check reports it.
		if (grown > needed && grown <= INT32_MAX) {
			return static_cast<int>(grown);
		}
	}
	return RoundUp(needed, context);
}

template<class T>
void kaList<T>::SetGrowthStep(int newGranularity) {
	granularity = newGranularity;
	// A step of 0 or less means the default step when growing; nothing to round to here.
	if (elements != nullptr && newGranularity > 0) {
		const int newSize = RoundUp(count, "kaList::SetGrowthStep");
		if (newSize != size) {
			Resize(newSize);
		}
	}
}

template<class T>
const T &kaList<T>::operator[](int index) const {
	kaAssert(index >= 0 && index < count);
	return elements[index];
}

template<class T>
T &kaList<T>::operator[](int index) {
	kaAssert(index >= 0 && index < count);
	return elements[index];
}

template<class T>
void kaList<T>::Resize(int newSize) {
	if (newSize <= 0) {
		Clear();
		return;
	}
	if (newSize == size) {
		return;
	}
	T *newElements = new T[newSize];
	const int keep = count < newSize ? count : newSize;
	// Moved, so elements that own storage (and cannot be copied) can live in a list too.
	for (int i = 0; i < keep; i++) {
		newElements[i] = std::move(elements[i]);
	}
	delete[] elements;
	elements = newElements;
	size = newSize;
	count = keep;
}

template<class T>
void kaList<T>::Condense() {
	Resize(count);
}

template<class T>
void kaList<T>::SetNum(int newNum) {
	if (newNum < 0) {
		newNum = 0;
	}
	if (newNum > size) {
		// A short list gets exactly what was asked; a long one set one longer at a time must not
		// copy itself every time.
		const int64_t step = granularity > 0 ? granularity : DEFAULT_GRANULARITY;
		Resize(size >= 4 * step ? GrownSize(newNum, "kaList::SetNum") : newNum);
	}
	count = newNum;
}

template<class T>
void kaList<T>::AssureSize(int newSize) {
	if (newSize <= count) {
		return;
	}
	if (newSize > size) {
		Resize(GrownSize(newSize, "kaList::AssureSize"));
	}
	count = newSize;
}

template<class T>
void kaList<T>::AssureSize(int newSize, const T &initValue) {
	if (newSize <= count) {
		return;
	}
	// initValue may be one of our elements; the array may move.
	const T value = initValue;
	const int oldCount = count;
	AssureSize(newSize);
	for (int i = oldCount; i < count; i++) {
		elements[i] = value;
	}
}

template<class T>
bool kaList<T>::Contains(const T *item) const {
	return elements != nullptr && std::less_equal<const T *>()(elements, item)
		&& std::less<const T *>()(item, elements + size);
}

template<class T>
bool kaList<T>::Grow(const char *context) {
	if (elements == nullptr) {
		Resize(granularity);
	}
	if (count == size) {
		if (granularity <= 0) {
			granularity = DEFAULT_GRANULARITY;
		}
		// The next multiple of the step above the size, or more once the list is long.
		Resize(GrownSize(kaLib::SizeToInt(static_cast<uint64_t>(size) + 1, context), context));
	}
	return count < size;
}

template<class T>
T &kaList<T>::Alloc() {
	if (!Grow("kaList::Alloc")) {
		kaLib::Error("kaList::Alloc: list is full");
	}
	// The slot may hold a stale element from an earlier removal.
	elements[count] = T();
	return elements[count++];
}

template<class T>
int kaList<T>::Append(const T &item) {
	if (count == size && Contains(&item)) {
		// Growing frees the array item lives in.
		const T copy = item;
		return Append(copy);
	}
	if (!Grow("kaList::Append")) {
		return -1;
	}
	elements[count] = item;
	return count++;
}

template<class T>
int kaList<T>::Insert(const T &item, int index) {
	if (Contains(&item)) {
		// Both growing and shifting would overwrite item.
		const T copy = item;
		return Insert(copy, index);
	}
	if (!Grow("kaList::Insert")) {
		return -1;
	}
	if (index < 0) {
		index = 0;
	} else if (index > count) {
		index = count;
	}
	for (int i = count; i > index; i--) {
		elements[i] = elements[i - 1];
	}
	elements[index] = item;
	count++;
	return index;
}

template<class T>
int kaList<T>::AddUnique(const T &item) {
	const int index = FindIndex(item);
	if (index >= 0) {
		return index;
	}
	return Append(item);
}

template<class T>
int kaList<T>::FindIndex(const T &item) const {
	for (int i = 0; i < count; i++) {
		if (elements[i] == item) {
			return i;
		}
	}
	return -1;
}

template<class T>
T *kaList<T>::Find(const T &item) const {
	const int index = FindIndex(item);
	return index >= 0 ? &elements[index] : nullptr;
}

template<class T>
bool kaList<T>::RemoveIndex(int index) {
	if (index < 0 || index >= count) {
		return false;
	}
	count--;
	for (int i = index; i < count; i++) {
		elements[i] = elements[i + 1];
	}
	return true;
}

template<class T>
bool kaList<T>::Remove(const T &item) {
	return RemoveIndex(FindIndex(item));
}

template<class T>
void kaList<T>::Sort(cmp_t *compare) {
	if (count < 2) {
		return;
	}
	// Each entry carries the comparison so the C sort needs no global state.
	struct sortEntry_t {
		T *element;
		cmp_t *compare;
	};
	sortEntry_t *entries = new sortEntry_t[count];
	for (int i = 0; i < count; i++) {
		entries[i].element = &elements[i];
		entries[i].compare = compare;
	}
	qsort(entries, static_cast<size_t>(count), sizeof(sortEntry_t), [](const void *a, const void *b) -> int {
		const sortEntry_t *ea = static_cast<const sortEntry_t *>(a);
		const sortEntry_t *eb = static_cast<const sortEntry_t *>(b);
		return ea->compare(ea->element, eb->element);
	});
	T *sorted;
	try {
		sorted = new T[size];
		for (int i = 0; i < count; i++) {
			sorted[i] = *entries[i].element;
		}
	} catch (...) {
		delete[] entries;
		throw;
	}
	delete[] entries;
	delete[] elements;
	elements = sorted;
}

template<class T>
void kaList<T>::Swap(kaList &other) {
	const int c = count, s = size, g = granularity;
	T *e = elements;
	count = other.count;
	size = other.size;
	granularity = other.granularity;
	elements = other.elements;
	other.count = c;
	other.size = s;
	other.granularity = g;
	other.elements = e;
}

template<class T>
void kaList<T>::DeleteContents(bool clear) {
	for (int i = 0; i < count; i++) {
		delete elements[i];
		elements[i] = nullptr;
	}
	if (clear) {
		Clear();
	} else {
		for (int i = count; i < size; i++) {
			elements[i] = nullptr;
		}
	}
}

// Past 1024 elements, doubles a full list ahead of an append: for lists that take one element per
// line or key of a file and would rather copy less often than the list's own growth does. The
// growth step itself stays, so a list emptied and used again starts small.
template<class T>
inline void kaListDoubleWhenFull(kaList<T> &list) {
	const int n = list.Num();
	if (n >= 1024 && n == list.NumAllocated()) {
		const int64_t doubled = static_cast<int64_t>(n) * 2;
		list.Resize(doubled < INT32_MAX ? static_cast<int>(doubled) : INT32_MAX);
	}
}
