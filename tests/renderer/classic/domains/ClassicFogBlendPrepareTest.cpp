// The fog/blend domain's frame preparation over packet frames written by the front end's real
// capture (changed where a case needs a frame the capture would not write): scene eligibility, the
// pass, the packet walk beside the light chains, blend stages, fog planes against the Python
// reference, pool overflow and the frame status, and random packet damage that must never be read
// past.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/math/simd/SIMD.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace fogBlendPrepare {
namespace {

// Builds an image with a fixed texture number, identity and a 16 by 16 size, set by hand without
// any upload. All the fixture's images get the same numbers, so a test cannot tell them apart by
// texnum or resourceIdentity, only by address or name.
std::unique_ptr<kaImage> FogPrepLoaded(const char *name) {
	auto image = std::make_unique<kaImage>(name);
	image->texnum = 9;
	image->resourceIdentity = 1;
	image->opts.width = 16;
	image->opts.height = 16;
	return image;
}

// Registers of the test light materials.
enum {
	// Each name is an index into lightRegisters, which the materials' stages refer to by number.
	// The four colour entries must stay consecutive and in this order, since FogStage computes
	// them as FPR_RED + c. FPR_NUM sizes the array and is also the registerCount of both light
	// materials, so new entries go before it.
	FPR_RED = 0,
	FPR_GREEN,
	FPR_BLUE,
	FPR_ALPHA, // the fog distance of a fog light
	FPR_CONDITION,
	FPR_SCALE,
	FPR_ZERO,
	FPR_TRANSLATE_S,
	FPR_TRANSLATE_T,
	FPR_NUM
};

// Builds views, lights and receiver chains in memory, captures them into a packet frame and lets
// the tests inspect the prepared records. A test normally calls View, Light and Chain, then
// Capture, then one of the domain's prepare functions. The Mutable accessors come between the last
// two, to make the frame disagree with the lights it was captured from.
class FogBlendPrepareTest : public LibTest {
public: // the case table's lambdas reach the fixture
	// Redirects the globals renderSystem and globalImages to test objects and keeps the old
	// pointers for TearDown. Both light materials get one ambient stage wired by FogStage; they
	// differ in the light kind and in the blend bits.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		savedImages = globalImages;
		images.fogImage = fogImage.get();
		images.fogEnterImage = fogEnterImage.get();
		globalImages = &images;
		// Must match the length of receiverRegisters, which Chain hands to each surface.
		receiverMaterial.registerCount = 4;
		MaterialBuilder(receiverMaterial).AddStage(stageImage.get());
		receiverMaterial.SetSort(2.0f);
		fogMaterial.registerCount = FPR_NUM;
		MaterialBuilder(fogMaterial).LightKind(true, false);
		FogStage(MaterialBuilder(fogMaterial).AddStage(stageImage.get(), STAGE_AMBIENT));
		blendMaterial.registerCount = FPR_NUM;
		MaterialBuilder(blendMaterial).LightKind(false, true);
		shaderStage_t &blend = MaterialBuilder(blendMaterial).AddStage(stageImage.get(), STAGE_AMBIENT);
		FogStage(blend);
		blend.drawStateBits = 0x65; // source alpha, one minus source alpha
		lightRegisters[FPR_RED] = 0.25f;
		lightRegisters[FPR_GREEN] = 0.5f;
		lightRegisters[FPR_BLUE] = 0.75f;
		lightRegisters[FPR_ALPHA] = 500.0f;
		lightRegisters[FPR_CONDITION] = 1.0f;
		lightRegisters[FPR_SCALE] = 1.0f;
		for (int i = 0; i < 3; i++) {
			indexes[i] = glIndex_t(i);
		}
		// One triangle serves as the frustum geometry of every light a test adds, so it has to
		// exist before the first call of Light.
		frustum = Triangles();
		R_ClassicFogBlendDomain_ResetFrame();
	}
	// Undoes SetUp roughly backwards: cvar overrides end first, the materials are freed while the
	// test's image manager is still installed, and the frame data is shut down while renderSystem
	// still points at the object it was initialised under.
	void TearDown() override {
		cvars.clear();
		R_ClassicFogBlendDomain_ResetFrame();
		for (kaMaterial *m : {&receiverMaterial, &fogMaterial, &blendMaterial}) {
			m->FreeData();
		}
		globalImages = savedImages;
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
	}
	// Wires a stage to the light registers: colour channel c reads register FPR_RED + c, so
	// channel 3 reads FPR_ALPHA. That value is the distance for a fog light and the ordinary
	// fourth colour component for a blend light.
	static void FogStage(shaderStage_t &stage) {
		stage.conditionRegister = FPR_CONDITION;
		for (int c = 0; c < 4; c++) {
			stage.colorRegisters[c] = FPR_RED + c;
		}
	}
	// The override lasts until cvars is cleared, not until the caller returns, so it covers both
	// the capture and the preparation that follow.
	void Set(kaCVar &cvar, const char *value) { cvars.push_back(std::make_unique<ScopedCVar>(cvar, value)); }
	// Every view gets the same viewID and world; the tests look records up by the view's address.
	// The returned reference stays valid while more views are added, because a deque does not move
	// its elements on emplace_back.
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
	// A surface with its own srfTriangles_s but the vertex, index and cache storage shared by the
	// whole fixture. The memset leaves the lower bounds corner at the origin, so setting bounds[1]
	// gives a unit cube.
	srfTriangles_s *Triangles() {
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 3;
		t.verts = verts;
		t.numIndexes = 3;
		t.indexes = indexes;
		t.vertexCacheEntry = &vertexCache;
		t.bounds[1] = kaVec3(1.0f, 1.0f, 1.0f);
		return &t;
	}
	// A light of the view's list (appended last) with its material.
	viewLight_s &Light(viewDef_s &view, const kaMaterial *material) {
		viewLight_s &light = lights.emplace_back();
		light.lightMaterial = material;
		light.registers = lightRegisters;
		light.attenuationImage = falloffImage.get();
		light.frustumGeometry = frustum;
		light.clipRect = {1, 2, 30, 40, 0.0f, 1.0f};
		light.capPlane = kaPlane(0.0f, 0.0f, 1.0f, -8.0f);
		// Gives each plane a different distance so that a mixed-up order shows: plane 0 is (1, 0,
		// 0, 0), plane 1 is (0, 1, 0, 1), plane 2 is (0, 0, 1, 2) and plane 3 is (0, 0, 1, 3).
		// Planes 2 and 3 differ in the distance alone.
		for (int p = 0; p < 4; p++) {
			light.projectionPlanes[p] = kaPlane(p == 0 ? 1.0f : 0.0f, p == 1 ? 1.0f : 0.0f, p >= 2 ? 1.0f : 0.0f,
			                                    float(p));
		}
		// Walks to the null link at the tail, so lights are listed in the order they were added
		// and the first one is light 0 in the checks. The cast is needed because the list is
		// linked through const pointers.
		const viewLight_s **link = &view.lights;
		while (*link != nullptr) {
			link = const_cast<const viewLight_s **>(&(*link)->next);
		}
		*link = &light;
		return light;
	}
	// count receivers on the light's global (or local) chain.
	std::vector<drawSurf_s *> Chain(viewDef_s &view, viewLight_s &light, bool global, int count) {
		// Surfaces are returned in chain order, so an element's index is its receiver position.
		// The first surface is written to the head of the chain: a second call for the same light
		// and chain replaces the earlier surfaces instead of extending them. A count of 0 leaves
		// the chain as it was.
		std::vector<drawSurf_s *> out;
		const drawSurf_s **link = global ? &light.globalInteractions : &light.localInteractions;
		for (int i = 0; i < count; i++) {
			drawSurf_s &s = surfaces.emplace_back();
			s.triangles = Triangles();
			s.entity = &view.worldEntity;
			s.surfMaterial = &receiverMaterial;
			s.registers = receiverRegisters;
			*link = &s;
			// From here on the link is the next pointer of the surface just added, which makes the
			// following one its successor.
			link = &s.nextInChain;
			out.push_back(&s);
		}
		return out;
	}
	// The frame the front end captures for the views.
	void Capture(std::initializer_list<viewDef_s *> list) {
		// Lights and chains have to be complete before this call, as the packets are written from
		// them here. Scene i of the frame belongs to the i-th view in the list. A failing ASSERT
		// returns from this function alone; the calling test goes on.
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		for (viewDef_s *view : list) {
			ASSERT_TRUE(frame->AddScene(view, false));
			R_ScenePackets_AddDrawView(*frame, view);
		}
	}
	// The frame hands out const references only. These three accessors cast that away so a test
	// can alter single fields after a regular capture.
	scenePacket_s &MutableScene(int i) { return const_cast<scenePacket_s &>(frame->Scene(i)); }
	scenePacketPass_s &MutablePass(int i) { return const_cast<scenePacketPass_s &>(frame->Pass(i)); }
	drawPacket_s &MutablePacket(int i) { return const_cast<drawPacket_s &>(frame->DrawPacket(i)); }
	// Returns an index into the whole frame's passes, not one relative to the scene, or -1 if the
	// scene has no fog/blend pass. With several such passes the first one wins.
	int FogPassOf(int scene) const {
		const scenePacket_s &s = frame->Scene(scene);
		for (int p = s.firstPass; p < s.firstPass + s.passCount; p++) {
			if (frame->Pass(p).category == RPC_FOG_BLEND) {
				return p;
			}
		}
		return -1;
	}
	// An ASSERT cannot be used in a function that returns a value, so a missing record is reported
	// with EXPECT and an empty static one is returned. The caller's remaining checks then fail on
	// values instead of dereferencing null.
	const classicFogBlendDomainLight_s &LightRecord(const classicFogBlendDomainView_s *view, int i) const {
		const classicFogBlendDomainLight_s *light = R_ClassicFogBlendDomain_ViewLight(view, i);
		EXPECT_NE(light, nullptr);
		static classicFogBlendDomainLight_s none = {};
		return light != nullptr ? *light : none;
	}
	// Finds the stage by way of its light's record and falls back to an empty static record in the
	// same way as LightRecord.
	const classicFogBlendDomainLightStage_s &StageRecord(const classicFogBlendDomainView_s *view, int light,
	                                                     int stage) const {
		const classicFogBlendDomainLightStage_s *s =
		    R_ClassicFogBlendDomain_LightStage(R_ClassicFogBlendDomain_ViewLight(view, light), stage);
		EXPECT_NE(s, nullptr);
		static classicFogBlendDomainLightStage_s none = {};
		return s != nullptr ? *s : none;
	}

	// Declared first, so it is constructed before and destroyed after everything else here,
	// including cvar overrides that are still in place.
	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaImageManager *savedImages = nullptr;
	kaImageManager images;
	std::unique_ptr<kaImage> fogImage = FogPrepLoaded("_fog"), fogEnterImage = FogPrepLoaded("_fogEnter"),
	                         falloffImage = FogPrepLoaded("lights/falloff"), stageImage = FogPrepLoaded("lights/blend");
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	kaMaterial receiverMaterial, fogMaterial, blendMaterial;
	float lightRegisters[FPR_NUM] = {};
	float receiverRegisters[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	// These are deques, not vectors, because lights, chains and views hold raw pointers to the
	// elements, and growth at the end must not move them.
	std::deque<srfTriangles_s> tris;
	std::deque<drawSurf_s> surfaces;
	std::deque<viewLight_s> lights;
	std::deque<viewEntity_s> entities;
	std::deque<viewDef_s> views;
	// Points into tris, so tris must not be cleared during a test.
	srfTriangles_s *frustum = nullptr;
	vertCache_s vertexCache;
	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
	glIndex_t indexes[3] = {};
	kaDrawVert verts[3] = {};
};

// Joins the failure name and its detail into one string to compare, such as
// "source-packet-mismatch 1". A ready view reads "none 0" and a null record "no record".
std::string FogPrepWhy(const classicFogBlendDomainView_s *view) {
	if (view == nullptr) {
		return "no record";
	}
	return std::string(ClassicFogBlendDomainFailure_Name(view->head.failure)) + " " +
	       std::to_string(view->head.failureDetail);
}

// One row of the table test. The arrange function must leave the packet frame filled, since the
// loop prepares it right afterwards. The check function is optional and receives a null record in
// a case that expects none.
struct fogPrepareCase_s {
	const char *name;
	// Builds the views and the frame; the view whose record is looked at.
	std::function<viewDef_s *(FogBlendPrepareTest &)> arrange;
	const char *expected; // "none 0" ready, "no record", or "<failure> <detail>"
	std::function<void(FogBlendPrepareTest &, const classicFogBlendDomainView_s *)> check;
};

// All rows run in one fixture, so lights, surfaces and views pile up across them. Each row adds
// its own view with a new address, which keeps its lights and its record separate from those of
// earlier rows.
TEST_F(FogBlendPrepareTest, EachEdgeCaseGivesItsRecordOrReason) {
	using T = FogBlendPrepareTest;
	using V = const classicFogBlendDomainView_s *;
	const fogPrepareCase_s cases[] = {
	    {"a world scene without a fog/blend pass",
	     [](T &t) {
		     // The passes are added by hand to get exactly one pass, of another category. The view
		     // then has no record at all, which is different from a record that says it failed.
		     viewDef_s *v = &t.View();
		     t.frame->Clear();
		     t.frame->AddScene(v, false);
		     t.frame->AddPass(RPC_AMBIENT, true, false);
		     t.frame->FinishScene();
		     return v;
	     },
	     "no record",
	     [](T &, V) {
		     EXPECT_EQ(R_ClassicFogBlendDomain_Stats()->views, 0);
		     EXPECT_STREQ(R_ClassicFogBlendDomain_Stats()->status, "empty");
	     }},
	    {"a pass range outside the frame",
	     [](T &t) {
		     viewDef_s *v = &t.View();
		     t.Capture({v});
		     // Damages the scene after a valid capture. The detail of the expected failure is the
		     // bad count itself.
		     t.MutableScene(0).passCount = 1000;
		     return v;
	     },
	     "invalid-scene-range 1000", nullptr},
	    {"an empty fog/blend pass of the command category and no fog or blend light",
	     [](T &t) {
		     viewDef_s *v = &t.View();
		     t.Light(*v, &t.receiverMaterial); // neither kind: passed over
		     t.frame->Clear();
		     t.frame->AddScene(v, false);
		     t.frame->AddPass(RPC_FOG_BLEND, true, false);
		     t.frame->FinishScene();
		     // Set on the finished pass to show that a fog/blend pass is accepted with this scene
		     // category too.
		     t.MutablePass(0).sceneCategory = SPC_COMMAND;
		     return v;
	     },
	     "none 0",
	     [](T &, V view) {
		     EXPECT_EQ(view->numLights, 0);
		     EXPECT_EQ(view->passIndex, 0);
		     EXPECT_STREQ(R_ClassicFogBlendDomain_Stats()->status, "ready");
		     EXPECT_TRUE(R_ClassicFogBlendDomain_Stats()->head.valid);
	     }},
	    {"two fog/blend passes",
	     [](T &t) {
		     // The reported pass is the second one, index 1, because the first is fine on its own
		     // and only the repeat is an error.
		     viewDef_s *v = &t.View();
		     t.frame->Clear();
		     t.frame->AddScene(v, false);
		     t.frame->AddPass(RPC_FOG_BLEND, true, false);
		     t.frame->AddPass(RPC_FOG_BLEND, true, false);
		     t.frame->FinishScene();
		     return v;
	     },
	     "invalid-fog-blend-pass 8",
	     [](T &, V view) { EXPECT_EQ(view->error.pass, 1); }},
	    {"a blend light without a global chain still has its local packets matched",
	     [](T &t) {
		     viewDef_s *v = &t.View();
		     viewLight_s &light = t.Light(*v, &t.blendMaterial);
		     // Only the local chain is filled. The capture still writes two packets for it, and
		     // preparation has to walk past both although it records no surface: packets that
		     // remain after the last light are an error, as the final row shows.
		     t.Chain(*v, light, false, 2);
		     t.Capture({v});
		     EXPECT_EQ(t.frame->Pass(t.FogPassOf(0)).drawPacketCount, 2);
		     return v;
	     },
	     "none 0",
	     [](T &t, V view) {
		     EXPECT_EQ(view->numLights, 1);
		     EXPECT_EQ(view->noopLights, 1);
		     EXPECT_EQ(view->numSurfaces, 0);
		     EXPECT_EQ(view->numPrimitives, 0);
		     const classicFogBlendDomainLight_s &l = t.LightRecord(view, 0);
		     EXPECT_EQ(l.disposition, CFBL_MISSING_GLOBAL_CHAIN);
		     EXPECT_FALSE(l.hasGlobalChain);
	     }},
	    {"a mismatching local packet of a light without a global chain",
	     [](T &t) {
		     viewDef_s *v = &t.View();
		     viewLight_s &light = t.Light(*v, &t.blendMaterial);
		     t.Chain(*v, light, false, 2);
		     t.Capture({v});
		     const scenePacketPass_s &pass = t.frame->Pass(t.FogPassOf(0));
		     // Alters the second of the two packets. The error therefore names receiver 1, while
		     // drawPacket is the frame-wide index, firstDrawPacket + 1.
		     t.MutablePacket(pass.firstDrawPacket + 1).fogBlend.chainPosition = 5;
		     return v;
	     },
	     "source-packet-mismatch 1",
	     [](T &t, V view) {
		     EXPECT_EQ(view->error.drawPacket, t.frame->Pass(t.FogPassOf(0)).firstDrawPacket + 1);
		     EXPECT_EQ(view->error.light, 0);
		     EXPECT_EQ(view->error.receiver, 1);
	     }},
	    {"r_skipBlendLights makes a blend light with a global chain a no-op",
	     [](T &t) {
		     t.Set(r_skipBlendLights, "1");
		     viewDef_s *v = &t.View();
		     viewLight_s &light = t.Light(*v, &t.blendMaterial);
		     t.Chain(*v, light, true, 2);
		     t.Capture({v});
		     return v;
	     },
	     "none 0",
	     [](T &t, V view) {
		     EXPECT_TRUE(view->skipBlend);
		     EXPECT_EQ(view->noopLights, 1);
		     EXPECT_EQ(view->numSurfaces, 0);
		     EXPECT_EQ(t.LightRecord(view, 0).disposition, CFBL_SKIP_BLEND);
	     }},
	    {"r_skipFogLights fails the view",
	     [](T &t) {
		     // Unlike the skip cvar for blend lights, which turns the light into a recorded no-op,
		     // this one is expected to fail the whole view.
		     t.Set(r_skipFogLights, "1");
		     viewDef_s *v = &t.View();
		     t.Chain(*v, t.Light(*v, &t.fogMaterial), true, 1);
		     t.Capture({v});
		     return v;
	     },
	     "unsupported-state 1", nullptr},
	    {"a fog distance of 1.0 gives the smallest density",
	     [](T &t) {
		     // The density is -0.5 divided by the distance, but a distance of 1.0 does not give
		     // -0.5. The expected -0.001 is what a distance of 500 would give: -0.5 / 500.
		     t.lightRegisters[FPR_ALPHA] = 1.0f;
		     viewDef_s *v = &t.View();
		     t.Chain(*v, t.Light(*v, &t.fogMaterial), true, 1);
		     t.Capture({v});
		     return v;
	     },
	     "none 0",
	     [](T &t, V view) {
		     EXPECT_FLOAT_EQ(t.LightRecord(view, 0).fogDensity, -0.001f);
		     EXPECT_EQ(view->fogReceivers, 1);
		     EXPECT_EQ(view->fogCaps, 1);
	     }},
	    {"a fog distance of 250",
	     [](T &t) {
		     // Above 1.0 the distance is used as it stands: -0.5 / 250 = -0.002.
		     t.lightRegisters[FPR_ALPHA] = 250.0f;
		     viewDef_s *v = &t.View();
		     t.Chain(*v, t.Light(*v, &t.fogMaterial), true, 1);
		     t.Capture({v});
		     return v;
	     },
	     "none 0", [](T &t, V view) { EXPECT_FLOAT_EQ(t.LightRecord(view, 0).fogDensity, -0.002f); }},
	    {"texture-matrix translations of 41.25 and -41.25",
	     [](T &t) {
		     // The matrix entries are register numbers, not values: the diagonal reads 1.0 from
		     // FPR_SCALE and the off-diagonal reads 0.0 from FPR_ZERO.
		     shaderStage_t &stage = t.blendMaterial.stages[0];
		     stage.texture.hasMatrix = true;
		     stage.texture.matrix[0][0] = stage.texture.matrix[1][1] = FPR_SCALE;
		     stage.texture.matrix[0][1] = stage.texture.matrix[1][0] = FPR_ZERO;
		     stage.texture.matrix[0][2] = FPR_TRANSLATE_S;
		     stage.texture.matrix[1][2] = FPR_TRANSLATE_T;
		     t.lightRegisters[FPR_TRANSLATE_S] = 41.25f;
		     t.lightRegisters[FPR_TRANSLATE_T] = -41.25f;
		     viewDef_s *v = &t.View();
		     t.Chain(*v, t.Light(*v, &t.blendMaterial), true, 2);
		     t.Capture({v});
		     return v;
	     },
	     "none 0",
	     [](T &t, V view) {
		     const classicFogBlendDomainLightStage_s &s = t.StageRecord(view, 0, 0);
		     EXPECT_TRUE(s.hasTextureMatrix);
		     // Large translations lose their whole part, rounded toward zero, so 41.25 becomes
		     // 0.25 and -41.25 becomes -0.25; rounding down would give 0.75 for the second. The
		     // material's third column ends up in the fourth column of the record's matrix.
		     EXPECT_FLOAT_EQ(s.textureMatrix[0][3], 0.25f);
		     EXPECT_FLOAT_EQ(s.textureMatrix[1][3], -0.25f);
		     EXPECT_FLOAT_EQ(s.textureMatrix[0][0], 1.0f);
		     EXPECT_EQ(s.srcColor, CFB_BLEND_SRC_ALPHA);
		     EXPECT_EQ(s.dstColor, CFB_BLEND_ONE_MINUS_SRC_ALPHA);
		     EXPECT_TRUE(s.blendEnable);
		     // One stage times two receivers gives two draws and two primitives.
		     EXPECT_EQ(view->blendDraws, 2);
		     EXPECT_EQ(view->numPrimitives, 2);
		     // The light's projection planes reach each primitive in the surface's space.
		     const classicFogBlendDomainPrimitive_s *p = R_ClassicFogBlendDomain_ViewPrimitive(view, 0);
		     ASSERT_NE(p, nullptr);
		     EXPECT_EQ(p->kind, CFBP_BLEND_RECEIVER);
		     EXPECT_FLOAT_EQ(p->blendPlanes[3][3], 3.0f);
	     }},
	    {"a texture-matrix translation of 3e9",
	     [](T &t) {
		     shaderStage_t &stage = t.blendMaterial.stages[0];
		     stage.texture.hasMatrix = true;
		     stage.texture.matrix[0][2] = FPR_TRANSLATE_S;
		     stage.texture.matrix[1][2] = FPR_ZERO;
		     // Larger than INT_MAX (2147483647), so the whole part of this translation does not
		     // fit an int. The view has to fail here instead of drawing with a meaningless matrix.
		     t.lightRegisters[FPR_TRANSLATE_S] = 3e9f;
		     viewDef_s *v = &t.View();
		     t.Chain(*v, t.Light(*v, &t.blendMaterial), true, 1);
		     t.Capture({v});
		     return v;
	     },
	     "nonfinite-value 7", [](T &, V view) { EXPECT_EQ(view->error.stage, 0); }},
	    {"source factor bits 2",
	     [](T &t) {
		     // Only the low hex digit differs from the fixture's 0x65, so the destination factor
		     // stays valid. The failure detail is the complete state: 0x62 is 98.
		     t.blendMaterial.stages[0].drawStateBits = 0x62;
		     viewDef_s *v = &t.View();
		     t.Chain(*v, t.Light(*v, &t.blendMaterial), true, 1);
		     t.Capture({v});
		     return v;
	     },
	     "unsupported-render-state 98", nullptr},
	    {"an inactive stage draws nothing but keeps a primitive per surface",
	     [](T &t) {
		     t.lightRegisters[FPR_CONDITION] = 0.0f;
		     viewDef_s *v = &t.View();
		     t.Chain(*v, t.Light(*v, &t.blendMaterial), true, 3);
		     t.Capture({v});
		     return v;
	     },
	     "none 0",
	     [](T &t, V view) {
		     // The inactive stage is counted once for the light, whereas the no-op primitives are
		     // counted per surface: 1 stage times 3 receivers.
		     EXPECT_EQ(view->noopPrimitives, 3);
		     EXPECT_EQ(view->drawablePrimitives, 0);
		     EXPECT_EQ(view->inactiveStages, 1);
		     EXPECT_EQ(t.StageRecord(view, 0, 0).disposition, CFBS_INACTIVE_CONDITION);
	     }},
	    {"a deforming receiver while deform sharing is off",
	     [](T &t) {
		     t.receiverMaterial.deform = DFRM_MOVE;
		     viewDef_s *v = &t.View();
		     t.Chain(*v, t.Light(*v, &t.fogMaterial), true, 1);
		     t.Capture({v});
		     return v;
	     },
	     "deform 2", nullptr},
	    {"a deforming receiver without a captured fog-receiver record",
	     [](T &t) {
		     // With sharing on, the deform as such is no longer refused. The view still fails,
		     // with a different reason, because the capture supplies no deform record for this
		     // receiver.
		     t.Set(r_rendererSharedDeform, "1");
		     t.receiverMaterial.deform = DFRM_MOVE;
		     viewDef_s *v = &t.View();
		     t.Chain(*v, t.Light(*v, &t.fogMaterial), true, 1);
		     t.Capture({v});
		     return v;
	     },
	     "deform-contract -1", nullptr},
	    {"a deforming receiver of a light that is only verified",
	     [](T &t) {
		     t.receiverMaterial.deform = DFRM_MOVE;
		     viewDef_s *v = &t.View();
		     // The surface sits on the local chain of a light without a global one, so it is only
		     // matched against its packet and never drawn. A deform on it must fail the view all
		     // the same.
		     t.Chain(*v, t.Light(*v, &t.blendMaterial), false, 1);
		     t.Capture({v});
		     return v;
	     },
	     "deform-contract -1", nullptr},
	    {"a packet left over after the lights",
	     [](T &t) {
		     viewDef_s *v = &t.View();
		     viewLight_s &light = t.Light(*v, &t.fogMaterial);
		     t.Chain(*v, light, true, 2);
		     t.Capture({v});
		     // Shortens the chain after the capture, so the frame has two packets and the light
		     // one surface. Packet 0 matches, and packet 1 is left when the lights run out.
		     const_cast<drawSurf_s *>(light.globalInteractions)->nextInChain = nullptr;
		     return v;
	     },
	     "source-packet-mismatch 1", nullptr},
	};
	for (const fogPrepareCase_s &c : cases) {
		SCOPED_TRACE(c.name);
		// Ends the overrides of the previous row before this one is arranged, so a cvar set by one
		// row cannot leak into the next.
		cvars.clear();
		viewDef_s *view = c.arrange(*this);
		R_ClassicFogBlendDomain_PrepareFrame(*frame);
		const classicFogBlendDomainView_s *record = R_ClassicFogBlendDomain_FindView(view);
		EXPECT_EQ(FogPrepWhy(record), c.expected);
		// Only a row expecting "none 0" may have its ready flag set. This catches a record whose
		// flag and failure reason disagree.
		if (record != nullptr && record->head.ready != (std::string(c.expected) == "none 0")) {
			ADD_FAILURE() << "ready " << record->head.ready;
		}
		// The check is skipped when a record was expected but is missing; the comparison above has
		// already reported that, and the check would dereference null.
		if (c.check && (record != nullptr || std::string(c.expected) == "no record")) {
			c.check(*this, record);
		}
		// Each case starts from the fixture's lights and materials.
		lightRegisters[FPR_ALPHA] = 500.0f;
		lightRegisters[FPR_CONDITION] = 1.0f;
		lightRegisters[FPR_TRANSLATE_S] = lightRegisters[FPR_TRANSLATE_T] = 0.0f;
		// Clearing the flag is enough to switch the matrix off. The register numbers stay in the
		// material, and a later row that sets the flag again inherits the entries it does not
		// write, as the row for 3e9 does.
		blendMaterial.stages[0].texture.hasMatrix = false;
		blendMaterial.stages[0].drawStateBits = 0x65;
		receiverMaterial.deform = DFRM_NONE;
	}
}

// Prepares the same frame twice, first intact and then with one packet of the second view changed.
// The second run must rebuild the statistics, withdraw the frame's valid flag and still leave the
// first view's record ready.
TEST_F(FogBlendPrepareTest, AllReadyIsReadyAndOneFailedViewIsMixed) {
	viewDef_s &a = View();
	viewDef_s &b = View();
	Chain(a, Light(a, &fogMaterial), true, 1);
	Chain(b, Light(b, &blendMaterial), true, 1);
	Capture({&a, &b});
	R_ClassicFogBlendDomain_PrepareFrame(*frame);
	EXPECT_STREQ(R_ClassicFogBlendDomain_Stats()->status, "ready");
	EXPECT_EQ(R_ClassicFogBlendDomain_Stats()->ready, 2);
	EXPECT_TRUE(R_ClassicFogBlendDomain_Stats()->head.valid);

	// Scene 1 belongs to b, as Capture lists b second. The damaged packet is the first of its
	// pass, hence the detail 0.
	MutablePacket(frame->Pass(FogPassOf(1)).firstDrawPacket).fogBlend.ordinal = 3;
	R_ClassicFogBlendDomain_PrepareFrame(*frame);
	EXPECT_STREQ(R_ClassicFogBlendDomain_Stats()->status, "mixed-view-fallback");
	EXPECT_FALSE(R_ClassicFogBlendDomain_Stats()->head.valid);
	EXPECT_EQ(FogPrepWhy(R_ClassicFogBlendDomain_FindView(&b)), "source-packet-mismatch 0");
	EXPECT_TRUE(R_ClassicFogBlendDomain_FindView(&a)->head.ready);
}

// The packet frame holds no more draws than the surface pool, so the pool is filled by hand before
// the scenes are prepared one by one.
TEST_F(FogBlendPrepareTest, TheSurfaceBeyondThePoolFailsTheViewAndTheNextSceneStartsFromTheRestoredCounts) {
	viewDef_s &a = View();
	viewDef_s &b = View();
	Chain(a, Light(a, &fogMaterial), true, 2);
	Chain(b, Light(b, &fogMaterial), true, 1);
	Capture({&a, &b});
	R_ClassicFogBlendDomain_ResetFrame();
	classicFogBlendDomainState_s &state = R_ClassicFogBlendDomain_MutableState();
	// Leaves one free slot. View a needs two: receiver 0 takes the slot and receiver 1 finds the
	// pool full, which is why the error names receiver 1. The scenes are prepared singly so that
	// this count survives up to the first one.
	state.numSurfaces = CLASSIC_FOG_BLEND_MAX_SURFACES - 1;
	R_ClassicFogBlendDomain_PrepareScene(*frame, 0);
	const classicFogBlendDomainView_s *va = R_ClassicFogBlendDomain_FindView(&a);
	EXPECT_EQ(FogPrepWhy(va), "surface-pool-overflow 4096");
	EXPECT_EQ(va->error.light, 0);
	EXPECT_EQ(va->error.receiver, 1);
	// The failed view gives back everything it took, including the surface that still fitted and
	// the light that was already counted.
	EXPECT_EQ(state.numSurfaces, CLASSIC_FOG_BLEND_MAX_SURFACES - 1);
	EXPECT_EQ(state.numLights, 0);
	EXPECT_EQ(state.numStages, 0);
	EXPECT_EQ(state.numPrimitives, 0);
	EXPECT_TRUE(state.stats.head.overflow);

	R_ClassicFogBlendDomain_PrepareScene(*frame, 1);
	const classicFogBlendDomainView_s *vb = R_ClassicFogBlendDomain_FindView(&b);
	EXPECT_EQ(FogPrepWhy(vb), "none 0");
	// View b needs a single surface and gets the very slot that a gave back. Its firstLight is 0
	// for the same reason.
	EXPECT_EQ(vb->firstSurface, CLASSIC_FOG_BLEND_MAX_SURFACES - 1);
	EXPECT_EQ(vb->firstLight, 0);
	EXPECT_EQ(state.numSurfaces, CLASSIC_FOG_BLEND_MAX_SURFACES);
}

/*
	Fog planes against the reference.
*/

std::string FogPrepFloats(const float *v, int n) {
	std::ostringstream out;
	// Nine significant digits are enough to read a float back exactly, so both sides compute from
	// the same inputs.
	out.precision(9);
	out << "[";
	for (int i = 0; i < n; i++) {
		out << (i ? ", " : "") << v[i];
	}
	out << "]";
	return out.str();
}

// The numbers of a JSON text in order (the reference's output has no other numbers).
std::vector<double> FogPrepNumbers(const std::string &text) {
	// Does no real JSON parsing: any digit or minus sign starts a number, so digits inside a key
	// would be picked up too. The strtod call consumes sign, fraction and exponent together, and
	// the scan resumes behind them, so "1e-05" is one number, not two.
	std::vector<double> out;
	const char *p = text.c_str();
	while (*p != '\0') {
		if ((*p >= '0' && *p <= '9') || *p == '-') {
			char *end = nullptr;
			out.push_back(std::strtod(p, &end));
			p = end;
		} else {
			p++;
		}
	}
	return out;
}

// Runs each case through the real preparation while writing its inputs as one JSON line, then lets
// the Python script compute the same quantities from that file. The results are compared by
// position, so the order of values and of lines is the contract between the two sides.
TEST_F(FogBlendPrepareTest, FogPlanesDensityTexgenAndCapEqualTheReference) {
	struct fogPlaneCase_s {
		float distance;
		kaPlane fogPlane;
		kaVec3 origin;
		float viewTranslation[3];
		float yaw; // of the view matrix, radians
		float surfaceTranslation[3];
	};
	// The distances cover both density rules: 500 and 250 are divided into, and 0.5 lies below the
	// limit of 1.0. The last two cases add a rotated view, a moved surface and, in the third, a
	// slanted plane with unit normal (0.6, 0, 0.8) and large coordinates.
	const fogPlaneCase_s planeCases[] = {
	    {500.0f, kaPlane(0.0f, 0.0f, 1.0f, -8.0f), kaVec3(10.0f, 20.0f, 30.0f), {1.0f, 2.0f, 3.0f}, 0.0f, {0, 0, 0}},
	    {0.5f, kaPlane(0.0f, 1.0f, 0.0f, 12.5f), kaVec3(-64.0f, 0.0f, 96.0f), {0.0f, 0.0f, 0.0f}, 0.7f, {5, -7, 9}},
	    {250.0f, kaPlane(0.6f, 0.0f, 0.8f, -100.0f), kaVec3(1e4f, -3e3f, 7.0f), {-40.0f, 8.0f, 0.5f}, 2.5f,
	     {128, 64, -32}},
	};
	ScopedTempDir dir("fog-planes");
	const std::string in = dir.Path() + "/cases.jsonl";
	const std::string out = dir.Path() + "/planes.jsonl";
	std::vector<std::vector<float>> mine;
	{
		// The inner block closes this stream at its end, so all lines are on disk before the
		// script opens the file.
		std::ofstream f(in);
		for (const fogPlaneCase_s &c : planeCases) {
			lights.clear();
			surfaces.clear();
			cvars.clear();
			viewDef_s &v = View();
			const float cs = std::cos(c.yaw), sn = std::sin(c.yaw);
			// Stored column by column, with the view translation in elements 12 to 14, the same
			// places used for the surface's translation below.
			float m[16] = {cs, -sn, 0, 0, sn, cs, 0, 0, 0, 0, 1, 0, c.viewTranslation[0], c.viewTranslation[1],
			               c.viewTranslation[2], 1};
			std::memcpy(v.worldEntity.modelViewMat, m, sizeof(m));
			v.request.origin = c.origin;
			lightRegisters[FPR_ALPHA] = c.distance;
			viewLight_s &light = Light(v, &fogMaterial);
			light.capPlane = c.fogPlane;
			viewEntity_s &entity = entities.emplace_back();
			entity.modelMat[12] = c.surfaceTranslation[0];
			entity.modelMat[13] = c.surfaceTranslation[1];
			entity.modelMat[14] = c.surfaceTranslation[2];
			entity.def = nullptr;
			drawSurf_s *s = Chain(v, light, true, 1)[0];
			// Chain attaches the view's world entity; replacing it gives the surface its own
			// translation, so the receiver's texgen can differ from the cap's.
			s->entity = &entity;
			Capture({&v});
			R_ClassicFogBlendDomain_PrepareFrame(*frame);
			const classicFogBlendDomainView_s *record = R_ClassicFogBlendDomain_FindView(&v);
			ASSERT_EQ(FogPrepWhy(record), "none 0");
			const classicFogBlendDomainLight_s &l = LightRecord(record, 0);
			const classicFogBlendDomainPrimitive_s *receiver = R_ClassicFogBlendDomain_ViewPrimitive(record, 0);
			// The receivers come first and the cap follows them, so with one receiver the cap is
			// primitive 1.
			const classicFogBlendDomainPrimitive_s *cap = R_ClassicFogBlendDomain_ViewPrimitive(record, 1);
			ASSERT_NE(receiver, nullptr);
			ASSERT_NE(cap, nullptr);
			EXPECT_EQ(cap->kind, CFBP_FOG_CAP);
			EXPECT_EQ(cap->depthCompare, CFB_COMPARE_LESS_EQUAL);
			EXPECT_EQ(cap->cull, CFB_CULL_BACK_SIDED);
			// Collects 1 + 4 + 16 + 16 + 16 = 53 numbers in the order in which the script prints
			// them. A change of order here needs the same change in the script.
			std::vector<float> got = {l.fogDensity};
			got.insert(got.end(), l.fogColor, l.fogColor + 4);
			got.insert(got.end(), &l.fogPlanes[0][0], &l.fogPlanes[0][0] + 16);
			got.insert(got.end(), &receiver->fogTexgen[0][0][0], &receiver->fogTexgen[0][0][0] + 16);
			got.insert(got.end(), &cap->fogTexgen[0][0][0], &cap->fogTexgen[0][0][0] + 16);
			mine.push_back(got);
			const float color[4] = {lightRegisters[0], lightRegisters[1], lightRegisters[2], c.distance};
			const float plane[4] = {c.fogPlane.a, c.fogPlane.b, c.fogPlane.c, c.fogPlane.d};
			const float origin[3] = {c.origin.x, c.origin.y, c.origin.z};
			f << "{\"color\": " << FogPrepFloats(color, 4) << ", \"fogPlane\": " << FogPrepFloats(plane, 4)
			  << ", \"modelView\": " << FogPrepFloats(m, 16) << ", \"origin\": " << FogPrepFloats(origin, 3)
			  << ", \"modelMatrix\": " << FogPrepFloats(v.worldEntity.modelMat, 16)
			  << ", \"models\": [" << FogPrepFloats(entity.modelMat, 16) << "]}\n";
		}
	}
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/fog_planes.py", {in, out});
	ASSERT_EQ(run.status, 0) << run.out;
	std::ifstream f(out);
	size_t i = 0;
	for (std::string line; std::getline(f, line); i++) {
		// Guards the index into mine if the script prints more lines than there were cases. Too
		// few lines are caught after the loop, where i must equal the number of cases.
		ASSERT_LT(i, mine.size());
		// density, colour, planes, texgen of the one model, cap: the same order as mine.
		const std::vector<double> want = FogPrepNumbers(line);
		ASSERT_EQ(want.size(), mine[i].size()) << line;
		for (size_t k = 0; k < want.size(); k++) {
			// The tolerance is relative for values above 1 and absolute below: 10000 may be off by
			// 0.01, while 0.25 may be off by 0.000001.
			EXPECT_NEAR(mine[i][k], want[k], 1e-6 * std::max(1.0, std::fabs(want[k]))) << "case " << i << " value " << k;
		}
	}
	EXPECT_EQ(i, mine.size());
}

/*
	Damaged frames.
*/

// Random damage to a real frame's scene, pass and packet fields: every view ends ready or failed
// with a reason, and nothing outside the frame is read (the sanitizer build sees any read).
TEST_F(FogBlendPrepareTest, RandomPacketDamageNeverReadsOutsideTheFrame) {
	viewDef_s &a = View();
	viewDef_s &b = View();
	Chain(a, Light(a, &fogMaterial), true, 3);
	Chain(a, Light(a, &blendMaterial), false, 2);
	Chain(b, Light(b, &blendMaterial), true, 2);
	Capture({&a, &b});
	// Copies of the intact records, taken before any damage, so that each round can start from the
	// same valid frame.
	std::vector<scenePacket_s> scenes;
	std::vector<scenePacketPass_s> passes;
	std::vector<drawPacket_s> packets;
	for (int i = 0; i < frame->NumScenes(); i++) {
		scenes.push_back(frame->Scene(i));
	}
	for (int i = 0; i < frame->NumPasses(); i++) {
		passes.push_back(frame->Pass(i));
	}
	for (int i = 0; i < frame->NumDrawPackets(); i++) {
		packets.push_back(frame->DrawPacket(i));
	}
	// A fixed seed repeats the same damage on every run. Reducing the generator's output with %
	// instead of a library distribution keeps the sequence the same across standard libraries, so
	// a reported round can be reproduced.
	std::mt19937 random(158);
	auto value = [&random]() {
		// Mostly boundary values: negative, small, 4095 and 4096, and both ends of int, where
		// adding a first index to a count would overflow. For vertexCount the cast turns -1 into
		// 4294967295.
		static const int32_t picks[] = {-1, 0, 1, 2, 3, 7, 4095, 4096, 100000, INT32_MAX, INT32_MIN};
		return picks[random() % (sizeof(picks) / sizeof(picks[0]))];
	};
	for (int round = 0; round < 2000; round++) {
		// Puts every field back first. Without this the damage would pile up, and later rounds
		// would mostly stop at the same early check.
		for (int i = 0; i < frame->NumScenes(); i++) {
			MutableScene(i) = scenes[i];
		}
		for (int i = 0; i < frame->NumPasses(); i++) {
			MutablePass(i) = passes[i];
		}
		for (int i = 0; i < frame->NumDrawPackets(); i++) {
			MutablePacket(i) = packets[i];
		}
		// Up to three fields are damaged at once, so combinations such as a bad first index with a
		// bad count also occur. Hits may fall on the same field, in which case the last one
		// counts.
		for (int hit = 0; hit < 3; hit++) {
			const int s = int(random() % frame->NumScenes());
			const int p = int(random() % frame->NumPasses());
			const int d = int(random() % frame->NumDrawPackets());
			switch (random() % 12) {
			case 0: MutableScene(s).firstPass = value(); break;
			case 1: MutableScene(s).passCount = value(); break;
			case 2: MutableScene(s).firstDrawPacket = value(); break;
			case 3: MutableScene(s).drawPacketCount = value(); break;
			case 4: MutablePass(p).firstDrawPacket = value(); break;
			case 5: MutablePass(p).drawPacketCount = value(); break;
			// Can turn the fog/blend pass into something else or make a second one out of another
			// pass.
			case 6: MutablePass(p).category = renderPassCategory_t(random() % 16); break;
			case 7: MutablePacket(d).geometryIndex = value(); break;
			case 8: MutablePacket(d).instanceIndex = value(); break;
			case 9: MutablePacket(d).fogBlend.ordinal = value(); break;
			case 10: MutablePacket(d).vertexCount = uint32_t(value()); break;
			default: MutablePacket(d).geometry = nullptr; break;
			}
		}
		R_ClassicFogBlendDomain_PrepareFrame(*frame);
		for (int v = 0; v < R_ClassicFogBlendDomain_NumViews(); v++) {
			const classicFogBlendDomainView_s *view = R_ClassicFogBlendDomain_ViewByIndex(v);
			// A view must not be ready with a failure set, nor failed without a reason. Which of
			// the two it is does not matter here, as some damage may touch nothing that this
			// preparation uses. The round number is printed to find the failing damage again.
			ASSERT_EQ(view->head.ready, view->head.failure == CFBF_NONE) << round;
		}
	}
}

} // namespace
} // namespace fogBlendPrepare

}  // namespace VELMOR_FILE_SCOPE
