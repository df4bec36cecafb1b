#version 120
// One direction of the retained backdrop's box blur: the mean of 2r + 1 texels one step apart,
// centred on the pixel, then each colour mixed towards its luma by the saturation (the Filter
// Effects saturate matrix, Rec. 709 weights). The result is opaque: it replaces what lies behind.

uniform sampler2D Source;
uniform vec4 blur; // the step of one texel (x, y), the radius r in texels, the saturation

varying vec2 vTexCoord;

void main() {
	int radius = int(clamp(abs(blur.z), 0.0, 511.0) + 0.5);
	vec3 sum = vec3(0.0);
	for (int i = 0; i < 1023; i++) {
		if (i > 2 * radius) {
			break;
		}
		sum += texture2D(Source, vTexCoord + float(i - radius) * blur.xy).rgb;
	}
	vec3 colour = sum / float(2 * radius + 1);
	float luma = dot(colour, vec3(0.213, 0.715, 0.072));
	gl_FragColor = vec4(mix(vec3(luma), colour, clamp(blur.w, 0.0, 1.0)), 1.0);
}
