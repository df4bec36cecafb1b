#version 120
// The blur's quad: its transform and its texture coordinate.

varying vec2 vTexCoord;

void main() {
	gl_Position = ftransform();
	vTexCoord = gl_MultiTexCoord0.xy;
}
