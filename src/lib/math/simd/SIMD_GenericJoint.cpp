#include "lib/math/simd/SIMD_Generic.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/JointTransform.h"
#include "lib/geometry/SilTraceVert.h"
#include "lib/math/Quat.h"
#include "lib/math/Vector.h"

/*
==============================================================
	Joints and skinning

	Every row sum is written out in the order it is defined in (m0·x + m1·y + m2·z + m3, left
	to right): the SSE2 processor reproduces these sums bit for bit.
==============================================================
*/

namespace {

inline const kaJointMat &JointAtOffset(const kaJointMat *joints, const int byteOffset) {
	return *reinterpret_cast<const kaJointMat *>(reinterpret_cast<const unsigned char *>(joints) + byteOffset);
}

// M · v with all four components of v: w = 1 applies the translation, w = 0 does not.
inline kaVec3 MulVec4(const kaJointMat &j, const kaVec4 &v) {
	const float *m = j.mat;
	return kaVec3(
		m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w,
		m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7] * v.w,
		m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11] * v.w);
}

// dst = p · c as affine transforms. Both inputs are read before dst is written, so dst may be
// either of them.
inline void MultiplyAffine(float *dst, const float *p, const float *c) {
	float r[12];
	for (int row = 0; row < 3; row++) {
		const float p0 = p[row * 4 + 0];
		const float p1 = p[row * 4 + 1];
		const float p2 = p[row * 4 + 2];
		const float p3 = p[row * 4 + 3];
		r[row * 4 + 0] = p0 * c[0] + p1 * c[4] + p2 * c[8];
		r[row * 4 + 1] = p0 * c[1] + p1 * c[5] + p2 * c[9];
		r[row * 4 + 2] = p0 * c[2] + p1 * c[6] + p2 * c[10];
		r[row * 4 + 3] = p0 * c[3] + p1 * c[7] + p2 * c[11] + p3;
	}
	std::memcpy(dst, r, sizeof(r));
}

/*
	Bounds of the skinning kernels: they start at the origin, so the box always contains it, and
	grow by a branch-free midpoint form. It equals min and max up to rounding; it is kept because
	stored results and the self-test compare against it.
*/
inline void BoundsZero(kaBounds &bounds) {
	bounds[0].Set(0.0f, 0.0f, 0.0f);
	bounds[1].Set(0.0f, 0.0f, 0.0f);
}

inline void BoundsAddPoint(kaBounds &bounds, const kaVec3 &p) {
	for (int i = 0; i < 3; i++) {
		const float oldMin = bounds[0][i];
		const float mMin = (oldMin + p[i]) * 0.5f;
		const float hMin = std::fabs(oldMin - mMin);
		bounds[0][i] = mMin - hMin;

		const float oldMax = bounds[1][i];
		const float mMax = (oldMax + p[i]) * 0.5f;
		const float hMax = std::fabs(oldMax - mMax);
		bounds[1][i] = hMax + mMax;
	}
}

inline void ReadFloats(float *dst, const unsigned char *src, const int count) {
	std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(float));
}

} // namespace

void kaSIMD_Generic::BlendJoints(kaJointQuat *joints, const kaJointQuat *blendJoints, const float lerp, const int *index, const int numJoints) {
	for (int i = 0; i < numJoints; i++) {
		const int j = index[i];
		joints[j].q.Slerp(joints[j].q, blendJoints[j].q, lerp);
		joints[j].t.Lerp(joints[j].t, blendJoints[j].t, lerp);
	}
}

// The transpose of the quaternion's 3x3 matrix, with the translation in column 3.
void kaSIMD_Generic::ConvertJointQuatsToJointMats(kaJointMat *jointMats, const kaJointQuat *jointQuats, const int numJoints) {
	for (int i = 0; i < numJoints; i++) {
		const kaMat3 r = jointQuats[i].q.ToMat3();
		const kaVec3 t = jointQuats[i].t;
		float *m = jointMats[i].mat;
		m[0 * 4 + 0] = r[0][0];
		m[0 * 4 + 1] = r[1][0];
		m[0 * 4 + 2] = r[2][0];
		m[0 * 4 + 3] = t.x;
		m[1 * 4 + 0] = r[0][1];
		m[1 * 4 + 1] = r[1][1];
		m[1 * 4 + 2] = r[2][1];
		m[1 * 4 + 3] = t.y;
		m[2 * 4 + 0] = r[0][2];
		m[2 * 4 + 1] = r[1][2];
		m[2 * 4 + 2] = r[2][2];
		m[2 * 4 + 3] = t.z;
	}
}

void kaSIMD_Generic::ConvertJointMatsToJointQuats(kaJointQuat *jointQuats, const kaJointMat *jointMats, const int numJoints) {
	for (int i = 0; i < numJoints; i++) {
		jointQuats[i] = jointMats[i].ToJointQuat();
	}
}

// Parents come before their children, so each parent is already in model space here.
void kaSIMD_Generic::TransformJoints(kaJointMat *jointMats, const int *parents, const int firstJoint, const int lastJoint) {
	for (int i = firstJoint; i <= lastJoint; i++) {
		MultiplyAffine(jointMats[i].mat, jointMats[parents[i]].mat, jointMats[i].mat);
	}
}

// Inverse of TransformJoints for orthonormal rotations: remove the parent's translation, then
// apply the transpose of its rotation.
void kaSIMD_Generic::UntransformJoints(kaJointMat *jointMats, const int *parents, const int firstJoint, const int lastJoint) {
	for (int i = lastJoint; i >= firstJoint; i--) {
		float p[12];
		std::memcpy(p, jointMats[parents[i]].mat, sizeof(p));
		float *c = jointMats[i].mat;
		c[0 * 4 + 3] -= p[0 * 4 + 3];
		c[1 * 4 + 3] -= p[1 * 4 + 3];
		c[2 * 4 + 3] -= p[2 * 4 + 3];
		float r[12];
		for (int row = 0; row < 3; row++) {
			for (int col = 0; col < 4; col++) {
				r[row * 4 + col] = p[0 * 4 + row] * c[0 * 4 + col] + p[1 * 4 + row] * c[1 * 4 + col] + p[2 * 4 + row] * c[2 * 4 + col];
			}
		}
		std::memcpy(c, r, sizeof(r));
	}
}

void kaSIMD_Generic::MultiplyJoints(kaJointMat *result, const kaJointMat *joints1, const kaJointMat *joints2, const int numJoints) {
	for (int i = 0; i < numJoints; i++) {
		MultiplyAffine(result[i].mat, joints1[i].mat, joints2[i].mat);
	}
}

/*
	A vertex's influences are consecutive weight records; the record whose toNextVertex equals the
	record size is its last. The weights are already folded into the base vectors here.
*/
void kaSIMD_Generic::TransformVertsNew(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int) {
	BoundsZero(bounds);
	int j = 0;
	for (int i = 0; i < numVerts; i++) {
		kaVec3 v = MulVec4(JointAtOffset(joints, weights[j].jointOffset), base[j]);
		while (weights[j].toNextVertex != static_cast<int>(sizeof(jointWeight_t))) {
			j++;
			v += MulVec4(JointAtOffset(joints, weights[j].jointOffset), base[j]);
		}
		j++;
		verts[i].xyz = v;
		BoundsAddPoint(bounds, v);
	}
}

namespace {

// Position, normal and the two tangents of one vertex from its blended matrix.
inline void TransformVertFrame(kaDrawVert &vert, const kaJointMat &blend, const kaVec4 *base) {
	vert.xyz = MulVec4(blend, base[0]);
	vert.normal = MulVec4(blend, base[1]);
	vert.tangents[0] = MulVec4(blend, base[2]);
	vert.tangents[1] = MulVec4(blend, base[3]);
}

} // namespace

void kaSIMD_Generic::TransformVertsAndTangents(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int) {
	BoundsZero(bounds);
	int j = 0;
	for (int i = 0; i < numVerts; i++) {
		kaJointMat blend;
		{
			const float w = weights[j].weight;
			const float *m = JointAtOffset(joints, weights[j].jointOffset).mat;
			for (int k = 0; k < 12; k++) {
				blend.mat[k] = w * m[k];
			}
		}
		while (weights[j].toNextVertex != static_cast<int>(sizeof(jointWeight_t))) {
			j++;
			const float w = weights[j].weight;
			const float *m = JointAtOffset(joints, weights[j].jointOffset).mat;
			for (int k = 0; k < 12; k++) {
				blend.mat[k] += w * m[k];
			}
		}
		j++;
		TransformVertFrame(verts[i], blend, base + 4 * i);
		BoundsAddPoint(bounds, verts[i].xyz);
	}
}

// Only the first influence of each vertex, at full weight; the others are stepped over unread.
void kaSIMD_Generic::TransformVertsAndTangentsFast(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int) {
	BoundsZero(bounds);
	const unsigned char *w = reinterpret_cast<const unsigned char *>(weights);
	for (int i = 0; i < numVerts; i++) {
		const jointWeight_t *first = reinterpret_cast<const jointWeight_t *>(w);
		TransformVertFrame(verts[i], JointAtOffset(joints, first->jointOffset), base + 4 * i);
		BoundsAddPoint(bounds, verts[i].xyz);
		w += first->toNextVertex;
	}
}

// Index pairs: byte offset of the joint matrix, then a flag that is set on a vertex's last influence.
void kaSIMD_Generic::TransformVerts(kaDrawVert *verts, const int numVerts, const kaJointMat *joints, const kaVec4 *base, const int *index, const int) {
	int j = 0;
	for (int i = 0; i < numVerts; i++) {
		kaVec3 v = MulVec4(JointAtOffset(joints, index[2 * j + 0]), base[j]);
		while (index[2 * j + 1] == 0) {
			j++;
			v += MulVec4(JointAtOffset(joints, index[2 * j + 0]), base[j]);
		}
		j++;
		verts[i].xyz = v;
	}
}

// 4x4 row-major b[j] · a[j] with the last row 0 0 0 1.
void kaSIMD_Generic::JointMat_MultiplyMats(float *dst, const kaJointMat *a, const kaJointMat *b, int *indexes, const int count) {
	for (int i = 0; i < count; i++) {
		const int j = indexes[i];
		float *out = dst + 16 * i;
		MultiplyAffine(out, b[j].mat, a[j].mat);
		out[12] = 0.0f;
		out[13] = 0.0f;
		out[14] = 0.0f;
		out[15] = 1.0f;
	}
}

/*
	Silhouette-trace skinning. Records have a caller-given stride and may be unaligned, so they are
	read by copying. Joint k's transform is the first 12 floats of the 16-float block at 16·k.
	With no vertex the bounds keep their start values and nothing else is read or written.
*/
namespace {

inline void TransformPoint(float out[3], const float *m, const float p[3]) {
	out[0] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3];
	out[1] = m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7];
	out[2] = m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11];
}

inline void MinMaxStart(kaVec3 &min, kaVec3 &max) {
	min.Set(FLT_MAX, FLT_MAX, FLT_MAX);
	max.Set(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

inline void MinMaxStrict(kaVec3 &min, kaVec3 &max, const float p[3]) {
	for (int k = 0; k < 3; k++) {
		if (p[k] < min[k]) {
			min[k] = p[k];
		}
		if (p[k] > max[k]) {
			max[k] = p[k];
		}
	}
}

} // namespace

void kaSIMD_Generic::TransformVertsMinMax4Bone(moSilTraceVertT *dst, kaVec3 &min, kaVec3 &max, unsigned char *vertexData, const int stride, const int numVerts, float *matrices) {
	kaVec3 mn, mx;
	MinMaxStart(mn, mx);
	for (int i = 0; i < numVerts; i++) {
		const unsigned char *record = vertexData + static_cast<ptrdiff_t>(i) * stride;
		float p[3];
		float w[4];
		ReadFloats(p, record, 3);
		ReadFloats(w, record + 16, 4);
		float t[4][3];
		for (int k = 0; k < 4; k++) {
			TransformPoint(t[k], matrices + 16 * record[12 + k], p);
			t[k][0] *= w[k];
			t[k][1] *= w[k];
			t[k][2] *= w[k];
		}
		float pos[3];
		for (int c = 0; c < 3; c++) {
			pos[c] = ((t[0][c] + t[1][c]) + t[2][c]) + t[3][c];
		}
		dst[i].x = pos[0];
		dst[i].y = pos[1];
		dst[i].z = pos[2];
		MinMaxStrict(mn, mx, pos);
	}
	min = mn;
	max = mx;
}

void kaSIMD_Generic::TransformVertsMinMax1Bone(moSilTraceVertT *dst, kaVec3 &min, kaVec3 &max, unsigned char *vertexData, const int stride, const int numVerts, float *matrices) {
	kaVec3 mn, mx;
	MinMaxStart(mn, mx);
	for (int i = 0; i < numVerts; i++) {
		const unsigned char *record = vertexData + static_cast<ptrdiff_t>(i) * stride;
		float p[3];
		ReadFloats(p, record, 3);
		float pos[3];
		TransformPoint(pos, matrices + 16 * record[12], p);
		dst[i].x = pos[0];
		dst[i].y = pos[1];
		dst[i].z = pos[2];
		MinMaxStrict(mn, mx, pos);
	}
	min = mn;
	max = mx;
}
