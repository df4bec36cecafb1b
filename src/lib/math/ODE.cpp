/*
 * Integrates a system of first-order differential equations over one step, by the Euler, midpoint,
 * classic Runge-Kutta or step-doubling adaptive method. Each solver allocates its work arrays once
 * at construction, and Evaluate calls the user's derive function to fill them with slopes and then
 * combines these into newState. Because the arrays are overwritten on every call, one solver
 * object must not run two evaluations at once. The fixed-step solvers return the step taken,
 * whereas the adaptive one may shorten it and can return a different value.
 */
#include "lib/math/ODE.h"

#include <cmath>
#include <new>

#include "lib/Lib.h"

namespace {

// The Runge-Kutta weights 1, 2, 2, 1 add up to 6, so the weighted slope sum is scaled by this.
const double SIXTH = 0.16666666666666666;

// dst = src + c * d, formed in double and rounded on store.
void AddScaled(float *dst, const float *src, const double c, const float *d, const int n) {
	// Element i depends only on element i of the inputs, so dst may be the same array as src.
	for (int i = 0; i < n; i++) {
		dst[i] = static_cast<float>(src[i] + c * d[i]);
	}
}

// dst = src + c * (a + 2 (b + e) + f), b + e summed in float, the rest in double.
void AddRK4(float *dst, const float *src, const double c, const float *a, const float *b, const float *e,
	const float *f, const int n) {
	for (int i = 0; i < n; i++) {
		const float be = b[i] + e[i];
		dst[i] = static_cast<float>(src[i] + c * (a[i] + 2.0 * be + f[i]));
	}
}

// Releases every array given; the pointers that were never allocated are null.
template <typename... T> void DeleteArrays(T *&...arrays) {
	((delete[] arrays, arrays = nullptr), ...);
}

} // namespace

// Runs before the body of any derived constructor, so a negative dimension is rejected before the
// work arrays are requested. Zero is accepted and leaves the loops with nothing to do.
kaODE::kaODE(int dimension, deriveFunction_t dr, const void *ud) : dimension(dimension), derive(dr), userData(ud) {
	// Compilers differ in what new[] does with a negative count; make it the standard exception.
	if (dimension < 0) {
		throw std::bad_array_new_length();
	}
}

/*
==============================================================
	Euler
==============================================================
*/

kaODE_Euler::kaODE_Euler(const int dim, const deriveFunction_t dr, const void *ud)
	: kaODE(dim, dr, ud), derivatives(nullptr) {
	// A single allocation needs no try block: if it throws, there is nothing yet to release.
	derivatives = new float[dim];
}

kaODE_Euler::~kaODE_Euler() {
	DeleteArrays(derivatives);
}

float kaODE_Euler::Evaluate(const float *state, float *newState, float t0, float t1) {
	const float delta = t1 - t0;
	// The slope is taken before newState is written, so state and newState may be the same array.
	// With state 1, slope 1 and a step of 0.1 the result is 1.1.
	derive(t0, userData, state, derivatives);
	for (int i = 0; i < dimension; i++) {
		newState[i] = state[i] + derivatives[i] * delta;
	}
	return delta;
}

/*
==============================================================
	Midpoint
==============================================================
*/

kaODE_Midpoint::kaODE_Midpoint(const int dim, const deriveFunction_t dr, const void *ud)
	: kaODE(dim, dr, ud), tmpState(nullptr), derivatives(nullptr) {
	// A destructor does not run for an object whose constructor throws, so arrays already
	// allocated are released here before the exception goes on.
	try {
		tmpState = new float[dim];
		derivatives = new float[dim];
	} catch (...) {
		DeleteArrays(tmpState, derivatives);
		throw;
	}
}

kaODE_Midpoint::~kaODE_Midpoint() {
	DeleteArrays(tmpState, derivatives);
}

float kaODE_Midpoint::Evaluate(const float *state, float *newState, float t0, float t1) {
	const float delta = t1 - t0;
	const double halfDelta = static_cast<double>(delta) * 0.5;
	derive(t0, userData, state, derivatives);
	AddScaled(tmpState, state, halfDelta, derivatives, dimension);
	// Overwrites the starting slope, which has served its purpose once tmpState is built. For y' =
	// y, y = 1 and a step of 1, the middle state is 1.5, its slope 1.5 and the result 2.5.
	derive(static_cast<float>(t0 + halfDelta), userData, tmpState, derivatives);
	AddScaled(newState, state, delta, derivatives, dimension);
	return delta;
}

/*
==============================================================
	RK4
==============================================================
*/

kaODE_RK4::kaODE_RK4(const int dim, const deriveFunction_t dr, const void *ud)
	: kaODE(dim, dr, ud), tmpState(nullptr), d1(nullptr), d2(nullptr), d3(nullptr), d4(nullptr) {
	try {
		// The pointers were set to null in the initializer list, so the handler can delete all
		// five whichever allocation failed.
		tmpState = new float[dim];
		d1 = new float[dim];
		d2 = new float[dim];
		d3 = new float[dim];
		d4 = new float[dim];
	} catch (...) {
		DeleteArrays(tmpState, d1, d2, d3, d4);
		throw;
	}
}

kaODE_RK4::~kaODE_RK4() {
	DeleteArrays(tmpState, d1, d2, d3, d4);
}

float kaODE_RK4::Evaluate(const float *state, float *newState, float t0, float t1) {
	const float delta = t1 - t0;
	const double fullStep = delta;
	const double halfStep = fullStep * 0.5;

	derive(t0, userData, state, d1);
	// Every trial state starts again from state, not from the previous trial; only the slope comes
	// from the stage before.
	AddScaled(tmpState, state, halfStep, d1, dimension);
	derive(static_cast<float>(t0 + halfStep), userData, tmpState, d2);
	AddScaled(tmpState, state, halfStep, d2, dimension);
	derive(static_cast<float>(t0 + halfStep), userData, tmpState, d3);
	AddScaled(tmpState, state, fullStep, d3, dimension);
	derive(t0 + delta, userData, tmpState, d4);

	const double sixthStep = fullStep * SIXTH;
	for (int i = 0; i < dimension; i++) {
		const float d23 = d2[i] + d3[i];
		// For y' = y, y = 1 and a step of 1, the slopes are 1, 1.5, 1.75 and 2.75, so the result
		// is 1 + (2 * 3.25 + 1 + 2.75) / 6, about 2.7083.
		newState[i] = static_cast<float>(state[i] + sixthStep * (2.0 * d23 + d1[i] + d4[i]));
	}
	return delta;
}

/*
==============================================================
	RK4 with adaptive step
==============================================================
*/

kaODE_RK4Adaptive::kaODE_RK4Adaptive(const int dim, const deriveFunction_t dr, const void *ud)
	: kaODE(dim, dr, ud), maxError(0.01f), tmpState(nullptr), d1(nullptr), d1half(nullptr), d2(nullptr),
	  d3(nullptr), d4(nullptr) {
	try {
		tmpState = new float[dim];
		d1 = new float[dim];
		d1half = new float[dim];
		d2 = new float[dim];
		d3 = new float[dim];
		d4 = new float[dim];
	} catch (...) {
		DeleteArrays(tmpState, d1, d1half, d2, d3, d4);
		throw;
	}
}

kaODE_RK4Adaptive::~kaODE_RK4Adaptive() {
	DeleteArrays(tmpState, d1, d1half, d2, d3, d4);
}

// Zero, negative and NaN limits are ignored and the old one stays, which keeps the division by
// maxError in Evaluate well defined.
void kaODE_RK4Adaptive::SetMaxError(const float err) {
	if (err > 0.0f) {
		maxError = err;
	}
}

float kaODE_RK4Adaptive::Evaluate(const float *state, float *newState, float t0, float t1) {
	// The arrays must differ: newState receives the middle state, while state is still needed for
	// the full step and for a retry.
	kaAssert(state != newState);

	float delta = t1 - t0;
	// Each pass calls derive eleven times: four for each half step and three for the full one.
	// Starting from a step of 1, the sizes tried are 1, 0.25, 0.0625 and 0.015625.
	for (int n = 0; n < 4; n++) {
		const double fullStep = delta;
		const double halfStep = 0.5 * fullStep;
		const double quarterStep = 0.25 * fullStep;
		const double t = t0;

		// First half step from t0; newState keeps the middle state.
		derive(t0, userData, state, d1);
		AddScaled(tmpState, state, quarterStep, d1, dimension);
		derive(static_cast<float>(t + quarterStep), userData, tmpState, d2);
		AddScaled(tmpState, state, quarterStep, d2, dimension);
		derive(static_cast<float>(t + quarterStep), userData, tmpState, d3);
		AddScaled(tmpState, state, halfStep, d3, dimension);
		derive(static_cast<float>(t + halfStep), userData, tmpState, d4);
		AddRK4(newState, state, halfStep * SIXTH, d1, d2, d3, d4, dimension);

		// Second half step from the middle.
		derive(static_cast<float>(t + halfStep), userData, newState, d1half);
		AddScaled(tmpState, newState, quarterStep, d1half, dimension);
		derive(static_cast<float>(t + halfStep + quarterStep), userData, tmpState, d2);
		AddScaled(tmpState, newState, quarterStep, d2, dimension);
		derive(static_cast<float>(t + halfStep + quarterStep), userData, tmpState, d3);
		AddScaled(tmpState, newState, halfStep, d3, dimension);
		derive(static_cast<float>(t + fullStep), userData, tmpState, d4);
		AddRK4(newState, newState, halfStep * SIXTH, d1half, d2, d3, d4, dimension);

		// One full step from t0, reusing the first derivative.
		AddScaled(tmpState, state, halfStep, d1, dimension);
		derive(static_cast<float>(t + halfStep), userData, tmpState, d2);
		AddScaled(tmpState, state, halfStep, d2, dimension);
		derive(static_cast<float>(t + halfStep), userData, tmpState, d3);
		AddScaled(tmpState, state, fullStep, d3, dimension);
		derive(static_cast<float>(t + fullStep), userData, tmpState, d4);
		AddRK4(tmpState, state, fullStep * SIXTH, d1, d2, d3, d4, dimension);

		// The two results disagree by about the error of the full step.
		float max = 0.0f;
		for (int i = 0; i < dimension; i++) {
			const float diff = newState[i] - tmpState[i];
			// The difference is measured against the change the first slope predicts; the small
			// constant avoids 0 / 0 where that slope is zero. A difference of 0.002 on a predicted
			// change of 0.1 gives 0.02, twice the default limit of 0.01.
			const float e = static_cast<float>(std::fabs(diff / (fullStep * d1[i] + 1e-10)));
			if (e > max) {
				max = e;
			}
		}
		const float err = max / maxError;

		if (err <= 1.0f) {
			// newState is the two-half-step result at t0 + delta, while the value returned is four
			// times that step: an accepted step of 0.25 returns 1.
			return 4.0f * delta;
		}
		// Backwards steps are negative: the size that counts is the magnitude.
		if (std::fabs(delta) <= 1e-7) {
			// At this size the step is accepted whatever its error, which stops further shrinking.
			return delta;
		}
		// The next pass starts over from state and t0 and overwrites newState; the sign of a
		// backward step is preserved.
		delta *= 0.25f;
	}
	return delta;
}
