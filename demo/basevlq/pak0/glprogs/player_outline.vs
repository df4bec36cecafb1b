#version 120
// The outline shell: each vertex pushed out along its screen-space normal by the line width in
// pixels (uOutlineParams.x) times the size of a pixel in clip units (uOutlineParams.yz), so the
// line keeps its width at any distance.

uniform vec4 uColor;
uniform vec4 uOutlineParams;

void main() {
	vec4 position = gl_ModelViewProjectionMatrix * gl_Vertex;
	vec2 normal = (gl_ModelViewProjectionMatrix * vec4(gl_Normal, 0.0)).xy;
	float len = length(normal);
	vec2 direction = len > 1e-6 ? normal / len : vec2(0.0);
	position.xy += direction * uOutlineParams.x * uOutlineParams.yz * position.w;
	gl_Position = position;
}
