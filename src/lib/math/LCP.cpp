/*
 * Searches for an x within lo and hi for which each component of Ax - b is zero, or is
 * non-negative at a lower bound or non-positive at an upper one. Both solver classes hand their
 * state to one shared driver, which brings in the bounded variables one at a time and calls back
 * into the class to factor, solve, grow and shrink the clamped block. Rows, columns and vectors
 * are reordered together so that the clamped variables always come first. Each solve rebinds the
 * member vectors to scratch storage that lasts only for that call, so one solver object can run
 * only one solve at a time.
 */
#include "lib/math/LCP.h"

#include <cstddef>
#include <cmath>
#include <cstdint>

#include "engine/cvars/CVar.h"
#include "lib/memory/Heap.h"
#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "lib/math/MatX.h"
#include "lib/math/Math.h"
#include "lib/math/VecX.h"
#include "lib/math/simd/SIMD_Processor.h"

#include "lib/math/MathNames.h"

static kaCVar lcp_showFailures("lcp_showFailures", "0", CVAR_SYSTEM | CVAR_BOOL, "show LCP solver failures",
                               kaCmdSystem::ArgCompletion_Boolean);

namespace {

// Tolerance for bounds and residuals, which are absolute quantities. The smaller one below is for
// rates of change, which serve as divisors in the step computation.
const float LCP_NEAR_ZERO = 1e-5f;
const float LCP_DELTA_NEAR_ZERO = 1e-9f;

// Scratch vectors each update of the clamped factor may need (four) plus the gathered column.
const int UPDATE_VECTORS = 5;

/*
	All the working storage of one solve in one block: on the stack for small problems, on the
	heap beyond, so a large matrix cannot overflow the stack through the factor's n x columns
	floats. Blocks are 16-byte aligned and hold whole groups of 4 floats.
*/
class lcpScratch_t {
public:
	// The total has to cover every block that Solve takes. With n = columns = 32 and 8-byte
	// pointers it is 15 * 128 + 4096 + 3 * 128 + 256 = 6656 bytes, which fits on the stack; at 40
	// the factor and vectors alone need 8800 and the heap is used. A new vector in Solve needs the
	// count raised here, or the assert in Take fires.
	lcpScratch_t(const int n, const int columns) {
		const size_t vec = BlockBytes(static_cast<size_t>(n) * sizeof(float));
		const size_t factor = BlockBytes(static_cast<size_t>(n) * static_cast<size_t>(columns) * sizeof(float));
		const size_t ints = BlockBytes(static_cast<size_t>(n) * sizeof(int));
		const size_t pointers = BlockBytes(static_cast<size_t>(n) * sizeof(float *));
		// solution, residual, rhs, bounds, deltas, diagonal, two caches and the update vectors
		size = (10 + UPDATE_VECTORS) * vec + factor + 3 * ints + pointers;
		if (size <= sizeof(stackBytes)) {
			base = stackBytes;
		} else {
			heap = static_cast<unsigned char *>(Mem_Alloc16(size));
			base = heap;
		}
	}
	~lcpScratch_t() {
		if (heap != nullptr) {
			Mem_Free16(heap);
		}
	}
	// A copy would free the heap block twice, or keep a base that points into another object's
	// stackBytes.
	lcpScratch_t(const lcpScratch_t &) = delete;
	lcpScratch_t &operator=(const lcpScratch_t &) = delete;

	float *Floats(const int count) { return static_cast<float *>(Take(static_cast<size_t>(count) * sizeof(float))); }
	int *Ints(const int count) { return static_cast<int *>(Take(static_cast<size_t>(count) * sizeof(int))); }
	float **Pointers(const int count) {
		return static_cast<float **>(Take(static_cast<size_t>(count) * sizeof(float *)));
	}

private:
	static const size_t STACK_BYTES = 8192;

	alignas(16) unsigned char stackBytes[STACK_BYTES];
	unsigned char *heap = nullptr;
	unsigned char *base = nullptr;
	size_t size = 0;
	size_t used = 0;

	// Whole groups of 4 floats, so borrowed bindings may clear their rounded end.
	static size_t BlockBytes(const size_t bytes) { return (bytes + 15) & ~static_cast<size_t>(15); }

	// Hands out consecutive blocks that are released only together, by the destructor. The
	// contents are not cleared, so whoever takes a block must fill it before reading.
	void *Take(const size_t bytes) {
		const size_t block = BlockBytes(bytes);
		kaAssert(used + block <= size);
		void *p = base + used;
		used += block;
		return p;
	}
};

template<class solver_t>
class lcpDriver_t;

} // namespace

/*
==============================================================
	kaLCP_Square: LU factor of the clamped block
==============================================================
*/

class kaLCP_Square : public kaLCP {
public:
	kaLCP_Square();
	~kaLCP_Square() override;

	bool Solve(const kaMatX &A, kaVecX &x, const kaVecX &b, const kaVecX &lo, const kaVecX &hi,
	           const int *boxIndex) override;

private:
	// Read by the driver at compile time to choose the AddClamped signature, the source of the
	// column to solve for and whether the forward caches exist.
	static constexpr bool SYMMETRIC = false;

	// Bound to the caller's own matrix during Solve, so swapping columns here changes A until
	// RestoreColumns has run.
	kaMatX matrix;
	kaVecX rhs;
	kaVecX lowerBounds;
	kaVecX upperBounds;
	kaVecX solution;
	kaVecX residual;
	kaVecX solutionDelta;
	kaVecX residualDelta;
	// Both triangles share this storage: L below the diagonal with an implied unit diagonal, U on
	// and above it. The reciprocals of U's diagonal are kept in clampedDiagonal, so solves
	// multiply instead of divide.
	kaMatX clampedFactor;
	kaVecX clampedDiagonal;
	// Positions are partitioned: [0, unboundedCount) have no bounds and never leave the factor,
	// [unboundedCount, clampedCount) are bounded but currently free to move with zero residual,
	// and the positions from clampedCount up to the driven variable rest at a bound.
	int unboundedCount;
	int clampedCount;
	float **rowPointers;
	int *boxIndices;
	// -1 for a variable at its lower bound, 1 at its upper bound, 0 otherwise. GetMaxStep uses it
	// to decide which sign of residual change would release the variable.
	int *sides;
	// Maps a working position to the caller's index. The box indices stay in the caller's
	// numbering even though their array is reordered.
	int *permutation;
	float *updateScratch[UPDATE_VECTORS];

	bool FactorClamped();
	void SolveClamped(kaVecX &x, const float *r);
	void Swap(int i, int j);
	void AddClamped(int r);
	void RemoveClamped(int r);
	void GetMaxStep(int d, float dir, float &maxStep, int &limit, int &limitSide) const;

	friend class lcpDriver_t<kaLCP_Square>;
};

/*
==============================================================
	kaLCP_Symmetric: LDL' factor of the clamped block
==============================================================
*/

class kaLCP_Symmetric : public kaLCP {
public:
	kaLCP_Symmetric();
	~kaLCP_Symmetric() override;

	bool Solve(const kaMatX &A, kaVecX &x, const kaVecX &b, const kaVecX &lo, const kaVecX &hi,
	           const int *boxIndex) override;

private:
	static constexpr bool SYMMETRIC = true;

	kaMatX matrix;
	kaVecX rhs;
	kaVecX lowerBounds;
	kaVecX upperBounds;
	kaVecX solution;
	kaVecX residual;
	kaVecX solutionDelta;
	kaVecX residualDelta;
	// Unit L is kept below the diagonal and D itself on it, with the reciprocals of D in
	// clampedDiagonal. RemoveClamped needs D as well as its reciprocal, so both must be updated
	// together.
	kaMatX clampedFactor;
	kaVecX clampedDiagonal;
	// Result of the latest forward substitution with L. scaledCache is the same vector divided by
	// D, which is exactly the row of L a variable gets when it joins the block.
	kaVecX forwardCache;
	kaVecX scaledCache;
	int unboundedCount;
	int clampedCount;
	// Number of leading forwardCache entries still valid for the next solve. Any change to a
	// factor row or to the right-hand side must lower it to the first position affected.
	int reusableForwardCount;
	float **rowPointers;
	int *boxIndices;
	int *sides;
	int *permutation;
	float *updateScratch[UPDATE_VECTORS];

	bool FactorClamped();
	void SolveClamped(kaVecX &x, const float *r);
	void Swap(int i, int j);
	void AddClamped(int r, bool useCaches);
	void RemoveClamped(int r);
	void GetMaxStep(int d, float dir, float &maxStep, int &limit, int &limitSide) const;

	friend class lcpDriver_t<kaLCP_Symmetric>;
};

/*
==============================================================
	The pivoting method both solvers share
==============================================================
*/

namespace {

template<class solver_t>
class lcpDriver_t {
public:
	// Returns false for bad arguments or when the unbounded block cannot be factored. Reaching the
	// iteration limit still returns true, with the variables not yet settled set to zero, so true
	// does not mean that every variable met its conditions.
	static bool Solve(solver_t &s, const kaMatX &A, kaVecX &x, const kaVecX &b, const kaVecX &lo,
	                  const kaVecX &hi, const int *boxIndex);
	static void Swap(solver_t &s, int i, int j);
	static void GetMaxStep(const solver_t &s, int d, float dir, float &maxStep, int &limit, int &limitSide);

private:
	static const char *ClassName() { return solver_t::SYMMETRIC ? "kaLCP_Symmetric" : "kaLCP_Square"; }
	static bool CheckArguments(const kaMatX &A, const kaVecX &x, const kaVecX &b, const kaVecX &lo,
	                           const kaVecX &hi, const int *boxIndex);
	static void RestoreColumns(solver_t &s, int n);
};

/*
	The solvers index x, b, lo, hi and the box indices by the matrix size and walk A's rows with
	its column count as stride; anything shorter would be read or written past its end.
*/
template<class solver_t>
bool lcpDriver_t<solver_t>::CheckArguments(const kaMatX &A, const kaVecX &x, const kaVecX &b, const kaVecX &lo,
                                           const kaVecX &hi, const int *boxIndex) {
	const int n = A.GetNumRows();
	if (A.GetNumColumns() < n || b.GetSize() < n || lo.GetSize() < n || hi.GetSize() < n) {
		return false;
	}
	bool allUnbounded = true;
	for (int k = 0; k < n; k++) {
		if (lo[k] != -kaMath::INFINITY || hi[k] != kaMath::INFINITY) {
			allUnbounded = false;
			break;
		}
	}
	// Only the all-unbounded result resizes x; every other path writes x in place.
	if (!allUnbounded && x.GetSize() < n) {
		return false;
	}
	if (boxIndex != nullptr) {
		for (int k = 0; k < n; k++) {
			// Only the upper end is checked because a negative index is valid and means that the
			// variable's bounds are not scaled.
			if (boxIndex[k] >= n) {
				return false;
			}
		}
	}
	return true;
}

template<class solver_t>
void lcpDriver_t<solver_t>::Swap(solver_t &s, int i, int j) {
	if (i == j) {
		return;
	}
	// Exchanging the row pointers and then the columns applies the same permutation to both sides
	// of the matrix, so a diagonal entry stays on the diagonal. The factor and the delta vectors
	// are not touched: the callers repair the factor, and the deltas are recomputed before each
	// step.
	float *tmp = s.rowPointers[i];
	s.rowPointers[i] = s.rowPointers[j];
	s.rowPointers[j] = tmp;

	// Rows stay where they are in memory; only the columns follow the variables.
	const int n = s.matrix.GetNumRows();
	const int stride = s.matrix.GetNumColumns();
	float *m = s.matrix.ToFloatPtr();
	for (int k = 0; k < n; k++) {
		float *row = m + k * stride;
		const float t = row[i];
		row[i] = row[j];
		row[j] = t;
	}

	auto swapFloat = [i, j](kaVecX &v) {
		const float t = v[i];
		v[i] = v[j];
		v[j] = t;
	};
	swapFloat(s.rhs);
	swapFloat(s.lowerBounds);
	swapFloat(s.upperBounds);
	swapFloat(s.residual);
	swapFloat(s.solution);

	auto swapInt = [i, j](int *a) {
		const int t = a[i];
		a[i] = a[j];
		a[j] = t;
	};
	if (s.boxIndices != nullptr) {
		swapInt(s.boxIndices);
	}
	swapInt(s.sides);
	swapInt(s.permutation);
}

template<class solver_t>
void lcpDriver_t<solver_t>::GetMaxStep(const solver_t &s, int d, float dir, float &maxStep, int &limit,
                                       int &limitSide) {
	// A later candidate wins only with a strictly shorter step.
	if (std::fabs(s.residualDelta[d]) > LCP_DELTA_NEAR_ZERO) {
		// The step that brings the driven residual to zero. A residual of -4 that changes by 2 per
		// unit gives a step of 2. If the residual hardly reacts, the zero step in the other branch
		// makes Solve give up on this variable.
		maxStep = -s.residual[d] / s.residualDelta[d];
	} else {
		maxStep = 0.0f;
	}
	limit = d;
	limitSide = 0;

	// The driven variable may hit its own bound first. With a step of 2 so far, a value of 0, dir
	// 1 and an upper bound of 1.5, the step becomes 1.5 and limitSide 1.
	if (dir < 0.0f) {
		if (s.lowerBounds[d] != -kaMath::INFINITY) {
			const float t = (s.lowerBounds[d] - s.solution[d]) / dir;
			if (t < maxStep) {
				maxStep = t;
				limitSide = -1;
			}
		}
	} else {
		if (s.upperBounds[d] != kaMath::INFINITY) {
			const float t = (s.upperBounds[d] - s.solution[d]) / dir;
			if (t < maxStep) {
				maxStep = t;
				limitSide = 1;
			}
		}
	}

	// Clamped variables move along to keep their residuals at zero, and the first to reach a bound
	// limits the step. Starting at unboundedCount leaves out the variables that have no bounds to
	// hit.
	for (int k = s.unboundedCount; k < s.clampedCount; k++) {
		if (s.solutionDelta[k] < -LCP_DELTA_NEAR_ZERO) {
			if (s.lowerBounds[k] != -kaMath::INFINITY) {
				const float t = (s.lowerBounds[k] - s.solution[k]) / s.solutionDelta[k];
				if (t < maxStep) {
					maxStep = t;
					limit = k;
					limitSide = -1;
				}
			}
		} else if (s.solutionDelta[k] > LCP_DELTA_NEAR_ZERO) {
			if (s.upperBounds[k] != kaMath::INFINITY) {
				const float t = (s.upperBounds[k] - s.solution[k]) / s.solutionDelta[k];
				if (t < maxStep) {
					maxStep = t;
					limit = k;
					limitSide = 1;
				}
			}
		}
	}

	// A variable at its lower bound holds a non-negative residual and one at its upper bound a
	// non-positive residual, so only a change toward zero matters. A residual of 3 falling by 1.5
	// per unit limits the step to 2, where the variable must join the clamped block.
	for (int k = s.clampedCount; k < d; k++) {
		if (s.sides[k] == -1) {
			if (s.residualDelta[k] >= -LCP_DELTA_NEAR_ZERO) {
				continue;
			}
		} else if (s.sides[k] == 1) {
			if (s.residualDelta[k] <= LCP_DELTA_NEAR_ZERO) {
				continue;
			}
		} else {
			continue;
		}
		// Held at zero: it can never leave its bound.
		if (s.lowerBounds[k] >= -LCP_NEAR_ZERO && s.upperBounds[k] <= LCP_NEAR_ZERO) {
			continue;
		}
		const float t = -s.residual[k] / s.residualDelta[k];
		if (t < maxStep) {
			maxStep = t;
			limit = k;
			limitSide = 0;
		}
	}
}

// Puts A's columns back in the caller's order; rows never moved.
template<class solver_t>
void lcpDriver_t<solver_t>::RestoreColumns(solver_t &s, int n) {
	const int stride = s.matrix.GetNumColumns();
	float *m = s.matrix.ToFloatPtr();
	// Settles one column per pass: positions below j are already final, so the search can start at
	// j. The permutation is consumed on the way, which is why Solve writes x through it before
	// calling this.
	for (int j = 0; j < n; j++) {
		int p = j;
		while (s.permutation[p] != j) {
			p++;
		}
		if (p == j) {
			continue;
		}
		for (int k = 0; k < n; k++) {
			float *row = m + k * stride;
			const float t = row[j];
			row[j] = row[p];
			row[p] = t;
		}
		const int t = s.permutation[j];
		s.permutation[j] = s.permutation[p];
		s.permutation[p] = t;
	}
}

template<class solver_t>
bool lcpDriver_t<solver_t>::Solve(solver_t &s, const kaMatX &A, kaVecX &x, const kaVecX &b, const kaVecX &lo,
                                  const kaVecX &hi, const int *boxIndex) {
	const int n = A.GetNumRows();
	if (n <= 0) {
		return true;
	}
	if (!CheckArguments(A, x, b, lo, hi, boxIndex)) {
		kaLib::Printf("%s::Solve: bad arguments\n", ClassName());
		return false;
	}
	const int columns = A.GetNumColumns();
	kaSIMDProcessor *simd = SIMDProcessor;

	lcpScratch_t scratch(n, columns);

	s.solution.SetData(n, scratch.Floats(n));
	s.residual.SetData(n, scratch.Floats(n));
	s.rhs.SetData(n, scratch.Floats(n));
	s.lowerBounds.SetData(n, scratch.Floats(n));
	s.upperBounds.SetData(n, scratch.Floats(n));

	if (boxIndex != nullptr) {
		s.boxIndices = scratch.Ints(n);
		for (int k = 0; k < n; k++) {
			s.boxIndices[k] = boxIndex[k];
		}
	} else {
		s.boxIndices = nullptr;
	}

	// The caller's storage, worked on in place and put back before returning.
	s.matrix.SetData(n, columns, const_cast<float *>(A.ToFloatPtr()));

	simd->Zero16(s.solution.ToFloatPtr(), n);
	simd->Zero16(s.residual.ToFloatPtr(), n);
	simd->Copy16(s.rhs.ToFloatPtr(), b.ToFloatPtr(), n);
	simd->Copy16(s.lowerBounds.ToFloatPtr(), lo.ToFloatPtr(), n);
	simd->Copy16(s.upperBounds.ToFloatPtr(), hi.ToFloatPtr(), n);

	s.rowPointers = scratch.Pointers(n);
	s.sides = scratch.Ints(n);
	s.permutation = scratch.Ints(n);
	for (int k = 0; k < n; k++) {
		s.rowPointers[k] = s.matrix[k];
		s.sides[k] = 0;
		s.permutation[k] = k;
	}

	// Gathers the unbounded variables at the front, where they can be factored and solved as one
	// block without any stepping.
	s.unboundedCount = 0;
	for (int k = 0; k < n; k++) {
		if (s.lowerBounds[k] == -kaMath::INFINITY && s.upperBounds[k] == kaMath::INFINITY) {
			Swap(s, s.unboundedCount, k);
			s.unboundedCount++;
		}
	}

	int boxStart = n;
	if (s.boxIndices != nullptr) {
		// Moves the variables with scaled bounds to the end so that the others are solved first.
		// Walking downward means that whatever the swap brings to k has already been examined.
		for (int k = n - 1; k >= s.unboundedCount; k--) {
			if (s.boxIndices[k] >= 0 &&
			    (s.lowerBounds[k] != -kaMath::INFINITY || s.upperBounds[k] != kaMath::INFINITY)) {
				boxStart--;
				Swap(s, boxStart, k);
			}
		}
	}

	s.clampedFactor.SetData(n, columns, scratch.Floats(n * columns));
	s.clampedDiagonal.SetData(n, scratch.Floats(n));
	if constexpr (solver_t::SYMMETRIC) {
		s.forwardCache.SetData(n, scratch.Floats(n));
		s.scaledCache.SetData(n, scratch.Floats(n));
		s.reusableForwardCount = 0;
	}
	for (int k = 0; k < UPDATE_VECTORS; k++) {
		s.updateScratch[k] = scratch.Floats(n);
	}

	s.clampedCount = s.unboundedCount;
	if (s.unboundedCount > 0) {
		if (!s.FactorClamped()) {
			kaLib::Printf("%s::Solve: unbounded factorization failed\n", ClassName());
			RestoreColumns(s, n);
			return false;
		}
		// Solves the unbounded variables while all bounded ones are still zero. Later steps adjust
		// these values as each bounded variable is driven.
		s.SolveClamped(s.solution, s.rhs.ToFloatPtr());
		// When every variable is unbounded, each earlier swap was of a position with itself, so
		// the solution is already in the caller's order and the columns need no restoring.
		if (s.unboundedCount == n) {
			x = s.solution;
			return true;
		}
	}

	s.solutionDelta.SetData(n, scratch.Floats(n));
	s.residualDelta.SetData(n, scratch.Floats(n));
	int ignoredCount = 0;
	int failedAt = -1;

	for (int i = s.unboundedCount; i < n; i++) {
		if constexpr (solver_t::SYMMETRIC) {
			// The right-hand side of the clamped solve is the row of the driven variable, so
			// nothing cached for the previous one can be reused.
			s.reusableForwardCount = 0;
		}

		// Publishes the values found so far in the caller's numbering, because the box indices
		// refer to it, then turns the bounds into multiples of them. Bounds of -0.5 and 0.5 with a
		// scale of -10 become -5 and 5; the absolute values keep zero inside the range. This
		// happens once, so later movement of the referenced variable does not change these bounds.
		if (i == boxStart) {
			for (int k = 0; k < i; k++) {
				x[s.permutation[k]] = s.solution[k];
			}
			for (int k = i; k < n; k++) {
				const float scale = x[s.boxIndices[k]];
				if (s.lowerBounds[k] != -kaMath::INFINITY) {
					s.lowerBounds[k] = -std::fabs(s.lowerBounds[k] * scale);
				}
				if (s.upperBounds[k] != kaMath::INFINITY) {
					s.upperBounds[k] = std::fabs(s.upperBounds[k] * scale);
				}
			}
		}

		float dot;
		// Variable i and all later ones are still zero, so the first i terms give the full
		// residual of row i.
		simd->Dot(dot, s.rowPointers[i], s.solution.ToFloatPtr(), i);
		s.residual[i] = dot - s.rhs[i];

		// Zero is already an acceptable value here: the variable sits on a lower bound at zero and
		// the residual has the sign allowed there. The next test is the mirror image for an upper
		// bound at zero.
		if (s.lowerBounds[i] >= -LCP_NEAR_ZERO && s.residual[i] >= -LCP_NEAR_ZERO) {
			s.sides[i] = -1;
			continue;
		}
		if (s.upperBounds[i] <= LCP_NEAR_ZERO && s.residual[i] <= LCP_NEAR_ZERO) {
			s.sides[i] = 1;
			continue;
		}
		// The residual is already zero, so the variable joins the block without moving. No clamped
		// solve was made for its row, hence no caches to use.
		if (std::fabs(s.residual[i]) <= LCP_NEAR_ZERO) {
			s.sides[i] = 0;
			if constexpr (solver_t::SYMMETRIC) {
				s.AddClamped(i, false);
			} else {
				s.AddClamped(i);
			}
			continue;
		}

		if (s.maxIterations < 1) {
			failedAt = i;
			break;
		}

		// Each pass moves variable i as far as possible before some variable changes state, then
		// updates the factor and tries again. It ends when i itself is the limit, by reaching zero
		// residual or a bound. Until then every swap involves positions below i, so i stays where
		// it is.
		for (int steps = 0;;) {
			// Raising x[i] is the way to raise a negative residual, and lowering it the way to
			// reduce a positive one.
			const float dir = s.residual[i] <= 0.0f ? 1.0f : -1.0f;
			s.solutionDelta[i] = dir;

			const int c = s.clampedCount;
			if (c > 0) {
				if constexpr (solver_t::SYMMETRIC) {
					s.SolveClamped(s.solutionDelta, s.rowPointers[i]);
				} else {
					// Column i of the working matrix, gathered so the clamped solve reads it contiguously.
					float *column = s.updateScratch[UPDATE_VECTORS - 1];
					for (int k = 0; k < c; k++) {
						column[k] = s.rowPointers[k][i];
					}
					s.SolveClamped(s.solutionDelta, column);
				}
				// Keeping the clamped residuals at zero requires the clamped part to move by minus
				// dir times the solved vector. For dir -1 the signs cancel and the solve result is
				// already right.
				if (dir > 0.0f) {
					float *delta = s.solutionDelta.ToFloatPtr();
					for (int k = 0; k < c; k++) {
						delta[k] = -delta[k];
					}
				}
			}

			// Only rows from c on are needed, since the clamped residuals do not change by
			// construction. Solution changes outside the clamped block are zero except for
			// variable i, which is added separately.
			for (int k = c; k <= i; k++) {
				simd->Dot(dot, s.rowPointers[k], s.solutionDelta.ToFloatPtr(), c);
				s.residualDelta[k] = dot + s.rowPointers[k][i] * s.solutionDelta[i];
			}

			float maxStep;
			int limit;
			int limitSide;
			s.GetMaxStep(i, dir, maxStep, limit, limitSide);

			// No progress is possible, so the variable is given up at zero. Collapsing its bounds
			// to zero also makes GetMaxStep pass over it, and it cannot stop later variables.
			if (maxStep <= 0.0f) {
				ignoredCount++;
				s.lowerBounds[i] = 0.0f;
				s.upperBounds[i] = 0.0f;
				s.solution[i] = 0.0f;
				s.sides[i] = -1;
				break;
			}

			simd->MulAdd(s.solution.ToFloatPtr(), maxStep, s.solutionDelta.ToFloatPtr(), c);
			s.solution[i] += maxStep * s.solutionDelta[i];
			simd->MulAdd(s.residual.ToFloatPtr() + c, maxStep, s.residualDelta.ToFloatPtr() + c, i - c + 1);

			s.sides[limit] = limitSide;
			// Side 0 means a residual reached zero, so the variable enters the factor. The caches
			// match only the row just solved for, that of i, so any other variable needs a fresh
			// solve.
			if (limitSide == 0) {
				s.residual[limit] = 0.0f;
				if constexpr (solver_t::SYMMETRIC) {
					s.AddClamped(limit, limit == i);
				} else {
					s.AddClamped(limit);
				}
			} else {
				// Stores the bound itself rather than the stepped value, which rounding may leave
				// slightly off. Variable i was never in the factor, so only another variable has
				// to be removed.
				s.solution[limit] = limitSide < 0 ? s.lowerBounds[limit] : s.upperBounds[limit];
				if (limit != i) {
					s.RemoveClamped(limit);
				}
			}

			if (limit == i) {
				break;
			}
			steps++;
			// The limit applies to each driven variable separately, not to the solve as a whole.
			if (steps >= s.maxIterations) {
				failedAt = i;
				break;
			}
		}
		if (failedAt >= 0) {
			break;
		}
	}

	const int bounded = n - s.unboundedCount;
	if (ignoredCount > 0 && lcp_showFailures.GetBool()) {
		kaLib::Printf("%s::Solve: %d of %d bounded variables ignored\n", ClassName(), ignoredCount, bounded);
	}
	if (failedAt >= 0) {
		if (lcp_showFailures.GetBool()) {
			kaLib::Printf("%s::Solve: %s (%d of %d bounded variables ignored)\n", ClassName(),
			              va("max iterations %d", s.maxIterations), n - failedAt, bounded);
		}
		// The variable that ran out of steps and all those not yet reached are returned as zero,
		// while earlier ones keep their current values.
		for (int k = failedAt; k < n; k++) {
			s.solution[k] = 0.0f;
		}
	}

	for (int k = 0; k < n; k++) {
		x[s.permutation[k]] = s.solution[k];
	}
	RestoreColumns(s, n);
	return true;
}

} // namespace

/*
==============================================================
	kaLCP
==============================================================
*/

kaLCP *kaLCP::AllocSquare() {
	// The caller owns the returned object; the destructor is virtual, so it can be deleted through
	// the base pointer.
	kaLCP *lcp = new kaLCP_Square;
	lcp->SetMaxIterations(32);
	return lcp;
}

kaLCP *kaLCP::AllocSymmetric() {
	kaLCP *lcp = new kaLCP_Symmetric;
	lcp->SetMaxIterations(32);
	return lcp;
}

kaLCP::~kaLCP() {
}

void kaLCP::SetMaxIterations(int max) {
	// With a limit below 1, Solve stops at the first variable that would have to be driven.
	// Variables that are acceptable at zero still pass.
	maxIterations = max;
}

int kaLCP::GetMaxIterations() {
	return maxIterations;
}

/*
==============================================================
	kaLCP_Square
==============================================================
*/

kaLCP_Square::kaLCP_Square()
	: unboundedCount(0), clampedCount(0), rowPointers(nullptr), boxIndices(nullptr), sides(nullptr),
	  permutation(nullptr), updateScratch{} {
	maxIterations = 32;
}

// The bound vectors refer to released stack or scratch blocks; their release test never frees them.
kaLCP_Square::~kaLCP_Square() {
}

bool kaLCP_Square::Solve(const kaMatX &A, kaVecX &x, const kaVecX &b, const kaVecX &lo, const kaVecX &hi,
                         const int *boxIndex) {
	return lcpDriver_t<kaLCP_Square>::Solve(*this, A, x, b, lo, hi, boxIndex);
}

void kaLCP_Square::Swap(int i, int j) {
	lcpDriver_t<kaLCP_Square>::Swap(*this, i, j);
}

void kaLCP_Square::GetMaxStep(int d, float dir, float &maxStep, int &limit, int &limitSide) const {
	lcpDriver_t<kaLCP_Square>::GetMaxStep(*this, d, dir, maxStep, limit, limitSide);
}

bool kaLCP_Square::FactorClamped() {
	const int c = clampedCount;
	if (c <= 0) {
		return true;
	}
	float *diag = clampedDiagonal.ToFloatPtr();
	for (int r = 0; r < c; r++) {
		float *row = clampedFactor[r];
		for (int k = 0; k < c; k++) {
			row[k] = rowPointers[r][k];
		}
	}
	// No pivoting: the clamped block of a well-posed problem keeps non-zero pivots.
	for (int k = 0; k < c; k++) {
		float *rowK = clampedFactor[k];
		const float p = rowK[k];
		if (p == 0.0f) {
			return false;
		}
		const float invP = 1.0f / p;
		diag[k] = invP;
		// The multipliers must be stored before the trailing block is reduced with them. For rows
		// (4, 2) and (2, 3) the multiplier is 0.5, the second pivot is 3 - 2 * 0.5 = 2, and diag
		// holds 0.25 and 0.5.
		for (int r = k + 1; r < c; r++) {
			clampedFactor[r][k] *= invP;
		}
		for (int r = k + 1; r < c; r++) {
			float *rowR = clampedFactor[r];
			const float l = rowR[k];
			for (int j = k + 1; j < c; j++) {
				rowR[j] -= rowK[j] * l;
			}
		}
	}
	return true;
}

void kaLCP_Square::SolveClamped(kaVecX &x, const float *r) {
	const int c = clampedCount;
	float *xp = x.ToFloatPtr();
	const float *diag = clampedDiagonal.ToFloatPtr();
	// Forward substitution with the unit L, then back substitution with U. For the factor of (4,
	// 2) and (2, 3) and r = (8, 7), the first pass gives (8, 3) and the second 3 * 0.5 = 1.5 and
	// (8 - 2 * 1.5) * 0.25 = 1.25.
	for (int k = 0; k < c; k++) {
		const float *row = clampedFactor[k];
		float sum = r[k];
		for (int j = 0; j < k; j++) {
			sum -= row[j] * xp[j];
		}
		xp[k] = sum;
	}
	for (int k = c - 1; k >= 0; k--) {
		const float *row = clampedFactor[k];
		float sum = xp[k];
		for (int j = k + 1; j < c; j++) {
			sum -= row[j] * xp[j];
		}
		xp[k] = sum * diag[k];
	}
}

// Extends the factor by one row and column and leaves the existing entries alone, which is valid
// because the variable is placed directly behind the block. Its cost is far below that of
// factoring again.
void kaLCP_Square::AddClamped(int r) {
	const int c = clampedCount;
	if (r != c) {
		Swap(c, r);
	}
	float *diag = clampedDiagonal.ToFloatPtr();
	float *rowC = clampedFactor[c];
	// New row of L.
	for (int k = 0; k < c; k++) {
		float sum = rowPointers[c][k];
		for (int j = 0; j < k; j++) {
			sum -= rowC[j] * clampedFactor[j][k];
		}
		rowC[k] = sum * diag[k];
	}
	// New column of U.
	for (int k = 0; k <= c; k++) {
		const float *rowK = clampedFactor[k];
		float sum = rowPointers[k][c];
		for (int j = 0; j < k; j++) {
			sum -= rowK[j] * clampedFactor[j][c];
		}
		clampedFactor[k][c] = sum;
	}
	// A zero pivot would turn into an infinity that poisons every later solve; the variable
	// keeps its place but contributes no pivot, as in the symmetric solver.
	if (rowC[c] == 0.0f) {
		kaLib::Printf("kaLCP_Square::AddClamped: updating factorization failed\n");
		diag[c] = 0.0f;
	} else {
		diag[c] = 1.0f / rowC[c];
	}
	clampedCount++;
}

void kaLCP_Square::RemoveClamped(int r) {
	clampedCount--;
	const int c = clampedCount;
	// Dropping the last variable needs no update: the leading part of the factor is already the
	// factor of the smaller block.
	if (r == c) {
		return;
	}
	float *y1 = updateScratch[0];
	float *y2 = updateScratch[1];
	float *z1 = updateScratch[2];
	float *z2 = updateScratch[3];
	float *diag = clampedDiagonal.ToFloatPtr();

	// The old row and column have to be saved before Swap overwrites them. The factor itself is
	// not permuted; it still describes the block with the removed variable at r, and the update
	// below turns it into the one with the former last variable there.
	for (int k = 0; k < c; k++) {
		y1[k] = -rowPointers[k][r];
		y2[k] = 0.0f;
		z1[k] = 0.0f;
		z2[k] = -rowPointers[r][k];
	}
	y2[r] = 1.0f;
	z1[r] = 1.0f;

	Swap(r, c);

	// The block changed by y1 z1' + y2 z2': the new column r minus the old, and the new row r
	// minus the old without its diagonal entry.
	for (int k = 0; k < c; k++) {
		y1[k] += rowPointers[k][r];
		z2[k] += rowPointers[r][k];
	}
	// The diagonal change is already in y1 and must not count twice. Reducing a block with
	// diagonal 4 and 5 to its second variable gives y1 = 1 and a pivot of 4 + 1 = 5; leaving z2[r]
	// at 1 would make it 6.
	z2[r] = 0.0f;

	// Before r, y2 and z1 are zero, so only column r of U and row r of L change. z2 is reduced
	// with the new row of U but y1 with the old column of L, so that the product p * q is counted
	// once. That is why the L entry is updated last.
	for (int k = 0; k < r; k++) {
		const float p = y1[k];
		const float q = z2[k] * diag[k];
		float *rowK = clampedFactor[k];
		rowK[r] += p;
		for (int j = k + 1; j < c; j++) {
			z2[j] -= q * rowK[j];
		}
		for (int j = k + 1; j < c; j++) {
			y1[j] -= p * clampedFactor[j][k];
		}
		clampedFactor[r][k] += q;
	}

	// From r on, both rank-one changes are applied in a single sweep: each pivot and each entry
	// takes the first change and then the second. Intermediate values are kept in double to limit
	// the rounding that builds up over repeated updates.
	for (int k = r; k < c; k++) {
		float *rowK = clampedFactor[k];
		double d = static_cast<double>(rowK[k]) + static_cast<double>(y1[k]) * z1[k];
		if (d == 0.0) {
			kaLib::Printf("kaLCP_Square::RemoveClamped: updating factorization failed\n");
			return;
		}
		const double beta1 = z1[k] / d;
		d += static_cast<double>(y2[k]) * z2[k];
		if (d == 0.0) {
			kaLib::Printf("kaLCP_Square::RemoveClamped: updating factorization failed\n");
			return;
		}
		const double beta2 = z2[k] / d;
		rowK[k] = static_cast<float>(d);
		diag[k] = static_cast<float>(1.0 / d);

		for (int j = k + 1; j < c; j++) {
			double t = static_cast<double>(rowK[j]) + static_cast<double>(y1[k]) * z1[j];
			z1[j] = static_cast<float>(z1[j] - beta1 * t);
			t += static_cast<double>(y2[k]) * z2[j];
			z2[j] = static_cast<float>(z2[j] - beta2 * t);
			rowK[j] = static_cast<float>(t);
		}
		for (int j = k + 1; j < c; j++) {
			float *rowJ = clampedFactor[j];
			y1[j] = static_cast<float>(y1[j] - static_cast<double>(y1[k]) * rowJ[k]);
			const double t = static_cast<double>(rowJ[k]) + static_cast<double>(y1[j]) * beta1;
			// Uses t, the entry of L after the first change but before the second, because the
			// second update has to work on the result of the first.
			y2[j] = static_cast<float>(y2[j] - static_cast<double>(y2[k]) * t);
			rowJ[k] = static_cast<float>(t + static_cast<double>(y2[j]) * beta2);
		}
	}
}

/*
==============================================================
	kaLCP_Symmetric
==============================================================
*/

kaLCP_Symmetric::kaLCP_Symmetric()
	: unboundedCount(0), clampedCount(0), reusableForwardCount(0), rowPointers(nullptr), boxIndices(nullptr),
	  sides(nullptr), permutation(nullptr), updateScratch{} {
	maxIterations = 32;
}

kaLCP_Symmetric::~kaLCP_Symmetric() {
}

bool kaLCP_Symmetric::Solve(const kaMatX &A, kaVecX &x, const kaVecX &b, const kaVecX &lo, const kaVecX &hi,
                            const int *boxIndex) {
	return lcpDriver_t<kaLCP_Symmetric>::Solve(*this, A, x, b, lo, hi, boxIndex);
}

void kaLCP_Symmetric::Swap(int i, int j) {
	lcpDriver_t<kaLCP_Symmetric>::Swap(*this, i, j);
}

void kaLCP_Symmetric::GetMaxStep(int d, float dir, float &maxStep, int &limit, int &limitSide) const {
	lcpDriver_t<kaLCP_Symmetric>::GetMaxStep(*this, d, dir, maxStep, limit, limitSide);
}

bool kaLCP_Symmetric::FactorClamped() {
	// A new factor invalidates every cached forward entry.
	reusableForwardCount = 0;
	const int c = clampedCount;
	for (int r = 0; r < c; r++) {
		float *row = clampedFactor[r];
		for (int k = 0; k < c; k++) {
			row[k] = rowPointers[r][k];
		}
	}
	return SIMDProcessor->MatX_LDLTFactor(clampedFactor, clampedDiagonal, c);
}

void kaLCP_Symmetric::SolveClamped(kaVecX &x, const float *r) {
	const int c = clampedCount;
	kaSIMDProcessor *simd = SIMDProcessor;
	// The leading entries of the forward substitution are shared by the solves made while one
	// variable is driven, as long as the factor's leading rows have not changed.
	simd->MatX_LowerTriangularSolve(clampedFactor, forwardCache.ToFloatPtr(), r, c, reusableForwardCount);
	simd->Mul(scaledCache.ToFloatPtr(), forwardCache.ToFloatPtr(), clampedDiagonal.ToFloatPtr(), c);
	simd->MatX_LowerTriangularSolveTranspose(clampedFactor, x.ToFloatPtr(), scaledCache.ToFloatPtr(), c);
	// The whole forward vector is now valid. AddClamped and RemoveClamped cut this count back when
	// they alter the factor, so the next solve for the same variable recomputes only the tail.
	reusableForwardCount = c;
}

void kaLCP_Symmetric::AddClamped(int r, bool useCaches) {
	const int c = clampedCount;
	kaSIMDProcessor *simd = SIMDProcessor;
	if (c < reusableForwardCount) {
		reusableForwardCount = c;
	}
	if (r != c) {
		Swap(c, r);
	}
	float *rowC = clampedFactor[c];
	float *diag = clampedDiagonal.ToFloatPtr();
	float dot;
	if (useCaches) {
		// The variable joins right after its own clamped solve: its factor row is already there.
		for (int k = 0; k < c; k++) {
			rowC[k] = scaledCache[k];
		}
		simd->Dot(dot, scaledCache.ToFloatPtr(), forwardCache.ToFloatPtr(), c);
	} else {
		float *y = updateScratch[0];
		simd->MatX_LowerTriangularSolve(clampedFactor, y, rowPointers[c], c, 0);
		simd->Mul(rowC, y, diag, c);
		simd->Dot(dot, rowC, y, c);
	}
	// The pivot is what remains of the diagonal after the existing variables are eliminated. With
	// one variable of pivot 4, a coupling of 2 and a diagonal of 3, y is 2, the row entry 0.5, and
	// d = 3 - 0.5 * 2 = 2.
	const float d = rowPointers[c][c] - dot;
	if (d != 0.0f) {
		rowC[c] = d;
		diag[c] = 1.0f / d;
	} else {
		// No pivot: a zero reciprocal keeps later solves finite instead of reading a stale one.
		kaLib::Printf("kaLCP_Symmetric::AddClamped: updating factorization failed\n");
		rowC[c] = 0.0f;
		diag[c] = 0.0f;
	}
	clampedCount++;
}

void kaLCP_Symmetric::RemoveClamped(int r) {
	kaSIMDProcessor *simd = SIMDProcessor;
	// Swapping another variable into r changes the right-hand side and factor rows from r on. With
	// five entries cached and r = 2, only the first two survive.
	if (reusableForwardCount > r) {
		reusableForwardCount = r;
	}
	clampedCount--;
	const int c = clampedCount;
	if (r == c) {
		return;
	}

	Swap(r, c);

	float *diag = clampedDiagonal.ToFloatPtr();
	float *g = updateScratch[0];
	float *y = updateScratch[1];
	float *g1 = updateScratch[2];
	float *g2 = updateScratch[3];

	// With r at the front no earlier rows of L are involved, so the change is simply the new row
	// minus the old one, read from the matrix after the swap.
	if (r == 0) {
		if (c == 1) {
			const float d = rowPointers[0][0];
			if (d == 0.0f) {
				kaLib::Printf("kaLCP_Symmetric::RemoveClamped: updating factorization failed\n");
				return;
			}
			clampedFactor[0][0] = d;
			diag[0] = 1.0f / d;
			return;
		}
		// The removed variable now sits at position c.
		g[0] = rowPointers[0][0] - rowPointers[c][c];
		for (int k = 1; k < c; k++) {
			g[k] = rowPointers[0][k] - rowPointers[c][k];
		}
	} else {
		float *rowR = clampedFactor[r];
		// The rows before r are unaffected, so the new row r of L is found by solving against
		// them. If r is now the last position, only its pivot remains to be computed.
		simd->MatX_LowerTriangularSolve(clampedFactor, y, rowPointers[r], r, 0);
		simd->Mul(rowR, y, diag, r);
		if (r == c - 1) {
			float dot;
			simd->Dot(dot, rowR, y, r);
			const float d = rowPointers[r][r] - dot;
			if (d == 0.0f) {
				kaLib::Printf("kaLCP_Symmetric::RemoveClamped: updating factorization failed\n");
				return;
			}
			rowR[r] = d;
			diag[r] = 1.0f / d;
			return;
		}
		// y becomes the new row r of L times D, so that the loop below can form the products L D
		// L' with plain dot products.
		for (int k = 0; k < r; k++) {
			y[k] = rowR[k] * clampedFactor[k][k];
		}
		// g is the difference between the wanted row r and what the factor yields with its new
		// leading entries but the old pivot and column at r. rowR[r] must therefore still hold the
		// old D here.
		for (int k = r; k < c; k++) {
			const float *rowK = clampedFactor[k];
			double sum = k == r ? rowR[r] : rowR[r] * rowK[r];
			for (int j = 0; j < r; j++) {
				sum += rowK[j] * y[j];
			}
			g[k] = static_cast<float>(rowPointers[r][k] - sum);
		}
	}

	// The change of row and column r as g1 g1' - g2 g2'.
	const float S = kaMath::SQRT_1OVER2;
	// The halved diagonal compensates for being counted by both the row and the column. For g[r] =
	// 2, g1[r] is 2 * S and g2[r] is 0, and the difference of the squares is 4 * 0.5 = 2, as
	// required.
	g1[r] = (0.5f * g[r] + 1.0f) * S;
	g2[r] = (0.5f * g[r] - 1.0f) * S;
	for (int k = r + 1; k < c; k++) {
		g1[k] = g2[k] = g[k] * S;
	}

	double alpha1 = 1.0;
	double alpha2 = -1.0;
	// Adds g1 g1' and subtracts g2 g2' in one sweep over the columns from r on; the columns before
	// r are already final. alpha1 and alpha2 carry the weight of each change that is still left
	// for the remaining columns.
	for (int k = r; k < c; k++) {
		float *rowK = clampedFactor[k];
		const double p1 = g1[k];
		const double dk = rowK[k];
		const double d1 = dk + alpha1 * p1 * p1;
		if (d1 == 0.0) {
			kaLib::Printf("kaLCP_Symmetric::RemoveClamped: updating factorization failed\n");
			return;
		}
		// The order matters: beta1 needs alpha1 already divided by the new pivot, while the next
		// column needs it also multiplied by the old one.
		alpha1 /= d1;
		const double beta1 = p1 * alpha1;
		alpha1 *= dk;

		const double p2 = g2[k];
		const double d2 = d1 + alpha2 * p2 * p2;
		if (d2 == 0.0) {
			kaLib::Printf("kaLCP_Symmetric::RemoveClamped: updating factorization failed\n");
			return;
		}
		rowK[k] = static_cast<float>(d2);
		diag[k] = static_cast<float>(1.0 / d2);
		alpha2 /= d2;
		const double beta2 = p2 * alpha2;
		alpha2 *= d1;

		for (int j = k + 1; j < c; j++) {
			float *rowJ = clampedFactor[j];
			// g1[j] must be reduced with the old entry of L, and g2[j] with t, the entry after the
			// first change. Storing the final entry any earlier would feed the wrong value into
			// these reductions.
			g1[j] = static_cast<float>(g1[j] - p1 * rowJ[k]);
			const double t = static_cast<double>(rowJ[k]) + static_cast<double>(g1[j]) * beta1;
			g2[j] = static_cast<float>(g2[j] - p2 * t);
			rowJ[k] = static_cast<float>(t + static_cast<double>(g2[j]) * beta2);
		}
	}
}
