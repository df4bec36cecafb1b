// "reloadGLSLprograms" over parsed material declarations: every GLSL stage of every material is
// freed and counted, and stages without a GLSL program are left alone.

#include <string>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "lib/text/CmdArgs.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/DeclFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class MaterialGlslReloadTest : public DeclFixture {
protected:
	// The recording storage is selected before the image manager starts again, and the Shutdown
	// ahead of Init drops what earlier tests left in it.
	void SetUp() override {
		DeclFixture::SetUp();
		R_InstallMaterialDeclAllocator();
		R_SelectImageStorage(&R_RecordingImageStorage());
		globalImages->Shutdown();
		globalImages->Init();
	}
	// Goes in reverse: declarations first, since their stages point at images, then the images,
	// and the storage selection last.
	void TearDown() override {
		DeclFixture::TearDown();
		globalImages->Shutdown();
		R_SelectImageStorage(nullptr);
	}
};

TEST_F(MaterialGlslReloadTest, TheReloadFreesEveryAuthoredGLSLStage) {
	// Two materials have one GLSL stage each, reloadB also has a plain stage, and reloadPlain has
	// no program at all, so the expected count is 2.
	Put("materials/g.mtr", "reloadA { { glslProgram pair\n } }\n"
	                       "reloadB { { glslProgram pair.fs\n } { map _white } }\n"
	                       "reloadPlain { { map _white } }\n");
	declManagerLocal.Init();
	newShaderStage_t *stages[2] = {};
	const char *const names[] = {"reloadA", "reloadB"};
	for (int i = 0; i < 2; i++) {
		const kaMaterial *m = declManagerLocal.FindMaterial(names[i]);
		ASSERT_NE(m, nullptr);
		ASSERT_FALSE(m->IsDefaulted()) << Common().WarningLines();
		stages[i] = m->GetStage(0)->newStage;
		ASSERT_NE(stages[i], nullptr);
		// As a validation in this context leaves it.
		stages[i]->glslValidated = true;
		stages[i]->glslValid = true;
		// Set to the current generation, so the zero checked at the end must come from the reload.
		stages[i]->glslDeviceGeneration = tr.glContextGeneration;
	}
	ASSERT_NE(declManagerLocal.FindMaterial("reloadPlain"), nullptr);
	Common().Clear();
	R_ReloadGLSLPrograms_f(kaCmdArgs());
	EXPECT_NE(Common().Output().find("GLSL material programs: invalidated 2 authored stages; reload on use\n"),
	          std::string::npos)
	    << Common().Output();
	// The pointers taken before the reload are still used here: the stage records stay in place
	// and their validation state is reset.
	for (newShaderStage_t *stage : stages) {
		EXPECT_FALSE(stage->glslValidated);
		EXPECT_FALSE(stage->glslValid);
		EXPECT_EQ(stage->glslDeviceGeneration, 0);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
