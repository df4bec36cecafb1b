#include "renderer/modern/VertexCache.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "renderer/classic/GLStateCache.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"

kaVertexCache vertexCache;

rendererBufferTestTable_s &R_RendererBuffers_TestTable() {
	static rendererBufferTestTable_s table;
	return table;
}

vertCache_s *kaVertexCache::Alloc(const void *data, int size, bool indexBuffer) {
	if (!indexBuffer && R_RendererBuffers_TestTable().vertexCacheAlloc) {
		return R_RendererBuffers_TestTable().vertexCacheAlloc(data, size);
	}
	if (data == nullptr || size < 0) {
		return nullptr;
	}
	void *copy = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
	vertCache_s *entry = new (std::nothrow) vertCache_s;
	if (copy == nullptr || entry == nullptr) {
		std::free(copy);
		delete entry;
		return nullptr;
	}
	std::memcpy(copy, data, static_cast<size_t>(size));
	entry->clientMemory = static_cast<uint8_t *>(copy);
	entry->isIndex = indexBuffer;
	entry->size = size;
	entry->state = VCS_STATIC;
	staticEntries++;
	return entry;
}

vertCache_s *kaVertexCache::AllocFrameTemp(const void *data, int size, bool indexBuffer) {
	if (data == nullptr || size < 0) {
		return nullptr;
	}
	vertCache_s *entry = static_cast<vertCache_s *>(R_FrameAlloc(static_cast<int>(sizeof(vertCache_s))));
	new (entry) vertCache_s;
	void *copy = R_FrameAlloc(size);
	std::memcpy(copy, data, static_cast<size_t>(size));
	entry->clientMemory = static_cast<uint8_t *>(copy);
	entry->isIndex = indexBuffer;
	entry->size = size;
	entry->state = VCS_TEMPORARY;
	return entry;
}

void kaVertexCache::Free(vertCache_s *entry) {
	// Frame-temporary entries belong to frame memory; freeing one would corrupt it.
	if (entry == nullptr || entry->state == VCS_TEMPORARY) {
		return;
	}
	if (R_RendererBuffers_TestTable().vertexCacheFree && R_RendererBuffers_TestTable().vertexCacheFree(entry)) {
		return;
	}
	if (R_FrameMayStillRead()) {
		pendingFree.push_back(entry);
		return;
	}
	Release(entry);
}

void kaVertexCache::FreePending() {
	for (vertCache_s *entry : pendingFree) {
		Release(entry);
	}
	pendingFree.clear();
}

void kaVertexCache::Release(vertCache_s *entry) {
	std::free(entry->clientMemory);
	delete entry;
	staticEntries--;
}

void kaVertexCache::Touch(vertCache_s *entry) {
	if (entry == nullptr || entry->state == VCS_TEMPORARY) {
		return;
	}
	touchCount++;
}

const void *kaVertexCache::Position(const vertCache_s *entry) const {
	if (entry == nullptr) {
		return nullptr;
	}
	return entry->clientMemory + entry->offset;
}

void kaVertexCache::BindArrayBuffer(uint32_t buffer) {
	R_GLStateCache().BindBuffer(GL_ARRAY_BUFFER, buffer);
}

void kaVertexCache::UnbindIndex() {
	R_GLStateCache().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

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
	R_ModernSpecularProbeAtlas_Shutdown();
	R_ModernShadowPlanner_Shutdown();
	R_GLStateCache_Shutdown();
}

void R_RendererUpload_BeginFrame(int) {}

void R_RendererUpload_EndFrame() {}

bool R_RendererUpload_AllocFrameTemp(const void *data, int64_t bytes, int alignment,
                                     rendererUploadAllocation_s &allocationOut) {
	allocationOut = {};
	if (R_RendererBuffers_TestTable().uploadAllocFrameTemp) {
		return R_RendererBuffers_TestTable().uploadAllocFrameTemp(data, bytes, alignment, allocationOut);
	}
	return false;
}

bool R_RendererUpload_QueryStorage(uint32_t &storage, bool &flag) {
	storage = 0;
	flag = false;
	return false;
}

void R_RendererUpload_Shutdown() {
	R_StandInReached("R_RendererUpload_Shutdown");
}
