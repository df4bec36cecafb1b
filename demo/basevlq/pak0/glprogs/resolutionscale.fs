#version 120
// The scaled scene's upscale: the bilinear fetch, sharpened against its four neighbours one scene
// texel away by sharpenAmount (0 leaves the bilinear fetch as it is).

uniform sampler2D Scene;
uniform vec2 invTexSize;     // one texel of the scene texture
uniform vec2 invLowResSize;  // one texel of the drawn scene, as a fraction of its extent
uniform float sharpenAmount; // 0 .. 1.5

varying vec2 vTexCoord;

void main() {
	// The drawn scene fills the lower-left part of the texture: neighbours stay within its texel
	// centres, never on what lies beyond it.
	vec2 lowest = 0.5 * invTexSize;
	vec2 highest = (vec2(1.0) / invLowResSize - vec2(0.5)) * invTexSize;
	vec4 centre = texture2D(Scene, vTexCoord);
	vec3 north = texture2D(Scene, clamp(vTexCoord + vec2(0.0, invTexSize.y), lowest, highest)).rgb;
	vec3 south = texture2D(Scene, clamp(vTexCoord - vec2(0.0, invTexSize.y), lowest, highest)).rgb;
	vec3 east = texture2D(Scene, clamp(vTexCoord + vec2(invTexSize.x, 0.0), lowest, highest)).rgb;
	vec3 west = texture2D(Scene, clamp(vTexCoord - vec2(invTexSize.x, 0.0), lowest, highest)).rgb;
	vec3 detail = 4.0 * centre.rgb - (north + south + east + west);
	gl_FragColor = vec4(max(centre.rgb + 0.25 * sharpenAmount * detail, vec3(0.0)), centre.a);
}
