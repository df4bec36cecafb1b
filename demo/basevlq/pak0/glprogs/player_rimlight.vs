#version 120
// The rim light's world-space position and normal from the entity's model matrix rows.

uniform vec4 uModelMatrixRow0;
uniform vec4 uModelMatrixRow1;
uniform vec4 uModelMatrixRow2;

varying vec3 vWorldPosition;
varying vec3 vWorldNormal;

void main() {
	gl_Position = ftransform();
	vWorldPosition = vec3(dot(uModelMatrixRow0, gl_Vertex), dot(uModelMatrixRow1, gl_Vertex),
	                      dot(uModelMatrixRow2, gl_Vertex));
	vec4 n = vec4(gl_Normal, 0.0);
	vWorldNormal = vec3(dot(uModelMatrixRow0, n), dot(uModelMatrixRow1, n), dot(uModelMatrixRow2, n));
}
