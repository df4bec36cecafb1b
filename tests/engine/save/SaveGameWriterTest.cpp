// Saving a running single-player game into a slot on a real local file system: the bytes, the
// refusals, the names, a failed commit and the profile.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/saves/SessionSaveGame.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "support/SaveGameSession.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;

// Saves through sessLocal into a slot folder on disk and checks what is left there, what was
// printed and which counters moved. The tests steer a save from outside: freeMiB answers the
// free-space hook, and the fields of the scripted game, writer, decide health, cinematics, a
// payload that fails validation or an exception in the middle. A finished save must leave a full
// slot without .tmp files. A refused or failed one must leave the older files, com_lastQuicksave
// and lastCheckpointSlot as they were.
int freeMiB = 1000;
// Ignores the path it is asked about, so one number of MiB answers for any drive.
int FreeSpace(const char *) {
	return freeMiB;
}

class SaveGameWriterTest : public SaveGameSessionTest {
protected:
	SaveGameWriterTest() : SaveGameSessionTest("savewriter") {}

	void SetUp() override {
		SaveGameSessionTest::SetUp();
		// The global keeps its value between tests; without this, RefusalsWriteNothing would hand
		// its last 25 to whichever test runs next.
		freeMiB = 1000;
		Sys_SetDriveFreeSpaceHook(FreeSpace);
	}

public:
	// Public because the lambdas of the refusal table reach it through a SaveGameWriterTest
	// reference. A TEST_F body belongs to a derived class, and C++ denies that class protected
	// members through a reference to its base.
	SavePayloadGame writer;
};

// The space and both quotes each become an underscore, so My "Save" gives the files My__Save_,
// while the description and the printed line keep the name as typed.
TEST_F(SaveGameWriterTest, NamedSaveCommitsAProtectedSlot) {
	ASSERT_TRUE(sessLocal.SaveGame("My \"Save\"", SAVE_TYPE_NAMED)) << Common().WarningLines();
	EXPECT_EQ(Listing(), "My__Save_.save\nMy__Save_.tga\nMy__Save_.txt\n");

	const std::string save = ReadFileBytes(File("My__Save_.save"));
	ASSERT_GT(save.size(), 14u);
	// The literal holds zero bytes, so its length of 14 is passed along; without it the string
	// would end after the first byte.
	EXPECT_EQ(save.substr(0, 14), std::string("\x06\0\0\0Tharn4\x2A\x07\0\0", 14));
	const CommandResult run = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/save/save_writer.py",
	                                        {"parse", File("My__Save_.save")});
	ASSERT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("\"payload_marker\": \"VLQS\""), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("\"marker\": \"VLQF\""), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("\"crc_ok\": true"), std::string::npos) << run.out;
	// All but 16 bytes of the file count as protected.
	EXPECT_NE(run.out.find("\"protected_length\": " + std::to_string(save.size() - 16)), std::string::npos);
	EXPECT_NE(run.out.find("[\"health\", \"100\"]"), std::string::npos) << run.out;

	// Quotes inside the name are escaped. The third line is empty here; an autosave puts its load
	// image there.
	EXPECT_EQ(ReadFileBytes(File("My__Save_.txt")), "\"My \\\"Save\\\"\"\n\"^:My \\\"Save\\\"\t^0testmap\"\n\"\"\n");
	EXPECT_EQ(ReadFileBytes(File("My__Save_.tga")), SavePreviewTga('n'));
	// The picture is taken under a .tmp name, and the listing above shows that it has moved to its
	// final one by the end. The uncrop has to follow the capture, or the crop would outlast the
	// save.
	EXPECT_EQ(render.captureLog,
	          (std::vector<std::string>{"crop 1280x720", "captureFile savegames/My__Save_.tga.tmp 320x240 alpha",
	                                    "uncrop"}));
	EXPECT_EQ(writer.draws, 1);
	EXPECT_EQ(writer.committed, 1);
	EXPECT_TRUE(sessLocal.syncNextGameFrame);
	EXPECT_GT(sessLocal.lastSaveTime, 0);
	EXPECT_NE(Common().Output().find("Saved 'My \"Save\"'\n"), std::string::npos);
	// The default "0" would come back if the save had not carried the player's state into the
	// session.
	EXPECT_EQ(sessLocal.mapSpawnData.clientPersistentInfo[0].GetInt("health", "0"), 100);
}

// Without a renderer nothing is captured: the slot ends without the older save's preview.
TEST_F(SaveGameWriterTest, NoCaptureLeavesNoPreview) {
	// Seeded so that the listing proves a removal, not merely that no preview was taken.
	WriteFile(File("slot.tga"), SavePreviewTga('o'));
	renderSystem = nullptr;
	ASSERT_TRUE(sessLocal.SaveGame("slot", SAVE_TYPE_NAMED)) << Common().WarningLines();
	EXPECT_EQ(Listing(), "slot.save\nslot.txt\n");
}

// With no name given, the slot is called after the map and the entity filter: "Autosave
// maps/testmap hard", then scrubbed. The description gains the load image and a nooverwrite line,
// and the game's committed count stays 0 although the save succeeds.
TEST_F(SaveGameWriterTest, AutosaveNamesTheLoadImageAndKeepsNoPreview) {
	sessLocal.mapSpawnData.serverInfoDict.Set("si_entityFilter", "hard");
	writer.cinematic = true; // an autosave is taken even during a cinematic
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_AUTOSAVE)) << Common().WarningLines();
	EXPECT_EQ(Listing(), "Autosave_maps_testmap_hard.save\nAutosave_maps_testmap_hard.txt\n");
	EXPECT_EQ(ReadFileBytes(File("Autosave_maps_testmap_hard.txt")),
	          "\"Autosave maps/testmap hard\"\n\"^:#str_107240\t^0testmap\"\n\"gfx/guis/loadscreens/generic\"\n"
	          "nooverwrite\n");
	EXPECT_TRUE(render.captureLog.empty());
	EXPECT_EQ(writer.committed, 0);
}

// Each row spoils one condition and expects exactly one message, no file and no moved counter.
TEST_F(SaveGameWriterTest, RefusalsWriteNothing) {
	struct refusal_t {
		const char *what;
		std::function<void(SaveGameWriterTest &)> arrange;
		saveType_t kind;
		const char *text;
	} cases[] = {
		{"no map", [](SaveGameWriterTest &) { sessLocal.mapRunning = false; }, SAVE_TYPE_NAMED,
		 "Not playing a game.\n"},
		{"server", [](SaveGameWriterTest &) { kaAsyncNetwork::server.active = true; }, SAVE_TYPE_NAMED,
		 "Can't save during net play.\n"},
		{"client", [](SaveGameWriterTest &) { kaAsyncNetwork::client.active = true; }, SAVE_TYPE_QUICK,
		 "Can't save during net play.\n"},
		{"dead", [](SaveGameWriterTest &t) { t.writer.player.Set("health", "0"); }, SAVE_TYPE_NAMED,
		 "You must be alive to save the game\n"},
		{"no health", [](SaveGameWriterTest &t) { t.writer.player.Clear(); }, SAVE_TYPE_QUICK,
		 "You must be alive to save the game\n"},
		{"24 MiB free", [](SaveGameWriterTest &) { freeMiB = 24; }, SAVE_TYPE_NAMED,
		 "Not enough drive space to save the game\n"},
		{"failed mission", [](SaveGameWriterTest &) { sessLocal.objectiveFailed = true; }, SAVE_TYPE_CHECKPOINT,
		 "Can't save after failed mission.\n"},
		{"cinematic", [](SaveGameWriterTest &t) { t.writer.cinematic = true; }, SAVE_TYPE_QUICK,
		 "Can't save during a cinematic.\n"},
	};
	for (const refusal_t &c : cases) {
		SCOPED_TRACE(c.what);
		Common().Clear();
		// The rows share one fixture, so whatever an arrange step may change is put back first;
		// otherwise the dead player of one row would still be dead in the next.
		sessLocal.mapRunning = true;
		sessLocal.objectiveFailed = false;
		writer.player.Clear();
		writer.player.Set("health", "100");
		writer.cinematic = false;
		freeMiB = 25;
		// Known starting values: a quick or checkpoint save that kept its new name after refusing
		// would show up below.
		com_lastQuicksave.SetString("Quicksave0");
		sessLocal.lastCheckpointSlot = -1;
		c.arrange(*this);
		EXPECT_FALSE(sessLocal.SaveGame("", c.kind));
		// Cleared ahead of the checks because these flags are global and would make the following
		// rows fail as net play.
		kaAsyncNetwork::server.active = false;
		kaAsyncNetwork::client.active = false;
		EXPECT_EQ(Common().Output(), c.text);
		EXPECT_EQ(Listing(), "");
		EXPECT_STREQ(com_lastQuicksave.GetString(), "Quicksave0");
		EXPECT_EQ(sessLocal.lastCheckpointSlot, -1);
	}
}

// Quick saves count on from the digit in com_lastQuicksave and wrap after 3: Quicksave3 gives
// Quicksave0, Quicksave0 gives Quicksave1. MySlot, which has no digit, becomes MySlot1, and a bare
// "7" falls back to Quicksave0. Named saves leave the cvar alone.
TEST_F(SaveGameWriterTest, SlotNames) {
	struct name_t {
		const char *quicksave; // com_lastQuicksave before, for quick saves
		const char *given;
		saveType_t kind;
		const char *file;
		const char *quicksaveAfter;
	} cases[] = {
		{"Quicksave3", "", SAVE_TYPE_QUICK, "Quicksave0", "Quicksave0"},
		{"Quicksave0", "", SAVE_TYPE_QUICK, "Quicksave1", "Quicksave1"},
		{"", "", SAVE_TYPE_QUICK, "Quicksave1", "Quicksave1"},
		{"MySlot", "", SAVE_TYPE_QUICK, "MySlot1", "MySlot1"},
		{"7", "", SAVE_TYPE_QUICK, "Quicksave0", "Quicksave0"},
		{"Quicksave0", "con", SAVE_TYPE_NAMED, "_con", "Quicksave0"},
		{"Quicksave0", "COM1", SAVE_TYPE_NAMED, "_COM1", "Quicksave0"},
		{"Quicksave0", "COM10", SAVE_TYPE_NAMED, "COM10", "Quicksave0"},
		// The last full stop goes as an empty extension first.
		{"Quicksave0", "...", SAVE_TYPE_NAMED, "__", "Quicksave0"},
		{"Quicksave0", "", SAVE_TYPE_NAMED, "SaveGame", "Quicksave0"},
		{"Quicksave0", "../../escape", SAVE_TYPE_NAMED, "______escape", "Quicksave0"},
	};
	for (const name_t &c : cases) {
		SCOPED_TRACE(std::string(c.given) + " / " + c.quicksave);
		// Emptied per row so that the listing holds just this row's three files.
		fs::remove_all(dir);
		fs::create_directories(dir);
		com_lastQuicksave.SetString(c.quicksave);
		ASSERT_TRUE(sessLocal.SaveGame(c.given, c.kind)) << Common().WarningLines();
		EXPECT_EQ(Listing(), std::string(c.file) + ".save\n" + c.file + ".tga\n" + c.file + ".txt\n");
		EXPECT_STREQ(com_lastQuicksave.GetString(), c.quicksaveAfter);
	}
	// The full stops and slashes have become underscores, so the name does not climb out of the
	// slot folder.
	EXPECT_FALSE(fs::exists(saveRoot + "/escape.save"));
}

// The saves go to 0, then 1, then 0 again. That third one fails, so the fourth must try 0 once
// more instead of moving on to 1.
TEST_F(SaveGameWriterTest, CheckpointsAlternateAndReuseAFailedNumber) {
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT)) << Common().WarningLines();
	EXPECT_TRUE(Exists("Checkpoint0.save"));
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT));
	EXPECT_TRUE(Exists("Checkpoint1.save"));
	const std::string before = ReadFileBytes(File("Checkpoint0.save"));

	// A payload this program cannot restore fails validation after the name was taken.
	writer.badBuild = true;
	EXPECT_FALSE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT));
	EXPECT_TRUE(Common().Warned("Staged savegame 'savegames/Checkpoint0.save.tmp' failed validation"))
	    << Common().WarningLines();
	// Back at the slot of the last finished save, which makes 0 the next choice.
	EXPECT_EQ(sessLocal.lastCheckpointSlot, 1);
	EXPECT_EQ(ReadFileBytes(File("Checkpoint0.save")), before);
	EXPECT_EQ(Listing(), "Checkpoint0.save\nCheckpoint0.tga\nCheckpoint0.txt\nCheckpoint1.save\nCheckpoint1.tga\n"
	                     "Checkpoint1.txt\n");

	writer.badBuild = false;
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT));
	EXPECT_EQ(sessLocal.lastCheckpointSlot, 0);
	EXPECT_NE(Common().Output().find("Saved 'Checkpoint0'\n"), std::string::npos);
}

// The name would have moved on to Quicksave3; the failure puts Quicksave2 back, so a failed save
// uses up no slot. The next game frame is synced even so.
TEST_F(SaveGameWriterTest, FailedQuickSaveRestoresTheCounter) {
	com_lastQuicksave.SetString("Quicksave2");
	writer.badBuild = true;
	EXPECT_FALSE(sessLocal.SaveGame("", SAVE_TYPE_QUICK));
	EXPECT_STREQ(com_lastQuicksave.GetString(), "Quicksave2");
	EXPECT_TRUE(sessLocal.syncNextGameFrame);
	EXPECT_EQ(Listing(), "");
}

// The snapshot's size error is recoverable and thrown out of the save; the guard still undoes it.
TEST_F(SaveGameWriterTest, SnapshotLimitIsRecoverableAndCleanedUp) {
	sessionSaveSnapshot_t snapshot("savegames/x.save.tmp");
	char byte = 0;
	EXPECT_EQ(snapshot.Write(&byte, 1), 1);
	EXPECT_EQ(snapshot.Write(&byte, 0), 0);
	// One byte is held already, so this request ends one byte over the limit. The size has to be
	// checked before the source is read, since byte is a single char.
	EXPECT_THROW(snapshot.Write(&byte, SAVEGAME_MAX_PROTECTED_SIZE), kaException);
	EXPECT_EQ(snapshot.Length(), 1);

	com_lastQuicksave.SetString("Quicksave1");
	writer.throwInSave = true;
	// The exception passes through SaveGame instead of turning into false, so a caller must be
	// ready for both.
	EXPECT_THROW(sessLocal.SaveGame("", SAVE_TYPE_QUICK), kaException);
	EXPECT_TRUE(Common().Warned("Savegame snapshot exceeds maximum size")) << Common().WarningLines();
	EXPECT_STREQ(com_lastQuicksave.GetString(), "Quicksave1");
	EXPECT_TRUE(sessLocal.syncNextGameFrame);
	EXPECT_EQ(Listing(), "");
}

// The staged save cannot take its final name: the old description and preview come back.
TEST_F(SaveGameWriterTest, FailedCommitOfTheSaveRestoresTheSlot) {
	WriteFile(File("slot.txt"), "\"slot\"\n\"^:slot\t^0old\"\n\"\"\n");
	WriteFile(File("slot.tga"), SavePreviewTga('o'));
	// A file cannot be renamed onto a directory, and the child inside keeps this one from being
	// removed as an empty folder.
	fs::create_directories(File("slot.save") + "/in-the-way");
	EXPECT_FALSE(sessLocal.SaveGame("slot", SAVE_TYPE_NAMED));
	EXPECT_TRUE(Common().Warned("Failed to commit save file 'savegames/slot.save.tmp' to 'savegames/slot.save'"))
	    << Common().WarningLines();
	EXPECT_EQ(ReadFileBytes(File("slot.txt")), "\"slot\"\n\"^:slot\t^0old\"\n\"\"\n");
	EXPECT_EQ(ReadFileBytes(File("slot.tga")), SavePreviewTga('o'));
	// The slot.save listed here is the blocking directory, and no .tmp file is left beside it.
	EXPECT_EQ(Listing(), "slot.save\nslot.tga\nslot.txt\n");
	EXPECT_EQ(writer.committed, 0);
}

TEST_F(SaveGameWriterTest, ProfilePrintsThePhasesAndTheTotal) {
	com_saveGameProfile.SetInteger(1);
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_QUICK));
	std::string phases;
	for (const std::string &line : Common().prints) {
		// The slot is part of the prefix, so this relies on the quick save choosing Quicksave1, as
		// it does after Quicksave0 or an empty name.
		const std::string head = "Save profile: slot=Quicksave1 phase=";
		if (line.rfind(head, 0) == 0) {
			phases += line.substr(head.size(), line.find(' ', head.size()) - head.size()) + " ";
		}
	}
	// Syncing the payload, integrity, validation and syncing the preview all come before commit,
	// so the slot is not replaced by files that have yet to pass them.
	EXPECT_EQ(phases, "setup preview description serialize queue-storage payload-sync integrity validation "
	                  "preview-sync commit total ");
}

// Checks the save made under a fixed slot name, whose title in the description is a string id, not
// the slot name.
TEST_F(SaveGameWriterTest, RendererRestartSave) {
	EXPECT_TRUE(sessLocal.CanSaveForRendererRestart());
	ASSERT_TRUE(sessLocal.SaveForRendererRestart()) << Common().WarningLines();
	EXPECT_NE(Common().Output().find("Saving 'RendererRestart' to carry the game across the renderer restart\n"),
	          std::string::npos);
	EXPECT_NE(ReadFileBytes(File("RendererRestart.txt")).find("^:#str_230153\t^0"), std::string::npos);

	Common().Clear();
	freeMiB = 24;
	EXPECT_FALSE(sessLocal.SaveForRendererRestart());
	// For the same 24 MiB a plain save prints its drive space message; here this one line stands
	// in its place.
	EXPECT_EQ(Common().Output(), "Not restarting the renderer: the game cannot be saved now\n");
	// Space is back, so the cinematic alone explains the refusal below.
	freeMiB = 1000;
	writer.cinematic = true;
	EXPECT_FALSE(sessLocal.CanSaveForRendererRestart());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
