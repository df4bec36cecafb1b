#pragma once

#include <cstdint>

// The vertex cache and the modern path's device objects. Until they land no buffer, graph
// resource, executor or upload ring exists.
class kaVertexCache {
public:
	void Init();
	void Shutdown();
	// Drops every cached buffer.
	void PurgeAll();
	void EndFrame();
	// The cache keeps vertexes in GPU buffers; without buffers it does not.
	bool IsFast() const { return false; }
};

extern kaVertexCache vertexCache;

void R_RenderGraphResources_Shutdown();
void R_ModernGLExecutor_Shutdown();
void R_RendererUpload_Shutdown();
// The upload manager's frame; no upload ring exists, so its storage is not known.
void R_RendererUpload_BeginFrame(int frameCount);
void R_RendererUpload_EndFrame();
bool R_RendererUpload_QueryStorage(uint32_t &storage, bool &flag);
