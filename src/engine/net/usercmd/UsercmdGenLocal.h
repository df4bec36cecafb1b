#pragma once

#include <cstdint>

#include "engine/cvars/CVar.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "lib/strings/Str.h"
#include "platform/SysInput.h"

class kaFile;

// Actions a key binding can name: 1..27 buttons and movement, 28..155 impulses 0..127.
enum usercmdAction_t {
	UB_NONE = 0,
	UB_MOVEUP = 1,
	UB_MOVEDOWN,
	UB_LEFT,
	UB_RIGHT,
	UB_FORWARD,
	UB_BACK,
	UB_LOOKUP,
	UB_LOOKDOWN,
	UB_STRAFE,
	UB_MOVELEFT,
	UB_MOVERIGHT, // 11
	UB_BUTTON0,   // 12
	UB_BUTTON1,
	UB_BUTTON2,
	UB_BUTTON3,
	UB_BUTTON4,
	UB_BUTTON5, // 17, also _ingameStats
	UB_BUTTON6, // 18, also _voiceChat
	UB_BUTTON7, // 19, also _tourney
	UB_ATTACK,  // 20
	UB_SPEED,
	UB_ZOOM, // 22, also _altattack
	UB_SHOWSCORES,
	UB_MLOOK,
	UB_WEAPONWHEEL, // 25
	UB_QUICKCHAT,   // 26
	UB_HOOK,        // 27
	UB_IMPULSE0,    // 28
	UB_IMPULSE19 = UB_IMPULSE0 + 19,
	UB_IMPULSE127 = UB_IMPULSE0 + 127, // 155
	UB_MAX_BUTTONS                     // 156
};

const int USERCMD_NUM_KEYS = 254;          // key numbers 0..253
const int MAX_BUFFERED_USERCMD = 64;       // the tic ring
const int MOUSE_DELTA_HISTORY = 8;
const int MOUSE_FILTER_HISTORY = 32;
const int MAX_HELD_NATIVE_SOURCES = 512;
const int USERCMD_MOUSE_BUTTON_KEY = 187;  // keys 187..194 are mouse buttons 1..8
const int USERCMD_WHEEL_DOWN_KEY = 195;
const int USERCMD_WHEEL_UP_KEY = 196;
const int USERCMD_RADIAL_BACK_KEY = 200;   // the controller's "Back" of the radial selectors
// A stick axis deflected no further than this counts as at rest.
const int USERCMD_AXIS_DEAD_ZONE = 11;

// A button that can toggle: its state, and whether its press has been taken.
struct usercmdToggle_t {
	int on = 0;
	bool held = false;
};

// One native source that holds a translated key.
struct usercmdHeldSource_t {
	uint64_t device = 0;
	uint64_t window = 0;
	uint64_t source = 0;
	uint32_t kind = 0;
	int key = 0;
	bool held = false;
};

/*
==============================================================
	kaUsercmdGenLocal

	The tic thread samples a command each tic inside the asynchronous critical section (0); the
	main thread's operations enter the same section before they touch the generator's state, and
	none of them holds section 1 while taking 0.

	Sampling and commands: UsercmdGen.cpp. Mouse shaping: UsercmdGenMouse.cpp. Sharing the input
	with the retained UI and native input, late look, the latency flash and the probes:
	UsercmdGenHooks.cpp.
==============================================================
*/
class kaUsercmdGenLocal : public kaUsercmdGen {
public:
	kaUsercmdGenLocal();
	~kaUsercmdGenLocal() override;

	// ---- kaUsercmdGen ----
	void Init() override;
	void InitForNewMap() override;
	void Shutdown() override;
	void Clear() override;
	void ClearAngles() override;
	void InhibitUsercmd(int reason, bool on) override;
	usercmd_t TicCmd(int ticNumber) override;
	void UsercmdInterrupt() override;
	int CommandStringUsercmdData(const char *bindingText) override;
	int ResolveImpulseCommand(const char *name) const override;
	int GetNumUserCommands() override;
	const char *GetUserCommandName(int index) override;
	void MouseState(int *x, int *y, int *button, bool *down) override;
	bool ButtonState(int action) override;
	bool KeyState(int key) override;
	usercmd_t GetDirectUsercmd() override;
	void TriggerImpulse(int impulse) override;
	bool GetPresentationViewAngles(float &yaw, float &pitch) override;

	// ---- further operations ----
	void Key(int keyNum, bool down);
	void MouseEvent(int kind, int value);
	void SetUsercmdButton(int action, bool down);
	// Appends "scoreboardScroll %d".
	void ScrollScoreboard(int direction);
	bool IsRunButtonActive() const;
	bool ShouldToggleRun() const;
	// An inhibit reason is set, the retained UI is open or native input is inhibited.
	bool Inhibited() const;
	bool ScoreboardScrolls() const;
	bool NativeKeyBlocked(int key) const;

	// ---- input hooks (UsercmdGenHooks.cpp) ----
	void RetainedInputChanged();
	void NativeInputChanged();
	void NativeInputSource(uint64_t device, uint64_t window, uint64_t source, uint32_t kind, int key, bool held);
	// Whether a held native source holds the key.
	bool HeldByNativeSource(int key) const;

	// Clocks the generator reads; tests put in their own.
	int (*milliseconds)() = nullptr;  // Sys_Milliseconds when null
	double (*clockTicks)() = nullptr; // Sys_GetClockTicks when null
	int Now() const;
	double NowTicks() const;

private:
	friend class UsercmdGenTestAccess;

	// ---- sampling (UsercmdGen.cpp) ----
	void InitCurrent();
	void MakeCurrent();
	void HandleToggle(usercmdToggle_t &toggle, int action, bool toggleMode);
	void AdjustAngles();
	void CmdButtons();
	void KeyMove();
	void JoystickMove();
	void SetButtonAction(int action, bool down);
	void DrainMouse();
	void DrainKeyboard();
	void DrainJoystick();
	void MigrateLegacyRunDefaults();
	// 1 while the action is held (its count above 0), else 0.
	int ButtonHeld(int action) const;
	bool RadialSelectorOpen() const;
	// Tics per second, never 0.
	int TicRate() const;
	// in_joystickLookSensitivity within its range (0 or less counts as 1) times the zoom scale.
	float JoystickLookScale();

	// ---- sampling, more ----
	// The command buffer belongs to the main thread: scoreboard scrolls raised while the tic thread
	// samples wait here until the main thread's next TicCmd or GetDirectUsercmd.
	void FlushPendingScrolls();
	static const int MAX_PENDING_SCROLLS = 16;
	int pendingScrolls[MAX_PENDING_SCROLLS] = {};
	int numPendingScrolls = 0;
	// The cvar system has no lock either: the selector cvars the tic thread sets wait the same way,
	// the newest value of each kept.
	void SetSelectorCVar(kaCVar &cvar, bool value);
	struct pendingCVar_t {
		kaCVar *cvar;
		bool value;
	};
	static const int MAX_PENDING_CVARS = 4;
	pendingCVar_t pendingCVars[MAX_PENDING_CVARS] = {};
	int numPendingCVars = 0;

	// ---- mouse shaping (UsercmdGenMouse.cpp) ----
	void MouseMove();
	// The sensitivity for view deltas x, y; base and power of the acceleration for the log.
	float CalculateMouseSensitivity(float x, float y, float *base, float *power) const;
	float GetZoomLookSensitivityScale();
	// m_filter clamped into 0..31, written back when it was outside.
	int MouseFilterSamples();
	void BeginMouseFilter();
	void EndMouseFilter();
	void ResetMouseFilter();
	// Opens or closes "logs/mouse.log" to follow cl_mouseAccelDebug.
	void UpdateMouseLog();
	void CloseMouseLog();
	// The physical scale of step 4 of MouseMove (counts per centimetre divided out): the divisor
	// for counts and the angle scale.
	void PhysicalMouseScale(float &countDivisor, float &angleScale) const;

	// ---- mouse shaping, more ----
	// Pitch and yaw the filter showed after its last tic (the average of its newest samples).
	void MouseFilterOutput(float out[2]) const;
	// Forgets the process's delta history and once-only messages, so tests start alike.
	static void ResetMouseHistory();
	kaCVar *zoomCVar = nullptr; // the cvar system's record of "pm_isZoomed", once found

	// ---- hooks, late look and probes (UsercmdGenHooks.cpp) ----
	// Zeroes what is held and resets the filter, after the blocked marks were set.
	void ForgetHeldInput();
	// Adds the view probe's synthetic counts to the per-tic x count.
	void ApplyMouseProbe();
	// BUTTON_ZOOM and BUTTON_ATTACK of the zoom and attack probes.
	int ProbeButtons() const;
	// 1 when the movement probe holds the action (one of the movement buttons or _hook), else 0.
	int MovementProbeHeld(int action);
	bool PresentationLookRate(float &yawRate, float &pitchRate) const;

	// ---- state ----
	bool initialized = false;
	float viewangles[3] = {}; // pitch, yaw, roll
	int impulse = 0;
	int flags = 0;
	usercmdToggle_t toggledCrouch;
	usercmdToggle_t toggledRun;
	usercmdToggle_t toggledZoom;
	int buttonState[UB_MAX_BUTTONS] = {};
	bool keyState[USERCMD_NUM_KEYS] = {};
	bool cmdButtonState[UB_MAX_BUTTONS] = {};
	bool nativeBlockedKeys[USERCMD_NUM_KEYS] = {};
	bool retainedBlockedKeys[USERCMD_NUM_KEYS] = {};
	bool blockedActions[UB_MAX_BUTTONS] = {};
	bool blockedAxes[MAX_JOYSTICK_AXIS] = {};
	int inhibitCommands = 0; // a bit per reason
	usercmd_t cmd = {};
	usercmd_t buffered[MAX_BUFFERED_USERCMD] = {};

	// mouse
	int mouseDx = 0; // per tic
	int mouseDy = 0;
	int continuousMouseX = 0; // running totals
	int continuousMouseY = 0;
	int mouseButton = 0; // the last mouse button key
	bool mouseDown = false;
	float filterHistory[MOUSE_FILTER_HISTORY][2] = {}; // raw pitch, yaw
	int filterWriteIndex = 0;
	int filterSampleCount = 0;
	float filterRawAngles[2] = {}; // pitch, yaw of the last tic before filtering
	int filterLastSetting = 0;     // m_filter as last looked at
	kaFile *mouseLog = nullptr;

	// joystick
	int joystickAxis[MAX_JOYSTICK_AXIS] = {};
	int stickScrollDirection = 0;
	int stickScrollNextRepeat = 0;

	int lastCommandClock = -1; // ms when the last command was completed

	// probes
	int probeClock = -1;
	double probeFraction = 0.0;
	kaStr movementProbeText; // the in_movementProbe value last parsed
	int movementProbeMask = 0;

	// native sources holding keys
	usercmdHeldSource_t heldSources[MAX_HELD_NATIVE_SOURCES];
	bool heldSourceOverflow = false;
	// Held entries per key, so a key event need not walk the whole table.
	int heldSourceKeyCount[USERCMD_NUM_KEYS] = {};
};

extern kaUsercmdGenLocal localUsercmdGen;

// ---- cvars read across the generator's files ----
extern kaCVar in_yawspeed;
extern kaCVar in_pitchspeed;
extern kaCVar in_anglespeedkey;
extern kaCVar in_freeLook;
extern kaCVar in_alwaysRun;
extern kaCVar ui_scoreboardScrolls;
extern kaCVar ui_radialStickActive;
extern kaCVar sensitivity;
extern kaCVar m_pitch;
extern kaCVar m_yaw;
extern kaCVar m_smooth;
extern kaCVar m_filter;
extern kaCVar m_maxMouseDelta;
extern kaCVar m_cpi;
extern kaCVar cl_mouseAccel;
extern kaCVar in_presentationView;
