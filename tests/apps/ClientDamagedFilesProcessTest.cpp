// The real client on damaged files a mod or a cut download leaves: models cut short and the world's
// MD5RProc companion that the server exported and something cut later. The map still starts.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "SceneClient.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Each model is reported by name and drawn as the default cube; the companion is reported, the map
// loads from its compiled world and the export is written again, which is what the next start reads.
TEST(ClientDamagedFilesProcessTest, CutModelsAndACutCompanionLeaveTheMapRunning) {
	ScopedTempDir dir("clientdamaged");
	// The server exports on a save root of its own: the client's start stays a first launch.
	const std::string served = dir.Path() + "/served";
	const CommandResult exported = RunServer(served, "+spawnServer demo +exportCmpMD5R +quit");
	ASSERT_TRUE(ExitedWith(exported, 0)) << exported.out;
	const std::string text = ReadFileBytes(served + "/basevlq/maps/demo.MD5RProc");
	ASSERT_GT(text.size(), 3000u) << exported.out;
	const std::string companion = dir.Path() + "/save/basevlq/maps/demo.MD5RProc";
	WriteFile(companion, text.substr(0, 3000));

	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string models = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/models/demo/";
	const char *cut[] = {"crate.ase", "crate.md5mesh", "crate_packed.md5r", "pillar.ma"};
	for (const char *model : cut) {
		const std::string bytes = ReadFileBytes(models + model);
		ASSERT_GT(bytes.size(), 100u) << model;
		WriteFile(base + "/basevlq/models/demo/" + model, bytes.substr(0, bytes.size() / 3));
	}

	sceneClientRun_t run;
	RunSceneClient(run, dir, base, "", "", 1);
	EXPECT_EQ(run.exitCode, 0) << run.out << run.driver;
	EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("WARNING: kaRenderWorldLocal::InitFromMap: MD5RProc companion 'maps/demo.MD5RProc' is "
	                       "damaged: "),
	          std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("kaRenderWorldLocal::WriteMD5R: wrote interim MD5RProc companion 'maps/demo.MD5RProc'"),
	          std::string::npos)
	    << run.out;
	for (const char *model : cut) {
		EXPECT_NE(run.out.find(std::string("WARNING: Couldn't load model: 'models/demo/") + model + "'"),
		          std::string::npos)
		    << model << "\n" << run.out;
	}
	EXPECT_EQ(ReadFileBytes(companion).rfind("MD5RProcVersion 4\n", 0), 0u);
	EXPECT_GT(ReadFileBytes(companion).size(), 3000u);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
