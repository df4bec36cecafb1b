#pragma once

/*
	The executor's three debug overlays, drawn into corners of the window after the frame: scene or
	shadow depth (top left, r_rendererModernDepthDebug), one G-buffer target (top right,
	r_rendererModernGBufferDebug) and the deferred light (bottom right, r_rendererModernDeferredDebug).
	Each leaves the classic back end's state as it expects it. Render thread only.
*/

void R_ModernGLExecutor_DrawDepthDebugOverlay();
void R_ModernGLExecutor_DrawGBufferDebugOverlay();
void R_ModernGLExecutor_DrawDeferredDebugOverlay();
