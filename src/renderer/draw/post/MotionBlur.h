#pragma once

/*
	The camera motion blur, one fullscreen pass per main view after ambient occlusion: it keeps the
	camera of the last sampled main view, decides each frame whether that history can be blurred
	from (a map change, a video restart, a cut, a time gap, a teleport or a zoom cannot), keeps a
	running estimate of the frame interval so that the blur length follows a fixed shutter time
	whatever the frame rate, and gathers the scene along each pixel's motion: the camera's
	reprojection of its depth, or the object motion of the velocity image where that owns the pixel.
*/

struct motionBlurCameraSample_t;

// The history decisions, in the order of the statistics' counters.
enum rbMotionBlurDecision_t {
	MB_USABLE = 0,
	MB_FIRST_SAMPLE,
	MB_VIDEO_RESTART,
	MB_WORLD_CHANGED,
	MB_VIEWPORT_CHANGED,
	MB_EXPLICIT_CUT,
	MB_TIME_REVERSED,
	MB_TIME_GAP,
	MB_CAMERA_STILL,
	MB_CAMERA_TELEPORT,
	MB_PROJECTION_CHANGED,
};

struct rbMotionBlurViewState_t;

// The decision for the current state c against the history h (valid or not).
rbMotionBlurDecision_t RB_MotionBlurDecide(const rbMotionBlurViewState_t &c, const rbMotionBlurViewState_t &h,
                                           bool historyValid, bool objectVectors);
// The shutter scale: the configured exposure over the estimated frame interval, clamped.
float RB_MotionBlurShutterScale(bool established, float frameMsec, float shutterMsec);

// The first drawn pass of the process has been reported.
extern bool rbMotionBlurFirstPassReported;

void RB_STD_MotionBlur();
void RB_InitMotionBlurStage();
