/*
 * Builds the shader text for a surface's environment light: a vertex text, a fragment text joined
 * once from pieces, and the defines that switch parallax on. In the fragment stage, main reads the
 * material, fetches specular and diffuse light from one atlas, lets authored probes replace part
 * of both, and swaps the diffuse half for baked irradiance where a grid answers. The pieces share
 * uniforms, varyings and helper names with the material library of PBRShaderLibrary.cpp, so a
 * rename there has to be matched here. The order of joining matters, because GLSL needs each name
 * declared before its first use.
 */
#include "renderer/draw/pbr/PBRShaderLibrary.h"

// The environment program ("builtin/pbr_environment", GLSL 1.30): image-based light from the probe
// atlas and the authored probes, or the baked light grid's irradiance where one is bound.

const char *const VELMOR_BAKED_IRRADIANCE_GLSL = R"glsl(
uniform vec4 uBakedGrid[7];
uniform sampler2D uBakedIrradiance;
uniform sampler2D uBakedVisibility;
uniform sampler2D uBakedRelocation;

vec3 ModernBakedLinear(vec3 c) {
	c = max(c, vec3(0.0));
	return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, vec3(lessThan(c, vec3(0.04045))));
}

vec2 ModernBakedOctahedral(vec3 n) {
	vec3 o = n / max(abs(n.x) + abs(n.y) + abs(n.z), 0.0001);
	vec2 p = o.xy;
	if (o.z < 0.0) {
		vec2 s = vec2(o.x >= 0.0 ? 1.0 : -1.0, o.y >= 0.0 ? 1.0 : -1.0);
		p = (1.0 - abs(o.yx)) * s;
	}
	return (p + 1.0) * 0.5;
}

vec2 ModernBakedTileUV(ivec3 probe, vec2 octahedral) {
	vec2 origin = vec2(float(probe.x + probe.z * int(uBakedGrid[2].x)), float(probe.y)) * uBakedGrid[3].z;
	return (origin + uBakedGrid[3].w * 0.5 + octahedral * (uBakedGrid[3].z - uBakedGrid[3].w)) * uBakedGrid[3].xy;
}

float ModernBakedVisibility(ivec3 probe, vec3 world, vec3 normal) {
	vec2 counts = vec2(uBakedGrid[2].x * uBakedGrid[2].z, uBakedGrid[2].y);
	vec2 at = (vec2(float(probe.x + probe.z * int(uBakedGrid[2].x)), float(probe.y)) + 0.5) / counts;
	vec3 relocation = (textureLod(uBakedRelocation, at, 0.0).rgb * 255.0 - 128.0) * uBakedGrid[5].x / 127.0;
	vec3 offset = world - (uBakedGrid[0].xyz + vec3(probe) * uBakedGrid[1].xyz + relocation);
	float dist = length(offset);
	vec3 dir = dist <= 0.001 ? normal : offset / dist;
	vec3 moments = textureLod(uBakedVisibility, ModernBakedTileUV(probe, ModernBakedOctahedral(dir)), 0.0).rgb;
	if (moments.b <= 0.001) {
		return 1.0;
	}
	float D = uBakedGrid[4].x;
	float mean = moments.r * D;
	float bias = uBakedGrid[4].y * (0.25 + 0.75 * max(dot(normal, -dir), 0.0));
	float delta = max(dist - bias, 0.0) - mean;
	if (delta <= 0.0) {
		return 1.0;
	}
	float variance = max(moments.g * D * D - mean * mean, D * D * 0.000025);
	return clamp(pow(variance / (variance + delta * delta), uBakedGrid[4].w), uBakedGrid[4].z, 1.0);
}

// (irradiance, cap); x is -1 without a grid.
vec4 ModernBakedIrradiance(vec3 position, vec3 normal, bool pbr) {
	if (uBakedGrid[0].w < 0.5) {
		return vec4(-1.0, -1.0, -1.0, 0.0);
	}
	vec4 b0 = VelmorBakedBasis(0);
	vec4 b1 = VelmorBakedBasis(1);
	vec4 b2 = VelmorBakedBasis(2);
	vec3 world = uBakedGrid[6].xyz + b0.xyz * position.x + b1.xyz * position.y + b2.xyz * position.z;
	vec3 n = normalize(b0.xyz * normal.x + b1.xyz * normal.y + b2.xyz * normal.z);
	vec3 counts = uBakedGrid[2].xyz;
	vec3 coordinate = clamp((world - uBakedGrid[0].xyz) / max(uBakedGrid[1].xyz, vec3(0.001)), vec3(0.0), counts - 1.0);
	vec3 cell = floor(coordinate);
	vec3 fraction = coordinate - cell;
	vec2 octahedral = ModernBakedOctahedral(n);
	vec3 irradiance = vec3(0.0);
	float valid = 0.0;
	for (int c = 0; c < 8; c++) {
		ivec3 corner = ivec3(c & 1, (c >> 1) & 1, (c >> 2) & 1);
		vec3 t = mix(1.0 - fraction, fraction, vec3(corner));
		float weight = t.x * t.y * t.z;
		if (weight <= 0.0) {
			continue;
		}
		ivec3 probe = min(ivec3(cell) + corner, ivec3(counts) - 1);
		vec3 colour = pow(max(textureLod(uBakedIrradiance, ModernBakedTileUV(probe, octahedral), 0.0).rgb, vec3(0.0)),
		                  vec3(uBakedGrid[1].w));
		if (colour.r + colour.g + colour.b < 0.0001) {
			continue;
		}
		if (pbr) {
			colour = ModernBakedLinear(colour);
		}
		irradiance += colour * weight * ModernBakedVisibility(probe, world, n);
		valid += weight;
	}
	if (valid > 0.0 && valid < 0.9999) {
		irradiance /= valid;
	}
	return vec4(irradiance * uBakedGrid[2].w, uBakedGrid[6].w);
}

vec3 ModernBakedClamp(vec3 v, float cap) {
	return max(cap > 0.0 ? min(v, vec3(cap)) : v, vec3(0.0));
}
)glsl";

namespace {

// PBRVertexFrame is only declared here, so its body, which also declares the vPBR varyings, can
// follow main. The view vector stays in object space and is rotated to world space per pixel,
// while vWorldPosition is already a world position for the probe and baked lookups.
// uVertexColorParams is a scale and an offset: (1, 0) passes the vertex colour, (0, 1) gives
// white, and (-1, 1) turns 0.25 into 0.75. ftransform yields the position the fixed-function
// pipeline would compute, so depths match passes drawn that way.
const char *const environmentVertex = R"glsl(#version 130
attribute vec2 attr_TexCoord0;
attribute vec3 attr_Tangent;
attribute vec3 attr_Bitangent;
attribute vec3 attr_Normal;
uniform vec4 uLocalViewOrigin;
uniform vec4 uBumpMatrixS;
uniform vec4 uBumpMatrixT;
uniform vec4 uDiffuseMatrixS;
uniform vec4 uDiffuseMatrixT;
uniform vec4 uSpecularMatrixS;
uniform vec4 uSpecularMatrixT;
uniform vec2 uVertexColorParams;
uniform vec4 uModelMatrixRow0;
uniform vec4 uModelMatrixRow1;
uniform vec4 uModelMatrixRow2;
varying vec2 vBumpTexCoord;
varying vec2 vDiffuseTexCoord;
varying vec2 vSpecularTexCoord;
varying vec3 vViewVector;
varying vec3 vVertexColor;
varying vec3 vWorldPosition;
void PBRVertexFrame(vec3 normal, vec3 tangent, vec3 bitangent);

void main() {
	vec4 position = gl_Vertex;
	vec4 st = vec4(attr_TexCoord0, 0.0, 1.0);
	vViewVector = uLocalViewOrigin.xyz - position.xyz;
	PBRVertexFrame(attr_Normal, attr_Tangent, attr_Bitangent);
	vBumpTexCoord = vec2(dot(st, uBumpMatrixS), dot(st, uBumpMatrixT));
	vDiffuseTexCoord = vec2(dot(st, uDiffuseMatrixS), dot(st, uDiffuseMatrixT));
	vSpecularTexCoord = vec2(dot(st, uSpecularMatrixS), dot(st, uSpecularMatrixT));
	vVertexColor = gl_Color.rgb * uVertexColorParams.x + uVertexColorParams.y;
	vWorldPosition = vec3(dot(position, uModelMatrixRow0), dot(position, uModelMatrixRow1),
	                      dot(position, uModelMatrixRow2));
	gl_Position = ftransform();
}
)glsl";

// The layout of uProbeHeader is fixed by its readers: [0] holds the froxel counts and the probe
// count, [1] the near and far depth, the divisor of the logarithmic slice and the generation, [2]
// the view origin, [3] to [5] the view axes and [6] the projection terms. uProbeRecords has one
// row per probe with texels 0 to 6. In uPBREnvironment, x scales the final light, y selects a
// material display and w scales the studio light. The map samplers and texture coordinates must
// keep these names because the material library reads them directly.
const char *const environmentDeclarations = R"glsl(
uniform sampler2D uBumpMap;
uniform sampler2D uDiffuseMap;
uniform sampler2D uSpecularMap;
uniform sampler2D uEnvironmentAtlas;
uniform vec4 uDiffuseColor;
uniform vec3 uObjectToWorld0;
uniform vec3 uObjectToWorld1;
uniform vec3 uObjectToWorld2;
uniform vec4 uPBREnvironment;
uniform vec4 uProbeHeader[7];
uniform sampler2D uProbeRecords;
uniform sampler2D uProbeIndices;
varying vec2 vBumpTexCoord;
varying vec2 vDiffuseTexCoord;
varying vec2 vSpecularTexCoord;
varying vec3 vViewVector;
varying vec3 vVertexColor;
varying vec3 vWorldPosition;
)glsl";

// The baked lookup rebuilds a world position from a basis and the origin in uBakedGrid[6].xyz.
// Since vWorldPosition is already in world space, the three axes here are the unit axes, which
// leaves only that origin to be added. This has to come before the baked text, which calls
// VelmorBakedBasis.
const char *const bakedBasis = R"glsl(
#define MODERN_HAS_TEXTURE_TABLE 0
// World positions come in with the identity view-to-world basis.
uniform vec4 uClusterGrid[3];
vec4 VelmorBakedBasis(int i) {
	return i == 0 ? vec4(1.0, 0.0, 0.0, 0.0) : i == 1 ? vec4(0.0, 1.0, 0.0, 0.0) : vec4(0.0, 0.0, 1.0, 0.0);
}
)glsl";

// PBRParallaxBegin comes first because the texture macros read the offset and gradients it stores.
// With uPBRTransparent.y set, only coverage is written: black with the surface's alpha. A non-zero
// mode shows one input instead of light: 1 albedo, 2 world normal, 3 metallic, 4 roughness, 5
// occlusion, 7 plain green, and other values black. Baked light replaces just the diffuse term and
// is not scaled by uPBREnvironment.x, whereas specular is in both branches. The sum is formed in
// linear light, and PBRDisplayOutput encodes it last.
const char *const environmentFunctions = R"glsl(
vec3 PBRObjectToWorld(vec3 v) {
	return vec3(dot(uObjectToWorld0, v), dot(uObjectToWorld1, v), dot(uObjectToWorld2, v));
}

void main() {
	PBRParallaxBegin();
	float alpha = VelmorPBRAlpha();
	if (uPBRTransparent.y > 0.5) {
		gl_FragColor = vec4(0.0, 0.0, 0.0, alpha);
		return;
	}
	vec4 albedoTexel = PBR_ALBEDO_TEXTURE(vDiffuseTexCoord);
	vec3 data = PBRMaterialData(vSpecularTexCoord);
	vec3 objectNormal = PBRObjectNormal(vBumpTexCoord);
	float mode = floor(uPBREnvironment.y + 0.5);
	if (mode != 0.0) {
		vec3 c = vec3(0.0);
		if (mode == 7.0) {
			c = vec3(0.0, 1.0, 0.0);
		} else if (mode == 1.0) {
			c = albedoTexel.rgb;
		} else if (mode == 2.0) {
			c = PBRObjectToWorld(objectNormal) * 0.5 + 0.5;
		} else if (mode == 3.0) {
			c = vec3(data.x);
		} else if (mode == 4.0) {
			c = vec3(PBRRoughness(data.y));
		} else if (mode == 5.0) {
			c = vec3(data.z);
		}
		gl_FragColor = vec4(c, alpha);
		return;
	}
	vec3 albedo = albedoTexel.rgb * uDiffuseColor.rgb;
	float metallic = data.x;
	float roughness = PBRRoughness(data.y);
	float ao = PBRScreenAO(data.z);
	vec3 ndx = dFdx(objectNormal);
	vec3 ndy = dFdy(objectNormal);
	if (uPBRMode.z > 0.5) {
		roughness = PBRFilteredRoughness(roughness, 0.5 * (dot(ndx, ndx) + dot(ndy, ndy)));
	}
	vec3 n = PBRSafeNormalize(PBRObjectToWorld(objectNormal));
	vec3 v = PBRSafeNormalize(PBRObjectToWorld(vViewVector));
	float NoV = clamp(dot(n, v), 0.0, 1.0);
	vec3 R = reflect(-v, n);

	vec3 prefiltered = PBRPrefiltered(8, R, roughness) * uPBREnvironment.w;
	vec3 irradiance = PBREnvironmentTile(62, PBROctahedral(n), 32.0) * uPBREnvironment.w;
	PBRProbeBlend(vWorldPosition, R, n, roughness, prefiltered, irradiance);

	vec2 brdf = PBREnvironmentTile(63, vec2(NoV, roughness), 128.0).rg;
	vec3 f0 = mix(vec3(0.04), albedo, metallic);
	vec3 F = f0 + (max(vec3(1.0 - roughness), f0) - f0) * PBRFresnelWeight(NoV);
	vec3 diffuseColor = (1.0 - metallic) * albedo;
	vec3 diffuseAO = PBRMultiBounceAOColor(ao, diffuseColor);
	vec3 specularAO = PBRMultiBounceAOColor(PBRSpecularOcclusion(NoV, ao, roughness), f0) *
	                  PBRHorizonOcclusion(dot(R, PBRSafeNormalize(PBRObjectToWorld(vPBRNormal))));
	vec3 diffuse = (1.0 - F) * diffuseColor * irradiance * diffuseAO;
	vec3 specular = prefiltered * (f0 * brdf.x + brdf.y) * PBREnergyCompensationColor(f0, brdf.x + brdf.y) * specularAO;

	vec4 baked = ModernBakedIrradiance(vWorldPosition, n, true);
	if (baked.x >= 0.0) {
		vec3 bakedDiffuse = ModernBakedClamp((1.0 - F) * diffuseColor * baked.rgb * diffuseAO * vVertexColor, baked.w);
		gl_FragColor = vec4(PBRDisplayOutput(bakedDiffuse + specular * uPBREnvironment.x * vVertexColor), alpha);
	} else {
		gl_FragColor = vec4(PBRDisplayOutput((diffuse + specular) * uPBREnvironment.x * vVertexColor), alpha);
	}
}
)glsl";

std::string BuildEnvironmentFragment() {
	std::string text = environmentDeclarations;
	// The probe blend takes its box helpers from here. For half extents (100, 100, 50) and a blend
	// of 0.2, the fade band is 50 * 0.2 = 10 units deep, so a point 5 units inside the nearest
	// face has influence 0.5. PBRBoxParallaxDistance returns -1 for a point outside the box, and
	// the blend then keeps the uncorrected direction.
	text += VELMOR_PBR_SCALAR_GLSL;
	text += "\n";
	// Follows both the declarations, whose samplers and varyings it uses, and the scalar library,
	// whose roughness, occlusion and encoding functions it calls.
	RB_GLPBR_AppendMaterialGLSL(text);
	text += bakedBasis;
	// Blends the eight probes around the position by trilinear weight. A probe whose colour is
	// almost black is left out and the others are rescaled: with two probes at weight 0.5 and one
	// of them black, the result is the other's full colour. Visibility is not part of that
	// rescaling, so occluded probes do darken the result. Occlusion compares the distance with
	// stored moments: a variance of 25 and an excess distance of 5 give 25 / (25 + 25) = 0.5
	// before the power. Without a grid x is -1, but black probes give 0 and still count as baked
	// light.
	text += VELMOR_BAKED_IRRADIANCE_GLSL;
	// The atlas has 64 cells, and the numbers in main and in the lookups depend on one another.
	// Slots 0 to 8 take six faces each, so slot 8, the studio light, fills cells 48 to 53. Cells
	// 54 to 61 hold the diffuse tiles of slots 0 to 7, 62 the studio irradiance and 63 the BRDF
	// table. Half-texel insets keep bilinear filtering from reaching into the neighbouring cell.
	text += VELMOR_PBR_ENVIRONMENT_LOOKUP_GLSL;
	// Each froxel names at most two probes, stored side by side. In a 16 x 9 x 24 grid, slice 12
	// and tile (3, 2) give ((12 * 9 + 2) * 16 + 3) * 2 = 3526, which is column 454 of row 3 at
	// 1024 texels a row. A second index equal to the first is skipped so that a probe does not
	// count twice. Weights of 0.3 and 0.2 replace half of the studio light with the probes'
	// weighted mean; a sum above 1 replaces all of it.
	text += VELMOR_PBR_PROBE_BLEND_GLSL;
	// Comes last because main calls into every piece before it.
	text += environmentFunctions;
	return text;
}

} // namespace

// The atlas lookups, apart so that they can be checked on their own; they read uEnvironmentAtlas.
const char *const VELMOR_PBR_ENVIRONMENT_LOOKUP_GLSL = R"glsl(
// Cube face face of probe slot slot at level level of the atlas (8 x 8 cells of 256 >> level).
vec3 PBREnvironmentLevel(int slot, vec3 dir, int level) {
	vec3 d = normalize(dir);
	vec3 a = abs(d);
	int face;
	vec2 uv;
	float major;
	if (a.x >= a.y && a.x >= a.z) {
		face = d.x >= 0.0 ? 0 : 1;
		uv = vec2(d.x >= 0.0 ? -d.z : d.z, -d.y);
		major = a.x;
	} else if (a.y >= a.z) {
		face = d.y >= 0.0 ? 2 : 3;
		uv = vec2(d.x, d.y >= 0.0 ? d.z : -d.z);
		major = a.y;
	} else {
		face = d.z >= 0.0 ? 4 : 5;
		uv = vec2(d.z >= 0.0 ? d.x : -d.x, -d.y);
		major = a.z;
	}
	uv = clamp(uv / max(major, 1.0e-6) * 0.5 + 0.5, 0.0, 1.0);
	int cell = slot * 6 + face;
	float size = float(256 >> level);
	vec2 texel = vec2(float(cell % 8), float(cell / 8)) * size + 0.5 + uv * (size - 1.0);
	return textureLod(uEnvironmentAtlas, texel / float(2048 >> level), float(level)).rgb;
}

vec3 PBREnvironmentTile(int cell, vec2 uv, float size) {
	vec2 texel = vec2(float(cell % 8), float(cell / 8)) * 256.0 + 0.5 + clamp(uv, 0.0, 1.0) * (size - 1.0);
	return textureLod(uEnvironmentAtlas, texel / 2048.0, 0.0).rgb;
}

vec2 PBROctahedral(vec3 d) {
	vec3 o = d / max(abs(d.x) + abs(d.y) + abs(d.z), 1.0e-6);
	vec2 p = o.xy;
	if (d.z < 0.0) {
		p = (1.0 - abs(o.yx)) * vec2(d.x >= 0.0 ? 1.0 : -1.0, d.y >= 0.0 ? 1.0 : -1.0);
	}
	return p * 0.5 + 0.5;
}

vec3 PBRProbeDiffuse(int slot, vec3 d) {
	return PBREnvironmentTile(54 + slot, PBROctahedral(d), 32.0);
}

vec3 PBRPrefiltered(int slot, vec3 d, float r) {
	float l = 6.0 * clamp(r, 0.0, 1.0);
	float l0 = floor(l);
	return mix(PBREnvironmentLevel(slot, d, int(l0)), PBREnvironmentLevel(slot, d, int(min(l0 + 1.0, 6.0))), l - l0);
}

)glsl";

// The probe records' rules and the blend, apart so that they can be checked on their own; they
// read uProbeHeader, uProbeRecords, uProbeIndices and need the lookups and the scalar library.
const char *const VELMOR_PBR_PROBE_BLEND_GLSL = R"glsl(
bool PBRWhole(float x, float lo, float hi) {
	return x == floor(x) && x >= lo && x <= hi;
}

bool PBRFinite(vec4 v) {
	return all(lessThan(abs(v), vec4(3.0e38))) && all(equal(v, v));
}

vec4 PBRProbeTexel(int record, int i) {
	return texelFetch(uProbeRecords, ivec2(i, record), 0);
}

// The record's rules: a probe the header's generation does not own, or one with a broken frame,
// takes no part.
bool PBRProbeRecordValid(int record) {
	vec4 r0 = PBRProbeTexel(record, 0), r1 = PBRProbeTexel(record, 1), r2 = PBRProbeTexel(record, 2);
	vec4 r3 = PBRProbeTexel(record, 3), r4 = PBRProbeTexel(record, 4), r5 = PBRProbeTexel(record, 5);
	vec4 r6 = PBRProbeTexel(record, 6);
	float generation = uProbeHeader[1].w;
	if (!PBRWhole(r6.w, 0.0, 1.0) || (r6.w > 0.5 && !(PBRFinite(vec4(r6.xyz, 0.0)) && all(greaterThan(r6.xyz, vec3(0.0)))))) {
		return false;
	}
	if (!PBRWhole(generation, 1.0, 16777215.0) || !PBRWhole(r5.x, 0.0, 16777215.0) || !PBRWhole(r5.y, 1.0, 16777215.0) ||
	    !PBRWhole(r5.z, 1.0, 16777215.0) || r5.w != generation) {
		return false;
	}
	if (!PBRFinite(r0) || !(r0.w > 0.0) || !PBRFinite(r1) || any(lessThan(r1.rgb, vec3(0.0))) ||
	    any(greaterThan(r1.rgb, vec3(64.0))) || !(r1.w > 0.0 && r1.w <= 64.0)) {
		return false;
	}
	if (!PBRFinite(r2) || !PBRFinite(r3) || !PBRFinite(r4) || !PBRWhole(r2.w, 0.0, 255.0) ||
	    !(r3.w > 0.0 && r3.w <= 1.0) || !PBRWhole(r4.w, 0.0, 7.0)) {
		return false;
	}
	if (dot(r2.xyz, r2.xyz) <= 0.000001 || dot(r3.xyz, r3.xyz) <= 0.000001 || dot(r4.xyz, r4.xyz) <= 0.000001) {
		return false;
	}
	vec3 x = normalize(r2.xyz), y = normalize(r3.xyz), z = normalize(r4.xyz);
	return abs(dot(x, y)) <= 0.01 && abs(dot(y, z)) <= 0.01 && abs(dot(x, z)) <= 0.01 && dot(cross(x, y), z) > 0.99;
}

vec3 PBRProbeFrame(vec3 v) {
	return vec3(dot(uProbeHeader[3].xyz, v), dot(uProbeHeader[4].xyz, v), dot(uProbeHeader[5].xyz, v));
}

// Replaces part of the studio light by the authored probes of the froxel holding position.
void PBRProbeBlend(vec3 position, vec3 reflection, vec3 normal, float r, inout vec3 prefiltered, inout vec3 irradiance) {
	float count = uProbeHeader[0].w;
	if (!PBRWhole(count, 1.0, 32.0)) {
		return;
	}
	vec3 p = PBRProbeFrame(position - uProbeHeader[2].xyz);
	if (!PBRFinite(vec4(p, 0.0)) || !(p.z > 0.0)) {
		return;
	}
	vec4 proj = uProbeHeader[6];
	vec2 ndc = vec2(-p.x * proj.x, p.y * proj.y) / p.z - proj.zw;
	ivec3 grid = max(ivec3(uProbeHeader[0].xyz), ivec3(1));
	ivec2 tile = clamp(ivec2(floor((ndc * 0.5 + 0.5) * vec2(grid.xy))), ivec2(0), grid.xy - 1);
	float zNear = uProbeHeader[1].x;
	float z = clamp(p.z, zNear, uProbeHeader[1].y);
	int slice = clamp(int(floor(log(z / zNear) / uProbeHeader[1].z * float(grid.z))), 0, grid.z - 1);
	int pair = ((slice * grid.y + tile.y) * grid.x + tile.x) * 2;
	ivec2 indexSize = textureSize(uProbeIndices, 0);
	if (pair + 1 >= indexSize.x * indexSize.y) {
		return;
	}
	vec3 localReflection = PBRProbeFrame(reflection);
	vec3 localNormal = PBRProbeFrame(normal);
	vec3 radiance = vec3(0.0);
	vec3 diffuse = vec3(0.0);
	float sum = 0.0;
	int first = -1;
	for (int k = 0; k < 2; k++) {
		int at = pair + k;
		int index = int(texelFetch(uProbeIndices, ivec2(at % 1024, at / 1024), 0).r);
		if (index < 0 || float(index) >= count || index >= 32 || (k == 1 && index == first)) {
			continue;
		}
		if (k == 0) {
			first = index;
		}
		if (!PBRProbeRecordValid(index)) {
			continue;
		}
		vec4 r0 = PBRProbeTexel(index, 0), r1 = PBRProbeTexel(index, 1), r2 = PBRProbeTexel(index, 2);
		vec4 r3 = PBRProbeTexel(index, 3), r4 = PBRProbeTexel(index, 4), r6 = PBRProbeTexel(index, 6);
		mat3 O = transpose(mat3(normalize(r2.xyz), normalize(r3.xyz), normalize(r4.xyz)));
		vec3 local = O * (p - r0.xyz);
		float weight = r6.w > 0.5 ? PBRBoxInfluence(local, r6.xyz, r3.w)
		                          : clamp((r0.w - length(p - r0.xyz)) / max(r0.w * r3.w, 1.0e-6), 0.0, 1.0);
		if (weight <= 0.0) {
			continue;
		}
		vec3 lookup = O * localReflection;
		if (r6.w > 0.5) {
			float t = PBRBoxParallaxDistance(local, lookup, r6.xyz);
			if (t > 0.0) {
				lookup = local + lookup * t;
			}
		}
		int slot = int(r4.w);
		vec3 scale = r1.rgb * r1.w * weight;
		radiance += PBRPrefiltered(slot, lookup, r) * scale;
		diffuse += PBRProbeDiffuse(slot, O * localNormal) * scale;
		sum += weight;
	}
	if (sum > 1.0e-6) {
		float coverage = clamp(sum, 0.0, 1.0);
		prefiltered = mix(prefiltered, radiance / sum, coverage);
		irradiance = mix(irradiance, diffuse / sum, coverage);
	}
}

)glsl";

const char *RB_GLPBR_EnvironmentVertexText() { return environmentVertex; }

// The text is joined on the first call and kept in a function-local static, so the returned
// pointer stays valid for later calls and the caller must not free it.
const char *RB_GLPBR_EnvironmentFragmentText() {
	static const std::string text = BuildEnvironmentFragment();
	return text.c_str();
}

// The fragment text is the same for both variants; these defines pick the branch of its #ifdef
// blocks at compile time. textureGrad is built into GLSL 1.30, so unlike the receivers' prologue
// this one asks for no extension.
const char *RB_GLPBR_EnvironmentDefines(bool parallax) {
	return parallax ? "#define VELMOR_PBR_PARALLAX 1\n#define VELMOR_TEXTURE_GRAD textureGrad\n" : "";
}
