#pragma once

#include <cstdint>

/*
	The graphics information report ("gfxInfo") and its anti-aliasing decision. The decision is a
	function of the facts gathered from the device, the back end and the cvars, so the table of
	its outcomes can be checked without a device.
*/

struct rendererAntiAliasingFacts_s {
	int32_t multiSamples;   // r_multiSamples
	int32_t screenFraction; // r_screenFraction
	int32_t postAA;         // r_postAA
	bool skipPostProcess;
	bool alphaToCoverage;
	int32_t resolutionScaleMode;
	bool hasGlsl, hasGlsl130;
	int32_t maxSamples; // GL_MAX_SAMPLES, 0 or less when unknown
	bool multisampleTextures;
	// The modern executor takes the visible frame's post-processing, reports it active, and its
	// forward scene target.
	bool modernVisibleForPost, modernVisibleActive;
	int32_t forwardSamples, forwardWidth, forwardHeight;
	bool backEndDrewInContext; // the back end drew in the current GL context
	bool drawsToDefaultFramebuffer;
	int32_t defaultFramebufferSamples;
	int32_t sceneTargetSamples;
	// The MSAA resolve counters: the back end's frame, the frame they were counted in, the
	// current and the previous frame's pair.
	int32_t backEndFrame, resolveFrame;
	int32_t resolves[2], resolvesLast[2];
};

struct rendererAntiAliasing_s {
	int32_t requested, effective;
	const char *reason;
	char maxSamplesText[16];
	int32_t alphaToCoverage;
	int32_t postAA;
	const char *postAAName;
	int32_t postAAEffective;
	const char *postAAReason;
	int32_t screenFraction;
	char supersampling[16];
	int32_t resolutionScaleMode;
	int32_t resolveColor, resolveDepth;
};

void R_DecideAntiAliasing(const rendererAntiAliasingFacts_s &facts, rendererAntiAliasing_s &out);
// The facts of the running renderer.
void R_GatherAntiAliasingFacts(rendererAntiAliasingFacts_s &facts);
// The two report lines of a decision.
void R_PrintAntiAliasing(const rendererAntiAliasing_s &aa);
// The whole report; the device must be up.
void GfxInfo_f();
