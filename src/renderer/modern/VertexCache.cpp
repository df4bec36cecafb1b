#include "renderer/modern/VertexCache.h"

#include "renderer/system/RenderStandIns.h"

kaVertexCache vertexCache;

void kaVertexCache::Init() {
	R_StandInReached("kaVertexCache::Init");
}

void kaVertexCache::Shutdown() {
	R_StandInReached("kaVertexCache::Shutdown");
}

void kaVertexCache::PurgeAll() {
	R_StandInReached("kaVertexCache::PurgeAll");
}

void kaVertexCache::EndFrame() {
	R_StandInReached("kaVertexCache::EndFrame");
}

void R_RenderGraphResources_Shutdown() {
	R_StandInReached("R_RenderGraphResources_Shutdown");
}

void R_ModernGLExecutor_Shutdown() {
	R_StandInReached("R_ModernGLExecutor_Shutdown");
}

void R_RendererUpload_BeginFrame(int) {}

void R_RendererUpload_EndFrame() {}

bool R_RendererUpload_QueryStorage(uint32_t &storage, bool &flag) {
	storage = 0;
	flag = false;
	return false;
}

void R_RendererUpload_Shutdown() {
	R_StandInReached("R_RendererUpload_Shutdown");
}
