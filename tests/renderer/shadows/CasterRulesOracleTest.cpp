// The shadow caster rules against the independent Python reference (fixtures/shadows/caster_rules.py)
// over 100,000 seeded random inputs: face choices in every mode, windings of plain, mirrored,
// singular and non-finite matrices, the light inside sealed bounds, clip-plane mirrors, point faces
// with boxes on and beside the side-plane margin, cut-out animation and signatures, perforated
// reproducibility and the translucent stage rules. One reference run answers the whole batch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/grid/Cinematic.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/JsonNumber.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace casteroracletest {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using velmorTest::JsonNumber;

// A null pointer becomes JSON null, so the reference is told about a missing argument in the same
// way as the engine call that receives nullptr.
std::string Floats(const float *v, int n) {
	if (v == nullptr) {
		return "null";
	}
	std::string s = "[";
	for (int i = 0; i < n; i++) {
		s += (i ? "," : "") + JsonNumber(v[i]);
	}
	return s + "]";
}

// Unlike Floats this has no null check. With n = 0 the pointer is not read and the result is "[]",
// which is how a material without expression ops writes its targets.
std::string Ints(const int *v, int n) {
	std::string s = "[";
	for (int i = 0; i < n; i++) {
		s += (i ? "," : "") + std::to_string(v[i]);
	}
	return s + "]";
}

const char *Bool(bool b) {
	return b ? "true" : "false";
}

// One case: its JSON line, the engine's answer and whether floats are compared with a tolerance.
struct coCase_t {
	// The line has to begin with {"op":" because the test cuts the op's name out at a fixed
	// position.
	std::string json;
	std::vector<double> answer;
	// False asks for exact equality, which suits booleans, enum values, indices and signatures;
	// true is set for the float results of the translucent stage rules.
	bool approximate = false;
};

// One engine feeds every random choice, so an inserted, removed or reordered draw changes all the
// cases after it. The standard leaves the algorithms of the distributions open, so the same seed
// can give other cases with another standard library.
class coGenerator {
public:
	explicit coGenerator(uint32_t seed) : rng(seed) {}

	// Both ends are included, so the upper bound used to index a table must be its length minus
	// one.
	int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
	double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
	bool Chance(double p) { return Real(0.0, 1.0) < p; }
	uint32_t U32() { return static_cast<uint32_t>(rng()); }
	uint64_t U64() { return (static_cast<uint64_t>(U32()) << 32) | U32(); }

	// Matrix kinds: 0 a signed permutation with power-of-two scales and an integer translation
	// (every product exact), 1 a rotation with a scale, 2 a general matrix, 3 singular (a zero,
	// repeated or doubled column), 4 a non-finite element, 5 tiny scales (singular to the inverse
	// but of positive winding), 6 not affine.
	struct matrix_t {
		// Column-major: column c starts at m[c * 4], the translation is m[12] to m[14], and m[3],
		// m[7], m[11], m[15] form the bottom row.
		float m[16];
		// Callers take this as leave to put points exactly on a bound or margin, where a rounding
		// error would decide the answer.
		bool exact;
	};
	matrix_t Matrix(int kind) {
		matrix_t r{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false};
		const float pow2[] = {0.5f, 1.0f, 1.0f, 2.0f, 4.0f};
		switch (kind) {
		case 0:
		case 5: {
			int perm[3] = {0, 1, 2};
			// perm[c] is the row of column c's single non-zero element, so no two columns share a
			// row. With perm = {2, 0, 1} the elements set are m[2], m[4] and m[9].
			std::shuffle(perm, perm + 3, rng);
			for (int c = 0; c < 3; c++) {
				const float scale = kind == 5 ? 1e-6f : pow2[Int(0, 4)];
				r.m[c * 4 + perm[c]] = Chance(0.25) ? -scale : scale;
			}
			for (int i = 0; i < 3; i++) {
				r.m[12 + i] = static_cast<float>(Int(-64, 64));
			}
			r.exact = kind == 0;
			break;
		}
		case 1: {
			const double yaw = Real(-M_PI, M_PI), pitch = Real(-M_PI, M_PI), roll = Real(-M_PI, M_PI);
			const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
			const double cr = std::cos(roll), sr = std::sin(roll);
			const double rot[3][3] = {{cy * cp, sy * cp, -sp},
			                          {cy * sp * sr - sy * cr, sy * sp * sr + cy * cr, cp * sr},
			                          {cy * sp * cr + sy * sr, sy * sp * cr - cy * sr, cp * cr}};
			const double scale = Real(0.25, 4.0);
			for (int c = 0; c < 3; c++) {
				for (int row = 0; row < 3; row++) {
					r.m[c * 4 + row] = static_cast<float>(rot[c][row] * scale);
				}
				r.m[12 + c] = static_cast<float>(Real(-500, 500));
			}
			// Negating the first column changes the determinant's sign, so about three in ten of
			// these matrices are mirrored.
			if (Chance(0.3)) {
				for (int row = 0; row < 3; row++) {
					r.m[row] = -r.m[row];
				}
			}
			break;
		}
		case 2:
			// Well conditioned, so that either side's inverse rounds alike away from the bounds.
			do {
				// Drawn again until the determinant's magnitude is at least 0.5. Det3 reads the
				// 3x3 part alone, so the translation has no say in it.
				for (int c = 0; c < 3; c++) {
					for (int row = 0; row < 3; row++) {
						r.m[c * 4 + row] = static_cast<float>(Real(-2, 2));
					}
					r.m[12 + c] = static_cast<float>(Real(-100, 100));
				}
			} while (std::fabs(Det3(r.m)) < 0.5);
			break;
		case 3: {
			// The base's exact flag is kept: a zeroed, copied or doubled column of power-of-two
			// scales still multiplies without rounding.
			r = Matrix(Chance(0.5) ? 0 : 2);
			// Adding 1 or 2 modulo 3 makes b differ from a: a = 2 with a draw of 2 gives b = 1.
			const int a = Int(0, 2), b = (a + Int(1, 2)) % 3;
			const int how = Int(0, 2);
			for (int row = 0; row < 3; row++) {
				r.m[a * 4 + row] = how == 0 ? 0.0f : r.m[b * 4 + row] * (how == 1 ? 1.0f : 2.0f);
			}
			break;
		}
		case 4: {
			r = Matrix(0);
			const float bad[] = {kNan, kInf, -kInf};
			// The bad value lands in the 3x3 part, never in the translation. The exact flag stays
			// set from kind 0, so code that relies on it must also cope with non-finite products.
			r.m[Int(0, 2) * 4 + Int(0, 2)] = bad[Int(0, 2)];
			break;
		}
		default: {
			r = Matrix(Int(0, 2));
			// The four bottom-row indices, which are 0, 0, 0, 1 in an affine matrix. The value put
			// there is 0.5 in half the cases, else 2 or NaN, so it always breaks that pattern.
			const int slot[] = {3, 7, 11, 15};
			r.m[slot[Int(0, 3)]] = Chance(0.5) ? 0.5f : (Chance(0.5) ? 2.0f : kNan);
			// Cleared even when the base was a signed permutation, which keeps PointFaceCase from
			// placing boxes on the margin with such a matrix.
			r.exact = false;
			break;
		}
		}
		return r;
	}

	// Expands along the first row in double, where the product of two floats is exact, so the
	// threshold test in Matrix is not disturbed by float rounding.
	static double Det3(const float *m) {
		return double(m[0]) * (double(m[5]) * m[10] - double(m[9]) * m[6]) -
		       double(m[4]) * (double(m[1]) * m[10] - double(m[9]) * m[2]) +
		       double(m[8]) * (double(m[1]) * m[6] - double(m[5]) * m[2]);
	}

	std::mt19937 rng;
};

// Light origin, matrix and bounds for the inside test: the light's local point inside, outside or
// (with exact matrices) right on a bound, carried to world space in double.
struct coCaster_t {
	// The have flags do not alter the values. They decide whether CasterJson writes null and
	// whether coCasterArgs_t passes a null pointer, which keeps the two sides in step.
	coGenerator::matrix_t matrix;
	bool haveMatrix = true, haveLight = true, haveMin = true, haveMax = true;
	float lo[3], hi[3];
	float light[3];
};

coCaster_t MakeCaster(coGenerator &g) {
	coCaster_t c;
	// Repeats are weights: a third of the casters get an exact matrix. Kind 6, the non-affine one,
	// is not drawn here.
	const int kinds[] = {0, 0, 0, 1, 1, 2, 3, 4, 5};
	c.matrix = g.Matrix(kinds[g.Int(0, 8)]);
	for (int i = 0; i < 3; i++) {
		const float centre = static_cast<float>(g.Int(-32, 32));
		// Exact matrices may have boxes that are flat on an axis. The others get a half size of at
		// least 1, so a point within 0.45 of the span keeps 0.1 or more from either bound.
		const float half = static_cast<float>(g.Int(c.matrix.exact ? 0 : 2, 64)) * 0.5f;
		c.lo[i] = centre - half;
		c.hi[i] = centre + half;
	}
	const int boundsKind = g.Int(0, 19);
	if (boundsKind == 0) {
		const int i = g.Int(0, 2);
		std::swap(c.lo[i], c.hi[i]);
		// The swap alone would leave a flat axis valid; the extra step inverts it too. With lo =
		// hi = 4 the result is lo = 4, hi = 3.
		c.hi[i] -= 1.0f;
	} else if (boundsKind == 1) {
		(g.Chance(0.5) ? c.lo : c.hi)[g.Int(0, 2)] = g.Chance(0.5) ? kNan : kInf;
	}
	// The local point: per axis inside, outside, or on a bound (kept clear of bounds otherwise, so
	// that rounding in either inverse cannot decide the answer).
	double local[3];
	const int where = g.Int(0, 3); // 0 inside, 1 outside on one axis, 2 on bounds, 3 anywhere
	for (int i = 0; i < 3; i++) {
		const double lo = c.lo[i], hi = c.hi[i];
		// An inverted axis counts as span 0 and a non-finite one as span 1, so the local point
		// stays finite whatever was done to the bounds above.
		const double span = std::isfinite(hi - lo) ? std::max(hi - lo, 0.0) : 1.0;
		const double mid = std::isfinite(lo + hi) ? (lo + hi) / 2 : 0.0;
		if (where == 2 && c.matrix.exact) {
			// On this axis the point is the lower bound half the time, else the upper bound or the
			// middle. Without an exact matrix the same choice falls through to an inside point.
			local[i] = g.Chance(0.5) ? lo : (g.Chance(0.5) ? hi : mid);
			if (!std::isfinite(local[i])) {
				local[i] = mid;
			}
		} else {
			local[i] = mid + (g.Real(-0.45, 0.45)) * span;
			if (c.matrix.exact) {
				// Quarter steps keep the later products with power-of-two scales exact. Rounding
				// may move the point onto a bound, which does no harm where both sides compute
				// without error.
				local[i] = std::round(local[i] * 4) / 4;
			}
		}
	}
	if (where == 1 || where == 3) {
		const int axis = g.Int(0, 2);
		const double lo = c.lo[axis], hi = c.hi[axis];
		const double mid = std::isfinite(lo + hi) ? (lo + hi) / 2 : 0.0;
		const double half = std::isfinite(hi - lo) ? std::max(hi - lo, 0.0) / 2 : 1.0;
		// At least one unit beyond the bound on one axis: where 1 goes up to 11 units out, where 3
		// up to 41. For a half size of 4 and a draw of 8, where 1 gives 4 + 1 + 2 = 7 from the
		// middle.
		const double out = half + 1.0 + g.Int(0, 40) * (where == 1 ? 0.25 : 1.0);
		local[axis] = mid + (g.Chance(0.5) ? out : -out);
	}
	for (int i = 0; i < 3; i++) {
		// Carries the local point to world space with the column-major matrix: translation plus
		// the sum of column j times local[j]. The sum is rounded to float once, at the end.
		double w = c.matrix.m[12 + i];
		for (int j = 0; j < 3; j++) {
			w += static_cast<double>(c.matrix.m[j * 4 + i]) * local[j];
		}
		// A NaN or infinite matrix element would otherwise spread into the light. The local
		// coordinate stands in, so the light is finite and the matrix alone is the bad input.
		c.light[i] = std::isfinite(w) ? static_cast<float>(w) : static_cast<float>(local[i]);
	}
	if (g.Chance(0.02)) {
		c.haveMatrix = false;
	}
	if (g.Chance(0.02)) {
		c.haveLight = false;
	}
	if (g.Chance(0.01)) {
		c.haveMin = false;
	}
	if (g.Chance(0.01)) {
		c.haveMax = false;
	}
	return c;
}

// Returns bare fields without braces, so each caller puts its own op and parameters in front and
// closes the object.
std::string CasterJson(const coCaster_t &c) {
	return "\"light\":" + Floats(c.haveLight ? c.light : nullptr, 3) +
	       ",\"matrix\":" + Floats(c.haveMatrix ? c.matrix.m : nullptr, 16) +
	       ",\"min\":" + Floats(c.haveMin ? c.lo : nullptr, 3) + ",\"max\":" + Floats(c.haveMax ? c.hi : nullptr, 3);
}

// Holds pointers into the caster and into its own light member. The caster must outlive it, and a
// copy's lightArg would still point into the source object.
struct coCasterArgs_t {
	viewLight_s light;
	const viewLight_s *lightArg;
	const float *m, *lo, *hi;
	explicit coCasterArgs_t(const coCaster_t &c) {
		light.globalOrigin = kaVec3(c.light[0], c.light[1], c.light[2]);
		lightArg = c.haveLight ? &light : nullptr;
		m = c.haveMatrix ? c.matrix.m : nullptr;
		lo = c.haveMin ? c.lo : nullptr;
		hi = c.haveMax ? c.hi : nullptr;
	}
};

void FacesCase(coGenerator &g, std::vector<coCase_t> &out) {
	const coCaster_t c = MakeCaster(g);
	const coCasterArgs_t a(c);
	// The range goes below zero on purpose, so a negative mode is among the inputs as well.
	const int mode = g.Int(-1, 4);
	const bool mirrored = g.Chance(0.5), geometry = g.Chance(0.9), sealed = g.Chance(0.5);
	const int cull = g.Int(0, 3);
	coCase_t k;
	k.json = "{\"op\":\"faces\",\"mode\":" + std::to_string(mode) + ",\"mirrored\":" + Bool(mirrored) +
	         ",\"geometry\":" + Bool(geometry) + ",\"sealed\":" + Bool(sealed) + ",\"cull\":" + std::to_string(cull) +
	         "," + CasterJson(c) + "}";
	// The enum result is widened to double because answers of every op share one type; small
	// integers survive that unchanged and can be compared exactly.
	k.answer = {static_cast<double>(
	    R_ShadowMapCasterFaces(mode, a.lightArg, mirrored, geometry, sealed, a.m, a.lo, a.hi, cull))};
	out.push_back(k);
}

void InsideCase(coGenerator &g, std::vector<coCase_t> &out) {
	const coCaster_t c = MakeCaster(g);
	const coCasterArgs_t a(c);
	coCase_t k;
	k.json = "{\"op\":\"inside\"," + CasterJson(c) + "}";
	k.answer = {static_cast<double>(R_ShadowMapLightOriginInsideCasterBounds(a.lightArg, a.m, a.lo, a.hi))};
	out.push_back(k);
}

void WindingCase(coGenerator &g, std::vector<coCase_t> &out) {
	const coGenerator::matrix_t m = g.Matrix(g.Int(0, 6));
	const float *arg = g.Chance(0.03) ? nullptr : m.m;
	// This fragment closes the JSON object, so the matrix has to be the last field. One matrix
	// serves two ops, which lets winding and two-sidedness be judged on the same input.
	const std::string matrix = ",\"matrix\":" + Floats(arg, 16) + "}";
	out.push_back({"{\"op\":\"winding\"" + matrix, {double(R_ShadowMapCasterTransformWinding(arg))}});
	out.push_back({"{\"op\":\"twosided\"" + matrix, {double(R_ShadowMapCasterTransformNeedsTwoSided(arg))}});
}

void ClipMirrorCase(coGenerator &g, std::vector<coCase_t> &out) {
	kaPlane planes[4];
	// Normally distributed components spread the plane normals evenly over all directions. They
	// are not normalised, so lengths vary as well.
	std::normal_distribution<double> normal(0.0, 1.0);
	for (int p = 0; p < 4; p++) {
		planes[p] = kaPlane(float(normal(g.rng)), float(normal(g.rng)), float(normal(g.rng)), float(g.Real(-9, 9)));
	}
	// Kinds 5 to 9 change nothing, so about half the cases keep four random planes.
	const int kind = g.Int(0, 9);
	if (kind == 0) {
		planes[3] = kaPlane(0, 0, 0, 1); // parallel: no w plane
	} else if (kind == 1) {
		planes[3] = kaPlane(0, 0, 0, 0);
	} else if (kind == 2) {
		planes[3] = planes[1]; // the triple product is exactly 0
	} else if (kind == 3) {
		// The second index stops at 2, so the NaN hits a plane's normal and never its distance.
		planes[g.Int(0, 3)][g.Int(0, 2)] = kNan;
	} else if (kind == 4) {
		// A right-handed frustum's planes and its flipped twin.
		planes[0] = kaPlane(-1.1245f, 0, 0, 0);
		planes[1] = kaPlane(0, 0.8479f, 0.7066f, 0);
		planes[2] = kaPlane(0, 0.6402f, -0.7682f, 0);
		planes[3] = kaPlane(0, 0.00159f, -0.00182f, 0);
		if (g.Chance(0.5)) {
			// The first plane's normal has an x component only, so changing its sign mirrors the
			// set and leaves the other three planes as they are.
			planes[0][0] = 1.1245f;
		}
	}
	std::string json = "{\"op\":\"clipmirror\",\"planes\":[";
	for (int p = 0; p < 4; p++) {
		// Reads four consecutive floats from the plane's first element: the normal, then the
		// distance.
		json += (p ? "," : "") + Floats(&planes[p][0], 4);
	}
	out.push_back({json + "]}", {double(R_ShadowMapClipPlanesMirrorWinding(planes))}});
}

// Box corners are multiples of 0.5 and the light is on whole numbers, so with an exact matrix the
// face test involves no rounding and a box can be put right on the margin.
void PointFaceCase(coGenerator &g, std::vector<coCase_t> &out) {
	coCaster_t c;
	const int kinds[] = {0, 0, 0, 0, 1, 1, 2, 3, 4, 6};
	c.matrix = g.Matrix(kinds[g.Int(0, 9)]);
	for (int i = 0; i < 3; i++) {
		const float centre = static_cast<float>(g.Int(-64, 64)) * 0.5f;
		const float half = static_cast<float>(g.Int(0, 32)) * 0.5f;
		c.lo[i] = centre - half;
		c.hi[i] = centre + half;
		c.light[i] = static_cast<float>(g.Int(-200, 200));
	}
	int face = g.Int(0, 5);
	const int kind = g.Int(0, 19);
	if (kind == 0) {
		// Valid faces are 0 to 5; these are the nearest values on either side.
		face = g.Chance(0.5) ? -1 : 6;
	} else if (kind == 1) {
		const int i = g.Int(0, 2);
		std::swap(c.lo[i], c.hi[i]);
		c.hi[i] -= 0.5f;
	} else if (kind == 2) {
		(g.Chance(0.5) ? c.lo : c.hi)[g.Int(0, 2)] = g.Chance(0.5) ? kNan : -kInf;
	} else if (kind == 3) {
		c.matrix.m[12 + g.Int(0, 2)] = 3e38f; // the centre overflows nothing in double; the box is far
	} else if (kind <= 11 && c.matrix.exact) {
		// Move the box so that a side plane test lands exactly on, just inside or just past the
		// one-unit margin: f + e[a] against |d[k]| - e[k] - 1.
		const int axis = face / 2;
		const double sign = (face & 1) ? -1.0 : 1.0;
		// cx is the box centre after the matrix's 3x3 part, e the world half extents from the
		// absolute matrix elements, and d the world centre relative to the light. The translation
		// is added in d alone, so it can be solved for below.
		double cx[3], d[3], e[3];
		for (int i = 0; i < 3; i++) {
			cx[i] = 0.0;
			e[i] = 0.0;
			for (int j = 0; j < 3; j++) {
				const double mc = c.matrix.m[j * 4 + i];
				cx[i] += mc * ((double(c.lo[j]) + c.hi[j]) / 2);
				e[i] += std::fabs(mc) * ((double(c.hi[j]) - c.lo[j]) / 2);
			}
			d[i] = c.matrix.m[12 + i] - double(c.light[i]) + cx[i];
		}
		// One of the two axes across the face, never the face's own: for axis 2 the choice is 0 or
		// 1.
		const int k = (axis + 1 + g.Int(0, 1)) % 3;
		// Zero appears twice, so half of these boxes sit exactly on the margin, where a mix-up of
		// < and <= would show.
		const double deltas[] = {-0.25, 0.0, 0.0, 0.25};
		// Solves the margin equation for |d[k]|. With sign * d[axis] = 10, e[axis] = 2 and e[k] =
		// 3 the boundary is 10 + 2 + 3 + 1 = 16, and the deltas give 15.75, 16 or 16.25.
		const double target = sign * d[axis] + e[axis] + e[k] + 1.0 + deltas[g.Int(0, 3)];
		// An absolute value cannot be negative, so without a solution the box stays where it was.
		// A NaN from a non-finite matrix fails this comparison too.
		if (target >= 0) {
			const double dk = g.Chance(0.5) ? target : -target;
			// Inverts the formula for d[k]. For dk = 16, cx[k] = 4 and a light at 20 the
			// translation becomes 32, and 32 - 20 + 4 is 16 again.
			c.matrix.m[12 + k] = static_cast<float>(dk - cx[k] + c.light[k]);
		}
	}
	c.haveMatrix = !g.Chance(0.01);
	c.haveLight = !g.Chance(0.01);
	c.haveMin = !g.Chance(0.005);
	c.haveMax = !g.Chance(0.005);
	// Built after the edits and the have flags, because the constructor copies the light and
	// settles the null pointers once.
	const coCasterArgs_t a(c);
	coCase_t k;
	k.json = "{\"op\":\"pointface\",\"face\":" + std::to_string(face) + "," + CasterJson(c) + "}";
	k.answer = {double(R_ShadowMapCasterOutsidePointFace(a.lightArg, a.m, a.lo, a.hi, face))};
	out.push_back(k);
}

// A material built from random stages, with its JSON twin. Registers below 22 are predefined;
// the expression ops write opTargets.
struct coMaterial_t {
	kaMaterial material;
	// Owns the images that the stages point to with raw pointers. Each image has its own
	// allocation, so growth of the vector does not move it.
	std::vector<std::unique_ptr<kaImage>> images;
	std::string json;
	int registerCount = 0;

	// The destructor body runs before the members are destroyed, so the images still exist while
	// the material's data is freed.
	~coMaterial_t() { material.FreeData(); }
};

std::string StageJson(const shaderStage_t &s) {
	std::string json = "{\"condition\":" + std::to_string(s.conditionRegister) +
	                   ",\"lighting\":" + std::to_string(int(s.lighting)) + ",\"bits\":" + std::to_string(s.drawStateBits) +
	                   ",\"colors\":" + Ints(s.colorRegisters, 4) + ",\"alphaTest\":" + Bool(s.hasAlphaTest) +
	                   ",\"alphaFunc\":" + std::to_string(s.alphaFunc) + ",\"alphaReg\":" + std::to_string(s.alphaTestRegister) +
	                   ",\"cinematic\":" + Bool(s.texture.cinematic != nullptr) + ",\"image\":";
	if (s.texture.image == nullptr) {
		json += "null";
	} else {
		// The identity is written as a full 64-bit decimal. At most 20 digits and the terminator
		// fit the buffer.
		char identity[32];
		std::snprintf(identity, sizeof(identity), "%" PRIu64, s.texture.image->resourceIdentity);
		json += "{\"texnum\":" + std::to_string(s.texture.image->texnum) +
		        ",\"defaulted\":" + Bool(s.texture.image->defaulted) + ",\"identity\":" + identity + "}";
	}
	// Flattens the two rows of three register indices into one list of six.
	const int *matrix = &s.texture.matrix[0][0];
	json += ",\"texgen\":" + std::to_string(int(s.texture.texgen)) + ",\"hasMatrix\":" + Bool(s.texture.hasMatrix) +
	        ",\"matrix\":" + Ints(matrix, 6) + ",\"dynamic\":" + std::to_string(int(s.texture.dynamic)) +
	        ",\"program\":" + Bool(s.newStage != nullptr) + "}";
	return json;
}

// Fills a stage's fields at random over registers 0..registers-1 (and now and then, when beyond is
// set, one past them: the evaluated arrays here hold four more, but a material's own register file
// ends at its count).
void RandomStage(coGenerator &g, coMaterial_t &built, shaderStage_t &s, int registers, bool beyond) {
	// An index past the count goes up to registers + 3, exactly the four extra values
	// RandomRegisters provides. A wider range here would read past that array.
	auto reg = [&]() { return beyond && g.Chance(0.03) ? registers + g.Int(0, 3) : g.Int(0, registers - 1); };
	s.conditionRegister = reg();
	s.lighting = static_cast<stageLightingKind_t>(g.Int(0, 3));
	const int blends[] = {0x65, 0x60, 0x20, 0x00, 0x21, 0x56, 0x66};
	// The low byte comes from the list or, for 15 in 100, from any value; the next four bits are
	// random. 0x65 with a draw of 3 gives 0x365.
	s.drawStateBits = (g.Chance(0.85) ? blends[g.Int(0, 6)] : g.Int(0, 255)) | (g.Int(0, 15) << 8);
	for (int i = 0; i < 4; i++) {
		s.colorRegisters[i] = reg();
	}
	s.hasAlphaTest = g.Chance(0.6);
	const int funcs[] = {0x0204, 0x0201, 0x0206, 0x0207};
	s.alphaFunc = g.Chance(0.9) ? funcs[g.Int(0, 3)] : static_cast<int>(g.U32());
	s.alphaTestRegister = reg();
	if (g.Chance(0.1)) {
		s.texture.cinematic = new kaCinematic;
	}
	if (g.Chance(0.8)) {
		built.images.push_back(std::make_unique<kaImage>("co_stage"));
		kaImage *image = built.images.back().get();
		image->texnum = g.Chance(0.1) ? kaImage::TEXTURE_NOT_LOADED : g.Int(1, 1000);
		image->defaulted = g.Chance(0.1);
		// One identity in ten is drawn from 32 bits, so a signature is tried both with an empty
		// and with a filled upper half.
		image->resourceIdentity = g.Chance(0.1) ? g.U32() : g.U64();
		s.texture.image = image;
	}
	const int texgens[] = {TEXGEN_EXPLICIT, TEXGEN_EXPLICIT, TEXGEN_EXPLICIT, TEXGEN_REFLECT_CUBE, TEXGEN_SCREEN, TEXGEN_DIFFUSE_CUBE};
	s.texture.texgen = static_cast<texCoordGen_t>(texgens[g.Int(0, 5)]);
	s.texture.hasMatrix = g.Chance(0.3);
	for (int i = 0; i < 6; i++) {
		s.texture.matrix[i / 3][i % 3] = reg();
	}
	const int dynamics[] = {DYNAMIC_STATIC, DYNAMIC_STATIC, DYNAMIC_STATIC, DYNAMIC_STATIC, DYNAMIC_MIRROR_RENDER, DYNAMIC_REMOTE_RENDER};
	s.texture.dynamic = static_cast<dynamicImageKind_t>(dynamics[g.Int(0, 5)]);
}

void MakeMaterial(coGenerator &g, coMaterial_t &built, int maxStages, bool beyond = true) {
	kaMaterial &m = built.material;
	MaterialBuilder builder(m);
	const int coverages[] = {COVERAGE_PERFORATED, COVERAGE_PERFORATED, COVERAGE_PERFORATED, COVERAGE_OPAQUE, COVERAGE_TRANSLUCENT};
	m.coverage = static_cast<materialCoverage_t>(coverages[g.Int(0, 4)]);
	m.deform = g.Chance(0.1) ? g.Int(1, 8) : 0;
	// At least one register lies above the predefined ones, which the range in constant() below
	// depends on.
	built.registerCount = g.Int(EXP_REG_NUM_PREDEFINED + 1, EXP_REG_NUM_PREDEFINED + 10);
	m.registerCount = built.registerCount;
	m.expressionRegisters = static_cast<float *>(R_ClearedStaticAlloc(sizeof(float) * m.registerCount));
	std::vector<int> targets;
	for (int r = 0; r < m.registerCount; r++) {
		// Ops mostly write registers above the predefined ones; the rare predefined target checks
		// that both sides treat it alike.
		if ((r >= EXP_REG_NUM_PREDEFINED && g.Chance(0.25)) || (r < EXP_REG_NUM_PREDEFINED && g.Chance(0.02))) {
			targets.push_back(r);
		}
	}
	m.opCount = static_cast<int>(targets.size());
	// One spare element keeps the allocation from having size 0 when there are no targets.
	m.ops = static_cast<materialOp_t *>(R_ClearedStaticAlloc(sizeof(materialOp_t) * (targets.size() + 1)));
	for (size_t i = 0; i < targets.size(); i++) {
		// The operands are the same for every op, since the JSON carries only the register an op
		// writes.
		m.ops[i].type = OP_TYPE_ADD;
		m.ops[i].a = 0;
		m.ops[i].b = 1;
		m.ops[i].c = targets[i];
	}
	const int stages = g.Int(0, maxStages);
	for (int i = 0; i < stages; i++) {
		shaderStage_t &s = builder.AddStage(nullptr, STAGE_AMBIENT);
		RandomStage(g, built, s, built.registerCount, beyond);
		if (g.Chance(0.1)) {
			builder.AddProgram();
		}
	}
	// Half the materials are steady (constant registers, a loaded image, no cinematic or render
	// map), and most of those then get exactly one finding, so each check is seen alone.
	if (g.Chance(0.5)) {
		// Looks for a register that is neither predefined nor written by an op. After 16 misses it
		// returns the last one, which an op may write; the material is then not steady, but both
		// sides still judge the same data.
		auto constant = [&]() {
			for (int tries = 0; tries < 16; tries++) {
				const int r = g.Int(EXP_REG_NUM_PREDEFINED, m.registerCount - 1);
				if (std::find(targets.begin(), targets.end(), r) == targets.end()) {
					return r;
				}
			}
			return m.registerCount - 1;
		};
		auto varying = [&]() {
			const int kind = g.Int(0, 2);
			if (kind == 0 && !targets.empty()) {
				return targets[static_cast<size_t>(g.Int(0, int(targets.size()) - 1))];
			}
			// Reached also by kind 0 when no op exists. Without beyond it falls back to a
			// predefined register, so PerforatedCase never gets an index past the file.
			return kind == 1 || !beyond ? g.Int(0, EXP_REG_NUM_PREDEFINED - 1) : m.registerCount + g.Int(0, 3);
		};
		for (int i = 0; i < m.stageCount; i++) {
			shaderStage_t &s = m.stages[i];
			s.conditionRegister = constant();
			// Only the fourth colour register is made constant; the first three keep their random
			// indices.
			s.colorRegisters[3] = constant();
			s.alphaTestRegister = constant();
			for (int j = 0; j < 6; j++) {
				s.texture.matrix[j / 3][j % 3] = constant();
			}
			// The stage holds its cinematic by a raw pointer, so it is deleted before the pointer
			// is cleared. This also leaves the slot empty for the new one that a finding may put
			// there.
			delete s.texture.cinematic;
			s.texture.cinematic = nullptr;
			s.texture.dynamic = DYNAMIC_STATIC;
			if (s.texture.image == nullptr) {
				built.images.push_back(std::make_unique<kaImage>("co_steady"));
				s.texture.image = built.images.back().get();
				s.texture.image->resourceIdentity = g.U64();
			}
			s.texture.image->texnum = g.Int(1, 1000);
			s.texture.image->defaulted = false;
		}
		if (m.stageCount > 0 && g.Chance(0.8)) {
			// One change to one stage of a steady material, so a check that is missing on either
			// side cannot hide behind another finding.
			shaderStage_t &s = m.stages[g.Int(0, m.stageCount - 1)];
			s.hasAlphaTest = g.Chance(0.9);
			switch (g.Int(0, 8)) {
			case 0: s.conditionRegister = varying(); break;
			case 1: s.colorRegisters[3] = varying(); break;
			case 2: s.alphaTestRegister = varying(); break;
			case 3:
				// In a fifth of these cases the stage has no matrix, so the varying index sits in
				// a field that is switched off.
				s.texture.hasMatrix = g.Chance(0.8);
				s.texture.matrix[g.Int(0, 1)][g.Int(0, 2)] = varying();
				break;
			case 4: s.texture.cinematic = new kaCinematic; break;
			case 5: s.texture.dynamic = DYNAMIC_MIRROR_RENDER; break;
			// Drops the stage's pointer only; the image itself still belongs to built.images.
			case 6: s.texture.image = nullptr; break;
			case 7: s.texture.image->texnum = kaImage::TEXTURE_NOT_LOADED; break;
			default: s.texture.image->defaulted = true; break;
			}
		}
	}
	// Written last, because the text is a snapshot: a field changed after this point would reach
	// the engine but not the reference.
	std::string json = "{\"coverage\":" + std::to_string(int(m.coverage)) + ",\"deform\":" + std::to_string(m.deform) +
	                   ",\"registerCount\":" + std::to_string(m.registerCount) + ",\"opTargets\":" +
	                   Ints(targets.data(), int(targets.size())) + ",\"stages\":[";
	for (int i = 0; i < m.stageCount; i++) {
		json += (i ? "," : "") + StageJson(m.stages[i]);
	}
	built.json = json + "]}";
}

// Evaluated registers: mostly 0 and 1 for conditions, else values around the unit range.
std::vector<float> RandomRegisters(coGenerator &g, int count) {
	// Four values more than the material counts, so the indices RandomStage and varying() place
	// past the end still read defined memory.
	std::vector<float> r(static_cast<size_t>(count) + 4);
	for (float &v : r) {
		const int kind = g.Int(0, 5);
		v = kind == 0 ? 0.0f : kind == 1 ? 1.0f : kind == 2 ? 0.01f : static_cast<float>(g.Real(-0.5, 1.5));
	}
	return r;
}

void CutoutCase(coGenerator &g, std::vector<coCase_t> &out) {
	coMaterial_t built;
	MakeMaterial(g, built, 4);
	const bool none = g.Chance(0.02);
	const kaMaterial *material = none ? nullptr : &built.material;
	const std::string mjson = none ? "null" : built.json;
	const bool staticCutouts = g.Chance(0.85), hashed = g.Chance(0.5), stable = g.Chance(0.5);
	// The three settings must be in place before the engine calls and stay so through both, as the
	// JSON states them as fixed inputs of the case.
	ScopedCVar cutouts(r_shadowMapStaticCutouts, staticCutouts ? "1" : "0");
	ScopedCVar hashedAlpha(r_shadowMapHashedAlpha, hashed ? "1" : "0");
	ScopedCVar stableHash(r_shadowMapStableAlphaHash, stable ? "1" : "0");
	const uint32_t hash = g.U32();
	out.push_back({"{\"op\":\"animates\",\"staticCutouts\":" + std::string(Bool(staticCutouts)) + ",\"material\":" + mjson +
	                   "}",
	               {double(R_ShadowMapCutoutCoverageAnimates(material))}});
	const int signature = R_ShadowMapCutoutCoverageSignature(material, static_cast<int>(hash));
	// The signature is compared as unsigned: an engine result of -1 is sent as 4294967295. A
	// double holds any 32-bit value exactly, so equality stays meaningful.
	out.push_back({"{\"op\":\"signature\",\"hash\":" + std::to_string(hash) + ",\"hashedAlpha\":" + Bool(hashed) +
	                   ",\"stableHash\":" + Bool(stable) + ",\"material\":" + mjson + "}",
	               {double(static_cast<uint32_t>(signature))}});
}

void PerforatedCase(coGenerator &g, std::vector<coCase_t> &out) {
	coMaterial_t built;
	// The back end reads a register past the material's file as 0 rather than beyond the evaluated
	// array, a guard the rules leave open: stay within the file.
	MakeMaterial(g, built, 4, false);
	const std::vector<float> registers = RandomRegisters(g, built.registerCount);
	drawSurf_s surf;
	surf.surfMaterial = g.Chance(0.03) ? nullptr : &built.material;
	surf.registers = g.Chance(0.03) ? nullptr : registers.data();
	const drawSurf_s *arg = g.Chance(0.01) ? nullptr : &surf;
	// A null surface and a surface without a material look the same in the JSON. A null surface
	// has its registers written as null as well.
	const bool noMaterial = arg == nullptr || surf.surfMaterial == nullptr;
	const std::string fields = ",\"material\":" + (noMaterial ? std::string("null") : built.json) + ",\"registers\":" +
	                           Floats(arg == nullptr ? nullptr : surf.registers, int(registers.size())) + "}";
	out.push_back({"{\"op\":\"unreproducible\"" + fields, {double(RB_ShadowMapPerforatedCoverageUnreproducible(arg))}});
	out.push_back({"{\"op\":\"canprogram\"" + fields, {double(RB_ShadowMapCanProgramPerforatedCaster(arg))}});
}

void StageCase(coGenerator &g, std::vector<coCase_t> &out) {
	coMaterial_t built;
	MakeMaterial(g, built, 1);
	const bool glsl130 = g.Chance(0.5);
	// glConfig is global, so the old value is kept and put back at the end; the function has no
	// return in between that could skip this.
	const bool saved = glConfig.hasGlsl130;
	glConfig.hasGlsl130 = glsl130;
	// Half the stages take one of the blends and coordinates the modes are made of.
	if (built.material.stageCount > 0 && g.Chance(0.5)) {
		shaderStage_t &s = built.material.stages[0];
		const int blends[] = {0x65, 0x60, 0x20};
		// Replaces the low eight bits alone, so the random bits above them remain.
		s.drawStateBits = (s.drawStateBits & ~0xff) | blends[g.Int(0, 2)];
		s.texture.texgen = g.Chance(0.6) ? TEXGEN_EXPLICIT : TEXGEN_REFLECT_CUBE;
	}
	const shaderStage_t *stage = g.Chance(0.05) ? nullptr : built.material.GetStage(0);
	const std::vector<float> registers = RandomRegisters(g, built.registerCount);
	const float *regs = g.Chance(0.03) ? nullptr : registers.data();
	// Taken after the blend and coordinate changes above, so that the reference sees the stage as
	// the engine will.
	const std::string sjson = stage == nullptr ? "null" : StageJson(*stage);
	const std::string rjson = Floats(regs, int(registers.size()));
	const std::string g130 = std::string(",\"glsl130\":") + Bool(glsl130);
	out.push_back({"{\"op\":\"stagemode\",\"stage\":" + sjson + g130 + "}", {double(RB_TranslucentShadowStageMode(stage))}});
	out.push_back({"{\"op\":\"canprovide\",\"stage\":" + sjson + ",\"registers\":" + rjson + "}",
	               {double(RB_TranslucentShadowStageCanProvideCoverage(stage, regs))}});
	float color[4];
	// Called with a null stage or null registers too, so the colour for missing input is compared
	// as well.
	RB_TranslucentShadowStageColor(stage, regs, color);
	out.push_back({"{\"op\":\"color\",\"stage\":" + sjson + ",\"registers\":" + rjson + "}",
	               {color[0], color[1], color[2], color[3]}, true});
	// Opacity is asked only with both arguments present. An input therefore adds four or five
	// cases, and the total is not a fixed multiple of the inputs.
	if (stage != nullptr && regs != nullptr) {
		const int mode = g.Int(0, 3);
		out.push_back({"{\"op\":\"opacity\",\"mode\":" + std::to_string(mode) + ",\"stage\":" + sjson + ",\"registers\":" +
		                   rjson + "}",
		               {RB_TranslucentShadowStageOpacityScale(stage, regs, static_cast<translucentShadowStageMode_t>(mode))},
		               true});
	}
	out.push_back({"{\"op\":\"coveragescale\",\"stage\":" + sjson + ",\"registers\":" + rjson + g130 + "}",
	               {RB_TranslucentShadowCoverageScale(stage, regs)}, true});
	glConfig.hasGlsl130 = saved;
}

void CoverageStageCase(coGenerator &g, std::vector<coCase_t> &out) {
	coMaterial_t built;
	MakeMaterial(g, built, 6);
	const bool glsl130 = g.Chance(0.5);
	const bool saved = glConfig.hasGlsl130;
	glConfig.hasGlsl130 = glsl130;
	const std::vector<float> registers = RandomRegisters(g, built.registerCount);
	const kaMaterial *material = g.Chance(0.02) ? nullptr : &built.material;
	const float *regs = g.Chance(0.02) ? nullptr : registers.data();
	const shaderStage_t *found = RB_FindTranslucentShadowCoverageStage(material, regs);
	// The pointer is turned into an index into the stage array, which the reference can also give;
	// -1 stands for no stage found.
	const double index = found == nullptr ? -1.0 : double(found - built.material.stages);
	out.push_back({"{\"op\":\"findcoverage\",\"glsl130\":" + std::string(Bool(glsl130)) +
	                   ",\"material\":" + (material == nullptr ? std::string("null") : built.json) +
	                   ",\"registers\":" + Floats(regs, int(registers.size())) + "}",
	               {index}});
	glConfig.hasGlsl130 = saved;
}

// The numbers of an answer: true/false as 1/0, a number, or a list of numbers.
std::vector<double> ParseAnswer(const std::string &line) {
	std::vector<double> values;
	const size_t at = line.find("\"answer\":");
	// A line without an answer gives an empty list. Engine answers have at least one number, so
	// Agrees reports it as a disagreement.
	if (at == std::string::npos) {
		return values;
	}
	// Skips the nine characters of the key and takes the rest of the line, so the answer must be
	// the last field or later fields would be read as numbers.
	std::string rest = line.substr(at + 9);
	for (char &ch : rest) {
		// With the punctuation blanked, [0.5,1]} splits into the words 0.5 and 1.
		if (ch == '[' || ch == ']' || ch == ',' || ch == '}') {
			ch = ' ';
		}
	}
	std::istringstream in(rest);
	for (std::string word; in >> word;) {
		values.push_back(word == "true" ? 1.0 : word == "false" ? 0.0 : std::strtod(word.c_str(), nullptr));
	}
	return values;
}

bool Agrees(const coCase_t &c, const std::vector<double> &oracle) {
	if (oracle.size() != c.answer.size()) {
		return false;
	}
	for (size_t i = 0; i < oracle.size(); i++) {
		const double a = c.answer[i], b = oracle[i];
		if (c.approximate) {
			// The tolerance is relative with a floor: 2e-6 for values near 2, but 1e-6 for
			// anything up to 1. The negated comparison makes NaN a disagreement, where a plain >
			// would let it pass.
			if (!(std::fabs(a - b) <= 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)}))) {
				return false;
			}
		} else if (a != b) {
			return false;
		}
	}
	return true;
}

class CasterRulesOracleTest : public LibTest {
protected:
	// Registers the static console variables before the test body, which sets some of them in
	// CutoutCase.
	void SetUp() override { kaCVar::RegisterStaticVars(); }
	ScopedConsoleSystems console;
};

TEST_F(CasterRulesOracleTest, RandomInputsAgreeWithTheReference) {
	coGenerator g(0x5ca57e25u);
	std::vector<coCase_t> cases;
	const int inputs = 100000;
	// Twenty inputs give at most 32 cases, so 100,000 inputs stay within 160,000 and the vector
	// does not reallocate its strings.
	cases.reserve(inputs * 2);
	for (int i = 0; i < inputs; i++) {
		// The ops are dealt in fixed shares rather than at random: 6 of every 20 inputs, 30,000 in
		// all, are face choices, and 2 are stage cases.
		const int pick = i % 20;
		if (pick < 6) {
			FacesCase(g, cases);
		} else if (pick < 8) {
			InsideCase(g, cases);
		} else if (pick < 9) {
			WindingCase(g, cases);
		} else if (pick < 10) {
			ClipMirrorCase(g, cases);
		} else if (pick < 14) {
			PointFaceCase(g, cases);
		} else if (pick < 16) {
			CutoutCase(g, cases);
		} else if (pick < 17) {
			PerforatedCase(g, cases);
		} else if (pick < 19) {
			StageCase(g, cases);
		} else {
			CoverageStageCase(g, cases);
		}
	}

	ScopedTempDir dir("caster-rules-oracle");
	const std::string in = dir.Path() + "/cases.jsonl";
	const std::string outPath = dir.Path() + "/answers.jsonl";
	{
		// The inner scope closes the file, so its buffer is on disk before the reference process
		// opens it.
		std::ofstream file(in);
		for (const coCase_t &c : cases) {
			file << c.json << "\n";
		}
	}
	const CommandResult run =
	    RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/shadows/caster_rules.py") +
	               " answer " + ShellQuote(in) + " " + ShellQuote(outPath));
	// Stops here on failure, with the script's output in the message, as there would be no usable
	// answers to compare.
	ASSERT_EQ(run.status, 0) << run.out;
	std::vector<std::string> answers;
	{
		std::ifstream file(outPath);
		for (std::string line; std::getline(file, line);) {
			answers.push_back(line);
		}
	}
	// Cases and answers are paired by position alone, so a missing or extra line would shift the
	// pairs; the loop below also indexes answers by case.
	ASSERT_EQ(answers.size(), cases.size());

	// Disagreements by op, with the first few cases of each shown whole.
	std::map<std::string, int> disagreements, seen;
	for (size_t i = 0; i < cases.size(); i++) {
		// Seven is the length of {"op":" at the start of the line. For {"op":"faces", the closing
		// quote is at 12, and 12 - 7 takes the five letters of faces.
		const std::string op = cases[i].json.substr(7, cases[i].json.find('"', 7) - 7);
		seen[op]++;
		const std::vector<double> oracle = ParseAnswer(answers[i]);
		if (Agrees(cases[i], oracle)) {
			continue;
		}
		// The count goes on after the first five are printed, so the summary below has the true
		// total without flooding the log.
		if (disagreements[op]++ < 5) {
			std::string engine;
			for (double v : cases[i].answer) {
				engine += JsonNumber(v) + " ";
			}
			ADD_FAILURE() << cases[i].json << "\n  engine: " << engine << "\n  reference: " << answers[i];
		}
	}
	for (const auto &[op, count] : disagreements) {
		ADD_FAILURE() << op << ": " << count << " of " << seen[op] << " cases disagree";
	}
	// Guards against an op that silently stops being generated. A new op in the case functions
	// needs this number raised.
	EXPECT_EQ(seen.size(), 16u);
}

} // namespace casteroracletest

}  // namespace VELMOR_FILE_SCOPE
