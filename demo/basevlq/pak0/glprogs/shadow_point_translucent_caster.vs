#version 120
// Point translucent caster: world position for the light distance, both stages' texture
// coordinates and the vertex colour for the opacity of blended stages.

uniform vec4 uModelMatrixRow0;
uniform vec4 uModelMatrixRow1;
uniform vec4 uModelMatrixRow2;
uniform vec4 uAlphaTexCoordS;
uniform vec4 uAlphaTexCoordT;
uniform vec4 uCoverageTexCoordS;
uniform vec4 uCoverageTexCoordT;

varying vec3 vWorldPosition;
varying vec2 vAlphaTexCoord;
varying vec2 vCoverageTexCoord;
varying vec4 vVertexColor;

void main() {
	vec4 position = gl_Vertex;
	gl_Position = gl_ModelViewProjectionMatrix * position;
	vWorldPosition = vec3(dot(uModelMatrixRow0, position), dot(uModelMatrixRow1, position),
	                      dot(uModelMatrixRow2, position));
	vec4 texCoord = vec4(gl_MultiTexCoord0.xy, 0.0, 1.0);
	vAlphaTexCoord = vec2(dot(uAlphaTexCoordS, texCoord), dot(uAlphaTexCoordT, texCoord));
	vCoverageTexCoord = vec2(dot(uCoverageTexCoordS, texCoord), dot(uCoverageTexCoordT, texCoord));
	vVertexColor = gl_Color;
}
