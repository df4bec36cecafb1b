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
