#pragma once

#include "lib/Lib.h"

/*
==============================================================
	kaMatX

	A single-precision matrix of any size, stored by rows with the column count as the row
	stride: entry (i, j) is element i * columns + j. As with kaVecX the storage is 16-byte
	aligned, rows * columns is rounded up to a multiple of 4 floats with the rounded end kept 0,
	and a capacity of -1 marks borrowed storage that is never grown or freed here.
==============================================================
*/

class kaMatX {
public:
	kaMatX() = default;
	kaMatX(int rows, int columns);
	// Borrowed storage: 16-byte aligned, holding rows * columns rounded up to 4 floats.
	kaMatX(int rows, int columns, float *borrowed);
	kaMatX(const kaMatX &a);
	~kaMatX();

	kaMatX &operator=(const kaMatX &a);

	// Row pointer.
	const float *operator[](int index) const;
	float *operator[](int index);
	float operator()(int row, int column) const;
	float &operator()(int row, int column);

	int GetNumRows() const { return rowCount; }
	int GetNumColumns() const { return columnCount; }
	int GetCapacity() const { return capacity; }
	// Grows the heap storage when needed; contents are kept only when no reallocation happens.
	void SetSize(int rows, int columns);
	// Binds borrowed storage, releasing any heap storage held.
	void SetData(int rows, int columns, float *borrowed);
	void Zero();
	void Zero(int rows, int columns);
	// Repeatable fill, row by row, drawn as kaVecX::Random draws.
	void Random(int rows, int columns, int seed, float low = 0.0f, float high = 1.0f);

	const float *ToFloatPtr() const { return data; }
	float *ToFloatPtr() { return data; }

	// rows * columns rounded up to a whole number of groups of 4 floats.
	static int RoundedCount(int rows, int columns);

private:
	int rowCount = 0;
	int columnCount = 0;
	int capacity = 0;
	float *data = nullptr;

	void FreeData();
	void ClearEnd();
};

inline const float *kaMatX::operator[](int index) const {
	kaAssert(index >= 0 && index < rowCount);
	return data + index * columnCount;
}

inline float *kaMatX::operator[](int index) {
	kaAssert(index >= 0 && index < rowCount);
	return data + index * columnCount;
}

inline float kaMatX::operator()(int row, int column) const {
	kaAssert(row >= 0 && row < rowCount && column >= 0 && column < columnCount);
	return data[row * columnCount + column];
}

inline float &kaMatX::operator()(int row, int column) {
	kaAssert(row >= 0 && row < rowCount && column >= 0 && column < columnCount);
	return data[row * columnCount + column];
}
