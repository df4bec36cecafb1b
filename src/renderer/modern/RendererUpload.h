#pragma once

#include <cstdint>
#include <functional>

/*
	The upload manager's entry points as the vertex cache, GPU skinning and the render system call
	them. No frame stream or static buffer allocator exists yet (their bodies are in
	ModernStandIns.cpp): every request answers that the caller should upload by itself, and only the
	caller's own uploads are counted.
*/

// Where a frame-temporary upload landed: the GL buffer object, the byte offset inside it, its size.
struct rendererUploadAllocation_s {
	uint32_t buffer = 0;
	int64_t offset = 0;
	int64_t size = 0;
};

// The upload manager's frame; no upload ring exists, so its storage is not known.
void R_RendererUpload_BeginFrame(int frameCount);
// Clears the per-frame counts.
void R_RendererUpload_EndFrame();
bool R_RendererUpload_QueryStorage(uint32_t &storage, bool &flag);
void R_RendererUpload_Shutdown();

// Copies bytes of data into this frame's upload storage at the alignment; the allocation is valid
// for the current frame only. False while no upload ring exists, so callers take their own path.
bool R_RendererUpload_AllocFrameTemp(const void *data, int64_t bytes, int alignment,
                                     rendererUploadAllocation_s &allocationOut);
// Creates or refills a static buffer in bufferName; false when the caller must make it itself.
bool R_RendererUpload_AllocStaticBuffer(const void *data, int size, bool isIndex, bool dynamic, uint32_t &bufferName);
// Pools or deletes a static buffer; the name is always 0 afterwards.
void R_RendererUpload_FreeStaticBuffer(uint32_t &bufferName, int size, bool isIndex);
// Counts an upload, or a stall (a full frame buffer), that the vertex cache did by itself.
void R_RendererUpload_RecordLegacyUpload(int bytes);
void R_RendererUpload_RecordLegacyStall();
// Whether temporaries may go to the frame stream, and its bytes per frame (0 without one).
bool R_RendererUpload_DynamicFrameBridgeAvailable();
int R_RendererUpload_FrameCapacity();

// Lets tests give the upload storage GL buffer objects, so the paths that need device buffers run on
// a test context. An empty entry keeps the real behaviour.
struct rendererBufferTestTable_s {
	std::function<bool(const void *data, int64_t bytes, int alignment, rendererUploadAllocation_s &out)>
	    uploadAllocFrameTemp;
};
rendererBufferTestTable_s &R_RendererBuffers_TestTable();
