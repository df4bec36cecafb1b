/*
 * Prints the quirk and gate lines of the graphics report, and checks that lost capabilities lower
 * the renderer tier as expected. The self-test clears single capabilities in a full GL 4.6 record,
 * looks for debug and plain entries in the context ladder, and then feeds driver strings through
 * RendererDriverQuirks_Apply and RendererTier_BestSupported. That last pass overwrites the global
 * quirk report which the print function reads, so the test saves the report first and restores it
 * at the end.
 */
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/caps/CapsCVars.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererCompatibilityGates.h"
#include "renderer/caps/RendererSelfTestCaps.h"
#include "renderer/caps/RendererTier.h"

using namespace rendererSelfTestCaps;

void RendererCompatibilityGates_PrintGfxInfoFor(const renderBackendCaps_s &caps, int tier,
                                                const renderFeatureSet_s &featureSet, bool debugRequested,
                                                int preference) {
	// This is the report of the latest RendererDriverQuirks_Apply, so the first printed line
	// describes that run and not the caps argument.
	const rendererDriverQuirkReport_s &report = *RendererDriverQuirks_LastReport();
	// RendererDriverQuirks_FormatFlags takes no length and assumes 128 bytes, so this array must
	// not shrink.
	char flags[128];
	RendererDriverQuirks_FormatFlags(report.flags, flags);
	common->Printf("Renderer driver quirks: rules=%d flags=%s changedCaps=%d summary='%s'\n", report.ruleCount, flags,
	               report.changedCaps, report.summary);
	// RENDERER_TIER_NULL means that no tier is forced. The last printed field is therefore 0 only
	// when a tier was forced and a different one was selected.
	const rendererTier_t forced = RendererTierPreference_ToForcedTier(preference);
	// lowOverhead shows the buffer storage capability only if the feature set has low overhead on,
	// and debugFallback is 1 when a debug context was requested but the caps lack one.
	common->Printf("Renderer compatibility gates: selected=%s baseline=%d VBO=%d PBO=%d UBO=%d MRT=%d timerQuery=%d "
	               "bufferStorage=%d lowOverhead=%d debugFallback=%d forcedTierSupported=%d\n",
	               RendererTier_Name(tier), featureSet.modern, caps.vbo, caps.pbo, caps.ubo, caps.mrt, caps.timerQuery,
	               caps.bufferStorage, featureSet.lowOverhead ? caps.bufferStorage : false,
	               debugRequested && !caps.debugContext, !(forced != RENDERER_TIER_NULL && forced != tier));
}

namespace {

// A GL 4.6 context with every capability the tiers look at.
renderBackendCaps_s Full46(rendererContextProfile_t profile) {
	renderBackendCaps_s c = Context(4, 6, profile);
	// A core profile has no fixed-function pipeline, so the flag has to follow the profile for the
	// record to be consistent.
	c.fixedFunction = profile != RENDERER_CONTEXT_PROFILE_CORE;
	c.debugContext = true;
	AddBaseline(c);
	AddGpu(c);
	AddLowOverhead(c);
	c.glSpirv = c.timerQuery = c.textureStorage = c.pbo = c.glsl = true;
	return c;
}

} // namespace

bool RendererCompatibilityGates_RunSelfTest() {
	bool passed = true;
	// Both counters count the cases run, not the cases passed, and are printed only on success.
	int fallbacks = 0;
	int quirks = 0;
	rendererDriverQuirkReport_s saved;
	std::memcpy(&saved, &rg_driverQuirkReport, sizeof(saved));

	// The pointer to member lets one loop switch off a different capability for each row.
	struct fallback_t {
		rendererContextProfile_t profile;
		bool renderBackendCaps_s::*missing;
		rendererTier_t expected;
		const char *failure;
	};
	// The two legacy rows use the compatibility profile, for which Full46 leaves fixedFunction on;
	// the other two use core, where it is off.
	const fallback_t fallbackCases[] = {
	    {RENDERER_CONTEXT_PROFILE_COMPATIBILITY, &renderBackendCaps_s::ubo, RENDERER_TIER_LEGACY_GL2_COMPAT,
	     "RendererCompatibilityGates self-test failed: missing UBO did not downgrade to legacy\n"},
	    {RENDERER_CONTEXT_PROFILE_COMPATIBILITY, &renderBackendCaps_s::mrt, RENDERER_TIER_LEGACY_GL2_COMPAT,
	     "RendererCompatibilityGates self-test failed: broken MRT did not downgrade to legacy\n"},
	    {RENDERER_CONTEXT_PROFILE_CORE, &renderBackendCaps_s::timerQuery, RENDERER_TIER_TOP_GL46,
	     "RendererCompatibilityGates self-test failed: missing timer query should disable timers without tier "
	     "downgrade\n"},
	    {RENDERER_CONTEXT_PROFILE_CORE, &renderBackendCaps_s::bufferStorage, RENDERER_TIER_GPU_DRIVEN_GL43,
	     "RendererCompatibilityGates self-test failed: missing buffer storage did not downgrade GL45/46 to GL43\n"},
	};
	for (const fallback_t &f : fallbackCases) {
		renderBackendCaps_s caps = Full46(f.profile);
		caps.*f.missing = false;
		if (RendererTier_BestSupported(caps) != f.expected) {
			common->Printf("%s", f.failure);
			passed = false;
		}
		fallbacks++;
	}

	rendererContextRequest_s ladder[24];
	const int count = RendererContextLadder_Build(ladder, 24, RENDERER_TIER_PREFERENCE_GL33, true, false);
	bool sawDebug = false;
	bool sawPlain = false;
	// Only the presence of both kinds is checked, not their order: a ladder with debug entries
	// alone would leave nothing to try when the driver refuses debug contexts.
	for (int i = 0; i < count; i++) {
		(ladder[i].debug ? sawDebug : sawPlain) = true;
	}
	if (!sawDebug || !sawPlain) {
		common->Printf("RendererCompatibilityGates self-test failed: rejected debug-context fallback was not "
		               "represented in the ladder\n");
		passed = false;
	}
	// The ladder check counts as one more fallback, so a pass reports fallbacks=5: four table rows
	// and this one.
	fallbacks++;

	// The last three rows follow the corridor switch as it is when the test starts.
	const bool corridor = R_CapsCVarInteger("r_forceAppleGL21InteractionCorridor") != 0;
	// 448 is 64 + 128 + 256, the three flags that the GL 2.1 corridor raises together. With the
	// switch on, vendors other than Apple must get them too and lose VBOs.
	const uint32_t otherFlags = corridor ? 448u : 0u;
	const bool otherVbo = !corridor;
	// The strings, version, profile and fixedFunction are inputs; flags, tier and the last three
	// fields are the results expected after the quirks.
	struct quirk_t {
		const char *vendor;
		const char *renderer;
		const char *version;
		int major, minor;
		rendererContextProfile_t profile;
		bool fixedFunction;
		uint32_t flags;
		rendererTier_t tier;
		bool timer, debug, vbo;
	};
	const rendererContextProfile_t compat = RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
	// The Apple 2.1 rows vary the renderer text, down to unknown and empty, because the corridor
	// depends on vendor and version alone. The Apple 4.1 core row must stay outside it and keep
	// its VBOs.
	const quirk_t quirkCases[] = {
	    {"velMorTest", "Missing UBO", "1.0", 4, 6, compat, true, 2, RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, 1},
	    {"velMorTest", "Broken MRT", "1.0", 4, 6, compat, true, 4, RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, 1},
	    {"velMorTest", "Missing Timer Query", "1.0", 4, 6, compat, true, 8, RENDERER_TIER_TOP_GL46, 0, 1, 1},
	    {"velMorTest", "Missing Buffer Storage", "1.0", 4, 6, compat, true, 16, RENDERER_TIER_GPU_DRIVEN_GL43, 1, 1,
	     1},
	    {"velMorTest", "Rejected Debug Context", "1.0", 4, 6, compat, true, 32, RENDERER_TIER_TOP_GL46, 1, 0, 1},
	    {"Apple", "Apple M4 Max", "2.1 Metal", 2, 1, compat, true, 448, RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, 0},
	    {"Apple", "Apple M5", "2.1 Metal", 2, 1, compat, true, 448, RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, 0},
	    {"Apple", "Apple M4 Max macOS 15.x", "OpenGL 2.1 Metal", 2, 1, compat, true, 448,
	     RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, 0},
	    {"Apple", "Apple M5 macOS 16 Tahoe", "OpenGL 2.1 Metal", 2, 1, compat, true, 448,
	     RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, 0},
	    {"Apple", "unknown", "2.1 Metal", 2, 1, compat, true, 448, RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, 0},
	    {"Apple", "", "2.1 Metal", 2, 1, compat, true, 448, RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, 0},
	    {"Apple", "Apple Silicon modern context", "4.1 Metal", 4, 1, RENDERER_CONTEXT_PROFILE_CORE, false, 0,
	     RENDERER_TIER_MODERN_GL41, 1, 1, 1},
	    {"Intel Inc.", "Intel(R) UHD Graphics 630", "2.1 INTEL-16.5.6", 2, 1, compat, true, otherFlags,
	     RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, otherVbo},
	    {"ATI Technologies Inc.", "AMD Radeon Pro 5300M OpenGL Engine", "2.1 ATI-6.4.5", 2, 1, compat, true,
	     otherFlags, RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, otherVbo},
	    {"NVIDIA Corporation", "NVIDIA GeForce GT 750M OpenGL Engine", "2.1 NVIDIA-14.0.32", 2, 1, compat, true,
	     otherFlags, RENDERER_TIER_LEGACY_GL2_COMPAT, 1, 1, otherVbo},
	};
	for (const quirk_t &q : quirkCases) {
		renderBackendCaps_s caps = Context(q.major, q.minor, q.profile);
		caps.fixedFunction = q.fixedFunction;
		// Even the 2.1 rows start with this rich set, so a timer, debug or VBO capability that
		// ends up false was cleared by the quirks and was not absent from the start.
		caps.debugContext = caps.vbo = caps.fbo = caps.mrt = caps.ubo = caps.vao = caps.instancing = true;
		caps.textureArray = caps.timerQuery = caps.sync = caps.mapBufferRange = caps.bufferStorage = true;
		caps.directStateAccess = caps.multiBind = caps.computeShader = caps.shaderStorageBuffer = true;
		caps.drawIndirect = caps.multiDrawIndirect = caps.textureView = caps.glSpirv = true;
		const rendererDriverInfo_s info = {q.vendor,       q.renderer,      q.version,         caps.majorVersion,
		                                   caps.minorVersion, caps.profile, caps.fixedFunction};
		RendererDriverQuirks_Apply(caps, info);
		const uint32_t flags = rg_driverQuirkReport.flags;
		const rendererTier_t tier = RendererTier_BestSupported(caps);
		// Only the listed flag bits must be present. Extra bits go unnoticed, and a row with flags
		// 0 is held by its tier and the three capabilities alone.
		if ((flags & q.flags) != q.flags || tier != q.tier || caps.timerQuery != q.timer ||
		    caps.debugContext != q.debug || caps.vbo != q.vbo) {
			common->Printf("RendererCompatibilityGates self-test failed: quirk '%s' selected %s flags=0x%x timer=%d "
			               "debug=%d vbo=%d\n",
			               q.renderer, RendererTier_Name(tier), flags, caps.timerQuery, caps.debugContext, caps.vbo);
			passed = false;
		}
		quirks++;
	}

	// No return lies between the save and this copy, so a failed test restores the report as well.
	std::memcpy(&rg_driverQuirkReport, &saved, sizeof(saved));
	if (passed) {
		common->Printf("RendererCompatibilityGates self-test passed (fallbacks=%d quirks=%d)\n", fallbacks, quirks);
	}
	return passed;
}
