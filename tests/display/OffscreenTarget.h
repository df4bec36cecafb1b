#pragma once

// A square colour and depth framebuffer the display scenarios draw into and read back, bound
// with the fixed state they all start from: no scissor, culling, blending, alpha or stencil test,
// full depth range, cleared to black and far depth.

#include <GL/glew.h>

namespace displaytest {

struct OffscreenTarget {
	GLuint fbo = 0, color = 0, depth = 0;

	// depthFormat with its attachment point: GL_DEPTH_COMPONENT24 on GL_DEPTH_ATTACHMENT, or
	// GL_DEPTH24_STENCIL8 on GL_DEPTH_STENCIL_ATTACHMENT. False when the framebuffer is incomplete.
	bool Begin(int size, GLenum depthFormat = GL_DEPTH_COMPONENT24, GLenum depthAttachment = GL_DEPTH_ATTACHMENT) {
		glGenFramebuffers(1, &fbo);
		glGenRenderbuffers(1, &color);
		glGenRenderbuffers(1, &depth);
		glBindRenderbuffer(GL_RENDERBUFFER, color);
		glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
		glBindRenderbuffer(GL_RENDERBUFFER, depth);
		glRenderbufferStorage(GL_RENDERBUFFER, depthFormat, size, size);
		glBindFramebuffer(GL_FRAMEBUFFER, fbo);
		glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
		glFramebufferRenderbuffer(GL_FRAMEBUFFER, depthAttachment, GL_RENDERBUFFER, depth);
		if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
			return false;
		}
		glViewport(0, 0, size, size);
		glDisable(GL_SCISSOR_TEST);
		glDisable(GL_CULL_FACE);
		glDisable(GL_BLEND);
		glDisable(GL_ALPHA_TEST);
		glDisable(GL_STENCIL_TEST);
		glDepthRange(0.0, 1.0);
		glDepthMask(GL_TRUE);
		glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
		glClearDepth(1.0);
		glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
		return true;
	}

	void End() {
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &fbo);
		glDeleteRenderbuffers(1, &color);
		glDeleteRenderbuffers(1, &depth);
		fbo = color = depth = 0;
	}
};

} // namespace displaytest
