/*
 * Manages the storage of a resizable float vector and does its arithmetic, partly through
 * SIMDProcessor. The value of capacity and the address in data together tell which kind of storage
 * is held, and Release reads both before freeing. Operator results take slices of one static ring,
 * which assignment rewinds. Ring and index are shared by all vectors without locking.
 */
#include "lib/math/VecX.h"

#include <cstdint>
#include <cstring>

#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "lib/math/simd/SIMD_Processor.h"

namespace {

const memTag_t VECX_TAG = 21;

} // namespace

alignas(16) float kaVecX::tempPtr[kaVecX::TEMP_FLOATS];
int kaVecX::tempIndex = 0;

void *kaScratch_Alloc(size_t bytes) {
	return Mem_Alloc16(bytes, VECX_TAG);
}

void kaScratch_Free(void *ptr) {
	Mem_Free16(ptr);
}

int kaVecX::RoundedCount(int length) {
	kaAssert(length >= 0);
	// The sum is formed in 64 bits, so a length near the int limit cannot overflow before the
	// conversion. Length 5 gives 8, and 0 stays 0.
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
		SIMDProcessor->Copy16(data, a.data, a.elementCount);
	}
	// The elements are copied by now, so the source may itself have been a ring temporary.
	tempIndex = 0;
	return *this;
}

kaVecX kaVecX::operator-() const {
	kaVecX m;
	m.SetTempSize(elementCount);
	for (int i = 0; i < elementCount; i++) {
		m.data[i] = -data[i];
	}
	return m;
}

kaVecX kaVecX::operator-(const kaVecX &a) const {
	kaAssert(elementCount == a.elementCount);
	kaVecX m;
	m.SetTempSize(elementCount);
	SIMDProcessor->Sub16(m.data, data, a.data, elementCount);
	return m;
}

float kaVecX::operator*(const kaVecX &a) const {
	float sum = 0.0f;
	// The other vector must hold at least this many elements.
	for (int i = 0; i < elementCount; i++) {
		sum += data[i] * a.data[i];
	}
	return sum;
}

kaVecX &kaVecX::operator*=(float a) {
	SIMDProcessor->MulAssign16(data, a, elementCount);
	return *this;
}

void kaVarStorage::Release(float *&data, int &capacity, const float *ring, int ringFloats) {
	// Taking 0 floats while the index stands at the end yields the end pointer itself, which must
	// not reach Mem_Free16.
	const bool inRing = data >= ring && data <= ring + ringFloats;
	if (data != nullptr && !inRing && capacity != -1) {
		Mem_Free16(data);
	}
	data = nullptr;
	capacity = 0;
}

float *kaVarStorage::TakeFromRing(float *ring, int ringFloats, int &index, int count) {
	// With index 1020 and count 8 the sum 1028 exceeds 1024, so the slice starts at 0 and
	// overwrites older temporaries. Counts that are multiples of 4 keep each slice 16-byte
	// aligned.
	if (index + count > ringFloats) {
		index = 0;
	}
	float *taken = ring + index;
	index += count;
	return taken;
}

void kaVecX::FreeData() {
	kaVarStorage::Release(data, capacity, tempPtr, TEMP_FLOATS);
}

void kaVecX::ClearEnd() {
	const int rounded = RoundedCount(elementCount);
	for (int i = elementCount; i < rounded; i++) {
		data[i] = 0.0f;
	}
}

void kaVecX::SetSize(int length) {
	const int rounded = RoundedCount(length);
	// Borrowed storage is not replaced here, so the caller's block must already have room for the
	// rounded length.
	if (capacity != -1 && capacity < rounded) {
		FreeData();
		data = static_cast<float *>(Mem_Alloc16(static_cast<size_t>(rounded) * sizeof(float), VECX_TAG));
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
	// This writes into the caller's block: for length 6, elements 6 and 7 become 0.
	ClearEnd();
}

void kaVecX::SetTempSize(int length) {
	const int rounded = RoundedCount(length);
	// A temporary larger than the whole ring would write past it: such a result lives on
	// the heap instead and is freed by its owner like any heap storage.
	if (rounded > TEMP_FLOATS) {
		// Resetting capacity to 0 first makes SetSize allocate even if the vector was borrowed
		// until now.
		FreeData();
		SetSize(length);
		return;
	}
	FreeData();
	data = kaVarStorage::TakeFromRing(tempPtr, TEMP_FLOATS, tempIndex, rounded);
	capacity = rounded;
	elementCount = length;
	ClearEnd();
}

void kaVecX::Zero() {
	SIMDProcessor->Zero16(data, elementCount);
}

void kaVecX::Zero(int length) {
	SetSize(length);
	Zero();
}

void kaVecX::Random(int length, int seed, float low, float high) {
	SetSize(length);
	const float range = high - low;
	// Unsigned arithmetic wraps by definition, which keeps the sequence repeatable. Seed 0 over
	// [0, 1) gives 1/32768, then 3534/32768.
	uint32_t s = static_cast<uint32_t>(seed);
	for (int i = 0; i < elementCount; i++) {
		s = s * 69069u + 1u;
		data[i] = static_cast<float>(s & 0x7fff) * (1.0f / 32768.0f) * range + low;
	}
}

const char *kaVecX::ToString(int precision) const {
	return kaStr::FloatArrayToString(data, elementCount, precision);
}
