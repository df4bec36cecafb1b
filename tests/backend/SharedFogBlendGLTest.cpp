// The shared fog/blend drawer over the recording GL layer, on records the fog/blend domain prepares
// from a captured frame: the packed detail, the refusals with their codes before any GL call, the
// primitives drawn and claimed, and a prepared view that no longer matches.

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"
#include "renderer/draw/shared/SharedFogBlendGL.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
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

// Register slots shared by the light materials and the registers array. LightStage adds 0 to 3 to
// REG_RED to fill the colour registers, so the four colour slots must stay first, adjacent and in
// this order.
enum { REG_RED, REG_GREEN, REG_BLUE, REG_ALPHA, REG_CONDITION, REG_NUM };

// Builds a small two-light view in memory, has the fog/blend domain prepare a record from it, and
// gives the tests writable access to that record. The usual order is PrepareView, an optional
// edit, preflight, recGL::Clear and then the draw, so the recorded calls are the draw's alone.
// Views are locals of the tests, while what they point to belongs to the fixture.
class SharedFogBlendGLTest : public BackEndImagesTest {
public:
	// Replaces the global render system and fills in by hand the images, materials and geometry
	// that PrepareView links together. TearDown undoes the global parts.
	void SetUp() override {
		BackEndImagesTest::SetUp();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		int texnum = 20;
		// The four images get texture numbers 20 to 23 in list order, so a bind of one can be told
		// from a bind of another. Number, identity and the 16 by 16 size are written directly,
		// with no image loaded.
		for (kaImage *image : {fogImage.get(), fogEnterImage.get(), falloffImage.get(), blendImage.get()}) {
			image->texnum = texnum++;
			image->resourceIdentity = 1;
			image->opts.width = image->opts.height = 16;
		}
		registry.fogImage = fogImage.get();
		registry.fogEnterImage = fogEnterImage.get();
		glConfig.maxTextureCoords = 8;
		receiverMaterial.registerCount = 4;
		MaterialBuilder(receiverMaterial).AddStage(blendImage.get());
		receiverMaterial.SetSort(2.0f);
		// The light materials evaluate REG_NUM registers, the length of the array each light
		// points to.
		fogMaterial.registerCount = REG_NUM;
		MaterialBuilder(fogMaterial).LightKind(true, false);
		LightStage(MaterialBuilder(fogMaterial).AddStage(blendImage.get(), STAGE_AMBIENT));
		blendMaterial.registerCount = REG_NUM;
		MaterialBuilder(blendMaterial).LightKind(false, true);
		shaderStage_t &blend = MaterialBuilder(blendMaterial).AddStage(blendImage.get(), STAGE_AMBIENT);
		LightStage(blend);
		blend.drawStateBits = 0x65; // source alpha, one minus source alpha
		registers[REG_RED] = 0.25f;
		registers[REG_GREEN] = 0.5f;
		registers[REG_BLUE] = 0.75f;
		registers[REG_ALPHA] = 500.0f;
		registers[REG_CONDITION] = 1.0f;
		for (int i = 0; i < 3; i++) {
			indexes[i] = glIndex_t(i);
		}
		// The cache entry points straight at verts and its size is exactly three vertices, just
		// enough for the triangles. That is why shortening it by one vertex is enough for a
		// refusal.
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		cache.size = int32_t(sizeof(verts));
		frustum = Triangles();
		// Starts with no prepared records left from another test; AViewWithoutARecordIsNotReady
		// depends on finding none.
		R_ClassicFogBlendDomain_ResetFrame();
	}
	// Puts the globals back while the objects they point to still exist, since the fixture's
	// images and materials are destroyed only after this returns.
	void TearDown() override {
		cvars.clear();
		// One test swaps this hook for a function that refuses every claim. Without the reset,
		// later tests would have their claims refused too.
		rbClassicFogBlendGLRecordOwned = R_ClassicFogBlendDomain_RecordOwned;
		R_ClassicFogBlendDomain_ResetFrame();
		for (kaMaterial *m : {&receiverMaterial, &fogMaterial, &blendMaterial}) {
			m->FreeData();
		}
		// The registry holds raw pointers to images owned by this fixture, so they are cleared
		// before the owners go.
		registry.fogImage = registry.fogEnterImage = nullptr;
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
		BackEndImagesTest::TearDown();
	}
	// Ties a stage to the shared registers: colour from slots 0 to 3, condition from
	// REG_CONDITION, which SetUp sets to 1 so the stage is active.
	static void LightStage(shaderStage_t &stage) {
		stage.conditionRegister = REG_CONDITION;
		for (int c = 0; c < 4; c++) {
			stage.colorRegisters[c] = REG_RED + c;
		}
	}
	// The override is stored in the fixture, so it outlasts the call and any lambda that made it.
	// It ends when cvars is cleared.
	void Set(kaCVar &cvar, const char *value) { cvars.push_back(std::make_unique<ScopedCVar>(cvar, value)); }
	// Makes a new surface over the shared vertices, indexes and cache entry. The zeroing supplies
	// the lower bounds corner, so the box runs from 0 to 1 on each axis. Because the cache entry
	// is shared, a change to cache.size reaches all the geometry made here.
	srfTriangles_s *Triangles() {
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 3;
		t.verts = verts;
		t.numIndexes = 3;
		t.indexes = indexes;
		t.vertexCacheEntry = &cache;
		t.bounds[1] = kaVec3(1.0f, 1.0f, 1.0f);
		return &t;
	}
	// Adds a light at the tail of the view's list, so call order gives the light index used by
	// LightOf and by the failure details.
	viewLight_s &Light(viewDef_s &view, const kaMaterial *material) {
		viewLight_s &light = lights.emplace_back();
		light.lightMaterial = material;
		light.registers = registers;
		light.attenuationImage = falloffImage.get();
		light.frustumGeometry = frustum;
		light.clipRect = {1, 2, 30, 40, 0.0f, 1.0f};
		// The plane z = 8. Seen from the view origin at z = 100 the distance is 100 - 8 = 92, the
		// figure behind the fog-enter coordinate checked in the draw test.
		light.capPlane = kaPlane(0.0f, 0.0f, 1.0f, -8.0f);
		// Planes 0, 1 and 2 take the x, y and z axes, plane 3 takes z again, and the offsets run 0
		// to 3, so no two planes are equal.
		for (int p = 0; p < 4; p++) {
			light.projectionPlanes[p] = kaPlane(p == 0 ? 1.0f : 0.0f, p == 1 ? 1.0f : 0.0f, p >= 2 ? 1.0f : 0.0f,
			                                    float(p));
		}
		// Walks to the null link at the end of the list; the new light is stored there, which also
		// covers an empty list.
		const viewLight_s **link = &view.lights;
		while (*link != nullptr) {
			link = const_cast<const viewLight_s **>(&(*link)->next);
		}
		*link = &light;
		return light;
	}
	// Gives the light one receiving surface. It copies the view's viewport rectangle and points
	// into the view, so the viewport must be set first and the view must outlive the surface.
	void Receiver(viewDef_s &view, viewLight_s &light) {
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = Triangles();
		s.entity = &view.worldEntity;
		s.surfMaterial = &receiverMaterial;
		s.registers = receiverRegisters;
		s.clipRect = view.viewportRect;
		light.globalInteractions = &s;
	}
	// A view with a fog light (light 0: its receiver, primitive 0, and its cap, 1) and a blend light
	// (light 1: its receiver, primitive 2), captured and prepared.
	classicFogBlendDomainView_s *PrepareView(viewDef_s &view) {
		view.request.viewID = 1;
		view.request.origin = kaVec3(0.0f, 0.0f, 100.0f);
		view.world = &worldStandIn;
		view.entities = &view.worldEntity;
		view.viewportRect = {0, 0, 99, 99, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.projectionMat[0] = view.projectionMat[5] = view.projectionMat[10] = view.projectionMat[15] = 1.0f;
		// The fog light goes first: the tests address it as light 0 and the blend light as light
		// 1.
		Receiver(view, Light(view, &fogMaterial));
		Receiver(view, Light(view, &blendMaterial));
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		// A non-fatal check, because gtest's fatal assertions cannot be used in a function that
		// returns a value. Callers test the returned record for null instead.
		EXPECT_TRUE(frame->AddScene(&view, false));
		R_ScenePackets_AddDrawView(*frame, &view);
		R_ClassicFogBlendDomain_PrepareFrame(*frame);
		// The lookup hands out a const record; the cast lets tests spoil it after it was prepared.
		return const_cast<classicFogBlendDomainView_s *>(R_ClassicFogBlendDomain_FindView(&view));
	}
	static classicFogBlendDomainLight_s &LightOf(classicFogBlendDomainView_s &r, int i) {
		return const_cast<classicFogBlendDomainLight_s &>(*R_ClassicFogBlendDomain_ViewLight(&r, i));
	}
	// Stage 0 is the only stage of either light material.
	static classicFogBlendDomainLightStage_s &StageOf(classicFogBlendDomainView_s &r, int light) {
		return const_cast<classicFogBlendDomainLightStage_s &>(
		    *R_ClassicFogBlendDomain_LightStage(R_ClassicFogBlendDomain_ViewLight(&r, light), 0));
	}
	// The index counts across the whole view, not within a light: 0 and 1 belong to the fog light,
	// 2 to the blend light.
	static classicFogBlendDomainPrimitive_s &PrimitiveOf(classicFogBlendDomainView_s &r, int i) {
		return const_cast<classicFogBlendDomainPrimitive_s &>(*R_ClassicFogBlendDomain_ViewPrimitive(&r, i));
	}

	kaRenderSystem *savedRenderSystem = nullptr;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	std::unique_ptr<kaImage> fogImage = std::make_unique<kaImage>("_fog");
	std::unique_ptr<kaImage> fogEnterImage = std::make_unique<kaImage>("_fogEnter");
	std::unique_ptr<kaImage> falloffImage = std::make_unique<kaImage>("lights/falloff");
	std::unique_ptr<kaImage> blendImage = std::make_unique<kaImage>("lights/blend");
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	kaMaterial receiverMaterial, fogMaterial, blendMaterial;
	// Both lights read this one array, so a changed value affects fog and blend alike.
	float registers[REG_NUM] = {};
	// The packet capture reads registers 1 to 4 of every surface, so the array needs more than four.
	float receiverRegisters[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
	// Deques, because views, lights and surfaces keep raw pointers to the elements, and
	// emplace_back on a deque does not move existing elements as a growing vector would.
	std::deque<srfTriangles_s> tris;
	std::deque<drawSurf_s> surfaces;
	std::deque<viewLight_s> lights;
	// One frustum surface serves both lights. It is made once in SetUp and stays valid when the
	// refusal test clears lights.
	srfTriangles_s *frustum = nullptr;
	vertCache_s cache;
	kaRenderWorldLocal worldStandIn;
	glIndex_t indexes[3] = {};
	kaDrawVert verts[3] = {};
};

// The detail is reject x 100000000 + (light + 1) x 1000000 + (stage + 1) x 4096 + (primitive + 1),
// so -1 stands for none and adds nothing. For 9, 3, 2, 10 that is 900000000 + 4000000 + 12288 + 11
// = 904012299. The last three terms stop at 255, 1023 and 4095, which keeps a large index from
// spilling into the next field.
TEST(SharedFogBlendGLDetail, PacksEachFieldAndClampsIt) {
	struct detailCase {
		int reject, light, stage, primitive;
		int32_t detail;
	} cases[] = {
	    {9, 3, 2, 10, 904012299},
	    {1, -1, -1, -1, 100000000},
	    {13, -1, -1, -1, 1300000000},
	    {4, 2, -1, -1, 403000000},
	    {5, 254, 1022, 4094, 500000000 + 255 * 1000000 + 1023 * 4096 + 4095}, // the largest in range
	    {5, 900, 5000, 90000, 500000000 + 255 * 1000000 + 1023 * 4096 + 4095},
	    {6, 0, 0, -7, 601004096}, // a negative primitive adds nothing
	};
	for (const detailCase &c : cases) {
		EXPECT_EQ(RB_ClassicFogBlend_GLFailureDetail(c.reject, c.light, c.stage, c.primitive), c.detail)
		    << c.reject << " " << c.light << " " << c.stage << " " << c.primitive;
	}
}

// Each case prepares a good view, breaks one thing, and expects both preflight and draw to refuse
// with the exact detail. Read the details with the packing above: 802004099 is reject 8, light 1,
// stage 0, primitive 2, since 4099 = 4096 + 3. A zero field means the refusal concerns the whole
// light or view, as in 1302000000 and 1300000000. The short vertex cache is shared, so it is
// reported at the first primitive: 901004097.
TEST_F(SharedFogBlendGLTest, RefusalsRecordTheirDetailBeforeAnyGLCall) {
	using T = SharedFogBlendGLTest;
	using R = classicFogBlendDomainView_s;
	struct refusalCase {
		const char *what;
		// Runs after the record is ready and before preflight. It gets the fixture, the view and
		// the record, so a case can break settings, the view or the prepared data.
		std::function<void(T &, viewDef_s &, R &)> spoil;
		int32_t detail;
	};
	const refusalCase cases[] = {
	    {"prepared with r_useScissor on, drawn with it off", [](T &t, viewDef_s &, R &) { t.Set(r_useScissor, "0"); },
	     200000000},
	    {"r_skipFogLights turned on", [](T &t, viewDef_s &, R &) { t.Set(r_skipFogLights, "1"); }, 200000000},
	    {"a viewport the view no longer has", [](T &, viewDef_s &v, R &) { v.viewportRect.right = 49; }, 200000000},
	    {"one texture unit", [](T &, viewDef_s &, R &) { glConfig.maxTextureUnits = 1; }, 300000000},
	    {"a light of an unknown kind", [](T &, viewDef_s &, R &r) { T::LightOf(r, 1).kind = classicFogBlendDomainLightKind_t(2); },
	     402000000},
	    {"a fog stage marker on a blend light", [](T &, viewDef_s &, R &r) { T::StageOf(r, 1).fogStage = true; },
	     502004096},
	    {"a fog stage whose enter image is not the light's", [](T &, viewDef_s &, R &r) { T::StageOf(r, 0).fogEnter = 0; },
	     1201004096},
	    {"a fog cap of a non-frustum receiver", [](T &, viewDef_s &, R &r) { T::PrimitiveOf(r, 1).receiver = CFBR_LOCAL; },
	     701004098},
	    {"a primitive scissor out of order", [](T &, viewDef_s &, R &r) { T::PrimitiveOf(r, 2).scissor[2] = -5; },
	     802004099},
	    {"a blend receiver whose index count is not its geometry's",
	     [](T &, viewDef_s &, R &r) { T::PrimitiveOf(r, 2).numIndexes = 6; }, 902004099},
	    {"a vertex cache one vertex short", [](T &t, viewDef_s &, R &) { t.cache.size = 2 * 64; }, 901004097},
	    {"a depth function of greater", [](T &, viewDef_s &, R &r) { T::PrimitiveOf(r, 0).depthCompare = 4; },
	     601004097},
	    {"a light whose stage counts do not add up", [](T &, viewDef_s &, R &r) { T::LightOf(r, 1).activeStages++; },
	     1302000000},
	    {"view totals that do not add up", [](T &, viewDef_s &, R &r) { r.fogLights++; }, 1300000000},
	};
	for (const refusalCase &c : cases) {
		SCOPED_TRACE(c.what);
		viewDef_s view;
		// Fixes the setting before preparation, so the first case really does differ between
		// preparing and drawing.
		Set(r_useScissor, "1");
		classicFogBlendDomainView_s *record = PrepareView(view);
		ASSERT_NE(record, nullptr);
		ASSERT_TRUE(record->head.ready) << ClassicFogBlendDomainFailure_Name(record->head.failure);
		ASSERT_EQ(record->numPrimitives, 3);
		c.spoil(*this, view, *record);
		// Drops what was recorded up to here, so the zero count below covers preflight and draw
		// only.
		recGL::Clear();
		EXPECT_FALSE(RB_ClassicFogBlend_PreflightView(&view));
		EXPECT_FALSE(RB_ClassicFogBlend_GLDrawPreparedView(&view, true, 0, -1, -1));
		EXPECT_EQ(recGL::Count("glDrawElements"), 0);
		EXPECT_EQ(recGL::Calls().size(), 0u) << "a refusal touched GL";
		// The refusal is kept in the record under the GL slot: the state falls back, with a
		// general failure code and the packed detail that tells the cases apart.
		EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_FALLBACK);
		EXPECT_EQ(record->head.backendFailure[CLASSIC_DOMAIN_GL], CFBF_BACKEND_REJECTED);
		EXPECT_EQ(record->head.backendDetail[CLASSIC_DOMAIN_GL], c.detail);
		// A declined record is declined once: a second preflight records nothing more.
		EXPECT_FALSE(RB_ClassicFogBlend_PreflightView(&view));
		EXPECT_EQ(record->head.backendDetail[CLASSIC_DOMAIN_GL], c.detail);
		// Undoes whatever the case may have spoiled, so the next one starts from a good state.
		// Lights are dropped because PrepareView adds two new ones to a new view; old surfaces and
		// triangles may simply pile up.
		cvars.clear();
		glConfig.maxTextureUnits = 16;
		cache.size = int32_t(sizeof(verts));
		lights.clear();
	}
}

// With nothing prepared, the owned and the linear preflight both answer false without a GL call.
TEST_F(SharedFogBlendGLTest, AViewWithoutARecordIsNotReady) {
	viewDef_s view;
	recGL::Clear();
	EXPECT_FALSE(RB_ClassicFogBlend_PreflightView(&view));
	EXPECT_FALSE(RB_ClassicFogBlend_PreflightLinearView(&view));
	EXPECT_EQ(recGL::Calls().size(), 0u);
}

// The successful path: preflight accepts the record, one draw issues the three primitives, and the
// GL slot of the record becomes owned with counts that match.
TEST_F(SharedFogBlendGLTest, DrawsEveryPrimitiveAndClaimsTheViewOnce) {
	viewDef_s view;
	classicFogBlendDomainView_s *record = PrepareView(view);
	ASSERT_NE(record, nullptr);
	ASSERT_TRUE(record->head.ready);
	ASSERT_TRUE(RB_ClassicFogBlend_PreflightView(&view));
	recGL::Clear();
	EXPECT_TRUE(RB_ClassicFogBlend_GLDrawPreparedView(&view, true, 0, -1, -1));
	EXPECT_EQ(recGL::Count("glDrawElements"), 3); // fog receiver, fog cap, blend receiver
	EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	const classicFogBlendDomainBackendView_s gl = R_ClassicFogBlendDomain_BackendView(record, CLASSIC_DOMAIN_GL);
	EXPECT_EQ(gl.fogReceivers, 1);
	EXPECT_EQ(gl.fogCaps, 1);
	EXPECT_EQ(gl.blendDraws, 1);
	// Unit 1's constant coordinate: the fog-enter image at the view origin's distance to the cap plane
	// (0.001 x (100 - 8) from the viewer, plus the half-texel offset), the falloff's middle row.
	const recGLCalls unitOne = recGL::Named("glMultiTexCoord2f");
	ASSERT_EQ(unitOne.size(), 3u);
	const double enter = 0.5078125 + 0.092;
	// Rows follow draw order: fog receiver, fog cap, blend receiver. For fog, 0.5078125 is 0.5 +
	// 1/128, and adding 0.092 gives 0.5998125.
	const double expected[3][2] = {{enter, 0.5078125}, {enter, 0.5078125}, {0.0, 0.5}};
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(unitOne[k].Int(0), GL_TEXTURE1);
		EXPECT_NEAR(unitOne[k].Number(1), expected[k][0], 1e-6) << k;
		EXPECT_NEAR(unitOne[k].Number(2), expected[k][1], 1e-6) << k;
	}
	// What the drawer leaves: stencil test on, alpha test and colour array off, unit 0.
	EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
	EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
	// The prepared view is spent: a second draw warns and draws nothing.
	recGL::Clear();
	EXPECT_FALSE(RB_ClassicFogBlend_DrawOwnedView(&view));
	EXPECT_EQ(recGL::Calls().size(), 0u);
	EXPECT_TRUE(Common().Warned("RB_ClassicFogBlend_DrawOwnedView: committed view lost its prepared transaction"));
}

TEST_F(SharedFogBlendGLTest, ARecordChangedSincePreflightIsNotDrawn) {
	viewDef_s view;
	classicFogBlendDomainView_s *record = PrepareView(view);
	ASSERT_NE(record, nullptr);
	ASSERT_TRUE(RB_ClassicFogBlend_PreflightView(&view));
	// Flipping the lowest bit changes the hash whatever its value was, so the record no longer
	// matches what preflight accepted.
	record->head.hash ^= 1;
	recGL::Clear();
	EXPECT_FALSE(RB_ClassicFogBlend_GLDrawPreparedView(&view, true, 0, -1, -1));
	EXPECT_EQ(recGL::Calls().size(), 0u);
	// The text names RB_ClassicFogBlend_DrawOwnedView although the test enters through
	// RB_ClassicFogBlend_GLDrawPreparedView; a search for the warning should start there.
	EXPECT_TRUE(Common().Warned("RB_ClassicFogBlend_DrawOwnedView: committed view lost its prepared transaction"));
}

// The claim comes after drawing, so a false answer here does not mean that nothing was drawn: the
// three draws are already issued when the hook refuses.
TEST_F(SharedFogBlendGLTest, ACoverageRefusalWarnsWithTheHashAndAnswersFalse) {
	viewDef_s view;
	classicFogBlendDomainView_s *record = PrepareView(view);
	ASSERT_NE(record, nullptr);
	ASSERT_TRUE(RB_ClassicFogBlend_PreflightView(&view));
	// A lambda without captures, so it can be stored in the hook. TearDown puts the real function
	// back.
	rbClassicFogBlendGLRecordOwned = [](const viewDef_s *, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
		return false;
	};
	recGL::Clear();
	EXPECT_FALSE(RB_ClassicFogBlend_GLDrawPreparedView(&view, true, 0, -1, -1));
	EXPECT_EQ(recGL::Count("glDrawElements"), 3);
	// The totals are those of PrepareView: two lights with one stage each, and three primitives
	// split into one fog receiver, one cap and one blend draw. The hash is taken from the record
	// rather than written out.
	const std::string line = "RB_ClassicFogBlend_DrawOwnedView: GL ownership coverage rejected after committed draw "
	                         "(lights=2 stages=2 primitives=3 fogReceivers=1 fogCaps=1 blend=1 noopPrimitives=0 "
	                         "noopStages=0 noopLights=0 hash=" +
	                         std::to_string(record->head.hash) + ")";
	EXPECT_TRUE(Common().Warned(line)) << Common().WarningLines();
}

// The linear path issues the same three draws but leaves the GL slot pending, so drawing this way
// does not count as owning the view.
TEST_F(SharedFogBlendGLTest, TheLinearViewDrawsWithoutAClaimAndRestoresTheView) {
	viewDef_s view;
	classicFogBlendDomainView_s *record = PrepareView(view);
	ASSERT_NE(record, nullptr);
	ASSERT_TRUE(RB_ClassicFogBlend_PreflightLinearView(&view));
	// Saved before the draw to show that backEnd.viewDef has its earlier value again afterwards.
	const viewDef_s *before = backEnd.viewDef;
	recGL::Clear();
	EXPECT_TRUE(RB_ClassicFogBlend_DrawLinearView(&view, 0, -1, -1));
	EXPECT_EQ(recGL::Count("glDrawElements"), 3);
	EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_PENDING);
	EXPECT_EQ(backEnd.viewDef, before);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
