// The real dedicated server exports its packed models with "exportMD5R" and "exportCmpMD5R" under
// its save path after the world's companion: the text is md5r_writer.py's, the pre-tokenised
// companions follow the command, and the next run loads what was written.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace {

using namespace dedProcess;

const std::string demoModelSources = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/models/demo/";

class DedExportProcessTest : public ::testing::Test {
protected:
	ScopedTempDir tmp{"dedexport"};
	std::string Exported(const char *name) const { return tmp.Path() + "/basevlq/models/demo/" + name; }
};

TEST_F(DedExportProcessTest, ExportedModelsAreTheWritersTextAndLoadInEitherForm) {
	const CommandResult text = RunServer(tmp.Path(), "+spawnServer demo +exportMD5R +quit");
	ASSERT_TRUE(ExitedWith(text, 0)) << text.out;
	// The world's companion first, then the models, then the count.
	ExpectInOrder(text.out, {"writing maps/demo.MD5RProc\n",
	                         "kaRenderWorldLocal::WriteMD5R: wrote interim MD5RProc companion 'maps/demo.MD5RProc' "
	                         "for world 'maps/demo'\n",
	                         "moRenderModelMD5R::WriteAll: wrote 2 MD5R model(s)\n"});
	EXPECT_EQ(Count(text.out, "writing models/demo/crate_packed.md5r\n"), 1u) << text.out;
	EXPECT_EQ(Count(text.out, "writing models/demo/figure_packed.md5r\n"), 1u) << text.out;
	EXPECT_EQ(text.out.find("WriteAll: skipped"), std::string::npos) << text.out;

	const std::string want = tmp.Path() + "/want";
	std::filesystem::create_directories(want);
	const CommandResult oracle =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/md5r_writer.py",
	                  {"model", want, demoModelSources + "crate_packed.md5r", demoModelSources + "figure_packed.md5r"});
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	for (const char *name : {"crate_packed.md5r", "figure_packed.md5r"}) {
		SCOPED_TRACE(name);
		EXPECT_EQ(ReadFileBytes(Exported(name)), ReadFileBytes(want + "/" + name));
		EXPECT_FALSE(std::filesystem::exists(Exported(name) + "c"));
	}

	const CommandResult compiled = RunServer(tmp.Path(), "+spawnServer demo +exportCmpMD5R +quit");
	ASSERT_TRUE(ExitedWith(compiled, 0)) << compiled.out;
	EXPECT_NE(compiled.out.find("moRenderModelMD5R::WriteAll: wrote 2 MD5R model(s) and refreshed binary "
	                            "companions\n"),
	          std::string::npos)
	    << compiled.out;
	for (const char *name : {"crate_packed.md5r", "figure_packed.md5r"}) {
		EXPECT_TRUE(std::filesystem::exists(Exported(name) + "c")) << name;
	}

	// The archive holds no pre-tokenised forms: these load from the ones just written.
	const CommandResult binary =
	    RunServer(tmp.Path(), "+set com_binaryRead 1 +spawnServer demo +listModels +exportMD5R +quit");
	ASSERT_TRUE(ExitedWith(binary, 0)) << binary.out;
	EXPECT_EQ(Count(binary.out, " models/demo/crate_packed.md5r(MD5R)\n"), 1u) << binary.out;
	EXPECT_EQ(Count(binary.out, " models/demo/figure_packed.md5r(MD5R)\n"), 1u) << binary.out;
	EXPECT_EQ(binary.out.find("md5rc not found"), std::string::npos) << binary.out;
	EXPECT_NE(binary.out.find("Dedicated map ready: demo\n"), std::string::npos) << binary.out;
	// The text export that followed removed the companions it would otherwise be read from, and is
	// the export of the models as written before (a joint's rotation moves in its last digit each
	// time it goes through its matrix, so the figure shows which file was read).
	const std::string again = tmp.Path() + "/again";
	std::filesystem::create_directories(again);
	const std::string first = tmp.Path() + "/first";
	std::filesystem::create_directories(first);
	for (const char *name : {"crate_packed.md5r", "figure_packed.md5r"}) {
		std::filesystem::copy_file(want + "/" + name, first + "/" + name);
	}
	const CommandResult second = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/md5r_writer.py",
	                                           {"model", again, first + "/crate_packed.md5r", first + "/figure_packed.md5r"});
	ASSERT_EQ(second.status, 0) << second.out;
	for (const char *name : {"crate_packed.md5r", "figure_packed.md5r"}) {
		EXPECT_FALSE(std::filesystem::exists(Exported(name) + "c")) << name;
		EXPECT_EQ(ReadFileBytes(Exported(name)), ReadFileBytes(again + "/" + name)) << name;
	}
}

} // namespace
