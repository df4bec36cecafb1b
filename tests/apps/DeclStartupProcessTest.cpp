// The declarations starting on the demo install, in the real dedicated server.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

struct FolderLoad {
	int kilobytes;
	std::string typeName;
};

// The folder-scan reports of the output, in order.
std::vector<FolderLoad> FolderLoads(const std::string &out) {
	static const std::regex line(R"((?:^|\n)\d+ms to load (\d+)k of (\S+)(?=\n))");
	std::vector<FolderLoad> loads;
	for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
		loads.push_back({std::stoi((*it)[1]), (*it)[2]});
	}
	return loads;
}

std::vector<std::string> TypeNames(const std::vector<FolderLoad> &loads) {
	std::vector<std::string> names;
	for (const FolderLoad &load : loads) {
		names.push_back(load.typeName);
	}
	return names;
}

class DeclStartupProcessTest : public ::testing::Test {
protected:
	CommandResult Run(const std::string &args, const std::string &input = "") {
		return RunServer(tmp.Path(), args, input);
	}

	ScopedTempDir tmp{"decls"};
};

TEST_F(DeclStartupProcessTest, EngineFoldersLoadInOrderBetweenTheRulesThenTheModuleAddsItsOwn) {
	const CommandResult run = Run("+set developer 1 +printEffects effects/demo_spark +listEffects all +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// The effects system is attached before the declarations start, in the server as in the client.
	ExpectInOrder(run.out, {"Attaching integrated VUZ.\n", "----- Initializing Decls -----\n"});
	ExpectInOrder(run.out, {"effect effects/demo_spark:\n", "\tspawner \"sparks\"\n", "\t\tsprite\n",
	                        "     0: effects/demo_bolt\n", "     1: effects/demo_fountain\n",
	                        "     2: effects/demo_markers\n", "     3: effects/demo_puff\n",
	                        "     4: effects/demo_spark\n",
	                        // The effects system loads its default effect ahead when it starts.
	                        "*    5: _default\n", "6 of 6 effect\n"});
	EXPECT_EQ(Count(run.out, "----- Initializing Decls -----\n"), 1u) << run.out;
	// The demo's guide file holds one guide of each kind.
	ExpectInOrder(run.out, {"----- Initializing Decls -----\n", "Loading guides.... 2 loaded\n"});

	const size_t begin = run.out.find("----- Initializing Decls -----\n");
	const size_t end = run.out.find("------------------------------\n", begin);
	ASSERT_NE(end, std::string::npos) << run.out;
	const std::vector<FolderLoad> engine = FolderLoads(run.out.substr(begin, end - begin));
	EXPECT_EQ(TypeNames(engine), (std::vector<std::string>{"material", "skin", "sound", "materialType", "lipSync",
	                                                        "playback", "effect"}))
	    << run.out;
	// Every engine folder of the demo holds declarations, so none loads nothing.
	for (const FolderLoad &load : engine) {
		EXPECT_GE(load.kilobytes, 1) << load.typeName;
	}

	// The game module starts after the declarations and scans the folders of the other types.
	const size_t ready = run.out.find("game: game_mp ready\n");
	ASSERT_NE(ready, std::string::npos) << run.out;
	const std::vector<FolderLoad> module = FolderLoads(run.out.substr(end, ready - end));
	EXPECT_EQ(TypeNames(module),
	          (std::vector<std::string>{"table", "entityDef", "articulatedFigure", "pda", "video", "audio", "email",
	                                    "mapDef", "playerModel"}))
	    << run.out;
	for (const FolderLoad &load : module) {
		EXPECT_GE(load.kilobytes, 1) << load.typeName;
	}

	// The demo's files are well formed: the scans have nothing to say about them.
	EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
}

TEST_F(DeclStartupProcessTest, AnEngineReloadStartsTheDeclarationsAgain) {
	// Shutting the game down uninstalls the effect allocator; the declarations refuse to start
	// without it.
	const CommandResult run = Run("+reloadEngine +echo after +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "----- Initializing Decls -----\n"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "Loading guides.... 2 loaded\n"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "k of effect\n"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "k of entityDef\n"), 2u) << run.out;
	ExpectInOrder(run.out, {"============= ReloadEngine start =============\n", "----- Initializing Decls -----\n",
	                        "k of effect\n", "k of entityDef\n", "after \n"});
	EXPECT_EQ(run.out.find("DECL_EFFECT allocator"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
