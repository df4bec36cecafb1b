#include <cmath>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/ODE.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Records the times it is called at.
struct Calls {
	std::vector<float> times;
};

void One(const float t, const void *userData, const float *, float *derivatives) {
	static_cast<Calls *>(const_cast<void *>(userData))->times.push_back(t);
	derivatives[0] = 1.0f;
}

void Exponential(const float t, const void *userData, const float *state, float *derivatives) {
	if (userData != nullptr) {
		static_cast<Calls *>(const_cast<void *>(userData))->times.push_back(t);
	}
	derivatives[0] = state[0];
}

// y' = -lambda y, far outside the stability region of the larger steps tried.
struct Stiff {
	float lambda;
	int calls;
};

void Decay(const float, const void *userData, const float *state, float *derivatives) {
	Stiff *stiff = static_cast<Stiff *>(const_cast<void *>(userData));
	stiff->calls++;
	derivatives[0] = -stiff->lambda * state[0];
}

void Cubic(const float t, const void *, const float *, float *derivatives) {
	derivatives[0] = t * t * t;
}

// y'' = -y as a first-order system.
void Oscillator(const float, const void *, const float *state, float *derivatives) {
	derivatives[0] = state[1];
	derivatives[1] = -state[0];
}

void Nothing(const float t, const void *userData, const float *, float *) {
	static_cast<Calls *>(const_cast<void *>(userData))->times.push_back(t);
}

} // namespace

TEST(ODE, FixedStepSolversOnConstantDerivative) {
	Calls calls;
	kaODE_Euler euler(1, One, &calls);
	kaODE_Midpoint midpoint(1, One, &calls);
	kaODE_RK4 rk4(1, One, &calls);
	kaODE *solvers[] = { &euler, &midpoint, &rk4 };
	for (kaODE *s : solvers) {
		const float y0 = 0.0f;
		float y1 = -1.0f;
		EXPECT_EQ(s->Evaluate(&y0, &y1, 0.0f, 2.0f), 2.0f);
		EXPECT_EQ(y1, 2.0f);
	}
	// Derivative calls and their times: Euler at 0; midpoint at 0, 1; RK4 at 0, 1, 1, 2.
	EXPECT_EQ(calls.times, (std::vector<float>{ 0, 0, 1, 0, 1, 1, 2 }));
}

TEST(ODE, FixedStepSolversOnExponential) {
	kaODE_Euler euler(1, Exponential, nullptr);
	kaODE_Midpoint midpoint(1, Exponential, nullptr);
	kaODE_RK4 rk4(1, Exponential, nullptr);
	const float y0 = 1.0f;
	float y1;
	EXPECT_EQ(euler.Evaluate(&y0, &y1, 0.0f, 1.0f), 1.0f);
	EXPECT_EQ(y1, 2.0f);
	EXPECT_EQ(midpoint.Evaluate(&y0, &y1, 0.0f, 1.0f), 1.0f);
	EXPECT_EQ(y1, 2.5f);
	EXPECT_EQ(rk4.Evaluate(&y0, &y1, 0.0f, 1.0f), 1.0f);
	EXPECT_FLOAT_EQ(y1, 2.7083333f);

	// A zero step copies the state; a backward step integrates backwards.
	EXPECT_EQ(rk4.Evaluate(&y0, &y1, 0.5f, 0.5f), 0.0f);
	EXPECT_EQ(y1, 1.0f);
	EXPECT_EQ(euler.Evaluate(&y0, &y1, 1.0f, 0.0f), -1.0f);
	EXPECT_EQ(y1, 0.0f);

	// In place is allowed for the fixed-step solvers.
	float y = 1.0f;
	rk4.Evaluate(&y, &y, 0.0f, 1.0f);
	EXPECT_FLOAT_EQ(y, 2.7083333f);
}

TEST(ODE, RK4PassesTimesAndIntegratesCubicsExactly) {
	kaODE_RK4 rk4(1, Cubic, nullptr);
	const float y0 = 0.0f;
	float y1;
	rk4.Evaluate(&y0, &y1, 0.0f, 1.0f);
	EXPECT_FLOAT_EQ(y1, 0.25f);
	rk4.Evaluate(&y0, &y1, 1.0f, 2.0f);
	EXPECT_FLOAT_EQ(y1, 3.75f);
}

TEST(ODE, RK4FollowsAnOscillator) {
	kaODE_RK4 rk4(2, Oscillator, nullptr);
	float y[2] = { 1.0f, 0.0f };
	float next[2];
	const int steps = 1000;
	const float h = 0.01f;
	for (int i = 0; i < steps; i++) {
		rk4.Evaluate(y, next, i * h, (i + 1) * h);
		y[0] = next[0];
		y[1] = next[1];
	}
	EXPECT_NEAR(y[0], std::cos(10.0), 1e-4);
	EXPECT_NEAR(y[1], -std::sin(10.0), 1e-4);
}

TEST(ODE, AdaptiveSolver) {
	Calls calls;
	kaODE_RK4Adaptive adaptive(1, Exponential, &calls);
	const float y0 = 1.0f;
	float y1;

	// Accepted at once (error ratio about 0.9): the two-half-step result, and four times the step.
	EXPECT_EQ(adaptive.Evaluate(&y0, &y1, 0.0f, 1.0f), 4.0f);
	EXPECT_FLOAT_EQ(y1, 2.7173462f);
	EXPECT_EQ(calls.times, (std::vector<float>{ 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 0.5f, 0.5f, 1 }));

	// Tighter: the first try is rejected, the quarter step is accepted and ends at t0 + 0.25.
	adaptive.SetMaxError(0.001f);
	EXPECT_EQ(adaptive.Evaluate(&y0, &y1, 0.0f, 1.0f), 1.0f);
	EXPECT_NEAR(y1, 1.2840248f, 1e-6f);

	// Values <= 0 are ignored.
	adaptive.SetMaxError(0.0f);
	adaptive.SetMaxError(-1.0f);
	EXPECT_EQ(adaptive.Evaluate(&y0, &y1, 0.0f, 1.0f), 1.0f);

}

TEST(ODE, AdaptiveSolverGivesUp) {
	// Four rejected tries, then the quarter of the last one.
	Stiff stiff{ 1000.0f, 0 };
	kaODE_RK4Adaptive adaptive(1, Decay, &stiff);
	const float y0 = 1.0f;
	float y1;
	EXPECT_EQ(adaptive.Evaluate(&y0, &y1, 0.0f, 1.0f), 1.0f / 256.0f);
	EXPECT_EQ(stiff.calls, 44);

	// At or below the smallest step the rejected try is returned as it is.
	stiff.lambda = 1e9f;
	stiff.calls = 0;
	EXPECT_EQ(adaptive.Evaluate(&y0, &y1, 0.0f, 5e-8f), 5e-8f);
	EXPECT_EQ(stiff.calls, 11);
}

// Backward steps refine like forward ones.
TEST(ODE, AdaptiveSolverBackwards) {
	kaODE_RK4Adaptive adaptive(1, Exponential, nullptr);
	adaptive.SetMaxError(0.001f);
	const float y0 = 1.0f;
	float y1;
	EXPECT_EQ(adaptive.Evaluate(&y0, &y1, 1.0f, 0.0f), -1.0f);
	EXPECT_NEAR(y1, std::exp(-0.25), 1e-6);
}

TEST(ODE, DimensionZero) {
	Calls calls;
	kaODE_Euler euler(0, Nothing, &calls);
	kaODE_Midpoint midpoint(0, Nothing, &calls);
	kaODE_RK4 rk4(0, Nothing, &calls);
	kaODE_RK4Adaptive adaptive(0, Nothing, &calls);
	float dummy = 42.0f;
	EXPECT_EQ(euler.Evaluate(&dummy, &dummy, 0.0f, 0.5f), 0.5f);
	EXPECT_EQ(midpoint.Evaluate(&dummy, &dummy, 0.0f, 0.5f), 0.5f);
	EXPECT_EQ(rk4.Evaluate(&dummy, &dummy, 0.0f, 0.5f), 0.5f);
	float other = 7.0f;
	EXPECT_EQ(adaptive.Evaluate(&dummy, &other, 0.0f, 0.5f), 2.0f);
	EXPECT_EQ(dummy, 42.0f);
	EXPECT_EQ(other, 7.0f);
	EXPECT_EQ(calls.times.size(), 1u + 2u + 4u + 11u);
}

TEST(ODE, NegativeDimensionThrows) {
	EXPECT_THROW(kaODE_Euler(-1, One, nullptr), std::bad_array_new_length);
	EXPECT_THROW(kaODE_RK4(-1, One, nullptr), std::bad_array_new_length);
	EXPECT_THROW(kaODE_RK4Adaptive(-1, One, nullptr), std::bad_array_new_length);
}

}  // namespace VELMOR_FILE_SCOPE
