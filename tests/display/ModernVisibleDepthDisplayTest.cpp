// The modern executor's visible depth pass over frames of the demo through the whole render system
// on Mesa's llvmpipe: "sceneDepth" holds what the classic depth fill of the same commands writes
// (within three depth-24 steps of rounding), with the walls solid and with them cut into the PBR
// grate (so its holes are exactly where the classic alpha test leaves them), and its stencil at the
// clear value 128; refused
// commands count their reason (unsupported material, contract mismatch, deform, GPU skinning); a
// multisampled forward frame draws into "sceneDepthMSAA" and resolves it; and alpha to coverage is
// left as the pass found it.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ExecutorStats.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/CVarScope.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeCommon.h"

renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

const char visibleDepthScenario[] = "VELMOR_MODERN_VISIBLE_DEPTH_SCENARIO";

// The classic fill's depth of the frame's first 3D view, read before the view draws as usual.
std::vector<float> g_classicDepth;
int g_classicWidth = 0, g_classicHeight = 0, g_classicSurfaces = 0;

void CaptureClassicFill() {
	const viewDef_s *view = backEnd.viewDef;
	if (view != nullptr && view->entities != nullptr && g_classicDepth.empty()) {
		// The surfaces the frame's plan gave the modern pass as depth commands, in the view's order.
		std::vector<drawSurf_s *> surfs;
		for (int i = 0; view->surfaces != nullptr && i < view->surfaceCount; i++) {
			for (int k = 0; k < rg_modernGLSubmitPlan.NumCommands(); k++) {
				const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(k);
				if (c.pipeline == MGDP_DEPTH && c.passCategory == RPC_DEPTH && c.entry != nullptr &&
				    c.entry->packet != nullptr && c.entry->packet->surface == view->surfaces[i]) {
					surfs.push_back(const_cast<drawSurf_s *>(view->surfaces[i]));
					break;
				}
			}
		}
		g_classicSurfaces = int(surfs.size());
		RB_BeginDrawingView();
		RB_STD_FillDepthBuffer(surfs.data(), int(surfs.size()));
		const kaScreenRect &viewport = view->viewportRect;
		g_classicWidth = viewport.right - viewport.left + 1;
		g_classicHeight = viewport.top - viewport.bottom + 1;
		g_classicDepth.resize(size_t(g_classicWidth) * g_classicHeight);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(viewport.left, viewport.bottom, g_classicWidth, g_classicHeight, GL_DEPTH_COMPONENT, GL_FLOAT,
		             g_classicDepth.data());
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
	}
	RB_STD_DrawView();
}

struct demoFrame_s {
	kaRenderWorld *world = nullptr;
	renderView_s view;
	int time = 0;

	void Draw() {
		g_classicDepth.clear();
		view.time = (time += 16);
		rb_drawViewFunction = CaptureClassicFill;
		tr.BeginFrame(640, 480);
		world->RenderScene(&view);
		tr.EndFrame(nullptr, nullptr);
		rb_drawViewFunction = RB_STD_DrawView;
		glFinish();
	}
};

// Every world area surface of one material drawn with another.
int SwapAreaMaterial(kaRenderWorld *world, const kaMaterial *from, const kaMaterial *to) {
	int swapped = 0;
	for (int area = 0; area < world->NumAreas(); area++) {
		kaRenderModel *model = renderModelManager->CheckModel(("_area" + std::to_string(area)).c_str());
		for (int i = 0; model != nullptr && i < model->NumSurfaces(); i++) {
			modelSurface_s *surface = const_cast<modelSurface_s *>(model->Surface(i));
			if (surface != nullptr && surface->shader == from) {
				surface->shader = to;
				swapped++;
			}
		}
	}
	return swapped;
}

std::vector<float> SceneDepth(const renderGraphResourceHandle_s &depth) {
	std::vector<float> out(size_t(depth.width) * depth.height);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTextureImage(depth.texture, 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(out.size() * sizeof(float)), out.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	return out;
}

// The frame's scene depth against its classic fill; returns the scene depth.
std::vector<float> ExpectSceneDepthIsTheClassicFill(const char *what) {
	SCOPED_TRACE(what);
	const auto &vd = rg_modernGLExecutorStats.visibleDepth;
	EXPECT_TRUE(vd.exec);
	EXPECT_GT(vd.draws, 0);
	EXPECT_EQ(vd.fallback[0], 0);
	EXPECT_EQ(vd.clear, 1);
	const renderGraphResourceHandle_s *depth = nullptr;
	if (!R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth)) {
		ADD_FAILURE() << "no scene depth";
		return {};
	}
	EXPECT_EQ(depth->width, g_classicWidth);
	EXPECT_EQ(depth->height, g_classicHeight);
	const std::vector<float> scene = SceneDepth(*depth);
	if (scene.size() != g_classicDepth.size()) {
		ADD_FAILURE() << "sizes differ";
		return scene;
	}
	// The two paths round the model-view-projection product differently (the modern one on the
	// CPU): near the far end a float window depth has a resolution of one depth-24 step, so a few
	// pixels differ by two or three.
	const double step = 1.0 / 16777215.0;
	int wrong = 0, first = -1, written = 0;
	for (size_t i = 0; i < scene.size(); i++) {
		written += g_classicDepth[i] < 1.0f ? 1 : 0;
		if (std::fabs(double(scene[i]) - double(g_classicDepth[i])) > step * 3.5) {
			wrong++;
			first = first < 0 ? int(i) : first;
		}
	}
	EXPECT_GT(written, int(scene.size()) / 2);

	EXPECT_EQ(wrong, 0) << "first at " << first % std::max(1, g_classicWidth) << "," << first / std::max(1, g_classicWidth)
	                    << ": " << (first >= 0 ? scene[size_t(first)] : 0.0f) << " for "
	                    << (first >= 0 ? g_classicDepth[size_t(first)] : 0.0f);

	// The pass writes no stencil: every texel keeps the clear value of an 8-bit stencil.
	EXPECT_EQ(glConfig.stencilBits, 8);
	EXPECT_EQ(R_ModernGLExecutor_StencilClearValue(glConfig.stencilBits), 128);
	std::vector<uint8_t> stencil(scene.size());
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTextureImage(depth->texture, 0, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, GLsizei(stencil.size()), stencil.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	int notClear = 0;
	for (uint8_t v : stencil) {
		notClear += v != 128 ? 1 : 0;
	}
	EXPECT_EQ(notClear, 0);
	return scene;
}

// The frame's pass again, from the plan it left, with alpha to coverage on or off beforehand.
modernGLExecutorStats_s SubmitAgain(bool coverage) {
	modernGLExecutorStats_s s = rg_modernGLExecutorStats;
	s.visibleDepth = {};
	s.visibleDepth.req = true;
	if (coverage) {
		glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	} else {
		glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
	R_ModernGLExecutor_SubmitVisibleDepth(s);
	EXPECT_EQ(bool(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE)), coverage) << "alpha to coverage as found";
	glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	return s;
}

// Four of the plan's depth commands made unacceptable each for one reason: each counts it and falls
// back; the plan is put back afterwards.
void RefusedCommandsCountTheirReason() {
	int opaque = -1, perforated = -1;
	for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
		const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
		if (c.pipeline != MGDP_DEPTH || c.passCategory != RPC_DEPTH ||
		    R_ModernGLExecutor_VisibleDepthAdmission(c) != DA_OK) {
			continue;
		}
		const bool cut = R_ModernGLExecutor_CommandPerforated(c, *R_ModernGLExecutor_CommandMaterialRecord(c));
		(cut ? perforated : opaque) = (cut ? perforated : opaque) < 0 ? i : (cut ? perforated : opaque);
	}
	ASSERT_GE(opaque, 0);
	ASSERT_GE(perforated, 0);
	const modernGLSubmitCommand_s opaqueCommand = rg_modernGLSubmitPlan.Command(opaque);
	const modernGLSubmitCommand_s perforatedCommand = rg_modernGLSubmitPlan.Command(perforated);

	materialResourceTableRecord_s translucent = *R_ModernGLExecutor_CommandMaterialRecord(opaqueCommand);
	translucent.materialClass = RMC_TRANSLUCENT;
	materialResourceTableRecord_s scrolled = *R_ModernGLExecutor_CommandMaterialRecord(perforatedCommand);
	scrolled.textureMatrix = true;
	scenePacketGeometryRecord_s deformed = *R_ModernGLExecutor_CommandGeometry(opaqueCommand);
	deformed.fallbackReason = GRF_UNSUPPORTED_DEFORM;
	scenePacketGeometryRecord_s skinned = deformed;
	skinned.fallbackReason = GRF_UNSUPPORTED_GPU_SKINNING;
	drawPacket_s deformedPacket = *opaqueCommand.entry->packet, skinnedPacket = deformedPacket;
	deformedPacket.geometry = &deformed;
	skinnedPacket.geometry = &skinned;
	modernGLDrawPlanEntry_s deformedEntry = *opaqueCommand.entry, skinnedEntry = deformedEntry;
	deformedEntry.packet = &deformedPacket;
	skinnedEntry.packet = &skinnedPacket;

	struct refusal_s {
		const char *what;
		modernGLSubmitCommand_s command;
		modernGLDepthAdmission_t why;
	} refusals[] = {
	    {"unsupported material", opaqueCommand, DA_MATERIAL},
	    {"contract mismatch", perforatedCommand, DA_CONTRACT},
	    {"deform", opaqueCommand, DA_DEFORM},
	    {"GPU skinning", opaqueCommand, DA_SKINNING},
	};
	refusals[0].command.materialRecord = &translucent;
	refusals[1].command.materialRecord = &scrolled;
	refusals[2].command.entry = &deformedEntry;
	refusals[3].command.entry = &skinnedEntry;

	const modernGLExecutorStats_s before = SubmitAgain(false);
	// The plan is the executor's own record of the frame; the test edits it in place and restores it.
	std::vector<modernGLSubmitCommand_s> saved;
	for (int i = 0; i < 4; i++) {
		saved.push_back(rg_modernGLSubmitPlan.Command(i));
	}
	for (int i = 0; i < 4; i++) {
		SCOPED_TRACE(refusals[i].what);
		EXPECT_EQ(R_ModernGLExecutor_VisibleDepthAdmission(refusals[i].command), refusals[i].why);
		const_cast<modernGLSubmitCommand_s &>(rg_modernGLSubmitPlan.Command(i)) = refusals[i].command;
	}
	const modernGLExecutorStats_s after = SubmitAgain(false);
	for (int i = 0; i < 4; i++) {
		const_cast<modernGLSubmitCommand_s &>(rg_modernGLSubmitPlan.Command(i)) = saved[size_t(i)];
	}
	EXPECT_EQ(std::vector<int>(after.visibleDepth.refused, after.visibleDepth.refused + 5),
	          (std::vector<int>{1, 1, 1, 1, 0}));
	EXPECT_EQ(std::vector<int>(before.visibleDepth.refused, before.visibleDepth.refused + 5), std::vector<int>(5, 0));
	EXPECT_EQ(after.visibleDepth.fallback[0], before.visibleDepth.fallback[0] + 4);
	EXPECT_EQ(after.visibleDepth.mismatch, before.visibleDepth.mismatch + 4);
}

void Scenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "modern-visible-depth");
	scope.Start();
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(640, 480, 0);
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	tr.BeginLevelLoad();
	scope.world = tr.AllocRenderWorld();
	ASSERT_TRUE(scope.world->InitFromMap("maps/demo")) << common.Output();
	tr.EndLevelLoad();
	const kaMaterial *wall = declManager->FindMaterial("textures/demo/wall", false);
	const kaMaterial *grate = declManager->FindMaterial("textures/demo/pbr_grate", false);
	ASSERT_TRUE(wall != nullptr && grate != nullptr);

	kaCVarScope visibleDepth("r_rendererModernVisibleDepth", "1");
	kaCVarScope fraction("r_screenFraction", "100");
	demoFrame_s frame;
	frame.world = scope.world;
	frame.view.viewID = 1;
	frame.view.width = 640;
	frame.view.height = 480;
	frame.view.origin = kaVec3(128, 256, 108);
	frame.view.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	frame.view.fovX = 90.0f;
	frame.view.fovY = 73.7398f;
	frame.Draw();
	frame.Draw();
	const std::vector<float> solid = ExpectSceneDepthIsTheClassicFill("solid walls");
	EXPECT_EQ(rg_modernGLExecutorStats.visibleDepth.alpha, 0);

	ASSERT_GT(SwapAreaMaterial(scope.world, wall, grate), 0);
	// The modern programs keep a texel whose alpha equals the threshold (step), the classic alpha
	// test of "alphaTest" drops it (greater): the classic fill is compared with the same test.
	std::vector<int> alphaFuncs;
	for (int i = 0; i < grate->GetNumStages(); i++) {
		shaderStage_t *stage = const_cast<shaderStage_t *>(grate->GetStage(i));
		alphaFuncs.push_back(stage->alphaFunc);
		stage->alphaFunc = stage->hasAlphaTest ? GL_GEQUAL : stage->alphaFunc;
	}
	frame.Draw();
	const std::vector<float> cut = ExpectSceneDepthIsTheClassicFill("grate walls");
	EXPECT_GT(rg_modernGLExecutorStats.visibleDepth.alpha, 0) << "the grate is drawn alpha-tested";
	// The holes see past the walls: the depth there is farther than the solid wall's.
	int farther = 0;
	for (size_t i = 0; i < cut.size() && i < solid.size(); i++) {
		farther += cut[i] > solid[i] + 1e-6f ? 1 : 0;
	}
	EXPECT_GT(farther, 1000);

	SubmitAgain(true);
	SubmitAgain(false);
	RefusedCommandsCountTheirReason();

	// A multisampled forward frame: the twin takes the depth and is resolved into the scene depth.
	{
		kaCVarScope forward("r_rendererForwardPlus", "1");
		kaCVarScope samples("r_multiSamples", "4");
		kaCVarScope coverage("r_msaaAlphaToCoverage", "1");
		frame.Draw();
		frame.Draw();
		const auto &vd = rg_modernGLExecutorStats.visibleDepth;
		EXPECT_TRUE(vd.exec);
		EXPECT_EQ(vd.msaaSamples, 4);
		EXPECT_EQ(vd.msaaDepthResolves, 1);
		EXPECT_GT(vd.alpha, 0);
		const modernGLExecutorStats_s on = SubmitAgain(true), off = SubmitAgain(false);
		EXPECT_EQ(on.visibleDepth.msaaDepthResolves, 1);
		EXPECT_EQ(off.visibleDepth.msaaDepthResolves, 1);
	}
	SwapAreaMaterial(scope.world, grate, wall);
	for (int i = 0; i < grate->GetNumStages(); i++) {
		const_cast<shaderStage_t *>(grate->GetStage(i))->alphaFunc = alphaFuncs[size_t(i)];
	}
}

} // namespace

TEST(ModernVisibleDepthDisplayChild, Run) {
	if (std::getenv(visibleDepthScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the modern visible depth test";
	}
	ScopedFakeCommon common;
	Scenario(common.fake);
}

TEST(DeviceBringUp, ModernVisibleDepthIsTheClassicFillOfTheSameViewWithItsHoles) {
	displaytest::RunChildTest(visibleDepthScenario, "1", "ModernVisibleDepthDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
