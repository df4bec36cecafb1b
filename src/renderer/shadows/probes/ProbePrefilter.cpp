/*
 * Filters an environment cube into the textures image-based lighting reads: six faces per
 * roughness level, blurred with GGX-distributed samples, and one octahedral map of diffuse
 * irradiance. PrefilterTiles treats each face of each level, plus the irradiance map, as a job
 * that threads claim from a shared counter. Lookups go through Cube::operator() or through
 * Lookup4, which takes four directions at once from a padded copy of the cube; the two must keep
 * the same arithmetic in the same order, so a change to one belongs in the other. AsyncPrefilter
 * runs the whole job on a background thread, optionally packs the result to half floats, and
 * raises a done flag once the result is in place.
 */
#include "renderer/shadows/probes/ProbePrefilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include <emmintrin.h>

#include "lib/Processors.h"

// The fuzzing build counts coverage at every comparison, and in the lookups of the filter's inner loop
// that cost more than the filter itself; the address and undefined-behaviour checks stay on.
#if defined(__clang__)
#define PREFILTER_UNCOUNTED __attribute__((no_sanitize("coverage")))
#else
#define PREFILTER_UNCOUNTED
#endif

namespace velmorPBR {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Both are shared by the whole process. Each PrefilterTiles call overwrites the thread count, so
// when runs overlap it holds whichever value was stored last.
std::atomic<HardwareThreadsHook> g_hardwareThreadsHook{nullptr};
std::atomic<unsigned> g_lastThreadCount{0};

Vector Add(Vector a, Vector b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector Scale(Vector a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector Cross(Vector a, Vector b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// A vector too short to divide by its length is scaled by 1e10 instead, so a zero vector stays
// zero rather than turning into NaN.
Vector Normalize(Vector v) {
	const float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
	return Scale(v, len2 < 1e-20f ? 1e10f : 1.0f / std::sqrt(len2));
}

// The direction of face coordinates (s, t), not normalised.
Vector FaceDirection(int face, float s, float t) {
	// The faces run +X, -X, +Y, -Y, +Z, -Z, and FaceOf is the exact inverse of this table. Face 0
	// with (0.5, 0.25) gives (1, -0.25, -0.5), which FaceOf maps back to face 0 and (0.5, 0.25).
	// Change a sign here and FaceOf and Lookup4 must follow.
	switch (face) {
	case 0: return {1.0f, -t, -s};
	case 1: return {-1.0f, -t, s};
	case 2: return {s, 1.0f, t};
	case 3: return {s, -1.0f, -t};
	case 4: return {s, -t, 1.0f};
	default: return {-s, -t, -1.0f};
	}
}

// The face a direction falls on and its (s, t) there; ties go to X, then Y.
PREFILTER_UNCOUNTED int FaceOf(Vector d, float &s, float &t) {
	const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
	if (ax >= ay && ax >= az) {
		// X is the largest component here, so a zero X means the whole vector is zero; returning
		// the centre of +X avoids 0 / 0.
		if (ax == 0.0f) {
			s = t = 0.0f;
			return 0;
		}
		if (d.x >= 0.0f) {
			s = -d.z / ax;
			t = -d.y / ax;
			return 0;
		}
		s = d.z / ax;
		t = -d.y / ax;
		return 1;
	}
	if (ay >= az) {
		if (d.y >= 0.0f) {
			s = d.x / ay;
			t = d.z / ay;
			return 2;
		}
		s = d.x / ay;
		t = -d.z / ay;
		return 3;
	}
	if (d.z >= 0.0f) {
		s = d.x / az;
		t = -d.y / az;
		return 4;
	}
	s = -d.x / az;
	t = -d.y / az;
	return 5;
}

// Mirrors the bits of i behind the binary point by scaling the reversed integer by 2^-32: 1, 2, 3
// become 0.5, 0.25, 0.75. Successive samples thus spread around the circle instead of clustering.
// The product is taken in double because a float cannot hold all 32 bits.
float RadicalInverse(uint32_t i) {
	return static_cast<float>(static_cast<double>(ReverseBits(i)) * 2.3283064365386963e-10);
}

// An orthonormal basis around a normal n; ToWorld takes a tangent-space vector whose z runs along
// n. FilterFour repeats its sum in the same order.
struct Frame {
	Vector t, b, n;
	Vector ToWorld(Vector local) const {
		return Add(Add(Scale(t, local.x), Scale(b, local.y)), Scale(n, local.z));
	}
};

// Expects a unit n. Near the poles Z is almost parallel to n and the cross product would shrink
// towards zero, so X takes over as the helper axis there. For n = +Z this yields t = -Y and b =
// +X. The last cross product needs no normalising, since n and t are perpendicular unit vectors.
Frame TangentFrame(Vector n) {
	const Vector up = std::fabs(n.z) < 0.999f ? Vector{0.0f, 0.0f, 1.0f} : Vector{1.0f, 0.0f, 0.0f};
	Frame f;
	f.n = n;
	f.t = Normalize(Cross(up, n));
	f.b = Cross(n, f.t);
	return f;
}

// Points spread evenly over the unit disk and lifted onto the hemisphere have a density
// proportional to the cosine, so the caller can take a plain average with no weights. The half
// step keeps u off 0 and 1: with a count of 4, u is 0.125, 0.375, 0.625 and 0.875. A count of zero
// or less gives an empty list.
std::vector<Vector> CosineSamples(int count) {
	std::vector<Vector> samples;
	samples.reserve(static_cast<size_t>(std::max(count, 0)));
	for (int i = 0; i < count; i++) {
		const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(count);
		const float phi = 2.0f * kPi * RadicalInverse(static_cast<uint32_t>(i));
		const float r = std::sqrt(u);
		samples.push_back({r * std::cos(phi), r * std::sin(phi), std::sqrt(1.0f - u)});
	}
	return samples;
}

// Tangent-space half vectors distributed by GGX with alpha = roughness squared, hence the fourth
// power in a2. Small u lies near the normal, and lower roughness pulls the samples closer to it.
// At roughness 0.5, a2 is 0.0625, and u = 0.5 gives cosTheta = sqrt(0.5 / 0.53125), about 0.970.
std::vector<Vector> GGXHalfVectors(int count, float roughness) {
	const float a2 = roughness * roughness * roughness * roughness;
	std::vector<Vector> samples;
	samples.reserve(static_cast<size_t>(std::max(count, 0)));
	for (int i = 0; i < count; i++) {
		const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(count);
		const float phi = 2.0f * kPi * RadicalInverse(static_cast<uint32_t>(i));
		const float cosTheta = std::sqrt((1.0f - u) / (u * (a2 - 1.0f) + 1.0f));
		const float sin2 = 1.0f - cosTheta * cosTheta;
		// Rounding can push the squared cosine slightly above 1, and the root of a negative number
		// would be NaN.
		const float sinTheta = sin2 > 0.0f ? std::sqrt(sin2) : 0.0f;
		samples.push_back({sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta});
	}
	return samples;
}

// Edge-aligned texel coordinate: the first and last texel sit on the face's edges.
float EdgeCoordinate(int i, int n) {
	// For n = 5 this gives -1, -0.5, 0, 0.5, 1. Neighbouring output faces therefore evaluate the
	// same directions along their shared edge. The source cube is read differently, with texel
	// centres half a texel inside the edge. A single texel looks at the centre, which also avoids
	// dividing by zero.
	return n > 1 ? static_cast<float>(i) * 2.0f / static_cast<float>(n - 1) - 1.0f : 0.0f;
}

void PutTexel(std::vector<float> &out, size_t index, Vector c) {
	out[index * 4 + 0] = c.x;
	out[index * 4 + 1] = c.y;
	out[index * 4 + 2] = c.z;
	out[index * 4 + 3] = 1.0f;
}

// The processors the process may run on, not the machine's: under taskset or a cpuset, workers beyond
// them only take turns on the same cores.
unsigned HardwareThreads() {
	// Loaded once into a local, so the pointer that is tested is the pointer that is called even
	// if another thread swaps the hook in between.
	const HardwareThreadsHook hook = g_hardwareThreadsHook.load();
	return hook != nullptr ? hook() : static_cast<unsigned>(AvailableProcessorCount());
}

} // namespace

// Reads one texel, where column and row may lie one step outside the face. Such a texel is turned
// into a direction on the extended face plane and looked up on the face it really hits. With size
// 4, column -1 and row 1 of face 0 give (s, t) = (-1.25, -0.25), which lands on face 4 at column
// 3, row 1.
PREFILTER_UNCOUNTED Vector Cube::Tap(int face, int column, int row) const {
	if (size <= 0 || face < 0 || face > 5) {
		return {};
	}
	if (column < 0 || row < 0 || column >= size || row >= size) {
		const float s = (static_cast<float>(column) + 0.5f) * 2.0f / static_cast<float>(size) - 1.0f;
		const float t = (static_cast<float>(row) + 0.5f) * 2.0f / static_cast<float>(size) - 1.0f;
		float fs = 0.0f, ft = 0.0f;
		face = FaceOf(FaceDirection(face, s, t), fs, ft);
		// The clamp catches fs = 1, which would otherwise give column = size.
		column = std::clamp(static_cast<int>((fs * 0.5f + 0.5f) * static_cast<float>(size)), 0, size - 1);
		row = std::clamp(static_cast<int>((ft * 0.5f + 0.5f) * static_cast<float>(size)), 0, size - 1);
	}
	const std::vector<Vector> &texels = faces[face];
	const size_t index = static_cast<size_t>(column) + static_cast<size_t>(row) * static_cast<size_t>(size);
	// A face vector shorter than size * size yields a default colour instead of a read past its
	// end.
	return index < texels.size() ? texels[index] : Vector{};
}

// Bilinear lookup across face borders; the direction need not be normalised, since FaceOf divides
// by the largest component.
PREFILTER_UNCOUNTED Vector Cube::operator()(Vector direction) const {
	if (size <= 0) {
		return {};
	}
	float s = 0.0f, t = 0.0f;
	const int face = FaceOf(direction, s, t);
	// The half texel puts integer x on texel centres, so x runs from -0.5 to size - 0.5 and c from
	// -1 to size - 1. At the centre of a size 4 face x is 1.5, which blends columns 1 and 2
	// equally. At either end one column of taps falls outside the face and needs Tap.
	const float x = (s * 0.5f + 0.5f) * static_cast<float>(size) - 0.5f;
	const float y = (t * 0.5f + 0.5f) * static_cast<float>(size) - 0.5f;
	const float fc = std::floor(x), fr = std::floor(y);
	const int c = static_cast<int>(fc), r = static_cast<int>(fr);
	const float fx = x - fc, fy = y - fr;
	const std::vector<Vector> &texels = faces[face];
	if (c >= 0 && r >= 0 && c + 1 < size && r + 1 < size &&
	    texels.size() >= static_cast<size_t>(size) * static_cast<size_t>(size)) {
		// All four taps inside the face, the common case: read them directly, with the same weights
		// in the same order as the general path below.
		const Vector *row0 = texels.data() + static_cast<size_t>(c) + static_cast<size_t>(r) * static_cast<size_t>(size);
		const Vector *row1 = row0 + size;
		Vector out = Scale(row0[0], (1.0f - fx) * (1.0f - fy));
		out = Add(out, Scale(row0[1], fx * (1.0f - fy)));
		out = Add(out, Scale(row1[0], (1.0f - fx) * fy));
		out = Add(out, Scale(row1[1], fx * fy));
		return out;
	}
	Vector out = Scale(Tap(face, c, r), (1.0f - fx) * (1.0f - fy));
	out = Add(out, Scale(Tap(face, c + 1, r), fx * (1.0f - fy)));
	out = Add(out, Scale(Tap(face, c, r + 1), (1.0f - fx) * fy));
	out = Add(out, Scale(Tap(face, c + 1, r + 1), fx * fy));
	return out;
}

// Averages cosine-distributed lookups around the normal of each texel of an octahedral map, with
// rows following u (the y axis) and columns following v (the x axis). The cosine already sits in
// the sample density, so no n.l factor appears.
std::vector<float> DiffuseIrradiance(const Cube &cube, int size, int sampleCount) {
	if (size <= 0) {
		return {};
	}
	const std::vector<Vector> samples = CosineSamples(sampleCount);
	std::vector<float> out(static_cast<size_t>(size) * static_cast<size_t>(size) * 4u);
	for (int i = 0; i < size; i++) {
		for (int j = 0; j < size; j++) {
			// A 1 x 1 map looks along +Z, as a 1 x 1 face looks at its centre.
			const float u = EdgeCoordinate(i, size);
			const float v = EdgeCoordinate(j, size);
			// The square unfolds the octahedron |x| + |y| + |z| = 1: the inner diamond is the
			// upper half, and the corner triangles fold over to the lower half. The corner u = v =
			// 1 gives z = -1 and n = (0, 0, -1), as do the other three corners.
			const float z = 1.0f - std::fabs(u) - std::fabs(v);
			Vector n;
			if (z >= 0.0f) {
				n = {v, u, z};
			} else {
				// Zero counts as positive, so the fold never multiplies by a sign of 0.
				const float sv = v >= 0.0f ? 1.0f : -1.0f;
				const float su = u >= 0.0f ? 1.0f : -1.0f;
				n = {sv * (1.0f - std::fabs(u)), su * (1.0f - std::fabs(v)), z};
			}
			const Frame frame = TangentFrame(Normalize(n));
			Vector sum;
			for (const Vector &local : samples) {
				sum = Add(sum, cube(frame.ToWorld(local)));
			}
			if (!samples.empty()) {
				sum = Scale(sum, 1.0f / static_cast<float>(samples.size()));
			}
			PutTexel(out, static_cast<size_t>(j) + static_cast<size_t>(i) * static_cast<size_t>(size), sum);
		}
	}
	return out;
}

namespace {

// The cube's texels as four floats each (the fourth unused), so that one 16-byte load reads a tap.
struct PaddedCube {
	std::vector<float> texels;
	// Each face's first texel; null for a face of the wrong size, whose lookups all take the
	// general path.
	const float *faces[6] = {};

	explicit PaddedCube(const Cube &cube) {
		const size_t count = cube.size > 0 ? static_cast<size_t>(cube.size) * static_cast<size_t>(cube.size) : 0u;
		// Six faces of four floats each; with size 4, face 2 starts at float 2 * 16 * 4 = 128.
		texels.resize(count * 24u);
		for (int f = 0; f < 6; f++) {
			if (count == 0 || cube.faces[f].size() < count) {
				continue;
			}
			float *out = texels.data() + static_cast<size_t>(f) * count * 4u;
			for (size_t i = 0; i < count; i++) {
				out[i * 4 + 0] = cube.faces[f][i].x;
				out[i * 4 + 1] = cube.faces[f][i].y;
				out[i * 4 + 2] = cube.faces[f][i].z;
				out[i * 4 + 3] = 0.0f;
			}
			faces[f] = out;
		}
	}
};

// A GGX sample that reaches the upper hemisphere: its tangent-space light direction.
struct LightSample {
	float x, y, nol;
};

// Takes a where the mask is set and b elsewhere. The mask lanes must be all ones or all zeros, as
// the SSE comparisons produce.
__m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// Copies lane k into all four lanes. The shuffle takes a compile-time constant, hence a case for
// each lane.
__m128 Lane(__m128 v, int k) {
	switch (k) {
	case 0: return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
	case 1: return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
	case 2: return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
	default: return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
	}
}

// Four lookups at once, each the same operations in the same order as Cube::operator() on its
// direction, so every result is equal to it bit for bit: the face and its (s, t) by masks, the
// bilinear taps read directly where all four lie inside the face, and the general path for a lane
// whose taps cross an edge. out[k] holds lane k's colour in its first three floats.
PREFILTER_UNCOUNTED void Lookup4(const Cube &cube, const PaddedCube &padded, __m128 dx, __m128 dy, __m128 dz,
                                 __m128 out[4]) {
	const __m128 sign = _mm_set1_ps(-0.0f);
	const __m128 zero = _mm_setzero_ps();
	// Clearing the sign bit is fabs; the two masks below use >= in the order FaceOf does, so ties
	// land on the same face.
	const __m128 ax = _mm_andnot_ps(sign, dx), ay = _mm_andnot_ps(sign, dy), az = _mm_andnot_ps(sign, dz);
	const __m128 xMajor = _mm_and_ps(_mm_cmpge_ps(ax, ay), _mm_cmpge_ps(ax, az));
	const __m128 yMajor = _mm_andnot_ps(xMajor, _mm_cmpge_ps(ay, az));
	const __m128 xPos = _mm_cmpge_ps(dx, zero), yPos = _mm_cmpge_ps(dy, zero), zPos = _mm_cmpge_ps(dz, zero);
	const __m128 major = Select(xMajor, ax, Select(yMajor, ay, az));
	// s: +X -z, -X z; ±Y x; +Z x, -Z -x. t: ±X -y; +Y z, -Y -z; ±Z -y.
	const __m128 ns = Select(xMajor, Select(xPos, _mm_xor_ps(dz, sign), dz),
	                         Select(yMajor, dx, Select(zPos, dx, _mm_xor_ps(dx, sign))));
	const __m128 nt = Select(yMajor, Select(yPos, dz, _mm_xor_ps(dz, sign)), _mm_xor_ps(dy, sign));
	// A zero direction falls on +X at its centre.
	const __m128 none = _mm_and_ps(xMajor, _mm_cmpeq_ps(ax, zero));
	// A zero direction divides 0 by 0 here; clearing those lanes with the mask replaces the NaN by
	// the face centre.
	const __m128 s = _mm_andnot_ps(none, _mm_div_ps(ns, major));
	const __m128 t = _mm_andnot_ps(none, _mm_div_ps(nt, major));
	// Builds the face number without branches: X gives 0 or 1, Y gives 3 minus 1 when positive, Z
	// gives 5 minus 1 when positive.
	const __m128i face = _mm_add_epi32(
	    _mm_and_si128(_mm_castps_si128(xMajor), _mm_andnot_si128(_mm_castps_si128(xPos), _mm_set1_epi32(1))),
	    _mm_andnot_si128(_mm_castps_si128(xMajor),
	                     _mm_or_si128(_mm_and_si128(_mm_castps_si128(yMajor),
	                                                _mm_sub_epi32(_mm_set1_epi32(3), _mm_and_si128(_mm_castps_si128(yPos),
	                                                                                             _mm_set1_epi32(1)))),
	                                  _mm_andnot_si128(_mm_castps_si128(yMajor),
	                                                   _mm_sub_epi32(_mm_set1_epi32(5),
	                                                                 _mm_and_si128(_mm_castps_si128(zPos),
	                                                                               _mm_set1_epi32(1)))))));
	const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
	const __m128 edge = _mm_set1_ps(static_cast<float>(cube.size));
	const __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(s, half), half), edge), half);
	const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(t, half), half), edge), half);
	// floor of values far inside the int range: truncate, then step down where that went up.
	const __m128 tx = _mm_cvtepi32_ps(_mm_cvttps_epi32(x)), ty = _mm_cvtepi32_ps(_mm_cvttps_epi32(y));
	// Truncation turns -0.25 into 0, which is above it, so 1 is taken off and the result is -1, as
	// std::floor gives. Without this step taps left of or above the face would go unnoticed.
	const __m128 fc = _mm_sub_ps(tx, _mm_and_ps(_mm_cmpgt_ps(tx, x), one));
	const __m128 fr = _mm_sub_ps(ty, _mm_and_ps(_mm_cmpgt_ps(ty, y), one));
	const __m128 fx = _mm_sub_ps(x, fc), fy = _mm_sub_ps(y, fr);
	const __m128 w00 = _mm_mul_ps(_mm_sub_ps(one, fx), _mm_sub_ps(one, fy));
	const __m128 w10 = _mm_mul_ps(fx, _mm_sub_ps(one, fy));
	const __m128 w01 = _mm_mul_ps(_mm_sub_ps(one, fx), fy);
	const __m128 w11 = _mm_mul_ps(fx, fy);
	alignas(16) int faces[4], columns[4], rows[4];
	_mm_store_si128(reinterpret_cast<__m128i *>(faces), face);
	_mm_store_si128(reinterpret_cast<__m128i *>(columns), _mm_cvttps_epi32(fc));
	_mm_store_si128(reinterpret_cast<__m128i *>(rows), _mm_cvttps_epi32(fr));
	const int size = cube.size;
	bool crossed = false;
	for (int k = 0; k < 4; k++) {
		const int c = columns[k], r = rows[k];
		const float *texels = padded.faces[faces[k]];
		// The loop near the end of this function must test exactly this condition: a lane skipped
		// here has no colour in out until that loop fills it.
		if (c < 0 || r < 0 || c + 1 >= size || r + 1 >= size || texels == nullptr) {
			crossed = true;
			continue;
		}
		// Four floats per texel, so the right-hand neighbour is at + 4 and the next row at + size
		// * 4.
		const float *row0 = texels + (static_cast<size_t>(c) + static_cast<size_t>(r) * static_cast<size_t>(size)) * 4u;
		const float *row1 = row0 + static_cast<size_t>(size) * 4u;
		__m128 v = _mm_mul_ps(_mm_loadu_ps(row0), Lane(w00, k));
		v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(row0 + 4), Lane(w10, k)));
		v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(row1), Lane(w01, k)));
		out[k] = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(row1 + 4), Lane(w11, k)));
	}
	if (!crossed) {
		return;
	}
	// Only reached when some lane crossed an edge or its face has no padded copy, so the
	// directions are not spilled to memory in the common case.
	alignas(16) float lx[4], ly[4], lz[4];
	_mm_store_ps(lx, dx);
	_mm_store_ps(ly, dy);
	_mm_store_ps(lz, dz);
	for (int k = 0; k < 4; k++) {
		const int c = columns[k], r = rows[k];
		if (c < 0 || r < 0 || c + 1 >= size || r + 1 >= size || padded.faces[faces[k]] == nullptr) {
			const Vector v = cube({lx[k], ly[k], lz[k]});
			out[k] = _mm_setr_ps(v.x, v.y, v.z, 0.0f);
		}
	}
}

// The GGX-weighted colour of four texels of a row, each as the scalar loop of PrefilterFace would
// sum it (the samples in order, each colour scaled by its n.l).
PREFILTER_UNCOUNTED void FilterFour(const Cube &cube, const PaddedCube &padded, const Frame frames[4],
                                    const std::vector<LightSample> &samples, __m128 sums[4]) {
	// Turns the four frames on their side: each register holds one component of one axis for all
	// four texels, and lane k belongs to frames[k]. Working across texels rather than across
	// samples keeps each texel's additions in the scalar order.
	const __m128 tx = _mm_setr_ps(frames[0].t.x, frames[1].t.x, frames[2].t.x, frames[3].t.x);
	const __m128 ty = _mm_setr_ps(frames[0].t.y, frames[1].t.y, frames[2].t.y, frames[3].t.y);
	const __m128 tz = _mm_setr_ps(frames[0].t.z, frames[1].t.z, frames[2].t.z, frames[3].t.z);
	const __m128 bx = _mm_setr_ps(frames[0].b.x, frames[1].b.x, frames[2].b.x, frames[3].b.x);
	const __m128 by = _mm_setr_ps(frames[0].b.y, frames[1].b.y, frames[2].b.y, frames[3].b.y);
	const __m128 bz = _mm_setr_ps(frames[0].b.z, frames[1].b.z, frames[2].b.z, frames[3].b.z);
	const __m128 nx = _mm_setr_ps(frames[0].n.x, frames[1].n.x, frames[2].n.x, frames[3].n.x);
	const __m128 ny = _mm_setr_ps(frames[0].n.y, frames[1].n.y, frames[2].n.y, frames[3].n.y);
	const __m128 nz = _mm_setr_ps(frames[0].n.z, frames[1].n.z, frames[2].n.z, frames[3].n.z);
	for (int k = 0; k < 4; k++) {
		sums[k] = _mm_setzero_ps();
	}
	__m128 colours[4];
	for (const LightSample &sample : samples) {
		const __m128 sx = _mm_set1_ps(sample.x), sy = _mm_set1_ps(sample.y), sn = _mm_set1_ps(sample.nol);
		// Frame::ToWorld: (t * x + b * y) + n * z per component.
		const __m128 lx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(tx, sx), _mm_mul_ps(bx, sy)), _mm_mul_ps(nx, sn));
		const __m128 ly = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ty, sx), _mm_mul_ps(by, sy)), _mm_mul_ps(ny, sn));
		const __m128 lz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(tz, sx), _mm_mul_ps(bz, sy)), _mm_mul_ps(nz, sn));
		Lookup4(cube, padded, lx, ly, lz, colours);
		for (int k = 0; k < 4; k++) {
			// The sums stay undivided; the caller divides by the total weight.
			sums[k] = _mm_add_ps(sums[k], _mm_mul_ps(colours[k], sn));
		}
	}
}

Vector TexelNormal(int face, int size, int column, int row) {
	return Normalize(FaceDirection(face, EdgeCoordinate(column, size), EdgeCoordinate(row, size)));
}

// Filters one face into RGBA floats, row by row. padded must have been built from the same cube.
// With roughness 0, no samples, or no sample above the horizon, each texel is a single lookup
// along its normal. A size of zero or less gives an empty tile.
std::vector<float> PrefilterFaceOf(const Cube &cube, const PaddedCube &padded, int face, int size, float roughness,
                                   int sampleCount) {
	if (size <= 0) {
		return {};
	}
	const bool filtered = roughness != 0.0f && sampleCount > 0;
	const std::vector<Vector> halves = filtered ? GGXHalfVectors(sampleCount, roughness) : std::vector<Vector>{};
	// Only the samples with a positive n.l count, and their weight is the same for every texel.
	std::vector<LightSample> samples;
	float weight = 0.0f;
	for (const Vector &h : halves) {
		// Reflecting the normal about h gives l = 2 (n.h) h - n, whose z is 2 h.z^2 - 1. At
		// roughness 1 h.z^2 is 1 - u, so only samples with u below 0.5 survive: four of eight for
		// a count of 8.
		const float nol = 2.0f * h.z * h.z - 1.0f;
		if (nol > 0.0f) {
			samples.push_back({2.0f * h.z * h.x, 2.0f * h.z * h.y, nol});
			weight += nol;
		}
	}
	const bool weighted = filtered && weight > 0.0f;
	std::vector<float> out(static_cast<size_t>(size) * static_cast<size_t>(size) * 4u);
	for (int i = 0; i < size; i++) {
		int c = 0;
		if (weighted) {
			// Whole groups of four go through the vector path and the loop below finishes the row:
			// with size 6, columns 0 to 3 here, then 4 and 5 one at a time. Both paths share the
			// samples and the weight, so there is no seam between them.
			for (; c + 4 <= size; c += 4) {
				Frame frames[4];
				for (int k = 0; k < 4; k++) {
					frames[k] = TangentFrame(TexelNormal(face, size, c + k, i));
				}
				__m128 sums[4];
				FilterFour(cube, padded, frames, samples, sums);
				for (int k = 0; k < 4; k++) {
					alignas(16) float sum[4];
					_mm_store_ps(sum, sums[k]);
					PutTexel(out, static_cast<size_t>(c + k) + static_cast<size_t>(i) * static_cast<size_t>(size),
					         Scale({sum[0], sum[1], sum[2]}, 1.0f / weight));
				}
			}
		}
		for (; c < size; c++) {
			const Vector n = TexelNormal(face, size, c, i);
			Vector colour = cube(n);
			if (weighted) {
				const Frame frame = TangentFrame(n);
				Vector sum;
				for (const LightSample &h : samples) {
					sum = Add(sum, Scale(cube(frame.ToWorld({h.x, h.y, h.nol})), h.nol));
				}
				colour = Scale(sum, 1.0f / weight);
			}
			PutTexel(out, static_cast<size_t>(c) + static_cast<size_t>(i) * static_cast<size_t>(size), colour);
		}
	}
	return out;
}

} // namespace

// Builds a padded copy of the whole cube for this one face; PrefilterTiles builds it once and
// shares it among its jobs.
std::vector<float> PrefilterFace(const Cube &cube, int face, int size, float roughness, int sampleCount) {
	return PrefilterFaceOf(cube, PaddedCube(cube), face, size, roughness, sampleCount);
}

// Blocks until every tile is done. Tiles are ordered level by level with six faces each, and
// roughness rises evenly from 0 at level 0 to 1 at level mipCount.
PrefilteredTiles PrefilterTiles(const Cube &cube, int baseSize, int mipCount, int irradianceSize, unsigned maxThreads) {
	PrefilteredTiles result;
	// The limit of 30 keeps the shift of baseSize by the level below the width of a 32-bit int.
	// Rejected input returns an empty result and reports zero threads.
	if (baseSize < 1 || irradianceSize < 1 || mipCount < 0 || mipCount > 30) {
		g_lastThreadCount.store(0);
		return result;
	}
	const int tileCount = 6 * (mipCount + 1);
	// Sized before any thread starts: each job then writes only its own element, so the tiles need
	// no lock and the vector must not grow later.
	result.tiles.resize(static_cast<size_t>(tileCount));
	std::atomic<int> nextJob{0};
	const PaddedCube padded(cube);
	auto work = [&]() {
		for (;;) {
			// Numbers below tileCount are tiles, tileCount itself is the irradiance map, and
			// anything above ends the loop. With mipCount 4 there are 30 tiles, so job 30 is the
			// irradiance and 31 stops a thread.
			const int job = nextJob.fetch_add(1);
			if (job > tileCount) {
				return;
			}
			if (job == tileCount) {
				result.irradiance = DiffuseIrradiance(cube, irradianceSize, kIrradianceSamples);
				continue;
			}
			// With baseSize 128 and mipCount 4, job 13 is level 2, face 1, 32 texels wide, at
			// roughness 0.5. If the shift reaches 0, the tile comes back empty.
			const int level = job / 6;
			const float roughness = static_cast<float>(level) / static_cast<float>(mipCount > 0 ? mipCount : 1);
			result.tiles[static_cast<size_t>(job)] = PrefilterFaceOf(cube, padded, job % 6, baseSize >> level,
			                                                         mipCount > 0 ? roughness : 0.0f, kPrefilterSamples);
		}
	};
	// A result of 0 or 1 starts no extra threads, and the calling thread does all the jobs.
	const unsigned n = std::min(HardwareThreads(), maxThreads);
	std::vector<std::thread> extra;
	if (n > 1) {
		extra.reserve(n - 1);
		for (unsigned i = 0; i + 1 < n; i++) {
			try {
				extra.emplace_back(work);
			} catch (const std::system_error &) {
				break; // the caller's thread still does whatever is left
			}
		}
	}
	g_lastThreadCount.store(static_cast<unsigned>(extra.size()) + 1u);
	work();
	// The lambda refers to locals of this function, so every thread must be joined before it
	// returns.
	for (std::thread &t : extra) {
		t.join();
	}
	return result;
}

// Swaps the 16-bit halves first, then neighbouring bits, pairs, nibbles and the bytes within each
// half; 1 becomes 0x80000000.
uint32_t ReverseBits(uint32_t bits) {
	bits = (bits << 16u) | (bits >> 16u);
	bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
	bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
	bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
	return ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
}

// Converts to an IEEE half, rounding to nearest with ties to even; 1.0 becomes 0x3C00. Values from
// 65504 upwards stop at the largest finite half, so rounding can never produce an infinity.
uint16_t HalfBits(float v) {
	if (!(v > 0.0f) || std::isinf(v)) {
		return 0; // negatives, zero, NaN and infinities
	}
	if (v >= 65504.0f) {
		return 0x7BFF;
	}
	uint32_t bits;
	std::memcpy(&bits, &v, sizeof(bits));
	const int exponent = static_cast<int>((bits >> 23) & 0xFFu) - 127;
	const uint32_t mantissa = bits & 0x7FFFFFu;
	// Anything under 2^-25 is less than half the smallest subnormal half and rounds to zero.
	// Exactly 2^-25 goes on and is a tie, which also rounds to the even value 0.
	if (exponent < -25) {
		return 0;
	}
	// Shifts right and rounds on the bits that fall off; shift must be at least 1. With shift 1,
	// the value 3 is a tie between 1 and 2 and gives 2, while 5 lies between 2 and 3 and also
	// gives 2.
	auto roundShift = [](uint32_t value, int shift) {
		const uint32_t kept = value >> shift;
		const uint32_t rest = value & ((1u << shift) - 1u);
		const uint32_t halfway = 1u << (shift - 1);
		return kept + ((rest > halfway || (rest == halfway && (kept & 1u) != 0u)) ? 1u : 0u);
	};
	// The shift grows as the value shrinks: 2^-15 shifts by 14 and gives 512, 2^-24 shifts by 23
	// and gives 1.
	if (exponent <= -15) {
		// Subnormal half: units of 2^-24 from the 24-bit significand.
		return static_cast<uint16_t>(roundShift(mantissa | 0x800000u, -(exponent + 1)));
	}
	// A carry out of the mantissa rounds into the next exponent, which is the right answer.
	return static_cast<uint16_t>((static_cast<uint32_t>(exponent + 15) << 10) + roundShift(mantissa, 13));
}

std::vector<uint16_t> HalfTile(const std::vector<float> &tile) {
	std::vector<uint16_t> out(tile.size());
	for (size_t i = 0; i < tile.size(); i++) {
		out[i] = HalfBits(tile[i]);
	}
	return out;
}

// Moves a result from float to half storage. Call it once per result: the float tiles are empty
// afterwards, and a second call would replace the halves with nothing.
void PackTilesHalf(PrefilteredTiles &tiles) {
	tiles.halfTiles.resize(tiles.tiles.size());
	for (size_t i = 0; i < tiles.tiles.size(); i++) {
		tiles.halfTiles[i] = HalfTile(tiles.tiles[i]);
	}
	tiles.halfIrradiance = HalfTile(tiles.irradiance);
	// Swapping with an empty vector releases the memory, whereas clear() would keep the capacity.
	std::vector<std::vector<float>>().swap(tiles.tiles);
	std::vector<float>().swap(tiles.irradiance);
}

void SetHardwareThreadsHook(HardwareThreadsHook hook) { g_hardwareThreadsHook.store(hook); }

unsigned LastPrefilterThreadCount() { return g_lastThreadCount.load(); }

// The worker writes into this object through a reference, so it has to finish before the members
// go away.
AsyncPrefilter::~AsyncPrefilter() { Join(); }

void AsyncPrefilter::Join() {
	if (worker.joinable()) {
		worker.join();
	}
}

// The cube arrives by value and its new shared pointer is handed over, so the worker finds itself
// the sole owner and moves the texels instead of copying them.
bool AsyncPrefilter::Start(Cube source, int baseSize, int mipCount, int irradianceSize, unsigned maxThreads,
                           bool packHalf) {
	return StartFrom(*this, std::make_shared<Cube>(std::move(source)), baseSize, mipCount, irradianceSize,
	                 maxThreads, packHalf);
}

bool AsyncPrefilter::StartFrom(AsyncPrefilter &job, std::shared_ptr<Cube> source, int baseSize, int mipCount,
                               int irradianceSize, unsigned maxThreads, bool packHalf) {
	// Waits for an earlier run first: that worker may still be writing these members, and
	// assigning to a thread that is still joinable would terminate the program.
	job.Join();
	job.cube = Cube{};
	job.tiles = PrefilteredTiles{};
	job.started = false;
	// Relaxed is enough, because no worker is running between the join and the start of the new
	// thread.
	job.done.store(false, std::memory_order_relaxed);
	try {
		job.worker = std::thread([&job, source = std::move(source), baseSize, mipCount, irradianceSize, maxThreads,
		                          packHalf]() mutable {
			// Someone else may still read a shared source: copy it then.
			job.cube = source.use_count() == 1 ? std::move(*source) : *source;
			// Drops this reference before the long filtering begins, so a shared source is not
			// kept alive by this job.
			source.reset();
			PrefilteredTiles result = PrefilterTiles(job.cube, baseSize, mipCount, irradianceSize, maxThreads);
			if (packHalf) {
				PackTilesHalf(result);
			}
			job.tiles = std::move(result);
			// Must stay the last write: the release store makes tiles visible to a reader that
			// sees true through an acquire load.
			job.done.store(true, std::memory_order_release);
		});
	} catch (const std::system_error &) {
		// The thread could not be started: cube and tiles stay empty and done stays false.
		return false;
	}
	return true;
}

} // namespace velmorPBR
