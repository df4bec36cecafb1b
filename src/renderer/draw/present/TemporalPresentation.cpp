/*
 * Turns renderer settings, delayed GPU timings and view changes into the state that temporal
 * anti-aliasing, dynamic resolution and motion blur work from. BeginFrame picks the scene size and
 * scale and writes the frame state, which the later queries read. PrepareView then jitters a main
 * view and compares it with the stored record of the same view to decide whether its history may
 * be used. FinalizeViewProjection has to follow once the projection matrix is built, as it
 * completes the record for the next frame. A shared generation number ties these together:
 * invalidating history advances it and clears the view records.
 */
#include "renderer/draw/present/TemporalPresentation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/vr/VRFrame.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"


kaCVar r_temporalAA("r_temporalAA", "2", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"temporal anti-aliasing and upscaling, with automatic SMAA rollback: 0 = off, 1 = always, 2 = automatic "
	"(upscale whenever the 3D scene renders below native resolution with a smooth scale mode and a frame cap above "
	"30 Hz, or with dynamic resolution)",
	0.0f, 2.0f);
// The ceiling stays below 1 so that the current image keeps a share in the blend: at 0.98 at least
// 2 percent of a pixel is new. BeginFrame clamps the value to the same range again before it
// enters the frame state.
kaCVar r_temporalAAFeedback("r_temporalAAFeedback", "0.90", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"maximum accepted temporal-history contribution", 0.0f, 0.98f);
kaCVar r_temporalAAReactiveScale("r_temporalAAReactiveScale", "1.0", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"reactive-mask rejection strength for particles, translucency, deforms, and in-world GUI", 0.0f, 2.0f);
kaCVar r_temporalAADebug("r_temporalAADebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"temporal presentation diagnostic view: 0 = final, 1 = velocity, 2 = reactive, 3 = history weight", 0.0f, 3.0f);
kaCVar r_temporalAAReactiveEffects("r_temporalAAReactiveEffects", "0.85", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"temporal AA history rejection where particles, effects and translucent moving surfaces cover a pixel", 0.0f,
	1.0f);
kaCVar r_temporalAASharpness("r_temporalAASharpness", "0.5", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"contrast-adaptive sharpening applied when temporal AA presents its history (0 = off); the history itself "
	"stays unsharpened",
	0.0f, 1.0f);
// Has an effect only while r_rendererModernQuality is nonzero and no VR frame is active. Switching
// it, or changing one of its three tuning values while it is on, also discards the temporal
// history, since the resulting configuration differs from the last frame's.
kaCVar r_rendererSSR("r_rendererSSR", "0", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_BOOL,
	"enable bounded depth-derived screen-space reflections in the native scene presentation tail");
kaCVar r_screenReflectionIntensity("r_screenReflectionIntensity", "0.35", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"maximum contribution of optional screen-space reflections", 0.0f, 1.0f);
kaCVar r_screenReflectionMaxDistance("r_screenReflectionMaxDistance", "512", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"maximum view-space ray distance for optional screen-space reflections", 32.0f, 2048.0f);
kaCVar r_screenReflectionSteps("r_screenReflectionSteps", "10", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"bounded ray-march steps for optional screen-space reflections", 4.0f, 16.0f);
kaCVar r_rendererSSGI("r_rendererSSGI", "0", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_BOOL,
	"enable bounded eight-tap screen-space diffuse GI in the native scene presentation tail");
kaCVar r_screenGIIntensity("r_screenGIIntensity", "0.25", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"maximum contribution of optional screen-space diffuse GI", 0.0f, 1.0f);

kaCVar r_rendererFroxelVolumetrics("r_rendererFroxelVolumetrics", "0", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_BOOL,
	"volumetric lighting: interaction lights scatter through a haze, shadowed by their shadow maps (REN-09)");
kaCVar r_froxelVolumetricDensity("r_froxelVolumetricDensity", "0.00012", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"volumetric lighting: thickness of the haze (extinction per game unit)", 0.00001f, 0.01f);
kaCVar r_froxelVolumetricMaxDistance("r_froxelVolumetricMaxDistance", "2048", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"volumetric lighting: how far from the eye the haze is integrated, in game units", 64.0f, 8192.0f);
kaCVar r_froxelVolumetricSlices("r_froxelVolumetricSlices", "12", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"volumetric lighting: march steps per light (more is smoother and slower)", 4.0f, 16.0f);

kaCVar r_dynamicResolutionMinScale("r_dynamicResolutionMinScale", "50", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"minimum automatic 3D scene scale percentage", 10.0f, 100.0f);
kaCVar r_dynamicResolutionMaxScale("r_dynamicResolutionMaxScale", "100", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"maximum automatic 3D scene scale percentage", 10.0f, 100.0f);
kaCVar r_dynamicResolutionTargetMsec("r_dynamicResolutionTargetMsec", "0", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_FLOAT,
	"GPU frame-time target in milliseconds; 0 derives it from the presentation cap and display", 0.0f, 1000.0f);
kaCVar r_dynamicResolutionTargetUtilization("r_dynamicResolutionTargetUtilization", "90",
	CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"percentage of the presentation interval available to renderer GPU work", 50.0f, 100.0f);
kaCVar r_dynamicResolutionDropStep("r_dynamicResolutionDropStep", "5", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"maximum percentage-point reduction per newly retired over-budget sample", 1.0f, 50.0f);
kaCVar r_dynamicResolutionRaiseStep("r_dynamicResolutionRaiseStep", "2", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"percentage-point increase after a complete under-budget streak", 1.0f, 25.0f);
kaCVar r_dynamicResolutionRaiseFrames("r_dynamicResolutionRaiseFrames", "30", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"new retired under-budget samples required before increasing scene scale", 1.0f, 1000.0f);
// Keeps a gap between the budget and the point where scale may recover: with a 10 ms target and
// 85, a sample has to be below 8.5 ms to count towards raising.
kaCVar r_dynamicResolutionRaiseThreshold("r_dynamicResolutionRaiseThreshold", "85",
	CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"target-budget percentage below which a sample contributes to scale recovery", 1.0f, 99.0f);
kaCVar r_dynamicResolutionAlignment("r_dynamicResolutionAlignment", "8", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_INTEGER,
	"scene-target dimension alignment in pixels", 1.0f, 256.0f);
kaCVar r_dynamicResolutionMaxSampleAge("r_dynamicResolutionMaxSampleAge", "32", CVAR_RENDERER | CVAR_INTEGER,
	"maximum delayed GPU-timing sample age accepted by the controller", 1.0f, 1000.0f);
kaCVar r_dynamicResolutionMissingSampleReset("r_dynamicResolutionMissingSampleReset", "120", CVAR_RENDERER | CVAR_INTEGER,
	"frames without a usable retired timing sample before returning to the safe scale ceiling", 1.0f, 10000.0f);
kaCVar r_dynamicResolutionCaptureNative("r_dynamicResolutionCaptureNative", "0", CVAR_ARCHIVE | CVAR_RENDERER | CVAR_BOOL,
	"render screenshot/save-preview 3D scenes at 100%; default keeps the active scale and freezes feedback");
kaCVar r_dynamicResolutionDebug("r_dynamicResolutionDebug", "0", CVAR_RENDERER | CVAR_INTEGER,
	"print automatic resolution decisions: 0 = off, 1 = scale/reset, 2 = every frame", 0.0f, 2.0f);

// The controller's memory between frames. BeginFrame hands it to TemporalResolutionCore_Update,
// and the status command prints its counters.
temporalResolutionState_s rg_temporalResolutionState = {};
// The scale used by recent frames. GPU timings arrive some frames late, so a timing has to be
// matched with the scale its own frame was drawn at and not with the current one.
temporalScaleSample_s rg_temporalScaleHistory[TEMPORAL_SCALE_HISTORY] = {};
int rg_temporalScaleHistoryCursor = 0;
// One record per view identity, filled from the front and cleared as a whole. FindViewHistory
// relies on that: it takes the first free entry as the end of the used ones.
temporalViewHistory_s rg_temporalViewHistory[TEMPORAL_VIEW_HISTORY] = {};
temporalResolveStats_s rg_temporalResolveStats = {};

namespace {

// One state for each back-end frame data slot; FrameStateIndex picks the one in use. Values left
// in the other slot belong to another frame.
temporalFrameState_s rg_temporalFrameStates[2] = {};
temporalScreenSpaceConfig_s rg_advancedScreenSpaceLast = {};
// Starts at 1 and skips 0 when it wraps. Views and history records carry the number they were made
// under, so a mismatch shows that history was dropped in between.
uint32_t rg_temporalHistoryGeneration = 1;
const char *rg_temporalHistoryResetReason = "renderer initialization";
// The last reason is kept in its own storage: callers pass temporary text.
char rg_temporalHistoryResetReasonText[96] = {};
// Frame -1 says that no ownership has been recorded yet.
temporalOwnershipStats_s rg_temporalOwnershipStats = {-1, 0, 0, 0, 0, 0, false};
motionBlurStats_s *rg_motionBlurStats = nullptr;
bool rg_temporalPresentationInitialized = false;
// This and the next few values remember what the last BeginFrame saw. A setting is compared with
// them and then stored, so that one change resets history once and not on every later frame.
bool rg_dynamicResolutionEnabledLastFrame = false;
bool rg_temporalAAEnabledLastFrame = false;
int rg_volumetricSignatureLast = 0;
int rg_videoRestartCount = 0;
int rg_temporalLastScalePercent = 100;
// The frame whose capture has already dropped the history; -1 before the first capture.
int rg_lastCaptureMarkedFrame = -1;

// Any slot other than 1 maps to 0, so the index stays inside the two-element array.
int FrameStateIndex() { return R_BackEndFrameDataSlot() == 1 ? 1 : 0; }

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

float ClampFloat(float v, float lo, float hi) {
	if (!(v >= lo)) { // also a NaN
		return lo;
	}
	return v > hi ? hi : v;
}

bool VRFrameActive() { return R_VR_FrameActive(); }

// FNV-1a 64 over values mixed byte by byte, least significant first.
constexpr uint64_t FNV_BASIS = 0xcbf29ce484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

// Feeds all eight bytes whatever the width of the source value, so the result does not depend on
// the machine's byte order: 0x0102 mixes 02, then 01, then six zeros.
uint64_t MixValue(uint64_t h, uint64_t v) {
	for (int i = 0; i < 8; i++) {
		h ^= (v >> (8 * i)) & 0xffu;
		h *= FNV_PRIME;
	}
	return h;
}

// The string must not be null; MixString makes that check.
uint64_t HashString(const char *s) {
	uint64_t h = FNV_BASIS;
	for (; *s != '\0'; s++) {
		h ^= static_cast<unsigned char>(*s);
		h *= FNV_PRIME;
	}
	return h;
}

// Mixes the finished hash of the string as one fixed-size value, so that neighbouring strings
// cannot run together: "ab" followed by "c" gives other input than "a" followed by "bc". A null
// string mixes 0.
uint64_t MixString(uint64_t h, const char *s) { return MixValue(h, s != nullptr ? HashString(s) : 0); }

// Replaces an infinity or NaN with the fallback. The callers clamp afterwards, which would
// otherwise turn a NaN into the lower limit.
float FloatCvarOr(const kaCVar &cvar, float fallback) {
	const float v = cvar.GetFloat();
	return std::isfinite(v) ? v : fallback;
}

// Exact float comparison is enough, since both sides come from the same clamping of the same
// variables and an unchanged setting gives the same bits. A NaN would compare unequal to itself
// and drop the history every frame, but FloatCvarOr has filtered it out by then.
bool ConfigsEqual(const temporalScreenSpaceConfig_s &a, const temporalScreenSpaceConfig_s &b) {
	return a.flags == b.flags && a.froxelDensity == b.froxelDensity && a.froxelDistance == b.froxelDistance &&
	       a.froxelSlices == b.froxelSlices && a.ssrIntensity == b.ssrIntensity && a.ssrDistance == b.ssrDistance &&
	       a.ssrSteps == b.ssrSteps && a.ssgiIntensity == b.ssgiIntensity;
}

// GPU budget of one frame in microseconds, from the target or the presentation cap and display.
uint64_t TemporalTargetMicroseconds() {
	// Both variables are looked up by name, and read as 0 while there is no variable system.
	const int maxfps = cvarSystem != nullptr ? cvarSystem->GetCVarInteger("com_maxfps") : 0;
	const int swap = cvarSystem != nullptr ? cvarSystem->GetCVarInteger("r_swapInterval") : 0;
	return TemporalResolutionCore_Budget(r_dynamicResolutionTargetMsec.GetFloat(), maxfps, glConfig.refreshRate, swap,
	                                     r_dynamicResolutionTargetUtilization.GetInteger());
}

// A reason outside the table is ignored instead of writing past the counters.
void CountViewReason(int reason) {
	if (reason >= 0 && reason < THR_COUNT) {
		rg_temporalResolveStats.viewReasons[reason]++;
	}
}

void IdentityAxis(float axis[3][3]) {
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) {
			axis[r][c] = r == c ? 1.0f : 0.0f;
		}
	}
}

} // namespace


// ---- queries ----

bool R_TemporalPresentation_TemporalAAWanted() {
	// Mode 1 skips every check below, including those for GLSL and VR. Mode 2 passes through them
	// in order, and any other value means off.
	const int mode = r_temporalAA.GetInteger();
	if (mode == 1) {
		return true;
	}
	if (mode != 2) {
		return false;
	}
	if (!glConfig.hasGlsl || !glConfig.hasGlsl130 || VRFrameActive()) {
		return false;
	}
	// Dynamic resolution answers before the device, frame cap and scale mode are looked at, so
	// none of those can hold temporal AA back while it is on.
	if (r_rendererDynamicResolution.GetInteger() != 0) {
		return true;
	}
	// A software rasteriser pays more for the history resolve and its motion vectors than the
	// scaled scene saves: raising the frame cap would make every frame slower.
	if (glConfig.deviceClass == RENDERER_DEVICE_CLASS_SOFTWARE) {
		return false;
	}
	const int maxfps = cvarSystem != nullptr ? cvarSystem->GetCVarInteger("com_maxfps") : 0;
	// Only a cap from 1 to 30 rules it out. With com_maxfps at 30 it is off, at 31 the test
	// passes, and 0 passes as well.
	if (maxfps >= 1 && maxfps <= 30) {
		return false;
	}
	// At 100 or more the scene is not drawn below native size, so there is nothing to upscale.
	if (r_screenFraction.GetInteger() > 99) {
		return false;
	}
	const int scaleMode = r_resolutionScaleMode.GetInteger();
	return scaleMode == 1 || scaleMode == 2;
}

bool R_TemporalPresentation_TemporalAARequested() { return R_TemporalPresentation_TemporalAAWanted(); }

bool R_TemporalPresentation_DynamicResolutionRequested() {
	return r_rendererDynamicResolution.GetInteger() != 0 && !VRFrameActive();
}

temporalScreenSpaceConfig_s R_TemporalPresentation_BuildAdvancedScreenSpaceConfig() {
	// Starts from all zeros, so the early return for VR or zero modern quality hands back flags 0,
	// which ScreenSpaceEffectsRequested reads as no effect.
	temporalScreenSpaceConfig_s config = {};
	if (VRFrameActive() || r_rendererModernQuality.GetInteger() == 0) {
		return config;
	}
	if (r_rendererSSR.GetBool()) {
		// Reflections are bit 2 and diffuse GI is bit 4, so both together give 6. The plain
		// assignment here is fine because nothing has set a flag yet; the GI branch has to OR its
		// bit in to keep this one.
		config.flags = 2;
		config.ssrIntensity = ClampFloat(FloatCvarOr(r_screenReflectionIntensity, 0.35f), 0.0f, 1.0f);
		config.ssrDistance = ClampFloat(FloatCvarOr(r_screenReflectionMaxDistance, 512.0f), 32.0f, 2048.0f);
		config.ssrSteps = ClampInt(r_screenReflectionSteps.GetInteger(), 4, 16);
	}
	if (r_rendererSSGI.GetBool()) {
		config.flags |= 4;
		config.ssgiIntensity = ClampFloat(FloatCvarOr(r_screenGIIntensity, 0.25f), 0.0f, 1.0f);
	}
	return config;
}

bool R_TemporalPresentation_ScreenSpaceEffectsRequested() {
	return R_TemporalPresentation_BuildAdvancedScreenSpaceConfig().flags != 0;
}

int R_TemporalPresentation_EffectiveScreenFraction() {
	// Before the first BeginFrame, or while this slot's state is still zero, the requested
	// fraction stands in, clamped to 10 to 200. Afterwards the answer is the scale BeginFrame
	// chose, which under dynamic resolution may differ from r_screenFraction.
	const temporalFrameState_s &frame = R_TemporalPresentation_GetFrameState();
	if (rg_temporalPresentationInitialized && frame.effectiveScale > 0) {
		return frame.effectiveScale;
	}
	return ClampInt(r_screenFraction.GetInteger(), 10, 200);
}

float R_TemporalPresentation_EffectReactiveStrength() { return ClampFloat(r_temporalAAReactiveEffects.GetFloat(), 0, 1); }

float R_TemporalPresentation_PresentSharpness() { return ClampFloat(r_temporalAASharpness.GetFloat(), 0, 1); }

float R_TemporalPresentation_MotionBlurShutterMsec() { return ClampFloat(r_motionBlurShutterMsec.GetFloat(), 0, 100); }

bool R_TemporalPresentation_PreviousPositionsRequested() {
	// Temporal AA needs the previous positions by itself, whatever the motion blur settings are.
	// Without it, motion blur asks for them only when object vectors are on, post-processing is
	// not skipped and no VR frame is active.
	if (R_TemporalPresentation_TemporalAAWanted()) {
		return true;
	}
	return r_motionBlur.GetInteger() != 0 && r_motionBlurObjectVectors.GetInteger() != 0 &&
	       r_skipPostProcess.GetInteger() == 0 && !VRFrameActive();
}

// Eye 1 has slot 1; eye 0 and ordinary rendering outside VR share slot 0.
int R_TemporalPresentation_HistorySlot() { return R_VR_FrontEndEye() == 1 ? 1 : 0; }

uint32_t R_TemporalPresentation_HistoryGeneration() { return rg_temporalHistoryGeneration; }

// After the first invalidation this points into a buffer that the next one overwrites, so a caller
// that wants to keep the text must copy it.
const char *R_TemporalPresentation_LastHistoryResetReason() { return rg_temporalHistoryResetReason; }

const char *R_TemporalPresentation_DecisionName(int decision) {
	// Indexed by the decision value, so the names must stay in the order of the decision
	// constants.
	static const char *const names[] = {"disabled", "forced-native", "frozen", "waiting",
	                                    "reset",    "hold",          "drop",   "raise"};
	return decision >= 0 && decision < 8 ? names[decision] : "unknown";
}

const char *R_TemporalPresentation_HistoryResetReasonName(int reason) {
	// Indexed by the THR_ value. A new reason needs its name at the same position: a name missing
	// at the end would leave a null pointer that is handed to the printing code.
	static const char *const names[THR_COUNT] = {
	    "none",       "first-sample",     "generation",      "view-identity",   "output-extent",
	    "scene-extent", "time-discontinuity", "camera-translation", "camera-rotation", "projection",
	    "explicit-cut", "capture",          "resource-loss"};
	return reason >= 0 && reason < THR_COUNT ? names[reason] : "unknown";
}

// ---- frame ----

const temporalFrameState_s &R_TemporalPresentation_GetFrameState() { return rg_temporalFrameStates[FrameStateIndex()]; }

temporalFrameState_s &R_TemporalPresentation_CurrentFrameState() { return rg_temporalFrameStates[FrameStateIndex()]; }

bool R_TemporalPresentation_Initialized() { return rg_temporalPresentationInitialized; }

void R_TemporalPresentation_SetVRTargetState(int width, int height, bool taa) {
	temporalFrameState_s &state = R_TemporalPresentation_CurrentFrameState();
	// The scene is drawn at the size of the target, so both extents are equal and both scales are
	// 100. The lower limit of 1 keeps later divisions by the extent valid. Fields not assigned
	// here keep what the slot held before.
	state.outputWidth = state.sceneWidth = std::max(1, width);
	state.outputHeight = state.sceneHeight = std::max(1, height);
	state.manualScale = state.effectiveScale = 100;
	state.dynamicRequested = state.dynamicActive = false;
	state.taaRequested = taa;
}

void R_TemporalPresentation_SetVRExtent(int width, int height) {
	// An eye must be current (0 or more). While a VR frame is active TemporalAAWanted turns
	// automatic mode down, so temporal AA then needs mode 1.
	const bool taa = R_VR_FrontEndEye() >= 0 && R_TemporalPresentation_TemporalAAWanted();
	R_TemporalPresentation_SetVRTargetState(width, height, taa);
}

void R_TemporalPresentation_BeginFrame(int outputWidth, int outputHeight, bool capture) {
	// Works in three steps: find settings that changed, run the scale controller, write the frame
	// state. The order matters, as a reset of the controller or of the timings must take effect
	// before this frame's scale is chosen.
	const temporalScreenSpaceConfig_s config = R_TemporalPresentation_BuildAdvancedScreenSpaceConfig();
	const bool vr = VRFrameActive();
	temporalFrameState_s &state = R_TemporalPresentation_CurrentFrameState();
	// The first call stores the current settings as last frame's values, so that the comparisons
	// below do not take start-up for a change.
	if (!rg_temporalPresentationInitialized) {
		R_TemporalResolution_ResetState();
		state = {};
		rg_dynamicResolutionEnabledLastFrame = r_rendererDynamicResolution.GetInteger() != 0;
		rg_temporalAAEnabledLastFrame = R_TemporalPresentation_TemporalAAWanted();
		rg_advancedScreenSpaceLast = config;
		rg_volumetricSignatureLast = R_Volumetric_ConfigSignature();
		rg_videoRestartCount = tr.videoRestartCount;
		rg_temporalPresentationInitialized = true;
	}
	const bool dynamic = r_rendererDynamicResolution.GetInteger() != 0 && !vr;
	// Besides the variable itself, entering or leaving VR flips this while dynamic resolution is
	// on. The GPU timings are reset too, so that samples measured before the switch do not steer
	// the controller after it.
	if (dynamic != rg_dynamicResolutionEnabledLastFrame) {
		const char *text = dynamic ? "dynamic resolution enabled" : "dynamic resolution disabled";
		R_RendererMetrics_ResetGpuFrameTiming(text);
		R_TemporalResolution_ResetState();
		R_TemporalPresentation_InvalidateHistory(text);
		rg_dynamicResolutionEnabledLastFrame = dynamic;
	}
	// In automatic mode this can flip without r_temporalAA being touched, for example when the
	// frame cap or the scale mode changes.
	const bool taa = R_TemporalPresentation_TemporalAAWanted();
	if (taa != rg_temporalAAEnabledLastFrame) {
		R_TemporalPresentation_InvalidateHistory(taa ? "temporal AA enabled" : "temporal AA disabled");
		rg_temporalAAEnabledLastFrame = taa;
	}
	if (!ConfigsEqual(config, rg_advancedScreenSpaceLast)) {
		R_TemporalPresentation_InvalidateHistory("advanced screen-space configuration changed");
		rg_advancedScreenSpaceLast = config;
	}
	const int signature = R_Volumetric_ConfigSignature();
	if (signature != rg_volumetricSignatureLast) {
		R_TemporalPresentation_InvalidateHistory("volumetric lighting configuration changed");
		rg_volumetricSignatureLast = signature;
	}
	// A video restart is noticed by its counter, which catches a restart even when all settings
	// stayed the same.
	if (tr.videoRestartCount != rg_videoRestartCount) {
		R_TemporalResolution_ResetState();
		R_TemporalPresentation_InvalidateHistory("video restart");
		rg_videoRestartCount = tr.videoRestartCount;
	}
	renderGpuFrameTiming_s timing = {};
	R_RendererMetrics_GetGpuFrameTiming(timing);

	int manual = 100;
	const int ceilingCvar = ClampInt(r_dynamicResolutionMaxScale.GetInteger(), 10, 100);
	int ceiling = ceilingCvar;
	if (!vr) {
		manual = ClampInt(r_screenFraction.GetInteger(), 10, 200);
		// A requested fraction below 100 also limits the automatic scale: with r_screenFraction 70
		// and a maximum of 100 the ceiling is 70. Above 100 it has no influence here, so at 150
		// the controller still stops at 100 while the fixed scale would be 150.
		if (r_screenFraction.GetInteger() < 100 && manual < ceiling) {
			ceiling = manual;
		}
	}

	const int frameCount = tr.frameCount;
	temporalResolutionSample_s sample = {};
	sample.supported = timing.supported;
	sample.valid = timing.valid;
	sample.backend = timing.backend;
	sample.frame = timing.frame;
	sample.generation = timing.generation;
	sample.gpuMicroseconds = timing.elapsedUs;
	if (timing.valid) {
		// Looks up the scale of the frame that was timed. The current scale may have changed
		// since, and judging an old time against it would misread the load.
		sample.scale = R_TemporalResolution_FindScaleSample(timing.frame, timing.generation);
		const int age = frameCount - timing.frame;
		// A timing from frame 102 seen in frame 105 has age 3. A timing frame ahead of the counter
		// gives -1, so it cannot pass for a fresh sample with a small age.
		sample.age = age < 0 ? -1 : age;
	}
	temporalResolutionConfig_s controller = {};
	controller.enabled = dynamic;
	controller.maxScale = ceiling;
	// The minimum never exceeds the ceiling, so the range cannot turn inside out: with a minimum
	// of 50 and a ceiling of 40 both become 40.
	controller.minScale = std::min(ClampInt(r_dynamicResolutionMinScale.GetInteger(), 10, 100), ceiling);
	controller.dropStep = r_dynamicResolutionDropStep.GetInteger();
	controller.raiseStep = r_dynamicResolutionRaiseStep.GetInteger();
	controller.raiseFrames = r_dynamicResolutionRaiseFrames.GetInteger();
	controller.raiseThreshold = r_dynamicResolutionRaiseThreshold.GetInteger();
	controller.missingSampleReset = r_dynamicResolutionMissingSampleReset.GetInteger();
	controller.maxSampleAge = r_dynamicResolutionMaxSampleAge.GetInteger();
	controller.targetMicroseconds = TemporalTargetMicroseconds();
	controller.alignment = r_dynamicResolutionAlignment.GetInteger();
	const bool captureNative = r_dynamicResolutionCaptureNative.GetBool();
	// Called on every frame, also when dynamic resolution is off; in that case the controller is
	// told so and the size and scale it returns are not used.
	const temporalResolutionResult_s result = TemporalResolutionCore_Update(
	    rg_temporalResolutionState, controller, sample, outputWidth, outputHeight, capture, capture && captureNative);

	int percent;
	int sceneWidth, sceneHeight;
	if (dynamic) {
		percent = result.scale;
		sceneWidth = result.sceneWidth;
		sceneHeight = result.sceneHeight;
	} else {
		percent = manual;
		// Adding 50 before the division rounds to the nearest pixel: 1080 lines at 67 percent are
		// 723.6 and become 724. Negative extents count as 0, and the result is at least 1.
		sceneWidth = std::max(1, (std::max(0, outputWidth) * manual + 50) / 100);
		sceneHeight = std::max(1, (std::max(0, outputHeight) * manual + 50) / 100);
	}
	// Kept so that debug level 1 can tell whether the scale moved in this frame.
	const int previousPercent = rg_temporalLastScalePercent;
	rg_temporalLastScalePercent = percent;

	// Clears the whole slot first, so that a capture mark or VR extents from the frame that last
	// used it do not leak into this one. Every value needed from the old state must be read before
	// this line.
	state = {};
	state.dynamicRequested = dynamic;
	state.dynamicActive = dynamic && timing.supported;
	state.taaRequested = taa;
	// A capture does one of two things: it keeps the current scale with feedback frozen, or it is
	// drawn at native scale. The two flags are never set together here.
	state.captureFrozen = capture && !captureNative;
	state.captureForcedNative = capture && captureNative;
	state.timingSupported = timing.supported;
	state.timingValid = timing.valid;
	state.frame = static_cast<uint32_t>(frameCount);
	state.outputWidth = outputWidth;
	state.outputHeight = outputHeight;
	state.sceneWidth = sceneWidth;
	state.sceneHeight = sceneHeight;
	state.manualScale = manual;
	state.effectiveScale = percent;
	state.timingScale = sample.scale;
	state.timingFrame = timing.frame;
	state.timingAge = sample.age;
	state.timingBackend = timing.backend;
	state.timingGeneration = timing.generation;
	state.timing = timing.elapsedUs;
	state.target = controller.targetMicroseconds;
	state.feedback = ClampFloat(r_temporalAAFeedback.GetFloat(), 0.0f, 0.98f);
	state.reactiveScale = ClampFloat(r_temporalAAReactiveScale.GetFloat(), 0.0f, 2.0f);
	state.debug = ClampInt(r_temporalAADebug.GetInteger(), 0, 3);
	state.screenEffects = config;
	state.decision = dynamic ? result.decision : TRD_DISABLED;

	// Remembers this frame's scale for the timing that retires later. A capture frame is entered
	// as not eligible for feedback, because its cost does not stand for normal play.
	R_TemporalResolution_AppendScaleSample(!capture, frameCount, timing.generation, percent);

	const int debug = r_dynamicResolutionDebug.GetInteger();
	// Level 1 prints only when the controller reset or the percentage changed; level 2 prints on
	// every frame.
	if (debug >= 2 || (debug == 1 && (state.decision == TRD_RESET || percent != previousPercent))) {
		common->Printf("Temporal resolution: frame=%d decision=%s scale=%d%% scene=%dx%d output=%dx%d gpu=%lluus "
		               "target=%lluus sampleFrame=%d sampleScale=%d%% age=%d generation=%u capture=%d\n",
		               frameCount, R_TemporalPresentation_DecisionName(state.decision), percent, sceneWidth,
		               sceneHeight, outputWidth, outputHeight, static_cast<unsigned long long>(state.timing),
		               static_cast<unsigned long long>(state.target), state.timingFrame, state.timingScale,
		               state.timingAge, state.timingGeneration, capture ? 1 : 0);
	}
}

// ---- history ----

void R_TemporalPresentation_CountReason(temporalReasonCount_s *rows, const char *reason) {
	if (rows == nullptr) {
		return;
	}
	if (reason == nullptr || reason[0] == '\0') {
		reason = "unspecified";
	}
	// Rows fill from the front and a count of 0 ends the search, so rows must be cleared together
	// and not one by one. When the table is full, an unknown reason is counted only in
	// beyondTable.
	for (int i = 0; i < TEMPORAL_REASON_ROWS; i++) {
		temporalReasonCount_s &row = rows[i];
		if (row.count == 0) {
			std::strncpy(row.name, reason, sizeof(row.name) - 1);
			row.name[sizeof(row.name) - 1] = '\0';
			row.count = 1;
			return;
		}
		// The stored name is cut at 95 characters; a longer reason matches its cut form.
		if (std::strncmp(row.name, reason, sizeof(row.name) - 1) == 0) {
			row.count++;
			return;
		}
	}
	rg_temporalResolveStats.beyondTable++;
}

// Turns 0 into 1, to keep the rule that 0 is not a live generation.
void R_TemporalPresentation_SetHistoryGeneration(uint32_t generation) {
	rg_temporalHistoryGeneration = generation == 0 ? 1 : generation;
}

void R_TemporalPresentation_InvalidateHistory(const char *reason) {
	// Drops history for all views, not just the one that caused it. Clearing the table also
	// empties any record a caller still points to, so PrepareView looks its record up again
	// afterwards. A view prepared earlier keeps its old generation, and FinalizeViewProjection
	// then leaves it out.
	rg_temporalHistoryGeneration++;
	if (rg_temporalHistoryGeneration == 0) {
		rg_temporalHistoryGeneration = 1;
	}
	if (reason == nullptr || reason[0] == '\0') {
		reason = "unspecified";
	}
	std::strncpy(rg_temporalHistoryResetReasonText, reason, sizeof(rg_temporalHistoryResetReasonText) - 1);
	rg_temporalHistoryResetReasonText[sizeof(rg_temporalHistoryResetReasonText) - 1] = '\0';
	rg_temporalHistoryResetReason = rg_temporalHistoryResetReasonText;
	R_TemporalPresentation_CountReason(rg_temporalResolveStats.invalidationReasons, reason);
	std::memset(rg_temporalViewHistory, 0, sizeof(rg_temporalViewHistory));
}

void R_TemporalPresentation_MarkCurrentFrameCapture(const char *scope) {
	const int frameCount = tr.frameCount;
	// For captures that become known only after BeginFrame has entered this frame's scale as
	// eligible. The entry is withdrawn so that the timing of the capture does not steer the scale.
	for (temporalScaleSample_s &entry : rg_temporalScaleHistory) {
		if (entry.inUse && entry.frame == frameCount) {
			entry.feedbackEligible = false;
		}
	}
	temporalFrameState_s &state = R_TemporalPresentation_CurrentFrameState();
	state.captureFrozen = true;
	// Several captures in one frame drop the history once; the later calls only repeat the marks
	// above.
	if (rg_lastCaptureMarkedFrame == frameCount) {
		return;
	}
	rg_lastCaptureMarkedFrame = frameCount;
	const bool named = scope != nullptr && scope[0] != '\0';
	R_TemporalPresentation_InvalidateHistory(named ? scope : "late capture");
	if (r_dynamicResolutionDebug.GetInteger() > 0) {
		common->Printf("Temporal resolution: frame=%d captureScope=%s scale=%d%% feedbackEligible=0\n", frameCount,
		               named ? scope : "late-capture", state.effectiveScale);
	}
}

uint64_t R_TemporalPresentation_ViewIdentity(const viewDef_s *view) {
	if (view == nullptr) {
		return 0;
	}
	uint64_t h = FNV_BASIS;
	// Both the address and the map name go in, so a world object that keeps its address but loads
	// another map still gets a new identity.
	h = MixValue(h, reinterpret_cast<uintptr_t>(view->world));
	const char *mapName = view->world != nullptr ? view->world->GetMapName() : nullptr;
	h = MixString(h, mapName);
	h = MixValue(h, static_cast<uint32_t>(view->request.viewID));
	h = MixValue(h, view->viewFlags);
	// Packs three flags into one value: a mirrored subview gives 1 + 2 = 3.
	h = MixValue(h, (view->subview ? 1u : 0u) | (view->mirrored ? 2u : 0u) | (view->xray ? 4u : 0u));
	// Gives each eye its own identity, so that one eye is not compared with the record of the
	// other.
	if (VRFrameActive()) {
		h = MixValue(h, static_cast<uint32_t>(R_VR_FrontEndEye()) | 0x56520000u);
	}
	uint32_t walked = 0;
	// Climbs from the view to its parents and mixes the surface each one was seen through, which
	// tells apart two mirrors that share a view ID. The walk stops after 16 levels, so a very deep
	// or circular chain still ends.
	for (const viewDef_s *v = view; v != nullptr && walked < 16; v = v->parentView, walked++) {
		h = MixValue(h, static_cast<uint32_t>(v->request.viewID));
		const drawSurf_s *surface = v->subviewSource;
		if (surface == nullptr) {
			continue;
		}
		const kaRenderEntityLocal *def = surface->entity != nullptr ? surface->entity->def : nullptr;
		// A surface without an entity mixes 0xFFFFFFFF, which keeps it apart from the entity with
		// index 0.
		h = MixValue(h, def != nullptr ? static_cast<uint32_t>(def->index) : 0xFFFFFFFFu);
		h = MixValue(h, surface->triangles != nullptr ? static_cast<uint32_t>(surface->triangles->vertReferenceId) : 0u);
		// A material made outside the declaration manager has no name to mix.
		const kaMaterial *material = surface->surfMaterial;
		h = MixString(h, material != nullptr && material->base != nullptr ? material->GetName() : nullptr);
	}
	// The number of levels goes in last, so that chains of different depth differ even where their
	// contents are alike.
	h = MixValue(h, walked);
	// 0 is reserved for no view, and PrepareView treats it as a mismatch, so a hash that happens
	// to be 0 becomes 1.
	return h == 0 ? 1 : h;
}

temporalViewHistory_s *R_TemporalPresentation_FindViewHistory(uint64_t identity, bool create) {
	// Returns the record with this identity. When there is none and create is set, it gives a
	// blank one, taking a free entry first and otherwise the least recently used. A blank record
	// is not marked in use: the caller has to fill it, or the next search hands out the same
	// entry. The pointer is good only until the next invalidation or replacement.
	temporalViewHistory_s *oldest = nullptr;
	for (temporalViewHistory_s &record : rg_temporalViewHistory) {
		if (record.inUse && record.identity == identity) {
			return &record;
		}
		if (!record.inUse) {
			if (!create) {
				return nullptr;
			}
			record = {};
			return &record;
		}
		if (oldest == nullptr || record.lastUsedFrame < oldest->lastUsedFrame) {
			oldest = &record;
		}
	}
	if (!create || oldest == nullptr) {
		return nullptr;
	}
	*oldest = {};
	return oldest;
}

namespace {

// The digit weights are powers of the float weight, so base 3's differ from exact thirds in the
// eighth digit, as the sequence has always been.
float RadicalInverse(int index, int base, float weight) {
	// Mirrors the digits of the index behind the point, lowest digit first. Index 6 in base 2 has
	// the digits 0, 1, 1 from the lowest up, giving 0 + 0.25 + 0.125 = 0.375. Index 0 gives 0.
	float result = 0.0f;
	float f = weight;
	for (int i = index; i > 0; i /= base) {
		result += f * static_cast<float>(i % base);
		f *= weight;
	}
	return result;
}

} // namespace

float R_TemporalPresentation_Halton2(int index) { return RadicalInverse(index, 2, 0.5f); }

float R_TemporalPresentation_Halton3(int index) { return RadicalInverse(index, 3, 0.33333334f); }

void R_TemporalPresentation_PrepareView(viewDef_s *view) {
	// A second call for the same view does nothing. Running it twice would compare the view with
	// the record it has just written itself.
	if (view == nullptr || view->temporalPrepared) {
		return;
	}
	const int frameCount = tr.frameCount;
	view->temporalPrepared = true;
	view->temporalIdentity = R_TemporalPresentation_ViewIdentity(view);
	view->temporalGeneration = rg_temporalHistoryGeneration;
	view->temporalSlot = R_TemporalPresentation_HistorySlot();
	// Repeats every eight frames: frame 13 uses index 5.
	view->temporalJitterIndex = frameCount & 7;
	view->temporalJitter[0] = view->temporalJitter[1] = 0.0f;
	std::memset(view->previousOrigin, 0, sizeof(view->previousOrigin));
	std::memset(view->previousProjection, 0, sizeof(view->previousProjection));
	std::memset(view->previousJitter, 0, sizeof(view->previousJitter));
	IdentityAxis(view->previousAxis);
	// These defaults are what a view keeps when one of the returns below is taken: no jitter, no
	// previous view and no usable history.
	view->temporalResetReason = THR_FIRST_SAMPLE;
	view->temporalJittered = view->temporalHistoryUsable = view->hasPreviousView = false;
	view->temporalCapture = tr.takingScreenshot;

	// Only a main view of a world takes part. The views turned away here leave the stored records
	// alone and are not counted among the view reasons.
	if (!R_TemporalPresentation_TemporalAAWanted() || view->world == nullptr || view->editorView || view->subview ||
	    (view->viewFlags & 0x40u) != 0) {
		return;
	}
	// A screenshot is drawn without jitter and neither reads nor replaces the stored record.
	if (tr.takingScreenshot) {
		view->temporalResetReason = THR_CAPTURE;
		CountViewReason(THR_CAPTURE);
		return;
	}
	const temporalFrameState_s &state = R_TemporalPresentation_GetFrameState();
	// The rectangle includes both edges, so 0 to 1919 is 1920 pixels wide.
	const int vw = view->viewportRect.right - view->viewportRect.left + 1;
	const int vh = view->viewportRect.top - view->viewportRect.bottom + 1;
	const int sw = std::max(1, state.sceneWidth > 0 ? state.sceneWidth : vw);
	const int sh = std::max(1, state.sceneHeight > 0 ? state.sceneHeight : vh);
	// Starts the sequence at 1, as index 0 gives 0 on both axes and would push the sample into the
	// corner of the pixel.
	const int index = view->temporalJitterIndex + 1;
	const float hx = R_TemporalPresentation_Halton2(index);
	const float hy = R_TemporalPresentation_Halton3(index);
	// The offset is at most half a scene pixel either way, expressed in viewport pixels. With a
	// viewport of 1920, a scene width of 960 and index 2, the sequence gives 0.25, so the result
	// is 1920 * -0.25 / 960 = -0.5, a quarter of a scene pixel.
	view->temporalJitter[0] = static_cast<float>(vw) * (hx - 0.5f) / static_cast<float>(sw);
	view->temporalJitter[1] = static_cast<float>(vh) * (hy - 0.5f) / static_cast<float>(sh);
	view->temporalJittered = true;

	// This frame's record.
	temporalViewHistory_s current = {};
	// Built apart from the stored record, because the old contents are still needed for the
	// comparisons below. It replaces them at the very end.
	current.generation = view->temporalGeneration;
	current.frame = static_cast<uint32_t>(frameCount);
	current.time = view->request.time;
	if (rg_temporalPresentationInitialized) {
		current.outputWidth = state.outputWidth;
		current.outputHeight = state.outputHeight;
		current.sceneWidth = state.sceneWidth;
		current.sceneHeight = state.sceneHeight;
	} else {
		current.outputWidth = current.sceneWidth = vw;
		current.outputHeight = current.sceneHeight = vh;
	}
	for (int i = 0; i < 3; i++) {
		current.origin[i] = view->request.origin[i];
		for (int j = 0; j < 3; j++) {
			current.axis[i * 3 + j] = view->request.axis[i][j];
		}
	}
	current.fovX = view->request.fovX;
	current.fovY = view->request.fovY;

	temporalViewHistory_s *record = R_TemporalPresentation_FindViewHistory(view->temporalIdentity, true);
	// A record counts as a previous view only after its projection was filled in. The previous
	// camera is handed over even if the checks below refuse the history, so hasPreviousView and
	// temporalHistoryUsable can differ.
	if (record->valid && record->finalized) {
		std::memcpy(view->previousOrigin, record->origin, sizeof(view->previousOrigin));
		for (int i = 0; i < 3; i++) {
			for (int j = 0; j < 3; j++) {
				view->previousAxis[i][j] = record->axis[i * 3 + j];
			}
		}
		std::memcpy(view->previousProjection, record->projection, sizeof(view->previousProjection));
		// Keeps last frame's offset without jitter, from which FinalizeViewProjection rebuilds the
		// previous projection.
		view->previousUnjitteredOffset[0] = record->projection[2];
		view->previousUnjitteredOffset[1] = record->projection[3];
		std::memcpy(view->previousJitter, record->jitter, sizeof(view->previousJitter));
		view->hasPreviousView = true;
	}

	int reason = THR_NONE;
	// Unsigned, so a frame counter that went backwards yields a huge gap and is refused like any
	// other jump in time.
	const uint32_t gap = current.frame - record->frame;
	// Widened to 64 bits before subtracting, so that times far apart cannot overflow.
	const int64_t dt = static_cast<int64_t>(current.time) - record->time;
	float distanceSq = 0.0f;
	for (int i = 0; i < 3; i++) {
		const float d = current.origin[i] - record->origin[i];
		distanceSq += d * d;
	}
	bool turned = false;
	for (int r = 0; r < 3 && !turned; r++) {
		const float dot = current.axis[r * 3 + 0] * record->axis[r * 3 + 0] +
		                  current.axis[r * 3 + 1] * record->axis[r * 3 + 1] +
		                  current.axis[r * 3 + 2] * record->axis[r * 3 + 2];
		// 0.9396926 is the cosine of 20 degrees. Each axis is compared with its old direction, so
		// a roll counts as much as a turn.
		turned = dot < 0.9396926f;
	}
	// The first match wins. Validity is tested first because the values of a record that was never
	// completed mean nothing. The scene extent is stored but not compared, so a change of scale
	// alone does not cost the history.
	if (!record->valid) {
		reason = THR_FIRST_SAMPLE;
	} else if (record->generation != current.generation) {
		reason = THR_GENERATION;
	} else if (view->temporalIdentity == 0 || record->identity != view->temporalIdentity) {
		reason = THR_VIEW_IDENTITY;
	} else if (record->outputWidth != current.outputWidth || record->outputHeight != current.outputHeight) {
		reason = THR_OUTPUT_EXTENT;
	} else if ((gap != 1 && gap != 2) || dt < 0 || dt > 100) {
		// A gap of 2 lets one frame be missed. The time may stand still, as in a pause, but may
		// not run backwards or advance by more than 100.
		reason = THR_TIME_DISCONTINUITY;
	} else if (distanceSq > 262144.0f) {
		// 262144 is 512 squared, which avoids a square root: a move of exactly 512 units still
		// passes.
		reason = THR_CAMERA_TRANSLATION;
	} else if (turned) {
		reason = THR_CAMERA_ROTATION;
	} else if (std::fabs(current.fovX - record->fovX) > 0.25f || std::fabs(current.fovY - record->fovY) > 0.25f) {
		reason = THR_PROJECTION;
	}
	// Overrides whatever was found above, including no reason at all, so such a view does not
	// reuse history.
	if (view->request.alwaysUpdate) {
		reason = THR_EXPLICIT_CUT;
	}
	view->temporalResetReason = reason;
	CountViewReason(reason);
	if (reason == THR_NONE) {
		view->temporalHistoryUsable = view->hasPreviousView;
	} else {
		view->temporalHistoryUsable = false;
		// Relies on the order of the THR_ constants, from the time discontinuity to the explicit
		// cut. Reasons in this range drop the history of all views; the others, such as a changed
		// output extent, only refuse it for this view.
		if (reason >= THR_TIME_DISCONTINUITY && reason <= THR_EXPLICIT_CUT) {
			R_TemporalPresentation_InvalidateHistory(R_TemporalPresentation_HistoryResetReasonName(reason));
			// The invalidation advanced the generation and cleared the table. Without taking the
			// new number for both the view and its record, FinalizeViewProjection would find a
			// mismatch and the view would have no history next frame either.
			view->temporalGeneration = rg_temporalHistoryGeneration;
			current.generation = rg_temporalHistoryGeneration;
			record = R_TemporalPresentation_FindViewHistory(view->temporalIdentity, true);
		}
	}
	current.inUse = true;
	current.lastUsedFrame = frameCount;
	current.identity = view->temporalIdentity;
	// Stays incomplete until FinalizeViewProjection runs. If it never does, the next frame finds
	// an invalid record and begins again with a first sample.
	current.valid = current.finalized = false;
	*record = current;
}

void R_TemporalPresentation_FinalizeViewProjection(viewDef_s *view) {
	if (view == nullptr || !view->temporalPrepared || !view->temporalJittered || view->temporalCapture) {
		return;
	}
	const float *p = view->projectionMat;
	// Without a separate unjittered offset the matrix is taken to hold no jitter, and the
	// differences below become 0.
	const float unjittered[2] = {view->hasUnjitteredOffset ? view->unjitteredOffset[0] : p[8],
	                             view->hasUnjitteredOffset ? view->unjitteredOffset[1] : p[9]};
	if (view->hasPreviousView) {
		// Puts this frame's jitter on last frame's projection. With the same jitter in both, the
		// difference between two projected positions is real movement only. An old offset of 0 and
		// a current jitter of 0.001 give 0.001.
		view->previousProjection[2] = view->previousUnjitteredOffset[0] + (p[8] - unjittered[0]);
		view->previousProjection[3] = view->previousUnjitteredOffset[1] + (p[9] - unjittered[1]);
	}
	temporalViewHistory_s *record = R_TemporalPresentation_FindViewHistory(view->temporalIdentity, false);
	// The record may be gone or belong to a newer generation if another view invalidated the
	// history after this one was prepared. Completing it would bring back history that was dropped
	// on purpose.
	if (record == nullptr || record->generation != view->temporalGeneration) {
		return;
	}
	// Takes the scale, offset and depth terms from the column-major matrix. The offsets are stored
	// without jitter, and the jitter separately, so the next frame can apply its own.
	record->projection[0] = p[0];
	record->projection[1] = p[5];
	record->projection[2] = unjittered[0];
	record->projection[3] = unjittered[1];
	record->depthTerms[0] = p[10];
	record->depthTerms[1] = p[14];
	record->jitter[0] = view->temporalJitter[0];
	record->jitter[1] = view->temporalJitter[1];
	record->valid = record->finalized = true;
}

void R_TemporalPresentation_AppliedJitterUV(const viewDef_s *view, float uv[2]) {
	if (uv == nullptr) {
		return;
	}
	// Zeroed first, so the caller has a defined result on every later return.
	uv[0] = uv[1] = 0.0f;
	if (view == nullptr || !view->temporalJittered || !view->hasUnjitteredOffset) {
		return;
	}
	// Clip space is 2 units wide and texture space 1, hence the half: an offset of 0.002 moves the
	// image by 0.001.
	uv[0] = (view->projectionMat[8] - view->unjitteredOffset[0]) * 0.5f;
	uv[1] = (view->projectionMat[9] - view->unjitteredOffset[1]) * 0.5f;
}

// ---- previous positions ----

void R_TemporalPresentation_CapturePreviousPositions(srfTriangles_s *tri) {
	// Must run before the new positions are written over the vertices, with MarkPositionsDrawn
	// after it. Once the surface is marked for this frame another call does nothing, as it would
	// copy the new positions as old ones.
	if (tri == nullptr || tri->positionsDrawnFrame == tr.frameCount) {
		return;
	}
	const int frameCount = tr.frameCount;
	// The vertices are last frame's only if they were drawn exactly one frame ago. In any other
	// case the stamp is set to -1, which makes PreviousPositionCache refuse the stale copy.
	if (tri->numVerts <= 0 || tri->verts == nullptr || tri->positionsDrawnFrame != frameCount - 1 ||
	    !R_TemporalPresentation_PreviousPositionsRequested()) {
		tri->previousCapturedFrame = -1;
		return;
	}
	// The buffer is kept while the vertex count stays the same, so a steadily animated surface
	// does not allocate on every frame.
	if (tri->previousPositions == nullptr || tri->previousPositionCount != tri->numVerts) {
		if (tri->previousPositions != nullptr) {
			Mem_Free16(tri->previousPositions);
		}
		// A surface too large for a block loses its motion vectors, not the process.
		tri->previousPositions =
		    static_cast<float *>(Mem_TryAlloc16(static_cast<size_t>(tri->numVerts) * 3 * sizeof(float)));
		if (tri->previousPositions == nullptr) {
			tri->previousPositionCount = 0;
			tri->previousCapturedFrame = -1;
			return;
		}
		tri->previousPositionCount = tri->numVerts;
	}
	// Packs the positions alone, three floats per vertex, since that tight layout is what
	// PreviousPositionCache uploads.
	for (int i = 0; i < tri->numVerts; i++) {
		const kaVec3 &xyz = tri->verts[i].xyz;
		tri->previousPositions[i * 3 + 0] = xyz[0];
		tri->previousPositions[i * 3 + 1] = xyz[1];
		tri->previousPositions[i * 3 + 2] = xyz[2];
	}
	tri->previousCapturedFrame = frameCount;
}

void R_TemporalPresentation_MarkPositionsDrawn(srfTriangles_s *tri) {
	if (tri != nullptr) {
		// Next frame's capture reads this stamp to decide whether the vertices are exactly one
		// frame old.
		tri->positionsDrawnFrame = tr.frameCount;
	}
}

vertCache_s *R_TemporalPresentation_PreviousPositionCache(const drawSurf_s *surf) {
	if (surf == nullptr || surf->triangles == nullptr || surf->entity == nullptr || surf->entity->def == nullptr ||
	    surf->surfMaterial == nullptr) {
		return nullptr;
	}
	if (tr.viewDef == nullptr || tr.viewDef->subview || !R_TemporalPresentation_PreviousPositionsRequested()) {
		return nullptr;
	}
	// The draw surface holds its geometry read-only; only the temporal bookkeeping fields change.
	srfTriangles_s *tri = const_cast<srfTriangles_s *>(surf->triangles);
	const int frameCount = tr.frameCount;
	// A stamp of 0 or less means the geometry was never marked as drawn, and there is nothing to
	// compare with.
	if (tri->positionsDrawnFrame > 0 && tri->positionsDrawnFrame != frameCount) {
		// Not re-skinned this frame: last frame's positions are its current ones.
		R_TemporalPresentation_CapturePreviousPositions(tri);
		// Stamped so that another surface with the same geometry skips the copy in this frame, and
		// so that the next frame finds the positions one frame old.
		tri->positionsDrawnFrame = frameCount;
	}
	const kaMaterial *material = surf->surfMaterial;
	// Needs a copy taken in this very frame with a matching vertex count, or old and new vertices
	// would not pair up. Materials that are not drawn and translucent ones get no previous
	// positions.
	if (tri->previousCapturedFrame != frameCount || tri->numVerts <= 0 ||
	    tri->numVerts != tri->previousPositionCount || tri->previousPositions == nullptr || !material->IsDrawn() ||
	    material->Coverage() == COVERAGE_TRANSLUCENT) {
		return nullptr;
	}
	// Temporary storage for this frame, so the result has to be asked for again in the next one.
	// 100 vertices take 100 * 3 * 4 = 1200 bytes.
	return vertexCache.AllocFrameTemp(tri->previousPositions, tri->numVerts * 3 * static_cast<int>(sizeof(float)));
}

// ---- statistics ----

void R_TemporalPresentation_RecordResolve(temporalResolveOutcome_t outcome, const char *reason, int velocityClass) {
	// Values outside the tables are skipped instead of counted. The reason is stored only for a
	// fallback, so other outcomes may pass null.
	if (outcome >= 0 && outcome < TRO_COUNT) {
		rg_temporalResolveStats.outcomes[outcome]++;
	}
	if (velocityClass >= 0 && velocityClass < 4) {
		rg_temporalResolveStats.velocity[velocityClass]++;
	}
	if (outcome == TRO_FALLBACK) {
		R_TemporalPresentation_CountReason(rg_temporalResolveStats.fallbackReasons, reason);
	}
}

void R_TemporalPresentation_RecordOwnership(const temporalOwnershipStats_s &stats) { rg_temporalOwnershipStats = stats; }

const temporalOwnershipStats_s &R_TemporalPresentation_OwnershipStats() { return rg_temporalOwnershipStats; }

void R_TemporalPresentation_ResetMotionBlurStats() {
	// The statistics live in one static object that is reset in place, so references handed out
	// earlier stay valid and see the cleared values.
	static motionBlurStats_s storage;
	storage = {};
	storage.frame = -1;
	storage.shutterScale = 1.0f;
	storage.lastDisabled = "none";
	rg_motionBlurStats = &storage;
}

motionBlurStats_s &R_TemporalPresentation_MotionBlurStats() {
	// Sets the statistics up on first use, so a caller need not reset them before recording or
	// printing.
	if (rg_motionBlurStats == nullptr) {
		R_TemporalPresentation_ResetMotionBlurStats();
	}
	return *rg_motionBlurStats;
}

namespace {

kaStr ReasonRows(const temporalReasonCount_s *rows) {
	kaStr text;
	for (int i = 0; i < TEMPORAL_REASON_ROWS; i++) {
		// Skips unused rows; when no row is left the text is "none" and not an empty string.
		if (rows[i].count == 0) {
			continue;
		}
		if (text.Length() > 0) {
			text += " ";
		}
		text += va("\"%s\"=%d", rows[i].name, rows[i].count);
	}
	return text.Length() > 0 ? text : kaStr("none");
}

} // namespace

void R_TemporalPresentation_PrintStatus_f(const kaCmdArgs &args) {
	// Clears only the accumulated resolve counts and reasons. The frame state, the controller and
	// the current history are left as they are.
	if (args.Argc() > 1 && kaStr::Icmp(args.Argv(1), "reset") == 0) {
		rg_temporalResolveStats = {};
		common->Printf("Temporal presentation: cumulative statistics reset\n");
		return;
	}
	const temporalFrameState_s &s = R_TemporalPresentation_GetFrameState();
	const temporalScreenSpaceConfig_s &e = s.screenEffects;
	const temporalResolutionState_s &c = rg_temporalResolutionState;
	common->Printf(
	    "Temporal presentation: dynamicRequested=%d dynamicActive=%d taaRequested=%d screenEffects=0x%x "
	    "froxel={density=%.6f distance=%.0f slices=%d} ssr={intensity=%.2f distance=%.0f steps=%d} "
	    "ssgi={intensity=%.2f taps=%d} frame=%d decision=%s manualScale=%d%% effectiveScale=%d%% scene=%dx%d "
	    "output=%dx%d target=%lluus feedback=%.3f reactiveScale=%.3f debug=%d timingSupported=%d timingValid=%d "
	    "timingBackend=%d timingFrame=%d timingScale=%d%% timingAge=%d timingGeneration=%u timing=%lluus "
	    "captureFrozen=%d captureForcedNative=%d historyGeneration=%u historyReset=%s processed=%llu rejected=%llu "
	    "drops=%llu raises=%llu resets=%llu\n",
	    s.dynamicRequested ? 1 : 0, s.dynamicActive ? 1 : 0, s.taaRequested ? 1 : 0, e.flags, e.froxelDensity,
	    e.froxelDistance, e.froxelSlices, e.ssrIntensity, e.ssrDistance, e.ssrSteps, e.ssgiIntensity, 8,
	    static_cast<int>(s.frame), R_TemporalPresentation_DecisionName(s.decision), s.manualScale, s.effectiveScale,
	    s.sceneWidth, s.sceneHeight, s.outputWidth, s.outputHeight, static_cast<unsigned long long>(s.target),
	    s.feedback, s.reactiveScale, s.debug, s.timingSupported ? 1 : 0, s.timingValid ? 1 : 0, s.timingBackend,
	    s.timingFrame, s.timingScale, s.timingAge, s.timingGeneration, static_cast<unsigned long long>(s.timing),
	    s.captureFrozen ? 1 : 0, s.captureForcedNative ? 1 : 0, rg_temporalHistoryGeneration,
	    rg_temporalHistoryResetReason, static_cast<unsigned long long>(c.processed),
	    static_cast<unsigned long long>(c.rejected), static_cast<unsigned long long>(c.drops),
	    static_cast<unsigned long long>(c.raises), static_cast<unsigned long long>(c.resets));
	const temporalOwnershipStats_s &o = rg_temporalOwnershipStats;
	common->Printf("Temporal ownership: frame=%d rigid=%d posed=%d weapon=%d reactive=%d missed=%d complete=%d\n",
	               o.frame, o.rigid, o.posed, o.weapon, o.reactive, o.missed, o.complete ? 1 : 0);
	// The labels follow the order of the outcome and velocity constants, so a change in either
	// order has to be made here too.
	const temporalResolveStats_s &r = rg_temporalResolveStats;
	common->Printf("Temporal resolve: history=%d seeded=%d capture=%d spatial=%d fallback=%d velocityNotAttempted=%d "
	               "velocityNone=%d velocityPartial=%d velocityComplete=%d\n",
	               r.outcomes[0], r.outcomes[1], r.outcomes[2], r.outcomes[3], r.outcomes[4], r.velocity[0],
	               r.velocity[1], r.velocity[2], r.velocity[3]);
	kaStr views;
	for (int i = 0; i < THR_COUNT; i++) {
		if (i > 0) {
			views += " ";
		}
		views += va("%s=%d", R_TemporalPresentation_HistoryResetReasonName(i), r.viewReasons[i]);
	}
	common->Printf("Temporal view history: %s\n", views.c_str());
	common->Printf("%s: %s\n", "Temporal resolve fallbacks", ReasonRows(r.fallbackReasons).c_str());
	common->Printf("%s: %s\n", "Temporal history invalidations", ReasonRows(r.invalidationReasons).c_str());
	if (r.beyondTable > 0) {
		common->Printf("Temporal reasons beyond the table: %d\n", r.beyondTable);
	}
}

void R_TemporalPresentation_PrintMotionBlurStatus_f(const kaCmdArgs &args) {
	if (args.Argc() > 1 && kaStr::Icmp(args.Argv(1), "reset") == 0) {
		R_TemporalPresentation_ResetMotionBlurStats();
		common->Printf("Motion blur: statistics reset\n");
		return;
	}
	const motionBlurStats_s &m = R_TemporalPresentation_MotionBlurStats();
	common->Printf("Motion blur: requested=%d objectVectors=%d shutterMsec=%.3f taaRequested=%d mainViews=%d drawn=%d "
	               "objectVectorViews=%d jitterAligned=%d subviewSkips=%d disabled=%d lastDisabled=%s\n",
	               r_motionBlur.GetInteger() != 0 ? 1 : 0, r_motionBlurObjectVectors.GetInteger() != 0 ? 1 : 0,
	               R_TemporalPresentation_MotionBlurShutterMsec(), R_TemporalPresentation_TemporalAAWanted() ? 1 : 0,
	               m.mainViews, m.drawn, m.objectVectorViews, m.jitterAligned, m.subviewSkips, m.disabled,
	               m.lastDisabled != nullptr ? m.lastDisabled : "none");
	// Indexed like the history counters; names and counters must keep the same order and number.
	static const char *const historyNames[11] = {
	    "usable",       "first-sample", "video-restart", "world-changed", "viewport-changed",  "explicit-cut",
	    "time-reversed", "time-gap",    "camera-still",  "camera-teleport", "projection-changed"};
	kaStr history;
	for (int i = 0; i < 11; i++) {
		if (i > 0) {
			history += " ";
		}
		history += va("%s=%d", historyNames[i], m.history[i]);
	}
	common->Printf("Motion blur history: %s\n", history.c_str());
	common->Printf("Motion blur ownership: rigid=%d posed=%d weapon=%d weaponStill=%d cameraFallback=%d\n",
	               m.ownership[0], m.ownership[1], m.ownership[2], m.ownership[3], m.ownership[4]);
	common->Printf("Motion blur effective: frame=%d strength=%.3f maxPixels=%.1f samples=%d shutterScale=%.3f "
	               "frameMsec=%.3f\n",
	               m.frame, m.strength, m.maxPixels, m.samples, m.shutterScale, m.frameMsec);
	// With no camera samples the divisor is 1, so the averages below do not divide by zero.
	const float samples = static_cast<float>(std::max(1, m.cameraSamples));
	common->Printf("Motion blur camera: samples=%d centerPixelsPerFrame=%.4f scaledCenterPixels=%.4f\n",
	               m.cameraSamples, m.centerPixelsSum / samples, m.scaledCenterPixelsSum / samples);
}

