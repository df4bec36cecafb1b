// The projected shadow-map renderer over the recording GL layer: which caster chains each mode
// draws, where the cascade tiles go, the compose blit, and the view's state left behind on every
// path.

#include <limits>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/shadowmaps/RecordedCaster.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One caster chain of one surface.
struct casterChain_t : recordedCaster_t {
	explicit casterChain_t(int triangles) : recordedCaster_t(triangles) {
		entity.modelMat[12] = 10.0f * float(triangles); // a translation the model rows must carry
	}
};

// Sets up one projected light, a view and four caster chains, and lets the real ensure build the
// atlas and the scratch target over the recording layer. A test calls EnterView, then Render, then
// compares the recorded calls. g_activeProjectedShadowMapCache steers the pass: with a block it
// draws into the atlas, with null into the scratch target.
class ProjectedShadowMapTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		for (const char *name : {"r_shadowMapCSM", "r_shadowMapProjectedCSM", "r_shadowMapCascadeCount"}) {
			savedCascadeCvars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		savedProgram = g_shadowMapCasterProgram;
		savedMapSize = cvarSystem->GetCVarString("r_shadowMapSize");
		glConfig.hasGlsl = true;
		glConfig.glVersion = 4.5f;
		glConfig.maxTextureSize = 4096;
		// Must equal the generation written into the caster record below, or the record would not
		// be current and the ensure would not keep it.
		tr.glContextGeneration = 1;
		R_SelectImageStorage(&R_GLImageStorage());
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		for (const char *name : {"glprogs/shadow_proj_caster", "glprogs/shadow_interaction"}) {
			fs.AddFile((std::string(name) + ".vs").c_str(), "#version 120\nvoid main() {}\n");
			fs.AddFile((std::string(name) + ".fs").c_str(), "#version 120\nvoid main() {}\n");
		}
		cvarSystem->SetCVarInteger("r_shadowMapSize", 1024);

		g_shadowMapCasterProgram = RB_EmptyGLSLProgramRecord();
		g_shadowMapCasterProgram.program = 77;
		g_shadowMapCasterProgram.loaded = true;
		g_shadowMapCasterProgram.generation = 1;
		for (int i = SM_CASTER_MODEL_ROW0; i <= SM_CASTER_MODEL_ROW2; i++) {
			// Made-up locations: the model rows take 20 to 22 and the alpha test 30, which is how
			// the tests find them among the recorded uniforms.
			g_shadowMapCasterProgram.uniforms[i] = 20 + (i - SM_CASTER_MODEL_ROW0);
		}
		g_shadowMapCasterProgram.uniforms[SM_CASTER_ALPHA_TEST_ENABLED] = 30;

		// This index turns up again as the key of the far cascade's cache entry and as light=5 in
		// the warning text.
		lightDef.index = 5;
		light.def = &lightDef;
		light.staticCasterCount = 2;
		light.projectionPlanes[0] = kaPlane(0.5f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.5f, 0.0f, 0.5f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 0.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.01f, 0.0f);
		// The view looks down the light's q axis, so its cascades fit inside the light's frustum.
		view.request.fovX = view.request.fovY = 90.0f;
		view.request.origin = kaVec3(0.0f, 0.0f, -10.0f);
		view.request.axis = kaMat3(kaVec3(0.0f, 0.0f, -1.0f), kaVec3(0.0f, 1.0f, 0.0f), kaVec3(1.0f, 0.0f, 0.0f));
		view.viewportRect = kaScreenRect{};
		// The edges are inclusive: 10 to 629 is 620 wide and 20 to 459 is 440 high, the size that
		// the restored viewport and scissor must have.
		view.viewportRect.left = 10;
		view.viewportRect.bottom = 20;
		view.viewportRect.right = 629;
		view.viewportRect.top = 459;
		// Differs from the viewport on purpose of the checks: the scissor expected after a pass is
		// the viewport's rectangle, not this one.
		view.clipRect.left = 5;
		view.clipRect.bottom = 6;
		view.clipRect.right = 100;
		view.clipRect.top = 200;
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = float(i + 1);
		}
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		// The view culls back-sided: GL_BACK under its unmirrored projection.
		backEnd.faceCulling = CULL_BACK;
		// The far cascade test counts its frames from 40 as well, and the frame an entry was
		// stored in is checked against that number.
		backEnd.frameCount = 40;

		// The caster record above is current, so the ensure keeps it; it builds the receiver, the
		// atlas (cells of a quarter of r_shadowMapSize) and the scratch target of one tile.
		ASSERT_TRUE(RB_ShadowMapEnsureResources(&light));
		ASSERT_NE(g_shadowMapScratchRenderTexture, nullptr);
		EXPECT_EQ(g_shadowMapScratchRenderTexture->GetWidth(), 1024);
		ASSERT_NE(g_shadowMapAtlasRenderTexture, nullptr);
		// A quarter of 1024, so a tile of one map size covers four cells a side in the atlas.
		EXPECT_EQ(g_shadowMapAtlasCellSize, 256);
		// The light's block in the atlas, at cell (1, 2): origin (256, 512).
		activeEntry.inUse = true;
		activeEntry.cellX = 1;
		activeEntry.cellY = 2;
		g_activeProjectedShadowMapCache = &activeEntry;
		// Zeroed last, so what the ensure did is not counted with a test's passes.
		g_shadowMapStats = {};
	}
	void TearDown() override {
		// The global points at a member of this fixture, so it has to be cleared before the
		// fixture goes away.
		g_activeProjectedShadowMapCache = nullptr;
		// The shutdown comes before the pending deletes are processed and the images purged, and
		// the image storage is taken away after that, since the images were made through it.
		RB_ShutdownShadowMapResources();
		tr.ProcessPendingRenderTextureDeletes();
		globalImages->PurgeAllImages();
		R_SelectImageStorage(nullptr);
		g_shadowMapAtlasCellSize = 0;
		g_shadowMapActiveSlotOriginX = g_shadowMapActiveSlotOriginY = 0;
		g_shadowMapCasterProgram = savedProgram;
		fileSystem = savedFileSystem;
		cvarSystem->SetCVarString("r_shadowMapSize", savedMapSize.c_str());
		R_ShadowMapResetProjectedLightState(g_projectedShadowMapState);
		for (const auto &saved : savedCascadeCvars) {
			cvarSystem->SetCVarString(saved.first.c_str(), saved.second.c_str());
		}
		g_shadowMapStats = {};
		BackEndTest::TearDown();
	}

	// Which chains were drawn, in order, by their triangle counts.
	static std::vector<int> DrawnChains() {
		std::vector<int> drawn;
		for (const recGLCall_t &call : recGL::Named("glDrawElements")) {
			drawn.push_back(int(call.Int(1) / 3));
		}
		return drawn;
	}
	// Hands over the four chains in a fixed order, so what is drawn depends on the mode alone.
	bool Render(shadowMapRenderMode_t mode, projectedShadowMapCacheEntry_t *entry = nullptr) {
		return RB_RenderShadowMap(&a.surf, &b.surf, &c.surf, &d.surf, mode, entry);
	}
	// The view's state, as the pass must leave it whatever it did.
	void ExpectViewStateRestored() {
		const recGLCalls viewports = recGL::Named("glViewport");
		// An ASSERT in a helper leaves the helper but not the test that called it. It is here
		// because the last element is read next.
		ASSERT_FALSE(viewports.empty());
		EXPECT_EQ(viewports.back(), (recGLCall_t{"glViewport", {10, 20, 620, 440}}));
		const recGLCalls scissors = recGL::Named("glScissor");
		ASSERT_FALSE(scissors.empty());
		EXPECT_EQ(scissors.back(), (recGLCall_t{"glScissor", {10, 20, 620, 440}}));
		const recGLCalls projections = recGL::Named("glLoadMatrixf");
		// Finds the last switch to the projection matrix in the whole recording. The call right
		// after it has to load the view's matrix, so a projection left over from a tile is caught.
		const int projectionMode = [] {
			int last = -1;
			const recGLCalls &calls = recGL::Calls();
			for (size_t i = 0; i < calls.size(); i++) {
				if (std::string(calls[i].name) == "glMatrixMode" && calls[i].Int(0) == GL_PROJECTION) {
					last = int(i);
				}
			}
			return last;
		}();
		ASSERT_GE(projectionMode, 0);
		const recGLCall_t &loaded = recGL::Calls()[size_t(projectionMode) + 1];
		// Compares the address and not the sixteen values: the matrix loaded must be the view's
		// own array.
		EXPECT_EQ(loaded, (recGLCall_t{"glLoadMatrixf", {static_cast<const void *>(view.projectionMat)}}));
		EXPECT_EQ(recGL::Named("glColorMask").back(), (recGLCall_t{"glColorMask", {1, 1, 1, 1}}));
		EXPECT_EQ(recGL::Named("glUseProgramObjectARB").back(), (recGLCall_t{"glUseProgramObjectARB", {0}}));
		EXPECT_EQ(recGL::Named("glCullFace").back(), (recGLCall_t{"glCullFace", {GL_BACK}}));
		EXPECT_EQ(recGL::Named("glActiveTextureARB").back(), (recGLCall_t{"glActiveTextureARB", {GL_TEXTURE0}}));
		const std::set<uint32_t> &enabled = recGL::State().enabled;
		// The same enables as EnterView sets, so a pass that switched one of them and did not
		// switch it back fails here.
		EXPECT_EQ(enabled.count(GL_BLEND), 1u);
		EXPECT_EQ(enabled.count(GL_SCISSOR_TEST), 0u);
		EXPECT_EQ(enabled.count(GL_STENCIL_TEST), 1u);
		EXPECT_EQ(enabled.count(GL_CULL_FACE), 1u);
		EXPECT_EQ(backEnd.currentScissor.left, 0);
		EXPECT_EQ(backEnd.currentSpace, nullptr);
		// The view drew into the window: its framebuffer is bound again.
		EXPECT_EQ(recGL::Named("glBindFramebuffer").back().Int(1), 0);
	}
	// The enables of the view before the pass.
	void EnterView() {
		// Blending and the stencil test are on and the scissor test is off before the pass. The
		// recording is emptied last, which keeps these calls out of the counts while the enables
		// stay in force.
		glEnable(GL_BLEND);
		glDisable(GL_SCISSOR_TEST);
		glEnable(GL_STENCIL_TEST);
		recGL::Clear();
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	std::string savedMapSize;
	projectedShadowMapCacheEntry_t activeEntry{};
	kaRenderLightLocal lightDef;
	viewLight_s light;
	viewDef_s view;
	// Triangle counts 1 to 4 identify the chains in DrawnChains, and the model translations of 10
	// to 40 identify them in the uniforms.
	casterChain_t a{1}, b{2}, c{3}, d{4};
	std::vector<std::pair<std::string, std::string>> savedCascadeCvars;
	// An ordinary projected light with four cascades on.
	static void UseFourCascades() {
		// The tests that want cascades switch on both flags and set the count. TearDown puts the
		// three values back.
		cvarSystem->SetCVarBool("r_shadowMapCSM", true);
		cvarSystem->SetCVarBool("r_shadowMapProjectedCSM", true);
		cvarSystem->SetCVarInteger("r_shadowMapCascadeCount", 4);
	}
	glslProgramRecord_s savedProgram = RB_EmptyGLSLProgramRecord();
};

TEST_F(ProjectedShadowMapTest, EachModeDrawsItsChainsIntoTheSlotAndLeavesTheViewsState) {
	// Placed on the same cell (1, 2) as the active block, so the compose reads from origin (256,
	// 512), where the other two modes draw.
	projectedShadowMapCacheEntry_t entry{};
	entry.inUse = true;
	entry.cellX = 1;
	entry.cellY = 2;
	struct Case {
		shadowMapRenderMode_t mode;
		std::vector<int> chains;
	};
	// The static mode draws the first two chains and the compose the last two, over a copy of a
	// stored tile. Together they cover what the full mode draws in one pass.
	for (const Case &row : {Case{SHADOW_MAP_RENDER_FULL, {1, 2, 3, 4}}, Case{SHADOW_MAP_RENDER_STATIC_ONLY, {1, 2}},
	                        Case{SHADOW_MAP_RENDER_COMPOSE, {3, 4}}}) {
		SCOPED_TRACE(int(row.mode));
		if (row.mode == SHADOW_MAP_RENDER_COMPOSE) {
			// The scheduling installed the entry's state; with no active block the scratch takes it.
			R_BuildShadowMapProjectedLightState(&light, &view, 1024, g_projectedShadowMapState);
			g_activeProjectedShadowMapCache = nullptr;
		}
		EnterView();
		ASSERT_TRUE(Render(row.mode, row.mode == SHADOW_MAP_RENDER_COMPOSE ? &entry : nullptr));
		EXPECT_EQ(DrawnChains(), row.chains);
		EXPECT_EQ(g_shadowMapRenderTexture, row.mode == SHADOW_MAP_RENDER_COMPOSE ? g_shadowMapScratchRenderTexture
		                                                                         : g_shadowMapAtlasRenderTexture);
		const int firstDraw = recGL::Find("glDrawElements");
		if (row.mode == SHADOW_MAP_RENDER_COMPOSE) {
			// The source runs from the entry's origin (256, 512) over 1024 texels to (1280, 1536),
			// and the destination is the whole scratch target.
			EXPECT_EQ(recGL::Named("glBlitFramebuffer"),
			          (recGLCalls{{"glBlitFramebuffer",
			                       {256, 512, 1280, 1536, 0, 0, 1024, 1024, GL_DEPTH_BUFFER_BIT, GL_NEAREST}}}));
			// The copy has to come before the casters, because it overwrites the depth of the tile
			// and would wipe out anything drawn earlier.
			EXPECT_LT(recGL::Find("glBlitFramebuffer"), firstDraw);
			// No clear is needed, since the copy fills the whole tile.
			EXPECT_EQ(recGL::Count("glClear"), 0);
			EXPECT_EQ(g_shadowMapStats.passesComposed, 1);
		} else {
			// One tile of r_shadowMapSize at the slot origin, cleared before the casters.
			EXPECT_EQ(recGL::Named("glViewport").front(), (recGLCall_t{"glViewport", {256, 512, 1024, 1024}}));
			EXPECT_EQ(recGL::Named("glClear"), (recGLCalls{{"glClear", {GL_DEPTH_BUFFER_BIT}}}));
			EXPECT_LT(recGL::Find("glClear"), firstDraw);
			EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 0);
		}
		// Depth only, through the caster program, each caster with its own model rows.
		EXPECT_EQ(recGL::Named("glColorMask").front(), (recGLCall_t{"glColorMask", {0, 0, 0, 0}}));
		EXPECT_EQ(recGL::Named("glUseProgramObjectARB").front(), (recGLCall_t{"glUseProgramObjectARB", {77}}));
		EXPECT_EQ(recGL::Named("glUniform1fARB").front(), (recGLCall_t{"glUniform1fARB", {30, 0.0}}));
		std::vector<double> translations;
		for (const recGLCall_t &call : recGL::Named("glUniform4fARB")) {
			// Location 20 is model row 0. Its arguments are the location and four components, so
			// number 4 is the last component, the x translation.
			if (call.Int(0) == 20) {
				translations.push_back(call.Number(4));
			}
		}
		std::vector<double> expected;
		for (int chain : row.chains) {
			expected.push_back(10.0 * chain);
		}
		EXPECT_EQ(translations, expected);
		ExpectViewStateRestored();
	}
	// Two, from the full and the static case. The compose is counted in passesComposed and adds no
	// rendered tile.
	EXPECT_EQ(g_shadowMapStats.passesRendered, 2);
	EXPECT_EQ(g_shadowMapStats.tilesRendered, 2);
}

TEST_F(ProjectedShadowMapTest, FourCascadesTakeTwoTilesASideFromTheSlotOrigin) {
	UseFourCascades();
	EnterView();
	ASSERT_TRUE(Render(SHADOW_MAP_RENDER_STATIC_ONLY));
	const int t = 1024; // r_shadowMapSize within 4096 / 2
	const recGLCalls viewports = recGL::Named("glViewport");
	// Four tiles and then the view's own viewport.
	ASSERT_EQ(viewports.size(), 5u);
	// Cascades fill the bottom row first, from left to right, so with the slot at (256, 512)
	// cascade 1 lies at (1280, 512).
	const int origins[4][2] = {{0, 0}, {t, 0}, {0, t}, {t, t}};
	for (int k = 0; k < 4; k++) {
		const recGLCall_t tile{"glViewport", {256 + origins[k][0], 512 + origins[k][1], t, t}};
		EXPECT_EQ(viewports[size_t(k)], tile) << k;
		// The scissor follows the tile because glClear respects it and not the viewport. Without
		// it, clearing one tile would wipe its neighbours.
		EXPECT_EQ(recGL::Named("glScissor")[size_t(k)], (recGLCall_t{"glScissor", {tile.args[0], tile.args[1], t, t}}));
	}
	// The static chains are drawn again for each cascade, tile by tile.
	EXPECT_EQ(DrawnChains(), (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));
	EXPECT_EQ(recGL::Count("glClear"), 4);
	EXPECT_EQ(g_shadowMapStats.cascades, 4);
	EXPECT_EQ(g_shadowMapStats.tilesRendered, 4);
	ExpectViewStateRestored();
}

// The compose rows are refused after the pass has touched the view, so the state must come back.
// The incomplete target is refused earlier, and there the check is that the view was not touched.
TEST_F(ProjectedShadowMapTest, ARefusedPassDrawsNothingAndLeavesTheViewsState) {
	projectedShadowMapCacheEntry_t entry{};
	struct Case {
		const char *what;
		shadowMapRenderMode_t mode;
		bool withEntry;
		int maxTexture;
		uint32_t framebufferStatus;
		bool atlasIsTarget;
	};
	for (const Case &row : {
	         Case{"compose without an entry", SHADOW_MAP_RENDER_COMPOSE, false, 4096, GL_FRAMEBUFFER_COMPLETE, false},
	         Case{"compose into the atlas", SHADOW_MAP_RENDER_COMPOSE, true, 4096, GL_FRAMEBUFFER_COMPLETE, true},
	         Case{"compose without a state", SHADOW_MAP_RENDER_COMPOSE, true, 4096, GL_FRAMEBUFFER_COMPLETE, false},
	         Case{"incomplete target", SHADOW_MAP_RENDER_FULL, false, 4096, GL_FRAMEBUFFER_UNSUPPORTED, false},
	     }) {
		SCOPED_TRACE(row.what);
		glConfig.maxTextureSize = row.maxTexture;
		recGL::State().framebufferStatus = row.framebufferStatus;
		// The active block puts the pass into the atlas; without one it goes to the scratch target.
		g_activeProjectedShadowMapCache = row.atlasIsTarget ? &activeEntry : nullptr;
		// Starting without a state is the very thing that the "compose without a state" row tests.
		// The atlas row builds one again, so that its refusal comes from the target and not from a
		// missing state.
		R_ShadowMapResetProjectedLightState(g_projectedShadowMapState);
		if (row.atlasIsTarget) {
			R_BuildShadowMapProjectedLightState(&light, &view, 1024, g_projectedShadowMapState);
		}
		const bool incomplete = row.framebufferStatus != GL_FRAMEBUFFER_COMPLETE;
		if (incomplete) {
			// The scratch target is built again, and its framebuffer does not complete.
			tr.DestroyRenderTexture(g_shadowMapScratchRenderTexture);
			// With the pointer cleared the ensure has to make a new target, which then meets the
			// incomplete status. The row stands last, so no other row runs without the scratch
			// target.
			g_shadowMapScratchRenderTexture = nullptr;
		}
		EnterView();
		EXPECT_FALSE(Render(row.mode, row.withEntry ? &entry : nullptr));
		EXPECT_EQ(recGL::Count("glDrawElements"), 0);
		EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 0);
		EXPECT_EQ(recGL::Count("glClear"), 0);
		if (incomplete) {
			// Refused by the ensure before the pass touched the view: only the window is bound again.
			EXPECT_EQ(recGL::Count("glViewport"), 0);
			EXPECT_EQ(recGL::Named("glBindFramebuffer").back().Int(1), 0);
			EXPECT_EQ(g_shadowMapRenderTexture, nullptr);
		} else {
			ExpectViewStateRestored();
		}
	}
	EXPECT_EQ(g_shadowMapStats.passesRendered, 0);
}

TEST_F(ProjectedShadowMapTest, WhenNoTileFitsNothingIsTouched) {
	// A tile of the requested size does not fit into 64 texels, and the refusal comes before the
	// first GL call, so there is no view state to restore or compare.
	glConfig.maxTextureSize = 64;
	recGL::Clear();
	EXPECT_FALSE(Render(SHADOW_MAP_RENDER_FULL));
	EXPECT_TRUE(recGL::Calls().empty());
	EXPECT_EQ(g_shadowMapStats.passesRendered, 0);
}

TEST_F(ProjectedShadowMapTest, AStaticLightsWholeLightCascadeIsDrawnOnceThenCopiedFromTheAtlas) {
	UseFourCascades();
	// The whole-light tile is stored under 16 plus this pass kind, which keeps it apart from an
	// ordinary entry of the same light.
	g_shadowMapWholeLightPassKind = SHADOW_MAP_PASS_GLOBAL;
	// The far tile goes through the scratch target, which the atlas keeps a copy of.
	g_activeProjectedShadowMapCache = nullptr;
	const std::string savedFarCache = cvarSystem->GetCVarString("r_shadowMapCascadeFarCache");
	const int t = 1024;
	// The third case's atlas target has lost its framebuffer: the tile cannot reach the atlas, so
	// nothing may be stored, or a later frame would copy back whatever the block held before.
	struct variant_t {
		const char *what;
		bool farCache, lost;
	};
	for (const variant_t &v : {variant_t{"far cache on", true, false}, variant_t{"far cache off", false, false},
	                           variant_t{"far cache on, the atlas without a framebuffer", true, true}}) {
		SCOPED_TRACE(v.what);
		const bool farCache = v.farCache, lost = v.lost;
		cvarSystem->SetCVarString("r_shadowMapCascadeFarCache", farCache ? "1" : "0");
		// Each variant starts with an empty cache, so its frame 40 has nothing to copy and has to
		// draw.
		for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
			entry = {};
		}
		// Frame 40 draws the far tile and stores it, and frames 41 and 42 copy it back. With the
		// cache off or the atlas lost, all three frames draw it.
		for (int frame = 40; frame < 43; frame++) {
			SCOPED_TRACE(frame);
			backEnd.frameCount = frame;
			g_shadowMapStats = {};
			EnterView();
			// Released again in each frame, so all three of them meet the atlas without a
			// framebuffer.
			if (lost) {
				g_shadowMapAtlasRenderTexture->ReleaseDeviceHandle();
			}
			ASSERT_TRUE(Render(SHADOW_MAP_RENDER_STATIC_ONLY));
			ASSERT_EQ(g_shadowMapRenderTexture, g_shadowMapScratchRenderTexture);
			const uint32_t scratch = g_shadowMapScratchRenderTexture->GetDeviceHandle();
			const uint32_t atlas = g_shadowMapAtlasRenderTexture->GetDeviceHandle();
			const bool reused = farCache && !lost && frame > 40;
			// Cascade 3, the whole light, is the last tile (T, T) of the scratch.
			std::vector<int> chains = {1, 2, 1, 2, 1, 2};
			// Three cascades make six draws, and a far tile that is not copied adds the last two.
			if (!reused) {
				chains.insert(chains.end(), {1, 2});
			}
			EXPECT_EQ(DrawnChains(), chains);
			// Four in either case: the far tile is cleared even when a copy then fills it.
			EXPECT_EQ(recGL::Count("glClear"), 4);
			const recGLCalls blits = recGL::Named("glBlitFramebuffer");
			const std::vector<int> binds = [] {
				std::vector<int> reads;
				for (const recGLCall_t &call : recGL::Named("glBindFramebuffer")) {
					// Collects just the framebuffers bound for reading, so the last one in the
					// list is the source of the copy.
					if (call.Int(0) == GL_READ_FRAMEBUFFER) {
						reads.push_back(call.Int(1));
					}
				}
				return reads;
			}();
			if (!farCache || lost) {
				EXPECT_TRUE(blits.empty());
				EXPECT_EQ(g_shadowMapStats.farCascadeStores + g_shadowMapStats.farCascadeReuses, 0);
			} else if (reused) {
				// Copied from the entry's block of the atlas into the tile; nothing stored again.
				const projectedShadowMapCacheEntry_t *entry = RB_ShadowMapFindProjectedCacheEntry(
				    5, static_cast<shadowMapPassKind_t>(16 + SHADOW_MAP_PASS_GLOBAL), g_projectedShadowMapCache[0].signature);
				ASSERT_NE(entry, nullptr);
				// Cells become texels by the cell size of 256.
				const int x = entry->cellX * 256, y = entry->cellY * 256;
				ASSERT_EQ(blits.size(), 1u);
				// From the block in the atlas into the tile at (1024, 1024), which is cascade 3 in
				// a layout of two tiles a side.
				EXPECT_EQ(blits[0], (recGLCall_t{"glBlitFramebuffer",
				                                 {x, y, x + t, y + t, t, t, 2 * t, 2 * t, GL_DEPTH_BUFFER_BIT, GL_NEAREST}}));
				ASSERT_FALSE(binds.empty());
				EXPECT_EQ(binds.back(), int(atlas));
				// A reuse moves the last used frame on but leaves the stored frame at 40, which
				// shows that the tile was not drawn again.
				EXPECT_EQ(entry->lastUsedFrame, frame);
				EXPECT_EQ(entry->storedFrame, 40);
				EXPECT_EQ(g_shadowMapStats.farCascadeReuses, 1);
				EXPECT_EQ(g_shadowMapStats.farCascadeStores, 0);
			} else {
				// Drawn, then copied from the tile into a block of the atlas and stored.
				const projectedShadowMapCacheEntry_t &entry = g_projectedShadowMapCache[0];
				// The table was emptied before frame 40, so the first store takes entry 0.
				EXPECT_TRUE(entry.inUse);
				EXPECT_EQ(entry.lightIndex, 5);
				EXPECT_EQ(entry.passKind, 16 + SHADOW_MAP_PASS_GLOBAL);
				EXPECT_EQ(entry.tileSize, t);
				// The entry holds the far tile alone, so it has one tile and one cascade although
				// the light has four.
				EXPECT_EQ(entry.tilesPerSide, 1);
				EXPECT_EQ(entry.cascadeCount, 1);
				EXPECT_EQ(entry.storedFrame, 40);
				// Ties the entry to the atlas storage it was copied into.
				EXPECT_EQ(entry.atlasIdentity, g_shadowMapAtlasDepthImage->storageGeneration);
				// 1024 texels over cells of 256 are four cells a side.
				EXPECT_EQ(entry.span, 4);
				const int x = entry.cellX * 256, y = entry.cellY * 256;
				ASSERT_EQ(blits.size(), 1u);
				EXPECT_EQ(blits[0], (recGLCall_t{"glBlitFramebuffer",
				                                 {t, t, 2 * t, 2 * t, x, y, x + t, y + t, GL_DEPTH_BUFFER_BIT, GL_NEAREST}}));
				// The copy out of the scratch has to follow the drawing, or it would store a tile
				// without casters.
				EXPECT_GT(recGL::Find("glBlitFramebuffer"), recGL::Find("glDrawElements"));
				ASSERT_FALSE(binds.empty());
				EXPECT_EQ(binds.back(), int(scratch));
				EXPECT_EQ(g_shadowMapStats.farCascadeStores, 1);
			}
			if (!farCache || lost) {
				EXPECT_FALSE(g_projectedShadowMapCache[0].inUse);
			}
			ExpectViewStateRestored();
		}
	}
	cvarSystem->SetCVarString("r_shadowMapCascadeFarCache", savedFarCache.c_str());
	// The pass kind and the cache table are globals that TearDown does not put back by name, so
	// the test resets them itself.
	g_shadowMapWholeLightPassKind = -1;
	for (projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		entry = {};
	}
}

TEST_F(ProjectedShadowMapTest, AStateBreakingItsContractIsReportedAndDrawsNothing) {
	for (const shadowMapRenderMode_t mode : {SHADOW_MAP_RENDER_FULL, SHADOW_MAP_RENDER_STATIC_ONLY}) {
		SCOPED_TRACE(int(mode));
		// A projection the map cannot be built from: its base planes are not finite.
		const kaPlane kept = light.projectionPlanes[0];
		// One value that is not a number in the first plane is enough to make the projection
		// unusable.
		light.projectionPlanes[0][0] = std::numeric_limits<float>::quiet_NaN();
		Common().Clear();
		EnterView();
		EXPECT_FALSE(Render(mode));
		// Put back before the next ASSERT, which may leave the test, and so that the second mode
		// starts from the good plane.
		light.projectionPlanes[0] = kept;
		// One warning for each refused pass, and it is compared word for word: light 5 is the
		// index from SetUp, and the single cascade of 1024 is the layout without cascades switched
		// on.
		ASSERT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
		EXPECT_EQ(Common().warnings[0], "SM projected-state invariant failed: light=5 reason=projected base clip planes "
		                                "do not match padded light projection requested=1 cascades=1 atlasDiv=1 "
		                                "tileSize=1024 fallback=0/-1 fallbackReason=none");
		EXPECT_FALSE(g_projectedShadowMapState.valid);
		EXPECT_EQ(recGL::Count("glDrawElements"), 0);
		EXPECT_EQ(recGL::Count("glClear"), 0);
		EXPECT_EQ(recGL::Count("glBlitFramebuffer"), 0);
		// Refused without a draw, a clear or a copy, yet the view's state has to be set again as
		// after a rendered pass.
		ExpectViewStateRestored();
	}
	EXPECT_EQ(g_shadowMapStats.passesRendered, 0);
	EXPECT_EQ(g_shadowMapStats.cascades, 0);
	// The same light with the contract kept renders.
	EnterView();
	// Shows that the failures leave nothing behind: with the plane restored, the same light draws
	// its four chains.
	EXPECT_TRUE(Render(SHADOW_MAP_RENDER_FULL));
	EXPECT_EQ(DrawnChains(), (std::vector<int>{1, 2, 3, 4}));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
