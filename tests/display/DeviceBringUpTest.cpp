// Device bring-up on Mesa's llvmpipe under the run's Xvfb, through the window layer on the SDL
// window services. Each scenario runs in a child of this program, so Mesa's extension override
// reaches the driver before its first context and no context outlives its scenario.

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "display/DisplayChild.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "lib/text/CmdArgs.h"
#include "platform/RenderWindowServices.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

// The other scenarios open their windows with it too.
renderWindowRequest_s HiddenRequest(int width, int height, int samples) {
	renderWindowRequest_s request = {};
	request.windowWidth = width;
	request.windowHeight = height;
	request.hidden = true;
	request.sampleCount = samples;
	request.displayIndex = -1;
	return request;
}

namespace VELMOR_FILE_SCOPE {

#if defined(__SANITIZE_ADDRESS__)
#define DISPLAY_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DISPLAY_TESTS_ASAN 1
#endif
#endif

namespace {

const char scenarioVariable[] = "VELMOR_DEVICE_SCENARIO";

std::string Scenario() {
	const char *value = std::getenv(scenarioVariable);
	return value != nullptr ? value : "";
}

// Runs one scenario in a child and returns what it printed; the child's own expectations decide
// its exit status.
int ExtensionCount(const std::string &out) {
	const size_t at = out.find("EXTCOUNT ");
	return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 9);
}

std::string Line(const std::string &out, const std::string &key) {
	const size_t at = out.find(key);
	return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

std::string RunScenario(const std::string &scenario, const std::string &environment = "") {
	return displaytest::RunChildTest(scenarioVariable, scenario, "DeviceBringUpChild.Run", environment);
}

class DeviceScope {
public:
	DeviceScope() {
		kaCVar::RegisterStaticVars();
		cvarSystem->SetCVarInteger("r_windowWidth", 320);
		cvarSystem->SetCVarInteger("r_windowHeight", 240);
		cvarSystem->SetCVarBool("r_hiddenWindow", true);
		// Held for the process, as the client holds it: reopening the X display for every window
		// sometimes fails under the sanitizers ("x11 not available"), which is not what is tested.
		videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
	}
	~DeviceScope() {
		tr.ShutdownOpenGL();
		if (videoHeld) {
			Sys_GetRenderWindowServices()->ReleaseVideoSystem();
		}
		SDL_Quit();
	}
	bool videoHeld = false;
	FakeCommon &Common() { return common.fake; }
	bool Printed(const std::string &text) const { return common.fake.Output().find(text) != std::string::npos; }

	ScopedFakeCommon common;
	ScopedConsoleSystems console;
};

bool StrictBringUp(char *error, int size) {
	return R_InitRendererDevice(false, false, error, size);
}

void CompatibilityScenario(DeviceScope &scope) {
	char error[256] = {};
	const int generation = tr.glContextGeneration;
	ASSERT_TRUE(StrictBringUp(error, sizeof(error))) << error << scope.Common().Output();
	EXPECT_TRUE(glConfig.isInitialized);
	EXPECT_STREQ(glConfig.vendorString, "Mesa/X.org");
	EXPECT_EQ(std::strncmp(glConfig.rendererString, "llvmpipe", 8), 0) << glConfig.rendererString;
	EXPECT_EQ(std::strncmp(glConfig.versionString, "4.5 (Compatibility Profile)", 27), 0) << glConfig.versionString;
	EXPECT_EQ(glConfig.maxTextureSize, 16384);
	EXPECT_EQ(glConfig.colorBits, 32); // 8 + 8 + 8, alpha 8
	EXPECT_EQ(glConfig.alphaBits, 8);
	EXPECT_EQ(glConfig.depthBits, 24);
	EXPECT_EQ(glConfig.stencilBits, 8);
	EXPECT_EQ(glConfig.maxTextureUnits, 16);
	EXPECT_EQ(glConfig.maxTextureCoords, 8);
	EXPECT_EQ(glConfig.maxTextureImageUnits, 32);
	EXPECT_EQ(glConfig.maxDrawBuffers, 8);
	EXPECT_EQ(glConfig.maxColorAttachments, 8);
	EXPECT_TRUE(glConfig.hasDxtCompression);
	EXPECT_TRUE(glConfig.hasBptc);
	EXPECT_FALSE(glConfig.hasEtc2);
	EXPECT_TRUE(glConfig.hasGlsl);
	EXPECT_TRUE(glConfig.hasGlsl130);
	EXPECT_TRUE(glConfig.hasMultitexture && glConfig.hasEnvCombine && glConfig.hasCubeMap && glConfig.hasEnvDot3);
	EXPECT_EQ(tr.stencilIncr, GL_INCR_WRAP);
	EXPECT_EQ(tr.stencilDecr, GL_DECR_WRAP);
	EXPECT_EQ(glConfig.deviceClass, RENDERER_DEVICE_CLASS_SOFTWARE);
	EXPECT_EQ(glConfig.videoMemoryMB, 0);
	EXPECT_EQ(glConfig.tier, RENDERER_TIER_LOW_OVERHEAD_GL45);
	EXPECT_STREQ(glConfig.contextRequest.label, "4.5 compatibility");
	EXPECT_EQ(glConfig.contextRequest.profile, RENDERER_CONTEXT_PROFILE_COMPATIBILITY);
	EXPECT_TRUE(scope.Printed("...4.6 compatibility context failed")) << scope.Common().Output();
	EXPECT_TRUE(glConfig.arb2PathEnabled);
	EXPECT_EQ(glConfig.windowWidth, 320);
	EXPECT_EQ(glConfig.windowHeight, 240);
	EXPECT_STREQ(glConfig.extensionsString, GLCapabilityProbe_ExtensionString());
	EXPECT_TRUE(scope.Printed("renderer startup phase: renderer startup complete\n"));
	EXPECT_EQ(R_GetRendererStartupPhase(), RENDERER_STARTUP_COMPLETE);
	EXPECT_STREQ(R_RendererStartupPhaseSignalName(), "renderer startup complete");
	EXPECT_EQ(tr.glContextGeneration, generation + 1);
	std::printf("EXTCOUNT %d\n", rg_extensionTokens.Num());

	// A second bring-up while the device is up reports success without touching it.
	EXPECT_TRUE(StrictBringUp(error, sizeof(error)));
	EXPECT_EQ(tr.glContextGeneration, generation + 1);

	// Down and up again on a fresh context.
	tr.ShutdownOpenGL();
	EXPECT_FALSE(glConfig.isInitialized);
	EXPECT_TRUE(tr.useUIViewportFor2D);
	scope.Common().Clear();
	ASSERT_TRUE(StrictBringUp(error, sizeof(error))) << error << scope.Common().Output();
	EXPECT_EQ(tr.glContextGeneration, generation + 2);
	EXPECT_STREQ(glConfig.contextRequest.label, "4.5 compatibility");
}

void CoreScenario(DeviceScope &scope) {
	cvarSystem->SetCVarString("r_glTier", "gl45");
	cvarSystem->SetCVarBool("r_glCoreProfileFirst", true);
	// A core context draws from buffer objects alone: the vertex cache forces both settings.
	cvarSystem->SetCVarInteger("r_useVertexBuffers", 0);
	cvarSystem->SetCVarInteger("r_useIndexBuffers", 1);
	char error[256] = {};
	// The ARB2 bridge needs the compatibility state, so the modern executor, which starts on the core
	// context, is the back end chosen.
	std::string fatal;
	try {
		EXPECT_TRUE(StrictBringUp(error, sizeof(error))) << error;
	} catch (const kaFatalErrorForTest &error) {
		fatal = error.message;
	}
	EXPECT_EQ(fatal, "") << scope.Common().Output();
	EXPECT_TRUE(R_ModernGLExecutor_Stats().available) << R_ModernGLExecutor_Stats().status;
	EXPECT_TRUE(scope.Printed("using standalone modern renderSystem (no ARB2 bridge)\n")) << scope.Common().Output();
	// The exact fog/blend program is a compatibility-profile one: the core context has none.
	EXPECT_EQ(rg_modernGLLinearFogBlendProgram, 0u);
	EXPECT_NE(rg_modernClassicProgram, 0u);
	EXPECT_EQ(glConfig.contextRequest.profile, RENDERER_CONTEXT_PROFILE_CORE);
	EXPECT_STREQ(glConfig.contextRequest.label, "4.5 core");
	EXPECT_EQ(glConfig.backendCaps.profile, RENDERER_CONTEXT_PROFILE_CORE);
	EXPECT_TRUE(g_missingRequiredOpenGLFeatures.IsEmpty()) << g_missingRequiredOpenGLFeatures.c_str();
	EXPECT_FALSE(scope.Printed("GL_EXT_stencil_wrap"));
	EXPECT_EQ(tr.stencilIncr, GL_INCR_WRAP);
	EXPECT_TRUE(glConfig.hasVertexBuffers);
	EXPECT_TRUE(scope.Printed("forcing r_useVertexBuffers 1: this profile requires vertex buffers\n"
	                          "using ARB_vertex_buffer_object memory\n"
	                          "forcing r_useIndexBuffers 2: this profile cannot draw from client index memory\n"))
	    << scope.Common().Output();
	EXPECT_EQ(cvarSystem->GetCVarInteger("r_useVertexBuffers"), 1);
	EXPECT_EQ(cvarSystem->GetCVarInteger("r_useIndexBuffers"), 2);
	EXPECT_TRUE(vertexCache.IsFast());
	EXPECT_EQ(glConfig.maxTextureUnits, 8);
	EXPECT_EQ(glConfig.maxTextureCoords, 8);
	EXPECT_EQ(glConfig.maxTextureImageUnits, 8);
	EXPECT_FALSE(glConfig.arb2PathEnabled);
	EXPECT_TRUE(scope.Printed("Renderer: no ARB2 bridge on a core profile; the modern executor renders standalone"))
	    << scope.Common().Output();
	// The legacy extension query raised GL_INVALID_ENUM on the core context; bring-up drained it.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void FailureScenario(DeviceScope &scope, const char *sentence) {
	char error[256] = {};
	EXPECT_FALSE(StrictBringUp(error, sizeof(error)));
	EXPECT_STREQ(error, sentence) << scope.Common().Output();
	std::printf("EXTCOUNT %d\n", rg_extensionTokens.Num());
	std::printf("HAS %d %d %d %d\n", GLCapabilityProbe_HasExtension("GL_ARB_texture_env_dot3"),
	            GLCapabilityProbe_HasExtension("GL_ARB_multitexture"),
	            GLCapabilityProbe_HasExtension("GL_ARB_texture_env_combine"),
	            GLCapabilityProbe_HasExtension("GL_ARB_vertex_program"));
}

void LegacyMissingScenario(DeviceScope &scope) {
	// The host in its built-in form: in the client role it would search this program's folder for
	// renderer modules.
	R_RendererModule_SetBuiltinRenderer(true);
	bool raised = false;
	try {
		tr.InitOpenGL();
	} catch (const kaException &) {
		raised = true;
	} catch (const kaFatalErrorForTest &fatal) {
		ADD_FAILURE() << "fatal: " << fatal.message << "\n" << scope.Common().Output();
	}
	EXPECT_TRUE(raised);
	EXPECT_TRUE(scope.Printed("Missing required OpenGL features: ")) << scope.Common().Output();
	const std::string output = scope.Common().Output();
	const size_t line = output.find("Missing required OpenGL features: ");
	ASSERT_NE(line, std::string::npos);
	const std::string list = output.substr(line, output.find('\n', line) - line);
	EXPECT_NE(list.find("GL_ARB_texture_env_dot3"), std::string::npos) << list;
	// Legacy bring-up marks the device up before the checks, and booted the host.
	EXPECT_TRUE(glConfig.isInitialized);
	EXPECT_TRUE(R_RendererModule_GetStatus()->bootedOnce);
	EXPECT_EQ(R_RendererModule_GetStatus()->activeApi, RENDERER_MODULE_API_GL);
	tr.ShutdownOpenGL();
	EXPECT_FALSE(glConfig.isInitialized);
	EXPECT_FALSE(R_RendererModule_GetStatus()->moduleActive);
}

void MultisampleScenario(DeviceScope &scope, int samples) {
	cvarSystem->SetCVarBool("r_glWindowMultisample", true);
	cvarSystem->SetCVarInteger("r_multiSamples", samples);
	char error[256] = {};
	const bool up = StrictBringUp(error, sizeof(error));
	EXPECT_TRUE(R_WindowCarriesMultisampling());
	if (samples == 2) {
		ASSERT_TRUE(up) << error << scope.Common().Output();
		// The driver may grant more than asked; what counts is a multisampled window.
		GLint granted = 0;
		glGetIntegerv(GL_SAMPLES, &granted);
		EXPECT_GE(granted, 2);
	} else {
		// No visual carries that many samples: every rung of the ladder fails.
		EXPECT_FALSE(up);
		EXPECT_STREQ(error, "Unable to initialize OpenGL");
	}
}

// Eight back-end frames on the real context, each cleared and finished, with one pass query each.
void GpuTimerScenario(DeviceScope &scope) {
	r_rendererMetrics.SetInteger(1);
	r_rendererGpuTimers.SetInteger(1);
	char error[256] = {};
	ASSERT_TRUE(StrictBringUp(error, sizeof(error))) << error << scope.Common().Output();
	ASSERT_TRUE(glConfig.backendCaps.timerQuery);
	EXPECT_TRUE(R_RendererMetrics_GpuTimersAvailable());
	R_RendererMetrics_ResetGpuFrameTiming("test start");
	for (int frame = 0; frame < 8; frame++) {
		R_RendererMetrics_BeginGpuBackendFrame();
		R_RendererMetrics_BeginGpuTimer(RENDERER_GPU_TIMER_3D);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		R_RendererMetrics_EndGpuTimer();
		R_RendererMetrics_EndGpuBackendFrame();
		glFinish();
		tr.frameCount++;
	}
	renderGpuFrameTiming_s timing;
	R_RendererMetrics_GetGpuFrameTiming(timing);
	EXPECT_TRUE(timing.supported);
	EXPECT_TRUE(timing.valid) << "resolved " << timing.resolved << " dropped " << timing.dropped;
	EXPECT_EQ(timing.backend, RENDER_GPU_TIMING_OPENGL);
	EXPECT_EQ(timing.latency, 4u);
	EXPECT_GT(timing.elapsedUs, 0u);
	EXPECT_EQ(timing.unavailable, 0u);
	// Mesa's first elapsed-time query reports the time since boot: only counts are checked.
	rendererGpuTimerRecord_s passes;
	R_RendererMetrics_GetGpuTimerRecord(passes);
	EXPECT_TRUE(passes.valid);
	EXPECT_EQ(passes.passCount[RENDERER_GPU_TIMER_3D], 1);
	EXPECT_EQ(passes.dropped, 0);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	scope.Common().Clear();
	EXPECT_TRUE(RendererGpuTimer_RunSelfTest());
	EXPECT_TRUE(scope.Printed("RendererGpuTimer self-test passed (timestamp pair queued, immediateReady="))
	    << scope.Common().Output();
	EXPECT_TRUE(scope.Printed(", waits=0)\n"));
	// The device shutdown deletes every query name while the context is still there.
	tr.ShutdownOpenGL();
	R_RendererMetrics_GetGpuFrameTiming(timing);
	EXPECT_FALSE(timing.supported);
}

// The screen's colours (blue, green, red bytes) at points, from Xvfb's dump of its screen.
std::string ScreenColours(const std::vector<std::pair<int, int>> &points) {
	const char *fbdir = std::getenv("VELMOR_XVFB_FBDIR");
	if (fbdir == nullptr) {
		return "no VELMOR_XVFB_FBDIR: run under run-with-xvfb.sh";
	}
	std::vector<std::string> args = {std::string(fbdir) + "/Xvfb_screen0"};
	for (const auto &p : points) {
		args.push_back(std::to_string(p.first));
		args.push_back(std::to_string(p.second));
	}
	const std::string words =
	    RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/display/xwd_pixels.py", args).out;
	std::string out;
	for (size_t at = 0; at + 8 <= words.size(); at += 9) {
		out += words.substr(at, 6) + " ";
	}
	return out;
}

void Frame() {
	tr.BeginFrame(glConfig.windowWidth, glConfig.windowHeight);
	tr.EndFrame(nullptr, nullptr);
}

// Whole frames through the render system on the real context: the clear by r_clear, the swap with
// its presentation record and input timing, the statistics lines and the metrics.
void FrameScenario(DeviceScope &scope) {
	cvarSystem->SetCVarBool("r_hiddenWindow", false);
	cvarSystem->SetCVarBool("r_fullscreen", false);
	cvarSystem->SetCVarString("r_clear", "0 1 0");
	char error[256] = {};
	ASSERT_TRUE(StrictBringUp(error, sizeof(error))) << error << scope.Common().Output();
	kaRenderSystem *savedRenderSystem = renderSystem;
	renderSystem = &tr;
	renderWindowState_s window{};
	const renderWindowServices_s *services = Sys_GetRenderWindowServices();
	// The X server maps the window when it gets to it: a loaded machine may take seconds.
	for (int i = 0; i < 3000 && !(services->QueryWindowState(&window) && !window.hidden); i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_FALSE(window.hidden);
	// Without a window manager the window may sit in the screen's corner: outside is right and below.
	const int x = window.x, y = window.y, w = window.logicalWidth, h = window.logicalHeight;
	ASSERT_LT(x + w, 1280);
	ASSERT_LT(y + h, 1024);
	const std::vector<std::pair<int, int>> points = {{x, y},         {x + w - 1, y + h - 1}, {x + w / 2, y + h / 2},
	                                                 {x + w, y},     {x + w, y + h - 1},     {x, y + h}};
	const auto shows = [&](const std::string &inside) {
		const std::string want = inside + " " + inside + " " + inside + " 000000 000000 000000 ";
		std::string got;
		for (int i = 0; i < 1500 && (got = ScreenColours(points)) != want; i++) {
			glFinish();
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		return got == want ? std::string("ok") : got;
	};

	renderDisplayPresentation_t before;
	R_GetDisplayPresentation(&before);
	EXPECT_EQ(before.generation, 1u);
	EXPECT_EQ(before.available, 1u);
	EXPECT_EQ(before.valid, 3u);
	EXPECT_EQ(before.parameter, -1);
	GLint samples = -1;
	glGetIntegerv(GL_SAMPLES, &samples);
	EXPECT_EQ(before.samples, samples);

	cvarSystem->SetCVarInteger("r_rendererMetrics", 1);
	scope.Common().Clear();
	const int firstFrame = tr.frameCount + 1;
	Frame();
	glFinish();
	EXPECT_EQ(shows("00ff00"), "ok");
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	// r_clear 0 leaves the back buffer as it was: blue drawn by hand stays.
	cvarSystem->SetCVarString("r_clear", "0");
	glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	Frame();
	glFinish();
	EXPECT_EQ(shows("ff0000"), "ok");

	// One begin and one end in the metrics per frame; after the toggle the current slot holds the
	// frame before the one just completed.
	for (int i = 0; i < 59; i++) {
		Frame();
		rendererMetricsFrame_s metrics;
		R_RendererMetrics_GetFrame(metrics);
		EXPECT_EQ(metrics.frame, tr.frameCount - 1);
		EXPECT_EQ(metrics.commands[RENDERER_METRICS_CMD_SET_BUFFER], 1);
		EXPECT_EQ(metrics.commands[RENDERER_METRICS_CMD_SWAP], 1);
	}
	const std::string out = scope.Common().Output();
	size_t summaries = 0;
	for (size_t at = out.find("rendererMetrics summary"); at != std::string::npos;
	     at = out.find("rendererMetrics summary", at + 1)) {
		summaries++;
	}
	EXPECT_EQ(summaries, 2u) << out;
	EXPECT_EQ(tr.frameCount, firstFrame + 60);

	renderDisplayPresentation_t after;
	R_GetDisplayPresentation(&after);
	EXPECT_EQ(after.generation, 1u);
	EXPECT_EQ(after.available, 1u);
	EXPECT_EQ(after.valid, 3u);
	EXPECT_EQ(after.submitted - before.submitted, 61u);
	EXPECT_EQ(after.presented - before.presented, 61u);
	EXPECT_EQ(after.submitted, after.presented);
	cvarSystem->SetCVarInteger("r_rendererMetrics", 0);

	// The statistics lines print in their formats.
	scope.Common().Clear();
	for (const char *name : {"r_showAlloc", "r_showDefs", "r_showMemory", "r_showCull"}) {
		cvarSystem->SetCVarString(name, "1");
	}
	Frame();
	for (const char *name : {"r_showAlloc", "r_showDefs", "r_showMemory", "r_showCull"}) {
		cvarSystem->SetCVarString(name, "0");
	}
	for (const char *line : {"alloc:0 free:0\n", "viewEntities:0  shadowEntities:0  viewLights:0\n", "frameData: ",
	                         "0 sin 0 sclip  0 sout 0 bin 0 bout\n"}) {
		EXPECT_TRUE(scope.Printed(line)) << line << scope.Common().Output();
	}

	// A flash press before a presented swap is timed, and the clocks are cleared after.
	velMor_ResetPresentationLatencyStats();
	Usercmd_ArmLatencyFlash();
	Usercmd_NoteLatencyFlashDrawn();
	Frame();
	EXPECT_EQ(tr.swapClock, 0.0);
	EXPECT_EQ(tr.frameInputClocks[1], 0.0);
	scope.Common().Clear();
	velMor_PrintPresentationLatencyStats("");
	EXPECT_TRUE(scope.Printed("flashes=1 ")) << scope.Common().Output();

	renderSystem = savedRenderSystem;
}

// Pillow's view of a TGA: its size and the distinct pixels, as "W H r,g,b,a ...".
std::string PillowPixels(const std::string &path) {
	const char *script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGBA")
print(im.size[0], im.size[1], " ".join(sorted(",".join(str(c) for c in p) for p in set(im.getdata()))))
)";
	const std::vector<std::string> lines = PythonLines(script, {path});
	return lines.empty() ? std::string() : lines[0];
}

// Captures on the real context: a file capture of the cleared frame, refused sizes and the save
// preview read through a fenced pixel buffer.
void CaptureScenario(DeviceScope &scope) {
	cvarSystem->SetCVarString("r_clear", "0 1 0");
	char error[256] = {};
	ASSERT_TRUE(StrictBringUp(error, sizeof(error))) << error << scope.Common().Output();
	kaRenderSystem *savedRenderSystem = renderSystem;
	renderSystem = &tr;
	ScopedTempDir tmp("capture");
	const std::string save = tmp.Path() + "/save";
	std::filesystem::create_directories(save + "/base");
	kaFileSystemLocal::fs_savepath.SetString(save.c_str());
	kaFileSystemLocal fsl;
	searchNode_t *node = new searchNode_t;
	node->dir = new directory_t;
	node->dir->path = save.c_str();
	node->dir->gameDir = "base";
	fsl.AppendSearchNode(node);
	fsl.SetActiveGameDir("base");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fsl;
	const int w = glConfig.windowWidth, h = glConfig.windowHeight;

	tr.BeginFrame(w, h);
	tr.CaptureRenderToFile("shot.tga", true);
	tr.EndFrame(nullptr, nullptr);
	EXPECT_EQ(PillowPixels(save + "/base/shot.tga"), std::to_string(w) + " " + std::to_string(h) + " 0,255,0,255");

	tr.BeginFrame(w, h);
	for (const renderCropRect_t &crop : {renderCropRect_t{0, 0, 16385, 16}, renderCropRect_t{0, 0, 8192, 4097}}) {
		tr.renderCrops[0] = crop;
		scope.Common().Clear();
		tr.CaptureRenderToFile("big.tga", true);
		EXPECT_EQ(scope.Common().WarningLines(), "CaptureRenderToFile: invalid source dimensions " +
		                                             std::to_string(crop.width) + " x " + std::to_string(crop.height) +
		                                             "\n");
	}
	tr.renderCrops[0] = {0, 0, w, h};
	tr.EndFrame(nullptr, nullptr);
	EXPECT_FALSE(std::filesystem::exists(save + "/base/big.tga"));

	ASSERT_TRUE(tr.BeginSavePreview());
	EXPECT_FALSE(tr.BeginSavePreview()); // one at a time
	EXPECT_EQ(tr.PollSavePreview("savegames/preview.tga"), 0);
	EXPECT_EQ(tr.PollSavePreview("savegames/preview.tga"), 0);
	int result = 0;
	for (int i = 0; i < 100 && result == 0; i++) {
		Frame();
		result = tr.PollSavePreview("savegames/preview.tga");
	}
	EXPECT_EQ(result, 1);
	EXPECT_EQ(PillowPixels(save + "/base/savegames/preview.tga"), "320 240 0,255,0,255");
	EXPECT_TRUE(tr.BeginSavePreview());
	tr.CancelSavePreview();
	EXPECT_EQ(tr.PollSavePreview("savegames/other.tga"), -1);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	fileSystem = savedFileSystem;
	renderSystem = savedRenderSystem;
}

} // namespace

int WindowWidth() {
	renderWindowState_s window{};
	EXPECT_TRUE(Sys_GetRenderWindowServices()->QueryWindowState(&window));
	return window.logicalWidth;
}

// The material resource table as the device bring-up leaves it: initialised from the probed
// capabilities, with texture arrays only where the probe found them and twelve units.
void ExpectMaterialTableFromProbe() {
	const materialResourceTableStats_s &s = *R_MaterialResourceTable_Stats();
	const renderBackendCaps_s &caps = glConfig.backendCaps;
	const int units = caps.maxTextureImageUnits > 0 ? caps.maxTextureImageUnits : caps.maxTextureUnits;
	EXPECT_TRUE(s.initialized);
	EXPECT_EQ(s.available, glConfig.featureSet.scenePackets);
	EXPECT_STREQ(s.status, glConfig.featureSet.scenePackets ? "ready" : "scene packets unavailable");
	EXPECT_EQ(s.textureArraysEnabled, glConfig.featureSet.modern && caps.textureArray && units > 11);
	EXPECT_FALSE(s.bindlessAvailable); // llvmpipe offers no bindless textures
}

// One frame of one material with one loaded stage image; the handle of its binding.
uint64_t PrepareOneMaterialFrame(kaMaterial &material, kaImage &) {
	scenePacketMaterialRecord_s record;
	std::memset(&record, 0, sizeof(record));
	record.material = &material;
	record.materialClass = RMC_OPAQUE;
	materialResourceFrameSource_s source{&record, 1, nullptr, 0};
	R_MaterialResourceTable_PrepareFrameFromSource(source);
	const materialResourceTableRecord_s *r = R_MaterialResourceTable_RecordForIndex(0);
	return r != nullptr && r->bindingCount > 0 ? r->bindings[0].resourceHandle : 0;
}

// The strict operations on the real window layer: the first display, a transition, refusals that
// change nothing, a full restart the display cannot grant and the one that restores the device.
void StrictScenario(DeviceScope &scope) {
	static shaderStage_t tableStage; // zeroed: an ambient stage without blending
	// The host in its built-in form, as the full vid_restart boots it again.
	R_RendererModule_SetBuiltinRenderer(true);
	renderModelManager = &localModelManager;
	r_initialRendererDevicePending = true;
	char detail[256] = "stale";
	renderWindowRequest_s request = HiddenRequest(640, 480, 3);
	EXPECT_FALSE(R_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Requested display samples or refresh rate are invalid");
	request = HiddenRequest(640, 480, 0);
	request.refreshRate = -1;
	EXPECT_FALSE(R_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Requested display samples or refresh rate are invalid");
	request = HiddenRequest(640, 480, 0);
	request.fullscreen = true;
	EXPECT_FALSE(R_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Requested display policy is invalid");
	EXPECT_FALSE(glConfig.isInitialized);
	EXPECT_FALSE(R_IsRecoverableRendererRestart());

	request = HiddenRequest(640, 480, 0);
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << scope.Common().Output();
	EXPECT_STREQ(detail, "");
	EXPECT_TRUE(glConfig.isInitialized);
	EXPECT_FALSE(R_IsRecoverableRendererRestart());
	EXPECT_EQ(R_GetRecoverableWindowRequest(), nullptr);
	EXPECT_EQ(WindowWidth(), 640);
	EXPECT_EQ(tr.GetVideoRestartCount(), 0);
	EXPECT_FALSE(R_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Strict initial display requires an initialized renderer before its first device or world");
	ExpectMaterialTableFromProbe();
	kaImage stageImage("textures/table");
	stageImage.texnum = 1;
	kaMaterial tableMaterial;
	tableMaterial.stages = &tableStage;
	tableMaterial.stageCount = tableMaterial.ambientStageCount = 1;
	tableStage.texture.image = &stageImage;
	// Without scene packets the table adds no records, and so hands out no handle.
	const bool packets = R_MaterialResourceTable_Stats()->available;
	const uint64_t handle = PrepareOneMaterialFrame(tableMaterial, stageImage);
	EXPECT_EQ(handle != 0, packets);
	EXPECT_EQ(R_MaterialResourceTable_ResolveTextureResource(handle) != nullptr, packets);

	// In place: same context, new size, no restart counted.
	const int generation = tr.glContextGeneration;
	request = HiddenRequest(800, 600, 0);
	ASSERT_TRUE(R_TryDisplayTransition(&request, detail, sizeof(detail))) << detail;
	EXPECT_EQ(WindowWidth(), 800);
	EXPECT_EQ(tr.glContextGeneration, generation);
	EXPECT_EQ(tr.GetVideoRestartCount(), 0);
	request = HiddenRequest(800, 600, 4);
	EXPECT_FALSE(R_TryDisplayTransition(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "The requested window samples need a new device");
	EXPECT_TRUE(glConfig.isInitialized);

	// A queued command blocks a restart and nothing is touched.
	static_cast<emptyCommand_t *>(R_GetCommandBuffer(sizeof(emptyCommand_t)))->commandId = BECMD_NOP;
	request = HiddenRequest(640, 480, 0);
	EXPECT_FALSE(R_TryFullVidRestart(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Renderer commands must be submitted before restarting");
	EXPECT_TRUE(glConfig.isInitialized);
	EXPECT_EQ(tr.glContextGeneration, generation);
	R_ClearCommandChain();

	// No visual carries 8 samples: the device stays down, one failure is on record.
	renderDisplayPresentation_t before;
	R_GetDisplayPresentation(&before);
	request = HiddenRequest(640, 480, 8);
	EXPECT_FALSE(R_TryFullVidRestart(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Unable to initialize OpenGL");
	EXPECT_FALSE(glConfig.isInitialized);
	EXPECT_TRUE(r_recoverableRendererRestore);
	EXPECT_FALSE(R_IsRecoverableRendererRestart());
	renderDisplayPresentation_t after;
	R_GetDisplayPresentation(&after);
	EXPECT_EQ(after.failures, before.failures + 1);
	EXPECT_EQ(after.outcome, static_cast<uint32_t>(RDO_RESTART_FAILED));
	request = HiddenRequest(640, 480, 0);
	EXPECT_FALSE(R_TryInitializeDisplay(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "Strict initial display requires an initialized renderer before its first device or world");
	EXPECT_FALSE(R_TryDisplayTransition(&request, detail, sizeof(detail)));
	EXPECT_STREQ(detail, "A display transition requires a running renderer with its commands submitted");

	ASSERT_TRUE(R_TryFullVidRestart(&request, detail, sizeof(detail))) << detail << scope.Common().Output();
	EXPECT_TRUE(glConfig.isInitialized);
	EXPECT_FALSE(r_recoverableRendererRestore);
	EXPECT_EQ(tr.GetVideoRestartCount(), 1);
	EXPECT_GT(tr.glContextGeneration, generation);
	EXPECT_EQ(WindowWidth(), 640);
	// The restarted device's table: a handle from before the restart names nothing in any frame.
	ExpectMaterialTableFromProbe();
	for (int frame = 0; frame < 3; frame++) {
		EXPECT_EQ(PrepareOneMaterialFrame(tableMaterial, stageImage) != 0, packets);
		EXPECT_EQ(R_MaterialResourceTable_ResolveTextureResource(handle), nullptr) << frame;
	}
	tableMaterial.stages = nullptr;
	tableMaterial.stageCount = tableMaterial.ambientStageCount = 0;

	// The console's restarts: a full one counts, a partial one resizes the running window.
	kaCmdArgs args;
	args.TokenizeString("vid_restart", false);
	R_VidRestart_f(args);
	EXPECT_TRUE(glConfig.isInitialized);
	EXPECT_EQ(tr.GetVideoRestartCount(), 2);
	const int restarted = tr.glContextGeneration;
	cvarSystem->SetCVarInteger("r_windowWidth", 800);
	cvarSystem->SetCVarInteger("r_windowHeight", 600);
	args.TokenizeString("vid_restart PARTIAL windowed", false);
	R_VidRestart_f(args);
	EXPECT_EQ(tr.glContextGeneration, restarted);
	EXPECT_EQ(tr.GetVideoRestartCount(), 3);
	EXPECT_EQ(WindowWidth(), 800);
	renderModelManager = nullptr;
}

TEST(DeviceBringUpChild, Run) {
	const std::string scenario = Scenario();
	if (scenario.empty()) {
		GTEST_SKIP() << "runs only as the child of the bring-up tests";
	}
	DeviceScope scope;
	if (scenario == "compatibility") {
		CompatibilityScenario(scope);
	} else if (scenario == "core") {
		CoreScenario(scope);
	} else if (scenario == "no-dot3") {
		FailureScenario(scope, "Required OpenGL compatibility features are unavailable");
	} else if (scenario == "no-vertex-program") {
		FailureScenario(scope, "Required OpenGL rendering backend is unavailable");
	} else if (scenario == "msaa2") {
		MultisampleScenario(scope, 2);
	} else if (scenario == "msaa16") {
		MultisampleScenario(scope, 16);
	} else if (scenario == "frame") {
		FrameScenario(scope);
	} else if (scenario == "capture") {
		CaptureScenario(scope);
	} else if (scenario == "gpu-timers") {
		GpuTimerScenario(scope);
	} else if (scenario == "strict") {
		StrictScenario(scope);
	} else if (scenario == "legacy-no-dot3") {
		LegacyMissingScenario(scope);
	} else {
		FAIL() << "unknown scenario " << scenario;
	}
}

TEST(DeviceBringUp, StrictDisplayOperationsChangeTheRunningDeviceOrRefuseWithASentence) {
	if (!Scenario().empty()) {
		GTEST_SKIP();
	}
	RunScenario("strict");
}

TEST(DeviceBringUp, StrictBringUpFillsTheDeviceRecordAsTheDriverReportsIt) {
	if (!Scenario().empty()) {
		GTEST_SKIP();
	}
	RunScenario("compatibility");
}

TEST(DeviceBringUp, AForcedTierWithCoreFirstGetsACoreContext) {
	if (!Scenario().empty()) {
		GTEST_SKIP();
	}
	RunScenario("core");
}

TEST(DeviceBringUp, MissingRequiredFeaturesFailWithTheirSentence) {
	if (!Scenario().empty()) {
		GTEST_SKIP();
	}
	// Mesa cannot really drop dot3 and warns so, yet the name leaves both lists, and with it 94
	// other always-on names, multitexture and env_combine among them.
	const int all = ExtensionCount(RunScenario("compatibility"));
	const std::string dot3 = RunScenario("no-dot3", "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_env_dot3");
	EXPECT_NE(dot3.find("extension 'GL_ARB_texture_env_dot3' cannot be disabled"), std::string::npos) << dot3;
	EXPECT_EQ(ExtensionCount(dot3), all - 95);
	EXPECT_EQ(Line(dot3, "HAS "), "HAS 0 0 0 1");
	const std::string vp = RunScenario("no-vertex-program", "MESA_EXTENSION_OVERRIDE=-GL_ARB_vertex_program");
	EXPECT_EQ(ExtensionCount(vp), all - 1);
	EXPECT_EQ(Line(vp, "HAS "), "HAS 1 1 1 0");
	RunScenario("legacy-no-dot3", "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_env_dot3");
}

TEST(DeviceBringUp, GpuFrameTimersResolveFourFramesLaterOnTheRealContext) {
	if (!Scenario().empty()) {
		GTEST_SKIP();
	}
	RunScenario("gpu-timers");
}

TEST(DeviceBringUp, AMultisampledWindowIsGrantedOrRefusedAsTheDisplayCan) {
	if (!Scenario().empty()) {
		GTEST_SKIP();
	}
	RunScenario("msaa16");
#if DISPLAY_TESTS_ASAN
	// Mesa's software driver keeps a multisampled window's buffers after the window is gone, and
	// the leak check would report them; the granted count is checked in the plain build.
	GTEST_SKIP() << "the multisampled window leaks inside Mesa";
#endif
	RunScenario("msaa2");
}

TEST(DeviceBringUp, FramesClearPresentAndReportOnTheRealContext) {
	if (!Scenario().empty()) {
		GTEST_SKIP();
	}
	RunScenario("frame");
}

TEST(DeviceBringUp, CapturesAndTheSavePreviewReadTheClearedFrameOnTheRealContext) {
	if (!Scenario().empty()) {
		GTEST_SKIP();
	}
	RunScenario("capture");
}

}  // namespace VELMOR_FILE_SCOPE
