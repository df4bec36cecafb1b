/*
 * Scalar versions of the array kernels: arithmetic, dot products, compares, bounds, clamps, memory
 * fills and vector kernels. The methods keep no state between calls, so they can run in any order.
 * Most element-wise ones define a local OPER for one element and hand it to UNROLL4, the compares
 * expand a shared loop macro, and the vector bounds go through one set of start, add and finish
 * helpers. A zero or negative count leaves output arrays untouched, but the single-value Dot and
 * the MinMax forms still write a result. The order of float operations is part of the contract,
 * because other processors must give the same bits.
 */
#include "lib/math/simd/SIMD_Generic.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "lib/Lib.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/SilTraceVert.h"
#include "lib/math/Math.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

#include "lib/math/MathNames.h"

/*
	The element-wise loops run in groups of four independent elements and then the rest: it lets
	the compiler keep four lanes busy and does not change any result. Every sum is written in the
	order the results are defined in; the build never contracts or reassociates float arithmetic.
*/

#define UNROLL4(EXPR)                      \
	do {                                   \
		const int count4 = count & ~3;     \
		int i = 0;                         \
		for (; i < count4; i += 4) {       \
			EXPR(i + 0);                   \
			EXPR(i + 1);                   \
			EXPR(i + 2);                   \
			EXPR(i + 3);                   \
		}                                  \
		for (; i < count; i++) {           \
			EXPR(i);                       \
		}                                  \
	} while (0)

const char *kaSIMD_Generic::GetName() const {
	return "generic code";
}

/*
==============================================================
	Element-wise arithmetic
==============================================================
*/

void kaSIMD_Generic::Add(float *dst, const float constant, const float *src, const int count) {
// UNROLL4 picks up the local name count and passes index expressions such as i + 2 as X. With
// count 10, count4 is 8: two groups cover elements 0 to 7, then 8 and 9 run singly. Each element
// is read before its own slot is written, so dst may be the same array as src.
#define OPER(X) dst[(X)] = src[(X)] + constant
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Add(float *dst, const float *src0, const float *src1, const int count) {
#define OPER(X) dst[(X)] = src0[(X)] + src1[(X)]
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Sub(float *dst, const float constant, const float *src, const int count) {
// The constant is the left operand: constant 1 and element 3 give -2.
#define OPER(X) dst[(X)] = constant - src[(X)]
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Sub(float *dst, const float *src0, const float *src1, const int count) {
#define OPER(X) dst[(X)] = src0[(X)] - src1[(X)]
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Mul(float *dst, const float constant, const float *src, const int count) {
#define OPER(X) dst[(X)] = src[(X)] * constant
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Mul(float *dst, const float *src0, const float *src1, const int count) {
#define OPER(X) dst[(X)] = src0[(X)] * src1[(X)]
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Div(float *dst, const float constant, const float *src, const int count) {
// A true division per element, not a multiply by a reciprocal, which would round twice. There is
// no zero check: 1 / 0 gives infinity and 0 / 0 gives NaN.
#define OPER(X) dst[(X)] = constant / src[(X)]
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Div(float *dst, const float *src0, const float *src1, const int count) {
#define OPER(X) dst[(X)] = src0[(X)] / src1[(X)]
	UNROLL4(OPER);
#undef OPER
}

// The constant forms accumulate in double and round once on the store.
void kaSIMD_Generic::MulAdd(float *dst, const float constant, const float *src, const int count) {
	// A product of two floats needs at most 48 significant bits and a double holds 53, so the
	// multiplication is exact and rounding starts only with the addition.
	const double c = constant;
#define OPER(X) dst[(X)] = static_cast<float>(static_cast<double>(dst[(X)]) + c * static_cast<double>(src[(X)]))
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::MulAdd(float *dst, const float *src0, const float *src1, const int count) {
// Unlike the constant form, this works in float throughout: the product is rounded, then the sum.
// The last bit can therefore differ between the two forms for the same numbers. dst is an input
// too and must hold valid values.
#define OPER(X) dst[(X)] += src0[(X)] * src1[(X)]
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::MulSub(float *dst, const float constant, const float *src, const int count) {
	const double c = constant;
// Subtracts the product from dst, not the reverse: dst 10, constant 2 and element 3 leave 4.
#define OPER(X) dst[(X)] = static_cast<float>(static_cast<double>(dst[(X)]) - c * static_cast<double>(src[(X)]))
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::MulSub(float *dst, const float *src0, const float *src1, const int count) {
#define OPER(X) dst[(X)] -= src0[(X)] * src1[(X)]
	UNROLL4(OPER);
#undef OPER
}

/*
==============================================================
	Dot products
==============================================================
*/

// The constants are copied first: dst may alias them as far as the compiler knows, which would
// force a reload on every element.
void kaSIMD_Generic::Dot(float *dst, const kaVec3 &constant, const kaVec3 *src, const int count) {
	const kaVec3 c = constant;
// The product of two kaVec3 is their dot product, a single float.
#define OPER(X) dst[(X)] = c * src[(X)]
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Dot(float *dst, const kaVec3 &constant, const kaPlane *src, const int count) {
	const kaVec3 c = constant;
// The three products are summed first and d is added last, the same order as the eight-wide AVX2
// form. Regrouping could change the last bit and make results depend on the CPU. Point (1, 2, 7)
// against plane (0, 0, 1, -5) gives 7 - 5 = 2.
#define OPER(X) dst[(X)] = (c.x * src[(X)].a + c.y * src[(X)].b + c.z * src[(X)].c) + src[(X)].d
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Dot(float *dst, const kaVec3 &constant, const kaDrawVert *src, const int count) {
	const kaVec3 c = constant;
// Only the position of each vertex is read.
#define OPER(X) dst[(X)] = c * src[(X)].xyz
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Dot(float *dst, const kaPlane &constant, const kaVec3 *src, const int count) {
	const kaPlane c = constant;
// The mirror case, one plane against many points, with d again added last to match the AVX2 form.
#define OPER(X) dst[(X)] = (c.a * src[(X)].x + c.b * src[(X)].y + c.c * src[(X)].z) + c.d
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Dot(float *dst, const kaPlane &constant, const kaPlane *src, const int count) {
	const kaPlane c = constant;
// Treats both planes as four-component vectors, so the d terms are multiplied together rather than
// added: plane (0, 0, 1, -5) with itself gives 1 + 25 = 26.
#define OPER(X) dst[(X)] = c.a * src[(X)].a + c.b * src[(X)].b + c.c * src[(X)].c + c.d * src[(X)].d
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Dot(float *dst, const kaPlane &constant, const kaDrawVert *src, const int count) {
	const kaPlane c = constant;
#define OPER(X) dst[(X)] = (c.a * src[(X)].xyz.x + c.b * src[(X)].xyz.y + c.c * src[(X)].xyz.z) + c.d
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Dot(float *dst, const kaVec3 *src0, const kaVec3 *src1, const int count) {
#define OPER(X) dst[(X)] = src0[(X)] * src1[(X)]
	UNROLL4(OPER);
#undef OPER
}

/*
	Short sums stay in single precision. Longer ones round each product to single precision and
	gather them in four double-precision partial sums, in a fixed order that every processor
	reproduces bit for bit.
*/
void kaSIMD_Generic::Dot(float &dot, const float *src1, const float *src2, const int count) {
	// Counts below four must leave here, because the code after the switch reads elements 0 to 3
	// unconditionally.
	switch (count) {
		case 0:
			dot = 0.0f;
			return;
		case 1:
			dot = src1[0] * src2[0];
			return;
		case 2:
			dot = src1[0] * src2[0] + src1[1] * src2[1];
			return;
		case 3:
			dot = src1[0] * src2[0] + src1[1] * src2[1] + src1[2] * src2[2];
			return;
		default:
			// A negative count is treated as an empty sum.
			if (count < 0) {
				dot = 0.0f;
				return;
			}
			break;
	}

	auto product = [src1, src2](const int i) -> double {
		// The float variable fixes the rounding to single precision before the value is widened.
		// Multiplying in double would keep extra bits and change the sum.
		const float p = src1[i] * src2[i];
		return p;
	};

	// The first four products seed the partial sums, so the loop starts at element 4.
	double s0 = product(0);
	double s1 = product(1);
	double s2 = product(2);
	double s3 = product(3);
	int i = 4;
	// Runs only while eight whole elements remain. With count 23, i goes 4, 12, 20 and stops,
	// leaving three elements for the switch below.
	for (; i + 7 < count; i += 8) {
		s0 += product(i + 0);
		s1 += product(i + 1);
		s2 += product(i + 2);
		s3 += product(i + 3);
		s0 += product(i + 4);
		s1 += product(i + 5);
		s2 += product(i + 6);
		s3 += product(i + 7);
	}
	// Enters at the number of elements left and falls through to the lowest one. The pairing
	// differs from the loop: element i goes to s2, i + 1 to s1 and i + 2 to s0. For count 23 that
	// adds element 22 to s0, 21 to s1 and 20 to s2. Both the pairing and the highest-first order
	// affect rounding, so keep them.
	switch (count - i) {
		case 7: s0 += product(i + 6); [[fallthrough]];
		case 6: s1 += product(i + 5); [[fallthrough]];
		case 5: s2 += product(i + 4); [[fallthrough]];
		case 4: s3 += product(i + 3); [[fallthrough]];
		case 3: s0 += product(i + 2); [[fallthrough]];
		case 2: s1 += product(i + 1); [[fallthrough]];
		case 1: s2 += product(i + 0); [[fallthrough]];
		default: break;
	}
	// The nesting is part of the fixed order: s2 + s3 first, then s1, then s0, and a single
	// rounding to float at the end.
	dot = static_cast<float>(s0 + (s1 + (s2 + s3)));
}

/*
==============================================================
	Compares

	The bit forms only ever set bits. A bit number past the byte sets nothing, also for numbers
	that would be past the width of an int.
==============================================================
*/

namespace {

// The range test must come before the shift, since shifting by the type's width or more is
// undefined. Bit 3 gives 8; bit 8 and above give 0, which COMPARE_BIT takes as nothing to do.
inline unsigned char CompareBit(const unsigned char bitNum) {
	return bitNum < 8 ? static_cast<unsigned char>(1u << bitNum) : 0;
}

} // namespace

// Uses dst, src0, constant and count of the method it is expanded in. Every output byte is
// overwritten with 0 or 1, and a NaN on either side gives 0 for the four operators used here.
#define COMPARE_PLAIN(OP)                                              \
	do {                                                               \
		for (int i = 0; i < count; i++) {                              \
			dst[i] = (src0[i] OP constant) ? 1 : 0;                    \
		}                                                              \
	} while (0)

// The return inside leaves the whole calling method, with dst untouched. Otherwise a passing
// element ORs its bit in and a failing one keeps its byte, so several tests can share an array:
// byte 1 with bitNum 2 becomes 5 on a pass. dst must be initialized before the first test.
#define COMPARE_BIT(OP)                                                \
	do {                                                               \
		const unsigned char bit = CompareBit(bitNum);                  \
		if (bit == 0) {                                                \
			return;                                                    \
		}                                                              \
		for (int i = 0; i < count; i++) {                              \
			if (src0[i] OP constant) {                                 \
				dst[i] |= bit;                                         \
			}                                                          \
		}                                                              \
	} while (0)

void kaSIMD_Generic::CmpGT(unsigned char *dst, const float *src0, const float constant, const int count) {
	COMPARE_PLAIN(>);
}

void kaSIMD_Generic::CmpGT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) {
	COMPARE_BIT(>);
}

void kaSIMD_Generic::CmpGE(unsigned char *dst, const float *src0, const float constant, const int count) {
	COMPARE_PLAIN(>=);
}

void kaSIMD_Generic::CmpGE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) {
	COMPARE_BIT(>=);
}

// Not the inverse of CmpGE: a NaN element gives 0 in both.
void kaSIMD_Generic::CmpLT(unsigned char *dst, const float *src0, const float constant, const int count) {
	COMPARE_PLAIN(<);
}

void kaSIMD_Generic::CmpLT(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) {
	COMPARE_BIT(<);
}

void kaSIMD_Generic::CmpLE(unsigned char *dst, const float *src0, const float constant, const int count) {
	COMPARE_PLAIN(<=);
}

void kaSIMD_Generic::CmpLE(unsigned char *dst, const unsigned char bitNum, const float *src0, const float constant, const int count) {
	COMPARE_BIT(<=);
}

#undef COMPARE_PLAIN
#undef COMPARE_BIT

/*
==============================================================
	Minimum and maximum

	Start beyond every value, take a value only when it is strictly beyond, so NaNs never
	register, and answer the library's infinity for a side that took none (nothing but NaNs or
	infinities beyond it): a value past 1e30 is still the bound it is.
==============================================================
*/

namespace {

const float GENERIC_MINMAX_BEYOND = std::numeric_limits<float>::infinity();

// Still being at the start value means no element was taken. A lone positive infinity shows both
// sides: it is not below the start, so min becomes kaMath::INFINITY, while max takes the element
// and returns true infinity.
inline float GenericMinResult(const float v) {
	return v == GENERIC_MINMAX_BEYOND ? kaMath::INFINITY : v;
}

inline float GenericMaxResult(const float v) {
	return v == -GENERIC_MINMAX_BEYOND ? -kaMath::INFINITY : v;
}

// Must run before the first MinMaxAdd, which compares against these values.
inline void MinMaxInit(kaVec3 &min, kaVec3 &max) {
	min.Set(GENERIC_MINMAX_BEYOND, GENERIC_MINMAX_BEYOND, GENERIC_MINMAX_BEYOND);
	max.Set(-GENERIC_MINMAX_BEYOND, -GENERIC_MINMAX_BEYOND, -GENERIC_MINMAX_BEYOND);
}

// Each component is settled on its own, so an axis holding only NaNs gets the library's infinities
// while the other two keep real bounds.
inline void MinMaxResult(kaVec3 &min, kaVec3 &max, const kaVec3 &mn, const kaVec3 &mx) {
	min.Set(GenericMinResult(mn.x), GenericMinResult(mn.y), GenericMinResult(mn.z));
	max.Set(GenericMaxResult(mx.x), GenericMaxResult(mx.y), GenericMaxResult(mx.z));
}

// The low and high tests are independent on purpose. With an else between them, the values 5 then
// 3 would only ever lower min and leave max at its start.
inline void MinMaxAdd(kaVec3 &min, kaVec3 &max, const float x, const float y, const float z) {
	if (x < min.x) {
		min.x = x;
	}
	if (x > max.x) {
		max.x = x;
	}
	if (y < min.y) {
		min.y = y;
	}
	if (y > max.y) {
		max.y = y;
	}
	if (z < min.z) {
		min.z = z;
	}
	if (z > max.z) {
		max.z = z;
	}
}

} // namespace

// For 3, NaN, -2 the running pair goes to 3 and 3, skips the NaN, and ends as -2 and 3. An empty
// array returns kaMath::INFINITY as min and its negative as max, an inverted range that callers
// can recognize.
void kaSIMD_Generic::MinMax(float &min, float &max, const float *src, const int count) {
	float mn = GENERIC_MINMAX_BEYOND;
	float mx = -GENERIC_MINMAX_BEYOND;
	for (int i = 0; i < count; i++) {
		if (src[i] < mn) {
			mn = src[i];
		}
		if (src[i] > mx) {
			mx = src[i];
		}
	}
	min = GenericMinResult(mn);
	max = GenericMaxResult(mx);
}

// Same scheme for two components, written out because the shared helpers take kaVec3.
void kaSIMD_Generic::MinMax(kaVec2 &min, kaVec2 &max, const kaVec2 *src, const int count) {
	kaVec2 mn(GENERIC_MINMAX_BEYOND, GENERIC_MINMAX_BEYOND);
	kaVec2 mx(-GENERIC_MINMAX_BEYOND, -GENERIC_MINMAX_BEYOND);
	for (int i = 0; i < count; i++) {
		const kaVec2 &v = src[i];
		if (v.x < mn.x) {
			mn.x = v.x;
		}
		if (v.x > mx.x) {
			mx.x = v.x;
		}
		if (v.y < mn.y) {
			mn.y = v.y;
		}
		if (v.y > mx.y) {
			mx.y = v.y;
		}
	}
	min.Set(GenericMinResult(mn.x), GenericMinResult(mn.y));
	max.Set(GenericMaxResult(mx.x), GenericMaxResult(mx.y));
}

void kaSIMD_Generic::MinMax(kaVec3 &min, kaVec3 &max, const kaVec3 *src, const int count) {
	// Accumulating in locals means the caller's vectors are written only once, after the last
	// element is read.
	kaVec3 mn, mx;
	MinMaxInit(mn, mx);
	for (int i = 0; i < count; i++) {
		MinMaxAdd(mn, mx, src[i].x, src[i].y, src[i].z);
	}
	MinMaxResult(min, max, mn, mx);
}

void kaSIMD_Generic::MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int count) {
	kaVec3 mn, mx;
	MinMaxInit(mn, mx);
	for (int i = 0; i < count; i++) {
		const kaVec3 &v = src[i].xyz;
		MinMaxAdd(mn, mx, v.x, v.y, v.z);
	}
	MinMaxResult(min, max, mn, mx);
}

// Here count is the number of indexes, not of vertices. Vertices that are not indexed have no
// effect and repeated ones do no harm, but every index must lie within src, as none is checked.
void kaSIMD_Generic::MinMax(kaVec3 &min, kaVec3 &max, const kaDrawVert *src, const int *indexes, const int count) {
	kaVec3 mn, mx;
	MinMaxInit(mn, mx);
	for (int i = 0; i < count; i++) {
		const kaVec3 &v = src[indexes[i]].xyz;
		MinMaxAdd(mn, mx, v.x, v.y, v.z);
	}
	MinMaxResult(min, max, mn, mx);
}

void kaSIMD_Generic::MinMax(kaVec3 &min, kaVec3 &max, const moSilTraceVertT *src, const int count) {
	kaVec3 mn, mx;
	MinMaxInit(mn, mx);
	for (int i = 0; i < count; i++) {
		MinMaxAdd(mn, mx, src[i].x, src[i].y, src[i].z);
	}
	MinMaxResult(min, max, mn, mx);
}

void kaSIMD_Generic::MinMax(kaVec3 &min, kaVec3 &max, const moSilTraceVertT *src, const int *indexes, const int count) {
	kaVec3 mn, mx;
	MinMaxInit(mn, mx);
	for (int i = 0; i < count; i++) {
		const moSilTraceVertT &v = src[indexes[i]];
		MinMaxAdd(mn, mx, v.x, v.y, v.z);
	}
	MinMaxResult(min, max, mn, mx);
}

/*
==============================================================
	Clamps: a NaN fails every test and passes through.
==============================================================
*/

void kaSIMD_Generic::Clamp(float *dst, const float *src, const float min, const float max, const int count) {
// The lower bound is tested first and the bounds are not checked against each other. With min 5
// and max 1, an element of 3 becomes 5 and one of 7 becomes 1. A negative zero is not below a min
// of 0 and keeps its sign.
#define OPER(X) dst[(X)] = src[(X)] < min ? min : (src[(X)] > max ? max : src[(X)])
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::ClampMin(float *dst, const float *src, const float min, const int count) {
#define OPER(X) dst[(X)] = src[(X)] < min ? min : src[(X)]
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::ClampMax(float *dst, const float *src, const float max, const int count) {
#define OPER(X) dst[(X)] = src[(X)] > max ? max : src[(X)]
	UNROLL4(OPER);
#undef OPER
}

/*
==============================================================
	Memory
==============================================================
*/

void kaSIMD_Generic::Memcpy(void *dst, const void *src, const int count) {
	// The test has to precede the cast, because a negative count would turn into a huge size_t.
	// The ranges must not overlap, as std::memcpy requires.
	if (count <= 0) {
		return;
	}
	std::memcpy(dst, src, static_cast<size_t>(count));
}

void kaSIMD_Generic::Memset(void *dst, const int val, const int count) {
	if (count <= 0) {
		return;
	}
	// Only the low byte of val is used, so 0x1FF fills with 0xFF.
	std::memset(dst, val, static_cast<size_t>(count));
}

/*
==============================================================
	Kernels of the variable-size vectors and matrices. Any alignment and any count: exactly
	count elements are touched.
==============================================================
*/

void kaSIMD_Generic::Zero16(float *dst, const int count) {
	if (count <= 0) {
		return;
	}
	// count is in floats and is widened before the multiplication, so the byte size cannot
	// overflow an int. All-zero bytes read back as positive 0.0f.
	std::memset(dst, 0, static_cast<size_t>(count) * sizeof(float));
}

// Flips the sign bit alone, so zeros swap sign and NaN payloads survive.
void kaSIMD_Generic::Negate16(float *dst, const int count) {
	for (int i = 0; i < count; i++) {
		uint32_t bits;
		// Copying the bytes gives access to the bits without breaking the aliasing rules a pointer
		// cast would. For example, 1.0f is 0x3F800000 and becomes 0xBF800000, which is -1.0f.
		std::memcpy(&bits, &dst[i], sizeof(bits));
		bits ^= 0x80000000u;
		std::memcpy(&dst[i], &bits, sizeof(bits));
	}
}

void kaSIMD_Generic::Copy16(float *dst, const float *src, const int count) {
	// Runs forward one float at a time, so an overlap works when dst starts before src; when it
	// starts after, already overwritten elements are copied again.
	for (int i = 0; i < count; i++) {
		dst[i] = src[i];
	}
}

void kaSIMD_Generic::Add16(float *dst, const float *src1, const float *src2, const int count) {
	for (int i = 0; i < count; i++) {
		// Both operands are read before the store, so dst may be src1 or src2 itself.
		dst[i] = src1[i] + src2[i];
	}
}

void kaSIMD_Generic::Sub16(float *dst, const float *src1, const float *src2, const int count) {
	for (int i = 0; i < count; i++) {
		dst[i] = src1[i] - src2[i];
	}
}

void kaSIMD_Generic::Mul16(float *dst, const float *src1, const float constant, const int count) {
	for (int i = 0; i < count; i++) {
		dst[i] = src1[i] * constant;
	}
}

void kaSIMD_Generic::AddAssign16(float *dst, const float *src, const int count) {
	for (int i = 0; i < count; i++) {
		dst[i] += src[i];
	}
}

void kaSIMD_Generic::SubAssign16(float *dst, const float *src, const int count) {
	for (int i = 0; i < count; i++) {
		dst[i] -= src[i];
	}
}

void kaSIMD_Generic::MulAssign16(float *dst, const float constant, const int count) {
	for (int i = 0; i < count; i++) {
		// A constant of 0 is no substitute for Zero16: infinities and NaNs end up as NaN, and
		// negative elements as -0.
		dst[i] *= constant;
	}
}

/*
==============================================================
	Silhouette-trace vertex dot products
==============================================================
*/

void kaSIMD_Generic::Dot(float *dst, const kaVec3 &constant, const moSilTraceVertT *src, const int count) {
	const kaVec3 c = constant;
// Written out by component because this vertex type carries x, y and z directly; the sum runs left
// to right.
#define OPER(X) dst[(X)] = c.x * src[(X)].x + c.y * src[(X)].y + c.z * src[(X)].z
	UNROLL4(OPER);
#undef OPER
}

void kaSIMD_Generic::Dot(float *dst, const kaPlane &constant, const moSilTraceVertT *src, const int count) {
	const kaPlane c = constant;
// d comes last, as in the other plane forms. Plane (0, 1, 0, -4) and a vertex with y = 10 give 6.
#define OPER(X) dst[(X)] = (c.a * src[(X)].x + c.b * src[(X)].y + c.c * src[(X)].z) + c.d
	UNROLL4(OPER);
#undef OPER
}

#undef UNROLL4
