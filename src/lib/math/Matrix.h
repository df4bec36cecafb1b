/*
 * Provides square float matrices from 2x2 to 6x6 for linear algebra, with 3x3 also carrying
 * rotation and inertia-tensor work. The five classes share one pattern: a private array of row
 * vectors, and inline operators that pass row-wise work to the vector type and form matrix
 * products element by element. Binary operators build a separate result, and the compound forms
 * assign that result back, so an operand may also be the destination. Exact and tolerant
 * comparisons likewise go row by row and stop at the first mismatch. Determinants, inverses,
 * transposes and conversions are only declared here.
 */
#pragma once

#include <type_traits>

#include "lib/math/Vector.h"

// Naming these classes is enough to declare functions that return them by value; code that calls
// such a conversion needs the full definition. kaMat4 is listed because kaMat3 mentions it before
// its definition below.
class kaAngles;
class kaQuat;
class kaCQuat;
class kaRotation;
class kaMat4;

// A determinant whose magnitude, widened to double, is below this is taken as singular by every
// inverse.
inline constexpr double MATRIX_INVERSE_EPSILON = 1e-14;

/*
==============================================================
	Small square matrices, stored by rows: row i is a vector, element (i, j) is component j of
	row i. Nothing but the rows is stored, so an array of matrices is a dense float array.
==============================================================
*/

class kaMat2 {
public:
	// Adds no values of its own: the rows start as the default constructor of kaVec2 leaves them.
	// Call Zero or Identity, or assign every element, before relying on the contents.
	kaMat2() = default;
	constexpr kaMat2(const kaVec2 &r0, const kaVec2 &r1) : mat{ r0, r1 } {}
	// Scalars come in row order: (1, 2, 3, 4) gives row 0 = (1, 2) and row 1 = (3, 4), so element
	// (0, 1) is 2.
	constexpr kaMat2(
		const float xx, const float xy,
		const float yx, const float yy)
		: mat{ kaVec2(xx, xy), kaVec2(yx, yy) } {}
	// The parameter is really a pointer to rows of two floats, so the compiler checks the row
	// length but not the number of rows; the caller must supply two. Being explicit, it keeps a
	// plain array from turning into a matrix unnoticed.
	explicit kaMat2(const float src[2][2]) {
		for (int i = 0; i < 2; i++) {
			for (int j = 0; j < 2; j++) {
				mat[i][j] = src[i][j];
			}
		}
	}

	// Yields a reference to the stored row, so m[i][j] reads without copying the row. The
	// reference is good only as long as the matrix lives.
	const kaVec2 &operator[](int index) const { kaAssert(index >= 0 && index < 2); return mat[index]; }
	// Writing through the returned row changes the matrix in place.
	kaVec2 &operator[](int index) { kaAssert(index >= 0 && index < 2); return mat[index]; }

	// The local result needs no initial values, because the loop assigns every row before it is
	// returned.
	kaMat2 operator-() const {
		kaMat2 r;
		for (int i = 0; i < 2; i++) {
			r.mat[i] = -mat[i];
		}
		return r;
	}
	kaMat2 operator*(const float a) const {
		kaMat2 r;
		for (int i = 0; i < 2; i++) {
			r.mat[i] = mat[i] * a;
		}
		return r;
	}
	// The divisor goes to the row type as it is; zero is not singled out here.
	kaMat2 operator/(const float a) const {
		kaMat2 r;
		for (int i = 0; i < 2; i++) {
			r.mat[i] = mat[i] / a;
		}
		return r;
	}
	// Each element of the result is row i dotted with vec.
	kaVec2 operator*(const kaVec2 &vec) const {
		kaVec2 r;
		for (int i = 0; i < 2; i++) {
			// A vector times a vector is their dot product, a single float. Rows (1, 2) and (3, 4)
			// applied to (5, 6) give 1*5 + 2*6 = 17 and 3*5 + 4*6 = 39.
			r[i] = mat[i] * vec;
		}
		return r;
	}
	// Element (i, j) is row i of this matrix dotted with column j of a. Rows (1, 2), (3, 4) times
	// rows (5, 6), (7, 8) give 1*5 + 2*7 = 19 at (0, 0) and the whole result (19, 22), (43, 50).
	kaMat2 operator*(const kaMat2 &a) const {
		kaMat2 r;
		for (int i = 0; i < 2; i++) {
			for (int j = 0; j < 2; j++) {
				float sum = 0.0f;
				for (int k = 0; k < 2; k++) {
					sum += mat[i][k] * a.mat[k][j];
				}
				// Stored in r and not in either operand, since later elements still read the
				// original rows and columns.
				r.mat[i][j] = sum;
			}
		}
		return r;
	}
	kaMat2 operator+(const kaMat2 &a) const {
		kaMat2 r;
		for (int i = 0; i < 2; i++) {
			r.mat[i] = mat[i] + a.mat[i];
		}
		return r;
	}
	// Order matters: this is the left operand, and swapping the two flips the sign of the result.
	kaMat2 operator-(const kaMat2 &a) const {
		kaMat2 r;
		for (int i = 0; i < 2; i++) {
			r.mat[i] = mat[i] - a.mat[i];
		}
		return r;
	}
	// The compound forms go through the binary operators, so a change to one of those carries over
	// to its compound form.
	kaMat2 &operator*=(const float a) { *this = *this * a; return *this; }
	kaMat2 &operator/=(const float a) { *this = *this / a; return *this; }
	// The argument goes on the right: M becomes M x a. The product is complete before the
	// assignment, so m *= m works.
	kaMat2 &operator*=(const kaMat2 &a) { *this = *this * a; return *this; }
	kaMat2 &operator+=(const kaMat2 &a) { *this = *this + a; return *this; }
	kaMat2 &operator-=(const kaMat2 &a) { *this = *this - a; return *this; }
	// Lets the scalar stand on the left; it forwards to the member operator, so both orders give
	// the same result.
	friend kaMat2 operator*(const float a, const kaMat2 &m) { return m * a; }

	// Uses the row comparison without a tolerance. Results that differ only by rounding can fail
	// it, so computed matrices are better compared with the epsilon overload.
	bool Compare(const kaMat2 &a) const {
		for (int i = 0; i < 2; i++) {
			if (!mat[i].Compare(a.mat[i])) {
				return false;
			}
		}
		return true;
	}
	// Row by row; a NaN difference does not count as larger than epsilon.
	bool Compare(const kaMat2 &a, const float epsilon) const {
		for (int i = 0; i < 2; i++) {
			if (!mat[i].Compare(a.mat[i], epsilon)) {
				return false;
			}
		}
		return true;
	}
	// Equality is the exact comparison, never the tolerant one.
	bool operator==(const kaMat2 &a) const { return Compare(a); }
	bool operator!=(const kaMat2 &a) const { return !Compare(a); }

	void Zero() {
		for (int i = 0; i < 2; i++) {
			mat[i].Zero();
		}
	}
	// Each row is cleared before its diagonal element is set; the other order would wipe out the
	// 1.
	void Identity() {
		for (int i = 0; i < 2; i++) {
			mat[i].Zero();
			mat[i][i] = 1.0f;
		}
	}

	// For rows (1, 2) and (3, 4) this is 1*4 - 2*3 = -2. Swapping the rows changes the sign, and
	// proportional rows such as (1, 2) and (2, 4) give 0.
	float Determinant() const { return mat[0][0] * mat[1][1] - mat[0][1] * mat[1][0]; }
	// Both inverses return false and leave the matrix untouched when it is singular.
	bool InverseSelf();
	bool InverseFastSelf();
	kaMat2 Transpose() const;
	kaMat2 &TransposeSelf();

	// Counts floats, not rows: a 2x2 matrix reports 4. It is the number of elements reachable
	// through ToFloatPtr.
	int GetDimension() const { return 4; }
	// Points at element (0, 0). With the rows packed, element (i, j) lies at offset 2*i + j, and
	// the pointer is good only while the matrix exists.
	const float *ToFloatPtr() const { return mat[0].ToFloatPtr(); }
	float *ToFloatPtr() { return mat[0].ToFloatPtr(); }
	const char *ToString(int precision = 2) const;

private:
	// The sole data member. Adding another would break the size check below and the dense layout
	// of matrix arrays.
	kaVec2 mat[2];
};

// Fails the build if padding or an extra member creeps in, which would put the elements of row 1
// at the wrong offsets for code that walks the flat float array.
static_assert(sizeof(kaMat2) == 4 * sizeof(float));
// Standard layout makes the address of the matrix the address of its first row; trivial
// copyability allows byte-wise copies, as with memcpy.
static_assert(std::is_standard_layout_v<kaMat2> && std::is_trivially_copyable_v<kaMat2>);

// The one size here with rotation, inertia and orientation functions. It multiplies a vector from
// either side, and the two products differ unless the matrix is symmetric, so the side on which
// the vector is written is part of the meaning.
class kaMat3 {
public:
	kaMat3() = default;
	constexpr kaMat3(const kaVec3 &r0, const kaVec3 &r1, const kaVec3 &r2) : mat{ r0, r1, r2 } {}
	// Nine scalars, one row after another: the fourth argument is element (1, 0), not (0, 1). A
	// column-ordered source has to be transposed first.
	constexpr kaMat3(
		const float xx, const float xy, const float xz,
		const float yx, const float yy, const float yz,
		const float zx, const float zy, const float zz)
		: mat{ kaVec3(xx, xy, xz), kaVec3(yx, yy, yz), kaVec3(zx, zy, zz) } {}
	// Reads src[row][column] and copies the values, so the array need not outlive the call.
	explicit kaMat3(const float src[3][3]) {
		for (int i = 0; i < 3; i++) {
			for (int j = 0; j < 3; j++) {
				mat[i][j] = src[i][j];
			}
		}
	}

	// Valid indices are 0 to 2. The test goes through kaAssert, so callers must keep to the range
	// themselves and not count on an error return.
	const kaVec3 &operator[](int index) const { kaAssert(index >= 0 && index < 3); return mat[index]; }
	kaVec3 &operator[](int index) { kaAssert(index >= 0 && index < 3); return mat[index]; }

	kaMat3 operator-() const {
		kaMat3 r;
		for (int i = 0; i < 3; i++) {
			r.mat[i] = -mat[i];
		}
		return r;
	}
	kaMat3 operator*(const float a) const {
		kaMat3 r;
		for (int i = 0; i < 3; i++) {
			r.mat[i] = mat[i] * a;
		}
		return r;
	}
	// Scales every element by 1 / a in effect, so dividing a rotation matrix by anything but 1 or
	// -1 leaves rows that are no longer of unit length.
	kaMat3 operator/(const float a) const {
		kaMat3 r;
		for (int i = 0; i < 3; i++) {
			r.mat[i] = mat[i] / a;
		}
		return r;
	}
	// Each element of the result is row i dotted with vec.
	kaVec3 operator*(const kaVec3 &vec) const {
		kaVec3 r;
		for (int i = 0; i < 3; i++) {
			// Row i sees the whole of vec, so the result must be a separate vector; storing into
			// vec itself would spoil the later rows.
			r[i] = mat[i] * vec;
		}
		return r;
	}
	// Matrix products do not commute in general. With the row-vector product below, v * (A * B)
	// equals (v * A) * B up to rounding, so the left factor acts on the vector first.
	kaMat3 operator*(const kaMat3 &a) const {
		kaMat3 r;
		for (int i = 0; i < 3; i++) {
			for (int j = 0; j < 3; j++) {
				float sum = 0.0f;
				for (int k = 0; k < 3; k++) {
					// k runs along row i of this matrix and down column j of a. The sum is kept in
					// float, so regrouping a chain of products can change the last bits.
					sum += mat[i][k] * a.mat[k][j];
				}
				r.mat[i][j] = sum;
			}
		}
		return r;
	}
	kaMat3 operator+(const kaMat3 &a) const {
		kaMat3 r;
		for (int i = 0; i < 3; i++) {
			r.mat[i] = mat[i] + a.mat[i];
		}
		return r;
	}
	kaMat3 operator-(const kaMat3 &a) const {
		kaMat3 r;
		for (int i = 0; i < 3; i++) {
			r.mat[i] = mat[i] - a.mat[i];
		}
		return r;
	}
	kaMat3 &operator*=(const float a) { *this = *this * a; return *this; }
	kaMat3 &operator/=(const float a) { *this = *this / a; return *this; }
	// Appends a on the right, which for row vectors means that a is applied after the transform
	// already held.
	kaMat3 &operator*=(const kaMat3 &a) { *this = *this * a; return *this; }
	kaMat3 &operator+=(const kaMat3 &a) { *this = *this + a; return *this; }
	kaMat3 &operator-=(const kaMat3 &a) { *this = *this - a; return *this; }
	friend kaMat3 operator*(const float a, const kaMat3 &m) { return m * a; }

	// Returns at the first row that differs, so the later rows are not looked at.
	bool Compare(const kaMat3 &a) const {
		for (int i = 0; i < 3; i++) {
			if (!mat[i].Compare(a.mat[i])) {
				return false;
			}
		}
		return true;
	}
	// Row by row; a NaN difference does not count as larger than epsilon.
	bool Compare(const kaMat3 &a, const float epsilon) const {
		for (int i = 0; i < 3; i++) {
			if (!mat[i].Compare(a.mat[i], epsilon)) {
				return false;
			}
		}
		return true;
	}
	bool operator==(const kaMat3 &a) const { return Compare(a); }
	bool operator!=(const kaMat3 &a) const { return !Compare(a); }

	void Zero() {
		for (int i = 0; i < 3; i++) {
			mat[i].Zero();
		}
	}
	// Overwrites all nine elements, so it may be called on a matrix whose contents were never set.
	void Identity() {
		for (int i = 0; i < 3; i++) {
			mat[i].Zero();
			mat[i][i] = 1.0f;
		}
	}

	float Determinant() const;
	// Both inverses return false and leave the matrix untouched when it is singular.
	bool InverseSelf();
	bool InverseFastSelf();
	kaMat3 Transpose() const;
	kaMat3 &TransposeSelf();

	// M := M x R and M := R x M with R the rotation about principal axis 0, 1 or 2; any other
	// axis leaves the matrix as it is.
	void RotateAbsolute(int axis, float degrees);
	void RotateRelative(int axis, float degrees);
	// M := M x R about a unit axis.
	void RotateArbitrary(const kaVec3 &axis, float degrees);

	// M + mass * (J(o) - J(o + t)), J(p) being the tensor of a unit point mass at p. A tensor
	// taken about the origin moves to the centre of mass c with (-mass, c, -c).
	kaMat3 InertiaTranslate(float mass, const kaVec3 &centerOfMass, const kaVec3 &translation) const;
	kaMat3 &InertiaTranslateSelf(float mass, const kaVec3 &centerOfMass, const kaVec3 &translation);
	// R^T x M x R.
	kaMat3 InertiaRotate(const kaMat3 &rotation) const;
	kaMat3 &InertiaRotateSelf(const kaMat3 &rotation);

	// Conversions of a rotation matrix (rows forward, left, up).
	kaAngles ToAngles() const;
	kaQuat ToQuat() const;
	kaCQuat ToCQuat() const;
	kaRotation ToRotation() const;
	kaVec3 ToAngularVelocity() const;
	// The transpose in the upper-left block, no translation, 1 in the corner.
	kaMat4 ToMat4() const;

	// The row vector times the matrix: vec.x * row 0 + vec.y * row 1 + vec.z * row 2.
	friend kaVec3 operator*(const kaVec3 &vec, const kaMat3 &mat) {
		// Each component is vec dotted with a column, the same as the transpose of mat times vec.
		// With rows (0, 1, 0), (-1, 0, 0), (0, 0, 1), the vector (1, 0, 0) gives (0, 1, 0) here
		// but (0, -1, 0) in mat * vec. This is why ToMat4 transposes: kaMat4 takes its vector on
		// the right and still reproduces this product.
		return kaVec3(vec.x * mat.mat[0].x + vec.y * mat.mat[1].x + vec.z * mat.mat[2].x,
			vec.x * mat.mat[0].y + vec.y * mat.mat[1].y + vec.z * mat.mat[2].y,
			vec.x * mat.mat[0].z + vec.y * mat.mat[1].z + vec.z * mat.mat[2].z);
	}
	// The new vector is finished before vec is overwritten; updating it component by component
	// would feed the new x into y and z.
	friend kaVec3 &operator*=(kaVec3 &vec, const kaMat3 &mat) { vec = vec * mat; return vec; }

	// Nine floats, although the matrix has three rows; do not use it as a loop bound for rows.
	int GetDimension() const { return 9; }
	// Element (i, j) lies at offset 3*i + j; element (1, 2) is at 5.
	const float *ToFloatPtr() const { return mat[0].ToFloatPtr(); }
	float *ToFloatPtr() { return mat[0].ToFloatPtr(); }
	const char *ToString(int precision = 2) const;

private:
	kaVec3 mat[3];
};

// Guards the flat indexing: a kaVec3 padded to four floats would make the matrix 12 floats long
// and stop the build here.
static_assert(sizeof(kaMat3) == 9 * sizeof(float));
static_assert(std::is_standard_layout_v<kaMat3> && std::is_trivially_copyable_v<kaMat3>);

// A general 4x4 matrix that takes its vectors on the right. If the last column is to act as a
// translation, the vector needs 1 as its fourth component; with 0 there that column drops out.
class kaMat4 {
public:
	kaMat4() = default;
	constexpr kaMat4(const kaVec4 &r0, const kaVec4 &r1, const kaVec4 &r2, const kaVec4 &r3)
		: mat{ r0, r1, r2, r3 } {}
	// Each source line below is one matrix row, so elements (0, 3), (1, 3) and (2, 3) are xw, yw
	// and zw.
	constexpr kaMat4(
		const float xx, const float xy, const float xz, const float xw,
		const float yx, const float yy, const float yz, const float yw,
		const float zx, const float zy, const float zz, const float zw,
		const float wx, const float wy, const float wz, const float ww)
		: mat{ kaVec4(xx, xy, xz, xw), kaVec4(yx, yy, yz, yw), kaVec4(zx, zy, zz, zw), kaVec4(wx, wy, wz, ww) } {}
	explicit kaMat4(const float src[4][4]) {
		for (int i = 0; i < 4; i++) {
			for (int j = 0; j < 4; j++) {
				mat[i][j] = src[i][j];
			}
		}
	}

	const kaVec4 &operator[](int index) const { kaAssert(index >= 0 && index < 4); return mat[index]; }
	kaVec4 &operator[](int index) { kaAssert(index >= 0 && index < 4); return mat[index]; }

	kaMat4 operator-() const {
		kaMat4 r;
		for (int i = 0; i < 4; i++) {
			r.mat[i] = -mat[i];
		}
		return r;
	}
	kaMat4 operator*(const float a) const {
		kaMat4 r;
		for (int i = 0; i < 4; i++) {
			r.mat[i] = mat[i] * a;
		}
		return r;
	}
	kaMat4 operator/(const float a) const {
		kaMat4 r;
		for (int i = 0; i < 4; i++) {
			r.mat[i] = mat[i] / a;
		}
		return r;
	}
	// Each element of the result is row i dotted with vec.
	kaVec4 operator*(const kaVec4 &vec) const {
		kaVec4 r;
		for (int i = 0; i < 4; i++) {
			// With last row (0, 0, 0, 1) the fourth component passes through unchanged; no
			// division by it takes place here.
			r[i] = mat[i] * vec;
		}
		return r;
	}
	// For vectors on the right, (A * B) * v equals A * (B * v) up to rounding, so B acts first,
	// the reverse of the row-vector order in kaMat3.
	kaMat4 operator*(const kaMat4 &a) const {
		kaMat4 r;
		for (int i = 0; i < 4; i++) {
			for (int j = 0; j < 4; j++) {
				float sum = 0.0f;
				for (int k = 0; k < 4; k++) {
					sum += mat[i][k] * a.mat[k][j];
				}
				r.mat[i][j] = sum;
			}
		}
		return r;
	}
	kaMat4 operator+(const kaMat4 &a) const {
		kaMat4 r;
		for (int i = 0; i < 4; i++) {
			r.mat[i] = mat[i] + a.mat[i];
		}
		return r;
	}
	kaMat4 operator-(const kaMat4 &a) const {
		kaMat4 r;
		for (int i = 0; i < 4; i++) {
			r.mat[i] = mat[i] - a.mat[i];
		}
		return r;
	}
	kaMat4 &operator*=(const float a) { *this = *this * a; return *this; }
	kaMat4 &operator/=(const float a) { *this = *this / a; return *this; }
	// M becomes M x a, so for column vectors a is applied before the transform already held.
	kaMat4 &operator*=(const kaMat4 &a) { *this = *this * a; return *this; }
	kaMat4 &operator+=(const kaMat4 &a) { *this = *this + a; return *this; }
	kaMat4 &operator-=(const kaMat4 &a) { *this = *this - a; return *this; }
	friend kaMat4 operator*(const float a, const kaMat4 &m) { return m * a; }

	bool Compare(const kaMat4 &a) const {
		for (int i = 0; i < 4; i++) {
			if (!mat[i].Compare(a.mat[i])) {
				return false;
			}
		}
		return true;
	}
	// Row by row; a NaN difference does not count as larger than epsilon.
	bool Compare(const kaMat4 &a, const float epsilon) const {
		for (int i = 0; i < 4; i++) {
			if (!mat[i].Compare(a.mat[i], epsilon)) {
				return false;
			}
		}
		return true;
	}
	bool operator==(const kaMat4 &a) const { return Compare(a); }
	bool operator!=(const kaMat4 &a) const { return !Compare(a); }

	void Zero() {
		for (int i = 0; i < 4; i++) {
			mat[i].Zero();
		}
	}
	// The diagonal write relies on the row index also being the column index, which holds because
	// the matrix is square.
	void Identity() {
		for (int i = 0; i < 4; i++) {
			mat[i].Zero();
			mat[i][i] = 1.0f;
		}
	}

	float Determinant() const;
	// Both inverses return false and leave the matrix untouched when it is singular.
	bool InverseSelf();
	bool InverseFastSelf();
	kaMat4 Transpose() const;
	kaMat4 &TransposeSelf();

	int GetDimension() const { return 16; }
	// A flat view stored by rows: element (i, j) is at 4*i + j, so element (0, 3) is at 3 and
	// element (3, 0) at 12. Code that expects columns first needs the transpose.
	const float *ToFloatPtr() const { return mat[0].ToFloatPtr(); }
	float *ToFloatPtr() { return mat[0].ToFloatPtr(); }
	const char *ToString(int precision = 2) const;

private:
	kaVec4 mat[4];
};

static_assert(sizeof(kaMat4) == 16 * sizeof(float));
static_assert(std::is_standard_layout_v<kaMat4> && std::is_trivially_copyable_v<kaMat4>);

// Has no constructor from single scalars: it is filled from five rows, from a 5x5 array or through
// the element operators.
class kaMat5 {
public:
	kaMat5() = default;
	constexpr kaMat5(const kaVec5 &r0, const kaVec5 &r1, const kaVec5 &r2, const kaVec5 &r3, const kaVec5 &r4)
		: mat{ r0, r1, r2, r3, r4 } {}
	// The array must hold five rows of five floats; the loops read all 25.
	explicit kaMat5(const float src[5][5]) {
		for (int i = 0; i < 5; i++) {
			for (int j = 0; j < 5; j++) {
				mat[i][j] = src[i][j];
			}
		}
	}

	const kaVec5 &operator[](int index) const { kaAssert(index >= 0 && index < 5); return mat[index]; }
	kaVec5 &operator[](int index) { kaAssert(index >= 0 && index < 5); return mat[index]; }

	kaMat5 operator-() const {
		kaMat5 r;
		for (int i = 0; i < 5; i++) {
			r.mat[i] = -mat[i];
		}
		return r;
	}
	kaMat5 operator*(const float a) const {
		kaMat5 r;
		for (int i = 0; i < 5; i++) {
			r.mat[i] = mat[i] * a;
		}
		return r;
	}
	kaMat5 operator/(const float a) const {
		kaMat5 r;
		for (int i = 0; i < 5; i++) {
			r.mat[i] = mat[i] / a;
		}
		return r;
	}
	// Each element of the result is row i dotted with vec.
	kaVec5 operator*(const kaVec5 &vec) const {
		kaVec5 r;
		for (int i = 0; i < 5; i++) {
			r[i] = mat[i] * vec;
		}
		return r;
	}
	// The triple loop does 125 multiplications, against 27 for kaMat3, and returns the 100-byte
	// result by value.
	kaMat5 operator*(const kaMat5 &a) const {
		kaMat5 r;
		for (int i = 0; i < 5; i++) {
			for (int j = 0; j < 5; j++) {
				float sum = 0.0f;
				for (int k = 0; k < 5; k++) {
					sum += mat[i][k] * a.mat[k][j];
				}
				r.mat[i][j] = sum;
			}
		}
		return r;
	}
	kaMat5 operator+(const kaMat5 &a) const {
		kaMat5 r;
		for (int i = 0; i < 5; i++) {
			r.mat[i] = mat[i] + a.mat[i];
		}
		return r;
	}
	kaMat5 operator-(const kaMat5 &a) const {
		kaMat5 r;
		for (int i = 0; i < 5; i++) {
			r.mat[i] = mat[i] - a.mat[i];
		}
		return r;
	}
	kaMat5 &operator*=(const float a) { *this = *this * a; return *this; }
	kaMat5 &operator/=(const float a) { *this = *this / a; return *this; }
	kaMat5 &operator*=(const kaMat5 &a) { *this = *this * a; return *this; }
	kaMat5 &operator+=(const kaMat5 &a) { *this = *this + a; return *this; }
	kaMat5 &operator-=(const kaMat5 &a) { *this = *this - a; return *this; }
	friend kaMat5 operator*(const float a, const kaMat5 &m) { return m * a; }

	bool Compare(const kaMat5 &a) const {
		for (int i = 0; i < 5; i++) {
			if (!mat[i].Compare(a.mat[i])) {
				return false;
			}
		}
		return true;
	}
	// Row by row; a NaN difference does not count as larger than epsilon.
	bool Compare(const kaMat5 &a, const float epsilon) const {
		for (int i = 0; i < 5; i++) {
			if (!mat[i].Compare(a.mat[i], epsilon)) {
				return false;
			}
		}
		return true;
	}
	bool operator==(const kaMat5 &a) const { return Compare(a); }
	bool operator!=(const kaMat5 &a) const { return !Compare(a); }

	void Zero() {
		for (int i = 0; i < 5; i++) {
			mat[i].Zero();
		}
	}
	void Identity() {
		for (int i = 0; i < 5; i++) {
			mat[i].Zero();
			mat[i][i] = 1.0f;
		}
	}

	float Determinant() const;
	// Both inverses return false and leave the matrix untouched when it is singular.
	bool InverseSelf();
	bool InverseFastSelf();
	kaMat5 Transpose() const;
	kaMat5 &TransposeSelf();

	int GetDimension() const { return 25; }
	// Rows are five floats apart, so element (2, 3) is at 2*5 + 3 = 13.
	const float *ToFloatPtr() const { return mat[0].ToFloatPtr(); }
	float *ToFloatPtr() { return mat[0].ToFloatPtr(); }
	const char *ToString(int precision = 2) const;

private:
	kaVec5 mat[5];
};

// Ties the class to kaVec5: that vector must stay exactly five floats long.
static_assert(sizeof(kaMat5) == 25 * sizeof(float));
static_assert(std::is_standard_layout_v<kaMat5> && std::is_trivially_copyable_v<kaMat5>);

// The largest size here, 36 floats; pass it by const reference, as the operators do, to avoid
// copying it.
class kaMat6 {
public:
	kaMat6() = default;
	constexpr kaMat6(const kaVec6 &r0, const kaVec6 &r1, const kaVec6 &r2, const kaVec6 &r3, const kaVec6 &r4, const kaVec6 &r5)
		: mat{ r0, r1, r2, r3, r4, r5 } {}
	explicit kaMat6(const float src[6][6]) {
		for (int i = 0; i < 6; i++) {
			for (int j = 0; j < 6; j++) {
				mat[i][j] = src[i][j];
			}
		}
	}

	const kaVec6 &operator[](int index) const { kaAssert(index >= 0 && index < 6); return mat[index]; }
	kaVec6 &operator[](int index) { kaAssert(index >= 0 && index < 6); return mat[index]; }

	kaMat6 operator-() const {
		kaMat6 r;
		for (int i = 0; i < 6; i++) {
			r.mat[i] = -mat[i];
		}
		return r;
	}
	kaMat6 operator*(const float a) const {
		kaMat6 r;
		for (int i = 0; i < 6; i++) {
			r.mat[i] = mat[i] * a;
		}
		return r;
	}
	kaMat6 operator/(const float a) const {
		kaMat6 r;
		for (int i = 0; i < 6; i++) {
			r.mat[i] = mat[i] / a;
		}
		return r;
	}
	// Each element of the result is row i dotted with vec.
	kaVec6 operator*(const kaVec6 &vec) const {
		kaVec6 r;
		for (int i = 0; i < 6; i++) {
			r[i] = mat[i] * vec;
		}
		return r;
	}
	// The result is a separate matrix, so a may be the very object the operator is called on.
	kaMat6 operator*(const kaMat6 &a) const {
		kaMat6 r;
		for (int i = 0; i < 6; i++) {
			for (int j = 0; j < 6; j++) {
				float sum = 0.0f;
				for (int k = 0; k < 6; k++) {
					sum += mat[i][k] * a.mat[k][j];
				}
				r.mat[i][j] = sum;
			}
		}
		return r;
	}
	kaMat6 operator+(const kaMat6 &a) const {
		kaMat6 r;
		for (int i = 0; i < 6; i++) {
			r.mat[i] = mat[i] + a.mat[i];
		}
		return r;
	}
	kaMat6 operator-(const kaMat6 &a) const {
		kaMat6 r;
		for (int i = 0; i < 6; i++) {
			r.mat[i] = mat[i] - a.mat[i];
		}
		return r;
	}
	kaMat6 &operator*=(const float a) { *this = *this * a; return *this; }
	kaMat6 &operator/=(const float a) { *this = *this / a; return *this; }
	kaMat6 &operator*=(const kaMat6 &a) { *this = *this * a; return *this; }
	kaMat6 &operator+=(const kaMat6 &a) { *this = *this + a; return *this; }
	kaMat6 &operator-=(const kaMat6 &a) { *this = *this - a; return *this; }
	friend kaMat6 operator*(const float a, const kaMat6 &m) { return m * a; }

	bool Compare(const kaMat6 &a) const {
		for (int i = 0; i < 6; i++) {
			if (!mat[i].Compare(a.mat[i])) {
				return false;
			}
		}
		return true;
	}
	// Row by row; a NaN difference does not count as larger than epsilon.
	bool Compare(const kaMat6 &a, const float epsilon) const {
		for (int i = 0; i < 6; i++) {
			if (!mat[i].Compare(a.mat[i], epsilon)) {
				return false;
			}
		}
		return true;
	}
	bool operator==(const kaMat6 &a) const { return Compare(a); }
	bool operator!=(const kaMat6 &a) const { return !Compare(a); }

	void Zero() {
		for (int i = 0; i < 6; i++) {
			mat[i].Zero();
		}
	}
	// Works row by row: row 4, for instance, is cleared and then gets its 1 in column 4.
	void Identity() {
		for (int i = 0; i < 6; i++) {
			mat[i].Zero();
			mat[i][i] = 1.0f;
		}
	}

	float Determinant() const;
	// Both inverses return false and leave the matrix untouched when it is singular.
	bool InverseSelf();
	bool InverseFastSelf();
	kaMat6 Transpose() const;
	kaMat6 &TransposeSelf();

	int GetDimension() const { return 36; }
	// Element (i, j) is at 6*i + j, so the last one, (5, 5), is at 35.
	const float *ToFloatPtr() const { return mat[0].ToFloatPtr(); }
	float *ToFloatPtr() { return mat[0].ToFloatPtr(); }
	const char *ToString(int precision = 2) const;

private:
	kaVec6 mat[6];
};

static_assert(sizeof(kaMat6) == 36 * sizeof(float));
static_assert(std::is_standard_layout_v<kaMat6> && std::is_trivially_copyable_v<kaMat6>);


// These are shared objects and not const: assigning to one, or calling a member that changes it in
// place, alters it for every user. Copy one before modifying it.
extern kaMat2 mat2_zero;
extern kaMat2 mat2_identity;
extern kaMat3 mat3_zero;
extern kaMat3 mat3_identity;
extern kaMat4 mat4_zero;
extern kaMat4 mat4_identity;
extern kaMat5 mat5_zero;
extern kaMat5 mat5_identity;
extern kaMat6 mat6_zero;
extern kaMat6 mat6_identity;
