/*
 * Carries the clock time of a flash press from the arming call to the frame that draws it. Arming
 * sets a time and a flag, consuming takes the flag, noting the drawing copies the time for the
 * frame, and taking the frame's clocks hands it out and resets it. The other hooks give neutral
 * answers.
 */
#include "engine/net/UsercmdGenLocal.h"

#include <atomic>

#include "platform/Sys.h"

// Placeholder bodies: the input hooks are being built.
static std::atomic<bool> latencyFlashPending{false};
static std::atomic<double> latencyFlashArmedClock{0.0};
// A plain double, not an atomic: the noting and taking calls must not run at the same time.
static double frameFlashPressClock = 0.0;

void Usercmd_ArmLatencyFlash() {
	// The time is stored before the flag, so whoever sees the flag set also finds this press's
	// time or a later one.
	latencyFlashArmedClock.store(Sys_GetClockTicks());
	latencyFlashPending.store(true);
}

bool Usercmd_ConsumeLatencyFlash() {
	// Reading and clearing are one step, so a flash is taken once; two presses before that count
	// as one.
	return latencyFlashPending.exchange(false);
}

void Usercmd_NoteLatencyFlashDrawn() {
	frameFlashPressClock = latencyFlashArmedClock.load();
}

void Usercmd_TakeFrameInputClocks(double &lookSample, double &flashPress) {
	lookSample = 0.0;
	flashPress = frameFlashPressClock;
	// Zero means no press, so the next frame does not report this one again.
	frameFlashPressClock = 0.0;
}

void Usercmd_RetainedInputChanged() {}
void Usercmd_NativeInputChanged() {}
void Usercmd_NativeInputSource(uint64_t, uint64_t, uint64_t, uint32_t, int, bool) {}
bool VR_HasInputFocus() { return false; }

bool kaUsercmdGenLocal::GetPresentationViewAngles(float &yaw, float &pitch) {
	// Both angles are written even though the answer is false.
	yaw = pitch = 0.0f;
	return false;
}
bool kaUsercmdGenLocal::NativeKeyBlocked(int) const { return false; }
void kaUsercmdGenLocal::RetainedInputChanged() {}
void kaUsercmdGenLocal::NativeInputChanged() {}
void kaUsercmdGenLocal::NativeInputSource(uint64_t, uint64_t, uint64_t, uint32_t, int, bool) {}
bool kaUsercmdGenLocal::HeldByNativeSource(int) const { return false; }
void kaUsercmdGenLocal::ForgetHeldInput() {}
void kaUsercmdGenLocal::ApplyMouseProbe() {}
int kaUsercmdGenLocal::ProbeButtons() const { return 0; }
int kaUsercmdGenLocal::MovementProbeHeld(int) { return 0; }
bool kaUsercmdGenLocal::PresentationLookRate(float &yawRate, float &pitchRate) const {
	yawRate = pitchRate = 0.0f;
	return false;
}
