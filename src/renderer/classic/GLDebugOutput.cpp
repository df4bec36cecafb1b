/*
 * Collects the OpenGL driver's debug messages for later printing, labels GL objects and opens
 * debug groups. Driver callbacks copy messages into a fixed queue under a critical section; a
 * flush takes them out and prints them once the lock is released. Init registers the core callback
 * or else the ARB one, and shutdown removes the same kind before a last flush. The current scope
 * is kept per thread, and messages are tagged with it only in synchronous mode. Labels and groups
 * depend on what the device offers, not on a registered callback.
 */
#include "renderer/classic/GLDebugOutput.h"

#include <GL/glew.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "engine/common/Common.h"
#include "platform/Sys.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"

namespace {

const int GL_DEBUG_QUEUE_RECORDS = 64;
const int GL_DEBUG_LABEL_MAX = 255;
// Leaves room for the terminator in the 256-byte scope field of a message.
const int GL_DEBUG_SCOPE_MAX = 255;

struct glDebugMessage_t {
	GLenum source;
	GLenum type;
	GLuint id;
	GLenum severity;
	char text[512];
	char scope[256];
};

// Guarded by critical section 3: the driver may call from any thread.
struct glDebugQueue_t {
	// A ring of count messages beginning at start. A flush empties it whole and puts start back to
	// 0, so records fill from slot 0 upward and the modulo matters only if start ever moves.
	glDebugMessage_t records[GL_DEBUG_QUEUE_RECORDS];
	int start;
	int count;
	int dropped;
};
glDebugQueue_t glDebugQueue;

// Written on the GL thread at start-up and shutdown; the callbacks read them on any thread.
std::atomic<bool> glDebugRegistered{false};
// Tells shutdown which of the two callback entry points to clear.
std::atomic<bool> glDebugUsesCore{false};
std::atomic<bool> glDebugSynchronous{false};

// Points into the name buffer of a live kaGLDebugScope, so it must be put back before that object
// dies.
thread_local const char *glDebugCurrentScope = nullptr;

// The server's GL has no context and resolves no entry points; neither has a device that is down.
bool DebugOutputOffered() {
	return glConfig.isInitialized && glConfig.backendCaps.debugOutput;
}

// Init calls both functions without further checks, so one of them alone is not enough.
bool CoreCallbackPresent() {
	return glDebugMessageCallback != nullptr && glDebugMessageControl != nullptr;
}

bool ARBCallbackPresent() {
	return glDebugMessageCallbackARB != nullptr && glDebugMessageControlARB != nullptr;
}

// At most max characters of text, and never past its terminator; a null text is empty.
void CopyBounded(char *to, const char *text, size_t length, size_t max) {
	if (text == nullptr) {
		to[0] = '\0';
		return;
	}
	// The limit goes into strnlen itself, so a text without a terminator is read no further than
	// length. The target needs max + 1 bytes.
	length = strnlen(text, length < max ? length : max);
	std::memcpy(to, text, length);
	to[length] = '\0';
}

// Only copies: the driver may be inside a GL call of any thread, so nothing here formats, prints or
// calls GL.
void QueueMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length, const GLchar *message) {
	// The ARB registration asks the driver for every severity, so notifications have to be dropped
	// here.
	if (severity == GL_DEBUG_SEVERITY_NOTIFICATION) {
		return;
	}
	// Without synchronous output the driver may call from another thread or after the GL call has
	// returned, when this thread's scope says nothing about the message.
	const char *scope = glDebugSynchronous.load(std::memory_order_relaxed) ? glDebugCurrentScope : nullptr;
	const size_t textMax = sizeof(glDebugMessage_t::text) - 1;
	Sys_EnterCriticalSection(CRITICAL_SECTION_THREE);
	glDebugQueue_t &q = glDebugQueue;
	if (q.count >= GL_DEBUG_QUEUE_RECORDS) {
		// A full queue keeps its old records and loses the new message; the counter stops at
		// INT_MAX instead of overflowing.
		if (q.dropped < INT_MAX) {
			q.dropped++;
		}
	} else {
		glDebugMessage_t &record = q.records[(q.start + q.count) % GL_DEBUG_QUEUE_RECORDS];
		record.source = source;
		record.type = type;
		record.id = id;
		record.severity = severity;
		// A length of zero or less is taken to mean a terminated text. Either way at most 511
		// characters are kept, so a 600-character message loses its last 89.
		CopyBounded(record.text, message, length > 0 ? static_cast<size_t>(length) : textMax, textMax);
		CopyBounded(record.scope, scope, GL_DEBUG_SCOPE_MAX, GL_DEBUG_SCOPE_MAX);
		q.count++;
	}
	Sys_LeaveCriticalSection(CRITICAL_SECTION_THREE);
}

void GLAPIENTRY R_GLDebug_Callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                   const GLchar *message, const void *) {
	QueueMessage(source, type, id, severity, length, message);
}

void GLAPIENTRY R_GLDebug_CallbackARB(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                      const GLchar *message, const void *) {
	QueueMessage(source, type, id, severity, length, message);
}

const char *SourceName(GLenum source) {
	switch (source) {
	case GL_DEBUG_SOURCE_API: return "api";
	case GL_DEBUG_SOURCE_WINDOW_SYSTEM: return "window";
	case GL_DEBUG_SOURCE_SHADER_COMPILER: return "shader";
	case GL_DEBUG_SOURCE_THIRD_PARTY: return "third-party";
	case GL_DEBUG_SOURCE_APPLICATION: return "app";
	default: return "other";
	}
}

const char *TypeName(GLenum type) {
	switch (type) {
	case GL_DEBUG_TYPE_ERROR: return "error";
	case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: return "deprecated";
	case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "undefined";
	case GL_DEBUG_TYPE_PORTABILITY: return "portability";
	case GL_DEBUG_TYPE_PERFORMANCE: return "performance";
	case GL_DEBUG_TYPE_MARKER: return "marker";
	case GL_DEBUG_TYPE_PUSH_GROUP: return "push";
	case GL_DEBUG_TYPE_POP_GROUP: return "pop";
	default: return "other";
	}
}

const char *SeverityName(GLenum severity) {
	switch (severity) {
	case GL_DEBUG_SEVERITY_HIGH: return "high";
	case GL_DEBUG_SEVERITY_MEDIUM: return "medium";
	case GL_DEBUG_SEVERITY_LOW: return "low";
	case GL_DEBUG_SEVERITY_NOTIFICATION: return "notification";
	default: return "unknown";
	}
}

// Start-up runs it before registering, so only the public shutdown reports a step.
void ShutdownDebugOutput() {
	if (glDebugRegistered.load()) {
		const bool core = glDebugUsesCore.load();
		if (core && glDebugMessageCallback != nullptr) {
			glDebugMessageCallback(nullptr, nullptr);
		} else if (!core && glDebugMessageCallbackARB != nullptr) {
			glDebugMessageCallbackARB(nullptr, nullptr);
		}
		if (glDebugSynchronous.load()) {
			glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
		}
		// Only the core registration enabled GL_DEBUG_OUTPUT.
		if (core) {
			glDisable(GL_DEBUG_OUTPUT);
		}
		// Comes after the callback is removed, to catch the last messages, and before the flag is
		// cleared, because a flush returns at once when nothing is registered.
		R_GLDebugOutput_FlushMessages();
	}
	glDebugRegistered = false;
	glDebugUsesCore = false;
	glDebugSynchronous = false;
}

bool LabelGuards(uint32_t name, const char *label) {
	return name != 0 && label != nullptr && label[0] != '\0' && DebugOutputOffered() && glObjectLabel != nullptr;
}

void Label(GLenum identifier, GLuint name, const char *label) {
	// GL rejects a label that reaches GL_MAX_LABEL_LENGTH, which is at least 256. Passing the
	// length cuts longer labels to 255 characters instead.
	glObjectLabel(identifier, name, static_cast<GLsizei>(strnlen(label, GL_DEBUG_LABEL_MAX)), label);
}

GLuint BoundName(GLenum binding) {
	GLint value = 0;
	glGetIntegerv(binding, &value);
	return static_cast<GLuint>(value);
}

} // namespace

void R_GLDebugOutput_Init() {
	R_RendererStepReached("R_GLDebugOutput_Init");
	// A repeated init first drops the old registration and prints what was queued under it.
	ShutdownDebugOutput();
	if (!r_glDebugOutput.GetBool() || !DebugOutputOffered()) {
		return;
	}
	if (!glConfig.backendCaps.debugContext) {
		// The granted context may be the ladder's non-debug retry of the request.
		if (r_glDebugContext.GetBool() || glConfig.contextRequest.debug) {
			common->Printf("OpenGL debug output callback unavailable: selected context is not a debug context\n");
		}
		return;
	}
	const bool synchronous = r_glDebugSynchronous.GetBool();
	// Set before the driver can call, so the first messages already carry their scope.
	glDebugSynchronous = synchronous;
	if (CoreCallbackPresent()) {
		glEnable(GL_DEBUG_OUTPUT);
		if (synchronous) {
			glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
		}
		glDebugMessageCallback(R_GLDebug_Callback, nullptr);
		// Turns off notifications and leaves the driver's defaults for the other severities, while
		// the ARB branch enables everything.
		glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr, GL_FALSE);
		glDebugUsesCore = true;
	} else if (ARBCallbackPresent()) {
		glDebugMessageCallbackARB(R_GLDebug_CallbackARB, nullptr);
		glDebugMessageControlARB(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
		if (synchronous) {
			glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
		}
		glDebugUsesCore = false;
	} else {
		// Nothing was registered, so the flag set above is taken back; otherwise scopes would go
		// on recording names for messages that never come.
		glDebugSynchronous = false;
		return;
	}
	// Set last: messages that arrive during registration wait in the queue, as a flush does
	// nothing until this is true.
	glDebugRegistered = true;
	common->Printf("OpenGL debug output callback enabled%s\n", synchronous ? " (synchronous)" : "");
}

void R_GLDebugOutput_Shutdown() {
	R_RendererStepReached("R_GLDebugOutput_Shutdown");
	ShutdownDebugOutput();
}

void R_GLDebugOutput_FlushMessages() {
	if (!glDebugRegistered.load()) {
		return;
	}
	// Copied out so the lock is held only for the copy. The 64 records of 784 bytes take about 49
	// KB of stack.
	glDebugMessage_t taken[GL_DEBUG_QUEUE_RECORDS];
	Sys_EnterCriticalSection(CRITICAL_SECTION_THREE);
	glDebugQueue_t &q = glDebugQueue;
	const int count = q.count;
	for (int i = 0; i < count; i++) {
		taken[i] = q.records[(q.start + i) % GL_DEBUG_QUEUE_RECORDS];
	}
	const int dropped = q.dropped;
	q.start = 0;
	q.count = 0;
	q.dropped = 0;
	Sys_LeaveCriticalSection(CRITICAL_SECTION_THREE);
	// Printing may reach GL, whose messages come back through the callback: never under the lock.
	for (int i = 0; i < count; i++) {
		const glDebugMessage_t &m = taken[i];
		common->Printf("GL debug callback [source=%s type=%s severity=%s id=%u scope='%s'] %s\n", SourceName(m.source),
		               TypeName(m.type), SeverityName(m.severity), m.id, m.scope, m.text);
	}
	// Printed after the kept messages, since the dropped ones arrived later than those.
	if (dropped > 0) {
		common->Printf("GL debug output dropped %d queued messages\n", dropped);
	}
}

// True when a callback could be registered, even if r_glDebugOutput is off or the context is not a
// debug one.
bool R_GLDebugOutput_Available() {
	return DebugOutputOffered() && (CoreCallbackPresent() || ARBCallbackPresent());
}

bool R_GLDebugOutput_Registered() {
	return glDebugRegistered.load();
}

bool R_GLDebugScope_Available() {
	return DebugOutputOffered() && glPushDebugGroup != nullptr && glPopDebugGroup != nullptr;
}

bool R_GLDebugObjectLabels_Available() {
	return DebugOutputOffered() && glObjectLabel != nullptr;
}

// Does not check that name is an object of the identifier's kind, as the typed functions below
// can; the caller has to know.
void R_GLDebug_LabelObject(uint32_t identifier, uint32_t name, const char *label) {
	if (LabelGuards(name, label)) {
		Label(identifier, name, label);
	}
}

void R_GLDebug_LabelBuffer(uint32_t name, const char *label) {
	// Without glIsBuffer the name is taken at its word. The program and sampler labels do the
	// same.
	if (LabelGuards(name, label) && (glIsBuffer == nullptr || glIsBuffer(name))) {
		Label(GL_BUFFER, name, label);
	}
}

// A texture name that was never bound is no texture yet: labelling it would only raise a GL error.
void R_GLDebug_LabelTexture(uint32_t name, const char *label) {
	if (LabelGuards(name, label) && glIsTexture(name)) {
		Label(GL_TEXTURE, name, label);
	}
}

void R_GLDebug_LabelProgram(uint32_t name, const char *label) {
	if (LabelGuards(name, label) && (glIsProgram == nullptr || glIsProgram(name))) {
		Label(GL_PROGRAM, name, label);
	}
}

void R_GLDebug_LabelSampler(uint32_t name, const char *label) {
	if (LabelGuards(name, label) && (glIsSampler == nullptr || glIsSampler(name))) {
		Label(GL_SAMPLER, name, label);
	}
}

void R_GLDebug_LabelFramebuffer(uint32_t name, const char *label) {
	if (!LabelGuards(name, label) || glBindFramebuffer == nullptr) {
		return;
	}
	if (glIsFramebuffer == nullptr || glIsFramebuffer(name)) {
		Label(GL_FRAMEBUFFER, name, label);
		return;
	}
	// Binding makes the generated name an object; read and draw may differ, so both come back.
	const GLuint read = BoundName(GL_READ_FRAMEBUFFER_BINDING);
	const GLuint draw = BoundName(GL_DRAW_FRAMEBUFFER_BINDING);
	kaGLStateCache &cache = R_GLStateCache();
	// GL_FRAMEBUFFER replaces both the read and the draw binding. The changes go through the state
	// cache rather than straight to GL, so the cache is told of them.
	cache.BindFramebuffer(GL_FRAMEBUFFER, name);
	Label(GL_FRAMEBUFFER, name, label);
	cache.BindFramebuffer(GL_READ_FRAMEBUFFER, read);
	cache.BindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
}

void R_GLDebug_LabelVertexArray(uint32_t name, const char *label) {
	if (!LabelGuards(name, label) || glBindVertexArray == nullptr) {
		return;
	}
	if (glIsVertexArray == nullptr || glIsVertexArray(name)) {
		Label(GL_VERTEX_ARRAY, name, label);
		return;
	}
	// As with framebuffers, a generated vertex array name becomes an object at its first bind, so
	// it is bound for the label and the earlier binding is put back.
	const GLuint previous = BoundName(GL_VERTEX_ARRAY_BINDING);
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindVertexArray(name);
	Label(GL_VERTEX_ARRAY, name, label);
	cache.BindVertexArray(previous);
}

// Scopes must nest on one thread: the destructor pops the top debug group and restores previous,
// so ending them out of order would pop another scope's group.
kaGLDebugScope::kaGLDebugScope(const char *scopeName, uint32_t id) : pushed(false), previous(glDebugCurrentScope) {
	name[0] = '\0';
	if (scopeName == nullptr || scopeName[0] == '\0' || !R_GLDebugScope_Available()) {
		return;
	}
	// Cut as the scope's copy is: a name past the driver's message limit would leave no group to pop.
	const size_t length = strnlen(scopeName, GL_DEBUG_SCOPE_MAX);
	// Outside synchronous mode no message reads the scope, so the copy is skipped and name stays
	// empty. The group is pushed in both modes.
	if (glDebugSynchronous.load(std::memory_order_relaxed)) {
		CopyBounded(name, scopeName, length, GL_DEBUG_SCOPE_MAX);
		glDebugCurrentScope = name;
	}
	glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, id, static_cast<GLsizei>(length), scopeName);
	pushed = true;
}

kaGLDebugScope::~kaGLDebugScope() {
	// A scope that pushed nothing must not pop, or it would close the group of the scope around
	// it.
	if (pushed) {
		glPopDebugGroup();
	}
	// Also runs for a scope that pushed nothing; with proper nesting it then changes nothing.
	glDebugCurrentScope = previous;
}
