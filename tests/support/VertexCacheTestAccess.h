#pragma once

#include "renderer/modern/VertexCache.h"

// What the tests read of the vertex cache's own state.
struct VertexCacheTestAccess {
	static int StaticEntriesLive() { return vertexCache.staticEntriesLive; }
	static int StaticBytesLive() { return vertexCache.staticBytesLive; }
	static int FrameBufferFill() { return vertexCache.frameBufferFill; }
	static int FrameSlot() { return vertexCache.frameSlot; }
	static int FrameStamp() { return vertexCache.frameStamp; }
	static const vertCache_s *FrameBuffer(int slot) { return vertexCache.frameBuffers[slot]; }
	static bool Initialized() { return vertexCache.Initialized(); }
	static bool OnList(const vertCache_s &head, const vertCache_s *entry) {
		for (const vertCache_s *e = head.next; e != &head; e = e->next) {
			if (e == entry) {
				return true;
			}
		}
		return false;
	}
	static bool Live(const vertCache_s *entry) { return OnList(vertexCache.staticEntries, entry); }
	// Lets go of the owners' pointers of the live entries: a test's surfaces may be gone before the
	// cache, and releasing would write into them.
	static void ForgetOwners() {
		for (vertCache_s *e = vertexCache.staticEntries.next; e != &vertexCache.staticEntries; e = e->next) {
			e->ownerSlot = nullptr;
		}
	}
	static int PendingCount() {
		int count = 0;
		for (const vertCache_s &head : vertexCache.pendingFree) {
			for (const vertCache_s *e = head.next; e != &head; e = e->next) {
				count++;
			}
		}
		return count;
	}
	static bool Pending(const vertCache_s *entry) {
		return OnList(vertexCache.pendingFree[0], entry) || OnList(vertexCache.pendingFree[1], entry);
	}
};

// Starts the vertex cache for a test (in virtual memory without a GL context) and stops it after,
// writing to no owner that may have gone first (nor to those of entries made before the start).
class ScopedVertexCache {
public:
	ScopedVertexCache() { vertexCache.Init(); }
	~ScopedVertexCache() {
		VertexCacheTestAccess::ForgetOwners();
		vertexCache.Shutdown();
	}
	ScopedVertexCache(const ScopedVertexCache &) = delete;
	ScopedVertexCache &operator=(const ScopedVertexCache &) = delete;
};
