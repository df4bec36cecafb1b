/*
 * Each console command runs one capability self-test and turns a false result into a console
 * warning. The arguments are ignored, and a pass adds no output here.
 */
#include "renderer/caps/RendererCapsCommands.h"

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/caps/RendererTier.h"

void R_RendererTierSelfTest_f(const kaCmdArgs &) {
	if (!RendererTierSelect_RunSelfTest()) {
		common->Warning("Renderer tier selector self-test failed");
	}
}

void R_RendererTierContractSelfTest_f(const kaCmdArgs &) {
	if (!RendererTierContract_RunSelfTest()) {
		common->Warning("Renderer tier contract self-test failed");
	}
}

void R_RendererContextLadderSelfTest_f(const kaCmdArgs &) {
	if (!RendererContextLadder_RunSelfTest()) {
		common->Warning("Renderer context ladder self-test failed");
	}
}

// Running this replaces the global driver-quirk report for a moment; the test puts the old one
// back before it returns.
void R_RendererCompatibilityGatesSelfTest_f(const kaCmdArgs &) {
	if (!RendererCompatibilityGates_RunSelfTest()) {
		common->Warning("Renderer compatibility gates self-test failed");
	}
}

void R_RendererDefaultPromotionSelfTest_f(const kaCmdArgs &) {
	if (!RendererDefaultPromotion_RunSelfTest()) {
		common->Warning("Renderer default promotion self-test failed");
	}
}

// Judges the live cvars and bootstrap state, so it warns once a user sets, say, r_rendererBindless
// to 1.
void R_RendererDefaultSafetySelfTest_f(const kaCmdArgs &) {
	if (!RendererDefaultSafety_RunSelfTest()) {
		common->Warning("Renderer default safety self-test failed");
	}
}
