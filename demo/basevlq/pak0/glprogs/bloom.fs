#version 120
// The scene's high-dynamic-range finish: the scene times the exposure plus the weighted bloom
// levels times bloomIntensity, then, with tone mapping on, a filmic curve to the white point, the
// highlights' desaturation and gamut compression, and lift, gamma, gain, contrast, saturation and
// vibrance; or one of the debug views of the value before the curve. A scene the classic path drew
// is display-encoded: it is decoded before and encoded again after (hdrLinearScene 0).
// The engine builds this text with HDR_CASE, HDR_TONE_MAP, HDR_DEBUG_VIEW and HDR_LINEAR_SCENE
// defined to the frame's toneMapEnabled, hdrDebugView and hdrLinearScene: the build then holds that
// case's code alone, where the plain text runs every case's at every pixel on a software rasteriser.

uniform sampler2D Scene;
uniform sampler2D BloomTex0;
uniform sampler2D BloomTex1;
uniform sampler2D BloomTex2;
uniform sampler2D BloomTex3;
uniform sampler2D BloomTex4;
uniform float bloomIntensity;
uniform float bloomEnabled;
uniform float toneMapEnabled;
uniform float hdrExposure;
uniform float hdrWhitePoint;
uniform float hdrLift;
uniform float hdrPostGamma;
uniform float hdrGain;
uniform float hdrVibrance;
uniform float hdrSaturation;
uniform float hdrContrast;
uniform float hdrHighlightDesaturation;
uniform float hdrGamutCompression;
uniform float hdrDebugView;
uniform float bloomWeight0;
uniform float bloomWeight1;
uniform float bloomWeight2;
uniform float bloomWeight3;
uniform float bloomWeight4;
uniform float hdrLinearScene;

varying vec2 vTexCoord;

const vec3 LUMA = vec3(0.2126, 0.7152, 0.0722);
const float DISPLAY_GAMMA = 2.2;

vec3 Filmic(vec3 x) {
	const float A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
	return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}

void main() {
#ifdef HDR_CASE
	const bool toneMap = HDR_TONE_MAP != 0;
	const int debugView = HDR_DEBUG_VIEW;
	const bool linearScene = HDR_LINEAR_SCENE != 0;
#else
	bool toneMap = toneMapEnabled > 0.5;
	int debugView = hdrDebugView > 1.5 ? 2 : hdrDebugView > 0.5 ? 1 : 0;
	bool linearScene = hdrLinearScene > 0.5;
#endif
	vec4 scene = texture2D(Scene, vTexCoord);
	vec3 color = max(scene.rgb, vec3(0.0));
	if (!linearScene) {
		color = pow(color, vec3(DISPLAY_GAMMA));
	}
	// Every level is read, drawn or not, so that none of the samplers is dropped.
	vec3 bloom = bloomWeight0 * texture2D(BloomTex0, vTexCoord).rgb + bloomWeight1 * texture2D(BloomTex1, vTexCoord).rgb +
	             bloomWeight2 * texture2D(BloomTex2, vTexCoord).rgb + bloomWeight3 * texture2D(BloomTex3, vTexCoord).rgb +
	             bloomWeight4 * texture2D(BloomTex4, vTexCoord).rgb;
	vec3 hdr = color * hdrExposure + max(bloom, vec3(0.0)) * (bloomIntensity * bloomEnabled);

	if (debugView > 0) {
		// Log2 luminance from -4 to +4 stops around 1, as a heat map or as grey.
		float t = clamp((log2(max(dot(hdr, LUMA), 0.0001)) + 4.0) / 8.0, 0.0, 1.0);
		vec3 heat = clamp(vec3(1.5) - abs(vec3(4.0 * t - 3.0, 4.0 * t - 2.0, 4.0 * t - 1.0)), 0.0, 1.0);
		gl_FragColor = vec4(debugView > 1 ? vec3(t) : heat, 1.0);
		return;
	}

	vec3 result = hdr;
	if (toneMap) {
		vec3 mapped = Filmic(hdr) / Filmic(vec3(hdrWhitePoint));
		float luma = dot(mapped, LUMA);
		mapped = mix(mapped, vec3(luma), hdrHighlightDesaturation * smoothstep(0.6, 1.0, luma));
		float peak = max(mapped.r, max(mapped.g, mapped.b));
		if (peak > 1.0) {
			mapped = vec3(luma) + (mapped - vec3(luma)) / (1.0 + hdrGamutCompression * (peak - 1.0));
		}
		mapped = clamp(mapped, 0.0, 1.0);
		mapped = hdrGain * (mapped + hdrLift * (vec3(1.0) - mapped));
		mapped = pow(max(mapped, vec3(0.0)), vec3(1.0 / hdrPostGamma));
		mapped = (mapped - vec3(0.5)) * hdrContrast + vec3(0.5);
		luma = dot(mapped, LUMA);
		mapped = mix(vec3(luma), mapped, hdrSaturation);
		float spread = max(mapped.r, max(mapped.g, mapped.b)) - min(mapped.r, min(mapped.g, mapped.b));
		mapped = mix(vec3(luma), mapped, 1.0 + hdrVibrance * (1.0 - clamp(spread, 0.0, 1.0)));
		result = mapped;
	}
	result = clamp(result, 0.0, 1.0);
	if (!linearScene) {
		result = pow(result, vec3(1.0 / DISPLAY_GAMMA));
	}
	gl_FragColor = vec4(result, scene.a);
}
