/*
 * Checks the SSE2 processor against the generic one over many array lengths, and against a few
 * answers worked out by hand. A test seeds the shared generator from the length, fills exactly
 * sized heap arrays, runs both processors into separate outputs and compares them with the
 * strictest helper the operation allows: bytes, bits with NaNs treated as equal, or joints with
 * the sign of rotation zeros ignored. The fixture owns both processors and the generator, so the
 * order of random draws is part of the input. The skinning fixture adds a builder for joints,
 * weights and base vectors.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/JointTransform.h"
#include "lib/geometry/SilTraceVert.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD_Generic.h"
#include "lib/math/simd/SIMD_SSE2.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

/*
	Every operation the SSE2 processor replaces, against the generic one on the same random
	inputs. Arrays are heap blocks of exactly the size the operation may touch, so the sanitizer
	build catches any load or store past them. Outputs must match byte for byte; the two allowed
	differences (skinning bounds, sign of zero rotation entries) are checked on their own terms.
*/

namespace {

// The run from 0 to 40 meets every remainder of 4, 8 and 16 more than once, including lengths too
// short for a single block. 1024 is a long array with no tail, and 1021 a long one that leaves a
// remainder of 1 after blocks of four and 5 after blocks of eight.
std::vector<int> Lengths() {
	std::vector<int> lengths;
	for (int n = 0; n <= 40; n++) {
		lengths.push_back(n);
	}
	lengths.push_back(1021);
	lengths.push_back(1024);
	return lengths;
}

// The elements are default-initialised, so plain types such as float and int hold indeterminate
// values until something writes them. Inputs must be filled completely before a kernel runs, and
// outputs compared only as far as the kernel is meant to write.
template <class T>
std::unique_ptr<T[]> Exact(const int n) {
	// new T[0] is a valid block of no elements; anything read through it is an error.
	return std::unique_ptr<T[]>(new T[static_cast<size_t>(n)]);
}

// n counts elements, not bytes, so a single kaVec3 is compared by passing its address and 1. The
// comparison covers whole objects, including fields the operation should have left alone.
template <class T>
bool SameBytes(const T *a, const T *b, const int n) {
	return n <= 0 || std::memcmp(a, b, sizeof(T) * static_cast<size_t>(n)) == 0;
}

// Copies the representation, so -0.0f gives 0x80000000 and 0.0f gives 0, although the two compare
// equal as floats.
uint32_t SSE2Bits(const float f) {
	uint32_t u;
	std::memcpy(&u, &f, sizeof(u));
	return u;
}

/*
	The one difference accepted between the processors' float results: a NaN may come out with any
	sign and payload (which operand's NaN survives depends on operand order, even in the scalar
	code), and no caller reads them. Every other result, signed zeros and infinities included, must
	match bit for bit. Results that can be NaN are compared through this; the rest compare bytes.
*/
bool SameFloat(const float a, const float b) {
	return SSE2Bits(a) == SSE2Bits(b) || (std::isnan(a) && std::isnan(b));
}

// Reinterprets nothing: it takes real float arrays, stops at the first mismatch and answers true
// for an empty range.
bool SameFloats(const float *a, const float *b, const int n) {
	for (int i = 0; i < n; i++) {
		if (!SameFloat(a[i], b[i])) {
			return false;
		}
	}
	return true;
}

class SIMDSSE2Test : public LibTest {
protected:
	kaSIMD_Generic generic;
	kaSIMD_SSE2 sse2;
	std::mt19937 rng;

	// Tests that leave salt at 0 start from the same random stream for a given length; another
	// salt gives a test its own stream. Calling this at the top of each length makes that length
	// repeatable without running the shorter ones first.
	void Seed(const int n, const int salt = 0) { rng.seed(static_cast<unsigned>(n * 7919 + salt)); }

	// A new distribution is built per call, so no state is kept between calls and the result
	// depends only on rng.
	float Uniform(const float scale) { return std::uniform_real_distribution<float>(-scale, scale)(rng); }

	// Mostly ordinary values, with NaNs, signed zeros, infinities and values past 1e30 mixed in.
	float Wild(const float scale) {
		// Six of the forty outcomes are special, so about 15 percent of the values are.
		switch (std::uniform_int_distribution<int>(0, 39)(rng)) {
			case 0: return std::numeric_limits<float>::quiet_NaN();
			case 1: return -0.0f;
			case 2: return 0.0f;
			case 3: return std::numeric_limits<float>::infinity();
			case 4: return -2e30f;
			// Equals one of the thresholds in the compare test, so that GT and GE, or LT and LE,
			// have to give different answers for it.
			case 5: return 0.5f;
			default: return Uniform(scale);
		}
	}

	// n must be at least 1, because the range 0 to n - 1 is otherwise invalid. Callers draw from
	// inside a loop over n elements or pass a count that cannot be zero.
	int Index(const int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

	// wild affects positions only. The other vectors stay ordinary in either case, which lets
	// tests that compare raw bytes use this without producing NaNs from the input.
	void FillVerts(kaDrawVert *v, const int n, const bool wild) {
		for (int i = 0; i < n; i++) {
			// Every byte set, colour and spare bytes included, so a stray store shows.
			unsigned char *bytes = reinterpret_cast<unsigned char *>(&v[i]);
			for (size_t b = 0; b < sizeof(kaDrawVert); b++) {
				bytes[b] = static_cast<unsigned char>(rng());
			}
			// The float fields are set after the random bytes, since random bits could themselves
			// form NaNs or enormous numbers. What is not set here keeps its random bytes.
			v[i].xyz.Set(wild ? Wild(100) : Uniform(100), wild ? Wild(100) : Uniform(100), wild ? Wild(100) : Uniform(100));
			v[i].normal.Set(Uniform(1), Uniform(1), Uniform(1));
			v[i].tangents[0].Set(Uniform(1), Uniform(1), Uniform(1));
			v[i].tangents[1].Set(Uniform(1), Uniform(1), Uniform(1));
			v[i].st.Set(Uniform(1), Uniform(1));
		}
	}

	kaJointMat RandomJoint() {
		kaJointMat m;
		for (float &f : m.mat) {
			// Some exact zeros, so signed-zero handling is exercised.
			f = std::uniform_int_distribution<int>(0, 7)(rng) == 0 ? 0.0f : Uniform(2);
		}
		return m;
	}
};

TEST_F(SIMDSSE2Test, NameIsSSE2) {
	EXPECT_STREQ(sse2.GetName(), "SSE2");
}

TEST_F(SIMDSSE2Test, DotProductsMatchGenericBitForBit) {
	for (const int n : Lengths()) {
		SCOPED_TRACE(n);
		Seed(n);
		auto planes = Exact<kaPlane>(n);
		auto vecs = Exact<kaVec3>(n);
		auto verts = Exact<kaDrawVert>(n);
		for (int i = 0; i < n; i++) {
			planes[i].Set(Wild(10), Wild(10), Wild(10), Wild(10));
			vecs[i].Set(Wild(10), Wild(10), Wild(10));
		}
		FillVerts(verts.get(), n, true);
		const kaVec3 v(Uniform(3), Uniform(3), Uniform(3));
		const kaPlane p(Uniform(3), Uniform(3), Uniform(3), Uniform(3));
		// Both outputs are reused by the four calls below. Each call has to rewrite all n results,
		// because a skipped element would still hold the previous product and differ from the
		// other processor's.
		auto a = Exact<float>(n);
		auto b = Exact<float>(n);

		generic.Dot(a.get(), v, planes.get(), n);
		sse2.Dot(b.get(), v, planes.get(), n);
		EXPECT_TRUE(SameFloats(a.get(), b.get(), n)) << "kaVec3 * kaPlane[]";
		generic.Dot(a.get(), v, verts.get(), n);
		sse2.Dot(b.get(), v, verts.get(), n);
		EXPECT_TRUE(SameFloats(a.get(), b.get(), n)) << "kaVec3 * kaDrawVert[]";
		generic.Dot(a.get(), p, vecs.get(), n);
		sse2.Dot(b.get(), p, vecs.get(), n);
		EXPECT_TRUE(SameFloats(a.get(), b.get(), n)) << "kaPlane * kaVec3[]";
		generic.Dot(a.get(), p, verts.get(), n);
		sse2.Dot(b.get(), p, verts.get(), n);
		EXPECT_TRUE(SameFloats(a.get(), b.get(), n)) << "kaPlane * kaDrawVert[]";
	}
}

TEST_F(SIMDSSE2Test, ComparesMatchGenericBitForBit) {
	using Plain = void (kaSIMDProcessor::*)(unsigned char *, const float *, const float, const int);
	using Bit = void (kaSIMDProcessor::*)(unsigned char *, const unsigned char, const float *, const float, const int);
	// Each Cmp name is overloaded. The member-pointer types Plain and Bit select the overload by
	// its parameter list, so one name can fill both columns.
	const struct {
		const char *name;
		Plain plain;
		Bit bit;
	} ops[] = {
		{ "GT", &kaSIMDProcessor::CmpGT, &kaSIMDProcessor::CmpGT },
		{ "GE", &kaSIMDProcessor::CmpGE, &kaSIMDProcessor::CmpGE },
		{ "LT", &kaSIMDProcessor::CmpLT, &kaSIMDProcessor::CmpLT },
		{ "LE", &kaSIMDProcessor::CmpLE, &kaSIMDProcessor::CmpLE },
	};
	// 0, 3 and 7 are the lowest, a middle and the highest bit of a byte. 8 and 31 lie outside it,
	// and there the test requires only that both processors do the same.
	const unsigned char bitNums[] = { 0, 3, 7, 8, 31 };
	kaSIMDProcessor &g = generic;
	kaSIMDProcessor &s = sse2;
	for (const int n : Lengths()) {
		SCOPED_TRACE(n);
		Seed(n);
		auto src = Exact<float>(n);
		for (int i = 0; i < n; i++) {
			src[i] = Wild(2);
		}
		auto a = Exact<unsigned char>(n);
		auto b = Exact<unsigned char>(n);
		for (const auto &op : ops) {
			SCOPED_TRACE(op.name);
			// 0.0f and -0.0f compare equal, so both must classify zeros in the source alike,
			// whatever their sign. NaN in the source makes all four comparisons false.
			for (const float c : { 0.0f, 0.5f, -0.0f }) {
				(g.*op.plain)(a.get(), src.get(), c, n);
				(s.*op.plain)(b.get(), src.get(), c, n);
				EXPECT_TRUE(SameBytes(a.get(), b.get(), n));
				for (const unsigned char bitNum : bitNums) {
					for (int i = 0; i < n; i++) {
						// The bit form works on bytes that already hold data, so both destinations
						// start with the same random contents. A processor that disturbed other
						// bits of a byte would then differ from the generic result.
						a[i] = b[i] = static_cast<unsigned char>(rng());
					}
					(g.*op.bit)(a.get(), bitNum, src.get(), c, n);
					(s.*op.bit)(b.get(), bitNum, src.get(), c, n);
					EXPECT_TRUE(SameBytes(a.get(), b.get(), n)) << "bit " << int(bitNum);
				}
			}
		}
	}
}

TEST_F(SIMDSSE2Test, MinMaxOfVerticesMatchesGenericBitForBit) {
	for (const int n : Lengths()) {
		SCOPED_TRACE(n);
		Seed(n);
		auto verts = Exact<kaDrawVert>(n);
		FillVerts(verts.get(), n, true);
		auto indexes = Exact<int>(n);
		for (int i = 0; i < n; i++) {
			// Random indexes repeat some vertices and leave others out, so the indexed result
			// generally differs from the plain one and cannot be matched by ignoring the index
			// list.
			indexes[i] = Index(n);
		}
		kaVec3 min1, max1, min2, max2;
		generic.MinMax(min1, max1, verts.get(), n);
		sse2.MinMax(min2, max2, verts.get(), n);
		EXPECT_TRUE(SameBytes(&min1, &min2, 1) && SameBytes(&max1, &max2, 1));
		generic.MinMax(min1, max1, verts.get(), indexes.get(), n);
		sse2.MinMax(min2, max2, verts.get(), indexes.get(), n);
		EXPECT_TRUE(SameBytes(&min1, &min2, 1) && SameBytes(&max1, &max2, 1)) << "indexed";
	}
}

// Coordinates beyond the library's infinity (1e30) are bounds like any other; a side that takes
// nothing (no vertices, only NaNs) still answers +-1e30. Both processors, plain and indexed.
TEST_F(SIMDSSE2Test, MinMaxTakesValuesBeyondTheLibraryInfinity) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Expected values are written out here instead of taken from the generic processor, so an
	// error common to both would also be caught.
	struct Case {
		const char *what;
		std::vector<kaVec3> points;
		kaVec3 min, max;
	};
	// In the case with NaN only in z, x and y give 0 and 1 as usual, while z takes nothing and
	// keeps its starting values: 1e30 as minimum and -1e30 as maximum, an inverted range.
	const Case cases[] = {
	    {"all y at -3e38", {{1, -3e38f, 0}, {2, -3e38f, 0}, {3, -3e38f, 0}}, {1, -3e38f, 0}, {3, -3e38f, 0}},
	    {"x at 2e30 and 3e38", {{2e30f, 0, -2e30f}, {3e38f, 0, -2e30f}}, {2e30f, 0, -2e30f}, {3e38f, 0, -2e30f}},
	    {"one vertex past both", {{-5e37f, 5e37f, 1}}, {-5e37f, 5e37f, 1}, {-5e37f, 5e37f, 1}},
	    {"only NaN in z", {{0, 0, nan}, {1, 1, nan}}, {0, 0, 1e30f}, {1, 1, -1e30f}},
	    {"no vertices", {}, {1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const int n = static_cast<int>(c.points.size());
		// One spare vertex, and one spare index added after the loop, keep both data() pointers
		// valid for the case without vertices. The count n passed to MinMax leaves them out.
		std::vector<kaDrawVert> verts(c.points.size() + 1);
		std::vector<int> indexes;
		for (int i = 0; i < n; i++) {
			verts[static_cast<size_t>(i)].xyz = c.points[static_cast<size_t>(i)];
			// Reverse order: three vertices are visited as 2, 1, 0 and must give the same box.
			indexes.push_back(n - 1 - i);
		}
		indexes.push_back(0);
		for (kaSIMDProcessor *processor : {static_cast<kaSIMDProcessor *>(&generic), static_cast<kaSIMDProcessor *>(&sse2)}) {
			kaVec3 min, max;
			processor->MinMax(min, max, verts.data(), n);
			EXPECT_EQ(min, c.min) << processor->GetName();
			EXPECT_EQ(max, c.max) << processor->GetName();
			processor->MinMax(min, max, verts.data(), indexes.data(), n);
			EXPECT_EQ(min, c.min) << processor->GetName() << " indexed";
			EXPECT_EQ(max, c.max) << processor->GetName() << " indexed";
		}
	}
}

// Signed zeros are the one allowed difference: the vector code adds +0 to rotation entries.
bool SameJointsUpToZeroSign(const kaJointMat *a, const kaJointMat *b, const int n) {
	for (int i = 0; i < n; i++) {
		for (int k = 0; k < 12; k++) {
			const float x = a[i].mat[k];
			const float y = b[i].mat[k];
			// Entries come in rows of four with the translation last, so k & 3 is 3 exactly for
			// entries 3, 7 and 11. Those must match to the sign of zero; the nine rotation entries
			// may differ there.
			if (!SameFloat(x, y) && !(x == 0.0f && y == 0.0f && (k & 3) != 3)) {
				return false;
			}
		}
	}
	return true;
}

TEST_F(SIMDSSE2Test, JointOperationsMatchGeneric) {
	for (const int n : Lengths()) {
		SCOPED_TRACE(n);
		Seed(n);
		auto quats = Exact<kaJointQuat>(n);
		for (int i = 0; i < n; i++) {
			quats[i].q.Set(Uniform(1), Uniform(1), Uniform(1), Uniform(1));
			quats[i].t.Set(Uniform(10), Uniform(10), Uniform(10));
			// The array comes uninitialised, so this member needs a value before the kernels are
			// given the structure.
			quats[i].w = 0.0f;
		}
		auto m1 = Exact<kaJointMat>(n);
		auto m2 = Exact<kaJointMat>(n);
		generic.ConvertJointQuatsToJointMats(m1.get(), quats.get(), n);
		sse2.ConvertJointQuatsToJointMats(m2.get(), quats.get(), n);
		EXPECT_TRUE(SameBytes(m1.get(), m2.get(), n)) << "ConvertJointQuatsToJointMats";

		auto a = Exact<kaJointMat>(n);
		auto b = Exact<kaJointMat>(n);
		for (int i = 0; i < n; i++) {
			a[i] = RandomJoint();
			b[i] = RandomJoint();
		}
		generic.MultiplyJoints(m1.get(), a.get(), b.get(), n);
		sse2.MultiplyJoints(m2.get(), a.get(), b.get(), n);
		EXPECT_TRUE(SameJointsUpToZeroSign(m1.get(), m2.get(), n)) << "MultiplyJoints";

		// Any parent below the child; a range that may start past 0 and may be empty.
		auto parents = Exact<int>(n);
		for (int i = 0; i < n; i++) {
			parents[i] = i == 0 ? -1 : Index(i);
		}
		// For 40 joints first falls in 1 to 10 and last is 39; for 3 joints they are 1 and 2. With
		// one joint or none, last is below first and the range is empty. Since first is at least
		// 1, the root's parent of -1 is never inside the range.
		const int first = n > 1 ? 1 + Index(std::max(1, n / 4)) : 1;
		const int last = n - 1;
		// TransformJoints works in place, so each processor gets its own copy of the same joints.
		// The comparison spans all n, which also covers the joints before first.
		std::copy(a.get(), a.get() + n, m1.get());
		std::copy(a.get(), a.get() + n, m2.get());
		generic.TransformJoints(m1.get(), parents.get(), first, last);
		sse2.TransformJoints(m2.get(), parents.get(), first, last);
		EXPECT_TRUE(SameJointsUpToZeroSign(m1.get(), m2.get(), n)) << "TransformJoints";
	}
}

TEST_F(SIMDSSE2Test, MultiplyJointsTurnsOnlyRotationZerosPositive) {
	// a = identity with a -0 entry, b = identity: the generic product keeps -0 at (0,1), the
	// vector code gives +0 there; every other entry agrees bit for bit.
	kaJointMat a = {};
	kaJointMat b = {};
	for (int r = 0; r < 3; r++) {
		a(r, r) = 1.0f;
		b(r, r) = 1.0f;
	}
	a(0, 1) = -0.0f;
	b(0, 1) = -0.0f;
	kaJointMat out;
	sse2.MultiplyJoints(&out, &a, &b, 1);
	// The bits are checked because EXPECT_EQ against 0.0f would pass for -0.0f too. The
	// translation entry below is compared by value only, so either zero is accepted there.
	EXPECT_EQ(SSE2Bits(out(0, 1)), 0u);
	EXPECT_EQ(out(0, 0), 1.0f);
	EXPECT_EQ(out(2, 3), 0.0f);
}

// Each vertex gets 1 to 4 influences over a small joint set; base vectors per influence, and four
// per vertex for the tangent forms.
struct SkinFixture {
	// The arrays belong to this structure and are freed with it, so pointers handed to the kernels
	// are good only while the fixture is in scope.
	std::unique_ptr<kaJointMat[]> joints;
	std::unique_ptr<kaVec4[]> base;
	// Indexed by vertex, four entries each, whereas base is indexed by influence. The two are not
	// interchangeable, and the caller picks the one its operation expects.
	std::unique_ptr<kaVec4[]> tangentBase;
	std::unique_ptr<jointWeight_t[]> weights;
	// Holds the same influences as weights in another encoding: two ints each, the joint's byte
	// offset and a flag that is 1 on the last influence of a vertex. TransformVerts reads this
	// form; the other skinning operations read weights.
	std::unique_ptr<int[]> indexPairs;
	int numWeights = 0;
};

class SIMDSSE2SkinTest : public SIMDSSE2Test {
protected:
	static const int NUM_JOINTS = 8;

	// Draws from the fixture's generator, so Seed has to come first for a repeatable skin. With no
	// vertices numWeights stays 0 and only the joints have elements.
	SkinFixture MakeSkin(const int numVerts) {
		SkinFixture f;
		f.joints = Exact<kaJointMat>(NUM_JOINTS);
		for (int j = 0; j < NUM_JOINTS; j++) {
			f.joints[j] = RandomJoint();
		}
		// The run lengths are drawn before anything else is allocated, because their sum decides
		// the exact size of the per-influence arrays.
		std::vector<int> runs(static_cast<size_t>(numVerts));
		for (int &r : runs) {
			r = std::uniform_int_distribution<int>(1, 4)(rng);
			f.numWeights += r;
		}
		f.base = Exact<kaVec4>(f.numWeights);
		f.weights = Exact<jointWeight_t>(f.numWeights);
		f.indexPairs = Exact<int>(2 * f.numWeights);
		f.tangentBase = Exact<kaVec4>(4 * numVerts);
		int k = 0;
		for (int v = 0; v < numVerts; v++) {
			// k runs on across vertices while i restarts for each one. Runs of 2 and 3 thus fill
			// entries 0 to 1 and then 2 to 4.
			for (int i = 0; i < runs[v]; i++, k++) {
				f.base[k].Set(Uniform(2), Uniform(2), Uniform(2), Uniform(1));
				const int joint = Index(NUM_JOINTS);
				const bool lastOfVertex = i == runs[v] - 1;
				f.weights[k].weight = Uniform(1);
				// A byte offset, not an index: joint 2 is stored as twice the matrix size.
				f.weights[k].jointOffset = joint * static_cast<int>(sizeof(kaJointMat));
				f.weights[k].toNextVertex = static_cast<int>(sizeof(jointWeight_t)) * (runs[v] - i);
				f.indexPairs[2 * k + 0] = f.weights[k].jointOffset;
				f.indexPairs[2 * k + 1] = lastOfVertex ? 1 : 0;
			}
			for (int i = 0; i < 4; i++) {
				f.tangentBase[4 * v + i].Set(Uniform(2), Uniform(2), Uniform(2), i == 0 ? 1.0f : 0.0f);
			}
		}
		return f;
	}
};

// The vector code's bounds are the exact box of the origin and every position.
void ExpectExactBounds(const kaBounds &bounds, const kaDrawVert *verts, const int n) {
	// Starting from the origin gives (-1, 0, 0) to (0, 2, 3) for the single position (-1, 2, 3).
	// The strict comparisons leave the initial +0 in place when a coordinate is -0, which matters
	// because the result is compared as bytes.
	kaVec3 mn(0, 0, 0), mx(0, 0, 0);
	for (int i = 0; i < n; i++) {
		for (int c = 0; c < 3; c++) {
			if (verts[i].xyz[c] < mn[c]) {
				mn[c] = verts[i].xyz[c];
			}
			if (verts[i].xyz[c] > mx[c]) {
				mx[c] = verts[i].xyz[c];
			}
		}
	}
	EXPECT_TRUE(SameBytes(&bounds[0], &mn, 1) && SameBytes(&bounds[1], &mx, 1));
}

TEST_F(SIMDSSE2SkinTest, SkinningMatchesGenericWithExactBounds) {
	using SkinOp = void (kaSIMDProcessor::*)(kaDrawVert *, const int, kaBounds &, const kaJointMat *, const kaVec4 *, const jointWeight_t *, const int);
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
	for (const int n : Lengths()) {
		SCOPED_TRACE(n);
		Seed(n);
		const SkinFixture f = MakeSkin(n);
		auto v1 = Exact<kaDrawVert>(n);
		auto v2 = Exact<kaDrawVert>(n);
		for (const auto &op : ops) {
			SCOPED_TRACE(op.name);
			FillVerts(v1.get(), n, false);
			std::copy(v1.get(), v1.get() + n, v2.get());
			// Both boxes start away from the origin, so a kernel that extended the caller's bounds
			// instead of replacing them would leave a 7 behind. Only b2 is checked, against the
			// positions the SSE2 processor wrote.
			kaBounds b1(kaVec3(7, 7, 7));
			kaBounds b2(kaVec3(7, 7, 7));
			const kaVec4 *base = op.tangents ? f.tangentBase.get() : f.base.get();
			(g.*op.op)(v1.get(), n, b1, f.joints.get(), base, f.weights.get(), f.numWeights);
			(s.*op.op)(v2.get(), n, b2, f.joints.get(), base, f.weights.get(), f.numWeights);
			EXPECT_TRUE(SameBytes(v1.get(), v2.get(), n));
			ExpectExactBounds(b2, v2.get(), n);
		}

		FillVerts(v1.get(), n, false);
		std::copy(v1.get(), v1.get() + n, v2.get());
		generic.TransformVerts(v1.get(), n, f.joints.get(), f.base.get(), f.indexPairs.get(), f.numWeights);
		sse2.TransformVerts(v2.get(), n, f.joints.get(), f.base.get(), f.indexPairs.get(), f.numWeights);
		EXPECT_TRUE(SameBytes(v1.get(), v2.get(), n)) << "TransformVerts";
	}
}

TEST_F(SIMDSSE2SkinTest, OneVertexBoundsContainTheOrigin) {
	kaJointMat identity = {};
	for (int r = 0; r < 3; r++) {
		identity(r, r) = 1.0f;
	}
	const kaVec4 base(-1, 2, 3, 1);
	// Full weight on the joint at offset 0, with the next vertex one 12-byte record further on.
	const jointWeight_t weight = { 1.0f, 0, 12 };
	kaDrawVert vert;
	vert.Clear();
	kaBounds bounds;
	sse2.TransformVertsNew(&vert, 1, bounds, &identity, &base, &weight, 1);
	EXPECT_EQ(bounds[0], kaVec3(-1, 0, 0));
	EXPECT_EQ(bounds[1], kaVec3(0, 2, 3));

	bounds = kaBounds(kaVec3(5, 5, 5));
	// A count of zero must still overwrite the old box at (5, 5, 5), leaving just the origin.
	sse2.TransformVertsNew(&vert, 0, bounds, &identity, &base, &weight, 1);
	EXPECT_EQ(bounds[0], kaVec3(0, 0, 0));
	EXPECT_EQ(bounds[1], kaVec3(0, 0, 0));
}

TEST_F(SIMDSSE2Test, DeriveTriPlanesMatchesGenericBitForBit) {
	for (const int n : Lengths()) {
		SCOPED_TRACE(n);
		Seed(n);
		// Three vertices more than triangles, so there are always some to choose from.
		const int numVerts = n + 3;
		auto verts = Exact<kaDrawVert>(numVerts);
		FillVerts(verts.get(), numVerts, false);
		auto indexes = Exact<int>(3 * n);
		for (int t = 0; t < n; t++) {
			// About one triangle in five uses the same vertex three times, as in 7, 7, 7. Both
			// edges are then zero and there is no direction to normalise, yet the planes must
			// still agree byte for byte.
			const bool degenerate = Index(5) == 0;
			indexes[3 * t + 0] = Index(numVerts);
			indexes[3 * t + 1] = degenerate ? indexes[3 * t] : Index(numVerts);
			indexes[3 * t + 2] = degenerate ? indexes[3 * t] : Index(numVerts);
		}
		auto p1 = Exact<kaPlane>(n);
		auto p2 = Exact<kaPlane>(n);
		generic.DeriveTriPlanes(p1.get(), verts.get(), numVerts, indexes.get(), 3 * n);
		sse2.DeriveTriPlanes(p2.get(), verts.get(), numVerts, indexes.get(), 3 * n);
		EXPECT_TRUE(SameBytes(p1.get(), p2.get(), n));
	}
}

TEST_F(SIMDSSE2Test, DeriveTriPlanesKnownAnswerInBothPaths) {
	// Five copies of the same triangle: four go through the vector block, one through the tail.
	kaDrawVert verts[3];
	for (kaDrawVert &v : verts) {
		v.Clear();
	}
	verts[1].xyz.Set(1, 0, 0);
	verts[2].xyz.Set(0, 1, 0);
	int indexes[15];
	for (int t = 0; t < 5; t++) {
		indexes[3 * t + 0] = 0;
		indexes[3 * t + 1] = 1;
		indexes[3 * t + 2] = 2;
	}
	kaPlane planes[5];
	sse2.DeriveTriPlanes(planes, verts, 3, indexes, 15);
	for (const kaPlane &p : planes) {
		EXPECT_EQ(p.a, 0.0f);
		EXPECT_EQ(p.b, 0.0f);
		// The normal points along negative z for this vertex order, and d is 0 because the plane
		// passes through the origin. The length is close to 1 but not exactly 1, so the expected
		// value is the one the kernel yields, compared with the few units of rounding that
		// EXPECT_FLOAT_EQ allows.
		EXPECT_FLOAT_EQ(p.c, -0.99830717f);
		EXPECT_EQ(p.d, 0.0f);
	}
}

TEST_F(SIMDSSE2Test, ShadowCachesMatchGenericBitForBit) {
	for (const int n : Lengths()) {
		SCOPED_TRACE(n);
		Seed(n);
		auto verts = Exact<kaDrawVert>(n);
		FillVerts(verts.get(), n, false);
		auto remap1 = Exact<int>(n);
		auto remap2 = Exact<int>(n);
		for (int i = 0; i < n; i++) {
			remap1[i] = remap2[i] = Index(2) == 0 ? -1 : 0;
		}
		const kaVec3 light(Uniform(100), Uniform(100), Uniform(100));
		// Room for two entries per vertex, the most that the calls below are checked for. Vertices
		// whose remap entry starts at -1 can make the first call return fewer.
		auto c1 = Exact<kaVec4>(2 * n);
		auto c2 = Exact<kaVec4>(2 * n);
		const int count1 = generic.CreateShadowCache(c1.get(), remap1.get(), light, verts.get(), n);
		const int count2 = sse2.CreateShadowCache(c2.get(), remap2.get(), light, verts.get(), n);
		EXPECT_EQ(count1, count2);
		EXPECT_TRUE(SameBytes(remap1.get(), remap2.get(), n));
		// Entries past the returned count were never initialised, so the comparison stops there.
		// The vertex program form takes no remap table and is compared over all 2 * n entries.
		EXPECT_TRUE(SameBytes(c1.get(), c2.get(), count1));

		EXPECT_EQ(generic.CreateVertexProgramShadowCache(c1.get(), verts.get(), n), sse2.CreateVertexProgramShadowCache(c2.get(), verts.get(), n));
		EXPECT_TRUE(SameBytes(c1.get(), c2.get(), 2 * n));
	}
}

// The packed-position form classifies exactly as the vertex-array form does, on both processors,
// for lengths that leave every remainder of four and with values that sit on the radius.
TEST_F(SIMDSSE2Test, PackedTracePointCullMatchesTheVertexArrayForm) {
	for (int n : {0, 1, 3, 4, 5, 17, 64}) {
		Seed(n, 41);
		std::vector<kaDrawVert> dv(static_cast<size_t>(n));
		FillVerts(dv.data(), n, n == 17);
		std::vector<moSilTraceVertT> packed(static_cast<size_t>(n));
		for (int i = 0; i < n; i++) {
			// The fourth member gets an arbitrary value. The vertex-array form is not given it, so
			// equal results require that it has no effect on the classification.
			packed[i] = {dv[i].xyz.x, dv[i].xyz.y, dv[i].xyz.z, Uniform(5)};
		}
		kaPlane planes[4];
		for (kaPlane &p : planes) {
			p = kaPlane(Uniform(1), Uniform(1), Uniform(1), Uniform(50));
		}
		if (n == 5) {
			// A vertex exactly on plane 0 and one at exactly the radius from it.
			planes[0] = kaPlane(1, 0, 0, 0);
			// With plane 0 being x = 0, vertex 0 has distance 0 and vertex 1 has distance -2. They
			// land exactly on the limit for radius 0 and radius 2, where a strict and a non-strict
			// comparison part ways. Both vertex forms are changed together.
			packed[0].x = dv[0].xyz.x = 0.0f;
			packed[1].x = dv[1].xyz.x = -2.0f;
		}
		for (float radius : {0.0f, 2.0f}) {
			// The copies are taken while want still holds only 0xAA, so all three start equal. The
			// extra byte at the end is a marker that no call may touch.
			std::vector<unsigned char> want(static_cast<size_t>(n) + 1, 0xAA), got1 = want, got2 = want;
			// The three start from different values, so a call that left its total unwritten would
			// show. This matters most for n = 0, where no vertex contributes to it.
			unsigned char orWant = 0x55, or1 = 0x66, or2 = 0x77;
			generic.TracePointCull(want.data(), orWant, radius, planes, dv.data(), n);
			generic.TracePointCull(got1.data(), or1, radius, planes, packed.data(), n);
			sse2.TracePointCull(got2.data(), or2, radius, planes, packed.data(), n);
			// The whole vectors are compared, marker byte included. Together with the check that
			// want still ends in 0xAA, this covers writes just past the end for all three calls.
			EXPECT_EQ(got1, want) << n << " " << radius;
			EXPECT_EQ(got2, want) << n << " " << radius;
			EXPECT_EQ(or1, orWant);
			EXPECT_EQ(or2, orWant);
			EXPECT_EQ(want[static_cast<size_t>(n)], 0xAA) << "written past the vertexes";
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
