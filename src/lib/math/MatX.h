#pragma once

#include "lib/Lib.h"
#include "lib/math/VecX.h"

/*
==============================================================
	kaMatX

	A single-precision matrix of any size, stored by rows with the column count as the row
	stride: entry (i, j) is element i * columns + j. As with kaVecX the storage is 16-byte
	aligned, rows * columns is rounded up to a multiple of 4 floats with the rounded end kept 0,
	a capacity of -1 marks borrowed storage that is never grown or freed here, and expression
	results are temporaries in the class's ring, alive until the next matrix assignment.

	LU packed form: U on and above the diagonal, the multipliers of the unit lower L below it;
	with a permutation array, row i of L * U is row index[i] of the factored matrix.
	QR packed form: Householder vectors below and on the diagonal with their normalisers in c,
	R's diagonal in d and its strict upper triangle in the matrix. The QR updates work on the
	explicit form: this matrix is Q, R is passed beside it.
	Cholesky: L in the lower triangle. LDLT: D on the diagonal, unit L's multipliers below.
	Neither reads the strict upper triangle.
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
	// The product is a ring temporary.
	kaMatX operator*(const kaMatX &a) const;
	kaMatX &operator*=(const kaMatX &a);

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
	// Resizes keeping the top-left block in place; new entries are 0 with makeZero, else unspecified.
	void ChangeSize(int rows, int columns, bool makeZero = false);
	// Binds borrowed storage, releasing any heap storage held.
	void SetData(int rows, int columns, float *borrowed);
	// Places the matrix in the temporary ring.
	void SetTempSize(int rows, int columns);
	void Zero();
	void Zero(int rows, int columns);
	void Identity(int rows, int columns);
	// Repeatable fill, row by row, drawn as kaVecX::Random draws.
	void Random(int rows, int columns, int seed, float low = 0.0f, float high = 1.0f);

	const float *ToFloatPtr() const { return data; }
	float *ToFloatPtr() { return data; }
	const char *ToString(int precision = 2) const;

	// Shape editing in place; the capacity and the rounded end are left alone.
	kaMatX &RemoveRow(int r);
	kaMatX &RemoveColumn(int r);
	kaMatX &RemoveRowColumn(int r);
	void ClearUpperTriangle();

	bool IsOrthogonal(float epsilon = 1e-5f) const;
	bool IsOrthonormal(float epsilon = 1e-5f) const;
	bool IsZMatrix(float epsilon = 1e-5f) const;
	bool IsPMatrix(float epsilon = 1e-5f) const;
	bool IsPositiveDefinite(float epsilon = 1e-5f) const;
	bool IsPositiveSemiDefinite(float epsilon = 1e-5f) const;
	bool IsSymmetricPositiveDefinite(float epsilon = 1e-5f) const;
	bool IsSymmetricPositiveSemiDefinite(float epsilon = 1e-5f) const;

	bool LowerTriangularInverse();
	bool UpperTriangularInverse();

	void Update_RankOne(const kaVecX &v, const kaVecX &w, float alpha);
	void Update_RankOneSymmetric(const kaVecX &v, float alpha);
	void Update_RowColumn(const kaVecX &v, const kaVecX &w, int r);
	void Update_RowColumnSymmetric(const kaVecX &v, int r);
	void Update_Increment(const kaVecX &v, const kaVecX &w);
	void Update_IncrementSymmetric(const kaVecX &v);
	void Update_Decrement(int r);

	// The matrix holds the inverse of some A; the updates keep it the inverse of the changed A.
	bool Inverse_GaussJordan();
	bool Inverse_UpdateRankOne(const kaVecX &v, const kaVecX &w, float alpha);
	bool Inverse_UpdateRowColumn(const kaVecX &v, const kaVecX &w, int r);
	bool Inverse_UpdateIncrement(const kaVecX &v, const kaVecX &w);
	bool Inverse_UpdateDecrement(const kaVecX &v, const kaVecX &w, int r);
	void Inverse_Solve(kaVecX &x, const kaVecX &b) const;

	// LU (MatX_Factor.cpp). A null index means no pivoting.
	bool LU_Factor(int *index, float *det = nullptr);
	bool LU_UpdateRankOne(const kaVecX &v, const kaVecX &w, float alpha, int *index);
	bool LU_UpdateRowColumn(const kaVecX &v, const kaVecX &w, int r, int *index);
	bool LU_UpdateIncrement(const kaVecX &v, const kaVecX &w, int *index);
	bool LU_UpdateDecrement(const kaVecX &v, const kaVecX &w, const kaVecX &u, int r, int *index);
	void LU_Solve(kaVecX &x, const kaVecX &b, const int *index) const;
	void LU_Inverse(kaMatX &inv, const int *index) const;
	void LU_UnpackFactors(kaMatX &L, kaMatX &U) const;
	void LU_MultiplyFactors(kaMatX &m, const int *index) const;

	// QR (MatX_Factor.cpp).
	bool QR_Factor(kaVecX &c, kaVecX &d);
	void QR_Rotate(kaMatX &R, int i, float a, float b);
	bool QR_UpdateRankOne(kaMatX &R, const kaVecX &v, const kaVecX &w, float alpha);
	bool QR_UpdateRowColumn(kaMatX &R, const kaVecX &v, const kaVecX &w, int r);
	bool QR_UpdateIncrement(kaMatX &R, const kaVecX &v, const kaVecX &w);
	bool QR_UpdateDecrement(kaMatX &R, const kaVecX &v, const kaVecX &w, int r);
	void QR_Solve(kaVecX &x, const kaVecX &b, const kaVecX &c, const kaVecX &d) const;
	void QR_Solve(kaVecX &x, const kaVecX &b, const kaMatX &R) const;
	void QR_Inverse(kaMatX &inv, const kaVecX &c, const kaVecX &d) const;
	void QR_UnpackFactors(kaMatX &Q, kaMatX &R, const kaVecX &c, const kaVecX &d) const;
	void QR_MultiplyFactors(kaMatX &m, const kaVecX &c, const kaVecX &d) const;

	// Cholesky and LDLT (MatX_Factor.cpp).
	bool Cholesky_Factor();
	bool Cholesky_UpdateRankOne(const kaVecX &v, float alpha, int offset = 0);
	bool Cholesky_UpdateRowColumn(const kaVecX &v, int r);
	bool Cholesky_UpdateIncrement(const kaVecX &v);
	bool Cholesky_UpdateDecrement(const kaVecX &v, int r);
	void Cholesky_Solve(kaVecX &x, const kaVecX &b) const;
	void Cholesky_Inverse(kaMatX &inv) const;
	void Cholesky_MultiplyFactors(kaMatX &m) const;

	bool LDLT_Factor();
	bool LDLT_UpdateRankOne(const kaVecX &v, float alpha, int offset = 0);
	bool LDLT_UpdateRowColumn(const kaVecX &v, int r);
	bool LDLT_UpdateIncrement(const kaVecX &v);
	bool LDLT_UpdateDecrement(const kaVecX &v, int r);
	void LDLT_Solve(kaVecX &x, const kaVecX &b) const;
	void LDLT_Inverse(kaMatX &inv) const;
	void LDLT_UnpackFactors(kaMatX &L, kaMatX &D) const;
	void LDLT_MultiplyFactors(kaMatX &m) const;

	// Decompositions (MatX_Decompose.cpp)
	void TriDiagonal_ClearTriangles();
	bool TriDiagonal_Solve(kaVecX &x, const kaVecX &b) const;
	bool TriDiagonal_Inverse(kaMatX &inv) const;
	void HouseholderReduction(kaVecX &diag, kaVecX &subd);
	bool QL(kaVecX &diag, kaVecX &subd);
	bool Eigen_SolveSymmetricTriDiagonal(kaVecX &eigenValues);
	bool Eigen_SolveSymmetric(kaVecX &eigenValues);
	void HessenbergReduction(kaMatX &H);
	static void ComplexDivision(float xr, float xi, float yr, float yi, float &cdivr, float &cdivi);
	bool HessenbergToRealSchur(kaMatX &H, kaVecX &realEigenValues, kaVecX &imaginaryEigenValues);
	bool Eigen_Solve(kaVecX &realEigenValues, kaVecX &imaginaryEigenValues);
	void Eigen_SortIncreasing(kaVecX &eigenValues);
	void Eigen_SortDecreasing(kaVecX &eigenValues);
	float DeterminantGeneric() const;
	bool InverseSelfGeneric();
	static float Pythag(float a, float b);
	void SVD_BiDiag(kaVecX &w, kaVecX &sup, float &norm);
	void SVD_InitialWV(kaVecX &w, kaMatX &V, kaVecX &sup);
	bool SVD_Factor(kaVecX &w, kaMatX &V);
	void SVD_Solve(kaVecX &x, const kaVecX &b, const kaVecX &w, const kaMatX &V) const;
	void SVD_Inverse(kaMatX &inv, const kaVecX &w, const kaMatX &V) const;
	void SVD_MultiplyFactors(kaMatX &m, const kaVecX &w, const kaMatX &V) const;
	static void Test();
	// End of decompositions

	// rows * columns rounded up to a whole number of groups of 4 floats.
	static int RoundedCount(int rows, int columns);

	static constexpr int TEMP_FLOATS = 1024;
	alignas(16) static float tempPtr[TEMP_FLOATS];
	static int tempIndex;

private:
	int rowCount = 0;
	int columnCount = 0;
	int capacity = 0;
	float *data = nullptr;

	void FreeData();
	void ClearEnd();
	bool SymmetricUpdateDecrement(const kaVecX &v, int r, bool (kaMatX::*updateRowColumn)(const kaVecX &, int));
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
