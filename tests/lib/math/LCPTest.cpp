/*
 * Checks the square and symmetric kaLCP solvers on linear systems whose variables have lower and
 * upper bounds. With w = A x - b, a solution needs w to be zero for a free variable, not negative
 * at a lower bound and not positive at an upper one. Small random problems are compared with an
 * exhaustive search over which variables sit at which bound; the other tests use hand-worked
 * cases, box indices, an iteration limit, a large system and inputs that must fail. Solve works on
 * the caller's matrix, so several tests also check that it comes back bit for bit.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "MatXFixtures.h"

#include "lib/math/LCP.h"
#include "lib/math/MatX.h"
#include "lib/math/Math.h"
#include "lib/math/VecX.h"
#include "support/FakeCommon.h"

#include "lib/math/MathNames.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Bounds are compared with this value by ==, so an open side must hold exactly this value and not
// just a large number.
const float INF = kaMath::INFINITY;

class LCPTest : public LibTest {};

// Owns one solver of each kind. The random test keeps the pair for all its trials, so state left
// over from a problem of another size would show up as a wrong answer.
struct solvers_t {
	std::unique_ptr<kaLCP> square{kaLCP::AllocSquare()};
	std::unique_ptr<kaLCP> symmetric{kaLCP::AllocSymmetric()};
};

bool SameBits(const kaMatX &a, const kaMatX &b) {
	// The sizes are compared first so that memcmp reads the same length from both. Comparing bytes
	// is stricter than comparing floats: 0 and -0 count as different.
	return a.GetNumRows() == b.GetNumRows() && a.GetNumColumns() == b.GetNumColumns() &&
	       std::memcmp(a.ToFloatPtr(), b.ToFloatPtr(), sizeof(float) * a.GetNumRows() * a.GetNumColumns()) == 0;
}

// Solves the free block of a candidate active set in double, by Gaussian elimination with pivoting.
bool SolveDense(std::vector<double> m, std::vector<double> rhs, int n, std::vector<double> &x) {
	// With n = 0 no loop runs and the result is an empty x and true, which is what a candidate
	// with every variable at a bound needs.
	for (int k = 0; k < n; k++) {
		int p = k;
		for (int i = k + 1; i < n; i++) {
			if (std::fabs(m[i * n + k]) > std::fabs(m[p * n + k])) {
				p = i;
			}
		}
		// Even the largest entry left in the column is nearly zero, so the block is singular and
		// the caller skips this candidate.
		if (std::fabs(m[p * n + k]) < 1e-12) {
			return false;
		}
		for (int j = 0; j < n; j++) {
			std::swap(m[k * n + j], m[p * n + j]);
		}
		std::swap(rhs[k], rhs[p]);
		for (int i = k + 1; i < n; i++) {
			const double f = m[i * n + k] / m[k * n + k];
			for (int j = k; j < n; j++) {
				m[i * n + j] -= f * m[k * n + j];
			}
			rhs[i] -= f * rhs[k];
		}
	}
	x.assign(n, 0.0);
	// Back substitution has to run from the last row up, since row i uses the x[j] with j > i.
	for (int i = n - 1; i >= 0; i--) {
		double s = rhs[i];
		for (int j = i + 1; j < n; j++) {
			s -= m[i * n + j] * x[j];
		}
		x[i] = s / m[i * n + i];
	}
	return true;
}

/*
	The reference: every assignment of each variable to its lower bound, its upper bound or the
	free set, keeping the one whose solution satisfies the bounds and the sign conditions. For a
	positive definite A exactly one does.
*/
bool BruteForce(const kaMatX &A, const kaVecX &b, const kaVecX &lo, const kaVecX &hi, std::vector<double> &best) {
	// Each candidate is a number with n base-3 digits, one per variable, so the work grows as 3^n:
	// 6561 candidates for the largest random problem, n = 8.
	const int n = A.GetNumRows();
	int total = 1;
	for (int i = 0; i < n; i++) {
		total *= 3;
	}
	for (int code = 0; code < total; code++) {
		std::vector<int> state(n);
		bool possible = true;
		// The lowest digit belongs to variable 0. For n = 2, code 5 gives 5 % 3 - 1 = 1, so
		// variable 0 is at its upper bound, then 1 % 3 - 1 = 0, so variable 1 is free.
		for (int i = 0, c = code; i < n; i++, c /= 3) {
			state[i] = c % 3 - 1; // -1 lower, 0 free, 1 upper
			// A variable can't rest at an infinite bound, and using one as a value would put
			// infinities into the right-hand side.
			if ((state[i] < 0 && lo[i] == -INF) || (state[i] > 0 && hi[i] == INF)) {
				possible = false;
			}
		}
		if (!possible) {
			continue;
		}
		std::vector<double> x(n, 0.0);
		std::vector<int> freeIdx;
		for (int i = 0; i < n; i++) {
			if (state[i] < 0) {
				x[i] = lo[i];
			} else if (state[i] > 0) {
				x[i] = hi[i];
			} else {
				freeIdx.push_back(i);
			}
		}
		const int f = static_cast<int>(freeIdx.size());
		std::vector<double> m(f * f), rhs(f);
		for (int r = 0; r < f; r++) {
			double s = b[freeIdx[r]];
			for (int j = 0; j < n; j++) {
				if (state[j] != 0) {
					// Variables fixed at a bound are known, so their terms move to the right-hand
					// side and only the free ones remain to be solved.
					s -= static_cast<double>(A(freeIdx[r], j)) * x[j];
				}
			}
			rhs[r] = s;
			for (int c = 0; c < f; c++) {
				m[r * f + c] = A(freeIdx[r], freeIdx[c]);
			}
		}
		std::vector<double> xf;
		if (!SolveDense(m, rhs, f, xf)) {
			continue;
		}
		for (int r = 0; r < f; r++) {
			x[freeIdx[r]] = xf[r];
		}
		bool valid = true;
		for (int i = 0; i < n && valid; i++) {
			// A free variable needs no test of w, because solving its row already made w zero up
			// to rounding. Only its bounds can rule it out.
			double w = -b[i];
			for (int j = 0; j < n; j++) {
				w += static_cast<double>(A(i, j)) * x[j];
			}
			const double tol = 1e-7;
			if (x[i] < lo[i] - tol || x[i] > hi[i] + tol) {
				valid = false;
			} else if (state[i] < 0 && w < -tol) {
				valid = false;
			} else if (state[i] > 0 && w > tol) {
				valid = false;
			}
		}
		if (valid) {
			best = x;
			return true;
		}
	}
	return false;
}

// A random symmetric positive definite problem with a mix of unbounded, one-sided and boxed variables.
void RandomProblem(int n, uint32_t &seed, kaMatX &A, kaVecX &b, kaVecX &lo, kaVecX &hi) {
	auto next = [&seed]() {
		// The generator wraps modulo 2^32 by unsigned overflow. The low 8 bits are dropped because
		// they repeat with short periods, and the next 16 give a value from 0 up to but not
		// including 1. The caller's seed advances, so successive problems differ yet repeat from
		// run to run.
		seed = seed * 1664525u + 1013904223u;
		return static_cast<float>((seed >> 8) & 0xffff) / 65536.0f;
	};
	kaMatX R;
	R.SetSize(n, n);
	for (int i = 0; i < n * n; i++) {
		R.ToFloatPtr()[i] = next() * 2.0f - 1.0f;
	}
	A.SetSize(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			// R times its transpose is symmetric but may be singular. Adding 0.5 on the diagonal
			// lifts every eigenvalue to at least 0.5, apart from rounding, which makes A positive
			// definite.
			double s = i == j ? 0.5 : 0.0;
			for (int k = 0; k < n; k++) {
				s += static_cast<double>(R(i, k)) * R(j, k);
			}
			A(i, j) = static_cast<float>(s);
		}
	}
	b.SetSize(n);
	lo.SetSize(n);
	hi.SetSize(n);
	for (int i = 0; i < n; i++) {
		b[i] = next() * 4.0f - 2.0f;
		// The draw scaled by 4 truncates to 0, 1, 2 or 3, and 3 takes the default branch. In each
		// case lo <= 0 <= hi, so the bounds never cross.
		switch (static_cast<int>(next() * 4.0f)) {
			case 0:
				lo[i] = -INF;
				hi[i] = INF;
				break;
			case 1:
				lo[i] = 0.0f;
				hi[i] = INF;
				break;
			case 2:
				lo[i] = -INF;
				hi[i] = next();
				break;
			default:
				lo[i] = -next() * 0.5f;
				hi[i] = next() * 0.5f;
				break;
		}
	}
}

TEST_F(LCPTest, RandomPositiveDefiniteProblemsMatchTheActiveSetEnumeration) {
	solvers_t solvers;
	uint32_t seed = 12345;
	for (int trial = 0; trial < 300; trial++) {
		// Sizes cycle from 1 to 8, which keeps the enumeration affordable.
		const int n = 1 + trial % 8;
		kaMatX A;
		kaVecX b, lo, hi;
		RandomProblem(n, seed, A, b, lo, hi);
		kaMatX before;
		before = A;

		std::vector<double> expected;
		ASSERT_TRUE(BruteForce(A, b, lo, hi, expected)) << "trial " << trial;

		kaVecX results[2];
		kaLCP *lcps[2] = {solvers.square.get(), solvers.symmetric.get()};
		for (int s = 0; s < 2; s++) {
			kaVecX &x = results[s];
			x.Zero(n);
			ASSERT_TRUE(lcps[s]->Solve(A, x, b, lo, hi, nullptr)) << "trial " << trial << " solver " << s;
			EXPECT_TRUE(SameBits(A, before)) << "A changed, trial " << trial << " solver " << s;
			for (int i = 0; i < n; i++) {
				double w = -b[i];
				for (int j = 0; j < n; j++) {
					w += static_cast<double>(A(i, j)) * x[j];
				}
				const float tol = 1e-3f;
				EXPECT_GE(x[i], lo[i] - tol) << trial << " " << s << " " << i;
				EXPECT_LE(x[i], hi[i] + tol) << trial << " " << s << " " << i;
				const bool atLower = lo[i] != -INF && std::fabs(x[i] - lo[i]) <= tol;
				const bool atUpper = hi[i] != INF && std::fabs(x[i] - hi[i]) <= tol;
				// Both bounds are tried separately because a narrow box can put x within tolerance
				// of the two at once, and then either sign of w is acceptable.
				const bool complementary = std::fabs(w) <= tol || (atLower && w >= -tol) || (atUpper && w <= tol);
				EXPECT_TRUE(complementary) << trial << " " << s << " " << i << " w " << w;
				// A positive definite problem has a single solution, so the elements can be
				// compared directly with the reference.
				EXPECT_NEAR(x[i], expected[i], 1e-3) << trial << " " << s << " " << i;
			}
		}
		for (int i = 0; i < n; i++) {
			EXPECT_NEAR(results[0][i], results[1][i], 1e-3f) << trial << " " << i;
		}
	}
	EXPECT_TRUE(Common().prints.empty()) << Common().Output();
}

TEST_F(LCPTest, SmallCases) {
	struct case_t {
		const char *name;
		int n;
		std::vector<float> A, b, lo, hi, x;
	};
	// In the second case the determinant is 11, giving (3 - 2) / 11 and (8 - 1) / 11. In the last,
	// the tiny box pins variable 0 near zero, so row 1 reduces to 2 * x1 = 3; the 1e-5 tolerance
	// covers the width of the box.
	const case_t cases[] = {
		{"driven to its residual", 2, {2, 0, 0, 2}, {2, -2}, {0, 0}, {INF, INF}, {1, 0}},
		{"all unbounded", 2, {4, 1, 1, 3}, {1, 2}, {-INF, -INF}, {INF, INF}, {1.0f / 11.0f, 7.0f / 11.0f}},
		{"stopped at its upper bound", 1, {1}, {5}, {-1}, {2}, {2}},
		{"held at zero", 2, {2, 1, 1, 2}, {3, 3}, {-1e-6f, -INF}, {1e-6f, INF}, {0, 1.5f}},
	};
	for (const case_t &c : cases) {
		for (int s = 0; s < 2; s++) {
			std::unique_ptr<kaLCP> lcp(s == 0 ? kaLCP::AllocSquare() : kaLCP::AllocSymmetric());
			kaMatX A = Mat(c.n, c.n, c.A);
			kaVecX x;
			x.Zero(c.n);
			ASSERT_TRUE(lcp->Solve(A, x, Vec(c.b), Vec(c.lo), Vec(c.hi), nullptr)) << c.name;
			ASSERT_EQ(x.GetSize(), c.n) << c.name;
			for (int i = 0; i < c.n; i++) {
				EXPECT_NEAR(x[i], c.x[static_cast<size_t>(i)], 1e-5f) << c.name << " solver " << s << " " << i;
			}
		}
	}
	EXPECT_TRUE(Common().prints.empty()) << Common().Output();
}

TEST_F(LCPTest, AllUnboundedResizesX) {
	solvers_t solvers;
	kaMatX A = Mat(2, 2, {2, 0, 0, 4});
	kaVecX x;
	// x is passed in without a size, so Solve has to set it.
	ASSERT_TRUE(solvers.square->Solve(A, x, Vec({2, 2}), Vec({-INF, -INF}), Vec({INF, INF}), nullptr));
	ASSERT_EQ(x.GetSize(), 2);
	EXPECT_FLOAT_EQ(x[0], 1.0f);
	EXPECT_FLOAT_EQ(x[1], 0.5f);
}

TEST_F(LCPTest, EmptyMatrixLeavesXAlone) {
	solvers_t solvers;
	kaMatX A;
	kaVecX x = Vec({7});
	kaVecX none;
	EXPECT_TRUE(solvers.square->Solve(A, x, none, none, none, nullptr));
	EXPECT_TRUE(solvers.symmetric->Solve(A, x, none, none, none, nullptr));
	EXPECT_EQ(x[0], 7.0f);
}

TEST_F(LCPTest, MaxIterationsZeroStopsAtTheFirstDrivenVariable) {
	solvers_t solvers;
	for (kaLCP *lcp : {solvers.square.get(), solvers.symmetric.get()}) {
		lcp->SetMaxIterations(0);
		EXPECT_EQ(lcp->GetMaxIterations(), 0);
		// Variable 0 is unbounded and solved up front; variable 1 rests at its bound; 2 must move.
		kaMatX A = Mat(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2});
		kaVecX x = Vec({9, 9, 9});
		// Variable 0 becomes 4 / 2 = 2. Variable 1 has w = 1 at its lower bound and may stay.
		// Variable 2 would need to reach 1, but the limit leaves it at 0, and Solve still returns
		// true.
		ASSERT_TRUE(lcp->Solve(A, x, Vec({4, -1, 2}), Vec({-INF, 0, 0}), Vec({INF, INF, INF}), nullptr));
		EXPECT_FLOAT_EQ(x[0], 2.0f);
		EXPECT_FLOAT_EQ(x[1], 0.0f);
		EXPECT_FLOAT_EQ(x[2], 0.0f);
	}
}

TEST_F(LCPTest, BoxedVariablesScaleByTheirBoxValue) {
	solvers_t solvers;
	// Variable 1's bounds are +-0.5 times |x0|; with x0 = 0 it is held at zero, with x0 = -2 its
	// bounds become +-1.
	const int boxIndex[2] = {-1, 0};
	kaMatX A = Mat(2, 2, {1, 0, 0, 1});
	for (kaLCP *lcp : {solvers.square.get(), solvers.symmetric.get()}) {
		kaVecX x = Vec({0, 0});
		ASSERT_TRUE(lcp->Solve(A, x, Vec({0, 5}), Vec({-INF, -0.5f}), Vec({INF, 0.5f}), boxIndex));
		EXPECT_FLOAT_EQ(x[0], 0.0f);
		EXPECT_FLOAT_EQ(x[1], 0.0f);

		x = Vec({0, 0});
		// Unbounded, variable 1 would be 5; the scaled limit 0.5 * |-2| = 1 stops it.
		ASSERT_TRUE(lcp->Solve(A, x, Vec({-2, 5}), Vec({-INF, -0.5f}), Vec({INF, 0.5f}), boxIndex));
		EXPECT_FLOAT_EQ(x[0], -2.0f);
		EXPECT_FLOAT_EQ(x[1], 1.0f);
	}
}

TEST_F(LCPTest, SingularUnboundedBlockFailsAndRestoresA) {
	solvers_t solvers;
	// The unbounded variables 1 and 2 are moved to the front, permuting A's columns, and their
	// block is singular.
	kaMatX A = Mat(3, 3, {5, 1, 2, 1, 1, 1, 2, 1, 1});
	kaMatX before;
	before = A;
	const char *messages[2] = {"kaLCP_Square::Solve: unbounded factorization failed\n",
	                           "kaLCP_Symmetric::Solve: unbounded factorization failed\n"};
	kaLCP *lcps[2] = {solvers.square.get(), solvers.symmetric.get()};
	for (int s = 0; s < 2; s++) {
		// The output is compared as a whole, so the first solver's message has to be cleared
		// before the second one runs.
		Common().Clear();
		kaVecX x = Vec({3, 3, 3});
		EXPECT_FALSE(lcps[s]->Solve(A, x, Vec({1, 1, 1}), Vec({0, -INF, -INF}), Vec({INF, INF, INF}), nullptr));
		EXPECT_EQ(Common().Output(), messages[s]);
		EXPECT_TRUE(SameBits(A, before));
		// A failed solve must leave the caller's x as it was.
		EXPECT_EQ(x[0], 3.0f);
	}
}

TEST_F(LCPTest, ZeroPivotWhenAddingIsReportedAndStaysFinite) {
	solvers_t solvers;
	// Variable 0 has a zero residual and joins the clamped set with a zero pivot.
	kaMatX A = Mat(2, 2, {0, 1, 1, 2});
	const char *messages[2] = {"kaLCP_Square::AddClamped: updating factorization failed\n",
	                           "kaLCP_Symmetric::AddClamped: updating factorization failed\n"};
	kaLCP *lcps[2] = {solvers.square.get(), solvers.symmetric.get()};
	for (int s = 0; s < 2; s++) {
		Common().Clear();
		kaVecX x = Vec({0, 0});
		// Solve returns true although the update failed, so the message is the only sign of it.
		// With x0 at 0, row 1 gives 2 * x1 = 1, hence 0.5; x0 itself only has to be finite.
		EXPECT_TRUE(lcps[s]->Solve(A, x, Vec({0, 1}), Vec({-1, -1}), Vec({1, 1}), nullptr));
		EXPECT_EQ(Common().Output(), messages[s]);
		EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1])) << x[0] << " " << x[1];
		EXPECT_FLOAT_EQ(x[1], 0.5f);
	}
}

TEST_F(LCPTest, LargeProblemSolvesWithoutExhaustingTheStack) {
	// 300 x 300 floats of factor alone exceed any reasonable stack block.
	const int n = 300;
	kaMatX A;
	A.Zero(n, n);
	kaVecX b, lo, hi, x;
	b.SetSize(n);
	lo.SetSize(n);
	hi.SetSize(n);
	x.Zero(n);
	for (int i = 0; i < n; i++) {
		// The diagonal 4 exceeds the sum of the neighbours' magnitudes, at most 2, so the matrix
		// is positive definite and has one solution.
		A(i, i) = 4.0f;
		if (i > 0) {
			A(i, i - 1) = A(i - 1, i) = -1.0f;
		}
		// Each variable with b = -1 ends at its bound 0 and splits the chain into pairs. A pair
		// solves 4x - x = 1, so both are 1/3, and between two pairs w = 1 - 2/3, which is positive
		// as required.
		b[i] = (i % 3 == 0) ? -1.0f : 1.0f;
		lo[i] = 0.0f;
		hi[i] = INF;
	}
	solvers_t solvers;
	for (kaLCP *lcp : {solvers.square.get(), solvers.symmetric.get()}) {
		ASSERT_TRUE(lcp->Solve(A, x, b, lo, hi, nullptr));
		for (int i = 0; i < n; i++) {
			double w = -b[i];
			for (int j = 0; j < n; j++) {
				w += static_cast<double>(A(i, j)) * x[j];
			}
			ASSERT_GE(x[i], -1e-4f) << i;
			// No upper bound is finite, so a variable is either free with w near zero or at 0 with
			// w not negative.
			ASSERT_TRUE(std::fabs(w) <= 1e-3 || (x[i] <= 1e-4f && w >= -1e-3)) << i << " w " << w;
		}
	}
}

TEST_F(LCPTest, MismatchedArgumentsAreRefused) {
	solvers_t solvers;
	kaMatX A = Mat(2, 2, {1, 0, 0, 1});
	const int badBox[2] = {-1, 5};
	struct case_t {
		kaVecX x, b, lo, hi;
		const int *box;
	};
	// In order: b is too short, x is too short, and a box index of 5 points past the two
	// variables. All three give the same message.
	case_t cases[] = {
		{Vec({0, 0}), Vec({1}), Vec({0, 0}), Vec({1, 1}), nullptr},
		{Vec({0}), Vec({1, 1}), Vec({0, 0}), Vec({1, 1}), nullptr},
		{Vec({0, 0}), Vec({1, 1}), Vec({0, 0}), Vec({1, 1}), badBox},
	};
	for (case_t &c : cases) {
		Common().Clear();
		EXPECT_FALSE(solvers.square->Solve(A, c.x, c.b, c.lo, c.hi, c.box));
		EXPECT_EQ(Common().Output(), "kaLCP_Square::Solve: bad arguments\n");
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
