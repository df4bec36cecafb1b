#include "renderer/classic/GLStateCache.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

#include "renderer/classic/BackEndState.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {
kaGLStateCache rg_glStateCache;
}

kaGLStateCache &R_GLStateCache() {
	return rg_glStateCache;
}

void R_ForgetCachedTextureBindings() {
	RB_InvalidateTextureBindingCache();
	rg_glStateCache.InvalidateTextures();
}

int kaGLStateCache::TextureTargetSlot(unsigned target) {
	switch (target) {
		case GL_TEXTURE_2D: return 0;
		case GL_TEXTURE_3D: return 1;
		case GL_TEXTURE_CUBE_MAP: return 2;
		case GL_TEXTURE_2D_ARRAY: return 3;
		case GL_TEXTURE_2D_MULTISAMPLE: return 4;
		case GL_TEXTURE_RECTANGLE: return 5;
		case GL_TEXTURE_1D: return 6;
		case GL_TEXTURE_1D_ARRAY: return 7;
		case GL_TEXTURE_BUFFER: return 8;
		case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: return 9;
		case GL_TEXTURE_CUBE_MAP_ARRAY: return 10;
		default: return -1;
	}
}

int kaGLStateCache::BufferTargetSlot(unsigned target) {
	switch (target) {
		case GL_ARRAY_BUFFER: return 0;
		case GL_ELEMENT_ARRAY_BUFFER: return 1;
		case GL_UNIFORM_BUFFER: return 2;
		case GL_SHADER_STORAGE_BUFFER: return 3;
		case GL_DRAW_INDIRECT_BUFFER: return 4;
		default: return -1;
	}
}

int kaGLStateCache::TextureUnitCount() const {
	const int units = glConfig.maxTextureImageUnits > 0 ? glConfig.maxTextureImageUnits : glConfig.maxTextureUnits;
	return std::clamp(units, 1, MAX_UNITS);
}

void kaGLStateCache::InvalidateTextures() {
	activeUnit.valid = false;
	for (auto &unit : textures) {
		for (entry_s &slot : unit) {
			slot.valid = false;
		}
	}
}

void kaGLStateCache::InvalidateAll(const char *reason) {
	InvalidateTextures();
	for (entry_s &buffer : buffers) {
		buffer.valid = false;
	}
	stats.invalidations++;
	std::snprintf(stats.lastLabel, sizeof(stats.lastLabel), "%s", reason != nullptr ? reason : "unspecified");
}

bool kaGLStateCache::Ready() {
	if (!glConfig.isInitialized) {
		return false;
	}
	// Names and bindings of an earlier context mean nothing in this one.
	const int32_t current = tr.glContextGeneration + 1;
	if (context != current) {
		InvalidateAll("new context");
		context = current;
	}
	return true;
}

bool kaGLStateCache::ActiveTextureUnit(int unit) {
	if (unit < 0 || unit >= TextureUnitCount() || !Ready() || glActiveTextureARB == nullptr) {
		return false;
	}
	if (activeUnit.valid && activeUnit.value == static_cast<uint32_t>(unit)) {
		RecordHit();
		return false;
	}
	glActiveTextureARB(GL_TEXTURE0 + unit);
	activeUnit = {true, static_cast<uint32_t>(unit)};
	RecordMiss(stats.tex);
	// The back end's direct-access entries describe the active unit.
	RB_InvalidateTextureBindingCache();
	return true;
}

bool kaGLStateCache::BindTexture(int unit, unsigned target, unsigned texture) {
	if (unit < 0 || unit >= TextureUnitCount() || !Ready() || glActiveTextureARB == nullptr) {
		return false;
	}
	const int slot = TextureTargetSlot(target);
	if (slot >= 0 && textures[unit][slot].valid && textures[unit][slot].value == texture) {
		RecordHit();
		return false;
	}
	ActiveTextureUnit(unit);
	glBindTexture(target, texture);
	if (slot >= 0) {
		textures[unit][slot] = {true, texture};
	}
	RecordMiss(stats.tex);
	RB_InvalidateTextureBindingCache();
	return true;
}

bool kaGLStateCache::BindBuffer(unsigned target, unsigned buffer) {
	if (!Ready() || glBindBuffer == nullptr) {
		return false;
	}
	const int slot = BufferTargetSlot(target);
	if (slot >= 0 && buffers[slot].valid && buffers[slot].value == buffer) {
		RecordHit();
		return false;
	}
	glBindBuffer(target, buffer);
	if (slot >= 0) {
		buffers[slot] = {true, buffer};
	}
	RecordMiss(stats.buf);
	return true;
}

bool kaGLStateCache::BindFramebuffer(unsigned target, unsigned framebuffer) {
	if (!Ready() || glBindFramebuffer == nullptr) {
		return false;
	}
	glBindFramebuffer(target, framebuffer);
	RecordMiss(stats.fbo);
	return true;
}

bool kaGLStateCache::BindVertexArray(unsigned array) {
	if (!Ready() || glBindVertexArray == nullptr) {
		return false;
	}
	glBindVertexArray(array);
	buffers[BufferTargetSlot(GL_ELEMENT_ARRAY_BUFFER)].valid = false;
	RecordMiss(stats.vao);
	return true;
}
