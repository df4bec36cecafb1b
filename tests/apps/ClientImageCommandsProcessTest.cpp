// The image console commands and the reduction reload in the real programs: velmor-client under an
// Xvfb of its own on the demo map, and velmor-ded, which holds no texture storage.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string clientPath = appsPath + "/velmor-client";
// Without S3TC on the context diffuse textures stay RGBA8, which "screenshot image" reads back after
// checking the GPU level's size against the image's (glGetTexLevelParameteriv).
const std::string noS3tc = "MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc "
                           "-GL_EXT_texture_compression_dxt1 -GL_ANGLE_texture_compression_dxt5'";

// The client's own output lines (the driver's "out:" prefix removed), then the driver's lines.
std::string RunClient(const ScopedTempDir &dir, const std::string &environment, const std::string &commands) {
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " " + environment + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) +
	    " timeout 600 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") +
	    " /usr/bin/python3 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " commands 'rendererMetrics summary' " + ShellQuote(clientPath) + " +set fs_basepath " + ShellQuote(demoPath) +
	    " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set r_rendererMetrics 1 2>&1");
	std::string out;
	std::string driver;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			out += line.substr(4) + "\n";
		} else {
			driver += line + "\n";
		}
	}
	return out + "--- driver ---\n" + driver;
}

std::string Wrote(const std::string &image, const std::string &file, int side, const char *format = "RGBA8") {
	return "Wrote screenshots/" + file + ".tga (image " + image + ", " + std::to_string(side) + "x" +
	       std::to_string(side) + " " + format + ")\n";
}

// "image_picmip 1" halves the world's diffuse textures on the GPU over a few frames and leaves light,
// bump and font images alone; a sampler change updates the samplers; a renderer restart brings
// every texture back with the same bytes.
TEST(ClientImageCommandsProcessTest, APicmipChangeReloadsTheWorldTexturesAndARestartKeepsThem) {
	ScopedTempDir dir("client-picmip");
	std::string commands = "map demo\nscreenshot image textures/demo/floor_d screenshots/floor0.tga\nimage_picmip 1\n";
	for (int i = 0; i < 6; i++) {
		commands += "echo frame\n";
	}
	commands += "screenshot image textures/demo/floor_d screenshots/floor1.tga\n"
	            "screenshot image textures/demo/arch_d screenshots/arch1.tga\n"
	            "screenshot image textures/demo/floor_n screenshots/bump1.tga\n"
	            "screenshot image lights/round screenshots/light1.tga\n"
	            "screenshot image fonts/english/bigchars screenshots/font1.tga\n"
	            "image_anisotropy 4\necho frame\necho frame\n"
	            "vid_restart\necho frame\necho frame\n"
	            "screenshot image textures/demo/floor_d screenshots/floor2.tga\n"
	            "screenshot image fonts/english/bigchars screenshots/font2.tga\n";
	const std::string out = RunClient(dir, noS3tc, commands);
	ASSERT_NE(out.find(Wrote("textures/demo/floor_d", "floor0", 128)), std::string::npos) << out;
	std::smatch m;
	ASSERT_TRUE(std::regex_search(out, m, std::regex("\nTexture reduction changed: ([0-9]+) textures to reload, ([0-9]+) "
	                                                 "unaffected\n")))
		<< out;
	const int queued = std::stoi(m[1].str());
	EXPECT_GE(queued, 2); // floor_d and arch_d at least
	EXPECT_GE(std::stoi(m[2].str()), 3);
	ASSERT_TRUE(std::regex_search(out, m, std::regex("\nTexture reduction applied: reloaded ([0-9]+) textures over "
	                                                 "([0-9]+) frames in [0-9]+ ms \\([0-9]+ ms of loading, at most "
	                                                 "[0-9]+\\.[0-9] ms in one frame\\), ([0-9]+) already current, "
	                                                 "([0-9]+) unaffected\n")))
		<< out;
	EXPECT_EQ(std::stoi(m[1].str()) + std::stoi(m[3].str()), queued);
	EXPECT_TRUE(std::regex_search(out, std::regex("\nTexture reduction workers: [0-9]+ of [0-9]+ textures deferred, "
	                                              "[0-9]+ decoded by a worker, [0-9]+ published from it, [0-9]+ ms of "
	                                              "worker decoding \\(longest [0-9]+\\.[0-9] ms\\)\n")))
		<< out;
	// The reduced textures on the GPU, and those picmip leaves at their size.
	EXPECT_NE(out.find(Wrote("textures/demo/floor_d", "floor1", 64)), std::string::npos) << out;
	EXPECT_NE(out.find(Wrote("textures/demo/arch_d", "arch1", 128)), std::string::npos) << out;
	EXPECT_NE(out.find(Wrote("textures/demo/floor_n", "bump1", 128)), std::string::npos) << out;
	EXPECT_NE(out.find(Wrote("lights/round", "light1", 64)), std::string::npos) << out;
	EXPECT_NE(out.find(Wrote("fonts/english/bigchars", "font1", 256)), std::string::npos) << out;
	EXPECT_NE(out.find("Texture sampling changed, updating samplers...\n"), std::string::npos) << out;
	// After the restart: every texture again, with the same bytes.
	EXPECT_NE(out.find(Wrote("textures/demo/floor_d", "floor2", 64)), std::string::npos) << out;
	EXPECT_NE(out.find(Wrote("fonts/english/bigchars", "font2", 256)), std::string::npos) << out;
	const std::string shots = dir.Path() + "/save/basevlq/screenshots/";
	const std::vector<std::string> same = PythonLines(R"(
import sys
print(open(sys.argv[1], "rb").read() == open(sys.argv[2], "rb").read(), open(sys.argv[3], "rb").read() == open(sys.argv[4], "rb").read())
)",
	                                                  {shots + "floor1.tga", shots + "floor2.tga", shots + "font1.tga",
	                                                   shots + "font2.tga"});
	EXPECT_EQ(same, std::vector<std::string>{"True True"});
	EXPECT_NE(out.find("exit: 0"), std::string::npos) << out;
}

// llvmpipe samples S3TC but holds no DXT1 volume; every other case round-trips bit for bit. The
// listing prints a line per loaded image between its header lines.
TEST(ClientImageCommandsProcessTest, TestLayeredImagesPassesEveryCaseTheRendererCanHold) {
	ScopedTempDir dir("client-layered");
	const std::string out = RunClient(dir, "", "testLayeredImages\nlistImages sorted\nlistImages x\n");
	EXPECT_NE(out.find("testLayeredImages: volume DXT1 8x8x4, 2 levels: skipped, this renderer holds no such volume\n"),
	          std::string::npos)
		<< out;
	EXPECT_NE(out.find("testLayeredImages: array DXT1 8x8, 3 layers, 2 levels: 2 of 2 levels identical bit for bit, "
	                   "passed\n"),
	          std::string::npos)
		<< out;
	EXPECT_NE(out.find("testLayeredImages: 6 of 6 cases passed\n"), std::string::npos) << out;
	std::smatch m;
	ASSERT_TRUE(std::regex_search(out, m, std::regex("\n ([0-9]+) images \\(([0-9]+) total\\)\n"))) << out;
	EXPECT_GT(std::stoi(m[1].str()), 10);
	EXPECT_GE(std::stoi(m[2].str()), std::stoi(m[1].str()));
	EXPECT_NE(out.find("usage: listImages [ sorted | namesort | uncompressed | unloaded | duplicated | oversized ]\n"),
	          std::string::npos);
	EXPECT_NE(out.find("exit: 0"), std::string::npos) << out;
}

// The server has no texture storage: the DXT1 cases are skipped and the rest cannot be allocated.
TEST(DedImageCommandsProcessTest, TestLayeredImagesFindsNoStorageInTheServer) {
	ScopedTempDir tmp{"ded-layered"};
	const CommandResult run = RunServer(tmp.Path(), "+testLayeredImages +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const char *name : {"volume DXT1 8x8x4, 2 levels", "array DXT1 8x8, 3 layers, 2 levels"}) {
		EXPECT_NE(run.out.find(std::string("testLayeredImages: ") + name + ": skipped, this renderer samples no S3TC\n"),
		          std::string::npos)
			<< run.out;
	}
	for (const char *name : {"volume RGBA8 8x8x8, 4 levels", "volume LUM8 6x5x3", "volume RGBA16F 4x4x4, 3 levels",
	                         "array RGBA8 8x8, 5 layers, 4 levels", "array RGBA16F 7x3, 2 layers"}) {
		EXPECT_NE(run.out.find(std::string("testLayeredImages: ") + name + ": FAILED, not allocated\n"),
		          std::string::npos)
			<< run.out;
	}
	EXPECT_NE(run.out.find("testLayeredImages: 0 of 5 cases passed, FAILED\n"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
