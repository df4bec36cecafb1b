#version 120
// Projected translucent caster: adds, per colour channel, the absorbed share of the light and its
// first two depth moments into the three moment targets (blended additively): target c (red, green,
// blue) receives (a, a * d, a * d * d, 0) with a the channel's absorbed share and d the light's linear
// depth, the same layout as the point translucent caster's.

uniform vec4 uStageColor;
uniform float uOpacitySourceMode; // 0 colour, 1 alpha, 2 the stage colour alone
uniform float uVertexColorMode;   // 0 ignore, 1 modulate, 2 inverse modulate
uniform vec2 uVertexAlphaParams;  // scale, bias of the vertex alpha
uniform vec4 uCoverageStageColor;
uniform float uCoverageSourceMode; // 0 none, 1 alpha, 2 colour
uniform float uCoverageVertexColorMode;
uniform vec2 uCoverageVertexAlphaParams;
uniform float uCoverageAlphaTestRef;
uniform float uCoverageAlphaTestMode;
uniform float uCoverageAlphaTestEnabled;
uniform float uTranslucentMinAlpha;
uniform sampler2D uAlphaMap;
uniform sampler2D uCoverageMap;

varying float vShadowDepth;
varying vec2 vAlphaTexCoord;
varying vec2 vCoverageTexCoord;
varying vec4 vVertexColor;

vec4 VertexColor(float mode, vec2 alphaParams) {
	vec3 rgb = mode > 1.5 ? vec3(1.0) - vVertexColor.rgb : (mode > 0.5 ? vVertexColor.rgb : vec3(1.0));
	return vec4(rgb, vVertexColor.a * alphaParams.x + alphaParams.y);
}

void main() {
	vec4 texel = texture2D(uAlphaMap, vAlphaTexCoord);
	vec4 colour = uStageColor * VertexColor(uVertexColorMode, uVertexAlphaParams);
	vec3 opacity = uOpacitySourceMode > 1.5 ? colour.rgb * colour.a
	             : (uOpacitySourceMode > 0.5 ? vec3(texel.a * colour.a) : texel.rgb * colour.rgb * colour.a);

	float coverage = 1.0;
	if (uCoverageSourceMode > 0.5) {
		vec4 coverageTexel = texture2D(uCoverageMap, vCoverageTexCoord) * uCoverageStageColor *
		                     VertexColor(uCoverageVertexColorMode, uCoverageVertexAlphaParams);
		coverage = uCoverageSourceMode > 1.5 ? max(max(coverageTexel.r, coverageTexel.g), coverageTexel.b)
		                                     : coverageTexel.a;
		if (uCoverageAlphaTestEnabled > 0.5) {
			bool keep = uCoverageAlphaTestMode < -0.5 ? coverageTexel.a < uCoverageAlphaTestRef
			          : (uCoverageAlphaTestMode < 0.5 ? abs(coverageTexel.a - uCoverageAlphaTestRef) < 0.5 / 255.0
			                                          : coverageTexel.a > uCoverageAlphaTestRef);
			coverage = keep ? coverage : 0.0;
		}
	}
	vec3 absorbed = clamp(opacity * coverage, 0.0, 1.0);
	if (max(max(absorbed.r, absorbed.g), absorbed.b) <= uTranslucentMinAlpha) {
		discard;
	}
	float depth = clamp(vShadowDepth, 0.0, 1.0);
	vec4 moments = vec4(1.0, depth, depth * depth, 0.0);
	gl_FragData[0] = moments * absorbed.r;
	gl_FragData[1] = moments * absorbed.g;
	gl_FragData[2] = moments * absorbed.b;
}
