#pragma once

/*
	The recording GL layer: every OpenGL 1.1 entry point, and the extension entry points GLEW
	reaches (extension-commands.txt, once recGLExtensionScope points GLEW at them), appends its name
	and arguments to one call list instead of drawing. The glGet* family, glIsEnabled, glGetError,
	glGetString(i) and the name generators answer from a state table the test fills; glEnable and
	glDisable feed glIsEnabled; the window layer's swap is recorded as "GLimp_SwapBuffers". Nothing
	else is modelled: tests read the call list.

	A program links this layer (velmor_recording_gl) instead of the server's constant GL bodies.

	  recGL::Reset();
	  GL_State(0x65);
	  EXPECT_EQ(recGL::Named("glBlendFunc"), (recGLCalls{{"glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}}}));
*/

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// One argument as GL received it: an integer (enums, bitfields, booleans, sizes), a float or a pointer.
struct recGLValue_t {
	enum kind_t : uint8_t { INTEGER, FLOAT, POINTER };

	recGLValue_t() : kind(INTEGER), i(0) {}
	template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
	recGLValue_t(T value) : kind(INTEGER), i(static_cast<int64_t>(value)) {}
	recGLValue_t(double value) : kind(FLOAT), f(value) {}
	recGLValue_t(const void *value) : kind(POINTER), p(value) {}
	recGLValue_t(std::nullptr_t) : kind(POINTER), p(nullptr) {}

	// Numbers compare by value whatever their kind (an expected 640 matches a recorded 640.0);
	// pointers only with pointers.
	bool operator==(const recGLValue_t &other) const;
	bool operator!=(const recGLValue_t &other) const { return !(*this == other); }
	double Number() const { return kind == FLOAT ? f : static_cast<double>(i); }

	kind_t kind;
	union {
		int64_t i;
		double f;
		const void *p;
	};
};

// One recorded call.
struct recGLCall_t {
	static const int MAX_ARGS = 12;

	recGLCall_t() = default;
	recGLCall_t(const char *name, std::initializer_list<recGLValue_t> args);

	bool operator==(const recGLCall_t &other) const;
	bool operator!=(const recGLCall_t &other) const { return !(*this == other); }
	// The argument; out of range is a test fault, reported by an exception.
	const recGLValue_t &Arg(int index) const;
	int64_t Int(int index) const { return Arg(index).i; }
	double Number(int index) const { return Arg(index).Number(); }

	const char *name = "";
	int numArgs = 0;
	recGLValue_t args[MAX_ARGS];
};
using recGLCalls = std::vector<recGLCall_t>;

// glBlendFunc(0x302, 0x303): enums and other integers above 255 print in hexadecimal.
void PrintTo(const recGLCall_t &call, std::ostream *os);
std::ostream &operator<<(std::ostream &os, const recGLCall_t &call);

// What the glGet* family answers. Pairs are (target or coordinate, parameter name).
struct recGLState_t {
	std::map<uint32_t, std::vector<double>> values; // glGet{Integer,Float,Boolean,Double}v; absent: untouched
	std::set<uint32_t> enabled;                     // glIsEnabled; glEnable and glDisable keep it
	std::deque<uint32_t> errors;                    // glGetError takes the first; GL_NO_ERROR when empty
	std::map<uint32_t, std::string> strings;        // glGetString; absent: null
	std::map<std::pair<uint32_t, uint32_t>, std::string> indexedStrings; // glGetStringi (name, index)
	std::map<std::pair<uint32_t, uint32_t>, std::vector<int32_t>> texEnv; // glGetTexEnviv
	std::map<std::pair<uint32_t, uint32_t>, std::vector<int32_t>> texGen; // glGetTexGeniv
	uint32_t framebufferStatus = 0x8CD5;            // glCheckFramebufferStatus: complete
	uint32_t nextName = 1;                          // the glGen* family hands out names from here
	// glGetObjectParameterivARB (object, parameter); absent: 1 for compile and link status, else 0
	std::map<std::pair<uint32_t, uint32_t>, int32_t> objectParameters;
	std::map<uint32_t, std::string> infoLogs;         // glGetInfoLogARB; absent: empty
	std::map<std::string, int32_t> uniformLocations;  // glGetUniformLocationARB; absent: -1
	// glReadPixels of GL_FLOAT: each call takes the first of these (0 when empty) as the red of every
	// pixel it reads (red, 0, 0, 1), written to memory or, while one is bound on GL_PIXEL_PACK_BUFFER
	// (glBindBuffer[ARB]), into that buffer's store from glBufferDataARB; glMapBufferARB answers the
	// bound buffer's store (null without one, or while mapFails).
	// A GL_DEPTH_COMPONENT read of floats into memory takes the first as every pixel's depth.
	std::deque<float> readPixelValues;
	std::map<uint32_t, std::vector<uint8_t>> bufferStores;
	uint32_t packBuffer = 0;
	bool mapFails = false;
};

namespace recGL {

// Appends one call; the generated bodies call it.
void Append(const char *name, std::initializer_list<recGLValue_t> args);

const recGLCalls &Calls();
// Forgets the calls; the state table stays.
void Clear();
// Forgets the calls and empties the state table.
void Reset();
recGLState_t &State();

// How many calls of the name were recorded.
int Count(const char *name);
// The index of the first call of the name at or after from, or -1.
int Find(const char *name, int from = 0);
// The calls of the name, in order.
recGLCalls Named(const char *name);
// The calls of any of the names, in order.
recGLCalls Named(std::initializer_list<const char *> names);
// Every call's name, in order.
std::vector<std::string> Names();

} // namespace recGL

// The recorded glActiveTextureARB, glBindFramebuffer, ... behind GLEW's pointers for the life of the
// object; the pointers GLEW had are restored afterwards. A test may null a pointer inside the scope to
// stand for a driver without that extension.
using recGLEntryPoint_t = void (*)();
extern const int recGLExtensionCount;
void recGL_InstallExtensions(recGLEntryPoint_t *saved);
void recGL_RestoreExtensions(const recGLEntryPoint_t *saved);

class recGLExtensionScope {
public:
	recGLExtensionScope();
	~recGLExtensionScope();
	recGLExtensionScope(const recGLExtensionScope &) = delete;
	recGLExtensionScope &operator=(const recGLExtensionScope &) = delete;

private:
	std::vector<recGLEntryPoint_t> saved;
};
