/*
 * Keeps the shared bootstrap state current while a context starts, and answers questions about it
 * afterwards. Beginning wipes the state and picks preference, tier and features, so it has to run
 * before the executor and bridge results are reported, or they would be lost. These steps all
 * re-decide the default promotion and rewrite the summary text. The auto-promotion query compares
 * its inputs with a cached copy and re-decides when one has changed.
 */
#include "renderer/caps/RendererBootstrap.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/caps/CapsCVars.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// The auto-promotion query's inputs as last evaluated. The texts keep 255 and 63 characters, and
// are compared whole, so a longer text never equals its cut copy and is evaluated again.
struct promotionCache_t {
	// False until the first evaluation. Without it, empty variables could match the zeroed fields
	// and pass for a decision already made.
	bool valid;
	bool autoPromote;
	rendererPathVerdict_t measuredPerf;
	char evidence[256];
	char renderer[64];
} promotionCache;

// Formats into a fixed field, cutting what does not fit.
void FormatCut(char *dest, size_t size, const char *format, ...) KA_PRINTF_FORMAT(3, 4);
void FormatCut(char *dest, size_t size, const char *format, ...) {
	va_list args;
	va_start(args, format);
	std::vsnprintf(dest, size, format, args);
	va_end(args);
}

void UpdateSummary(const renderBackendCaps_s &deviceCaps) {
	// Has to come first, because the summary prints the promotion's active flag and reason.
	RendererDefaultPromotion_Refresh();
	rendererBootstrapState_s &s = rg_bootstrapState;
	char caps[384];
	RendererCaps_FormatSummary(deviceCaps, caps, sizeof(caps));
	FormatCut(s.summary, sizeof(s.summary),
	              "selected=%s requested=%s bridge=%s modernExecutor=%s defaultVisible=%s reason=%s caps={%s}",
	              RendererTier_Name(s.tier), RendererTierPreference_CVarName(s.preference),
	              s.legacyBridge ? "ARB2" : "none", s.modernExecutor ? "yes" : "no",
	              s.promotion.active ? "modern" : "ARB2", s.promotion.reason, caps);
}

} // namespace

void RendererBootstrap_BeginOpenGL(const renderBackendCaps_s &caps, const char *tierPreferenceText) {
	std::memset(&rg_bootstrapState, 0, sizeof(rg_bootstrapState));
	rendererBootstrapState_s &s = rg_bootstrapState;
	s.preference = RendererTierPreference_FromString(tierPreferenceText);
	// The tier needs the parsed preference, and the feature set needs the tier, so the order is
	// fixed.
	s.tier = RendererTier_Select(caps, s.preference);
	s.featureSet = RendererFeatureSet_Build(caps, s.tier);
	s.modernExecutor = false;
	UpdateSummary(caps);
}

void RendererBootstrap_SetModernExecutorAvailable(bool available) {
	rg_bootstrapState.modernExecutor = available;
	// The caps come from the device record here, not from a parameter, so that record must be
	// filled by now for the summary to describe the context.
	UpdateSummary(glConfig.backendCaps);
}

void RendererBootstrap_FinalizeLegacyBridge(bool available) {
	rendererBootstrapState_s &s = rg_bootstrapState;
	// The state holds this flag twice. Both copies are set before UpdateSummary, which re-decides
	// the promotion from the state.
	s.legacyBridge = available;
	s.featureSet.legacyBridge = available;
	UpdateSummary(glConfig.backendCaps);
	common->Printf("Renderer bootstrap: %s\n", s.summary);
	if (RendererTier_IsModern(s.tier) && !s.modernExecutor) {
		common->Printf("Renderer bootstrap: modern tier is available, but execution is currently routed through the "
		               "ARB2 compatibility bridge\n");
	}
}

const rendererBootstrapState_s *RendererBootstrap_GetState() {
	return &rg_bootstrapState;
}

bool RendererBootstrap_ShouldAutoPromoteModernVisible() {
	const bool autoPromote = R_CapsCVarInteger("r_rendererModernAutoPromote") != 0;
	const char *evidence = R_CapsCVarString("r_rendererPromotionEvidence");
	const char *renderer = R_CapsCVarString("r_renderer");
	promotionCache_t &c = promotionCache;
	const rendererPathVerdict_t measuredPerf = RendererDefaultPromotion_MeasuredPerf();
	// Tier, bridge and executor are not compared, since the functions that set them refresh the
	// promotion themselves.
	if (c.valid && c.autoPromote == autoPromote && c.measuredPerf == measuredPerf && std::strcmp(c.evidence, evidence) == 0 &&
	    std::strcmp(c.renderer, renderer) == 0) {
		return rg_bootstrapState.promotion.active;
	}
	RendererDefaultPromotion_Refresh();
	c.autoPromote = autoPromote;
	c.measuredPerf = measuredPerf;
	kaStr::Copynz(c.evidence, evidence, sizeof(c.evidence));
	kaStr::Copynz(c.renderer, renderer, sizeof(c.renderer));
	c.valid = true;
	return rg_bootstrapState.promotion.active;
}

void RendererBootstrap_Shutdown() {
	// The promotion cache stays as it is. With unchanged inputs, the auto-promotion query then
	// returns the zeroed active flag, false, until something refreshes the promotion.
	std::memset(&rg_bootstrapState, 0, sizeof(rg_bootstrapState));
}

void RendererBootstrap_PrintGfxInfo() {
	// Refreshing first makes the printed flags agree with the variables as they are now, not as
	// they were at the last decision.
	RendererDefaultPromotion_Refresh();
	const rendererDefaultPromotion_s &p = rg_bootstrapState.promotion;
	common->Printf("Renderer default promotion: cvar=%d manualVisible=%d active=%d eligible=%d autoTier=%d "
	               "rendererAllows=%d modernTier=%d gates=%d executor=%d legacyEscape=%d evidence=%d "
	               "evidenceReady=%d evidenceMissing=%s visual=%d gameplay=%d renderdoc=%d perf=%d presentation=%d "
	               "rollback=%d warnings=%d debugClean=%d reason=%s\n",
	               R_CapsCVarInteger("r_rendererModernAutoPromote") != 0,
	               R_CapsCVarInteger("r_rendererModernVisible") != 0, p.active, p.eligible, p.autoTier,
	               p.rendererAllows, p.modernTier, p.gates, p.executor, p.legacyEscape, p.evidence, p.evidenceReady,
	               p.evidenceMissing, p.visual, p.gameplay, p.renderdoc, p.perf, p.presentation, p.rollback,
	               p.warnings, p.debugClean, p.reason);
	kaStr text;
	kaStr issues;
	const bool conservative = RendererDefaultSafety_Build(text, issues);
	common->Printf("Renderer default safety: conservative=%d %s\n", conservative, text.c_str());
}
