#pragma once

// How a particle property moves from its start value to its end value over the particle's life: a
// table sampled at time x rate + offset, per component. Without a table the property keeps its
// start value.

class kaDeclTable;
class moAngles;

struct moEnvParms1Particle;
struct moEnvParms2Particle;
struct moEnvParms3Particle;

class moEnvParms {
public:
	moEnvParms() = default;
	moEnvParms(const moEnvParms &other) = default;
	// The static mark is left as it is.
	void Init();
	// The shared "linear" table, uniform and counted, when no table is set yet.
	void SetDefaultType();
	void Finalize();
	// The static mark and uniform are not compared.
	bool Compare(const moEnvParms &other) const;
	moEnvParms &operator=(const moEnvParms &other);
	// The table's smallest and largest values; false (and 0, 0) without a table.
	bool GetMinMax(float &lo, float &hi) const;
	// Counts become per-second rates for a life of duration seconds.
	void CalcRate(float *values, float duration, int count) const;
	void Evaluate3(float time, const float *start, const float *rate, const float *end, float *out) const;
	// scale is the reciprocal of the particle's lifetime; it applies only to counts.
	void Evaluate(const moEnvParms1Particle &p, float time, float scale, float *out) const;
	void Evaluate(const moEnvParms2Particle &p, float time, float scale, float *out) const;
	void Evaluate(const moEnvParms3Particle &p, float time, float scale, float *out) const;

	bool IsStatic() const { return isStatic != 0; }
	const kaDeclTable *GetTable() const { return table; }

	const kaDeclTable *table;
	short isCount;
	unsigned char isStatic;
	unsigned char uniform;
	float offset[3];
	float rate[3];

private:
	void EvaluateN(const float *start, const float *end, int count, float time, float scale, float *out) const;
};

struct moEnvParms1Particle {
	void Init(const moEnvParms &, float) { start = end = 0.0f; }
	void Evaluate(const moEnvParms &env, float time, float scale, float *out) const {
		env.Evaluate(*this, time, scale, out);
	}
	float start;
	float end;
};

struct moEnvParms2Particle {
	void Init(const moEnvParms &, float) {
		start[0] = start[1] = end[0] = end[1] = 0.0f;
	}
	void Evaluate(const moEnvParms &env, float time, float scale, float *out) const {
		env.Evaluate(*this, time, scale, out);
	}
	float start[2];
	float end[2];
};

struct moEnvParms3Particle {
	void Init(const moEnvParms &, float) {
		for (int i = 0; i < 3; i++) {
			start[i] = end[i] = 0.0f;
		}
	}
	void Evaluate(const moEnvParms &env, float time, float scale, float *out) const {
		env.Evaluate(*this, time, scale, out);
	}
	// Adds pitch, yaw and roll to both ends.
	void Rotate(const moAngles &a);
	float start[3];
	float end[3];
};

// Stand-alone evaluators that carry their own ends; their rates are not scaled by a lifetime.
struct moEnvParms1 {
	void Init(const moEnvParms &env, float);
	void Evaluate(float time, float *out) const;
	const kaDeclTable *table;
	float offset;
	float start;
	float rate;
	float end;
};

struct moEnvParms2 {
	void Init(const moEnvParms &env, float);
	void Evaluate(float time, float *out) const;
	const kaDeclTable *table;
	float offset[2];
	unsigned char uniform;
	float start[2];
	float rate[2];
	float end[2];
};

struct moEnvParms3 {
	void Init(const moEnvParms &env, float);
	void Evaluate(float time, float *out) const;
	const kaDeclTable *table;
	float offset[3];
	unsigned char uniform;
	float start[3];
	float rate[3];
	float end[3];
};
