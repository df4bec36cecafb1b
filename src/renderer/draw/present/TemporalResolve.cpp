/*
 * Blends the current scene with the image accumulated over earlier frames and presents the result
 * in the window. RB_PresentBackendTemporalScene checks the frame, picks the view's history slot,
 * stamps the depth and fills a command; RB_ResolveTemporalPresentation runs that command and
 * records the outcome. The resolve draws object motion, refreshes the entity list, writes one of
 * two history targets and presents it, and a step that fails falls back to a plain spatial
 * present. Slots, depth stamps and the selected shader are globals, so the slot must be selected
 * before the history names are read.
 */
#include "renderer/draw/present/TemporalResolve.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "engine/common/Common.h"
#include "lib/math/Vector.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/Bloom.h"
#include "renderer/draw/post/ColorMappings.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/post/MotionVectors.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/draw/present/ScaledPresent.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

// The references below are bound to this object's members for good. Selecting another slot
// therefore exchanges the contents of the object, and all these names then show the new slot
// without being rebound.
rbTemporalSlotState_s rbTemporalActiveSlotState;
kaImage *(&rbBackendTemporalHistoryImages)[2] = rbTemporalActiveSlotState.historyImages;
kaRenderTexture *(&rbBackendTemporalHistoryTargets)[2] = rbTemporalActiveSlotState.historyTargets;
int32_t &rbBackendTemporalHistoryWidth = rbTemporalActiveSlotState.width;
int32_t &rbBackendTemporalHistoryHeight = rbTemporalActiveSlotState.height;
int32_t &rbBackendTemporalHistoryReadIndex = rbTemporalActiveSlotState.readIndex;
int32_t &rbBackendTemporalHistoryFrame = rbTemporalActiveSlotState.frame;
int32_t &rbBackendTemporalHistoryContextGeneration = rbTemporalActiveSlotState.contextGeneration;
uint32_t &rbBackendTemporalHistoryGeneration = rbTemporalActiveSlotState.historyGeneration;
uint64_t &rbBackendTemporalHistoryViewIdentity = rbTemporalActiveSlotState.viewIdentity;
bool &rbBackendTemporalHistoryValid = rbTemporalActiveSlotState.valid;
kaList<rbMotionBlurEntityHistory_t> &rbTemporalEntityHistory = rbTemporalActiveSlotState.entityHistory;
uint32_t &rbTemporalEntityHistoryGeneration = rbTemporalActiveSlotState.entityHistoryGeneration;
uint64_t &rbTemporalEntityHistoryViewIdentity = rbTemporalActiveSlotState.entityHistoryViewIdentity;
int32_t &rbTemporalEntityHistoryFrame = rbTemporalActiveSlotState.entityHistoryFrame;
int32_t &rbTemporalResolveHistoryWriteFrame = rbTemporalActiveSlotState.writeFrame;
kaRenderTexture *&rbTemporalResolveHistoryWriteTarget = rbTemporalActiveSlotState.writeTarget;
bool &rbTemporalResolveNeedsReprime = rbTemporalActiveSlotState.needsReprime;
uint32_t &rbTemporalResolveRejectedGeneration = rbTemporalActiveSlotState.rejectedGeneration;
// Scratch list for this frame's entities. It is swapped with the active list after collection, so
// both keep their storage in use.
kaList<rbMotionBlurEntityHistory_t> rbTemporalNextEntityHistory;
rbTemporalSlotState_s rbTemporalStoredSlot;
// Says which slot the active state now holds; rbTemporalStoredSlot holds the other one. It must
// change together with SwapSlot, or history would be credited to the wrong view.
int rbTemporalActiveSlot = 0;

// Records which target's depth was resolved in which frame, context and history generation, so
// that the resolve can refuse depth left over from another frame.
rbTemporalDepthStamp_t rbTemporalDepthStamps[TEMPORAL_DEPTH_STAMPS] = {};
int rbTemporalDepthStampReplacement = 0;

// The order must match temporalResolveUniform_e, as locations are looked up by position. The four
// samplers come first because their index is also their texture unit.
const char *const rbTemporalResolveUniformNames[TEMPORAL_RESOLVE_UNIFORMS] = {
    "Scene",
    "DepthBuffer",
    "History",
    "VelocityBuffer",
    "InvSceneSize",
    "OutputSize",
    "CurrentReconstructInfo",
    "PreviousProjectInfo",
    "DepthProjection",
    "CurrentViewOrigin",
    "CurrentViewAxis0",
    "CurrentViewAxis1",
    "CurrentViewAxis2",
    "PreviousViewOrigin",
    "PreviousViewAxis0",
    "PreviousViewAxis1",
    "PreviousViewAxis2",
    "CurrentJitter",
    "TemporalParams",
    "MotionParams",
    "ReactiveRegion0",
    "ReactiveRegion1",
    "ScreenEffects0",
    "ScreenEffects1",
    "PreserveFarDepth",
    "PreviousFromCurrent0",
    "PreviousFromCurrent1",
    "PreviousFromCurrent2",
};
uint32_t rbTemporalResolveProgram = 0;
uint32_t rbTemporalResolveVertexShader = 0;
uint32_t rbTemporalResolveFragmentShader = 0;
int rbTemporalResolveGeneration = -1;
// Location -1 is ignored by the glUniform calls, so unselected entries do no harm if they are set.
int rbTemporalResolveUniforms[TEMPORAL_RESOLVE_UNIFORMS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Uses the fixed-function matrices and texture coordinate 0, so the quad's own setup decides where
// it lands and what the fragment shader gets as its coordinate.
const char *rbTemporalResolveVertexSource = "#version 110\n"
                                            "void main() {\n"
                                            "\tgl_Position = ftransform();\n"
                                            "\tgl_TexCoord[0] = gl_MultiTexCoord0;\n"
                                            "}\n";
// Depth is the red channel of the depth image; "far" (at least 0.99999) means nothing was drawn there.
const char rbTemporalResolveFragmentText[] = R"(#version 120
uniform sampler2D Scene;
uniform sampler2D DepthBuffer;
uniform sampler2D History;
uniform sampler2D VelocityBuffer;
uniform vec2 InvSceneSize;
uniform vec2 OutputSize;
uniform vec4 CurrentReconstructInfo; // 1 / P0, 1 / P5, P8, P9
uniform vec4 PreviousProjectInfo;    // P0, P5, P8, P9 of the previous projection
uniform vec2 DepthProjection;        // P10, P14
uniform vec4 CurrentViewOrigin;
uniform vec4 CurrentViewAxis0;
uniform vec4 CurrentViewAxis1;
uniform vec4 CurrentViewAxis2;
uniform vec4 PreviousViewOrigin;
uniform vec4 PreviousViewAxis0;
uniform vec4 PreviousViewAxis1;
uniform vec4 PreviousViewAxis2;
uniform vec2 CurrentJitter;
uniform vec4 TemporalParams; // feedback, reactive scale, history valid, debug view
uniform vec4 MotionParams;   // velocity valid, camera valid, depth given, upscaling
uniform vec4 ReactiveRegion0;
uniform vec4 ReactiveRegion1;
uniform vec4 ScreenEffects0; // flags, froxel density, froxel distance, froxel slices
uniform vec4 ScreenEffects1; // reflection intensity, distance and steps, diffuse GI intensity
uniform float PreserveFarDepth;
// Last frame's camera as one map: (uv, 1, 2z - 1 + P10) to last frame's coordinate times w, in x and
// y, and w (rows 0, 1 and 2), made from the view uniforms above.
uniform vec4 PreviousFromCurrent0;
uniform vec4 PreviousFromCurrent1;
uniform vec4 PreviousFromCurrent2;

const float FAR_DEPTH = 0.99999;

bool IsFar(float z) { return z >= FAR_DEPTH; }

float SceneDepth(vec2 uv) { return texture2D(DepthBuffer, uv).r; }

float ViewDepth(float z) {
	float d = 2.0 * z - 1.0 + DepthProjection.x;
	if (abs(d) < 0.00001) {
		d = d < 0.0 ? -0.00001 : 0.00001;
	}
	return -DepthProjection.y / d;
}

vec3 ViewPosition(vec2 uv, float z) {
	vec2 ndc = uv * 2.0 - 1.0;
	float viewZ = ViewDepth(z);
	return vec3(-viewZ * (ndc + CurrentReconstructInfo.zw) * CurrentReconstructInfo.xy, viewZ);
}

vec2 ProjectCurrent(vec3 p) {
	float w = -p.z;
	if (w <= 0.00001) {
		return vec2(-1000.0);
	}
	vec2 clip = p.xy / CurrentReconstructInfo.xy + CurrentReconstructInfo.zw * p.z;
	return clip / w * 0.5 + 0.5;
}

// The position through the pixel is its ray scaled by the view depth, and the previous view's
// projection does not see that scale: the ray and the camera's move over the depth go through one
// map. The sky has no distance: only the direction through the pixel turns with the camera.
vec2 ReprojectCamera(vec2 uv, float z) {
	bool sky = IsFar(z);
	float d = 2.0 * z - 1.0 + DepthProjection.x;
	if (abs(d) < 0.00001) {
		d = d < 0.0 ? -0.00001 : 0.00001;
	}
	vec4 h = vec4(uv, 1.0, sky ? 0.0 : d);
	float w = dot(PreviousFromCurrent2, h);
	// The previous view's w is this one's times the view depth, P14 / d.
	if (sky ? abs(w) < 0.00001 : abs(w) * abs(DepthProjection.y) < 0.00001 * abs(d)) {
		return vec2(-1000.0);
	}
	return vec2(dot(PreviousFromCurrent0, h), dot(PreviousFromCurrent1, h)) / w;
}

float Luma(vec3 c) { return 0.25 * c.r + 0.5 * c.g + 0.25 * c.b; }
float Luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

vec3 ToYCoCg(vec3 c) {
	return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}

vec3 FromYCoCg(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

vec3 SampleHistory(vec2 uv) {
	vec2 size = OutputSize;
	vec2 position = uv * size;
	vec2 centre = floor(position - 0.5) + 0.5;
	vec2 f = position - centre;
	vec2 f2 = f * f;
	vec2 f3 = f2 * f;
	vec2 w0 = -0.5 * f3 + f2 - 0.5 * f;
	vec2 w1 = 1.5 * f3 - 2.5 * f2 + 1.0;
	vec2 w2 = -1.5 * f3 + 2.0 * f2 + 0.5 * f;
	vec2 w3 = 0.5 * f3 - 0.5 * f2;
	vec2 w12 = w1 + w2;
	vec2 t12 = (centre + w2 / w12) / size;
	vec2 t0 = (centre - 1.0) / size;
	vec2 t3 = (centre + 2.0) / size;
	float a = w12.x * w0.y;
	float b = w0.x * w12.y;
	float c = w12.x * w12.y;
	float d = w3.x * w12.y;
	float e = w12.x * w3.y;
	vec3 sum = texture2D(History, vec2(t12.x, t0.y)).rgb * a + texture2D(History, vec2(t0.x, t12.y)).rgb * b +
	           texture2D(History, t12).rgb * c + texture2D(History, vec2(t3.x, t12.y)).rgb * d +
	           texture2D(History, vec2(t12.x, t3.y)).rgb * e;
	return max(sum / max(a + b + c + d + e, 0.0001), 0.0);
}

vec3 ClipToBox(vec3 value, vec3 lowest, vec3 highest) {
	vec3 centre = (lowest + highest) * 0.5;
	vec3 extent = (highest - lowest) * 0.5 + 0.0001;
	vec3 offset = value - centre;
	vec3 ratio = abs(offset / extent);
	float largest = max(ratio.x, max(ratio.y, ratio.z));
	return largest > 1.0 ? centre + offset / largest : value;
}

bool EffectBit(float bit) { return mod(floor(ScreenEffects0.x / bit), 2.0) >= 0.5; }

bool InRegion(vec2 uv, vec4 region) {
	return region.z > region.x && region.w > region.y && uv.x >= region.x && uv.x < region.z && uv.y >= region.y &&
	       uv.y < region.w;
}

vec3 DiffuseGI(vec3 colour, vec2 sceneUV, vec3 position, vec3 normal) {
	vec3 sum = vec3(0.0);
	float weights = 0.0;
	for (int i = 0; i < 8; i++) {
		float angle = float(i) * 2.39996323;
		float radius = 2.0 + 1.5 * float(i);
		vec2 uv = clamp(sceneUV + vec2(cos(angle), sin(angle)) * radius * InvSceneSize, 0.0, 1.0);
		float z = SceneDepth(uv);
		if (IsFar(z)) {
			continue;
		}
		vec3 toTap = ViewPosition(uv, z) - position;
		float gap = length(toTap);
		if (gap <= 0.0001) {
			continue;
		}
		float weight = (1.0 - smoothstep(0.0, max(24.0, abs(position.z) * 0.18), gap)) *
		               (0.2 + 0.8 * max(dot(normal, toTap / gap), 0.0));
		sum += texture2D(Scene, uv).rgb * weight;
		weights += weight;
	}
	vec3 indirect = sum / max(weights, 0.0001);
	float receive = 0.08 + 0.12 * (1.0 - clamp(Luminance(colour), 0.0, 1.0));
	return colour + indirect * ScreenEffects1.w * receive;
}

vec3 Reflections(vec3 colour, vec3 position, vec3 normal) {
	vec3 incident = normalize(position);
	vec3 direction = reflect(incident, normal);
	float steps = clamp(floor(ScreenEffects1.z + 0.5), 4.0, 16.0);
	float stepLength = ScreenEffects1.y / steps;
	vec3 ray = position + normal * max(1.0, abs(position.z) * 0.002);
	vec3 hitColour = vec3(0.0);
	float hitWeight = 0.0;
	for (int i = 0; i < 16; i++) {
		if (float(i) >= steps) {
			break;
		}
		ray += direction * stepLength;
		vec2 uv = ProjectCurrent(ray);
		if (ray.z >= -0.5 || uv.x <= 0.0 || uv.x >= 1.0 || uv.y <= 0.0 || uv.y >= 1.0) {
			break;
		}
		float z = SceneDepth(uv);
		if (IsFar(z)) {
			continue;
		}
		float crossing = ViewDepth(z) - ray.z;
		if (i > 0 && crossing >= 0.0 && crossing < max(4.0, abs(ray.z) * 0.02)) {
			hitColour = texture2D(Scene, uv).rgb;
			hitWeight = smoothstep(0.0, 0.08, uv.x) * smoothstep(0.0, 0.08, 1.0 - uv.x) * smoothstep(0.0, 0.08, uv.y) *
			            smoothstep(0.0, 0.08, 1.0 - uv.y);
			break;
		}
	}
	float fresnel = 0.04 + 0.96 * pow(1.0 - clamp(dot(-incident, normal), 0.0, 1.0), 5.0);
	return mix(colour, hitColour, hitWeight * fresnel * ScreenEffects1.x);
}

void main() {
	vec2 o = gl_TexCoord[0].xy;
#ifdef TEMPORAL_LEAN
	const bool velocityGiven = TEMPORAL_VELOCITY != 0;
	const bool upscaling = TEMPORAL_UPSCALING != 0;
	// Without upscaling every read of the scene but the jitter-free one falls on a texel's centre;
	// that one is the bilinear blend of the neighbourhood's texels, so the scene is read unfiltered.
	const bool neighbourhoodJitter = TEMPORAL_NEIGHBOURHOOD_JITTER != 0;
	// The effects' uniforms stay in use (their flags are 0 here), so that every build holds the same
	// uniforms.
	if (ScreenEffects0.x < 0.0 || ScreenEffects1.x < 0.0) {
		discard;
	}
#else
	bool velocityGiven = MotionParams.x > 0.5;
	bool upscaling = MotionParams.w > 0.5;
	const bool neighbourhoodJitter = false;
#endif
	// The view uniforms PreviousFromCurrent is made from stay in use, so that every build holds them.
	if (CurrentReconstructInfo.w + PreviousProjectInfo.w + CurrentViewOrigin.w + CurrentViewAxis0.w + CurrentViewAxis1.w + CurrentViewAxis2.w +
	        PreviousViewOrigin.w + PreviousViewAxis0.w + PreviousViewAxis1.w + PreviousViewAxis2.w < -1e30) {
		discard;
	}
	bool depthGiven = MotionParams.z > 0.5;
	vec2 sceneSize = 1.0 / InvSceneSize;

	// 1. The jitter comes out while sampling only when upscaling; the sky keeps its own coordinate.
	vec2 sceneUV = clamp(o - CurrentJitter * MotionParams.w, 0.0, 1.0);
	if (upscaling && depthGiven && IsFar(SceneDepth(sceneUV)) && IsFar(SceneDepth(o)) &&
	    (!velocityGiven || texture2D(VelocityBuffer, sceneUV).b <= 0.0)) {
		sceneUV = o;
	}

	// 2.
	vec4 current = texture2D(Scene, sceneUV);
	float centreDepth = SceneDepth(sceneUV);
	bool far = IsFar(centreDepth);

	// 3. Screen-space diffuse light, then reflections.
#ifdef TEMPORAL_LEAN
	const bool reflections = false, diffuse = false, effects = false;
#else
	bool reflections = EffectBit(2.0);
	bool diffuse = EffectBit(4.0);
	bool effects = reflections || diffuse;
#endif
	if (effects) {
		vec3 position = far ? vec3(0.0, 0.0, -ScreenEffects0.z) : ViewPosition(sceneUV, centreDepth);
		vec3 normal = vec3(0.0, 0.0, 1.0);
		if (!far) {
			vec2 uvX = clamp(sceneUV + vec2(InvSceneSize.x, 0.0), 0.0, 1.0);
			vec2 uvY = clamp(sceneUV + vec2(0.0, InvSceneSize.y), 0.0, 1.0);
			vec3 n = cross(ViewPosition(uvX, SceneDepth(uvX)) - position, ViewPosition(uvY, SceneDepth(uvY)) - position);
			if (dot(n, n) > 1e-12) {
				normal = normalize(n);
			}
		}
		if (dot(normal, position) > 0.0) {
			normal = -normal;
		}
		if (depthGiven && !far) {
			if (diffuse) {
				current.rgb = DiffuseGI(current.rgb, sceneUV, position, normal);
			}
			if (reflections) {
				current.rgb = Reflections(current.rgb, position, normal);
			}
		}
	}

	// 4. The neighbourhood in YCoCg, and the nearest depth around the pixel.
	vec3 sum = vec3(0.0);
	vec3 squares = vec3(0.0);
	vec3 lowest = vec3(1e30);
	vec3 highest = vec3(-1e30);
	float minDepth = centreDepth;
	float maxDepth = centreDepth;
	vec2 nearestUV = sceneUV;
	float nearestDepth = centreDepth;
	// The jitter-free sample's bilinear weights over the 3 x 3 texels, from its offset in texels.
	vec2 shift = -CurrentJitter * sceneSize;
	vec3 jitterFree = vec3(0.0);
	for (int dy = -1; dy <= 1; dy++) {
		for (int dx = -1; dx <= 1; dx++) {
			vec3 colour;
			float z;
			vec2 uv = clamp(sceneUV + vec2(float(dx), float(dy)) * InvSceneSize, 0.0, 1.0);
			if (dx == 0 && dy == 0) {
				colour = current.rgb;
				z = centreDepth;
			} else {
				colour = texture2D(Scene, uv).rgb;
				z = SceneDepth(uv);
			}
			if (neighbourhoodJitter) {
				jitterFree += colour * (max(0.0, 1.0 - abs(float(dx) - shift.x)) * max(0.0, 1.0 - abs(float(dy) - shift.y)));
			}
			vec3 c = ToYCoCg(colour);
			sum += c;
			squares += c * c;
			lowest = min(lowest, c);
			highest = max(highest, c);
			minDepth = min(minDepth, z);
			maxDepth = max(maxDepth, z);
			if (z < nearestDepth) {
				nearestDepth = z;
				nearestUV = uv;
			}
		}
	}
	vec3 mean = sum / 9.0;
	vec3 sigma = sqrt(max(squares / 9.0 - mean * mean, 0.0));
	float k = 1.25 * clamp(OutputSize.x / sceneSize.x, 1.0, 3.0);
	vec3 boxLow = max(mean - k * sigma, lowest);
	vec3 boxHigh = min(mean + k * sigma, highest);

	// 5. Object velocity and the reactive mask.
	vec4 velocity = vec4(0.0);
	float mask = 0.0;
	bool objectValid = false;
	if (velocityGiven) {
		vec4 nearest = texture2D(VelocityBuffer, nearestUV);
		vec4 centre = texture2D(VelocityBuffer, sceneUV);
		velocity = nearest.a > 0.5 ? nearest : centre;
		mask = max(nearest.b, centre.b);
		objectValid = velocity.a > 0.5;
	}
	bool cameraValid = MotionParams.y > 0.5 && depthGiven;

	// 6. Where this pixel was last frame.
	vec2 previous = o;
	if (cameraValid) {
		previous += ReprojectCamera(sceneUV, minDepth) - sceneUV;
	}
	if (objectValid) {
		previous = o - velocity.xy * InvSceneSize;
	}
	bool inside = all(greaterThanEqual(previous, vec2(0.0))) && all(lessThanEqual(previous, vec2(1.0)));
	bool usable = TemporalParams.z > 0.5 && inside && (objectValid || cameraValid);

	// 7.
	vec3 history = usable ? SampleHistory(previous) : current.rgb;
	history = FromYCoCg(ClipToBox(ToYCoCg(history), boxLow, boxHigh));

	// 8.
	vec2 motion = (o - previous) * OutputSize;
	float speed = length(motion);

	// 9. Reactivity.
	float depthReactive =
	    depthGiven ? smoothstep(0.001, 0.02, maxDepth - minDepth) * smoothstep(0.5, 4.0, speed) * 0.5 : 0.0;
	float region = InRegion(o, ReactiveRegion0) || InRegion(o, ReactiveRegion1) ? 1.0 : 0.0;
	float reactive = clamp(max(max(mask * TemporalParams.y, region), depthReactive), 0.0, 1.0);
	if (!usable || mask >= 0.999) {
		reactive = 1.0;
	}

	// 10. Without upscaling, reactive pixels take the jitter-free sample.
	if (!upscaling && reactive > 0.0 && !effects) {
		vec3 unjittered = neighbourhoodJitter ? jitterFree : texture2D(Scene, clamp(o - CurrentJitter, 0.0, 1.0)).rgb;
		current.rgb = mix(current.rgb, unjittered, reactive);
	}

	// 11. Feedback.
	float fb = TemporalParams.x * (1.0 - 0.3 * smoothstep(16.0, 96.0, speed));
	float ratio = min(1.0, sceneSize.x / OutputSize.x);
	fb += (1.0 - fb) * fb * (1.0 - 0.5 * ratio) * (1.0 - smoothstep(0.05, 0.5, speed));

	// 12. The luma-weighted blend.
	float h = usable ? fb * (1.0 - reactive) : 0.0;
	float cw = (1.0 - h) / (1.0 + Luma(current.rgb));
	float hw = h / (1.0 + Luma(history));
	vec3 result = (current.rgb * cw + history * hw) / max(cw + hw, 0.0001);

	// 13. Debug views.
#ifdef TEMPORAL_LEAN
	const float debugView = 0.0;
#else
	float debugView = TemporalParams.w;
#endif
	if (abs(debugView - 1.0) < 0.5) {
		float magnitude = clamp(speed / 32.0, 0.0, 1.0);
		vec2 direction = clamp(motion / 32.0, -1.0, 1.0);
		result = vec3(direction * 0.5 + 0.5, 1.0) * magnitude;
	} else if (abs(debugView - 2.0) < 0.5) {
		result = vec3(reactive, reactive * 0.25, 0.0);
	} else if (abs(debugView - 3.0) < 0.5) {
		result = vec3(h);
	}

	// 14. The far plane keeps what the window holds, such as a portal-sky backdrop.
	if (PreserveFarDepth > 0.5 && far) {
		discard;
	}
	gl_FragColor = vec4(result, current.a);
}
)";
const char *rbTemporalResolveFragmentSource = rbTemporalResolveFragmentText;

namespace {

const char *const TEMPORAL_RESOLVE_PROGRAM_NAME = "builtin/temporal_resolve";
// The GL context generation a build failed in; none is tried again before the next one (or a free).
int rbTemporalResolveFailedGeneration = -1;

// Indices into the name and location tables. The first four double as texture units in
// RB_DrawTemporalResolvePass, so they must stay 0 to 3.
enum temporalResolveUniform_e {
	TRU_SCENE,
	TRU_DEPTH,
	TRU_HISTORY,
	TRU_VELOCITY,
	TRU_INV_SCENE_SIZE,
	TRU_OUTPUT_SIZE,
	TRU_CURRENT_RECONSTRUCT,
	TRU_PREVIOUS_PROJECT,
	TRU_DEPTH_PROJECTION,
	TRU_CURRENT_ORIGIN,
	TRU_CURRENT_AXIS0,
	// The step of 3 leaves room for axes 1 and 2: the current axes take 10 to 12 and the previous
	// origin is 13. The upload loops add i to the axis 0 index.
	TRU_PREVIOUS_ORIGIN = TRU_CURRENT_AXIS0 + 3,
	TRU_PREVIOUS_AXIS0,
	TRU_CURRENT_JITTER = TRU_PREVIOUS_AXIS0 + 3,
	TRU_TEMPORAL_PARAMS,
	TRU_MOTION_PARAMS,
	TRU_REACTIVE_REGION0,
	TRU_REACTIVE_REGION1,
	TRU_SCREEN_EFFECTS0,
	TRU_SCREEN_EFFECTS1,
	TRU_PRESERVE_FAR_DEPTH,
	TRU_PREVIOUS_FROM_CURRENT0,
};
// Catches an entry added to one table and not to the other, but not two names in the wrong order.
static_assert(TRU_PREVIOUS_FROM_CURRENT0 + 2 == TEMPORAL_RESOLVE_UNIFORMS - 1, "the uniform table and its indices differ");

// The owned motion classes the velocity image speaks for when its ownership is complete.
const uint32_t TEMPORAL_OWNED_CLASS_MASK = 150;

// Gives null for a missing target as well as for one without a colour image, so callers have a
// single case to test.
kaImage *FirstColorImage(const kaRenderTexture *target) {
	return target != nullptr && target->NumColorImages() > 0 ? target->GetColorImage(0) : nullptr;
}

int WindowWidth() { return glConfig.windowWidth; }
int WindowHeight() { return glConfig.windowHeight; }

// Scales the jitter from texture coordinates to pixels of the given size. The spatial presents
// divide by the same size again; without a view the jitter is zero.
kaVec2 JitterPixels(const viewDef_s *view, int width, int height) {
	float uv[2] = {0.0f, 0.0f};
	if (view != nullptr) {
		R_TemporalPresentation_AppliedJitterUV(view, uv);
	}
	return kaVec2(static_cast<float>(std::max(1, width)) * uv[0], static_cast<float>(std::max(1, height)) * uv[1]);
}

// The shaders' values must reach the target as written, without the sRGB encoding. The check
// avoids a GL error where the state does not exist, and the draws call this before and after the
// quad.
void DisableFramebufferSrgb() {
	if (glConfig.hasSrgbFramebuffer) {
		glDisable(GL_FRAMEBUFFER_SRGB);
	}
}

// The fallbacks' and the resolve pass's end: what RB_EndFullscreenPostProcessPass leaves, and no copy
// of the current render left to trust.
void CloseFullscreenPass(int highestBoundUnit) {
	RB_EndFullscreenPostProcessPass(highestBoundUnit);
	backEnd.currentRenderCopied = 0;
}

// Compare mode would make the sampler return a comparison result in place of the depth, and
// luminance mode puts the depth into red, where the shader reads it. Both settings go to the
// texture bound on the selected unit, so the unit must be chosen first.
void SetDepthSampling(kaImage *depth) {
	depth->Bind();
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
	glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
}

kaImage *NamedImage(const char *name) { return globalImages != nullptr ? globalImages->GetImage(name) : nullptr; }

// Clears the selected copy without deleting any GL object; the builds table owns those.
void ForgetTemporalResolveProgram() {
	rbTemporalResolveProgram = 0;
	rbTemporalResolveVertexShader = 0;
	rbTemporalResolveFragmentShader = 0;
	rbTemporalResolveGeneration = -1;
	std::fill(std::begin(rbTemporalResolveUniforms), std::end(rbTemporalResolveUniforms), -1);
}

// Exchanges the two slots; the entity lists change hands without being copied.
void SwapSlot() {
	// Both entity lists are moved out first, so std::swap copies the structs with empty lists. The
	// stored slot's list, held in listA, then goes to the active slot, and listB goes the other
	// way.
	rbTemporalSlotState_s &a = rbTemporalStoredSlot, &b = rbTemporalActiveSlotState;
	kaList<rbMotionBlurEntityHistory_t> listA, listB;
	listA.Swap(a.entityHistory);
	listB.Swap(b.entityHistory);
	std::swap(a, b);
	a.entityHistory.Swap(listB);
	b.entityHistory.Swap(listA);
}

// Makes (or resizes) history target index of the active slot; false leaves it unusable.
bool EnsureHistoryTarget(int index, int width, int height) {
	// Slot 0 uses names 0 and 1, slot 1 uses 2 and 3. Without the offset the two slots would ask
	// for the same named images and overwrite each other's history.
	const int imageIndex = 2 * rbTemporalActiveSlot + index;
	char name[64], label[64];
	std::snprintf(name, sizeof(name), "_backendTemporalHistory%d", imageIndex);
	std::snprintf(label, sizeof(label), "backend temporal history %d", imageIndex);
	return RB_EnsureScratchRenderTarget(name, label, rbBackendTemporalHistoryImages[index],
	                                    rbBackendTemporalHistoryTargets[index], width, height);
}

// The usual way out when temporal rendering cannot go on: history and entities are dropped before
// presenting, so the next frame cannot blend with them.
bool SpatialSceneAfterReset() {
	RB_ResetBackendTemporalHistory(false);
	RB_ClearTemporalEntityHistory();
	return RB_PresentBackendTemporalSpatialScene();
}

// The world-to-eye matrix of the previous camera followed by the axis flip the front end uses.
void BuildTemporalWorldModelView(const viewDef_s *view, float out[16]) {
	float world[16] = {};
	for (int i = 0; i < 3; i++) {
		const float *axis = view->previousAxis[i];
		world[i] = axis[0];
		world[4 + i] = axis[1];
		world[8 + i] = axis[2];
		// Minus the origin along each axis, so that the previous camera position itself maps to
		// zero. The matrix is column-major, which puts the translation in elements 12 to 14.
		world[12 + i] = -(view->previousOrigin[0] * axis[0] + view->previousOrigin[1] * axis[1] +
		                  view->previousOrigin[2] * axis[2]);
	}
	world[15] = 1.0f;
	// Turns camera axes into eye axes: eye x is minus axis 1, y is axis 2 and z is minus axis 0. A
	// point 10 units along axis 0 from the camera thus gets eye z -10.
	static const float flip[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
	for (int c = 0; c < 4; c++) {
		for (int r = 0; r < 4; r++) {
			float sum = 0.0f;
			for (int k = 0; k < 4; k++) {
				sum += flip[k * 4 + r] * world[c * 4 + k];
			}
			out[c * 4 + r] = sum;
		}
	}
}

bool AnyScreenEffect(const resolveTemporalPresentationCommand_t &cmd) { return cmd.screenEffects.flags != 0; }

} // namespace

// Destination binding.

bool RB_BindTemporalDestination(kaRenderTexture *target, int width, int height) {
	// Sizes below 1 are refused before any state changes.
	if (width < 1 || height < 1) {
		return false;
	}
	if (target == nullptr) {
		kaRenderTexture::BindNull();
		backEnd.currentRenderTargets[0] = nullptr;
		R_SetDefaultDrawAndReadBuffers();
	} else {
		// On failure this returns before backEnd's record of the current target is changed.
		if (!target->MakeCurrent()) {
			return false;
		}
		backEnd.currentRenderTargets[0] = target;
	}
	backEnd.currentRenderTargets[1] = nullptr;
	glViewport(0, 0, width, height);
	glScissor(0, 0, width, height);
	backEnd.currentScissor.left = 0;
	backEnd.currentScissor.bottom = 0;
	// The scissor edges are inclusive, so a width of 1920 is stored as right = 1919.
	backEnd.currentScissor.right = static_cast<int16_t>(width - 1);
	backEnd.currentScissor.top = static_cast<int16_t>(height - 1);
	return true;
}

// Puts target, viewport and scissor back after a pass that bound its own. The viewport's origin
// comes from the current view, but its size comes from the arguments.
void RB_RestorePostProcessTarget(kaRenderTexture *target, int width, int height) {
	backEnd.currentRenderTargets[0] = target;
	bool window = target == nullptr;
	// A target that cannot be made current is replaced by the window, so that drawing does not go
	// on into whatever was bound before.
	if (!window && !target->MakeCurrent()) {
		backEnd.currentRenderTargets[0] = nullptr;
		window = true;
	}
	if (window) {
		kaRenderTexture::BindNull();
		R_SetDefaultDrawAndReadBuffers();
	}
	const viewDef_s *view = backEnd.viewDef;
	// The offset applies to the window alone, since a render texture starts at its own corner. A
	// failed target has already been turned into the window here, so it gets the offset too.
	const int offsetX = window ? tr.viewportOffset[0] : 0, offsetY = window ? tr.viewportOffset[1] : 0;
	if (view == nullptr) {
		glViewport(offsetX, offsetY, width, height);
		glScissor(offsetX, offsetY, width, height);
		return;
	}
	const kaScreenRect &viewport = view->viewportRect, &scissor = view->clipRect;
	glViewport(viewport.left + offsetX, viewport.bottom + offsetY, width, height);
	// The clip rectangle is relative to the viewport and its edges are inclusive: left 10 and
	// right 19 give a width of 10, hence the + 1.
	glScissor(viewport.left + scissor.left + offsetX, viewport.bottom + scissor.bottom + offsetY,
	          scissor.right - scissor.left + 1, scissor.top - scissor.bottom + 1);
	backEnd.currentScissor = scissor;
}

// Multisampled images are refused, because the resolve reads its inputs through plain sampler2D.
bool RB_TemporalColorTargetMatches(const kaRenderTexture *target, int width, int height) {
	const kaImage *color = FirstColorImage(target);
	return color != nullptr && color->opts.width == width && color->opts.height == height &&
	       color->opts.numSamples <= 1;
}

// History slots and resets.

void RB_SelectTemporalHistorySlot(int slot) {
	// Any slot number other than 1 means slot 0, so an unexpected value still lands in an existing
	// slot.
	const int wanted = slot == 1 ? 1 : 0;
	if (wanted != rbTemporalActiveSlot) {
		SwapSlot();
		rbTemporalActiveSlot = wanted;
	}
}

void RB_ResetBackendTemporalHistory(bool destroyTargets) {
	rbBackendTemporalHistoryReadIndex = 0;
	rbBackendTemporalHistoryFrame = -1;
	rbBackendTemporalHistoryGeneration = 0;
	rbBackendTemporalHistoryViewIdentity = 0;
	rbBackendTemporalHistoryValid = false;
	// Up to here just the active slot's record is rewound and its images stay allocated, so the
	// next frame can seed them again without a new allocation.
	if (!destroyTargets) {
		return;
	}
	// Frees the targets of both slots. This has to come before the stored slot is overwritten
	// below, which would lose its pointers.
	for (int i = 0; i < 2; i++) {
		RB_DestroyScratchRenderTarget(rbBackendTemporalHistoryTargets[i]);
		RB_DestroyScratchRenderTarget(rbTemporalStoredSlot.historyTargets[i]);
		rbBackendTemporalHistoryImages[i] = nullptr;
	}
	const rbTemporalSlotState_s fresh;
	rbTemporalStoredSlot = fresh;
	// With a width and height of 0 the next present sees a size change and starts the history
	// afresh.
	rbBackendTemporalHistoryWidth = 0;
	rbBackendTemporalHistoryHeight = 0;
	rbBackendTemporalHistoryContextGeneration = -1;
}

// Called when a resolve could not write its history. Captures skip the second part, as they were
// never going to write any.
void RB_RejectTemporalHistoryWrite(const resolveTemporalPresentationCommand_t &cmd) {
	RB_ClearTemporalEntityHistory();
	if (!cmd.capture) {
		// Remembers the generation whose history chain broke. Reads at that generation stay
		// refused until a resolve succeeds or the generation changes; without this a later frame
		// could blend with an image that missed an update.
		rbTemporalResolveNeedsReprime = true;
		rbTemporalResolveRejectedGeneration = static_cast<uint32_t>(cmd.historyGeneration);
	}
}

// Depth stamps.

void RB_StampTemporalDepthResolved(kaRenderTexture *target, int frame, unsigned historyGeneration) {
	if (target == nullptr || target->GetDepthImage() == nullptr || target->GetDeviceHandle() == 0) {
		return;
	}
	// Looks for the target's own entry first, then a free one, then takes an occupied one.
	// Searching for the target first keeps it from getting two entries, where an old one could
	// contradict the new.
	rbTemporalDepthStamp_t *entry = nullptr;
	for (rbTemporalDepthStamp_t &stamp : rbTemporalDepthStamps) {
		if (stamp.target == target) {
			entry = &stamp;
			break;
		}
	}
	for (int i = 0; entry == nullptr && i < TEMPORAL_DEPTH_STAMPS; i++) {
		if (rbTemporalDepthStamps[i].target == nullptr) {
			entry = &rbTemporalDepthStamps[i];
		}
	}
	if (entry == nullptr) {
		// All entries belong to other targets, so they are replaced in turn. A target that loses
		// its entry simply fails the lookup until it is stamped again.
		entry = &rbTemporalDepthStamps[rbTemporalDepthStampReplacement];
		rbTemporalDepthStampReplacement = (rbTemporalDepthStampReplacement + 1) % TEMPORAL_DEPTH_STAMPS;
	}
	kaImage *depth = target->GetDepthImage();
	// The colour image gives the size when there is one; a target with depth alone uses the depth
	// image.
	const kaImage *sized = FirstColorImage(target) != nullptr ? FirstColorImage(target) : depth;
	entry->target = target;
	entry->depthImage = depth;
	entry->width = sized->opts.width;
	entry->height = sized->opts.height;
	entry->frame = frame;
	entry->contextGeneration = tr.glContextGeneration;
	entry->historyGeneration = historyGeneration;
	// A stamp for a frame other than the current one is stored but not valid, so the lookup never
	// returns it.
	entry->valid = frame == backEnd.frameCount;
}

// The target pointer stays in the entry, so the next stamp for this target uses the same place
// again.
void RB_InvalidateTemporalDepthStamp(kaRenderTexture *target) {
	for (rbTemporalDepthStamp_t &stamp : rbTemporalDepthStamps) {
		if (stamp.target == target) {
			stamp.valid = false;
		}
	}
}

// Target, frame, context and history generation must all agree. The pointer alone would not do,
// since the same target object can hold new images after the context is rebuilt.
const rbTemporalDepthStamp_t *RB_FindTemporalDepthStamp(const kaRenderTexture *target, int frame,
                                                        uint32_t historyGeneration) {
	if (target == nullptr) {
		return nullptr;
	}
	for (const rbTemporalDepthStamp_t &stamp : rbTemporalDepthStamps) {
		if (stamp.target == target && stamp.valid && stamp.frame == frame &&
		    stamp.contextGeneration == tr.glContextGeneration && stamp.historyGeneration == historyGeneration) {
			return &stamp;
		}
	}
	return nullptr;
}

// The resolve program.

namespace {

// The resolve's builds: the whole text (index 0), for screen-space effects and the debug views, and
// the lean ones, for velocity given or not, upscaling or not and, without upscaling, the jitter-free
// sample blended from the neighbourhood or read. llvmpipe runs both sides of every branch whatever
// the uniforms say, so each frame's resolve runs the one build its case needs.
const int RESOLVE_BUILDS = 7;
// A build counts as ready when its program is nonzero and its generation is the current context's;
// either part alone is not enough.
struct resolveBuild_t {
	uint32_t program = 0, vertexShader = 0, fragmentShader = 0;
	int generation = -1;
	int uniforms[TEMPORAL_RESOLVE_UNIFORMS] = {};
};
resolveBuild_t rbTemporalResolveBuilds[RESOLVE_BUILDS];

// Index 0 is the whole text, so the lean builds start at 1, with velocity worth 1, upscaling 2 and
// the neighbourhood blend 4. Upscaling rules out the blend, which makes velocity with the blend, 1
// + 1 + 4 = 6, the highest index.
int LeanBuild(bool velocity, bool upscaling, bool neighbourhood = false) {
	return 1 + (velocity ? 1 : 0) + (upscaling ? 2 : neighbourhood ? 4 : 0);
}

// The camera reprojection's map (the resolve's ReprojectCamera): rows taking (u, v, 1, d), d the
// depth's 2z - 1 + P10, to last frame's window coordinate times w (x, y) and w, for a pixel whose
// position is its ray (u, v) times the view depth P14 / d; the sky's d is 0.
void PreviousFromCurrentRows(const viewDef_s &view, float rows[3][4]) {
	const float *p = view.projectionMat;
	const renderView_s &rv = view.request;
	// A zero projection term gives 0 here rather than an infinity that would spread through the
	// whole map. The uniforms are guarded in the same way.
	const double ix = p[0] != 0.0f ? 1.0 / p[0] : 0.0, iy = p[5] != 0.0f ? 1.0 / p[5] : 0.0;
	// The ray through (u, v) in view space: x right, y up, z back.
	const double ray[3][3] = {{2.0 * ix, 0.0, ix * (p[8] - 1.0)}, {0.0, 2.0 * iy, iy * (p[9] - 1.0)}, {0.0, 0.0, -1.0}};
	// View to world takes x to -axis 1, y to axis 2, z to -axis 0; world to the previous view is its
	// transpose over the previous axes.
	double toWorld[3][3], toPrevious[3][3];
	// The axes are unit vectors at right angles, so the inverse rotation is the transpose: the
	// same three vectors stand as columns in toWorld and as rows in toPrevious.
	for (int i = 0; i < 3; i++) {
		toWorld[i][0] = -rv.axis[1][i];
		toWorld[i][1] = rv.axis[2][i];
		toWorld[i][2] = -rv.axis[0][i];
		toPrevious[0][i] = -view.previousAxis[1][i];
		toPrevious[1][i] = view.previousAxis[2][i];
		toPrevious[2][i] = -view.previousAxis[0][i];
	}
	// Columns 0 to 2 turn the pixel's ray into the previous view. Column 3 holds the camera's move
	// and is multiplied by d in the shader, so the sky, whose d is 0, turns with the camera but
	// does not shift.
	double map[3][4] = {};
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 3; c++) {
			for (int k = 0; k < 3; k++) {
				double world = 0.0;
				for (int j = 0; j < 3; j++) {
					world += toWorld[k][j] * ray[j][c];
				}
				map[r][c] += toPrevious[r][k] * world;
			}
		}
		// The camera's move, over the view depth.
		double move = 0.0;
		for (int k = 0; k < 3; k++) {
			move += toPrevious[r][k] * (static_cast<double>(rv.origin[k]) - view.previousOrigin[k]);
		}
		// The position is the ray times P14 / d. Dividing everything by that depth leaves the move
		// times d / P14, and d is supplied for each pixel.
		map[r][3] = p[14] != 0.0f ? move / p[14] : 0.0;
	}
	// The previous projection, to window coordinates: x' = (P0 x + P8 z) / 2 + w / 2 with w = -z.
	const float *pp = view.previousProjection;
	// previousProjection packs P0, P5, P8 and P9 into four floats, so pp[2] is P8. As a check, a
	// camera that has not moved gives the rows (1, 0, 0, 0), (0, 1, 0, 0) and (0, 0, 1, 0), apart
	// from rounding, and each pixel maps to itself.
	const double project[3][3] = {
	    {0.5 * pp[0], 0.0, 0.5 * pp[2] - 0.5}, {0.0, 0.5 * pp[1], 0.5 * pp[3] - 0.5}, {0.0, 0.0, -1.0}};
	for (int r = 0; r < 3; r++) {
		for (int c = 0; c < 4; c++) {
			double sum = 0.0;
			for (int k = 0; k < 3; k++) {
				sum += project[r][k] * map[k][c];
			}
			rows[r][c] = static_cast<float>(sum);
		}
	}
}

// The draw pass reads the globals and not the table, so a build takes effect through this copy
// alone.
void SelectBuild(int index) {
	const resolveBuild_t &build = rbTemporalResolveBuilds[index];
	rbTemporalResolveProgram = build.program;
	rbTemporalResolveVertexShader = build.vertexShader;
	rbTemporalResolveFragmentShader = build.fragmentShader;
	rbTemporalResolveGeneration = build.generation;
	std::copy(std::begin(build.uniforms), std::end(build.uniforms), std::begin(rbTemporalResolveUniforms));
}

// Makes the build current, building it in this context when it is not; false when it cannot be.
bool EnsureBuild(int index) {
	if (!glConfig.hasGlsl || !RB_GLSLShaderObjectsAvailable()) {
		return false;
	}
	resolveBuild_t &build = rbTemporalResolveBuilds[index];
	// A build made earlier in this context is merely selected, which is the normal case for each
	// frame after the first use.
	if (build.program != 0 && build.generation == tr.glContextGeneration) {
		SelectBuild(index);
		return true;
	}
	// Every TAA frame asks; a text that failed in this context would otherwise print its log each time.
	if (rbTemporalResolveFailedGeneration == tr.glContextGeneration) {
		// One failure stops new builds of all seven variants in this context. Variants that were
		// built before it still work, as the test above comes first.
		return false;
	}
	if (rbTemporalResolveVertexSource == nullptr || rbTemporalResolveFragmentSource == nullptr) {
		rbTemporalResolveFailedGeneration = tr.glContextGeneration;
		return false;
	}
	// True while no variant exists in this context, so the load message is printed once per
	// context and not once per variant.
	bool first = true;
	for (const resolveBuild_t &other : rbTemporalResolveBuilds) {
		first = first && !(other.program != 0 && other.generation == tr.glContextGeneration);
	}
	// A build of an earlier context died with it: it is forgotten, never deleted.
	build = resolveBuild_t{};
	char defines[128] = "";
	// Undoes LeanBuild's numbering: index 6 gives bits 101, which is velocity on, upscaling off
	// and neighbourhood blend on. Index 0 gets no defines and keeps the shader's run-time
	// switches.
	if (index > 0) {
		std::snprintf(defines, sizeof(defines),
		              "#define TEMPORAL_LEAN 1\n#define TEMPORAL_VELOCITY %d\n#define TEMPORAL_UPSCALING %d\n"
		              "#define TEMPORAL_NEIGHBOURHOOD_JITTER %d\n",
		              (index - 1) & 1, ((index - 1) >> 1) & 1, ((index - 1) >> 2) & 1);
	}
	const kaStr fragment = RB_GLSLTextWithDefines(rbTemporalResolveFragmentSource, defines);
	uint32_t program = 0, vertexShader = 0, fragmentShader = 0;
	if (!RB_LinkGLSLProgram(TEMPORAL_RESOLVE_PROGRAM_NAME, rbTemporalResolveVertexSource, fragment.c_str(), program,
	                        vertexShader, fragmentShader)) {
		rbTemporalResolveFailedGeneration = tr.glContextGeneration;
		return false;
	}
	// A missing uniform fails the build at once, since the draw would otherwise run with an input
	// that is silently never set.
	for (int i = 0; i < TEMPORAL_RESOLVE_UNIFORMS; i++) {
		build.uniforms[i] = glGetUniformLocationARB(program, rbTemporalResolveUniformNames[i]);
		// A lean build without velocity never reads the velocity image, so it may have no sampler for it.
		const bool unread = index > 0 && ((index - 1) & 1) == 0 && i == TRU_VELOCITY;
		if (build.uniforms[i] < 0 && !unread) {
			common->Warning("builtin temporal resolve is missing uniform '%s'", rbTemporalResolveUniformNames[i]);
			// The objects are deleted from the local names because the table does not hold them
			// yet. Clearing the build also drops the locations filled in so far.
			RB_DeleteGLSLObjects(program, vertexShader, fragmentShader);
			build = resolveBuild_t{};
			rbTemporalResolveFailedGeneration = tr.glContextGeneration;
			return false;
		}
	}
	// Stored after all uniforms were found, so a nonzero program in the table means a complete
	// build.
	build.program = program;
	build.vertexShader = vertexShader;
	build.fragmentShader = fragmentShader;
	build.generation = tr.glContextGeneration;
	if (first) {
		common->Printf("Loaded internal GLSL program '%s'\n", TEMPORAL_RESOLVE_PROGRAM_NAME);
	}
	SelectBuild(index);
	return true;
}

} // namespace

// Answers whether the resolve can run at all. Any selected build of this context will do; failing
// that, the simplest lean one is made, and the draw pass later selects the variant it needs.
bool RB_EnsureTemporalResolveProgram() {
	if (rbTemporalResolveProgram != 0 && rbTemporalResolveGeneration == tr.glContextGeneration) {
		return true;
	}
	return EnsureBuild(LeanBuild(false, false));
}

void RB_FreeTemporalResolveProgram() {
	// Objects of an earlier context died with it; only this context's are deleted.
	for (resolveBuild_t &build : rbTemporalResolveBuilds) {
		if (glConfig.isInitialized && build.program != 0 && build.generation == tr.glContextGeneration) {
			RB_DeleteGLSLObjects(build.program, build.vertexShader, build.fragmentShader);
		}
		build = resolveBuild_t{};
	}
	ForgetTemporalResolveProgram();
	// Lets the next request try again in the same context, even after an earlier failure.
	rbTemporalResolveFailedGeneration = -1;
}

// The spatial presents.

bool RB_PresentTemporalSpatialFallback(kaImage *image, int width, int height, const kaVec2 &jitterPixels,
                                       kaImage *depth, bool preserveFarDepth, float sharpness) {
	if (image == nullptr) {
		return false;
	}
	// Keeping the far plane means testing depth, so the wish is dropped when there is no depth
	// image.
	const bool preserveFar = preserveFarDepth && depth != nullptr;
	bool drawn = false;
	int highestUnit = 0;
	// The program is needed just for sharpening or for the depth test; a plain copy goes through
	// the fixed-function quad below.
	if ((preserveFar || sharpness > 0.0f) && RB_EnsureSceneDepthAwarePresentProgram()) {
		RB_BeginFullscreenPostProcessPass(0, 0, width, height);
		GL_SelectTexture(0);
		image->Bind();
		GL_TexEnv(GL_MODULATE);
		if (preserveFar) {
			GL_SelectTexture(1);
			SetDepthSampling(depth);
			GL_SelectTexture(0);
			highestUnit = 1;
		}
		glUseProgramObjectARB(rbSceneDepthAwarePresentProgram);
		glUniform1iARB(rbSceneDepthAwarePresentSceneLocation, 0);
		glUniform1iARB(rbSceneDepthAwarePresentDepthLocation, 1);
		glUniform2fARB(rbSceneDepthAwarePresentUVOffsetLocation, jitterPixels.x / static_cast<float>(std::max(1, width)),
		               jitterPixels.y / static_cast<float>(std::max(1, height)));
		// Sharpness, the far-depth switch and the size of one source texel. The texel comes from
		// the image and not from the output, as the two may differ in size.
		glUniform4fARB(rbSceneDepthAwarePresentParamsLocation, std::clamp(sharpness, 0.0f, 1.0f),
		               preserveFar ? 1.0f : 0.0f, 1.0f / static_cast<float>(std::max(1, image->opts.width)),
		               1.0f / static_cast<float>(std::max(1, image->opts.height)));
		DisableFramebufferSrgb();
		RB_DrawFullscreenPostProcessQuadUnitUV();
		DisableFramebufferSrgb();
		glUseProgramObjectARB(0);
		drawn = true;
	}
	// Also reached when the program could not be made. The image is then shown without sharpening
	// and without the far-depth test, which is better than no image.
	if (!drawn) {
		RB_BeginFullscreenPostProcessPass(0, 0, width, height);
		GL_SelectTexture(0);
		image->Bind();
		DisableFramebufferSrgb();
		// Moves the texture coordinates against the jitter: half a pixel at width 1920 is a shift
		// of about -0.00026. The clamp below keeps the corners inside the image.
		const float du = -jitterPixels.x / static_cast<float>(std::max(1, width));
		const float dv = -jitterPixels.y / static_cast<float>(std::max(1, height));
		const float corners[4][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
		glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
		glBegin(GL_QUADS);
		for (const float *corner : corners) {
			glTexCoord2f(std::clamp(corner[0] + du, 0.0f, 1.0f), std::clamp(corner[1] + dv, 0.0f, 1.0f));
			glVertex2f(corner[0], corner[1]);
		}
		glEnd();
		DisableFramebufferSrgb();
	}
	// Unit 1 is reported only when depth was bound there, so that the cleanup covers the units
	// this pass used.
	CloseFullscreenPass(highestUnit);
	return true;
}

bool RB_PresentTemporalSpatialFallbackToWindow(kaImage *image, int width, int height, const kaVec2 &jitterPixels,
                                               kaImage *depth, bool preserveFarDepth, float sharpness) {
	// Binding comes before drawing, because the present itself draws into whatever target is
	// current.
	if (image == nullptr || !RB_BindTemporalDestination(nullptr, width, height)) {
		return false;
	}
	return RB_PresentTemporalSpatialFallback(image, width, height, jitterPixels, depth, preserveFarDepth, sharpness);
}

bool RB_PresentBackendTemporalSpatialScene() {
	kaRenderTexture *target = rbSceneRenderTexture;
	const viewDef_s *view = backEnd.viewDef;
	kaImage *color = FirstColorImage(target);
	// The scene target must still be the current one; otherwise its image may not be what this
	// view has just drawn.
	if (target == nullptr || backEnd.currentRenderTargets[0] != target || color == nullptr || view == nullptr) {
		return false;
	}
	const int width = std::max(1, WindowWidth()), height = std::max(1, WindowHeight());
	return RB_PresentTemporalSpatialFallbackToWindow(color, width, height,
	                                                 kaVec2(view->temporalJitter[0], view->temporalJitter[1]),
	                                                 target->GetDepthImage(),
	                                                 RB_ShouldPreserveSceneRenderTargetFarDepth(view), 0.0f);
}

// The resolve pass.

bool RB_DrawTemporalResolvePass(const resolveTemporalPresentationCommand_t &cmd, kaImage *scene, kaImage *depth,
                                kaImage *history, kaImage *velocity, kaRenderTexture *destination,
                                const temporalViewMotionPolicy_s *policy, bool historyValid, bool velocityValid,
                                bool upscaling, bool preserveFarDepth, int debugView) {
	const viewDef_s *view = cmd.view;
	const int sw = cmd.presentation.sceneWidth, sh = cmd.presentation.sceneHeight;
	const int ow = cmd.presentation.outputWidth, oh = cmd.presentation.outputHeight;
	// Screen effects and debug views exist in the whole text alone, so either of them rules out
	// the lean builds.
	const bool lean = cmd.screenEffects.flags == 0 && debugView == 0;
	float jitter[2] = {0.0f, 0.0f};
	if (view != nullptr) {
		R_TemporalPresentation_AppliedJitterUV(view, jitter);
	}
	// The neighbourhood holds the jitter-free sample's texels while it lies within one texel, and its
	// blend is the scene's own only where the scene is filtered linearly.
	GLint sceneFilters[2] = {0, 0};
	// Reads the scene's filters, which are needed for the choice of build and to put them back
	// after the draw. When skipped they stay 0, and the neighbourhood test below fails.
	if (lean && !upscaling && scene != nullptr) {
		GL_SelectTexture(0);
		scene->Bind();
		glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &sceneFilters[0]);
		glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &sceneFilters[1]);
	}
	// The 3 x 3 texels hold the whole bilinear sample while the shift is at most one texel. A
	// shift of -0.25 texel weighs the left neighbour 0.25 and the centre 0.75, just as linear
	// filtering would.
	const bool neighbourhood = sceneFilters[0] == GL_LINEAR && sceneFilters[1] == GL_LINEAR &&
	                           std::fabs(jitter[0] * static_cast<float>(sw)) <= 1.0f &&
	                           std::fabs(jitter[1] * static_cast<float>(sh)) <= 1.0f;
	// The checks run in order and the destination is bound last, so a missing input or a failed
	// build leaves the current target as it was.
	if (view == nullptr || scene == nullptr ||
	    !EnsureBuild(lean ? LeanBuild(velocityValid, upscaling, neighbourhood) : 0) ||
	    glConfig.maxTextureUnits < 4 || !RB_BindTemporalDestination(destination, ow, oh)) {
		return false;
	}
	RB_BeginFullscreenPostProcessPass(0, 0, ow, oh);
	// Each unit gets some image even when its input is absent. MotionParams and TemporalParams
	// tell the shader which inputs count.
	kaImage *units[4] = {scene, depth != nullptr ? depth : NamedImage("_white"),
	                     historyValid && history != nullptr ? history : NamedImage("_black"),
	                     velocityValid && velocity != nullptr ? velocity : NamedImage("_black")};
	// Runs downwards so that unit 0 is the selected one afterwards.
	for (int unit = 3; unit >= 0; unit--) {
		GL_SelectTexture(unit);
		if (units[unit] == nullptr) {
			if (globalImages != nullptr) {
				globalImages->BindNull();
			}
		} else if (unit == 1 && depth != nullptr) {
			SetDepthSampling(depth);
		} else {
			units[unit]->Bind();
		}
	}
	// Without depth a pixel's distance is unknown, and without history there is nothing to look
	// up, so the camera reprojection needs both as well as a previous view.
	const bool cameraValid = depth != nullptr && historyValid && view->hasPreviousView;

	// Points at the selected build's locations, so it must be used after EnsureBuild has chosen
	// one.
	const int *loc = rbTemporalResolveUniforms;
	glUseProgramObjectARB(rbTemporalResolveProgram);
	for (int unit = 0; unit < 4; unit++) {
		glUniform1iARB(loc[TRU_SCENE + unit], unit);
	}
	const float *p = view->projectionMat;
	glUniform2fARB(loc[TRU_INV_SCENE_SIZE], 1.0f / static_cast<float>(std::max(1, sw)),
	               1.0f / static_cast<float>(std::max(1, sh)));
	glUniform2fARB(loc[TRU_OUTPUT_SIZE], static_cast<float>(ow), static_cast<float>(oh));
	// Reciprocals, because the shader goes from screen position back to view position and there
	// multiplies by them.
	glUniform4fARB(loc[TRU_CURRENT_RECONSTRUCT], p[0] != 0.0f ? 1.0f / p[0] : 0.0f, p[5] != 0.0f ? 1.0f / p[5] : 0.0f,
	               p[8], p[9]);
	glUniform4fvARB(loc[TRU_PREVIOUS_PROJECT], 1, view->previousProjection);
	glUniform2fARB(loc[TRU_DEPTH_PROJECTION], p[10], p[14]);
	const renderView_s &rv = view->request;
	glUniform4fARB(loc[TRU_CURRENT_ORIGIN], rv.origin[0], rv.origin[1], rv.origin[2], 0.0f);
	glUniform4fARB(loc[TRU_PREVIOUS_ORIGIN], view->previousOrigin[0], view->previousOrigin[1], view->previousOrigin[2],
	               0.0f);
	for (int i = 0; i < 3; i++) {
		glUniform4fARB(loc[TRU_CURRENT_AXIS0 + i], rv.axis[i][0], rv.axis[i][1], rv.axis[i][2], 0.0f);
		glUniform4fARB(loc[TRU_PREVIOUS_AXIS0 + i], view->previousAxis[i][0], view->previousAxis[i][1],
		               view->previousAxis[i][2], 0.0f);
	}
	glUniform2fARB(loc[TRU_CURRENT_JITTER], jitter[0], jitter[1]);
	// Feedback stops at 0.98, so the current frame keeps a share: even the boost for still pixels
	// at equal sizes brings it just to 0.98 + 0.02 * 0.98 * 0.5 = 0.9898.
	glUniform4fARB(loc[TRU_TEMPORAL_PARAMS], std::clamp(cmd.feedback, 0.0f, 0.98f),
	               std::clamp(cmd.reactiveScale, 0.0f, 2.0f), historyValid ? 1.0f : 0.0f,
	               static_cast<float>(debugView));
	glUniform4fARB(loc[TRU_MOTION_PARAMS], velocityValid ? 1.0f : 0.0f, cameraValid ? 1.0f : 0.0f,
	               depth != nullptr ? 1.0f : 0.0f, upscaling ? 1.0f : 0.0f);
	for (int i = 0; i < 2; i++) {
		// An unused region stays all zero. The shader asks for right > left and top > bottom, so
		// such a region contains no pixel.
		float region[4] = {0.0f, 0.0f, 0.0f, 0.0f};
		if (policy != nullptr && i < policy->regionCount) {
			const auto &r = policy->regions[i];
			region[0] = std::clamp(r.x0, 0.0f, 1.0f);
			region[1] = std::clamp(r.y0, 0.0f, 1.0f);
			region[2] = std::clamp(r.x1, 0.0f, 1.0f);
			region[3] = std::clamp(r.y1, 0.0f, 1.0f);
		}
		glUniform4fvARB(loc[TRU_REACTIVE_REGION0 + i], 1, region);
	}
	const temporalScreenSpaceConfig_s &fx = cmd.screenEffects;
	glUniform4fARB(loc[TRU_SCREEN_EFFECTS0], static_cast<float>(fx.flags), fx.froxelDensity, fx.froxelDistance,
	               static_cast<float>(fx.froxelSlices));
	glUniform4fARB(loc[TRU_SCREEN_EFFECTS1], fx.ssrIntensity, fx.ssrDistance, static_cast<float>(fx.ssrSteps),
	               fx.ssgiIntensity);
	// Far pixels are discarded for the window alone. In a history target a discard would leave old
	// content in place, and the next frame would read it as history.
	glUniform1fARB(loc[TRU_PRESERVE_FAR_DEPTH], destination == nullptr && preserveFarDepth ? 1.0f : 0.0f);
	float rows[3][4];
	PreviousFromCurrentRows(*view, rows);
	for (int i = 0; i < 3; i++) {
		glUniform4fvARB(loc[TRU_PREVIOUS_FROM_CURRENT0 + i], 1, rows[i]);
	}

	// This build reads the scene at texel centres and blends by itself, so linear filtering would
	// be wasted work. The change is made on the texture object and must be undone after the draw.
	if (neighbourhood) {
		GL_SelectTexture(0);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	}

	DisableFramebufferSrgb();
	RB_DrawFullscreenPostProcessQuadUnitUV();
	DisableFramebufferSrgb();
	// The filters belong to the image and not to this pass; if they stayed at nearest, later
	// linear reads of the scene would turn blocky.
	if (neighbourhood) {
		GL_SelectTexture(0);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, sceneFilters[0]);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sceneFilters[1]);
	}
	CloseFullscreenPass(3);
	return true;
}

// The resolve.

namespace {

// A pass straight to the window with no history; the spatial fallback of the scene when it fails.
bool WindowPassOrSpatial(const resolveTemporalPresentationCommand_t &cmd, kaImage *scene, kaImage *depth,
                         bool upscaling, bool preserveFar, const kaVec2 &jitter, bool tryPass) {
	const int ow = cmd.presentation.outputWidth, oh = cmd.presentation.outputHeight;
	// With tryPass false the resolve shader is skipped and the scene goes straight to the spatial
	// present.
	if (tryPass &&
	    RB_DrawTemporalResolvePass(cmd, scene, depth, nullptr, nullptr, nullptr, nullptr, false, false, upscaling,
	                               preserveFar, 0)) {
		return true;
	}
	return RB_PresentTemporalSpatialFallbackToWindow(scene, ow, oh, jitter, depth, preserveFar, 0.0f);
}

// Records the reason and rejects the history write, but draws nothing. Each caller must still
// present something itself.
bool Fallback(const resolveTemporalPresentationCommand_t &cmd, rbTemporalResolveRecord_t &record, const char *reason) {
	RB_RejectTemporalHistoryWrite(cmd);
	record.outcome = TRO_FALLBACK;
	record.reason = reason;
	return false;
}

} // namespace

bool RB_ResolveTemporalPresentationRecorded(const resolveTemporalPresentationCommand_t &cmd,
                                            rbTemporalResolveRecord_t &record) {
	const int sw = cmd.presentation.sceneWidth, sh = cmd.presentation.sceneHeight;
	const int ow = cmd.presentation.outputWidth, oh = cmd.presentation.outputHeight;
	viewDef_s *view = cmd.view;

	// 1.
	rbTemporalResolveHistoryWriteFrame = -1;
	// Cleared before any early return, so the caller's later comparison of frame and target
	// succeeds only after a write made by this call.
	rbTemporalResolveHistoryWriteTarget = nullptr;
	kaImage *scene = FirstColorImage(cmd.sceneTexture);
	const kaVec2 jitter = JitterPixels(view, ow, oh);

	// 2.
	const bool valid = view != nullptr && sw > 0 && sh > 0 && ow > 0 && oh > 0 &&
	                   cmd.presentation.frameNumber == backEnd.frameCount && ow == WindowWidth() &&
	                   oh == WindowHeight() && RB_TemporalColorTargetMatches(cmd.sceneTexture, sw, sh);
	// A command from another frame, or with sizes that do not fit the window or the scene, cannot
	// be resolved. The scene is still shown if there is one, without depth and with sizes raised
	// to at least 1.
	if (!valid) {
		Fallback(cmd, record, "invalid command or scene target");
		return RB_PresentTemporalSpatialFallbackToWindow(scene, std::max(1, ow), std::max(1, oh), jitter, nullptr,
		                                                 false, 0.0f);
	}

	// 3.
	const bool capture = cmd.capture || tr.takingScreenshot;
	// The far-depth question concerns the scene render texture, so any other source is presented
	// whole.
	const bool preserveFar =
	    cmd.sceneTexture == rbSceneRenderTexture && RB_ShouldPreserveSceneRenderTargetFarDepth(view);

	// 4.
	kaImage *depthImage = cmd.depthTexture != nullptr ? cmd.depthTexture->GetDepthImage() : nullptr;
	const bool depthShaped = depthImage != nullptr && depthImage->opts.width == sw && depthImage->opts.height == sh &&
	                         depthImage->opts.numSamples <= 1;
	bool depthUsable = depthShaped;
	// Captures are exempt because RB_PresentBackendTemporalScene does not stamp their depth. For
	// other frames the stamp must name the same image and size, or the depth may be from an older
	// frame.
	if (depthUsable && !capture) {
		const rbTemporalDepthStamp_t *stamp = RB_FindTemporalDepthStamp(
		    cmd.depthTexture, backEnd.frameCount, static_cast<uint32_t>(cmd.historyGeneration));
		depthUsable = stamp != nullptr && stamp->depthImage == depthImage && stamp->width == sw && stamp->height == sh;
	}
	kaImage *depth = depthUsable ? depthImage : nullptr;

	const bool taa = cmd.presentation.temporalAARequested != 0;
	if (!depthUsable && !capture) {
		// The raw depth image is still passed on, since the fallback uses it for the far plane and
		// not for reprojection.
		Fallback(cmd, record, "scene depth not current");
		return RB_PresentTemporalSpatialFallbackToWindow(scene, ow, oh, jitter, depthImage, preserveFar, 0.0f);
	}

	// 5, 9: a capture reads and writes no history.
	if (capture) {
		// Clears the entity poses, so the next frame does not compute object motion across the
		// capture.
		RB_ClearTemporalEntityHistory();
		record.outcome = TRO_CAPTURE;
		record.reason = nullptr;
		// Passing true for upscaling makes the shader take the jitter out while sampling, so the
		// captured image does not carry the sub-pixel shift.
		return WindowPassOrSpatial(cmd, scene, depth, true, preserveFar, jitter, true);
	}

	// 6.
	if (!taa) {
		RB_ClearTemporalEntityHistory();
		record.outcome = TRO_SPATIAL;
		record.reason = nullptr;
		// Without upscaling the jitter comes out in another way: with no history each pixel is
		// fully reactive, and the shader then takes the jitter-free sample unless screen effects
		// are on.
		return WindowPassOrSpatial(cmd, scene, depth, false, preserveFar, jitter, true);
	}

	// 7.
	kaImage *output = RB_TemporalColorTargetMatches(cmd.outputTexture, ow, oh) && cmd.outputTexture != cmd.sceneTexture
	                      ? FirstColorImage(cmd.outputTexture)
	                      : nullptr;
	const uint32_t generation = static_cast<uint32_t>(cmd.historyGeneration);
	// All conditions must hold, from the command, the view and the texture alike. The history must
	// also differ from the output and the scene, because reading a texture while drawing into it
	// is undefined in GL.
	bool readHistory = cmd.historyUsable && view->temporalHistoryUsable && view->hasPreviousView &&
	                   cmd.historyGeneration == cmd.presentation.historyGeneration &&
	                   generation == view->temporalGeneration &&
	                   RB_TemporalColorTargetMatches(cmd.historyTexture, ow, oh) &&
	                   cmd.historyTexture != cmd.outputTexture && cmd.historyTexture != cmd.sceneTexture;
	// After a failed write, history of the same generation stays unread until a resolve succeeds.
	// A new generation lifts the ban at once, as its history started afresh.
	if (rbTemporalResolveNeedsReprime) {
		if (generation == rbTemporalResolveRejectedGeneration) {
			readHistory = false;
		} else {
			rbTemporalResolveNeedsReprime = false;
			rbTemporalResolveRejectedGeneration = 0;
		}
	}
	kaImage *history = readHistory ? FirstColorImage(cmd.historyTexture) : nullptr;
	// Compares images as well as targets, since two render textures can share one colour image.
	if (history != nullptr && (history == output || history == scene)) {
		history = nullptr;
	}
	if (output == scene) {
		history = nullptr;
	}
	readHistory = history != nullptr;

	// 8.
	const char *unavailable = output == nullptr || output == scene ? "history target unavailable"
	                          : !RB_EnsureTemporalResolveProgram() ? "resolve program unavailable"
	                                                               : nullptr;
	// The resolve shader is tried here for screen effects alone, which the spatial present cannot
	// draw; otherwise the plain present is enough.
	if (unavailable != nullptr) {
		Fallback(cmd, record, unavailable);
		return WindowPassOrSpatial(cmd, scene, depth, true, preserveFar, jitter, AnyScreenEffect(cmd));
	}

	// 8.1: object motion.
	bool motionAttempted = false, velocityDrawn = false, ownershipComplete = false;
	kaImage *velocity = nullptr;
	// The entity list must come from exactly the frame before, for the same view and generation.
	// Older poses would give motion covering more than one frame.
	if (readHistory && rbTemporalEntityHistoryGeneration == generation &&
	    rbTemporalEntityHistoryViewIdentity == view->temporalIdentity &&
	    rbTemporalEntityHistoryFrame == backEnd.frameCount - 1 && view->hasPreviousView) {
		motionAttempted = true;
		rbMotionBlurViewState_t previous;
		// The builder is handed no view, so backEnd points to the command's view during the call
		// and is put back straight after, whether or not it succeeded.
		const viewDef_s *savedView = backEnd.viewDef;
		backEnd.viewDef = view;
		const bool built = RB_BuildMotionBlurViewState(previous, sw, sh);
		backEnd.viewDef = savedView;
		if (built) {
			// The state was built from the current view; from here on its camera is replaced by
			// last frame's, which is what object motion is measured against.
			for (int i = 0; i < 3; i++) {
				previous.origin[i] = view->previousOrigin[i];
				for (int j = 0; j < 3; j++) {
					previous.axis[i][j] = view->previousAxis[i][j];
				}
			}
			for (int i = 0; i < 4; i++) {
				previous.projectInfo[i] = view->previousProjection[i];
			}
			// The four packed values go back to their places 0, 5, 8 and 9 in the full matrix.
			previous.projectionMatrix[0] = view->previousProjection[0];
			previous.projectionMatrix[5] = view->previousProjection[1];
			previous.projectionMatrix[8] = view->previousProjection[2];
			previous.projectionMatrix[9] = view->previousProjection[3];
			BuildTemporalWorldModelView(view, previous.worldModelViewMatrix);
			velocityDrawn = RB_RenderMotionVectorBuffer(const_cast<drawSurf_s **>(view->surfaces), view->surfaceCount,
			                                            previous, sw, sh, depth, rbTemporalEntityHistory,
			                                            RB_MOTION_VECTOR_TEMPORAL, &ownershipComplete);
			velocity = velocityDrawn ? rbMotionVectorImage : nullptr;
			velocityDrawn = velocity != nullptr;
		}
	} else {
		// Poses that do not belong to the previous frame are of no use to the motion pass.
		rbTemporalEntityHistory.Clear();
	}

	// 8.2.
	RB_CollectMovingEntityHistory(const_cast<drawSurf_s **>(view->surfaces), view->surfaceCount,
	                              rbTemporalNextEntityHistory);
	// Collected after the motion draw, which still needed last frame's list. The swap makes the
	// new list active and leaves the old one as scratch for the next collection.
	rbTemporalEntityHistory.Swap(rbTemporalNextEntityHistory);
	rbTemporalEntityHistoryGeneration = generation;
	rbTemporalEntityHistoryViewIdentity = view->temporalIdentity;
	// The next frame accepts this list if its own count minus one equals this value.
	rbTemporalEntityHistoryFrame = backEnd.frameCount;

	// 8.3.
	temporalViewMotionPolicy_s policy = {};
	const bool complete = velocityDrawn && ownershipComplete;
	const bool built = R_ScenePackets_BuildTemporalViewMotionPolicy(view, complete ? TEMPORAL_OWNED_CLASS_MASK : 0,
	                                                                policy, complete ? true : (ow <= 0 || oh <= 0));
	// Without a motion policy it is unknown what moved, so the whole screen becomes a reactive
	// region. Its history weight is then 0 and the frame stands alone.
	if (!built && readHistory) {
		TemporalHistoryCore_AddReactiveRegion(policy, 0xFFFFFFFFu, 0.0f, 0.0f, 1.0f, 1.0f);
	}

	// 8.4.
	const bool upscaling = sw != ow || sh != oh;
	// A cleared velocity image reads as no object motion everywhere, which the resolve without
	// velocity computes without its two reads a pixel.
	const bool velocityRead = velocityDrawn && RB_MotionVectorPassDrewSurface();
	// Draws into the history target and not the window, so the result can be both presented and
	// read next frame. Far pixels are therefore not preserved in this draw.
	if (RB_DrawTemporalResolvePass(cmd, scene, depth, history, velocityRead ? velocity : nullptr, cmd.outputTexture,
	                               &policy, readHistory, velocityRead, upscaling, false, 0)) {
		// 8.5.
		rbTemporalResolveNeedsReprime = false;
		rbTemporalResolveRejectedGeneration = 0;
		rbTemporalResolveHistoryWriteFrame = backEnd.frameCount;
		rbTemporalResolveHistoryWriteTarget = cmd.outputTexture;
		record.outcome = readHistory ? TRO_HISTORY : TRO_SEEDED;
		record.reason = nullptr;
		// -1 means motion was not attempted, 0 that nothing came of it, 1 that velocity was drawn,
		// and 2 that its ownership was complete as well.
		record.velocityClass = !motionAttempted ? -1 : !velocityDrawn ? 0 : 1 + (ownershipComplete ? 1 : 0);
		const int debugView = std::min(cmd.debug, 3);
		// The debug view is a second draw straight to the window. The history target already holds
		// the normal result, so switching a debug view on does not disturb the accumulation.
		if (debugView >= 1 &&
		    RB_DrawTemporalResolvePass(cmd, scene, depth, history, velocity, nullptr, &policy, readHistory,
		                               velocityDrawn, upscaling, preserveFar, debugView)) {
			return true;
		}
		// The resolved image goes to the window with zero jitter, as the shift was dealt with in
		// the resolve. A failed debug draw ends here too and shows the normal picture.
		return RB_PresentTemporalSpatialFallbackToWindow(output, ow, oh, kaVec2(0.0f, 0.0f), nullptr, false,
		                                                 R_TemporalPresentation_PresentSharpness());
	}
	// 8.6.
	Fallback(cmd, record, "resolve pass failed");
	return RB_PresentTemporalSpatialFallbackToWindow(scene, ow, oh, jitter, depth, preserveFar, 0.0f);
}

bool RB_ResolveTemporalPresentation(const resolveTemporalPresentationCommand_t &cmd) {
	// The slot must be selected first, because the names used by the resolve refer to whichever
	// slot is active. Without a view, slot 0 is used.
	RB_SelectTemporalHistorySlot(cmd.view != nullptr ? cmd.view->temporalSlot : 0);
	rbTemporalResolveRecord_t record = {TRO_FALLBACK, "unrecorded", -1};
	const bool presented = RB_ResolveTemporalPresentationRecorded(cmd, record);
	// The statistics' velocity counters start with "not attempted": class -1 is their slot 0.
	const int velocitySlot = record.velocityClass + 1;
	if (presented && record.outcome != TRO_FALLBACK) {
		R_TemporalPresentation_RecordResolve(record.outcome, record.reason, velocitySlot);
	} else if (presented) {
		R_TemporalPresentation_RecordResolve(TRO_FALLBACK, record.reason, velocitySlot);
	} else {
		// Nothing was presented, so the outcome counts as a fallback whatever the record says. A
		// reason is kept if a fallback gave one; otherwise it becomes the general one.
		const bool hasReason = record.outcome == TRO_FALLBACK && record.reason != nullptr;
		R_TemporalPresentation_RecordResolve(TRO_FALLBACK, hasReason ? record.reason : "present failed",
		                                     velocitySlot);
	}
	return presented;
}

// The view drawer's temporal present.

bool RB_PresentBackendTemporalScene() {
	const temporalFrameState_s &frame = R_TemporalPresentation_GetFrameState();
	const viewDef_s *view = backEnd.viewDef;
	kaRenderTexture *sceneTarget = rbSceneRenderTexture;
	// 1.
	if ((!frame.taaRequested && frame.screenEffects.flags == 0) || sceneTarget == nullptr ||
	    backEnd.currentRenderTargets[0] != sceneTarget || view == nullptr || view->entities == nullptr) {
		return false;
	}
	// 2.
	RB_SelectTemporalHistorySlot(view->temporalSlot);
	// Any one of these sources makes the frame a capture: a screenshot, the view's own flag, or
	// either capture state of the frame.
	const bool capture =
	    tr.takingScreenshot || view->temporalCapture || frame.captureFrozen || frame.captureForcedNative;
	// 3.
	if (static_cast<uint32_t>(backEnd.frameCount) != frame.frame || frame.outputWidth != WindowWidth() ||
	    frame.outputHeight != WindowHeight() || sceneTarget->GetWidth() != frame.sceneWidth ||
	    sceneTarget->GetHeight() != frame.sceneHeight) {
		// The frame state was prepared for another frame or another size, so its numbers cannot be
		// used for this scene.
		return SpatialSceneAfterReset();
	}
	const uint32_t generation = R_TemporalPresentation_HistoryGeneration();
	// 4.
	if (!capture) {
		// The resolve looks for this stamp with the same target, frame and generation. Without it
		// the depth would count as not current and the frame would fall back.
		RB_StampTemporalDepthResolved(sceneTarget, backEnd.frameCount, generation);
	}

	resolveTemporalPresentationCommand_t cmd = {};
	cmd.commandId = BECMD_RESOLVE_TEMPORAL;
	cmd.sceneTexture = sceneTarget;
	cmd.depthTexture = sceneTarget;
	cmd.view = const_cast<viewDef_s *>(view);
	cmd.presentation.frameNumber = static_cast<int32_t>(frame.frame);
	cmd.presentation.outputWidth = frame.outputWidth;
	cmd.presentation.outputHeight = frame.outputHeight;
	cmd.presentation.sceneWidth = frame.sceneWidth;
	cmd.presentation.sceneHeight = frame.sceneHeight;
	cmd.presentation.effectiveScalePercent = frame.effectiveScale;
	cmd.presentation.historyGeneration = static_cast<int32_t>(generation);
	cmd.historyGeneration = static_cast<int32_t>(generation);
	cmd.screenEffects = frame.screenEffects;
	// 5.
	if (!frame.taaRequested) {
		// Screen effects without temporal blending: one pass straight to the window. The history
		// targets and entity lists are not touched on this path.
		kaImage *scene = FirstColorImage(sceneTarget);
		if (!RB_DrawTemporalResolvePass(cmd, scene, sceneTarget->GetDepthImage(), nullptr, nullptr, nullptr, nullptr,
		                                false, false, false, RB_ShouldPreserveSceneRenderTargetFarDepth(view), 0)) {
			return RB_PresentBackendTemporalSpatialScene();
		}
		return true;
	}

	// 6, 7.
	bool storedUsable = false;
	int writeIndex = 0;
	kaRenderTexture *historyTarget = nullptr;
	if (!capture) {
		// The stored image must come from exactly the frame before; a skipped frame breaks the
		// chain and the history is seeded anew.
		storedUsable = rbBackendTemporalHistoryValid && rbBackendTemporalHistoryGeneration == generation &&
		               rbBackendTemporalHistoryViewIdentity == view->temporalIdentity &&
		               rbBackendTemporalHistoryFrame == backEnd.frameCount - 1 && view->temporalHistoryUsable;
		if (globalImages == nullptr || frame.outputWidth <= 0 || frame.outputHeight <= 0) {
			return SpatialSceneAfterReset();
		}
		// Any change of size, context, generation or view makes the stored image unfit. This runs
		// before the targets are resized below, so their old content is not taken for history.
		if (rbBackendTemporalHistoryWidth != frame.outputWidth || rbBackendTemporalHistoryHeight != frame.outputHeight ||
		    rbBackendTemporalHistoryContextGeneration != tr.glContextGeneration ||
		    rbBackendTemporalHistoryGeneration != generation ||
		    rbBackendTemporalHistoryViewIdentity != view->temporalIdentity) {
			rbBackendTemporalHistoryValid = false;
			rbBackendTemporalHistoryReadIndex = 0;
			rbBackendTemporalHistoryFrame = -1;
			storedUsable = false;
		}
		// Both targets are made ready together, since one is read while the other is written and
		// they change places after each good frame.
		for (int i = 0; i < 2; i++) {
			if (!EnsureHistoryTarget(i, frame.outputWidth, frame.outputHeight)) {
				return SpatialSceneAfterReset();
			}
		}
		rbBackendTemporalHistoryWidth = frame.outputWidth;
		rbBackendTemporalHistoryHeight = frame.outputHeight;
		rbBackendTemporalHistoryGeneration = generation;
		rbBackendTemporalHistoryViewIdentity = view->temporalIdentity;
		rbBackendTemporalHistoryContextGeneration = tr.glContextGeneration;
		// The two targets alternate: when 0 is read, 1 is written, and the other way round.
		writeIndex = rbBackendTemporalHistoryReadIndex ^ 1;
		storedUsable = storedUsable && rbBackendTemporalHistoryValid;
		// With null here the resolve has no history to read, and its output seeds the chain.
		historyTarget = storedUsable ? rbBackendTemporalHistoryTargets[rbBackendTemporalHistoryReadIndex] : nullptr;
	}

	// 8.
	cmd.historyTexture = historyTarget;
	// A capture gets no history target, so the resolve cannot store its image there.
	cmd.outputTexture = capture ? nullptr : rbBackendTemporalHistoryTargets[writeIndex];
	cmd.presentation.dynamicResolutionRequested = frame.dynamicRequested ? 1 : 0;
	cmd.presentation.dynamicResolutionActive = frame.dynamicActive ? 1 : 0;
	cmd.presentation.temporalAARequested = frame.taaRequested ? 1 : 0;
	cmd.presentation.captureFrozen = frame.captureFrozen ? 1 : 0;
	cmd.presentation.captureForcedNative = frame.captureForcedNative ? 1 : 0;
	cmd.historyUsable = storedUsable;
	cmd.capture = capture;
	cmd.feedback = frame.feedback;
	cmd.reactiveScale = frame.reactiveScale;
	cmd.debug = frame.debug;
	const bool presented = RB_ResolveTemporalPresentation(cmd);

	// 9.
	if (capture) {
		// The history record is left as it was. Its frame number is then one behind, so the next
		// normal frame finds a gap and seeds again.
		return presented;
	}
	// The history is marked unusable first, then the scene gets one more chance through the plain
	// spatial present.
	if (!presented) {
		rbBackendTemporalHistoryFrame = -1;
		rbBackendTemporalHistoryValid = false;
		return RB_PresentBackendTemporalSpatialScene();
	}
	// Being presented is not enough, since a fallback also presents. The targets change places
	// only when the resolve reported a write in this frame to this very target.
	if (rbTemporalResolveHistoryWriteFrame == backEnd.frameCount &&
	    rbTemporalResolveHistoryWriteTarget == rbBackendTemporalHistoryTargets[writeIndex]) {
		rbBackendTemporalHistoryValid = true;
		rbBackendTemporalHistoryFrame = backEnd.frameCount;
		rbBackendTemporalHistoryReadIndex = writeIndex;
		rbBackendTemporalHistoryGeneration = generation;
		rbBackendTemporalHistoryViewIdentity = view->temporalIdentity;
	} else {
		rbBackendTemporalHistoryFrame = -1;
		rbBackendTemporalHistoryValid = false;
	}
	return presented;
}

// Shutdown.

void RB_ShutdownScenePostProcess() {
	// Order matters within the first steps: the shader is released while its context generation
	// can still be checked, and the history targets go before the records that point at targets
	// are cleared.
	RB_FreeTemporalResolveProgram();
	RB_FreeSceneDepthAwarePresentProgram();
	RB_ResetBackendTemporalHistory(true);
	// The history reset does not touch the reprime flag, the stamps or the write record, so they
	// are cleared here one by one.
	rbTemporalResolveNeedsReprime = false;
	rbTemporalResolveRejectedGeneration = 0;
	// The stamps hold plain pointers to targets. Left in place, they could match a new target that
	// happens to get the same address.
	std::fill(std::begin(rbTemporalDepthStamps), std::end(rbTemporalDepthStamps), rbTemporalDepthStamp_t{});
	rbTemporalResolveHistoryWriteFrame = -1;
	rbTemporalResolveHistoryWriteTarget = nullptr;
	rbTemporalDepthStampReplacement = 0;
	RB_FreeBuiltinMaterialGLSLPrograms();
	RB_FreeColorMappingProgram();
	RB_Volumetric_GL_Shutdown();
	RB_DestroySceneRenderTexture();
	RB_ForgetSceneRenderTargetRecords();
	RB_WindowView_DestroyTargets();
	RB_ShutdownMotionVectors();
	RB_ShutdownSSAOTargets();
	RB_ShutdownHDRTargets();
}
