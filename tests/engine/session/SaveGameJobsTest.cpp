// Checkpoints and autosaves written by job workers on a real local file system: the frame never
// waits, the slot ends as a main-thread save would leave it, and a missing preview or an oversized
// snapshot is handled.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/framework/CVarSystem.h"
#include "engine/framework/GameModule.h"
#include "engine/framework/JobSystem.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/SessionSaveGame.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "support/FakeRenderSystem.h"
#include "support/JobGate.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullDeclManager.h"

namespace {

namespace fs = std::filesystem;

// Saves checkpoints and autosaves through a one-worker job system and checks the files, the
// messages and the session state after each step. SaveGame takes the snapshot from JobsGame on the
// calling thread, and FinishPendingSave(false) then moves the pending save on by one stage per
// call: preview, staged files, commit. The fixture replaces the global file system, render system,
// declaration manager, clock and free-space query, so a test decides when the preview arrives and
// how much time has passed. Advance lets queued jobs finish before taking such a step, which makes
// the number of steps predictable.
int FreeSpace(const char *) {
	return 1000;
}

// Milliseconds as seen by the pending save; a test sets it directly to reach a deadline without
// waiting for it.
int fakeNow = 0;
int FakeClock() {
	return fakeNow;
}
// A waiting loop lets time pass, so a wait for a preview that never comes still ends.
void FakeSleep(int msec) {
	fakeNow += msec;
	std::this_thread::yield();
}

// A valid payload; snapshotSize, when set, pads it so the whole snapshot has exactly that length.
class JobsGame : public kaGame {
public:
	// The old game is remembered in the initializer, before the body installs this one; the
	// destructor puts it back.
	JobsGame() : saved(game) {
		game = this;
		player.Set("health", "100");
	}
	~JobsGame() override { game = saved; }
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	const kaDict &PersistentInfoOf(int client) override { return client == 0 ? player : emptyDict; }
	bool DrawView(int, bool) override { return true; }
	// Writes header values, filler and a footer, in the order a loader expects. The session
	// verifies the snapshot before it is committed, so the filler may be anything but the fields
	// around it may not.
	void SaveGame(kaFile *file, int) override {
		const char *name = file->GetName();
		Session_WriteSaveGameInt(file, SAVEGAME_PAYLOAD_MARKER, nullptr, name);
		Session_WriteSaveGameInt(file, 5, nullptr, name);
		Session_WriteSaveGameInt(file, SAVEGAME_BUILD, nullptr, name);
		Session_WriteSaveGameString(file, Session_SaveGameSourceStamp(), nullptr, name);
		Session_WriteSaveGameInt(file, SAVEGAME_SOURCE_FILES, nullptr, name);
		Session_WriteSaveGameString(file, SAVEGAME_PORTABLE_WIRE_ABI, nullptr, name);
		// Five integers of 4 bytes each; this must follow the footer written below if a field is
		// added there.
		const int footerSize = 20;
		// Tell counts what is already in the file. With a wanted size of 16777200 and 200 bytes
		// written, the filler is 16777200 - 200 - 20 = 16776980 bytes. A size that is set must be
		// larger than the header and footer together, or this goes negative.
		const int state = snapshotSize > 0 ? snapshotSize - file->Tell() - footerSize : 10;
		const std::string bytes(size_t(state), 's');
		Session_WriteSaveGameBytes(file, bytes.data(), state, nullptr, name);
		// Taken before the footer marker is written, because the footer stores its own starting
		// position.
		const int footer = file->Tell();
		Session_WriteSaveGameInt(file, SAVEGAME_FOOTER_MARKER, nullptr, name);
		Session_WriteSaveGameInt(file, 1, nullptr, name);
		Session_WriteSaveGameInt(file, footer, nullptr, name);
		Session_WriteSaveGameInt(file, 3, nullptr, name);
		Session_WriteSaveGameInt(file, 0, nullptr, name);
	}

	kaDict player;
	int snapshotSize = 0;

private:
	kaGame *saved;
};

// A missing file reads as an empty string, so tests also check the listing where a file has to
// exist.
std::string Slurp(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file when
// this returns. The directory must exist already.
void Spit(const std::string &path, const std::string &bytes) {
	std::ofstream(path, std::ios::binary) << bytes;
}

std::string Tga(char firstPixel) {
	// The full preview size is needed for the picture to be accepted. Only the byte after the
	// header varies, which lets a test tell one picture from another.
	std::string tga(SAVEGAME_CHECKPOINT_PREVIEW_SIZE, '\0');
	const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 1, 240, 0, 32, 0};
	tga.replace(0, 18, reinterpret_cast<const char *>(header), 18);
	tga[18] = firstPixel;
	return tga;
}

class SaveGameJobsTest : public LocalFileSystemTest {
protected:
	SaveGameJobsTest() : LocalFileSystemTest("savejobs") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		saveRoot = MountSaveRoot();
		dir = saveRoot + "/base/savegames";
		fs::create_directories(dir);
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedGameDir = kaFileSystemLocal::fs_game.GetString();
		// Has to match the directory built above, or the saves would land outside the folder the
		// tests list.
		kaFileSystemLocal::fs_game.SetString("base");
		savedRender = renderSystem;
		renderSystem = &render;
		savedDecls = declManager;
		declManager = &decls;
		render.openGLRunning = true;
		render.screenWidth = 1280;
		render.screenHeight = 720;
		// Accepting the preview request selects the delayed path, where the picture comes from a
		// later frame; an answer of 1 means it is ready at the first poll, and 0 that it is still
		// pending.
		render.acceptSavePreview = true;
		render.previewAnswer = 1;
		// What the renderer leaves: the same picture for a capture now and for one from a later frame.
		render.writeCapture = [](const std::string &path, int, int) {
			Spit(fileSystem->RelativePathToOSPath(path.c_str(), "fs_savepath"), Tga('p'));
		};
		render.writePreview = [](const std::string &path) {
			Spit(fileSystem->RelativePathToOSPath(path.c_str(), "fs_savepath"), Tga('p'));
			return true;
		};
		// A fixed answer keeps the result independent of how full the real drive is.
		Sys_SetDriveFreeSpaceHook(FreeSpace);
		fakeNow = 1000;
		kaSessionLocal::OverridePendingSaveClock(FakeClock, FakeSleep);
		savedCommit = com_saveGameCommitOnWorker.GetBool();
		savedCopy = com_saveGameCopyOnWorker.GetBool();
		savedAutosave = com_saveGameAutosaveOnWorker.GetBool();
		savedProfile = com_saveGameProfile.GetInteger();
		com_saveGameCommitOnWorker.SetBool(true);
		com_saveGameCopyOnWorker.SetBool(true);
		com_saveGameAutosaveOnWorker.SetBool(true);
		kaJobSystemConfig config;
		config.workerThreadCount = 1; // one worker, so a gate job can hold every checkpoint job back
		ASSERT_TRUE(jobSystem.Initialize(config));
		sessLocal.mapRunning = true;
		sessLocal.objectiveFailed = false;
		// With no checkpoint made yet, the next one goes to slot 0, which is the name the tests
		// expect.
		sessLocal.lastCheckpointSlot = -1;
		sessLocal.syncNextGameFrame = false;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		// The autosave's title and file name come from this map: maps/testmap becomes
		// Autosave_maps_testmap.
		sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "maps/testmap");
	}
	void TearDown() override {
		// Must come first: the pending save still uses the job system, the fake clock and the
		// replaced globals that are taken down below. Its waiting loop runs on FakeSleep, so even
		// a preview that never comes reaches its deadline.
		sessLocal.FinishPendingSave(true);
		jobSystem.Shutdown(JOBSHUTDOWN_DRAIN);
		sessLocal.mapRunning = false;
		sessLocal.lastCheckpointSlot = -1;
		sessLocal.syncNextGameFrame = false;
		sessLocal.lastSaveTime = 0;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		for (kaDict &info : sessLocal.mapSpawnData.clientPersistentInfo) {
			info.Clear();
		}
		com_saveGameCommitOnWorker.SetBool(savedCommit);
		com_saveGameCopyOnWorker.SetBool(savedCopy);
		com_saveGameAutosaveOnWorker.SetBool(savedAutosave);
		com_saveGameProfile.SetInteger(savedProfile);
		kaSessionLocal::OverridePendingSaveClock(nullptr, nullptr);
		Sys_SetDriveFreeSpaceHook(nullptr);
		renderSystem = savedRender;
		declManager = savedDecls;
		kaFileSystemLocal::fs_game.SetString(savedGameDir.c_str());
		fileSystem = savedFileSystem;
	}

	std::string File(const std::string &name) const { return dir + "/" + name; }
	std::string Listing() const {
		std::vector<std::string> names;
		for (const auto &entry : fs::directory_iterator(dir)) {
			names.push_back(entry.path().filename().string());
		}
		// Directory order is unspecified, so the names are sorted to allow comparison with a fixed
		// text. Leftover temporary files show up here too.
		std::sort(names.begin(), names.end());
		std::string out;
		for (const std::string &name : names) {
			out += name + "\n";
		}
		return out;
	}
	// Matches whole printed lines, not parts of them.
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

	JobsGame writer;
	FakeRenderSystem render;
	std::string saveRoot;
	std::string dir;
	kaFileSystem *savedFileSystem = nullptr;
	kaRenderSystem *savedRender = nullptr;
	NullDeclManager decls;
	kaDeclManager *savedDecls = nullptr;
	std::string savedGameDir;
	bool savedCommit = false;
	bool savedCopy = false;
	bool savedAutosave = true;
	int savedProfile = 0;
};

TEST_F(SaveGameJobsTest, WorkerCheckpointNeverBlocksAndEqualsAMainThreadSave) {
	// Turns on the timing lines that are searched for further down.
	com_saveGameProfile.SetInteger(1);
	Gate gate;
	kaJobList hold = jobSystem.CreateJobList("hold", 1, 0, 0);
	ASSERT_TRUE(hold.AddJob(GateJob, &gate));
	ASSERT_EQ(hold.Submit(), JOBSUBMIT_ACCEPTED);
	// Once the only worker is known to sit inside the gate job, nothing queued after it can run
	// until the gate opens.
	gate.WaitEntered();

	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT)) << Common().WarningLines();
	EXPECT_FALSE(Logged("captureFile savegames/Checkpoint0.tga.tmp 320x240 alpha"));
	// The worker is held: every frame returns at once with the save still pending.
	for (int frame = 0; frame < 3; frame++) {
		EXPECT_FALSE(sessLocal.FinishPendingSave(false));
	}
	EXPECT_TRUE(Logged("pollPreview savegames/Checkpoint0.tga.tmp"));
	// The renderer delivered the picture at the first poll. The snapshot and description are still
	// in memory, as writing them is the blocked worker's task.
	EXPECT_EQ(Listing(), "Checkpoint0.tga.tmp\n");
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 0);

	gate.Open();
	ASSERT_TRUE(hold.Wait());
	// The job that stages the files has run by now, and this step checks its result and queues the
	// commit.
	EXPECT_FALSE(Advance()) << "the commit job is still to run";
	EXPECT_TRUE(Advance()) << Common().WarningLines();
	// With nothing pending the call returns true and does nothing more, so the message below is
	// still printed once.
	EXPECT_TRUE(sessLocal.FinishPendingSave(false));
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 1);
	EXPECT_FALSE(sessLocal.syncNextGameFrame);
	const std::string out = Common().Output();
	EXPECT_NE(out.find("Checkpoint storage worker: "), std::string::npos) << out;
	EXPECT_NE(out.find(" verified=1\n"), std::string::npos) << out;
	EXPECT_NE(out.find(" committed=1 cleanup=1 recovery=0\n"), std::string::npos) << out;
	EXPECT_NE(out.find("phase=queue-commit"), std::string::npos) << out;
	EXPECT_EQ(Listing(), "Checkpoint0.save\nCheckpoint0.tga\nCheckpoint0.txt\n");

	const std::string save = Slurp(File("Checkpoint0.save"));
	const std::string description = Slurp(File("Checkpoint0.txt"));
	const std::string preview = Slurp(File("Checkpoint0.tga"));
	// The same game saved into the same slot with the capture taken now, all on this thread.
	render.acceptSavePreview = false;
	// Without this the second save would take the next slot and there would be nothing to compare.
	sessLocal.lastCheckpointSlot = -1;
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT)) << Common().WarningLines();
	EXPECT_TRUE(Logged("captureFile savegames/Checkpoint0.tga.tmp 320x240 alpha"));
	// Already printed when SaveGame returns, since a picture captured now leaves nothing to wait
	// for.
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 2);
	// Compared as a plain condition so that a failure does not print the binary contents.
	EXPECT_TRUE(Slurp(File("Checkpoint0.save")) == save);
	EXPECT_EQ(Slurp(File("Checkpoint0.txt")), description);
	EXPECT_TRUE(Slurp(File("Checkpoint0.tga")) == preview);
	EXPECT_EQ(Listing(), "Checkpoint0.save\nCheckpoint0.tga\nCheckpoint0.txt\n");
}

TEST_F(SaveGameJobsTest, PreviewThatNeverArrivesStopsWaitingAfterTwoSeconds) {
	// An older picture in the slot, which must not survive next to a newer snapshot.
	Spit(File("Checkpoint0.tga"), Tga('o'));
	render.previewAnswer = 0; // stays pending
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT)) << Common().WarningLines();
	// The save began at 1000, so 1999 ms have passed here and 2000 ms at the next step, where the
	// wait ends.
	fakeNow = 1000 + 1999;
	EXPECT_FALSE(Advance());
	EXPECT_FALSE(Common().Warned("Checkpoint preview unavailable; preserving the game snapshot"));
	EXPECT_FALSE(Logged("cancelPreview"));

	fakeNow = 1000 + 2000;
	// Giving up on the picture does not end the save: the remaining work is queued in this step
	// and completed in the next.
	EXPECT_FALSE(Advance());
	EXPECT_TRUE(Common().Warned("Checkpoint preview unavailable; preserving the game snapshot"))
	    << Common().WarningLines();
	EXPECT_TRUE(Logged("cancelPreview"));
	EXPECT_TRUE(Advance()) << Common().WarningLines();
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 1);
	// The old picture is gone as well, because it would show a different save.
	EXPECT_EQ(Listing(), "Checkpoint0.save\nCheckpoint0.txt\n");
}

TEST_F(SaveGameJobsTest, AutosaveGoesToTheWorkerOnlyWhenItFitsOneDurableWrite) {
	struct case_t {
		// The saved file is 16 bytes longer than the snapshot, so 16777200 gives 16777216 bytes,
		// exactly 16 MiB, and still goes to the worker. One byte more makes 16777217 and is
		// written on this thread.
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
		// A save on this thread has reported by the time SaveGame returns; one on the worker
		// reports in the next step.
		EXPECT_EQ(Count("Saved 'Autosave maps/testmap'\n"), c.onWorker ? 0 : 1);
		// One step is enough, as an autosave has no preview to wait for.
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
	// The files are now staged on this thread, while the commit may still go to the worker, so the
	// save stays pending.
	com_saveGameCopyOnWorker.SetBool(false);
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT));
	// No step is taken in between, so SaveGame itself has to bring the checkpoint to its end
	// before it starts on the new slot.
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
	Spit(File("Checkpoint0.save"), "old");
	// A directory with a file name's place taken, and not empty, so it can neither be opened for
	// writing nor simply removed.
	fs::create_directories(File("Checkpoint0.txt.tmp") + "/in-the-way");
	ASSERT_TRUE(sessLocal.SaveGame("", SAVE_TYPE_CHECKPOINT));
	EXPECT_FALSE(sessLocal.FinishPendingSave(false)); // the preview arrives and its job is queued
	// The failure is reported in this step, which still returns false; the following call finds
	// nothing pending and returns true.
	EXPECT_FALSE(Advance());
	EXPECT_TRUE(Common().Warned("Failed to persist checkpoint 'savegames/Checkpoint0.save': ")) << Common().WarningLines();
	EXPECT_EQ(Count("Saved 'Checkpoint0'\n"), 0);
	EXPECT_EQ(Slurp(File("Checkpoint0.save")), "old");
	// The slot number advances only with a successful save, so the next checkpoint tries slot 0
	// again.
	EXPECT_EQ(sessLocal.lastCheckpointSlot, -1);
	EXPECT_TRUE(sessLocal.FinishPendingSave(false));
	EXPECT_FALSE(fs::exists(File("Checkpoint0.save.tmp")));
}

} // namespace
