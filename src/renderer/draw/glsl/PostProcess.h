#pragma once

#include "renderer/draw/glsl/GLSLStagePrograms.h"

// Back-end drawing and post-processing. Until it lands no debug-drawing resource exists.
void RB_ShutdownDebugTools();
