#pragma once

// The demo map's model entities in a world of a test's own, placed as the game module places them,
// so that an in-process view of the demo holds what the programs' views hold.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/MapModelEntity.h"
#include "lib/mapfile/MapFile.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

// A model registry of the test's own, the engine's while it lives, whose default cube and beams
// take the given material as the render system's default. It deletes only the models it holds, so
// whatever other tests left in the program's registry stays out of it; the worlds that draw its
// models free their defs first.
class ScopedModelRegistry {
public:
	explicit ScopedModelRegistry(const kaMaterial *defaultMaterial)
	    : savedManager(renderModelManager), savedDefault(tr.defaultMaterial) {
		renderModelManager = &models;
		tr.defaultMaterial = defaultMaterial;
		models.Init();
	}
	~ScopedModelRegistry() {
		models.Shutdown();
		renderModelManager = savedManager;
		tr.defaultMaterial = savedDefault;
	}
	ScopedModelRegistry(const ScopedModelRegistry &) = delete;
	ScopedModelRegistry &operator=(const ScopedModelRegistry &) = delete;

	kaRenderModelManagerLocal models;
	// The default-pose joints of the entities placed with AddDemoMapModels.
	std::vector<std::unique_ptr<kaMapEntityJoints>> joints;

private:
	kaRenderModelManager *savedManager;
	const kaMaterial *savedDefault;
};

// Puts the demo's map source into files, reads it, and adds an entity def for each entity of it
// that names a model of its own, found through the registry, which keeps their joints. The
// handles, in map order.
inline std::vector<int> AddDemoMapModels(FakeFileSystem &files, kaRenderWorld &world, ScopedModelRegistry &registry) {
	const std::string pak = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
	files.AddFile("maps/demo.map", ReadFileBytes(pak + "maps/demo.map"), 1);
	// The skinned and vertex-animated models and the pool read their files; the other formats'
	// crates stay default cubes here.
	for (const char *model : {"models/demo/crate.md5mesh", "models/demo/figure.md5mesh", "models/demo/crate_packed.md5r",
	                          "models/demo/figure_packed.md5r", "models/demo/pool.liquid", "models/demo/torch.md3"}) {
		files.AddFile(model, ReadFileBytes(pak + model), 1);
	}
	std::vector<int> handles;
	kaMapFile map;
	if (!map.Parse("maps/demo.map")) {
		ADD_FAILURE() << "the demo map does not read";
		return handles;
	}
	for (int i = 0; i < map.GetNumEntities(); i++) {
		renderEntity_s re;
		auto joints = std::make_unique<kaMapEntityJoints>();
		if (Game_MapModelEntity(map.GetEntity(i)->epairs, i, registry.models, re, *joints)) {
			handles.push_back(world.AddEntityDef(&re));
			registry.joints.push_back(std::move(joints));
		}
	}
	return handles;
}
