#include <cmath>
#include <limits>
#include <random>

// Eigen first: it must see the C library's own INFINITY.
#include <eigen3/Eigen/Geometry>
#include <gtest/gtest.h>

#include "lib/math/Angles.h"
#include "lib/math/Math.h"
#include "lib/math/Matrix.h"
#include "lib/math/Quat.h"
#include "lib/math/Rotation.h"

namespace VELMOR_FILE_SCOPE {

namespace {

float MaxDiff(const kaMat3 &a, const kaMat3 &b) {
	float diff = 0.0f;
	for (int i = 0; i < 9; i++) {
		diff = std::max(diff, std::fabs(a.ToFloatPtr()[i] - b.ToFloatPtr()[i]));
	}
	return diff;
}

double MaxDiff(const kaMat3 &a, const Eigen::Matrix3d &b) {
	double diff = 0.0;
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			diff = std::max(diff, std::fabs(a[i][j] - b(i, j)));
		}
	}
	return diff;
}

double RotationRadians(double degrees) {
	return degrees * 3.14159265358979323846 / 180.0;
}

// Rows forward, left, up: the transposed column-vector rotation yaw about z, then pitch about y,
// then roll about x.
Eigen::Matrix3d EulerOracle(const kaAngles &a) {
	const Eigen::Matrix3d r = (Eigen::AngleAxisd(RotationRadians(a.yaw), Eigen::Vector3d::UnitZ()) *
		Eigen::AngleAxisd(RotationRadians(a.pitch), Eigen::Vector3d::UnitY()) *
		Eigen::AngleAxisd(RotationRadians(a.roll), Eigen::Vector3d::UnitX())).toRotationMatrix();
	return r.transpose();
}

void ExpectVec(const kaVec3 &v, float x, float y, float z, float epsilon = 0.0f) {
	EXPECT_NEAR(v.x, x, epsilon);
	EXPECT_NEAR(v.y, y, epsilon);
	EXPECT_NEAR(v.z, z, epsilon);
}

TEST(Orientation, RandomAnglesAgreeInEveryForm) {
	std::mt19937 rng(1234);
	std::uniform_real_distribution<float> angle(-360.0f, 360.0f);
	for (int n = 0; n < 5000; n++) {
		const kaAngles a(angle(rng), angle(rng), angle(rng));
		SCOPED_TRACE(a.ToString(6));
		const kaMat3 m = a.ToMat3();
		ASSERT_LE(MaxDiff(m, EulerOracle(a)), 2e-6);
		ASSERT_LE(MaxDiff(a.ToQuat().ToMat3(), m), 1e-6f);

		// Matrix -> quaternion -> matrix.
		const kaQuat q = m.ToQuat();
		ASSERT_NEAR(q.Length(), 1.0f, 1e-6f);
		ASSERT_LE(MaxDiff(q.ToMat3(), m), 2e-6f);
		// Rebuilding w from the other three loses digits as w nears 0 (half turns).
		ASSERT_LE(MaxDiff(m.ToCQuat().ToMat3(), m), 1e-3f);

		// Through Euler angles again. Within 2^-10 of a vertical pitch roll is dropped, and with
		// it terms of that size.
		const float tolerance = std::fabs(std::cos(a.pitch * kaMath::M_DEG2RAD)) > 2e-3f ? 1e-4f : 2e-3f;
		ASSERT_LE(MaxDiff(m.ToAngles().ToMat3(), m), tolerance);

		// Through axis and angle; acos loses digits for rotations close to none.
		const kaRotation r = a.ToRotation();
		ASSERT_NEAR(r.GetVec().Length(), 1.0f, 1e-6f);
		ASSERT_LE(MaxDiff(r.ToMat3(), m), 1e-4f);
		const kaRotation fromMatrix = m.ToRotation();
		ASSERT_LE(MaxDiff(kaRotation(vec3_origin, fromMatrix.GetVec(), fromMatrix.GetAngle()).ToMat3(), m), 1e-4f);
	}
}

// Half turns make the trace negative, so each diagonal element in turn leads the conversion.
TEST(Orientation, MatrixToQuatCoversEveryBranch) {
	const Eigen::Vector3d axes[] = {
		Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(),
		Eigen::Vector3d(1, 2, 3).normalized(), Eigen::Vector3d(-3, 1, 0.5).normalized(),
	};
	for (const Eigen::Vector3d &axis : axes) {
		for (const double degrees : { 0.0, 10.0, 120.0, 179.0, 180.0, 181.0, 300.0 }) {
			const Eigen::Matrix3d e = Eigen::AngleAxisd(RotationRadians(degrees), axis).toRotationMatrix();
			kaMat3 m;
			for (int i = 0; i < 3; i++) {
				for (int j = 0; j < 3; j++) {
					m[i][j] = static_cast<float>(e(i, j));
				}
			}
			SCOPED_TRACE(m.ToString(6));
			const kaQuat q = m.ToQuat();
			EXPECT_NEAR(q.Length(), 1.0f, 1e-6f);
			EXPECT_LE(MaxDiff(q.ToMat3(), m), 2e-6f);
			EXPECT_LE(MaxDiff(m.ToCQuat().ToMat3(), m), 1e-3f);
			const kaRotation r = m.ToRotation();
			EXPECT_LE(MaxDiff(kaRotation(vec3_origin, r.GetVec(), r.GetAngle()).ToMat3(), m), 1e-5f);
		}
	}
}

TEST(Orientation, AnglesToRotation) {
	struct Case {
		kaAngles angles;
		kaVec3 axis;
		float angle;
	};
	const Case cases[] = {
		{ kaAngles(0, 0, 0), kaVec3(-1, 0, 0), 0 },
		{ kaAngles(30, 0, 0), kaVec3(0, -1, 0), 30 },
		{ kaAngles(0, 45, 0), kaVec3(0, 0, -1), 45 },
		{ kaAngles(0, 0, 20), kaVec3(-1, 0, 0), 20 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.angles.ToString());
		const kaRotation r = c.angles.ToRotation();
		EXPECT_EQ(r.GetVec(), c.axis);
		EXPECT_EQ(r.GetAngle(), c.angle);
		EXPECT_EQ(r.GetOrigin(), vec3_origin);
		// The single-axis shortcuts turn the same way as the full conversion.
		EXPECT_LE(MaxDiff(r.ToMat3(), c.angles.ToMat3()), 1e-6f);
	}

	// Two angles take the quaternion path.
	const kaAngles a(30, 45, 0);
	const kaRotation r = a.ToRotation();
	EXPECT_NEAR(r.GetVec().Length(), 1.0f, 1e-6f);
	EXPECT_LE(MaxDiff(r.ToMat3(), a.ToMat3()), 1e-5f);
	// A NaN angle counts as non-zero instead of taking a shortcut.
	const kaRotation nan = kaAngles(std::numeric_limits<float>::quiet_NaN(), 0, 0).ToRotation();
	EXPECT_TRUE(std::isnan(nan.GetAngle()));
}

TEST(Orientation, QuatToRotationEdges) {
	struct Case {
		kaQuat q;
		kaVec3 axis;
		float angle;
	};
	const Case cases[] = {
		{ kaQuat(0, 0, 0, 1), kaVec3(0, 0, 1), 0 },
		// Half angle pi with no axis: the snap picks -z.
		{ kaQuat(0, 0, 0, -1), kaVec3(0, 0, -1), 360 },
		// w just out of range from rounding.
		{ kaQuat(0, 0, 0, 1.0000001f), kaVec3(0, 0, 1), 0 },
		// A tiny axis is scaled up, then snapped.
		{ kaQuat(0, 1e-8f, 0, 0), kaVec3(0, 1, 0), 180 },
		{ kaQuat(1e-20f, -1, 0, 0), kaVec3(0, -1, 0), 180 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.q.ToString(9));
		const kaRotation r = c.q.ToRotation();
		EXPECT_EQ(r.GetVec(), c.axis);
		EXPECT_FLOAT_EQ(r.GetAngle(), c.angle);
	}
	// A diagonal axis is not snapped.
	const kaRotation r = kaQuat(0.6f, 0.8f, 0, 0).ToRotation();
	EXPECT_FLOAT_EQ(r.GetVec().x, 0.6f);
	EXPECT_FLOAT_EQ(r.GetVec().y, 0.8f);
	EXPECT_EQ(r.GetVec().z, 0.0f);
}

TEST(Orientation, MatrixToRotationKeepsTheSourceMatrix) {
	const kaRotation identity = mat3_identity.ToRotation();
	EXPECT_EQ(identity.GetVec(), kaVec3(0, 0, 1));
	EXPECT_EQ(identity.GetAngle(), 0.0f);

	// Even a matrix that is not quite orthonormal comes back as it was given.
	kaMat3 m = kaAngles(10, 20, 30).ToMat3();
	m[0][0] += 1e-3f;
	const kaRotation r = m.ToRotation();
	EXPECT_EQ(r.ToMat3(), m);
	EXPECT_EQ(r.GetOrigin(), vec3_origin);
}

TEST(Orientation, MatrixToAnglesSteepPitchPutsRollIntoYaw) {
	const kaAngles steep(89.99f, 30.0f, 10.0f);
	const kaAngles back = steep.ToMat3().ToAngles();
	EXPECT_EQ(back.roll, 0.0f);
	// sin(89.99 degrees) rounds to 1 in float.
	EXPECT_NEAR(back.pitch, 89.99f, 2e-2f);
	EXPECT_LE(MaxDiff(back.ToMat3(), steep.ToMat3()), 1e-3f);

	const kaAngles level(20.0f, -150.0f, 75.0f);
	const kaAngles same = level.ToMat3().ToAngles();
	EXPECT_NEAR(same.pitch, 20.0f, 1e-4f);
	EXPECT_NEAR(same.yaw, -150.0f, 1e-4f);
	EXPECT_NEAR(same.roll, 75.0f, 1e-4f);
}

TEST(Orientation, Normalize) {
	struct Case {
		kaAngles in;
		kaAngles normalize360;
		kaAngles normalize180;
	};
	const Case cases[] = {
		{ kaAngles(370, -10, 720), kaAngles(10, 350, 0), kaAngles(10, -10, 0) },
		{ kaAngles(190, -190, 180), kaAngles(190, 170, 180), kaAngles(-170, 170, 180) },
		// 360 - 1e-6 rounds to 360, which must not survive.
		{ kaAngles(-1e-6f, 360, 359.5f), kaAngles(0, 0, 359.5f), kaAngles(0, 0, -0.5f) },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.in.ToString());
		kaAngles a = c.in;
		EXPECT_EQ(a.Normalize360(), c.normalize360);
		a = c.in;
		EXPECT_EQ(a.Normalize180(), c.normalize180);
	}
	kaAngles nan(std::numeric_limits<float>::quiet_NaN(), 0, 0);
	EXPECT_TRUE(std::isnan(nan.Normalize360().pitch));

	// A rotation keeps an angle that rounds to 360.
	kaRotation r(vec3_origin, kaVec3(0, 0, 1), -1e-6f);
	EXPECT_EQ(r.Normalize360().GetAngle(), 360.0f);
	struct RotationCase {
		float in, normalize180;
	};
	for (const RotationCase &c : { RotationCase{ 190, -170 }, RotationCase{ -190, 170 }, RotationCase{ 540, 180 },
			 RotationCase{ -720, 0 } }) {
		r.SetAngle(c.in);
		EXPECT_EQ(r.Normalize180().GetAngle(), c.normalize180) << c.in;
	}

	const float pi = kaMath::PI;
	const float twoPi = kaMath::TWO_PI;
	moAngles full(-1.0f, 7.0f, 0.5f);
	full.NormalizeFull();
	EXPECT_FLOAT_EQ(full.pitch, twoPi - 1.0f);
	EXPECT_FLOAT_EQ(full.yaw, 7.0f - twoPi);
	EXPECT_EQ(full.roll, 0.5f);
	moAngles half(4.0f, -4.0f, 7.0f);
	half.NormalizeHalf();
	EXPECT_FLOAT_EQ(half.pitch, 4.0f - twoPi);
	EXPECT_FLOAT_EQ(half.yaw, twoPi - 4.0f);
	EXPECT_FLOAT_EQ(half.roll, 7.0f - twoPi);
	EXPECT_LE(half.pitch, pi);
}

TEST(Orientation, VectorsAreTheMatrixRows) {
	for (const kaAngles &a : { kaAngles(0, 90, 0), kaAngles(30, -45, 60), kaAngles(-80, 200, -10) }) {
		SCOPED_TRACE(a.ToString());
		const kaMat3 m = a.ToMat3();
		kaVec3 forward, right, up;
		a.ToVectors(&forward, &right, &up);
		EXPECT_EQ(forward, m[0]);
		EXPECT_EQ(right, -m[1]);
		EXPECT_EQ(up, m[2]);
		EXPECT_EQ(a.ToForward(), m[0]);
		a.ToVectors(nullptr, nullptr, &up);
		EXPECT_EQ(up, m[2]);

		// Radians give exactly what degrees give once converted the same way.
		const moAngles r(a.pitch * kaMath::M_DEG2RAD, a.yaw * kaMath::M_DEG2RAD, a.roll * kaMath::M_DEG2RAD);
		kaMat3 rm;
		EXPECT_EQ(r.ToMat3(rm), m);
		kaVec3 rightRadians;
		r.ToVectors(nullptr, &rightRadians);
		EXPECT_EQ(rightRadians, right);
		EXPECT_EQ(r.ToForward(), m[0]);
	}
	ExpectVec(kaAngles(0, 90, 0).ToMat3()[0], 0, 1, 0, 1e-7f);
}

TEST(Orientation, ToMat4IsTheTransposedRotation) {
	const kaAngles a(15, 70, -20);
	const kaQuat q = a.ToQuat();
	const kaRotation r(kaVec3(5, 6, 7), kaVec3(0.6f, 0, 0.8f), 33);
	const struct {
		kaMat3 m3;
		kaMat4 m4;
	} cases[] = {
		{ a.ToMat3(), a.ToMat4() },
		{ q.ToMat3(), q.ToMat4() },
		{ q.ToCQuat().ToMat3(), q.ToCQuat().ToMat4() },
		{ r.ToMat3(), r.ToMat4() },
	};
	for (const auto &c : cases) {
		for (int i = 0; i < 4; i++) {
			for (int j = 0; j < 4; j++) {
				const float expected = i < 3 && j < 3 ? c.m3[j][i] : (i == 3 && j == 3 ? 1.0f : 0.0f);
				EXPECT_EQ(c.m4[i][j], expected) << i << " " << j;
			}
		}
	}
}

TEST(Orientation, CompressedQuat) {
	const kaQuat q = kaAngles(20, 250, 40).ToQuat();
	const kaQuat negative = q.w < 0 ? q : -q;
	const kaCQuat c = negative.ToCQuat();
	EXPECT_EQ(c, kaCQuat(-negative.x, -negative.y, -negative.z));
	const kaQuat rebuilt = c.ToQuat();
	EXPECT_GE(rebuilt.w, 0.0f);
	EXPECT_TRUE(rebuilt.Compare(-negative, 1e-6f));
	EXPECT_LE(MaxDiff(c.ToMat3(), q.ToMat3()), 1e-6f);
	EXPECT_LE(MaxDiff(c.ToAngles().ToMat3(), q.ToMat3()), 1e-5f);
	EXPECT_LE(MaxDiff(c.ToRotation().ToMat3(), q.ToMat3()), 1e-5f);

	// Rounding just past unit length gives w = 0, not NaN.
	const kaCQuat over(0.6f, 0.8000001f, 0.0f);
	EXPECT_FALSE(std::isnan(over.ToQuat().w));
}

TEST(Orientation, AngularVelocity) {
	const float s = std::sin(kaMath::PI / 4.0f);
	const kaQuat q(0, 0, s, s);
	// The quaternion form gives the half angle, the others the full angle.
	ExpectVec(q.ToAngularVelocity(), 0, 0, kaMath::PI / 4.0f, 1e-6f);
	ExpectVec(q.ToRotation().ToAngularVelocity(), 0, 0, kaMath::PI / 2.0f, 1e-6f);
	ExpectVec(q.ToMat3().ToAngularVelocity(), 0, 0, kaMath::PI / 2.0f, 1e-6f);
	ExpectVec(kaAngles(0, 90, 0).ToAngularVelocity(), 0, 0, -kaMath::PI / 2.0f, 1e-6f);
	ExpectVec(kaQuat(0, 0, 0, 1).ToAngularVelocity(), 0, 0, 0);
}

TEST(Orientation, RotationMatrixIsCachedAndTurnsPoints) {
	const kaVec3 origin(1, -2, 3);
	const kaVec3 axis = kaVec3(1, 2, 2) / 3.0f;
	kaRotation r(origin, axis, 50);
	const kaMat3 &first = r.ToMat3();
	EXPECT_EQ(&first, &r.ToMat3());
	EXPECT_LE(MaxDiff(first, r.ToQuat().ToMat3()), 0.0f);

	// Points turn by the negative angle in the right-handed sense (the matrix multiplies row vectors).
	const Eigen::Vector3d axisD(1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0);
	const Eigen::Vector3d originD(1, -2, 3);
	for (const double angle : { 50.0, -120.0 }) {
		r.SetAngle(static_cast<float>(angle));
		kaVec3 p(4, 5, -6);
		r.RotatePoint(p);
		const Eigen::Vector3d expected =
			Eigen::AngleAxisd(RotationRadians(-angle), axisD) * (Eigen::Vector3d(4, 5, -6) - originD) + originD;
		ExpectVec(p, static_cast<float>(expected.x()), static_cast<float>(expected.y()),
			static_cast<float>(expected.z()), 1e-5f);
	}

	// Setting anything clears the cache.
	const kaMat3 before = r.ToMat3();
	r.SetVec(0, 0, 1);
	EXPECT_NE(r.ToMat3(), before);
	EXPECT_LE(MaxDiff(r.ToAngles().ToMat3(), r.ToMat3()), 1e-5f);
	ExpectVec(r.ToAngularVelocity(), 0, 0, -120.0f * kaMath::M_DEG2RAD, 1e-6f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
