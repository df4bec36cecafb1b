/*
 * Runs the generic processor and the SSE2 one on identical inputs and requires matching results,
 * once with the eight-wide path allowed and once with it forced off. The test parameter picks the
 * path through a switch that lives outside the fixture, so SetUp sets it before a test body and
 * TearDown puts it back. The randomised tests share one route: seed from count and shift, fill the
 * placed inputs, run the generic kernel for the expected values, run the SSE2 kernel into a fenced
 * array, then compare results and guard bytes. The signed-zero MinMax test uses fixed cases
 * instead.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/JointTransform.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD_AVX2.h"
#include "lib/math/simd/SIMD_Generic.h"
#include "lib/math/simd/SIMD_SSE2.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

/*
	The vector kernels against the generic ones on both paths (eight-wide AVX2 where the CPU has it,
	and SSE2 with AVX2 forced off), at counts on both sides of every block size and with arrays
	that start 4, 8 or 12 bytes past a 32-byte boundary. Each array sits in a larger block whose
	bytes around it are a known pattern, so a load or store outside the array shows as a changed
	guard byte even without the sanitizer build.
*/

namespace {

// Counts that split differently over blocks and tails: 13 is one block of eight, one of four and
// one single element, while 16 leaves no tail and 17 leaves one element. Zero checks that an empty
// call writes nothing.
const int PATH_COUNTS[] = { 0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17, 23, 24, 25, 31, 33, 63, 64, 65, 127, 1023 };
// Shift 0 keeps 16- and 32-byte alignment. The others break both while staying multiples of 4,
// which float and int elements still need.
const int SHIFTS[] = { 0, 4, 8, 12 };
const size_t GUARD = 64;
const unsigned char GUARD_BYTE = 0xA5;

// n elements of T at a chosen distance past a 32-byte boundary, fenced by guard bytes.
template <class T>
class Placed {
public:
	// Rounding up moves the start by at most 31 bytes and the shift by at most 12, so at least
	// GUARD bytes lie before the array and 192 - 107 = 85 or more after it. The elements are
	// zeroed with memset and no constructor of T runs. data points into block, so block must keep
	// its size from here on.
	Placed(const int n, const int shift) : count(n), block(GUARD + 32 + sizeof(T) * static_cast<size_t>(n) + GUARD + 32, GUARD_BYTE) {
		uintptr_t start = reinterpret_cast<uintptr_t>(block.data()) + GUARD;
		start = (start + 31) & ~uintptr_t(31);
		data = reinterpret_cast<T *>(start + static_cast<uintptr_t>(shift));
		std::memset(data, 0, sizeof(T) * static_cast<size_t>(n));
	}
	T *get() { return data; }
	T &operator[](const int i) { return data[i]; }
	// Scans the whole block and skips the n elements themselves, so it can run at any time after a
	// kernel call, on inputs as well as outputs. With n of 0 the entire block counts as guard.
	bool GuardsIntact() const {
		const unsigned char *first = reinterpret_cast<const unsigned char *>(data);
		const unsigned char *last = first + sizeof(T) * static_cast<size_t>(count);
		for (const unsigned char *p = block.data(); p < block.data() + block.size(); p++) {
			if ((p < first || p >= last) && *p != GUARD_BYTE) {
				return false;
			}
		}
		return true;
	}

private:
	int count;
	std::vector<unsigned char> block;
	T *data;
};

// Comparing bits tells -0.0f (0x80000000) from 0.0f (0), which == treats as equal.
uint32_t PathBits(const float f) {
	uint32_t u;
	std::memcpy(&u, &f, sizeof(u));
	return u;
}

// An empty vector's data() may be null, which memcmp must not see.
bool SameBytes(const void *a, const void *b, const size_t bytes) {
	return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}

// Bit for bit, except that a NaN may carry any sign and payload.
bool SameFloats(const float *a, const float *b, const size_t n) {
	for (size_t i = 0; i < n; i++) {
		if (PathBits(a[i]) != PathBits(b[i]) && !(std::isnan(a[i]) && std::isnan(b[i]))) {
			return false;
		}
	}
	return true;
}

// Parameter true leaves AVX2 available and false forces the fallback. The switch outlives the
// fixture object, so without the reset in TearDown a forced fallback would carry over into
// whatever test runs next.
class SIMDSSE2PathsTest : public LibTest, public ::testing::WithParamInterface<bool> {
protected:
	kaSIMD_Generic generic;
	kaSIMD_SSE2 sse2;
	std::mt19937 rng;

	void SetUp() override {
		LibTest::SetUp();
		SIMD_AVX2_ForceFallback(!GetParam());
	}
	void TearDown() override {
		SIMD_AVX2_ForceFallback(false);
		LibTest::TearDown();
	}

	// Shifts are below 131, so each pair of count and shift gets its own seed: count 2 with shift
	// 4 gives 266. Both parameter values therefore see the same inputs, and a failing pair can be
	// rerun alone.
	void Seed(const int n, const int shift) { rng.seed(static_cast<unsigned>(n * 131 + shift)); }
	float Uniform(const float scale) { return std::uniform_real_distribution<float>(-scale, scale)(rng); }
	int Index(const int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

	// Mostly ordinary values, with NaNs, signed zeros, infinities and huge values mixed in.
	float Wild(const float scale) {
		// Five of the thirty outcomes are special, about one value in six. 3e38f is finite but
		// close to the float limit, so doubling it already overflows to infinity.
		switch (std::uniform_int_distribution<int>(0, 29)(rng)) {
			case 0: return std::numeric_limits<float>::quiet_NaN();
			case 1: return -0.0f;
			case 2: return 0.0f;
			case 3: return -std::numeric_limits<float>::infinity();
			case 4: return 3e38f;
			default: return Uniform(scale);
		}
	}

	kaJointMat RandomJoint() {
		kaJointMat m;
		for (float &f : m.mat) {
			f = Index(8) == 0 ? 0.0f : Uniform(2);
		}
		return m;
	}
};

// Sets the switch itself both ways, so the outcome does not depend on the parameter. Clearing the
// fallback only permits AVX2; the CPU must still support it.
TEST_P(SIMDSSE2PathsTest, FallbackSwitchDecidesThePath) {
	SIMD_AVX2_ForceFallback(true);
	EXPECT_FALSE(SIMD_AVX2_InUse());
	SIMD_AVX2_ForceFallback(false);
	EXPECT_EQ(SIMD_AVX2_InUse(), __builtin_cpu_supports("avx2") != 0);
}

TEST_P(SIMDSSE2PathsTest, DotProductsWithPlanesMatchGeneric) {
	for (const int n : PATH_COUNTS) {
		for (const int shift : SHIFTS) {
			SCOPED_TRACE(::testing::Message() << "n " << n << " shift " << shift);
			Seed(n, shift);
			Placed<kaPlane> planes(n, shift);
			Placed<kaVec3> vecs(n, shift);
			for (int i = 0; i < n; i++) {
				// Only the array operand gets wild values; the single vector or plane below stays
				// ordinary. Special values thus turn up in some lanes of a block next to normal
				// ones, which must come out unaffected.
				planes[i].Set(Wild(10), Wild(10), Wild(10), Wild(10));
				vecs[i].Set(Wild(10), Wild(10), Wild(10));
			}
			const kaVec3 v(Uniform(3), Uniform(3), Uniform(3));
			const kaPlane p(Uniform(3), Uniform(3), Uniform(3), Uniform(3));
			std::vector<float> expected(static_cast<size_t>(n));
			Placed<float> out(n, shift);

			generic.Dot(expected.data(), v, planes.get(), n);
			sse2.Dot(out.get(), v, planes.get(), n);
			EXPECT_TRUE(SameFloats(expected.data(), out.get(), expected.size())) << "kaVec3 * kaPlane[]";
			EXPECT_TRUE(out.GuardsIntact() && planes.GuardsIntact());

			generic.Dot(expected.data(), p, vecs.get(), n);
			sse2.Dot(out.get(), p, vecs.get(), n);
			EXPECT_TRUE(SameFloats(expected.data(), out.get(), expected.size())) << "kaPlane * kaVec3[]";
			EXPECT_TRUE(out.GuardsIntact() && vecs.GuardsIntact());
		}
	}
}

TEST_P(SIMDSSE2PathsTest, JointQuatsToMatsMatchGeneric) {
	for (const int n : PATH_COUNTS) {
		for (const int shift : SHIFTS) {
			SCOPED_TRACE(::testing::Message() << "n " << n << " shift " << shift);
			Seed(n, shift);
			Placed<kaJointQuat> quats(n, shift);
			for (int i = 0; i < n; i++) {
				quats[i].q.Set(Wild(1), Wild(1), Wild(1), Wild(1));
				quats[i].t.Set(Wild(100), Wild(100), Wild(100));
				quats[i].w = 0.0f;
			}
			std::vector<kaJointMat> expected(static_cast<size_t>(n));
			Placed<kaJointMat> out(n, shift);
			generic.ConvertJointQuatsToJointMats(expected.data(), quats.get(), n);
			sse2.ConvertJointQuatsToJointMats(out.get(), quats.get(), n);
			// Wild inputs can yield NaN entries, so the matrices are compared as plain floats, 12
			// to each matrix, instead of with memcmp.
			EXPECT_TRUE(SameFloats(reinterpret_cast<const float *>(expected.data()), reinterpret_cast<const float *>(out.get()), 12 * expected.size()));
			EXPECT_TRUE(out.GuardsIntact());
		}
	}
}

// Skinning: 1 to 4 influences per vertex over eight joints. The vertices keep everything the kernels
// do not write, so whole vertices are compared; the bounds are the one documented difference and
// are checked against the exact box of the origin and the positions.
TEST_P(SIMDSSE2PathsTest, SkinningMatchesGeneric) {
	using SkinOp = void (kaSIMDProcessor::*)(kaDrawVert *, const int, kaBounds &, const kaJointMat *, const kaVec4 *, const jointWeight_t *, const int);
	// The three operations share one signature, so a table of base-class member pointers can drive
	// them. Calling through the base references below reaches each processor's own version.
	const struct {
		const char *name;
		SkinOp op;
		bool tangents;
	} ops[] = {
		{ "TransformVertsNew", &kaSIMDProcessor::TransformVertsNew, false },
		{ "TransformVertsAndTangents", &kaSIMDProcessor::TransformVertsAndTangents, true },
		{ "TransformVertsAndTangentsFast", &kaSIMDProcessor::TransformVertsAndTangentsFast, true },
	};
	kaSIMDProcessor &g = generic;
	kaSIMDProcessor &s = sse2;
	for (const int n : PATH_COUNTS) {
		for (const int shift : SHIFTS) {
			SCOPED_TRACE(::testing::Message() << "n " << n << " shift " << shift);
			Seed(n, shift);
			Placed<kaJointMat> joints(8, shift);
			for (int j = 0; j < 8; j++) {
				joints[j] = RandomJoint();
			}
			std::vector<int> runs(static_cast<size_t>(n));
			int numWeights = 0;
			for (int &r : runs) {
				r = 1 + Index(4);
				numWeights += r;
			}
			Placed<kaVec4> base(numWeights, shift);
			Placed<kaVec4> frames(4 * n, shift);
			Placed<jointWeight_t> weights(numWeights, shift);
			Placed<int> indexPairs(2 * numWeights, shift);
			for (int v = 0, k = 0; v < n; v++) {
				for (int i = 0; i < runs[v]; i++, k++) {
					base[k].Set(Uniform(2), Uniform(2), Uniform(2), Uniform(1));
					weights[k].weight = Uniform(1);
					weights[k].jointOffset = Index(8) * static_cast<int>(sizeof(kaJointMat));
					// Byte distance from this weight to the first weight of the next vertex. A
					// vertex with three influences stores 3, 2 and 1 times the record size, so the
					// last one steps just past itself.
					weights[k].toNextVertex = static_cast<int>(sizeof(jointWeight_t)) * (runs[v] - i);
					indexPairs[2 * k] = weights[k].jointOffset;
					// The pair form marks the end of a vertex with a flag instead of a distance:
					// three influences give 0, 0, 1.
					indexPairs[2 * k + 1] = i == runs[v] - 1 ? 1 : 0;
				}
				for (int i = 0; i < 4; i++) {
					// The first of the four vectors has w = 1, so a joint's translation applies to
					// it; the other three have w = 0 and are only rotated, as directions must be.
					frames[4 * v + i].Set(Uniform(2), Uniform(2), Uniform(2), i == 0 ? 1.0f : 0.0f);
				}
			}
			std::vector<kaDrawVert> expected(static_cast<size_t>(n));
			for (kaDrawVert &v : expected) {
				v.Clear();
				v.color[0] = 0x5A;
				v.st.Set(Uniform(1), Uniform(1));
			}
			Placed<kaDrawVert> out(n, shift);

			for (const auto &op : ops) {
				SCOPED_TRACE(op.name);
				// Both sides restart from the same vertices for each operation, so results left by
				// the previous one cannot hide a field that this one failed to write.
				std::vector<kaDrawVert> want = expected;
				std::copy(expected.begin(), expected.end(), out.get());
				const kaVec4 *b = op.tangents ? frames.get() : base.get();
				kaBounds gb, sb;
				(g.*op.op)(want.data(), n, gb, joints.get(), b, weights.get(), numWeights);
				(s.*op.op)(out.get(), n, sb, joints.get(), b, weights.get(), numWeights);
				EXPECT_TRUE(SameBytes(want.data(), out.get(), sizeof(kaDrawVert) * want.size()));
				EXPECT_TRUE(out.GuardsIntact());
				// The box starts at the origin, so it contains it even when all positions lie to
				// one side, and with no vertices it is the single point (0, 0, 0). The generic
				// bounds in gb are filled but not compared.
				kaVec3 mn(0, 0, 0), mx(0, 0, 0);
				for (int i = 0; i < n; i++) {
					for (int c = 0; c < 3; c++) {
						mn[c] = std::min(mn[c], want[i].xyz[c]);
						mx[c] = std::max(mx[c], want[i].xyz[c]);
					}
				}
				EXPECT_EQ(sb[0], mn);
				EXPECT_EQ(sb[1], mx);
			}

			std::vector<kaDrawVert> want = expected;
			std::copy(expected.begin(), expected.end(), out.get());
			generic.TransformVerts(want.data(), n, joints.get(), base.get(), indexPairs.get(), numWeights);
			sse2.TransformVerts(out.get(), n, joints.get(), base.get(), indexPairs.get(), numWeights);
			EXPECT_TRUE(SameBytes(want.data(), out.get(), sizeof(kaDrawVert) * want.size())) << "TransformVerts";
			EXPECT_TRUE(out.GuardsIntact());
		}
	}
}

TEST_P(SIMDSSE2PathsTest, ShadowCacheMatchesGeneric) {
	for (const int n : PATH_COUNTS) {
		for (const int shift : SHIFTS) {
			SCOPED_TRACE(::testing::Message() << "n " << n << " shift " << shift);
			Seed(n, shift);
			Placed<kaDrawVert> verts(n, shift);
			std::vector<int> remap(static_cast<size_t>(n));
			for (int i = 0; i < n; i++) {
				verts[i].Clear();
				verts[i].xyz.Set(Wild(100), Wild(100), Wild(100));
				verts[i].color[3] = 0xFF;
				// About a third of the entries start at -1 and the rest at 0, mixing both kinds
				// within a block. The array is read and updated by the call, so each processor
				// gets its own copy.
				remap[i] = Index(3) == 0 ? -1 : 0;
			}
			const kaVec3 light(Uniform(50), Uniform(50), Uniform(50));
			std::vector<int> wantRemap = remap;
			std::vector<kaVec4> want(2 * static_cast<size_t>(n));
			Placed<int> gotRemap(n, shift);
			std::copy(remap.begin(), remap.end(), gotRemap.get());
			Placed<kaVec4> got(2 * n, shift);
			const int wantCount = generic.CreateShadowCache(want.data(), wantRemap.data(), light, verts.get(), n);
			EXPECT_EQ(sse2.CreateShadowCache(got.get(), gotRemap.get(), light, verts.get(), n), wantCount);
			// Only the entries covered by the returned count are compared, four floats apiece.
			// Positions may hold NaN, hence the float comparison, while the remap table has to
			// match byte for byte.
			EXPECT_TRUE(SameFloats(reinterpret_cast<const float *>(want.data()), reinterpret_cast<const float *>(got.get()), 4 * static_cast<size_t>(wantCount)));
			EXPECT_TRUE(SameBytes(wantRemap.data(), gotRemap.get(), sizeof(int) * remap.size()));
			EXPECT_TRUE(got.GuardsIntact() && gotRemap.GuardsIntact() && verts.GuardsIntact());
		}
	}
}

// Bounds whose extremes are zeros: which signed zero the scan keeps depends on which came first,
// so it matters in what order the vector code meets the vertices. NaNs never register.
TEST_P(SIMDSSE2PathsTest, MinMaxKeepsTheFirstOfEqualZeros) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const std::vector<std::vector<float>> cases = {
		{ 0.0f, -0.0f },
		{ -0.0f, 0.0f },
		{ 1.0f, 0.0f, -0.0f },
		{ 1.0f, -0.0f, 0.0f },
		{ nan, -0.0f, 0.0f, -0.0f, 2.0f },
		{ 3.0f, 0.0f, nan, -0.0f, -0.0f },
		{ -0.0f, -0.0f, 0.0f, 0.0f, -0.0f, 0.0f, 0.0f },
		{ nan, nan, nan },
		{ 2e30f, -2e30f, 0.0f },
	};
	for (const std::vector<float> &values : cases) {
		const int n = static_cast<int>(values.size());
		for (int lane = 0; lane < 3; lane++) {
			SCOPED_TRACE(::testing::Message() << "case of " << n << " lane " << lane);
			Placed<kaDrawVert> verts(n, 4);
			Placed<int> order(n, 4);
			for (int i = 0; i < n; i++) {
				verts[i].Clear();
				// The other two components vary so they never tie.
				verts[i].xyz.Set(static_cast<float>(i + 1), static_cast<float>(-i), static_cast<float>(2 * i));
				verts[i].xyz[lane] = values[i];
				std::memset(verts[i].color, 0, sizeof(verts[i].color));
				// The indexed pass walks the vertices backwards, so { 0.0f, -0.0f } is met as
				// -0.0f first and the other zero becomes the one to keep.
				order[i] = n - 1 - i;
			}
			kaVec3 gmin, gmax, smin, smax;
			generic.MinMax(gmin, gmax, verts.get(), n);
			sse2.MinMax(smin, smax, verts.get(), n);
			// Bytes are compared because == would accept either zero.
			EXPECT_TRUE(SameBytes(&gmin, &smin, sizeof(kaVec3)) && SameBytes(&gmax, &smax, sizeof(kaVec3)));
			generic.MinMax(gmin, gmax, verts.get(), order.get(), n);
			sse2.MinMax(smin, smax, verts.get(), order.get(), n);
			EXPECT_TRUE(SameBytes(&gmin, &smin, sizeof(kaVec3)) && SameBytes(&gmax, &smax, sizeof(kaVec3))) << "indexed";
		}
	}
}

// The suffix names the path in the test's name. On a CPU without AVX2 the Wide run cannot use the
// eight-wide code, as the switch test above expects.
INSTANTIATE_TEST_SUITE_P(SIMDSSE2, SIMDSSE2PathsTest, ::testing::Values(true, false), [](const ::testing::TestParamInfo<bool> &info) {
	return std::string(info.param ? "Wide" : "SSE2Only");
});

} // namespace

}  // namespace VELMOR_FILE_SCOPE
