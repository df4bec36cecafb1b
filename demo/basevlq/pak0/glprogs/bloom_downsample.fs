#version 120
// One bloom level from the one above: a box of four bilinear taps half a source texel from the
// pixel's centre, so that a source twice the size averages its 2 x 2 texels.

uniform sampler2D Scene;
uniform vec2 invTexSize; // one texel of the source

varying vec2 vTexCoord;

void main() {
	vec2 h = 0.5 * invTexSize;
	vec3 sum = texture2D(Scene, vTexCoord + vec2(-h.x, -h.y)).rgb + texture2D(Scene, vTexCoord + vec2(h.x, -h.y)).rgb +
	           texture2D(Scene, vTexCoord + vec2(-h.x, h.y)).rgb + texture2D(Scene, vTexCoord + vec2(h.x, h.y)).rgb;
	gl_FragColor = vec4(0.25 * sum, 1.0);
}
