// The consumed image policy with the device up (Mesa's llvmpipe): a load decoded from its TGA
// source is accepted but gives no portable content; the load from the warm generated image cache
// gives content of source 2, and a DDS replacement content of source 1, each rebuilt byte for byte
// as the texture the context holds. The scenario runs in a child, so its context is its own.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cache/LevelLoadCache.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystemLocal.h"
#include "platform/RenderWindowServices.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/ImageTestFiles.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "display/DisplayChild.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks that the bytes R_ReconstructImageContent builds from an image's portable content equal
// what GL reads back from the loaded texture. The parent test starts the child test with this
// environment variable set; the child skips without it and otherwise runs Scenario. Scenario
// brings up a hidden window, points the global file system at a temporary directory and loads
// three images in a fixed order, because the first load of the wall leaves the generated cache
// that the second one reads.
const char consumedScenarioVariable[] = "VELMOR_CONSUMED_IMAGE_SCENARIO";

// Every level of the texture as the context holds it: RGBA8 texels or the compressed blocks.
std::vector<std::vector<uint8_t>> TextureLevels(const kaImage &image, bool compressed) {
	std::vector<std::vector<uint8_t>> levels;
	// The queries below read the bound texture, so the image must still be loaded, not purged,
	// when this is called.
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
	for (int level = 0; level < image.opts.numLevels; level++) {
		GLint w = 0, h = 0, size = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
		std::vector<uint8_t> bytes;
		if (compressed) {
			// The context is asked for the size because blocks round up: a 2 by 2 DXT1 level still
			// takes a whole 8-byte block.
			glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
			bytes.resize(static_cast<size_t>(size));
			glGetCompressedTexImage(GL_TEXTURE_2D, level, bytes.data());
		} else {
			bytes.resize(static_cast<size_t>(w) * h * 4);
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
		}
		levels.push_back(bytes);
	}
	return levels;
}

// The flag picks both the expected source and the way the texture is read back. A failed ASSERT
// leaves only this function, so Scenario still goes on to purge the image.
void ExpectRebuiltAsHeld(const kaImage &image, bool compressed) {
	imagePortableContent_t content;
	ASSERT_TRUE(image.GetPortableContent(content)) << image.GetName();
	EXPECT_EQ(content.source, compressed ? 1u : 2u);
	kaBinaryImage rebuilt;
	ASSERT_TRUE(R_ReconstructImageContent(content, rebuilt));
	const std::vector<std::vector<uint8_t>> held = TextureLevels(image, compressed);
	ASSERT_EQ(rebuilt.levelRecords.size(), held.size());
	for (const binaryImageLevel_t &level : rebuilt.levelRecords) {
		// Comparing vectors checks the length as well as the bytes, and the record's own level
		// number picks the held level, so the order of the records does not matter.
		EXPECT_EQ(std::vector<uint8_t>(level.data, level.data + level.dataSize), held[static_cast<size_t>(level.level)])
		    << image.GetName() << " level " << level.level;
	}
}

void Scenario() {
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarInteger("r_windowWidth", 64);
	cvarSystem->SetCVarInteger("r_windowHeight", 48);
	cvarSystem->SetCVarBool("r_hiddenWindow", true);
	// Kept until the end, where the video system is released only if it was retained here.
	const bool videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
	char error[256] = {};
	ASSERT_TRUE(R_InitRendererDevice(false, false, error, sizeof(error))) << error;
	ASSERT_TRUE(R_ImageStorageUsesGL());
	ASSERT_TRUE(glConfig.hasDxtCompression);
	EXPECT_TRUE(R_CompleteConsumedImageUploads());

	ScopedTempDir tmp("consumed-display");
	const std::string save = tmp.Path() + "/save";
	std::filesystem::create_directories(save + "/base");
	// The save path and the search node below name the same directory, so a generated image
	// written by one load can be found by the next.
	kaFileSystemLocal::fs_savepath.SetString(save.c_str());
	kaFileSystemLocal fsl;
	searchNode_t *node = new searchNode_t;
	node->dir = new directory_t;
	node->dir->path = save.c_str();
	node->dir->gameDir = "base";
	fsl.AppendSearchNode(node);
	fsl.SetActiveGameDir("base");
	fsl.levelLoadCache = new kaLevelLoadCacheManager(&fsl);
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fsl;
	cvarSystem->SetCVarBool("image_writeGeneratedImages", true);
	// Without compression the wall is held as RGBA8, the form in which its levels are read back.
	cvarSystem->SetCVarInteger("image_useCompression", 0);
	tmp.Write("save/base/textures/consumed/wall.tga", imagetest::Tga(32, 16, imagetest::Pattern(32, 16, 200)));
	// There is no TGA for the rock, so its load can only succeed through this replacement.
	tmp.Write("save/base/dds/textures/consumed/rock.dds", imagetest::Dxt1Dds(16, 16, 3));

	{
		kaImage decoded("textures/consumed/wall");
		decoded.usage = TD_DIFFUSE;
		decoded.ActuallyLoadImage();
		ASSERT_TRUE(decoded.IsLoaded());
		EXPECT_EQ(decoded.consumedPolicy.outcome, IMAGE_CONSUMED_ACCEPTED);
		EXPECT_TRUE(decoded.consumedPolicy.source == ICS_DECODED || decoded.consumedPolicy.source == ICS_DECODED_CUBE);
		imagePortableContent_t content;
		EXPECT_FALSE(decoded.GetPortableContent(content));
		decoded.PurgeImage();
	}
	{
		kaImage cached("textures/consumed/wall");
		cached.usage = TD_DIFFUSE;
		cached.ActuallyLoadImage();
		// Stops here unless the cache was hit, since the checks below would otherwise judge a
		// decoded load.
		ASSERT_TRUE(cached.loadedFromGeneratedCache);
		EXPECT_EQ(cached.consumedPolicy.outcome, IMAGE_CONSUMED_ACCEPTED);
		ExpectRebuiltAsHeld(cached, false);
		// A purge on the renderer thread drops the observation itself, not only its use.
		cached.PurgeImage();
		EXPECT_EQ(cached.consumedPolicy.outcome, 0u);
		EXPECT_EQ(cached.consumedPolicy.instance, 0u);
	}
	{
		kaImage rock("textures/consumed/rock");
		rock.usage = TD_DIFFUSE;
		rock.ActuallyLoadImage();
		ASSERT_TRUE(rock.IsLoaded());
		EXPECT_EQ(rock.consumedPolicy.source, static_cast<uint32_t>(ICS_DDS));
		EXPECT_EQ(rock.consumedPolicy.outcome, IMAGE_CONSUMED_ACCEPTED);
		ExpectRebuiltAsHeld(rock, true);
		rock.PurgeImage();
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	// The file system is a local object, so the global pointer must be put back before this
	// function returns.
	fileSystem = savedFileSystem;
	// Textures are purged while the context that holds them still exists.
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	// The same call returned true while the device was up.
	EXPECT_FALSE(R_CompleteConsumedImageUploads());
	if (videoHeld) {
		Sys_GetRenderWindowServices()->ReleaseVideoSystem();
	}
	SDL_Quit();
}

} // namespace

TEST(DeviceBringUpConsumedImageChild, Run) {
	if (std::getenv(consumedScenarioVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the consumed image test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario();
}

// The last argument has to match the suite and name of the child test above. The child looks only
// at whether the variable is set, not at its value.
TEST(DeviceBringUp, LoadsOnTheRealContextGiveContentThatRebuildsTheHeldTexture) {
	displaytest::RunChildTest(consumedScenarioVariable, "1", "DeviceBringUpConsumedImageChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
