/*
 * Decides whether a view is drawn at another size than its viewport, owns the render target it is
 * drawn into, and rewrites the view's rectangles for that size. The decision functions turn the
 * frame's screen fraction into a percentage and an extent, and RB_EnsureSceneRenderTexture builds
 * a matching target. RB_BeginSceneScalingToExtent saves each rectangle before changing it, and
 * RB_RestoreSceneScaling writes them back through backEnd.viewDef, so both must see the same view.
 * The modern path wraps this pair around a whole command list, keeping its own state and view
 * pointer between begin and end.
 */
#include "renderer/draw/present/SceneScaling.h"

#include <algorithm>
#include <bitset>
#include <cstdint>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/ModernReports.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Non-null while the modern path has a view scaled: begin refuses to start again, and end knows
// which view to restore.
const viewDef_s *rbModernSceneScaleView = nullptr;
int rbSceneRenderTextureWidth = 0;
int rbSceneRenderTextureHeight = 0;

namespace {

const int SCALING_PORTAL_SKY_VIEW_FLAG = 0x40;
const float SCALING_SORT_PORTAL_SKY = 1.0f;
const int SCALING_MIN_FRACTION = 10;
const int SCALING_MAX_FRACTION = 200;
// The largest signed 16-bit value, because scaled edges are stored as int16_t.
const int SCALING_MAX_EXTENT = 32767;

// Rectangle edges are inclusive, so 0 to 1919 is 1920 wide.
int SceneRectWidth(const kaScreenRect &rect) { return rect.right - rect.left + 1; }
int SceneRectHeight(const kaScreenRect &rect) { return rect.top - rect.bottom + 1; }

bool SceneRectsEqual(const kaScreenRect &a, const kaScreenRect &b) {
	return a.left == b.left && a.bottom == b.bottom && a.right == b.right && a.top == b.top;
}

int ScalingFrameFraction() { return R_TemporalPresentation_EffectiveScreenFraction(); }

// The (requested, used) supersampling caps already warned about.
std::bitset<(SCALING_MAX_FRACTION + 1) * (SCALING_MAX_FRACTION + 1)> scalingWarnedFractionPairs;

kaImage *rbSceneColorImage = nullptr;
kaImage *rbSceneDepthStencilImage = nullptr;
// The image layer gives no more samples than GL can: a request it cut down is asked for at what it
// gave from then on in that context, or the images would be made again every frame.
struct sceneSampleGrant_t {
	int requested = 0;
	int granted = 0;
	int32_t generation = -1;
};
// Applies when both the context generation and the requested count match; a new context or another
// request asks the image layer afresh.
sceneSampleGrant_t sceneSampleGrant;

// The view's scene target is the window's own size, so the present is one-to-one.
bool ScalingViewportIsWindow(const viewDef_s *view) {
	// Both the corner and the size must match, so a view as large as the window but shifted does
	// not count.
	const kaScreenRect &viewport = view->viewportRect;
	return viewport.left == 0 && viewport.bottom == 0 && SceneRectWidth(viewport) == glConfig.windowWidth &&
	       SceneRectHeight(viewport) == glConfig.windowHeight;
}

// Subviews, views with a parent, negative view IDs and any r_jitter setting rule the blur out. The
// debug switch counts as a request by itself; otherwise strength, pixel limit and sample count
// must all be above zero.
bool ScalingMotionBlurRequested(const viewDef_s *view) {
	if (!r_motionBlur.GetBool() || view->subview || view->parentView != nullptr || view->request.viewID < 0 ||
	    r_jitter.GetInteger() != 0) {
		return false;
	}
	return r_motionBlurDebug.GetBool() || (r_motionBlurStrength.GetFloat() > 0.0f &&
	                                       r_motionBlurMaxPixels.GetFloat() > 0.0f &&
	                                       r_motionBlurSamples.GetInteger() > 0);
}

void ScalingRecordAndScale(rbSceneScaleState_t &state, kaScreenRect *rect) {
	// Scaling happens only when the rectangle is newly recorded. One reached by two routes would
	// otherwise shrink twice: at half size an edge at 800 would go to 400 and then to 200.
	if (RB_RecordScaledRect(state, rect)) {
		RB_ScaleLocalScreenRect(*rect, state.viewportWidth, state.viewportHeight, state.scaledWidth,
		                        state.scaledHeight);
	}
}

void ScalingRecordAndScaleChain(rbSceneScaleState_t &state, const drawSurf_s *chain) {
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		// The chains live in frame memory, written by the front end; only their scissors change.
		ScalingRecordAndScale(state, &const_cast<drawSurf_s *>(surf)->clipRect);
	}
}

// Every surface chain a view light carries: interactions, shadows, casters and translucent ones.
constexpr const drawSurf_s *viewLight_s::*scalingLightChains[] = {
    &viewLight_s::globalShadows,          &viewLight_s::localInteractions,     &viewLight_s::localShadows,
    &viewLight_s::globalFallbackShadows,  &viewLight_s::localFallbackShadows,  &viewLight_s::globalInteractions,
    &viewLight_s::staticLocalCasters,     &viewLight_s::staticGlobalCasters,   &viewLight_s::dynamicLocalCasters,
    &viewLight_s::dynamicGlobalCasters,   &viewLight_s::translucentLocalCasters,
    &viewLight_s::translucentGlobalCasters, &viewLight_s::translucentInteractions};

} // namespace

/*
==============================================================
	Decisions
==============================================================
*/

int RB_EffectiveScreenFractionForView(const viewDef_s *view) {
	// Fractions up to 100 are clamped at the low end and returned without looking at the view, so
	// 5 gives 10. Above 100 the view's size limits the result, and a null or empty view gets 100.
	const int fraction = ScalingFrameFraction();
	const int requested = std::clamp(fraction, SCALING_MIN_FRACTION, SCALING_MAX_FRACTION);
	if (fraction <= 100) {
		return requested;
	}
	if (view == nullptr) {
		return 100;
	}
	const int width = SceneRectWidth(view->viewportRect), height = SceneRectHeight(view->viewportRect);
	if (width <= 0 || height <= 0) {
		return 100;
	}
	const int maxTexture = glConfig.maxTextureSize;
	// The limit is the largest extent times 100, so dividing by a viewport side gives a
	// percentage. With a 2048 texture limit and a 1920x1080 view, a request of 200 is held to
	// min(200, 106, 189) = 106. If GL reported no limit, 4096 pixels are assumed.
	const int limit = maxTexture > 0 ? std::min(maxTexture, 32767) * 100 : 409600;
	const int cap = std::min({requested, limit / width, limit / height});
	// A viewport already larger than the limit is drawn at its own size; the cap does not turn
	// supersampling into downscaling.
	if (cap < 100) {
		return 100;
	}
	if (cap == requested) {
		return requested;
	}
	// The pair maps to one bit: 200 cut to 106 is 200 * 201 + 106 = 40306, inside the 40401 bits.
	// A given pair therefore warns once until the test reset.
	const size_t pair = static_cast<size_t>(requested) * (SCALING_MAX_FRACTION + 1) + static_cast<size_t>(cap);
	if (!scalingWarnedFractionPairs.test(pair)) {
		scalingWarnedFractionPairs.set(pair);
		common->Warning("Requested r_screenFraction %d%% exceeds the safe render target size for %dx%d (GL max texture "
		                "size %d); using %d%%.",
		                requested, width, height, maxTexture, cap);
	}
	return cap;
}

// Needs the main scene view covering the whole window. A fraction above 100 always qualifies this
// far, while one below 100 also needs a feature that works from a scaled target.
bool RB_ScaledSceneTargetRequested(const viewDef_s *view) {
	const int fraction = ScalingFrameFraction();
	if (fraction == 100 || !RB_IsMainScenePostProcessView(view) || !ScalingViewportIsWindow(view)) {
		return false;
	}
	// Below 100 with none of these the render system crops the view instead.
	if (!(fraction >= 100 || R_TemporalPresentation_DynamicResolutionRequested() ||
	      r_resolutionScaleMode.GetInteger() != 0 || R_TemporalPresentation_TemporalAARequested() ||
	      R_TemporalPresentation_ScreenSpaceEffectsRequested())) {
		return false;
	}
	// A supersampling request can be capped to exactly 100, and then no separate size is needed.
	return RB_EffectiveScreenFractionForView(view) != 100;
}

// False with width and height set means the computed size equals the viewport, so callers must go
// by the return value and not by the outputs.
bool RB_ComputeScaledSceneSize(const viewDef_s *view, int &width, int &height, int *percent) {
	if (!RB_ScaledSceneTargetRequested(view)) {
		return false;
	}
	const int p = RB_EffectiveScreenFractionForView(view);
	const int viewportWidth = SceneRectWidth(view->viewportRect), viewportHeight = SceneRectHeight(view->viewportRect);
	const temporalFrameState_s &frame = R_TemporalPresentation_GetFrameState();
	// Dynamic resolution uses the size already chosen for the frame, provided this view matches
	// the frame's output. The percentage returned is still the one for the view.
	if (R_TemporalPresentation_DynamicResolutionRequested() && viewportWidth == frame.outputWidth &&
	    viewportHeight == frame.outputHeight && frame.sceneWidth > 0 && frame.sceneHeight > 0) {
		width = frame.sceneWidth;
		height = frame.sceneHeight;
	} else {
		// Adding 50 rounds to the nearest pixel: 1366 at 75 percent is (102450 + 50) / 100 = 1025.
		// The minimum of 1 keeps a tiny viewport from vanishing.
		width = viewportWidth > 0 ? std::max(1, (viewportWidth * p + 50) / 100) : 0;
		height = viewportHeight > 0 ? std::max(1, (viewportHeight * p + 50) / 100) : 0;
	}
	if (percent != nullptr) {
		*percent = p;
	}
	return width > 0 && height > 0 && (width != viewportWidth || height != viewportHeight);
}

// Works in two stages: some route to a target must be available, then some effect must want one.
// With post-processing skipped and no scaling, temporal AA or screen-space effects, an enabled
// bloom does not bring in the target.
bool RB_ViewRequestsSceneRenderTarget(const viewDef_s *view) {
	if (!RB_IsMainScenePostProcessView(view)) {
		return false;
	}
	const bool scaled = RB_ScaledSceneTargetRequested(view);
	const bool taa = R_TemporalPresentation_TemporalAARequested();
	const bool screenEffects = R_TemporalPresentation_ScreenSpaceEffectsRequested();
	if (!((r_skipPostProcess.GetInteger() == 0 && glConfig.hasGlsl) || scaled || taa || screenEffects)) {
		return false;
	}
	// An intensity this close to zero counts as bloom being off.
	if (r_bloom.GetBool() && r_bloomIntensity.GetFloat() > 0.0001f) {
		return true;
	}
	if (ScalingMotionBlurRequested(view) || r_ssao.GetBool() || r_hdrToneMap.GetBool()) {
		return true;
	}
	if (r_hdrAutoExposure.GetBool() && r_hdrToneMap.GetBool() && R_ModernGLExecutor_ModernVisibleRequestedForPost()) {
		return true;
	}
	if (r_hdrDebugView.GetInteger() > 0 || taa) {
		return true;
	}
	if (r_hdrSceneTarget.GetBool() && R_ModernGLExecutor_ModernVisibleRequestedForPost()) {
		return true;
	}
	return scaled || screenEffects;
}

// Tells whether far-plane pixels should be left to what the window already shows. An imported
// backdrop rules it out first, then an explicit mark for this view and frame settles it, and only
// after that are the surfaces searched.
bool RB_ShouldPreserveSceneRenderTargetFarDepth(const viewDef_s *view) {
	if (view == nullptr) {
		return false;
	}
	const int frame = backEnd.frameCount;
	// The backdrop drawn into the target already holds the sky the far depth would keep.
	if (rbSceneRenderTargetBackdropImportedFrame == frame && rbSceneRenderTargetBackdropImportedView == view) {
		return false;
	}
	if (rbSceneRenderTargetPreserveFarDepthFrame == frame && rbSceneRenderTargetPreserveFarDepthView == view) {
		return true;
	}
	if (!RB_ViewRequestsSceneRenderTarget(view)) {
		return false;
	}
	// One portal-sky surface is enough, recognised by the material's own flag or by its sort
	// value.
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *surf = view->surfaces != nullptr ? view->surfaces[i] : nullptr;
		const kaMaterial *material = surf != nullptr ? surf->surfMaterial : nullptr;
		if (material != nullptr && (material->IsPortalSky() || material->GetSort() == SCALING_SORT_PORTAL_SKY)) {
			return true;
		}
	}
	// A portal sky recorded earlier this frame also counts, but it must match in viewport and in
	// requested size so that another view's sky is not used.
	return rbSceneRenderTargetPortalSkyFrame == frame &&
	       SceneRectsEqual(rbSceneRenderTargetPortalSkyViewport, view->viewportRect) &&
	       rbSceneRenderTargetPortalSkyWidth == view->request.width &&
	       rbSceneRenderTargetPortalSkyHeight == view->request.height;
}

// Covers views drawn into a target someone else has bound. It accepts only a target with exactly
// the frame's scene size, and leaves the outputs alone when it returns false.
bool RB_FeedbackSceneTargetScalingExtent(const viewDef_s *view, int &width, int &height, int &percent) {
	kaRenderTexture *target = backEnd.currentRenderTargets[0];
	// The same target has to fill both slots.
	if (view == nullptr || view->entities == nullptr || target == nullptr || backEnd.currentRenderTargets[1] != target) {
		return false;
	}
	// Portal-sky views skip these tests, so one passes even when it is a subview.
	if ((view->viewFlags & SCALING_PORTAL_SKY_VIEW_FLAG) == 0 &&
	    (view->subview || view->parentView != nullptr || view->subviewSource != nullptr || view->request.viewID < 0 ||
	     view->xray || view->editorView)) {
		return false;
	}
	const temporalFrameState_s &frame = R_TemporalPresentation_GetFrameState();
	const int viewportWidth = SceneRectWidth(view->viewportRect), viewportHeight = SceneRectHeight(view->viewportRect);
	// The view must fill the frame's output, and the scene size must differ from it, or there is
	// nothing to scale.
	if (viewportWidth != frame.outputWidth || viewportHeight != frame.outputHeight || frame.sceneWidth <= 0 ||
	    frame.sceneHeight <= 0 || (frame.sceneWidth == viewportWidth && frame.sceneHeight == viewportHeight)) {
		return false;
	}
	// A target without colour images is measured by its depth image.
	const kaImage *image = target->NumColorImages() > 0 ? target->GetColorImage(0) : target->GetDepthImage();
	if (image == nullptr || image->opts.width != frame.sceneWidth || image->opts.height != frame.sceneHeight) {
		return false;
	}
	width = frame.sceneWidth;
	height = frame.sceneHeight;
	percent = frame.effectiveScale;
	return true;
}

/*
==============================================================
	The scene render target
==============================================================
*/

bool RB_EnsureSceneRenderTexture(const viewDef_s *view) {
	if (view == nullptr) {
		return false;
	}
	int width = 0, height = 0, percent = 100;
	const bool scaled = RB_ComputeScaledSceneSize(view, width, height, &percent);
	if (!scaled) {
		// An unscaled target is at least as large as the window and grows for a viewport reaching
		// past it: right edge 2047 in a 1920 window gives 2048.
		width = std::max(view->viewportRect.right + 1, glConfig.windowWidth);
		height = std::max(view->viewportRect.top + 1, glConfig.windowHeight);
	}
	int samples = 0;
	if (!scaled) {
		// Scaled targets skip this and stay at 0 samples. r_multiSamples is consulted only when
		// the default framebuffer is handle 0, reports no samples and the window carries no
		// multisampling.
		int candidate = R_DefaultFramebufferSamples();
		if (candidate == 0 && R_DefaultFramebufferHandle() == 0 && !R_WindowCarriesMultisampling() &&
		    r_multiSamples.GetInteger() > 1) {
			candidate = r_multiSamples.GetInteger();
		}
		// Temporal AA, the screen-space effects and the modern path read the scene single-sample.
		if (candidate > 1 && !R_TemporalPresentation_TemporalAARequested() &&
		    !R_TemporalPresentation_ScreenSpaceEffectsRequested() && !R_ModernGLExecutor_ModernVisibleRequestedForPost()) {
			samples = candidate;
		}
	}
	if (width < 1 || height < 1) {
		return false;
	}
	// Asking straight away for what was granted last time keeps the request equal to the existing
	// image.
	if (samples > 1 && sceneSampleGrant.generation == tr.glContextGeneration && sceneSampleGrant.requested == samples) {
		samples = sceneSampleGrant.granted;
	}
	rbSceneColorImage = RB_TargetScratchImage("_hdrSceneColor", FMT_RGBA16F, width, height, samples, TF_LINEAR, TD_DEFAULT);
	if (rbSceneColorImage != nullptr && samples > 1 && rbSceneColorImage->opts.numSamples != samples) {
		sceneSampleGrant = {samples, rbSceneColorImage->opts.numSamples, tr.glContextGeneration};
		// The depth image below must be created with the granted count, since the attachments of
		// one target need matching samples.
		samples = rbSceneColorImage->opts.numSamples;
	}
	rbSceneDepthStencilImage =
	    RB_TargetScratchImage("_hdrSceneDepthStencil", FMT_DEPTH_STENCIL, width, height, samples, TF_NEAREST, TD_DEPTH);
	if (rbSceneColorImage == nullptr || rbSceneDepthStencilImage == nullptr) {
		return false;
	}
	// An unchanged target is kept, along with its temporal history and its cleared mark.
	if (rbSceneRenderTexture != nullptr && rbSceneRenderTextureWidth == width && rbSceneRenderTextureHeight == height &&
	    rbSceneRenderTextureSamples == samples) {
		return true;
	}
	RB_DestroySceneRenderTexture();
	// A target of another size or sample count holds nothing the history can be reprojected from.
	rbBackendTemporalHistoryValid = false;
	rbBackendTemporalHistoryFrame = -1;
	RB_InvalidateTemporalDepthStamp(rbSceneRenderTexture);
	rbSceneRenderTexture = tr.CreateRenderTexture(rbSceneColorImage, rbSceneDepthStencilImage, nullptr, nullptr);
	rbSceneRenderTextureSamples = samples;
	// The new target has not been cleared in any frame yet, so the mark goes back to -1.
	rbSceneRenderTargetClearedFrame = -1;
	if (rbSceneRenderTexture == nullptr) {
		return false;
	}
	rbSceneRenderTextureWidth = width;
	rbSceneRenderTextureHeight = height;
	rbSceneRenderTexture->SetDebugLabel("OpenGL scene render target");
	return true;
}

// Clears the back end's current slots and the default target before destroying the texture, so
// none of them keeps pointing at it. The two images are not destroyed here.
void RB_DestroySceneRenderTexture() {
	if (rbSceneRenderTexture == nullptr) {
		return;
	}
	for (kaRenderTexture *&current : backEnd.currentRenderTargets) {
		if (current == rbSceneRenderTexture) {
			current = nullptr;
		}
	}
	if (R_GetDefaultRenderTarget() == rbSceneRenderTexture) {
		R_SetDefaultRenderTarget(nullptr);
	}
	tr.DestroyRenderTexture(rbSceneRenderTexture);
	rbSceneRenderTexture = nullptr;
	rbSceneRenderTextureSamples = -1;
	rbSceneRenderTextureWidth = 0;
	rbSceneRenderTextureHeight = 0;
}

// Resets pointers, frame marks and sizes without freeing an image or the render texture. A frame
// mark of -1 makes the matching record look stale wherever it is compared with the current frame.
void RB_ForgetSceneRenderTargetRecords() {
	rbSceneColorImage = nullptr;
	rbSceneDepthStencilImage = nullptr;
	rbSceneRenderTargetClearedFrame = -1;
	rbSceneRenderTargetPreserveDepthImage = nullptr;
	rbSceneRenderTargetPreserveDepthFrame = -1;
	rbSceneRenderTargetPreserveDepthWidth = 0;
	rbSceneRenderTargetPreserveDepthHeight = 0;
	rbSceneRenderTargetPreserveFarDepthFrame = -1;
	rbSceneRenderTargetPreserveFarDepthView = nullptr;
	rbSceneRenderTargetBackdropImportedFrame = -1;
	rbSceneRenderTargetBackdropImportedView = nullptr;
	rbPortalSkyBackdropImage = nullptr;
	rbPortalSkyBackdropFrame = -1;
	rbSceneRenderTargetPortalSkyFrame = -1;
	rbSceneRenderTargetPortalSkyWidth = 0;
	rbSceneRenderTargetPortalSkyHeight = 0;
	rbFinishedDepthImage = nullptr;
	rbFinishedDepthView = nullptr;
	rbFinishedDepthFrame = -1;
	rbFinishedDepthWidth = 0;
	rbFinishedDepthHeight = 0;
}

// Copies the view's depth while the scene target is still current. The old record is cancelled
// first, so each early return leaves frame -1 and the present will not use an outdated image.
void RB_CaptureSceneRenderTargetPreserveDepthImage() {
	rbSceneRenderTargetPreserveDepthFrame = -1;
	rbSceneRenderTargetPreserveDepthWidth = 0;
	rbSceneRenderTargetPreserveDepthHeight = 0;
	const viewDef_s *view = backEnd.viewDef;
	if (rbSceneRenderTexture == nullptr || backEnd.currentRenderTargets[0] != rbSceneRenderTexture || view == nullptr ||
	    !RB_ShouldPreserveSceneRenderTargetFarDepth(view) || globalImages == nullptr) {
		return;
	}
	const kaScreenRect &viewport = view->viewportRect;
	const int width = SceneRectWidth(viewport), height = SceneRectHeight(viewport);
	if (width < 1 || height < 1) {
		return;
	}
	// The image has the viewport's size and the copy starts at the viewport's corner, so texel 0,0
	// is the view's first pixel wherever the view lies.
	kaImage *image = RB_TargetScratchImage("_scenePreserveDepth", FMT_DEPTH, width, height, 0, TF_NEAREST, TD_DEPTH);
	if (image == nullptr || !image->CopyDepthbuffer(viewport.left, viewport.bottom, width, height)) {
		return;
	}
	// Recorded only after the copy has succeeded. The same image is also published as the view's
	// finished depth.
	rbSceneRenderTargetPreserveDepthImage = image;
	rbSceneRenderTargetPreserveDepthFrame = backEnd.frameCount;
	rbSceneRenderTargetPreserveDepthWidth = width;
	rbSceneRenderTargetPreserveDepthHeight = height;
	rbFinishedDepthImage = image;
	rbFinishedDepthView = view;
	rbFinishedDepthFrame = backEnd.frameCount;
	rbFinishedDepthWidth = width;
	rbFinishedDepthHeight = height;
}

/*
==============================================================
	Scaling a view
==============================================================
*/

void RB_ClearSceneScaleState(rbSceneScaleState_t &state) {
	state.active = false;
	state.jitterRemoved = false;
	state.framePercent = 0;
	state.viewPercent = 0;
	state.viewportWidth = state.viewportHeight = 0;
	state.scaledWidth = state.scaledHeight = 0;
	state.savedJitterOffset[0] = state.savedJitterOffset[1] = 0.0f;
	state.savedViewport.Clear();
	state.savedScissor.Clear();
	// Kept for the next view: most views scale about as many rectangles as the last.
	state.scaledRects.SetGrowthStep(256);
	state.scaledRects.SetNum(0);
	state.scaledRectIndex.Clear();
}

// Clears the state first, so after any early return active is false and a later restore does
// nothing. Calling it on a state still in force would lose the saved rectangles.
void RB_BeginSceneScalingToExtent(rbSceneScaleState_t &state, int width, int height, int percent) {
	RB_ClearSceneScaleState(state);
	viewDef_s *view = const_cast<viewDef_s *>(backEnd.viewDef);
	if (view == nullptr) {
		return;
	}
	const int viewportWidth = SceneRectWidth(view->viewportRect), viewportHeight = SceneRectHeight(view->viewportRect);
	// Rectangles hold 16-bit edges: an extent past them cannot be drawn at.
	if (viewportWidth <= 0 || viewportHeight <= 0 || width <= 0 || height <= 0 || width > SCALING_MAX_EXTENT ||
	    height > SCALING_MAX_EXTENT || (width == viewportWidth && height == viewportHeight)) {
		return;
	}
	state.active = true;
	state.framePercent = std::clamp(ScalingFrameFraction(), SCALING_MIN_FRACTION, SCALING_MAX_FRACTION);
	state.viewPercent = percent;
	state.viewportWidth = viewportWidth;
	state.viewportHeight = viewportHeight;
	state.scaledWidth = width;
	state.scaledHeight = height;
	// The view's own two rectangles are saved in the state here, before they change; the others go
	// through the record list.
	state.savedViewport = view->viewportRect;
	state.savedScissor = view->clipRect;

	// The view's scissor is scaled against the old viewport size, while the viewport itself
	// becomes the full extent starting at 0,0.
	RB_ScaleLocalScreenRect(view->clipRect, viewportWidth, viewportHeight, width, height);
	view->viewportRect.left = 0;
	view->viewportRect.bottom = 0;
	view->viewportRect.right = static_cast<int16_t>(width - 1);
	view->viewportRect.top = static_cast<int16_t>(height - 1);

	// Surfaces, lights, light chains and entities can lead to the same rectangle, which is why
	// they all go through the recording helper.
	for (int i = 0; i < view->surfaceCount && view->surfaces != nullptr; i++) {
		if (view->surfaces[i] != nullptr) {
			ScalingRecordAndScale(state, &const_cast<drawSurf_s *>(view->surfaces[i])->clipRect);
		}
	}
	for (const viewLight_s *light = view->lights; light != nullptr; light = light->next) {
		ScalingRecordAndScale(state, &const_cast<viewLight_s *>(light)->clipRect);
		for (const drawSurf_s *viewLight_s::*chain : scalingLightChains) {
			ScalingRecordAndScaleChain(state, light->*chain);
		}
	}
	for (const viewEntity_s *entity = view->entities; entity != nullptr; entity = entity->next) {
		ScalingRecordAndScale(state, &const_cast<viewEntity_s *>(entity)->clipRect);
	}
}

// Returns true the first time a rectangle is seen in this state, after copying its present value.
// The caller must change the rectangle only after this call, or the saved copy would already be
// scaled.
bool RB_RecordScaledRect(rbSceneScaleState_t &state, kaScreenRect *rect) {
	// Rectangles are 16 bytes apart at least: the address without its low bits spreads them.
	const int key = static_cast<int>(reinterpret_cast<uintptr_t>(rect) >> 4);
	// Different rectangles can share a bucket, so the full address is compared before one counts
	// as already recorded.
	for (int i = state.scaledRectIndex.FirstInBucket(key); i != -1; i = state.scaledRectIndex.NextInChain(i)) {
		if (state.scaledRects[i].rect == rect) {
			return false;
		}
	}
	const int index = state.scaledRects.Append({rect, *rect});
	kaHashIndex &hash = state.scaledRectIndex;
	// The rebuild links every entry, including the one just appended, so the new entry is linked
	// separately only when no rebuild happens.
	if (hash.Crowded(state.scaledRects.Num())) {
		// A view of many rectangles gets more heads, so a lookup stays short however many there are.
		hash.Allocate(hash.GetHashSize() * 4, state.scaledRects.NumAllocated());
		for (int i = 0; i < state.scaledRects.Num(); i++) {
			hash.Link(static_cast<int>(reinterpret_cast<uintptr_t>(state.scaledRects[i].rect) >> 4), i);
		}
	} else {
		hash.Link(key, index);
	}
	return true;
}

// Leaves an empty rectangle alone, as it does when any size is zero or negative. Near edges round
// down and far edges round up, so neighbouring rectangles may overlap by a pixel but do not gain a
// gap.
void RB_ScaleLocalScreenRect(kaScreenRect &rect, int fromWidth, int fromHeight, int toWidth, int toHeight) {
	if (rect.IsEmpty() || fromWidth <= 0 || fromHeight <= 0 || toWidth <= 0 || toHeight <= 0) {
		return;
	}
	// The 64-bit products cannot overflow for 16-bit edges. Going from 1920 to 960, left 101
	// becomes 50 and right 200 becomes (201 * 960 + 1919) / 1920 - 1 = 100.
	const int64_t fw = fromWidth, fh = fromHeight, tw = toWidth, th = toHeight;
	const int64_t x1 = std::clamp<int64_t>(rect.left * tw / fw, 0, tw - 1);
	const int64_t y1 = std::clamp<int64_t>(rect.bottom * th / fh, 0, th - 1);
	// The far edge rounds up: a pixel partly covered by the scaled rectangle stays inside it.
	const int64_t x2 = std::clamp<int64_t>(((rect.right + 1) * tw + fw - 1) / fw - 1, 0, tw - 1);
	const int64_t y2 = std::clamp<int64_t>(((rect.top + 1) * th + fh - 1) / fh - 1, 0, th - 1);
	if (x2 < x1 || y2 < y1) {
		rect.Clear();
		return;
	}
	rect.left = static_cast<int16_t>(x1);
	rect.bottom = static_cast<int16_t>(y1);
	rect.right = static_cast<int16_t>(x2);
	rect.top = static_cast<int16_t>(y2);
}

// The state is const and stays active, so the owner still has to clear it. The recorded pointers
// lead into the view's data, which must still exist at this point.
void RB_RestoreSceneScaling(const rbSceneScaleState_t &state) {
	viewDef_s *view = const_cast<viewDef_s *>(backEnd.viewDef);
	if (!state.active || view == nullptr) {
		return;
	}
	view->viewportRect = state.savedViewport;
	view->clipRect = state.savedScissor;
	// Each address was recorded once, so writing the copies back gives the same result in any
	// order.
	for (int i = state.scaledRects.Num() - 1; i >= 0; i--) {
		*state.scaledRects[i].rect = state.scaledRects[i].saved;
	}
}

/*
==============================================================
	The modern path
==============================================================
*/

bool RB_BeginModernSceneScaling(const emptyCommand_t *commands, int &width, int &height) {
	// The outputs start as the window size and keep it on every path that returns false, so the
	// caller can use them either way.
	width = glConfig.windowWidth;
	height = glConfig.windowHeight;
	if (!R_ModernGLExecutor_ModernVisibleRequestedForPost() || ScalingFrameFraction() == 100 ||
	    rbModernSceneScaleView != nullptr || commands == nullptr) {
		return false;
	}
	// pair follows the latest set-target command, while viewPair keeps what was bound when the
	// view was reached. Later target commands therefore do not disturb it.
	kaRenderTexture *pair[2] = {nullptr, nullptr};
	kaRenderTexture *viewPair[2] = {nullptr, nullptr};
	const viewDef_s *found = nullptr;
	for (const emptyCommand_t *cmd = commands; cmd != nullptr; cmd = cmd->next) {
		if (cmd->commandId == BECMD_SET_RENDER_TARGET) {
			const setRenderTargetCommand_t *set = static_cast<const setRenderTargetCommand_t *>(cmd);
			pair[0] = set->renderTexture;
			pair[1] = set->renderTexture2;
		} else if (cmd->commandId == BECMD_DRAW_VIEW) {
			const viewDef_s *view = static_cast<const drawViewCommand_t *>(cmd)->viewDef;
			// Views without entities are passed over, so they neither block scaling nor get
			// scaled.
			if (view == nullptr || view->entities == nullptr) {
				continue;
			}
			// Only a frame of one world view, the main scene over the whole window, is scaled.
			if (found != nullptr || !RB_IsMainScenePostProcessView(view) || !ScalingViewportIsWindow(view)) {
				return false;
			}
			found = view;
			viewPair[0] = pair[0];
			viewPair[1] = pair[1];
		}
	}
	if (found == nullptr) {
		return false;
	}
	// The extent check reads the current targets and the scaling reads backEnd.viewDef, so the
	// back end is set up as it will be at this view's draw and put back before returning.
	const viewDef_s *savedView = backEnd.viewDef;
	kaRenderTexture *savedTargets[2] = {backEnd.currentRenderTargets[0], backEnd.currentRenderTargets[1]};
	backEnd.viewDef = found;
	backEnd.currentRenderTargets[0] = viewPair[0];
	backEnd.currentRenderTargets[1] = viewPair[1];
	int scaledWidth = 0, scaledHeight = 0, percent = 100;
	// A view drawn into a bound target must match that target's size; with no target bound, the
	// size is computed from the screen fraction.
	const bool extent = viewPair[0] != nullptr
	                        ? RB_FeedbackSceneTargetScalingExtent(found, scaledWidth, scaledHeight, percent)
	                        : RB_ComputeScaledSceneSize(found, scaledWidth, scaledHeight, &percent);
	bool began = false;
	if (extent) {
		RB_BeginSceneScalingToExtent(rbModernSceneScaleState, scaledWidth, scaledHeight, percent);
		// Having an extent does not guarantee scaling, because the begin call can still refuse it,
		// so its active flag decides.
		began = rbModernSceneScaleState.active;
	}
	if (began) {
		width = scaledWidth;
		height = scaledHeight;
		rbModernSceneScaleView = found;
	}
	backEnd.viewDef = savedView;
	backEnd.currentRenderTargets[0] = savedTargets[0];
	backEnd.currentRenderTargets[1] = savedTargets[1];
	return began;
}

// May be called when nothing was begun; it then just clears the state.
void RB_EndModernSceneScaling() {
	if (rbModernSceneScaleView != nullptr) {
		const viewDef_s *savedView = backEnd.viewDef;
		// The restore works on backEnd.viewDef, so the scaled view is swapped in for the call.
		backEnd.viewDef = rbModernSceneScaleView;
		RB_RestoreSceneScaling(rbModernSceneScaleState);
		rbModernSceneScaleView = nullptr;
		backEnd.viewDef = savedView;
	}
	// Clearing comes last because the restore reads its saved rectangles from this state.
	RB_ClearSceneScaleState(rbModernSceneScaleState);
}

// Drops the scaling state without restoring the view's rectangles, and lets warnings already given
// appear again.
void RB_SceneScaling_ResetForTest() {
	scalingWarnedFractionPairs.reset();
	rbModernSceneScaleView = nullptr;
	RB_ClearSceneScaleState(rbModernSceneScaleState);
}
