#pragma once

#include <cstdint>
#include <vector>

#include "lib/strings/Str.h"

class kaCmdArgs;

namespace velmor {

// The stages of one common frame, in order; the names head the trace's columns.
enum FrameWorkPhase {
	FRAME_WORK_GAP = 0,
	FRAME_WORK_WAIT,
	FRAME_WORK_EVENTS,
	FRAME_WORK_CONFIGURATION,
	FRAME_WORK_COMMANDS,
	FRAME_WORK_SESSION,
	FRAME_WORK_DRAW,
	FRAME_WORK_TAIL,
	FRAME_WORK_PHASE_COUNT
};

const char *FrameWorkPhaseName(int phase);

// One captured frame.
struct FrameWorkSample {
	int32_t frameNumber;
	double startMsec;
	double phaseMsec[FRAME_WORK_PHASE_COUNT];

	double TotalMsec() const;
};

// Captures whole frames only: a frame whose marks come out of order or whose clock runs backwards
// is dropped, never stored half. Times are passed in, so the rules can be driven without a clock.
class FrameWorkProfile {
public:
	// Drops earlier samples and arms the capture of count frames.
	void Arm(int count);
	// Stops at once; the samples stay until the next Arm.
	void Stop();
	bool Active() const { return remaining > 0; }

	void BeginFrame(double nowMsec);
	void Mark(int phase, double nowMsec);
	// True when this frame was the last one asked for.
	bool EndFrame(int frameNumber, double nowMsec);
	// The frame was cut short by an error.
	void Abandon();

	const std::vector<FrameWorkSample> &Samples() const { return samples; }
	int Remaining() const { return remaining; }

private:
	void Drop();

	std::vector<FrameWorkSample> samples;
	FrameWorkSample current{};
	int32_t remaining = 0;
	int32_t expectedPhase = 0;
	bool capturing = false;
	double lastMarkMsec = 0.0;
	double previousEndMsec = -1.0;
};

} // namespace velmor

extern velmor::FrameWorkProfile commonFrameWorkProfile;
extern kaStr commonFrameWorkTracePath;

// The clock the profile reads, in milliseconds; tests put their own in place. Null restores the
// platform clock.
using frameWorkClock_t = double (*)();
void Common_SetFrameWorkClock(frameWorkClock_t clock);

// Hooks the common frame calls.
bool Common_FrameWorkProfileActive();
void Common_BeginFrameWorkRecord();
void Common_MarkFrameWork(int stage);
// Closes the frame's record; true when it was the last frame of the capture.
bool Common_EndFrameWorkRecord();
void Common_AbandonFrameWorkRecord();
// Writes the captured frames below the save path and prints a summary per stage.
void Common_WriteFrameWorkTrace();

// "profileFrameWork <count> [path]"
void Com_ProfileFrameWork_f(const kaCmdArgs &args);
