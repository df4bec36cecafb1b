#include "lib/math/simd/SIMD_AVX2.h"

#include <atomic>

#include <immintrin.h>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/JointTransform.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

namespace {

bool CpuHasAVX2() {
	static const bool has = [] {
		__builtin_cpu_init();	// may run from another unit's static constructor
		return __builtin_cpu_supports("avx2");
	}();
	return has;
}

std::atomic<bool> avx2ForceFallback{false};

// Four floats at lo in the low half, four at hi in the high half.
__attribute__((target("avx2"))) inline __m256 LoadHalves(const float *lo, const float *hi) {
	return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

} // namespace

bool SIMD_AVX2_InUse() {
	return CpuHasAVX2() && !avx2ForceFallback.load(std::memory_order_relaxed);
}

void SIMD_AVX2_ForceFallback(const bool force) {
	avx2ForceFallback.store(force, std::memory_order_relaxed);
}

// Planes i..i+3 go to the low halves and i+4..i+7 to the high halves, so the in-lane transpose
// leaves every component in element order.
__attribute__((target("avx2"))) int SIMD_AVX2_Dot(float *dst, const kaVec3 &constant, const kaPlane *src, const int count) {
	const kaVec3 c = constant;
	const __m256 cx = _mm256_set1_ps(c.x);
	const __m256 cy = _mm256_set1_ps(c.y);
	const __m256 cz = _mm256_set1_ps(c.z);
	int i = 0;
	for (; i + 8 <= count; i += 8) {
		const float *p = &src[i].a;
		const __m256 r0 = LoadHalves(p + 0, p + 16);
		const __m256 r1 = LoadHalves(p + 4, p + 20);
		const __m256 r2 = LoadHalves(p + 8, p + 24);
		const __m256 r3 = LoadHalves(p + 12, p + 28);
		const __m256 ab01 = _mm256_unpacklo_ps(r0, r1);
		const __m256 ab23 = _mm256_unpacklo_ps(r2, r3);
		const __m256 cd01 = _mm256_unpackhi_ps(r0, r1);
		const __m256 cd23 = _mm256_unpackhi_ps(r2, r3);
		const __m256 a = _mm256_shuffle_ps(ab01, ab23, _MM_SHUFFLE(1, 0, 1, 0));
		const __m256 b = _mm256_shuffle_ps(ab01, ab23, _MM_SHUFFLE(3, 2, 3, 2));
		const __m256 cc = _mm256_shuffle_ps(cd01, cd23, _MM_SHUFFLE(1, 0, 1, 0));
		const __m256 d = _mm256_shuffle_ps(cd01, cd23, _MM_SHUFFLE(3, 2, 3, 2));
		const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cx, a), _mm256_mul_ps(cy, b)), _mm256_mul_ps(cz, cc));
		_mm256_storeu_ps(dst + i, _mm256_add_ps(sum, d));
	}
	return i;
}

// Eight packed vectors are 24 floats. Vectors 0..3 (three 16-byte loads) go to the low halves and
// 4..7 to the high halves; five in-lane shuffles sort them into x, y and z in element order. No
// load leaves the block.
__attribute__((target("avx2"))) int SIMD_AVX2_Dot(float *dst, const kaPlane &constant, const kaVec3 *src, const int count) {
	const kaPlane c = constant;
	const __m256 ca = _mm256_set1_ps(c.a);
	const __m256 cb = _mm256_set1_ps(c.b);
	const __m256 cc = _mm256_set1_ps(c.c);
	const __m256 cd = _mm256_set1_ps(c.d);
	int i = 0;
	for (; i + 8 <= count; i += 8) {
		const float *p = &src[i].x;
		const __m256 l0 = LoadHalves(p + 0, p + 12); // x0 y0 z0 x1
		const __m256 l1 = LoadHalves(p + 4, p + 16); // y1 z1 x2 y2
		const __m256 l2 = LoadHalves(p + 8, p + 20); // z2 x3 y3 z3
		const __m256 xy23 = _mm256_shuffle_ps(l1, l2, _MM_SHUFFLE(2, 1, 3, 2));
		const __m256 yz01 = _mm256_shuffle_ps(l0, l1, _MM_SHUFFLE(1, 0, 2, 1));
		const __m256 x = _mm256_shuffle_ps(l0, xy23, _MM_SHUFFLE(2, 0, 3, 0));
		const __m256 y = _mm256_shuffle_ps(yz01, xy23, _MM_SHUFFLE(3, 1, 2, 0));
		const __m256 z = _mm256_shuffle_ps(yz01, l2, _MM_SHUFFLE(3, 0, 3, 1));
		const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ca, x), _mm256_mul_ps(cb, y)), _mm256_mul_ps(cc, z));
		_mm256_storeu_ps(dst + i, _mm256_add_ps(sum, cd));
	}
	return i;
}

namespace {

inline const float *JointRow(const kaJointMat *joints, const int byteOffset, const int r) {
	return reinterpret_cast<const kaJointMat *>(reinterpret_cast<const unsigned char *>(joints) + byteOffset)->ToFloatPtr() + 4 * r;
}

/*
	Row sums ((m0 x + m1 y) + m2 z) + m3 w of one influence per 128-bit half, as the scalar code adds
	them. The third row stands in for the missing fourth in the transpose, so the fourth lane of
	each half repeats the third and is never stored.
*/
__attribute__((target("avx2"))) inline __m256 RowSums(const __m256 r0, const __m256 r1, const __m256 r2, const __m256 v) {
	const __m256 p0 = _mm256_mul_ps(r0, v);
	const __m256 p1 = _mm256_mul_ps(r1, v);
	const __m256 p2 = _mm256_mul_ps(r2, v);
	const __m256 lo = _mm256_unpacklo_ps(p0, p1);
	const __m256 hi = _mm256_unpackhi_ps(p0, p1);
	const __m256 x = _mm256_shuffle_ps(lo, p2, _MM_SHUFFLE(0, 0, 1, 0));
	const __m256 y = _mm256_shuffle_ps(lo, p2, _MM_SHUFFLE(1, 1, 3, 2));
	const __m256 z = _mm256_shuffle_ps(hi, p2, _MM_SHUFFLE(2, 2, 1, 0));
	const __m256 w = _mm256_shuffle_ps(hi, p2, _MM_SHUFFLE(3, 3, 3, 2));
	return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(x, y), z), w);
}

// Influences j and j + 1: their base vectors are adjacent, their joints anywhere.
__attribute__((target("avx2"))) inline __m256 TwoInfluences(const kaJointMat *joints, const kaVec4 *base, const int *index, const int j) {
	const int a = index[2 * j];
	const int b = index[2 * j + 2];
	return RowSums(LoadHalves(JointRow(joints, a, 0), JointRow(joints, b, 0)), LoadHalves(JointRow(joints, a, 1), JointRow(joints, b, 1)),
		LoadHalves(JointRow(joints, a, 2), JointRow(joints, b, 2)), _mm256_loadu_ps(&base[j].x));
}

__attribute__((target("avx2"))) inline __m128 OneInfluence(const kaJointMat *joints, const kaVec4 *base, const int *index, const int j) {
	const int a = index[2 * j];
	const __m256 rows = RowSums(_mm256_zextps128_ps256(_mm_loadu_ps(JointRow(joints, a, 0))), _mm256_zextps128_ps256(_mm_loadu_ps(JointRow(joints, a, 1))),
		_mm256_zextps128_ps256(_mm_loadu_ps(JointRow(joints, a, 2))), _mm256_zextps128_ps256(_mm_loadu_ps(&base[j].x)));
	return _mm256_castps256_ps128(rows);
}

} // namespace

/*
	A vertex's influences are summed in their order, v = h0 + h1, then (v + h2) + h3 and so on, as
	the scalar code adds them; pairs go through one eight-wide pass and an odd last one alone. The
	flag of an index pair is set on a vertex's last influence.
*/
__attribute__((target("avx2"))) void SIMD_AVX2_TransformVerts(kaDrawVert *verts, const int numVerts, const kaJointMat *joints, const kaVec4 *base, const int *index) {
	int j = 0;
	for (int i = 0; i < numVerts; i++) {
		__m128 v;
		bool more;
		if (index[2 * j + 1] != 0) {
			v = OneInfluence(joints, base, index, j);
			j++;
			more = false;
		} else {
			const __m256 h = TwoInfluences(joints, base, index, j);
			v = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
			more = index[2 * j + 3] == 0;
			j += 2;
		}
		while (more) {
			if (index[2 * j + 1] != 0) {
				v = _mm_add_ps(v, OneInfluence(joints, base, index, j));
				j++;
				more = false;
			} else {
				const __m256 h = TwoInfluences(joints, base, index, j);
				v = _mm_add_ps(_mm_add_ps(v, _mm256_castps256_ps128(h)), _mm256_extractf128_ps(h, 1));
				more = index[2 * j + 3] == 0;
				j += 2;
			}
		}
		float *xyz = &verts[i].xyz.x;
		_mm_storel_pi(reinterpret_cast<__m64 *>(xyz), v);
		_mm_store_ss(xyz + 2, _mm_movehl_ps(v, v));
	}
}

namespace {

__attribute__((target("avx2"))) inline void Store3(float *dst, const __m128 v) {
	_mm_storel_pi(reinterpret_cast<__m64 *>(dst), v);
	_mm_store_ss(dst + 2, _mm_movehl_ps(v, v));
}

__attribute__((target("avx2"))) inline __m256 BothHalves(const __m128 v) {
	return _mm256_insertf128_ps(_mm256_castps128_ps256(v), v, 1);
}

// The rows r0..r2 applied to the vertex's four base vectors, two per pass; returns the position.
__attribute__((target("avx2"))) inline __m128 ApplyFrame(kaDrawVert &vert, const __m128 r0, const __m128 r1, const __m128 r2, const kaVec4 *base) {
	const __m256 w0 = BothHalves(r0);
	const __m256 w1 = BothHalves(r1);
	const __m256 w2 = BothHalves(r2);
	const __m256 positionNormal = RowSums(w0, w1, w2, _mm256_loadu_ps(&base[0].x));
	const __m256 tangents = RowSums(w0, w1, w2, _mm256_loadu_ps(&base[2].x));
	const __m128 position = _mm256_castps256_ps128(positionNormal);
	Store3(&vert.xyz.x, position);
	Store3(&vert.normal.x, _mm256_extractf128_ps(positionNormal, 1));
	Store3(&vert.tangents[0].x, _mm256_castps256_ps128(tangents));
	Store3(&vert.tangents[1].x, _mm256_extractf128_ps(tangents, 1));
	return position;
}

} // namespace

/*
	The blend is w0 m0, then + w1 m1 and so on, element by element as the scalar code forms it. The
	running bounds start at the origin; the operand order of min and max keeps the old value unless
	the new one is strictly beyond it.
*/
__attribute__((target("avx2"))) void SIMD_AVX2_TransformVertsAndTangents(kaDrawVert *verts, const int numVerts, kaBounds &bounds, const kaJointMat *joints, const kaVec4 *base, const jointWeight_t *weights, const bool firstInfluenceOnly) {
	const int lastWeight = static_cast<int>(sizeof(jointWeight_t));
	__m128 mn = _mm_setzero_ps();
	__m128 mx = _mm_setzero_ps();
	const unsigned char *w = reinterpret_cast<const unsigned char *>(weights);
	for (int i = 0; i < numVerts; i++) {
		const jointWeight_t *first = reinterpret_cast<const jointWeight_t *>(w);
		__m128 r0, r1, r2;
		if (firstInfluenceOnly) {
			r0 = _mm_loadu_ps(JointRow(joints, first->jointOffset, 0));
			r1 = _mm_loadu_ps(JointRow(joints, first->jointOffset, 1));
			r2 = _mm_loadu_ps(JointRow(joints, first->jointOffset, 2));
			w += first->toNextVertex;
		} else {
			const jointWeight_t *k = first;
			__m128 weight = _mm_set1_ps(k->weight);
			r0 = _mm_mul_ps(weight, _mm_loadu_ps(JointRow(joints, k->jointOffset, 0)));
			r1 = _mm_mul_ps(weight, _mm_loadu_ps(JointRow(joints, k->jointOffset, 1)));
			r2 = _mm_mul_ps(weight, _mm_loadu_ps(JointRow(joints, k->jointOffset, 2)));
			while (k->toNextVertex != lastWeight) {
				k++;
				weight = _mm_set1_ps(k->weight);
				r0 = _mm_add_ps(r0, _mm_mul_ps(weight, _mm_loadu_ps(JointRow(joints, k->jointOffset, 0))));
				r1 = _mm_add_ps(r1, _mm_mul_ps(weight, _mm_loadu_ps(JointRow(joints, k->jointOffset, 1))));
				r2 = _mm_add_ps(r2, _mm_mul_ps(weight, _mm_loadu_ps(JointRow(joints, k->jointOffset, 2))));
			}
			w = reinterpret_cast<const unsigned char *>(k + 1);
		}
		const __m128 p = ApplyFrame(verts[i], r0, r1, r2, base + 4 * i);
		mn = _mm_min_ps(p, mn);
		mx = _mm_max_ps(p, mx);
	}
	Store3(&bounds[0].x, mn);
	Store3(&bounds[1].x, mx);
}
