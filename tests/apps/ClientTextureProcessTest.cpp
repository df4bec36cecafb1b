// The real velmor-client on the demo data under an Xvfb of its own: the map's textures live in GL
// textures, and the image form of "screenshot" reads one back from its texture.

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

const std::string textureClientPath = appsPath + "/velmor-client";

// Without S3TC on the context a diffuse texture stays RGBA8, which the image form reads back;
// Mesa's extension override takes the compression extensions away.
TEST(ClientTextureProcessTest, AMapTextureIsReadBackFromItsGLTextureAsItsSourceFile) {
	ScopedTempDir dir("client-texture");
	const std::string commands = "map demo\nscreenshot image textures/demo/floor_d screenshots/floor.tga\n";
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) +
	    " MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc -GL_EXT_texture_compression_dxt1 "
	    "-GL_ANGLE_texture_compression_dxt5' CLIENT_SESSION_COMMANDS=" +
	    ShellQuote(commands) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " commands 'rendererMetrics summary' " + ShellQuote(textureClientPath) + " +set fs_basepath " +
	    ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl"
	    " +set r_rendererMetrics 1 2>&1");
	ASSERT_NE(run.out.find("Wrote screenshots/floor.tga (image textures/demo/floor_d, 128x128 RGBA8)\n"),
	          std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	const std::string written = dir.Path() + "/save/basevlq/screenshots/floor.tga";
	ASSERT_TRUE(std::filesystem::exists(written)) << run.out;
	// The writer stores the rows bottom first.
	const std::vector<std::string> compared = PythonLines(R"(
import sys
import numpy as np
from PIL import Image
source = np.array(Image.open(sys.argv[1]).convert("RGBA"))[::-1]
shot = Image.open(sys.argv[2])
print(shot.format, shot.mode, shot.size[0], shot.size[1])
print("equal" if np.array_equal(np.array(shot.convert("RGBA")), source) else "differ")
)",
	                                                      {std::string(VELMOR_SOURCE_DIR) +
	                                                           "/demo/basevlq/pak0/textures/demo/floor_d.tga",
	                                                       written});
	EXPECT_EQ(compared, (std::vector<std::string>{"TGA RGBA 128 128", "equal"}));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
