#pragma once

// The vertex cache and the modern path's device objects. Until they land no buffer, graph
// resource, executor or upload ring exists.
class kaVertexCache {
public:
	void Init();
	void Shutdown();
	// Drops every cached buffer.
	void PurgeAll();
	void EndFrame();
};

extern kaVertexCache vertexCache;

void R_RenderGraphResources_Shutdown();
void R_ModernGLExecutor_Shutdown();
void R_RendererUpload_Shutdown();
