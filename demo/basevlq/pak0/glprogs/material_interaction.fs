#version 120
// Enhanced material interaction. With uStockInteraction 1 it is interaction.vfp's lighting, texel
// for texel; otherwise the normal's XY is scaled, the specular boosted and a fresnel term added at
// grazing view angles, each by the uMaterial* values (1, 1, 0 leave the stock look). uCelParams.x
// bands the diffuse term into uCelParams.y levels (softness w) and, with z set, hardens the
// highlight. An ambient light lights from the renderer's ambient normal cube on unit 5 instead of
// from the light's direction. uFlatDiffuseParams (strength, speed, width, phase) runs the
// flat-diffuse sweep's band over the surface when its width is above 0.

uniform sampler2D uBumpMap;
uniform sampler2D uLightFalloffMap;
uniform sampler2D uLightProjectionMap;
uniform sampler2D uDiffuseMap;
uniform sampler2D uSpecularMap;
uniform samplerCube uAmbientNormalMap;

uniform vec4 uDiffuseColor;
uniform vec4 uSpecularColor;
uniform vec4 uFlatDiffuseParams;
uniform float uMaterialNormalScale;
uniform float uMaterialSpecularBoost;
uniform float uMaterialFresnel;
uniform float uStockInteraction;
uniform float uAmbientLight;
uniform vec4 uCelParams;

varying vec3 vToLight;
varying vec3 vHalfAngle;
varying vec2 vBumpST;
varying vec2 vDiffuseST;
varying vec2 vSpecularST;
varying vec3 vProjection;
varying float vFalloff;
varying vec4 vColor;
varying vec3 vNormal;
varying vec3 vToViewTangent;

// The specular table image of the ARB path (a 256-texel ramp), sampled linearly.
float SpecularTableTexel(float x) {
	float s = max((x / 255.0 - 0.75) * 4.0, 0.0);
	return floor(s * s * 255.0) / 255.0;
}

float SpecularTable(float u) {
	float x = clamp(u * 256.0 - 0.5, 0.0, 255.0);
	float x0 = floor(x);
	return mix(SpecularTableTexel(x0), SpecularTableTexel(min(x0 + 1.0, 255.0)), x - x0);
}

// v banded into the given levels (2..8), as the renderer bands a lighting value: nothing at or
// below 0, v itself from 1 up; softness 0 rounds to the nearest level, between 0 and 1 a smooth
// rise over that fraction of a step around each step's middle.
float CelBand(float v, float bands, float softness) {
	if (!(v > 0.0)) {
		return 0.0;
	}
	if (v >= 1.0) {
		return v;
	}
	float n = clamp(floor(bands + 0.5), 2.0, 8.0) - 1.0;
	float a = v * n;
	if (!(softness > 0.0)) {
		return clamp(floor(a + 0.5), 0.0, n) / n;
	}
	float f = floor(a);
	float s = min(softness, 1.0);
	float lo = 0.5 - s * 0.5;
	float hi = 0.5 + s * 0.5;
	float t = clamp((a - f - lo) / (hi - lo), 0.0, 1.0);
	return clamp((f + t * t * (3.0 - 2.0 * t)) / n, 0.0, 1.0);
}

void main() {
	bool stock = uStockInteraction > 0.5;
	vec4 bump = texture2D(uBumpMap, vBumpST);
	// The normal's x comes through alpha, for plain and RXGB maps alike.
	vec3 n = vec3(bump.a, bump.g, bump.b) * 2.0 - 1.0;
	if (!stock) {
		n.xy *= uMaterialNormalScale;
	}
	n = normalize(n);
	vec3 l = normalize(vToLight);
	vec3 h = normalize(vHalfAngle);

	float lambert = clamp(dot(n, l), 0.0, 1.0);
	if (uAmbientLight > 0.5) {
		// Ambient lights shade by the surface's direction alone, through the ambient cube.
		lambert = textureCube(uAmbientNormalMap, normalize(vNormal)).r;
	}
	// The table is read at texel N.H * 255, as the interaction program reads it.
	float spec = SpecularTable((clamp(dot(n, h), 0.0, 1.0) * 255.0 + 0.5) / 256.0);
	// Cel bands are the surface's own setting, stock look or not.
	bool cel = uCelParams.x > 0.5;
	if (cel) {
		lambert = CelBand(lambert, uCelParams.y, uCelParams.w);
		if (uCelParams.z > 0.5) {
			spec = spec > 0.5 ? 1.0 : 0.0;
		}
	}
	vec4 diffuse = texture2D(uDiffuseMap, vDiffuseST) * uDiffuseColor * lambert;
	if (uFlatDiffuseParams.z > 0.0) {
		// The flat-diffuse sweep: repeating bands uFlatDiffuseParams.z wide (in texture coordinates),
		// brightened by up to .x at their middles, travelling along t by .y bands per cycle of the
		// phase .w.
		float along = fract(vDiffuseST.y / uFlatDiffuseParams.z - uFlatDiffuseParams.w * uFlatDiffuseParams.y);
		diffuse *= 1.0 + uFlatDiffuseParams.x * (1.0 - abs(along * 2.0 - 1.0));
	}
	// The lit fraction weighs the highlight as it weighs the diffuse part.
	float specularScale = 2.0 * lambert;
	if (!stock) {
		float facing = clamp(dot(n, normalize(vToViewTangent)), 0.0, 1.0);
		float fresnel = pow(1.0 - facing, 5.0) * uMaterialFresnel;
		specularScale *= uMaterialSpecularBoost * (1.0 + fresnel);
	}
	vec4 specular = texture2D(uSpecularMap, vSpecularST) * uSpecularColor * spec * specularScale;
	if (uAmbientLight > 0.5) {
		specular = vec4(0.0);
	}
	vec4 light = texture2D(uLightProjectionMap, vProjection.xy / vProjection.z) *
	             texture2D(uLightFalloffMap, vec2(vFalloff, 0.5));
	gl_FragColor = (diffuse + specular) * light * vColor;
}
