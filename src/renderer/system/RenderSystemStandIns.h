#pragma once

// The render system's own services whose subsystems have not landed: GPU frame timing, colour
// mappings, swap-interval control, VR targets and the window layer.

// Resets the GPU frame timing and reports the reason (may be null).
void R_RendererMetrics_ResetGpuFrameTiming(const char *reason);
// Shuts the GPU timers down before the context goes away.
void R_RendererMetrics_ShutdownGpuTimers();
// Builds the colour mappings and the gamma table.
void R_SetColorMappings();
void R_SetLoadingScreenSwapIntervalBypass(bool on);
// Releases the VR targets.
void R_VR_DestroyTargets();
