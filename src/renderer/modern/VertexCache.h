#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct vertCache_s;

// The vertex cache and the modern path's device objects. Until device buffers land the cache keeps
// its entries in CPU memory: a static entry holds its own copy until Free, a frame-temporary entry
// lives in frame memory and is simply forgotten at the frame switch. No graph resource, executor or
// upload ring exists yet.
class kaVertexCache {
public:
	// A static entry with a copy of size bytes of data; null for a negative size or no data.
	vertCache_s *Alloc(const void *data, int size, bool indexBuffer = false);
	// A frame-temporary entry (kind 3) in frame memory; never given to Free.
	vertCache_s *AllocFrameTemp(const void *data, int size, bool indexBuffer = false);
	// Releases a static entry; null and frame-temporary entries are ignored. While a frame may still
	// read it (a surface of this frame borrowed it), the entry waits for FreePending.
	void Free(vertCache_s *entry);
	// Releases the entries Free deferred: at the frame switch and when frame memory goes.
	void FreePending();
	int PendingFreeCount() const { return int(pendingFree.size()); }
	// Marks a static entry used this frame.
	void Touch(vertCache_s *entry);
	int TouchCount() const { return touchCount; }
	int StaticEntryCount() const { return staticEntries; }
	void ResetTouchCount() { touchCount = 0; }

	void Init();
	void Shutdown();
	// Drops every cached buffer.
	void PurgeAll();
	void EndFrame();
	// The cache keeps vertexes in GPU buffers; without buffers it does not.
	bool IsFast() const { return false; }
	// Forgets the tracked vertex and index buffer bindings, so the next draw rebinds; the cache
	// keeps its entries in client memory and binds nothing.
	void InvalidateBufferBindings() {}
	// What GL takes as the address of an entry's data: its client memory, as no entry has a device
	// buffer yet. Null for no entry.
	const void *Position(const vertCache_s *entry) const;
	// Binds buffer as the array buffer (0: client-memory pointers follow) through the state cache.
	void BindArrayBuffer(uint32_t buffer);
	// Binds no element buffer, so indexes come from client memory.
	void UnbindIndex();

private:
	void Release(vertCache_s *entry);

	int touchCount = 0;
	int staticEntries = 0;
	std::vector<vertCache_s *> pendingFree;
};

extern kaVertexCache vertexCache;

void R_RenderGraphResources_Shutdown();
void R_ModernGLExecutor_Shutdown();
void R_RendererUpload_Shutdown();
// The upload manager's frame; no upload ring exists, so its storage is not known.
void R_RendererUpload_BeginFrame(int frameCount);
void R_RendererUpload_EndFrame();
bool R_RendererUpload_QueryStorage(uint32_t &storage, bool &flag);

// Where a frame-temporary upload landed: the GL buffer object, the byte offset inside it, its size.
struct rendererUploadAllocation_s {
	uint32_t buffer = 0;
	int64_t offset = 0;
	int64_t size = 0;
};
// Copies bytes of data into this frame's upload storage at the alignment; the allocation is valid
// for the current frame only. False while no upload ring exists, so callers take their CPU path.
bool R_RendererUpload_AllocFrameTemp(const void *data, int64_t bytes, int alignment,
                                     rendererUploadAllocation_s &allocationOut);

// Lets tests give the upload storage and the vertex cache GL buffer objects, so the paths that need
// device buffers run on a test context. An empty entry keeps the real behaviour.
struct rendererBufferTestTable_s {
	std::function<bool(const void *data, int64_t bytes, int alignment, rendererUploadAllocation_s &out)>
	    uploadAllocFrameTemp;
	// Replaces kaVertexCache::Alloc for vertex (not index) entries.
	std::function<vertCache_s *(const void *data, int size)> vertexCacheAlloc;
	// Given every entry kaVertexCache::Free receives; true when it released the entry itself.
	std::function<bool(vertCache_s *entry)> vertexCacheFree;
};
rendererBufferTestTable_s &R_RendererBuffers_TestTable();
