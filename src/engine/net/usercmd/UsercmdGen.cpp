/*
 * Turns mouse, keyboard, joystick and VR input into one usercmd_t per tic. Device events pass
 * through Key(), MouseEvent() or SetUsercmdButton(), which filter blocked input and keep a press
 * count per action in buttonState. MakeCurrent() then reads those counts, the mouse deltas and the
 * stick axes to build cmd and turn the persistent viewangles. UsercmdInterrupt() stores the result
 * in a ring read by TicCmd(), while GetDirectUsercmd() returns one at once. Shared state is
 * guarded by a critical section that nested calls take again, so it has to be re-entrant. Console
 * and cvar writes made off the main thread wait in queues until FlushPendingScrolls().
 */
#include "engine/net/usercmd/UsercmdGenLocal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/input/EventLoop.h"
#include "engine/input/KeyInput.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/Session.h"
#include "platform/NativeInput.h"
#include "platform/Sys.h"
#include "ui/retained/RetainedUI.h"
#include "vr/VRSystem.h"

kaCVar in_yawspeed("in_yawspeed", "140", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
                   "yaw change speed when holding down _left or _right button");
kaCVar in_pitchspeed("in_pitchspeed", "140", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
                     "pitch change speed when holding down look _lookUp or _lookDown button");
kaCVar in_anglespeedkey("in_anglespeedkey", "1.5", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
                        "angle change scale when holding down _speed button");
kaCVar in_freeLook("in_freeLook", "1", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_BOOL,
                   "look around with mouse (reverse _mlook button)");
kaCVar in_alwaysRun("in_alwaysRun", "1", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_BOOL, "always run (reverse _speed button)");
kaCVar in_runDefaultMigrated("in_runDefaultMigrated", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_BOOL,
                             "one-time migration flag for legacy velMor run defaults");
kaCVar in_toggleRun("in_toggleRun", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_BOOL,
                    "pressing _speed button toggles run on/off - only in MP");
kaCVar in_toggleCrouch("in_toggleCrouch", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_BOOL,
                       "pressing _movedown button toggles player crouching/standing");
kaCVar in_toggleZoom("in_toggleZoom", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_BOOL,
                     "pressing _zoom button toggles zoom on/off");
kaCVar ui_weaponWheelOffset("ui_weaponWheelOffset", "27", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_GUI | CVAR_INTEGER,
                            "weapon wheel horizontal offset in percent of viewport width; 0 centers, 27 preserves the "
                            "original position",
                            -40, 40, kaCmdSystem::ArgCompletion_Integer<-40, 40>);
kaCVar in_weaponWheelSensitivity("in_weaponWheelSensitivity", "4.0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
                                 "Classic controller weapon wheel cursor sensitivity (pixels per look degree)", 0.25f,
                                 16.0f);
// JoystickMove() publishes this through SetSelectorCVar(), so a change seen on another thread
// reaches the record only at the next flush on the main thread.
kaCVar ui_radialStickActive("ui_radialStickActive", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ROM | CVAR_NOCHEAT,
                            "the radial selector's current input is a controller");
kaCVar ui_radialStickX("ui_radialStickX", "0", CVAR_SYSTEM | CVAR_FLOAT | CVAR_ROM | CVAR_NOCHEAT,
                       "local radial selector horizontal stick deflection");
kaCVar ui_radialStickY("ui_radialStickY", "0", CVAR_SYSTEM | CVAR_FLOAT | CVAR_ROM | CVAR_NOCHEAT,
                       "local radial selector vertical stick deflection, independent of look inversion");
// Key() compares this with the pressed action to decide whether a press opens a selector or asks
// the open one to close.
kaCVar ui_radialOwner("ui_radialOwner", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ROM | CVAR_NOCHEAT,
                      "local open radial selector: 0 none, 1 weapons, 2 quick chat");
kaCVar ui_radialCancel("ui_radialCancel", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ROM | CVAR_NOCHEAT,
                       "local radial Back request, consumed by its owner");
kaCVar ui_scoreboardScrolls("ui_scoreboardScrolls", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ROM | CVAR_NOCHEAT,
                            "set by the game while the held scoreboard scrolls: the weapon-cycle controls and the "
                            "right stick scroll it");

// Has to stay below the cvars: objects in one source file are constructed in order of definition,
// and this constructor reads in_alwaysRun.
kaUsercmdGenLocal localUsercmdGen;
kaUsercmdGen *usercmdGen = &localUsercmdGen;

namespace {

const int PITCH = 0;
const int YAW = 1;
const int ROLL = 2;

// Exclusive upper limit for impulse numbers. The table below names only 0 to 63; 64 to 127 are
// reached through ResolveImpulseCommand() or TriggerImpulse().
const int NUM_IMPULSES = 128;
// The stick keeps scrolling a held scoreboard: first after a pause, then steadily.
const int SCROLL_FIRST_REPEAT_MS = 400;
const int SCROLL_REPEAT_MS = 120;
// One wheel event of more notches than anyone can turn in a tic is a broken device, not input.
const int MAX_WHEEL_NOTCHES = 64;

struct userCmdString_t {
	const char *string;
	int action;
};

// Bindings name actions by these texts; several names share an action on purpose.
const userCmdString_t userCmdStrings[] = {
    {"_moveUp", UB_MOVEUP},
    {"_moveDown", UB_MOVEDOWN},
    {"_left", UB_LEFT},
    {"_right", UB_RIGHT},
    {"_forward", UB_FORWARD},
    {"_back", UB_BACK},
    {"_lookUp", UB_LOOKUP},
    {"_lookDown", UB_LOOKDOWN},
    {"_strafe", UB_STRAFE},
    {"_moveLeft", UB_MOVELEFT},
    {"_moveRight", UB_MOVERIGHT},
    {"_attack", UB_ATTACK},
    {"_speed", UB_SPEED},
    {"_zoom", UB_ZOOM},
    {"_showScores", UB_SHOWSCORES},
    {"_mlook", UB_MLOOK},
    {"_weaponWheel", UB_WEAPONWHEEL},
    {"_quickChat", UB_QUICKCHAT},
    {"_hook", UB_HOOK},
    {"_altattack", UB_ZOOM},
    {"_ingameStats", UB_BUTTON5},
    {"_voiceChat", UB_BUTTON6},
    {"_tourney", UB_BUTTON7},
    {"_button0", UB_BUTTON0},
    {"_button1", UB_BUTTON1},
    {"_button2", UB_BUTTON2},
    {"_button3", UB_BUTTON3},
    {"_button4", UB_BUTTON4},
    {"_button5", UB_BUTTON5},
    {"_button6", UB_BUTTON6},
    {"_button7", UB_BUTTON7},
    {"_impulse0", UB_IMPULSE0 + 0},
    {"_impulse1", UB_IMPULSE0 + 1},
    {"_impulse2", UB_IMPULSE0 + 2},
    {"_impulse3", UB_IMPULSE0 + 3},
    {"_impulse4", UB_IMPULSE0 + 4},
    {"_impulse5", UB_IMPULSE0 + 5},
    {"_impulse6", UB_IMPULSE0 + 6},
    {"_impulse7", UB_IMPULSE0 + 7},
    {"_impulse8", UB_IMPULSE0 + 8},
    {"_impulse9", UB_IMPULSE0 + 9},
    {"_impulse10", UB_IMPULSE0 + 10},
    {"_impulse11", UB_IMPULSE0 + 11},
    {"_impulse12", UB_IMPULSE0 + 12},
    {"_impulse13", UB_IMPULSE0 + 13},
    {"_impulse14", UB_IMPULSE0 + 14},
    {"_impulse15", UB_IMPULSE0 + 15},
    {"_impulse16", UB_IMPULSE0 + 16},
    {"_impulse17", UB_IMPULSE0 + 17},
    {"_impulse18", UB_IMPULSE0 + 18},
    {"_impulse19", UB_IMPULSE0 + 19},
    {"_impulse20", UB_IMPULSE0 + 20},
    {"_impulse21", UB_IMPULSE0 + 21},
    {"_impulse22", UB_IMPULSE0 + 22},
    {"_impulse23", UB_IMPULSE0 + 23},
    {"_impulse24", UB_IMPULSE0 + 24},
    {"_impulse25", UB_IMPULSE0 + 25},
    {"_impulse26", UB_IMPULSE0 + 26},
    {"_impulse27", UB_IMPULSE0 + 27},
    {"_impulse28", UB_IMPULSE0 + 28},
    {"_impulse29", UB_IMPULSE0 + 29},
    {"_impulse30", UB_IMPULSE0 + 30},
    {"_impulse31", UB_IMPULSE0 + 31},
    {"_impulse32", UB_IMPULSE0 + 32},
    {"_impulse33", UB_IMPULSE0 + 33},
    {"_impulse34", UB_IMPULSE0 + 34},
    {"_impulse35", UB_IMPULSE0 + 35},
    {"_impulse36", UB_IMPULSE0 + 36},
    {"_impulse37", UB_IMPULSE0 + 37},
    {"_impulse38", UB_IMPULSE0 + 38},
    {"_impulse39", UB_IMPULSE0 + 39},
    {"_impulse40", UB_IMPULSE0 + 40},
    {"_impulse41", UB_IMPULSE0 + 41},
    {"_impulse42", UB_IMPULSE0 + 42},
    {"_impulse43", UB_IMPULSE0 + 43},
    {"_impulse44", UB_IMPULSE0 + 44},
    {"_impulse45", UB_IMPULSE0 + 45},
    {"_impulse46", UB_IMPULSE0 + 46},
    {"_impulse47", UB_IMPULSE0 + 47},
    {"_impulse48", UB_IMPULSE0 + 48},
    {"_impulse49", UB_IMPULSE0 + 49},
    {"_impulse50", UB_IMPULSE0 + 50},
    {"_impulse51", UB_IMPULSE0 + 51},
    {"_impulse52", UB_IMPULSE0 + 52},
    {"_impulse53", UB_IMPULSE0 + 53},
    {"_impulse54", UB_IMPULSE0 + 54},
    {"_impulse55", UB_IMPULSE0 + 55},
    {"_impulse56", UB_IMPULSE0 + 56},
    {"_impulse57", UB_IMPULSE0 + 57},
    {"_impulse58", UB_IMPULSE0 + 58},
    {"_impulse59", UB_IMPULSE0 + 59},
    {"_impulse60", UB_IMPULSE0 + 60},
    {"_impulse61", UB_IMPULSE0 + 61},
    {"_impulse62", UB_IMPULSE0 + 62},
    {"_impulse63", UB_IMPULSE0 + 63},
    {nullptr, UB_NONE},
};

// Counts the closing null row too, so code that walks the table by index has to cope with a row
// that has no name.
const int NUM_USERCMD_STRINGS = static_cast<int>(sizeof(userCmdStrings) / sizeof(userCmdStrings[0]));
static_assert(sizeof(userCmdStrings) / sizeof(userCmdStrings[0]) == 96, "95 named rows and the closing row");

// Keeps summed moves inside the signed byte of the command. Two sources pushing the same way give
// 254, which becomes 127; without the clamp the cast would turn it into -2.
int8_t ClampMove(int value) {
	return static_cast<int8_t>(std::clamp(value, -128, 127));
}

// Degrees to the stored form: rounded, then wrapped to 16 bits. The reduction is exact, so huge
// accumulated yaws round as they would unreduced.
int16_t AngleToShort(float angle) {
	// An infinite or NaN angle has no 16-bit form, and rounding it to an integer would give an
	// unspecified result, so it is stored as 0.
	if (!std::isfinite(angle)) {
		return 0;
	}
	// 90 degrees gives 16384. 270 degrees gives 49152, which reads back as -16384, the same
	// direction as -90. A value that rounds up to 65536 is masked to 0, a full turn.
	const double units = std::fmod(static_cast<double>(angle) * 65536.0 / 360.0, 65536.0);
	return static_cast<int16_t>(static_cast<uint16_t>(static_cast<long>(std::lround(units)) & 0xFFFF));
}

// Keeps the low 16 bits, so 40000 is stored as -25536. A reader that subtracts two samples in 16
// bits still gets the right movement as long as it is under half the range.
int16_t Wrap16(int value) {
	return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned int>(value) & 0xFFFFu));
}

// The running totals only ever reach the command as 16 bits, so they may wrap.
int WrappingAdd(int a, int b) {
	return static_cast<int>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
}

// Adds in 64 bits and then clamps, because a wrapped per-tic delta would flip the direction of the
// turn. The running totals use WrappingAdd() instead, since there only differences count.
int AddSaturated(int a, int b) {
	const long long sum = static_cast<long long>(a) + b;
	return static_cast<int>(std::clamp<long long>(sum, INT32_MIN, INT32_MAX));
}

// Actions whose press closes a zoom: the selectors and the weapon-selection impulses.
bool PressEndsZoom(int action) {
	return action == UB_WEAPONWHEEL || action == UB_QUICKCHAT ||
	       (action >= UB_IMPULSE0 && action <= UB_IMPULSE0 + 12) || action == UB_IMPULSE0 + 14 ||
	       action == UB_IMPULSE0 + 15 || action == UB_IMPULSE0 + 51;
}

bool OnMainThread() {
	// A default thread id means the main thread has not been recorded yet; until then every caller
	// counts as the main thread and writes directly instead of queueing.
	const std::thread::id mainThread = com_mainThreadId.load();
	return mainThread == std::thread::id() || mainThread == std::this_thread::get_id();
}

// Millisecond clocks wrap; a difference read this way stays right across the wrap.
int MsecSince(int now, int then) {
	// With then at 2147483640 and now wrapped to -2147483638, the unsigned difference is 18. The
	// result is meaningful only while the two times lie less than about 24.8 days apart.
	return static_cast<int>(static_cast<unsigned int>(now) - static_cast<unsigned int>(then));
}

int MsecAfter(int now, int msec) {
	return static_cast<int>(static_cast<unsigned int>(now) + static_cast<unsigned int>(msec));
}

} // namespace

// AdjustAngles() and JoystickMove() divide by this rate, so a missing common or a rate of zero or
// less falls back to 60.
int kaUsercmdGenLocal::TicRate() const {
	const int hz = common != nullptr ? common->GetUserCmdHz() : 60;
	return hz > 0 ? hz : 60;
}

float kaUsercmdGenLocal::JoystickLookScale() {
	const float sensitivity = in_joystickLookSensitivity.GetFloat();
	// Zero or a negative sensitivity means unscaled rather than a dead stick. Positive values are
	// held to 0.1 to 4, so 0.05 acts as 0.1 and 10 as 4, before the zoom factor is applied.
	const float scale = sensitivity <= 0.0f ? 1.0f : std::clamp(sensitivity, 0.1f, 4.0f);
	return scale * GetZoomLookSensitivityScale();
}

kaUsercmdGenLocal::kaUsercmdGenLocal() {
	toggledRun.on = in_alwaysRun.GetBool() ? 1 : 0;
}

kaUsercmdGenLocal::~kaUsercmdGenLocal() {}

// ---- lifecycle ----

void kaUsercmdGenLocal::Init() {
	kaScopedCriticalSection guard;
	// Has to run before toggledRun is set below, because the migration may switch in_alwaysRun on.
	MigrateLegacyRunDefaults();
	initialized = true;
	toggledRun.on = in_alwaysRun.GetBool() ? 1 : 0;
}

void kaUsercmdGenLocal::InitForNewMap() {
	kaScopedCriticalSection guard;
	// Impulse and flags are reset here and not in Clear(), so a plain Clear() does not disturb the
	// toggle bit that marks a new impulse.
	impulse = 0;
	flags = 0;
	toggledCrouch = usercmdToggle_t{};
	toggledRun = usercmdToggle_t{};
	toggledZoom = usercmdToggle_t{};
	toggledRun.on = in_alwaysRun.GetBool() ? 1 : 0;
	Clear();
	ClearAngles();
	VR_UsercmdAnglesCleared();
}

void kaUsercmdGenLocal::Shutdown() {
	kaScopedCriticalSection guard;
	CloseMouseLog();
	initialized = false;
}

// Drops everything held or half delivered, including every inhibit reason, so a caller that still
// wants input blocked has to set its reason again. The crouch and run toggles, the view angles and
// the running mouse totals are left as they are.
void kaUsercmdGenLocal::Clear() {
	kaScopedCriticalSection guard;
	std::fill(std::begin(buttonState), std::end(buttonState), 0);
	std::fill(std::begin(keyState), std::end(keyState), false);
	std::fill(std::begin(cmdButtonState), std::end(cmdButtonState), false);
	// The native-blocked marks outlive a clear: the native route still owns those keys.
	std::fill(std::begin(retainedBlockedKeys), std::end(retainedBlockedKeys), false);
	std::fill(std::begin(blockedActions), std::end(blockedActions), false);
	std::fill(std::begin(blockedAxes), std::end(blockedAxes), false);
	toggledZoom = usercmdToggle_t{};
	inhibitCommands = 0;
	mouseDx = 0;
	mouseDy = 0;
	mouseButton = 0;
	mouseDown = false;
	stickScrollDirection = 0;
	stickScrollNextRepeat = 0;
}

void kaUsercmdGenLocal::ClearAngles() {
	kaScopedCriticalSection guard;
	viewangles[PITCH] = viewangles[YAW] = viewangles[ROLL] = 0.0f;
	ResetMouseFilter();
}

void kaUsercmdGenLocal::InhibitUsercmd(int reason, bool on) {
	// The reason is a bit number from 0 to 30; bit 31 is the sign bit and is refused. Input
	// resumes only when every reason is cleared, and setting the same reason twice still needs
	// just one clear.
	if (reason < 0 || reason >= 31) {
		return;
	}
	kaScopedCriticalSection guard;
	if (on) {
		inhibitCommands |= 1 << reason;
	} else {
		inhibitCommands &= ~(1 << reason);
	}
}

void kaUsercmdGenLocal::MigrateLegacyRunDefaults() {
	if (in_runDefaultMigrated.GetBool()) {
		return;
	}
	// Only a config with both run settings off is changed. The archived flag is set either way, so
	// a player who later turns in_alwaysRun off keeps that choice.
	if (in_alwaysRun.GetInteger() == 0 && in_toggleRun.GetInteger() == 0) {
		common->Printf("Migrating legacy input config: restoring retail in_alwaysRun 1\n");
		in_alwaysRun.SetBool(true);
	}
	in_runDefaultMigrated.SetBool(true);
}

// ---- the tic ring ----

usercmd_t kaUsercmdGenLocal::TicCmd(int ticNumber) {
	kaScopedCriticalSection guard;
	FlushPendingScrolls();
	// A tic one ahead is the one being sampled right now; anything further was never sampled.
	if (static_cast<long long>(ticNumber) > static_cast<long long>(com_ticNumber.load()) + 1) {
		common->Error("kaUsercmdGenLocal::TicCmd ticNumber > com_ticNumber");
	}
	// The mask works as a modulo only while MAX_BUFFERED_USERCMD is a power of two. A tic older
	// than the ring's length returns whatever newer command has taken its slot.
	return buffered[ticNumber & (MAX_BUFFERED_USERCMD - 1)];
}

void kaUsercmdGenLocal::UsercmdInterrupt() {
	kaScopedCriticalSection guard;
	if (!initialized) {
		return;
	}
	// Comes before the drains because an impulse press during DrainKeyboard() or DrainMouse()
	// writes straight into cmd, and clearing it later would lose the press. MakeCurrent() comes
	// last so it sees every event of this tic.
	InitCurrent();
	ApplyMouseProbe();
	DrainMouse();
	DrainKeyboard();
	DrainJoystick();
	MakeCurrent();

	const int tic = com_ticNumber.load();
	// Tic 0 gets sequence 1, so a sampled command differs from a zeroed one. The addition is
	// unsigned because the tic counter may wrap.
	cmd.sequence = static_cast<int32_t>(static_cast<unsigned int>(tic) + 1u);
	buffered[tic & (MAX_BUFFERED_USERCMD - 1)] = cmd;
}

// Samples immediately on the caller's thread without touching the ring, and leaves sequence at 0.
// Before Init() the result holds just the carried impulse and flags and the default run and mlook
// bits.
usercmd_t kaUsercmdGenLocal::GetDirectUsercmd() {
	kaScopedCriticalSection guard;
	FlushPendingScrolls();
	InitCurrent();
	if (initialized) {
		ApplyMouseProbe();
		DrainMouse();
		DrainKeyboard();
		if (eventLoop != nullptr) {
			NativeInput_ContinueDeferred(*eventLoop);
		}
		DrainJoystick();
		MakeCurrent();
	}
	cmd.duplicateCount = 0;
	return cmd;
}

// ---- draining the devices ----

void kaUsercmdGenLocal::DrainMouse() {
	// A nonzero result means the native route delivers this batch, and the polled Sys_ queue below
	// is not read. Each event is completed before the next is fetched, and a zero from the
	// completion call ends the batch early.
	if (NativeInput_BeginMouse() != 0) {
		try {
			int kind = 0;
			int value = 0;
			while (NativeInput_NextMouse(kind, value) != 0) {
				MouseEvent(kind, value);
				if (NativeInput_CompleteMouse() == 0) {
					break;
				}
			}
		} catch (...) {
			// Ends the open delivery before the exception leaves; the normal end call below is
			// skipped on this path.
			NativeInput_AbortDelivery();
			throw;
		}
		NativeInput_EndMouse();
		return;
	}
	const int count = Sys_PollMouseInputEvents();
	for (int i = 0; i < count; i++) {
		int kind = 0;
		int value = 0;
		if (Sys_ReturnMouseInputEvent(i, kind, value) != 0) {
			MouseEvent(kind, value);
		}
	}
	Sys_EndMouseInputEvents();
}

void kaUsercmdGenLocal::DrainKeyboard() {
	if (NativeInput_BeginKeyboard() != 0) {
		try {
			int key = 0;
			bool down = false;
			while (NativeInput_NextKeyboard(key, down) != 0) {
				Key(key, down);
				if (NativeInput_CompleteKeyboard() == 0) {
					break;
				}
			}
		} catch (...) {
			NativeInput_AbortDelivery();
			throw;
		}
		NativeInput_EndKeyboard();
		return;
	}
	const int count = Sys_PollKeyboardInputEvents();
	for (int i = 0; i < count; i++) {
		int key = 0;
		bool down = false;
		if (Sys_ReturnKeyboardInputEvent(i, key, down) != 0) {
			Key(key, down);
		}
	}
	Sys_EndKeyboardInputEvents();
}

void kaUsercmdGenLocal::DrainJoystick() {
	// Axes are rebuilt from nothing each tic, so an axis without an event in this poll reads as
	// centred.
	std::fill(std::begin(joystickAxis), std::end(joystickAxis), 0);
	const bool retainedOpen = RetainedUI_IsOpen();
	const int count = Sys_PollJoystickInputEvents();
	for (int i = 0; i < count; i++) {
		int axis = 0;
		int value = 0;
		if (Sys_ReturnJoystickInputEvent(i, axis, value) == 0 || axis < 0 || axis >= MAX_JOYSTICK_AXIS) {
			continue;
		}
		// This entry is a flag that JoystickMove() only tests for nonzero, so it is neither
		// clamped nor ever blocked.
		if (axis == JOYAXIS_DEDICATED_LOOK) {
			joystickAxis[axis] = value;
		} else if (retainedOpen || blockedAxes[axis]) {
			// A stick pushed while the retained UI is open stays blocked after the UI closes until
			// it reports a value inside the dead zone. That keeps a stick held in a menu from
			// moving the player. Clamping first also keeps abs() away from the most negative int,
			// which has no positive counterpart.
			blockedAxes[axis] = std::abs(std::clamp(value, -128, 127)) > USERCMD_AXIS_DEAD_ZONE;
		} else {
			joystickAxis[axis] = std::clamp(value, -128, 127);
		}
	}
	Sys_EndJoystickInputEvents();
}

// ---- building the command ----

void kaUsercmdGenLocal::InitCurrent() {
	// Clears the padding as well, which matters because the record is stored as raw memory.
	std::memset(&cmd, 0, sizeof(cmd));
	cmd.impulse = static_cast<uint8_t>(impulse);
	cmd.flags = static_cast<uint8_t>(flags);
	// These two default bits survive only when MakeCurrent() finds input inhibited; otherwise
	// CmdButtons() replaces the whole field.
	if (in_alwaysRun.GetBool()) {
		cmd.buttons |= BUTTON_RUN;
	}
	if (in_freeLook.GetBool()) {
		cmd.buttons |= BUTTON_MLOOK;
	}
}

void kaUsercmdGenLocal::MakeCurrent() {
	const float oldPitch = viewangles[PITCH];
	const float oldYaw = viewangles[YAW];

	if (Inhibited()) {
		// Movement gathered while inhibited is thrown away, or the view would jump by the whole
		// sum once input resumes. The angles are still written below, so the view holds its
		// direction.
		mouseDx = 0;
		mouseDy = 0;
	} else {
		// The order below matters. Toggles come first because the angle speed, buttons and crouch
		// read them. CmdButtons() precedes JoystickMove(), which tests the selector bits, and
		// KeyMove() assigns the move bytes that JoystickMove() then adds to.
		HandleToggle(toggledCrouch, UB_MOVEDOWN, in_toggleCrouch.GetBool());
		HandleToggle(toggledRun, UB_SPEED, ShouldToggleRun());
		// Quick chat borrows the zoom button for its own use, so the toggle waits.
		if (ButtonHeld(UB_QUICKCHAT) == 0) {
			HandleToggle(toggledZoom, UB_ZOOM, in_toggleZoom.GetBool());
		}

		AdjustAngles();
		CmdButtons();
		KeyMove();
		MouseMove();
		JoystickMove();

		// Limits the pitch change of one tic, not the pitch itself: from 10 degrees, a result of
		// 120 is cut to 100.
		if (viewangles[PITCH] - oldPitch > 90.0f) {
			viewangles[PITCH] = oldPitch + 90.0f;
		} else if (oldPitch - viewangles[PITCH] > 90.0f) {
			viewangles[PITCH] = oldPitch - 90.0f;
		}

		if (vrSystem != nullptr) {
			vrUsercmdInput_s input{};
			// VR gets this tic's yaw change from the other devices together with the yaw before
			// it, and its answer replaces pitch and yaw outright. It runs after the pitch limit,
			// so that limit does not apply to VR angles.
			if (vrSystem->GetUsercmdInput(viewangles[YAW] - oldYaw, oldYaw, input)) {
				viewangles[PITCH] = input.pitch;
				viewangles[YAW] = input.yaw;
				viewangles[ROLL] = 0.0f;
				// Clamping does not remove a NaN, so finiteness is tested first. A forward of 0.5
				// becomes 63.5, rounds to 64 and is added to what keys and sticks already gave.
				const float forward = std::isfinite(input.forward) ? std::clamp(input.forward, -1.0f, 1.0f) : 0.0f;
				const float right = std::isfinite(input.right) ? std::clamp(input.right, -1.0f, 1.0f) : 0.0f;
				cmd.forwardmove = ClampMove(cmd.forwardmove + static_cast<int>(std::lround(127.0f * forward)));
				cmd.rightmove = ClampMove(cmd.rightmove + static_cast<int>(std::lround(127.0f * right)));
				cmd.buttons |= BUTTON_VR_MOVE;
				if (input.crouch) {
					cmd.buttons |= BUTTON_VR;
				}
			}
		}
	}

	for (int i = 0; i < 3; i++) {
		cmd.angles[i] = AngleToShort(viewangles[i]);
	}
	cmd.mx = Wrap16(continuousMouseX);
	cmd.my = Wrap16(continuousMouseY);

	// Carried into the next InitCurrent(), so later commands repeat the last impulse with an
	// unchanged flag bit and it is not taken as a new press.
	impulse = cmd.impulse;
	flags = cmd.flags;
	lastCommandClock = Now();
}

void kaUsercmdGenLocal::HandleToggle(usercmdToggle_t &toggle, int action, bool toggleMode) {
	const bool held = ButtonHeld(action) != 0;
	// Without toggle mode the state simply follows the button. Recording held here too means that
	// switching to toggle mode during a press does not flip the state.
	if (!toggleMode) {
		toggle.on = held ? 1 : 0;
		toggle.held = held;
		return;
	}
	if (!held) {
		toggle.held = false;
	} else if (!toggle.held) {
		// Flips on the tic when the press is first seen, so a button held for many tics changes
		// the state once.
		toggle.on ^= 1;
		toggle.held = true;
	}
}

void kaUsercmdGenLocal::AdjustAngles() {
	// Turns a speed in degrees per second into one tic's share. At 60 Hz and the default 140 a
	// held key turns about 2.33 degrees per tic, or 3.5 with the 1.5 run factor.
	float speed = 1.0f / static_cast<float>(TicRate());
	if (IsRunButtonActive()) {
		speed *= in_anglespeedkey.GetFloat();
	}
	// With strafe held, left and right move sideways in KeyMove() instead of turning here.
	if (ButtonHeld(UB_STRAFE) == 0) {
		viewangles[YAW] -= speed * in_yawspeed.GetFloat() * static_cast<float>(ButtonHeld(UB_RIGHT));
		viewangles[YAW] += speed * in_yawspeed.GetFloat() * static_cast<float>(ButtonHeld(UB_LEFT));
	}
	viewangles[PITCH] -= speed * in_pitchspeed.GetFloat() * static_cast<float>(ButtonHeld(UB_LOOKUP));
	viewangles[PITCH] += speed * in_pitchspeed.GetFloat() * static_cast<float>(ButtonHeld(UB_LOOKDOWN));
}

void kaUsercmdGenLocal::CmdButtons() {
	int buttons = 0;
	// Actions UB_BUTTON0 to UB_BUTTON7 have to be consecutive and map to bits 0 to 7, so
	// UB_BUTTON0 sets the same bit as attack.
	for (int i = 0; i < 8; i++) {
		if (ButtonHeld(UB_BUTTON0 + i) != 0) {
			buttons |= 1 << i;
		}
	}
	if (ButtonHeld(UB_ATTACK) != 0) {
		buttons |= BUTTON_ATTACK;
	}
	buttons |= ProbeButtons();
	if (IsRunButtonActive()) {
		buttons |= BUTTON_RUN;
	}
	// While quick chat is held its zoom bit follows the raw button, since MakeCurrent() leaves the
	// zoom toggle frozen for that time.
	const bool zoom = ButtonHeld(UB_QUICKCHAT) != 0 ? ButtonHeld(UB_ZOOM) != 0 : toggledZoom.on != 0;
	if (zoom) {
		buttons |= BUTTON_ZOOM;
	}
	if (ButtonHeld(UB_SHOWSCORES) != 0 || ButtonHeld(UB_IMPULSE19) != 0) {
		buttons |= BUTTON_SCORES;
	}
	// The button reverses the setting: with in_freeLook on, the bit is set until _mlook is held;
	// with it off, only while it is held.
	if ((ButtonHeld(UB_MLOOK) != 0) != in_freeLook.GetBool()) {
		buttons |= BUTTON_MLOOK;
	}
	if (ButtonHeld(UB_STRAFE) != 0) {
		buttons |= BUTTON_STRAFE;
	}
	if (ButtonHeld(UB_WEAPONWHEEL) != 0) {
		buttons |= BUTTON_WEAPON_WHEEL;
	}
	if (ButtonHeld(UB_QUICKCHAT) != 0) {
		buttons |= BUTTON_QUICK_CHAT;
	}
	if (ButtonHeld(UB_HOOK) != 0 || MovementProbeHeld(UB_HOOK) != 0) {
		buttons |= BUTTON_HOOK;
	}
	cmd.buttons = static_cast<uint16_t>(buttons);
}

void kaUsercmdGenLocal::KeyMove() {
	// A key and the probe on the same action add up to 2, and the clamps below bring the result
	// back into range. Opposite directions cancel to 0.
	const auto held = [this](int action) { return ButtonHeld(action) + MovementProbeHeld(action); };
	int side = 0;
	int forward = 0;
	int up = 0;
	if (ButtonHeld(UB_STRAFE) != 0) {
		side += 127 * ButtonHeld(UB_RIGHT);
		side -= 127 * ButtonHeld(UB_LEFT);
	}
	side += 127 * held(UB_MOVERIGHT);
	side -= 127 * held(UB_MOVELEFT);
	forward += 127 * held(UB_FORWARD);
	forward -= 127 * held(UB_BACK);
	up += 127 * held(UB_MOVEUP);
	// The probe's _moveDown crouches like a held key without a toggle.
	if (toggledCrouch.on != 0 || MovementProbeHeld(UB_MOVEDOWN) != 0) {
		up -= 127;
	}
	cmd.rightmove = ClampMove(side);
	cmd.forwardmove = ClampMove(forward);
	cmd.upmove = ClampMove(up);
}

void kaUsercmdGenLocal::JoystickMove() {
	const bool controller = kaKeyInput::LastInputWasController();
	// Only a change is written: the tic thread should not churn the cvar record every tic.
	SetSelectorCVar(ui_radialStickActive, controller);

	const bool dedicatedLook = joystickAxis[JOYAXIS_DEDICATED_LOOK] != 0;
	const bool strafe = ButtonHeld(UB_STRAFE) != 0;
	float lookX = 0.0f;
	float lookY = 0.0f;
	bool moves = false;
	// With dedicated look axes one stick looks and the other moves. Without them the side and
	// forward axes turn the view, and move the player only while strafe is held.
	if (dedicatedLook) {
		lookX = static_cast<float>(joystickAxis[JOYAXIS_LOOK_X]) / 127.0f;
		lookY = static_cast<float>(joystickAxis[JOYAXIS_LOOK_Y]) / 127.0f;
		if (ScoreboardScrolls()) {
			// The platform inverted look y for looking; scrolling follows the stick as pushed.
			const float pushed = in_joystickInvertLook.GetBool() ? -lookY : lookY;
			const int direction = pushed > 0.5f ? 1 : (pushed < -0.5f ? -1 : 0);
			const int now = Now();
			if (direction == 0) {
				stickScrollDirection = 0;
			} else if (direction != stickScrollDirection) {
				stickScrollDirection = direction;
				stickScrollNextRepeat = MsecAfter(now, SCROLL_FIRST_REPEAT_MS);
				ScrollScoreboard(direction);
			} else if (MsecSince(now, stickScrollNextRepeat) >= 0) {
				stickScrollNextRepeat = MsecAfter(now, SCROLL_REPEAT_MS);
				ScrollScoreboard(direction);
			}
			// Vertical look is consumed by the scrolling so the view does not pitch; horizontal
			// look still turns it.
			lookY = 0.0f;
		} else {
			stickScrollDirection = 0;
		}
		moves = true;
	} else {
		stickScrollDirection = 0;
		if (!strafe) {
			lookX = static_cast<float>(joystickAxis[JOYAXIS_SIDE]) / 127.0f;
			lookY = -static_cast<float>(joystickAxis[JOYAXIS_FORWARD]) / 127.0f;
			if (in_joystickInvertLook.GetBool()) {
				lookY = -lookY;
			}
		} else {
			moves = true;
		}
	}

	const float tic = 1.0f / static_cast<float>(TicRate());
	// Relies on CmdButtons() having filled in the selector bits this tic. Sensitivity, zoom scale,
	// run factor and the speed cvars are all bypassed here, so player settings do not change how
	// fast the cursor moves.
	if ((cmd.buttons & (BUTTON_WEAPON_WHEEL | BUTTON_QUICK_CHAT)) != 0) {
		// The selector reads its cursor from these angles, so they turn unscaled.
		viewangles[YAW] -= 140.0f * tic * lookX;
		viewangles[PITCH] += 140.0f * tic * lookY;
	} else if (lookX != 0.0f || lookY != 0.0f) {
		const float scale = JoystickLookScale();
		float step = tic;
		if (IsRunButtonActive()) {
			step *= in_anglespeedkey.GetFloat();
		}
		viewangles[YAW] -= in_yawspeed.GetFloat() * step * scale * lookX;
		viewangles[PITCH] += in_pitchspeed.GetFloat() * step * scale * lookY;
	}

	if (moves) {
		cmd.rightmove = ClampMove(cmd.rightmove + joystickAxis[JOYAXIS_SIDE]);
		cmd.forwardmove = ClampMove(cmd.forwardmove + joystickAxis[JOYAXIS_FORWARD]);
	}
	cmd.upmove = ClampMove(cmd.upmove + joystickAxis[JOYAXIS_UP]);
}

// ---- input events ----

void kaUsercmdGenLocal::Key(int keyNum, bool down) {
	// Key 0 is refused along with anything outside the state arrays.
	if (keyNum < 1 || keyNum >= USERCMD_NUM_KEYS) {
		return;
	}
	kaScopedCriticalSection guard;
	// A press that arrives while native input is inhibited marks the key as blocked, unless it
	// came through typed poll delivery. The event itself is dropped either way.
	if (NativeInput_Inhibited()) {
		if (down && !NativeInput_TypedPollDelivery()) {
			nativeBlockedKeys[keyNum] = true;
		}
		return;
	}
	// Covers an overflowed held-source table and keys a held native source holds.
	if (NativeKeyBlocked(keyNum)) {
		return;
	}
	// The block follows the key: a press while the UI is open sets it, and the matching release
	// clears it and is swallowed too. The next press after that counts normally.
	if (RetainedUI_IsOpen() || retainedBlockedKeys[keyNum]) {
		retainedBlockedKeys[keyNum] = down;
		return;
	}
	// Repeated downs have to stop here, because each one would raise the count in buttonState and
	// a single release could not bring it back to zero.
	if (keyState[keyNum] == down) {
		return;
	}

	if (keyNum == USERCMD_RADIAL_BACK_KEY && down && RadialSelectorOpen()) {
		// "Back" closes the open selector; the key stays out until it is let go.
		retainedBlockedKeys[keyNum] = true;
		SetSelectorCVar(ui_radialCancel, true);
		return;
	}

	keyState[keyNum] = down;
	const int action = kaKeyInput::GetUsercmdAction(keyNum);
	if (action < 0 || action >= UB_MAX_BUTTONS) {
		return;
	}
	if (down) {
		const int owner = ui_radialOwner.GetInteger();
		if ((action == UB_WEAPONWHEEL && owner == 1) || (action == UB_QUICKCHAT && owner == 2)) {
			// Pressing a selector's own button again closes it instead of holding it.
			keyState[keyNum] = false;
			retainedBlockedKeys[keyNum] = true;
			SetSelectorCVar(ui_radialCancel, true);
			return;
		}
	}
	SetButtonAction(action, down);
}

void kaUsercmdGenLocal::MouseEvent(int kind, int value) {
	kaScopedCriticalSection guard;
	if (kind >= M_ACTION1 && kind <= M_ACTION8) {
		const int key = USERCMD_MOUSE_BUTTON_KEY + (kind - M_ACTION1);
		const bool down = value != 0;
		// Checked here as well as in Key() so that the button reported by MouseState() does not
		// change while native input is inhibited.
		if (NativeInput_Inhibited()) {
			if (down && !NativeInput_TypedPollDelivery()) {
				nativeBlockedKeys[key] = true;
			}
			return;
		}
		mouseButton = key;
		mouseDown = down;
		Key(key, down);
		return;
	}
	switch (kind) {
	case M_DELTAX:
		mouseDx = AddSaturated(mouseDx, value);
		continuousMouseX = WrappingAdd(continuousMouseX, value);
		break;
	case M_DELTAY:
		mouseDy = AddSaturated(mouseDy, value);
		continuousMouseY = WrappingAdd(continuousMouseY, value);
		break;
	case M_DELTAZ: {
		if (value == 0) {
			break;
		}
		const int key = value < 0 ? USERCMD_WHEEL_DOWN_KEY : USERCMD_WHEEL_UP_KEY;
		const long long notches = std::min<long long>(std::llabs(static_cast<long long>(value)), MAX_WHEEL_NOTCHES);
		// Each notch is a full press and release, so a value of -3 taps the wheel-down key three
		// times. The count is back where it was before sampling, so actions that work on the
		// press, such as impulses, respond to the wheel while held buttons do not.
		for (long long i = 0; i < notches; i++) {
			Key(key, true);
			Key(key, false);
		}
		mouseButton = key;
		// The wheel sends no release of its own, so MouseState() keeps reporting it as down until
		// the next button event.
		mouseDown = true;
		break;
	}
	default:
		break;
	}
}

void kaUsercmdGenLocal::SetUsercmdButton(int action, bool down) {
	if (action < 1 || action >= UB_MAX_BUTTONS) {
		return;
	}
	kaScopedCriticalSection guard;
	// Held when the retained UI opened, or pressed while it is open: out until released.
	if (RetainedUI_IsOpen() || blockedActions[action]) {
		blockedActions[action] = down;
		return;
	}
	// Tracked apart from keyState, so a key and a command can hold the same action together; each
	// adds one to its count and it ends when both let go.
	if (cmdButtonState[action] == down) {
		return;
	}
	cmdButtonState[action] = down;
	SetButtonAction(action, down);
}

void kaUsercmdGenLocal::SetButtonAction(int action, bool down) {
	if (action < 0 || action >= UB_MAX_BUTTONS) {
		return;
	}
	if (!down) {
		// With two keys bound to one action, releasing the first leaves a count of 1 and the
		// action stays held. A release at 0 is ignored, as after a Clear() during a press.
		if (buttonState[action] > 0) {
			buttonState[action]--;
		}
		return;
	}

	if (action == UB_ATTACK && buttonState[action] == 0) {
		Usercmd_ArmLatencyFlash();
	}
	if (PressEndsZoom(action)) {
		toggledZoom.on = 0;
	}
	buttonState[action]++;
	// The press is still counted, so a button held through the inhibited time acts once it ends.
	// An impulse pressed in that time is not sent.
	if (Inhibited()) {
		return;
	}
	// While the scoreboard scrolls, these two impulses move it and are not passed on as impulses.
	if ((action == UB_IMPULSE0 + 14 || action == UB_IMPULSE0 + 15) && ScoreboardScrolls()) {
		ScrollScoreboard(action == UB_IMPULSE0 + 14 ? 1 : -1);
		return;
	}
	if (action >= UB_IMPULSE0) {
		cmd.impulse = static_cast<uint8_t>(action - UB_IMPULSE0);
		// Flipping the bit makes a repeat visible: pressing _impulse3 in two separate tics gives
		// impulse 3 with the bit at 1 and then 0, starting from 0.
		cmd.flags ^= 1;
		// Also the generator's own, so a press between two samples is not lost to the next start.
		impulse = cmd.impulse;
		flags = cmd.flags;
	}
}

void kaUsercmdGenLocal::TriggerImpulse(int impulseNum) {
	if (impulseNum < 0 || impulseNum >= NUM_IMPULSES) {
		return;
	}
	kaScopedCriticalSection guard;
	// Ignored until Init() has run and a map is loaded. Unlike a key press, this does not consult
	// Inhibited().
	if (!initialized || session == nullptr) {
		return;
	}
	const char *mapName = session->GetCurrentMapName();
	if (mapName == nullptr || mapName[0] == '\0') {
		return;
	}
	// Written to both the generator and cmd, so the impulse survives whether it comes before the
	// next InitCurrent() or in the middle of a sample.
	impulse = impulseNum;
	cmd.impulse = static_cast<uint8_t>(impulseNum);
	flags ^= 1;
	cmd.flags ^= 1;
}

// ---- the scoreboard ----

void kaUsercmdGenLocal::ScrollScoreboard(int direction) {
	// The command buffer is written from the main thread; other threads leave the direction in a
	// queue that FlushPendingScrolls() replays in order.
	if (OnMainThread()) {
		if (cmdSystem != nullptr) {
			char text[64];
			kaStr::snPrintf(text, sizeof(text), "scoreboardScroll %d\n", direction);
			cmdSystem->BufferCommandText(CMD_EXEC_APPEND, text);
		}
		return;
	}
	// A full queue drops the newest: a scoreboard only scrolls so far anyway.
	kaScopedCriticalSection guard;
	if (numPendingScrolls < MAX_PENDING_SCROLLS) {
		pendingScrolls[numPendingScrolls++] = direction;
	}
}

// Takes no lock itself, so the caller has to hold it, as TicCmd() and GetDirectUsercmd() do. On
// the main thread the replayed calls act directly and do not queue again.
void kaUsercmdGenLocal::FlushPendingScrolls() {
	if (!OnMainThread()) {
		return;
	}
	const int cvars = numPendingCVars;
	numPendingCVars = 0;
	for (int i = 0; i < cvars; i++) {
		SetSelectorCVar(*pendingCVars[i].cvar, pendingCVars[i].value);
	}
	const int count = numPendingScrolls;
	numPendingScrolls = 0;
	for (int i = 0; i < count; i++) {
		ScrollScoreboard(pendingScrolls[i]);
	}
}

void kaUsercmdGenLocal::SetSelectorCVar(kaCVar &cvar, bool value) {
	if (OnMainThread()) {
		// Only a change is written, so the record is not churned every tic.
		if (cvar.GetBool() != value) {
			cvar.SetBool(value);
		}
		return;
	}
	kaScopedCriticalSection guard;
	for (int i = 0; i < numPendingCVars; i++) {
		// One entry per cvar with the latest value winning, so several changes between two flushes
		// take one slot. A new cvar that finds the queue full is dropped.
		if (pendingCVars[i].cvar == &cvar) {
			pendingCVars[i].value = value;
			return;
		}
	}
	if (numPendingCVars < MAX_PENDING_CVARS) {
		pendingCVars[numPendingCVars++] = {&cvar, value};
	}
}

// Tests the same two actions that set BUTTON_SCORES, and also needs the game to have marked the
// scoreboard as scrolling.
bool kaUsercmdGenLocal::ScoreboardScrolls() const {
	return (ButtonHeld(UB_SHOWSCORES) != 0 || ButtonHeld(UB_IMPULSE19) != 0) && ui_scoreboardScrolls.GetBool();
}

// ---- queries ----

int kaUsercmdGenLocal::ButtonHeld(int action) const {
	// Yields 1 however many sources hold the action, so two keys bound to forward do not double
	// the movement.
	return action >= 0 && action < UB_MAX_BUTTONS && buttonState[action] > 0 ? 1 : 0;
}

bool kaUsercmdGenLocal::RadialSelectorOpen() const {
	return ui_radialOwner.GetInteger() != 0;
}

bool kaUsercmdGenLocal::IsRunButtonActive() const {
	// The speed button reverses in_alwaysRun. With it at 1 and no toggling, an untouched button
	// gives 0, which differs, so the player runs; holding it gives 1 and the player walks. With
	// in_alwaysRun at 0 the two cases swap.
	return toggledRun.on != (in_alwaysRun.GetBool() ? 1 : 0);
}

bool kaUsercmdGenLocal::ShouldToggleRun() const {
	// Toggle mode applies only while a network server or client is active; otherwise the button
	// acts as a plain hold.
	return in_toggleRun.GetBool() && (kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive());
}

bool kaUsercmdGenLocal::Inhibited() const {
	return inhibitCommands != 0 || RetainedUI_IsOpen() || NativeInput_Inhibited();
}

int kaUsercmdGenLocal::CommandStringUsercmdData(const char *bindingText) {
	if (bindingText == nullptr || bindingText[0] == '\0') {
		return UB_NONE;
	}
	// The table is searched first, ignoring case. Other impulse spellings, such as impulse_12 or
	// _impulse64, fall through to ResolveImpulseCommand().
	for (const userCmdString_t &row : userCmdStrings) {
		if (row.string != nullptr && kaStr::Icmp(bindingText, row.string) == 0) {
			return row.action;
		}
	}
	const int impulseNum = ResolveImpulseCommand(bindingText);
	return impulseNum >= 0 ? UB_IMPULSE0 + impulseNum : UB_NONE;
}

int kaUsercmdGenLocal::ResolveImpulseCommand(const char *name) const {
	if (name == nullptr) {
		return -1;
	}
	// impulse_ has to be tried as a prefix of its own: for impulse_5 the plain impulse prefix
	// leaves _5, which is not a number.
	static const char *const prefixes[] = {"_impulse", "impulse_", "impulse"};
	for (const char *prefix : prefixes) {
		const int length = static_cast<int>(std::strlen(prefix));
		if (kaStr::Icmpn(name, prefix, length) != 0) {
			continue;
		}
		const char *digits = name + length;
		if (*digits == '\0') {
			continue;
		}
		int number = 0;
		const char *p = digits;
		for (; *p >= '0' && *p <= '9'; p++) {
			number = number * 10 + (*p - '0');
			// Stops at the first value out of range, so a long run of digits cannot overflow. For
			// impulse128 the loop breaks on the 8, the end-of-text test below fails and the result
			// is -1.
			if (number >= NUM_IMPULSES) {
				break;
			}
		}
		if (*p == '\0' && number < NUM_IMPULSES) {
			return number;
		}
	}
	return -1;
}

int kaUsercmdGenLocal::GetNumUserCommands() {
	return NUM_USERCMD_STRINGS;
}

const char *kaUsercmdGenLocal::GetUserCommandName(int index) {
	// The closing row is counted by GetNumUserCommands() but has no name, so index 95 returns an
	// empty string like an index out of range.
	if (index < 0 || index >= NUM_USERCMD_STRINGS || userCmdStrings[index].string == nullptr) {
		return "";
	}
	return userCmdStrings[index].string;
}

// Any pointer may be null when its value is not wanted. x and y are the full int totals, not the
// 16-bit forms stored in a command.
void kaUsercmdGenLocal::MouseState(int *x, int *y, int *button, bool *down) {
	kaScopedCriticalSection guard;
	if (x != nullptr) {
		*x = continuousMouseX;
	}
	if (y != nullptr) {
		*y = continuousMouseY;
	}
	if (button != nullptr) {
		*button = mouseButton;
	}
	if (down != nullptr) {
		*down = mouseDown;
	}
}

// The same test as ButtonHeld(), but taken under the lock.
bool kaUsercmdGenLocal::ButtonState(int action) {
	if (action < 0 || action >= UB_MAX_BUTTONS) {
		return false;
	}
	kaScopedCriticalSection guard;
	return buttonState[action] > 0;
}

bool kaUsercmdGenLocal::KeyState(int key) {
	if (key < 0 || key >= USERCMD_NUM_KEYS) {
		return false;
	}
	kaScopedCriticalSection guard;
	return keyState[key];
}

// A clock set in milliseconds or clockTicks replaces the system one, and scroll repeats and
// lastCommandClock then follow it.
int kaUsercmdGenLocal::Now() const { return milliseconds != nullptr ? milliseconds() : Sys_Milliseconds(); }
double kaUsercmdGenLocal::NowTicks() const { return clockTicks != nullptr ? clockTicks() : Sys_GetClockTicks(); }
