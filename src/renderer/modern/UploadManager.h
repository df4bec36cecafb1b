#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "renderer/caps/RenderBackendCaps.h"

/*
==============================================================
	The upload manager

	Moves data from the CPU into GL buffer objects: a per-frame stream inside one of a rotating set
	of frame buffers (persistent-mapped and fenced where the context allows, otherwise orphaned at
	every frame start and written by map-range or subdata), a static buffer allocator that recycles
	names through a bounded pool, and the upload statistics the metrics and gfxinfo print. One
	manager, file-local to UploadManager.cpp, reached through the R_RendererUpload_ functions.
	Render thread only.
==============================================================
*/

// Where a frame-stream allocation landed; all zero when it failed. Valid until the frame ends.
struct rendererUploadAllocation_s {
	uint32_t buffer = 0;
	int32_t offset = 0;
	int32_t size = 0;
	bool persistent = false;
	bool mapRange = false;
};

// The frame stream's storage as the renderer-selection report describes it.
struct rendererUploadStorage_t {
	uint64_t generation;
	int32_t requestedMegs;
	int32_t requestedFrameBuffers;
	uint32_t ringBytes;
	uint32_t frameBufferCount;
	uint32_t path;
	bool fellBackToMapRange;
};

// Counters are for the current frame from uploadBytes through frameBufferIndex; the rest describe
// the device.
struct rendererUploadStats_s {
	int32_t uploadBytes;
	int32_t staticUploadBytes;
	int32_t stalls;
	int32_t streamAllocations;
	int32_t staticAllocations;
	int32_t ringUsed;
	int32_t ringHighWater;
	int32_t overflowBytes;
	int32_t persistentWrites;
	int32_t mapRangeWrites;
	int32_t subdataWrites;
	int32_t fencesCreated;
	int32_t fencesRetired;
	int32_t fenceSubmitFailures;
	int32_t fenceWaits;
	int32_t fenceTimeouts;
	int32_t frameBufferFallbacks;
	int32_t fenceWaitFailures;
	int32_t frameBufferIndex;
	int32_t staticBuffersLive;
	int32_t staticBytesLive;
	int32_t staticBuffersPooled;
	int32_t staticBytesPooled;
	int32_t ringBytes;
	int32_t frameBufferCount;
	bool persistent;
	bool persistentAllowed;
	bool mapRange;
	bool legacyBridge;
	bool frameStream;
	bool staticAllocator;
	bool sync;
	bool persistentDisabledByQuirk;
};

// The static buffer allocator: whole buffer objects for data that lives across frames, their names
// recycled through a pool of at most 256 names a kind, 4 MiB a buffer and 32 MiB in all.
class kaBufferAllocator {
public:
	static const int MAX_POOLED_NAMES = 256;
	static const int MAX_POOLED_BUFFER_BYTES = 4 * 1024 * 1024;
	static const int MAX_POOLED_BYTES = 32 * 1024 * 1024;

	kaBufferAllocator();
	void Init(int capacity, bool persistentMapped);
	void Shutdown();
	void BeginFrame();
	bool PoolEnabled() const;
	void DrainPool();
	bool AllocStaticBuffer(const void *data, int size, bool isIndex, bool dynamic, uint32_t &name);
	void FreeStaticBuffer(uint32_t &name, int size, bool isIndex);

	int Capacity() const { return capacity; }
	bool IsPersistentMapped() const { return persistentMapped; }
	int FrameStaticUploadBytes() const { return frameStaticUploadBytes; }
	int FrameStaticAllocations() const { return frameStaticAllocations; }
	int StaticBuffersLive() const { return staticBuffersLive; }
	int StaticBytesLive() const { return staticBytesLive; }
	int StaticBuffersPooled() const { return pooledNames[0].Num() + pooledNames[1].Num(); }
	int StaticBytesPooled() const { return staticBytesPooled; }

private:
	kaList<uint32_t> pooledNames[2]; // 0 vertex buffers, 1 index buffers
	kaList<int32_t> pooledSizes[2];
	int32_t staticBytesPooled;
	int32_t capacity;
	int32_t frameStaticUploadBytes;
	int32_t frameStaticAllocations;
	int32_t staticBuffersLive;
	int32_t staticBytesLive;
	bool persistentMapped;
};

// The per-frame arena inside the current frame buffer. It never wraps: used only grows during a
// frame and returns to 0 at the next frame start.
class kaRingBuffer {
public:
	void Init(int newCapacity, bool newPersistent);
	void Shutdown();
	void BeginFrame();
	// The offset of size bytes at the alignment (a power of two; 0 or less is 1), or -1 when they do
	// not fit; wouldWrap says they fit the ring but not what is left of it.
	int Allocate(int size, int alignment, bool &wouldWrap);
	void EndFrame() {}

	int Capacity() const { return capacity; }
	int Used() const { return used; }
	int HighWater() const { return highWater; }
	uint32_t OverflowBytes() const { return overflowBytes; }
	bool IsPersistent() const { return persistent; }

private:
	int32_t capacity = 0;
	int32_t used = 0;
	int32_t highWater = 0;
	uint32_t overflowBytes = 0;
	bool persistent = false;
};

// Counts the vertex cache's own uploads and stalls for the frame.
class kaLegacyStreamBuffer {
public:
	kaLegacyStreamBuffer();
	void Init(bool mapRange);
	void RecordUpload(int bytes);
	void RecordStall();
	void EndFrame();
	const rendererUploadStats_s &Stats() const { return stats; }

private:
	rendererUploadStats_s stats;
};

class kaUploadManager {
public:
	enum uploadPath_t : uint32_t {
		UPLOAD_PATH_DISABLED = 0,
		UPLOAD_PATH_SUBDATA = 1,
		UPLOAD_PATH_MAP_RANGE = 2,
		UPLOAD_PATH_PERSISTENT = 3,
	};
	struct frameBuffer_t {
		uint32_t buffer;
		void *mapped;
		void *fence; // GLsync
	};
	static const int MAX_FRAME_BUFFERS = 8;

	kaUploadManager();
	void Init(const renderBackendCaps_s &caps);
	void Shutdown();
	void BeginFrame(int frame);
	void EndFrame();
	bool AllocFrameTemp(const void *data, int64_t size, int alignment, rendererUploadAllocation_s &allocation);
	bool AllocStaticBuffer(const void *data, int size, bool isIndex, bool dynamic, uint32_t &name);
	void FreeStaticBuffer(uint32_t &name, int size, bool isIndex);
	void RecordLegacyUpload(int bytes);
	void RecordLegacyStall();
	const rendererUploadStats_s &Stats() const { return stats; }
	bool DynamicFrameBridgeAvailable() const;
	bool StaticBufferAllocatorAvailable() const;
	int FrameCapacity() const;
	bool QueryStorage(rendererUploadStorage_t &out) const;
	static const char *PathName(uploadPath_t path);

	bool Initialized() const { return initialized; }
	uploadPath_t Path() const { return path; }
	int CurrentFrameBuffer() const { return currentFrameBuffer; }
	const frameBuffer_t &FrameBuffer(int i) const { return frameBuffers[i]; }
	const kaRingBuffer &Ring() const { return frameRing; }
	const kaBufferAllocator &Allocator() const { return allocator; }

private:
	bool CreateFrameBuffers(uploadPath_t newPath);
	void ShutdownFrameBuffers();
	void ResizeFrameStream();
	bool RetireFrameFence(frameBuffer_t &frameBuffer, bool mayWait);
	bool SelectFrameBufferForFrame(int index);
	void FenceCurrentFrame();
	void UpdateAllocatorStats();
	void CountStall();
	void Finish();

	kaBufferAllocator allocator;
	kaRingBuffer frameRing;
	kaLegacyStreamBuffer legacyStream;
	rendererUploadStats_s stats;
	frameBuffer_t frameBuffers[MAX_FRAME_BUFFERS];
	uploadPath_t path;
	int32_t currentFrameBuffer;
	int32_t frameBufferCount;
	bool initialized;
	bool fencesEnabled;
	rendererUploadStorage_t storage;
	bool frameStreamValid;
	// The GPU may still read the current buffer: its fence never signalled before a quit was asked
	// for, so this frame's allocations are refused rather than written over it.
	bool currentBufferBusy;
};

void R_RendererUpload_Init(const renderBackendCaps_s &caps);
void R_RendererUpload_Shutdown();
// The frame number is the render system's frame count after it advanced.
void R_RendererUpload_BeginFrame(int frame);
void R_RendererUpload_EndFrame();
// Copies size bytes into this frame's stream at the alignment; the data stay valid until the frame
// ends. May change the array-buffer binding. False when the caller must upload by itself.
bool R_RendererUpload_AllocFrameTemp(const void *data, int64_t size, int alignment,
                                     rendererUploadAllocation_s &allocation);
// Creates or refills a static buffer in name; false when the caller must make it itself.
bool R_RendererUpload_AllocStaticBuffer(const void *data, int size, bool isIndex, bool dynamic, uint32_t &name);
// Pools or deletes a static buffer; the name is always 0 afterwards.
void R_RendererUpload_FreeStaticBuffer(uint32_t &name, int size, bool isIndex);
// An upload, or a stall (a full frame buffer), that the vertex cache did by itself.
void R_RendererUpload_RecordLegacyUpload(int bytes);
void R_RendererUpload_RecordLegacyStall();
const rendererUploadStats_s *R_RendererUpload_Stats();
// Render thread only: false on any other thread and while the stream is not valid.
bool R_RendererUpload_QueryStorage(rendererUploadStorage_t &storage);
bool R_RendererUpload_DynamicFrameBridgeAvailable();
bool R_RendererUpload_StaticBufferAllocatorAvailable();
int R_RendererUpload_FrameCapacity();
// Whether the buffer bound to the array target has expectedSize bytes, with no GL error pending.
bool R_RendererUpload_BoundStorageMatches(int expectedSize);
bool RendererUpload_RunSelfTest();

// For tests only: answers that llvmpipe never gives (it signals every frame fence at once), a
// storage allocation that fails, and a self-test fault.
struct rendererUploadTestSeams_s {
	// Replaces glClientWaitSync when set (the fence, the flags, the timeout in nanoseconds).
	uint32_t (*clientWaitSync)(void *fence, uint32_t flags, uint64_t timeout) = nullptr;
	// Bit (1 << path): creating frame buffers on that path fails at its storage allocation.
	uint32_t failStoragePaths = 0;
	// 1 allocator state, 2 static allocation, 3 static statistics, 4 static free.
	int selfTestFault = 0;
};
rendererUploadTestSeams_s &R_RendererUpload_TestSeams();
// Sets the next storage generation (all ones: exhausted).
void R_RendererUpload_TestSetStorageGeneration(uint64_t next);
