/*
 * Redirects a world view drawn to a single-sample window into a multisampled target of the
 * window's size, then copies the finished rectangle back. RB_WindowView_BeginView checks that the
 * window can be redirected, copies the view's rectangle into the target and makes that the default
 * render target; RB_WindowView_EndView undoes this and writes the resolved pixels to the window.
 * The rectangle, the saved buffers and the active flag travel between the two in the caller's
 * state record, so both need the same one, in that order. The targets persist between views and
 * are rebuilt when the size or sample count changes. General helpers for scratch images and render
 * targets, and a test for the main scene view, live here too.
 */
#include "renderer/draw/present/WindowView.h"

#include <GL/glew.h>

#include <cstdio>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

kaRenderTexture *rbWindowViewRenderTexture = nullptr;
kaRenderTexture *rbWindowViewResolveRenderTexture = nullptr;
// Forces one chosen failure branch in the image and target setup, so that the fallbacks can be
// exercised on a driver where everything works.
rbWindowViewFault_t rbWindowViewTestFault = RB_WINDOW_VIEW_NO_FAULT;

namespace {

// The image manager hands these out by name; this code drops its pointers but does not free the
// images.
kaImage *rbWindowViewColorImage = nullptr;
kaImage *rbWindowViewDepthImage = nullptr;
kaImage *rbWindowViewResolveImage = nullptr;
// What the targets were made for; 0 while there are none.
int rbWindowViewWidth = 0;
int rbWindowViewHeight = 0;
int rbWindowViewSamples = 0;
// The framebuffer handle whose sample positions were already handled, 0 for none. It is reset
// whenever the multisampled target is rebuilt, because GL may give a new framebuffer the number of
// a deleted one.
unsigned rbWindowViewMirroredFramebuffer = 0;
// Limits the warning to one until RB_WindowView_DestroyTargets clears it.
bool rbWindowViewWarned = false;
// The window sample count whose positions were printed last.
int printedWindowSamples = 0;
// A request that could not be met, kept so that the targets are not torn down and rebuilt every
// frame while the same size and samples keep failing in the same context.
struct windowViewFailure_t {
	int width = 0;
	int height = 0;
	int samples = 0;
	// -1 marks an empty record.
	int32_t generation = -1;
};
windowViewFailure_t rbWindowViewFailure;

// Bounds the fixed stack arrays used for sample positions; higher counts are refused before those
// arrays are touched.
const int WINDOW_VIEW_MAX_SAMPLES = 16;

// Returns false in every case, so that a failing step can warn and leave in one statement.
bool WindowViewFails(const char *reason) {
	if (!rbWindowViewWarned) {
		rbWindowViewWarned = true;
		common->Warning("OpenGL: window view multisampling unavailable (%s); drawing the view single-sample", reason);
	}
	return false;
}

kaImage *WindowViewScratch(const char *name, textureFormat_t format, int width, int height, int samples,
                           textureFilter_t filter, textureUsage_t usage) {
	if (rbWindowViewTestFault == RB_WINDOW_VIEW_NO_IMAGES) {
		return nullptr;
	}
	return RB_TargetScratchImage(name, format, width, height, samples, filter, usage);
}

// The default render target is cleared first when it is this one; otherwise it would go on
// pointing at a destroyed object. The caller's pointer ends up null, so a second call does
// nothing.
void WindowViewDestroy(kaRenderTexture *&target) {
	if (target != nullptr) {
		if (R_GetDefaultRenderTarget() == target) {
			R_SetDefaultRenderTarget(nullptr);
		}
		tr.DestroyRenderTexture(target);
		target = nullptr;
	}
}

bool WorldView(const viewDef_s *view) {
	return view != nullptr && view->entities != nullptr;
}

// Rectangle edges are inclusive: left 0 and right 1919 give 1920 pixels.
int ViewportWidth(const viewDef_s *view) {
	return view->viewportRect.right - view->viewportRect.left + 1;
}

// Top is the larger edge here: bottom 0 and top 1079 give 1080.
int ViewportHeight(const viewDef_s *view) {
	return view->viewportRect.top - view->viewportRect.bottom + 1;
}

// Binds render texture slot 0 again, for the paths that leave the view where it was. With an empty
// slot the binding stays as it is.
void MakeCurrentTargetCurrentAgain() {
	if (backEnd.currentRenderTargets[0] != nullptr) {
		backEnd.currentRenderTargets[0]->MakeCurrent();
	}
}

void PrintSkipped(const viewDef_s *view, int samples) {
	common->Printf("GL window view: skipped %dx%d (samples %d, render texture %d, stand-in %d, window carries %d, "
	               "window samples %d)\n",
	               ViewportWidth(view), ViewportHeight(view), samples, backEnd.currentRenderTargets[0] != nullptr ? 1 : 0,
	               R_DefaultFramebufferHandle() != 0 ? 1 : 0, R_WindowCarriesMultisampling() ? 1 : 0,
	               R_DefaultFramebufferSamples());
}

// The view stays on the window as it is: with the print-out on, the window's own sample positions
// (once per sample count) and why the view was not redirected.
void SkipWindowView(const viewDef_s *view, int samples, int mode) {
	// The positions are queried from the bound framebuffer, so this is limited to the case where
	// the view really goes to the window, and framebuffer 0 is bound first.
	if (mode == 2 && backEnd.currentRenderTargets[0] == nullptr && R_DefaultFramebufferHandle() == 0) {
		const int windowSamples = R_DefaultFramebufferSamples();
		if (windowSamples > 1 && windowSamples != printedWindowSamples) {
			printedWindowSamples = windowSamples;
			glBindFramebuffer(GL_FRAMEBUFFER, 0);
			RB_WindowView_PrintSamplePositions("the window's", windowSamples);
		}
	}
	if (mode == 2 && WorldView(view)) {
		PrintSkipped(view, samples);
	}
	MakeCurrentTargetCurrentAgain();
}

// glGetError may hand back one recorded flag per call, so a single call need not clear them.
void DrainGLErrors() {
	// Bounded: a lost context may keep answering with an error.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
}

} // namespace

// Null means no image manager, no image, or an image that did not load, so callers have one case
// to test. A sample count of 0 asks for an ordinary single-sample image.
kaImage *RB_TargetScratchImage(const char *name, textureFormat_t format, int width, int height, int samples,
                               textureFilter_t filter, textureUsage_t usage) {
	if (globalImages == nullptr) {
		return nullptr;
	}
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = format;
	opts.width = width;
	opts.height = height;
	opts.numLevels = 1;
	opts.numSamples = samples;
	kaImage *image = globalImages->ScratchImage(name, &opts, filter, TR_CLAMP, usage);
	return image != nullptr && image->IsLoaded() ? image : nullptr;
}

// Also empties any current render target slot that holds this target, so the back end cannot bind
// it after it is gone.
void RB_DestroyScratchRenderTarget(kaRenderTexture *&target) {
	if (target == nullptr) {
		return;
	}
	for (kaRenderTexture *&current : backEnd.currentRenderTargets) {
		if (current == target) {
			current = nullptr;
		}
	}
	tr.DestroyRenderTexture(target);
	target = nullptr;
}

// Meant to be called before each use: it makes, swaps or resizes as needed. On false, image may be
// null while target still holds an older object, so go by the result and not by the pointers.
bool RB_EnsureScratchRenderTarget(const char *name, const char *label, kaImage *&image, kaRenderTexture *&target,
                                  int width, int height, textureFilter_t filter) {
	image = RB_TargetScratchImage(name, FMT_RGBA16F, width, height, 0, filter, TD_DEFAULT);
	if (image == nullptr) {
		return false;
	}
	// A target built around another image would still draw into that one, so it is dropped and
	// made anew.
	if (target != nullptr && (target->NumColorImages() == 0 || target->GetColorImage(0) != image)) {
		RB_DestroyScratchRenderTarget(target);
	}
	if (target == nullptr) {
		target = tr.CreateRenderTexture(image, nullptr, nullptr, nullptr);
		if (target == nullptr) {
			return false;
		}
		target->SetDebugLabel(label);
	}
	if ((target->GetWidth() != width || target->GetHeight() != height) && !target->Resize(width, height)) {
		return false;
	}
	return target->EnsureDeviceHandle() && target->GetDeviceHandle() != 0 && !target->IsFailed();
}

// True for a top-level view of a loaded map. Subviews, views with a parent, negative view ids,
// xray views and worlds with an empty map name are refused; a view with no world at all passes the
// map name test.
bool RB_IsMainScenePostProcessView(const viewDef_s *view) {
	if (view == nullptr || view->entities == nullptr || (view->viewFlags & 0x40) != 0) {
		return false;
	}
	if (view->subview || view->parentView != nullptr || view->subviewSource != nullptr || view->request.viewID < 0) {
		return false;
	}
	if (view->world != nullptr && view->world->GetMapName()[0] == '\0') {
		return false;
	}
	return !view->xray;
}

// Reuses the targets when size and samples match, gives up at once when the same request already
// failed in this GL context, and builds them otherwise. On true, both render textures exist and
// have device handles.
bool RB_WindowView_EnsureTarget(int width, int height, int samples) {
	// A context made since (a video restart) leaves the framebuffers to be built again first.
	if (rbWindowViewRenderTexture != nullptr && rbWindowViewResolveRenderTexture != nullptr &&
	    width == rbWindowViewWidth && height == rbWindowViewHeight && samples == rbWindowViewSamples &&
	    rbWindowViewRenderTexture->EnsureDeviceHandle() && rbWindowViewResolveRenderTexture->EnsureDeviceHandle()) {
		return true;
	}
	if (rbWindowViewFailure.generation == tr.glContextGeneration && rbWindowViewFailure.width == width &&
	    rbWindowViewFailure.height == height && rbWindowViewFailure.samples == samples) {
		return false;
	}
	// Recorded before the attempt, so that every early return below leaves it in place; success
	// clears it at the end.
	rbWindowViewFailure = {width, height, samples, tr.glContextGeneration};
	// The stored size stays 0 until both targets are complete, so a half-built pair cannot match
	// the reuse test above.
	rbWindowViewWidth = 0;
	rbWindowViewHeight = 0;
	rbWindowViewSamples = 0;
	if (width < 1 || height < 1) {
		return WindowViewFails("allocation failed");
	}
	const int colorSamples = rbWindowViewTestFault == RB_WINDOW_VIEW_SINGLE_SAMPLE ? 0 : samples;
	rbWindowViewColorImage =
	    WindowViewScratch("_glWindowViewColor", FMT_RGBA8, width, height, colorSamples, TF_LINEAR, TD_DEFAULT);
	rbWindowViewDepthImage =
	    WindowViewScratch("_glWindowViewDepth", FMT_DEPTH_STENCIL, width, height, samples, TF_NEAREST, TD_DEPTH);
	if (rbWindowViewColorImage == nullptr || rbWindowViewDepthImage == nullptr) {
		return WindowViewFails("allocation failed");
	}
	// Tests the count held by the image, not the one asked for: with 0 or 1 samples the redirect
	// would gain nothing.
	if (rbWindowViewColorImage->opts.numSamples < 2) {
		return WindowViewFails("no multisampled colour target");
	}
	WindowViewDestroy(rbWindowViewRenderTexture);
	rbWindowViewMirroredFramebuffer = 0;
	if (rbWindowViewTestFault != RB_WINDOW_VIEW_INCOMPLETE) {
		rbWindowViewRenderTexture = tr.CreateRenderTexture(rbWindowViewColorImage, rbWindowViewDepthImage, nullptr, nullptr);
	}
	if (rbWindowViewRenderTexture == nullptr || !rbWindowViewRenderTexture->EnsureDeviceHandle()) {
		WindowViewDestroy(rbWindowViewRenderTexture);
		return WindowViewFails("incomplete framebuffer");
	}
	rbWindowViewRenderTexture->SetDebugLabel("OpenGL window view (multisampled)");

	rbWindowViewResolveImage =
	    WindowViewScratch("_glWindowViewResolve", FMT_RGBA8, width, height, 0, TF_LINEAR, TD_DEFAULT);
	if (rbWindowViewResolveImage == nullptr) {
		return WindowViewFails("allocation failed");
	}
	WindowViewDestroy(rbWindowViewResolveRenderTexture);
	if (rbWindowViewTestFault != RB_WINDOW_VIEW_INCOMPLETE_RESOLVE) {
		rbWindowViewResolveRenderTexture = tr.CreateRenderTexture(rbWindowViewResolveImage, nullptr, nullptr, nullptr);
	}
	if (rbWindowViewResolveRenderTexture == nullptr || !rbWindowViewResolveRenderTexture->EnsureDeviceHandle()) {
		WindowViewDestroy(rbWindowViewResolveRenderTexture);
		return WindowViewFails("incomplete resolve framebuffer");
	}
	rbWindowViewResolveRenderTexture->SetDebugLabel("OpenGL window view resolve");
	rbWindowViewWidth = width;
	rbWindowViewHeight = height;
	rbWindowViewSamples = samples;
	rbWindowViewFailure = {};
	return true;
}

// The caller binds the read and draw framebuffers and picks their buffers. Both rectangles are the
// same, as a blit from a multisampled source must not scale. Colour alone is copied.
void RB_WindowView_Blit(const rbWindowViewState_t &state) {
	if (glBlitFramebuffer == nullptr) {
		return;
	}
	// The scissor test clips blits too, so a leftover scissor would cut the copy short.
	const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
	if (scissor) {
		glDisable(GL_SCISSOR_TEST);
	}
	const int x1 = state.x + state.width;
	const int y1 = state.y + state.height;
	glBlitFramebuffer(state.x, state.y, x1, y1, state.x, state.y, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
	if (scissor) {
		glEnable(GL_SCISSOR_TEST);
	}
}

void RB_WindowView_PrintSamplePositions(const char *label, int samples) {
	if (glGetMultisamplefv == nullptr || samples < 2 || samples > WINDOW_VIEW_MAX_SAMPLES) {
		return;
	}
	// One entry such as " (0.3750 0.1250)" takes 16 characters, so 24 per sample leaves room for
	// the terminator at 16 samples.
	char positions[WINDOW_VIEW_MAX_SAMPLES * 24] = "";
	int used = 0;
	for (int i = 0; i < samples; i++) {
		GLfloat position[2] = {0.0f, 0.0f};
		glGetMultisamplefv(GL_SAMPLE_POSITION, static_cast<GLuint>(i), position);
		used += std::snprintf(positions + used, sizeof(positions) - static_cast<size_t>(used), " (%.4f %.4f)",
		                      position[0], position[1]);
	}
	common->Printf("GL window view: %s sample positions:%s\n", label != nullptr ? label : "", positions);
}

// Expects framebuffer to be bound for drawing, since both the query and the new positions apply to
// the bound one.
void RB_WindowView_MirrorSamplePositions(unsigned framebuffer, int samples) {
	if (framebuffer == rbWindowViewMirroredFramebuffer) {
		return;
	}
	if (!GLCapabilityProbe_HasExtension("GL_ARB_sample_locations") || glFramebufferSampleLocationsfvARB == nullptr ||
	    glGetMultisamplefv == nullptr || glFramebufferParameteri == nullptr || samples < 2 ||
	    samples > WINDOW_VIEW_MAX_SAMPLES) {
		return;
	}
	// Marked before trying, so a driver that rejects the positions is not asked again for the same
	// framebuffer.
	rbWindowViewMirroredFramebuffer = framebuffer;
	if (r_glWindowViewMultisample.GetInteger() == 2) {
		RB_WindowView_PrintSamplePositions("the target's own", samples);
	}
	// The view is drawn the other way up from the window it is copied back into.
	GLfloat positions[WINDOW_VIEW_MAX_SAMPLES * 2];
	for (int i = 0; i < samples; i++) {
		GLfloat position[2] = {0.5f, 0.5f};
		glGetMultisamplefv(GL_SAMPLE_POSITION, static_cast<GLuint>(i), position);
		positions[i * 2] = position[0];
		// Flipped vertically: a sample at (0.375, 0.125) moves to (0.375, 0.875).
		positions[i * 2 + 1] = 1.0f - position[1];
	}
	// Without this switch the framebuffer ignores the positions given next.
	glFramebufferParameteri(GL_DRAW_FRAMEBUFFER, GL_FRAMEBUFFER_PROGRAMMABLE_SAMPLE_LOCATIONS_ARB, 1);
	glFramebufferSampleLocationsfvARB(GL_DRAW_FRAMEBUFFER, 0, samples, positions);
	// On an error the standard positions come back and the error queue is emptied; a leftover
	// error would make RB_WindowView_BeginView take its copy for a failure.
	if (glGetError() != GL_NO_ERROR) {
		glFramebufferParameteri(GL_DRAW_FRAMEBUFFER, GL_FRAMEBUFFER_PROGRAMMABLE_SAMPLE_LOCATIONS_ARB, 0);
		DrainGLErrors();
	}
}

// Mode 0 turns the redirect off and mode 2 adds print-outs. state.active is set on the one path
// where the redirect is complete; on the others the view is drawn where it would have gone anyway.
void RB_WindowView_BeginView(const viewDef_s *view, rbWindowViewState_t &state) {
	const int samples = r_multiSamples.GetInteger();
	const int mode = r_glWindowViewMultisample.GetInteger();
	if (mode == 0) {
		MakeCurrentTargetCurrentAgain();
		return;
	}
	if (samples < 2 || !WorldView(view)) {
		SkipWindowView(view, samples, mode);
		return;
	}
	if (backEnd.currentRenderTargets[0] != nullptr) {
		if (mode == 2) {
			PrintSkipped(view, samples);
		}
		MakeCurrentTargetCurrentAgain();
		return;
	}
	// Redirects only from the real, single-sample window: a substitute default framebuffer or a
	// window with samples of its own is left alone.
	if (R_DefaultFramebufferHandle() != 0 || R_WindowCarriesMultisampling() || R_DefaultFramebufferSamples() != 0 ||
	    glBlitFramebuffer == nullptr || glBindFramebuffer == nullptr) {
		SkipWindowView(view, samples, mode);
		return;
	}

	const int windowWidth = glConfig.windowWidth;
	const int windowHeight = glConfig.windowHeight;
	const kaScreenRect &viewport = view->viewportRect;
	// The rectangle in window pixels, with x1 and y1 one past the edge, clamped to the window. In
	// a 1920 wide window, offset 100 with viewport 0 to 1919 gives x0 = 100 and x1 = 2020, cut to
	// 1920, so the width is 1820.
	int x0 = viewport.left + tr.viewportOffset[0];
	int y0 = viewport.bottom + tr.viewportOffset[1];
	x0 = x0 < 0 ? 0 : x0;
	y0 = y0 < 0 ? 0 : y0;
	int x1 = tr.viewportOffset[0] + viewport.right + 1;
	int y1 = tr.viewportOffset[1] + viewport.top + 1;
	x1 = x1 > windowWidth ? windowWidth : x1;
	y1 = y1 > windowHeight ? windowHeight : y1;
	if (x1 <= x0 || y1 <= y0 || !RB_WindowView_EnsureTarget(windowWidth, windowHeight, samples)) {
		return;
	}
	state.x = x0;
	state.y = y0;
	state.width = x1 - x0;
	state.height = y1 - y0;
	// An error still pending here would be read by the glGetError after the copy and counted
	// against it.
	GL_CheckErrors();
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	// The window may be drawing to a buffer other than the back one, so the current one is asked
	// for, read from, and kept for the way back.
	GLint drawBuffer = GL_BACK;
	glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
	state.savedDrawBuffer = static_cast<uint32_t>(drawBuffer);
	glReadBuffer(static_cast<GLenum>(drawBuffer));
	const unsigned target = rbWindowViewRenderTexture->GetDeviceHandle();
	// Only the draw binding moves; the window stays bound for reading and is the source of the
	// copy. What it already shows must be carried over, because the copy back overwrites the whole
	// rectangle.
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
	glDrawBuffer(GL_COLOR_ATTACHMENT0);
	RB_WindowView_MirrorSamplePositions(target, samples);
	RB_WindowView_Blit(state);
	bool redirected = glGetError() == GL_NO_ERROR;
	if (redirected) {
		R_SetDefaultRenderTarget(rbWindowViewRenderTexture);
		// Read back, since the view may be drawn into the target only if it really became the
		// default.
		redirected = R_GetDefaultRenderTarget() == rbWindowViewRenderTexture;
	}
	if (redirected) {
		// Binding the default now reaches the multisampled target, so this has to follow the
		// change of default.
		kaRenderTexture::BindNull();
		R_SetDefaultDrawAndReadBuffers();
		state.savedMultisample = glIsEnabled(GL_MULTISAMPLE) == GL_TRUE;
		glEnable(GL_MULTISAMPLE);
		state.active = true;
		state.subview = view->subview;
		if (mode == 2) {
			common->Printf("GL window view: %dx%d at %d,%d with %d samples (subview %d)\n", state.width, state.height,
			               state.x, state.y, samples, state.subview ? 1 : 0);
		}
		return;
	}
	// Undoes a half-made redirect: the window is the default again before it is bound, and then
	// gets its own buffers back.
	R_SetDefaultRenderTarget(nullptr);
	kaRenderTexture::BindNull();
	glDrawBuffer(static_cast<GLenum>(state.savedDrawBuffer));
	glReadBuffer(static_cast<GLenum>(state.savedDrawBuffer));
	WindowViewFails("the window could not be copied into the target");
}

// Does nothing unless the redirect was completed, and a second call with the same state is
// harmless because the flag is cleared first.
void RB_WindowView_EndView(rbWindowViewState_t &state) {
	if (!state.active) {
		return;
	}
	state.active = false;
	if (!state.savedMultisample) {
		glDisable(GL_MULTISAMPLE);
	}
	// Must come before BindNull below, which would otherwise bind the multisampled target again.
	R_SetDefaultRenderTarget(nullptr);
	// If the targets were destroyed in the meantime there is nothing to copy, but the window's
	// bindings and buffers are still restored.
	if (rbWindowViewRenderTexture != nullptr && rbWindowViewResolveRenderTexture != nullptr) {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, rbWindowViewRenderTexture->GetDeviceHandle());
		glReadBuffer(GL_COLOR_ATTACHMENT0);
		if (state.subview) {
			// A subview's copy is resolved on its own first, then read as a single-sample image.
			const unsigned resolve = rbWindowViewResolveRenderTexture->GetDeviceHandle();
			glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve);
			glDrawBuffer(GL_COLOR_ATTACHMENT0);
			RB_WindowView_Blit(state);
			glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve);
			glReadBuffer(GL_COLOR_ATTACHMENT0);
		}
		// For other views the read side is still multisampled, so this blit does the resolve
		// itself.
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
		glDrawBuffer(static_cast<GLenum>(state.savedDrawBuffer));
		RB_WindowView_Blit(state);
	}
	kaRenderTexture::BindNull();
	glDrawBuffer(static_cast<GLenum>(state.savedDrawBuffer));
	glReadBuffer(static_cast<GLenum>(state.savedDrawBuffer));
}

// The failure record is kept, so a request that failed in this context is still refused
// afterwards.
void RB_WindowView_DestroyTargets() {
	WindowViewDestroy(rbWindowViewRenderTexture);
	WindowViewDestroy(rbWindowViewResolveRenderTexture);
	rbWindowViewColorImage = nullptr;
	rbWindowViewDepthImage = nullptr;
	rbWindowViewResolveImage = nullptr;
	rbWindowViewWidth = 0;
	rbWindowViewHeight = 0;
	rbWindowViewSamples = 0;
	rbWindowViewMirroredFramebuffer = 0;
	rbWindowViewWarned = false;
}

// Also forgets the failure record, the printed sample count and the forced fault, so that one test
// does not affect the next.
void RB_WindowView_ResetForTest() {
	RB_WindowView_DestroyTargets();
	printedWindowSamples = 0;
	rbWindowViewFailure = {};
	rbWindowViewTestFault = RB_WINDOW_VIEW_NO_FAULT;
}
