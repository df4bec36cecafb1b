#version 120
// Point shadow caster: the model-view holds the cube face's view; the world position goes to the
// fragment shader, which measures its distance from the light. The layered variant, chosen by
// VELMOR_POINT_SHADOW_LAYERED (the loader puts it and its layer extension after the first line),
// sends every face's triangles to the face's layer itself.

uniform vec4 uModelMatrixRow0;
uniform vec4 uModelMatrixRow1;
uniform vec4 uModelMatrixRow2;
uniform vec4 uAlphaTexCoordS;
uniform vec4 uAlphaTexCoordT;
#ifdef VELMOR_POINT_SHADOW_LAYERED
uniform int uPointShadowLayer;
#endif

varying vec3 vWorldPosition;
varying vec2 vAlphaTexCoord;

void main() {
	vec4 position = gl_Vertex;
	gl_Position = gl_ModelViewProjectionMatrix * position;
	vWorldPosition = vec3(dot(uModelMatrixRow0, position), dot(uModelMatrixRow1, position),
	                      dot(uModelMatrixRow2, position));
	vec4 texCoord = vec4(gl_MultiTexCoord0.xy, 0.0, 1.0);
	vAlphaTexCoord = vec2(dot(uAlphaTexCoordS, texCoord), dot(uAlphaTexCoordT, texCoord));
#ifdef VELMOR_POINT_SHADOW_LAYERED
	gl_Layer = uPointShadowLayer;
#endif
}
