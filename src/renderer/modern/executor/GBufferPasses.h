#pragma once

#include <cstdint>

struct modernGLExecutorStats_s;
struct renderGraphResourceHandle_s;
struct rendererClusteredLightingStats_s;
struct viewDef_s;

/*
	The opaque G-buffer pass (four colour targets and "sceneDepth" through one cached framebuffer) and
	the deferred light resolve that lights them into "deferredLight" with one full-screen strip.
	Render thread only.
*/

// The G-buffer framebuffer's attachments as last made complete; any change of the render graph's
// allocation revision, of the framebuffer or of an attached texture attaches again.
struct modernGLFramebufferAttachmentCache_s {
	bool valid;
	uint32_t revision;
	uint32_t framebuffer;
	uint32_t color[4];
	uint32_t depth;
	uint32_t depthTarget;
	uint32_t depthAttachment;
	int32_t width, height;
};
extern modernGLFramebufferAttachmentCache_s rg_modernGLExecutorGBufferAttachmentCache;
extern const char *const rg_modernGLGBufferAttachmentNames[4];
extern const uint32_t rg_modernGLGBufferColorAttachments[4];
extern const char *const rg_modernGLDeferredTextureUniforms[5];

// Attaches and validates the G-buffer framebuffer; true with it bound.
bool R_ModernGLExecutor_PrepareGBufferFBO(const renderGraphResourceHandle_s *const colors[4],
                                          const renderGraphResourceHandle_s &depth, modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_RecordGBufferAttachmentCache(const renderGraphResourceHandle_s *const colors[4],
                                                     const renderGraphResourceHandle_s &depth, uint32_t depthAttachment);

void R_ModernGLExecutor_SubmitGBuffer(modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_SubmitDeferredResolve(modernGLExecutorStats_s &stats);

// Where the deferred resolve reads the clustered statistics; the defaults ask clustered lighting.
// Tests replace entries and put the defaults back.
struct modernGLDeferredClusterSource_s {
	const rendererClusteredLightingStats_s *(*stats)();
	bool (*lossless)();
};
extern modernGLDeferredClusterSource_s rg_modernGLDeferredClusterSource;
extern const modernGLDeferredClusterSource_s modernGLDeferredClusterSourceDefaults;
