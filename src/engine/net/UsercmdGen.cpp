#include "engine/net/UsercmdGen.h"

#include <atomic>

#include "platform/Sys.h"

kaUsercmdGen *usercmdGen = nullptr;

static std::atomic<bool> latencyFlashPending{false};
static std::atomic<double> latencyFlashArmedClock{0.0};
// Read by the renderer module with the frame's input clocks once that exchange exists.
static double frameFlashPressClock = 0.0;

void Usercmd_ArmLatencyFlash() {
	latencyFlashArmedClock.store(Sys_GetClockTicks());
	latencyFlashPending.store(true);
}

bool Usercmd_ConsumeLatencyFlash() {
	return latencyFlashPending.exchange(false);
}

void Usercmd_NoteLatencyFlashDrawn() {
	frameFlashPressClock = latencyFlashArmedClock.load();
}
