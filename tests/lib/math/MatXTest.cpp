/*
 * Checks kaMatX and kaVecX twice over: first where their floats live, then the arithmetic done on
 * them. The storage tests tell three kinds of memory apart, namely heap blocks the object owns,
 * memory lent by the caller, and a shared ring that holds operator results. Heap use is measured
 * by comparing the block count before and after a scope, while ring use is followed through the
 * static tempIndex and tempPtr. The inverse tests apply an update to a known inverse and compare
 * it with inverting the changed matrix from scratch. Random inputs take fixed seeds, so a failure
 * repeats.
 */
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

#include "lib/memory/Heap.h"
#include "lib/math/MatX.h"
#include "lib/math/VecX.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class MatXStorage : public LibTest {};

// Tests the low four address bits: an address ending in 0x8 fails. A null pointer passes, so it
// proves nothing about whether memory was allocated.
bool Aligned16(const void *p) {
	return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// The count covers the heap as a whole, so callers compare it with an earlier reading and not with
// a fixed number.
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

	// Sizes round up to a multiple of four, so 5 takes 8 floats and the three past the end must
	// read as zero.
	v.SetSize(5);
	EXPECT_EQ(v.GetCapacity(), 8);
	EXPECT_TRUE(Aligned16(v.ToFloatPtr()));
	for (int i = 5; i < 8; i++) {
		EXPECT_EQ(v.ToFloatPtr()[i], 0.0f) << i;
	}
	// Non-zero values make the shrink visible: going to 3 keeps the block and v[2], but index 3,
	// the padding of the new size, must be cleared.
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
	// 2 * 3 = 6 entries round up to 8. The rounding applies to the total and not to each row, so
	// row 1 starts at float 3.
	EXPECT_EQ(m.GetCapacity(), 8);
	EXPECT_TRUE(Aligned16(m.ToFloatPtr()));
	for (int i = 0; i < 2; i++) {
		for (int j = 0; j < 3; j++) {
			m(i, j) = static_cast<float>(10 * i + j);
		}
	}
	// The loop above wrote six values, each showing its row and column (12 is row 1, column 2).
	// The last two zeros are padding that the constructor has to clear.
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
	// The inner scope ends before the second count, so the destructors have run by then.
	const int before = LiveBlocks();
	{
		kaMatX a;
		a.Random(3, 5, 42, -1.0f, 1.0f);
		kaMatX b(a);
		kaMatX c;
		c = a;
		// The range -1 to 1 cannot produce 100, so finding it in b or c would mean that they share
		// a's block.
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
		// Shows that the counter does see these blocks; without it the final comparison could pass
		// with nothing counted.
		EXPECT_GT(LiveBlocks(), before);
	}
	EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(MatXStorage, BorrowedStorageIsNeverReallocatedOrFreed) {
	// The lender has to supply aligned memory that is large enough for the rounded size and that
	// outlives the objects using it.
	alignas(16) float block[16];
	for (float &f : block) {
		f = 9.0f;
	}
	const int before = LiveBlocks();
	{
		// 9 entries round to 12, so floats 9 to 11 are cleared and float 12 keeps its 9. A
		// capacity of -1 marks the storage as borrowed.
		kaMatX m(3, 3, block);
		EXPECT_EQ(m.GetCapacity(), -1);
		EXPECT_EQ(m.ToFloatPtr(), block);
		EXPECT_EQ(block[9], 0.0f);	// the rounded end is cleared
		EXPECT_EQ(block[11], 0.0f);
		EXPECT_EQ(block[12], 9.0f);
		// 16 entries just fill the block. With a capacity of -1 there is no size to check against,
		// so staying within the lent memory is up to the caller.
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
	// The generator steps seed = seed * 69069 + 1 and divides the low 15 bits by 32768. Seed 0
	// gives 1 / 32768, then 69070 & 0x7fff = 3534, which is 0.1078.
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
	// Vector and matrix share one sequence for a seed. The fourth draw lands in row 1 of the
	// matrix, so this also shows that rows are filled one after another.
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
	// Seed -1 becomes 0xFFFFFFFF; the step leaves 29236 in the low 15 bits, and 29236 / 32768 * 4
	// - 2 is about 1.569.
	r.Random(1, -1, -2.0f, 2.0f);
	EXPECT_EQ(r[0], static_cast<float>((0xFFFFFFFFu * 69069u + 1u) & 0x7fff) / 32768.0f * 4.0f - 2.0f);
}

class MatXOps : public LibTest {};

// The loop runs by the length of the list, not by the size, so the list must hold exactly rows *
// columns values.
kaMatX FromRows(int rows, int columns, std::initializer_list<float> values) {
	kaMatX m(rows, columns);
	int i = 0;
	for (float f : values) {
		m.ToFloatPtr()[i++] = f;
	}
	return m;
}

TEST_F(MatXOps, TemporaryRingWrapsAndAssignmentEndsTemporaries) {
	kaMatX a, b;
	a.Random(5, 6, 1);
	b.Random(6, 6, 2);
	struct Case {
		int start, rows, columns, expectedOffset, expectedIndex;
	};
	// 30 entries round to 32; 36 entries end exactly at the ring's end at 988 but not at 992.
	const Case cases[] = {
		{ 1000, 5, 6, 0, 32 },
		{ 988, 6, 6, 988, 1024 },
		{ 992, 6, 6, 0, 36 },
		{ 0, 5, 6, 0, 32 },
	};
	for (const Case &c : cases) {
		// Setting the shared index by hand decides where the next temporary goes. From 1000, 32
		// more floats would pass 1024, so the result starts again at 0; from 988, 36 floats just
		// fit.
		kaMatX::tempIndex = c.start;
		kaMatX left;
		left.Random(c.rows, 6, 3);
		kaMatX::tempIndex = c.start; // Random does not touch the ring, but be explicit
		// Initialised straight from the returned value, product still points into the ring, which
		// the pointer check relies on.
		const kaMatX product = left * b;
		EXPECT_EQ(product.ToFloatPtr(), kaMatX::tempPtr + c.expectedOffset) << c.start;
		EXPECT_EQ(kaMatX::tempIndex, c.expectedIndex) << c.start;
		EXPECT_EQ(product.GetCapacity(), kaMatX::RoundedCount(c.rows, c.columns));
	}

	kaMatX::tempIndex = 500;
	kaMatX copy;
	// The source is an ordinary matrix, yet the index still returns to 0. A ring result kept past
	// any such assignment can be overwritten by the next temporary.
	copy = a;
	EXPECT_EQ(kaMatX::tempIndex, 0);

	// The vector ring follows the same rules.
	kaVecX v, w;
	v.Random(10, 1);
	w.Random(10, 2);
	// 10 floats round to 12, and 1020 + 12 passes 1024, so d starts at 0. The negation then takes
	// the next 12 and leaves d intact.
	kaVecX::tempIndex = 1020;
	const kaVecX d = v - w;
	EXPECT_EQ(d.ToFloatPtr(), kaVecX::tempPtr);
	EXPECT_EQ(kaVecX::tempIndex, 12);
	EXPECT_EQ(d.ToFloatPtr()[10], 0.0f);
	for (int i = 0; i < 10; i++) {
		EXPECT_EQ(d[i], v[i] - w[i]);
	}
	const kaVecX n = -v;
	EXPECT_EQ(n.ToFloatPtr(), kaVecX::tempPtr + 12);
	EXPECT_EQ(n[3], -v[3]);
	kaVecX x;
	x = n;
	EXPECT_EQ(kaVecX::tempIndex, 0);
}

TEST_F(MatXOps, ResultLargerThanTheRingIsHeldOnTheHeap) {
	const int before = LiveBlocks();
	{
		kaMatX a, b;
		a.Random(40, 40, 1, -1.0f, 1.0f);
		b.Random(40, 40, 2, -1.0f, 1.0f);
		// 40 * 40 = 1600 floats exceed the ring. An index still at 7 after the product shows that
		// the ring was bypassed.
		kaMatX::tempIndex = 7;
		const kaMatX product = a * b;
		EXPECT_FALSE(product.ToFloatPtr() >= kaMatX::tempPtr && product.ToFloatPtr() <= kaMatX::tempPtr + kaMatX::TEMP_FLOATS);
		EXPECT_EQ(kaMatX::tempIndex, 7);
		float sum = 0.0f;
		for (int k = 0; k < 40; k++) {
			sum += a(3, k) * b(k, 5);
		}
		// The tolerance allows for the product adding its 40 terms in another order than this
		// loop.
		EXPECT_NEAR(product(3, 5), sum, 1e-4f);

		kaVecX big, other;
		big.Random(2000, 1);
		other.Random(2000, 2);
		const kaVecX diff = big - other;
		EXPECT_EQ(diff[1999], big[1999] - other[1999]);
	}
	EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(MatXOps, ChangeSizeKeepsTheTopLeftBlock) {
	// Pass 0 has room for 16 floats, so 3 x 4 fits in place; pass 1 keeps an 8-float block and
	// must move to a new one. Both have to give the same entries.
	for (int grow = 0; grow < 2; grow++) {
		kaMatX m = FromRows(2, 3, { 1, 2, 3, 4, 5, 6 });
		if (grow != 0) {
			m.SetSize(1, 1); // keeps the 8-float block, so 3 x 4 must reallocate
		} else {
			m.ChangeSize(4, 4); // room for 16 floats, then shrink back in place
			m.ChangeSize(2, 3);
			m.ToFloatPtr()[0] = 1.0f;
		}
		m = FromRows(2, 3, { 1, 2, 3, 4, 5, 6 });
		if (grow == 0) {
			m.ChangeSize(4, 4);
			m.ChangeSize(2, 3);
		}
		const float *block = m.ToFloatPtr();
		// The stride grows from 3 to 4, so the 4 moves from float 3 to float 4, where the 5 still
		// sits. An in-place move must therefore work from the row's end. The added row and column
		// read as zero.
		m.ChangeSize(3, 4, true);
		EXPECT_EQ(m.ToFloatPtr() == block, grow == 0);
		const kaMatX expected = FromRows(3, 4, { 1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0 });
		for (int i = 0; i < 12; i++) {
			EXPECT_EQ(m.ToFloatPtr()[i], expected.ToFloatPtr()[i]) << grow << " " << i;
		}
		// The stride now falls from 4 to 2, so entry (1, 0) moves forward from float 4 to float 2.
		m.ChangeSize(2, 2);
		EXPECT_EQ(m(1, 0), 4.0f);
		EXPECT_EQ(m(1, 1), 5.0f);
	}
}

TEST_F(MatXOps, RemovingRowsAndColumns) {
	kaMatX m = FromRows(3, 3, { 1, 2, 3, 4, 5, 6, 7, 8, 9 });
	kaMatX a(m);
	// Removing index 0 leaves 5 6 / 8 9, and removing index 2 leaves 1 2 / 4 5. These are the two
	// ends, where nothing lies before or after the gap.
	a.RemoveRowColumn(0);
	EXPECT_EQ(a(0, 0), 5.0f);
	EXPECT_EQ(a(1, 1), 9.0f);
	a = m;
	a.RemoveRowColumn(2);
	EXPECT_EQ(a(1, 1), 5.0f);
	EXPECT_EQ(a(0, 1), 2.0f);
	a = m;
	a.RemoveRow(1);
	EXPECT_EQ(a(1, 0), 7.0f);
	a = m;
	a.RemoveColumn(1);
	EXPECT_EQ(a.GetNumColumns(), 2);
	EXPECT_EQ(a(2, 1), 9.0f);
	EXPECT_EQ(a(1, 0), 4.0f);
	a = m;
	a.ClearUpperTriangle();
	EXPECT_EQ(a(0, 1), 0.0f);
	EXPECT_EQ(a(1, 2), 0.0f);
	EXPECT_EQ(a(2, 1), 8.0f);
}

TEST_F(MatXOps, Predicates) {
	// Orthogonality is M M' = I: the swap and a quarter rotation both pass.
	EXPECT_TRUE(FromRows(2, 2, { 0, 1, 1, 0 }).IsOrthogonal(1e-5f));
	EXPECT_TRUE(FromRows(2, 2, { 0, -1, 1, 0 }).IsOrthogonal(1e-5f));
	EXPECT_FALSE(FromRows(2, 2, { 1, 1, 0, 1 }).IsOrthogonal(1e-5f));
	// The rows are orthonormal, so M M' would be the identity; the matrix is refused for not being
	// square.
	EXPECT_FALSE(FromRows(2, 3, { 1, 0, 0, 0, 1, 0 }).IsOrthogonal(1e-5f));
	EXPECT_FALSE(FromRows(2, 2, { 2, 0, 0, 2 }).IsOrthonormal(1e-5f));

	EXPECT_TRUE(FromRows(2, 2, { 10, -1, -3, 9 }).IsZMatrix(0.5f));
	// An off-diagonal entry equal to the epsilon still passes; 0.6 is over it.
	EXPECT_TRUE(FromRows(2, 2, { 10, 0.5f, -3, 9 }).IsZMatrix(0.5f));
	EXPECT_FALSE(FromRows(2, 2, { 10, 0.6f, -3, 9 }).IsZMatrix(0.5f));

	// The eigenvalues are 3 and 1 for spd, 3 and -1 for indefinite, 2 and 0 for singular. The zero
	// is what separates definite from semi-definite.
	const kaMatX spd = FromRows(2, 2, { 2, 1, 1, 2 });
	const kaMatX indefinite = FromRows(2, 2, { 1, 2, 2, 1 });
	const kaMatX singular = FromRows(2, 2, { 1, 1, 1, 1 });
	EXPECT_TRUE(spd.IsPMatrix(1e-5f));
	EXPECT_FALSE(indefinite.IsPMatrix(1e-5f));
	EXPECT_TRUE(spd.IsPositiveDefinite(1e-5f));
	EXPECT_FALSE(indefinite.IsPositiveDefinite(1e-5f));
	EXPECT_FALSE(singular.IsPositiveDefinite(1e-5f));
	EXPECT_TRUE(singular.IsPositiveSemiDefinite(1e-5f));
	EXPECT_FALSE(indefinite.IsPositiveSemiDefinite(1e-5f));
	EXPECT_TRUE(spd.IsSymmetricPositiveDefinite(1e-5f));
	EXPECT_FALSE(FromRows(2, 2, { 2, 1, 0, 2 }).IsSymmetricPositiveDefinite(1e-5f));
	EXPECT_TRUE(singular.IsSymmetricPositiveSemiDefinite(1e-5f));
	// The symmetric part, with 0.75 off the diagonal, is positive definite, so the asymmetry alone
	// causes the refusal.
	EXPECT_FALSE(FromRows(2, 2, { 1, 1, 0.5f, 1 }).IsSymmetricPositiveSemiDefinite(1e-5f));
}

// ASSERT leaves only this helper, not the calling test. It stops the loop from reading entries
// that one of the matrices lacks.
void ExpectNear(const kaMatX &a, const kaMatX &b, float tol, const char *name) {
	ASSERT_EQ(a.GetNumRows(), b.GetNumRows()) << name;
	ASSERT_EQ(a.GetNumColumns(), b.GetNumColumns()) << name;
	for (int i = 0; i < a.GetNumRows() * a.GetNumColumns(); i++) {
		EXPECT_NEAR(a.ToFloatPtr()[i], b.ToFloatPtr()[i], tol) << name << " entry " << i;
	}
}

// A diagonally dominant matrix, so every changed matrix below stays invertible.
kaMatX TestMatrix(int n) {
	kaMatX m;
	m.Random(n, n, 11, -1.0f, 1.0f);
	for (int i = 0; i < n; i++) {
		// For n = 6 the diagonal lies between 5 and 7, while the other five entries of a row add
		// up to at most 5 in size.
		m(i, i) += static_cast<float>(n);
	}
	return m;
}

TEST_F(MatXOps, InverseAndItsUpdatesMatchAFreshInverse) {
	const int n = 6;
	const kaMatX a = TestMatrix(n);
	kaMatX inv(a), product;
	ASSERT_TRUE(inv.Inverse_GaussJordan());
	product = inv * a;
	kaMatX identity;
	identity.Identity(n, n);
	ExpectNear(product, identity, 1e-5f, "Gauss-Jordan");

	kaVecX v, w;
	// The extra element is for the increment, which adds a row and column; the other updates work
	// on n x n matrices. With w[n] = 1 the new corner v[n] + w[n] is at least 0.5.
	v.Random(n + 1, 1, -0.5f, 0.5f);
	w.Random(n + 1, 2, -0.5f, 0.5f);
	w[n] = 1.0f;

	// Works on a copy, so the argument survives. It uses EXPECT because ASSERT cannot be used in a
	// function that returns a value.
	auto fresh = [](const kaMatX &m) {
		kaMatX f(m);
		EXPECT_TRUE(f.Inverse_GaussJordan());
		return f;
	};
	kaMatX changed, m;
	changed = a;
	changed.Update_RankOne(v, w, 0.5f);
	m = fresh(a);
	ASSERT_TRUE(m.Inverse_UpdateRankOne(v, w, 0.5f));
	ExpectNear(m, fresh(changed), 1e-4f, "rank one");

	for (int r = 0; r < n; r++) {
		changed = a;
		changed.Update_RowColumn(v, w, r);
		m = fresh(a);
		ASSERT_TRUE(m.Inverse_UpdateRowColumn(v, w, r));
		ExpectNear(m, fresh(changed), 1e-4f, "row column");

		// The decrement needs the column and row being removed, so they are read from the
		// untouched a.
		kaVecX col(n), row(n);
		for (int i = 0; i < n; i++) {
			col[i] = a(i, r);
			row[i] = a(r, i);
		}
		changed = a;
		changed.RemoveRowColumn(r);
		m = fresh(a);
		ASSERT_TRUE(m.Inverse_UpdateDecrement(col, row, r));
		ExpectNear(m, fresh(changed), 1e-4f, "decrement");
	}

	changed = a;
	changed.Update_Increment(v, w);
	changed(n, n) = v[n] + w[n];
	m = fresh(a);
	ASSERT_TRUE(m.Inverse_UpdateIncrement(v, w));
	ExpectNear(m, fresh(changed), 1e-4f, "increment");

	kaVecX b, x(n + 1), expected(n + 1);
	b.Random(n + 1, 4);
	// m holds the inverse of the enlarged 7 x 7 matrix, so multiplying changed by x must give b
	// back.
	m.Inverse_Solve(x, b);
	for (int i = 0; i <= n; i++) {
		float sum = 0.0f;
		for (int j = 0; j <= n; j++) {
			sum += changed(i, j) * x[j];
		}
		EXPECT_NEAR(sum, b[i], 1e-4f);
	}
}

TEST_F(MatXOps, SingularInversesFail) {
	kaMatX zeroRow = FromRows(3, 3, { 1, 2, 3, 0, 0, 0, 4, 5, 7 });
	EXPECT_FALSE(zeroRow.Inverse_GaussJordan());

	// beta = 1 + w.(M v) = 0 leaves the matrix unchanged.
	kaMatX m;
	m.Identity(2, 2);
	kaVecX v(2), w(2);
	// With M the identity, w.(M v) is -1, which makes beta exactly 0.
	v[0] = 1.0f;
	v[1] = 0.0f;
	w[0] = -1.0f;
	w[1] = 0.0f;
	EXPECT_FALSE(m.Inverse_UpdateRankOne(v, w, 1.0f));
	EXPECT_EQ(m(0, 0), 1.0f);

	// A triangular matrix is singular when a diagonal entry is 0. Here it is the last one, in the
	// upper case below the first.
	kaMatX lower = FromRows(2, 2, { 1, 0, 2, 0 });
	EXPECT_FALSE(lower.LowerTriangularInverse());
	kaMatX upper = FromRows(2, 2, { 0, 1, 0, 1 });
	EXPECT_FALSE(upper.UpperTriangularInverse());
}

TEST_F(MatXOps, TriangularInversesMatchGaussJordan) {
	const int n = 6;
	const kaMatX a = TestMatrix(n);
	for (int upper = 0; upper < 2; upper++) {
		kaMatX t(a);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				if (upper != 0 ? j < i : j > i) {
					t(i, j) = 0.0f;
				}
			}
		}
		kaMatX expected(t), got(t);
		ASSERT_TRUE(expected.Inverse_GaussJordan());
		ASSERT_TRUE(upper != 0 ? got.UpperTriangularInverse() : got.LowerTriangularInverse());
		ExpectNear(got, expected, 1e-5f, upper != 0 ? "upper" : "lower");
	}
	// The other triangle is neither read nor written.
	kaMatX l = FromRows(2, 2, { 2, 9, 4, 8 });
	ASSERT_TRUE(l.LowerTriangularInverse());
	EXPECT_EQ(l(0, 1), 9.0f);
	// -4 / (2 * 8) = -0.25; the 9 above the diagonal plays no part.
	EXPECT_FLOAT_EQ(l(1, 0), -0.25f);
}

TEST_F(MatXOps, SymmetricUpdates) {
	kaMatX m;
	m.Zero(3, 3);
	kaVecX v(3);
	v[0] = 1.0f;
	v[1] = 2.0f;
	v[2] = 3.0f;
	// The vector is added to row 1 and column 1, but their shared diagonal entry gets it once: 2,
	// not 4.
	m.Update_RowColumnSymmetric(v, 1);
	const kaMatX expected = FromRows(3, 3, { 0, 1, 0, 1, 2, 3, 0, 3, 0 });
	ExpectNear(m, expected, 0.0f, "row column symmetric");

	m.Zero(2, 2);
	kaVecX w(3);
	w[0] = 5.0f;
	w[1] = 6.0f;
	w[2] = 7.0f;
	// The matrix grows from 2 x 2 to 3 x 3, with w as both the last column and the last row and
	// its last element as the corner.
	m.Update_IncrementSymmetric(w);
	ExpectNear(m, FromRows(3, 3, { 0, 0, 5, 0, 0, 6, 5, 6, 7 }), 0.0f, "increment symmetric");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
