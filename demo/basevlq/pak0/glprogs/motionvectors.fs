#version 130
// The velocity image: red and green the motion since the last frame in pixels of the image
// (current window position minus previous), blue the reactive mask, alpha 1 where the surface's own
// motion owns the pixel. Depth testing is off during the pass: a fragment behind what the scene
// drew there is rejected against the scene's depth instead.

uniform sampler2D DepthBuffer;
uniform vec2 viewportSize;
uniform vec4 motionMode;

varying vec4 vCurrentClip;
varying vec4 vPreviousClip;

// Depth values of one surface drawn twice differ by rounding only.
const float DEPTH_BIAS = 0.00002;

vec2 WindowPosition(vec4 clip) {
	float w = abs(clip.w) > 0.000001 ? clip.w : 0.000001;
	return (clip.xy / w * 0.5 + 0.5) * viewportSize;
}

void main() {
	float sceneDepth = texelFetch(DepthBuffer, ivec2(gl_FragCoord.xy), 0).r;
	if (gl_FragCoord.z > sceneDepth + DEPTH_BIAS) {
		discard;
	}
	if (motionMode.x > 1.5) {
		gl_FragColor = vec4(0.0, 0.0, clamp(motionMode.y, 0.0, 1.0), 0.0);
		return;
	}
	vec2 motion = WindowPosition(vCurrentClip) - WindowPosition(vPreviousClip);
	gl_FragColor = vec4(motion, 0.0, 1.0);
}
