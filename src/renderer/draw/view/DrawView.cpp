/*
 * Draws one 3D view from start to end on the back end. RB_STD_DrawView reads the view from
 * backEnd.viewDef, picks a scene render target or the window, lays down depth, then runs lights,
 * ambient passes, fog, screen effects and post-process surfaces in that order, and last presents
 * the result. For several passes it asks whether the modern executor owns them, and then only
 * records the classic pass as skipped. Results that outlive a step sit in file-level variables
 * stamped with a frame number, so a reader must compare the stamp with backEnd.frameCount before
 * using them.
 */
#include "renderer/draw/view/DrawView.h"

#include <GL/glew.h>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/draw/debug/DebugTools.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/classic/interactions/ARB2Interactions.h"
#include "renderer/classic/interactions/InteractionDump.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/draw/shared/SharedCinematicPostGL.h"
#include "renderer/draw/shared/SharedDomainGL.h"
#include "renderer/draw/shared/SharedFogBlendGL.h"
#include "renderer/draw/shared/SharedWorldAmbientGL.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/post/Bloom.h"
#include "renderer/draw/post/CelOutlines.h"
#include "renderer/draw/post/ColorMappings.h"
#include "renderer/draw/post/MotionBlur.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/post/SpecialEffects.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/draw/present/ScenePresent.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/draw/view/ClassicLighting.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/LightGridIndirect.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/executor/VisibleComposition.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

rbSceneScaleState_t rbModernSceneScaleState;
kaList<int> rbLightGridResidencyLastTouched;

// OpenGL SSAO validation references.
kaCVar r_glSSAOReferenceSnapshot("r_glSSAOReferenceSnapshot", "0", CVAR_RENDERER | CVAR_BOOL,
	"OpenGL SSAO validation reference: draw the world-depth snapshot into the scene's own depth and resolve it "
	"at once instead of into a depth target of its own resolved where SSAO reads it");
kaCVar r_glSSAOReferenceComposition("r_glSSAOReferenceComposition", "0", CVAR_RENDERER | CVAR_BOOL,
	"OpenGL SSAO validation reference: darken a resolved copy of the scene with the filtered occlusion instead of "
	"multiplying it into the scene target");

// Starts out pointing at RB_STD_DrawView, so a call through it draws the view the standard way
// unless something else has been assigned.
void (*rb_drawViewFunction)() = RB_STD_DrawView;

// Where a portal sky was last drawn into the window: frame, viewport and view size, written
// together by RB_RecordPortalSkySurfaces. The -1 matches no real frame, so nothing counts as
// recorded at startup.
int rbSceneRenderTargetPortalSkyFrame = -1;
kaScreenRect rbSceneRenderTargetPortalSkyViewport = {};
int rbSceneRenderTargetPortalSkyWidth = 0;
int rbSceneRenderTargetPortalSkyHeight = 0;
// A window copy left by a portal sky view for the primary view that follows. It is usable only
// while the frame stamp is the current frame and the viewports are equal; taking it sets the stamp
// back to -1.
kaImage *rbPortalSkyBackdropImage = nullptr;
kaScreenRect rbPortalSkyBackdropViewport = {};
int rbPortalSkyBackdropFrame = -1;
int rbSceneRenderTargetBackdropImportedFrame = -1;
const viewDef_s *rbSceneRenderTargetBackdropImportedView = nullptr;
// Names the primary view whose target has to keep far depth, because a portal sky view covered the
// same area earlier in the frame.
int rbSceneRenderTargetPreserveFarDepthFrame = -1;
const viewDef_s *rbSceneRenderTargetPreserveFarDepthView = nullptr;
// Frame in which the scene target's colour was last cleared. A second view bound in the same frame
// finds the stamp equal and keeps what is already there.
int rbSceneRenderTargetClearedFrame = -1;
// The cel depth snapshot and its size. Each capture first resets the stamp to -1, so a capture
// that fails leaves no older snapshot looking current.
int rbCelWorldDepthFrame = -1;
int rbCelWorldDepthWidth = 0;
int rbCelWorldDepthHeight = 0;
kaImage *rbCelWorldDepthImage = nullptr;
bool rbLightGridDepthCompareAvailable = false;
int rbLightGridDepthCompareWidth = 0;
int rbLightGridDepthCompareHeight = 0;
// Finished-depth record. RB_STD_DrawView resets it both before and after the SSAO to cel outline
// steps, so it cannot carry over from one view to the next.
kaImage *rbFinishedDepthImage = nullptr;
const viewDef_s *rbFinishedDepthView = nullptr;
int rbFinishedDepthFrame = -1;
int rbFinishedDepthWidth = 0;
int rbFinishedDepthHeight = 0;
// The last world view that was drawn into a render target, with that target and its frame. Views
// drawn into the window leave this record untouched.
const viewDef_s *rbSceneTargetDepthView = nullptr;
kaRenderTexture *rbSceneTargetDepthViewTarget = nullptr;
int rbSceneTargetDepthViewFrame = -1;
bool rbARB2InteractionBypassFrameBreadcrumbsComplete = false;

// Hands out one state object that lives as long as the program. It keeps its values between views,
// which is why RB_STD_DrawView clears it before the target is chosen.
rbSceneScaleState_t &RB_ViewSceneScaleState() {
	// Made on first use: its hash index is large and most programs never draw a view.
	static rbSceneScaleState_t g_sceneScaleState;
	return g_sceneScaleState;
}

namespace {

const int PORTAL_SKY_VIEW_FLAG = 0x40;
// Compared for equality to recognise a subview surface, whereas SORT_POST_PROCESS is a lower
// bound: a sort of 100 or more counts as post-process.
const float SORT_SUBVIEW = -4.0f;
const float SORT_POST_PROCESS = 100.0f;
const int SHARED_GUI_SCOPE_IN_WORLD = 1;
const int SHARED_AMBIENT_PRE_FOG = 0;
const int SHARED_AMBIENT_POST_FOG = 1;

// Both edges belong to the rectangle, so left 0 and right 639 give 640. Callers test for a width
// of zero or less themselves; the height below already turns an inverted rectangle into 0, while
// bottom equal to top is one row.
int RB_RectWidth(const kaScreenRect &rect) { return rect.right - rect.left + 1; }
int RB_RectHeight(const kaScreenRect &rect) { return rect.bottom <= rect.top ? rect.top - rect.bottom + 1 : 0; }

bool RB_SameRect(const kaScreenRect &a, const kaScreenRect &b) {
	return a.left == b.left && a.bottom == b.bottom && a.right == b.right && a.top == b.top;
}

bool RB_IsPortalSkyView(const viewDef_s *view) { return view != nullptr && (view->viewFlags & PORTAL_SKY_VIEW_FLAG) != 0; }

// Having entities is what separates a 3D world view from other views; world-only steps such as
// portal fades and forced ambient hang on it.
bool RB_IsWorldView(const viewDef_s *view) { return view != nullptr && view->entities != nullptr; }

// Same viewport and the same render-view size: one view drawn exactly over the other.
bool RB_ViewsCoincide(const viewDef_s *a, const viewDef_s *b) {
	return RB_SameRect(a->viewportRect, b->viewportRect) && a->request.width == b->request.width &&
	       a->request.height == b->request.height;
}

// A missing surface or material sorts as 0, which is neither a subview nor a post-process surface,
// so callers need no null checks of their own.
float RB_SurfSort(const drawSurf_s *surf) {
	return surf != nullptr && surf->surfMaterial != nullptr ? surf->surfMaterial->GetSort() : 0.0f;
}

// The first surface that sorts as a post-process surface; count when there is none.
int RB_PostProcessBoundary(drawSurf_s **surfs, int count) {
	for (int i = 0; i < count; i++) {
		if (RB_SurfSort(surfs[i]) >= SORT_POST_PROCESS) {
			return i;
		}
	}
	return count;
}

void RB_ClearLightGridDepthCompare() {
	rbLightGridDepthCompareAvailable = false;
	rbLightGridDepthCompareWidth = 0;
	rbLightGridDepthCompareHeight = 0;
}

void RB_ResetFinishedDepth() {
	rbFinishedDepthImage = nullptr;
	rbFinishedDepthView = nullptr;
	rbFinishedDepthFrame = -1;
	rbFinishedDepthWidth = 0;
	rbFinishedDepthHeight = 0;
}

// True means the classic pass must not draw. The caller then reports the pass through
// R_ModernGLExecutor_RecordLegacyPassSkipped.
bool RB_ModernOwns(renderPassCategory_t pass, const viewDef_s *view) {
	return R_ModernGLExecutor_LegacyPassCanSkipForView(pass, view);
}

bool RB_ARB2BypassActive() { return tr.backEndRenderer == BACKEND_ARB2 && glConfig.bypassesInteractions; }

// A breadcrumb of the bypassed interaction frame, recorded until one whole frame had them.
void RB_ARB2BypassBreadcrumb(rendererStartupPhase_e phase) {
	if (!RB_ARB2BypassActive()) {
		rbARB2InteractionBypassFrameBreadcrumbsComplete = false;
		return;
	}
	if (!rbARB2InteractionBypassFrameBreadcrumbsComplete) {
		R_RecordRendererStartupPhase(phase);
	}
}

// What the scene render target section decided for the view.
struct rbSceneTargetDecision_t {
	bool bound;   // the scene target was made current
	bool present; // and is presented at the end
	bool inlined; // drawn into the super view's scene target
};

// Only a portal sky view drawn straight into the window is recorded, and one surface with a skybox
// or wobble-sky texgen is enough. Without such a surface the earlier record stays, recognisable by
// its old frame number.
void RB_RecordPortalSkySurfaces(const viewDef_s *view, drawSurf_s **surfs, int count) {
	if (!RB_IsPortalSkyView(view) || backEnd.currentRenderTargets[0] != nullptr || count <= 0) {
		return;
	}
	for (int i = 0; i < count; i++) {
		const kaMaterial *material = surfs[i] != nullptr ? surfs[i]->surfMaterial : nullptr;
		if (material == nullptr) {
			continue;
		}
		const texCoordGen_t texgen = material->Texgen();
		if (texgen == TEXGEN_SKYBOX || texgen == TEXGEN_WOBBLE_SKY) {
			rbSceneRenderTargetPortalSkyFrame = backEnd.frameCount;
			rbSceneRenderTargetPortalSkyViewport = view->viewportRect;
			rbSceneRenderTargetPortalSkyWidth = view->request.width;
			rbSceneRenderTargetPortalSkyHeight = view->request.height;
			return;
		}
	}
}

// A subview may share its super view's target only if it covers exactly the same viewport at the
// same size and its source surface has the subview sort. Any current render target or an x-ray
// view rules it out.
bool RB_IsInlineSubview(const viewDef_s *view) {
	const viewDef_s *super = view->parentView;
	const drawSurf_s *source = view->subviewSource;
	if (backEnd.currentRenderTargets[0] != nullptr || super == nullptr || source == nullptr || !view->subview ||
	    view->xray) {
		return false;
	}
	return RB_SurfSort(source) == SORT_SUBVIEW && RB_IsMainScenePostProcessView(super) && RB_ViewsCoincide(view, super);
}

// Takes the temporal jitter out of a view drawn without the scene target, which cannot resolve it;
// the history it was jittered for is useless.
void RB_RemoveTemporalJitter(const viewDef_s *view, rbSceneScaleState_t &state) {
	const int width = RB_RectWidth(view->viewportRect), height = RB_RectHeight(view->viewportRect);
	// The jitterRemoved test keeps a second call from subtracting twice and from saving the
	// already changed values as the originals.
	if (!view->temporalJittered || state.jitterRemoved || width <= 0 || height <= 0) {
		return;
	}
	// This writes into the view's own matrix, not a copy, so RB_STD_DrawView has to put the two
	// saved values back when it is done.
	float *projection = const_cast<viewDef_s *>(view)->projectionMat;
	state.savedJitterOffset[0] = projection[8];
	state.savedJitterOffset[1] = projection[9];
	state.jitterRemoved = true;
	// Normalised device coordinates span 2 units across the viewport, so one pixel is 2 / width. A
	// jitter of 0.25 pixel in a viewport 1000 wide takes 0.0005 off this element.
	projection[8] -= 2.0f * view->temporalJitter[0] / static_cast<float>(width);
	projection[9] -= 2.0f * view->temporalJitter[1] / static_cast<float>(height);
	// A view that was jittered for another history generation must not throw away the history in
	// use now.
	if (view->temporalGeneration == R_TemporalPresentation_HistoryGeneration()) {
		R_TemporalPresentation_InvalidateHistory("OpenGL temporal scene target unavailable");
	}
}

// Picks the image to be drawn under the view in a fresh scene target: the copy a portal sky view
// left this frame if its viewport matches, otherwise a new copy of the window. Null means the view
// needs no backdrop or cannot have one, as with tiled drawing.
kaImage *RB_SceneTargetBackdrop(const viewDef_s *view) {
	if (view == nullptr || globalImages == nullptr || backEnd.currentRenderTargets[0] != nullptr ||
	    tr.tiledViewport[0] != 0 || tr.tiledViewport[1] != 0 || R_ModernGLExecutor_PBRLinearSceneActive() ||
	    !RB_ShouldPreserveSceneRenderTargetFarDepth(view)) {
		return nullptr;
	}
	if (rbPortalSkyBackdropFrame == backEnd.frameCount && rbPortalSkyBackdropImage != nullptr &&
	    RB_SameRect(rbPortalSkyBackdropViewport, view->viewportRect)) {
		// The copy belongs to one primary view; another one of the frame copies anew.
		rbPortalSkyBackdropFrame = -1;
		return rbPortalSkyBackdropImage;
	}
	return RB_CopyWindowToPortalSkyBackdrop(view->viewportRect);
}

// Makes the scene render target current for the view; false when it refuses, and then nothing is
// current and the view draws into the window.
bool RB_BindSceneRenderTarget(const viewDef_s *view, kaImage *backdrop, bool inlined) {
	rbSceneScaleState_t &state = RB_ViewSceneScaleState();
	backEnd.currentRenderTargets[0] = rbSceneRenderTexture;
	backEnd.currentRenderTargets[1] = nullptr;
	int width = 0, height = 0, percent = 100;
	// Either branch sets the scale state, so the view never runs with scaling left from an earlier
	// binding.
	if (RB_ComputeScaledSceneSize(view, width, height, &percent)) {
		RB_BeginSceneScalingToExtent(state, width, height, percent);
	} else {
		RB_ClearSceneScaleState(state);
	}
	if (r_glWindowViewMultisample.GetInteger() == 2 && RB_IsWorldView(view)) {
		common->Printf("GL window view: %dx%d drawn in the renderer's scene target (%d samples, inline subview %d)\n",
		               RB_RectWidth(view->viewportRect), RB_RectHeight(view->viewportRect), rbSceneRenderTextureSamples,
		               inlined ? 1 : 0);
	}
	if (!rbSceneRenderTexture->MakeCurrent()) {
		// A refused framebuffer left the window bound; presenting it would copy the window onto itself.
		backEnd.currentRenderTargets[0] = nullptr;
		kaRenderTexture::BindNull();
		return false;
	}
	// Only the first view to bind the target in a frame clears it. An inline subview's picture
	// therefore survives when its super view binds the same target afterwards.
	if (rbSceneRenderTargetClearedFrame != backEnd.frameCount) {
		rbSceneRenderTargetClearedFrame = backEnd.frameCount;
		float color[4];
		if (RB_FrameClearColor(color)) {
			GL_State(GLS_DEPTH_ALWAYS);
			// glClear obeys the scissor rectangle, so the test is switched off for the clear to
			// reach the whole target and then put back as it was found.
			const bool scissored = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
			glDisable(GL_SCISSOR_TEST);
			glClearColor(color[0], color[1], color[2], color[3]);
			glClear(GL_COLOR_BUFFER_BIT);
			if (scissored) {
				glEnable(GL_SCISSOR_TEST);
			}
		}
	}
	// Has to come after the clear, which would otherwise wipe the backdrop. The frame and view are
	// noted so that other code can tell the import took place.
	if (backdrop != nullptr && backEnd.currentRenderTargets[0] == rbSceneRenderTexture) {
		const kaScreenRect &viewport = view->viewportRect;
		RB_VR_DrawImageRect(backdrop, viewport.left, viewport.bottom, RB_RectWidth(viewport), RB_RectHeight(viewport),
		                    0.0f, 0.0f, 1.0f, 1.0f);
		rbSceneRenderTargetBackdropImportedFrame = backEnd.frameCount;
		rbSceneRenderTargetBackdropImportedView = view;
	}
	return true;
}

// Decides where the view draws. An inline subview tries its super view's target first; if that
// cannot be made, or the view is not inline, it tries a target of its own when it asked for one.
// If nothing binds, the view draws into the window, with its temporal jitter removed if it had
// requested a target.
rbSceneTargetDecision_t RB_SetUpSceneRenderTarget(const viewDef_s *view, rbWindowViewState_t &windowView) {
	rbSceneScaleState_t &state = RB_ViewSceneScaleState();
	rbSceneTargetDecision_t decision = {false, false, false};
	const bool noTarget = backEnd.currentRenderTargets[0] == nullptr;
	const bool requests = noTarget && RB_ViewRequestsSceneRenderTarget(view);

	const bool inlineSubview = RB_IsInlineSubview(view);
	const bool superRequests = inlineSubview && RB_ViewRequestsSceneRenderTarget(view->parentView);
	int extentWidth = 0, extentHeight = 0, extentPercent = 100;
	const bool extentFound = RB_FeedbackSceneTargetScalingExtent(view, extentWidth, extentHeight, extentPercent);

	const viewDef_s *primary = R_SubmittedPrimaryView();
	// A portal sky drawn exactly under the primary view lies behind it. The mark is set on the
	// primary, not on this view, because it is the primary's target that must keep far depth.
	if (RB_IsPortalSkyView(view) && noTarget && primary != nullptr && primary != view && !RB_IsPortalSkyView(primary) &&
	    RB_ViewRequestsSceneRenderTarget(primary) && RB_ViewsCoincide(view, primary)) {
		rbSceneRenderTargetPreserveFarDepthView = primary;
		rbSceneRenderTargetPreserveFarDepthFrame = backEnd.frameCount;
	}

	bool bind = false, backdropWanted = false, scalingBegun = false;
	bool ownTarget = requests;
	// The target is made for the super view, since both views share it and the super view draws
	// into it later.
	if (superRequests) {
		if (RB_EnsureSceneRenderTexture(view->parentView)) {
			decision.inlined = true;
			bind = true;
			backdropWanted = requests;
			// A view drawn inline into its super view's target is presented only when it asked for
			// a target of its own.
			decision.present = requests;
			// Stops the block below from setting up a second target. If the super view's target
			// fails, ownTarget keeps its value and the view can still try for itself.
			ownTarget = false;
		} else if (extentFound) {
			RB_BeginSceneScalingToExtent(state, extentWidth, extentHeight, extentPercent);
			scalingBegun = true;
		}
	}
	if (ownTarget) {
		if (RB_EnsureSceneRenderTexture(view)) {
			bind = true;
			backdropWanted = true;
			decision.present = true;
		} else {
			// The failed inline attempt above may already have begun scaling, and it must not
			// begin twice for one view.
			if (extentFound && !scalingBegun) {
				RB_BeginSceneScalingToExtent(state, extentWidth, extentHeight, extentPercent);
			}
			RB_RemoveTemporalJitter(view, state);
		}
	}
	if (bind && rbSceneRenderTexture != nullptr) {
		kaImage *backdrop = backdropWanted ? RB_SceneTargetBackdrop(view) : nullptr;
		decision.bound = RB_BindSceneRenderTarget(view, backdrop, decision.inlined);
		if (!decision.bound && requests) {
			// A refused target is as unavailable as a missing one.
			RB_RemoveTemporalJitter(view, state);
		}
	}
	// The view goes to the window, so there is nothing to present or release at the end.
	// RB_STD_DrawView closes windowView if this call made it active.
	if (!decision.bound) {
		decision.present = false;
		decision.inlined = false;
		RB_WindowView_BeginView(view, windowView);
	}
	// Must follow the choice of target, because it reads the sample count from the current render
	// target.
	RB_PublishViewSamples(view);
	return decision;
}

// The world-only depth the cel outlines of the world compare against.
void RB_CaptureCelWorldDepth(const viewDef_s *view, drawSurf_s **surfs, int count) {
	rbCelWorldDepthFrame = -1;
	rbCelWorldDepthWidth = 0;
	rbCelWorldDepthHeight = 0;
	if (!RB_CelWorldOutlineRequestedForCurrentView() || globalImages == nullptr) {
		return;
	}
	const kaScreenRect &viewport = view->viewportRect;
	const int width = RB_RectWidth(viewport), height = RB_RectHeight(viewport);
	if (RB_EnsureSSAODepthScratchImage(rbCelWorldDepthImage, "_celWorldDepth", width, height) == nullptr) {
		return;
	}
	RB_LogComment("---------- RB_CaptureCelWorldDepthImage ----------\n");
	// The depth fill also writes black, and this pass is wanted for its depth alone.
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	const int filled = RB_STD_FillDepthBufferFiltered(surfs, count, RB_CelWorldDepthSurfFilter);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	if (filled == 0) {
		RB_ReportCelWorldOutlineSkip("no world surfaces passed the depth snapshot filter");
	} else if (rbCelWorldDepthImage != nullptr &&
	           rbCelWorldDepthImage->CopyDepthbuffer(viewport.left, viewport.bottom, width, height)) {
		rbCelWorldDepthFrame = backEnd.frameCount;
		rbCelWorldDepthWidth = width;
		rbCelWorldDepthHeight = height;
	}
	// Runs even if no surface passed or the copy failed, because the filtered fill has already
	// been attempted in the view's own depth.
	RB_RestoreAfterSSAOWorldDepthCapture();
	RB_BeginDrawingView();
}

// Copies the depth for the light grid pass and notes its size. The record is cleared first, so
// each early return leaves the comparison unavailable.
void RB_CaptureLightGridDepth(const viewDef_s *view) {
	RB_ClearLightGridDepthCompare();
	if (!r_useLightGrid.GetBool() || !glConfig.hasGlsl || view == nullptr || globalImages == nullptr) {
		return;
	}
	kaImage *depth = globalImages->GetImage("_currentDepth");
	if (depth == nullptr) {
		return;
	}
	if (!rbLightGridIndirectStageInitialized) {
		RB_InitLightGridIndirectStage();
	}
	const int width = RB_RectWidth(view->viewportRect), height = RB_RectHeight(view->viewportRect);
	if (!RB_LightGridIndirectProgramValid() || width <= 0 || height <= 0) {
		return;
	}
	RB_CaptureCurrentDepthImage(width, height);
	if (backEnd.currentDepthCopied) {
		rbLightGridDepthCompareAvailable = true;
		// Prefers the image's own size, which may differ from the viewport: an image 1024 wide for
		// a viewport of 800 records 1024. The viewport size stands in when the image has none.
		rbLightGridDepthCompareWidth = depth->opts.width >= 1 ? depth->opts.width : width;
		rbLightGridDepthCompareHeight = depth->opts.height >= 1 ? depth->opts.height : height;
	}
}

// Post-process surfaces go to the shared authored-post drawer when its record of the view is still
// undecided for GL and it takes them.
bool RB_SharedAuthoredPostTakes(const viewDef_s *view, drawSurf_s **surfs, int first, int count) {
	if (!r_rendererSharedCinematicPost.GetBool()) {
		return false;
	}
	const classicCinematicPostDomainView_s *record = R_ClassicCinematicPostDomain_FindAuthoredPostView(view);
	if (record == nullptr || record->state[CLASSIC_DOMAIN_GL] != CLASSIC_DOMAIN_PENDING) {
		return false;
	}
	return RB_DrawSharedAuthoredPostView(view, surfs, first, count);
}

} // namespace

// Publishes the sample count of the main scene. A main scene view records where it draws; another
// view, or one drawn for a screenshot or tile, publishes the last record again, provided the GL
// context is still the same.
void RB_PublishViewSamples(const viewDef_s *view) {
	rbWindowViewSamples_t &record = backEnd.windowViewSamples;
	bool applies = false;
	if (RB_IsMainScenePostProcessView(view) && !tr.takingScreenshot && tr.tiledViewport[0] == 0 &&
	    tr.tiledViewport[1] == 0) {
		kaRenderTexture *target =
		    backEnd.currentRenderTargets[0] != nullptr ? backEnd.currentRenderTargets[0] : R_GetDefaultRenderTarget();
		// No target at all means the window's own framebuffer. Its sample count is not stored but
		// asked for at each publish.
		if (target == nullptr) {
			record.fromDefaultFramebuffer = true;
			record.samples = 0;
		} else {
			const kaImage *color = target->NumColorImages() > 0 ? target->GetColorImage(0) : nullptr;
			record.fromDefaultFramebuffer = false;
			record.samples = color != nullptr && color->opts.numSamples > 0 ? color->opts.numSamples : 0;
		}
		record.contextGeneration = tr.glContextGeneration;
		applies = true;
	} else {
		// A record made under an earlier context says nothing about the present one, so it is
		// ignored.
		applies = record.contextGeneration == tr.glContextGeneration;
	}
	if (!applies) {
		return;
	}
	// A colour image with 4 samples publishes 4, and a target without a colour image publishes 0.
	// A negative count is treated as unknown and not published.
	const int samples = record.fromDefaultFramebuffer ? R_DefaultFramebufferSamples() : record.samples;
	if (samples >= 0) {
		R_PublishMainSceneSamples(samples);
	}
}

// Expects backEnd.viewDef to be set and does nothing without it. The order of the passes matters:
// lights test against the filled depth, fog splits the ambient passes in two, and post-process
// surfaces read a scene that is otherwise finished.
void RB_STD_DrawView() {
	RB_LogComment("---------- RB_STD_DrawView ----------\n");
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	// Opaque receivers are lit where their depth equals what the depth fill laid down.
	backEnd.depthFunc = GLS_DEPTH_EQUAL;
	RB_GLPBR_BeginView();
	RB_ClearLightGridDepthCompare();

	drawSurf_s **surfs = const_cast<drawSurf_s **>(view->surfaces);
	// A null surface list becomes a count of 0, so the loops and passes below need no separate
	// test.
	const int count = surfs != nullptr ? view->surfaceCount : 0;
	const bool worldView = RB_IsWorldView(view);
	RB_RecordPortalSkySurfaces(view, surfs, count);

	rbSceneScaleState_t &scale = RB_ViewSceneScaleState();
	RB_ClearSceneScaleState(scale);

	rbWindowViewState_t windowView;
	const rbSceneTargetDecision_t target = RB_SetUpSceneRenderTarget(view, windowView);

	const bool specialEffects = glConfig.hasGlsl && rbMOSpecialCommandFrame == backEnd.frameCount;
	if (specialEffects) {
		RB_DisplaySpecialEffects(view->entities, true);
	}
	RB_BeginDrawingView();
	// Kept now because presenting or releasing the target may leave currentRenderTargets[0] null
	// by the time the depth record is written at the end.
	kaRenderTexture *drawingTarget = backEnd.currentRenderTargets[0];
	const bool classicDepth = !RB_ModernOwns(RPC_DEPTH, view);
	// Both snapshots hold world depth only, so they are taken before the full fill adds the
	// remaining surfaces.
	RB_CaptureSSAOWorldDepthImage(surfs, count, classicDepth);
	RB_CaptureCelWorldDepth(view, surfs, count);
	RB_DetermineLightScale();

	if (!classicDepth) {
		R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_DEPTH);
	} else {
		RB_STD_FillDepthBuffer(surfs, count);
		RB_TakeDeferredSSAOWorldDepth();
	}
	RB_PrepareSSAOIndirectField();
	// Comes after the depth fill, since it copies the depth as it stands at this moment.
	RB_CaptureLightGridDepth(view);
	if (glConfig.hasGlsl && rbMOSpecialCommandFrame == backEnd.frameCount) {
		RB_DisplaySpecialEffects(view->entities, false);
	}
	RB_Volumetric_GL_BeginView(view);

	if (RB_ModernOwns(RPC_ARB2_INTERACTION, view)) {
		R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_ARB2_INTERACTION);
		RB_Volumetric_GL_DeclineView("modern-interaction-owner");
		if (RB_ModernOwns(RPC_SHADOW_MAP, view)) {
			R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_SHADOW_MAP);
		}
		if (RB_ModernOwns(RPC_STENCIL_SHADOW, view)) {
			R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_STENCIL_SHADOW);
		}
	} else {
		if (worldView && classicDepth) {
			RB_ARB2_DumpInteractionsForTest(view, surfs, count, RB_STD_FillDepthBuffer);
		}
		RB_ARB2_DrawInteractions();
	}
	RB_ReportAppleGL21RouteCounters();

	if (RB_ARB2BypassActive()) {
		// The bypassed lights left no shadow counts in the stencil and no overbright to scale.
		RB_ARB2BypassBreadcrumb(RENDERER_STARTUP_ARB2_BYPASS_LIGHT_SCALE_SKIPPED);
	} else {
		rbARB2InteractionBypassFrameBreadcrumbsComplete = false;
		// The passes after the lights test nothing against the shadow counts the lights left: the
		// stencil goes back to passing everywhere at the clear value.
		glStencilFunc(GL_ALWAYS, 128, 255);
		// An overbright of 1 would scale the picture by nothing, so the pass is left out.
		if (backEnd.overBright != 1.0f && !r_skipLightScale.GetBool()) {
			RB_STD_LightScale();
		}
	}

	if (r_portalsDistanceCull.GetBool() && worldView && view->world != nullptr) {
		view->world->RenderPortalFades();
	}
	if (r_rendererSharedInWorldGui.GetBool()) {
		RB_DrawSharedGuiViewForScope(view, SHARED_GUI_SCOPE_IN_WORLD);
	}
	// Decided once and used on both sides of the fog, so the same drawer handles the pre-fog and
	// post-fog phases.
	const bool sharedAmbient = r_rendererSharedWorldAmbient.GetBool() && RB_SharedWorldAmbientGLPreflightView(view);

	// Pre-fog ambient passes, or their shared or modern replacements.
	int boundary = 0;
	// Both values are carried across the fog step: they tell the post-fog section whether the
	// modern executor drew the ambient passes and whether classic surfaces are still waiting.
	bool modernAmbient = false, postFogFeedback = false;
	if (sharedAmbient) {
		// The shared drawer does not need the boundary here, but the outlines, visibility effects
		// and post-process surfaces further down do.
		boundary = RB_PostProcessBoundary(surfs, count);
		RB_DrawSharedWorldAmbientPhase(SHARED_AMBIENT_PRE_FOG);
	} else if (count == 0) {
		if (RB_ModernOwns(RPC_AMBIENT, view)) {
			R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_AMBIENT);
			modernAmbient = true;
		}
	} else {
		boundary = RB_PostProcessBoundary(surfs, count);
		if (RB_ModernOwns(RPC_AMBIENT, view)) {
			// The modern executor draws the ambient passes, except those that read back what the
			// classic passes drew; those need its composed scene first.
			bool preFogFeedback = false;
			// Goes through the whole range without stopping at the first hit, because both answers
			// are needed.
			for (int i = 0; i < boundary; i++) {
				preFogFeedback = preFogFeedback || RB_DrawSurfNeedsPreFogLegacyFeedback(surfs[i]);
				postFogFeedback = postFogFeedback || RB_DrawSurfNeedsPostFogLegacyFeedback(surfs[i]);
			}
			if (preFogFeedback || postFogFeedback) {
				R_ModernGLExecutor_ComposeVisibleSceneForPost();
				// Composing changed the scene, so earlier copies of colour and depth are stale.
				// Clearing the flags marks them as not taken, and the surfaces that read them get
				// the composed picture.
				backEnd.currentRenderCopied = 0;
				backEnd.currentDepthCopied = 0;
				if (preFogFeedback) {
					RB_STD_DrawShaderPasses(surfs, boundary, RB_DrawSurfNeedsPreFogLegacyFeedback);
				}
			}
			R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_AMBIENT);
			modernAmbient = true;
		} else if (boundary > 0) {
			RB_STD_DrawShaderPasses(surfs, boundary, RB_DrawSurfIsPreFogMaterialPass);
		}
	}

	R_ModernGLExecutor_ComposeVisibleSceneForPost();
	if (!RB_ModernOwns(RPC_LIGHT_GRID, view)) {
		RB_STD_LightGridIndirect();
	} else {
		R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_LIGHT_GRID);
	}
	RB_ARB2BypassBreadcrumb(RENDERER_STARTUP_ARB2_BYPASS_AMBIENT_RESCUE);

	const float forcedAmbient = RB_STD_ForceAmbientValue();
	if (forcedAmbient > 0.0f && worldView) {
		RB_STD_ForceAmbient(forcedAmbient);
	}
	// Given only the surfaces before the boundary, so post-process surfaces get neither visibility
	// effects nor these outlines.
	RB_STD_DrawPlayerVisibilityEffects(surfs, boundary);
	RB_STD_DrawCelOutlines(surfs, boundary);
	RB_ARB2BypassBreadcrumb(RENDERER_STARTUP_ARB2_BYPASS_FRAME_TAIL);
	if (RB_ARB2BypassActive()) {
		rbARB2InteractionBypassFrameBreadcrumbsComplete = true;
	}
	RB_Volumetric_GL_Composite();

	if (RB_ModernOwns(RPC_FOG_BLEND, view)) {
		R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_FOG_BLEND);
	} else {
		if (r_rendererSharedWorldFogBlend.GetBool() && RB_ClassicFogBlend_PreflightView(view)) {
			RB_ClassicFogBlend_GLDrawPreparedView(view, true, 0, -1, -1);
		} else {
			RB_STD_FogAllLights();
		}
		// Fog has just changed the picture, so a surface that samples the scene after this point
		// needs a new copy.
		backEnd.currentRenderCopied = 0;
		backEnd.currentDepthCopied = 0;
	}

	if (sharedAmbient) {
		RB_DrawSharedWorldAmbientPhase(SHARED_AMBIENT_POST_FOG);
	} else if (modernAmbient) {
		// The executor has drawn the rest; only the surfaces that read back the fogged scene are
		// left, and they were held back from the pre-fog section for this.
		if (postFogFeedback) {
			backEnd.currentRenderCopied = 0;
			backEnd.currentDepthCopied = 0;
			RB_STD_DrawShaderPasses(surfs, boundary, RB_DrawSurfNeedsPostFogLegacyFeedback);
		}
	} else if (boundary > 0) {
		RB_STD_DrawShaderPasses(surfs, boundary, RB_DrawSurfIsPostFogMaterialPass);
	}

	RB_ResetFinishedDepth();
	RB_CaptureSceneRenderTargetPreserveDepthImage();
	RB_STD_SSAO();
	RB_STD_MotionBlur();
	RB_STD_Bloom();
	RB_STD_CelWorldOutline();
	RB_ResetFinishedDepth();

	// Drawn after bloom and the outlines. With a boundary of 7 in a list of 10, the last 3
	// surfaces are drawn here, starting at surfs + 7.
	if (boundary < count && !RB_SharedAuthoredPostTakes(view, surfs, boundary, count - boundary)) {
		RB_STD_DrawShaderPasses(surfs + boundary, count - boundary, nullptr);
	}

	RB_STD_Underwater();
	RB_RenderDebugTools(surfs, count);
	RB_RestoreSceneScaling(scale);

	// Checks the current target again, because the decision was made before all the passes ran.
	// Only the scene target itself may be presented.
	if (target.present && rbSceneRenderTexture != nullptr && backEnd.currentRenderTargets[0] == rbSceneRenderTexture) {
		RB_PresentSceneRenderTarget(view, scale);
	}

	// Put back after the last pass that could use the matrix, so the view leaves with the
	// projection it came with.
	if (scale.jitterRemoved) {
		scale.jitterRemoved = false;
		float *projection = const_cast<viewDef_s *>(view)->projectionMat;
		projection[8] = scale.savedJitterOffset[0];
		projection[9] = scale.savedJitterOffset[1];
	}
	// An inline subview must let go of the shared target. If it stayed current, the super view
	// would find a target already set and would not request the scene target itself.
	if (target.inlined && rbSceneRenderTexture != nullptr && backEnd.currentRenderTargets[0] == rbSceneRenderTexture) {
		backEnd.currentRenderTargets[0] = nullptr;
		backEnd.currentRenderTargets[1] = nullptr;
		kaRenderTexture::BindNull();
	}
	if (windowView.active) {
		RB_WindowView_EndView(windowView);
	}

	// Saves the window now that the sky is in it, for RB_SceneTargetBackdrop to pick up when the
	// primary view binds its target. It is worth copying only if the primary will ask for a
	// target.
	if (RB_IsPortalSkyView(view) && globalImages != nullptr && backEnd.currentRenderTargets[0] == nullptr &&
	    tr.tiledViewport[0] == 0 && tr.tiledViewport[1] == 0 && !R_ModernGLExecutor_PBRLinearSceneActive()) {
		const viewDef_s *primary = R_SubmittedPrimaryView();
		if (primary != nullptr && RB_ViewRequestsSceneRenderTarget(primary)) {
			rbPortalSkyBackdropImage = RB_CopyWindowToPortalSkyBackdrop(view->viewportRect);
			if (rbPortalSkyBackdropImage != nullptr) {
				rbPortalSkyBackdropViewport = view->viewportRect;
				rbPortalSkyBackdropFrame = backEnd.frameCount;
			}
		}
	}
	// Uses the target remembered from the start of drawing, which is the one holding this view's
	// depth.
	if (worldView && drawingTarget != nullptr) {
		rbSceneTargetDepthView = view;
		rbSceneTargetDepthViewTarget = drawingTarget;
		rbSceneTargetDepthViewFrame = backEnd.frameCount;
	}
	GL_State(0);
}
