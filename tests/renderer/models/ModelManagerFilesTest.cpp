// The registry over the real local file system: names that climb out of the search path, are
// absolute or hold "::" find no file outside it, though one waits there under the companion's name.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ModelManagerFilesTest : public LocalFileSystemTest {
protected:
	ModelManagerFilesTest() : LocalFileSystemTest("modelfiles") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot() + "/base/";
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		record.name = "_default";
		material.base = &record;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &material;
		savedFiles = fileSystem;
		fileSystem = &fsl;
		localModelManager.Init();
	}
	void TearDown() override {
		localModelManager.Shutdown();
		fileSystem = savedFiles;
		tr.defaultMaterial = savedDefault;
	}
	static void Touch(const std::string &path) {
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		std::ofstream(path) << "MD5RVersion 1\n";
	}

	std::string save;
	kaDeclLocal record;
	kaMaterial material;
	const kaMaterial *savedDefault = nullptr;
	kaFileSystem *savedFiles = nullptr;
};

TEST_F(ModelManagerFilesTest, NamesOutsideTheSearchPathFindNoCompanion) {
	const std::string outside = root + "/outside";
	struct {
		std::string name;      // asked for
		std::string companion; // where a file system that followed the name would find its companion
		bool found;
	} cases[] = {
	    {"models/inside.ase", save + "models/inside_static.md5r", true}, // the lookup works through this file system
	    {"../../outside/x.ase", outside + "/x_static.md5r", false},
	    {outside + "/y.ase", "", false},
	    {"a::b.ase", save + "a::b_static.md5r", false},
	    {"models/../../../outside/z.lwo", outside + "/z_static.md5r", false},
	};
	for (auto &c : cases) {
		if (c.companion.empty()) { // an absolute name: its companion is cut at the first dot
			c.companion = c.name.substr(0, c.name.find('.')) + "_static.md5r";
		}
		Touch(c.companion);
	}
	for (const auto &c : cases) {
		kaRenderModel *model = localModelManager.FindModel(c.name.c_str());
		ASSERT_NE(model, nullptr) << c.name;
		EXPECT_TRUE(model->IsDefaultModel()) << c.name;
		EXPECT_EQ(dynamic_cast<moRenderModelMD5R *>(model) != nullptr, c.found) << c.name;
		if (!c.found) {
			EXPECT_STREQ(model->Name(), c.name.c_str());
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
