#pragma once

class kaMatX;
class kaVecX;

/*
==============================================================
	kaLCP

	Box-constrained mixed linear complementarity: find x and w = A x - b with lo <= x <= hi and,
	per variable, x at its lower bound with w >= 0, at its upper bound with w <= 0, or strictly
	inside with w = 0. An absent bound is -/+kaMath::INFINITY. A variable may name another
	variable (its box index) whose solution magnitude scales its finite bounds.

	The square solver takes any square A and keeps an LU factor of the clamped block; the
	symmetric solver needs a symmetric A and keeps an LDL' factor. A's storage is worked on in
	place and handed back in the caller's order; the floats after its last entry up to the next
	multiple of 4 are cleared, as for any borrowed binding.
==============================================================
*/

class kaLCP {
public:
	static kaLCP *AllocSquare();
	static kaLCP *AllocSymmetric();

	virtual ~kaLCP();

	// False only when the block of unbounded variables cannot be factored (x not written).
	// boxIndex is null or holds, per variable, a negative value or the index of another variable.
	virtual bool Solve(const kaMatX &A, kaVecX &x, const kaVecX &b, const kaVecX &lo, const kaVecX &hi,
	                   const int *boxIndex = nullptr) = 0;
	virtual void SetMaxIterations(int max);
	virtual int GetMaxIterations();

protected:
	int maxIterations;
};
