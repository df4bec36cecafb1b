#pragma once

#include <algorithm>
#include <cstdint>

#include "renderer/system/metrics/RendererPathStats.h"

struct renderBackendCaps_s;

/*
	The GL state cache: mirrors the binding and fixed-function state set through it and skips the GL
	calls that would set what GL already holds. Every setter either counts a hit and does nothing, or
	calls GL, stores the value, counts a miss in its category and returns true. An entry is trusted
	only while it is valid; code that changes the same state behind the cache invalidates it, and a
	new GL context starts it afresh. Without a context (the server, a device that is down) or without
	a setter's entry point no setter reaches GL or counts anything.

	Only the thread that owns the GL context uses the cache; it has no lock. The classic back end's own
	state word is tracked apart (GL_State), and its eight tracked units are not these 32.
*/

struct cachedBool_t {
	bool valid;
	bool value;
};

class kaGLStateCache {
public:
	static constexpr int MAX_TEXTURE_UNITS = 32;
	static constexpr int MAX_INDEXED_BINDINGS = 32;
	static constexpr int NUM_TEXTURE_SLOTS = 11;
	static constexpr int NUM_BUFFER_TARGETS = 5;

	struct cachedName_s {
		bool valid;
		uint32_t name;
	};
	struct cachedIndexedBuffer_s {
		bool valid;
		uint32_t buffer;
		int64_t offset;
		int64_t size;
		bool range;
	};

	// Lifecycle and bookkeeping.
	void Init(const renderBackendCaps_s &caps);
	void Shutdown();
	void BeginFrame();
	void ResetCachedState();
	void InvalidateAll(const char *reason);
	void InvalidateBufferBinding(uint32_t target, const char *reason);
	void LegacyHandoffReset(const char *reason);
	void SetInvalidationReason(const char *reason);
	// Forgets the active unit and every texture binding (a texture was deleted or bound elsewhere).
	void InvalidateTextures();
	// The active unit was switched behind the cache: it is known again, and the bindings of every
	// unit stay as they were.
	void ActiveTextureUnitSetBehind(int unit);
	void RecordHit() { stats.hits++; }
	void RecordMiss(int32_t &categoryCounter) {
		stats.misses++;
		categoryCounter++;
	}

	int TextureUnitCount() const { return textureUnits > 0 ? textureUnits : 1; }
	int UniformBindingCount() const { return uniformBindings > 0 ? uniformBindings : 1; }
	int ShaderStorageBindingCount() const { return storageBindings > 0 ? storageBindings : 1; }
	static int TextureTargetSlot(uint32_t target);
	cachedName_s *BufferBindingForTarget(uint32_t target);
	cachedIndexedBuffer_s *BufferBaseBindingForTarget(uint32_t target, uint32_t index);
	int32_t &BufferMissBucketForTarget(uint32_t target);
	const glStateCacheStats_s &Stats() const { return stats; }
	const char *LastInvalidation() const { return stats.last; }

	// Setters: each returns whether it called GL.
	bool UseProgram(uint32_t program);
	bool BindVertexArray(uint32_t array);
	bool BindBuffer(uint32_t target, uint32_t buffer);
	bool BindBufferBase(uint32_t target, uint32_t index, uint32_t buffer);
	bool BindBufferRange(uint32_t target, uint32_t index, uint32_t buffer, intptr_t offset, intptr_t size);
	bool BindBuffersBase(uint32_t target, uint32_t first, int count, const uint32_t *buffers);
	bool ActiveTextureUnit(int unit);
	bool BindTexture(int unit, uint32_t target, uint32_t texture);
	bool BindSampler(int unit, uint32_t sampler);
	// A null targets array, or a 0 in it, means GL_TEXTURE_2D.
	bool BindTextures(uint32_t first, int count, const uint32_t *textures, const uint32_t *targets = nullptr);
	bool BindSamplers(uint32_t first, int count, const uint32_t *samplers);
	bool BindFramebuffer(uint32_t target, uint32_t framebuffer);
	bool SetCapability(uint32_t capability, bool enabled, cachedBool_t &entry, int32_t &counter);
	bool SetBlendEnabled(bool enabled);
	bool SetBlendFunc(uint32_t src, uint32_t dst);
	bool SetDepthTestEnabled(bool enabled);
	bool SetDepthFunc(uint32_t func);
	bool SetDepthMask(uint8_t mask);
	bool SetStencilTestEnabled(bool enabled);
	bool SetStencilFunc(uint32_t func, int32_t ref, uint32_t mask);
	bool SetStencilOp(uint32_t stencilFail, uint32_t depthFail, uint32_t depthPass);
	bool SetStencilMask(uint32_t mask);
	bool SetScissorTestEnabled(bool enabled);
	bool SetCullFaceEnabled(bool enabled);
	bool SetCullFace(uint32_t face);
	bool SetFrontFace(uint32_t mode);
	bool SetPolygonMode(uint32_t face, uint32_t mode);
	bool SetViewport(int x, int y, int width, int height);
	bool SetScissor(int x, int y, int width, int height);
	bool SetColorMask(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);

	// For tests that compare the cache with what GL reports: the entries as they stand.
	struct cachedState_s {
		cachedName_s program;
		cachedName_s vertexArray;
		cachedName_s buffers[NUM_BUFFER_TARGETS]; // array, element, uniform, storage, draw-indirect
		cachedIndexedBuffer_s uniformBuffers[MAX_INDEXED_BINDINGS];
		cachedIndexedBuffer_s storageBuffers[MAX_INDEXED_BINDINGS];
		cachedName_s textures[MAX_TEXTURE_UNITS][NUM_TEXTURE_SLOTS];
		cachedName_s samplers[MAX_TEXTURE_UNITS];
		cachedName_s framebuffer, readFramebuffer, drawFramebuffer;
		cachedBool_t blend;
		cachedName_s blendSrc, blendDst;
		cachedBool_t depthTest;
		cachedName_s depthFunc;
		cachedName_s depthMask;
		cachedBool_t stencilTest;
		bool stencilFuncValid;
		uint32_t stencilFunc;
		int32_t stencilRef;
		uint32_t stencilFuncMask;
		cachedName_s stencilFail, stencilDepthFail, stencilDepthPass;
		cachedName_s stencilWriteMask;
		cachedBool_t scissorTest;
		cachedBool_t cullFace;
		cachedName_s cullFaceMode;
		cachedName_s frontFace;
		bool polygonModeValid;
		uint32_t polygonFace, polygonMode;
		bool viewportValid;
		int32_t viewport[4];
		bool scissorValid;
		int32_t scissor[4];
		bool colorMaskValid;
		uint8_t colorMask[4];
		cachedName_s activeUnit;
	};
	const cachedState_s &CachedState() const { return state; }

private:
	// False without a context; drops every entry when the context changed since they were filled.
	bool Ready();
	bool Unchanged(const cachedName_s &entry, uint32_t value) {
		if (entry.valid && entry.name == value) {
			RecordHit();
			return true;
		}
		return false;
	}
	bool UnitZeroed(int unit) const;
	// Four values set together (a rectangle, a mask), the same way.
	template <typename T, typename Apply>
	bool SetFour(bool &valid, T (&cached)[4], const T (&value)[4], int32_t &misses, Apply apply) {
		if (!Ready()) {
			return false;
		}
		if (valid && std::equal(value, value + 4, cached)) {
			RecordHit();
			return false;
		}
		apply();
		valid = true;
		std::copy(value, value + 4, cached);
		RecordMiss(misses);
		return true;
	}
	// One named value: GL is called and the entry filled only when the cache does not hold it.
	template <typename Apply> bool SetName(cachedName_s &entry, uint32_t value, int32_t &misses, Apply apply) {
		if (!Ready() || Unchanged(entry, value)) {
			return false;
		}
		apply();
		entry = {true, value};
		RecordMiss(misses);
		return true;
	}

	glStateCacheStats_s stats = {};
	bool configInit = false;
	int32_t textureUnits = 0;
	int32_t uniformBindings = 0;
	int32_t storageBindings = 0;
	int32_t context = 0; // the context generation + 1 the entries belong to; 0 before any
	cachedState_s state = {};
};

kaGLStateCache &R_GLStateCache();
void R_GLStateCache_Init(const renderBackendCaps_s &caps);
void R_GLStateCache_Shutdown();
void R_GLStateCache_BeginFrame();
void R_GLStateCache_InvalidateAll(const char *reason);
void R_GLStateCache_InvalidateBufferBinding(uint32_t target, const char *reason);
// The cache's reset, and the vertex cache's buffer bindings, which the classic path binds through.
void R_GLStateCache_LegacyHandoffReset(const char *reason);
const glStateCacheStats_s &R_GLStateCache_Stats();
void R_GLStateCache_PrintGfxInfo();
// Checks the cache on the live context; true when it passed or was skipped (no context).
bool RendererGLStateCache_RunSelfTest();

// For code that deletes textures, switches the active unit or binds textures outside both caches:
// forgets the back end's direct-access entries and this cache's texture state.
void R_ForgetCachedTextureBindings();
// For code that made unit active behind both caches.
void R_NoteActiveTextureUnit(int unit);
