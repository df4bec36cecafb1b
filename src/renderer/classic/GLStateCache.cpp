/*
 * Sits between the renderer and OpenGL and drops binding and state calls whose values GL is
 * already known to hold. A setter passes Ready, which checks the context, then compares its
 * arguments with the matching entry in state; on a difference it calls GL, stores the new value
 * and counts a miss in stats. The multi-bind setters narrow their work to one contiguous range
 * that spans the differences. Code that changes GL directly has to invalidate the entries
 * concerned before the next setter runs, or that setter may skip a call that is needed. Free
 * functions forward to a single shared instance.
 */
#include "renderer/classic/GLStateCache.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

kaGLStateCache rg_glStateCache;

// The position of a target here is its index in state.buffers, so the order must match that array.
// BindVertexArray uses the lookup of GL_ELEMENT_ARRAY_BUFFER directly, so that target has to stay
// in the table.
const uint32_t bufferTargets[kaGLStateCache::NUM_BUFFER_TARGETS] = {
    GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER, GL_SHADER_STORAGE_BUFFER, GL_DRAW_INDIRECT_BUFFER};

// The position of a target is its slot in state.textures[unit]. NUM_TEXTURE_SLOTS has to equal the
// number of targets: a larger value would leave zeros at the end, and target 0 would then match a
// slot instead of giving -1.
const uint32_t slotTargets[kaGLStateCache::NUM_TEXTURE_SLOTS] = {
    GL_TEXTURE_2D,       GL_TEXTURE_3D,       GL_TEXTURE_CUBE_MAP,           GL_TEXTURE_2D_ARRAY,
    GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_RECTANGLE, GL_TEXTURE_1D,      GL_TEXTURE_1D_ARRAY,
    GL_TEXTURE_BUFFER,   GL_TEXTURE_2D_MULTISAMPLE_ARRAY, GL_TEXTURE_CUBE_MAP_ARRAY};

// Copies the text instead of keeping the pointer, so a caller may pass a temporary string. Text
// longer than stats.last is cut and stays terminated.
void SetReason(glStateCacheStats_s &stats, const char *reason, const char *fallback) {
	std::snprintf(stats.last, sizeof(stats.last), "%s", reason != nullptr ? reason : fallback);
}


// Cube map arrays are core from GL 4.0 and an extension before that. BindTextures asks this before
// it unbinds that target, since GL raises an error for a target it does not know.
bool CubeMapArrayKnown() {
	return glConfig.glVersion >= 4.0f || glConfig.backendCaps.majorVersion >= 4 ||
	       (glConfig.isInitialized && GLCapabilityProbe_HasExtension("GL_ARB_texture_cube_map_array"));
}

} // namespace

kaGLStateCache &R_GLStateCache() {
	return rg_glStateCache;
}

// Both mirrors are dropped together; if one kept its entries, a later bind through it could be
// skipped although GL holds another texture.
void R_ForgetCachedTextureBindings() {
	RB_InvalidateTextureBindingCache();
	rg_glStateCache.InvalidateTextures();
}

void R_NoteActiveTextureUnit(int unit) {
	RB_InvalidateTextureBindingCache();
	rg_glStateCache.ActiveTextureUnitSetBehind(unit);
}

/*
	Lifecycle and bookkeeping
*/

void kaGLStateCache::Init(const renderBackendCaps_s &caps) {
	stats = {};
	configInit = false;
	textureUnits = uniformBindings = storageBindings = 0;
	ResetCachedState();
	configInit = caps.valid;
	// Prefers the image-unit limit, falls back to the other field when that is not positive, then
	// fits the result to the arrays. With 16 reported the cache tracks 16 units, with 192 it stops
	// at 32, and with 0 in both fields it keeps 1.
	const int units = caps.maxTextureImageUnits > 0 ? caps.maxTextureImageUnits : caps.maxTextureUnits;
	textureUnits = std::clamp(units, 1, MAX_TEXTURE_UNITS);
	// These are the sizes of the mirror, not limits read from caps. An index of 32 or more still
	// reaches GL but has no entry, so it is never skipped.
	uniformBindings = MAX_INDEXED_BINDINGS;
	storageBindings = MAX_INDEXED_BINDINGS;
	// Has to follow the three counts above, because it copies them into the stats it rebuilds.
	BeginFrame();
	ResetCachedState();
	// The entries now belong to this context.
	context = tr.glContextGeneration + 1;
	SetReason(stats, "init", "init");
}

// Makes no GL call, so it does not need a live context. Until the next Init the count accessors
// return 1, not 0.
void kaGLStateCache::Shutdown() {
	stats = {};
	configInit = false;
	textureUnits = uniformBindings = storageBindings = 0;
	ResetCachedState();
}

// Zeroes the counters but keeps the last reason, which is saved in a local buffer because clearing
// stats wipes it too. The cached entries are left alone, so state known at the end of one frame
// still saves calls in the next.
void kaGLStateCache::BeginFrame() {
	char last[sizeof(stats.last)];
	std::snprintf(last, sizeof(last), "%s", stats.last);
	stats = {};
	std::snprintf(stats.last, sizeof(stats.last), "%s", last);
	stats.init = configInit;
	stats.debugGroups = R_GLDebugScope_Available();
	stats.labels = R_GLDebugObjectLabels_Available();
	stats.units = TextureUnitCount();
	stats.uboBindings = UniformBindingCount();
	stats.ssboBindings = ShaderStorageBindingCount();
}

// Sets every valid flag to false, so the next setter for any state calls GL. Neither GL nor the
// stats are touched; InvalidateAll adds the counting.
void kaGLStateCache::ResetCachedState() {
	state = {};
}

void kaGLStateCache::InvalidateAll(const char *reason) {
	ResetCachedState();
	stats.invalidations++;
	SetReason(stats, reason, "unspecified");
}

// Forgets just the generic binding of a known target; the indexed uniform and storage entries stay
// valid. A target without an entry drops the whole mirror.
void kaGLStateCache::InvalidateBufferBinding(uint32_t target, const char *reason) {
	cachedName_s *entry = BufferBindingForTarget(target);
	if (entry != nullptr) {
		entry->valid = false;
	} else {
		ResetCachedState();
	}
	stats.invalidations++;
	SetReason(stats, reason, "unspecified");
}

// Raises both invalidations and legacyResets, so the second counter is a part of the first.
void kaGLStateCache::LegacyHandoffReset(const char *reason) {
	ResetCachedState();
	stats.invalidations++;
	SetReason(stats, reason, "legacy-handoff");
	stats.legacyResets++;
}

// Changes the text alone: no entry is dropped and nothing is counted.
void kaGLStateCache::SetInvalidationReason(const char *reason) {
	SetReason(stats, reason, "unspecified");
}

// Sampler entries stay valid, because GL binds samplers to a unit separately from its textures.
// The invalidations counter does not move.
void kaGLStateCache::InvalidateTextures() {
	state.activeUnit.valid = false;
	for (auto &unit : state.textures) {
		for (cachedName_s &slot : unit) {
			slot.valid = false;
		}
	}
}

void kaGLStateCache::ActiveTextureUnitSetBehind(int unit) {
	// Ready may empty the mirror after a context change, so it runs before the entry is written. A
	// unit the cache does not track, or a missing context, leaves the active unit unknown.
	if (unit >= 0 && unit < TextureUnitCount() && Ready()) {
		state.activeUnit = {true, static_cast<uint32_t>(unit)};
	} else {
		state.activeUnit.valid = false;
	}
}

// A target outside the table gives -1; BindTexture then calls GL each time and stores nothing.
int kaGLStateCache::TextureTargetSlot(uint32_t target) {
	for (int slot = 0; slot < NUM_TEXTURE_SLOTS; slot++) {
		if (slotTargets[slot] == target) {
			return slot;
		}
	}
	return -1;
}

kaGLStateCache::cachedName_s *kaGLStateCache::BufferBindingForTarget(uint32_t target) {
	for (int i = 0; i < NUM_BUFFER_TARGETS; i++) {
		if (bufferTargets[i] == target) {
			return &state.buffers[i];
		}
	}
	return nullptr;
}

// Only these two targets have indexed entries, and the index is checked against the tracked count
// first. Index 40 with 32 tracked bindings gives null, which the setters treat as unknown.
kaGLStateCache::cachedIndexedBuffer_s *kaGLStateCache::BufferBaseBindingForTarget(uint32_t target, uint32_t index) {
	if (target == GL_UNIFORM_BUFFER && index < static_cast<uint32_t>(UniformBindingCount())) {
		return &state.uniformBuffers[index];
	}
	if (target == GL_SHADER_STORAGE_BUFFER && index < static_cast<uint32_t>(ShaderStorageBindingCount())) {
		return &state.storageBuffers[index];
	}
	return nullptr;
}

// All targets share one counter, so a vertex buffer bind and a uniform buffer bind both raise
// bufferMisses.
int32_t &kaGLStateCache::BufferMissBucketForTarget(uint32_t) {
	return stats.bufferMisses;
}

bool kaGLStateCache::Ready() {
	// Setters ask this before they read an entry, since the call itself may drop the entries.
	if (!glConfig.isInitialized) {
		return false;
	}
	// Names and bindings of an earlier context mean nothing in this one.
	const int32_t current = tr.glContextGeneration + 1;
	// Generation 0 compares as 1, so a cache whose context is still 0 counts as changed.
	if (context != current) {
		ResetCachedState();
		context = current;
	}
	return true;
}

/*
	Program, vertex array and buffers
*/

bool kaGLStateCache::UseProgram(uint32_t program) {
	// The entry point is tested as well, because GLEW leaves a function pointer null when the
	// driver does not offer it.
	if (!Ready() || glUseProgram == nullptr) {
		return false;
	}
	if (Unchanged(state.program, program)) {
		return false;
	}
	glUseProgram(program);
	state.program = {true, program};
	RecordMiss(stats.programMisses);
	return true;
}

bool kaGLStateCache::BindVertexArray(uint32_t array) {
	if (!Ready() || glBindVertexArray == nullptr) {
		return false;
	}
	// A hit keeps the element-buffer entry valid: the array did not change, and so neither did the
	// element buffer it owns.
	if (Unchanged(state.vertexArray, array)) {
		return false;
	}
	glBindVertexArray(array);
	state.vertexArray = {true, array};
	// The element buffer is the array's own state, in this mirror and in the vertex cache's.
	BufferBindingForTarget(GL_ELEMENT_ARRAY_BUFFER)->valid = false;
	vertexCache.InvalidateBufferBindings();
	RecordMiss(stats.vertexArrayMisses);
	return true;
}

bool kaGLStateCache::BindBuffer(uint32_t target, uint32_t buffer) {
	if (!Ready() || glBindBuffer == nullptr) {
		return false;
	}
	// A target outside the table has no entry, so each bind to it goes to GL and counts as a miss.
	cachedName_s *entry = BufferBindingForTarget(target);
	if (entry != nullptr && Unchanged(*entry, buffer)) {
		return false;
	}
	glBindBuffer(target, buffer);
	if (entry != nullptr) {
		*entry = {true, buffer};
	}
	// A vertex or index buffer bound here is one the vertex cache's filter did not see.
	if (target == GL_ARRAY_BUFFER || target == GL_ELEMENT_ARRAY_BUFFER) {
		vertexCache.InvalidateBufferBindings();
	}
	RecordMiss(BufferMissBucketForTarget(target));
	return true;
}

// The indexed targets set their generic binding too. GL has no indexed binding for the array,
// element and draw-indirect targets: it refuses the call, so what the cache held is no longer sure.
static void NoteIndexedCall(kaGLStateCache::cachedName_s *generic, uint32_t target, uint32_t buffer) {
	if (generic == nullptr) {
		return;
	}
	if (target == GL_UNIFORM_BUFFER || target == GL_SHADER_STORAGE_BUFFER) {
		*generic = {true, buffer};
	} else {
		generic->valid = false;
	}
}

bool kaGLStateCache::BindBufferBase(uint32_t target, uint32_t index, uint32_t buffer) {
	if (!Ready() || glBindBufferBase == nullptr) {
		return false;
	}
	cachedIndexedBuffer_s *entry = BufferBaseBindingForTarget(target, index);
	// A whole buffer and a range of the same buffer are different state, so the range flag is part
	// of the comparison. After BindBufferRange(target, 2, 7, 0, 64), a call of
	// BindBufferBase(target, 2, 7) is a miss.
	if (entry != nullptr && entry->valid && !entry->range && entry->buffer == buffer) {
		RecordHit();
		return false;
	}
	glBindBufferBase(target, index, buffer);
	if (entry != nullptr) {
		*entry = {true, buffer, 0, 0, false};
	}
	NoteIndexedCall(BufferBindingForTarget(target), target, buffer);
	RecordMiss(BufferMissBucketForTarget(target));
	return true;
}

bool kaGLStateCache::BindBufferRange(uint32_t target, uint32_t index, uint32_t buffer, intptr_t offset,
                                     intptr_t size) {
	// An empty or negative size returns before GL is reached and before anything is counted. The
	// alignment of offset is left for GL to check.
	if (size <= 0 || !Ready() || glBindBufferRange == nullptr) {
		return false;
	}
	cachedIndexedBuffer_s *entry = BufferBaseBindingForTarget(target, index);
	if (entry != nullptr && entry->valid && entry->range && entry->buffer == buffer && entry->offset == offset &&
	    entry->size == size) {
		RecordHit();
		return false;
	}
	glBindBufferRange(target, index, buffer, offset, size);
	if (entry != nullptr) {
		*entry = {true, buffer, offset, size, true};
	}
	NoteIndexedCall(BufferBindingForTarget(target), target, buffer);
	RecordMiss(BufferMissBucketForTarget(target));
	return true;
}

bool kaGLStateCache::BindBuffersBase(uint32_t target, uint32_t first, int count, const uint32_t *buffers) {
	if (count <= 0 || buffers == nullptr || !Ready()) {
		return false;
	}
	// Without multi-bind each binding goes through BindBufferBase, which filters and counts for
	// itself. The |= runs the call for every element; a short-circuiting || would stop binding
	// after the first true.
	if (glBindBuffersBase == nullptr) {
		bool called = false;
		for (int i = 0; i < count; i++) {
			called |= BindBufferBase(target, first + static_cast<uint32_t>(i), buffers[i]);
		}
		return called;
	}
	auto entryOf = [&](int i) -> cachedIndexedBuffer_s * {
		// Added in 64 bits, so that a first near UINT32_MAX does not wrap round to a low index and
		// match the wrong entry.
		const uint64_t index = static_cast<uint64_t>(first) + static_cast<uint64_t>(i);
		return index <= UINT32_MAX ? BufferBaseBindingForTarget(target, static_cast<uint32_t>(index)) : nullptr;
	};
	auto current = [&](int i) {
		const cachedIndexedBuffer_s *entry = entryOf(i);
		return entry != nullptr && entry->valid && !entry->range && entry->buffer == buffers[i];
	};
	// Finds the first and last binding that differ; matching ones in between are sent again so
	// that one call is enough. With count 5 and differences at 1 and 3, GL gets positions 1 to 3;
	// positions 0, 2 and 4 count as hits, 1 and 3 as misses.
	int firstDiff = -1;
	int lastDiff = -1;
	for (int i = 0; i < count; i++) {
		if (!current(i)) {
			if (firstDiff < 0) {
				firstDiff = i;
			}
			lastDiff = i;
		}
	}
	if (firstDiff < 0) {
		stats.hits += count;
		return false;
	}
	glBindBuffersBase(target, first + static_cast<uint32_t>(firstDiff), lastDiff - firstDiff + 1, buffers + firstDiff);
	stats.hits += count - (lastDiff - firstDiff + 1);
	for (int i = firstDiff; i <= lastDiff; i++) {
		// Has to be asked before the entry is overwritten, or each miss would look like a hit. The
		// generic binding's entry is left alone, because glBindBuffersBase does not change that
		// binding.
		if (current(i)) {
			RecordHit();
			continue;
		}
		RecordMiss(BufferMissBucketForTarget(target));
		if (cachedIndexedBuffer_s *entry = entryOf(i)) {
			*entry = {true, buffers[i], 0, 0, false};
		}
	}
	return true;
}

/*
	Textures and samplers
*/

bool kaGLStateCache::ActiveTextureUnit(int unit) {
	// The unit is an index from 0, not a GL_TEXTURE enum; the enum is formed only for the GL call.
	if (unit < 0 || unit >= TextureUnitCount() || !Ready() || glActiveTextureARB == nullptr) {
		return false;
	}
	if (Unchanged(state.activeUnit, static_cast<uint32_t>(unit))) {
		return false;
	}
	glActiveTextureARB(GL_TEXTURE0 + unit);
	state.activeUnit = {true, static_cast<uint32_t>(unit)};
	RecordMiss(stats.textureMisses);
	// The back end's direct-access entries describe the active unit.
	RB_InvalidateTextureBindingCache();
	return true;
}

bool kaGLStateCache::BindTexture(int unit, uint32_t target, uint32_t texture) {
	if (unit < 0 || unit >= TextureUnitCount() || !Ready() || glActiveTextureARB == nullptr) {
		return false;
	}
	const int slot = TextureTargetSlot(target);
	// Each unit has one entry per target, so binding a cube map leaves its 2D entry valid. A hit
	// returns before the unit is switched, so callers cannot take unit to be the active one
	// afterwards.
	if (slot >= 0 && Unchanged(state.textures[unit][slot], texture)) {
		return false;
	}
	// glBindTexture works on the active unit, so the switch comes first. It counts for itself: a
	// miss on another unit adds two to textureMisses, a miss on the active unit adds one and also
	// a hit.
	ActiveTextureUnit(unit);
	glBindTexture(target, texture);
	if (slot >= 0) {
		state.textures[unit][slot] = {true, texture};
	}
	RecordMiss(stats.textureMisses);
	RB_InvalidateTextureBindingCache();
	return true;
}

bool kaGLStateCache::BindSampler(int unit, uint32_t sampler) {
	if (unit < 0 || unit >= TextureUnitCount() || !Ready() || glBindSampler == nullptr) {
		return false;
	}
	// glBindSampler takes the unit number itself, so the active unit plays no part here.
	if (Unchanged(state.samplers[unit], sampler)) {
		return false;
	}
	glBindSampler(static_cast<GLuint>(unit), sampler);
	state.samplers[unit] = {true, sampler};
	RecordMiss(stats.samplerMisses);
	return true;
}

// An entry that is not valid counts as not zero, because GL may hold a texture there.
bool kaGLStateCache::UnitZeroed(int unit) const {
	for (const cachedName_s &slot : state.textures[unit]) {
		if (!slot.valid || slot.name != 0) {
			return false;
		}
	}
	return true;
}

bool kaGLStateCache::BindTextures(uint32_t first, int count, const uint32_t *textures, const uint32_t *targets) {
	if (count <= 0 || textures == nullptr || first >= static_cast<uint32_t>(TextureUnitCount()) || !Ready()) {
		return false;
	}
	// Cuts the request at the last tracked unit: with 32 units, first 30 and count 4 give a span
	// of 2, and the other two textures are not bound.
	const int span = std::min(count, TextureUnitCount() - static_cast<int>(first));
	auto targetOf = [&](int i) -> uint32_t {
		return targets == nullptr || targets[i] == 0 ? GL_TEXTURE_2D : targets[i];
	};
	if (glBindTextures == nullptr) {
		bool called = false;
		const bool cubeArrays = CubeMapArrayKnown();
		for (int i = 0; i < span; i++) {
			const int unit = static_cast<int>(first) + i;
			if (textures[i] != 0) {
				called |= BindTexture(unit, targetOf(i), textures[i]);
				continue;
			}
			// A 0 given to glBindTextures unbinds every target of the unit, so the fallback does
			// the same one target at a time. BindTexture skips those already known to be 0.
			for (int slot = 0; slot < NUM_TEXTURE_SLOTS; slot++) {
				if (slotTargets[slot] != GL_TEXTURE_CUBE_MAP_ARRAY || cubeArrays) {
					called |= BindTexture(unit, slotTargets[slot], 0);
				}
			}
		}
		return called;
	}
	auto current = [&](int i) {
		const int unit = static_cast<int>(first) + i;
		// Name 0 needs the whole unit to be empty. Any other name needs only its own target's
		// entry to match, since GL leaves the unit's other targets bound.
		if (textures[i] == 0) {
			return UnitZeroed(unit);
		}
		const int slot = TextureTargetSlot(targetOf(i));
		return slot >= 0 && state.textures[unit][slot].valid && state.textures[unit][slot].name == textures[i];
	};
	// The same narrowing as in BindBuffersBase, over units: with first 4 and a single difference
	// at position 2, one texture is sent, to unit 6.
	int firstDiff = -1;
	int lastDiff = -1;
	for (int i = 0; i < span; i++) {
		if (!current(i)) {
			if (firstDiff < 0) {
				firstDiff = i;
			}
			lastDiff = i;
		}
	}
	if (firstDiff < 0) {
		stats.hits += span;
		return false;
	}
	glBindTextures(first + static_cast<uint32_t>(firstDiff), lastDiff - firstDiff + 1, textures + firstDiff);
	// Counts calls, not textures; the one-by-one path above does not raise it.
	stats.textureMultiBind++;
	stats.hits += span - (lastDiff - firstDiff + 1);
	for (int i = firstDiff; i <= lastDiff; i++) {
		const int unit = static_cast<int>(first) + i;
		if (textures[i] == 0) {
			// Asked before the slots are filled, otherwise the unit would always be found empty.
			if (UnitZeroed(unit)) {
				RecordHit();
			} else {
				RecordMiss(stats.textureMisses);
			}
			for (cachedName_s &slot : state.textures[unit]) {
				slot = {true, 0};
			}
			continue;
		}
		const int slot = TextureTargetSlot(targetOf(i));
		if (slot < 0) {
			// GL bound the texture to its own target, which the caller did not name: any slot may
			// have changed.
			for (cachedName_s &entry : state.textures[unit]) {
				entry.valid = false;
			}
			RecordMiss(stats.textureMisses);
			continue;
		}
		// GL binds by the texture's own target, while the entry is stored under the target the
		// caller named. The two have to agree for the mirror to stay true.
		if (current(i)) {
			RecordHit();
		} else {
			RecordMiss(stats.textureMisses);
			state.textures[unit][slot] = {true, textures[i]};
		}
	}
	// The back end's direct-access entries describe bindings that may have changed.
	RB_InvalidateTextureBindingCache();
	return true;
}

bool kaGLStateCache::BindSamplers(uint32_t first, int count, const uint32_t *samplers) {
	if (count <= 0 || samplers == nullptr || first >= static_cast<uint32_t>(TextureUnitCount()) || !Ready()) {
		return false;
	}
	const int span = std::min(count, TextureUnitCount() - static_cast<int>(first));
	if (glBindSamplers == nullptr) {
		bool called = false;
		for (int i = 0; i < span; i++) {
			called |= BindSampler(static_cast<int>(first) + i, samplers[i]);
		}
		return called;
	}
	auto current = [&](int i) {
		// first lies below the unit count and span ends at it, so the index stays inside the
		// array.
		const cachedName_s &entry = state.samplers[first + static_cast<uint32_t>(i)];
		return entry.valid && entry.name == samplers[i];
	};
	// A unit holds a single sampler name, so 0 is compared like any other name and needs no
	// special case as it does for textures.
	int firstDiff = -1;
	int lastDiff = -1;
	for (int i = 0; i < span; i++) {
		if (!current(i)) {
			if (firstDiff < 0) {
				firstDiff = i;
			}
			lastDiff = i;
		}
	}
	if (firstDiff < 0) {
		stats.hits += span;
		return false;
	}
	glBindSamplers(first + static_cast<uint32_t>(firstDiff), lastDiff - firstDiff + 1, samplers + firstDiff);
	stats.samplerMultiBind++;
	stats.hits += span - (lastDiff - firstDiff + 1);
	for (int i = firstDiff; i <= lastDiff; i++) {
		if (current(i)) {
			RecordHit();
		} else {
			RecordMiss(stats.samplerMisses);
			state.samplers[first + static_cast<uint32_t>(i)] = {true, samplers[i]};
		}
	}
	return true;
}

/*
	Framebuffers
*/

bool kaGLStateCache::BindFramebuffer(uint32_t target, uint32_t framebuffer) {
	if (!Ready() || glBindFramebuffer == nullptr) {
		return false;
	}
	// GL_FRAMEBUFFER sets the read and draw bindings together, so a skip needs all three entries
	// to agree. After 5 is bound to GL_FRAMEBUFFER and 7 to GL_READ_FRAMEBUFFER, binding 5 to
	// GL_FRAMEBUFFER again reaches GL.
	if (target == GL_FRAMEBUFFER) {
		if (state.framebuffer.valid && state.framebuffer.name == framebuffer && state.readFramebuffer.valid &&
		    state.readFramebuffer.name == framebuffer && state.drawFramebuffer.valid &&
		    state.drawFramebuffer.name == framebuffer) {
			RecordHit();
			return false;
		}
		glBindFramebuffer(target, framebuffer);
		state.framebuffer = state.readFramebuffer = state.drawFramebuffer = {true, framebuffer};
		RecordMiss(stats.framebufferMisses);
		return true;
	}
	if (target == GL_READ_FRAMEBUFFER || target == GL_DRAW_FRAMEBUFFER) {
		cachedName_s &entry = target == GL_READ_FRAMEBUFFER ? state.readFramebuffer : state.drawFramebuffer;
		if (Unchanged(entry, framebuffer)) {
			return false;
		}
		glBindFramebuffer(target, framebuffer);
		entry = {true, framebuffer};
		// The combined entry holds only while both sides were last set by one call. Setting this
		// side back later does not revive it, which costs one extra call at most.
		state.framebuffer.valid = false;
		RecordMiss(stats.framebufferMisses);
		return true;
	}
	glBindFramebuffer(target, framebuffer);
	state.framebuffer.valid = false;
	RecordMiss(stats.framebufferMisses);
	return true;
}

/*
	Fixed-function state
*/

bool kaGLStateCache::SetCapability(uint32_t capability, bool enabled, cachedBool_t &entry, int32_t &counter) {
	// The entry and counter passed in have to belong to this capability; nothing here checks the
	// pairing.
	if (!Ready()) {
		return false;
	}
	if (entry.valid && entry.value == enabled) {
		RecordHit();
		return false;
	}
	if (enabled) {
		glEnable(capability);
	} else {
		glDisable(capability);
	}
	entry = {true, enabled};
	RecordMiss(counter);
	return true;
}

bool kaGLStateCache::SetBlendEnabled(bool enabled) {
	return SetCapability(GL_BLEND, enabled, state.blend, stats.blendMisses);
}

bool kaGLStateCache::SetBlendFunc(uint32_t src, uint32_t dst) {
	if (!Ready()) {
		return false;
	}
	// Both factors go out in one GL call, so a change in either sends and stores both.
	if (state.blendSrc.valid && state.blendSrc.name == src && state.blendDst.valid && state.blendDst.name == dst) {
		RecordHit();
		return false;
	}
	glBlendFunc(src, dst);
	state.blendSrc = {true, src};
	state.blendDst = {true, dst};
	RecordMiss(stats.blendMisses);
	return true;
}

bool kaGLStateCache::SetDepthTestEnabled(bool enabled) {
	return SetCapability(GL_DEPTH_TEST, enabled, state.depthTest, stats.depthMisses);
}

bool kaGLStateCache::SetDepthFunc(uint32_t func) {
	// SetName runs the lambda only when the entry is unknown or differs, so the GL call and the
	// stored value stay in step.
	return SetName(state.depthFunc, func, stats.depthMisses, [func] { glDepthFunc(func); });
}

// The mask is compared as a number, so 1 and 255 are different values here although GL takes both
// as true.
bool kaGLStateCache::SetDepthMask(uint8_t mask) {
	return SetName(state.depthMask, mask, stats.depthMisses, [mask] { glDepthMask(mask); });
}

bool kaGLStateCache::SetStencilTestEnabled(bool enabled) {
	return SetCapability(GL_STENCIL_TEST, enabled, state.stencilTest, stats.stencilMisses);
}

bool kaGLStateCache::SetStencilFunc(uint32_t func, int32_t ref, uint32_t mask) {
	if (!Ready()) {
		return false;
	}
	// One flag covers the three values, since a single call sets them. They are compared as the
	// caller passed them.
	if (state.stencilFuncValid && state.stencilFunc == func && state.stencilRef == ref && state.stencilFuncMask == mask) {
		RecordHit();
		return false;
	}
	glStencilFunc(func, ref, mask);
	state.stencilFuncValid = true;
	state.stencilFunc = func;
	state.stencilRef = ref;
	state.stencilFuncMask = mask;
	RecordMiss(stats.stencilMisses);
	return true;
}

bool kaGLStateCache::SetStencilOp(uint32_t stencilFail, uint32_t depthFail, uint32_t depthPass) {
	if (!Ready()) {
		return false;
	}
	if (state.stencilFail.valid && state.stencilFail.name == stencilFail && state.stencilDepthFail.valid &&
	    state.stencilDepthFail.name == depthFail && state.stencilDepthPass.valid &&
	    state.stencilDepthPass.name == depthPass) {
		RecordHit();
		return false;
	}
	glStencilOp(stencilFail, depthFail, depthPass);
	state.stencilFail = {true, stencilFail};
	state.stencilDepthFail = {true, depthFail};
	state.stencilDepthPass = {true, depthPass};
	RecordMiss(stats.stencilMisses);
	return true;
}

bool kaGLStateCache::SetStencilMask(uint32_t mask) {
	return SetName(state.stencilWriteMask, mask, stats.stencilMisses, [mask] { glStencilMask(mask); });
}

// The test and its rectangle are cached apart, so turning the test off keeps the rectangle known.
bool kaGLStateCache::SetScissorTestEnabled(bool enabled) {
	return SetCapability(GL_SCISSOR_TEST, enabled, state.scissorTest, stats.scissorMisses);
}

bool kaGLStateCache::SetCullFaceEnabled(bool enabled) {
	return SetCapability(GL_CULL_FACE, enabled, state.cullFace, stats.rasterMisses);
}

bool kaGLStateCache::SetCullFace(uint32_t face) {
	return SetName(state.cullFaceMode, face, stats.rasterMisses, [face] { glCullFace(face); });
}

bool kaGLStateCache::SetFrontFace(uint32_t mode) {
	return SetName(state.frontFace, mode, stats.rasterMisses, [mode] { glFrontFace(mode); });
}

bool kaGLStateCache::SetPolygonMode(uint32_t face, uint32_t mode) {
	if (!Ready()) {
		return false;
	}
	// Only the last pair of face and mode is remembered. Calls that alternate between two faces
	// reach GL each time, even when each face keeps its mode.
	if (state.polygonModeValid && state.polygonFace == face && state.polygonMode == mode) {
		RecordHit();
		return false;
	}
	glPolygonMode(face, mode);
	state.polygonModeValid = true;
	state.polygonFace = face;
	state.polygonMode = mode;
	RecordMiss(stats.rasterMisses);
	return true;
}

bool kaGLStateCache::SetViewport(int x, int y, int width, int height) {
	// A change in any one of the four numbers sends all four again.
	const int32_t v[4] = {x, y, width, height};
	return SetFour(state.viewportValid, state.viewport, v, stats.viewportMisses, [x, y, width, height] { glViewport(x, y, width, height); });
}

bool kaGLStateCache::SetScissor(int x, int y, int width, int height) {
	const int32_t v[4] = {x, y, width, height};
	return SetFour(state.scissorValid, state.scissor, v, stats.scissorMisses, [x, y, width, height] { glScissor(x, y, width, height); });
}

bool kaGLStateCache::SetColorMask(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
	const uint8_t m[4] = {red, green, blue, alpha};
	return SetFour(state.colorMaskValid, state.colorMask, m, stats.colorMaskMisses, [red, green, blue, alpha] { glColorMask(red, green, blue, alpha); });
}

/*
	The single instance
*/

void R_GLStateCache_Init(const renderBackendCaps_s &caps) {
	rg_glStateCache.Init(caps);
}

void R_GLStateCache_Shutdown() {
	rg_glStateCache.Shutdown();
}

void R_GLStateCache_BeginFrame() {
	rg_glStateCache.BeginFrame();
}

void R_GLStateCache_InvalidateAll(const char *reason) {
	rg_glStateCache.InvalidateAll(reason);
}

void R_GLStateCache_InvalidateBufferBinding(uint32_t target, const char *reason) {
	rg_glStateCache.InvalidateBufferBinding(target, reason);
}

void R_GLStateCache_LegacyHandoffReset(const char *reason) {
	rg_glStateCache.LegacyHandoffReset(reason);
	vertexCache.InvalidateBufferBindings();
}

// Refers to the live counters: the next BeginFrame zeroes what the caller sees, so a frame's
// numbers have to be read or copied before it.
const glStateCacheStats_s &R_GLStateCache_Stats() {
	return rg_glStateCache.Stats();
}

void R_GLStateCache_PrintGfxInfo() {
	// The counters cover the time since the last BeginFrame, while the invalidation text may be
	// older.
	const glStateCacheStats_s &s = rg_glStateCache.Stats();
	common->Printf("Modern GL state cache: init=%d debugGroups=%d labels=%d units=%d uboBindings=%d ssboBindings=%d "
	               "hits=%d misses=%d textureMultiBind=%d samplerMultiBind=%d invalidations=%d legacyResets=%d "
	               "last='%s'\n",
	               s.init ? 1 : 0, s.debugGroups ? 1 : 0, s.labels ? 1 : 0, s.units, s.uboBindings, s.ssboBindings,
	               s.hits, s.misses, s.textureMultiBind, s.samplerMultiBind, s.invalidations, s.legacyResets, s.last);
}
