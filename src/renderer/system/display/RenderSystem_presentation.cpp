/*
 * Answers questions about the frame being presented and queues the back-end work that finishes it.
 * Setters keep a value in the render system, and the post-process ones also append it to the
 * command list, so it takes effect in order with the drawing around it. The temporal resolve and
 * the scaled present check the current presentation state first, and a false return means nothing
 * was queued. The resolution-scale push and pop bracket a scene with one render crop. The rest
 * validates lookup images and material programs, and draws the full-screen blur from captured
 * images.
 */
#include "renderer/system/RenderSystemLocal.h"

#include <GL/glew.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/draw/glsl/PostProcess.h"
#include "renderer/draw/post/ColorMappings.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"

// The record crosses the renderer interface byte for byte.
static_assert(offsetof(renderPresentationState_s, frameNumber) == 0);
// These offsets are a contract with whoever reads the record on the other side. The five one-byte
// flags sit at 28 to 32 and the 4-byte alignment rounds the size from 33 up to 36, so a new field
// or a reordering must fail here rather than shift what a reader sees.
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
static_assert(sizeof(renderPresentationState_s) == 36);

// Always returns true, with each size filled by fallback: the temporal frame state first, then the
// window for the output, then the output for the scene. With an empty frame state and a 1920 x
// 1080 window, output and scene both read 1920 x 1080 and the scale reads 100. Sizes can still be
// 0 when the window has none, so callers test for that.
bool kaRenderSystemLocal::GetPresentationState(renderPresentationState_s &state) {
	// Clears the three padding bytes after the last flag too, so two records with equal fields are
	// equal byte for byte.
	std::memset(&state, 0, sizeof(state));
	const temporalFrameState_s &frame = R_TemporalPresentation_GetFrameState();
	state.frameNumber = static_cast<int32_t>(frame.frame);
	const int windowWidth = glConfig.windowWidth > 0 ? glConfig.windowWidth : 0;
	const int windowHeight = glConfig.windowHeight > 0 ? glConfig.windowHeight : 0;
	state.outputWidth = frame.outputWidth > 0 ? frame.outputWidth : windowWidth;
	state.outputHeight = frame.outputHeight > 0 ? frame.outputHeight : windowHeight;
	state.sceneWidth = frame.sceneWidth > 0 ? frame.sceneWidth : state.outputWidth;
	state.sceneHeight = frame.sceneHeight > 0 ? frame.sceneHeight : state.outputHeight;
	state.effectiveScalePercent = frame.effectiveScale > 0 ? frame.effectiveScale : 100;
	state.historyGeneration = static_cast<int32_t>(R_TemporalPresentation_HistoryGeneration());
	state.dynamicResolutionRequested = frame.dynamicRequested ? 1 : 0;
	state.dynamicResolutionActive = frame.dynamicActive ? 1 : 0;
	state.temporalAARequested = frame.taaRequested ? 1 : 0;
	state.captureFrozen = frame.captureFrozen ? 1 : 0;
	state.captureForcedNative = frame.captureForcedNative ? 1 : 0;
	return true;
}

namespace {

// Without frame memory (no device) the setting is only kept.
void AppendVec4Command(int commandId, const kaVec4 &v) {
	// The callers have already stored the value in the render system, so returning here loses only
	// the command and not the setting.
	if (frameData == nullptr || frameData->commandTail == nullptr) {
		return;
	}
	// The 2D drawing gathered so far is flushed before the command is taken, so it stays ahead of
	// the new value in the list. Taking the command first would put older drawing behind a setting
	// made after it.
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

// Stores the reciprocal size in x and y and the size in z and w. A zero or negative side becomes
// 1, which keeps the divisions finite: 1280 x 720 gives (0.00078125, 0.00138889, 1280, 720), and 0
// x 0 gives four ones.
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

// The three values are stored whatever the return value is. The result only says whether the
// effect can be shown: true for a fraction of 0, where nothing has to be drawn, and otherwise the
// back end's own answer.
bool kaRenderSystemLocal::SetUnderwaterView(float fraction, const kaVec3 &tint, float visibilityScale) {
	// A NaN would pass any clamp and reach the back end as its amount.
	if (!std::isfinite(fraction)) {
		// Infinity is caught here as well, so a fraction of positive infinity turns the effect off
		// instead of clamping to 1.
		fraction = 0.0f;
	}
	if (!std::isfinite(visibilityScale)) {
		visibilityScale = 1.0f;
	}
	underwaterFraction = fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
	underwaterColor = tint;
	// The scale has a floor of 1 and no ceiling: 0.5 is stored as 1 and 3 stays 3.
	underwaterVisibilityScale = visibilityScale > 1.0f ? visibilityScale : 1.0f;
	if (underwaterFraction == 0.0f) {
		return true;
	}
	return RB_UnderwaterViewAvailable();
}

void kaRenderSystemLocal::GetGpuFrameTiming(renderGpuFrameTiming_s &timing) {
	R_RendererMetrics_GetGpuFrameTiming(timing);
}

// Also drops the temporal history under the same reason, so calling this just to restart the
// timing costs the accumulated frames.
void kaRenderSystemLocal::ResetGpuFrameTiming(const char *reason) {
	R_RendererMetrics_ResetGpuFrameTiming(reason);
	R_TemporalPresentation_InvalidateHistory(reason);
}

// The type value serves both as a bit in specialEffectFlags and as a row index in
// specialEffectParms. A new type therefore needs a bit of its own and a row inside that array, and
// must be added to the tests in both setters.
void kaRenderSystemLocal::SetSpecialEffect(ESpecialEffectType type, bool enable) {
	if (type != SPECIAL_EFFECT_BLUR && type != SPECIAL_EFFECT_AL) {
		return;
	}
	if (!enable) {
		specialEffectFlags &= ~static_cast<int32_t>(type);
		return;
	}
	specialEffectFlags |= static_cast<int32_t>(type);
	// The light image is looked up on the first enable that finds an image manager, and it is kept
	// when the effect is turned off. If the manager does not exist yet, a later enable tries
	// again.
	if (type == SPECIAL_EFFECT_AL && specialEffectLightImage == nullptr && globalImages != nullptr) {
		specialEffectLightImage = globalImages->ImageFromFile("gfx/lights/round.tga", TF_LINEAR, TR_CLAMP, TD_SPECULAR);
	}
}

// Parameters are accepted while the effect is off, so they can be set before enabling it. An index
// outside 0 to 11 is ignored; twelve is also the number of floats the blur copies into the view's
// globalParms.
void kaRenderSystemLocal::SetSpecialEffectParm(ESpecialEffectType type, int index, float value) {
	if ((type != SPECIAL_EFFECT_BLUR && type != SPECIAL_EFFECT_AL) || index < 0 || index >= 12) {
		return;
	}
	specialEffectParms[type][index] = value;
}

/*
==============================================================
	Temporal resolve, scaled present and the screen-fraction crop
==============================================================
*/

namespace {

// Does not test for null; callers must have done so. The match is exact, because a texture that is
// merely large enough would be read with the wrong extent.
bool HasSize(const kaRenderTexture *texture, int width, int height) {
	return texture->GetWidth() == width && texture->GetHeight() == height;
}

// While tiling, the tile is the frame and requestedWindowSize the window it is read through.
bool TilingLargerThanWindow(const kaRenderSystemLocal &rs) {
	// One larger side is enough: a 1024 x 1024 tile read through a 1280 x 720 window counts, since
	// 1024 exceeds 720. A zero first element means no tiling is under way.
	return rs.tiledViewport[0] != 0 &&
	       (rs.tiledViewport[0] > rs.requestedWindowSize[0] || rs.tiledViewport[1] > rs.requestedWindowSize[1]);
}

bool ESContext() {
	return glConfig.backendCaps.profile == RENDERER_CONTEXT_PROFILE_ES;
}

void FlushGuiModel(kaGuiModel *model) {
	if (model != nullptr) {
		model->EmitFullScreen();
		model->Clear();
	}
}

} // namespace

// True means the resolve was queued, not that it has run. Scene and depth must have the render
// size, history and output the output size: with a 1280 x 720 scene shown at 1920 x 1080, the
// first two are 1280 x 720 and the others 1920 x 1080. History and output may be null.
bool kaRenderSystemLocal::ResolveTemporalPresentation(kaRenderTexture *scene, kaRenderTexture *depth,
                                                      kaRenderTexture *history, kaRenderTexture *output) {
	if (scene == nullptr || depth == nullptr || primaryView == nullptr) {
		return false;
	}
	renderPresentationState_s state;
	renderSystem->GetPresentationState(state);
	const temporalFrameState_s &frame = R_TemporalPresentation_GetFrameState();
	const uint32_t generation = R_TemporalPresentation_HistoryGeneration();
	// A capture, by screenshot or by either capture flag, skips the history generation test below
	// and never reads history, so the picture does not depend on earlier frames.
	const bool capture = takingScreenshot || state.captureFrozen != 0 || state.captureForcedNative != 0;
	const bool temporalAA = state.temporalAARequested != 0;
	if (frame.screenEffects.flags == 0 && !temporalAA) {
		return false;
	}
	// The state must belong to the frame now being built. A frame number left from an earlier
	// frame would pair its sizes with this frame's textures.
	if (state.frameNumber != frameCount || state.outputWidth <= 0 || state.outputHeight <= 0 ||
	    state.sceneWidth <= 0 || state.sceneHeight <= 0 || !primaryView->temporalPrepared) {
		return false;
	}
	// The view was prepared against a history that has since been invalidated, so its temporal
	// data no longer matches.
	if (!capture && temporalAA && primaryView->temporalGeneration != generation) {
		return false;
	}
	if (!HasSize(scene, state.sceneWidth, state.sceneHeight) || !HasSize(depth, state.sceneWidth, state.sceneHeight)) {
		return false;
	}
	// The output may not be one of the inputs, because sampling a texture while rendering into it
	// is undefined in OpenGL. The history test below also keeps history apart from the output for
	// the same reason.
	if (output != nullptr && (!HasSize(output, state.outputWidth, state.outputHeight) || output == scene ||
	                          output == depth)) {
		return false;
	}
	if (history != nullptr && (!HasSize(history, state.outputWidth, state.outputHeight) || history == scene ||
	                           history == depth || history == output)) {
		return false;
	}
	// The record lives in frame memory; without it nothing would reach the back end.
	if (frameData == nullptr) {
		return false;
	}
	// Flushed only after the last refusal, so a caller that gets false still has its 2D batch
	// intact and can go on another way.
	FlushGuiModel(guiModel);
	resolveTemporalPresentationCommand_t *cmd = static_cast<resolveTemporalPresentationCommand_t *>(
	    R_GetCommandBuffer(sizeof(resolveTemporalPresentationCommand_t)));
	cmd->commandId = BECMD_RESOLVE_TEMPORAL;
	cmd->sceneTexture = scene;
	cmd->depthTexture = depth;
	cmd->historyTexture = history;
	cmd->outputTexture = output;
	// The view and the textures are held by pointer and must stay alive until the back end has run
	// the command. The presentation state is copied by value, so later changes to the frame state
	// do not reach it.
	cmd->view = primaryView;
	cmd->presentation = state;
	cmd->historyGeneration = static_cast<int32_t>(generation);
	// Accumulation needs both textures. With either one null the resolve can still be queued, but
	// without history.
	cmd->historyUsable = history != nullptr && output != nullptr && !capture && primaryView->temporalHistoryUsable;
	cmd->capture = capture;
	cmd->feedback = frame.feedback;
	cmd->reactiveScale = frame.reactiveScale;
	cmd->debug = frame.debug;
	cmd->screenEffects = frame.screenEffects;
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddRenderTargetOp();
	}
	return true;
}

// Upscales the scene to the window for scale modes 2 and up, outside ES contexts. False leaves the
// command list and the 2D batch untouched, and the caller still has to get the scene on screen.
bool kaRenderSystemLocal::PresentScaledScene(kaRenderTexture *sceneTexture) {
	if (sceneTexture == nullptr || !glConfig.isInitialized || r_resolutionScaleMode.GetInteger() < 2 || ESContext()) {
		return false;
	}
	if (TilingLargerThanWindow(*this)) {
		return false;
	}
	renderPresentationState_s state;
	renderSystem->GetPresentationState(state);
	// The scene must fit the window and be smaller on at least one side. For a 1920 x 1080 window,
	// 1280 x 720 and 1920 x 720 pass, while 1920 x 1080 is refused because there is nothing to
	// scale.
	if (state.frameNumber != frameCount || state.outputWidth != glConfig.windowWidth ||
	    state.outputHeight != glConfig.windowHeight || state.sceneWidth <= 0 || state.sceneHeight <= 0 ||
	    state.sceneWidth > state.outputWidth || state.sceneHeight > state.outputHeight ||
	    (state.sceneWidth == state.outputWidth && state.sceneHeight == state.outputHeight)) {
		return false;
	}
	const kaImage *color = sceneTexture->GetColorImage(0);
	if (!HasSize(sceneTexture, state.sceneWidth, state.sceneHeight) || color == nullptr || color->opts.numSamples > 1) {
		return false;
	}
	if (frameData == nullptr) {
		return false;
	}
	FlushGuiModel(guiModel);
	presentScaledSceneCommand_t *cmd =
	    static_cast<presentScaledSceneCommand_t *>(R_GetCommandBuffer(sizeof(presentScaledSceneCommand_t)));
	cmd->commandId = BECMD_PRESENT_SCALED_SCENE;
	cmd->sceneTexture = sceneTexture;
	cmd->sceneWidth = state.sceneWidth;
	cmd->sceneHeight = state.sceneHeight;
	cmd->outputWidth = state.outputWidth;
	cmd->outputHeight = state.outputHeight;
	const int mode = r_resolutionScaleMode.GetInteger();
	// Modes below 2 were refused at the top, so in practice 2 stays 2 and anything from 3 up
	// becomes 3.
	cmd->upscaleMode = mode < 0 ? 0 : (mode > 3 ? 3 : mode);
	const float sharpness = r_resolutionScaleSharpness.GetFloat();
	// The negated comparison sends a NaN to 0 along with the negative values; a plain less-than
	// test would let it through. A setting of 2.0 becomes 1.5.
	cmd->sharpness = !(sharpness > 0.0f) ? 0.0f : (sharpness > 1.5f ? 1.5f : sharpness);
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddRenderTargetOp();
	}
	return true;
}

// Narrows the render crop to r_screenFraction percent for one scene. Mode 0 works on any context
// but yields to VR, dynamic resolution, temporal antialiasing and screen-space effects; other
// modes apply on ES only. PopSceneResolutionScale undoes it.
bool kaRenderSystemLocal::PushSceneResolutionScale(const renderView_s &view) {
	sceneResolutionScalePushed = false;
	if (!glConfig.isInitialized) {
		return false;
	}
	int fraction = r_screenFraction.GetInteger();
	if (fraction < 10) {
		fraction = 10;
	}
	// 100 and above belong to the supersampling path.
	if (fraction > 99) {
		return false;
	}
	const int mode = r_resolutionScaleMode.GetInteger();
	if (mode == 0) {
		if (R_VR_FrameActive() || R_TemporalPresentation_DynamicResolutionRequested() ||
		    R_TemporalPresentation_TemporalAARequested() || R_TemporalPresentation_ScreenSpaceEffectsRequested()) {
			return false;
		}
	} else if (!ESContext()) {
		return false;
	}
	// Only the outermost crop may be scaled, since the coverage test below compares the view with
	// renderCrops[0].
	if (currentRenderCrop != 0 || TilingLargerThanWindow(*this)) {
		return false;
	}
	renderViewport_t rect;
	RenderViewToViewport(view, rect);
	const renderCropRect_t &crop = renderCrops[0];
	// The view has to cover the whole base crop, so a sub-view in part of the screen is not
	// scaled. Viewport ends are inclusive: a crop 1280 wide starting at 0 needs x2 of at least
	// 1279.
	if (rect.x1 > crop.x || rect.y1 > crop.y || rect.x2 < crop.x + crop.width - 1 ||
	    rect.y2 < crop.y + crop.height - 1) {
		return false;
	}
	if (mode == 0) {
		if (tiledViewport[0] != 0 &&
		    (requestedWindowSize[0] != tiledViewport[0] || requestedWindowSize[1] != tiledViewport[1])) {
			return false;
		}
	} else if (currentRenderTexture != nullptr) {
		const kaImage *color = currentRenderTexture->GetColorImage(0);
		if (color == nullptr || color->opts.numSamples > 1) {
			static bool noticePrinted = false;
			if (!noticePrinted) {
				noticePrinted = true;
				common->Printf("r_screenFraction: inactive -- the scene target is multisampled, which cannot receive a "
				               "blit on ES.\n");
			}
			return false;
		}
	}
	// The size is given in the virtual 640 x 480 space with integer division: 75 gives 480 x 360,
	// and 33 gives 211 x 158.
	renderSystem->CropRenderSize(fraction * 640 / 100, fraction * 480 / 100, false, false);
	sceneResolutionScalePushed = true;
	if (mode != 0) {
		// Read after the crop call, so this holds the size of the crop now in force and not the
		// virtual figures passed in.
		sceneResolutionCropSize[0] = renderCrops[currentRenderCrop].width;
		sceneResolutionCropSize[1] = renderCrops[currentRenderCrop].height;
	}
	return true;
}

// May be called after every push, including one that returned false, because the flag tells
// whether there is a crop to undo. Clearing it first keeps a second call from removing someone
// else's crop.
void kaRenderSystemLocal::PopSceneResolutionScale() {
	if (!sceneResolutionScalePushed) {
		return;
	}
	sceneResolutionScalePushed = false;
	renderSystem->UnCrop();
}

/*
==============================================================
	Validation queries
==============================================================
*/

namespace {

const char *FilterName(int filter) {
	switch (filter) {
		case TF_LINEAR:
			return "linear";
		case TF_NEAREST:
			return "nearest";
		case TF_DEFAULT:
			return "default";
		default:
			return "unknown";
	}
}

const char *RepeatName(int repeat) {
	switch (repeat) {
		case TR_REPEAT:
			return "repeat";
		case TR_CLAMP:
			return "clamp";
		case TR_MIRRORED_REPEAT:
			return "mirroredRepeat";
		case 3: // no image asks for it; named for a record set by hand
			return "clampToBorder";
		case TR_CLAMP_TO_ZERO:
			return "clampToZero";
		case TR_CLAMP_TO_ZERO_ALPHA:
			return "clampToZeroAlpha";
		default:
			return "unknown";
	}
}

// Returns the image only when every property matches. The first mismatch is warned about and ends
// the check, so an image with several problems reports one per call.
const kaImage *CheckSMAAImage(const char *name, int width, int height) {
	const kaImage *image = globalImages != nullptr ? globalImages->GetImage(name) : nullptr;
	if (image == nullptr) {
		common->Warning("SMAA lookup image '%s' is unavailable.", name);
		return nullptr;
	}
	if (!image->IsLoaded()) {
		common->Warning("SMAA lookup image '%s' exists but is not loaded.", name);
		return nullptr;
	}
	if (image->opts.width != width || image->opts.height != height) {
		common->Warning("SMAA lookup image '%s' has unexpected dimensions %d x %d (expected %d x %d).", name,
		                image->opts.width, image->opts.height, width, height);
		return nullptr;
	}
	if (image->opts.format != FMT_RGBA8) {
		common->Warning("SMAA lookup image '%s' has unexpected format %d (expected %d).", name, image->opts.format,
		                static_cast<int>(FMT_RGBA8));
		return nullptr;
	}
	if (image->filter != TF_LINEAR) {
		common->Warning("SMAA lookup image '%s' has unexpected filter %s (expected linear).", name,
		                FilterName(image->filter));
		return nullptr;
	}
	if (image->repeat != TR_CLAMP) {
		common->Warning("SMAA lookup image '%s' has unexpected repeat mode %s (expected clamp).", name,
		                RepeatName(image->repeat));
		return nullptr;
	}
	return image;
}

// The pair of images (and their storage generations) the success line was last printed for.
struct smaaValidationLog_t {
	// An image reloaded in place keeps its address, so the storage generation is part of the key
	// and a reload prints the line again. The whole struct is compared with memcmp, which relies
	// on the fields leaving no padding, as they do with 8-byte pointers.
	const kaImage *area;
	uint64_t areaGeneration;
	const kaImage *search;
	uint64_t searchGeneration;
};
// Starts zeroed, so the first success always prints: a validated image pointer is never null.
smaaValidationLog_t smaaValidationLogged = {};

} // namespace

bool kaRenderSystemLocal::ValidateSMAALookupTextures() {
	if (!glConfig.hasGlsl || !glConfig.hasGlsl130) {
		return false;
	}
	const kaImage *area = CheckSMAAImage("_smaaArea", 160, 560);
	if (area == nullptr) {
		return false;
	}
	const kaImage *search = CheckSMAAImage("_smaaSearch", 64, 16);
	if (search == nullptr) {
		return false;
	}
	const smaaValidationLog_t now = {area, area->storageGeneration, search, search->storageGeneration};
	if (std::memcmp(&now, &smaaValidationLogged, sizeof(now)) != 0) {
		smaaValidationLogged = now;
		common->Printf("SMAA lookup textures validated: _smaaArea=%dx%d format=%d filter=%s repeat=%s, "
		               "_smaaSearch=%dx%d format=%d filter=%s repeat=%s\n",
		               area->opts.width, area->opts.height, area->opts.format, FilterName(area->filter), RepeatName(area->repeat),
		               search->opts.width, search->opts.height, search->opts.format, FilterName(search->filter),
		               RepeatName(search->repeat));
	}
	return true;
}

// Covers GLSL programs as well as ARB ones. Stages without a newStage and program numbers of 0
// count as valid, so a material with no programs, or no stages, returns true. Only null or a
// failing program gives false.
bool kaRenderSystemLocal::ValidateMaterialArbPrograms(const kaMaterial *material) {
	if (material == nullptr) {
		return false;
	}
	for (int i = 0; i < material->GetNumStages(); i++) {
		const newShaderStage_t *program = material->GetStage(i)->newStage;
		if (program == nullptr) {
			continue;
		}
		if (program->vertexProgram != 0 && !R_IsARBProgramValid(GL_VERTEX_PROGRAM_ARB, program->vertexProgram)) {
			return false;
		}
		if (program->fragmentProgram != 0 &&
		    !R_IsARBProgramValid(GL_FRAGMENT_PROGRAM_ARB, program->fragmentProgram)) {
			return false;
		}
		if (program->hasGlslProgram && !R_ValidateGLSLProgram(program)) {
			return false;
		}
	}
	return true;
}

/*
==============================================================
	Full-screen blur
==============================================================
*/

void kaRenderSystemLocal::EmitFullscreenSpecialEffects(const renderView_s *view) {
	// Draws nothing unless the blur flag is set and the view has a viewID of 0 or more.
	if (!glConfig.isInitialized || view == nullptr || guiModel == nullptr || view->viewID < 0 ||
	    (specialEffectFlags & SPECIAL_EFFECT_BLUR) == 0) {
		return;
	}
	const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial("postprocess/blur", false) : nullptr;
	if (material == nullptr || material->IsDefaulted() ||
	    (material->GetNumStages() == 0 && material->GetEntityGui() == 0 && !material->HasGui())) {
		return;
	}
	// The 2D viewport choice is switched off for this one picture and put back at the end. No
	// return may be added in between without restoring both it and globalParms.
	const bool savedUIViewport = useUIViewportFor2D;
	useUIViewportFor2D = false;
	// Both captures must come before the clear, while the target still holds the finished scene
	// and its depth.
	renderSystem->CaptureRenderToImage("_postProcessAlbedo0");
	CaptureDepthRenderToImage("_forwardRenderResolvedDepth");
	renderSystem->ClearRenderTarget(false, true, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
	float savedParms[12];
	std::memcpy(savedParms, primaryRenderView.globalParms, sizeof(savedParms));
	std::memcpy(primaryRenderView.globalParms, specialEffectParms[SPECIAL_EFFECT_BLUR], sizeof(savedParms));
	// The t coordinate runs from 1 at the top to 0 at the bottom, because OpenGL images captured
	// from the screen have their origin at the bottom left.
	renderSystem->DrawStretchPic(0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 1.0f, 0.0f, material);
	// The picture is emitted here, while the blur's values are still in globalParms. Restoring
	// them first would emit it with the view's own parameters.
	FlushGuiModel(guiModel);
	std::memcpy(primaryRenderView.globalParms, savedParms, sizeof(savedParms));
	useUIViewportFor2D = savedUIViewport;
}
