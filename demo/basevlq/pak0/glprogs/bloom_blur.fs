#version 120
// One direction of the bloom level's separable blur: nine taps of a Gaussian (standard deviation
// two taps, weights normalised), the taps blurRadius texels apart along blurAxis.

uniform sampler2D Scene;
uniform vec2 invTexSize; // one texel of the level
uniform vec2 blurAxis;   // (1, 0) or (0, 1)
uniform float blurRadius;

varying vec2 vTexCoord;

void main() {
	vec2 stride = blurAxis * invTexSize * blurRadius;
	vec3 sum = vec3(0.0);
	float total = 0.0;
	for (int i = -4; i <= 4; i++) {
		float weight = exp(-float(i * i) / 8.0);
		sum += weight * texture2D(Scene, vTexCoord + float(i) * stride).rgb;
		total += weight;
	}
	gl_FragColor = vec4(sum / total, 1.0);
}
