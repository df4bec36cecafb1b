#include <cstdint>

#include <gtest/gtest.h>

#include "lib/Heap.h"
#include "lib/math/MatX.h"
#include "lib/math/VecX.h"
#include "support/FakeCommon.h"

namespace {

class MatXStorage : public LibTest {};

bool Aligned16(const void *p) {
	return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

int LiveBlocks() {
	memoryStats_t stats;
	Mem_GetStats(stats);
	return stats.blockCount;
}

TEST_F(MatXStorage, VectorSizesRoundUpAndClearTheEnd) {
	kaVecX v;
	EXPECT_EQ(v.GetSize(), 0);
	EXPECT_EQ(v.GetCapacity(), 0);
	EXPECT_EQ(v.ToFloatPtr(), nullptr);

	v.SetSize(5);
	EXPECT_EQ(v.GetCapacity(), 8);
	EXPECT_TRUE(Aligned16(v.ToFloatPtr()));
	for (int i = 5; i < 8; i++) {
		EXPECT_EQ(v.ToFloatPtr()[i], 0.0f) << i;
	}
	for (int i = 0; i < 5; i++) {
		v[i] = 7.0f;
	}
	const float *block = v.ToFloatPtr();
	v.SetSize(3);
	EXPECT_EQ(v.ToFloatPtr(), block);
	EXPECT_EQ(v.GetCapacity(), 8);
	EXPECT_EQ(v[2], 7.0f);
	EXPECT_EQ(v.ToFloatPtr()[3], 0.0f);

	v.Zero(6);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(v.ToFloatPtr()[i], 0.0f) << i;
	}
}

TEST_F(MatXStorage, MatrixIsRowMajorWithTheColumnCountAsStride) {
	kaMatX m(2, 3);
	EXPECT_EQ(m.GetNumRows(), 2);
	EXPECT_EQ(m.GetNumColumns(), 3);
	EXPECT_EQ(m.GetCapacity(), 8);
	EXPECT_TRUE(Aligned16(m.ToFloatPtr()));
	for (int i = 0; i < 2; i++) {
		for (int j = 0; j < 3; j++) {
			m(i, j) = static_cast<float>(10 * i + j);
		}
	}
	const float expected[8] = { 0, 1, 2, 10, 11, 12, 0, 0 };
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(m.ToFloatPtr()[i], expected[i]) << i;
	}
	EXPECT_EQ(m[1][2], 12.0f);
	EXPECT_EQ(m[1], m.ToFloatPtr() + 3);

	m.Zero();
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(m.ToFloatPtr()[i], 0.0f);
	}
}

TEST_F(MatXStorage, CopiesAreDeepAndEverythingIsFreed) {
	const int before = LiveBlocks();
	{
		kaMatX a;
		a.Random(3, 5, 42, -1.0f, 1.0f);
		kaMatX b(a);
		kaMatX c;
		c = a;
		a(1, 1) = 100.0f;
		for (int i = 0; i < 15; i++) {
			EXPECT_NE(b.ToFloatPtr()[i], 100.0f);
			EXPECT_EQ(b.ToFloatPtr()[i], c.ToFloatPtr()[i]);
		}
		EXPECT_NE(b.ToFloatPtr(), a.ToFloatPtr());

		kaVecX v;
		v.Random(9, 3);
		kaVecX w(v);
		w[0] = -5.0f;
		EXPECT_NE(v[0], -5.0f);
		v = w;
		EXPECT_EQ(v[0], -5.0f);
		EXPECT_GT(LiveBlocks(), before);
	}
	EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(MatXStorage, BorrowedStorageIsNeverReallocatedOrFreed) {
	alignas(16) float block[16];
	for (float &f : block) {
		f = 9.0f;
	}
	const int before = LiveBlocks();
	{
		kaMatX m(3, 3, block);
		EXPECT_EQ(m.GetCapacity(), -1);
		EXPECT_EQ(m.ToFloatPtr(), block);
		EXPECT_EQ(block[9], 0.0f);	// the rounded end is cleared
		EXPECT_EQ(block[11], 0.0f);
		EXPECT_EQ(block[12], 9.0f);
		m.SetSize(4, 4);
		EXPECT_EQ(m.ToFloatPtr(), block);

		kaVecX v(6, block);
		v.SetSize(12);
		EXPECT_EQ(v.ToFloatPtr(), block);
		EXPECT_EQ(v.GetCapacity(), -1);
		EXPECT_EQ(LiveBlocks(), before);
	}
	EXPECT_EQ(LiveBlocks(), before);

	// Binding borrowed storage gives back the heap block held before.
	kaVecX v(100);
	EXPECT_EQ(LiveBlocks(), before + 1);
	v.SetData(4, block);
	EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(MatXStorage, RandomIsRepeatableAndDrawsInStorageOrder) {
	kaVecX v;
	v.Random(4, 0, 0.0f, 1.0f);
	EXPECT_EQ(v[0], 0.000030517578125f);
	EXPECT_EQ(v[1], 0.10784912109375f);
	EXPECT_EQ(v[2], 0.030975341796875f);
	EXPECT_EQ(v[3], 0.4359130859375f);

	// Storage from a larger size holds non-zero values past the new end.
	kaMatX m(2, 4);
	for (int i = 0; i < 8; i++) {
		m.ToFloatPtr()[i] = 5.0f;
	}
	m.Random(2, 3, 0, 0.0f, 1.0f);
	EXPECT_EQ(m.GetNumRows(), 2);
	EXPECT_EQ(m.GetNumColumns(), 3);
	EXPECT_EQ(m.ToFloatPtr()[6], 0.0f);
	EXPECT_EQ(m.ToFloatPtr()[7], 0.0f);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(m.ToFloatPtr()[i], v[i]);
	}

	kaMatX again;
	again.Random(2, 3, 0, 0.0f, 1.0f);
	kaMatX other;
	other.Random(2, 3, 1, 0.0f, 1.0f);
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(again.ToFloatPtr()[i], m.ToFloatPtr()[i]);
	}
	EXPECT_NE(other.ToFloatPtr()[0], m.ToFloatPtr()[0]);

	// A range is applied as low + draw * (high - low); negative seeds wrap like unsigned ones.
	kaVecX r;
	r.Random(1, -1, -2.0f, 2.0f);
	EXPECT_EQ(r[0], static_cast<float>((0xFFFFFFFFu * 69069u + 1u) & 0x7fff) / 32768.0f * 4.0f - 2.0f);
}

} // namespace
