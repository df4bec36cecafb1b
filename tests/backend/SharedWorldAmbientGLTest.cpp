// The shared world-ambient drawer over the recording GL layer, on records the domain prepares from
// captured frames: the refusals with their categories before any GL call, and the two phases drawn
// and claimed with their own counts.

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomainLocal.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/post/SpecialEffects.h"
#include "renderer/draw/shared/SharedWorldAmbientGL.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Prepares one world view at a time from two surfaces, the post-fog one first. That makes it draw
// 0 with two passes and the pre-fog surface draw 1 with one, which the details and counts in the
// tests rely on.
class SharedWorldAmbientGLTest : public BackEndImagesTest {
public:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		for (kaImage *image : {diffuse.get(), glow.get()}) {
			image->texnum = image == diffuse.get() ? 7 : 8;
			image->resourceIdentity = 1;
			image->opts.width = image->opts.height = 4;
		}
		registers[0] = 1.0f;
		// The sort value decides the phase: 4 is expected in the post-fog phase and 3 in the
		// pre-fog one. Differing stage counts let the tests tell the phases apart by their draw
		// calls.
		Material(postFog, 4.0f, 2);
		Material(preFog, 3.0f, 1);
		for (int i = 0; i < 6; i++) {
			indexes[i] = i % 3;
		}
		renderBackendCaps_s caps{};
		caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
		R_ClassicWorldAmbientDomain_ResetFrame();
		glConfig.maxTextureCoords = 8;
		// One case installs a surfaceOwned hook. The loop puts the saved hooks back, and
		// TearDown() does so again in case a fatal assertion left the loop early.
		savedHooks = glPBRHooks;
		// Without ARB2 programs a classic view takes a forced ambient floor, which the drawer refuses.
		savedRenderer = tr.backEndRenderer;
		tr.backEndRenderer = BACKEND_NONE;
	}
	void TearDown() override {
		glPBRHooks = savedHooks;
		tr.backEndRenderer = savedRenderer;
		// Restores the real coverage function after the test that swaps in a refusing one.
		rbSharedWorldAmbientGLRecordOwned = R_ClassicWorldAmbientDomain_RecordOwned;
		rbMOSpecialCommandFrame = -1;
		cvars.clear();
		R_ClassicWorldAmbientDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		postFog.FreeData();
		preFog.FreeData();
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
		BackEndImagesTest::TearDown();
	}
	void Material(kaMaterial &material, float sort, int stages) {
		material.registerCount = 8;
		material.coverage = COVERAGE_OPAQUE;
		material.SetSort(sort);
		for (int s = 0; s < stages; s++) {
			// The first stage takes the diffuse image and the second the glow image, so the two
			// post-fog passes use different textures.
			MaterialBuilder(material).AddStage(s == 0 ? diffuse.get() : glow.get());
		}
	}
	void Set(kaCVar &cvar, const char *value) { cvars.push_back(std::make_unique<ScopedCVar>(cvar, value)); }
	// A world view of a post-fog and a pre-fog surface, captured and prepared.
	classicWorldAmbientDomainView_s *PrepareView(viewDef_s &view) {
		view.request.viewID = 1;
		view.world = &worldStandIn;
		// Points into the view itself, and the record is looked up by the view's address, so the
		// caller must keep the view in place and not copy it.
		view.entities = &view.worldEntity;
		view.viewportRect = {0, 0, 99, 99, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.projectionMat[0] = view.projectionMat[5] = view.projectionMat[10] = view.projectionMat[15] = 1.0f;
		// The list is reused, so an earlier view's surface pointer no longer holds once another
		// view is prepared. The tests use a new local view each time.
		list.clear();
		for (const kaMaterial *material : {&postFog, &preFog}) {
			srfTriangles_s &t = tris.emplace_back();
			std::memset(&t, 0, sizeof(t));
			t.numVerts = 3;
			t.verts = verts;
			t.numIndexes = 6;
			t.indexes = indexes;
			vertCache_s &cache = caches.emplace_back();
			cache.clientMemory = reinterpret_cast<uint8_t *>(verts);
			cache.size = int32_t(sizeof(verts));
			t.vertexCacheEntry = &cache;
			drawSurf_s &s = surfaces.emplace_back();
			s.triangles = &t;
			s.entity = &view.worldEntity;
			s.surfMaterial = material;
			s.registers = registers;
			s.clipRect = view.viewportRect;
			list.push_back(&s);
		}
		// Taken after the loop, because adding to the vector may move its storage.
		view.surfaces = list.data();
		view.surfaceCount = int(list.size());
		// Capture comes first, then the resource table, then the domain that builds records from
		// both. Changes to the view after this point make it differ from its record.
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		EXPECT_TRUE(frame->AddScene(&view, false));
		R_ScenePackets_AddDrawView(*frame, &view);
		R_MaterialResourceTable_PrepareFrame(*frame);
		R_ClassicWorldAmbientDomain_PrepareFrame(*frame);
		return const_cast<classicWorldAmbientDomainView_s *>(R_ClassicWorldAmbientDomain_FindView(&view));
	}

	kaRenderSystem *savedRenderSystem = nullptr;
	glPBRHooks_s savedHooks = {};
	int32_t savedRenderer = 0;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	std::unique_ptr<kaImage> diffuse = std::make_unique<kaImage>("textures/a/diffuse");
	std::unique_ptr<kaImage> glow = std::make_unique<kaImage>("textures/a/glow");
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	kaMaterial postFog, preFog;
	float registers[8] = {};
	std::deque<srfTriangles_s> tris;
	std::deque<vertCache_s> caches;
	std::deque<drawSurf_s> surfaces;
	std::vector<const drawSurf_s *> list;
	kaRenderWorldLocal worldStandIn;
	glIndex_t indexes[6] = {};
	kaDrawVert verts[3] = {};
};

// Details follow category x 1000000 + (draw + 1) x 256 + pass + 1, so 11000000 + 256 + 2 points at
// draw 0, pass 1. View-wide refusals leave both lower fields at 0.
TEST_F(SharedWorldAmbientGLTest, RefusalsRecordTheirCategoryBeforeAnyGLCall) {
	struct refusalCase {
		const char *what;
		std::function<void(SharedWorldAmbientGLTest &, viewDef_s &, classicWorldAmbientDomainView_s &)> spoil;
		int detail;
	};
	const refusalCase cases[] = {
	    {"a cel-shaded view", [](auto &t, auto &, auto &) { t.Set(r_celShading, "1"); }, 2000000},
	    {"the special-effects pass of this frame",
	     [](auto &, auto &, auto &) {
		     // Stamps the special-effects command with the current frame number. The loop returns
		     // the stamp to -1 so that the following cases do not match it.
		     glConfig.hasGlsl = true;
		     rbMOSpecialCommandFrame = backEnd.frameCount;
	     },
	     3000000},
	    {"a viewport the view no longer has", [](auto &, auto &view, auto &) { view.viewportRect.right = 49; }, 2000000},
	    {"a surface the native PBR path owns",
	     [](auto &t, auto &, auto &) {
		     // The hook claims whatever surface it is asked about, but the material flag is set on
		     // the post-fog one alone, which is draw 0.
		     t.postFog.pbr.hasPBR = true;
		     glPBRHooks.surfaceOwned = [](const drawSurf_s *) { return true; };
	     },
	     16000000 + 256},
	    {"a pass with separate alpha factors",
	     [](auto &, auto &, auto &r) {
		     rendererEvaluatedMaterialPass_s &pass =
		         R_ClassicWorldAmbientDomain_MutableState().passes[R_ClassicWorldAmbientDomain_ViewDraw(&r, 0)->firstPass + 1];
		     // The colour factors form a plain alpha blend while the source alpha factor is one.
		     // The GUI drawer accepts this same set as premultiplied alpha; a world-ambient pass
		     // has to refuse it.
		     pass.srcBlend = RENDERER_BLEND_SRC_ALPHA;
		     pass.dstBlend = RENDERER_BLEND_ONE_MINUS_SRC_ALPHA;
		     pass.srcAlphaBlend = RENDERER_BLEND_ONE;
		     pass.dstAlphaBlend = RENDERER_BLEND_ONE_MINUS_SRC_ALPHA;
		     pass.blendEnabled = true;
	     },
	     11000000 + 256 + 2},
	    {"view totals that do not add up", [](auto &, auto &, auto &r) { r.phaseDrawPasses[CWAP_PRE_FOG]++; }, 14000000},
	};
	for (const refusalCase &c : cases) {
		SCOPED_TRACE(c.what);
		viewDef_s view;
		classicWorldAmbientDomainView_s *record = PrepareView(view);
		ASSERT_NE(record, nullptr);
		ASSERT_TRUE(record->head.ready);
		c.spoil(*this, view, *record);
		recGL::Clear();
		EXPECT_FALSE(RB_SharedWorldAmbientGLPreflightView(&view));
		// The phase calls take no view and depend on what the preflight left behind. After a
		// refused preflight, neither may draw anything.
		RB_DrawSharedWorldAmbientPhase(CWAP_PRE_FOG);
		RB_DrawSharedWorldAmbientPhase(CWAP_POST_FOG);
		EXPECT_EQ(recGL::Calls().size(), 0u) << "a refusal touched GL";
		EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_FALLBACK);
		EXPECT_EQ(record->head.backendFailure[CLASSIC_DOMAIN_GL], CWAF_BACKEND_REJECTED);
		EXPECT_EQ(record->head.backendDetail[CLASSIC_DOMAIN_GL], c.detail);
		// Everything a case may have changed is put back here. The whole override list can go,
		// since SetUp() adds none in this fixture.
		cvars.clear();
		glPBRHooks = savedHooks;
		postFog.pbr.hasPBR = false;
		glConfig.hasGlsl = false;
		rbMOSpecialCommandFrame = -1;
	}
}

// Follows one view from preflight to claim. The preflight arms both phases, each draws once, and
// the claim waits for the post-fog phase so that it can carry the counts of both.
TEST_F(SharedWorldAmbientGLTest, EachPhaseDrawsItsOwnDrawsAndThePostFogPhaseClaimsTheView) {
	viewDef_s view;
	classicWorldAmbientDomainView_s *record = PrepareView(view);
	ASSERT_NE(record, nullptr);
	ASSERT_TRUE(record->head.ready);
	ASSERT_TRUE(RB_SharedWorldAmbientGLPreflightView(&view));
	recGL::Clear();
	RB_DrawSharedWorldAmbientPhase(CWAP_PRE_FOG);
	EXPECT_EQ(recGL::Count("glDrawElements"), 1); // the pre-fog surface's one stage
	RB_DrawSharedWorldAmbientPhase(CWAP_PRE_FOG); // once per preflight
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	// Before its post-fog phase the view is not claimed.
	EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_PENDING);
	RB_DrawSharedWorldAmbientPhase(CWAP_POST_FOG);
	// The recording is not cleared between phases, so this is the running total: 1 pre-fog call
	// plus 2 post-fog calls.
	EXPECT_EQ(recGL::Count("glDrawElements"), 3);
	EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][CWAC_PRE_FOG_DRAW_PASSES], 1);
	EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][CWAC_POST_FOG_DRAW_PASSES], 2);
	EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][CWAC_NOOP_PASSES], 0);
	// What the phase leaves: depth test, blending and scissor on, unit 0, no alpha test or offset.
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
}

TEST_F(SharedWorldAmbientGLTest, ACoverageRefusalAfterThePostFogPhaseOnlyWarns) {
	viewDef_s view;
	ASSERT_NE(PrepareView(view), nullptr);
	ASSERT_TRUE(RB_SharedWorldAmbientGLPreflightView(&view));
	// Takes three counts where the GUI hook takes two, matching the pre-fog, post-fog and no-op
	// figures of a claim.
	rbSharedWorldAmbientGLRecordOwned = [](const viewDef_s *, int, int32_t, int32_t, int32_t) { return false; };
	RB_DrawSharedWorldAmbientPhase(CWAP_PRE_FOG);
	RB_DrawSharedWorldAmbientPhase(CWAP_POST_FOG);
	// The phases return nothing, so the warning is how the refused claim shows itself after the
	// view has been drawn.
	EXPECT_TRUE(Common().Warned("OpenGL: shared world ambient coverage rejected after committed view"))
	    << Common().WarningLines();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
