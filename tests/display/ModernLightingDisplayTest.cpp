// The lit modern programs' shared lighting code on the real context (Mesa's llvmpipe): a probe
// program built from the library's own text calls each function on the grid of
// tests/fixtures/modern/lighting_reference.py (lights packed by clustered lighting into the real
// blocks, a light image atlas, a constant specular probe atlas with two authored probes), and
// the exact edge cases: the disabled baked grid, the broken shadow contract, fog and blend lights
// switched off, and the depth slice against the CPU rule on every slice boundary. Shadow visibility
// on the same grid: a point light from the cube atlas and from the frame's tiles, three cascades
// blended and held; and the baked light grid enabled, for classic and PBR receivers.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/ClusterProbes.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/modern/shaders/ShaderLibraryText.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char lightingScenario[] = "VELMOR_MODERN_LIGHTING_SCENARIO";
const int N = 256, NL = 8, ATLAS = 16, LIGHT_FLOATS = 36, CASE_FLOATS = 16, ROWS = 24, SLICES = 16;
// The shadow maps and baked textures that follow the cases (sizes as lighting_reference.py writes them).
const int CUBE = 8, FRAME_ATLAS = 24, CASCADE_ATLAS = 64, BAKED_W = 72, BAKED_H = 24, RELOCATION_W = 9,
          RELOCATION_H = 3;
const float NEAR_Z = 3.0f, FAR_Z = 4096.0f;
const uint32_t INVALID = 0xFFFFFFFFu;

const char *const probeMain = R"glsl(
uniform sampler2D uCases;
uniform int uRow;
layout(location = 0) out vec4 out_Color;

vec4 Case(int i, int k) {
	return texelFetch(uCases, ivec2(k, i), 0);
}

void main() {
	int i = int(gl_FragCoord.x);
	vec4 a = Case(i, 0), b = Case(i, 1), c = Case(i, 2), d = Case(i, 3);
	vec3 p = a.xyz;
	vec3 n = b.xyz;
	vec3 g = c.xyz;
	vec3 base = d.xyz;
	ModernClusterPrepareShadowDerivatives(p);
	vec4 o = vec4(0.0);
	float attenuation = 0.0;
	if (uRow == 0) {
		o.rgb = ModernClusterEvaluateLight(ModernClusterFetchLight(uint(a.w)), p, n, b.w, d.w, attenuation);
		o.a = attenuation;
	} else if (uRow == 1) {
		o.rgb = ModernClusterEvaluatePBRLight(ModernClusterFetchLight(uint(a.w)), p, base, b.w, c.w, d.w, n, g, attenuation);
		o.a = attenuation;
	} else if (uRow >= 2 && uRow <= 4) {
		o.rgb = ModernPBRIndirect(p, base, b.w, c.w, d.w, n, g, uvec4(0u, 0u, 0u, 1u));
	} else if (uRow == 5) {
		o.rgb = ModernSceneReferredColor(base);
	} else if (uRow == 6) {
		o.rgb = ModernPBRSceneColor(base);
	} else if (uRow == 7) {
		o.rgb = ModernClassicSceneColor(base);
	} else if (uRow == 8 || uRow == 9) {
		o.rgb = ModernClusterApplyFogAndBlend(base, p, ModernClusterFetchRange(0));
	} else if (uRow == 10) {
		uvec4 range = ModernClusterFetchRange(0);
		for (int k = 0; k < int(range.y); k++) {
			uint index = ModernClusterFetchLightIndex(range.x + uint(k));
			if (!ModernClusterLightIndexValid(index)) {
				continue;
			}
			o.rgb += ModernClusterEvaluateLight(ModernClusterFetchLight(index), p, n, b.w, d.w, attenuation);
			o.a += 1.0;
		}
	} else if (uRow == 11) {
		o = ModernBakedIrradiance(p, n, true);
	} else if (uRow == 12 || uRow == 13) {
		o = vec4(ModernClusterShadowVisibility(ModernClusterFetchLight(8u), p, g));
	} else if (uRow == 14) {
		o = vec4(float(ModernClusterSliceForDepth(Case(i, 4).x)));
	} else if (uRow >= 18 && uRow <= 21) {
		// Lights 12 to 15: point from the cube atlas, from the frame's tiles, cascades blended, held.
		o = vec4(ModernClusterShadowVisibility(ModernClusterFetchLight(uint(12 + uRow - 18)), p, g));
	} else if (uRow >= 22) {
		o = ModernBakedIrradiance(p, n, uRow == 23);
	} else if (uRow >= 15) {
		// A receiver straight ahead, facing the camera, over the middle of the shadow atlas.
		vec3 q = vec3(0.0, 0.0, 10.0);
		ModernClusterPrepareShadowDerivatives(q);
		o = vec4(ModernClusterShadowVisibility(ModernClusterFetchLight(uint(9 + uRow - 15)), q, vec3(0.0, 0.0, -1.0)));
	}
	out_Color = o;
}
)glsl";

std::string ProbeFragmentText() {
	const std::string full = R_ModernGLShaderText_FragmentBody(330, MGSP_DEFERRED_LIGHT_RESOLVE);
	// The library without the resolve's own body, the scalar PBR block after the version line.
	const size_t body = full.find("uniform sampler2D uMainTexture;\nuniform sampler2D uGBufferNormal;");
	const size_t eol = full.find('\n');
	if (body == std::string::npos || eol == std::string::npos) {
		return "";
	}
	return full.substr(0, eol + 1) + R_ModernGLShaderText_PBRBlock() + full.substr(eol + 1, body - eol - 1) +
	       R_ModernGLShaderText_BakedGrid() + probeMain;
}

GLuint Compile(GLenum kind, const std::string &text, std::string &log) {
	GLuint shader = glCreateShader(kind);
	const char *source = text.c_str();
	glShaderSource(shader, 1, &source, nullptr);
	glCompileShader(shader);
	GLint ok = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
	if (!ok) {
		char info[8192] = {};
		glGetShaderInfoLog(shader, sizeof(info), nullptr, info);
		log += info;
		glDeleteShader(shader);
		return 0;
	}
	return shader;
}

GLuint Link(std::string &log) {
	const GLuint vs = Compile(GL_VERTEX_SHADER,
	                          "#version 330\nlayout(location = 0) in vec4 position;\nout vec2 vTexCoord;\n"
	                          "void main() { vTexCoord = position.xy * 0.5 + 0.5; gl_Position = position; }\n",
	                          log);
	const GLuint fs = Compile(GL_FRAGMENT_SHADER, ProbeFragmentText(), log);
	if (vs == 0 || fs == 0) {
		return 0;
	}
	const GLuint program = glCreateProgram();
	glAttachShader(program, vs);
	glAttachShader(program, fs);
	glLinkProgram(program);
	glDeleteShader(vs);
	glDeleteShader(fs);
	GLint ok = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &ok);
	if (!ok) {
		char info[8192] = {};
		glGetProgramInfoLog(program, sizeof(info), nullptr, info);
		log += info;
		glDeleteProgram(program);
		return 0;
	}
	return program;
}

GLuint Texture2D(int w, int h, const float *texels, GLenum filter) {
	GLuint t = 0;
	glGenTextures(1, &t);
	glBindTexture(GL_TEXTURE_2D, t);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, texels);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
	return t;
}

// The specular probe atlas at its real size, every level one colour.
GLuint ConstantProbeAtlas() {
	GLuint t = 0;
	glGenTextures(1, &t);
	glBindTexture(GL_TEXTURE_2D, t);
	glTexStorage2D(GL_TEXTURE_2D, 7, GL_RGBA16F, 2048, 2048);
	const float color[4] = {0.5f, 0.25f, 0.125f, 1.0f};
	for (int level = 0; level < 7; level++) {
		glClearTexImage(t, level, GL_RGBA, GL_FLOAT, color);
	}
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 6);
	return t;
}

GLuint UniformBuffer(GLuint binding, size_t bytes, const void *data) {
	GLuint b = 0;
	glGenBuffers(1, &b);
	glBindBuffer(GL_UNIFORM_BUFFER, b);
	std::vector<uint8_t> zero(bytes, 0);
	glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(bytes), data != nullptr ? data : zero.data(), GL_DYNAMIC_DRAW);
	glBindBufferBase(GL_UNIFORM_BUFFER, binding, b);
	return b;
}

modernClusterLightRecord_s LightFrom(const float *l) {
	modernClusterLightRecord_s r = {};
	std::memcpy(r.viewOrigin, l, 3 * sizeof(float));
	r.radius = l[3];
	std::memcpy(r.color, l + 4, 3 * sizeof(float));
	r.type = int(l[7]);
	std::memcpy(r.falloffPlane, l + 8, 4 * sizeof(float));
	std::memcpy(r.projectionS, l + 12, 4 * sizeof(float));
	std::memcpy(r.projectionT, l + 16, 4 * sizeof(float));
	std::memcpy(r.projectionQ, l + 20, 4 * sizeof(float));
	std::memcpy(r.descriptor.falloffAtlasRect, l + 24, 4 * sizeof(float));
	std::memcpy(r.descriptor.projectionAtlasRect, l + 28, 4 * sizeof(float));
	r.shadowIndex = -1;
	return r;
}

modernSpecularProbeRecord_s Probe(float x, float z, float radius, float blend, const float tint[3], float intensity,
                                  bool box, float extent, int slot) {
	modernSpecularProbeRecord_s r = {};
	r.lightIdentity = 10 + slot;
	r.priority = 3;
	r.center[0] = x;
	r.center[2] = z;
	r.axis[0][0] = r.axis[1][1] = r.axis[2][2] = 1.0f;
	std::memcpy(r.tint, tint, 3 * sizeof(float));
	r.intensity = intensity;
	r.radius = radius;
	r.blendFraction = blend;
	r.boxParallax = box;
	r.extents[0] = r.extents[1] = r.extents[2] = extent;
	r.placement.valid = true;
	r.placement.slot = slot;
	r.placement.faceSize = 16;
	r.placement.residencyGeneration = 3;
	r.placement.sourceStorageGeneration = 4;
	return r;
}

void Set4(float *out, float x, float y, float z, float w) {
	out[0] = x;
	out[1] = y;
	out[2] = z;
	out[3] = w;
}

void LightingScenario(const std::string &dir) {
	const std::string bytes = ReadFileBytes(dir + "/cases.f32");
	const size_t atlasFloats = size_t(ATLAS) * ATLAS * 4;
	const size_t textureFloats[6] = {size_t(6) * CUBE * CUBE * 4, size_t(FRAME_ATLAS) * FRAME_ATLAS * 4,
	                                 size_t(CASCADE_ATLAS) * CASCADE_ATLAS * 4, size_t(BAKED_W) * BAKED_H * 4,
	                                 size_t(BAKED_W) * BAKED_H * 4, size_t(RELOCATION_W) * RELOCATION_H * 4};
	size_t total = atlasFloats + size_t(NL) * LIGHT_FLOATS + size_t(N) * CASE_FLOATS;
	for (size_t t : textureFloats) {
		total += t;
	}
	ASSERT_EQ(bytes.size(), total * sizeof(float));
	const float *data = reinterpret_cast<const float *>(bytes.data());
	const float *lights = data + atlasFloats;
	const float *cases = lights + NL * LIGHT_FLOATS;
	const float *textureData[6];
	textureData[0] = cases + N * CASE_FLOATS;
	for (int t = 1; t < 6; t++) {
		textureData[t] = textureData[t - 1] + textureFloats[t - 1];
	}

	std::string log;
	const GLuint program = Link(log);
	ASSERT_NE(program, 0u) << log;
	glUseProgram(program);

	// Blocks at their fixed binding points, as the library binds them.
	const char *const blocks[5] = {"ModernClusterGridParams", "ModernClusterLightRecords", "ModernClusterIndexRecords",
	                               "ModernClusterShadowDescriptors", "ModernSpecularProbeRecords"};
	for (GLuint k = 0; k < 5; k++) {
		const GLuint index = glGetUniformBlockIndex(program, blocks[k]);
		ASSERT_NE(index, GL_INVALID_INDEX) << blocks[k];
		glUniformBlockBinding(program, index, 3 + k);
	}
	std::vector<modernClusterGpuLightRecord_s> packed(256);
	for (int i = 0; i < NL; i++) {
		R_ModernClusteredLighting_PackLight(LightFrom(lights + i * LIGHT_FLOATS), packed[size_t(i)]);
	}
	// Light 8, beyond the count: a mapped shadow whose descriptor is beyond the descriptor count.
	modernClusterLightRecord_s shadowed = LightFrom(lights);
	shadowed.shadowIndex = 7;
	shadowed.shadowPolicy = 1;
	R_ModernClusteredLighting_PackLight(shadowed, packed[8]);
	// Lights 9 to 11: mapped shadows of descriptors 0 to 2 (below).
	for (int k = 0; k < 3; k++) {
		modernClusterLightRecord_s mapped = LightFrom(lights);
		mapped.shadowIndex = k;
		mapped.shadowPolicy = 1;
		R_ModernClusteredLighting_PackLight(mapped, packed[size_t(9 + k)]);
	}
	// Lights 12 to 15: mapped shadows of descriptors 3 to 6, a point light and a cascaded one.
	for (int k = 0; k < 4; k++) {
		modernClusterLightRecord_s mapped = LightFrom(lights);
		mapped.viewOrigin[0] = mapped.viewOrigin[1] = 0.0f;
		mapped.viewOrigin[2] = k < 2 ? 20.0f : -30.0f;
		mapped.shadowIndex = 3 + k;
		mapped.shadowPolicy = 1;
		R_ModernClusteredLighting_PackLight(mapped, packed[size_t(12 + k)]);
	}
	// Projected descriptors over a 64-texel atlas whose middle 5 x 5 texels hold depth 1 and the rest
	// 0; the receiver at depth 0.5 projects onto the middle. 0: filter mode 2 (contact radius 6,
	// search 0.5, maximum 8), whose search finds no blocker, so the centre tap alone decides (lit),
	// though the contact radius's taps would land in shadow. 1: mode 0, five taps at radius 6: the
	// ring is in shadow, the mean is 1/5. 2: one tap, translucent, through the moment maps.
	std::vector<modernClusterGpuShadowDescriptor_s> descriptors(64);
	for (int k = 0; k < 3; k++) {
		modernClusterGpuShadowDescriptor_s &d = descriptors[size_t(k)];
		std::memset(&d, 0, sizeof(d));
		Set4(d.identity, float(k), 0, -1, 1);
		const float flags = 4096.0f + 16384.0f + 131072.0f + (k == 2 ? 256.0f : 0.0f);
		Set4(d.policy, 1, 0, flags, 1);
		Set4(d.counts, 1, 0, 0, 0);
		Set4(d.freshness, 0, 1, 0, 0);
		const float m[16] = {0.05f, 0, 0, 0, 0, 0.05f, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 1};
		std::memcpy(d.shadowMatrix[0], m, sizeof(m));
		Set4(d.cascadeSplitDepths, 1e9f, 1e9f, 1e9f, 1e9f);
		Set4(d.projectedAtlasRect[0], 0, 0, 1, 1);
		if (k == 0) {
			Set4(d.filterParams, 6, 9 + 64, 0.5f, 8);
		} else if (k == 1) {
			Set4(d.filterParams, 6, 5, 0, 0);
		} else {
			Set4(d.filterParams, 0, 1, 0, 0);
		}
	}
	// 3 and 4: a point map of far distance 60 on 8-texel faces, normal offset 0.5, a filter radius of
	// 1.5; 4 was rendered this frame into tiles 1 to 6 of a three-column atlas.
	for (int k = 3; k <= 4; k++) {
		modernClusterGpuShadowDescriptor_s &d = descriptors[size_t(k)];
		std::memset(&d, 0, sizeof(d));
		Set4(d.identity, float(k), 0, -1, 2);
		Set4(d.policy, 1, 0, 64.0f + 4096.0f + 131072.0f + (k == 4 ? 262144.0f : 0.0f), 1);
		Set4(d.layoutInfo, 6, 3, 1.5f, CUBE);
		Set4(d.counts, 1, 0, 0, 0);
		Set4(d.freshness, 0, 1, 0, 0.5f);
		for (int c = 0; c < 4; c++) {
			for (int i = 0; i < 4; i++) {
				d.shadowMatrix[c][i * 5] = 1.0f;
			}
		}
		Set4(d.bias, 0.002f, 0.004f, 0, 0);
		Set4(d.texelDepthBias, 0.001f, 0, 0, 0);
		Set4(d.projection, 60.0f, 2.0f / CUBE, 1, 3);
	}
	// 5 and 6: three cascades over the quadrants of a 64-texel atlas (orthographic, depth z / 50 +
	// 0.05), five axis-aligned taps of radius 1; 6 holds its last cascade as the whole-light map.
	for (int k = 5; k <= 6; k++) {
		modernClusterGpuShadowDescriptor_s &d = descriptors[size_t(k)];
		std::memset(&d, 0, sizeof(d));
		Set4(d.identity, float(k), 0, -1, 3);
		Set4(d.policy, 1, 0, 128.0f + 4096.0f + 16384.0f + 131072.0f, 1);
		Set4(d.counts, 3, 0, 0, k == 6 ? 3.0f : 0.0f);
		Set4(d.freshness, 0, 1, 0, 0.5f);
		const float scales[3] = {1.0f / 8.0f, 1.0f / 15.5f, 1.0f / 16.0f};
		const float rects[3][4] = {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 1, 0.5f}, {0, 0.5f, 0.5f, 1}};
		for (int c = 0; c < 3; c++) {
			const float m[16] = {scales[c], 0, 0, 0, 0, scales[c], 0, 0, 0, 0, 1.0f / 50.0f, 0, 0, 0, 0.05f, 1};
			std::memcpy(d.shadowMatrix[c], m, sizeof(m));
			std::memcpy(d.projectedAtlasRect[c], rects[c], sizeof(rects[c]));
		}
		Set4(d.cascadeSplitDepths, 12, 25, 1e9f, 0);
		Set4(d.cascadeBiasScale, 1, 1, 1, 0);
		Set4(d.worldTexelSize, 0.1f, 0.2f, 0.3f, 0);
		Set4(d.bias, 0.001f, 0.002f, 0, 0);
		Set4(d.filterParams, 1, 5, 0, 0);
	}
	std::vector<float> shadowTexels(64 * 64 * 4, 0.0f);
	for (int y = 30; y <= 34; y++) {
		for (int x = 30; x <= 34; x++) {
			shadowTexels[size_t(y * 64 + x) * 4] = 1.0f;
		}
	}
	// Moments of mean 0.4, variance 0.01 and optical depth 2.
	const float moments[4] = {2.0f, 0.8f, 0.34f, 0.0f};
	std::vector<uint32_t> indices(1024 * 4, INVALID);
	const uint32_t run[11] = {0, 1, 2, 3, 4, 5, 6, 7, INVALID, 9, 3};
	indices[0] = 0;
	indices[1] = 11;
	std::memcpy(&indices[4], run, sizeof(run));
	const float tintA[3] = {1.0f, 0.5f, 0.25f}, tintB[3] = {0.5f, 1.0f, 1.0f};
	rendererSpecularProbeRecord_t probes[32] = {};
	R_ModernClusteredLighting_PackProbe(Probe(0, 20, 25, 0.5f, tintA, 2.0f, false, 25, 0), 5, probes[0]);
	R_ModernClusteredLighting_PackProbe(Probe(5, 15, std::sqrt(300.0f), 0.25f, tintB, 1.0f, true, 10, 1), 5, probes[1]);

	modernClusterGridParams_s params = {};
	Set4(params.grid, 1, 1, SLICES, 64);
	Set4(params.depth, NEAR_Z, FAR_Z, 1.0f / (FAR_Z - NEAR_Z), std::log(FAR_Z / NEAR_Z));
	Set4(params.viewport, N, ROWS, 1, 0);
	Set4(params.counts, NL, 1, 1, 7);
	Set4(params.viewToWorldX, 0, 1, 0, 0);
	Set4(params.viewToWorldY, 0, 0, 1, 0);
	Set4(params.viewToWorldZ, 1, 0, 0, 0);
	Set4(params.projection, 1, 1, 0, 0);
	const GLuint buffers[5] = {
	    UniformBuffer(3, sizeof(params), &params),
	    UniformBuffer(4, packed.size() * sizeof(packed[0]), packed.data()),
	    UniformBuffer(5, indices.size() * sizeof(uint32_t), indices.data()),
	    UniformBuffer(6, descriptors.size() * sizeof(descriptors[0]), descriptors.data()),
	    UniformBuffer(7, sizeof(probes), probes),
	};

	// Each case's four vec4 and, for the slice row, a depth: every slice boundary of the CPU rule
	// exactly and one float step either side, then depths across the range.
	std::vector<float> depths;
	for (int k = 0; k <= SLICES; k++) {
		const float b = NEAR_Z * std::pow(FAR_Z / NEAR_Z, float(k) / SLICES);
		depths.insert(depths.end(), {std::nextafter(b, 0.0f), b, std::nextafter(b, 1e9f)});
	}
	while (int(depths.size()) < N) {
		depths.push_back(NEAR_Z * std::pow(FAR_Z / NEAR_Z, float(depths.size()) / N) * 0.999f);
	}
	std::vector<float> caseTexels(size_t(N) * 5 * 4, 0.0f);
	for (int i = 0; i < N; i++) {
		std::memcpy(&caseTexels[size_t(i) * 20], cases + i * CASE_FLOATS, CASE_FLOATS * sizeof(float));
		caseTexels[size_t(i) * 20 + 16] = depths[size_t(i)];
	}
	const GLuint caseTexture = Texture2D(5, N, caseTexels.data(), GL_NEAREST);
	const GLuint lightAtlas = Texture2D(ATLAS, ATLAS, data, GL_LINEAR);
	const float black[4] = {0, 0, 0, 0};
	const GLuint tiny = Texture2D(1, 1, black, GL_NEAREST);
	const GLuint probeAtlas = ConstantProbeAtlas();
	const GLuint shadowAtlas = Texture2D(64, 64, shadowTexels.data(), GL_NEAREST);
	const GLuint momentMap = Texture2D(1, 1, moments, GL_NEAREST);
	auto Cube = [](int size, const float *faces) {
		GLuint t = 0;
		glGenTextures(1, &t);
		glBindTexture(GL_TEXTURE_CUBE_MAP, t);
		for (int f = 0; f < 6; f++) {
			glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA32F, size, size, 0, GL_RGBA, GL_FLOAT,
			             faces + size_t(f) * size * size * 4);
		}
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
		return t;
	};
	const float blackFaces[24] = {};
	const GLuint cube = Cube(1, blackFaces);
	const GLuint pointCube = Cube(CUBE, textureData[0]);
	const GLuint frameTiles = Texture2D(FRAME_ATLAS, FRAME_ATLAS, textureData[1], GL_NEAREST);
	const GLuint cascadeAtlas = Texture2D(CASCADE_ATLAS, CASCADE_ATLAS, textureData[2], GL_NEAREST);
	const GLuint bakedIrradiance = Texture2D(BAKED_W, BAKED_H, textureData[3], GL_LINEAR);
	const GLuint bakedVisibility = Texture2D(BAKED_W, BAKED_H, textureData[4], GL_LINEAR);
	const GLuint bakedRelocation = Texture2D(RELOCATION_W, RELOCATION_H, textureData[5], GL_NEAREST);
	struct unit_s {
		const char *name;
		GLenum target;
		GLuint texture;
	} units[] = {
	    {"uCases", GL_TEXTURE_2D, caseTexture},
	    {"uModernLightImageAtlas", GL_TEXTURE_2D, lightAtlas},
	    {"uModernSpecularProbeAtlas", GL_TEXTURE_2D, tiny},
	    {"uModernShadowAtlas", GL_TEXTURE_2D, shadowAtlas},
	    {"uModernCurrentPointShadowAtlas", GL_TEXTURE_2D, frameTiles},
	    {"uModernPointShadowAtlas", GL_TEXTURE_CUBE_MAP, pointCube},
	    {"uModernTranslucentShadowMoments[0]", GL_TEXTURE_2D, momentMap},
	    {"uModernTranslucentShadowMoments[1]", GL_TEXTURE_2D, momentMap},
	    {"uModernTranslucentShadowMoments[2]", GL_TEXTURE_2D, momentMap},
	    {"uModernPointTranslucentShadowMoments[0]", GL_TEXTURE_CUBE_MAP, cube},
	    {"uModernPointTranslucentShadowMoments[1]", GL_TEXTURE_CUBE_MAP, cube},
	    {"uModernPointTranslucentShadowMoments[2]", GL_TEXTURE_CUBE_MAP, cube},
	    {"uBakedIrradiance", GL_TEXTURE_2D, bakedIrradiance},
	    {"uBakedVisibility", GL_TEXTURE_2D, bakedVisibility},
	    {"uBakedRelocation", GL_TEXTURE_2D, bakedRelocation},
	};
	for (int u = 0; u < int(sizeof(units) / sizeof(units[0])); u++) {
		glActiveTexture(GL_TEXTURE0 + u);
		glBindTexture(units[u].target, units[u].texture);
		glUniform1i(glGetUniformLocation(program, units[u].name), u);
	}
	const GLint ibl = glGetUniformLocation(program, "uPBRIBL");
	const GLint contract = glGetUniformLocation(program, "uModernShadowContractState");
	const GLint row = glGetUniformLocation(program, "uRow");
	glUniform4f(glGetUniformLocation(program, "uModernShadowResourceState"), 1, 1, 1, 0);
	const GLint sampler = glGetUniformLocation(program, "uModernShadowSamplerState");
	const GLint bakedGrid = glGetUniformLocation(program, "uBakedGrid");
	const float bakedRows[7][4] = {{0, -16, -16, 1},
	                               {20, 16, 16, 2.2f},
	                               {3, 3, 3, 1.5f},
	                               {1.0f / BAKED_W, 1.0f / BAKED_H, 8, 2},
	                               {30, 0.5f, 0.1f, 2.0f},
	                               {4, 0, 0, 0},
	                               {0.5f, 0.25f, -0.5f, 2.0f}};
	const float bakedOff[7][4] = {};
	glUniform4f(glGetUniformLocation(program, "uModernShadowMomentState"), 1, 0, 0, 0);

	GLuint target = 0, fbo = 0;
	// The target is made on a unit no sampler reads, not on the last sampler's.
	glActiveTexture(GL_TEXTURE0 + 16);
	glGenTextures(1, &target);
	glBindTexture(GL_TEXTURE_2D, target);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, N, ROWS, 0, GL_RGBA, GL_FLOAT, nullptr);
	glGenFramebuffers(1, &fbo);
	glBindFramebuffer(GL_FRAMEBUFFER, fbo);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
	ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
	glDisable(GL_BLEND);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_CULL_FACE);
	glClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
	glClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
	for (int r = 0; r < ROWS; r++) {
		// Rows 3 and 4 read the real-size probe atlas, row 4 with a probe count that is no integer.
		glActiveTexture(GL_TEXTURE2);
		glBindTexture(GL_TEXTURE_2D, r == 3 || r == 4 ? probeAtlas : tiny);
		glActiveTexture(GL_TEXTURE3);
		glBindTexture(GL_TEXTURE_2D, r == 20 || r == 21 ? cascadeAtlas : shadowAtlas);
		// Row 19's frame tiles hold plain depth, row 18's cube packed depth; cascades blend 0.3.
		glUniform4f(sampler, 0, 0, r == 19 ? 1.0f : 0.0f, r == 20 || r == 21 ? 0.3f : 0.0f);
		glUniform4fv(bakedGrid, 7, r >= 22 ? &bakedRows[0][0] : &bakedOff[0][0]);
		Set4(params.projectionDepth, 0, 0, r == 4 ? 2.5f : 2.0f, 5.0f);
		glBindBuffer(GL_UNIFORM_BUFFER, buffers[0]);
		glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(params), &params);
		const float z = r == 6 ? 0.0f : (r == 9 ? 2.0f : 1.0f);
		glUniform4f(ibl, 1.0f, 0.8f, z, 0.0f);
		glUniform4f(contract, r == 12 ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
		glUniform1i(row, r);
		glViewport(0, r, N, 1);
		glBegin(GL_TRIANGLE_STRIP);
		glVertex2f(-1.0f, -1.0f);
		glVertex2f(1.0f, -1.0f);
		glVertex2f(-1.0f, 1.0f);
		glVertex2f(1.0f, 1.0f);
		glEnd();
		// Immediate-mode vertices wait for the next state change; a buffer update is none.
		glFlush();
	}
	std::vector<float> out(size_t(N) * ROWS * 4);
	glReadPixels(0, 0, N, ROWS, GL_RGBA, GL_FLOAT, out.data());
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	WriteFile(dir + "/dump.f32", std::string(reinterpret_cast<const char *>(out.data()), out.size() * sizeof(float)));

	auto at = [&](int r, int i, int ch) { return out[(size_t(r) * N + size_t(i)) * 4 + size_t(ch)]; };
	for (int i = 0; i < N; i++) {
		// The disabled baked grid; the broken contract, strict and lenient.
		EXPECT_EQ(at(11, i, 0), -1.0f);
		EXPECT_EQ(at(11, i, 3), 0.0f);
		EXPECT_EQ(at(12, i, 0), 0.0f) << i;
		EXPECT_EQ(at(13, i, 0), 1.0f) << i;
	}
	// The slice of every depth against the CPU rule: equal, or one apart where the two logarithms
	// round apart on a boundary (counted; the binning covers both slices there).
	int apart = 0;
	for (int i = 0; i < N; i++) {
		const int cpu = R_ModernClusteredLighting_DepthSliceForZ(depths[size_t(i)], NEAR_Z, FAR_Z, SLICES);
		const int gpu = int(at(14, i, 0));
		EXPECT_LE(std::abs(cpu - gpu), 1) << depths[size_t(i)];
		apart += cpu != gpu;
		if (cpu != gpu) {
			std::printf("slice boundary %.9g: CPU %d GPU %d\n", double(depths[size_t(i)]), cpu, gpu);
		}
	}
	std::printf("slices apart: %d of %d\n", apart, N);
	// Shadows: mode 2 without a blocker is its centre tap; mode 0's ring is in shadow; the moments'
	// transmission is exp(-t x Phi((depth - mean) / sigma)).
	const float transmission = std::exp(-2.0f * 0.5f * (1.0f + std::erf(1.0f / std::sqrt(2.0f))));
	for (int i = 0; i < N; i++) {
		EXPECT_EQ(at(15, i, 0), 1.0f) << i;
		EXPECT_FLOAT_EQ(at(16, i, 0), 0.2f) << i;
		EXPECT_NEAR(at(17, i, 0), transmission, 2e-5f) << i;
	}
	EXPECT_LE(apart, 2 * (SLICES + 1)) << "only on boundaries";

	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDeleteFramebuffers(1, &fbo);
	GLuint textures[14] = {target,       caseTexture,  lightAtlas,      tiny,           probeAtlas,
	                       cube,         shadowAtlas,  momentMap,       pointCube,      frameTiles,
	                       cascadeAtlas, bakedIrradiance, bakedVisibility, bakedRelocation};
	glDeleteTextures(14, textures);
	glDeleteBuffers(5, buffers);
	glUseProgram(0);
	glDeleteProgram(program);
	glActiveTexture(GL_TEXTURE0);
}

} // namespace

TEST(ModernLightingDisplayChild, Run) {
	const char *scenario = std::getenv(lightingScenario);
	if (scenario == nullptr) {
		GTEST_SKIP() << "runs as a child of the lighting test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	LightingScenario(scenario);
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

TEST(DeviceBringUp, ModernLightingLibraryMatchesTheTranscription) {
	ScopedTempDir tmp("modern-lighting");
	const std::string script = ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/modern/lighting_reference.py");
	const std::string cases = ShellQuote(tmp.Path() + "/cases.f32");
	CommandResult made = RunCommand("/usr/bin/python3 -B " + script + " cases " + cases);
	ASSERT_EQ(made.status, 0) << made.out;
	const std::string child = displaytest::RunChildTest(lightingScenario, tmp.Path(), "ModernLightingDisplayChild.Run");
	const size_t apart = child.find("slices apart:");
	if (apart != std::string::npos) {
		std::printf("%s\n", child.substr(apart, child.find('\n', apart) - apart).c_str());
	}
	const CommandResult check =
	    RunCommand("/usr/bin/python3 -B " + script + " check " + cases + " " + ShellQuote(tmp.Path() + "/dump.f32"));
	EXPECT_EQ(check.status, 0) << check.out;
}

} // namespace VELMOR_FILE_SCOPE
