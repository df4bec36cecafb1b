/*
 * Reports presentation and GPU timing state, and keeps the post-process, underwater and
 * special-effect settings of the render system. State queries read the temporal presentation frame
 * state and fall back to the window size while that holds no output size. The post-process setters
 * store their value in the object first and then record it as a vec4 command for the frame.
 * Underwater and special-effect settings are stored in members without recording a command here.
 */
#include "renderer/system/RenderSystemLocal.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "renderer/draw/TemporalPresentation.h"
#include "renderer/materials/Image.h"
#include "renderer/materials/ImageManager.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RendererMetrics.h"
#include "renderer/system/ScenePacket.h"
#include "renderer/world/FrameData.h"

// The record crosses the renderer interface byte for byte.
static_assert(offsetof(renderPresentationState_s, frameNumber) == 0);
static_assert(offsetof(renderPresentationState_s, outputWidth) == 4);
static_assert(offsetof(renderPresentationState_s, outputHeight) == 8);
static_assert(offsetof(renderPresentationState_s, sceneWidth) == 12);
static_assert(offsetof(renderPresentationState_s, sceneHeight) == 16);
static_assert(offsetof(renderPresentationState_s, effectiveScalePercent) == 20);
static_assert(offsetof(renderPresentationState_s, historyGeneration) == 24);
static_assert(offsetof(renderPresentationState_s, dynamicResolutionRequested) == 28);
static_assert(offsetof(renderPresentationState_s, dynamicResolutionActive) == 29);
static_assert(offsetof(renderPresentationState_s, temporalAARequested) == 30);
static_assert(offsetof(renderPresentationState_s, captureFrozen) == 31);
static_assert(offsetof(renderPresentationState_s, captureForcedNative) == 32);
// The total size is pinned as well as the offsets, so a field added at the end that grows the
// record past 36 bytes stops the build.
static_assert(sizeof(renderPresentationState_s) == 36);

// Both paths return true. The record is zeroed first, so fields a path leaves unset, and any
// padding, read as zero.
bool kaRenderSystemLocal::GetPresentationState(renderPresentationState_s &state) {
	std::memset(&state, 0, sizeof(state));
	const temporalPresentationFrameState_s &frame = R_TemporalPresentation_FrameState();
	state.historyGeneration = R_TemporalPresentation_HistoryGeneration();
	// With no output size in the frame state, the window stands in for both output and scene at
	// 100 percent, negative window sizes become 0, and the frame number, active and capture fields
	// stay zero.
	if (frame.outputWidth <= 0) {
		state.outputWidth = glConfig.windowWidth > 0 ? glConfig.windowWidth : 0;
		state.outputHeight = glConfig.windowHeight > 0 ? glConfig.windowHeight : 0;
		state.sceneWidth = state.outputWidth;
		state.sceneHeight = state.outputHeight;
		state.effectiveScalePercent = 100;
		state.dynamicResolutionRequested = R_TemporalPresentation_DynamicResolutionRequested() ? 1 : 0;
		state.temporalAARequested = R_TemporalPresentation_TemporalAARequested() ? 1 : 0;
		return true;
	}
	state.frameNumber = frame.frameNumber;
	state.outputWidth = frame.outputWidth;
	state.outputHeight = frame.outputHeight;
	state.sceneWidth = frame.sceneWidth;
	state.sceneHeight = frame.sceneHeight;
	state.effectiveScalePercent = frame.effectiveScalePercent;
	state.dynamicResolutionRequested = R_TemporalPresentation_DynamicResolutionRequested() ? 1 : 0;
	state.dynamicResolutionActive = frame.dynamicResolutionActive ? 1 : 0;
	state.temporalAARequested = R_TemporalPresentation_TemporalAARequested() ? 1 : 0;
	state.captureFrozen = frame.captureFrozen ? 1 : 0;
	state.captureForcedNative = frame.captureForcedNative ? 1 : 0;
	return true;
}

namespace {

// Without frame memory (no device) the setting is only kept.
void AppendVec4Command(int commandId, const kaVec4 &v) {
	if (frameData == nullptr || frameData->commandTail == nullptr) {
		return;
	}
	// The flush has to precede R_GetCommandBuffer: anything it records must sit ahead of this
	// command, or earlier GUI drawing would fall under the new value.
	renderSystem->FlushGui();
	vec4Command_t *cmd = static_cast<vec4Command_t *>(R_GetCommandBuffer(sizeof(vec4Command_t)));
	cmd->commandId = commandId;
	for (int i = 0; i < 4; i++) {
		cmd->value[i] = v[i];
	}
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddRenderTargetOp();
	}
}

} // namespace

// Stores reciprocals in x and y and the size in z and w: 1280 by 720 gives (1/1280, 1/720, 1280,
// 720). Sizes of zero or below count as 1, which keeps the divisions finite.
void kaRenderSystemLocal::SetPostProcessSourceSize(int width, int height) {
	const float w = static_cast<float>(width > 0 ? width : 1);
	const float h = static_cast<float>(height > 0 ? height : 1);
	postProcessSourceSize = kaVec4(1.0f / w, 1.0f / h, w, h);
	AppendVec4Command(BECMD_POST_SOURCE_SIZE, postProcessSourceSize);
}

void kaRenderSystemLocal::SetPostProcessSourceColorSpace(const kaVec4 &colorSpace) {
	postProcessColorSpace = colorSpace;
	AppendVec4Command(BECMD_POST_COLOR_SPACE, postProcessColorSpace);
}

void kaRenderSystemLocal::SetPostProcessSMAAQuality(const kaVec4 &quality) {
	smaaQualityParms = quality;
	AppendVec4Command(BECMD_SMAA_QUALITY, smaaQualityParms);
}

// Non-finite input is replaced before clamping, so an infinite fraction ends as 0, not 1. The
// fraction is held in 0 to 1 and the visibility scale at 1 or more. A fraction of 0 succeeds
// without asking the back end; otherwise the result tells whether the view is available, and the
// settings are stored either way.
bool kaRenderSystemLocal::SetUnderwaterView(float fraction, const kaVec3 &tint, float visibilityScale) {
	// A NaN would pass any clamp and reach the back end as its amount.
	if (!std::isfinite(fraction)) {
		fraction = 0.0f;
	}
	if (!std::isfinite(visibilityScale)) {
		visibilityScale = 1.0f;
	}
	underwaterFraction = fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
	underwaterColor = tint;
	underwaterVisibilityScale = visibilityScale > 1.0f ? visibilityScale : 1.0f;
	if (underwaterFraction == 0.0f) {
		return true;
	}
	return RB_UnderwaterViewAvailable();
}

void kaRenderSystemLocal::GetGpuFrameTiming(renderGpuFrameTiming_s &timing) {
	R_RendererMetrics_GetGpuFrameTiming(timing);
}

// Temporal history is invalidated together with the timing, under the same reason.
void kaRenderSystemLocal::ResetGpuFrameTiming(const char *reason) {
	R_RendererMetrics_ResetGpuFrameTiming(reason);
	R_TemporalPresentation_InvalidateHistory(reason);
}

void kaRenderSystemLocal::SetSpecialEffect(ESpecialEffectType type, bool enable) {
	if (type != SPECIAL_EFFECT_BLUR && type != SPECIAL_EFFECT_AL) {
		return;
	}
	if (!enable) {
		// The type value serves as its own flag bit. Disabling clears just that bit; the
		// parameters and the loaded light image stay for the next enable.
		specialEffectFlags &= ~static_cast<int32_t>(type);
		return;
	}
	specialEffectFlags |= static_cast<int32_t>(type);
	// Loaded on the first enable that finds an image manager; while the pointer is still null, a
	// later enable tries again.
	if (type == SPECIAL_EFFECT_AL && specialEffectLightImage == nullptr && globalImages != nullptr) {
		specialEffectLightImage = globalImages->ImageFromFile("gfx/lights/round.tga", TF_LINEAR, TR_CLAMP, 0);
	}
}

void kaRenderSystemLocal::SetSpecialEffectParm(ESpecialEffectType type, int index, float value) {
	// Type and index are both checked because they address the array directly; the valid indices
	// are 0 to 11.
	if ((type != SPECIAL_EFFECT_BLUR && type != SPECIAL_EFFECT_AL) || index < 0 || index >= 12) {
		return;
	}
	specialEffectParms[type][index] = value;
}
