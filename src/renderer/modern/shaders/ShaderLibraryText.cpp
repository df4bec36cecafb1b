/*
 * Builds the GLSL source of the renderer's programs as strings: a vertex text for meshes or for a
 * fullscreen quad, and a fragment text chosen by program kind, GLSL version and specialisation
 * bits. A fragment text is joined in a fixed order, the #version line, the switches, the shared
 * prologue, then the pieces the kind needs with main last, because later pieces use macros and
 * functions declared earlier. Vertex and fragment texts meet at link time, so their switches and
 * varyings must agree. The G-buffer and deferred bodies share one packing, which must change in
 * both.
 */
#include "renderer/modern/shaders/ShaderLibraryText.h"

#include "renderer/draw/pbr/PBRShaderLibrary.h"
#include "renderer/modern/shaders/ShaderLibrary.h"

/*
	Mesa drops every plain uniform, sampler, image and attribute the code does not read, even when
	the read is multiplied by 0.0, so a binding the library must find is kept by a read that only
	counts when a value lies below -1e30: no real input does, and no compiler can prove it.
*/

namespace {

// ModernCurrentDrawRecord starts from the plain uniforms and takes a storage record only when
// record mode is on and the rounded index is below uDrawRecordCount: with a count of 4, index
// 2.9999 rounds to 3 and is read, while 4 fails 4.5 < 4.0 and keeps the uniforms. main makes the
// tangent perpendicular to the normal and takes the bitangent's side from attr_Tangent1: normal
// (0,0,1) and tangent (1,0,0) cross to (0,1,0), so a bitangent of (0,-1,0) gives sign -1. Vectors
// of nearly zero length take a fallback axis instead of being divided by their length.
const char modernCommonVertexText[] = R"glsl(
layout(location = 0) in vec3 attr_Position;
layout(location = 3) in vec4 attr_Color;
layout(location = 8) in vec2 attr_TexCoord0;
layout(location = 9) in vec3 attr_Tangent0;
layout(location = 10) in vec3 attr_Tangent1;
layout(location = 11) in vec3 attr_Normal;

layout(std140) uniform ModernFrameConstants {
	vec4 viewport;
	vec4 frame;
	vec4 capabilities;
	vec4 reserved;
} uFrame;

uniform mat4 uModelViewProjection;
uniform mat4 uModelViewMatrix;
uniform vec4 uDebugColor;
uniform vec4 uLocalParams;
uniform vec4 uMaterialFlags;
uniform vec4 uMaterialEnhancement;

struct ModernDrawRecord {
	mat4 modelViewProjection;
	mat4 modelViewMatrix;
	vec4 debugColor;
	vec4 localParams;
	vec4 materialFlags;
	vec4 materialEnhancement;
	uvec4 ids;
};

#if MODERN_HAS_DRAW_RECORDS
layout(location = 12) in float attr_DrawRecordIndex;
layout(std430, binding = 4) readonly buffer ModernDrawRecords {
	ModernDrawRecord records[];
} uDrawRecords;
uniform uint uDrawRecordMode;
uniform uint uDrawRecordCount;
flat out vec4 vDrawDebugColor;
flat out vec4 vDrawLocalParams;
flat out vec4 vDrawMaterialFlags;
flat out vec4 vDrawMaterialEnhancement;
#endif

out vec2 vTexCoord;
out vec4 vVertexColor;
out vec3 vViewNormal;
out vec3 vViewTangent;
out vec3 vViewBitangent;
out vec3 vViewPosition;
flat out float vTangentSign;
invariant gl_Position;

ModernDrawRecord ModernCurrentDrawRecord() {
	ModernDrawRecord r;
	r.modelViewProjection = uModelViewProjection;
	r.modelViewMatrix = uModelViewMatrix;
	r.debugColor = uDebugColor;
	r.localParams = uLocalParams;
	r.materialFlags = uMaterialFlags;
	r.materialEnhancement = uMaterialEnhancement;
	r.ids = uvec4(0u);
#if MODERN_HAS_DRAW_RECORDS
	float index = floor(attr_DrawRecordIndex + 0.5);
	if (uDrawRecordMode != 0u && index >= 0.0 && index + 0.5 < float(uDrawRecordCount)) {
		r = uDrawRecords.records[int(index)];
	}
#endif
	return r;
}

vec3 ModernSafeNormalize(vec3 v, vec3 fallback) {
	float lengthSq = dot(v, v);
	return lengthSq > 0.00000001 ? v * inversesqrt(lengthSq) : fallback;
}

void main() {
	ModernDrawRecord r = ModernCurrentDrawRecord();
	mat3 modelView3 = mat3(r.modelViewMatrix);
	vec3 normal = ModernSafeNormalize(modelView3 * attr_Normal, vec3(0.0, 0.0, 1.0));
	vec3 tangent = ModernSafeNormalize(modelView3 * attr_Tangent0, vec3(1.0, 0.0, 0.0));
	vec3 rawBitangent = ModernSafeNormalize(modelView3 * attr_Tangent1, vec3(0.0, 1.0, 0.0));
	tangent = ModernSafeNormalize(tangent - normal * dot(normal, tangent), vec3(1.0, 0.0, 0.0));
	vec3 crossed = cross(normal, tangent);
	float sign = dot(crossed, rawBitangent) < 0.0 ? -1.0 : 1.0;
	vViewNormal = normal;
	vViewTangent = tangent;
	vViewBitangent = ModernSafeNormalize(crossed * sign, rawBitangent);
	vTangentSign = sign;
	vViewPosition = (r.modelViewMatrix * vec4(attr_Position, 1.0)).xyz;
	vTexCoord = attr_TexCoord0;
	vVertexColor = attr_Color;
#if MODERN_HAS_DRAW_RECORDS
	vDrawDebugColor = r.debugColor;
	vDrawLocalParams = r.localParams;
	vDrawMaterialFlags = r.materialFlags;
	vDrawMaterialEnhancement = r.materialEnhancement;
#endif
	gl_Position = r.modelViewProjection * vec4(attr_Position, 1.0) + vec4(uFrame.reserved.xy, 0.0, 0.0);
}
)glsl";

// The corners come from gl_VertexID alone, in triangle strip order: 0 top left, 1 top right, 2
// bottom left, 3 bottom right. The mask wraps higher numbers, so 5 reads corner 1. Texture
// coordinates are the same corners mapped from -1..1 to 0..1, and the deferred body depends on
// that when it turns vTexCoord * 2 - 1 back into a screen position, so uModelViewProjection has to
// leave the corners in place for that pass.
const char modernFullscreenVertexText[] = R"glsl(
layout(std140) uniform ModernFrameConstants {
	vec4 viewport;
	vec4 frame;
	vec4 capabilities;
	vec4 reserved;
} uFrame;

uniform mat4 uModelViewProjection;
out vec2 vTexCoord;
invariant gl_Position;

void main() {
	const vec2 positions[4] = vec2[4](vec2(-1.0, 1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, -1.0));
	const vec2 coords[4] = vec2[4](vec2(0.0, 1.0), vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 0.0));
	vTexCoord = coords[gl_VertexID & 3];
	gl_Position = uModelViewProjection * vec4(positions[gl_VertexID & 3] + uFrame.reserved.xy, 0.0, 1.0);
}
)glsl";

// Gives PBRFilteredRoughness a measure of how fast the normal turns between neighbouring pixels,
// half the sum of the squared changes: a change of length 0.2 across and 0.1 down gives 0.5 *
// (0.04 + 0.01) = 0.025. dFdx and dFdy exist only in the fragment stage, so this piece cannot go
// into a vertex text.
const char modernPBRScreenRoughnessText[] =
    "// PBR colour samplers use sRGB storage: filtering and decode happen before shading.\n"
    "float PBRScreenRoughness(float r, vec3 n) {\n"
    "\tvec3 dx = dFdx(n);\n"
    "\tvec3 dy = dFdy(n);\n"
    "\treturn PBRFilteredRoughness(r, 0.5 * (dot(dx, dx) + dot(dy, dy)));\n"
    "}\n";

// Every fragment text: the material vectors (the draw record's flat copies when the vertex text
// reads storage records) and the keep-alive reads.
const char modernFragmentPrologueText[] = R"glsl(
uniform vec4 uDebugColor;
uniform vec4 uLocalParams;
uniform vec4 uMaterialFlags;
uniform vec4 uMaterialEnhancement;
#if MODERN_HAS_DRAW_RECORDS
flat in vec4 vDrawDebugColor;
flat in vec4 vDrawLocalParams;
flat in vec4 vDrawMaterialFlags;
flat in vec4 vDrawMaterialEnhancement;
#define MODERN_DEBUG_COLOR vDrawDebugColor
#define MODERN_LOCAL_PARAMS vDrawLocalParams
#define MODERN_MATERIAL_FLAGS vDrawMaterialFlags
#define MODERN_MATERIAL_ENHANCEMENT vDrawMaterialEnhancement
#else
#define MODERN_DEBUG_COLOR uDebugColor
#define MODERN_LOCAL_PARAMS uLocalParams
#define MODERN_MATERIAL_FLAGS uMaterialFlags
#define MODERN_MATERIAL_ENHANCEMENT uMaterialEnhancement
#endif

#if MODERN_FULLSCREEN
in vec2 vTexCoord;
#else
in vec2 vTexCoord;
in vec4 vVertexColor;
in vec3 vViewNormal;
in vec3 vViewTangent;
in vec3 vViewBitangent;
in vec3 vViewPosition;
flat in float vTangentSign;
#endif

bool ModernNeverTrue(float v) {
	return v < -1.0e30;
}

// Reads the four material vectors without changing anything.
float ModernKeepMaterialVectors() {
	return ModernNeverTrue(MODERN_DEBUG_COLOR.x + MODERN_LOCAL_PARAMS.x + MODERN_MATERIAL_FLAGS.x +
	                       MODERN_MATERIAL_ENHANCEMENT.x) ? 1.0e-30 : 0.0;
}
)glsl";

// The four ModernSample functions hide where a texture lives. With the table compiled in and
// uTextureTableMode not 0, they read uMaterialTextures at the x, y, z or w entry of
// uTextureIndices for main, normal, specular and emissive; otherwise they read the sampler of
// their own. An index past the table is clamped, so 15 reads entry 11. The metallic, roughness and
// AO samplers have no table path and are read directly in both modes. A new table size needs the
// clamp and the switch changed with it.
const char modernTextureBlockText[] = R"glsl(
uniform sampler2D uMainTexture;
uniform sampler2D uNormalTexture;
uniform sampler2D uSpecularTexture;
uniform sampler2D uEmissiveTexture;
uniform sampler2D uMetallicTexture;
uniform sampler2D uRoughnessTexture;
uniform sampler2D uAOTexture;
#define MODERN_MATERIAL_TEXTURE_TABLE_SIZE 12
#if MODERN_HAS_TEXTURE_TABLE
uniform sampler2D uMaterialTextures[MODERN_MATERIAL_TEXTURE_TABLE_SIZE];
uniform uvec4 uTextureIndices;
uniform uint uTextureTableMode;
// Constant indices only: llvmpipe's compiler (Mesa 22.3, LLVM 15) crashes on a clustered forward
// program that indexes the sampler array with the uniform itself.
vec4 ModernSampleTableTexture(uint index, vec2 uv) {
	switch (min(index, 11u)) {
	case 0u: return texture(uMaterialTextures[0], uv);
	case 1u: return texture(uMaterialTextures[1], uv);
	case 2u: return texture(uMaterialTextures[2], uv);
	case 3u: return texture(uMaterialTextures[3], uv);
	case 4u: return texture(uMaterialTextures[4], uv);
	case 5u: return texture(uMaterialTextures[5], uv);
	case 6u: return texture(uMaterialTextures[6], uv);
	case 7u: return texture(uMaterialTextures[7], uv);
	case 8u: return texture(uMaterialTextures[8], uv);
	case 9u: return texture(uMaterialTextures[9], uv);
	case 10u: return texture(uMaterialTextures[10], uv);
	default: return texture(uMaterialTextures[11], uv);
	}
}
#endif

vec4 ModernSampleMainTexture(vec2 uv) {
#if MODERN_HAS_TEXTURE_TABLE
	if (uTextureTableMode != 0u) {
		return ModernSampleTableTexture(uTextureIndices.x, uv);
	}
#endif
	return texture(uMainTexture, uv);
}

vec4 ModernSampleNormalTexture(vec2 uv) {
#if MODERN_HAS_TEXTURE_TABLE
	if (uTextureTableMode != 0u) {
		return ModernSampleTableTexture(uTextureIndices.y, uv);
	}
#endif
	return texture(uNormalTexture, uv);
}

vec4 ModernSampleSpecularTexture(vec2 uv) {
#if MODERN_HAS_TEXTURE_TABLE
	if (uTextureTableMode != 0u) {
		return ModernSampleTableTexture(uTextureIndices.z, uv);
	}
#endif
	return texture(uSpecularTexture, uv);
}

vec4 ModernSampleEmissiveTexture(vec2 uv) {
#if MODERN_HAS_TEXTURE_TABLE
	if (uTextureTableMode != 0u) {
		return ModernSampleTableTexture(uTextureIndices.w, uv);
	}
#endif
	return texture(uEmissiveTexture, uv);
}
)glsl";

// The material functions of the lit texts; gbufferRules selects the G-buffer's own variant.
const char modernMaterialText[] = R"glsl(
struct ModernMaterial {
	vec4 base;
	vec3 normal;
	float specular;
	float fresnel;
	vec3 emission;
	vec3 pbr; // metallic, roughness, ao
	bool isPBR;
};

vec3 ModernNormalizeOrZ(vec3 v) {
	float lengthSq = dot(v, v);
	return lengthSq > 0.00000001 ? v * inversesqrt(lengthSq) : vec3(0.0, 0.0, 1.0);
}

vec3 ModernTangentNormal(vec2 uv, bool isPBR, bool gbufferRules) {
	vec4 flags = MODERN_MATERIAL_FLAGS;
#if MODERN_SPEC_NO_NORMAL_MAP
	return vec3(0.0, 0.0, 1.0);
#endif
	if (flags.x <= 0.5) {
		return vec3(0.0, 0.0, 1.0);
	}
	vec4 n = ModernSampleNormalTexture(uv);
	if (isPBR) {
		float scale = max(MODERN_LOCAL_PARAMS.w, 0.0);
		float format = floor(flags.w - 9.0 + 0.5);
		vec3 t;
		if (format == 1.0) {
			vec2 xy = (n.rg * 2.0 - 1.0) * scale;
			t = vec3(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
		} else if (format == 2.0) {
			t = n.rgb * 2.0 - 1.0;
			t.xy *= scale;
		} else {
			t = vec3(n.a, n.g, n.b) * 2.0 - 1.0;
			t.xy *= scale;
		}
		return ModernNormalizeOrZ(t);
	}
	vec4 enhancement = MODERN_MATERIAL_ENHANCEMENT;
	if (enhancement.x > 0.5) {
		vec2 xy = (vec2(n.a, n.g) * 2.0 - 1.0) * max(enhancement.y, 0.0);
		float len = length(xy);
		if (len > 1.0) {
			xy /= len;
		}
		float z = mix(max(n.b * 2.0 - 1.0, 0.0), sqrt(max(1.0 - dot(xy, xy), 0.0)), 0.75);
		return ModernNormalizeOrZ(vec3(xy, z));
	}
	vec3 classic = vec3(n.a, n.g, n.b) * 2.0 - 1.0;
	return gbufferRules ? ModernNormalizeOrZ(classic) : classic;
}

ModernMaterial ModernSampleMaterial(vec2 uv, bool gbufferRules) {
	ModernMaterial m;
	vec4 flags = MODERN_MATERIAL_FLAGS;
	vec4 enhancement = MODERN_MATERIAL_ENHANCEMENT;
	vec4 local = MODERN_LOCAL_PARAMS;
#if MODERN_SPEC_CLASSIC_MATERIAL
	m.isPBR = false;
#else
	m.isPBR = flags.w >= 7.5;
#endif
#if MODERN_SPEC_ACCUMULATED_LIGHTING
	bool flatClassic = false;
#elif MODERN_SPEC_FLAT_LIGHTING
	bool flatClassic = true;
#else
	bool flatClassic = !m.isPBR && flags.w == 1.0;
#endif
	bool enhanced = !m.isPBR && enhancement.x > 0.5;
	m.base = ModernSampleMainTexture(uv);
	vec3 t = ModernTangentNormal(uv, m.isPBR, gbufferRules);
	mat3 tbn = mat3(ModernNormalizeOrZ(vViewTangent), ModernNormalizeOrZ(vViewBitangent), ModernNormalizeOrZ(vViewNormal));
	vec3 n = tbn * t;
	m.normal = (flatClassic && !gbufferRules) ? n : ModernNormalizeOrZ(n);
#if MODERN_SPEC_NO_SPECULAR_MAP
	vec4 specularTexel = vec4(0.04);
#else
	vec4 specularTexel = flags.y > 0.5 ? ModernSampleSpecularTexture(uv) : vec4(0.04);
#endif
	float specular = (specularTexel.r + specularTexel.g + specularTexel.b) / 3.0;
	specular = clamp(specular * (enhanced ? max(enhancement.z, 0.0) : 1.0), 0.0, 4.0);
	m.specular = (flatClassic && !gbufferRules) ? 0.0 : specular;
	m.fresnel = enhanced ? clamp(enhancement.w, 0.0, 1.0) : 0.0;
#if MODERN_SPEC_NO_EMISSIVE_MAP
	m.emission = vec3(0.0);
#else
	m.emission = flags.z > 0.5 ? ModernSampleEmissiveTexture(uv).rgb : vec3(0.0);
#endif
	if (m.isPBR) {
		m.emission *= max(MODERN_DEBUG_COLOR.rgb, 0.0);
	}
	vec3 orm = vec3(1.0);
#if !MODERN_SPEC_NO_SPECULAR_MAP
	if (flags.y > 0.5) {
		orm = specularTexel.rgb;
	} else if (flags.y < -0.5 && (m.isPBR || !gbufferRules)) {
		orm = vec3(texture(uAOTexture, uv).r, texture(uRoughnessTexture, uv).r, texture(uMetallicTexture, uv).r);
	}
#endif
	if (gbufferRules) {
		m.pbr = vec3(clamp(orm.b * local.x, 0.0, 1.0), orm.g * local.y,
		             clamp(orm.r, 0.0, 1.0) * clamp(local.z, 0.0, 1.0));
	} else {
		m.pbr = vec3(clamp(orm.b * local.x, 0.0, 1.0), PBRRoughness(orm.g * local.y), clamp(orm.r * local.z, 0.0, 1.0));
	}
	return m;
}
)glsl";

// Records and blocks the lit texts read, and the cluster lookup.
const char modernClusterText[] = R"glsl(
#define MODERN_CLUSTER_UBO_MAX_LIGHTS 256
#define MODERN_CLUSTER_UBO_MAX_INDEX_RECORDS 1024
#define MODERN_CLUSTER_VIEW_MAX_INDEX_RECORDS 4096
#define MODERN_CLUSTER_UBO_MAX_SHADOW_DESCRIPTORS 64
#define MODERN_SPECULAR_PROBE_MAX_RECORDS 32
#define MODERN_SPECULAR_PROBE_ATLAS_SIZE 2048
#define MODERN_SPECULAR_PROBE_FACE_SIZE 256
#define MODERN_SPECULAR_PROBE_CELLS_PER_ROW 8
#define MODERN_SPECULAR_PROBE_FACE_COUNT 6
#define MODERN_SPECULAR_PROBE_ATLAS_SLOTS 8
#define MODERN_SHADOW_MAP_PROJECTED 1
#define MODERN_SHADOW_MAP_POINT 2
#define MODERN_SHADOW_MAP_CASCADE 3
#define MODERN_SHADOW_COMPARE_NONE 0
#define MODERN_SHADOW_COMPARE_MANUAL_DEPTH 1
#define MODERN_SHADOW_COMPARE_MANUAL_PACKED_DEPTH 2
#define MODERN_SHADOW_COMPARE_HARDWARE 3
#define MODERN_SHADOW_POLICY_MAPPED 1
#define MODERN_SHADOW_POLICY_CACHE_REUSE 2
#define MODERN_SHADOW_POLICY_STENCIL_FALLBACK 3
#define MODERN_SHADOW_POLICY_SKIPPED 4
#define MODERN_SHADOW_FLAG_RECEIVER_BLOCKED 16
#define MODERN_SHADOW_FLAG_TRANSLUCENT 256
#define MODERN_SHADOW_FLAG_ATLAS_READY 512
#define MODERN_SHADOW_FLAG_SAMPLING_READY 4096
#define MODERN_SHADOW_FLAG_PROJECTED_STATE_READY 16384
#define MODERN_SHADOW_FLAG_RECEIVER_PLANE_BIAS 65536
#define MODERN_SHADOW_FLAG_ATLAS_SLOT 131072
#define MODERN_SHADOW_FLAG_CURRENT_FRAME_MAP 262144
#define MODERN_SHADOW_BIAS_MIN_LIGHT_COS 0.20
#define MODERN_SHADOW_BIAS_MAX_SLOPE 4.0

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

struct ModernClusterShadowDescriptor {
	vec4 identity;
	vec4 policy;
	vec4 layoutInfo;
	vec4 counts;
	vec4 freshness;
	mat4 shadowMatrix[4];
	vec4 cascadeSplitDepths;
	vec4 cascadeBiasScale;
	vec4 texelDepthBias;
	vec4 worldTexelSize;
	vec4 bias;
	vec4 projection;
	vec4 projectedAtlasRect[4];
	vec4 filterParams;
};

struct ModernSpecularProbeRecord {
	vec4 positionRadius;
	vec4 tintIntensity;
	vec4 axisXPriority;
	vec4 axisYBlend;
	vec4 axisZSlot;
	vec4 identity;
	vec4 boxExtents;
};

layout(std140) uniform ModernClusterGridParams {
	vec4 grid;
	vec4 depth;
	vec4 viewport;
	vec4 counts;
	vec4 viewToWorldX;
	vec4 viewToWorldY;
	vec4 viewToWorldZ;
	vec4 projection;
	vec4 projectionDepth;
} uClusterGrid;

#if MODERN_HAS_SHADER_STORAGE && MODERN_SPEC_UNIFORM_CLUSTER_VIEWS
// The first 64 KiB of the light and index storage buffers seen as uniform blocks, for a frame whose
// records fit there: a software rasteriser reads a uniform block far faster than a storage block.
layout(std140) uniform ModernClusterLightRecords {
	ModernClusterLightRecord records[MODERN_CLUSTER_UBO_MAX_LIGHTS];
} uClusterLights;
layout(std140) uniform ModernClusterIndexRecords {
	uvec4 records[MODERN_CLUSTER_VIEW_MAX_INDEX_RECORDS];
} uClusterIndexes;
layout(std430, binding = 8) readonly buffer ModernClusterShadowDescriptorsSSBO {
	ModernClusterShadowDescriptor records[];
} uClusterShadows;
#define MODERN_CLUSTER_LIGHT_LENGTH MODERN_CLUSTER_UBO_MAX_LIGHTS
#define MODERN_CLUSTER_INDEX_LENGTH MODERN_CLUSTER_VIEW_MAX_INDEX_RECORDS
#define MODERN_CLUSTER_SHADOW_LENGTH uClusterShadows.records.length()
#elif MODERN_HAS_SHADER_STORAGE
layout(std430, binding = 6) readonly buffer ModernLightRecords {
	ModernClusterLightRecord records[];
} uClusterLights;
layout(std430, binding = 7) readonly buffer ModernClusterIndexRecordsSSBO {
	uvec4 records[];
} uClusterIndexes;
layout(std430, binding = 8) readonly buffer ModernClusterShadowDescriptorsSSBO {
	ModernClusterShadowDescriptor records[];
} uClusterShadows;
#define MODERN_CLUSTER_LIGHT_LENGTH uClusterLights.records.length()
#define MODERN_CLUSTER_INDEX_LENGTH uClusterIndexes.records.length()
#define MODERN_CLUSTER_SHADOW_LENGTH uClusterShadows.records.length()
#else
layout(std140) uniform ModernClusterLightRecords {
	ModernClusterLightRecord records[MODERN_CLUSTER_UBO_MAX_LIGHTS];
} uClusterLights;
layout(std140) uniform ModernClusterIndexRecords {
	uvec4 records[MODERN_CLUSTER_UBO_MAX_INDEX_RECORDS];
} uClusterIndexes;
layout(std140) uniform ModernClusterShadowDescriptors {
	ModernClusterShadowDescriptor records[MODERN_CLUSTER_UBO_MAX_SHADOW_DESCRIPTORS];
} uClusterShadows;
#define MODERN_CLUSTER_LIGHT_LENGTH MODERN_CLUSTER_UBO_MAX_LIGHTS
#define MODERN_CLUSTER_INDEX_LENGTH MODERN_CLUSTER_UBO_MAX_INDEX_RECORDS
#define MODERN_CLUSTER_SHADOW_LENGTH MODERN_CLUSTER_UBO_MAX_SHADOW_DESCRIPTORS
#endif

layout(std140) uniform ModernSpecularProbeRecords {
	ModernSpecularProbeRecord records[MODERN_SPECULAR_PROBE_MAX_RECORDS];
} uModernSpecularProbes;

uniform sampler2D uModernLightImageAtlas;
uniform sampler2D uModernSpecularProbeAtlas;
uniform sampler2D uModernShadowAtlas;
uniform sampler2D uModernCurrentPointShadowAtlas;
uniform samplerCube uModernPointShadowAtlas;
uniform sampler2D uModernTranslucentShadowMoments[3];
uniform samplerCube uModernPointTranslucentShadowMoments[3];
uniform vec4 uPBRIBL;
uniform vec4 uModernShadowResourceState;
uniform vec4 uModernShadowSamplerState;
uniform vec4 uModernShadowMomentState;
uniform vec4 uModernShadowContractState;

const uint MODERN_CLUSTER_INVALID = 0xFFFFFFFFu;

vec3 ModernClusterFromEyeSpace(vec3 v) {
	return vec3(-v.x, v.y, -v.z);
}

float ModernClusterNear() {
	return max(uClusterGrid.depth.x, 0.01);
}

float ModernClusterFar() {
	return max(uClusterGrid.depth.y, ModernClusterNear() + 1.0);
}

float ModernClusterLinearDepth(float windowDepth) {
	float n = ModernClusterNear();
	float f = ModernClusterFar();
	return clamp(n * f / max(f - windowDepth * (f - n), 0.0001), n, f);
}

int ModernClusterSliceForDepth(float z) {
	float n = ModernClusterNear();
	float f = ModernClusterFar();
	float gridZ = max(uClusterGrid.grid.z, 1.0);
	float s = floor(clamp(log(clamp(z, n, f) / n) / max(uClusterGrid.depth.w, 0.0001), 0.0, 0.999999) * gridZ);
	return int(clamp(s, 0.0, gridZ - 1.0));
}

uvec4 ModernClusterFetchIndexRecord(int position) {
	if (position < 0 || position >= int(MODERN_CLUSTER_INDEX_LENGTH)) {
		return uvec4(MODERN_CLUSTER_INVALID);
	}
	return uClusterIndexes.records[position];
}

uvec4 ModernClusterFetchRange(int cluster) {
	return ModernClusterFetchIndexRecord(int(max(uClusterGrid.viewport.w, 0.0)) + cluster);
}

uint ModernClusterFetchLightIndex(uint scalarIndex) {
	uvec4 r = ModernClusterFetchIndexRecord(int(max(uClusterGrid.viewport.z, 0.0)) + int(scalarIndex / 4u));
	uint lane = scalarIndex % 4u;
	return lane == 0u ? r.x : (lane == 1u ? r.y : (lane == 2u ? r.z : r.w));
}

ModernClusterLightRecord ModernClusterFetchLight(uint index) {
	if (index < uint(MODERN_CLUSTER_LIGHT_LENGTH)) {
		return uClusterLights.records[int(index)];
	}
	ModernClusterLightRecord empty;
	empty.positionRadius = empty.worldOriginRadius = empty.colorType = empty.scissorDepth = vec4(0.0);
	empty.flags = empty.depthRange = empty.falloff = empty.projectS = empty.projectT = vec4(0.0);
	empty.falloffRect = empty.projectionRect = vec4(0.0);
	empty.projectQ = vec4(0.0, 0.0, 1.0, 0.0);
	return empty;
}

bool ModernClusterLightIndexValid(uint index) {
	return index != MODERN_CLUSTER_INVALID && float(index) < uClusterGrid.counts.x;
}

int ModernClusterIndex(ivec2 tile, int slice) {
	int gx = int(max(uClusterGrid.grid.x, 1.0));
	int gy = int(max(uClusterGrid.grid.y, 1.0));
	return (slice * gy + tile.y) * gx + tile.x;
}

vec3 ModernClusterViewPositionFromDepth(vec2 ndc, float windowDepth) {
	float n = ModernClusterNear();
	float f = ModernClusterFar();
	float denominator = uClusterGrid.projectionDepth.x + 2.0 * windowDepth - 1.0;
	float z = abs(denominator) < 0.000001 ? f : uClusterGrid.projectionDepth.y / denominator;
	z = clamp(z, n, f);
	float sx = abs(uClusterGrid.projection.x) <= 0.0001 ? 1.0 : uClusterGrid.projection.x;
	float sy = abs(uClusterGrid.projection.y) <= 0.0001 ? 1.0 : uClusterGrid.projection.y;
	return vec3(-(ndc.x + uClusterGrid.projection.z) * z / sx, (ndc.y + uClusterGrid.projection.w) * z / sy, z);
}

bool ModernClusterInsideScissor(ModernClusterLightRecord light, vec2 pixel) {
	vec4 s = light.scissorDepth;
	return pixel.x >= s.x && pixel.x < s.z + 1.0 && pixel.y >= s.y && pixel.y < s.w + 1.0;
}
)glsl";

// MODERN_LOCAL_PARAMS.y turns the alpha test on, x is the threshold and z asks for a soft edge.
// The soft edge spreads coverage over about one pixel: with threshold 0.5 and fwidth 0.1, alpha
// 0.55 gives 1.0, 0.5 gives 0.5 and 0.45 gives 0.0, which is discarded. The threshold is at least
// 0.001, so a texel with alpha 0 is dropped even when x is 0. Coverage goes out in the alpha
// channel, with white in the other three.
const char modernDepthBody[] = R"glsl(
layout(location = 0) out vec4 out_DepthCoverage;

void main() {
	vec4 local = MODERN_LOCAL_PARAMS;
	float coverage = 1.0;
#if !MODERN_SPEC_NO_ALPHA_TEST
	if (local.y > 0.5) {
		float alpha = ModernSampleMainTexture(vTexCoord).a;
		float threshold = max(local.x, 0.001);
		if (local.z > 0.5) {
			coverage = clamp((alpha - threshold) / max(fwidth(alpha), 0.0001) + 0.5, 0.0, 1.0);
		} else {
			coverage = step(threshold, alpha);
		}
		if (coverage <= 0.0) {
			discard;
		}
	}
#endif
	out_DepthCoverage = vec4(1.0, 1.0, 1.0, coverage) + ModernKeepMaterialVectors();
}
)glsl";

// The whole surface takes one colour. Adding ModernKeepMaterialVectors contributes 0.0 for real
// input and exists for the read alone; without it the material vectors this body does not use
// could vanish from reflection.
const char modernDebugColorBody[] = R"glsl(
layout(location = 0) out vec4 out_Color;

void main() {
	out_Color = MODERN_DEBUG_COLOR + ModernKeepMaterialVectors();
}
)glsl";

// Brightness is MODERN_LOCAL_PARAMS.x + 1, held between 0.25 and 2.0: an x of 0 leaves the colour
// as it is, -1 dims it to a quarter and 3 stops at double. Alpha is not scaled.
const char modernLightGridBody[] = R"glsl(
layout(location = 0) out vec4 out_Color;

void main() {
	vec4 color = MODERN_DEBUG_COLOR;
	out_Color = vec4(color.rgb * clamp(MODERN_LOCAL_PARAMS.x + 1.0, 0.25, 2.0), color.a) + ModernKeepMaterialVectors();
}
)glsl";

// Packs the surface for the deferred body, which must unpack it the same way. out_Emissive.a is 1
// for PBR and 0 for classic, and decides how out_Material is read: metallic, filtered roughness,
// AO and plain roughness for PBR, or 0.04, specular, local.z and fresnel for classic. Normal
// components and the tangent sign are moved from -1..1 to 0..1, so a sign of -1 is stored as 0 and
// +1 as 1. The alpha threshold comes from enhancement.w for PBR and from local.x for classic.
const char modernGBufferBody[] = R"glsl(
layout(location = 0) out vec4 out_Albedo;
layout(location = 1) out vec4 out_Normal;
layout(location = 2) out vec4 out_Material;
layout(location = 3) out vec4 out_Emissive;

void main() {
	ModernMaterial m = ModernSampleMaterial(vTexCoord, true);
	vec4 local = MODERN_LOCAL_PARAMS;
#if MODERN_ALPHA_TEST
	float threshold = m.isPBR ? max(MODERN_MATERIAL_ENHANCEMENT.w, 0.001) : max(local.x, 0.001);
	if (m.base.a < threshold) {
		discard;
	}
#endif
	vec3 albedo = m.isPBR ? m.base.rgb : m.base.rgb * max(MODERN_DEBUG_COLOR.rgb, 0.0);
	out_Albedo = vec4(albedo, 1.0);
	out_Normal = vec4(m.normal * 0.5 + 0.5, vTangentSign * 0.5 + 0.5);
	if (m.isPBR) {
		out_Material = vec4(m.pbr.x, PBRScreenRoughness(m.pbr.y, m.normal), m.pbr.z, PBRRoughness(m.pbr.y));
		out_Emissive = vec4(m.emission, 1.0);
	} else {
		out_Material = vec4(0.04, m.specular, local.z, m.fresnel);
		vec3 emissive = m.emission;
#if !MODERN_ALPHA_TEST
		emissive += vec3(local.w);
#endif
		out_Emissive = vec4(emissive, 0.0);
	}
	out_Albedo += ModernKeepMaterialVectors();
}
)glsl";

// PBR debug views 1 to 7 of the lit texts; false when no view is selected.
const char modernPBRDebugViewsText[] = R"glsl(
bool ModernPBRDebugView(float view, ModernMaterial m, out vec3 color) {
	color = vec3(0.0);
#if MODERN_SPEC_NO_DEBUG_VIEW
	return false;
#endif
	if (view == 1.0) {
		color = m.base.rgb;
	} else if (view == 2.0) {
		color = m.normal * 0.5 + 0.5;
	} else if (view == 3.0) {
		color = vec3(m.pbr.x);
	} else if (view == 4.0) {
		color = vec3(m.pbr.y);
	} else if (view == 5.0) {
		color = vec3(m.pbr.z);
	} else if (view == 6.0) {
		color = m.emission;
	} else if (view == 7.0) {
		color = m.isPBR ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 1.0);
	} else {
		return false;
	}
	return true;
}
)glsl";

// Finds the pixel's cluster and sums its lights. The tile is the pixel over the viewport size
// times the grid size: x 800.5 of 1600 in a grid 16 wide gives 8.005, tile 8, and the 0.999 clamp
// keeps the last pixel at 15.98, inside the grid. range.x is the first list entry and range.y the
// count, capped by grid.w and taken as 0 for an invalid range. An entry is skipped when its index
// is invalid, its rounded type is not 0, 1 or 3, or the pixel lies outside its scissor.
const char modernClusteredForwardBody[] = R"glsl(
#if MODERN_HAS_TEXTURE_TABLE
#define MODERN_CLASSIC_LIGHTING_TEXTURE uMaterialTextures[4]
#else
uniform sampler2D uClassicLighting;
#define MODERN_CLASSIC_LIGHTING_TEXTURE uClassicLighting
#endif
layout(location = 0) out vec4 out_Color;

void main() {
	vec3 p = ModernClusterFromEyeSpace(vViewPosition);
	ModernClusterPrepareShadowDerivatives(p);
	vec3 geometricNormal = ModernClusterFromEyeSpace(normalize(vViewNormal));
	ModernMaterial m = ModernSampleMaterial(vTexCoord, false);
	float alpha = m.base.a;
#if MODERN_ALPHA_TEST
	float threshold = m.isPBR ? max(MODERN_MATERIAL_ENHANCEMENT.w, 0.001) : max(MODERN_LOCAL_PARAMS.x, 0.001);
	float coverage = uPBRIBL.w > 0.5 ? clamp((alpha - threshold) / max(fwidth(alpha), 0.0001) + 0.5, 0.0, 1.0)
	                                 : step(threshold, alpha);
	if (coverage <= 0.0) {
		discard;
	}
#endif
	vec3 n = ModernClusterFromEyeSpace(m.normal);
	float roughness = PBRScreenRoughness(m.pbr.y, m.normal);

	vec2 viewportSize = max(uClusterGrid.viewport.xy, vec2(1.0));
	vec2 gridXY = max(uClusterGrid.grid.xy, vec2(1.0));
	ivec2 tile = ivec2(floor(clamp(gl_FragCoord.xy / viewportSize, 0.0, 0.999) * gridXY));
	float depth = max(p.z, ModernClusterLinearDepth(gl_FragCoord.z));
	uvec4 range = ModernClusterFetchRange(ModernClusterIndex(tile, ModernClusterSliceForDepth(depth)));
	int limit = int(max(uClusterGrid.grid.w, 1.0));
	int count = range.x == MODERN_CLUSTER_INVALID ? 0 : int(min(range.y, uint(limit)));
	vec3 lightSum = vec3(0.0);
	int scanned = 0;
#if !MODERN_SPEC_ACCUMULATED_LIGHTING
	for (int i = 0; i < count; i++) {
		uint index = ModernClusterFetchLightIndex(range.x + uint(i));
		if (!ModernClusterLightIndexValid(index)) {
			continue;
		}
		ModernClusterLightRecord light = ModernClusterFetchLight(index);
		float type = floor(light.colorType.w + 0.5);
		if ((type != 0.0 && type != 1.0 && type != 3.0) || !ModernClusterInsideScissor(light, gl_FragCoord.xy)) {
			continue;
		}
		scanned++;
		float attenuation;
		float visibility = ModernClusterShadowVisibility(light, p, geometricNormal);
		if (m.isPBR) {
			lightSum += ModernPBRSceneColor(ModernClusterEvaluatePBRLight(light, p, m.base.rgb, m.pbr.x, roughness, m.pbr.z, n,
			                                                              geometricNormal, attenuation) * visibility);
		} else {
			lightSum += ModernClusterEvaluateLight(light, p, n, m.specular, m.fresnel, attenuation) * visibility;
		}
	}
#endif
	vec4 baked = ModernBakedIrradiance(p, geometricNormal, m.isPBR);
	vec3 result;
	if (m.isPBR) {
		result = ModernPBRSceneColor(ModernPBRIndirectSource(p, m.base.rgb, m.pbr.x, roughness, m.pbr.z, n, geometricNormal,
		                                                     baked, range)) +
		         lightSum + ModernPBRSceneColor(m.emission);
	} else {
		vec3 lit;
#if MODERN_SPEC_ACCUMULATED_LIGHTING
		lit = texelFetch(MODERN_CLASSIC_LIGHTING_TEXTURE, ivec2(gl_FragCoord.xy), 0).rgb;
#elif MODERN_SPEC_FLAT_LIGHTING
		lit = m.base.rgb * lightSum;
#else
		if (MODERN_MATERIAL_FLAGS.w == 2.0) {
			// The accumulator already holds every light's interaction with this surface: lighting it
			// again with the cluster's lights would count each light twice.
			lit = texelFetch(MODERN_CLASSIC_LIGHTING_TEXTURE, ivec2(gl_FragCoord.xy), 0).rgb;
		} else if (MODERN_MATERIAL_FLAGS.w == 1.0) {
			lit = m.base.rgb * lightSum;
		} else {
			float ambient = clamp(0.18 + MODERN_LOCAL_PARAMS.y + 0.02 * float(scanned), 0.18, 2.5);
			lit = m.base.rgb * (ambient + lightSum * (0.30 + 0.25 * m.specular)) + m.emission;
		}
#endif
		if (baked.x >= 0.0) {
			lit += ModernBakedClamp(baked.rgb, baked.w);
		}
		result = ModernClassicSceneColor(lit);
	}
	result = ModernClusterApplyFogAndBlend(result, p, range);
	vec3 debugColor;
	if (ModernPBRDebugView(floor(MODERN_DEBUG_COLOR.a + 0.5), m, debugColor)) {
		result = debugColor;
	}
	out_Color = vec4(ModernSceneReferredColor(result), alpha) + ModernKeepMaterialVectors();
}
)glsl";

// Walks the cluster as the clustered forward body does, but without a scissor test or baked light.
// PBR multiplies vertex colour into rgb only and keeps the texture's alpha, while classic
// multiplies all four channels by vertex colour and MODERN_DEBUG_COLOR. Classic light is added to
// the material colour, not multiplied with it: 0.2 and 0.3 give 0.5 before
// ModernClassicSceneColor. The decal switch, enhancement.x for PBR or local.w for classic, comes
// last, so it replaces light, fog and debug view with the plain material colour.
const char modernTransparentBody[] = R"glsl(
layout(location = 0) out vec4 out_Color;

void main() {
	vec3 p = ModernClusterFromEyeSpace(vViewPosition);
	ModernClusterPrepareShadowDerivatives(p);
	vec3 geometricNormal = ModernClusterFromEyeSpace(normalize(vViewNormal));
	ModernMaterial m = ModernSampleMaterial(vTexCoord, false);
	vec4 vertexColor = clamp(vVertexColor, 0.0, 1.0);
	vec4 material = m.isPBR ? vec4(m.base.rgb * vertexColor.rgb, m.base.a) : m.base * vertexColor * max(MODERN_DEBUG_COLOR, 0.0);
	vec3 n = ModernClusterFromEyeSpace(m.normal);
	float roughness = PBRScreenRoughness(m.pbr.y, m.normal);

	vec2 viewportSize = max(uClusterGrid.viewport.xy, vec2(1.0));
	vec2 gridXY = max(uClusterGrid.grid.xy, vec2(1.0));
	ivec2 tile = ivec2(floor(clamp(gl_FragCoord.xy / viewportSize, 0.0, 0.999) * gridXY));
	float depth = max(p.z, ModernClusterLinearDepth(gl_FragCoord.z));
	uvec4 range = ModernClusterFetchRange(ModernClusterIndex(tile, ModernClusterSliceForDepth(depth)));
	int limit = int(max(uClusterGrid.grid.w, 1.0));
	int count = range.x == MODERN_CLUSTER_INVALID ? 0 : int(min(range.y, uint(limit)));
	vec3 lightSum = vec3(0.0);
	for (int i = 0; i < count; i++) {
		uint index = ModernClusterFetchLightIndex(range.x + uint(i));
		if (!ModernClusterLightIndexValid(index)) {
			continue;
		}
		ModernClusterLightRecord light = ModernClusterFetchLight(index);
		float type = floor(light.colorType.w + 0.5);
		if (type != 0.0 && type != 1.0 && type != 3.0) {
			continue;
		}
		float attenuation;
		float visibility = ModernClusterShadowVisibility(light, p, geometricNormal);
		if (m.isPBR) {
			lightSum += ModernPBRSceneColor(ModernClusterEvaluatePBRLight(light, p, material.rgb, m.pbr.x, roughness, m.pbr.z, n,
			                                                              geometricNormal, attenuation) * visibility);
		} else {
			lightSum += ModernClusterEvaluateLight(light, p, n, m.specular, m.fresnel, attenuation) * visibility;
		}
	}
	vec3 result;
	if (m.isPBR) {
		result = ModernPBRSceneColor(ModernPBRIndirect(p, material.rgb, m.pbr.x, roughness, m.pbr.z, n, geometricNormal, range)) +
		         lightSum + ModernPBRSceneColor(m.emission);
	} else {
		result = ModernClassicSceneColor(material.rgb + lightSum + m.emission);
	}
	result = ModernClusterApplyFogAndBlend(result, p, range);
	vec3 debugColor;
	if (ModernPBRDebugView(floor(MODERN_DEBUG_COLOR.a + 0.5), m, debugColor)) {
		result = debugColor;
	}
	float decal = m.isPBR ? MODERN_MATERIAL_ENHANCEMENT.x : MODERN_LOCAL_PARAMS.w;
	if (decal >= 0.5) {
		result = material.rgb;
	}
	out_Color = vec4(ModernSceneReferredColor(result), material.a) + ModernKeepMaterialVectors();
}
)glsl";

// Rebuilds position from depth and the surface from the G-buffer. The face normal is the cross
// product of modernShadowDPdx and modernShadowDPdy; it falls back to the stored normal when that
// product is nearly zero, and is flipped to the stored normal's side. emissive.a above 0.5 means
// material.g is roughness, otherwise it is specular. Views 1 to 7 in MODERN_DEBUG_COLOR.a win over
// the views in MODERN_LOCAL_PARAMS.y. In the latter's view 3, 8 lights scanned of a limit of 32
// with 2 contributing give (0.25, 0.5, 0.75).
const char modernDeferredBody[] = R"glsl(
uniform sampler2D uMainTexture;
uniform sampler2D uGBufferNormal;
uniform sampler2D uGBufferMaterial;
uniform sampler2D uGBufferEmissive;
uniform sampler2D uSceneDepth;
layout(location = 0) out vec4 out_Color;

void main() {
	vec4 albedo = texture(uMainTexture, vTexCoord);
	vec4 storedNormal = texture(uGBufferNormal, vTexCoord);
	vec4 material = texture(uGBufferMaterial, vTexCoord);
	vec4 emissive = texture(uGBufferEmissive, vTexCoord);
	float windowDepth = texture(uSceneDepth, vTexCoord).r;
	vec3 n = ModernClusterFromEyeSpace(normalize(storedNormal.xyz * 2.0 - 1.0));
	vec3 p = ModernClusterViewPositionFromDepth(vTexCoord * 2.0 - 1.0, windowDepth);
	ModernClusterPrepareShadowDerivatives(p);
	vec3 geometricNormal = cross(modernShadowDPdx, modernShadowDPdy);
	geometricNormal = dot(geometricNormal, geometricNormal) <= 0.00000001 ? n : normalize(geometricNormal);
	if (dot(geometricNormal, n) < 0.0) {
		geometricNormal = -geometricNormal;
	}
	vec2 gridXY = max(uClusterGrid.grid.xy, vec2(1.0));
	ivec2 tile = ivec2(clamp(floor(vTexCoord * gridXY), vec2(0.0), gridXY - 1.0));
	int slice = ModernClusterSliceForDepth(p.z);
	uvec4 range = ModernClusterFetchRange(ModernClusterIndex(tile, slice));
	int limit = int(max(uClusterGrid.grid.w, 1.0));
	int count = range.x == MODERN_CLUSTER_INVALID ? 0 : int(min(range.y, uint(limit)));
	bool isPBR = emissive.a > 0.5;
	vec3 lightSum = vec3(0.0);
	int scanned = 0;
	int contributing = 0;
	for (int i = 0; i < count; i++) {
		uint index = ModernClusterFetchLightIndex(range.x + uint(i));
		if (!ModernClusterLightIndexValid(index)) {
			continue;
		}
		ModernClusterLightRecord light = ModernClusterFetchLight(index);
		float type = floor(light.colorType.w + 0.5);
		if ((type != 0.0 && type != 1.0 && type != 3.0) || !ModernClusterInsideScissor(light, gl_FragCoord.xy)) {
			continue;
		}
		scanned++;
		float attenuation;
		float visibility = ModernClusterShadowVisibility(light, p, geometricNormal);
		if (isPBR) {
			lightSum += ModernPBRSceneColor(ModernClusterEvaluatePBRLight(light, p, albedo.rgb, material.r, material.g,
			                                                              material.b, n, geometricNormal, attenuation) *
			                                visibility);
		} else {
			lightSum += ModernClusterEvaluateLight(light, p, n, material.g, material.a, attenuation) * visibility;
		}
		if (attenuation > 0.001) {
			contributing++;
		}
	}
	vec3 result;
	if (isPBR) {
		result = ModernPBRSceneColor(ModernPBRIndirect(p, albedo.rgb, material.r, material.g, material.b, n, geometricNormal,
		                                               range)) +
		         lightSum + ModernPBRSceneColor(emissive.rgb);
	} else {
		result = ModernClassicSceneColor(albedo.rgb * (0.12 + emissive.rgb + lightSum * (0.35 + material.g)) *
		                                 max(MODERN_DEBUG_COLOR.rgb, 0.0) * max(MODERN_LOCAL_PARAMS.x, 0.25));
	}
	result = ModernClusterApplyFogAndBlend(result, p, range);
	float pbrView = floor(MODERN_DEBUG_COLOR.a + 0.5);
	float view = floor(MODERN_LOCAL_PARAMS.y + 0.5);
	vec4 color = vec4(max(result, 0.0), albedo.a);
	if (pbrView >= 1.0 && pbrView <= 7.0) {
		vec3 views[7] = vec3[7](albedo.rgb, storedNormal.xyz, vec3(material.r), vec3(material.a), vec3(material.b),
		                        emissive.rgb, isPBR ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 1.0));
		color = vec4(views[int(pbrView) - 1], albedo.a);
	} else if (view == 1.0) {
		color = vec4(clamp(lightSum, 0.0, 1.0), 1.0);
	} else if (view == 2.0) {
		color = vec4(fract(vec3(float(tile.x) * 0.173, float(tile.y) * 0.271, float(slice) * 0.067)), 1.0);
	} else if (view == 3.0) {
		float heat = clamp(float(scanned) / max(float(limit), 1.0), 0.0, 1.0);
		color = vec4(heat, float(contributing) * 0.25, 1.0 - heat, 1.0);
	} else if (view == 4.0) {
		color = vec4(clamp(MODERN_LOCAL_PARAMS.w, 0.0, 1.0), MODERN_LOCAL_PARAMS.z, 0.1, 1.0);
	}
	out_Color = vec4(ModernSceneReferredColor(color.rgb), color.a) + ModernKeepMaterialVectors();
}
)glsl";

// Colour and alpha are both multiplied by MODERN_DEBUG_COLOR, so an alpha of 0.5 there halves the
// texture's own alpha.
const char modernGuiBody[] = R"glsl(
layout(location = 0) out vec4 out_Color;

void main() {
	out_Color = ModernSampleMainTexture(vTexCoord) * MODERN_DEBUG_COLOR + ModernKeepMaterialVectors();
}
)glsl";

const char modernPostCopyBody[] = R"glsl(
layout(location = 0) out vec4 out_Color;

void main() {
	vec4 texel = ModernSampleMainTexture(clamp(vTexCoord + MODERN_LOCAL_PARAMS.xy, 0.0, 1.0));
	vec4 color = MODERN_DEBUG_COLOR;
	out_Color = vec4(texel.rgb * max(color.rgb, 0.0), texel.a * color.a) + ModernKeepMaterialVectors();
}
)glsl";

// MODERN_LOCAL_PARAMS.x blends from the debug colour to the colour in yzw: with x 0.25, blue
// (0,0,1) and red (1,0,0) give (0.25, 0, 0.75). The image declaration needs the same switch as its
// read, since a version below 430 compiles neither.
const char modernDebugVisualizationBody[] = R"glsl(
#if MODERN_HAS_IMAGE_LOAD_STORE
layout(binding = 2, rgba16f) readonly uniform image2D uDebugImage;
#endif
layout(location = 0) out vec4 out_Color;

void main() {
	vec4 color = MODERN_DEBUG_COLOR;
	vec4 local = MODERN_LOCAL_PARAMS;
	out_Color = vec4(mix(color.rgb, local.yzw, clamp(local.x, 0.0, 1.0)), color.a) + ModernKeepMaterialVectors();
#if MODERN_HAS_IMAGE_LOAD_STORE
	// The image stays bound for the debug views; an unread image would be dropped by the compiler.
	if (color.a < -1.0e30) {
		out_Color += imageLoad(uDebugImage, ivec2(0, 0));
	}
#endif
}
)glsl";

// The switch is written in both states because the texts test it with #if, and GLSL does not take
// an undefined name there as 0. The newline is part of the result, as a directive takes up its
// whole line: Define("MODERN_FULLSCREEN", false) gives "#define MODERN_FULLSCREEN 0" and a line
// end.
std::string Define(const char *name, bool on) {
	return std::string("#define ") + name + (on ? " 1\n" : " 0\n");
}

} // namespace

// drawRecords must match the MODERN_HAS_DRAW_RECORDS value in the fragment text it is linked with:
// the fragment side reads the vDraw varyings only this variant writes. The result has no #version
// line, which must come before it. Programs built from this text share one invariant gl_Position
// expression, so passes given equal inputs get equal depth for the same vertex.
std::string R_ModernGLShaderText_CommonVertex(bool drawRecords) {
	return Define("MODERN_HAS_DRAW_RECORDS", drawRecords) + modernCommonVertexText;
}

// Used with a fragment text whose MODERN_FULLSCREEN is 1: vTexCoord is its sole varying, so a
// fragment text that reads view normals or draw records would not link with it. Here too the
// #version line has to be put in front.
std::string R_ModernGLShaderText_FullscreenVertex() {
	return modernFullscreenVertexText;
}

// R_ModernGLShaderText_FragmentBody does not append this block, though the G-buffer and forward
// bodies call PBRScreenRoughness. GLSL wants a function declared before its call and the #version
// line ahead of both, so whoever joins the texts has to insert the block between the two.
const char *R_ModernGLShaderText_PBRBlock() {
	// The static string is built on the first call and lives until the program ends, so the
	// returned pointer stays valid and must not be freed. The scalar functions go first because
	// PBRScreenRoughness calls PBRFilteredRoughness.
	static const std::string block = std::string(VELMOR_PBR_SCALAR_GLSL) + modernPBRScreenRoughnessText;
	return block.c_str();
}

// Returns a complete fragment text apart from the PBR block. The same kind, version and bits give
// the same switches and the same choice of pieces, while a change in one of the tested bits gives
// a different text and so needs a program of its own.
std::string R_ModernGLShaderText_FragmentBody(int glslVersion, int kind, uint32_t specialisation) {
	const bool v430 = glslVersion >= 430;
	// The deferred resolve is the one kind drawn with the fullscreen vertex text. That text writes
	// no vDraw varyings, so draw records and the texture table stay off for it even at 430, while
	// storage blocks for lights stay on.
	const bool fullscreen = kind == MGSP_DEFERRED_LIGHT_RESOLVE;
	const bool table = v430 && !fullscreen;
	// This bit removes just the texture table. Draw records remain, so the matching vertex text
	// does not change with it.
	const bool direct = (specialisation & MODERN_GL_SPEC_DIRECT_TEXTURES) != 0;
	// Naming either lighting model implies a classic material. With the flat bit alone,
	// MODERN_SPEC_CLASSIC_MATERIAL is still 1 and isPBR becomes a constant false, which lets the
	// compiler drop the PBR branches; without that, a flat program would still carry them.
	const uint32_t classicModel = MODERN_GL_SPEC_CLASSIC_MATERIAL | MODERN_GL_SPEC_FLAT_LIGHTING |
	                              MODERN_GL_SPEC_ACCUMULATED_LIGHTING;
	// GLSL allows only comments and white space before #version, so this line has to start the
	// text. The number is written as given: 430 becomes "#version 430".
	std::string text = "#version " + std::to_string(glslVersion) + "\n";
	text += Define("MODERN_FULLSCREEN", fullscreen);
	// Features a frame is known not to use, compiled out (a software rasteriser runs a branch not
	// taken at about the cost of taking it); each stands for the result the runtime test would give.
	text += Define("MODERN_SPEC_NO_SHADOWS", (specialisation & MODERN_GL_SPEC_NO_SHADOWS) != 0);
	text += Define("MODERN_SPEC_NO_FOG_BLEND", (specialisation & MODERN_GL_SPEC_NO_FOG_BLEND) != 0);
	text += Define("MODERN_SPEC_NO_BAKED_GRID", (specialisation & MODERN_GL_SPEC_NO_BAKED_GRID) != 0);
	text += Define("MODERN_SPEC_CLASSIC_MATERIAL", (specialisation & classicModel) != 0);
	// Both lighting models named: the accumulator's wins, as its test comes first at run time.
	text += Define("MODERN_SPEC_FLAT_LIGHTING", (specialisation & MODERN_GL_SPEC_FLAT_LIGHTING) != 0);
	// Compiles the light loop out of the clustered forward body. scanned and lightSum then stay 0,
	// and the classic colour is fetched from the accumulated lighting texture at the same pixel.
	text += Define("MODERN_SPEC_ACCUMULATED_LIGHTING", (specialisation & MODERN_GL_SPEC_ACCUMULATED_LIGHTING) != 0);
	// The tangent-space normal becomes the constant (0,0,1), as it does at run time when flags.x
	// is 0.5 or less, so this bit fits only draws with no normal map.
	text += Define("MODERN_SPEC_NO_NORMAL_MAP", (specialisation & MODERN_GL_SPEC_NO_NORMAL_MAP) != 0);
	// Covers more than the packed map: the separate AO, roughness and metallic reads go too, and
	// orm stays 1.0. It therefore matches the runtime result only for draws whose flags.y lies
	// from -0.5 to 0.5.
	text += Define("MODERN_SPEC_NO_SPECULAR_MAP", (specialisation & MODERN_GL_SPEC_NO_SPECULAR_MAP) != 0);
	text += Define("MODERN_SPEC_NO_EMISSIVE_MAP", (specialisation & MODERN_GL_SPEC_NO_EMISSIVE_MAP) != 0);
	// Tested by the depth body. The G-buffer and clustered forward bodies go by MODERN_ALPHA_TEST,
	// so this bit does not remove the discard in their alpha-test kinds.
	text += Define("MODERN_SPEC_NO_ALPHA_TEST", (specialisation & MODERN_GL_SPEC_NO_ALPHA_TEST) != 0);
	text += Define("MODERN_SPEC_DISPLAY_REFERRED", (specialisation & MODERN_GL_SPEC_DISPLAY_REFERRED) != 0);
	text += Define("MODERN_SPEC_NO_DEBUG_VIEW", (specialisation & MODERN_GL_SPEC_NO_DEBUG_VIEW) != 0);
	text += Define("MODERN_SPEC_NO_LIGHT_IMAGE_READS", (specialisation & MODERN_GL_SPEC_NO_LIGHT_IMAGE_READS) != 0);
	// Takes effect only together with MODERN_HAS_SHADER_STORAGE; below 430 the plain uniform
	// blocks are used whatever the bit says. The two views can replace storage blocks because the
	// records hold nothing but four-component vectors and matrices, which std140 and std430 lay
	// out alike. A light record is 12 vectors, 192 bytes, so 256 of them take 48 KiB, and 4096
	// index records of 16 bytes take 64 KiB. A frame with more records than that must not use this
	// variant.
	text += Define("MODERN_SPEC_UNIFORM_CLUSTER_VIEWS", (specialisation & MODERN_GL_SPEC_UNIFORM_CLUSTER_VIEWS) != 0);
	text += Define("MODERN_HAS_DRAW_RECORDS", table);
	// With the table off, the clustered forward body reads accumulated light through its own
	// uClassicLighting sampler; with it on, entry 4 of uMaterialTextures serves instead. The code
	// that binds the textures has to follow the same choice.
	text += Define("MODERN_HAS_TEXTURE_TABLE", table && !direct);
	text += Define("MODERN_HAS_SHADER_STORAGE", v430);
	text += Define("MODERN_HAS_IMAGE_LOAD_STORE", v430);
	// Fixed by kind, not by a bit. The depth kinds are absent because their body decides at run
	// time from MODERN_LOCAL_PARAMS.y.
	text += Define("MODERN_ALPHA_TEST", kind == MGSP_GBUFFER_ALPHA_TEST || kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST);
	// Has to follow the switches, as its #if lines choose between uniforms and draw-record copies
	// and between the fullscreen and mesh varyings. It also has to precede the pieces below, which
	// read the material vectors through its MODERN_ macros and so work unchanged in both modes.
	text += modernFragmentPrologueText;
	switch (kind) {
	// Both depth kinds get the same text; what sets them apart has to come from the state and
	// uniforms of the draw.
	case MGSP_DEPTH:
	case MGSP_SHADOW_DEPTH:
		text += modernTextureBlockText;
		text += modernDepthBody;
		break;
	case MGSP_LIGHT_GRID:
		text += modernLightGridBody;
		break;
	// The two kinds share one text, so a change for one reaches the other. The library self-test
	// also relies on this text keeping uModernPointShadowAtlas active in the fog program.
	case MGSP_FOG_BLEND:
	case MGSP_TRANSPARENT_FORWARD:
		text += modernTextureBlockText;
		// ModernSampleMaterial is steered by the flags: x above 0.5 reads a normal map, y above
		// 0.5 a packed map, y below -0.5 three separate maps, z above 0.5 an emissive map, and w
		// of 7.5 or more means PBR. For PBR, w - 9 picks the normal encoding: 10 gives 1, red and
		// green with z rebuilt; 11 gives 2, plain rgb; other values take x from alpha. A packed
		// texel holds AO, roughness and metallic in r, g and b, so b 0.8 with local.x 0.5 gives
		// metallic 0.4.
		text += modernMaterialText;
		// One index buffer holds two tables: cluster ranges from record viewport.w on, and light
		// numbers from record viewport.z on, four to a record, so number 10 is lane z of the
		// third. A cluster's number is (slice * gridY + tileY) * gridX + tileX: slice 2, tile
		// (5,3) in a 16 by 8 grid gives 309. Slices follow the logarithm of depth: with near 1,
		// depth.w 6.91 and 24 slices, depth 40 gives 3.69 / 6.91 * 24 = 12.8, slice 12. Fetches
		// out of range return an invalid mark or an empty light.
		text += modernClusterText;
		text += R_ModernGLShaderText_Lighting();
		text += R_ModernGLShaderText_Shadow();
		// ModernPBRDebugView takes a ModernMaterial, so it must come after the material text. A
		// false result leaves the lit colour alone, though color has been set to black by then, so
		// callers must test the result before using it.
		text += modernPBRDebugViewsText;
		text += modernTransparentBody;
		break;
	case MGSP_GBUFFER_OPAQUE:
	case MGSP_GBUFFER_ALPHA_TEST:
		text += modernTextureBlockText;
		// The G-buffer body passes gbufferRules as true. Normals are then normalised and specular
		// kept even for flat classic materials, and pbr.y stays the raw product orm.g * local.y,
		// from which the body derives both the filtered and the plain roughness it stores.
		text += modernMaterialText;
		text += modernGBufferBody;
		break;
	case MGSP_DEFERRED_LIGHT_RESOLVE:
		// The texture block and the material text stay out on purpose. The block would declare
		// uMainTexture a second time, and the material text reads vViewNormal and its companions,
		// which the prologue does not declare for a fullscreen text.
		text += modernClusterText;
		text += R_ModernGLShaderText_Lighting();
		text += R_ModernGLShaderText_Shadow();
		text += modernDeferredBody;
		break;
	case MGSP_CLUSTERED_FORWARD_OPAQUE:
	case MGSP_CLUSTERED_FORWARD_ALPHA_TEST:
		text += modernTextureBlockText;
		text += modernMaterialText;
		// Its ModernClusterFromEyeSpace negates x and z, so eye position (1, 2, -10) becomes (-1,
		// 2, 10) with depth positive in front of the viewer, as the slice lookup needs: a negative
		// depth would be clamped to the near plane. It is a half turn about y, so cross products
		// keep their handedness. Positions and normals must both go through it before they are
		// lit.
		text += modernClusterText;
		text += R_ModernGLShaderText_Lighting();
		text += R_ModernGLShaderText_Shadow();
		// Added for the clustered forward kinds alone, as no other body here calls
		// ModernBakedIrradiance. On the classic path a negative x in its result means there is no
		// baked light to add.
		text += R_ModernGLShaderText_BakedGrid();
		text += modernPBRDebugViewsText;
		// For classic surfaces flags.w 2 takes the accumulated light, 1 multiplies base by the
		// light sum, and other values add an ambient term that grows with the lights scanned: six
		// lights and local.y 0 give 0.18 + 0.12 = 0.30. In the alpha-test kind, uPBRIBL.w above
		// 0.5 keeps pixels up to half a pixel outside the edge: with threshold 0.5 and fwidth 0.1,
		// alpha 0.46 gives coverage 0.1 and stays, while the hard test drops it.
		text += modernClusteredForwardBody;
		break;
	case MGSP_GUI:
		text += modernTextureBlockText;
		text += modernGuiBody;
		break;
	case MGSP_POST_COPY:
		text += modernTextureBlockText;
		text += modernPostCopyBody;
		break;
	case MGSP_DEBUG_VISUALIZATION:
		text += modernDebugVisualizationBody;
		break;
	// Serves the flat material kind, which has no case of its own, and also a number outside the
	// known kinds. Such a number still yields a text that draws a plain colour, so a kind added
	// without a case here shows up as flat colour and not as an error.
	default:
		text += modernDebugColorBody;
		break;
	}
	return text;
}
