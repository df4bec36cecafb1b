#version 120
// Shadow-map overlay. uMode 0 shows the map: the shown part of the projected atlas depth, or the
// point colour cube as its six faces in three columns and two rows (depth as grey; the cube holds
// it as a half float with uPointShadowDepthMode 1, else packed into four bytes). uMode 1 fills with
// uColor; uMode 2 draws the glyph uGlyphCode of the built-in 5 x 7 font in a 6 x 9 cell.
uniform float uMode;
uniform vec4 uColor;
uniform float uPointLight;
uniform float uAtlasDiv;
uniform float uCascadeCount;
uniform float uPassMapped;
uniform float uGlyphCode;
uniform float uPointShadowDepthMode;
uniform sampler2D uShadowAtlasMap;
uniform samplerCube uPointShadowMap;
varying vec2 vTexCoord;

// Per glyph ('/', '0'-'9', '?', 'A'-'Z'): rows 0-3 and rows 4-6, five bits a row, the left column
// in the row's highest bit.
const float font[76] = float[76](
	133153.0, 16904.0,
	708142.0, 14905.0,
	135556.0, 14468.0,
	67118.0, 32004.0,
	69727.0, 14881.0,
	600258.0, 2143.0,
	64031.0, 14881.0,
	999686.0, 14897.0,
	133183.0, 8456.0,
	476718.0, 14897.0,
	509486.0, 12353.0,
	67118.0, 4100.0,
	1033774.0, 17969.0,
	1001022.0, 31281.0,
	541230.0, 14896.0,
	575038.0, 31281.0,
	999967.0, 32272.0,
	999967.0, 16912.0,
	770606.0, 15921.0,
	1033777.0, 17969.0,
	135310.0, 14468.0,
	67655.0, 12866.0,
	807505.0, 18004.0,
	541200.0, 32272.0,
	710513.0, 17969.0,
	714289.0, 17971.0,
	575022.0, 14897.0,
	1001022.0, 16912.0,
	575022.0, 13909.0,
	1001022.0, 18004.0,
	475663.0, 30753.0,
	135327.0, 4228.0,
	575025.0, 14897.0,
	575025.0, 4433.0,
	706097.0, 10933.0,
	141873.0, 17962.0,
	141873.0, 4228.0,
	133183.0, 32264.0);

float GlyphIndex(float code) {
	if (code == 47.0) {
		return 0.0;
	}
	if (code >= 48.0 && code <= 57.0) {
		return code - 47.0;
	}
	if (code == 63.0) {
		return 11.0;
	}
	if (code >= 65.0 && code <= 90.0) {
		return code - 53.0;
	}
	return -1.0;
}

float GlyphBit(float code, vec2 uv) {
	float index = GlyphIndex(floor(code + 0.5));
	float col = floor(clamp(uv.x, 0.0, 0.9999) * 6.0);
	float row = floor(clamp(uv.y, 0.0, 0.9999) * 9.0) - 1.0;
	if (index < 0.0 || col > 4.0 || row < 0.0 || row > 6.0) {
		return 0.0;
	}
	int i = int(index) * 2 + (row < 4.0 ? 0 : 1);
	float bits = font[i];
	float shift = 5.0 * (row < 4.0 ? row : row - 4.0) + (4.0 - col);
	return mod(floor(bits / exp2(shift)), 2.0);
}

float UnpackDepth(vec4 c) {
	return dot(c, vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));
}

vec3 CubeDirection(vec2 uv) {
	vec2 cell = floor(clamp(uv, 0.0, 0.9999) * vec2(3.0, 2.0));
	vec2 f = fract(uv * vec2(3.0, 2.0)) * 2.0 - 1.0;
	float face = cell.x + 3.0 * cell.y;
	if (face < 0.5) {
		return vec3(1.0, -f.y, -f.x);
	}
	if (face < 1.5) {
		return vec3(-1.0, -f.y, f.x);
	}
	if (face < 2.5) {
		return vec3(f.x, 1.0, f.y);
	}
	if (face < 3.5) {
		return vec3(f.x, -1.0, -f.y);
	}
	if (face < 4.5) {
		return vec3(f.x, -f.y, 1.0);
	}
	return vec3(-f.x, -f.y, -1.0);
}

void main() {
	if (uMode > 1.5) {
		gl_FragColor = vec4(uColor.rgb, uColor.a * GlyphBit(uGlyphCode, vTexCoord));
		return;
	}
	if (uMode > 0.5) {
		gl_FragColor = uColor;
		return;
	}
	float depth;
	if (uPointLight > 0.5) {
		vec4 c = textureCube(uPointShadowMap, CubeDirection(vTexCoord));
		depth = uPointShadowDepthMode > 0.5 ? c.r : UnpackDepth(c);
	} else {
		depth = texture2D(uShadowAtlasMap, vTexCoord).r;
	}
	// Near casters dark, open space light.
	float grey = pow(clamp(depth, 0.0, 1.0), 4.0);
	gl_FragColor = vec4(vec3(grey), 1.0) * uColor;
}
