/*
 * Puts a view that was drawn into the scene render target into its place in the window. The
 * temporal present gets the first chance; otherwise the code picks the content size and
 * destination, finds a readable colour image and perhaps a depth image, switches to the window and
 * draws one quad. Anything read from the scene target must be captured before that switch. The
 * quad goes through the depth-aware program, jitter-corrected coordinates or a plain draw, and the
 * last two can also carry the sharpen program or nearest filtering. Filters, programs and texture
 * units are put back afterwards.
 */
#include "renderer/draw/present/ScenePresent.h"
#include "renderer/draw/present/ScaledPresent.h"

#include <GL/glew.h>

#include <algorithm>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Both edges are inclusive, so left 0 and right 639 make 640 pixels.
int RB_PresentRectWidth(const kaScreenRect &rect) { return rect.right - rect.left + 1; }
int RB_PresentRectHeight(const kaScreenRect &rect) { return rect.top - rect.bottom + 1; }

// The depth that tells the present which pixels the view left at the far plane.
kaImage *RB_PresentDepthImage(int width, int height) {
	kaImage *currentDepth = globalImages->GetImage("_currentDepth");
	kaImage *preserved = rbSceneRenderTargetPreserveDepthImage;
	// The preserved image counts only if it was taken this frame at exactly this size; otherwise
	// _currentDepth is filled anew. Both captures below read the depth being drawn to, so the
	// scene target must still be bound.
	if (preserved != nullptr && rbSceneRenderTargetPreserveDepthFrame == backEnd.frameCount &&
	    rbSceneRenderTargetPreserveDepthWidth == width && rbSceneRenderTargetPreserveDepthHeight == height) {
		if (preserved == currentDepth) {
			// The passes since may have copied other depth into it.
			RB_CaptureCurrentDepthImage(width, height);
		}
		return preserved;
	}
	if (currentDepth == nullptr) {
		return nullptr;
	}
	RB_CaptureCurrentDepthImage(width, height);
	return currentDepth;
}

} // namespace

void RB_PresentJitteredTexCoords(int contentWidth, int contentHeight, int sourceWidth, int sourceHeight,
                                 const float jitter[2], int destinationWidth, int destinationHeight, float st[4][2]) {
	// Sample against the jitter, so the presented scene stays where an unjittered one would be, and
	// never outside the content.
	const float uMax = static_cast<float>(contentWidth) / static_cast<float>(sourceWidth);
	const float vMax = static_cast<float>(contentHeight) / static_cast<float>(sourceHeight);
	// With 800 content pixels in a 1000-pixel source, uMax is 0.8. A jitter of 0.5 over a
	// 1000-pixel destination gives du = -0.0004, so u0 clamps from -0.0004 to 0 and u1 becomes
	// 0.7996.
	const float du = -(jitter[0] / static_cast<float>(destinationWidth)) * uMax;
	const float dv = -(jitter[1] / static_cast<float>(destinationHeight)) * vMax;
	const float u0 = std::clamp(du, 0.0f, uMax), u1 = std::clamp(uMax + du, 0.0f, uMax);
	const float v0 = std::clamp(dv, 0.0f, vMax), v1 = std::clamp(vMax + dv, 0.0f, vMax);
	const float corners[4][2] = {{u0, v0}, {u0, v1}, {u1, v1}, {u1, v0}};
	for (int i = 0; i < 4; i++) {
		st[i][0] = corners[i][0];
		st[i][1] = corners[i][1];
	}
}

// Does nothing unless the scene target is the first current render target, so it has to run before
// anything else unbinds that target.
void RB_PresentSceneRenderTarget(const viewDef_s *view, const rbSceneScaleState_t &scale) {
	kaRenderTexture *target = rbSceneRenderTexture;
	if (view == nullptr || target == nullptr || backEnd.currentRenderTargets[0] != target) {
		return;
	}
	// True means the temporal path has taken over the present, and drawing again here would cover
	// its result.
	if (RB_PresentBackendTemporalScene()) {
		return;
	}

	int contentWidth, contentHeight;
	kaScreenRect destination, scissor;
	// While scaling is active the view's own rectangles hold the scaled size, so the window
	// placement has to come from the saved ones. Without scaling, content and destination have the
	// same size.
	if (scale.active) {
		contentWidth = scale.scaledWidth;
		contentHeight = scale.scaledHeight;
		destination = scale.savedViewport;
		scissor = scale.savedScissor;
	} else {
		destination = view->viewportRect;
		scissor = view->clipRect;
		contentWidth = RB_PresentRectWidth(destination);
		contentHeight = RB_PresentRectHeight(destination);
	}
	const int destinationWidth = RB_PresentRectWidth(destination), destinationHeight = RB_PresentRectHeight(destination);
	const int scissorWidth = RB_PresentRectWidth(scissor), scissorHeight = RB_PresentRectHeight(scissor);
	if (contentWidth < 1 || contentHeight < 1 || destinationWidth < 1 || destinationHeight < 1 || scissorWidth < 1 ||
	    scissorHeight < 1) {
		return;
	}

	// A single-sample target drawn from its corner is read as it is; any other goes through a copy.
	kaImage *source = target->NumColorImages() > 0 ? target->GetColorImage(0) : nullptr;
	// A multisampled image cannot be read through an ordinary 2D sampler, and a viewport away from
	// the corner would not match texture coordinates that start at 0.
	if (source == nullptr || source->opts.numSamples > 1 || view->viewportRect.left != 0 ||
	    view->viewportRect.bottom != 0) {
		source = globalImages != nullptr ? globalImages->GetImage("_currentRender") : nullptr;
		if (source == nullptr) {
			return;
		}
		// This copies from the current target, which is why it happens before the window is bound.
		RB_CaptureCurrentRenderImage(contentWidth, contentHeight);
	}
	// The source can be larger than the content, so both sizes go to the quad to keep its
	// coordinates within the drawn part.
	const int sourceWidth = source->opts.width, sourceHeight = source->opts.height;
	if (sourceWidth < 1 || sourceHeight < 1) {
		return;
	}

	kaImage *depth = nullptr;
	// The program is ensured before a depth image is sought, so no depth is captured when it could
	// not be used. A null depth from here on selects the ordinary present.
	if (RB_ShouldPreserveSceneRenderTargetFarDepth(view) && globalImages != nullptr &&
	    RB_EnsureSceneDepthAwarePresentProgram()) {
		depth = RB_PresentDepthImage(contentWidth, contentHeight);
		if (depth != nullptr && (depth->opts.width < 1 || depth->opts.height < 1)) {
			depth = nullptr;
		}
	}

	kaRenderTexture::BindNull();
	backEnd.currentRenderTargets[0] = nullptr;
	backEnd.currentRenderTargets[1] = nullptr;
	R_SetDefaultDrawAndReadBuffers();
	// The viewport offset moves the whole view inside the window. The scissor is relative to the
	// viewport, so its left and bottom are added to x and y.
	const int x = destination.left + tr.viewportOffset[0], y = destination.bottom + tr.viewportOffset[1];
	glViewport(x, y, destinationWidth, destinationHeight);
	glScissor(x + scissor.left, y + scissor.bottom, scissorWidth, scissorHeight);
	backEnd.currentScissor = scissor;
	// The pass sets the scissor box itself: it gets the window rectangle, offset like the viewport.
	RB_BeginFullscreenPostProcessPass(x + scissor.left, y + scissor.bottom, scissorWidth, scissorHeight);

	GL_SelectTexture(0);
	source->Bind();
	GL_TexEnv(GL_MODULATE);
	if (glConfig.hasSrgbFramebuffer) {
		glDisable(GL_FRAMEBUFFER_SRGB);
	}

	bool programUsed = false, nearest = false;
	int savedFilters[2] = {GL_LINEAR, GL_LINEAR};
	// The upscale filters apply to scenes below 100 percent without a depth image, because the
	// depth-aware program occupies the program slot. Supersampled views keep the texture's own
	// filtering.
	if (depth == nullptr && scale.active && scale.viewPercent < 100) {
		const int mode = r_resolutionScaleMode.GetInteger();
		if (mode == 2) {
			programUsed = RB_BindResolutionScaleProgram(contentWidth, contentHeight, sourceWidth, sourceHeight,
			                                            r_resolutionScaleSharpness.GetFloat());
		} else if (mode > 2) {
			RB_BeginNearestUpscale(savedFilters);
			nearest = true;
		}
	}

	const bool temporalAA = R_TemporalPresentation_TemporalAARequested();
	const float jitterU = view->temporalJitter[0] / static_cast<float>(destinationWidth);
	const float jitterV = view->temporalJitter[1] / static_cast<float>(destinationHeight);
	if (depth != nullptr) {
		GL_SelectTexture(1);
		depth->Bind();
		// With comparison off the sampler returns the stored depth, and luminance mode puts it in
		// the red channel that the shader tests.
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
		glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
		// Unit 0 is made active again so that later texture calls reach the scene image and not
		// the depth.
		GL_SelectTexture(0);
		glUseProgram(rbSceneDepthAwarePresentProgram);
		programUsed = true;
		glUniform1iARB(rbSceneDepthAwarePresentSceneLocation, 0);
		glUniform1iARB(rbSceneDepthAwarePresentDepthLocation, 1);
		// Strength 0 turns sharpening off, so the texel steps can be 0; the 1 in y turns on the
		// far-plane discard.
		glUniform4fARB(rbSceneDepthAwarePresentParamsLocation, 0.0f, 1.0f, 0.0f, 0.0f);
		if (temporalAA) {
			glUniform2fARB(rbSceneDepthAwarePresentUVOffsetLocation, jitterU, jitterV);
		} else {
			glUniform2fARB(rbSceneDepthAwarePresentUVOffsetLocation, 0.0f, 0.0f);
		}
		RB_DrawFullscreenPostProcessQuad(contentWidth, contentHeight, sourceWidth, sourceHeight);
	} else if (temporalAA && view->temporalJittered) {
		float st[4][2];
		RB_PresentJitteredTexCoords(contentWidth, contentHeight, sourceWidth, sourceHeight, view->temporalJitter,
		                            destinationWidth, destinationHeight, st);
		// A row holds two texture coordinates followed by a three-part position, which is why the
		// vertex call starts at corner + 2. The order must match the one in which
		// RB_PresentJitteredTexCoords fills st.
		const float corners[4][5] = {{st[0][0], st[0][1], 0.0f, 0.0f, 0.0f},
		                             {st[1][0], st[1][1], 0.0f, 1.0f, 0.0f},
		                             {st[2][0], st[2][1], 1.0f, 1.0f, 0.0f},
		                             {st[3][0], st[3][1], 1.0f, 0.0f, 0.0f}};
		glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
		glBegin(GL_QUADS);
		for (const float *corner : corners) {
			glTexCoord2fv(corner);
			glVertex3fv(corner + 2);
		}
		glEnd();
	} else {
		RB_DrawFullscreenPostProcessQuad(contentWidth, contentHeight, sourceWidth, sourceHeight);
	}

	if (nearest) {
		// Unit 0 is still active with the source bound, so the saved filters go back to the
		// texture they came from.
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, savedFilters[0]);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, savedFilters[1]);
	}
	if (programUsed) {
		glUseProgram(0);
	}
	if (depth != nullptr) {
		// The depth image is unbound from unit 1 before the pass ends, since ending it deals with
		// unit 0.
		GL_SelectTexture(1);
		globalImages->BindNull();
	}
	if (glConfig.hasSrgbFramebuffer) {
		glDisable(GL_FRAMEBUFFER_SRGB);
	}
	// Unit 0 is the last one bound; the pass's projection goes with it.
	RB_EndFullscreenPostProcessPass(0);
}
