#include "lib/math/Matrix.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "lib/strings/Str.h"
#include "lib/math/Angles.h"
#include "lib/math/Math.h"
#include "lib/math/Quat.h"
#include "lib/math/Rotation.h"

// Constant-initialised, so they hold their values before any code of the program runs.
constinit kaMat2 mat2_zero(kaVec2(0.0f, 0.0f),
	kaVec2(0.0f, 0.0f));
constinit kaMat2 mat2_identity(kaVec2(1.0f, 0.0f),
	kaVec2(0.0f, 1.0f));
constinit kaMat3 mat3_zero(kaVec3(0.0f, 0.0f, 0.0f),
	kaVec3(0.0f, 0.0f, 0.0f),
	kaVec3(0.0f, 0.0f, 0.0f));
constinit kaMat3 mat3_identity(kaVec3(1.0f, 0.0f, 0.0f),
	kaVec3(0.0f, 1.0f, 0.0f),
	kaVec3(0.0f, 0.0f, 1.0f));
constinit kaMat4 mat4_zero(kaVec4(0.0f, 0.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 0.0f, 0.0f));
constinit kaMat4 mat4_identity(kaVec4(1.0f, 0.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 1.0f, 0.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 1.0f, 0.0f),
	kaVec4(0.0f, 0.0f, 0.0f, 1.0f));
constinit kaMat5 mat5_zero(kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
constinit kaMat5 mat5_identity(kaVec5(1.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 1.0f, 0.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 1.0f, 0.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 1.0f, 0.0f),
	kaVec5(0.0f, 0.0f, 0.0f, 0.0f, 1.0f));
constinit kaMat6 mat6_zero(kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
constinit kaMat6 mat6_identity(kaVec6(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f),
	kaVec6(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f));

const char *kaMat2::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaMat3::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaMat4::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaMat5::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char *kaMat6::ToString(int precision) const {
	return kaStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

namespace {

// Too small to divide by, or not finite: an overflowed determinant would turn the inverse into
// zeros and still report success.
bool IsSingular(const double det) {
	return !std::isfinite(det) || std::fabs(det) < MATRIX_INVERSE_EPSILON;
}

/*
	Minors of an N x N row-major matrix for every set of columns, a bit mask: bottom[c] spans the
	last popcount(c) rows, top[c] the first popcount(c) rows. Each minor is the Laplace expansion
	along its outermost row over the minors one size smaller, so the 2 x 2 minors are built from
	the elements, the 3 x 3 from the 2 x 2 and so on, and the whole table costs N * 2^(N-1)
	products.
*/
template <int N, bool withTop>
struct kaMinors {
	float top[1 << N];
	float bottom[1 << N];

	explicit kaMinors(const float *m) {
		top[0] = bottom[0] = 1.0f;
		// A mask's sub-masks are smaller numbers, so counting up visits them first.
		for (int mask = 1; mask < (1 << N); mask++) {
			const int size = std::popcount(static_cast<unsigned>(mask));
			const float *topRow = m + (size - 1) * N;
			const float *bottomRow = m + (N - size) * N;
			float t = 0.0f;
			float b = 0.0f;
			int index = 0;
			for (int c = 0; c < N; c++) {
				if ((mask & (1 << c)) == 0) {
					continue;
				}
				const int rest = mask & ~(1 << c);
				const float bp = bottomRow[c] * bottom[rest];
				b = (index & 1) == 0 ? b + bp : b - bp;
				if constexpr (withTop) {
					const float tp = topRow[c] * top[rest];
					t = ((size - 1 + index) & 1) == 0 ? t + tp : t - tp;
				}
				index++;
			}
			bottom[mask] = b;
			if constexpr (withTop) {
				top[mask] = t;
			}
		}
	}
};

template <int N>
float DeterminantByMinors(const float *m) {
	return kaMinors<N, false>(m).bottom[(1 << N) - 1];
}

/*
	Inverse by cofactors. The minor that leaves out row i and column j is the sum, over every way
	to give i of the remaining columns to the rows above i, of the top minor on those columns
	times the bottom minor on the others (generalised Laplace expansion), signed by how far the
	chosen columns moved.
*/
template <int N>
bool InverseByCofactors(float *m) {
	const kaMinors<N, true> minors(m);
	const int all = (1 << N) - 1;
	const float det = minors.bottom[all];
	if (IsSingular(det)) {
		return false;
	}
	const double invDet = 1.0 / det;

	float inverse[N * N];
	for (int i = 0; i < N; i++) {
		for (int j = 0; j < N; j++) {
			const int columns = all & ~(1 << j);
			float minor = 0.0f;
			for (int upper = columns;; upper = (upper - 1) & columns) {
				if (std::popcount(static_cast<unsigned>(upper)) == i) {
					// Parity of the moves that bring the chosen columns to the front.
					int moves = i * (i - 1) / 2;
					for (int c = 0; c < N; c++) {
						if ((upper & (1 << c)) != 0) {
							moves += c > j ? c - 1 : c;
						}
					}
					const float product = minors.top[upper] * minors.bottom[columns & ~upper];
					minor = (moves & 1) == 0 ? minor + product : minor - product;
				}
				if (upper == 0) {
					break;
				}
			}
			const float cofactor = ((i + j) & 1) == 0 ? minor : -minor;
			// The adjugate is the transposed cofactor matrix.
			inverse[j * N + i] = static_cast<float>(cofactor * invDet);
		}
	}
	memcpy(m, inverse, sizeof(inverse));
	return true;
}

// The inverse of a 2 x 2 or 3 x 3 block by cofactors in float, for the partitioned inverse.
bool InvertBlock(const float *a, float *out, std::integral_constant<int, 2>) {
	const float det = a[0] * a[3] - a[1] * a[2];
	if (IsSingular(det)) {
		return false;
	}
	const float invDet = 1.0f / det;
	out[0] = a[3] * invDet;
	out[1] = -a[1] * invDet;
	out[2] = -a[2] * invDet;
	out[3] = a[0] * invDet;
	return true;
}

bool InvertBlock(const float *a, float *out, std::integral_constant<int, 3>) {
	const float c0 = a[4] * a[8] - a[5] * a[7];
	const float c1 = a[5] * a[6] - a[3] * a[8];
	const float c2 = a[3] * a[7] - a[4] * a[6];
	const float det = a[0] * c0 + a[1] * c1 + a[2] * c2;
	if (IsSingular(det)) {
		return false;
	}
	const float invDet = 1.0f / det;
	out[0] = c0 * invDet;
	out[1] = (a[7] * a[2] - a[8] * a[1]) * invDet;
	out[2] = (a[5] * a[1] - a[4] * a[2]) * invDet;
	out[3] = c1 * invDet;
	out[4] = (a[8] * a[0] - a[6] * a[2]) * invDet;
	out[5] = (a[2] * a[3] - a[5] * a[0]) * invDet;
	out[6] = c2 * invDet;
	out[7] = (a[6] * a[1] - a[7] * a[0]) * invDet;
	out[8] = (a[4] * a[0] - a[3] * a[1]) * invDet;
	return true;
}

// out (R x C) = x (R x K) * y (K x C), all dense row-major blocks.
template <int R, int K, int C>
void MultiplyBlocks(const float *x, const float *y, float *out) {
	for (int i = 0; i < R; i++) {
		for (int j = 0; j < C; j++) {
			float sum = 0.0f;
			for (int k = 0; k < K; k++) {
				sum += x[i * K + k] * y[k * C + j];
			}
			out[i * C + j] = sum;
		}
	}
}

/*
	Partitioned inverse of an N x N matrix with an A x A upper-left block, through the Schur
	complement: with M = [A B; C D], P = A^-1 B and S = C P - D,
	M^-1 = [A^-1 - P S^-1 C A^-1, P S^-1; S^-1 C A^-1, -S^-1].
	Fails when A is singular even if M is not.
*/
template <int N, int A>
bool InverseByBlocks(float *m) {
	constexpr int B = N - A;
	float a[A * A], b[A * B], c[B * A], d[B * B];
	for (int i = 0; i < A; i++) {
		for (int j = 0; j < A; j++) {
			a[i * A + j] = m[i * N + j];
		}
		for (int j = 0; j < B; j++) {
			b[i * B + j] = m[i * N + A + j];
		}
	}
	for (int i = 0; i < B; i++) {
		for (int j = 0; j < A; j++) {
			c[i * A + j] = m[(A + i) * N + j];
		}
		for (int j = 0; j < B; j++) {
			d[i * B + j] = m[(A + i) * N + A + j];
		}
	}

	float aInv[A * A];
	if (!InvertBlock(a, aInv, std::integral_constant<int, A>())) {
		return false;
	}
	float p[A * B];
	MultiplyBlocks<A, A, B>(aInv, b, p);
	float s[B * B];
	MultiplyBlocks<B, A, B>(c, p, s);
	for (int i = 0; i < B * B; i++) {
		s[i] -= d[i];
	}
	float sInv[B * B];
	if (!InvertBlock(s, sInv, std::integral_constant<int, B>())) {
		return false;
	}

	float q[B * A];
	MultiplyBlocks<B, A, A>(c, aInv, q);
	float upperRight[A * B];
	MultiplyBlocks<A, B, B>(p, sInv, upperRight);
	float lowerLeft[B * A];
	MultiplyBlocks<B, B, A>(sInv, q, lowerLeft);
	float correction[A * A];
	MultiplyBlocks<A, B, A>(upperRight, q, correction);

	for (int i = 0; i < A; i++) {
		for (int j = 0; j < A; j++) {
			m[i * N + j] = aInv[i * A + j] - correction[i * A + j];
		}
		for (int j = 0; j < B; j++) {
			m[i * N + A + j] = upperRight[i * B + j];
		}
	}
	for (int i = 0; i < B; i++) {
		for (int j = 0; j < A; j++) {
			m[(A + i) * N + j] = lowerLeft[i * A + j];
		}
		for (int j = 0; j < B; j++) {
			m[(A + i) * N + A + j] = -sInv[i * B + j];
		}
	}
	return true;
}

template <int N>
void TransposeInPlace(float *m) {
	for (int i = 0; i < N; i++) {
		for (int j = i + 1; j < N; j++) {
			const float temp = m[i * N + j];
			m[i * N + j] = m[j * N + i];
			m[j * N + i] = temp;
		}
	}
}

// The rotation matrix about principal axis 0, 1 or 2; false for any other axis.
bool PrincipalRotation(const int axis, const float degrees, kaMat3 &rot) {
	if (axis < 0 || axis > 2) {
		return false;
	}
	float s, c;
	::sincosf(degrees * kaMath::M_DEG2RAD, &s, &c);
	rot = mat3_identity;
	switch (axis) {
	case 0:
		rot[1][1] = c;
		rot[1][2] = s;
		rot[2][1] = -s;
		rot[2][2] = c;
		break;
	case 1:
		rot[0][0] = c;
		rot[0][2] = -s;
		rot[2][0] = s;
		rot[2][2] = c;
		break;
	default:
		rot[0][0] = c;
		rot[0][1] = s;
		rot[1][0] = -s;
		rot[1][1] = c;
		break;
	}
	return true;
}

} // namespace

/*
==============================================================
	kaMat2
==============================================================
*/

bool kaMat2::InverseSelf() {
	const float det = Determinant();
	if (IsSingular(det)) {
		return false;
	}
	const double invDet = 1.0 / det;
	const float m00 = mat[0][0];
	mat[0][0] = static_cast<float>(mat[1][1] * invDet);
	mat[0][1] = static_cast<float>(-mat[0][1] * invDet);
	mat[1][0] = static_cast<float>(-mat[1][0] * invDet);
	mat[1][1] = static_cast<float>(m00 * invDet);
	return true;
}

bool kaMat2::InverseFastSelf() {
	return InverseSelf();
}

kaMat2 kaMat2::Transpose() const {
	kaMat2 t = *this;
	return t.TransposeSelf();
}

kaMat2 &kaMat2::TransposeSelf() {
	TransposeInPlace<2>(ToFloatPtr());
	return *this;
}

/*
==============================================================
	kaMat3
==============================================================
*/

float kaMat3::Determinant() const {
	return mat[0][0] * (mat[1][1] * mat[2][2] - mat[1][2] * mat[2][1]) -
		mat[0][1] * (mat[1][0] * mat[2][2] - mat[1][2] * mat[2][0]) +
		mat[0][2] * (mat[1][0] * mat[2][1] - mat[1][1] * mat[2][0]);
}

bool kaMat3::InverseSelf() {
	kaMat3 inverse;
	inverse[0][0] = mat[1][1] * mat[2][2] - mat[1][2] * mat[2][1];
	inverse[1][0] = mat[1][2] * mat[2][0] - mat[1][0] * mat[2][2];
	inverse[2][0] = mat[1][0] * mat[2][1] - mat[1][1] * mat[2][0];
	const float det = mat[0][0] * inverse[0][0] + mat[0][1] * inverse[1][0] + mat[0][2] * inverse[2][0];
	if (IsSingular(det)) {
		return false;
	}
	const double invDet = 1.0 / det;

	inverse[0][1] = mat[2][1] * mat[0][2] - mat[2][2] * mat[0][1];
	inverse[0][2] = mat[1][2] * mat[0][1] - mat[1][1] * mat[0][2];
	inverse[1][1] = mat[2][2] * mat[0][0] - mat[2][0] * mat[0][2];
	inverse[1][2] = mat[0][2] * mat[1][0] - mat[1][2] * mat[0][0];
	inverse[2][1] = mat[2][0] * mat[0][1] - mat[2][1] * mat[0][0];
	inverse[2][2] = mat[1][1] * mat[0][0] - mat[1][0] * mat[0][1];

	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			mat[i][j] = static_cast<float>(inverse[i][j] * invDet);
		}
	}
	return true;
}

bool kaMat3::InverseFastSelf() {
	return InverseSelf();
}

kaMat3 kaMat3::Transpose() const {
	kaMat3 t = *this;
	return t.TransposeSelf();
}

kaMat3 &kaMat3::TransposeSelf() {
	TransposeInPlace<3>(ToFloatPtr());
	return *this;
}

void kaMat3::RotateAbsolute(const int axis, const float degrees) {
	kaMat3 rot;
	if (PrincipalRotation(axis, degrees, rot)) {
		*this = *this * rot;
	}
}

void kaMat3::RotateRelative(const int axis, const float degrees) {
	kaMat3 rot;
	if (PrincipalRotation(axis, degrees, rot)) {
		*this = rot * *this;
	}
}

void kaMat3::RotateArbitrary(const kaVec3 &axis, const float degrees) {
	// The principal axes take the exact path; the general one below divides by zero for x.
	if (axis.y == 0.0f && axis.z == 0.0f) {
		if (axis.x == 1.0f) {
			RotateAbsolute(0, degrees);
			return;
		}
		if (axis.x == -1.0f) {
			RotateAbsolute(0, -degrees);
			return;
		}
	} else if (axis.x == 0.0f && axis.z == 0.0f) {
		if (axis.y == 1.0f) {
			RotateAbsolute(1, degrees);
			return;
		}
		if (axis.y == -1.0f) {
			RotateAbsolute(1, -degrees);
			return;
		}
	} else if (axis.x == 0.0f && axis.y == 0.0f) {
		if (axis.z == 1.0f) {
			RotateAbsolute(2, degrees);
			return;
		}
		if (axis.z == -1.0f) {
			RotateAbsolute(2, -degrees);
			return;
		}
	}

	// Turn the axis onto z, rotate about z, and turn it back.
	const float a = axis.x;
	const float b = axis.y;
	const float e = axis.z;
	const float d = std::sqrt(b * b + e * e);
	const kaMat3 x(1.0f, 0.0f, 0.0f,
		0.0f, e / d, b / d,
		0.0f, -b / d, e / d);
	const kaMat3 y(d, 0.0f, a,
		0.0f, 1.0f, 0.0f,
		-a, 0.0f, d);
	kaMat3 z;
	PrincipalRotation(2, degrees, z);
	kaMat3 xInverse = x;
	xInverse.InverseSelf();
	kaMat3 yInverse = y;
	yInverse.InverseSelf();
	*this = *this * (x * (y * (z * (yInverse * xInverse))));
}

kaMat3 kaMat3::InertiaTranslate(const float mass, const kaVec3 &centerOfMass, const kaVec3 &translation) const {
	const kaVec3 &o = centerOfMass;
	const kaVec3 n = centerOfMass + translation;
	kaMat3 m;
	m[0][0] = mass * ((o.y * o.y + o.z * o.z) - (n.y * n.y + n.z * n.z));
	m[1][1] = mass * ((o.x * o.x + o.z * o.z) - (n.x * n.x + n.z * n.z));
	m[2][2] = mass * ((o.x * o.x + o.y * o.y) - (n.x * n.x + n.y * n.y));
	m[0][1] = m[1][0] = mass * (n.x * n.y - o.x * o.y);
	m[1][2] = m[2][1] = mass * (n.y * n.z - o.y * o.z);
	m[0][2] = m[2][0] = mass * (n.x * n.z - o.x * o.z);
	return *this + m;
}

kaMat3 &kaMat3::InertiaTranslateSelf(const float mass, const kaVec3 &centerOfMass, const kaVec3 &translation) {
	*this = InertiaTranslate(mass, centerOfMass, translation);
	return *this;
}

kaMat3 kaMat3::InertiaRotate(const kaMat3 &rotation) const {
	return rotation.Transpose() * *this * rotation;
}

kaMat3 &kaMat3::InertiaRotateSelf(const kaMat3 &rotation) {
	*this = InertiaRotate(rotation);
	return *this;
}

kaAngles kaMat3::ToAngles() const {
	float sp = mat[0][2];
	// Rounding can push an orthonormal matrix's element just past 1.
	if (sp > 1.0f) {
		sp = 1.0f;
	} else if (sp < -1.0f) {
		sp = -1.0f;
	}
	const float theta = std::asin(sp);
	const float cp = std::cos(theta);
	if (cp > 8192.0f * kaMath::FLOAT_EPSILON) {
		return kaAngles(-theta * kaMath::M_RAD2DEG, std::atan2(mat[0][1], mat[0][0]) * kaMath::M_RAD2DEG,
			std::atan2(mat[1][2], mat[2][2]) * kaMath::M_RAD2DEG);
	}
	// Looking straight up or down yaw and roll turn about the same axis: put it all in yaw.
	return kaAngles(-theta * kaMath::M_RAD2DEG, -std::atan2(mat[1][0], mat[1][1]) * kaMath::M_RAD2DEG, 0.0f);
}

kaQuat kaMat3::ToQuat() const {
	kaQuat q;
	const float trace = mat[0][0] + mat[1][1] + mat[2][2];
	if (trace > 0.0f) {
		const float t = trace + 1.0f;
		const float s = (1.0f / std::sqrt(t)) * 0.5f;
		q.x = (mat[2][1] - mat[1][2]) * s;
		q.y = (mat[0][2] - mat[2][0]) * s;
		q.z = (mat[1][0] - mat[0][1]) * s;
		q.w = t * s;
		return q;
	}

	// Build from the largest diagonal element, where the root is taken of a number near 1 or more.
	static const int next[3] = { 1, 2, 0 };
	int i = 0;
	if (mat[1][1] > mat[0][0]) {
		i = 1;
	}
	if (mat[2][2] > mat[i][i]) {
		i = 2;
	}
	const int j = next[i];
	const int k = next[j];
	const float t = (mat[i][i] - (mat[j][j] + mat[k][k])) + 1.0f;
	const float s = (1.0f / std::sqrt(t)) * 0.5f;
	q[i] = t * s;
	q.w = (mat[k][j] - mat[j][k]) * s;
	q[j] = (mat[i][j] + mat[j][i]) * s;
	q[k] = (mat[i][k] + mat[k][i]) * s;
	return q;
}

kaCQuat kaMat3::ToCQuat() const {
	return ToQuat().ToCQuat();
}

kaRotation kaMat3::ToRotation() const {
	const kaQuat q = ToQuat();
	kaRotation r = kaRotation::FromQuat(kaVec3(q.x, q.y, q.z), q.w, true);
	r.axis = *this;
	r.axisValid = true;
	return r;
}

kaVec3 kaMat3::ToAngularVelocity() const {
	const kaRotation rotation = ToRotation();
	return rotation.GetVec() * (rotation.GetAngle() * kaMath::M_DEG2RAD);
}

kaMat4 kaMat3::ToMat4() const {
	return kaMat4(mat[0][0], mat[1][0], mat[2][0], 0.0f,
		mat[0][1], mat[1][1], mat[2][1], 0.0f,
		mat[0][2], mat[1][2], mat[2][2], 0.0f,
		0.0f, 0.0f, 0.0f, 1.0f);
}

/*
==============================================================
	kaMat4
==============================================================
*/

namespace {

// The 2 x 2 minors of rows 0-1 (s) and rows 2-3 (c), from which the determinant and every
// cofactor of a 4 x 4 matrix are built.
struct kaMat4Minors {
	float s0, s1, s2, s3, s4, s5;
	float c0, c1, c2, c3, c4, c5;

	explicit kaMat4Minors(const kaMat4 &m) {
		s0 = m[0][0] * m[1][1] - m[0][1] * m[1][0];
		s1 = m[0][0] * m[1][2] - m[0][2] * m[1][0];
		s2 = m[0][0] * m[1][3] - m[0][3] * m[1][0];
		s3 = m[0][1] * m[1][2] - m[0][2] * m[1][1];
		s4 = m[0][1] * m[1][3] - m[0][3] * m[1][1];
		s5 = m[0][2] * m[1][3] - m[0][3] * m[1][2];
		c0 = m[2][0] * m[3][1] - m[2][1] * m[3][0];
		c1 = m[2][0] * m[3][2] - m[2][2] * m[3][0];
		c2 = m[2][0] * m[3][3] - m[2][3] * m[3][0];
		c3 = m[2][1] * m[3][2] - m[2][2] * m[3][1];
		c4 = m[2][1] * m[3][3] - m[2][3] * m[3][1];
		c5 = m[2][2] * m[3][3] - m[2][3] * m[3][2];
	}

	float Determinant() const {
		return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
	}
};

} // namespace

float kaMat4::Determinant() const {
	return kaMat4Minors(*this).Determinant();
}

bool kaMat4::InverseSelf() {
	const kaMat4Minors k(*this);
	const float det = k.Determinant();
	if (IsSingular(det)) {
		return false;
	}
	const double invDet = 1.0 / det;
	const kaMat4 &m = *this;

	// The adjugate, row by row.
	const float a[16] = {
		m[1][1] * k.c5 - m[1][2] * k.c4 + m[1][3] * k.c3,
		-m[0][1] * k.c5 + m[0][2] * k.c4 - m[0][3] * k.c3,
		m[3][1] * k.s5 - m[3][2] * k.s4 + m[3][3] * k.s3,
		-m[2][1] * k.s5 + m[2][2] * k.s4 - m[2][3] * k.s3,

		-m[1][0] * k.c5 + m[1][2] * k.c2 - m[1][3] * k.c1,
		m[0][0] * k.c5 - m[0][2] * k.c2 + m[0][3] * k.c1,
		-m[3][0] * k.s5 + m[3][2] * k.s2 - m[3][3] * k.s1,
		m[2][0] * k.s5 - m[2][2] * k.s2 + m[2][3] * k.s1,

		m[1][0] * k.c4 - m[1][1] * k.c2 + m[1][3] * k.c0,
		-m[0][0] * k.c4 + m[0][1] * k.c2 - m[0][3] * k.c0,
		m[3][0] * k.s4 - m[3][1] * k.s2 + m[3][3] * k.s0,
		-m[2][0] * k.s4 + m[2][1] * k.s2 - m[2][3] * k.s0,

		-m[1][0] * k.c3 + m[1][1] * k.c1 - m[1][2] * k.c0,
		m[0][0] * k.c3 - m[0][1] * k.c1 + m[0][2] * k.c0,
		-m[3][0] * k.s3 + m[3][1] * k.s1 - m[3][2] * k.s0,
		m[2][0] * k.s3 - m[2][1] * k.s1 + m[2][2] * k.s0,
	};
	float *out = ToFloatPtr();
	for (int i = 0; i < 16; i++) {
		out[i] = static_cast<float>(a[i] * invDet);
	}
	return true;
}

// The partitioned inverse written out for 2 x 2 blocks: the same operations in the same order as
// InverseByBlocks<4, 2>, which the compiler does not flatten as well.
bool kaMat4::InverseFastSelf() {
	kaMat4 &m = *this;
	const float detA = m[0][0] * m[1][1] - m[0][1] * m[1][0];
	if (IsSingular(detA)) {
		return false;
	}
	const float invDetA = 1.0f / detA;
	const float a00 = m[1][1] * invDetA;
	const float a01 = -m[0][1] * invDetA;
	const float a10 = -m[1][0] * invDetA;
	const float a11 = m[0][0] * invDetA;

	const float p00 = a00 * m[0][2] + a01 * m[1][2];
	const float p01 = a00 * m[0][3] + a01 * m[1][3];
	const float p10 = a10 * m[0][2] + a11 * m[1][2];
	const float p11 = a10 * m[0][3] + a11 * m[1][3];

	const float s00 = (m[2][0] * p00 + m[2][1] * p10) - m[2][2];
	const float s01 = (m[2][0] * p01 + m[2][1] * p11) - m[2][3];
	const float s10 = (m[3][0] * p00 + m[3][1] * p10) - m[3][2];
	const float s11 = (m[3][0] * p01 + m[3][1] * p11) - m[3][3];

	const float detS = s00 * s11 - s01 * s10;
	if (IsSingular(detS)) {
		return false;
	}
	const float invDetS = 1.0f / detS;
	const float t00 = s11 * invDetS;
	const float t01 = -s01 * invDetS;
	const float t10 = -s10 * invDetS;
	const float t11 = s00 * invDetS;

	const float q00 = m[2][0] * a00 + m[2][1] * a10;
	const float q01 = m[2][0] * a01 + m[2][1] * a11;
	const float q10 = m[3][0] * a00 + m[3][1] * a10;
	const float q11 = m[3][0] * a01 + m[3][1] * a11;

	const float u00 = p00 * t00 + p01 * t10;
	const float u01 = p00 * t01 + p01 * t11;
	const float u10 = p10 * t00 + p11 * t10;
	const float u11 = p10 * t01 + p11 * t11;

	m[0][0] = a00 - (u00 * q00 + u01 * q10);
	m[0][1] = a01 - (u00 * q01 + u01 * q11);
	m[0][2] = u00;
	m[0][3] = u01;
	m[1][0] = a10 - (u10 * q00 + u11 * q10);
	m[1][1] = a11 - (u10 * q01 + u11 * q11);
	m[1][2] = u10;
	m[1][3] = u11;
	m[2][0] = t00 * q00 + t01 * q10;
	m[2][1] = t00 * q01 + t01 * q11;
	m[2][2] = -t00;
	m[2][3] = -t01;
	m[3][0] = t10 * q00 + t11 * q10;
	m[3][1] = t10 * q01 + t11 * q11;
	m[3][2] = -t10;
	m[3][3] = -t11;
	return true;
}

kaMat4 kaMat4::Transpose() const {
	kaMat4 t = *this;
	return t.TransposeSelf();
}

kaMat4 &kaMat4::TransposeSelf() {
	TransposeInPlace<4>(ToFloatPtr());
	return *this;
}

/*
==============================================================
	kaMat5 and kaMat6
==============================================================
*/

float kaMat5::Determinant() const {
	return DeterminantByMinors<5>(ToFloatPtr());
}

bool kaMat5::InverseSelf() {
	return InverseByCofactors<5>(ToFloatPtr());
}

bool kaMat5::InverseFastSelf() {
	return InverseByBlocks<5, 3>(ToFloatPtr());
}

kaMat5 kaMat5::Transpose() const {
	kaMat5 t = *this;
	return t.TransposeSelf();
}

kaMat5 &kaMat5::TransposeSelf() {
	TransposeInPlace<5>(ToFloatPtr());
	return *this;
}

float kaMat6::Determinant() const {
	return DeterminantByMinors<6>(ToFloatPtr());
}

bool kaMat6::InverseSelf() {
	return InverseByCofactors<6>(ToFloatPtr());
}

bool kaMat6::InverseFastSelf() {
	return InverseByBlocks<6, 3>(ToFloatPtr());
}

kaMat6 kaMat6::Transpose() const {
	kaMat6 t = *this;
	return t.TransposeSelf();
}

kaMat6 &kaMat6::TransposeSelf() {
	TransposeInPlace<6>(ToFloatPtr());
	return *this;
}
