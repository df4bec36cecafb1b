#version 120
// The depth code of the special effects: red holds the eye depth over distanceScale (clamped to
// 1), green the same code's fraction left over at 256 steps; blue and alpha carry the bound image's
// luminance and alpha (white without a diffuse image), which the glow capture reads as the
// surface's diffuse colour.

uniform sampler2D Image;
uniform float distanceScale;

varying vec2 vTexCoord;
varying float vEyeDepth;

void main() {
	vec4 image = texture2D(Image, vTexCoord);
	float code = clamp(vEyeDepth / distanceScale, 0.0, 1.0);
	float fine = fract(code * 256.0);
	float luminance = dot(image.rgb, vec3(0.299, 0.587, 0.114));
	gl_FragColor = vec4(code, fine, luminance, image.a);
}
