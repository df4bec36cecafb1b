/*
 * A polynomial owns a growable block of float coefficients, stored with the constant term first,
 * and finds its own roots. Real roots up to degree 4 come from closed formulas, the quartic going
 * through the cubic. Higher degrees, and all complex queries, use Laguerre's iteration: find a
 * root, divide it out, repeat, then polish each root against the full polynomial. The real query
 * for high degrees keeps those complex roots whose imaginary part was cut to exactly zero.
 */
#include "lib/math/Polynomial.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "lib/math/Math.h"

namespace {

// Laguer indexes the nine entries of frac with i / 10, so a limit of 90 or more would need a
// longer table.
const int MAX_LAGUER_ITERATIONS = 80;

// Work arrays sized by the degree: on the stack for ordinary degrees, on the heap beyond, so
// that a huge degree cannot overrun the stack.
template <typename T, int N> class kaScratchArray {
public:
	// Heap elements are raw memory with no constructor or destructor run, so T must be a plain
	// type and each element must be written before it is read.
	explicit kaScratchArray(int count) : heap(nullptr), ptr(local) {
		if (count > N) {
			heap = static_cast<T *>(Mem_Alloc(static_cast<size_t>(count) * sizeof(T), TAG_POLYNOMIAL));
			ptr = heap;
		}
	}
	~kaScratchArray() { Mem_Free(heap); }
	kaScratchArray(const kaScratchArray &) = delete;
	kaScratchArray &operator=(const kaScratchArray &) = delete;

	T &operator[](int index) { return ptr[index]; }
	T *Ptr() { return ptr; }

private:
	T local[N];
	T *heap;
	// Points at local or heap. A member-wise copy would point into the other object or free its
	// heap block twice, hence the deleted copies.
	T *ptr;
};

// |z| as max * sqrt(1 + (min / max)^2): no overflow or underflow of the squares.
float Magnitude(const kaComplex &z) {
	const float x = std::fabs(z.r);
	const float y = std::fabs(z.i);
	if (x == 0.0f && y == 0.0f) {
		return 0.0f;
	}
	if (x >= y) {
		const float t = y / x;
		return x * std::sqrt(1.0f + t * t);
	}
	// For 3 + 4i, t = 0.75 and the result is 4 * 1.25 = 5.
	const float t = x / y;
	return y * std::sqrt(1.0f + t * t);
}

// The principal square root (non-negative real part), formed without squaring the parts.
kaComplex Sqrt(const kaComplex &z) {
	if (z.r == 0.0f && z.i == 0.0f) {
		return kaComplex(0.0f, 0.0f);
	}
	// w becomes sqrt((|z| + |z.r|) / 2), the larger part of the root; the other part follows by
	// division. For 3 + 4i, w = 2 and the root is 2 + i.
	const float x = std::fabs(z.r);
	const float y = std::fabs(z.i);
	float w;
	if (x >= y) {
		const float t = y / x;
		w = std::sqrt(x) * std::sqrt(0.5f * (1.0f + std::sqrt(1.0f + t * t)));
	} else {
		const float t = x / y;
		w = std::sqrt(y) * std::sqrt(0.5f * (t + std::sqrt(1.0f + t * t)));
	}
	if (w == 0.0f) {
		return kaComplex(0.0f, 0.0f);
	}
	if (z.r >= 0.0f) {
		return kaComplex(w, 0.5f * z.i / w);
	}
	// With a negative real part, w is the size of the imaginary part, which takes the sign of z.i:
	// -3 + 4i gives 1 + 2i.
	return kaComplex(0.5f * y / w, z.i >= 0.0f ? w : -w);
}

// Real cube root through powf, which takes no negative base.
float CubeRoot(const float x) {
	const float r = std::pow(std::fabs(x), 0.33333334f);
	return x < 0.0f ? -r : r;
}

} // namespace

// The members are set to the empty state first because Resize reads them. A degree of -1 needs no
// coefficients and allocates nothing.
kaPolynomial::kaPolynomial(int d) : degree(-1), allocated(0), coefficient(nullptr) {
	Resize(d, false);
	Zero();
}

// Arguments run from the constant term upwards: (4, -5) means 4 - 5x. The longer constructors
// follow the same order.
kaPolynomial::kaPolynomial(float a, float b) : degree(-1), allocated(0), coefficient(nullptr) {
	Resize(1, false);
	coefficient[0] = a;
	coefficient[1] = b;
}

kaPolynomial::kaPolynomial(float a, float b, float c) : degree(-1), allocated(0), coefficient(nullptr) {
	Resize(2, false);
	coefficient[0] = a;
	coefficient[1] = b;
	coefficient[2] = c;
}

kaPolynomial::kaPolynomial(float a, float b, float c, float d) : degree(-1), allocated(0), coefficient(nullptr) {
	Resize(3, false);
	coefficient[0] = a;
	coefficient[1] = b;
	coefficient[2] = c;
	coefficient[3] = d;
}

kaPolynomial::kaPolynomial(float a, float b, float c, float d, float e)
	: degree(-1), allocated(0), coefficient(nullptr) {
	Resize(4, false);
	coefficient[0] = a;
	coefficient[1] = b;
	coefficient[2] = c;
	coefficient[3] = d;
	coefficient[4] = e;
}

kaPolynomial::kaPolynomial(const kaPolynomial &p) : degree(-1), allocated(0), coefficient(nullptr) {
	*this = p;
}

kaPolynomial &kaPolynomial::operator=(const kaPolynomial &p) {
	if (this != &p) {
		// The block is replaced only when it is too small, so assigning a smaller polynomial
		// allocates nothing.
		Resize(p.degree, false);
		if (p.degree >= 0) {
			std::memcpy(coefficient, p.coefficient, static_cast<size_t>(p.degree + 1) * sizeof(float));
		}
	}
	return *this;
}

kaPolynomial::~kaPolynomial() {
	Mem_Free16(coefficient);
}

float kaPolynomial::operator[](int index) const {
	kaAssert(index >= 0 && index <= degree);
	return coefficient[index];
}

float &kaPolynomial::operator[](int index) {
	kaAssert(index >= 0 && index <= degree);
	return coefficient[index];
}

void kaPolynomial::SetDegree(int d, bool keep) {
	// The old degree must be read before Resize overwrites it. Going from degree 1 to 3 with keep
	// zeroes only coefficients 2 and 3; without keep all are zeroed.
	const int old = keep ? degree : -1;
	Resize(d, keep);
	for (int i = old + 1; i <= degree; i++) {
		coefficient[i] = 0.0f;
	}
}

void kaPolynomial::Zero(int d) {
	Resize(d, false);
	for (int i = 0; i <= degree; i++) {
		coefficient[i] = 0.0f;
	}
}

// Coefficients beyond those kept are left unset, so every caller fills them in. The block never
// shrinks.
void kaPolynomial::Resize(int d, bool keep) {
	if (d < -1) {
		kaLib::Error("kaPolynomial::Resize: bad degree %i", d);
	}
	// Capacity in whole groups of four floats.
	const int64_t alloc = (static_cast<int64_t>(d) + 1 + 3) & ~static_cast<int64_t>(3);
	// Degree 4 needs five floats and gets eight. The sum is done in 64 bits so that the largest
	// int degree cannot overflow it.
	if (alloc > allocated) {
		const int newAllocated = kaLib::SizeToInt(static_cast<uint64_t>(alloc), "kaPolynomial::Resize");
		float *ptr = static_cast<float *>(Mem_Alloc16(static_cast<size_t>(alloc) * sizeof(float), TAG_POLYNOMIAL));
		if (coefficient != nullptr) {
			// degree still holds the old value here, which gives the number of coefficients to
			// carry over.
			if (keep && degree >= 0) {
				std::memcpy(ptr, coefficient, static_cast<size_t>(degree + 1) * sizeof(float));
			}
			Mem_Free16(coefficient);
		}
		allocated = newAllocated;
		coefficient = ptr;
	}
	degree = d;
}

// Moves x in place towards a root of the polynomial of degree m in coef, constant term first, and
// returns the number of iterations used. m must be at least 1; x supplies the starting guess.
int kaPolynomial::Laguer(const kaComplex *coef, const int m, kaComplex &x) const {
	// Damping of every tenth step, which breaks limit cycles.
	static const float frac[] = { 0.0f, 0.5f, 0.25f, 0.75f, 0.13f, 0.38f, 0.62f, 0.88f, 1.0f };

	const float fm = static_cast<float>(m);
	for (int i = 1; i <= MAX_LAGUER_ITERATIONS; i++) {
		kaComplex b = coef[m];
		float err = Magnitude(b);
		kaComplex d(0.0f, 0.0f);
		kaComplex f(0.0f, 0.0f);
		const float abx = Magnitude(x);
		// Horner's scheme for three values at once: b ends as p(x), d as p'(x) and f as half of
		// p''(x). Each line needs the previous value of the next one, so the order f, d, b
		// matters. err accumulates a scale for the rounding error in b.
		for (int j = m - 1; j >= 0; j--) {
			f = x * f + d;
			d = x * d + b;
			b = x * b + coef[j];
			err = Magnitude(b) + abx * err;
		}
		// b is an exact zero when err is: x is then a root, and the step below would divide by 0.
		if (Magnitude(b) <= 1e-6f * err) {
			return i;
		}
		const kaComplex g = d / b;
		const kaComplex g2 = g * g;
		const kaComplex h = g2 - 2.0f * f / b;
		// Laguerre's step is m / (g ± sq). For x^2 - 1 at x = 2, b = 3, d = 4 and f = 1, so g =
		// 4/3, h = 10/9 and sq = 2/3; the step is 2 / 2 = 1 and lands on the root 1.
		const kaComplex sq = Sqrt((fm - 1.0f) * (fm * h - g2));
		kaComplex gp = g + sq;
		const kaComplex gm = g - sq;
		const float abp = Magnitude(gp);
		const float abm = Magnitude(gm);
		// The larger denominator gives the shorter step and avoids cancellation between g and sq.
		if (abp < abm) {
			gp = gm;
		}
		kaComplex dx;
		if ((abp > abm ? abp : abm) > 0.0f) {
			dx = fm / gp;
		} else {
			// No usable direction: a step of fixed size whose direction turns with i.
			const float fi = static_cast<float>(i);
			dx = (1.0f + abx) * kaComplex(std::cos(fi), std::sin(fi));
		}
		const kaComplex x1 = x - dx;
		// The step is too small to change x in float, so further iterations would repeat it.
		if (x.r == x1.r && x.i == x1.i) {
			return i;
		}
		if (i % 10 != 0) {
			x = x1;
		} else {
			// i / 10 runs from 1 to 8 here: iteration 10 takes half the step, iteration 80 the
			// full one.
			x -= frac[i / 10] * dx;
		}
	}
	return MAX_LAGUER_ITERATIONS;
}

// roots needs room for degree entries. Repeated roots appear repeatedly, and the result is sorted
// by real part.
int kaPolynomial::GetRoots(kaComplex *roots) const {
	const int m = degree;
	if (m < 1) {
		return 0;
	}
	kaScratchArray<kaComplex, 32> work(m + 1);
	for (int i = 0; i <= m; i++) {
		work[i].Set(coefficient[i], 0.0f);
	}

	// Find a root, divide it out, and go on with the smaller polynomial.
	for (int j = m - 1; j >= 0; j--) {
		// Starting at 0 favours roots of small magnitude, which are the more stable ones to divide
		// out first.
		kaComplex x(0.0f, 0.0f);
		Laguer(work.Ptr(), j + 1, x);
		if (std::fabs(x.i) < 2e-6f * std::fabs(x.r)) {
			x.i = 0.0f;	// real to working precision
		}
		roots[j] = x;
		// Synthetic division by (x - root), from the top down. Dividing x^2 - 3x + 2 by its root 1
		// turns work from 2, -3, 1 into -2, 1, meaning x - 2; the remainder left in b is dropped.
		kaComplex b = work[j + 1];
		for (int k = j; k >= 0; k--) {
			const kaComplex c = work[k];
			work[k] = b;
			b = x * b + c;
		}
	}

	// Deflation loses accuracy: polish every root against the full polynomial. A polishing step
	// can leave a real root with a rounding-sized imaginary part, which would hide it from the
	// real-root query, so the same cut applies again.
	for (int i = 0; i <= m; i++) {
		work[i].Set(coefficient[i], 0.0f);
	}
	for (int j = 0; j < m; j++) {
		Laguer(work.Ptr(), m, roots[j]);
		if (std::fabs(roots[j].i) < 2e-6f * std::fabs(roots[j].r)) {
			roots[j].i = 0.0f;
		}
	}

	// Insertion sort on the real part; the strict comparison keeps equal ones in their order.
	for (int i = 1; i < m; i++) {
		const kaComplex x = roots[i];
		int j = i - 1;
		for (; j >= 0 && roots[j].r > x.r; j--) {
			roots[j + 1] = roots[j];
		}
		roots[j + 1] = x;
	}
	return m;
}

int kaPolynomial::GetRoots(float *roots) const {
	switch (degree) {
		case -1:
		case 0:
			return 0;
		case 1:
			roots[0] = -coefficient[0] / coefficient[1];
			return 1;
		case 2: {
			float b = coefficient[1];
			float c = coefficient[0];
			if (coefficient[2] != 1.0f) {
				const float inva = 1.0f / coefficient[2];
				b *= inva;
				c *= inva;
			}
			// For x^2 - 3x + 2 this is 1, giving 1 and then 2. A double root is reported once
			// here, whereas the cubic lists it twice.
			const float disc = b * b - 4.0f * c;
			if (disc < 0.0f) {
				return 0;
			}
			if (disc > 0.0f) {
				const float s = std::sqrt(disc);
				roots[0] = (-b - s) * 0.5f;
				roots[1] = (s - b) * 0.5f;
				return 2;
			}
			roots[0] = -b * 0.5f;
			return 1;
		}
		case 3:
			return GetRoots3(coefficient[3], coefficient[2], coefficient[1], coefficient[0], roots);
		case 4:
			return GetRoots4(coefficient[4], coefficient[3], coefficient[2], coefficient[1], coefficient[0], roots);
		default:
			break;
	}

	kaScratchArray<kaComplex, 32> complexRoots(degree);
	GetRoots(complexRoots.Ptr());
	int count = 0;
	for (int i = 0; i < degree; i++) {
		// An exact test is enough because the complex query has already zeroed negligible
		// imaginary parts. The survivors keep its ascending order.
		if (complexRoots[i].i == 0.0f) {
			roots[count++] = complexRoots[i].r;
		}
	}
	return count;
}

// Takes the highest coefficient first, the reverse of the storage order. After division by a,
// substituting x = t - b/3 removes the square term and leaves t^3 + pt + q, and the sign of disc
// tells how many real roots there are. Every branch fills roots[0], which GetRoots4 relies on.
int kaPolynomial::GetRoots3(float a, float b, float c, float d, float *roots) {
	if (a != 1.0f) {
		const float inva = 1.0f / a;
		b *= inva;
		c *= inva;
		d *= inva;
	}
	const float bb = b * b;
	const float p = (3.0f * c - bb) * 0.33333334f;
	const float q = (27.0f * d + (2.0f * bb * b - 9.0f * b * c)) * 0.037037037f;
	const float disc = 0.037037037f * p * p * p + 0.25f * q * q;
	const float h = 0.5f * q;
	const float t0 = b * 0.33333334f;

	if (disc < 0.0f) {
		// Three real roots, in the order of the trigonometric form.
		const float r = std::sqrt(-0.33333334f * p);
		// disc < 0 implies p < 0, so r is real. theta lies between 0 and 60 degrees, which makes
		// roots[0] the largest: x^3 - x has theta = 30 degrees and yields 1, -1, 0.
		const float theta = std::atan2(std::sqrt(-disc), -h) * 0.33333334f;
		const float s = std::sin(theta);
		const float co = std::cos(theta);
		roots[0] = 2.0f * r * co - t0;
		roots[1] = -r * (co + kaMath::SQRT_THREE * s) - t0;
		roots[2] = -r * (co - kaMath::SQRT_THREE * s) - t0;
		return 3;
	}
	if (disc > 0.0f) {
		const float t = std::sqrt(disc);
		// Cardano's formula; the other two roots are complex and left out. For x^3 - 8, h = -4 and
		// t = 4, so u = 2, v = 0 and the root is 2.
		const float u = CubeRoot(t - h);
		const float v = CubeRoot(-h - t);
		roots[0] = u + v - t0;
		return 1;
	}
	// A double or triple root: in exact arithmetic x^3 - 3x + 2 has h = 1 and gives -2, 1, 1. The
	// test for zero is exact, so rounding can send such a cubic to either branch above.
	const float w = CubeRoot(h);
	roots[0] = -2.0f * w - t0;
	roots[1] = w - t0;
	roots[2] = w - t0;
	return 3;
}

int kaPolynomial::GetRoots4(float a, float b, float c, float d, float e, float *roots) {
	if (a != 1.0f) {
		const float inva = 1.0f / a;
		b *= inva;
		c *= inva;
		d *= inva;
		e *= inva;
	}
	const float bb = b * b;
	float resolvent[3];
	// Ferrari's method: a real root y of this cubic splits the quartic into two quadratics. For
	// x^4 - 5x^2 + 4, y = 4, R = 3, m = 1 and o = 0, giving 2, 1, -1, -2. roots needs room for
	// four values, which are not sorted.
	GetRoots3(1.0f, -c, b * d - 4.0f * e, 4.0f * c * e - bb * e - d * d, resolvent);
	const float y = resolvent[0];

	const float R2 = 0.25f * bb - c + y;
	if (R2 < 0.0f) {
		return 0;
	}
	int count = 0;
	if (R2 > 0.0f) {
		const float R = std::sqrt(R2);
		const float m = 0.75f * bb - R2 - 2.0f * c;
		const float o = (4.0f * b * c - 8.0f * d - bb * b) / (4.0f * R);
		if (m + o >= 0.0f) {
			const float D = std::sqrt(m + o);
			roots[count++] = (R + D) * 0.5f - 0.25f * b;
			roots[count++] = (R - D) * 0.5f - 0.25f * b;
		}
		if (m - o >= 0.0f) {
			const float E = std::sqrt(m - o);
			roots[count++] = (E - R) * 0.5f - 0.25f * b;
			roots[count++] = -0.25f * b - (R + E) * 0.5f;
		}
		return count;
	}
	// With R = 0 the quotient o is undefined, so y^2 - 4e takes its place. For x^4 - 1, y = 0 and
	// t becomes 4, so D = 1 gives the roots 1 and -1, while m - t is negative and adds none.
	float t = y * y - 4.0f * e;
	if (t < 0.0f) {
		return 0;
	}
	t = 2.0f * std::sqrt(t);
	const float m = 0.75f * bb - 2.0f * c;
	if (m + t >= 0.0f) {
		const float D = std::sqrt(m + t) * 0.5f;
		roots[count++] = D - 0.25f * b;
		roots[count++] = -0.25f * b - D;
	}
	if (m - t >= 0.0f) {
		const float E = std::sqrt(m - t) * 0.5f;
		roots[count++] = E - 0.25f * b;
		roots[count++] = -0.25f * b - E;
	}
	return count;
}

const char *kaPolynomial::ToString(int precision) const {
	return kaStr::FloatArrayToString(coefficient, degree + 1, precision);
}

// Runs the real solvers for degrees 1 to 4 and the iterative one on two cubics, leaving the
// results in the local arrays. Four slots suffice for the highest degree used.
void kaPolynomial::Test() {
	float roots[4];
	kaComplex complexRoots[4];

	kaPolynomial p(4.0f, -5.0f);
	p.GetRoots(roots);
	p = kaPolynomial(3.0f, 4.0f, -5.0f);
	p.GetRoots(roots);
	p = kaPolynomial(1.0f, 1.0f, 1.0f, 1.0f);
	p.GetRoots(roots);
	p = kaPolynomial(5.0f, 5.0f, 5.0f, 5.0f);
	p.GetRoots(roots);
	p = kaPolynomial(1.0f, 2.0f, 3.0f, 4.0f, -5.0f);
	p.GetRoots(roots);
	p = kaPolynomial(1.0f, 1.0f, 1.0f, 1.0f);
	p.GetRoots(complexRoots);
	p = kaPolynomial(5.0f, 5.0f, 5.0f, 5.0f);
	p.GetRoots(complexRoots);
}
