#pragma once

#include "lib/Lib.h"

/*
==============================================================
	kaVecX

	A single-precision vector of any size. The storage is 16-byte aligned and holds the size
	rounded up to a multiple of 4 floats, with the rounded end kept 0, so SIMD code can work on
	whole groups of 4. A capacity of -1 marks storage borrowed from the caller: it is never
	grown or freed here.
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

	int GetSize() const { return elementCount; }
	int GetCapacity() const { return capacity; }
	// Grows the heap storage when needed; contents are kept only when no reallocation happens.
	void SetSize(int length);
	// Binds borrowed storage, releasing any heap storage held.
	void SetData(int length, float *borrowed);
	void Zero();
	void Zero(int length);
	// Repeatable fill from one seed: seed = seed * 69069 + 1, low 15 bits scaled into [low, high).
	void Random(int length, int seed, float low = 0.0f, float high = 1.0f);

	const float *ToFloatPtr() const { return data; }
	float *ToFloatPtr() { return data; }

	// length rounded up to a whole number of groups of 4 floats.
	static int RoundedCount(int length);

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
