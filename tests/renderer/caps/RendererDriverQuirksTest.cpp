// The driver-quirk rules, their report and the compatibility-gates self-test.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererCompatibilityGates.h"
#include "renderer/caps/RendererSelfTestCaps.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace rendererSelfTestCaps;

// Feeds invented driver texts and capability sets to the quirk rules and checks the flags, the
// lowered caps and the printed line. Modern builds a richly equipped context, Apply pairs it with
// three driver strings, and the result is read from the rules' last report. That report is shared,
// so a later application replaces what an earlier reference shows. The corridor switch is a
// console variable that tests set back to 0 when done. The later tests pass the resulting caps on
// to tier selection, the gates' self-test and the graphics info lines.
class RendererDriverQuirksTest : public LibTest {
protected:
	// A context with the whole modern feature set, as a driver would report it before the quirks.
	static renderBackendCaps_s Modern(int major, int minor, rendererContextProfile_t profile, bool fixedFunction) {
		renderBackendCaps_s c = Context(major, minor, profile);
		c.fixedFunction = fixedFunction;
		// The ARB program flags follow fixed function, so a core context built with false has
		// neither.
		c.arbVertexProgram = c.arbFragmentProgram = fixedFunction;
		c.pbo = c.timerQuery = c.debugContext = true;
		AddBaseline(c);
		AddGpu(c);
		AddLowOverhead(c);
		c.glSpirv = true;
		// Eight targets give the MRT quirk something to lower; its test expects 1 afterwards.
		c.maxDrawBuffers = c.maxColorAttachments = 8;
		return c;
	}

	// Describes the driver by the caps' own version, profile and fixed-function flag, read before
	// the rules change the caps. Caps are edited in place, so a caller that wants a fresh start
	// must rebuild them first.
	const rendererDriverQuirkReport_s &Apply(renderBackendCaps_s &caps, const char *vendor, const char *renderer,
	                                         const char *version) {
		const rendererDriverInfo_s info = {vendor,       renderer,          version,          caps.majorVersion,
		                                   caps.minorVersion, caps.profile, caps.fixedFunction};
		// Leaves only this application's text in the output, which lets tests compare the whole of
		// it.
		Common().prints.clear();
		RendererDriverQuirks_Apply(caps, info);
		return *RendererDriverQuirks_LastReport();
	}

	ScopedConsoleSystems console;
};

TEST_F(RendererDriverQuirksTest, GdiGenericIsHeldToTheLegacyRenderer) {
	// The caps claim 4.6 with each feature group on, so the legacy tier found below can come only
	// from the rule that matched the texts.
	renderBackendCaps_s caps = Modern(4, 6, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	const rendererDriverQuirkReport_s &r = Apply(caps, "Microsoft Corporation", "GDI Generic", "1.1.0");
	EXPECT_EQ(r.flags, RENDERER_QUIRK_FORCE_LEGACY);
	EXPECT_EQ(r.ruleCount, 1);
	EXPECT_TRUE(r.changedCaps);
	EXPECT_STREQ(r.summary, "Microsoft software OpenGL path is limited to the legacy compatibility renderer");
	// The features beyond the legacy renderer are cleared, while VBO and timer queries survive.
	EXPECT_FALSE(caps.ubo || caps.mrt || caps.computeShader || caps.glSpirv);
	EXPECT_TRUE(caps.vbo && caps.timerQuery);
	EXPECT_EQ(RendererTier_Select(caps, RENDERER_TIER_PREFERENCE_AUTO), RENDERER_TIER_LEGACY_GL2_COMPAT);
	EXPECT_EQ(Common().Output(),
	          "Renderer driver quirks: applied rules=1 flags=forceLegacy summary='Microsoft software OpenGL path is "
	          "limited to the legacy compatibility renderer' selectedContext=4.6 compatibility fixedFunction=1 "
	          "VBO:1->1 PBO:1->1 simpleInteraction=0 ARB2:1->1\n");
}

TEST_F(RendererDriverQuirksTest, AppleGl21TakesTheCorridor) {
	for (const char *version : {"2.1 Metal", "OpenGL 2.1 Metal", "2.1"}) {
		renderBackendCaps_s caps = Modern(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
		const rendererDriverQuirkReport_s &r = Apply(caps, "Apple", "Apple M4 Max", version);
		// 448 is 64 + 128 + 256: the seventh, eighth and ninth flags, which print as disableVBO,
		// preferSimpleInteraction and disableARB2Interactions.
		EXPECT_EQ(r.flags, 448u) << version;
		EXPECT_EQ(r.ruleCount, 1) << version;
		EXPECT_FALSE(caps.vbo);
		EXPECT_TRUE(r.changedCaps);
		EXPECT_NE(Common().Output().find("flags=disableVBO,preferSimpleInteraction,disableARB2Interactions"),
		          std::string::npos)
		    << Common().Output();
		// Only VBO is taken out of the caps. The ARB2 flag leaves the capability as it was, so the
		// line shows VBO:1->0 beside ARB2:1->1.
		EXPECT_NE(Common().Output().find("VBO:1->0 PBO:1->1 simpleInteraction=1 ARB2:1->1"), std::string::npos);
	}
	// The vendor is the whole word, ignoring case; "Apple Inc." is not Apple.
	renderBackendCaps_s caps = Modern(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	EXPECT_EQ(Apply(caps, "APPLE", "x", "2.1 Metal").flags, 448u);
	// Rebuilt because the match above cleared VBO in the same caps.
	caps = Modern(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	EXPECT_EQ(Apply(caps, "Apple Inc.", "x", "2.1 Metal").flags, 0u);
	// The text decides where it has a number with a point: "2.10" and "12.1" are not 2.1.
	caps = Modern(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	caps.majorVersion = 3; // not the 2.1 shape by numbers either
	EXPECT_EQ(Apply(caps, "Apple", "x", "2.10 Metal").flags, 0u);
	EXPECT_EQ(Apply(caps, "Apple", "x", "12.1").flags, 0u);
	// Without a usable text the numbers decide.
	rendererDriverInfo_s info = {"Apple", "x", "Metal", 2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true};
	caps = Modern(3, 3, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	RendererDriverQuirks_Apply(caps, info);
	EXPECT_EQ(RendererDriverQuirks_LastReport()->flags, 448u);
	// A null version is treated like text without a number: the 2.1 in the numeric fields still
	// matches.
	info.version = nullptr;
	RendererDriverQuirks_Apply(caps, info);
	EXPECT_EQ(RendererDriverQuirks_LastReport()->flags, 448u);
}

TEST_F(RendererDriverQuirksTest, OtherGl21VendorsGetTheCorridorOnlyWithTheSwitch) {
	renderBackendCaps_s caps = Modern(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	const rendererDriverQuirkReport_s &r = Apply(caps, "Intel Inc.", "Intel(R) UHD Graphics 630", "2.1 INTEL-16.5.6");
	EXPECT_EQ(r.flags, 0u);
	EXPECT_EQ(r.ruleCount, 0);
	EXPECT_FALSE(r.changedCaps);
	EXPECT_STREQ(r.summary, "none");
	EXPECT_TRUE(caps.vbo);
	// No rule ran, yet the near miss is printed with all three driver strings, so that a log shows
	// why the corridor stayed off.
	EXPECT_EQ(Common().Output(),
	          "Renderer driver quirks: OpenGL 2.1 compatibility shape seen but the Apple GL 2.1 corridor was not "
	          "applied; GL_VENDOR='Intel Inc.' GL_RENDERER='Intel(R) UHD Graphics 630' GL_VERSION='2.1 "
	          "INTEL-16.5.6'\n");

	// The switch takes the vendor out of the decision; the same Intel texts now get the full
	// corridor.
	cvarSystem->SetCVarInteger("r_forceAppleGL21InteractionCorridor", 1);
	caps = Modern(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	EXPECT_EQ(Apply(caps, "Intel Inc.", "Intel(R) UHD Graphics 630", "2.1 INTEL-16.5.6").flags, 448u);
	EXPECT_FALSE(caps.vbo);

	// Null strings print as empty text.
	cvarSystem->SetCVarInteger("r_forceAppleGL21InteractionCorridor", 0);
	caps = Modern(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	// With no version text the 2.1 shape comes from the numbers in the caps, so the note is still
	// printed.
	Apply(caps, nullptr, nullptr, nullptr);
	EXPECT_NE(Common().Output().find("GL_VENDOR='' GL_RENDERER='' GL_VERSION=''"), std::string::npos);
}

TEST_F(RendererDriverQuirksTest, AppleModernCoreContextHasNoQuirk) {
	renderBackendCaps_s caps = Modern(4, 1, RENDERER_CONTEXT_PROFILE_CORE, false);
	const rendererDriverQuirkReport_s &r = Apply(caps, "Apple", "Apple Silicon modern context", "4.1 Metal");
	EXPECT_EQ(r.flags, 0u);
	EXPECT_EQ(r.ruleCount, 0);
	// A 4.1 core context isn't the 2.1 shape either, so not even the near-miss note appears.
	EXPECT_EQ(Common().Output(), "");
	// The caps carry the GPU-driven and low-overhead groups as well, but the 4.1 version holds the
	// tier at GL 4.1.
	EXPECT_EQ(RendererTier_BestSupported(caps), RENDERER_TIER_MODERN_GL41);
}

TEST_F(RendererDriverQuirksTest, SummariesJoinAndStayWithinTheirField) {
	cvarSystem->SetCVarInteger("r_forceAppleGL21InteractionCorridor", 1);
	renderBackendCaps_s caps = Modern(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	const rendererDriverQuirkReport_s &r = Apply(caps, "Microsoft", "GDI Generic OpenGL-D3D", "2.1");
	// The renderer text matches both Microsoft rules, and the switch adds the corridor as the
	// third.
	EXPECT_EQ(r.ruleCount, 3);
	// Flags merge by bit: 1 for the legacy limit and 448 for the corridor. The second Microsoft
	// rule brings no bit beyond these.
	EXPECT_EQ(r.flags, 1u | 448u);
	const std::string summary = r.summary;
	// The joined text is longer than its field and is cut at 255 characters plus the terminator,
	// inside the third summary.
	EXPECT_EQ(summary.size(), 255u);
	EXPECT_EQ(summary.rfind("Microsoft software OpenGL path is limited to the legacy compatibility renderer; Microsoft "
	                        "OpenGL-D3D translation path",
	                        0),
	          0u);
	EXPECT_NE(summary.find("; Apple OpenGL 2.1"), std::string::npos);
	cvarSystem->SetCVarInteger("r_forceAppleGL21InteractionCorridor", 0);
}

TEST_F(RendererDriverQuirksTest, FlagsFormatByBitNames) {
	char text[128];
	RendererDriverQuirks_FormatFlags(0, text);
	EXPECT_STREQ(text, "none");
	RendererDriverQuirks_FormatFlags(RENDERER_QUIRK_DISABLE_MRT | RENDERER_QUIRK_DISABLE_PERSISTENT_UPLOADS, text);
	EXPECT_STREQ(text, "disableMRT,disablePersistentUploads");
	RendererDriverQuirks_FormatFlags(0xffffffffu, text);
	// Cut inside the ninth name at the 128-character field.
	EXPECT_STREQ(text, "forceLegacy,disableUBO,disableMRT,disableTimerQuery,disableBufferStorage,rejectDebugContext,"
	                   "disableVBO,preferSimpleInteraction,");
	// 127 characters and the terminator fill the array exactly.
	EXPECT_EQ(std::strlen(text), 127u);
	// A set bit without a name gives empty text; the word none is kept for a value of zero.
	RendererDriverQuirks_FormatFlags(1u << 12, text);
	EXPECT_STREQ(text, "");
}

TEST_F(RendererDriverQuirksTest, MrtQuirkLowersTheColourTargetLimits) {
	renderBackendCaps_s caps = Modern(4, 6, RENDERER_CONTEXT_PROFILE_CORE, false);
	Apply(caps, "velMorTest", "Broken MRT", "");
	EXPECT_FALSE(caps.mrt);
	// The limits drop from 8 to 1 along with the flag, so code that looks only at the numbers also
	// stays with a single target.
	EXPECT_EQ(caps.maxDrawBuffers, 1);
	EXPECT_EQ(caps.maxColorAttachments, 1);
}

TEST_F(RendererDriverQuirksTest, GatesSelfTestPassesEitherWayOfTheSwitchAndKeepsTheLiveReport) {
	renderBackendCaps_s caps = Modern(4, 6, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, true);
	Apply(caps, "Microsoft", "GDI Generic", "");
	rendererDriverQuirkReport_s live;
	// A copy is needed, since the pointer leads to the live report and comparing that with itself
	// would prove nothing.
	std::memcpy(&live, RendererDriverQuirks_LastReport(), sizeof(live));
	// The switch changes which devices get the corridor, so the self-test has to pass in both
	// positions with the same counts.
	for (int corridor : {0, 1}) {
		cvarSystem->SetCVarInteger("r_forceAppleGL21InteractionCorridor", corridor);
		Common().prints.clear();
		EXPECT_TRUE(RendererCompatibilityGates_RunSelfTest()) << Common().Output();
		const std::string out = Common().Output();
		EXPECT_NE(out.find("RendererCompatibilityGates self-test passed (fallbacks=5 quirks=15)\n"), std::string::npos);
		EXPECT_EQ(out.find("failed"), std::string::npos) << out;
		// Compares the whole record, so the self-test's own synthetic drivers must leave no trace
		// in flags, counts or summary.
		EXPECT_EQ(std::memcmp(&live, RendererDriverQuirks_LastReport(), sizeof(live)), 0);
	}
	cvarSystem->SetCVarInteger("r_forceAppleGL21InteractionCorridor", 0);
}

TEST_F(RendererDriverQuirksTest, GfxInfoLinesReportTheQuirksAndGates) {
	renderBackendCaps_s caps = Modern(4, 6, RENDERER_CONTEXT_PROFILE_CORE, false);
	Apply(caps, "velMorTest", "Missing Timer Query", "");
	const rendererTier_t tier = RendererTier_Select(caps, RENDERER_TIER_PREFERENCE_GL43);
	const renderFeatureSet_s set = RendererFeatureSet_Build(caps, tier);
	// Debug is requested in the first call but absent from the caps, which gives debugFallback=1.
	// The second call doesn't request it and gets 0 from the same caps.
	caps.debugContext = false;
	Common().prints.clear();
	RendererCompatibilityGates_PrintGfxInfoFor(caps, tier, set, true, RENDERER_TIER_PREFERENCE_GL43);
	// The bufferStorage field shows what the caps hold, while lowOverhead is 0 because the GL 4.3
	// feature set leaves it out.
	EXPECT_EQ(Common().Output(),
	          "Renderer driver quirks: rules=1 flags=disableTimerQuery changedCaps=1 summary='synthetic timer-query "
	          "fallback'\n"
	          "Renderer compatibility gates: selected=GpuDrivenGL43 baseline=1 VBO=1 PBO=1 UBO=1 MRT=1 timerQuery=0 "
	          "bufferStorage=1 lowOverhead=0 debugFallback=1 forcedTierSupported=1\n");
	Common().prints.clear();
	// The selected GL 4.6 tier isn't the requested GL 3.3, so forcedTierSupported reads 0.
	RendererCompatibilityGates_PrintGfxInfoFor(caps, RENDERER_TIER_TOP_GL46, RendererFeatureSet_Build(caps, 6), false,
	                                           RENDERER_TIER_PREFERENCE_GL33);
	EXPECT_NE(Common().Output().find("selected=TopGL46 baseline=1 VBO=1 PBO=1 UBO=1 MRT=1 timerQuery=0 "
	                                 "bufferStorage=1 lowOverhead=1 debugFallback=0 forcedTierSupported=0\n"),
	          std::string::npos)
	    << Common().Output();
}

} // namespace

namespace {

// The graphics report's forms read the live device record and the tier preference.
TEST_F(RendererDriverQuirksTest, GfxInfoFormsReadTheDeviceRecord) {
	// This fixture doesn't save the device record, so the test keeps its own copy.
	const glDeviceConfig_s saved = glConfig;
	glConfig.backendCaps = Modern(4, 6, RENDERER_CONTEXT_PROFILE_CORE, false);
	glConfig.backendCaps.debugContext = false;
	glConfig.tier = RENDERER_TIER_TOP_GL46;
	glConfig.featureSet = RendererFeatureSet_Build(glConfig.backendCaps, glConfig.tier);
	glConfig.featureSet.legacyBridge = true;
	glConfig.contextRequest.debug = true;
	glConfig.arb2PathEnabled = true;
	// The request differs from the tier in the record on purpose. The device could run GL 4.3, yet
	// the forced tier reads as unsupported because another one was selected.
	cvarSystem->SetCVarString("r_glTier", "gl43");
	Common().prints.clear();
	RendererCompatibilityGates_PrintGfxInfo();
	RendererTierContract_PrintGfxInfo();
	// Restored before the first expectation, so a failing check can't leave the altered record
	// behind.
	glConfig = saved;
	const std::string out = Common().Output();
	EXPECT_NE(out.find("Renderer compatibility gates: selected=TopGL46 baseline=1 VBO=1 PBO=1 UBO=1 MRT=1 "
	                   "timerQuery=1 bufferStorage=1 lowOverhead=1 debugFallback=1 forcedTierSupported=0\n"),
	          std::string::npos)
	    << out;
	// The selected tier is complete, so selectedReady is 1; degraded and missing=requested-tier
	// come only from the unmet request.
	EXPECT_NE(out.find("Renderer tier contract: requested=gl43 selected=TopGL46 contract=top-gl46-experimental "
	                   "selectedReady=1 requestedReady=0 degraded=1 failClosed=1 rollback=1 legacy=0 baseline=1 gl41=1 "
	                   "gpuDriven=1 lowOverhead=1 top=1 cpuWorkload=1 gpuWorkload=1 noCompute=0 "
	                   "missing=requested-tier\n"),
	          std::string::npos)
	    << out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
