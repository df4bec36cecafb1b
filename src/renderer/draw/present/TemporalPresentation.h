#pragma once

#include <cstdint>

#include "engine/cvars/CVar.h"

struct viewDef_s;
struct srfTriangles_s;

// The temporal presentation as the scene packets read it. Until it lands, no temporal AA is
// requested and history never changes generation unless a caller (a test) says so.
uint64_t R_TemporalPresentation_ViewIdentity(const viewDef_s *view);
int R_TemporalPresentation_HistoryGeneration();
bool R_TemporalPresentation_TemporalAARequested();
// The view's temporal fields before its projection is built, and the projection's temporal
// finish. Until the temporal presentation lands a view keeps whatever jitter its maker gave it.
void R_TemporalPresentation_PrepareView(viewDef_s *view);
// Last frame's positions of a new draw surface's vertexes, for motion vectors. No history of
// positions is kept yet, so there are none.
struct drawSurf_s;
struct vertCache_s;
vertCache_s *R_TemporalPresentation_PreviousPositionCache(const drawSurf_s *surf);
void R_TemporalPresentation_FinalizeViewProjection(viewDef_s *view);

// The frame's temporal presentation state; until it lands nothing is kept from frame to frame.
void R_TemporalPresentation_BeginFrame(int width, int height, bool vrFrame);
void R_TemporalPresentation_RetireFrame();
// Marks the frame being built as read back by a capture; nothing keeps history to protect yet.
void R_TemporalPresentation_MarkCurrentFrameCapture(const char *reason);

// What the temporal presentation decided for the current frame. An outputWidth of 0 means there is
// no frame state (none is kept until the temporal presentation lands, unless a test sets one).
struct temporalPresentationFrameState_s {
	int32_t frameNumber;
	int32_t outputWidth;
	int32_t outputHeight;
	int32_t sceneWidth;
	int32_t sceneHeight;
	int32_t effectiveScalePercent;
	bool dynamicResolutionActive;
	bool captureFrozen;
	bool captureForcedNative;
	bool screenSpaceEffectsRequested;
	float resolveParms[2];
	uint32_t resolveFlags;
	uint8_t jitter[16];
	uint8_t screenEffectParms[16];
};
const temporalPresentationFrameState_s &R_TemporalPresentation_GetFrameState();
bool R_TemporalPresentation_DynamicResolutionRequested();
bool R_TemporalPresentation_ScreenSpaceEffectsRequested();
// The frame's screen fraction: the frame state's effective scale once there is one, else
// r_screenFraction clamped to 10..200.
int R_TemporalPresentation_EffectiveScreenFraction();
// Drops the temporal history: the generation moves on, so nothing from before is reused.
void R_TemporalPresentation_InvalidateHistory(const char *reason);

// The VR target's size, which the temporal extent follows while a VR frame renders; kept for the
// temporal presentation to read once it lands.
void R_TemporalPresentation_SetVRExtent(int width, int height);
extern int r_temporalPresentationVRExtent[2];

// The back end's answer whether it can draw the underwater view; none can until the back end lands.
bool RB_UnderwaterViewAvailable();

extern temporalPresentationFrameState_s r_temporalPresentationFrameState;
extern bool r_temporalPresentationDynamicResolutionRequested;
extern bool r_temporalPresentationScreenSpaceEffectsRequested;
extern const char *r_temporalPresentationLastInvalidation;
extern bool rb_underwaterViewAvailable;
extern int rb_underwaterViewQueries;
extern int r_temporalPresentationHistoryGeneration;
extern bool r_temporalPresentationTemporalAARequested;
extern kaCVar r_temporalAAReactiveEffects;
// The back end's temporal history, which its temporal present will keep; a new scene render target
// makes it unusable. Nothing reads it until that present lands.
extern bool rbBackendTemporalHistoryValid;
extern int rbBackendTemporalHistoryFrame;

// Bracket every rewrite (or kept frame) of a skinned surface's positions, so that motion vectors can
// see last frame's. No history is kept yet: the calls are only recorded, for the tests.
void R_TemporalPresentation_CapturePreviousPositions(srfTriangles_s *tri);
void R_TemporalPresentation_MarkPositionsDrawn(srfTriangles_s *tri);
struct temporalPositionCalls_s {
	int captures;
	int marks;
	const srfTriangles_s *lastCaptured;
	const srfTriangles_s *lastMarked;
};
// Tests read it and reset it with = {}.
extern temporalPositionCalls_s r_temporalPresentationPositionCalls;
