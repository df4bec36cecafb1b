#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/decls/DeclManager.h"
#include "lib/containers/List.h"
#include "lib/geometry/Bounds.h"
#include "lib/geometry/Curve.h"
#include "lib/math/Angles.h"
#include "lib/math/Vector.h"

class kaLexer;

// Bits of the playback's flags: which kinds of samples it holds.
const int PBFL_GET_POSITION = 0x01;
const int PBFL_GET_ANGLES = 0x02;
const int PBFL_GET_BUTTONS = 0x04;

// Bits of a request of SetCurrentData / GetCurrentData.
const int PBCB_POSITION = 0x01;
const int PBCB_ANGLES = 0x02;
const int PBCB_BUTTONS = 0x04;
const int PBCB_VELOCITY = 0x10;
const int PBCB_ACCELERATION = 0x20;
const int PBCB_ANGLES_FROM_MOTION = 0x40;

// Kinds of event the query's callback reports.
const int PBEVT_BUTTON_DOWN = 1;
const int PBEVT_BUTTON_UP = 2;
const int PBEVT_IMPULSE = 3;

// Buttons held from this time on, and an impulse fired at it (0 = none).
struct moButtonState {
	float time;
	uint8_t state;
	uint8_t impulse;
};

// One sample exchanged with the game module, which shares this layout.
struct moDeclPlaybackData {
	void *owner;
	void (*callback)(int kind, moDeclPlaybackData *data, float timeOffset);
	kaVec3 position;
	kaVec3 velocity;
	kaVec3 acceleration;
	kaAngles angles;
	uint8_t changed;
	uint8_t buttons;
	uint8_t impulse;
};

static_assert(offsetof(moDeclPlaybackData, callback) == sizeof(void *));
static_assert(offsetof(moDeclPlaybackData, position) == 2 * sizeof(void *));
static_assert(offsetof(moDeclPlaybackData, velocity) == offsetof(moDeclPlaybackData, position) + 12);
static_assert(offsetof(moDeclPlaybackData, acceleration) == offsetof(moDeclPlaybackData, velocity) + 12);
static_assert(offsetof(moDeclPlaybackData, angles) == offsetof(moDeclPlaybackData, acceleration) + 12);
static_assert(offsetof(moDeclPlaybackData, changed) == offsetof(moDeclPlaybackData, angles) + 12);
static_assert(offsetof(moDeclPlaybackData, buttons) == offsetof(moDeclPlaybackData, changed) + 1);
static_assert(offsetof(moDeclPlaybackData, impulse) == offsetof(moDeclPlaybackData, buttons) + 1);
static_assert(sizeof(moButtonState) == 8);

// A recorded path: positions and view angles sampled at a fixed rate, relative to an origin, and
// the button and impulse events along it. Times inside are seconds.
class moDeclPlayback : public kaDecl {
public:
	// Finishing refuses to resample into more knots than this (about 19 hours at 15 a second).
	static const int MAX_SAMPLES = 1 << 20;

	moDeclPlayback();
	~moDeclPlayback() override;

	const char *DefaultDefinition() const override;
	bool Parse(const char *text, const int textLength) override;
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	bool RebuildTextSource() override;
	bool Validate(const char *text, int textLength, kaStr &errors) const override;

	// A deep copy of other; null empties this playback.
	void Copy(const moDeclPlayback *other);
	// Moves the first position into the origin so the stored positions start at zero.
	void SetOrigin();
	void SetOrigin(const kaVec3 &newOrigin) { origin = newOrigin; }

	// Recording: Start, SetCurrentData for every sample, Finish.
	void Start();
	bool SetCurrentData(float time, int request, moDeclPlaybackData *data);
	// Resamples the recording evenly at the frame rate, stretched to newDuration (< 0: as
	// recorded); false when that needs more knots than MAX_SAMPLES (nothing changes then).
	bool Finish(float newDuration);

	// Fills what the request asks for at time; button events after lastTime up to time go to the
	// callback. True once time has reached the end.
	bool GetCurrentData(int request, float time, float lastTime, moDeclPlaybackData *data) const;

	// The stored (relative) position and angles at time, clamped into the playback.
	bool GetCurrentOffset(float time, kaVec3 &pos) const {
		pos.Zero();
		if ((flags & PBFL_GET_POSITION) != 0 && positions.GetNumValues() > 0) {
			pos = positions.GetCurrentValue(ClampTime(time));
		}
		return time >= duration;
	}
	bool GetCurrentAngles(float time, kaAngles &ang) const {
		ang.Zero();
		if ((flags & PBFL_GET_ANGLES) != 0 && angles.GetNumValues() > 0) {
			ang = angles.GetCurrentValue(ClampTime(time));
		}
		return time >= duration;
	}

	int GetFlags() const { return static_cast<int>(flags); }
	float GetFrameRate() const { return frameRate; }
	void SetFrameRate(float rate) { frameRate = rate; }
	float GetDuration() const { return duration; }
	const kaVec3 &GetOrigin() const { return origin; }
	const kaBounds &GetBounds() const { return bounds; }
	const kaCurve_UniformCubicBSpline<kaVec3> &GetPositionCurve() const { return positions; }
	const kaCurve_UniformCubicBSpline<kaAngles> &GetAngleCurve() const { return angles; }
	int NumButtons() const { return buttons.Num(); }
	const moButtonState &GetButton(int index) const { return buttons[index]; }

private:
	float ClampTime(float time) const { return time < 0.0f ? 0.0f : (time > duration ? duration : time); }
	// Seconds between samples; a rate that is not positive (or gives no usable step) steps 1/15.
	float FrameStep() const;
	void SetGranularity(int granularity);
	bool ParseSequence(kaLexer &src);
	bool ParseData(kaLexer &src);
	bool ParseButtons(kaLexer &src);

	unsigned int flags : 29;
	float frameRate;
	float duration;
	kaVec3 origin;
	kaBounds bounds;
	kaCurve_UniformCubicBSpline<kaVec3> positions;
	kaCurve_UniformCubicBSpline<kaAngles> angles;
	kaList<moButtonState> buttons;
};

// What the playback editors call; slot order is shared with the game module.
class moDeclPlaybackEdit {
public:
	virtual ~moDeclPlaybackEdit() {}
	virtual bool Finish(moDeclPlayback *playback, float duration) = 0;
	virtual void SetOrigin(moDeclPlayback *playback) = 0;
	virtual void SetOrigin(moDeclPlayback *playback, const kaVec3 &origin) = 0;
	virtual void Copy(moDeclPlayback *destination, const moDeclPlayback *source) = 0;
	// Told after every finished recording.
	virtual void PlaybackFinished() = 0;
};

class moDeclPlaybackEditLocal : public moDeclPlaybackEdit {
public:
	bool Finish(moDeclPlayback *playback, float duration) override;
	void SetOrigin(moDeclPlayback *playback) override;
	void SetOrigin(moDeclPlayback *playback, const kaVec3 &origin) override;
	void Copy(moDeclPlayback *destination, const moDeclPlayback *source) override;
	void PlaybackFinished() override {}
};

extern moDeclPlaybackEdit *declPlaybackEdit;
