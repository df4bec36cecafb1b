/*
 * Decides whether the modern renderer may become the default, and whether the current settings are
 * still conservative. RendererDefaultPromotion_Evaluate works from its inputs alone: it turns the
 * evidence text into flags, computes the gates and picks one reason. Refresh feeds it the live
 * cvars, bootstrap state and quirk report and stores the answer in rg_bootstrapState.promotion.
 * Separately, RendererDefaultSafety_Build compares live cvars with guardedCVars and names those
 * that differ. Both halves read legacyBridge from the bootstrap state, so it must be filled in
 * before their answers mean anything.
 */
#include "renderer/caps/RendererBootstrap.h"

#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/caps/CapsCVars.h"

rendererBootstrapState_s rg_bootstrapState;

namespace {

struct evidenceToken_t {
	const char *token;
	bool rendererDefaultPromotion_s::*flag; // null: required but not kept as a flag
	const char *missingName;
};

// Tokens are matched as exact, case-sensitive text, and all nine are required, though a
// measurement can stand in for perf.
const evidenceToken_t evidenceTokens[] = {
    {"phase8=complete", nullptr, "phase8"},
    {"warnings=0", &rendererDefaultPromotion_s::warnings, "warnings"},
    {"visual=pass", &rendererDefaultPromotion_s::visual, "visual"},
    {"gameplay=pass", &rendererDefaultPromotion_s::gameplay, "gameplay"},
    {"renderdoc=pass", &rendererDefaultPromotion_s::renderdoc, "renderdoc"},
    {"perf=arb2-or-better", &rendererDefaultPromotion_s::perf, "perf"},
    {"presentation=pass", &rendererDefaultPromotion_s::presentation, "presentation"},
    {"rollback=pass", &rendererDefaultPromotion_s::rollback, "rollback"},
    {"debug=off", &rendererDefaultPromotion_s::debugClean, "debug"},
};

struct guardedCVar_t {
	const char *name;
	int expected;
};

// The order matters: RendererDefaultSafety_Build prints the values by index, so a row inserted in
// the middle would shift the labels after it. Row 20, r_rendererSharedFaultInject, is checked but
// has no label in the text. Two rows, the quality and PBR switches, expect 1.
const guardedCVar_t guardedCVars[34] = {
    {"r_rendererModernExecutor", 0},         {"r_rendererModernSubmit", 0},
    {"r_rendererModernAutoPromote", 0},      {"r_rendererModernVisible", 0},
    {"r_rendererModernQuality", 1},          {"r_pbrMaterials", 1},
    {"r_rendererReflectionProbes", 0},       {"r_rendererClusteredDecals", 0},
    {"r_rendererFroxelVolumetrics", 0},      {"r_rendererSSR", 0},
    {"r_rendererSSGI", 0},                   {"r_rendererSharedGui", 0},
    {"r_rendererSharedInWorldGui", 0},       {"r_rendererSharedCinematicPost", 0},
    {"r_rendererSharedSpecialFrame", 0},     {"r_rendererSharedWorldAmbient", 0},
    {"r_rendererSharedWorldInteraction", 0}, {"r_rendererSharedWorldFogBlend", 0},
    {"r_rendererSharedSubview", 0},          {"r_rendererSharedDeform", 0},
    {"r_rendererSharedFaultInject", 0},      {"r_vkShadowFallbackTest", 0},
    {"r_rendererModernLightingParity", 0},   {"r_rendererModernVisibleDepth", 0},
    {"r_rendererModernDepthDebug", 0},       {"r_rendererModernOpaque", 0},
    {"r_rendererModernGBufferDebug", 0},     {"r_rendererModernDeferred", 0},
    {"r_rendererModernDeferredDebug", 0},    {"r_rendererForwardPlus", 0},
    {"r_rendererClusterDebug", 0},           {"r_rendererGpuValidation", 0},
    {"r_rendererBindless", 0},               {"r_rendererShaderReload", 0},
};

// The start of the text is not covered here, because the caller tests for it before it looks at
// the previous character.
bool IsSeparatorBefore(char c) {
	return c == ';' || c == ',' || c == ' ' || c == '\t';
}

// The terminator counts as a separator, so a token may end the text.
bool IsSeparatorAfter(char c) {
	return c == '\0' || c == '\t' || c == ' ' || c == ',' || c == ';';
}

// Fixed-buffer form of the issue-list append: a comma first when the list is not empty.
void AppendIssue(char *list, size_t size, const char *name) {
	const size_t used = std::strlen(list);
	// With 255 of 256 bytes used only the terminator fits, so the name is dropped. With a little
	// more room, snprintf cuts the name and still terminates it.
	if (used + 1 >= size) {
		return;
	}
	std::snprintf(list + used, size - used, "%s%s", used > 0 ? "," : "", name != nullptr ? name : "unknown");
}

void AppendIssue(kaStr &list, const char *name) {
	if (list.Length() > 0) {
		list.Append(',');
	}
	list.Append(name != nullptr ? name : "unknown");
}

rendererPromotionInputs_s LiveInputs() {
	rendererPromotionInputs_s in{};
	const rendererBootstrapState_s &s = rg_bootstrapState;
	in.preference = s.preference;
	in.tier = s.tier;
	in.featureSet = s.featureSet;
	in.legacyBridge = s.legacyBridge;
	in.modernExecutor = s.modernExecutor;
	in.autoPromote = R_CapsCVarInteger("r_rendererModernAutoPromote") != 0;
	// The evidence and renderer texts are borrowed from the cvars, not copied, so the struct is
	// meant for immediate use.
	in.evidence = R_CapsCVarString("r_rendererPromotionEvidence");
	in.renderer = R_CapsCVarString("r_renderer");
	// These are the flags of the last quirk pass, so the quirks have to be applied before a
	// refresh.
	in.quirkFlags = RendererDriverQuirks_LastReport()->flags;
	in.measuredPerf = RendererDefaultPromotion_MeasuredPerf();
	return in;
}

const char *OrUnknown(const kaStr &issues) {
	return issues.Length() > 0 ? issues.c_str() : "unknown";
}

} // namespace

// The stored answer is a snapshot; a later change to a cvar, the quirks or the bootstrap state
// shows only after another refresh.
void RendererDefaultPromotion_Refresh() {
	RendererDefaultPromotion_Evaluate(LiveInputs(), rg_bootstrapState.promotion);
}

bool RendererDefaultPromotion_HasEvidenceToken(const char *text, const char *token) {
	if (text == nullptr || token == nullptr || text[0] == '\0' || token[0] == '\0') {
		return false;
	}
	const size_t length = std::strlen(token);
	// The search resumes one character after a rejected hit, so a partial match cannot hide a real
	// one. With the token warnings=0 in "warnings=01;warnings=0", the first hit fails on the 1 and
	// the second is accepted.
	for (const char *at = std::strstr(text, token); at != nullptr; at = std::strstr(at + 1, token)) {
		if ((at == text || IsSeparatorBefore(at[-1])) && IsSeparatorAfter(at[length])) {
			return true;
		}
	}
	return false;
}

void RendererDefaultPromotion_Evaluate(const rendererPromotionInputs_s &in, rendererDefaultPromotion_s &p) {
	// Fields that a path does not set, such as eligible and active behind a closed gate, stay
	// false because of this. It also requires the struct to remain plain data.
	std::memset(&p, 0, sizeof(p));
	p.evidence = in.evidence != nullptr && in.evidence[0] != '\0';
	char missing[256] = "";
	for (const evidenceToken_t &t : evidenceTokens) {
		bool present = RendererDefaultPromotion_HasEvidenceToken(in.evidence, t.token);
		// Perf alone has a second source: a measured result of RENDERER_PATH_WITHIN counts as if
		// the token were present.
		if (!present && t.flag == &rendererDefaultPromotion_s::perf) {
			present = in.measuredPerf == RENDERER_PATH_WITHIN;
		}
		if (t.flag != nullptr) {
			p.*t.flag = present;
		}
		if (!present) {
			AppendIssue(missing, sizeof(missing), t.missingName);
		}
	}
	// Empty text can never be ready, since a measurement replaces only perf and the other eight
	// names stay missing.
	p.evidenceReady = p.evidence && missing[0] == '\0';
	kaStr::Copynz(p.evidenceMissing, missing[0] != '\0' ? missing : "none", sizeof(p.evidenceMissing));

	const renderFeatureSet_s &fs = in.featureSet;
	p.autoTier = in.preference == RENDERER_TIER_PREFERENCE_AUTO;
	// An unset renderer name counts as best. A different name, arb2 included, is an explicit
	// choice and blocks promotion.
	p.rendererAllows = in.renderer == nullptr || in.renderer[0] == '\0' || kaStr::Icmp(in.renderer, "best") == 0;
	// Relies on the enum order, in which the modern tiers rank above the legacy one.
	p.modernTier = in.tier > RENDERER_TIER_LEGACY_GL2_COMPAT;
	// One of these three quirk flags is enough to close the gates, even with the full feature set
	// present.
	p.gates = p.modernTier && fs.modern && fs.shaderLibrary && fs.scenePackets && fs.renderGraph &&
	          (in.quirkFlags & (RENDERER_QUIRK_FORCE_LEGACY | RENDERER_QUIRK_DISABLE_UBO |
	                            RENDERER_QUIRK_DISABLE_MRT)) == 0;
	p.executor = in.modernExecutor;
	p.legacyEscape = in.legacyBridge;
	p.autoPromote = in.autoPromote;

	// The first failed check names the reason, so the order decides what is shown when several
	// fail. A legacy preference with a legacy tier reports r-gl-tier-not-auto, not
	// selected-tier-not-modern.
	const char *reason = nullptr;
	if (!p.autoTier) {
		reason = "r-gl-tier-not-auto";
	} else if (!p.rendererAllows) {
		reason = "explicit-renderer-escape";
	} else if (!p.modernTier) {
		reason = "selected-tier-not-modern";
	} else if (!p.gates) {
		reason = "compatibility-gates-blocked";
	} else if (!p.executor) {
		reason = "modern-executor-unavailable";
	} else if (!p.legacyEscape) {
		reason = "legacy-escape-unavailable";
	}
	// With no blocker left, evidence makes promotion eligible and the auto-promote switch makes it
	// active. Full evidence with the switch off gives eligible=1, active=0 and
	// manual-signoff-required.
	if (reason == nullptr) {
		p.eligible = p.evidenceReady;
		p.active = p.evidenceReady && p.autoPromote;
		reason = p.active ? "auto-promoted" : (p.evidenceReady ? "manual-signoff-required" : "validation-evidence-required");
	}
	kaStr::Copynz(p.reason, reason, sizeof(p.reason));
}

// Overwrites both strings and returns true when no issue was found; the issues end up inside the
// text as well.
bool RendererDefaultSafety_Build(kaStr &text, kaStr &issues) {
	issues.Empty();
	const char *renderer = R_CapsCVarString("r_renderer");
	const char *glTier = R_CapsCVarString("r_glTier");
	const char *evidence = R_CapsCVarString("r_rendererPromotionEvidence");
	// An empty name and arb2 pass here, although arb2 blocks promotion in Evaluate. The tier is
	// stricter: it must read auto, and an empty value is an issue.
	if (renderer[0] != '\0' && kaStr::Icmp(renderer, "best") != 0 && kaStr::Icmp(renderer, "arb2") != 0) {
		AppendIssue(issues, "r_renderer");
	}
	if (kaStr::Icmp(glTier, "auto") != 0) {
		AppendIssue(issues, "r_glTier");
	}
	if (!rg_bootstrapState.legacyBridge) {
		AppendIssue(issues, "rollback");
	}
	// Evidence of any kind is a departure from the defaults, even when it is complete.
	if (evidence[0] != '\0') {
		AppendIssue(issues, "r_rendererPromotionEvidence");
	}
	int values[34];
	for (int i = 0; i < 34; i++) {
		values[i] = R_CapsCVarInteger(guardedCVars[i].name);
		if (values[i] != guardedCVars[i].expected) {
			AppendIssue(issues, guardedCVars[i].name);
		}
	}
	// Built piecewise: the two variable texts are as long as a user makes them.
	text.Empty();
	text.Append("renderer=");
	text.Append(renderer);
	text.Append(" glTier=");
	text.Append(glTier);
	char numbers[2048];
	// The format and the arguments must be edited together: promotionEvidence sits between
	// values[2] and values[3], and values[20] is left out.
	std::snprintf(numbers, sizeof(numbers),
	              " executor=%d submit=%d autoPromote=%d promotionEvidence=%d visible=%d modernQuality=%d pbr=%d "
	              "probes=%d clusteredDecals=%d froxel=%d ssr=%d ssgi=%d sharedGui=%d sharedInWorldGui=%d "
	              "sharedCinematicPost=%d sharedSpecialFrame=%d sharedWorldAmbient=%d sharedWorldInteraction=%d "
	              "sharedWorldFogBlend=%d sharedSubview=%d sharedDeform=%d vkShadowFallbackTest=%d "
	              "lightingParity=%d visibleDepth=%d depthDebug=%d opaque=%d gbufferDebug=%d deferred=%d "
	              "deferredDebug=%d forwardPlus=%d clusterDebug=%d gpuValidation=%d bindless=%d shaderReload=%d "
	              "rollback=%s issues=",
	              values[0], values[1], values[2], evidence[0] != '\0', values[3], values[4], values[5], values[6],
	              values[7], values[8], values[9], values[10], values[11], values[12], values[13], values[14],
	              values[15], values[16], values[17], values[18], values[19], values[21], values[22], values[23],
	              values[24], values[25], values[26], values[27], values[28], values[29], values[30], values[31],
	              values[32], values[33], rg_bootstrapState.legacyBridge ? "available" : "missing");
	text.Append(numbers);
	text.Append(issues.Length() > 0 ? issues.c_str() : "none");
	return issues.Length() == 0;
}

bool RendererDefaultSafety_RunSelfTest() {
	kaStr text;
	kaStr issues;
	const bool conservative = RendererDefaultSafety_Build(text, issues);
	common->Printf("Renderer default safety: conservative=%d %s\n", conservative, text.c_str());
	if (conservative) {
		common->Printf("RendererDefaultSafety self-test passed\n");
		return true;
	}
	common->Printf("RendererDefaultSafety self-test failed: non-conservative defaults (%s)\n", OrUnknown(issues));
	return false;
}
