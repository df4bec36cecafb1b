/*
 * Times two SIMD processors against each other and checks that their results agree. kaSIMD::Test_f
 * publishes the pair through p_generic and p_simd, measures the cost of reading the clock, runs
 * the tests in a fixed order and clears the pointers again. A test fills its inputs from a fresh
 * TestRandom and usually hands one callable per processor to SubTest, which times both, prints
 * both lines and compares what the last runs left behind. Tests that must restore or clear a
 * separate buffer for each side call TimeBest directly. The pointers and baseClocks are shared
 * state, so one run at a time is assumed.
 */
#include "lib/math/simd/SIMDTest.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/common/Common.h"
#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/JointTransform.h"
#include "lib/math/Angles.h"
#include "lib/math/Matrix.h"
#include "lib/math/Plane.h"
#include "lib/math/Quat.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD.h"
#include "lib/text/CmdArgs.h"

#include "lib/math/MathNames.h"

/*
==============================================================
	testSIMD

	Runs every specialised operation (and the joint operations beside them) on both processors
	with the same reproducible inputs, keeps the best of many timings of each and compares the
	outputs. A mismatch is reported on its line and the run goes on.
==============================================================
*/

namespace {

// Both are null outside a Test_f run, so the test functions can be called only from within one.
// They may name the same object.
kaSIMDProcessor *p_generic = nullptr;
kaSIMDProcessor *p_simd = nullptr;
// Smallest gap seen between two back-to-back clock reads, in nanoseconds. PrintClocks subtracts
// it, so GetBaseClocks has to run before the first test prints.
int64_t baseClocks = 0;

const int COUNT = 1024;
const int NUM_TESTS = 2048;
const int LABEL_WIDTH = 48;
const char *const RESULT_OK = "ok";
const char *const RESULT_MISMATCH = "^1X";
const char *const SEPARATOR = "====================================\n";

// Restarted by every test, so a test's inputs never depend on which tests ran before it.
class TestRandom {
public:
	// Steps a linear congruential generator, relying on unsigned wrap-around, and maps the low 15
	// bits to the range from -scale up to but not including scale. Low bits of 0 give -scale,
	// 0x4000 gives 0.5 - 0.5 = 0, and 0x7FFF gives just under scale.
	float operator()(const float scale) {
		state = state * 69069u + 1u;
		return (static_cast<float>(state & 0x7FFF) / 32768.0f - 0.5f) * 2.0f * scale;
	}

private:
	uint32_t state = 1013904223u;
};

// Nanoseconds from the monotonic clock, which does not jump when the system time is set, so the
// difference of two readings is an elapsed time.
int64_t ReadClock() {
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	// The seconds are widened first because a 32-bit product would overflow after about two
	// seconds.
	return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void GetBaseClocks() {
	int64_t best = 0;
	for (int i = 0; i < NUM_TESTS; i++) {
		const int64_t start = ReadClock();
		const int64_t end = ReadClock();
		const int64_t d = end - start;
		// Zero stands for "no sample yet", so a gap of 0 is replaced by the next sample: 0, 40, 30
		// ends at 30.
		if (best == 0 || d < best) {
			best = d;
		}
	}
	baseClocks = best;
}

// Best of NUM_TESTS runs; prepare runs before the clock is read each time.
template <class Prepare, class Op>
int64_t TimeBest(Prepare &&prepare, Op &&op) {
	// The minimum is kept rather than the mean, because interruptions and cold caches lengthen a
	// run. Since op runs NUM_TESTS times, one that changes its own input needs a prepare step that
	// restores it. The outputs a caller compares afterwards are those of the last run.
	int64_t best = 0;
	for (int i = 0; i < NUM_TESTS; i++) {
		prepare();
		const int64_t start = ReadClock();
		op();
		const int64_t end = ReadClock();
		const int64_t d = end - start;
		if (best == 0 || d < best) {
			best = d;
		}
	}
	return best;
}

// For operations that can be repeated without restoring anything. The callable is passed on as an
// lvalue, so it is called in place and not copied.
template <class Op>
int64_t TimeBest(Op &&op) {
	return TimeBest([] {}, op);
}

// An otherClocks of 0 marks the generic line, which has no percentage. Otherwise the percentage is
// the share of the generic time saved, with the clock cost removed: for baseClocks 20, otherClocks
// 120 and clocks 45 it is (120 - 45) * 100 / (120 - 20) = 75. A slower run gives a negative
// figure.
void PrintClocks(const char *string, const int count, const int64_t clocks, const int64_t otherClocks) {
	kaLib::Printf("%s", string);
	// Pads by the length without escapes, so the prefix in RESULT_MISMATCH is not meant to shift
	// the columns. A label of LABEL_WIDTH or more gets no padding.
	for (int i = kaStr::LengthWithoutEscapes(string); i < LABEL_WIDTH; i++) {
		kaLib::Printf(" ");
	}
	const long long c = static_cast<long long>(clocks - baseClocks);
	if (otherClocks == 0) {
		kaLib::Printf("c = %4d, clcks = %5lld\n", count, c);
		return;
	}
	int percent = 0;
	// Avoids dividing by zero when the generic run measured the same as an empty one; the
	// percentage then stays 0.
	if (otherClocks != baseClocks) {
		percent = static_cast<int>(static_cast<double>(otherClocks - clocks) * 100.0 / static_cast<double>(otherClocks - baseClocks));
	}
	kaLib::Printf("c = %4d, clcks = %5lld, %d%%\n", count, c, percent);
}

bool Within(const float a, const float b, const float tolerance) {
	return velmor::SIMDResultsMatch(a, b, tolerance);
}

// Also used to read several neighbouring float members or whole arrays of structs through a
// pointer to the first float, so n must not run past that storage. An n of 0 counts as a match.
bool FloatsWithin(const float *a, const float *b, const int n, const float tolerance) {
	for (int i = 0; i < n; i++) {
		if (!Within(a[i], b[i], tolerance)) {
			return false;
		}
	}
	return true;
}

bool Vec3Within(const kaVec3 &a, const kaVec3 &b, const float tolerance) {
	return Within(a.x, b.x, tolerance) && Within(a.y, b.y, tolerance) && Within(a.z, b.z, tolerance);
}

const char *Result(const bool ok) {
	return ok ? RESULT_OK : RESULT_MISMATCH;
}

// The processor-under-test line: the generic label with "generic->" turned into "   simd->".
void PrintSimdLine(const char *genericLabel, const bool ok, const int count, const int64_t clocks, const int64_t genericClocks) {
	const char *rest = genericLabel;
	// The prefix is 9 characters long, and so is "   simd->", which keeps the operation names of
	// both lines aligned. A label without the prefix is kept whole.
	if (std::strncmp(rest, "generic->", 9) == 0) {
		rest += 9;
	}
	PrintClocks(va("   simd->%s %s", rest, Result(ok)), count, clocks, genericClocks);
}

// Generic timing and line, then the processor under test, then the comparison.
template <class Prepare, class RunGeneric, class RunSimd, class Compare>
void SubTest(const char *label, const int count, Prepare &&prepare, RunGeneric &&runGeneric, RunSimd &&runSimd, Compare &&compare) {
	// The generic side goes first because its best time is the base of the percentage on the
	// second line. The compare callable is evaluated only after both timings, so it sees finished
	// outputs from both processors. The same prepare serves both sides; a test that resets a
	// different buffer for each has to use TimeBest itself.
	const int64_t genericBest = TimeBest(prepare, runGeneric);
	PrintClocks(label, count, genericBest, 0);
	const int64_t simdBest = TimeBest(prepare, runSimd);
	PrintSimdLine(label, compare(), count, simdBest, genericBest);
}

template <class RunGeneric, class RunSimd, class Compare>
void SubTest(const char *label, const int count, RunGeneric &&runGeneric, RunSimd &&runSimd, Compare &&compare) {
	SubTest(label, count, [] {}, runGeneric, runSimd, compare);
}

// Starts from Euler angles so that q is the quaternion of an actual rotation and not four
// unrelated numbers. Each draw is a statement of its own because C++ does not fix the order in
// which function arguments are evaluated, and a changed order would change the inputs.
kaJointQuat RandomJointQuat(TestRandom &r, const float translationScale) {
	kaAngles angles;
	angles.pitch = r(180.0f);
	angles.yaw = r(180.0f);
	angles.roll = r(180.0f);
	kaJointQuat j;
	j.q = angles.ToQuat();
	j.t.x = r(translationScale);
	j.t.y = r(translationScale);
	j.t.z = r(translationScale);
	// No comparison looks at w; setting it keeps an indeterminate value out of the inputs.
	j.w = 0.0f;
	return j;
}

kaJointMat RandomJointMat(TestRandom &r, const float translationScale) {
	kaAngles angles;
	angles.pitch = r(180.0f);
	angles.yaw = r(180.0f);
	angles.roll = r(180.0f);
	const kaMat3 m = angles.ToMat3();
	kaJointMat j;
	// The rows of m become the columns of the joint matrix, so m[1][2] lands in j(2, 1). Column 3
	// is left for the translation.
	for (int row = 0; row < 3; row++) {
		j(row, 0) = m[0][row];
		j(row, 1) = m[1][row];
		j(row, 2) = m[2][row];
	}
	j(0, 3) = r(translationScale);
	j(1, 3) = r(translationScale);
	j(2, 3) = r(translationScale);
	return j;
}

bool JointMatsWithin(const kaJointMat *a, const kaJointMat *b, const int n, const float tolerance) {
	for (int i = 0; i < n; i++) {
		// 12 floats are the 3 rows of 4 that make up one joint matrix.
		if (!FloatsWithin(a[i].ToFloatPtr(), b[i].ToFloatPtr(), 12, tolerance)) {
			return false;
		}
	}
	return true;
}

/*
==============================================================
	The tests
==============================================================
*/

void TestDot() {
	TestRandom r;
	std::vector<float> fA(COUNT), fB(COUNT);
	std::vector<kaVec3> vA(COUNT), vB(COUNT);
	std::vector<kaPlane> planes(COUNT);
	std::vector<kaDrawVert> verts(COUNT);
	for (int i = 0; i < COUNT; i++) {
		fA[i] = r(10.0f);
		fB[i] = r(10.0f);
		for (int c = 0; c < 3; c++) {
			vA[i][c] = r(10.0f);
			vB[i][c] = r(10.0f);
		}
		// The planes and vertices reuse the vectors in vA, so the overloads below work on the same
		// directions and positions.
		planes[i].SetNormal(vA[i]);
		planes[i].d = r(10.0f);
		verts[i].Clear();
		verts[i].xyz = vA[i];
	}
	const kaVec3 v(1.0f, 2.0f, 3.0f);
	const kaPlane p(1.0f, 2.0f, 3.0f, 4.0f);
	std::vector<float> out1(COUNT), out2(COUNT);

	kaLib::Printf("%s", SEPARATOR);

	// The callable receives the processor and the output array, so one body serves both sides and
	// the two calls cannot drift apart.
	auto dotTest = [&](const char *label, const float tolerance, auto &&op) {
		SubTest(label, COUNT, [&] { op(p_generic, out1.data()); }, [&] { op(p_simd, out2.data()); },
			[&] { return FloatsWithin(out1.data(), out2.data(), COUNT, tolerance); });
	};
	dotTest("generic->Dot( kaVec3 * kaVec3[] )", 0.00001f, [&](kaSIMDProcessor *s, float *o) { s->Dot(o, v, vA.data(), COUNT); });
	dotTest("generic->Dot( kaVec3 * kaPlane[] )", 0.00001f, [&](kaSIMDProcessor *s, float *o) { s->Dot(o, v, planes.data(), COUNT); });
	dotTest("generic->Dot( kaVec3 * kaDrawVert[] )", 0.00001f, [&](kaSIMDProcessor *s, float *o) { s->Dot(o, v, verts.data(), COUNT); });
	dotTest("generic->Dot( kaPlane * kaVec3[] )", 0.00001f, [&](kaSIMDProcessor *s, float *o) { s->Dot(o, p, vA.data(), COUNT); });
	dotTest("generic->Dot( kaPlane * kaPlane[] )", 0.00001f, [&](kaSIMDProcessor *s, float *o) { s->Dot(o, p, planes.data(), COUNT); });
	dotTest("generic->Dot( kaPlane * kaDrawVert[] )", 0.00001f, [&](kaSIMDProcessor *s, float *o) { s->Dot(o, p, verts.data(), COUNT); });
	// Both operands are random here, so a sum can reach 3 * 10 * 10 = 300 in magnitude.
	// Neighbouring floats are about 0.00003 apart there, and a tolerance of 0.00001 would demand
	// equal results.
	dotTest("generic->Dot( kaVec3[] * kaVec3[] )", 0.0001f, [&](kaSIMDProcessor *s, float *o) { s->Dot(o, vA.data(), vB.data(), COUNT); });

	kaLib::Printf("%s", SEPARATOR);

	float dot1 = 0.0f;
	float dot2 = 0.0f;
	// Lengths 0 to 49 take in the empty array and every possible tail length for blocks of 4, 8 or
	// 16 floats.
	for (int n = 0; n < 50; n++) {
		SubTest(va("generic->Dot( float[%2d] * float[%2d] )", n, n), 1, [&] { p_generic->Dot(dot1, fA.data(), fB.data(), n); },
			[&] { p_simd->Dot(dot2, fA.data(), fB.data(), n); }, [&] { return std::fabs(dot1 - dot2) < 0.0001f; });
	}
}

void TestCompare() {
	TestRandom r;
	std::vector<float> src(COUNT);
	for (int i = 0; i < COUNT; i++) {
		src[i] = r(10.0f);
	}
	std::vector<unsigned char> out1(COUNT), out2(COUNT);
	// Compares all COUNT bytes even when an operation was given fewer elements; the edge cases
	// below depend on that.
	auto same = [&] { return std::memcmp(out1.data(), out2.data(), COUNT) == 0; };

	kaLib::Printf("%s", SEPARATOR);

	using Plain = void (kaSIMDProcessor::*)(unsigned char *, const float *, const float, const int);
	using Bit = void (kaSIMDProcessor::*)(unsigned char *, const unsigned char, const float *, const float, const int);
	// Ties the two overloads of one comparison together. The member types Plain and Bit decide
	// which overload a name such as &kaSIMDProcessor::CmpGT stands for in the table.
	struct CompareOp {
		const char *plainLabel;
		const char *bitLabel;
		Plain plain;
		Bit bit;
	};
	const CompareOp ops[4] = {
		{ "generic->CmpGT( float[] >= float )", "generic->CmpGT( 2, float[] >= float )", &kaSIMDProcessor::CmpGT, &kaSIMDProcessor::CmpGT },
		{ "generic->CmpGE( float[] >= float )", "generic->CmpGE( 2, float[] >= float )", &kaSIMDProcessor::CmpGE, &kaSIMDProcessor::CmpGE },
		{ "generic->CmpLT( float[] >= float )", "generic->CmpLT( 2, float[] >= float )", &kaSIMDProcessor::CmpLT, &kaSIMDProcessor::CmpLT },
		{ "generic->CmpLE( float[] >= float )", "generic->CmpLE( 2, float[] >= float )", &kaSIMDProcessor::CmpLE, &kaSIMDProcessor::CmpLE },
	};
	for (const CompareOp &op : ops) {
		SubTest(op.plainLabel, COUNT, [&] { (p_generic->*op.plain)(out1.data(), src.data(), 0.0f, COUNT); },
			[&] { (p_simd->*op.plain)(out2.data(), src.data(), 0.0f, COUNT); }, same);
		// Separate clears per processor: each runs with its own output only.
		const int64_t genericBest = TimeBest([&] { std::memset(out1.data(), 0, COUNT); },
			[&] { (p_generic->*op.bit)(out1.data(), 2, src.data(), 0.0f, COUNT); });
		PrintClocks(op.bitLabel, COUNT, genericBest, 0);
		const int64_t simdBest = TimeBest([&] { std::memset(out2.data(), 0, COUNT); },
			[&] { (p_simd->*op.bit)(out2.data(), 2, src.data(), 0.0f, COUNT); });
		PrintSimdLine(op.bitLabel, same(), COUNT, simdBest, genericBest);
	}

	// Tails, NaNs, signed zeros and the top bit, untimed.
	const float inf = kaMath::INFINITY * kaMath::INFINITY;
	// Infinity minus infinity is NaN. One NaN sits in the first block of four and the other, at
	// 1019, in the last lane of the last full block, next to the tail.
	src[1] = inf - inf;
	src[2] = -0.0f;
	src[3] = 0.0f;
	src[1019] = inf - inf;
	// 1021 is 4 * 255 + 1, so a loop over blocks of four is left with a tail of one. The last
	// three bytes were cleared and are still compared, so a nonzero byte written past the end by
	// one side shows up.
	const int edgeCount = 1021;
	bool ok = true;
	std::memset(out1.data(), 0, COUNT);
	std::memset(out2.data(), 0, COUNT);
	for (const CompareOp &op : ops) {
		(p_generic->*op.plain)(out1.data(), src.data(), 0.5f, edgeCount);
		(p_simd->*op.plain)(out2.data(), src.data(), 0.5f, edgeCount);
		ok = ok && same();
	}
	std::memset(out1.data(), 0, COUNT);
	std::memset(out2.data(), 0, COUNT);
	// The four operations set different bits in the same bytes, with no clearing in between. Each
	// comparison therefore also covers the bits from earlier steps, and a side that disturbed them
	// would be caught. Bit 7 is the sign bit when a byte is treated as signed.
	const unsigned char bitNums[4] = { 7, 5, 0, 3 };
	for (int k = 0; k < 4; k++) {
		(p_generic->*ops[k].bit)(out1.data(), bitNums[k], src.data(), 0.5f, edgeCount);
		(p_simd->*ops[k].bit)(out2.data(), bitNums[k], src.data(), 0.5f, edgeCount);
		ok = ok && same();
	}
	kaLib::Printf("   simd->Cmp* edge cases (tail/NaN/-0/bit7) %s\n", Result(ok));
}

void TestMinMax() {
	TestRandom r;
	std::vector<float> floats(COUNT);
	std::vector<kaVec2> v2(COUNT);
	std::vector<kaVec3> v3(COUNT);
	std::vector<kaDrawVert> verts(COUNT);
	std::vector<int> indexes(COUNT);
	for (int i = 0; i < COUNT; i++) {
		floats[i] = r(10.0f);
		v2[i].x = r(10.0f);
		v2[i].y = r(10.0f);
		v3[i].x = r(10.0f);
		v3[i].y = r(10.0f);
		v3[i].z = r(10.0f);
		verts[i].Clear();
		verts[i].xyz = v3[i];
		// Identity indexes make the indexed overload visit the same vertices as the plain one.
		indexes[i] = i;
	}

	kaLib::Printf("%s", SEPARATOR);

	float fMin1 = 0.0f, fMax1 = 0.0f, fMin2 = 0.0f, fMax2 = 0.0f;
	// A minimum or maximum is one of the input values and involves no rounding, so the results
	// must be equal and not just close.
	SubTest("generic->MinMax( float[] )", COUNT, [&] { p_generic->MinMax(fMin1, fMax1, floats.data(), COUNT); },
		[&] { p_simd->MinMax(fMin2, fMax2, floats.data(), COUNT); }, [&] { return fMin1 == fMin2 && fMax1 == fMax2; });

	kaVec2 min2a, max2a, min2b, max2b;
	SubTest("generic->MinMax( kaVec2[] )", COUNT, [&] { p_generic->MinMax(min2a, max2a, v2.data(), COUNT); },
		[&] { p_simd->MinMax(min2b, max2b, v2.data(), COUNT); },
		[&] { return min2a.x == min2b.x && min2a.y == min2b.y && max2a.x == max2b.x && max2a.y == max2b.y; });

	kaVec3 minA, maxA, minB, maxB;
	// A tolerance of 0 makes Within demand equal values. The three tests below share these four
	// vectors, each overwriting them before the comparison.
	auto same3 = [&] { return Vec3Within(minA, minB, 0.0f) && Vec3Within(maxA, maxB, 0.0f); };
	SubTest("generic->MinMax( kaVec3[] )", COUNT, [&] { p_generic->MinMax(minA, maxA, v3.data(), COUNT); },
		[&] { p_simd->MinMax(minB, maxB, v3.data(), COUNT); }, same3);
	SubTest("generic->MinMax( kaDrawVert[] )", COUNT, [&] { p_generic->MinMax(minA, maxA, verts.data(), COUNT); },
		[&] { p_simd->MinMax(minB, maxB, verts.data(), COUNT); }, same3);
	SubTest("generic->MinMax( kaDrawVert[], indexes[] )", COUNT, [&] { p_generic->MinMax(minA, maxA, verts.data(), indexes.data(), COUNT); },
		[&] { p_simd->MinMax(minB, maxB, verts.data(), indexes.data(), COUNT); }, same3);
}

void TestBlendJoints() {
	TestRandom r;
	std::vector<kaJointQuat> a(COUNT), b(COUNT);
	std::vector<int> indexes(COUNT);
	for (int i = 0; i < COUNT; i++) {
		a[i] = RandomJointQuat(r, 10.0f);
		b[i] = RandomJointQuat(r, 10.0f);
		indexes[i] = i;
	}
	std::vector<kaJointQuat> out1(COUNT), out2(COUNT);
	// The blended joints are written over the first array, so it is refilled from a before each
	// run. Otherwise every repetition would blend the previous result again, and the two sides
	// would be compared after thousands of compounded steps. The copy happens before the clock is
	// read and does not count.
	const int64_t genericBest = TimeBest([&] { out1 = a; }, [&] { p_generic->BlendJoints(out1.data(), b.data(), 0.3f, indexes.data(), COUNT); });
	PrintClocks("generic->BlendJoints()", COUNT, genericBest, 0);
	const int64_t simdBest = TimeBest([&] { out2 = a; }, [&] { p_simd->BlendJoints(out2.data(), b.data(), 0.3f, indexes.data(), COUNT); });
	bool ok = true;
	for (int i = 0; i < COUNT && ok; i++) {
		// Translation and quaternion have tolerances of their own. The quaternion is read as four
		// consecutive floats starting at x.
		ok = Vec3Within(out1[i].t, out2[i].t, 0.001f) && FloatsWithin(&out1[i].q.x, &out2[i].q.x, 4, 0.01f);
	}
	PrintSimdLine("generic->BlendJoints()", ok, COUNT, simdBest, genericBest);
}

void TestConvertJointQuatsToJointMats() {
	TestRandom r;
	std::vector<kaJointQuat> src(COUNT);
	for (int i = 0; i < COUNT; i++) {
		src[i] = RandomJointQuat(r, 10.0f);
	}
	std::vector<kaJointMat> out1(COUNT), out2(COUNT);
	SubTest("generic->ConvertJointQuatsToJointMats()", COUNT, [&] { p_generic->ConvertJointQuatsToJointMats(out1.data(), src.data(), COUNT); },
		[&] { p_simd->ConvertJointQuatsToJointMats(out2.data(), src.data(), COUNT); },
		[&] { return JointMatsWithin(out1.data(), out2.data(), COUNT, 0.0001f); });
}

void TestConvertJointMatsToJointQuats() {
	TestRandom r;
	std::vector<kaJointMat> src(COUNT);
	for (int i = 0; i < COUNT; i++) {
		src[i] = RandomJointMat(r, 10.0f);
	}
	std::vector<kaJointQuat> out1(COUNT), out2(COUNT);
	SubTest("generic->ConvertJointMatsToJointQuats()", COUNT, [&] { p_generic->ConvertJointMatsToJointQuats(out1.data(), src.data(), COUNT); },
		[&] { p_simd->ConvertJointMatsToJointQuats(out2.data(), src.data(), COUNT); },
		[&] {
			for (int i = 0; i < COUNT; i++) {
				// The quaternions q and -q describe the same rotation but count as a mismatch
				// here, so both processors must choose the same sign as well. The w beside q and t
				// is not compared.
				if (!FloatsWithin(&out1[i].q.x, &out2[i].q.x, 4, 0.0001f) || !Vec3Within(out1[i].t, out2[i].t, 0.0001f)) {
					return false;
				}
			}
			return true;
		});
}

using JointRangeOp = void (kaSIMDProcessor::*)(kaJointMat *, const int *, const int, const int);

// Shared by the two operations that update a range of joints in place. A pointer to a virtual
// member dispatches on the object it is called through, so one op can reach both implementations.
void TestJointRange(const char *label, const JointRangeOp op) {
	TestRandom r;
	// One joint more than is processed: joint 0 is the root, and the range handed to op runs from
	// 1 to COUNT.
	const int numJoints = COUNT + 1;
	std::vector<kaJointMat> src(numJoints);
	std::vector<int> parents(numJoints);
	for (int i = 0; i < numJoints; i++) {
		src[i] = RandomJointMat(r, 2.0f);
		// Builds one unbroken chain in which every joint hangs from the one before it, the hardest
		// case for code that handles several joints at once. The root gets parent -1, which lies
		// outside the range and must not be used as an index.
		parents[i] = i - 1;
	}
	std::vector<kaJointMat> out1(numJoints), out2(numJoints);
	// The matrices are changed in place, so each run starts from a fresh copy of src, made outside
	// the timed part.
	const int64_t genericBest = TimeBest([&] { out1 = src; }, [&] { (p_generic->*op)(out1.data(), parents.data(), 1, COUNT); });
	PrintClocks(label, COUNT, genericBest, 0);
	const int64_t simdBest = TimeBest([&] { out2 = src; }, [&] { (p_simd->*op)(out2.data(), parents.data(), 1, COUNT); });
	PrintSimdLine(label, JointMatsWithin(out1.data() + 1, out2.data() + 1, COUNT, 0.0001f), COUNT, simdBest, genericBest);
}

void TestTransformJoints() {
	TestJointRange("generic->TransformJoints()", &kaSIMDProcessor::TransformJoints);
}

void TestUntransformJoints() {
	TestJointRange("generic->UntransformJoints()", &kaSIMDProcessor::UntransformJoints);
}

void TestMultiplyJoints() {
	TestRandom r;
	std::vector<kaJointMat> a(COUNT), b(COUNT);
	for (int i = 0; i < COUNT; i++) {
		a[i] = RandomJointMat(r, 2.0f);
		b[i] = RandomJointMat(r, 2.0f);
	}
	std::vector<kaJointMat> out1(COUNT), out2(COUNT);
	// The results go to arrays separate from a and b, so the inputs survive repetition and need no
	// restoring.
	SubTest("generic->MultiplyJoints()", COUNT, [&] { p_generic->MultiplyJoints(out1.data(), a.data(), b.data(), COUNT); },
		[&] { p_simd->MultiplyJoints(out2.data(), a.data(), b.data(), COUNT); },
		[&] { return JointMatsWithin(out1.data(), out2.data(), COUNT, 0.0001f); });
}

// The 2048 weights give each of the 1024 vertices two, and blocks of 32 weights spread them over
// exactly 2048 / 32 = 64 joints.
const int NUM_SKIN_JOINTS = 64;
const int NUM_SKIN_WEIGHTS = 2048;

// Gives a byte offset and not an index: k = 70 falls in block 70 / 32 = 2, hence 2 *
// sizeof(kaJointMat). The largest k, 2047, reaches joint 63, the last one, so changing either
// constant above means checking the 32 as well.
int JointByteOffset(const int k) {
	return (k / 32) * static_cast<int>(sizeof(kaJointMat));
}

void TestTransformVertsNew() {
	TestRandom r;
	std::vector<kaJointMat> joints(NUM_SKIN_JOINTS);
	for (kaJointMat &j : joints) {
		j = RandomJointMat(r, 2.0f);
	}
	// 6144 is 3 * NUM_SKIN_WEIGHTS, which leaves room for three base vectors per weight.
	std::vector<kaVec4> base(6144);
	for (kaVec4 &b : base) {
		b.x = r(2.0f);
		b.y = r(2.0f);
		b.z = r(2.0f);
		b.w = r(1.0f);
	}
	std::vector<jointWeight_t> weights(NUM_SKIN_WEIGHTS);
	for (int k = 0; k < NUM_SKIN_WEIGHTS; k++) {
		// Weights may be negative and are not normalised. That is enough here, since the two
		// processors are compared with each other and not with a correct pose.
		weights[k].weight = r(1.0f);
		weights[k].jointOffset = JointByteOffset(k);
		weights[k].toNextVertex = (k & 1) == 0 ? 24 : 12;
	}

	using SkinOp = void (kaSIMDProcessor::*)(kaDrawVert *, const int, kaBounds &, const kaJointMat *, const kaVec4 *, const jointWeight_t *, const int);
	struct SkinTest {
		const char *label;
		SkinOp op;
		bool tangents;
	};
	const SkinTest tests[3] = {
		{ "generic->TransformVertsNew()", &kaSIMDProcessor::TransformVertsNew, false },
		{ "generic->TransformVertsAndTangents()", &kaSIMDProcessor::TransformVertsAndTangents, true },
		{ "generic->TransformVertsAndTangentsFast()", &kaSIMDProcessor::TransformVertsAndTangentsFast, true },
	};
	for (const SkinTest &t : tests) {
		// Fresh, cleared vertices for each operation, so that results left by the previous one
		// cannot hide a value that was not written.
		std::vector<kaDrawVert> verts1(COUNT), verts2(COUNT);
		for (int i = 0; i < COUNT; i++) {
			verts1[i].Clear();
			verts2[i].Clear();
		}
		kaBounds bounds1 = bounds_zero;
		kaBounds bounds2 = bounds_zero;
		SubTest(t.label, COUNT,
			[&] { (p_generic->*t.op)(verts1.data(), COUNT, bounds1, joints.data(), base.data(), weights.data(), NUM_SKIN_WEIGHTS); },
			[&] { (p_simd->*t.op)(verts2.data(), COUNT, bounds2, joints.data(), base.data(), weights.data(), NUM_SKIN_WEIGHTS); },
			[&] {
				for (int i = 0; i < COUNT; i++) {
					if (!Vec3Within(verts1[i].xyz, verts2[i].xyz, 0.5f)) {
						return false;
					}
					// Normals and first tangents are compared only for the operations marked as
					// producing them.
					if (t.tangents && (!Vec3Within(verts1[i].normal, verts2[i].normal, 0.1f) ||
										  !Vec3Within(verts1[i].tangents[0], verts2[i].tangents[0], 0.1f))) {
						return false;
					}
				}
				return Vec3Within(bounds1[0], bounds2[0], 0.0001f) && Vec3Within(bounds1[1], bounds2[1], 0.0001f);
			});
	}
}

void TestTransformVerts() {
	TestRandom r;
	std::vector<kaJointMat> joints(NUM_SKIN_JOINTS);
	for (kaJointMat &j : joints) {
		j = RandomJointMat(r, 2.0f);
	}
	std::vector<kaVec4> base(NUM_SKIN_WEIGHTS);
	for (kaVec4 &b : base) {
		b.x = r(2.0f);
		b.y = r(2.0f);
		b.z = r(2.0f);
		b.w = r(1.0f);
	}
	std::vector<int> index(2 * NUM_SKIN_WEIGHTS);
	// Each weight takes two ints, a joint offset and a flag. The flag is 1 on odd weights, which
	// makes 1024 of them, one for each vertex, with two weights apiece.
	for (int k = 0; k < NUM_SKIN_WEIGHTS; k++) {
		index[2 * k + 0] = JointByteOffset(k);
		index[2 * k + 1] = k & 1;
	}
	std::vector<kaDrawVert> verts1(COUNT), verts2(COUNT);
	for (int i = 0; i < COUNT; i++) {
		verts1[i].Clear();
		verts2[i].Clear();
	}
	SubTest("generic->TransformVerts()", COUNT,
		[&] { p_generic->TransformVerts(verts1.data(), COUNT, joints.data(), base.data(), index.data(), NUM_SKIN_WEIGHTS); },
		[&] { p_simd->TransformVerts(verts2.data(), COUNT, joints.data(), base.data(), index.data(), NUM_SKIN_WEIGHTS); },
		[&] {
			for (int i = 0; i < COUNT; i++) {
				if (!Vec3Within(verts1[i].xyz, verts2[i].xyz, 0.0001f)) {
					return false;
				}
			}
			return true;
		});
}

void TestDeriveTriPlanes() {
	TestRandom r;
	std::vector<kaDrawVert> verts1(COUNT);
	for (int i = 0; i < COUNT; i++) {
		verts1[i].Clear();
		verts1[i].xyz.x = r(10.0f);
		verts1[i].xyz.y = r(10.0f);
		verts1[i].xyz.z = r(10.0f);
		verts1[i].st.x = r(1.0f);
		verts1[i].st.y = r(1.0f);
	}
	const std::vector<kaDrawVert> verts2 = verts1;
	std::vector<int> indexes(3 * COUNT);
	for (int t = 0; t < COUNT; t++) {
		// Every seventh triangle is degenerate, so both processors must agree on zero normals.
		const bool degenerate = (t % 7) == 0;
		// Indexes wrap at the end of the array: t = 1023 is not a multiple of 7 and gives 1023, 0,
		// 1. A degenerate triangle repeats one vertex, so t = 7 gives 7, 7, 7 and has no area.
		indexes[3 * t + 0] = t;
		indexes[3 * t + 1] = degenerate ? t : (t + 1) % COUNT;
		indexes[3 * t + 2] = degenerate ? t : (t + 2) % COUNT;
	}
	std::vector<kaPlane> planes1(COUNT), planes2(COUNT);
	// The planes are compared as one run of 4 * COUNT floats, which relies on kaPlane being four
	// packed floats. A NaN on both sides for a degenerate triangle would also pass, as
	// SIMDResultsMatch accepts that pair.
	SubTest("generic->DeriveTriPlanes()", COUNT,
		[&] { p_generic->DeriveTriPlanes(planes1.data(), verts1.data(), COUNT, indexes.data(), 3 * COUNT); },
		[&] { p_simd->DeriveTriPlanes(planes2.data(), verts2.data(), COUNT, indexes.data(), 3 * COUNT); },
		[&] { return FloatsWithin(&planes1[0].a, &planes2[0].a, 4 * COUNT, 0.1f); });
}

void TestCreateShadowCache() {
	TestRandom r;
	std::vector<kaDrawVert> verts(COUNT);
	std::vector<int> remap(COUNT);
	for (int i = 0; i < COUNT; i++) {
		verts[i].Clear();
		verts[i].xyz.x = r(100.0f);
		verts[i].xyz.y = r(100.0f);
		verts[i].xyz.z = r(100.0f);
		// Mixes -1 and 0 at random, so the operation meets both kinds of entry in irregular order.
		remap[i] = r(1.0f) > 0.0f ? -1 : 0;
	}
	kaVec3 light;
	light.x = r(100.0f);
	light.y = r(100.0f);
	light.z = r(100.0f);

	// Sized for two vectors per vertex, the most that is needed if no vertex is skipped.
	std::vector<kaVec4> cache1(2 * COUNT), cache2(2 * COUNT);
	std::vector<int> remap1(COUNT), remap2(COUNT);
	int count1 = 0;
	int count2 = 0;
	// The remap table is both input and output, so every run gets a fresh copy; without it the
	// second run would see the entries left by the first.
	const int64_t genericBest = TimeBest([&] { remap1 = remap; },
		[&] { count1 = p_generic->CreateShadowCache(cache1.data(), remap1.data(), light, verts.data(), COUNT); });
	PrintClocks("generic->CreateShadowCache()", COUNT, genericBest, 0);
	const int64_t simdBest = TimeBest([&] { remap2 = remap; },
		[&] { count2 = p_simd->CreateShadowCache(cache2.data(), remap2.data(), light, verts.data(), COUNT); });
	bool ok = count1 == count2 && remap1 == remap2;
	// Entries come in pairs, so each step compares two kaVec4, or 8 floats. The counts were found
	// equal first, so count1 bounds both caches, and whatever lies beyond it is ignored.
	for (int i = 0; ok && i < count1 / 2; i++) {
		ok = FloatsWithin(&cache1[2 * i].x, &cache2[2 * i].x, 8, 0.01f);
	}
	PrintSimdLine("generic->CreateShadowCache()", ok, COUNT, simdBest, genericBest);

	// Writes over the caches of the previous test. All 2 * COUNT vectors are compared this time,
	// so nothing from that test may remain.
	SubTest("generic->CreateVertexProgramShadowCache()", COUNT,
		[&] { p_generic->CreateVertexProgramShadowCache(cache1.data(), verts.data(), COUNT); },
		[&] { p_simd->CreateVertexProgramShadowCache(cache2.data(), verts.data(), COUNT); },
		[&] { return FloatsWithin(&cache1[0].x, &cache2[0].x, 4 * 2 * COUNT, 0.01f); });
}

} // namespace

// A NaN on one side only is a mismatch: letting it pass would hide exactly the lanes that went
// wrong.
bool velmor::SIMDResultsMatch(const float a, const float b, const float tolerance) {
	// Tested first because two equal infinities have a NaN difference, which would fail the
	// tolerance check below. It also lets 0 and -0 match.
	if (a == b) {
		return true;
	}
	if (std::isnan(a) || std::isnan(b)) {
		return std::isnan(a) && std::isnan(b);
	}
	// The tolerance is absolute and inclusive, so callers have to choose it for the size of their
	// values. An infinity against a finite value fails for any finite tolerance.
	return std::fabs(a - b) <= tolerance;
}

void kaSIMD::Test_f(const kaCmdArgs &) {
	// Only reachable before start-up or after shutdown; there is nothing to test then.
	if (generic == nullptr) {
		kaLib::Printf("SIMD processors are not initialised\n");
		return;
	}
	// The test functions are not members of kaSIMD and cannot reach its private pointers, so
	// copies are handed to them here. The run uses both objects directly, whichever one
	// SIMDProcessor currently names.
	p_generic = generic;
	// processor stays null until InitProcessor has run without forceGeneric; until then the
	// generic object is tested against itself.
	p_simd = processor != nullptr ? processor : generic;

	// Switched off again at the end. There is no return in between, and one added later would have
	// to undo this too.
	kaLib::common->SetRefreshOnPrint(true);

	kaLib::Printf("using %s for SIMD processing\n", p_simd->GetName());
	if (p_simd == p_generic) {
		kaLib::Printf("WARNING: no specialized SIMD processor is available on this architecture.\n");
		kaLib::Printf("WARNING: generic and SIMD paths are the same object, so every comparison below is vacuous.\n");
	}

	GetBaseClocks();

	TestDot();
	TestCompare();
	TestMinMax();
	TestBlendJoints();
	TestConvertJointQuatsToJointMats();
	TestConvertJointMatsToJointQuats();
	TestTransformJoints();
	TestUntransformJoints();
	TestMultiplyJoints();
	TestTransformVertsNew();
	TestTransformVerts();
	TestDeriveTriPlanes();
	TestCreateShadowCache();

	kaLib::common->SetRefreshOnPrint(false);
	// Shutdown can delete these objects later, so no copies of the pointers are kept.
	p_simd = nullptr;
	p_generic = nullptr;
}
