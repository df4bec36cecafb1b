/*
 * Draws the volumetric haze with OpenGL: lights add ray-marched scatter into an offscreen buffer,
 * and a composite blends that buffer over the scene while darkening it by the haze's
 * transmittance. A view runs as begin, any number of light injections or a decline, then one
 * composite, all sharing rbVolumetricView. Programs, the depth copy and the targets are made on
 * first need and are tied to the GL context generation. A drawing pass is bracketed by a begin and
 * an end that save GL state and reset what the back end has cached about it.
 */
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

// The order must match volumetricUniform_e, since locations are stored by that index. Array
// uniforms are looked up by their plain name, which gives the location of element 0. The
// composite's uTapDistance is not here and is looked up on its own.
const char *const rbVolumetricUniformNames[VOLUMETRIC_UNIFORMS] = {
    "uDepth",         "uProjection",   "uFalloff",      "uShadowMap",          "uPointShadowMap",
    "uScatter",       "uClipToWorld",  "uEye",          "uViewForward",        "uTargetInfo",
    "uSceneInfo",     "uParams0",      "uParams1",      "uLightOrigin",        "uProjS",
    "uProjT",         "uProjQ",        "uFalloffS",     "uLightColor",         "uBoundsMin",
    "uBoundsMax",     "uShadowRow0",   "uShadowRow1",   "uShadowRow2",         "uShadowRow3",
    "uShadowAtlasRect", "uShadowSplit", "uShadowBias",  "uShadowCascadeCount", "uPointShadow",
};

const char *const rbVolumetricProgramNames[VOLUMETRIC_PROGRAMS] = {
    "builtin/volumetric_inject",
    "builtin/volumetric_inject_projected",
    "builtin/volumetric_inject_point",
    "builtin/volumetric_composite",
};

rbVolumetricView_s rbVolumetricView = {};
rbVolumetricProgram_s rbVolumetricPrograms[VOLUMETRIC_PROGRAMS] = {};
kaRenderTexture *rbVolumetricScatterTarget = nullptr;
kaImage *rbVolumetricScatterImage = nullptr;
kaImage *rbVolumetricDepthImage = nullptr;
// It takes effect when a program is built; one that is already linked stays in use until it is
// freed or the context changes.
bool rbVolumetricForceCompileFailure = false;

namespace {

// Indices into the uniform table. The four shadow rows are addressed as VU_SHADOW_ROW0 + r, which
// is why the next entry jumps by 4: row 0 is 21 and the atlas rectangle 25.
enum volumetricUniform_e {
	VU_DEPTH,
	VU_PROJECTION,
	VU_FALLOFF,
	VU_SHADOW_MAP,
	VU_POINT_SHADOW_MAP,
	VU_SCATTER,
	VU_CLIP_TO_WORLD,
	VU_EYE,
	VU_VIEW_FORWARD,
	VU_TARGET_INFO,
	VU_SCENE_INFO,
	VU_PARAMS0,
	VU_PARAMS1,
	VU_LIGHT_ORIGIN,
	VU_PROJ_S,
	VU_PROJ_T,
	VU_PROJ_Q,
	VU_FALLOFF_S,
	VU_LIGHT_COLOR,
	VU_BOUNDS_MIN,
	VU_BOUNDS_MAX,
	VU_SHADOW_ROW0,
	VU_SHADOW_ATLAS_RECT = VU_SHADOW_ROW0 + 4,
	VU_SHADOW_SPLIT,
	VU_SHADOW_BIAS,
	VU_SHADOW_CASCADE_COUNT,
	VU_POINT_SHADOW,
};
// This catches a missing or extra entry, since the last index must be 29 for 30 names. Two names
// in the wrong order would pass unnoticed.
static_assert(VU_POINT_SHADOW == VOLUMETRIC_UNIFORMS - 1, "the uniform names and their indices differ");

const char *const vertexText = "#version 130\nvoid main() { gl_Position = ftransform(); }\n";
const char *const fragmentPrologue = "#version 130\n";
// Indexed by program kind. The define picks the shadow lookup compiled into the shared injection
// body; without one, Visibility returns 1 and the light passes through everything.
const char *const fragmentDefines[VOLUMETRIC_PROGRAMS] = {
    "", "#define VOL_SHADOW_PROJECTED 1\n", "#define VOL_SHADOW_POINT 1\n", ""};
// Stands in for a body the driver refuses, so that the failure path can be seen on any driver.
const char *const brokenBody = "void main() { this does not compile; }\n";

// One march of the light's volume per target pixel, from the eye to the nearer of the scene and the
// haze's end, inside the light's bounds.
const char *const injectBody = R"(
uniform sampler2D uDepth;
uniform sampler2D uProjection;
uniform sampler2D uFalloff;
uniform mat4 uClipToWorld;
uniform vec4 uEye;
uniform vec4 uViewForward;
uniform vec4 uTargetInfo;
uniform vec4 uParams0; // density, scatter, anisotropy, max distance
uniform vec4 uParams1; // steps, jitter, debug, divisor
uniform vec4 uLightOrigin;
uniform vec4 uProjS;
uniform vec4 uProjT;
uniform vec4 uProjQ;
uniform vec4 uFalloffS;
uniform vec4 uLightColor;
uniform vec4 uBoundsMin;
uniform vec4 uBoundsMax;
#ifdef VOL_SHADOW_PROJECTED
uniform sampler2D uShadowMap;
uniform vec4 uShadowRow0[4];
uniform vec4 uShadowRow1[4];
uniform vec4 uShadowRow2[4];
uniform vec4 uShadowRow3[4];
uniform vec4 uShadowAtlasRect[4];
uniform float uShadowSplit[4];
uniform float uShadowBias[4];
uniform float uShadowCascadeCount;
#endif
#ifdef VOL_SHADOW_POINT
uniform samplerCube uPointShadowMap;
uniform vec4 uPointShadow; // far distance, bias, single channel
#endif

float Visibility(vec3 p, float viewDepth) {
#if defined(VOL_SHADOW_PROJECTED)
	int count = int(floor(uShadowCascadeCount + 0.5));
	int first = 0;
	for (int s = 0; s < 3; s++) {
		if (s + 1 < count && uShadowSplit[s] <= viewDepth) {
			first = s + 1;
		}
	}
	vec4 hp = vec4(p, 1.0);
	for (int c = 0; c < 4; c++) {
		if (c < first || c >= count) {
			continue;
		}
		vec4 coord = vec4(dot(hp, uShadowRow0[c]), dot(hp, uShadowRow1[c]), dot(hp, uShadowRow2[c]),
		                  dot(hp, uShadowRow3[c]));
		if (coord.w <= 1e-6) {
			continue;
		}
		vec2 local = coord.xy / coord.w * 0.5 + 0.5;
		float depth = coord.z;
		if (local.x <= 0.0 || local.x >= 1.0 || local.y <= 0.0 || local.y >= 1.0 || depth <= 0.0 || depth >= 1.0) {
			continue;
		}
		vec4 rect = uShadowAtlasRect[c];
		float stored = textureLod(uShadowMap, mix(rect.xy, rect.zw, local), 0.0).r;
		return depth - uShadowBias[c] <= stored ? 1.0 : 0.0;
	}
	return 1.0;
#elif defined(VOL_SHADOW_POINT)
	vec3 v = p - uLightOrigin.xyz;
	float depth = length(v) / uPointShadow.x;
	if (depth <= 0.0 || depth >= 1.0) {
		return 1.0;
	}
	vec4 texel = textureLod(uPointShadowMap, v, 0.0);
	float stored = uPointShadow.z > 0.5 ? texel.r : texel.r + texel.g / 255.0;
	return depth - uPointShadow.y <= stored ? 1.0 : 0.0;
#else
	return 1.0;
#endif
}

void main() {
	vec2 sceneUV = clamp(gl_FragCoord.xy * uTargetInfo.xy, 0.0, 1.0);
	float sceneDepth = textureLod(uDepth, sceneUV, 0.0).r;
	vec4 world = uClipToWorld * vec4(sceneUV * 2.0 - 1.0, sceneDepth * 2.0 - 1.0, 1.0);
	vec3 ray = world.xyz / world.w - uEye.xyz;
	float sceneDistance = length(ray);
	vec3 dir = ray / max(sceneDistance, 0.0001);
	if (sceneDepth >= 0.99999) {
		sceneDistance = uParams0.w;
	}
	float tEnd = min(sceneDistance, uParams0.w);

	vec3 slabDir = dir;
	if (abs(slabDir.x) < 1e-6) slabDir.x += 1e-6;
	if (abs(slabDir.y) < 1e-6) slabDir.y += 1e-6;
	if (abs(slabDir.z) < 1e-6) slabDir.z += 1e-6;
	vec3 t0 = (uBoundsMin.xyz - uEye.xyz) / slabDir;
	vec3 t1 = (uBoundsMax.xyz - uEye.xyz) / slabDir;
	vec3 tMin = min(t0, t1), tMax = max(t0, t1);
	float tNear = max(max(max(tMin.x, tMin.y), tMin.z), 0.0);
	float tFar = min(min(min(tMax.x, tMax.y), tMax.z), tEnd);
	if (tFar <= tNear) {
		discard;
	}

	float steps = uParams1.x;
	float dt = (tFar - tNear) / steps;
	float noise = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
	float jitter = fract(noise + uParams1.y);
	float g = uParams0.z;
	float forwardDot = dot(dir, uViewForward.xyz);
	vec3 sum = vec3(0.0);
	for (int i = 0; i < 16; i++) {
		if (float(i) >= steps) {
			break;
		}
		float t = tNear + (float(i) + jitter) * dt;
		vec4 p = vec4(uEye.xyz + dir * t, 1.0);
		float q = dot(p, uProjQ);
		if (q <= 0.0) {
			continue;
		}
		vec2 uv = vec2(dot(p, uProjS), dot(p, uProjT)) / q;
		float f = dot(p, uFalloffS);
		if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0 || f < 0.0 || f > 1.0) {
			continue;
		}
		vec3 light = textureLod(uProjection, uv, 0.0).rgb * textureLod(uFalloff, vec2(f, 0.5), 0.0).rgb;
		if (light.r + light.g + light.b <= 0.0001) {
			continue;
		}
		float visibility = Visibility(p.xyz, t * forwardDot);
		if (visibility <= 0.0) {
			continue;
		}
		float c = dot(normalize(uLightOrigin.xyz - p.xyz), dir);
		float phase = (1.0 - g * g) / pow(max(1.0 + g * g - 2.0 * g * c, 0.0001), 1.5);
		sum += light * visibility * phase * exp(-uParams0.x * t);
	}
	gl_FragColor = vec4(sum * dt * uParams0.y * uLightColor.rgb, 0.0);
}
)";

// The view distance at the centre of each scatter texel, as the composite's taps are keyed on it:
// worked once per texel here instead of at each of the nine taps of every pixel.
const char *const tapDistanceBody = R"(
uniform sampler2D uDepth;
uniform mat4 uClipToWorld;
uniform vec4 uEye;
uniform vec4 uSceneInfo;  // viewport width, height, target width, height
uniform vec4 uParams0;
uniform vec4 uParams1;

float ViewDistance(vec2 uv) {
	float depth = textureLod(uDepth, uv, 0.0).r;
	if (depth >= 0.99999) {
		return uParams0.w;
	}
	vec4 world = uClipToWorld * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
	return length(world.xyz / world.w - uEye.xyz);
}

void main() {
	vec2 texel = floor(gl_FragCoord.xy);
	float divisor = uParams1.w;
	gl_FragColor = vec4(ViewDistance(clamp((texel + 0.5) * divisor / uSceneInfo.xy, 0.0, 1.0)));
}
)";

// The scatter buffer upsampled with a 3 x 3 joint bilateral filter keyed on view distance (the taps'
// from the tap distances), and the haze's transmittance for the blend to darken the scene by.
const char *const compositeBody = R"(
uniform sampler2D uDepth;
uniform sampler2D uScatter;
uniform sampler2D uTapDistance;
uniform mat4 uClipToWorld;
uniform vec4 uEye;
uniform vec4 uSceneInfo;  // viewport width, height, target width, height
uniform vec4 uTargetInfo; // viewport x, y
uniform vec4 uParams0;
uniform vec4 uParams1;

float ViewDistance(vec2 uv) {
	float depth = textureLod(uDepth, uv, 0.0).r;
	if (depth >= 0.99999) {
		return uParams0.w;
	}
	vec4 world = uClipToWorld * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
	return length(world.xyz / world.w - uEye.xyz);
}

void main() {
	vec2 pixel = gl_FragCoord.xy - uTargetInfo.xy;
	vec2 sceneUV = clamp(pixel / uSceneInfo.xy, 0.0, 1.0);
	float center = ViewDistance(sceneUV);
	float divisor = uParams1.w;
	vec2 targetSize = uSceneInfo.zw;
	vec2 targetPos = pixel / divisor;
	vec2 base = floor(targetPos);
	vec3 sum = vec3(0.0);
	float weightSum = 0.0;
	for (int y = -1; y <= 1; y++) {
		for (int x = -1; x <= 1; x++) {
			vec2 texel = clamp(base + vec2(float(x), float(y)), vec2(0.0), targetSize - 1.0);
			vec3 scatter = textureLod(uScatter, (texel + 0.5) / targetSize, 0.0).rgb;
			float distance = textureLod(uTapDistance, (texel + 0.5) / targetSize, 0.0).r;
			vec2 offset = texel + 0.5 - targetPos;
			float spatial = exp(-0.5 * dot(offset, offset));
			float range = exp(-abs(distance - center) / (0.03 * center + 2.0));
			float weight = spatial * range + 0.0001 * spatial;
			sum += scatter * weight;
			weightSum += weight;
		}
	}
	vec3 scatter = sum / max(weightSum, 0.00001);
	float transmittance = exp(-uParams0.x * min(center, uParams0.w));
	gl_FragColor = vec4(scatter, uParams1.z > 0.5 ? 0.0 : transmittance);
}
)";

// The composite's first pass: its program (built with the composite's, and under its name) and its
// float target of the scatter buffer's size, both of one GL context. The target is the renderer's
// own texture on a unit above those the back end tracks.
rbVolumetricProgram_s rbVolumetricTapDistanceProgram = {};
// Location within the composite program, not within the program that writes the distances; -1 when
// absent.
int rbVolumetricTapDistanceSampler = -1;
// Tracked units run from 0 to MAX_TRACKED_TEXTURE_UNITS - 1, so this is the first one the back end
// keeps no record of.
const int TAP_DISTANCE_UNIT = MAX_TRACKED_TEXTURE_UNITS;
// The texture, its framebuffer, and the size and context they were made for. The generation of -1
// marks a record that holds nothing.
struct tapDistanceTarget_t {
	GLuint texture = 0, framebuffer = 0;
	int width = 0, height = 0, generation = -1;
};
tapDistanceTarget_t rbVolumetricTapDistances;

// Deletes the objects if they belong to the live context and clears the record in either case.
// Deleting names from an earlier context could hit unrelated objects that have since been given
// the same numbers.
void FreeTapDistanceTarget() {
	tapDistanceTarget_t &t = rbVolumetricTapDistances;
	// Objects of an earlier context died with it.
	if (glConfig.isInitialized && t.generation == tr.glContextGeneration) {
		if (t.framebuffer != 0) {
			glDeleteFramebuffers(1, &t.framebuffer);
		}
		if (t.texture != 0) {
			glDeleteTextures(1, &t.texture);
		}
	}
	t = tapDistanceTarget_t{};
}

// Returns true with a target of exactly this size, reusing the present one when context and size
// match. A new one is made with framebuffer 0 left bound, so the caller has to bind its own target
// afterwards. After a failure the record is empty and the next call tries again.
bool EnsureTapDistanceTarget(int width, int height) {
	tapDistanceTarget_t &t = rbVolumetricTapDistances;
	if (t.generation == tr.glContextGeneration && t.width == width && t.height == height && t.framebuffer != 0) {
		return true;
	}
	FreeTapDistanceTarget();
	// The unit index must lie below the number of units: if the index were 8, the driver would
	// have to offer at least 9.
	if (glGenFramebuffers == nullptr || glConfig.maxTextureImageUnits <= TAP_DISTANCE_UNIT) {
		return false;
	}
	// Recorded before the objects are made, because FreeTapDistanceTarget deletes nothing when the
	// generation differs; an incomplete framebuffer would otherwise leak.
	t.generation = tr.glContextGeneration;
	t.width = width;
	t.height = height;
	// Made on its own unit, then left unbound there; the unit the back end had selected stays selected.
	glGenTextures(1, &t.texture);
	glActiveTexture(GL_TEXTURE0 + TAP_DISTANCE_UNIT);
	glBindTexture(GL_TEXTURE_2D, t.texture);
	// The composite needs the distance of one particular texel. Filtering would blend near and far
	// distances across an edge into one that belongs to neither surface.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, width, height, 0, GL_RED, GL_FLOAT, nullptr);
	glBindTexture(GL_TEXTURE_2D, 0);
	// A negative tracked unit means the back end does not know which one is selected, so unit 0 is
	// taken.
	glActiveTexture(GL_TEXTURE0 + (backEnd.currentTextureUnit < 0 ? 0 : backEnd.currentTextureUnit));
	R_ForgetCachedTextureBindings();
	glGenFramebuffers(1, &t.framebuffer);
	glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
	const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
	// The back end's target, whatever it is, is made current again by the caller.
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	if (!complete) {
		FreeTapDistanceTarget();
		return false;
	}
	return true;
}

// Joins prologue and body into one source and returns whether it compiled. #version has to come
// before any other statement, so it is either in the prologue or, with an empty prologue, at the
// start of the body.
bool CompileShader(GLhandleARB shader, const char *prologue, const char *body) {
	const GLcharARB *texts[2] = {prologue, body};
	glShaderSourceARB(shader, 2, texts, nullptr);
	glCompileShaderARB(shader);
	GLint compiled = 0;
	glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
	return compiled != 0;
}

// Sets a uniform of the program in use, so that program must be bound first. The driver drops
// uniforms a shader does not use and reports them as -1; the check lets one sequence of calls
// serve all the program kinds.
void Uniform4(const rbVolumetricProgram_s &program, int index, const float *value) {
	if (program.uniforms[index] >= 0) {
		glUniform4fvARB(program.uniforms[index], 1, value);
	}
}

void Uniform4v(const rbVolumetricProgram_s &program, int index, int count, const float *values) {
	if (program.uniforms[index] >= 0) {
		glUniform4fvARB(program.uniforms[index], count, values);
	}
}

void Uniform1v(const rbVolumetricProgram_s &program, int index, int count, const float *values) {
	if (program.uniforms[index] >= 0) {
		glUniform1fvARB(program.uniforms[index], count, values);
	}
}

void Sampler(const rbVolumetricProgram_s &program, int index, int unit) {
	if (program.uniforms[index] >= 0) {
		glUniform1iARB(program.uniforms[index], unit);
	}
}

// The uniforms every program of a view shares.
void ViewUniforms(const rbVolumetricProgram_s &program, const rbVolumetricView_s &state) {
	if (program.uniforms[VU_CLIP_TO_WORLD] >= 0) {
		glUniformMatrix4fvARB(program.uniforms[VU_CLIP_TO_WORLD], 1, GL_FALSE, state.clipToWorld);
	}
	Uniform4(program, VU_EYE, state.eye);
	float params0[4], params1[4];
	// Injection, tap distances and composite get their parameters from the same packing, so they
	// agree on density, maximum distance and divisor within a view.
	R_Volumetric_PackViewParams(state.settings, params0, params1);
	Uniform4(program, VU_PARAMS0, params0);
	Uniform4(program, VU_PARAMS1, params1);
}

// Leaves the given unit selected, and callers rely on that: the glTexParameteri calls that follow
// act on the texture just bound.
void BindUnit(int unit, kaImage *image) {
	GL_SelectTexture(unit);
	if (image != nullptr) {
		image->Bind();
	} else if (globalImages != nullptr) {
		globalImages->BindNull();
	}
}

// The depth copy is read as a plain value, whatever comparison its last user left on it.
void BindDepthCopy(kaImage *depth) {
	BindUnit(0, depth);
	if (depth != nullptr) {
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
	}
}

// Counts down so that unit 0 is the one left selected.
void UnbindUnits(int highest) {
	for (int unit = highest; unit >= 0; unit--) {
		BindUnit(unit, nullptr);
	}
}

// Makes the render texture the back end drew into current again, or the window.
void RestoreRenderTarget(kaRenderTexture *target) {
	// The recorded target is set before it is made current and cleared again on failure, so the
	// record and the bound framebuffer agree in both cases.
	backEnd.currentRenderTargets[0] = target;
	if (target == nullptr || !target->MakeCurrent()) {
		backEnd.currentRenderTargets[0] = nullptr;
		kaRenderTexture::BindNull();
		R_SetDefaultDrawAndReadBuffers();
	}
}

// Settings and statistics both take the reason, since the statistics copied theirs when the view
// began. The text is kept by pointer and must stay valid.
void Decline(rbVolumetricView_s &state, const char *reason) {
	state.settings.effective = false;
	state.settings.reason = reason;
	state.stats.decline = reason;
}

// Returns the first GL or configuration cause against the haze, or null for none. A null view also
// gives null, which lets R_Volumetric_BuildViewSettings report it as no 3D view.
const char *CallerReason(const viewDef_s *view) {
	if (view == nullptr) {
		return nullptr;
	}
	if (!glConfig.hasGlsl || !glConfig.hasGlsl130 || !RB_GLSLShaderObjectsAvailable()) {
		return "glsl130-unavailable";
	}
	if (glConfig.bypassesInteractions || (rg_driverQuirkReport.flags & RENDERER_QUIRK_DISABLE_ARB2_INTERACTIONS) != 0) {
		return "apple-gl21-corridor";
	}
	if (r_skipPostProcess.GetBool()) {
		return "post-process-skipped";
	}
	const kaScreenRect &viewport = view->viewportRect;
	// The edges are inclusive: right equal to left is a viewport one pixel wide, and only a
	// smaller right means empty.
	if (viewport.right < viewport.left || viewport.top < viewport.bottom) {
		return "empty-viewport";
	}
	return nullptr;
}

// The sampling state a shadow texture had before the haze borrowed it. It belongs to the texture
// object, so it would otherwise persist into later uses of the map.
struct savedShadowSampler_t {
	GLenum target;
	GLint compareMode, minFilter, magFilter;
};

// Binds the map on unit 3 and switches it to raw, unfiltered reads, returning the former state for
// RestoreShadowImage. The shader compares depths itself through an ordinary sampler, and GL leaves
// the result undefined if the texture's own comparison is still on.
savedShadowSampler_t BindShadowImage(kaImage *image, bool cube) {
	savedShadowSampler_t saved = {GLenum(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D), GL_NONE, GL_NEAREST, GL_NEAREST};
	BindUnit(3, image);
	glGetTexParameteriv(saved.target, GL_TEXTURE_COMPARE_MODE, &saved.compareMode);
	glGetTexParameteriv(saved.target, GL_TEXTURE_MIN_FILTER, &saved.minFilter);
	glGetTexParameteriv(saved.target, GL_TEXTURE_MAG_FILTER, &saved.magFilter);
	glTexParameteri(saved.target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
	glTexParameteri(saved.target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(saved.target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	return saved;
}

void RestoreShadowImage(kaImage *image, const savedShadowSampler_t &saved) {
	// Bound again before the parameters are set, because they apply to whatever texture is bound
	// on the selected unit.
	BindUnit(3, image);
	glTexParameteri(saved.target, GL_TEXTURE_COMPARE_MODE, saved.compareMode);
	glTexParameteri(saved.target, GL_TEXTURE_MIN_FILTER, saved.minFilter);
	glTexParameteri(saved.target, GL_TEXTURE_MAG_FILTER, saved.magFilter);
}

void ShadowUniforms(const rbVolumetricProgram_s &program, const volumetricShadowParams_s &params) {
	if (params.kind == VOLUMETRIC_SHADOW_PROJECTED) {
		for (int r = 0; r < 4; r++) {
			float rows[VOLUMETRIC_MAX_CASCADES][4];
			for (int c = 0; c < VOLUMETRIC_MAX_CASCADES; c++) {
				// Swaps the two indices: the parameters hold rows by cascade, the shader holds
				// cascades by row. Row 1 of cascade 2 thus arrives in uShadowRow1[2].
				std::memcpy(rows[c], params.cascadeRows[c][r], sizeof(rows[c]));
			}
			Uniform4v(program, VU_SHADOW_ROW0 + r, VOLUMETRIC_MAX_CASCADES, rows[0]);
		}
		Uniform4v(program, VU_SHADOW_ATLAS_RECT, VOLUMETRIC_MAX_CASCADES, params.atlasRects[0]);
		Uniform1v(program, VU_SHADOW_SPLIT, VOLUMETRIC_MAX_CASCADES, params.splitDepths);
		Uniform1v(program, VU_SHADOW_BIAS, VOLUMETRIC_MAX_CASCADES, params.biases);
		const float count = static_cast<float>(params.cascadeCount);
		Uniform1v(program, VU_SHADOW_CASCADE_COUNT, 1, &count);
	} else {
		// The order matches uPointShadow in the shader: far distance, bias, then the
		// single-channel flag, which is tested against 0.5.
		const float point[4] = {params.pointFarDistance, params.pointBias, params.pointSingleChannel, 0.0f};
		Uniform4(program, VU_POINT_SHADOW, point);
	}
}

// Destroys the scatter target and drops both image pointers, so that the next view asks for its
// images again instead of using stale ones.
void ForgetResources() {
	RB_DestroyScratchRenderTarget(rbVolumetricScatterTarget);
	rbVolumetricScatterImage = nullptr;
	rbVolumetricDepthImage = nullptr;
}

} // namespace

// Programs.

void RB_Volumetric_PrintInfoLog(unsigned object, const char *stage, const char *programName) {
	GLint length = 0;
	glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
	kaStr log;
	// The reported length includes the terminating zero, so 1 is an empty log. The buffer has one
	// zero more than that, which keeps it terminated whatever the driver writes.
	if (length > 1) {
		std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
		GLsizei written = 0;
		glGetInfoLogARB(object, length, &written, text.data());
		log = text.data();
	}
	common->Warning("GLSL %s failed for %s: %s", stage, programName, log.c_str());
}

// Deletes the objects and resets the whole record, including generation and failed; a caller that
// has to remember a failure must set both again. It may be called only for objects of the current
// context.
void RB_Volumetric_FreeProgram(rbVolumetricProgram_s &program) {
	if (glConfig.isInitialized && glDeleteObjectARB != nullptr) {
		for (const unsigned shader : {program.vertexShader, program.fragmentShader}) {
			if (shader != 0) {
				// GL merely marks a shader for deletion while it is still attached, so it is
				// detached first.
				if (program.program != 0 && glDetachObjectARB != nullptr) {
					glDetachObjectARB(program.program, shader);
				}
				glDeleteObjectARB(shader);
			}
		}
		if (program.program != 0) {
			glDeleteObjectARB(program.program);
		}
	}
	program = rbVolumetricProgram_s{};
}

namespace {

// Compiles and links one program into the record, its uniforms found by the table; false (the
// record freed, the reason printed under the name) when it does not build.
bool BuildVolumetricProgram(rbVolumetricProgram_s &entry, const char *prologue, const char *body, const char *name) {
	entry.vertexShader = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
	entry.fragmentShader = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
	bool ok = false;
	if (!CompileShader(entry.vertexShader, "", vertexText)) {
		RB_Volumetric_PrintInfoLog(entry.vertexShader, "vertex shader compile", name);
	} else if (!CompileShader(entry.fragmentShader, prologue, body)) {
		RB_Volumetric_PrintInfoLog(entry.fragmentShader, "fragment shader compile", name);
	} else {
		entry.program = glCreateProgramObjectARB();
		glAttachObjectARB(entry.program, entry.vertexShader);
		glAttachObjectARB(entry.program, entry.fragmentShader);
		glLinkProgramARB(entry.program);
		GLint linked = 0;
		glGetObjectParameterivARB(entry.program, GL_OBJECT_LINK_STATUS_ARB, &linked);
		ok = linked != 0;
		if (!ok) {
			RB_Volumetric_PrintInfoLog(entry.program, "program link", name);
		}
	}
	if (!ok) {
		// Freeing clears the generation, so it is carried over by hand and the record still names
		// the context in which the build was tried.
		const int generation = entry.generation;
		RB_Volumetric_FreeProgram(entry);
		entry.generation = generation;
		return false;
	}
	for (int i = 0; i < VOLUMETRIC_UNIFORMS; i++) {
		// Looked up once per link; a uniform the driver has optimised away is stored as -1 and
		// skipped by the setters.
		entry.uniforms[i] = glGetUniformLocationARB(entry.program, rbVolumetricUniformNames[i]);
	}
	return true;
}

} // namespace

// Returns a linked program, building it on first use, or null. A failed build is remembered for
// the context's lifetime, so a refused shader costs one attempt and one warning, not one per
// light.
rbVolumetricProgram_s *RB_Volumetric_Program(int kind) {
	if (kind < 0 || kind >= VOLUMETRIC_PROGRAMS) {
		return nullptr;
	}
	rbVolumetricProgram_s &entry = rbVolumetricPrograms[kind];
	if (entry.generation != tr.glContextGeneration) {
		// Objects of an earlier context died with it; they are forgotten, never deleted.
		entry = rbVolumetricProgram_s{};
		entry.generation = tr.glContextGeneration;
	}
	if (entry.program != 0) {
		return &entry;
	}
	// Missing shader-object support returns null without marking the entry failed, so it is asked
	// about again next time.
	if (entry.failed || !RB_GLSLShaderObjectsAvailable()) {
		return nullptr;
	}
	entry.failed = true;
	const char *name = rbVolumetricProgramNames[kind];
	const bool composite = kind == VOLUMETRIC_PROGRAM_COMPOSITE;
	const char *body = rbVolumetricForceCompileFailure ? brokenBody : composite ? compositeBody : injectBody;
	const kaStr prologue = kaStr(fragmentPrologue) + fragmentDefines[kind];
	bool ok = BuildVolumetricProgram(entry, prologue.c_str(), body, name);
	// The composite's tap distances are its own first pass, built with it and with nothing else: an
	// injection program built later (a light kind first seen after the haze) leaves them alone.
	if (composite) {
		rbVolumetricProgram_s &distances = rbVolumetricTapDistanceProgram;
		// An older distance program is deleted only if its context is still alive. The record is
		// then cleared, so a failed composite cannot leave a usable-looking partner behind.
		if (distances.generation == tr.glContextGeneration && distances.program != 0) {
			RB_Volumetric_FreeProgram(distances);
		}
		distances = rbVolumetricProgram_s{};
		if (ok) {
			ok = BuildVolumetricProgram(distances, fragmentPrologue, tapDistanceBody, name);
			if (!ok) {
				// The two composite programs exist together or not at all, so the composite is
				// freed when its first pass does not build.
				RB_Volumetric_FreeProgram(entry);
			}
			distances.generation = tr.glContextGeneration;
			// Looked up in the composite program, which reads the distances. It is not in the
			// shared table because no other program has this sampler.
			rbVolumetricTapDistanceSampler = ok ? glGetUniformLocationARB(entry.program, "uTapDistance") : -1;
		}
	}
	if (!ok) {
		// Set again because freeing a failed program cleared both. With the generation missing,
		// the next call could take the entry for one of an earlier context and build again.
		entry.generation = tr.glContextGeneration;
		entry.failed = true;
		return nullptr;
	}
	entry.failed = false;
	common->Printf("Loaded built-in GLSL program '%s'\n", name);
	return &entry;
}

// Passes.

void RB_Volumetric_BeginPass(rbVolumetricSavedState_s &saved) {
	// Read from GL instead of the back end's records, so EndPass can put back exactly what was in
	// force.
	glGetIntegerv(GL_VIEWPORT, saved.viewport);
	glGetIntegerv(GL_SCISSOR_BOX, saved.scissor);
	saved.scissorTest = glIsEnabled(GL_SCISSOR_TEST) != GL_FALSE;
	saved.stencilTest = glIsEnabled(GL_STENCIL_TEST) != GL_FALSE;
	saved.depthTest = glIsEnabled(GL_DEPTH_TEST) != GL_FALSE;
	saved.faceCulling = backEnd.faceCulling;
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	glMatrixMode(GL_MODELVIEW);
	// The modelview matrix is overwritten without being saved. EndPass clears the back end's
	// current space instead, so that it is not taken as still loaded.
	glLoadIdentity();
	glMatrixMode(GL_PROJECTION);
	// Paired with the glPopMatrix in RB_Volumetric_EndPass; a return between the two would leave
	// the stack one deeper.
	glPushMatrix();
	glLoadIdentity();
	glOrtho(0.0, 1.0, 0.0, 1.0, -1.0, 1.0);
	glMatrixMode(GL_MODELVIEW);
	GL_Cull(CULL_TWO_SIDED);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
	// Scissoring is now on with the old rectangle still set, so the caller has to set its own
	// before drawing.
	glEnable(GL_SCISSOR_TEST);
}

// Undoes BeginPass. The target named in backEnd.currentRenderTargets[0] is made current, so a
// caller that changed that entry must put it back first.
void RB_Volumetric_EndPass(const rbVolumetricSavedState_s &saved) {
	if (glUseProgramObjectARB != nullptr) {
		glUseProgramObjectARB(0);
	}
	// Comes before the viewport and scissor, so that those restored last are the saved ones even
	// if making a target current changes them.
	RestoreRenderTarget(backEnd.currentRenderTargets[0]);
	glViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
	glScissor(saved.scissor[0], saved.scissor[1], saved.scissor[2], saved.scissor[3]);
	const auto enable = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
	enable(GL_SCISSOR_TEST, saved.scissorTest);
	enable(GL_STENCIL_TEST, saved.stencilTest);
	enable(GL_DEPTH_TEST, saved.depthTest);
	glMatrixMode(GL_PROJECTION);
	glPopMatrix();
	glMatrixMode(GL_MODELVIEW);
	// The tracked culling is forgotten before the saved one is set, so GL_Cull cannot mistake it
	// for already being in force. A saved value outside the known modes is left as unknown.
	backEnd.faceCulling = CULL_UNKNOWN;
	if (saved.faceCulling >= CULL_FRONT && saved.faceCulling <= CULL_TWO_SIDED) {
		GL_Cull(saved.faceCulling);
	}
	// The pass changed matrices, scissor, texture units and programs through direct GL calls.
	// Clearing these records makes the back end set them afresh instead of trusting values that no
	// longer hold.
	backEnd.currentSpace = nullptr;
	backEnd.currentScissor.Clear();
	backEnd.currentTextureUnit = -1;
	GL_ClearStateDelta();
	GL_SelectTexture(0);
}

// Covers the viewport with a unit square. The scissor limits what is shaded, and culling is off,
// so the winding does not matter.
void RB_Volumetric_DrawQuad() {
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	glBegin(GL_QUADS);
	glVertex2f(0.0f, 0.0f);
	glVertex2f(0.0f, 1.0f);
	glVertex2f(1.0f, 1.0f);
	glVertex2f(1.0f, 0.0f);
	glEnd();
}

// Makes the scatter buffer current and clears it once per view. Lights after the first find
// targetCleared set and add to what is there.
void RB_Volumetric_BindTargetAndClear(rbVolumetricView_s &view) {
	backEnd.currentRenderTargets[0] = rbVolumetricScatterTarget;
	if (rbVolumetricScatterTarget != nullptr) {
		rbVolumetricScatterTarget->MakeCurrent();
	}
	glViewport(0, 0, view.targetWidth, view.targetHeight);
	if (view.targetCleared) {
		return;
	}
	view.targetCleared = true;
	GLfloat previous[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
	// glClear obeys the scissor, so a rectangle still in force would leave old scatter outside it.
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	// The clear colour is global GL state, so the former one is put back for whoever clears next.
	glClearColor(previous[0], previous[1], previous[2], previous[3]);
	glEnable(GL_SCISSOR_TEST);
}

// Makes sure the view has its depth copy and a scatter target of its size. It must run while the
// scene's target is still bound, because the depth is copied from there.
bool RB_Volumetric_EnsureResources(rbVolumetricView_s &view) {
	if (globalImages == nullptr) {
		return false;
	}
	// Depth is copied once per view, at the first light that scatters or else at the composite.
	// Injection and composite therefore work from the same depths.
	if (!view.depthCopied) {
		rbVolumetricDepthImage = RB_TargetScratchImage("_volumetricDepth", FMT_DEPTH, view.viewportWidth,
		                                               view.viewportHeight, 0, TF_NEAREST, TD_DEPTH);
		if (rbVolumetricDepthImage == nullptr ||
		    !rbVolumetricDepthImage->CopyDepthbuffer(view.viewportX, view.viewportY, view.viewportWidth,
		                                             view.viewportHeight)) {
			return false;
		}
		view.depthCopied = true;
	}
	kaImage *scatter = rbVolumetricScatterImage;
	// A target of the right size is reused between views. Its old contents do no harm, because the
	// clear is tracked per view and not per target.
	if (scatter != nullptr && rbVolumetricScatterTarget != nullptr && scatter->opts.width == view.targetWidth &&
	    scatter->opts.height == view.targetHeight) {
		return true;
	}
	return RB_EnsureScratchRenderTarget("_volumetricScatter", "volumetric scatter", rbVolumetricScatterImage,
	                                    rbVolumetricScatterTarget, view.targetWidth, view.targetHeight, TF_NEAREST);
}

// The view's steps.

void RB_Volumetric_GL_BeginView(const viewDef_s *view) {
	rbVolumetricView_s &state = rbVolumetricView;
	state = rbVolumetricView_s{};
	state.view = view;
	R_Volumetric_BuildViewSettings(view, CallerReason(view), state.settings);
	R_Volumetric_BeginViewStats(state.stats, state.settings);
	// Active even when the settings declined the view: the composite is where the reason gets
	// published.
	state.active = true;
	if (!state.settings.effective) {
		return;
	}
	const kaScreenRect &viewport = view->viewportRect;
	state.viewportX = viewport.left;
	state.viewportY = viewport.bottom;
	// Edges are inclusive, hence the 1: left 0 and right 1279 make 1280 pixels, and a scatter
	// buffer 640 wide at half resolution.
	state.viewportWidth = viewport.right - viewport.left + 1;
	state.viewportHeight = viewport.top - viewport.bottom + 1;
	R_Volumetric_TargetExtent(state.settings, state.viewportWidth, state.viewportHeight, state.targetWidth,
	                          state.targetHeight);
	if (!R_Volumetric_ViewTransforms(view, state.clipToWorld, state.eye, state.forward)) {
		Decline(state, "singular-projection");
	}
}

void RB_Volumetric_GL_DeclineView(const char *reason) {
	rbVolumetricView_s &state = rbVolumetricView;
	// The first reason stands; a view that was already declined keeps it.
	if (state.active && state.settings.effective) {
		Decline(state, reason);
	}
}

// Adds one light's scatter to the buffer. All checks that can refuse the light come before
// BeginPass, so no early return leaves GL state half changed, and each way out after the record is
// built counts exactly one outcome.
void RB_Volumetric_GL_InjectLight(const viewLight_s *light, const volumetricShadowParams_s *shadowParams,
                                  bool stencilShadowed, bool missingMap) {
	rbVolumetricView_s &state = rbVolumetricView;
	if (!state.active || !state.settings.effective || light == nullptr || light->clipRect.IsEmpty()) {
		return;
	}
	volumetricLightRecord_s record;
	if (!R_Volumetric_BuildLightRecord(light, backEnd.lightScale, backEnd.overBright, record)) {
		// A light that yields no record is counted as having no stage, which includes fog and
		// blend lights; ambient lights and those without a material are not counted at all.
		if (light->lightMaterial != nullptr && !light->lightMaterial->IsAmbientLight()) {
			R_Volumetric_CountOutcome(state.stats, VOLUMETRIC_SKIPPED_NO_STAGE);
		}
		return;
	}
	const volumetricShadowKind_e kind = shadowParams != nullptr ? shadowParams->kind : VOLUMETRIC_SHADOW_NONE;
	const volumetricLightOutcome_e outcome = R_Volumetric_ClassifyLight(state.settings, state.view, record, kind,
	                                                                    stencilShadowed, missingMap,
	                                                                    state.lightsInjected);
	if (!R_Volumetric_OutcomeScatters(outcome)) {
		R_Volumetric_CountOutcome(state.stats, outcome);
		return;
	}
	const int programKind = kind == VOLUMETRIC_SHADOW_PROJECTED ? VOLUMETRIC_PROGRAM_INJECT_PROJECTED
	                        : kind == VOLUMETRIC_SHADOW_POINT   ? VOLUMETRIC_PROGRAM_INJECT_POINT
	                                                            : VOLUMETRIC_PROGRAM_INJECT;
	const rbVolumetricProgram_s *program = RB_Volumetric_Program(programKind);
	const bool shadowed = kind != VOLUMETRIC_SHADOW_NONE;
	// A shadowed light without its image is counted as failed and not drawn unshadowed, which
	// would let its beams pass through walls.
	if (program == nullptr || (shadowed && shadowParams->shadowImage == nullptr) ||
	    !RB_Volumetric_EnsureResources(state)) {
		R_Volumetric_CountOutcome(state.stats, VOLUMETRIC_SKIPPED_FAILED);
		return;
	}
	RB_LogComment("---------- RB_Volumetric_GL_InjectLight ----------\n");

	// Kept because binding the scatter buffer overwrites this entry, and EndPass restores from it.
	kaRenderTexture *const remembered = backEnd.currentRenderTargets[0];
	rbVolumetricSavedState_s saved;
	RB_Volumetric_BeginPass(saved);
	RB_Volumetric_BindTargetAndClear(state);

	const int d = state.settings.divisor;
	const kaScreenRect &rect = light->clipRect;
	const int x = rect.left / d, y = rect.bottom / d;
	// The light's rectangle is rounded outward to scatter texels and cut at the target's edge. At
	// divisor 2, left 101 and right 200 give x 50 and a last texel of (200 + 1) / 2 = 100, so 51
	// columns.
	const int width = std::min((rect.right + d - 1) / d, state.targetWidth - 1) - x + 1;
	const int height = std::min((rect.top + d - 1) / d, state.targetHeight - 1) - y + 1;
	// A negative scissor size is a GL error that would leave the former rectangle in force, so it
	// is raised to 0 and nothing is drawn.
	glScissor(x, y, std::max(width, 0), std::max(height, 0));

	// Plain addition, so the order of the lights does not matter. Occlusion is handled in the
	// shader by ending the march at the copied scene depth.
	GL_State(GLS_SRC_ONE | GLS_DST_ONE | GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
	glUseProgramObjectARB(program->program);
	Sampler(*program, VU_DEPTH, 0);
	Sampler(*program, VU_PROJECTION, 1);
	Sampler(*program, VU_FALLOFF, 2);
	// Both shadow samplers may name unit 3 because a program contains at most one of them. A 2D
	// and a cube sampler on one unit within a single program would make the draw invalid.
	Sampler(*program, VU_SHADOW_MAP, 3);
	Sampler(*program, VU_POINT_SHADOW_MAP, 3);
	ViewUniforms(*program, state);
	Uniform4(*program, VU_VIEW_FORWARD, state.forward);
	// Turns a scatter texel's coordinate into a scene coordinate: at divisor 2 and a viewport 1280
	// wide, texel centre 10.5 maps to 10.5 x 2 / 1280 = 0.0164.
	const float targetInfo[4] = {float(d) / float(state.viewportWidth), float(d) / float(state.viewportHeight), 0.0f,
	                             0.0f};
	Uniform4(*program, VU_TARGET_INFO, targetInfo);
	Uniform4(*program, VU_LIGHT_ORIGIN, record.origin);
	Uniform4(*program, VU_BOUNDS_MIN, record.boundsMin);
	Uniform4(*program, VU_BOUNDS_MAX, record.boundsMax);

	BindDepthCopy(rbVolumetricDepthImage);
	BindUnit(2, record.falloffImage);
	savedShadowSampler_t shadowSampler = {};
	if (shadowed) {
		shadowSampler = BindShadowImage(shadowParams->shadowImage, kind == VOLUMETRIC_SHADOW_POINT);
		ShadowUniforms(*program, *shadowParams);
	}
	for (int i = 0; i < record.stageCount; i++) {
		const volumetricLightStage_s &stage = record.stages[i];
		BindUnit(1, stage.image);
		Uniform4(*program, VU_PROJ_S, stage.projS);
		Uniform4(*program, VU_PROJ_T, stage.projT);
		Uniform4(*program, VU_PROJ_Q, stage.projQ);
		Uniform4(*program, VU_FALLOFF_S, stage.falloff);
		Uniform4(*program, VU_LIGHT_COLOR, stage.color);
		// The shader marches once for each covered texel and stage. If the ray is inside the
		// light's bounds from 100 to 260 and takes 8 steps, a step is 20 long, and a jitter of 0.5
		// puts the samples at 110, 130 and so on up to 250.
		RB_Volumetric_DrawQuad();
		state.stats.passes++;
	}
	if (shadowed) {
		// Done before the units are unbound and on each shadowed light, so the map has its own
		// comparison and filters back when its next user binds it.
		RestoreShadowImage(shadowParams->shadowImage, shadowSampler);
	}
	UnbindUnits(3);
	// BindTargetAndClear put the scatter buffer here; without this line EndPass would make that
	// current instead of the scene's target.
	backEnd.currentRenderTargets[0] = remembered;
	RB_Volumetric_EndPass(saved);
	// Raised only for lights actually drawn. The next classification compares it with the light
	// limit.
	state.lightsInjected++;
	R_Volumetric_CountOutcome(state.stats, outcome);
}

// Ends the view: writes the distance of each scatter texel, then blends the upsampled scatter over
// the viewport and publishes the statistics. A view without any injected light is still
// composited, because the haze darkens the scene with distance on its own.
void RB_Volumetric_GL_Composite() {
	rbVolumetricView_s &state = rbVolumetricView;
	if (!state.active) {
		return;
	}
	// Cleared before anything can return, so a second call for the same view does nothing.
	state.active = false;
	const bool mainView = state.view != nullptr && !state.view->subview;
	if (!state.settings.effective) {
		// A declined view is published only if it is a main view and the haze was asked for, so a
		// declined mirror does not add its reason to the frame's record.
		if (mainView && state.settings.requested) {
			R_Volumetric_PublishViewStats("OpenGL", state.stats);
		}
		return;
	}
	// This call also builds the distance program, so it must come before the test of
	// distances.program below.
	const rbVolumetricProgram_s *program = RB_Volumetric_Program(VOLUMETRIC_PROGRAM_COMPOSITE);
	const rbVolumetricProgram_s &distances = rbVolumetricTapDistanceProgram;
	if (program == nullptr || distances.program == 0 || !RB_Volumetric_EnsureResources(state) ||
	    !EnsureTapDistanceTarget(state.targetWidth, state.targetHeight)) {
		state.stats.decline = "composite-unavailable";
		R_Volumetric_PublishViewStats("OpenGL", state.stats);
		return;
	}
	RB_LogComment("---------- RB_Volumetric_GL_Composite ----------\n");
	kaRenderTexture *const remembered = backEnd.currentRenderTargets[0];
	rbVolumetricSavedState_s saved;
	RB_Volumetric_BeginPass(saved);
	// Nothing was injected, so the buffer may still hold another view's scatter and has to be
	// blacked out first.
	if (!state.targetCleared) {
		RB_Volumetric_BindTargetAndClear(state);
	}
	const float sceneInfo[4] = {float(state.viewportWidth), float(state.viewportHeight), float(state.targetWidth),
	                            float(state.targetHeight)};
	// The tap distances, one per scatter texel.
	glBindFramebuffer(GL_FRAMEBUFFER, rbVolumetricTapDistances.framebuffer);
	// The full target is overwritten without blending, so the distance target needs no clear.
	glViewport(0, 0, state.targetWidth, state.targetHeight);
	glScissor(0, 0, state.targetWidth, state.targetHeight);
	GL_State(GLS_SRC_ONE | GLS_DST_ZERO | GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
	glUseProgramObjectARB(distances.program);
	Sampler(distances, VU_DEPTH, 0);
	ViewUniforms(distances, state);
	Uniform4(distances, VU_SCENE_INFO, sceneInfo);
	BindDepthCopy(rbVolumetricDepthImage);
	RB_Volumetric_DrawQuad();
	// The distance framebuffer was bound by a direct GL call, so the scene's target has to be made
	// current again before the viewport is set for it.
	RestoreRenderTarget(remembered);
	glViewport(state.viewportX, state.viewportY, state.viewportWidth, state.viewportHeight);
	glScissor(state.viewportX, state.viewportY, state.viewportWidth, state.viewportHeight);
	// Blends as scatter + scene x alpha, where alpha is the transmittance. At density 0.00012 and
	// distance 1000 that is exp(-0.12) = 0.887, so a scene value of 0.5 with 0.1 of scatter
	// becomes 0.543. Debug replaces the scene instead of mixing with it.
	GL_State((state.settings.debug ? GLS_SRC_ONE | GLS_DST_ZERO : GLS_SRC_ONE | GLS_DST_SRC_ALPHA) |
	         GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
	glUseProgramObjectARB(program->program);
	Sampler(*program, VU_DEPTH, 0);
	Sampler(*program, VU_SCATTER, 1);
	ViewUniforms(*program, state);
	// In the composite this uniform carries the viewport's origin, which the shader subtracts from
	// window coordinates; in the injection pass the same name carries a scale.
	const float targetInfo[4] = {float(state.viewportX), float(state.viewportY), 0.0f, 0.0f};
	Uniform4(*program, VU_SCENE_INFO, sceneInfo);
	Uniform4(*program, VU_TARGET_INFO, targetInfo);
	if (rbVolumetricTapDistanceSampler >= 0) {
		glUniform1iARB(rbVolumetricTapDistanceSampler, TAP_DISTANCE_UNIT);
	}
	BindDepthCopy(rbVolumetricDepthImage);
	BindUnit(1, rbVolumetricScatterImage);
	R_BindUntrackedTextureUnit(TAP_DISTANCE_UNIT, GL_TEXTURE_2D, static_cast<int>(rbVolumetricTapDistances.texture));
	// Each pixel averages nine scatter texels, weighted by closeness on screen and in distance. At
	// distance 1000 the falloff length is 0.03 x 1000 + 2 = 32, so a tap 32 away counts 0.37 and
	// one 320 away almost nothing. A small distance-free share keeps the weights from summing to
	// zero when no tap matches.
	RB_Volumetric_DrawQuad();
	// The back end does not track this unit, so it would never clear the binding itself.
	R_BindUntrackedTextureUnit(TAP_DISTANCE_UNIT, GL_TEXTURE_2D, 0);
	UnbindUnits(1);
	RB_Volumetric_EndPass(saved);
	GL_State(0);
	// Set only after the draw, so a view that declined or lacked a resource is not reported as
	// effective.
	state.stats.effective = true;
	state.stats.targetWidth = state.targetWidth;
	state.stats.targetHeight = state.targetHeight;
	R_Volumetric_PublishViewStats("OpenGL", state.stats);
}

// Frees what belongs to the current context and merely forgets the rest, whose objects went with
// their context. Entries end up empty with their failure marks cleared, so a later view builds
// everything again.
void RB_Volumetric_GL_Shutdown() {
	for (rbVolumetricProgram_s &program : rbVolumetricPrograms) {
		if (program.generation == tr.glContextGeneration) {
			RB_Volumetric_FreeProgram(program);
		} else {
			program = rbVolumetricProgram_s{};
		}
	}
	if (rbVolumetricTapDistanceProgram.generation == tr.glContextGeneration) {
		RB_Volumetric_FreeProgram(rbVolumetricTapDistanceProgram);
	} else {
		rbVolumetricTapDistanceProgram = rbVolumetricProgram_s{};
	}
	rbVolumetricTapDistanceSampler = -1;
	FreeTapDistanceTarget();
	ForgetResources();
	// Also ends a view in progress: active becomes false, so a composite that still arrives
	// returns at once.
	rbVolumetricView = rbVolumetricView_s{};
}
