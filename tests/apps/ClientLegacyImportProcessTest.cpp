// The legacy GUI tools in the real client (no map, an Xvfb of its own): both write their JSON in
// the client's own save folder, and Python reads them back to the demo's menu bytes.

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

const std::string clientPath = appsPath + "/velmor-client";

// The one file of that name below the save folder, or "" when there is none or more than one.
std::string FindBelow(const std::string &folder, const std::string &name) {
	std::string found;
	int count = 0;
	std::error_code error;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(folder, error)) {
		if (entry.path().filename() == name) {
			found = entry.path().string();
			count++;
		}
	}
	return count == 1 ? found : "";
}

TEST(ClientLegacyImportProcessTest, TheExportAndTheObservationWriteUnderTheSaveFolder) {
	ScopedTempDir dir("client-legacy-import");
	const std::string save = dir.Path() + "/save";
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	    " stdin 'UI_LEGACY_OBSERVATION_END' " + ShellQuote(clientPath) + " +set fs_basepath " + ShellQuote(demoPath) +
	    " +set fs_savepath " + ShellQuote(save) +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480"
	    " +ui_exportLegacy guis/mainmenu.gui ui-import/mainmenu.json"
	    " +ui_observeLegacy guis/mainmenu.gui Desktop ui-import/obs.json 2>&1");
	EXPECT_NE(run.out.find("UI_GUI_EXPORT_END exported "), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("UI_LEGACY_OBSERVATION_END refused ui-import/obs.json (log interval must be diagnostic-free)"),
	          std::string::npos)
		<< run.out;
	const std::string exported = FindBelow(save, "mainmenu.json");
	const std::string observed = FindBelow(save, "obs.json");
	ASSERT_FALSE(exported.empty()) << run.out;
	ASSERT_FALSE(observed.empty()) << run.out;
	EXPECT_EQ(std::filesystem::path(exported).parent_path().filename(), "ui-import");
	const std::string menu = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/mainmenu.gui";
	EXPECT_EQ(PythonLines("import json, sys\n"
	                      "menu = open(sys.argv[3], 'rb').read()\n"
	                      "e = json.loads(open(sys.argv[1], 'rb').read().decode('ascii'))\n"
	                      "o = json.loads(open(sys.argv[2], 'rb').read().decode('ascii'))\n"
	                      "print(e['source_bytes'].encode('latin-1') == menu, len(e['tokens']) > 10)\n"
	                      "print(o['source_bytes'].encode('latin-1') == menu, o['structural_complete'], o['terms'])\n",
	                      {exported, observed, menu}),
	          (std::vector<std::string>{"True True", "True False []"}));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
