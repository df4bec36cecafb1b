#include "lib/math/simd/SIMD_SSE2.h"

#include <cstdint>
#include <limits>

#include <emmintrin.h>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/JointTransform.h"
#include "lib/geometry/SilTraceVert.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

#include "lib/math/MathNames.h"
#include "lib/math/simd/SIMD_AVX2.h"

/*
	Every sum below is formed in the order the generic code forms it, so switching processors
	never moves a vertex. Loads and stores are unaligned throughout, and a record is only read
	with a 16-byte load where those 16 bytes belong to it.
*/

namespace {

inline __m128 Splat(const float f) {
	return _mm_set1_ps(f);
}

// The x, y and z lanes of v into three consecutive floats; the fourth float is not touched.
inline void SSE2Store3(float *dst, const __m128 v) {
	_mm_storel_pi(reinterpret_cast<__m64 *>(dst), v);
	_mm_store_ss(dst + 2, _mm_movehl_ps(v, v));
}

inline void SSE2Store3(kaVec3 &dst, const __m128 v) {
	SSE2Store3(&dst.x, v);
}

inline __m128 LoadVec3(const kaVec3 &v) {
	return _mm_setr_ps(v.x, v.y, v.z, 0.0f);
}

// Draw vertices are a cache line each and only their first 16 bytes are read. Where the loop also
// walks other arrays (the shadow cache's remap), asking for the vertex line a few vertices ahead
// keeps the loads fed. A prefetch never faults, so it may point past the array; the address is
// formed as an integer.
inline void PrefetchVert(const kaDrawVert *v, const int ahead) {
	_mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(v) + static_cast<uintptr_t>(ahead) * sizeof(kaDrawVert)), _MM_HINT_T0);
}

inline const float *Row(const kaJointMat &m, const int r) {
	return m.ToFloatPtr() + 4 * r;
}

inline const kaJointMat &JointAt(const kaJointMat *joints, const int byteOffset) {
	return *reinterpret_cast<const kaJointMat *>(reinterpret_cast<const unsigned char *>(joints) + byteOffset);
}

/*
	The three rows of a joint matrix times a four-component vector. Each row sum is
	((m0 x + m1 y) + m2 z) + m3 w, as the scalar code adds it. The products are transposed with
	the third row standing in for the missing fourth, which saves two shuffles; the fourth lane
	therefore repeats the third and is never stored.
*/
inline __m128 MulRows(const __m128 r0, const __m128 r1, const __m128 r2, const __m128 v) {
	const __m128 p0 = _mm_mul_ps(r0, v);
	const __m128 p1 = _mm_mul_ps(r1, v);
	const __m128 p2 = _mm_mul_ps(r2, v);
	const __m128 lo = _mm_unpacklo_ps(p0, p1);
	const __m128 hi = _mm_unpackhi_ps(p0, p1);
	const __m128 x = _mm_shuffle_ps(lo, p2, _MM_SHUFFLE(0, 0, 1, 0));
	const __m128 y = _mm_shuffle_ps(lo, p2, _MM_SHUFFLE(1, 1, 3, 2));
	const __m128 z = _mm_shuffle_ps(hi, p2, _MM_SHUFFLE(2, 2, 1, 0));
	const __m128 w = _mm_shuffle_ps(hi, p2, _MM_SHUFFLE(3, 3, 3, 2));
	return _mm_add_ps(_mm_add_ps(_mm_add_ps(x, y), z), w);
}

inline __m128 MulJoint(const kaJointMat &m, const __m128 v) {
	return MulRows(_mm_loadu_ps(Row(m, 0)), _mm_loadu_ps(Row(m, 1)), _mm_loadu_ps(Row(m, 2)), v);
}

/*
	One affine product row: r0 row0 + r1 row1 + r2 row2 + (0, 0, 0, r3). The rotation lanes get
	a +0 added, which is why a -0 entry comes out as +0.
*/
inline __m128 AffineRow(const float *p, const __m128 c0, const __m128 c1, const __m128 c2) {
	const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Splat(p[0]), c0), _mm_mul_ps(Splat(p[1]), c1)), _mm_mul_ps(Splat(p[2]), c2));
	return _mm_add_ps(sum, _mm_setr_ps(0.0f, 0.0f, 0.0f, p[3]));
}

inline void AffineMultiply(float *out, const kaJointMat &p, const kaJointMat &c) {
	const __m128 c0 = _mm_loadu_ps(Row(c, 0));
	const __m128 c1 = _mm_loadu_ps(Row(c, 1));
	const __m128 c2 = _mm_loadu_ps(Row(c, 2));
	const float *pr = p.ToFloatPtr();
	const __m128 o0 = AffineRow(pr + 0, c0, c1, c2);
	const __m128 o1 = AffineRow(pr + 4, c0, c1, c2);
	const __m128 o2 = AffineRow(pr + 8, c0, c1, c2);
	// Everything is read before anything is written, so the output may be either input.
	_mm_storeu_ps(out + 0, o0);
	_mm_storeu_ps(out + 4, o1);
	_mm_storeu_ps(out + 8, o2);
}

// Running bounds of skinned positions: they start at the origin and take exact minima and
// maxima. The operand order keeps the old value unless the new one is strictly beyond it.
struct SkinBounds {
	__m128 min = _mm_setzero_ps();
	__m128 max = _mm_setzero_ps();

	void Add(const __m128 p) {
		min = _mm_min_ps(p, min);
		max = _mm_max_ps(p, max);
	}
	void Store(kaBounds &bounds) const {
		SSE2Store3(bounds[0], min);
		SSE2Store3(bounds[1], max);
	}
};

void ZeroBounds(kaBounds &bounds) {
	bounds[0].Set(0.0f, 0.0f, 0.0f);
	bounds[1].Set(0.0f, 0.0f, 0.0f);
}

const int LAST_WEIGHT = static_cast<int>(sizeof(jointWeight_t));

const int PREFETCH_VERTS = 8;

} // namespace

const char *kaSIMD_SSE2::GetName() const {
	return "SSE2";
}

/*
==============================================================
	Dot products
==============================================================
*/

void kaSIMD_SSE2::Dot(float *dst, const kaVec3 &constant, const kaPlane *src, const int count) {
	const kaVec3 c = constant;
	const __m128 cx = Splat(c.x);
	const __m128 cy = Splat(c.y);
	const __m128 cz = Splat(c.z);
	int i = SIMD_AVX2_InUse() ? SIMD_AVX2_Dot(dst, c, src, count) : 0;
	for (; i + 4 <= count; i += 4) {
		__m128 a = _mm_loadu_ps(&src[i + 0].a);
		__m128 b = _mm_loadu_ps(&src[i + 1].a);
		__m128 cc = _mm_loadu_ps(&src[i + 2].a);
		__m128 d = _mm_loadu_ps(&src[i + 3].a);
		_MM_TRANSPOSE4_PS(a, b, cc, d);
		const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, a), _mm_mul_ps(cy, b)), _mm_mul_ps(cz, cc));
		_mm_storeu_ps(dst + i, _mm_add_ps(sum, d));
	}
	for (; i < count; i++) {
		dst[i] = (c.x * src[i].a + c.y * src[i].b + c.z * src[i].c) + src[i].d;
	}
}

void kaSIMD_SSE2::Dot(float *dst, const kaVec3 &constant, const kaDrawVert *src, const int count) {
	const kaVec3 c = constant;
	const __m128 cx = Splat(c.x);
	const __m128 cy = Splat(c.y);
	const __m128 cz = Splat(c.z);
	int i = 0;
	for (; i + 4 <= count; i += 4) {
		// Position and the colour bytes; the colour lane is dropped.
		__m128 x = _mm_loadu_ps(&src[i + 0].xyz.x);
		__m128 y = _mm_loadu_ps(&src[i + 1].xyz.x);
		__m128 z = _mm_loadu_ps(&src[i + 2].xyz.x);
		__m128 w = _mm_loadu_ps(&src[i + 3].xyz.x);
		_MM_TRANSPOSE4_PS(x, y, z, w);
		_mm_storeu_ps(dst + i, _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, x), _mm_mul_ps(cy, y)), _mm_mul_ps(cz, z)));
	}
	for (; i < count; i++) {
		dst[i] = c * src[i].xyz;
	}
}

void kaSIMD_SSE2::Dot(float *dst, const kaPlane &constant, const kaVec3 *src, const int count) {
	const kaPlane c = constant;
	const __m128 ca = Splat(c.a);
	const __m128 cb = Splat(c.b);
	const __m128 cc = Splat(c.c);
	const __m128 cd = Splat(c.d);
	int i = SIMD_AVX2_InUse() ? SIMD_AVX2_Dot(dst, c, src, count) : 0;
	// Four packed vectors are exactly three 16-byte loads, aligned whenever the array is, and no
	// load reaches past the block; five shuffles sort them into x, y and z.
	for (; i + 4 <= count; i += 4) {
		const float *p = &src[i].x;
		const __m128 l0 = _mm_loadu_ps(p + 0); // x0 y0 z0 x1
		const __m128 l1 = _mm_loadu_ps(p + 4); // y1 z1 x2 y2
		const __m128 l2 = _mm_loadu_ps(p + 8); // z2 x3 y3 z3
		const __m128 xy23 = _mm_shuffle_ps(l1, l2, _MM_SHUFFLE(2, 1, 3, 2));
		const __m128 yz01 = _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(1, 0, 2, 1));
		const __m128 x = _mm_shuffle_ps(l0, xy23, _MM_SHUFFLE(2, 0, 3, 0));
		const __m128 y = _mm_shuffle_ps(yz01, xy23, _MM_SHUFFLE(3, 1, 2, 0));
		const __m128 z = _mm_shuffle_ps(yz01, l2, _MM_SHUFFLE(3, 0, 3, 1));
		const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ca, x), _mm_mul_ps(cb, y)), _mm_mul_ps(cc, z));
		_mm_storeu_ps(dst + i, _mm_add_ps(sum, cd));
	}
	for (; i < count; i++) {
		dst[i] = (c.a * src[i].x + c.b * src[i].y + c.c * src[i].z) + c.d;
	}
}

void kaSIMD_SSE2::Dot(float *dst, const kaPlane &constant, const kaDrawVert *src, const int count) {
	const kaPlane c = constant;
	const __m128 ca = Splat(c.a);
	const __m128 cb = Splat(c.b);
	const __m128 cc = Splat(c.c);
	const __m128 cd = Splat(c.d);
	int i = 0;
	for (; i + 4 <= count; i += 4) {
		__m128 x = _mm_loadu_ps(&src[i + 0].xyz.x);
		__m128 y = _mm_loadu_ps(&src[i + 1].xyz.x);
		__m128 z = _mm_loadu_ps(&src[i + 2].xyz.x);
		__m128 w = _mm_loadu_ps(&src[i + 3].xyz.x);
		_MM_TRANSPOSE4_PS(x, y, z, w);
		const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ca, x), _mm_mul_ps(cb, y)), _mm_mul_ps(cc, z));
		_mm_storeu_ps(dst + i, _mm_add_ps(sum, cd));
	}
	for (; i < count; i++) {
		dst[i] = (c.a * src[i].xyz.x + c.b * src[i].xyz.y + c.c * src[i].xyz.z) + c.d;
	}
}

/*
==============================================================
	Compares

	Sixteen floats per block: four compare masks packed down to sixteen bytes of 0x00 or 0xFF.
	A compare with a NaN is false in every operator, as in the scalar code. The tail is scalar.
==============================================================
*/

namespace {

enum class CompareOp { GT, GE, LT, LE };

template <CompareOp OP>
inline __m128 CompareMask(const __m128 a, const __m128 c) {
	if constexpr (OP == CompareOp::GT) {
		return _mm_cmpgt_ps(a, c);
	} else if constexpr (OP == CompareOp::GE) {
		return _mm_cmpge_ps(a, c);
	} else if constexpr (OP == CompareOp::LT) {
		return _mm_cmplt_ps(a, c);
	} else {
		return _mm_cmple_ps(a, c);
	}
}

template <CompareOp OP>
inline bool CompareScalar(const float a, const float c) {
	if constexpr (OP == CompareOp::GT) {
		return a > c;
	} else if constexpr (OP == CompareOp::GE) {
		return a >= c;
	} else if constexpr (OP == CompareOp::LT) {
		return a < c;
	} else {
		return a <= c;
	}
}

template <CompareOp OP>
inline __m128i CompareBlock16(const float *src, const __m128 c) {
	const __m128i m0 = _mm_castps_si128(CompareMask<OP>(_mm_loadu_ps(src + 0), c));
	const __m128i m1 = _mm_castps_si128(CompareMask<OP>(_mm_loadu_ps(src + 4), c));
	const __m128i m2 = _mm_castps_si128(CompareMask<OP>(_mm_loadu_ps(src + 8), c));
	const __m128i m3 = _mm_castps_si128(CompareMask<OP>(_mm_loadu_ps(src + 12), c));
	// Saturating packs keep all-ones as -1 and zero as 0, in element order.
	return _mm_packs_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3));
}

template <CompareOp OP>
void ComparePlain(unsigned char *dst, const float *src, const float constant, const int count) {
	const __m128 c = Splat(constant);
	const __m128i one = _mm_set1_epi8(1);
	int i = 0;
	if (count >= 16) {
		for (; i + 16 <= count; i += 16) {
			const __m128i mask = CompareBlock16<OP>(src + i, c);
			_mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_and_si128(mask, one));
		}
	}
	for (; i < count; i++) {
		dst[i] = CompareScalar<OP>(src[i], constant) ? 1 : 0;
	}
}

template <CompareOp OP>
void CompareBit(unsigned char *dst, const unsigned char bitNum, const float *src, const float constant, const int count) {
	// A bit past the byte sets nothing.
	if (bitNum >= 8) {
		return;
	}
	const unsigned char bit = static_cast<unsigned char>(1u << bitNum);
	const __m128 c = Splat(constant);
	const __m128i bits = _mm_set1_epi8(static_cast<char>(bit));
	int i = 0;
	if (count >= 16) {
		for (; i + 16 <= count; i += 16) {
			const __m128i mask = CompareBlock16<OP>(src + i, c);
			__m128i *out = reinterpret_cast<__m128i *>(dst + i);
			_mm_storeu_si128(out, _mm_or_si128(_mm_loadu_si128(out), _mm_and_si128(mask, bits)));
		}
	}
	for (; i < count; i++) {
		if (CompareScalar<OP>(src[i], constant)) {
			dst[i] |= bit;
		}
	}
}

} // namespace

void kaSIMD_SSE2::CmpGT(unsigned char *dst, const float *src0, const float constant, const int count) {
	ComparePlain<CompareOp::GT>(dst, src0, constant, count);
}

void kaSIMD_SSE2::CmpGT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) {
	CompareBit<CompareOp::GT>(dst, bitNum, src0, constant, count);
}

void kaSIMD_SSE2::CmpGE(unsigned char *dst, const float *src0, const float constant, const int count) {
	ComparePlain<CompareOp::GE>(dst, src0, constant, count);
}

void kaSIMD_SSE2::CmpGE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) {
	CompareBit<CompareOp::GE>(dst, bitNum, src0, constant, count);
}

void kaSIMD_SSE2::CmpLT(unsigned char *dst, const float *src0, const float constant, const int count) {
	ComparePlain<CompareOp::LT>(dst, src0, constant, count);
}

void kaSIMD_SSE2::CmpLT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) {
	CompareBit<CompareOp::LT>(dst, bitNum, src0, constant, count);
}

void kaSIMD_SSE2::CmpLE(unsigned char *dst, const float *src0, const float constant, const int count) {
	ComparePlain<CompareOp::LE>(dst, src0, constant, count);
}

void kaSIMD_SSE2::CmpLE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) {
	CompareBit<CompareOp::LE>(dst, bitNum, src0, constant, count);
}

/*
==============================================================
	Minimum and maximum of vertex positions

	_mm_min_ps(new, current) keeps current unless new is strictly smaller: NaNs never register
	and a -0 does not replace a +0, as in the scalar code.

	Even and odd vertices run in separate registers, which halves the dependency chain. The two
	are then merged by value, which is the scan's result in every case but one: when both hold
	zeros of opposite sign in a lane, only the scan knows which came first, so that (rare) case
	scans again in order.
==============================================================
*/

namespace {

// A lane still at its start took no value: it answers the library's infinity, as the scalar code.
__m128 SSE2MinMaxResult(const __m128 v, const __m128 start, const float library) {
	const __m128 untouched = _mm_cmpeq_ps(v, start);
	return _mm_or_ps(_mm_and_ps(untouched, Splat(library)), _mm_andnot_ps(untouched, v));
}

template <class VERTEX>
void MinMaxOfPositions(kaVec3 &min, kaVec3 &max, const int count, const VERTEX vertex) {
	// Beyond every value, so that values past the library's infinity are still taken.
	const __m128 minStart = Splat(std::numeric_limits<float>::infinity());
	const __m128 maxStart = Splat(-std::numeric_limits<float>::infinity());
	__m128 mn0 = minStart;
	__m128 mn1 = minStart;
	__m128 mx0 = maxStart;
	__m128 mx1 = maxStart;
	int i = 0;
	for (; i + 2 <= count; i += 2) {
		const __m128 a = _mm_loadu_ps(vertex(i));
		const __m128 b = _mm_loadu_ps(vertex(i + 1));
		mn0 = _mm_min_ps(a, mn0);
		mx0 = _mm_max_ps(a, mx0);
		mn1 = _mm_min_ps(b, mn1);
		mx1 = _mm_max_ps(b, mx1);
	}
	if (i < count) {
		const __m128 a = _mm_loadu_ps(vertex(i));
		mn0 = _mm_min_ps(a, mn0);
		mx0 = _mm_max_ps(a, mx0);
	}
	// Lanes whose two values compare equal but differ in their bits: zeros of opposite sign.
	const auto signedZeroTie = [](const __m128 x, const __m128 y) {
		const __m128i sameBits = _mm_cmpeq_epi32(_mm_castps_si128(x), _mm_castps_si128(y));
		return _mm_movemask_ps(_mm_andnot_ps(_mm_castsi128_ps(sameBits), _mm_cmpeq_ps(x, y))) & 7;
	};
	if (signedZeroTie(mn0, mn1) | signedZeroTie(mx0, mx1)) {
		mn0 = minStart;
		mx0 = maxStart;
		for (i = 0; i < count; i++) {
			const __m128 v = _mm_loadu_ps(vertex(i));
			mn0 = _mm_min_ps(v, mn0);
			mx0 = _mm_max_ps(v, mx0);
		}
		mn1 = mn0;
		mx1 = mx0;
	}
	SSE2Store3(min, SSE2MinMaxResult(_mm_min_ps(mn1, mn0), minStart, kaMath::INFINITY));
	SSE2Store3(max, SSE2MinMaxResult(_mm_max_ps(mx1, mx0), maxStart, -kaMath::INFINITY));
}

} // namespace

void kaSIMD_SSE2::MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int count) {
	MinMaxOfPositions(min, max, count, [src](const int i) { return &src[i].xyz.x; });
}

void kaSIMD_SSE2::MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int *indexes, const int count) {
	MinMaxOfPositions(min, max, count, [src, indexes](const int i) { return &src[indexes[i]].xyz.x; });
}

/*
==============================================================
	Joints
==============================================================
*/

/*
	The rows straight from the quaternion: the transpose of kaQuat::ToMat3, same products. Four
	joints at a time are turned into lanes, computed side by side and turned back into rows.
*/
void kaSIMD_SSE2::ConvertJointQuatsToJointMats(kaJointMat *jointMats, const kaJointQuat *jointQuats, const int numJoints) {
	const __m128 one = Splat(1.0f);
	int i = 0;
	for (; i + 4 <= numJoints; i += 4) {
		const kaJointQuat *jq = jointQuats + i;
		__m128 qx = _mm_loadu_ps(&jq[0].q.x);
		__m128 qy = _mm_loadu_ps(&jq[1].q.x);
		__m128 qz = _mm_loadu_ps(&jq[2].q.x);
		__m128 qw = _mm_loadu_ps(&jq[3].q.x);
		_MM_TRANSPOSE4_PS(qx, qy, qz, qw);
		// The translation and the record's padding float.
		__m128 tx = _mm_loadu_ps(&jq[0].t.x);
		__m128 ty = _mm_loadu_ps(&jq[1].t.x);
		__m128 tz = _mm_loadu_ps(&jq[2].t.x);
		__m128 pad = _mm_loadu_ps(&jq[3].t.x);
		_MM_TRANSPOSE4_PS(tx, ty, tz, pad);

		const __m128 x2 = _mm_add_ps(qx, qx);
		const __m128 y2 = _mm_add_ps(qy, qy);
		const __m128 z2 = _mm_add_ps(qz, qz);
		const __m128 xx = _mm_mul_ps(qx, x2);
		const __m128 xy = _mm_mul_ps(qx, y2);
		const __m128 xz = _mm_mul_ps(qx, z2);
		const __m128 yy = _mm_mul_ps(qy, y2);
		const __m128 yz = _mm_mul_ps(qy, z2);
		const __m128 zz = _mm_mul_ps(qz, z2);
		const __m128 wx = _mm_mul_ps(qw, x2);
		const __m128 wy = _mm_mul_ps(qw, y2);
		const __m128 wz = _mm_mul_ps(qw, z2);

		__m128 m00 = _mm_sub_ps(one, _mm_add_ps(yy, zz));
		__m128 m01 = _mm_add_ps(xy, wz);
		__m128 m02 = _mm_sub_ps(xz, wy);
		__m128 m10 = _mm_sub_ps(xy, wz);
		__m128 m11 = _mm_sub_ps(one, _mm_add_ps(xx, zz));
		__m128 m12 = _mm_add_ps(yz, wx);
		__m128 m20 = _mm_add_ps(xz, wy);
		__m128 m21 = _mm_sub_ps(yz, wx);
		__m128 m22 = _mm_sub_ps(one, _mm_add_ps(xx, yy));
		_MM_TRANSPOSE4_PS(m00, m01, m02, tx);
		_MM_TRANSPOSE4_PS(m10, m11, m12, ty);
		_MM_TRANSPOSE4_PS(m20, m21, m22, tz);

		const __m128 rows[4][3] = { { m00, m10, m20 }, { m01, m11, m21 }, { m02, m12, m22 }, { tx, ty, tz } };
		for (int k = 0; k < 4; k++) {
			float *m = jointMats[i + k].ToFloatPtr();
			_mm_storeu_ps(m + 0, rows[k][0]);
			_mm_storeu_ps(m + 4, rows[k][1]);
			_mm_storeu_ps(m + 8, rows[k][2]);
		}
	}
	for (; i < numJoints; i++) {
		const kaQuat &q = jointQuats[i].q;
		const kaVec3 &t = jointQuats[i].t;

		const float x2 = q.x + q.x;
		const float y2 = q.y + q.y;
		const float z2 = q.z + q.z;

		const float xx = q.x * x2;
		const float xy = q.x * y2;
		const float xz = q.x * z2;
		const float yy = q.y * y2;
		const float yz = q.y * z2;
		const float zz = q.z * z2;
		const float wx = q.w * x2;
		const float wy = q.w * y2;
		const float wz = q.w * z2;

		float *m = jointMats[i].ToFloatPtr();
		_mm_storeu_ps(m + 0, _mm_setr_ps(1.0f - (yy + zz), xy + wz, xz - wy, t.x));
		_mm_storeu_ps(m + 4, _mm_setr_ps(xy - wz, 1.0f - (xx + zz), yz + wx, t.y));
		_mm_storeu_ps(m + 8, _mm_setr_ps(xz + wy, yz - wx, 1.0f - (xx + yy), t.z));
	}
}

void kaSIMD_SSE2::TransformJoints(kaJointMat *jointMats, const int *parents, const int firstJoint, const int lastJoint) {
	for (int i = firstJoint; i <= lastJoint; i++) {
		AffineMultiply(jointMats[i].ToFloatPtr(), jointMats[parents[i]], jointMats[i]);
	}
}

void kaSIMD_SSE2::MultiplyJoints(kaJointMat *result, const kaJointMat *joints1, const kaJointMat *joints2, const int numJoints) {
	for (int i = 0; i < numJoints; i++) {
		AffineMultiply(result[i].ToFloatPtr(), joints1[i], joints2[i]);
	}
}

/*
==============================================================
	Skinning
==============================================================
*/

void kaSIMD_SSE2::TransformVerts(kaDrawVert *verts, const int numVerts, const kaJointMat *joints, const kaVec4 *base, const int *index, const int) {
	if (SIMD_AVX2_InUse()) {
		SIMD_AVX2_TransformVerts(verts, numVerts, joints, base, index);
		return;
	}
	int j = 0;
	for (int i = 0; i < numVerts; i++) {
		__m128 v = MulJoint(JointAt(joints, index[2 * j]), _mm_loadu_ps(&base[j].x));
		while (index[2 * j + 1] == 0) {
			j++;
			v = _mm_add_ps(v, MulJoint(JointAt(joints, index[2 * j]), _mm_loadu_ps(&base[j].x)));
		}
		j++;
		SSE2Store3(verts[i].xyz, v);
	}
}

void kaSIMD_SSE2::TransformVertsNew(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int) {
	if (numVerts < 1) {
		ZeroBounds(bounds);
		return;
	}
	SkinBounds b;
	const jointWeight_t *w = weights;
	const kaVec4 *bv = base;
	for (int i = 0; i < numVerts; i++) {
		__m128 v = MulJoint(JointAt(joints, w->jointOffset), _mm_loadu_ps(&bv->x));
		while (w->toNextVertex != LAST_WEIGHT) {
			w++;
			bv++;
			v = _mm_add_ps(v, MulJoint(JointAt(joints, w->jointOffset), _mm_loadu_ps(&bv->x)));
		}
		w++;
		bv++;
		SSE2Store3(verts[i].xyz, v);
		b.Add(v);
	}
	b.Store(bounds);
}

namespace {

// Applies a blended 3x4 matrix (rows r0..r2) to the vertex's four base vectors.
inline __m128 ApplyBlended(kaDrawVert &vert, const __m128 r0, const __m128 r1, const __m128 r2, const kaVec4 *base) {
	const __m128 position = MulRows(r0, r1, r2, _mm_loadu_ps(&base[0].x));
	SSE2Store3(vert.xyz, position);
	SSE2Store3(vert.normal, MulRows(r0, r1, r2, _mm_loadu_ps(&base[1].x)));
	SSE2Store3(vert.tangents[0], MulRows(r0, r1, r2, _mm_loadu_ps(&base[2].x)));
	SSE2Store3(vert.tangents[1], MulRows(r0, r1, r2, _mm_loadu_ps(&base[3].x)));
	return position;
}

} // namespace

void kaSIMD_SSE2::TransformVertsAndTangents(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int) {
	if (numVerts < 1) {
		ZeroBounds(bounds);
		return;
	}
	if (SIMD_AVX2_InUse()) {
		SIMD_AVX2_TransformVertsAndTangents(verts, numVerts, bounds, joints, base, weights, false);
		return;
	}
	SkinBounds b;
	const jointWeight_t *w = weights;
	for (int i = 0; i < numVerts; i++) {
		const kaJointMat *m = &JointAt(joints, w->jointOffset);
		__m128 weight = Splat(w->weight);
		__m128 r0 = _mm_mul_ps(weight, _mm_loadu_ps(Row(*m, 0)));
		__m128 r1 = _mm_mul_ps(weight, _mm_loadu_ps(Row(*m, 1)));
		__m128 r2 = _mm_mul_ps(weight, _mm_loadu_ps(Row(*m, 2)));
		while (w->toNextVertex != LAST_WEIGHT) {
			w++;
			m = &JointAt(joints, w->jointOffset);
			weight = Splat(w->weight);
			r0 = _mm_add_ps(r0, _mm_mul_ps(weight, _mm_loadu_ps(Row(*m, 0))));
			r1 = _mm_add_ps(r1, _mm_mul_ps(weight, _mm_loadu_ps(Row(*m, 1))));
			r2 = _mm_add_ps(r2, _mm_mul_ps(weight, _mm_loadu_ps(Row(*m, 2))));
		}
		w++;
		b.Add(ApplyBlended(verts[i], r0, r1, r2, base + 4 * i));
	}
	b.Store(bounds);
}

void kaSIMD_SSE2::TransformVertsAndTangentsFast(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const int) {
	if (numVerts < 1) {
		ZeroBounds(bounds);
		return;
	}
	if (SIMD_AVX2_InUse()) {
		SIMD_AVX2_TransformVertsAndTangents(verts, numVerts, bounds, joints, base, weights, true);
		return;
	}
	SkinBounds b;
	const unsigned char *w = reinterpret_cast<const unsigned char *>(weights);
	for (int i = 0; i < numVerts; i++) {
		const jointWeight_t &first = *reinterpret_cast<const jointWeight_t *>(w);
		const kaJointMat &m = JointAt(joints, first.jointOffset);
		b.Add(ApplyBlended(verts[i], _mm_loadu_ps(Row(m, 0)), _mm_loadu_ps(Row(m, 1)), _mm_loadu_ps(Row(m, 2)), base + 4 * i));
		w += first.toNextVertex;
	}
	b.Store(bounds);
}

/*
==============================================================
	Triangle planes

	Four triangles per block; the rest go to the generic code. The reciprocal square root is the
	bit trick with one Newton step, lane for lane what the scalar code computes.
==============================================================
*/

void kaSIMD_SSE2::DeriveTriPlanes(kaPlane *planes, const kaDrawVert *verts, const int numVerts, const int *indexes, const int numIndexes) {
	int blocks = 0;
	if (numIndexes >= 12) {
		blocks = (numIndexes / 3) / 4;
		const __m128i magic = _mm_set1_epi32(0x5f3759df);
		const __m128 half = Splat(0.5f);
		const __m128 threeHalves = Splat(1.5f);
		const __m128 signBit = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
		for (int blk = 0; blk < blocks; blk++) {
			const int *idx = indexes + 12 * blk;
			__m128 ax = _mm_loadu_ps(&verts[idx[0]].xyz.x);
			__m128 ay = _mm_loadu_ps(&verts[idx[3]].xyz.x);
			__m128 az = _mm_loadu_ps(&verts[idx[6]].xyz.x);
			__m128 aw = _mm_loadu_ps(&verts[idx[9]].xyz.x);
			_MM_TRANSPOSE4_PS(ax, ay, az, aw);
			__m128 bx = _mm_loadu_ps(&verts[idx[1]].xyz.x);
			__m128 by = _mm_loadu_ps(&verts[idx[4]].xyz.x);
			__m128 bz = _mm_loadu_ps(&verts[idx[7]].xyz.x);
			__m128 bw = _mm_loadu_ps(&verts[idx[10]].xyz.x);
			_MM_TRANSPOSE4_PS(bx, by, bz, bw);
			__m128 cx = _mm_loadu_ps(&verts[idx[2]].xyz.x);
			__m128 cy = _mm_loadu_ps(&verts[idx[5]].xyz.x);
			__m128 cz = _mm_loadu_ps(&verts[idx[8]].xyz.x);
			__m128 cw = _mm_loadu_ps(&verts[idx[11]].xyz.x);
			_MM_TRANSPOSE4_PS(cx, cy, cz, cw);

			const __m128 d0x = _mm_sub_ps(bx, ax);
			const __m128 d0y = _mm_sub_ps(by, ay);
			const __m128 d0z = _mm_sub_ps(bz, az);
			const __m128 d1x = _mm_sub_ps(cx, ax);
			const __m128 d1y = _mm_sub_ps(cy, ay);
			const __m128 d1z = _mm_sub_ps(cz, az);

			__m128 nx = _mm_sub_ps(_mm_mul_ps(d1y, d0z), _mm_mul_ps(d1z, d0y));
			__m128 ny = _mm_sub_ps(_mm_mul_ps(d1z, d0x), _mm_mul_ps(d1x, d0z));
			__m128 nz = _mm_sub_ps(_mm_mul_ps(d1x, d0y), _mm_mul_ps(d1y, d0x));

			const __m128 len2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, nx), _mm_mul_ps(ny, ny)), _mm_mul_ps(nz, nz));
			const __m128 y = _mm_castsi128_ps(_mm_sub_epi32(magic, _mm_srli_epi32(_mm_castps_si128(len2), 1)));
			// y * (1.5 - (0.5 * x) * (y * y))
			const __m128 r = _mm_mul_ps(y, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(half, len2), _mm_mul_ps(y, y))));
			nx = _mm_mul_ps(nx, r);
			ny = _mm_mul_ps(ny, r);
			nz = _mm_mul_ps(nz, r);

			const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, nx), _mm_mul_ps(ay, ny)), _mm_mul_ps(az, nz));
			__m128 d = _mm_xor_ps(dot, signBit);

			_MM_TRANSPOSE4_PS(nx, ny, nz, d);
			kaPlane *out = planes + 4 * blk;
			_mm_storeu_ps(&out[0].a, nx);
			_mm_storeu_ps(&out[1].a, ny);
			_mm_storeu_ps(&out[2].a, nz);
			_mm_storeu_ps(&out[3].a, d);
		}
	}
	const int done = 12 * blocks;
	if (numIndexes - done > 0) {
		kaSIMD_Generic::DeriveTriPlanes(planes + 4 * blocks, verts, numVerts, indexes + done, numIndexes - done);
	}
}

/*
==============================================================
	Shadow caches: each vector is the vertex's first 16 bytes with the fourth lane replaced.
==============================================================
*/

int kaSIMD_SSE2::CreateShadowCache(kaVec4 *vertexCache, int *vertRemap, const kaVec3 &lightOrigin, const kaDrawVert *verts, const int numVerts) {
	const __m128 xyzMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
	const __m128 wOne = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
	const __m128 light = LoadVec3(lightOrigin);
	int outVerts = 0;
	const auto place = [&](const int i) {
		const __m128 p = _mm_and_ps(_mm_loadu_ps(&verts[i].xyz.x), xyzMask);
		_mm_storeu_ps(&vertexCache[outVerts + 0].x, _mm_or_ps(p, wOne));
		_mm_storeu_ps(&vertexCache[outVerts + 1].x, _mm_sub_ps(p, light));
	};
	int i = 0;
	// Four vertices at a time while none of them is placed yet: their remap entries become
	// out, out + 2, out + 4 and out + 6 in one store. A block with a placed vertex goes one by one.
	const __m128i remapStep = _mm_setr_epi32(0, 2, 4, 6);
	for (; i + 4 <= numVerts; i += 4) {
		for (int k = 0; k < 4; k++) {
			PrefetchVert(verts + i, PREFETCH_VERTS + k);
		}
		__m128i *remap = reinterpret_cast<__m128i *>(vertRemap + i);
		const __m128i placed = _mm_cmpeq_epi32(_mm_loadu_si128(remap), _mm_setzero_si128());
		if (_mm_movemask_epi8(placed) == 0xFFFF) {
			const __m128i entries = _mm_add_epi32(_mm_set1_epi32(outVerts), remapStep);
			for (int k = 0; k < 4; k++) {
				place(i + k);
				outVerts += 2;
			}
			_mm_storeu_si128(remap, entries);
			continue;
		}
		for (int k = i; k < i + 4; k++) {
			if (vertRemap[k] == 0) {
				place(k);
				vertRemap[k] = outVerts;
				outVerts += 2;
			}
		}
	}
	for (; i < numVerts; i++) {
		if (vertRemap[i] == 0) {
			place(i);
			vertRemap[i] = outVerts;
			outVerts += 2;
		}
	}
	return outVerts;
}

int kaSIMD_SSE2::CreateVertexProgramShadowCache(kaVec4 *vertexCache, const kaDrawVert *verts, const int numVerts) {
	const __m128 xyzMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
	const __m128 wOne = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
	for (int i = 0; i < numVerts; i++) {
		const __m128 p = _mm_and_ps(_mm_loadu_ps(&verts[i].xyz.x), xyzMask);
		_mm_storeu_ps(&vertexCache[2 * i + 0].x, _mm_or_ps(p, wOne));
		_mm_storeu_ps(&vertexCache[2 * i + 1].x, p);
	}
	return numVerts > 0 ? 2 * numVerts : 0;
}

// The four planes side by side; each vertex's four distances come out in one register, summed in
// the generic order, and the sign bits of distance + radius and distance - radius are the bits.
void kaSIMD_SSE2::TracePointCull(unsigned char *cullBits, unsigned char &totalOr, const float radius, const kaPlane *planes, const moSilTraceVertT *verts, const int numVerts) {
	const __m128 a = _mm_setr_ps(planes[0].a, planes[1].a, planes[2].a, planes[3].a);
	const __m128 b = _mm_setr_ps(planes[0].b, planes[1].b, planes[2].b, planes[3].b);
	const __m128 c = _mm_setr_ps(planes[0].c, planes[1].c, planes[2].c, planes[3].c);
	const __m128 d = _mm_setr_ps(planes[0].d, planes[1].d, planes[2].d, planes[3].d);
	const __m128 r = Splat(radius);
	unsigned int allOr = 0;
	for (int i = 0; i < numVerts; i++) {
		const __m128 v = _mm_loadu_ps(&verts[i].x);
		const __m128 x = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
		const __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
		const __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
		const __m128 dist = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(b, y)), _mm_mul_ps(c, z)), d);
		const unsigned int front = static_cast<unsigned int>(_mm_movemask_ps(_mm_add_ps(r, dist)));
		const unsigned int back = static_cast<unsigned int>(_mm_movemask_ps(_mm_sub_ps(dist, r)));
		const unsigned int bits = (front | (back << 4)) ^ 0x0F;
		cullBits[i] = static_cast<unsigned char>(bits);
		allOr |= bits;
	}
	totalOr = static_cast<unsigned char>(allOr);
}
