// The intrinsic images and the program sources on the real context (Mesa's llvmpipe): every image
// and cube face read back with glGetTexImage against the NumPy transcription, the built-in
// "_retained/modelResolve" sources compiled and linked with plain GL calls, and an ARB vertex program
// with its MD5R variant loaded from glprogs/. The scenario runs in a child, so its context and
// images live for it alone.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "platform/RenderWindowServices.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/GlslSource.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "display/DisplayChild.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A parent test re-runs this binary with the variable below set, and the child test it names then
// carries out the scenario on one small device. The scenario brings the device up, runs three
// independent checks in turn, then purges the shared images before the context goes. The image
// check builds a registry of its own and compares GL bytes as hex text with the script's output.
// The program checks work through raw GL names and through the global file system pointer, which
// is swapped for a fake one and put back.
const char scenarioVariable[] = "VELMOR_INTRINSIC_IMAGE_SCENARIO";

// Two lowercase digits for each byte, high nibble first, so 0xAF becomes "af". The result is
// compared as text, so the case has to match the oracle's.
std::string Hex(const std::vector<uint8_t> &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (uint8_t b : bytes) {
		out += digits[b >> 4];
		out += digits[b & 15];
	}
	return out;
}

// The oracle's RGBA bytes in the image's stored layout: the alpha notch keeps alpha, the
// no-falloff image its intensity.
std::string Stored(const std::string &name, const std::string &hex) {
	const std::map<std::string, int> channel = {{"_alphaNotch", 3}, {"_noFalloff", 0}};
	const auto found = channel.find(name);
	if (found == channel.end()) {
		return hex;
	}
	std::string out;
	// One RGBA texel is 8 hex digits, so the channel's offset is twice its index: of "11223344",
	// channel 3 starts at digit 6 and keeps "44", channel 0 keeps "11".
	for (size_t i = static_cast<size_t>(found->second) * 2; i + 1 < hex.size(); i += 8) {
		out += hex.substr(i, 2);
	}
	return out;
}

void IntrinsicImagesReadBack() {
	const CommandResult oracle =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/images/intrinsic_oracle.py", {});
	ASSERT_EQ(oracle.status, 0);
	tr.ambientLightVector = kaVec4(0.5f, 0.115f, 0.8925f, 1.0f);
	kaImageManager registry;
	registry.Init();
	// The first pass checks the images as Init left them, the second as their generators rebuilt
	// them after the purge. Both parse the same oracle output.
	for (int pass = 0; pass < 2; pass++) {
		std::istringstream in(oracle.out);
		std::string name, hex;
		int face = 0, width = 0, height = 0, checked = 0;
		while (in >> name >> face >> width >> height >> hex) {
			SCOPED_TRACE(name + " face " + std::to_string(face) + " pass " + std::to_string(pass));
			const kaImage *image = registry.GetImage(name.c_str());
			ASSERT_NE(image, nullptr);
			ASSERT_TRUE(image->IsLoaded());
			std::vector<uint8_t> bytes;
			ASSERT_TRUE(R_ImageStorage().ReadLevel(*image, 0, face, bytes));
			// A plain comparison inside EXPECT_TRUE keeps a mismatch from printing both long hex
			// strings.
			EXPECT_TRUE(Hex(bytes) == Stored(name, hex)) << "GL bytes differ from the NumPy transcription";
			checked++;
		}
		// The read loop ends quietly at the first record it can't parse, so the count is what
		// catches short or empty oracle output.
		EXPECT_EQ(checked, 32);
		// As after a device restart: the textures go, and each image's next load regenerates it.
		registry.PurgeAllImages();
		for (kaImage *image : registry.images) {
			EXPECT_FALSE(image->IsLoaded());
			if (image->generatorFunction != nullptr) {
				image->ActuallyLoadImage();
			}
		}
	}
	// The targets' first storage.
	std::vector<uint8_t> bytes;
	// The second pass also ends with a purge and a reload, so this storage is freshly made.
	ASSERT_TRUE(R_ImageStorage().ReadLevel(*registry.currentRenderImage, 0, 0, bytes));
	EXPECT_EQ(bytes, std::vector<uint8_t>(2048, 0));
	EXPECT_EQ(registry.currentDepthImage->opts.format, FMT_DEPTH);
	EXPECT_TRUE(registry.currentDepthImage->IsLoaded());
	registry.PurgeAllImages();
	registry.Shutdown();
}

// Returns the shader without looking at its compile status; the caller checks that and deletes the
// shader.
GLuint Compile(GLenum type, const kaStr &text) {
	const GLuint shader = glCreateShader(type);
	const char *source = text.c_str();
	const GLint length = text.Length();
	glShaderSource(shader, 1, &source, &length);
	glCompileShader(shader);
	return shader;
}

void BuiltInSourcesCompileAndLink() {
	// GLEW entry points are function pointers, null when the context doesn't provide them.
	ASSERT_NE(glCreateShader, nullptr);
	kaStr vertexPath, fragmentPath, vertexText, fragmentText;
	int vertexLength = 0, fragmentLength = 0;
	bool found = false;
	ASSERT_TRUE(R_FindGLSLSourcePair("_retained/modelResolve", vertexPath, fragmentPath, vertexText, fragmentText,
	                                 &vertexLength, &fragmentLength, &found));
	// The lengths pin the built-in texts, so an edit to either source has to change its number
	// here.
	EXPECT_EQ(vertexLength, 123);
	EXPECT_EQ(fragmentLength, 305);
	const GLuint vertex = Compile(GL_VERTEX_SHADER, vertexText);
	const GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragmentText);
	GLint status = 0;
	glGetShaderiv(vertex, GL_COMPILE_STATUS, &status);
	EXPECT_EQ(status, 1);
	glGetShaderiv(fragment, GL_COMPILE_STATUS, &status);
	EXPECT_EQ(status, 1);
	const GLuint program = glCreateProgram();
	glAttachShader(program, vertex);
	glAttachShader(program, fragment);
	glLinkProgram(program);
	glGetProgramiv(program, GL_LINK_STATUS, &status);
	EXPECT_EQ(status, 1);
	glDeleteProgram(program);
	glDeleteShader(vertex);
	glDeleteShader(fragment);
}

void ARBProgramsLoadFromGlprogs() {
	// The only ASSERT comes before the file system is swapped; the later checks are EXPECTs, so a
	// failure still reaches the lines that restore it.
	ASSERT_TRUE(glConfig.hasVertexPrograms);
	const char *program = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
	FakeFileSystem fs;
	fs.AddFile("glprogs/foo.vp", program);
	fs.AddFile("glprogs/md5rfoo.vp", program);
	fs.AddFile("glprogs/bar.vp", program);
	kaFileSystem *saved = fileSystem;
	fileSystem = &fs;
	R_ResetARBProgramTableForTest();
	const int md5r = R_FindMD5RVertexProgramForStageProgram("foo.vp");
	EXPECT_NE(md5r, 0);
	EXPECT_TRUE(R_IsARBProgramValid(ARB_VERTEX_PROGRAM_TARGET, md5r));
	// The same program is found under another letter case and extension.
	EXPECT_EQ(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "MD5RFOO.vfp"), static_cast<uint32_t>(md5r));
	EXPECT_NE(R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "foo.vp"), 0u);
	// There is no md5rbar.vp, so the lookup gives 0.
	EXPECT_EQ(R_FindMD5RVertexProgramForStageProgram("bar.vp"), 0);
	fs.AddFile("glprogs/broken.vp", "!!ARBvp1.0\nNOT AN INSTRUCTION;\nEND\n");
	const uint32_t broken = R_FindARBProgram(ARB_VERTEX_PROGRAM_TARGET, "broken.vp");
	EXPECT_FALSE(R_IsARBProgramValid(ARB_VERTEX_PROGRAM_TARGET, broken));
	R_ResetARBProgramTableForTest();
	fileSystem = saved;
	// The rejected program text raises a GL error, and glGetError hands back one flag per call, so
	// it is called until none is left.
	while (glGetError() != GL_NO_ERROR) {
	}
}

void Scenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(R_ImageStorageUsesGL());
	// A failed ASSERT returns only from the helper it is in, so the following checks and the
	// teardown still run.
	IntrinsicImagesReadBack();
	BuiltInSourcesCompileAndLink();
	ARBProgramsLoadFromGlprogs();
	globalImages->PurgeAllImages();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(IntrinsicImageDisplayChild, Run) {
	if (std::getenv(scenarioVariable) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the intrinsic image test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario();
}

TEST(DeviceBringUp, IntrinsicImagesAndProgramSourcesOnTheRealContext) {
	// The last argument has to match the suite and test name of the child above.
	displaytest::RunChildTest(scenarioVariable, "1", "IntrinsicImageDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
