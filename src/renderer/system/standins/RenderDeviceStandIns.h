#pragma once

// The subsystems device bring-up starts that have not landed: the modern executor,
// the GPU-side tables, frame data, image reloads and the display settings. Each reports that
// it was reached and otherwise does nothing.

#include "renderer/classic/GpuSkinning.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/codecs/ImageTools.h"

struct modernGLExecutorStats_s {
	bool available;
	bool modernVisibleActive;
	// The forward scene target the visible frame draws into; 0 when there is none.
	int32_t forwardSceneSamples;
	int32_t forwardSceneWidth;
	int32_t forwardSceneHeight;
};

void R_ResetAppleGL21RouteCounters();
void R_ModernGLExecutor_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet);
const modernGLExecutorStats_s &R_ModernGLExecutor_GetStats();
void R_PrimeImageCvars();
