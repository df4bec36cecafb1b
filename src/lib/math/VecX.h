#pragma once

#include <cstddef>

#include "lib/Lib.h"

// Storage rules shared by kaVecX and kaMatX, each with its own temporary ring.
namespace kaVarStorage {
// Frees heap storage. Ring storage (the ring's end position counts as inside it) and borrowed
// storage (capacity -1) belong to nobody here. Leaves data null and capacity 0.
void Release(float *&data, int &capacity, const float *ring, int ringFloats);
// count floats from the ring, starting again at its front when they do not fit before its end.
float *TakeFromRing(float *ring, int ringFloats, int &index, int count);
} // namespace kaVarStorage

/*
==============================================================
	kaVecX

	A single-precision vector of any size. The storage is 16-byte aligned and holds the size
	rounded up to a multiple of 4 floats, with the rounded end kept 0, so SIMD code can work on
	whole groups of 4. Storage is heap, borrowed from the caller (capacity -1: never grown or
	freed here) or a temporary in the class's ring, which holds the results of the expression
	operators. A temporary lives until the next vector assignment or until the ring wraps onto it.
==============================================================
*/

class kaVecX {
public:
	kaVecX() = default;
	explicit kaVecX(int length);
	// Borrowed storage: 16-byte aligned, holding length rounded up to 4 floats.
	kaVecX(int length, float *borrowed);
	kaVecX(const kaVecX &a);
	~kaVecX();

	kaVecX &operator=(const kaVecX &a);

	float operator[](int index) const;
	float &operator[](int index);
	// Negation and difference are ring temporaries.
	kaVecX operator-() const;
	kaVecX operator-(const kaVecX &a) const;
	// Dot product over this vector's elements.
	float operator*(const kaVecX &a) const;
	kaVecX &operator*=(float a);

	int GetSize() const { return elementCount; }
	int GetCapacity() const { return capacity; }
	// Grows the heap storage when needed; contents are kept only when no reallocation happens.
	void SetSize(int length);
	// Binds borrowed storage, releasing any heap storage held.
	void SetData(int length, float *borrowed);
	// Places the vector in the temporary ring.
	void SetTempSize(int length);
	void Zero();
	void Zero(int length);
	// Repeatable fill from one seed: seed = seed * 69069 + 1, low 15 bits scaled into [low, high).
	void Random(int length, int seed, float low = 0.0f, float high = 1.0f);

	const float *ToFloatPtr() const { return data; }
	float *ToFloatPtr() { return data; }
	// In one of kaStr::FloatArrayToString's rotating buffers.
	const char *ToString(int precision = 2) const;

	// length rounded up to a whole number of groups of 4 floats.
	static int RoundedCount(int length);

	static constexpr int TEMP_FLOATS = 1024;
	alignas(16) static float tempPtr[TEMP_FLOATS];
	static int tempIndex;

private:
	int elementCount = 0;
	int capacity = 0;
	float *data = nullptr;

	void FreeData();
	void ClearEnd();
};

inline float kaVecX::operator[](int index) const {
	kaAssert(index >= 0 && index < elementCount);
	return data[index];
}

inline float &kaVecX::operator[](int index) {
	kaAssert(index >= 0 && index < elementCount);
	return data[index];
}

/*
	Scratch storage for the solvers: inside the object (so on the caller's stack) when small,
	from the heap when large, so that a big system cannot overflow the stack. 16-byte aligned,
	rounded up to 4 elements with the rounded end cleared.
*/
template <typename T, int LOCAL = 256>
class kaScratch {
public:
	explicit kaScratch(int count);
	~kaScratch();
	kaScratch(const kaScratch &) = delete;
	kaScratch &operator=(const kaScratch &) = delete;

	T *Ptr() { return ptr; }
	T &operator[](int index) { return ptr[index]; }

private:
	alignas(16) T local[LOCAL];
	T *ptr;
	bool onHeap;
};

void *kaScratch_Alloc(size_t bytes);
void kaScratch_Free(void *ptr);

template <typename T, int LOCAL>
kaScratch<T, LOCAL>::kaScratch(int count) {
	kaAssert(count >= 0);
	const int rounded = kaVecX::RoundedCount(count);
	onHeap = rounded > LOCAL;
	ptr = onHeap ? static_cast<T *>(kaScratch_Alloc(static_cast<size_t>(rounded) * sizeof(T))) : local;
	for (int i = count; i < rounded; i++) {
		ptr[i] = T(0);
	}
}

template <typename T, int LOCAL>
kaScratch<T, LOCAL>::~kaScratch() {
	if (onHeap) {
		kaScratch_Free(ptr);
	}
}
