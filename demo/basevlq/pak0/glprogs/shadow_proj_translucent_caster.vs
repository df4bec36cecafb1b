#version 120
// Projected translucent caster: the projection holds the light's clip planes, the depth row comes
// in the surface's local space (as for the opaque caster); both stages' texture coordinates and the
// vertex colour give the opacity of blended stages.

uniform vec4 uShadowDepthRow;
uniform vec4 uAlphaTexCoordS;
uniform vec4 uAlphaTexCoordT;
uniform vec4 uCoverageTexCoordS;
uniform vec4 uCoverageTexCoordT;

varying float vShadowDepth;
varying vec2 vAlphaTexCoord;
varying vec2 vCoverageTexCoord;
varying vec4 vVertexColor;

void main() {
	vec4 position = gl_Vertex;
	gl_Position = gl_ModelViewProjectionMatrix * position;
	vShadowDepth = dot(uShadowDepthRow, position);
	vec4 texCoord = vec4(gl_MultiTexCoord0.xy, 0.0, 1.0);
	vAlphaTexCoord = vec2(dot(uAlphaTexCoordS, texCoord), dot(uAlphaTexCoordT, texCoord));
	vCoverageTexCoord = vec2(dot(uCoverageTexCoordS, texCoord), dot(uCoverageTexCoordT, texCoord));
	vVertexColor = gl_Color;
}
