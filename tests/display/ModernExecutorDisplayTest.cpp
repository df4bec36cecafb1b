// The modern executor's start-up and shutdown on Mesa's llvmpipe (GL 4.5 compatibility): every
// object with the size and label GL reports, both programs of its own with their locations and
// units, the GPU-driven objects following the validation compute program, the failure branches
// (GL entry points swapped for hooks, capabilities edited), a second start-up that leaks nothing,
// and a shutdown that deletes every object and stops the neighbours in order.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/executor/ExecutorPrograms.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs the executor's start-up and shutdown on a live GL context and compares the globals it
// leaves behind with what GL itself reports. The parent test launches the child test, which runs
// only when this environment variable is set, brings up one device and passes through four checks
// in a fixed order. The checks share that context, the executor's global names and the captured
// console output, so the state one check leaves is the state the next one starts from. Each check
// starts the executor again before looking at it, and any hook it installs is taken out as soon as
// the call under test returns.
const char executorScenario[] = "VELMOR_MODERN_EXECUTOR_SCENARIO";

// Names reported by the observer during shutdown, in call order. It lives at file scope because
// the observer lambda captures nothing, and it has to be cleared before each recording.
std::vector<std::string> neighbours;

// An object without a label gives an empty string, so a missing label fails the comparison instead
// of matching. The length GL returns leaves out the terminator, and a label longer than 127
// characters would be cut.
std::string Label(GLenum identifier, GLuint name) {
	char label[128] = {};
	GLsizei length = 0;
	glGetObjectLabel(identifier, name, sizeof(label), &length, label);
	return std::string(label, size_t(length));
}

// The size stays -1 when GL rejects the name, which no expected size equals.
GLint BufferSize(GLuint name) {
	GLint size = -1;
	glGetNamedBufferParameteriv(name, GL_BUFFER_SIZE, &size);
	return size;
}

// The buffer names GL holds among the first few thousand.
std::set<GLuint> LiveBuffers() {
	// glIsBuffer is true only for a name that has become a buffer object, so a name merely
	// reserved by glGenBuffers is not counted. A buffer with a name of 4096 or more would go
	// unseen.
	std::set<GLuint> live;
	for (GLuint name = 1; name < 4096; name++) {
		if (glIsBuffer(name)) {
			live.insert(name);
		}
	}
	return live;
}

// Uses the device's real capabilities. The checks call it while the executor is already running,
// so it also exercises a restart without a shutdown in between.
void Init() { R_ModernGLExecutor_Init(glConfig.backendCaps, glConfig.featureSet); }

// Checks a normal start-up object by object, then repeats the start-up to look for leaks. The
// output is cleared first because the later searches for failure messages must see only what this
// start-up printed.
void EveryObjectExistsWithItsSizeAndLabel(FakeCommon &common) {
	common.Clear();
	Init();
	const modernGLExecutorStats_s &s = R_ModernGLExecutor_Stats();
	ASSERT_STREQ(s.status, "available");
	EXPECT_TRUE(rg_modernGLExecutorInitialized && rg_modernGLExecutorAvailable);
	EXPECT_TRUE(rg_modernGLExecutorLowOverheadReady);
	EXPECT_TRUE(rg_modernGLExecutorVertexBindingReady);
	EXPECT_TRUE(rg_modernGLExecutorGpuDrivenReady);
	EXPECT_STREQ(R_GLStateCache_Stats().last, "modern executor init");
	EXPECT_EQ(rg_modernGLExecutorShaderStorageAlignment, 16);
	EXPECT_EQ(common.Output().find("GPU-driven resources unavailable"), std::string::npos);

	// The names are copied here, so the table has to be built after the start-up. Sizes are
	// compared exactly: a change to what a buffer holds must be matched in this table.
	const struct {
		GLuint name;
		GLint bytes;
		const char *label;
	} buffers[] = {
	    {rg_modernGLExecutorFrameUBO, 64, "ModernGLExecutor frame constants UBO"},
	    {rg_modernGLExecutorSceneSSBO, 327680, "ModernGLExecutor scene SSBO"},
	    {rg_modernGLExecutorIndirectBuffer, 81920, "ModernGLExecutor indirect commands"},
	    {rg_modernGLExecutorDrawRecordSSBO, 851968, "ModernGLExecutor draw records"},
	    {rg_modernGLExecutorDrawRecordIndexBuffer, 16384, "ModernGLExecutor draw record indices"},
	    {rg_modernGLExecutorBucketSSBO, 131072, "ModernGLExecutor indirect buckets"},
	    {rg_modernGLExecutorValidationSSBO, 48, "ModernGLExecutor validation SSBO"},
	};
	for (const auto &b : buffers) {
		SCOPED_TRACE(b.label);
		ASSERT_NE(b.name, 0u);
		EXPECT_TRUE(glIsBuffer(b.name));
		EXPECT_EQ(BufferSize(b.name), b.bytes);
		EXPECT_EQ(Label(GL_BUFFER, b.name), b.label);
		GLint usage = 0;
		glGetNamedBufferParameteriv(b.name, GL_BUFFER_USAGE, &usage);
		EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
	}
	// The frame constants and the validation counters start zeroed.
	for (GLuint name : {rg_modernGLExecutorFrameUBO, rg_modernGLExecutorValidationSSBO}) {
		// Prefilled with 0xff so that a read which writes nothing cannot pass as zeroed. For the
		// frame constants all 64 bytes must come back as 0.
		std::vector<uint8_t> bytes(size_t(BufferSize(name)), 0xff);
		glGetNamedBufferSubData(name, 0, GLsizeiptr(bytes.size()), bytes.data());
		EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), GLint(bytes.size()));
	}
	EXPECT_TRUE(glIsVertexArray(rg_modernGLExecutorVAO));
	EXPECT_EQ(Label(GL_VERTEX_ARRAY, rg_modernGLExecutorVAO), "ModernGLExecutor starter VAO");
	EXPECT_EQ(Label(GL_SAMPLER, rg_modernGLExecutorLowOverheadSampler), "ModernGLExecutor low-overhead sampler");
	GLint filter = 0, wrap = 0;
	glGetSamplerParameteriv(rg_modernGLExecutorLowOverheadSampler, GL_TEXTURE_MIN_FILTER, &filter);
	glGetSamplerParameteriv(rg_modernGLExecutorLowOverheadSampler, GL_TEXTURE_WRAP_T, &wrap);
	EXPECT_EQ(filter, GL_LINEAR);
	EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
	EXPECT_EQ(s.modernLowOverhead.samplerDSA[0], 1);
	EXPECT_EQ(s.modernLowOverhead.samplerDSA[1], 4);
	EXPECT_EQ(Label(GL_FRAMEBUFFER, rg_modernGLExecutorGBufferFBO), "ModernGLExecutor G-buffer MRT");
	EXPECT_EQ(Label(GL_FRAMEBUFFER, rg_modernGLExecutorHiZFBO), "ModernGLExecutor Hi-Z reduce");
	EXPECT_EQ(Label(GL_PROGRAM, rg_modernGLExecutorComputeProgram), "ModernGLExecutor compute validation");

	ASSERT_NE(rg_modernGLLinearFogBlendProgram, 0u);
	EXPECT_EQ(Label(GL_PROGRAM, rg_modernGLLinearFogBlendProgram), "ModernGLExecutor exact linear fog/blend");
	EXPECT_GE(rg_modernGLLinearFogBlendMVP, 0);
	EXPECT_GE(rg_modernGLLinearFogBlendMode, 0);
	// Zero attached shaders shows they were detached after linking, which lets GL free them once
	// they are deleted. Starting at -1 keeps a failed query from looking like that result.
	GLint shaders = -1;
	glGetProgramiv(rg_modernGLLinearFogBlendProgram, GL_ATTACHED_SHADERS, &shaders);
	EXPECT_EQ(shaders, 0);

	ASSERT_NE(rg_modernClassicProgram, 0u);
	EXPECT_EQ(Label(GL_PROGRAM, rg_modernClassicProgram), "Modern classic encoded interactions");
	EXPECT_GE(rg_modernClassicMVP, 0);
	EXPECT_EQ(rg_modernClassicParams, glGetUniformLocation(rg_modernClassicProgram, "uClassicParams[0]"));
	// GL gives a location only to a uniform the linker kept active, so this also shows that the
	// program really uses it.
	EXPECT_GE(glGetUniformLocation(rg_modernClassicProgram, "uFrameJitter"), 0);
	// The position in this list is the texture unit the sampler must hold: uDiffuse, at index 3,
	// must read unit 3.
	const char *samplers[6] = {"uBump", "uFalloff", "uProjection", "uDiffuse", "uSpecular", "uNormalizationCube"};
	for (int unit = 0; unit < 6; unit++) {
		SCOPED_TRACE(samplers[unit]);
		const GLint location = glGetUniformLocation(rg_modernClassicProgram, samplers[unit]);
		ASSERT_GE(location, 0);
		GLint value = -1;
		glGetUniformiv(rg_modernClassicProgram, location, &value);
		EXPECT_EQ(value, unit);
	}
	// Fixed locations that the vertex streams have to agree with. An attribute the linker dropped
	// reports -1 and fails here too.
	const struct {
		const char *name;
		GLint location;
	} attributes[] = {{"attr_Position", 0}, {"attr_Color", 3},     {"attr_TexCoord0", 8},
	                  {"attr_Tangent0", 9}, {"attr_Tangent1", 10}, {"attr_Normal", 11}};
	for (const auto &a : attributes) {
		EXPECT_EQ(glGetAttribLocation(rg_modernClassicProgram, a.name), a.location) << a.name;
	}
	// The auxiliary programs all link, with every location they read.
	EXPECT_EQ(common.Output().find("unavailable"), std::string::npos) << common.Output();
	// The compute compile failure message names GL43 but does not contain the word "unavailable",
	// so the search above would miss it.
	EXPECT_EQ(common.Output().find("GL43"), std::string::npos) << common.Output();
	const struct {
		GLuint program;
		const char *label;
		// A reference to the executor's own location record. Only the first `textures` entries of
		// its texture array are checked: three for the visible composite and one for each of the
		// others.
		const modernGLFullscreenProgramLocations_s &locations;
		int textures;
	} auxiliary[] = {
	    {rg_modernGLExecutorDepthOverlayProgram, "ModernGLExecutor depth debug overlay",
	     rg_modernGLExecutorDepthOverlayLocations, 1},
	    {rg_modernGLExecutorGBufferOverlayProgram, "ModernGLExecutor G-buffer debug overlay",
	     rg_modernGLExecutorGBufferOverlayLocations, 1},
	    {rg_modernGLExecutorDeferredOverlayProgram, "ModernGLExecutor deferred resolve debug overlay",
	     rg_modernGLExecutorDeferredOverlayLocations, 1},
	    {rg_modernGLExecutorVisibleCompositeProgram, "ModernGLExecutor visible composite",
	     rg_modernGLExecutorVisibleCompositeLocations, 3},
	    {rg_modernGLExecutorHiZReduceProgram, "ModernGLExecutor Hi-Z max-depth reduce",
	     rg_modernGLExecutorHiZReduceLocations, 1},
	};
	for (const auto &a : auxiliary) {
		SCOPED_TRACE(a.label);
		ASSERT_NE(a.program, 0u);
		EXPECT_EQ(Label(GL_PROGRAM, a.program), a.label);
		for (int i = 0; i < a.textures; i++) {
			EXPECT_GE(a.locations.texture[i], 0) << i;
		}
		EXPECT_GE(a.locations.params, 0);
		GLint shaders = -1;
		glGetProgramiv(a.program, GL_ATTACHED_SHADERS, &shaders);
		EXPECT_EQ(shaders, 0);
	}
	for (GLint location : {rg_modernGLExecutorComputeRecordCountLocation, rg_modernGLExecutorComputeBucketCountLocation,
	                       rg_modernGLExecutorComputeCommandCapacityLocation,
	                       rg_modernGLExecutorComputeHiZTextureLocation, rg_modernGLExecutorComputeHiZParamsLocation}) {
		EXPECT_GE(location, 0);
	}
	// GL writes all three dimensions for this query, so the array needs three elements even though
	// only the first is compared.
	GLint groupSize[3] = {};
	glGetProgramiv(rg_modernGLExecutorComputeProgram, GL_COMPUTE_WORK_GROUP_SIZE, groupSize);
	EXPECT_EQ(groupSize[0], 64);

	// A second start-up makes its objects anew and leaks none of the first.
	const std::set<GLuint> before = LiveBuffers();
	Init();
	EXPECT_STREQ(s.status, "available");
	// Counts are compared rather than names, since GL may hand a freed name out again or choose a
	// new one.
	EXPECT_EQ(LiveBuffers().size(), before.size());
	// GL holds an error until it is read, so this one call also covers the queries made earlier in
	// the check, unless something in between has read it.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The GPU-driven objects follow the validation program: without it they are all destroyed, once.
void WithoutTheComputeProgramTheGpuDrivenObjectsAreGone(FakeCommon &common) {
	const std::set<GLuint> baseline = LiveBuffers();
	common.Clear();
	// The version line is valid and the next line is not GLSL, so the failure comes from compiling
	// and the executor takes its own error path.
	rg_modernGLExecutorComputeSourceOverride = "#version 430\nnot glsl\n";
	Init();
	// Reset before the first assertion. ASSERT_STREQ returns from the function on failure, and an
	// override left in place would break every later start-up.
	rg_modernGLExecutorComputeSourceOverride = nullptr;
	EXPECT_NE(common.Output().find("Modern GL executor: GL43 compute validation shader compile failed: "),
	          std::string::npos);
	// Losing the compute program costs only the GPU-driven part; the executor as a whole still has
	// to start.
	ASSERT_STREQ(R_ModernGLExecutor_Stats().status, "available");
	EXPECT_FALSE(rg_modernGLExecutorGpuDrivenReady);
	for (GLuint name : {rg_modernGLExecutorSceneSSBO, rg_modernGLExecutorIndirectBuffer, rg_modernGLExecutorDrawRecordSSBO,
	                    rg_modernGLExecutorDrawRecordIndexBuffer, rg_modernGLExecutorBucketSSBO,
	                    rg_modernGLExecutorValidationSSBO, rg_modernGLExecutorComputeProgram}) {
		EXPECT_EQ(name, 0u);
	}
	const std::string message =
	    "Modern GL executor: GL43 GPU-driven resources unavailable, keeping GL3 submit bridge active\n";
	const std::string out = common.Output();
	ASSERT_NE(out.find(message), std::string::npos);
	// The second search begins one character after the first match, so a message printed twice is
	// found and fails the check.
	EXPECT_EQ(out.find(message, out.find(message) + 1), std::string::npos);
	// The baseline was counted with the GPU-driven buffers alive, so the count may fall but must
	// not grow.
	EXPECT_LE(LiveBuffers().size(), baseline.size());
}

// Stands in for glGenVertexArrays, which GLEW exposes as an assignable function pointer; the
// signature and calling convention must match it. Zero is never a usable vertex array name, so the
// executor sees a failed creation.
void GLAPIENTRY ZeroVertexArrays(GLsizei n, GLuint *names) {
	for (GLsizei i = 0; i < n; i++) {
		names[i] = 0;
	}
}

// Each row edits copies of the capabilities and features or installs a hook, starts the executor
// once and compares the status, the flags and the printed message. glConfig itself is not edited,
// so the closing start-up gets the real values again.
void FailureBranches(FakeCommon &common) {
	const renderBackendCaps_s real = glConfig.backendCaps;
	const renderFeatureSet_s features = glConfig.featureSet;
	// Counted in the state the preceding check leaves: the executor available but without its
	// GPU-driven buffers. A failed start-up that kept those buffers would therefore exceed it.
	const std::set<GLuint> baseline = LiveBuffers();
	const struct {
		const char *name;
		void (*edit)(renderBackendCaps_s &, renderFeatureSet_s &);
		const char *status;
		const char *message;
		// Compared only in rows whose status is "available"; in the other rows the values have no
		// effect.
		bool lowOverhead, vertexBinding;
		// Rows that leave this out expect no GPU-driven objects. Unlike the two flags before it,
		// it is checked in every row.
		bool gpuDriven = false;
	} rows[] = {
	    {"no VAO capability", [](renderBackendCaps_s &c, renderFeatureSet_s &) { c.vao = false; }, "unavailable",
	     nullptr, true, false},
	    {"a VAO name of 0",
	     [](renderBackendCaps_s &, renderFeatureSet_s &) { glGenVertexArrays = ZeroVertexArrays; },
	     "object-create-failed", nullptr, false, false},
	    {"a library that does not become ready",
	     [](renderBackendCaps_s &, renderFeatureSet_s &) {
		     // Spoils the vertex text of the MGSP_GUI kind alone: one program that cannot compile
		     // is enough to make the whole library unavailable.
		     rg_modernGLShaderLibraryTextHook = [](int, int kind, std::string &vertex, std::string &) {
			     if (kind == MGSP_GUI) {
				     vertex = "not glsl";
			     }
		     };
	     },
	     "shader-library-unavailable", nullptr, false, false},
	    {"low overhead asked without DSA", [](renderBackendCaps_s &c, renderFeatureSet_s &) { c.directStateAccess = false; },
	     "available", "Modern GL executor: GL45 low-overhead DSA/multi-bind path unavailable, keeping bind-based path active\n",
	     false, true, true},
	    // The validation program builds: only the missing capability keeps the objects away.
	    {"no compute capability",
	     [](renderBackendCaps_s &c, renderFeatureSet_s &) {
		     c.computeShader = false;
	     },
	     "available", "Modern GL executor: GL43 GPU-driven resources unavailable, keeping GL3 submit bridge active\n",
	     true, true},
	    {"GL 4.2 keeps vertex binding off",
	     [](renderBackendCaps_s &c, renderFeatureSet_s &) {
		     // Separate vertex attribute binding became core in GL 4.3, so 4.2 falls just short.
		     // The row still expects the low-overhead and GPU-driven parts, as their capability
		     // flags are left alone.
		     c.majorVersion = 4;
		     c.minorVersion = 2;
	     },
	     "available", nullptr, true, false, true},
	};
	const auto savedGenVertexArrays = glGenVertexArrays;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		renderBackendCaps_s caps = real;
		renderFeatureSet_s f = features;
		row.edit(caps, f);
		common.Clear();
		R_ModernGLExecutor_Init(caps, f);
		// Both hooks are undone after every row, whether or not the row set them. Otherwise the
		// zero-name hook would also fail the rows that follow it.
		glGenVertexArrays = savedGenVertexArrays;
		rg_modernGLShaderLibraryTextHook = nullptr;
		EXPECT_EQ(rg_modernGLExecutorGpuDrivenReady, row.gpuDriven);
		// The scene buffer stands for the whole GPU-driven set: its name must be non-zero exactly
		// when the set is expected.
		EXPECT_EQ(rg_modernGLExecutorSceneSSBO != 0, row.gpuDriven);
		EXPECT_STREQ(R_ModernGLExecutor_Stats().status, row.status);
		const bool available = std::string(row.status) == "available";
		EXPECT_EQ(rg_modernGLExecutorAvailable, available);
		if (!available) {
			for (GLuint name : {rg_modernGLExecutorVAO, rg_modernGLExecutorFrameUBO, rg_modernGLExecutorGBufferFBO,
			                    rg_modernGLExecutorHiZFBO, rg_modernGLExecutorLowOverheadSampler,
			                    rg_modernGLLinearFogBlendProgram, rg_modernClassicProgram}) {
				EXPECT_EQ(name, 0u);
			}
			EXPECT_LE(LiveBuffers().size(), baseline.size()) << "everything made is deleted";
		} else {
			EXPECT_EQ(rg_modernGLExecutorLowOverheadReady, row.lowOverhead);
			EXPECT_EQ(rg_modernGLExecutorVertexBindingReady, row.vertexBinding);
		}
		if (row.message != nullptr) {
			EXPECT_NE(common.Output().find(row.message), std::string::npos) << common.Output();
		}
	}
	// A context that supports the library again.
	Init();
	EXPECT_STREQ(R_ModernGLExecutor_Stats().status, "available");
}

// Remembers every name before the shutdown, because the shutdown zeroes the globals and GL could
// not be asked about the old objects afterwards.
void ShutdownDeletesEveryObjectAndStopsTheNeighboursInOrder() {
	Init();
	// Without the GPU-driven objects their names would be 0, and glIsBuffer(0) is false, so the
	// deletion checks below would pass without testing anything.
	ASSERT_TRUE(rg_modernGLExecutorGpuDrivenReady);
	const std::vector<GLuint> buffers = {rg_modernGLExecutorFrameUBO,        rg_modernGLExecutorSceneSSBO,
	                                     rg_modernGLExecutorIndirectBuffer,  rg_modernGLExecutorDrawRecordSSBO,
	                                     rg_modernGLExecutorDrawRecordIndexBuffer, rg_modernGLExecutorBucketSSBO,
	                                     rg_modernGLExecutorValidationSSBO};
	const std::vector<GLuint> programs = {rg_modernGLExecutorComputeProgram, rg_modernGLLinearFogBlendProgram,
	                                      rg_modernClassicProgram};
	const GLuint vao = rg_modernGLExecutorVAO, sampler = rg_modernGLExecutorLowOverheadSampler;
	const GLuint fbos[2] = {rg_modernGLExecutorGBufferFBO, rg_modernGLExecutorHiZFBO};
	neighbours.clear();
	// Installed after the start-up and removed right after the shutdown, so only calls made by the
	// shutdown are recorded.
	rg_modernGLExecutorNeighbourObserver = [](const char *name) { neighbours.push_back(name); };
	R_ModernGLExecutor_Shutdown();
	rg_modernGLExecutorNeighbourObserver = nullptr;
	for (GLuint name : buffers) {
		EXPECT_FALSE(glIsBuffer(name)) << name;
	}
	for (GLuint name : programs) {
		EXPECT_FALSE(glIsProgram(name)) << name;
	}
	EXPECT_FALSE(glIsVertexArray(vao));
	EXPECT_FALSE(glIsSampler(sampler));
	EXPECT_FALSE(glIsFramebuffer(fbos[0]) || glIsFramebuffer(fbos[1]));
	for (GLuint name : {rg_modernGLExecutorVAO, rg_modernGLExecutorFrameUBO, rg_modernGLExecutorSceneSSBO,
	                    rg_modernGLExecutorComputeProgram, rg_modernGLExecutorLowOverheadSampler,
	                    rg_modernGLExecutorGBufferFBO, rg_modernGLLinearFogBlendProgram, rg_modernClassicProgram}) {
		EXPECT_EQ(name, 0u);
	}
	EXPECT_FALSE(rg_modernGLExecutorInitialized || rg_modernGLExecutorAvailable || rg_modernGLExecutorLowOverheadReady ||
	             rg_modernGLExecutorVertexBindingReady || rg_modernGLExecutorGpuDrivenReady);
	const std::vector<std::string> expected = {
	    "R_ModernGLShaderLibrary_Shutdown",   "R_ModernLightImageAtlas_Shutdown", "R_ModernSpecularProbeAtlas_Shutdown",
	    "R_ModernClusteredLighting_Shutdown", "R_ModernShadowPlanner_Shutdown",   "R_GLStateCache_Shutdown",
	};
	// Comparing whole vectors catches a changed order as well as a missing, repeated or extra
	// call.
	EXPECT_EQ(neighbours, expected);
	EXPECT_STREQ(R_ModernGLExecutor_Stats().status, "off");
	EXPECT_FALSE(R_ModernGLShaderLibrary_Stats().available);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A failed ASSERT inside a check returns from that check only, so the later checks and the device
// teardown still run. A failed bring-up returns from here and skips them all.
void Scenario(FakeCommon &common) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// The device's own start-up started the executor.
	EXPECT_STREQ(R_ModernGLExecutor_Stats().status, "available");
	EveryObjectExistsWithItsSizeAndLabel(common);
	WithoutTheComputeProgramTheGpuDrivenObjectsAreGone(common);
	FailureBranches(common);
	ShutdownDeletesEveryObjectAndStopsTheNeighboursInOrder();
	// The preceding check leaves the executor and its neighbours stopped. Starting them again lets
	// the device shutdown meet a running executor, as it would in normal use.
	Init();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

// Skips itself in an ordinary run of the test program. The fake common is created before the
// console systems and so is destroyed after them.
TEST(ModernExecutorDisplayChild, Run) {
	if (std::getenv(executorScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the modern executor test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario(common.fake);
}

TEST(DeviceBringUp, TheModernExecutorStartsAndStopsItsObjectsOnTheRealContext) {
	// The filter string must match the suite and test name of the child above; renaming one means
	// changing the other.
	displaytest::RunChildTest(executorScenario, "1", "ModernExecutorDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
