// The console's character set in the real velmor-client under an Xvfb of its own: asked for before
// the context exists, it gets its content once the device is up; "screenshot image" writes what the
// loader stored; and a second start reads the generated cache the first one wrote.

#include <filesystem>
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

const std::string imageClientPath = appsPath + "/velmor-client";
const char fontName[] = "fonts/english/bigchars";

// Runs the client until its first frame, types the commands and quits; returns its output lines
// (the driver's "out:" prefix removed) and the driver's own lines after them.
std::string RunClient(const ScopedTempDir &dir, const std::string &environment, const std::string &commands,
                      const std::string &args) {
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " " + environment + " CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) +
	    " timeout 900 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") +
	    " /usr/bin/python3 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " commands 'rendererMetrics summary' " + ShellQuote(imageClientPath) + " +set fs_basepath " + ShellQuote(demoPath) +
	    " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set r_rendererMetrics 1 " +
	    args + " 2>&1");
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

std::vector<std::string> FilesBelow(const std::string &root) {
	std::vector<std::string> files;
	std::error_code error;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(root, error)) {
		if (entry.is_regular_file()) {
			files.push_back(std::filesystem::relative(entry.path(), root).string());
		}
	}
	return files;
}

// Without S3TC on the context a font stays RGBA8, which is what the image form of "screenshot"
// reads back. Mesa's extension override takes the compression extensions away.
TEST(ClientImageProcessTest, TheConsoleFontLoadsAndItsImageIsWrittenAsTheLoaderStoredIt) {
	ScopedTempDir dir("client-font");
	const std::string out =
	    RunClient(dir,
	              "MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc -GL_EXT_texture_compression_dxt1 "
	              "-GL_ANGLE_texture_compression_dxt5'",
	              "screenshot image fonts/english/bigchars screenshots/font.tga\n", "");
	EXPECT_NE(out.find("X..GL_EXT_texture_compression_s3tc not found\n"), std::string::npos) << out;
	EXPECT_EQ(out.find(std::string("Couldn't load image: ") + fontName), std::string::npos) << out;
	ASSERT_NE(out.find("Wrote screenshots/font.tga (image fonts/english/bigchars, 256x256 RGBA8)\n"), std::string::npos)
	    << out;
	EXPECT_NE(out.find("exit: 0"), std::string::npos) << out;
	const std::string written = dir.Path() + "/save/basevlq/screenshots/font.tga";
	ASSERT_TRUE(std::filesystem::exists(written)) << out;
	// The writer stores the rows bottom first; a font's colour kind puts its alpha into green.
	const std::vector<std::string> compared = PythonLines(R"(
import sys
import numpy as np
from PIL import Image
source = np.array(Image.open(sys.argv[1]).convert("RGBA"))
font = source[::-1].copy()
font[..., 1] = font[..., 3]
shot = Image.open(sys.argv[2])
print(shot.format, shot.mode, shot.size[0], shot.size[1])
print("equal" if np.array_equal(np.array(shot.convert("RGBA")), font) else "differ")
)",
	                                                      {std::string(VELMOR_SOURCE_DIR) +
	                                                           "/demo/basevlq/pak0/fonts/english/bigchars.tga",
	                                                       written});
	EXPECT_EQ(compared, (std::vector<std::string>{"TGA RGBA 256 256", "equal"}));
}

// The first start writes the font's entry into the cache folder under the store's digest name; the
// second start, with the same folder, takes it from there.
TEST(ClientImageProcessTest, ASecondStartReadsTheFontFromTheGeneratedCache) {
	ScopedTempDir dir("client-font-cache");
	const std::string cache = dir.Path() + "/generated-cache";
	const std::string args = "+set fs_cachepath " + ShellQuote(cache) +
	                         " +set image_writeGeneratedImages 1 +set image_showGeneratedImageWrites 1";
	const std::string first = RunClient(dir, "", "", args);
	EXPECT_NE(first.find("exit: 0"), std::string::npos) << first;
	std::vector<std::string> entries;
	for (const std::string &file : FilesBelow(cache)) {
		if (file.rfind("basevlq/generated/images/", 0) == 0) {
			const std::string stem = std::filesystem::path(file).stem().string();
			EXPECT_EQ(stem.size(), 64u) << file;
			EXPECT_EQ(stem.find_first_not_of("0123456789abcdef"), std::string::npos) << file;
			entries.push_back(file);
		}
	}
	EXPECT_FALSE(entries.empty()) << first;
	// Nothing lands in the save folder's cache while a cache folder is set.
	EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/save/basevlq/generated/images"));

	const std::string second = RunClient(dir, "", "", args);
	EXPECT_NE(second.find("generated cache hit fonts/english/bigchars#__0400\n"), std::string::npos) << second;
	EXPECT_EQ(second.find("generated cache MISS fonts/english/bigchars"), std::string::npos) << second;
	EXPECT_EQ(second.find(std::string("Couldn't load image: ") + fontName), std::string::npos) << second;
	EXPECT_NE(second.find("exit: 0"), std::string::npos) << second;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
