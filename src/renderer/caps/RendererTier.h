#pragma once

// Renderer tiers: which tier a context supports and which one a preference selects, the features a
// tier switches on, whether its workload contract holds, and the OpenGL context requests to try.
// Everything here is a pure function of a capability record and a few flags.

#include <cstdint>

#include "platform/RenderWindowServices.h"
#include "renderer/caps/RenderBackendCaps.h"

enum rendererTier_t : int32_t {
	RENDERER_TIER_NULL = 0,
	RENDERER_TIER_LEGACY_GL2_COMPAT = 1,
	RENDERER_TIER_MODERN_GL33 = 2,
	RENDERER_TIER_MODERN_GL41 = 3,
	RENDERER_TIER_GPU_DRIVEN_GL43 = 4,
	RENDERER_TIER_LOW_OVERHEAD_GL45 = 5,
	RENDERER_TIER_TOP_GL46 = 6,
};

enum rendererTierPreference_t : int32_t {
	RENDERER_TIER_PREFERENCE_AUTO = 0,
	RENDERER_TIER_PREFERENCE_LEGACY = 1,
	RENDERER_TIER_PREFERENCE_GL33 = 2,
	RENDERER_TIER_PREFERENCE_GL41 = 3,
	RENDERER_TIER_PREFERENCE_GL43 = 4,
	RENDERER_TIER_PREFERENCE_GL45 = 5,
	RENDERER_TIER_PREFERENCE_GL46 = 6,
};

struct rendererTierContractReport_s {
	int requestedPreference;
	int forcedTier;
	int selectedTier;
	bool selectedReady;
	bool requestedReady;
	bool degraded;
	bool failClosed;
	bool legacy;
	bool rollback;
	bool baseline;
	bool gl41;
	bool gpuDriven;
	bool lowOverhead;
	bool top;
	bool cpuWorkload;
	bool gpuWorkload;
	bool noCompute;
	char contract[64];
	char missing[192];
};

struct rendererContextLadderStep_s {
	int majorVersion;
	int minorVersion;
	int tier;
	const char *coreLabel;
	const char *compatibilityLabel;
};

extern const rendererContextLadderStep_s rg_contextLadderSteps[5];

const char *RendererTier_Name(int tier);
const char *RendererTier_CVarName(int tier);
const char *RendererTierPreference_CVarName(int preference);
const char *RendererContextProfile_Name(int profile);

rendererTierPreference_t RendererTierPreference_FromString(const char *text);
rendererTier_t RendererTierPreference_ToForcedTier(int preference);
bool RendererTier_IsModern(int tier);

bool RendererCaps_SupportsTier(const renderBackendCaps_s &caps, int tier);
rendererTier_t RendererTier_Select(const renderBackendCaps_s &caps, int preference);
rendererTier_t RendererTier_BestSupported(const renderBackendCaps_s &caps);

renderFeatureSet_s RendererFeatureSet_Build(const renderBackendCaps_s &caps, int tier);

void RendererTierContract_Evaluate(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet,
                                   int preference, int tier, bool bridgeAvailable,
                                   rendererTierContractReport_s &report);
// The report line over explicit inputs; the graphics report's form reads the live device.
void RendererTierContract_PrintGfxInfoFor(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet,
                                          int preference, int tier, bool bridgeAvailable);
void RendererTierContract_PrintGfxInfo();

int RendererContextLadder_Build(rendererContextRequest_s *requests, int capacity, int preference, bool requestDebug,
                                bool compatibilityBridge);

bool RendererTierSelect_RunSelfTest();
bool RendererTierContract_RunSelfTest();
bool RendererContextLadder_RunSelfTest();
