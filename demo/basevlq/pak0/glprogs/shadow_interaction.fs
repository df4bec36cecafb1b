#version 120
// Shadow-mapped light interaction, projected lights: interaction.vfp's lighting times the lit
// fraction of the light's depth map. The map is the cascade's rectangle of the atlas; its
// coordinate is the four shadow rows dotted with the position (x and y over w in -1..1, z the
// depth). VELMOR_SHADOW_COMPARE (put after the first line by the loader) samples it with hardware
// comparison; otherwise the raw depth is compared here, which PCSS-lite needs.

uniform sampler2D uBumpMap;
uniform sampler2D uLightFalloffMap;
uniform sampler2D uLightProjectionMap;
uniform sampler2D uDiffuseMap;
uniform sampler2D uSpecularMap;
#ifdef VELMOR_SHADOW_COMPARE
uniform sampler2DShadow uShadowMap;
#else
uniform sampler2D uShadowMap;
#endif

uniform vec4 uDiffuseColor;
uniform vec4 uSpecularColor;
uniform vec4 uShadowRow0[4];
uniform vec4 uShadowRow1[4];
uniform vec4 uShadowRow2[4];
uniform vec4 uShadowRow3[4];
uniform vec4 uShadowAtlasRect[4];
uniform int uShadowCascadeCount;
uniform float uShadowCascadeBlend;
uniform vec2 uShadowTexelSize;
uniform float uShadowBias;
uniform float uShadowNormalBias;
uniform float uShadowTexelDepthBias[4];
uniform float uShadowCascadeBiasScale[4];
uniform float uShadowNormalOffsetWorld[4]; // world units; below 0 a distant light's, per unit of depth
uniform float uShadowFilterRadius;
uniform float uShadowFilterTaps;
uniform float uShadowFilterMode;
uniform float uShadowPCSSLightRadius;
uniform float uShadowPCSSMaxRadius;
uniform float uShadowDebugMode;
uniform float uShadowReceiverDebugReason;

varying vec3 vToLight;
varying vec3 vHalfAngle;
varying vec2 vBumpST;
varying vec2 vDiffuseST;
varying vec2 vSpecularST;
varying vec3 vProjection;
varying float vFalloff;
varying vec4 vColor;
varying vec4 vPosition;
varying vec3 vNormal;

// The specular table image: max(0, (x - 0.75) * 4) squared, 256 bytes, read with linear filtering.
float SpecularTableTexel(float x) {
	float s = max((x / 255.0 - 0.75) * 4.0, 0.0);
	return floor(s * s * 255.0) / 255.0;
}

float SpecularTable(float u) {
	float x = clamp(u * 256.0 - 0.5, 0.0, 255.0);
	float x0 = floor(x);
	return mix(SpecularTableTexel(x0), SpecularTableTexel(min(x0 + 1.0, 255.0)), x - x0);
}

// The tap offsets of the filter, in units of the filter radius: 1, 5, 9 or 13 taps.
vec2 TapOffset(int i, float rotate) {
	vec2 o = vec2(0.0);
	if (i == 1) o = vec2(1.0, 0.0);
	else if (i == 2) o = vec2(-1.0, 0.0);
	else if (i == 3) o = vec2(0.0, 1.0);
	else if (i == 4) o = vec2(0.0, -1.0);
	else if (i == 5) o = vec2(0.7071, 0.7071);
	else if (i == 6) o = vec2(-0.7071, 0.7071);
	else if (i == 7) o = vec2(0.7071, -0.7071);
	else if (i == 8) o = vec2(-0.7071, -0.7071);
	else if (i == 9) o = vec2(0.5, 0.0);
	else if (i == 10) o = vec2(-0.5, 0.0);
	else if (i == 11) o = vec2(0.0, 0.5);
	else if (i == 12) o = vec2(0.0, -0.5);
	float c = cos(rotate);
	float s = sin(rotate);
	return vec2(c * o.x - s * o.y, s * o.x + c * o.y);
}

float RawDepth(vec2 uv) {
#ifdef VELMOR_SHADOW_COMPARE
	return 1.0;
#else
	return texture2D(uShadowMap, uv).r;
#endif
}

float LitTap(vec2 uv, float reference) {
#ifdef VELMOR_SHADOW_COMPARE
	return shadow2D(uShadowMap, vec3(uv, reference)).r;
#else
	return reference <= texture2D(uShadowMap, uv).r ? 1.0 : 0.0;
#endif
}

// The lit fraction at uv within rect, over the taps spread by radius texels.
float Filtered(vec2 uv, vec4 rect, float reference, float radius, int taps, float rotate) {
	vec2 lo = rect.xy + 0.5 * uShadowTexelSize;
	vec2 hi = rect.zw - 0.5 * uShadowTexelSize;
	float lit = 0.0;
	for (int i = 0; i < 13; i++) {
		if (i >= taps) {
			break;
		}
		vec2 p = clamp(uv + TapOffset(i, rotate) * radius * uShadowTexelSize, lo, hi);
		lit += LitTap(p, reference);
	}
	return lit / float(taps);
}

// Cascade c's coordinate (x and y over w in -1..1 inside, z the depth), rectangle and biases.
// The receiver is looked up from a point moved off its surface along the normal by the cascade's
// offset, about a texel, so a surface the light grazes does not shadow itself.
void Cascade(int c, out vec4 coord, out vec4 rect, out float cascadeBias, out float texelBias) {
	vec4 r0 = uShadowRow0[0], r1 = uShadowRow1[0], r2 = uShadowRow2[0], r3 = uShadowRow3[0];
	rect = uShadowAtlasRect[0];
	cascadeBias = uShadowCascadeBiasScale[0];
	texelBias = uShadowTexelDepthBias[0];
	float offset = uShadowNormalOffsetWorld[0];
	if (c == 1) {
		r0 = uShadowRow0[1]; r1 = uShadowRow1[1]; r2 = uShadowRow2[1]; r3 = uShadowRow3[1];
		rect = uShadowAtlasRect[1]; cascadeBias = uShadowCascadeBiasScale[1]; texelBias = uShadowTexelDepthBias[1];
		offset = uShadowNormalOffsetWorld[1];
	} else if (c == 2) {
		r0 = uShadowRow0[2]; r1 = uShadowRow1[2]; r2 = uShadowRow2[2]; r3 = uShadowRow3[2];
		rect = uShadowAtlasRect[2]; cascadeBias = uShadowCascadeBiasScale[2]; texelBias = uShadowTexelDepthBias[2];
		offset = uShadowNormalOffsetWorld[2];
	} else if (c == 3) {
		r0 = uShadowRow0[3]; r1 = uShadowRow1[3]; r2 = uShadowRow2[3]; r3 = uShadowRow3[3];
		rect = uShadowAtlasRect[3]; cascadeBias = uShadowCascadeBiasScale[3]; texelBias = uShadowTexelDepthBias[3];
		offset = uShadowNormalOffsetWorld[3];
	}
	if (offset < 0.0) {
		offset = -offset * max(dot(r3, vPosition), 0.0);
	}
	vec4 position = vPosition + vec4(normalize(vNormal) * offset, 0.0);
	coord = vec4(dot(r0, position), dot(r1, position), dot(r2, position), dot(r3, position));
}

bool Inside(vec4 coord) {
	return coord.w > 0.0 && all(lessThanEqual(abs(coord.xy), vec2(coord.w)));
}

// The lit fraction in one cascade.
float CascadeLit(vec4 coord, vec4 rect, float cascadeBias, float texelBias, float lightFacing) {
	vec2 local = coord.xy / coord.w * 0.5 + 0.5;
	vec2 uv = mix(rect.xy, rect.zw, local);
	float bias = uShadowDebugMode == 8.0 ? 0.0
	           : (uShadowBias + uShadowNormalBias * (1.0 - lightFacing) + texelBias) * max(cascadeBias, 1.0);
	float reference = coord.z - bias;
	int taps = int(clamp(uShadowFilterTaps, 1.0, 13.0));
	float radius = uShadowFilterRadius;
	if (uShadowDebugMode == 9.0) {
		taps = 1;
	}
	float rotate = 0.0;
	if (uShadowFilterMode > 0.5 && uShadowFilterMode < 1.5) {
		// A rotation fixed to the surface, so the pattern does not crawl as the view moves.
		rotate = fract(sin(dot(floor(vPosition.xyz * 4.0), vec3(12.9898, 78.233, 37.719))) * 43758.5453) * 6.2831853;
	}
#ifndef VELMOR_SHADOW_COMPARE
	if (uShadowFilterMode > 1.5) {
		// PCSS-lite: the average blocker depth widens the filter with the distance to the blocker.
		float blockers = 0.0;
		float blockerDepth = 0.0;
		for (int i = 0; i < 9; i++) {
			vec2 p = clamp(uv + TapOffset(i, 0.0) * uShadowPCSSLightRadius * uShadowTexelSize,
			               rect.xy + 0.5 * uShadowTexelSize, rect.zw - 0.5 * uShadowTexelSize);
			float d = RawDepth(p);
			if (d < reference) {
				blockers += 1.0;
				blockerDepth += d;
			}
		}
		if (blockers < 0.5) {
			return 1.0;
		}
		blockerDepth /= blockers;
		float penumbra = (reference - blockerDepth) / max(blockerDepth, 1e-4) * uShadowPCSSLightRadius;
		radius = clamp(max(radius, penumbra), 0.0, max(uShadowPCSSMaxRadius, radius));
	}
#endif
	return Filtered(uv, rect, reference, radius, taps, rotate);
}

// The first cascade holding the point, blended into the next one across the blend band at its
// edge.
float ShadowTerm(float lightFacing) {
	int count = int(clamp(float(uShadowCascadeCount), 1.0, 4.0));
	for (int c = 0; c < 4; c++) {
		if (c >= count) {
			break;
		}
		vec4 coord, rect;
		float cascadeBias, texelBias;
		Cascade(c, coord, rect, cascadeBias, texelBias);
		if (!Inside(coord)) {
			continue;
		}
		float lit = CascadeLit(coord, rect, cascadeBias, texelBias, lightFacing);
		vec2 local = coord.xy / coord.w * 0.5 + 0.5;
		float edge = min(min(local.x, 1.0 - local.x), min(local.y, 1.0 - local.y));
		float band = clamp(uShadowCascadeBlend, 0.0, 0.5);
		if (c + 1 < count && edge < band) {
			vec4 nextCoord, nextRect;
			float nextBias, nextTexelBias;
			Cascade(c + 1, nextCoord, nextRect, nextBias, nextTexelBias);
			if (Inside(nextCoord)) {
				lit = mix(CascadeLit(nextCoord, nextRect, nextBias, nextTexelBias, lightFacing), lit, edge / band);
			}
		}
		return lit;
	}
	return 1.0; // outside the map: the light's projection decides
}


#ifdef VELMOR_PBR
// What the PBR library reads: texture coordinates, object-space view and light vectors, the light's
// projective coordinates and the vertex colour.
varying vec2 vBumpTexCoord;
varying vec2 vDiffuseTexCoord;
varying vec2 vSpecularTexCoord;
varying vec3 vViewVector;
varying vec3 vLightVector;
varying vec4 vLightFalloffTexCoord;
varying vec4 vLightProjectionTexCoord;
varying vec3 vVertexColor;
// Defined by the PBR library, which follows this text.
vec3 VelmorPBRDirect(vec3 shadow);
float VelmorPBRAlpha();
#endif

void main() {
#ifdef VELMOR_PBR
#ifdef VELMOR_PBR_UNSHADOWED
	vec3 pbrShadow = vec3(1.0);
#else
	vec3 pbrShadow = vec3(ShadowTerm(clamp(normalize(vToLight).z, 0.0, 1.0)));
#endif
	gl_FragColor = vec4(VelmorPBRDirect(pbrShadow), VelmorPBRAlpha());
	return;
#endif
	vec4 bump = texture2D(uBumpMap, vBumpST);
	// The normal's x comes through alpha, for plain and RXGB maps alike.
	vec3 n = normalize(vec3(bump.a, bump.g, bump.b) * 2.0 - 1.0);
	vec3 l = normalize(vToLight);
	vec3 h = normalize(vHalfAngle);

	// As the interaction program: the lit fraction scales the diffuse and the highlight alike, and
	// the table is read at texel N.H * 255.
	float lambert = clamp(dot(n, l), 0.0, 1.0);
	vec4 diffuse = texture2D(uDiffuseMap, vDiffuseST) * uDiffuseColor;
	vec4 specular = texture2D(uSpecularMap, vSpecularST) * uSpecularColor * 2.0 *
	                SpecularTable((clamp(dot(n, h), 0.0, 1.0) * 255.0 + 0.5) / 256.0);
	vec4 light = texture2D(uLightProjectionMap, vProjection.xy / vProjection.z) *
	             texture2D(uLightFalloffMap, vec2(vFalloff, 0.5)) * lambert;
	vec4 color = (diffuse + specular) * light * vColor;

	float shadow = ShadowTerm(clamp(l.z, 0.0, 1.0));
	if (uShadowDebugMode == 13.0 || uShadowDebugMode == 14.0) {
		// Receiver eligibility: stock green, wrapped blue, custom GLSL red, generated yellow.
		vec3 reason = uShadowReceiverDebugReason < 0.5 ? vec3(0.0, 1.0, 0.0)
		            : uShadowReceiverDebugReason < 1.5 ? vec3(0.0, 0.0, 1.0)
		            : uShadowReceiverDebugReason < 3.5 ? vec3(1.0, 0.0, 0.0) : vec3(1.0, 1.0, 0.0);
		gl_FragColor = vec4(reason * (uShadowDebugMode == 13.0 ? max(light.rgb, vec3(0.25)) : vec3(1.0)), 1.0);
		return;
	}
	gl_FragColor = color * shadow;
}
