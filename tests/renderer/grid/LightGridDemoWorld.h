/*
 * Runs light-grid tests on the demo map's compiled world by putting test-side file system,
 * declarations, models and images behind the engine's global pointers. SetUp saves the old
 * pointers and cvars, swaps them, then copies the map's bytes to the save path and keeps them in
 * proc. A test may patch such bytes with the helpers, write them with Put and load the result into
 * world. TearDown empties the world before the pointers go back, so the order of its steps
 * matters.
 */
#pragma once

// The demo map's compiled world over the real file system, for the light-grid tests: the save
// path's "basevlq" over a lower "tzbase", declarations, models and images of the test's own,
// developer output on, binary caches off, and the cvars a test touches put back after it.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NamedMaterialDecls.h"
#include "support/TestPaths.h"

namespace lightGridDemoWorld {

// Reads in binary mode, so no byte is translated. A file that can't be opened gives an empty
// string, not an error.
inline std::string Bytes(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void Put(const std::string &path, const std::string &bytes) {
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream(path, std::ios::binary) << bytes;
}

// Goes through memcpy because the offset may be unaligned. The caller must keep at + 4 within the
// string; the value is in host byte order.
inline int32_t GetI32(const std::string &bytes, size_t at) {
	int32_t value = 0;
	std::memcpy(&value, &bytes[at], 4);
	return value;
}

inline void PutI32(std::string &bytes, size_t at, int32_t value) {
	std::memcpy(&bytes[at], &value, 4);
}

// SetUp stores the values in this order and TearDown puts them back by index, so both must walk
// this one array.
inline const char *const SAVED_CVARS[] = {
    "r_lightGridPreload", "r_lightGridResidencyFrames", "r_lightGridSoftwareDecode", "r_lightGridReport",
    "r_useLightGrid",     "fs_game",                    "fs_game_base",              "com_binaryRead",
    "com_binaryWrite",    "r_forceConvertMD5R",         "r_convertProcToMD5R"};

} // namespace lightGridDemoWorld

class LightGridDemoWorldTest : public LocalFileSystemTest {
protected:
	explicit LightGridDemoWorldTest(const char *tag) : LocalFileSystemTest(tag) {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		for (const char *name : lightGridDemoWorld::SAVED_CVARS) {
			saved.push_back(cvarSystem->GetCVarString(name));
		}
		// The device settings are zeroed after the copy, so results don't depend on what an
		// earlier test left there.
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		save = MountSaveRoot("basevlq");
		base = save + "/basevlq";
		// A lower folder of its own, searched after the save path.
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = (root + "/install").c_str();
		node->dir->gameDir = "tzbase";
		fsl.AppendSearchNode(node);
		std::filesystem::create_directories(root + "/install/tzbase/maps");
		cache.readsEnabled = cache.writesEnabled = false;
		fsl.memoryCache = &cache;
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedLibFileSystem = kaLib::fileSystem;
		kaLib::fileSystem = &fsl;
		savedDecls = declManager;
		declManager = &decls;
		savedModels = renderModelManager;
		renderModelManager = &localModelManager;
		R_InitTriSurfData();
		savedImages = globalImages;
		images.Init();
		globalImages = &images;
		cvarSystem->SetCVarString("fs_game", "");
		cvarSystem->SetCVarString("fs_game_base", "");
		for (const char *name : {"com_binaryRead", "com_binaryWrite", "r_forceConvertMD5R", "r_convertProcToMD5R"}) {
			cvarSystem->SetCVarString(name, "0");
		}
		Common().developer = true;
		proc = lightGridDemoWorld::Bytes(std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc");
		lightGridDemoWorld::Put(base + "/maps/demo.proc", proc);
	}

	void TearDown() override {
		// An empty map name empties the world while the fixture's declarations, models and images
		// are still the ones behind the globals.
		world.InitFromMap("");
		localModelManager.Shutdown();
		images.PurgeAllImages();
		globalImages = savedImages;
		images.Shutdown();
		renderModelManager = savedModels;
		declManager = savedDecls;
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		glConfig = savedConfig;
		for (size_t i = 0; i < saved.size(); i++) {
			cvarSystem->SetCVarString(lightGridDemoWorld::SAVED_CVARS[i], saved[i].c_str());
		}
	}

public:
	// Joins output and warnings, so a test can search for a message without knowing which of the
	// two received it.
	std::string Said() { return Common().Output() + Common().WarningLines(); }

protected:
	std::vector<std::string> saved;
	glDeviceConfig_s savedConfig;
	std::string save, base, proc;
	MemoryGeneratedCache cache;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	NamedMaterialDecls decls;
	kaDeclManager *savedDecls = nullptr;
	kaRenderModelManager *savedModels = nullptr;
	kaImageManager images;
	kaImageManager *savedImages = nullptr;
	kaRenderWorldLocal world;
};
