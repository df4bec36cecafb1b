/*
 * Builds the executor's GL programs from GLSL held here as strings: a compute pass that culls
 * records into indirect commands, debug quads, a composite of the deferred and forward images, and
 * a depth reduction. The full-screen compilers each hand one row of strings to a shared builder,
 * while the compute program has its own path. Both return a program name for the caller to own, or
 * 0, and leave uniform locations in globals that the next build overwrites. Composite variants
 * instead stay in a table here until they are destroyed. Building needs a current GL context with
 * its entry points loaded.
 */
#include "renderer/modern/executor/ExecutorPrograms.h"

#include <GL/glew.h>

#include <cstring>
#include <string>

#include "engine/common/Common.h"

// The three bounds must be found or the compute build fails; the two Hi-Z locations may stay -1.
// In u_hiZParams, xy is the size in pixels that the screen bounds refer to, z the number of mips,
// and w switches the test on from 0.5 up. Occlusion also needs z of at least 1.5, so a pyramid of
// one level rejects nothing.
int32_t rg_modernGLExecutorComputeRecordCountLocation = -1;
int32_t rg_modernGLExecutorComputeBucketCountLocation = -1;
int32_t rg_modernGLExecutorComputeCommandCapacityLocation = -1;
int32_t rg_modernGLExecutorComputeHiZTextureLocation = -1;
int32_t rg_modernGLExecutorComputeHiZParamsLocation = -1;

// The start value is -1 because 0 is a valid uniform location, while GL silently ignores a
// glUniform call on -1.
modernGLFullscreenProgramLocations_s rg_modernGLExecutorDepthOverlayLocations = {{-1, -1, -1}, -1};
modernGLFullscreenProgramLocations_s rg_modernGLExecutorGBufferOverlayLocations = {{-1, -1, -1}, -1};
modernGLFullscreenProgramLocations_s rg_modernGLExecutorDeferredOverlayLocations = {{-1, -1, -1}, -1};
modernGLFullscreenProgramLocations_s rg_modernGLExecutorVisibleCompositeLocations = {{-1, -1, -1}, -1};
modernGLFullscreenProgramLocations_s rg_modernGLExecutorHiZReduceLocations = {{-1, -1, -1}, -1};
modernGLVisibleCompositeVariant_s
    rg_modernGLExecutorVisibleCompositeVariants[MODERN_GL_VISIBLE_COMPOSITE_VARIANTS] = {};

// Read at each compute build, so a change takes effect at the next compile and leaves an existing
// program alone.
const char *rg_modernGLExecutorComputeSourceOverride = nullptr;

namespace {

// Size of the stack buffers for info logs, terminator included; GL cuts longer logs to fit.
const int LOG_BYTES = 2048;

/*
	One record per invocation: count it, test it against the Hi-Z pyramid, and compact the visible,
	indexed, bucketed ones into their bucket's run of indirect commands. The twelve validation
	counters let the CPU reference check every step.
*/
const char computeSource[] = R"(#version 430
layout(local_size_x = 64) in;
struct SceneRecord {
	vec4 counts;
	vec4 screenBounds;
	vec4 depthBounds;
	uvec4 ids;
	uvec4 indirect;
};
struct DrawElementsIndirectCommand {
	uint count;
	uint instanceCount;
	uint firstIndex;
	uint baseVertex;
	uint baseInstance;
};
struct BucketRecord {
	uvec4 header;
	uvec4 counters;
};
layout(std430, binding = 1) readonly buffer ModernSceneRecords { SceneRecord records[]; };
layout(std430, binding = 2) buffer ModernValidation { uint counters[12]; };
layout(std430, binding = 3) buffer ModernIndirectCommands { DrawElementsIndirectCommand commands[]; };
layout(std430, binding = 5) buffer ModernBucketRecords { BucketRecord buckets[]; };
uniform uint u_recordCount;
uniform uint u_bucketCount;
uniform uint u_commandCapacity;
uniform sampler2D u_hiZTexture;
uniform vec4 u_hiZParams;

float CornerDepth(ivec2 p, int mip, ivec2 size) {
	return texelFetch(u_hiZTexture, clamp(p, ivec2(0), size - 1), mip).r;
}

float MaxDepthAt(vec4 bounds, int mip) {
	ivec2 size = max(textureSize(u_hiZTexture, mip), ivec2(1));
	vec2 reference = max(u_hiZParams.xy, vec2(1.0));
	vec2 scale = vec2(size) / reference;
	float top = reference.y - 1.0;
	float result = 0.0;
	for (int flip = 0; flip < 2; flip++) {
		vec2 lo = bounds.xy;
		vec2 hi = bounds.zw;
		if (flip == 1) {
			float y1 = top - bounds.w;
			float y2 = top - bounds.y;
			lo.y = y1;
			hi.y = y2;
		}
		ivec2 a = ivec2(floor(lo * scale));
		ivec2 b = ivec2(floor(hi * scale));
		result = max(result, CornerDepth(ivec2(a.x, a.y), mip, size));
		result = max(result, CornerDepth(ivec2(b.x, a.y), mip, size));
		result = max(result, CornerDepth(ivec2(a.x, b.y), mip, size));
		result = max(result, CornerDepth(ivec2(b.x, b.y), mip, size));
	}
	return result;
}

// The maximum at the record's own level. Every level is fetched by every invocation, outside any
// branch: llvmpipe fetches all lanes at one lane's level when the level varies across them, and
// returns zeros from fetches made while some lanes are switched off.
float MaxDepth(vec4 bounds, int mip, int mips) {
	float result = 0.0;
	for (int level = 0; level < mips; level++) {
		float d = MaxDepthAt(bounds, level);
		result = level == mip ? d : result;
	}
	return result;
}

void main() {
	uint index = gl_GlobalInvocationID.x;
	SceneRecord r = records[min(index, max(u_recordCount, 1u) - 1u)];
	vec4 b = r.screenBounds;
	float extent = max(b.z - b.x + 1.0, b.w - b.y + 1.0);
	int mips = max(int(u_hiZParams.z), 1);
	int mip = clamp(int(ceil(log2(max(extent, 1.0)))), 0, mips - 1);
	float hizMax = 1.0;
	if (u_hiZParams.w >= 0.5) {
		hizMax = MaxDepth(b, mip, mips);
	}
	if (index >= u_recordCount) {
		return;
	}
	uint flags = r.ids.w;
	bool indexed = (flags & 1u) != 0u;
	bool eligible = (flags & 2u) != 0u;
	bool visible = (flags & 4u) != 0u;
	bool hizCandidate = (flags & 16u) != 0u;
	uint bucket = r.ids.x;
	if (eligible && bucket >= u_bucketCount) {
		atomicAdd(counters[10], 1u);
		eligible = false;
	}
	atomicAdd(counters[0], 1u);
	if (eligible) {
		atomicAdd(counters[1], 1u);
		atomicAdd(counters[6], bucket + 1u);
	}
	if ((flags & 8u) != 0u) {
		atomicAdd(counters[5], uint(max(r.counts.z, 0.0)));
	}
	if (visible && eligible && hizCandidate) {
		atomicAdd(counters[7], 1u);
		if (u_hiZParams.w >= 0.5 && u_hiZParams.z >= 1.5 && b.z >= b.x && b.w >= b.y) {
			float nearDepth = clamp(r.depthBounds.x, 0.0, 1.0);
			if (nearDepth > hizMax + 0.0005) {
				atomicAdd(counters[8], 1u);
				atomicAdd(buckets[bucket].counters.y, 1u);
				visible = false;
			}
		}
	}
	if (!visible) {
		atomicAdd(counters[3], 1u);
		return;
	}
	atomicAdd(counters[4], 1u);
	if (!indexed || !eligible) {
		return;
	}
	uint slot = atomicAdd(buckets[bucket].counters.x, 1u);
	uint first = buckets[bucket].header.x;
	if (slot >= buckets[bucket].header.y || first >= u_commandCapacity || slot >= u_commandCapacity - first) {
		atomicAdd(counters[11], 1u);
		return;
	}
	commands[first + slot] = DrawElementsIndirectCommand(r.indirect.x, 1u, r.indirect.y, r.indirect.z, r.indirect.w);
	atomicAdd(counters[2], 1u);
	atomicAdd(counters[9], 1u);
}
)";

// The five full-screen programs share one vertex stage shape: a four-vertex strip over a quad.
#define MODERN_QUAD_VERTEX(X1, X2, Y1, Y2)                                                                          \
	"#version 330\n"                                                                                               \
	"out vec2 vTexCoord;\n"                                                                                        \
	"void main() {\n"                                                                                              \
	"\tconst vec2 corners[4] = vec2[4](vec2(" #X1 ", " #Y2 "), vec2(" #X2 ", " #Y2 "), vec2(" #X1 ", " #Y1 "),"    \
	" vec2(" #X2 ", " #Y1 "));\n"                                                                                  \
	"\tconst vec2 uvs[4] = vec2[4](vec2(0.0, 1.0), vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 0.0));\n"             \
	"\tvTexCoord = uvs[gl_VertexID & 3];\n"                                                                        \
	"\tgl_Position = vec4(corners[gl_VertexID & 3], 0.0, 1.0);\n"                                                  \
	"}\n"

// The four arguments are the left, right, bottom and top edges in clip space, pasted into the GLSL
// as text, so they must be literals. This quad spans -0.96 to -0.46 across and 0.46 to 0.96 up:
// the top left, a quarter of the viewport each way. Positions come from gl_VertexID, so no vertex
// attributes are read, and the order (top left, top right, bottom left, bottom right) suits a
// triangle strip of four.
const char depthOverlayVertex[] = MODERN_QUAD_VERTEX(-0.96, -0.46, 0.46, 0.96);
// Top right, level with the depth quad, so both can be on screen together.
const char gbufferOverlayVertex[] = MODERN_QUAD_VERTEX(0.46, 0.96, 0.46, 0.96);
// Bottom right, below the G-buffer quad.
const char deferredOverlayVertex[] = MODERN_QUAD_VERTEX(0.46, 0.96, -0.96, -0.46);
// Covers the whole viewport, so the composite and the Hi-Z reduce are sized by the viewport set
// for the draw.
const char fullscreenVertex[] = MODERN_QUAD_VERTEX(-1.0, 1.0, -1.0, 1.0);

// With uParams.x above 1.5 the depth is raised to the 32nd power, which spreads out values crowded
// near 1: 0.99 shows as about 0.72 and 0.9 as about 0.03. Otherwise the raw depth is shown as
// grey.
const char depthOverlayFragment[] = R"(#version 330
uniform sampler2D uDepthTexture;
uniform vec4 uParams;
in vec2 vTexCoord;
layout(location = 0) out vec4 out_Color;
void main() {
	float d = texture(uDepthTexture, vTexCoord).r;
	float v = uParams.x > 1.5 ? pow(d, 32.0) : d;
	out_Color = vec4(v, v, v, 1.0);
}
)";

// With uParams.x between 1.5 and 2.5 the texel is treated as a vector packed into 0 to 1: it is
// unpacked, normalised and packed again. A texel of (0.5, 0.5, 0.75) unpacks to (0, 0, 0.5),
// normalises to (0, 0, 1) and shows as (0.5, 0.5, 1).
const char gbufferOverlayFragment[] = R"(#version 330
uniform sampler2D uGBufferTexture;
uniform vec4 uParams;
in vec2 vTexCoord;
layout(location = 0) out vec4 out_Color;
void main() {
	vec3 c = texture(uGBufferTexture, vTexCoord).rgb;
	if (uParams.x > 1.5 && uParams.x < 2.5) {
		c = normalize(max(c * 2.0 - 1.0, vec3(-1.0))) * 0.5 + 0.5;
	}
	out_Color = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)";

// With uParams.x above 3.5, 0.35 times the alpha is added to each channel, so dark texels that
// have coverage in alpha stand out from empty ones: 0.2 with alpha 1 shows as 0.55.
const char deferredOverlayFragment[] = R"(#version 330
uniform sampler2D uDeferredTexture;
uniform vec4 uParams;
in vec2 vTexCoord;
layout(location = 0) out vec4 out_Color;
void main() {
	vec4 c = texture(uDeferredTexture, vTexCoord);
	float lift = uParams.x > 3.5 ? 0.35 : 0.0;
	out_Color = vec4(clamp(c.rgb + lift * c.a, 0.0, 1.0), 1.0);
}
)";

// The tests on uParams stand in macros so that a variant can fix them (see the variants below).
const char visibleCompositeFragment[] = R"(#version 330
#ifndef COMPOSITE_DISCARDS
#define COMPOSITE_DISCARDS (uParams.z > 0.5)
#define COMPOSITE_READS_DEFERRED (uParams.x > 0.0)
#define COMPOSITE_READS_FORWARD (uParams.y > 0.0)
#endif
uniform sampler2D uDeferredTexture;
uniform sampler2D uForwardTexture;
uniform sampler2D uDepthTexture;
uniform vec4 uParams;
in vec2 vTexCoord;
layout(location = 0) out vec4 out_Color;
void main() {
	if (COMPOSITE_DISCARDS) {
		ivec2 size = textureSize(uDepthTexture, 0);
		ivec2 p = clamp(ivec2(vTexCoord * vec2(size)), ivec2(0), size - 1);
		if (texelFetch(uDepthTexture, p, 0).r >= 0.99999) {
			discard;
		}
	}
	vec3 c = vec3(0.0);
	if (COMPOSITE_READS_DEFERRED) {
		c += texture(uDeferredTexture, vTexCoord).rgb * uParams.x;
	}
	if (COMPOSITE_READS_FORWARD) {
		c += texture(uForwardTexture, vTexCoord).rgb * uParams.y;
	}
	// NaN fails every comparison, so it becomes 0 here; infinities clamp to the half-float limit.
	c = vec3(c.r >= 0.0 ? min(c.r, 65504.0) : 0.0, c.g >= 0.0 ? min(c.g, 65504.0) : 0.0,
	         c.b >= 0.0 ? min(c.b, 65504.0) : 0.0);
	out_Color = vec4(c, 1.0);
}
)";

// Keeping the farthest depth makes the cull conservative: a record is rejected when its nearest
// depth lies behind everything under it. For a source 5 texels wide the target is 2 wide; texel 0
// reads columns 0 and 1, and texel 1 reads 2 to 4, because its upper end is moved out to the last
// column. The target must be the level after uSourceMip, since its size is computed by halving.
// The result goes to gl_FragDepth, so the draw needs a depth attachment, depth writes and a depth
// test that lets it through.
const char hizReduceFragment[] = R"(#version 330
uniform sampler2D uSourceDepth;
uniform int uSourceMip;
// Each texel takes the farthest of its 2 x 2 footprint; the last column and row of a level also take
// the odd source column or row left over by the halving, so no source texel goes unread.
void main() {
	ivec2 size = max(textureSize(uSourceDepth, uSourceMip), ivec2(1));
	ivec2 destSize = max(size / 2, ivec2(1));
	ivec2 p = ivec2(gl_FragCoord.xy);
	ivec2 lo = min(p * 2, size - 1);
	ivec2 hi = min(p * 2 + 1, size - 1);
	if (p.x == destSize.x - 1) {
		hi.x = size.x - 1;
	}
	if (p.y == destSize.y - 1) {
		hi.y = size.y - 1;
	}
	float d = 0.0;
	for (int y = lo.y; y <= hi.y; y++) {
		for (int x = lo.x; x <= hi.x; x++) {
			d = max(d, texelFetch(uSourceDepth, ivec2(x, y), uSourceMip).r);
		}
	}
	gl_FragDepth = d;
}
)";

// One row of input for BuildFullscreen. The strings are borrowed for the length of the call, which
// lets a variant pass text from a local std::string.
struct fullscreenProgram_s {
	const char *vertex;
	const char *fragment;
	const char *vertexLabel;
	const char *fragmentLabel;
	// Used directly as a printf format, so it must hold exactly one %s, which receives the link
	// log.
	const char *linkMessage;
	// Sampler names in the order their locations are stored; null marks an unused slot and yields
	// -1.
	const char *textures[3];
	// A vec4 in the overlays and the composite, but the int uSourceMip in the Hi-Z reduce, which
	// therefore has to be set with an integer uniform call.
	const char *params;
	// Must not be null: it is written before anything else is checked.
	modernGLFullscreenProgramLocations_s *locations;
};

void ClearFullscreenLocations(modernGLFullscreenProgramLocations_s &l) { l = {{-1, -1, -1}, -1}; }

// GLEW entry points are function pointers that stay null when the driver does not supply them, and
// calling one would crash. The calls listed here are essential to a build; deletion, detaching,
// logs and uniform lookup are tested where they are used. glGetShaderiv is not in the list, so
// each compile path tests it too.
bool FullscreenEntryPointsPresent() {
	return glCreateShader != nullptr && glShaderSource != nullptr && glCompileShader != nullptr &&
	       glCreateProgram != nullptr && glAttachShader != nullptr && glLinkProgram != nullptr &&
	       glGetProgramiv != nullptr;
}

void DeleteStageObject(GLuint shader) {
	if (shader != 0 && glDeleteShader != nullptr) {
		glDeleteShader(shader);
	}
}

void DeleteProgramObject(GLuint program) {
	if (program != 0 && glDeleteProgram != nullptr) {
		glDeleteProgram(program);
	}
}

bool ProgramLinkedOK(GLuint program) {
	// Starts at 0 so that a query that writes nothing counts as a failed link.
	GLint status = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &status);
	return status != 0;
}

// The array reference ties the buffer to LOG_BYTES at compile time. Callers pass a zeroed buffer,
// so the log is an empty string when the entry point is absent.
void ProgramInfoLog(GLuint program, char (&log)[LOG_BYTES]) {
	if (glGetProgramInfoLog != nullptr) {
		glGetProgramInfoLog(program, LOG_BYTES, nullptr, log);
	}
	log[LOG_BYTES - 1] = '\0';
}

// GL also gives -1 for a uniform that the linker dropped as unused, so -1 does not by itself mean
// a failure.
GLint ProgramUniformLocation(GLuint program, const char *name) {
	return name != nullptr && glGetUniformLocation != nullptr ? glGetUniformLocation(program, name) : -1;
}

uint32_t BuildFullscreen(const fullscreenProgram_s &p) {
	// Cleared before the first early return, so a failed build cannot leave the locations of an
	// earlier program behind.
	ClearFullscreenLocations(*p.locations);
	if (!FullscreenEntryPointsPresent()) {
		return 0;
	}
	const GLuint vertex = R_ModernGLExecutor_CompileShaderStage(GL_VERTEX_SHADER, p.vertex, p.vertexLabel);
	if (vertex == 0) {
		return 0;
	}
	const GLuint fragment = R_ModernGLExecutor_CompileShaderStage(GL_FRAGMENT_SHADER, p.fragment, p.fragmentLabel);
	if (fragment == 0) {
		// From here on, each exit has to release the stages already compiled, as nothing else
		// holds their names.
		DeleteStageObject(vertex);
		return 0;
	}
	const GLuint program = glCreateProgram();
	if (program == 0) {
		DeleteStageObject(vertex);
		DeleteStageObject(fragment);
		return 0;
	}
	glAttachShader(program, vertex);
	glAttachShader(program, fragment);
	glLinkProgram(program);
	// A linked program keeps its own executable, so the stages can go at once. Without
	// glDetachShader, the deletes below merely flag them, and GL frees them along with the
	// program.
	if (glDetachShader != nullptr) {
		glDetachShader(program, vertex);
		glDetachShader(program, fragment);
	}
	DeleteStageObject(vertex);
	DeleteStageObject(fragment);
	if (!ProgramLinkedOK(program)) {
		char log[LOG_BYTES] = {};
		ProgramInfoLog(program, log);
		common->Printf(p.linkMessage, log);
		DeleteProgramObject(program);
		return 0;
	}
	// Locations belong to one successful link, so they are looked up after the link check.
	for (int i = 0; i < 3; i++) {
		p.locations->texture[i] = ProgramUniformLocation(program, p.textures[i]);
	}
	p.locations->params = ProgramUniformLocation(program, p.params);
	return program;
}

} // namespace

// The caller owns the returned shader and must delete it. A null source or absent entry point
// returns 0 without printing; a compile error prints the log first.
uint32_t R_ModernGLExecutor_CompileShaderStage(uint32_t type, const char *source, const char *label) {
	if (glCreateShader == nullptr || glShaderSource == nullptr || glCompileShader == nullptr ||
	    glGetShaderiv == nullptr || source == nullptr) {
		return 0;
	}
	const GLuint shader = glCreateShader(type);
	if (shader == 0) {
		return 0;
	}
	// The null length array tells GL that the source is null-terminated. GL copies the text, so
	// the caller may free it afterwards.
	glShaderSource(shader, 1, &source, nullptr);
	glCompileShader(shader);
	GLint status = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
	if (status != 0) {
		return shader;
	}
	char log[LOG_BYTES] = {};
	if (glGetShaderInfoLog != nullptr) {
		glGetShaderInfoLog(shader, LOG_BYTES, nullptr, log);
	}
	log[LOG_BYTES - 1] = '\0';
	common->Printf("Modern GL executor: %s shader compile failed: %s\n", label != nullptr ? label : "", log);
	DeleteStageObject(shader);
	return 0;
}

// Returns the built-in text even while the override is set. The shader only adds to its counters,
// so the validation and bucket buffers must start at zero to describe one dispatch. A bucket's
// counters.x is raised before the capacity check and can therefore exceed the number of commands
// written. With first 90 and a command capacity of 100, slots 0 to 9 fit if the bucket's own limit
// allows; slot 10 raises counters[11]. Slots are handed out atomically, so command order within a
// bucket can differ between runs.
const char *R_ModernGLExecutor_GpuDrivenComputeSource() { return computeSource; }

// The shader picks the mip whose texels are at least as wide as the record's longer side: 100
// pixels gives ceil(log2(100)) = 7, texels of about 128 pixels, so four corner fetches cover the
// rectangle. It samples the rectangle mirrored vertically as well and keeps the larger depth,
// which can only make rejection rarer. Groups hold 64 invocations, so 100 records take two groups,
// and the 28 spare invocations return before counting anything.
uint32_t R_ModernGLExecutor_CompileGpuDrivenComputeProgram() {
	rg_modernGLExecutorComputeRecordCountLocation = rg_modernGLExecutorComputeBucketCountLocation = -1;
	rg_modernGLExecutorComputeCommandCapacityLocation = rg_modernGLExecutorComputeHiZTextureLocation = -1;
	rg_modernGLExecutorComputeHiZParamsLocation = -1;
	if (!FullscreenEntryPointsPresent() || glGetShaderiv == nullptr) {
		return 0;
	}
	// An override must keep the names of the three bounds uniforms and use them, or the check at
	// the end rejects the program.
	const char *source =
	    rg_modernGLExecutorComputeSourceOverride != nullptr ? rg_modernGLExecutorComputeSourceOverride : computeSource;
	// Compute shaders need GL 4.3 or the matching extension; where the enum is unknown,
	// glCreateShader returns 0 and the build ends without a message.
	const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
	if (shader == 0) {
		return 0;
	}
	glShaderSource(shader, 1, &source, nullptr);
	glCompileShader(shader);
	GLint status = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
	if (status == 0) {
		char log[LOG_BYTES] = {};
		if (glGetShaderInfoLog != nullptr) {
			glGetShaderInfoLog(shader, LOG_BYTES, nullptr, log);
		}
		common->Printf("Modern GL executor: GL43 compute validation shader compile failed: %s\n", log);
		DeleteStageObject(shader);
		return 0;
	}
	const GLuint program = glCreateProgram();
	if (program == 0) {
		DeleteStageObject(shader);
		return 0;
	}
	glAttachShader(program, shader);
	glLinkProgram(program);
	if (glDetachShader != nullptr) {
		glDetachShader(program, shader);
	}
	DeleteStageObject(shader);
	if (!ProgramLinkedOK(program)) {
		char log[LOG_BYTES] = {};
		ProgramInfoLog(program, log);
		common->Printf("Modern GL executor: GL43 compute validation program link failed: %s\n", log);
		DeleteProgramObject(program);
		return 0;
	}
	rg_modernGLExecutorComputeRecordCountLocation = ProgramUniformLocation(program, "u_recordCount");
	rg_modernGLExecutorComputeBucketCountLocation = ProgramUniformLocation(program, "u_bucketCount");
	rg_modernGLExecutorComputeCommandCapacityLocation = ProgramUniformLocation(program, "u_commandCapacity");
	rg_modernGLExecutorComputeHiZTextureLocation = ProgramUniformLocation(program, "u_hiZTexture");
	rg_modernGLExecutorComputeHiZParamsLocation = ProgramUniformLocation(program, "u_hiZParams");
	// Without these locations the caller could not pass the record, bucket and capacity limits
	// that keep the shader's buffer accesses in range, so a program that linked is still refused.
	if (rg_modernGLExecutorComputeRecordCountLocation < 0 || rg_modernGLExecutorComputeBucketCountLocation < 0 ||
	    rg_modernGLExecutorComputeCommandCapacityLocation < 0) {
		common->Printf("Modern GL executor: compute bounds uniforms unavailable (records=%d buckets=%d capacity=%d)\n",
		               rg_modernGLExecutorComputeRecordCountLocation, rg_modernGLExecutorComputeBucketCountLocation,
		               rg_modernGLExecutorComputeCommandCapacityLocation);
		DeleteProgramObject(program);
		rg_modernGLExecutorComputeRecordCountLocation = rg_modernGLExecutorComputeBucketCountLocation = -1;
		rg_modernGLExecutorComputeCommandCapacityLocation = -1;
		return 0;
	}
	return program;
}

// The texture unit is not set here; the sampler reads unit 0 until its uniform is given another
// value.
uint32_t R_ModernGLExecutor_CompileDepthOverlayProgram() {
	return BuildFullscreen({depthOverlayVertex, depthOverlayFragment, "depth overlay vertex", "depth overlay fragment",
	                        "Modern GL executor: depth overlay program link failed: %s\n",
	                        {"uDepthTexture", nullptr, nullptr}, "uParams", &rg_modernGLExecutorDepthOverlayLocations});
}

uint32_t R_ModernGLExecutor_CompileGBufferOverlayProgram() {
	return BuildFullscreen({gbufferOverlayVertex, gbufferOverlayFragment, "G-buffer overlay vertex",
	                        "G-buffer overlay fragment", "Modern GL executor: G-buffer overlay program link failed: %s\n",
	                        {"uGBufferTexture", nullptr, nullptr}, "uParams",
	                        &rg_modernGLExecutorGBufferOverlayLocations});
}

uint32_t R_ModernGLExecutor_CompileDeferredOverlayProgram() {
	return BuildFullscreen({deferredOverlayVertex, deferredOverlayFragment, "deferred overlay vertex",
	                        "deferred overlay fragment", "Modern GL executor: deferred overlay program link failed: %s\n",
	                        {"uDeferredTexture", nullptr, nullptr}, "uParams",
	                        &rg_modernGLExecutorDeferredOverlayLocations});
}

// In uParams, x and y weight the deferred and forward colours, and a weight of 0 or less skips
// that read. With z above 0.5, pixels whose depth is 0.99999 or more are discarded and keep what
// the target already holds. This is the program to fall back on when a variant returns null.
uint32_t R_ModernGLExecutor_CompileVisibleCompositeProgram() {
	return BuildFullscreen({fullscreenVertex, visibleCompositeFragment, "modern visible composite vertex",
	                        "modern visible composite fragment",
	                        "Modern GL executor: visible composite program link failed: %s\n",
	                        {"uDeferredTexture", "uForwardTexture", "uDepthTexture"}, "uParams",
	                        &rg_modernGLExecutorVisibleCompositeLocations});
}

// The vertex stage's vTexCoord goes unread, since the reduce addresses texels through
// gl_FragCoord. The params location holds uSourceMip.
uint32_t R_ModernGLExecutor_CompileHiZReduceProgram() {
	return BuildFullscreen({fullscreenVertex, hizReduceFragment, "Hi-Z reduce vertex", "Hi-Z reduce fragment",
	                        "Modern GL executor: Hi-Z reduce program link failed: %s\n",
	                        {"uSourceDepth", nullptr, nullptr}, "uSourceMip", &rg_modernGLExecutorHiZReduceLocations});
}

/*
	A software rasteriser runs both sides of a branch on a uniform, so the composite's three tests
	cost every texture read they guard whatever their outcome. Each variant fixes the tests to one
	outcome (bit 0 the deferred read, bit 1 the forward read, bit 2 the depth discard) and computes
	what the full program computes when uParams gives that outcome. A variant is built on first use;
	one that fails leaves the full program to serve.
*/
const modernGLVisibleCompositeVariant_s *R_ModernGLExecutor_VisibleCompositeVariant(int variant) {
	// The range is checked before the value indexes the table; 0 to 7 are the combinations of the
	// three bits.
	if (variant < 0 || variant >= MODERN_GL_VISIBLE_COMPOSITE_VARIANTS) {
		return nullptr;
	}
	modernGLVisibleCompositeVariant_s &v = rg_modernGLExecutorVisibleCompositeVariants[variant];
	if (!v.tried) {
		// Set before the build, so a variant that fails is not compiled and reported again on each
		// request. Destroying or clearing the variants resets the flag and permits another try.
		v.tried = true;
		const auto test = [](bool on) { return on ? "true" : "false"; };
		// The defines go after the version line, which must come first.
		const char *body = std::strchr(visibleCompositeFragment, '\n') + 1;
		// Variant 5 (binary 101) defines DISCARDS and READS_DEFERRED as true and READS_FORWARD as
		// false. The shader's #ifndef looks at COMPOSITE_DISCARDS alone, so defining it suppresses
		// all three defaults, and the other two must be defined along with it.
		const std::string text = std::string("#version 330\n#define COMPOSITE_DISCARDS ") + test((variant & 4) != 0) +
		                         "\n#define COMPOSITE_READS_DEFERRED " + test((variant & 1) != 0) +
		                         "\n#define COMPOSITE_READS_FORWARD " + test((variant & 2) != 0) + "\n" + body;
		// uParams.x and uParams.y remain the colour weights in a variant and still have to be set.
		// A variant that reads neither texture has no use for uParams, so its location may be -1.
		v.program = BuildFullscreen({fullscreenVertex, text.c_str(), "modern visible composite vertex",
		                             "modern visible composite variant fragment",
		                             "Modern GL executor: visible composite variant link failed: %s\n",
		                             {"uDeferredTexture", "uForwardTexture", "uDepthTexture"}, "uParams",
		                             &v.locations});
	}
	// The pointer refers to the static table, so the caller must not free it, and destroying or
	// clearing the variants zeroes the entry it points to.
	return v.program != 0 ? &v : nullptr;
}

// Needs the GL context that built the programs to be current. Entries never built hold 0 and are
// passed over.
void R_ModernGLExecutor_DestroyVisibleCompositeVariants() {
	for (modernGLVisibleCompositeVariant_s &v : rg_modernGLExecutorVisibleCompositeVariants) {
		DeleteProgramObject(v.program);
		// Also clears tried, so the next request builds the variant afresh. The locations become 0
		// rather than -1, so they mean something only while program is non-zero.
		v = {};
	}
}

// Makes no GL calls and deletes nothing. Variant programs that should be released must go through
// R_ModernGLExecutor_DestroyVisibleCompositeVariants first, because their names are lost here.
void R_ModernGLExecutor_ClearProgramLocations() {
	for (modernGLVisibleCompositeVariant_s &v : rg_modernGLExecutorVisibleCompositeVariants) {
		v = {};
	}
	rg_modernGLExecutorComputeRecordCountLocation = rg_modernGLExecutorComputeBucketCountLocation = -1;
	rg_modernGLExecutorComputeCommandCapacityLocation = rg_modernGLExecutorComputeHiZTextureLocation = -1;
	rg_modernGLExecutorComputeHiZParamsLocation = -1;
	// A new full-screen program needs its locations added to this list, or they would survive the
	// reset and refer to a program that is gone.
	for (modernGLFullscreenProgramLocations_s *l :
	     {&rg_modernGLExecutorDepthOverlayLocations, &rg_modernGLExecutorGBufferOverlayLocations,
	      &rg_modernGLExecutorDeferredOverlayLocations, &rg_modernGLExecutorVisibleCompositeLocations,
	      &rg_modernGLExecutorHiZReduceLocations}) {
		ClearFullscreenLocations(*l);
	}
}
