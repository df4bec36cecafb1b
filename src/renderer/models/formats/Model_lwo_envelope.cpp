/*
 * Computes the value of a keyframed curve at a given time. A time outside the keys is first
 * answered directly or wrapped back into the keyed range, sometimes with a value offset to add.
 * The span around the time is then found, and the shape of its end key selects how to interpolate,
 * using tangents or Bezier control points taken from both keys. The keys must be linked in
 * ascending time, with both their next and prev pointers set.
 */
#include "renderer/models/formats/Model_lwo.h"

#include <cmath>

// Envelope evaluation by the published LightWave envelope rules.

// Wraps a time into [lo, hi); *n is how many periods it moved, rounded half away from zero.
static float lwoEnvRange(float v, float lo, float hi, float *n) {
	const float r = hi - lo;
	if (r == 0.0f) {
		if (n != nullptr) {
			*n = 0.0f;
		}
		return lo;
	}
	// Over a range from 0 to 2, a time of 5 wraps to 1 and n is (1 - 5) / 2 = -2. A time of -1
	// also wraps to 1, with n = 1. So n is negative past the end and positive before the start.
	const float v2 = lo + v - r * std::floor(v / r);
	if (n != nullptr) {
		*n = std::round((v2 - v) / r);
	}
	return v2;
}

// Gives the weights for start value, end value, outgoing tangent and incoming tangent. The first
// two add up to 1; at t = 0.5 the four are 0.5, 0.5, 0.125 and -0.125.
static void lwoHermite(float t, float *h1, float *h2, float *h3, float *h4) {
	const float t2 = t * t;
	const float t3 = t * t2;
	*h2 = 3.0f * t2 - t3 - t3;
	*h1 = 1.0f - *h2;
	*h4 = t3 - t2;
	*h3 = *h4 - t2 + t;
}

// The control points are turned into polynomial coefficients. At t = 0 this gives x0, and at t = 1
// the terms add up to x3.
static float lwoBezier(float x0, float x1, float x2, float x3, float t) {
	const float t2 = t * t;
	const float t3 = t2 * t;
	const float c = 3.0f * (x1 - x0);
	const float b = 3.0f * (x2 - x1) - c;
	const float a = x3 - x0 - c - b;
	return a * t3 + b * t2 + c * t + x0;
}

// Bisects the curve's parameter for a time. A curve that is not monotonic in time, or holds a
// non-finite value, may never come within the tolerance: the halving stops once it can no
// longer move the parameter.
static float lwoBez2Time(float x0, float x1, float x2, float x3, float time) {
	float t0 = 0.0f;
	float t1 = 1.0f;
	for (int i = 0; i < 64; i++) {
		const float t = t0 + (t1 - t0) * 0.5f;
		const float v = lwoBezier(x0, x1, x2, x3, t);
		// Written as a negated comparison so that a NaN, for which every comparison is false, ends
		// the search at once.
		if (!(std::fabs(time - v) > 0.0001f)) {
			return t;
		}
		// Halving relies on the curve's time rising with t: a sample that is too late moves the
		// upper bound down, one that is too early moves the lower bound up.
		if (v > time) {
			t1 = t;
		} else {
			t0 = t;
		}
	}
	return t0 + (t1 - t0) * 0.5f;
}

// Time and value are two separate Bezier curves over one parameter. The time curve is solved for t
// first, then the value curve is evaluated at that t. A start key of another shape has no handle
// to offer, so its control point is placed a third of the way into the span.
static float lwoBez2(const st_lwKey *key0, const st_lwKey *key1, float time) {
	float x;
	if (key0->shape == ID_BEZ2) {
		x = key0->time + key0->param[2];
	} else {
		x = key0->time + (key1->time - key0->time) / 3.0f;
	}
	const float t = lwoBez2Time(key0->time, x, key1->time + key1->param[0], key1->time, time);
	float y;
	if (key0->shape == ID_BEZ2) {
		y = key0->value + key0->param[3];
	} else {
		y = key0->value + key0->param[1] / 3.0f;
	}
	return lwoBezier(key0->value, y, key1->param[1] + key1->value, key1->value, t);
}

// Returns the tangent leaving key0, scaled to the length of the span so that it fits the Hermite
// weights. With a previous key, the change over both spans is scaled by this span's share of their
// time. For linear keys at times 0, 1 and 3 with values 0, 3 and 9, that is 9 * 2/3 = 6.
static float lwoOutgoing(const st_lwKey *key0, const st_lwKey *key1) {
	float out;
	switch (key0->shape) {
	case ID_TCB: {
		const float a = (1.0f - key0->tension) * (1.0f + key0->continuity) * (1.0f + key0->bias);
		const float b = (1.0f - key0->tension) * (1.0f - key0->continuity) * (1.0f - key0->bias);
		const float d = key1->value - key0->value;
		if (key0->prev != nullptr) {
			const float t = (key1->time - key0->time) / (key1->time - key0->prev->time);
			out = t * (a * (key0->value - key0->prev->value) + b * d);
		} else {
			out = b * d;
		}
		break;
	}
	case ID_LINE: {
		const float d = key1->value - key0->value;
		if (key0->prev != nullptr) {
			const float t = (key1->time - key0->time) / (key1->time - key0->prev->time);
			out = t * (key0->value - key0->prev->value + d);
		} else {
			out = d;
		}
		break;
	}
	case ID_BEZI:
	case ID_HERM:
		out = key0->param[1];
		if (key0->prev != nullptr) {
			out *= (key1->time - key0->time) / (key1->time - key0->prev->time);
		}
		break;
	case ID_BEZ2:
		out = key0->param[3] * (key1->time - key0->time);
		// The handle's slope is value over time. For a handle of almost no duration, a fixed
		// factor replaces the division and keeps the result finite.
		if (std::fabs(key0->param[2]) > 1e-5f) {
			out /= key0->param[2];
		} else {
			out *= 1e5f;
		}
		break;
	default:
		out = 0.0f;
		break;
	}
	return out;
}

// Mirrors lwoOutgoing for the tangent arriving at key1, with the following key in the role of the
// previous one.
static float lwoIncoming(const st_lwKey *key0, const st_lwKey *key1) {
	float in;
	switch (key1->shape) {
	case ID_LINE: {
		const float d = key1->value - key0->value;
		if (key1->next != nullptr) {
			const float t = (key1->time - key0->time) / (key1->next->time - key0->time);
			in = t * (key1->next->value - key1->value + d);
		} else {
			in = d;
		}
		break;
	}
	case ID_TCB: {
		const float a = (1.0f - key1->tension) * (1.0f - key1->continuity) * (1.0f + key1->bias);
		const float b = (1.0f - key1->tension) * (1.0f + key1->continuity) * (1.0f - key1->bias);
		const float d = key1->value - key0->value;
		if (key1->next != nullptr) {
			const float t = (key1->time - key0->time) / (key1->next->time - key0->time);
			in = t * (b * (key1->next->value - key1->value) + a * d);
		} else {
			in = a * d;
		}
		break;
	}
	case ID_BEZI:
	case ID_HERM:
		in = key1->param[0];
		if (key1->next != nullptr) {
			in *= (key1->time - key0->time) / (key1->next->time - key0->time);
		}
		break;
	case ID_BEZ2:
		in = key1->param[1] * (key1->time - key0->time);
		if (std::fabs(key1->param[0]) > 1e-5f) {
			in /= key1->param[0];
		} else {
			in *= 1e5f;
		}
		break;
	default:
		in = 0.0f;
		break;
	}
	return in;
}

// No envelope or no keys gives 0, and a single key gives its value at any time. Past these checks
// there are at least two keys, which the span search and the linear extrapolation need.
float evalEnvelope(st_lwEnvelope *env, float time) {
	if (env == nullptr || env->nkeys == 0 || env->key == nullptr) {
		return 0.0f;
	}
	const st_lwKey *skey = env->key;
	if (env->nkeys == 1 || skey->next == nullptr) {
		return skey->value;
	}
	const st_lwKey *ekey = skey;
	while (ekey->next != nullptr) {
		ekey = ekey->next;
	}

	float offset = 0.0f;
	float n = 0.0f;
	if (time < skey->time) {
		switch (env->behavior[0]) {
		case BEH_RESET:
			return 0.0f;
		case BEH_CONSTANT:
			return skey->value;
		case BEH_REPEAT:
			time = lwoEnvRange(time, skey->time, ekey->time, nullptr);
			break;
		case BEH_OSCILLATE:
			time = lwoEnvRange(time, skey->time, ekey->time, &n);
			// fmod keeps the sign of n, so an odd count gives 1 or -1; comparing with 0 covers
			// both directions.
			if (std::fmod(n, 2.0f) != 0.0f) {
				time = ekey->time - skey->time - time;
			}
			break;
		case BEH_OFFSET:
			time = lwoEnvRange(time, skey->time, ekey->time, &n);
			// Each period moved adds the curve's total change once. With keys (0, 0) and (2, 10)
			// joined by a line, time 5 wraps to 1 with n = -2, so the offset is 20 and the result
			// 5 + 20 = 25.
			offset = -n * (ekey->value - skey->value);
			break;
		case BEH_LINEAR: {
			// The tangent is scaled to the span, so dividing by the span's duration turns it into
			// a slope per unit of time.
			const float out = lwoOutgoing(skey, skey->next) / (skey->next->time - skey->time);
			return out * (time - skey->time) + skey->value;
		}
		default:
			// Outside the format: the first span's curve is evaluated at the time.
			break;
		}
	} else if (time > ekey->time) {
		switch (env->behavior[1]) {
		case BEH_RESET:
			return 0.0f;
		case BEH_REPEAT:
			time = lwoEnvRange(time, skey->time, ekey->time, nullptr);
			break;
		case BEH_OSCILLATE:
			time = lwoEnvRange(time, skey->time, ekey->time, &n);
			if (std::fmod(n, 2.0f) != 0.0f) {
				time = ekey->time - skey->time - time;
			}
			break;
		case BEH_OFFSET:
			time = lwoEnvRange(time, skey->time, ekey->time, &n);
			offset = -n * (ekey->value - skey->value);
			break;
		case BEH_LINEAR: {
			const float in = lwoIncoming(ekey->prev, ekey) / (ekey->time - ekey->prev->time);
			return in * (time - ekey->time) + ekey->value;
		}
		case BEH_CONSTANT:
		default:
			// Behaviours outside the format hold the last key's value: there is no span after it.
			return ekey->value;
		}
	}

	// The span whose end is the first key not before the time; a time the wrapping left past the
	// last key (an oscillation of keys at negative times) uses the last span.
	const st_lwKey *key0 = skey;
	// Stopping while a further key remains guarantees that key1 exists. With keys at 0, 1 and 3,
	// time 2 selects the span from 1 to 3.
	while (key0->next->next != nullptr && time > key0->next->time) {
		key0 = key0->next;
	}
	const st_lwKey *key1 = key0->next;

	// Exact hits return the key's own value whatever the shape, so a stepped span changes right at
	// its end key. They also return before the division below, which avoids 0 / 0 when two keys
	// share that time.
	if (time == key0->time) {
		return key0->value + offset;
	}
	if (time == key1->time) {
		return key1->value + offset;
	}
	const float t = (time - key0->time) / (key1->time - key0->time);

	switch (key1->shape) {
	case ID_TCB:
	case ID_BEZI:
	case ID_HERM: {
		const float out = lwoOutgoing(key0, key1);
		const float in = lwoIncoming(key0, key1);
		float h1, h2, h3, h4;
		lwoHermite(t, &h1, &h2, &h3, &h4);
		return h1 * key0->value + h2 * key1->value + h3 * out + h4 * in + offset;
	}
	case ID_BEZ2:
		return lwoBez2(key0, key1, time) + offset;
	case ID_LINE:
		return key0->value + t * (key1->value - key0->value) + offset;
	case ID_STEP:
		return key0->value + offset;
	default:
		return offset;
	}
}
