#pragma once

// Writes dy/dt at time t for the given state into derivatives (dimension floats).
typedef void (*deriveFunction_t)(const float t, const void *userData, const float *state, float *derivatives);

/*
	Explicit integrators for y' = f(t, y) of a fixed dimension. Each solver allocates its scratch
	arrays once, when built, so Evaluate never allocates. state and newState must not overlap
	the solver's own arrays; the fixed-step solvers accept state == newState.
*/
class kaODE {
public:
	virtual ~kaODE() {}

	// Integrates from t0 to t1 starting at state, writes newState, returns the step taken.
	virtual float Evaluate(const float *state, float *newState, float t0, float t1) = 0;

protected:
	// A negative dimension throws std::bad_array_new_length, as the array allocation would.
	kaODE(int dimension, deriveFunction_t dr, const void *ud);

	int dimension;
	deriveFunction_t derive;
	const void *userData;	// handed to derive, never read here
};

class kaODE_Euler : public kaODE {
public:
	kaODE_Euler(const int dim, const deriveFunction_t dr, const void *ud);
	~kaODE_Euler() override;
	kaODE_Euler(const kaODE_Euler &) = delete;
	kaODE_Euler &operator=(const kaODE_Euler &) = delete;

	float Evaluate(const float *state, float *newState, float t0, float t1) override;

protected:
	float *derivatives;
};

class kaODE_Midpoint : public kaODE {
public:
	kaODE_Midpoint(const int dim, const deriveFunction_t dr, const void *ud);
	~kaODE_Midpoint() override;
	kaODE_Midpoint(const kaODE_Midpoint &) = delete;
	kaODE_Midpoint &operator=(const kaODE_Midpoint &) = delete;

	float Evaluate(const float *state, float *newState, float t0, float t1) override;

protected:
	float *tmpState;
	float *derivatives;
};

class kaODE_RK4 : public kaODE {
public:
	kaODE_RK4(const int dim, const deriveFunction_t dr, const void *ud);
	~kaODE_RK4() override;
	kaODE_RK4(const kaODE_RK4 &) = delete;
	kaODE_RK4 &operator=(const kaODE_RK4 &) = delete;

	float Evaluate(const float *state, float *newState, float t0, float t1) override;

protected:
	float *tmpState;
	float *d1;
	float *d2;
	float *d3;
	float *d4;
};

/*
	Fourth-order Runge-Kutta with step doubling: two half steps are checked against one full step.
	Returns four times the step on success (a suggested next step); a step that could not meet
	the tolerance is returned without that factor, and newState then ends at t0 plus the step
	returned, which may fall short of t1. state and newState must be distinct arrays: newState
	holds the state at the middle of the step while the second half is taken.
*/
class kaODE_RK4Adaptive : public kaODE {
public:
	kaODE_RK4Adaptive(const int dim, const deriveFunction_t dr, const void *ud);
	~kaODE_RK4Adaptive() override;
	kaODE_RK4Adaptive(const kaODE_RK4Adaptive &) = delete;
	kaODE_RK4Adaptive &operator=(const kaODE_RK4Adaptive &) = delete;

	float Evaluate(const float *state, float *newState, float t0, float t1) override;
	// Largest relative error accepted; values <= 0 are ignored.
	void SetMaxError(const float err);

protected:
	float maxError;
	float *tmpState;
	float *d1;
	float *d1half;
	float *d2;
	float *d3;
	float *d4;
};
