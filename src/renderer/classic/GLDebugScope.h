#pragma once

#include <cstdint>

// A named GL debug group for the scope's lifetime, so debugging tools show where a frame's work
// came from. Pushed only while a context is up and the driver offers debug groups; scopes nest per
// thread, and the thread's innermost open name is kept for messages that arrive meanwhile.
class kaGLDebugScope {
public:
	kaGLDebugScope(const char *name, uint32_t id);
	~kaGLDebugScope();
	kaGLDebugScope(const kaGLDebugScope &) = delete;
	kaGLDebugScope &operator=(const kaGLDebugScope &) = delete;

	// The innermost open scope of the calling thread; null when none is open.
	static const char *CurrentName();

private:
	bool pushed;
	const char *previous;
	char name[256];
};

// Names a GL framebuffer or texture for debugging tools. Nothing without a context, without
// GL_KHR_debug's glObjectLabel, for name 0 or for an empty label; labels are cut at 255 characters.
void R_GLDebug_LabelFramebuffer(uint32_t name, const char *label);
void R_GLDebug_LabelTexture(uint32_t name, const char *label);
// Tests see each label that reached GL.
extern void (*glDebugLabelObserver)(uint32_t identifier, uint32_t name, int length, const char *label);
