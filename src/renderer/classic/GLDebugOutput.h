#pragma once

#include <cstdint>

/*
	GL debug output and object labels. On a debug context the driver's messages are queued by a
	callback that may run on any thread (or inside the GL call that caused them) and printed by the
	back end at the start of each frame, tagged with the debug scope open at the time when output
	is synchronous. Object labels and debug groups name GL work for debugging tools; each does
	nothing without a context that offers debug output or without its entry points.

	The GL enumerants are passed as their 32-bit values, so callers need not include GL headers.
*/

// Registers the debug callback when r_glDebugOutput is set and the context is a debug context;
// unregisters whatever was registered before.
void R_GLDebugOutput_Init();
// Unregisters the callback and prints what is still queued.
void R_GLDebugOutput_Shutdown();
// Prints and empties the queue; nothing unless a callback is registered.
void R_GLDebugOutput_FlushMessages();

// The context offers debug output and a callback entry point (core or ARB).
bool R_GLDebugOutput_Available();
bool R_GLDebugOutput_Registered();
// The context offers debug output and the debug-group entry points.
bool R_GLDebugScope_Available();
// The context offers debug output and glObjectLabel.
bool R_GLDebugObjectLabels_Available();

// Names a GL object; nothing for name 0 or an empty label. Labels are cut to 255 characters.
void R_GLDebug_LabelObject(uint32_t identifier, uint32_t name, const char *label);
void R_GLDebug_LabelBuffer(uint32_t name, const char *label);
void R_GLDebug_LabelTexture(uint32_t name, const char *label);
// A framebuffer or vertex array that was generated but never bound is not an object yet: it is
// bound through the GL state cache for the label, and the previous bindings are restored.
void R_GLDebug_LabelFramebuffer(uint32_t name, const char *label);
void R_GLDebug_LabelProgram(uint32_t name, const char *label);
void R_GLDebug_LabelVertexArray(uint32_t name, const char *label);
void R_GLDebug_LabelSampler(uint32_t name, const char *label);

// A named GL debug group for the scope's lifetime. Scopes nest per thread; while output is
// synchronous, messages raised inside carry the innermost scope's name.
class kaGLDebugScope {
public:
	kaGLDebugScope(const char *name, uint32_t id);
	~kaGLDebugScope();
	kaGLDebugScope(const kaGLDebugScope &) = delete;
	kaGLDebugScope &operator=(const kaGLDebugScope &) = delete;

private:
	bool pushed;
	const char *previous;
	char name[256];
};
