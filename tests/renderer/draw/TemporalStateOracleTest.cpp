// The temporal presentation state against the independent Python model
// (fixtures/draw/temporal_state.py): the TAA rule and screen-space configuration over a table of
// cvar settings, the invalidations a run of frame begins makes, the Halton jitter in float32, the
// view identity of described view chains, the history reasons and record replacement of prepared
// views, and the status command's lines. Each test hands the engine's answers to one model run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/text/CmdArgs.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/JsonNumber.h"
#include "support/NamedMaterialDecls.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace temporalstatetest {

using renderViewTest::RenderViewFixture;

const std::string kTsModel = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/temporal_state.py";

using velmorTest::JsonNumber;

const char *TsBool(bool b) {
	return b ? "true" : "false";
}

std::string TsQuote(const std::string &s) {
	std::string out = "\"";
	for (const char c : s) {
		if (c == '"' || c == '\\') {
			out += '\\';
		}
		out += c;
	}
	return out + "\"";
}

// Cases carrying the engine's answers; Check runs the model once over all of them.
class tsBatch_t {
public:
	void Add(const std::string &caseJson) { cases.push_back(caseJson); }
	void Check(const char *name) {
		ScopedTempDir dir(name);
		const std::string path = dir.Path() + "/cases.json";
		{
			std::ofstream file(path);
			file << "[\n";
			for (size_t i = 0; i < cases.size(); i++) {
				file << (i ? ",\n" : "") << cases[i];
			}
			file << "\n]\n";
		}
		const CommandResult run = RunPythonFile(kTsModel, {"check", path});
		EXPECT_EQ(run.status, 0) << run.out;
		EXPECT_NE(run.out.find("\"checked\": " + std::to_string(cases.size()) + ","), std::string::npos) << run.out;
		EXPECT_NE(run.out.find("\"mismatches\": []"), std::string::npos) << run.out;
	}

private:
	std::vector<std::string> cases;
};

std::string TsConfigJson(const temporalScreenSpaceConfig_s &c) {
	return "{\"flags\":" + std::to_string(c.flags) + ",\"froxelDensity\":" + JsonNumber(c.froxelDensity) +
	       ",\"froxelDistance\":" + JsonNumber(c.froxelDistance) + ",\"froxelSlices\":" + std::to_string(c.froxelSlices) +
	       ",\"ssrIntensity\":" + JsonNumber(c.ssrIntensity) + ",\"ssrDistance\":" + JsonNumber(c.ssrDistance) +
	       ",\"ssrSteps\":" + std::to_string(c.ssrSteps) + ",\"ssgiIntensity\":" + JsonNumber(c.ssgiIntensity) + "}";
}

// The cvars the rule and the configuration read, set for a test and given back afterwards, with
// the context's GLSL and the VR frame.
class TemporalStateOracleTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		savedFrameCount = tr.frameCount;
		savedScreenshot = tr.takingScreenshot;
		savedVR = tr.vrFrame.active;
		savedGlsl = glConfig.hasGlsl;
		savedGlsl130 = glConfig.hasGlsl130;
		savedMaxFps = cvarSystem->GetCVarString("com_maxfps");
		glConfig.hasGlsl = glConfig.hasGlsl130 = true;
		tr.takingScreenshot = false;
		tr.vrFrame.active = 0;
		for (const char *name : kCvars) {
			kaCVar *var = CVar(name);
			ASSERT_NE(var, nullptr) << name;
			saved.push_back(std::make_unique<ScopedCVar>(*var, var->GetString()));
		}
		Set("r_temporalAA", "2");
		Set("r_rendererDynamicResolution", "0");
		Set("r_screenFraction", "100");
		Set("r_resolutionScaleMode", "1");
		Set("r_rendererModernQuality", "1");
		Set("r_rendererSSR", "0");
		Set("r_rendererSSGI", "0");
		Set("r_dynamicResolutionMaxScale", "100");
		Set("r_dynamicResolutionCaptureNative", "0");
		Set("r_dynamicResolutionDebug", "0");
		cvarSystem->SetCVarString("com_maxfps", "0");
	}
	void TearDown() override {
		saved.clear();
		cvarSystem->SetCVarString("com_maxfps", savedMaxFps.c_str());
		glConfig.hasGlsl = savedGlsl;
		glConfig.hasGlsl130 = savedGlsl130;
		tr.vrFrame.active = savedVR;
		tr.takingScreenshot = savedScreenshot;
		tr.frameCount = savedFrameCount;
		RenderViewFixture::TearDown();
	}

	static kaCVar *CVar(const char *name) {
		for (kaCVar *var : {&r_temporalAA, &r_rendererDynamicResolution, &r_screenFraction, &r_resolutionScaleMode,
		                    &r_rendererModernQuality, &r_rendererSSR, &r_screenReflectionIntensity,
		                    &r_screenReflectionMaxDistance, &r_screenReflectionSteps, &r_rendererSSGI,
		                    &r_screenGIIntensity, &r_dynamicResolutionMaxScale, &r_dynamicResolutionCaptureNative,
		                    &r_dynamicResolutionDebug}) {
			if (std::string(var->GetName()) == name) {
				return var;
			}
		}
		return nullptr;
	}
	static void Set(const char *name, const char *value) {
		if (std::string(name) == "com_maxfps") {
			cvarSystem->SetCVarString(name, value);
		} else {
			CVar(name)->SetString(value);
		}
	}
	// The cvars the model reads, as the engine holds them now.
	static std::string CvarsJson() {
		std::string s = "{\"com_maxfps\":" + std::to_string(cvarSystem->GetCVarInteger("com_maxfps"));
		for (const char *name : kCvars) {
			const kaCVar *var = CVar(name);
			s += std::string(",\"") + name + "\":" + JsonNumber(var->GetFloat());
		}
		return s + "}";
	}
	// One frame begun as the render system begins it: the count first.
	static void BeginTsFrame(int width = 640, int height = 480, bool capture = false) {
		tr.frameCount++;
		R_TemporalPresentation_BeginFrame(width, height, capture);
	}
	// A view built as the front end builds it, up to its final projection.
	viewDef_s *ProjectedView(int viewId, const kaVec3 &eye, int time, float fovX = 90.0f, float fovY = 73.739795f) {
		viewDef_s *view = NewView(eye, mat3_identity, fovX, fovY);
		view->request.viewID = viewId;
		view->request.time = time;
		tr.viewDef = view;
		R_SetViewMatrix(view);
		R_SetupProjection();
		return view;
	}

	static constexpr const char *kCvars[] = {
	    "r_temporalAA", "r_rendererDynamicResolution", "r_screenFraction", "r_resolutionScaleMode",
	    "r_rendererModernQuality", "r_rendererSSR", "r_screenReflectionIntensity", "r_screenReflectionMaxDistance",
	    "r_screenReflectionSteps", "r_rendererSSGI", "r_screenGIIntensity", "r_dynamicResolutionMaxScale"};
	std::vector<std::unique_ptr<ScopedCVar>> saved;
	std::string savedMaxFps;
	int savedFrameCount = 0;
	bool savedScreenshot = false;
	uint8_t savedVR = 0;
	bool savedGlsl = false;
	bool savedGlsl130 = false;
};

struct tsSetting_t {
	const char *name;
	const char *value;
};

// The rule and the configuration over every branch, and the invalidations a run of frame begins
// makes: the automatic rule's inputs one at a time, the mode switched while the rule's answer
// stays, the configuration's clamps and non-finite settings, a VR frame.
TEST_F(TemporalStateOracleTest, TheRuleTheConfigurationAndTheFrameInvalidationsMatchTheModel) {
	tsBatch_t batch;
	const std::vector<std::vector<tsSetting_t>> rules = {
	    {{"r_screenFraction", "100"}},
	    {{"r_screenFraction", "75"}, {"r_resolutionScaleMode", "1"}},
	    {{"r_screenFraction", "75"}, {"r_resolutionScaleMode", "2"}},
	    {{"r_screenFraction", "75"}, {"r_resolutionScaleMode", "0"}},
	    {{"r_screenFraction", "75"}, {"com_maxfps", "30"}},
	    {{"r_screenFraction", "75"}, {"com_maxfps", "1"}},
	    {{"r_screenFraction", "75"}, {"com_maxfps", "31"}},
	    {{"r_screenFraction", "99"}, {"com_maxfps", "60"}},
	    {{"r_rendererDynamicResolution", "1"}, {"com_maxfps", "30"}, {"r_resolutionScaleMode", "0"}},
	    {{"r_temporalAA", "1"}},
	    {{"r_temporalAA", "0"}, {"r_screenFraction", "50"}},
	};
	for (const bool glsl : {true, false}) {
		for (const bool vr : {false, true}) {
			for (const std::vector<tsSetting_t> &row : rules) {
				Set("r_temporalAA", "2");
				Set("r_screenFraction", "100");
				Set("r_resolutionScaleMode", "1");
				Set("r_rendererDynamicResolution", "0");
				Set("com_maxfps", "0");
				for (const tsSetting_t &s : row) {
					Set(s.name, s.value);
				}
				glConfig.hasGlsl = glConfig.hasGlsl130 = glsl;
				tr.vrFrame.active = vr ? 1 : 0;
				batch.Add(std::string("{\"kind\":\"rule\",\"cvars\":") + CvarsJson() + ",\"glslObjects\":" +
				          TsBool(glsl) + ",\"glsl130\":" + TsBool(glsl) + ",\"vr\":" + TsBool(vr) +
				          ",\"got\":{\"wanted\":" + TsBool(R_TemporalPresentation_TemporalAARequested()) + "}}");
			}
		}
	}
	glConfig.hasGlsl = true;
	glConfig.hasGlsl130 = false;
	tr.vrFrame.active = 0;
	Set("r_screenFraction", "75");
	batch.Add(std::string("{\"kind\":\"rule\",\"cvars\":") + CvarsJson() +
	          ",\"glsl130\":false,\"got\":{\"wanted\":" + TsBool(R_TemporalPresentation_TemporalAARequested()) + "}}");
	glConfig.hasGlsl130 = true;

	// The configuration: the cvars' own clamps reach the model as the values the engine holds.
	const std::vector<std::vector<tsSetting_t>> configs = {
	    {},
	    {{"r_rendererSSR", "1"}},
	    {{"r_rendererSSGI", "1"}},
	    {{"r_rendererSSR", "1"}, {"r_rendererSSGI", "1"}, {"r_screenReflectionIntensity", "0.7"},
	     {"r_screenReflectionMaxDistance", "1000"}, {"r_screenReflectionSteps", "12"}, {"r_screenGIIntensity", "0.5"}},
	    {{"r_rendererSSR", "1"}, {"r_rendererSSGI", "1"}, {"r_screenReflectionIntensity", "nan"},
	     {"r_screenReflectionMaxDistance", "inf"}, {"r_screenReflectionSteps", "99"}, {"r_screenGIIntensity", "-inf"}},
	    {{"r_rendererSSR", "1"}, {"r_screenReflectionMaxDistance", "1"}, {"r_screenReflectionSteps", "1"}},
	    {{"r_rendererSSR", "1"}, {"r_rendererSSGI", "1"}, {"r_rendererModernQuality", "0"}},
	};
	for (const bool vr : {false, true}) {
		for (const std::vector<tsSetting_t> &row : configs) {
			for (const char *name : {"r_rendererSSR", "r_rendererSSGI"}) {
				Set(name, "0");
			}
			Set("r_rendererModernQuality", "1");
			Set("r_screenReflectionIntensity", "0.35");
			Set("r_screenReflectionMaxDistance", "512");
			Set("r_screenReflectionSteps", "10");
			Set("r_screenGIIntensity", "0.25");
			for (const tsSetting_t &s : row) {
				Set(s.name, s.value);
			}
			tr.vrFrame.active = vr ? 1 : 0;
			const temporalScreenSpaceConfig_s config = R_TemporalPresentation_BuildAdvancedScreenSpaceConfig();
			batch.Add(std::string("{\"kind\":\"config\",\"cvars\":") + CvarsJson() + ",\"vr\":" + TsBool(vr) +
			          ",\"got\":" + TsConfigJson(config) + "}");
			EXPECT_EQ(R_TemporalPresentation_ScreenSpaceEffectsRequested(), config.flags != 0);
		}
	}
	tr.vrFrame.active = 0;
	Set("r_rendererSSR", "0");
	Set("r_rendererSSGI", "0");
	Set("r_rendererModernQuality", "1");

	// Frame begins: the first settles what the state remembers; the model starts from it too.
	const std::vector<std::vector<tsSetting_t>> frames = {
	    {{"r_temporalAA", "2"}, {"r_screenFraction", "75"}},
	    {{"r_temporalAA", "1"}, {"r_screenFraction", "75"}}, // the rule's answer stays
	    {{"r_temporalAA", "1"}, {"r_screenFraction", "100"}},
	    {{"r_temporalAA", "2"}, {"r_screenFraction", "100"}}, // off
	    {{"r_temporalAA", "2"}, {"r_screenFraction", "100"}, {"r_rendererSSR", "1"}},
	    {{"r_temporalAA", "2"}, {"r_screenFraction", "100"}, {"r_rendererSSR", "1"},
	     {"r_screenReflectionSteps", "12"}},
	    {{"r_temporalAA", "2"}, {"r_screenFraction", "33"}, {"r_resolutionScaleMode", "0"}},
	    {{"r_temporalAA", "2"}, {"r_screenFraction", "150"}, {"r_rendererDynamicResolution", "1"}},
	    {{"r_temporalAA", "2"}, {"r_screenFraction", "150"}},
	    {{"r_temporalAA", "2"}, {"r_screenFraction", "250"}},
	};
	std::string frameCases = "[";
	std::string frameAnswers = "[";
	uint32_t firstGeneration = 0;
	uint32_t lastGeneration = 0;
	for (size_t i = 0; i < frames.size(); i++) {
		Set("r_resolutionScaleMode", "1");
		Set("r_rendererDynamicResolution", "0");
		Set("r_rendererSSR", "0");
		Set("r_screenReflectionSteps", "10");
		for (const tsSetting_t &s : frames[i]) {
			Set(s.name, s.value);
		}
		// A video restart between the third and fourth frames.
		if (i == 3) {
			tr.videoRestartCount++;
		}
		BeginTsFrame(640, 480);
		const temporalFrameState_s &state = R_TemporalPresentation_GetFrameState();
		const uint32_t generation = R_TemporalPresentation_HistoryGeneration();
		if (i == 0) {
			firstGeneration = lastGeneration = generation;
		}
		frameCases += std::string(i ? "," : "") + "{\"cvars\":" + CvarsJson() +
		              ",\"output\":[640,480],\"videoRestarts\":" + std::to_string(i >= 3 ? 1 : 0) + "}";
		std::string got = "{\"generation\":" + std::to_string(generation - firstGeneration + 1) +
		                  ",\"taa\":" + TsBool(state.taaRequested) + ",\"dynamic\":" + TsBool(state.dynamicRequested) +
		                  ",\"manualScale\":" + std::to_string(state.manualScale) +
		                  ",\"config\":" + TsConfigJson(state.screenEffects);
		if (!state.dynamicRequested) {
			got += ",\"effectiveScale\":" + std::to_string(state.effectiveScale) + ",\"scene\":[" +
			       std::to_string(state.sceneWidth) + "," + std::to_string(state.sceneHeight) + "]";
		}
		if (generation != lastGeneration) {
			got += std::string(",\"reason\":") + TsQuote(R_TemporalPresentation_LastHistoryResetReason());
		}
		frameAnswers += std::string(i ? "," : "") + got + "}";
		lastGeneration = generation;
		EXPECT_EQ(state.frame, static_cast<uint32_t>(tr.frameCount));
		EXPECT_EQ(state.outputWidth, 640);
		EXPECT_EQ(state.outputHeight, 480);
	}
	batch.Add("{\"kind\":\"frames\",\"frames\":" + frameCases + "],\"got\":" + frameAnswers + "]}");
	batch.Check("temporal-state-rule");
}

// The jitter of the eight frames of the sequence (and the ninth, which starts it again), with the
// scene at the output's size and at three quarters of it: a shift of the same scene pixels.
TEST_F(TemporalStateOracleTest, TheJitterOfEachFrameIsTheModelsFloatHaltonPoint) {
	tsBatch_t batch;
	Set("r_temporalAA", "1");
	for (const char *fraction : {"100", "75"}) {
		Set("r_screenFraction", fraction);
		std::string frames = "[";
		std::string got = "[";
		int sceneWidth = 0, sceneHeight = 0;
		for (int f = 0; f < 9; f++) {
			tr.frameCount = 1000 + f - 1; // 1000 is a multiple of 8: index 0 first
			BeginTsFrame();
			sceneWidth = R_TemporalPresentation_GetFrameState().sceneWidth;
			sceneHeight = R_TemporalPresentation_GetFrameState().sceneHeight;
			viewDef_s *view = ProjectedView(1, kaVec3(0, 0, 0), 16 * f);
			ASSERT_TRUE(view->temporalJittered);
			EXPECT_EQ(view->temporalJitterIndex, f & 7);
			frames += std::string(f ? "," : "") + std::to_string(tr.frameCount);
			got += std::string(f ? "," : "") + "{\"hx\":" + JsonNumber(R_TemporalPresentation_Halton2((f & 7) + 1)) +
			       ",\"hy\":" + JsonNumber(R_TemporalPresentation_Halton3((f & 7) + 1)) + ",\"jitter\":[" +
			       JsonNumber(view->temporalJitter[0]) + "," + JsonNumber(view->temporalJitter[1]) + "]}";
		}
		batch.Add("{\"kind\":\"halton\",\"frames\":" + frames + "],\"viewport\":[640,480],\"scene\":[" +
		          std::to_string(sceneWidth) + "," + std::to_string(sceneHeight) + "],\"got\":" + got + "]}");
	}
	batch.Check("temporal-state-halton");
}

// Identities of views that differ in one input each, and of a subview chain whose surfaces have
// and lack an entity, a geometry and a material, walked at most 16 views deep.
TEST_F(TemporalStateOracleTest, ViewIdentitiesAreTheModelsHashOfTheDescribedViewChain) {
	tsBatch_t batch;
	world.InitFromMap("");
	NamedMaterialDecls names;
	const kaMaterial *material = names.FindMaterial("textures/mirror", false);
	kaRenderEntityLocal def;
	def.index = 7;
	viewEntity_s space;
	space.def = &def;
	srfTriangles_s geometry = {};
	geometry.vertReferenceId = 1234;
	drawSurf_s full = {};
	full.entity = &space;
	full.triangles = &geometry;
	full.surfMaterial = material;
	drawSurf_s bare = {};

	const auto describe = [&](const viewDef_s *view) {
		const char *mapName = view->world != nullptr ? view->world->GetMapName() : nullptr;
		std::string s = "{\"world\":" + std::to_string(reinterpret_cast<uintptr_t>(view->world)) +
		                ",\"mapName\":" + (mapName != nullptr ? TsQuote(mapName) : std::string("null")) +
		                ",\"viewId\":" + std::to_string(view->request.viewID) +
		                ",\"flags\":" + std::to_string(view->viewFlags) + ",\"isSubview\":" + TsBool(view->subview) +
		                ",\"isMirror\":" + TsBool(view->mirrored) + ",\"isXray\":" + TsBool(view->xray) +
		                ",\"vrEye\":null,\"chain\":[";
		int n = 0;
		for (const viewDef_s *v = view; v != nullptr; v = v->parentView, n++) {
			s += std::string(n ? "," : "") + "{\"viewId\":" + std::to_string(v->request.viewID);
			if (v->subviewSource != nullptr) {
				const drawSurf_s *surf = v->subviewSource;
				const kaRenderEntityLocal *d = surf->entity != nullptr ? surf->entity->def : nullptr;
				s += ",\"surface\":{\"entity\":" + (d != nullptr ? std::to_string(d->index) : std::string("null")) +
				     ",\"geometry\":" +
				     std::to_string(surf->triangles != nullptr ? surf->triangles->vertReferenceId : 0) +
				     ",\"material\":" +
				     (surf->surfMaterial != nullptr ? TsQuote(surf->surfMaterial->GetName()) : std::string("null")) +
				     "}";
			}
			s += "}";
		}
		return s + "]}";
	};
	const auto add = [&](const viewDef_s *view) {
		char got[40];
		std::snprintf(got, sizeof(got), "0x%016llx",
		              static_cast<unsigned long long>(R_TemporalPresentation_ViewIdentity(view)));
		batch.Add("{\"kind\":\"identity\",\"view\":" + describe(view) + ",\"got\":{\"identity\":\"" + got + "\"}}");
	};

	viewDef_s *plain = NewView(kaVec3(0, 0, 0), mat3_identity, 90, 90);
	add(plain);
	viewDef_s *noWorld = NewView(kaVec3(0, 0, 0), mat3_identity, 90, 90);
	noWorld->world = nullptr;
	add(noWorld);
	viewDef_s *flagged = NewView(kaVec3(0, 0, 0), mat3_identity, 90, 90);
	flagged->viewFlags = 0x140;
	flagged->request.viewID = -3;
	add(flagged);
	viewDef_s *mirror = NewView(kaVec3(0, 0, 0), mat3_identity, 90, 90);
	mirror->subview = mirror->mirrored = true;
	mirror->parentView = plain;
	mirror->subviewSource = &full;
	add(mirror);
	viewDef_s *xray = NewView(kaVec3(0, 0, 0), mat3_identity, 90, 90);
	xray->subview = xray->xray = true;
	xray->parentView = mirror;
	xray->subviewSource = &bare;
	add(xray);
	// Twenty views deep: the walk stops at 16.
	viewDef_s *deep = plain;
	for (int i = 0; i < 20; i++) {
		viewDef_s *next = NewView(kaVec3(0, 0, 0), mat3_identity, 90, 90);
		next->request.viewID = 100 + i;
		next->subview = true;
		next->parentView = deep;
		next->subviewSource = (i % 2) ? &full : &bare;
		deep = next;
	}
	add(deep);
	EXPECT_EQ(R_TemporalPresentation_ViewIdentity(nullptr), 0u);
	batch.Check("temporal-state-identity");
}

// One history event of the model, answered by the engine.
// The model counts generations from 1 at start.
std::string TsPrepareEvent(const viewDef_s *view, int slotIdentity, int frame, const float origin[3], uint32_t start) {
	std::string s = "{\"op\":\"prepare\",\"identity\":" + std::to_string(slotIdentity) +
	                ",\"frame\":" + std::to_string(frame) + ",\"time\":" + std::to_string(view->request.time) +
	                ",\"output\":[640,480],\"origin\":[" + JsonNumber(origin[0]) + "," + JsonNumber(origin[1]) + "," +
	                JsonNumber(origin[2]) + "],\"axis\":[1,0,0,0,1,0,0,0,1],\"fov\":[" + JsonNumber(view->request.fovX) + "," +
	                JsonNumber(view->request.fovY) + "]}";
	return s + ",{\"op\":\"finalize\",\"identity\":" + std::to_string(slotIdentity) +
	       ",\"generation\":" + std::to_string(view->temporalGeneration - start + 1) +
	       ",\"projection\":[1,1,0,0],\"depthTerms\":[0,0],\"jitter\":[0,0]}";
}

// Prepared views against the model's records: two frames 120 ms apart (reason 6 and a new
// generation), a camera moved exactly 512 units (kept) and 513 (reason 7), and a 33rd identity
// that takes the record used longest ago, which is not the first.
TEST_F(TemporalStateOracleTest, PreparedViewsDecideTheModelsReasonsAndReplaceItsRecords) {
	Set("r_temporalAA", "1");
	struct step_t {
		int viewId;
		int frameStep; // frames advanced before this view
		int time;
		float x;
	};
	const std::vector<std::vector<step_t>> runs = {
	    {{1, 1, 0, 0}, {1, 1, 16, 0}, {1, 1, 136, 0}, {1, 1, 150, 0}},
	    {{1, 1, 0, 0}, {1, 1, 16, 512}, {1, 1, 32, 1025}, {1, 2, 64, 1025}, {1, 3, 100, 1025}},
	    {{1, 1, 0, 0}, {1, 1, 16, 0}, {1, 0, 16, 0}},
	};
	for (const std::vector<step_t> &run : runs) {
		tsBatch_t batch;
		// A frame begun under this test's cvars first: the presentation compares each frame's
		// settings with the last frame's, which an earlier test may have begun under others.
		BeginTsFrame();
		R_TemporalPresentation_InvalidateHistory("test start");
		const uint32_t start = R_TemporalPresentation_HistoryGeneration();
		std::string events, got;
		for (size_t i = 0; i < run.size(); i++) {
			const step_t &s = run[i];
			for (int k = 0; k < s.frameStep; k++) {
				BeginTsFrame();
			}
			viewDef_s *view = ProjectedView(s.viewId, kaVec3(s.x, 0, 0), s.time);
			const float origin[3] = {s.x, 0, 0};
			events += std::string(i ? "," : "") + TsPrepareEvent(view, s.viewId, tr.frameCount, origin, start);
			got += std::string(i ? "," : "") + "{\"reason\":" + std::to_string(view->temporalResetReason) +
			       ",\"generation\":" + std::to_string(view->temporalGeneration - start + 1) +
			       ",\"hasPreviousView\":" + TsBool(view->hasPreviousView) +
			       ",\"historyUsable\":" + TsBool(view->temporalHistoryUsable) +
			       ",\"jittered\":" + TsBool(view->temporalJittered) + "},{}";
		}
		batch.Add("{\"kind\":\"history\",\"events\":[" + events + "],\"got\":[" + got + ",{}]}");
		batch.Check("temporal-state-reasons");
	}

	// Replacement: 32 identities fill the table; the next frame uses all but the fifth; a 33rd
	// identity then takes the fifth's record; a frame later the fifth comes back as a first sample
	// and takes the first record (all others equally old), whose view comes back as a first sample
	// too, while the rest keep their history.
	tsBatch_t batch;
	BeginTsFrame();
	R_TemporalPresentation_InvalidateHistory("test start");
	const uint32_t start = R_TemporalPresentation_HistoryGeneration();
	std::string events, got;
	const float origin[3] = {0, 0, 0};
	const auto prepare = [&](int viewId, int time) {
		viewDef_s *view = ProjectedView(viewId, kaVec3(0, 0, 0), time);
		events += std::string(events.empty() ? "" : ",") + TsPrepareEvent(view, viewId, tr.frameCount, origin, start);
		got += std::string(got.empty() ? "" : ",") + "{\"reason\":" + std::to_string(view->temporalResetReason) +
		       ",\"hasPreviousView\":" + TsBool(view->hasPreviousView) + "},{}";
		return view;
	};
	BeginTsFrame();
	for (int id = 1; id <= 32; id++) {
		prepare(id, 1000);
	}
	BeginTsFrame();
	for (int id = 1; id <= 32; id++) {
		if (id != 5) {
			prepare(id, 1016);
		}
	}
	prepare(33, 1016);
	BeginTsFrame();
	for (const int id : {5, 1, 2, 33, 32}) {
		prepare(id, 1032);
	}
	int inUse = 0;
	for (const temporalViewHistory_s &record : rg_temporalViewHistory) {
		inUse += record.inUse ? 1 : 0;
	}
	EXPECT_EQ(inUse, 32);
	batch.Add("{\"kind\":\"history\",\"events\":[" + events + "],\"got\":[" + got + ",{}]}");
	batch.Check("temporal-state-records");
}

// The status report after its reset: the frame state, the generation and its reason, the
// controller's counters, the ownership given and thirteen distinct fallbacks, against the model's
// lines; the thirteenth counted beyond the table. The reset clears the resolve statistics only.
TEST_F(TemporalStateOracleTest, TheStatusReportIsTheModelsLinesAndItsResetKeepsTheControllersCounters) {
	Set("r_screenFraction", "75");
	Set("r_temporalAA", "2");
	BeginTsFrame();
	const temporalResolutionState_s controllerBefore = rg_temporalResolutionState;
	const temporalOwnershipStats_s ownership = {41, 3, 2, 1, 5, 4, true};
	R_TemporalPresentation_RecordOwnership(ownership);

	kaCmdArgs reset;
	reset.TokenizeString("rendererTemporalPresentationStatus RESET", false);
	Common().prints.clear();
	R_TemporalPresentation_PrintStatus_f(reset);
	EXPECT_EQ(Common().Output(), "Temporal presentation: cumulative statistics reset\n");
	EXPECT_EQ(rg_temporalResolutionState.processed, controllerBefore.processed);
	EXPECT_EQ(rg_temporalResolutionState.resets, controllerBefore.resets);
	for (int i = 0; i < 13; i++) {
		R_TemporalPresentation_RecordResolve(TRO_FALLBACK, ("fallback " + std::to_string(i)).c_str(), i % 4);
	}
	R_TemporalPresentation_RecordResolve(TRO_HISTORY, "history", 3);

	kaCmdArgs plain;
	plain.TokenizeString("rendererTemporalPresentationStatus", false);
	Common().prints.clear();
	R_TemporalPresentation_PrintStatus_f(plain);
	const std::string printed = Common().Output();

	const temporalFrameState_s &fs = R_TemporalPresentation_GetFrameState();
	const temporalResolutionState_s &ctl = rg_temporalResolutionState;
	const auto u = [](uint64_t v) { return std::to_string(v); };
	const std::string state =
	    "{\"frame\":{\"dynamicRequested\":" + std::to_string(fs.dynamicRequested) +
	    ",\"dynamicActive\":" + std::to_string(fs.dynamicActive) + ",\"taaRequested\":" + std::to_string(fs.taaRequested) +
	    ",\"screenEffects\":" + TsConfigJson(fs.screenEffects) + ",\"frame\":" + u(fs.frame) +
	    ",\"decision\":" + std::to_string(fs.decision) + ",\"manualScale\":" + std::to_string(fs.manualScale) +
	    ",\"effectiveScale\":" + std::to_string(fs.effectiveScale) + ",\"sceneWidth\":" + std::to_string(fs.sceneWidth) +
	    ",\"sceneHeight\":" + std::to_string(fs.sceneHeight) + ",\"outputWidth\":" + std::to_string(fs.outputWidth) +
	    ",\"outputHeight\":" + std::to_string(fs.outputHeight) + ",\"target\":" + u(fs.target) +
	    ",\"feedback\":" + JsonNumber(fs.feedback) + ",\"reactiveScale\":" + JsonNumber(fs.reactiveScale) +
	    ",\"debug\":" + std::to_string(fs.debug) + ",\"timingSupported\":" + std::to_string(fs.timingSupported) +
	    ",\"timingValid\":" + std::to_string(fs.timingValid) + ",\"timingBackend\":" + std::to_string(fs.timingBackend) +
	    ",\"timingFrame\":" + std::to_string(fs.timingFrame) + ",\"timingScale\":" + std::to_string(fs.timingScale) +
	    ",\"timingAge\":" + std::to_string(fs.timingAge) + ",\"timingGeneration\":" + u(fs.timingGeneration) +
	    ",\"timing\":" + u(fs.timing) + ",\"captureFrozen\":" + std::to_string(fs.captureFrozen) +
	    ",\"captureForcedNative\":" + std::to_string(fs.captureForcedNative) +
	    "},\"historyGeneration\":" + u(R_TemporalPresentation_HistoryGeneration()) +
	    ",\"historyReset\":" + TsQuote(R_TemporalPresentation_LastHistoryResetReason()) +
	    ",\"controller\":{\"processed\":" + u(ctl.processed) + ",\"rejected\":" + u(ctl.rejected) +
	    ",\"drops\":" + u(ctl.drops) + ",\"raises\":" + u(ctl.raises) + ",\"resets\":" + u(ctl.resets) +
	    "},\"ownership\":{\"frame\":41,\"rigid\":3,\"posed\":2,\"weapon\":1,\"reactive\":5,\"missed\":4,"
	    "\"complete\":true},\"resolve\":";
	// The resolve statistics as the model counts the same calls; the view reasons and invalidations
	// were cleared by the reset and nothing was prepared or invalidated since.
	std::string records = "[";
	for (int i = 0; i < 13; i++) {
		records += std::string(i ? "," : "") + "[4,\"fallback " + std::to_string(i) + "\"," + std::to_string(i % 4) + "]";
	}
	records += ",[0,\"history\",3]]";
	const CommandResult resolve = RunPython(
	    "import importlib.util, json, sys\n"
	    "spec = importlib.util.spec_from_file_location('ts', sys.argv[1])\n"
	    "ts = importlib.util.module_from_spec(spec); spec.loader.exec_module(ts)\n"
	    "state = json.loads(sys.argv[2])\n"
	    "stats = ts.resolve_stats(json.loads(sys.argv[3]))\n"
	    "stats.update(viewReasons=[0] * 13, invalidationReasons=[])\n"
	    "state['resolve'] = stats\n"
	    "print('\\n'.join(ts.status_lines(state)))\n",
	    {kTsModel, state + "null}", records});
	ASSERT_EQ(resolve.status, 0) << resolve.out;
	EXPECT_EQ(printed, resolve.out);
	EXPECT_NE(printed.find("\nTemporal reasons beyond the table: 1\n"), std::string::npos) << printed;
	EXPECT_NE(printed.find(" manualScale=75% effectiveScale=75% scene=480x360 output=640x480 "), std::string::npos)
	    << printed;
}

} // namespace temporalstatetest

}  // namespace VELMOR_FILE_SCOPE
