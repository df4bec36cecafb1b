#pragma once

#include <cstdint>

#include "renderer/images/Image.h"

class kaRenderTexture;
struct viewDef_s;

/*
	The window view: a 3D view drawn straight into a single-sample window is redirected into a
	multisampled copy of the window rectangle and blitted back at the end of the view, so it gets
	the antialiasing a multisampled window would give it.
*/

// The view drawer keeps one of these on its stack for the view being drawn.
struct rbWindowViewState_t {
	bool active = false;
	bool subview = false;
	// The copied window rectangle, in window pixels.
	int x = 0;
	int y = 0;
	int width = 0;
	int height = 0;
	// The window's draw buffer when the view began; also its read buffer meanwhile.
	uint32_t savedDrawBuffer = 0;
	// Whether multisample rasterisation was on when the view began (the back end's default state
	// leaves it off; without it a multisampled target gets one sample's value in every sample).
	bool savedMultisample = false;
};

// The multisampled target over "_glWindowViewColor" and "_glWindowViewDepth", and the single-sample
// resolve target over "_glWindowViewResolve"; null until made.
extern kaRenderTexture *rbWindowViewRenderTexture;
extern kaRenderTexture *rbWindowViewResolveRenderTexture;

// A clamped single-level 2D scratch image for a target (samples 0 for single-sample); null without
// an image manager or when it could not be made.
kaImage *RB_TargetScratchImage(const char *name, textureFormat_t format, int width, int height, int samples,
                               textureFilter_t filter, textureUsage_t usage);
// Makes, or resizes, the RGBA16F scratch image `name` and the render texture drawing into it (labelled
// `label`); false when either cannot be used at that size. A target over another image is destroyed.
bool RB_EnsureScratchRenderTarget(const char *name, const char *label, kaImage *&image, kaRenderTexture *&target,
                                  int width, int height, textureFilter_t filter = TF_LINEAR);
// Destroys a target and forgets it wherever the back end still names it current.
void RB_DestroyScratchRenderTarget(kaRenderTexture *&target);

// Whether the view is the frame's main scene, the one the post effects and sample publication
// belong to.
bool RB_IsMainScenePostProcessView(const viewDef_s *view);

// Makes (or keeps) the multisampled target of the window's size; false, with a one-time warning,
// when it cannot be made.
bool RB_WindowView_EnsureTarget(int width, int height, int samples);
// Blits the state's window rectangle from the read to the draw framebuffer.
void RB_WindowView_Blit(const rbWindowViewState_t &state);
void RB_WindowView_PrintSamplePositions(const char *label, int samples);
void RB_WindowView_MirrorSamplePositions(unsigned framebuffer, int samples);

// The view drawer's window-view begin and end: redirects the current view into the multisampled
// target when the window cannot antialias it, and resolves it back into the window.
void RB_WindowView_BeginView(const viewDef_s *view, rbWindowViewState_t &state);
void RB_WindowView_EndView(rbWindowViewState_t &state);

// Destroys both targets and forgets their images, sizes, mirrored framebuffer and warning.
void RB_WindowView_DestroyTargets();
// Test hooks: the point at which making the target fails, as a driver or the image manager may
// make it fail; and a reset to the state of a process that has made no target and warned nothing.
enum rbWindowViewFault_t {
	RB_WINDOW_VIEW_NO_FAULT,
	RB_WINDOW_VIEW_NO_IMAGES,         // the scratch images cannot be made
	RB_WINDOW_VIEW_SINGLE_SAMPLE,     // the colour image comes back single-sample
	RB_WINDOW_VIEW_INCOMPLETE,        // the multisampled framebuffer cannot be completed
	RB_WINDOW_VIEW_INCOMPLETE_RESOLVE // the resolve framebuffer cannot be completed
};
extern rbWindowViewFault_t rbWindowViewTestFault;
void RB_WindowView_ResetForTest();
