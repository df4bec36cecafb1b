#version 130
// The baked indirect diffuse light of an area's probe grid on a receiver. The eight probes around
// the world position are blended trilinearly, each weighted by its Chebyshev visibility towards the
// point (never below the floor) and looked up in its octahedral irradiance tile along the normal;
// the gamma-decoded sum times albedo and intensity is added, capped at the largest contribution.
// Fragments whose depth is not the scene's (within the tolerance) get nothing; across a portal the
// light of the two grids is split by the side of the portal plane.
// Debug modes: 1 receiver coverage, 2 irradiance, 3 coverage without depth, 4 albedo, 5 the final
// contribution, 6 the manual depth acceptance (green accepted, red rejected), 7 the sampled depth.

uniform sampler2D uBumpMap;
uniform sampler2D uDiffuseMap;
uniform sampler2D uLightGridAtlas;
uniform sampler2D uLightGridVisibilityAtlas;
uniform sampler2D uLightGridProbeAtlas;
uniform sampler2D uSceneDepth;

uniform vec4 uLightGridOrigin;
uniform vec4 uLightGridSize;
uniform vec4 uLightGridBounds;
uniform vec4 uAtlasInfo;
uniform vec4 uVisibilityInfo;
uniform vec4 uProbeInfo;
uniform vec4 uBlendInfo;
uniform vec4 uPortalPlane;
uniform vec4 uPortalBoundsMin;
uniform vec4 uPortalBoundsMax;
uniform vec4 uDebugInfo;
uniform vec4 uDepthInfo;
uniform vec4 uDepthViewport;
uniform vec4 uColorInfo;
uniform vec4 uDiffuseColor;
uniform vec4 uFlatDiffuseParams;

varying vec3 vWorldPosition;
varying vec3 vWorldNormal;
varying vec3 vWorldTangent;
varying vec3 vWorldBitangent;
varying vec2 vDiffuseCoord;
varying vec2 vBumpCoord;
varying vec4 vColor;

// A unit direction onto [0, 1]^2 by the octahedral map.
vec2 OctahedralUV(vec3 d) {
	d /= max(abs(d.x) + abs(d.y) + abs(d.z), 1e-6);
	vec2 e = d.xy;
	if (d.z < 0.0) {
		e = (1.0 - abs(d.yx)) * vec2(d.x >= 0.0 ? 1.0 : -1.0, d.y >= 0.0 ? 1.0 : -1.0);
	}
	return e * 0.5 + 0.5;
}

// Texture coordinates in a probe's tile: the tile's border halves are kept off the lookup.
vec2 TileUV(vec3 coord, vec2 oct) {
	float tile = uAtlasInfo.z;
	float border = uAtlasInfo.w;
	vec2 origin = vec2((coord.x + coord.z * uLightGridBounds.x) * tile, coord.y * tile);
	return (origin + vec2(border * 0.5) + oct * (tile - border)) * uAtlasInfo.xy;
}

float ProbeVisibility(vec3 coord, vec3 probePosition, vec3 point) {
	vec3 toPoint = point - probePosition;
	float distance = length(toPoint);
	if (distance < 1e-4) {
		return 1.0;
	}
	vec2 moments = texture2D(uLightGridVisibilityAtlas, TileUV(coord, OctahedralUV(toPoint / distance))).rg;
	float mean = moments.x * uVisibilityInfo.x;
	float meanSquared = moments.y * uVisibilityInfo.x * uVisibilityInfo.x;
	if (distance <= mean) {
		return 1.0;
	}
	float variance = max(meanSquared - mean * mean, uVisibilityInfo.w * uVisibilityInfo.w);
	float excess = distance - mean;
	float chebyshev = variance / (variance + excess * excess);
	return pow(chebyshev, uVisibilityInfo.y);
}

vec3 GridIrradiance(vec3 point, vec3 normal) {
	vec3 bounds = max(uLightGridBounds.xyz, vec3(1.0));
	vec3 grid = clamp((point - uLightGridOrigin.xyz) / max(uLightGridSize.xyz, vec3(1e-4)), vec3(0.0), bounds - 1.0);
	vec3 base = min(floor(grid), max(bounds - 2.0, vec3(0.0)));
	vec3 f = clamp(grid - base, 0.0, 1.0);
	vec2 oct = OctahedralUV(normal);
	vec3 sum = vec3(0.0);
	float total = 0.0;
	vec3 plain = vec3(0.0);
	for (int i = 0; i < 8; i++) {
		vec3 corner = vec3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
		vec3 coord = min(base + corner, bounds - 1.0);
		vec3 w3 = mix(1.0 - f, f, corner);
		float trilinear = w3.x * w3.y * w3.z;
		vec3 probePosition = uLightGridOrigin.xyz + coord * uLightGridSize.xyz;
		float weight = trilinear;
		if (uProbeInfo.y > 0.0) {
			vec2 probeUV = vec2((coord.x + coord.z * uLightGridBounds.x + 0.5) / max(bounds.x * bounds.z, 1.0),
			                    (coord.y + 0.5) / bounds.y);
			vec4 probe = texture2D(uLightGridProbeAtlas, probeUV);
			// Each channel holds t x 127 + 128.5 rounded, so 128 is an unmoved probe, 2 and 255 the
			// full range; alpha is 255 in every baked atlas (invalid probes have black tiles instead).
			probePosition += (probe.rgb * 255.0 - 128.0) / 127.0 * uProbeInfo.x;
			weight *= step(0.5, probe.a);
		}
		weight *= max(ProbeVisibility(coord, probePosition, point + normal * uVisibilityInfo.w), uVisibilityInfo.z);
		vec3 irradiance = pow(max(texture2D(uLightGridAtlas, TileUV(coord, oct)).rgb, vec3(0.0)), vec3(uColorInfo.x));
		sum += irradiance * weight;
		total += weight;
		plain += irradiance * trilinear;
	}
	return total > 1e-5 ? sum / total : plain;
}

// The share of this draw's grid: one side of the portal plane for each of the two draws.
float PortalShare(vec3 point) {
	if (uBlendInfo.z <= 0.0 || uBlendInfo.y == 0.0) {
		return 1.0;
	}
	bool inside = all(greaterThanEqual(point, uPortalBoundsMin.xyz)) && all(lessThanEqual(point, uPortalBoundsMax.xyz));
	if (!inside) {
		return uBlendInfo.y < 0.0 ? 1.0 : 0.0;
	}
	float side = dot(uPortalPlane.xyz, point) + uPortalPlane.w;
	return clamp(0.5 + 0.5 * uBlendInfo.y * side / uBlendInfo.z, 0.0, 1.0);
}

void main() {
	int mode = int(uDebugInfo.x + 0.5);
	vec2 depthCoord = (gl_FragCoord.xy - uDepthViewport.xy) * uDepthInfo.xy;
	float sceneDepth = texture2D(uSceneDepth, depthCoord).r;
	bool accepted = uDepthInfo.w <= 0.0 || abs(gl_FragCoord.z - sceneDepth) <= uDepthInfo.z;
	if (mode == 6) {
		gl_FragColor = accepted ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.0, 1.0);
		return;
	}
	if (mode == 7) {
		gl_FragColor = vec4(vec3(sceneDepth), 1.0);
		return;
	}
	if (!accepted) {
		discard;
	}
	if (mode == 1 || mode == 3) {
		gl_FragColor = vec4(uDebugInfo.yzw, 1.0);
		return;
	}

	vec3 bump = texture2D(uBumpMap, vBumpCoord).xyz * 2.0 - 1.0;
	vec3 n = normalize(vWorldNormal);
	vec3 t = vWorldTangent - n * dot(n, vWorldTangent);
	vec3 b = vWorldBitangent - n * dot(n, vWorldBitangent);
	vec3 normal = n;
	if (dot(t, t) > 1e-8 && dot(b, b) > 1e-8) {
		normal = normalize(normalize(t) * bump.x + normalize(b) * bump.y + n * bump.z);
	}

	vec4 albedo = texture2D(uDiffuseMap, vDiffuseCoord) * uDiffuseColor * vColor;
	if (uFlatDiffuseParams.x > 0.0) {
		// The flat-diffuse sweep: a bright band moving up the surface.
		float band = fract(vWorldPosition.z * uFlatDiffuseParams.y * 0.01 - uFlatDiffuseParams.w);
		albedo.rgb *= 1.0 + uFlatDiffuseParams.x * step(band, uFlatDiffuseParams.z * 0.01);
	}
	if (mode == 4) {
		gl_FragColor = vec4(albedo.rgb, 1.0);
		return;
	}
	vec3 irradiance = GridIrradiance(vWorldPosition, normal);
	if (mode == 2) {
		gl_FragColor = vec4(irradiance, 1.0);
		return;
	}
	vec3 contribution = min(albedo.rgb * irradiance * uBlendInfo.x, vec3(uColorInfo.y)) * PortalShare(vWorldPosition);
	gl_FragColor = vec4(contribution, 1.0);
}
