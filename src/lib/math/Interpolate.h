#pragma once

#include <limits>

#include "lib/math/Quat.h"

// A value that moves from startValue at startTime to endValue over duration. The last query is
// cached; a cached time that is NaN matches no query, which is how a change invalidates it.
template<class type>
class kaInterpolate {
public:
	kaInterpolate()
		: startTime(0.0f), duration(0.0f), startValue(), endValue(), currentTime(NoTime()), currentValue() {}
	virtual ~kaInterpolate() = default;

	void Init(const float startTime, const float duration, const type &startValue, const type &endValue) {
		this->startTime = startTime;
		this->duration = duration;
		this->startValue = startValue;
		this->endValue = endValue;
		currentTime = NoTime();
	}
	void SetStartTime(const float time) { startTime = time; currentTime = NoTime(); }
	void SetDuration(const float time) { duration = time; currentTime = NoTime(); }
	void SetStartValue(const type &value) { startValue = value; currentTime = NoTime(); }
	void SetEndValue(const type &value) { endValue = value; currentTime = NoTime(); }

	// Straight blend, held at the ends.
	virtual type GetCurrentValue(float time) const {
		if (time != currentTime) {
			const float deltaTime = time - startTime;
			currentTime = time;
			if (deltaTime <= 0.0f) {
				currentValue = startValue;
			} else if (deltaTime >= duration) {
				currentValue = endValue;
			} else {
				currentValue = startValue + (endValue - startValue) * (deltaTime / duration);
			}
		}
		return currentValue;
	}
	// Both values come through the virtual query, the earlier time first.
	virtual type GetDeltaValue(float time1, float time2) const {
		const type value1 = GetCurrentValue(time1);
		const type value2 = GetCurrentValue(time2);
		return value2 - value1;
	}

	float GetStartTime() const { return startTime; }
	float GetEndTime() const { return startTime + duration; }
	float GetDuration() const { return duration; }
	const type &GetStartValue() const { return startValue; }
	const type &GetEndValue() const { return endValue; }

protected:
	static constexpr float NoTime() { return std::numeric_limits<float>::quiet_NaN(); }

	float startTime;
	float duration;
	type startValue;
	type endValue;
	mutable float currentTime;
	mutable type currentValue;
};

// Turns between two orientations along the shorter arc; the linear fraction of the time passes
// through a shaping function first (ease in and out, for instance).
class moSphericalInterpolate : public kaInterpolate<kaQuat> {
public:
	typedef float (*shapingFunction_t)(float frac);

	moSphericalInterpolate();
	~moSphericalInterpolate() override = default;

	// A null shaping function stands for the unshaped fraction.
	void Init(const float startTime, const float duration, const kaQuat &startValue, const kaQuat &endValue,
		shapingFunction_t shaping = nullptr);
	void SetShaping(shapingFunction_t shaping);

	kaQuat GetCurrentValue(float time) const override;

	static float Linear(float frac) { return frac; }

private:
	mutable bool cacheValid;
	shapingFunction_t shaping;
};
