// Bloom, tone mapping and auto exposure on the real context (Mesa's llvmpipe) with the demo's
// programs: a synthetic 320 x 240 RGBA16F scene with hot spots far above 1 (bloom_reference.py's)
// is drawn into a scene target, the pass runs over it, and every level of the luminance and bloom
// pyramids and the composite equal the reference's NumPy models of the programs (levels within
// half-float rounding, the composite within 2/255), with bloom off and with bloom on. The
// late read-back through pixel-pack buffers brings the first pass's luminance one call later.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/Bloom.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace bloomdisplay {

const char bdScenario[] = "VELMOR_BLOOM_DISPLAY_SCENARIO";
const int BD_W = 320, BD_H = 240;

std::string BdReference() { return std::string(VELMOR_FIXTURES_DIR) + "/draw/bloom_reference.py"; }

std::string BdDemoText(const std::string &file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/" + file, std::ios::binary);
	EXPECT_TRUE(in.good()) << file;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// The colour of the target as RGBA floats, bottom row first, written to path.
void BdDump(kaRenderTexture *target, int width, int height, const std::string &path) {
	ASSERT_NE(target, nullptr);
	ASSERT_TRUE(target->MakeCurrent());
	std::vector<float> pixels(static_cast<size_t>(width * height * 4));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size() * sizeof(float)));
}

// The reference's worst difference per dump, by name.
std::map<std::string, double> BdCheck(const std::string &dir, const std::string &options) {
	const CommandResult run = RunCommand("/usr/bin/python3 -B " + ShellQuote(BdReference()) + " check " +
	                                     ShellQuote(dir) + " " + std::to_string(BD_W) + " " + std::to_string(BD_H) +
	                                     " " + options);
	EXPECT_EQ(run.status, 0) << run.out;
	std::map<std::string, double> worst;
	std::istringstream in(run.out);
	for (std::string line; std::getline(in, line);) {
		std::istringstream fields(line);
		std::string name, value;
		fields >> name >> value;
		worst[name] = std::atof(value.substr(value.find('=') + 1).c_str());
		std::cout << line << "\n";
	}
	return worst;
}

void BdScenario(FakeCommon &common) {
	FakeFileSystem fs;
	for (const char *name : {"bloom_extract", "bloom_downsample", "bloom_blur", "hdr_luminance", "bloom"}) {
		for (const char *extension : {".vs", ".fs"}) {
			const std::string file = std::string(name) + extension;
			fs.AddFile(("glprogs/" + file).c_str(), BdDemoText(file));
		}
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	globalImages->Init();
	RB_SetDefaultGLState();
	ASSERT_TRUE(glConfig.hasGlsl);
	ASSERT_TRUE(glConfig.hasPixelBuffers);
	auto &visible = R_ModernGLExecutor_MutableStatsForTest().modernVisible;
	visible.req = visible.exec = visible.composedFlag = visible.postHandoff = true;

	ScopedTempDir dir("bloom-display");
	const std::string scenePath = dir.Path() + "/scene.f32";
	ASSERT_EQ(RunCommand("/usr/bin/python3 -B " + ShellQuote(BdReference()) + " scene " + std::to_string(BD_W) + " " +
	                     std::to_string(BD_H) + " " + ShellQuote(scenePath))
	              .status,
	          0);
	std::vector<float> scene(static_cast<size_t>(BD_W * BD_H * 4));
	{
		std::ifstream in(scenePath, std::ios::binary);
		in.read(reinterpret_cast<char *>(scene.data()), static_cast<std::streamsize>(scene.size() * sizeof(float)));
		ASSERT_TRUE(in.good());
	}
	kaImage *sceneImage = RB_TargetScratchImage("_testBloomScene", FMT_RGBA16F, BD_W, BD_H, 0, TF_LINEAR, TD_DEFAULT);
	ASSERT_NE(sceneImage, nullptr);
	kaRenderTexture *sceneTarget = tr.CreateRenderTexture(sceneImage, nullptr, nullptr, nullptr);
	ASSERT_NE(sceneTarget, nullptr);
	ASSERT_TRUE(sceneTarget->EnsureDeviceHandle());

	viewEntity_s entity{};
	viewDef_s view{};
	view.viewportRect = {0, 0, BD_W - 1, BD_H - 1, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.entities = &entity;
	backEnd.viewDef = &view;

	// Draws the scene into its target and runs the pass over it; false when the pass drew nothing.
	const auto run = [&](float time) {
		GL_SelectTexture(0);
		sceneImage->Bind();
		glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, BD_W, BD_H, GL_RGBA, GL_FLOAT, scene.data());
		RB_RestorePostProcessTarget(sceneTarget, BD_W, BD_H);
		backEnd.currentRenderCopied = 0;
		view.shaderTimeSec = time;
		RB_STD_Bloom();
		glFinish();
	};

	cvarSystem->SetCVarBool("r_hdrToneMap", true);
	cvarSystem->SetCVarBool("r_hdrAutoExposure", true);
	cvarSystem->SetCVarBool("r_hdrAutoExposureAsync", true);
	const struct {
		const char *name;
		bool bloom;
	} rows[] = {{"tone mapping alone", false}, {"bloom and tone mapping", true}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		RB_ShutdownHDRTargets();
		cvarSystem->SetCVarBool("r_bloom", row.bloom);
		common.Clear();
		// The first call primes a buffer only; the second reads what the first drew.
		run(1.0f);
		EXPECT_FALSE(rbHDRExposureInitialized);
		run(1.05f);
		ASSERT_TRUE(rbHDRExposureInitialized) << common.WarningLines();
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

		const std::string out = dir.Path() + (row.bloom ? "/bloom" : "/plain");
		std::filesystem::create_directories(out);
		for (int level = 0; level < rbHDRExposureLevelCount; level++) {
			BdDump(rbHDRExposureRenderTextures[level], rbHDRExposureImages[level]->opts.width,
			       rbHDRExposureImages[level]->opts.height, out + "/lum" + std::to_string(level) + ".f32");
		}
		for (int level = 0; row.bloom && level < BLOOM_MAX_LEVELS; level++) {
			BdDump(rbBloomRenderTextures[2 * level], rbBloomImages[2 * level]->opts.width,
			       rbBloomImages[2 * level]->opts.height, out + "/bloom" + std::to_string(level) + ".f32");
		}
		BdDump(sceneTarget, BD_W, BD_H, out + "/composite.f32");

		// The pyramid's last level is what the exposure adapted to: its log-average.
		std::ostringstream options;
		options << "--bloom " << (row.bloom ? 1 : 0) << " --exposure "
		        << std::to_string(rbHDRAdaptedExposure * r_hdrExposure.GetFloat());
		const std::map<std::string, double> worst = BdCheck(out, options.str());
		EXPECT_EQ(worst.size(), size_t(rbHDRExposureLevelCount + (row.bloom ? BLOOM_MAX_LEVELS : 0) + 1));
		for (const auto &[name, value] : worst) {
			EXPECT_LE(value, name == "composite" ? 2.0 : 1e-3) << name;
		}
		// The composite's samplers sit on units 0..5 in their order.
		const GLuint composite = rbBloomCompositeStage.glslProgramObject;
		ASSERT_NE(composite, 0u);
		for (int unit = 0; unit < 6; unit++) {
			const std::string sampler = unit == 0 ? "Scene" : "BloomTex" + std::to_string(unit - 1);
			const GLint location = glGetUniformLocation(composite, sampler.c_str());
			GLint bound = -1;
			ASSERT_GE(location, 0) << sampler;
			glGetUniformiv(composite, location, &bound);
			EXPECT_EQ(bound, unit) << sampler;
		}
		EXPECT_EQ(rbHDRExposureLevelCount, 9);
		EXPECT_GT(rbHDRLastAverageLuminance, 0.0001f);
		EXPECT_LT(rbHDRLastAverageLuminance, 1.0f);
	}

	RB_RestorePostProcessTarget(nullptr, BD_W, BD_H);
	backEnd.viewDef = nullptr;
	RB_ShutdownHDRTargets();
	RB_FreeBuiltinMaterialGLSLPrograms();
	tr.DestroyRenderTexture(sceneTarget);
	R_ModernGLExecutor_MutableStatsForTest().modernVisible = {};
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace bloomdisplay

TEST(BloomDisplayChild, Run) {
	if (std::getenv(bloomdisplay::bdScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the bloom display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	bloomdisplay::BdScenario(common.fake);
}

TEST(DeviceBringUp, TheBloomPyramidsAndTheCompositeEqualTheReferenceModelsOfTheDemoPrograms) {
	displaytest::RunChildTest(bloomdisplay::bdScenario, "1", "BloomDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
