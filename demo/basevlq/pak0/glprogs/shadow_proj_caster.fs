#version 120
// Projected shadow caster: writes the light's linear depth, offset by the caster's slope factor
// and constant; perforated stages are alpha tested against a fixed or hashed threshold.

uniform vec2 uShadowCasterDepthOffset; // slope factor, constant offset
uniform float uAlphaTestEnabled;
uniform float uAlphaRef;
uniform float uAlphaTestMode; // -1 less, 0 equal, 1 greater
uniform float uAlphaScale;
uniform float uAlphaHashEnabled;
uniform float uAlphaHashStable;
uniform sampler2D uAlphaMap;

varying float vShadowDepth;
varying vec2 vAlphaTexCoord;
varying vec3 vWorldPosition;

float AlphaHash(vec3 seed) {
	return fract(sin(dot(seed, vec3(12.9898, 78.233, 37.719))) * 43758.5453);
}

void main() {
	if (uAlphaTestEnabled > 0.5) {
		float alpha = texture2D(uAlphaMap, vAlphaTexCoord).a * uAlphaScale;
		float reference = uAlphaRef;
		if (uAlphaHashEnabled > 0.5) {
			vec3 seed = uAlphaHashStable > 0.5 ? floor(vWorldPosition * 8.0) : gl_FragCoord.xyz;
			reference = AlphaHash(seed);
		}
		bool keep = uAlphaTestMode < -0.5 ? alpha < reference
		          : (uAlphaTestMode < 0.5 ? abs(alpha - reference) < 0.5 / 255.0 : alpha > reference);
		if (!keep) {
			discard;
		}
	}
	float slope = max(abs(dFdx(vShadowDepth)), abs(dFdy(vShadowDepth)));
	gl_FragDepth = clamp(vShadowDepth + uShadowCasterDepthOffset.x * slope + uShadowCasterDepthOffset.y, 0.0, 1.0);
	gl_FragColor = vec4(1.0);
}
