// The view drawer's passes on the recording layer with every pass not built yet a recording stand-in:
// their order, the passes the modern executor owns, the interaction-bypass breadcrumbs, the scene
// render target's hand-overs within a frame, sample publication and the scene target's present.

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "backend/VolumetricScope.h"
#include "engine/files/File_Memory.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/present/ScaledPresent.h"
#include "renderer/draw/present/ScenePresent.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/NullDeclManager.h"

namespace VELMOR_FILE_SCOPE {

namespace drawviewpasses {

// Which filter a shader-pass walk was given.
enum passFilter_t { PASS_ALL, PASS_PRE_FOG, PASS_POST_FOG, PASS_PRE_FOG_FEEDBACK, PASS_POST_FOG_FEEDBACK, PASS_OTHER };

struct passCall_t {
	int filter;
	int count;
	const drawSurf_s *first;
	bool operator==(const passCall_t &other) const {
		return filter == other.filter && count == other.count && first == other.first;
	}
};

void PrintTo(const passCall_t &call, std::ostream *os) { *os << "{" << call.filter << ", " << call.count << "}"; }

int DVP_FilterOf(rbDrawSurfFilter_t filter) {
	if (filter == nullptr) {
		return PASS_ALL;
	}
	if (filter == RB_DrawSurfIsPreFogMaterialPass) {
		return PASS_PRE_FOG;
	}
	if (filter == RB_DrawSurfIsPostFogMaterialPass) {
		return PASS_POST_FOG;
	}
	if (filter == RB_DrawSurfNeedsPreFogLegacyFeedback) {
		return PASS_PRE_FOG_FEEDBACK;
	}
	if (filter == RB_DrawSurfNeedsPostFogLegacyFeedback) {
		return PASS_POST_FOG_FEEDBACK;
	}
	return PASS_OTHER;
}

// A world view of 640 x 480 with an opaque surface and one post-process surface, a scene render
// target over two scratch images, and the stand-ins' names in the GL call list where they ran.
class DrawViewPassesTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();

		MaterialBuilder(opaque).AddStage().conditionRegister = 0;
		opaque.coverage = COVERAGE_OPAQUE;
		opaque.sort = 2.0f;
		MaterialBuilder(post).AddStage().conditionRegister = 0;
		post.coverage = COVERAGE_TRANSLUCENT;
		post.sort = 100.0f;
		MaterialBuilder(mirror).AddStage().conditionRegister = 0;
		mirror.sort = -4.0f;
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		tri.numVerts = 4;
		tri.verts = verts;
		tri.numIndexes = 6;
		tri.indexes = indexes;
		tri.vertexCacheEntry = &cache;
		for (drawSurf_s *surf : {&opaqueSurf, &postSurf, &mirrorSurf}) {
			surf->triangles = &tri;
			surf->entity = &world;
			surf->registers = registers;
		}
		opaqueSurf.surfMaterial = &opaque;
		postSurf.surfMaterial = &post;
		mirrorSurf.surfMaterial = &mirror;
		MakeView(view);
		backEnd.viewDef = &view;
		// A scaled view drawn by an earlier test leaves the view drawer's scaling record active, and
		// the tests that present directly read it.
		RB_ClearSceneScaleState(RB_ViewSceneScaleState());
		// So is the record of a bypassed frame's breadcrumbs, which another suite's frames may have
		// completed.
		rbARB2InteractionBypassFrameBreadcrumbsComplete = false;
		backEnd.frameCount = 5;
		backEnd.overBright = 1.0f;

		kaImageOpts opts;
		opts.format = FMT_RGBA8;
		opts.width = 640;
		opts.height = 480;
		opts.numLevels = 1;
		sceneColor = registry.ScratchImage("_testSceneColor", &opts, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
		backdrop = registry.ScratchImage("_testBackdrop", &opts, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
		sceneTarget = new kaRenderTexture(sceneColor, nullptr);

		// No program files: the tone-mapping pass the scene-target cases ask for finds none and draws nothing.
		saved.fileSystem = fileSystem;
		fileSystem = &noPrograms;
		saved.logFile = tr.logFile;
		saved.primaryView = tr.primaryView;
		saved.renderer = tr.backEndRenderer;
		saved.offset[0] = tr.viewportOffset[0];
		saved.offset[1] = tr.viewportOffset[1];
		saved.generation = tr.glContextGeneration;
		saved.clear = r_clear.GetString();
		saved.effective = r_multiSamplesEffective.GetInteger();
		saved.historyGeneration = R_TemporalPresentation_HistoryGeneration();
		saved.taa = r_temporalAA.GetInteger();
		tr.logFile = &log;
		tr.primaryView = nullptr;
		tr.backEndRenderer = BACKEND_ARB2;
		ResetViewRecords();
		passes.clear();
		skipped.clear();
		owned = 0;
		// Each stand-in's name goes into the GL call list where it ran.
		r_standInObserver = [](const char *name) {
			sink->emplace_back(name);
			recGL::Append(name, {});
		};
		rbShaderPassWalkObserver = [](drawSurf_s **surfs, int count, rbDrawSurfFilter_t filter) {
			passes.push_back({DVP_FilterOf(filter), count, surfs != nullptr && count > 0 ? surfs[0] : nullptr});
			R_StandInReached("RB_STD_DrawShaderPasses");
		};
		rg_modernGLPassSkipObserver = [](renderPassCategory_t pass) { skipped.push_back(pass); };
	}
	void TearDown() override {
		rbShaderPassWalkObserver = nullptr;
		ResetViewRecords();
		rbSceneRenderTexture = nullptr;
		rbSceneRenderTextureSamples = -1;
		rbSceneRenderTextureWidth = 0;
		rbSceneRenderTextureHeight = 0;
		rbSceneDepthAwarePresentProgram = 0;
		rbSceneDepthAwarePresentGeneration = -1;
		glConfig.bypassesInteractions = false;
		rbARB2InteractionBypassFrameBreadcrumbsComplete = false;
		RB_FreeBuiltinMaterialGLSLPrograms();
		fileSystem = saved.fileSystem;
		tr.logFile = saved.logFile;
		tr.primaryView = saved.primaryView;
		tr.backEndRenderer = saved.renderer;
		tr.viewportOffset[0] = saved.offset[0];
		tr.viewportOffset[1] = saved.offset[1];
		tr.glContextGeneration = saved.generation;
		tr.takingScreenshot = false;
		r_clear.SetString(saved.clear.c_str());
		r_multiSamplesEffective.SetInteger(saved.effective);
		R_TemporalPresentation_SetHistoryGeneration(saved.historyGeneration);
		r_temporalAA.SetInteger(saved.taa);
		delete sceneTarget;
		opaque.FreeData();
		post.FreeData();
		mirror.FreeData();
		BackEndImagesTest::TearDown();
	}

	void MakeView(viewDef_s &target) {
		target.viewportRect.right = 639;
		target.viewportRect.top = 479;
		target.clipRect = target.viewportRect;
		target.request.width = 640;
		target.request.height = 480;
		target.entities = &world;
		target.surfaces = list;
		target.surfaceCount = 2;
	}
	static void ResetViewRecords() {
		rbPortalSkyBackdropImage = nullptr;
		rbPortalSkyBackdropFrame = -1;
		rbSceneRenderTargetPortalSkyFrame = -1;
		rbSceneRenderTargetBackdropImportedFrame = -1;
		rbSceneRenderTargetBackdropImportedView = nullptr;
		rbSceneRenderTargetPreserveFarDepthFrame = -1;
		rbSceneRenderTargetPreserveFarDepthView = nullptr;
		rbSceneRenderTargetClearedFrame = -1;
		rbSceneTargetDepthView = nullptr;
		rbSceneTargetDepthViewTarget = nullptr;
		rbSceneTargetDepthViewFrame = -1;
	}
	void Draw(const viewDef_s &drawnView) {
		backEnd.viewDef = &drawnView;
		RB_STD_DrawView();
	}
	// The calls among names, in order, a run of the same name counted once.
	static std::vector<std::string> Sequence(const std::set<std::string> &names) {
		std::vector<std::string> out;
		for (const recGLCall_t &call : recGL::Calls()) {
			if (names.count(call.name) != 0 && (out.empty() || out.back() != call.name)) {
				out.emplace_back(call.name);
			}
		}
		return out;
	}
	int Reached(const char *name) const { return static_cast<int>(std::count(reached.begin(), reached.end(), name)); }
	std::string Log() {
		return std::string(log.GetDataPtr() != nullptr ? log.GetDataPtr() : "", static_cast<size_t>(log.Length()));
	}
	// How often a pass logged its banner.
	int Banners(const char *pass) {
		const std::string all = Log(), banner = std::string("// ---------- ") + pass + " ----------\n";
		int n = 0;
		for (size_t at = all.find(banner); at != std::string::npos; at = all.find(banner, at + 1)) {
			n++;
		}
		return n;
	}
	int PhaseLines(std::initializer_list<rendererStartupPhase_e> phases) {
		int lines = 0;
		for (const std::string &line : Common().prints) {
			for (rendererStartupPhase_e phase : phases) {
				lines += line == std::string("renderer startup phase: ") + R_RendererStartupPhaseName(phase) + "\n";
			}
		}
		return lines;
	}

	kaMaterial opaque, post, mirror;
	float registers[1] = {1.0f};
	kaDrawVert verts[4] = {};
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	vertCache_s cache{};
	srfTriangles_s tri{};
	drawSurf_s opaqueSurf{}, postSurf{}, mirrorSurf{};
	drawSurf_s *list[2] = {&opaqueSurf, &postSurf};
	viewEntity_s world{};
	viewDef_s view{};
	kaImage *sceneColor = nullptr;
	kaImage *backdrop = nullptr;
	kaRenderTexture *sceneTarget = nullptr;
	FakeFileSystem noPrograms;
	kaFile_Memory log{"drawview.log"};
	struct {
		kaFile *logFile;
		viewDef_s *primaryView;
		int renderer;
		int offset[2];
		int generation;
		std::string clear;
		int effective;
		uint32_t historyGeneration;
		int taa;
		kaFileSystem *fileSystem;
	} saved{};

	static inline std::vector<passCall_t> passes;
	static inline std::vector<int> skipped;
	static inline unsigned owned = 0; // bit k: the modern executor owns pass category k of the view
};

TEST_F(DrawViewPassesTest, TheStepsRunInOrderAndTheLightScaleOnlyWithOverbright) {
	// The light scale's largest light value starts at 1: a largest scale of 0.5 gives an overbright of 2.
	struct row_t {
		float maxLightScale;
		bool skipLightScale;
		bool scaled;
	};
	const row_t rows[] = {{0.5f, false, true}, {2.0f, false, false}, {0.5f, true, false}};
	const bool savedSkip = r_skipLightScale.GetBool();
	const float savedMax = tr.backEndMaxLightScale;
	for (const row_t &row : rows) {
		SCOPED_TRACE(testing::Message() << "largest scale " << row.maxLightScale << " skip " << row.skipLightScale);
		log.Clear();
		recGL::Clear();
		passes.clear();
		tr.backEndMaxLightScale = row.maxLightScale;
		r_skipLightScale.SetBool(row.skipLightScale);
		Draw(view);

		std::vector<std::string> expected = {"glClear",
		                                     "glDrawElements",
		                                     "glOrtho", // the light scale's quads
		                                     "RB_STD_DrawShaderPasses",
		                                     "glDrawElements", // the opaque surface's stage before fog
		                                     "R_ModernGLExecutor_ComposeVisibleSceneForPost",
		                                     "glOrtho", // no interaction programs: the forced ambient's floor
		                                     "RB_STD_DrawShaderPasses"};
		const std::set<std::string> names(expected.begin(), expected.end());
		if (!row.scaled) {
			expected.erase(std::find(expected.begin(), expected.end(), "glOrtho"));
		}
		EXPECT_EQ(Sequence(names), expected);
		EXPECT_EQ(Banners("RB_STD_LightScale"), row.scaled ? 1 : 0);
		EXPECT_EQ(Banners("RB_STD_FogAllLights"), 1);
		// The debug tools close the view's passes, after the underwater pass.
		EXPECT_EQ(Banners("RB_RenderDebugTools"), 1);
		EXPECT_GT(Log().find("---------- RB_RenderDebugTools"), Log().find("---------- RB_STD_FogAllLights"));
		// Before fog the surfaces below the post-process boundary, after fog the same, then the
		// post-process surface alone.
		EXPECT_EQ(passes, (std::vector<passCall_t>{
		                      {PASS_PRE_FOG, 1, &opaqueSurf}, {PASS_POST_FOG, 1, &opaqueSurf}, {PASS_ALL, 1, &postSurf}}));
		EXPECT_EQ(Log().rfind("// ---------- RB_STD_DrawView ----------\n", 0), 0u) << Log();
		EXPECT_EQ(backEnd.depthFunc, GLS_DEPTH_EQUAL);
		EXPECT_EQ(backEnd.glStateBits, 0);
		// The stencil passes everywhere again after the lights, before the light scale.
		const int reset = [] {
			const recGLCalls &calls = recGL::Calls();
			for (size_t i = 0; i < calls.size(); i++) {
				if (calls[i] == recGLCall_t("glStencilFunc", {GL_ALWAYS, 128, 255})) {
					return static_cast<int>(i);
				}
			}
			return -1;
		}();
		ASSERT_GE(reset, 0);
		EXPECT_GT(reset, recGL::Find("glDrawElements"));
		EXPECT_GT(recGL::Find("glOrtho"), reset);
	}
	r_skipLightScale.SetBool(savedSkip);
	tr.backEndMaxLightScale = savedMax;
}

TEST_F(DrawViewPassesTest, PassesTheModernExecutorOwnsAreRecordedSkippedInsteadOfDrawn) {
	struct row_t {
		const char *name;
		unsigned owned;
		bool feedback; // the opaque surface is a pre-fog pass that reads back what was drawn
		std::vector<int> skipped;
		const char *absent;
		std::vector<passCall_t> passes;
		int composes;
	};
	const passCall_t pre = {PASS_PRE_FOG, 1, &opaqueSurf}, postFog = {PASS_POST_FOG, 1, &opaqueSurf};
	const passCall_t postProcess = {PASS_ALL, 1, &postSurf};
	const row_t rows[] = {
	    {"light grid", 1u << RPC_LIGHT_GRID, false, {RPC_LIGHT_GRID}, "RB_STD_LightGridIndirect",
	     {pre, postFog, postProcess}, 1},
	    // The executor draws the ambient passes; the view still composes its scene for the post passes.
	    {"ambient", 1u << RPC_AMBIENT, false, {RPC_AMBIENT}, nullptr, {postProcess}, 1},
	    {"ambient with a feedback pass", 1u << RPC_AMBIENT, true, {RPC_AMBIENT}, nullptr,
	     {{PASS_PRE_FOG_FEEDBACK, 1, &opaqueSurf}, postProcess}, 2},
	    {"fog", 1u << RPC_FOG_BLEND, false, {RPC_FOG_BLEND}, "RB_STD_FogAllLights", {pre, postFog, postProcess}, 1},
	    {"interactions and shadows", 1u << RPC_ARB2_INTERACTION | 1u << RPC_SHADOW_MAP | 1u << RPC_STENCIL_SHADOW, false,
	     {RPC_ARB2_INTERACTION, RPC_SHADOW_MAP, RPC_STENCIL_SHADOW}, nullptr, {pre, postFog, postProcess}, 1},
	};
	// A lit view that can scatter, so that the interactions the executor owns turn it off.
	volumetricScope_t volumetric;
	viewLight_s light;
	volumetricScope_t::LightView(view, light);
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		owned = row.owned;
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		R_ModernGLExecutor_ArmPassOwnershipForTest(owned);
		skipped.clear();
		passes.clear();
		reached.clear();
		log.Clear();
		// A material that reads the current render needs the feedback pass.
		opaque.materialFlags = row.feedback ? MTL_NEEDS_CURRENT_RENDER : 0;
		Draw(view);
		EXPECT_EQ(skipped, row.skipped);
		EXPECT_EQ(passes, row.passes);
		EXPECT_EQ(Reached("R_ModernGLExecutor_ComposeVisibleSceneForPost"), row.composes);
		if (row.absent != nullptr) {
			EXPECT_EQ(Reached(row.absent) + Banners(row.absent), 0);
		}
		const bool interactionsOwned = (row.owned >> RPC_ARB2_INTERACTION & 1u) != 0;
		EXPECT_EQ(volumetricScope_t::Reason(), interactionsOwned ? "modern-interaction-owner" : "");
	}
}

// The drawer asks for every view it draws; the table speaks only for the root view, so a mirror and a
// portal sky drawn in the same frame keep every phase the table gives the main view.
TEST_F(DrawViewPassesTest, AMirrorAndAPortalSkyOfAnArmedFrameKeepEveryClassicPhase) {
	const unsigned all = 1u << RPC_DEPTH | 1u << RPC_AMBIENT | 1u << RPC_LIGHT_GRID | 1u << RPC_FOG_BLEND |
	                     1u << RPC_ARB2_INTERACTION | 1u << RPC_SHADOW_MAP | 1u << RPC_STENCIL_SHADOW;
	R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
	R_ModernGLExecutor_ArmPassOwnershipForTest(all);
	viewDef_s mirror = view, portalSky = view;
	mirror.subview = mirror.mirrored = true;
	mirror.numClipPlanes = 1;
	mirror.parentView = &view;
	mirror.subviewSource = &mirrorSurf;
	portalSky.parentView = &view;
	portalSky.subviewSource = &mirrorSurf;
	const struct {
		const char *name;
		const viewDef_s *drawn;
		bool skips;
	} rows[] = {{"main", &view, true}, {"mirror", &mirror, false}, {"portal sky", &portalSky, false},
	            {"main again", &view, true}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		skipped.clear();
		passes.clear();
		Draw(*row.drawn);
		EXPECT_EQ(!skipped.empty(), row.skips);
		if (!row.skips) {
			EXPECT_FALSE(passes.empty()) << "the classic ambient passes ran";
		}
	}
	EXPECT_GT(rg_modernGLPassOwnership.entries[RPC_DEPTH].legacySkips, 0);
}

TEST_F(DrawViewPassesTest, TheBypassBreadcrumbsAreRecordedForOneWholeFrameAndAgainAfterAFrameWithout) {
	const float savedMax = tr.backEndMaxLightScale;
	tr.backEndMaxLightScale = 0.5f;
	const rendererStartupPhase_e phases[] = {RENDERER_STARTUP_ARB2_BYPASS_LIGHT_SCALE_SKIPPED,
	                                         RENDERER_STARTUP_ARB2_BYPASS_AMBIENT_RESCUE,
	                                         RENDERER_STARTUP_ARB2_BYPASS_FRAME_TAIL};
	struct row_t {
		bool bypass;
		int lines;
	};
	const row_t frames[] = {{true, 1}, {true, 0}, {false, 0}, {true, 1}};
	int frame = 0;
	for (const row_t &row : frames) {
		SCOPED_TRACE(frame++);
		glConfig.bypassesInteractions = row.bypass;
		Common().prints.clear();
		recGL::Clear();
		reached.clear();
		log.Clear();
		Draw(view);
		for (rendererStartupPhase_e phase : phases) {
			EXPECT_EQ(PhaseLines({phase}), row.lines) << R_RendererStartupPhaseName(phase);
		}
		// The bypassed lights leave no overbright to scale.
		EXPECT_EQ(Banners("RB_STD_LightScale"), row.bypass ? 0 : 1);
	}
	tr.backEndMaxLightScale = savedMax;
}

TEST_F(DrawViewPassesTest, EdgeCasesOfTheBoundaryTheSceneTargetAndTheJitter) {
	// Every surface a post-process surface: nothing before or after fog, all in the post-process walk.
	{
		SCOPED_TRACE("all post-process");
		drawSurf_s *onlyPost[1] = {&postSurf};
		view.surfaces = onlyPost;
		view.surfaceCount = 1;
		Draw(view);
		EXPECT_EQ(passes, (std::vector<passCall_t>{{PASS_ALL, 1, &postSurf}}));
		view.surfaces = list;
		view.surfaceCount = 2;
	}

	// Tone mapping asks every main scene view for the scene target; the portal sky and subviews are
	// none. The target already made fits the view, single-sample, so it is kept.
	rbSceneRenderTexture = sceneTarget;
	rbSceneRenderTextureSamples = 0;
	rbSceneRenderTextureWidth = 640;
	rbSceneRenderTextureHeight = 480;
	glConfig.hasGlsl = true;
	cvarSystem->SetCVarBool("r_hdrToneMap", true);
	r_clear.SetString("0.25 0.5 0.75");

	// A portal sky then two primary views in one frame: the first primary view takes the sky's
	// backdrop, the second makes a copy of its own; the scene target is cleared once.
	{
		SCOPED_TRACE("portal sky and primary views");
		viewDef_s sky{};
		MakeView(sky);
		sky.viewFlags = 0x40;
		tr.primaryView = &view;
		Draw(sky);
		EXPECT_EQ(rbSceneRenderTargetPreserveFarDepthView, &view);
		EXPECT_EQ(rbSceneRenderTargetPreserveFarDepthFrame, 5);
		// What the sky's window copy leaves for the primary view.
		rbPortalSkyBackdropImage = backdrop;
		rbPortalSkyBackdropViewport = sky.viewportRect;
		rbPortalSkyBackdropFrame = 5;

		recGL::Clear();
		reached.clear();
		Common().prints.clear();
		const int savedMode = r_glWindowViewMultisample.GetInteger();
		r_glWindowViewMultisample.SetInteger(2);
		Draw(view);
		r_glWindowViewMultisample.SetInteger(savedMode);
		EXPECT_EQ(std::count(Common().prints.begin(), Common().prints.end(),
		                     "GL window view: 640x480 drawn in the renderer's scene target (0 samples, inline subview 0)\n"),
		          1);
		const int withBackdrop = recGL::Count("glVertex2f");
		EXPECT_EQ(rbPortalSkyBackdropFrame, -1);
		EXPECT_EQ(rbSceneRenderTargetBackdropImportedView, &view);
		EXPECT_EQ(rbSceneRenderTargetBackdropImportedFrame, 5);
		EXPECT_EQ(rbSceneRenderTargetClearedFrame, 5);
		EXPECT_EQ(recGL::Count("glClearColor"), 1);
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
		EXPECT_EQ(rbSceneTargetDepthViewTarget, sceneTarget);

		viewDef_s second{};
		MakeView(second);
		recGL::Clear();
		Draw(second);
		// The backdrop's rectangle is the one quad more.
		EXPECT_EQ(withBackdrop - recGL::Count("glVertex2f"), 4);
		EXPECT_EQ(recGL::Count("glClearColor"), 0);
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
	}

	// A subview drawn inline into its super view's target is not presented and leaves no target.
	{
		SCOPED_TRACE("inline subview");
		viewDef_s sub{};
		MakeView(sub);
		sub.parentView = &view;
		sub.subviewSource = &mirrorSurf;
		sub.subview = true;
		rbSceneTargetDepthViewTarget = nullptr;
		recGL::Clear();
		reached.clear();
		Draw(sub);
		EXPECT_EQ(rbSceneTargetDepthViewTarget, sceneTarget); // it drew into the scene target
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
		const recGLCalls binds = recGL::Named("glBindFramebuffer");
		ASSERT_FALSE(binds.empty());
		EXPECT_EQ(binds.back(), recGLCall_t("glBindFramebuffer", {GL_FRAMEBUFFER, 0}));
	}

	// Without a scene target (none made, or its framebuffer refused) the jitter leaves the projection
	// while the view draws, and the history of the view's generation is dropped.
	static float drawnWith[2];
	r_standInObserver = [](const char *name) {
		sink->emplace_back(name);
		recGL::Append(name, {});
		if (std::strcmp(name, "R_ModernGLExecutor_ComposeVisibleSceneForPost") == 0) {
			drawnWith[0] = backEnd.viewDef->projectionMat[8];
			drawnWith[1] = backEnd.viewDef->projectionMat[9];
		}
	};
	struct row_t {
		const char *name;
		bool currentGeneration;
		bool refused;
	};
	const row_t rows[] = {{"current generation", true, false},
	                      {"old generation", false, false},
	                      {"refused framebuffer", true, true}};
	kaRenderTexture refusing(backdrop, nullptr); // its framebuffer is built incomplete below
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// None made: without an image manager there are no scratch images to make it of. Refused: the
		// one made fits, but its framebuffer is refused when bound.
		rbSceneRenderTexture = row.refused ? &refusing : nullptr;
		recGL::State().framebufferStatus = row.refused ? GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT : GL_FRAMEBUFFER_COMPLETE;
		view.temporalJittered = true;
		view.temporalJitter[0] = 0.5f;
		view.temporalJitter[1] = -0.25f;
		view.projectionMat[8] = 0.1f;
		view.projectionMat[9] = -0.3f;
		float before[16];
		std::memcpy(before, view.projectionMat, sizeof(before));
		R_TemporalPresentation_SetHistoryGeneration(3);
		view.temporalGeneration = row.currentGeneration ? 3 : 2;
		reached.clear();
		kaImageManager *images = globalImages;
		if (!row.refused) {
			globalImages = nullptr;
		}
		Draw(view);
		globalImages = images;
		EXPECT_FLOAT_EQ(drawnWith[0], 0.1f - 2.0f * 0.5f / 640.0f);
		EXPECT_FLOAT_EQ(drawnWith[1], -0.3f + 2.0f * 0.25f / 480.0f);
		EXPECT_EQ(std::memcmp(before, view.projectionMat, sizeof(before)), 0);
		EXPECT_FALSE(RB_ViewSceneScaleState().jitterRemoved);
		if (row.currentGeneration) {
			EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), 4u);
			EXPECT_STREQ(R_TemporalPresentation_LastHistoryResetReason(), "OpenGL temporal scene target unavailable");
		} else {
			EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), 3u);
		}
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
	}
	recGL::State().framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
	rbSceneRenderTexture = sceneTarget;
	cvarSystem->SetCVarBool("r_hdrToneMap", false);
}

TEST_F(DrawViewPassesTest, TheMainSceneRecordsItsSamplesAndTheOtherViewsOfItsContextReuseThem) {
	kaImage multisampled("dvp_multisampled");
	multisampled.opts.numSamples = 4;
	kaRenderTexture target(&multisampled, nullptr);
	viewDef_s camera{};
	MakeView(camera);
	camera.request.viewID = -1; // not the main scene
	struct row_t {
		const char *name;
		const viewDef_s *view;
		int generation;
		bool screenshot;
		int published; // r_multiSamplesEffective afterwards, from 0
	};
	const row_t rows[] = {
	    {"main scene into a 4-sample target", &view, 7, false, 4},
	    {"another view of the context", &camera, 7, false, 4},
	    {"a new context", &camera, 8, false, 0},
	    {"the main scene while a screenshot renders", &view, 8, true, 0},
	};
	backEnd.currentRenderTargets[0] = &target;
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		tr.glContextGeneration = row.generation;
		tr.takingScreenshot = row.screenshot;
		r_multiSamplesEffective.SetInteger(0);
		RB_PublishViewSamples(row.view);
		EXPECT_EQ(r_multiSamplesEffective.GetInteger(), row.published);
	}
	EXPECT_EQ(backEnd.windowViewSamples.contextGeneration, 7);
	EXPECT_FALSE(backEnd.windowViewSamples.fromDefaultFramebuffer);
	EXPECT_EQ(backEnd.windowViewSamples.samples, 4);
	backEnd.currentRenderTargets[0] = nullptr;
}

TEST_F(DrawViewPassesTest, ThePresentSamplesASingleSampleTargetAtTheCornerDirectlyAndRestoresTheState) {
	struct row_t {
		const char *name;
		int samples;
		int left, bottom;
		bool depthAware;
		bool direct;
		recGLCall_t viewport;
	};
	const row_t rows[] = {
	    {"one sample at the corner", 1, 0, 0, false, true, {"glViewport", {10, 20, 640, 480}}},
	    {"four samples", 4, 0, 0, false, false, {"glViewport", {10, 20, 640, 480}}},
	    {"away from the corner", 1, 8, 4, false, false, {"glViewport", {18, 24, 632, 476}}},
	    {"keeping the far depth", 1, 0, 0, true, true, {"glViewport", {10, 20, 640, 480}}},
	};
	rbSceneRenderTexture = sceneTarget;
	tr.viewportOffset[0] = 10;
	tr.viewportOffset[1] = 20;
	kaImage *currentRender = registry.GetImage("_currentRender");
	ASSERT_NE(currentRender, nullptr);
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		sceneColor->opts.numSamples = row.samples;
		view.viewportRect.left = static_cast<int16_t>(row.left);
		view.viewportRect.bottom = static_cast<int16_t>(row.bottom);
		view.clipRect.left = 0;
		view.clipRect.bottom = 0;
		view.clipRect.right = static_cast<int16_t>(639 - row.left);
		view.clipRect.top = static_cast<int16_t>(479 - row.bottom);
		// The view drawer's record of the primary view that keeps a portal sky's far depth.
		rbSceneRenderTargetPreserveFarDepthView = &view;
		rbSceneRenderTargetPreserveFarDepthFrame = row.depthAware ? backEnd.frameCount : -1;
		// A program made in this context is the one the present uses.
		glConfig.hasGlsl = true;
		rbSceneDepthAwarePresentProgram = 9;
		rbSceneDepthAwarePresentGeneration = tr.glContextGeneration;
		backEnd.currentRenderTargets[0] = sceneTarget;
		recGL::Clear();
		reached.clear();
		RB_PresentSceneRenderTarget(&view, RB_ViewSceneScaleState());

		EXPECT_EQ(recGL::Named("glBegin"), (recGLCalls{{"glBegin", {GL_QUADS}}}));
		EXPECT_EQ(recGL::Named("glViewport"), recGLCalls{row.viewport});
		// The pass's scissor box is the window's, offset like the viewport.
		const recGLCalls scissors = recGL::Named("glScissor");
		ASSERT_FALSE(scissors.empty());
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(scissors.back().Int(i), row.viewport.Int(i)) << i;
		}
		// The texture bound for the quad: the target's own colour image, or the copy.
		const kaImage *source = row.direct ? sceneColor : currentRender;
		EXPECT_EQ(backEnd.textureUnits[0].current2DMap, source->texnum);
		EXPECT_GT(source->texnum, 0);
		// The pass pushed the projection the present pops.
		EXPECT_EQ(recGL::Count("glPushMatrix"), recGL::Count("glPopMatrix"));
		// No render target, no program, unit 0 empty, front faces culled.
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
		const recGLCalls programs = recGL::Named("glUseProgram");
		EXPECT_EQ(programs.empty(), !row.depthAware);
		if (!programs.empty()) {
			EXPECT_EQ(programs.front(), recGLCall_t("glUseProgram", {9}));
			EXPECT_EQ(programs.back(), recGLCall_t("glUseProgram", {0}));
		}
		EXPECT_EQ(backEnd.currentTextureUnit, 0);
		EXPECT_EQ(backEnd.textureUnits[0].enabledTarget, TRACKED_TEXTURE_NONE);
		EXPECT_EQ(backEnd.faceCulling, CULL_FRONT);
	}
	view.viewportRect.left = view.viewportRect.bottom = 0;
	sceneColor->opts.numSamples = 0;
	glConfig.hasGlsl = false;
}

TEST_F(DrawViewPassesTest, WithTemporalAAThePresentQuadSamplesAgainstTheJitterWithinTheContent) {
	struct row_t {
		const char *name;
		int contentWidth, contentHeight;
		float st[4][2];
	};
	// 0.5 and -0.25 pixels over 640 x 480 shift the coordinates by -0.00078125 and +0.00052083 of the
	// content, each clamped to it.
	const row_t rows[] = {
	    {"the whole source", 640, 480, {{0, 0.25f / 480}, {0, 1}, {1 - 0.5f / 640, 1}, {1 - 0.5f / 640, 0.25f / 480}}},
	    {"a quarter of it", 320, 240,
	     {{0, 0.5f * 0.25f / 480}, {0, 0.5f}, {0.5f - 0.5f * 0.5f / 640, 0.5f}, {0.5f - 0.5f * 0.5f / 640, 0.5f * 0.25f / 480}}},
	};
	const float jitter[2] = {0.5f, -0.25f};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		float st[4][2];
		RB_PresentJitteredTexCoords(row.contentWidth, row.contentHeight, 640, 480, jitter, 640, 480, st);
		for (int i = 0; i < 4; i++) {
			EXPECT_NEAR(st[i][0], row.st[i][0], 1e-7) << i;
			EXPECT_NEAR(st[i][1], row.st[i][1], 1e-7) << i;
		}
	}
	EXPECT_NEAR(0.25f / 480, 0.00052083f, 1e-8);

	// The present draws that quad itself instead of the fullscreen pass's.
	rbSceneRenderTexture = sceneTarget;
	backEnd.currentRenderTargets[0] = sceneTarget;
	r_temporalAA.SetInteger(1);
	view.temporalJittered = true;
	view.temporalJitter[0] = 0.5f;
	view.temporalJitter[1] = -0.25f;
	RB_PresentSceneRenderTarget(&view, RB_ViewSceneScaleState());
	EXPECT_EQ(recGL::Named("glBegin"), (recGLCalls{{"glBegin", {GL_QUADS}}}));
	EXPECT_EQ(recGL::Count("glTexCoord2fv"), 4);
	EXPECT_EQ(recGL::Count("glTexCoord2f"), 0);
}

TEST_F(DrawViewPassesTest, AtHalfTheScreenFractionTheViewIsDrawnScaledIntoTheSceneTargetRestoredAndPresented) {
	// The main scene over the whole window at 50%: a 320 x 240 scene target made for it, the passes
	// drawn at that size, every rectangle back afterwards, and the present stretched over the window.
	// Both given back when the test ends: a later present would otherwise still scale its view.
	ScopedCVar fraction(r_screenFraction, "50");
	ScopedCVar scaleMode(r_resolutionScaleMode, "1");
	opaqueSurf.clipRect = {100, 50, 101, 51, 0.25f, 0.5f};
	view.clipRect = {0, 0, 639, 479, 0.0f, 1.0f};
	const kaScreenRect viewport = view.viewportRect, scissor = view.clipRect, surfRect = opaqueSurf.clipRect;
	static kaScreenRect drawnViewport, drawnSurf, drawnScissor;
	static const drawSurf_s *observed = nullptr;
	observed = &opaqueSurf;
	r_standInObserver = [](const char *name) {
		sink->emplace_back(name);
		recGL::Append(name, {});
		if (std::strcmp(name, "R_ModernGLExecutor_ComposeVisibleSceneForPost") == 0) {
			drawnViewport = backEnd.viewDef->viewportRect;
			drawnScissor = backEnd.viewDef->clipRect;
			drawnSurf = observed->clipRect;
		}
	};
	Draw(view);

	ASSERT_NE(rbSceneRenderTexture, nullptr);
	EXPECT_EQ(rbSceneRenderTextureWidth, 320);
	EXPECT_EQ(rbSceneRenderTextureHeight, 240);
	EXPECT_STREQ(rbSceneRenderTexture->GetColorImage(0)->GetName(), "_hdrSceneColor");
	EXPECT_EQ(drawnViewport.right, 319);
	EXPECT_EQ(drawnViewport.top, 239);
	EXPECT_EQ(drawnScissor.right, 319);
	EXPECT_EQ(drawnScissor.top, 239);
	EXPECT_EQ(drawnSurf.left, 50);
	EXPECT_EQ(drawnSurf.bottom, 25);
	EXPECT_EQ(drawnSurf.right, 50);
	EXPECT_EQ(drawnSurf.top, 25);
	EXPECT_EQ(std::memcmp(&view.viewportRect, &viewport, sizeof(viewport)), 0);
	EXPECT_EQ(std::memcmp(&view.clipRect, &scissor, sizeof(scissor)), 0);
	EXPECT_EQ(std::memcmp(&opaqueSurf.clipRect, &surfRect, sizeof(surfRect)), 0);
	// Presented over the whole window from the scene target's own colour image.
	const recGLCalls viewports = recGL::Named("glViewport");
	ASSERT_FALSE(viewports.empty());
	EXPECT_EQ(viewports.back(), recGLCall_t("glViewport", {0, 0, 640, 480}));
	EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
	RB_DestroySceneRenderTexture();
	tr.ProcessPendingRenderTextureDeletes();
}

} // namespace drawviewpasses

}  // namespace VELMOR_FILE_SCOPE
