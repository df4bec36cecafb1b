#version 120
// Shadow-mapped light interaction, projected lights: the lighting of interaction.vfp (bump,
// diffuse and specular under the light's projection and falloff) with the model-space position
// handed on, so the fragment shader can find it in the light's shadow map.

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
varying vec4 vPosition; // model space
varying vec3 vNormal;   // model space


#ifdef VELMOR_PBR
// What the PBR library reads: texture coordinates, object-space view and light vectors, the light's
// projective coordinates and the vertex colour.
varying vec2 vBumpTexCoord;
varying vec2 vDiffuseTexCoord;
varying vec2 vSpecularTexCoord;
varying vec3 vViewVector;
varying vec3 vLightVector;
varying vec4 vLightFalloffTexCoord;
varying vec4 vLightProjectionTexCoord;
varying vec3 vVertexColor;
// Defined by the PBR vertex library, which follows this text.
void PBRVertexFrame(vec3 normal, vec3 tangent, vec3 bitangent);
#endif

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
	vPosition = position;
	vNormal = attr_Normal;
#ifdef VELMOR_PBR
	vBumpTexCoord = vBumpST;
	vDiffuseTexCoord = vDiffuseST;
	vSpecularTexCoord = vSpecularST;
	vViewVector = toView;
	vLightVector = toLight;
	vLightProjectionTexCoord = vec4(vProjection.xy, 0.0, vProjection.z);
	vLightFalloffTexCoord = vec4(vFalloff, 0.5, 0.0, 1.0);
	vVertexColor = vColor.rgb;
	PBRVertexFrame(attr_Normal, attr_Tangent, attr_Bitangent);
#endif
}
