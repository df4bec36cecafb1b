// The light-grid pack's chunks uploaded on the real context (Mesa's llvmpipe): the demo loads the
// fixture's loose grid, the engine's pack writer packs it (its "amb" chunks DXT1, as S3TC is
// there), and the texture each chunk gets is read back from GL: DXT1 stays compressed, or with
// r_lightGridSoftwareDecode 1 becomes RGBA8. On a context without BPTC a pack with BC7 "amb" chunks
// is refused whole (the loose files load instead) and a BC6H chunk is decoded to RGBA16F. The pack
// test reports the GPU decode on the stock context.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/grid/lightgrid/LightGridLoad.h"
#include "renderer/grid/lightgrid/LightGridPackTools.h"
#include "renderer/images/Image.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/FakeCommon.h"
#include "support/TestPaths.h"

renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

const char lightGridFormatsVariable[] = "VELMOR_LIGHTGRID_FORMATS_SCENARIO";

std::string LgfRead(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

int32_t LgfGet(const std::string &bytes, size_t at) {
	int32_t v = 0;
	std::memcpy(&v, &bytes[at], 4);
	return v;
}

void LgfPut(std::string &bytes, size_t at, int32_t v) {
	std::memcpy(&bytes[at], &v, 4);
}

// Field f (area, kind, format, width, height, offset, size) of directory entry i.
size_t LgfEntry(const std::string &pack, int i, int f) {
	size_t at = LIGHTGRID_PACK_HEADER_SIZE;
	for (int a = 0; a < LgfGet(pack, 20); a++) {
		at += 60 + size_t(LgfGet(pack, at + 4)) * LIGHTGRID_PACK_POINT_SIZE;
	}
	return at + size_t(i) * LIGHTGRID_PACK_DIRECTORY_ENTRY_SIZE + size_t(f) * 4;
}

GLint LgfInternalFormat(const kaImage *image) {
	GLint format = 0;
	glBindTexture(GL_TEXTURE_2D, GLuint(image->texnum));
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
	glBindTexture(GL_TEXTURE_2D, 0);
	return format;
}

struct lgfScenario_t {
	kaRenderWorldLocal *world = nullptr;
	std::string game; // the save path's game folder
	std::string pack; // the pack as the engine wrote it
};

// The pack written over the save path's, the area's images dropped and the grid set up again: area
// 0's chunks uploaded now.
void LgfLoad(lgfScenario_t &s, const std::string &pack) {
	std::ofstream(s.game + "/maps/demo.lightgridpack", std::ios::binary) << pack;
	LightGrid &grid = s.world->portalAreas[0].areaLightGrid;
	for (kaImage *image : {grid.irradianceImage, grid.visibilityImage, grid.probePositionImage}) {
		if (image != nullptr) {
			image->PurgeImage();
		}
	}
	s.world->SetupLightGrid();
	s.world->EnsureLightGridAreaImages(0);
}

void LightGridFormatsScenario(FakeCommon &common, bool bptcHidden) {
	displaytest::RenderSystemScope scope(common, "lightgrid-formats");
	lgfScenario_t s;
	s.game = scope.tmp.Path() + "/save/basevlq";
	const CommandResult made =
	    RunPythonFile(std::string(velmorTest::sourceDir) + "/tests/fixtures/grid/make_grid_fixture.py",
	                  {s.game, "--at-lattice", "--area", "0", "0.2", "0.1", "0.05"});
	ASSERT_EQ(made.status, 0) << made.out;
	scope.Start();
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(320, 240, 0);
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	ASSERT_TRUE(glConfig.hasDxtCompression);
	ASSERT_EQ(glConfig.hasBptc, !bptcHidden);
	tr.BeginLevelLoad();
	scope.world = tr.AllocRenderWorld();
	ASSERT_TRUE(scope.world->InitFromMap("maps/demo")) << common.Output();
	tr.EndLevelLoad();
	s.world = static_cast<kaRenderWorldLocal *>(scope.world);
	ASSERT_TRUE(s.world->portalAreas[0].areaLightGrid.IsUsable()) << common.Output();
	lightGridBakeFileStats_s stats;
	ASSERT_TRUE(LightGrid_WriteLightGridPackFile(s.world, "maps/demo", stats, false)) << common.WarningLines();
	s.pack = LgfRead(s.game + "/maps/demo.lightgridpack");
	ASSERT_EQ(LgfGet(s.pack, LgfEntry(s.pack, 0, 2)), FMT_DXT1);
	ASSERT_EQ(LgfGet(s.pack, LgfEntry(s.pack, 0, 1)), LIGHTGRID_CHUNK_IRRADIANCE);
	const LightGrid &grid = s.world->portalAreas[0].areaLightGrid;

	if (!bptcHidden) {
		for (const bool soft : {false, true}) {
			SCOPED_TRACE(soft ? "software decode" : "kept compressed");
			cvarSystem->SetCVarBool("r_lightGridSoftwareDecode", soft);
			LgfLoad(s, s.pack);
			ASSERT_TRUE(grid.packedIrradiance.IsValid());
			ASSERT_TRUE(LightGrid_ImageResident(grid.irradianceImage)) << common.WarningLines();
			const GLint format = LgfInternalFormat(grid.irradianceImage);
			if (soft) {
				EXPECT_EQ(format, GL_RGBA8);
			} else {
				EXPECT_TRUE(format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT)
				    << std::hex << format;
			}
		}
		cvarSystem->SetCVarBool("r_lightGridSoftwareDecode", false);
		// The pack test on this context keeps DXT1 for the GPU to sample.
		LgfLoad(s, s.pack);
		common.Clear();
		kaCmdArgs args;
		args.TokenizeString("lightGridPackTest demo", false);
		R_LightGridPackTest_f(args);
		EXPECT_NE(common.Output().find("LIGHTGRID_PACK_TEST maps/demo accepted areas=3 chunks=9/9 resident=3/3 "
		                               "decode=gpu\n"),
		          std::string::npos)
		    << common.Output();
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		return;
	}

	// BC7 "amb" chunks: the pack is refused and the loose grid loads.
	{
		std::string pack = s.pack;
		LgfPut(pack, LgfEntry(pack, 0, 2), FMT_BC7);
		common.Clear();
		LgfLoad(s, pack);
		EXPECT_TRUE(common.Warned("maps/demo.lightgridpack contains BC7 light-grid chunks but this renderer does not "
		                          "support BPTC texture compression"))
		    << common.WarningLines();
		EXPECT_FALSE(grid.packedIrradiance.IsValid());
		ASSERT_NE(grid.irradianceImage, nullptr);
		EXPECT_STREQ(grid.irradianceImage->GetName(), "env/maps/demo/area0_lightgrid_amb");
	}

	// A BC6H "vis" chunk of the atlas's size appended to the pack: decoded to half floats.
	{
		std::string pack = s.pack;
		const int width = LgfGet(pack, LgfEntry(pack, 1, 3)), height = LgfGet(pack, LgfEntry(pack, 1, 4));
		kaBinaryImage bc6h("bc6h");
		bc6h.textureType = BIMAGE_TYPE_2D;
		bc6h.format = FMT_BC6H_UF16;
		bc6h.width = width;
		bc6h.height = height;
		bc6h.numLevels = 1;
		std::vector<uint8_t> blocks(size_t((width + 3) / 4) * ((height + 3) / 4) * 16, 0x11);
		binaryImageLevel_t level;
		level.width = width;
		level.height = height;
		level.dataSize = int(blocks.size());
		level.data = blocks.data();
		bc6h.levelRecords.push_back(level);
		std::string record;
		ASSERT_TRUE(bc6h.WriteToMemory(0, record));
		bc6h.levelRecords.clear();
		LgfPut(pack, LgfEntry(pack, 1, 2), FMT_BC6H_UF16);
		LgfPut(pack, LgfEntry(pack, 1, 5), int32_t(pack.size()));
		LgfPut(pack, LgfEntry(pack, 1, 6), int32_t(record.size()));
		pack += record;
		common.Clear();
		LgfLoad(s, pack);
		ASSERT_TRUE(grid.packedVisibility.IsValid());
		ASSERT_TRUE(LightGrid_ImageResident(grid.visibilityImage)) << common.WarningLines();
		EXPECT_EQ(LgfInternalFormat(grid.visibilityImage), GL_RGBA16F);
		const GLint amb = LgfInternalFormat(grid.irradianceImage);
		EXPECT_TRUE(amb == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || amb == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT) << std::hex << amb;
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace

TEST(LightGridFormatsDisplayChild, Run) {
	const char *value = std::getenv(lightGridFormatsVariable);
	if (value == nullptr) {
		GTEST_SKIP() << "runs only as the child of the light-grid formats test";
	}
	ScopedFakeCommon common;
	LightGridFormatsScenario(common.fake, std::strcmp(value, "nobptc") == 0);
}

TEST(LightGridFormatsDisplay, EachChunkGetsTheTextureFormatTheContextSamples) {
	if (std::getenv(lightGridFormatsVariable) != nullptr) {
		GTEST_SKIP();
	}
	displaytest::RunChildTest(lightGridFormatsVariable, "stock", "LightGridFormatsDisplayChild.Run");
	displaytest::RunChildTest(lightGridFormatsVariable, "nobptc", "LightGridFormatsDisplayChild.Run",
	                          "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_compression_bptc");
}

} // namespace VELMOR_FILE_SCOPE
