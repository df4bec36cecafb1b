/*
 * Draws the bloom and tone-mapping pass of the main scene view and measures the exposure it uses.
 * RB_STD_Bloom copies the scene, has RunAutoExposure reduce it to a log luminance that is read
 * back and eased into an exposure factor, has BuildBloomPyramid draw the blurred levels, and then
 * composites scene, levels and grading settings into the scene's target. The adapted exposure, its
 * last time stamp and the pixel buffers live in file-level state that carries over between frames,
 * so a failed or late measurement can reuse the earlier exposure. Both chains leave their own
 * targets bound at some point, and the scene target must be restored before the composite.
 * RB_ShutdownHDRTargets returns the exposure state to its starting values.
 */
#include "renderer/draw/post/Bloom.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/draw/view/ViewCopies.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Relative strength of each level, sharpest first. BuildBloomPyramid divides by the sum of the
// levels in use, so only the ratios matter when fewer than five are drawn.
const float RB_BLOOM_BASE_WEIGHTS[BLOOM_MAX_LEVELS] = {0.34f, 0.24f, 0.17f, 0.14f, 0.11f};

bool rbBloomStagesInitialized = false;

// One entry per luminance level; level 0 is half the view size and each later level halves again.
kaImage *rbHDRExposureImages[HDR_EXPOSURE_MAX_LEVELS] = {};
kaRenderTexture *rbHDRExposureRenderTextures[HDR_EXPOSURE_MAX_LEVELS] = {};
// Stays 0 unless the last RunAutoExposure drew its whole chain; RB_HDRPrintGfxInfo prints it.
int rbHDRExposureLevelCount = 0;
// Two images per level: index 2 * level holds the level's result and 2 * level + 1 is the scratch
// side of its blur.
kaImage *rbBloomImages[2 * BLOOM_MAX_LEVELS] = {};
kaRenderTexture *rbBloomRenderTextures[2 * BLOOM_MAX_LEVELS] = {};

// False until a first measurement has been adapted. While it is false, ExposureSoFar answers 1 and
// AdaptExposure takes its target without easing.
bool rbHDRExposureInitialized = false;
float rbHDRAdaptedExposure = 1.0f;
float rbHDRLastAverageLuminance = 1.0f;
float rbHDRLastTargetExposure = 1.0f;
// View time in seconds of the last measurement that arrived, not of the last frame drawn.
float rbHDRLastAdaptationTime = -1.0f;
uint32_t rbHDRExposureReadbackPBOs[2] = {0, 0};
// Set once a pixel read has been issued into the buffer of the same index; a buffer that is not
// primed holds nothing to map.
bool rbHDRExposureReadbackPrimed[2] = {false, false};
int rbHDRExposureReadbackIndex = 0;
// The value of tr.glContextGeneration the buffers were made under, or -1 when there are none.
int rbHDRExposureReadbackGeneration = -1;

namespace {

// In these tables a uniform's position is the index the setting code passes, and the number is its
// count of floats. Reordering an entry means changing the matching RB_SetEffectStageUniform calls.
const rbEffectUniform_t bloomExtractUniforms[] = {{"invTexSize", 2}, {"bloomThreshold", 1}, {"bloomSoftKnee", 1}};
const rbEffectUniform_t bloomDownsampleUniforms[] = {{"invTexSize", 2}};
const rbEffectUniform_t bloomBlurUniforms[] = {{"invTexSize", 2}, {"blurAxis", 2}, {"blurRadius", 1}};
const rbEffectUniform_t hdrLuminanceUniforms[] = {{"invTexSize", 2}, {"sourceIsColor", 1}};
const rbEffectUniform_t bloomCompositeUniforms[] = {
    {"bloomIntensity", 1},
    {"bloomEnabled", 1},
    {"toneMapEnabled", 1},
    {"hdrExposure", 1},
    {"hdrWhitePoint", 1},
    {"hdrLift", 1},
    {"hdrPostGamma", 1},
    {"hdrGain", 1},
    {"hdrVibrance", 1},
    {"hdrSaturation", 1},
    {"hdrContrast", 1},
    {"hdrHighlightDesaturation", 1},
    {"hdrGamutCompression", 1},
    {"hdrDebugView", 1},
    {"bloomWeight0", 1},
    {"bloomWeight1", 1},
    {"bloomWeight2", 1},
    {"bloomWeight3", 1},
    {"bloomWeight4", 1},
    {"hdrLinearScene", 1},
};
const int COMPOSITE_UNIFORMS = sizeof(bloomCompositeUniforms) / sizeof(bloomCompositeUniforms[0]);
// Indices into the composite's table.
enum bloomCompositeUniform_e {
	BCU_INTENSITY,
	BCU_ENABLED,
	BCU_TONE_MAP,
	BCU_EXPOSURE,
	BCU_WHITE_POINT,
	// The nine grading values fill indices 4 to 12 without names of their own, which puts the
	// debug view at 13, the five weights at 14 to 18 and the linear scene flag at 19.
	BCU_DEBUG_VIEW = BCU_WHITE_POINT + 9,
	BCU_WEIGHT0,
	BCU_LINEAR_SCENE = BCU_WEIGHT0 + BLOOM_MAX_LEVELS,
};
// Catches a changed entry count, as in 14 + 5 = 19 = 20 - 1, but not two entries that trade
// places.
static_assert(BCU_LINEAR_SCENE == COMPOSITE_UNIFORMS - 1, "the composite's uniform table and its indices differ");

const char *const sceneSampler[] = {"Scene"};
// The position is the texture unit: the scene on 0 and bloom level n on n + 1, as RB_STD_Bloom
// binds them.
const char *const compositeSamplers[] = {"Scene", "BloomTex0", "BloomTex1", "BloomTex2", "BloomTex3", "BloomTex4"};

// The luminance's log is clamped to this range before it is raised again.
const float HDR_LOG_LUMINANCE_LIMIT = 16.0f;
// Keeps the divisor in TargetExposure above zero for a black picture.
const float HDR_MIN_AVERAGE_LUMINANCE = 0.0001f;
// A longer pause than this in view time re-seeds the exposure instead of easing across it.
const float HDR_ADAPTATION_GAP_SECONDS = 1.0f;

bool firstCompositeReported = false;

struct passSize_t {
	int width;
	int height;
};

// Rounding up keeps a size from reaching 0: 5 gives 3, then 2, then 1, and 1 stays 1. The
// luminance loop relies on this to end at 1 by 1.
int HalveRoundingUp(int n) { return (n + 1) / 2; }

// The size of one texel in texture coordinates; an extent below 1 counts as 1, so there is no
// division by zero.
float InverseExtent(int n) { return 1.0f / static_cast<float>(std::max(1, n)); }

// One pyramid pass: the target current at its size, the source on unit 0 and the program bound
// with its uniforms set by the caller's function, the unit quad drawn.
template <typename setUniforms_t>
bool DrawPyramidPass(kaRenderTexture *target, int width, int height, kaImage *source, const newShaderStage_t &stage,
                     setUniforms_t setUniforms) {
	// On failure nothing has been drawn and the target is not put back; restoring the scene target
	// is left to the callers.
	if (!RB_BindTemporalDestination(target, width, height)) {
		return false;
	}
	RB_BeginFullscreenPostProcessPass(0, 0, width, height);
	GL_SelectTexture(0);
	source->Bind();
	RB_UseEffectStageProgram(stage);
	// Runs after the program is bound, since the callers' functions set that program's uniforms.
	setUniforms();
	RB_DrawFullscreenPostProcessQuadUnitUV();
	RB_EndFullscreenPostProcessPass(0);
	return true;
}

bool ReadbackEntryPoints() {
	return glGenBuffersARB != nullptr && glDeleteBuffersARB != nullptr && glBindBufferARB != nullptr &&
	       glBufferDataARB != nullptr && glMapBufferARB != nullptr && glUnmapBufferARB != nullptr;
}

bool AsyncReadbackOffered() { return glConfig.hasPixelBuffers && ReadbackEntryPoints(); }

void BindPackBuffer(uint32_t buffer) {
	// This bind goes straight to GL, so the state cache has to forget what it believes is bound to
	// this target.
	glBindBufferARB(GL_PIXEL_PACK_BUFFER, buffer);
	R_GLStateCache_InvalidateBufferBinding(GL_PIXEL_PACK_BUFFER, "hdr exposure readback");
}

void DeleteReadbackBuffers() {
	// Names of an earlier context died with it and may name another object in this one.
	if (rbHDRExposureReadbackGeneration == tr.glContextGeneration && glConfig.isInitialized &&
	    glDeleteBuffersARB != nullptr) {
		for (uint32_t &buffer : rbHDRExposureReadbackPBOs) {
			if (buffer != 0) {
				const GLuint name = buffer;
				glDeleteBuffersARB(1, &name);
			}
		}
	}
	// The names are dropped even when GL was not asked to delete them, so EnsureReadbackBuffers
	// starts afresh in a new context.
	rbHDRExposureReadbackPBOs[0] = rbHDRExposureReadbackPBOs[1] = 0;
	rbHDRExposureReadbackPrimed[0] = rbHDRExposureReadbackPrimed[1] = false;
	rbHDRExposureReadbackIndex = 0;
	rbHDRExposureReadbackGeneration = -1;
}

// The two buffers of the late read-back, made once per context; false (none kept) when GL refuses.
bool EnsureReadbackBuffers() {
	if (rbHDRExposureReadbackGeneration != tr.glContextGeneration) {
		DeleteReadbackBuffers();
	}
	if (rbHDRExposureReadbackPBOs[0] != 0 && rbHDRExposureReadbackPBOs[1] != 0) {
		return true;
	}
	GLuint names[2] = {0, 0};
	glGenBuffersARB(2, names);
	rbHDRExposureReadbackPBOs[0] = names[0];
	rbHDRExposureReadbackPBOs[1] = names[1];
	// Recorded before the check below, because DeleteReadbackBuffers only deletes names of the
	// current generation and may have to free the one name that was made.
	rbHDRExposureReadbackGeneration = tr.glContextGeneration;
	if (names[0] == 0 || names[1] == 0) {
		DeleteReadbackBuffers();
		return false;
	}
	return true;
}

// The fallback when a frame yields no new measurement: holding the last adapted value avoids a
// jump in brightness.
float ExposureSoFar() { return rbHDRExposureInitialized ? rbHDRAdaptedExposure : 1.0f; }

// READBACK_PENDING means that no value was written and the caller should keep the exposure it has.
enum readbackResult_t { READBACK_VALUE, READBACK_PENDING };

// Reads the first channel of pixel (0, 0) of the current target: through the pixel-pack buffers one
// call late when they can be used, else straight into memory.
readbackResult_t ReadLogLuminance(float &value) {
	if (r_hdrAutoExposureAsync.GetBool() && AsyncReadbackOffered() && EnsureReadbackBuffers()) {
		// With neither buffer primed, both still lack storage. Each gets 16 bytes, one RGBA pixel
		// of floats.
		if (!rbHDRExposureReadbackPrimed[0] && !rbHDRExposureReadbackPrimed[1]) {
			for (const uint32_t buffer : rbHDRExposureReadbackPBOs) {
				BindPackBuffer(buffer);
				glBufferDataARB(GL_PIXEL_PACK_BUFFER, 4 * sizeof(float), nullptr, GL_STREAM_READ);
			}
		}
		BindPackBuffer(rbHDRExposureReadbackPBOs[rbHDRExposureReadbackIndex]);
		// With a pack buffer bound, the null pointer is offset 0 into that buffer, so the call
		// need not wait for the pixel to reach client memory.
		glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, nullptr);
		rbHDRExposureReadbackPrimed[rbHDRExposureReadbackIndex] = true;
		// The buffers alternate. The first call fills buffer 0 and finds buffer 1 not primed, so
		// it reports pending; the second fills buffer 1 and maps buffer 0, which holds the first
		// call's pixel.
		rbHDRExposureReadbackIndex ^= 1;
		const int ready = rbHDRExposureReadbackIndex;
		if (rbHDRExposureReadbackPrimed[ready]) {
			BindPackBuffer(rbHDRExposureReadbackPBOs[ready]);
			const void *mapped = glMapBufferARB(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
			if (mapped != nullptr) {
				// Only the first of the four floats carries the log luminance.
				value = *static_cast<const float *>(mapped);
				glUnmapBufferARB(GL_PIXEL_PACK_BUFFER);
				BindPackBuffer(0);
				return READBACK_VALUE;
			}
		}
		// Pack buffer 0 is restored on this path too, so later reads into plain memory are not
		// taken as offsets.
		BindPackBuffer(0);
		return READBACK_PENDING;
	}
	float pixel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	// A pack buffer left bound would take the pointer for an offset into itself.
	if (glConfig.hasPixelBuffers && glBindBufferARB != nullptr) {
		BindPackBuffer(0);
	}
	glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, pixel);
	value = pixel[0];
	return READBACK_VALUE;
}

// Turns the log value back into a luminance that is finite and at least 0.0001. NaN gives a
// neutral 1, a value below -16 gives the floor and one above 16 gives exp(16). The floor already
// applies below about -9.21, the log of 0.0001.
float AverageLuminance(float logLuminance) {
	if (std::isnan(logLuminance)) {
		return 1.0f;
	}
	if (logLuminance < -HDR_LOG_LUMINANCE_LIMIT) {
		return HDR_MIN_AVERAGE_LUMINANCE;
	}
	if (logLuminance > HDR_LOG_LUMINANCE_LIMIT) {
		return std::exp(HDR_LOG_LUMINANCE_LIMIT);
	}
	const float average = std::exp(logLuminance);
	return average > HDR_MIN_AVERAGE_LUMINANCE ? average : HDR_MIN_AVERAGE_LUMINANCE;
}

// The exposure that would bring the average to the key value, kept within the two limits. With a
// key of 0.18 and an average of 0.09 it is 2, and a maximum of 1.5 would cut that to 1.5. Limits
// set the wrong way round are swapped.
float TargetExposure(float average) {
	float lo = r_hdrMinExposure.GetFloat(), hi = r_hdrMaxExposure.GetFloat();
	if (lo > hi) {
		std::swap(lo, hi);
	}
	const float target = r_hdrKeyValue.GetFloat() / average;
	return std::min(std::max(target, lo), hi);
}

void AdaptExposure(float target, float time) {
	const float last = rbHDRLastAdaptationTime;
	// A first measurement, a view time that ran backwards or a long gap jumps straight to the
	// target, as the old value says nothing about the present picture.
	if (!rbHDRExposureInitialized || time < last || time - last > HDR_ADAPTATION_GAP_SECONDS) {
		rbHDRAdaptedExposure = target;
	} else {
		const float rate =
		    target > rbHDRAdaptedExposure ? r_hdrAdaptUpSpeed.GetFloat() : r_hdrAdaptDownSpeed.GetFloat();
		// The exponential makes the easing independent of frame rate: two steps of 8 ms cover the
		// same share as one of 16 ms. At a rate of 2 and 16 ms the blend is about 0.03. The outer
		// clamp keeps a negative rate from pushing the exposure away from its target.
		const float blend = std::max(0.0f, 1.0f - std::exp(-rate * std::max(0.0f, time - last)));
		rbHDRAdaptedExposure += (target - rbHDRAdaptedExposure) * blend;
	}
	rbHDRExposureInitialized = true;
}

bool AutoExposureHandedOff() {
	return r_hdrAutoExposure.GetBool() && r_hdrToneMap.GetBool() &&
	       R_ModernGLExecutor_ModernVisiblePostProcessHandoffActive();
}

// The exposure factor of this view: measured, read back and adapted when auto exposure runs, else 1.
float RunAutoExposure(kaImage *scene, kaRenderTexture *restoreTarget, int width, int height) {
	rbHDRExposureLevelCount = 0;
	if (!r_hdrAutoExposure.GetBool() || !r_hdrToneMap.GetBool()) {
		return 1.0f;
	}
	// Without the handoff the factor is 1 and the printed measurements return to neutral, while
	// the adapted exposure itself is kept for when the handoff is active again.
	if (!R_ModernGLExecutor_ModernVisiblePostProcessHandoffActive()) {
		rbHDRLastAverageLuminance = 1.0f;
		rbHDRLastTargetExposure = 1.0f;
		return 1.0f;
	}
	if (!R_ValidateGLSLProgram(&rbHDRLuminanceStage)) {
		return ExposureSoFar();
	}
	passSize_t sizes[HDR_EXPOSURE_MAX_LEVELS];
	int levels = 0;
	// The chain starts at half size: 1920 by 1080 gives 960 by 540, then 480 by 270, and reaches 1
	// by 1 at the eleventh level if the level limit allows that many.
	int w = HalveRoundingUp(width), h = HalveRoundingUp(height);
	while (levels < HDR_EXPOSURE_MAX_LEVELS) {
		char name[32];
		std::snprintf(name, sizeof(name), "_hdrLum%d", levels);
		if (!RB_EnsureScratchRenderTarget(name, name, rbHDRExposureImages[levels], rbHDRExposureRenderTextures[levels], w, h)) {
			return ExposureSoFar();
		}
		sizes[levels++] = {w, h};
		if (w == 1 && h == 1) {
			break;
		}
		w = HalveRoundingUp(w);
		h = HalveRoundingUp(h);
	}
	const newShaderStage_t &stage = rbHDRLuminanceStage;
	for (int level = 0; level < levels; level++) {
		// Level 0 reads the scene copy and every later level reads the one before it. The
		// sourceIsColor flag tells the program which of the two it has.
		kaImage *source = level == 0 ? scene : rbHDRExposureImages[level - 1];
		// Taken from the source image's own size, which need not equal the size of the pass being
		// drawn.
		const float invTexSize[2] = {InverseExtent(source->opts.width), InverseExtent(source->opts.height)};
		const float sourceIsColor = level == 0 ? 1.0f : 0.0f;
		const bool drawn = DrawPyramidPass(rbHDRExposureRenderTextures[level], sizes[level].width,
		                                   sizes[level].height, source, stage, [&] {
			                                   RB_SetEffectStageUniform(stage, 0, invTexSize);
			                                   RB_SetEffectStageUniform(stage, 1, &sourceIsColor);
		                                   });
		if (!drawn) {
			RB_RestorePostProcessTarget(restoreTarget, width, height);
			return ExposureSoFar();
		}
	}
	rbHDRExposureLevelCount = levels;

	float logLuminance = 0.0f;
	// Must come before the restore below, because it reads from the current target, which is still
	// the last and smallest level.
	const readbackResult_t read = ReadLogLuminance(logLuminance);
	RB_RestorePostProcessTarget(restoreTarget, width, height);
	if (read == READBACK_PENDING) {
		return ExposureSoFar();
	}
	const float average = AverageLuminance(logLuminance);
	const float target = TargetExposure(average);
	const float time = backEnd.viewDef->shaderTimeSec;
	// The stored time is updated only afterwards, since AdaptExposure measures the elapsed time
	// against the previous one. A pending read returns earlier and leaves it alone, so the next
	// value eases over the whole interval.
	AdaptExposure(target, time);
	rbHDRLastAverageLuminance = average;
	rbHDRLastTargetExposure = target;
	rbHDRLastAdaptationTime = time;
	return rbHDRAdaptedExposure;
}

// The bloom pyramid; true when every level was drawn, with the slots' images and weights.
bool BuildBloomPyramid(kaImage *scene, int width, int height, kaImage *slots[BLOOM_MAX_LEVELS],
                       float weights[BLOOM_MAX_LEVELS]) {
	// Every false return leaves slots and weights unwritten, but may leave a pyramid target bound;
	// RB_STD_Bloom restores the scene target either way.
	if (!R_ValidateGLSLProgram(&rbBloomExtractStage) || !R_ValidateGLSLProgram(&rbBloomDownsampleStage) ||
	    !R_ValidateGLSLProgram(&rbBloomBlurStage)) {
		return false;
	}
	const int levels = std::min(std::max(r_bloomMipCount.GetInteger(), 1), BLOOM_MAX_LEVELS);
	passSize_t sizes[BLOOM_MAX_LEVELS];
	// Unlike the luminance chain, bloom level 0 has the full view size.
	int w = width, h = height;
	for (int level = 0; level < levels; level++) {
		sizes[level] = {w, h};
		for (int side = 0; side < 2; side++) {
			char name[32];
			std::snprintf(name, sizeof(name), "_bloomL%dP%d", level, side);
			const int index = 2 * level + side;
			if (!RB_EnsureScratchRenderTarget(name, name, rbBloomImages[index], rbBloomRenderTextures[index], w, h)) {
				return false;
			}
		}
		w = HalveRoundingUp(w);
		h = HalveRoundingUp(h);
	}

	float sum = 0.0f;
	for (int level = 0; level < levels; level++) {
		sum += RB_BLOOM_BASE_WEIGHTS[level];
	}
	// Written as a negated comparison so that a NaN would be caught as well.
	if (!(sum > 0.0f)) {
		sum = 1.0f;
	}
	float levelWeights[BLOOM_MAX_LEVELS] = {};
	for (int level = 0; level < levels; level++) {
		// The weights in use add up to 1, so the level count does not change the overall strength.
		// With three levels the sum is 0.75 and the weights become about 0.453, 0.32 and 0.227.
		levelWeights[level] = RB_BLOOM_BASE_WEIGHTS[level] / sum;
	}

	float radiusScale = r_bloomRadius.GetFloat();
	if (!(radiusScale > 0.1f)) {
		radiusScale = 0.1f;
	}
	const float threshold = r_bloomThreshold.GetFloat(), softKnee = r_bloomSoftKnee.GetFloat();
	for (int level = 0; level < levels; level++) {
		const int lw = sizes[level].width, lh = sizes[level].height;
		// Later levels read the blurred result of the level above, not the raw scene, so the blur
		// accumulates down the pyramid.
		kaImage *source = level == 0 ? scene : rbBloomImages[2 * (level - 1)];
		kaImage *ping = rbBloomImages[2 * level], *pong = rbBloomImages[2 * level + 1];
		kaRenderTexture *pingTarget = rbBloomRenderTextures[2 * level], *pongTarget = rbBloomRenderTextures[2 * level + 1];
		const float sourceTexel[2] = {InverseExtent(source->opts.width), InverseExtent(source->opts.height)};
		const float levelTexel[2] = {InverseExtent(lw), InverseExtent(lh)};
		// The blur widens by 0.65 per level: at a scale of 1 the radius is 1 at level 0, 1.65 at
		// level 1 and 3.6 at level 4.
		const float radius = (1.0f + 0.65f * static_cast<float>(level)) * radiusScale;
		bool drawn;
		if (level == 0) {
			const newShaderStage_t &extract = rbBloomExtractStage;
			drawn = DrawPyramidPass(pingTarget, lw, lh, source, extract, [&] {
				RB_SetEffectStageUniform(extract, 0, sourceTexel);
				RB_SetEffectStageUniform(extract, 1, &threshold);
				RB_SetEffectStageUniform(extract, 2, &softKnee);
			});
		} else {
			const newShaderStage_t &downsample = rbBloomDownsampleStage;
			drawn = DrawPyramidPass(pingTarget, lw, lh, source, downsample,
			                        [&] { RB_SetEffectStageUniform(downsample, 0, sourceTexel); });
		}
		const newShaderStage_t &blur = rbBloomBlurStage;
		const float axes[2][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
		// The horizontal pass goes from ping to pong and the vertical one back again, so the
		// result ends in ping, where the next level and the slots expect it. A pass cannot read
		// the image it draws into. After a failed draw the loop does not run on.
		for (int pass = 0; pass < 2 && drawn; pass++) {
			drawn = DrawPyramidPass(pass == 0 ? pongTarget : pingTarget, lw, lh, pass == 0 ? ping : pong, blur, [&] {
				RB_SetEffectStageUniform(blur, 0, levelTexel);
				RB_SetEffectStageUniform(blur, 1, axes[pass]);
				RB_SetEffectStageUniform(blur, 2, &radius);
			});
		}
		if (!drawn) {
			return false;
		}
	}
	// Filled only after every level has been drawn, so the caller never gets a partial pyramid.
	for (int level = 0; level < levels; level++) {
		slots[level] = rbBloomImages[2 * level];
		weights[level] = levelWeights[level];
	}
	return true;
}

void SetCompositeUniform(int index, float value) { RB_SetEffectStageUniform(rbBloomCompositeStage, index, &value); }

} // namespace

// The counts passed here have to match the uniform and sampler tables above.
void RB_InitBloomStages() {
	RB_InitEffectStage(rbBloomExtractStage, "bloom_extract.fs", bloomExtractUniforms, 3, sceneSampler, 1);
	RB_InitEffectStage(rbBloomDownsampleStage, "bloom_downsample.fs", bloomDownsampleUniforms, 1, sceneSampler, 1);
	RB_InitEffectStage(rbBloomBlurStage, "bloom_blur.fs", bloomBlurUniforms, 3, sceneSampler, 1);
	RB_InitEffectStage(rbHDRLuminanceStage, "hdr_luminance.fs", hdrLuminanceUniforms, 2, sceneSampler, 1);
	RB_InitEffectStage(rbBloomCompositeStage, "bloom.fs", bloomCompositeUniforms, COMPOSITE_UNIFORMS,
	                   compositeSamplers, 6);
	rbBloomStagesInitialized = true;
}

void RB_STD_Bloom() {
	if (r_skipPostProcess.GetBool()) {
		return;
	}
	// At an intensity this small the pyramid is skipped, though tone mapping or a debug view can
	// still need the composite.
	const bool bloomOn = r_bloom.GetBool() && r_bloomIntensity.GetFloat() > 0.0001f;
	if (!bloomOn && !r_hdrToneMap.GetBool() && r_hdrDebugView.GetInteger() <= 0) {
		return;
	}
	const viewDef_s *view = backEnd.viewDef;
	if (!glConfig.hasGlsl || !RB_IsMainScenePostProcessView(view)) {
		return;
	}
	if (!rbBloomStagesInitialized) {
		RB_InitBloomStages();
	}
	// The composite is built for the frame's case of its tone mapping, debug view and scene encoding.
	const bool toneMap = r_hdrToneMap.GetBool(), linearScene = R_ModernGLExecutor_PBRLinearSceneActive();
	// The clamp bounds the number of program variants: two tone mapping cases, three debug views
	// and two scene encodings make at most twelve. It also keeps the text well inside the buffer.
	const int debugView = std::min(std::max(r_hdrDebugView.GetInteger(), 0), 2);
	char defines[128];
	std::snprintf(defines, sizeof(defines),
	              "#define HDR_CASE 1\n#define HDR_TONE_MAP %d\n#define HDR_DEBUG_VIEW %d\n#define HDR_LINEAR_SCENE %d\n",
	              toneMap ? 1 : 0, debugView, linearScene ? 1 : 0);
	if (!RB_SelectEffectVariant(rbBloomCompositeStage, rbBloomCompositeVariants, defines)) {
		return;
	}
	// The rectangle's edges are inclusive, hence the + 1: left 0 and right 1919 make a width of
	// 1920.
	const kaScreenRect &viewport = view->viewportRect;
	const int width = viewport.right - viewport.left + 1, height = viewport.top - viewport.bottom + 1;
	kaImage *scene = globalImages != nullptr ? globalImages->currentRenderImage : nullptr;
	if (width < 1 || height < 1 || scene == nullptr) {
		return;
	}
	RB_LogComment("---------- RB_STD_Bloom ----------\n");
	// The passes sample this copy, since the composite draws over the very target the scene is in.
	RB_CaptureCurrentRenderImage(width, height);
	if (scene->opts.width < 1 || scene->opts.height < 1) {
		return;
	}
	kaRenderTexture *const sceneTarget = backEnd.currentRenderTargets[0];

	const float exposure = RunAutoExposure(scene, sceneTarget, width, height);

	kaImage *slots[BLOOM_MAX_LEVELS] = {};
	float weights[BLOOM_MAX_LEVELS] = {};
	bool bloomEnabled = false;
	if (bloomOn) {
		bloomEnabled = BuildBloomPyramid(scene, width, height, slots, weights);
		if (!bloomEnabled) {
			// The composite still runs without bloom, so that a failed pyramid does not also lose
			// tone mapping.
			std::fill(std::begin(slots), std::end(slots), nullptr);
			std::fill(std::begin(weights), std::end(weights), 0.0f);
		}
	}

	// Needed even when bloom succeeded, because the last blur leaves a pyramid target current.
	RB_RestorePostProcessTarget(sceneTarget, width, height);
	const bool window = backEnd.currentRenderTargets[0] == nullptr;
	// The window's rectangle is offset as the restore offsets its viewport (a tiled screenshot).
	const int offsetX = window ? tr.viewportOffset[0] : 0, offsetY = window ? tr.viewportOffset[1] : 0;
	const kaScreenRect &scissor = view->clipRect;
	// The clip rectangle is relative to the viewport, so the viewport's origin is added. Only the
	// clipped part of the view is drawn.
	RB_BeginFullscreenPostProcessPass(viewport.left + scissor.left + offsetX, viewport.bottom + scissor.bottom + offsetY,
	                                  scissor.right - scissor.left + 1, scissor.top - scissor.bottom + 1);
	GL_SelectTexture(0);
	scene->Bind();
	for (int slot = 0; slot < BLOOM_MAX_LEVELS; slot++) {
		GL_SelectTexture(slot + 1);
		// Slots beyond the levels in use get the black image and a weight of 0, so they add
		// nothing.
		kaImage *image = slots[slot] != nullptr ? slots[slot] : globalImages->blackImage;
		if (image != nullptr) {
			image->Bind();
		}
	}
	GL_SelectTexture(0);
	RB_UseEffectStageProgram(rbBloomCompositeStage);
	SetCompositeUniform(BCU_INTENSITY, bloomOn ? r_bloomIntensity.GetFloat() : 0.0f);
	SetCompositeUniform(BCU_ENABLED, bloomEnabled ? 1.0f : 0.0f);
	SetCompositeUniform(BCU_TONE_MAP, toneMap ? 1.0f : 0.0f);
	// The manual exposure multiplies the automatic one; with auto exposure off the first factor is
	// 1 and the setting acts alone.
	SetCompositeUniform(BCU_EXPOSURE, exposure * r_hdrExposure.GetFloat());
	// The order must follow the uniform table from hdrWhitePoint to hdrGamutCompression, as the
	// loop below writes by position.
	const kaCVar *const grading[] = {&r_hdrWhitePoint, &r_hdrLift,       &r_hdrPostGamma,
	                                 &r_hdrGain,       &r_hdrVibrance,   &r_hdrSaturation,
	                                 &r_hdrContrast,   &r_hdrHighlightDesaturation, &r_hdrGamutCompression};
	for (int i = 0; i < 9; i++) {
		SetCompositeUniform(BCU_WHITE_POINT + i, grading[i]->GetFloat());
	}
	SetCompositeUniform(BCU_DEBUG_VIEW, static_cast<float>(debugView));
	for (int slot = 0; slot < BLOOM_MAX_LEVELS; slot++) {
		SetCompositeUniform(BCU_WEIGHT0 + slot, weights[slot]);
	}
	SetCompositeUniform(BCU_LINEAR_SCENE, linearScene ? 1.0f : 0.0f);

	// The window's sRGB conversion would brighten a picture the program already encoded.
	const bool srgbOff = window && glConfig.hasSrgbFramebuffer;
	if (srgbOff) {
		glDisable(GL_FRAMEBUFFER_SRGB);
	}
	RB_DrawFullscreenPostProcessQuad(width, height, scene->opts.width, scene->opts.height);
	if (srgbOff) {
		glDisable(GL_FRAMEBUFFER_SRGB);
	}
	// The argument is the highest texture unit this pass used, 5 for the last bloom slot, where
	// the pyramid passes give 0.
	RB_EndFullscreenPostProcessPass(BLOOM_MAX_LEVELS);
	// The copy holds the scene before this pass.
	backEnd.currentRenderCopied = 0;

	if (!firstCompositeReported) {
		firstCompositeReported = true;
		common->Printf("OpenGL: first bloom/tone map pass drew\n");
	}
}

// Drops the render targets, the read-back buffers and the exposure history. The next measurement
// then counts as a first one and is taken without easing. The effect stages keep their initialized
// flag.
void RB_ShutdownHDRTargets() {
	for (kaRenderTexture *&target : rbBloomRenderTextures) {
		RB_DestroyScratchRenderTarget(target);
	}
	for (kaRenderTexture *&target : rbHDRExposureRenderTextures) {
		RB_DestroyScratchRenderTarget(target);
	}
	std::fill(std::begin(rbBloomImages), std::end(rbBloomImages), nullptr);
	std::fill(std::begin(rbHDRExposureImages), std::end(rbHDRExposureImages), nullptr);
	rbHDRExposureLevelCount = 0;
	DeleteReadbackBuffers();
	rbHDRExposureInitialized = false;
	rbHDRAdaptedExposure = 1.0f;
	rbHDRLastAverageLuminance = 1.0f;
	rbHDRLastTargetExposure = 1.0f;
	rbHDRLastAdaptationTime = -1.0f;
}

// Prints values stored by the last measurement and does no GL work of its own. The effective
// exposure includes the adapted factor only while auto exposure, tone mapping and the handoff are
// all active, the same conditions RunAutoExposure tests.
void RB_HDRPrintGfxInfo() {
	const bool toneMap = r_hdrToneMap.GetBool();
	const bool automatic = AutoExposureHandedOff();
	const float effective = r_hdrExposure.GetFloat() * (automatic ? rbHDRAdaptedExposure : 1.0f);
	common->Printf("OpenGL HDR: linear=%d toneMap=%d auto=%d initialized=%d luminance=%.7f target=%.7f adapted=%.7f "
	               "effective=%.7f levels=%d async=%d\n",
	               R_ModernGLExecutor_PBRLinearSceneActive() ? 1 : 0, toneMap ? 1 : 0, automatic ? 1 : 0,
	               rbHDRExposureInitialized ? 1 : 0, static_cast<double>(rbHDRLastAverageLuminance),
	               static_cast<double>(rbHDRLastTargetExposure), static_cast<double>(rbHDRAdaptedExposure),
	               static_cast<double>(effective), rbHDRExposureLevelCount,
	               r_hdrAutoExposureAsync.GetBool() && glConfig.hasPixelBuffers ? 1 : 0);
}
