// The renderer's default material found through the engine's declaration manager: the demo's own
// "_default", and the generated one when a game lacks it.

#include <string>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/DeclFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs R_InitMaterials on a declaration manager loaded from material files the fixture puts in
// place, once with a "_default" material among them and once without. IsImplicit() and the console
// output tell the two outcomes apart. SetUp points the global declManager at declManagerLocal and
// adds one unrelated material. Each test puts its own files in place before Init, which must come
// before R_InitMaterials.
class DefaultMaterialTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedDecls = declManager;
		declManager = &declManagerLocal;
		Put("materials/demo.mtr", "textures/demo/floor\n{\n\tdiffusemap textures/demo/floor_d\n}\n");
	}
	void TearDown() override {
		// tr is global, so the pointer this test found would otherwise still be there for the next
		// one.
		tr.defaultMaterial = nullptr;
		declManager = savedDecls;
		DeclFixture::TearDown();
	}

	kaDeclManager *savedDecls = nullptr;
};

TEST_F(DefaultMaterialTest, TheDemosOwnDefaultIsTakenSilently) {
	Put("materials/default.mtr",
	    ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/materials/default.mtr"));
	declManagerLocal.Init();
	// Drops whatever Init printed, so the output checked below comes from R_InitMaterials alone.
	Common().Clear();
	R_InitMaterials();
	ASSERT_NE(tr.defaultMaterial, nullptr);
	EXPECT_STREQ(tr.defaultMaterial->GetName(), "_default");
	EXPECT_FALSE(tr.defaultMaterial->IsImplicit());
	EXPECT_EQ(Common().Output().find("Renderer default material"), std::string::npos) << Common().Output();
}

TEST_F(DefaultMaterialTest, AGameWithoutOneGetsTheGeneratedDefault) {
	declManagerLocal.Init();
	Common().Clear();
	R_InitMaterials();
	ASSERT_NE(tr.defaultMaterial, nullptr);
	EXPECT_STREQ(tr.defaultMaterial->GetName(), "_default");
	EXPECT_TRUE(tr.defaultMaterial->IsImplicit());
	// rfind from position 0 can match only at the very start, so the notice has to be the first
	// thing printed.
	EXPECT_EQ(Common().Output().rfind("Renderer default material: using generated internal fallback for missing "
	                                  "_default material decl\n",
	                                  0),
	          0u)
	    << Common().Output();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
