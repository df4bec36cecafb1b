// Checkpoints and autosaves written by job workers on a real local file system: the frame never
// waits, the slot ends as a main-thread save would leave it, and a missing preview or an oversized
// snapshot is handled.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/jobs/JobSystem.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/saves/SessionSaveGame.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "support/JobGate.h"
#include "support/SaveGameSession.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;

int fakeNow = 0;
int FakeClock() {
	return fakeNow;
}
// A waiting loop lets time pass, so a wait for a preview that never comes still ends.
void FakeSleep(int msec) {
	fakeNow += msec;
	std::this_thread::yield();
}

class SaveGameJobsTest : public SaveGameSessionTest {
protected:
	SaveGameJobsTest() : SaveGameSessionTest("savejobs") {}

	void SetUp() override {
		SaveGameSessionTest::SetUp();
		render.acceptSavePreview = true;
		render.previewAnswer = 1;
		// What the renderer leaves: the same picture for a capture now and for one from a later frame.
		render.writeCapture = [](const std::string &path, int, int) {
			WriteFile(fileSystem->RelativePathToOSPath(path.c_str(), "fs_savepath"), SavePreviewTga('p'));
		};
		render.writePreview = [](const std::string &path) {
			WriteFile(fileSystem->RelativePathToOSPath(path.c_str(), "fs_savepath"), SavePreviewTga('p'));
			return true;
		};
		fakeNow = 1000;
		kaSessionLocal::OverridePendingSaveClock(FakeClock, FakeSleep);
		savedCommit = com_saveGameCommitOnWorker.GetBool();
		savedCopy = com_saveGameCopyOnWorker.GetBool();
		savedAutosave = com_saveGameAutosaveOnWorker.GetBool();
		com_saveGameCommitOnWorker.SetBool(true);
		com_saveGameCopyOnWorker.SetBool(true);
		com_saveGameAutosaveOnWorker.SetBool(true);
		kaJobSystemConfig config;
		config.workerThreadCount = 1; // one worker, so a gate job can hold every checkpoint job back
		ASSERT_TRUE(jobSystem.Initialize(config));
	}
	void TearDown() override {
		sessLocal.FinishPendingSave(true);
		jobSystem.Shutdown(JOBSHUTDOWN_DRAIN);
		com_saveGameCommitOnWorker.SetBool(savedCommit);
		com_saveGameCopyOnWorker.SetBool(savedCopy);
		com_saveGameAutosaveOnWorker.SetBool(savedAutosave);
		kaSessionLocal::OverridePendingSaveClock(nullptr, nullptr);
		SaveGameSessionTest::TearDown();
	}

	int Count(const std::string &line) {
		return int(std::count(Common().prints.begin(), Common().prints.end(), line));
	}
	bool Logged(const std::string &entry) const {
		return std::find(render.captureLog.begin(), render.captureLog.end(), entry) != render.captureLog.end();
	}
	// Lets every queued job run, then advances the pending save once without waiting.
	bool Advance() {
		jobSystem.WaitAll();
		return sessLocal.FinishPendingSave(false);
	}

	SavePayloadGame writer;
	bool savedCommit = false;
	bool savedCopy = false;
	bool savedAutosave = true;
};

TEST_F(SaveGameJobsTest, WorkerCheckpointNeverBlocksAndEqualsAMainThreadSave) {
	com_saveGameProfile.SetInteger(1);
	Gate gate;
	kaJobList hold = jobSystem.CreateJobList("hold", 1, 0, 0);
	ASSERT_TRUE(hold.AddJob(GateJob, &gate));
	ASSERT_EQ(hold.Submit(), JOBSUBMIT_ACCEPTED);
	gate.WaitEntered();

	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT)) << Common().WarningLines();
	EXPECT_FALSE(Logged("captureFile savegames/Checkpoint0.tga.tmp 320x240 alpha"));
	// The worker is held: every frame returns at once with the save still pending.
	for (int frame = 0; frame < 3; frame++) {
		EXPECT_FALSE(sessLocal.FinishPendingSave(false));
	}
	EXPECT_TRUE(Logged("pollPreview savegames/Checkpoint0.tga.tmp"));
	EXPECT_EQ(Listing(), "Checkpoint0.tga.tmp\n");
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 0);

	gate.Open();
	ASSERT_TRUE(hold.Wait());
	EXPECT_FALSE(Advance()) << "the commit job is still to run";
	EXPECT_TRUE(Advance()) << Common().WarningLines();
	EXPECT_TRUE(sessLocal.FinishPendingSave(false));
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 1);
	EXPECT_FALSE(sessLocal.syncNextGameFrame);
	const std::string out = Common().Output();
	EXPECT_NE(out.find("Checkpoint storage worker: "), std::string::npos) << out;
	EXPECT_NE(out.find(" verified=1\n"), std::string::npos) << out;
	EXPECT_NE(out.find(" committed=1 cleanup=1 recovery=0\n"), std::string::npos) << out;
	EXPECT_NE(out.find("phase=queue-commit"), std::string::npos) << out;
	EXPECT_EQ(Listing(), "Checkpoint0.save\nCheckpoint0.tga\nCheckpoint0.txt\n");

	const std::string save = ReadFileBytes(File("Checkpoint0.save"));
	const std::string description = ReadFileBytes(File("Checkpoint0.txt"));
	const std::string preview = ReadFileBytes(File("Checkpoint0.tga"));
	// The same game saved into the same slot with the capture taken now, all on this thread.
	render.acceptSavePreview = false;
	sessLocal.lastCheckpointSlot = -1;
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT)) << Common().WarningLines();
	EXPECT_TRUE(Logged("captureFile savegames/Checkpoint0.tga.tmp 320x240 alpha"));
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 2);
	EXPECT_TRUE(ReadFileBytes(File("Checkpoint0.save")) == save);
	EXPECT_EQ(ReadFileBytes(File("Checkpoint0.txt")), description);
	EXPECT_TRUE(ReadFileBytes(File("Checkpoint0.tga")) == preview);
	EXPECT_EQ(Listing(), "Checkpoint0.save\nCheckpoint0.tga\nCheckpoint0.txt\n");
}

TEST_F(SaveGameJobsTest, PreviewThatNeverArrivesStopsWaitingAfterTwoSeconds) {
	WriteFile(File("Checkpoint0.tga"), SavePreviewTga('o'));
	render.previewAnswer = 0; // stays pending
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT)) << Common().WarningLines();
	fakeNow = 1000 + 1999;
	EXPECT_FALSE(Advance());
	EXPECT_FALSE(Common().Warned("Checkpoint preview unavailable; preserving the game snapshot"));
	EXPECT_FALSE(Logged("cancelPreview"));

	fakeNow = 1000 + 2000;
	EXPECT_FALSE(Advance());
	EXPECT_TRUE(Common().Warned("Checkpoint preview unavailable; preserving the game snapshot"))
	    << Common().WarningLines();
	EXPECT_TRUE(Logged("cancelPreview"));
	EXPECT_TRUE(Advance()) << Common().WarningLines();
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 1);
	EXPECT_EQ(Listing(), "Checkpoint0.save\nCheckpoint0.txt\n");
}

TEST_F(SaveGameJobsTest, AutosaveGoesToTheWorkerOnlyWhenItFitsOneDurableWrite) {
	struct case_t {
		int snapshot; // 0: a small payload
		bool onWorker;
	} cases[] = {{0, true}, {16777200, true}, {16777201, false}};
	for (const case_t &c : cases) {
		SCOPED_TRACE(c.snapshot);
		fs::remove_all(dir);
		fs::create_directories(dir);
		Common().Clear();
		sessLocal.syncNextGameFrame = false;
		writer.snapshotSize = c.snapshot;
		ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_AUTOSAVE)) << Common().WarningLines();
		EXPECT_EQ(Count("Saved 'Autosave maps/testmap'\n"), c.onWorker ? 0 : 1);
		EXPECT_TRUE(Advance()) << Common().WarningLines();
		EXPECT_EQ(Count("Saved 'Autosave maps/testmap'\n"), 1);
		// Only a save that held up this frame makes the game skip the tics it took.
		EXPECT_EQ(sessLocal.syncNextGameFrame, !c.onWorker);
		EXPECT_EQ(Listing(), "Autosave_maps_testmap.save\nAutosave_maps_testmap.txt\n");
		if (c.snapshot > 0) {
			EXPECT_EQ(fs::file_size(File("Autosave_maps_testmap.save")), uintmax_t(c.snapshot) + 16);
		}
	}
}

TEST_F(SaveGameJobsTest, NewSaveFinishesThePendingOneFirst) {
	com_saveGameCopyOnWorker.SetBool(false);
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT));
	ASSERT_TRUE(sessLocal.SaveGame("slot", SAVE_TYPE_NAMED)) << Common().WarningLines();
	const std::string out = Common().Output();
	const size_t checkpoint = out.find("Saved 'Checkpoint0'\n");
	ASSERT_NE(checkpoint, std::string::npos) << out;
	EXPECT_LT(checkpoint, out.find("Saved 'slot'\n"));
	EXPECT_TRUE(sessLocal.FinishPendingSave(false));
	EXPECT_EQ(Listing(), "Checkpoint0.save\nCheckpoint0.tga\nCheckpoint0.txt\nslot.save\nslot.tga\nslot.txt\n");
}

// The worker cannot write the staged description: the slot keeps its old save and the next
// checkpoint reuses the number.
TEST_F(SaveGameJobsTest, FailedWorkerWriteKeepsTheOldSlot) {
	WriteFile(File("Checkpoint0.save"), "old");
	fs::create_directories(File("Checkpoint0.txt.tmp") + "/in-the-way");
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT));
	EXPECT_FALSE(sessLocal.FinishPendingSave(false)); // the preview arrives and its job is queued
	EXPECT_FALSE(Advance());
	EXPECT_TRUE(Common().Warned("Failed to persist checkpoint 'savegames/Checkpoint0.save': ")) << Common().WarningLines();
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 0);
	EXPECT_EQ(ReadFileBytes(File("Checkpoint0.save")), "old");
	EXPECT_EQ(sessLocal.lastCheckpointSlot, -1);
	EXPECT_TRUE(sessLocal.FinishPendingSave(false));
	EXPECT_FALSE(fs::exists(File("Checkpoint0.save.tmp")));
}

// The save folder is a link that leads out of the save root: the autosave's worker writes nothing
// through it, neither the staged files nor the slot's, and the save fails with a warning.
TEST_F(SaveGameJobsTest, AWorkerSaveNeverWritesThroughAFolderLinkOutOfTheSaveRoot) {
	// Beside the save root, not below it.
	const std::string outside = fs::path(dir).parent_path().parent_path().parent_path().string() + "/outside";
	fs::remove_all(dir);
	fs::create_directories(outside);
	fs::create_directory_symlink(outside, dir);
	sessLocal.SaveGame("", SAVE_TYPE_AUTOSAVE);
	for (int frame = 0; frame < 4 && !Advance(); frame++) {
	}
	EXPECT_TRUE(fs::is_empty(outside)) << Listing();
	EXPECT_EQ(Count("Saved 'Autosave maps/testmap'\n"), 0);
	EXPECT_FALSE(Common().warnings.empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
