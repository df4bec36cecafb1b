#include "renderer/classic/GLDebugScope.h"

#include <GL/glew.h>

#include <cstring>

#include "renderer/system/RenderSystemLocal.h"

namespace {
thread_local const char *glDebugScopeCurrentName = nullptr;

const int GL_DEBUG_LABEL_MAX = 255;

// The server's GL resolves no entry points and has no context; neither does a device that is down.
bool DebugGroupsAvailable() {
	return glConfig.isInitialized && glPushDebugGroup != nullptr && glPopDebugGroup != nullptr;
}

void LabelObject(GLenum identifier, uint32_t name, const char *label) {
	if (name == 0 || label == nullptr || label[0] == '\0' || !glConfig.isInitialized || glObjectLabel == nullptr) {
		return;
	}
	const int length = static_cast<int>(strnlen(label, GL_DEBUG_LABEL_MAX));
	if (glDebugLabelObserver != nullptr) {
		glDebugLabelObserver(identifier, name, length, label);
	}
	glObjectLabel(identifier, name, length, label);
}
} // namespace

void (*glDebugLabelObserver)(uint32_t identifier, uint32_t name, int length, const char *label) = nullptr;

// A name that is not yet an object would make glObjectLabel raise a GL error, which an upload's
// error check could then take for its own.
void R_GLDebug_LabelFramebuffer(uint32_t name, const char *label) {
	if (glConfig.isInitialized && glIsFramebuffer != nullptr && !glIsFramebuffer(name)) {
		return;
	}
	LabelObject(GL_FRAMEBUFFER, name, label);
}

void R_GLDebug_LabelTexture(uint32_t name, const char *label) {
	if (glConfig.isInitialized && !glIsTexture(name)) {
		return;
	}
	LabelObject(GL_TEXTURE, name, label);
}

kaGLDebugScope::kaGLDebugScope(const char *scopeName, uint32_t id) : pushed(false), previous(glDebugScopeCurrentName) {
	name[0] = '\0';
	if (scopeName == nullptr || scopeName[0] == '\0') {
		return;
	}
	std::strncpy(name, scopeName, sizeof(name) - 1);
	name[sizeof(name) - 1] = '\0';
	glDebugScopeCurrentName = name;
	if (DebugGroupsAvailable()) {
		glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, id, static_cast<GLsizei>(std::strlen(name)), name);
		pushed = true;
	}
}

kaGLDebugScope::~kaGLDebugScope() {
	if (pushed) {
		glPopDebugGroup();
	}
	glDebugScopeCurrentName = previous;
}

const char *kaGLDebugScope::CurrentName() {
	return glDebugScopeCurrentName;
}
