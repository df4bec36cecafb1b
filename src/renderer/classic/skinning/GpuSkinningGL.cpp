/*
 * Poses a surface's vertices with an OpenGL compute shader and leaves the result in the surface's
 * ambient vertex-cache block. Init builds the program and looks up its uniforms, and sets ready
 * only when both succeed; PrepareAmbientCache turns down surfaces without a cache until then. For
 * a surface it uploads bind-pose vertices, influences and joints, allocates the cache block,
 * dispatches the shader and issues a memory barrier. A failure on that path records a reason
 * through Fallback and returns false with no cache entry left on the surface. Program, uniform
 * locations and ready flag live in one file-level state, which Shutdown clears.
 */
#include "renderer/classic/skinning/GpuSkinningGL.h"

#include <GL/glew.h>

#include <cstring>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/world/FrontEndRecords.h"

namespace {

gpuSkinningGLState_s gpuSkinningGL = {};

// Must equal local_size_x in the shader body, because the dispatch count is computed from it.
const int GPU_SKINNING_GL_GROUP_SIZE = 64;
// 33554431 vertices of 64 bytes make 2147483584 bytes, 64 short of 2^31, so the byte count still
// fits an int.
const int GPU_SKINNING_GL_MAX_VERTICES = 33554431;    // 2^25 - 1
const int GPU_SKINNING_GL_MAX_JOINTS = 44739242;      // the most 48-byte joints below 2^31 bytes
const int GPU_SKINNING_GL_FLOATS_PER_JOINT = 12;
// The shader repeats these strides in words: 64 bytes is its v * 16u, 32 bytes its v * 8u, and 48
// bytes its jointIndex * 12u. Change both sides together.
const int GPU_SKINNING_GL_VERTEX_BYTES = 64;
const int GPU_SKINNING_GL_SKIN_BYTES = 32;
const int GPU_SKINNING_GL_JOINT_BYTES = 48;
const int GPU_SKINNING_GL_LOG_CHARS = 2048;           // 2047 and the terminator
// Vertex attributes, buffer updates and storage reads must all see the posed vertices.
const GLbitfield GPU_SKINNING_GL_BARRIERS =
    GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT;
// The bits are 0x1, 0x200 and 0x2000, so adding or dropping a barrier stops the build until this
// sum is changed too.
static_assert(GPU_SKINNING_GL_BARRIERS == 0x2201);

// The order is shared with the uniforms array of the state and with the values array in
// PrepareAmbientCache; all three are matched by index alone.
const char *const gpuSkinningGLUniformNames[6] = {"uSourceWordOffset", "uSkinWordOffset", "uJointWordOffset",
                                                  "uOutputWordOffset", "uVertexCount",    "uJointCount"};

// GLSL wants #version ahead of any other code, so the prologue is kept apart from the shared body
// and passed first. The highp lines give the full 32 bits that the word offsets and the float bit
// casts need.
const char gpuSkinningGLPrologueES[] = "#version 310 es\nprecision highp float;\nprecision highp int;\n";
const char gpuSkinningGLPrologueCore[] = "#version 430\n";

// Vertices are kaDrawVert records of 16 words: position 0-2, colour 3, normal 4-6, second colour 7,
// tangents 8-10 and 11-13, texture coordinates 14-15. A skinning vertex is 4 joint indexes and 4
// weights' bits; a joint is a 3x4 matrix, row by row.
const char gpuSkinningGLBody[] = R"(layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer SourceWords { uint words[]; } sourceData;
layout(std430, binding = 1) readonly buffer SkinWords { uint words[]; } skinData;
layout(std430, binding = 2) readonly buffer JointWords { uint words[]; } jointData;
layout(std430, binding = 3) writeonly buffer OutputWords { uint words[]; } outputData;

uniform uint uSourceWordOffset;
uniform uint uSkinWordOffset;
uniform uint uJointWordOffset;
uniform uint uOutputWordOffset;
uniform uint uVertexCount;
uniform uint uJointCount;

vec4 LoadJointRow(uint jointIndex, uint row) {
	uint base = uJointWordOffset + jointIndex * 12u + row * 4u;
	return vec4(uintBitsToFloat(jointData.words[base]), uintBitsToFloat(jointData.words[base + 1u]),
	            uintBitsToFloat(jointData.words[base + 2u]), uintBitsToFloat(jointData.words[base + 3u]));
}

vec3 LoadSourceVec3(uint base, uint member) {
	return vec3(uintBitsToFloat(sourceData.words[base + member]), uintBitsToFloat(sourceData.words[base + member + 1u]),
	            uintBitsToFloat(sourceData.words[base + member + 2u]));
}

vec3 TransformBasis(vec4 row0, vec4 row1, vec4 row2, vec3 value, float w) {
	vec4 v = vec4(value, w);
	return vec3(dot(row0, v), dot(row1, v), dot(row2, v));
}

void StoreVec3(uint base, uint member, vec3 value) {
	outputData.words[base + member] = floatBitsToUint(value.x);
	outputData.words[base + member + 1u] = floatBitsToUint(value.y);
	outputData.words[base + member + 2u] = floatBitsToUint(value.z);
}

void main() {
	uint v = gl_GlobalInvocationID.x;
	if (v >= uVertexCount) {
		return;
	}
	uint src = uSourceWordOffset + v * 16u;
	uint dst = uOutputWordOffset + v * 16u;
	for (uint i = 0u; i < 16u; i++) {
		outputData.words[dst + i] = sourceData.words[src + i];
	}
	vec4 row0 = vec4(0.0);
	vec4 row1 = vec4(0.0);
	vec4 row2 = vec4(0.0);
	uint skin = uSkinWordOffset + v * 8u;
	for (uint k = 0u; k < 4u; k++) {
		float weight = uintBitsToFloat(skinData.words[skin + 4u + k]);
		if (weight == 0.0) {
			continue;
		}
		uint joint = skinData.words[skin + k];
		if (joint >= uJointCount) {
			return;
		}
		row0 += LoadJointRow(joint, 0u) * weight;
		row1 += LoadJointRow(joint, 1u) * weight;
		row2 += LoadJointRow(joint, 2u) * weight;
	}
	StoreVec3(dst, 0u, TransformBasis(row0, row1, row2, LoadSourceVec3(src, 0u), 1.0));
	StoreVec3(dst, 4u, TransformBasis(row0, row1, row2, LoadSourceVec3(src, 4u), 0.0));
	StoreVec3(dst, 8u, TransformBasis(row0, row1, row2, LoadSourceVec3(src, 8u), 0.0));
	StoreVec3(dst, 11u, TransformBasis(row0, row1, row2, LoadSourceVec3(src, 11u), 0.0));
}
)";

// Returns false in all cases, so a caller can record the reason and leave in one statement.
bool Fallback(int reason) {
	R_GpuSkinning_RecordFallback(reason);
	return false;
}

// A block the shader can address: a buffer object, and a word-aligned offset whose word index
// fits the uint offset uniforms.
bool WordAddressable(uint32_t buffer, int64_t offset) {
	// The shader indexes uint words, so byte offset 4096 becomes word 1024, while 4098 has no word
	// index and is refused.
	return buffer != 0 && offset >= 0 && offset % 4 == 0 && offset / 4 <= int64_t(UINT32_MAX);
}

bool Upload(const void *data, int64_t bytes, rendererUploadAllocation_s &allocation) {
	// Cleared first, so the tests below do not read values left from an earlier use.
	allocation = {};
	return R_RendererUpload_AllocFrameTemp(data, bytes, 16, allocation) &&
	       WordAddressable(allocation.buffer, allocation.offset) && allocation.size > 0;
}

} // namespace

const char *R_GpuSkinningGL_Prologue(bool esContext) {
	return esContext ? gpuSkinningGLPrologueES : gpuSkinningGLPrologueCore;
}

const char *R_GpuSkinningGL_ShaderBody() {
	return gpuSkinningGLBody;
}

const gpuSkinningGLState_s &R_GpuSkinningGL_State() {
	return gpuSkinningGL;
}

// Each failing exit deletes the GL objects made so far, and on success only the program survives.
// The caller owns it and deletes it with glDeleteProgram.
uint32_t R_GpuSkinningGL_CreateProgram(bool esContext) {
	// GLEW entry points are function pointers that stay null when the driver does not offer them,
	// so they are tested before the first call.
	if (glCreateProgram == nullptr || glAttachShader == nullptr || glLinkProgram == nullptr ||
	    glGetProgramiv == nullptr || glDeleteProgram == nullptr || glCreateShader == nullptr ||
	    glShaderSource == nullptr || glCompileShader == nullptr || glGetShaderiv == nullptr ||
	    glDeleteShader == nullptr) {
		return 0;
	}
	const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
	if (shader == 0) {
		return 0;
	}
	// GL joins the two strings into one source. The null length array tells it that both are
	// null-terminated.
	const GLchar *sources[2] = {R_GpuSkinningGL_Prologue(esContext), gpuSkinningGLBody};
	glShaderSource(shader, 2, sources, nullptr);
	glCompileShader(shader);
	// Starts as false, so a query that writes nothing counts as a failed compile.
	GLint status = GL_FALSE;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
	if (status != GL_TRUE) {
		char log[GPU_SKINNING_GL_LOG_CHARS] = {};
		// The log is optional: without this entry point the warning is still printed, with an
		// empty text.
		if (glGetShaderInfoLog != nullptr) {
			glGetShaderInfoLog(shader, GPU_SKINNING_GL_LOG_CHARS, nullptr, log);
			log[GPU_SKINNING_GL_LOG_CHARS - 1] = '\0';
		}
		common->Warning("GPU skinning: OpenGL compute shader compilation failed: %s", log);
		glDeleteShader(shader);
		return 0;
	}
	const GLuint program = glCreateProgram();
	if (program == 0) {
		glDeleteShader(shader);
		return 0;
	}
	glAttachShader(program, shader);
	glLinkProgram(program);
	// A linked program no longer needs its shader. Detaching first lets the delete below take
	// effect at once; an attached shader would linger until the program is deleted.
	if (glDetachShader != nullptr) {
		glDetachShader(program, shader);
	}
	glDeleteShader(shader);
	status = GL_FALSE;
	glGetProgramiv(program, GL_LINK_STATUS, &status);
	if (status == GL_TRUE) {
		return program;
	}
	char log[GPU_SKINNING_GL_LOG_CHARS] = {};
	if (glGetProgramInfoLog != nullptr) {
		glGetProgramInfoLog(program, GPU_SKINNING_GL_LOG_CHARS, nullptr, log);
		log[GPU_SKINNING_GL_LOG_CHARS - 1] = '\0';
	}
	common->Warning("GPU skinning: OpenGL compute program link failed: %s", log);
	glDeleteProgram(program);
	return 0;
}

void R_BackendGpuSkinning_Init(const renderBackendCaps_s &caps) {
	// Forgets the old program name without deleting it, so Shutdown has to run first if a program
	// is still live.
	gpuSkinningGL = {};
	// Returning here leaves ready false, and PrepareAmbientCache then reports the backend as
	// unavailable.
	if (!caps.computeShader || !caps.shaderStorageBuffer || glBindBufferBase == nullptr ||
	    glDispatchCompute == nullptr || glMemoryBarrier == nullptr || glUniform1ui == nullptr ||
	    glGetUniformLocation == nullptr) {
		return;
	}
	const GLuint program = R_GpuSkinningGL_CreateProgram(caps.profile == RENDERER_CONTEXT_PROFILE_ES);
	if (program == 0) {
		return;
	}
	gpuSkinningGL.program = program;
	for (int i = 0; i < 6; i++) {
		gpuSkinningGL.uniforms[i] = glGetUniformLocation(program, gpuSkinningGLUniformNames[i]);
		// The location is -1 for a name that is not an active uniform. A missing offset or count
		// would make the shader read the wrong words, so one miss discards the whole program.
		if (gpuSkinningGL.uniforms[i] < 0) {
			glDeleteProgram(program);
			gpuSkinningGL = {};
			return;
		}
	}
	gpuSkinningGL.ready = true;
}

void R_BackendGpuSkinning_Shutdown() {
	if (gpuSkinningGL.program != 0 && glDeleteProgram != nullptr) {
		glDeleteProgram(gpuSkinningGL.program);
	}
	// With program back at 0, a second call deletes nothing.
	gpuSkinningGL = {};
}

// The order of the work matters: checks first, then the three uploads, then the cache block, then
// the dispatch. Until the block exists there is nothing to undone on failure, and a block that
// cannot be used is freed again.
bool R_BackendGpuSkinning_PrepareAmbientCache(srfTriangles_s *tri, bool /*needTangents*/) {
	if (tri == nullptr) {
		return Fallback(GPU_SKINNING_FALLBACK_VERTEX_COUNT);
	}
	// A surface that already has a cache block is accepted as it is: no new dispatch, no fallback
	// counted, and gpuSkinned keeps its value.
	if (tri->vertexCacheEntry != nullptr) {
		return true;
	}
	if (!gpuSkinningGL.ready) {
		return Fallback(GPU_SKINNING_FALLBACK_BACKEND_UNAVAILABLE);
	}
	gpuSkinningSurface_s surface;
	if (!R_GpuSkinning_GetSurface(tri, surface)) {
		return Fallback(surface.fallback);
	}
	const int vertexCount = surface.skinnedVertexSource;
	const int jointCount = surface.numJoints;
	// A palette whose joints are not 12 floats is refused here as well, under the vertex-count
	// reason, because the shader's joint stride is fixed.
	if (vertexCount < 1 || vertexCount > GPU_SKINNING_GL_MAX_VERTICES ||
	    surface.floatsPerJoint != GPU_SKINNING_GL_FLOATS_PER_JOINT) {
		return Fallback(GPU_SKINNING_FALLBACK_VERTEX_COUNT);
	}
	if (jointCount < 1 || jointCount > GPU_SKINNING_GL_MAX_JOINTS) {
		return Fallback(GPU_SKINNING_FALLBACK_JOINT_COUNT);
	}

	// Widened before multiplying, so the product is formed in 64 bits.
	const int64_t vertexBytes = int64_t(vertexCount) * GPU_SKINNING_GL_VERTEX_BYTES;
	rendererUploadAllocation_s source, skin, joints;
	// The tests stop at the first upload that fails, and the reason is the same for all three.
	if (!Upload(surface.baseVerts, vertexBytes, source) ||
	    !Upload(surface.vertexData, int64_t(vertexCount) * GPU_SKINNING_GL_SKIN_BYTES, skin) ||
	    !Upload(surface.palette, int64_t(jointCount) * GPU_SKINNING_GL_JOINT_BYTES, joints)) {
		return Fallback(GPU_SKINNING_FALLBACK_PALETTE_ALLOCATION);
	}

	// The vertex bound keeps the cache block below 2^31 bytes.
	vertexCache.Alloc(surface.baseVerts, int(vertexBytes), &tri->vertexCacheEntry);
	vertCache_s *const output = tri->vertexCacheEntry;
	if (output == nullptr) {
		return Fallback(GPU_SKINNING_FALLBACK_PALETTE_ALLOCATION);
	}
	// The sign is tested before the cast, since a negative name would turn into a large unsigned
	// one and pass as a buffer.
	if (output->bufferName <= 0 || !WordAddressable(uint32_t(output->bufferName), output->offset)) {
		vertexCache.Free(output);
		// The caller builds its own cache after a false return, so the pointer to the freed block
		// must not stay behind.
		tri->vertexCacheEntry = nullptr;
		return Fallback(GPU_SKINNING_FALLBACK_PALETTE_ALLOCATION);
	}

	kaGLStateCache &cache = R_GLStateCache();
	// Program and bindings go through the state cache, so its record of the GL state stays in
	// step. The program must be current before glUniform1ui, which writes to the current program.
	cache.UseProgram(gpuSkinningGL.program);
	// Binding points 0 to 3 match the shader's layout. Whole buffers are bound, which is why the
	// start of each block travels as a uniform.
	cache.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, source.buffer);
	cache.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, skin.buffer);
	cache.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, joints.buffer);
	cache.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, uint32_t(output->bufferName));
	const GLuint values[6] = {GLuint(source.offset / 4), GLuint(skin.offset / 4), GLuint(joints.offset / 4),
	                          GLuint(output->offset / 4), GLuint(vertexCount),    GLuint(jointCount)};
	for (int i = 0; i < 6; i++) {
		glUniform1ui(gpuSkinningGL.uniforms[i], values[i]);
	}
	// Rounds up to whole groups: 130 vertices give 193 / 64 = 3 groups, or 192 invocations, and
	// the shader returns early for the last 62.
	glDispatchCompute(GLuint((vertexCount + GPU_SKINNING_GL_GROUP_SIZE - 1) / GPU_SKINNING_GL_GROUP_SIZE), 1, 1);
	// Shader writes to storage buffers are not ordered with later reads by themselves, so the
	// barrier has to follow the dispatch and precede any use of the block.
	glMemoryBarrier(GPU_SKINNING_GL_BARRIERS);
	for (GLuint binding = 0; binding < 4; binding++) {
		cache.BindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
	}
	cache.UseProgram(0);
	// The posed vertices live in the surface's own ambient block, not in this frame's memory.
	tri->frameCachesBuilt = false;
	// Set only on this path, after the dispatch has been issued.
	tri->gpuSkinned = true;
	return true;
}

void R_BackendGpuSkinning_PrintGfxInfo() {
	common->Printf("GPU skinning compute (OpenGL): %s\n", gpuSkinningGL.ready ? "available" : "unavailable");
}
