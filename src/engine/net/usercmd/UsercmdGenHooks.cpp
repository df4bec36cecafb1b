/*
 * Keeps a key, action or stick axis that was already in use when the retained UI or the native
 * input route changes hands from carrying over, by marking it blocked and then zeroing the held
 * state. It also counts which native sources hold each key, computes view angles for a drawn frame
 * ahead of the next tic, and feeds synthetic input from the probe cvars. The free functions
 * forward to localUsercmdGen or pass timestamps between threads through atomics. The input-change
 * hooks and the late-look sampling enter the asynchronous critical section themselves, so they can
 * run beside the tic thread.
 */
#include "engine/net/usercmd/UsercmdGenLocal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/common/Common.h"
#include "engine/input/KeyInput.h"
#include "engine/session/Session.h"
#include "engine/session/SessionLocal.h"
#include "platform/NativeInput.h"
#include "platform/Sys.h"
#include "ui/retained/RetainedUI.h"
#include "vr/VRSystem.h"

kaCVar in_presentationView("in_presentationView", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_BOOL,
                           "late look: turn the drawn view with mouse, gyro, look-key and stick input on every "
                           "presented frame instead of up to a 60 Hz tick later; aiming, firing and the network still "
                           "use the authoritative usercmd");
kaCVar in_presentationViewProbe("in_presentationViewProbe", "0", CVAR_SYSTEM | CVAR_FLOAT | CVAR_CHEAT,
                                "development probe: synthetic horizontal mouse counts per second, delivered through "
                                "the ordinary mouse path for no-input latency measurements; requires cheats");
kaCVar in_presentationViewProbeZoom("in_presentationViewProbeZoom", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_CHEAT,
                                    "development probe: hold the zoom button, for no-input zoomed late-look "
                                    "measurements; requires cheats");
kaCVar in_presentationViewProbeAttack("in_presentationViewProbeAttack", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_CHEAT,
                                      "development probe: hold the attack button, so muzzle flashes, view lights and "
                                      "tracers can be reviewed under late look without input; requires cheats");
kaCVar in_movementProbe("in_movementProbe", "", CVAR_SYSTEM | CVAR_CHEAT,
                        "development probe: hold the named movement buttons (_forward, _back, _moveLeft, _moveRight, "
                        "_moveUp, _moveDown, and the Classic ruleset's _hook, separated by spaces) the way held keys "
                        "would, so swimming, wading and the grappling hook can be qualified without input; requires "
                        "cheats");

namespace {

// The view probe adds at most this many counts in one tic, so a long stall or a wild value cannot
// overflow the per-tic count.
const double MAX_PROBE_COUNTS_PER_TIC = 1 << 20;

// The latency flash and the frame clocks are process-wide: the tic thread arms the flash (an attack
// press), the main thread draws it and the renderer takes the clocks.
std::atomic<bool> latencyFlashPending{false};
std::atomic<double> latencyFlashArmedClock{0.0};
std::atomic<double> frameFlashPressClock{0.0};
std::atomic<double> frameLookSampleClock{0.0};

// The action number doubles as the bit position in movementProbeMask; the highest one here,
// UB_HOOK at 27, still fits a 32-bit int.
struct movementProbeWord_t {
	const char *name;
	int action;
};
const movementProbeWord_t movementProbeWords[] = {
    {"_forward", UB_FORWARD}, {"_back", UB_BACK},     {"_moveLeft", UB_MOVELEFT}, {"_moveRight", UB_MOVERIGHT},
    {"_moveUp", UB_MOVEUP},   {"_moveDown", UB_MOVEDOWN}, {"_hook", UB_HOOK},
};

// Key 0 is refused, and 253 is the last index the per-key tables hold.
bool ValidKey(int key) {
	return key >= 1 && key < USERCMD_NUM_KEYS;
}

// The limit itself still counts as rest: 11 and -11 are not deflected, 12 is.
bool AxisDeflected(int value) {
	return std::abs(value) > USERCMD_AXIS_DEAD_ZONE;
}

bool DemoPlaying() {
	return session != nullptr && sessLocal.IsDemoPlaybackActive();
}

} // namespace

// ---- the hooks other consumers call ----

void Usercmd_RetainedInputChanged() {
	localUsercmdGen.RetainedInputChanged();
}

void Usercmd_NativeInputChanged() {
	localUsercmdGen.NativeInputChanged();
}

void Usercmd_NativeInputSource(uint64_t device, uint64_t window, uint64_t source, uint32_t kind, int key,
                               bool held) {
	localUsercmdGen.NativeInputSource(device, window, source, kind, key, held);
}

// ---- latency flash ----

void Usercmd_ArmLatencyFlash() {
	// The clock is stored before the flag is raised, so whoever consumes the flag finds the time
	// of that press or a later one.
	latencyFlashArmedClock.store(localUsercmdGen.NowTicks());
	latencyFlashPending.store(true);
}

bool Usercmd_ConsumeLatencyFlash() {
	// Taking and clearing are one atomic step, so a press is flashed once; two presses before the
	// next draw give one flash, carrying the later clock.
	return latencyFlashPending.exchange(false);
}

void Usercmd_NoteLatencyFlashDrawn() {
	// Copies the time of the press, not the time of drawing, so the frame's latency can be
	// measured back to the input.
	frameFlashPressClock.store(latencyFlashArmedClock.load());
}

void Usercmd_TakeFrameInputClocks(double &lookSample, double &flashPress) {
	lookSample = frameLookSampleClock.exchange(0.0);
	flashPress = frameFlashPressClock.exchange(0.0);
}

// ---- VR ----

bool VR_HasInputFocus() {
	if (vrSystem == nullptr || vrSystem == &vrSystemNull) {
		return false;
	}
	vrFrameState_s state{};
	vrSystem->GetFrameState(state);
	return state.valid && state.focused;
}

// ---- sharing the input with the retained UI and the native route ----

void kaUsercmdGenLocal::RetainedInputChanged() {
	kaScopedCriticalSection guard;
	// Assigned rather than only set: a key that is up at this change loses an earlier retained
	// block, while one that is down in either the generator's or the key system's view gains one.
	for (int key = 1; key < USERCMD_NUM_KEYS; key++) {
		retainedBlockedKeys[key] = keyState[key] || kaKeyInput::IsDown(key);
	}
	for (int action = 0; action < UB_MAX_BUTTONS; action++) {
		if (cmdButtonState[action]) {
			blockedActions[action] = true;
		}
	}
	for (int axis = 0; axis < MAX_JOYSTICK_AXIS; axis++) {
		// This entry is read as a switch for the stick layout, not as a deflection, so it gets no
		// blocked mark.
		if (axis != JOYAXIS_DEDICATED_LOOK) {
			blockedAxes[axis] = AxisDeflected(Sys_GetJoystickAxisState(axis));
		}
	}
	// Must come last, because it clears the keyState and cmdButtonState that the marks above are
	// taken from.
	ForgetHeldInput();
}

void kaUsercmdGenLocal::NativeInputChanged() {
	kaScopedCriticalSection guard;
	// Marks are added only while native input is inhibited, and existing ones are left alone; the
	// held state is forgotten in either case.
	if (NativeInput_Inhibited()) {
		for (int key = 1; key < USERCMD_NUM_KEYS; key++) {
			if (keyState[key] || kaKeyInput::IsDown(key)) {
				nativeBlockedKeys[key] = true;
			}
		}
		for (int action = 0; action < UB_MAX_BUTTONS; action++) {
			if (cmdButtonState[action]) {
				blockedActions[action] = true;
			}
		}
	}
	ForgetHeldInput();
}

// The caller must hold the critical section. Blocked marks and the native source table survive
// this; unconsumed mouse counts are dropped so that motion from before the change cannot turn the
// view.
void kaUsercmdGenLocal::ForgetHeldInput() {
	std::fill(std::begin(buttonState), std::end(buttonState), 0);
	std::fill(std::begin(keyState), std::end(keyState), false);
	std::fill(std::begin(cmdButtonState), std::end(cmdButtonState), false);
	std::fill(std::begin(joystickAxis), std::end(joystickAxis), 0);
	mouseDx = 0;
	mouseDy = 0;
	ResetMouseFilter();
}

void kaUsercmdGenLocal::NativeInputSource(uint64_t device, uint64_t window, uint64_t source, uint32_t kind, int key,
                                          bool held) {
	kaScopedCriticalSection guard;
	// A report that cannot be tied to a source and key makes the bookkeeping unreliable, and the
	// overflow flag then has NativeKeyBlocked answer true for every key.
	if (device == 0 || window == 0 || kind == 0 || !ValidKey(key)) {
		heldSourceOverflow = true;
		return;
	}

	// Only held entries name a source; a released entry is a free slot, so a source whose key
	// translates differently on its next press is not mistaken for an inconsistent report.
	usercmdHeldSource_t *entry = nullptr;
	for (usercmdHeldSource_t &candidate : heldSources) {
		if (candidate.held && candidate.device == device && candidate.window == window &&
		    candidate.source == source && candidate.kind == kind) {
			entry = &candidate;
			break;
		}
	}

	if (entry != nullptr) {
		// The same source cannot hold two keys at once, so the counts can no longer be relied on.
		if (entry->key != key) {
			heldSourceOverflow = true;
			return;
		}
		// A repeated press of a held source must not raise the key's count twice.
		if (held) {
			return;
		}
		entry->held = false;
		// The count drops before HeldByNativeSource is asked, so the release goes out only with
		// the last holder. With two sources on one key, the first release takes the count from 2
		// to 1 and sends nothing; the second reaches 0 and can send the key-up.
		heldSourceKeyCount[key]--;
		if (!heldSourceOverflow && !nativeBlockedKeys[key] && !HeldByNativeSource(key) &&
		    NativeInput_HeldSourceCurrent(device, window)) {
			kaKeyInput::PreliminaryKeyEvent(key, false);
		}
		return;
	}

	// A release with no matching held entry has no count to undo.
	if (!held) {
		return;
	}
	for (usercmdHeldSource_t &candidate : heldSources) {
		if (!candidate.held) {
			candidate.device = device;
			candidate.window = window;
			candidate.source = source;
			candidate.kind = kind;
			candidate.key = key;
			candidate.held = true;
			heldSourceKeyCount[key]++;
			return;
		}
	}
	// Every slot is held, so this press cannot be tracked.
	heldSourceOverflow = true;
}

bool kaUsercmdGenLocal::HeldByNativeSource(int key) const {
	return ValidKey(key) && heldSourceKeyCount[key] > 0;
}

bool kaUsercmdGenLocal::NativeKeyBlocked(int key) const {
	if (heldSourceOverflow) {
		return true;
	}
	return ValidKey(key) && (nativeBlockedKeys[key] || HeldByNativeSource(key));
}

// ---- late look ----

bool kaUsercmdGenLocal::GetPresentationViewAngles(float &yaw, float &pitch) {
	yaw = 0.0f;
	pitch = 0.0f;
	// The late angles are built from raw counts, so they are offered only when neither smoothing
	// nor the filter would reshape those counts, and when neither a demo nor VR is active.
	if (!in_presentationView.GetBool() || m_smooth.GetInteger() > 1 || MouseFilterSamples() != 0 || DemoPlaying() ||
	    (vrSystem != nullptr && vrSystem->IsActive())) {
		return false;
	}

	float lateYaw;
	float latePitch;
	int commandClock;
	float yawRate = 0.0f;
	float pitchRate = 0.0f;
	bool rates;
	{
		kaScopedCriticalSection guard;
		if (!initialized || Inhibited()) {
			return false;
		}
		// Brings waiting mouse events into the per-tic counts. The counts and viewangles are only
		// read below, never reset, so the tic's own sampling still has the full motion to work
		// with.
		DrainMouse();
		const int dx = mouseDx;
		const int dy = mouseDy;
		lateYaw = viewangles[1];
		latePitch = viewangles[0];
		commandClock = lastCommandClock;
		// Both the last command and the buttons held now are checked, so a selector opened since
		// the last tic also stops late look.
		if ((cmd.buttons & (BUTTON_WEAPON_WHEEL | BUTTON_QUICK_CHAT)) != 0 || ButtonHeld(UB_WEAPONWHEEL) != 0 ||
		    ButtonHeld(UB_QUICKCHAT) != 0) {
			return false;
		}
		rates = PresentationLookRate(yawRate, pitchRate);

		// The shaping reads state the tic thread also touches (the remembered zoom cvar), so it
		// stays inside the section.
		const int maxDelta = m_maxMouseDelta.GetInteger();
		// A count beyond the limit on either axis discards both: with a limit of 100, dx 150 and
		// dy 3 turn nothing. A limit of 0 or less accepts any count.
		if ((dx != 0 || dy != 0) && (maxDelta <= 0 || (std::abs(dx) <= maxDelta && std::abs(dy) <= maxDelta))) {
			float countDivisor;
			float angleScale;
			PhysicalMouseScale(countDivisor, angleScale);
			const float x = static_cast<float>(dx) / countDivisor;
			const float y = static_cast<float>(dy) / countDivisor;
			const float sens = CalculateMouseSensitivity(x, y, nullptr, nullptr) * GetZoomLookSensitivityScale();
			// Holding the mouse-look button inverts in_freeLook: it enables pitch when free look
			// is off and disables it when on.
			const bool mouseLook = (ButtonHeld(UB_MLOOK) != 0) != in_freeLook.GetBool();
			if (ButtonHeld(UB_STRAFE) == 0) {
				lateYaw -= x * m_yaw.GetFloat() * angleScale * sens;
				if (mouseLook) {
					latePitch += y * m_pitch.GetFloat() * angleScale * sens;
				}
			}
		}
	}

	// Still -1 when no command has been completed, so there is no tic to extrapolate from.
	if (commandClock == -1) {
		return false;
	}
	if (rates) {
		// Held keys and sticks are extrapolated for at most one tic. At 60 tics per second, 40 ms
		// since the last command counts as about 16.7 ms, and a clock that reads earlier than the
		// command counts as 0.
		const float maxDt = 1.0f / static_cast<float>(TicRate());
		const float dt = std::clamp(static_cast<float>(Now() - commandClock) * 0.001f, 0.0f, maxDt);
		lateYaw += dt * yawRate;
		latePitch += dt * pitchRate;
	}

	double none = 0.0;
	// Stores only if the slot is empty, so the earliest sample since the clocks were last taken is
	// kept.
	frameLookSampleClock.compare_exchange_strong(none, NowTicks());
	yaw = lateYaw;
	pitch = latePitch;
	return true;
}

// Rates are per second, since the caller multiplies them by a time in seconds. Opposite keys held
// together cancel out, and a false result means there is nothing to extrapolate.
bool kaUsercmdGenLocal::PresentationLookRate(float &yawRate, float &pitchRate) const {
	const float c = IsRunButtonActive() ? in_anglespeedkey.GetFloat() : 1.0f;
	const bool strafe = ButtonHeld(UB_STRAFE) != 0;
	yawRate = 0.0f;
	pitchRate = 0.0f;
	if (!strafe) {
		yawRate = c * in_yawspeed.GetFloat() * static_cast<float>(ButtonHeld(UB_LEFT) - ButtonHeld(UB_RIGHT));
	}
	pitchRate = c * in_pitchspeed.GetFloat() * static_cast<float>(ButtonHeld(UB_LOOKDOWN) - ButtonHeld(UB_LOOKUP));

	auto axis = [this](int which) {
		return blockedAxes[which] ? 0.0f : static_cast<float>(Sys_GetJoystickAxisState(which)) / 127.0f;
	};
	float lookX = 0.0f;
	float lookY = 0.0f;
	// With the switch set, the look axes turn the view even while strafing. Otherwise the side and
	// forward axes do so, and only while strafe is not held.
	if (Sys_GetJoystickAxisState(JOYAXIS_DEDICATED_LOOK) != 0) {
		lookX = axis(JOYAXIS_LOOK_X);
		lookY = ScoreboardScrolls() ? 0.0f : axis(JOYAXIS_LOOK_Y);
	} else if (!strafe) {
		lookX = axis(JOYAXIS_SIDE);
		lookY = -axis(JOYAXIS_FORWARD);
		if (in_joystickInvertLook.GetBool()) {
			lookY = -lookY;
		}
	}
	if (lookX != 0.0f || lookY != 0.0f) {
		// The zoom scale only remembers where the game's cvar lives; asking it changes nothing else.
		const float scale = const_cast<kaUsercmdGenLocal *>(this)->JoystickLookScale();
		yawRate -= in_yawspeed.GetFloat() * c * scale * lookX;
		pitchRate += in_pitchspeed.GetFloat() * c * scale * lookY;
	}
	return yawRate != 0.0f || pitchRate != 0.0f;
}

// ---- development probes ----

void kaUsercmdGenLocal::ApplyMouseProbe() {
	const float rate = in_presentationViewProbe.GetFloat();
	const int now = Now();
	// Turning the probe off clears its clock and remainder, so a later start does not count the
	// idle time. A non-finite rate is refused because it could not be converted to an int count.
	if (rate == 0.0f || !std::isfinite(rate)) {
		probeClock = -1;
		probeFraction = 0.0;
		return;
	}
	if (probeClock < 0) {
		// The probe starts counting from its first tic.
		probeClock = now;
		return;
	}
	// The fraction is carried so slow rates stay exact: at 100 counts per second and 16 ms tics,
	// the first gives 1.6, adding 1 and keeping 0.6; the next gives 2.2, adding 2 and keeping 0.2.
	const double total = static_cast<double>(now - probeClock) * rate / 1000.0 + probeFraction;
	double whole = std::trunc(total);
	probeFraction = total - whole;
	if (std::fabs(whole) > MAX_PROBE_COUNTS_PER_TIC) {
		whole = std::copysign(MAX_PROBE_COUNTS_PER_TIC, whole);
		// The remainder goes too, so nothing of a clamped tic spills into the next.
		probeFraction = 0.0;
	}
	probeClock = now;
	mouseDx += static_cast<int>(whole);
}

int kaUsercmdGenLocal::ProbeButtons() const {
	int bits = 0;
	if (in_presentationViewProbeZoom.GetBool()) {
		bits |= BUTTON_ZOOM;
	}
	if (in_presentationViewProbeAttack.GetBool()) {
		bits |= BUTTON_ATTACK;
	}
	return bits;
}

int kaUsercmdGenLocal::MovementProbeHeld(int action) {
	const char *text = in_movementProbe.GetString();
	if (text == nullptr) {
		text = "";
	}
	// The text is parsed again only when the cvar's value changes; other calls just read a bit
	// from the mask.
	if (movementProbeText != text) {
		movementProbeText = text;
		movementProbeMask = 0;
		// Lives for one parse, so an unknown word repeated in the same value is reported once.
		std::vector<kaStr> warned;
		const char *p = movementProbeText.c_str();
		while (*p != '\0') {
			while (*p == ' ' || *p == '\t' || *p == ',') {
				p++;
			}
			const char *start = p;
			while (*p != '\0' && *p != ' ' && *p != '\t' && *p != ',') {
				p++;
			}
			// Trailing separators leave an empty word; the outer loop then ends at the terminator.
			if (p == start) {
				continue;
			}
			kaStr word;
			word.Append(start, static_cast<int>(p - start));
			bool known = false;
			for (const movementProbeWord_t &entry : movementProbeWords) {
				if (word.Icmp(entry.name) == 0) {
					// For example, "_forward _hook" sets bits 5 and 27.
					movementProbeMask |= 1 << entry.action;
					known = true;
					break;
				}
			}
			if (!known && std::find(warned.begin(), warned.end(), word) == warned.end()) {
				warned.push_back(word);
				if (common != nullptr) {
					common->Warning("in_movementProbe: '%s' is not one of _forward, _back, _moveLeft, _moveRight, "
					                "_moveUp, _moveDown, _hook",
					                word.c_str());
				}
			}
		}
	}
	// Impulse actions run up to 155, and shifting an int by that much would be undefined.
	if (action < 0 || action > UB_HOOK) {
		return 0;
	}
	return (movementProbeMask >> action) & 1;
}
