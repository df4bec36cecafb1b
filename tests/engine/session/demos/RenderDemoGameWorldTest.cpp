// A render demo recorded by the session while our game module plays the demo world in a real render
// world, read by the independent stream reader, then played back into a fresh world; and one over
// the demo's fountain run by the integrated effects manager, played back with seeks.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsManager.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "platform/Sys.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "support/DemoMapModels.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"
#include "support/MaterialBuilder.h"
#include "support/NamedTestDecl.h"
#include "renderer/world/RenderEffectLocal.h"
#include "support/RenderDemoSession.h"
#include "support/SinglePlayerModuleSession.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The views handed to the world, in order.
class ViewLoggingWorld : public kaRenderWorldLocal {
public:
	void RenderScene(const renderView_s *view, int flags) override {
		if (view != nullptr) {
			views.push_back(*view);
		}
		kaRenderWorldLocal::RenderScene(view, flags);
	}
	std::vector<renderView_s> views;
};

// The reader's text for a view: "T vid x y w h fovx fovy origin=X,Y,Z".
std::string ViewText(const renderView_s &v) {
	char text[512];
	int at = std::snprintf(text, sizeof(text), "%d %d %d %d %d %d %g %g origin=%g,%g,%g axis=", v.time, v.viewID, v.x,
	                       v.y, v.width, v.height, v.fovX, v.fovY, v.origin.x, v.origin.y, v.origin.z);
	for (int i = 0; i < 9; i++) {
		at += std::snprintf(text + at, sizeof(text) - at, i == 0 ? "%.9g" : ",%.9g", v.axis[i / 3][i % 3]);
	}
	return text;
}

// Area surfaces get one lit opaque material and lights one lit by parm0, as the demo's
// declarations give them, so the views keep the lights that reach surfaces.
class DemoDecls : public NullDeclManager {
public:
	DemoDecls() {
		names[0].name = "textures/demo/lit";
		surface.base = &names[0];
		surface.registerCount = EXP_REG_NUM_PREDEFINED;
		MaterialBuilder(surface).AddStage(nullptr, STAGE_DIFFUSE);
		MaterialBuilder(surface).Coverage(COVERAGE_OPAQUE);
		names[1].name = "lights/defaultpointlight";
		light.base = &names[1];
		light.registerCount = EXP_REG_NUM_PREDEFINED;
		shaderStage_t &stage = MaterialBuilder(light).AddStage();
		stage.conditionRegister = 1;
		for (int &reg : stage.colorRegisters) {
			reg = 1;
		}
	}
	~DemoDecls() override {
		surface.FreeData();
		light.FreeData();
	}
	const kaMaterial *FindMaterial(const char *name, bool) override {
		return name != nullptr && std::strncmp(name, "lights/", 7) == 0 ? &light : &surface;
	}
	kaDeclLocal names[2];
	kaMaterial surface;
	kaMaterial light;
};

// The demo's declarations with its fountain, parsed from the demo's own text.
class FountainDecls : public DemoDecls {
public:
	FountainDecls() { fountain.base = &base; }
	const kaDecl *FindType(declType_t type, const char *name, bool, bool) override {
		return type == DECL_EFFECT && kaStr::Icmp(name, base.GetName()) == 0 ? &fountain : nullptr;
	}
	const kaDecl *FindEffect(const char *name, bool) override { return FindType(DECL_EFFECT, name, true, false); }
	const kaDecl *DeclByIndex(declType_t type, int index, bool) override {
		return type == DECL_EFFECT && index == base.Index() ? &fountain : nullptr;
	}
	NamedTestDecl base{"effects/demo_fountain", DECL_EFFECT};
	moDeclEffect fountain;
};

class RenderDemoGameWorldTest : public RenderDemoSessionTest {
protected:
	RenderDemoGameWorldTest() : RenderDemoSessionTest("rdgameworld") {}

	void SetUp() override {
		RenderDemoSessionTest::SetUp();
		savedKeyframeSeconds = cvarSystem->GetCVarString("demo_recordKeyframeSeconds");
		savedRecordThread = cvarSystem->GetCVarString("demo_recordThread");
		savedNextModule = cvarSystem->GetCVarString("com_nextGameModule");
		cvarSystem->SetCVarString("demo_recordThread", "0");
		// The demo world and the map the module reads its start and lights from.
		const std::string pak = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/";
		for (const char *file : {"demo.map", "demo.proc"}) {
			std::filesystem::copy_file(pak + file, base + "maps/" + file,
			                           std::filesystem::copy_options::overwrite_existing);
		}

		// One file system over the save root for the engine, the world's reader and the module,
		// which also answers the module lookup with this build's module.
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = save.c_str();
		node->dir->gameDir = "base";
		files.AppendSearchNode(node);
		files.SetActiveGameDir("base");
		files.memoryCache = &memoryCache;
		fileSystem = &files;
		kaLib::fileSystem = &files;

		// What a started renderer has in place for building views.
		R_InitTriSurfData();
		R_InitFrameData();
		savedHooks = *RenderGeo_GetHooks();
		R_InstallRenderGeoHooks();
		savedIdentitySpace = tr.identitySpace;
		std::memset(&tr.identitySpace, 0, sizeof(tr.identitySpace));
		tr.identitySpace.modelMatrix[0] = tr.identitySpace.modelMatrix[5] = tr.identitySpace.modelMatrix[10] = 1.0f;
		savedCrop = tr.renderCrops[0];
		savedCropIndex = tr.currentRenderCrop;
		tr.renderCrops[0] = {};
		tr.renderCrops[0].width = 640;
		tr.renderCrops[0].height = 480;
		tr.currentRenderCrop = 0;
		savedViewDef = tr.viewDef;
		savedPrimaryView = tr.primaryView;
		savedPrimaryWorld = tr.primaryWorld;
		tr.worlds.Append(&recorded);
		tr.worlds.Append(&played);
		sessLocal.gameRenderWorld = &recorded;

		// The model registry the module finds the map's models in, whose default cube and beam take
		// the lit surface material.
		demoModels = std::make_unique<ScopedModelRegistry>(&demoDecls.surface);

		// The module is loaded as the other module sessions load it, then the session plays it.
		savedDecls = declManager;
		declManager = nullptr;
		savedDedicated = Com_IsDedicatedServer();
		Com_SetDedicatedServer(true);
		cvarSystem->SetCVarString("com_nextGameModule", "game_sp");
		local.LoadGameDLL();
		Com_SetDedicatedServer(false);
		ASSERT_NE(game, nullptr);
		moduleLoaded = true;
		declManager = &demoDecls;
		sessLocal.RegisterCommands();
		sessLocal.InitDemoSystem();
		cmdSystem->AddCommand("listRenderLightDefs", R_ListRenderLightDefs_f, CMD_FL_RENDERER, "lists the light defs",
		                      nullptr);
	}

	void TearDown() override {
		cmdSystem->RemoveCommand("listRenderLightDefs");
		if (sessLocal.playbackDemo != nullptr) {
			sessLocal.StopPlayingRenderDemo();
		}
		if (sessLocal.renderDemoRecordState != kaSessionLocal::RDR_IDLE) {
			sessLocal.StopRecordingRenderDemo();
		}
		if (sessLocal.mapRunning) {
			sessLocal.UnloadMap();
		}
		if (moduleLoaded && game != nullptr) {
			game->Shutdown();
			game->ShutdownAfterDecls();
			local.UnloadGameDLL();
		}
		Com_SetGameModuleLoadPhase(0);
		Com_SetDedicatedServer(savedDedicated);
		sessLocal.gameRenderWorld = &world;
		for (ViewLoggingWorld *w : {&recorded, &played}) {
			w->FreeDefs();
			w->InitFromMap("");
			tr.worlds.Remove(w);
		}
		demoModels.reset();
		tr.viewDef = savedViewDef;
		tr.primaryView = savedPrimaryView;
		tr.primaryWorld = savedPrimaryWorld;
		tr.identitySpace = savedIdentitySpace;
		tr.renderCrops[0] = savedCrop;
		tr.currentRenderCrop = savedCropIndex;
		R_ShutdownFrameData();
		RenderGeo_SetHooks(&savedHooks);
		declManager = savedDecls;
		cvarSystem->SetCVarString("demo_recordKeyframeSeconds", savedKeyframeSeconds.c_str());
		cvarSystem->SetCVarString("demo_recordThread", savedRecordThread.c_str());
		cvarSystem->SetCVarString("com_nextGameModule", savedNextModule.c_str());
		RenderDemoSessionTest::TearDown();
	}

	// One game tic, then a draw of the screen.
	void PlayFrame(int64_t us) {
		sessLocal.RunGameTic();
		DrawFrame(us);
	}
	std::string ConsoleOf(const char *command) {
		Common().Clear();
		Command(command);
		return Output();
	}

	SinglePlayerModuleFileSystem files;
	kaCommonLocal local;
	DemoDecls demoDecls;
	// Outlives the tear-down, which frees the defs that still name its fountain.
	FountainDecls fountainDecls;
	ViewLoggingWorld recorded;
	ViewLoggingWorld played;
	bool moduleLoaded = false;
	bool savedDedicated = false;
	kaDeclManager *savedDecls = nullptr;
	std::unique_ptr<ScopedModelRegistry> demoModels;
	renderGeoHooks_s savedHooks = {};
	identitySpace_t savedIdentitySpace = {};
	renderCropRect_t savedCrop = {};
	int savedCropIndex = 0;
	viewDef_s *savedViewDef = nullptr;
	viewDef_s *savedPrimaryView = nullptr;
	kaRenderWorldLocal *savedPrimaryWorld = nullptr;
	std::string savedKeyframeSeconds;
	std::string savedRecordThread;
	std::string savedNextModule;
};

std::vector<std::string> Lines(const std::string &text) {
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	return lines;
}

// The model of each entity def, in index order.
std::vector<std::string> EntityModels(const kaRenderWorldLocal &world) {
	std::vector<std::string> models;
	for (int i = 0; i < world.entityDefs.Num(); i++) {
		const kaRenderEntityLocal *def = world.entityDefs[i];
		models.push_back(def == nullptr ? "FREED" : def->parms.hModel == nullptr ? "NULL" : def->parms.hModel->Name());
	}
	return models;
}

// The demo world's entity defs: its area entities, then the map's model entities that the module
// places.
const std::vector<std::string> demoEntityModels = {"_area0",
                                                   "_area1",
                                                   "_area2",
                                                   "models/demo/crate.ase",
                                                   "models/demo/crate.lwo",
                                                   "_BEAM",
                                                   "models/demo/crate.md5mesh",
                                                   "models/demo/figure.md5mesh",
                                                   "models/demo/crate_packed.md5r",
                                                   "models/demo/figure_packed.md5r",
                                                   "models/demo/terrain.flt", "models/demo/pool.liquid",
	                                                   "models/demo/torch.md3", "models/demo/pillar.ma"};

bool StartsWith(const std::string &line, const char *prefix) {
	return line.rfind(prefix, 0) == 0;
}

TEST_F(RenderDemoGameWorldTest, TheModulesWorldRecordsReadsBackAndReplaysIntoAFreshWorld) {
	// Frames of 250 ms: the keyframe falls after the fifth.
	cvarSystem->SetCVarString("demo_recordKeyframeSeconds", "1");
	StartLevel("demo");
	ASSERT_TRUE(sessLocal.mapRunning) << Warnings();
	ASSERT_EQ(recorded.numPortalAreas, 3);
	ASSERT_EQ(recorded.lightDefs.Num(), 4) << "the module places the map's three lamps and its reflection probe";
	Command("recordDemo world");
	ASSERT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_RECORDING) << Output();
	recorded.views.clear();
	constexpr int FRAMES = 8;
	for (int i = 0; i < FRAMES; i++) {
		if (i == 2) {
			// A light that changes is written again at the next view.
			renderLight_s changed = recorded.lightDefs[1]->parms;
			changed.materialParms[1] = 0.5f;
			recorded.UpdateLightDef(1, &changed);
		}
		PlayFrame(250000);
	}
	ASSERT_EQ(recorded.views.size(), static_cast<size_t>(FRAMES));
	const std::string recordedLights = ConsoleOf("listRenderLightDefs");
	Command("stopRecording");
	ASSERT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_IDLE);
	// What the client prints for the same map: each light meets the area entities and the model
	// entities of its areas.
	EXPECT_EQ(recordedLights, "   0:   8 intr  2 refs lights/defaultpointlight\n"
	                          "   1:  14 intr  3 refs lights/defaultpointlight\n"
	                          "   2:   9 intr  2 refs lights/defaultpointlight\n"
	                          // No material declarations here: the reflection probe is a default light.
	                          "   3:   5 intr  1 refs lights/defaultpointlight\n"
	                          "4 lightDefs, 36 interactions, 8 areaRefs\n");

	const CommandResult run = RunPythonFile(
	    std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py", {"--records", DemoPath("world.demo")});
	ASSERT_EQ(run.status, 0) << run.out;
	const std::vector<std::string> lines = Lines(run.out);

	// The records between map loads: the recording's start, then the keyframe's.
	struct Part {
		std::vector<std::string> views;
		std::map<int, int> lightWrites;
		std::map<int, int> entityWrites;
		std::vector<std::string> lights;
		std::vector<std::string> frees;
		int endFrames = 0;
	};
	std::vector<Part> parts;
	std::vector<std::string> loadMaps;
	for (const std::string &line : lines) {
		if (StartsWith(line, "loadmap ")) {
			loadMaps.push_back(line);
			parts.emplace_back();
			continue;
		}
		if (parts.empty()) {
			continue;
		}
		Part &part = parts.back();
		int index = -1;
		if (StartsWith(line, "view ")) {
			part.views.push_back(line.substr(5));
		} else if (std::sscanf(line.c_str(), "light %d", &index) == 1) {
			part.lightWrites[index]++;
			part.lights.push_back(line);
		} else if (std::sscanf(line.c_str(), "entity %d", &index) == 1) {
			part.entityWrites[index]++;
			ASSERT_GE(index, 0);
			ASSERT_LT(index, static_cast<int>(demoEntityModels.size())) << line;
			EXPECT_NE(line.find(" model=" + demoEntityModels[index] + " "), std::string::npos) << line;
		} else if (line == "end-frame") {
			part.endFrames++;
		} else if (StartsWith(line, "free-")) {
			part.frees.push_back(line);
			// The changed light goes before it is written again.
			EXPECT_EQ(part.lightWrites[1], 1) << line;
		} else if (StartsWith(line, "effect ") || StartsWith(line, "portal ")) {
			ADD_FAILURE() << "unexpected record: " << line;
		}
	}
	ASSERT_EQ(loadMaps, (std::vector<std::string>{"loadmap 14 360 232 maps/demo", "loadmap 14 360 232 maps/demo"}))
	    << run.out;

	// One view and one frame end per frame, each view the module's.
	std::vector<std::string> views;
	int endFrames = 0;
	for (const Part &part : parts) {
		views.insert(views.end(), part.views.begin(), part.views.end());
		endFrames += part.endFrames;
	}
	EXPECT_EQ(endFrames, FRAMES);
	ASSERT_EQ(views.size(), static_cast<size_t>(FRAMES));
	for (int i = 0; i < FRAMES; i++) {
		EXPECT_EQ(views[i], ViewText(recorded.views[i])) << "frame " << i;
		EXPECT_EQ(recorded.views[i].viewID, 1);
		EXPECT_EQ(recorded.views[i].width, 640);
		EXPECT_EQ(recorded.views[i].height, 480);
		EXPECT_GT(recorded.views[i].time, i == 0 ? 0 : recorded.views[i - 1].time);
	}

	// Before the keyframe each def is written at its first view, the changed light once more; the
	// keyframe writes each again, and nothing is written after it.
	const std::map<int, int> entities = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1},
	                                     {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}};
	EXPECT_EQ(parts[0].lightWrites, (std::map<int, int>{{0, 1}, {1, 2}, {2, 1}, {3, 1}}));
	EXPECT_EQ(parts[0].entityWrites, entities);
	EXPECT_EQ(parts[0].frees, std::vector<std::string>{"free-light 1"});
	EXPECT_TRUE(parts[1].frees.empty());
	EXPECT_EQ(parts[1].lightWrites, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
	EXPECT_EQ(parts[1].entityWrites, entities);
	ASSERT_EQ(parts[1].lights.size(), 4u);
	EXPECT_EQ(parts[1].lights[0], "light 0 material=NULL origin=256,256,224");
	EXPECT_EQ(parts[1].lights[1], "light 1 material=NULL origin=768,256,224");
	EXPECT_EQ(parts[1].lights[2], "light 2 material=NULL origin=1280,256,224");
	EXPECT_EQ(parts[1].lights[3], "light 3 material=NULL origin=460,96,128");
	// The keyframe's records come before its views.
	size_t keyframeAt = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		if (lines[i] == loadMaps[1]) {
			keyframeAt = i;
		}
	}
	for (size_t i = keyframeAt + 1; i < lines.size() && !StartsWith(lines[i], "view "); i++) {
		EXPECT_FALSE(StartsWith(lines[i], "end-frame")) << lines[i];
	}

	// Played back into a fresh world: the same defs, the same views, and the time offset taken from
	// the first view after the map load.
	std::vector<renderLight_s> recordedParms;
	for (int i = 0; i < recorded.lightDefs.Num(); i++) {
		recordedParms.push_back(recorded.lightDefs[i]->parms);
	}
	const std::vector<std::string> recordedModels = EntityModels(recorded);
	ASSERT_EQ(recordedModels, demoEntityModels);
	sessLocal.UnloadMap();
	sessLocal.gameRenderWorld = &played;
	Common().Clear();
	const int before = Sys_Milliseconds();
	sessLocal.StartPlayingRenderDemo("demos/world");
	const int after = Sys_Milliseconds();
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	const int firstTime = recorded.views[0].time;
	EXPECT_GE(sessLocal.renderDemoViewTimeOffset, firstTime - after);
	EXPECT_LE(sessLocal.renderDemoViewTimeOffset, firstTime - before);
	// Each frame is drawn, then the next one read. Straight playback passes the keyframe by, and
	// later views keep the offset.
	const int offset = sessLocal.renderDemoViewTimeOffset;
	for (int i = 0; i < FRAMES; i++) {
		ASSERT_NE(sessLocal.playbackDemo, nullptr) << "frame " << i << ": " << Warnings();
		DrawFrame(250000);
		if (i + 1 < FRAMES) {
			sessLocal.AdvanceRenderDemo(true);
		}
	}
	EXPECT_EQ(sessLocal.renderDemoViewTimeOffset, offset);
	EXPECT_EQ(Warnings(), "");
	ASSERT_EQ(played.views.size(), static_cast<size_t>(FRAMES));
	for (int i = 0; i < FRAMES; i++) {
		EXPECT_EQ(ViewText(played.views[i]), ViewText(recorded.views[i])) << "frame " << i;
		EXPECT_TRUE(played.views[i].axis.Compare(recorded.views[i].axis)) << "frame " << i;
	}
	ASSERT_EQ(played.lightDefs.Num(), 4);
	for (int i = 0; i < 4; i++) {
		ASSERT_NE(played.lightDefs[i], nullptr) << "light " << i;
		const renderLight_s &got = played.lightDefs[i]->parms;
		const renderLight_s &want = recordedParms[i];
		EXPECT_TRUE(got.origin.Compare(want.origin)) << "light " << i;
		EXPECT_TRUE(got.lightRadius.Compare(want.lightRadius)) << "light " << i;
		EXPECT_TRUE(got.axis.Compare(want.axis)) << "light " << i;
		EXPECT_EQ(got.isPointLight, want.isPointLight) << "light " << i;
		EXPECT_EQ(std::memcmp(got.materialParms, want.materialParms, sizeof(got.materialParms)), 0) << "light " << i;
	}
	EXPECT_EQ(EntityModels(played), recordedModels);
	tr.primaryWorld = &played;
	EXPECT_EQ(ConsoleOf("listRenderLightDefs"), recordedLights);
}

// Whether the effect def at the handle runs stopped: 1 or 0, -1 when it has no def or no instance.
int EffectStopped(const kaRenderWorldLocal &world, int handle) {
	const moRenderEffect *def = world.GetEffectDef(handle);
	if (def == nullptr || static_cast<const moRenderEffectLocal *>(def)->effect == nullptr) {
		return -1;
	}
	return vuz->IsEffectStopped(const_cast<moRenderEffect *>(def)) ? 1 : 0;
}

// The fountain in view of the player start is recorded while it runs, is stopped, is freed and
// started again and is stopped once more; played back with seeks both ways, across the stops and
// from keyframes, it runs stopped exactly where the recording had it.
TEST_F(RenderDemoGameWorldTest, SeeksKeepTheFountainStoppedWhereTheRecordingHadIt) {
	FountainDecls &decls = fountainDecls;
	const std::string fx = ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/effects/demo_fountain.fx");
	declManager = &decls;
	ASSERT_TRUE(decls.fountain.Parse(fx.c_str(), static_cast<int>(fx.size())));
	vuz = &vuzLocal;
	const int inUse = moVUZManagerLocal::InstancesInUse();
	cvarSystem->SetCVarString("demo_recordKeyframeSeconds", "1");
	cvarSystem->SetCVarString("demo_useKeyframes", "1");
	StartLevel("demo");
	ASSERT_TRUE(sessLocal.mapRunning) << Warnings();

	renderEffect_s re = {};
	re.effectDecl = &decls.base;
	re.origin.Set(320.0f, 256.0f, 64.0f);
	re.axis = mat3_identity;
	re.looping = true;
	re.effectParm1 = 1.0f;
	for (int i = 0; i < 4; i++) {
		re.materialParms[i] = 1.0f;
	}
	Command("recordDemo fountain");
	ASSERT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_RECORDING) << Output();
	const int handle = recorded.AddEffectDef(&re, 0);
	ASSERT_GE(handle, 0);
	// Frames of 100 ms: stopped at 1.5 s, freed and started again at 2.5 s, stopped at 3.2 s.
	constexpr int FRAMES = 40;
	std::vector<int> stopped;
	for (int i = 0; i < FRAMES; i++) {
		if (i == 15 || i == 32) {
			recorded.StopEffectDef(handle);
		}
		if (i == 25) {
			recorded.FreeEffectDef(handle);
			ASSERT_EQ(recorded.AddEffectDef(&re, 0), handle);
		}
		PlayFrame(100000);
		stopped.push_back(EffectStopped(recorded, handle));
	}
	Command("stopRecording");
	ASSERT_EQ(stopped[14], 0);
	ASSERT_EQ(stopped[15], 1);
	ASSERT_EQ(stopped[25], 0);
	ASSERT_EQ(stopped[32], 1);
	sessLocal.UnloadMap();
	sessLocal.gameRenderWorld = &played;
	Common().Clear();

	sessLocal.StartPlayingRenderDemo("demos/fountain");
	ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
	for (const int ms : {3700, 1000, 2000, 2800, 500, 2700, 1800, 3500, 100}) {
		SCOPED_TRACE(ms);
		ASSERT_TRUE(sessLocal.SeekDemoMS(ms));
		for (int guard = 0; guard < 1000 && sessLocal.renderDemoSeeking && sessLocal.playbackDemo != nullptr;
		     guard++) {
			sessLocal.AdvanceRenderDemo(false);
		}
		ASSERT_NE(sessLocal.playbackDemo, nullptr) << Warnings();
		ASSERT_FALSE(sessLocal.renderDemoSeeking);
		const int frame = static_cast<int>(sessLocal.renderDemoTimeUS / 100000);
		ASSERT_LT(frame, FRAMES);
		EXPECT_EQ(EffectStopped(played, handle), stopped[frame]) << "frame " << frame;
	}
	// Read on from the last seek to the end, frame by frame.
	for (int guard = 0; guard < 100 && sessLocal.playbackDemo != nullptr; guard++) {
		const int frame = static_cast<int>(sessLocal.renderDemoTimeUS / 100000);
		ASSERT_LT(frame, FRAMES);
		EXPECT_EQ(EffectStopped(played, handle), stopped[frame]) << "frame " << frame;
		sessLocal.AdvanceRenderDemo(true);
	}
	EXPECT_EQ(Warnings(), "");
	// The instances go back to the integrated manager while the declaration is still there.
	sessLocal.StopPlayingRenderDemo();
	recorded.FreeEffectDef(handle);
	played.FreeEffectDef(handle);
	EXPECT_EQ(moVUZManagerLocal::InstancesInUse(), inUse);
	declManager = &demoDecls;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
