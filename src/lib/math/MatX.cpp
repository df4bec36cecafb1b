#include "lib/math/MatX.h"

#include <cstdint>
#include <cstring>

#include "lib/Heap.h"

namespace {

const memTag_t TAG_MATH = 21;

} // namespace

int kaMatX::RoundedCount(int rows, int columns) {
	kaAssert(rows >= 0 && columns >= 0);
	const uint64_t count = static_cast<uint64_t>(static_cast<uint32_t>(rows)) * static_cast<uint32_t>(columns);
	return kaLib::SizeToInt((count + 3) & ~static_cast<uint64_t>(3), "kaMatX size");
}

kaMatX::kaMatX(int rows, int columns) {
	SetSize(rows, columns);
}

kaMatX::kaMatX(int rows, int columns, float *borrowed) {
	SetData(rows, columns, borrowed);
}

kaMatX::kaMatX(const kaMatX &a) {
	*this = a;
}

kaMatX::~kaMatX() {
	FreeData();
}

kaMatX &kaMatX::operator=(const kaMatX &a) {
	if (this != &a) {
		SetSize(a.rowCount, a.columnCount);
		const int count = a.rowCount * a.columnCount;
		if (count > 0) {
			std::memcpy(data, a.data, static_cast<size_t>(count) * sizeof(float));
		}
	}
	return *this;
}

void kaMatX::FreeData() {
	if (data != nullptr && capacity != -1) {
		Mem_Free16(data);
	}
	data = nullptr;
	capacity = 0;
}

void kaMatX::ClearEnd() {
	const int rounded = RoundedCount(rowCount, columnCount);
	for (int i = rowCount * columnCount; i < rounded; i++) {
		data[i] = 0.0f;
	}
}

void kaMatX::SetSize(int rows, int columns) {
	const int rounded = RoundedCount(rows, columns);
	if (capacity != -1 && capacity < rounded) {
		FreeData();
		data = static_cast<float *>(Mem_Alloc16(static_cast<size_t>(rounded) * sizeof(float), TAG_MATH));
		capacity = rounded;
	}
	rowCount = rows;
	columnCount = columns;
	ClearEnd();
}

void kaMatX::SetData(int rows, int columns, float *borrowed) {
	FreeData();
	data = borrowed;
	capacity = -1;
	rowCount = rows;
	columnCount = columns;
	ClearEnd();
}

void kaMatX::Zero() {
	const int count = rowCount * columnCount;
	if (count > 0) {
		std::memset(data, 0, static_cast<size_t>(count) * sizeof(float));
	}
}

void kaMatX::Zero(int rows, int columns) {
	SetSize(rows, columns);
	Zero();
}

void kaMatX::Random(int rows, int columns, int seed, float low, float high) {
	SetSize(rows, columns);
	const float range = high - low;
	const int count = rowCount * columnCount;
	uint32_t s = static_cast<uint32_t>(seed);
	for (int i = 0; i < count; i++) {
		s = s * 69069u + 1u;
		data[i] = static_cast<float>(s & 0x7fff) * (1.0f / 32768.0f) * range + low;
	}
}
