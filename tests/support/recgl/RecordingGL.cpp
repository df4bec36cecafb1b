/*
 * Keeps one process-wide call list and one state table, and turns the table into the answers GL
 * queries give. Append adds to the list in call order, and the other recGL functions search, copy
 * or clear it. The recGLAnswer functions leave the list alone: they read the table, and some
 * change it, as when names count up, queued errors and pixel values are used up, or a buffer bind
 * picks the store a later read fills. Reset must come before a test fills the table, since it
 * discards both. Nothing here locks, so calls must come from one thread at a time.
 */
#include "support/recgl/RecordingGL.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

recGLCalls recordedCalls;
recGLState_t recordedState;

// Converts each stored double to the caller's type, so 1.9 reaches an integer query as 1. The
// whole entry is written, so data needs room for as many elements as the test stored.
template <typename T> void CopyValues(uint32_t pname, T *data) {
	const auto it = recordedState.values.find(pname);
	if (it == recordedState.values.end() || data == nullptr) {
		return;
	}
	for (size_t i = 0; i < it->second.size(); i++) {
		data[i] = static_cast<T>(it->second[i]);
	}
}

void CopyPairValues(const std::map<std::pair<uint32_t, uint32_t>, std::vector<int32_t>> &table, uint32_t first,
                    uint32_t second, GLint *params) {
	const auto it = table.find({first, second});
	if (it == table.end() || params == nullptr) {
		return;
	}
	for (size_t i = 0; i < it->second.size(); i++) {
		params[i] = it->second[i];
	}
}

// One counter serves textures, buffers, queries, programs and shader objects alike: after a reset,
// two textures get 1 and 2 and the next buffer gets 3. A count of zero or less writes nothing.
void GenerateNames(GLsizei n, GLuint *names) {
	if (names == nullptr) {
		return;
	}
	for (GLsizei i = 0; i < n; i++) {
		names[i] = recordedState.nextName++;
	}
}

} // namespace

bool recGLValue_t::operator==(const recGLValue_t &other) const {
	// A pointer never equals a number, so an expected nullptr does not match a recorded integer 0.
	if ((kind == POINTER) != (other.kind == POINTER)) {
		return false;
	}
	if (kind == POINTER) {
		return p == other.p;
	}
	// Two integers compare as 64-bit values, because going through double would merge neighbours
	// above 2^53.
	if (kind == INTEGER && other.kind == INTEGER) {
		return i == other.i;
	}
	return Number() == other.Number();
}

// Only the name's pointer is kept, so the text must outlive the recorded call, as a string literal
// does.
recGLCall_t::recGLCall_t(const char *callName, std::initializer_list<recGLValue_t> callArgs) : name(callName) {
	for (const recGLValue_t &arg : callArgs) {
		// Checked before the write, so a thirteenth argument throws instead of running past the
		// array.
		if (numArgs == MAX_ARGS) {
			throw std::length_error("recGLCall_t: too many arguments");
		}
		args[numArgs++] = arg;
	}
}

bool recGLCall_t::operator==(const recGLCall_t &other) const {
	// Names compare by text, since equal literals in different source files may have different
	// addresses.
	if (std::strcmp(name, other.name) != 0 || numArgs != other.numArgs) {
		return false;
	}
	for (int a = 0; a < numArgs; a++) {
		if (args[a] != other.args[a]) {
			return false;
		}
	}
	return true;
}

const recGLValue_t &recGLCall_t::Arg(int index) const {
	if (index < 0 || index >= numArgs) {
		throw std::out_of_range(std::string("recGLCall_t: ") + name + " has no argument " + std::to_string(index));
	}
	return args[index];
}

std::ostream &operator<<(std::ostream &os, const recGLCall_t &call) {
	os << call.name << '(';
	for (int a = 0; a < call.numArgs; a++) {
		const recGLValue_t &v = call.args[a];
		char text[64];
		if (v.kind == recGLValue_t::POINTER) {
			std::snprintf(text, sizeof(text), v.p == nullptr ? "null" : "%p", v.p);
		} else if (v.kind == recGLValue_t::FLOAT) {
			std::snprintf(text, sizeof(text), "%g", v.f);
		} else if (v.i > 255) {
			// 255 prints as 255 and 256 as 0x100; negative integers take the decimal branch below.
			std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v.i));
		} else {
			std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(v.i));
		}
		os << (a > 0 ? ", " : "") << text;
	}
	return os << ')';
}

void PrintTo(const recGLCall_t &call, std::ostream *os) {
	*os << call;
}

namespace recGL {

void Append(const char *name, std::initializer_list<recGLValue_t> args) {
	recordedCalls.emplace_back(name, args);
}

// This is the live list, not a copy: later calls appear in it, and an Append may move the
// elements, so references to single calls should not be held across GL calls.
const recGLCalls &Calls() {
	return recordedCalls;
}

void Clear() {
	recordedCalls.clear();
}

void Reset() {
	recordedCalls.clear();
	recordedState = recGLState_t{};
}

recGLState_t &State() {
	return recordedState;
}

int Count(const char *name) {
	int n = 0;
	for (const recGLCall_t &call : recordedCalls) {
		n += std::strcmp(call.name, name) == 0 ? 1 : 0;
	}
	return n;
}

int Find(const char *name, int from) {
	// A negative start counts as 0 and one past the end finds nothing. To step through matches,
	// pass the last index plus one, but stop at -1, which would start again from 0.
	for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < recordedCalls.size(); i++) {
		if (std::strcmp(recordedCalls[i].name, name) == 0) {
			return static_cast<int>(i);
		}
	}
	return -1;
}

recGLCalls Named(const char *name) {
	// The braces select the initializer_list overload; the bare name would call this function
	// again without end.
	return Named({name});
}

recGLCalls Named(std::initializer_list<const char *> names) {
	recGLCalls out;
	for (const recGLCall_t &call : recordedCalls) {
		for (const char *name : names) {
			if (std::strcmp(call.name, name) == 0) {
				out.push_back(call);
				// Stops at the first match, so a name listed twice does not add the same call
				// twice.
				break;
			}
		}
	}
	return out;
}

std::vector<std::string> Names() {
	std::vector<std::string> out;
	out.reserve(recordedCalls.size());
	for (const recGLCall_t &call : recordedCalls) {
		out.emplace_back(call.name);
	}
	return out;
}

} // namespace recGL

// The vector gets its full size before the constructor body runs, since the install function is
// handed a bare pointer with no length.
recGLExtensionScope::recGLExtensionScope() : saved(static_cast<size_t>(recGLExtensionCount)) {
	recGL_InstallExtensions(saved.data());
}

recGLExtensionScope::~recGLExtensionScope() {
	recGL_RestoreExtensions(saved.data());
}

// The answers of the generated bodies, from the state table.

GLenum recGLAnswer_glGetError() {
	// Each query uses up one code, so a loop that drains errors ends once the queue is empty.
	if (recordedState.errors.empty()) {
		return GL_NO_ERROR;
	}
	const GLenum code = recordedState.errors.front();
	recordedState.errors.pop_front();
	return code;
}

void recGLAnswer_glGetIntegerv(GLenum pname, GLint *data) {
	CopyValues(pname, data);
}

void recGLAnswer_glGetFloatv(GLenum pname, GLfloat *data) {
	CopyValues(pname, data);
}

void recGLAnswer_glGetDoublev(GLenum pname, GLdouble *data) {
	CopyValues(pname, data);
}

// Tests against zero instead of casting: a stored 0.5 answers GL_TRUE, where a cast to GLboolean
// would give 0.
void recGLAnswer_glGetBooleanv(GLenum pname, GLboolean *data) {
	const auto it = recordedState.values.find(pname);
	if (it == recordedState.values.end() || data == nullptr) {
		return;
	}
	for (size_t i = 0; i < it->second.size(); i++) {
		data[i] = it->second[i] != 0.0 ? GL_TRUE : GL_FALSE;
	}
}

GLboolean recGLAnswer_glIsEnabled(GLenum cap) {
	return recordedState.enabled.count(cap) != 0 ? GL_TRUE : GL_FALSE;
}

void recGLAnswer_glEnable(GLenum cap) {
	recordedState.enabled.insert(cap);
}

void recGLAnswer_glDisable(GLenum cap) {
	recordedState.enabled.erase(cap);
}

// Client arrays share the set: glIsEnabled answers for them too (one texture unit's worth).
void recGLAnswer_glEnableClientState(GLenum array) {
	recordedState.enabled.insert(array);
}

void recGLAnswer_glDisableClientState(GLenum array) {
	recordedState.enabled.erase(array);
}

// The pointer leads into the table's own string, so it holds only until that entry is changed or
// the table is reset.
const GLubyte *recGLAnswer_glGetString(GLenum name) {
	const auto it = recordedState.strings.find(name);
	return it == recordedState.strings.end() ? nullptr : reinterpret_cast<const GLubyte *>(it->second.c_str());
}

const GLubyte *recGLAnswer_glGetStringi(GLenum name, GLuint index) {
	const auto it = recordedState.indexedStrings.find({name, index});
	return it == recordedState.indexedStrings.end() ? nullptr
	                                                : reinterpret_cast<const GLubyte *>(it->second.c_str());
}

void recGLAnswer_glGetTexEnviv(GLenum target, GLenum pname, GLint *params) {
	CopyPairValues(recordedState.texEnv, target, pname, params);
}

void recGLAnswer_glGetTexGeniv(GLenum coord, GLenum pname, GLint *params) {
	CopyPairValues(recordedState.texGen, coord, pname, params);
}

GLenum recGLAnswer_glCheckFramebufferStatus(GLenum) {
	return recordedState.framebufferStatus;
}

void recGLAnswer_glGenTextures(GLsizei n, GLuint *textures) {
	GenerateNames(n, textures);
}

void recGLAnswer_glGenFramebuffers(GLsizei n, GLuint *framebuffers) {
	GenerateNames(n, framebuffers);
}

void recGLAnswer_glGenQueries(GLsizei n, GLuint *ids) {
	GenerateNames(n, ids);
}

void recGLAnswer_glGenProgramsARB(GLsizei n, GLuint *programs) {
	GenerateNames(n, programs);
}

void recGLAnswer_glGenBuffersARB(GLsizei n, GLuint *buffers) {
	GenerateNames(n, buffers);
}

void recGLAnswer_glBindBuffer(GLenum target, GLuint buffer) {
	// Binds to other targets are ignored; binding 0 here sends later reads back to client memory.
	if (target == GL_PIXEL_PACK_BUFFER) {
		recordedState.packBuffer = buffer;
	}
}

void recGLAnswer_glBindBufferARB(GLenum target, GLuint buffer) {
	recGLAnswer_glBindBuffer(target, buffer);
}

void recGLAnswer_glBufferDataARB(GLenum target, GLsizeiptrARB size, const void *, GLenum) {
	// The caller's data is ignored: the store is refilled with zeros at the new size, which may
	// move it and leave an earlier mapped pointer dangling.
	if (target == GL_PIXEL_PACK_BUFFER && recordedState.packBuffer != 0 && size >= 0) {
		recordedState.bufferStores[recordedState.packBuffer].assign(static_cast<size_t>(size), 0);
	}
}

void *recGLAnswer_glMapBufferARB(GLenum target, GLenum) {
	if (target != GL_PIXEL_PACK_BUFFER || recordedState.mapFails) {
		return nullptr;
	}
	const auto it = recordedState.bufferStores.find(recordedState.packBuffer);
	return it == recordedState.bufferStores.end() || it->second.empty() ? nullptr : it->second.data();
}

void recGLAnswer_glReadPixels(GLint, GLint, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels) {
	// With a pack buffer bound, a depth read fails this test and the next one, so it writes
	// nothing and uses up no queued value.
	if (type == GL_FLOAT && format == GL_DEPTH_COMPONENT && width >= 1 && height >= 1 &&
	    recordedState.packBuffer == 0) {
		// A depth read fills every pixel with the value.
		const float depth = recordedState.readPixelValues.empty() ? 0.0f : recordedState.readPixelValues.front();
		if (!recordedState.readPixelValues.empty()) {
			recordedState.readPixelValues.pop_front();
		}
		std::fill_n(static_cast<float *>(pixels), static_cast<size_t>(width) * static_cast<size_t>(height), depth);
		return;
	}
	if (type != GL_FLOAT || format != GL_RGBA || width < 1 || height < 1) {
		return;
	}
	// The value is taken before the destination is checked, so a colour read to a null pointer or
	// past the store's end still uses one up.
	float red = 0.0f;
	if (!recordedState.readPixelValues.empty()) {
		red = recordedState.readPixelValues.front();
		recordedState.readPixelValues.pop_front();
	}
	const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
	std::vector<float> values(4 * count, 0.0f);
	for (size_t i = 0; i < count; i++) {
		values[4 * i] = red;
		values[4 * i + 3] = 1.0f;
	}
	uint8_t *out = static_cast<uint8_t *>(pixels);
	size_t room = values.size() * sizeof(float);
	if (recordedState.packBuffer != 0) {
		// Bound, the pointer is an offset into the buffer's store.
		std::vector<uint8_t> &store = recordedState.bufferStores[recordedState.packBuffer];
		const size_t offset = reinterpret_cast<uintptr_t>(pixels);
		if (offset >= store.size()) {
			return;
		}
		out = store.data() + offset;
		// Cuts the copy to what the store holds: a 2x1 read makes 32 bytes, but a 20-byte store at
		// offset 8 takes only 12.
		room = std::min(room, store.size() - offset);
	} else if (out == nullptr) {
		return;
	}
	std::memcpy(out, values.data(), room);
}

GLhandleARB recGLAnswer_glCreateShaderObjectARB(GLenum) {
	GLuint name = 0;
	GenerateNames(1, &name);
	return name;
}

GLhandleARB recGLAnswer_glCreateProgramObjectARB() {
	GLuint name = 0;
	GenerateNames(1, &name);
	return name;
}

void recGLAnswer_glGetObjectParameterivARB(GLhandleARB object, GLenum pname, GLint *params) {
	// Shader builds succeed by default; a test makes one fail by storing 0 under the object and
	// status parameter.
	if (params == nullptr) {
		return;
	}
	const auto it = recordedState.objectParameters.find({object, pname});
	if (it != recordedState.objectParameters.end()) {
		*params = it->second;
	} else {
		*params = pname == GL_OBJECT_COMPILE_STATUS_ARB || pname == GL_OBJECT_LINK_STATUS_ARB ? 1 : 0;
	}
}

void recGLAnswer_glGetInfoLogARB(GLhandleARB object, GLsizei maxLength, GLsizei *length, GLcharARB *infoLog) {
	const auto it = recordedState.infoLogs.find(object);
	const std::string text = it == recordedState.infoLogs.end() ? std::string() : it->second;
	GLsizei n = 0;
	if (infoLog != nullptr && maxLength > 0) {
		// Leaves room for the terminator, which the reported length excludes: a maxLength of 4
		// turns "error" into "err" with length 3.
		n = std::min<GLsizei>(maxLength - 1, GLsizei(text.size()));
		text.copy(infoLog, size_t(n));
		infoLog[n] = '\0';
	}
	if (length != nullptr) {
		*length = n;
	}
}

GLint recGLAnswer_glGetUniformLocationARB(GLhandleARB, const GLcharARB *name) {
	const auto it = recordedState.uniformLocations.find(name != nullptr ? name : "");
	return it == recordedState.uniformLocations.end() ? -1 : it->second;
}
