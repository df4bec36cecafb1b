#version 120
// Soft particles: the particle's own transform (kept invariant with the fixed-function depth), its
// texture coordinate and its vertex colour.

varying vec2 vTexCoord;
varying vec4 vColor;

void main() {
	gl_Position = ftransform();
	vTexCoord = gl_MultiTexCoord0.xy;
	vColor = gl_Color;
}
