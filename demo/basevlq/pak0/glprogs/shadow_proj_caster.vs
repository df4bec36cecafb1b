#version 120
// Projected shadow caster: the projection holds the light's clip planes (x, y and w); the depth
// row comes separately, already in the surface's local space, so depth stays linear over the map.

uniform vec4 uShadowDepthRow;
uniform vec4 uModelMatrixRow0;
uniform vec4 uModelMatrixRow1;
uniform vec4 uModelMatrixRow2;
uniform vec4 uAlphaTexCoordS;
uniform vec4 uAlphaTexCoordT;

varying float vShadowDepth;
varying vec2 vAlphaTexCoord;
varying vec3 vWorldPosition;

void main() {
	vec4 position = gl_Vertex;
	gl_Position = gl_ModelViewProjectionMatrix * position;
	vShadowDepth = dot(uShadowDepthRow, position);
	vec4 texCoord = vec4(gl_MultiTexCoord0.xy, 0.0, 1.0);
	vAlphaTexCoord = vec2(dot(uAlphaTexCoordS, texCoord), dot(uAlphaTexCoordT, texCoord));
	vWorldPosition = vec3(dot(uModelMatrixRow0, position), dot(uModelMatrixRow1, position),
	                      dot(uModelMatrixRow2, position));
}
