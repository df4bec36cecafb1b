#version 120
// A pass of the retained backdrop's blur: its transform and its texture coordinate.

varying vec2 vTexCoord;

void main() {
	gl_Position = ftransform();
	vTexCoord = gl_MultiTexCoord0.xy;
}
