/*
 * Checks the array kernels of kaSIMD_Generic: arithmetic, dot products, compares, minimum and
 * maximum, clamps and memory operations. Kernels are called through the kaSIMDProcessor reference
 * and compared with hand-worked values or a scalar reference, in many places bit for bit, so
 * rounding and summation order are part of what is pinned. Counts of zero and below are legal
 * input and must leave an output array alone. Guard elements beyond the count catch writes that go
 * too far, and NaN or huge values in fields that a kernel should skip reveal stray reads.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/DrawVert.h"
#include "lib/geometry/SilTraceVert.h"
#include "lib/math/Math.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD_Generic.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Comparing bits tells -0.0 from 0.0 and lets a NaN match itself, neither of which == on floats
// can do.
uint32_t GenericBits(const float f) { return std::bit_cast<uint32_t>(f); }

// Each call seeds its own generator, so a seed gives the same data whatever ran before, and two
// operands need different seeds to differ.
std::vector<float> RandomFloats(const int count, const unsigned seed, const float low = -100.0f, const float high = 100.0f) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> dist(low, high);
	std::vector<float> v(static_cast<size_t>(count));
	for (float &f : v) {
		f = dist(rng);
	}
	return v;
}

// Counts that cover the groups of four, the remainders and nothing at all.
const int COUNTS[] = {-3, 0, 1, 3, 4, 5, 8, 13, 64};

class SIMDGenericTest : public ::testing::Test {
protected:
	kaSIMD_Generic generic;
	kaSIMDProcessor &simd = generic;
};

/*
	Single-precision element-wise results are checked bit for bit against the double computation
	rounded once to float: for +, -, * and / of two floats that is the correctly rounded float.
*/
TEST_F(SIMDGenericTest, ElementWiseMatchesCorrectlyRoundedReference) {
	using arrayOp = void (kaSIMDProcessor::*)(float *, const float *, const float *, const int);
	using constOp = void (kaSIMDProcessor::*)(float *, const float, const float *, const int);
	// Each row pairs both overloads of one operation with its double reference; the member pointer
	// types above decide which overload a name refers to.
	const struct {
		const char *name;
		arrayOp array;
		constOp constant;
		std::function<double(double, double)> ref;
		// The constant is the minuend of Sub and the numerator of Div.
		bool constantFirst;
	} ops[] = {
		{"Add", &kaSIMDProcessor::Add, &kaSIMDProcessor::Add, [](double a, double b) { return a + b; }, false},
		{"Sub", &kaSIMDProcessor::Sub, &kaSIMDProcessor::Sub, [](double a, double b) { return a - b; }, true},
		{"Mul", &kaSIMDProcessor::Mul, &kaSIMDProcessor::Mul, [](double a, double b) { return a * b; }, false},
		{"Div", &kaSIMDProcessor::Div, &kaSIMDProcessor::Div, [](double a, double b) { return a / b; }, true},
	};
	const float c = 3.7f;
	for (const auto &op : ops) {
		for (const int count : COUNTS) {
			// Buffers are sized from n, but the kernel gets the raw count, so -3 tests its own
			// handling of negative counts.
			const int n = count > 0 ? count : 0;
			// One spare element keeps the buffers non-empty for n = 0 and gives dst a guard at
			// index n.
			const std::vector<float> a = RandomFloats(n + 1, 1);
			const std::vector<float> b = RandomFloats(n + 1, 2);
			std::vector<float> dst(static_cast<size_t>(n + 1), -7.0f);

			(simd.*op.array)(dst.data(), a.data(), b.data(), count);
			for (int i = 0; i < n; i++) {
				// Rounding twice does no harm here, because the 53 bits of a double are at least 2
				// * 24 + 2, with 24 being the bits of a float.
				EXPECT_EQ(GenericBits(dst[i]), GenericBits(static_cast<float>(op.ref(a[i], b[i])))) << op.name << " array " << i;
			}
			EXPECT_EQ(dst[n], -7.0f) << op.name << " wrote past the count";

			(simd.*op.constant)(dst.data(), c, a.data(), count);
			for (int i = 0; i < n; i++) {
				const double ref = op.constantFirst ? op.ref(c, a[i]) : op.ref(a[i], c);
				EXPECT_EQ(GenericBits(dst[i]), GenericBits(static_cast<float>(ref))) << op.name << " constant " << i;
			}
			EXPECT_EQ(dst[n], -7.0f);
		}
	}
}

TEST_F(SIMDGenericTest, ConstantIsMinuendAndNumerator) {
	const float src[2] = {2.0f, 8.0f};
	float dst[2];
	// The expected values are 10 - 2 = 8 and 10 - 8 = 2; swapped operands would give -8 and -2.
	simd.Sub(dst, 10.0f, src, 2);
	EXPECT_EQ(dst[0], 8.0f);
	EXPECT_EQ(dst[1], 2.0f);
	simd.Div(dst, 1.0f, src, 2);
	EXPECT_EQ(dst[0], 0.5f);
	EXPECT_EQ(dst[1], 0.125f);
}

TEST_F(SIMDGenericTest, InPlaceOperationsAreAllowed) {
	std::vector<float> a = RandomFloats(13, 3);
	const std::vector<float> b = RandomFloats(13, 4);
	const std::vector<float> before = a;
	simd.Add(a.data(), a.data(), b.data(), 13);
	for (int i = 0; i < 13; i++) {
		EXPECT_EQ(a[i], before[i] + b[i]);
	}
}

/*
	With c = src = 1 + 2^-12 the exact product is 1 + 2^-11 + 2^-24, which single precision rounds
	to 1 + 2^-11. The constant forms keep the 2^-24 because they work in double; the array forms
	round the product first.
*/
TEST_F(SIMDGenericTest, MulAddConstantFormsWorkInDouble) {
	const float c = 1.0f + std::ldexp(1.0f, -12);
	const float src[5] = {c, c, c, c, c};
	const float exact = std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24);

	float dst[5] = {1, 1, 1, 1, 1};
	// 1 - c * src in double leaves -(2^-11 + 2^-24), which fits a float exactly. Starting from 1
	// cancels the leading 1 of the product, so its low bits decide the result.
	simd.MulSub(dst, c, src, 5);
	for (const float d : dst) {
		EXPECT_EQ(d, -exact);
	}
	float arr[5] = {1, 1, 1, 1, 1};
	// Just above 1 the term 2^-24 is exactly half a float step, and the tie goes to the even
	// neighbour 1 + 2^-11. A fused multiply-add would keep the term and fail here.
	simd.MulSub(arr, src, src, 5);
	for (const float d : arr) {
		EXPECT_EQ(d, -std::ldexp(1.0f, -11));
	}

	float add[5] = {-1, -1, -1, -1, -1};
	simd.MulAdd(add, c, src, 5);
	for (const float d : add) {
		EXPECT_EQ(d, exact);
	}
	float addArr[5] = {-1, -1, -1, -1, -1};
	simd.MulAdd(addArr, src, src, 5);
	for (const float d : addArr) {
		EXPECT_EQ(d, std::ldexp(1.0f, -11));
	}
}

/*
	Structure dot products: the three products are summed left to right in single precision, the
	plane's d added last. (1e8 + 1) - 1e8 is 0 in that order and 1 in any exact one.
*/
TEST_F(SIMDGenericTest, StructureDotProductsSumLeftToRight) {
	// Neighbouring floats near 1e8 are 8 apart, so the 1 is lost: 1e8 + 1 gives 1e8, and
	// subtracting 1e8 leaves 0.
	const kaVec3 v(1e8f, 1.0f, -1e8f);
	const kaVec3 ones(1.0f, 1.0f, 1.0f);
	const kaPlane plane(1e8f, 1.0f, -1e8f, 0.5f);
	const kaPlane onesPlane(1.0f, 1.0f, 1.0f, 2.0f);

	kaDrawVert dv;
	dv.Clear();
	dv.xyz = ones;
	// The fourth float is 99 so that a kernel which added it could not arrive at 0.
	const moSilTraceVertT sv = {1.0f, 1.0f, 1.0f, 99.0f};

	float out[2] = {-1, -1};
	simd.Dot(out, v, &ones, 1);
	EXPECT_EQ(out[0], 0.0f);
	simd.Dot(out, v, &onesPlane, 1);
	EXPECT_EQ(out[0], 2.0f);
	simd.Dot(out, v, &dv, 1);
	EXPECT_EQ(out[0], 0.0f);
	simd.Dot(out, v, &sv, 1);
	EXPECT_EQ(out[0], 0.0f);
	simd.Dot(out, plane, &ones, 1);
	EXPECT_EQ(out[0], 0.5f);
	simd.Dot(out, plane, &dv, 1);
	EXPECT_EQ(out[0], 0.5f);
	simd.Dot(out, plane, &sv, 1);
	EXPECT_EQ(out[0], 0.5f);
	// The plane-with-plane form uses all four components, d included.
	simd.Dot(out, plane, &onesPlane, 1);
	// The a, b and c products sum to 0 as before, and d adds 0.5 * 2 = 1.
	EXPECT_EQ(out[0], 1.0f);
	simd.Dot(out, &v, &ones, 1);
	EXPECT_EQ(out[0], 0.0f);
	// Each call above had a count of 1, so the second element must still hold its start value.
	EXPECT_EQ(out[1], -1.0f);
}

TEST_F(SIMDGenericTest, StructureDotProductsMatchDoubleReference) {
	const int n = 37;
	// Each element has a block of eight floats, of which it uses seven, and the extra block at the
	// end supplies the constants v and p.
	const std::vector<float> r = RandomFloats(8 * n + 8, 5);
	std::vector<kaVec3> vecs(n);
	std::vector<kaPlane> planes(n);
	std::vector<kaDrawVert> verts(n);
	std::vector<moSilTraceVertT> sil(n);
	for (int i = 0; i < n; i++) {
		const float *f = &r[8 * i];
		vecs[i].Set(f[0], f[1], f[2]);
		planes[i].Set(f[3], f[4], f[5], f[6]);
		verts[i].Clear();
		verts[i].xyz = vecs[i];
		verts[i].normal.Set(NaN, NaN, NaN);  // only the position may be read
		sil[i] = {f[0], f[1], f[2], NaN};
	}
	const kaVec3 v(r[8 * n], r[8 * n + 1], r[8 * n + 2]);
	const kaPlane p(r[8 * n + 3], r[8 * n + 4], r[8 * n + 5], r[8 * n + 6]);

	auto near = [](const float got, const double want) {
		// The tolerance is relative for large results and absolute near zero. A NaN makes the
		// comparison false, so a kernel that read one of the NaN fields would fail.
		return std::fabs(got - want) <= 1e-4 * (1.0 + std::fabs(want));
	};
	std::vector<float> out(n);
	simd.Dot(out.data(), v, vecs.data(), n);
	for (int i = 0; i < n; i++) {
		EXPECT_TRUE(near(out[i], double(v.x) * vecs[i].x + double(v.y) * vecs[i].y + double(v.z) * vecs[i].z));
	}
	simd.Dot(out.data(), v, planes.data(), n);
	for (int i = 0; i < n; i++) {
		EXPECT_TRUE(near(out[i], double(v.x) * planes[i].a + double(v.y) * planes[i].b + double(v.z) * planes[i].c + planes[i].d));
	}
	for (const bool silForm : {false, true}) {
		if (silForm) {
			simd.Dot(out.data(), v, sil.data(), n);
		} else {
			simd.Dot(out.data(), v, verts.data(), n);
		}
		for (int i = 0; i < n; i++) {
			EXPECT_TRUE(near(out[i], double(v.x) * vecs[i].x + double(v.y) * vecs[i].y + double(v.z) * vecs[i].z));
		}
		if (silForm) {
			simd.Dot(out.data(), p, sil.data(), n);
		} else {
			simd.Dot(out.data(), p, verts.data(), n);
		}
		for (int i = 0; i < n; i++) {
			EXPECT_TRUE(near(out[i], double(p.a) * vecs[i].x + double(p.b) * vecs[i].y + double(p.c) * vecs[i].z + p.d));
		}
	}
	simd.Dot(out.data(), p, vecs.data(), n);
	for (int i = 0; i < n; i++) {
		EXPECT_TRUE(near(out[i], double(p.a) * vecs[i].x + double(p.b) * vecs[i].y + double(p.c) * vecs[i].z + p.d));
	}
	simd.Dot(out.data(), p, planes.data(), n);
	for (int i = 0; i < n; i++) {
		EXPECT_TRUE(near(out[i], double(p.a) * planes[i].a + double(p.b) * planes[i].b + double(p.c) * planes[i].c + double(p.d) * planes[i].d));
	}
	// The array form pairs each vector with its successor, which is why it covers n - 1 results.
	simd.Dot(out.data(), vecs.data(), &vecs[1], n - 1);
	for (int i = 0; i < n - 1; i++) {
		EXPECT_TRUE(near(out[i], double(vecs[i].x) * vecs[i + 1].x + double(vecs[i].y) * vecs[i + 1].y + double(vecs[i].z) * vecs[i + 1].z));
	}
}

/*
	The reducing dot product. Products of 2^60 wipe out a 1 added to the same double partial sum
	before them, which makes the order of the partial sums visible in the result.
*/
TEST_F(SIMDGenericTest, ReducingDotFollowsItsSummationOrder) {
	// Doubles from 2^60 upward are 256 apart, so a 1 added there vanishes, while a 1 added after
	// the two big products have cancelled survives.
	const float big = std::ldexp(1.0f, 60);
	// For n = 11, p10 is added to 2^60 and lost before p6 cancels it, leaving the eight ones held
	// in the other sums. For n = 12, p0 is lost the same way when p4 joins it, and nine ones are
	// left.
	const struct {
		std::vector<float> a;
		float expected;
	} cases[] = {
		{{}, 0.0f},
		// Up to three products stay single precision: 2^24 + 1 rounds back to 2^24 twice.
		{{16777216.0f, 1.0f, 1.0f}, 16777216.0f},
		// n = 5: p0 + (p1 + ((p2 + p4) + p3)).
		{{1.0f, 1.0f, big, 1.0f, -big}, 3.0f},
		// n = 11: the tail adds p10, then p6 into s0, which starts as p0.
		{{big, 1, 1, 1, 1, 1, -big, 1, 1, 1, 1}, 8.0f},
		// n = 12: elements 4 and 8 both go to s0 in the main loop.
		{{1, 1, 1, 1, big, 1, 1, 1, -big, 1, 1, 1}, 9.0f},
	};
	for (const auto &c : cases) {
		const std::vector<float> ones(c.a.size(), 1.0f);
		// The -1 start shows whether the kernel writes a 0 for empty input.
		float dot = -1.0f;
		simd.Dot(dot, c.a.data(), ones.data(), static_cast<int>(c.a.size()));
		EXPECT_EQ(dot, c.expected) << "n = " << c.a.size();
	}
}

TEST_F(SIMDGenericTest, ReducingDotMatchesDoubleReference) {
	for (int n = 0; n <= 41; n++) {
		// The seeds run from 10 to 51 here and from 100 to 141 below, so a and b never share a
		// sequence.
		const std::vector<float> a = RandomFloats(n, 10 + n);
		const std::vector<float> b = RandomFloats(n, 100 + n);
		double ref = 0.0;
		double mag = 0.0;
		for (int i = 0; i < n; i++) {
			ref += double(a[i]) * b[i];
			// Signed products can cancel to a small sum while their rounding errors remain, so the
			// tolerance follows the sum of magnitudes, not ref.
			mag += std::fabs(double(a[i]) * b[i]);
		}
		float dot = -1.0f;
		simd.Dot(dot, a.data(), b.data(), n);
		EXPECT_NEAR(dot, ref, 1e-6 * mag + 1e-30) << "n = " << n;
	}
}

/*
	Compares. Every comparison with NaN is false; the bit forms only set bits, and a bit number
	past the byte, also one past the width of an int, sets nothing.
*/
TEST_F(SIMDGenericTest, Compares) {
	using plainOp = void (kaSIMDProcessor::*)(unsigned char *, const float *, const float, const int);
	using bitOp = void (kaSIMDProcessor::*)(unsigned char *, const unsigned char, const float *, const float, const int);
	// Elements 1 and 5 equal the constant 2 and separate the strict compares from the inclusive
	// ones.
	const float src[6] = {1.0f, 2.0f, 3.0f, NaN, -0.0f, 2.0f};
	const struct {
		const char *name;
		plainOp plain;
		bitOp bit;
		unsigned char expected[6];
	} ops[] = {
		{"GT", &kaSIMDProcessor::CmpGT, &kaSIMDProcessor::CmpGT, {0, 0, 1, 0, 0, 0}},
		{"GE", &kaSIMDProcessor::CmpGE, &kaSIMDProcessor::CmpGE, {0, 1, 1, 0, 0, 1}},
		{"LT", &kaSIMDProcessor::CmpLT, &kaSIMDProcessor::CmpLT, {1, 0, 0, 0, 1, 0}},
		{"LE", &kaSIMDProcessor::CmpLE, &kaSIMDProcessor::CmpLE, {1, 1, 0, 0, 1, 1}},
	};
	for (const auto &op : ops) {
		unsigned char dst[7];
		std::memset(dst, 0xAA, sizeof(dst));
		(simd.*op.plain)(dst, src, 2.0f, 6);
		for (int i = 0; i < 6; i++) {
			EXPECT_EQ(dst[i], op.expected[i]) << op.name << " " << i;
		}
		EXPECT_EQ(dst[6], 0xAA) << op.name << " wrote past the count";

		std::memset(dst, 0x01, sizeof(dst));
		(simd.*op.bit)(dst, 3, src, 2.0f, 6);
		for (int i = 0; i < 6; i++) {
			// Bit 3 is 0x08, so a true compare turns 0x01 into 0x09, and a false one leaves the
			// byte as it was instead of clearing it.
			EXPECT_EQ(dst[i], op.expected[i] ? 0x09 : 0x01) << op.name << " bit " << i;
		}
		EXPECT_EQ(dst[6], 0x01);

		// Shifting a 32-bit int by 32 or more is undefined in C++, and x86 shift instructions wrap
		// the count: 33 would act as 1 and turn 0x01 into 0x03. The kernel has to rule such
		// numbers out itself.
		for (const unsigned char bitNum : {8, 31, 32, 33, 200, 255}) {
			std::memset(dst, 0x01, sizeof(dst));
			(simd.*op.bit)(dst, bitNum, src, 2.0f, 6);
			for (int i = 0; i < 7; i++) {
				EXPECT_EQ(dst[i], 0x01) << op.name << " bitNum " << int(bitNum);
			}
		}

		std::memset(dst, 0xAA, sizeof(dst));
		(simd.*op.plain)(dst, src, 2.0f, 0);
		(simd.*op.plain)(dst, src, 2.0f, -5);
		EXPECT_EQ(dst[0], 0xAA);
	}
}

/*
	Minimum and maximum take strictly smaller and larger values only, however far out; a side that
	took none answers +-1e30, the library's infinity.
*/
TEST_F(SIMDGenericTest, MinMaxAnswersTheLibraryInfinityOnlyForASideThatTookNothing) {
	float min = 0.0f;
	float max = 0.0f;
	simd.MinMax(min, max, nullptr, 0);
	EXPECT_EQ(GenericBits(min), GenericBits(1e30f));
	EXPECT_EQ(GenericBits(max), GenericBits(-1e30f));

	// 2e30 lies beyond the library's infinity. A scan that began at 1e30 would not find it smaller
	// and would return 1e30 as the minimum.
	const float big = 2e30f;
	simd.MinMax(min, max, &big, 1);
	EXPECT_EQ(GenericBits(min), GenericBits(2e30f));
	EXPECT_EQ(GenericBits(max), GenericBits(2e30f));

	const float farDown[2] = {-3e38f, -2e38f};
	simd.MinMax(min, max, farDown, 2);
	EXPECT_EQ(min, -3e38f);
	EXPECT_EQ(max, -2e38f);

	// Both strict compares with NaN are false, so the NaNs are passed over and -3 fills both
	// sides.
	const float withNaN[3] = {NaN, -3.0f, NaN};
	simd.MinMax(min, max, withNaN, 3);
	EXPECT_EQ(min, -3.0f);
	EXPECT_EQ(max, -3.0f);

	const float onlyNaN = NaN;
	simd.MinMax(min, max, &onlyNaN, 1);
	EXPECT_EQ(min, 1e30f);
	EXPECT_EQ(max, -1e30f);

	kaVec3 vmin;
	kaVec3 vmax;
	// Each axis is decided separately, so x beyond the upper limit and y beyond the lower one must
	// both come through in one call.
	const kaVec3 huge(2e30f, -2e30f, 0.0f);
	simd.MinMax(vmin, vmax, &huge, 1);
	EXPECT_EQ(vmin.x, 2e30f);
	EXPECT_EQ(vmax.x, 2e30f);
	EXPECT_EQ(vmin.y, -2e30f);
	EXPECT_EQ(vmax.y, -2e30f);
	EXPECT_EQ(vmin.z, 0.0f);
	EXPECT_EQ(vmax.z, 0.0f);

	kaVec2 min2;
	kaVec2 max2;
	simd.MinMax(min2, max2, nullptr, -1);
	EXPECT_EQ(min2.x, 1e30f);
	EXPECT_EQ(max2.y, -1e30f);
	const kaVec2 huge2(-3e38f, 3e38f);
	simd.MinMax(min2, max2, &huge2, 1);
	EXPECT_EQ(max2.x, -3e38f);
	EXPECT_EQ(min2.y, 3e38f);
}

TEST_F(SIMDGenericTest, MinMaxFormsAgreeWithAPlainScan) {
	const int n = 29;
	const std::vector<float> r = RandomFloats(3 * n, 7, -1e6f, 1e6f);
	std::vector<kaVec2> v2(n);
	std::vector<kaVec3> v3(n);
	std::vector<kaDrawVert> dv(n);
	std::vector<moSilTraceVertT> sv(n);
	for (int i = 0; i < n; i++) {
		v2[i].Set(r[3 * i], r[3 * i + 1]);
		v3[i].Set(r[3 * i], r[3 * i + 1], r[3 * i + 2]);
		dv[i].Clear();
		dv[i].xyz = v3[i];
		// These values lie far outside the position data, so a kernel that strayed into the normal
		// would return a wrong limit. The fourth float of sv does the same job.
		dv[i].normal.Set(-1e20f, 1e20f, NaN);
		sv[i] = {v3[i].x, v3[i].y, v3[i].z, -1e20f};
	}
	// Every third vertex, backwards, to tell the indexed forms from the plain ones.
	std::vector<int> indexes;
	// With n = 29 this lists 28, 25 and so on down to 1, ten vertices in falling order.
	for (int i = n - 1; i >= 0; i -= 3) {
		indexes.push_back(i);
	}
	const int numIndexes = static_cast<int>(indexes.size());

	// Starting at +-1e30 is enough for this reference because the data stays within 1e6.
	auto scan = [&](const std::vector<int> &which, kaVec3 &mn, kaVec3 &mx) {
		mn.Set(1e30f, 1e30f, 1e30f);
		mx.Set(-1e30f, -1e30f, -1e30f);
		for (const int i : which) {
			for (int k = 0; k < 3; k++) {
				mn[k] = std::fmin(mn[k], v3[i][k]);
				mx[k] = std::fmax(mx[k], v3[i][k]);
			}
		}
	};
	std::vector<int> all(n);
	for (int i = 0; i < n; i++) {
		all[i] = i;
	}
	kaVec3 allMin, allMax, someMin, someMax;
	scan(all, allMin, allMax);
	scan(indexes, someMin, someMax);

	kaVec3 mn, mx;
	simd.MinMax(mn, mx, v3.data(), n);
	EXPECT_TRUE(mn.Compare(allMin) && mx.Compare(allMax));
	simd.MinMax(mn, mx, dv.data(), n);
	EXPECT_TRUE(mn.Compare(allMin) && mx.Compare(allMax));
	simd.MinMax(mn, mx, sv.data(), n);
	EXPECT_TRUE(mn.Compare(allMin) && mx.Compare(allMax));
	simd.MinMax(mn, mx, dv.data(), indexes.data(), numIndexes);
	EXPECT_TRUE(mn.Compare(someMin) && mx.Compare(someMax));
	simd.MinMax(mn, mx, sv.data(), indexes.data(), numIndexes);
	EXPECT_TRUE(mn.Compare(someMin) && mx.Compare(someMax));

	kaVec2 mn2, mx2;
	simd.MinMax(mn2, mx2, v2.data(), n);
	EXPECT_EQ(mn2.x, allMin.x);
	EXPECT_EQ(mn2.y, allMin.y);
	EXPECT_EQ(mx2.x, allMax.x);
	EXPECT_EQ(mx2.y, allMax.y);

	float fmn, fmx;
	simd.MinMax(fmn, fmx, r.data(), 3 * n);
	EXPECT_EQ(fmn, *std::min_element(r.begin(), r.end()));
	EXPECT_EQ(fmx, *std::max_element(r.begin(), r.end()));
}

TEST_F(SIMDGenericTest, Clamps) {
	const float src[6] = {-5.0f, 0.0f, 5.0f, 10.0f, NaN, 2.0f};
	float dst[7];
	dst[6] = 42.0f;

	simd.Clamp(dst, src, 0.0f, 5.0f, 6);
	// A NaN passes through because neither limit compare is true for it; the check uses bits since
	// NaN does not equal itself.
	const float clamped[6] = {0.0f, 0.0f, 5.0f, 5.0f, NaN, 2.0f};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(GenericBits(dst[i]), GenericBits(clamped[i])) << i;
	}
	EXPECT_EQ(dst[6], 42.0f);

	simd.ClampMin(dst, src, 1.0f, 6);
	const float clampedMin[6] = {1.0f, 1.0f, 5.0f, 10.0f, NaN, 2.0f};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(GenericBits(dst[i]), GenericBits(clampedMin[i])) << i;
	}

	simd.ClampMax(dst, src, 1.0f, 6);
	const float clampedMax[6] = {-5.0f, 0.0f, 1.0f, 1.0f, NaN, 1.0f};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(GenericBits(dst[i]), GenericBits(clampedMax[i])) << i;
	}

	// min above max: below min becomes min, everything else is limited to max.
	simd.Clamp(dst, src, 4.0f, 1.0f, 6);
	// The lower limit is tested first and its result is not limited again: -5, 0 and 2 are below 4
	// and become 4, while 5 and 10 become 1. Taking a maximum and then a minimum would give 1 for
	// all five numbers.
	const float crossed[6] = {4.0f, 4.0f, 1.0f, 1.0f, NaN, 4.0f};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(GenericBits(dst[i]), GenericBits(crossed[i])) << i;
	}

	// In place.
	float inPlace[3] = {-1.0f, 0.5f, 9.0f};
	simd.Clamp(inPlace, inPlace, 0.0f, 1.0f, 3);
	EXPECT_EQ(inPlace[0], 0.0f);
	EXPECT_EQ(inPlace[1], 0.5f);
	EXPECT_EQ(inPlace[2], 1.0f);
}

TEST_F(SIMDGenericTest, MemcpyAndMemset) {
	unsigned char src[16];
	unsigned char dst[16];
	for (int i = 0; i < 16; i++) {
		src[i] = static_cast<unsigned char>(i + 1);
	}
	std::memset(dst, 0xEE, sizeof(dst));
	// A negative count turned into an unsigned size would be huge, so both functions must do
	// nothing for counts below one.
	simd.Memcpy(dst, src, 0);
	simd.Memcpy(dst, src, -16);
	simd.Memset(dst, 0, -1);
	for (const unsigned char b : dst) {
		EXPECT_EQ(b, 0xEE);
	}
	simd.Memcpy(dst, src, 15);
	EXPECT_EQ(std::memcmp(dst, src, 15), 0);
	EXPECT_EQ(dst[15], 0xEE);
	// Only the low byte of the value is used.
	simd.Memset(dst, 0x1234, 15);
	for (int i = 0; i < 15; i++) {
		EXPECT_EQ(dst[i], 0x34);
	}
	EXPECT_EQ(dst[15], 0xEE);
}

// The "16" kernels take any alignment and any count and touch exactly count floats.
TEST_F(SIMDGenericTest, SixteenFamilyTouchesExactlyCountFloats) {
	const float sentinel = -1234.5f;
	const float c = 0.3f;
	for (const int count : COUNTS) {
		const int n = count > 0 ? count : 0;
		// One float in, so the arrays are off 16-byte alignment.
		const std::vector<float> a = RandomFloats(n + 2, 20);
		const std::vector<float> b = RandomFloats(n + 2, 21);
		std::vector<float> dst(static_cast<size_t>(n + 2), sentinel);
		// The offset also leaves dst[0] as a guard in front of the range, matching dst[n + 1]
		// behind it.
		const float *pa = a.data() + 1;
		const float *pb = b.data() + 1;
		float *pd = dst.data() + 1;

		auto check = [&](const char *name, const std::function<float(int)> &want) {
			for (int i = 0; i < n; i++) {
				EXPECT_EQ(GenericBits(pd[i]), GenericBits(want(i))) << name << " " << i << " of " << count;
			}
			EXPECT_EQ(dst[0], sentinel) << name;
			EXPECT_EQ(dst[n + 1], sentinel) << name;
		};

		// The calls form a chain: Negate16 and the assign kernels work on what the call before
		// left in pd, so their order cannot change without changing the expected expressions.
		simd.Copy16(pd, pa, count);
		check("Copy16", [&](int i) { return pa[i]; });
		simd.Negate16(pd, count);
		check("Negate16", [&](int i) { return -pa[i]; });
		simd.Add16(pd, pa, pb, count);
		check("Add16", [&](int i) { return pa[i] + pb[i]; });
		simd.Sub16(pd, pa, pb, count);
		check("Sub16", [&](int i) { return pa[i] - pb[i]; });
		simd.Mul16(pd, pa, c, count);
		check("Mul16", [&](int i) { return pa[i] * c; });
		simd.AddAssign16(pd, pb, count);
		check("AddAssign16", [&](int i) { return pa[i] * c + pb[i]; });
		simd.SubAssign16(pd, pa, count);
		// The kernels store floats between calls, so each step of this expression has to round to
		// float as well for the bits to match.
		check("SubAssign16", [&](int i) { return (pa[i] * c + pb[i]) - pa[i]; });
		simd.MulAssign16(pd, c, count);
		check("MulAssign16", [&](int i) { return ((pa[i] * c + pb[i]) - pa[i]) * c; });
		simd.Zero16(pd, count);
		check("Zero16", [&](int) { return 0.0f; });
	}
}

TEST_F(SIMDGenericTest, Negate16FlipsOnlyTheSignBit) {
	const uint32_t payloadNaN = 0x7FC12345u;
	// Computing 0 - x would turn 0.0 into 0.0 instead of -0.0. Flipping the top bit gives -0.0 and
	// keeps the other bits of the NaN: 0x7FC12345 becomes 0xFFC12345.
	float v[4] = {-0.0f, 0.0f, std::bit_cast<float>(payloadNaN), 1.5f};
	simd.Negate16(v, 4);
	EXPECT_EQ(GenericBits(v[0]), GenericBits(0.0f));
	EXPECT_EQ(GenericBits(v[1]), GenericBits(-0.0f));
	EXPECT_EQ(GenericBits(v[2]), payloadNaN | 0x80000000u);
	EXPECT_EQ(v[3], -1.5f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
