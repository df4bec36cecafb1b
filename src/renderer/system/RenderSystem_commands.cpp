/*
 * Handlers for the renderer's console commands, plus argument completion for image and video
 * names. The self-test commands share one handler: R_RunSelfTest_f looks up the typed command name
 * in the rendererSelfTests table and passes the matching row to R_RunSelfTestRow, which runs the
 * test and reports the outcome. The other handlers stand alone: they check what they depend on
 * where a check is needed, then forward to the subsystem that does the work. State is read from
 * the globals tr and glConfig, so what a command can do depends on whether a device is up and a
 * primary view has been rendered.
 */
#include "renderer/system/RenderCommands.h"

#include "engine/common/Common.h"
#include "engine/cvars/CommandNotAvailable.h"
#include "engine/session/Session.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/MaterialSelfTests.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/ModernReports.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/RendererContracts.h"
#include "renderer/system/metrics/GfxInfo.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "ui/UserInterfaceManager.h"

// A row holds the command name, the test function, the warning for a failure, the message for a
// pass and an optional lock function. A null pass message means the runner prints nothing on
// success. Rows that stop after four values leave the lock null; rendererPBRMaterialSelfTest is
// the one that supplies it. Two commands, rendererShaderLibrarySelfTest and
// rendererModernGLShaderLibrarySelfTest, run the same test function. Pass messages carry their own
// newline, failure texts do not.
const rendererSelfTest_t rendererSelfTests[] = {
	{"rendererTierSelfTest", RendererTierSelect_RunSelfTest, "Renderer tier selector self-test failed", nullptr},
	{"rendererTierContractSelfTest", RendererTierContract_RunSelfTest,
	 "Renderer tier contract self-test failed", nullptr},
	{"rendererContextLadderSelfTest", RendererContextLadder_RunSelfTest,
	 "Renderer context ladder self-test failed", nullptr},
	{"rendererCompatibilityGatesSelfTest", RendererCompatibilityGates_RunSelfTest,
	 "Renderer compatibility gates self-test failed", nullptr},
	{"rendererBenchmarkSelfTest", RendererBenchmark_RunSelfTest, "Renderer benchmark self-test failed", nullptr},
	{"rendererDefaultPromotionSelfTest", RendererDefaultPromotion_RunSelfTest,
	 "Renderer default promotion self-test failed", nullptr},
	{"rendererDefaultSafetySelfTest", RendererDefaultSafety_RunSelfTest,
	 "Renderer default safety self-test failed", nullptr},
	{"rendererUploadSelfTest", RendererUpload_RunSelfTest, "Renderer upload self-test failed", nullptr},
	{"rendererGpuSkinningSelfTest", R_GpuSkinning_RunSelfTest,
	 "RendererGpuSkinning self-test failed", "RendererGpuSkinning self-test passed\n"},
	{"rendererContractsSelfTest", RendererContracts_RunSelfTest,
	 "RendererContracts self-test failed", "RendererContracts self-test passed\n"},
	{"rendererGpuTimerSelfTest", RendererGpuTimer_RunSelfTest, "Renderer GPU timer self-test failed", nullptr},
	{"rendererScenePacketSelfTest", RendererScenePacket_RunSelfTest, "Renderer scene-packet self-test failed", nullptr},
	{"rendererRenderGraphSelfTest", RendererRenderGraph_RunSelfTest, "Renderer render-graph self-test failed", nullptr},
	{"rendererRenderGraphResourceSelfTest", RendererRenderGraphResource_RunSelfTest,
	 "Renderer render-graph resource self-test failed", nullptr},
	{"rendererMaterialResourceTableSelfTest", RendererMaterialResourceTable_RunSelfTest,
	 "Renderer material resource-table self-test failed", nullptr},
	{"rendererClassicGuiDomainSelfTest", RendererClassicGuiDomain_RunSelfTest,
	 "RendererClassicGuiDomain self-test failed", "RendererClassicGuiDomain self-test passed\n"},
	{"rendererClassicCinematicPostDomainSelfTest", RendererClassicCinematicPostDomain_RunSelfTest,
	 "RendererClassicCinematicPostDomain self-test failed", "RendererClassicCinematicPostDomain self-test passed\n"},
	{"rendererClassicSpecialFrameDomainSelfTest", RendererClassicSpecialFrameDomain_RunSelfTest,
	 "RendererClassicSpecialFrameDomain self-test failed", "RendererClassicSpecialFrameDomain self-test passed\n"},
	{"rendererClassicWorldAmbientDomainSelfTest", RendererClassicWorldAmbientDomain_RunSelfTest,
	 "RendererClassicWorldAmbientDomain self-test failed", "RendererClassicWorldAmbientDomain self-test passed\n"},
	{"rendererClassicInteractionDomainSelfTest", RendererClassicInteractionDomain_RunSelfTest,
	 "RendererClassicInteractionDomain self-test failed", "RendererClassicInteractionDomain self-test passed\n"},
	{"rendererClassicFogBlendDomainSelfTest", RendererClassicFogBlendDomain_RunSelfTest,
	 "RendererClassicFogBlendDomain self-test failed", "RendererClassicFogBlendDomain self-test passed\n"},
	{"rendererClassicSubviewDomainSelfTest", RendererClassicSubviewDomain_RunSelfTest,
	 "RendererClassicSubviewDomain self-test failed", "RendererClassicSubviewDomain self-test passed\n"},
	{"rendererClassicDeformDomainSelfTest", RendererClassicDeformDomain_RunSelfTest,
	 "RendererClassicDeformDomain self-test failed", "RendererClassicDeformDomain self-test passed\n"},
	{"rendererPBRMaterialSelfTest", R_PBRMaterialParserSelfTest,
	 "Renderer PBR material parser self-test failed", "RendererPBRMaterial self-test passed\n",
	 R_PBRMaterialSelfTestLocked},
	{"rendererGeometryResourceSelfTest", RendererGeometryResource_RunSelfTest,
	 "Renderer geometry resource self-test failed", nullptr},
	{"rendererGLStateCacheSelfTest", RendererGLStateCache_RunSelfTest,
	 "Renderer GL state-cache self-test failed", nullptr},
	{"rendererModernGLExecutorSelfTest", RendererModernGLExecutor_RunSelfTest,
	 "Renderer modern GL executor self-test failed", nullptr},
	{"rendererGpuDrivenSelfTest", RendererGpuDriven_RunSelfTest, "Renderer GPU-driven self-test failed", nullptr},
	{"rendererVisiblePathSelfTest", RendererVisiblePath_RunSelfTest,
	 "Renderer visible modern depth-path self-test failed", nullptr},
	{"rendererGBufferSelfTest", RendererGBuffer_RunSelfTest, "Renderer modern G-buffer self-test failed", nullptr},
	{"rendererPBRVisibleSelfTest", RendererPBRVisible_RunSelfTest,
	 "Renderer PBR visible-path self-test failed", nullptr},
	{"rendererClusterGridSelfTest", RendererClusterGrid_RunSelfTest,
	 "Renderer clustered light-grid self-test failed", nullptr},
	{"rendererLightImageAtlasSelfTest", RendererLightImageAtlas_RunSelfTest,
	 "Renderer light image atlas self-test failed", nullptr},
	{"rendererShadowPlannerSelfTest", RendererShadowPlanner_RunSelfTest,
	 "Renderer shadow-planner self-test failed", nullptr},
	{"rendererShadowProjectedDiagnosticSelfTest", RendererShadowProjectedDiagnostic_RunSelfTest,
	 "Renderer projected shadow diagnostic self-test failed", nullptr},
	{"rendererDeferredResolveSelfTest", RendererDeferredResolve_RunSelfTest,
	 "Renderer deferred light resolve self-test failed", nullptr},
	{"rendererForwardPlusSelfTest", RendererForwardPlus_RunSelfTest,
	 "Renderer clustered forward+ self-test failed", nullptr},
	{"rendererModernVisibleSelfTest", RendererModernVisible_RunSelfTest,
	 "Renderer modern visible-frame self-test failed", nullptr},
	{"rendererModernCompatibilitySelfTest", RendererModernCompatibility_RunSelfTest,
	 "Renderer modern compatibility self-test failed", nullptr},
	{"rendererPassOwnershipSelfTest", RendererPassOwnership_RunSelfTest,
	 "Renderer pass ownership self-test failed", nullptr},
	{"rendererModernVisibilitySelfTest", RendererModernVisibility_RunSelfTest,
	 "Renderer modern visibility self-test failed", nullptr},
	{"rendererLowOverheadSelfTest", RendererLowOverhead_RunSelfTest,
	 "Renderer GL45 low-overhead self-test failed", nullptr},
	{"rendererShaderLibrarySelfTest", RendererModernGLShaderLibrary_RunSelfTest,
	 "Renderer modern GL shader-library self-test failed", nullptr},
	{"rendererModernGLShaderLibrarySelfTest", RendererModernGLShaderLibrary_RunSelfTest,
	 "Renderer modern GL shader-library self-test failed", nullptr},
	{"rendererModernGLDrawPlanSelfTest", RendererModernGLDrawPlan_RunSelfTest,
	 "Renderer modern GL draw-plan self-test failed", nullptr},
	{"rendererModernGLSubmitPlanSelfTest", RendererModernGLSubmitPlan_RunSelfTest,
	 "Renderer modern GL submit-plan self-test failed", nullptr},
};
// Follows the table's size by itself, so a new row needs no second edit: 3 rows of 40 bytes would
// give 120 / 40 = 3. This works only while rendererSelfTests is a real array here; on a pointer
// the division would give a wrong count.
const int rendererSelfTestCount = sizeof(rendererSelfTests) / sizeof(rendererSelfTests[0]);

// One handler serves every row because argument 0 is the name the command was called by. A command
// must therefore be spelled in the table as it is registered, or the search finds nothing.
void R_RunSelfTest_f(const kaCmdArgs &args) {
	for (int i = 0; i < rendererSelfTestCount; i++) {
		// The first match wins and ends the search, so a second row with the same command name
		// would never run.
		if (kaStr::Icmp(args.Argv(0), rendererSelfTests[i].command) == 0) {
			R_RunSelfTestRow(rendererSelfTests[i], args);
			return;
		}
	}
	// Reached when no row carries the name; the command is then answered as not available instead
	// of being ignored.
	Cmd_NotAvailable(args);
}

// Ends in one of five ways, tested in this order: no test function, locked, failed, passed with a
// message, passed silently. The test itself runs inside the third condition, so it is called at
// most once and not at all when one of the first two applies.
void R_RunSelfTestRow(const rendererSelfTest_t &test, const kaCmdArgs &args) {
	// The lock function returns the reason the test may not run now, or null when it may. It is
	// asked only if the row also has a test function, since a row without one is reported as not
	// available whatever its lock would say.
	const char *locked = test.locked != nullptr && test.run != nullptr ? test.locked() : nullptr;
	if (test.run == nullptr) {
		Cmd_NotAvailable(args);
	} else if (locked != nullptr) {
		// A locked test counts neither as passed nor as failed: the reason is printed and no
		// warning is raised.
		common->Printf("%s not run: %s\n", test.command, locked);
	} else if (!test.run()) {
		// The text goes through "%s" so that a percent sign in a table message is printed as it
		// stands and not read as a format.
		common->Warning("%s", test.failure);
	} else if (test.passed != nullptr) {
		common->Printf("%s", test.passed);
	}
}

void R_GfxInfo_f(const kaCmdArgs &) {
	// Without an initialised device there is no configuration to report, so the command stops here
	// and GfxInfo_f is never entered.
	if (!glConfig.isInitialized) {
		common->Printf("gfxInfo: graphics device is unavailable\n");
		return;
	}
	GfxInfo_f();
}

// Loads a GUI by name ahead of its use. With no UI manager the command still prints its line and
// does nothing more.
void R_TouchGui_f(const kaCmdArgs &args) {
	const char *gui = args.Argv(1);
	// The first character is read without a null test, so this relies on Argv giving an empty
	// string, not null, for an argument that was left out.
	if (gui[0] == '\0') {
		common->Printf("USAGE: touchGui <guiName>\n");
		return;
	}
	common->Printf("touchGui %s\n", gui);
	// The redraw comes after the print and before the Touch below, so the screen is updated before
	// any loading starts.
	if (session != nullptr) {
		session->UpdateScreen(true);
	}
	// Loaded once and kept until the next level load decides about it.
	if (uiManager != nullptr) {
		uiManager->Touch(gui);
	}
}

// Just files the request with the probe code; no result comes back here, so this handler prints
// nothing.
void R_PbrProbeSettle_f(const kaCmdArgs &) {
	R_PBRProbes_RequestSettle();
}

// Reloads the material the player is looking at: a trace from the primary view along its forward
// axis picks the surface, and the material found there is re-read together with its images.
void R_ReloadSurface_f(const kaCmdArgs &) {
	// Both are needed: the view supplies the eye position and direction, the world is what the
	// trace runs through. Either can be null, for instance before a first view exists.
	if (tr.primaryView == nullptr || tr.primaryWorld == nullptr) {
		common->Printf("No primary view.\n");
		return;
	}
	const renderView_s &view = tr.primaryView->request;
	const kaVec3 origin = view.origin;
	const kaVec3 forward = view.axis[0];
	// The trace begins 16 units in front of the eye, so surfaces nearer than that are passed over.
	// With the eye at x = 0 looking along +x, start is at x = 16 and end at x = 1016, because the
	// 1000 units are counted from start.
	const kaVec3 start = origin + forward * 16.0f;
	const kaVec3 end = start + forward * 1000.0f;
	modelTrace_s trace;
	// The material is tested as well because a hit may come without one, and the lines below
	// dereference it. A miss ends the command without a message.
	if (!tr.primaryWorld->Trace(trace, start, end, 0.0f, false, false) || trace.material == nullptr) {
		return;
	}
	common->Printf("Reloading %s\n", trace.material->GetName());
	// The declaration is the manager's; reloading it re-reads its text in place.
	kaMaterial *material = const_cast<kaMaterial *>(trace.material);
	material->Reload();
	// Runs after Reload so that the images are reloaded for the definition as it stands after the
	// re-read, not for the earlier one.
	material->ReloadImages(false);
}

void R_ShaderLibraryReload_f(const kaCmdArgs &) {
	if (!R_ModernGLShaderLibrary_Reload()) {
		common->Warning("Renderer shader-library reload did not complete");
	}
	// Done after a failed reload too: the warning does not return early, so plans made before the
	// command are dropped in either case.
	R_ModernGLExecutor_InvalidatePlans();
}

void R_MaterialResourceTableDump_f(const kaCmdArgs &) {
	R_MaterialResourceTable_DumpLatest();
}

void R_RenderGraphResourceDump_f(const kaCmdArgs &) {
	R_RenderGraphResources_DumpLatest();
}

// Every image is loaded once under its name, so there is nothing to report.
void R_ReportImageDuplication_f(const kaCmdArgs &) {}

// Offers files with one of four image extensions, starting from "/". The null pointer ends the
// extension list, so a new extension has to be added before it.
void ArgCompletion_ImageName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "/", 0, ".tga", ".dds", ".jpg", ".pcx", nullptr);
}

// Works like the image completion, but looks in "video/" and accepts a single extension, .roq.
void ArgCompletion_VideoName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_FolderExtension(args, callback, "video/", 0, ".roq", nullptr);
}
