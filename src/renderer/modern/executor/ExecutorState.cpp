/*
 * Holds the executor's global GL object names, capability flags and statistics, and brings them up
 * and tears them down. Start-up runs a full teardown first, starts the neighbouring render
 * systems, works out which GL paths the driver can serve, then creates objects and programs and
 * finally starts or defers the shader library. Optional parts that fail leave a zero name or a
 * cleared flag, while a failed vertex array, frame buffer object for constants or shader library
 * ends in teardown with a status text. The remaining functions handle skipped frames, drop cached
 * plans and bindings, answer whether the modern visible path is wanted or active, and set up state
 * for tests without real GL objects.
 */
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/VisibleReadiness.h"
#include "renderer/modern/executor/PassOwnership.h"

#include <GL/glew.h>

#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorPrograms.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"

bool rg_modernGLExecutorInitialized = false;
bool rg_modernGLExecutorAvailable = false;
// Started without its shader library, which the first frame that needs it builds.
bool rg_modernGLExecutorLibraryDeferred = false;
// True when the direct-state-access calls may be used; FillBuffer and CreateFramebuffer choose
// their path by it. Start-up can set it and still clear it again if the sampler cannot be created,
// so read it at the time of use rather than keeping a copy.
bool rg_modernGLExecutorLowOverheadReady = false;
// Set only once all six GPU-driven buffers and the compute program exist, so a true value means
// the whole group is usable.
bool rg_modernGLExecutorGpuDrivenReady = false;
bool rg_modernGLExecutorVertexBindingReady = false;
// Set after a skipped frame has done its full reset, which lets the following skipped frames take
// the short way through R_ModernGLExecutor_SkipFrame.
bool rg_modernGLExecutorSkipLatched = false;
bool rg_modernGLExecutorSoftPassHandoffs = false;

renderBackendCaps_s rg_modernGLExecutorCaps = {};
renderFeatureSet_s rg_modernGLExecutorFeatures = {};

// For this name and the GL names below, zero means that no object exists; the delete and fallback
// checks depend on that.
uint32_t rg_modernGLExecutorVAO = 0;
uint32_t rg_modernGLExecutorFrameUBO = 0;
uint32_t rg_modernGLExecutorSceneSSBO = 0;
uint32_t rg_modernGLExecutorIndirectBuffer = 0;
uint32_t rg_modernGLExecutorDrawRecordSSBO = 0;
uint32_t rg_modernGLExecutorDrawRecordIndexBuffer = 0;
uint32_t rg_modernGLExecutorBucketSSBO = 0;
uint32_t rg_modernGLExecutorValidationSSBO = 0;
uint32_t rg_modernGLExecutorComputeProgram = 0;
uint32_t rg_modernGLExecutorLowOverheadSampler = 0;
uint32_t rg_modernGLExecutorGBufferFBO = 0;
uint32_t rg_modernGLExecutorHiZFBO = 0;
uint32_t rg_modernGLExecutorDepthOverlayProgram = 0;
uint32_t rg_modernGLExecutorGBufferOverlayProgram = 0;
uint32_t rg_modernGLExecutorDeferredOverlayProgram = 0;
uint32_t rg_modernGLExecutorVisibleCompositeProgram = 0;
uint32_t rg_modernGLExecutorHiZReduceProgram = 0;
uint32_t rg_modernGLLinearFogBlendProgram = 0;
// Uniform locations start at -1, the value GL itself uses for a uniform that was not found, since
// 0 is a valid location.
int32_t rg_modernGLLinearFogBlendMVP = -1;
int32_t rg_modernGLLinearFogBlendMode = -1;
uint32_t rg_modernClassicProgram = 0;
int32_t rg_modernClassicMVP = -1;
int32_t rg_modernClassicParams = -1;
int32_t rg_modernGLExecutorSamplerCreations = 0;
int32_t rg_modernGLExecutorSamplerUpdates = 0;
int32_t rg_modernGLExecutorFormatSetups = 0;

// Holds a usable value before the driver has been asked; start-up replaces it only when storage
// buffers are supported.
int32_t rg_modernGLExecutorShaderStorageAlignment = 16;
int32_t rg_modernGLExecutorIndirectBufferAlignment = 4;

kaModernGLDrawPlan rg_modernGLDrawPlan;
kaModernGLSubmitPlan rg_modernGLSubmitPlan;

// Counts up on each R_ModernGLExecutor_InvalidateBindings call and is not reset by shutdown, so a
// revision remembered from before a restart does not come round again at once.
int32_t rg_modernGLShadowBindingsRevision = 0;
int32_t rg_modernGLClusterBlockBoundProgramCount = 0;
bool rg_modernGLSubmitUniformMemoValid = false;
bool rg_modernGLDepthRangeKnown = false;
int32_t rg_modernGLShadowUniformProgramCount = 0;
int32_t rg_modernGLShadowSnapshotRevision = -1;
int32_t rg_modernGLShadowSnapshotFrameCount = -1;
bool rg_modernGLShadowTextureBindingsCurrent = false;

modernGLExecutorStats_s rg_modernGLExecutorStats = {};

// A plain byte array would only be guaranteed byte alignment, so the 16-byte alignment is asked
// for explicitly.
alignas(16) uint8_t rg_modernGLGpuDrivenBuckets[MODERN_GL_EXECUTOR_GPU_DRIVEN_BUCKET_TABLE_BYTES];
int32_t rg_modernGLGpuDrivenBucketCount = 0;
modernGLGpuDrivenStreamBindings_s rg_modernGLGpuDrivenStreamBindings = {};
modernGLPendingValidationReadback_s rg_modernGLPendingValidationReadbacks[MODERN_GL_EXECUTOR_PENDING_READBACKS] = {};

// Optional hook, null by default. When set, it receives the name of each neighbouring system's
// start or stop function just before that function is called, which makes the call order
// observable.
void (*rg_modernGLExecutorNeighbourObserver)(const char *name) = nullptr;

namespace {

// The attachments the G-buffer and forward+ passes last put on their framebuffers.
struct attachmentCache_s {
	// Zero stands for nothing attached. The cache describes framebuffer objects owned by this
	// executor, so it has to be emptied whenever those objects are created or deleted.
	uint32_t color[4];
	uint32_t depth;
	int32_t width, height;
} gbufferAttachments = {}, forwardPlusAttachments = {};

void Neighbour(const char *name) {
	if (rg_modernGLExecutorNeighbourObserver != nullptr) {
		rg_modernGLExecutorNeighbourObserver(name);
	}
}

// The setup count goes back to zero together with the cache, so it counts only format setups made
// since the cache was last emptied.
void ClearVertexInputCache() {
	rg_modernGLVertexInputCache = {};
	rg_modernGLExecutorFormatSetups = 0;
}

void ClearAttachmentCaches() {
	gbufferAttachments = {};
	forwardPlusAttachments = {};
}

// Returns 0 if neither entry point exists or GL gives no name. The two routes differ:
// glCreateBuffers makes a real buffer object at once, while glGenBuffers only reserves a name that
// becomes an object at its first bind, which FillBuffer performs on its bind-based path.
uint32_t CreateBuffer(bool named) {
	GLuint name = 0;
	if (named && glCreateBuffers != nullptr) {
		glCreateBuffers(1, &name);
	} else if (glGenBuffers != nullptr) {
		glGenBuffers(1, &name);
	}
	return name;
}

// Allocates the buffer's storage with dynamic-draw usage, zero-filled when asked.
void FillBuffer(uint32_t name, GLenum target, int bytes, bool zero) {
	// The vector has to live until the upload call returns, because GL copies from it during that
	// call. Without zeroing, a null pointer is passed, which allocates the storage but leaves its
	// contents undefined.
	std::vector<uint8_t> zeros(zero ? size_t(bytes) : 0);
	const void *data = zero ? zeros.data() : nullptr;
	if (rg_modernGLExecutorLowOverheadReady && glNamedBufferData != nullptr) {
		glNamedBufferData(name, bytes, data, GL_DYNAMIC_DRAW);
		return;
	}
	glBindBuffer(target, name);
	glBufferData(target, bytes, data, GL_DYNAMIC_DRAW);
	// Leaves the target unbound and tells the state cache, because these direct GL calls changed a
	// binding the cache may still believe in.
	glBindBuffer(target, 0);
	R_GLStateCache_InvalidateBufferBinding(target, "modern executor buffer");
}

// Clears the caller's variable even when nothing could be deleted, so a second call on the same
// name does nothing.
void DeleteBuffer(uint32_t &name) {
	if (name != 0 && glDeleteBuffers != nullptr) {
		glDeleteBuffers(1, &name);
	}
	name = 0;
}

void ClearStreamBindings() { rg_modernGLGpuDrivenStreamBindings = {}; }

// The entry points are function pointers that are filled in at run time, so a null one means the
// driver did not supply that call. Callers cast to const void * because function pointers do not
// convert to it implicitly.
bool AllPresent(std::initializer_list<const void *> entries) {
	for (const void *entry : entries) {
		if (entry == nullptr) {
			return false;
		}
	}
	return true;
}

// The classic fog and blend-light texture generation as a vertex stage; the fixed-function fragment
// path blends.
const char linearFogBlendVertex[] = R"(#version 330 compatibility
uniform mat4 uModelViewProjection;
uniform vec4 uFrameJitter;
uniform int uFog;
invariant gl_Position;
void main() {
	vec4 v = vec4(gl_Vertex.xyz, 1.0);
	gl_Position = uModelViewProjection * v + uFrameJitter;
	gl_FrontColor = gl_Color;
	gl_BackColor = gl_Color;
	vec4 t0 = vec4(dot(v, gl_ObjectPlaneS[0]), dot(v, gl_ObjectPlaneT[0]), 0.0,
	               uFog != 0 ? 1.0 : dot(v, gl_ObjectPlaneQ[0]));
	gl_TexCoord[0] = gl_TextureMatrix[0] * t0;
	vec4 t1 = vec4(dot(v, gl_ObjectPlaneS[1]), uFog != 0 ? dot(v, gl_ObjectPlaneT[1]) : 0.5, 0.0, 1.0);
	gl_TexCoord[1] = gl_TextureMatrix[1] * t1;
}
)";

// The classic bump, falloff and projection interaction on the 64-byte draw vertex.
const char classicAccumulatorVertex[] = R"(#version 330
layout(location = 0) in vec3 attr_Position;
layout(location = 3) in vec4 attr_Color;
layout(location = 8) in vec2 attr_TexCoord0;
layout(location = 9) in vec3 attr_Tangent0;
layout(location = 10) in vec3 attr_Tangent1;
layout(location = 11) in vec3 attr_Normal;
uniform mat4 uModelViewProjection;
uniform vec4 uFrameJitter;
uniform vec4 uClassicParams[15];
out vec3 vLight;
out vec3 vHalf;
out vec2 vBumpUV;
out vec2 vDiffuseUV;
out vec2 vSpecularUV;
out vec4 vProjection;
out float vFalloff;
out vec3 vColor;
vec3 ToTangent(vec3 x) {
	return vec3(dot(attr_Tangent0, x), dot(attr_Tangent1, x), dot(attr_Normal, x));
}
void main() {
	vec4 p = vec4(attr_Position, 1.0);
	vec4 uv = vec4(attr_TexCoord0, 0.0, 1.0);
	vec3 l = uClassicParams[0].xyz - attr_Position;
	vec3 v = uClassicParams[1].xyz - attr_Position;
	vLight = ToTangent(l);
	vHalf = ToTangent(l * inversesqrt(max(dot(l, l), 1e-8)) + v * inversesqrt(max(dot(v, v), 1e-8)));
	vBumpUV = vec2(dot(uv, uClassicParams[6]), dot(uv, uClassicParams[7]));
	vDiffuseUV = vec2(dot(uv, uClassicParams[8]), dot(uv, uClassicParams[9]));
	vSpecularUV = vec2(dot(uv, uClassicParams[10]), dot(uv, uClassicParams[11]));
	vProjection = vec4(dot(p, uClassicParams[2]), dot(p, uClassicParams[3]), 0.0, dot(p, uClassicParams[4]));
	vFalloff = dot(p, uClassicParams[5]);
	vColor = attr_Color.rgb * uClassicParams[14].x + uClassicParams[14].y;
	gl_Position = uModelViewProjection * p + uFrameJitter;
}
)";

// The normal's x comes from the bump map's alpha channel, with y and z from green and blue, each
// expanded from 0..1 to -1..1. Specular is a cheap power curve: a half-vector dot of 0.75 or less
// gives 0, 0.875 gives 0.5 squared and doubled, which is 0.5, and 1.0 gives 2.0. Both diffuse and
// highlight are scaled by the projected light, falloff and lambert term, and alpha is written as
// 0.
const char classicAccumulatorFragment[] = R"(#version 330
uniform sampler2D uBump;
uniform sampler2D uFalloff;
uniform sampler2D uProjection;
uniform sampler2D uDiffuse;
uniform sampler2D uSpecular;
uniform samplerCube uNormalizationCube;
uniform vec4 uClassicParams[15];
in vec3 vLight;
in vec3 vHalf;
in vec2 vBumpUV;
in vec2 vDiffuseUV;
in vec2 vSpecularUV;
in vec4 vProjection;
in float vFalloff;
in vec3 vColor;
out vec4 fragColor;
void main() {
	vec4 bump = texture(uBump, vBumpUV);
	vec3 n = vec3(bump.a, bump.g, bump.b) * 2.0 - 1.0;
	vec3 toLight = texture(uNormalizationCube, vLight).xyz * 2.0 - 1.0;
	float lambert = max(dot(toLight, n), 0.0);
	float specular = clamp(dot(normalize(vHalf), n) * 4.0 - 3.0, 0.0, 1.0);
	specular = specular * specular * 2.0;
	vec3 lighting = textureProj(uProjection, vProjection).rgb * texture(uFalloff, vec2(vFalloff, 0.5)).rgb * lambert;
	vec3 diffuse = texture(uDiffuse, vDiffuseUV).rgb * uClassicParams[12].rgb;
	vec3 highlight = texture(uSpecular, vSpecularUV).rgb * uClassicParams[13].rgb * specular;
	fragColor = vec4((diffuse + highlight) * lighting * vColor, 0.0);
}
)";

// Status starts at 0, so a query that writes nothing counts as not linked.
bool Linked(GLuint program) {
	GLint status = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &status);
	return status != 0;
}

// Covers the GL calls that both program builders below make directly, so each can test once and
// then call without further null checks.
bool ShaderEntryPointsPresent() {
	return AllPresent({(const void *)glCreateShader, (const void *)glShaderSource, (const void *)glCompileShader,
	                   (const void *)glGetShaderiv, (const void *)glCreateProgram, (const void *)glAttachShader,
	                   (const void *)glDetachShader, (const void *)glLinkProgram, (const void *)glGetProgramiv,
	                   (const void *)glDeleteShader, (const void *)glDeleteProgram,
	                   (const void *)glGetUniformLocation, (const void *)glUniform4f, (const void *)glUniform1i,
	                   (const void *)glUseProgram});
}

// Clears the program and its locations first, so any early return leaves the feature plainly
// absent. Only a vertex shader is attached; GL's compatibility profile then runs fixed-function
// fragment processing behind it.
void BuildLinearFogBlendProgram() {
	rg_modernGLLinearFogBlendProgram = 0;
	rg_modernGLLinearFogBlendMVP = rg_modernGLLinearFogBlendMode = -1;
	if (!ShaderEntryPointsPresent()) {
		return;
	}
	const GLuint shader =
	    R_ModernGLShaderLibrary_CompileShader(GL_VERTEX_SHADER, linearFogBlendVertex, "linear fog/blend vertex");
	if (shader == 0) {
		common->Warning("Modern GL exact fog/blend vertex program failed to link");
		return;
	}
	const GLuint program = glCreateProgram();
	if (program == 0) {
		glDeleteShader(shader);
		common->Warning("Modern GL exact fog/blend vertex program failed to link");
		return;
	}
	glAttachShader(program, shader);
	glLinkProgram(program);
	// Once linked, the program keeps its own executable and no longer needs the shader. Detaching
	// first lets the delete release the shader at once instead of when the program dies.
	glDetachShader(program, shader);
	glDeleteShader(shader);
	if (!Linked(program)) {
		common->Warning("Modern GL exact fog/blend vertex program failed to link");
		glDeleteProgram(program);
		return;
	}
	R_GLDebug_LabelProgram(program, "ModernGLExecutor exact linear fog/blend");
	rg_modernGLLinearFogBlendProgram = program;
	rg_modernGLLinearFogBlendMVP = glGetUniformLocation(program, "uModelViewProjection");
	rg_modernGLLinearFogBlendMode = glGetUniformLocation(program, "uFog");
	// glUniform4f writes to the current program, so it has to be bound here. The value is stored
	// in the program, so the jitter stays zero on later binds until something sets it.
	glUseProgram(program);
	glUniform4f(glGetUniformLocation(program, "uFrameJitter"), 0.0f, 0.0f, 0.0f, 0.0f);
	glUseProgram(0);
	// The program was bound and unbound directly, past the state cache, so whatever the cache
	// remembers about the current program can no longer be relied on.
	R_GLStateCache_InvalidateAll("modern executor program setup");
}

// Stricter than the fog builder: the program is published only if both matrices and parameters,
// the jitter and all six samplers resolve. A nonzero rg_modernClassicProgram therefore implies
// valid uniform locations.
void BuildClassicAccumulatorProgram() {
	rg_modernClassicProgram = 0;
	rg_modernClassicMVP = rg_modernClassicParams = -1;
	if (!ShaderEntryPointsPresent()) {
		return;
	}
	const GLuint vertex =
	    R_ModernGLShaderLibrary_CompileShader(GL_VERTEX_SHADER, classicAccumulatorVertex, "classic accumulator vertex");
	const GLuint fragment = R_ModernGLShaderLibrary_CompileShader(GL_FRAGMENT_SHADER, classicAccumulatorFragment,
	                                                              "classic accumulator fragment");
	// No program is made unless both stages compiled. A single successful shader is still deleted
	// below, since each delete tests its own name.
	const GLuint program = vertex != 0 && fragment != 0 ? glCreateProgram() : 0;
	if (program != 0) {
		glAttachShader(program, vertex);
		glAttachShader(program, fragment);
		glLinkProgram(program);
		glDetachShader(program, vertex);
		glDetachShader(program, fragment);
	}
	if (vertex != 0) {
		glDeleteShader(vertex);
	}
	if (fragment != 0) {
		glDeleteShader(fragment);
	}
	if (program == 0 || !Linked(program)) {
		common->Warning("Modern classic lighting accumulator failed to link");
		if (program != 0) {
			glDeleteProgram(program);
		}
		return;
	}
	const GLint mvp = glGetUniformLocation(program, "uModelViewProjection");
	// The location of element 0 is enough to upload the whole 15-entry array with one glUniform4fv
	// call.
	const GLint params = glGetUniformLocation(program, "uClassicParams[0]");
	const GLint jitter = glGetUniformLocation(program, "uFrameJitter");
	// The order of this table is the texture unit assignment: uBump reads unit 0, uFalloff unit 1
	// and so on up to uNormalizationCube on unit 5. Reordering it changes where the drawing code
	// must bind its textures.
	static const char *const samplers[6] = {"uBump",    "uFalloff",  "uProjection",
	                                        "uDiffuse", "uSpecular", "uNormalizationCube"};
	bool all = mvp >= 0 && params >= 0 && jitter >= 0;
	glUseProgram(program);
	for (int unit = 0; unit < 6; unit++) {
		const GLint location = glGetUniformLocation(program, samplers[unit]);
		all = all && location >= 0;
		if (location >= 0) {
			glUniform1i(location, unit);
		}
	}
	if (jitter >= 0) {
		glUniform4f(jitter, 0.0f, 0.0f, 0.0f, 0.0f);
	}
	glUseProgram(0);
	R_GLStateCache_InvalidateAll("modern executor program setup");
	// A uniform the linker removed or a misspelt name ends here. The globals were reset at the
	// top, so deleting the program leaves no dangling name behind.
	if (!all) {
		glDeleteProgram(program);
		return;
	}
	R_GLDebug_LabelProgram(program, "Modern classic encoded interactions");
	rg_modernClassicProgram = program;
	rg_modernClassicMVP = mvp;
	rg_modernClassicParams = params;
}

// Returns 0 when no framebuffer could be created. The direct-state-access route needs no bind,
// while the older one has to bind once.
uint32_t CreateFramebuffer() {
	GLuint name = 0;
	if (rg_modernGLExecutorLowOverheadReady && glCreateFramebuffers != nullptr) {
		glCreateFramebuffers(1, &name);
	} else if (glGenFramebuffers != nullptr) {
		glGenFramebuffers(1, &name);
		if (name != 0 && glBindFramebuffer != nullptr) {
			// A generated name becomes a framebuffer object only once bound.
			GLint previous = 0;
			// Reads the current binding first so it can be restored, which keeps the brief bind
			// from redirecting later drawing.
			glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
			glBindFramebuffer(GL_FRAMEBUFFER, name);
			glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
		}
	}
	return name;
}

// Capability flags alone do not prove that each function was loaded, so these are checked as well
// before the low-overhead path is switched on.
bool LowOverheadEntryPointsPresent() {
	return AllPresent({(const void *)glCreateBuffers, (const void *)glNamedBufferData,
	                   (const void *)glNamedBufferSubData, (const void *)glBindBuffersBase,
	                   (const void *)glBindTextures, (const void *)glBindSamplers, (const void *)glCreateSamplers,
	                   (const void *)glSamplerParameteri, (const void *)glCreateFramebuffers,
	                   (const void *)glNamedFramebufferTexture, (const void *)glNamedFramebufferDrawBuffers,
	                   (const void *)glNamedFramebufferDrawBuffer, (const void *)glNamedFramebufferReadBuffer,
	                   (const void *)glCheckNamedFramebufferStatus});
}

bool BaseEntryPointsPresent() {
	return AllPresent({(const void *)glGenVertexArrays, (const void *)glBindVertexArray,
	                   (const void *)glDeleteVertexArrays, (const void *)glGenBuffers, (const void *)glBindBuffer,
	                   (const void *)glBufferData, (const void *)glBufferSubData, (const void *)glDeleteBuffers,
	                   (const void *)glUseProgram, (const void *)glUniformMatrix4fv, (const void *)glUniform4f,
	                   (const void *)glEnableVertexAttribArray, (const void *)glDisableVertexAttribArray,
	                   (const void *)glVertexAttribPointer});
}

// Checks the buffer, compute, indirect-draw and vertex-binding calls as one group, because the
// GPU-driven path is enabled as a whole or not at all.
bool GpuDrivenEntryPointsPresent() {
	return AllPresent({(const void *)glBindBufferBase, (const void *)glBufferData, (const void *)glBufferSubData,
	                   (const void *)glDispatchCompute, (const void *)glMemoryBarrier, (const void *)glUniform1ui,
	                   (const void *)glMultiDrawElementsIndirect, (const void *)glBindVertexBuffer,
	                   (const void *)glVertexAttribFormat, (const void *)glVertexAttribBinding,
	                   (const void *)glVertexBindingDivisor, (const void *)glEnableVertexAttribArray,
	                   (const void *)glDisableVertexAttribArray, (const void *)glCreateShader,
	                   (const void *)glShaderSource, (const void *)glCompileShader, (const void *)glGetShaderiv,
	                   (const void *)glCreateProgram, (const void *)glAttachShader, (const void *)glLinkProgram,
	                   (const void *)glGetProgramiv});
}

// Creates one GPU-driven buffer with its label; false when GL gave no name.
bool CreateGpuDrivenBuffer(uint32_t &name, GLenum target, int bytes, bool zero, const char *label) {
	name = CreateBuffer(rg_modernGLExecutorLowOverheadReady);
	if (name == 0) {
		return false;
	}
	FillBuffer(name, target, bytes, zero);
	// The label comes after the fill because a name from glGenBuffers is not yet a buffer object,
	// and GL can only label objects that exist.
	R_GLDebug_LabelBuffer(name, label);
	return true;
}

// Creates the GPU-driven group as all or nothing. The && chain stops at the first buffer that
// fails, and the shared exit then destroys whatever was already made. Failure here does not make
// the executor unavailable; it only leaves rg_modernGLExecutorGpuDrivenReady false.
void CreateGpuDrivenObjects(const renderBackendCaps_s &caps) {
	const bool capable = caps.shaderStorageBuffer && caps.computeShader && caps.drawIndirect &&
	                     caps.multiDrawIndirect && GpuDrivenEntryPointsPresent();
	bool ok = capable &&
	          CreateGpuDrivenBuffer(rg_modernGLExecutorSceneSSBO, GL_SHADER_STORAGE_BUFFER,
	                                MODERN_GL_EXECUTOR_SCENE_SSBO_BYTES, false, "ModernGLExecutor scene SSBO") &&
	          CreateGpuDrivenBuffer(rg_modernGLExecutorIndirectBuffer, GL_DRAW_INDIRECT_BUFFER,
	                                MODERN_GL_EXECUTOR_INDIRECT_BYTES, false, "ModernGLExecutor indirect commands") &&
	          CreateGpuDrivenBuffer(rg_modernGLExecutorDrawRecordSSBO, GL_SHADER_STORAGE_BUFFER,
	                                MODERN_GL_EXECUTOR_DRAW_RECORD_BYTES, false, "ModernGLExecutor draw records") &&
	          CreateGpuDrivenBuffer(rg_modernGLExecutorDrawRecordIndexBuffer, GL_ARRAY_BUFFER,
	                                MODERN_GL_EXECUTOR_DRAW_RECORD_INDEX_BYTES, false,
	                                "ModernGLExecutor draw record indices") &&
	          CreateGpuDrivenBuffer(rg_modernGLExecutorBucketSSBO, GL_SHADER_STORAGE_BUFFER,
	                                MODERN_GL_EXECUTOR_BUCKET_BYTES, false, "ModernGLExecutor indirect buckets") &&
	          CreateGpuDrivenBuffer(rg_modernGLExecutorValidationSSBO, GL_SHADER_STORAGE_BUFFER,
	                                MODERN_GL_EXECUTOR_VALIDATION_BYTES, true, "ModernGLExecutor validation SSBO");
	if (ok) {
		// Compiled only after the buffers exist, so an incapable driver never reaches the compile.
		rg_modernGLExecutorComputeProgram = R_ModernGLExecutor_CompileGpuDrivenComputeProgram();
		ok = rg_modernGLExecutorComputeProgram != 0;
		if (ok) {
			R_GLDebug_LabelProgram(rg_modernGLExecutorComputeProgram, "ModernGLExecutor compute validation");
		}
	}
	if (ok) {
		rg_modernGLExecutorGpuDrivenReady = true;
		return;
	}
	R_ModernGLExecutor_DestroyGpuDrivenObjects();
	common->Printf("Modern GL executor: GL43 GPU-driven resources unavailable, keeping GL3 submit bridge active\n");
}

// Without this sampler the whole low-overhead path is given up, not just sampler use. Buffers
// created earlier remain valid, because the names from either creation route work with bind-based
// calls.
void CreateLowOverheadSampler() {
	GLuint sampler = 0;
	if (glCreateSamplers != nullptr && glSamplerParameteri != nullptr) {
		glCreateSamplers(1, &sampler);
	}
	if (sampler == 0) {
		rg_modernGLExecutorLowOverheadReady = false;
		return;
	}
	glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	rg_modernGLExecutorLowOverheadSampler = sampler;
	// The counts mirror the calls above: one sampler created and four parameters set. Adding a
	// parameter means raising the second number.
	rg_modernGLExecutorSamplerCreations = 1;
	rg_modernGLExecutorSamplerUpdates = 4;
	R_GLDebug_LabelSampler(sampler, "ModernGLExecutor low-overhead sampler");
}

void ResetStatsForInit() { R_ModernGLExecutor_ResetStats(rg_modernGLExecutorStats, r_rendererModernExecutor.GetBool()); }

// Forgets the names without deleting anything in GL. Shutdown must therefore delete the real
// objects first, and the test reset can use it on names that never belonged to GL.
void ClearObjectNames() {
	rg_modernGLExecutorVAO = rg_modernGLExecutorFrameUBO = 0;
	rg_modernGLExecutorSceneSSBO = rg_modernGLExecutorIndirectBuffer = rg_modernGLExecutorDrawRecordSSBO = 0;
	rg_modernGLExecutorDrawRecordIndexBuffer = rg_modernGLExecutorBucketSSBO = rg_modernGLExecutorValidationSSBO = 0;
	rg_modernGLExecutorComputeProgram = rg_modernGLExecutorLowOverheadSampler = 0;
	rg_modernGLExecutorGBufferFBO = rg_modernGLExecutorHiZFBO = 0;
	rg_modernGLExecutorDepthOverlayProgram = rg_modernGLExecutorGBufferOverlayProgram = 0;
	rg_modernGLExecutorDeferredOverlayProgram = rg_modernGLExecutorVisibleCompositeProgram = 0;
	rg_modernGLExecutorHiZReduceProgram = rg_modernGLLinearFogBlendProgram = rg_modernClassicProgram = 0;
	rg_modernGLLinearFogBlendMVP = rg_modernGLLinearFogBlendMode = rg_modernClassicMVP = rg_modernClassicParams = -1;
	rg_modernGLExecutorSamplerCreations = rg_modernGLExecutorSamplerUpdates = 0;
}

// Also wipes the stored capabilities and features, which is why start-up stores its copies only
// after the teardown.
void ClearLifecycle() {
	rg_modernGLExecutorInitialized = rg_modernGLExecutorAvailable = false;
	rg_modernGLExecutorLowOverheadReady = rg_modernGLExecutorVertexBindingReady = false;
	rg_modernGLExecutorGpuDrivenReady = false;
	rg_modernGLExecutorCaps = renderBackendCaps_s{};
	rg_modernGLExecutorFeatures = renderFeatureSet_s{};
}

} // namespace

// Zero or a negative value, as from a failed query, gives 16. Otherwise 1 stays 1, 256 stays 256,
// and 48 passes 1, 2, 4, 8, 16 and 32 before stopping at 64.
int32_t R_ModernGLExecutor_StorageAlignment(int32_t queried) {
	if (queried <= 0) {
		return 16;
	}
	// The next power of two at or above the value; bound ranges must start at multiples of the
	// driver's value, which any larger power of two of a power-of-two value is. A value that is no
	// power of two is taken up to the next one that is (no driver reports one, and no cap may cut it
	// below the value).
	int64_t alignment = 1;
	while (alignment < queried) {
		alignment <<= 1;
	}
	return int32_t(alignment);
}

// Makes remembered binding work be done again, without issuing a GL call of its own here. The
// revision moves forward, the counts of already bound programs drop to zero so those programs are
// treated as new, and the snapshot keys go to -1, which a count starting at zero does not reach.
void R_ModernGLExecutor_InvalidateBindings() {
	rg_modernGLShadowBindingsRevision++;
	rg_modernGLClusterBlockBoundProgramCount = 0;
	R_ModernGLExecutor_ForgetSubmitMemos();
	rg_modernGLShadowUniformProgramCount = 0;
	rg_modernGLShadowSnapshotRevision = -1;
	rg_modernGLShadowSnapshotFrameCount = -1;
}

void R_ModernGLExecutor_ResetPassOwnership(const char *reason) { R_ModernGLExecutor_ResetPassOwnershipTable(reason); }

namespace {
// Declared early because start-up calls it on entry and on its failure paths, while the definition
// follows further down.
void ShutdownExecutor();
}

// Can be called again on a running executor. The outcome is readable in the stats status:
// "available", "unavailable", "object-create-failed" or "shader-library-unavailable". The
// arguments must not refer to the executor's own stored caps and features, because the teardown on
// the first line clears those before they are read.
void R_ModernGLExecutor_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &features,
                             bool deferShaderLibrary) {
	// Has to come before everything else: it frees objects from an earlier start, and it shuts
	// down the very systems that are started next.
	ShutdownExecutor();
	rg_modernGLExecutorCaps = caps;
	rg_modernGLExecutorFeatures = features;

	Neighbour("R_GLStateCache_Init");
	// The state cache starts before the other systems and is the last neighbour to stop in
	// ShutdownExecutor.
	R_GLStateCache_Init(caps);
	Neighbour("R_ModernShadowPlanner_Init");
	R_ModernShadowPlanner_Init(caps, features);
	Neighbour("R_ModernClusteredLighting_Init");
	R_ModernClusteredLighting_Init(caps, features);
	Neighbour("R_ModernLightImageAtlas_Init");
	R_ModernLightImageAtlas_Init(caps, features);
	Neighbour("R_ModernSpecularProbeAtlas_Init");
	R_ModernSpecularProbeAtlas_Init(caps, features);

	// Three separate conditions must agree: the feature set asks for the path, the driver reports
	// the capabilities, and the functions were actually loaded.
	rg_modernGLExecutorLowOverheadReady = features.lowOverhead && features.dsa && features.multiBind &&
	                                      caps.directStateAccess && caps.multiBind && LowOverheadEntryPointsPresent();
	// True from GL 4.3 on: 4.2 fails the minor test, 4.3 passes it, and any major version above 4
	// passes regardless of the minor number.
	const bool gl43 = caps.majorVersion > 4 || (caps.majorVersion == 4 && caps.minorVersion > 2);
	// Either the low-overhead or the GPU-driven feature is reason enough for separate vertex
	// format and buffer bindings. This is provisional, since the format setup on the vertex array
	// below can still turn it off.
	rg_modernGLExecutorVertexBindingReady =
	    (features.lowOverhead || features.gpuDriven) && gl43 && caps.vao && caps.vbo &&
	    AllPresent({(const void *)glBindVertexBuffer, (const void *)glVertexAttribFormat,
	                (const void *)glVertexAttribBinding, (const void *)glEnableVertexAttribArray});
	ClearVertexInputCache();

	if (caps.shaderStorageBuffer) {
		// Starts at 0 so that a query that writes nothing falls into the default of
		// R_ModernGLExecutor_StorageAlignment.
		GLint alignment = 0;
		glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &alignment);
		rg_modernGLExecutorShaderStorageAlignment = R_ModernGLExecutor_StorageAlignment(alignment);
	}

	ClearStreamBindings();
	// GL requires the offset of indirect draw commands to be a multiple of four bytes, so this one
	// is fixed rather than queried.
	rg_modernGLExecutorIndirectBufferAlignment = 4;
	ResetStatsForInit();

	// Missing basics end start-up before any of the executor's own objects are made, so there is
	// nothing to delete. The neighbouring systems started above stay up until the next teardown.
	if (!features.modern || !caps.vao || !caps.ubo || !caps.vbo || !BaseEntryPointsPresent()) {
		rg_modernGLExecutorAvailable = false;
		rg_modernGLExecutorVertexBindingReady = false;
		ClearVertexInputCache();
		ResetStatsForInit();
		// Written after the stats reset, so the reset cannot replace the reason; the other exits
		// keep the same order.
		kaStr::Copynz(rg_modernGLExecutorStats.status, "unavailable", sizeof(rg_modernGLExecutorStats.status));
		return;
	}

	GLuint vao = 0;
	glGenVertexArrays(1, &vao);
	rg_modernGLExecutorVAO = vao;
	// The uniform buffer is not attempted when the vertex array failed, so the check below covers
	// both cases and the teardown frees whichever one exists.
	rg_modernGLExecutorFrameUBO = vao != 0 ? CreateBuffer(rg_modernGLExecutorLowOverheadReady) : 0;
	if (rg_modernGLExecutorVAO == 0 || rg_modernGLExecutorFrameUBO == 0) {
		ShutdownExecutor();
		kaStr::Copynz(rg_modernGLExecutorStats.status, "object-create-failed", sizeof(rg_modernGLExecutorStats.status));
		return;
	}
	// The vertex format calls write into the currently bound vertex array, so it must stay bound
	// until the format has been configured.
	glBindVertexArray(rg_modernGLExecutorVAO);
	R_GLDebug_LabelVertexArray(rg_modernGLExecutorVAO, "ModernGLExecutor starter VAO");
	if (rg_modernGLExecutorVertexBindingReady) {
		if (R_ModernGLExecutor_ConfigureDrawVertVertexBindingFormat()) {
			rg_modernGLVertexInputCache.formatConfigured = true;
		} else {
			// A failed format setup is not fatal. The flag and cache are cleared so that later
			// code does not assume a format that was never stored in the vertex array.
			rg_modernGLExecutorVertexBindingReady = false;
			ClearVertexInputCache();
		}
	}
	// Zero-filled so that a draw before the first frame upload reads defined constants.
	FillBuffer(rg_modernGLExecutorFrameUBO, GL_UNIFORM_BUFFER, MODERN_GL_EXECUTOR_FRAME_UBO_BYTES, true);
	R_GLDebug_LabelBuffer(rg_modernGLExecutorFrameUBO, "ModernGLExecutor frame constants UBO");
	glBindVertexArray(0);
	R_GLStateCache_InvalidateAll("modern executor vertex array");

	// Runs before the message below and before the framebuffers are created, because a failed
	// sampler clears the flag that both of them test.
	if (rg_modernGLExecutorLowOverheadReady) {
		CreateLowOverheadSampler();
	}
	if (features.gpuDriven) {
		CreateGpuDrivenObjects(caps);
	}
	if (features.lowOverhead && !rg_modernGLExecutorLowOverheadReady) {
		common->Printf(
		    "Modern GL executor: GL45 low-overhead DSA/multi-bind path unavailable, keeping bind-based path active\n");
	}

	// The overlay, composite and Hi-Z programs are optional. A zero name disables the feature in
	// question, and start-up carries on.
	rg_modernGLExecutorDepthOverlayProgram = R_ModernGLExecutor_CompileDepthOverlayProgram();
	if (rg_modernGLExecutorDepthOverlayProgram != 0) {
		R_GLDebug_LabelProgram(rg_modernGLExecutorDepthOverlayProgram, "ModernGLExecutor depth debug overlay");
	} else {
		common->Printf("Modern GL executor: depth debug overlay unavailable, visible depth execution remains active\n");
	}
	rg_modernGLExecutorGBufferOverlayProgram = R_ModernGLExecutor_CompileGBufferOverlayProgram();
	R_GLDebug_LabelProgram(rg_modernGLExecutorGBufferOverlayProgram, "ModernGLExecutor G-buffer debug overlay");
	rg_modernGLExecutorDeferredOverlayProgram = R_ModernGLExecutor_CompileDeferredOverlayProgram();
	R_GLDebug_LabelProgram(rg_modernGLExecutorDeferredOverlayProgram, "ModernGLExecutor deferred resolve debug overlay");
	rg_modernGLExecutorVisibleCompositeProgram = R_ModernGLExecutor_CompileVisibleCompositeProgram();

	BuildLinearFogBlendProgram();
	BuildClassicAccumulatorProgram();

	if (rg_modernGLExecutorVisibleCompositeProgram != 0) {
		R_GLDebug_LabelProgram(rg_modernGLExecutorVisibleCompositeProgram, "ModernGLExecutor visible composite");
	} else {
		common->Printf(
		    "Modern GL executor: visible composite program unavailable, modern visible cvar will fail closed\n");
	}
	rg_modernGLExecutorHiZReduceProgram = R_ModernGLExecutor_CompileHiZReduceProgram();
	if (rg_modernGLExecutorHiZReduceProgram != 0) {
		R_GLDebug_LabelProgram(rg_modernGLExecutorHiZReduceProgram, "ModernGLExecutor Hi-Z max-depth reduce");
	} else {
		common->Printf(
		    "Modern GL executor: Hi-Z max-depth reduction unavailable, r_rendererHiZ will remain resource-only\n");
	}

	rg_modernGLExecutorGBufferFBO = CreateFramebuffer();
	R_GLDebug_LabelFramebuffer(rg_modernGLExecutorGBufferFBO, "ModernGLExecutor G-buffer MRT");
	rg_modernGLExecutorHiZFBO = CreateFramebuffer();
	R_GLDebug_LabelFramebuffer(rg_modernGLExecutorHiZFBO, "ModernGLExecutor Hi-Z reduce");
	// New framebuffers have no attachments, yet GL may hand out names and sizes that match the old
	// cache entries. A stale match would make a pass believe its attachments are already in place.
	ClearAttachmentCaches();

	// In deferred mode the executor reports itself available before the library has been built.
	// R_ModernGLExecutor_StartShaderLibrary settles the question later and can still take the
	// availability back.
	if (deferShaderLibrary) {
		R_ModernGLShaderLibrary_Defer(caps, features);
		rg_modernGLExecutorLibraryDeferred = true;
		rg_modernGLExecutorInitialized = rg_modernGLExecutorAvailable = true;
		ResetStatsForInit();
		kaStr::Copynz(rg_modernGLExecutorStats.status, "available", sizeof(rg_modernGLExecutorStats.status));
		R_GLStateCache_InvalidateAll("modern executor init");
		return;
	}
	Neighbour("R_ModernGLShaderLibrary_Init");
	R_ModernGLShaderLibrary_Init(caps, features);
	// Without a deferral the library decides here. The executor is marked available only on
	// success; otherwise everything created above is torn down, and the status is written after
	// that because the teardown resets the stats.
	if (R_ModernGLShaderLibrary_Stats().available) {
		rg_modernGLExecutorInitialized = rg_modernGLExecutorAvailable = true;
		ResetStatsForInit();
		kaStr::Copynz(rg_modernGLExecutorStats.status, "available", sizeof(rg_modernGLExecutorStats.status));
		R_GLStateCache_InvalidateAll("modern executor init");
	} else {
		ShutdownExecutor();
		kaStr::Copynz(rg_modernGLExecutorStats.status, "shader-library-unavailable",
		              sizeof(rg_modernGLExecutorStats.status));
	}
}

// Returns whether the executor can be used. With nothing deferred it only reports the current
// availability, so calling it repeatedly is cheap.
bool R_ModernGLExecutor_StartShaderLibrary() {
	if (!rg_modernGLExecutorLibraryDeferred) {
		return rg_modernGLExecutorAvailable;
	}
	// Cleared before the attempt, so the library is tried once per start. After a failure the
	// teardown makes the executor unavailable, and later calls return false through the check
	// above.
	rg_modernGLExecutorLibraryDeferred = false;
	// A self-test may have built it already.
	R_ModernGLShaderLibrary_EnsureStarted();
	if (R_ModernGLShaderLibrary_Stats().available) {
		R_GLStateCache_InvalidateAll("modern shader library start");
		return true;
	}
	ShutdownExecutor();
	kaStr::Copynz(rg_modernGLExecutorStats.status, "shader-library-unavailable", sizeof(rg_modernGLExecutorStats.status));
	return false;
}

namespace {

// Works on an executor that was never started or only partly started, since each delete here is
// guarded by a nonzero name and a loaded function. GL objects are deleted first, then the names,
// caches and flags are cleared, then the neighbours are stopped, and the stats and ownership
// records are reset last.
void ShutdownExecutor() {
	rg_modernGLExecutorLibraryDeferred = false;
	R_ModernGLExecutor_ClearGpuDrivenReadbacks();
	ClearStreamBindings();

	rg_modernGLDrawPlan.Clear();
	rg_modernGLSubmitPlan.Clear();
	// The GPU-driven objects and the executor's own programs.
	R_ModernGLExecutor_DestroyGpuDrivenObjects();

	DeleteBuffer(rg_modernGLExecutorFrameUBO);
	// The variable keeps its old value after this delete, as do the framebuffers and the sampler;
	// ClearObjectNames further down sets them to zero.
	if (rg_modernGLExecutorVAO != 0 && glDeleteVertexArrays != nullptr) {
		glDeleteVertexArrays(1, &rg_modernGLExecutorVAO);
	}
	for (uint32_t *fbo : {&rg_modernGLExecutorGBufferFBO, &rg_modernGLExecutorHiZFBO}) {
		if (*fbo != 0 && glDeleteFramebuffers != nullptr) {
			glDeleteFramebuffers(1, fbo);
		}
	}
	if (rg_modernGLExecutorLowOverheadSampler != 0 && glDeleteSamplers != nullptr) {
		glDeleteSamplers(1, &rg_modernGLExecutorLowOverheadSampler);
	}
	R_ModernGLExecutor_ReleaseClassicTarget();

	Neighbour("R_ModernGLShaderLibrary_Shutdown");
	R_ModernGLShaderLibrary_Shutdown();

	// Comes after the deletes because GL may reuse freed names, and a remembered binding could
	// then match an object it does not describe.
	R_ModernGLExecutor_InvalidateBindings();
	ClearAttachmentCaches();
	ClearVertexInputCache();
	ClearObjectNames();
	ClearLifecycle();
	R_ModernGLExecutor_ClearProgramLocations();
	rg_modernGLExecutorModernStateDirty = false;

	Neighbour("R_ModernLightImageAtlas_Shutdown");
	R_ModernLightImageAtlas_Shutdown();
	Neighbour("R_ModernSpecularProbeAtlas_Shutdown");
	R_ModernSpecularProbeAtlas_Shutdown();
	Neighbour("R_ModernClusteredLighting_Shutdown");
	R_ModernClusteredLighting_Shutdown();
	Neighbour("R_ModernShadowPlanner_Shutdown");
	R_ModernShadowPlanner_Shutdown();
	Neighbour("R_GLStateCache_Shutdown");
	R_GLStateCache_Shutdown();

	R_ModernGLExecutor_RearmPlanWarnings();
	R_ModernGLExecutor_ResetStats(rg_modernGLExecutorStats, false);
	R_ModernGLExecutor_ResetPassOwnership("shutdown");
	R_ModernGLExecutor_ClearCompositionFailure();
}

} // namespace

// Start-up and its failure paths call ShutdownExecutor directly, so the step is reported only for
// a shutdown requested from outside.
void R_ModernGLExecutor_Shutdown() {
	R_RendererStepReached("R_ModernGLExecutor_Shutdown");
	ShutdownExecutor();
}

// Does the bookkeeping for a frame the modern path does not draw. With r_rendererMetrics at 0, the
// first skipped frame resets ownership and stats and sets the latch, and later ones only poll the
// readbacks. With the cvar at 1 or more, each skipped frame does the full work so that its metrics
// are recorded.
void R_ModernGLExecutor_SkipFrame() {
	R_RendererStepReached("R_ModernGLExecutor_SkipFrame");
	// Placed ahead of the latched return so that decals are reset on each skipped frame, not just
	// the first.
	R_ModernClusteredLighting_ResetDecalsForFrame();
	if (rg_modernGLExecutorSkipLatched && r_rendererMetrics.GetInteger() <= 0) {
		R_ModernGLExecutor_ProcessPendingGpuDrivenValidationReadbacks(rg_modernGLExecutorStats);
		return;
	}
	R_ModernGLExecutor_ResetPassOwnership("side-pipeline-skipped");
	R_ModernGLExecutor_ResetStats(rg_modernGLExecutorStats, false);
	// Follows the stats reset so that readback results land in the fresh stats, and precedes the
	// metrics call so that they are included in what is recorded.
	R_ModernGLExecutor_ProcessPendingGpuDrivenValidationReadbacks(rg_modernGLExecutorStats);
	R_ModernGLExecutor_RecordMetrics(rg_modernGLExecutorStats);
	rg_modernGLExecutorSkipLatched = true;
}

// The plans and the binding memos are dropped together, so the next submission cannot pair a new
// plan with bindings remembered for an old one. GL objects and availability are left alone.
void R_ModernGLExecutor_InvalidatePlans() {
	rg_modernGLDrawPlan.Clear();
	rg_modernGLSubmitPlan.Clear();
	R_ModernGLExecutor_InvalidateBindings();
}

// Refers to the live struct, which later resets overwrite; copy it to keep values across frames.
const modernGLExecutorStats_s &R_ModernGLExecutor_Stats() { return rg_modernGLExecutorStats; }

modernGLExecutorStats_s &R_ModernGLExecutor_MutableStatsForTest() { return rg_modernGLExecutorStats; }

// The skip and shared-world cvars are vetoes and win even over an explicit
// r_rendererModernVisible. Automatic promotion is consulted only when neither a veto nor the
// explicit request applies.
bool R_ModernGLExecutor_ModernVisibleRequested() {
	if (r_skipRender.GetBool() || r_skipRenderContext.GetBool() || r_rendererSharedWorldAmbient.GetBool() ||
	    r_rendererSharedWorldInteraction.GetBool() || r_rendererSharedDeform.GetBool()) {
		return false;
	}
	if (r_rendererModernVisible.GetBool()) {
		return true;
	}
	return RendererBootstrap_ShouldAutoPromoteModernVisible();
}

bool R_ModernGLExecutor_ModernVisibleRequestedForPost() { return R_ModernGLExecutor_ModernVisibleRequested(); }

// Looks at what the stats recorded rather than at cvars: a request alone is not enough, as
// execution, composition and the post handoff must all be flagged too.
bool R_ModernGLExecutor_ModernVisiblePostProcessHandoffActive() {
	const modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	return s.modernVisible.req && s.modernVisible.exec && s.modernVisible.composedFlag && s.modernVisible.postHandoff;
}

// Requires the active handoff plus all four cvars, so switching off any one of them ends the
// linear scene even while the modern image is still being composed.
bool R_ModernGLExecutor_PBRLinearSceneActive() {
	return R_ModernGLExecutor_ModernVisiblePostProcessHandoffActive() && r_rendererModernQuality.GetBool() &&
	       r_pbrMaterials.GetBool() && r_hdrToneMap.GetBool() && r_pbrLinearScene.GetBool();
}

// The reset must come first because it clears the same fields that are then filled in. As with
// start-up, the arguments must not refer to the stored caps and features.
void R_ModernGLExecutor_InstallStateForTest(const renderBackendCaps_s &caps, const renderFeatureSet_s &features) {
	R_ModernGLExecutor_ResetForTest();
	rg_modernGLExecutorCaps = caps;
	rg_modernGLExecutorFeatures = features;
	rg_modernGLExecutorInitialized = rg_modernGLExecutorAvailable = true;
	// Names no GL call ever sees: frame preparation only asks whether they exist.
	rg_modernGLExecutorVAO = rg_modernGLExecutorFrameUBO = 1;
	ResetStatsForInit();
	kaStr::Copynz(rg_modernGLExecutorStats.status, "available", sizeof(rg_modernGLExecutorStats.status));
}

// Returns the executor's state to its starting values by forgetting object names, not by deleting
// GL objects. Using it on an executor with real objects would leak them. The neighbouring systems
// are not stopped either.
void R_ModernGLExecutor_ResetForTest() {
	for (modernGLPendingValidationReadback_s &slot : rg_modernGLPendingValidationReadbacks) {
		slot = modernGLPendingValidationReadback_s{};
	}
	ClearStreamBindings();
	rg_modernGLDrawPlan.Clear();
	rg_modernGLSubmitPlan.Clear();
	R_ModernGLExecutor_InvalidateBindings();
	ClearAttachmentCaches();
	ClearVertexInputCache();
	ClearObjectNames();
	ClearLifecycle();
	// With the latch down, the next skipped frame goes through the full reset again, so one test
	// does not inherit the short path from another.
	rg_modernGLExecutorSkipLatched = false;
	rg_modernGLExecutorSoftPassHandoffs = false;
	rg_modernGLExecutorModernStateDirty = false;
	rg_modernGLShadowTextureBindingsCurrent = false;
	R_ModernGLExecutor_RearmPlanWarnings();
	R_ModernGLExecutor_ResetStats(rg_modernGLExecutorStats, false);
}
