#pragma once

// The tier bootstrap the device bring-up fills while it starts a context, the default promotion of
// the modern visible path, and the check that the renderer's variables are at their conservative
// defaults.

#include <cstdint>

#include "lib/strings/Str.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererPathTiming.h"
#include "renderer/caps/RendererTier.h"

struct rendererDefaultPromotion_s {
	bool autoTier;       // the preference is auto
	bool rendererAllows; // r_renderer is empty or "best"
	bool modernTier;
	bool gates;          // the compatibility gates pass
	bool executor;
	bool legacyEscape;   // the ARB2 path is there to fall back to
	bool evidence;       // an evidence text is present
	bool evidenceReady;
	bool warnings;
	bool visual;
	bool gameplay;
	bool renderdoc;
	bool perf;
	bool presentation;
	bool rollback;
	bool debugClean;
	bool autoPromote;    // the opt-in cvar
	bool eligible;
	bool active;
	char reason[128];
	char evidenceMissing[256]; // comma-separated, "none" when nothing is missing
};

struct rendererBootstrapState_s {
	rendererTierPreference_t preference;
	rendererTier_t tier;
	renderFeatureSet_s featureSet; // its legacyBridge follows the bridge flag below
	bool legacyBridge;   // the ARB2 compatibility bridge is available
	bool modernExecutor; // the modern GL executor reported itself available
	rendererDefaultPromotion_s promotion;
	char summary[512];
};

extern rendererBootstrapState_s rg_bootstrapState;

// What the promotion decision is made from.
struct rendererPromotionInputs_s {
	int preference;
	int tier;
	renderFeatureSet_s featureSet;
	bool legacyBridge;
	bool modernExecutor;
	bool autoPromote;
	const char *evidence; // may be null
	const char *renderer; // may be null
	uint32_t quirkFlags;
	// The measured modern frame against the classic one; it stands for the evidence's perf clause
	// only where the text has none.
	rendererPathVerdict_t measuredPerf = RENDERER_PATH_UNMEASURED;
};

void RendererDefaultPromotion_Evaluate(const rendererPromotionInputs_s &inputs, rendererDefaultPromotion_s &promotion);
// Re-decides the state's promotion from the live state and variables.
void RendererDefaultPromotion_Refresh();
// Whether the token stands in the evidence text between separators.
bool RendererDefaultPromotion_HasEvidenceToken(const char *text, const char *token);

void RendererBootstrap_BeginOpenGL(const renderBackendCaps_s &caps, const char *tierPreferenceText);
void RendererBootstrap_SetModernExecutorAvailable(bool available);
void RendererBootstrap_FinalizeLegacyBridge(bool available);
const rendererBootstrapState_s *RendererBootstrap_GetState();
bool RendererBootstrap_ShouldAutoPromoteModernVisible();
void RendererBootstrap_PrintGfxInfo();
void RendererBootstrap_Shutdown();

// The safety report for the live variables and state: true when conservative. The text is the
// report's key=value part; issues the comma-separated names found away from their defaults.
bool RendererDefaultSafety_Build(kaStr &text, kaStr &issues);

bool RendererDefaultSafety_RunSelfTest();
bool RendererDefaultPromotion_RunSelfTest();
