#version 120
// The scaled scene's present quad: its transform and its texture coordinate, which covers the drawn
// part of the scene texture.

varying vec2 vTexCoord;

void main() {
	gl_Position = ftransform();
	vTexCoord = gl_MultiTexCoord0.xy;
}
