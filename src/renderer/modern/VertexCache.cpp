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

void R_RendererUpload_Shutdown() {
	R_StandInReached("R_RendererUpload_Shutdown");
}
