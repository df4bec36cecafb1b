#version 120
// The CRT look over the finished window. Without curvature and convergence offset each pixel keeps
// its own colour c and becomes mix(c, c * s * m, crtAmount): s is 1 - scanlineStrength on odd
// window rows and 1 on even ones; m keeps the channel of the pixel's column (red, green, blue for
// columns 0, 1, 2 modulo 3) and scales the other two by 1 - maskStrength. Curvature bends the
// picture toward the corners (black beyond them) and adds a faint rolling refresh band; the
// convergence offset pulls red and blue that many pixels apart.

uniform sampler2D Scene;
uniform vec2 invTexSize;           // one texel of the copied window
uniform float crtAmount;           // 0 .. 1
uniform float scanlineStrength;    // 0 .. 1
uniform float maskStrength;        // 0 .. 1
uniform float curvature;           // 0 .. 0.25
uniform float chromaticAberration; // pixels, 0 .. 0.35
uniform float timeSeconds;

varying vec2 vTexCoord;

void main() {
	vec2 uv = vTexCoord;
	float inside = 1.0;
	float band = 1.0;
	if (curvature > 0.0) {
		// The window's centre and extent in texture coordinates: the copy starts at its corner.
		vec2 extent = vec2(1.0);
		vec2 centred = uv / extent * 2.0 - 1.0;
		centred *= 1.0 + curvature * dot(centred, centred);
		uv = (centred * 0.5 + 0.5) * extent;
		inside = step(abs(centred.x), 1.0) * step(abs(centred.y), 1.0);
		band = 1.0 - 0.04 * curvature * smoothstep(0.0, 1.0, fract(uv.y * 0.5 - timeSeconds * 0.25));
	}
	vec2 shift = vec2(chromaticAberration * invTexSize.x, 0.0);
	vec4 centre = texture2D(Scene, uv);
	vec3 colour = vec3(texture2D(Scene, uv + shift).r, centre.g, texture2D(Scene, uv - shift).b);

	vec2 pixel = floor(gl_FragCoord.xy);
	float scan = mod(pixel.y, 2.0) >= 1.0 ? 1.0 - scanlineStrength : 1.0;
	float column = mod(pixel.x, 3.0);
	vec3 keep = vec3(column < 0.5 ? 1.0 : 0.0, column >= 0.5 && column < 1.5 ? 1.0 : 0.0, column >= 1.5 ? 1.0 : 0.0);
	vec3 mask = mix(vec3(1.0 - maskStrength), vec3(1.0), keep);
	vec3 look = colour * scan * mask * band * inside;
	gl_FragColor = vec4(mix(centre.rgb, look, crtAmount), centre.a);
}
