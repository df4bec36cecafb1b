/*
 * Blurs the main view along the motion between the previous camera sample and the current one,
 * with motion vectors for moving objects when they are enabled. RB_STD_MotionBlur builds the
 * current camera state and lets RB_MotionBlurDecide judge whether the stored one can be compared
 * with it. If not, it records the new state and draws nothing; otherwise it copies colour and
 * depth, renders the vectors and draws the picture back through the program. Camera history,
 * entity history and the smoothed frame time persist between frames and have to describe the same
 * frame, so they are advanced or dropped together. The outcomes are counted in the temporal
 * presentation's statistics.
 */
#include "renderer/draw/post/MotionBlur.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/MotionVectors.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

bool rbMotionBlurFirstPassReported = false;

namespace {

bool rbMotionBlurStageInitialized = false;

// Squared eye distance below which the camera stood still, and the squared change of an axis row
// below which it did not turn.
const float STILL_EYE_DISTANCE_SQ = 0.010000001f;
// For rows of unit length this is a change of 0.00075, a turn of about 0.043 degrees.
const float STILL_AXIS_DISTANCE_SQ = 5.625e-7f;
// 512 units.
const float TELEPORT_DISTANCE_SQ = 262144.0f;
// Samples further apart than this, so below 10 frames a second, are not treated as neighbouring
// frames.
const int MAX_FRAME_GAP_MSEC = 100;
// Share of the difference the average takes up per frame: at an average of 16 ms, a frame of 24 ms
// moves it to 17.
const float SHUTTER_SMOOTHING = 0.125f;

// The row order must match the MBU_ indices; the assert below compares just the counts.
const rbEffectUniform_t motionBlurUniforms[] = {
    {"invTexSize", 2},          {"viewportSize", 2},      {"currentReconstructInfo", 4}, {"previousProjectInfo", 4},
    {"depthProjection", 2},     {"currentViewOrigin", 4}, {"currentViewAxis0", 4},       {"currentViewAxis1", 4},
    {"currentViewAxis2", 4},    {"previousViewOrigin", 4}, {"previousViewAxis0", 4},     {"previousViewAxis1", 4},
    {"previousViewAxis2", 4},   {"motionBlurParams", 4},  {"motionBlurObjectParams", 4},
};
// The three axis rows of a camera take consecutive slots and are addressed as AXIS0 + i. That is
// why the entry after each AXIS0 skips 3: the current axes are 6 to 8 and the previous origin is
// 9.
enum {
	MBU_INV_TEX_SIZE,
	MBU_VIEWPORT_SIZE,
	MBU_CURRENT_RECONSTRUCT,
	MBU_PREVIOUS_PROJECT,
	MBU_DEPTH_PROJECTION,
	MBU_CURRENT_ORIGIN,
	MBU_CURRENT_AXIS0,
	MBU_PREVIOUS_ORIGIN = MBU_CURRENT_AXIS0 + 3,
	MBU_PREVIOUS_AXIS0,
	MBU_PARAMS = MBU_PREVIOUS_AXIS0 + 3,
	MBU_OBJECT_PARAMS,
	MBU_COUNT,
};
static_assert(MBU_COUNT == sizeof(motionBlurUniforms) / sizeof(motionBlurUniforms[0]),
              "the motion blur's uniform table and its indices differ");
// In the order of the texture units the pass binds, 0 to 2.
const char *const motionBlurSamplers[] = {"Scene", "DepthBuffer", "VelocityBuffer"};

float DistanceSq(const float a[3], const float b[3]) {
	const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
	return dx * dx + dy * dy + dz * dz;
}

bool AxisTurned(const motionBlurCameraSample_t &c, const motionBlurCameraSample_t &h) {
	for (int i = 0; i < 3; i++) {
		if (DistanceSq(c.axis[i], h.axis[i]) >= STILL_AXIS_DISTANCE_SQ) {
			return true;
		}
	}
	return false;
}

// Uses the same limits as the still-camera test in RB_MotionBlurDecide, so the flag sent to the
// program agrees with that decision.
bool CameraMoved(const motionBlurCameraSample_t &c, const motionBlurCameraSample_t &h) {
	return DistanceSq(c.origin, h.origin) >= STILL_EYE_DISTANCE_SQ || AxisTurned(c, h);
}

// Drops the history along with counting the reason, so that when the blur resumes it is not
// measured against a camera from before the pause.
void Disable(motionBlurStats_s &stats, const char *reason) {
	stats.disabled++;
	stats.lastDisabled = reason;
	RB_ResetMotionBlurHistory();
}

void SetMotionBlurUniform(int index, const float *value) { RB_SetEffectStageUniform(rbMotionBlurStage, index, value); }

// The camera uniforms are declared with four floats; the last is filled with 0.
void SetVector(int index, const float v[3]) {
	const float value[4] = {v[0], v[1], v[2], 0.0f};
	SetMotionBlurUniform(index, value);
}

float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// How far, in pixels, the previous view's centre moved on screen.
float CenterMotion(const rbMotionBlurViewState_t &c, const rbMotionBlurViewState_t &h, int w, int height) {
	// Projects the previous forward axis into the current view and ignores any change of position.
	// A sideways turn of 0.01 radians with a projection scale of 1 and a width of 1920 gives about
	// 9.6 pixels. The result feeds the statistics, not the blur.
	const float *f = h.axis[0];
	const auto dot = [f](const float *r) { return f[0] * r[0] + f[1] * r[1] + f[2] * r[2]; };
	const float d = dot(c.axis[0]);
	// After a turn of about 90 degrees or more the old centre is beside or behind the camera and
	// has no place on screen; the division would blow up or mirror it.
	if (d <= 0.0001f) {
		return 0.0f;
	}
	const float x = dot(c.axis[1]) / d * c.projectInfo[0] * 0.5f * static_cast<float>(w);
	const float y = dot(c.axis[2]) / d * c.projectInfo[1] * 0.5f * static_cast<float>(height);
	return std::sqrt(x * x + y * y);
}

} // namespace

rbMotionBlurDecision_t RB_MotionBlurDecide(const rbMotionBlurViewState_t &c, const rbMotionBlurViewState_t &h,
                                           bool historyValid, bool objectVectors) {
	// The first matching reason wins and is the one counted. This test leads because h holds
	// nothing meaningful without a valid history.
	if (!historyValid) {
		return MB_FIRST_SAMPLE;
	}
	if (c.videoRestartCount != h.videoRestartCount) {
		return MB_VIDEO_RESTART;
	}
	if (c.world != h.world || kaStr::Icmp(c.mapName.c_str(), h.mapName.c_str()) != 0) {
		return MB_WORLD_CHANGED;
	}
	// Keeps the aspect divisions below from dividing by zero.
	if (c.width < 1 || c.height < 1 || h.width < 1 || h.height < 1) {
		return MB_VIEWPORT_CHANGED;
	}
	// In floating point: in integers 16:9 and 16:10 are both 1.
	const double currentAspect = static_cast<double>(c.width) / static_cast<double>(c.height);
	const double historyAspect = static_cast<double>(h.width) / static_cast<double>(h.height);
	// One percent of the old aspect is allowed. Going from 1920x1080 to 1280x720 keeps the
	// history, while 16:9 to 16:10 differs by about 10 percent and drops it.
	if (std::fabs(currentAspect - historyAspect) > 0.01 * historyAspect) {
		return MB_VIEWPORT_CHANGED;
	}
	if (c.cut) {
		return MB_EXPLICIT_CUT;
	}
	const int dt = c.time - h.time;
	// A difference of 0 passes this test and the next, so two samples with the same time can still
	// be compared.
	if (dt < 0) {
		return MB_TIME_REVERSED;
	}
	if (dt > MAX_FRAME_GAP_MSEC) {
		return MB_TIME_GAP;
	}
	motionBlurCameraSample_t cs, hs;
	RB_MotionBlurCameraSample(c, cs);
	RB_MotionBlurCameraSample(h, hs);
	const float eyeSq = DistanceSq(cs.origin, hs.origin);
	const bool eyeStill = eyeSq < STILL_EYE_DISTANCE_SQ;
	// With object vectors a still camera is no reason to stop, since things in the view may have
	// moved.
	if (!objectVectors && eyeStill && !AxisTurned(cs, hs)) {
		return MB_CAMERA_STILL;
	}
	// A camera that only turned cannot have teleported.
	if (!(!objectVectors && eyeStill) && eyeSq > TELEPORT_DISTANCE_SQ) {
		return MB_CAMERA_TELEPORT;
	}
	const float fovLimit = 0.01f, termLimit = 0.0001f;
	// The offsets are compared without their jitter, so a jittered projection does not count as a
	// change, while a zoom does.
	if (std::fabs(cs.fovX - hs.fovX) > fovLimit || std::fabs(cs.fovY - hs.fovY) > fovLimit ||
	    std::fabs(cs.p0 - hs.p0) > termLimit || std::fabs(cs.p5 - hs.p5) > termLimit ||
	    std::fabs(cs.unjitteredP8 - hs.unjitteredP8) > termLimit ||
	    std::fabs(cs.unjitteredP9 - hs.unjitteredP9) > termLimit || std::fabs(cs.p10 - hs.p10) > termLimit ||
	    std::fabs(cs.p14 - hs.p14) > termLimit) {
		return MB_PROJECTION_CHANGED;
	}
	return MB_USABLE;
}

float RB_MotionBlurShutterScale(bool established, float frameMsec, float shutterMsec) {
	if (!established || !(shutterMsec > 0.0f)) {
		return 1.0f;
	}
	// Scales one frame's motion to the shutter time, so the blur's length does not follow the
	// frame rate: a shutter of 8 ms gives 0.5 at 16 ms a frame and 2 at 4 ms. The floor of 0.25 ms
	// prevents a division by zero.
	return Clamp(shutterMsec / std::max(frameMsec, 0.25f), 0.125f, 8.0f);
}

void RB_InitMotionBlurStage() {
	RB_InitEffectStage(rbMotionBlurStage, "motionblur.fs", motionBlurUniforms, MBU_COUNT, motionBlurSamplers, 3);
	rbMotionBlurStageInitialized = true;
}

void RB_STD_MotionBlur() {
	const viewDef_s *v = backEnd.viewDef;
	// 1.
	if (!r_motionBlur.GetBool() || v == nullptr || v->request.useFovTangents) {
		// Leaves before the statistics are fetched, so these views are not counted as disabled.
		RB_ResetMotionBlurHistory();
		return;
	}
	motionBlurStats_s &s = R_TemporalPresentation_MotionBlurStats();
	const bool mainView = RB_IsMainScenePostProcessView(v);
	// 2.
	if (r_skipPostProcess.GetBool() || !glConfig.hasGlsl) {
		if (mainView) {
			Disable(s, r_skipPostProcess.GetBool() ? "r_skipPostProcess" : "no GLSL programs");
		} else {
			RB_ResetMotionBlurHistory();
		}
		return;
	}
	// 3. The history stays with the main view.
	if (!mainView) {
		if (v->entities != nullptr) {
			s.subviewSkips++;
		}
		// Returns without a reset: a secondary view drawn in the same frame would otherwise wipe
		// the main view's history.
		return;
	}
	// 4.
	s.mainViews++;
	s.frame = backEnd.frameCount;
	// 5-7.
	const bool debug = r_motionBlurDebug.GetBool();
	// The debug setting keeps the pass running with these at zero; the clamps further down then
	// still give it one sample.
	if (!debug && (r_motionBlurStrength.GetFloat() <= 0.0f || r_motionBlurMaxPixels.GetFloat() <= 0.0f ||
	               r_motionBlurSamples.GetInteger() <= 0)) {
		Disable(s, "zero strength, radius or samples");
		return;
	}
	if (r_jitter.GetBool()) {
		Disable(s, "r_jitter");
		return;
	}
	if (!rbMotionBlurStageInitialized) {
		RB_InitMotionBlurStage();
	}
	if (!R_ValidateGLSLProgram(&rbMotionBlurStage)) {
		Disable(s, "motion blur program unavailable");
		return;
	}
	// 8.
	const kaScreenRect &viewport = v->viewportRect;
	// Edges are inclusive, so right equal to left is still one pixel wide.
	if (viewport.right < viewport.left || viewport.top < viewport.bottom) {
		Disable(s, "empty viewport");
		return;
	}
	const int w = viewport.right - viewport.left + 1, h = viewport.top - viewport.bottom + 1;
	// 9.
	rbMotionBlurViewState_t c;
	if (!RB_BuildMotionBlurViewState(c, w, h)) {
		Disable(s, "degenerate projection");
		return;
	}
	// Has to be a copy: rbMotionBlurHistory is overwritten with the current state below, while the
	// old camera is needed until the end of the pass.
	const rbMotionBlurViewState_t history = rbMotionBlurHistory;
	const bool objectVectors = r_motionBlurObjectVectors.GetBool() && glConfig.hasGlsl;
	drawSurf_s **surfs = const_cast<drawSurf_s **>(v->surfaces);
	const int count = v->surfaceCount;
	// 10.
	bool cameraMoved = false;
	if (rbMotionBlurHistoryValid) {
		motionBlurCameraSample_t cs, hs;
		RB_MotionBlurCameraSample(c, cs);
		RB_MotionBlurCameraSample(history, hs);
		cameraMoved = CameraMoved(cs, hs);
	}
	// 11.
	const rbMotionBlurDecision_t decision = RB_MotionBlurDecide(c, history, rbMotionBlurHistoryValid, objectVectors);
	// The decision doubles as the counter's index, and MB_USABLE is counted too.
	s.history[decision]++;
	if (decision != MB_USABLE) {
		// A still camera does not break the run of frames, so the averaged frame time is kept;
		// other reasons start it afresh.
		if (decision != MB_CAMERA_STILL) {
			rbMotionBlurShutter = rbMotionBlurShutter_t{};
		}
		// The current state becomes the history even though nothing is drawn, giving the next
		// frame something to compare with. The entity history is updated with it so both describe
		// this frame, and the old vector image is marked as out of date.
		rbMotionBlurHistory = c;
		rbMotionBlurHistoryValid = true;
		rbMotionVectorImageValid = false;
		RB_UpdateMotionBlurEntityHistory(surfs, count);
		return;
	}
	// 12.
	const int dt = c.time - history.time;
	// The first positive step sets the average directly and later ones are blended in. Until then
	// the shutter scale stays at 1.
	if (rbMotionBlurShutter.established) {
		rbMotionBlurShutter.frameMsec += (static_cast<float>(dt) - rbMotionBlurShutter.frameMsec) * SHUTTER_SMOOTHING;
	} else if (dt > 0) {
		rbMotionBlurShutter.established = true;
		rbMotionBlurShutter.frameMsec = static_cast<float>(dt);
	}
	rbMotionBlurHistory = c;
	rbMotionBlurHistoryValid = true;
	// 13.
	kaImage *scene = globalImages != nullptr ? globalImages->currentRenderImage : nullptr;
	kaImage *depth = globalImages != nullptr ? globalImages->currentDepthImage : nullptr;
	if (scene == nullptr || depth == nullptr) {
		Disable(s, "scene or depth capture unavailable");
		return;
	}
	// 14.
	RB_LogComment("---------- RB_STD_MotionBlur ----------\n");
	// 15. The previous camera carries this frame's jitter, so the jitter is no motion.
	rbMotionBlurViewState_t p = history;
	for (int i = 0; i < 2; i++) {
		// If the old unjittered offset is 0 and this frame's offset is 0.002 over an unjittered 0,
		// the previous camera also gets 0.002 and the two cancel. The projection matrix is changed
		// as well because the vector pass receives p.
		const float offset = history.unjitteredOffset[i] + (c.projectInfo[2 + i] - c.unjitteredOffset[i]);
		p.projectInfo[2 + i] = offset;
		p.projectionMatrix[8 + i] = offset;
	}
	// 16.
	RB_CaptureCurrentRenderImage(w, h);
	// Colour is copied afresh, as it may have changed since an earlier copy, while a depth copy
	// already made for this view is reused.
	if (!backEnd.currentDepthCopied) {
		RB_CaptureCurrentDepthImage(w, h);
	}
	// 17.
	rbMotionVectorImageValid = false;
	if (objectVectors) {
		RB_RenderMotionVectorBuffer(surfs, count, p, w, h, depth, rbMotionBlurEntityHistory,
		                            RB_MOTION_VECTOR_MOTION_BLUR, nullptr);
	}
	// Must follow the vector render, which is handed the entities' previous state; updating first
	// would make them appear not to have moved.
	RB_UpdateMotionBlurEntityHistory(surfs, count);
	// 18.
	const float k = RB_MotionBlurShutterScale(rbMotionBlurShutter.established, rbMotionBlurShutter.frameMsec,
	                                          R_TemporalPresentation_MotionBlurShutterMsec());
	// 19.
	if (scene->opts.width <= 0 || scene->opts.height <= 0 || depth->opts.width <= 0 || depth->opts.height <= 0) {
		return;
	}
	// 20. The window's rectangle is offset as the target restore offsets its viewport.
	RB_BeginViewScissorPostProcessPass(v);
	// 21.
	GL_SelectTexture(0);
	scene->Bind();
	GL_SelectTexture(1);
	depth->Bind();
	GL_SelectTexture(2);
	// Without current vectors the black image fills unit 2, and the first object parameter tells
	// the program to do without them.
	kaImage *velocity =
	    rbMotionVectorImageValid && rbMotionVectorImage != nullptr ? rbMotionVectorImage : globalImages->blackImage;
	if (velocity != nullptr) {
		velocity->Bind();
	}
	GL_SelectTexture(0);
	RB_UseEffectStageProgram(rbMotionBlurStage);
	// 22.
	const float invTexSize[2] = {1.0f / static_cast<float>(scene->opts.width),
	                             1.0f / static_cast<float>(scene->opts.height)};
	const float viewportSize[2] = {static_cast<float>(w), static_cast<float>(h)};
	SetMotionBlurUniform(MBU_INV_TEX_SIZE, invTexSize);
	SetMotionBlurUniform(MBU_VIEWPORT_SIZE, viewportSize);
	SetMotionBlurUniform(MBU_CURRENT_RECONSTRUCT, c.reconstructInfo);
	SetMotionBlurUniform(MBU_PREVIOUS_PROJECT, p.projectInfo);
	SetMotionBlurUniform(MBU_DEPTH_PROJECTION, c.depthProjection);
	SetVector(MBU_CURRENT_ORIGIN, c.origin);
	SetVector(MBU_PREVIOUS_ORIGIN, history.origin);
	for (int i = 0; i < 3; i++) {
		SetVector(MBU_CURRENT_AXIS0 + i, c.axis[i]);
		SetVector(MBU_PREVIOUS_AXIS0 + i, history.axis[i]);
	}
	const float strength = Clamp(r_motionBlurStrength.GetFloat(), 0.0f, 2.0f);
	const float maxPixels = Clamp(r_motionBlurMaxPixels.GetFloat(), 0.0f, 64.0f);
	const int samples = std::min(std::max(r_motionBlurSamples.GetInteger(), 1), 16);
	const float params[4] = {strength, maxPixels, static_cast<float>(samples), debug ? 1.0f : 0.0f};
	// Tells the program whether unit 2 holds vectors, whether the camera itself moved, and how far
	// to scale the motion for the shutter.
	const float objectParams[4] = {rbMotionVectorImageValid ? 1.0f : 0.0f, cameraMoved ? 1.0f : 0.0f, k, 0.0f};
	SetMotionBlurUniform(MBU_PARAMS, params);
	SetMotionBlurUniform(MBU_OBJECT_PARAMS, objectParams);
	// 23-24.
	RB_DrawFullscreenPostProcessQuad(w, h, scene->opts.width, scene->opts.height);
	// Units 0 to 2 were bound, hence 2.
	RB_EndFullscreenPostProcessPass(2);
	backEnd.currentRenderCopied = 0;
	// 25.
	s.drawn++;
	if (rbMotionVectorImageValid) {
		s.objectVectorViews++;
	}
	// True when the projection carried a jitter, the case in which the previous camera was shifted
	// to match.
	if (c.projectInfo[2] != c.unjitteredOffset[0] || c.projectInfo[3] != c.unjitteredOffset[1]) {
		s.jitterAligned++;
	}
	const float center = CenterMotion(c, history, w, h);
	s.cameraSamples++;
	// The sums grow along with cameraSamples, so dividing by it gives the mean motion before and
	// after the shutter scale.
	s.centerPixelsSum += center;
	s.scaledCenterPixelsSum += center * k;
	s.shutterScale = k;
	s.frameMsec = rbMotionBlurShutter.established ? rbMotionBlurShutter.frameMsec : 0.0f;
	s.strength = strength;
	s.maxPixels = maxPixels;
	s.samples = samples;
	// 26.
	if (!rbMotionBlurFirstPassReported) {
		rbMotionBlurFirstPassReported = true;
		common->Printf("OpenGL: first motion blur pass drew%s\n",
		               rbMotionVectorImageValid ? " (with object vectors)" : " (camera only)");
	}
}
