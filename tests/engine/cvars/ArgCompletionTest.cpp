// Argument completion: cvar names, configuration files and folders.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The completion callback is a plain function pointer and cannot carry a target, so results go
// into this shared list. A test that does not go through Complete has to clear it before each
// call.
std::vector<std::string> candidates;

void Collect(const char *line) {
	candidates.push_back(line);
}

class ArgCompletionTest : public LibTest {
protected:
	// Returns a copy, so a result stays valid after the next call clears the shared list.
	std::vector<std::string> Complete(const char *line) {
		candidates.clear();
		cmdSystem->ArgCompletion(line, Collect);
		return candidates;
	}

	ScopedConsoleSystems console;
};

TEST_F(ArgCompletionTest, ExecOffersFoldersThenConfigFiles) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	fs.AddFile("autoexec.cfg", "");
	fs.AddFile("default.cfg", "");
	fs.AddFile("readme.txt", "");
	fs.AddFile("maps/m1.cfg", "");
	fs.AddFile("maps/deep/m2.cfg", "");

	// Folders come before files and end in a slash, so the typed line can be completed further.
	// readme.txt is missing for its extension, and maps/m1.cfg shows up only as its folder.
	const std::vector<std::string> root = {"exec maps/", "exec autoexec.cfg", "exec default.cfg"};
	EXPECT_EQ(Complete("exec"), root);
	// candidates repeat argument 0 as typed
	EXPECT_EQ(Complete("/EXEC")[0], "/EXEC maps/");
	const std::vector<std::string> maps = {"exec maps/deep/", "exec maps/m1.cfg"};
	// The offers are the contents of the typed folder, not a match on the rest: "maps/deep/" is
	// there although it does not start with "maps/m".
	EXPECT_EQ(Complete("exec maps/m"), maps);
	EXPECT_EQ(fs.openLists, 0);
}

TEST_F(ArgCompletionTest, TheSameLineReusesTheListWithoutListingAgain) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	fs.AddFile("a.cfg", "");
	Complete("exec");
	const int listed = fs.listCalls;
	EXPECT_GT(listed, 0);
	// Added after the list was built. Its absence from the next result proves the old list was
	// used, and the lower-case "exec" in that result comes from the first call too.
	fs.AddFile("b.cfg", "");
	EXPECT_EQ(Complete("EXEC"), std::vector<std::string>{"exec a.cfg"});
	EXPECT_EQ(fs.listCalls, listed);
	// A different argument must cause a new listing, or the offers would go stale.
	Complete("exec a");
	EXPECT_GT(fs.listCalls, listed);
}

TEST_F(ArgCompletionTest, FolderWithoutStrippingKeepsTheTypedPath) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	fs.AddFile("demos/d1.demo", "");
	fs.AddFile("demos/old/d0.demo", "");
	kaCmdArgs args;
	args.TokenizeString("playDemo", false);
	candidates.clear();
	// With stripping off, the folder name stays in each candidate: "demos/d1.demo" rather than
	// "d1.demo".
	cmdSystem->ArgCompletion_FolderExtension(args, Collect, "demos", false, ".demo", ".txt", nullptr);
	EXPECT_EQ(candidates, (std::vector<std::string>{"playDemo demos/old/", "playDemo demos/d1.demo"}));
}

TEST_F(ArgCompletionTest, CvarNamesForOneOrTwoArgumentsOnly) {
	cvarSystem->SetCVarString("com_first", "1");
	cvarSystem->SetCVarString("com_second", "2");
	struct {
		const char *line;
		bool offers;
	} cases[] = {{"toggle", true}, {"toggle com_f", true}, {"toggle com_first 1", false}};
	// The three lines hold one, two and three arguments. The partial name in "toggle com_f" does
	// not filter, so com_second is still expected there.
	for (const auto &c : cases) {
		kaCmdArgs args;
		args.TokenizeString(c.line, false);
		candidates.clear();
		ArgCompletion_CvarName(args, Collect);
		if (!c.offers) {
			EXPECT_TRUE(candidates.empty()) << c.line;
			continue;
		}
		// registration order, each prefixed with argument 0
		std::vector<std::string> expected;
		// Other cvars may be registered as well, so only the two names set above are compared, in
		// the order they arrive.
		for (const std::string &line : candidates) {
			if (line == "toggle com_first" || line == "toggle com_second") {
				expected.push_back(line);
			}
			EXPECT_EQ(line.rfind("toggle ", 0), 0u) << line;
		}
		EXPECT_EQ(expected, (std::vector<std::string>{"toggle com_first", "toggle com_second"})) << c.line;
	}
	kaCmdArgs args;
	args.TokenizeString("set", false);
	// One argument is a count that does offer names, so it is the null callback that the call has
	// to cope with here.
	ArgCompletion_CvarName(args, nullptr);
}

TEST_F(ArgCompletionTest, VstrCompletesCvarNamesThroughTheCommandSystem) {
	cvarSystem->SetCVarString("myScript", "echo hi");
	const std::vector<std::string> offered = Complete("vstr my");
	EXPECT_NE(std::find(offered.begin(), offered.end(), "vstr myScript"), offered.end());
	EXPECT_TRUE(Complete("vstr a b").empty());
}

TEST_F(ArgCompletionTest, BoolCvarWithoutBoundsCompletesToZeroAndOne) {
	kaCVar flag("test_flag", "0", CVAR_BOOL, "a flag");
	// SetUp does not prepare staticVars in this fixture, so the declaration is registered by hand.
	cvarSystem->Register(&flag);
	candidates.clear();
	cvarSystem->ArgCompletion("test_flag", Collect);
	EXPECT_EQ(candidates, (std::vector<std::string>{"test_flag 0", "test_flag 1"}));
}

TEST_F(ArgCompletionTest, DeclNamesOfferNothingWithoutADeclarationManager) {
	kaCmdArgs args;
	args.TokenizeString("material", false);
	candidates.clear();
	cmdSystem->ArgCompletion_DeclName(args, Collect, 0);
	EXPECT_TRUE(candidates.empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
