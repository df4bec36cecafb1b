#version 120
// The bloom's bright pass: what lies above bloomThreshold, eased in over a soft knee of
// bloomSoftKnee x threshold below it, keeping the colour's hue.

uniform sampler2D Scene;
uniform vec2 invTexSize; // one texel of the scene
uniform float bloomThreshold;
uniform float bloomSoftKnee; // 0 .. 1, relative to the threshold

varying vec2 vTexCoord;

void main() {
	vec3 color = max(texture2D(Scene, vTexCoord).rgb, vec3(0.0));
	float brightness = max(color.r, max(color.g, color.b));
	float knee = bloomThreshold * bloomSoftKnee;
	float soft = clamp(brightness - bloomThreshold + knee, 0.0, 2.0 * knee);
	soft = soft * soft / (4.0 * knee + 0.00001);
	float contribution = max(soft, brightness - bloomThreshold) / max(brightness, 0.00001);
	gl_FragColor = vec4(color * contribution, 1.0);
}
