// The real dedicated server exports its packed models with "exportMD5R" and "exportCmpMD5R" under
// its save path after the world's companion: the text is md5r_writer.py's, the pre-tokenised
// companions follow the command, and the next run loads what was written.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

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

// Converted at load (the conversion cvars hold only where cheats are allowed: a server resets them
// at spawn otherwise), the crates are exported as crate_static.md5r, the terrain as
// terrain_static.md5r, and the areas in the world's
// packed companion; the next run loads both in place of their sources without converting.
TEST_F(DedExportProcessTest, ConvertedModelsAreExportedAndPreferredByTheNextRun) {
	const CommandResult converted = RunServer(tmp.Path(), "+set net_allowCheats 1 +set r_convertStaticToMD5R 1 "
	                                                      "+set r_convertProcToMD5R 1 +spawnServer demo +exportMD5R "
	                                                      "+quit");
	ASSERT_TRUE(ExitedWith(converted, 0)) << converted.out;
	ExpectInOrder(converted.out, {"kaRenderWorldLocal::WriteMD5R: wrote packed MD5RProc companion "
	                              "'maps/demo.MD5RProc' for world 'maps/demo'\n",
	                              "writing models/demo/crate_static.md5r\n",
	                              "moRenderModelMD5R::WriteAll: wrote 5 MD5R model(s)\n",
	                              "moRenderModelMD5R::WriteAll: skipped 0 purged, 0 defaulted, 3 unsupported "
	                              "model(s)\n"});
	// The area models are the companion's to write.
	for (const char *area : {"_area0", "_area1", "_area2"}) {
		EXPECT_EQ(Count(converted.out, std::string("WARNING: moRenderModelMD5R::WriteAll: skipping '") + area +
		                                   "': proc-world MD5R data must be exported through "
		                                   "kaRenderWorldLocal::WriteMD5R"),
		          1u)
		    << converted.out;
	}

	// Read back as the engine reads them, both files are what the writer would write again.
	const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/md5r_writer.py";
	const std::string want = tmp.Path() + "/want";
	std::filesystem::create_directories(want);
	const std::string crate = Exported("crate_static.md5r");
	ASSERT_TRUE(std::filesystem::exists(crate)) << converted.out;
	const CommandResult model = RunPythonFile(script, {"model", want, crate});
	ASSERT_EQ(model.status, 0) << model.out;
	EXPECT_EQ(ReadFileBytes(crate), ReadFileBytes(want + "/crate_static.md5r"));
	const std::string companion = tmp.Path() + "/basevlq/maps/demo.MD5RProc";
	const CommandResult world = RunPythonFile(script, {"world", companion, want + "/world"});
	ASSERT_EQ(world.status, 0) << world.out;
	const std::string text = ReadFileBytes(companion);
	const std::string blocks = ReadFileBytes(want + "/world");
	const size_t lists = text.find("VertexBuffer[");
	ASSERT_NE(lists, std::string::npos) << text.substr(0, 200);
	EXPECT_NE(blocks.find("Model[ 3 ]\n{\n\tModel \"_area0\"\n\t{\n\t\tMesh[ 3 ]\n"), std::string::npos) << blocks;
	EXPECT_EQ(text.substr(lists, blocks.size()), blocks);

	const CommandResult loaded = RunServer(tmp.Path(), "+spawnServer demo +listModels +quit");
	ASSERT_TRUE(ExitedWith(loaded, 0)) << loaded.out;
	EXPECT_NE(loaded.out.find("kaRenderWorldLocal::InitFromMap: loaded MD5RProc companion 'maps/demo.MD5RProc' for "
	                          "map 'maps/demo'\n"),
	          std::string::npos)
	    << loaded.out;
	EXPECT_EQ(loaded.out.find("ConvertProcToMD5R"), std::string::npos) << loaded.out;
	for (const char *listed : {" _area0(MD5R)\n", " _area1(MD5R)\n", " _area2(MD5R)\n",
	                           " models/demo/crate_static.md5r(MD5R)\n", " models/demo/terrain_static.md5r(MD5R)\n"}) {
		EXPECT_EQ(Count(loaded.out, listed), 1u) << listed << loaded.out;
	}
	// Neither source is listed as a model of its own (a listed line ends with its triangle count and name).
	for (const char *source : {"12 models/demo/crate.lwo\n", "12 models/demo/crate.ase\n", "crate.lwo(MD5R)\n",
	                           "crate.ase(MD5R)\n"}) {
		EXPECT_EQ(loaded.out.find(source), std::string::npos) << source << loaded.out;
	}
	EXPECT_NE(loaded.out.find("Dedicated map ready: demo\n"), std::string::npos) << loaded.out;

	// An export cut later is reported and its sources load instead; exported again, it is preferred.
	const std::string whole = ReadFileBytes(crate);
	WriteFile(crate, whole.substr(0, whole.size() / 2));
	const CommandResult damaged = RunServer(tmp.Path(), "+spawnServer demo +listModels +quit");
	ASSERT_TRUE(ExitedWith(damaged, 0)) << damaged.out;
	EXPECT_NE(damaged.out.find("WARNING: kaRenderModelManager::GetModel: MD5R companion "
	                           "'models/demo/crate_static.md5r' is damaged: "),
	          std::string::npos)
	    << damaged.out;
	EXPECT_EQ(damaged.out.find("ERROR"), std::string::npos) << damaged.out;
	EXPECT_EQ(Count(damaged.out, "12 models/demo/crate.lwo\n"), 1u) << damaged.out;
	EXPECT_NE(damaged.out.find("Dedicated map ready: demo\n"), std::string::npos) << damaged.out;
	const CommandResult rewritten = RunServer(tmp.Path(), "+set net_allowCheats 1 +set r_convertStaticToMD5R 1 "
	                                                      "+spawnServer demo +exportMD5R +quit");
	ASSERT_TRUE(ExitedWith(rewritten, 0)) << rewritten.out;
	EXPECT_EQ(ReadFileBytes(crate), whole);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
