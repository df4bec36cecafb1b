#pragma once

#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/system/RenderCommandList.h"

// Back-end drawing and post-processing. Until it lands no post-process target or debug-drawing
// resource exists.
void RB_ShutdownScenePostProcess();
void RB_ShutdownDebugTools();

// The back end's temporal resolve. Until the post-process passes land it only keeps what reached
// it: how many and a copy of the last record, which tests read and reset.
void RB_ResolveTemporalPresentation(const resolveTemporalCommand_t &cmd);
extern int rb_temporalResolves;
extern resolveTemporalCommand_t rb_lastTemporalResolve;
