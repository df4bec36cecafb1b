/*
 * Times the SIMD processors' kernels on arrays of random data, beside plain loops, memcpy, the
 * standard library and Eigen. Each benchmark builds its input from a fixed seed, runs the
 * operation once untimed, compares the answer with a reference through BenchRequire, and returns
 * before the timed loop if that fails. The first half drives the generic processor alone. The
 * second half is templated on a processor number that Processor turns into an object, while
 * PathScope sets the AVX2 switch for the length of one benchmark. The macros near the end register
 * the templates under matching names and sizes, so the variants of one kernel can be read side by
 * side.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/JointTransform.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD_AVX2.h"
#include "lib/math/simd/SIMD_Generic.h"
#include "lib/math/simd/SIMD_SSE2.h"

/*
	The generic processor's kernels beside the plain loops a caller would otherwise write. The
	kernels are reached through the base class, as every caller reaches them, so the virtual call
	is part of the cost.
*/

namespace {

// Built on the first call and shared by the benchmarks that follow. Returning the base class
// reference is what keeps the calls virtual.
kaSIMDProcessor &Generic() {
	static kaSIMD_Generic generic;
	return generic;
}

// The values lie in [-1000, 1000). The same count and seed give the same numbers, which is how two
// benchmarks of one operation get identical input without sharing any state.
std::vector<float> RandomFloats(const size_t count, const unsigned seed) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
	std::vector<float> v(count);
	for (float &f : v) {
		f = dist(rng);
	}
	return v;
}

std::vector<kaVec3> RandomVec3(const int count, const unsigned seed) {
	const std::vector<float> f = RandomFloats(3 * static_cast<size_t>(count), seed);
	std::vector<kaVec3> v(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		// Each vector takes three consecutive floats: element 2 gets f[6], f[7] and f[8].
		v[i].Set(f[3 * i], f[3 * i + 1], f[3 * i + 2]);
	}
	return v;
}

std::vector<kaDrawVert> RandomVerts(const int count, const unsigned seed) {
	const std::vector<kaVec3> p = RandomVec3(count, seed);
	std::vector<kaDrawVert> v(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		// Clear comes before the position is stored, so that nothing it resets can undo the
		// assignment.
		v[i].Clear();
		v[i].xyz = p[i];
	}
	return v;
}

/*
	Every kernel's answer is computed once before its timing and checked against the plain form of
	the same operation, done in double where that is what the kernel approximates.
*/
bool Close(const double a, const double b, const double relative = 1e-5) {
	// The 1.0 makes the tolerance absolute for small values and relative for large ones. With the
	// default, 0 and 1e-6 are close (limit 1e-5), and so are 1000 and 1000.005 (limit about 0.01).
	return std::fabs(a - b) <= relative * std::max({1.0, std::fabs(a), std::fabs(b)});
}

bool Close(const kaVec3 &a, const kaVec3 &b, const double relative = 1e-5) {
	// Each axis is judged by its own size, so a large x does not loosen the limit on a small z.
	return Close(a.x, b.x, relative) && Close(a.y, b.y, relative) && Close(a.z, b.z, relative);
}

// (a . x + b . y + c . z) + d in double, within a rounding of the terms' size (a sum of large terms
// may cancel to a small one).
bool PlaneDotIs(const float got, const double a, const double b, const double c, const double d, const kaVec3 &v) {
	const double exact = (a * v.x + b * v.y + c * v.z) + d;
	// The sum of the absolute terms sets the tolerance, not the result. Terms of 500, -500 and
	// 0.01 add up to 0.01, but a float sum rounds at the scale of 500; the magnitude of 1000.01
	// allows an error of about 0.01.
	const double magnitude = std::fabs(a * v.x) + std::fabs(b * v.y) + std::fabs(c * v.z) + std::fabs(d);
	return std::fabs(got - exact) <= 1e-5 * (1.0 + magnitude);
}

// c . src[i] for every element.
bool DotsAre(const float *dst, const kaVec3 &c, const kaVec3 *src, const int n) {
	for (int i = 0; i < n; i++) {
		// A distance of 0 turns the plane form into a plain dot product.
		if (!PlaneDotIs(dst[i], c.x, c.y, c.z, 0.0, src[i])) {
			return false;
		}
	}
	return true;
}

// The bounds of the positions, or of the positions and the origin where the kernel starts there.
void PlainBounds(const kaDrawVert *verts, const int *indexes, const int n, const bool withOrigin, kaVec3 &min, kaVec3 &max) {
	// Without the origin the box starts inside out, far beyond the range of the test data, so the
	// first position replaces both ends. With n equal to 0 it stays that way.
	min = withOrigin ? kaVec3(0.0f, 0.0f, 0.0f) : kaVec3(1e30f, 1e30f, 1e30f);
	max = withOrigin ? kaVec3(0.0f, 0.0f, 0.0f) : kaVec3(-1e30f, -1e30f, -1e30f);
	for (int i = 0; i < n; i++) {
		// With an index list, n counts indexes rather than vertices, and a vertex may be visited
		// more than once or not at all.
		const kaVec3 &p = verts[indexes != nullptr ? indexes[i] : i].xyz;
		for (int k = 0; k < 3; k++) {
			min[k] = std::min(min[k], p[k]);
			max[k] = std::max(max[k], p[k]);
		}
	}
}

// --- dst[i] = constant . src[i] over kaVec3 -------------------------------------------------

void BM_DotVec3_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaVec3> src = RandomVec3(n, 1);
	std::vector<float> dst(static_cast<size_t>(n));
	const kaVec3 c(0.3f, -0.5f, 0.8f);
	kaSIMDProcessor &simd = Generic();
	// Fills dst once for the check. The timed loop repeats this very call with the same arguments.
	simd.Dot(dst.data(), c, src.data(), n);
	if (!BenchRequire(state, DotsAre(dst.data(), c, src.data(), n), "the generic dot products are wrong")) {
		return;
	}
	for (auto _ : state) {
		simd.Dot(dst.data(), c, src.data(), n);
		// Passing the pointer makes the buffer visible to the optimiser's outside world;
		// ClobberMemory then forces the stores into it to be treated as used. With neither, an
		// inlined loop could be dropped as dead.
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_DotVec3_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	// Same seed, count and constant as BM_DotVec3_Generic, so the two figures compare the code and
	// not the data.
	const std::vector<kaVec3> src = RandomVec3(n, 1);
	std::vector<float> dst(static_cast<size_t>(n));
	const kaVec3 c(0.3f, -0.5f, 0.8f);
	for (int i = 0; i < n; i++) {
		dst[i] = c * src[i];
	}
	if (!BenchRequire(state, DotsAre(dst.data(), c, src.data(), n), "the plain loop's dot products are wrong")) {
		return;
	}
	for (auto _ : state) {
		for (int i = 0; i < n; i++) {
			// The product of two kaVec3 is their dot product, which is why it fits in a float.
			dst[i] = c * src[i];
		}
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// --- reducing dot product of two float arrays -----------------------------------------------

// The dot product in double, and how large its terms are, which bounds a float sum's rounding.
void ExactDot(const std::vector<float> &a, const std::vector<float> &b, double &dot, double &magnitude) {
	dot = 0.0;
	magnitude = 0.0;
	// The length comes from a alone, so b must have at least as many elements.
	for (size_t i = 0; i < a.size(); i++) {
		dot += static_cast<double>(a[i]) * b[i];
		magnitude += std::fabs(static_cast<double>(a[i]) * b[i]);
	}
}

void BM_DotFloat_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> a = RandomFloats(static_cast<size_t>(n), 2);
	const std::vector<float> b = RandomFloats(static_cast<size_t>(n), 3);
	kaSIMDProcessor &simd = Generic();
	{
		float dot;
		// The kernel hands its sum back through the first argument.
		simd.Dot(dot, a.data(), b.data(), n);
		double exact, magnitude;
		ExactDot(a, b, exact, magnitude);
		// The limit follows the size of the terms because positive and negative products cancel.
		// For products of 400000, -400000 and 1 the exact sum is 1, while the limit is 1e-5 *
		// 800001, about 8.
		if (!BenchRequire(state, std::fabs(dot - exact) <= 1e-5 * magnitude, "the generic dot product is wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		float dot;
		simd.Dot(dot, a.data(), b.data(), n);
		// The result is a local scalar, so keeping it alive is enough and no memory clobber is
		// needed.
		benchmark::DoNotOptimize(dot);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_DotFloat_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> a = RandomFloats(static_cast<size_t>(n), 2);
	const std::vector<float> b = RandomFloats(static_cast<size_t>(n), 3);
	{
		float dot = 0.0f;
		for (int i = 0; i < n; i++) {
			dot += a[i] * b[i];
		}
		double exact, magnitude;
		ExactDot(a, b, exact, magnitude);
		if (!BenchRequire(state, std::fabs(dot - exact) <= 1e-5 * magnitude, "the plain loop's dot product is wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		float dot = 0.0f;
		for (int i = 0; i < n; i++) {
			// Float addition is not associative, so unless the build permits reassociation the
			// compiler must keep these additions in order, which holds back vectorisation of this
			// baseline.
			dot += a[i] * b[i];
		}
		benchmark::DoNotOptimize(dot);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// --- bounds of draw-vertex positions ----------------------------------------------------------

void BM_MinMaxDrawVert_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> verts = RandomVerts(n, 4);
	kaSIMDProcessor &simd = Generic();
	{
		kaVec3 min, max, plainMin, plainMax;
		simd.MinMax(min, max, verts.data(), n);
		PlainBounds(verts.data(), nullptr, n, false, plainMin, plainMax);
		// Exact equality is right here: a minimum or maximum picks one of the inputs and never
		// rounds.
		if (!BenchRequire(state, min == plainMin && max == plainMax, "the generic bounds are wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		kaVec3 min, max;
		simd.MinMax(min, max, verts.data(), n);
		benchmark::DoNotOptimize(min);
		benchmark::DoNotOptimize(max);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// The baseline's bounds: one pass with a compare per axis, as a caller would write it.
inline void PlainLoopMinMax(const kaDrawVert *verts, const int n, kaVec3 &min, kaVec3 &max) {
	// These starting values lie outside anything RandomVerts produces, so each axis ends on a real
	// coordinate once n is at least 1.
	min = kaVec3(1e30f, 1e30f, 1e30f);
	max = kaVec3(-1e30f, -1e30f, -1e30f);
	for (int i = 0; i < n; i++) {
		const kaVec3 &p = verts[i].xyz;
		min.x = p.x < min.x ? p.x : min.x;
		min.y = p.y < min.y ? p.y : min.y;
		min.z = p.z < min.z ? p.z : min.z;
		max.x = p.x > max.x ? p.x : max.x;
		max.y = p.y > max.y ? p.y : max.y;
		max.z = p.z > max.z ? p.z : max.z;
	}
}

void BM_MinMaxDrawVert_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> verts = RandomVerts(n, 4);
	// The timed loop once, before timing.
	{
		kaVec3 min, max;
		// The check and the timed loop call the same function, so the code that was verified is
		// the code that is measured.
		PlainLoopMinMax(verts.data(), n, min, max);
		kaVec3 plainMin, plainMax;
		PlainBounds(verts.data(), nullptr, n, false, plainMin, plainMax);
		if (!BenchRequire(state, min == plainMin && max == plainMax, "the plain loop's bounds are wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		kaVec3 min, max;
		PlainLoopMinMax(verts.data(), n, min, max);
		benchmark::DoNotOptimize(min);
		benchmark::DoNotOptimize(max);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// --- compare to a constant ------------------------------------------------------------------

void BM_CmpGT_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> src = RandomFloats(static_cast<size_t>(n), 5);
	std::vector<unsigned char> dst(static_cast<size_t>(n));
	kaSIMDProcessor &simd = Generic();
	// The inputs are spread evenly around 0, so this threshold splits them into roughly equal
	// halves in no pattern, which is hard on any version that branches.
	simd.CmpGT(dst.data(), src.data(), 0.0f, n);
	bool ok = true;
	for (int i = 0; i < n; i++) {
		// The result has to be exactly 1 or 0 per element; an all-ones byte mask would fail.
		ok = ok && dst[i] == (src[i] > 0.0f ? 1 : 0);
	}
	if (!BenchRequire(state, ok, "the generic comparisons are wrong")) {
		return;
	}
	for (auto _ : state) {
		simd.CmpGT(dst.data(), src.data(), 0.0f, n);
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_CmpGT_PlainLoop(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> src = RandomFloats(static_cast<size_t>(n), 5);
	std::vector<unsigned char> dst(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) {
		// The bool converts to exactly 0 or 1, the same encoding the kernel is checked for.
		dst[i] = src[i] > 0.0f;
	}
	bool ok = true;
	for (int i = 0; i < n; i++) {
		ok = ok && dst[i] == (src[i] > 0.0f ? 1 : 0);
	}
	if (!BenchRequire(state, ok, "the plain loop's comparisons are wrong")) {
		return;
	}
	for (auto _ : state) {
		for (int i = 0; i < n; i++) {
			dst[i] = src[i] > 0.0f;
		}
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

/*
	Every SSE2 override beside the generic body it replaces, at 1k to 64k elements. The template
	argument picks the processor: 0 generic, 1 SSE2.
*/

namespace {

// Any number other than 0 gives the SSE2 object, so 1 and 2 return the same one. What sets 2 apart
// is the switch thrown by PathScope, which has to be in force during the call.
kaSIMDProcessor &Processor(const int which) {
	static kaSIMD_Generic generic;
	static kaSIMD_SSE2 sse2;
	// The cast gives both arms a common type; the two classes are unrelated except through their
	// base, so the conditional would not compile without it.
	return which == 0 ? static_cast<kaSIMDProcessor &>(generic) : sse2;
}

// Processor 2 is the SSE2 one with its AVX2 forms switched off, for the kernels that have them.
class PathScope {
public:
	// Sets the switch either way: on for 2, off for 0 and 1.
	explicit PathScope(const int which) { SIMD_AVX2_ForceFallback(which == 2); }
	// Runs on early returns as well, so a benchmark that fails its check does not leave the AVX2
	// forms off for the next one.
	~PathScope() { SIMD_AVX2_ForceFallback(false); }
	// Copying is barred because the copy's destructor would switch the AVX2 forms back on while
	// the first scope was still in use.
	PathScope(const PathScope &) = delete;
	PathScope &operator=(const PathScope &) = delete;
};

std::vector<kaPlane> RandomPlanes(const int count, const unsigned seed) {
	const std::vector<float> f = RandomFloats(4 * static_cast<size_t>(count), seed);
	std::vector<kaPlane> p(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		// Four consecutive floats make one plane. The normals are not unit length, which the dot
		// product kernels do not need.
		p[i].Set(f[4 * i], f[4 * i + 1], f[4 * i + 2], f[4 * i + 3]);
	}
	return p;
}

std::vector<kaJointMat> RandomJoints(const int count, const unsigned seed) {
	const std::vector<float> f = RandomFloats(12 * static_cast<size_t>(count), seed);
	std::vector<kaJointMat> m(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		for (int k = 0; k < 12; k++) {
			// The factor brings the entries from [-1000, 1000) down to [-1, 1), so products of two
			// joints stay small and the tolerance in Close is nearly absolute.
			m[i].mat[k] = f[12 * i + k] * 0.001f;
		}
	}
	return m;
}

/*
	Bytes each element moves through the caches: what the kernel reads and writes, with a draw
	vertex counted whole (its 64 bytes are one cache line, whatever part of it is used) and twice
	when it is written (the line is read, then written back). The kernels that touch draw vertices
	are bound by this traffic rather than by arithmetic; each runs beside a memcpy that moves the
	same number of bytes (half read, half written), so their bytes per second can be put beside
	the copy's.
*/
constexpr int64_t TRAFFIC_DotVec3Plane = static_cast<int64_t>(sizeof(kaPlane) + sizeof(float));
// With the 64-byte draw vertex and one float written, that is 68 bytes per element; the matching
// memcpy reads 34 and writes 34.
constexpr int64_t TRAFFIC_DotVec3DrawVert = static_cast<int64_t>(sizeof(kaDrawVert) + sizeof(float));
constexpr int64_t TRAFFIC_DotPlaneVec3 = static_cast<int64_t>(sizeof(kaVec3) + sizeof(float));
constexpr int64_t TRAFFIC_DotPlaneDrawVert = static_cast<int64_t>(sizeof(kaDrawVert) + sizeof(float));
constexpr int64_t TRAFFIC_MinMaxDrawVert = static_cast<int64_t>(sizeof(kaDrawVert));
constexpr int64_t TRAFFIC_MinMaxDrawVertIndexed = static_cast<int64_t>(sizeof(kaDrawVert) + sizeof(int));
constexpr int64_t TRAFFIC_ConvertJointQuatsToJointMats = static_cast<int64_t>(sizeof(kaJointQuat) + sizeof(kaJointMat));
// Two influences per vertex, each a weight record and a base vector, plus the vertex line counted
// for reading and for writing back. The counts follow SkinData and must change with it.
constexpr int64_t TRAFFIC_TransformVertsNew = static_cast<int64_t>(2 * (sizeof(jointWeight_t) + sizeof(kaVec4)) + 2 * sizeof(kaDrawVert));
// Still two weight records, but four base vectors: the position, the normal and two tangents.
constexpr int64_t TRAFFIC_TransformVertsAndTangents = static_cast<int64_t>(2 * sizeof(jointWeight_t) + 4 * sizeof(kaVec4) + 2 * sizeof(kaDrawVert));
// Only one weight record is counted, as the fast form uses the vertex's first joint alone.
constexpr int64_t TRAFFIC_TransformVertsAndTangentsFast = static_cast<int64_t>(sizeof(jointWeight_t) + 4 * sizeof(kaVec4) + 2 * sizeof(kaDrawVert));
// The influence is described by a pair of ints here instead of a weight record.
constexpr int64_t TRAFFIC_TransformVerts = static_cast<int64_t>(2 * (2 * sizeof(int) + sizeof(kaVec4)) + 2 * sizeof(kaDrawVert));
// The remap entry is counted twice because it is tested and then written; the two vectors are the
// pair emitted for each vertex.
constexpr int64_t TRAFFIC_CreateShadowCache = static_cast<int64_t>(sizeof(kaDrawVert) + 2 * sizeof(int) + 2 * sizeof(kaVec4));
constexpr int64_t TRAFFIC_CreateVertexProgramShadowCache = static_cast<int64_t>(sizeof(kaDrawVert) + 2 * sizeof(kaVec4));

void Count(benchmark::State &state, const int n, const int64_t bytesPerElement) {
	// The iteration count is 64-bit and stands first, so these products are formed in 64 bits and
	// do not overflow an int.
	state.SetItemsProcessed(state.iterations() * n);
	state.SetBytesProcessed(state.iterations() * n * bytesPerElement);
}

// An affine 3 x 4 product p . c with the implied last row 0 0 0 1, in double.
void Affine(double out[12], const float *p, const float *c) {
	for (int row = 0; row < 3; row++) {
		for (int col = 0; col < 4; col++) {
			// The implied last row of c adds p's translation to column 3 and nothing to the other
			// columns. With identity rotations and x translations of 5 and 2, the result's x
			// translation is 5 + 2 = 7.
			double sum = col == 3 ? p[row * 4 + 3] : 0.0;
			for (int k = 0; k < 3; k++) {
				sum += static_cast<double>(p[row * 4 + k]) * c[k * 4 + col];
			}
			out[row * 4 + col] = sum;
		}
	}
}

bool JointsClose(const float *a, const double *b) {
	for (int k = 0; k < 12; k++) {
		// Uses the default tolerance of 1e-5, tighter than the 1e-4 given to the skinning results,
		// which add up more rounded steps.
		if (!Close(a[k], b[k])) {
			return false;
		}
	}
	return true;
}

// M . v with all four components of v, in double.
kaVec3 Transform(const float *m, const kaVec4 &v) {
	// The matrix is three rows of four, and v.w scales the translation column: 1 applies it in
	// full, 0 leaves it out. The sum is rounded to float once, at the end.
	return kaVec3(static_cast<float>(static_cast<double>(m[0]) * v.x + static_cast<double>(m[1]) * v.y + static_cast<double>(m[2]) * v.z + static_cast<double>(m[3]) * v.w),
				  static_cast<float>(static_cast<double>(m[4]) * v.x + static_cast<double>(m[5]) * v.y + static_cast<double>(m[6]) * v.z + static_cast<double>(m[7]) * v.w),
				  static_cast<float>(static_cast<double>(m[8]) * v.x + static_cast<double>(m[9]) * v.y + static_cast<double>(m[10]) * v.z + static_cast<double>(m[11]) * v.w));
}

// The skinning kernels start their bounds at the origin and grow them over every position.
bool BoundsHold(const kaBounds &bounds, const kaDrawVert *verts, const int n) {
	kaVec3 min, max;
	// The reference box is grown over the positions the kernel itself wrote, so this checks the
	// bounds against the output only. Whether those positions are right is checked separately by
	// SkinData.
	PlainBounds(verts, nullptr, n, true, min, max);
	return Close(bounds[0], min, 1e-4) && Close(bounds[1], max, 1e-4);
}

template <int64_t TRAFFIC>
void BM_SSE2_Memcpy(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	// A copy touches each byte count twice, once reading and once writing, so it gets half the
	// traffic. For 68 bytes per element and 1024 elements it copies 34816 bytes.
	const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(TRAFFIC) / 2;
	std::vector<unsigned char> src(bytes, 1);
	std::vector<unsigned char> dst(bytes);
	std::memcpy(dst.data(), src.data(), bytes);
	if (!BenchRequire(state, dst == src, "the copy differs from its source")) {
		return;
	}
	for (auto _ : state) {
		std::memcpy(dst.data(), src.data(), bytes);
		benchmark::ClobberMemory();
	}
	// Reports the full traffic and not the bytes copied, which makes the rate comparable with the
	// kernel's own.
	Count(state, n, TRAFFIC);
}

template <int P>
void BM_SSE2_DotVec3Plane(benchmark::State &state) {
	// Declared before the first kernel call, so the checked run and the timed runs take the same
	// path.
	const PathScope path(P);
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaPlane> src = RandomPlanes(n, 11);
	std::vector<float> dst(static_cast<size_t>(n));
	const kaVec3 c(0.3f, -0.5f, 0.8f);
	Processor(P).Dot(dst.data(), c, src.data(), n);
	bool ok = true;
	for (int i = 0; i < n; i++) {
		// The roles are swapped in this kernel: the planes vary and c is the fixed point, so each
		// element's own coefficients go in and its d is added.
		ok = ok && PlaneDotIs(dst[i], src[i].a, src[i].b, src[i].c, src[i].d, c);
	}
	if (!BenchRequire(state, ok, "the dot products are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).Dot(dst.data(), c, src.data(), n);
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_DotVec3Plane);
}

template <int P>
void BM_SSE2_DotVec3DrawVert(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> src = RandomVerts(n, 12);
	std::vector<float> dst(static_cast<size_t>(n));
	const kaVec3 c(0.3f, -0.5f, 0.8f);
	// Only processors 0 and 1 are registered for this kernel, so no PathScope is needed.
	Processor(P).Dot(dst.data(), c, src.data(), n);
	bool ok = true;
	for (int i = 0; i < n; i++) {
		ok = ok && PlaneDotIs(dst[i], c.x, c.y, c.z, 0.0, src[i].xyz);
	}
	if (!BenchRequire(state, ok, "the dot products are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).Dot(dst.data(), c, src.data(), n);
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_DotVec3DrawVert);
}

template <int P>
void BM_SSE2_DotPlaneVec3(benchmark::State &state) {
	const PathScope path(P);
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaVec3> src = RandomVec3(n, 13);
	std::vector<float> dst(static_cast<size_t>(n));
	// A nonzero distance makes sure the kernel adds it. For the point (10, 10, 10) the result is 3
	// - 5 + 8 + 2 = 8.
	const kaPlane c(0.3f, -0.5f, 0.8f, 2.0f);
	Processor(P).Dot(dst.data(), c, src.data(), n);
	bool ok = true;
	for (int i = 0; i < n; i++) {
		ok = ok && PlaneDotIs(dst[i], c.a, c.b, c.c, c.d, src[i]);
	}
	if (!BenchRequire(state, ok, "the plane distances are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).Dot(dst.data(), c, src.data(), n);
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_DotPlaneVec3);
}

template <int P>
void BM_SSE2_DotPlaneDrawVert(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> src = RandomVerts(n, 14);
	std::vector<float> dst(static_cast<size_t>(n));
	const kaPlane c(0.3f, -0.5f, 0.8f, 2.0f);
	Processor(P).Dot(dst.data(), c, src.data(), n);
	bool ok = true;
	for (int i = 0; i < n; i++) {
		// Same formula as for the packed vectors, but the kernel has to step over whole draw
		// vertices to find each position.
		ok = ok && PlaneDotIs(dst[i], c.a, c.b, c.c, c.d, src[i].xyz);
	}
	if (!BenchRequire(state, ok, "the plane distances are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).Dot(dst.data(), c, src.data(), n);
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_DotPlaneDrawVert);
}

// The four operators cost the same; one plain and one bit form stand for them.
template <int P>
void BM_SSE2_CmpGT(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> src = RandomFloats(static_cast<size_t>(n), 15);
	std::vector<unsigned char> dst(static_cast<size_t>(n));
	Processor(P).CmpGT(dst.data(), src.data(), 0.0f, n);
	bool ok = true;
	for (int i = 0; i < n; i++) {
		ok = ok && dst[i] == (src[i] > 0.0f ? 1 : 0);
	}
	if (!BenchRequire(state, ok, "the comparisons are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).CmpGT(dst.data(), src.data(), 0.0f, n);
		benchmark::ClobberMemory();
	}
	// There is no traffic constant and no memcpy partner for the comparisons, so only items are
	// reported.
	state.SetItemsProcessed(state.iterations() * n);
}

template <int P>
void BM_SSE2_CmpLEBit(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> src = RandomFloats(static_cast<size_t>(n), 16);
	std::vector<unsigned char> dst(static_cast<size_t>(n));
	// The bit form sets bit 3 where the comparison holds and leaves the other bits alone.
	for (int i = 0; i < n; i++) {
		// Bits 0 and 7 are copied from the index, so they vary between elements and a kernel that
		// clears or overwrites them is caught.
		dst[i] = static_cast<unsigned char>(i & 0x81);
	}
	Processor(P).CmpLE(dst.data(), 3, src.data(), 0.0f, n);
	bool ok = true;
	for (int i = 0; i < n; i++) {
		// Bit number 3 has the value 8. Element 129 starts as 0x81 and must end as 0x89 if its
		// input is at most 0, or stay 0x81 if not.
		ok = ok && dst[i] == ((i & 0x81) | (src[i] <= 0.0f ? 8 : 0));
	}
	if (!BenchRequire(state, ok, "the comparison bits are wrong")) {
		return;
	}
	for (auto _ : state) {
		// The buffer is not reset between iterations: setting a bit that is already set changes
		// nothing, so each pass does the same work.
		Processor(P).CmpLE(dst.data(), 3, src.data(), 0.0f, n);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

template <int P>
void BM_SSE2_MinMaxDrawVert(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> verts = RandomVerts(n, 17);
	{
		kaVec3 min, max, plainMin, plainMax;
		Processor(P).MinMax(min, max, verts.data(), n);
		PlainBounds(verts.data(), nullptr, n, false, plainMin, plainMax);
		// Both sides select from the same inputs, so the comparison needs no tolerance.
		if (!BenchRequire(state, min == plainMin && max == plainMax, "the bounds are wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		kaVec3 min, max;
		Processor(P).MinMax(min, max, verts.data(), n);
		benchmark::DoNotOptimize(min);
		benchmark::DoNotOptimize(max);
	}
	Count(state, n, TRAFFIC_MinMaxDrawVert);
}

template <int P>
void BM_SSE2_MinMaxDrawVertIndexed(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> verts = RandomVerts(n, 18);
	std::vector<int> indexes(static_cast<size_t>(n));
	std::mt19937 rng(18);
	for (int &i : indexes) {
		// The indexes fall in 0 to n - 1 with repeats, so the vertices are visited in no order and
		// some are left out. A kernel that ignored the list and scanned the vertices could then
		// give a different box.
		i = static_cast<int>(rng() % static_cast<unsigned>(n));
	}
	{
		kaVec3 min, max, plainMin, plainMax;
		Processor(P).MinMax(min, max, verts.data(), indexes.data(), n);
		PlainBounds(verts.data(), indexes.data(), n, false, plainMin, plainMax);
		if (!BenchRequire(state, min == plainMin && max == plainMax, "the indexed bounds are wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		kaVec3 min, max;
		Processor(P).MinMax(min, max, verts.data(), indexes.data(), n);
		benchmark::DoNotOptimize(min);
		benchmark::DoNotOptimize(max);
	}
	Count(state, n, TRAFFIC_MinMaxDrawVertIndexed);
}

template <int P>
void BM_SSE2_ConvertJointQuatsToJointMats(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> f = RandomFloats(8 * static_cast<size_t>(n), 19);
	std::vector<kaJointQuat> src(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) {
		// Eight floats are set aside per joint and seven are used. The quaternion is not
		// normalised; the check compares the kernel with ToMat3 on the same values, so it does not
		// depend on a unit length.
		src[i].q.Set(f[8 * i] * 0.001f, f[8 * i + 1] * 0.001f, f[8 * i + 2] * 0.001f, f[8 * i + 3] * 0.001f);
		src[i].t.Set(f[8 * i + 4], f[8 * i + 5], f[8 * i + 6]);
		src[i].w = 0.0f;
	}
	std::vector<kaJointMat> dst(static_cast<size_t>(n));
	// Each matrix is the transpose of the quaternion's rotation, with the translation in column 3.
	Processor(P).ConvertJointQuatsToJointMats(dst.data(), src.data(), n);
	bool ok = true;
	for (int i = 0; ok && i < n; i++) {
		const kaMat3 r = src[i].q.ToMat3();
		double expected[12];
		for (int row = 0; row < 3; row++) {
			for (int col = 0; col < 3; col++) {
				// Row and column change places: expected[1], which is row 0 and column 1, comes
				// from r[1][0]. The translation then fills entries 3, 7 and 11.
				expected[row * 4 + col] = r[col][row];
			}
			expected[row * 4 + 3] = src[i].t[row];
		}
		ok = JointsClose(dst[i].mat, expected);
	}
	if (!BenchRequire(state, ok, "the joint matrices are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).ConvertJointQuatsToJointMats(dst.data(), src.data(), n);
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_ConvertJointQuatsToJointMats);
}

// Signed permutation rotations without translation: their products are exact, so transforming
// the same joints in place on every iteration keeps them finite and normal instead of drifting
// into denormals or overflow, and no reset is needed inside the timed region.
std::vector<kaJointMat> PermutationJoints(const int count, const unsigned seed) {
	// All six orders of three axes. The signs are drawn separately, so some of the matrices are
	// reflections; the product of two of them still has a single 1 or -1 in each row and column.
	static const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
	std::mt19937 rng(seed);
	std::vector<kaJointMat> m(static_cast<size_t>(count));
	for (kaJointMat &j : m) {
		std::fill(std::begin(j.mat), std::end(j.mat), 0.0f);
		const int *perm = perms[rng() % 6];
		for (int row = 0; row < 3; row++) {
			// The order {1, 2, 0} sets entries 1, 6 and 8, leaving the other nine at zero,
			// including the translation column.
			j.mat[row * 4 + perm[row]] = (rng() & 1) ? 1.0f : -1.0f;
		}
	}
	return m;
}

template <int P>
void BM_SSE2_TransformJoints(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	std::vector<kaJointMat> work = PermutationJoints(n, 20);
	std::vector<int> parents(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) {
		// Builds a binary tree: joints 1 and 2 hang from 0, and joint 5 hangs from 2. A parent
		// always has a lower index than its child, which a single ascending pass relies on.
		parents[i] = i == 0 ? -1 : (i - 1) / 2;
	}
	// One pass over a copy: each joint becomes its parent's (already transformed) times itself.
	{
		std::vector<kaJointMat> once = work;
		std::vector<kaJointMat> expected = work;
		// The range is first to last inclusive and begins at 1, since the root has the parent -1
		// and must not be looked up.
		Processor(P).TransformJoints(once.data(), parents.data(), 1, n - 1);
		bool ok = true;
		for (int i = 1; ok && i < n; i++) {
			double product[12];
			Affine(product, expected[parents[i]].mat, expected[i].mat);
			for (int k = 0; k < 12; k++) {
				// Stored back before moving on, because later joints read this entry as their
				// parent. The check runs in the same ascending order as the kernel for that
				// reason.
				expected[i].mat[k] = static_cast<float>(product[k]);
			}
			ok = JointsClose(once[i].mat, product);
		}
		if (!BenchRequire(state, ok, "the transformed joints are wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		// Works in place, so each iteration starts from the result of the one before.
		Processor(P).TransformJoints(work.data(), parents.data(), 1, n - 1);
		benchmark::ClobberMemory();
	}
	for (const kaJointMat &j : work) {
		for (const float f : j.mat) {
			// Confirms after the run that the entries never left 0, 1 and -1, as otherwise the
			// timing would describe different numbers. A negative zero compares equal to 0 and
			// passes.
			if (f != 0.0f && f != 1.0f && f != -1.0f) {
				state.SkipWithError("joints left the exact set");
				return;
			}
		}
	}
	state.SetItemsProcessed(state.iterations() * n);
}

template <int P>
void BM_SSE2_MultiplyJoints(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaJointMat> a = RandomJoints(n, 21);
	const std::vector<kaJointMat> b = RandomJoints(n, 22);
	std::vector<kaJointMat> dst(static_cast<size_t>(n));
	// The output is a separate array, so the inputs stay the same for every iteration and random
	// matrices can be used without drifting.
	Processor(P).MultiplyJoints(dst.data(), a.data(), b.data(), n);
	bool ok = true;
	for (int i = 0; ok && i < n; i++) {
		double product[12];
		Affine(product, a[i].mat, b[i].mat);
		ok = JointsClose(dst[i].mat, product);
	}
	if (!BenchRequire(state, ok, "the joint products are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).MultiplyJoints(dst.data(), a.data(), b.data(), n);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// Two influences per vertex over 64 joints, as the MD5 meshes tend to have.
struct SkinData {
	std::vector<kaJointMat> joints;
	// Sized for four vectors per vertex, as the frame kernels need. The position kernels take two
	// per vertex and so read only the first half, which means that entry 2 * v and entry 4 * v
	// belong to vertex v in different layouts.
	std::vector<kaVec4> base;
	std::vector<jointWeight_t> weights;
	// The weights array in another form, two ints per influence: the joint's byte offset, then a
	// flag that is 1 on the vertex's last influence.
	std::vector<int> indexPairs;
	std::vector<kaDrawVert> verts;

	explicit SkinData(const int numVerts) {
		joints = RandomJoints(64, 23);
		const std::vector<float> f = RandomFloats(8 * static_cast<size_t>(numVerts), 24);
		base.resize(4 * static_cast<size_t>(numVerts));
		for (size_t i = 0; i < base.size(); i++) {
			// There are two floats per base vector, so z is borrowed from further along and wraps
			// at the end. For one vertex (8 floats), entry 1 uses f[2], f[3] and f[9 % 8] = f[1].
			// With w at 1 each vector takes on its joint's full translation.
			base[i].Set(f[2 * i] * 0.01f, f[2 * i + 1] * 0.01f, f[(2 * i + 7) % f.size()] * 0.01f, 1.0f);
		}
		weights.resize(2 * static_cast<size_t>(numVerts));
		indexPairs.resize(4 * static_cast<size_t>(numVerts));
		for (int k = 0; k < 2 * numVerts; k++) {
			weights[k].weight = 0.5f;
			// An offset in bytes, not an index. As 7 and 64 have no common factor, 64 consecutive
			// influences reach all the joints, and the two influences of a vertex never share one.
			weights[k].jointOffset = ((k * 7) % 64) * static_cast<int>(sizeof(kaJointMat));
			// The distance in bytes to the first weight of the next vertex: two records ahead from
			// a vertex's first influence, one ahead from its second. It has to agree with the two
			// influences per vertex set up here.
			weights[k].toNextVertex = (k & 1) == 0 ? 24 : 12;
			indexPairs[2 * k] = weights[k].jointOffset;
			indexPairs[2 * k + 1] = k & 1;
		}
		verts = RandomVerts(numVerts, 25);
	}

	// Undoes the byte offset: dividing by the size of a joint gives its index.
	const float *Joint(const int k) const { return joints[static_cast<size_t>(weights[k].jointOffset) / sizeof(kaJointMat)].mat; }

	// Both influences of vertex v with the weights folded into the base vectors, as the position
	// kernels take them.
	kaVec3 Position(const int v) const {
		// No weight is multiplied in, as the position kernels do not apply one either; this is the
		// sum of the two transformed vectors.
		return Transform(Joint(2 * v), base[2 * v]) + Transform(Joint(2 * v + 1), base[2 * v + 1]);
	}

	// The vertex's four frame vectors through the weighted blend of its joints, or through its
	// first joint alone.
	bool FrameHolds(const int v, const bool firstOnly) const {
		float blend[12];
		for (int k = 0; k < 12; k++) {
			// With both weights at 0.5 the blend is the average of the two joints. In the
			// first-only form the joint is taken whole, without its weight.
			blend[k] = firstOnly ? Joint(2 * v)[k] : weights[2 * v].weight * Joint(2 * v)[k] + weights[2 * v + 1].weight * Joint(2 * v + 1)[k];
		}
		const kaDrawVert &out = verts[v];
		// The four base vectors of a vertex are stored as position, normal, first tangent and
		// second tangent, and all of them go through the same matrix, translation included.
		return Close(out.xyz, Transform(blend, base[4 * v + 0]), 1e-4) && Close(out.normal, Transform(blend, base[4 * v + 1]), 1e-4) &&
			   Close(out.tangents[0], Transform(blend, base[4 * v + 2]), 1e-4) &&
			   Close(out.tangents[1], Transform(blend, base[4 * v + 3]), 1e-4);
	}

	bool PositionsHold(const int n) const {
		for (int v = 0; v < n; v++) {
			if (!Close(verts[v].xyz, Position(v), 1e-4)) {
				return false;
			}
		}
		return true;
	}
};

template <int P>
void BM_SSE2_TransformVertsNew(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	SkinData s(n);
	kaBounds bounds;
	// The last argument is the number of influences, two per vertex. The kernel writes the
	// vertices and the bounds but not its inputs, so repeated calls do the same work.
	Processor(P).TransformVertsNew(s.verts.data(), n, bounds, s.joints.data(), s.base.data(), s.weights.data(), 2 * n);
	if (!BenchRequire(state, s.PositionsHold(n) && BoundsHold(bounds, s.verts.data(), n), "the skinned positions or bounds are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).TransformVertsNew(s.verts.data(), n, bounds, s.joints.data(), s.base.data(), s.weights.data(), 2 * n);
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_TransformVertsNew);
}

template <int P>
void BM_SSE2_TransformVertsAndTangents(benchmark::State &state) {
	const PathScope path(P);
	const int n = static_cast<int>(state.range(0));
	SkinData s(n);
	kaBounds bounds;
	Processor(P).TransformVertsAndTangents(s.verts.data(), n, bounds, s.joints.data(), s.base.data(), s.weights.data(), 2 * n);
	bool ok = BoundsHold(bounds, s.verts.data(), n);
	for (int v = 0; ok && v < n; v++) {
		// False asks for the weighted blend of both joints.
		ok = s.FrameHolds(v, false);
	}
	if (!BenchRequire(state, ok, "the skinned frames or bounds are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).TransformVertsAndTangents(s.verts.data(), n, bounds, s.joints.data(), s.base.data(), s.weights.data(), 2 * n);
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_TransformVertsAndTangents);
}

template <int P>
void BM_SSE2_TransformVertsAndTangentsFast(benchmark::State &state) {
	const PathScope path(P);
	const int n = static_cast<int>(state.range(0));
	SkinData s(n);
	kaBounds bounds;
	Processor(P).TransformVertsAndTangentsFast(s.verts.data(), n, bounds, s.joints.data(), s.base.data(), s.weights.data(), 2 * n);
	bool ok = BoundsHold(bounds, s.verts.data(), n);
	for (int v = 0; ok && v < n; v++) {
		// True expects the first joint alone. Both influences are still passed in, so the kernel
		// has to step over the second one by toNextVertex.
		ok = s.FrameHolds(v, true);
	}
	if (!BenchRequire(state, ok, "the skinned frames or bounds are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).TransformVertsAndTangentsFast(s.verts.data(), n, bounds, s.joints.data(), s.base.data(), s.weights.data(), 2 * n);
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_TransformVertsAndTangentsFast);
}

template <int P>
void BM_SSE2_TransformVerts(benchmark::State &state) {
	const PathScope path(P);
	const int n = static_cast<int>(state.range(0));
	SkinData s(n);
	// Takes the index pairs instead of the weights and returns no bounds, so only the positions
	// are checked.
	Processor(P).TransformVerts(s.verts.data(), n, s.joints.data(), s.base.data(), s.indexPairs.data(), 2 * n);
	if (!BenchRequire(state, s.PositionsHold(n), "the skinned positions are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).TransformVerts(s.verts.data(), n, s.joints.data(), s.base.data(), s.indexPairs.data(), 2 * n);
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_TransformVerts);
}

// The same two-influence skinning written with Eigen's fixed-size 3x4 matrices.
void BM_Eigen_TransformVerts(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	SkinData s(n);
	using Mat34 = Eigen::Matrix<float, 3, 4, Eigen::RowMajor>;
	std::vector<Mat34> joints(s.joints.size());
	for (size_t j = 0; j < joints.size(); j++) {
		// The joints keep their rows together, so the map has to be row-major. This conversion and
		// the one below happen outside the timed loop.
		joints[j] = Eigen::Map<const Mat34>(s.joints[j].mat);
	}
	std::vector<Eigen::Vector4f> base(s.base.size());
	for (size_t i = 0; i < base.size(); i++) {
		base[i] = Eigen::Vector4f(s.base[i].x, s.base[i].y, s.base[i].z, s.base[i].w);
	}
	// Results go to a packed array of three floats each rather than into draw vertices, so this
	// loop moves less memory per vertex than the kernels do.
	std::vector<Eigen::Vector3f> out(static_cast<size_t>(n));
	// The timed loop once, before timing.
	for (int v = 0; v < n; v++) {
		const int k = 2 * v;
		// Each influence takes two ints, so the first joint's offset is at 2 * k and the second's
		// at 2 * k + 2. For vertex 3, k is 6 and the offsets are entries 12 and 14; the ints
		// between them are the flags.
		const Mat34 &m0 = joints[s.indexPairs[2 * k] / static_cast<int>(sizeof(kaJointMat))];
		const Mat34 &m1 = joints[s.indexPairs[2 * k + 2] / static_cast<int>(sizeof(kaJointMat))];
		out[v] = m0 * base[k] + m1 * base[k + 1];
	}
	bool ok = true;
	for (int v = 0; ok && v < n; v++) {
		ok = Close(kaVec3(out[v].x(), out[v].y(), out[v].z()), s.Position(v), 1e-4);
	}
	if (!BenchRequire(state, ok, "Eigen's skinned positions are wrong")) {
		return;
	}
	for (auto _ : state) {
		for (int v = 0; v < n; v++) {
			const int k = 2 * v;
			const Mat34 &m0 = joints[s.indexPairs[2 * k] / static_cast<int>(sizeof(kaJointMat))];
			const Mat34 &m1 = joints[s.indexPairs[2 * k + 2] / static_cast<int>(sizeof(kaJointMat))];
			out[v] = m0 * base[k] + m1 * base[k + 1];
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

template <int P>
void BM_SSE2_DeriveTriPlanes(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> verts = RandomVerts(n, 26);
	std::vector<int> indexes(3 * static_cast<size_t>(n));
	for (int t = 0; t < n; t++) {
		// Neighbouring vertices form a triangle and the last ones wrap: with 1024 vertices,
		// triangle 1023 uses 1023, 0 and 1. Fewer than three vertices would repeat a corner and
		// give a normal of zero length.
		indexes[3 * t] = t;
		indexes[3 * t + 1] = (t + 1) % n;
		indexes[3 * t + 2] = (t + 2) % n;
	}
	std::vector<kaPlane> planes(static_cast<size_t>(n));
	// Each plane's normal is (c - a) x (b - a) made unit, and a lies on it; the kernels normalise
	// with a one-step reciprocal square root, good to about 0.2%.
	Processor(P).DeriveTriPlanes(planes.data(), verts.data(), n, indexes.data(), 3 * n);
	bool ok = true;
	for (int t = 0; ok && t < n; t++) {
		const kaVec3 &a = verts[indexes[3 * t]].xyz;
		const kaVec3 d0 = verts[indexes[3 * t + 1]].xyz - a;
		const kaVec3 d1 = verts[indexes[3 * t + 2]].xyz - a;
		// The cross product of d1 and d0, in that order; swapping them would flip the plane. For a
		// = (0, 0, 5), d0 = (1, 0, 0) and d1 = (0, 1, 0) the normal is (0, 0, -1) and the distance
		// below is 5, so that a lies on the plane.
		const double nx = static_cast<double>(d1.y) * d0.z - static_cast<double>(d1.z) * d0.y;
		const double ny = static_cast<double>(d1.z) * d0.x - static_cast<double>(d1.x) * d0.z;
		const double nz = static_cast<double>(d1.x) * d0.y - static_cast<double>(d1.y) * d0.x;
		const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
		const double dist = -(a.x * nx + a.y * ny + a.z * nz) / length;
		const kaPlane &p = planes[t];
		// The limit of 5e-3 leaves room for the approximate square root. For the distance it grows
		// with how far a lies from the origin, because an error in the normal is multiplied by
		// that length.
		ok = std::fabs(p.a - nx / length) < 5e-3 && std::fabs(p.b - ny / length) < 5e-3 && std::fabs(p.c - nz / length) < 5e-3 &&
			 std::fabs(p.d - dist) < 5e-3 * (1.0 + a.Length());
	}
	if (!BenchRequire(state, ok, "the triangle planes are wrong")) {
		return;
	}
	for (auto _ : state) {
		Processor(P).DeriveTriPlanes(planes.data(), verts.data(), n, indexes.data(), 3 * n);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// The kernel only fills vertices whose remap entry is still zero, so every call needs a cleared
// remap. A batch of cleared remaps is prepared at once and timing pauses only when the batch is
// used up, which keeps the pause's own cost out of the per-call figure.
template <int P>
void BM_SSE2_CreateShadowCache(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> verts = RandomVerts(n, 27);
	// Holds about 262144 ints whatever n is, with at least four remaps: 256 of them for 1024
	// vertices, 4 for 65536.
	const size_t batch = std::max<size_t>(4, (size_t(1) << 18) / static_cast<size_t>(n));
	std::vector<int> remaps(batch * static_cast<size_t>(n), 0);
	std::vector<kaVec4> cache(2 * static_cast<size_t>(n));
	const kaVec3 light(10.0f, 20.0f, 30.0f);
	size_t next = 0;
	// Every vertex needed: two vectors each, in order, the second pointing away from the light.
	{
		std::vector<int> remap(static_cast<size_t>(n), 0);
		// The check has a cleared remap of its own, so the batch is still unused when timing
		// starts.
		const int count = Processor(P).CreateShadowCache(cache.data(), remap.data(), light, verts.data(), n);
		bool ok = count == 2 * n;
		for (int i = 0; ok && i < n; i++) {
			const kaVec3 &p = verts[i].xyz;
			const kaVec4 &near = cache[2 * i];
			const kaVec4 &far = cache[2 * i + 1];
			// The remap entry is the index of the vertex's first vector, so vertex 3 maps to 6.
			// With a light at x = 10, a vertex at x = 25 gives a second vector with x = 15 and w =
			// 0. Each value is one subtraction or a copy, so it must match exactly.
			ok = remap[i] == 2 * i && near.x == p.x && near.y == p.y && near.z == p.z && near.w == 1.0f &&
				 far.x == p.x - light.x && far.y == p.y - light.y && far.z == p.z - light.z && far.w == 0.0f;
		}
		if (!BenchRequire(state, ok, "the shadow cache is wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		if (next == batch) {
			state.PauseTiming();
			// Clears the whole batch while the clock is stopped; a remap left over from an earlier
			// call would make the kernel skip its vertices and look faster than it is.
			std::fill(remaps.begin(), remaps.end(), 0);
			next = 0;
			state.ResumeTiming();
		}
		// Hands out the next unused slice of n entries and moves on, so no remap is used twice
		// between two clears.
		int *remap = remaps.data() + next++ * static_cast<size_t>(n);
		benchmark::DoNotOptimize(Processor(P).CreateShadowCache(cache.data(), remap, light, verts.data(), n));
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_CreateShadowCache);
}

template <int P>
void BM_SSE2_CreateVertexProgramShadowCache(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<kaDrawVert> verts = RandomVerts(n, 28);
	std::vector<kaVec4> cache(2 * static_cast<size_t>(n));
	{
		// No light and no remap are involved: each vertex yields its position twice, with w at 1
		// and then 0. Nothing has to be cleared between calls, so the timed loop needs no pauses.
		const int count = Processor(P).CreateVertexProgramShadowCache(cache.data(), verts.data(), n);
		bool ok = count == 2 * n;
		for (int i = 0; ok && i < n; i++) {
			const kaVec3 &p = verts[i].xyz;
			for (int k = 0; k < 2; k++) {
				ok = ok && cache[2 * i + k].x == p.x && cache[2 * i + k].y == p.y && cache[2 * i + k].z == p.z && cache[2 * i + k].w == (k == 0 ? 1.0f : 0.0f);
			}
		}
		if (!BenchRequire(state, ok, "the vertex program shadow cache is wrong")) {
			return;
		}
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(Processor(P).CreateVertexProgramShadowCache(cache.data(), verts.data(), n));
		benchmark::ClobberMemory();
	}
	Count(state, n, TRAFFIC_CreateVertexProgramShadowCache);
}

// MinMax of a float array against the standard library's single pass.
void BM_MinMaxFloat_Generic(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> src = RandomFloats(static_cast<size_t>(n), 29);
	{
		float min, max;
		// Processor(1) is the SSE2 object, so this measures the float MinMax that class provides,
		// whether inherited or its own.
		Processor(1).MinMax(min, max, src.data(), n);
		// Returns iterators, which may be dereferenced only because the array is not empty.
		const auto mm = std::minmax_element(src.begin(), src.end());
		if (!BenchRequire(state, min == *mm.first && max == *mm.second, "the float bounds differ from minmax_element's")) {
			return;
		}
	}
	for (auto _ : state) {
		float min, max;
		Processor(1).MinMax(min, max, src.data(), n);
		benchmark::DoNotOptimize(min);
		benchmark::DoNotOptimize(max);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_MinMaxFloat_StdMinmaxElement(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	const std::vector<float> src = RandomFloats(static_cast<size_t>(n), 29);
	{
		const auto mm = std::minmax_element(src.begin(), src.end());
		bool ok = true;
		for (const float f : src) {
			// Containing all the values is enough to check, as the iterators point into src and so
			// the bounds are values that occur.
			ok = ok && *mm.first <= f && f <= *mm.second;
		}
		if (!BenchRequire(state, ok, "minmax_element's bounds do not hold the floats")) {
			return;
		}
	}
	for (auto _ : state) {
		const auto mm = std::minmax_element(src.begin(), src.end());
		benchmark::DoNotOptimize(*mm.first);
		benchmark::DoNotOptimize(*mm.second);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

// Registers processors 0 and 1 under one kernel name at 1024, 4096, 16384 and 65536 elements; the
// size reaches the function as state.range(0). The final semicolon is left to the place of use.
#define SSE2_PAIR(NAME)                                                        \
	BENCHMARK_TEMPLATE(BM_SSE2_##NAME, 0)->Name("BM_SSE2_" #NAME "/generic")->RangeMultiplier(4)->Range(1 << 10, 1 << 16); \
	BENCHMARK_TEMPLATE(BM_SSE2_##NAME, 1)->Name("BM_SSE2_" #NAME "/sse2")->RangeMultiplier(4)->Range(1 << 10, 1 << 16)

// The pair and a copy of the same byte count.
#define SSE2_PAIR_MEMCPY(NAME)                                                 \
	SSE2_PAIR(NAME);                                                           \
	BENCHMARK_TEMPLATE(BM_SSE2_Memcpy, TRAFFIC_##NAME)->Name("BM_SSE2_" #NAME "/memcpy")->RangeMultiplier(4)->Range(1 << 10, 1 << 16)

// The kernels with AVX2 forms also run with those forms switched off.
#define SSE2_FALLBACK(NAME)                                                    \
	BENCHMARK_TEMPLATE(BM_SSE2_##NAME, 2)->Name("BM_SSE2_" #NAME "/sse2-only")->RangeMultiplier(4)->Range(1 << 10, 1 << 16)

SSE2_PAIR_MEMCPY(DotVec3Plane);
// Only for kernels whose benchmark holds a PathScope. Without one, processor 2 would run exactly
// what processor 1 runs and the extra row would mean nothing.
SSE2_FALLBACK(DotVec3Plane);
SSE2_PAIR_MEMCPY(DotVec3DrawVert);
SSE2_PAIR_MEMCPY(DotPlaneVec3);
SSE2_FALLBACK(DotPlaneVec3);
SSE2_PAIR_MEMCPY(DotPlaneDrawVert);
// The memcpy form of the macro pastes the kernel's name onto TRAFFIC_, so it compiles only where
// such a constant exists; the comparisons have none.
SSE2_PAIR(CmpGT);
SSE2_PAIR(CmpLEBit);
SSE2_PAIR_MEMCPY(MinMaxDrawVert);
SSE2_PAIR_MEMCPY(MinMaxDrawVertIndexed);
SSE2_PAIR_MEMCPY(ConvertJointQuatsToJointMats);
SSE2_PAIR(TransformJoints);
SSE2_PAIR(MultiplyJoints);
SSE2_PAIR_MEMCPY(TransformVertsNew);
SSE2_PAIR_MEMCPY(TransformVertsAndTangents);
SSE2_FALLBACK(TransformVertsAndTangents);
SSE2_PAIR_MEMCPY(TransformVertsAndTangentsFast);
SSE2_FALLBACK(TransformVertsAndTangentsFast);
SSE2_PAIR_MEMCPY(TransformVerts);
SSE2_FALLBACK(TransformVerts);
SSE2_PAIR(DeriveTriPlanes);
SSE2_PAIR_MEMCPY(CreateShadowCache);
SSE2_PAIR_MEMCPY(CreateVertexProgramShadowCache);
// The same sizes as the kernels above, so this row can be read against those of TransformVerts.
BENCHMARK(BM_Eigen_TransformVerts)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_MinMaxFloat_Generic)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_MinMaxFloat_StdMinmaxElement)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);

#undef SSE2_FALLBACK
#undef SSE2_PAIR_MEMCPY
#undef SSE2_PAIR

// One short and one longer array: the fixed cost of the call weighs more at 64 elements and is
// spread thin at 4096. Each pair must use the same sizes to be comparable.
BENCHMARK(BM_DotVec3_Generic)->Arg(64)->Arg(4096);
BENCHMARK(BM_DotVec3_PlainLoop)->Arg(64)->Arg(4096);
BENCHMARK(BM_DotFloat_Generic)->Arg(64)->Arg(4096);
BENCHMARK(BM_DotFloat_PlainLoop)->Arg(64)->Arg(4096);
BENCHMARK(BM_MinMaxDrawVert_Generic)->Arg(64)->Arg(4096);
BENCHMARK(BM_MinMaxDrawVert_PlainLoop)->Arg(64)->Arg(4096);
BENCHMARK(BM_CmpGT_Generic)->Arg(64)->Arg(4096);
BENCHMARK(BM_CmpGT_PlainLoop)->Arg(64)->Arg(4096);
