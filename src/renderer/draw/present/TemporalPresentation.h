#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cvars/CVar.h"

struct viewDef_s;
struct srfTriangles_s;
struct drawSurf_s;
struct vertCache_s;
class kaCmdArgs;

// What the frame decided about its scene scale; printed by name.
enum temporalResolutionDecision_e {
	TRD_DISABLED = 0,
	TRD_FORCED_NATIVE = 1,
	TRD_FROZEN = 2,
	TRD_WAITING = 3,
	TRD_RESET = 4,
	TRD_HOLD = 5,
	TRD_DROP = 6,
	TRD_RAISE = 7,
};

// Why a view's history could not be reused.
enum temporalHistoryResetReason_e {
	THR_NONE = 0,
	THR_FIRST_SAMPLE = 1,
	THR_GENERATION = 2,
	THR_VIEW_IDENTITY = 3,
	THR_OUTPUT_EXTENT = 4,
	THR_SCENE_EXTENT = 5,
	THR_TIME_DISCONTINUITY = 6,
	THR_CAMERA_TRANSLATION = 7,
	THR_CAMERA_ROTATION = 8,
	THR_PROJECTION = 9,
	THR_EXPLICIT_CUT = 10,
	THR_CAPTURE = 11,
	THR_RESOURCE_LOSS = 12,
	THR_COUNT = 13,
};

enum temporalResolveOutcome_t {
	TRO_HISTORY = 0,
	TRO_SEEDED = 1,
	TRO_CAPTURE = 2,
	TRO_SPATIAL = 3,
	TRO_FALLBACK = 4,
	TRO_COUNT = 5,
};

// The advanced screen-space effects of a frame; flags 2 = reflections, 4 = diffuse GI.
struct temporalScreenSpaceConfig_s {
	uint32_t flags;
	float froxelDensity;
	float froxelDistance;
	int32_t froxelSlices;
	float ssrIntensity;
	float ssrDistance;
	int32_t ssrSteps;
	float ssgiIntensity;
};

// What the temporal presentation decided for one frame; one per frame-data buffer.
struct temporalFrameState_s {
	bool dynamicRequested;
	bool dynamicActive;
	bool taaRequested;
	bool captureFrozen;
	bool captureForcedNative;
	bool timingSupported;
	bool timingValid;
	uint32_t frame;
	int32_t outputWidth, outputHeight;
	int32_t sceneWidth, sceneHeight;
	int32_t manualScale;
	int32_t effectiveScale;
	int32_t timingScale;
	int32_t timingFrame;
	int32_t timingAge;
	int32_t timingBackend;
	uint32_t timingGeneration;
	uint64_t timing;
	uint64_t target;
	float feedback;
	float reactiveScale;
	int32_t debug;
	temporalScreenSpaceConfig_s screenEffects;
	int32_t decision;
};

// The scale controller's state, configuration, sample and result.
struct temporalResolutionConfig_s {
	bool enabled;
	int32_t minScale;
	int32_t maxScale;
	int32_t dropStep;
	int32_t raiseStep;
	int32_t raiseFrames;
	int32_t raiseThreshold;
	int32_t missingSampleReset;
	int32_t maxSampleAge;
	uint64_t targetMicroseconds;
	int32_t alignment;
};

struct temporalResolutionSample_s {
	bool supported;
	bool valid;
	int32_t backend;
	int32_t frame;
	uint32_t generation;
	uint64_t gpuMicroseconds;
	int32_t scale;
	int32_t age;
};

struct temporalResolutionState_s {
	bool initialized;
	bool hasTiming;
	int32_t backend;
	int32_t lastSampleFrame;
	uint32_t generation;
	uint64_t configHash;
	int32_t outputWidth, outputHeight;
	int32_t scale;
	int32_t raiseStreak;
	int32_t missingSamples;
	uint64_t processed, rejected, drops, raises, resets;
};

struct temporalResolutionResult_s {
	int32_t decision;
	bool feedbackAccepted;
	int32_t scale;
	int32_t sceneWidth, sceneHeight;
};

struct temporalScaleSample_s {
	bool inUse;
	bool feedbackEligible;
	int32_t frame;
	uint32_t timingGeneration;
	int32_t scalePercent;
};

inline constexpr int TEMPORAL_SCALE_HISTORY = 128;
inline constexpr int TEMPORAL_VIEW_HISTORY = 32;
inline constexpr int TEMPORAL_REASON_ROWS = 12;

extern temporalResolutionState_s rg_temporalResolutionState;
extern temporalScaleSample_s rg_temporalScaleHistory[TEMPORAL_SCALE_HISTORY];
extern int rg_temporalScaleHistoryCursor;

// Zeroes the controller state (last sample -1, scale 100) and clears the scale history.
void R_TemporalResolution_ResetState();
void R_TemporalResolution_ClearScaleHistory();
// The percentage a timed frame rendered at: the first eligible history entry of that frame and
// timing generation, 0 when none holds it.
int R_TemporalResolution_FindScaleSample(int frame, uint32_t timingGeneration);
// Writes this frame's entry at the cursor and moves the cursor on, overwriting the oldest.
void R_TemporalResolution_AppendScaleSample(bool feedbackEligible, int frame, uint32_t timingGeneration,
                                            int scalePercent);
// The GPU budget of a frame in microseconds: the target when it is above 0, else the utilised part
// of the presentation interval the frame cap, the display refresh and the swap interval give.
uint64_t TemporalResolutionCore_Budget(float targetMsec, int maxFps, int refreshRate, int swapInterval,
                                       int utilization);
// The controller: one call a frame, whatever the configuration's enabled flag says.
temporalResolutionResult_s TemporalResolutionCore_Update(temporalResolutionState_s &state,
                                                         const temporalResolutionConfig_s &config,
                                                         const temporalResolutionSample_s &sample, int outputWidth,
                                                         int outputHeight, bool freeze, bool forceNative);
// The scene dimension for an output dimension at a percentage, aligned down.
int TemporalResolutionCore_Extent(int dimension, int scale, int alignment);

// One view's history record.
struct temporalViewHistory_s {
	bool inUse;
	int32_t lastUsedFrame;
	bool valid;
	bool finalized;
	uint64_t identity;
	uint32_t generation;
	uint32_t frame;
	int32_t time;
	int32_t outputWidth, outputHeight;
	int32_t sceneWidth, sceneHeight;
	float origin[3];
	float axis[9];
	float fovX, fovY;
	float projection[4];
	float depthTerms[2];
	float jitter[2];
};
extern temporalViewHistory_s rg_temporalViewHistory[TEMPORAL_VIEW_HISTORY];

struct temporalReasonCount_s {
	char name[96];
	int32_t count;
};

struct temporalResolveStats_s {
	int32_t outcomes[TRO_COUNT];
	int32_t velocity[4];
	temporalReasonCount_s fallbackReasons[TEMPORAL_REASON_ROWS];
	temporalReasonCount_s invalidationReasons[TEMPORAL_REASON_ROWS];
	int32_t viewReasons[THR_COUNT];
	int32_t beyondTable;
};
extern temporalResolveStats_s rg_temporalResolveStats;

struct temporalOwnershipStats_s {
	int32_t frame;
	int32_t rigid, posed, weapon, reactive, missed;
	bool complete;
};

struct motionBlurStats_s {
	int32_t mainViews, drawn, objectVectorViews, jitterAligned, subviewSkips, disabled;
	int32_t history[11];
	int32_t ownership[5];
	int32_t cameraSamples;
	float centerPixelsSum, scaledCenterPixelsSum;
	int32_t frame;
	float shutterScale;
	float frameMsec, strength, maxPixels;
	int32_t samples;
	const char *lastDisabled;
};

// Frame.
void R_TemporalPresentation_BeginFrame(int outputWidth, int outputHeight, bool capture);
const temporalFrameState_s &R_TemporalPresentation_GetFrameState();
// The state of the frame-data buffer in use; the state-amending calls and tests write through it.
temporalFrameState_s &R_TemporalPresentation_CurrentFrameState();
bool R_TemporalPresentation_Initialized();
void R_TemporalPresentation_SetVRExtent(int width, int height);
void R_TemporalPresentation_SetVRTargetState(int width, int height, bool taa);

// Queries; all read the cvars live.
bool R_TemporalPresentation_TemporalAAWanted();
bool R_TemporalPresentation_TemporalAARequested();
bool R_TemporalPresentation_DynamicResolutionRequested();
bool R_TemporalPresentation_ScreenSpaceEffectsRequested();
temporalScreenSpaceConfig_s R_TemporalPresentation_BuildAdvancedScreenSpaceConfig();
int R_TemporalPresentation_EffectiveScreenFraction();
float R_TemporalPresentation_EffectReactiveStrength();
float R_TemporalPresentation_PresentSharpness();
float R_TemporalPresentation_MotionBlurShutterMsec();
bool R_TemporalPresentation_PreviousPositionsRequested();
int R_TemporalPresentation_HistorySlot();
uint32_t R_TemporalPresentation_HistoryGeneration();
const char *R_TemporalPresentation_LastHistoryResetReason();
const char *R_TemporalPresentation_DecisionName(int decision);
const char *R_TemporalPresentation_HistoryResetReasonName(int reason);

// History.
void R_TemporalPresentation_InvalidateHistory(const char *reason);
void R_TemporalPresentation_MarkCurrentFrameCapture(const char *scope);
// Tests set the generation to reach the wrap.
void R_TemporalPresentation_SetHistoryGeneration(uint32_t generation);
uint64_t R_TemporalPresentation_ViewIdentity(const viewDef_s *view);
void R_TemporalPresentation_PrepareView(viewDef_s *view);
void R_TemporalPresentation_FinalizeViewProjection(viewDef_s *view);
void R_TemporalPresentation_AppliedJitterUV(const viewDef_s *view, float uv[2]);
// The record of an identity; created (replacing the one used longest ago) when asked.
temporalViewHistory_s *R_TemporalPresentation_FindViewHistory(uint64_t identity, bool create);
// The radical inverse of index in base 2 and in base 3, in float as the jitter uses them.
float R_TemporalPresentation_Halton2(int index);
float R_TemporalPresentation_Halton3(int index);

// Surfaces: the MD5 update brackets every rewrite (or kept frame) of skinned positions.
void R_TemporalPresentation_CapturePreviousPositions(srfTriangles_s *tri);
void R_TemporalPresentation_MarkPositionsDrawn(srfTriangles_s *tri);
vertCache_s *R_TemporalPresentation_PreviousPositionCache(const drawSurf_s *surf);

// Statistics.
void R_TemporalPresentation_CountReason(temporalReasonCount_s *rows, const char *reason);
void R_TemporalPresentation_RecordResolve(temporalResolveOutcome_t outcome, const char *reason, int velocityClass);
void R_TemporalPresentation_RecordOwnership(const temporalOwnershipStats_s &stats);
const temporalOwnershipStats_s &R_TemporalPresentation_OwnershipStats();
motionBlurStats_s &R_TemporalPresentation_MotionBlurStats();
void R_TemporalPresentation_ResetMotionBlurStats();
void R_TemporalPresentation_PrintStatus_f(const kaCmdArgs &args);
void R_TemporalPresentation_PrintMotionBlurStatus_f(const kaCmdArgs &args);


extern kaCVar r_temporalAA;
extern kaCVar r_temporalAAFeedback;
extern kaCVar r_temporalAAReactiveScale;
extern kaCVar r_temporalAADebug;
extern kaCVar r_temporalAAReactiveEffects;
extern kaCVar r_temporalAASharpness;
extern kaCVar r_rendererSSR;
// Volumetric lighting's switch and haze, registered with the presentation's block.
extern kaCVar r_rendererFroxelVolumetrics;
extern kaCVar r_froxelVolumetricDensity;
extern kaCVar r_froxelVolumetricMaxDistance;
extern kaCVar r_froxelVolumetricSlices;
extern kaCVar r_screenReflectionIntensity;
extern kaCVar r_screenReflectionMaxDistance;
extern kaCVar r_screenReflectionSteps;
extern kaCVar r_rendererSSGI;
extern kaCVar r_screenGIIntensity;
extern kaCVar r_dynamicResolutionMinScale;
extern kaCVar r_dynamicResolutionMaxScale;
extern kaCVar r_dynamicResolutionTargetMsec;
extern kaCVar r_dynamicResolutionTargetUtilization;
extern kaCVar r_dynamicResolutionDropStep;
extern kaCVar r_dynamicResolutionRaiseStep;
extern kaCVar r_dynamicResolutionRaiseFrames;
extern kaCVar r_dynamicResolutionRaiseThreshold;
extern kaCVar r_dynamicResolutionAlignment;
extern kaCVar r_dynamicResolutionMaxSampleAge;
extern kaCVar r_dynamicResolutionMissingSampleReset;
extern kaCVar r_dynamicResolutionCaptureNative;
extern kaCVar r_dynamicResolutionDebug;
