// The declaration console commands and the fingerprint in the real dedicated server, on the demo.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Runs the dedicated server once per command line and judges it by its console output, its exit
// status and the files left under its save root. The fixture gives each test its own temporary
// directory, and a test names save folders inside it. Commands run in the order given and end with
// +quit, so one run can compare the state before and after a command.
const std::string fingerprintCheck = std::string(VELMOR_FIXTURES_DIR) + "/decls/decl_fingerprint_check.py";
const std::string demoArchive = demoPath + "/basevlq/pak0.pk4";

class DeclCommandsProcessTest : public ::testing::Test {
protected:
	CommandResult Run(const std::string &save, const std::string &args) {
		return RunServer(tmp.Path() + "/" + save, args);
	}
	// Holds only for a run that was given the same save name and told to write fp.txt.
	std::string Fingerprint(const std::string &save) {
		return ReadFileBytes(tmp.Path() + "/" + save + "/basevlq/fp.txt");
	}

	ScopedTempDir tmp{"declcmds"};
};

TEST_F(DeclCommandsProcessTest, TouchedMaterialListsAsReferencedAndUnknownPrintCreatesNothing) {
	// The order matters: the failed print stands between the two listings, so a record it made
	// would show in the second.
	const CommandResult run = Run("save", "+touch material textures/demo/floor +listMaterials +printMaterial nosuch "
	                                      "+listMaterials all +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// The console's own materials and the renderer's default lights, found at start-up, are listed
	// beside it.
	EXPECT_TRUE(std::regex_search(
	    run.out, std::regex(R"(\n\* +\d+: textures/demo/floor\n(\*D? +\d+: [^\n]+\n)*-{20}\n\d+ of \d+ material\n)")))
	    << run.out;
	EXPECT_NE(run.out.find("material 'nosuch' not found.\n"), std::string::npos) << run.out;

	// The full listing counts as many materials as the first: the print made no record.
	std::smatch first;
	// The search stops at the first listing's total: from "3 of 40 material" it takes 40, and the
	// full listing must then say "40 of 40 material". A record made by the print would give 41.
	ASSERT_TRUE(std::regex_search(run.out, first, std::regex(R"(\n\d+ of (\d+) material\n)"))) << run.out;
	EXPECT_NE(run.out.find("\n" + first[1].str() + " of " + first[1].str() + " material\n"), std::string::npos)
	    << run.out;
	// The not-found message has a quote after the name, so only a listing row could end in it.
	EXPECT_EQ(run.out.find("nosuch\n"), std::string::npos) << run.out;
}

TEST_F(DeclCommandsProcessTest, ListDeclsPrintsALinePerTypeAndTotalsThatAddUp) {
	const CommandResult run = Run("save", "+listDecls +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// The lookahead leaves the line feed unread for the next row to start with; consuming it would
	// skip every second row of a run.
	static const std::regex typeLine(R"((?:^|\n) *(\d+)k +(\d+) (\w+)(?=\n))");
	int types = 0;
	int decls = 0;
	for (std::sregex_iterator it(run.out.begin(), run.out.end(), typeLine), end; it != end; ++it) {
		types++;
		decls += std::stoi((*it)[2]);
	}
	// The engine's sixteen types and the module's three.
	EXPECT_EQ(types, 19) << run.out;
	// The leading line feed pins the whole number: a sum of 40 must not match inside "140 total
	// decls".
	EXPECT_TRUE(std::regex_search(run.out, std::regex("\n" + std::to_string(decls) +
	                                                  R"( total decls is \d+ decl files\n\d+KB in text, \d+KB in structures\n)")))
	    << run.out;
}

TEST_F(DeclCommandsProcessTest, FingerprintIsSortedRepeatableAndMatchesEachTextsChecksum) {
	for (const char *save : {"one", "two"}) {
		const CommandResult run = Run(save, "+velmor_declFingerprint fp.txt +quit");
		ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
		EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(decl fingerprint: \d+ file-defined decls in \d+ files\n)")))
		    << run.out;
	}
	const std::string fingerprint = Fingerprint("one");
	// Two empty results would also compare equal.
	ASSERT_FALSE(fingerprint.empty());
	EXPECT_EQ(fingerprint, Fingerprint("two"));

	const std::string path = tmp.Path() + "/one/basevlq/fp.txt";
	// The C locale compares plain bytes, and -c only checks, failing at the first line out of
	// order.
	const CommandResult sorted = RunCommand("LC_ALL=C sort -c " + ShellQuote(path) + " 2>&1");
	EXPECT_EQ(sorted.status, 0) << sorted.out;

	const CommandResult check =
	    RunCommand("/usr/bin/python3 " + ShellQuote(fingerprintCheck) + " " + ShellQuote(path) + " " +
	               ShellQuote(demoArchive) + " 2>&1");
	EXPECT_EQ(check.status, 0) << check.out;
	// Every line is checked but the guide-built ones, whose text is an expansion.
	std::smatch counts;
	// The whole output must match, so any extra line from the script fails here.
	ASSERT_TRUE(std::regex_match(check.out, counts, std::regex("checked (\\d+) guided (\\d+)\n"))) << check.out;
	const long lines = std::count(fingerprint.begin(), fingerprint.end(), '\n');
	EXPECT_EQ(std::stol(counts[1]) + std::stol(counts[2]), lines) << check.out;
	// Of 100 lines, 98 checked and 2 guided pass; 97 and 3 add up too but fail here.
	EXPECT_GE(std::stol(counts[1]), lines - 2) << check.out;
}

TEST_F(DeclCommandsProcessTest, FingerprintRefusesANameThatClimbsOutOfTheSaveFolder) {
	const CommandResult run = Run("save", "+velmor_declFingerprint ../escape.txt +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("velmor_declFingerprint: could not write ../escape.txt"), std::string::npos) << run.out;
	// One step up from basevlq is the save folder, one step up from that is the test's directory;
	// neither may hold the file.
	EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/save/escape.txt"));
	EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/escape.txt"));
}

TEST_F(DeclCommandsProcessTest, ADeepInheritChainStopsWithAWarningInsteadOfOverflowingTheStack) {
	// Each of 4,000 definitions inherits the next; the last one holds a key of its own.
	const std::string folder = tmp.Path() + "/save/basevlq/def";
	std::filesystem::create_directories(folder);
	std::ofstream chain(folder + "/chain.def", std::ios::binary);
	const int length = 4000;
	for (int i = 0; i < length; i++) {
		// c0 holds near0 and inherits c1, and so on up to c3999, which inherits nothing.
		chain << "entityDef c" << i << " {\n\t\"near" << i << "\"\t\"1\"\n";
		if (i + 1 < length) {
			chain << "\t\"inherit\"\t\"c" << i + 1 << "\"\n";
		}
		chain << "}\n";
	}
	// The server is another process, so the buffered text must be on disk before it starts.
	chain.close();

	const CommandResult run = Run("save", "+touch entityDef c0 +printEntityDef c0 +quit");
	// The min keeps the subtraction from wrapping when the output is shorter than 4000 bytes; this
	// 4000 is a byte count, not the chain's length.
	const std::string tail = run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 4000));
	ASSERT_TRUE(ExitedWith(run, 0)) << tail;
	EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(entityDef 'c\d+' inherits 'c\d+' too deeply)")))
	    << tail;
	// The near parents still give their keys; the far end of the chain is cut off.
	EXPECT_NE(run.out.find("\nnear1 = 1\n"), std::string::npos) << tail;
	// Reaching near20 takes twenty steps from c0, so the cut must come later than that, while the
	// pattern above leaves the exact depth open.
	EXPECT_NE(run.out.find("\nnear20 = 1\n"), std::string::npos) << tail;
	EXPECT_EQ(run.out.find("\nnear3999 = 1\n"), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
