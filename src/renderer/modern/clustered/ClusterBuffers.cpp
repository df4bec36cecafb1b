/*
 * Packs the frame's binned lights, shadow descriptors, specular probes and cluster index runs into
 * GPU records and serves them to the lit shaders. Init creates the buffers, either uniform blocks
 * or larger storage buffers. UploadBuffers then fills them once a frame from the shared frame data
 * and, where allowed, lets a compute program do the binning. It leaves the binding points empty,
 * so each pass calls BindGridForView first, which writes that view's grid parameters if they are
 * not the current ones and binds the set. The rg_ variables hold the GL names, the path used by
 * the last upload and the grid now in the parameter buffer. A small overlay draws grid 0 as a
 * texture for debugging.
 */
#include "renderer/modern/clustered/ClusterBuffers.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Capacities in records for the two paths. An index record is four 32-bit words, so 1024 of them
// take 16 KiB, the uniform block size every GL implementation must offer. UploadBuffers clips to
// these numbers, and Init sizes the storage with them, so both must change together.
const int UBO_LIGHTS = 256, UBO_RECORDS = 1024, UBO_SHADOWS = 64;
const int SSBO_LIGHTS = 1024, SSBO_RECORDS = 32768, SSBO_SHADOWS = 1024;
// Limits the reported uploadedClusters and through it the lossless verdict. The header loop in
// UploadBuffers is bounded by the uploaded records instead.
const int MAX_UPLOADED_CLUSTERS = 8192;
// Fills index lanes that hold no light and header words that name no probe. Zero can't serve,
// since it is a valid index.
const uint32_t INVALID_INDEX = 0xFFFFFFFFu;

// A name of 0 means the object does not exist, and the path and readiness tests rely on that.
// Shutdown returns every name to 0 and every uniform location to -1, which GL ignores in glUniform
// calls.
GLuint rg_clusteredLightingParamsUBO = 0;
GLuint rg_clusteredLightingLightsUBO = 0;
GLuint rg_clusteredLightingIndicesUBO = 0;
GLuint rg_clusteredLightingShadowDescriptorsUBO = 0;
GLuint rg_clusteredLightingSpecularProbesUBO = 0;
GLuint rg_clusteredLightingLightsSSBO = 0;
GLuint rg_clusteredLightingIndicesSSBO = 0;
GLuint rg_clusteredLightingShadowDescriptorsSSBO = 0;
GLuint rg_clusteredLightingComputeProgram = 0;
GLint rg_clusteredLightingComputeModeLocation = -1;
GLint rg_clusteredLightingComputeLightRangeLocation = -1;
GLint rg_clusteredLightingComputeFlatRangeLocation = -1;
GLuint rg_clusteredLightingDebugProgram = 0;
GLint rg_clusteredLightingDebugTextureLocation = -1;
GLint rg_clusteredLightingDebugParamsLocation = -1;
GLuint rg_clusteredLightingDebugVAO = 0;
GLuint rg_clusteredLightingDebugTexture = 0;
int rg_clusteredLightingDebugWidth = 0;
int rg_clusteredLightingDebugHeight = 0;

renderBackendCaps_s rg_caps = {};
renderFeatureSet_s rg_features = {};
bool rg_available = false;
bool rg_initialized = false;
bool rg_shaderStorage = false;
// Shutdown leaves this alone, so a choice made through AllowCompute survives a restart of the
// module.
bool rg_allowCompute = true;
bool rg_uniformViews = false; // the light and index storage buffers are also bound as uniform blocks
// Cleared when UploadBuffers starts and set when it finishes. An upload that returns early
// therefore makes BindGridForView refuse until a later one succeeds.
bool rg_uploaded = false;
// The path whose buffers hold the last upload's data. Binding follows this rather than asking
// StoragePath again.
bool rg_storagePathUploaded = false;
// Index of the grid whose parameters are in the params buffer, or -1 when that is unknown. Whoever
// calls WriteParams has to keep it in step.
int rg_boundGrid = -1;
int rg_paramWrites = 0;

// Staging arrays, reused across frames.
std::vector<modernClusterGpuLightRecord_s> rg_lightStaging;
std::vector<modernClusterGpuShadowDescriptor_s> rg_shadowStaging;
std::vector<uint32_t> rg_indexStaging;
std::vector<uint8_t> rg_probeStaging;
std::vector<uint8_t> rg_debugPixels;

// The text goes through "%s", so a percent sign in it is not taken as a format, and text too long
// for the field is cut but still terminated.
void SetStatus(rendererClusteredLightingStats_s &s, const char *text) {
	std::snprintf(s.status, sizeof(s.status), "%s", text);
}

void Set4(float out[4], float x, float y, float z, float w) {
	out[0] = x;
	out[1] = y;
	out[2] = z;
	out[3] = w;
}

// All three storage buffers must exist, because the paths are never mixed: lights, indices and
// shadow descriptors come either all from storage buffers or all from uniform blocks.
bool StoragePath() {
	return rg_shaderStorage && rg_clusteredLightingLightsSSBO != 0 && rg_clusteredLightingIndicesSSBO != 0 &&
	       rg_clusteredLightingShadowDescriptorsSSBO != 0 && glBindBufferBase != nullptr;
}

// Sizes of the leading parts of the storage buffers that are also bound as uniform blocks.
// UniformViewsFit tells whether a frame's data stays within them.
const int VIEW_LIGHT_BYTES = MODERN_CLUSTER_VIEW_LIGHTS * MODERN_CLUSTER_LIGHT_RECORD_BYTES;
const int VIEW_INDEX_BYTES = MODERN_CLUSTER_VIEW_INDEX_RECORDS * MODERN_CLUSTER_INDEX_RECORD_BYTES;

// Allocates storage without contents and leaves the target unbound. On failure name is 0, so
// Shutdown has nothing to delete for it.
bool CreateBuffer(GLenum target, int bytes, GLuint &name, const char *label) {
	name = 0;
	if (glGenBuffers == nullptr || glBindBuffer == nullptr || glBufferData == nullptr) {
		return false;
	}
	glGenBuffers(1, &name);
	if (name == 0) {
		return false;
	}
	R_GLStateCache().BindBuffer(target, name);
	glBufferData(target, bytes, nullptr, GL_DYNAMIC_DRAW);
	R_GLStateCache().BindBuffer(target, 0);
	R_GLDebug_LabelBuffer(name, label);
	return true;
}

// Writes from offset 0 and never grows the storage, so bytes must fit what CreateBuffer allocated.
// With direct state access no binding changes; otherwise the buffer stays bound to target. Callers
// check glBufferSubData beforehand.
void UpdateBuffer(GLenum target, GLuint buffer, size_t bytes, const void *data) {
	if (buffer == 0 || bytes == 0) {
		return;
	}
	if (rg_features.dsa && rg_caps.directStateAccess && glNamedBufferSubData != nullptr) {
		glNamedBufferSubData(buffer, 0, GLsizeiptr(bytes), data);
		return;
	}
	R_GLStateCache().BindBuffer(target, buffer);
	glBufferSubData(target, 0, GLsizeiptr(bytes), data);
}

// Returns 0 on failure after printing the driver's log, and the failed shader object is already
// deleted then. LinkProgram accepts that 0, so callers need not test each stage.
GLuint CompileShaderStage(GLenum type, const char *source, const char *label) {
	GLuint shader = glCreateShader(type);
	if (shader == 0) {
		return 0;
	}
	glShaderSource(shader, 1, &source, nullptr);
	glCompileShader(shader);
	GLint ok = GL_FALSE;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
	if (ok != GL_TRUE) {
		char log[2048] = {};
		glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
		common->Printf("Modern clustered lighting: %s shader compile failed: %s\n", label, log);
		glDeleteShader(shader);
		return 0;
	}
	return shader;
}

// GLEW leaves an entry point null when the driver lacks it, so this is asked before the first
// stage is compiled.
bool ProgramEntryPoints() {
	return glCreateShader != nullptr && glShaderSource != nullptr && glCompileShader != nullptr &&
	       glCreateProgram != nullptr && glAttachShader != nullptr && glLinkProgram != nullptr &&
	       glGetProgramiv != nullptr;
}

// Takes ownership of the stages: they are deleted on every way out. If one of them is 0 the others
// are deleted and the result is 0. The failure text is used as a printf format and must contain
// exactly one %s, for the link log.
GLuint LinkProgram(const GLuint *shaders, int count, const char *failure) {
	for (int i = 0; i < count; i++) {
		if (shaders[i] == 0) {
			for (int k = 0; k < count; k++) {
				if (shaders[k] != 0) {
					glDeleteShader(shaders[k]);
				}
			}
			return 0;
		}
	}
	GLuint program = glCreateProgram();
	for (int i = 0; i < count; i++) {
		glAttachShader(program, shaders[i]);
	}
	glLinkProgram(program);
	// A linked program keeps its own executable, so the stages can go at once, before the link
	// result is known.
	for (int i = 0; i < count; i++) {
		glDetachShader(program, shaders[i]);
		glDeleteShader(shaders[i]);
	}
	GLint ok = GL_FALSE;
	glGetProgramiv(program, GL_LINK_STATUS, &ok);
	if (ok != GL_TRUE) {
		char log[2048] = {};
		glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
		common->Printf(failure, log);
		glDeleteProgram(program);
		return 0;
	}
	return program;
}

const char *const DEBUG_VERTEX = R"(#version 330
out vec2 vTexCoord;
void main() {
	const vec2 corners[4] = vec2[4](vec2(-0.96, -0.46), vec2(-0.46, -0.46), vec2(-0.96, -0.96), vec2(-0.46, -0.96));
	const vec2 uvs[4] = vec2[4](vec2(0.0, 1.0), vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 0.0));
	vTexCoord = uvs[gl_VertexID & 3];
	gl_Position = vec4(corners[gl_VertexID & 3], 0.0, 1.0);
}
)";

// Shows the texel colours as they are, since DebugTexel has already chosen them on the CPU.
const char *const DEBUG_FRAGMENT = R"(#version 330
uniform sampler2D uClusterTexture;
uniform vec4 uParams;
in vec2 vTexCoord;
layout(location = 0) out vec4 fragColor;
void main() {
	fragColor = vec4(texture(uClusterTexture, vTexCoord).rgb, 1.0);
}
)";

// Count, prefix and fill of one grid, as the CPU build: u_mode 0 counts every light's clusters, 1
// turns the counts into runs (one invocation), 2 places each light's index in its clusters' runs.
const char *const COMPUTE_BINNING = R"(#version 430
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
struct ModernClusterLightRecord {
	vec4 positionRadius;
	vec4 worldOriginRadius;
	vec4 colorType;
	vec4 scissorDepth;
	vec4 flags;
	vec4 depthRange;
	vec4 falloff;
	vec4 projectS;
	vec4 projectT;
	vec4 projectQ;
	vec4 falloffRect;
	vec4 projectionRect;
};
layout(std140, binding = 3) uniform ModernClusterGridParams {
	vec4 grid;
	vec4 depth;
	vec4 viewport;
	vec4 counts;
	vec4 viewToWorldX;
	vec4 viewToWorldY;
	vec4 viewToWorldZ;
} uClusterGrid;
layout(std430, binding = 6) readonly buffer ModernLightRecords {
	ModernClusterLightRecord records[];
} uLights;
layout(std430, binding = 7) buffer ModernClusterIndexRecordsSSBO {
	uvec4 records[];
} uIndexes;
uniform int u_mode;
uniform ivec4 u_lightRange;
uniform ivec4 u_flatRange;

int SliceFor(float z, int slices) {
	if (slices < 2) {
		return 0;
	}
	float n = max(uClusterGrid.depth.x, 0.01);
	float f = max(uClusterGrid.depth.y, n + 1.0);
	float t = log(clamp(z, n, f) / n) / max(uClusterGrid.depth.w, 1e-4);
	t = clamp(t, 0.0, 0.999999);
	return clamp(int(t * float(slices)), 0, slices - 1);
}

int TileFor(float coordinate, int tiles, float extent) {
	return clamp(int(floor(coordinate * float(tiles) / max(extent, 1.0))), 0, tiles - 1);
}

void main() {
	int tilesX = int(uClusterGrid.grid.x);
	int tilesY = int(uClusterGrid.grid.y);
	int slices = int(uClusterGrid.grid.z);
	int headerBase = int(uClusterGrid.viewport.w);
	int flatBase = int(uClusterGrid.viewport.z);
	int clusterCount = int(uClusterGrid.counts.y);
	int records = uIndexes.records.length();
	if (u_mode == 1) {
		if (gl_GlobalInvocationID.x != 0u) {
			return;
		}
		uint running = uint(u_flatRange.x);
		uint limit = running + uint(u_flatRange.y);
		for (int c = 0; c < clusterCount; c++) {
			int h = headerBase + c;
			if (h >= records) {
				break;
			}
			uint count = uIndexes.records[h].y;
			uint uploaded = min(count, limit - running);
			uIndexes.records[h] = uvec4(running, uploaded, count > uploaded ? 1u : 0u, 0u);
			running += uploaded;
		}
		return;
	}
	int li = u_lightRange.x + int(gl_GlobalInvocationID.x);
	if (int(gl_GlobalInvocationID.x) >= u_lightRange.y || li >= uLights.records.length()) {
		return;
	}
	ModernClusterLightRecord light = uLights.records[li];
	int x0 = TileFor(light.scissorDepth.x, tilesX, uClusterGrid.viewport.x);
	int x1 = TileFor(light.scissorDepth.z, tilesX, uClusterGrid.viewport.x);
	int y0 = TileFor(light.scissorDepth.y, tilesY, uClusterGrid.viewport.y);
	int y1 = TileFor(light.scissorDepth.w, tilesY, uClusterGrid.viewport.y);
	int z0 = 0;
	int z1 = slices - 1;
	if ((uint(light.flags.x) & 8u) == 0u) {
		z0 = SliceFor(light.depthRange.x, slices);
		z1 = SliceFor(light.depthRange.y, slices);
	}
	for (int z = z0; z <= z1; z++) {
		for (int y = y0; y <= y1; y++) {
			for (int x = x0; x <= x1; x++) {
				int h = headerBase + (z * tilesY + y) * tilesX + x;
				if (h >= records) {
					continue;
				}
				if (u_mode == 0) {
					atomicAdd(uIndexes.records[h].y, 1u);
				} else {
					uint slot = atomicAdd(uIndexes.records[h].w, 1u);
					if (slot < uIndexes.records[h].y) {
						uint scalar = uIndexes.records[h].x + slot;
						int r = flatBase + int(scalar / 4u);
						if (r < records) {
							uint lane = scalar % 4u;
							if (lane == 0u) {
								atomicExchange(uIndexes.records[r].x, uint(li));
							} else if (lane == 1u) {
								atomicExchange(uIndexes.records[r].y, uint(li));
							} else if (lane == 2u) {
								atomicExchange(uIndexes.records[r].z, uint(li));
							} else {
								atomicExchange(uIndexes.records[r].w, uint(li));
							}
						}
					}
				}
			}
		}
	}
}
)";

// The overlay is optional: on any failure the program stays 0 and DrawDebugOverlay returns without
// drawing.
void CompileDebugProgram() {
	if (!ProgramEntryPoints()) {
		return;
	}
	const GLuint stages[2] = {CompileShaderStage(GL_VERTEX_SHADER, DEBUG_VERTEX, "cluster debug vertex"),
	                          CompileShaderStage(GL_FRAGMENT_SHADER, DEBUG_FRAGMENT, "cluster debug fragment")};
	rg_clusteredLightingDebugProgram =
	    LinkProgram(stages, 2, "Modern clustered lighting: debug overlay program link failed: %s\n");
	if (rg_clusteredLightingDebugProgram != 0) {
		rg_clusteredLightingDebugTextureLocation =
		    glGetUniformLocation(rg_clusteredLightingDebugProgram, "uClusterTexture");
		rg_clusteredLightingDebugParamsLocation = glGetUniformLocation(rg_clusteredLightingDebugProgram, "uParams");
		R_GLDebug_LabelProgram(rg_clusteredLightingDebugProgram, "Modern clustered lighting debug overlay");
	}
}

// Init calls this only when storage buffers are in use. If anything is missing or fails, the
// program stays 0, UseComputeBinningPath answers false and the runs built on the CPU are uploaded
// instead.
void CompileComputeBinningProgram() {
	if (!rg_caps.computeShader || !ProgramEntryPoints() || glDispatchCompute == nullptr || glMemoryBarrier == nullptr) {
		return;
	}
	const GLuint stage = CompileShaderStage(GL_COMPUTE_SHADER, COMPUTE_BINNING, "cluster compute binning");
	rg_clusteredLightingComputeProgram =
	    LinkProgram(&stage, 1, "Modern clustered lighting: compute binning program link failed: %s\n");
	if (rg_clusteredLightingComputeProgram != 0) {
		rg_clusteredLightingComputeModeLocation = glGetUniformLocation(rg_clusteredLightingComputeProgram, "u_mode");
		rg_clusteredLightingComputeLightRangeLocation =
		    glGetUniformLocation(rg_clusteredLightingComputeProgram, "u_lightRange");
		rg_clusteredLightingComputeFlatRangeLocation =
		    glGetUniformLocation(rg_clusteredLightingComputeProgram, "u_flatRange");
		R_GLDebug_LabelProgram(rg_clusteredLightingComputeProgram, "Modern clustered lighting compute binning");
	}
}

// Replaces the whole parameter block, with zeros for a null grid. The counts come from s, so the
// uploaded numbers must be set before. It does not touch rg_boundGrid; the caller does that.
void WriteParams(const modernClusterGridRecord_s *grid, const rendererClusteredLightingStats_s &s) {
	modernClusterGridParams_s p;
	if (grid != nullptr) {
		R_ModernClusteredLighting_BuildGridParams(grid, s, p);
	} else {
		std::memset(&p, 0, sizeof(p));
	}
	UpdateBuffer(GL_UNIFORM_BUFFER, rg_clusteredLightingParamsUBO, sizeof(p), &p);
	rg_paramWrites++;
}

// Finds the grid by the view's address. A null view gets grid 0, and a lone grid serves every
// view. With several grids an unknown view gives -1, which BindGridForView counts as a failure
// rather than lighting with another view's clusters.
int GridForView(const modernClusterFrameData_s &f, const viewDef_s *view) {
	if (view == nullptr) {
		return 0;
	}
	for (int i = 0; i < f.gridCount; i++) {
		if (f.grids[i].view == view) {
			return i;
		}
	}
	return f.gridCount == 1 ? 0 : -1;
}

} // namespace

// Lays out the block the shaders read as ModernClusterGridParams. Every number travels as a float,
// which is exact for integers up to 2^24, far above the record bases in use. A null grid yields
// all zeros.
void R_ModernClusteredLighting_BuildGridParams(const modernClusterGridRecord_s *grid,
                                               const rendererClusteredLightingStats_s &s,
                                               modernClusterGridParams_s &p) {
	std::memset(&p, 0, sizeof(p));
	if (grid == nullptr) {
		return;
	}
	const modernClusterGridRecord_s &g = *grid;
	const float nearZ = g.nearZ, farZ = g.farZ;
	Set4(p.grid, float(g.tilesX), float(g.tilesY), float(g.slices), float(std::max(1, g.maxLightsPerCluster)));
	// depth.w is the logarithm of far over near, the divisor for the exponential slices; the
	// floors keep it above zero. With near 4 and far 4096 it is ln 1024 = 6.93. A depth of 64
	// gives ln 16 / 6.93 = 0.4, which is slice 9 of 24.
	Set4(p.depth, nearZ, farZ, farZ > nearZ ? 1.0f / (farZ - nearZ) : 1.0f,
	     std::max(1e-4f, std::log(farZ / std::max(0.01f, nearZ))));
	// The shader adds these bases to find records: cluster c has its header at headerBase + c, and
	// light reference n lies in record flatBase + n / 4.
	Set4(p.viewport, float(g.width), float(g.height), float(g.flatBase), float(g.headerBase));
	Set4(p.counts, float(s.uploadedLights), float(g.clusterCount), float(s.activeClusters),
	     float(s.shadowDescriptorsUploaded));
	const viewDef_s *view = g.view;
	if (view != nullptr) {
		const kaMat3 &axis = view->request.axis;
		const int order[3] = {1, 2, 0}; // left, up, forward
		float *rows[3] = {p.viewToWorldX, p.viewToWorldY, p.viewToWorldZ};
		for (int i = 0; i < 3; i++) {
			const kaVec3 &a = axis[order[i]];
			Set4(rows[i], a[0], a[1], a[2], 0.0f);
		}
		// In GL's column-major layout these are the x and y scales and the off-centre terms; P[10]
		// and P[14] below are the depth terms. From them a shader can turn a depth value back into
		// view space without the full matrix.
		const float *P = view->projectionMat;
		Set4(p.projection, P[0], P[5], P[8], P[9]);
		Set4(p.projectionDepth, P[10], P[14], float(s.probesUploaded), float(s.probeGeneration));
	} else {
		// Without a view the grid gets identity axes and a plain projection, so that shaders still
		// read usable numbers.
		Set4(p.viewToWorldX, 1, 0, 0, 0);
		Set4(p.viewToWorldY, 0, 1, 0, 0);
		Set4(p.viewToWorldZ, 0, 0, 1, 0);
		Set4(p.projection, 1, 1, 0, 0);
		// The depth terms of a projection with an infinite far plane, -1 and -2 * near, with near
		// held at 0.25 or more. For near 3 the second is -6, and a normalised depth of -1 leads
		// back to view z = -3.
		Set4(p.projectionDepth, -1.0f, nearZ < 0.25f ? -0.5f : -2.0f * nearZ, float(s.probesUploaded),
		     float(s.probeGeneration));
	}
}

// The fields must keep the order and vec4 layout of ModernClusterLightRecord in the compute
// shader. Integers are stored as floats and cast back there, so flag bits have to stay below 2^24
// to arrive unchanged.
void R_ModernClusteredLighting_PackLight(const modernClusterLightRecord_s &r, modernClusterGpuLightRecord_s &o) {
	std::memset(&o, 0, sizeof(o));
	const modernClusterLightDescriptor_s &d = r.descriptor;
	Set4(o.positionRadius, r.viewOrigin[0], r.viewOrigin[1], r.viewOrigin[2], r.radius);
	Set4(o.worldOriginRadius, r.worldOrigin[0], r.worldOrigin[1], r.worldOrigin[2], r.radius);
	Set4(o.colorType, r.color[0], r.color[1], r.color[2], float(r.type));
	// Left and right go to x and z, bottom and top to y and w. The compute shader turns these
	// pairs into its first and last tile on each axis, so swapping them would empty its loops.
	Set4(o.scissorDepth, float(r.scissor.left), float(r.scissor.bottom), float(r.scissor.right), float(r.scissor.top));
	Set4(o.flags, float(r.flags), float(r.lightIndex), float(r.shadowIndex), float(r.shadowPolicy));
	// The first two are the depths from which the compute shader derives the slice range. It
	// ignores them for a light with flag bit 8, which covers all slices.
	Set4(o.depthRange, r.minDepth, r.maxDepth, d.depthRange[2], d.depthRange[3]);
	std::memcpy(o.falloff, r.falloffPlane, sizeof(o.falloff));
	std::memcpy(o.projectS, r.projectionS, sizeof(o.projectS));
	std::memcpy(o.projectT, r.projectionT, sizeof(o.projectT));
	std::memcpy(o.projectQ, r.projectionQ, sizeof(o.projectQ));
	std::memcpy(o.falloffRect, d.falloffAtlasRect, sizeof(o.falloffRect));
	std::memcpy(o.projectionRect, d.projectionAtlasRect, sizeof(o.projectionRect));
}

namespace {

// How the lit programs read the map's stored depth: they sample it as values and compare by
// themselves (the executor clears hardware compare on the shadow units). The projected atlas is a
// depth texture; point maps hold depth in red, packed as red + green / 255 unless high precision.
int ShadowCompareMode(const modernClusterShadowDescriptor_s &d, const modernClusterShadowPackContext_s &context) {
	switch (d.mapType) {
	case MODERN_SHADOW_MAP_PROJECTED:
	case MODERN_SHADOW_MAP_CASCADE: return MODERN_CLUSTER_SHADOW_COMPARE_MANUAL_DEPTH;
	case MODERN_SHADOW_MAP_POINT:
		return context.pointHighPrecision ? MODERN_CLUSTER_SHADOW_COMPARE_MANUAL_DEPTH
		                                  : MODERN_CLUSTER_SHADOW_COMPARE_MANUAL_PACKED_DEPTH;
	default: return MODERN_CLUSTER_SHADOW_COMPARE_NONE;
	}
}

} // namespace

// Fills as much as its inputs allow. Without d there is only an identity that names no map; with d
// but no p the policy, the basic flags and identity matrices; with both the full record. Settings
// and the frame number come in through context, so the result depends on the arguments alone.
void R_ModernClusteredLighting_PackShadowDescriptorFrom(const modernClusterShadowDescriptor_s *d, int index,
                                                        const modernShadowLightDescriptor_s *p,
                                                        const modernClusterShadowPackContext_s &context,
                                                        modernClusterGpuShadowDescriptor_s &o) {
	std::memset(&o, 0, sizeof(o));
	if (d == nullptr) {
		// Position, scene index, cache key and map type; -1 is the key of a descriptor without a
		// cached map.
		Set4(o.identity, float(index), 0.0f, -1.0f, 0.0f);
		return;
	}
	Set4(o.identity, float(d->index), 0.0f, -1.0f, float(d->mapType));
	uint32_t flags = 0;
	const bool sampling = (d->flags & 1u) != 0;
	// Policies 1 to 4 become one bit each, 1, 2, 4 and 8. Any other policy sets none.
	switch (d->policy) {
	case 1: flags |= 1u; break;
	case 2: flags |= 2u; break;
	case 3: flags |= 4u; break;
	case 4: flags |= 8u; break;
	default: break;
	}
	// Marks a light whose policy is 1 or 2 but which has no map to sample this time.
	if ((d->policy == 1 || d->policy == 2) && !sampling) {
		flags |= 16u;
	}
	// Map types 1, 2 and 3 become bits 32, 64 and 128. The range check keeps the shift from going
	// negative for type 0.
	if (d->mapType >= 1 && d->mapType <= 3) {
		flags |= 32u << (d->mapType - 1);
	}
	if (sampling) {
		flags |= 4096u;
	}
	if (context.receiverPlaneBias) {
		flags |= 65536u;
	}
	if ((d->flags & (2u | 4u)) != 0) {
		flags |= 131072u;
	}
	// The flag word is stored as a float, which holds integers exactly up to 2^24. The largest bit
	// written as a number in this function is 262144, or 2^18.
	Set4(o.policy, float(d->policy), float(d->fallbackReason), float(flags), float(ShadowCompareMode(*d, context)));
	Set4(o.layoutInfo, float(d->tileCount), float(d->atlasDivision), 0.0f, 0.0f);
	Set4(o.counts, float(d->cascadeCount), float(d->requestedCascadeCount), 0.0f, 0.0f);
	// A point map's slot is its cube: without it point sampling would never pass the contract.
	Set4(o.freshness, 0.0f, (d->flags & (2u | 4u)) != 0 ? 1.0f : 0.0f, -1.0f, 0.0f);
	// Element i * 5 runs through 0, 5, 10 and 15, the diagonal of each 4x4 matrix. The identity
	// stays in place unless camera matrices are ready further down.
	for (int c = 0; c < 4; c++) {
		for (int i = 0; i < 4; i++) {
			o.shadowMatrix[c][i * 5] = 1.0f;
		}
	}
	// The planner's own record of this frame carries the per-cascade values.
	if (p == nullptr) {
		return;
	}
	o.identity[1] = float(p->sceneIndex);
	// The map's cache key: the slot content or receiver atlas identity holding it, -1 without one.
	if ((p->atlasSlotValid || p->pointCubeValid) && p->atlasSlotContentKey != 0) {
		o.identity[2] = float(p->atlasSlotContentKey);
	}
	// Bit 4 may already be set by policy 3. Combining with OR keeps it, where adding would carry
	// into the next bit.
	uint32_t more = p->stencilFallback ? 4u : 0u;
	more |= p->translucentShadows ? 256u : 0u;
	more |= p->hasAtlasTiles ? uint32_t(MODERN_CLUSTER_SHADOW_FLAG_ATLAS_READY) : 0u;
	more |= p->receiverReady ? uint32_t(MODERN_CLUSTER_SHADOW_FLAG_RECEIVER_READY) : 0u;
	more |= p->hasCasters ? uint32_t(MODERN_CLUSTER_SHADOW_FLAG_CASTERS) : 0u;
	more |= p->cascadesStable ? uint32_t(MODERN_CLUSTER_SHADOW_FLAG_CASCADES_STABLE) : 0u;
	more |= p->cacheEligible ? uint32_t(MODERN_CLUSTER_SHADOW_FLAG_CACHE_ELIGIBLE) : 0u;
	// The flags are read back from the float, extended and stored again, here and at three places
	// below. This relies on the policy vector having been written above.
	o.policy[2] = float(uint32_t(o.policy[2]) | more);
	if (p->atlasSlotValid || p->pointCubeValid) {
		o.policy[2] = float(uint32_t(o.policy[2]) | 131072u);
	}
	// Keeps the low 20 bits so that the frame number stays exact as a float. It wraps: frame
	// 1048577 is stored as 1.
	o.freshness[0] = float(uint32_t(p->planFrame) & 0xFFFFFu);
	o.freshness[3] = p->normalOffsetScale;
	// The age of the map behind the slot: the atlas slot's for projected maps, the cube's for points.
	const bool hasSlot = p->atlasSlotValid || p->pointCubeValid;
	// When both kinds of slot are valid, the atlas slot decides the age.
	const int contentFrame = p->atlasSlotValid ? p->atlasSlotContentFrame : p->pointCubeContentFrame;
	// A negative content frame means that none is known, so such a map never counts as drawn this
	// frame, whatever the frame number is.
	const bool currentFrame = hasSlot && contentFrame >= 0 && contentFrame == context.frameCount;
	if (hasSlot) {
		// The difference is taken in 64 bits so that it can't overflow. Content from frame 497
		// seen in frame 500 has age 3. An unknown content frame, or one ahead of the current
		// frame, gives 0. Without a slot the -1 written above remains.
		const int64_t age = contentFrame >= 0 ? int64_t(context.frameCount) - int64_t(contentFrame) : 0;
		o.freshness[2] = float(std::clamp<int64_t>(age, 0, 1048576));
	}
	if (currentFrame) {
		o.policy[2] = float(uint32_t(o.policy[2]) | 262144u);
	}
	o.layoutInfo[2] = float(p->filterRadiusTexels);
	o.layoutInfo[3] = float(p->resolution);
	// Replaces the requested cascade count packed earlier with the caster total, so the meaning of
	// this lane depends on whether a planner record was found.
	o.counts[1] = float(p->casterTotal);
	o.counts[2] = float(p->receiverTotal);
	o.counts[3] = float(std::max(0, p->wholeLightCascadeSlot)); // the planner already stores index + 1
	Set4(o.bias, p->receiverDepthBias, p->receiverNormalBias, p->casterPolygonFactor, p->casterPolygonOffset);
	if (p->projectedReady) {
		o.policy[2] = float(uint32_t(o.policy[2]) | 16384u);
	}
	if (d->mapType == MODERN_SHADOW_MAP_POINT) {
		// The second value is the size of one texel on a cube face spanning -1 to 1; at resolution
		// 512 that is 2 / 512 = 0.0039. The last two lanes give the tile placement of a map drawn
		// this frame. For an older map they repeat the atlas division and the compare mode.
		Set4(o.projection, d->pointFarDistance, 2.0f / float(std::max(1, p->resolution)),
		     currentFrame ? float(p->receiverFirstTile) : o.layoutInfo[1],
		     currentFrame ? float(p->receiverColumns) : o.policy[3]);
	} else if (d->mapType == MODERN_SHADOW_MAP_PROJECTED || d->mapType == MODERN_SHADOW_MAP_CASCADE) {
		Set4(o.projection, p->projectionPad, p->projectionScale, 0.0f, 0.0f);
		std::memcpy(o.filterParams, d->filterParams, sizeof(o.filterParams));
	}
	// Matrices that are not ready are left out, and the identity ones from above stay.
	if (d->cameraMatricesReady) {
		std::memcpy(o.shadowMatrix, d->cameraMatrices, sizeof(o.shadowMatrix));
	}
	std::memcpy(o.cascadeSplitDepths, p->cascadeSplitDepths, sizeof(o.cascadeSplitDepths));
	std::memcpy(o.cascadeBiasScale, p->cascadeBiasScale, sizeof(o.cascadeBiasScale));
	std::memcpy(o.texelDepthBias, p->texelDepthBias, sizeof(o.texelDepthBias));
	std::memcpy(o.worldTexelSize, p->worldTexelSize, sizeof(o.worldTexelSize));
	// A valid atlas slot has its own rectangles and they win over the planned ones, because the
	// slot is where the map's content lies.
	std::memcpy(o.projectedAtlasRect, p->atlasSlotValid ? p->atlasSlotRects : p->projectedAtlasRect,
	            sizeof(o.projectedAtlasRect));
}

// Gathers the frame number and the two settings, then looks up the planner's record by d->index,
// which need not equal the position index. A null d is passed on and yields the empty descriptor.
void R_ModernClusteredLighting_PackShadowDescriptor(const modernClusterShadowDescriptor_s *d, int index,
                                                    modernClusterGpuShadowDescriptor_s &o) {
	modernClusterShadowPackContext_s context;
	context.frameCount = backEnd.frameCount;
	context.receiverPlaneBias = r_shadowMapReceiverPlaneBias.GetBool();
	context.pointHighPrecision = r_shadowMapPointHighPrecision.GetBool();
	R_ModernClusteredLighting_PackShadowDescriptorFrom(
	    d, index, d != nullptr ? R_ModernShadowPlanner_DescriptorByIndex(d->index) : nullptr, context, o);
}

// Picks the colour of one cluster. Mode 3 and above shows overflow in red on dark grey, mode 2 a
// heat scale, and the remaining modes a green that grows with the light count. The brightness f
// gains 64 per light and reaches its limit of 255 at four.
void R_ModernClusteredLighting_DebugTexel(int mode, int c, bool overflowed, uint8_t out[4]) {
	const int f = std::min(64 * c, 255);
	out[3] = 255;
	if (mode >= 3) {
		out[0] = overflowed ? 255 : 18;
		out[1] = overflowed ? 32 : 18;
		out[2] = overflowed ? 32 : 18;
	} else if (mode == 2) {
		if (c == 0) {
			out[0] = 0;
			out[1] = 0;
			out[2] = 32;
		} else {
			// One light gives (64, 32, 128), two give (128, 128, 64) and four give (255, 191, 0).
			// Green peaks at 191 and blue stops at zero, so neither wraps in eight bits.
			out[0] = uint8_t(f);
			out[1] = uint8_t(f / 2 + (c > 1 ? 64 : 0));
			out[2] = uint8_t(f <= 192 ? 192 - f : 0);
		}
	} else if (c == 0) {
		out[0] = out[1] = out[2] = 0;
	} else {
		out[0] = 16;
		out[1] = uint8_t(f);
		out[2] = 80;
	}
}

// Begins with Shutdown, so calling it again releases the previous objects first; that needs the
// context they belong to. Any failure to create a buffer undoes everything, while a missing debug
// or compute program just switches that feature off.
void R_ModernClusteredLighting_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &features) {
	R_ModernClusteredLighting_Shutdown();
	rg_caps = caps;
	rg_features = features;
	rendererClusteredLightingStats_s &s = R_ModernClusteredLighting_MutableStats();
	if (!features.modern || !caps.ubo || !caps.vao || glBindBufferBase == nullptr) {
		// The grid state is set up even here, with both of its switches off, and the stats are
		// cleared after it so that the status written last is the one that stays.
		R_ModernClusteredLighting_InitGridState(caps, features, false, false);
		s = {};
		SetStatus(s, "unavailable");
		return;
	}
	rg_available = true;
	rg_shaderStorage = features.gpuDriven && caps.shaderStorageBuffer;
	const struct {
		GLuint *name;
		int bytes;
		const char *label;
	} uniforms[5] = {
	    {&rg_clusteredLightingParamsUBO, MODERN_CLUSTER_PARAMS_BYTES, "Modern clustered lighting grid params UBO"},
	    {&rg_clusteredLightingLightsUBO, UBO_LIGHTS * MODERN_CLUSTER_LIGHT_RECORD_BYTES,
	     "Modern clustered lighting light records UBO"},
	    {&rg_clusteredLightingIndicesUBO, UBO_RECORDS * MODERN_CLUSTER_INDEX_RECORD_BYTES,
	     "Modern clustered lighting indices UBO"},
	    {&rg_clusteredLightingShadowDescriptorsUBO, UBO_SHADOWS * MODERN_CLUSTER_SHADOW_DESCRIPTOR_BYTES,
	     "Modern clustered lighting shadow descriptors UBO"},
	    {&rg_clusteredLightingSpecularProbesUBO, MODERN_CLUSTER_PROBE_RECORDS * MODERN_CLUSTER_PROBE_RECORD_BYTES,
	     "Modern clustered lighting specular probe records UBO"},
	};
	for (const auto &u : uniforms) {
		if (!CreateBuffer(GL_UNIFORM_BUFFER, u.bytes, *u.name, u.label)) {
			// Shutdown deletes the buffers already made and also resets the status to "off". The
			// reason for the failure has to be written after it.
			R_ModernClusteredLighting_Shutdown();
			SetStatus(s, "buffer-init-failed");
			return;
		}
	}
	if (rg_shaderStorage) {
		const struct {
			GLuint *name;
			int bytes;
			const char *label;
		} storage[3] = {
		    {&rg_clusteredLightingLightsSSBO, SSBO_LIGHTS * MODERN_CLUSTER_LIGHT_RECORD_BYTES,
		     "Modern clustered lighting light records SSBO"},
		    {&rg_clusteredLightingIndicesSSBO, SSBO_RECORDS * MODERN_CLUSTER_INDEX_RECORD_BYTES,
		     "Modern clustered lighting indices SSBO"},
		    {&rg_clusteredLightingShadowDescriptorsSSBO, SSBO_SHADOWS * MODERN_CLUSTER_SHADOW_DESCRIPTOR_BYTES,
		     "Modern clustered lighting shadow descriptors SSBO"},
		};
		for (const auto &b : storage) {
			if (!CreateBuffer(GL_SHADER_STORAGE_BUFFER, b.bytes, *b.name, b.label)) {
				R_ModernClusteredLighting_Shutdown();
				SetStatus(s, "ssbo-init-failed");
				return;
			}
		}
		CompileComputeBinningProgram();
		// A uniform block can't be larger than this limit, so both views must fit under it before
		// they are used.
		GLint uniformBlockBytes = 0;
		glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &uniformBlockBytes);
		// Only a software rasteriser gains: a GPU's uniform path can serialise indexing that differs
		// between the pixels of a group.
		rg_uniformViews = glConfig.deviceClass == RENDERER_DEVICE_CLASS_SOFTWARE && glBindBufferRange != nullptr &&
		                  uniformBlockBytes >= std::max(VIEW_LIGHT_BYTES, VIEW_INDEX_BYTES);
	}
	// A core profile context does not draw without a vertex array object, even when the shader
	// reads no attributes.
	if (glGenVertexArrays != nullptr) {
		glGenVertexArrays(1, &rg_clusteredLightingDebugVAO);
		R_GLDebug_LabelVertexArray(rg_clusteredLightingDebugVAO, "Modern clustered lighting debug VAO");
	}
	CompileDebugProgram();
	rg_initialized = true;
	// Asked only now, because the answer depends on the storage buffers having been created above.
	const bool storagePath = StoragePath();
	R_ModernClusteredLighting_InitGridState(caps, features, true, rg_shaderStorage);
	s = {};
	s.available = s.initialized = true;
	// These report that the storage exists. No data is in it yet, and BindGridForView still
	// refuses because rg_uploaded is false.
	s.buffersUploaded = s.shadowBufferUploaded = s.probeBufferReady = true;
	s.ssboPath = storagePath;
	s.uboPath = !storagePath;
	s.computeSelected = rg_clusteredLightingComputeProgram != 0;
	s.lightCapacity = storagePath ? SSBO_LIGHTS : UBO_LIGHTS;
	s.recordCapacity = storagePath ? SSBO_RECORDS : UBO_RECORDS;
	s.shadowDescriptorCapacity = storagePath ? SSBO_SHADOWS : UBO_SHADOWS;
	s.paramBytes = MODERN_CLUSTER_PARAMS_BYTES;
	s.lightBytes = s.lightCapacity * MODERN_CLUSTER_LIGHT_RECORD_BYTES;
	s.indexBytes = s.recordCapacity * MODERN_CLUSTER_INDEX_RECORD_BYTES;
	s.shadowBytes = s.shadowDescriptorCapacity * MODERN_CLUSTER_SHADOW_DESCRIPTOR_BYTES;
	s.probeBytes = MODERN_CLUSTER_PROBE_RECORDS * MODERN_CLUSTER_PROBE_RECORD_BYTES;
	s.debugProgramReady = rg_clusteredLightingDebugProgram != 0;
	SetStatus(s, "initialized");
}

// Works from any state, also when nothing was created or Init stopped halfway, since objects with
// name 0 are skipped. With live names the context has to be current. Init relies on the full reset
// for its own start.
void R_ModernClusteredLighting_Shutdown() {
	GLuint *names[8] = {&rg_clusteredLightingParamsUBO,          &rg_clusteredLightingLightsUBO,
	                    &rg_clusteredLightingIndicesUBO,         &rg_clusteredLightingShadowDescriptorsUBO,
	                    &rg_clusteredLightingSpecularProbesUBO,  &rg_clusteredLightingLightsSSBO,
	                    &rg_clusteredLightingIndicesSSBO,        &rg_clusteredLightingShadowDescriptorsSSBO};
	GLuint existing[8];
	int count = 0;
	for (GLuint *n : names) {
		if (*n != 0) {
			// Gathers the names that exist into the front of the array so that one GL call deletes
			// them all.
			existing[count++] = *n;
		}
		*n = 0;
	}
	if (count > 0 && glDeleteBuffers != nullptr) {
		glDeleteBuffers(count, existing);
	}
	if (rg_clusteredLightingDebugTexture != 0) {
		glDeleteTextures(1, &rg_clusteredLightingDebugTexture);
	}
	for (GLuint *program : {&rg_clusteredLightingDebugProgram, &rg_clusteredLightingComputeProgram}) {
		if (*program != 0 && glDeleteProgram != nullptr) {
			glDeleteProgram(*program);
		}
		*program = 0;
	}
	if (rg_clusteredLightingDebugVAO != 0 && glDeleteVertexArrays != nullptr) {
		glDeleteVertexArrays(1, &rg_clusteredLightingDebugVAO);
	}
	rg_clusteredLightingDebugTexture = rg_clusteredLightingDebugVAO = 0;
	rg_clusteredLightingComputeModeLocation = rg_clusteredLightingComputeLightRangeLocation = -1;
	rg_clusteredLightingComputeFlatRangeLocation = -1;
	rg_clusteredLightingDebugTextureLocation = rg_clusteredLightingDebugParamsLocation = -1;
	rg_clusteredLightingDebugWidth = rg_clusteredLightingDebugHeight = 0;
	rg_available = rg_initialized = rg_shaderStorage = rg_uniformViews = false;
	rg_uploaded = rg_storagePathUploaded = false;
	rg_boundGrid = -1;
	rg_paramWrites = 0;
	R_ModernClusteredLighting_ShutdownGridState();
	rendererClusteredLightingStats_s &s = R_ModernClusteredLighting_MutableStats();
	s = {};
	SetStatus(s, "off");
}

// Probes rule compute out because of the header layout. Headers from the CPU keep two probe
// indices in their last two words, while the compute program uses those words as a clipped flag
// and a slot counter. A frame with any probe therefore takes the runs built on the CPU.
bool R_ModernClusteredLighting_UseComputeBinningPath() {
	return rg_allowCompute && StoragePath() && rg_caps.computeShader && rg_clusteredLightingComputeProgram != 0 &&
	       glDispatchCompute != nullptr && glMemoryBarrier != nullptr &&
	       R_ModernClusteredLighting_FrameData().probeCount == 0;
}

// The views show just the start of each storage buffer. One light or record beyond their size
// would be invisible to a shader reading through them, so the answer depends on the counts of the
// last upload.
bool R_ModernClusteredLighting_UniformViewsFit() {
	const rendererClusteredLightingStats_s &s = R_ModernClusteredLighting_MutableStats();
	return rg_uniformViews && rg_storagePathUploaded && StoragePath() && s.valid && s.buffersUploaded &&
	       s.uploadedLights <= MODERN_CLUSTER_VIEW_LIGHTS && s.uploadedRecords <= MODERN_CLUSTER_VIEW_INDEX_RECORDS;
}

// Points 3 and 7 hold the grid parameters and the probes on both paths. The uniform path puts
// lights, indices and shadow descriptors at 4, 5 and 6; the storage path puts them at storage
// points 6, 7 and 8. The numbers match the binding qualifiers in the compute shader.
void R_ModernClusteredLighting_BindGpuBuffers(bool storagePath) {
	kaGLStateCache &cache = R_GLStateCache();
	if (storagePath) {
		cache.BindBufferBase(GL_UNIFORM_BUFFER, 3, rg_clusteredLightingParamsUBO);
		cache.BindBufferBase(GL_UNIFORM_BUFFER, 7, rg_clusteredLightingSpecularProbesUBO);
		const uint32_t storage[3] = {rg_clusteredLightingLightsSSBO, rg_clusteredLightingIndicesSSBO,
		                             rg_clusteredLightingShadowDescriptorsSSBO};
		cache.BindBuffersBase(GL_SHADER_STORAGE_BUFFER, 6, 3, storage);
		// The views take the same uniform points, 4 and 5, that lights and indices have on the
		// uniform path.
		if (rg_uniformViews) {
			cache.BindBufferRange(GL_UNIFORM_BUFFER, 4, rg_clusteredLightingLightsSSBO, 0, VIEW_LIGHT_BYTES);
			cache.BindBufferRange(GL_UNIFORM_BUFFER, 5, rg_clusteredLightingIndicesSSBO, 0, VIEW_INDEX_BYTES);
		}
	} else {
		const uint32_t uniforms[5] = {rg_clusteredLightingParamsUBO, rg_clusteredLightingLightsUBO,
		                              rg_clusteredLightingIndicesUBO, rg_clusteredLightingShadowDescriptorsUBO,
		                              rg_clusteredLightingSpecularProbesUBO};
		cache.BindBuffersBase(GL_UNIFORM_BUFFER, 3, 5, uniforms);
	}
}

// Empties the path's binding points: a lit command of a pass that has not bound its grid
// (BindGridForView) must find them empty, so that the submission refuses it.
static void UnbindGpuBuffers(bool storagePath) {
	// Five zeros cover the largest call; the shorter ones read the first two or three.
	const uint32_t none[5] = {};
	kaGLStateCache &cache = R_GLStateCache();
	if (storagePath) {
		cache.BindBufferBase(GL_UNIFORM_BUFFER, 3, 0);
		cache.BindBufferBase(GL_UNIFORM_BUFFER, 7, 0);
		cache.BindBuffersBase(GL_SHADER_STORAGE_BUFFER, 6, 3, none);
		if (rg_uniformViews) {
			cache.BindBuffersBase(GL_UNIFORM_BUFFER, 4, 2, none);
		}
	} else {
		cache.BindBuffersBase(GL_UNIFORM_BUFFER, 3, 5, none);
	}
}

// Goes through capacities, counts, staging, upload and then the optional compute binning. The
// order matters: the grid parameters copy the uploaded counts from s, and the compute passes need
// the cleared headers already in the index buffer. On an early return the stats describe the frame
// but buffersUploaded is false.
void R_ModernClusteredLighting_UploadBuffers(rendererClusteredLightingStats_s &s) {
	modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	// Both are reset before anything can fail, so data of an earlier frame is never taken for this
	// one's.
	rg_boundGrid = -1;
	rg_uploaded = false;
	const bool storagePath = StoragePath();
	// The smaller of what the frame was binned for and what the buffer of this path can hold.
	const int lightCapacity = std::min(f.lightCapacity, storagePath ? SSBO_LIGHTS : UBO_LIGHTS);
	const int recordCapacity = std::min(std::max(f.recordCapacity, 1), storagePath ? SSBO_RECORDS : UBO_RECORDS);
	const int shadowCapacity = std::min(f.shadowDescriptorCapacity, storagePath ? SSBO_SHADOWS : UBO_SHADOWS);
	const bool compute = R_ModernClusteredLighting_UseComputeBinningPath();
	s.paramBytes = MODERN_CLUSTER_PARAMS_BYTES;
	s.lightBytes = lightCapacity * MODERN_CLUSTER_LIGHT_RECORD_BYTES;
	s.indexBytes = recordCapacity * MODERN_CLUSTER_INDEX_RECORD_BYTES;
	s.shadowBytes = shadowCapacity * MODERN_CLUSTER_SHADOW_DESCRIPTOR_BYTES;
	s.lightCapacity = lightCapacity;
	s.recordCapacity = recordCapacity;
	s.shadowDescriptorCapacity = shadowCapacity;
	s.ssboPath = storagePath;
	s.computeSelected = compute;
	// Set when compute binning exists but the frame's probes keep it from being used.
	s.probeCpuCsrForced = f.probeCount > 0 && rg_clusteredLightingComputeProgram != 0 && storagePath;
	s.probeCapacity = MODERN_CLUSTER_PROBE_RECORDS;
	s.probeBytes = MODERN_CLUSTER_PROBE_RECORDS * MODERN_CLUSTER_PROBE_RECORD_BYTES;
	s.shadowDescriptors = f.shadowDescriptorCount;
	s.probes = f.probeCount;
	s.headerRecords = f.headerRecordCount;
	s.flatRecords = f.flatRecordCount;
	s.flatCapacity = f.flatIndexCapacity;
	s.shadowBufferUploaded = false;
	s.probeBufferReady = false;
	s.buffersUploaded = false;
	const GLuint lightBuffer = storagePath ? rg_clusteredLightingLightsSSBO : rg_clusteredLightingLightsUBO;
	const GLuint indexBuffer = storagePath ? rg_clusteredLightingIndicesSSBO : rg_clusteredLightingIndicesUBO;
	const GLuint shadowBuffer =
	    storagePath ? rg_clusteredLightingShadowDescriptorsSSBO : rg_clusteredLightingShadowDescriptorsUBO;
	if (!s.requested || !s.valid || rg_clusteredLightingParamsUBO == 0 || rg_clusteredLightingSpecularProbesUBO == 0 ||
	    glBufferSubData == nullptr || glBindBufferBase == nullptr || lightBuffer == 0 || indexBuffer == 0 ||
	    shadowBuffer == 0) {
		return;
	}
	const int uploadedLights = std::min(f.lightCount, lightCapacity);
	const int uploadedProbes = std::min(f.probeCount, MODERN_CLUSTER_PROBE_RECORDS);
	const int uploadedShadows = std::min(f.shadowDescriptorCount, shadowCapacity);
	const int uploadedClusters = std::min(f.clusterCount, MAX_UPLOADED_CLUSTERS);
	const int uploadedRecords = std::min(recordCapacity, f.totalRecordCount);
	// From here s holds what really goes to the GPU. BuildGridParams reads these numbers, and so
	// does every later WriteParams when a pass switches grids.
	s.uploadedLights = uploadedLights;
	s.probesUploaded = uploadedProbes;
	s.shadowDescriptorsUploaded = uploadedShadows;
	s.uploadedClusters = uploadedClusters;
	s.uploadedRecords = uploadedRecords;
	// Probes reach the shaders only with a generation: a lossy binning or an atlas that is not
	// ready leaves every record without one, and the shaders ignore them.
	const uint32_t probeGeneration = f.probeCount <= MODERN_CLUSTER_PROBE_RECORDS
	                                     ? R_ModernClusteredLighting_ProbeUploadGeneration(s)
	                                     : 0u;
	s.probeGeneration = int32_t(probeGeneration);
	s.probeFrameReady = probeGeneration != 0;

	const modernClusterGridRecord_s *grid0 = f.gridCount > 0 ? &f.grids[0] : nullptr;
	modernClusterGridParams_s params;
	R_ModernClusteredLighting_BuildGridParams(grid0, s, params);

	// At least one zeroed record is staged, so an empty frame overwrites the first record of the
	// previous one.
	rg_lightStaging.assign(size_t(std::max(1, uploadedLights)), modernClusterGpuLightRecord_s{});
	for (int i = 0; i < uploadedLights; i++) {
		R_ModernClusteredLighting_PackLight(f.lights[i], rg_lightStaging[size_t(i)]);
	}
	// The whole probe block is uploaded each time, so records beyond this frame's count become
	// zero instead of keeping old probes.
	rg_probeStaging.assign(size_t(MODERN_CLUSTER_PROBE_RECORDS * MODERN_CLUSTER_PROBE_RECORD_BYTES), 0);
	for (int i = 0; i < uploadedProbes && i < f.probes.Num(); i++) {
		rendererSpecularProbeRecord_t record;
		R_ModernClusteredLighting_PackProbe(f.probes[i], probeGeneration, record);
		std::memcpy(&rg_probeStaging[size_t(i) * sizeof(record)], &record, sizeof(record));
	}
	rg_shadowStaging.assign(size_t(std::max(1, uploadedShadows)), modernClusterGpuShadowDescriptor_s{});
	for (int i = 0; i < uploadedShadows; i++) {
		// A count larger than the list yields a null descriptor, which is packed as one without a
		// map.
		const modernClusterShadowDescriptor_s *d = i < f.shadowDescriptors.Num() ? &f.shadowDescriptors[i] : nullptr;
		R_ModernClusteredLighting_PackShadowDescriptor(d, i, rg_shadowStaging[size_t(i)]);
	}
	const int indexRecords = std::max(1, uploadedRecords);
	rg_indexStaging.assign(size_t(indexRecords) * 4, INVALID_INDEX);
	int uploadedRefs = 0;
	for (int gi = 0; gi < f.gridCount; gi++) {
		const modernClusterGridRecord_s &g = f.grids[gi];
		for (int local = 0; local < g.clusterCount; local++) {
			const int global = g.firstCluster + local;
			// Computed in 64 bits so that a large base can't wrap into the valid range. Clusters
			// whose header falls beyond the uploaded records are skipped, and the record total
			// then exceeds the capacity, which clears lossless below.
			const int64_t header = int64_t(g.headerBase) + local;
			if (global < 0 || global >= f.clusterCount || global >= f.clusters.Num() || header >= uploadedRecords) {
				continue;
			}
			uint32_t *h = &rg_indexStaging[size_t(header) * 4];
			if (compute) {
				// The compute program adds to these words atomically, so they must start at zero
				// instead of the invalid marker.
				h[0] = h[1] = h[2] = h[3] = 0;
				continue;
			}
			const modernClusterCell_s &c = f.clusters[global];
			// A header is the start of the cluster's run, its length and two probe indices. The
			// start counts single light references, not records of four, and a negative one
			// becomes 0.
			h[0] = c.first >= 0 ? uint32_t(c.first) : 0u;
			h[1] = uint32_t(std::max(0, c.allowed));
			h[2] = c.probes[0].probe >= 0 ? uint32_t(c.probes[0].probe) : INVALID_INDEX;
			h[3] = c.probes[1].probe >= 0 ? uint32_t(c.probes[1].probe) : INVALID_INDEX;
		}
	}
	const int flatBase = f.gridCount > 0 ? f.grids[0].flatBase : 0;
	if (compute) {
		// The GPU places the references itself, so the length of the list made on the CPU stands
		// for the number uploaded.
		uploadedRefs = f.flatLightIndices.Num();
	} else {
		for (int i = 0; i < f.flatLightIndices.Num(); i++) {
			// Four references share a record. With flatBase 300, reference 10 goes to record 302,
			// lane 2, which is word 1210 of the staging array.
			const int64_t record = int64_t(flatBase) + i / 4;
			const int light = f.flatLightIndices[i];
			// A reference to a light that was clipped away is dropped and its lane stays invalid.
			// The count then falls short of the list and lossless is cleared.
			if (record < uploadedRecords && light >= 0 && light < uploadedLights) {
				rg_indexStaging[size_t(record) * 4 + size_t(i % 4)] = uint32_t(light);
				uploadedRefs++;
			}
		}
	}
	s.uploadedRefs = uploadedRefs;
	// A light without a shadow descriptor passes with a negative index. One whose descriptor was
	// clipped makes the upload lossy.
	bool shadowsCovered = true;
	for (int i = 0; i < uploadedLights; i++) {
		shadowsCovered = shadowsCovered && f.lights[i].shadowIndex < uploadedShadows;
	}
	// Can clear the flag but never set it, so a loss found during binning is kept.
	s.lossless = s.lossless && uploadedLights == f.lightCount && uploadedRefs == f.flatLightIndices.Num() &&
	             shadowsCovered && f.totalRecordCount <= recordCapacity && uploadedClusters == f.clusterCount;

	UpdateBuffer(GL_UNIFORM_BUFFER, rg_clusteredLightingParamsUBO, sizeof(params), &params);
	rg_paramWrites++;
	UpdateBuffer(GL_UNIFORM_BUFFER, rg_clusteredLightingSpecularProbesUBO, rg_probeStaging.size(), rg_probeStaging.data());
	const GLenum target = storagePath ? GL_SHADER_STORAGE_BUFFER : GL_UNIFORM_BUFFER;
	UpdateBuffer(target, lightBuffer, rg_lightStaging.size() * sizeof(modernClusterGpuLightRecord_s),
	             rg_lightStaging.data());
	UpdateBuffer(target, indexBuffer, rg_indexStaging.size() * sizeof(uint32_t), rg_indexStaging.data());
	UpdateBuffer(target, shadowBuffer, rg_shadowStaging.size() * sizeof(modernClusterGpuShadowDescriptor_s),
	             rg_shadowStaging.data());
	R_ModernClusteredLighting_BindGpuBuffers(storagePath);
	SetStatus(s, s.lossless ? "uploaded-csr" : "uploaded-csr-lossy");

	if (compute && f.gridCount > 0) {
		kaGLDebugScope scope("Modern clustered lighting compute binning", 0);
		R_ModernClusteredLighting_BindGpuBuffers(true);
		R_GLStateCache().UseProgram(rg_clusteredLightingComputeProgram);
		int dispatches = 0;
		for (int gi = 0; gi < f.gridCount; gi++) {
			const modernClusterGridRecord_s &g = f.grids[gi];
			if (g.clusterCount <= 0) {
				continue;
			}
			WriteParams(&g, s);
			glUniform4i(rg_clusteredLightingComputeLightRangeLocation, g.firstLight, g.lightCount, 0, 0);
			glUniform4i(rg_clusteredLightingComputeFlatRangeLocation, g.flatOffset, g.flatCount, 0, 0);
			// Each group handles 64 lights and the division rounds up: 64 lights take one group,
			// 65 take two. Surplus invocations return at once.
			const GLuint groups = GLuint((g.lightCount + 63) / 64);
			if (g.lightCount > 0) {
				// Mode 0 has every light add one to the count word of each cluster it touches. The
				// barrier after it makes those counts visible to the next pass.
				glUniform1i(rg_clusteredLightingComputeModeLocation, 0);
				glDispatchCompute(groups, 1, 1);
				glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
				dispatches++;
			}
			// Mode 1 turns counts into runs in a single invocation, as each start depends on the
			// runs before it. Starting at 0 with room for 6, counts 3, 0 and 5 become runs (0, 3),
			// (3, 0) and (3, 3), the last one flagged as clipped. It also runs for a grid without
			// lights.
			glUniform1i(rg_clusteredLightingComputeModeLocation, 1);
			glDispatchCompute(1, 1, 1);
			glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
			dispatches++;
			if (g.lightCount > 0) {
				// Mode 2 takes the next free slot of each cluster through the counter in the
				// header's last word and stores the light there. Slots beyond the run's length are
				// dropped. The order of lights within a run can differ between frames.
				glUniform1i(rg_clusteredLightingComputeModeLocation, 2);
				glDispatchCompute(groups, 1, 1);
				// The uniform-block views read what the binning wrote.
				glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
				                (rg_uniformViews ? GL_UNIFORM_BARRIER_BIT : 0));
				dispatches++;
			}
		}
		R_GLStateCache().UseProgram(0);
		// The loop leaves the last grid's parameters in the buffer. Grid 0 is written back so that
		// rg_boundGrid tells the truth; otherwise the first pass for grid 0 would skip its write.
		WriteParams(grid0, s);
		rg_boundGrid = 0;
		s.dispatches += dispatches;
		s.computeDispatched = dispatches > 0;
		if (dispatches > 0) {
			SetStatus(s, s.lossless ? "uploaded-compute-csr" : "uploaded-compute-csr-lossy");
		}
	}
	rg_boundGrid = 0;
	UnbindGpuBuffers(storagePath);
	s.uploads += 5;
	s.buffersUploaded = s.shadowBufferUploaded = s.probeBufferReady = true;
	s.uboPath = !storagePath;
	// Set last, once data, parameters and path agree.
	rg_uploaded = true;
	rg_storagePathUploaded = storagePath;
}

// To be called by each pass before it draws lit surfaces, since UploadBuffers leaves the binding
// points empty. On false nothing has been bound and the failure is counted.
bool R_ModernClusteredLighting_BindGridForView(const viewDef_s *view) {
	rendererClusteredLightingStats_s &s = R_ModernClusteredLighting_MutableStats();
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	const int grid = f.gridCount > 0 ? GridForView(f, view) : -1;
	if (!s.valid || !rg_uploaded || !s.buffersUploaded || rg_clusteredLightingParamsUBO == 0 ||
	    rg_clusteredLightingSpecularProbesUBO == 0 || glBufferSubData == nullptr || glBindBufferBase == nullptr ||
	    grid < 0) {
		s.bindFailures++;
		return false;
	}
	// Consecutive passes over one view write the parameters once. A frame alternating between two
	// grids writes them at every change, which gridSwitches shows.
	if (grid != rg_boundGrid) {
		WriteParams(&f.grids[grid], s);
		s.gridSwitches++;
		rg_boundGrid = grid;
		R_RendererMetrics_RecordClusteredLighting(s);
	}
	R_ModernClusteredLighting_BindGpuBuffers(rg_storagePathUploaded);
	return true;
}

// Shows grid 0 alone, with its depth slices side by side: a grid of 16 x 9 tiles and 24 slices
// makes a texture of 384 x 9. The colours come from the clusters binned on the CPU, also when the
// compute program filled the buffers.
void R_ModernClusteredLighting_UpdateDebugTexture(rendererClusteredLightingStats_s &s) {
	const int mode = r_rendererClusterDebug.GetInteger();
	s.debugMode = mode;
	s.debugTextureReady = false;
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	if (mode <= 0 || f.gridCount <= 0) {
		return;
	}
	const modernClusterGridRecord_s &g = f.grids[0];
	const int width = g.tilesX * g.slices, height = g.tilesY;
	if (width <= 0 || height <= 0) {
		return;
	}
	rg_debugPixels.assign(size_t(width) * size_t(height) * 4, 0);
	for (int z = 0; z < g.slices; z++) {
		for (int y = 0; y < g.tilesY; y++) {
			for (int x = 0; x < g.tilesX; x++) {
				// The same cluster order as in the compute shader: x fastest, then y, then slice.
				// With 16 x 9 tiles, tile (3, 2) of slice 1 is cluster (9 + 2) * 16 + 3 = 179 and
				// lands in column 19 of row 2.
				const int cluster = g.firstCluster + (z * g.tilesY + y) * g.tilesX + x;
				int lights = 0;
				bool overflowed = false;
				// A cluster outside the list is drawn as empty instead of being read.
				if (cluster >= 0 && cluster < f.clusters.Num()) {
					lights = f.clusters[cluster].count;
					overflowed = f.clusters[cluster].overflow;
				}
				R_ModernClusteredLighting_DebugTexel(mode, lights, overflowed,
				                                     &rg_debugPixels[(size_t(y) * size_t(width) + size_t(z * g.tilesX + x)) * 4]);
			}
		}
	}
	kaGLStateCache &cache = R_GLStateCache();
	if (rg_clusteredLightingDebugTexture == 0) {
		glGenTextures(1, &rg_clusteredLightingDebugTexture);
		// glGenTextures merely reserves a name; the texture object comes into being with its first
		// bind, and it must exist before it can be labelled.
		cache.BindTexture(0, GL_TEXTURE_2D, rg_clusteredLightingDebugTexture);
		R_GLDebug_LabelTexture(rg_clusteredLightingDebugTexture, "Modern clustered lighting debug texture");
	}
	cache.BindTexture(0, GL_TEXTURE_2D, rg_clusteredLightingDebugTexture);
	// Storage is made anew only when the grid's size changes. Nearest filtering keeps each cluster
	// a sharp block, and a maximum level of 0 makes the texture complete without mipmaps.
	if (width != rg_clusteredLightingDebugWidth || height != rg_clusteredLightingDebugHeight) {
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
		rg_clusteredLightingDebugWidth = width;
		rg_clusteredLightingDebugHeight = height;
	}
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rg_debugPixels.data());
	// Returns to GL's default alignment, which other uploads may count on.
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	cache.BindTexture(0, GL_TEXTURE_2D, 0);
	s.debugTextureReady = true;
}

// Draws straight into the window's framebuffer, with every test that could hide the quad switched
// off. It needs the texture made by UpdateDebugTexture for the same stats; without it nothing is
// drawn.
void R_ModernClusteredLighting_DrawDebugOverlay() {
	const int mode = r_rendererClusterDebug.GetInteger();
	rendererClusteredLightingStats_s &s = R_ModernClusteredLighting_MutableStats();
	if (mode <= 0 || rg_clusteredLightingDebugProgram == 0 || rg_clusteredLightingDebugTexture == 0 ||
	    rg_clusteredLightingDebugVAO == 0 || !s.debugTextureReady) {
		return;
	}
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	kaGLDebugScope scope("Modern clustered lighting debug overlay", 0);
	kaGLStateCache &cache = R_GLStateCache();
	cache.InvalidateAll("modern clustered lighting debug overlay");
	cache.BindFramebuffer(GL_FRAMEBUFFER, 0);
	cache.BindVertexArray(rg_clusteredLightingDebugVAO);
	// Kept at 1 or more, as the window size can be zero, for instance while minimised.
	const int width = std::max(glConfig.windowWidth, 1), height = std::max(glConfig.windowHeight, 1);
	cache.SetViewport(0, 0, width, height);
	cache.SetScissor(0, 0, width, height);
	cache.SetScissorTestEnabled(false);
	cache.SetDepthTestEnabled(false);
	cache.SetDepthMask(GL_FALSE);
	cache.SetStencilTestEnabled(false);
	cache.SetBlendEnabled(false);
	cache.SetCullFaceEnabled(false);
	cache.SetColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	cache.UseProgram(rg_clusteredLightingDebugProgram);
	cache.BindTexture(0, GL_TEXTURE_2D, rg_clusteredLightingDebugTexture);
	glUniform1i(rg_clusteredLightingDebugTextureLocation, 0);
	const modernClusterGridRecord_s *g = f.gridCount > 0 ? &f.grids[0] : nullptr;
	glUniform4f(rg_clusteredLightingDebugParamsLocation, float(mode), g ? float(g->tilesX) : 0.0f,
	            g ? float(g->tilesY) : 0.0f, g ? float(g->slices) : 0.0f);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	s.overlayDraws++;
	R_RendererMetrics_RecordClusteredLighting(s);
	cache.BindTexture(0, GL_TEXTURE_2D, 0);
	cache.UseProgram(0);
	cache.BindVertexArray(0);
	// The depth mask has to be on again, because it also governs depth clears: left off, the next
	// clear of the depth buffer would do nothing.
	cache.SetDepthMask(GL_TRUE);
	cache.ResetCachedState();
}

// The size of the uniform path's shadow block, in step with the buffer Init allocates. A shader's
// block declaration must not be larger.
int R_ModernClusteredLighting_ShadowDescriptorUboBlockBytes() {
	return UBO_SHADOWS * MODERN_CLUSTER_SHADOW_DESCRIPTOR_BYTES;
}
int R_ModernClusteredLighting_ProbeUboBlockBytes() {
	return MODERN_CLUSTER_PROBE_RECORDS * MODERN_CLUSTER_PROBE_RECORD_BYTES;
}

// The list initialises the struct by position, so its order must follow the declaration of
// modernClusterGpuNames_s. Several neighbours share a type, and the compiler would not notice a
// swap.
modernClusterGpuNames_s R_ModernClusteredLighting_GpuNames() {
	return {rg_clusteredLightingParamsUBO,    rg_clusteredLightingLightsUBO,     rg_clusteredLightingIndicesUBO,
	        rg_clusteredLightingShadowDescriptorsUBO, rg_clusteredLightingSpecularProbesUBO,
	        rg_clusteredLightingLightsSSBO,   rg_clusteredLightingIndicesSSBO,   rg_clusteredLightingShadowDescriptorsSSBO,
	        rg_clusteredLightingComputeProgram, rg_clusteredLightingDebugProgram, rg_clusteredLightingDebugTexture,
	        rg_clusteredLightingDebugVAO,     rg_clusteredLightingDebugWidth,    rg_clusteredLightingDebugHeight,
	        rg_paramWrites};
}

// Takes effect at the next UploadBuffers; data already uploaded stays as it is.
void R_ModernClusteredLighting_AllowCompute(bool allow) { rg_allowCompute = allow; }

// Prints the stats as the last upload and the binds since then left them, without any GL call of
// its own.
void R_ModernClusteredLighting_PrintGfxInfo() {
	const rendererClusteredLightingStats_s &s = *R_ModernClusteredLighting_Stats();
	auto B = [](bool b) { return b ? 1 : 0; };
	// Values match the format by position alone. A new field has to go into the same place in both
	// lists, or all later numbers appear under the wrong label.
	common->Printf(
	    "Modern clustered lighting: %s, requested=%d, cvarDebug=%d, grids=%d status=%s valid=%d scenes=%d lights=%d "
	    "point=%d projected=%d fog=%d ambient=%d blend=%d special=%d shadow(mapped=%d fallback=%d skipped=%d "
	    "descriptors=%d uploaded=%d buffer=%d receiverBlocked=%d) clusters=%d active=%d refs=%d uploaded(lights=%d "
	    "clusters=%d refs=%d idx=%d) csr=%d records(header=%d flat=%d capacity=%d) compute=%d/%d dispatches=%d "
	    "spill=%d/%d unsampled=%d lossy=%d/%d lossless=%d overflow=%d/%d overflowRefs=%d maxCluster=%d/%d groups=%d "
	    "grid=%dx%dx%d z=%d..%d ubo=%d ssbo=%d buffers=%d capacity(lights=%d idx=%d shadow=%d) bytes(params=%d "
	    "lights=%d indices=%d shadow=%d) switches=%d bindFail=%d overlay=%d/%d texture=%d debugTrunc=%d source='%s' "
	    "build=%dms uploads=%d\n",
	    rg_available ? "available" : "unavailable", B(s.requested), r_rendererClusterDebug.GetInteger(), s.grids,
	    s.status, B(s.valid), s.scenes, s.lights, s.point, s.projected, s.fog, s.ambient, s.blend, s.special,
	    s.shadowMapped, s.shadowFallback, s.shadowSkipped, s.shadowDescriptors, s.shadowDescriptorsUploaded,
	    B(s.shadowBufferUploaded), s.receiverBlocked, s.clusters, s.activeClusters, s.refs, s.uploadedLights,
	    s.uploadedClusters, s.uploadedRefs, s.uploadedRecords, B(s.csrReady), s.headerRecords, s.flatRecords,
	    s.recordCapacity, B(s.computeSelected), B(s.computeDispatched), s.dispatches, s.spillEvents, s.spillRefs,
	    s.unsampled, s.lossyEvents, s.lossyRefs, B(s.lossless), B(s.overflow), s.overflowClusters, s.overflowRefs,
	    s.maxClusterLights, s.maxLightsPerCluster, s.indexGroups, s.gridX, s.gridY, s.gridZ, s.nearZ, s.farZ,
	    B(s.uboPath), B(s.ssboPath), B(s.buffersUploaded), s.lightCapacity, s.recordCapacity,
	    s.shadowDescriptorCapacity, s.paramBytes, s.lightBytes, s.indexBytes, s.shadowBytes, s.gridSwitches,
	    s.bindFailures, B(s.debugProgramReady), s.overlayDraws, B(s.debugTextureReady), s.debugTruncations, s.source,
	    s.buildMs, s.uploads);
	// The generation is stored as a signed number and cast back here, so a value with the top bit
	// set does not print as negative.
	common->Printf("Modern clustered specular probes: records=%d/%d uploaded=%d refs=%d buffer=%d bytes=%d "
	               "frameReady=%d generation=%u cpuCSRForced=%d rejected(material=%d volume=%d atlas=%d overflow=%d)\n",
	               s.probes, s.probeCapacity, s.probesUploaded, s.probeRefs, B(s.probeBufferReady), s.probeBytes,
	               B(s.probeFrameReady), unsigned(s.probeGeneration), B(s.probeCpuCsrForced), s.probeRejectedMaterial,
	               s.probeRejectedVolume, s.probeRejectedAtlas, s.probeRejectedOverflow);
	R_ModernClusteredLighting_PrintDecalLine();
}
