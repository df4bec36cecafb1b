/*
 * Turns the mouse counts gathered for one tic into view angles and movement in the user command.
 * MouseMove drives it: it stores the counts in a ring, averages them separately for looking and
 * for strafing, scales them by counts per inch, sensitivity, acceleration and zoom, and adds the
 * result to viewangles or cmd. BeginMouseFilter and EndMouseFilter bracket the angle change and
 * must run as a pair, because between them viewangles holds the raw track and afterwards the
 * blended one.
 */
#include "engine/net/usercmd/UsercmdGenLocal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "platform/Sys.h"

// With the defaults and m_cpi at 0, 10 counts turn the view 10 * 5 * 0.022 = 1.1 degrees.
kaCVar sensitivity("sensitivity", "5", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT, "mouse view sensitivity");
kaCVar m_pitch("m_pitch", "0.022", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT, "mouse pitch scale");
kaCVar m_yaw("m_yaw", "0.022", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT, "mouse yaw scale");
kaCVar m_strafeScale("m_strafeScale", "6.25", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT, "mouse strafe movement scale");
kaCVar m_smooth("m_smooth", "1", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_INTEGER,
                "number of samples blended for mouse viewing", 1, 8, kaCmdSystem::ArgCompletion_Integer<1, 8>);
kaCVar m_strafeSmooth("m_strafeSmooth", "4", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_INTEGER,
                      "number of samples blended for mouse moving", 1, 8, kaCmdSystem::ArgCompletion_Integer<1, 8>);
kaCVar m_cpi("m_cpi", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
             "mouse counts per inch for physical sensitivity scaling; 0 uses raw legacy sensitivity", 0.0f, 100000.0f);
kaCVar m_filter("m_filter", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_INTEGER,
                "number of view-angle samples to blend after mouse movement; 0 disables filtering", 0, 31,
                kaCmdSystem::ArgCompletion_Integer<0, 31>);
// Compared per axis with the smoothed counts, before they are divided by counts per inch. Going
// over it drops the turn for that tic instead of trimming it to the limit.
kaCVar m_maxMouseDelta("m_maxMouseDelta", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_INTEGER,
                       "legacy maximum mouse delta after smoothing; 0 disables clamping for high-DPI mice", 0, 65535,
                       kaCmdSystem::ArgCompletion_Integer<0, 65535>);
kaCVar m_showMouseRate("m_showMouseRate", "0", CVAR_SYSTEM | CVAR_BOOL, "shows mouse movement");
kaCVar cl_mouseAccel("cl_mouseAccel", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
                     "Zorvane-style mouse acceleration; negative values reduce sensitivity as movement rate increases");
kaCVar cl_mouseAccelDebug("cl_mouseAccelDebug", "0", CVAR_SYSTEM | CVAR_BOOL,
                          "writes mouse acceleration samples to logs/mouse.log");
kaCVar cl_mouseAccelOffset("cl_mouseAccelOffset", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
                           "movement rate subtracted before mouse acceleration is applied");
kaCVar cl_mouseAccelPower("cl_mouseAccelPower", "2", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
                          "mouse acceleration exponent; 2 matches Zorvane", 1.0f, 8.0f);
kaCVar cl_mouseSensCap("cl_mouseSensCap", "0", CVAR_SYSTEM | CVAR_ARCHIVE | CVAR_FLOAT,
                       "maximum accelerated mouse sensitivity; 0 disables the cap", 0.0f, 100000.0f);

namespace {

const int PITCH_ANGLE = 0;
const int YAW_ANGLE = 1;

// One mouse for the whole process: the history outlives generators and map changes. Every caller
// of MouseMove holds the asynchronous critical section.
int mouseDeltaHistory[MOUSE_DELTA_HISTORY][2];
// The slot the next tic writes, so the newest stored tic is one behind it. MOUSE_DELTA_HISTORY has
// to be a power of two, since indices are wrapped by masking with the size less one.
int mouseDeltaCounter;
bool highDeltaReported;
bool clampReported;

// The average of the newest n stored tics, n clamped to the history.
void AverageMouseDeltas(int n, float &x, float &y) {
	// The lower bound also keeps the division below away from zero. Slots not yet written since a
	// reset count as zero: with n at 4, a first delta of 8 gives 2.
	n = std::clamp(n, 1, MOUSE_DELTA_HISTORY);
	float sumX = 0.0f;
	float sumY = 0.0f;
	for (int i = 0; i < n; i++) {
		// The mask also wraps negative indices: with the counter at 0, the newest entry is -1 &
		// (size - 1), the last slot.
		const int *entry = mouseDeltaHistory[(mouseDeltaCounter - 1 - i) & (MOUSE_DELTA_HISTORY - 1)];
		sumX += static_cast<float>(entry[0]);
		sumY += static_cast<float>(entry[1]);
	}
	x = sumX / static_cast<float>(n);
	y = sumY / static_cast<float>(n);
}

// Adds a mouse share to a movement byte that keys may already have filled, saturating at the
// int8_t range. The fraction is cut toward zero, so 10 + 3.7 gives 13.
int8_t AddMove(int8_t move, float delta) {
	const float sum = static_cast<float>(move) + delta;
	// NaN fails both range tests below and would reach the integer conversion, which is undefined
	// for it.
	if (std::isnan(sum)) {
		return move;
	}
	// Clamp as floats: a huge scale would overflow the conversion.
	if (sum < -128.0f) {
		return -128;
	}
	if (sum > 127.0f) {
		return 127;
	}
	return static_cast<int8_t>(static_cast<int>(sum));
}

int CommandMsec() {
	return common != nullptr ? common->GetUserCmdMSec() : 0;
}

} // namespace

void kaUsercmdGenLocal::ResetMouseHistory() {
	std::fill(&mouseDeltaHistory[0][0], &mouseDeltaHistory[0][0] + MOUSE_DELTA_HISTORY * 2, 0);
	mouseDeltaCounter = 0;
	highDeltaReported = false;
	clampReported = false;
}

// Both results are 1 without a counts-per-inch value, which leaves raw counts in use. At 800
// counts per inch the divisor is about 315, so 315 counts become 1 cm, and 45.454544 * 0.022 makes
// that one degree.
void kaUsercmdGenLocal::PhysicalMouseScale(float &countDivisor, float &angleScale) const {
	const float cpi = m_cpi.GetFloat();
	if (cpi > 0.0f) {
		// Counts per centimetre; m_yaw 0.022 then turns one degree per centimetre at sensitivity 1.
		countDivisor = cpi / 2.54f;
		angleScale = 45.454544f;
	} else {
		countDivisor = 1.0f;
		angleScale = 1.0f;
	}
}

// Expects x and y already divided by the count divisor. With sensitivity 5, acceleration 1, offset
// 0 and power 2, a move of (30, 40) in a 10 ms tic has rate 50 / 10 = 5 and gives 5 + 5 = 10. The
// base handed back has the offset taken off and, when positive, the acceleration factor multiplied
// in.
float kaUsercmdGenLocal::CalculateMouseSensitivity(float x, float y, float *base, float *power) const {
	float sens = sensitivity.GetFloat();
	float accelBase = 0.0f;
	float accelPower = 0.0f;
	const float accel = cl_mouseAccel.GetFloat();
	if (accel != 0.0f) {
		float rate = std::sqrt(x * x + y * y);
		const int msec = CommandMsec();
		// A tic length below 1 skips the division, so a missing common cannot cause a divide by
		// zero.
		if (msec >= 1) {
			rate /= static_cast<float>(msec);
		}
		if (m_cpi.GetFloat() > 0.0f) {
			rate *= 1000.0f; // centimetres per second
		}
		accelBase = rate - cl_mouseAccelOffset.GetFloat();
		// One is taken off because the caller multiplies the sensitivity by the movement again,
		// which restores the full power. The floor at 0 prevents a negative exponent, which would
		// make slow movement accelerate most.
		accelPower = std::max(cl_mouseAccelPower.GetFloat() - 1.0f, 0.0f);
		if (accelBase > 0.0f) {
			accelBase *= std::fabs(accel);
			const float change = std::pow(accelBase, accelPower);
			sens += accel > 0.0f ? change : -change;
		}
		// The cap is tested only while acceleration is on, so a plain sensitivity above it is left
		// as set.
		const float cap = cl_mouseSensCap.GetFloat();
		if (cap > 0.0f && sens > cap) {
			sens = cap;
		}
	}
	if (base != nullptr) {
		*base = accelBase;
	}
	if (power != nullptr) {
		*power = accelPower;
	}
	return sens;
}

float kaUsercmdGenLocal::GetZoomLookSensitivityScale() {
	// The game module registers it, possibly after the first tics: keep looking until it appears.
	// The record found is the cvar system's own, which outlives a reload of the module. Late look
	// asks from the main thread outside the tic's section.
	kaCVar *zoomed;
	{
		kaScopedCriticalSection guard;
		if (zoomCVar == nullptr && cvarSystem != nullptr) {
			zoomCVar = cvarSystem->Find("pm_isZoomed");
		}
		zoomed = zoomCVar;
	}
	if (zoomed == nullptr) {
		return 1.0f;
	}
	const float zoom = zoomed->GetFloat();
	// Written as a negated test so that NaN also takes the unscaled path.
	if (!(zoom > 0.0f)) {
		return 1.0f;
	}
	// The cvar is read as a percentage: 50 halves the sensitivity, and values above 100 leave it
	// at 1.
	return std::clamp(zoom * 0.01f, 0.01f, 1.0f);
}

int kaUsercmdGenLocal::MouseFilterSamples() {
	const int value = m_filter.GetInteger();
	const int samples = std::clamp(value, 0, MOUSE_FILTER_HISTORY - 1);
	if (samples != value) {
		// The clamped number is written back, so the cvar shows the count really in use.
		m_filter.SetInteger(samples);
	}
	return samples;
}

// Gives the mean of the newest filterSampleCount raw angle pairs, or zeros when there are none;
// callers check the count or store a sample first.
void kaUsercmdGenLocal::MouseFilterOutput(float out[2]) const {
	out[0] = out[1] = 0.0f;
	if (filterSampleCount <= 0) {
		return;
	}
	for (int i = 0; i < filterSampleCount; i++) {
		// Adding the history size keeps the left side of the modulo from going negative when the
		// write index has just wrapped to 0.
		const float *sample = filterHistory[(filterWriteIndex - 1 - i + MOUSE_FILTER_HISTORY) % MOUSE_FILTER_HISTORY];
		out[0] += sample[0];
		out[1] += sample[1];
	}
	out[0] /= static_cast<float>(filterSampleCount);
	out[1] /= static_cast<float>(filterSampleCount);
}

void kaUsercmdGenLocal::BeginMouseFilter() {
	const int samples = MouseFilterSamples();
	// A new sample count starts the blend afresh, so angles gathered under the old setting do not
	// mix in.
	if (samples != filterLastSetting) {
		filterLastSetting = samples;
		ResetMouseFilter();
	}
	if (samples <= 0) {
		return;
	}
	if (filterSampleCount <= 0) {
		// Nothing filtered yet: the raw track starts where the view is.
		filterRawAngles[0] = viewangles[PITCH_ANGLE];
		filterRawAngles[1] = viewangles[YAW_ANGLE];
		return;
	}
	// Keys, the stick and the pitch limit turned the shown angles since the last tic; carry their
	// turn onto the raw track rather than losing it when the raw angles come back.
	float shown[2];
	MouseFilterOutput(shown);
	// With raw pitch 10, shown pitch 8 and a key having moved the view to 9, the raw track resumes
	// at 10 + (9 - 8) = 11.
	viewangles[PITCH_ANGLE] = filterRawAngles[0] + (viewangles[PITCH_ANGLE] - shown[0]);
	viewangles[YAW_ANGLE] = filterRawAngles[1] + (viewangles[YAW_ANGLE] - shown[1]);
}

void kaUsercmdGenLocal::EndMouseFilter() {
	// Uses the setting BeginMouseFilter stored rather than the cvar, so both halves agree within a
	// tic.
	const int samples = filterLastSetting;
	if (samples <= 0) {
		return;
	}
	filterRawAngles[0] = viewangles[PITCH_ANGLE];
	filterRawAngles[1] = viewangles[YAW_ANGLE];
	// Raw angles are stored, not blended ones, or each output would be smoothed again by the next.
	// With two samples, raw yaw 10 and then 20 shows 15.
	filterHistory[filterWriteIndex][0] = filterRawAngles[0];
	filterHistory[filterWriteIndex][1] = filterRawAngles[1];
	filterWriteIndex = (filterWriteIndex + 1) % MOUSE_FILTER_HISTORY;
	filterSampleCount = std::min(filterSampleCount + 1, samples);
	float shown[2];
	MouseFilterOutput(shown);
	viewangles[PITCH_ANGLE] = shown[0];
	viewangles[YAW_ANGLE] = shown[1];
}

void kaUsercmdGenLocal::ResetMouseFilter() {
	std::fill(&filterHistory[0][0], &filterHistory[0][0] + MOUSE_FILTER_HISTORY * 2, 0.0f);
	filterWriteIndex = 0;
	filterSampleCount = 0;
	filterRawAngles[0] = viewangles[PITCH_ANGLE];
	filterRawAngles[1] = viewangles[YAW_ANGLE];
}

void kaUsercmdGenLocal::UpdateMouseLog() {
	if (!cl_mouseAccelDebug.GetBool()) {
		CloseMouseLog();
		return;
	}
	// Runs each tic, so a file that failed to open, or a file system not yet up, is tried again on
	// the next one.
	if (mouseLog != nullptr || fileSystem == nullptr || !fileSystem->IsInitialized()) {
		return;
	}
	mouseLog = fileSystem->OpenFileWrite("logs/mouse.log", "fs_savepath");
	if (mouseLog != nullptr) {
		static const char header[] = "mx my frame_msec rate power\n";
		mouseLog->Write(header, static_cast<int>(sizeof(header) - 1));
	}
}

void kaUsercmdGenLocal::CloseMouseLog() {
	if (mouseLog == nullptr) {
		return;
	}
	if (fileSystem != nullptr) {
		fileSystem->CloseFile(mouseLog);
	} else {
		delete mouseLog;
	}
	mouseLog = nullptr;
}

void kaUsercmdGenLocal::MouseMove() {
	UpdateMouseLog();

	int *slot = mouseDeltaHistory[mouseDeltaCounter & (MOUSE_DELTA_HISTORY - 1)];
	slot[0] = mouseDx;
	slot[1] = mouseDy;
	// Kept within the history so a server running for years never overflows it.
	mouseDeltaCounter = (mouseDeltaCounter + 1) & (MOUSE_DELTA_HISTORY - 1);

	float viewX, viewY;
	AverageMouseDeltas(m_smooth.GetInteger(), viewX, viewY);
	float moveX, moveY;
	AverageMouseDeltas(m_strafeSmooth.GetInteger(), moveX, moveY);

	// Reports only; the delta itself is unchanged unless m_maxMouseDelta is set.
	if (std::fabs(viewX) > 1000.0f || std::fabs(viewY) > 1000.0f) {
		if (!highDeltaReported) {
			highDeltaReported = true;
			common->DPrintf("kaUsercmdGenLocal::MouseMove: Detected high mouse delta (expected with high-DPI mice). "
			                "Set m_maxMouseDelta to restore legacy clamping for spurious spikes.\n");
		}
	}
	const int maxDelta = m_maxMouseDelta.GetInteger();
	if (maxDelta > 0 && (std::fabs(viewX) > static_cast<float>(maxDelta) ||
	                     std::fabs(viewY) > static_cast<float>(maxDelta))) {
		if (!clampReported) {
			clampReported = true;
			common->DPrintf("kaUsercmdGenLocal::MouseMove: Clamping mouse delta above m_maxMouseDelta.\n");
		}
		// A spike turns nothing, but the player still strafes with it.
		viewX = viewY = 0.0f;
	}

	float countDivisor, angleScale;
	PhysicalMouseScale(countDivisor, angleScale);
	viewX /= countDivisor;
	viewY /= countDivisor;
	moveX /= countDivisor;
	moveY /= countDivisor;

	float accelBase, accelPower;
	// Zoom is applied after the sensitivity cap, so a zoomed view also scales the capped value
	// down.
	const float sens = CalculateMouseSensitivity(viewX, viewY, &accelBase, &accelPower) * GetZoomLookSensitivityScale();
	const float turnX = viewX * sens;
	const float turnY = viewY * sens;

	if (mouseLog != nullptr) {
		char line[128];
		int length = std::snprintf(line, sizeof(line), "%g %g %d ", viewX, viewY, CommandMsec());
		if (cl_mouseAccel.GetFloat() != 0.0f) {
			length += std::snprintf(line + length, sizeof(line) - length, "%g %g ", accelBase, accelPower);
		}
		length += std::snprintf(line + length, sizeof(line) - length, "\n");
		// snprintf returns the length it wanted, not what it stored, so the count is held to the
		// text the buffer can contain.
		mouseLog->Write(line, std::min(length, static_cast<int>(sizeof(line) - 1)));
	}
	if (m_showMouseRate.GetBool()) {
		common->DPrintf("[%3i %3i  = %5.1f %5.1f = %5.1f %5.1f] ", mouseDx, mouseDy, turnX, turnY, moveX, moveY);
	}

	// Consumed here, after the debug print that still shows them, so the next tic does not count
	// them twice.
	mouseDx = 0;
	mouseDy = 0;
	// With the filter on, a still mouse must carry on so that the shown angles catch up with the
	// raw ones.
	if (moveX == 0.0f && moveY == 0.0f && MouseFilterSamples() == 0) {
		return;
	}

	BeginMouseFilter();

	const bool strafe = buttonState[UB_STRAFE] > 0;
	const bool mouseLook = (cmd.buttons & BUTTON_MLOOK) != 0;
	if (strafe || !mouseLook) {
		moveX *= m_strafeScale.GetFloat();
		moveY *= m_strafeScale.GetFloat();
		const float length = std::sqrt(moveX * moveX + moveY * moveY);
		// Scaling both axes together keeps the direction: (200, 150) has length 250 and becomes
		// about (101.6, 76.2), where clamping each axis would bend it to (127, 127).
		if (length > 127.0f) {
			const float scale = 127.0f / length;
			moveX *= scale;
			moveY *= scale;
		}
	}

	if (strafe) {
		cmd.rightmove = AddMove(cmd.rightmove, moveX);
		cmd.forwardmove = AddMove(cmd.forwardmove, -moveY);
	} else {
		// Positive x lowers yaw here but raises rightmove when strafing. Positive y raises pitch
		// under mouse look and otherwise reduces forwardmove.
		viewangles[YAW_ANGLE] -= angleScale * m_yaw.GetFloat() * turnX;
		if (mouseLook) {
			viewangles[PITCH_ANGLE] += angleScale * m_pitch.GetFloat() * turnY;
		} else {
			cmd.forwardmove = AddMove(cmd.forwardmove, -moveY);
		}
	}

	EndMouseFilter();
}
