#version 120
// The blur of the captured scene: a 13-tap disc, sampleDist apart in texture units.

uniform sampler2D Image;
uniform vec2 textureScale;
uniform float sampleDist;

varying vec2 vTexCoord;

void main() {
	vec2 uv = vTexCoord * textureScale;
	vec4 sum = texture2D(Image, uv) * 2.0;
	float total = 2.0;
	for (int i = 0; i < 12; i++) {
		float angle = float(i) * 0.5235988;
		float ring = (i < 6) ? 1.0 : 2.0;
		vec2 offset = vec2(cos(angle), sin(angle)) * sampleDist * ring;
		float weight = ring < 1.5 ? 1.0 : 0.5;
		sum += texture2D(Image, uv + offset) * weight;
		total += weight;
	}
	gl_FragColor = sum / total;
}
