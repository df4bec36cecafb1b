#include "renderer/draw/view/ViewCopies.h"

#include "renderer/classic/BackEndState.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ScreenRect.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The copies start at the viewport's lower-left corner of the buffer being drawn: a render target
// has no window offset, and the window's offset is already in the viewport the back end set.
void VcViewportOrigin(int &x, int &y) {
	const viewDef_s *view = backEnd.viewDef;
	x = view != nullptr ? view->viewportRect.left : 0;
	y = view != nullptr ? view->viewportRect.bottom : 0;
}

} // namespace

kaImage *RB_CopyWindowToPortalSkyBackdrop(const kaScreenRect &viewport) {
	if (viewport.right < viewport.left || viewport.top < viewport.bottom || globalImages == nullptr) {
		return nullptr;
	}
	const int width = viewport.right - viewport.left + 1;
	const int height = viewport.top - viewport.bottom + 1;
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = FMT_RGBA8;
	opts.width = width;
	opts.height = height;
	opts.numLevels = 1;
	kaImage *image = globalImages->ScratchImage("_scenePortalSkyBackdrop", &opts, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
	if (image == nullptr) {
		return nullptr;
	}
	const int x = viewport.left + tr.viewportOffset[0];
	const int y = viewport.bottom + tr.viewportOffset[1];
	if (!image->CopyFramebuffer(x, y, width, height)) {
		return nullptr;
	}
	return image;
}

void RB_CaptureCurrentRenderImage(int width, int height) {
	kaImage *image = globalImages != nullptr ? globalImages->currentRenderImage : nullptr;
	if (image == nullptr || width < 1 || height < 1) {
		return;
	}
	// A target drawing into the copy's own image already holds what a copy would give.
	const kaRenderTexture *target = backEnd.currentRenderTargets[0];
	if (target == nullptr || target->NumColorImages() < 1 || target->GetColorImage(0) != image) {
		int x = 0, y = 0;
		VcViewportOrigin(x, y);
		// A refused copy is not marked: the passes that trust the mark would read a stale image.
		if (!image->CopyFramebuffer(x, y, width, height)) {
			return;
		}
	}
	backEnd.currentRenderCopied = 1;
}

void RB_CaptureCurrentDepthImage(int width, int height) {
	kaImage *image = globalImages != nullptr ? globalImages->currentDepthImage : nullptr;
	if (image == nullptr || width < 1 || height < 1) {
		return;
	}
	const kaRenderTexture *target = backEnd.currentRenderTargets[0];
	if (target == nullptr || target->GetDepthImage() != image) {
		int x = 0, y = 0;
		VcViewportOrigin(x, y);
		if (!image->CopyDepthbuffer(x, y, width, height)) {
			return;
		}
	}
	backEnd.currentDepthCopied = 1;
}
