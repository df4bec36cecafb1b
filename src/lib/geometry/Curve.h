#pragma once

#include <cmath>
#include <type_traits>

#include "lib/Lib.h"
#include "lib/containers/List.h"
#include "lib/math/Angles.h"
#include "lib/math/Vector.h"

/*
==============================================================

	Curves through time-keyed values

	A key is a time and a value of type T. T needs addition, subtraction and multiplication by a
	float; its value-initialised form is its zero. Evaluation is const: the span index found by the
	last lookup is a cache and is updated from const calls.

==============================================================
*/

// Component access shared by the curve operations that need a length (welding).
namespace kaCurveDetail {

template<class T>
float Length(const T &v) {
	if constexpr (std::is_arithmetic_v<T>) {
		return std::fabs(static_cast<float>(v));
	} else {
		const float *p = v.ToFloatPtr();
		const int n = v.GetDimension();
		float sum = 0.0f;
		for (int i = 0; i < n; i++) {
			sum += p[i] * p[i];
		}
		return std::sqrt(sum);
	}
}

template<class T>
bool ExactlyEqual(const T &a, const T &b) {
	if constexpr (std::is_arithmetic_v<T>) {
		return a == b;
	} else {
		const float *p = a.ToFloatPtr();
		const float *q = b.ToFloatPtr();
		const int n = a.GetDimension();
		for (int i = 0; i < n; i++) {
			if (p[i] != q[i]) {
				return false;
			}
		}
		return true;
	}
}

// i = q * n + r with 0 <= r < n, for negative i too; n > 0.
inline int WrapIndex(int i, int n, int *q) {
	int quot = i / n;
	int rem = i % n;
	if (rem < 0) {
		rem += n;
		quot -= 1;
	}
	if (q != nullptr) {
		*q = quot;
	}
	return rem;
}

}  // namespace kaCurveDetail

/*
==============================================================

	kaCurve

	Step curve: each key's value holds from just after the previous key's time up to its own time.

==============================================================
*/

template<class T>
class kaCurve {
public:
	kaCurve();
	virtual ~kaCurve();

	virtual int AddValue(const float time, const T &value);
	virtual void RemoveIndex(const int index);
	virtual void Clear();

	virtual T GetCurrentValue(const float time) const;
	virtual T GetCurrentFirstDerivative(const float time) const;
	virtual T GetCurrentSecondDerivative(const float time) const;

	virtual bool IsDone(const float time) const;
	// Makes curve continue this one smoothly; true when it had to change.
	virtual bool Weld(kaCurve<T> *curve) const;

	// Where a key with this time belongs: the first index whose time is >= time, or the count.
	int IndexForTime(const float time) const;

	// Read access to the keys, for users that sample over the key range.
	int GetNumValues() const { return values.Num(); }
	float GetTime(const int index) const { return times[index]; }
	const T &GetValue(const int index) const { return values[index]; }
	// Replaces a key's value in place; its time stays.
	void SetValue(const int index, const T &value) {
		values[index] = value;
		changed = true;
	}
	// Growth step of the key lists; recorders that add a key every frame take longer steps.
	void SetGranularity(const int granularity) {
		times.SetGrowthStep(granularity);
		values.SetGrowthStep(granularity);
	}
	int GetGranularity() const { return times.GetGrowthStep(); }

protected:
	static T Zero() { return T{}; }

	kaList<float> times;
	kaList<T> values;
	mutable int currentIndex;
	bool changed;
};

/*
==============================================================

	kaCurve_Spline

	Adds the boundary: past its ends an open curve extrapolates its keys linearly and a closed
	curve wraps around, closeTime after its last key.

==============================================================
*/

template<class T>
class kaCurve_Spline : public kaCurve<T> {
public:
	enum boundary_t { BOUNDARY_FREE = 0, BOUNDARY_CLAMPED = 1, BOUNDARY_CLOSED = 2 };

	kaCurve_Spline();

	bool IsDone(const float time) const override;

	virtual void SetBoundaryType(const boundary_t bt);
	virtual boundary_t GetBoundaryType() const;
	virtual void SetCloseTime(const float t);
	virtual float GetCloseTime() const;

	float TimeForIndex(const int index) const;
	T ValueForIndex(const int index) const;

protected:
	boundary_t boundaryType;
	float closeTime;
};

/*
==============================================================

	kaCurve_BSpline

==============================================================
*/

template<class T>
class kaCurve_BSpline : public kaCurve_Spline<T> {
public:
	// Evaluation keeps one scratch float per basis function on the stack.
	static const int MAX_ORDER = 32;

	kaCurve_BSpline();

	virtual int GetOrder() const;
	// Orders outside 1..MAX_ORDER are refused with a warning; the order stays as it was.
	virtual void SetOrder(const int i);

protected:
	int order;
};

/*
==============================================================

	kaCurve_UniformCubicBSpline

	Each span between two keys is one uniform cubic segment over the four values around it,
	whatever the span's length: the curve approximates its keys and, with the linear extension
	past the ends, passes through the first and last key of an open curve.

==============================================================
*/

template<class T>
class kaCurve_UniformCubicBSpline : public kaCurve_BSpline<T> {
public:
	T GetCurrentValue(const float time) const override;
	T GetCurrentFirstDerivative(const float time) const override;
	T GetCurrentSecondDerivative(const float time) const override;

protected:
	// The span holding time: its end index, the position s in it and its length d. Two keys at
	// one time make a span of length 0, whose s is 0.
	void Span(const float time, int &index, float &s, float &d) const;
	// The span for a derivative; false where there is no slope (one key, or a span of length 0).
	bool SlopeSpan(const float time, int &index, float &s, float &d) const;
	// Sum of the four values V(index - 2) .. V(index + 1) with these weights.
	T Blend(const int index, const float w0, const float w1, const float w2, const float w3) const;
};

/*
==============================================================

	kaCurve_NonUniformBSpline

==============================================================
*/

template<class T>
class kaCurve_NonUniformBSpline : public kaCurve_BSpline<T> {
public:
	bool Weld(kaCurve<T> *curve) const override;

	// Cox-de Boor on the knots TimeForIndex; writes bvals[0 .. order - 1].
	void Basis(const int index, const int order, const float t, float *bvals) const;
	// Takes one knot difference per function, which is exact only for evenly spaced keys.
	void BasisFirstDerivative(const int index, const int order, const float t, float *bvals) const;

protected:
	// Turns the basis of order - 1 held in bvals[1 .. order - 1] into its derivative of one order up.
	void DerivativeFromLowerBasis(const int index, const int order, float *bvals) const;
	// A zero knot span carries a basis function that is zero everywhere: its factor is 0, not NaN.
	static float SafeDivide(const float num, const float den) { return den != 0.0f ? num / den : 0.0f; }
};

/*
==============================================================

	kaCurve_NURBS

==============================================================
*/

template<class T>
class kaCurve_NURBS : public kaCurve_NonUniformBSpline<T> {
public:
	kaCurve_NURBS();
	~kaCurve_NURBS() override;

	int AddValue(const float time, const T &value) override;
	virtual int AddValue(const float time, const T &value, const float weight);
	void RemoveIndex(const int index) override;
	void Clear() override;

	T GetCurrentValue(const float time) const override;
	T GetCurrentFirstDerivative(const float time) const override;
	T GetCurrentSecondDerivative(const float time) const override;

	float WeightForIndex(const int index) const;

protected:
	// derivatives: 0 value only, 1 also the first, 2 also the second derivative.
	void Evaluate(const float time, const int derivatives, T *value, T *first, T *second) const;

	kaList<float> weights;
};

/*
==============================================================

	kaCurve

==============================================================
*/

template<class T>
kaCurve<T>::kaCurve() : times(16), values(16), currentIndex(-1), changed(false) {
}

template<class T>
kaCurve<T>::~kaCurve() {
	times.Clear();
	values.Clear();
}

template<class T>
int kaCurve<T>::IndexForTime(const float time) const {
	const int n = times.Num();
	int c = currentIndex;

	if (n > 0 && c >= 0 && c <= n) {
		if (c == 0) {
			if (time <= times[0]) {
				return c;
			}
		} else if (c == n) {
			if (time > times[n - 1]) {
				return c;
			}
		} else {
			if (time > times[c - 1] && time <= times[c]) {
				return c;
			}
			if (time > times[c] && (c + 1 == n || time <= times[c + 1])) {
				currentIndex = c + 1;
				return currentIndex;
			}
		}
	}

	int len = n;
	int offset = 0;
	int result = 0;
	while (len > 0) {
		const int mid = len / 2;
		const float compared = times[offset + mid];
		bool greater = false;
		if (time == compared) {
			// An exact hit leaves the cache alone.
			return offset + mid;
		}
		if (time > compared) {
			offset += mid;
			greater = true;
		}
		if (len < 2) {
			result = greater ? offset + 1 : offset;
			break;
		}
		len -= mid;
	}
	currentIndex = result;
	return result;
}

template<class T>
int kaCurve<T>::AddValue(const float time, const T &value) {
	const int i = IndexForTime(time);
	// A recording or a file adds one key per sample, in time order: appending stays amortised.
	kaListDoubleWhenFull(times);
	kaListDoubleWhenFull(values);
	times.Insert(time, i);
	values.Insert(value, i);
	changed = true;
	return i;
}

template<class T>
void kaCurve<T>::RemoveIndex(const int index) {
	if (index >= 0) {
		if (index < values.Num()) {
			values.RemoveIndex(index);
		}
		if (index < times.Num()) {
			times.RemoveIndex(index);
		}
	}
	changed = true;
}

template<class T>
void kaCurve<T>::Clear() {
	values.Clear();
	times.Clear();
	currentIndex = -1;
	changed = true;
}

template<class T>
T kaCurve<T>::GetCurrentValue(const float time) const {
	const int n = values.Num();
	if (n == 0) {
		return Zero();
	}
	const int i = IndexForTime(time);
	if (i >= n) {
		return values[n - 1];
	}
	return values[i];
}

template<class T>
T kaCurve<T>::GetCurrentFirstDerivative(const float) const {
	return Zero();
}

template<class T>
T kaCurve<T>::GetCurrentSecondDerivative(const float) const {
	return Zero();
}

template<class T>
bool kaCurve<T>::IsDone(const float time) const {
	if (times.Num() == 0) {
		return true;
	}
	return time >= times[times.Num() - 1];
}

template<class T>
bool kaCurve<T>::Weld(kaCurve<T> *) const {
	return false;
}

/*
==============================================================

	kaCurve_Spline

==============================================================
*/

template<class T>
kaCurve_Spline<T>::kaCurve_Spline() : boundaryType(BOUNDARY_FREE), closeTime(0.0f) {
}

template<class T>
bool kaCurve_Spline<T>::IsDone(const float time) const {
	// Nothing to play: done even when closed.
	if (this->times.Num() == 0) {
		return true;
	}
	return boundaryType != BOUNDARY_CLOSED && kaCurve<T>::IsDone(time);
}

template<class T>
void kaCurve_Spline<T>::SetBoundaryType(const boundary_t bt) {
	boundaryType = bt;
	this->changed = true;
}

template<class T>
typename kaCurve_Spline<T>::boundary_t kaCurve_Spline<T>::GetBoundaryType() const {
	return boundaryType;
}

template<class T>
void kaCurve_Spline<T>::SetCloseTime(const float t) {
	closeTime = t;
	this->changed = true;
}

template<class T>
float kaCurve_Spline<T>::GetCloseTime() const {
	return boundaryType == BOUNDARY_CLOSED ? closeTime : 0.0f;
}

template<class T>
T kaCurve_Spline<T>::ValueForIndex(const int index) const {
	const kaList<T> &values = this->values;
	const int n = values.Num();
	if (n == 0) {
		return this->Zero();
	}
	if (index >= 0 && index < n) {
		return values[index];
	}
	if (boundaryType == BOUNDARY_CLOSED) {
		return values[kaCurveDetail::WrapIndex(index, n, nullptr)];
	}
	// One key gives no slope to extrapolate along.
	if (n == 1) {
		return values[0];
	}
	if (index < 0) {
		return values[0] + (values[1] - values[0]) * static_cast<float>(index);
	}
	return values[n - 1] + (values[n - 1] - values[n - 2]) * static_cast<float>(index - n + 1);
}

template<class T>
float kaCurve_Spline<T>::TimeForIndex(const int index) const {
	const kaList<float> &times = this->times;
	const int n = times.Num();
	if (n == 0) {
		return 0.0f;
	}
	if (index >= 0 && index < n) {
		return times[index];
	}
	if (boundaryType == BOUNDARY_CLOSED) {
		int q;
		const int r = kaCurveDetail::WrapIndex(index, n, &q);
		const float period = times[n - 1] + closeTime;
		return static_cast<float>(q) * period + times[r];
	}
	if (n == 1) {
		return times[0];
	}
	if (index < 0) {
		return times[0] + static_cast<float>(index) * (times[1] - times[0]);
	}
	return times[n - 1] + static_cast<float>(index - n + 1) * (times[n - 1] - times[n - 2]);
}

/*
==============================================================

	kaCurve_BSpline

==============================================================
*/

template<class T>
kaCurve_BSpline<T>::kaCurve_BSpline() : order(4) {
}

template<class T>
int kaCurve_BSpline<T>::GetOrder() const {
	return order;
}

template<class T>
void kaCurve_BSpline<T>::SetOrder(const int i) {
	if (i < 1 || i > MAX_ORDER) {
		kaLib::Printf("WARNING: curve order %d out of range 1..%d, keeping %d\n", i, MAX_ORDER, order);
		return;
	}
	order = i;
}

/*
==============================================================

	kaCurve_UniformCubicBSpline

==============================================================
*/

template<class T>
void kaCurve_UniformCubicBSpline<T>::Span(const float time, int &index, float &s, float &d) const {
	float t = time;
	if (this->boundaryType == kaCurve_Spline<T>::BOUNDARY_CLAMPED) {
		const float lo = this->times[0];
		const float hi = this->times[this->times.Num() - 1];
		t = t < lo ? lo : (t > hi ? hi : t);
	}
	index = this->IndexForTime(t);
	const float start = this->TimeForIndex(index - 1);
	d = this->TimeForIndex(index) - start;
	s = d != 0.0f ? (t - start) / d : 0.0f;
}

template<class T>
T kaCurve_UniformCubicBSpline<T>::Blend(const int index, const float w0, const float w1, const float w2, const float w3) const {
	const int n = this->values.Num();
	T sum = this->Zero();
	if (index >= 2 && index + 1 < n) {
		const T *v = this->values.Ptr() + index - 2;
		sum += v[0] * w0;
		sum += v[1] * w1;
		sum += v[2] * w2;
		sum += v[3] * w3;
		return sum;
	}
	sum += this->ValueForIndex(index - 2) * w0;
	sum += this->ValueForIndex(index - 1) * w1;
	sum += this->ValueForIndex(index) * w2;
	sum += this->ValueForIndex(index + 1) * w3;
	return sum;
}

template<class T>
T kaCurve_UniformCubicBSpline<T>::GetCurrentValue(const float time) const {
	const int n = this->values.Num();
	if (n == 0) {
		return this->Zero();
	}
	if (n == 1) {
		return this->values[0];
	}
	int i;
	float s, d;
	Span(time, i, s, d);
	const float s2 = s * s;
	const float s3 = s2 * s;
	const float r = 1.0f - s;
	const float sixth = 1.0f / 6.0f;
	return Blend(i, r * r * r * sixth, (3.0f * s3 - 6.0f * s2 + 4.0f) * sixth,
	             (-3.0f * s3 + 3.0f * s2 + 3.0f * s + 1.0f) * sixth, s3 * sixth);
}

template<class T>
bool kaCurve_UniformCubicBSpline<T>::SlopeSpan(const float time, int &index, float &s, float &d) const {
	if (this->values.Num() < 2) {
		return false;
	}
	Span(time, index, s, d);
	return d != 0.0f;
}

template<class T>
T kaCurve_UniformCubicBSpline<T>::GetCurrentFirstDerivative(const float time) const {
	int i;
	float s, d;
	if (!SlopeSpan(time, i, s, d)) {
		return this->Zero();
	}
	const float s2 = s * s;
	const float inv = 1.0f / d;
	return Blend(i, (-0.5f * s2 + s - 0.5f) * inv, (1.5f * s2 - 2.0f * s) * inv, (-1.5f * s2 + s + 0.5f) * inv,
	             0.5f * s2 * inv);
}

template<class T>
T kaCurve_UniformCubicBSpline<T>::GetCurrentSecondDerivative(const float time) const {
	int i;
	float s, d;
	if (!SlopeSpan(time, i, s, d)) {
		return this->Zero();
	}
	const float inv = 1.0f / (d * d);
	return Blend(i, (1.0f - s) * inv, (3.0f * s - 2.0f) * inv, (1.0f - 3.0f * s) * inv, s * inv);
}

/*
==============================================================

	kaCurve_NonUniformBSpline

==============================================================
*/

template<class T>
void kaCurve_NonUniformBSpline<T>::Basis(const int index, const int order, const float t, float *bvals) const {
	if (order < 1) {
		return;
	}
	bvals[order - 1] = 1.0f;
	for (int r = 2; r <= order; r++) {
		int i = index - r + 1;
		bvals[order - r] = 0.0f;
		for (int s = order - r + 1; s < order; s++) {
			i++;
			const float ti = this->TimeForIndex(i);
			const float omega = SafeDivide(t - ti, this->TimeForIndex(i + r - 1) - ti);
			bvals[s - 1] += (1.0f - omega) * bvals[s];
			bvals[s] *= omega;
		}
	}
}

template<class T>
void kaCurve_NonUniformBSpline<T>::DerivativeFromLowerBasis(const int index, const int order, float *bvals) const {
	const float k = static_cast<float>(order - 1);
	bvals[0] = 0.0f;
	for (int i = 0; i < order - 1; i++) {
		const float span = this->TimeForIndex(index + i + order - 3) - this->TimeForIndex(index + i - 2);
		bvals[i] = SafeDivide((bvals[i] - bvals[i + 1]) * k, span);
	}
	const float span = this->TimeForIndex(index + 2 * order - 4) - this->TimeForIndex(index + order - 3);
	bvals[order - 1] *= SafeDivide(k, span);
}

template<class T>
void kaCurve_NonUniformBSpline<T>::BasisFirstDerivative(const int index, const int order, const float t, float *bvals) const {
	if (order < 1) {
		return;
	}
	// A piecewise-constant basis has no slope.
	if (order == 1) {
		bvals[0] = 0.0f;
		return;
	}
	Basis(index, order - 1, t, bvals + 1);
	DerivativeFromLowerBasis(index, order, bvals);
}

template<class T>
bool kaCurve_NonUniformBSpline<T>::Weld(kaCurve<T> *curve) const {
	kaCurve_NonUniformBSpline<T> *other = dynamic_cast<kaCurve_NonUniformBSpline<T> *>(curve);
	if (other == nullptr) {
		return false;
	}
	const kaList<T> &mine = this->values;
	kaList<T> &theirs = other->values;
	// Both ends need a direction: the last span here and the first span there.
	if (mine.Num() < 2 || theirs.Num() < 2) {
		return false;
	}
	const T last = mine[mine.Num() - 1];
	const T beforeLast = mine[mine.Num() - 2];
	const float d = kaCurveDetail::Length(theirs[1] - theirs[0]);

	T dir = last - beforeLast;
	const float len = kaCurveDetail::Length(dir);
	if (len != 0.0f) {
		dir = dir * (1.0f / len);
	}
	const T first = last;
	const T second = last + dir * d;

	const bool welded = !kaCurveDetail::ExactlyEqual(theirs[0], first) || !kaCurveDetail::ExactlyEqual(theirs[1], second);
	theirs[0] = first;
	theirs[1] = second;
	return welded;
}

/*
==============================================================

	kaCurve_NURBS

==============================================================
*/

template<class T>
kaCurve_NURBS<T>::kaCurve_NURBS() : weights(16) {
}

template<class T>
kaCurve_NURBS<T>::~kaCurve_NURBS() {
	weights.Clear();
}

template<class T>
int kaCurve_NURBS<T>::AddValue(const float time, const T &value) {
	return AddValue(time, value, 1.0f);
}

template<class T>
int kaCurve_NURBS<T>::AddValue(const float time, const T &value, const float weight) {
	const int i = this->IndexForTime(time);
	kaListDoubleWhenFull(this->times);
	kaListDoubleWhenFull(this->values);
	kaListDoubleWhenFull(weights);
	this->times.Insert(time, i);
	this->values.Insert(value, i);
	weights.Insert(weight, i);
	return i;
}

template<class T>
void kaCurve_NURBS<T>::RemoveIndex(const int index) {
	if (index < 0) {
		return;
	}
	if (index < this->values.Num()) {
		this->values.RemoveIndex(index);
	}
	if (index < this->times.Num()) {
		this->times.RemoveIndex(index);
	}
	if (index < weights.Num()) {
		weights.RemoveIndex(index);
	}
}

template<class T>
void kaCurve_NURBS<T>::Clear() {
	this->values.Clear();
	this->times.Clear();
	weights.Clear();
	this->currentIndex = -1;
}

template<class T>
float kaCurve_NURBS<T>::WeightForIndex(const int index) const {
	const int n = weights.Num();
	if (n == 0) {
		return 0.0f;
	}
	if (index >= 0 && index < n) {
		return weights[index];
	}
	if (this->boundaryType == kaCurve_Spline<T>::BOUNDARY_CLOSED) {
		return weights[kaCurveDetail::WrapIndex(index, n, nullptr)];
	}
	if (n == 1) {
		return weights[0];
	}
	if (index < 0) {
		return weights[0] + static_cast<float>(index) * (weights[1] - weights[0]);
	}
	return weights[n - 1] + static_cast<float>(index - n + 1) * (weights[n - 1] - weights[n - 2]);
}

template<class T>
void kaCurve_NURBS<T>::Evaluate(const float time, const int derivatives, T *value, T *first, T *second) const {
	const int n = this->values.Num();
	*value = this->Zero();
	if (first != nullptr) {
		*first = this->Zero();
	}
	if (second != nullptr) {
		*second = this->Zero();
	}
	if (n == 0) {
		return;
	}
	if (n == 1) {
		*value = this->values[0];
		return;
	}

	float t = time;
	if (this->boundaryType == kaCurve_Spline<T>::BOUNDARY_CLAMPED) {
		const float lo = this->times[0];
		const float hi = this->times[this->times.Num() - 1];
		t = t < lo ? lo : (t > hi ? hi : t);
	}

	const int order = this->order;
	const int k = this->IndexForTime(t);
	float b[kaCurve_BSpline<T>::MAX_ORDER];
	float d1[kaCurve_BSpline<T>::MAX_ORDER];
	float d2[kaCurve_BSpline<T>::MAX_ORDER];
	this->Basis(k - 1, order, t, b);
	if (derivatives >= 1) {
		this->BasisFirstDerivative(k - 1, order, t, d1);
	}
	if (derivatives >= 2) {
		if (order == 1) {
			d2[0] = 0.0f;
		} else {
			this->BasisFirstDerivative(k - 1, order - 1, t, d2 + 1);
			this->DerivativeFromLowerBasis(k - 1, order, d2);
		}
	}

	T N = this->Zero(), N1 = this->Zero(), N2 = this->Zero();
	float W = 0.0f, W1 = 0.0f, W2 = 0.0f;
	for (int j = 0; j < order; j++) {
		const int i = k + j - order / 2;
		const float w = WeightForIndex(i);
		const T v = this->ValueForIndex(i);
		W += b[j] * w;
		N = N + v * (b[j] * w);
		if (derivatives >= 1) {
			W1 += d1[j] * w;
			N1 = N1 + v * (d1[j] * w);
		}
		if (derivatives >= 2) {
			W2 += d2[j] * w;
			N2 = N2 + v * (d2[j] * w);
		}
	}

	*value = N * (1.0f / W);
	if (derivatives >= 1) {
		*first = (N1 * W - N * W1) * (1.0f / (W * W));
	}
	if (derivatives >= 2) {
		*second = ((N2 * W - N * W2) * (W * W) - (N1 * W - N * W1) * (2.0f * W * W1)) * (1.0f / (W * W * W * W));
	}
}

template<class T>
T kaCurve_NURBS<T>::GetCurrentValue(const float time) const {
	T value;
	Evaluate(time, 0, &value, nullptr, nullptr);
	return value;
}

template<class T>
T kaCurve_NURBS<T>::GetCurrentFirstDerivative(const float time) const {
	T value, first;
	Evaluate(time, 1, &value, &first, nullptr);
	return first;
}

template<class T>
T kaCurve_NURBS<T>::GetCurrentSecondDerivative(const float time) const {
	T value, first, second;
	Evaluate(time, 2, &value, &first, &second);
	return second;
}

// The engine's value types are instantiated once, in Curve.cpp.
extern template class kaCurve<kaVec3>;
extern template class kaCurve<kaVec4>;
extern template class kaCurve<kaAngles>;
extern template class kaCurve_Spline<kaVec3>;
extern template class kaCurve_Spline<kaVec4>;
extern template class kaCurve_Spline<kaAngles>;
extern template class kaCurve_BSpline<kaVec3>;
extern template class kaCurve_BSpline<kaVec4>;
extern template class kaCurve_BSpline<kaAngles>;
extern template class kaCurve_UniformCubicBSpline<kaVec3>;
extern template class kaCurve_UniformCubicBSpline<kaVec4>;
extern template class kaCurve_UniformCubicBSpline<kaAngles>;
extern template class kaCurve_NonUniformBSpline<kaVec3>;
extern template class kaCurve_NonUniformBSpline<kaVec4>;
extern template class kaCurve_NonUniformBSpline<kaAngles>;
extern template class kaCurve_NURBS<kaVec3>;
extern template class kaCurve_NURBS<kaVec4>;
extern template class kaCurve_NURBS<kaAngles>;
