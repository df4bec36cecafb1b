#include "renderer/system/RenderCommands.h"

#include "engine/common/Common.h"
#include "engine/cvars/CommandNotAvailable.h"
#include "engine/session/Session.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/system/GfxInfo.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/RendererBenchmarks.h"
#include "renderer/system/RendererContracts.h"
#include "renderer/system/ScenePacket.h"
#include "ui/UserInterfaceManager.h"

const rendererSelfTest_t rendererSelfTests[] = {
	{"rendererTierSelfTest", RendererTierSelect_RunSelfTest, "Renderer tier selector self-test failed", nullptr},
	{"rendererTierContractSelfTest", RendererTierContract_RunSelfTest, "Renderer tier contract self-test failed", nullptr},
	{"rendererContextLadderSelfTest", RendererContextLadder_RunSelfTest,
	 "Renderer context ladder self-test failed", nullptr},
	{"rendererCompatibilityGatesSelfTest", RendererCompatibilityGates_RunSelfTest,
	 "Renderer compatibility gates self-test failed", nullptr},
	{"rendererBenchmarkSelfTest", RendererBenchmark_RunSelfTest, "Renderer benchmark self-test failed", nullptr},
	{"rendererDefaultPromotionSelfTest", RendererDefaultPromotion_RunSelfTest,
	 "Renderer default promotion self-test failed", nullptr},
	{"rendererDefaultSafetySelfTest", RendererDefaultSafety_RunSelfTest,
	 "Renderer default safety self-test failed", nullptr},
	{"rendererUploadSelfTest", nullptr, "Renderer upload self-test failed", nullptr},
	{"rendererGpuSkinningSelfTest", nullptr,
	 "RendererGpuSkinning self-test failed", "RendererGpuSkinning self-test passed\n"},
	{"rendererContractsSelfTest", RendererContracts_RunSelfTest,
	 "RendererContracts self-test failed", "RendererContracts self-test passed\n"},
	{"rendererGpuTimerSelfTest", RendererGpuTimer_RunSelfTest, "Renderer GPU timer self-test failed", nullptr},
	{"rendererScenePacketSelfTest", RendererScenePacket_RunSelfTest, "Renderer scene-packet self-test failed", nullptr},
	{"rendererRenderGraphSelfTest", nullptr, "Renderer render-graph self-test failed", nullptr},
	{"rendererRenderGraphResourceSelfTest", nullptr, "Renderer render-graph resource self-test failed", nullptr},
	{"rendererMaterialResourceTableSelfTest", nullptr, "Renderer material resource-table self-test failed", nullptr},
	{"rendererClassicGuiDomainSelfTest", nullptr,
	 "RendererClassicGuiDomain self-test failed", "RendererClassicGuiDomain self-test passed\n"},
	{"rendererClassicCinematicPostDomainSelfTest", nullptr,
	 "RendererClassicCinematicPostDomain self-test failed", "RendererClassicCinematicPostDomain self-test passed\n"},
	{"rendererClassicSpecialFrameDomainSelfTest", nullptr,
	 "RendererClassicSpecialFrameDomain self-test failed", "RendererClassicSpecialFrameDomain self-test passed\n"},
	{"rendererClassicWorldAmbientDomainSelfTest", nullptr,
	 "RendererClassicWorldAmbientDomain self-test failed", "RendererClassicWorldAmbientDomain self-test passed\n"},
	{"rendererClassicInteractionDomainSelfTest", nullptr,
	 "RendererClassicInteractionDomain self-test failed", "RendererClassicInteractionDomain self-test passed\n"},
	{"rendererClassicFogBlendDomainSelfTest", nullptr,
	 "RendererClassicFogBlendDomain self-test failed", "RendererClassicFogBlendDomain self-test passed\n"},
	{"rendererClassicSubviewDomainSelfTest", nullptr,
	 "RendererClassicSubviewDomain self-test failed", "RendererClassicSubviewDomain self-test passed\n"},
	{"rendererClassicDeformDomainSelfTest", nullptr,
	 "RendererClassicDeformDomain self-test failed", "RendererClassicDeformDomain self-test passed\n"},
	{"rendererPBRMaterialSelfTest", nullptr,
	 "Renderer PBR material parser self-test failed", "RendererPBRMaterial self-test passed\n"},
	{"rendererGeometryResourceSelfTest", nullptr, "Renderer geometry resource self-test failed", nullptr},
	{"rendererGLStateCacheSelfTest", nullptr, "Renderer GL state-cache self-test failed", nullptr},
	{"rendererModernGLExecutorSelfTest", nullptr, "Renderer modern GL executor self-test failed", nullptr},
	{"rendererGpuDrivenSelfTest", nullptr, "Renderer GPU-driven self-test failed", nullptr},
	{"rendererVisiblePathSelfTest", nullptr, "Renderer visible modern depth-path self-test failed", nullptr},
	{"rendererGBufferSelfTest", nullptr, "Renderer modern G-buffer self-test failed", nullptr},
	{"rendererPBRVisibleSelfTest", nullptr, "Renderer PBR visible-path self-test failed", nullptr},
	{"rendererClusterGridSelfTest", nullptr, "Renderer clustered light-grid self-test failed", nullptr},
	{"rendererLightImageAtlasSelfTest", nullptr, "Renderer light image atlas self-test failed", nullptr},
	{"rendererShadowPlannerSelfTest", nullptr, "Renderer shadow-planner self-test failed", nullptr},
	{"rendererShadowProjectedDiagnosticSelfTest", nullptr,
	 "Renderer projected shadow diagnostic self-test failed", nullptr},
	{"rendererDeferredResolveSelfTest", nullptr, "Renderer deferred light resolve self-test failed", nullptr},
	{"rendererForwardPlusSelfTest", nullptr, "Renderer clustered forward+ self-test failed", nullptr},
	{"rendererModernVisibleSelfTest", nullptr, "Renderer modern visible-frame self-test failed", nullptr},
	{"rendererModernCompatibilitySelfTest", nullptr, "Renderer modern compatibility self-test failed", nullptr},
	{"rendererPassOwnershipSelfTest", nullptr, "Renderer pass ownership self-test failed", nullptr},
	{"rendererModernVisibilitySelfTest", nullptr, "Renderer modern visibility self-test failed", nullptr},
	{"rendererLowOverheadSelfTest", nullptr, "Renderer GL45 low-overhead self-test failed", nullptr},
	{"rendererShaderLibrarySelfTest", nullptr, "Renderer modern GL shader-library self-test failed", nullptr},
	{"rendererModernGLShaderLibrarySelfTest", nullptr, "Renderer modern GL shader-library self-test failed", nullptr},
	{"rendererModernGLDrawPlanSelfTest", nullptr, "Renderer modern GL draw-plan self-test failed", nullptr},
	{"rendererModernGLSubmitPlanSelfTest", nullptr, "Renderer modern GL submit-plan self-test failed", nullptr},
};
const int rendererSelfTestCount = sizeof(rendererSelfTests) / sizeof(rendererSelfTests[0]);

void R_RunSelfTest_f(const kaCmdArgs &args) {
	for (int i = 0; i < rendererSelfTestCount; i++) {
		if (kaStr::Icmp(args.Argv(0), rendererSelfTests[i].command) == 0) {
			R_RunSelfTestRow(rendererSelfTests[i], args);
			return;
		}
	}
	Cmd_NotAvailable(args);
}

void R_RunSelfTestRow(const rendererSelfTest_t &test, const kaCmdArgs &args) {
	if (test.run == nullptr) {
		Cmd_NotAvailable(args);
	} else if (!test.run()) {
		common->Warning("%s", test.failure);
	} else if (test.passed != nullptr) {
		common->Printf("%s", test.passed);
	}
}

void R_GfxInfo_f(const kaCmdArgs &) {
	if (!glConfig.isInitialized) {
		common->Printf("gfxInfo: graphics device is unavailable\n");
		return;
	}
	GfxInfo_f();
}

void R_TouchGui_f(const kaCmdArgs &args) {
	const char *gui = args.Argv(1);
	if (gui[0] == '\0') {
		common->Printf("USAGE: touchGui <guiName>\n");
		return;
	}
	common->Printf("touchGui %s\n", gui);
	if (session != nullptr) {
		session->UpdateScreen(true);
	}
	// Finding it with loading allowed loads it once and keeps it for the level.
	if (uiManager != nullptr) {
		uiManager->FindGui(gui, true, false, false);
	}
}

// Every image is loaded once under its name, so there is nothing to report.
void R_ReportImageDuplication_f(const kaCmdArgs &) {}

void ArgCompletion_ImageName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "/", 0, ".tga", ".dds", ".jpg", ".pcx", nullptr);
}

void ArgCompletion_VideoName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "video/", 0, ".roq", nullptr);
}
