#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cvars/CVar.h"
#include "lib/containers/BlockAlloc.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/world/FrontEndRecords.h"

/*
==============================================================
	kaVertexCache

	The vertex and index data every draw path reads. Static entries live in GL buffer objects (or,
	without them, in heap blocks the messages call virtual memory) until their owner frees them;
	the release waits one full frame, so the GPU is done with the data first. Temporaries hold one
	frame's generated data, packed into the frame buffer of the frame's parity (2 MiB each), and
	return to the free list together when their slot is retired. A temporary that does not fit
	becomes a static entry that is freed at once.

	Records come from blocks of 1024 and circulate on seven intrusive lists; none is given back one
	by one. All binds of array and element buffers of the classic paths go through the filter here;
	code that binds them behind its back calls InvalidateBufferBindings afterwards.

	Records built outside the cache (a self-test's one-triangle surface, a frame snapshot's copy) are
	drawn from like any entry, but Touch and Free leave them alone: they are on none of its lists.

	Render thread only. Until Init the cache keeps everything in virtual memory and has no frame
	buffers (every temporary is then a freed static entry), so code that runs without a device never
	reaches GL through it.
==============================================================
*/

class kaVertexCache {
public:
	kaVertexCache();
	~kaVertexCache();
	kaVertexCache(const kaVertexCache &) = delete;
	kaVertexCache &operator=(const kaVertexCache &) = delete;

	// Registers "listVertexCache", chooses buffer objects or virtual memory, makes the frame buffers
	// and ends a first frame. A second Init without Shutdown (a full video restart, on a new context)
	// takes every record back without a GL call: the old names died with the old context.
	void Init();
	// Releases every entry and buffer and deletes all records.
	void Shutdown();
	// Releases every live static entry at once, nulling its owner's pointer, while the context that
	// holds the buffers still exists.
	void PurgeAll();

	// A static entry holding size bytes of data, written into *ownerSlot (null for size 0). The
	// cache nulls *ownerSlot if it ever releases the entry by itself (PurgeAll, Shutdown, a new
	// context), so the owner must outlive the entry or Free it first.
	void Alloc(const void *data, int size, vertCache_s **ownerSlot, bool isIndex = false);
	// A temporary valid until its frame slot is retired (the EndFrame that closes the next frame);
	// null for size 0.
	vertCache_s *AllocFrameTemp(const void *data, int size, bool isIndex = false);
	// Queues a static entry for release two frame slots later; null is ignored. The owner's pointer
	// is not written, then or later.
	void Free(vertCache_s *entry);
	// Marks a static entry used this frame; one its owner freed stays queued for its release.
	void Touch(vertCache_s *entry);
	// Binds the entry's buffer (or none for client memory) and returns what GL takes as its address.
	const void *Position(const vertCache_s *entry);
	// Reports, advances the frame slot and retires it.
	void EndFrame();

	// The filter of redundant array and element buffer binds.
	void BindArrayBuffer(uint32_t buffer);
	void BindIndexBuffer(uint32_t buffer);
	void UnbindIndex();
	// Forgets both tracked bindings, so that the next bind of any name is issued.
	void InvalidateBufferBindings();

	// True for an entry whose data lasts only until the current frame slot retires: a temporary, or
	// a static entry queued for release in this slot, as the one AllocFrameTemp returns in place of a
	// temporary when there is no frame buffer or it is full.
	bool IsFrameTemporary(const vertCache_s *entry) const;
	// True when the entries live in GL buffer objects.
	bool IsFast() const { return !inVirtualMemory; }
	// The summary "listVertexCache" prints.
	void List() const;

	static kaCVar r_showVertexCache;
	static kaCVar r_vertexBufferMegs;

private:
	friend struct VertexCacheTestAccess;

	vertCache_s *TakeRecord(vertCache_s &freeList);
	void ActuallyFree(vertCache_s *entry);
	void RetireFrame(int slot);
	// Gives every record back without a GL call, as after the context that held the names went.
	void ReclaimWithoutGL();
	void FreeAllClientMemory();
	bool Initialized() const { return frameBuffers[0] != nullptr; }

	int32_t staticEntriesLive = 0;
	int32_t staticBytesLive = 0;
	int32_t staticBytesThisFrame = 0;
	int32_t staticEntriesThisFrame = 0;
	int32_t tempBytesThisFrame = 0;
	int32_t tempEntriesThisFrame = 0;
	int32_t frameBufferFill = 0;
	int32_t frameStamp = 0;
	int32_t frameSlot = 0;
	bool inVirtualMemory = true;
	bool creatingFrameBuffers = false;
	vertCache_s *frameBuffers[2] = {nullptr, nullptr};
	bool frameBufferOverflow = false;
	kaBlockAlloc<vertCache_s, 1024> entryAllocator;
	vertCache_s freeStaticEntries;
	vertCache_s freeTempEntries;
	vertCache_s tempEntries[2];
	vertCache_s pendingFree[2];
	vertCache_s staticEntries;
	int32_t frameBufferBytes = 0;
};

extern kaVertexCache vertexCache;

// The address bytes past one that Position returned. A buffer-backed entry's address is an offset
// into its buffer (0 for a static entry), not a pointer into memory, so it is stepped as a number.
inline const void *R_VertexCacheOffset(const void *position, size_t bytes) {
	return reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(position) + bytes);
}
