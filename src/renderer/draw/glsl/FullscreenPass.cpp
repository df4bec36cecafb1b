/*
 * Draws screen-space passes on fixed-function state. A caller opens a pass, which scissors, pushes
 * a 0..1 projection and strips leftover texture state, then uses an effect record's program, draws
 * the quad and closes the pass. Opening and closing must pair up, since one pushes the projection
 * matrix and the other pops it. Effect records are filled here from constant tables but not linked
 * here, so a record needs its program object and uniform locations before the use and upload
 * functions can do anything with it.
 */
#include "renderer/draw/glsl/FullscreenPass.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/math/Vector.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

void RB_FullscreenPassUnbindTexture() {
	if (globalImages != nullptr) {
		globalImages->BindNull();
	}
}

// The vertexes lie in 0..1 and fill the viewport only under the projection the pass pushed.
void RB_FullscreenQuad(float s, float t) {
	glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
	glBegin(GL_QUADS);
	glTexCoord2f(0.0f, 0.0f);
	glVertex2f(0.0f, 0.0f);
	glTexCoord2f(0.0f, t);
	glVertex2f(0.0f, 1.0f);
	glTexCoord2f(s, t);
	glVertex2f(1.0f, 1.0f);
	glTexCoord2f(s, 0.0f);
	glVertex2f(1.0f, 0.0f);
	glEnd();
}

// Copies name into a field of size bytes; false when it is missing or does not fit.
bool RB_CopyEffectName(char *field, size_t size, const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	// The terminator has to fit too: a 32-byte field takes at most 31 characters. A cut name would
	// silently look up a different uniform, so it is refused.
	const size_t length = std::strlen(name);
	if (length >= size) {
		return false;
	}
	std::memcpy(field, name, length + 1);
	return true;
}

} // namespace

void RB_ClearUnitTexGenAndMatrix() {
	glDisable(GL_TEXTURE_GEN_S);
	glDisable(GL_TEXTURE_GEN_T);
	glDisable(GL_TEXTURE_GEN_R);
	glDisable(GL_TEXTURE_GEN_Q);
	// Texture generation and the texture matrix belong to the active unit, so the caller selects
	// the unit first.
	glMatrixMode(GL_TEXTURE);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
}

void RB_FullscreenPassUnbindPrograms() {
	// An entry point the context does not provide is null, so each is tested before the call.
	if (glUseProgramObjectARB != nullptr) {
		glUseProgramObjectARB(0);
	}
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
	if (glBindProgramARB != nullptr) {
		glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
		glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
	}
}

int RB_FullscreenPassUnits() {
	const int FULLSCREEN_PASS_MAX_UNITS = 8;
	// With limits of 4 fixed-function units and 16 image units the answer is 4; with 16 and 32 it
	// is capped at 8.
	int units = glConfig.maxTextureUnits;
	if (glConfig.maxTextureImageUnits < units) {
		units = glConfig.maxTextureImageUnits;
	}
	if (units > FULLSCREEN_PASS_MAX_UNITS) {
		units = FULLSCREEN_PASS_MAX_UNITS;
	}
	return units < 0 ? 0 : units;
}

void RB_BeginFullscreenPostProcessPass(int x, int y, int width, int height) {
	glEnable(GL_SCISSOR_TEST);
	glScissor(x, y, width, height);

	RB_FullscreenPassUnbindPrograms();

	// The model-view matrix is overwritten without a push, so whoever draws in a space after the
	// pass has to load its matrix again.
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glMatrixMode(GL_PROJECTION);
	glPushMatrix();
	glLoadIdentity();
	glOrtho(0.0, 1.0, 0.0, 1.0, -1.0, 1.0);

	GL_State(GLS_DEPTH_ALWAYS | GLS_NO_DEPTH_WRITE | GLS_SRC_ONE | GLS_DST_ZERO);
	GL_Cull(CULL_TWO_SIDED);

	const int units = RB_FullscreenPassUnits();
	for (int unit = 0; unit < units; unit++) {
		GL_SelectTexture(unit);
		RB_ClearUnitTexGenAndMatrix();
		RB_FullscreenPassUnbindTexture();
	}

	// The loop ends on the highest unit; going back to unit 0 gives the caller a known unit to
	// start binding from.
	GL_SelectTexture(0);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
}

void RB_BeginViewScissorPostProcessPass(const viewDef_s *view) {
	const kaScreenRect &viewport = view->viewportRect;
	const kaScreenRect &scissor = view->clipRect;
	// Recorded relative to the viewport and without the window offset, as surface scissors are, so
	// later comparisons against the current scissor hold.
	backEnd.currentScissor = scissor;
	const bool window = backEnd.currentRenderTargets[0] == nullptr;
	const int offsetX = window ? tr.viewportOffset[0] : 0, offsetY = window ? tr.viewportOffset[1] : 0;
	// Rectangle edges are inclusive, hence the + 1: left 0 and right 639 make a width of 640. The
	// scissor is relative to the viewport, so both origins are added.
	RB_BeginFullscreenPostProcessPass(viewport.left + scissor.left + offsetX, viewport.bottom + scissor.bottom + offsetY,
	                                  scissor.right - scissor.left + 1, scissor.top - scissor.bottom + 1);
}

// For a 1280 x 720 view held in a 2048 x 1024 texture the coordinates reach 0.625 and about 0.703,
// leaving the unused border of the texture out.
void RB_DrawFullscreenPostProcessQuad(int width, int height, int textureWidth, int textureHeight) {
	// An empty texture would divide by zero; its whole extent is all there is to sample.
	const float s = textureWidth > 0 ? static_cast<float>(width) / static_cast<float>(textureWidth) : 1.0f;
	const float t = textureHeight > 0 ? static_cast<float>(height) / static_cast<float>(textureHeight) : 1.0f;
	RB_FullscreenQuad(s, t);
}

void RB_DrawFullscreenPostProcessQuadUnitUV() { RB_FullscreenQuad(1.0f, 1.0f); }

void RB_EndFullscreenPostProcessPass(int highestBoundUnit) {
	if (glUseProgramObjectARB != nullptr) {
		glUseProgramObjectARB(0);
	}
	// Units beyond the tracked range are not cleared here; a pass that binds one has to release it
	// itself.
	if (highestBoundUnit >= MAX_TRACKED_TEXTURE_UNITS) {
		highestBoundUnit = MAX_TRACKED_TEXTURE_UNITS - 1;
	}
	// Counting down leaves unit 0 selected. With -1 the loop does not run and the selected unit
	// stays as it was.
	for (int unit = highestBoundUnit; unit >= 0; unit--) {
		GL_SelectTexture(unit);
		RB_FullscreenPassUnbindTexture();
	}
	glMatrixMode(GL_PROJECTION);
	glPopMatrix();
	glEnable(GL_DEPTH_TEST);
	glEnable(GL_STENCIL_TEST);
	glMatrixMode(GL_MODELVIEW);
	GL_Cull(CULL_FRONT);
}

void RB_CalculateStockGaussianCoefficients1D(int size, kaVec4 offsets[15], kaVec4 weights[15]) {
	for (int i = 0; i < 15; i++) {
		offsets[i].Set(0.0f, 0.0f, 0.0f, 0.0f);
		if (weights != nullptr) {
			weights[i].Set(0.0f, 0.0f, 0.0f, 0.0f);
		}
	}
	// An empty extent is taken as one texel rather than spreading infinities into the uniforms.
	const double extent = size > 0 ? static_cast<double>(size) : 1.0;
	// The factor 1 / sqrt(2 pi 9) for a deviation of 3; the 18 in the exponent below is 2 x 9. Tap
	// 0 weighs about 0.133 and tap 1 about 0.126. The weights are not rescaled to a sum of 1.
	const double norm = 1.0 / std::sqrt(2.0 * 3.14159265358979323846 * 9.0);
	for (int i = 0; i < 8; i++) {
		offsets[i].x = static_cast<float>(static_cast<double>(i) / extent);
		if (weights != nullptr) {
			const float g = static_cast<float>(std::exp(-static_cast<double>(i * i) / 18.0) * norm);
			weights[i].Set(g, g, g, 1.0f);
		}
	}
	// Mirrors taps 7 down to 1 into entries 8 to 14: entry 8 is tap -7 and entry 14 is tap -1. Tap
	// 0 has no mirror, which makes 15 entries.
	for (int j = 0; j < 7; j++) {
		offsets[8 + j].x = -offsets[7 - j].x;
		if (weights != nullptr) {
			weights[8 + j] = weights[7 - j];
		}
	}
}

bool RB_InitEffectStage(newShaderStage_t &stage, const char *fragmentProgram, const rbEffectUniform_t *uniforms,
                        int numUniforms, const char *const *samplers, int numSamplers) {
	std::memset(&stage, 0, sizeof(stage));
	// The counts are checked before anything is written, as they bound the loops over the record's
	// fixed arrays. A null table is accepted only with a count of zero.
	bool ok = numUniforms >= 0 && numUniforms <= MAX_GLSL_SHADER_PARMS && numSamplers >= 0 &&
	          numSamplers <= MAX_GLSL_SHADER_TEXTURES && (numUniforms == 0 || uniforms != nullptr) &&
	          (numSamplers == 0 || samplers != nullptr) &&
	          RB_CopyEffectName(stage.glslProgramName, sizeof(stage.glslProgramName), fragmentProgram);
	for (int i = 0; ok && i < numUniforms; i++) {
		ok = uniforms[i].components >= 1 && uniforms[i].components <= 4 &&
		     RB_CopyEffectName(stage.shaderParmNames[i], sizeof(stage.shaderParmNames[i]), uniforms[i].name);
		if (ok) {
			stage.shaderParmComponents[i] = uniforms[i].components;
			// -1 is GL's answer for a uniform that does not exist, so uploads are skipped until a
			// real location is looked up; the cleared value 0 could be a valid location.
			stage.shaderParmLocations[i] = -1;
		}
	}
	for (int i = 0; ok && i < numSamplers; i++) {
		ok = RB_CopyEffectName(stage.shaderTextureNames[i], sizeof(stage.shaderTextureNames[i]), samplers[i]);
		stage.shaderTextureLocations[i] = -1;
	}
	if (!ok) {
		common->Warning("RB_InitEffectStage: bad effect stage table for '%s'",
		                fragmentProgram != nullptr ? fragmentProgram : "(null)");
		// Earlier loop passes may have filled some names, so the whole record is wiped again.
		std::memset(&stage, 0, sizeof(stage));
		return false;
	}
	stage.hasGlslProgram = true;
	stage.numShaderParms = numUniforms;
	stage.numShaderTextures = numSamplers;
	return true;
}

bool RB_EnsureEffectStage(newShaderStage_t &stage, bool &initialised, const char *fragmentProgram,
                          const rbEffectUniform_t *uniforms, int numUniforms, const char *const *samplers,
                          int numSamplers) {
	// The flag is set even when the table is refused, so the warning appears once and later calls
	// just return false.
	if (!initialised) {
		RB_InitEffectStage(stage, fragmentProgram, uniforms, numUniforms, samplers, numSamplers);
		initialised = true;
	}
	return stage.hasGlslProgram;
}

void RB_UseEffectStageProgram(const newShaderStage_t &stage) {
	if (glUseProgramObjectARB == nullptr || glUniform1iARB == nullptr) {
		return;
	}
	// Uniform uploads go to the program in use, so this comes before the sampler assignments.
	glUseProgramObjectARB(stage.glslProgramObject);
	const int count = stage.numShaderTextures < MAX_GLSL_SHADER_TEXTURES ? stage.numShaderTextures
	                                                                     : MAX_GLSL_SHADER_TEXTURES;
	for (int i = 0; i < count; i++) {
		if (stage.shaderTextureLocations[i] != -1) {
			glUniform1iARB(stage.shaderTextureLocations[i], i);
		}
	}
}

void RB_SetEffectStageUniform(const newShaderStage_t &stage, int index, const float *value) {
	if (index < 0 || index >= stage.numShaderParms || index >= MAX_GLSL_SHADER_PARMS || value == nullptr) {
		return;
	}
	const int location = stage.shaderParmLocations[index];
	if (location == -1 || glUniform1fARB == nullptr || glUniform4fvARB == nullptr) {
		return;
	}
	// Writes to whichever program is in use, so the record's own must be current; value must hold
	// as many floats as the table declared for this uniform.
	switch (stage.shaderParmComponents[index]) {
	case 1:
		glUniform1fARB(location, value[0]);
		break;
	case 2:
		glUniform2fvARB(location, 1, value);
		break;
	case 3:
		glUniform3fvARB(location, 1, value);
		break;
	case 4:
		glUniform4fvARB(location, 1, value);
		break;
	default:
		break;
	}
}
