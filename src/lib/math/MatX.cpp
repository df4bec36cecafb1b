/*
 * Storage, shape edits, property tests, triangular inverses and explicit-inverse updates of a
 * dense float matrix. The sizing methods round the element count, pick heap, ring or borrowed
 * storage and zero the rounded end, and the numeric methods then index that storage directly.
 * Assignment rewinds the static ring that holds expression results, so a ring result must be
 * consumed before the next assignment. The definiteness tests eliminate in scratch copies and
 * leave the matrix as it was, while the inverse methods overwrite it as they go. The row, column,
 * increment and decrement updates of an inverse all reduce to Inverse_UpdateRankOne.
 */
#include "lib/math/MatX.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "lib/math/simd/SIMD_Processor.h"

namespace {

const memTag_t TAG_MATH = 21;

} // namespace

// One ring and one index serve all matrices of the program, and nothing here locks them, so matrix
// expressions and assignments must not run on two threads at once.
alignas(16) float kaMatX::tempPtr[kaMatX::TEMP_FLOATS];
int kaMatX::tempIndex = 0;

int kaMatX::RoundedCount(int rows, int columns) {
	kaAssert(rows >= 0 && columns >= 0);
	// The product is formed in 64 bits so that it cannot wrap before the conversion to int. A 3 x
	// 3 matrix gives (9 + 3) & ~3 = 12 floats; a 2 x 4 one stays at 8.
	const uint64_t count = static_cast<uint64_t>(static_cast<uint32_t>(rows)) * static_cast<uint32_t>(columns);
	return kaLib::SizeToInt((count + 3) & ~static_cast<uint64_t>(3), "kaMatX size");
}

kaMatX::kaMatX(int rows, int columns) {
	SetSize(rows, columns);
}

kaMatX::kaMatX(int rows, int columns, float *borrowed) {
	SetData(rows, columns, borrowed);
}

// The members start out as null data with capacity 0, so the assignment gives the copy storage of
// its own even when the source is borrowed or a ring temporary.
kaMatX::kaMatX(const kaMatX &a) {
	*this = a;
}

kaMatX::~kaMatX() {
	FreeData();
}

kaMatX &kaMatX::operator=(const kaMatX &a) {
	if (this != &a) {
		// An assignment reuses the storage already held when it is large enough. On a borrowed
		// binding it writes through to the lender's memory, which must have room for the rounded
		// size of a.
		SetSize(a.rowCount, a.columnCount);
		SIMDProcessor->Copy16(data, a.data, a.rowCount * a.columnCount);
	}
	// The right-hand side has been copied by now, so the ring can start over. This also happens on
	// self-assignment.
	tempIndex = 0;
	return *this;
}

kaMatX kaMatX::operator*(const kaMatX &a) const {
	kaAssert(columnCount == a.rowCount);
	kaMatX m;
	m.SetTempSize(rowCount, a.columnCount);
	// The product goes to separate storage because each operand entry is read for several result
	// entries; that is also why operator*= can name this matrix on both sides.
	SIMDProcessor->MatX_MultiplyMatX(m, *this, a);
	return m;
}

kaMatX &kaMatX::operator*=(const kaMatX &a) {
	*this = *this * a;
	tempIndex = 0;
	return *this;
}

void kaMatX::FreeData() {
	// A ring temporary carries a non-negative capacity just as heap storage does, so the ring's
	// address and length are passed along to tell the two apart.
	kaVarStorage::Release(data, capacity, tempPtr, TEMP_FLOATS);
}

void kaMatX::ClearEnd() {
	const int rounded = RoundedCount(rowCount, columnCount);
	// Writes at most three floats past the last entry. Borrowed memory must therefore be writable
	// up to the rounded count.
	for (int i = rowCount * columnCount; i < rounded; i++) {
		data[i] = 0.0f;
	}
}

void kaMatX::SetSize(int rows, int columns) {
	const int rounded = RoundedCount(rows, columns);
	// Borrowed storage (-1) never enters this branch, so its owner must have provided enough room
	// for the new shape. Going from 3 x 3 to 2 x 5 allocates nothing, as both round to 12 floats.
	if (capacity != -1 && capacity < rounded) {
		FreeData();
		data = static_cast<float *>(Mem_Alloc16(static_cast<size_t>(rounded) * sizeof(float), TAG_MATH));
		capacity = rounded;
	}
	rowCount = rows;
	columnCount = columns;
	ClearEnd();
}

// Changing the column count changes the stride, so kept rows have to move even when the storage is
// large enough. A reallocation copies them with the old stride on the read side and the new one on
// the write side; otherwise they are shifted in place.
void kaMatX::ChangeSize(int rows, int columns, bool makeZero) {
	const int rounded = RoundedCount(rows, columns);
	const int keptRows = rowCount < rows ? rowCount : rows;
	const int keptColumns = columnCount < columns ? columnCount : columns;
	if (capacity != -1 && capacity < rounded) {
		float *old = data;
		float *grown = static_cast<float *>(Mem_Alloc16(static_cast<size_t>(rounded) * sizeof(float), TAG_MATH));
		if (makeZero) {
			std::memset(grown, 0, static_cast<size_t>(rounded) * sizeof(float));
		}
		if (old != nullptr) {
			for (int i = 0; i < keptRows; i++) {
				for (int j = 0; j < keptColumns; j++) {
					grown[i * columns + j] = old[i * columnCount + j];
				}
			}
		}
		// The old block is released only after its entries have been copied out.
		FreeData();
		data = grown;
		capacity = rounded;
	} else {
		// With a smaller stride each entry moves to a lower or equal index, so ascending order
		// reads every source before it is overwritten.
		if (columns < columnCount) {
			for (int i = 0; i < keptRows; i++) {
				for (int j = 0; j < columns; j++) {
					data[i * columns + j] = data[i * columnCount + j];
				}
			}
		} else if (columns > columnCount) {
			// Descending order keeps every source intact until it is moved.
			for (int i = keptRows - 1; i >= 0; i--) {
				// The new columns of row i start at i * columns + columnCount, beyond all entries
				// of rows 0 to i in the old layout, so clearing them first destroys nothing still
				// to be moved.
				if (makeZero) {
					for (int j = columns - 1; j >= columnCount; j--) {
						data[i * columns + j] = 0.0f;
					}
				}
				for (int j = columnCount - 1; j >= 0; j--) {
					data[i * columns + j] = data[i * columnCount + j];
				}
			}
		}
		// The rows were placed with the new stride above, so the added rows begin at rowCount *
		// columns, where rowCount is still the old count.
		if (makeZero && rows > rowCount) {
			std::memset(data + rowCount * columns, 0, static_cast<size_t>(rows - rowCount) * columns * sizeof(float));
		}
	}
	rowCount = rows;
	columnCount = columns;
	ClearEnd();
}

void kaMatX::SetData(int rows, int columns, float *borrowed) {
	// Runs before the members change, because the release depends on the old pointer and capacity.
	FreeData();
	data = borrowed;
	capacity = -1;
	rowCount = rows;
	columnCount = columns;
	ClearEnd();
}

void kaMatX::SetTempSize(int rows, int columns) {
	const int rounded = RoundedCount(rows, columns);
	// A temporary larger than the whole ring would write past it: such a result lives on
	// the heap instead and is freed by its owner like any heap storage.
	if (rounded > TEMP_FLOATS) {
		FreeData();
		SetSize(rows, columns);
		return;
	}
	FreeData();
	data = kaVarStorage::TakeFromRing(tempPtr, TEMP_FLOATS, tempIndex, rounded);
	capacity = rounded;
	rowCount = rows;
	columnCount = columns;
	ClearEnd();
}

void kaMatX::Zero() {
	SIMDProcessor->Zero16(data, rowCount * columnCount);
}

void kaMatX::Zero(int rows, int columns) {
	SetSize(rows, columns);
	Zero();
}

void kaMatX::Identity(int rows, int columns) {
	Zero(rows, columns);
	for (int i = 0; i < rows && i < columns; i++) {
		data[i * columns + i] = 1.0f;
	}
}

void kaMatX::Random(int rows, int columns, int seed, float low, float high) {
	SetSize(rows, columns);
	const float range = high - low;
	const int count = rowCount * columnCount;
	uint32_t s = static_cast<uint32_t>(seed);
	for (int i = 0; i < count; i++) {
		// A linear congruential step that wraps modulo 2^32, so a seed gives the same values on
		// each run. The low 15 bits become a fraction from 0 to 32767/32768: seed 0 yields s = 1
		// and a first entry of range / 32768 + low.
		s = s * 69069u + 1u;
		data[i] = static_cast<float>(s & 0x7fff) * (1.0f / 32768.0f) * range + low;
	}
}

const char *kaMatX::ToString(int precision) const {
	return kaStr::FloatArrayToString(data, rowCount * columnCount, precision);
}

kaMatX &kaMatX::RemoveRow(int r) {
	kaAssert(r >= 0 && r < rowCount);
	// Decremented first so that rowCount - r counts the rows below the removed one. Removing row 1
	// of a 4 x 3 matrix moves (3 - 1) * 3 = 6 floats; removing the last row moves none.
	rowCount--;
	const int moved = (rowCount - r) * columnCount;
	if (moved > 0) {
		std::memmove(data + r * columnCount, data + (r + 1) * columnCount, static_cast<size_t>(moved) * sizeof(float));
	}
	return *this;
}

kaMatX &kaMatX::RemoveColumn(int r) {
	kaAssert(r >= 0 && r < columnCount);
	const int newColumns = columnCount - 1;
	// The write position never passes the read position, so the entries can be packed forward in
	// place. The old column count stays in force until the loop ends because it is the stride of
	// the reads.
	int to = 0;
	for (int i = 0; i < rowCount; i++) {
		for (int j = 0; j < columnCount; j++) {
			if (j != r) {
				data[to++] = data[i * columnCount + j];
			}
		}
	}
	columnCount = newColumns;
	return *this;
}

kaMatX &kaMatX::RemoveRowColumn(int r) {
	kaAssert(r >= 0 && r < rowCount && r < columnCount);
	int to = 0;
	for (int i = 0; i < rowCount; i++) {
		if (i == r) {
			continue;
		}
		for (int j = 0; j < columnCount; j++) {
			if (j != r) {
				data[to++] = data[i * columnCount + j];
			}
		}
	}
	rowCount--;
	columnCount--;
	return *this;
}

void kaMatX::ClearUpperTriangle() {
	for (int i = 0; i < rowCount - 1; i++) {
		for (int j = i + 1; j < columnCount; j++) {
			data[i * columnCount + j] = 0.0f;
		}
	}
}

/*
==============================================================
	Predicates
==============================================================
*/

// Tests M * M^T against the identity, which is what orthogonality means.
bool kaMatX::IsOrthogonal(float epsilon) const {
	if (rowCount != columnCount) {
		return false;
	}
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			float sum = 0.0f;
			for (int k = 0; k < n; k++) {
				sum += data[i * n + k] * data[j * n + k];
			}
			if (i == j) {
				sum -= 1.0f;
			}
			if (std::fabs(sum) > epsilon) {
				return false;
			}
		}
	}
	return true;
}

// Orthogonal rows, each also of unit length.
bool kaMatX::IsOrthonormal(float epsilon) const {
	if (!IsOrthogonal(epsilon)) {
		return false;
	}
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		float sum = 0.0f;
		for (int k = 0; k < n; k++) {
			sum += data[i * n + k] * data[i * n + k];
		}
		if (std::fabs(sum - 1.0f) > epsilon) {
			return false;
		}
	}
	return true;
}

// Diagonal entries are not looked at; an off-diagonal entry may be negative, zero or at most
// epsilon.
bool kaMatX::IsZMatrix(float epsilon) const {
	if (rowCount != columnCount) {
		return false;
	}
	for (int i = 0; i < rowCount; i++) {
		for (int j = 0; j < columnCount; j++) {
			if (i != j && data[i * columnCount + j] > epsilon) {
				return false;
			}
		}
	}
	return true;
}

// Tests that the principal minors are positive by recursion on the first index. Minors without it
// are those of the trailing block; minors with it equal data[0] times those of the Schur
// complement. Both halves must pass, so the work roughly doubles with each added row. For rows (1,
// 2) and (2, 1) the trailing block 1 passes, but the complement 1 - 2 * 2 = -3 fails.
bool kaMatX::IsPMatrix(float epsilon) const {
	if (rowCount != columnCount) {
		return false;
	}
	const int n = rowCount;
	if (n == 0) {
		return true;
	}
	if (data[0] <= epsilon) {
		return false;
	}
	if (n == 1) {
		return true;
	}
	kaScratch<float> storage((n - 1) * (n - 1));
	kaMatX m(n - 1, n - 1, storage.Ptr());
	for (int i = 1; i < n; i++) {
		for (int j = 1; j < n; j++) {
			m(i - 1, j - 1) = data[i * n + j];
		}
	}
	if (!m.IsPMatrix(epsilon)) {
		return false;
	}
	// The same scratch matrix is refilled with the Schur complement, which is possible because the
	// first recursive call has finished with it and does not modify it.
	for (int i = 1; i < n; i++) {
		const float f = data[i * n] / data[0];
		for (int j = 1; j < n; j++) {
			m(i - 1, j - 1) = data[i * n + j] - f * data[j];
		}
	}
	return m.IsPMatrix(epsilon);
}

bool kaMatX::IsPositiveDefinite(float epsilon) const {
	if (rowCount != columnCount) {
		return false;
	}
	const int n = rowCount;
	kaScratch<float> storage(n * n);
	kaMatX s(n, n, storage.Ptr());
	// Gives s the shape and storage contents of this matrix; the loop below then replaces every
	// entry by M + M^T, which has the same sign of x^T M x. Epsilon is thus compared with doubled
	// pivots.
	s = *this;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			s(i, j) = data[i * n + j] + data[j * n + i];
		}
	}
	for (int i = 0; i < n; i++) {
		// All remaining diagonal entries are tested before each elimination step, so a bad one is
		// caught early and the division below has a positive pivot. Rows (1, 2) and (2, 1) double
		// to (2, 4) and (4, 2); eliminating gives 2 - 2 * 4 = -6, which is refused.
		for (int j = i; j < n; j++) {
			if (s(j, j) <= epsilon) {
				return false;
			}
		}
		const float d = 1.0f / s(i, i);
		for (int j = i + 1; j < n; j++) {
			const float f = d * s(j, i);
			s(j, i) = 0.0f;
			for (int k = i + 1; k < n; k++) {
				s(j, k) -= f * s(i, k);
			}
		}
	}
	return true;
}

bool kaMatX::IsPositiveSemiDefinite(float epsilon) const {
	if (rowCount != columnCount) {
		return false;
	}
	const int n = rowCount;
	kaScratch<float> storage(n * n);
	kaMatX s(n, n, storage.Ptr());
	s = *this;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			s(i, j) = data[i * n + j] + data[j * n + i];
		}
	}
	for (int i = 0; i < n; i++) {
		for (int j = i; j < n; j++) {
			if (s(j, j) < -epsilon) {
				return false;
			}
			// A pivot within epsilon of zero does not refuse the matrix by itself. Rows (0, 1) and
			// (1, 0) fail here because the zero pivot has a neighbour of 2 after doubling.
			if (s(j, j) > epsilon) {
				continue;
			}
			// A zero pivot needs a zero row and column in the block still to be eliminated;
			// the rows above it keep their eliminated pivot rows, which say nothing here.
			for (int k = i; k < n; k++) {
				if (std::fabs(s(k, j)) > epsilon || std::fabs(s(j, k)) > epsilon) {
					return false;
				}
			}
		}
		// The scan above has shown this row and column to be negligible, so there is nothing to
		// eliminate and no division by a near-zero pivot.
		if (s(i, i) <= epsilon) {
			continue;
		}
		const float d = 1.0f / s(i, i);
		for (int j = i + 1; j < n; j++) {
			const float f = d * s(j, i);
			s(j, i) = 0.0f;
			for (int k = i + 1; k < n; k++) {
				s(j, k) -= f * s(i, k);
			}
		}
	}
	return true;
}

bool kaMatX::IsSymmetricPositiveDefinite(float epsilon) const {
	if (rowCount != columnCount) {
		return false;
	}
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			if (std::fabs(data[i * n + j] - data[j * n + i]) > epsilon) {
				return false;
			}
		}
	}
	kaScratch<float> storage(n * n);
	kaMatX s(n, n, storage.Ptr());
	s = *this;
	// Epsilon governs the symmetry test only; the pivots are judged by the factorization, which
	// runs on the copy because it works in place.
	return s.Cholesky_Factor();
}

bool kaMatX::IsSymmetricPositiveSemiDefinite(float epsilon) const {
	if (rowCount != columnCount) {
		return false;
	}
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			if (std::fabs(data[i * n + j] - data[j * n + i]) > epsilon) {
				return false;
			}
		}
	}
	return IsPositiveSemiDefinite(epsilon);
}

/*
==============================================================
	Triangular inverses
==============================================================
*/

bool kaMatX::LowerTriangularInverse() {
	// Inverts row by row from the top, using the rows above that are already inverted. Rows (2, 0)
	// and (1, 4) become (0.5, 0) and (-0.125, 0.25), the last from -1 * 0.5 * 0.25. On a zero
	// diagonal it returns false with the rows above already replaced.
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		float *row = data + i * columnCount;
		if (row[i] == 0.0f) {
			return false;
		}
		const double d = 1.0 / row[i];
		row[i] = static_cast<float>(d);
		// Ascending j matters: entry j needs row[j] to row[i - 1] as they were before inversion,
		// and only entries left of j have been overwritten.
		for (int j = 0; j < i; j++) {
			double sum = 0.0;
			for (int k = j; k < i; k++) {
				sum -= row[k] * data[k * columnCount + j];
			}
			row[j] = static_cast<float>(sum * d);
		}
	}
	return true;
}

bool kaMatX::UpperTriangularInverse() {
	// Mirror image of the lower case: rows run from the bottom and entries from the right, so each
	// sum reads inverted rows below and untouched entries of its own row. A false return leaves
	// the rows below already inverted.
	const int n = rowCount;
	for (int i = n - 1; i >= 0; i--) {
		float *row = data + i * columnCount;
		if (row[i] == 0.0f) {
			return false;
		}
		const double d = 1.0 / row[i];
		row[i] = static_cast<float>(d);
		for (int j = n - 1; j > i; j--) {
			double sum = 0.0;
			for (int k = i + 1; k <= j; k++) {
				sum -= row[k] * data[k * columnCount + j];
			}
			row[j] = static_cast<float>(sum * d);
		}
	}
	return true;
}

/*
==============================================================
	In-place updates
==============================================================
*/

void kaMatX::Update_RankOne(const kaVecX &v, const kaVecX &w, float alpha) {
	for (int i = 0; i < rowCount; i++) {
		const float s = alpha * v[i];
		for (int j = 0; j < columnCount; j++) {
			data[i * columnCount + j] += s * w[j];
		}
	}
}

void kaMatX::Update_RankOneSymmetric(const kaVecX &v, float alpha) {
	for (int i = 0; i < rowCount; i++) {
		const float s = alpha * v[i];
		for (int j = 0; j < columnCount; j++) {
			data[i * columnCount + j] += s * v[j];
		}
	}
}

// Entry (r, r) lies on both the row and the column and so receives v[r] + w[r].
void kaMatX::Update_RowColumn(const kaVecX &v, const kaVecX &w, int r) {
	for (int i = 0; i < rowCount; i++) {
		data[i * columnCount + r] += v[i];
	}
	for (int j = 0; j < columnCount; j++) {
		data[r * columnCount + j] += w[j];
	}
}

void kaMatX::Update_RowColumnSymmetric(const kaVecX &v, int r) {
	for (int i = 0; i < r; i++) {
		data[i * columnCount + r] += v[i];
		data[r * columnCount + i] += v[i];
	}
	// The diagonal entry is handled apart from the loops so that v[r] is added once, not twice.
	data[r * columnCount + r] += v[r];
	for (int i = r + 1; i < rowCount; i++) {
		data[i * columnCount + r] += v[i];
		data[r * columnCount + i] += v[i];
	}
}

void kaMatX::Update_Increment(const kaVecX &v, const kaVecX &w) {
	ChangeSize(rowCount + 1, columnCount + 1, false);
	const int n = rowCount;
	for (int i = 0; i < n; i++) {
		data[i * columnCount + columnCount - 1] = v[i];
	}
	// The new corner comes from v; the loop stops before w's last entry, which is not used.
	for (int j = 0; j < n - 1; j++) {
		data[(n - 1) * columnCount + j] = w[j];
	}
}

void kaMatX::Update_IncrementSymmetric(const kaVecX &v) {
	ChangeSize(rowCount + 1, columnCount + 1, false);
	const int n = rowCount;
	for (int i = 0; i < n - 1; i++) {
		data[i * columnCount + columnCount - 1] = v[i];
	}
	for (int j = 0; j < n; j++) {
		data[(n - 1) * columnCount + j] = v[j];
	}
}

void kaMatX::Update_Decrement(int r) {
	RemoveRowColumn(r);
}

/*
==============================================================
	Explicit inverse
==============================================================
*/

bool kaMatX::Inverse_GaussJordan() {
	// Gauss-Jordan elimination with full pivoting, building the inverse in the matrix itself. A
	// false return means no nonzero pivot was left, and the matrix is then partly reduced. For
	// rows (0, 2) and (4, 0) the pivot 4 swaps the rows, the scaled result is diag(0.25, 0.5), and
	// swapping the columns back gives (0, 0.25) and (0.5, 0).
	kaAssert(rowCount == columnCount);
	const int n = rowCount;
	kaScratch<int> columnIndex(n), rowIndex(n), pivot(n);
	for (int i = 0; i < n; i++) {
		pivot[i] = 0;
	}
	for (int i = 0; i < n; i++) {
		float max = 0.0f;
		int r = 0, c = 0;
		for (int j = 0; j < n; j++) {
			if (pivot[j] != 0) {
				continue;
			}
			for (int k = 0; k < n; k++) {
				if (pivot[k] != 0) {
					continue;
				}
				const float f = std::fabs(data[j * n + k]);
				if (f > max) {
					max = f;
					r = j;
					c = k;
				}
			}
		}
		if (max == 0.0f) {
			return false;
		}
		pivot[c] = 1;
		if (r != c) {
			for (int j = 0; j < n; j++) {
				const float t = data[r * n + j];
				data[r * n + j] = data[c * n + j];
				data[c * n + j] = t;
			}
		}
		rowIndex[i] = r;
		columnIndex[i] = c;

		const float d = 1.0f / data[c * n + c];
		// Storing 1 before the scaling puts the inverse's column where the eliminated column was,
		// so no second matrix is needed. The 0 stored in the other rows below serves the same
		// purpose.
		data[c * n + c] = 1.0f;
		for (int k = 0; k < n; k++) {
			data[c * n + k] *= d;
		}
		for (int j = 0; j < n; j++) {
			if (j == c) {
				continue;
			}
			const float f = data[j * n + c];
			data[j * n + c] = 0.0f;
			for (int k = 0; k < n; k++) {
				data[j * n + k] -= f * data[c * n + k];
			}
		}
	}
	// Row swaps made during elimination turn into column swaps of the inverse and have to be
	// undone in the reverse order.
	for (int i = n - 1; i >= 0; i--) {
		const int r = rowIndex[i];
		const int c = columnIndex[i];
		if (r != c) {
			for (int j = 0; j < n; j++) {
				const float t = data[j * n + r];
				data[j * n + r] = data[j * n + c];
				data[j * n + c] = t;
			}
		}
	}
	return true;
}

bool kaMatX::Inverse_UpdateRankOne(const kaVecX &v, const kaVecX &w, float alpha) {
	kaAssert(rowCount == columnCount);
	kaScratch<float> yStorage(rowCount), zStorage(rowCount);
	kaVecX y(rowCount, yStorage.Ptr());
	kaVecX z(rowCount, zStorage.Ptr());
	// Both products are taken before the matrix changes, since the loop below overwrites the
	// entries they depend on.
	SIMDProcessor->MatX_MultiplyVecX(y, *this, v);
	SIMDProcessor->MatX_TransposeMultiplyVecX(z, *this, w);
	// The dot product runs over w; entries past the matrix size are not part of the update.
	float dot = 0.0f;
	for (int i = 0; i < w.GetSize() && i < rowCount; i++) {
		dot += w[i] * y[i];
	}
	const float beta = 1.0f + dot;
	if (beta == 0.0f) {
		return false;
	}
	const float a = alpha / beta;
	for (int i = 0; i < rowCount; i++) {
		const float s = a * y[i];
		for (int j = 0; j < columnCount; j++) {
			data[i * columnCount + j] -= s * z[j];
		}
	}
	return true;
}

bool kaMatX::Inverse_UpdateRowColumn(const kaVecX &v, const kaVecX &w, int r) {
	kaAssert(rowCount == columnCount);
	kaAssert(r >= 0 && r < rowCount);
	const int n = rowCount > columnCount ? rowCount : columnCount;
	kaScratch<float> sStorage(n);
	kaVecX s(n, sStorage.Ptr());
	s.Zero();
	// With s as the unit vector r, v s^T adds v to column r and s w^T adds w to row r. If the
	// second step fails, the inverse already includes the column change.
	s[r] = 1.0f;
	if (!Inverse_UpdateRankOne(v, s, 1.0f)) {
		return false;
	}
	return Inverse_UpdateRankOne(s, w, 1.0f);
}

bool kaMatX::Inverse_UpdateIncrement(const kaVecX &v, const kaVecX &w) {
	kaAssert(rowCount == columnCount);
	ChangeSize(rowCount + 1, columnCount + 1, true);
	const int n = rowCount;
	// Bordering A with a zero row and column and a corner of 1 borders its inverse in the same
	// way, so the enlarged matrix is a valid inverse before the update.
	data[n * n - 1] = 1.0f;
	kaScratch<float> uStorage(n);
	kaVecX u(n, uStorage.Ptr());
	SIMDProcessor->Copy16(u.ToFloatPtr(), v.ToFloatPtr(), n);
	kaVecX::tempIndex = 0;
	// The corner of A is already 1. For a new corner of 5 in v and a last entry of 0 in w, u ends
	// in 4 and 1 + 4 = 5. A failed update leaves the matrix enlarged.
	u[n - 1] -= 1.0f;
	return Inverse_UpdateRowColumn(u, w, n - 1);
}

bool kaMatX::Inverse_UpdateDecrement(const kaVecX &v, const kaVecX &w, int r) {
	kaAssert(rowCount == columnCount);
	const int n = rowCount;
	kaScratch<float> pStorage(n), qStorage(n);
	kaVecX p(n, pStorage.Ptr());
	kaVecX q(n, qStorage.Ptr());
	// Here v is column r of A and w is row r. Subtracting them and adding 1 at (r, r) turns that
	// row and column into the identity's, so they can be dropped from the inverse without touching
	// the rest. With a diagonal of 5, p[r] is -5 + 1 = -4; q[r] is 0 so that the corner is not
	// subtracted twice.
	for (int i = 0; i < n; i++) {
		p[i] = -v[i];
		q[i] = -w[i];
	}
	kaVecX::tempIndex = 0;
	p[r] += 1.0f;
	q[r] = 0.0f;
	if (!Inverse_UpdateRowColumn(p, q, r)) {
		return false;
	}
	RemoveRowColumn(r);
	return true;
}

void kaMatX::Inverse_Solve(kaVecX &x, const kaVecX &b) const {
	SIMDProcessor->MatX_MultiplyVecX(x, *this, b);
}
