// The real dedicated server exports the served world's MD5RProc companion under its save path, and
// the next run loads the map from it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class DedCompanionProcessTest : public ::testing::Test {
protected:
	ScopedTempDir tmp{"dedcompanion"};
};

// The output from the first line holding from up to the next to.
std::string Between(const std::string &out, const std::string &from, const std::string &to) {
	const size_t start = out.find(from);
	const size_t end = start == std::string::npos ? std::string::npos : out.find(to, start);
	return start == std::string::npos || end == std::string::npos ? "" : out.substr(start, end - start);
}

TEST_F(DedCompanionProcessTest, AnExportedCompanionIsWhatTheNextRunLoads) {
	const CommandResult exported =
	    RunServer(tmp.Path(), "+spawnServer demo +listRenderEntityDefs +listRenderLightDefs +exportCmpMD5R +quit");
	ASSERT_TRUE(ExitedWith(exported, 0)) << exported.out;
	EXPECT_NE(exported.out.find("writing maps/demo.MD5RProc\n"), std::string::npos) << exported.out;
	EXPECT_NE(exported.out.find("kaRenderWorldLocal::WriteMD5R: wrote interim MD5RProc companion "
	                            "'maps/demo.MD5RProc' for world 'maps/demo'\n"),
	          std::string::npos)
	    << exported.out;
	// The save path's game folder holds the text and its pre-tokenised form.
	std::string written;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(tmp.Path())) {
		if (entry.path().filename() == "demo.MD5RProc") {
			written = entry.path().string();
		}
	}
	ASSERT_FALSE(written.empty()) << exported.out;
	EXPECT_TRUE(std::filesystem::exists(written + "c"));
	EXPECT_EQ(ReadFileBytes(written).rfind("MD5RProcVersion 4\n", 0), 0u);

	const CommandResult loaded =
	    RunServer(tmp.Path(), "+spawnServer demo +listRenderEntityDefs +listRenderLightDefs +exportMD5R +quit");
	ASSERT_TRUE(ExitedWith(loaded, 0)) << loaded.out;
	EXPECT_NE(loaded.out.find("kaRenderWorldLocal::InitFromMap: loaded MD5RProc companion 'maps/demo.MD5RProc' for "
	                          "map 'maps/demo'\n"),
	          std::string::npos)
	    << loaded.out;
	EXPECT_EQ(loaded.out.find("falling back"), std::string::npos) << loaded.out;
	// The same entity and light definitions, listed from the first entity to the lights' total.
	const std::string before = Between(exported.out, "   0:", " areaRefs\n");
	ASSERT_NE(before.find("refs models/demo/pillar.ma\ntotal active: 14\n"), std::string::npos) << exported.out;
	ASSERT_NE(before.find("lightDefs"), std::string::npos) << exported.out;
	EXPECT_EQ(Between(loaded.out, "   0:", " areaRefs\n"), before);
	// The text export removes the pre-tokenised form it would otherwise be read from.
	EXPECT_FALSE(std::filesystem::exists(written + "c"));
	EXPECT_TRUE(std::filesystem::exists(written));
}

// A companion the server exported and something later cut or forged, in either form, is reported by
// name; the map loads from the compiled world, and the export written again from it is what the next
// start loads.
TEST_F(DedCompanionProcessTest, ADamagedExportFallsBackToTheCompiledWorldAndIsWrittenAgain) {
	struct {
		const char *label;
		const char *settings; // how the runs read
		const char *damaged;  // the file cut or forged
		size_t keep;          // its bytes kept, or 0 to forge a number in its text instead
	} cases[] = {
	    {"text cut", "", "demo.MD5RProc", 3000},
	    {"text forged", "", "demo.MD5RProc", 0},
	    {"pre-tokenised cut", "+set com_binaryRead 1 ", "demo.MD5RProcc", 1900},
	    // A packed model drawing from a vertex buffer the shared lists do not hold.
	    {"packed forged", "", "demo.MD5RProc", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		ScopedTempDir save{"dedcompanion cut"};
		const CommandResult exported = RunServer(save.Path(), "+spawnServer demo +exportCmpMD5R +quit");
		ASSERT_TRUE(ExitedWith(exported, 0)) << exported.out;
		const std::string maps = save.Path() + "/basevlq/maps/";
		const std::string path = maps + c.damaged;
		std::string bytes = ReadFileBytes(path);
		ASSERT_GT(bytes.size(), 3000u);
		if (c.keep == 1) {
			const size_t header = bytes.find("\n\n");
			ASSERT_NE(header, std::string::npos);
			bytes.insert(header + 2, "VertexBuffer[ 0 ]\n{\n}\nModel[ 1 ]\n{\n\tModel \"_packed\"\n\t{\n\t\tMesh[ 1 ]\n"
			                         "\t\t{\n\t\t\tMesh\n\t\t\t{\n\t\t\t\tMaterial \"m\"\n\t\t\t\tDrawBuffers 0 0\n"
			                         "\t\t\t\tPrimBatch[ 0 ]\n\t\t\t\t{\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
		} else if (c.keep > 0) {
			bytes.resize(c.keep);
		} else {
			const size_t model = bytes.find("model ");
			ASSERT_NE(model, std::string::npos);
			const size_t brace = bytes.find('{', model);
			bytes.insert(brace + 1, " \"x\" 9999999 ");
		}
		WriteFile(path, bytes);
		if (std::string(c.damaged) == "demo.MD5RProc") {
			std::filesystem::remove(path + "c");
		}

		const CommandResult damaged = RunServer(save.Path(), std::string(c.settings) + "+spawnServer demo +quit");
		ASSERT_TRUE(ExitedWith(damaged, 0)) << damaged.out;
		EXPECT_NE(damaged.out.find(std::string("WARNING: kaRenderWorldLocal::InitFromMap: MD5RProc companion 'maps/") +
		                           c.damaged + "' is damaged: "),
		          std::string::npos)
		    << damaged.out;
		EXPECT_NE(damaged.out.find("Dedicated map ready: demo\n"), std::string::npos) << damaged.out;
		EXPECT_EQ(damaged.out.find("ERROR"), std::string::npos) << damaged.out;

		const CommandResult next = RunServer(save.Path(), std::string(c.settings) + "+spawnServer demo +quit");
		ASSERT_TRUE(ExitedWith(next, 0)) << next.out;
		EXPECT_NE(next.out.find("kaRenderWorldLocal::InitFromMap: loaded MD5RProc companion 'maps/demo.MD5RProc' for "
		                        "map 'maps/demo'\n"),
		          std::string::npos)
		    << next.out;
		EXPECT_EQ(next.out.find("is damaged"), std::string::npos) << next.out;
	}
}

// A packed companion, shared buffers and two packed models written by gen_md5r.py in front of the
// exported world, loads whole: the server holds the packed models beside the areas.
TEST_F(DedCompanionProcessTest, APackedCompanionLoadsWithItsPackedModels) {
	const CommandResult exported = RunServer(tmp.Path(), "+spawnServer demo +exportMD5R +quit");
	ASSERT_TRUE(ExitedWith(exported, 0)) << exported.out;
	const std::string generated = tmp.Path() + "/generated.MD5RProc";
	const CommandResult gen = RunPythonFile(std::string(velmorTest::fixturesDir) + "/models/gen_md5r.py",
	                                        {"world", generated, "3"});
	ASSERT_EQ(gen.status, 0) << gen.out;
	std::string packed = ReadFileBytes(generated);
	packed = packed.substr(packed.find("VertexBuffer["));
	packed = packed.substr(0, packed.find("interAreaPortals"));
	for (const char *area : {"\"_area0\"", "\"_area1\""}) {
		const size_t at = packed.find(area);
		ASSERT_NE(at, std::string::npos);
		packed.replace(at + 2, 4, "packed");
	}
	const std::string path = tmp.Path() + "/basevlq/maps/demo.MD5RProc";
	std::string bytes = ReadFileBytes(path);
	ASSERT_FALSE(bytes.empty()) << exported.out;
	bytes.insert(bytes.find("\n\n") + 2, packed);
	WriteFile(path, bytes);

	const CommandResult loaded = RunServer(tmp.Path(), "+spawnServer demo +listModels +quit");
	ASSERT_TRUE(ExitedWith(loaded, 0)) << loaded.out;
	EXPECT_NE(loaded.out.find("kaRenderWorldLocal::InitFromMap: loaded MD5RProc companion 'maps/demo.MD5RProc' for "
	                          "map 'maps/demo'\n"),
	          std::string::npos)
	    << loaded.out;
	EXPECT_EQ(loaded.out.find("falling back"), std::string::npos) << loaded.out;
	EXPECT_EQ(Count(loaded.out, " _packed0(MD5R)"), 1u) << loaded.out;
	EXPECT_EQ(Count(loaded.out, " _packed1(MD5R)"), 1u) << loaded.out;
	EXPECT_NE(loaded.out.find("Dedicated map ready: demo\n"), std::string::npos) << loaded.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
