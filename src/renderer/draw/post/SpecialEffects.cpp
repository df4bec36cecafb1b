/*
 * Draws two screen effects for a rendered view: a blur blended over the scene and additive sprites
 * at the world's lights. RB_DrawSpecialEffects has to come first: it stores the command's mask,
 * parameters and view, then redraws the view's surfaces into small depth targets through
 * RB_CaptureMOSpecialDepth and its per-surface callback. RB_DisplaySpecialEffects later composites
 * an effect only if its mask bit is set and its capture succeeded. The stages share file-level
 * state and backEnd.viewDef. Because much of the GL state is set directly, past the cached state,
 * the paths end by restoring the view's matrices, target or state and forcing the cache to be sent
 * again.
 */
#include "renderer/draw/post/SpecialEffects.h"

#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/specialframe/ClassicSpecialFrameDomain.h"
#include "renderer/classic/interactions/ARB2StageTexturing.h"
#include "renderer/classic/programs/PackedMD5R.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/StageTexturing.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

// The last command's mask and parameters, copied by value so that the display calls don't depend
// on the command's memory.
rbMOSpecialEffects_t rbMOSpecialEffects = {};
// Bit value 1 asks for the blur and bit value 2 for AL; a mask of 3 asks for both.
int rbMOSpecialActiveMask = 0;
const viewDef_s *rbMOSpecialCommandView = nullptr;
// The two prepared flags are cleared by each command and set only by a capture that succeeded, so
// a display call never composites from a target that this command failed to fill.
bool rbMOSpecialBlurPrepared = false;
bool rbMOSpecialALPrepared = false;
int rbMOSpecialCommandFrame = -1;

namespace {

// Set for the length of one capture. The surface callback takes nothing but the surface, so this
// choice has to reach it through file scope.
bool rbMOSpecialCaptureUsesDiffuseImage = false;
// The blend and cull enables found at the start of a capture, put back at its end.
bool rbMOSpecialCaptureBlendWasEnabled = false;
bool rbMOSpecialCaptureCullWasEnabled = false;
bool rbMOSpecialStagesInitialized = false;

const int BLUR_SIZE = 256;
const int AL_SIZE = 512;
// Given both to the AL capture and to the AL program, so that the two work with the same scale.
const float AL_DISTANCE_SCALE = 2000.0f;
// Half the edge of a light's sprite in world units. It sizes the rectangle in
// RB_MOSpecialLightRect and is also the program's LightSize, so the two must stay equal.
const float AL_HALF_SIZE = 300.0f;

// In these tables the number is the count of floats, and an entry's position is the index passed
// to RB_SetEffectStageUniform. A sampler's position is the texture unit its image is bound to.
// Reordering a table therefore means changing the drawing code as well.
const rbEffectUniform_t depthUniforms[] = {{"distanceScale", 1}};
const char *const depthSamplers[] = {"Image"};
const rbEffectUniform_t blurUniforms[] = {{"textureScale", 2}, {"sampleDist", 1}};
const char *const blurSamplers[] = {"Image"};
const rbEffectUniform_t medLabsUniforms[] = {{"effectRange", 1},   {"focus", 1},           {"scroll", 1},
                                             {"approachColor", 4}, {"approachPercent", 1}};
const char *const medLabsSamplers[] = {"Depth", "Blur1"};
const rbEffectUniform_t alUniforms[] = {{"distanceScale", 1}, {"LightLoc", 3},         {"LightColor", 4},
                                        {"LightSize", 1},     {"LightMinDistance", 1}};
const char *const alSamplers[] = {"RT", "LightImage"};

// Written as a negated comparison so that NaN, which fails every comparison, comes out as lo
// instead of passing through.
float EffectClamp(float v, float lo, float hi) {
	if (!(v >= lo)) {
		return lo;
	}
	return v > hi ? hi : v;
}

bool EnsureStages() {
	if (!rbMOSpecialStagesInitialized) {
		RB_InitMOSpecialStages();
	}
	return true;
}

// A scratch image of the render system's kind (clamped edges), kept in slot.
kaImage *EffectImage(kaImage *&slot, const char *name, textureFormat_t format, int size, textureFilter_t filter) {
	// An image made earlier is returned as it is: format, size and filter count only for the first
	// call on a slot.
	if (slot != nullptr) {
		return slot;
	}
	kaImageOpts opts;
	opts.format = format;
	opts.width = size;
	opts.height = size;
	slot = tr.CreateImage(name, &opts, filter);
	return slot;
}

// Makes the target on first use and resizes a kept one that is not size by size. The depth image
// may be null, as it is for the blur target, which needs no depth test. Callers check for a null
// result.
kaRenderTexture *EffectTarget(kaRenderTexture *&slot, kaImage *color, kaImage *depth, int size) {
	if (slot == nullptr) {
		slot = tr.CreateRenderTexture(color, depth, nullptr, nullptr);
	} else if (slot->GetWidth() != size || slot->GetHeight() != size) {
		tr.ResizeRenderTexture(slot, size, size);
	}
	return slot;
}

// The rectangles include their last pixel, hence the + 1: left 0 and right 639 give a width of
// 640. The scissor is relative to the viewport's corner. The window offset applies only when no
// render texture is current, so the right target must be recorded in backEnd before this is
// called.
void ViewportAndScissor(const viewDef_s *view) {
	const kaScreenRect &viewport = view->viewportRect;
	const kaScreenRect &scissor = view->clipRect;
	const bool window = backEnd.currentRenderTargets[0] == nullptr;
	const int x = viewport.left + (window ? tr.viewportOffset[0] : 0);
	const int y = viewport.bottom + (window ? tr.viewportOffset[1] : 0);
	glViewport(x, y, viewport.right - viewport.left + 1, viewport.top - viewport.bottom + 1);
	glScissor(x + scissor.left, y + scissor.bottom, scissor.right - scissor.left + 1, scissor.top - scissor.bottom + 1);
	backEnd.currentScissor = scissor;
}

// The shared special-frame domain's claim of an effect drawn for the command's view.
void RecordSharedFrameOwned(int effect) {
	// The effect number is 1 for the blur and 2 for AL, as in the mask. Nothing is claimed unless
	// the domain is switched on, knows the command's view and reports itself ready for it.
	if (!r_rendererSharedSpecialFrame.GetBool() || rbMOSpecialCommandView == nullptr ||
	    R_ClassicSpecialFrameDomain_FindMirelEffectsView(rbMOSpecialCommandView) == nullptr ||
	    !R_ClassicSpecialFrameDomain_ReadyForBackend(rbMOSpecialCommandView, CSF_SCOPE_SPECIAL_EFFECTS,
	                                                 CLASSIC_DOMAIN_GL)) {
		return;
	}
	R_ClassicSpecialFrameDomain_RecordOwned(rbMOSpecialCommandView, CSF_SCOPE_SPECIAL_EFFECTS, CLASSIC_DOMAIN_GL,
	                                        effect);
}

// Multiplies a column-major matrix by a column vector; the translation sits in m[12] to m[14] and
// counts fully for a point with in[3] = 1. The arrays must not overlap, since out is written while
// in is still being read.
void Transform(const float m[16], const float in[4], float out[4]) {
	for (int i = 0; i < 4; i++) {
		out[i] = m[i] * in[0] + m[4 + i] * in[1] + m[8 + i] * in[2] + m[12 + i] * in[3];
	}
}

// Copies the scene, blurs the copy into the small blur target, returns to the former target and
// blends the blurred picture over the scene, with the captured depth as the program's other input.
// The view's viewport size is needed for both the copy and the return.
void DisplayBlur(const viewDef_s *view) {
	kaImage *depthImage = tr.specialEffectImages[0];
	kaImage *blurImage = tr.specialEffectImages[2];
	kaRenderTexture *blurTarget = tr.specialEffectRenderTextures[1];
	if (depthImage == nullptr || blurTarget == nullptr || !R_ValidateGLSLProgram(&rbMOSpecialBlurStage)) {
		return;
	}
	const kaScreenRect &viewport = view->viewportRect;
	const int vw = viewport.right - viewport.left + 1, vh = viewport.top - viewport.bottom + 1;
	// 1.
	RB_CaptureCurrentRenderImage(vw, vh);
	kaImage *scene = globalImages != nullptr ? globalImages->currentRenderImage : nullptr;
	// Without a copy of the scene there is nothing to blur. Returning here is still free of
	// clean-up, as the target has not been switched yet.
	if (!backEnd.currentRenderCopied || scene == nullptr) {
		return;
	}
	// 2.
	kaRenderTexture *previous = backEnd.currentRenderTargets[0];
	if (!blurTarget->MakeCurrent()) {
		return;
	}
	backEnd.currentRenderTargets[0] = blurTarget;
	glViewport(0, 0, BLUR_SIZE, BLUR_SIZE);
	glScissor(0, 0, BLUR_SIZE, BLUR_SIZE);
	RB_BeginFullscreenPostProcessPass(0, 0, BLUR_SIZE, BLUR_SIZE);
	GL_SelectTexture(0);
	scene->Bind();
	RB_UseEffectStageProgram(rbMOSpecialBlurStage);
	const float textureScale[2] = {1.0f, 1.0f};
	const float sampleDist = 0.0062f;
	RB_SetEffectStageUniform(rbMOSpecialBlurStage, 0, textureScale);
	RB_SetEffectStageUniform(rbMOSpecialBlurStage, 1, &sampleDist);
	RB_DrawFullscreenPostProcessQuadUnitUV();
	RB_EndFullscreenPostProcessPass(0);
	// 3.
	RB_RestorePostProcessTarget(previous, vw, vh);
	backEnd.forceGlState = 1;
	// 4.
	if (blurImage == nullptr || !R_ValidateGLSLProgram(&rbMOSpecialMedLabsStage)) {
		return;
	}
	RB_BeginViewScissorPostProcessPass(view);
	// Ordinary alpha blending, so the program's output alpha sets the mix: 0.25 gives a quarter of
	// its colour and three quarters of the scene. Depth is neither tested nor written.
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
	GL_SelectTexture(0);
	depthImage->Bind();
	GL_SelectTexture(1);
	blurImage->Bind();
	GL_SelectTexture(0);
	RB_UseEffectStageProgram(rbMOSpecialMedLabsStage);
	rbMOSpecialBlurParms_t parms;
	// The blur's block is the twelve floats from parms[12] on; the distance scale for its capture
	// comes from the same block, at parms[12 + 7].
	RB_MOSpecialBlurParms(&rbMOSpecialEffects.parms[12], parms);
	// Grows by one for every 4000 units of the view's time: 4000 * 0.001 * 0.25 = 1.0.
	const float scroll = static_cast<float>(view->request.time) * 0.001f * 0.25f;
	RB_SetEffectStageUniform(rbMOSpecialMedLabsStage, 0, &parms.effectRange);
	RB_SetEffectStageUniform(rbMOSpecialMedLabsStage, 1, &parms.focus);
	RB_SetEffectStageUniform(rbMOSpecialMedLabsStage, 2, &scroll);
	RB_SetEffectStageUniform(rbMOSpecialMedLabsStage, 3, parms.approachColor);
	RB_SetEffectStageUniform(rbMOSpecialMedLabsStage, 4, &parms.approachPercent);
	RB_DrawFullscreenPostProcessQuadUnitUV();
	RB_EndFullscreenPostProcessPass(1);
	backEnd.forceGlState = 1;
	RecordSharedFrameOwned(1);
	// The passes above replaced the matrices, scissor and state that the rest of the view's
	// drawing relies on.
	RB_MOSpecialRestoreDrawingView();
}

// Adds one textured quad per visible coloured light. The quad is placed on the processor by
// RB_MOSpecialLightRect, and the program gets the AL depth capture together with the light's
// eye-space position, so it can compare the scene with the light.
void DisplayAL(const viewDef_s *view) {
	kaImage *capture = tr.specialEffectExtraImages[0];
	kaImage *sprite = tr.specialEffectLightImage;
	kaRenderWorldLocal *world = tr.primaryWorld;
	const kaScreenRect &viewport = view->viewportRect;
	if (capture == nullptr || sprite == nullptr || world == nullptr || !R_ValidateGLSLProgram(&rbMOSpecialALStage) ||
	    viewport.right < viewport.left || viewport.top < viewport.bottom) {
		return;
	}
	const int width = viewport.right - viewport.left + 1, height = viewport.top - viewport.bottom + 1;
	// 1.
	ViewportAndScissor(view);
	// The rectangles run down from the top, as rows of the picture do: a projection from the bottom
	// would mirror every sprite about the middle row, away from its lamp.
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glOrtho(0, width, height, 0, -1, 1);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	// Purely additive, so overlapping sprites add up and their order doesn't matter. The depth
	// test is off; any hiding by the scene has to come from the capture read by the program.
	GL_State(GLS_SRC_ONE | GLS_DST_ONE | GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE);
	glDisable(GL_CULL_FACE);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
	// 2.
	GL_SelectTexture(0);
	capture->Bind();
	GL_SelectTexture(1);
	sprite->Bind();
	GL_SelectTexture(0);
	RB_UseEffectStageProgram(rbMOSpecialALStage);
	// 3.
	int drawn = 0;
	for (int i = 0; i < world->lightDefs.Num(); i++) {
		const kaRenderLightLocal *light = world->lightDefs[i];
		// Slots in the light list can be empty.
		if (light == nullptr) {
			continue;
		}
		const float *p = light->parms.materialParms;
		float colour[3] = {p[0], p[1], p[2]};
		const float lengthSq = colour[0] * colour[0] + colour[1] * colour[1] + colour[2] * colour[2];
		// Skips black lights, which would lead to a division by zero below, and lights with NaN or
		// infinite colour. The negated comparison is what catches NaN.
		if (!(lengthSq > FLT_EPSILON) || !std::isfinite(lengthSq)) {
			continue;
		}
		// Scales the colour to unit length, which keeps its hue and drops its brightness: (0.5, 0,
		// 0) and (2, 0, 0) both become (1, 0, 0).
		const float inverse = 1.0f / std::sqrt(lengthSq);
		const float origin[3] = {light->parms.origin.x, light->parms.origin.y, light->parms.origin.z};
		float rect[4], eye[3];
		if (!RB_MOSpecialLightRect(view, origin, width, height, rect, eye)) {
			continue;
		}
		const float lightColor[4] = {colour[0] * inverse, colour[1] * inverse, colour[2] * inverse, 1.0f};
		// Eye space looks down negative z, so this is the light's distance along the view
		// direction. It is positive, because RB_MOSpecialLightRect accepts only lights with a
		// negative eye z.
		const float minDistance = -eye[2];
		RB_SetEffectStageUniform(rbMOSpecialALStage, 0, &AL_DISTANCE_SCALE);
		RB_SetEffectStageUniform(rbMOSpecialALStage, 1, eye);
		RB_SetEffectStageUniform(rbMOSpecialALStage, 2, lightColor);
		RB_SetEffectStageUniform(rbMOSpecialALStage, 3, &AL_HALF_SIZE);
		RB_SetEffectStageUniform(rbMOSpecialALStage, 4, &minDistance);
		const float corners[4][2] = {{rect[0], rect[1]}, {rect[2], rect[1]}, {rect[2], rect[3]}, {rect[0], rect[3]}};
		const float sprites[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
		const float w = static_cast<float>(width), h = static_cast<float>(height);
		glBegin(GL_QUADS);
		for (int c = 0; c < 4; c++) {
			// The quad's y runs down from the top while texture rows run up from the bottom, so v
			// is flipped: y = 120 in a height of 480 gives 1 - 0.25 = 0.75. Unit 0 thus samples
			// the capture at the pixel's own place on screen, and unit 1 spans the whole sprite.
			glMultiTexCoord2fARB(GL_TEXTURE0_ARB, corners[c][0] / w, 1.0f - corners[c][1] / h);
			glMultiTexCoord2fARB(GL_TEXTURE1_ARB, sprites[c][0], sprites[c][1]);
			glVertex2f(corners[c][0], corners[c][1]);
		}
		glEnd();
		drawn++;
	}
	// 4.
	RB_FullscreenPassUnbindPrograms();
	// Both units are emptied from the higher one down, which leaves unit 0 selected for the code
	// that follows.
	GL_SelectTexture(1);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	GL_SelectTexture(0);
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
	RB_MOSpecialRestoreDrawingView();
	// Ownership is claimed only when at least one sprite was really drawn.
	if (drawn > 0) {
		RecordSharedFrameOwned(2);
	}
}

} // namespace

// The counts must match the tables above. The flag set at the end keeps EnsureStages from doing
// this again.
void RB_InitMOSpecialStages() {
	RB_InitEffectStage(rbMOSpecialDepthStage, "mospecial_depth.fs", depthUniforms, 1, depthSamplers, 1);
	RB_InitEffectStage(rbMOSpecialBlurStage, "mospecial_blur.fs", blurUniforms, 2, blurSamplers, 1);
	RB_InitEffectStage(rbMOSpecialMedLabsStage, "mospecial_medlabs.fs", medLabsUniforms, 5, medLabsSamplers, 2);
	RB_InitEffectStage(rbMOSpecialALStage, "mospecial_al.fs", alUniforms, 5, alSamplers, 2);
	rbMOSpecialStagesInitialized = true;
}

// Reads a block laid out as colour in 0 to 3, range in 4, focus in 5 and percentage in 6, and
// forces each value into a usable range. A range of 0, NaN or infinity becomes 0.01, so it never
// reaches the program as zero; NaN in the other values becomes 0.
void RB_MOSpecialBlurParms(const float block[12], rbMOSpecialBlurParms_t &out) {
	out.effectRange = std::isfinite(block[4]) ? std::max(0.01f, block[4]) : 0.01f;
	out.focus = EffectClamp(block[5], 0.0f, 1.0f);
	// The approach colour is blended as a colour: each component within 0..1.
	for (int i = 0; i < 4; i++) {
		out.approachColor[i] = EffectClamp(block[i], 0.0f, 1.0f);
	}
	out.approachPercent = EffectClamp(block[6], 0.0f, 1.0f);
}

// Projects a square facing the view, centred on the light, and returns its bounds in pixels with y
// running down, plus the light's eye-space position. On false, neither output is touched. The
// bounds may reach past the viewport; only a square wholly outside is refused.
bool RB_MOSpecialLightRect(const viewDef_s *view, const float origin[3], int width, int height, float rect[4],
                           float eyeOrigin[3]) {
	const float *mv = view->worldEntity.modelViewMat;
	const float *pm = view->projectionMat;
	const float point[4] = {origin[0], origin[1], origin[2], 1.0f};
	float eye[4], clip[4];
	Transform(mv, point, eye);
	Transform(pm, eye, clip);
	// A light at or behind the eye has no usable projection; the division by w further down would
	// mirror it into the picture.
	if (!(clip[3] > 0.0f) || !(eye[2] < 0.0f)) {
		return false;
	}
	// axis[1] and axis[2] span the plane across the view direction, so the square faces the
	// viewer. Bit 0 of c picks the sign along the first and bit 1 along the second, which visits
	// all four corners.
	const kaMat3 &axis = view->request.axis;
	float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
	for (int c = 0; c < 4; c++) {
		const float s1 = (c & 1) ? AL_HALF_SIZE : -AL_HALF_SIZE, s2 = (c & 2) ? AL_HALF_SIZE : -AL_HALF_SIZE;
		const float corner[4] = {origin[0] + s1 * axis[1].x + s2 * axis[2].x, origin[1] + s1 * axis[1].y + s2 * axis[2].y,
		                         origin[2] + s1 * axis[1].z + s2 * axis[2].z, 1.0f};
		float e[4], k[4];
		Transform(mv, corner, e);
		Transform(pm, e, k);
		// One corner behind the eye is enough to drop the light, since bounds built from a
		// mirrored corner would be meaningless.
		if (!(k[3] > 0.0f)) {
			return false;
		}
		// Maps -1..1 to pixels. In a 640 by 480 view, a projected x of 0.5 gives (0.25 + 0.5) *
		// 640 = 480, and a projected y of 0.5 gives (1 - 0.75) * 480 = 120, counted from the top.
		const float x = (0.5f * k[0] / k[3] + 0.5f) * static_cast<float>(width);
		const float y = (1.0f - (0.5f * k[1] / k[3] + 0.5f)) * static_cast<float>(height);
		minX = std::min(minX, x);
		maxX = std::max(maxX, x);
		minY = std::min(minY, y);
		maxY = std::max(maxY, y);
	}
	// The sum stands in for four separate tests: an infinite bound makes it infinite or NaN.
	if (!std::isfinite(minX + maxX + minY + maxY) || maxX < 0.0f || maxY < 0.0f ||
	    minX > static_cast<float>(width) || minY > static_cast<float>(height)) {
		return false;
	}
	rect[0] = minX;
	rect[1] = minY;
	rect[2] = maxX;
	rect[3] = maxY;
	for (int i = 0; i < 3; i++) {
		eyeOrigin[i] = eye[i];
	}
	return true;
}

// Takes over the command and makes the captures, without compositing anything. The state is
// replaced and both prepared flags are cleared before the first early return, so a command that
// can't be carried out also switches off what the previous one prepared.
void RB_DrawSpecialEffects(const void *command) {
	const specialEffectsCommand_t *cmd = static_cast<const specialEffectsCommand_t *>(command);
	// 1.
	rbMOSpecialCommandFrame = backEnd.frameCount;
	rbMOSpecialEffects.mask = cmd->effectMask;
	std::memcpy(rbMOSpecialEffects.parms, cmd->parms, sizeof(rbMOSpecialEffects.parms));
	rbMOSpecialActiveMask = cmd->effectMask;
	// RB_CaptureMOSpecialDepth takes its view from here, not from an argument.
	backEnd.viewDef = cmd->viewDef;
	rbMOSpecialCommandView = cmd->viewDef;
	rbMOSpecialBlurPrepared = false;
	rbMOSpecialALPrepared = false;
	// 2.
	const viewDef_s *view = cmd->viewDef;
	if (view == nullptr || view->world == nullptr || view->surfaceCount <= 0 || !glConfig.hasGlsl) {
		return;
	}
	// 3.
	if ((rbMOSpecialActiveMask & 1) != 0) {
		kaImage *depth = EffectImage(tr.specialEffectImages[0], "DepthTexture", FMT_RGBA16F, BLUR_SIZE, TF_LINEAR);
		kaImage *depthStencil =
		    EffectImage(tr.specialEffectImages[1], "_mospecialBlurDepthDS", FMT_DEPTH_STENCIL, BLUR_SIZE, TF_NEAREST);
		kaImage *blur = EffectImage(tr.specialEffectImages[2], "BlurTexture1", FMT_RGBA16F, BLUR_SIZE, TF_LINEAR);
		if (depth != nullptr && depthStencil != nullptr && blur != nullptr) {
			kaRenderTexture *capture = EffectTarget(tr.specialEffectRenderTextures[0], depth, depthStencil, BLUR_SIZE);
			kaRenderTexture *blurTarget = EffectTarget(tr.specialEffectRenderTextures[1], blur, nullptr, BLUR_SIZE);
			if (capture != nullptr && blurTarget != nullptr) {
				// The scale comes from game parameters: NaN, infinity and anything below 1 become
				// 1.
				const float scale = rbMOSpecialEffects.parms[12 + 7];
				rbMOSpecialBlurPrepared = RB_CaptureMOSpecialDepth(capture, capture->GetWidth(), capture->GetHeight(),
				                                                   false, std::isfinite(scale) ? std::max(1.0f, scale) : 1.0f);
			}
		}
	}
	// 4.
	if ((rbMOSpecialActiveMask & 2) != 0) {
		kaImage *capture = EffectImage(tr.specialEffectExtraImages[0], "_mospecialALDepth", FMT_RGBA16F, AL_SIZE, TF_NEAREST);
		kaImage *depthStencil =
		    EffectImage(tr.specialEffectExtraImages[1], "_mospecialALDepthDS", FMT_DEPTH_STENCIL, AL_SIZE, TF_NEAREST);
		if (capture == nullptr || depthStencil == nullptr) {
			// Leaving here loses AL alone; the blur's capture is already finished and its flag
			// stays set.
			return;
		}
		kaRenderTexture *target = EffectTarget(tr.specialEffectExtraRenderTexture, capture, depthStencil, AL_SIZE);
		if (tr.specialEffectLightImage == nullptr && globalImages != nullptr) {
			tr.specialEffectLightImage =
			    globalImages->ImageFromFile("gfx/lights/round.tga", TF_LINEAR, TR_CLAMP, TD_SPECULAR);
		}
		if (target == nullptr || tr.specialEffectLightImage == nullptr) {
			return;
		}
		rbMOSpecialALPrepared =
		    RB_CaptureMOSpecialDepth(target, target->GetWidth(), target->GetHeight(), true, AL_DISTANCE_SCALE);
	}
}

// Redraws the view's surfaces into target with the depth program, then puts back the former
// target, texture units and enables. With useDiffuse, opaque surfaces are drawn with their diffuse
// image instead of plain white. Returns false, with the target unchanged, when an input, the
// program or the target can't be used.
bool RB_CaptureMOSpecialDepth(kaRenderTexture *target, int width, int height, bool useDiffuse, float distanceScale) {
	const viewDef_s *view = backEnd.viewDef;
	// 1.
	EnsureStages();
	if (view == nullptr || target == nullptr || width < 1 || height < 1 || !R_ValidateGLSLProgram(&rbMOSpecialDepthStage)) {
		return false;
	}
	// 2.
	rbMOSpecialCaptureUsesDiffuseImage = useDiffuse;
	rbMOSpecialCaptureBlendWasEnabled = glIsEnabled(GL_BLEND) == GL_TRUE;
	rbMOSpecialCaptureCullWasEnabled = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
	kaRenderTexture *previous = backEnd.currentRenderTargets[0];
	if (!target->MakeCurrent()) {
		return false;
	}
	backEnd.currentRenderTargets[0] = target;
	glViewport(0, 0, width, height);
	glScissor(0, 0, width, height);
	// 3.
	glMatrixMode(GL_PROJECTION);
	// The view's own projection is used with the small target's viewport, so the whole view is
	// squeezed into the square, and a screen position divided by the view's size finds the
	// matching texel.
	glLoadMatrixf(view->projectionMat);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	glClearDepth(1.0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	// 4.
	GL_State(GLS_DEPTH_ALWAYS);
	glDisable(GL_BLEND);
	glDisable(GL_CULL_FACE);
	glEnable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
	// Must come after GL_State, which has just selected an always-passing test. With less-or-equal
	// the nearest surface wins whatever order the surfaces are drawn in.
	glDepthFunc(GL_LEQUAL);
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	// The identity matrix loaded above doesn't belong to any surface's space, so the remembered
	// space is dropped and the first surface has to load its own.
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	// 5.
	RB_UseEffectStageProgram(rbMOSpecialDepthStage);
	const float scale = std::isfinite(distanceScale) ? std::max(1.0f, distanceScale) : 1.0f;
	RB_SetEffectStageUniform(rbMOSpecialDepthStage, 0, &scale);
	// 6.
	RB_RenderDrawSurfListWithFunctionIgnoreScissor(const_cast<drawSurf_s **>(view->surfaces), view->surfaceCount,
	                                               RB_T_CaptureMOSpecialDepth);
	// 7.
	RB_FullscreenPassUnbindPrograms();
	const kaScreenRect &viewport = view->viewportRect;
	RB_RestorePostProcessTarget(previous, viewport.right - viewport.left + 1, viewport.top - viewport.bottom + 1);
	// Stage texturing may have left texgen, matrices or texture targets on in any unit. Going down
	// to 0 resets them all and ends at the unit other code expects.
	for (int unit = RB_FullscreenPassUnits() - 1; unit >= 0; unit--) {
		GL_SelectTexture(unit);
		RB_ClearUnitTexGenAndMatrix();
		glDisable(GL_TEXTURE_CUBE_MAP);
		glDisable(GL_TEXTURE_3D);
		glDisable(GL_TEXTURE_2D);
		if (unit < MAX_TRACKED_TEXTURE_UNITS) {
			trackedTextureUnit &tracked = backEnd.textureUnits[unit];
			// The tracked bindings are zeroed so that the following Bind isn't skipped as already
			// done.
			tracked.current2DMap = tracked.current3DMap = tracked.currentCubeMap = tracked.current2DArray = 0;
		}
		if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
			globalImages->whiteImage->Bind();
		}
	}
	GL_SelectTexture(0);
	if (rbMOSpecialCaptureBlendWasEnabled) {
		glEnable(GL_BLEND);
	}
	if (rbMOSpecialCaptureCullWasEnabled) {
		glEnable(GL_CULL_FACE);
	}
	// The depth function, blending and culling were changed directly, so the cached state no
	// longer describes GL.
	backEnd.forceGlState = 1;
	rbMOSpecialCaptureUsesDiffuseImage = false;
	return true;
}

// Draws one surface into the depth capture. Translucent surfaces are left out, perforated ones are
// drawn through their alpha-tested stages, and the rest are drawn whole. It relies on the program
// and vertex arrays that RB_CaptureMOSpecialDepth has set up.
void RB_T_CaptureMOSpecialDepth(const drawSurf_s *surf) {
	if (surf == nullptr || surf->triangles == nullptr || surf->surfMaterial == nullptr) {
		return;
	}
	const kaMaterial *material = surf->surfMaterial;
	const srfTriangles_s *tri = surf->triangles;
	if ((material->GetNumStages() <= 0 && !material->HasGui()) || tri->numIndexes <= 0 ||
	    material->Coverage() == COVERAGE_TRANSLUCENT) {
		return;
	}
	if (!RB_EnsurePackedClassicDrawCaches(surf, false)) {
		return;
	}
	if (tri->vertexCacheEntry == nullptr) {
		common->Printf("RB_T_CaptureMOSpecialDepth: !tri->ambientCache\n");
		return;
	}
	const float *registers = surf->registers;
	bool anyStage = false;
	for (int i = 0; i < material->GetNumStages() && !anyStage; i++) {
		// A stage is active when its condition register isn't zero; without registers every stage
		// counts as active. A surface with no active stage is invisible and must not leave depth
		// behind.
		anyStage = registers == nullptr || registers[material->GetStage(i)->conditionRegister] != 0.0f;
	}
	if (!anyStage) {
		return;
	}
	// All early returns lie above this point. One added further down would leave polygon offset or
	// alpha to coverage switched on for the surfaces that follow.
	const bool polygonOffset = (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) != 0;
	if (polygonOffset) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset());
	}
	const bool alphaToCoverage = RB_UseAlphaToCoverage(material);
	if (alphaToCoverage) {
		glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
	const void *base = vertexCache.Position(tri->vertexCacheEntry);
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, xyz)));
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), R_VertexCacheOffset(base, offsetof(kaDrawVert, st)));
	kaDrawVert *ambient = static_cast<kaDrawVert *>(const_cast<void *>(base));
	const bool packed = tri->packedMeshRef != nullptr;
	// Undoes a stage's texturing by the path that fits the mesh, packed or plain. It runs after
	// every RB_PrepareStageTexturing, even one that returned false and so drew nothing.
	const auto undo = [packed, surf, ambient](const shaderStage_t *stage) {
		if (packed) {
			RB_ARB2_DisableStageTexturing(stage, surf);
		} else {
			RB_FinishStageTexturing(stage, surf, ambient);
		}
	};
	const auto plainDraw = [packed, surf, tri] {
		if (packed) {
			RB_ARB2_MD5R_DrawDepthElements(surf);
		} else {
			RB_DrawElementsWithCounters(tri);
		}
	};
	const materialCoverage_t coverage = material->Coverage();
	bool opaque = coverage == COVERAGE_OPAQUE;
	if (coverage == COVERAGE_PERFORATED && registers != nullptr) {
		bool alphaTested = false;
		glEnable(GL_ALPHA_TEST);
		for (int i = 0; i < material->GetNumStages(); i++) {
			const shaderStage_t *stage = material->GetStage(i);
			if (!stage->hasAlphaTest || registers[stage->conditionRegister] == 0.0f ||
			    stage->texture.dynamic == DYNAMIC_REFLECTION_RENDER || stage->texture.dynamic == DYNAMIC_REFRACTION_RENDER) {
				continue;
			}
			// Set before the alpha check on purpose: a stage faded to alpha 0 draws nothing, yet
			// still keeps the surface from being drawn whole below.
			alphaTested = true;
			const float alpha = registers[stage->colorRegisters[3]];
			if (!(alpha > 0.0f)) {
				continue;
			}
			glColor4f(1.0f, 1.0f, 1.0f, alpha);
			glAlphaFunc(static_cast<GLenum>(stage->alphaFunc), registers[stage->alphaTestRegister]);
			if (stage->texture.image != nullptr) {
				stage->texture.image->Bind();
			}
			if (RB_PrepareStageTexturing(stage, surf, ambient, true)) {
				RB_DrawElementsWithCounters(tri);
			}
			undo(stage);
		}
		glDisable(GL_ALPHA_TEST);
		// A perforated surface without a usable alpha-tested stage has no holes to cut and is
		// drawn as a solid one.
		opaque = !alphaTested;
	}
	if (opaque) {
		glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
		const shaderStage_t *diffuse = nullptr;
		// Finds the first active diffuse stage. When the capture doesn't use diffuse images the
		// loop ends at once, and the white image is used.
		for (int i = 0; rbMOSpecialCaptureUsesDiffuseImage && i < material->GetNumStages() && diffuse == nullptr; i++) {
			const shaderStage_t *stage = material->GetStage(i);
			if (stage->lighting == STAGE_DIFFUSE && (registers == nullptr || registers[stage->conditionRegister] != 0.0f)) {
				diffuse = stage;
			}
		}
		if (diffuse != nullptr && diffuse->texture.image != nullptr) {
			diffuse->texture.image->Bind();
			if (RB_PrepareStageTexturing(diffuse, surf, ambient, false)) {
				plainDraw();
			}
			undo(diffuse);
		} else {
			if (globalImages != nullptr && globalImages->whiteImage != nullptr) {
				globalImages->whiteImage->Bind();
			}
			plainDraw();
		}
	}
	if (polygonOffset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	if (alphaToCoverage) {
		glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
}

// Called on both sides of a view. The blur goes in before a view that has no entities, the AL
// sprites after a view that has them; the other two combinations draw nothing.
void RB_DisplaySpecialEffects(const viewEntity_s *viewEntities, bool beforeView) {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr || !glConfig.hasGlsl) {
		return;
	}
	EnsureStages();
	if (beforeView) {
		if (viewEntities == nullptr && (rbMOSpecialActiveMask & 1) != 0 && rbMOSpecialBlurPrepared) {
			DisplayBlur(view);
		}
		return;
	}
	if (viewEntities != nullptr && (rbMOSpecialActiveMask & 2) != 0 && rbMOSpecialALPrepared) {
		DisplayAL(view);
	}
}

// Puts back the matrices, viewport, scissor, depth function and culling that drawing of
// backEnd.viewDef expects after an effect. The former render target must be current again first,
// as ViewportAndScissor depends on it.
void RB_MOSpecialRestoreDrawingView() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(view->projectionMat);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	backEnd.currentSpace = nullptr;
	RB_SetSurfaceWinding(nullptr);
	ViewportAndScissor(view);
	GL_State(GLS_DEPTH_EQUAL);
	// Only views with entities use the depth and stencil tests.
	if (view->entities != nullptr) {
		glEnable(GL_DEPTH_TEST);
		glEnable(GL_STENCIL_TEST);
	} else {
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_STENCIL_TEST);
	}
	// Culling was switched off directly, so the remembered mode may already say CULL_FRONT.
	// Marking it unknown makes GL_Cull really apply the mode instead of skipping it as unchanged.
	backEnd.faceCulling = CULL_UNKNOWN;
	GL_Cull(CULL_FRONT);
	backEnd.forceGlState = 1;
}
