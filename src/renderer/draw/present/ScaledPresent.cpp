/*
 * Draws a scene rendered at one size over a window of another, with bilinear, sharpened or nearest
 * filtering, and keeps the GL program that hides far-plane pixels in a present.
 * RB_PresentScaledScene runs a whole render command: check the texture, bind the window, open a
 * fullscreen pass, draw one quad, put the state back. The sharpen binding and the nearest-filter
 * switch are helpers whose callers undo them after drawing. The depth-aware program lives in
 * globals tied to a GL context generation, so the ensure call must succeed before its name or
 * uniform locations are used.
 */
#include "renderer/draw/present/ScaledPresent.h"
#include "renderer/draw/present/TemporalResolve.h"

#include <GL/glew.h>

#include <cmath>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"

uint32_t rbSceneDepthAwarePresentProgram = 0;
uint32_t rbSceneDepthAwarePresentVertexShader = 0;
uint32_t rbSceneDepthAwarePresentFragmentShader = 0;
int rbSceneDepthAwarePresentGeneration = -1;
int rbSceneDepthAwarePresentSceneLocation = -1;
int rbSceneDepthAwarePresentDepthLocation = -1;
int rbSceneDepthAwarePresentUVOffsetLocation = -1;
int rbSceneDepthAwarePresentParamsLocation = -1;

const char rbSceneDepthAwarePresentVertexText[] = R"(#version 120
varying vec2 vTexCoord;

void main() {
	gl_Position = ftransform();
	vTexCoord = gl_MultiTexCoord0.xy;
}
)";

// PresentParams: x sharpening strength (0 none), y discard-far flag, z and w the texel steps.
const char rbSceneDepthAwarePresentFragmentText[] = R"(#version 120
uniform sampler2D Scene;
uniform sampler2D DepthBuffer;
uniform vec2 UVOffset;
uniform vec4 PresentParams;
varying vec2 vTexCoord;

void main() {
	vec2 uv = clamp(vTexCoord - UVOffset, 0.0, 1.0);
	// The far plane shows what the window already holds, such as a portal-sky backdrop.
	if (PresentParams.y > 0.5 && texture2D(DepthBuffer, uv).r >= 0.99999) {
		discard;
	}
	vec4 centre = texture2D(Scene, uv);
	vec3 result = centre.rgb;
	if (PresentParams.x > 0.0) {
		vec3 north = texture2D(Scene, uv + vec2(0.0, PresentParams.w)).rgb;
		vec3 south = texture2D(Scene, uv - vec2(0.0, PresentParams.w)).rgb;
		vec3 east = texture2D(Scene, uv + vec2(PresentParams.z, 0.0)).rgb;
		vec3 west = texture2D(Scene, uv - vec2(PresentParams.z, 0.0)).rgb;
		vec3 lowest = min(centre.rgb, min(min(north, south), min(east, west)));
		vec3 highest = max(centre.rgb, max(max(north, south), max(east, west)));
		vec3 amount = sqrt(clamp(min(lowest, 2.0 - highest) / max(highest, vec3(0.0001)), 0.0, 1.0));
		vec3 weight = amount * (-1.0 / mix(8.0, 5.0, PresentParams.x));
		result = max((centre.rgb + (north + south + east + west) * weight) / (1.0 + 4.0 * weight), 0.0);
	}
	gl_FragColor = vec4(result, centre.a);
}
)";

const char *rbSceneDepthAwarePresentVertexSource = rbSceneDepthAwarePresentVertexText;
// With strength 1 in a flat area whose colour is at most 1, amount is 1, mix gives 5, weight is
// -0.2 and the divisor is 1 - 0.8 = 0.2. At strength 4/3 mix gives 4 and that divisor reaches
// zero, so PresentParams.x has to stay below it. Strength 0 skips the four neighbour reads, and
// then the texel steps are not used.
const char *rbSceneDepthAwarePresentFragmentSource = rbSceneDepthAwarePresentFragmentText;

namespace {

const char SCENE_DEPTH_AWARE_PRESENT_LABEL[] = "scene depth-aware present";

// A build that failed in this context is not tried again until the next one (or a free): the view
// drawer asks every frame, and a broken program would recompile and warn each time.
int rbSceneDepthAwarePresentFailedGeneration = -1;

// The position in this table is the index that RB_BindResolutionScaleProgram passes to
// RB_SetEffectStageUniform, and the number is how many floats are sent. Reordering or adding
// entries means changing those indices and the count of 3 given to RB_EnsureEffectStage.
const rbEffectUniform_t rbResolutionScaleUniforms[] = {
    {"invTexSize", 2},
    {"invLowResSize", 2},
    {"sharpenAmount", 1},
};
const char *const rbResolutionScaleSamplers[] = {"Scene"};
bool rbResolutionScaleStageInitialized = false;

// What the last scaled present reported, so that it prints one line per change.
struct rbScaledPresentReport_t {
	// A present stores a mode from 0 to 3, so -1 makes the first one differ and print its line.
	int mode = -1;
	bool sharpened = false;
	int width = 0;
	int height = 0;
};
rbScaledPresentReport_t rbScaledPresentReported;

// Keeps the strength between 0 and 1.5: -2 becomes 0, 0.6 passes unchanged and 4 becomes 1.5.
float RB_ClampSharpness(float sharpness) {
	// A NaN compares false and becomes no sharpening.
	if (!(sharpness > 0.0f)) {
		return 0.0f;
	}
	return sharpness > 1.5f ? 1.5f : sharpness;
}

// The window as the destination at width x height, with nothing of a render target left current.
bool RB_BindWindowDestination(int width, int height) { return RB_BindTemporalDestination(nullptr, width, height); }

// Drops the names without deleting any GL object, so deletion has to come first when the objects
// still belong to the live context.
void RB_ForgetSceneDepthAwarePresentProgram() {
	rbSceneDepthAwarePresentProgram = 0;
	rbSceneDepthAwarePresentVertexShader = 0;
	rbSceneDepthAwarePresentFragmentShader = 0;
	rbSceneDepthAwarePresentGeneration = -1;
	rbSceneDepthAwarePresentSceneLocation = -1;
	rbSceneDepthAwarePresentDepthLocation = -1;
	rbSceneDepthAwarePresentUVOffsetLocation = -1;
	rbSceneDepthAwarePresentParamsLocation = -1;
}

} // namespace

// Each size is checked for at least 1 because its reciprocal is sent to the shader. On success the
// program stays bound, and the caller must unbind it after its quad.
bool RB_BindResolutionScaleProgram(int sceneWidth, int sceneHeight, int textureWidth, int textureHeight,
                                   float sharpness) {
	if (!glConfig.hasGlsl || sceneWidth < 1 || sceneHeight < 1 || textureWidth < 1 || textureHeight < 1) {
		return false;
	}
	newShaderStage_t &stage = rbResolutionScaleStage;
	// The stage is set up before it is validated, and a failure in either step returns before any
	// program is bound. The caller can then draw the same quad with the texture's own filtering.
	if (!RB_EnsureEffectStage(stage, rbResolutionScaleStageInitialized, "resolutionscale.fs", rbResolutionScaleUniforms,
	                          3, rbResolutionScaleSamplers, 1) ||
	    !R_ValidateGLSLProgram(&stage)) {
		return false;
	}
	RB_UseEffectStageProgram(stage);
	// Two different steps are sent. A 960x540 scene in the corner of a 1024x1024 texture gives
	// 1/1024 for the texture and 1/960 by 1/540 for the scene.
	const float invTexSize[2] = {1.0f / static_cast<float>(textureWidth), 1.0f / static_cast<float>(textureHeight)};
	const float invLowResSize[2] = {1.0f / static_cast<float>(sceneWidth), 1.0f / static_cast<float>(sceneHeight)};
	const float amount = RB_ClampSharpness(sharpness);
	RB_SetEffectStageUniform(stage, 0, invTexSize);
	RB_SetEffectStageUniform(stage, 1, invLowResSize);
	RB_SetEffectStageUniform(stage, 2, &amount);
	return true;
}

// Works on the texture bound to the active unit. saved[0] is the minification filter and saved[1]
// the magnification filter, and restoring them needs the same texture still bound there.
void RB_BeginNearestUpscale(int saved[2]) {
	saved[0] = GL_LINEAR;
	saved[1] = GL_LINEAR;
	// The linear default is set again before each query, so a query that GL rejects leaves a
	// usable filter to restore.
	GLint filter = GL_LINEAR;
	glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
	saved[0] = filter;
	filter = GL_LINEAR;
	glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
	saved[1] = filter;
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// Returns at once when this context already has a program; otherwise it links one and looks up its
// four uniforms. A failure is remembered for the context generation, and
// RB_FreeSceneDepthAwarePresentProgram clears that memory to allow another attempt.
bool RB_EnsureSceneDepthAwarePresentProgram() {
	if (!glConfig.hasGlsl || !RB_GLSLShaderObjectsAvailable()) {
		return false;
	}
	// Names made in another context are never used in this one.
	if (rbSceneDepthAwarePresentProgram != 0 && rbSceneDepthAwarePresentGeneration == tr.glContextGeneration) {
		return true;
	}
	if (rbSceneDepthAwarePresentFailedGeneration == tr.glContextGeneration) {
		return false;
	}
	RB_FreeSceneDepthAwarePresentProgram();
	// Marked as failed before linking, so the early return below needs no bookkeeping. It must
	// follow the free call, which resets the mark to -1.
	rbSceneDepthAwarePresentFailedGeneration = tr.glContextGeneration;
	uint32_t program = 0, vertexShader = 0, fragmentShader = 0;
	if (!RB_LinkGLSLProgram(SCENE_DEPTH_AWARE_PRESENT_LABEL, rbSceneDepthAwarePresentVertexSource,
	                        rbSceneDepthAwarePresentFragmentSource, program, vertexShader, fragmentShader)) {
		return false;
	}
	rbSceneDepthAwarePresentProgram = program;
	rbSceneDepthAwarePresentVertexShader = vertexShader;
	rbSceneDepthAwarePresentFragmentShader = fragmentShader;
	rbSceneDepthAwarePresentGeneration = tr.glContextGeneration;
	rbSceneDepthAwarePresentSceneLocation = glGetUniformLocationARB(program, "Scene");
	rbSceneDepthAwarePresentDepthLocation = glGetUniformLocationARB(program, "DepthBuffer");
	rbSceneDepthAwarePresentUVOffsetLocation = glGetUniformLocationARB(program, "UVOffset");
	rbSceneDepthAwarePresentParamsLocation = glGetUniformLocationARB(program, "PresentParams");
	// GL returns -1 for a uniform that is absent or was dropped because the shader does not use
	// it. A replacement shader text must therefore use all four names, or the program is thrown
	// away.
	if (rbSceneDepthAwarePresentSceneLocation < 0 || rbSceneDepthAwarePresentDepthLocation < 0 ||
	    rbSceneDepthAwarePresentUVOffsetLocation < 0 || rbSceneDepthAwarePresentParamsLocation < 0) {
		common->Warning("scene depth-aware present shader is missing required sampler uniforms");
		RB_FreeSceneDepthAwarePresentProgram();
		// The free call has just cleared the mark, so it is set again to stop a rebuild on the
		// next request.
		rbSceneDepthAwarePresentFailedGeneration = tr.glContextGeneration;
		return false;
	}
	rbSceneDepthAwarePresentFailedGeneration = -1;
	return true;
}

void RB_FreeSceneDepthAwarePresentProgram() {
	// Objects of an earlier context died with it; only this context's are deleted.
	if (rbSceneDepthAwarePresentGeneration == tr.glContextGeneration && glConfig.isInitialized) {
		RB_DeleteGLSLObjects(rbSceneDepthAwarePresentProgram, rbSceneDepthAwarePresentVertexShader,
		                     rbSceneDepthAwarePresentFragmentShader);
	}
	// The names are forgotten even when nothing was deleted, since names from an ended context
	// could match unrelated objects in the new one.
	RB_ForgetSceneDepthAwarePresentProgram();
	rbSceneDepthAwarePresentFailedGeneration = -1;
}

// Checks the texture first, so a record that cannot be presented returns before any GL state
// changes. The image may be larger than the scene, in which case the quad samples just the scene's
// part of it.
bool RB_PresentScaledScene(const presentScaledSceneCommand_t &command) {
	kaRenderTexture *texture = command.sceneTexture;
	kaImage *color = texture != nullptr && texture->NumColorImages() > 0 ? texture->GetColorImage(0) : nullptr;
	const int sceneWidth = command.sceneWidth, sceneHeight = command.sceneHeight;
	if (color == nullptr || sceneWidth < 1 || sceneHeight < 1 || color->opts.numSamples > 1 ||
	    color->opts.width < sceneWidth || color->opts.height < sceneHeight) {
		return false;
	}
	if (!RB_BindWindowDestination(command.outputWidth, command.outputHeight)) {
		return false;
	}
	RB_BeginFullscreenPostProcessPass(0, 0, command.outputWidth, command.outputHeight);
	GL_SelectTexture(0);
	color->Bind();
	GL_TexEnv(GL_MODULATE);
	// With sRGB framebuffer writes off, GL stores the scene's colours without encoding them again.
	if (glConfig.hasSrgbFramebuffer) {
		glDisable(GL_FRAMEBUFFER_SRGB);
	}

	// Values out of range take the nearest mode: -5 becomes 0 and 9 becomes 3. Modes 0 and 1 both
	// reach the plain quad below.
	const int mode = command.upscaleMode < 0 ? 0 : (command.upscaleMode > 3 ? 3 : command.upscaleMode);
	const int imageWidth = color->opts.width, imageHeight = color->opts.height;
	bool sharpened = false;
	if (mode == 2) {
		// The quad is drawn whether or not the program was bound; sharpened records which
		// happened, for the unbinding and the report.
		sharpened = RB_BindResolutionScaleProgram(sceneWidth, sceneHeight, imageWidth, imageHeight, command.sharpness);
		RB_DrawFullscreenPostProcessQuad(sceneWidth, sceneHeight, imageWidth, imageHeight);
	} else if (mode == 3) {
		int saved[2];
		RB_BeginNearestUpscale(saved);
		RB_DrawFullscreenPostProcessQuad(sceneWidth, sceneHeight, imageWidth, imageHeight);
		// The filters belong to the texture object, so leaving nearest in place would affect later
		// users of this image.
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, saved[0]);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, saved[1]);
	} else {
		RB_DrawFullscreenPostProcessQuad(sceneWidth, sceneHeight, imageWidth, imageHeight);
	}

	if (sharpened && glUseProgramObjectARB != nullptr) {
		glUseProgramObjectARB(0);
	}
	if (glConfig.hasSrgbFramebuffer) {
		glDisable(GL_FRAMEBUFFER_SRGB);
	}
	// No program, unit 0 without an image, the projection popped, depth and stencil tests on,
	// model-view selected, front-sided culling.
	RB_EndFullscreenPostProcessPass(0);
	backEnd.currentRenderCopied = 0;

	rbScaledPresentReport_t &reported = rbScaledPresentReported;
	// The output size is not compared, so resizing the window alone prints nothing.
	if (mode != reported.mode || sharpened != reported.sharpened || sceneWidth != reported.width ||
	    sceneHeight != reported.height) {
		reported.mode = mode;
		reported.sharpened = sharpened;
		reported.width = sceneWidth;
		reported.height = sceneHeight;
		common->Printf("OpenGL: scaled scene %dx%d presented with r_resolutionScaleMode %d%s\n", sceneWidth,
		               sceneHeight, mode, mode == 2 && !sharpened ? " (sharpen program unavailable; bilinear)" : "");
	}
	return true;
}

void RB_ApplyResolutionScaleToBackBuffer() {}
