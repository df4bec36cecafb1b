// The world-ambient domain over packet frames written by the front end's real capture and the
// material resource table built from them: a ready view's phases, passes and ownership, the view
// and surface rules that fail a view, a pass whose texture stopped resolving, and the pools that
// advance only for sealed views.

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/simd/SIMD.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomainLocal.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/DomainRecordDump.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::unique_ptr<kaImage> AmbientLoadedImage(const char *name) {
	auto image = std::make_unique<kaImage>(name);
	image->texnum = 7;
	image->resourceIdentity = 1;
	return image;
}

class WorldAmbientDomainTest : public LibTest {
public: // the case table's changes reach the fixture
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		savedImages = globalImages;
		images.blackImage = black.get();
		globalImages = &images;
		registers[0] = 1.0f; // condition and colour: every stage on, white
		AmbientMaterial(postFog, 4.0f, 2);
		AmbientMaterial(preFog, 3.9f, 1);
		// A lit-only material: bump and diffuse, no ambient stage.
		lit.registerCount = 8;
		lit.coverage = COVERAGE_OPAQUE;
		MaterialBuilder(lit).AddStage(diffuse.get(), STAGE_BUMP);
		MaterialBuilder(lit).AddStage(diffuse.get(), STAGE_DIFFUSE);
		AmbientMaterial(portalSky, 1.0f, 1);
		portalSky.portalSky = true;
		for (int i = 0; i < 6; i++) {
			indexes[i] = i % 3;
		}
		renderBackendCaps_s caps{};
		caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
		R_ClassicWorldAmbientDomain_ResetFrame();
	}
	void TearDown() override {
		cvars.clear();
		R_ClassicWorldAmbientDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		for (kaMaterial *m : {&postFog, &preFog, &lit, &portalSky}) {
			m->FreeData();
		}
		globalImages = savedImages;
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
	}
	void AmbientMaterial(kaMaterial &material, float sort, int stages) {
		material.registerCount = 8;
		material.coverage = COVERAGE_OPAQUE;
		material.SetSort(sort);
		for (int s = 0; s < stages; s++) {
			MaterialBuilder(material).AddStage(s == 0 ? diffuse.get() : glow.get());
		}
	}
	void Set(kaCVar &cvar, const char *value) { cvars.push_back(std::make_unique<ScopedCVar>(cvar, value)); }
	viewDef_s &View() {
		viewDef_s &view = views.emplace_back();
		view.request.viewID = 1;
		view.world = &worldStandIn;
		view.entities = &view.worldEntity;
		view.viewportRect = {0, 0, 99, 99, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.projectionMat[0] = view.projectionMat[5] = view.projectionMat[10] = view.projectionMat[15] = 1.0f;
		return view;
	}
	drawSurf_s *Surface(viewDef_s &view, const kaMaterial *material) {
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 3;
		t.verts = verts;
		t.numIndexes = 6;
		t.indexes = indexes;
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = &t;
		s.entity = &view.worldEntity;
		s.surfMaterial = material;
		s.registers = registers;
		surfaceLists[&view].push_back(&s);
		return &s;
	}
	// The frame the front end captures for the views, and the material table built from it.
	void Capture(std::initializer_list<viewDef_s *> list) {
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		for (viewDef_s *view : list) {
			view->surfaces = surfaceLists[view].data();
			view->surfaceCount = int(surfaceLists[view].size());
			ASSERT_TRUE(frame->AddScene(view, false));
			R_ScenePackets_AddDrawView(*frame, view);
		}
		R_MaterialResourceTable_PrepareFrame(*frame);
	}
	const classicWorldAmbientDomainView_s *Prepare(const viewDef_s &view) {
		R_ClassicWorldAmbientDomain_PrepareFrame(*frame);
		return R_ClassicWorldAmbientDomain_FindView(&view);
	}
	std::string Why(const classicWorldAmbientDomainView_s *v) const {
		return std::string(ClassicWorldAmbientDomainFailure_Name(v->head.failure)) + " detail " +
		       std::to_string(v->head.failureDetail) + " surface " + std::to_string(v->where.failedSurface);
	}
	int WorldPasses(const classicWorldAmbientDomainDraw_s *draw) const {
		const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(draw->materialRecord);
		int count = 0;
		return record != nullptr && R_MaterialResourceTable_WorldPasses(*record, count) != nullptr ? count : -1;
	}

	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaImageManager *savedImages = nullptr;
	kaImageManager images;
	std::unique_ptr<kaImage> black = AmbientLoadedImage("_black"), diffuse = AmbientLoadedImage("textures/a/diffuse"),
	                         glow = AmbientLoadedImage("textures/a/glow");
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	kaMaterial postFog, preFog, lit, portalSky;
	float registers[8] = {};
	std::deque<srfTriangles_s> tris;
	std::deque<drawSurf_s> surfaces;
	std::map<const viewDef_s *, std::vector<const drawSurf_s *>> surfaceLists;
	std::deque<viewDef_s> views;
	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
	glIndex_t indexes[6] = {};
	kaDrawVert verts[3] = {};
};

// A sort-4 material is drawn after fog, a sort-3.9 one before it; a lit-only surface that has an
// ambient packet is a no-op draw holding that packet. The claim must give each phase its own count.
TEST_F(WorldAmbientDomainTest, AReadyViewSplitsItsDrawsByMaterialSortAndIsClaimedWithBothPhaseCounts) {
	viewDef_s &view = View();
	Surface(view, &postFog);
	Surface(view, &lit);
	Surface(view, &preFog);
	Capture({&view});
	const classicWorldAmbientDomainView_s *v = Prepare(view);
	ASSERT_NE(v, nullptr);
	ASSERT_TRUE(v->head.ready) << Why(v);
	EXPECT_STREQ(R_ClassicWorldAmbientDomain_Stats()->status, "ready");
	ASSERT_EQ(v->drawCount, 3);
	const classicWorldAmbientDomainDraw_s *draws[3];
	for (int i = 0; i < 3; i++) {
		draws[i] = R_ClassicWorldAmbientDomain_ViewDraw(v, i);
		ASSERT_NE(draws[i], nullptr) << i;
	}
	EXPECT_EQ(R_ClassicWorldAmbientDomain_ViewDraw(v, 3), nullptr);
	EXPECT_EQ(draws[0]->sourceClass, CWAS_DRAWABLE);
	EXPECT_EQ(draws[0]->phase, CWAP_POST_FOG);
	EXPECT_EQ(draws[1]->sourceClass, CWAS_NOOP_NO_AMBIENT);
	EXPECT_TRUE(draws[1]->packet.hasPacket);
	EXPECT_EQ(draws[1]->passCount, 0);
	EXPECT_EQ(draws[2]->phase, CWAP_PRE_FOG);
	EXPECT_TRUE(draws[0]->needsDepth);
	EXPECT_GE(draws[0]->depthPacket, 0);
	// Each drawable draw carries exactly the table's world passes for its material.
	EXPECT_EQ(draws[0]->passCount, 2);
	EXPECT_EQ(draws[0]->passCount, WorldPasses(draws[0]));
	EXPECT_EQ(draws[2]->passCount, WorldPasses(draws[2]));
	const materialResourceTextureBinding_s *glowTexture = R_ClassicWorldAmbientDomain_DrawPassTexture(draws[0], 1);
	ASSERT_NE(glowTexture, nullptr);
	EXPECT_EQ(glowTexture->image, glow.get());
	EXPECT_EQ(R_ClassicWorldAmbientDomain_DrawPass(draws[0], 2), nullptr);
	EXPECT_EQ(v->phaseDrawPasses[CWAP_POST_FOG], 2);
	EXPECT_EQ(v->phaseDrawPasses[CWAP_PRE_FOG], 1);
	EXPECT_EQ(v->drawable, 2);
	EXPECT_EQ(v->noop, 1);
	EXPECT_NE(v->head.hash, 0u);
	const classicWorldAmbientDomainStats_s &stats = *R_ClassicWorldAmbientDomain_Stats();
	EXPECT_EQ(stats.preFogDrawPasses, 1);
	EXPECT_EQ(stats.postFogDrawPasses, 2);
	EXPECT_EQ(stats.surfaces, 3);

	// The phases swapped: declined with their sum; the exact counts own the view, and a repeat with
	// the same counts still answers true.
	EXPECT_FALSE(R_ClassicWorldAmbientDomain_RecordOwned(&view, CLASSIC_DOMAIN_VULKAN, 2, 1, 0));
	EXPECT_EQ(v->head.backendFailure[CLASSIC_DOMAIN_VULKAN], CWAF_BACKEND_COVERAGE_MISMATCH);
	EXPECT_EQ(v->head.backendDetail[CLASSIC_DOMAIN_VULKAN], 3);
	EXPECT_EQ(R_ClassicWorldAmbientDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN)->mismatches, 1);
	EXPECT_TRUE(R_ClassicWorldAmbientDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 1, 2, 0));
	EXPECT_TRUE(R_ClassicWorldAmbientDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 1, 2, 0));
	EXPECT_FALSE(R_ClassicWorldAmbientDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 2, 1, 0));
	const classicWorldAmbientDomainBackendCoverage_s &gl = *R_ClassicWorldAmbientDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	EXPECT_EQ(gl.ownedViews, 1);
	EXPECT_EQ(gl.duplicate, 2);
	EXPECT_EQ(gl.ownedPreFogDrawPasses, 1);
	EXPECT_EQ(gl.ownedPostFogDrawPasses, 2);
	EXPECT_EQ(gl.ownedDrawPasses, 3);
	EXPECT_EQ(gl.ownedSurfaces, 3);
	EXPECT_EQ(v->head.hash, R_ClassicWorldAmbientDomain_FindView(&view)->head.hash);
}

// What fails a whole view, and where: every case is one view over the same surfaces with one change.
TEST_F(WorldAmbientDomainTest, TheViewAndSurfaceRulesFailTheWholeViewWithTheirReasonAndDetail) {
	struct ambientCase_s {
		const char *name;
		std::function<void(WorldAmbientDomainTest &, viewDef_s &)> change;
		int failure; // CWAF_NONE: ready
		int detail;
		int failedSurface;
	};
	const ambientCase_s cases[] = {
	    {"plain view", [](WorldAmbientDomainTest &, viewDef_s &) {}, CWAF_NONE, 0, -1},
	    // Before any surface is looked at, although the first one is a portal sky.
	    {"r_forceAmbient", [](WorldAmbientDomainTest &t, viewDef_s &v) {
		     t.Set(r_forceAmbient, "0.5");
		     // Surface() appends the sky to the list: move it to the front.
		     drawSurf_s *sky = t.Surface(v, &t.portalSky);
		     std::vector<const drawSurf_s *> &list = t.surfaceLists[&v];
		     list.pop_back();
		     list.insert(list.begin(), sky);
	     }, CWAF_UNPACKETIZED_VIEW_EFFECT, 2, -1},
	    {"portal sky surface", [](WorldAmbientDomainTest &t, viewDef_s &v) { t.Surface(v, &t.portalSky); },
	     CWAF_SOURCE_SURFACE_FALLBACK, CWAS_FALLBACK_PORTAL_SKY, 2},
	    {"mirrored view", [](WorldAmbientDomainTest &, viewDef_s &v) { v.mirrored = true; }, CWAF_UNSUPPORTED_VIEW, 0,
	     -1},
	    {"r_skipAmbient", [](WorldAmbientDomainTest &t, viewDef_s &) { t.Set(r_skipAmbient, "1"); },
	     CWAF_UNSUPPORTED_VIEW, 0, -1},
	    // A root world view with SSAO on gets an SSAO pass (category 9); it draws nothing ambient.
	    {"SSAO pass", [](WorldAmbientDomainTest &t, viewDef_s &v) {
		     t.Set(r_ssao, "1");
		     t.Set(r_ssaoRadius, "8");
		     t.Set(r_ssaoIntensity, "1");
		     glConfig.hasGlsl = true;
		     v.worldHasMap = true;
	     }, CWAF_NONE, 0, -1},
	    // An in-world GUI surface gives the scene a GUI pass with a draw.
	    {"GUI pass with draws", [](WorldAmbientDomainTest &t, viewDef_s &v) {
		     t.Set(r_rendererSharedInWorldGui, "1");
		     t.Surface(v, &t.preFog)->surfFlags = drawSurf_s::DSF_IN_WORLD_GUI;
	     }, CWAF_FORBIDDEN_PASS, RPC_GUI, -1},
	};
	const bool hadGlsl = glConfig.hasGlsl;
	for (const ambientCase_s &c : cases) {
		SCOPED_TRACE(c.name);
		viewDef_s &view = View();
		Surface(view, &preFog);
		Surface(view, &postFog);
		c.change(*this, view);
		Capture({&view});
		const classicWorldAmbientDomainView_s *v = Prepare(view);
		cvars.clear();
		glConfig.hasGlsl = hadGlsl;
		ASSERT_NE(v, nullptr);
		if (std::string(c.name) == "SSAO pass") {
			bool ssao = false;
			for (int p = 0; p < frame->NumPasses(); p++) {
				ssao = ssao || frame->Pass(p).category == RPC_SSAO;
			}
			EXPECT_TRUE(ssao);
		}
		EXPECT_EQ(v->head.failure, c.failure) << Why(v);
		EXPECT_EQ(v->head.ready, c.failure == CWAF_NONE);
		if (c.failure == CWAF_NONE) {
			EXPECT_EQ(v->drawable, 2);
			continue;
		}
		EXPECT_EQ(v->head.failureDetail, c.detail);
		EXPECT_EQ(v->where.failedSurface, c.failedSurface);
		EXPECT_EQ(v->head.hash, 0u);
		EXPECT_EQ(R_ClassicWorldAmbientDomain_ViewDraw(v, 0), nullptr);
		EXPECT_STREQ(R_ClassicWorldAmbientDomain_Stats()->status, "fallback");
		EXPECT_EQ(R_ClassicWorldAmbientDomain_Stats()->failures[c.failure], 1);
		// A view that is not ready declines every claim with its own reason.
		EXPECT_FALSE(R_ClassicWorldAmbientDomain_RecordOwned(&view, CLASSIC_DOMAIN_GL, 0, 0, 0));
		EXPECT_EQ(v->head.backendFailure[CLASSIC_DOMAIN_GL], CWAF_BACKEND_NOT_READY);
		EXPECT_EQ(v->head.backendDetail[CLASSIC_DOMAIN_GL], c.failure);
	}
}

// The table's texture record for the second pass no longer counts as loaded: the view fails at
// that pass, naming its number and stage, and the pools stay as they were.
TEST_F(WorldAmbientDomainTest, APassWhoseTextureIsNotLoadedFailsTheViewWithThePassNumber) {
	viewDef_s &view = View();
	Surface(view, &preFog);
	Surface(view, &postFog);
	Capture({&view});
	bool unloaded = false;
	for (int r = 0; r < rg_materialResourceTable.recordCount; r++) {
		materialResourceTableRecord_s &record = rg_materialResourceTable.records[r];
		for (int b = 0; record.material == &postFog && b < record.bindingCount; b++) {
			if (record.bindings[b].image == glow.get()) {
				record.bindings[b].loaded = false;
				unloaded = true;
			}
		}
	}
	ASSERT_TRUE(unloaded);
	const classicWorldAmbientDomainView_s *v = Prepare(view);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->head.failure, CWAF_TEXTURE_RESOURCE_UNAVAILABLE) << Why(v);
	EXPECT_EQ(v->head.failureDetail, 1);
	EXPECT_EQ(v->where.failedStage, 1);
	EXPECT_EQ(v->where.failedSurface, 1);
	EXPECT_EQ(R_ClassicWorldAmbientDomain_MutableState().numDraws, 0);
	EXPECT_EQ(R_ClassicWorldAmbientDomain_MutableState().numPasses, 0);
}

// A failed view takes nothing from the pools: the next view's draws and passes start where the
// failed one's did, and only sealed views count in the statistics.
TEST_F(WorldAmbientDomainTest, AFailedViewsDrawsAreOverwrittenByTheNextViewAndNeverCounted) {
	viewDef_s &failed = View();
	Surface(failed, &preFog);
	Surface(failed, &portalSky);
	viewDef_s &ready = View();
	Surface(ready, &postFog);
	Capture({&failed, &ready});
	R_ClassicWorldAmbientDomain_PrepareFrame(*frame);
	const classicWorldAmbientDomainView_s *f = R_ClassicWorldAmbientDomain_FindView(&failed);
	const classicWorldAmbientDomainView_s *r = R_ClassicWorldAmbientDomain_FindView(&ready);
	ASSERT_NE(f, nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(f->head.failure, CWAF_SOURCE_SURFACE_FALLBACK);
	ASSERT_TRUE(r->head.ready) << Why(r);
	EXPECT_EQ(r->firstDraw, 0);
	EXPECT_EQ(r->firstPass, 0);
	EXPECT_EQ(R_ClassicWorldAmbientDomain_ViewDraw(r, 0)->drawSurf, ready.surfaces[0]);
	const classicWorldAmbientDomainStats_s &stats = *R_ClassicWorldAmbientDomain_Stats();
	EXPECT_EQ(stats.draws, 1);
	EXPECT_EQ(stats.passes, 2);
	EXPECT_EQ(stats.surfaces, 3); // expected surfaces count every considered view
	EXPECT_STREQ(stats.status, "mixed-view-fallback");
	EXPECT_FALSE(stats.head.valid);
}

TEST_F(WorldAmbientDomainTest, TheSelfTestPassesAndLeavesThePreparedFrameAsItWas) {
	viewDef_s &view = View();
	Surface(view, &postFog);
	Capture({&view});
	const classicWorldAmbientDomainView_s *v = Prepare(view);
	ASSERT_TRUE(v->head.ready) << Why(v);
	const uint64_t hash = v->head.hash;
	const classicWorldAmbientDomainStats_s before = *R_ClassicWorldAmbientDomain_Stats();
	EXPECT_TRUE(RendererClassicWorldAmbientDomain_RunSelfTest());
	EXPECT_EQ(R_ClassicWorldAmbientDomain_FindView(&view), v);
	EXPECT_EQ(v->head.hash, hash);
	EXPECT_EQ(std::memcmp(&before, R_ClassicWorldAmbientDomain_Stats(), sizeof(before)), 0);
}

std::string AmbientDumpDraw(const classicWorldAmbientDomainDraw_s &draw) {
	std::vector<std::string> passes;
	for (int i = 0; i < draw.passCount; i++) {
		passes.push_back(DomainRecordDump_Pass(*R_ClassicWorldAmbientDomain_DrawPass(&draw, i)));
	}
	domainRecordDump d = DomainRecordDump_DrawFields(draw);
	d.I("phase", draw.phase).B("needsDepth", draw.needsDepth);
	return d.Raw("passes", DomainRecordDump_List(passes)).Json();
}

std::string AmbientDumpView(const classicWorldAmbientDomainView_s &v) {
	std::vector<std::string> draws;
	for (int i = 0; i < v.drawCount; i++) {
		draws.push_back(AmbientDumpDraw(*R_ClassicWorldAmbientDomain_ViewDraw(&v, i)));
	}
	domainRecordDump d;
	d.I("surfaces", v.surfaces).I("drawable", v.drawable).I("noop", v.noop).I("passCount", v.passCount);
	const classicPassDomainCounts_s &c = v.counts;
	d.I("activePasses", c.activePasses).I("drawPasses", c.drawPasses).I("inactivePasses", c.inactivePasses);
	d.I("activeNoopPasses", c.activeNoopPasses).I("noopPasses", c.noopPasses).I("deformed", v.deformed);
	d.I("deformCompleted", v.deformCompleted).I("deformEmpty", v.deformEmpty);
	d.Is("phaseDraws", v.phaseDraws, 2).Is("phaseDrawable", v.phaseDrawable, 2);
	d.Is("phaseDrawPasses", v.phaseDrawPasses, 2).Is("phaseNoopPasses", v.phaseNoopPasses, 2);
	d.Is("viewport", v.viewport, 4).Is("scissor", v.scissor, 4).Fs("projection", v.projection, 16);
	return d.Raw("draws", DomainRecordDump_List(draws)).Json();
}

// Every pass, draw and view of two prepared views, and the frame, hash as domain_hash.py computes
// them from the dumped records.
TEST_F(WorldAmbientDomainTest, EveryRecordHashEqualsTheReference) {
	viewDef_s &first = View();
	Surface(first, &postFog);
	Surface(first, &lit);
	Surface(first, &preFog);
	viewDef_s &second = View();
	second.viewportRect = {10, 20, 89, 79, 0.0f, 1.0f};
	registers[0] = 0.5f; // another colour
	Surface(second, &postFog);
	Capture({&first, &second});
	R_ClassicWorldAmbientDomain_PrepareFrame(*frame);
	std::vector<std::string> lines, expected, views;
	const int numViews = R_ClassicWorldAmbientDomain_NumViews();
	ASSERT_EQ(numViews, 2);
	for (int i = 0; i < numViews; i++) {
		const classicWorldAmbientDomainView_s &v = *R_ClassicWorldAmbientDomain_ViewByIndex(i);
		ASSERT_TRUE(v.head.ready) << Why(&v);
		lines.push_back(DomainRecordDump_Line("ambientView", AmbientDumpView(v)));
		expected.push_back(DomainRecordDump_Hex(v.head.hash));
		for (int j = 0; j < v.drawCount; j++) {
			const classicWorldAmbientDomainDraw_s &draw = *R_ClassicWorldAmbientDomain_ViewDraw(&v, j);
			lines.push_back(DomainRecordDump_Line("ambientDraw", AmbientDumpDraw(draw)));
			expected.push_back(DomainRecordDump_Hex(draw.hash));
			for (int k = 0; k < draw.passCount; k++) {
				const rendererEvaluatedMaterialPass_s &pass = *R_ClassicWorldAmbientDomain_DrawPass(&draw, k);
				lines.push_back(DomainRecordDump_Line("ambientPass", DomainRecordDump_Pass(pass)));
				expected.push_back(DomainRecordDump_Hex(ClassicPassDomain_HashPass(pass)));
			}
		}
		views.push_back("[" + std::to_string(v.head.sceneIndex) + "," + std::to_string(v.head.kind) + "," +
		                (v.head.ready ? "1" : "0") + "," + std::to_string(v.head.failure) + "," +
		                std::to_string(v.head.hash) + "]");
	}
	const classicWorldAmbientDomainStats_s &stats = *R_ClassicWorldAmbientDomain_Stats();
	lines.push_back(DomainRecordDump_Line("ambientFrame", "{\"scenes\":" + std::to_string(stats.scenes) +
	                                                          ",\"views\":" + DomainRecordDump_List(views) + "}"));
	expected.push_back(DomainRecordDump_Hex(stats.frameHash));
	EXPECT_EQ(DomainRecordDump_RunReference(lines, "ambient-hash"), expected);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
