// Our game module starting and ending maps over the engine's real collision model manager and
// navigation files, loaded the way the engine loads it.

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionModel_local.h"
#include "collision/aas/AASFile_local.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/Exception.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "game/DemoWorld.h"
#include "lib/mapfile/MapFile.h"
#include "support/ConsoleSystems.h"
#include "support/DemoMapModels.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderModels.h"
#include "support/FakeRenderWorld.h"
#include "support/ModuleFileSystem.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Hands out real navigation files and records what the module asks for and gives back.
class RecordingAASFileManager : public kaAASFileManager {
public:
	struct Load {
		std::string name;
		unsigned int crc;
		kaAASFile *file;
	};

	~RecordingAASFileManager() override {
		// A failed test must not leak what the module kept.
		for (kaAASFile *file : live) {
			AASFileManagerLocal.FreeAAS(file);
		}
	}

	kaAASFile *LoadAAS(const char *fileName, unsigned int mapFileCRC) override {
		kaAASFile *file = AASFileManagerLocal.LoadAAS(fileName, mapFileCRC);
		loads.push_back({fileName, mapFileCRC, file});
		if (file != nullptr) {
			live.insert(file);
		}
		return file;
	}

	void FreeAAS(kaAASFile *file) override {
		frees.push_back(file);
		EXPECT_EQ(live.erase(file), 1u) << "freed a navigation file that is not out";
		AASFileManagerLocal.FreeAAS(file);
	}

	std::vector<Load> loads;
	std::vector<kaAASFile *> frees;
	std::set<kaAASFile *> live;
};

// The engine's model registry as the module sees it: what it is asked for, by which entry, and a
// model of its own for every name found.
class RecordingModelManager : public FakeRenderModelManagerBase {
public:
	class NamedModel : public FakeRenderModelBase {
	public:
		explicit NamedModel(const std::string &modelName) : name(modelName) {}
		const char *Name() const override { return name.c_str(); }
		std::string name;
	};

	kaRenderModel *FindModel(const char *name) override {
		found.push_back(name);
		if (forward != nullptr) {
			return forward->FindModel(name);
		}
		models.push_back(std::make_unique<NamedModel>(name));
		return models.back().get();
	}
	kaRenderModel *CheckModel(const char *name) override {
		checked.push_back(name);
		return forward != nullptr ? forward->CheckModel(name) : nullptr;
	}
	const kaRenderModel *ModelNamed(const std::string &name) const {
		for (const auto &model : models) {
			if (model->name == name) {
				return model.get();
			}
		}
		return nullptr;
	}

	std::vector<std::string> found;
	std::vector<std::string> checked;
	std::vector<std::unique_ptr<NamedModel>> models;
	// A real registry that answers in place of the named models, when set.
	kaRenderModelManager *forward = nullptr;
};

// A world that keeps the entity defs handed to it.
class EntityRecordingWorld : public FakeRenderWorld {
public:
	int AddEntityDef(const renderEntity_s *re) override {
		FakeRenderWorld::AddEntityDef(re);
		entities.push_back(*re);
		live.insert(static_cast<int>(entities.size()) - 1);
		return static_cast<int>(entities.size()) - 1;
	}
	void FreeEntityDef(int handle) override {
		FakeRenderWorld::FreeEntityDef(handle);
		EXPECT_EQ(live.erase(handle), 1u) << "freed an entity def that is not in the world: " << handle;
	}
	std::vector<renderEntity_s> entities;
	std::set<int> live;
};

class GameMapLoadTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(tmp.Path().empty());
		base = MountDemoGameFolder(fs, tmp.Path());

		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		savedDeclManager = declManager;
		savedCollision = collisionModelManager;
		savedAAS = AASFileManager;
		savedDedicated = Com_IsDedicatedServer();
		savedModels = renderModelManager;
		renderModelManager = &models;
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		collisionModelManager = &cm;
		AASFileManager = &aas;
		savedEffectAllocator = vuzAllocDeclEffect;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		declManagerLocal.Init();
		cm.Init();

		// The module gets no declarations: it would register types whose code goes with it.
		declManager = nullptr;
		Com_SetDedicatedServer(true);
		cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
		local.LoadGameDLL();
		declManager = &declManagerLocal;
		ASSERT_NE(game, nullptr);
		ASSERT_NE(gameEdit, nullptr);
		Common().Clear();
	}

	void TearDown() override {
		if (game != nullptr) {
			game->Shutdown();
			game->ShutdownAfterDecls();
			local.UnloadGameDLL();
		}
		cm.Shutdown();
		declManagerLocal.Shutdown();
		vuzAllocDeclEffect = savedEffectAllocator;
		Com_SetDedicatedServer(savedDedicated);
		Com_SetGameModuleLoadPhase(0);
		AASFileManager = savedAAS;
		renderModelManager = savedModels;
		collisionModelManager = savedCollision;
		declManager = savedDeclManager;
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
	}

	void Put(const std::string &relative, const std::string &text) { WriteFile(base + relative, text); }

	// The demo map as maps/<name>, with the generated files that are asked for.
	void PutDemoMap(const std::string &name, bool withNavigation = true) {
		Put("maps/" + name + ".map", DemoSource("maps/demo.map"));
		Put("maps/" + name + ".proc", DemoSource("maps/demo.proc"));
		if (withNavigation) {
			Put("maps/" + name + ".aas48", DemoSource("maps/demo.aas48"));
		}
	}

	unsigned int MapChecksum(const char *mapName) {
		kaMapFile map;
		EXPECT_TRUE(map.Parse(mapName));
		return map.GetGeometryCRC();
	}

	// The reference count the map's world model holds, -1 when there is no such model.
	int WorldReferences(const std::string &map) {
		const kaCollisionModelLocal *world = cm.FindModel((map + "/worldMap").c_str());
		return world != nullptr && world->HoldsGeometry() ? world->refCount : -1;
	}

	std::string Warnings() {
		std::string all;
		for (const std::string &w : Common().warnings) {
			all += w + "\n";
		}
		return all;
	}

	ScopedConsoleSystems console;
	ScopedTempDir tmp{"game-map"};
	std::string base;
	ModuleFileSystem fs;
	kaCollisionModelManagerLocal cm;
	RecordingAASFileManager aas;
	kaCommonLocal local;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaDeclManager *savedDeclManager = nullptr;
	kaCollisionModelManager *savedCollision = nullptr;
	kaAASFileManager *savedAAS = nullptr;
	RecordingModelManager models;
	kaRenderModelManager *savedModels = nullptr;
	kaDecl *(*savedEffectAllocator)() = nullptr;
	bool savedDedicated = false;
};

TEST_F(GameMapLoadTest, StartMapLoadsCollisionAndNavigationAndEndMapGivesThemBack) {
	PutDemoMap("demo");
	game->StartMap("maps/demo", nullptr, true, false, 0);
	EXPECT_TRUE(Common().warnings.empty()) << Warnings();
	const std::string output = Common().Output();
	EXPECT_NE(output.find("collision data:\n"), std::string::npos) << output;
	EXPECT_NE(output.find("[Load AAS]\nloading maps/demo.aas48\n"), std::string::npos) << output;
	EXPECT_TRUE(gameEdit->GameIsRunning());
	EXPECT_TRUE(cm.IsLoaded());
	EXPECT_EQ(WorldReferences("maps/demo"), 1);
	ASSERT_EQ(aas.loads.size(), 1u);
	EXPECT_EQ(aas.loads[0].name, "maps/demo.aas48");
	EXPECT_EQ(aas.loads[0].crc, MapChecksum("maps/demo.map"));
	ASSERT_NE(aas.loads[0].file, nullptr);
	EXPECT_EQ(aas.loads[0].file->areas.Num(), 6);

	game->EndMap();
	EXPECT_FALSE(gameEdit->GameIsRunning());
	EXPECT_EQ(WorldReferences("maps/demo"), 0);
	EXPECT_EQ(aas.frees, std::vector<kaAASFile *>{aas.loads[0].file});
	EXPECT_TRUE(aas.live.empty());
	// The models stay cached for the next load of the same map.
	game->EndMap();
	EXPECT_EQ(aas.frees.size(), 1u);
	EXPECT_EQ(WorldReferences("maps/demo"), 0);
}

TEST_F(GameMapLoadTest, AMapStartedOverAnotherLetsTheOldOneGoFirst) {
	PutDemoMap("demo");
	PutDemoMap("other");
	game->StartMap("maps/demo", nullptr, true, false, 0);
	game->StartMap("maps/demo", nullptr, true, false, 0);
	ASSERT_EQ(aas.loads.size(), 2u);
	EXPECT_EQ(aas.frees, std::vector<kaAASFile *>{aas.loads[0].file});
	EXPECT_EQ(WorldReferences("maps/demo"), 1);

	game->StartMap("maps/other", nullptr, true, false, 0);
	EXPECT_EQ(WorldReferences("maps/demo"), 0);
	EXPECT_EQ(WorldReferences("maps/other"), 1);
	ASSERT_EQ(aas.loads.size(), 3u);
	EXPECT_EQ(aas.live, std::set<kaAASFile *>{aas.loads[2].file});
	EXPECT_TRUE(Common().warnings.empty()) << Warnings();

	// Shutting the module down ends the map it still runs.
	game->Shutdown();
	EXPECT_TRUE(aas.live.empty());
	EXPECT_EQ(WorldReferences("maps/other"), 0);
	game->ShutdownAfterDecls();
	local.UnloadGameDLL();
}

TEST_F(GameMapLoadTest, AMapWithoutANavigationFileIsPlayedWithoutOne) {
	PutDemoMap("bare", false);
	game->StartMap("maps/bare", nullptr, true, false, 0);
	EXPECT_TRUE(gameEdit->GameIsRunning());
	EXPECT_TRUE(cm.IsLoaded());
	EXPECT_EQ(WorldReferences("maps/bare"), 1);
	EXPECT_TRUE(aas.loads.empty());
	EXPECT_TRUE(Common().warnings.empty()) << Warnings();
	EXPECT_EQ(Common().Output().find("[Load AAS]"), std::string::npos);
	game->EndMap();
	EXPECT_EQ(WorldReferences("maps/bare"), 0);
}

TEST_F(GameMapLoadTest, AMapThatCannotBeLoadedRaisesTheErrorAndLeavesNothingHeld) {
	PutDemoMap("demo");
	// Whatever ran before is let go of before the new map is tried.
	game->StartMap("maps/demo", nullptr, true, false, 0);
	Put("maps/broken.map", "Version 3\n{\n\"classname\" \"worldspawn\"\n{\n brushDef3\n {\n  ( 0 0 1 ) ) \"x\"\n");
	Put("maps/noproc.map", DemoSource("maps/demo.map"));
	Put("maps/noproc.aas48", DemoSource("maps/demo.aas48"));
	// What was raised: the engine's error, which fails the map change that asked, and nothing fatal.
	const auto raised = [](const char *map) {
		try {
			game->StartMap(map, nullptr, true, false, 0);
		} catch (const kaException &e) {
			return std::string("error: ") + e.GetError();
		} catch (const kaFatalErrorForTest &e) {
			return "fatal: " + e.message;
		}
		return std::string("started");
	};
	const std::pair<const char *, const char *> cases[] = {
	    {"maps/nowhere", "error: Couldn't load maps/nowhere.map"},
	    {"maps/broken", "error: file maps/broken.map, line "},
	    {"maps/noproc", "error: Failed to load .PROC file for maps/noproc"},
	};
	for (const auto &[map, expected] : cases) {
		Common().Clear();
		const std::string what = raised(map);
		EXPECT_EQ(what.rfind(expected, 0), 0u) << map << ": " << what;
		EXPECT_FALSE(gameEdit->GameIsRunning()) << map;
		EXPECT_TRUE(aas.live.empty()) << map;
		EXPECT_EQ(WorldReferences("maps/demo"), 0) << map;
		game->EndMap();
	}
	EXPECT_EQ(aas.loads.size(), 1u);

	// The module is still good for the next map, which is read from its own source even with a
	// damaged region file of the editor's beside it.
	Put("maps/demo.reg", "Version 3\n{\n\"classname\" \"worldspawn\"\n{ ( broken\n");
	game->StartMap("maps/demo", nullptr, true, false, 0);
	EXPECT_TRUE(gameEdit->GameIsRunning());
	EXPECT_EQ(WorldReferences("maps/demo"), 1);
	EXPECT_EQ(aas.live.size(), 1u);
	game->EndMap();
}

// The map's model entities reach the engine's registry through the module's import table, by the
// registry's FindModel, and become entity defs of the map's world: each named model at its entity's
// origin, turned by its yaw, with shader parameters 0 to 3 at 1 unless the entity gives them. Inline
// models of the world and empty names are left out; the map's end frees what it placed.
TEST_F(GameMapLoadTest, TheMapsModelEntitiesAreFoundInTheEnginesRegistryAndPlacedInItsWorld) {
	std::string map = DemoSource("maps/demo.map");
	map += "{\n\"classname\" \"func_static\"\n\"model\" \"*1\"\n}\n"
	       "{\n\"classname\" \"func_static\"\n\"model\" \"\"\n}\n"
	       "{\n\"classname\" \"func_static\"\n\"model\" \"Models/Other.ASE\"\n\"origin\" \"8 -4 2\"\n\"angle\" \"90\"\n"
	       "\"shaderParm3\" \"0.5\"\n\"shaderParm11\" \"-7\"\n}\n";
	Put("maps/extra.map", map);
	Put("maps/extra.proc", DemoSource("maps/demo.proc"));
	Put("maps/extra.aas48", DemoSource("maps/demo.aas48"));
	EntityRecordingWorld world;
	game->StartMap("maps/extra", &world, true, false, 0);
	// Collision looks for the last one's collision file under the name as the entity gives it.
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"Non-portable: path contains uppercase characters: base/Models"})
	    << Warnings();
	EXPECT_EQ(models.found, (std::vector<std::string>{"models/demo/crate.ase", "models/demo/crate.lwo", "_BEAM",
	                                                  "models/demo/crate.md5mesh", "models/demo/figure.md5mesh",
	                                                  "models/demo/crate_packed.md5r", "models/demo/figure_packed.md5r",
	                                                  "models/demo/terrain.flt", "models/demo/pool.liquid",
	                                                  "models/demo/torch.md3", "models/demo/pillar.ma", "Models/Other.ASE"}));
	// Collision asks for the render model of each placed "func_static" it can convert (and,
	// finding none here, builds nothing); skinned meshes it never converts.
	EXPECT_EQ(models.checked,
	          (std::vector<std::string>{"models/demo/crate.ase", "models/demo/crate.lwo", "Models/Other.ASE"}));
	EXPECT_EQ(Common().Output().find("loaded collision model"), std::string::npos) << Common().Output();
	// The three lamps and the reflection probe.
	EXPECT_EQ(world.Count("AddLightDef"), 4);

	struct Placed {
		const char *model;
		int entityNumber;
		kaVec3 origin;
		float yaw;
		float parms[12];
	};
	const Placed placed[] = {
	    {"models/demo/crate.ase", 5, kaVec3(320, 160, 16), 30.0f, {1, 1, 1, 1}},
	    {"models/demo/crate.lwo", 6, kaVec3(768, 352, 16), 0.0f, {1, 1, 1, 1}},
	    {"_BEAM", 7, kaVec3(1280, 128, 64), 0.0f, {1, 1, 1, 1, 0, 0, 0, 0, 1280, 384, 64, 4}},
	    {"models/demo/crate.md5mesh", 8, kaVec3(48, 448, 16), 0.0f, {1, 1, 1, 1}},
	    {"models/demo/figure.md5mesh", 9, kaVec3(1200, 256, 0), 0.0f, {1, 1, 1, 1}},
	    {"models/demo/crate_packed.md5r", 10, kaVec3(192, 384, 16), 0.0f, {1, 1, 1, 1}},
	    {"models/demo/figure_packed.md5r", 11, kaVec3(1360, 224, 0), 0.0f, {1, 1, 1, 1}},
	    {"models/demo/terrain.flt", 12, kaVec3(8, 120, 0), 0.0f, {1, 1, 1, 1}},
	    {"models/demo/pool.liquid", 13, kaVec3(640, 64, 48), 0.0f, {1, 1, 1, 1}},
	    {"models/demo/torch.md3", 14, kaVec3(1460, 300, 0), 0.0f, {1, 1, 1, 1}},
	    {"models/demo/pillar.ma", 15, kaVec3(1460, 416, 0), 0.0f, {1, 1, 1, 1}},
	    {"Models/Other.ASE", 22, kaVec3(8, -4, 2), 90.0f, {1, 1, 1, 0.5f, 0, 0, 0, 0, 0, 0, 0, -7}},
	};
	ASSERT_EQ(world.entities.size(), std::size(placed));
	for (size_t i = 0; i < std::size(placed); i++) {
		const Placed &want = placed[i];
		const renderEntity_s &got = world.entities[i];
		EXPECT_EQ(got.hModel, models.ModelNamed(want.model)) << want.model;
		EXPECT_EQ(got.entityNumber, want.entityNumber) << want.model;
		EXPECT_TRUE(got.origin.Compare(want.origin)) << want.model;
		const float yaw = want.yaw * 0.017453292f;
		const kaMat3 axis(kaVec3(std::cos(yaw), std::sin(yaw), 0), kaVec3(-std::sin(yaw), std::cos(yaw), 0),
		                  kaVec3(0, 0, 1));
		EXPECT_TRUE(got.axis.Compare(axis, 1e-6f)) << want.model;
		for (int p = 0; p < 12; p++) {
			EXPECT_EQ(got.materialParms[p], want.parms[p]) << want.model << " parm " << p;
		}
		EXPECT_EQ(got.skin, nullptr);
		// The registry's stand-ins have no joints.
		EXPECT_EQ(got.jointMats, nullptr) << want.model;
		EXPECT_EQ(got.jointCount, 0) << want.model;
	}

	game->EndMap();
	EXPECT_TRUE(world.live.empty());
	EXPECT_EQ(world.Count("FreeEntityDef"), 12);
	EXPECT_EQ(world.Count("FreeLightDef"), 4);
	// Ended once, the map frees nothing again.
	game->EndMap();
	EXPECT_EQ(world.Count("FreeEntityDef"), 12);
}

// A map started over another lets go of the old map's defs with the old world, which the world's
// reload took, and places its own.
TEST_F(GameMapLoadTest, AMapStartedOverAnotherPlacesItsModelEntitiesOnce) {
	PutDemoMap("demo");
	EntityRecordingWorld world;
	game->StartMap("maps/demo", &world, true, false, 0);
	game->StartMap("maps/demo", &world, true, false, 0);
	EXPECT_EQ(world.Count("FreeEntityDef"), 0);
	EXPECT_EQ(world.entities.size(), 22u);
	game->EndMap();
	EXPECT_EQ(world.live, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Each placed "func_static" gets its collision model from collision's render-model conversion,
// over the engine's real registry: the scene-export crate's model is read from its file, converted
// once and printed, and holds a reference while the map runs. The LightWave and MD5 crates name the
// same model without its extension, so collision hands them the same collision model. The beam, no
// static prop, gets none; nor does the figure, a skinned mesh collision does not convert.
TEST_F(GameMapLoadTest, ThePlacedStaticModelsGetCollisionModelsOfTheirRenderModels) {
	PutDemoMap("demo");
	for (const char *name : {"models/demo/crate.ase", "models/demo/crate.lwo", "materials/models.mtr"}) {
		Put(name, DemoSource(name));
	}
	ScopedModelRegistry registry(declManager->FindMaterial("_default"));
	// The module and collision both reach the registry through the recording one.
	renderModelManager = &models;
	models.forward = &registry.models;
	EntityRecordingWorld world;
	// A failed check still ends the map before its world and registry go.
	struct MapEnd {
		~MapEnd() { game->EndMap(); }
	} mapEnd;

	game->StartMap("maps/demo", &world, true, false, 0);
	EXPECT_EQ(models.checked, std::vector<std::string>{"models/demo/crate.ase"});
	const std::string output = Common().Output();
	const std::string line = "loaded collision model models/demo/crate.ase\n";
	const size_t at = output.find(line);
	EXPECT_NE(at, std::string::npos) << output;
	EXPECT_EQ(output.find("loaded collision model", at + 1), std::string::npos) << output;
	const kaCollisionModelLocal *crate = cm.FindModel("models/demo/crate.ase");
	ASSERT_NE(crate, nullptr);
	EXPECT_TRUE(crate->HoldsGeometry());
	EXPECT_EQ(crate->refCount, 3);
	EXPECT_GT(crate->numPolygons, 0);
	// The crate as its file holds it, 32 units wide.
	const float half = 16.0f;
	EXPECT_TRUE(crate->bounds[0].Compare(kaVec3(-half, -half, -half), 0.01f)) << crate->bounds[0].ToString();
	EXPECT_TRUE(crate->bounds[1].Compare(kaVec3(half, half, half), 0.01f)) << crate->bounds[1].ToString();
	EXPECT_EQ(crate->sourceChecksum,
	          static_cast<uint64_t>(registry.models.CheckModel("models/demo/crate.ase")->Timestamp()));
	for (const char *none : {"models/demo/crate.lwo", "_BEAM", "maps/demo/_BEAM", "models/demo/figure.md5mesh"}) {
		EXPECT_EQ(cm.FindModel(none), nullptr) << none;
	}

	// The map's end gives the references back; the model stays for the next start, which takes it
	// again without building it anew.
	game->EndMap();
	EXPECT_EQ(crate->refCount, 0);
	Common().Clear();
	game->StartMap("maps/demo", &world, true, false, 0);
	EXPECT_EQ(Common().Output().find("loaded collision model"), std::string::npos) << Common().Output();
	EXPECT_EQ(crate->refCount, 3);
	game->EndMap();
	EXPECT_EQ(crate->refCount, 0);
}

// A placed model with joints gets them in its default pose, over the engine's real registry: the
// figure's three joints as matrices, each carried into its parent's frame, which are its bind
// matrices as the independent reader computes them from the file; its bounds are those of its
// bind-pose vertexes. Collision converts no skinned mesh, so neither MD5 static prop asks for its
// render model or gets a collision model. The joints live while the map runs.
TEST_F(GameMapLoadTest, AModelWithJointsIsPlacedInItsDefaultPose) {
	PutDemoMap("demo");
	const char *const figure = "models/demo/figure.md5mesh";
	for (const char *name : {"models/demo/crate.md5mesh", figure, "materials/models.mtr"}) {
		Put(name, DemoSource(name));
	}
	const CommandResult oracle = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/md5_reader.py",
	                                           {"pose", base + figure});
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	const CommandResult bind = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/md5_reader.py",
	                                         {"bind", base + figure});
	ASSERT_EQ(bind.status, 0) << bind.out;
	ScopedModelRegistry registry(declManager->FindMaterial("_default"));
	renderModelManager = &models;
	models.forward = &registry.models;
	EntityRecordingWorld world;
	struct MapEnd {
		~MapEnd() { game->EndMap(); }
	} mapEnd;

	game->StartMap("maps/demo", &world, true, false, 0);
	EXPECT_EQ(models.checked, std::vector<std::string>{"models/demo/crate.ase"});
	EXPECT_EQ(cm.FindModel(figure), nullptr);
	const renderEntity_s *placed = nullptr;
	for (const renderEntity_s &re : world.entities) {
		if (re.hModel != nullptr && std::string(re.hModel->Name()) == figure) {
			placed = &re;
		}
	}
	ASSERT_NE(placed, nullptr);
	ASSERT_EQ(placed->jointCount, 3);
	ASSERT_NE(placed->jointMats, nullptr);
	std::istringstream lines(oracle.out);
	std::string word;
	int joint = 0;
	int read = 0;
	while (lines >> word >> joint) {
		ASSERT_GE(joint, 0);
		ASSERT_LT(joint, 3);
		for (int k = 0; k < 12; k++) {
			float want = 0.0f;
			ASSERT_TRUE(lines >> want);
			EXPECT_NEAR(placed->jointMats[joint].mat[k], want, 1e-5f) << "joint " << joint << " element " << k;
		}
		read++;
	}
	EXPECT_EQ(read, 3) << oracle.out;
	kaBounds want;
	want.Clear();
	std::istringstream vertexes(bind.out);
	for (std::string line; std::getline(vertexes, line);) {
		std::istringstream v(line);
		kaVec3 p;
		if (v >> word && word == "v" && v >> p.x >> p.y >> p.z) {
			want.AddPoint(p);
		}
	}
	EXPECT_TRUE(placed->callbackBounds[0].Compare(want[0], 1e-4f)) << placed->callbackBounds[0].ToString();
	EXPECT_TRUE(placed->callbackBounds[1].Compare(want[1], 1e-4f)) << placed->callbackBounds[1].ToString();
	// The MD5 crate's one joint stands at its origin.
	const kaRenderModel *crate = registry.models.CheckModel("models/demo/crate.md5mesh");
	ASSERT_NE(crate, nullptr);
	EXPECT_EQ(crate->NumJoints(), 1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
