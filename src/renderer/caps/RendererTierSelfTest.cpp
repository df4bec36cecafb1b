/*
 * Checks tier selection, the tier contract and the context request ladder against tables of
 * capability sets built in memory. Each of the three tests walks its table, stops at the first
 * mismatch, prints the case name with what was found and returns false; a full pass prints the
 * case count and returns true. The capability builders stack, each taking the set of the one
 * before it and adding a group, so a higher set holds what the lower ones hold. The contract test
 * feeds the tier that selection returns into the feature set and the evaluation, so a selection
 * error shows up there as well.
 */
#include "engine/common/Common.h"
#include "renderer/caps/RendererSelfTestCaps.h"
#include "renderer/caps/RendererTier.h"

using namespace rendererSelfTestCaps;

namespace {

// The plain Context() set without AddBaseline is also used on its own, by the ES case that must
// end in the null tier because the baseline is absent.
renderBackendCaps_s Baseline(int major, int minor, rendererContextProfile_t profile) {
	renderBackendCaps_s c = Context(major, minor, profile);
	AddBaseline(c);
	return c;
}

// Fixed to the core profile. An ES set with the same groups has to be put together by hand, as
// es32 is below.
renderBackendCaps_s Gpu(int major, int minor) {
	renderBackendCaps_s c = Baseline(major, minor, RENDERER_CONTEXT_PROFILE_CORE);
	AddGpu(c);
	return c;
}

// The version is passed down unchanged and nothing here ties it to the groups added, so the caller
// picks one that suits the tier, such as 4.5 for the low-overhead cases.
renderBackendCaps_s LowOverhead(int major, int minor) {
	renderBackendCaps_s c = Gpu(major, minor);
	AddLowOverhead(c);
	return c;
}

// Differs from LowOverhead(4, 6) by glSpirv alone.
renderBackendCaps_s Top() {
	renderBackendCaps_s c = LowOverhead(4, 6);
	c.glSpirv = true;
	return c;
}

// Leaves the baseline out on purpose of the case: with fixedFunction as the one capability added,
// automatic selection is expected to land on the GL2 compatibility tier instead of null.
renderBackendCaps_s LegacyOnly() {
	renderBackendCaps_s c = Context(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY);
	c.fixedFunction = true;
	return c;
}

} // namespace

bool RendererTierSelect_RunSelfTest() {
	struct case_t {
		const char *name;
		renderBackendCaps_s caps;
		int preference;
		rendererTier_t expected;
	};
	// Carries the same groups as Top(), glSpirv included, but under an ES 3.2 context. As no
	// feature group is missing, the expected MODERN_GL41 for a GL46 preference shows that the
	// context itself keeps ES off the desktop tiers.
	renderBackendCaps_s es32 = Baseline(3, 2, RENDERER_CONTEXT_PROFILE_ES);
	AddGpu(es32);
	AddLowOverhead(es32);
	es32.glSpirv = true;
	// A preference acts as an upper limit, not a demand. Top() with GL33 preferred stays at GL33
	// though it could reach GL46, and a 3.3 baseline with GL43 preferred drops to GL33 instead of
	// failing.
	const case_t cases[] = {
	    {"no context selects null", renderBackendCaps_s{}, RENDERER_TIER_PREFERENCE_AUTO, RENDERER_TIER_NULL},
	    {"compatibility fallback survives without modern baseline", LegacyOnly(), RENDERER_TIER_PREFERENCE_AUTO,
	     RENDERER_TIER_LEGACY_GL2_COMPAT},
	    {"ES 3.0 programmable baseline", Baseline(3, 0, RENDERER_CONTEXT_PROFILE_ES), RENDERER_TIER_PREFERENCE_AUTO,
	     RENDERER_TIER_MODERN_GL33},
	    {"ES 3.1 programmable baseline", Baseline(3, 1, RENDERER_CONTEXT_PROFILE_ES), RENDERER_TIER_PREFERENCE_AUTO,
	     RENDERER_TIER_MODERN_GL41},
	    {"ES missing baseline cannot fall back to fixed function", Context(3, 0, RENDERER_CONTEXT_PROFILE_ES),
	     RENDERER_TIER_PREFERENCE_AUTO, RENDERER_TIER_NULL},
	    {"ES 3.2 cannot select desktop gpu-driven tiers", es32, RENDERER_TIER_PREFERENCE_GL46,
	     RENDERER_TIER_MODERN_GL41},
	    {"GL 3.3 baseline", Baseline(3, 3, RENDERER_CONTEXT_PROFILE_CORE), RENDERER_TIER_PREFERENCE_AUTO,
	     RENDERER_TIER_MODERN_GL33},
	    {"GL 4.3 gpu driven", Gpu(4, 3), RENDERER_TIER_PREFERENCE_AUTO, RENDERER_TIER_GPU_DRIVEN_GL43},
	    {"GL 4.5 low overhead", LowOverhead(4, 5), RENDERER_TIER_PREFERENCE_AUTO, RENDERER_TIER_LOW_OVERHEAD_GL45},
	    {"GL 4.6 top tier", Top(), RENDERER_TIER_PREFERENCE_AUTO, RENDERER_TIER_TOP_GL46},
	    {"forced lower tier stays lower", Top(), RENDERER_TIER_PREFERENCE_GL33, RENDERER_TIER_MODERN_GL33},
	    {"forced unsupported tier falls back", Baseline(3, 3, RENDERER_CONTEXT_PROFILE_CORE),
	     RENDERER_TIER_PREFERENCE_GL43, RENDERER_TIER_MODERN_GL33},
	};
	for (const case_t &c : cases) {
		const rendererTier_t got = RendererTier_Select(c.caps, c.preference);
		if (got != c.expected) {
			common->Printf("RendererTierSelect test failed: %s expected %s got %s\n", c.name,
			               RendererTier_Name(c.expected), RendererTier_Name(got));
			return false;
		}
	}
	// The count comes from the array itself, so added cases are reported without another edit.
	common->Printf("RendererTierSelect self-test passed (%d cases)\n", static_cast<int>(sizeof(cases) / sizeof(cases[0])));
	return true;
}

bool RendererTierContract_RunSelfTest() {
	struct case_t {
		const char *name;
		renderBackendCaps_s caps;
		int preference;
		bool bridge;
		rendererTier_t tier;
		// The rows fill these flags by position with 1 and 0, so their order must match the
		// tables. The last row's 1, 0, 1, 1, 0, 0, 0 reads: selected tier ready, requested tier
		// not ready, failed closed, CPU workload available, and no GPU-driven, low-overhead or top
		// workload.
		bool ready, request, failClosed, cpu, gpu, low, top;
	};
	// The first two rows share capabilities and preference and differ only in the bridge, which
	// turns every expected flag from the first row's readiness and CPU workload to 0 while the
	// selected tier stays the same.
	const case_t cases[] = {
	    {"legacy bridge contract", LegacyOnly(), RENDERER_TIER_PREFERENCE_LEGACY, true,
	     RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, 0, 1, 0, 0, 0},
	    {"legacy bridge missing fails selected contract", LegacyOnly(), RENDERER_TIER_PREFERENCE_LEGACY, false,
	     RENDERER_TIER_LEGACY_GL2_COMPAT, 0, 0, 0, 0, 0, 0, 0},
	    {"GL33 CPU workload baseline", Baseline(3, 3, RENDERER_CONTEXT_PROFILE_CORE), RENDERER_TIER_PREFERENCE_GL33,
	     true, RENDERER_TIER_MODERN_GL33, 1, 1, 0, 1, 0, 0, 0},
	    {"GL41 remains compute-free", Baseline(4, 1, RENDERER_CONTEXT_PROFILE_CORE), RENDERER_TIER_PREFERENCE_GL41,
	     true, RENDERER_TIER_MODERN_GL41, 1, 1, 0, 1, 0, 0, 0},
	    {"GL43 GPU-driven workload", Gpu(4, 3), RENDERER_TIER_PREFERENCE_GL43, true, RENDERER_TIER_GPU_DRIVEN_GL43, 1,
	     1, 0, 1, 1, 0, 0},
	    {"GL45 low-overhead workload", LowOverhead(4, 5), RENDERER_TIER_PREFERENCE_GL45, true,
	     RENDERER_TIER_LOW_OVERHEAD_GL45, 1, 1, 0, 1, 1, 1, 0},
	    {"GL46 top workload", Top(), RENDERER_TIER_PREFERENCE_GL46, true, RENDERER_TIER_TOP_GL46, 1, 1, 0, 1, 1, 1, 1},
	    {"forced GL43 on GL33 fails closed", Baseline(3, 3, RENDERER_CONTEXT_PROFILE_CORE),
	     RENDERER_TIER_PREFERENCE_GL43, true, RENDERER_TIER_MODERN_GL33, 1, 0, 1, 1, 0, 0, 0},
	};
	for (const case_t &c : cases) {
		const rendererTier_t tier = RendererTier_Select(c.caps, c.preference);
		renderFeatureSet_s set = RendererFeatureSet_Build(c.caps, tier);
		// Overrides what the build derived from the capabilities, and has to come before the
		// evaluation. The evaluation gets the same value as its own argument, so both inputs agree
		// on the bridge.
		set.legacyBridge = c.bridge;
		rendererTierContractReport_s r;
		RendererTierContract_Evaluate(c.caps, set, c.preference, tier, c.bridge, r);
		// The tier is compared along with the flags: in the forced GL43 case the contract must
		// report the refused request while selection still returns the usable GL33.
		if (tier != c.tier || r.selectedReady != c.ready || r.requestedReady != c.request ||
		    r.failClosed != c.failClosed || r.cpuWorkload != c.cpu || r.gpuDriven != c.gpu ||
		    r.lowOverhead != c.low || r.top != c.top) {
			common->Printf("RendererTierContract self-test failed: %s selected=%s ready=%d request=%d failClosed=%d "
			               "cpu=%d gpu=%d low=%d top=%d missing=%s\n",
			               c.name, RendererTier_Name(tier), r.selectedReady, r.requestedReady, r.failClosed,
			               r.cpuWorkload, r.gpuDriven, r.lowOverhead, r.top, r.missing);
			return false;
		}
	}
	common->Printf("RendererTierContract self-test passed (%d cases)\n", static_cast<int>(sizeof(cases) / sizeof(cases[0])));
	return true;
}

bool RendererContextLadder_RunSelfTest() {
	struct case_t {
		const char *name;
		int preference;
		bool requestDebug;
		bool bridge;
		// The exact number of requests the ladder must produce; the fields after it describe the
		// first request, and lastExplicit the final one.
		int count;
		int firstMajor, firstMinor;
		rendererContextProfile_t firstProfile;
		bool firstDebug;
		bool lastExplicit;
	};
	// The bridge changes both the length and the start of the ladder: automatic preference gives 6
	// requests beginning with a 4.6 compatibility context, or 11 beginning with 4.6 core when the
	// bridge is off. The legacy case expects 2 requests, the first with debug on and version 0.0.
	const case_t cases[] = {
	    {"auto compatibility bridge", RENDERER_TIER_PREFERENCE_AUTO, false, true, 6, 4, 6,
	     RENDERER_CONTEXT_PROFILE_COMPATIBILITY, false, false},
	    {"auto modern core", RENDERER_TIER_PREFERENCE_AUTO, false, false, 11, 4, 6, RENDERER_CONTEXT_PROFILE_CORE, false,
	     false},
	    {"legacy fallback with debug fallback", RENDERER_TIER_PREFERENCE_LEGACY, true, true, 2, 0, 0,
	     RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true, false},
	    {"forced gl43 starts at gl43 compatibility bridge", RENDERER_TIER_PREFERENCE_GL43, false, true, 7, 4, 3,
	     RENDERER_CONTEXT_PROFILE_COMPATIBILITY, false, true},
	    {"forced gl33 starts at gl33 compatibility bridge", RENDERER_TIER_PREFERENCE_GL33, false, true, 3, 3, 3,
	     RENDERER_CONTEXT_PROFILE_COMPATIBILITY, false, true},
	};
	for (const case_t &c : cases) {
		// The capacity of 24 leaves room above the longest expected ladder, 11 requests, so a
		// ladder that grows is reported as a wrong count.
		rendererContextRequest_s requests[24];
		const int count = RendererContextLadder_Build(requests, 24, c.preference, c.requestDebug, c.bridge);
		// Must come before any element is read. Each table row expects at least one request, so a
		// count of 0 ends here and never reaches requests[0] or requests[count - 1].
		if (count != c.count) {
			if (count == 0) {
				common->Printf("RendererContextLadder test failed: %s produced no candidates\n", c.name);
			} else {
				common->Printf("RendererContextLadder test failed: %s expected %d candidates got %d\n", c.name,
				               c.count, count);
			}
			return false;
		}
		const rendererContextRequest_s &first = requests[0];
		if (first.majorVersion != c.firstMajor || first.minorVersion != c.firstMinor ||
		    first.profile != c.firstProfile || first.debug != c.firstDebug) {
			common->Printf("RendererContextLadder test failed: %s first candidate was %s %d.%d debug=%d\n", c.name,
			               RendererContextProfile_Name(first.profile), first.majorVersion, first.minorVersion,
			               first.debug);
			return false;
		}
		// Checks the end of the fallback order: the forced GL43 and GL33 ladders must finish on a
		// request with an explicit version, the automatic and legacy ones on a request without.
		if (requests[count - 1].explicitVersion != c.lastExplicit) {
			common->Printf("RendererContextLadder test failed: %s last explicitVersion expected %d got %d\n", c.name,
			               c.lastExplicit, requests[count - 1].explicitVersion);
			return false;
		}
	}
	common->Printf("RendererContextLadder self-test passed (%d cases)\n", static_cast<int>(sizeof(cases) / sizeof(cases[0])));
	return true;
}
