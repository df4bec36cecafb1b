/*
 * Holds the GLSL that the receivers, the environment program and the emission program have in
 * common, and joins it into complete texts or appends it to a caller's string. The scalar
 * functions come first, then the material access with its optional parallax, then the response to
 * one light, each layer calling the one before. Variants are not separate texts: the #ifdef blocks
 * stay in the library, and the defines handed out beside it decide which branch compiles. The
 * library declares its own PBR uniforms and varyings but expects the host shader to declare the
 * ordinary maps, texture coordinates, light inputs and vertex colour.
 */
#include "renderer/draw/pbr/PBRShaderLibrary.h"

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/draw/PBRReceiverServices.h"
#include "renderer/system/RenderCVars.h"

// Indexed by [parallax][unshadowed]; ReceiverDefines must use the same order. The parallax rows
// require GL_ARB_shader_texture_lod, because texture2DGradARB comes from that extension, and a
// compiler without it rejects the shader. An #extension line has to stand before any token that is
// not a preprocessor directive, so the prologue belongs ahead of all declarations; the defines in
// front of it are allowed.
const char *const glPBRReceiverPrologue[2][2] = {
    {"#define VELMOR_PBR 1\n", "#define VELMOR_PBR 1\n#define VELMOR_PBR_UNSHADOWED 1\n"},
    {"#define VELMOR_PBR 1\n#extension GL_ARB_shader_texture_lod : require\n#define VELMOR_PBR_PARALLAX 1\n"
     "#define VELMOR_TEXTURE_GRAD texture2DGradARB\n",
     "#define VELMOR_PBR 1\n#define VELMOR_PBR_UNSHADOWED 1\n#extension GL_ARB_shader_texture_lod : require\n"
     "#define VELMOR_PBR_PARALLAX 1\n#define VELMOR_TEXTURE_GRAD texture2DGradARB\n"}};

// GLSL 1.10 throughout, so the emission program and the receivers compile it as well as the
// GLSL 1.30 programs. r is perceptual roughness.
const char *const VELMOR_PBR_SCALAR_GLSL = R"glsl(const float PBR_PI = 3.141592653589793;

float PBRClamp(float x, float lo, float hi) {
	return clamp(x, lo, hi);
}

float PBRRoughness(float r) {
	return clamp(r, 0.045, 1.0);
}

float PBRShadingNoV(float x) {
	return clamp(x, 1.0e-4, 1.0);
}

float PBRFilteredRoughness(float r, float variance) {
	float a = PBRRoughness(r);
	a = a * a;
	float kernel = clamp(2.0 * variance, 0.0, 0.18);
	return sqrt(sqrt(clamp(a * a + kernel, 0.0, 1.0)));
}

float PBRSRGBToLinear(float v) {
	float x = clamp(v, 0.0, 1.0);
	return x <= 0.04045 ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4);
}

float PBRLinearToSRGB(float v) {
	float x = clamp(v, 0.0, 1.0);
	return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}

float PBRSRGBToLinearExtended(float v) {
	float x = max(v, 0.0);
	return x <= 0.04045 ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4);
}

float PBRLinearToSRGBExtended(float v) {
	float x = max(v, 0.0);
	return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}

// A classic light's display value as irradiance: a white Lambertian surface under a light of 1
// shows 1.
float PBRClassicLightIrradiance(float d) {
	return PBR_PI * PBRSRGBToLinearExtended(d);
}

float PBRFresnelWeight(float x) {
	float m = 1.0 - clamp(x, 0.0, 1.0);
	float m2 = m * m;
	return m2 * m2 * m;
}

float PBRDistributionGGX(float NoH, float r) {
	float a = PBRRoughness(r);
	a = a * a;
	float n = clamp(NoH, 0.0, 1.0);
	float d = (1.0 - n) * (1.0 + n) + (a * n) * (a * n);
	float k = a / d;
	return k * k / PBR_PI;
}

float PBRVisibilitySmithGGX(float NoV, float NoL, float r) {
	float v = clamp(NoV, 0.0, 1.0);
	float l = clamp(NoL, 0.0, 1.0);
	if (v <= 0.0 || l <= 0.0) {
		return 0.0;
	}
	float a = PBRRoughness(r);
	float a2 = a * a * a * a;
	float lambdaV = l * sqrt(a2 + (1.0 - a2) * v * v);
	float lambdaL = v * sqrt(a2 + (1.0 - a2) * l * l);
	return 0.5 / (lambdaV + lambdaL);
}

// The split-sum scale and bias of GGX under uniform light, fitted over (NoV, roughness).
float PBRSpecularAlbedo(float NoV, float roughness) {
	float r = PBRRoughness(roughness);
	float u = sqrt(clamp(NoV, 0.1, 1.0));
	float c0 = 1.30429459 - 0.93026197 * u + 0.659094632 * u * u;
	float c1 = -4.92084694 + 15.8142557 * u - 11.6078072 * u * u;
	float c2 = 14.91817 - 55.1149101 * u + 44.208828 * u * u;
	float c3 = -15.5533714 + 63.1911125 * u - 55.7175789 * u * u;
	float c4 = 5.33295727 - 24.152729 * u + 22.883503 * u * u;
	return clamp(c0 + r * (c1 + r * (c2 + r * (c3 + r * c4))), 0.3, 1.0);
}

float PBREnergyCompensation(float f0, float A) {
	return 1.0 + clamp(f0, 0.0, 1.0) * (1.0 / clamp(A, 0.3, 1.0) - 1.0);
}

float PBRSpecularBias(float NoV, float roughness) {
	float r = PBRRoughness(roughness);
	float u = sqrt(clamp(NoV, 0.1, 1.0));
	float u2 = u * u;
	float u3 = u2 * u;
	float u4 = u2 * u2;
	float c0 = 1.86122463 - 5.8115519 * u + 6.04423784 * u2 - 2.09929099 * u3 + 0.00579774298 * u4;
	float c1 = -10.18743 + 89.0484333 * u - 235.623025 * u2 + 248.992105 * u3 - 92.3278808 * u4;
	float c2 = 5.56878037 - 249.036709 * u + 878.661836 * u2 - 1056.69664 * u3 + 422.086637 * u4;
	float c3 = 44.7441308 + 190.739295 * u - 1169.02785 * u2 + 1638.08811 * u3 - 705.807224 * u4;
	float c4 = -78.0086265 + 56.2170228 * u + 581.732087 * u2 - 1066.83411 * u3 + 508.070166 * u4;
	float c5 = 36.1835707 - 81.8335126 * u - 60.7151143 * u2 + 237.799529 * u3 - 131.834229 * u4;
	float bias = c0 + r * (c1 + r * (c2 + r * (c3 + r * (c4 + r * c5))));
	return clamp(bias, 0.0, PBRSpecularAlbedo(NoV, roughness));
}

float PBRUniformEnvironmentSpecular(float f0, float NoV, float r) {
	float A = PBRSpecularAlbedo(NoV, r);
	float f = clamp(f0, 0.0, 1.0);
	return (f * A + (1.0 - f) * PBRSpecularBias(NoV, r)) * PBREnergyCompensation(f, A);
}

float PBRSpecularOcclusion(float NoV, float ao, float roughness) {
	float a = clamp(ao, 0.0, 1.0);
	float r = PBRRoughness(roughness);
	float lobe = exp2(-16.0 * r * r - 1.0);
	return clamp(pow(clamp(NoV, 0.0, 1.0) + a, lobe) - 1.0 + a, 0.0, 1.0);
}

float PBRMultiBounceAO(float visibility, float albedo) {
	float v = clamp(visibility, 0.0, 1.0);
	float x = clamp(albedo, 0.0, 1.0);
	float b = ((v * (2.0404 * x - 0.3324) + (0.6417 - 4.7951 * x)) * v + (2.7552 * x + 0.6903)) * v;
	return clamp(b, v, 1.0);
}

float PBRHorizonOcclusion(float RoN) {
	float h = clamp(1.0 + RoN, 0.0, 1.0);
	return h * h;
}

float PBRBoxExitAxis(float p, float r, float e) {
	if (r > 1.0e-6) {
		return (e - p) / r;
	}
	if (r < -1.0e-6) {
		return (-e - p) / r;
	}
	return 3.0e38;
}

float PBRBoxParallaxDistance(vec3 p, vec3 r, vec3 e) {
	if (any(greaterThan(abs(p), e))) {
		return -1.0;
	}
	return min(PBRBoxExitAxis(p.x, r.x, e.x), min(PBRBoxExitAxis(p.y, r.y, e.y), PBRBoxExitAxis(p.z, r.z, e.z)));
}

float PBRBoxInfluence(vec3 p, vec3 e, float blend) {
	vec3 inside = e - abs(p);
	float d = min(inside.x, min(inside.y, inside.z));
	return clamp(d / max(min(e.x, min(e.y, e.z)) * blend, 1.0e-6), 0.0, 1.0);
}
)glsl";

// Needs VelmorParallaxHeight(uv, dx, dy), the packed height at uv.
const char *const VELMOR_PARALLAX_GLSL = R"glsl(
float VelmorParallaxSurface(vec2 uv, vec2 field, vec2 dx, vec2 dy) {
	return VelmorParallaxHeight(uv, dx, dy) * field.x + field.y;
}

float VelmorParallaxFade(vec4 fade, float d) {
	return 1.0 - smoothstep(fade.x, max(fade.y, fade.x + 1.0), d);
}

// The point where the view ray through uv enters the height field: xy the texture offset, z its
// height, w the fade weight. v is the tangent-space vector towards the eye, d its length.
vec4 VelmorParallaxTrace(vec2 uv, vec3 view, float d, vec4 p, vec4 fade, vec2 dx, vec2 dy) {
	float w = VelmorParallaxFade(fade, d);
	vec2 field = p.xy * w;
	if (w <= 0.0 || field.x <= 0.0) {
		return vec4(0.0);
	}
	vec3 v = view * inversesqrt(max(dot(view, view), 1.0e-12));
	vec2 slope = v.xy / max(v.z, 0.02);
	float top = field.x + field.y;
	float bottom = field.y;
	float layers = mix(p.z, max(p.z * 0.25, 4.0), clamp(v.z, 0.0, 1.0));
	layers = max(4.0, floor(layers * mix(1.0, 0.25, clamp(d / max(fade.y, 1.0), 0.0, 1.0)) + 0.5));
	float stepHeight = (top - bottom) / layers;
	float zAbove = top;
	float dAbove = top - VelmorParallaxSurface(uv + slope * top, field, dx, dy);
	float z = top;
	if (dAbove > 0.0) {
		float zBelow = bottom;
		float dBelow = 0.0;
		for (int i = 0; i < 64; i++) {
			if (float(i) >= layers) {
				break;
			}
			float zn = zAbove - stepHeight;
			float dn = zn - VelmorParallaxSurface(uv + slope * zn, field, dx, dy);
			if (dn <= 0.0) {
				zBelow = zn;
				dBelow = dn;
				break;
			}
			zAbove = zn;
			dAbove = dn;
		}
		for (int i = 0; i < 4; i++) {
			float zm = mix(zAbove, zBelow, dAbove / max(dAbove - dBelow, 1.0e-7));
			float dm = zm - VelmorParallaxSurface(uv + slope * zm, field, dx, dy);
			if (dm > 0.0) {
				zAbove = zm;
				dAbove = dm;
			} else {
				zBelow = zm;
				dBelow = dm;
			}
		}
		z = mix(zAbove, zBelow, dAbove / max(dAbove - dBelow, 1.0e-7));
	}
	return vec4(slope * z, z, w);
}

// The light that reaches the hit point through the height field, 1 for unshadowed.
float VelmorParallaxShadow(vec2 uv, vec4 hit, vec3 light, vec4 p, vec2 dx, vec2 dy) {
	if (p.w < 0.5 || hit.w <= 0.0) {
		return 1.0;
	}
	vec3 l = light * inversesqrt(max(dot(light, light), 1.0e-12));
	vec2 field = p.xy * hit.w;
	float rise = (field.x + field.y) - hit.z;
	if (l.z <= 0.0 || rise <= 0.0 || field.x <= 0.0) {
		return 1.0;
	}
	vec2 slope = l.xy / max(l.z, 0.02);
	vec2 origin = uv + hit.xy;
	float occlusion = 0.0;
	for (int i = 1; i <= 12; i++) {
		float along = rise * (float(i) - 0.5) / 12.0;
		float above = VelmorParallaxSurface(origin + slope * along, field, dx, dy) - (hit.z + along);
		occlusion = max(occlusion, above / field.x * (1.0 - float(i) / 13.0));
	}
	return 1.0 - clamp(occlusion * 4.0, 0.0, 1.0);
}
)glsl";

namespace {

// uPBRMaterial holds metallic, roughness, normal strength and occlusion, which also multiply the
// matching maps. uPBRLayout flags which maps exist: packed, metallic, roughness, occlusion.
// uPBRMode holds the normal encoding, display encoding, roughness filtering and the uniform-light
// switch. uPBRTransparent.x scales alpha, and uPBRScreenAO.yz turns a pixel position into a
// texture coordinate. PBRSafeNormalize returns zero for a zero vector instead of dividing by zero,
// but it leaves vectors shorter than 0.0001 below unit length: 0.00001 comes out as 0.1.
const char *const materialDeclarations = R"glsl(
uniform vec4 uPBRMaterial;
uniform vec4 uPBRLayout;
uniform vec4 uPBRMode;
uniform vec4 uPBRTransparent;
uniform vec4 uPBRScreenAO;
uniform sampler2D uPBRMetallicMap;
uniform sampler2D uPBRAOMap;
uniform sampler2D uPBRScreenAOMap;
varying vec3 vPBRTangent0;
varying vec3 vPBRTangent1;
varying vec3 vPBRNormal;

vec3 PBRSafeNormalize(vec3 v) {
	return v * inversesqrt(max(dot(v, v), 1.0e-8));
}
)glsl";

// These globals carry the result of PBRParallaxBegin to every later fetch in the same pixel. The
// height is the alpha of uSpecularMap, so a parallax surface needs its height packed there. It is
// fetched with explicit gradients because the tracing loop calls it after data-dependent branches,
// where implicit derivatives are undefined.
const char *const parallaxState = R"glsl(
#ifdef VELMOR_PBR_PARALLAX
uniform vec4 uPBRParallax;
uniform vec4 uPBRParallaxFade;
bool pbrParallaxActive;
vec4 pbrParallaxHit;
vec2 pbrParallaxOffset;
vec2 pbrBumpDx;
vec2 pbrBumpDy;
vec2 pbrAlbedoDx;
vec2 pbrAlbedoDy;
vec2 pbrDataDx;
vec2 pbrDataDy;

float VelmorParallaxHeight(vec2 uv, vec2 dx, vec2 dy) {
	return VELMOR_TEXTURE_GRAD(uSpecularMap, uv, dx, dy).a;
}
#define VELMOR_PBR_PARALLAX_KERNEL 1
#endif
)glsl";

// One offset, traced along the data map's coordinates, shifts the bump, albedo, data, metallic and
// occlusion maps alike. The first three use gradients taken from the unshifted coordinates, so the
// jumps in the offset at height edges do not disturb their mip selection. PBRParallaxBegin has to
// run before any of these macros, since it gives the globals their first values; when parallax is
// inactive for the surface the offset is zero. The #else branch offers the same names, which lets
// callers use them without an #ifdef of their own.
const char *const parallaxFetch = R"glsl(
#ifdef VELMOR_PBR_PARALLAX
vec3 PBRParallaxTangent(vec3 v) {
	return vec3(dot(v, PBRSafeNormalize(vPBRTangent0)), dot(v, PBRSafeNormalize(vPBRTangent1)),
	            dot(v, PBRSafeNormalize(vPBRNormal)));
}

void PBRParallaxBegin() {
	pbrParallaxOffset = vec2(0.0);
	pbrParallaxHit = vec4(0.0);
	pbrParallaxActive = uPBRParallax.x > 0.0 && uPBRParallax.z > 0.5;
	// Derivatives before any branch: they are undefined in non-uniform control flow.
	pbrBumpDx = dFdx(vBumpTexCoord);
	pbrBumpDy = dFdy(vBumpTexCoord);
	pbrAlbedoDx = dFdx(vDiffuseTexCoord);
	pbrAlbedoDy = dFdy(vDiffuseTexCoord);
	pbrDataDx = dFdx(vSpecularTexCoord);
	pbrDataDy = dFdy(vSpecularTexCoord);
	if (pbrParallaxActive) {
		pbrParallaxHit = VelmorParallaxTrace(vSpecularTexCoord, PBRParallaxTangent(vViewVector), length(vViewVector),
		                                     uPBRParallax, uPBRParallaxFade, pbrDataDx, pbrDataDy);
		pbrParallaxOffset = pbrParallaxHit.xy;
	}
}

vec4 PBRParallaxTexture(sampler2D map, vec2 uv, vec2 dx, vec2 dy) {
	return VELMOR_TEXTURE_GRAD(map, uv + pbrParallaxOffset, dx, dy);
}
#define PBR_PARALLAX_UV(uv) ((uv) + pbrParallaxOffset)
#define PBR_BUMP_TEXTURE(uv) PBRParallaxTexture(uBumpMap, uv, pbrBumpDx, pbrBumpDy)
#define PBR_ALBEDO_TEXTURE(uv) PBRParallaxTexture(uDiffuseMap, uv, pbrAlbedoDx, pbrAlbedoDy)
#define PBR_DATA_TEXTURE(uv) PBRParallaxTexture(uSpecularMap, uv, pbrDataDx, pbrDataDy)
#else
void PBRParallaxBegin() {
}
#define PBR_PARALLAX_UV(uv) (uv)
#define PBR_BUMP_TEXTURE(uv) texture2D(uBumpMap, uv)
#define PBR_ALBEDO_TEXTURE(uv) texture2D(uDiffuseMap, uv)
#define PBR_DATA_TEXTURE(uv) texture2D(uSpecularMap, uv)
#endif
)glsl";

// A two-channel normal rebuilds z: red 0.8 and green 0.5 at strength 1 give (0.6, 0), hence z =
// sqrt(1 - 0.36) = 0.8. A strength that pushes xy past length 1 gives z = 0, not a negative root.
// With the packed layout the separate metallic and roughness flags are ignored, but a separate
// occlusion map still multiplies in. Screen occlusion is combined by minimum, so 0.6 and 0.8 give
// 0.6 and shared darkening is not counted twice. VelmorPBRAlpha is 0 unless uPBRTransparent.x is
// positive.
const char *const materialFunctions = R"glsl(
float VelmorPBRAlpha() {
	if (uPBRTransparent.x > 0.0) {
		return clamp(PBR_ALBEDO_TEXTURE(vDiffuseTexCoord).a * uPBRTransparent.x, 0.0, 1.0);
	}
	return 0.0;
}

// The tangent-space normal: 1 tharn4AGB (x in alpha), 2 tangentRG, 3 tangentXYZ, 0 flat.
vec3 PBRMappedNormal(vec2 uv) {
	float encoding = floor(uPBRMode.x + 0.5);
	if (encoding < 0.5) {
		return vec3(0.0, 0.0, 1.0);
	}
	vec4 t = PBR_BUMP_TEXTURE(uv);
	vec3 m;
	if (encoding > 1.5 && encoding < 2.5) {
		vec2 xy = (t.rg * 2.0 - 1.0) * uPBRMaterial.z;
		m = vec3(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
	} else {
		m = (encoding < 1.5 ? t.agb : t.rgb) * 2.0 - 1.0;
		m.xy *= uPBRMaterial.z;
	}
	float lengthSq = dot(m, m);
	return lengthSq <= 1.0e-8 ? vec3(0.0, 0.0, 1.0) : m * inversesqrt(lengthSq);
}

vec3 PBRObjectNormal(vec2 uv) {
	vec3 m = PBRMappedNormal(uv);
	return PBRSafeNormalize(PBRSafeNormalize(vPBRTangent0) * m.x + PBRSafeNormalize(vPBRTangent1) * m.y +
	                        PBRSafeNormalize(vPBRNormal) * m.z);
}

// (metallic, roughness, ao); roughness unclamped, every user takes it through PBRRoughness.
vec3 PBRMaterialData(vec2 uv) {
	float metallic = uPBRMaterial.x;
	float roughness = uPBRMaterial.y;
	float ao = uPBRMaterial.w;
	if (uPBRLayout.x > 0.5) {
		vec4 orm = PBR_DATA_TEXTURE(uv);
		ao *= orm.r;
		roughness *= orm.g;
		metallic *= orm.b;
	} else {
		if (uPBRLayout.y > 0.5) {
			metallic *= texture2D(uPBRMetallicMap, PBR_PARALLAX_UV(uv)).r;
		}
		if (uPBRLayout.z > 0.5) {
			roughness *= PBR_DATA_TEXTURE(uv).r;
		}
	}
	if (uPBRLayout.w > 0.5) {
		ao *= texture2D(uPBRAOMap, PBR_PARALLAX_UV(uv)).r;
	}
	return vec3(clamp(metallic, 0.0, 1.0), roughness, clamp(ao, 0.0, 1.0));
}

float PBRScreenAO(float ao) {
	if (uPBRScreenAO.x > 0.5) {
		return min(ao, texture2D(uPBRScreenAOMap, gl_FragCoord.xy * uPBRScreenAO.yz).r);
	}
	return ao;
}

vec3 PBRMultiBounceAOColor(float visibility, vec3 albedo) {
	return vec3(PBRMultiBounceAO(visibility, albedo.r), PBRMultiBounceAO(visibility, albedo.g),
	            PBRMultiBounceAO(visibility, albedo.b));
}

vec3 PBREnergyCompensationColor(vec3 f0, float A) {
	return vec3(PBREnergyCompensation(f0.r, A), PBREnergyCompensation(f0.g, A), PBREnergyCompensation(f0.b, A));
}

// The classic frame buffer is display-referred.
vec3 PBRDisplayOutput(vec3 rgb) {
	if (uPBRMode.y < 0.5) {
		return rgb;
	}
	return vec3(PBRLinearToSRGBExtended(rgb.r), PBRLinearToSRGBExtended(rgb.g), PBRLinearToSRGBExtended(rgb.b));
}
)glsl";

// Falloff, projection and colour are multiplied as display values and only then made linear. The
// factor pi in PBRClassicLightIrradiance cancels the division by pi in the diffuse term.
// Derivatives of the normal are taken before the return for surfaces facing away, which would make
// them undefined. NoV is kept above zero because the visibility term returns 0 there; that term
// already contains the 1 / (4 NoL NoV) of the specular formula, so only NoL is multiplied in
// afterwards. The uniform-light branch leaves early and uses neither the light direction nor the
// parallax shadow.
const char *const directLight = R"glsl(
// The response to a light that shines equally from all directions.
vec3 PBRUniformEnvironmentLight(vec3 E, vec3 albedo, float metallic, float r, float ao, vec3 n, vec3 v,
                                vec3 vertexNormal) {
	float NoV = PBRShadingNoV(dot(n, v));
	vec3 f0 = mix(vec3(0.04), albedo, metallic);
	vec3 diffuseColor = albedo * (1.0 - metallic);
	vec3 F = f0 + (max(vec3(1.0 - r), f0) - f0) * PBRFresnelWeight(NoV);
	vec3 specular = vec3(PBRUniformEnvironmentSpecular(f0.r, NoV, r), PBRUniformEnvironmentSpecular(f0.g, NoV, r),
	                     PBRUniformEnvironmentSpecular(f0.b, NoV, r)) *
	                PBRMultiBounceAOColor(PBRSpecularOcclusion(NoV, ao, r), f0) *
	                PBRHorizonOcclusion(dot(reflect(-v, n), PBRSafeNormalize(vertexNormal)));
	vec3 diffuse = (1.0 - F) * diffuseColor * PBRMultiBounceAOColor(ao, diffuseColor);
	return (diffuse + specular) * E / 3.14159265;
}

// One light interaction, display-encoded; shadow is the light's visibility per channel.
vec3 VelmorPBRDirect(vec3 shadow) {
	PBRParallaxBegin();
	vec3 albedo = PBR_ALBEDO_TEXTURE(vDiffuseTexCoord).rgb;
	vec3 data = PBRMaterialData(vSpecularTexCoord);
	float metallic = data.x;
	float ao = data.z;
	vec3 light = texture2DProj(uLightFalloffMap, vLightFalloffTexCoord).rgb *
	             texture2DProj(uLightProjectionMap, vLightProjectionTexCoord).rgb * uDiffuseColor.rgb;
	vec3 radiance = vec3(PBRClassicLightIrradiance(light.r), PBRClassicLightIrradiance(light.g),
	                     PBRClassicLightIrradiance(light.b)) * shadow;
	float roughness = PBRRoughness(data.y);
	vec3 n = PBRObjectNormal(vBumpTexCoord);
	vec3 ndx = dFdx(n);
	vec3 ndy = dFdy(n);
	if (uPBRMode.z > 0.5) {
		roughness = PBRFilteredRoughness(roughness, 0.5 * (dot(ndx, ndx) + dot(ndy, ndy)));
	}
	vec3 v = PBRSafeNormalize(vViewVector);
	if (uPBRMode.w > 0.5) {
		return PBRDisplayOutput(PBRUniformEnvironmentLight(radiance, albedo, metallic, roughness, PBRScreenAO(ao), n, v,
		                                                   vPBRNormal) * vVertexColor);
	}
	vec3 l = PBRSafeNormalize(vLightVector);
	vec3 lv = l + v;
	vec3 h = PBRSafeNormalize(lv);
	float NoL = max(dot(n, l), 0.0);
	float NoV = PBRShadingNoV(dot(n, v));
	float NoH = max(dot(n, h), 0.0);
	float VoH = max(dot(v, h), 0.0);
	if (NoL <= 0.0 || dot(lv, lv) <= 1.0e-8) {
		return vec3(0.0);
	}
	vec3 f0 = mix(vec3(0.04), albedo, metallic);
	vec3 F = f0 + (1.0 - f0) * PBRFresnelWeight(VoH);
	vec3 specular = PBRDistributionGGX(NoH, roughness) * PBRVisibilitySmithGGX(NoV, NoL, roughness) * F *
	                PBREnergyCompensationColor(f0, PBRSpecularAlbedo(NoV, roughness));
	vec3 diffuse = (1.0 - F) * (1.0 - metallic) * albedo / 3.14159265;
	vec3 result = (diffuse + specular) * radiance * NoL * vVertexColor;
#ifdef VELMOR_PBR_PARALLAX
	if (pbrParallaxActive) {
		result *= VelmorParallaxShadow(vSpecularTexCoord, pbrParallaxHit, PBRParallaxTangent(vLightVector), uPBRParallax,
		                               pbrDataDx, pbrDataDy);
	}
#endif
	return PBRDisplayOutput(result);
}
)glsl";

// Makes the tangent perpendicular to the normal and rebuilds the bitangent from both, keeping only
// the sign of the supplied one. With n = (0, 0, 1), t = (1, 0, 0) and a mirrored b = (0, -1, 0),
// the cross product is (0, 1, 0), its dot with b is negative, and the result is flipped to (0, -1,
// 0). Zero-length inputs fall back to fixed axes. If the fallback tangent lies along the normal,
// the cross product vanishes and the supplied bitangent is used instead.
const char *const vertexLibrary = R"glsl(
// Velmor PBR vertex frame
varying vec3 vPBRTangent0;
varying vec3 vPBRTangent1;
varying vec3 vPBRNormal;

void PBRVertexFrame(vec3 normal, vec3 tangent, vec3 bitangent) {
	vec3 n = dot(normal, normal) <= 1.0e-8 ? vec3(0.0, 0.0, 1.0) : normalize(normal);
	vec3 t = dot(tangent, tangent) <= 1.0e-8 ? vec3(1.0, 0.0, 0.0) : normalize(tangent);
	vec3 b = dot(bitangent, bitangent) <= 1.0e-8 ? vec3(0.0, 1.0, 0.0) : normalize(bitangent);
	t = t - n * dot(n, t);
	t = dot(t, t) <= 1.0e-8 ? vec3(1.0, 0.0, 0.0) : normalize(t);
	float handedness = dot(cross(n, t), b) < 0.0 ? -1.0 : 1.0;
	vec3 bt = cross(n, t) * handedness;
	vPBRNormal = n;
	vPBRTangent0 = t;
	vPBRTangent1 = dot(bt, bt) <= 1.0e-8 ? b : normalize(bt);
}
)glsl";

// Stays within GLSL 1.10 like its fragment partner. The two uniforms are the rows of the stage's
// texture matrix; st.w is 1, so their fourth component acts as a translation.
const char *const emissionVertex = R"glsl(#version 110
attribute vec2 attr_TexCoord0;
uniform vec4 uTextureMatrixS;
uniform vec4 uTextureMatrixT;
varying vec2 vTexCoord;

void main() {
	vec4 st = vec4(attr_TexCoord0, 0.0, 1.0);
	vTexCoord = vec2(dot(st, uTextureMatrixS), dot(st, uTextureMatrixT));
	gl_Position = ftransform();
}
)glsl";

// Filled once with the scalar library between its declarations and its main.
std::string BuildEmissionFragment() {
	// The version line must open the text, ahead of the declarations and the scalar library.
	std::string text = "#version 110\nuniform sampler2D uEmissiveMap;\nuniform vec4 uEmissiveColor;\n"
	                   "varying vec2 vTexCoord;\n";
	text += VELMOR_PBR_SCALAR_GLSL;
	// uEmissiveColor.w is a switch, not an alpha: above 0.5 the linear colour is encoded for
	// display. The extended curve keeps values above 1, so the clamped maximum of 65504 encodes to
	// about 107. The written alpha is a constant 1.
	text += R"glsl(
void main() {
	// Half-float targets overflow past 65504: clamp before encoding.
	vec3 radiance = min(texture2D(uEmissiveMap, vTexCoord).rgb * uEmissiveColor.rgb, vec3(65504.0));
	if (uEmissiveColor.w > 0.5) {
		radiance = vec3(PBRLinearToSRGBExtended(radiance.r), PBRLinearToSRGBExtended(radiance.g),
		                PBRLinearToSRGBExtended(radiance.b));
	}
	gl_FragColor = vec4(radiance, 1.0);
}
)glsl";
	return text;
}

} // namespace

void RB_GLPBR_AppendMaterialGLSL(std::string &text) {
	text += materialDeclarations;
	// Defines VelmorParallaxHeight, which the tracing code below calls, so it has to come first.
	text += parallaxState;
	// The guard is needed because without the define VelmorParallaxHeight does not exist and the
	// tracing code would not compile.
	text += "#ifdef VELMOR_PBR_PARALLAX\n";
	// The trace steps down from the top of the height field until the ray is below the surface,
	// then narrows the interval with four interpolated steps. Grazing views get more layers: with
	// a limit of 32, a nearby surface seen head-on gets max(32 * 0.25, 4) = 8 and one seen edge-on
	// gets 32. Distance lowers the count further, to no fewer than 4, while the loop itself stops
	// at 64. The height scale shrinks with the fade weight, so the relief flattens out gradually
	// instead of vanishing at a border.
	text += VELMOR_PARALLAX_GLSL;
	text += "#endif\n";
	// Calls VelmorParallaxTrace and defines the texture macros that the material functions use,
	// hence its place between the two.
	text += parallaxFetch;
	text += materialFunctions;
}

void RB_GLPBR_AppendDirectGLSL(std::string &text) { text += directLight; }

void RB_GLPBR_BuildFragmentLibrary(std::string &text) {
	// Assigns where the two append functions add, so whatever the string held is lost. The leading
	// newline starts the library on a fresh line even if the text in front of it does not end with
	// one.
	text = "\n// Velmor PBR fragment library\n";
	// Roughness is held at 0.045 or more so that GGX stays finite: at NoH = 1 the distribution is
	// 1 / (pi * a * a) with a = r * r, about 77,600 at the floor and a division by zero at r = 0.
	// Filtering widens the lobe where normals vary within a pixel: roughness 0.3 with a variance
	// of 0.02 becomes the fourth root of 0.0081 + 0.04, about 0.47.
	text += VELMOR_PBR_SCALAR_GLSL;
	text += "\n";
	RB_GLPBR_AppendMaterialGLSL(text);
	// The light response calls the material functions and the texture macros, so it can only
	// follow them.
	RB_GLPBR_AppendDirectGLSL(text);
}

const char *RB_GLPBR_EmissionVertexText() { return emissionVertex; }

const char *RB_GLPBR_EmissionFragmentText() {
	// Joined on the first call and kept, so the pointer remains valid and belongs to this
	// function.
	static const std::string text = BuildEmissionFragment();
	return text.c_str();
}

const char *RB_GLPBR_ReceiverDefines(bool unshadowed) {
	// The parallax state is asked for on each call and not cached. A program compiled earlier
	// keeps the prologue it was built with, so a change of that state takes effect only when the
	// receiver is compiled again.
	return glPBRReceiverPrologue[RB_GLPBR_ParallaxCompiled() ? 1 : 0][unshadowed ? 1 : 0];
}

const char *RB_GLPBR_VertexLibrary() { return vertexLibrary; }

const char *RB_GLPBR_FragmentLibrary() {
	// One cached text serves all four receiver variants, because the parallax choice is left to
	// the #ifdef blocks inside it. It therefore does not have to be rebuilt when ReceiverDefines
	// returns a different prologue.
	static const std::string library = [] {
		std::string text;
		RB_GLPBR_BuildFragmentLibrary(text);
		return text;
	}();
	return library.c_str();
}
