#version 120
// The rim light, added over the body: strongest where the surface turns away from the viewer,
// (1 - N.V) ^ power, lifted everywhere by the floor fraction, scaled by the colour's alpha and
// uRimParams.y.

uniform vec4 uViewOrigin;
uniform vec4 uColor;
uniform vec4 uRimParams; // power, intensity, floor, unused

varying vec3 vWorldPosition;
varying vec3 vWorldNormal;

void main() {
	vec3 toViewer = normalize(uViewOrigin.xyz - vWorldPosition);
	float facing = clamp(dot(normalize(vWorldNormal), toViewer), 0.0, 1.0);
	float rim = pow(1.0 - facing, uRimParams.x);
	float strength = mix(rim, 1.0, uRimParams.z) * uRimParams.y * uColor.a;
	gl_FragColor = vec4(uColor.rgb * strength, 1.0);
}
