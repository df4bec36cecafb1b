// Level image loads in the real programs: the server loads the demo's images with nothing to upload
// them to, and the client under an Xvfb of its own loads them onto its GL context, reports the pass
// with its profile and writes the floor's texture back as the demo's file holds it.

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

// The count line of the EndLevelLoad block, -1 without one.
int LevelImageCount(const std::string &out) {
	std::smatch m;
	const std::regex block("----- kaImageManager::EndLevelLoad -----\n(?:[^\n]*\n)*?(?:out:)? *([0-9]+) images loaded "
	                       "in +[0-9]+\\.[0-9] seconds\n(?:out:)?-{40}\n");
	return std::regex_search(out, m, block) ? std::stoi(m[1].str()) : -1;
}

TEST(ImageLevelLoadProcessTest, TheServerCountsTheDemosImagesWithoutUploadingThem) {
	ScopedTempDir tmp("ded-level-images");
	const CommandResult run = RunServer(tmp.Path(), "+set com_showLevelLoadTimes 1 +spawnServer demo +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	const int count = LevelImageCount(run.out);
	EXPECT_GT(count, 0) << run.out;
	EXPECT_NE(run.out.find("Image load profile: files=" + std::to_string(count) + " measured="), std::string::npos)
		<< run.out;
	// Nothing was uploaded: no storage, and no prefetch without a context.
	EXPECT_NE(run.out.find("storage=0.0 MiB\n"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Image prefetch:"), std::string::npos) << run.out;
}

TEST(ImageLevelLoadProcessTest, TheClientLoadsTheDemosImagesAndWritesTheFloorAsItsFileHoldsIt) {
	ScopedTempDir server("ded-level-images-count");
	const int serverCount = LevelImageCount(RunServer(server.Path(), "+spawnServer demo +quit").out);

	ScopedTempDir dir("client-level-images");
	const std::string clientPath = appsPath + "/velmor-client";
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_save_probe.py") +
	    " 'msec to load' 'screenshot image textures/demo/floor_d screenshots/floor.tga' 'Wrote screenshots/floor.tga' " +
	    ShellQuote(clientPath) + " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " +
	    ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set com_showLevelLoadTimes 1 +map demo 2>&1");
	const int count = LevelImageCount(run.out);
	EXPECT_GT(count, 0) << run.out;
	// The client also places the hall's fountain, markers and bolt, which a dedicated server does
	// not: the fountain's light and spark materials and the markers' and the bolt's particle
	// materials bring one image each; and it loads the HUD, whose health bar and its back plate,
	// ammunition box and crosshair bring four. Both precache the cursor the retained HUD's catalog
	// passes through as an image, but the client's menu loaded it before the level, so the client
	// counts one fewer.
	EXPECT_EQ(count, serverCount + 4 + 4 - 1) << run.out;
	EXPECT_NE(run.out.find("Image load profile: files=" + std::to_string(count) + " measured="), std::string::npos)
		<< run.out;
	EXPECT_NE(run.out.find("  phases: probe="), std::string::npos) << run.out;
	ASSERT_NE(run.out.find("out:Wrote screenshots/floor.tga (image textures/demo/floor_d, "), std::string::npos)
		<< run.out;
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;

	std::string written;
	std::error_code error;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.Path() + "/save", error)) {
		if (entry.path().filename() == "floor.tga") {
			written = entry.path().string();
		}
	}
	ASSERT_FALSE(written.empty()) << run.out;
	const std::string source = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/textures/demo/floor_d.tga";
	// The image form writes the readback's rows flipped, as it writes screen readbacks: the texture
	// is the file's pixels exactly, stored bottom row first.
	const char *const same = R"(
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert("RGBA")
b = Image.open(sys.argv[2]).convert("RGBA")
print(a.size == b.size, a.tobytes() == b.tobytes(), a.tobytes() == b.transpose(Image.FLIP_TOP_BOTTOM).tobytes())
)";
	EXPECT_EQ(PythonLines(same, {written, source}), (std::vector<std::string>{"True False True"}));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
