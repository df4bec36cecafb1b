#version 130
// Baked grid light on a receiver: the world position, normal and tangents for the fragment's
// grid lookup, the albedo and bump coordinates through their matrix rows, and the vertex colour.

uniform vec4 uBumpMatrixS;
uniform vec4 uBumpMatrixT;
uniform vec4 uDiffuseMatrixS;
uniform vec4 uDiffuseMatrixT;
uniform vec4 uModelMatrixRow0;
uniform vec4 uModelMatrixRow1;
uniform vec4 uModelMatrixRow2;
uniform vec2 uVertexColorParams;

varying vec3 vWorldPosition;
varying vec3 vWorldNormal;
varying vec3 vWorldTangent;
varying vec3 vWorldBitangent;
varying vec2 vDiffuseCoord;
varying vec2 vBumpCoord;
varying vec4 vColor;

vec3 ToWorldDirection(vec3 v) {
	return vec3(dot(uModelMatrixRow0.xyz, v), dot(uModelMatrixRow1.xyz, v), dot(uModelMatrixRow2.xyz, v));
}

void main() {
	gl_Position = ftransform();
	vec4 position = vec4(gl_Vertex.xyz, 1.0);
	vWorldPosition = vec3(dot(uModelMatrixRow0, position), dot(uModelMatrixRow1, position), dot(uModelMatrixRow2, position));
	vWorldNormal = ToWorldDirection(gl_Normal);
	vWorldTangent = ToWorldDirection(gl_MultiTexCoord1.xyz);
	vWorldBitangent = ToWorldDirection(gl_MultiTexCoord2.xyz);
	vec4 st = vec4(gl_MultiTexCoord0.xy, 0.0, 1.0);
	vDiffuseCoord = vec2(dot(uDiffuseMatrixS, st), dot(uDiffuseMatrixT, st));
	vBumpCoord = vec2(dot(uBumpMatrixS, st), dot(uBumpMatrixT, st));
	vColor = gl_Color * uVertexColorParams.x + vec4(uVertexColorParams.y);
}
