/*
 * Turns the depth buffer of a drawn view into linear depths in the buffer that
 * tr_levelshotDepthCapture points to. The device path checks the request before it allocates and
 * reads, then hands the pixels to the store function, which checks again because it can also be
 * called directly. A finished store sets captured, and from then on views are turned away.
 */
#include "renderer/classic/BackEndLevelShot.h"

#include <GL/glew.h>

#include <cmath>
#include <vector>

#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/world/FrontEndRecords.h"

static bool RB_LevelShotViewAnswers(const viewDef_s &view) {
	const levelshotDepthCapture_s &request = tr_levelshotDepthCapture;
	if (request.buffer == nullptr || request.captured || view.subview) {
		return false;
	}
	// Both edges of the rectangle are inclusive, hence the + 1: left 0 and right 639 make 640.
	const int width = view.viewportRect.right - view.viewportRect.left + 1;
	const int height = view.viewportRect.top - view.viewportRect.bottom + 1;
	return width == request.width && height == request.height;
}

bool RB_LevelShotStoreDepth(const viewDef_s &view, const float *windowDepth) {
	if (windowDepth == nullptr || !RB_LevelShotViewAnswers(view)) {
		return false;
	}
	levelshotDepthCapture_s &request = tr_levelshotDepthCapture;
	const float p10 = view.projectionMat[10];
	const float p14 = view.projectionMat[14];
	for (int y = 0; y < request.height; y++) {
		// Flips the rows: at height 480, output row 0 comes from input row 479.
		const float *from = windowDepth + static_cast<size_t>(request.height - 1 - y) * request.width;
		float *to = request.buffer + static_cast<size_t>(y) * request.width;
		for (int x = 0; x < request.width; x++) {
			// With P10 = -1 and P14 = -6, 0.5 gives -6 / -1 = 6, while 1.0 gives a zero
			// denominator and so -1.
			const float denominator = 2.0f * from[x] - 1.0f + p10;
			const float depth = std::fabs(denominator) > 1e-9f ? p14 / denominator : -1.0f;
			// The negated comparison also sends a NaN to -1.
			to[x] = depth > 0.0f && depth < 1048576.0f ? depth : -1.0f;
		}
	}
	request.captured = true;
	return true;
}

void RB_LevelShotCaptureDepth(const viewDef_s *view) {
	// Without a device there is no depth buffer to read.
	if (view == nullptr || !glConfig.isInitialized || !RB_LevelShotViewAnswers(*view)) {
		return;
	}
	const levelshotDepthCapture_s &request = tr_levelshotDepthCapture;
	std::vector<float> depth(static_cast<size_t>(request.width) * request.height, 1.0f);
	// Rows of 4-byte floats then carry no padding, which the tightly sized vector relies on.
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(view->viewportRect.left, view->viewportRect.bottom, request.width, request.height, GL_DEPTH_COMPONENT, GL_FLOAT,
	             depth.data());
	RB_LevelShotStoreDepth(*view, depth.data());
}
