#include <cmath>
#include <cstring>
#include <limits>
#include <random>

// Eigen first: it must see the C library's own INFINITY.
#include <eigen3/Eigen/Dense>
#include <gtest/gtest.h>

#include "lib/math/Angles.h"
#include "lib/math/Math.h"
#include "lib/math/Matrix.h"
#include "lib/math/Quat.h"
#include "lib/math/Rotation.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Every size shares one dynamic-size matrix type, so Eigen's decompositions are compiled once rather
// than once for each of the five sizes.
using MatXD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

template <int N>
struct MatD : MatXD {
	MatD() : MatXD(N, N) {}
	template <class Other>
	MatD(const Other &other) : MatXD(other) {}
	using MatXD::operator=;
	static auto Identity() { return MatXD::Identity(N, N); }
	static auto Zero() { return MatXD::Zero(N, N); }
};

template <int N, class M>
MatD<N> ToEigen(const M &m) {
	MatD<N> e;
	for (int i = 0; i < N * N; i++) {
		e.data()[i] = m.ToFloatPtr()[i];
	}
	return e;
}

template <int N, class M>
M FromEigen(const MatD<N> &e) {
	M m;
	for (int i = 0; i < N * N; i++) {
		m.ToFloatPtr()[i] = static_cast<float>(e.data()[i]);
	}
	return m;
}

template <class M>
bool SameBits(const M &a, const M &b) {
	return memcmp(&a, &b, sizeof(M)) == 0;
}

double Radians(double degrees) {
	return degrees * 3.14159265358979323846 / 180.0;
}

// Random matrices with condition number below 10 (their upper-left block too, which the
// partitioned inverse divides by), checked against Eigen in double.
template <class M, int N>
void CheckRandomInverses(unsigned seed) {
	SCOPED_TRACE(N);
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> element(-1.0f, 1.0f);
	constexpr int upperLeft = N == 5 ? 3 : (N + 1) / 2;
	int tested = 0;
	while (tested < 1000) {
		M m;
		for (int i = 0; i < N * N; i++) {
			m.ToFloatPtr()[i] = element(rng);
		}
		const MatD<N> e = ToEigen<N>(m);
		// Square matrices need no QR preconditioner, which would be several more decompositions to compile.
		const auto condition = [](const MatXD &x) {
			const auto s = Eigen::JacobiSVD<MatXD, Eigen::NoQRPreconditioner>(x).singularValues();
			return s(0) / s(s.size() - 1);
		};
		const MatXD block = e.topLeftCorner(upperLeft, upperLeft);
		if (condition(e) > 10.0 || condition(block) > 10.0) {
			continue;
		}
		tested++;
		SCOPED_TRACE(m.ToString(9));

		const double det = e.determinant();
		if constexpr (N == 2) {
			EXPECT_NEAR(m.Determinant(), det, 1e-6 * (1.0 + std::fabs(det)));
		} else {
			EXPECT_NEAR(m.Determinant(), det, 1e-5 * (1.0 + std::fabs(det)));
		}

		const MatD<N> expected = e.inverse();
		M inverse = m;
		ASSERT_TRUE(inverse.InverseSelf());
		M fast = m;
		ASSERT_TRUE(fast.InverseFastSelf());
		for (const M *result : { &inverse, &fast }) {
			SCOPED_TRACE(result == &fast ? "InverseFastSelf" : "InverseSelf");
			const MatD<N> r = ToEigen<N>(*result);
			EXPECT_LE((r * e - MatD<N>::Identity()).cwiseAbs().maxCoeff(), 1e-4);
			EXPECT_LE((e * r - MatD<N>::Identity()).cwiseAbs().maxCoeff(), 1e-4);
			EXPECT_LE((r - expected).cwiseAbs().maxCoeff(), 1e-4 * (1.0 + expected.cwiseAbs().maxCoeff()));
		}
	}
}

TEST(SmallMatrix, InversesAndDeterminantsMatchEigen) {
	CheckRandomInverses<kaMat2, 2>(2);
	CheckRandomInverses<kaMat3, 3>(3);
	CheckRandomInverses<kaMat4, 4>(4);
	CheckRandomInverses<kaMat5, 5>(5);
	CheckRandomInverses<kaMat6, 6>(6);
}

// Integer elements keep every product exact, so a singular matrix has a determinant of exactly 0.
template <class M, int N>
void ExpectRefused(const MatD<N> &e, const bool fastToo = true) {
	const M m = FromEigen<N, M>(e);
	M a = m;
	EXPECT_FALSE(a.InverseSelf());
	EXPECT_TRUE(SameBits(a, m));
	if (fastToo) {
		M b = m;
		EXPECT_FALSE(b.InverseFastSelf());
		EXPECT_TRUE(SameBits(b, m));
	}
}

TEST(SmallMatrix, SingularMatricesAreRefusedAndLeftUnchanged) {
	MatD<2> m2;
	m2 << 2, 0, 0, 0;
	ExpectRefused<kaMat2, 2>(m2);
	// Invertible, but the determinant 1e-16 is under the threshold.
	m2 << 1e-8, 0, 0, 1e-8;
	ExpectRefused<kaMat2, 2>(m2);
	// 1e40 overflows float: dividing by it would give a zero "inverse".
	m2 << 1e20, 0, 0, 1e20;
	ExpectRefused<kaMat2, 2>(m2);

	MatD<3> m3;
	m3 << 1, 2, 3, 4, 5, 6, 1, 2, 3;
	ExpectRefused<kaMat3, 3>(m3);
	m3 << 1, 2, 3, 4, 5, 6, 7, 8, 9;
	ExpectRefused<kaMat3, 3>(m3);
	m3 << 1, 2, std::numeric_limits<double>::quiet_NaN(), 4, 5, 6, 7, 8, 10;
	ExpectRefused<kaMat3, 3>(m3);

	// The last row is the sum of two others.
	const auto dependent = [](auto e) {
		e.row(e.rows() - 1) = e.row(0) + e.row(1);
		return e;
	};
	std::mt19937 rng(7);
	std::uniform_int_distribution<int> small(-4, 4);
	const auto integers = [&](auto e) {
		for (int i = 0; i < e.size(); i++) {
			e.data()[i] = small(rng);
		}
		return e;
	};
	// An identity upper-left block keeps the partitioned form exact too.
	const auto unitBlock = [](auto e, int size) {
		e.topLeftCorner(size, size).setIdentity();
		return e;
	};
	ExpectRefused<kaMat4, 4>(dependent(unitBlock(integers(MatD<4>()), 2)));
	ExpectRefused<kaMat5, 5>(dependent(unitBlock(integers(MatD<5>()), 3)));
	ExpectRefused<kaMat6, 6>(dependent(unitBlock(integers(MatD<6>()), 3)));
	ExpectRefused<kaMat6, 6>(dependent(integers(MatD<6>())), false);
	ExpectRefused<kaMat6, 6>(MatD<6>::Zero());

	// 1e48 overflows float; the partitioned form only meets 1e24 and succeeds.
	const MatD<6> big = MatD<6>::Identity() * 1e8;
	ExpectRefused<kaMat6, 6>(big, false);
	kaMat6 fast = FromEigen<6, kaMat6>(big);
	ASSERT_TRUE(fast.InverseFastSelf());
	EXPECT_TRUE(fast.Compare(mat6_identity * 1e-8f, 1e-15f));
}

// A cyclic shift of the rows leaves a singular upper-left block: only the cofactor inverse copes.
template <class M, int N>
void CheckBlockSwap(const int upperLeft) {
	SCOPED_TRACE(N);
	M m = M();
	m.Zero();
	for (int i = 0; i < N; i++) {
		m[i][(i + upperLeft) % N] = 1.0f;
	}
	M fast = m;
	EXPECT_FALSE(fast.InverseFastSelf());
	EXPECT_TRUE(SameBits(fast, m));
	M inverse = m;
	ASSERT_TRUE(inverse.InverseSelf());
	EXPECT_EQ(inverse, m.Transpose());
}

TEST(SmallMatrix, PartitionedInverseNeedsAnInvertibleUpperLeftBlock) {
	CheckBlockSwap<kaMat4, 4>(2);
	CheckBlockSwap<kaMat5, 5>(3);
	CheckBlockSwap<kaMat6, 6>(3);
}

TEST(SmallMatrix, IdentityInvertsToItself) {
	kaMat3 m3 = mat3_identity;
	ASSERT_TRUE(m3.InverseSelf());
	EXPECT_EQ(m3, mat3_identity);
	kaMat6 m6 = mat6_identity;
	ASSERT_TRUE(m6.InverseSelf());
	EXPECT_EQ(m6, mat6_identity);
	m6 = mat6_identity;
	ASSERT_TRUE(m6.InverseFastSelf());
	EXPECT_EQ(m6, mat6_identity);
}

template <class M, int N>
void CheckTranspose() {
	M m;
	for (int i = 0; i < N * N; i++) {
		m.ToFloatPtr()[i] = static_cast<float>(i);
	}
	const M t = m.Transpose();
	for (int i = 0; i < N; i++) {
		for (int j = 0; j < N; j++) {
			EXPECT_EQ(t[i][j], m[j][i]);
		}
	}
	M self = m;
	EXPECT_EQ(&self.TransposeSelf(), &self);
	EXPECT_EQ(self, t);
}

TEST(SmallMatrix, Transpose) {
	CheckTranspose<kaMat2, 2>();
	CheckTranspose<kaMat3, 3>();
	CheckTranspose<kaMat4, 4>();
	CheckTranspose<kaMat5, 5>();
	CheckTranspose<kaMat6, 6>();
	const kaMat3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
	EXPECT_EQ(kaVec3(1, 2, 3) * m, kaVec3(30, 36, 42));
}

TEST(SmallMatrix, PrincipalRotations) {
	kaMat3 m = mat3_identity;
	m.RotateAbsolute(2, 90);
	EXPECT_TRUE(m.Compare(kaMat3(0, 1, 0, -1, 0, 0, 0, 0, 1), 1e-7f));
	EXPECT_EQ(m[2], kaVec3(0, 0, 1));

	const kaMat3 start = kaAngles(10, 20, 30).ToMat3() * 2.0f;
	for (const int axis : { -1, 3 }) {
		m = start;
		m.RotateAbsolute(axis, 90);
		EXPECT_TRUE(SameBits(m, start));
		m.RotateRelative(axis, 90);
		EXPECT_TRUE(SameBits(m, start));
	}

	const Eigen::Vector3d units[3] = { Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ() };
	for (int axis = 0; axis < 3; axis++) {
		// Row vectors times R turn by +degrees about the axis.
		const MatD<3> r = Eigen::AngleAxisd(Radians(25), units[axis]).toRotationMatrix().transpose();
		kaMat3 absolute = start;
		absolute.RotateAbsolute(axis, 25);
		EXPECT_LE((ToEigen<3>(absolute) - ToEigen<3>(start) * r).cwiseAbs().maxCoeff(), 1e-6) << axis;
		kaMat3 relative = start;
		relative.RotateRelative(axis, 25);
		EXPECT_LE((ToEigen<3>(relative) - r * ToEigen<3>(start)).cwiseAbs().maxCoeff(), 1e-6) << axis;
	}
}

TEST(SmallMatrix, ArbitraryRotation) {
	const kaMat3 start = kaAngles(-40, 75, 5).ToMat3();
	struct Principal {
		kaVec3 axis;
		int index;
		float sign;
	};
	for (const Principal &p : { Principal{ kaVec3(1, 0, 0), 0, 1 }, Principal{ kaVec3(-1, 0, 0), 0, -1 },
			 Principal{ kaVec3(0, 1, 0), 1, 1 }, Principal{ kaVec3(0, -1, 0), 1, -1 },
			 Principal{ kaVec3(0, 0, 1), 2, 1 }, Principal{ kaVec3(0, 0, -1), 2, -1 } }) {
		kaMat3 arbitrary = start;
		arbitrary.RotateArbitrary(p.axis, 30);
		kaMat3 absolute = start;
		absolute.RotateAbsolute(p.index, p.sign * 30);
		EXPECT_TRUE(SameBits(arbitrary, absolute)) << p.axis.ToString();
	}

	for (const kaVec3 &axis : { kaVec3(0.6f, 0.8f, 0), kaVec3(0.48f, 0.6f, 0.64f), kaVec3(-0.6f, 0, 0.8f) }) {
		for (const float degrees : { 30.0f, -135.0f }) {
			SCOPED_TRACE(axis.ToString());
			SCOPED_TRACE(degrees);
			const Eigen::Vector3d axisD(axis.x, axis.y, axis.z);
			const MatD<3> r = Eigen::AngleAxisd(Radians(degrees), axisD).toRotationMatrix().transpose();
			kaMat3 m = start;
			m.RotateArbitrary(axis, degrees);
			EXPECT_LE((ToEigen<3>(m) - ToEigen<3>(start) * r).cwiseAbs().maxCoeff(), 2e-6);
			// The same turn as the quaternion's matrix with the angle negated (it multiplies row
			// vectors the other way round).
			kaMat3 alone = mat3_identity;
			alone.RotateArbitrary(axis, degrees);
			EXPECT_TRUE(alone.Compare(kaRotation(vec3_origin, axis, -degrees).ToMat3(), 2e-6f));
		}
	}
}

Eigen::Matrix3d PointTensor(const Eigen::Vector3d &p) {
	return p.squaredNorm() * Eigen::Matrix3d::Identity() - p * p.transpose();
}

TEST(SmallMatrix, InertiaTensors) {
	// A rigid set of point masses: its tensor about the origin and about its centre of mass.
	const Eigen::Vector3d points[] = { { 1, 2, 3 }, { -2, 0.5, 1 }, { 0.25, -1, 4 }, { 3, 3, -1 } };
	const double masses[] = { 1, 2, 0.5, 1.5 };
	double mass = 0;
	Eigen::Vector3d center = Eigen::Vector3d::Zero();
	for (int i = 0; i < 4; i++) {
		mass += masses[i];
		center += masses[i] * points[i];
	}
	center /= mass;
	Eigen::Matrix3d aboutOrigin = Eigen::Matrix3d::Zero();
	Eigen::Matrix3d aboutCenter = Eigen::Matrix3d::Zero();
	for (int i = 0; i < 4; i++) {
		aboutOrigin += masses[i] * PointTensor(points[i]);
		aboutCenter += masses[i] * PointTensor(points[i] - center);
	}

	const kaMat3 tensor = FromEigen<3, kaMat3>(MatD<3>(aboutOrigin));
	const kaVec3 c(static_cast<float>(center.x()), static_cast<float>(center.y()), static_cast<float>(center.z()));
	const float m = static_cast<float>(mass);
	// Moving to the centre of mass takes the mass negated.
	EXPECT_LE((ToEigen<3>(tensor.InertiaTranslate(-m, c, -c)) - aboutCenter).cwiseAbs().maxCoeff(), 1e-4);
	kaMat3 self = tensor;
	EXPECT_EQ(&self.InertiaTranslateSelf(-m, c, -c), &self);
	EXPECT_EQ(self, tensor.InertiaTranslate(-m, c, -c));

	EXPECT_TRUE(tensor.InertiaTranslate(m, c, vec3_origin).Compare(tensor, 1e-5f));
	// From the origin by t: plus mass times the negated point tensor of t.
	const Eigen::Vector3d t(0.5, -2, 1.5);
	const kaMat3 moved = tensor.InertiaTranslate(m, vec3_origin, kaVec3(0.5f, -2, 1.5f));
	EXPECT_LE((ToEigen<3>(moved) - (aboutOrigin - mass * PointTensor(t))).cwiseAbs().maxCoeff(), 1e-4);

	EXPECT_EQ(tensor.InertiaRotate(mat3_identity), tensor);
	const kaMat3 rotation = kaAngles(30, -60, 45).ToMat3();
	const MatD<3> r = ToEigen<3>(rotation);
	EXPECT_LE((ToEigen<3>(tensor.InertiaRotate(rotation)) - r.transpose() * ToEigen<3>(tensor) * r).cwiseAbs().maxCoeff(), 1e-4);
	self = tensor;
	EXPECT_EQ(self.InertiaRotateSelf(rotation), tensor.InertiaRotate(rotation));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
