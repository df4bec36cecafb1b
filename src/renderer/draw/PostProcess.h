#pragma once

// Back-end drawing and post-processing. Until it lands no post-process target or debug-drawing
// resource exists.
void RB_ShutdownScenePostProcess();
void RB_ShutdownDebugTools();
