// The demo's ASE crate over the real level-load cache folder: parsed and stored once, decoded on the
// next load; and a model that was the default cube while its file was missing loads for real once
// the file appears, sheds its default mark and is stored.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cache/LevelLoadCache.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeFileSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/NamedMaterialDecls.h"
#include "support/TestPaths.h"

namespace {

const char *const DEMO_CRATE = "models/demo/crate.ase";

// Points the global file system, declaration manager and default material at this fixture's own
// objects for the length of one test. SetUp saves each old pointer before replacing it, and
// TearDown puts all three back, so a new global override needs both halves.
class GeneratedModelCacheFilesTest : public LocalFileSystemTest {
protected:
	GeneratedModelCacheFilesTest() : LocalFileSystemTest("generated-model-cache") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base") + "/base/";
		cacheRoot = root + "/cache";
		kaFileSystemLocal::fs_cachepath.SetString(cacheRoot.c_str());
		fsl.levelLoadCache = new kaLevelLoadCacheManager(&fsl);
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedDecls = declManager;
		declManager = &decls;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &decls.Material("_default");
		R_InitTriSurfData();
		// A zeroed hook table is installed, so no hook function set earlier carries over into
		// these tests.
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
	}
	void TearDown() override {
		// Shutdown must come before the globals are restored below, so that the manager closes
		// down with the same file system and declarations it loaded with. The flag skips it for
		// tests that never called Init.
		if (managerUp) {
			localModelManager.Shutdown();
		}
		kaFileSystemLocal::fs_cachepath.SetString("");
		fsl.ClearSearchChain();
		tr.defaultMaterial = savedDefault;
		fileSystem = savedFileSystem;
		declManager = savedDecls;
	}
	// Copies the crate from the source tree to the same relative path under the mounted save
	// folder. Until a test calls this, the fixture has put no crate there.
	void PlaceCrate() const {
		WriteFile(save + DEMO_CRATE,
		          ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + DEMO_CRATE));
	}
	// Counts only regular files whose immediate parent folder is named models: x/models/a is
	// found, models/demo/a is not. The exists check matters because the directory iterator throws
	// on a missing folder, and here that simply means no entries.
	std::vector<std::string> ModelEntries() const {
		std::vector<std::string> found;
		if (std::filesystem::exists(cacheRoot)) {
			for (const auto &file : std::filesystem::recursive_directory_iterator(cacheRoot)) {
				if (file.is_regular_file() && file.path().parent_path().filename() == "models") {
					found.push_back(file.path().string());
				}
			}
		}
		return found;
	}

	bool managerUp = false;
	std::string save;
	std::string cacheRoot;
	NamedMaterialDecls decls;
	kaFileSystem *savedFileSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
	const kaMaterial *savedDefault = nullptr;
	ScopedFileSystem useFiles{fsl};
};

// Every vertex field and index of every surface, so two loads can be compared whole.
std::vector<float> SurfaceContents(const kaRenderModel &model) {
	// A surface without geometry adds just its id. One with 3 vertices and 3 indexes adds 1 + 1 +
	// 3 * 8 + 3 = 29 floats. Materials are not included, so callers compare those separately.
	std::vector<float> all;
	for (int i = 0; i < model.NumSurfaces(); i++) {
		const srfTriangles_s *tri = model.Surface(i)->geometry;
		all.push_back(static_cast<float>(model.Surface(i)->id));
		if (tri == nullptr) {
			continue;
		}
		all.push_back(static_cast<float>(tri->numVerts));
		for (int v = 0; v < tri->numVerts; v++) {
			const kaDrawVert &d = tri->verts[v];
			for (const float x : {d.xyz.x, d.xyz.y, d.xyz.z, d.st.x, d.st.y, d.normal.x, d.normal.y, d.normal.z}) {
				all.push_back(x);
			}
		}
		for (int n = 0; n < tri->numIndexes; n++) {
			all.push_back(static_cast<float>(tri->indexes[n]));
		}
	}
	return all;
}

TEST_F(GeneratedModelCacheFilesTest, TheDemoCrateIsParsedOnceThenDecodedFromTheCache) {
	PlaceCrate();
	kaRenderModelStatic parsed;
	parsed.InitFromFile(DEMO_CRATE);
	EXPECT_FALSE(parsed.IsDefaultModel());
	EXPECT_FALSE(parsed.DecodedFromGeneratedCache());
	// Without at least one surface, the content comparison below would pass on two empty lists.
	ASSERT_GE(parsed.NumSurfaces(), 1);
	ASSERT_EQ(ModelEntries().size(), 1u);

	// A second, fresh object shares no member state with the first.
	kaRenderModelStatic decoded;
	decoded.InitFromFile(DEMO_CRATE);
	EXPECT_TRUE(decoded.DecodedFromGeneratedCache());
	EXPECT_FALSE(decoded.IsDefaultModel());
	EXPECT_EQ(decoded.Timestamp(), parsed.Timestamp());
	EXPECT_EQ(SurfaceContents(decoded), SurfaceContents(parsed));
	for (int i = 0; i < parsed.NumSurfaces(); i++) {
		EXPECT_EQ(decoded.Surface(i)->shader, parsed.Surface(i)->shader) << i;
	}
}

TEST_F(GeneratedModelCacheFilesTest, AModelWhoseFileAppearsLoadsWithoutItsDefaultMarkAndIsStored) {
	localModelManager.Init();
	// Set straight after Init, because a failing ASSERT leaves the test body early while TearDown
	// still runs.
	managerUp = true;
	kaRenderModel *model = localModelManager.FindModel(DEMO_CRATE);
	ASSERT_NE(model, nullptr);
	EXPECT_TRUE(model->IsDefaultModel());
	EXPECT_TRUE(ModelEntries().empty());

	PlaceCrate();
	localModelManager.ReloadModels();
	// The reload must fill the existing object in place, so pointers handed out earlier stay
	// valid.
	EXPECT_EQ(localModelManager.FindModel(DEMO_CRATE), model);
	EXPECT_FALSE(model->IsDefaultModel());
	EXPECT_EQ(ModelEntries().size(), 1u);

	auto *crate = dynamic_cast<kaRenderModelStatic *>(model);
	ASSERT_NE(crate, nullptr);
	kaRenderModelStatic decoded;
	decoded.InitFromFile(DEMO_CRATE);
	EXPECT_TRUE(decoded.DecodedFromGeneratedCache());
	EXPECT_EQ(SurfaceContents(decoded), SurfaceContents(*crate));
}

} // namespace
