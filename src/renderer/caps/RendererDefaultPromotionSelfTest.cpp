/*
 * Checks RendererDefaultPromotion_Evaluate with hand-built inputs, so the result does not depend
 * on cvars or the running device. Baseline opens the gates but carries no evidence; the cases then
 * add evidence, add the sign-off or close one gate, and compare the flags and the reason text. A
 * failed case is printed and the remaining ones still run.
 */
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/caps/RendererBootstrap.h"

namespace {

// Must contain each token of the evaluator's table; a token added there and not here would fail
// the two evidence-ready cases.
const char fullEvidence[] = "phase8=complete;warnings=0;visual=pass;gameplay=pass;renderdoc=pass;perf=arb2-or-better;"
                            "presentation=pass;rollback=pass;debug=off";

rendererPromotionInputs_s Baseline() {
	// Value-initialised, so autoPromote is off and no quirk flag is set unless a case changes
	// that.
	rendererPromotionInputs_s in{};
	in.preference = RENDERER_TIER_PREFERENCE_AUTO;
	in.tier = RENDERER_TIER_TOP_GL46;
	in.featureSet.modern = in.featureSet.shaderLibrary = in.featureSet.scenePackets = in.featureSet.renderGraph = true;
	in.legacyBridge = true;
	in.modernExecutor = true;
	in.evidence = "";
	in.renderer = "best";
	return in;
}

bool Reason(const rendererDefaultPromotion_s &p, const char *reason) {
	return std::strcmp(p.reason, reason) == 0;
}

} // namespace

bool RendererDefaultPromotion_RunSelfTest() {
	bool passed = true;
	int cases = 0;
	rendererDefaultPromotion_s p;

	rendererPromotionInputs_s in = Baseline();
	RendererDefaultPromotion_Evaluate(in, p);
	cases++;
	if (p.eligible || p.active || p.evidenceReady || !Reason(p, "validation-evidence-required")) {
		common->Printf("RendererDefaultPromotion self-test failed: missing evidence path mismatch (eligible=%d "
		               "active=%d evidence=%d reason=%s missing=%s)\n",
		               p.eligible, p.active, p.evidenceReady, p.reason, p.evidenceMissing);
		passed = false;
	}

	in = Baseline();
	in.evidence = fullEvidence;
	RendererDefaultPromotion_Evaluate(in, p);
	cases++;
	if (!p.eligible || p.active || !p.evidenceReady || !Reason(p, "manual-signoff-required")) {
		common->Printf("RendererDefaultPromotion self-test failed: evidence-ready unsigned path mismatch (eligible=%d "
		               "active=%d evidence=%d reason=%s)\n",
		               p.eligible, p.active, p.evidenceReady, p.reason);
		passed = false;
	}

	// Keeps the full evidence of the previous case and changes only the switch, which must turn
	// active on.
	in.autoPromote = true;
	RendererDefaultPromotion_Evaluate(in, p);
	cases++;
	if (!p.eligible || !p.active || !Reason(p, "auto-promoted")) {
		common->Printf("RendererDefaultPromotion self-test failed: signed auto path mismatch (eligible=%d active=%d "
		               "reason=%s)\n",
		               p.eligible, p.active, p.reason);
		passed = false;
	}

	in = Baseline();
	// Four of the nine tokens, with the switch on: the sign-off must not make up for missing
	// evidence.
	in.evidence = "phase8=complete;warnings=0;visual=pass;gameplay=pass";
	in.autoPromote = true;
	RendererDefaultPromotion_Evaluate(in, p);
	cases++;
	if (p.eligible || p.active || p.evidenceReady || !Reason(p, "validation-evidence-required")) {
		common->Printf("RendererDefaultPromotion self-test failed: incomplete evidence path mismatch (eligible=%d "
		               "active=%d evidence=%d reason=%s missing=%s)\n",
		               p.eligible, p.active, p.evidenceReady, p.reason, p.evidenceMissing);
		passed = false;
	}

	struct escape_t {
		const char *failure;
		const char *reason;
		// Lambdas without captures convert to this pointer type, so a change can work only on the
		// inputs it is given.
		void (*change)(rendererPromotionInputs_s &in);
	};
	// These rows need no evidence, because a closed gate picks the reason before evidence is
	// considered.
	const escape_t escapes[] = {
	    {"legacy tier escape", "r-gl-tier-not-auto",
	     [](rendererPromotionInputs_s &in) {
		     // Both changes would block promotion; the preference is tested first, so its reason
		     // is the expected one.
		     in.preference = RENDERER_TIER_PREFERENCE_LEGACY;
		     in.tier = RENDERER_TIER_LEGACY_GL2_COMPAT;
	     }},
	    {"explicit ARB2 escape", "explicit-renderer-escape", [](rendererPromotionInputs_s &in) { in.renderer = "arb2"; }},
	    {"compatibility gate", "compatibility-gates-blocked",
	     [](rendererPromotionInputs_s &in) { in.quirkFlags = RENDERER_QUIRK_DISABLE_UBO; }},
	    {"missing legacy escape", "legacy-escape-unavailable",
	     [](rendererPromotionInputs_s &in) { in.legacyBridge = false; }},
	};
	for (const escape_t &e : escapes) {
		in = Baseline();
		e.change(in);
		RendererDefaultPromotion_Evaluate(in, p);
		cases++;
		if (p.eligible || p.active || !Reason(p, e.reason)) {
			common->Printf("RendererDefaultPromotion self-test failed: %s mismatch (eligible=%d active=%d reason=%s)\n",
			               e.failure, p.eligible, p.active, p.reason);
			passed = false;
		}
	}

	// A full pass reports cases=8, four written out above and four from the table.
	if (passed) {
		common->Printf("RendererDefaultPromotion self-test passed (cases=%d)\n", cases);
	}
	return passed;
}
