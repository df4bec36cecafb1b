#version 120
// The blur effect's composite over the scene: where the captured depth code leaves the focus band
// (focus +- 1 / effectRange) the blurred picture shows through; approachPercent of the approach
// colour fades in over it, with a slow scrolling shimmer. The output alpha is the mix amount.

uniform sampler2D Depth;
uniform sampler2D Blur1;
uniform float effectRange;     // at least 0.01
uniform float focus;           // 0 .. 1
uniform float scroll;          // seconds / 4
uniform vec4 approachColor;
uniform float approachPercent; // 0 .. 1

varying vec2 vTexCoord;

void main() {
	float code = texture2D(Depth, vTexCoord).r;
	vec4 blurred = texture2D(Blur1, vTexCoord);
	float defocus = clamp(abs(code - focus) * effectRange, 0.0, 1.0);
	float shimmer = 0.5 + 0.5 * sin((vTexCoord.y + scroll) * 40.0);
	vec3 tint = mix(blurred.rgb, approachColor.rgb, approachPercent * approachColor.a * (0.75 + 0.25 * shimmer));
	float amount = max(defocus, approachPercent * approachColor.a);
	gl_FragColor = vec4(tint, amount);
}
