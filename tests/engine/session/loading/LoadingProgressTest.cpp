// The loading bar's refresh from inside blocking work, the renderer's asset queue, and the load
// size kept per map in its declaration.

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/frame/LoadingMessage.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/loading/LoadingPresentation.h"
#include "platform/Sys.h"
#include "support/ConsoleSystems.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullSession.h"
#include "support/RecordingGui.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives the real session's loading refresh on scripted clocks and reads the outcome back from a
// recording gui, then checks the load sizes kept in map declarations and the refresh that long
// file reads ask for. PacifierUpdate is the centre: the bytes read and the asset queue give a
// target, the pacer decides whether a call is due, and the bar moves towards the target. The tests
// write session fields directly, call one entry point and compare state. sessLocal and the system
// pointers are globals, so the fixtures clear or swap them in SetUp and put them back in TearDown.
int pacifierUpdates = 0;
// Stands in for the server's millisecond clock, so it must keep the signature of Sys_Milliseconds.
// The value returned is no time, just the number of readings so far.
int CountPacifierUpdate() {
	return ++pacifierUpdates;
}

// One scripted clock behind Sys_Milliseconds, the presentation host and the loading trace.
int loadingProgressClockMsec = 10000;
// The pacer's time, apart from the clock above so that a test can hold one still and move the
// other. It is a double because a sixtieth of a second, 16.67 ms, is no whole number.
double presentNowMsec = 5000.0;

class ScriptedSys : public kaSys {
public:
	void DebugPrintf(const char *, ...) override {}
	// A million ticks to the millisecond matches the 1e9 per second below, so ticks and
	// Milliseconds tell the same time: 10000 ms is 1e10 ticks, or 10 seconds.
	double GetClockTicks() override { return loadingProgressClockMsec * 1e6; }
	double ClockTicksPerSecond() override { return 1e9; }
	int Milliseconds() override { return loadingProgressClockMsec; }
	int GetProcessorId() override { return CPUID_GENERIC; }
	void FPU_SetFTZ(bool) override {}
	void FPU_SetDAZ(bool) override {}
};

double ScriptedPresentNow() {
	return presentNowMsec;
}

// The entries are positional and must follow the field order of presentationHost_t. The callbacks
// that take an argument do nothing, so calling them never moves the scripted clock.
const presentationHost_t loadingProgressScriptedHost = {
	[] { return loadingProgressClockMsec * 1e6; },
	[] { return 1e9; },
	[] { return loadingProgressClockMsec; },
	[](uint64_t) {},
	[](int) {},
	[] { return false; },
	[] { return 60.0f; },
	[] { return false; },
	[](uint64_t) {},
};

// Its read count is whatever the test says was read.
class ReadCountFileSystem : public FakeFileSystem {
public:
	int GetReadCount() override { return readCount; }
	int readCount = 0;
};

// Runs the global session against this fixture's gui, file system and clocks. TearDown has to put
// the pointers back, since the objects they point at are members and die with the fixture.
class LoadingProgressTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		savedDedicated = Com_IsDedicatedServer();
		Com_SetDedicatedServer(false);
		savedSys = sys;
		sys = &scriptedSys;
		Common_SetPresentationHost(&loadingProgressScriptedHost);
		LoadingPresentation_SetClock(ScriptedPresentNow);
		savedFileSystem = fileSystem;
		fileSystem = &files;
		loadingProgressClockMsec = 10000;
		presentNowMsec = 5000.0;
		// Start from a cleared session, then set what a refresh in these tests begins from: a map
		// change under way and a gui to write to.
		sessLocal.Clear();
		sessLocal.loadingPacer.Reset();
		sessLocal.mapChangeLoading = true;
		sessLocal.loadingGui = &gui;
		pacifierUpdates = 0;
		// An active server reads its clock once per keep-alive, which counts them.
		kaAsyncNetwork::server.active = true;
		kaAsyncServer::milliseconds = CountPacifierUpdate;
	}
	void TearDown() override {
		// The session outlives the fixture while its loadingGui points at the member gui, so it is
		// cleared before that member goes.
		sessLocal.Clear();
		sessLocal.loadingPacer = velmor::LoadingFramePacer();
		kaAsyncNetwork::server.active = false;
		kaAsyncServer::milliseconds = Sys_Milliseconds;
		fileSystem = savedFileSystem;
		LoadingPresentation_SetClock(nullptr);
		Common_SetPresentationHost(nullptr);
		sys = savedSys;
		Com_SetDedicatedServer(savedDedicated);
	}

	float Shown() const { return gui.GetStateFloat("map_loading"); }

	// Declared first, so it is built before the other members and destroyed after them.
	ScopedConsoleSystems consoleSystems;
	ScriptedSys scriptedSys;
	ReadCountFileSystem files;
	RecordingGui gui{"guis/loading/generic.gui"};
	kaSys *savedSys = nullptr;
	kaFileSystem *savedFileSystem = nullptr;
	bool savedDedicated = false;
};

// The target is bytes read over bytes needed, and 50 ms close the whole gap to it. From 0.2 with
// 900 of 1000 read, 25 ms give 0.2 + 0.7 * 25 / 50 = 0.55. An active queue bounds the target from
// both sides: no lower than the loads done, no higher than the next load done.
TEST_F(LoadingProgressTest, TheBarClosesTheGapByTheTimeElapsedAndNeverGoesBack) {
	struct Case {
		const char *name;
		float current;
		int readCount;
		int bytesNeeded; // 0: no byte target
		int queueTotal;  // 0: no queue
		int queueDone;
		// Where the bar stood when the queue began; the loads share out the rest of the bar from
		// there.
		float queueStart;
		int elapsed;
		float shown;
	};
	// Some results are not plain interpolation. From 0.899, 17 ms would give 0.89934, yet the bar
	// lands on 0.9. With 100 of 1000 read the target is 0.1, behind the bar, so 0.5 stays. In the
	// last case 2 of 4 loads from 0.5 are done, so the byte target of 1.0 is held to the third
	// load's end, 0.875.
	const Case cases[] = {
	    {"half the gap after 25 ms", 0.2f, 900, 1000, 0, 0, 0.0f, 25, 0.55f},
	    {"all of it after 50 ms", 0.2f, 900, 1000, 0, 0, 0.0f, 50, 0.9f},
	    {"all of it after longer", 0.2f, 900, 1000, 0, 0, 0.0f, 400, 0.9f},
	    // Refreshes come a pacer interval apart at the soonest: 16.67 ms counts as 17.
	    {"sooner than the interval", 0.2f, 900, 1000, 0, 0, 0.0f, 5, 0.2f + 0.34f * 0.7f},
	    {"more read than needed", 0.0f, 5000, 1000, 0, 0, 0.0f, 50, 1.0f},
	    {"a target behind stays put", 0.5f, 100, 1000, 0, 0, 0.0f, 50, 0.5f},
	    {"close enough lands on it", 0.899f, 900, 1000, 0, 0, 0.0f, 17, 0.9f},
	    {"no target holds still", 0.3f, 900, 0, 0, 0, 0.0f, 50, 0.3f},
	    // 3 of 4 from 0.5: the queue says 0.875 and the next load 1.0, the bytes 0.95 in between.
	    {"bytes within the next load", 0.5f, 950, 1000, 4, 3, 0.5f, 50, 0.95f},
	    {"queue ahead of the bytes", 0.5f, 600, 1000, 4, 3, 0.5f, 50, 0.875f},
	    {"queue without a byte target", 0.5f, 950, 0, 4, 3, 0.5f, 50, 0.875f},
	    {"bytes past the next load", 0.5f, 1000, 1000, 4, 2, 0.5f, 50, 0.875f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gui.SetStateFloat("map_loading", c.current);
		gui.changeTimes.clear();
		files.readCount = c.readCount;
		sessLocal.bytesNeededForMapLoad = c.bytesNeeded;
		sessLocal.assetQueueActive = c.queueTotal > 0;
		sessLocal.assetQueueTotal = c.queueTotal;
		sessLocal.assetQueueDone = c.queueDone;
		sessLocal.assetQueueStartProgress = c.queueStart;
		// A reset pacer and clocks a second further on make each case due at once, and give it a
		// change time different from the last one's.
		sessLocal.loadingPacer.Reset();
		loadingProgressClockMsec += 1000;
		presentNowMsec += 1000.0;
		// Backdating the last refresh is what sets the elapsed time of the case.
		sessLocal.lastPacifierMsec = loadingProgressClockMsec - c.elapsed;

		sessLocal.PacifierUpdate();
		EXPECT_NEAR(Shown(), c.shown, 1e-5f);
		// Comparing the whole vector checks two things: the gui was told of the change once, and
		// with the current clock time.
		EXPECT_EQ(gui.changeTimes, std::vector<int>{loadingProgressClockMsec});
		EXPECT_EQ(sessLocal.lastPacifierMsec, loadingProgressClockMsec);
		EXPECT_FALSE(sessLocal.pacifierBusy);
	}
}

// A reset pacer lets the first call through and sets the next due time a sixtieth of a second on:
// 5000 + 16.67 = 5016.67. The tolerance is half a millisecond, so a call 0.6 ms early is refused
// and one 0.5 ms early is taken.
TEST_F(LoadingProgressTest, RefreshesWaitForThePacerAndKeepTheConnectionsAlive) {
	files.readCount = 1000;
	sessLocal.bytesNeededForMapLoad = 1000;
	sessLocal.PacifierUpdate();
	ASSERT_EQ(pacifierUpdates, 1);
	EXPECT_EQ(sessLocal.loadingPacer.presentedCalls, 1);
	// ASSERT, because the due time read next is the base of the rest of the test.
	ASSERT_TRUE(sessLocal.loadingPacer.nextPresentValid);
	const double due = sessLocal.loadingPacer.nextPresentMsec;
	EXPECT_NEAR(due, 5000.0 + 1000.0 / 60.0, 1e-6);

	// Too early: only the clock is read.
	gui.SetStateFloat("map_loading", 0.25f);
	// The bar was just put at 0.25 while the target is 1000 / 1000, so a refresh that slipped
	// through would show as movement.
	presentNowMsec = due - 0.6;
	loadingProgressClockMsec += 16;
	sessLocal.PacifierUpdate();
	EXPECT_EQ(pacifierUpdates, 1);
	EXPECT_EQ(sessLocal.loadingPacer.presentedCalls, 1);
	EXPECT_FLOAT_EQ(Shown(), 0.25f);
	// A refused call must leave this time alone; moving it would take the 16 ms already waited
	// away from the next refresh.
	EXPECT_EQ(sessLocal.lastPacifierMsec, 10000);

	// Half a millisecond early counts as due.
	presentNowMsec = due - 0.5;
	sessLocal.PacifierUpdate();
	EXPECT_EQ(pacifierUpdates, 2);
	EXPECT_EQ(sessLocal.loadingPacer.presentedCalls, 2);
	EXPECT_EQ(sessLocal.lastPacifierMsec, 10016);
	EXPECT_GT(Shown(), 0.25f);
}

// Switches one condition at a time. A refresh needs a map change or a load from the start-up view,
// and is refused when re-entered, inside a frame or during start-up. A missing gui stops only the
// bar: the connections are still kept alive and the call is still counted.
TEST_F(LoadingProgressTest, OnlyALoadOutsideAFrameRefreshes) {
	struct Case {
		const char *name;
		bool mapChangeLoading;
		bool fromInitView;
		bool busy;
		bool drawing;
		bool startup;
		bool withGui;
		bool refreshes;
	};
	const Case cases[] = {
	    {"map change", true, false, false, false, false, true, true},
	    {"from the start-up view", false, true, false, false, false, true, true},
	    {"without a loading screen", true, false, false, false, false, false, true},
	    {"not loading", false, false, false, false, false, true, false},
	    {"re-entered", true, false, true, false, false, true, false},
	    {"inside a frame", true, false, false, true, false, true, false},
	    {"during start-up", true, false, false, false, true, true, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// presentNowMsec stands still through this loop, so it is the reset that makes each case
		// due.
		sessLocal.loadingPacer.Reset();
		sessLocal.mapChangeLoading = c.mapChangeLoading;
		sessLocal.loadingFromInitView = c.fromInitView;
		sessLocal.pacifierBusy = c.busy;
		sessLocal.drawingFrame = c.drawing;
		sessLocal.loadingGui = c.withGui ? &gui : nullptr;
		sessLocal.bytesNeededForMapLoad = 1000;
		files.readCount = 500;
		gui.SetStateFloat("map_loading", 0.0f);
		pacifierUpdates = 0;
		// A second is far more than the 50 ms that close the gap, so a refresh lands right on 500
		// / 1000 = 0.5.
		loadingProgressClockMsec += 1000;
		// Begin and End bracket just the one call, so the start-up state does not leak into later
		// tests.
		if (c.startup) {
			Common_BeginInitializationPresentation();
		}
		sessLocal.PacifierUpdate();
		if (c.startup) {
			Common_EndInitializationPresentation();
		}
		EXPECT_EQ(pacifierUpdates, c.refreshes ? 1 : 0);
		EXPECT_EQ(sessLocal.loadingPacer.presentedCalls, c.refreshes ? 1 : 0);
		EXPECT_FLOAT_EQ(Shown(), c.refreshes && c.withGui ? 0.5f : 0.0f);
		// A nested call leaves the outer call's guard alone; every other call clears its own.
		EXPECT_EQ(sessLocal.pacifierBusy, c.busy);
	}
}

// With no byte target the queue alone moves the bar. From 0.5 with four loads, one load is worth
// 0.125: one done gives 0.625, three give 0.875, four give 1.0.
TEST_F(LoadingProgressTest, TheAssetQueueCountsUpToItsTotalAndTheBarFollows) {
	gui.SetStateFloat("map_loading", 0.5f);

	// Nothing queues outside a map change's loading screen, or for nothing.
	struct Refused {
		const char *name;
		bool loading;
		bool withGui;
		int count;
	};
	const Refused refused[] = {
	    {"no count", true, true, 0},
	    {"negative", true, true, -3},
	    {"not loading", false, true, 4},
	    {"no screen", true, false, 4},
	};
	for (const Refused &c : refused) {
		SCOPED_TRACE(c.name);
		sessLocal.mapChangeLoading = c.loading;
		sessLocal.loadingGui = c.withGui ? &gui : nullptr;
		// A refused queue must leave no total behind, since the active flag and the total are both
		// checked after it.
		sessLocal.BeginLoadingAssetQueue(c.count);
		EXPECT_FALSE(sessLocal.assetQueueActive);
		EXPECT_EQ(sessLocal.assetQueueTotal, 0);
	}
	sessLocal.mapChangeLoading = true;
	sessLocal.loadingGui = &gui;

	sessLocal.BeginLoadingAssetQueue(4);
	ASSERT_TRUE(sessLocal.assetQueueActive);
	EXPECT_EQ(sessLocal.assetQueueTotal, 4);
	EXPECT_FLOAT_EQ(sessLocal.assetQueueStartProgress, 0.5f);

	std::vector<float> shown{Shown()};
	// Moves both clocks by 50 ms, which is past the pacer's interval and enough to close the whole
	// gap, so the bar read afterwards is the queue's own position.
	auto advance = [&](int count, int done) {
		loadingProgressClockMsec += 50;
		presentNowMsec += 50.0;
		sessLocal.AdvanceLoadingAssetQueue(count);
		EXPECT_EQ(sessLocal.assetQueueDone, done) << count;
		shown.push_back(Shown());
	};
	advance(1, 1);
	// Zero and negative counts leave the tally where it is, so the bar cannot be sent back.
	advance(0, 1);
	advance(-2, 1);
	advance(2, 3);
	EXPECT_FLOAT_EQ(Shown(), 0.875f);
	// Counts past the end stop at the total. INT_MAX on top of 4 does not fit an int, so the sum
	// must not be formed before the count is bounded.
	advance(10, 4);
	advance(INT_MAX, 4);
	EXPECT_FLOAT_EQ(Shown(), 1.0f);
	for (size_t i = 1; i < shown.size(); i++) {
		EXPECT_GE(shown[i], shown[i - 1]) << i;
	}

	// A new queue starts afresh from where the bar is.
	sessLocal.BeginLoadingAssetQueue(2);
	EXPECT_EQ(sessLocal.assetQueueDone, 0);
	EXPECT_FLOAT_EQ(sessLocal.assetQueueStartProgress, 1.0f);

	// The end shows the whole queue once more, then forgets it.
	gui.SetStateFloat("map_loading", 0.6f);
	// The queue's start is set to match the bar just put back to 0.6. None of its two loads is
	// done, so the 1.0 seen after the end shows that ending counts them all: 0.6 + 0.4 * 2 / 2.
	sessLocal.assetQueueStartProgress = 0.6f;
	const int refreshes = pacifierUpdates;
	loadingProgressClockMsec += 50;
	presentNowMsec += 50.0;
	sessLocal.EndLoadingAssetQueue();
	EXPECT_EQ(pacifierUpdates, refreshes + 1);
	EXPECT_FLOAT_EQ(Shown(), 1.0f);
	EXPECT_FALSE(sessLocal.assetQueueActive);
	EXPECT_EQ(sessLocal.assetQueueTotal, 0);
	EXPECT_EQ(sessLocal.assetQueueDone, 0);
	// With no queue active, ending again is no refresh.
	sessLocal.EndLoadingAssetQueue();
	EXPECT_EQ(pacifierUpdates, refreshes + 1);
}

// Map declarations in a scratch game folder, read and written by the real declaration manager.
class LoadSizeTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		declManagerLocal.Init();
		// The declarations differ in which sizeN keys they hold, N being a machine tier. The bad
		// values in game/odd are there for the lookup to pass over or clamp, and game/quote has a
		// value that cannot be written back between double quotes.
		Put("maps/sizes.mapdef", "// sizes\n"
		                         "mapDef game/lab { \"name\" \"Lab\" \"size1\" \"5000000\" }\n"
		                         "mapDef game/lab_hard { \"size0\" \"7000\" }\n"
		                         "mapDef game/bare { \"name\" \"Bare\" }\n"
		                         "mapDef game/odd { \"size2\" \"-4\" \"size1\" \"lots\" \"size0\" \"99999999999\" }\n"
		                         "mapDef game/quote { \"name\" 'the \"real\" one' \"size0\" \"12\" }\n");
		// Comes after the file is written, so the manager finds it in the folder.
		declManagerLocal.RegisterDeclFolder("maps", ".mapdef", DECL_MAPDEF);
		sessLocal.Clear();
	}
	void TearDown() override {
		sessLocal.Clear();
		DeclFixture::TearDown();
	}

	// Reads in binary, so line ends reach the comparison untranslated.
	std::string FileText() const {
		std::ifstream in(PathOf("maps/sizes.mapdef"), std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}
};

// The lookup goes down from the machine's tier to size0 and takes the first usable number. For
// game/odd at 3, "-4" and "lots" are passed over and 99999999999 is clamped to INT_MAX. With
// nothing recorded, tiers up to 1 get 200 MB (209715200) and higher ones 400 MB, including values
// outside 0 to 3.
TEST_F(LoadSizeTest, TheLoadSizeIsTheHighestTierRecordedUpToTheMachines) {
	struct Case {
		const char *map;
		const char *filter;
		int spec;
		int bytes;
	};
	const Case cases[] = {
	    {"game/lab", nullptr, 3, 5000000},
	    {"maps/game/lab.map", nullptr, 1, 5000000},
	    {"game/lab", nullptr, 0, 209715200}, // size1 is above the machine
	    {"game/lab", "hard", 3, 7000},
	    {"game/bare", nullptr, 3, 419430400},
	    {"game/bare", nullptr, 2, 419430400},
	    {"game/bare", nullptr, 1, 209715200},
	    {"game/missing", nullptr, 1, 209715200},
	    {"game/missing", nullptr, -1, 209715200},
	    {"game/missing", nullptr, 7, 419430400},
	    {"game/odd", nullptr, 3, INT_MAX},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.map) + " at " + std::to_string(c.spec));
		cvarSystem->SetCVarInteger("com_machineSpec", c.spec);
		// A filter is joined to the map name, so "hard" turns game/lab into game/lab_hard. Without
		// one the key is deleted, or the case before would carry over.
		if (c.filter != nullptr) {
			sessLocal.mapSpawnData.serverInfoDict.Set("si_entityFilter", c.filter);
		} else {
			sessLocal.mapSpawnData.serverInfoDict.Delete("si_entityFilter");
		}
		EXPECT_EQ(sessLocal.GetBytesNeededForMapLoad(c.map), c.bytes);
	}
}

// The size goes under the current tier's key, adding it if absent. Only the text of that one
// declaration is replaced; the heading comment and the other declarations must come through byte
// for byte.
TEST_F(LoadSizeTest, RecordingALoadSizeRewritesTheDeclarationInPlace) {
	const std::string before = FileText();
	cvarSystem->SetCVarInteger("com_machineSpec", 2);

	// Off, or without a declaration, nothing is written.
	sessLocal.SetBytesNeededForMapLoad("game/lab", 123456);
	cvarSystem->SetCVarBool("com_updateLoadSize", true);
	sessLocal.SetBytesNeededForMapLoad("game/missing", 123456);
	EXPECT_EQ(FileText(), before);

	// The extension is dropped to find the declaration, as in the lookup. At tier 2 this adds
	// size2 and leaves size1 as it was.
	sessLocal.SetBytesNeededForMapLoad("game/lab.map", 123456);
	const std::string lab = "\nmapDef game/lab {\n"
	                        "\t\"name\"\t\t\"Lab\"\n"
	                        "\t\"size1\"\t\t\"5000000\"\n"
	                        "\t\"size2\"\t\t\"123456\"\n"
	                        "}";
	std::string expected = before;
	const std::string old = "mapDef game/lab { \"name\" \"Lab\" \"size1\" \"5000000\" }";
	expected.replace(expected.find(old), old.size(), lab);
	EXPECT_EQ(FileText(), expected);
	// Tier 2 now finds its own size2 before reaching the older size1.
	EXPECT_EQ(sessLocal.GetBytesNeededForMapLoad("game/lab"), 123456);

	// A value holding double quotes goes back between single ones, so the file still reads.
	cvarSystem->SetCVarInteger("com_machineSpec", -1);
	// The tier of -1 counts as 0 here, so size0 changes from 12 to 77.
	sessLocal.SetBytesNeededForMapLoad("game/quote", 77);
	EXPECT_NE(FileText().find("\nmapDef game/quote {\n\t\"name\"\t\t'the \"real\" one'\n\t\"size0\"\t\t\"77\"\n}"),
	          std::string::npos)
	    << FileText();
	// Reading the file back from disk checks that the written text parses, not just that the
	// values in memory changed.
	declManagerLocal.ReloadFile("maps/sizes.mapdef", true);
	cvarSystem->SetCVarInteger("com_machineSpec", 2);
	EXPECT_EQ(sessLocal.GetBytesNeededForMapLoad("game/quote"), 77);
	EXPECT_EQ(sessLocal.GetBytesNeededForMapLoad("game/lab"), 123456);
}

// Counts the refreshes asked of the session and does nothing else.
class CountingSession : public NullSession {
public:
	void PacifierUpdate() override { pacified++; }
	int pacified = 0;
};

class ReadPacingTest : public LocalFileSystemTest {
protected:
	ReadPacingTest() : LocalFileSystemTest("readpacing") {}
};

// Adding to the read count asks the session for a refresh once enough has been read: 4096 bytes
// are too few, and 2 MB more bring exactly one.
TEST_F(ReadPacingTest, LongReadsLetTheLoadingScreenRefresh) {
	CountingSession counting;
	kaSession *saved = session;
	session = &counting;
	fsl.AddToReadCount(4096);
	EXPECT_EQ(counting.pacified, 0);
	fsl.AddToReadCount(2 * 1024 * 1024);
	EXPECT_EQ(counting.pacified, 1);
	// The checks above are EXPECTs, which carry on after a failure, so this is still reached. An
	// ASSERT would return early and leave session pointing at a dead local.
	session = saved;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
