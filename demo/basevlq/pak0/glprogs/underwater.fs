#version 120
// The underwater view over the main scene: a moving refraction warp, a soft focus that grows toward
// the edges (it blurs, never darkens), channel separation toward the edges, a halo around bright
// light, a drifting caustic pattern and particulate, and a depth fog toward the liquid's tint. The
// whole look is mixed into the scene by underwaterAmount.

uniform sampler2D Scene;
uniform sampler2D SceneDepth;
uniform vec2 invTexSize;       // one texel of the scene copy
uniform vec2 texScale;         // the part of the copy the viewport fills
uniform vec2 depthProjection;  // projection [10] and [14]
uniform float underwaterAmount;
uniform vec3 underwaterTint;
uniform vec4 fogParams;        // fog distance, 1 when SceneDepth holds depth, viewport aspect, unused
uniform vec4 effectParams0;    // warp, blur, edge soften, caustics
uniform vec4 effectParams1;    // halo, aberration, particles, unused
uniform float timeSeconds;

varying vec2 vTexCoord;

float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

vec3 scene(vec2 uv) { return texture2D(Scene, clamp(uv, invTexSize * 0.5, texScale - invTexSize * 0.5)).rgb; }

void main() {
	vec2 screen = vTexCoord / texScale; // 0..1 over the viewport
	vec2 centred = screen * 2.0 - 1.0;
	float edge = clamp(dot(centred, centred) * 0.5, 0.0, 1.0);

	vec2 warp = effectParams0.x * vec2(sin(screen.y * 23.0 + timeSeconds * 1.7), cos(screen.x * 19.0 + timeSeconds * 1.3));
	vec2 uv = vTexCoord + warp * texScale;

	float radius = effectParams0.y * (1.0 + effectParams0.z * edge * 3.0);
	vec2 tap = radius * invTexSize;
	vec3 sharp = scene(uv);
	vec3 soft = (sharp * 2.0 + scene(uv + vec2(tap.x, 0.0)) + scene(uv - vec2(tap.x, 0.0)) +
	             scene(uv + vec2(0.0, tap.y)) + scene(uv - vec2(0.0, tap.y))) / 6.0;
	vec3 colour = soft;

	vec2 split = centred * effectParams1.y * edge * 2.0 * invTexSize;
	colour.r = mix(colour.r, scene(uv + split).r, clamp(effectParams1.y, 0.0, 1.0));
	colour.b = mix(colour.b, scene(uv - split).b, clamp(effectParams1.y, 0.0, 1.0));

	vec3 bright = max(soft - vec3(0.7), vec3(0.0));
	colour += bright * effectParams1.x;

	float caustic = sin(screen.x * 31.0 + timeSeconds * 2.1) * sin(screen.y * 27.0 * fogParams.z - timeSeconds * 1.6);
	colour += underwaterTint * effectParams0.w * max(caustic, 0.0);

	vec2 cell = floor(vec2(screen.x * fogParams.z, screen.y + timeSeconds * 0.02) * 90.0);
	float speck = step(0.995, hash(cell)) * effectParams1.z * 0.25;
	colour += vec3(speck);

	float fog = 0.5;
	if (fogParams.y > 0.5) {
		float ndc = texture2D(SceneDepth, clamp(uv, vec2(0.0), texScale)).r * 2.0 - 1.0;
		// Eye distance from the depth: the far plane (no denominator) is as far as it gets.
		float denominator = ndc + depthProjection.x;
		float distance = abs(denominator) > 1e-6 ? depthProjection.y / denominator : 1e30;
		fog = 1.0 - exp(-max(distance, 0.0) / fogParams.x);
	}
	colour = mix(colour * mix(vec3(1.0), underwaterTint, 0.5), underwaterTint, clamp(fog, 0.0, 1.0));
	gl_FragColor = vec4(mix(sharp, colour, underwaterAmount), 1.0);
}
