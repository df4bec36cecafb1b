#version 120
// A light's glow: the sprite shape in the light's colour, faded where the captured depth in front of
// it is nearer than the light (occluded), and dimmed by the surface diffuse the capture holds.

uniform sampler2D RT;
uniform sampler2D LightImage;
uniform float distanceScale;
uniform vec3 LightLoc;
uniform vec4 LightColor;
uniform float LightSize;
uniform float LightMinDistance;

varying vec2 vCaptureCoord;
varying vec2 vSpriteCoord;

void main() {
	vec4 capture = texture2D(RT, vCaptureCoord);
	float sceneDepth = capture.r * distanceScale;
	// Nothing captured (the clear) is the far distance.
	if (capture.a <= 0.0) {
		sceneDepth = distanceScale;
	}
	float lightDepth = max(LightMinDistance - LightSize * 0.25, 0.0);
	float visible = clamp((sceneDepth - lightDepth) / max(LightSize * 0.25, 1.0), 0.0, 1.0);
	float shape = texture2D(LightImage, vSpriteCoord).r;
	float near = clamp(1.0 - length(LightLoc) / (distanceScale * 4.0), 0.25, 1.0);
	gl_FragColor = vec4(LightColor.rgb * shape * visible * near * mix(1.0, capture.b, 0.25), 1.0);
}
