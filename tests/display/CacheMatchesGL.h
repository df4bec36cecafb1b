/*
 * Queries GL for the state that a kaGLStateCache claims to know and raises a non-fatal test
 * failure for each disagreement. ExpectCacheMatchesGL walks the cached state, and its small
 * helpers skip entries not marked valid and add to one shared counter, which it returns. A context
 * must be current. The walk has to switch texture units to read their bindings; it does so with
 * direct GL calls and puts the active unit back afterwards, so the cache still describes GL when
 * it is done.
 */
#pragma once

// The comparison the display scenarios make between the GL state cache and GL itself: every entry
// the cache holds as valid must be what glGet reports.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/classic/GLStateCache.h"

namespace displaytest {

// For queries that yield one value; state with several, such as the viewport or polygon mode,
// needs an array and is read separately below. A failed query leaves the result at 0.
inline GLint Get(GLenum name) {
	GLint value = 0;
	glGetIntegerv(name, &value);
	return value;
}

// Indexed by the cache's texture slot, so the order has to follow its slot numbering. A slot added
// there without an entry here would still compile and be queried as 0.
const GLenum slotBindings[kaGLStateCache::NUM_TEXTURE_SLOTS] = {
    GL_TEXTURE_BINDING_2D,       GL_TEXTURE_BINDING_3D,        GL_TEXTURE_BINDING_CUBE_MAP,
    GL_TEXTURE_BINDING_2D_ARRAY, GL_TEXTURE_BINDING_2D_MULTISAMPLE, GL_TEXTURE_BINDING_RECTANGLE,
    GL_TEXTURE_BINDING_1D,       GL_TEXTURE_BINDING_1D_ARRAY,  GL_TEXTURE_BINDING_BUFFER,
    GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, GL_TEXTURE_BINDING_CUBE_MAP_ARRAY};
// Indexed by the cache's buffer target in the same way.
const GLenum bufferBindings[kaGLStateCache::NUM_BUFFER_TARGETS] = {
    GL_ARRAY_BUFFER_BINDING, GL_ELEMENT_ARRAY_BUFFER_BINDING, GL_UNIFORM_BUFFER_BINDING,
    GL_SHADER_STORAGE_BUFFER_BINDING, GL_DRAW_INDIRECT_BUFFER_BINDING};

// Also used for enums and masks, not just object names. The caller has already made the query,
// even when the entry is not valid. The comparison is unsigned, so a value that GL hands back as a
// negative integer is matched by its bits.
inline void ExpectName(const kaGLStateCache::cachedName_s &entry, GLint actual, const std::string &what, int &checked) {
	if (entry.valid) {
		checked++;
		EXPECT_EQ(static_cast<GLuint>(actual), entry.name) << what;
	}
}

inline void ExpectFlag(const cachedBool_t &entry, GLenum capability, const char *what, int &checked) {
	if (entry.valid) {
		checked++;
		EXPECT_EQ(glIsEnabled(capability) == GL_TRUE, entry.value) << what;
	}
}

// Every valid entry against glGet; returns how many were compared.
inline int ExpectCacheMatchesGL(const kaGLStateCache &cache) {
	const kaGLStateCache::cachedState_s &s = cache.CachedState();
	int checked = 0;
	ExpectName(s.program, Get(GL_CURRENT_PROGRAM), "program", checked);
	ExpectName(s.vertexArray, Get(GL_VERTEX_ARRAY_BINDING), "vertex array", checked);
	for (int i = 0; i < kaGLStateCache::NUM_BUFFER_TARGETS; i++) {
		ExpectName(s.buffers[i], Get(bufferBindings[i]), "buffer target " + std::to_string(i), checked);
	}
	// The first turn covers the uniform buffers and the second the shader storage buffers, with
	// the binding, start and size queries chosen to match.
	for (int kind = 0; kind < 2; kind++) {
		const GLenum binding = kind == 0 ? GL_UNIFORM_BUFFER_BINDING : GL_SHADER_STORAGE_BUFFER_BINDING;
		const GLenum start = kind == 0 ? GL_UNIFORM_BUFFER_START : GL_SHADER_STORAGE_BUFFER_START;
		const GLenum size = kind == 0 ? GL_UNIFORM_BUFFER_SIZE : GL_SHADER_STORAGE_BUFFER_SIZE;
		const kaGLStateCache::cachedIndexedBuffer_s *entries = kind == 0 ? s.uniformBuffers : s.storageBuffers;
		for (GLuint i = 0; i < kaGLStateCache::MAX_INDEXED_BINDINGS; i++) {
			if (!entries[i].valid) {
				continue;
			}
			checked++;
			GLint buffer = 0;
			// GL reports no negative offset or length, so a query that fails and leaves -1 is not
			// taken for a match with a cached 0.
			GLint64 offset = -1, length = -1;
			glGetIntegeri_v(binding, i, &buffer);
			glGetInteger64i_v(start, i, &offset);
			glGetInteger64i_v(size, i, &length);
			const std::string what = (kind == 0 ? "uniform " : "storage ") + std::to_string(i);
			EXPECT_EQ(static_cast<GLuint>(buffer), entries[i].buffer) << what;
			EXPECT_EQ(offset, entries[i].offset) << what;
			EXPECT_EQ(length, entries[i].size) << what;
		}
	}
	// Read before the loop below changes the active unit, both for this comparison and for putting
	// it back. The cache holds the unit's index, so GL_TEXTURE0 + 3 is compared as 3.
	const GLint active = Get(GL_ACTIVE_TEXTURE);
	if (s.activeUnit.valid) {
		checked++;
		EXPECT_EQ(active - GL_TEXTURE0, static_cast<GLint>(s.activeUnit.name));
	}
	for (int unit = 0; unit < kaGLStateCache::MAX_TEXTURE_UNITS; unit++) {
		// Texture and sampler binding queries answer for the active unit, so each unit has to be
		// made active first.
		glActiveTexture(GL_TEXTURE0 + unit);
		for (int slot = 0; slot < kaGLStateCache::NUM_TEXTURE_SLOTS; slot++) {
			ExpectName(s.textures[unit][slot], Get(slotBindings[slot]),
			           "unit " + std::to_string(unit) + " slot " + std::to_string(slot), checked);
		}
		ExpectName(s.samplers[unit], Get(GL_SAMPLER_BINDING), "sampler " + std::to_string(unit), checked);
	}
	// Without this the last unit would stay active and the cache's active unit would no longer be
	// true.
	glActiveTexture(static_cast<GLenum>(active));
	const GLint read = Get(GL_READ_FRAMEBUFFER_BINDING);
	const GLint draw = Get(GL_DRAW_FRAMEBUFFER_BINDING);
	ExpectName(s.readFramebuffer, read, "read framebuffer", checked);
	ExpectName(s.drawFramebuffer, draw, "draw framebuffer", checked);
	// This entry stands for one framebuffer bound to both targets, so both bindings have to equal
	// it.
	if (s.framebuffer.valid) {
		checked++;
		EXPECT_EQ(static_cast<GLuint>(read), s.framebuffer.name);
		EXPECT_EQ(static_cast<GLuint>(draw), s.framebuffer.name);
	}
	ExpectFlag(s.blend, GL_BLEND, "blend", checked);
	ExpectFlag(s.depthTest, GL_DEPTH_TEST, "depth test", checked);
	ExpectFlag(s.stencilTest, GL_STENCIL_TEST, "stencil test", checked);
	ExpectFlag(s.scissorTest, GL_SCISSOR_TEST, "scissor test", checked);
	ExpectFlag(s.cullFace, GL_CULL_FACE, "cull face", checked);
	// The cache keeps one factor for colour and alpha while GL keeps two, so both are compared,
	// and a valid entry adds two to the count.
	ExpectName(s.blendSrc, Get(GL_BLEND_SRC_RGB), "blend source", checked);
	ExpectName(s.blendSrc, Get(GL_BLEND_SRC_ALPHA), "blend source alpha", checked);
	ExpectName(s.blendDst, Get(GL_BLEND_DST_RGB), "blend destination", checked);
	ExpectName(s.blendDst, Get(GL_BLEND_DST_ALPHA), "blend destination alpha", checked);
	ExpectName(s.depthFunc, Get(GL_DEPTH_FUNC), "depth func", checked);
	ExpectName(s.depthMask, Get(GL_DEPTH_WRITEMASK), "depth mask", checked);
	if (s.stencilFuncValid) {
		checked++;
		EXPECT_EQ(static_cast<GLuint>(Get(GL_STENCIL_FUNC)), s.stencilFunc);
		// GL reports the reference clamped to the stencil bits of the framebuffer bound for drawing.
		const GLint top = (1 << Get(GL_STENCIL_BITS)) - 1;
		// With 8 stencil bits top is 255, so a cached reference of 300 is expected back as 255;
		// with no stencil bits top is 0.
		EXPECT_EQ(Get(GL_STENCIL_REF), std::min(s.stencilRef, top));
		EXPECT_EQ(static_cast<GLuint>(Get(GL_STENCIL_VALUE_MASK)), s.stencilFuncMask);
	}
	ExpectName(s.stencilFail, Get(GL_STENCIL_FAIL), "stencil fail", checked);
	ExpectName(s.stencilDepthFail, Get(GL_STENCIL_PASS_DEPTH_FAIL), "stencil depth fail", checked);
	ExpectName(s.stencilDepthPass, Get(GL_STENCIL_PASS_DEPTH_PASS), "stencil depth pass", checked);
	ExpectName(s.stencilWriteMask, Get(GL_STENCIL_WRITEMASK), "stencil write mask", checked);
	ExpectName(s.cullFaceMode, Get(GL_CULL_FACE_MODE), "cull face mode", checked);
	ExpectName(s.frontFace, Get(GL_FRONT_FACE), "front face", checked);
	if (s.polygonModeValid) {
		checked++;
		// GL can write two values here, for front and back faces, so one integer would not be
		// enough room. The cache has one mode for both.
		GLint modes[2] = {};
		glGetIntegerv(GL_POLYGON_MODE, modes);
		EXPECT_EQ(static_cast<GLuint>(modes[0]), s.polygonMode);
		EXPECT_EQ(static_cast<GLuint>(modes[1]), s.polygonMode);
	}
	GLint box[4] = {};
	if (s.viewportValid) {
		checked++;
		glGetIntegerv(GL_VIEWPORT, box);
		// Compared as whole vectors, so a failure prints all four numbers of both boxes.
		EXPECT_EQ(std::vector<GLint>(box, box + 4), std::vector<GLint>(s.viewport, s.viewport + 4));
	}
	if (s.scissorValid) {
		checked++;
		glGetIntegerv(GL_SCISSOR_BOX, box);
		EXPECT_EQ(std::vector<GLint>(box, box + 4), std::vector<GLint>(s.scissor, s.scissor + 4));
	}
	if (s.colorMaskValid) {
		checked++;
		GLboolean mask[4] = {};
		glGetBooleanv(GL_COLOR_WRITEMASK, mask);
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(mask[i], s.colorMask[i]) << "colour mask " << i;
		}
	}
	// A cache with no valid entries passes without a comparison and returns 0, so a caller needs
	// the count to tell that anything was checked.
	return checked;
}

} // namespace displaytest
