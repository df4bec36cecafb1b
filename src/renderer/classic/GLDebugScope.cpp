#include "renderer/classic/GLDebugScope.h"

#include <GL/glew.h>

#include <cstring>

#include "renderer/system/RenderSystemLocal.h"

namespace {
thread_local const char *glDebugScopeCurrentName = nullptr;
}

kaGLDebugScope::kaGLDebugScope(const char *scopeName, uint32_t id) : pushed(false), previous(glDebugScopeCurrentName) {
	name[0] = '\0';
	if (scopeName == nullptr || scopeName[0] == '\0') {
		return;
	}
	std::strncpy(name, scopeName, sizeof(name) - 1);
	name[sizeof(name) - 1] = '\0';
	glDebugScopeCurrentName = name;
	// The server's GL resolves no entry points and has no context; neither does a device that is down.
	if (glConfig.isInitialized && glPushDebugGroup != nullptr && glPopDebugGroup != nullptr) {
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
