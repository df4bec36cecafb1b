#include "renderer/draw/present/TemporalPresentation.h"

#include <algorithm>

#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

int r_temporalPresentationHistoryGeneration = 0;
bool r_temporalPresentationTemporalAARequested = false;
temporalPresentationFrameState_s r_temporalPresentationFrameState = {};
bool r_temporalPresentationDynamicResolutionRequested = false;
bool r_temporalPresentationScreenSpaceEffectsRequested = false;
const char *r_temporalPresentationLastInvalidation = nullptr;
int r_temporalPresentationVRExtent[2] = {0, 0};
bool rbBackendTemporalHistoryValid = false;
int rbBackendTemporalHistoryFrame = -1;
bool rb_underwaterViewAvailable = false;
int rb_underwaterViewQueries = 0;

kaCVar r_temporalAAReactiveEffects("r_temporalAAReactiveEffects", "0.85", CVAR_RENDERER | CVAR_FLOAT,
	"how strongly effect surfaces reject temporal history", 0.0f, 1.0f);

void R_TemporalPresentation_PrepareView(viewDef_s *view) {
	if (view == nullptr || view->temporalPrepared) {
		return;
	}
	view->temporalPrepared = true;
	view->jitterIndex = ((tr.frameCount % 8) + 8) % 8;
}

void R_TemporalPresentation_FinalizeViewProjection(viewDef_s *) {}

uint64_t R_TemporalPresentation_ViewIdentity(const viewDef_s *view) {
	if (view == nullptr) {
		return 0;
	}
	// Views of one id keep their history from frame to frame; subviews apart from the root.
	uint64_t identity = 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(view->request.viewID);
	identity = identity * 0xBF58476D1CE4E5B9ull + (view->subview ? 1u : 0u);
	return identity == 0 ? 1 : identity;
}

void R_TemporalPresentation_BeginFrame(int, int, bool) {}

void R_TemporalPresentation_RetireFrame() {}

void R_TemporalPresentation_MarkCurrentFrameCapture(const char *) {}

int R_TemporalPresentation_HistoryGeneration() { return r_temporalPresentationHistoryGeneration; }

bool R_TemporalPresentation_TemporalAARequested() { return r_temporalPresentationTemporalAARequested; }

const temporalPresentationFrameState_s &R_TemporalPresentation_GetFrameState() { return r_temporalPresentationFrameState; }

bool R_TemporalPresentation_DynamicResolutionRequested() { return r_temporalPresentationDynamicResolutionRequested; }

bool R_TemporalPresentation_ScreenSpaceEffectsRequested() { return r_temporalPresentationScreenSpaceEffectsRequested; }

int R_TemporalPresentation_EffectiveScreenFraction() {
	const temporalPresentationFrameState_s &frame = r_temporalPresentationFrameState;
	if (frame.outputWidth > 0 && frame.effectiveScalePercent > 0) {
		return frame.effectiveScalePercent;
	}
	return std::clamp(r_screenFraction.GetInteger(), 10, 200);
}

void R_TemporalPresentation_InvalidateHistory(const char *reason) {
	r_temporalPresentationHistoryGeneration++;
	r_temporalPresentationLastInvalidation = reason;
}

void R_TemporalPresentation_SetVRExtent(int width, int height) {
	r_temporalPresentationVRExtent[0] = width;
	r_temporalPresentationVRExtent[1] = height;
}

bool RB_UnderwaterViewAvailable() {
	rb_underwaterViewQueries++;
	return rb_underwaterViewAvailable;
}

vertCache_s *R_TemporalPresentation_PreviousPositionCache(const drawSurf_s *) {
	return nullptr;
}

temporalPositionCalls_s r_temporalPresentationPositionCalls = {};

void R_TemporalPresentation_CapturePreviousPositions(srfTriangles_s *tri) {
	r_temporalPresentationPositionCalls.captures++;
	r_temporalPresentationPositionCalls.lastCaptured = tri;
}

void R_TemporalPresentation_MarkPositionsDrawn(srfTriangles_s *tri) {
	r_temporalPresentationPositionCalls.marks++;
	r_temporalPresentationPositionCalls.lastMarked = tri;
}
