#version 120
// Point shadow caster: depth is the distance from the light over the far distance. A colour cube
// gets the same value, as a half float (depth mode 1) or packed into the four bytes of RGBA8.

uniform vec4 uGlobalLightOrigin;
uniform float uPointShadowFar;
uniform float uPointShadowDepthMode; // 1 half float, 0 packed bytes
uniform vec2 uShadowCasterDepthOffset;
// Set while the draw holds only faces turned away from the light: they come nearer by the most
// the receivers take off their own distance, so that a receiver behind them (the corner where a
// room's ceiling meets the far side of a wall) is compared with them as it stands.
uniform float uShadowCasterTurnedAwayOffset;
uniform float uAlphaTestEnabled;
uniform float uAlphaRef;
uniform float uAlphaTestMode;
uniform float uAlphaScale;
uniform float uAlphaHashEnabled;
uniform float uAlphaHashStable;
uniform sampler2D uAlphaMap;

varying vec3 vWorldPosition;
varying vec2 vAlphaTexCoord;

float AlphaHash(vec3 seed) {
	return fract(sin(dot(seed, vec3(12.9898, 78.233, 37.719))) * 43758.5453);
}

vec4 PackDepth(float depth) {
	vec4 bytes = fract(depth * vec4(1.0, 255.0, 65025.0, 16581375.0));
	return bytes - bytes.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0);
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
	float far = max(uPointShadowFar, 1.0);
	float distance = length(vWorldPosition - uGlobalLightOrigin.xyz) / far;
	float slope = max(abs(dFdx(distance)), abs(dFdy(distance)));
	float depth = clamp(distance + uShadowCasterDepthOffset.x * slope + uShadowCasterDepthOffset.y -
	                    uShadowCasterTurnedAwayOffset, 0.0, 1.0);
	gl_FragDepth = depth;
#ifdef VELMOR_POINT_SHADOW_CASTER_DEPTH
	// Receivers compare against the depth cube; the colour cube, when there is one, still gets it.
#endif
	gl_FragColor = uPointShadowDepthMode > 0.5 ? vec4(depth, depth, depth, 1.0) : PackDepth(min(depth, 0.99999994));
}
