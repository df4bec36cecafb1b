#pragma once

#include <cstdint>

/*
	The modern visible frame on screen: the deferred and forward results merged into
	"hybridSceneColor" and copied where the classic path would have drawn the scene, either the post
	passes' input (with the scene depth, so they see geometry where there is some) or the window at
	frame end, under the GUI. At most once a frame; a composition that cannot run gives every
	category back to the classic path and leaves its reason as the executor status. Render thread only.
*/

// The post passes' call before they read the scene: composes into the current render target.
void R_ModernGLExecutor_ComposeVisibleSceneForPost();
// The frame end's call: composes into the window unless the post hand-off already did, then the GUI.
void R_ModernGLExecutor_ComposeVisibleFrame();
void R_ModernGLExecutor_ComposeVisibleSceneToTarget(bool postHandoff, bool toRenderTarget, bool viewRectangle,
                                                    bool drawGui, bool gpuTimer, const char *status);
void R_ModernGLExecutor_DrawVisibleCompositeQuad(uint32_t deferredTexture, uint32_t forwardTexture,
                                                 uint32_t depthTexture, float deferredWeight, float forwardWeight,
                                                 bool discardEmptyDepth);
