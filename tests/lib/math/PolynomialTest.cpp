#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/memory/Heap.h"
#include "lib/math/Polynomial.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class PolynomialTest : public LibTest {};

// The polynomial with the given roots and leading coefficient, built in double.
kaPolynomial FromRoots(const std::vector<std::complex<double>> &roots, double lead = 1.0) {
	std::vector<std::complex<double>> c(1, lead);
	for (const auto &r : roots) {
		c.push_back(0.0);
		for (size_t i = c.size() - 1; i > 0; i--) {
			c[i] = c[i - 1] - r * c[i];
		}
		c[0] = -r * c[0];
	}
	// c[k] multiplies x^k.
	kaPolynomial p(static_cast<int>(roots.size()));
	for (size_t i = 0; i < c.size(); i++) {
		p[static_cast<int>(i)] = static_cast<float>(c[i].real());
	}
	return p;
}

// Rounding the coefficients to float moves the roots of a higher degree noticeably: Newton steps in
// double take a root of the exact polynomial to the nearby root of the stored one.
std::complex<double> RootOfStored(const kaPolynomial &p, std::complex<double> z) {
	for (int iteration = 0; iteration < 50; iteration++) {
		std::complex<double> value = p[p.GetDegree()], slope = 0.0;
		for (int i = p.GetDegree() - 1; i >= 0; i--) {
			slope = slope * z + value;
			value = value * z + static_cast<double>(p[i]);
		}
		if (slope == 0.0) {
			break;
		}
		z -= value / slope;
	}
	return z;
}

} // namespace

TEST(Polynomial, RealRootsOfLowDegrees) {
	float roots[4];
	EXPECT_EQ(kaPolynomial(4.0f, -5.0f).GetRoots(roots), 1);
	EXPECT_FLOAT_EQ(roots[0], 0.8f);

	// 3 + 4x - 5x^2: the (-B - sqrt(disc)) root comes first.
	ASSERT_EQ(kaPolynomial(3.0f, 4.0f, -5.0f).GetRoots(roots), 2);
	EXPECT_NEAR(roots[0], (2.0 - std::sqrt(19.0)) / 5.0, 1e-6);
	EXPECT_NEAR(roots[1], (2.0 + std::sqrt(19.0)) / 5.0, 1e-6);

	ASSERT_EQ(kaPolynomial(1.0f, 2.0f, 1.0f).GetRoots(roots), 1);
	EXPECT_EQ(roots[0], -1.0f);
	EXPECT_EQ(kaPolynomial(1.0f, 0.0f, 1.0f).GetRoots(roots), 0);
	EXPECT_EQ(kaPolynomial(0).GetRoots(roots), 0);
	EXPECT_EQ(kaPolynomial().GetRoots(roots), 0);

	kaComplex croots[2];
	EXPECT_EQ(kaPolynomial(0).GetRoots(croots), 0);
}

TEST(Polynomial, GetRoots3) {
	float roots[3];
	// Three real roots in the order of the trigonometric formula.
	ASSERT_EQ(kaPolynomial::GetRoots3(1, -6, 11, -6, roots), 3);
	EXPECT_NEAR(roots[0], 3.0f, 1e-5f);
	EXPECT_NEAR(roots[1], 1.0f, 1e-5f);
	EXPECT_NEAR(roots[2], 2.0f, 1e-5f);

	ASSERT_EQ(kaPolynomial::GetRoots3(1, 0, 0, -8, roots), 1);
	EXPECT_NEAR(roots[0], 2.0f, 1e-5f);

	// The leading coefficient is divided out; the polynomial form goes through the same code.
	ASSERT_EQ(kaPolynomial(12, -22, 12, -2).GetRoots(roots), 3);
	EXPECT_NEAR(roots[0], 3.0f, 1e-5f);
	EXPECT_NEAR(roots[1], 1.0f, 1e-5f);
	EXPECT_NEAR(roots[2], 2.0f, 1e-5f);

	// x^3 - 3x + 2 = (x - 1)^2 (x + 2): the repeated root.
	const int n = kaPolynomial::GetRoots3(1, 0, -3, 2, roots);
	ASSERT_GE(n, 1);
	EXPECT_NEAR(*std::min_element(roots, roots + n), -2.0f, 1e-4f);
	if (n == 3) {
		EXPECT_NEAR(roots[1], 1.0f, 1e-3f);
		EXPECT_NEAR(roots[2], 1.0f, 1e-3f);
	}
}

TEST(Polynomial, GetRoots4) {
	float roots[4];
	ASSERT_EQ(kaPolynomial::GetRoots4(1, 0, -5, 0, 4, roots), 4);
	EXPECT_NEAR(roots[0], 2.0f, 1e-5f);
	EXPECT_NEAR(roots[1], 1.0f, 1e-5f);
	EXPECT_NEAR(roots[2], -1.0f, 1e-5f);
	EXPECT_NEAR(roots[3], -2.0f, 1e-5f);

	// (x^2 + 1)(x^2 + 4) has none; (x - 3)(x + 1)(x^2 + 1) has two.
	EXPECT_EQ(kaPolynomial::GetRoots4(1, 0, 5, 0, 4, roots), 0);
	ASSERT_EQ(kaPolynomial(-3, -2, -2, -2, 1).GetRoots(roots), 2);
	std::sort(roots, roots + 2);
	EXPECT_NEAR(roots[0], -1.0f, 1e-4f);
	EXPECT_NEAR(roots[1], 3.0f, 1e-4f);

	// Random quartics with four well-separated real roots, scaled by a leading coefficient.
	std::mt19937 rng(21);
	std::uniform_real_distribution<double> u(-4.0, 4.0);
	for (int trial = 0; trial < 200; trial++) {
		std::vector<double> r(4);
		for (double &x : r) {
			x = u(rng);
		}
		std::sort(r.begin(), r.end());
		if (r[1] - r[0] < 0.5 || r[2] - r[1] < 0.5 || r[3] - r[2] < 0.5) {
			continue;
		}
		const kaPolynomial p = FromRoots({ r[0], r[1], r[2], r[3] }, 1.0 + trial % 3);
		ASSERT_EQ(p.GetRoots(roots), 4) << p.ToString(6);
		std::sort(roots, roots + 4);
		for (int i = 0; i < 4; i++) {
			EXPECT_NEAR(roots[i], r[i], 2e-3) << p.ToString(6);
		}
	}
}

TEST(Polynomial, ComplexRoots) {
	// 1 + x + x^2 + x^3 = (x + 1)(x^2 + 1): -1 first, then +-i.
	kaComplex roots[3];
	ASSERT_EQ(kaPolynomial(1, 1, 1, 1).GetRoots(roots), 3);
	EXPECT_NEAR(roots[0].r, -1.0f, 1e-6f);
	EXPECT_EQ(roots[0].i, 0.0f);
	EXPECT_NEAR(roots[1].r, 0.0f, 1e-6f);
	EXPECT_NEAR(roots[2].r, 0.0f, 1e-6f);
	EXPECT_NEAR(std::fabs(roots[1].i), 1.0f, 1e-6f);
	EXPECT_NEAR(roots[1].i, -roots[2].i, 1e-6f);

	// Random polynomials of degree 5 to 8 with real and conjugate roots: all found, sorted.
	std::mt19937 rng(23);
	std::uniform_real_distribution<double> u(-4.0, 4.0);
	for (int trial = 0; trial < 100; trial++) {
		const int degree = 5 + trial % 4;
		std::vector<std::complex<double>> r;
		for (int attempt = 0; static_cast<int>(r.size()) < degree; attempt++) {
			// Random placement can jam before all roots fit: start over.
			if (attempt % 1000 == 999) {
				r.clear();
			}
			const bool pair = static_cast<int>(r.size()) + 2 <= degree && trial % 2 == 0;
			const std::complex<double> z(u(rng), pair ? u(rng) : 0.0);
			bool close = pair && std::fabs(z.imag()) < 0.35;
			for (const auto &o : r) {
				close |= std::abs(o - z) < 0.7 || std::abs(o - std::conj(z)) < 0.7;
			}
			if (close) {
				continue;
			}
			r.push_back(z);
			if (pair) {
				r.push_back(std::conj(z));
			}
		}
		const kaPolynomial p = FromRoots(r);
		std::vector<kaComplex> found(degree);
		ASSERT_EQ(p.GetRoots(found.data()), degree);
		for (int i = 1; i < degree; i++) {
			EXPECT_LE(found[i - 1].r, found[i].r);
		}
		// Each expected root is matched by a distinct found root.
		std::vector<bool> used(degree, false);
		for (const auto &exact : r) {
			const std::complex<double> z = RootOfStored(p, exact);
			ASSERT_LT(std::abs(z - exact), 0.1) << trial << ": the float coefficients moved a root too far";
			int best = -1;
			double bestDist = 1e30;
			for (int i = 0; i < degree; i++) {
				const double d = std::abs(std::complex<double>(found[i].r, found[i].i) - z);
				if (!used[i] && d < bestDist) {
					bestDist = d;
					best = i;
				}
			}
			ASSERT_GE(best, 0);
			used[best] = true;
			EXPECT_LT(bestDist, 1e-3) << trial << " " << p.ToString(6);
		}
	}
}

TEST(Polynomial, RealRootsOfHighDegreesAreAscending) {
	std::mt19937 rng(29);
	std::uniform_real_distribution<double> u(-3.0, 3.0);
	for (int trial = 0; trial < 50; trial++) {
		// Three real roots and a conjugate pair: only the real ones are reported.
		std::vector<double> real;
		while (real.size() < 3) {
			const double x = u(rng);
			bool close = false;
			for (const double o : real) {
				close |= std::fabs(o - x) < 0.7;
			}
			if (!close) {
				real.push_back(x);
			}
		}
		const std::complex<double> z(u(rng), 1.0 + std::fabs(u(rng)));
		const kaPolynomial p = FromRoots({ real[0], real[1], real[2], z, std::conj(z) });
		float roots[5];
		ASSERT_EQ(p.GetRoots(roots), 3) << p.ToString(6);
		std::sort(real.begin(), real.end());
		for (int i = 0; i < 3; i++) {
			EXPECT_NEAR(roots[i], real[i], 1e-3) << p.ToString(6);
		}
	}
}

// A zero constant term puts a root exactly at the starting guess 0.
TEST(Polynomial, RootAtZero) {
	kaPolynomial q(5);
	q[1] = -1.0f;
	q[5] = 1.0f;	// x^5 - x: 0, +-1, +-i
	float roots[5];
	ASSERT_EQ(q.GetRoots(roots), 3);
	EXPECT_NEAR(roots[0], -1.0f, 1e-6f);
	EXPECT_NEAR(roots[1], 0.0f, 1e-6f);
	EXPECT_NEAR(roots[2], 1.0f, 1e-6f);

	kaComplex c[5];
	ASSERT_EQ(q.GetRoots(c), 5);
	for (const kaComplex &z : c) {
		EXPECT_TRUE(std::isfinite(z.r) && std::isfinite(z.i));
	}
}

// Degrees beyond the stack work arrays.
TEST(Polynomial, HighDegree) {
	kaPolynomial p(48);
	p[0] = -1.0f;
	p[48] = 1.0f;	// the 48th roots of unity
	std::vector<kaComplex> roots(48);
	ASSERT_EQ(p.GetRoots(roots.data()), 48);
	for (const kaComplex &z : roots) {
		EXPECT_NEAR(std::hypot(z.r, z.i), 1.0, 1e-3) << z.ToString(6);
	}
	std::vector<float> real(48);
	EXPECT_EQ(p.GetRoots(real.data()), 2);
	EXPECT_NEAR(real[0], -1.0f, 1e-4f);
	EXPECT_NEAR(real[1], 1.0f, 1e-4f);
}

TEST(Polynomial, Laguer) {
	const kaComplex coef[3] = { kaComplex(-2, 0), kaComplex(0, 0), kaComplex(1, 0) };
	const kaPolynomial p;
	kaComplex x(1, 0);
	const int iterations = p.Laguer(coef, 2, x);
	EXPECT_GE(iterations, 1);
	EXPECT_LE(iterations, 80);
	EXPECT_NEAR(x.r, std::sqrt(2.0f), 1e-6f);
	EXPECT_EQ(x.i, 0.0f);

	// Already a root: stops on the first evaluation.
	x.Set(0, 0);
	const kaComplex monomial[2] = { kaComplex(0, 0), kaComplex(1, 0) };
	EXPECT_EQ(p.Laguer(monomial, 1, x), 1);
	EXPECT_EQ(x, kaComplex(0, 0));
}

TEST(Polynomial, StorageAndText) {
	kaPolynomial p(4.0f, -5.0f);
	EXPECT_EQ(p.GetDegree(), 1);
	EXPECT_EQ(std::string(p.ToString(2)), "4 -5");
	const kaPolynomial q = p;
	p.SetDegree(6);
	EXPECT_EQ(std::string(p.ToString(1)), "4 -5 0 0 0 0 0");
	EXPECT_EQ(reinterpret_cast<uintptr_t>(p.ToFloatPtr()) % 16, 0u);
	EXPECT_EQ(std::string(q.ToString(1)), "4 -5");
	p = q;
	EXPECT_EQ(p.GetDegree(), 1);
	EXPECT_EQ(std::string(kaPolynomial().ToString(2)), "");
}

TEST_F(PolynomialTest, StartupCheckIsSilentAndFreesEverything) {
	memoryStats_t before, after;
	Mem_GetStats(before);
	kaPolynomial::Test();
	Mem_GetStats(after);
	EXPECT_EQ(after.blockCount, before.blockCount);
	EXPECT_EQ(after.totalBytes, before.totalBytes);
	EXPECT_TRUE(Common().prints.empty());
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_TRUE(Common().errors.empty());
}

TEST_F(PolynomialTest, BadDegreeIsAnError) {
	kaPolynomial p;
	EXPECT_THROW(p.SetDegree(-2), kaException);
}

// Polishing can give a real root a rounding-sized imaginary part; it must still count as real.
TEST(Polynomial, PolishedRealRootsStayReal) {
	kaPolynomial p(5);
	const float c[6] = { 18.756823f, 3.85955f, -10.046191f, 4.400013f, -3.586074f, 1.0f };
	for (int i = 0; i < 6; i++) {
		p[i] = c[i];
	}
	float roots[5];
	ASSERT_EQ(p.GetRoots(roots), 3);
	EXPECT_NEAR(roots[0], -0.921005f, 1e-5f);
	EXPECT_NEAR(roots[1], 1.803176f, 1e-5f);
	EXPECT_NEAR(roots[2], 2.820507f, 1e-5f);
}

}  // namespace VELMOR_FILE_SCOPE
