/*
 * Holds vertex and index data for drawing, in GL buffer objects or, where those are missing or
 * switched off, in heap blocks. Data comes in as a static entry, kept until its owner frees it, or
 * as a temporary for the current frame; Position then binds the storage and gives the pointer or
 * offset to draw from. Records move between circular lists, and the list a record is on decides
 * when it is released. Freed entries and temporaries wait in one of two slots picked by the parity
 * of the frame count, and EndFrame empties a slot when it becomes current again.
 */
#include "renderer/modern/VertexCache.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "engine/common/Common.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "lib/memory/Heap.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

kaVertexCache vertexCache;

// Any nonzero value prints a summary at each EndFrame; 2 also prints a line for each Position call
// that resolves to a GL buffer.
kaCVar kaVertexCache::r_showVertexCache("r_showVertexCache", "0", CVAR_INTEGER | CVAR_RENDERER, "");
kaCVar kaVertexCache::r_vertexBufferMegs("r_vertexBufferMegs", "32", CVAR_INTEGER | CVAR_RENDERER, "");

namespace {

// Marks a binding as not known. Zero could not serve: it is a real request to unbind, and the
// filter would drop it as already done.
const uint32_t VC_BINDING_UNKNOWN = 0xFFFFFFFFu;
// The size of each of the two frame buffers: 2 MiB, shown by List as 2048k.
const int32_t VC_FRAME_BUFFER_BYTES = 0x200000;
const int VC_RECORDS_PER_BLOCK = 1024;

// The buffers the cache believes bound; unknown until the first bind.
uint32_t vc_boundArrayBuffer = VC_BINDING_UNKNOWN;
uint32_t vc_boundIndexBuffer = VC_BINDING_UNKNOWN;

// The lists are circular with the head as sentinel, so linking and unlinking need no null tests. A
// head must be cleared before its first use, since an empty list is one that points at itself.
void ListClear(vertCache_s &head) {
	head.next = &head;
	head.prev = &head;
}

bool ListEmpty(const vertCache_s &head) { return head.next == &head; }

// The record's own links are left as they were.
void ListUnlink(vertCache_s *entry) {
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
}

// The entry must be on no list. The old first record is reached through head.next, so that link is
// overwritten last; on an empty list it is the head itself, whose prev is then set as well.
void ListPushHead(vertCache_s &head, vertCache_s *entry) {
	entry->next = head.next;
	entry->prev = &head;
	head.next->prev = entry;
	head.next = entry;
}

// A record built outside the cache (a self-test's surface, a snapshot's copy) is on none of its
// lists; its links were never set.
bool Foreign(const vertCache_s *entry) { return entry->next == nullptr; }

int ListCount(const vertCache_s &head) {
	int count = 0;
	for (const vertCache_s *e = head.next; e != &head; e = e->next) {
		count++;
	}
	return count;
}

// Every CPU copy of vertex data goes through the chosen processor; tests that run the cache before
// the processors exist get the plain copy.
void CopyBytes(void *destination, const void *source, int bytes) {
	if (SIMDProcessor != nullptr) {
		SIMDProcessor->Memcpy(destination, source, bytes);
	} else if (bytes > 0) {
		std::memcpy(destination, source, static_cast<size_t>(bytes));
	}
}

void R_ListVertexCache_f(const kaCmdArgs &) {
	vertexCache.List();
}

} // namespace

kaVertexCache::kaVertexCache() {
	ListClear(freeStaticEntries);
	ListClear(freeTempEntries);
	ListClear(tempEntries[0]);
	ListClear(tempEntries[1]);
	ListClear(pendingFree[0]);
	ListClear(pendingFree[1]);
	ListClear(staticEntries);
}

// At exit no context is left to delete names in; the heap blocks still go, so that nothing the cache
// held looks leaked. Owners' pointers are not written: they may be gone already.
kaVertexCache::~kaVertexCache() {
	FreeAllClientMemory();
}

// Temporaries are left out on purpose: their clientMemory is borrowed from a frame buffer and
// would be freed twice. The frame buffers are on none of these lists, so they are visited
// separately.
void kaVertexCache::FreeAllClientMemory() {
	vertCache_s *lists[3] = {&staticEntries, &pendingFree[0], &pendingFree[1]};
	for (vertCache_s *head : lists) {
		for (vertCache_s *e = head->next; e != head; e = e->next) {
			Mem_Free(e->clientMemory);
			e->clientMemory = nullptr;
		}
	}
	for (vertCache_s *&buffer : frameBuffers) {
		if (buffer != nullptr) {
			Mem_Free(buffer->clientMemory);
			buffer->clientMemory = nullptr;
		}
	}
}

// Takes the first free record, adding a block of 1024 when the list is dry. The record comes back
// on no list, and the caller must link it at once. Memory for records is given back in Shutdown,
// not when an entry is freed.
vertCache_s *kaVertexCache::TakeRecord(vertCache_s &freeList) {
	if (ListEmpty(freeList)) {
		for (int i = 0; i < VC_RECORDS_PER_BLOCK; i++) {
			vertCache_s *record = new (entryAllocator.Alloc()) vertCache_s();
			record->state = VCS_FREE;
			// The push gives each pooled record non-null links, and ListUnlink leaves them so,
			// which is how Foreign tells these records from ones built elsewhere.
			ListPushHead(freeList, record);
		}
	}
	vertCache_s *record = freeList.next;
	ListUnlink(record);
	return record;
}

/*
==============================================================
	Start and stop
==============================================================
*/

void kaVertexCache::Init() {
	if (cmdSystem != nullptr) {
		cmdSystem->AddCommand("listVertexCache", R_ListVertexCache_f, CMD_FL_RENDERER, "lists vertex cache");
	}
	if (r_vertexBufferMegs.GetInteger() < 8) {
		r_vertexBufferMegs.SetInteger(8);
	}
	inVirtualMemory = false;
	// What was recorded under an earlier start says nothing about the present GL state; unknown
	// makes the next bind of each target go through.
	InvalidateBufferBindings();

	bool virtualMemory = false;
	const int profile = glConfig.backendCaps.profile;
	// These profiles cannot draw from client memory, so the cvars are overridden here; in the
	// other profiles r_useVertexBuffers 0 is obeyed and selects the heap.
	if (profile == RENDERER_CONTEXT_PROFILE_CORE || profile == RENDERER_CONTEXT_PROFILE_ES) {
		if (!glConfig.hasVertexBuffers) {
			virtualMemory = true;
		} else {
			if (r_useVertexBuffers.GetInteger() == 0) {
				r_useVertexBuffers.SetInteger(1);
				common->Printf("forcing r_useVertexBuffers 1: this profile requires vertex buffers\n");
			}
			common->Printf("using ARB_vertex_buffer_object memory\n");
			if (r_useIndexBuffers.GetInteger() < 2) {
				r_useIndexBuffers.SetInteger(2);
				common->Printf("forcing r_useIndexBuffers 2: this profile cannot draw from client index memory\n");
			}
		}
	} else if (r_useVertexBuffers.GetInteger() == 0 || !glConfig.hasVertexBuffers) {
		virtualMemory = true;
	} else {
		common->Printf("using ARB_vertex_buffer_object memory\n");
	}
	if (virtualMemory) {
		inVirtualMemory = true;
		r_useIndexBuffers.SetInteger(0);
		BindArrayBuffer(0);
		BindIndexBuffer(0);
		common->Printf("WARNING: vertex array range in virtual memory (SLOW)\n");
	}

	if (Initialized()) {
		// A repeated Init without Shutdown. The reclaim empties both pending lists itself, so the
		// two RetireFrame calls have just the temporaries to hand back. It does not adjust the
		// live counters either, hence the reset.
		ReclaimWithoutGL();
		RetireFrame(0);
		RetireFrame(1);
		staticEntriesLive = 0;
		staticBytesLive = 0;
	}
	// Otherwise the lists are as the constructor or Shutdown left them: empty, unless something was
	// cached before the first start, which stays valid in virtual memory.

	frameBufferBytes = VC_FRAME_BUFFER_BYTES;
	// The contents do not matter, but Alloc makes no entry from null data, and the loop below uses
	// the entry it expects to get.
	void *scratch = Mem_Alloc(static_cast<size_t>(frameBufferBytes));
	for (int slot = 0; slot < 2; slot++) {
		// While set, Alloc asks the upload manager for a dynamic buffer, or uses GL_STREAM_DRAW
		// when it creates the buffer itself.
		creatingFrameBuffers = true;
		Alloc(scratch, frameBufferBytes, &frameBuffers[slot], false);
		creatingFrameBuffers = false;
		frameBuffers[slot]->state = VCS_FRAME_BUFFER;
		// Off the static list, so that PurgeAll and the static loop in Shutdown do not release the
		// frame buffers. They still count in staticEntriesLive and staticBytesLive until Shutdown
		// subtracts them.
		ListUnlink(frameBuffers[slot]);
	}
	Mem_Free(scratch);

	if (R_RendererUpload_DynamicFrameBridgeAvailable()) {
		common->Printf("vertex cache: frame-temp uploads routed through renderer upload stream (%dKB per frame "
		               "buffer)\n",
		               R_RendererUpload_FrameCapacity() / 1024);
	}
	// Picks the slot for the current frame count and clears the per-frame counters, which the two
	// frame buffers have just raised.
	EndFrame();
}

// Returns static, pending and frame-buffer records to the free list. Buffer names are forgotten,
// not deleted, so no GL call is made; owners that are still registered see their pointers become
// null.
void kaVertexCache::ReclaimWithoutGL() {
	vertCache_s *lists[3] = {&pendingFree[0], &pendingFree[1], &staticEntries};
	for (vertCache_s *head : lists) {
		while (!ListEmpty(*head)) {
			vertCache_s *e = head->next;
			ListUnlink(e);
			if (e->ownerSlot != nullptr) {
				*e->ownerSlot = nullptr;
				e->ownerSlot = nullptr;
			}
			Mem_Free(e->clientMemory);
			e->clientMemory = nullptr;
			e->bufferName = 0;
			e->state = VCS_FREE;
			ListPushHead(freeStaticEntries, e);
		}
	}
	for (vertCache_s *&buffer : frameBuffers) {
		if (buffer == nullptr) {
			continue;
		}
		Mem_Free(buffer->clientMemory);
		buffer->clientMemory = nullptr;
		buffer->bufferName = 0;
		buffer->ownerSlot = nullptr;
		buffer->state = VCS_FREE;
		// The loop variable refers to the frameBuffers element itself, so the record must be
		// pushed before that element is cleared.
		ListPushHead(freeStaticEntries, buffer);
		buffer = nullptr;
	}
}

void kaVertexCache::Shutdown() {
	if (!Initialized()) {
		return;
	}
	// ActuallyFree unlinks the entry it is given, so the head's next moves on by itself until the
	// list is empty.
	while (!ListEmpty(staticEntries)) {
		ActuallyFree(staticEntries.next);
	}
	RetireFrame(0);
	RetireFrame(1);
	for (vertCache_s *&buffer : frameBuffers) {
		if (buffer->bufferName != 0) {
			R_RendererUpload_FreeStaticBuffer(buffer->bufferName, buffer->size, buffer->isIndex);
		} else {
			Mem_Free(buffer->clientMemory);
			buffer->clientMemory = nullptr;
		}
		staticEntriesLive--;
		staticBytesLive -= buffer->size;
		buffer->state = VCS_FREE;
		buffer = nullptr;
	}
	// This releases the memory of the records themselves, so each list head must be reset
	// afterwards or it would point into freed blocks.
	entryAllocator.Shutdown();
	ListClear(freeStaticEntries);
	ListClear(freeTempEntries);
	ListClear(tempEntries[0]);
	ListClear(tempEntries[1]);
	ListClear(pendingFree[0]);
	ListClear(pendingFree[1]);
	ListClear(staticEntries);
	// Uninitialised again: no frame buffers, and nothing reaches GL until the next Init.
	frameBufferBytes = 0;
	frameBufferFill = 0;
	inVirtualMemory = true;
}

// Releases live static entries at once, without the wait that Free gives them, and nulls their
// owners' pointers. Entries already pending and the frame's temporaries stay until their slot
// retires.
void kaVertexCache::PurgeAll() {
	if (!Initialized()) {
		return;
	}
	while (!ListEmpty(staticEntries)) {
		ActuallyFree(staticEntries.next);
	}
}

/*
==============================================================
	Entries
==============================================================
*/

void kaVertexCache::Alloc(const void *data, int size, vertCache_s **ownerSlot, bool isIndex) {
	// The owner's pointer is overwritten without looking at it, so an entry it still holds must be
	// freed first. The address is kept in the entry and written again on release, so it must stay
	// valid until Free.
	if (size < 0) {
		common->Error("kaVertexCache::Alloc: size = %i\n", size);
	}
	*ownerSlot = nullptr;
	// Nothing to copy from makes nothing, as a size of 0 does.
	if (size == 0 || data == nullptr) {
		return;
	}
	vertCache_s *entry = TakeRecord(freeStaticEntries);
	ListPushHead(staticEntries, entry);
	entry->size = size;
	entry->offset = 0;
	entry->state = VCS_STATIC;
	entry->isIndex = isIndex;
	entry->ownerSlot = ownerSlot;
	// A new entry does not count as used until it is touched: at stamp 10 it starts with 8, and
	// the report in EndFrame looks for 10.
	entry->lastUsedFrame = frameStamp - 2;
	staticBytesThisFrame += size;
	staticBytesLive += size;
	staticEntriesThisFrame++;
	staticEntriesLive++;
	*ownerSlot = entry;

	if (inVirtualMemory) {
		// bufferName is not written on this path. It is already 0, because records return to the
		// static free list with their name cleared, and Position relies on that 0 to choose the
		// heap pointer.
		entry->clientMemory = static_cast<uint8_t *>(Mem_Alloc(static_cast<size_t>(size)));
		CopyBytes(entry->clientMemory, data, size);
		R_RendererUpload_RecordLegacyUpload(size);
		return;
	}
	entry->clientMemory = nullptr;
	if (R_RendererUpload_AllocStaticBuffer(data, size, isIndex, creatingFrameBuffers, entry->bufferName)) {
		return;
	}
	// A name the entry already holds is refilled by glBufferData below instead of being replaced.
	if (entry->bufferName == 0) {
		GLuint name = 0;
		glGenBuffers(1, &name);
		entry->bufferName = name;
	}
	GLenum target = GL_ARRAY_BUFFER;
	GLenum usage = creatingFrameBuffers ? GL_STREAM_DRAW : GL_STATIC_DRAW;
	if (isIndex) {
		BindIndexBuffer(entry->bufferName);
		target = GL_ELEMENT_ARRAY_BUFFER;
		usage = GL_STATIC_DRAW;
	} else {
		BindArrayBuffer(entry->bufferName);
	}
	glBufferData(target, static_cast<GLsizeiptr>(size), data, usage);
	R_RendererUpload_RecordLegacyUpload(size);
}

// Tries three places in turn: the upload manager's stream, this cache's own frame buffer, and a
// static entry queued for release. Returns null for a size of 0 or null data. The result belongs
// to the cache and must not be passed to Free or Touch while its state is VCS_TEMPORARY.
vertCache_s *kaVertexCache::AllocFrameTemp(const void *data, int size, bool isIndex) {
	if (size < 0) {
		common->Error("kaVertexCache::AllocFrameTemp: size = %i\n", size);
	}
	if (size == 0 || data == nullptr) {
		return nullptr;
	}
	const int alignment = isIndex ? 4 : 16;

	rendererUploadAllocation_s allocation;
	if (R_RendererUpload_AllocFrameTemp(data, size, alignment, allocation)) {
		vertCache_s *entry = TakeRecord(freeTempEntries);
		ListPushHead(tempEntries[frameSlot], entry);
		entry->bufferName = allocation.buffer;
		entry->offset = static_cast<int32_t>(allocation.offset);
		entry->size = size;
		entry->state = VCS_TEMPORARY;
		entry->isIndex = isIndex;
		entry->clientMemory = nullptr;
		entry->ownerSlot = nullptr;
		entry->lastUsedFrame = 0;
		tempEntriesThisFrame++;
		tempBytesThisFrame += size;
		return entry;
	}

	// Rounds up to the alignment, a power of two: a fill of 100 becomes 112 for vertices and stays
	// 100 for indexes.
	frameBufferFill = (frameBufferFill + alignment - 1) & ~(alignment - 1);
	// The sum is made in 64 bits because a large size could overflow an int. An exact fit is
	// accepted: from a fill of 2097104, 48 bytes still fit and 64 do not. After Shutdown
	// frameBufferBytes is 0, so any size turns off here before the null frame buffer is read.
	if (static_cast<int64_t>(frameBufferFill) + size > frameBufferBytes) {
		// Drawn from a static entry that the retirement of the current slot releases.
		frameBufferOverflow = true;
		R_RendererUpload_RecordLegacyStall();
		vertCache_s *entry = nullptr;
		Alloc(data, size, &entry, isIndex);
		// Besides queueing the entry, this clears its ownerSlot, which points at the local
		// variable above; otherwise the later release would write through a dead address.
		Free(entry);
		return entry;
	}

	vertCache_s *entry = TakeRecord(freeTempEntries);
	ListPushHead(tempEntries[frameSlot], entry);
	entry->size = size;
	entry->state = VCS_TEMPORARY;
	entry->isIndex = isIndex;
	entry->offset = frameBufferFill;
	frameBufferFill += size;
	tempEntriesThisFrame++;
	tempBytesThisFrame += size;
	entry->ownerSlot = nullptr;
	entry->lastUsedFrame = 0;
	// The entry borrows the frame buffer's name and memory and differs from its neighbours by
	// offset alone, so retiring it frees no storage.
	const vertCache_s *buffer = frameBuffers[frameSlot];
	entry->clientMemory = buffer->clientMemory;
	entry->bufferName = buffer->bufferName;
	if (entry->bufferName != 0) {
		GLenum target = GL_ARRAY_BUFFER;
		if (isIndex) {
			BindIndexBuffer(entry->bufferName);
			target = GL_ELEMENT_ARRAY_BUFFER;
		} else {
			BindArrayBuffer(entry->bufferName);
		}
		glBufferSubData(target, static_cast<GLintptr>(entry->offset), static_cast<GLsizeiptr>(size), data);
	} else {
		CopyBytes(entry->clientMemory + entry->offset, data, size);
	}
	R_RendererUpload_RecordLegacyUpload(size);
	return entry;
}

// Queues the entry under the current slot, because draws of this frame may still refer to it. With
// a count that rises by one, an entry freed in frame 10 is released when EndFrame reaches 12. The
// owner's own pointer is not written, so the owner must drop it.
void kaVertexCache::Free(vertCache_s *entry) {
	if (entry == nullptr) {
		return;
	}
	if (entry->state == VCS_FREE) {
		common->FatalError("kaVertexCache Free: freed pointer");
	}
	if (entry->state == VCS_TEMPORARY) {
		common->FatalError("kaVertexCache Free: temporary pointer");
	}
	if (Foreign(entry)) {
		return;
	}
	entry->ownerSlot = nullptr;
	ListUnlink(entry);
	ListPushHead(pendingFree[frameSlot], entry);
}

// Also true for a static entry freed in this frame, which includes temporaries that overflowed:
// their state is still VCS_STATIC, so the pending list has to be walked to find them.
bool kaVertexCache::IsFrameTemporary(const vertCache_s *entry) const {
	if (entry == nullptr) {
		return false;
	}
	if (entry->state == VCS_TEMPORARY) {
		return true;
	}
	const vertCache_s &pending = pendingFree[frameSlot];
	for (const vertCache_s *e = pending.next; e != &pending; e = e->next) {
		if (e == entry) {
			return true;
		}
	}
	return false;
}

// Releases storage immediately and puts the record back for reuse. It writes null through
// ownerSlot, so an owner that goes away must have called Free before.
void kaVertexCache::ActuallyFree(vertCache_s *entry) {
	if (entry == nullptr) {
		common->Error("kaVertexCache Free: NULL pointer");
	}
	if (entry->ownerSlot != nullptr) {
		*entry->ownerSlot = nullptr;
		entry->ownerSlot = nullptr;
	}
	// A temporary owns no storage and was never added to the live counters.
	if (entry->state != VCS_TEMPORARY) {
		staticEntriesLive--;
		staticBytesLive -= entry->size;
		if (entry->bufferName != 0) {
			R_RendererUpload_FreeStaticBuffer(entry->bufferName, entry->size, entry->isIndex);
		} else {
			Mem_Free(entry->clientMemory);
			entry->clientMemory = nullptr;
		}
	}
	entry->state = VCS_FREE;
	ListUnlink(entry);
	ListPushHead(freeStaticEntries, entry);
}

// Stamps the entry as used in this frame and moves it to the front, which keeps the static list
// ordered by most recent use or creation.
void kaVertexCache::Touch(vertCache_s *entry) {
	if (entry == nullptr) {
		common->Error("kaVertexCache Touch: NULL pointer");
	}
	if (entry->state == VCS_FREE) {
		common->FatalError("kaVertexCache Touch: freed pointer");
	}
	if (entry->state == VCS_TEMPORARY) {
		common->FatalError("kaVertexCache Touch: temporary pointer");
	}
	entry->lastUsedFrame = frameStamp;
	// An entry its owner freed (or a temporary that overflowed into a static entry) stays queued
	// for its release: moved back to the live list it would have no owner left to free it.
	if (Foreign(entry) || entry->ownerSlot == nullptr) {
		return;
	}
	ListUnlink(entry);
	ListPushHead(staticEntries, entry);
}

// Leaves the entry's buffer bound to its target as a side effect. For a GL buffer the result is a
// byte offset in pointer form, so null is a valid answer, meaning offset 0, and must not be taken
// for failure.
const void *kaVertexCache::Position(const vertCache_s *entry) {
	if (entry == nullptr || entry->state == VCS_FREE) {
		common->FatalError("kaVertexCache::Position: bad vertCache_t");
	}
	if (entry->bufferName == 0) {
		// With a buffer bound, GL would read the heap pointer as an offset into it, so both
		// targets are unbound first.
		BindArrayBuffer(0);
		BindIndexBuffer(0);
		return entry->clientMemory + entry->offset;
	}
	if (r_showVertexCache.GetInteger() == 2) {
		if (entry->state == VCS_TEMPORARY) {
			common->Printf("GL_ARRAY_BUFFER_ARB = %i + %i (%i bytes)\n", static_cast<int>(entry->bufferName),
			               entry->offset, entry->size);
		} else {
			common->Printf("GL_ARRAY_BUFFER_ARB = %i (%i bytes)\n", static_cast<int>(entry->bufferName), entry->size);
		}
	}
	if (entry->isIndex) {
		BindIndexBuffer(entry->bufferName);
	} else {
		BindArrayBuffer(entry->bufferName);
	}
	return reinterpret_cast<const void *>(static_cast<uintptr_t>(entry->offset));
}

/*
==============================================================
	Frames
==============================================================
*/

void kaVertexCache::EndFrame() {
	// The report has to run before the resets below: it compares entries with the old frameStamp
	// and prints counters about to be cleared. Its total also includes pending entries and the two
	// frame buffers.
	if (r_showVertexCache.GetInteger() != 0) {
		int usedEntries = 0;
		int usedBytes = 0;
		for (const vertCache_s *e = staticEntries.next; e != &staticEntries; e = e->next) {
			if (e->lastUsedFrame == frameStamp) {
				usedEntries++;
				usedBytes += e->size;
			}
		}
		common->Printf("vertex dynamic:%i=%ik%s, static alloc:%i=%ik used:%i=%ik total:%i=%ik\n",
		               tempEntriesThisFrame, tempBytesThisFrame / 1024, frameBufferOverflow ? "(OVERFLOW)" : "",
		               staticEntriesThisFrame, staticBytesThisFrame / 1024, usedEntries, usedBytes / 1024,
		               staticEntriesLive, staticBytesLive / 1024);
	}
	BindArrayBuffer(0);
	BindIndexBuffer(0);

	frameBufferOverflow = false;
	frameBufferFill = 0;
	// Frame 11 gives slot 1 and frame 12 slot 0 again, so what was queued in frame 10 outlives one
	// whole frame. If the count has not moved since the last call, the same slot is retired again
	// and what was queued in between goes at once.
	frameStamp = tr.frameCount;
	frameSlot = frameStamp & 1;
	staticBytesThisFrame = 0;
	staticEntriesThisFrame = 0;
	tempBytesThisFrame = 0;
	tempEntriesThisFrame = 0;
	RetireFrame(frameSlot);
}

void kaVertexCache::RetireFrame(int slot) {
	vertCache_s &pending = pendingFree[slot];
	while (!ListEmpty(pending)) {
		ActuallyFree(pending.next);
	}
	// The slot's temporaries go back in their order, in one splice.
	vertCache_s &temps = tempEntries[slot];
	if (!ListEmpty(temps)) {
		vertCache_s *first = temps.next;
		vertCache_s *last = temps.prev;
		// With temporaries A, B and a free list starting at X, the result is A, B, X. The old
		// first free record must be read before freeTempEntries.next is overwritten.
		last->next = freeTempEntries.next;
		freeTempEntries.next->prev = last;
		freeTempEntries.next = first;
		first->prev = &freeTempEntries;
		// Without this the slot would still lead into records that now belong to the free list.
		ListClear(temps);
	}
}

/*
==============================================================
	Bind filter
==============================================================
*/

namespace {

// One target's bind through the filter; bound is that target's record.
void VC_FilteredBind(uint32_t target, uint32_t buffer, uint32_t &bound) {
	// The GL entry point is null until the function pointers are loaded. Recording the binding as
	// unknown ensures that a later request is not filtered out.
	if (glBindBuffer == nullptr) {
		bound = VC_BINDING_UNKNOWN;
		return;
	}
	// With 7 recorded, a request for 7 is skipped and one for 0 goes to GL. Turning the cvar off
	// sends each request through.
	if (buffer == bound && r_useRedundantStateFiltering.GetBool()) {
		return;
	}
	glBindBuffer(target, buffer);
	bound = buffer;
	// The GL state cache mirrors the same target: it must not go on believing its own record.
	R_GLStateCache_InvalidateBufferBinding(target, "vertex cache bind");
}

} // namespace

void kaVertexCache::BindArrayBuffer(uint32_t buffer) {
	VC_FilteredBind(GL_ARRAY_BUFFER, buffer, vc_boundArrayBuffer);
}

void kaVertexCache::BindIndexBuffer(uint32_t buffer) {
	VC_FilteredBind(GL_ELEMENT_ARRAY_BUFFER, buffer, vc_boundIndexBuffer);
}

void kaVertexCache::UnbindIndex() {
	BindIndexBuffer(0);
}

// Needed after other code has changed these bindings, or the filter could skip a bind that is
// required. The index binding is part of the vertex array object, so switching that object can
// change it too.
void kaVertexCache::InvalidateBufferBindings() {
	vc_boundArrayBuffer = VC_BINDING_UNKNOWN;
	vc_boundIndexBuffer = VC_BINDING_UNKNOWN;
}

/*
==============================================================
	Report
==============================================================
*/

void kaVertexCache::List() const {
	// The counts are made by walking the lists. Active static headers leave out the frame buffers
	// and the entries waiting for release, so the figure can be lower than the total in EndFrame's
	// report.
	common->Printf("%i megs working set\n", r_vertexBufferMegs.GetInteger());
	common->Printf("%i dynamic temp buffers of %ik\n", 2, frameBufferBytes / 1024);
	common->Printf("%5i active static headers\n", ListCount(staticEntries));
	common->Printf("%5i free static headers\n", ListCount(freeStaticEntries));
	common->Printf("%5i free dynamic headers\n", ListCount(freeTempEntries));
	if (inVirtualMemory) {
		common->Printf("Vertex cache is in virtual memory (SLOW)\n");
	} else {
		common->Printf("Vertex cache is in ARB_vertex_buffer_object memory (FAST).\n");
	}
	if (r_useIndexBuffers.GetInteger() != 0) {
		common->Printf("Index buffers are accelerated.\n");
	} else {
		common->Printf("Index buffers are not used.\n");
	}
}
