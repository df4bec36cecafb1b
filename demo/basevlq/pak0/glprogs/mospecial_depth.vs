#version 120
// The special effects' depth capture: the surface's transform, its eye-space depth and its texture
// coordinate.

varying vec2 vTexCoord;
varying float vEyeDepth;

void main() {
	gl_Position = ftransform();
	vEyeDepth = -(gl_ModelViewMatrix * gl_Vertex).z;
	vTexCoord = gl_MultiTexCoord0.xy;
}
