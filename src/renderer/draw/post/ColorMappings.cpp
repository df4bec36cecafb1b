/*
 * Draws the picture back over itself through a fragment program for three finishes: brightness
 * with gamma, the CRT look and the underwater view. Each entry point turns its settings into
 * clamped values, leaves early if there is nothing to draw or its program cannot be used, copies
 * the current colour into currentRenderImage and draws that copy as a quad. The two window
 * finishes share BeginWindowFinish, so the one called second reads the first one's result; the
 * underwater pass works on the view's rectangle and adds a copy of the depth. The brightness and
 * gamma program is linked here and belongs to one GL context generation, while the other two are
 * effect stages set up on first use.
 */
#include "renderer/draw/post/ColorMappings.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/world/view/ViewRecords.h"

uint32_t rbColorMappingProgram = 0;
uint32_t rbColorMappingVertexShader = 0;
uint32_t rbColorMappingFragmentShader = 0;
// Value of tr.glContextGeneration when the program was linked. If the two differ, the handles
// belong to a context that is gone and may be neither used nor deleted.
int rbColorMappingProgramGeneration = 0;
int rbColorMappingSceneLocation = -1;
int rbColorMappingBrightnessLocation = -1;
int rbColorMappingGammaLocation = -1;
// Depth copy for the underwater fog, obtained through RB_EnsureSSAODepthScratchImage at the size
// of the view being drawn.
kaImage *rbUnderwaterDepthImage = nullptr;

// ftransform() takes the fixed-function matrices, so the quad lands wherever the fullscreen pass
// has set them up.
const char rbColorMappingVertexText[] = R"(#version 110
varying vec2 vTexCoord;

void main() {
	gl_Position = ftransform();
	vTexCoord = gl_MultiTexCoord0.xy;
}
)";

// Brightness is applied and clamped before the power, which keeps the base of pow within 0..1, as
// it is undefined for negative values. With brightness 1.5 and gamma 2, a component of 0.5 becomes
// 0.75 and then about 0.87. Alpha passes through unchanged.
const char rbColorMappingFragmentText[] = R"(#version 110
uniform sampler2D Scene;
uniform float brightness;
uniform float gamma;
varying vec2 vTexCoord;

void main() {
	vec4 colour = texture2D(Scene, vTexCoord);
	vec3 lit = clamp(colour.rgb * brightness, 0.0, 1.0);
	gl_FragColor = vec4(pow(lit, vec3(1.0 / max(gamma, 0.001))), colour.a);
}
)";

// EnsureColorMappingProgram reads these pointers when it links, so a changed pointer takes effect
// at the next link and not on a program already built.
const char *rbColorMappingVertexSource = rbColorMappingVertexText;
const char *rbColorMappingFragmentSource = rbColorMappingFragmentText;

namespace {

const char COLOR_MAPPING_NAME[] = "builtin/final_color_mapping";

// The number is the count of floats the uniform takes, which must match the array passed for it.
// The order must follow the enum below: the assert compares the counts alone, so two swapped rows
// would still compile and send values to the wrong uniforms.
const rbEffectUniform_t crtUniforms[] = {
    {"invTexSize", 2}, {"crtAmount", 1},           {"scanlineStrength", 1}, {"maskStrength", 1},
    {"curvature", 1},  {"chromaticAberration", 1}, {"timeSeconds", 1},
};
enum { CRT_INV_TEX_SIZE, CRT_AMOUNT, CRT_SCANLINE, CRT_MASK, CRT_CURVATURE, CRT_CHROMATIC, CRT_TIME, CRT_COUNT };
static_assert(CRT_COUNT == sizeof(crtUniforms) / sizeof(crtUniforms[0]), "the CRT's uniform table and indices differ");
const char *const crtSamplers[] = {"Scene"};
bool rbCRTStageInitialized = false;

// Same contract as the CRT's table: the row order follows the UW_ enum, and the assert catches a
// missing row but not a swapped one.
const rbEffectUniform_t underwaterUniforms[] = {
    {"invTexSize", 2},    {"texScale", 2},      {"depthProjection", 2}, {"underwaterAmount", 1}, {"underwaterTint", 3},
    {"fogParams", 4},     {"effectParams0", 4}, {"effectParams1", 4},   {"timeSeconds", 1},
};
enum {
	UW_INV_TEX_SIZE,
	UW_TEX_SCALE,
	UW_DEPTH_PROJECTION,
	UW_AMOUNT,
	UW_TINT,
	UW_FOG,
	UW_EFFECT0,
	UW_EFFECT1,
	UW_TIME,
	UW_COUNT
};
static_assert(UW_COUNT == sizeof(underwaterUniforms) / sizeof(underwaterUniforms[0]),
              "the underwater view's uniform table and indices differ");
// Listed in the order of the texture units the pass binds: the scene on 0, the depth on 1.
const char *const underwaterSamplers[] = {"Scene", "SceneDepth"};
bool rbUnderwaterStageInitialized = false;

bool rbColorMappingGlslWarned = false;

// NaN takes the lower bound: a clamp alone would pass it through to the program.
float FinishClamp(float v, float lo, float hi) {
	// Comparisons with NaN are false, so the negated form sends NaN to lo; v < lo would let it
	// through.
	if (!(v >= lo)) {
		return lo;
	}
	return v > hi ? hi : v;
}

// A skip amount: negative, NaN or 0.001 and less are nothing; above 1 is 1.
float FinishAmount(float v) {
	if (!(v > 0.001f)) {
		return 0.0f;
	}
	return v > 1.0f ? 1.0f : v;
}

// A whole-window finish's start: the window as the destination with nothing of a render target left
// current, its colour copied into "_currentRender", a fullscreen pass over it with the copy on unit
// 0. Null (nothing begun) without a window or the copy.
kaImage *BeginWindowFinish(const char *banner) {
	const int width = glConfig.windowWidth, height = glConfig.windowHeight;
	kaImage *image = globalImages != nullptr ? globalImages->currentRenderImage : nullptr;
	if (width < 1 || height < 1 || image == nullptr) {
		return nullptr;
	}
	RB_LogComment("%s", banner);
	// The window has to be the current framebuffer before the copy, which reads from it. The
	// image's size is tested after the copy because callers divide by it.
	if (!RB_BindTemporalDestination(nullptr, width, height) || !image->CopyFramebuffer(0, 0, width, height) ||
	    image->opts.width < 1 || image->opts.height < 1) {
		return nullptr;
	}
	// Begun after the last check that can fail, so a null return leaves no pass open. A caller
	// that gets an image must close the pass with RB_EndFullscreenPostProcessPass.
	RB_BeginFullscreenPostProcessPass(0, 0, width, height);
	GL_SelectTexture(0);
	image->Bind();
	return image;
}

// The flag records that the stage was set up, not that its program works; R_ValidateGLSLProgram
// answers that on each draw.
void InitCRTStage() {
	RB_InitEffectStage(rbCRTStage, "crt.fs", crtUniforms, CRT_COUNT, crtSamplers, 1);
	rbCRTStageInitialized = true;
}

void InitUnderwaterStage() {
	RB_InitEffectStage(rbUnderwaterStage, "underwater.fs", underwaterUniforms, UW_COUNT, underwaterSamplers, 2);
	rbUnderwaterStageInitialized = true;
}

// Resets the variables without a GL call, so it also suits handles whose context no longer exists.
void ForgetColorMappingProgram() {
	rbColorMappingProgram = rbColorMappingVertexShader = rbColorMappingFragmentShader = 0;
	rbColorMappingProgramGeneration = 0;
	rbColorMappingSceneLocation = rbColorMappingBrightnessLocation = rbColorMappingGammaLocation = -1;
}

bool EnsureColorMappingProgram() {
	if (rbColorMappingProgram != 0 && rbColorMappingProgramGeneration == tr.glContextGeneration) {
		return true;
	}
	// A live program of this context has already returned above, so here the call just clears
	// handles left from an earlier context.
	RB_FreeColorMappingProgram();
	// Compile and link failures print their info logs; they are tried again on the next frame.
	uint32_t program = 0, vertexShader = 0, fragmentShader = 0;
	if (!RB_LinkGLSLProgram(COLOR_MAPPING_NAME, rbColorMappingVertexSource, rbColorMappingFragmentSource, program,
	                        vertexShader, fragmentShader)) {
		return false;
	}
	rbColorMappingProgram = program;
	rbColorMappingVertexShader = vertexShader;
	rbColorMappingFragmentShader = fragmentShader;
	rbColorMappingProgramGeneration = tr.glContextGeneration;
	rbColorMappingSceneLocation = glGetUniformLocationARB(program, "Scene");
	rbColorMappingBrightnessLocation = glGetUniformLocationARB(program, "brightness");
	rbColorMappingGammaLocation = glGetUniformLocationARB(program, "gamma");
	// A location is -1 when the linked program has no such active uniform. The handles are stored
	// before this test so that the free below can delete the new objects.
	if (rbColorMappingSceneLocation < 0 || rbColorMappingBrightnessLocation < 0 || rbColorMappingGammaLocation < 0) {
		common->Warning("GLSL %s is missing required uniforms", COLOR_MAPPING_NAME);
		RB_FreeColorMappingProgram();
		return false;
	}
	common->Printf("Loaded built-in GLSL program '%s'\n", COLOR_MAPPING_NAME);
	return true;
}

} // namespace

// Counts frames, not elapsed time: frame 600 reads as 10 seconds however long those frames took.
float RB_PostProcessTimeSeconds() { return static_cast<float>(backEnd.frameCount) * 0.016666668f; }

bool RB_ColorMappingParms(float brightness, float gamma, float &b, float &g) {
	// Out-of-range input is pulled in: brightness 20 becomes 16, while gamma 0 or NaN becomes
	// 0.001.
	b = FinishClamp(brightness, 0.0f, 16.0f);
	g = gamma > 0.001f ? gamma : 0.001f;
	// An infinite gamma would send 1/inf; the settings' own range ends at 3.
	if (!std::isfinite(g)) {
		g = 3.0f;
	}
	const bool adjusted = b != brightness || g != gamma;
	// The tolerance treats values such as 1.00005 as neutral, which spares the window copy and the
	// draw.
	return adjusted || std::fabs(b - 1.0f) > 0.0001f || std::fabs(g - 1.0f) > 0.0001f;
}

void RB_ApplyColorMappingsToBackBuffer() {
	// 1.
	if (GLimp_UseNativeGammaRamps()) {
		return;
	}
	// 2.
	float b = 1.0f, g = 1.0f;
	if (!RB_ColorMappingParms(r_brightness.GetFloat(), r_gamma.GetFloat(), b, g)) {
		return;
	}
	// 3.
	if (!glConfig.hasGlsl) {
		// This runs at the swap, so without the flag the warning would repeat frame after frame.
		if (!rbColorMappingGlslWarned) {
			rbColorMappingGlslWarned = true;
			common->Warning("r_brightness/r_gamma require GLSL on this platform backend because native gamma ramps "
			                "are unavailable");
		}
		return;
	}
	// 4.
	if (!EnsureColorMappingProgram()) {
		return;
	}
	// 5-7.
	const int width = glConfig.windowWidth, height = glConfig.windowHeight;
	kaImage *image = BeginWindowFinish("---------- RB_ApplyColorMappingsToBackBuffer ----------\n");
	if (image == nullptr) {
		return;
	}
	GL_TexEnv(GL_MODULATE);
	glUseProgramObjectARB(rbColorMappingProgram);
	glUniform1iARB(rbColorMappingSceneLocation, 0);
	glUniform1fARB(rbColorMappingBrightnessLocation, b);
	glUniform1fARB(rbColorMappingGammaLocation, g);
	RB_DrawFullscreenPostProcessQuad(width, height, image->opts.width, image->opts.height);
	glUseProgramObjectARB(0);
	RB_EndFullscreenPostProcessPass(0);
	backEnd.currentRenderCopied = 0;
}

void RB_FreeColorMappingProgram() {
	// Objects of an earlier context died with it.
	if (rbColorMappingProgram != 0 && glConfig.isInitialized && rbColorMappingProgramGeneration == tr.glContextGeneration) {
		glDetachObjectARB(rbColorMappingProgram, rbColorMappingVertexShader);
		glDeleteObjectARB(rbColorMappingVertexShader);
		glDetachObjectARB(rbColorMappingProgram, rbColorMappingFragmentShader);
		glDeleteObjectARB(rbColorMappingFragmentShader);
		glDeleteObjectARB(rbColorMappingProgram);
	}
	ForgetColorMappingProgram();
}

// Fills the whole struct even when it returns false; the result depends on the amount alone.
bool RB_CRTParms(rbCRTParms_t &out) {
	out.amount = FinishAmount(r_crtAmount.GetFloat());
	out.scanlineStrength = FinishClamp(r_crtScanlineStrength.GetFloat(), 0.0f, 1.0f);
	out.maskStrength = FinishClamp(r_crtMaskStrength.GetFloat(), 0.0f, 1.0f);
	out.curvature = FinishClamp(r_crtCurvature.GetFloat(), 0.0f, 0.25f);
	out.chromaticAberration = FinishClamp(r_crtChromatic.GetFloat(), 0.0f, 0.35f);
	return out.amount > 0.0f;
}

void RB_ApplyCRTToBackBuffer() {
	// 1.
	rbCRTParms_t parms;
	// RB_CRTParms comes last in the condition, so parms holds values once this test is passed.
	if (r_skipPostProcess.GetBool() || !r_crt.GetBool() || !RB_CRTParms(parms)) {
		return;
	}
	// 2.
	if (!glConfig.hasGlsl) {
		return;
	}
	if (!rbCRTStageInitialized) {
		InitCRTStage();
	}
	// Checked before BeginWindowFinish, so an unusable program leaves the window as it was.
	if (!R_ValidateGLSLProgram(&rbCRTStage)) {
		return;
	}
	// 3-5.
	const int width = glConfig.windowWidth, height = glConfig.windowHeight;
	kaImage *image = BeginWindowFinish("---------- RB_ApplyCRTToBackBuffer ----------\n");
	if (image == nullptr) {
		return;
	}
	// Must come before the uniforms, since GL sends uniform values to the program in use.
	RB_UseEffectStageProgram(rbCRTStage);
	// 6.
	const float invTexSize[2] = {1.0f / static_cast<float>(image->opts.width),
	                             1.0f / static_cast<float>(image->opts.height)};
	const float time = RB_PostProcessTimeSeconds();
	RB_SetEffectStageUniform(rbCRTStage, CRT_INV_TEX_SIZE, invTexSize);
	RB_SetEffectStageUniform(rbCRTStage, CRT_AMOUNT, &parms.amount);
	RB_SetEffectStageUniform(rbCRTStage, CRT_SCANLINE, &parms.scanlineStrength);
	RB_SetEffectStageUniform(rbCRTStage, CRT_MASK, &parms.maskStrength);
	RB_SetEffectStageUniform(rbCRTStage, CRT_CURVATURE, &parms.curvature);
	RB_SetEffectStageUniform(rbCRTStage, CRT_CHROMATIC, &parms.chromaticAberration);
	RB_SetEffectStageUniform(rbCRTStage, CRT_TIME, &time);
	// 7.
	RB_DrawFullscreenPostProcessQuad(width, height, image->opts.width, image->opts.height);
	// The argument is 0 because the pass bound unit 0 alone; the underwater pass, which binds
	// units 0 and 1, passes 1.
	RB_EndFullscreenPostProcessPass(0);
	backEnd.currentRenderCopied = 0;
}

// Also sets up the stage on the first call that gets past the settings, so asking with the effect
// switched off costs no program load.
bool RB_UnderwaterViewAvailable() {
	if (r_skipPostProcess.GetBool() || !r_underwater.GetBool() || !glConfig.hasGlsl) {
		return false;
	}
	if (!rbUnderwaterStageInitialized) {
		InitUnderwaterStage();
	}
	return R_ValidateGLSLProgram(&rbUnderwaterStage);
}

bool RB_UnderwaterParms(float amount, const float tint[3], float visibilityDistance, rbUnderwaterParms_t &out) {
	out.amount = FinishAmount(amount);
	for (int i = 0; i < 3; i++) {
		out.tint[i] = FinishClamp(tint[i], 0.0f, 1.0f);
	}
	// A NaN or infinite distance counts as 1, leaving the cvar's factor alone to decide the fog.
	const float distance = std::isfinite(visibilityDistance) ? visibilityDistance : 1.0f;
	// The product of two large values may overflow; the fog then starts as far as a float reaches.
	const float fog = std::min(FinishClamp(r_underwaterVisibility.GetFloat(), 0.01f, 8.0f) * distance, 3.0e38f);
	// Also catches zero and negative distances: a factor of 0.5 and a distance of -200 give -100,
	// stored as 1.
	out.visibility = fog > 1.0f ? fog : 1.0f;
	const float warp = r_underwaterWarp.GetFloat();
	// Linear up to 4 and flat beyond: 1 gives 0.0035, 4 and 10 both give 0.014. Negative and NaN
	// settings give 0.
	out.effectParams0[0] = !(warp > 0.0f) ? 0.0f : (warp > 4.0f ? 0.014f : warp * 0.0035f);
	out.effectParams0[1] = FinishClamp(r_underwaterBlur.GetFloat(), 0.0f, 4.0f);
	out.effectParams0[2] = FinishClamp(r_underwaterEdgeSoften.GetFloat(), 0.0f, 2.0f);
	out.effectParams0[3] = FinishClamp(r_underwaterCaustics.GetFloat(), 0.0f, 0.5f);
	out.effectParams1[0] = FinishClamp(r_underwaterBloom.GetFloat(), 0.0f, 4.0f);
	out.effectParams1[1] = FinishClamp(r_underwaterAberration.GetFloat(), 0.0f, 4.0f);
	out.effectParams1[2] = FinishClamp(r_underwaterParticles.GetFloat(), 0.0f, 2.0f);
	// Pads the uniform to its four floats, so no unset value is uploaded.
	out.effectParams1[3] = 0.0f;
	return out.amount > 0.0f;
}

void RB_STD_Underwater() {
	const viewDef_s *view = backEnd.viewDef;
	// 1.
	const float tint[3] = {tr.underwaterColor.x, tr.underwaterColor.y, tr.underwaterColor.z};
	rbUnderwaterParms_t parms;
	// The amount is tested first, so while the camera is in no liquid the pass ends before its
	// stage is set up. The main-view test keeps the effect out of secondary views.
	if (view == nullptr || !RB_UnderwaterParms(tr.underwaterFraction, tint, tr.underwaterVisibilityScale, parms) ||
	    !RB_UnderwaterViewAvailable() || !RB_IsMainScenePostProcessView(view)) {
		return;
	}
	const kaScreenRect &viewport = view->viewportRect;
	if (viewport.right < viewport.left || viewport.top < viewport.bottom || globalImages == nullptr ||
	    globalImages->currentRenderImage == nullptr) {
		return;
	}
	// The rectangle's edges are inclusive: left 0 and right 639 make a width of 640. The check
	// above therefore guarantees at least 1 in both directions, and vh can be divided by below.
	const int vw = viewport.right - viewport.left + 1, vh = viewport.top - viewport.bottom + 1;
	// 2.
	RB_LogComment("---------- RB_STD_Underwater ----------\n");
	kaImage *scene = globalImages->currentRenderImage;
	RB_CaptureCurrentRenderImage(vw, vh);
	// Read after the capture, so the sizes describe the image that now holds the copy.
	const int w = scene->opts.width, h = scene->opts.height;
	if (w < 1 || h < 1) {
		return;
	}
	// 4. The depth is copied before the pass's quad can write any; the window's rectangle is offset
	// as the target restore offsets its viewport.
	const bool window = backEnd.currentRenderTargets[0] == nullptr;
	const int offsetX = window ? tr.viewportOffset[0] : 0, offsetY = window ? tr.viewportOffset[1] : 0;
	kaImage *depth = RB_EnsureSSAODepthScratchImage(rbUnderwaterDepthImage, "_underwaterDepth", vw, vh);
	// A failed depth copy does not cancel the pass; it draws without depth and says so in
	// fogParams.
	if (depth != nullptr && !depth->CopyDepthbuffer(viewport.left + offsetX, viewport.bottom + offsetY, vw, vh)) {
		depth = nullptr;
	}
	// 3.
	RB_BeginViewScissorPostProcessPass(view);
	GL_SelectTexture(0);
	scene->Bind();
	GL_SelectTexture(1);
	if (depth != nullptr) {
		RB_BindDepthImageAsValues(depth);
	} else {
		// Keeps a real texture on unit 1 for the second sampler; fogParams tells the program that
		// it is not depth.
		scene->Bind();
	}
	GL_SelectTexture(0);
	// 5.
	RB_UseEffectStageProgram(rbUnderwaterStage);
	// 6.
	const float *p = view->projectionMat;
	const float invTexSize[2] = {1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h)};
	// The part of the image the view covers: 1280 by 720 in a 2048 by 1024 image gives 0.625 and
	// about 0.703.
	const float texScale[2] = {static_cast<float>(vw) / static_cast<float>(w),
	                           static_cast<float>(vh) / static_cast<float>(h)};
	// In a column-major GL matrix these two terms map eye depth to clip depth, which is what
	// turning a stored depth back into a distance needs.
	const float depthProjection[2] = {p[10], p[14]};
	// Holds the fog distance, 1 or 0 for whether unit 1 carries depth, the view's aspect ratio and
	// a filler.
	const float fog[4] = {parms.visibility, depth != nullptr ? 1.0f : 0.0f,
	                      static_cast<float>(vw) / static_cast<float>(vh), 0.0f};
	const float time = RB_PostProcessTimeSeconds();
	RB_SetEffectStageUniform(rbUnderwaterStage, UW_INV_TEX_SIZE, invTexSize);
	RB_SetEffectStageUniform(rbUnderwaterStage, UW_TEX_SCALE, texScale);
	RB_SetEffectStageUniform(rbUnderwaterStage, UW_DEPTH_PROJECTION, depthProjection);
	RB_SetEffectStageUniform(rbUnderwaterStage, UW_AMOUNT, &parms.amount);
	RB_SetEffectStageUniform(rbUnderwaterStage, UW_TINT, parms.tint);
	RB_SetEffectStageUniform(rbUnderwaterStage, UW_FOG, fog);
	RB_SetEffectStageUniform(rbUnderwaterStage, UW_EFFECT0, parms.effectParams0);
	RB_SetEffectStageUniform(rbUnderwaterStage, UW_EFFECT1, parms.effectParams1);
	RB_SetEffectStageUniform(rbUnderwaterStage, UW_TIME, &time);
	// 7.
	RB_DrawFullscreenPostProcessQuad(vw, vh, w, h);
	RB_EndFullscreenPostProcessPass(1);
	// The copy no longer matches the scene.
	backEnd.currentRenderCopied = 0;
}
