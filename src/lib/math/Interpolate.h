#pragma once

#include <cmath>
#include <limits>

#include "lib/math/Math.h"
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

// Extrapolation kinds; the values are bits because saved games store them as they are.
enum extrapolation_t {
	EXTRAPOLATION_NONE = 0x01,            // no extrapolation, the base speed only
	EXTRAPOLATION_LINEAR = 0x02,          // linear extrapolation
	EXTRAPOLATION_ACCELLINEAR = 0x04,     // speeding up linearly to the speed
	EXTRAPOLATION_DECELLINEAR = 0x08,     // slowing down linearly from the speed
	EXTRAPOLATION_ACCELSINE = 0x10,       // speeding up along a sine curve
	EXTRAPOLATION_DECELSINE = 0x20,       // slowing down along a sine curve
	EXTRAPOLATION_NOSTOP = 0x40           // added to a kind: time is not clamped to the end
};

// A value moving from startValue at startTime (ms) with speeds in units per second. The last query is
// cached. No virtual functions: the field order and size are the saved form.
template<class type>
class kaExtrapolate {
public:
	kaExtrapolate()
		: extrapolationType(EXTRAPOLATION_NONE), startTime(0.0f), duration(0.0f), startValue(), baseSpeed(),
		  speed(), currentTime(-1.0f), currentValue(), currentValid(false) {}

	void Init(float startTime, float duration, const type &startValue, const type &baseSpeed, const type &speed,
		int extrapolationType) {
		this->extrapolationType = extrapolationType;
		this->startTime = startTime;
		this->duration = duration;
		this->startValue = startValue;
		this->baseSpeed = baseSpeed;
		this->speed = speed;
		currentTime = -1.0f;
		currentValue = startValue;
		currentValid = false;
	}

	type GetCurrentValue(float time) {
		if (currentValid && time == currentTime) {
			return currentValue;
		}
		currentValid = true;
		currentTime = time;
		if (time < startTime) {
			currentValue = startValue;
			return currentValue;
		}
		if ((extrapolationType & EXTRAPOLATION_NOSTOP) == 0 && time > startTime + duration) {
			time = startTime + duration;
		}
		const float elapsed = time - startTime;
		switch (extrapolationType & ~EXTRAPOLATION_NOSTOP) {
		case EXTRAPOLATION_NONE:
			currentValue = startValue + baseSpeed * (elapsed * 0.001f);
			break;
		case EXTRAPOLATION_LINEAR:
			currentValue = startValue + (baseSpeed + speed) * (elapsed * 0.001f);
			break;
		case EXTRAPOLATION_ACCELLINEAR:
		case EXTRAPOLATION_DECELLINEAR:
		case EXTRAPOLATION_ACCELSINE:
		case EXTRAPOLATION_DECELSINE: {
			if (duration == 0.0f) {
				currentValue = startValue;
				break;
			}
			const float u = elapsed / duration;
			float shape;
			switch (extrapolationType & ~EXTRAPOLATION_NOSTOP) {
			case EXTRAPOLATION_ACCELLINEAR:
				shape = 0.5f * u * u * (duration * 0.001f);
				break;
			case EXTRAPOLATION_DECELLINEAR:
				shape = (u - 0.5f * u * u) * (duration * 0.001f);
				break;
			case EXTRAPOLATION_ACCELSINE:
				shape = (1.0f - std::cos(u * kaMath::HALF_PI)) * duration * 0.001f * kaMath::SQRT_1OVER2;
				break;
			default:
				shape = std::sin(u * kaMath::HALF_PI) * duration * 0.001f * kaMath::SQRT_1OVER2;
				break;
			}
			currentValue = startValue + baseSpeed * u + speed * shape;
			break;
		}
		default:
			break;
		}
		return currentValue;
	}

	int GetExtrapolationType() const { return extrapolationType; }
	float GetStartTime() const { return startTime; }
	float GetDuration() const { return duration; }
	float GetEndTime() const { return startTime + duration; }
	const type &GetStartValue() const { return startValue; }
	const type &GetBaseSpeed() const { return baseSpeed; }
	const type &GetSpeed() const { return speed; }

	int extrapolationType;
	float startTime;
	float duration;
	type startValue;
	type baseSpeed;
	type speed;
	float currentTime;
	type currentValue;
	bool currentValid;
};

// A move from startValue to endValue that speeds up over accelTime, runs at constant speed over
// linearTime and slows down over decelTime (all ms). No virtual functions: the field order and size
// are the saved form.
template<class type>
class kaInterpolateAccelDecelLinear {
public:
	kaInterpolateAccelDecelLinear()
		: startTime(0.0f), accelTime(0.0f), linearTime(0.0f), decelTime(0.0f), startValue(), endValue() {
		extrapolate.Init(0.0f, 0.0f, type(), type(), type(), EXTRAPOLATION_NONE);
	}

	void Init(float startTime, float accelTime, float decelTime, float duration, const type &startValue,
		const type &endValue) {
		this->startTime = startTime;
		this->accelTime = accelTime > 0.0f ? accelTime : 0.0f;
		this->decelTime = decelTime > 0.0f ? decelTime : 0.0f;
		this->startValue = startValue;
		this->endValue = endValue;
		// Negated so a NaN duration takes the still path too.
		if (!(duration > 0.0f)) {
			this->accelTime = 0.0f;
			this->linearTime = 0.0f;
			this->decelTime = 0.0f;
			const type zero = type();
			extrapolate.Init(startTime, 0.0f, startValue, zero, zero, EXTRAPOLATION_NONE);
			return;
		}
		if (this->accelTime + this->decelTime > duration) {
			this->accelTime = this->accelTime * duration / (this->accelTime + this->decelTime);
			this->decelTime = duration - this->accelTime;
		}
		linearTime = duration - this->accelTime - this->decelTime;
		const type speed =
			(endValue - startValue) * (1000.0f / (linearTime + (this->accelTime + this->decelTime) * 0.5f));
		const type zero = type();
		if (this->accelTime != 0.0f) {
			extrapolate.Init(startTime, this->accelTime, startValue, zero, speed, EXTRAPOLATION_ACCELLINEAR);
		} else if (linearTime != 0.0f) {
			extrapolate.Init(startTime, linearTime, startValue, zero, speed, EXTRAPOLATION_LINEAR);
		} else {
			extrapolate.Init(startTime, this->decelTime, startValue, zero, speed, EXTRAPOLATION_DECELLINEAR);
		}
	}

	type GetCurrentValue(float time) {
		const float elapsed = time - startTime;
		if (elapsed < accelTime) {
			if (extrapolate.GetExtrapolationType() != EXTRAPOLATION_ACCELLINEAR) {
				extrapolate.Init(startTime, accelTime, startValue, extrapolate.GetBaseSpeed(), extrapolate.GetSpeed(),
					EXTRAPOLATION_ACCELLINEAR);
			}
		} else if (elapsed < accelTime + linearTime) {
			if (extrapolate.GetExtrapolationType() != EXTRAPOLATION_LINEAR) {
				extrapolate.Init(startTime + accelTime, linearTime,
					startValue + extrapolate.GetSpeed() * (accelTime * 0.001f * 0.5f), extrapolate.GetBaseSpeed(),
					extrapolate.GetSpeed(), EXTRAPOLATION_LINEAR);
			}
		} else {
			if (extrapolate.GetExtrapolationType() != EXTRAPOLATION_DECELLINEAR) {
				extrapolate.Init(startTime + accelTime + linearTime, decelTime,
					endValue - extrapolate.GetSpeed() * (decelTime * 0.001f * 0.5f), extrapolate.GetBaseSpeed(),
					extrapolate.GetSpeed(), EXTRAPOLATION_DECELLINEAR);
			}
		}
		return extrapolate.GetCurrentValue(time);
	}

	float GetStartTime() const { return startTime; }
	float GetEndTime() const { return startTime + accelTime + linearTime + decelTime; }
	float GetDuration() const { return accelTime + linearTime + decelTime; }
	float GetAcceleration() const { return accelTime; }
	float GetDeceleration() const { return decelTime; }
	const type &GetStartValue() const { return startValue; }
	const type &GetEndValue() const { return endValue; }

	float startTime;
	float accelTime;
	float linearTime;
	float decelTime;
	type startValue;
	type endValue;
	kaExtrapolate<type> extrapolate;
};
