#pragma once

// The render system's own services whose subsystems have not landed: GPU frame timing and VR
// targets.

// Resets the GPU frame timing and reports the reason (may be null).
void R_RendererMetrics_ResetGpuFrameTiming(const char *reason);
// Shuts the GPU timers down before the context goes away.
void R_RendererMetrics_ShutdownGpuTimers();
// Releases the VR targets.
void R_VR_DestroyTargets();
