#include "renderer/classic/interactions/InteractionDump.h"

#include <GL/glew.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/interactions/ARB2Interactions.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

bool DrawsInteractions(const viewLight_s *light) {
	const kaMaterial *material = light->lightMaterial;
	if (material != nullptr && (material->IsFogLight() || material->IsBlendLight())) {
		return false;
	}
	return light->localInteractions != nullptr || light->globalInteractions != nullptr ||
	       light->translucentInteractions != nullptr;
}

// The GL state the dump changes outside what the interaction drawing itself sets and tracks.
struct savedState_t {
	GLint drawFramebuffer = 0, readFramebuffer = 0, renderbuffer = 0, packBuffer = 0;
	GLint packAlignment = 4, packRowLength = 0, packSkipRows = 0, packSkipPixels = 0;
	GLint scissor[4] = {};
	GLint stencilWriteMask = 0xff, stencilClear = 0;
	GLboolean scissorTest = GL_FALSE, colorMask[4] = {}, depthMask = GL_TRUE;
	GLfloat clearColor[4] = {}, clearDepth = 1.0f;

	void Save() {
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
		glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
		glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
		glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
		glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
		glGetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength);
		glGetIntegerv(GL_PACK_SKIP_ROWS, &packSkipRows);
		glGetIntegerv(GL_PACK_SKIP_PIXELS, &packSkipPixels);
		glGetIntegerv(GL_SCISSOR_BOX, scissor);
		scissorTest = glIsEnabled(GL_SCISSOR_TEST);
		glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
		glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
		glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
		glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilWriteMask);
		glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &stencilClear);
		glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clearDepth);
	}

	// Only what the blit, the clear and the read-back need; restored before the lights draw.
	void RestoreScratch() const {
		if (scissorTest) {
			glEnable(GL_SCISSOR_TEST);
		}
		glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
		glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
		glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
		glDepthMask(depthMask);
		glStencilMask(GLuint(stencilWriteMask));
		glClearStencil(stencilClear);
		glClearDepth(clearDepth);
	}

	void Restore() const {
		RestoreScratch();
		glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer));
		glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
		glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
		glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
		glPixelStorei(GL_PACK_SKIP_ROWS, packSkipRows);
		glPixelStorei(GL_PACK_SKIP_PIXELS, packSkipPixels);
		kaGLStateCache &cache = R_GLStateCache();
		cache.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
		cache.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
	}
};

// The scratch colour, depth and stencil of the dump, released when it is done.
struct scratchTarget_t {
	GLuint framebuffer = 0, renderbuffers[2] = {};

	bool Create(int width, int height) {
		glGenFramebuffers(1, &framebuffer);
		glGenRenderbuffers(2, renderbuffers);
		glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
		glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, width, height);
		glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
		glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
		R_GLStateCache().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
		glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
		glDrawBuffer(GL_COLOR_ATTACHMENT0);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
		return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
	}

	~scratchTarget_t() {
		glDeleteFramebuffers(1, &framebuffer);
		glDeleteRenderbuffers(2, renderbuffers);
	}
};

// A new file only, never through a link: the path is the test's own.
int CreateDump(const char *path) {
	const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0) {
		common->Warning("VCID dump: cannot create '%s'", path);
	}
	return fd;
}

bool WriteAll(int fd, const void *data, size_t bytes) {
	const char *at = static_cast<const char *>(data);
	while (bytes > 0) {
		const ssize_t n = write(fd, at, bytes);
		if (n <= 0) {
			return false;
		}
		at += n;
		bytes -= size_t(n);
	}
	return true;
}

} // namespace

// Each light is drawn alone into the cleared target, so the file holds one RGBA float layer per
// light that draws interactions, in the view's light order, rows from the bottom: "VCID width
// height lights\n" and the layers. The target covers the window up to the viewport's far corner,
// so the scissors the interaction drawing places for the window fall where they do there.
void RB_ARB2_DumpInteractionsForTest(const viewDef_s *view, drawSurf_s **surfaces, int count,
                                     void (*fillDepth)(drawSurf_s **surfaces, int count)) {
	static bool fired = false;
	if (fired || view == nullptr || view->subview || fillDepth == nullptr) {
		return;
	}
	const char *path = std::getenv("VELMOR_CLASSIC_INTERACTION_DUMP");
	if (path == nullptr || path[0] == '\0') {
		fired = true;
		return;
	}
	fired = true;
	if (glGenFramebuffers == nullptr || glRenderbufferStorage == nullptr) {
		common->Warning("VCID dump: no framebuffer objects");
		return;
	}
	if (r_rendererSharedWorldInteraction.GetBool()) {
		// The shared stream may take the whole view, which one light at a time cannot follow.
		common->Warning("VCID dump: not with r_rendererSharedWorldInteraction");
		return;
	}
	GLint viewport[4] = {};
	glGetIntegerv(GL_VIEWPORT, viewport);
	const int width = viewport[0] + viewport[2], height = viewport[1] + viewport[3];
	if (viewport[2] <= 0 || viewport[3] <= 0 || width > 16384 || height > 16384) {
		common->Warning("VCID dump: viewport %d %d %d %d", viewport[0], viewport[1], viewport[2], viewport[3]);
		return;
	}
	int lights = 0;
	for (const viewLight_s *light = view->lights; light != nullptr; light = light->next) {
		lights += DrawsInteractions(light) ? 1 : 0;
	}
	const int fd = CreateDump(path);
	if (fd < 0) {
		return;
	}
	char header[80];
	const int n = std::snprintf(header, sizeof(header), "VCID %d %d %d\n", viewport[2], viewport[3], lights);
	bool written = WriteAll(fd, header, size_t(n));
	for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
	}
	savedState_t saved;
	saved.Save();
	bool ok = true;
	{
		// One layer at a time: the file, not the heap, holds a view of many lights.
		std::vector<float> pixels(size_t(viewport[2]) * size_t(viewport[3]) * 4);
		scratchTarget_t target;
		ok = target.Create(width, height);
		if (ok) {
			// The view's own depth pass again, cleared as the view's start clears: a blit of the
			// window's depth may round it, and the lights' equal test would then miss pixels.
			glDisable(GL_SCISSOR_TEST);
			glDepthMask(GL_TRUE);
			glStencilMask(0xff);
			const int bits = glConfig.stencilBits > 30 ? 30 : glConfig.stencilBits;
			glClearStencil(bits <= 0 ? 128 : 1 << (bits - 1));
			glClearDepth(1.0);
			glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
			saved.RestoreScratch();
			fillDepth(surfaces, count);
			ok = glGetError() == GL_NO_ERROR;
		}
		for (const viewLight_s *light = view->lights; ok && written && light != nullptr; light = light->next) {
			if (!DrawsInteractions(light)) {
				continue;
			}
			glDisable(GL_SCISSOR_TEST);
			glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
			glClearColor(0, 0, 0, 0);
			glClear(GL_COLOR_BUFFER_BIT);
			saved.RestoreScratch();
			rb_interactionLightOnly = light;
			RB_ARB2_DrawInteractions();
			rb_interactionLightOnly = nullptr;
			glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
			glPixelStorei(GL_PACK_ALIGNMENT, 4);
			glPixelStorei(GL_PACK_ROW_LENGTH, 0);
			glPixelStorei(GL_PACK_SKIP_ROWS, 0);
			glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
			R_GLStateCache().BindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
			glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_RGBA, GL_FLOAT, pixels.data());
			ok = glGetError() == GL_NO_ERROR;
			written = ok && WriteAll(fd, pixels.data(), pixels.size() * sizeof(float));
		}
		saved.Restore();
	}
	close(fd);
	if (!ok) {
		common->Warning("VCID dump: the float target failed");
	} else if (!written) {
		common->Warning("VCID dump: writing '%s' failed", path);
	}
}
