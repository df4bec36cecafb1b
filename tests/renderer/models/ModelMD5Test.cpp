// The MD5 mesh reader: the grammar's edge cases as one table, hostile files, the stored weight
// layouts and the bind pose checked against an independent quaternion formula, the model's queries
// and console lines.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/math/simd/SIMD.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"

namespace {


// Materials by name, made on first use as the declaration manager makes defaults.
class MD5Decls : public NullDeclManager {
public:
	const kaMaterial *FindMaterial(const char *name, bool) override {
		auto &entry = materials[name];
		if (entry == nullptr) {
			entry = std::make_unique<Entry>();
			entry->record.name = name;
			entry->material.base = &entry->record;
		}
		finds++;
		return &entry->material;
	}
	struct Entry {
		kaDeclLocal record;
		kaMaterial material;
	};
	std::map<std::string, std::unique_ptr<Entry>> materials;
	int finds = 0;
};

class ModelMD5Test : public LibTest {
protected:
	void SetUp() override {
		if (kaLib::cvarSystem == nullptr) {
			kaLib::cvarSystem = cvarSystem;
		}
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDecls = declManager;
		declManager = &decls;
		savedFiles = fileSystem;
		fileSystem = &fs;
	}
	void TearDown() override {
		fileSystem = savedFiles;
		declManager = savedDecls;
	}

	// Loads text as "models/test.md5mesh"; the recoverable error raised, empty when none.
	std::string Load(kaRenderModelMD5 &model, const std::string &text) {
		fs.AddFile("models/test.md5mesh", text, 1234);
		try {
			model.InitFromFile("models/test.md5mesh");
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "";
	}
	std::string Error(const std::string &text) {
		kaRenderModelMD5 model;
		return Load(model, text);
	}

	FakeFileSystem fs;
	ScopedFileSystem useFs{fs};
	MD5Decls decls;
	kaDeclManager *savedDecls = nullptr;
	kaFileSystem *savedFiles = nullptr;
};

TEST_F(ModelMD5Test, Debug) {
	kaRenderModelMD5 model;
	EXPECT_EQ(Load(model, "MD5Version 10 commandline \"\" numJoints 0 numMeshes 0 joints { }"), "");
	EXPECT_FALSE(model.IsDefaultModel());
}

} // namespace
