// The tier bootstrap, the default promotion of the modern visible path and the safety report.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/caps/RendererSelfTestCaps.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace rendererSelfTestCaps;

// Runs the renderer bootstrap against a made-up GL 4.6 device record and checks the tier it picks,
// its promotion decision and its safety report, mostly through printed text. The fixture puts the
// guarded variables back to their defaults, saves the device record and shuts the bootstrap down
// after each test. BringUp stops just short of promotion, so a test adds evidence and the opt-in
// and then watches one change flip the answer. Output gathers in Common(), so a test clears it
// before the part it compares.
const char fullEvidence[] = "phase8=complete;warnings=0;visual=pass;gameplay=pass;renderdoc=pass;perf=arb2-or-better;"
                            "presentation=pass;rollback=pass;debug=off";

// The guarded variables at their defaults, which the registry declares; here they are set by name.
void SetDefaults() {
	cvarSystem->SetCVarString("r_glTier", "auto");
	cvarSystem->SetCVarString("r_renderer", "best");
	// The cvar system keeps a value that differs only in case unless the variable is case-sensitive.
	cvarSystem->SetCVarString("r_rendererPromotionEvidence", "", CVAR_CASE_SENSITIVE);
	cvarSystem->SetCVarInteger("r_rendererModernAutoPromote", 0);
	cvarSystem->SetCVarInteger("r_rendererModernQuality", 1);
	cvarSystem->SetCVarInteger("r_pbrMaterials", 1);
}

// The caps of a GL 4.6 core context with the baseline, GPU-driven and low-overhead groups. PBO and
// bindless stay off, which is why the bring-up summary below reads PBO:0 and bindless:0.
renderBackendCaps_s Top46() {
	renderBackendCaps_s c = Context(4, 6, RENDERER_CONTEXT_PROFILE_CORE);
	AddBaseline(c);
	AddGpu(c);
	AddLowOverhead(c);
	c.glSpirv = true;
	return c;
}

class RendererBootstrapTest : public LibTest {
protected:
	// Members are constructed before SetUp runs, so the console systems stand before SetDefaults
	// reaches for cvarSystem.
	void SetUp() override {
		SetDefaults();
		// The quirk report is a global; zeroing it keeps rules applied by an earlier test out of
		// this one.
		std::memset(&rg_driverQuirkReport, 0, sizeof(rg_driverQuirkReport));
		savedDevice = glConfig;
	}
	void TearDown() override {
		RendererBootstrap_Shutdown();
		glConfig = savedDevice;
	}

	// A bring-up that ends with everything the promotion asks for but the evidence and the opt-in.
	// As the device bring-up does, the device record holds the caps before the bootstrap starts.
	void BringUp() {
		// The order matters: caps first, then the tier and feature set, then the executor flag,
		// and last the bridge. Evidence stays empty and auto-promotion stays 0, so this alone
		// never promotes.
		glConfig.backendCaps = Top46();
		RendererBootstrap_BeginOpenGL(glConfig.backendCaps, "auto");
		RendererBootstrap_SetModernExecutorAvailable(true);
		RendererBootstrap_FinalizeLegacyBridge(true);
	}

	ScopedConsoleSystems console;
	glDeviceConfig_s savedDevice;
};

// No bring-up has run when the first half starts, so no ARB2 bridge exists to fall back to. The
// safety report therefore lists rollback as its one issue although the variables are at their
// defaults. After BringUp the same variables pass.
TEST_F(RendererBootstrapTest, TheSelfTestsPassAndSafetyFailsWithoutABridge) {
	EXPECT_TRUE(RendererDefaultPromotion_RunSelfTest());
	EXPECT_FALSE(RendererDefaultSafety_RunSelfTest());
	const std::string out = Common().Output();
	// Position 0 means that nothing was printed ahead of the promotion self-test's own line.
	EXPECT_EQ(out.find("RendererDefaultPromotion self-test passed (cases=8)\n"), 0u) << out;
	EXPECT_NE(out.find("Renderer default safety: conservative=0 renderer=best glTier=auto executor=0 submit=0 "
	                   "autoPromote=0 promotionEvidence=0 visible=0 modernQuality=1 pbr=1 probes=0"),
	          std::string::npos)
	    << out;
	EXPECT_NE(out.find(" rollback=missing issues=rollback\n"
	                   "RendererDefaultSafety self-test failed: non-conservative defaults (rollback)\n"),
	          std::string::npos)
	    << out;
	BringUp();
	// Cleared so that the search below can't be satisfied by text from the failed run.
	Common().prints.clear();
	EXPECT_TRUE(RendererDefaultSafety_RunSelfTest());
	EXPECT_NE(Common().Output().find("rollback=available issues=none\nRendererDefaultSafety self-test passed\n"),
	          std::string::npos)
	    << Common().Output();
}

TEST_F(RendererBootstrapTest, SafetyNamesEveryGuardedVariableAwayFromItsValue) {
	// The bridge has to be up, or rollback would stand in front of each name in the issue list and
	// break the exact comparisons.
	BringUp();
	const struct {
		const char *name;
		int expected;
	} guarded[] = {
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
	kaStr text;
	kaStr issues;
	// An assertion, since a report that is already unhappy would make each pass of the loop blame
	// the wrong variable.
	ASSERT_TRUE(RendererDefaultSafety_Build(text, issues)) << text.c_str();
	for (const auto &g : guarded) {
		// Picks a value that differs from the expected one: a variable guarded at 0 is set to 3,
		// one guarded at 1 is set to 0.
		cvarSystem->SetCVarInteger(g.name, g.expected == 0 ? 3 : 0);
		EXPECT_FALSE(RendererDefaultSafety_Build(text, issues)) << g.name;
		// The whole list must equal the one name, so a variable left changed by the previous pass
		// would show up here. That is why each pass ends by restoring its value.
		EXPECT_STREQ(issues.c_str(), g.name);
		cvarSystem->SetCVarInteger(g.name, g.expected);
	}
	// The texts: an explicit renderer other than best or arb2, a forced tier, any evidence.
	const struct {
		const char *name;
		const char *value;
		// The expected issue list; empty text means that the value still counts as conservative.
		// An empty r_renderer passes, an empty r_glTier does not.
		const char *issue;
	} texts[] = {{"r_renderer", "ARB2", ""},         {"r_renderer", "", ""},
	             {"r_renderer", "modern", "r_renderer"}, {"r_glTier", "gl45", "r_glTier"},
	             {"r_glTier", "AUTO", ""},           {"r_glTier", "", "r_glTier"},
	             {"r_rendererPromotionEvidence", "x", "r_rendererPromotionEvidence"}};
	for (const auto &t : texts) {
		// Each row starts from the defaults, so r_renderer=modern from one row does not add its
		// name to the next row's list.
		SetDefaults();
		cvarSystem->SetCVarString(t.name, t.value);
		EXPECT_EQ(RendererDefaultSafety_Build(text, issues), t.issue[0] == '\0') << t.name << "=" << t.value;
		EXPECT_STREQ(issues.c_str(), t.issue) << t.name << "=" << t.value;
	}
	SetDefaults();
	cvarSystem->SetCVarInteger("r_rendererSharedFaultInject", 2);
	cvarSystem->SetCVarInteger("r_rendererShaderReload", 1);
	// Shutting down takes the bridge away. Rollback then leads the comma-separated list and the
	// two changed variables follow it.
	RendererBootstrap_Shutdown();
	EXPECT_FALSE(RendererDefaultSafety_Build(text, issues));
	EXPECT_STREQ(issues.c_str(), "rollback,r_rendererSharedFaultInject,r_rendererShaderReload");
	// The fault-injection switch is guarded but has no place in the text.
	EXPECT_EQ(std::string(text.c_str()).find("sharedFaultInject="), std::string::npos);
	EXPECT_NE(std::string(text.c_str()).find("sharedDeform=0 vkShadowFallbackTest=0"), std::string::npos);
}

// A token counts only as a whole word. It may begin or end at the text's edge, a semicolon, comma,
// blank or tab, but not at a colon. Case matters, so WARNINGS=0 is no match, and warnings=01 fails
// because the character after the token is a digit. Null text and an empty token both give false.
TEST_F(RendererBootstrapTest, EvidenceTokensStandBetweenSeparators) {
	const struct {
		const char *text;
		const char *token;
		bool present;
	} cases[] = {
	    {"warnings=0", "warnings=0", true},
	    {"xwarnings=0;visual=pass", "warnings=0", false},
	    {"warnings=01", "warnings=0", false},
	    {"warnings=0 visual=pass", "warnings=0", true},
	    {"warnings=0 visual=pass", "visual=pass", true},
	    {"a,warnings=0\tb", "warnings=0", true},
	    {"xwarnings=0;warnings=0", "warnings=0", true}, // the second occurrence counts
	    {"WARNINGS=0", "warnings=0", false},
	    {"warnings=0:", "warnings=0", false},
	    {"", "warnings=0", false},
	    {"warnings=0", "", false},
	    {nullptr, "warnings=0", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(RendererDefaultPromotion_HasEvidenceToken(c.text, c.token), c.present)
		    << (c.text ? c.text : "(null)") << " / " << c.token;
	}
}

TEST_F(RendererBootstrapTest, PromotionFollowsTheRendererTextAndTheMissingList) {
	rendererPromotionInputs_s in{};
	in.tier = RENDERER_TIER_TOP_GL46;
	// The feature-set gates the promotion asks for; together with the bridge, the executor and the
	// opt-in they leave only the renderer text and the evidence to decide.
	in.featureSet.modern = in.featureSet.shaderLibrary = in.featureSet.scenePackets = in.featureSet.renderGraph = true;
	in.legacyBridge = in.modernExecutor = in.autoPromote = true;
	in.evidence = fullEvidence;
	rendererDefaultPromotion_s p;
	// The cast is needed because the braced list must deduce one element type, and a bare nullptr
	// is not a const char pointer. Null and empty text allow promotion just as best does, in
	// either case.
	for (const char *renderer : {"BEST", "best", "", static_cast<const char *>(nullptr)}) {
		in.renderer = renderer;
		RendererDefaultPromotion_Evaluate(in, p);
		EXPECT_TRUE(p.active) << (renderer ? renderer : "(null)");
		EXPECT_STREQ(p.evidenceMissing, "none");
	}
	// The blank separates two words, so visual=pass is found. The perf clause has an x in front of
	// it and stays in the missing list, which follows a fixed order and not that of the text.
	in.evidence = "visual=pass xperf=arb2-or-better";
	RendererDefaultPromotion_Evaluate(in, p);
	EXPECT_STREQ(p.evidenceMissing, "phase8,warnings,gameplay,renderdoc,perf,presentation,rollback,debug");
	EXPECT_TRUE(p.visual && p.evidence);
	EXPECT_FALSE(p.eligible);
	// The evidence is still incomplete from the step above, so this also shows that a missing
	// executor is reported ahead of missing evidence.
	in.modernExecutor = false;
	RendererDefaultPromotion_Evaluate(in, p);
	EXPECT_STREQ(p.reason, "modern-executor-unavailable");
	in.modernExecutor = true;
	// The executor is back, so the tier is the obstacle named here, again ahead of the incomplete
	// evidence.
	in.tier = RENDERER_TIER_LEGACY_GL2_COMPAT;
	RendererDefaultPromotion_Evaluate(in, p);
	EXPECT_STREQ(p.reason, "selected-tier-not-modern");
}

TEST_F(RendererBootstrapTest, BringUpSummaryAndTheModernTierWarning) {
	glConfig.backendCaps = Top46();
	RendererBootstrap_BeginOpenGL(glConfig.backendCaps, "GL45");
	// The pointer is read again after a second bring-up and after shutdown, so the state has to
	// stay at one address for the whole test.
	const rendererBootstrapState_s *s = RendererBootstrap_GetState();
	EXPECT_EQ(s->preference, RENDERER_TIER_PREFERENCE_GL45);
	// The device could carry the GL 4.6 tier, but the forced preference holds it to GL 4.5. The
	// same preference blocks promotion, whose reason is r-gl-tier-not-auto.
	EXPECT_EQ(s->tier, RENDERER_TIER_LOW_OVERHEAD_GL45);
	EXPECT_TRUE(s->featureSet.lowOverhead);
	// The bridge joins the feature set only when FinalizeLegacyBridge runs, so it must still be
	// absent here.
	EXPECT_FALSE(s->featureSet.legacyBridge || s->modernExecutor);
	EXPECT_STREQ(s->promotion.reason, "r-gl-tier-not-auto");
	Common().prints.clear();
	RendererBootstrap_FinalizeLegacyBridge(true);
	EXPECT_TRUE(s->featureSet.legacyBridge && s->legacyBridge);
	EXPECT_EQ(Common().Output(),
	          "Renderer bootstrap: selected=LowOverheadGL45 requested=gl45 bridge=ARB2 modernExecutor=no "
	          "defaultVisible=ARB2 reason=r-gl-tier-not-auto caps={GL 4.6 core, VBO:1 PBO:0 UBO:1 VAO:1 MRT:1 FBO:1 "
	          "instancing:1 map_range:1 sync:1 compute:1 SSBO:1 indirect:1 MDI:1 buffer_storage:1 DSA:1 multi_bind:1 "
	          "texture_view:1 gl_spirv:1 bindless:0}\n"
	          "Renderer bootstrap: modern tier is available, but execution is currently routed through the ARB2 "
	          "compatibility bridge\n");

	BringUp();
	cvarSystem->SetCVarString("r_rendererPromotionEvidence", fullEvidence);
	cvarSystem->SetCVarInteger("r_rendererModernAutoPromote", 1);
	// The summary made during BringUp had neither evidence nor opt-in. Calling the setter again
	// after the variables change gives a summary that includes them.
	RendererBootstrap_SetModernExecutorAvailable(true);
	EXPECT_NE(std::string(s->summary).find("modernExecutor=yes defaultVisible=modern reason=auto-promoted caps={GL 4.6"),
	          std::string::npos)
	    << s->summary;
	Common().prints.clear();
	// Promotion is active while the safety line says conservative=0: the evidence and the opt-in
	// that allow promotion are themselves guarded variables away from their defaults.
	RendererBootstrap_PrintGfxInfo();
	EXPECT_NE(Common().Output().find(
	              "Renderer default promotion: cvar=1 manualVisible=0 active=1 eligible=1 autoTier=1 rendererAllows=1 "
	              "modernTier=1 gates=1 executor=1 legacyEscape=1 evidence=1 evidenceReady=1 evidenceMissing=none "
	              "visual=1 gameplay=1 renderdoc=1 perf=1 presentation=1 rollback=1 warnings=1 debugClean=1 "
	              "reason=auto-promoted\nRenderer default safety: conservative=0 "),
	          std::string::npos)
	    << Common().Output();

	RendererBootstrap_Shutdown();
	EXPECT_EQ(s->tier, RENDERER_TIER_NULL);
	EXPECT_STREQ(s->summary, "");
}

TEST_F(RendererBootstrapTest, AutoPromotionIsCachedOnlyWhileItsWholeInputsRepeat) {
	BringUp();
	cvarSystem->SetCVarString("r_rendererPromotionEvidence", fullEvidence);
	cvarSystem->SetCVarInteger("r_rendererModernAutoPromote", 1);
	// The first query works out an answer. The later ones must give a new answer whenever an input
	// changes and may reuse the old one only when all of them repeat.
	EXPECT_TRUE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	// A case-only change is a change.
	std::string upper = fullEvidence;
	for (char &c : upper) {
		// The cast to unsigned char is required, since toupper is undefined for negative values
		// other than EOF.
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	}
	// This reaches the variable only because SetDefaults marked it case-sensitive; otherwise the
	// old value would stay and the query would still say true. Evidence tokens are matched by
	// case, so the upper-case text proves nothing.
	cvarSystem->SetCVarString("r_rendererPromotionEvidence", upper.c_str());
	EXPECT_FALSE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	cvarSystem->SetCVarString("r_rendererPromotionEvidence", fullEvidence);
	EXPECT_TRUE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	cvarSystem->SetCVarString("r_renderer", "BEST");
	EXPECT_TRUE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	// A renderer of arb2 is conservative for the safety report, yet it rules promotion out.
	cvarSystem->SetCVarString("r_renderer", "arb2");
	EXPECT_FALSE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	cvarSystem->SetCVarString("r_renderer", "best");

	// Texts longer than the cached copies: two that share the kept 255 characters still differ.
	const std::string pad(300, 'x');
	// The evidence starts at index 301, behind 300 padding characters and a semicolon, so a copy
	// cut at 255 characters holds padding only.
	const std::string longReady = pad + ";" + fullEvidence;
	std::string longMissing = longReady;
	// Same length and same first 255 characters, but the phase8 clause is gone. Comparing only the
	// kept copies would return the previous true.
	longMissing.replace(longMissing.find("phase8"), 6, "phase9");
	cvarSystem->SetCVarString("r_rendererPromotionEvidence", longReady.c_str());
	EXPECT_TRUE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	cvarSystem->SetCVarString("r_rendererPromotionEvidence", longMissing.c_str());
	EXPECT_FALSE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	// 104 characters that begin with best but are not equal to it, so the trailing blanks alone
	// must refuse promotion.
	const std::string longRenderer = "best" + std::string(100, ' ');
	cvarSystem->SetCVarString("r_rendererPromotionEvidence", fullEvidence);
	// Brings the answer back to true, so that the false after the next change can't be a leftover.
	EXPECT_TRUE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	cvarSystem->SetCVarString("r_renderer", longRenderer.c_str());
	EXPECT_FALSE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	cvarSystem->SetCVarString("r_renderer", (std::string(70, 'b')).c_str());
	EXPECT_FALSE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	cvarSystem->SetCVarString("r_renderer", "best");
	EXPECT_TRUE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	cvarSystem->SetCVarInteger("r_rendererModernAutoPromote", 0);
	EXPECT_FALSE(RendererBootstrap_ShouldAutoPromoteModernVisible());
}

// A measurement that arrives or changes is a change of the query's inputs, even with every
// variable as it was.
TEST_F(RendererBootstrapTest, AutoPromotionFollowsAChangedMeasurement) {
	BringUp();
	// Each clause but perf is given, so the measurement alone decides; from here on no variable
	// changes between the queries.
	cvarSystem->SetCVarString("r_rendererPromotionEvidence",
	                          "phase8=complete;warnings=0;visual=pass;gameplay=pass;renderdoc=pass;presentation=pass;"
	                          "rollback=pass;debug=off");
	cvarSystem->SetCVarInteger("r_rendererModernAutoPromote", 1);
	RendererDefaultPromotion_SetMeasuredPerf(RENDERER_PATH_UNMEASURED);
	EXPECT_FALSE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	RendererDefaultPromotion_SetMeasuredPerf(RENDERER_PATH_WITHIN);
	EXPECT_TRUE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	RendererDefaultPromotion_SetMeasuredPerf(RENDERER_PATH_SLOWER);
	EXPECT_FALSE(RendererBootstrap_ShouldAutoPromoteModernVisible());
	// The measured verdict is not one of the variables SetDefaults resets, so it is put back by
	// hand for the tests that follow.
	RendererDefaultPromotion_SetMeasuredPerf(RENDERER_PATH_UNMEASURED);
}

// The six commands run through the renderer's self-test table, which warns only on a failure.
TEST_F(RendererBootstrapTest, CommandsWarnOnlyWhenTheirTestFails) {
	auto run = [](const char *command) {
		kaCmdArgs args;
		args.TokenizeString(command, false);
		R_RunSelfTest_f(args);
	};
	// These five need no bring-up, so they run first, while the warning list must stay empty.
	for (const char *command : {"rendererTierSelfTest", "rendererTierContractSelfTest",
	                            "rendererContextLadderSelfTest", "rendererCompatibilityGatesSelfTest",
	                            "rendererDefaultPromotionSelfTest"}) {
		run(command);
	}
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	const std::string out = Common().Output();
	EXPECT_EQ(out.find("not available"), std::string::npos) << out;
	for (const char *line : {"RendererTierSelect self-test passed (12 cases)\n",
	                         "RendererTierContract self-test passed (8 cases)\n",
	                         "RendererContextLadder self-test passed (5 cases)\n",
	                         "RendererCompatibilityGates self-test passed (fallbacks=5 quirks=15)\n",
	                         "RendererDefaultPromotion self-test passed (cases=8)\n"}) {
		EXPECT_NE(out.find(line), std::string::npos) << line;
	}
	// Without a bridge the rollback issue makes this test fail, which gives exactly one warning.
	run("rendererDefaultSafetySelfTest");
	EXPECT_TRUE(Common().Warned("Renderer default safety self-test failed")) << Common().WarningLines();
	EXPECT_EQ(Common().warnings.size(), 1u);
	BringUp();
	run("rendererDefaultSafetySelfTest");
	// Warnings are not cleared in between, so a count still at 1 means that the passing run added
	// none.
	EXPECT_EQ(Common().warnings.size(), 1u);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
