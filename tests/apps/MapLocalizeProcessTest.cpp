// The map localisation commands of the real dedicated server on a fixture map and its two
// configuration files.

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Reads from the fixtures folder, not from the scratch copy, so the tests can compare what the
// server left behind with the original bytes.
std::string Fixture(const char *name) {
	return ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/maplocalize/" + name);
}

// Each test gets its own object and so its own scratch folder with a new copy of the map and the
// two configuration files. What one run of the server writes stays there for later runs in the
// same test, which the two-run tests rely on.
class MapLocalizeProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_FALSE(tmp.Path().empty());
		map = tmp.Write("basevlq/maps/loc/test.map", Fixture("test.map"));
		tmp.Write("basevlq/map_localize.cfg", Fixture("map_localize.cfg"));
		tmp.Write("basevlq/guiparm_exclude.cfg", Fixture("guiparm_exclude.cfg"));
	}

	// The maps are backed up below the working folder and written there, so the server runs in the
	// scratch folder, which is its save folder as well.
	CommandResult Run(const std::string &args) {
		// args goes to the shell unquoted, so one string can carry several commands and their
		// words, and callers must pass plain words. Input from /dev/null ends at once, so the
		// server can't wait for typing, which is why each test ends its args with +quit. A run
		// that reaches the time limit fails the callers' check for exit status 0.
		return RunCommand("cd " + ShellQuote(tmp.Path()) + " && timeout 600 " + ShellQuote(dedPath) +
		                  " +set fs_basepath " + ShellQuote(demoPath) + " +set fs_savepath " +
		                  ShellQuote(tmp.Path()) + " +set com_localizeMapsFolder " +
		                  ShellQuote(tmp.Path() + "/basevlq/maps/loc") + " " + args + " </dev/null 2>&1");
	}

	std::string Game(const std::string &relative) const { return tmp.Path() + "/basevlq/" + relative; }

	// Every file below the scratch folder with its bytes.
	std::map<std::string, std::string> Snapshot() const {
		// Keyed by full path, so two snapshots differ if a file was added, removed or changed by a
		// single byte, whatever order the folder is walked in.
		std::map<std::string, std::string> files;
		for (const auto &entry : std::filesystem::recursive_directory_iterator(tmp.Path())) {
			if (entry.is_regular_file()) {
				files[entry.path().string()] = ReadFileBytes(entry.path().string());
			}
		}
		return files;
	}

	// The rows of a report as Python's csv module reads them, one "value|key|map" line each.
	std::vector<std::string> Rows(const std::string &report) const {
		// A real CSV reader is needed because values contain commas: "Welcome, traveller" must
		// come back as one field, which holds only if the report quotes it properly.
		return PythonLines("import csv, sys\n"
		                   "with open(sys.argv[1], newline='') as f:\n"
		                   "    for row in csv.reader(f):\n"
		                   "        print('|'.join(row))\n",
		                   {Game(report)});
	}

	ScopedTempDir tmp{"maplocproc"};
	std::string map;
};

// Pairs of "key" "value" lines as the map writer puts them.
std::vector<std::pair<std::string, std::string>> MapPairs(const std::string &text) {
	// A list and not a map, because keys repeat: the fixture has two "location" pairs, and both
	// must be kept.
	std::vector<std::pair<std::string, std::string>> pairs;
	const std::regex line("^\"([^\"]*)\" \"([^\"]*)\"$", std::regex::multiline);
	for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
		pairs.emplace_back((*it)[1], (*it)[2]);
	}
	return pairs;
}

std::map<std::string, std::string> Dictionary(const std::string &text) {
	std::map<std::string, std::string> strings;
	// Matches lines of a tab, the quoted id, a tab and the quoted text. If an id occurs twice, the
	// later text wins.
	const std::regex line("^\t\"(#str_[0-9]+)\"\t\"([^\"]*)\"$", std::regex::multiline);
	for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
		strings[(*it)[1]] = (*it)[2];
	}
	return strings;
}

TEST_F(MapLocalizeProcessTest, CountChangesNoFile) {
	// A run that only quits comes first, so files the server writes just by starting and stopping
	// are already in the snapshot and aren't blamed on the count.
	const CommandResult first = Run("+quit");
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	const auto before = Snapshot();
	const CommandResult run = Run("+localizeMaps count maps/loc/test.map +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Localizing Map 'maps/loc/test.map'\n", "Count: 5\n", "Localize String Count: 5\n"});
	EXPECT_EQ(Snapshot(), before);
}

TEST_F(MapLocalizeProcessTest, AllWritesMapBackupAndDictionaryThenFindsNothing) {
	const CommandResult run = Run("+localizeMaps all maps/loc/test.map +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Localize String Count: 5\n"), std::string::npos) << run.out;
	EXPECT_EQ(ReadFileBytes(Game("maps/loc/test.bak_loc")), Fixture("test.map"));

	const auto strings = Dictionary(ReadFileBytes(Game("strings/english001.lang")));
	const auto pairs = MapPairs(ReadFileBytes(map));
	// The five strings behind the count of 5. Two share the key "location", so the loop below
	// matches on key and text together.
	const std::vector<std::pair<std::string, std::string>> localized = {
		{"message", "Welcome, traveller"}, {"location", "Main Hall"}, {"location", "Cellar"},
		{"title", "Door, north"}, {"gui_parm1", "Open the door"}};
	for (const auto &[key, text] : localized) {
		SCOPED_TRACE(key + " " + text);
		bool found = false;
		for (const auto &[mapKey, value] : pairs) {
			const auto entry = strings.find(value);
			// The ids aren't fixed here: a pair passes if its value is some #str_ id whose
			// dictionary entry is the expected text. The end() test must come before entry->second
			// is read.
			found |= mapKey == key && value.rfind("#str_", 0) == 0 && entry != strings.end() && entry->second == text;
		}
		EXPECT_TRUE(found);
	}
	// What is not listed, not text, or comes after a named location is kept as it was.
	for (const char *kept : {"hall_marker", "cellar_marker", "textures/door", "42", "Player", "#str_100005"}) {
		bool found = false;
		for (const auto &pair : pairs) {
			found |= pair.second == kept;
		}
		EXPECT_TRUE(found) << kept;
	}

	// On the second run the texts are already ids, so nothing is counted and the map keeps its
	// bytes. The backup must still be the original: saving the localized map over it would fail
	// the last check.
	const std::string once = ReadFileBytes(map);
	const CommandResult again = Run("+localizeMaps all maps/loc/test.map +quit");
	ASSERT_TRUE(ExitedWith(again, 0)) << again.out;
	EXPECT_NE(again.out.find("Localize String Count: 0\n"), std::string::npos) << again.out;
	EXPECT_EQ(ReadFileBytes(map), once);
	EXPECT_EQ(ReadFileBytes(Game("maps/loc/test.bak_loc")), Fixture("test.map"));
}

TEST_F(MapLocalizeProcessTest, ReportsReadBackAsCsv) {
	const CommandResult run = Run("+localizeMapsTest +localizeGuiParmsTest +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// Both commands run in one session and each names the map once, hence 2.
	EXPECT_EQ(Count(run.out, "Testing Map 'maps/loc/test.map'\n"), 2u) << run.out;
	// Four rows here and one in the gui parm report make up the same five strings that
	// localizeMaps counts. The gui parms left out of localization go to the third report.
	EXPECT_EQ(Rows("map_localize.csv"),
	          (std::vector<std::string>{"Welcome, traveller|message|maps/loc/test.map",
	                                    "Main Hall|location|maps/loc/test.map", "Cellar|location|maps/loc/test.map",
	                                    "Door, north|title|maps/loc/test.map"}));
	EXPECT_EQ(Rows("gui_parm_localize.csv"), (std::vector<std::string>{"Open the door|gui_parm1|maps/loc/test.map"}));
	EXPECT_EQ(Rows("gui_parm_nolocalize.csv"),
	          (std::vector<std::string>{"textures/door|gui_parm2|maps/loc/test.map", "42|gui_parm3|maps/loc/test.map",
	                                    "Player|gui_parm4|maps/loc/test.map"}));
	EXPECT_EQ(ReadFileBytes(map), Fixture("test.map"));
}

TEST_F(MapLocalizeProcessTest, WithoutAMapTheFolderIsWalked) {
	// With no map named, the folder set in Run supplies test.map. This mode writes the dictionary
	// but leaves the map itself unchanged.
	const CommandResult run = Run("+localizeMaps dictupdate +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"Localizing Map 'maps/loc/test.map'\n", "Localize String Count: 5\n"});
	EXPECT_EQ(ReadFileBytes(map), Fixture("test.map"));
	EXPECT_EQ(Dictionary(ReadFileBytes(Game("strings/english001.lang"))).size() >= 5, true);
}

TEST_F(MapLocalizeProcessTest, AMapNameThatClimbsOutIsRefused) {
	// The file lies one level above basevlq, just where ../outside.map leads, so the refusal can't
	// be put down to a missing file. The server still exits with 0, so the message and the
	// untouched files are what show the refusal.
	const std::string outside = tmp.Write("outside.map", Fixture("test.map"));
	const CommandResult run = Run("+localizeMaps all ../outside.map +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("refusing map name '../outside.map'"), std::string::npos) << run.out;
	EXPECT_EQ(ReadFileBytes(outside), Fixture("test.map"));
	EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/outside.bak_loc"));
	EXPECT_FALSE(std::filesystem::exists(Game("strings/english001.lang")));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
