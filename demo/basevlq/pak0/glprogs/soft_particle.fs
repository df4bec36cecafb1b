#version 120
// Soft particles: the particle fades where it meets the opaque scene, over fadeDistance world units
// of view depth between it and the scene behind it. Additive particles fade their colour, blended
// ones their alpha.

uniform vec4 stageColor;
uniform float vertexColorMode;  // 0 stage colour only, 1 modulate, 2 inverse modulate
uniform vec2 depthProjection;   // projection elements 10 and 14
uniform vec2 viewportOrigin;    // window pixels
uniform vec2 invDepthTexSize;
uniform float fadeDistance;
uniform float additiveBlend;
uniform sampler2D ParticleTexture;
uniform sampler2D SceneDepth;

varying vec2 vTexCoord;
varying vec4 vColor;

// The distance in front of the eye of a window depth.
float ViewDepth(float windowDepth) {
	float ndc = windowDepth * 2.0 - 1.0;
	return depthProjection.y / (ndc + depthProjection.x);
}

void main() {
	vec4 vertexColor = vColor;
	if (vertexColorMode > 1.5) {
		vertexColor.rgb = vec3(1.0) - vertexColor.rgb;
	}
	vec4 color = texture2D(ParticleTexture, vTexCoord) * vertexColor * stageColor;
	vec2 depthCoord = (gl_FragCoord.xy - viewportOrigin) * invDepthTexSize;
	float sceneDepth = ViewDepth(texture2D(SceneDepth, depthCoord).r);
	float fragmentDepth = ViewDepth(gl_FragCoord.z);
	float fade = clamp((sceneDepth - fragmentDepth) / fadeDistance, 0.0, 1.0);
	if (additiveBlend > 0.5) {
		color.rgb *= fade;
	} else {
		color.a *= fade;
	}
	gl_FragColor = color;
}
