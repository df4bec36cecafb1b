/*
 * Blends start values towards end values with a factor looked up in a decl table. moEnvParms holds
 * the curve, and the per-particle structs hold the two ends and are passed to it for each
 * evaluation. The stand-alone structs instead copy table, offset and rate out of a moEnvParms in
 * their Init and then evaluate without it. The uniform mark lets component 0's rate and offset
 * serve the other components too, so it has to be worked out again whenever rate or offset
 * changes.
 */
#include "effects/Envelope.h"

#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclTable.h"
#include "lib/math/Angles.h"

namespace {

// Smallest divisor CalcRate uses: a zero, negative or NaN duration divides by 0.002 instead.
const float MIN_ENVELOPE_DURATION = 0.002f;

// Compares exactly, without a tolerance. A count of 0 or 1 gives true.
bool AllEqual(const float *v, int count) {
	for (int i = 1; i < count; i++) {
		if (v[i] != v[0]) {
			return false;
		}
	}
	return true;
}

} // namespace

void moEnvParms::Init() {
	table = nullptr;
	isCount = 1;
	uniform = 0;
	// With rate 1 and offset 0 a counted envelope walks the table once per life: 2 seconds into a
	// 4 second life it looks up 2 * 0.25 = 0.5.
	for (int i = 0; i < 3; i++) {
		offset[i] = 0.0f;
		rate[i] = 1.0f;
	}
}

void moEnvParms::SetDefaultType() {
	if (table != nullptr) {
		return;
	}
	if (declManager != nullptr) {
		table = static_cast<const kaDeclTable *>(declManager->FindType(DECL_TABLE, "linear", true));
	}
	// Set even when there is no decl manager and table stays null; the evaluators test table
	// first, so the marks have no effect then.
	uniform = 1;
	isCount = 1;
}

// Call this once table, rate and offset are settled. Rates 2, 2, 2 with offsets 0, 0, 0.5 stay
// non-uniform, because the third component reads another table position.
void moEnvParms::Finalize() {
	uniform = 0;
	if (table != nullptr && AllEqual(rate, 3) && AllEqual(offset, 3)) {
		uniform = 1;
	}
}

bool moEnvParms::Compare(const moEnvParms &other) const {
	if (table != other.table || isCount != other.isCount) {
		return false;
	}
	for (int i = 0; i < 3; i++) {
		if (rate[i] != other.rate[i] || offset[i] != other.offset[i]) {
			return false;
		}
	}
	return true;
}

moEnvParms &moEnvParms::operator=(const moEnvParms &other) {
	if (&other == this) {
		return *this;
	}
	table = other.table;
	isCount = other.isCount;
	isStatic = other.isStatic;
	uniform = other.uniform;
	for (int i = 0; i < 3; i++) {
		offset[i] = other.offset[i];
		rate[i] = other.rate[i];
	}
	return *this;
}

bool moEnvParms::GetMinMax(float &lo, float &hi) const {
	if (table == nullptr) {
		lo = 0.0f;
		hi = 0.0f;
		return false;
	}
	lo = table->GetLowestValue();
	hi = table->GetHighestValue();
	return true;
}

void moEnvParms::CalcRate(float *values, float duration, int count) const {
	if (values == nullptr || count <= 0 || isCount != 1) {
		return;
	}
	// Three cycles over a 1.5 second life become 3 / 1.5 = 2 per second. The division is done in
	// place, so a second call on the same values divides again.
	const float d = duration > MIN_ENVELOPE_DURATION ? duration : MIN_ENVELOPE_DURATION;
	for (int i = 0; i < count; i++) {
		values[i] /= d;
	}
}

// Uses the caller's rates with this object's offsets, and consults neither isCount nor uniform.
// The rates therefore have to be per second already, as CalcRate leaves them.
void moEnvParms::Evaluate3(float time, const float *start, const float *rates, const float *end, float *out) const {
	if (start == nullptr || rates == nullptr || end == nullptr || out == nullptr) {
		return;
	}
	for (int i = 0; i < 3; i++) {
		out[i] = table == nullptr ? start[i]
		                          : start[i] + (end[i] - start[i]) * table->TableLookup(time * rates[i] + offset[i]);
	}
}

// start, end and out must hold count floats, and count may not exceed 3, the size of rate and
// offset.
void moEnvParms::EvaluateN(const float *start, const float *end, int count, float time, float scale,
                           float *out) const {
	if (out == nullptr) {
		return;
	}
	if (table == nullptr) {
		for (int i = 0; i < count; i++) {
			out[i] = start[i];
		}
		return;
	}
	if (uniform == 1) {
		// A count of 2 in a 4 second life has scale 0.25, so r is 0.5 per second and the table
		// position reaches 2 at the end of life. One lookup then serves all components.
		const float r = isCount == 1 ? rate[0] * scale : rate[0];
		const float f = table->TableLookup(time * r + offset[0]);
		for (int i = 0; i < count; i++) {
			out[i] = start[i] + (end[i] - start[i]) * f;
		}
		return;
	}
	for (int i = 0; i < count; i++) {
		const float r = isCount == 1 ? rate[i] * scale : rate[i];
		out[i] = start[i] + (end[i] - start[i]) * table->TableLookup(time * r + offset[i]);
	}
}

void moEnvParms::Evaluate(const moEnvParms1Particle &p, float time, float scale, float *out) const {
	if (out == nullptr) {
		return;
	}
	if (table == nullptr) {
		*out = p.start;
		return;
	}
	const float r = isCount == 1 ? rate[0] * scale : rate[0];
	*out = p.start + (p.end - p.start) * table->TableLookup(time * r + offset[0]);
}

void moEnvParms::Evaluate(const moEnvParms2Particle &p, float time, float scale, float *out) const {
	EvaluateN(p.start, p.end, 2, time, scale, out);
}

void moEnvParms::Evaluate(const moEnvParms3Particle &p, float time, float scale, float *out) const {
	EvaluateN(p.start, p.end, 3, time, scale, out);
}

void moEnvParms3Particle::Rotate(const moAngles &a) {
	start[0] += a.pitch;
	start[1] += a.yaw;
	start[2] += a.roll;
	end[0] += a.pitch;
	end[1] += a.yaw;
	end[2] += a.roll;
}

// Takes a snapshot: later changes to env do not reach it. isCount is not carried over, so rate is
// applied to time as it stands. Both ends are zero until the caller fills them.
void moEnvParms1::Init(const moEnvParms &env, float) {
	table = env.table;
	offset = env.offset[0];
	rate = env.rate[0];
	start = 0.0f;
	end = 0.0f;
}

void moEnvParms1::Evaluate(float time, float *out) const {
	if (out == nullptr) {
		return;
	}
	*out = table == nullptr ? start : start + (end - start) * table->TableLookup(time * rate + offset);
}

void moEnvParms2::Init(const moEnvParms &env, float) {
	table = env.table;
	for (int i = 0; i < 2; i++) {
		offset[i] = env.offset[i];
		rate[i] = env.rate[i];
		start[i] = 0.0f;
		end[i] = 0.0f;
	}
	// Worked out afresh for two components: rates 1, 1, 2 are not uniform in env but are uniform
	// here, provided the first two offsets match.
	uniform = AllEqual(rate, 2) && AllEqual(offset, 2) ? 1 : 0;
}

namespace {

template <int N>
void EvaluateStandAlone(const kaDeclTable *table, const float *offset, unsigned char uniform, const float *start,
                        const float *rate, const float *end, float time, float *out) {
	if (out == nullptr) {
		return;
	}
	for (int i = 0; i < N; i++) {
		if (table == nullptr) {
			out[i] = start[i];
			continue;
		}
		const int k = uniform == 1 ? 0 : i;
		out[i] = start[i] + (end[i] - start[i]) * table->TableLookup(time * rate[k] + offset[k]);
	}
}

} // namespace

void moEnvParms2::Evaluate(float time, float *out) const {
	EvaluateStandAlone<2>(table, offset, uniform, start, rate, end, time, out);
}

void moEnvParms3::Init(const moEnvParms &env, float) {
	table = env.table;
	for (int i = 0; i < 3; i++) {
		offset[i] = env.offset[i];
		rate[i] = env.rate[i];
		start[i] = 0.0f;
		end[i] = 0.0f;
	}
	uniform = AllEqual(rate, 3) && AllEqual(offset, 3) ? 1 : 0;
}

void moEnvParms3::Evaluate(float time, float *out) const {
	EvaluateStandAlone<3>(table, offset, uniform, start, rate, end, time, out);
}
