// Save-game file names and the newest-first list of saves.

#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/session/SessionLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs raw save names through the engine's scrubber and a slot folder through the save lister, and
// compares the results with fixed tables. The helper copies into an engine string because the
// scrubber edits its argument in place. The list tests point the global fileSystem at a fake for
// one test at a time, and fs_game must name the game or the list comes back empty.
std::string NamesScrubbed(const std::string &name) {
	kaStr text = name.c_str();
	kaSessionLocal::ScrubSaveGameFileName(text);
	return text.c_str();
}

// The extension goes before the replacing: "..." loses its last full stop and the other two become
// "__". In "a/../b" no full stop follows the last slash, so nothing is cut and four characters are
// replaced.
TEST(SaveGameNameTest, ScrubbingKeepsOnlyPlainFileNameCharacters) {
	const struct {
		std::string in;
		std::string out;
	} cases[] = {
		{"Autosave game/storage1 second", "Autosave_game_storage1_second"},
		{"Quicksave1.save", "Quicksave1"},
		{"My \"best\" run!", "My__best__run_"},
		{"a/../b", "a____b"},
		{"...", "__"},
		{"   ", "___"},
		{"\xe9t\xe9\x01\x7f", "_t__\x7f"},
		{"',.~!@#$%^&*()[]{}<>\\|/=?+;:-\"x", std::string(30, '_') + "x"},
		{"", ""},
		{".save", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(NamesScrubbed(c.in), c.out) << c.in;
	}
}

// Matching ignores case and takes the whole name once the extension is gone: "PRN.txt" becomes
// "_PRN", while "COM10" and "console" stay.
TEST(SaveGameNameTest, ReservedDeviceNamesGetAPrefix) {
	const struct {
		std::string in;
		std::string out;
	} cases[] = {
		{"con", "_con"},   {"PRN.txt", "_PRN"}, {"Aux", "_Aux"},     {"nul", "_nul"},   {"clock$", "_clock_"},
		{"COM1", "_COM1"}, {"lpt9", "_lpt9"},   {"COM0", "COM0"},    {"COM10", "COM10"}, {"console", "console"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(NamesScrubbed(c.in), c.out) << c.in;
	}
}

// 93 plus 3 is exactly 96, so the second name passes uncut and gets no prefix.
TEST(SaveGameNameTest, LongNamesAreCutTo96Characters) {
	EXPECT_EQ(NamesScrubbed(std::string(500, 'a')), std::string(96, 'a'));
	// Cut first: a reserved name only counts when it is the whole result.
	EXPECT_EQ(NamesScrubbed(std::string(93, 'x') + "con"), std::string(93, 'x') + "con");
}

class SaveGameListTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		saved = fileSystem;
		fileSystem = &files;
		cvarSystem->SetCVarString("fs_game", FakeFileSystem::GameName());
	}
	// Runs before the members are destroyed, so the global does not point at a dead fake.
	void TearDown() override { fileSystem = saved; }

	ScopedConsoleSystems console;
	FakeFileSystem files;
	kaFileSystem *saved = nullptr;
	kaList<kaStr> names;
	kaList<kaSessionLocal::saveGameTime_t> times;
};

TEST_F(SaveGameListTest, NamesLoseTheirExtensionAndTimesComeNewestFirstTiesByIndex) {
	files.AddFile("savegames/alpha.save", "a", 100);
	files.AddFile("savegames/beta.save", "b", 300);
	files.AddFile("savegames/gamma.save", "c", 100);
	files.AddFile("savegames/delta.save", "d", 200);
	// The time of 900 would put these two first if they counted as saves.
	files.AddFile("savegames/beta.txt", "description", 900);
	files.AddFile("savegames/beta.tga", "picture", 900);
	sessLocal.GetSaveGameList(names, times);

	ASSERT_EQ(names.Num(), 4);
	ASSERT_EQ(times.Num(), 4);
	std::string order;
	for (const kaSessionLocal::saveGameTime_t &t : times) {
		// A position in times says nothing about the position in names; index links the two.
		order += std::string(names[t.index].c_str()) + "=" + std::to_string(t.time) + " ";
	}
	EXPECT_EQ(order, "beta=300 delta=200 alpha=100 gamma=100 ");
	EXPECT_EQ(files.openLists, 0);
	EXPECT_EQ(files.OpenFileCount(), 0);
}

TEST_F(SaveGameListTest, AnotherGameFolderListsNothingAndTheListsStartEmpty) {
	files.AddFile("savegames/alpha.save", "a", 100);
	// Seeded so that lists left untouched would fail too.
	names.Append("stale");
	times.Append({0, 1});
	cvarSystem->SetCVarString("fs_game", "othermod");
	sessLocal.GetSaveGameList(names, times);
	EXPECT_EQ(names.Num(), 0);
	EXPECT_EQ(times.Num(), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
