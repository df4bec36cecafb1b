#version 120
// Enhanced material interaction: the lighting of interaction.vfp (bump, diffuse and specular under
// the light's projection and falloff) without a shadow map. The fragment shader adds the enhanced
// normal scale, specular boost and fresnel, cel bands and the ambient-light branch.

attribute vec2 attr_TexCoord0;
attribute vec3 attr_Tangent;
attribute vec3 attr_Bitangent;
attribute vec3 attr_Normal;

uniform vec4 uLocalLightOrigin;
uniform vec4 uLocalViewOrigin;
uniform vec4 uLightProjectionS;
uniform vec4 uLightProjectionT;
uniform vec4 uLightProjectionQ;
uniform vec4 uLightFalloffS;
uniform vec4 uBumpMatrixS;
uniform vec4 uBumpMatrixT;
uniform vec4 uDiffuseMatrixS;
uniform vec4 uDiffuseMatrixT;
uniform vec4 uSpecularMatrixS;
uniform vec4 uSpecularMatrixT;
uniform vec2 uVertexColorParams;

varying vec3 vToLight;   // tangent space
varying vec3 vHalfAngle; // tangent space
varying vec2 vBumpST;
varying vec2 vDiffuseST;
varying vec2 vSpecularST;
varying vec3 vProjection; // s, t, q
varying float vFalloff;
varying vec4 vColor;
varying vec3 vNormal;   // model space
varying vec3 vToViewTangent; // tangent space, for the fresnel term

void main() {
	// The fixed-function transform, as the depth fill's, so the equal depth test holds.
	gl_Position = ftransform();
	vec4 position = gl_Vertex;
	vec4 texCoord = vec4(attr_TexCoord0, 0.0, 1.0);
	vec3 toLight = uLocalLightOrigin.xyz - position.xyz;
	vToLight = vec3(dot(attr_Tangent, toLight), dot(attr_Bitangent, toLight), dot(attr_Normal, toLight));
	vec3 toView = uLocalViewOrigin.xyz - position.xyz;
	vec3 halfAngle = normalize(toView) + normalize(toLight);
	vHalfAngle = vec3(dot(attr_Tangent, halfAngle), dot(attr_Bitangent, halfAngle), dot(attr_Normal, halfAngle));
	vBumpST = vec2(dot(texCoord, uBumpMatrixS), dot(texCoord, uBumpMatrixT));
	vDiffuseST = vec2(dot(texCoord, uDiffuseMatrixS), dot(texCoord, uDiffuseMatrixT));
	vSpecularST = vec2(dot(texCoord, uSpecularMatrixS), dot(texCoord, uSpecularMatrixT));
	vProjection = vec3(dot(position, uLightProjectionS), dot(position, uLightProjectionT),
	                   dot(position, uLightProjectionQ));
	vFalloff = dot(position, uLightFalloffS);
	vColor = gl_Color * uVertexColorParams.x + uVertexColorParams.y;
	vNormal = attr_Normal;
	vToViewTangent = vec3(dot(attr_Tangent, toView), dot(attr_Bitangent, toView), dot(attr_Normal, toView));
}
