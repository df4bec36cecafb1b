// The volumetric lighting's front half: the view settings and their clamps, the light records and
// their classification, the statistics and their merge, the status report, and the configuration
// signature against the Python reference (fixtures/draw/volumetric_ref.py) with the temporal
// history it invalidates.

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/draw/post/Volumetric.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace volumetrictest {

// The signature test runs this script with the argument "signature" and the path of a JSON case
// file, and reads its verdict from the exit status and the printed count.
const std::string kReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/volumetric_ref.py";

// The order is a contract. Index k here pairs with values[k], with changed[k] and with position k
// of the "inputs" list that goes to the Python reference. The first four are written as floats and
// the other six as integers, so an entry added or moved here needs the same change in those
// places.
kaCVar *const signatureInputs[10] = {
    &r_froxelVolumetricDensity, &r_volumetricIntensity,     &r_volumetricAnisotropy, &r_froxelVolumetricMaxDistance,
    &r_froxelVolumetricSlices,  &r_volumetricResolution,    &r_volumetricStencilLights, &r_volumetricMaxLights,
    &r_volumetricSubviews,      &r_volumetricDebug,
};

// Gives each test a lit 3D view with one light whose single ambient stage is fully known, so
// expected values can be worked out by hand. The tests then bend one field at a time and build
// settings or records again. CVars, the frame counter and the published statistics are globals, so
// they are put back after each test.
class VolumetricTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The values are saved before the two switches are forced to 1 below. So saved holds what
		// the test found, not what the fixture set, and any code that restores from it in mid-test
		// must switch the feature on again.
		for (kaCVar *cvar : Touched()) {
			saved.push_back(cvar->GetString());
		}
		savedFrame = tr.frameCount;
		r_rendererModernQuality.SetString("1");
		r_rendererFroxelVolumetrics.SetString("1");
		ResetStats();

		// The stage takes its colour from registers 1, 2, 3 and 0, which gives (0.5, 0.25, 2, 1).
		// Register 0 is also the condition, so setting it to 0 turns the stage off.
		registers[0] = 1.0f; // condition
		registers[1] = 0.5f;
		registers[2] = 0.25f;
		registers[3] = 2.0f;
		shaderStage_t &stage = MaterialBuilder(material).AddStage(&image, STAGE_AMBIENT);
		stage.conditionRegister = 0;
		stage.colorRegisters[0] = 1;
		stage.colorRegisters[1] = 2;
		stage.colorRegisters[2] = 3;
		stage.colorRegisters[3] = 0;
		light.lightMaterial = &material;
		light.registers = registers;
		light.attenuationImage = &falloff;
		light.globalOrigin = kaVec3(10.0f, 20.0f, 30.0f);
		light.clipRect = {0, 0, 99, 99, 0.0f, 1.0f};
		// Plane i is (i+1, i+2, i+3, i+4). The planes all differ, so a mixed-up S, T, Q or falloff
		// shows in the numbers: plane 3 is (4, 5, 6, 7), and its last value is the 7 expected in
		// falloff[3].
		for (int i = 0; i < 4; i++) {
			light.projectionPlanes[i] = kaPlane(float(i + 1), float(i + 2), float(i + 3), float(i + 4));
		}
		frustum.bounds[0] = kaVec3(-50.0f, -50.0f, -50.0f);
		frustum.bounds[1] = kaVec3(50.0f, 50.0f, 50.0f);
		light.frustumGeometry = &frustum;
		view.lights = &light;
		// Non-null entities mark the view as a 3D view. A test sets them to null to get the
		// "no-3d-view" outcome.
		view.entities = &view.worldEntity;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	}
	void TearDown() override {
		// Restoring by index works because Touched() returns the same order here as it did in
		// SetUp.
		const std::vector<kaCVar *> cvars = Touched();
		for (size_t i = 0; i < cvars.size(); i++) {
			cvars[i]->SetString(saved[i].c_str());
		}
		tr.frameCount = savedFrame;
		ResetStats();
		material.FreeData();
	}
	// Lists every cvar the tests in this file set, in the order that indexes saved. A test that
	// sets a cvar missing from this list would leak its value into the tests that run after it.
	static std::vector<kaCVar *> Touched() {
		std::vector<kaCVar *> all(std::begin(signatureInputs), std::end(signatureInputs));
		all.push_back(&r_rendererModernQuality);
		all.push_back(&r_rendererFroxelVolumetrics);
		all.push_back(&r_volumetricSunIntensity);
		all.push_back(&r_shadowMapBias);
		return all;
	}
	// Slot 0 belongs to OpenGL and slot 1 to Vulkan. An empty back-end name marks a slot nothing
	// was published to, so the names are cleared together with the numbers.
	static void ResetStats() {
		for (int i = 0; i < 2; i++) {
			rg_volumetricStats[i] = volumetricViewStats_s{};
			rg_volumetricStatsBackend[i] = "";
		}
	}
	// Reads the fixture's view and the cvars at the moment of the call, so a test changes those
	// first and then calls this. A null reason means the caller has no objection of its own.
	volumetricViewSettings_s Settings(const char *reason = nullptr) const {
		volumetricViewSettings_s settings;
		R_Volumetric_BuildViewSettings(&view, reason, settings);
		return settings;
	}
	// Builds with a light scale and overbright of 1, so colours come out as the registers hold
	// them. It expects success; the cases that must be refused call the builder directly.
	volumetricLightRecord_s Record() const {
		volumetricLightRecord_s record;
		EXPECT_TRUE(R_Volumetric_BuildLightRecord(&light, 1.0f, 1.0f, record));
		return record;
	}

	ScopedConsoleSystems console;
	std::vector<std::string> saved;
	int savedFrame = 0;
	kaImage image{"_volumetricTestProjection"};
	kaImage falloff{"_volumetricTestFalloff"};
	kaMaterial material;
	float registers[4] = {};
	srfTriangles_s frustum{};
	viewLight_s light;
	viewDef_s view;
};

// The settings of a view, one case per row: what is set, and the reason or the clamped values.
TEST_F(VolumetricTest, TheViewSettingsFollowTheSwitchesAndClampTheirCVarsAsOneTable) {
	// An empty reason stands for an effective view. The density, steps and divisor columns are
	// compared in those rows alone, so the zeros in the other rows are fillers.
	struct row_t {
		const char *name;
		std::vector<std::pair<kaCVar *, const char *>> cvars;
		bool twoD, subview;
		const char *callerReason;
		bool requested;
		const char *reason;
		float density;
		int steps, divisor;
	};
	// Worked clamps: 40 slices become 16 steps, 1 slice becomes 4, a density of 5 becomes 0.01,
	// and resolution 3 ends as divisor 2. With a switch off the view is not even requested, while
	// a 2D view, a refused subview or a caller's reason leaves it requested but not effective.
	const row_t rows[] = {
	    {"both switches off", {{&r_rendererFroxelVolumetrics, "0"}, {&r_rendererModernQuality, "0"}}, false, false,
	     nullptr, false, "off", 0.0f, 0, 0},
	    {"the master off", {{&r_rendererModernQuality, "0"}}, false, false, nullptr, false, "off", 0.0f, 0, 0},
	    {"a 2D view", {}, true, false, nullptr, true, "no-3d-view", 0.0f, 0, 0},
	    {"a subview without subviews", {{&r_volumetricSubviews, "0"}}, false, true, nullptr, true, "subview", 0.0f, 0, 0},
	    {"a subview with subviews", {}, false, true, nullptr, true, "", 0.00012f, 12, 2},
	    {"the caller's reason", {}, false, false, "post-process-skipped", true, "post-process-skipped", 0.0f, 0, 0},
	    {"defaults", {}, false, false, nullptr, true, "", 0.00012f, 12, 2},
	    {"resolution 3 is half", {{&r_volumetricResolution, "3"}}, false, false, nullptr, true, "", 0.00012f, 12, 2},
	    {"resolution 1 is full", {{&r_volumetricResolution, "1"}}, false, false, nullptr, true, "", 0.00012f, 12, 1},
	    {"40 slices march 16", {{&r_froxelVolumetricSlices, "40"}}, false, false, nullptr, true, "", 0.00012f, 16, 2},
	    {"1 slice marches 4", {{&r_froxelVolumetricSlices, "1"}}, false, false, nullptr, true, "", 0.00012f, 4, 2},
	    // The cvar system takes a NaN for its range's floor before the view sees it.
	    {"a NaN density typed", {{&r_froxelVolumetricDensity, "nan"}}, false, false, nullptr, true, "", 0.00001f, 12, 2},
	    {"a huge density", {{&r_froxelVolumetricDensity, "5"}}, false, false, nullptr, true, "", 0.01f, 12, 2},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		for (const auto &[cvar, value] : row.cvars) {
			cvar->SetString(value);
		}
		view.entities = row.twoD ? nullptr : &view.worldEntity;
		view.subview = row.subview;
		const volumetricViewSettings_s s = Settings(row.callerReason);
		EXPECT_EQ(s.requested, row.requested);
		EXPECT_STREQ(s.reason, row.reason);
		// The flag and the reason must agree: effective exactly when there is no reason.
		EXPECT_EQ(s.effective, row.reason[0] == '\0');
		if (s.effective) {
			EXPECT_FLOAT_EQ(s.density, row.density);
			EXPECT_EQ(s.steps, row.steps);
			EXPECT_EQ(s.divisor, row.divisor);
			EXPECT_TRUE(std::isfinite(s.scatter));
		}
		// Undoes just the cvars this row set. saved is keyed by position in Touched(), hence the
		// search for the matching index.
		for (const auto &entry : row.cvars) {
			const std::vector<kaCVar *> cvars = Touched();
			for (size_t i = 0; i < cvars.size(); i++) {
				if (cvars[i] == entry.first) {
					cvars[i]->SetString(saved[i].c_str());
				}
			}
		}
		// The loop above may have put back switch values from before SetUp, so both are forced on
		// again; otherwise a later row could report "off" instead of its own result.
		r_rendererModernQuality.SetString("1");
		r_rendererFroxelVolumetrics.SetString("1");
	}
	// Values the cvar system would never hand over still give finite settings: the defaults.
	struct rawFloat_t : kaCVar {
		// Writes the fields directly, so no text is parsed and no range is applied. That is how a
		// NaN or an infinity gets past the cvar system's own clamping.
		explicit rawFloat_t(float v) {
			name = "raw";
			value = "raw";
			description = "";
			flags = CVAR_FLOAT;
			floatValue = v;
			integerValue = 0;
			// Pointing at itself makes reads through this object return its own floatValue.
			internalVar = this;
		}
	};
	kaCVar *const raws[4] = {&r_froxelVolumetricDensity, &r_volumetricIntensity, &r_volumetricAnisotropy,
	                         &r_froxelVolumetricMaxDistance};
	// Each bad value goes into all four float cvars at once, so one Settings() call has to replace
	// every one of them.
	for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
		rawFloat_t raw(bad);
		for (kaCVar *cvar : raws) {
			cvar->SetInternalVar(&raw);
		}
		const volumetricViewSettings_s s = Settings();
		// raw dies at the end of this iteration, so each cvar is pointed back at its registered
		// counterpart first. Otherwise the next read, or the restore in TearDown, would go through
		// a dangling pointer.
		for (kaCVar *cvar : raws) {
			cvar->SetInternalVar(cvarSystem->Find(cvar == raws[0] ? "r_froxelVolumetricDensity"
			                                      : cvar == raws[1] ? "r_volumetricIntensity"
			                                      : cvar == raws[2] ? "r_volumetricAnisotropy"
			                                                        : "r_froxelVolumetricMaxDistance"));
		}
		EXPECT_FLOAT_EQ(s.density, 0.00012f) << bad;
		// Scatter is intensity times density. Both fall back to their defaults here, 12 and
		// 0.00012, which gives 0.00144.
		EXPECT_FLOAT_EQ(s.scatter, 12.0f * 0.00012f) << bad;
		EXPECT_FLOAT_EQ(s.anisotropy, 0.35f) << bad;
		EXPECT_FLOAT_EQ(s.maxDistance, 2048.0f) << bad;
	}
	EXPECT_STREQ(r_froxelVolumetricDensity.GetName(), "r_froxelVolumetricDensity");

	// The jitter follows the frame while the view is jittered.
	view.temporalJittered = true;
	// The frame counter is read when the settings are built, so it is set before the call. Frame 7
	// gives 0.75, and the same frame gives 0 once the view is no longer jittered.
	tr.frameCount = 7;
	EXPECT_FLOAT_EQ(Settings().jitter, 0.75f);
	view.temporalJittered = false;
	EXPECT_FLOAT_EQ(Settings().jitter, 0.0f);
}

// A light's outcome, one case per row: its shadows, the settings and the lights already injected.
TEST_F(VolumetricTest, EachLightIsClassifiedByItsShadowsDistanceAndTheBudgetAsOneTable) {
	// injected is the number of lights already charged to the budget, and far asks the loop to
	// move the record's bounds out of range. missingMap is separate from kind: a light that should
	// have a map but lacks it is skipped, not drawn as unshadowed.
	struct row_t {
		const char *name;
		int maxLights, stencilLights, injected;
		volumetricShadowKind_e kind;
		bool stencilShadowed, missingMap, far;
		volumetricLightOutcome_e outcome;
	};
	// The budget refuses a light once injected reaches maxLights: with a budget of 1, the light
	// passes at 0 injected and is skipped at 1. A maxLights of 0 means no limit, so even 200
	// injected lights do not stop the next one.
	const row_t rows[] = {
	    {"unshadowed", 32, 0, 0, VOLUMETRIC_SHADOW_NONE, false, false, false, VOLUMETRIC_UNSHADOWED},
	    {"projected map", 32, 0, 0, VOLUMETRIC_SHADOW_PROJECTED, false, false, false, VOLUMETRIC_SHADOW_MAPPED},
	    {"point cube", 32, 0, 0, VOLUMETRIC_SHADOW_POINT, false, false, false, VOLUMETRIC_SHADOW_MAPPED},
	    {"stencil without stencil lights", 32, 0, 0, VOLUMETRIC_SHADOW_NONE, true, false, false,
	     VOLUMETRIC_SKIPPED_STENCIL},
	    {"stencil with stencil lights", 32, 1, 0, VOLUMETRIC_SHADOW_NONE, true, false, false,
	     VOLUMETRIC_STENCIL_UNSHADOWED},
	    {"mapped light without its map", 32, 1, 0, VOLUMETRIC_SHADOW_NONE, false, true, false, VOLUMETRIC_SKIPPED_NO_MAP},
	    {"beyond the max distance", 32, 0, 0, VOLUMETRIC_SHADOW_PROJECTED, false, false, true,
	     VOLUMETRIC_SKIPPED_DISTANCE},
	    {"the second with a budget of one", 1, 0, 1, VOLUMETRIC_SHADOW_NONE, false, false, false,
	     VOLUMETRIC_SKIPPED_BUDGET},
	    {"the first with a budget of one", 1, 0, 0, VOLUMETRIC_SHADOW_NONE, false, false, false, VOLUMETRIC_UNSHADOWED},
	    {"no limit", 0, 0, 200, VOLUMETRIC_SHADOW_POINT, false, false, false, VOLUMETRIC_SHADOW_MAPPED},
	    // A skipped light is not charged to the budget: its own reason wins.
	    {"over budget and stencil-shadowed", 1, 0, 5, VOLUMETRIC_SHADOW_NONE, true, false, false,
	     VOLUMETRIC_SKIPPED_STENCIL},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// Both cvars are set before Settings() is called in the classification below, so each row
		// is judged by its own limits and not by those of the row before it.
		r_volumetricMaxLights.SetInteger(row.maxLights);
		r_volumetricStencilLights.SetInteger(row.stencilLights);
		volumetricLightRecord_s record = Record();
		if (row.far) {
			// 3000 units away on x: beyond the default 2048.
			record.boundsMin[0] = 3000.0f;
			// Both ends move, so the box runs from 3000 to 3100 on x. Moving the minimum alone
			// would leave it above the old maximum of 50, an inverted box.
			record.boundsMax[0] = 3100.0f;
		}
		const volumetricLightOutcome_e outcome = R_Volumetric_ClassifyLight(
		    Settings(), &view, record, row.kind, row.stencilShadowed, row.missingMap, row.injected);
		// Comparing the names instead of the enum values makes a failing row print readable
		// outcomes.
		EXPECT_STREQ(R_Volumetric_OutcomeName(outcome), R_Volumetric_OutcomeName(row.outcome));
	}
	// A zeroed record has a stageCount of 0, so there is nothing to light with, whatever the
	// shadows and the budget say.
	volumetricLightRecord_s empty{};
	EXPECT_EQ(R_Volumetric_ClassifyLight(Settings(), &view, empty, VOLUMETRIC_SHADOW_NONE, false, false, 0),
	          VOLUMETRIC_SKIPPED_NO_STAGE);
	// Values outside the enum, on either side, still yield a printable name, so a report can
	// format the result without checking it first.
	EXPECT_STREQ(R_Volumetric_OutcomeName(static_cast<volumetricLightOutcome_e>(9)), "unknown");
	EXPECT_STREQ(R_Volumetric_OutcomeName(static_cast<volumetricLightOutcome_e>(-1)), "unknown");
}

// The steps share one record and one light. Each step changes the light, rebuilds and puts back
// what later steps rely on, so their order matters.
TEST_F(VolumetricTest, TheLightRecordBakesTheTextureMatrixScalesSunsAndCoversInvertedBounds) {
	volumetricLightRecord_s record = Record();
	ASSERT_EQ(record.stageCount, 1);
	EXPECT_EQ(record.stages[0].image, &image);
	EXPECT_FLOAT_EQ(record.stages[0].color[0], 0.5f);
	EXPECT_FLOAT_EQ(record.stages[0].color[1], 0.25f);
	EXPECT_FLOAT_EQ(record.stages[0].color[2], 2.0f);
	EXPECT_FLOAT_EQ(record.stages[0].color[3], 1.0f);
	EXPECT_FLOAT_EQ(record.stages[0].falloff[3], 7.0f);
	// The fourth component tells the kinds of light apart: 1 for a light with a position, 0 for a
	// parallel one, as checked further down.
	EXPECT_FLOAT_EQ(record.origin[3], 1.0f);
	EXPECT_FLOAT_EQ(record.boundsMin[0], -50.0f);
	EXPECT_EQ(record.falloffImage, &falloff);

	// The light scale and overbright multiply; a negative register gives nothing.
	registers[2] = -4.0f;
	ASSERT_TRUE(R_Volumetric_BuildLightRecord(&light, 2.0f, 1.5f, record));
	// The red register times both factors: 0.5 * 2 * 1.5 = 1.5. Green would be -4 * 2 * 1.5 = -12
	// and is cut to 0, so a negative register cannot take light away.
	EXPECT_FLOAT_EQ(record.stages[0].color[0], 1.5f);
	EXPECT_FLOAT_EQ(record.stages[0].color[1], 0.0f);

	// A parallel light is scaled by the sun intensity and has no position.
	registers[2] = 0.25f;
	light.isParallel = true;
	r_volumetricSunIntensity.SetString("0.5");
	ASSERT_TRUE(R_Volumetric_BuildLightRecord(&light, 1.0f, 1.0f, record));
	// Blue shows the sun scale: register 3 holds 2, and 2 * 0.5 = 1.
	EXPECT_FLOAT_EQ(record.stages[0].color[2], 1.0f);
	EXPECT_FLOAT_EQ(record.origin[3], 0.0f);
	light.isParallel = false;

	// A scale matrix and a translation baked into S and T: S' = 2 S + 3 Q, T' = 4 T + 5 Q.
	float matrixRegisters[12] = {1.0f, 0.5f, 0.25f, 2.0f, 2.0f, 3.0f, 4.0f, 5.0f, 0.0f};
	// The first four registers repeat the fixture's condition and colour, so the stage still
	// lights. Registers 4 to 7 hold the matrix values 2, 3, 4 and 5, and register 8 holds the 0.
	light.registers = matrixRegisters;
	shaderStage_t &stage = *const_cast<shaderStage_t *>(material.GetStage(0));
	stage.texture.hasMatrix = true;
	// The matrix entries are register indices, not values: entry 4 here means "read register 4",
	// which holds 2.
	stage.texture.matrix[0][0] = 4; // 2
	stage.texture.matrix[0][1] = 8; // 0
	stage.texture.matrix[0][2] = 5; // 3
	stage.texture.matrix[1][0] = 8;
	stage.texture.matrix[1][1] = 6; // 4
	stage.texture.matrix[1][2] = 7; // 5
	ASSERT_TRUE(R_Volumetric_BuildLightRecord(&light, 1.0f, 1.0f, record));
	// Worked for k = 0, where the S, T and Q planes start with 1, 2 and 3: projS is 2 * 1 + 3 * 3
	// = 11 and projT is 4 * 2 + 5 * 3 = 23. Q passes through unchanged as 3.
	for (int k = 0; k < 4; k++) {
		const kaPlane *p = light.projectionPlanes;
		EXPECT_NEAR(record.stages[0].projS[k], 2.0f * p[0][k] + 3.0f * p[2][k], 1e-4f) << k;
		EXPECT_NEAR(record.stages[0].projT[k], 4.0f * p[1][k] + 5.0f * p[2][k], 1e-4f) << k;
		EXPECT_FLOAT_EQ(record.stages[0].projQ[k], p[2][k]);
	}
	// The matrix goes off together with the switch back to the fixture's registers. That array has
	// four entries, and the matrix indices 4 to 8 would read past its end.
	stage.texture.hasMatrix = false;
	light.registers = registers;

	// Inverted or missing bounds cover everything.
	frustum.bounds[0] = kaVec3(5.0f, 0.0f, 0.0f);
	frustum.bounds[1] = kaVec3(-5.0f, 1.0f, 1.0f);
	record = Record();
	// Just x is inverted, from 5 to -5, yet y and z widen as well: one bad axis discards the whole
	// box.
	EXPECT_FLOAT_EQ(record.boundsMin[1], -1e6f);
	EXPECT_FLOAT_EQ(record.boundsMax[2], 1e6f);
	light.frustumGeometry = nullptr;
	record = Record();
	EXPECT_FLOAT_EQ(record.boundsMin[0], -1e6f);

	// No stage that lights: condition 0, no image, a black colour; fog and ambient lights: none.
	registers[0] = 0.0f;
	// The last Record() call succeeded with no frustum geometry, so the missing bounds do not
	// explain the refusals from here on.
	EXPECT_FALSE(R_Volumetric_BuildLightRecord(&light, 1.0f, 1.0f, record));
	registers[0] = 1.0f;
	// A light scale of 0 turns every colour black, and a stage without light is dropped. With no
	// stage left the build returns false.
	EXPECT_FALSE(R_Volumetric_BuildLightRecord(&light, 0.0f, 1.0f, record));
	MaterialBuilder(material).LightKind(true, false);
	EXPECT_FALSE(R_Volumetric_BuildLightRecord(&light, 1.0f, 1.0f, record));
	EXPECT_FALSE(R_Volumetric_BuildLightRecord(nullptr, 1.0f, 1.0f, record));
}

TEST_F(VolumetricTest, TheTargetExtentAndPackedParametersFollowTheSettings) {
	volumetricViewSettings_s s = Settings();
	int w = 0, h = 0;
	// The division rounds up: 639 by 479 at divisor 2 gives 320 by 240, where truncation would
	// give 319 by 239 and leave the last column and row uncovered.
	R_Volumetric_TargetExtent(s, 639, 479, w, h);
	EXPECT_EQ(w, 320);
	EXPECT_EQ(h, 240);
	// A divisor of 0 must not reach the division, and an empty or negative viewport still yields a
	// 1 by 1 target.
	s.divisor = 0;
	R_Volumetric_TargetExtent(s, 0, -5, w, h);
	EXPECT_EQ(w, 1);
	EXPECT_EQ(h, 1);
	s = Settings();
	float p0[4], p1[4];
	// The values are found by position: p0 holds density, scatter, anisotropy and maximum
	// distance, and p1 starts with the step count. Reordering them here means changing whatever
	// unpacks them.
	R_Volumetric_PackViewParams(s, p0, p1);
	EXPECT_FLOAT_EQ(p0[0], 0.00012f);
	EXPECT_FLOAT_EQ(p0[1], 12.0f * 0.00012f);
	EXPECT_FLOAT_EQ(p0[2], 0.35f);
	EXPECT_FLOAT_EQ(p0[3], 2048.0f);
	EXPECT_FLOAT_EQ(p1[0], 12.0f);
	EXPECT_FLOAT_EQ(p1[3], 2.0f);
}

// Each input is filled with values that name their own position, so a swapped cascade, row or
// rectangle shows up as a wrong number.
TEST_F(VolumetricTest, TheProjectedShadowParametersTakeTheStatesCascadesAndBiases) {
	shadowMapProjectedLightState_s state;
	R_ShadowMapResetProjectedLightState(state);
	state.valid = true;
	state.cascadeCount = 9; // clamps to 4
	for (int c = 0; c < 4; c++) {
		state.cascadeSplitDepths[c] = 100.0f * float(c + 1);
		state.cascadeBiasScale[c] = 1.0f;
		state.texelDepthBias[c] = -1.0f; // negative counts as 0
		for (int r = 0; r < 4; r++) {
			// The plane holds its cascade and row as its first two values. Cascade 3, row 1 must
			// therefore read 3 and then 1; transposed indices would read 1 and then 3.
			state.projectedClipPlanes[c][r] = kaPlane(float(c), float(r), 1.0f, 2.0f);
		}
	}
	// One quadrant of the atlas per cascade, so entry [2][1] is 0.5, the upper half's starting
	// edge.
	const float rects[4][4] = {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 1, 0.5f}, {0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}};
	r_shadowMapBias.SetString("0.01");
	volumetricShadowParams_s params{};
	R_Volumetric_FillProjectedShadow(state, rects, params);
	EXPECT_EQ(params.kind, VOLUMETRIC_SHADOW_PROJECTED);
	EXPECT_EQ(params.cascadeCount, 4);
	EXPECT_FLOAT_EQ(params.cascadeRows[3][1][0], 3.0f);
	EXPECT_FLOAT_EQ(params.cascadeRows[3][1][1], 1.0f);
	EXPECT_FLOAT_EQ(params.atlasRects[2][1], 0.5f);
	EXPECT_FLOAT_EQ(params.splitDepths[1], 200.0f);
	for (int c = 0; c < 4; c++) {
		// Every texel bias is -1. Added as it stands it would pull the result below the base bias
		// of 0.01; counted as 0 it leaves at least the base.
		EXPECT_GE(params.biases[c], r_shadowMapBias.GetFloat()) << c;
		EXPECT_TRUE(std::isfinite(params.biases[c])) << c;
	}
}

// Two views of one frame merge; a new frame replaces; a 2D view is not recorded.
TEST_F(VolumetricTest, TheViewsOfAFrameMergeIntoOneRecordPerBackEnd) {
	// The stats take the path a view takes: begin from the settings, count each light's outcome,
	// publish to a back end. The frame number decides whether publishing adds to the slot or
	// starts it afresh.
	tr.frameCount = 40;
	volumetricViewStats_s a, b, flat;
	R_Volumetric_BeginViewStats(a, Settings());
	R_Volumetric_CountOutcome(a, VOLUMETRIC_UNSHADOWED);
	// The result fields are filled in by hand after the begin call, which gets nothing but the
	// settings.
	a.effective = true;
	a.targetWidth = 320;
	a.targetHeight = 240;
	a.passes = 2;
	R_Volumetric_BeginViewStats(b, Settings("subview"));
	R_Volumetric_CountOutcome(b, VOLUMETRIC_SKIPPED_BUDGET);
	R_Volumetric_CountOutcome(b, static_cast<volumetricLightOutcome_e>(42)); // counted as a light only
	b.targetWidth = 640;
	b.targetHeight = 480;
	// Done after a and b were begun, so flat alone is the 2D view.
	view.entities = nullptr;
	R_Volumetric_BeginViewStats(flat, Settings());
	EXPECT_STREQ(flat.decline, "no-3d-view");

	// Published first, into an empty slot, so the name staying empty shows that nothing at all was
	// written.
	R_Volumetric_PublishViewStats("OpenGL", flat);
	EXPECT_STREQ(rg_volumetricStatsBackend[0], "");
	R_Volumetric_PublishViewStats("OpenGL", a);
	R_Volumetric_PublishViewStats("OpenGL", b);
	const volumetricViewStats_s &r = rg_volumetricStats[0];
	EXPECT_EQ(r.views, 2);
	// One light from a and two from b. The outcome 42 adds to the lights but to no outcome
	// counter, so the outcomes sum to 2 while the lights are 3.
	EXPECT_EQ(r.lights, 3);
	EXPECT_EQ(r.passes, 2);
	EXPECT_EQ(r.outcomes[VOLUMETRIC_UNSHADOWED], 1);
	EXPECT_EQ(r.outcomes[VOLUMETRIC_SKIPPED_BUDGET], 1);
	// The merge keeps the flag once a view has set it: b was declined, but a was effective.
	EXPECT_TRUE(r.effective);
	EXPECT_EQ(r.targetWidth, 640);
	EXPECT_STREQ(r.decline, "subview"); // the first non-empty decline
	EXPECT_STREQ(rg_volumetricStatsBackend[0], "OpenGL");
	EXPECT_STREQ(rg_volumetricStatsBackend[1], "");

	// The name is matched without regard to case and stored in its fixed spelling. The slot
	// differs too, so OpenGL's record is not touched.
	R_Volumetric_PublishViewStats("vulkan", a);
	EXPECT_STREQ(rg_volumetricStatsBackend[1], "Vulkan");
	// The view has to be 3D again, or the stats begun below would not be recorded.
	view.entities = &view.worldEntity;
	tr.frameCount = 41;
	// Beginning again clears what a carried from frame 40, which is why the lights end at 0. The
	// new frame number replaces the slot, so views is 1 and not 3.
	R_Volumetric_BeginViewStats(a, Settings());
	R_Volumetric_PublishViewStats("OpenGL", a);
	EXPECT_EQ(rg_volumetricStats[0].views, 1);
	EXPECT_EQ(rg_volumetricStats[0].frame, 41);
	EXPECT_EQ(rg_volumetricStats[0].lights, 0);
}

TEST_F(VolumetricTest, TheStatusPrintsItsSettingsAndThenEachPublishedBackEnd) {
	// With one switch off, requested is 0 while master stays 1. The settings are still printed in
	// full, and no back-end line follows because nothing has been published since SetUp cleared
	// the slots.
	r_rendererFroxelVolumetrics.SetString("0");
	Common().prints.clear();
	kaCmdArgs args;
	R_Volumetric_PrintStatus_f(args);
	EXPECT_EQ(Common().Output(),
	          "Volumetric lighting: requested=0 leaf=0 master=1 density=0.000120 intensity=12.00 sun=0.08 "
	          "anisotropy=0.35 distance=2048 steps=12 resolution=1/2 stencilLights=0 maxLights=32 subviews=1\n");
	r_rendererFroxelVolumetrics.SetString("1");
	tr.frameCount = 12;
	volumetricViewStats_s s;
	R_Volumetric_BeginViewStats(s, Settings());
	R_Volumetric_CountOutcome(s, VOLUMETRIC_SKIPPED_STENCIL);
	R_Volumetric_CountOutcome(s, VOLUMETRIC_SKIPPED_STENCIL);
	s.effective = true;
	s.targetWidth = 320;
	s.targetHeight = 240;
	R_Volumetric_PublishViewStats("OpenGL", s);
	// The stats were begun in frame 12 and the status is printed in frame 14, which gives the
	// age=2 expected below.
	tr.frameCount = 14;
	// Drops the first report, so the searches below can match the second one alone.
	Common().prints.clear();
	R_Volumetric_PrintStatus();
	EXPECT_NE(Common().Output().find("Volumetric lighting: requested=1 leaf=1 master=1 "), std::string::npos);
	EXPECT_NE(Common().Output().find("Volumetric lighting OpenGL: effective=1 frame=12 age=2 views=1 target=320x240 "
	                                 "lights=2 passes=0 decline=none shadowMapped=0 unshadowed=0 stencilUnshadowed=0 "
	                                 "skippedStencil=2 skippedNoMap=0 skippedDistance=0 skippedBudget=0 "
	                                 "skippedNoStage=0 skippedFailed=0\n"),
	          std::string::npos)
	    << Common().Output();
}

// The signature against the reference for random settings; each input changes it, and each change
// (and each change back) invalidates the temporal history once.
TEST_F(VolumetricTest, TheSignatureMatchesTheReferenceAndEachChangeInvalidatesTheHistoryOnce) {
	// The fixed seed keeps the generator's sequence the same from run to run. The exact floats may
	// still differ between standard libraries, which does no harm because the reference works from
	// the values written to the file.
	std::mt19937 random(175);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f);
	std::string cases = "[";
	for (int i = 0; i < 1000; i++) {
		const float values[10] = {0.00001f + unit(random) * 0.01f,
		                          unit(random) * 64.0f,
		                          unit(random) * 0.9f,
		                          64.0f + unit(random) * 8000.0f,
		                          float(4 + int(unit(random) * 12.0f)),
		                          float(1 + int(unit(random) * 2.0f)),
		                          float(int(unit(random) * 2.0f)),
		                          float(int(unit(random) * 256.0f)),
		                          float(int(unit(random) * 2.0f)),
		                          float(int(unit(random) * 2.0f))};
		std::string inputs;
		for (int k = 0; k < 10; k++) {
			char text[64];
			// Nine significant digits are enough to bring a float back exactly, so printing the
			// value as text loses nothing.
			if (k < 4) {
				std::snprintf(text, sizeof(text), "%.9g", double(values[k]));
			} else {
				std::snprintf(text, sizeof(text), "%d", int(values[k]));
			}
			// The cvar and the JSON get the same characters, so the engine and the reference start
			// from equal inputs.
			signatureInputs[k]->SetString(text);
			inputs += (k ? "," : "") + std::string(text);
		}
		// The signature is taken once all ten inputs are set; taken earlier it would mix this case
		// with the previous one.
		cases += (i ? ",\n" : "\n") + std::string("{\"inputs\":[") + inputs +
		         "],\"engine\":" + std::to_string(R_Volumetric_ConfigSignature()) + "}";
	}
	cases += "]\n";
	ScopedTempDir dir("volumetric_signature");
	const std::string path = dir.Path() + "/cases.json";
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// file before Python opens it.
	std::ofstream(path) << cases;
	const CommandResult run = RunPythonFile(kReference, {"signature", path});
	EXPECT_EQ(run.status, 0) << run.out;
	// The count catches a run that exits cleanly but has checked fewer cases than were written.
	EXPECT_NE(run.out.find("\"checked\": 1000,"), std::string::npos) << run.out;

	const std::vector<kaCVar *> cvars = Touched();
	// The cvars still hold the last random case. They go back to the saved values so that every
	// entry of changed below differs from where it starts.
	for (size_t i = 0; i < cvars.size(); i++) {
		cvars[i]->SetString(saved[i].c_str());
	}
	r_rendererModernQuality.SetString("1");
	r_rendererFroxelVolumetrics.SetString("1");
	const int base = R_Volumetric_ConfigSignature();
	EXPECT_NE(base, 0);
	// The low bit is set on a live signature, which keeps it apart from the 0 that means the
	// feature is off.
	EXPECT_EQ(base & 1, 1);
	const char *const changed[10] = {"0.0002", "11", "0.5", "1024", "8", "1", "1", "16", "0", "1"};
	tr.frameCount = 100;
	// Lets the temporal code take note of the starting configuration, so the loop counts just the
	// changes it makes itself.
	R_TemporalPresentation_BeginFrame(640, 480, false);
	for (int k = 0; k < 10; k++) {
		SCOPED_TRACE(signatureInputs[k]->GetName());
		const std::string before = signatureInputs[k]->GetString();
		const uint32_t generation = R_TemporalPresentation_HistoryGeneration();
		signatureInputs[k]->SetString(changed[k]);
		EXPECT_NE(R_Volumetric_ConfigSignature(), base);
		// The first frame notices the change and drops the history. The second sees the same
		// signature again and must not drop it a second time, hence exactly one more generation.
		R_TemporalPresentation_BeginFrame(640, 480, false);
		R_TemporalPresentation_BeginFrame(640, 480, false);
		EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), generation + 1);
		EXPECT_STREQ(R_TemporalPresentation_LastHistoryResetReason(), "volumetric lighting configuration changed");
		signatureInputs[k]->SetString(before.c_str());
		EXPECT_EQ(R_Volumetric_ConfigSignature(), base);
		R_TemporalPresentation_BeginFrame(640, 480, false);
		// Going back is a change like any other, so it costs one more generation: two in all since
		// the start of this round.
		EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), generation + 2);
	}
	r_rendererFroxelVolumetrics.SetString("0");
	EXPECT_EQ(R_Volumetric_ConfigSignature(), 0);
}

} // namespace volumetrictest

}  // namespace VELMOR_FILE_SCOPE
