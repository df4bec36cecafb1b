// The shadow-map caster policy: material policies and reasons, the translucent rules, the light
// predicates, the level-of-detail hold, the emitter test and the static-caster signature, the last
// checked against tests/fixtures/world/caster_signature.py.

#include "support/FakeRenderModels.h"
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ShadowMapCasterServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/CasterRulesMaterial.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/ShadowMapLiveCasterFrame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds small materials, lights, entities and surfaces by hand, passes them to the caster policy
// functions and compares the answers with tables or with numbers printed by a Python script. The
// fixture prepares the global renderer state those functions read (frame data, geometry hooks, the
// current view, a cleared glConfig) and puts it back afterwards. Between calls the tests change
// cvars, the frame and view counters and the live-caster frame, so the order of statements within
// a test matters. Stack objects lent to materials or surfaces are detached before either is
// destroyed.
class StaticModel : public FakeRenderModelBase {
public:
	explicit StaticModel(int dynamic = 0) : dynamicKind(dynamic) {}
	const char *Name() const override { return "static"; }
	int64_t Timestamp() const override { return 0; }
	kaBounds Bounds(const renderEntity_s *) const override { return kaBounds(); }
	int NumSurfaces() const override { return 0; }
	const modelSurface_s *Surface(int) const override { return nullptr; }
	dynamicModel_t IsDynamicModel() const override { return static_cast<dynamicModel_t>(dynamicKind); }
	int dynamicKind;
};

// Serves as a non-null update callback for the "callbackOld" row, which shows that having a
// callback does not by itself make a caster dynamic.
bool NoChange(renderEntity_s *, const renderView_s *) {
	return false;
}

// A material with a name, for the rules that read it.
struct NamedMaterial {
	// The material points at the record inside the same object, so a copied or moved NamedMaterial
	// would still refer to the source's record. Keep it in place, or hold it through a pointer as
	// the signature test does.
	explicit NamedMaterial(const char *name) {
		record.name = name;
		material.base = &record;
	}
	// Declared ahead of the material so that it is built first and destroyed last; the material's
	// base pointer stays valid for the material's whole life.
	kaDeclLocal record;
	kaMaterial material;
};

class ShadowMapCasterPolicyTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		glConfig = glDeviceConfig_s{};
		R_InitFrameData();
		// The hooks have to be saved before the next call replaces them, because TearDown hands
		// this copy back.
		savedHooks = *RenderGeo_GetHooks();
		R_InstallRenderGeoHooks();
		// Each test gets a fresh view and a new view count. Entities that should count as part of
		// this view must take their viewCount from tr.viewCount.
		view = std::make_unique<viewDef_s>();
		tr.viewDef = view.get();
		tr.viewCount++;
		R_ShadowMapResetFrameTiming();
	}
	void TearDown() override {
		// Surfaces are released first, while the hooks installed by SetUp are still active and
		// frame data still exists. Restoring the hooks earlier would free them under a different
		// set than the one they were allocated under.
		for (srfTriangles_s *tri : surfaces) {
			R_ReallyFreeStaticTriSurf(tri);
		}
		tr.viewDef = nullptr;
		R_ShutdownFrameData();
		RenderGeo_SetHooks(&savedHooks);
		glConfig = glDeviceConfig_s{};
		renderSystem = savedRenderSystem;
		R_ShadowMapResetFrameTiming();
	}

	// A square of side 2h around the origin, two triangles; tilted, it lies in the plane x + z = 0.
	srfTriangles_s *Quad(float h, bool tilted = false) {
		// The fixture keeps the surface and frees it in TearDown, so a test must not free it
		// itself. The bounds are grown from the same corners, and the triangles 0,1,2 and 0,2,3
		// share the diagonal from corner 0 to corner 2. With h = 0 all four corners fall on the
		// origin, which gives two degenerate triangles.
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, 4);
		tri->numVerts = 4;
		// At x = -h the height is h and at x = h it is -h, so x + z is 0 at every corner and the
		// plane's normal is (1, 0, 1) scaled by 0.7071.
		const float z = tilted ? h : 0.0f;
		const kaVec3 corners[4] = {kaVec3(-h, -h, z), kaVec3(h, -h, -z), kaVec3(h, h, -z), kaVec3(-h, h, z)};
		tri->bounds.Clear();
		for (int i = 0; i < 4; i++) {
			tri->verts[i].Clear();
			tri->verts[i].xyz = corners[i];
			tri->bounds.AddPoint(corners[i]);
		}
		R_AllocStaticTriSurfIndexes(tri, 6);
		tri->numIndexes = 6;
		const int indexes[6] = {0, 1, 2, 0, 2, 3};
		for (int i = 0; i < 6; i++) {
			tri->indexes[i] = indexes[i];
		}
		surfaces.push_back(tri);
		return tri;
	}

	ScopedConsoleSystems console;
	kaRenderSystem *savedRenderSystem = nullptr;
	renderGeoHooks_s savedHooks = {};
	std::unique_ptr<viewDef_s> view;
	std::vector<srfTriangles_s *> surfaces;
};

// ---- Material policies ----

TEST_F(ShadowMapCasterPolicyTest, PoliciesFollowTheMaterialFlagsAndAdmitByKind) {
	struct Case {
		const char *name;
		int flags;
		int surfaceFlags;
		materialCoverage_t coverage;
		int stages;
		int entityGui;
		bool subview;
		bool castsShadow, translucentNoShadows, dedicatedCollision, gui;
		bool opaque, translucent;
		// Expected reject reasons when translucent casters are switched off, when they are on but
		// unsupported, and when they are supported. Zero goes with an admitted caster, so just the
		// translucent rows differ between the columns: 6, then 7, then 0.
		int reasons[3]; // disabled, unsupported, supported
	};
	// The rows also fix which rule wins. MTL_FORCE_SHADOWS overrides both no-shadow flags. The
	// same collision surface flag gives reason 9 with no stages but 8 with one. A gui or subview
	// material keeps castsShadow true and is still admitted neither as opaque nor as translucent.
	// Glass is the reverse: castsShadow is false, yet it is admitted as translucent.
	const Case cases[] = {
	    {"opaque", 0, 0, COVERAGE_OPAQUE, 1, 0, false, true, false, false, false, true, false, {0, 0, 0}},
	    {"noShadows", MTL_NO_SHADOWS, 0, COVERAGE_OPAQUE, 1, 0, false, false, false, false, false, false, false, {8, 8, 8}},
	    {"forced", MTL_NO_SHADOWS | MTL_FORCE_SHADOWS, 0, COVERAGE_PERFORATED, 1, 0, false, true, false, false, false, true,
	     false, {0, 0, 0}},
	    {"collision", MTL_NO_SHADOWS, 0x40, COVERAGE_OPAQUE, 0, 0, false, false, false, true, false, false, false,
	     {9, 9, 9}},
	    // A collision surface that draws something is not a dedicated one.
	    {"drawnCollision", MTL_NO_SHADOWS, 0x40, COVERAGE_OPAQUE, 1, 0, false, false, false, false, false, false, false,
	     {8, 8, 8}},
	    {"entityGui", 0, 0, COVERAGE_OPAQUE, 1, 2, false, true, false, false, true, false, false, {10, 10, 10}},
	    {"mirror", 0, 0, COVERAGE_OPAQUE, 1, 0, true, true, false, false, false, false, false, {11, 11, 11}},
	    {"glass", MTL_NO_SHADOWS, 0, COVERAGE_TRANSLUCENT, 1, 0, false, false, false, false, false, false, true, {6, 7, 0}},
	    {"decal", MTL_NO_SHADOWS | MTL_EXPLICIT_NO_SHADOWS, 0, COVERAGE_TRANSLUCENT, 1, 0, false, false, true, false,
	     false, false, false, {8, 8, 8}},
	    {"forcedDecal", MTL_NO_SHADOWS | MTL_EXPLICIT_NO_SHADOWS | MTL_FORCE_SHADOWS, 0, COVERAGE_TRANSLUCENT, 1, 0,
	     false, true, false, false, false, false, true, {6, 7, 0}},
	};
	for (const Case &c : cases) {
		kaMaterial material;
		material.materialFlags = c.flags;
		material.surfaceFlags = c.surfaceFlags;
		material.coverage = c.coverage;
		material.stageCount = c.stages;
		material.entityGui = c.entityGui;
		material.hasSubview = c.subview;
		const shadowMapMaterialCasterPolicy_t p = R_ShadowMapMaterialCasterPolicyForShader(&material);
		// Just the count was set and no stage array was supplied, so it returns to zero before the
		// material is destroyed.
		material.stageCount = 0;
		EXPECT_TRUE(p.valid) << c.name;
		EXPECT_EQ(p.coverage, c.coverage) << c.name;
		EXPECT_EQ(p.castsShadow, c.castsShadow) << c.name;
		EXPECT_EQ(p.translucentNoShadows, c.translucentNoShadows) << c.name;
		EXPECT_EQ(p.dedicatedCollision, c.dedicatedCollision) << c.name;
		EXPECT_EQ(p.gui, c.gui) << c.name;
		EXPECT_EQ(p.subview, c.subview) << c.name;
		EXPECT_TRUE(R_ShadowMapCasterAdmissionCheck(c.name, p, c.opaque, c.translucent, c.reasons[0], c.reasons[1],
		                                            c.reasons[2]))
		    << c.name;
	}
	// A null material gives a policy that is not valid and has every tested flag off, so callers
	// can read its fields without a separate null check.
	const shadowMapMaterialCasterPolicy_t none = R_ShadowMapMaterialCasterPolicyForShader(nullptr);
	EXPECT_FALSE(none.valid || none.castsShadow || none.gui || none.coverage != 0);
	// Reasons outside the table fall back to slot 0: 14 is still kept as itself, while 15 and
	// negative values are not.
	EXPECT_EQ(R_ShadowMapRejectReasonSlot(15), 0);
	EXPECT_EQ(R_ShadowMapRejectReasonSlot(-3), 0);
	EXPECT_EQ(R_ShadowMapRejectReasonSlot(14), 14);
}

TEST_F(ShadowMapCasterPolicyTest, AFailedAdmissionCheckNamesThePolicyWithComputedAndExpectedValues) {
	// Only valid and coverage are set, so castsShadow is false and the policy computes opaque=0,
	// translucent=1 and reasons 6, 7, 0. The call expects opaque=1 and 6 for the unsupported case,
	// so two of the five pairs disagree and the line prints each pair as computed/expected.
	shadowMapMaterialCasterPolicy_t translucent = {};
	translucent.valid = true;
	translucent.coverage = COVERAGE_TRANSLUCENT;
	EXPECT_FALSE(R_ShadowMapCasterAdmissionCheck("wrong", translucent, true, true, 6, 6, 0));
	EXPECT_NE(Common().Output().find("ShadowMap caster admission self-test failed: wrong opaque=0/1 translucent=1/1 "
	                                 "reasons(disabled=6/6 unsupported=7/6 supported=0/0)\n"),
	          std::string::npos)
	    << Common().Output();
}

TEST_F(ShadowMapCasterPolicyTest, TheSelfTestsPassAndPrintTheirLines) {
	EXPECT_TRUE(R_ShadowMapCasterAdmissionSelfTest());
	const std::string out = Common().Output();
	EXPECT_NE(out.find("ShadowMap explicit noShadows self-test passed: 5 parsed material policies\n"), std::string::npos)
	    << out;
	EXPECT_NE(out.find("ShadowMap caster admission self-test passed\n"), std::string::npos) << out;

	// These values are picked to be recognisable, so that the checks after the self-test can tell
	// restored settings and counters from ones it left behind.
	ScopedCVar enabled(r_lod_shadows, "0");
	ScopedCVar percent(r_lod_shadows_percent, "0.5");
	tr.frameCount = 7;
	tr.viewCount = 9;
	EXPECT_TRUE(R_ShadowMapLODAdmissionSelfTest());
	EXPECT_NE(Common().Output().find("ShadowMap LOD admission self-test passed\n"), std::string::npos);
	// It puts back what it set.
	EXPECT_STREQ(r_lod_shadows.GetString(), "0");
	EXPECT_STREQ(r_lod_shadows_percent.GetString(), "0.5");
	EXPECT_EQ(tr.frameCount, 7);
	EXPECT_EQ(tr.viewCount, 9);
}

// ---- Translucent rules ----

TEST_F(ShadowMapCasterPolicyTest, TranslucentStencilEligibilityAndParityFollowTheirOrder) {
	struct Case {
		const char *name;
		int flags;
		materialCoverage_t coverage;
		int stages, ambientStages;
		bool gui, subview;
		bool eligible;  // with enabled true
		bool parity;    // with r_stencilTranslucentShadows 1
		bool parityOff; // with r_stencilTranslucentShadows 0
	};
	// The cvar changes the parity answer in the first row alone: a translucent noShadows material
	// takes part only while r_stencilTranslucentShadows is 1. Materials that cast anyway, or are
	// forced to, take part with either setting. A gui, a subview, an explicit noShadows without
	// force, or a material whose every stage is ambient is refused both ways.
	const Case cases[] = {
	    {"translucent", MTL_NO_SHADOWS, COVERAGE_TRANSLUCENT, 1, 0, false, false, true, true, false},
	    {"onlyAmbient", MTL_NO_SHADOWS, COVERAGE_TRANSLUCENT, 1, 1, false, false, false, false, false},
	    {"explicit", MTL_NO_SHADOWS | MTL_EXPLICIT_NO_SHADOWS, COVERAGE_TRANSLUCENT, 1, 0, false, false, false, false,
	     false},
	    {"explicitForced", MTL_NO_SHADOWS | MTL_EXPLICIT_NO_SHADOWS | MTL_FORCE_SHADOWS, COVERAGE_TRANSLUCENT, 1, 0, false,
	     false, true, true, true},
	    {"castsAnyway", 0, COVERAGE_TRANSLUCENT, 1, 0, false, false, true, true, true},
	    {"gui", MTL_NO_SHADOWS, COVERAGE_TRANSLUCENT, 1, 0, true, false, false, false, false},
	    {"subview", MTL_NO_SHADOWS, COVERAGE_TRANSLUCENT, 1, 0, false, true, false, false, false},
	    {"opaque", 0, COVERAGE_OPAQUE, 1, 0, false, false, false, false, false},
	};
	for (const Case &c : cases) {
		kaMaterial material;
		material.materialFlags = c.flags;
		material.coverage = c.coverage;
		material.stageCount = c.stages;
		material.ambientStageCount = c.ambientStages;
		material.entityGui = c.gui ? 1 : 0;
		material.hasSubview = c.subview;
		EXPECT_EQ(R_TranslucentStencilCasterEligible(&material, true), c.eligible) << c.name;
		// A false second argument overrides the material, so even the eligible rows must be
		// refused here.
		EXPECT_FALSE(R_TranslucentStencilCasterEligible(&material, false)) << c.name;
		{
			// The block ends the override before the next one begins, so each check sees exactly
			// one setting of the cvar.
			ScopedCVar on(r_stencilTranslucentShadows, "1");
			EXPECT_EQ(R_ShadowMapShaderCanCastStencilParityTranslucent(&material), c.parity) << c.name;
		}
		{
			ScopedCVar off(r_stencilTranslucentShadows, "0");
			EXPECT_EQ(R_ShadowMapShaderCanCastStencilParityTranslucent(&material), c.parityOff) << c.name;
		}
		material.stageCount = 0;
	}
	EXPECT_FALSE(R_TranslucentStencilCasterEligible(nullptr, true));
	EXPECT_FALSE(R_ShadowMapShaderCanCastStencilParityTranslucent(nullptr));
}

TEST_F(ShadowMapCasterPolicyTest, MomentsNeedTheConfigurationAndNeverRunOnVulkanReadOncePerFrame) {
	ScopedCVar moments(r_shadowMapTranslucentMoments, "1");
	// The API name is set through the cvar system and not through a ScopedCVar, so the test keeps
	// the old string and writes it back at the end.
	const std::string savedApi = cvarSystem->GetCVarString("r_actualRenderApi");
	kaRenderLightLocal projected;
	kaRenderLightLocal point;
	point.parms.isPointLight = true;
	// A parallel light carries the point-light flag as well. The checks below depend on isParallel
	// taking precedence, since such a light must not be asked for cube maps.
	kaRenderLightLocal parallel;
	parallel.parms.isPointLight = true;
	parallel.parms.isParallel = true;

	cvarSystem->SetCVarString("r_actualRenderApi", "gl");
	// The API name is remembered per frame, so the counter moves on to make the "gl" just set be
	// read instead of a name remembered earlier.
	tr.frameCount += 2;
	EXPECT_FALSE(R_TranslucentShadowMapMomentsSupportedForLight(&projected)); // no configuration
	glConfig.hasGlsl = true;
	glConfig.maxTextureUnits = 9;
	glConfig.maxTextureImageUnits = 9;
	glConfig.maxDrawBuffers = 3;
	glConfig.maxColorAttachments = 3;
	EXPECT_TRUE(R_TranslucentShadowMapMomentsSupportedForLight(nullptr));
	EXPECT_TRUE(R_TranslucentShadowMapMomentsSupportedForLight(&projected));
	EXPECT_FALSE(R_TranslucentShadowMapMomentsSupportedForLight(&point)); // no cube maps
	EXPECT_TRUE(R_TranslucentShadowMapMomentsSupportedForLight(&parallel));
	glConfig.hasCubeMap = true;
	EXPECT_TRUE(R_TranslucentShadowMapMomentsSupportedForLight(&point));
	// One draw buffer fewer is enough to refuse moments, although every other capability is still
	// present. The count goes back to 3 so the API name alone decides the checks that follow.
	glConfig.maxDrawBuffers = 2;
	EXPECT_FALSE(R_TranslucentShadowMapMomentsSupportedForLight(&projected));
	glConfig.maxDrawBuffers = 3;

	// The back end's name is read once a frame: a change shows at the next frame.
	cvarSystem->SetCVarString("r_actualRenderApi", "VuLkAn");
	// Still true although the cvar now names Vulkan, because the frame has not changed. After the
	// increment the mixed-case spelling is recognised, so the comparison ignores case.
	EXPECT_TRUE(R_TranslucentShadowMapMomentsSupportedForLight(&projected));
	tr.frameCount++;
	EXPECT_FALSE(R_TranslucentShadowMapMomentsSupportedForLight(&projected));
	EXPECT_FALSE(R_TranslucentShadowMapMomentsSupportedForLight(&parallel));
	// A name that merely begins with "vulkan" does not match: the whole string is compared, not a
	// prefix.
	cvarSystem->SetCVarString("r_actualRenderApi", "vulkan2");
	tr.frameCount++;
	EXPECT_TRUE(R_TranslucentShadowMapMomentsSupportedForLight(&projected));
	{
		ScopedCVar off(r_shadowMapTranslucentMoments, "0");
		EXPECT_FALSE(R_TranslucentShadowMapMomentsSupportedForLight(&projected));
	}
	cvarSystem->SetCVarString("r_actualRenderApi", savedApi.c_str());
	// Advancing the frame once more keeps the name remembered for this one from being used after
	// the cvar is restored.
	tr.frameCount++;
}

// ---- Lights and casters ----

TEST_F(ShadowMapCasterPolicyTest, PerSurfaceStencilVolumesFollowTheShadowMapSettingsAndTheLightKind) {
	struct Case {
		const char *shadows, *useShadowMap, *pointLights;
		bool isPoint, parallel, noShadows, noInteractionShadows;
		bool expected;
	};
	// The first row has everything enabled and the others depart from it. Turning
	// r_shadowMapPointLights off refuses a true point light but leaves projected and parallel
	// lights alone. Either r_shadows or r_useShadowMap at 0, or either no-shadow flag on the
	// light, refuses on its own.
	const Case cases[] = {
	    {"1", "1", "1", false, false, false, false, true}, {"1", "1", "0", false, false, false, false, true},
	    {"1", "1", "1", true, false, false, false, true},  {"1", "1", "0", true, false, false, false, false},
	    {"1", "1", "0", true, true, false, false, true},   {"0", "1", "1", false, false, false, false, false},
	    {"1", "0", "1", false, false, false, false, false}, {"1", "1", "1", false, false, true, false, false},
	    {"1", "1", "1", false, false, false, true, false},
	};
	for (const Case &c : cases) {
		ScopedCVar shadows(r_shadows, c.shadows);
		ScopedCVar use(r_useShadowMap, c.useShadowMap);
		ScopedCVar points(r_shadowMapPointLights, c.pointLights);
		kaRenderLightLocal light;
		light.parms.isPointLight = c.isPoint;
		light.parms.isParallel = c.parallel;
		light.parms.noShadows = c.noShadows;
		light.parms.noInteractionShadows = c.noInteractionShadows;
		EXPECT_EQ(R_ShadowMapsNeedPerSurfaceStencilVolumes(&light), c.expected)
		    << c.shadows << c.useShadowMap << c.pointLights << c.isPoint << c.parallel;
		EXPECT_FALSE(R_ShadowMapsNeedPerSurfaceStencilVolumes(nullptr));
	}
}

TEST_F(ShadowMapCasterPolicyTest, CastersAreDynamicWhenTheyChangedSinceTheLiveFrame) {
	// With the live frame at 50 the boundary counts as changed: a last modification at 49 is
	// static and one at 50 is dynamic. The same limit applies to dynamicModelFrameCount for
	// animated models, callbacks and instances, so 49 is old and 50 is new.
	ShadowMapTest_SetLiveCasterSince(50);
	StaticModel still;
	StaticModel animated(2);
	kaMaterial material;
	// A cut-out whose alpha follows the time: its coverage changes from frame to frame.
	CasterRulesMaterial cutout(COVERAGE_PERFORATED);
	cutout.AddStage(true).colorRegisters[3] = cutout.Varying();
	struct Case {
		const char *name;
		kaRenderModel *model;
		int lastModified;
		bool callback;
		bool instance;
		int dynamicFrame;
		bool animates;
		bool expected;
	};
	static kaRenderModel *const none = nullptr;
	const Case cases[] = {
	    {"still", &still, 49, false, false, 0, false, false},
	    {"updatedAtTheFrame", &still, 50, false, false, 0, false, true},
	    {"noModel", none, 10, false, false, 0, false, true},
	    {"animatedCoverage", &still, 10, false, false, 0, true, true},
	    {"dynamicModelOld", &animated, 10, false, false, 49, false, false},
	    {"dynamicModelNew", &animated, 10, false, false, 50, false, true},
	    {"callbackOld", &still, 10, true, false, 3, false, false},
	    {"instanceNew", &still, 10, false, true, 60, false, true},
	};
	for (const Case &c : cases) {
		kaRenderEntityLocal entity;
		entity.parms.hModel = c.model;
		entity.lastModifiedFrameNum = c.lastModified;
		entity.parms.updateCallback = c.callback ? NoChange : nullptr;
		entity.dynamicModel = c.instance ? &entity : nullptr;
		entity.dynamicModelFrameCount = c.dynamicFrame;
		EXPECT_EQ(R_ShadowMapCasterIsDynamic(&entity, c.animates ? &cutout.material : &material), c.expected)
		    << c.name;
	}
	// Without an entity nothing can be shown to be unchanged, so the caster is treated as dynamic,
	// like the row that has no model.
	EXPECT_TRUE(R_ShadowMapCasterIsDynamic(nullptr, &material));
}

TEST_F(ShadowMapCasterPolicyTest, StaticSignaturesEqualThePythonReferenceAndDynamicCastersAddNone) {
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(velmorTest::sourceDir) +
	                                                   "/tests/fixtures/world/caster_signature.py") +
	                                        " 131 60");
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	// Every entity of the reference counts as unchanged since the live frame.
	ShadowMapTest_SetLiveCasterSince(1 << 20);
	StaticModel model;
	std::istringstream lines(oracle.out);
	std::string line;
	int checked = 0;
	while (std::getline(lines, line)) {
		std::istringstream f(line);
		std::string tag;
		kaRenderEntityLocal entity;
		entity.parms.hModel = &model;
		// Fields are read in the order the script prints them, separated by tag words that are
		// read and dropped. A change to the script's line layout needs the same change here.
		f >> tag >> entity.index >> entity.lastModifiedFrameNum >> entity.dynamicModelFrameCount;
		for (float &m : entity.modelMatrix) {
			f >> m;
		}
		std::string name;
		f >> tag >> name;
		// The named material, the unnamed one and the stage storage are declared outside the
		// branch because the material pointer and its stages are used until the end of the
		// iteration.
		std::unique_ptr<NamedMaterial> named;
		kaMaterial unnamed;
		kaMaterial *material = nullptr;
		std::vector<shaderStage_t> stageStorage;
		if (name != "none") {
			int coverage = 0, stages = 0, cull = 0;
			f >> coverage >> stages >> cull;
			// Two cases without a name are kept apart: "none" means no material at all, while "-"
			// means a material that has no declaration record and so no name.
			if (name == "-") {
				material = &unnamed;
			} else {
				named = std::make_unique<NamedMaterial>(name.c_str());
				material = &named->material;
			}
			material->coverage = static_cast<materialCoverage_t>(coverage);
			material->stageCount = stages;
			material->cullType = static_cast<materialCull_t>(cull);
			// Stages without an alpha test: a cut-out's signature then folds only the alpha-hash switches.
			stageStorage.assign(size_t(stages), shaderStage_t{});
			material->stages = stageStorage.data();
		}
		srfTriangles_s surface = {};
		f >> tag >> surface.modeFlag >> surface.numVerts >> surface.numIndexes;
		for (int i = 0; i < 2; i++) {
			for (int j = 0; j < 3; j++) {
				f >> surface.bounds[i][j];
			}
		}
		int translucent = 0;
		std::string bar;
		uint32_t expected = 0;
		f >> tag >> translucent >> bar >> expected;
		// A short or malformed line puts the stream into a failed state and leaves later fields at
		// their defaults. Stopping here reports the line itself and not a puzzling signature
		// mismatch.
		ASSERT_TRUE(f) << line;

		viewLight_s vl;
		R_RecordShadowMapCaster(&vl, &entity, material, &surface, translucent != 0, false);
		EXPECT_EQ(vl.casterSignature, expected) << line;
		EXPECT_EQ(vl.staticCasterCount, 1u);
		EXPECT_EQ(vl.translucentCasterCount, translucent != 0 ? 1u : 0u);
		EXPECT_EQ(vl.perforatedCasterCount, material != nullptr && material->coverage == COVERAGE_PERFORATED ? 1u : 0u);
		// The same caster seen twice adds its signature twice, wrapping.
		R_RecordShadowMapCaster(&vl, &entity, material, &surface, translucent != 0, true);
		// The sum is taken modulo 2^32, so a signature of 3000000000 seen twice gives 6000000000 -
		// 4294967296 = 1705032704. The second call passes true as its last argument, which is what
		// raises offScissorCasterCount.
		EXPECT_EQ(vl.casterSignature, expected * 2u);
		EXPECT_EQ(vl.offScissorCasterCount, 1u);
		// Changed since the live frame: counted, never signed.
		entity.lastModifiedFrameNum = R_ShadowMapLiveCasterSinceFrame();
		// The modification frame now equals the live frame, which is already enough to be dynamic.
		// The total reaches 3, made of two static casters and one dynamic, while the signature
		// keeps its doubled value.
		R_RecordShadowMapCaster(&vl, &entity, material, &surface, translucent != 0, false);
		EXPECT_EQ(vl.casterSignature, expected * 2u);
		EXPECT_EQ(vl.dynamicCasterCount, 1u);
		EXPECT_EQ(vl.casterCount, 3u);
		if (material != nullptr) {
			// The stage vector is declared after the materials and is therefore destroyed before
			// them. Clearing the count and pointer keeps the material from holding freed stages
			// when its own destructor runs.
			material->stageCount = 0;
			material->stages = nullptr;
		}
		checked++;
	}
	// If the script printed nothing, the loop would run zero times and nothing would be compared;
	// the count turns that into a failure.
	EXPECT_EQ(checked, 60);
}

TEST_F(ShadowMapCasterPolicyTest, ACutoutsStaticSignatureFollowsItsImagesResourceIdentity) {
	ShadowMapTest_SetLiveCasterSince(1 << 20);
	StaticModel model;
	kaRenderEntityLocal entity;
	entity.parms.hModel = &model;
	CasterRulesMaterial cutout(COVERAGE_PERFORATED);
	cutout.AddStage(true).alphaFunc = 516;
	srfTriangles_s surface = {};
	surface.numVerts = 4;
	// Each call records into a new viewLight_s, so the result is the signature of this one caster
	// and not a running sum. The static count is checked as well, because a dynamic caster would
	// add no signature and two results could then match for the wrong reason.
	const auto signature = [&]() {
		viewLight_s vl;
		R_RecordShadowMapCaster(&vl, &entity, &cutout.material, &surface, false, false);
		EXPECT_EQ(vl.staticCasterCount, 1u);
		return vl.casterSignature;
	};
	const uint32_t before = signature();
	// Repeating the call with nothing changed must give the same value; only then does the later
	// difference point to the new image identity.
	EXPECT_EQ(signature(), before);
	// A reload draws a new identity; a map cached with the old image must not be reused.
	cutout.image.resourceIdentity = R_ImagePolicyNewResourceIdentity();
	EXPECT_NE(signature(), before);
}

// ---- Emitter geometry ----

TEST_F(ShadowMapCasterPolicyTest, EmitterGeometryIsTheLampsOwnWithinTheRadiusTolerances) {
	// The mixed-case path is deliberate: a lamp texture has to be recognised whatever the case of
	// its name. The wall material runs through the same geometry and is refused each time on its
	// name alone.
	NamedMaterial lamp("TEXTURES/Common_Lights/bulb");
	NamedMaterial wall("textures/base/wall");
	srfTriangles_s *quad = Quad(100.0f, true); // x + z = 0, every coordinate within -100..100
	struct Case {
		float radius;
		float planeDistance; // along the plane's normal from the centre
		float y;             // along the plane, past the bounds from 100 on
		bool expected;
	};
	// The limits fit a plane tolerance of 0.75 times the radius held between 24 and 192, and a
	// bounds margin of 0.25 times the radius held between 16 and 64. Radius 100 gives 75 and 25;
	// radius 1000 would give 750 and 250 and is cut to 192 and 64; radius 10 would give 7.5 and
	// 2.5 and is raised to 24 and 16.
	const Case cases[] = {
	    // Below radius 1: tolerance 24 off the plane, margin 16 around the bounds.
	    {0.5f, 23.9f, 0, true},    {0.5f, -23.9f, 0, true},   {0.5f, 24.1f, 0, false},
	    {0.5f, 0, 115.9f, true},   {0.5f, 0, 116.1f, false},
	    // Radius 1000: tolerance 192 and margin 64.
	    {1000.0f, 191.9f, 0, true}, {1000.0f, 192.1f, 0, false}, {1000.0f, 0, 163.9f, true},
	    {1000.0f, 0, 164.1f, false},
	    // Radius 100: tolerance 75 and margin 25.
	    {100.0f, 74.9f, 0, true},  {100.0f, 75.1f, 0, false}, {100.0f, 0, 124.9f, true}, {100.0f, 0, 125.1f, false},
	    // Radius 10: a tolerance under 24 takes 24, and the margin 16.
	    {10.0f, 23.9f, 0, true},   {10.0f, 24.1f, 0, false},  {10.0f, 0, 116.1f, false},
	};
	const float s = 0.70710678f;
	for (const Case &c : cases) {
		// Moving x and z equally by planeDistance * s travels exactly planeDistance along the
		// normal, while y slides within the plane. The two limits are therefore tested apart: at
		// 192.1 x and z are about 135.8, still inside the widened bounds of 100 + 64, so the
		// refusal comes from the plane distance.
		const kaVec3 origin(c.planeDistance * s, c.y, c.planeDistance * s);
		// Using the largest component or the average would widen the limits and make the rows just
		// outside them fail.
		const kaVec3 radius(c.radius, c.radius * 4.0f, c.radius * 2.0f); // the smallest component counts
		EXPECT_EQ(R_ShouldSkipPointLightEmitterCaster(&lamp.material, quad, origin, radius), c.expected)
		    << c.radius << " " << c.planeDistance << " " << c.y;
		EXPECT_FALSE(R_ShouldSkipPointLightEmitterCaster(&wall.material, quad, origin, radius));
	}
	// Too few indexes, degenerate triangles only, no material or surface.
	const kaVec3 origin(0, 0, 1);
	const kaVec3 small(0.5f, 0.5f, 0.5f);
	// All corners coincide, so no triangle yields a plane. The origin one unit away would
	// otherwise be well inside the tolerance of 24.
	srfTriangles_s *flat = Quad(0.0f);
	EXPECT_FALSE(R_ShouldSkipPointLightEmitterCaster(&lamp.material, flat, origin, small));
	quad->numIndexes = 2;
	EXPECT_FALSE(R_ShouldSkipPointLightEmitterCaster(&lamp.material, quad, origin, small));
	quad->numIndexes = 6;
	// An index past the vertexes skips its triangle rather than reading outside them.
	quad->indexes[1] = 99;
	// Triangle 0,99,2 is passed over and 0,2,3 still supplies the plane, about 0.71 from the
	// origin, so the surface is still recognised as the lamp's.
	EXPECT_TRUE(R_ShouldSkipPointLightEmitterCaster(&lamp.material, quad, origin, small));
	EXPECT_FALSE(R_ShouldSkipPointLightEmitterCaster(nullptr, quad, origin, small));
	EXPECT_FALSE(R_ShouldSkipPointLightEmitterCaster(&lamp.material, nullptr, origin, small));
	kaMaterial unnamed;
	EXPECT_FALSE(R_ShouldSkipPointLightEmitterCaster(&unnamed, quad, origin, small));
}

TEST_F(ShadowMapCasterPolicyTest, SurfacePointsComeFromPackedPositionsThenVertexesThenTheSurface) {
	srfTriangles_s *quad = Quad(2.0f);
	kaVec3 p;
	EXPECT_TRUE(R_GetInteractionSurfacePoint(quad, nullptr, 2, p));
	EXPECT_EQ(p, kaVec3(2, 2, 0));
	// The three sources hold different coordinates, so each result shows which one was read.
	// Packed positions win over the vertexes passed in, and those win over the surface's own.
	kaDrawVert other[4];
	for (int i = 0; i < 4; i++) {
		other[i].Clear();
		other[i].xyz = kaVec3(100.0f + i, 0, 0);
	}
	EXPECT_TRUE(R_GetInteractionSurfacePoint(quad, other, 3, p));
	EXPECT_EQ(p, kaVec3(103, 0, 0));
	moSilTraceVertT packed[4] = {{1, 2, 3, 1}, {4, 5, 6, 1}, {7, 8, 9, 1}, {10, 11, 12, 1}};
	quad->silTraceVerts = packed;
	EXPECT_TRUE(R_GetInteractionSurfacePoint(quad, other, 1, p));
	EXPECT_EQ(p, kaVec3(4, 5, 6));
	// The packed array lives on the stack and must be off the surface before TearDown frees it.
	// Clearing it also returns the lookups below to the surface's own vertexes.
	quad->silTraceVerts = nullptr;
	// Four vertexes allow indexes 0 to 3, so 4 is the first one refused.
	EXPECT_FALSE(R_GetInteractionSurfacePoint(quad, nullptr, 4, p));
	EXPECT_FALSE(R_GetInteractionSurfacePoint(quad, nullptr, -1, p));
	EXPECT_FALSE(R_GetInteractionSurfacePoint(nullptr, other, 0, p));
	srfTriangles_s bare = {};
	bare.numVerts = 3;
	// The vertex count allows index 0, but the surface has no array of either kind, so there is
	// nothing to read and the call reports failure.
	EXPECT_FALSE(R_GetInteractionSurfacePoint(&bare, nullptr, 0, p));
}

// ---- Shadow level of detail ----

// The frame the reference holds a kept shadow of the entity until.
int HoldFromReference(int index, int frame) {
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(velmorTest::sourceDir) +
	                                                   "/tests/fixtures/world/caster_signature.py") +
	                                        " hold " + std::to_string(index) + " " + std::to_string(frame));
	// An EXPECT is used because a fatal gtest assertion cannot appear in a function that returns a
	// value. If the script prints nothing, until stays at -1 and the caller's comparison fails
	// too.
	EXPECT_EQ(oracle.status, 0) << oracle.out;
	std::istringstream in(oracle.out);
	int i = 0, f = 0, until = -1;
	in >> i >> f >> until;
	return until;
}

TEST_F(ShadowMapCasterPolicyTest, TheHoldOfTheSelfTestsEntityIsTheReferences) {
	// Entity 123 at frame 100 holds 208 frames, to 308.
	EXPECT_EQ(HoldFromReference(123, 100), 308);
	ScopedCVar enabled(r_lod_shadows, "1");
	ScopedCVar percent(r_lod_shadows_percent, "0.01");
	const int savedFrame = tr.frameCount;
	for (const int index : {0, 1, 123, 4095, 77777}) {
		// The last frame number is close to the top of a 32-bit int, at 2147483647, and leaves
		// room for the hold to be added without overflowing.
		for (const int frame : {1, 100, 65537, 2000000000}) {
			kaRenderEntityLocal entity;
			viewEntity_s ve;
			entity.index = index;
			entity.parms.shadowLodDistanceSq = 4096.0f;
			entity.parms.shadowLodMode = 1;
			// The gate is open for an entity outside the current view, so matching the view count
			// makes sure that mode 1 is what keeps the shadow and sets the hold.
			entity.viewCount = tr.viewCount;
			entity.viewEntity = &ve;
			tr.frameCount = frame;
			EXPECT_TRUE(R_ShouldCreateInteractionShadow(&entity));
			EXPECT_EQ(entity.shadowLodHoldUntilFrame, HoldFromReference(index, frame)) << index << " " << frame;
		}
	}
	tr.frameCount = savedFrame;
}

TEST_F(ShadowMapCasterPolicyTest, TheShadowLodGateHoldsAKeptShadowForItsDrawnFrames) {
	ScopedCVar enabled(r_lod_shadows, "1");
	ScopedCVar percent(r_lod_shadows_percent, "0.01");
	const int savedFrame = tr.frameCount;
	kaRenderEntityLocal entity;
	viewEntity_s ve;
	entity.index = 7;
	entity.parms.shadowLodDistanceSq = 100.0f;
	entity.viewCount = tr.viewCount;
	entity.viewEntity = &ve;
	// The limit of 100 is a squared distance of 10 units, and the eye is 1000 units away with no
	// screen coverage, so nothing keeps the shadow. A refusal leaves the hold at 0.
	ve.eyeDistanceSq = 1.0e6f;
	tr.frameCount = 1000;
	EXPECT_FALSE(R_ShouldCreateInteractionShadow(&entity));
	EXPECT_EQ(entity.shadowLodHoldUntilFrame, 0);
	// Enough of the screen keeps it too.
	ve.screenCoverage = 0.01f;
	// Coverage equal to the cvar's 0.01 is already enough. Keeping the shadow also starts the
	// hold, counted from the current frame 1000.
	EXPECT_TRUE(R_ShouldCreateInteractionShadow(&entity));
	ve.screenCoverage = 0.0f;
	EXPECT_EQ(entity.shadowLodHoldUntilFrame, HoldFromReference(7, 1000));
	// Mode 1 always keeps it.
	entity.parms.shadowLodMode = 1;
	tr.frameCount = 5000;
	EXPECT_TRUE(R_ShouldCreateInteractionShadow(&entity));
	// Keeping the shadow again in a later frame moves the hold forward from that frame; it does
	// not stay at the one set at 1000.
	EXPECT_GE(entity.shadowLodHoldUntilFrame, 5000);
	entity.parms.shadowLodMode = 0;
	// By frame 7000 the hold set at 5000 has run out. With mode 0, no coverage and the eye too far
	// away nothing renews it, so the gate closes.
	tr.frameCount = 7000;
	EXPECT_FALSE(R_ShouldCreateInteractionShadow(&entity));
	// The gate is open without a distance, with the cvar off, or when the entity is not in this view.
	entity.parms.shadowLodDistanceSq = 0.5f;
	// A squared distance of 0.5 counts as no limit, so the shadow is kept at any range. The value
	// goes back to 100 so that the next two checks show the cvar and the view count opening the
	// gate.
	EXPECT_TRUE(R_ShouldCreateInteractionShadow(&entity));
	entity.parms.shadowLodDistanceSq = 100.0f;
	{
		ScopedCVar off(r_lod_shadows, "0");
		EXPECT_TRUE(R_ShouldCreateInteractionShadow(&entity));
	}
	entity.viewCount = tr.viewCount - 1;
	EXPECT_TRUE(R_ShouldCreateInteractionShadow(&entity));
	EXPECT_TRUE(R_ShouldCreateInteractionShadow(nullptr));
	EXPECT_EQ(kaRenderEntityLocal().shadowLodHoldUntilFrame, 0);
	// The frame counter is global and the fixture does not restore it, so the test puts it back
	// itself.
	tr.frameCount = savedFrame;
}

// ---- Caches and linking ----

TEST_F(ShadowMapCasterPolicyTest, CasterCachesAndLinkedSurfacesArePrepared) {
	ScopedCVar indexBuffers(r_useIndexBuffers, "1");
	ScopedCVar constant(r_useConstantMaterials, "0");
	srfTriangles_s *quad = Quad(1.0f);
	StaticModel model;
	kaRenderEntityLocal entity;
	entity.parms.hModel = &model;
	EXPECT_FALSE(R_EnsureShadowMapCasterCaches(nullptr, &entity));
	ASSERT_TRUE(R_EnsureShadowMapCasterCaches(quad, &entity));
	ASSERT_NE(quad->vertexCacheEntry, nullptr);
	ASSERT_NE(quad->indexCacheEntry, nullptr);
	EXPECT_EQ(quad->indexCacheEntry->size, 6 * static_cast<int>(sizeof(glIndex_t)));
	vertCache_s *first = quad->vertexCacheEntry;
	// A second call finds the entries already there and keeps them; a different pointer would mean
	// the geometry had been uploaded again.
	EXPECT_TRUE(R_EnsureShadowMapCasterCaches(quad, &entity));
	EXPECT_EQ(quad->vertexCacheEntry, first);
	srfTriangles_s *empty = R_AllocStaticTriSurf();
	// Handing the surface to the fixture's list lets TearDown free it. It has no vertexes, so no
	// caches can be made, yet it can still be linked below because linking does not ask for
	// geometry.
	surfaces.push_back(empty);
	EXPECT_FALSE(R_EnsureShadowMapCasterCaches(empty, &entity));

	kaMaterial material;
	material.registerCount = EXP_REG_NUM_PREDEFINED;
	const drawSurf_s *list = nullptr;
	kaScreenRect scissor;
	scissor.left = 3;
	scissor.right = 40;
	// A null space falls back to the view's world entity. Each call puts its surface at the head
	// of the list, so the empty surface linked second comes out first and the quad follows it.
	R_LinkShadowMapCasterSurf(&list, quad, nullptr, nullptr, &material, scissor);
	viewEntity_s space;
	R_LinkShadowMapCasterSurf(&list, empty, &space, &entity.parms, &material, scissor);
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(list->triangles, empty);
	EXPECT_EQ(list->entity, &space);
	EXPECT_NE(list->registers, nullptr);
	EXPECT_EQ(list->sortKey, 0.0f);
	const drawSurf_s *second = list->nextInChain;
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->triangles, quad);
	EXPECT_EQ(second->entity, &view->worldEntity);
	EXPECT_EQ(second->surfMaterial, &material);
	EXPECT_EQ(second->clipRect.left, 3);
	EXPECT_EQ(second->clipRect.right, 40);
	// The list pointer started as null, and the first surface linked carries that null on as the
	// end of the chain.
	EXPECT_EQ(second->nextInChain, nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
