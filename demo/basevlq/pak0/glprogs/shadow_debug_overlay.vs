#version 120
// Shadow-map overlay: quads given in window pixels from the top-left corner.
uniform vec2 uScreenSize;
varying vec2 vTexCoord;

void main() {
	vec2 size = max(uScreenSize, vec2(1.0));
	vec2 ndc = vec2(gl_Vertex.x / size.x * 2.0 - 1.0, 1.0 - gl_Vertex.y / size.y * 2.0);
	gl_Position = vec4(ndc, 0.0, 1.0);
	vTexCoord = gl_MultiTexCoord0.xy;
}
