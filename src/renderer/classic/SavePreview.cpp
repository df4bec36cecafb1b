/*
 * Copies a rendered frame into a pixel buffer without waiting for the GPU, driven by one state
 * variable. A request moves it from 0 to 1, the next queued read to 2, and a poll that finds the
 * fence signalled maps the buffer and moves it to 3. A failure parks it at -1, and only the
 * release returns it to 0, so every accepted request has to end in a release before another can
 * start. The buffer, fence and mapped pointer are shared by all of these steps.
 */
#include "renderer/classic/SavePreview.h"

#include <GL/glew.h>

#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

int savePreviewState = 0;
int savePreviewWidth = 0;
int savePreviewHeight = 0;
GLuint savePreviewBuffer = 0;
GLsync savePreviewFence = nullptr;
const uint8_t *savePreviewPixels = nullptr;

// The largest accepted read: 8192 by 4096 is exactly 33554432 pixels and still passes. At 4 bytes
// a pixel that is 134217728 bytes, which fits the GLint that the buffer size is read back into.
const int64_t SAVE_PREVIEW_MAX_PIXELS = 0x2000000;

bool EntryPointsPresent() {
	return glFenceSync != nullptr && glClientWaitSync != nullptr && glDeleteSync != nullptr &&
	       glMapBufferRange != nullptr && glUnmapBufferARB != nullptr && glGetBufferParameterivARB != nullptr &&
	       glGenBuffersARB != nullptr && glBindBufferARB != nullptr && glBufferDataARB != nullptr &&
	       glDeleteBuffersARB != nullptr;
}

GLint PackBinding() {
	GLint bound = 0;
	glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
	return bound;
}

void Read(GLuint framebuffer, int width, int height) {
	// During a screenshot the request stays at 1, so a later frame serves it.
	if (savePreviewState != 1 || tr.takingScreenshot) {
		return;
	}
	savePreviewWidth = width;
	savePreviewHeight = height;
	// Failure is assumed up front, so each early return below leaves -1 for the poll; only a
	// created fence raises it to 2.
	savePreviewState = -1;
	if (width < 1 || height < 1 || static_cast<int64_t>(width) * height > SAVE_PREVIEW_MAX_PIXELS) {
		return;
	}
	GLint alignment = 4, rowLength = 0, skipPixels = 0, skipRows = 0, readFramebuffer = 0;
	glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
	glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
	glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
	glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
	const GLint previousPack = PackBinding();
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);

	glGenBuffersARB(1, &savePreviewBuffer);
	if (savePreviewBuffer == 0) {
		return;
	}
	const GLsizeiptr bytes = static_cast<GLsizeiptr>(width) * height * 4;
	glBindBufferARB(GL_PIXEL_PACK_BUFFER, savePreviewBuffer);
	glBufferDataARB(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
	GLint allocated = 0;
	glGetBufferParameterivARB(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &allocated);
	// A failed allocation shows as a size other than the one asked for; reading into such a buffer
	// would be a GL error.
	if (allocated != bytes) {
		glBindBufferARB(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPack));
		return;
	}
	// Rows are packed without gaps, whatever pack state the renderer had, because the poll maps
	// exactly width * height * 4 bytes.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
	glPixelStorei(GL_PACK_SKIP_ROWS, 0);
	GLint readBuffer = GL_BACK;
	if (framebuffer == 0) {
		glGetIntegerv(GL_READ_BUFFER, &readBuffer);
		glReadBuffer(GL_BACK);
	} else {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
		glGetIntegerv(GL_READ_BUFFER, &readBuffer);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
	}
	// With a pack buffer bound, the null pointer is offset 0 in that buffer, so the pixels go
	// there and not to client memory.
	glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	savePreviewFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
	// The read buffer belongs to the bound framebuffer, so it is restored before the previous
	// framebuffer is bound again.
	glReadBuffer(static_cast<GLenum>(readBuffer));
	if (framebuffer != 0) {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
	}
	glBindBufferARB(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPack));
	glPixelStorei(GL_PACK_ALIGNMENT, alignment);
	glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
	glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
	glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
	if (savePreviewFence != nullptr) {
		savePreviewState = 2;
	}
}

} // namespace

bool RB_RequestSavePreview() {
	if (savePreviewState != 0 || !glConfig.isInitialized || r_frontBuffer.GetBool() || !EntryPointsPresent()) {
		return false;
	}
	savePreviewState = 1;
	return true;
}

void RB_QueueSavePreview() {
	Read(0, glConfig.windowWidth, glConfig.windowHeight);
}

void RB_QueueSavePreviewFromFramebuffer(unsigned int framebuffer, int width, int height) {
	if (framebuffer == 0 || glBindFramebuffer == nullptr) {
		return;
	}
	Read(framebuffer, width, height);
}

int RB_PollSavePreview(const uint8_t *&pixels, int &width, int &height, bool &flipRows, bool &swapRedBlue) {
	if (savePreviewState == 0 || savePreviewState == -1) {
		return -1;
	}
	if (savePreviewState == 1) {
		return 0;
	}
	if (savePreviewState == 2) {
		// A timeout of 0 only asks for the fence's status, so polling never blocks.
		const GLenum waited = glClientWaitSync(savePreviewFence, 0, 0);
		if (waited == GL_TIMEOUT_EXPIRED) {
			return 0;
		}
		if (waited != GL_ALREADY_SIGNALED && waited != GL_CONDITION_SATISFIED) {
			savePreviewState = -1;
			return -1;
		}
		const GLint previousPack = PackBinding();
		glBindBufferARB(GL_PIXEL_PACK_BUFFER, savePreviewBuffer);
		void *mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0,
		                                static_cast<GLsizeiptr>(savePreviewWidth) * savePreviewHeight * 4,
		                                GL_MAP_READ_BIT);
		// The mapping belongs to the buffer and not to the binding, so the pointer stays usable
		// after the old binding returns.
		glBindBufferARB(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPack));
		if (mapped == nullptr) {
			savePreviewState = -1;
			return -1;
		}
		savePreviewState = 3;
		savePreviewPixels = static_cast<const uint8_t *>(mapped);
	}
	pixels = savePreviewPixels;
	width = savePreviewWidth;
	height = savePreviewHeight;
	flipRows = false;
	swapRedBlue = false;
	return 1;
}

void RB_ReleaseSavePreview() {
	if (savePreviewBuffer != 0) {
		// Only state 3 has a live mapping; in the other states the buffer is just deleted.
		if (savePreviewState == 3) {
			const GLint previousPack = PackBinding();
			glBindBufferARB(GL_PIXEL_PACK_BUFFER, savePreviewBuffer);
			glUnmapBufferARB(GL_PIXEL_PACK_BUFFER);
			glBindBufferARB(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPack));
		}
		glDeleteBuffersARB(1, &savePreviewBuffer);
	}
	if (savePreviewFence != nullptr) {
		glDeleteSync(savePreviewFence);
	}
	savePreviewBuffer = 0;
	savePreviewFence = nullptr;
	savePreviewPixels = nullptr;
	savePreviewState = 0;
}

int RB_SavePreviewState() {
	return savePreviewState;
}
