// The state cache's self-test on the live context. Every pair of calls sets what GL already holds
// (read back first), and the scratch objects are deleted, so a running renderer draws on unchanged.

#include <GL/glew.h>

#include "engine/common/Common.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// Starts at 0, so a query that GL refuses reads as 0. Only for names with a single value: a
// viewport or scissor box would write past the variable, so those use arrays of their own.
GLint Get(GLenum name) {
	GLint value = 0;
	glGetIntegerv(name, &value);
	return value;
}

// Returns false so that a check can print and fail in one return statement.
bool Fail(const char *what) {
	common->Printf("RendererGLStateCache self-test failed: %s\n", what);
	return false;
}

// Step 2: a new vertex array owns another element-buffer binding.
bool CheckVertexArraySwitch(kaGLStateCache &cache) {
	// Without vertex arrays there is nothing to check, and that counts as a pass.
	if (glGenVertexArrays == nullptr || glDeleteVertexArrays == nullptr || glBindVertexArray == nullptr) {
		return true;
	}
	const GLuint previous = static_cast<GLuint>(Get(GL_VERTEX_ARRAY_BINDING));
	GLuint arrays[2] = {};
	glGenVertexArrays(2, arrays);
	// The first array leaves a valid entry for element buffer 0. Binding the second array has to
	// drop it, so the same bind of 0 must call GL again and return true; a stale entry would make
	// it a hit and return false.
	cache.BindVertexArray(arrays[0]);
	cache.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	cache.BindVertexArray(arrays[1]);
	const bool missed = cache.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	// These calls go past the cache, whose entry still names arrays[1], hence the full
	// invalidation below. The old array is bound again before the delete, because deleting a bound
	// array would leave 0 bound.
	glBindVertexArray(previous);
	glDeleteVertexArrays(2, arrays);
	cache.InvalidateAll("self-test VAO cleanup");
	return missed || Fail("VAO switch did not invalidate the element-buffer binding");
}

// Step 4: every setter twice with the value GL holds.
void RunRedundantPairs(kaGLStateCache &cache) {
	// The first pass fills the entries and the second finds them, which gives the hits the caller
	// looks for.
	for (int pass = 0; pass < 2; pass++) {
		cache.UseProgram(static_cast<GLuint>(Get(GL_CURRENT_PROGRAM)));
		if (glBindVertexArray != nullptr) {
			cache.BindVertexArray(static_cast<GLuint>(Get(GL_VERTEX_ARRAY_BINDING)));
		}
		cache.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(Get(GL_ARRAY_BUFFER_BINDING)));
		cache.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(Get(GL_ELEMENT_ARRAY_BUFFER_BINDING)));
		// Different read and draw framebuffers are set one by one, since GL_FRAMEBUFFER would make
		// them equal.
		const GLint read = Get(GL_READ_FRAMEBUFFER_BINDING);
		const GLint draw = Get(GL_DRAW_FRAMEBUFFER_BINDING);
		if (read == draw) {
			cache.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(draw));
		} else {
			cache.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
			cache.BindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
		}
		// GL reports the active unit as an enum: GL_TEXTURE0 + 3 becomes 3. The texture and
		// sampler queries below also answer for the active unit.
		const int active = Get(GL_ACTIVE_TEXTURE) - GL_TEXTURE0;
		cache.ActiveTextureUnit(active);
		cache.BindTexture(active, GL_TEXTURE_2D, static_cast<GLuint>(Get(GL_TEXTURE_BINDING_2D)));
		if (glBindSampler != nullptr) {
			const GLuint sampler = static_cast<GLuint>(Get(GL_SAMPLER_BINDING));
			// Both calls use the same entry, so BindSampler is already a hit in the first pass.
			cache.BindSamplers(static_cast<GLuint>(active), 1, &sampler);
			cache.BindSampler(active, sampler);
		}
		cache.SetBlendEnabled(glIsEnabled(GL_BLEND) == GL_TRUE);
		// glBlendFunc sets the color and alpha factors alike, so the pair runs only when they are
		// equal; otherwise it would change what GL holds.
		if (Get(GL_BLEND_SRC_RGB) == Get(GL_BLEND_SRC_ALPHA) && Get(GL_BLEND_DST_RGB) == Get(GL_BLEND_DST_ALPHA)) {
			cache.SetBlendFunc(static_cast<GLenum>(Get(GL_BLEND_SRC_RGB)), static_cast<GLenum>(Get(GL_BLEND_DST_RGB)));
		}
		cache.SetDepthTestEnabled(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE);
		cache.SetDepthFunc(static_cast<GLenum>(Get(GL_DEPTH_FUNC)));
		cache.SetDepthMask(static_cast<GLboolean>(Get(GL_DEPTH_WRITEMASK) != 0));
		cache.SetStencilTestEnabled(glIsEnabled(GL_STENCIL_TEST) == GL_TRUE);
		cache.SetStencilFunc(static_cast<GLenum>(Get(GL_STENCIL_FUNC)), Get(GL_STENCIL_REF),
		                     static_cast<GLuint>(Get(GL_STENCIL_VALUE_MASK)));
		cache.SetStencilOp(static_cast<GLenum>(Get(GL_STENCIL_FAIL)), static_cast<GLenum>(Get(GL_STENCIL_PASS_DEPTH_FAIL)),
		                   static_cast<GLenum>(Get(GL_STENCIL_PASS_DEPTH_PASS)));
		cache.SetStencilMask(static_cast<GLuint>(Get(GL_STENCIL_WRITEMASK)));
		cache.SetScissorTestEnabled(glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE);
		cache.SetCullFaceEnabled(glIsEnabled(GL_CULL_FACE) == GL_TRUE);
		cache.SetCullFace(static_cast<GLenum>(Get(GL_CULL_FACE_MODE)));
		cache.SetFrontFace(static_cast<GLenum>(Get(GL_FRONT_FACE)));
		if (glConfig.backendCaps.fixedFunction) {
			// The query may write two values, front and back, so it gets an array. They can be set
			// through GL_FRONT_AND_BACK only when they match.
			GLint modes[2] = {};
			glGetIntegerv(GL_POLYGON_MODE, modes);
			if (modes[0] == modes[1]) {
				cache.SetPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(modes[0]));
			}
		}
		GLint box[4] = {};
		glGetIntegerv(GL_VIEWPORT, box);
		cache.SetViewport(box[0], box[1], box[2], box[3]);
		glGetIntegerv(GL_SCISSOR_BOX, box);
		cache.SetScissor(box[0], box[1], box[2], box[3]);
		GLboolean mask[4] = {};
		glGetBooleanv(GL_COLOR_WRITEMASK, mask);
		cache.SetColorMask(mask[0], mask[1], mask[2], mask[3]);
	}
}

// Step 4's indexed binds, on a scratch uniform buffer; GL's bindings are put back afterwards.
void RunIndexedPairs(kaGLStateCache &cache) {
	if (glBindBufferBase == nullptr || glGenBuffers == nullptr || glBufferData == nullptr ||
	    glGetIntegeri_v == nullptr) {
		return;
	}
	// An indexed bind changes the generic binding as well, so both names are read before the
	// scratch buffer is bound.
	const GLuint generic = static_cast<GLuint>(Get(GL_UNIFORM_BUFFER_BINDING));
	GLint indexed = 0;
	glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &indexed);
	GLuint scratch = 0;
	glGenBuffers(1, &scratch);
	glBindBuffer(GL_UNIFORM_BUFFER, scratch);
	// The storage has to cover the 64 bytes that the range bind below asks for.
	glBufferData(GL_UNIFORM_BUFFER, 64, nullptr, GL_STATIC_DRAW);
	for (int pass = 0; pass < 2; pass++) {
		// Each kind of bind misses once and then hits. The range bind misses although the buffer
		// is the same, because the entry describes the whole buffer, and BindBuffersBase misses
		// because the entry then describes a range.
		cache.BindBufferBase(GL_UNIFORM_BUFFER, 0, scratch);
	}
	if (glBindBufferRange != nullptr) {
		for (int pass = 0; pass < 2; pass++) {
			cache.BindBufferRange(GL_UNIFORM_BUFFER, 0, scratch, 0, 64);
		}
	}
	if (glBindBuffersBase != nullptr) {
		for (int pass = 0; pass < 2; pass++) {
			cache.BindBuffersBase(GL_UNIFORM_BUFFER, 0, 1, &scratch);
		}
	}
	// The indexed binding goes first: glBindBufferBase also sets the generic one, which the next
	// line then corrects.
	glBindBufferBase(GL_UNIFORM_BUFFER, 0, static_cast<GLuint>(indexed));
	glBindBuffer(GL_UNIFORM_BUFFER, generic);
	glDeleteBuffers(1, &scratch);
	cache.InvalidateBufferBinding(GL_UNIFORM_BUFFER, "self-test uniform cleanup");
	// The indexed entries went with the scratch buffer.
	cache.ResetCachedState();
}

// Step 4's multi-bind of textures, with a scratch texture on the active unit.
void RunTextureMultiBind(kaGLStateCache &cache) {
	if (glBindTextures == nullptr) {
		return;
	}
	const int active = Get(GL_ACTIVE_TEXTURE) - GL_TEXTURE0;
	const GLuint previous = static_cast<GLuint>(Get(GL_TEXTURE_BINDING_2D));
	GLuint scratch = 0;
	glGenTextures(1, &scratch);
	glBindTexture(GL_TEXTURE_2D, scratch); // gives the name its target
	// The bind above went past the cache, so its entries are dropped before the passes. The first
	// pass then calls glBindTextures and the second is a hit.
	cache.ResetCachedState();
	const GLenum target = GL_TEXTURE_2D;
	for (int pass = 0; pass < 2; pass++) {
		cache.BindTextures(static_cast<GLuint>(active), 1, &scratch, &target);
	}
	// Again past the cache, and the deleted name may be handed out again, so no entry may survive
	// this.
	glBindTexture(GL_TEXTURE_2D, previous);
	glDeleteTextures(1, &scratch);
	cache.ResetCachedState();
}

} // namespace

bool RendererGLStateCache_RunSelfTest() {
	// A skip returns true, so a run without a context does not count as a failure.
	if (!glConfig.isInitialized || glUseProgram == nullptr || glBindBuffer == nullptr) {
		common->Printf("RendererGLStateCache self-test skipped: modern GL entry points are unavailable\n");
		return true;
	}
	kaGLStateCache &cache = R_GLStateCache();
	// Zeroes the counters, so the numbers printed at the end belong to this test alone.
	cache.BeginFrame();
	cache.InvalidateAll("self-test");
	if (!CheckVertexArraySwitch(cache)) {
		return false;
	}

	const GLuint arrayBuffer = static_cast<GLuint>(Get(GL_ARRAY_BUFFER_BINDING));
	// The first bind makes the entry valid, the invalidation drops it, and the same bind must then
	// reach GL and return true.
	cache.BindBuffer(GL_ARRAY_BUFFER, arrayBuffer);
	cache.InvalidateBufferBinding(GL_ARRAY_BUFFER, "self-test buffer target");
	if (!cache.BindBuffer(GL_ARRAY_BUFFER, arrayBuffer)) {
		return Fail("buffer-target invalidation did not force a cache miss");
	}

	// The checks above have already counted, so the test compares against these values instead of
	// zero. Emptying the mirror next makes sure the first pass misses.
	const int hitsBefore = cache.Stats().hits;
	const int missesBefore = cache.Stats().misses;
	cache.ResetCachedState();
	RunRedundantPairs(cache);
	RunIndexedPairs(cache);
	RunTextureMultiBind(cache);
	if (cache.Stats().hits <= hitsBefore || cache.Stats().misses <= missesBefore) {
		return Fail("redundant state did not produce hits and misses");
	}

	const GLuint program = static_cast<GLuint>(Get(GL_CURRENT_PROGRAM));
	// Fills the program entry, so that only the handoff reset can make the second call return
	// true.
	cache.UseProgram(program);
	R_GLStateCache_LegacyHandoffReset("self-test legacy handoff");
	if (!cache.UseProgram(program)) {
		return Fail("legacy handoff did not force a cache miss");
	}

	cache.InvalidateAll("self-test complete");
	GL_ClearStateDelta();
	// Read after the last invalidation, so that one is in the printed count too.
	const glStateCacheStats_s &s = cache.Stats();
	common->Printf("RendererGLStateCache self-test passed (hits=%d misses=%d textureMultiBind=%d samplerMultiBind=%d "
	               "invalidations=%d legacyResets=%d)\n",
	               s.hits, s.misses, s.textureMultiBind, s.samplerMultiBind, s.invalidations, s.legacyResets);
	return true;
}
