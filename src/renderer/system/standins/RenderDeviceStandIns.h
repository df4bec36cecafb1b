#pragma once

// The subsystems device bring-up starts that have not landed: the GPU-side tables, frame data, image reloads and the display settings. Each reports that
// it was reached and otherwise does nothing.

#include "renderer/classic/GpuSkinning.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/codecs/ImageTools.h"


void R_ResetAppleGL21RouteCounters();
void R_PrimeImageCvars();
