// The real velmor-client saving a game on the demo map under an Xvfb of its own: a named save writes
// its preview through the session's crop-and-capture path, a checkpoint through the back end's
// readback of the presented frame; both read back by Pillow.

#include <filesystem>
#include <fstream>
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

// Finds the one file of that name below root; empty when there is none.
std::string FindBelow(const std::string &root, const std::string &name) {
	std::error_code error;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(root, error)) {
		if (entry.path().filename() == name) {
			return entry.path().string();
		}
	}
	return "";
}

// The capture reads the back buffer as the last swap left it, which llvmpipe keeps: the player's view
// of the frames before the save, which covers the cleared magenta.
TEST(ClientSavePreviewProcessTest, ASaveOnTheDemoMapWritesAnOpaquePreviewOfThePlayersView) {
	ScopedTempDir dir("client-save");
	const std::string clientPath = appsPath + "/velmor-client";
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_save_probe.py") +
	    " 'msec to load' 'saveGame probe' \"Saved 'probe'\" " + ShellQuote(clientPath) + " +set fs_basepath " +
	    ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set r_clear '1 0 1' +map demo 2>&1");
	ASSERT_NE(run.out.find("out:Saved 'probe'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	const std::string preview = FindBelow(dir.Path() + "/save", "probe.tga");
	ASSERT_FALSE(preview.empty()) << run.out;
	const std::vector<std::string> lines = PythonLines(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.mode, im.size[0], im.size[1])
pixels = list(im.convert("RGBA").getdata())
print(sum(1 for p in pixels if p[3] != 255), sum(1 for p in pixels if p[:3] == (255, 0, 255)))
)",
	                                                   {preview});
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "TGA RGBA 320 240");
	// Every pixel opaque; a crack between two walls may let a pixel of magenta through.
	const size_t space = lines[1].find(' ');
	ASSERT_NE(space, std::string::npos) << lines[1];
	EXPECT_EQ(lines[1].substr(0, space), "0");
	EXPECT_LT(std::stoi(lines[1].substr(space + 1)), 320 * 240 / 100) << lines[1];
}

// A checkpoint's preview is read back from the presented frame a few frames after the request; the
// window dumped once the save is done shows the same lit room when nothing in it moves (the player
// included), so the pool is given drops of no height (a loose file over the packs) and of the hall's
// effects only the still markers play, not the fountain's. The preview must be that window
// resampled the way the render system crops and filters, opaque everywhere.
TEST(ClientSavePreviewProcessTest, ACheckpointOnTheLitRoomPreviewsTheWindowResampled) {
	ScopedTempDir dir("client-save-lit");
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	std::filesystem::create_directories(base + "/basevlq/models/demo");
	std::ofstream(base + "/basevlq/models/demo/pool.liquid")
	    << "verts_x 16\nverts_y 16\nsize_x 256\nsize_y 256\nliquid_type 2\nupdate_rate 30\nseed 7\n"
	       "drop_height 0\nshader \"models/demo/water\"\n";
	const std::string dump = dir.Path() + "/window.xwd";
	const std::string clientPath = appsPath + "/velmor-client";
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SAVE_XWD=" + ShellQuote(dump) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_save_probe.py") +
	    " 'msec to load' 'saveGame checkPoint' \"Saved 'Checkpoint0'\" " + ShellQuote(clientPath) +
	    " +set fs_basepath " + ShellQuote(base) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    // The map's first second fades in: a preview taken during it would not be the later window.
	    // Without gravity the player stays where the map starts it rather than dropping to the
	    // floor while the checkpoint is taken.
	    " +set com_wipeSeconds 0 +set g_gravity 0 +set vuz_singleEffect demo_markers +map demo 2>&1");
	ASSERT_NE(run.out.find("out:Saved 'Checkpoint0'"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	ASSERT_EQ(run.out.find("window: none"), std::string::npos) << run.out;
	const std::string preview = FindBelow(dir.Path() + "/save", "Checkpoint0.tga");
	ASSERT_FALSE(preview.empty()) << run.out;
	const CommandResult compared =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/save_preview_compare.py", {dump, preview});
	ASSERT_EQ(compared.status, 0) << compared.out;
	const std::vector<std::string> lines = SplitLines(compared.out);
	ASSERT_EQ(lines.size(), 5u);
	EXPECT_EQ(lines[0], "preview TGA RGBA 320 240");
	EXPECT_EQ(lines[1], "window 640 480");
	EXPECT_EQ(lines[2], "alpha-not-opaque 0");
	ASSERT_EQ(lines[3].rfind("max-diff ", 0), 0u) << lines[3];
	EXPECT_LE(std::stoi(lines[3].substr(9)), 2) << lines[3];
	// A frame of one colour would match a blank window: the room's walls, floor and lights give thousands.
	ASSERT_EQ(lines[4].rfind("distinct ", 0), 0u) << lines[4];
	EXPECT_GT(std::stoi(lines[4].substr(9)), 1000) << lines[4];
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
