#pragma once

#include "engine/cvars/CVar.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "renderer/world/view/ScreenRect.h"

/*
	The back end's view drawing: the settings and the state it keeps across views, constructed at
	program start, and the drawing of one 3D view, pass by pass in one fixed order, into the scene
	render target or the window (through the multisampled window view when the window cannot
	antialias it).
*/

// Draws backEnd's current 3D view, which has at least one surface. Leaves GL_State(0) applied, the
// scene render target unbound when it bound it, and the window view resolved.
void RB_STD_DrawView();
// What RB_DrawView draws a view with: RB_STD_DrawView, or what a test puts in its place.
extern void (*rb_drawViewFunction)();

// One rectangle the scene scaling changed, with the value it is restored to.
struct rbScaledRect_t {
	kaScreenRect *rect;
	kaScreenRect saved;
};

struct rbSceneScaleState_t {
	bool active = false;
	// The view drawer took the temporal jitter out of the projection and must put it back.
	bool jitterRemoved = false;
	int32_t framePercent = 0;
	int32_t viewPercent = 0;
	int32_t viewportWidth = 0;
	int32_t viewportHeight = 0;
	int32_t scaledWidth = 0;
	int32_t scaledHeight = 0;
	// Projection elements 8 and 9 before the jitter was removed.
	float savedJitterOffset[2] = {0.0f, 0.0f};
	// The viewport and scissor before scaling: where the scaled scene is presented.
	kaScreenRect savedViewport = {};
	kaScreenRect savedScissor = {};
	kaList<rbScaledRect_t> scaledRects;
	// scaledRects by rectangle address.
	kaHashIndex scaledRectIndex{1024, 1024};
};

extern rbSceneScaleState_t rbModernSceneScaleState;
extern kaList<int> rbLightGridResidencyLastTouched;

// The scene scaling of the view being drawn, made on first use.
rbSceneScaleState_t &RB_ViewSceneScaleState();

class kaImage;
class kaRenderTexture;
struct viewDef_s;

// The view drawer's records across the views of a frame. A frame-stamped record holds only while its
// frame equals backEnd's frame count; -1 marks it invalid.
// A portal-sky view of this frame drew sky surfaces into that viewport at that render-view size.
extern int rbSceneRenderTargetPortalSkyFrame;
extern kaScreenRect rbSceneRenderTargetPortalSkyViewport;
extern int rbSceneRenderTargetPortalSkyWidth;
extern int rbSceneRenderTargetPortalSkyHeight;
// The window behind a portal-sky view, copied for the primary view's scene target.
extern kaImage *rbPortalSkyBackdropImage;
extern kaScreenRect rbPortalSkyBackdropViewport;
extern int rbPortalSkyBackdropFrame;
// A backdrop was drawn into the scene target for that view.
extern int rbSceneRenderTargetBackdropImportedFrame;
extern const viewDef_s *rbSceneRenderTargetBackdropImportedView;
// The primary view that must keep the far depth of a portal-sky view drawn before it.
extern int rbSceneRenderTargetPreserveFarDepthFrame;
extern const viewDef_s *rbSceneRenderTargetPreserveFarDepthView;
// The frame in which the scene target was last cleared.
extern int rbSceneRenderTargetClearedFrame;
// The world-only depth for the cel world outlines ("_celWorldDepth").
extern int rbCelWorldDepthFrame;
extern int rbCelWorldDepthWidth;
extern int rbCelWorldDepthHeight;
extern kaImage *rbCelWorldDepthImage;
// "_currentDepth" holds this view's depth for the light-grid pass.
extern bool rbLightGridDepthCompareAvailable;
extern int rbLightGridDepthCompareWidth;
extern int rbLightGridDepthCompareHeight;
// The finished depth the post passes read; cleared before and after them.
extern kaImage *rbFinishedDepthImage;
extern const viewDef_s *rbFinishedDepthView;
extern int rbFinishedDepthFrame;
extern int rbFinishedDepthWidth;
extern int rbFinishedDepthHeight;
// The last world view drawn into a render target, and that target.
extern const viewDef_s *rbSceneTargetDepthView;
extern kaRenderTexture *rbSceneTargetDepthViewTarget;
extern int rbSceneTargetDepthViewFrame;
// The start-up breadcrumbs of the ARB2 interaction bypass were recorded for one whole frame.
extern bool rbARB2InteractionBypassFrameBreadcrumbsComplete;

// Where the main scene's samples came from: recorded for the main scene view, reused by the other
// views of the same GL context, and published as the effective sample count.
void RB_PublishViewSamples(const viewDef_s *view);

class kaBounds;
// Immediate drawing of debug tools: the edges of a box.
void RB_DrawBounds(const kaBounds &bounds);
