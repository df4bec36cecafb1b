// The save commands, deleting slots, the other campaign's saves, play time, free numbered names and
// the restore-failure notice, over the real command system and a real local file system.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonCVars.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/saves/SessionSaveCommands.h"
#include "support/LocalFileSystemTest.h"
#include "support/StubGui.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Console lines given to Run go through the command system and end in RecordSave or RecordLoad,
// which note the request and return answer, so a test sees what was asked for and decides whether
// it succeeded. Deletion and the search for free names act on real files below saveRoot, which the
// fixture makes the engine's file system for the length of a test. Both recorders and the fixture
// share requests and answer, which SetUp resets. The last test uses a session of its own, which
// records the message box in place of showing it.
std::vector<std::string> requests; // "save <kind> <name>" and "load <name>", in order
// What both recorders return; set to false, it plays a save or load that failed.
bool answer = true;

bool RecordSave(const char *name, int kind) {
	requests.push_back("save " + std::to_string(kind) + " " + (name != nullptr ? name : "<none>"));
	return answer;
}

bool RecordLoad(const char *name) {
	requests.push_back(std::string("load ") + (name != nullptr ? name : "<none>"));
	return answer;
}

class SaveCommandsTest : public LocalFileSystemTest {
protected:
	SaveCommandsTest() : LocalFileSystemTest("savecommands") {}

	void SetUp() override {
		// The base class goes first, since the save root is mounted on the file system used below.
		LocalFileSystemTest::SetUp();
		saveRoot = MountSaveRoot();
		dir = saveRoot + "/base/savegames";
		fs::create_directories(dir);
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		// Copied into a string of our own, so the old value outlives the SetString that follows.
		savedGame = kaFileSystemLocal::fs_game.GetString();
		kaFileSystemLocal::fs_game.SetString("base");
		savedMainMenu = sessLocal.mainMenuGui;
		savedForeground = sessLocal.foregroundGui;
		requests.clear();
		answer = true;
		// From here on no command can write or load a real save.
		Session_OverrideSaveCommands(RecordSave, RecordLoad);
	}
	void TearDown() override {
		Session_OverrideSaveCommands(nullptr, nullptr);
		sessLocal.mainMenuGui = savedMainMenu;
		sessLocal.foregroundGui = savedForeground;
		com_developer.SetBool(false);
		// The last quicksave and the developer flag go back to fixed values, not to values saved
		// in SetUp.
		com_lastQuicksave.SetString("Quicksave0");
		kaFileSystemLocal::fs_game.SetString(savedGame.c_str());
		fileSystem = savedFileSystem;
	}

	std::string Run(const char *line) {
		// Cleared first, so the returned text belongs to this line alone; CMD_EXEC_NOW runs the
		// command before the call returns.
		Common().prints.clear();
		Common().warnings.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}

	// Creates the folders above the file as needed. Passing empty bytes leaves a file of length
	// zero.
	static void Write(const std::string &path, const std::string &bytes = "x") {
		fs::create_directories(fs::path(path).parent_path());
		std::ofstream(path, std::ios::binary) << bytes;
	}

	// The nine files of a slot: final, staged and backup of each of the three.
	std::vector<std::string> SlotFiles(const std::string &slot) const {
		std::vector<std::string> files;
		for (const char *extension : {".save", ".tga", ".txt"}) {
			for (const char *suffix : {"", ".tmp", ".prev"}) {
				// For MySlot this gives MySlot.save, MySlot.save.tmp and MySlot.save.prev, then
				// the same for .tga and .txt.
				files.push_back(dir + "/" + slot + extension + suffix);
			}
		}
		return files;
	}

	std::string saveRoot, dir, savedGame;
	kaFileSystem *savedFileSystem = nullptr;
	kaUserInterface *savedMainMenu = nullptr;
	kaUserInterface *savedForeground = nullptr;
};

// No argument or "quick" asks for kind 1 and "checkpoint" for kind 3, whatever the case and
// without a name. Anything else is a slot name of kind 0: "Quick1" is not the keyword, and quotes
// keep "My Slot" a single argument.
TEST_F(SaveCommandsTest, SaveGameChoosesTheKindFromItsArgument) {
	sessLocal.RegisterCommands();
	const struct {
		const char *line;
		std::string request;
	} cases[] = {
		{"saveGame", "save 1 <none>"},
		{"saveGame quick", "save 1 <none>"},
		{"saveGame QUICK", "save 1 <none>"},
		{"saveGame checkPoint", "save 3 <none>"},
		{"saveGame CHECKPOINT", "save 3 <none>"},
		{"saveGame Quick1", "save 0 Quick1"},
		{"saveGame \"My Slot\"", "save 0 My Slot"},
	};
	for (const auto &c : cases) {
		requests.clear();
		Run(c.line);
		EXPECT_EQ(requests, std::vector<std::string>{c.request}) << c.line;
	}
}

TEST_F(SaveCommandsTest, TestAutoSaveNeedsDeveloperAndOneSlot) {
	sessLocal.RegisterCommands();
	EXPECT_EQ(Run("testAutoSave slotA"), "testAutoSave <slot> requires developer 1\n");
	com_developer.SetBool(true);
	// With the developer flag on, the argument count is still checked; no slot and two slots get
	// the same message as a missing flag.
	EXPECT_EQ(Run("testAutoSave"), "testAutoSave <slot> requires developer 1\n");
	EXPECT_EQ(Run("testAutoSave a b"), "testAutoSave <slot> requires developer 1\n");
	EXPECT_TRUE(requests.empty());

	EXPECT_EQ(Run("testAutoSave slotA"), "TEST_AUTOSAVE slot=slotA saved=1\n");
	answer = false;
	// A failed save is reported as saved=0 and not as an error.
	EXPECT_EQ(Run("testAutoSave slotB"), "TEST_AUTOSAVE slot=slotB saved=0\n");
	EXPECT_EQ(requests, (std::vector<std::string>{"save 2 slotA", "save 2 slotB"}));
}

TEST_F(SaveCommandsTest, LoadGameTakesTheLastQuickSaveUnlessNamed) {
	sessLocal.RegisterCommands();
	for (const char *line : {"loadGame", "loadGame quick", "loadGame Quick", "loadGame Quick1"}) {
		Run(line);
	}
	// The last quicksave is asked for with an empty name, not a null one, hence the space with
	// nothing behind it.
	EXPECT_EQ(requests, (std::vector<std::string>{"load ", "load ", "load ", "load Quick1"}));
}

TEST_F(SaveCommandsTest, DeleteRemovesEveryFileOfTheSlotAndNothingElse) {
	for (const std::string &file : SlotFiles("MySlot")) {
		Write(file);
	}
	// Near misses: a longer slot name, a suffix that is not one of the slot's own, another slot,
	// and the same file name one folder above the saves.
	const std::vector<std::string> kept = {dir + "/MySlot2.save", dir + "/MySlot.save.bak", dir + "/Other.txt",
	                                       saveRoot + "/base/MySlot.save"};
	for (const std::string &file : kept) {
		Write(file);
	}
	// The name goes through the same file-name rule as saving: an extension is not part of it.
	EXPECT_TRUE(sessLocal.DeleteGame("MySlot.save"));
	for (const std::string &file : SlotFiles("MySlot")) {
		EXPECT_FALSE(fs::exists(file)) << file;
	}
	for (const std::string &file : kept) {
		EXPECT_TRUE(fs::exists(file)) << file;
	}
	// Nothing left to remove is no error.
	EXPECT_TRUE(sessLocal.DeleteGame("MySlot"));
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
}

TEST_F(SaveCommandsTest, DeleteNeverLeavesTheSaveFolder) {
	const std::string outside = saveRoot + "/base/escape.save";
	Write(outside);
	// This is what "../../escape" turns into: its six leading characters each become an
	// underscore. The file is there to show that the delete stayed in the save folder and hit this
	// name.
	Write(dir + "/______escape.save");
	EXPECT_TRUE(sessLocal.DeleteGame("../../escape"));
	EXPECT_TRUE(fs::exists(outside));
	EXPECT_FALSE(fs::exists(dir + "/______escape.save"));
	// An absolute path is handled as a slot name too. No such slot exists, which still counts as
	// success.
	EXPECT_TRUE(sessLocal.DeleteGame("/tmp/escape"));
	EXPECT_TRUE(fs::exists(outside));
}

TEST_F(SaveCommandsTest, DeleteRefusesNamesThatAreNoSlot) {
	Common().warnings.clear();
	EXPECT_FALSE(sessLocal.DeleteGame(nullptr));
	EXPECT_FALSE(sessLocal.DeleteGame(""));
	// Null and empty names are refused without a word; ".save" below warns, because nothing is
	// left once its extension is gone.
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_FALSE(sessLocal.DeleteGame(".save"));
	EXPECT_TRUE(Common().Warned("Save name '.save' does not contain a valid file name"))
		<< Common().WarningLines();
}

// The number at the end steps back by one in a cycle of four, so 0 goes to 3. A name without a
// number counts as 0, giving MySlot3. A bare "7" has no stem and falls back to Quicksave, with 6
// wrapping to 2. "Quick_2" is a slot of its own, so deleting "Quick" leaves it alone.
TEST_F(SaveCommandsTest, DeletingTheLastQuickSaveStepsTheRotationBack) {
	const struct {
		const char *last;
		const char *deleted;
		const char *after;
	} cases[] = {
		{"Quicksave2", "Quicksave2", "Quicksave1"},
		{"Quicksave0", "Quicksave0", "Quicksave3"},
		{"Quicksave1", "quicksave1", "Quicksave0"}, // slot names compare without case
		{"MySlot", "MySlot", "MySlot3"},
		{"7", "7", "Quicksave2"},
		{"Quick.save2", "Quick", "Quick.save1"}, // an extension is no part of the slot name
		{"Quick_2", "Quick", "Quick_2"},
		{"Quicksave2", "Quicksave1", "Quicksave2"},
	};
	for (const auto &c : cases) {
		com_lastQuicksave.SetString(c.last);
		// This test writes no save files, so the step back depends on the names and not on whether
		// something was removed.
		EXPECT_TRUE(sessLocal.DeleteGame(c.deleted)) << c.deleted;
		EXPECT_STREQ(com_lastQuicksave.GetString(), c.after) << c.last << " deleting " << c.deleted;
	}
}

// 3725 is 1 * 3600 + 2 * 60 + 5, hence 1:02:05. Negative times show as zero. Hours are neither
// padded nor cut, so the largest int still fits: 596523 * 3600 leaves 847 seconds, which is 14:07.
TEST(SavePlayTime, HoursMinutesAndSeconds) {
	const struct {
		int seconds;
		const char *text;
	} cases[] = {
		{3725, "1:02:05"}, {-5, "0:00:00"}, {0, "0:00:00"}, {59, "0:00:59"},
		{3600, "1:00:00"}, {360000, "100:00:00"}, {2147483647, "596523:14:07"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(Session_RetainedPlayTime(c.seconds).c_str(), c.text) << c.seconds;
	}
}

TEST_F(SaveCommandsTest, FindUnusedFileNameTakesTheFirstNameWithoutContent) {
	const std::string demos = saveRoot + "/base/demos";
	for (int i = 0; i < 5; i++) {
		Write(demos + "/demo00" + std::to_string(i) + ".demo");
	}
	EXPECT_STREQ(sessLocal.FindUnusedFileName("demos/demo%03i.demo").c_str(), "demos/demo005.demo");
	// An empty file is as good as none.
	Write(demos + "/demo002.demo", "");
	// The search starts over at the lowest number, so the emptied 002 comes before the free 005.
	EXPECT_STREQ(sessLocal.FindUnusedFileName("demos/demo%03i.demo").c_str(), "demos/demo002.demo");
}

TEST_F(SaveCommandsTest, FindUnusedFileNameStopsAtItsLastNumber) {
	const std::string shots = saveRoot + "/base/shots";
	for (int i = 0; i <= 998; i++) {
		Write(shots + "/shot" + std::to_string(i) + ".tga");
	}
	// With 0 to 998 all in use the search ends and returns its last name, so a caller can be given
	// the name of an existing file.
	EXPECT_STREQ(sessLocal.FindUnusedFileName("shots/shot%d.tga").c_str(), "shots/shot998.tga");
}

// The answer depends on which campaign is active: the same m04_prison is foreign without the
// add-on and at home with it. A maps/ prefix, the .map extension, backslashes, letter case and a
// second word after the name do not hide a known map. Unknown, empty and null names are never
// foreign.
TEST_F(SaveCommandsTest, SavesOfTheOtherCampaignAreRecognised) {
	const struct {
		bool addOnActive;
		const char *map;
		bool other;
	} cases[] = {
		{false, "game/m04_prison", true},
		{false, "maps/game/M04_Prison.map", true},
		{false, "game\\m09_valkaryne", true},
		{false, "game/airdefense1", false},
		{false, "game/unknown", false},
		{false, "", false},
		{false, nullptr, false},
		{true, "game/airdefense1", true},
		{true, "game/storage1 second", true},
		{true, "game/m04_prison", false},
		{true, "../game/airdefense1", false},
	};
	for (const auto &c : cases) {
		cvarSystem->SetCVarBool("fs_emberfallActive", c.addOnActive);
		EXPECT_EQ(Session_SaveMapFromOtherCampaign(c.map), c.other)
			<< (c.map != nullptr ? c.map : "<null>") << " with the add-on " << c.addOnActive;
	}
	// The fixture's TearDown leaves this cvar alone, so it is reset here.
	cvarSystem->SetCVarBool("fs_emberfallActive", false);
}

// Sees the notice a restore failure leaves, which the least session menus cannot show.
class NoticeSession : public kaSessionLocal {
public:
	const char *MessageBox(msgBoxType_t type, const char *message, const char *title, bool wait, const char *,
	                       const char *, bool network) override {
		// Writes the arguments into one line, so a single comparison covers them; the two unnamed
		// strings are not recorded.
		boxes.push_back(std::to_string(type) + " [" + message + "] [" + title + "] wait=" + std::to_string(wait) +
		                " network=" + std::to_string(network));
		return nullptr;
	}
	std::vector<std::string> boxes;
};

TEST_F(SaveCommandsTest, RestoreFailureOpensTheMainMenuAndTellsThePlayer) {
	// With the table's texts, and with a table that lacks them: never the raw identifiers.
	for (const bool listed : {true, false}) {
		// Emptied in each round, or the second one would still find the texts added by the first.
		Common().languageDict.Clear();
		if (listed) {
			Common().languageDict.AddKeyVal("#str_231190", "Restore failed here.");
			Common().languageDict.AddKeyVal("#str_231191", "No Load");
		}
		// A new session per round, so boxes holds just the notice of that round.
		auto session = std::make_unique<NoticeSession>();
		StubGui mainMenu("guis/mainmenu.gui");
		session->mainMenuGui = &mainMenu;

		session->ShowSaveRestoreFailure("Quicksave1");
		// The notice needs a screen to appear on, so the main menu must have been brought to the
		// front.
		EXPECT_EQ(session->foregroundGui, &mainMenu);
		// Without the table's entries the built-in English sentences are used. Neither form
		// mentions the slot's name.
		const std::string expected = listed ? "0 [Restore failed here.] [No Load] wait=0 network=0"
		                                    : "0 [The saved game could not be restored.] [Load Failed] wait=0 network=0";
		EXPECT_EQ(session->boxes, std::vector<std::string>{expected});
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
