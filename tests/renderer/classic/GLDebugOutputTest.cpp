// GL debug output and labels over the server's GL, with the debug entry points replaced by
// recorders: which callback start-up registers, what the queue keeps, drops and prints, the scope a
// message carries, and which labels reach GL. The real driver's side is in the display tests.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/cvars/CVar.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives the debug output code through fake GL entry points, which write their calls as text into
// dbgCalls for comparison. SetUp saves GLEW's pointers and glConfig and installs the fakes;
// TearDown puts the originals back. Start-up hands its callback to DbgCallback, which keeps it in
// dbgCoreCallback; tests then call it as a driver would, and Flush returns what the queue prints.
// The list and the kept callbacks have no lock, so the recorders must run on the main thread; the
// other threads here only read dbgCoreCallback and call it.
std::vector<std::string> dbgCalls;
// Null until start-up registers and null again after shutdown, so Send needs a Register before it.
GLDEBUGPROC dbgCoreCallback = nullptr;
GLDEBUGPROCARB dbgARBCallback = nullptr;
bool dbgIsAnswer = true; // what the glIs* recorders answer

// Puts a space before each value, so the result can follow a name directly: "pop" plus Join({3,
// 0}) would read "pop 3 0". Widening to long long makes a GLboolean print as a number and not as a
// character.
std::string Join(std::initializer_list<long long> values) {
	std::ostringstream out;
	for (long long v : values) {
		out << ' ' << v;
	}
	return out.str();
}

void GLAPIENTRY DbgCallback(GLDEBUGPROC callback, const void *) {
	dbgCoreCallback = callback;
	// Registering and unregistering use the same GL function, so a null callback gets its own
	// text.
	dbgCalls.push_back(callback != nullptr ? "callback" : "callback null");
}
void GLAPIENTRY DbgControl(GLenum source, GLenum type, GLenum severity, GLsizei count, const GLuint *ids,
                           GLboolean enabled) {
	// Only whether an id list was given is recorded, since a pointer value would differ between
	// runs.
	dbgCalls.push_back("control" + Join({source, type, severity, count, ids != nullptr, enabled}));
}
void GLAPIENTRY DbgCallbackARB(GLDEBUGPROCARB callback, const void *) {
	dbgARBCallback = callback;
	dbgCalls.push_back(callback != nullptr ? "callbackARB" : "callbackARB null");
}
void GLAPIENTRY DbgControlARB(GLenum source, GLenum type, GLenum severity, GLsizei count, const GLuint *ids,
                              GLboolean enabled) {
	dbgCalls.push_back("controlARB" + Join({source, type, severity, count, ids != nullptr, enabled}));
}
void GLAPIENTRY DbgPush(GLenum source, GLuint id, GLsizei length, const GLchar *message) {
	// Exactly length characters are copied, so the caller must pass a real length and not -1.
	dbgCalls.push_back("push" + Join({source, id, length}) + " " + std::string(message, static_cast<size_t>(length)));
}
void GLAPIENTRY DbgPop() {
	dbgCalls.push_back("pop");
}
// Records the length but not the text; a cut label therefore shows as 255.
void GLAPIENTRY DbgLabel(GLenum identifier, GLuint name, GLsizei length, const GLchar *) {
	dbgCalls.push_back("label" + Join({identifier, name, length}));
}
// One answer serves all the glIs* functions, so a test sets a single flag to make every object
// known or unknown.
GLboolean GLAPIENTRY DbgIs(GLuint) {
	return dbgIsAnswer ? GL_TRUE : GL_FALSE;
}
void GLAPIENTRY DbgBindFramebuffer(GLenum target, GLuint name) {
	dbgCalls.push_back("bindFramebuffer" + Join({target, name}));
}
void GLAPIENTRY DbgBindVertexArray(GLuint name) {
	dbgCalls.push_back("bindVertexArray" + Join({name}));
}

class GLDebugOutputTest : public LibTest {
protected:
	void SetUp() override {
		// Must come before the SetBool calls below, which work on registered cvars.
		kaCVar::RegisterStaticVars();
		savedConfig = glConfig;
		// Filled by position: the order here must match the fields of saved, because several of
		// them share one function type and a swap would compile.
		saved = {glDebugMessageCallback, glDebugMessageControl, glDebugMessageCallbackARB, glDebugMessageControlARB,
		         glPushDebugGroup,       glPopDebugGroup,       glObjectLabel,             glIsBuffer,
		         glIsProgram,            glIsSampler,           glIsFramebuffer,           glIsVertexArray,
		         glBindFramebuffer,      glBindVertexArray};
		glDebugMessageCallback = DbgCallback;
		glDebugMessageControl = DbgControl;
		glDebugMessageCallbackARB = DbgCallbackARB;
		glDebugMessageControlARB = DbgControlARB;
		glPushDebugGroup = DbgPush;
		glPopDebugGroup = DbgPop;
		glObjectLabel = DbgLabel;
		glIsBuffer = glIsProgram = glIsSampler = glIsFramebuffer = glIsVertexArray = DbgIs;
		glBindFramebuffer = DbgBindFramebuffer;
		glBindVertexArray = DbgBindVertexArray;
		dbgCalls.clear();
		dbgCoreCallback = nullptr;
		dbgARBCallback = nullptr;
		dbgIsAnswer = true;
		// The default is a debug context that offers debug output, so a test changes only the
		// condition it is about.
		glConfig.isInitialized = true;
		glConfig.backendCaps.debugOutput = true;
		glConfig.backendCaps.debugContext = true;
		glConfig.contextRequest.debug = false;
		r_glDebugOutput.SetBool(true);
		r_glDebugSynchronous.SetBool(false);
		r_glDebugContext.SetBool(false);
	}
	void TearDown() override {
		// Runs first, while the recorders are still installed: shutdown unregisters through the
		// current pointers and would otherwise reach the real driver.
		R_GLDebugOutput_Shutdown();
		glDebugMessageCallback = saved.callback;
		glDebugMessageControl = saved.control;
		glDebugMessageCallbackARB = saved.callbackARB;
		glDebugMessageControlARB = saved.controlARB;
		glPushDebugGroup = saved.push;
		glPopDebugGroup = saved.pop;
		glObjectLabel = saved.label;
		glIsBuffer = saved.isBuffer;
		glIsProgram = saved.isProgram;
		glIsSampler = saved.isSampler;
		glIsFramebuffer = saved.isFramebuffer;
		glIsVertexArray = saved.isVertexArray;
		glBindFramebuffer = saved.bindFramebuffer;
		glBindVertexArray = saved.bindVertexArray;
		glConfig = savedConfig;
		r_glDebugSynchronous.SetBool(false);
		r_glDebugContext.SetBool(false);
	}

	// Registers on the core interface and forgets what start-up printed and called.
	void Register(bool synchronous) {
		// Set before start-up, which reads it and reports "(synchronous)" in its line.
		r_glDebugSynchronous.SetBool(synchronous);
		R_GLDebugOutput_Init();
		ASSERT_TRUE(R_GLDebugOutput_Registered());
		ASSERT_NE(dbgCoreCallback, nullptr);
		Common().Clear();
		dbgCalls.clear();
	}
	// The default length of -1 means the text ends at its terminator. Every message has id 5,
	// hence the id=5 in the expected lines. It is static so that thread lambdas can call it
	// without the fixture.
	static void Send(GLenum severity, const char *text, GLsizei length = -1) {
		dbgCoreCallback(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 5, severity, length, text, nullptr);
	}
	// Clears first, so the result holds only what this flush printed; an empty string means that
	// the queue had nothing to report.
	std::string Flush() {
		Common().Clear();
		R_GLDebugOutput_FlushMessages();
		return Common().Output();
	}

	// The field order is the order of the initializer in SetUp; change both together.
	struct {
		PFNGLDEBUGMESSAGECALLBACKPROC callback;
		PFNGLDEBUGMESSAGECONTROLPROC control;
		PFNGLDEBUGMESSAGECALLBACKARBPROC callbackARB;
		PFNGLDEBUGMESSAGECONTROLARBPROC controlARB;
		PFNGLPUSHDEBUGGROUPPROC push;
		PFNGLPOPDEBUGGROUPPROC pop;
		PFNGLOBJECTLABELPROC label;
		PFNGLISBUFFERPROC isBuffer;
		PFNGLISPROGRAMPROC isProgram;
		PFNGLISSAMPLERPROC isSampler;
		PFNGLISFRAMEBUFFERPROC isFramebuffer;
		PFNGLISVERTEXARRAYPROC isVertexArray;
		PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
		PFNGLBINDVERTEXARRAYPROC bindVertexArray;
	} saved = {};
	glDeviceConfig_s savedConfig;
	// Built with the fixture, before SetUp, and destroyed after TearDown, so it is there for both.
	ScopedConsoleSystems console;
};

const std::string enabledLine = "OpenGL debug output callback enabled\n";
const std::string unavailableLine =
    "OpenGL debug output callback unavailable: selected context is not a debug context\n";

TEST_F(GLDebugOutputTest, StartUpRegistersThroughTheInterfaceTheContextOffers) {
	// The core interface switches notifications off at the source. ARB_debug_output has no
	// notification severity, so there the one control call enables everything.
	const std::string coreControl = "control" + Join({GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0,
	                                                  0, GL_FALSE});
	const std::string arbControl = "controlARB" + Join({GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, 0, GL_TRUE});
	// Registration needs an initialized context, debug output offered, a debug context, the output
	// cvar and an entry point; core wins when both interfaces exist. Of the rows that do not
	// register, only the one where a debug context was requested and not obtained prints a line.
	struct {
		const char *what;
		bool initialized, offered, debugContext, output, requested, synchronous, core, arb;
		std::vector<std::string> calls;
		std::string printed;
	} cases[] = {
	    {"core", true, true, true, true, false, false, true, true, {"callback", coreControl}, enabledLine},
	    {"core, synchronous", true, true, true, true, false, true, true, true, {"callback", coreControl},
	     "OpenGL debug output callback enabled (synchronous)\n"},
	    {"ARB only", true, true, true, true, false, false, false, true, {"callbackARB", arbControl}, enabledLine},
	    {"no callback entry points", true, true, true, true, false, false, false, false, {}, ""},
	    {"not a debug context, one requested", true, true, false, true, true, false, true, true, {}, unavailableLine},
	    {"not a debug context, none requested", true, true, false, true, false, false, true, true, {}, ""},
	    {"output switched off", true, true, true, false, true, false, true, true, {}, ""},
	    {"no debug output offered", true, false, true, true, true, false, true, true, {}, ""},
	    {"no context", false, true, true, true, true, false, true, true, {}, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		glConfig.isInitialized = c.initialized;
		glConfig.backendCaps.debugOutput = c.offered;
		glConfig.backendCaps.debugContext = c.debugContext;
		r_glDebugOutput.SetBool(c.output);
		r_glDebugContext.SetBool(c.requested);
		r_glDebugSynchronous.SetBool(c.synchronous);
		// A null pointer stands for a driver without the entry point. Both are set again in each
		// round, so rows do not affect one another.
		glDebugMessageCallback = c.core ? DbgCallback : nullptr;
		glDebugMessageCallbackARB = c.arb ? DbgCallbackARB : nullptr;
		dbgCalls.clear();
		Common().Clear();
		R_GLDebugOutput_Init();
		EXPECT_EQ(dbgCalls, c.calls);
		EXPECT_EQ(Common().Output(), c.printed);
		EXPECT_EQ(R_GLDebugOutput_Registered(), !c.calls.empty());
		// Shutdown unregisters through the interface that was used, and only then.
		dbgCalls.clear();
		// Also leaves the next row to start unregistered.
		R_GLDebugOutput_Shutdown();
		EXPECT_FALSE(R_GLDebugOutput_Registered());
		// Only the callback is taken back, not the control call: "callbackARB" in the row becomes
		// the single entry "callbackARB null".
		const std::vector<std::string> unregistered =
		    c.calls.empty() ? std::vector<std::string>{}
		                    : std::vector<std::string>{c.calls[0] + " null"};
		EXPECT_EQ(dbgCalls, unregistered);
	}
}

TEST_F(GLDebugOutputTest, TheQueueCopiesTextsAndNamesAndIgnoresNotifications) {
	Register(false);
	const std::string longText(600, 'x');
	// The second column is the text expected in the output. A message keeps at most 511
	// characters, so 600 are cut to 511.
	const std::string cases[][2] = {
	    {"abcdef", "abc"}, // the given length
	    {"", ""},          // a null text
	    {"whole", "whole"},
	    {longText, std::string(511, 'x')},
	    {"short\0hidden", "short"}, // a length past the terminator stops at it
	};
	dbgCoreCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, 1, GL_DEBUG_SEVERITY_HIGH, 3, "abcdef", nullptr);
	// A null text still makes a line, with nothing after the scope.
	dbgCoreCallback(GL_DEBUG_SOURCE_WINDOW_SYSTEM, GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, 2, GL_DEBUG_SEVERITY_MEDIUM, 0,
	                nullptr, nullptr);
	dbgCoreCallback(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, 3, GL_DEBUG_SEVERITY_LOW, -1,
	                "whole", nullptr);
	// An unknown severity is queued and printed as "unknown"; it is not treated like a
	// notification.
	dbgCoreCallback(GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_TYPE_PORTABILITY, 4, 0x1234, 600, longText.c_str(), nullptr);
	// The length 12 covers "short", the zero byte and "hidden" (5 + 1 + 6), yet the copy ends at
	// the zero after 5 characters.
	dbgCoreCallback(0x1234, GL_DEBUG_TYPE_PERFORMANCE, 5, GL_DEBUG_SEVERITY_LOW, 12, "short\0hidden", nullptr);
	// Leaves no trace in the expected text: it is neither printed nor counted as dropped.
	dbgCoreCallback(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 6, GL_DEBUG_SEVERITY_NOTIFICATION, -1, "note",
	                nullptr);
	const std::string expected =
	    "GL debug callback [source=api type=error severity=high id=1 scope=''] " + cases[0][1] + "\n" +
	    "GL debug callback [source=window type=deprecated severity=medium id=2 scope=''] " + cases[1][1] + "\n" +
	    "GL debug callback [source=shader type=undefined severity=low id=3 scope=''] " + cases[2][1] + "\n" +
	    "GL debug callback [source=third-party type=portability severity=unknown id=4 scope=''] " + cases[3][1] + "\n" +
	    "GL debug callback [source=other type=performance severity=low id=5 scope=''] " + cases[4][1] + "\n";
	EXPECT_EQ(Flush(), expected);
	// A flush empties the queue, so a second one prints nothing.
	EXPECT_EQ(Flush(), "");

	const std::pair<GLenum, const char *> types[] = {{GL_DEBUG_TYPE_MARKER, "marker"},
	                                                 {GL_DEBUG_TYPE_PUSH_GROUP, "push"},
	                                                 {GL_DEBUG_TYPE_POP_GROUP, "pop"},
	                                                 {GL_DEBUG_TYPE_OTHER, "other"}};
	for (const auto &[type, name] : types) {
		dbgCoreCallback(GL_DEBUG_SOURCE_APPLICATION, type, 9, GL_DEBUG_SEVERITY_LOW, -1, "t", nullptr);
		EXPECT_EQ(Flush(), std::string("GL debug callback [source=app type=") + name +
		                       " severity=low id=9 scope=''] t\n");
	}
}

TEST_F(GLDebugOutputTest, ASixtyFifthMessageIsDroppedAndReportedOnceByTheNextFlush) {
	Register(false);
	// The queue holds 64, so texts 0 to 63 stay and 64, the newest, is lost. Older messages are
	// not overwritten.
	for (int i = 0; i < 65; i++) {
		Send(GL_DEBUG_SEVERITY_HIGH, std::to_string(i).c_str());
	}
	const std::string out = Flush();
	size_t lines = 0;
	// The drop report starts with "GL debug output" and so is not counted as a message line.
	for (size_t at = out.find("GL debug callback"); at != std::string::npos; at = out.find("GL debug callback", at + 1)) {
		lines++;
	}
	EXPECT_EQ(lines, 64u);
	EXPECT_NE(out.find("scope=''] 0\n"), std::string::npos);
	EXPECT_NE(out.find("scope=''] 63\n"), std::string::npos);
	EXPECT_EQ(out.find("scope=''] 64\n"), std::string::npos);
	EXPECT_NE(out.find("GL debug output dropped 1 queued messages\n"), std::string::npos);
	// The drop count is reset by the flush that reports it; otherwise this one would report it
	// again.
	EXPECT_EQ(Flush(), "");
	// The ring goes on from where it stood.
	Send(GL_DEBUG_SEVERITY_LOW, "again");
	EXPECT_EQ(Flush(), "GL debug callback [source=app type=other severity=low id=5 scope=''] again\n");
}

TEST_F(GLDebugOutputTest, UnregisteredNothingPrintsAndShutdownPrintsWhatIsQueued) {
	Common().Clear();
	R_GLDebugOutput_FlushMessages();
	EXPECT_EQ(Common().Output(), "");
	Register(false);
	Send(GL_DEBUG_SEVERITY_HIGH, "last words");
	// Shutdown flushes as well, so messages queued since the last flush still reach the console.
	R_GLDebugOutput_Shutdown();
	EXPECT_EQ(Common().Output(), "GL debug callback [source=app type=other severity=high id=5 scope=''] last words\n");
	EXPECT_EQ(dbgCalls, std::vector<std::string>{"callback null"});
}

TEST_F(GLDebugOutputTest, ScopesNestPerThreadAndTagMessagesOnlyWhenSynchronous) {
	// Groups are pushed to GL in both modes, but only synchronous messages get a tag. Otherwise
	// the driver may deliver late or from another thread, where the current scope says nothing
	// about the cause.
	for (bool synchronous : {false, true}) {
		SCOPED_TRACE(synchronous);
		Register(synchronous);
		const std::string tag = synchronous ? "probe" : "";
		const std::string inner = synchronous ? std::string(255, 'i') : "";
		{
			kaGLDebugScope probe("probe", 7);
			Send(GL_DEBUG_SEVERITY_HIGH, "a");
			{
				// Cut from 300 to 255 characters, in the tag and in the pushed group alike. The
				// temporary string is gone after this statement, so the name must have been copied
				// for message b to show it.
				kaGLDebugScope nested(std::string(300, 'i').c_str(), 8);
				// An empty name makes an inert scope: no push, no pop, and it does not hide the
				// scope around it, so b is still tagged with the 255 characters.
				kaGLDebugScope unnamed("", 9);
				Send(GL_DEBUG_SEVERITY_HIGH, "b");
				// Another thread's messages carry its own scope: none.
				std::thread([] { Send(GL_DEBUG_SEVERITY_HIGH, "c"); }).join();
			}
			// Leaving the block brings the outer name back, so d carries the same tag as a.
			Send(GL_DEBUG_SEVERITY_HIGH, "d");
		}
		Send(GL_DEBUG_SEVERITY_HIGH, "e");
		const std::string head = "GL debug callback [source=app type=other severity=high id=5 scope='";
		EXPECT_EQ(Flush(), head + tag + "'] a\n" + head + inner + "'] b\n" + head + "'] c\n" + head + tag + "'] d\n" +
		                       head + "'] e\n");
		// Three scopes give only two pushes and two pops, because the unnamed one takes no part.
		const std::vector<std::string> groups = {"push" + Join({GL_DEBUG_SOURCE_APPLICATION, 7, 5}) + " probe",
		                                         "push" + Join({GL_DEBUG_SOURCE_APPLICATION, 8, 255}) + " " +
		                                             std::string(255, 'i'),
		                                         "pop", "pop"};
		EXPECT_EQ(dbgCalls, groups);
		R_GLDebugOutput_Shutdown();
	}
	// Without the group entry points nothing is pushed, popped or tagged.
	glPopDebugGroup = nullptr;
	// Only the pop function is missing, yet nothing is pushed either: a scope needs both, or
	// groups would be left open. The tag goes too, even in synchronous mode.
	Register(true);
	{
		kaGLDebugScope probe("probe", 7);
		Send(GL_DEBUG_SEVERITY_HIGH, "f");
	}
	EXPECT_EQ(Flush(), "GL debug callback [source=app type=other severity=high id=5 scope=''] f\n");
	EXPECT_TRUE(dbgCalls.empty());
}

// Driver threads feed the queue while the back end flushes: every message is printed or counted.
TEST_F(GLDebugOutputTest, EightFeedingThreadsLoseNothingWhileTheMainThreadFlushes) {
	Register(false);
	// 8 threads send 2000 messages each, 16000 in all, through a queue of 64. Drops are allowed;
	// what must hold is that printed and dropped add up.
	const int threads = 8;
	const int perThread = 2000;
	// Starts at the full count before any thread exists, so the flush loop cannot see 0 too early.
	std::atomic<int> running{threads};
	std::vector<std::thread> feeders;
	for (int t = 0; t < threads; t++) {
		feeders.emplace_back([&running] {
			for (int i = 0; i < perThread; i++) {
				Send(GL_DEBUG_SEVERITY_MEDIUM, "fed");
			}
			running--;
		});
	}
	long long printed = 0;
	long long dropped = 0;
	const std::string dropLine = "GL debug output dropped ";
	// Adds up the printed lines and the numbers in the drop reports. For "dropped 7 queued
	// messages" stoll reads 7 and stops at the space.
	auto count = [&](const std::string &out) {
		for (size_t at = out.find("] fed\n"); at != std::string::npos; at = out.find("] fed\n", at + 1)) {
			printed++;
		}
		for (size_t at = out.find(dropLine); at != std::string::npos; at = out.find(dropLine, at + 1)) {
			dropped += std::stoll(out.substr(at + dropLine.size()));
		}
	};
	// Flushes while the feeders write, which is the overlap under test.
	while (running.load() > 0) {
		count(Flush());
	}
	for (std::thread &feeder : feeders) {
		feeder.join();
	}
	// Needed after the join: messages or drops that came in after the loop's last flush would
	// otherwise be missing from the sum.
	count(Flush());
	EXPECT_EQ(printed + dropped, threads * perThread);
	// Guards against a sum that is reached by dropping everything.
	EXPECT_GT(printed, 0);
}

TEST_F(GLDebugOutputTest, LabelsReachGLOnlyForAnObjectWithALabelOnADebugCapableContext) {
	const std::string label300(300, 'x');
	// A generated name becomes an object only when first bound, so for an unknown framebuffer or
	// vertex array the expected calls are bind, label, restore. GL_FRAMEBUFFER sets both the read
	// and the draw binding, hence two restoring calls. Other kinds that GL does not know are
	// skipped.
	struct {
		const char *what;
		void (*label)(uint32_t, const char *);
		uint32_t name;
		const char *text;
		bool isAnswer;
		std::vector<std::string> calls;
	} cases[] = {
	    {"buffer", R_GLDebug_LabelBuffer, 3, "vbo", true, {"label" + Join({GL_BUFFER, 3, 3})}},
	    {"not a buffer", R_GLDebug_LabelBuffer, 3, "vbo", false, {}},
	    {"program", R_GLDebug_LabelProgram, 4, "prog", true, {"label" + Join({GL_PROGRAM, 4, 4})}},
	    {"sampler", R_GLDebug_LabelSampler, 5, "smp", true, {"label" + Join({GL_SAMPLER, 5, 3})}},
	    {"not a sampler", R_GLDebug_LabelSampler, 5, "smp", false, {}},
	    {"framebuffer", R_GLDebug_LabelFramebuffer, 6, "scene", true, {"label" + Join({GL_FRAMEBUFFER, 6, 5})}},
	    {"never-bound framebuffer", R_GLDebug_LabelFramebuffer, 6, "scene", false,
	     {"bindFramebuffer" + Join({GL_FRAMEBUFFER, 6}), "label" + Join({GL_FRAMEBUFFER, 6, 5}),
	      "bindFramebuffer" + Join({GL_READ_FRAMEBUFFER, 0}), "bindFramebuffer" + Join({GL_DRAW_FRAMEBUFFER, 0})}},
	    {"framebuffer 0", R_GLDebug_LabelFramebuffer, 0, "default", true, {}},
	    {"empty label", R_GLDebug_LabelFramebuffer, 6, "", true, {}},
	    {"null label", R_GLDebug_LabelFramebuffer, 6, nullptr, true, {}},
	    {"vertex array", R_GLDebug_LabelVertexArray, 7, "vao", true, {"label" + Join({GL_VERTEX_ARRAY, 7, 3})}},
	    {"never-bound vertex array", R_GLDebug_LabelVertexArray, 7, "vao", false,
	     {"bindVertexArray 7", "label" + Join({GL_VERTEX_ARRAY, 7, 3}), "bindVertexArray 0"}},
	    {"300 characters", R_GLDebug_LabelBuffer, 8, label300.c_str(), true, {"label" + Join({GL_BUFFER, 8, 255})}},
	    // The server's glIsTexture knows no texture.
	    {"unknown texture", R_GLDebug_LabelTexture, 9, "albedo", true, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		dbgIsAnswer = c.isAnswer;
		dbgCalls.clear();
		c.label(c.name, c.text);
		// The order is compared too: a label sent before the bind would fail here.
		EXPECT_EQ(dbgCalls, c.calls);
	}
	dbgCalls.clear();
	// The general form takes the identifier from the caller, here for a kind of object the table
	// does not cover.
	R_GLDebug_LabelObject(GL_QUERY, 10, "query");
	EXPECT_EQ(dbgCalls, std::vector<std::string>{"label" + Join({GL_QUERY, 10, 5})});

	// A context without debug output, none at all, or a driver without glObjectLabel: nothing.
	dbgIsAnswer = true;
	dbgCalls.clear();
	// Each condition is broken alone and put back before the next, so each has to stop the label
	// by itself. The list is checked once, after all three.
	glConfig.backendCaps.debugOutput = false;
	R_GLDebug_LabelBuffer(3, "vbo");
	glConfig.backendCaps.debugOutput = true;
	glConfig.isInitialized = false;
	R_GLDebug_LabelBuffer(3, "vbo");
	glConfig.isInitialized = true;
	// Stays null for the availability check below; TearDown restores the real pointer.
	glObjectLabel = nullptr;
	R_GLDebug_LabelBuffer(3, "vbo");
	EXPECT_FALSE(R_GLDebugObjectLabels_Available());
	EXPECT_TRUE(dbgCalls.empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
