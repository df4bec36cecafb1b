#pragma once

#include <cstdint>

#include "renderer/system/metrics/RendererPathStats.h"

/*
	The GL state cache: mirrors the texture and buffer bindings made through it and skips the GL
	calls that would set what GL already holds. An entry is trusted only while it is valid; code that
	changes the same state behind the cache invalidates it, and a new GL context starts it afresh.
	Without a context (the server, a device that is down) no setter reaches GL or counts anything.
*/

class kaGLStateCache {
public:
	static constexpr int MAX_UNITS = 32;
	static constexpr int NUM_TEXTURE_SLOTS = 11;
	static constexpr int NUM_BUFFER_SLOTS = 5;

	// Each returns whether it called GL.
	bool ActiveTextureUnit(int unit);
	bool BindTexture(int unit, unsigned target, unsigned texture);
	bool BindBuffer(unsigned target, unsigned buffer);
	// Not mirrored yet: each call reaches GL. A vertex array carries its element buffer, so a new
	// one forgets that entry.
	bool BindFramebuffer(unsigned target, unsigned framebuffer);
	bool BindVertexArray(unsigned array);

	void InvalidateAll(const char *reason);
	// Forgets the active unit and every texture binding (a texture was deleted or bound elsewhere).
	void InvalidateTextures();
	const glStateCacheStats_s &Stats() const { return stats; }
	void ResetStats() { stats = {}; }
	const char *LastInvalidation() const { return stats.lastLabel; }

	int TextureUnitCount() const;
	static int TextureTargetSlot(unsigned target);
	static int BufferTargetSlot(unsigned target);

private:
	struct entry_s {
		bool valid;
		uint32_t value;
	};
	// False without a context; drops every entry when the context changed since they were filled.
	bool Ready();
	void RecordHit() { stats.hits++; }
	void RecordMiss(int32_t &category) {
		stats.misses++;
		category++;
	}

	glStateCacheStats_s stats = {};
	int32_t context = 0; // the context generation + 1 the entries belong to; 0 before any
	entry_s activeUnit = {};
	entry_s textures[MAX_UNITS][NUM_TEXTURE_SLOTS] = {};
	entry_s buffers[NUM_BUFFER_SLOTS] = {};
};

kaGLStateCache &R_GLStateCache();

// For code that deletes textures, switches the active unit or binds textures outside both caches:
// forgets the back end's direct-access entries and this cache's texture state.
void R_ForgetCachedTextureBindings();
