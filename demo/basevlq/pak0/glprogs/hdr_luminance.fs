#version 120
// One level of the exposure's luminance pyramid: four bilinear taps half a source texel from the
// pixel's centre. From the scene (sourceIsColor 1) each tap's luminance is taken as its log; later
// levels average the logs, so the last level's red holds the log of the scene's log-average.

uniform sampler2D Scene;
uniform vec2 invTexSize; // one texel of the source
uniform float sourceIsColor;

varying vec2 vTexCoord;

float Tap(vec2 uv) {
	vec3 c = texture2D(Scene, uv).rgb;
	if (sourceIsColor > 0.5) {
		return log(max(dot(max(c, vec3(0.0)), vec3(0.2126, 0.7152, 0.0722)), 0.0001));
	}
	return c.r;
}

void main() {
	vec2 h = 0.5 * invTexSize;
	float v = 0.25 * (Tap(vTexCoord + vec2(-h.x, -h.y)) + Tap(vTexCoord + vec2(h.x, -h.y)) +
	                  Tap(vTexCoord + vec2(-h.x, h.y)) + Tap(vTexCoord + vec2(h.x, h.y)));
	gl_FragColor = vec4(v, v, v, 1.0);
}
