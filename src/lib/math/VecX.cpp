#include "lib/math/VecX.h"

#include <cstdint>
#include <cstring>

#include "lib/Heap.h"

namespace {

const memTag_t TAG_MATH = 21;

} // namespace

int kaVecX::RoundedCount(int length) {
	kaAssert(length >= 0);
	return kaLib::SizeToInt((static_cast<uint64_t>(length) + 3) & ~static_cast<uint64_t>(3), "kaVecX size");
}

kaVecX::kaVecX(int length) {
	SetSize(length);
}

kaVecX::kaVecX(int length, float *borrowed) {
	SetData(length, borrowed);
}

kaVecX::kaVecX(const kaVecX &a) {
	*this = a;
}

kaVecX::~kaVecX() {
	FreeData();
}

kaVecX &kaVecX::operator=(const kaVecX &a) {
	if (this != &a) {
		SetSize(a.elementCount);
		if (a.elementCount > 0) {
			std::memcpy(data, a.data, static_cast<size_t>(a.elementCount) * sizeof(float));
		}
	}
	return *this;
}

void kaVecX::FreeData() {
	if (data != nullptr && capacity != -1) {
		Mem_Free16(data);
	}
	data = nullptr;
	capacity = 0;
}

void kaVecX::ClearEnd() {
	const int rounded = RoundedCount(elementCount);
	for (int i = elementCount; i < rounded; i++) {
		data[i] = 0.0f;
	}
}

void kaVecX::SetSize(int length) {
	const int rounded = RoundedCount(length);
	if (capacity != -1 && capacity < rounded) {
		FreeData();
		data = static_cast<float *>(Mem_Alloc16(static_cast<size_t>(rounded) * sizeof(float), TAG_MATH));
		capacity = rounded;
	}
	elementCount = length;
	ClearEnd();
}

void kaVecX::SetData(int length, float *borrowed) {
	FreeData();
	data = borrowed;
	capacity = -1;
	elementCount = length;
	ClearEnd();
}

void kaVecX::Zero() {
	if (elementCount > 0) {
		std::memset(data, 0, static_cast<size_t>(elementCount) * sizeof(float));
	}
}

void kaVecX::Zero(int length) {
	SetSize(length);
	Zero();
}

void kaVecX::Random(int length, int seed, float low, float high) {
	SetSize(length);
	const float range = high - low;
	uint32_t s = static_cast<uint32_t>(seed);
	for (int i = 0; i < elementCount; i++) {
		s = s * 69069u + 1u;
		data[i] = static_cast<float>(s & 0x7fff) * (1.0f / 32768.0f) * range + low;
	}
}
