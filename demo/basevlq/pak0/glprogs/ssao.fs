#version 130
// Screen-space ambient occlusion from a depth image, drawn in six modes (ssaoMode):
//   0 occlusion and composite in one pass (no occlusion target)
//   1 the indirect field: occlusion in red, 1 in green where the main pass still darkens (classic
//     surfaces), 0 where a native PBR surface took the occlusion through its own ambient term
//   2 composite through the field
//   3 raw occlusion into the occlusion target (full or half resolution)
//   4 composite of the occlusion target
//   5 one direction (blurAxis) of the depth-weighted separable blur of AOField
// Methods (aoInfo.x): 0 obscurance, 1 horizon-based, 2 ground-truth (cosine-weighted horizons with
// a multi-bounce term from aoInfo.z), 3 brute-force reference over a full grid of the disk.
// Depth images are read as plain values; texels are fetched at their centres.
// The engine builds this text once per pass it draws, with SSAO_MODE (and, where they matter,
// SSAO_METHOD, SSAO_MULTIPLY and SSAO_DEBUG) defined to that pass's values: the build then holds that
// pass's code alone, where the plain text runs every mode's at every pixel on a software rasteriser.

uniform sampler2D Scene;
uniform sampler2D DepthBuffer;
uniform sampler2D FinalDepthBuffer;
uniform sampler2D ClassicDepthBuffer;
uniform sampler2D AOField;

uniform vec2 invTexSize;      // one texel of DepthBuffer
uniform vec4 projectionInfo;  // 1 / P[0], 1 / P[5], P[8], P[9]
uniform vec2 depthProjection; // P[10], P[14]
uniform float projectionScale; // pixels per view-space unit at distance 1
uniform float ssaoRadius;
uniform float ssaoBias;
uniform float ssaoIntensity;
uniform float ssaoPower;
uniform float ssaoMaxDistance;
uniform float ssaoSampleCount;
uniform float ssaoDebugView;
uniform float ssaoMode;
uniform vec2 fieldInvSize;
uniform float ssaoMultiply;
uniform vec4 halfInfo; // occlusion width, height, full width, height
uniform vec2 blurAxis;
uniform vec4 aoInfo;   // method, rotation offset, multi-bounce albedo, 0

varying vec2 vTexCoord;

const float FAR_DISTANCE = 65536.0;
const float PI = 3.14159265;
const float GOLDEN_ANGLE = 2.39996323;
// The cosine and sine of the golden angle.
const vec2 GOLDEN_TURN = vec2(-0.73736888, 0.67549029);
const float MAX_RADIUS_PIXELS = 96.0;
// The fade past ssaoMaxDistance is complete this many maximum distances further out.
const float FADE_LENGTH = 3.0;
// At most about half of a disk around a crease lies on the occluding face: the obscurance methods
// count it twice, so that a right-angled crease reads as its occluders' mean cosine.
const float DISK_SCALE = 2.0;
const float BAYER[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);

vec2 DepthSize() { return floor(1.0 / invTexSize + 0.5); }

// The texel holding pixel, clamped to the image.
vec2 Texel(vec2 pixel) { return clamp(floor(pixel), vec2(0.0), DepthSize() - 1.0); }

float ViewDistance(float depth) {
	float denominator = 2.0 * depth - 1.0 + depthProjection.x;
	if (denominator > -1e-7) {
		return FAR_DISTANCE;
	}
	return min(depthProjection.y / denominator, FAR_DISTANCE);
}

// The view-space position of the surface in a texel.
vec3 PositionAt(vec2 texel) {
	vec2 centre = texel + 0.5;
	float z = ViewDistance(texture2D(DepthBuffer, centre * invTexSize).r);
	vec2 ndc = 2.0 * centre * invTexSize - 1.0;
	return vec3((ndc + projectionInfo.zw) * projectionInfo.xy * z, -z);
}

vec3 NormalAt(vec2 texel, vec3 c) {
	vec3 r = PositionAt(Texel(texel + vec2(1.0, 0.0)));
	vec3 l = PositionAt(Texel(texel - vec2(1.0, 0.0)));
	vec3 u = PositionAt(Texel(texel + vec2(0.0, 1.0)));
	vec3 d = PositionAt(Texel(texel - vec2(0.0, 1.0)));
	vec3 dx = abs(r.z - c.z) < abs(c.z - l.z) ? r - c : c - l;
	vec3 dy = abs(u.z - c.z) < abs(c.z - d.z) ? u - c : c - d;
	return normalize(cross(dx, dy));
}

// What one occluder at offset (pixels) from the centre hides: the cosine of its elevation above
// the tangent plane (less the bias), faded out towards the radius.
float Obscurance(vec2 texel, vec2 offset, vec3 c, vec3 n, float radius) {
	vec3 v = PositionAt(Texel(texel + offset)) - c;
	float vv = dot(v, v);
	float falloff = max(0.0, 1.0 - vv / (radius * radius));
	return falloff * max(0.0, dot(v, n) - ssaoBias) * inversesqrt(vv + 1e-4);
}

// The obscurance (0 open, 1 hidden) of the surface in texel; dither in [0, 1).
float Occlusion(vec2 texel, float dither) {
	vec3 c = PositionAt(texel);
	if (-c.z >= FAR_DISTANCE * 0.5) {
		return 0.0;
	}
	vec3 n = NormalAt(texel, c);
	float radius = ssaoRadius;
	float pixels = min(radius * projectionScale / -c.z, MAX_RADIUS_PIXELS);
	if (pixels < 1.0) {
		return 0.0;
	}
#ifdef SSAO_METHOD
	const int method = SSAO_METHOD;
#else
	int method = int(aoInfo.x + 0.5);
#endif
	int count = int(ssaoSampleCount + 0.5);
	float o = 0.0;
	if (method == 0) {
		// Each sample turns the last one's direction by the golden angle, so that a pixel pays for
		// one sine and cosine instead of one per sample.
		float start = (dither + aoInfo.y) * GOLDEN_ANGLE;
		vec2 direction = vec2(cos(start), sin(start));
		for (int i = 0; i < count; i++) {
			float t = (float(i) + 0.5) / float(count);
			o += Obscurance(texel, direction * (pixels * t), c, n, radius);
			direction = vec2(direction.x * GOLDEN_TURN.x - direction.y * GOLDEN_TURN.y,
			                 direction.x * GOLDEN_TURN.y + direction.y * GOLDEN_TURN.x);
		}
		o *= DISK_SCALE / float(count);
	} else if (method == 1 || method == 2) {
		// Four directions for the horizon method, two slices of two sides for the ground truth.
		int steps = max(1, count / 4);
		float spacing = method == 1 ? 0.5 * PI : PI;
		float start = (dither + aoInfo.y) * 0.5 * PI;
		for (int d = 0; d < 4; d++) {
			float angle = start + (method == 1 ? float(d) * 0.5 * PI : float(d / 2) * 0.5 * PI + float(d % 2) * spacing);
			vec2 direction = vec2(cos(angle), sin(angle));
			float horizon = 0.0;
			for (int s = 0; s < steps; s++) {
				float t = (float(s) + 0.5 + 0.5 * dither) / float(steps);
				vec2 offset = direction * max(1.0, pixels * t);
				vec3 v = PositionAt(Texel(texel + offset)) - c;
				float len = sqrt(dot(v, v) + 1e-4);
				float falloff = max(0.0, 1.0 - (len * len) / (radius * radius));
				horizon = max(horizon, falloff * max(0.0, dot(v, n) - ssaoBias) / len);
			}
			horizon = min(horizon, 1.0);
			o += method == 1 ? horizon : 1.0 - sqrt(1.0 - horizon * horizon);
		}
		o *= 0.25;
	} else {
		int grid = count;
		float total = 0.0;
		for (int y = 0; y < grid; y++) {
			for (int x = 0; x < grid; x++) {
				vec2 offset = (vec2(float(x), float(y)) + 0.5) / float(grid) * 2.0 - 1.0;
				if (dot(offset, offset) <= 1.0) {
					o += Obscurance(texel, offset * pixels, c, n, radius);
					total += 1.0;
				}
			}
		}
		o *= DISK_SCALE / max(total, 1.0);
	}
	return min(o, 1.0);
}

// Visibility (1 open) from the obscurance, with the response curve, the multi-bounce term and the
// fade past the maximum distance.
float Visibility(float o, float distance) {
	float visibility = pow(clamp(1.0 - ssaoIntensity * o, 0.0, 1.0), ssaoPower);
	float albedo = aoInfo.z;
	if (albedo > 0.0) {
		float a = 2.0404 * albedo - 0.3324;
		float b = -4.7951 * albedo + 0.6417;
		float c = 2.7552 * albedo + 0.6903;
		visibility = max(visibility, ((visibility * a + b) * visibility + c) * visibility);
	}
	float fade = clamp((distance - ssaoMaxDistance) / (FADE_LENGTH * ssaoMaxDistance), 0.0, 1.0);
	return mix(visibility, 1.0, fade);
}

float Dither(vec2 pixel) {
	ivec2 p = ivec2(pixel) & 3;
	return BAYER[p.y * 4 + p.x] / 16.0;
}

float VisibilityAt(vec2 texel, vec2 ditherPixel) {
	float o = Occlusion(texel, Dither(ditherPixel));
	return Visibility(o, -PositionAt(texel).z);
}

// The full-resolution texel of an occlusion-target pixel.
vec2 FullTexel(vec2 occlusionPixel) {
	return Texel((occlusionPixel + 0.5) * halfInfo.zw / halfInfo.xy);
}

vec4 Blur() {
	vec2 centre = floor(gl_FragCoord.xy);
	vec2 size = halfInfo.xy;
	float z0 = -PositionAt(FullTexel(centre)).z;
	if (z0 >= FAR_DISTANCE * 0.5) {
		return vec4(texture2D(AOField, (centre + 0.5) / size).r, 0.0, 0.0, 1.0);
	}
	float sum = 0.0;
	float total = 0.0;
	for (int k = -4; k <= 4; k++) {
		vec2 pixel = clamp(centre + float(k) * blurAxis, vec2(0.0), size - 1.0);
		float z = -PositionAt(FullTexel(pixel)).z;
		float relative = abs(z - z0) / max(z0, 1e-3);
		float weight = exp(-float(k * k) / 8.0) / (1.0 + 64.0 * relative * relative);
		sum += weight * texture2D(AOField, (pixel + 0.5) / size).r;
		total += weight;
	}
	return vec4(sum / total, 0.0, 0.0, 1.0);
}

// Scene-colour output: multiplicative (blended over the target), the occlusion alone, or a darkened
// copy of Scene.
vec4 Composite(float visibility, vec2 pixel) {
#ifdef SSAO_DEBUG
	const bool debugView = SSAO_DEBUG != 0;
#else
	bool debugView = ssaoDebugView > 0.5;
#endif
#ifdef SSAO_MULTIPLY
	const bool multiply = SSAO_MULTIPLY != 0;
#else
	bool multiply = ssaoMultiply > 0.5;
#endif
	if (debugView) {
		return vec4(vec3(visibility), 1.0);
	}
	if (multiply) {
		return vec4(vec3(visibility), 1.0);
	}
	vec4 scene = texture2D(Scene, pixel / vec2(textureSize(Scene, 0)));
	return vec4(scene.rgb * visibility, scene.a);
}

void main() {
#ifdef SSAO_MODE
	const int mode = SSAO_MODE;
	// Every sampler stays in use, so that each build takes the units every other one does.
	if (textureSize(Scene, 0).x + textureSize(DepthBuffer, 0).x + textureSize(FinalDepthBuffer, 0).x +
	        textureSize(ClassicDepthBuffer, 0).x + textureSize(AOField, 0).x < 0) {
		discard;
	}
#else
	int mode = int(ssaoMode + 0.5);
#endif
	if (mode == 3) {
		vec2 occlusionPixel = floor(gl_FragCoord.xy);
		vec2 texel = FullTexel(occlusionPixel);
		gl_FragColor = vec4(VisibilityAt(texel, occlusionPixel), 0.0, 0.0, 1.0);
		return;
	}
	if (mode == 5) {
		gl_FragColor = Blur();
		return;
	}
	// The passes over the scene: the viewport pixel from the texture coordinate, scaled by the image
	// the quad was scaled by (Scene when it holds the copy, else the depth).
	bool sceneScaled = (mode == 0 && ssaoMultiply < 0.5) || (mode == 2 && ssaoDebugView < 0.5);
	vec2 pixel = sceneScaled ? vTexCoord * vec2(textureSize(Scene, 0)) : vTexCoord / invTexSize;
	vec2 texel = Texel(pixel);
	if (mode == 0) {
		gl_FragColor = Composite(VisibilityAt(texel, texel), pixel);
	} else if (mode == 1) {
		float visibility = texture2D(AOField, (texel + 0.5) / halfInfo.zw).r;
		vec2 uv = (texel + 0.5) * invTexSize;
		float world = texture2D(DepthBuffer, uv).r;
		float seen = texture2D(FinalDepthBuffer, uv).r;
		float classic = texture2D(ClassicDepthBuffer, uv).r;
		// A PBR world surface is what is seen and lies in front of every classic one.
		bool pbr = abs(world - seen) < 1e-6 && world < classic - 1e-6;
		gl_FragColor = vec4(visibility, pbr ? 0.0 : 1.0, 0.0, 1.0);
	} else if (mode == 2) {
		vec4 field = texture2D(AOField, gl_FragCoord.xy * fieldInvSize);
		if (ssaoDebugView > 0.5) {
			gl_FragColor = vec4(vec3(field.r), 1.0);
		} else {
			vec4 scene = texture2D(Scene, pixel / vec2(textureSize(Scene, 0)));
			gl_FragColor = vec4(scene.rgb * mix(1.0, field.r, field.g), scene.a);
		}
	} else {
		float visibility = texture2D(AOField, (texel + 0.5) / halfInfo.zw).r;
		gl_FragColor = Composite(visibility, pixel);
	}
}
