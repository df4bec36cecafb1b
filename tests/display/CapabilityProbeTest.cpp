// The capability probe on a real context: Mesa's llvmpipe under the run's Xvfb, opened through the
// SDL window services, with glxinfo on the same server as the oracle for the extension list. Each
// context is made in a child run of this program, so the window tests' shared window is never
// touched and a GL version override reaches Mesa before its first context.

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "platform/RenderWindowServices.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererTier.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

// The probe names its enumerants itself; the system's GL headers are the oracle for their values.
static_assert(GLCAPS_EXTENSIONS == GL_EXTENSIONS);
// Compared at compile time, so a wrong value stops the build before any context is made.
static_assert(GLCAPS_MAX_TEXTURE_SIZE == GL_MAX_TEXTURE_SIZE);
static_assert(GLCAPS_MAX_TEXTURE_UNITS == GL_MAX_TEXTURE_UNITS);
static_assert(GLCAPS_MAX_TEXTURE_COORDS == GL_MAX_TEXTURE_COORDS);
static_assert(GLCAPS_MAX_TEXTURE_IMAGE_UNITS == GL_MAX_TEXTURE_IMAGE_UNITS);
static_assert(GLCAPS_MAX_DRAW_BUFFERS == GL_MAX_DRAW_BUFFERS);
static_assert(GLCAPS_MAX_COLOR_ATTACHMENTS == GL_MAX_COLOR_ATTACHMENTS);
static_assert(GLCAPS_MAJOR_VERSION == GL_MAJOR_VERSION);
static_assert(GLCAPS_MINOR_VERSION == GL_MINOR_VERSION);
static_assert(GLCAPS_NUM_EXTENSIONS == GL_NUM_EXTENSIONS);
static_assert(GLCAPS_CONTEXT_FLAGS == GL_CONTEXT_FLAGS);
static_assert(GLCAPS_CONTEXT_PROFILE_MASK == GL_CONTEXT_PROFILE_MASK);
static_assert(GLCAPS_CONTEXT_CORE_PROFILE_BIT == GL_CONTEXT_CORE_PROFILE_BIT);
static_assert(GLCAPS_CONTEXT_COMPATIBILITY_PROFILE_BIT == GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
static_assert(GLCAPS_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT == GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT);
static_assert(GLCAPS_CONTEXT_FLAG_DEBUG_BIT == GL_CONTEXT_FLAG_DEBUG_BIT);

namespace {

// Set on the child's command line alone. The tests look at whether it exists, not at its value.
const char childVariable[] = "VELMOR_CAPS_PROBE_CHILD";

const renderWindowServices_s &Services() {
	return *Sys_GetRenderWindowServices();
}

// The probe's queries over the current context, through the window services' entry-point lookup.
class LiveGLQueries : public kaGLCapabilityQueries {
public:
	// Construct this after a context has been made current, as ChildProbe does, since entry points
	// are looked up here once and kept.
	LiveGLQueries() {
		getIntegerv = reinterpret_cast<void (*)(GLenum, GLint *)>(Services().GetGLProcAddress("glGetIntegerv"));
		getStringi = reinterpret_cast<const GLubyte *(*)(GLenum, GLuint)>(Services().GetGLProcAddress("glGetStringi"));
	}
	// When the entry point was not found, the caller's value is left as it was.
	void GetInteger(uint32_t pname, int32_t *value) const override {
		if (getIntegerv != nullptr) {
			getIntegerv(pname, value);
		}
	}
	// Has to be asked before GetIndexedString, which calls through the pointer without testing it.
	bool HasIndexedString() const override { return getStringi != nullptr; }
	const char *GetIndexedString(uint32_t name, uint32_t index) const override {
		return reinterpret_cast<const char *>(getStringi(name, index));
	}

private:
	void (*getIntegerv)(GLenum, GLint *) = nullptr;
	const GLubyte *(*getStringi)(GLenum, GLuint) = nullptr;
};

// Runs the child test in a fresh process, with extra environment, and returns its report lines.
std::vector<std::string> RunChild(const std::string &environment) {
	const std::string self = displaytest::SelfExecutable();
	// The environment text goes into the shell command unquoted, in front of the program, so it
	// has to be empty or made of NAME=value assignments. Standard error is merged into the output
	// so that a failure message shows it too.
	const CommandResult run = RunCommand(std::string(childVariable) + "=1 " + environment + " " + ShellQuote(self) +
	                                     " --gtest_filter=CapabilityProbeOnRealContext.ChildProbe 2>&1");
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> lines;
	std::istringstream in(run.out);
	for (std::string line; std::getline(in, line);) {
		// Keeps the lines that begin with the ten-character marker and cuts it off; test framework
		// and driver output is dropped.
		if (line.rfind("CAPSPROBE ", 0) == 0) {
			lines.push_back(line.substr(10));
		}
	}
	// A child that skipped its test can still exit with 0, so the missing report has to be caught
	// separately.
	EXPECT_FALSE(lines.empty()) << run.out;
	return lines;
}

// Finds the first line that starts with the key and an equals sign, so a key that is merely the
// beginning of another does not match. A missing key records a failure and yields an empty string,
// which lets the caller's other checks run.
std::string Value(const std::vector<std::string> &lines, const std::string &key) {
	for (const std::string &line : lines) {
		if (line.rfind(key + "=", 0) == 0) {
			return line.substr(key.size() + 1);
		}
	}
	ADD_FAILURE() << "no " << key << " in the child's report";
	return "";
}

// Splits at the separator, trims blanks around each piece and drops empty pieces: " A, B," split
// at commas gives A and B. Being a set, the result hides repeated names.
std::set<std::string> Words(const std::string &text, char separator) {
	std::set<std::string> words;
	std::istringstream in(text);
	for (std::string word; std::getline(in, word, separator);) {
		const size_t b = word.find_first_not_of(" \t\n");
		const size_t e = word.find_last_not_of(" \t\n");
		if (b != std::string::npos) {
			words.insert(word.substr(b, e - b + 1));
		}
	}
	return words;
}

// glxinfo's "OpenGL extensions:" section, the compatibility profile's list.
std::set<std::string> GlxinfoCompatibilityExtensions(std::string *renderer) {
	const CommandResult run = RunCommand("glxinfo 2>/dev/null");
	EXPECT_EQ(run.status, 0) << "glxinfo (mesa-utils) must run on the test display";
	std::istringstream in(run.out);
	std::string section;
	bool inside = false;
	for (std::string line; std::getline(in, line);) {
		// The prefix is 24 characters long, and the rest of the line is the name. Without such a
		// line the caller's string stays unchanged.
		if (line.rfind("OpenGL renderer string: ", 0) == 0) {
			*renderer = line.substr(24);
		}
		// The whole line has to match, which passes over the core profile's list, as its heading
		// has more words.
		if (line == "OpenGL extensions:") {
			inside = true;
			continue;
		}
		if (inside) {
			// The names are on indented lines, so an empty or unindented line ends the section.
			if (line.empty() || line[0] != ' ') {
				break;
			}
			// Lines are joined with their indentation, which Words trims off later.
			section += line;
		}
	}
	return Words(section, ',');
}

} // namespace

// Goes from window to context to probe, prints the findings as marked key=value lines, and tears
// everything down. RunChild picks those lines up and Value looks up the keys, so markers and keys
// have to agree with them.
TEST(CapabilityProbeOnRealContext, ChildProbe) {
	if (std::getenv(childVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the real-context tests";
	}
	ASSERT_TRUE(Services().PrepareWindowSystem());
	// An unversioned compatibility request: under a version override Mesa refuses a 4.5 one.
	renderFramebufferDesc_s fb{};
	fb.colorBits = 24;
	fb.alphaBits = 8;
	fb.depthBits = 24;
	fb.stencilBits = 8;
	fb.doubleBuffer = true;
	const bool versioned = std::getenv("MESA_GL_VERSION_OVERRIDE") == nullptr;
	fb.context.profile = RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
	if (versioned) {
		fb.context.majorVersion = 4;
		fb.context.minorVersion = 5;
		fb.context.explicitVersion = true;
	}
	renderWindowParms_s parms{};
	parms.windowWidth = 320;
	parms.windowHeight = 240;
	parms.hidden = true;
	renderModuleWindowInfo_s info{};
	bool multisampled = false;
	ASSERT_TRUE(Services().CreateWindowForFramebuffer(&fb, &parms, &info, &multisampled));
	void *context = Services().CreateGLContext();
	ASSERT_NE(context, nullptr) << Services().GetVideoErrorString();
	ASSERT_TRUE(Services().MakeGLContextCurrent(context));

	auto getString = reinterpret_cast<const GLubyte *(*)(GLenum)>(Services().GetGLProcAddress("glGetString"));
	ASSERT_NE(getString, nullptr);
	const char *version = reinterpret_cast<const char *>(getString(GL_VERSION));
	const char *vendor = reinterpret_cast<const char *>(getString(GL_VENDOR));
	const char *renderer = reinterpret_cast<const char *>(getString(GL_RENDERER));
	// The single extension string exists in a compatibility context; a core context would give
	// null here.
	const char *legacy = reinterpret_cast<const char *>(getString(GL_EXTENSIONS));
	LiveGLQueries queries;
	// The probe may call GetIndexedString, which would jump through a null pointer if the lookup
	// had failed.
	ASSERT_TRUE(queries.HasIndexedString());
	// The probe is handed the address of a local object, so the former queries are put back before
	// this function ends.
	const kaGLCapabilityQueries *saved = GLCapabilityProbe_SetQueries(&queries);
	renderBackendCaps_s caps;
	GLCapabilityProbe_Build(caps, version, legacy);
	// Built from the caps the probe has just filled, so the order matters: probe, then driver
	// quirks, then the tier, which is chosen from the caps as the quirks left them.
	const rendererDriverInfo_s driver = {vendor,       renderer,          version,          caps.majorVersion,
	                                     caps.minorVersion, caps.profile, caps.fixedFunction};
	RendererDriverQuirks_Apply(caps, driver);
	const rendererTier_t tier = RendererTier_Select(caps, RendererTierPreference_FromString("auto"));
	const rendererDeviceClass_t deviceClass = RendererClassifyGLDevice(renderer);
	GLCapabilityProbe_SetQueries(saved);

	// Null must not be passed to printf for a string, hence the empty text in its place.
	std::printf("CAPSPROBE version=%s\n", version != nullptr ? version : "");
	std::printf("CAPSPROBE renderer=%s\n", renderer != nullptr ? renderer : "");
	std::printf("CAPSPROBE parsed=%d.%d %s\n", caps.majorVersion, caps.minorVersion,
	            RendererContextProfile_Name(caps.profile));
	std::printf("CAPSPROBE spirv=%d\n", caps.glSpirv);
	std::printf("CAPSPROBE class=%d\n", deviceClass);
	std::printf("CAPSPROBE tier=%s\n", RendererTier_Name(tier));
	std::printf("CAPSPROBE quirks=%u\n", RendererDriverQuirks_LastReport()->flags);
	std::printf("CAPSPROBE extensions=%s\n", GLCapabilityProbe_ExtensionString());
	// Output to a pipe is held in a buffer, so without the flush a crash during teardown would
	// lose the report.
	std::fflush(stdout);

	// The context is released before it is destroyed, and the window and SDL go after it.
	Services().MakeGLContextCurrent(nullptr);
	Services().DestroyGLContext(context);
	Services().BeginWindowTeardown();
	Services().FinishWindowTeardown();
	SDL_Quit();
}

TEST(CapabilityProbeOnRealContext, LlvmpipeCompatibilityContextMatchesGlxinfo) {
	if (std::getenv(childVariable) != nullptr) {
		GTEST_SKIP();
	}
	const std::vector<std::string> report = RunChild("");
	std::string glxRenderer;
	const std::set<std::string> oracle = GlxinfoCompatibilityExtensions(&glxRenderer);
	// Guards the comparison below: if the section were not found, the oracle would be empty and
	// could equal an empty report.
	ASSERT_GT(oracle.size(), 200u);
	const std::string probed = Value(report, "extensions");
	const std::set<std::string> names = Words(probed, ' ');
	EXPECT_EQ(names, oracle);
	// Every name once, joined by single blanks.
	EXPECT_EQ(std::count(probed.begin(), probed.end(), ' ') + 1, static_cast<long>(names.size()));
	EXPECT_EQ(Value(report, "parsed"), "4.5 compatibility");
	EXPECT_EQ(Value(report, "spirv"), "1");
	// Equal renderer names show that the child and glxinfo reached the same driver, without which
	// the extension lists could not be compared.
	EXPECT_EQ(Value(report, "renderer"), glxRenderer);
	EXPECT_EQ(Value(report, "renderer").rfind("llvmpipe", 0), 0u);
	// The child prints the device class as its enum number, so reordering that enum changes the
	// value expected here.
	EXPECT_EQ(Value(report, "class"), "4");
	EXPECT_EQ(Value(report, "tier"), "LowOverheadGL45");
	EXPECT_EQ(Value(report, "quirks"), "0");
}

TEST(CapabilityProbeOnRealContext, VersionOverrideTo33GivesTheGl33Tier) {
	if (std::getenv(childVariable) != nullptr) {
		GTEST_SKIP();
	}
	const std::vector<std::string> report = RunChild("MESA_GL_VERSION_OVERRIDE=3.3COMPAT");
	EXPECT_EQ(Value(report, "version").rfind("3.3 (Compatibility Profile) Mesa", 0), 0u) << Value(report, "version");
	EXPECT_EQ(Value(report, "parsed"), "3.3 compatibility");
	EXPECT_EQ(Value(report, "tier"), "ModernGL33");
	// The class is worked out from the renderer string alone, so it is the same as in the test
	// without the override.
	EXPECT_EQ(Value(report, "class"), "4");
}

}  // namespace VELMOR_FILE_SCOPE
