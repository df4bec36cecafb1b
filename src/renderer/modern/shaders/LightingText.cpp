/*
 * Supplies GLSL source as three strings that are joined into the lit programs. The lighting text
 * turns cluster light records into classic or PBR colour, the shadow text turns a light's
 * descriptor into a visibility factor, and the grid text returns baked irradiance that
 * ModernPBRIndirectSource accepts as its baked argument. GLSL needs a function declared before its
 * use, so the lighting text goes first: the other two call its helpers, such as ModernRound and
 * ModernClusterToWorld. The cluster uniforms, record types and PBR functions it calls must in turn
 * be declared ahead of it.
 */
#include "renderer/modern/shaders/ShaderLibraryText.h"

/*
	The code the lit modern programs share: light evaluation from the cluster records, light images
	from the light image atlas, fog and blend lights, PBR indirect light (analytic environment,
	specular probe atlas, authored probes), shadow visibility from the shadow descriptors and the
	baked light grid. Positions, normals and directions are in the cluster basis (x left, y up,
	z forward). Every sampler and state vector the library checks is read on some path.
*/

namespace {

const char modernLightingText[] = R"glsl(
#define MODERN_PI 3.14159265358979

float ModernMax3(vec3 v) {
	return max(v.x, max(v.y, v.z));
}

float ModernRound(float v) {
	return floor(v + 0.5);
}

bool ModernWhole(float x, float lo, float hi) {
	return x == floor(x) && x >= lo && x <= hi;
}

bool ModernFinite3(vec3 v) {
	return !any(isnan(v)) && !any(isinf(v));
}

// A cluster-basis direction in world space (unnormalised).
vec3 ModernClusterToWorld(vec3 v) {
	return uClusterGrid.viewToWorldX.xyz * v.x + uClusterGrid.viewToWorldY.xyz * v.y + uClusterGrid.viewToWorldZ.xyz * v.z;
}

vec3 ModernClusterToWorldDirection(vec3 v) {
	vec3 w = ModernClusterToWorld(v);
	float l2 = dot(w, w);
	return l2 > 0.0 ? w * inversesqrt(l2) : vec3(0.0, 0.0, 1.0);
}

bool ModernRectPresent(vec4 r) {
	return r.z > 0.0 && r.w > 0.0;
}

// A light image of one colour comes as that colour with a negative height: there is nothing to read.
bool ModernRectUniform(vec4 r) {
	return r.w < 0.0;
}

vec3 ModernLightAtlasRead(vec4 r, vec2 uv) {
	vec2 h = 0.5 / vec2(max(textureSize(uModernLightImageAtlas, 0), ivec2(1)));
	vec2 at = clamp(r.xy + uv * r.zw, r.xy + h, r.xy + r.zw - h);
	return textureLod(uModernLightImageAtlas, at, 0.0).rgb;
}

// A light image's colour at uv (its one colour, else its atlas texel); false when there is no image.
bool ModernLightImage(vec4 r, vec2 uv, out vec3 colour) {
	colour = r.rgb;
	if (ModernRectUniform(r)) {
		return true;
	}
#if MODERN_SPEC_NO_LIGHT_IMAGE_READS
	return false;
#else
	if (!ModernRectPresent(r)) {
		return false;
	}
	colour = ModernLightAtlasRead(r, uv);
	return true;
#endif
}

vec3 ModernLightProjectionColor(ModernClusterLightRecord light, vec3 p) {
	vec4 p4 = vec4(p, 1.0);
	float q = dot(light.projectQ, p4);
	if (abs(q) < 0.0001) {
		return vec3(0.0);
	}
	vec2 uv = vec2(dot(light.projectS, p4), dot(light.projectT, p4)) / q;
	// Outside its projection a light gives nothing, image or not: the atlas read clamps to the
	// image's edge, and a bright edge would light every point of the light's clusters.
	if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) {
		return vec3(0.0);
	}
	vec3 c;
	return ModernLightImage(light.projectionRect, uv, c) ? c : vec3(1.0);
}

vec3 ModernLightFalloffColor(ModernClusterLightRecord light, vec3 p, float radial) {
	vec3 c;
	return ModernLightImage(light.falloffRect, vec2(clamp(dot(light.falloff, vec4(p, 1.0)), 0.0, 1.0), 0.5), c) ? c
	                                                                                                     : vec3(radial);
}

vec3 ModernLightDirection(ModernClusterLightRecord light, vec3 p, out float distanceToLight) {
	vec3 d = light.positionRadius.xyz - p;
	distanceToLight = length(d);
	return distanceToLight <= 0.0001 ? vec3(0.0, 0.0, 1.0) : d / distanceToLight;
}

float ModernLightRadial(ModernClusterLightRecord light, float distanceToLight) {
	float r = clamp(1.0 - distanceToLight / max(light.positionRadius.w, 1.0), 0.0, 1.0);
	return r * r;
}

vec3 ModernViewDirection(vec3 p) {
	return length(p) <= 0.0001 ? vec3(0.0, 0.0, -1.0) : normalize(-p);
}

vec3 ModernClusterEvaluateLight(ModernClusterLightRecord light, vec3 p, vec3 n, float specular, float fresnel,
                                out float attenuation) {
	attenuation = 0.0;
	float type = ModernRound(light.colorType.w);
	if (type != 0.0 && type != 1.0 && type != 3.0) {
		return vec3(0.0);
	}
	float distanceToLight;
	vec3 L = ModernLightDirection(light, p, distanceToLight);
	float radial = ModernLightRadial(light, distanceToLight);
	float NdotL = max(dot(n, L), 0.0);
	vec3 V = ModernViewDirection(p);
	vec3 h = L + V;
	vec3 H = dot(h, h) > 0.0 ? normalize(h) : n;
	float NdotV = clamp(dot(n, V), 0.0, 1.0);
	float f = 1.0 + pow(1.0 - NdotV, 5.0) * 2.0 * clamp(fresnel, 0.0, 1.0);
	float s = clamp(4.0 * dot(n, H) - 3.0, 0.0, 1.0);
	float spec = s * s * 2.0 * specular * f;
	vec3 shaped = ModernLightProjectionColor(light, p) * ModernLightFalloffColor(light, p, radial);
	float shading = type == 3.0 ? 1.0 : NdotL + spec;
	attenuation = ModernMax3(shaped) * shading;
	return light.colorType.rgb * shaped * shading;
}

vec3 ModernClusterEvaluatePBRLight(ModernClusterLightRecord light, vec3 p, vec3 baseColor, float metallic,
                                   float roughness, float ao, vec3 n, vec3 geometricNormal, out float attenuation) {
	attenuation = 0.0;
	float type = ModernRound(light.colorType.w);
	if (type != 0.0 && type != 1.0 && type != 3.0) {
		return vec3(0.0);
	}
	float distanceToLight;
	vec3 L = ModernLightDirection(light, p, distanceToLight);
	float radial = ModernLightRadial(light, distanceToLight);
	vec3 c = light.colorType.rgb * ModernLightProjectionColor(light, p) * ModernLightFalloffColor(light, p, radial);
	vec3 radiance = vec3(PBRClassicLightIrradiance(c.r), PBRClassicLightIrradiance(c.g), PBRClassicLightIrradiance(c.b));
	vec3 f0 = mix(vec3(0.04), baseColor, metallic);
	vec3 diffuseColor = baseColor * (1.0 - metallic);
	vec3 V = ModernViewDirection(p);
	if (type == 3.0) {
		attenuation = ModernMax3(radiance);
		float NoV = PBRShadingNoV(dot(n, V));
		vec3 F = f0 + (max(vec3(1.0 - roughness), f0) - f0) * PBRFresnelWeight(NoV);
		float so = PBRSpecularOcclusion(NoV, ao, roughness);
		float horizon = PBRHorizonOcclusion(dot(reflect(-V, n), geometricNormal));
		vec3 specular = vec3(PBRUniformEnvironmentSpecular(f0.r, NoV, roughness) * PBRMultiBounceAO(so, f0.r),
		                     PBRUniformEnvironmentSpecular(f0.g, NoV, roughness) * PBRMultiBounceAO(so, f0.g),
		                     PBRUniformEnvironmentSpecular(f0.b, NoV, roughness) * PBRMultiBounceAO(so, f0.b)) *
		                horizon;
		vec3 diffuse = (1.0 - F) * diffuseColor *
		               vec3(PBRMultiBounceAO(ao, diffuseColor.r), PBRMultiBounceAO(ao, diffuseColor.g),
		                    PBRMultiBounceAO(ao, diffuseColor.b));
		return (diffuse + specular) * radiance / MODERN_PI;
	}
	float NdotL = max(dot(n, L), 0.0);
	float NoV = PBRShadingNoV(dot(n, V));
	vec3 h = L + V;
	if (NdotL == 0.0 || dot(h, h) <= 0.00000001) {
		return vec3(0.0);
	}
	vec3 H = normalize(h);
	float D = PBRDistributionGGX(dot(n, H), roughness);
	float Vis = PBRVisibilitySmithGGX(NoV, NdotL, roughness);
	vec3 F = f0 + (1.0 - f0) * PBRFresnelWeight(dot(V, H));
	float albedo = PBRSpecularAlbedo(NoV, roughness);
	vec3 compensation = vec3(PBREnergyCompensation(f0.r, albedo), PBREnergyCompensation(f0.g, albedo),
	                         PBREnergyCompensation(f0.b, albedo));
	vec3 specular = D * Vis * F * compensation;
	vec3 diffuse = (1.0 - F) * diffuseColor / MODERN_PI;
	attenuation = ModernMax3(radiance) * NdotL;
	return (diffuse + specular) * radiance * NdotL;
}

vec3 ModernClusterApplyFogAndBlend(vec3 color, vec3 p, uvec4 range) {
#if MODERN_SPEC_NO_FOG_BLEND
	return color;
#endif
	if (abs(uPBRIBL.z) > 1.5) {
		return color;
	}
	int limit = int(max(uClusterGrid.grid.w, 1.0));
	int count = range.x == MODERN_CLUSTER_INVALID ? 0 : int(min(range.y, uint(limit)));
	vec4 p4 = vec4(p, 1.0);
	for (int i = 0; i < count; i++) {
		uint index = ModernClusterFetchLightIndex(range.x + uint(i));
		if (!ModernClusterLightIndexValid(index)) {
			continue;
		}
		ModernClusterLightRecord light = ModernClusterFetchLight(index);
		float type = ModernRound(light.colorType.w);
		if (type == 2.0) {
			float q = dot(light.projectQ, p4);
			float density = 0.0;
			if (abs(q) >= 0.0001) {
				float axis = clamp(dot(light.projectS, p4) / q, 0.0, 1.0);
				vec3 image;
				density = ModernLightImage(light.falloffRect, vec2(axis, 0.5), image) ? image.r : axis;
			}
			color = mix(color, light.colorType.rgb, clamp(density, 0.0, 1.0));
		} else if (type == 4.0) {
			vec3 factor = light.colorType.rgb;
			if (ModernRectPresent(light.projectionRect) || ModernRectUniform(light.projectionRect)) {
				factor *= ModernLightProjectionColor(light, p);
			}
			color *= clamp(factor, 0.0, 1.0);
		}
	}
	return color;
}

// ---- environment ----

vec3 ModernAnalyticEnvironment(vec3 direction, float roughness) {
	vec3 w = ModernClusterToWorldDirection(direction);
	vec3 color = mix(vec3(0.025, 0.022, 0.020), vec3(0.46, 0.53, 0.68), smoothstep(-0.55, 0.70, w.z));
	float a = PBRRoughness(roughness);
	a = a * a;
	float lobe = max(0.5 / (a * a) - 0.5, 0.25);
	float e = 48.0 * lobe / (48.0 + lobe);
	vec3 key = normalize(vec3(-0.35, 0.70, 0.62));
	return color + vec3(1.30, 1.16, 0.96) * (e + 1.0) / 49.0 * pow(max(dot(w, key), 0.0), e);
}

vec2 ModernAnalyticBRDF(float roughness, float NoV) {
	vec4 q = roughness * vec4(-1.0, -0.0275, -0.572, 0.022) + vec4(1.0, 0.0425, 1.04, -0.04);
	float a004 = min(q.x * q.x, exp2(-9.28 * NoV)) * q.x + q.y;
	return max(vec2(-1.04, 1.04) * a004 + q.zw, vec2(0.0));
}

bool ModernProbeAtlasReady() {
	return textureSize(uModernSpecularProbeAtlas, 0) == ivec2(MODERN_SPECULAR_PROBE_ATLAS_SIZE);
}

// The GL cube-map face of a direction and its face coordinates in [0, 1].
int ModernCubeFace(vec3 d, out vec2 uv) {
	vec3 a = abs(d);
	int face;
	vec2 sc;
	float major;
	if (a.x >= a.y && a.x >= a.z) {
		face = d.x >= 0.0 ? 0 : 1;
		sc = vec2(d.x >= 0.0 ? -d.z : d.z, -d.y);
		major = a.x;
	} else if (a.y >= a.z) {
		face = d.y >= 0.0 ? 2 : 3;
		sc = vec2(d.x, d.y >= 0.0 ? d.z : -d.z);
		major = a.y;
	} else {
		face = d.z >= 0.0 ? 4 : 5;
		sc = vec2(d.z >= 0.0 ? d.x : -d.x, -d.y);
		major = a.z;
	}
	uv = clamp(sc / max(major, 0.000001) * 0.5 + 0.5, 0.0, 1.0);
	return face;
}

vec3 ModernProbeAtlasLevel(int slot, vec3 d, int level) {
	vec2 uv;
	int cell = slot * MODERN_SPECULAR_PROBE_FACE_COUNT + ModernCubeFace(d, uv);
	float size = float(MODERN_SPECULAR_PROBE_FACE_SIZE >> level);
	vec2 texel = vec2(float(cell % MODERN_SPECULAR_PROBE_CELLS_PER_ROW), float(cell / MODERN_SPECULAR_PROBE_CELLS_PER_ROW)) *
	                 size + 0.5 + uv * (size - 1.0);
	return textureLod(uModernSpecularProbeAtlas, texel / float(MODERN_SPECULAR_PROBE_ATLAS_SIZE >> level), float(level)).rgb;
}

vec3 ModernProbeAtlasPrefiltered(int slot, vec3 d, float roughness) {
	float l = clamp(roughness, 0.0, 1.0) * 6.0;
	float l0 = floor(l);
	return mix(ModernProbeAtlasLevel(slot, d, int(l0)), ModernProbeAtlasLevel(slot, d, int(min(l0 + 1.0, 6.0))), l - l0);
}

vec4 ModernProbeAtlasTile(int cell, vec2 uv, float size) {
	vec2 texel = vec2(float(cell % 8), float(cell / 8)) * 256.0 + 0.5 + clamp(uv, 0.0, 1.0) * (size - 1.0);
	return textureLod(uModernSpecularProbeAtlas, texel / 2048.0, 0.0);
}

vec2 ModernOctahedral(vec3 d) {
	vec3 o = d / max(abs(d.x) + abs(d.y) + abs(d.z), 0.0001);
	vec2 v = o.xy;
	if (d.z < 0.0) {
		v = (1.0 - abs(o.yx)) * vec2(o.x >= 0.0 ? 1.0 : -1.0, o.y >= 0.0 ? 1.0 : -1.0);
	}
	return v;
}

vec3 ModernProbeAtlasDiffuse(int slot, vec3 d) {
	return ModernProbeAtlasTile(54 + slot, ModernOctahedral(d) * 0.5 + 0.5, 32.0).rgb;
}

bool ModernProbeRecordValid(ModernSpecularProbeRecord r, float generation) {
	if (!ModernWhole(generation, 1.0, 16777215.0) || r.identity.w != generation ||
	    !ModernWhole(r.identity.x, 0.0, 16777215.0) || !ModernWhole(r.identity.y, 1.0, 16777215.0) ||
	    !ModernWhole(r.identity.z, 1.0, 16777215.0)) {
		return false;
	}
	if (!ModernFinite3(r.positionRadius.xyz) || !(r.positionRadius.w > 0.0) || isinf(r.positionRadius.w)) {
		return false;
	}
	if (!ModernFinite3(r.tintIntensity.rgb) || any(lessThan(r.tintIntensity.rgb, vec3(0.0))) ||
	    any(greaterThan(r.tintIntensity.rgb, vec3(64.0))) || !(r.tintIntensity.w > 0.0 && r.tintIntensity.w <= 64.0)) {
		return false;
	}
	vec3 ax = r.axisXPriority.xyz, ay = r.axisYBlend.xyz, az = r.axisZSlot.xyz;
	if (!ModernFinite3(ax) || !ModernFinite3(ay) || !ModernFinite3(az) || !(dot(ax, ax) > 0.000001) ||
	    !(dot(ay, ay) > 0.000001) || !(dot(az, az) > 0.000001)) {
		return false;
	}
	ax = normalize(ax);
	ay = normalize(ay);
	az = normalize(az);
	if (abs(dot(ax, ay)) >= 0.01 || abs(dot(ay, az)) >= 0.01 || abs(dot(ax, az)) >= 0.01 ||
	    !(abs(dot(cross(ax, ay), az)) > 0.99)) {
		return false;
	}
	if (!ModernWhole(r.axisXPriority.w, 0.0, 255.0) || !(r.axisYBlend.w > 0.0 && r.axisYBlend.w <= 1.0) ||
	    !ModernWhole(r.axisZSlot.w, 0.0, 7.0)) {
		return false;
	}
	if (r.boxExtents.w != 0.0 && r.boxExtents.w != 1.0) {
		return false;
	}
	return r.boxExtents.w == 0.0 || (ModernFinite3(r.boxExtents.xyz) && all(greaterThan(r.boxExtents.xyz, vec3(0.0))));
}

// The authored probes of the cluster: their weighted radiance and diffuse light and the coverage.
float ModernAuthoredProbes(vec3 p, vec3 R, vec3 n, float roughness, uvec4 range, out vec3 radiance, out vec3 diffuse) {
	radiance = vec3(0.0);
	diffuse = vec3(0.0);
	float count = uClusterGrid.projectionDepth.z;
	float generation = uClusterGrid.projectionDepth.w;
	if (!ModernWhole(count, 1.0, float(MODERN_SPECULAR_PROBE_MAX_RECORDS)) || !ModernProbeAtlasReady()) {
		return 0.0;
	}
	float total = 0.0;
	for (int k = 0; k < 2; k++) {
		uint index = k == 0 ? range.z : range.w;
		if (index == MODERN_CLUSTER_INVALID || float(index) >= count || (k == 1 && range.w == range.z)) {
			continue;
		}
		ModernSpecularProbeRecord r = uModernSpecularProbes.records[int(index)];
		if (!ModernProbeRecordValid(r, generation)) {
			continue;
		}
		vec3 d = p - r.positionRadius.xyz;
		float distanceToProbe = length(d);
		if (!(distanceToProbe < r.positionRadius.w)) {
			continue;
		}
		vec3 ax = normalize(r.axisXPriority.xyz), ay = normalize(r.axisYBlend.xyz), az = normalize(r.axisZSlot.xyz);
		vec3 local = vec3(dot(ax, d), dot(ay, d), dot(az, d));
		bool box = r.boxExtents.w > 0.5;
		float blend = r.axisYBlend.w;
		float weight = box ? PBRBoxInfluence(local, r.boxExtents.xyz, blend)
		                   : clamp((r.positionRadius.w - distanceToProbe) / max(r.positionRadius.w * blend, 0.000001), 0.0, 1.0);
		vec3 lookup = vec3(dot(ax, R), dot(ay, R), dot(az, R));
		if (weight <= 0.0 || dot(lookup, lookup) <= 0.000001) {
			continue;
		}
		if (box) {
			float t = PBRBoxParallaxDistance(local, lookup, r.boxExtents.xyz);
			if (t > 0.0) {
				lookup = local + lookup * t;
			}
		}
		int slot = int(r.axisZSlot.w);
		vec3 scale = r.tintIntensity.rgb * r.tintIntensity.w;
		radiance += ModernProbeAtlasPrefiltered(slot, lookup, roughness) * scale * weight;
		diffuse += ModernProbeAtlasDiffuse(slot, vec3(dot(ax, n), dot(ay, n), dot(az, n))) * scale * weight;
		total += weight;
	}
	if (total <= 0.000001) {
		radiance = diffuse = vec3(0.0);
		return 0.0;
	}
	radiance /= total;
	diffuse /= total;
	return clamp(total, 0.0, 1.0);
}

vec3 ModernPBRIndirectSource(vec3 p, vec3 baseColor, float metallic, float roughness, float ao, vec3 n,
                             vec3 geometricNormal, vec4 baked, uvec4 range) {
	bool hasBaked = baked.x >= 0.0;
	if (uPBRIBL.x < 0.5 && !hasBaked) {
		return vec3(0.0);
	}
	vec3 V = ModernViewDirection(p);
	float NoV = clamp(dot(n, V), 0.0, 1.0);
	vec3 f0 = mix(vec3(0.04), baseColor, metallic);
	vec3 F = f0 + (max(vec3(1.0 - roughness), f0) - f0) * pow(1.0 - NoV, 5.0);
	vec3 R = reflect(-V, n);
	vec3 prefiltered;
	vec3 irradiance;
	vec2 scaleBias;
	float albedo;
	if (ModernProbeAtlasReady()) {
		prefiltered = ModernProbeAtlasPrefiltered(8, ModernClusterToWorld(R), roughness);
		irradiance = ModernProbeAtlasDiffuse(8, ModernClusterToWorld(n));
		scaleBias = ModernProbeAtlasTile(63, vec2(NoV, roughness), 128.0).rg;
		albedo = scaleBias.x + scaleBias.y;
	} else {
		prefiltered = ModernAnalyticEnvironment(R, roughness);
		irradiance = ModernAnalyticEnvironment(n, 1.0);
		scaleBias = ModernAnalyticBRDF(roughness, NoV);
		albedo = PBRSpecularAlbedo(NoV, roughness);
	}
	if (abs(uPBRIBL.x - 1.0) > 0.5) {
		prefiltered = vec3(0.0);
		irradiance = vec3(0.0);
	}
	vec3 probeRadiance;
	vec3 probeDiffuse;
	float coverage = ModernAuthoredProbes(p, R, n, roughness, range, probeRadiance, probeDiffuse);
	prefiltered = mix(prefiltered, probeRadiance, coverage);
	irradiance = mix(irradiance, probeDiffuse, coverage);
	vec3 diffuseColor = (1.0 - metallic) * baseColor;
	vec3 diffuseAO = vec3(PBRMultiBounceAO(ao, diffuseColor.r), PBRMultiBounceAO(ao, diffuseColor.g),
	                      PBRMultiBounceAO(ao, diffuseColor.b));
	float so = PBRSpecularOcclusion(NoV, ao, roughness);
	vec3 specular = prefiltered * (f0 * scaleBias.x + scaleBias.y) *
	                vec3(PBREnergyCompensation(f0.r, albedo), PBREnergyCompensation(f0.g, albedo),
	                     PBREnergyCompensation(f0.b, albedo)) *
	                vec3(PBRMultiBounceAO(so, f0.r), PBRMultiBounceAO(so, f0.g), PBRMultiBounceAO(so, f0.b)) *
	                PBRHorizonOcclusion(dot(R, geometricNormal));
	float intensity = max(uPBRIBL.y, 0.0);
	if (hasBaked) {
		vec3 diffuse = ModernBakedClampValue((1.0 - F) * diffuseColor * baked.rgb * diffuseAO, baked.w);
		return diffuse + (uPBRIBL.x >= 0.5 ? specular * intensity : vec3(0.0));
	}
	vec3 diffuse = (1.0 - F) * diffuseColor * irradiance * diffuseAO;
	return (diffuse + specular) * intensity;
}

vec3 ModernPBRIndirect(vec3 p, vec3 baseColor, float metallic, float roughness, float ao, vec3 n, vec3 geometricNormal,
                       uvec4 range) {
	return ModernPBRIndirectSource(p, baseColor, metallic, roughness, ao, n, geometricNormal, vec4(-1.0, -1.0, -1.0, 0.0),
	                               range);
}

// ---- scene colour ----

vec3 ModernPBRSceneColor(vec3 c) {
	if (uPBRIBL.z > 0.5) {
		return c;
	}
	return vec3(PBRLinearToSRGBExtended(c.r), PBRLinearToSRGBExtended(c.g), PBRLinearToSRGBExtended(c.b));
}

float ModernSRGBDecode(float c) {
	return c < 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

vec3 ModernClassicSceneColor(vec3 c) {
#if MODERN_SPEC_DISPLAY_REFERRED
	return c;
#endif
	if (uPBRIBL.z < 0.5) {
		return c;
	}
	vec3 x = max(c, vec3(0.0));
	return vec3(ModernSRGBDecode(x.r), ModernSRGBDecode(x.g), ModernSRGBDecode(x.b));
}

vec3 ModernSceneReferredColor(vec3 c) {
	vec3 r;
	for (int i = 0; i < 3; i++) {
		r[i] = isnan(c[i]) ? 0.0 : clamp(c[i], 0.0, 65504.0);
	}
	return r;
}
)glsl";

// ModernClusterPrepareShadowDerivatives has to run before ModernClusterShadowVisibility when a
// descriptor uses receiver plane bias, since the sampling code reads the two globals it fills.
// Call it outside light loops and branches: GLSL leaves dFdx and dFdy undefined in non-uniform
// control flow. ModernClusterFetchShadow answers an index out of range with an empty descriptor
// whose policy is zero, which the visibility function rejects.
const char modernShadowText[] = R"glsl(
vec3 modernShadowDPdx;
vec3 modernShadowDPdy;

void ModernClusterPrepareShadowDerivatives(vec3 p) {
	modernShadowDPdx = dFdx(p);
	modernShadowDPdy = dFdy(p);
}

ModernClusterShadowDescriptor ModernClusterFetchShadow(float index) {
	int i = int(index);
	if (index >= 0.0 && index < ModernRound(uClusterGrid.counts.w) && i < int(MODERN_CLUSTER_SHADOW_LENGTH)) {
		return uClusterShadows.records[i];
	}
	ModernClusterShadowDescriptor d;
	d.identity = vec4(-1.0, 0.0, -1.0, 0.0);
	d.freshness = vec4(-1.0, 0.0, -1.0, 0.0);
	d.policy = d.layoutInfo = d.counts = vec4(0.0);
	for (int k = 0; k < 4; k++) {
		d.shadowMatrix[k] = mat4(1.0);
		d.projectedAtlasRect[k] = vec4(0.0);
	}
	d.cascadeSplitDepths = d.cascadeBiasScale = d.texelDepthBias = d.worldTexelSize = vec4(0.0);
	d.bias = d.projection = d.filterParams = vec4(0.0);
	return d;
}

bool ModernShadowFlag(float word, int bit) {
	uint w = uint(max(ModernRound(word), 0.0));
	return (w & uint(bit)) != 0u;
}

float ModernShadowErf(float x) {
	float s = x < 0.0 ? -1.0 : 1.0;
	float a = abs(x);
	float t = 1.0 / (1.0 + 0.3275911 * a);
	float y = 1.0 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t *
	                    exp(-a * a);
	return s * y;
}

float ModernShadowMoment(vec4 m, float depth) {
	float t = max(m.x, 0.0);
	if (t <= 0.0001) {
		return 1.0;
	}
	float mean = m.y / t;
	float variance = max(m.z / t - mean * mean, max(uModernShadowMomentState.z, 0.000001));
	float x = (depth - mean) / max(sqrt(variance), 0.000001);
	float fraction = 0.5 * (1.0 + ModernShadowErf(x * 0.70710678));
	float bleed = clamp(uModernShadowMomentState.w, 0.0, 0.95);
	fraction = clamp((fraction - bleed) / max(1.0 - bleed, 0.0001), 0.0, 1.0);
	return exp(-min(t * fraction * max(uModernShadowMomentState.x, 0.0), 16.0));
}

// Sampler arrays take constant indexes only in GLSL 3.30.
float ModernShadowProjectedMoments(vec2 uv, float depth) {
	float v = ModernShadowMoment(textureLod(uModernTranslucentShadowMoments[0], uv, 0.0), depth) +
	          ModernShadowMoment(textureLod(uModernTranslucentShadowMoments[1], uv, 0.0), depth) +
	          ModernShadowMoment(textureLod(uModernTranslucentShadowMoments[2], uv, 0.0), depth);
	return clamp(v / 3.0, 0.0, 1.0);
}

float ModernShadowPointMoments(vec3 direction, float depth) {
	float v = ModernShadowMoment(textureLod(uModernPointTranslucentShadowMoments[0], direction, 0.0), depth) +
	          ModernShadowMoment(textureLod(uModernPointTranslucentShadowMoments[1], direction, 0.0), depth) +
	          ModernShadowMoment(textureLod(uModernPointTranslucentShadowMoments[2], direction, 0.0), depth);
	return clamp(v / 3.0, 0.0, 1.0);
}

const vec2 modernShadowRing[4] = vec2[4](vec2(0.670820, 0.223607), vec2(-0.223607, 0.670820), vec2(-0.670820, -0.223607),
                                         vec2(0.223607, -0.670820));
const vec2 modernShadowDisk[12] = vec2[12](vec2(-0.326212, -0.405805), vec2(-0.840144, -0.073580),
                                           vec2(-0.695914, 0.457137), vec2(-0.203345, 0.620716), vec2(0.962340, -0.194983),
                                           vec2(0.473434, -0.480026), vec2(0.519456, 0.767022), vec2(0.185461, -0.893124),
                                           vec2(0.507431, 0.064425), vec2(0.896420, 0.412458), vec2(-0.321940, -0.932615),
                                           vec2(-0.791559, -0.597705));

float ModernShadowStored(vec2 uv, float compareMode) {
	vec4 t = textureLod(uModernShadowAtlas, uv, 0.0);
	return compareMode == float(MODERN_SHADOW_COMPARE_MANUAL_PACKED_DEPTH) ? t.r + t.g / 255.0 : t.r;
}

float ModernShadowCompare(vec2 uv, float depth, float compareMode) {
	if (compareMode == float(MODERN_SHADOW_COMPARE_NONE)) {
		return 1.0;
	}
	return depth <= ModernShadowStored(uv, compareMode) ? 1.0 : 0.0;
}

// One cascade's projected visibility; margin is the hold margin of the sample (-1 when invalid).
float ModernShadowProjectedSample(ModernClusterShadowDescriptor d, int c, vec3 p, vec3 gn, vec3 L, out float margin) {
	margin = -1.0;
	mat4 M = d.shadowMatrix[c];
	float cosA = clamp(dot(gn, L), 0.0, 1.0);
	float sinA = sqrt(1.0 - cosA * cosA);
	vec3 q = p + gn * (d.worldTexelSize[c] * d.freshness.w * sinA);
	vec4 s = M * vec4(q, 1.0);
	if (isnan(s.w) || s.w <= 0.00001 || s.w > 65536.0) {
		return 1.0;
	}
	vec2 local = s.xy / s.w * 0.5 + 0.5;
	float depth = s.z;
	vec4 rect = d.projectedAtlasRect[c];
	if (any(lessThanEqual(local, vec2(0.0))) || any(greaterThanEqual(local, vec2(1.0))) || !(depth > 0.0 && depth < 1.0) ||
	    !(rect.z > rect.x && rect.w > rect.y)) {
		return 1.0;
	}
	vec2 atlasSize = vec2(max(textureSize(uModernShadowAtlas, 0), ivec2(1)));
	vec2 texel = 1.0 / atlasSize;
	vec4 fp = d.filterParams;
	float filterWord = max(fp.y, 0.0);
	float mode = floor(filterWord / 32.0);
	float taps = filterWord - 32.0 * mode;
	float reach = mode >= 2.0 ? max(fp.x, max(fp.z, fp.w)) : fp.x;
	float guardTexels = max(reach + 0.75, 0.5);
	vec2 guard = texel * guardTexels;
	vec2 uv = clamp(mix(rect.xy, rect.zw, local), rect.xy + guard, rect.zw - guard);
	vec2 tileTexels = (rect.zw - rect.xy) * atlasSize;
	margin = min(min(local.x, local.y), min(1.0 - local.x, 1.0 - local.y)) - guardTexels / max(min(tileTexels.x, tileTexels.y), 1.0);
	vec2 tileTexel = clamp(local * tileTexels, vec2(guardTexels), max(tileTexels - guardTexels, vec2(guardTexels)));
	float angle = mode == 0.0 ? 0.0
	                          : fract(sin(dot(vec3(floor(tileTexel.x), floor(tileTexel.y), floor(depth * 1024.0)),
	                                          vec3(12.9898, 78.233, 37.719))) *
	                                  43758.5453) *
	                                6.2831853;
	mat2 rotation = mat2(cos(angle), sin(angle), -sin(angle), cos(angle));

	float cosB = clamp(dot(gn, L), MODERN_SHADOW_BIAS_MIN_LIGHT_COS, 1.0);
	float sinB = sqrt(1.0 - cosB * cosB);
	float slope = min(sinB / cosB, MODERN_SHADOW_BIAS_MAX_SLOPE);
	float receiverBias = max((max(d.bias.x, 0.0) + max(d.bias.y, 0.0) * sinB) * max(d.cascadeBiasScale[c], 0.0),
	                         max(d.texelDepthBias[c], 0.0) * (1.0 + slope));
	if (ModernShadowFlag(d.policy.z, MODERN_SHADOW_FLAG_RECEIVER_PLANE_BIAS)) {
		receiverBias = max(receiverBias, (abs((M * vec4(modernShadowDPdx, 0.0)).z) + abs((M * vec4(modernShadowDPdy, 0.0)).z)) *
		                                     max(reach, 1.0));
	}
	float footprint = max(d.worldTexelSize[c], 0.0) * min(length(vec3(M[0].z, M[1].z, M[2].z)), 1.0) * slope;
	float compareMode = ModernRound(d.policy.w);
	float compareDepth = depth - receiverBias;

	float radius = fp.x;
	if (mode >= 2.0) {
		radius = 0.0;
		if (fp.z > 0.0 && fp.w > 0.0 && compareMode != float(MODERN_SHADOW_COMPARE_NONE)) {
			float search = max(fp.z, 0.5);
			float blockers = 0.0;
			float blockerDepth = 0.0;
			for (int i = 0; i < 9; i++) {
				vec2 o = i == 0 ? vec2(0.0) : modernShadowDisk[i - 1];
				float stored = ModernShadowStored(uv + rotation * o * texel * search, compareMode);
				if (stored < compareDepth - length(o) * footprint * search) {
					blockers += 1.0;
					blockerDepth += stored;
				}
			}
			if (blockers > 0.0) {
				float mean = blockerDepth / blockers;
				float penumbra = max(compareDepth - mean, 0.0) / max(mean, 0.0001);
				radius = clamp(max(fp.x, penumbra * fp.z), fp.x, max(fp.x, fp.w));
			}
		}
	}
	float visibility = ModernShadowCompare(uv, compareDepth, compareMode);
	if (radius > 0.0 && taps > 1.0) {
		vec2 tapStep = texel * radius;
		if (taps <= 5.0) {
			for (int i = 0; i < 4; i++) {
				vec2 o = modernShadowRing[i];
				visibility += ModernShadowCompare(uv + rotation * o * tapStep, compareDepth - length(o) * footprint * radius,
				                                  compareMode);
			}
			visibility /= 5.0;
		} else {
			int n = taps <= 9.0 ? 8 : 12;
			for (int i = 0; i < 12; i++) {
				if (i >= n) {
					break;
				}
				vec2 o = modernShadowDisk[i];
				visibility += ModernShadowCompare(uv + rotation * o * tapStep, compareDepth - length(o) * footprint * radius,
				                                  compareMode);
			}
			visibility /= float(n + 1);
		}
	}
	if (ModernShadowFlag(d.policy.z, MODERN_SHADOW_FLAG_TRANSLUCENT) && uModernShadowResourceState.z >= 0.5) {
		visibility *= ModernShadowProjectedMoments(uv, depth);
	}
	return visibility;
}

float ModernShadowProjectedVisibility(ModernClusterShadowDescriptor d, vec3 p, vec3 gn, vec3 L) {
	int count = int(clamp(ModernRound(d.counts.x), 1.0, 4.0));
	float z = max(p.z, 0.0);
	int c = count - 1;
	for (int i = 0; i < 3; i++) {
		if (i < count - 1 && d.cascadeSplitDepths[i] > z) {
			c = i;
			break;
		}
	}
	int whole = int(ModernRound(d.counts.w)) - 1;
	float margin;
	if (whole > 0 && c >= whole) {
		float fitted = ModernShadowProjectedSample(d, whole - 1, p, gn, L, margin);
		float unused;
		float wholeLight = ModernShadowProjectedSample(d, whole, p, gn, L, unused);
		return mix(wholeLight, fitted, clamp(margin / 0.05, 0.0, 1.0));
	}
	float visibility = ModernShadowProjectedSample(d, c, p, gn, L, margin);
	float blend = clamp(uModernShadowSamplerState.w, 0.0, 0.5);
	if (c < count - 1 && c != whole - 1 && blend > 0.0) {
		float split = d.cascadeSplitDepths[c];
		float previous = c == 0 ? 0.0 : d.cascadeSplitDepths[c - 1];
		float width = max(1.0, (split - previous) * blend);
		if (z > split - width) {
			float next = ModernShadowProjectedSample(d, c + 1, p, gn, L, margin);
			visibility = mix(visibility, next, clamp((z - (split - width)) / width, 0.0, 1.0));
		}
	}
	return visibility;
}

vec3 ModernCubeFaceDirection(int face, vec2 uv) {
	vec2 s = uv * 2.0 - 1.0;
	if (face == 0) return vec3(1.0, -s.y, -s.x);
	if (face == 1) return vec3(-1.0, -s.y, s.x);
	if (face == 2) return vec3(s.x, 1.0, s.y);
	if (face == 3) return vec3(s.x, -1.0, -s.y);
	if (face == 4) return vec3(s.x, -s.y, 1.0);
	return vec3(-s.x, -s.y, -1.0);
}

// The stored depth along a world direction; snapped returns the direction of the texel read.
vec4 ModernShadowPointTexel(ModernClusterShadowDescriptor d, vec3 direction, bool current, out vec3 snapped) {
	snapped = direction;
	if (!current) {
		return textureLod(uModernPointShadowAtlas, direction, 0.0);
	}
	vec2 uv;
	int face = ModernCubeFace(direction, uv);
	int columns = max(int(ModernRound(d.projection.w)), 1);
	int tile = int(ModernRound(d.projection.z)) + face;
	ivec2 atlas = textureSize(uModernCurrentPointShadowAtlas, 0);
	int faceSize = max(atlas.x / columns, 1);
	ivec2 inFace = clamp(ivec2(floor(uv * float(faceSize))), ivec2(0), ivec2(faceSize - 1));
	ivec2 at = ivec2(tile % columns, tile / columns) * faceSize + inFace;
	snapped = normalize(ModernCubeFaceDirection(face, (vec2(inFace) + 0.5) / float(faceSize)));
	return texelFetch(uModernCurrentPointShadowAtlas, at, 0);
}

float ModernShadowPointDecode(vec4 t) {
	return uModernShadowSamplerState.z > 0.5 ? t.r : t.r + t.g / 255.0;
}

float ModernShadowPointVisibility(ModernClusterShadowDescriptor d, ModernClusterLightRecord light, vec3 p, vec3 gn) {
	vec3 lightPosition = light.positionRadius.xyz;
	float farDistance = max(d.projection.x, 1.0);
	vec3 toReceiver = p - lightPosition;
	float distanceToLight = length(toReceiver);
	if (!(distanceToLight > 0.00001 && distanceToLight < farDistance)) {
		return 1.0;
	}
	vec3 L = -toReceiver / distanceToLight;
	float cosA = clamp(dot(gn, L), 0.0, 1.0);
	float sinA = sqrt(1.0 - cosA * cosA);
	vec3 q = p + gn * (d.projection.y * d.freshness.w * distanceToLight * sinA);
	vec3 ray = q - lightPosition;
	float depth = length(ray) / farDistance;
	if (!(depth > 0.0 && depth < 1.0)) {
		depth = 1.0;
	}
	bool current = ModernShadowFlag(d.policy.z, MODERN_SHADOW_FLAG_CURRENT_FRAME_MAP);
	vec3 direction = ModernClusterToWorldDirection(ray);
	vec3 snapped;
	float stored = ModernShadowPointDecode(ModernShadowPointTexel(d, direction, current, snapped));
	vec3 worldNormal = ModernClusterToWorldDirection(gn);
	float facing = dot(worldNormal, snapped);
	if (abs(facing) > 0.05) {
		// Depth of the receiver's plane along the texel's ray.
		float planeDepth = dot(gn, ray) / (facing * farDistance);
		if (planeDepth > 0.0 && planeDepth < 1.0) {
			depth = planeDepth;
		}
	}
	float cosB = clamp(dot(gn, L), MODERN_SHADOW_BIAS_MIN_LIGHT_COS, 1.0);
	float sinB = sqrt(1.0 - cosB * cosB);
	float slope = min(sinB / cosB, MODERN_SHADOW_BIAS_MAX_SLOPE);
	float bias = max(max(d.bias.x + d.bias.y * sinB, 0.0), max(d.texelDepthBias.x, 0.0) * (1.0 + slope));
	bool compare = ModernRound(d.policy.w) != float(MODERN_SHADOW_COMPARE_NONE);
	float visibility = !compare || depth - bias <= stored ? 1.0 : 0.0;
	float filterRadius = d.layoutInfo.z;
	if (filterRadius > 0.0) {
		vec3 up = abs(direction.z) >= 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0);
		vec3 tangent = normalize(cross(up, direction));
		vec3 bitangent = cross(direction, tangent);
		float cubeWidth = float(max(textureSize(uModernPointShadowAtlas, 0).x, 1));
		float scale = filterRadius * (current ? d.projection.y : max(d.projection.y, 2.0 / cubeWidth));
		for (int i = 0; i < 4; i++) {
			vec2 o = vec2((i & 1) == 0 ? -0.5 : 0.5, i < 2 ? -0.5 : 0.5);
			vec3 tap = normalize(direction + (tangent * o.x + bitangent * o.y) * scale);
			vec3 unused;
			float s = ModernShadowPointDecode(ModernShadowPointTexel(d, tap, current, unused));
			visibility += !compare || depth - bias <= s ? 1.0 : 0.0;
		}
		visibility *= 0.2;
	}
	if (ModernShadowFlag(d.policy.z, MODERN_SHADOW_FLAG_TRANSLUCENT) && uModernShadowResourceState.w >= 0.5) {
		visibility *= ModernShadowPointMoments(direction, depth);
	}
	return visibility;
}

float ModernClusterShadowVisibility(ModernClusterLightRecord light, vec3 p, vec3 geometricNormal) {
#if MODERN_SPEC_NO_SHADOWS
	return 1.0;
#endif
	float policy = ModernRound(light.flags.w);
	if (policy != float(MODERN_SHADOW_POLICY_MAPPED) && policy != float(MODERN_SHADOW_POLICY_CACHE_REUSE)) {
		return 1.0;
	}
	float broken = uModernShadowContractState.x > 0.5 ? 0.0 : 1.0;
	float index = ModernRound(light.flags.z);
	if (index < 0.0) {
		return broken;
	}
	ModernClusterShadowDescriptor d = ModernClusterFetchShadow(index);
	if (d.policy.x < 0.5 || abs(d.freshness.x - uModernShadowContractState.y) > 0.5) {
		return broken;
	}
	float type = ModernRound(d.identity.w);
	bool point = type == float(MODERN_SHADOW_MAP_POINT);
	bool projected = type == float(MODERN_SHADOW_MAP_PROJECTED) || type == float(MODERN_SHADOW_MAP_CASCADE);
	bool atlasReady = point ? uModernShadowResourceState.y >= 0.5 : (projected && uModernShadowResourceState.x >= 0.5);
	if (!atlasReady || ModernShadowFlag(d.policy.z, MODERN_SHADOW_FLAG_RECEIVER_BLOCKED) ||
	    !ModernShadowFlag(d.policy.z, MODERN_SHADOW_FLAG_SAMPLING_READY) || ModernRound(d.policy.x) != policy) {
		return broken;
	}
	bool slot = ModernShadowFlag(d.policy.z, MODERN_SHADOW_FLAG_ATLAS_SLOT) && d.freshness.y > 0.5;
	if (point && slot) {
		return ModernShadowPointVisibility(d, light, p, geometricNormal);
	}
	if (projected && slot && ModernShadowFlag(d.policy.z, MODERN_SHADOW_FLAG_PROJECTED_STATE_READY)) {
		float distanceToLight;
		vec3 L = ModernLightDirection(light, p, distanceToLight);
		return ModernShadowProjectedVisibility(d, p, geometricNormal, L);
	}
	return broken;
}
)glsl";

// The uBakedGrid entries must be filled to match these reads: origin and enable flag in 0, spacing
// and decode exponent in 1, probe counts and output scale in 2, reciprocal atlas size, tile and
// border in 3, distance scale, bias, minimum visibility and sharpness in 4, relocation range in 5,
// and view origin and cap in 6. Tiles lay z slices side by side: with 10 probes along x, cell (3,
// 2, 4) is tile column 43, row 2.
const char modernBakedGridText[] = R"glsl(
#if MODERN_HAS_TEXTURE_TABLE
#define MODERN_BAKED_IRRADIANCE_TEXTURE uMaterialTextures[7]
#define MODERN_BAKED_VISIBILITY_TEXTURE uMaterialTextures[8]
#define MODERN_BAKED_RELOCATION_TEXTURE uMaterialTextures[9]
#else
uniform sampler2D uBakedIrradiance;
uniform sampler2D uBakedVisibility;
uniform sampler2D uBakedRelocation;
#define MODERN_BAKED_IRRADIANCE_TEXTURE uBakedIrradiance
#define MODERN_BAKED_VISIBILITY_TEXTURE uBakedVisibility
#define MODERN_BAKED_RELOCATION_TEXTURE uBakedRelocation
#endif
uniform vec4 uBakedGrid[7];

vec2 ModernBakedOctahedral(vec3 d) {
	vec3 n = d / max(abs(d.x) + abs(d.y) + abs(d.z), 0.0001);
	vec2 v = n.xy;
	if (n.z < 0.0) {
		v = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
	}
	return (v + 1.0) * 0.5;
}

vec2 ModernBakedAtlasUV(ivec3 c, vec2 o) {
	float tile = uBakedGrid[3].z;
	float border = uBakedGrid[3].w;
	float index = float(c.x) + float(c.z) * uBakedGrid[2].x;
	vec2 origin = vec2(index, float(c.y)) * tile;
	return (origin + border * 0.5 + o * (tile - border)) * uBakedGrid[3].xy;
}

float ModernBakedVisibility(ivec3 c, vec3 world, vec3 normal) {
	vec3 counts = uBakedGrid[2].xyz;
	vec2 relocationUV = (vec2(float(c.x) + float(c.z) * counts.x, float(c.y)) + 0.5) / vec2(counts.x * counts.z, counts.y);
	vec3 relocation = (textureLod(MODERN_BAKED_RELOCATION_TEXTURE, relocationUV, 0.0).rgb * 255.0 - 128.0) *
	                  uBakedGrid[5].x / 127.0;
	vec3 offset = world - (uBakedGrid[0].xyz + vec3(c) * uBakedGrid[1].xyz + relocation);
	float len = length(offset);
	vec3 direction = len <= 0.001 ? normal : offset / len;
	vec4 moments = textureLod(MODERN_BAKED_VISIBILITY_TEXTURE, ModernBakedAtlasUV(c, ModernBakedOctahedral(direction)), 0.0);
	if (moments.b <= 0.001) {
		return 1.0;
	}
	float D = uBakedGrid[4].x;
	float mean = moments.r * D;
	float bias = uBakedGrid[4].y * (0.25 + 0.75 * max(dot(normal, -direction), 0.0));
	float delta = max(len - bias, 0.0) - mean;
	if (delta <= 0.0) {
		return 1.0;
	}
	float variance = max(moments.g * D * D - mean * mean, 0.000025 * D * D);
	return clamp(pow(variance / (variance + delta * delta), uBakedGrid[4].w), uBakedGrid[4].z, 1.0);
}

float ModernBakedSRGBDecode(float c) {
	return c < 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

vec4 ModernBakedIrradiance(vec3 viewPosition, vec3 viewNormal, bool pbrReceiver) {
#if MODERN_SPEC_NO_BAKED_GRID
	return vec4(-1.0, -1.0, -1.0, 0.0);
#endif
	if (uBakedGrid[0].w < 0.5) {
		return vec4(-1.0, -1.0, -1.0, 0.0);
	}
	vec3 world = uBakedGrid[6].xyz + ModernClusterToWorld(viewPosition);
	vec3 normal = ModernClusterToWorldDirection(viewNormal);
	vec3 counts = max(uBakedGrid[2].xyz, vec3(1.0));
	vec3 coordinate = clamp((world - uBakedGrid[0].xyz) / max(uBakedGrid[1].xyz, vec3(0.001)), vec3(0.0), counts - 1.0);
	vec3 base = floor(coordinate);
	vec3 fraction = coordinate - base;
	vec3 sum = vec3(0.0);
	float used = 0.0;
	for (int i = 0; i < 8; i++) {
		ivec3 corner = ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
		ivec3 c = ivec3(min(base + vec3(corner), counts - 1.0));
		vec3 t = mix(1.0 - fraction, fraction, vec3(corner));
		float weight = t.x * t.y * t.z;
		vec3 texel = textureLod(MODERN_BAKED_IRRADIANCE_TEXTURE, ModernBakedAtlasUV(c, ModernBakedOctahedral(normal)), 0.0).rgb;
		vec3 color = pow(max(texel, vec3(0.0)), vec3(uBakedGrid[1].w));
		if (color.r + color.g + color.b < 0.0001) {
			continue;
		}
		if (pbrReceiver) {
			color = vec3(ModernBakedSRGBDecode(color.r), ModernBakedSRGBDecode(color.g), ModernBakedSRGBDecode(color.b));
		}
		sum += color * weight * ModernBakedVisibility(c, world, normal);
		used += weight;
	}
	if (used > 0.0 && used < 0.9999) {
		sum /= used;
	}
	return vec4(sum * uBakedGrid[2].w, uBakedGrid[6].w);
}

vec3 ModernBakedClamp(vec3 value, float cap) {
	return ModernBakedClampValue(value, cap);
}
)glsl";

} // namespace

// The helper is prepended here once because ModernPBRIndirectSource calls it, and ModernBakedClamp
// in the grid text does too; defining it again there would be a redefinition in a program holding
// both. A cap of 0 or less means no upper limit, and negative channels become 0: with cap 2, a
// channel of 3 becomes 2 and one of -1 becomes 0.
std::string R_ModernGLShaderText_Lighting() {
	// The baked cap helper is shared by the indirect light and the baked-grid block.
	return std::string("vec3 ModernBakedClampValue(vec3 value, float cap) {\n"
	                   "\treturn max(cap > 0.0 ? min(value, vec3(cap)) : value, vec3(0.0));\n}\n") +
	       modernLightingText;
}

// Append this after the lighting text, whose ModernRound, ModernCubeFace, ModernLightDirection and
// ModernClusterToWorldDirection it calls. The lighting text does not call back into it.
std::string R_ModernGLShaderText_Shadow() { return modernShadowText; }

// This block also needs the lighting text ahead of it, for the world transforms and the cap
// helper. It declares its own three samplers unless MODERN_HAS_TEXTURE_TABLE is set, in which case
// it reads entries 7 to 9 of uMaterialTextures.
std::string R_ModernGLShaderText_BakedGrid() { return modernBakedGridText; }
