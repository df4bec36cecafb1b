#version 120
// Shadow-mapped light interaction, point lights: interaction.vfp's lighting times the lit
// fraction of the light's cube, which holds the distance from the light over the far distance.
// VELMOR_POINT_SHADOW_COMPARE (the loader puts it after "#version 130" in place of the first line)
// samples the depth cube with hardware comparison; otherwise the colour cube's distance (a half
// float in red, or packed into RGBA8) is compared here.

uniform sampler2D uBumpMap;
uniform sampler2D uLightFalloffMap;
uniform sampler2D uLightProjectionMap;
uniform sampler2D uDiffuseMap;
uniform sampler2D uSpecularMap;
#ifdef VELMOR_POINT_SHADOW_COMPARE
uniform samplerCubeShadow uPointShadowMap;
#else
uniform samplerCube uPointShadowMap;
#endif

uniform vec4 uDiffuseColor;
uniform vec4 uSpecularColor;
uniform vec4 uGlobalLightOrigin;
uniform float uPointShadowFar;
uniform float uShadowBias;
uniform float uShadowNormalBias;
uniform float uPointShadowTexelDepthBias;
uniform float uPointShadowNormalOffsetWorld;
uniform float uShadowFilterRadius;
uniform float uShadowFilterTaps;
uniform float uShadowFilterMode;
uniform float uShadowDebugMode;
uniform float uShadowReceiverDebugReason;
uniform float uPointShadowTexelScale;
uniform float uPointShadowDepthMode; // 1 half float, 0 packed bytes

varying vec3 vToLight;
varying vec3 vHalfAngle;
varying vec2 vBumpST;
varying vec2 vDiffuseST;
varying vec2 vSpecularST;
varying vec3 vProjection;
varying float vFalloff;
varying vec4 vColor;
varying vec3 vWorldPosition;
varying vec3 vWorldNormal;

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

float LitTap(vec3 direction, float reference) {
#ifdef VELMOR_POINT_SHADOW_COMPARE
	return texture(uPointShadowMap, vec4(direction, reference));
#else
	vec4 stored = textureCube(uPointShadowMap, direction);
	float depth = uPointShadowDepthMode > 0.5 ? stored.r
	            : dot(stored, vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));
	return reference <= depth ? 1.0 : 0.0;
#endif
}

float ShadowTerm(float lightFacing) {
	vec3 normal = normalize(vWorldNormal);
	vec3 toSurface = vWorldPosition - uGlobalLightOrigin.xyz;
	float distance = length(toSurface);
	vec3 position = vWorldPosition + normal * uPointShadowNormalOffsetWorld * distance;
	vec3 direction = position - uGlobalLightOrigin.xyz;
	float far = max(uPointShadowFar, 1.0);
	float bias = uShadowDebugMode == 8.0 ? 0.0
	           : uShadowBias + uShadowNormalBias * (1.0 - lightFacing) + uPointShadowTexelDepthBias;
	float reference = clamp(length(direction) / far - bias, 0.0, 1.0);
	int taps = int(clamp(uShadowFilterTaps, 1.0, 13.0));
	if (uShadowDebugMode == 9.0) {
		taps = 1;
	}
	// The taps spread across the face, a texel of it being about texelScale of the major axis.
	vec3 axis = abs(direction.z) < 0.9 * length(direction) ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
	vec3 u = normalize(cross(direction, axis));
	vec3 v = normalize(cross(direction, u));
	vec3 a = abs(direction);
	float major = max(a.x, max(a.y, a.z));
	float step = uShadowFilterRadius * uPointShadowTexelScale * 0.5 * major;
	float rotate = 0.0;
	if (uShadowFilterMode > 0.5) {
		rotate = fract(sin(dot(floor(vWorldPosition * 4.0), vec3(12.9898, 78.233, 37.719))) * 43758.5453) * 6.2831853;
	}
	float lit = 0.0;
	for (int i = 0; i < 13; i++) {
		if (i >= taps) {
			break;
		}
		vec2 o = TapOffset(i, rotate) * step;
		lit += LitTap(direction + u * o.x + v * o.y, reference);
	}
	return lit / float(taps);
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
