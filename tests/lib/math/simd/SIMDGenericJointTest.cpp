/*
 * Exercises the joint and skinning kernels of kaSIMD_Generic through a kaSIMDProcessor reference
 * and compares them with hand-worked numbers or a plain double-precision reference. Random joints
 * start as unit quaternions and become matrices through ConvertJointQuatsToJointMats, so the
 * matrix tests lean on the conversion that the first test pins. The skinning tests derive from the
 * same fixture but use two pure translations, which keeps the expected positions easy to add up. A
 * joint matrix is 12 floats in three rows, with the translation at indexes 3, 7 and 11.
 */
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/JointTransform.h"
#include "lib/geometry/SilTraceVert.h"
#include "lib/math/Quat.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD_Generic.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// GoogleTest builds a new fixture object for each test, so rng restarts from the same seed and a
// test's random joints do not depend on which tests ran before it.
class SIMDGenericJointTest : public ::testing::Test {
protected:
	kaSIMD_Generic generic;
	kaSIMDProcessor &simd = generic;
	std::mt19937 rng{ 1234 };

	float Uniform(const float lo, const float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

	kaJointQuat RandomJointQuat() {
		kaJointQuat jq;
		// C++ does not fix the order in which these arguments are evaluated, so a given draw may
		// land in another component under another compiler. Tests must not rely on particular
		// random values.
		jq.q.Set(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
		jq.q.Normalize();
		jq.t.Set(Uniform(-50, 50), Uniform(-50, 50), Uniform(-50, 50));
		jq.w = 0.0f;
		return jq;
	}

	kaJointMat RandomJointMat() {
		const kaJointQuat jq = RandomJointQuat();
		kaJointMat m;
		simd.ConvertJointQuatsToJointMats(&m, &jq, 1);
		return m;
	}
};

kaJointMat Translation(const float x, const float y, const float z) {
	kaJointMat m;
	const float v[12] = { 1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z };
	std::memcpy(m.mat, v, sizeof(v));
	return m;
}

// A point through an affine joint matrix, in double.
kaVec3 Apply(const kaJointMat &m, const kaVec3 &p) {
	double r[3];
	for (int row = 0; row < 3; row++) {
		// A double holds the product of two floats exactly, so the reference adds far less
		// rounding than a float kernel. The last term is added unscaled, which treats p as a point
		// (w = 1).
		r[row] = double(m.mat[row * 4 + 0]) * p.x + double(m.mat[row * 4 + 1]) * p.y + double(m.mat[row * 4 + 2]) * p.z + m.mat[row * 4 + 3];
	}
	return kaVec3(float(r[0]), float(r[1]), float(r[2]));
}

void ExpectVecNear(const kaVec3 &a, const kaVec3 &b, const float eps) {
	EXPECT_NEAR(a.x, b.x, eps);
	EXPECT_NEAR(a.y, b.y, eps);
	EXPECT_NEAR(a.z, b.z, eps);
}

TEST_F(SIMDGenericJointTest, QuatToMatRowsAndTranslation) {
	kaJointQuat jq;
	jq.q.Set(0, 0, 0, 1);
	jq.t.Set(1, 2, 3);
	jq.w = 0;
	kaJointMat m;
	simd.ConvertJointQuatsToJointMats(&m, &jq, 1);
	const float expected[12] = { 1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3 };
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(m.mat[i], expected[i]) << i;
	}

	// The rows as written out from the quaternion, bit for bit: this pins the orientation
	// (a transposed matrix would rotate the other way).
	for (int n = 0; n < 20; n++) {
		jq = RandomJointQuat();
		simd.ConvertJointQuatsToJointMats(&m, &jq, 1);
		const float x = jq.q.x, y = jq.q.y, z = jq.q.z, w = jq.q.w;
		const float x2 = 2 * x, y2 = 2 * y, z2 = 2 * z;
		// The grouping inside the parentheses matters, because another order of the same sums may
		// round to other bits. With q = (0, 0, s, s) and s = sqrt(0.5), row 0 is about (0, 1, 0)
		// and row 1 about (-1, 0, 0), so the x axis turns to -y.
		const float rows[12] = {
			1 - (y * y2 + z * z2), x * y2 + w * z2, x * z2 - w * y2, jq.t.x,
			x * y2 - w * z2, 1 - (z * z2 + x * x2), y * z2 + w * x2, jq.t.y,
			x * z2 + w * y2, y * z2 - w * x2, 1 - (x * x2 + y * y2), jq.t.z,
		};
		for (int i = 0; i < 12; i++) {
			EXPECT_EQ(std::bit_cast<uint32_t>(m.mat[i]), std::bit_cast<uint32_t>(rows[i])) << n << " " << i;
		}
	}
}

TEST_F(SIMDGenericJointTest, MatToQuatRoundTripAndWritesTrailingFloat) {
	const int n = 37;
	std::vector<kaJointQuat> quats(n), back(n);
	for (kaJointQuat &jq : quats) {
		jq = RandomJointQuat();
	}
	std::vector<kaJointMat> mats(n);
	simd.ConvertJointQuatsToJointMats(mats.data(), quats.data(), n);
	// Every float starts as 0x7f7f7f7f, about 3.4e38, so a trailing w that the kernel skips cannot
	// pass for zero.
	std::memset(back.data(), 0x7f, sizeof(kaJointQuat) * n);
	simd.ConvertJointMatsToJointQuats(back.data(), mats.data(), n);
	for (int i = 0; i < n; i++) {
		// q and -q are the same rotation.
		const float sign = (quats[i].q.x * back[i].q.x + quats[i].q.y * back[i].q.y + quats[i].q.z * back[i].q.z + quats[i].q.w * back[i].q.w) < 0 ? -1.0f : 1.0f;
		EXPECT_TRUE(back[i].q.Compare(quats[i].q * sign, 1e-5f)) << i;
		EXPECT_EQ(back[i].t, quats[i].t) << i;
		EXPECT_EQ(std::bit_cast<uint32_t>(back[i].w), 0u) << i;
	}
}

TEST_F(SIMDGenericJointTest, TransformJointsRangeAndInverse) {
	const int n = 8;
	// Each joint after the root has a parent with a lower number, so one upward pass finds every
	// parent already in model space. Joint 0 names itself and stays outside the ranges used below.
	const int parents[n] = { 0, 0, 1, 1, 3, 0, 5, 6 };
	std::vector<kaJointMat> local(n);
	for (kaJointMat &m : local) {
		m = RandomJointMat();
	}

	// last < first changes nothing.
	std::vector<kaJointMat> mats = local;
	simd.TransformJoints(mats.data(), parents, 4, 3);
	simd.UntransformJoints(mats.data(), parents, 4, 3);
	EXPECT_EQ(std::memcmp(mats.data(), local.data(), sizeof(kaJointMat) * n), 0);

	// first == last transforms exactly that joint.
	simd.TransformJoints(mats.data(), parents, 4, 4);
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(std::memcmp(&mats[i], &local[i], sizeof(kaJointMat)) == 0, i != 4) << i;
	}

	// Model space: a point in joint 4's frame lands where applying the chain 4, 3, 1, 0 puts it.
	mats = local;
	// The range includes both ends. Starting at 1 leaves the root alone, since its local matrix is
	// already its model matrix.
	simd.TransformJoints(mats.data(), parents, 1, n - 1);
	const kaVec3 p(3, -2, 7);
	ExpectVecNear(Apply(mats[4], p), Apply(local[0], Apply(local[1], Apply(local[3], Apply(local[4], p)))), 1e-3f);

	// Undoing in place has to take children before parents: joint 4 needs joint 3 still in model
	// space to get its local matrix back.
	simd.UntransformJoints(mats.data(), parents, 1, n - 1);
	for (int i = 0; i < n; i++) {
		for (int k = 0; k < 12; k++) {
			EXPECT_NEAR(mats[i].mat[k], local[i].mat[k], 1e-3f) << i << " " << k;
		}
	}
}

TEST_F(SIMDGenericJointTest, MultiplyJointsAndMultiplyMats) {
	const int n = 5;
	std::vector<kaJointMat> a(n), b(n), ab(n);
	for (int i = 0; i < n; i++) {
		a[i] = RandomJointMat();
		b[i] = RandomJointMat();
	}
	simd.MultiplyJoints(ab.data(), a.data(), b.data(), n);
	const kaVec3 p(1.5f, -4, 2);
	for (int i = 0; i < n; i++) {
		ExpectVecNear(Apply(ab[i], p), Apply(a[i], Apply(b[i], p)), 1e-3f);
	}

	// Listed pairs only, as b·a, with a fourth row 0 0 0 1.
	int indexes[3] = { 4, 0, 2 };
	std::vector<float> out(16 * 3);
	simd.JointMat_MultiplyMats(out.data(), a.data(), b.data(), indexes, 3);
	for (int i = 0; i < 3; i++) {
		kaJointMat ba;
		// The arguments are swapped to get b·a. Output slots follow the list, not the joint
		// numbers, so slot 0 holds the pair for joint 4.
		simd.MultiplyJoints(&ba, &b[indexes[i]], &a[indexes[i]], 1);
		EXPECT_EQ(std::memcmp(&out[16 * i], ba.mat, sizeof(ba.mat)), 0) << i;
		EXPECT_EQ(out[16 * i + 12], 0.0f);
		EXPECT_EQ(out[16 * i + 13], 0.0f);
		EXPECT_EQ(out[16 * i + 14], 0.0f);
		EXPECT_EQ(out[16 * i + 15], 1.0f);
	}
}

TEST_F(SIMDGenericJointTest, BlendJointsTouchesListedJointsOnly) {
	std::vector<kaJointQuat> joints(3), blend(3);
	for (int i = 0; i < 3; i++) {
		joints[i] = RandomJointQuat();
		blend[i] = RandomJointQuat();
	}
	const std::vector<kaJointQuat> before = joints;
	const int index[1] = { 1 };
	simd.BlendJoints(joints.data(), blend.data(), 1.0f, index, 1);
	EXPECT_EQ(std::memcmp(&joints[0], &before[0], sizeof(kaJointQuat)), 0);
	EXPECT_EQ(std::memcmp(&joints[2], &before[2], sizeof(kaJointQuat)), 0);
	EXPECT_EQ(joints[1].q, blend[1].q);
	EXPECT_EQ(joints[1].t, blend[1].t);

	joints = before;
	simd.BlendJoints(joints.data(), blend.data(), 0.25f, index, 1);
	kaQuat q;
	q.Slerp(before[1].q, blend[1].q, 0.25f);
	EXPECT_EQ(joints[1].q, q);
	// Translations blend linearly while rotations follow Slerp. Near 50 units neighbouring floats
	// are about 3.8e-6 apart, so 1e-5 allows just a few rounding steps.
	ExpectVecNear(joints[1].t, before[1].t + (blend[1].t - before[1].t) * 0.25f, 1e-5f);
}

// Skinning fixtures: joint 0 translates by (10, 0, 0), joint 1 by (0, 20, 0).
class SIMDGenericSkinTest : public SIMDGenericJointTest {
protected:
	kaJointMat joints[2] = { Translation(10, 0, 0), Translation(0, 20, 0) };
	static constexpr int J0 = 0;
	// Weight records and index pairs name a joint by its byte offset from the start of the joint
	// array, so the second joint is one matrix size in, not 1.
	static constexpr int J1 = static_cast<int>(sizeof(kaJointMat));
};

TEST_F(SIMDGenericSkinTest, TransformVertsNewSumsRunsAndBoundsContainOrigin) {
	// Vertex 0: joints 0 and 1 at weight 0.5 each, offset (2, 2, 2) folded in; vertex 1: joint 1 alone.
	const jointWeight_t w[3] = { { 0.5f, J0, 24 }, { 0.5f, J1, 12 }, { 1.0f, J1, 12 } };
	// Each base entry belongs to one influence and has the weight multiplied in already: 0.5 * (2,
	// 2, 2, 1). Joint 0 gives (6, 1, 1) and joint 1 gives (1, 11, 1), which add up to (7, 12, 2).
	const kaVec4 base[3] = { kaVec4(1, 1, 1, 0.5f), kaVec4(1, 1, 1, 0.5f), kaVec4(-1, 2, 3, 1) };
	kaDrawVert verts[2];
	kaBounds bounds;
	simd.TransformVertsNew(verts, 2, bounds, joints, base, w, 3);
	EXPECT_EQ(verts[0].xyz, kaVec3(7, 12, 2));
	EXPECT_EQ(verts[1].xyz, kaVec3(-1, 22, 3));
	// No vertex goes below 12 in y or 2 in z; the zeros come from the origin, which this box
	// includes.
	EXPECT_EQ(bounds[0], kaVec3(-1, 0, 0));
	EXPECT_EQ(bounds[1], kaVec3(7, 22, 3));

	// One vertex at (5, 5, 5): the box still reaches the origin.
	const jointWeight_t one[1] = { { 1.0f, J0, 12 } };
	const kaVec4 b5[1] = { kaVec4(-5, 5, 5, 1) };
	simd.TransformVertsNew(verts, 1, bounds, joints, b5, one, 1);
	EXPECT_EQ(verts[0].xyz, kaVec3(5, 5, 5));
	EXPECT_EQ(bounds[0], kaVec3(0, 0, 0));
	EXPECT_EQ(bounds[1], kaVec3(5, 5, 5));

	// No vertex: zero bounds, nothing read.
	bounds[0].Set(1, 2, 3);
	simd.TransformVertsNew(nullptr, 0, bounds, nullptr, nullptr, nullptr, 0);
	EXPECT_EQ(bounds[0], kaVec3(0, 0, 0));
	EXPECT_EQ(bounds[1], kaVec3(0, 0, 0));
}

TEST_F(SIMDGenericSkinTest, TransformVertsIndexPairs) {
	// Pairs of joint byte offset and end flag: a 1 closes the vertex, so the first two pairs build
	// vertex 0 and the third builds vertex 1. The count passed below is in pairs, not ints.
	const int index[6] = { J0, 0, J1, 1, J1, 1 };
	const kaVec4 base[3] = { kaVec4(1, 1, 1, 0.5f), kaVec4(1, 1, 1, 0.5f), kaVec4(-1, 2, 3, 1) };
	kaDrawVert verts[2];
	simd.TransformVerts(verts, 2, joints, base, index, 3);
	EXPECT_EQ(verts[0].xyz, kaVec3(7, 12, 2));
	EXPECT_EQ(verts[1].xyz, kaVec3(-1, 22, 3));
}

TEST_F(SIMDGenericSkinTest, TransformVertsAndTangentsBlendAndFast) {
	// One vertex with three influences: 0.25 joint 0, 0.25 joint 1, 0.5 joint 0.
	const jointWeight_t weights[3] = { { 0.25f, J0, 36 }, { 0.25f, J1, 24 }, { 0.5f, J0, 12 } };
	// Position moves with the translation (w = 1); normal and tangents (w = 0) do not.
	const kaVec4 base[4] = { kaVec4(1, 2, 3, 1), kaVec4(0, 0, 1, 0), kaVec4(1, 0, 0, 0), kaVec4(0, 1, 0, 0) };
	kaDrawVert v[1];
	kaBounds bounds;
	simd.TransformVertsAndTangents(v, 1, bounds, joints, base, weights, 3);
	// Here base has four vectors per vertex and no weights folded in. Joint 0 totals 0.75 and
	// joint 1 has 0.25, hence 7.5 in x and 5 in y.
	EXPECT_EQ(v[0].xyz, kaVec3(1 + 7.5f, 2 + 5, 3));
	EXPECT_EQ(v[0].normal, kaVec3(0, 0, 1));
	EXPECT_EQ(v[0].tangents[0], kaVec3(1, 0, 0));
	EXPECT_EQ(v[0].tangents[1], kaVec3(0, 1, 0));
	EXPECT_EQ(bounds[1], kaVec3(8.5f, 7, 3));

	// Fast form: first influence alone at full weight; the next vertex is found through
	// toNextVertex, and the other records are not read.
	const jointWeight_t first = { 0.25f, J0, 36 };
	// Neither fast weight is 1, so a kernel that applied them would move the first vertex by 2.5
	// instead of 10.
	const jointWeight_t second = { 0.9f, J1, 12 };
	jointWeight_t fast[4];
	fast[0] = first;
	// These bytes make both weights NaN and both offsets -1, so using the records would spoil the
	// result. The 36 in fast[0] jumps over three 12-byte records to fast[3].
	std::memset(&fast[1], 0xff, sizeof(jointWeight_t) * 2);
	fast[3] = second;
	const kaVec4 base2[8] = { base[0], base[1], base[2], base[3], kaVec4(0, 0, 0, 1), base[1], base[2], base[3] };
	kaDrawVert v2[2];
	simd.TransformVertsAndTangentsFast(v2, 2, bounds, joints, base2, fast, 4);
	EXPECT_EQ(v2[0].xyz, kaVec3(11, 2, 3));
	EXPECT_EQ(v2[1].xyz, kaVec3(0, 20, 0));
	EXPECT_EQ(v2[1].normal, kaVec3(0, 0, 1));
	EXPECT_EQ(bounds[0], kaVec3(0, 0, 0));
	EXPECT_EQ(bounds[1], kaVec3(11, 20, 3));
}

// Records with a caller stride, read at an odd address so nothing may assume alignment.
TEST_F(SIMDGenericSkinTest, TransformVertsMinMaxBones) {
	float transforms[32] = {};
	std::memcpy(transforms + 0, joints[0].mat, sizeof(joints[0].mat));
	std::memcpy(transforms + 16, joints[1].mat, sizeof(joints[1].mat));

	// A record takes 32 bytes (position at 0, four bone numbers at 12, four weights at 16), which
	// leaves 4 spare bytes that the stride must skip.
	const int stride = 36;
	std::unique_ptr<unsigned char[]> storage(new unsigned char[1 + 2 * stride]());
	unsigned char *data = storage.get() + 1;
	auto putRecord = [&](const int i, const kaVec3 &p, const unsigned char j[4], const float w[4]) {
		unsigned char *r = data + i * stride;
		std::memcpy(r, &p.x, 12);
		std::memcpy(r + 12, j, 4);
		std::memcpy(r + 16, w, 16);
	};
	const unsigned char j0[4] = { 0, 1, 1, 0 };
	// Bone 1 appears twice and totals 0.5, so the vertex moves by (5, 10, 0) to (6, 12, 3).
	const float w0[4] = { 0.5f, 0.25f, 0.25f, 0.0f };
	const unsigned char j1[4] = { 1, 0, 0, 0 };
	const float w1[4] = { 1.0f, 0.0f, 0.0f, 0.0f };
	putRecord(0, kaVec3(1, 2, 3), j0, w0);
	putRecord(1, kaVec3(-4, -5, -6), j1, w1);

	moSilTraceVertT out[2];
	out[0].w = out[1].w = 42.0f;
	kaVec3 mn, mx;
	simd.TransformVertsMinMax4Bone(out, mn, mx, data, stride, 2, transforms);
	EXPECT_EQ(kaVec3(out[0].x, out[0].y, out[0].z), kaVec3(6, 12, 3));
	EXPECT_EQ(kaVec3(out[1].x, out[1].y, out[1].z), kaVec3(-4, 15, -6));
	EXPECT_EQ(out[0].w, 42.0f);
	// The minimum in y is 12, not 0: unlike the bounds of TransformVertsNew, this box leaves out
	// the origin.
	EXPECT_EQ(mn, kaVec3(-4, 12, -6));
	EXPECT_EQ(mx, kaVec3(6, 15, 3));

	// The one-bone form takes the first bone at full weight, so vertex 0 moves by 10 and not by
	// the 5 that its 0.5 weight would give.
	simd.TransformVertsMinMax1Bone(out, mn, mx, data, stride, 2, transforms);
	EXPECT_EQ(kaVec3(out[0].x, out[0].y, out[0].z), kaVec3(11, 2, 3));
	EXPECT_EQ(kaVec3(out[1].x, out[1].y, out[1].z), kaVec3(-4, 15, -6));
	EXPECT_EQ(mn, kaVec3(-4, 2, -6));
	EXPECT_EQ(mx, kaVec3(11, 15, 3));

	// No vertex: start values, and no record, output or transform is touched.
	for (int numVerts : { 0, -3 }) {
		mn.Set(1, 1, 1);
		mx.Set(1, 1, 1);
		simd.TransformVertsMinMax4Bone(nullptr, mn, mx, nullptr, stride, numVerts, nullptr);
		// With no vertices the box comes back inverted, minimum above maximum, so a caller has to
		// check the count before using it as an extent.
		EXPECT_EQ(mn, kaVec3(FLT_MAX, FLT_MAX, FLT_MAX));
		EXPECT_EQ(mx, kaVec3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
		mn.Set(1, 1, 1);
		simd.TransformVertsMinMax1Bone(nullptr, mn, mx, nullptr, stride, numVerts, nullptr);
		EXPECT_EQ(mn, kaVec3(FLT_MAX, FLT_MAX, FLT_MAX));
		EXPECT_EQ(mx, kaVec3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
