/*
 * Swaps six of GLEW's framebuffer function pointers for static fakes, so code that creates, binds,
 * checks and deletes framebuffers runs without a driver. The guard object saves the real pointers,
 * resets the shared counters and installs the fakes, and its destructor puts the pointers back.
 * The state is static because GL entry points carry no object, so a second guard made inside the
 * first would reset the counters the first is using.
 */
#pragma once

// Framebuffer entry points for tests without a context: names are handed out in order, the status
// check answers what the test sets, and deletions are counted. Installed for the object's life.

#include <GL/glew.h>

#include <cstdint>

struct fakeFramebufferGL_t {
	// Starts at 1 because GL keeps name 0 for the default framebuffer.
	static inline GLuint nextName = 1;
	// Set this after the guard is constructed, since its constructor resets it to complete.
	static inline GLenum status = GL_FRAMEBUFFER_COMPLETE;
	static inline int generated = 0;
	static inline int deleted = 0;
	static inline int statusChecks = 0;
	static inline GLuint bound = 0;

	static void GLAPIENTRY Gen(GLsizei n, GLuint *names) {
		for (GLsizei i = 0; i < n; i++) {
			names[i] = nextName++;
			generated++;
		}
	}
	// Adds n without looking at the names, so deleting one name twice counts as two.
	static void GLAPIENTRY Delete(GLsizei n, const GLuint *) { deleted += n; }
	static void GLAPIENTRY Bind(GLenum, GLuint name) { bound = name; }
	static GLenum GLAPIENTRY Check(GLenum) {
		statusChecks++;
		return status;
	}
	static void GLAPIENTRY Attach2D(GLenum, GLenum, GLenum, GLuint, GLint) {}
	static void GLAPIENTRY DrawBuffers(GLsizei, const GLenum *) {}
};

class ScopedFakeFramebufferGL {
public:
	ScopedFakeFramebufferGL()
	    : gen(glGenFramebuffers), del(glDeleteFramebuffers), bind(glBindFramebuffer), check(glCheckFramebufferStatus),
	      attach(glFramebufferTexture2D), drawBuffers(glDrawBuffers) {
		fakeFramebufferGL_t::nextName = 1;
		fakeFramebufferGL_t::status = GL_FRAMEBUFFER_COMPLETE;
		fakeFramebufferGL_t::generated = fakeFramebufferGL_t::deleted = fakeFramebufferGL_t::statusChecks = 0;
		fakeFramebufferGL_t::bound = 0;
		glGenFramebuffers = fakeFramebufferGL_t::Gen;
		glDeleteFramebuffers = fakeFramebufferGL_t::Delete;
		glBindFramebuffer = fakeFramebufferGL_t::Bind;
		glCheckFramebufferStatus = fakeFramebufferGL_t::Check;
		glFramebufferTexture2D = fakeFramebufferGL_t::Attach2D;
		glDrawBuffers = fakeFramebufferGL_t::DrawBuffers;
	}
	~ScopedFakeFramebufferGL() {
		glGenFramebuffers = gen;
		glDeleteFramebuffers = del;
		glBindFramebuffer = bind;
		glCheckFramebufferStatus = check;
		glFramebufferTexture2D = attach;
		glDrawBuffers = drawBuffers;
	}
	// A copy's destructor would take the fakes away while the other guard still relies on them.
	ScopedFakeFramebufferGL(const ScopedFakeFramebufferGL &) = delete;
	ScopedFakeFramebufferGL &operator=(const ScopedFakeFramebufferGL &) = delete;

private:
	PFNGLGENFRAMEBUFFERSPROC gen;
	PFNGLDELETEFRAMEBUFFERSPROC del;
	PFNGLBINDFRAMEBUFFERPROC bind;
	PFNGLCHECKFRAMEBUFFERSTATUSPROC check;
	PFNGLFRAMEBUFFERTEXTURE2DPROC attach;
	PFNGLDRAWBUFFERSPROC drawBuffers;
};
