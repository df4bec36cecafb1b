// Reduction reloads spread over frames: the per-frame budget on an injected clock, the decode
// workers (their decodes made slow or held by a replaced job runner), restarts, images that no
// longer need a reload, the renderer restart and the report lines.

#include <sys/resource.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/Processors.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_reduction.h"
#include "renderer/images/ImageTestFiles.h"
#include "renderer/images/Image_reload.h"
#include "renderer/system/display/DisplayPresentation.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using imagetest::Pattern;
using imagetest::Tga;

// A clock that moves on by a set step every time it is read.
std::atomic<int64_t> g_clockReads{0};
double g_clockStep = 0.0;
double SteppingClock() {
	return static_cast<double>(g_clockReads++) * g_clockStep;
}

// Worker decodes that take a set time, or wait for a release; each notes its thread's state.
std::atomic<int> g_decodeMsec{0};
std::atomic<bool> g_holdDecodes{false};
std::atomic<int> g_decodesRun{0};
std::atomic<uint32_t> g_workerCsr{0};
std::atomic<int> g_workerNice{-100};
bool SlowDecode(imageDecodeJob_t &job) {
	g_workerCsr = _mm_getcsr();
	g_workerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
	g_decodesRun++;
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (g_holdDecodes && std::chrono::steady_clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(g_decodeMsec.load()));
	return R_RunImageDecodeJob(job);
}

class ImageReductionReloadTest : public imagetest::ImageFilesTest {
protected:
	ImageReductionReloadTest() : ImageFilesTest("image-reduction") {}

	void SetUp() override {
		ImageFilesTest::SetUp();
		kaImageDecodeWorkers::runJob = SlowDecode;
		g_decodeMsec = 0;
		g_holdDecodes = false;
		g_decodesRun = 0;
		savedDisplay = R_DisplayPresentationRecordForTest();
		cvarSystem->SetCVarInteger("image_picmip", 0);
		cvarSystem->SetCVarInteger("image_reloadWorkers", 0);
		cvarSystem->SetCVarInteger("image_picmipMinSize", 4);
	}
	void TearDown() override {
		g_holdDecodes = false;
		registry.PurgeAllImages();
		registry.Shutdown();
		imageDecodeWorkers.Stop();
		kaImageDecodeWorkers::runJob = R_RunImageDecodeJob;
		R_ReductionClockMsec = R_SteadyClockMsec;
		R_DisplayPresentationRecordForTest() = savedDisplay;
		cvarSystem->SetCVarInteger("image_picmip", 0);
		cvarSystem->SetCVarInteger("image_reloadWorkers", 2);
		cvarSystem->SetCVarInteger("image_picmipMinSize", 32);
		ImageFilesTest::TearDown();
	}

	// Loaded world textures "textures/t0".."t<n-1>" of 32 by 32, and one GUI picture picmip leaves.
	void LoadTextures(int n) {
		for (int i = 0; i < n; i++) {
			const std::string name = "textures/t" + std::to_string(i);
			Put(name + ".tga", Tga(32, 32, Pattern(32, 32, 255, static_cast<uint8_t>(i))));
			ASSERT_TRUE(registry.ImageFromFile(name.c_str(), TF_DEFAULT, TR_REPEAT, TD_DIFFUSE)->IsLoaded());
		}
		Put("guis/panel.tga", Tga(32, 32, Pattern(32, 32, 255)));
		ASSERT_TRUE(registry.ImageFromFile("guis/panel", TF_DEFAULT, TR_REPEAT, TD_DEFAULT)->IsLoaded());
	}
	int Width(const std::string &name) { return registry.GetImage(name.c_str())->opts.width; }

	std::vector<std::string> Lines(const std::string &prefix) {
		std::vector<std::string> out;
		for (const std::string &line : Common().prints) {
			if (line.rfind(prefix, 0) == 0) {
				out.push_back(line);
			}
		}
		return out;
	}

	// The report's lines, each matched whole against its format; the numbers of each in order.
	std::vector<std::vector<double>> Report() {
		static const std::string n = "([0-9]+)";
		static const std::string f = "([0-9]+\\.[0-9])";
		const std::vector<std::regex> formats = {
			std::regex("Texture reduction applied: reloaded " + n + " textures over " + n + " frames in " + n +
			           " ms \\(" + n + " ms of loading, at most " + f + " ms in one frame\\), " + n +
			           " already current, " + n + " unaffected\n"),
			std::regex("Texture reduction workers: " + n + " of " + n + " textures deferred, " + n +
			           " decoded by a worker, " + n + " published from it, " + n + " ms of worker decoding \\(longest " +
			           f + " ms\\)\n"),
			std::regex("Texture reduction main thread: " + n + " ms loading inline, " + n + " ms deferring, " + n +
			           " ms publishing\n"),
			std::regex("Texture reduction phases: probe " + n + " ms \\(" + n + "\\), cache " + n + " ms \\(" + n +
			           "\\), read and decode " + n + " ms \\(" + n + "\\), upload " + n + " ms \\(" + n + "\\)\n"),
		};
		std::vector<std::vector<double>> numbers;
		const std::vector<std::string> lines = Lines("Texture reduction");
		size_t at = 0;
		while (at < lines.size() && lines[at].rfind("Texture reduction applied", 0) != 0) {
			at++;
		}
		for (const std::regex &format : formats) {
			std::smatch m;
			if (at >= lines.size() || !std::regex_match(lines[at], m, format)) {
				ADD_FAILURE() << "report line " << numbers.size() << " missing or malformed:\n" << Common().Output();
				return {};
			}
			std::vector<double> values;
			for (size_t i = 1; i < m.size(); i++) {
				values.push_back(std::stod(m[i].str()));
			}
			numbers.push_back(values);
			at++;
		}
		return numbers;
	}

	kaImageManager registry;
	renderDisplayPresentation_t savedDisplay{};
};

TEST_F(ImageReductionReloadTest, WorkerCountFollowsTheSettingAndTheHardware) {
	struct row_t {
		int requested;
		unsigned hardware;
		int workers;
	} rows[] = {{0, 8, 0}, {-1, 8, 0}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1}, {2, 3, 2}, {8, 4, 3}, {1, 64, 1}};
	for (const row_t &row : rows) {
		EXPECT_EQ(R_ReductionWorkerCount(row.requested, row.hardware), row.workers)
			<< row.requested << " on " << row.hardware;
	}
}

// With no workers every image reloads on this thread, and a budget of 4 ms on a clock that moves 3 ms
// a reading lets exactly one image through a frame.
TEST_F(ImageReductionReloadTest, ABudgetStartsAtLeastOneImageAFrameWithoutWorkers) {
	LoadTextures(5);
	R_ReductionClockMsec = SteppingClock;
	g_clockStep = 3.0;
	cvarSystem->SetCVarInteger("image_picmip", 1);
	Common().Clear();
	EXPECT_EQ(registry.ReloadReductionChangedImages(), 5);
	EXPECT_EQ(Lines("Texture reduction changed: 5 textures to reload, 1 unaffected\n").size(), 1u)
		<< Common().Output();
	int calls = 0;
	int previous = registry.PendingReductionReloads();
	bool more = true;
	while (more && calls < 20) {
		more = registry.ContinueReductionReloads(4);
		calls++;
		EXPECT_LT(registry.PendingReductionReloads(), previous) << "call " << calls;
		previous = registry.PendingReductionReloads();
		EXPECT_EQ(imageDecodeWorkers.NumThreads(), 0);
	}
	EXPECT_FALSE(more);
	EXPECT_EQ(calls, 5);
	const auto report = Report();
	ASSERT_EQ(report.size(), 4u);
	EXPECT_EQ(report[0][0], 5);      // reloaded
	EXPECT_GE(report[0][1], calls);  // frames
	EXPECT_EQ(report[0][5], 0);      // already current
	EXPECT_EQ(report[0][6], 1);      // unaffected
	EXPECT_EQ(report[1][0], 0);      // deferred
	EXPECT_EQ(report[1][1], 5);
	EXPECT_EQ(report[1][2], 0);
	EXPECT_EQ(Lines("Texture reduction: slowest main-thread step textures/t0, 3.0 ms").size(), 1u)
		<< Common().Output();
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(Width("textures/t" + std::to_string(i)), 16);
	}
	EXPECT_EQ(Width("guis/panel"), 32);
	EXPECT_EQ(registry.PendingReductionReloads(), 0);
}

// Two workers decode every image from its tape while this thread goes on; nothing reads a file
// from a worker, and the workers run with this thread's floating-point state at nice 10.
TEST_F(ImageReductionReloadTest, WorkersDecodeAndPublishEveryImageWithoutReadingFiles) {
	if (AvailableProcessorCount() < 3) {
		GTEST_SKIP() << "needs three processors for two workers";
	}
	LoadTextures(8);
	cvarSystem->SetCVarInteger("image_reloadWorkers", 2);
	g_decodeMsec = 5;
	const uint32_t savedCsr = _mm_getcsr();
	_mm_setcsr(savedCsr | 0x8040); // flush to zero, denormals are zero
	cvarSystem->SetCVarInteger("image_picmip", 1);
	files.Reset();
	Common().Clear();
	ASSERT_EQ(registry.ReloadReductionChangedImages(), 8);
	int calls = 0;
	bool sawInFlight = false;
	while (registry.ContinueReductionReloads(4) && calls < 30000) {
		calls++;
		sawInFlight = sawInFlight || imageDecodeWorkers.NumThreads() == 2;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	_mm_setcsr(savedCsr);
	EXPECT_TRUE(sawInFlight);
	EXPECT_EQ(imageDecodeWorkers.NumThreads(), 0); // stopped with the report
	EXPECT_EQ(files.CallsFromOtherThreads(), 0);
	EXPECT_EQ(g_workerCsr.load(), savedCsr | 0x8040);
	EXPECT_EQ(g_workerNice.load(), 10);
	const auto report = Report();
	ASSERT_EQ(report.size(), 4u);
	EXPECT_EQ(report[0][0], 8);
	EXPECT_EQ(report[1][0], 8); // deferred
	EXPECT_EQ(report[1][1], 8);
	EXPECT_EQ(report[1][2], 8); // decoded by a worker
	EXPECT_EQ(report[1][3], 8); // published
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(Width("textures/t" + std::to_string(i)), 16);
	}
}

// A source that gives no image warns once per reload: the worker's decode found nothing and said
// why, so the image takes the default without decoding it again on this thread.
TEST_F(ImageReductionReloadTest, ASourceThatGivesNoImageWarnsOncePerReload) {
	if (AvailableProcessorCount() < 3) {
		GTEST_SKIP() << "needs three processors for two workers";
	}
	// Found wanting before the worker starts (a program that does not parse), and only by the
	// worker's decode (a file whose pixels are cut short).
	std::string cut = Tga(32, 32, Pattern(32, 32, 255));
	cut.resize(cut.size() / 2);
	Put("textures/cut.tga", cut);
	for (const char *program : {"add( textures/t0 )", "textures/cut"}) {
		SCOPED_TRACE(program);
		LoadTextures(2);
		Common().Clear();
		kaImage *bad = registry.ImageFromFile(program, TF_DEFAULT, TR_REPEAT, TD_DIFFUSE);
		ASSERT_TRUE(bad->IsLoaded());
		ASSERT_TRUE(bad->defaulted);
		ASSERT_EQ(Common().warnings.size(), 2u) << Common().WarningLines(); // the reason, then the default
		const std::string reason = Common().warnings[0];
		cvarSystem->SetCVarInteger("image_reloadWorkers", 2);
		cvarSystem->SetCVarInteger("image_picmip", 1);
		Common().Clear();
		ASSERT_EQ(registry.ReloadReductionChangedImages(), 3);
		for (int calls = 0; registry.ContinueReductionReloads(4) && calls < 30000; calls++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ASSERT_EQ(Common().warnings.size(), 2u) << Common().WarningLines();
		EXPECT_EQ(Common().warnings[0], reason);
		EXPECT_TRUE(registry.GetImage(program)->defaulted);
		EXPECT_EQ(Width("textures/t0"), 16);
		cvarSystem->SetCVarInteger("image_picmip", 0);
		registry.PurgeAllImages();
	}
}

// A budget of 0 finishes everything in one call, waiting for the workers.
TEST_F(ImageReductionReloadTest, NoBudgetFinishesInOneCall) {
	for (int workers : {0, 2}) {
		SCOPED_TRACE(workers);
		LoadTextures(7);
		cvarSystem->SetCVarInteger("image_reloadWorkers", workers);
		g_decodeMsec = 2;
		cvarSystem->SetCVarInteger("image_picmip", workers == 0 ? 1 : 2);
		Common().Clear();
		ASSERT_EQ(registry.ReloadReductionChangedImages(), 7);
		EXPECT_FALSE(registry.ContinueReductionReloads(0));
		const auto report = Report();
		ASSERT_EQ(report.size(), 4u);
		EXPECT_EQ(report[0][0], 7);
		EXPECT_EQ(report[0][1], 1);
		EXPECT_EQ(report[1][0], workers == 0 ? 0 : 7);
		EXPECT_EQ(report[1][3], workers == 0 ? 0 : 7);
		EXPECT_EQ(Width("textures/t6"), workers == 0 ? 16 : 8);
	}
}

// A second change while reloading starts over with a fresh queue.
TEST_F(ImageReductionReloadTest, AChangeWhileReloadingChecksTheQueueAgain) {
	LoadTextures(5);
	R_ReductionClockMsec = SteppingClock;
	g_clockStep = 3.0;
	cvarSystem->SetCVarInteger("image_picmip", 1);
	registry.ReloadReductionChangedImages();
	EXPECT_TRUE(registry.ContinueReductionReloads(4));
	EXPECT_EQ(registry.PendingReductionReloads(), 4);
	cvarSystem->SetCVarInteger("image_picmip", 2);
	Common().Clear();
	EXPECT_EQ(registry.ReloadReductionChangedImages(), 5);
	EXPECT_EQ(Lines("Texture reduction changed again: 4 queued textures are checked again\n").size(), 1u)
		<< Common().Output();
	EXPECT_EQ(registry.PendingReductionReloads(), 5);
	EXPECT_FALSE(registry.ContinueReductionReloads(0));
	const auto report = Report();
	ASSERT_EQ(report.size(), 4u);
	EXPECT_EQ(report[0][0], 5);
	EXPECT_EQ(report[0][1], 1); // the statistics began again
	EXPECT_EQ(Width("textures/t0"), 8);
}

// Images whose setting went back before their turn, queued or already at a worker, are current.
TEST_F(ImageReductionReloadTest, ImagesChangedBackCountAsAlreadyCurrent) {
	if (AvailableProcessorCount() < 2) {
		GTEST_SKIP() << "needs a worker";
	}
	LoadTextures(6);
	cvarSystem->SetCVarInteger("image_reloadWorkers", 1);
	g_holdDecodes = true;
	cvarSystem->SetCVarInteger("image_picmip", 1);
	ASSERT_EQ(registry.ReloadReductionChangedImages(), 6);
	// One worker: three jobs in flight at most, the other three still queued.
	EXPECT_TRUE(registry.ContinueReductionReloads(1000));
	EXPECT_EQ(registry.PendingReductionReloads(), 6);
	cvarSystem->SetCVarInteger("image_picmip", 0);
	g_holdDecodes = false;
	Common().Clear();
	EXPECT_FALSE(registry.ContinueReductionReloads(0));
	const auto report = Report();
	ASSERT_EQ(report.size(), 4u);
	EXPECT_EQ(report[0][0], 0);
	EXPECT_EQ(report[0][5], 6);
	EXPECT_EQ(report[1][0], 3);
	EXPECT_EQ(report[1][3], 0);
	EXPECT_EQ(Width("textures/t0"), 32);
	EXPECT_EQ(Width("textures/t5"), 32);
}

// A failed display change leaves the queue to the renderer restart without a report.
TEST_F(ImageReductionReloadTest, AFailedDisplayChangeLeavesTheQueueForTheRestart) {
	LoadTextures(4);
	cvarSystem->SetCVarInteger("image_picmip", 1);
	registry.ReloadReductionChangedImages();
	R_DisplayPresentationRecordForTest().available = 0;
	R_DisplayPresentationRecordForTest().outcome = RDO_RESTART_FAILED;
	Common().Clear();
	EXPECT_FALSE(registry.ContinueReductionReloads(4));
	EXPECT_EQ(Common().Output(), "Texture reduction: 4 queued textures left for the renderer restart\n");
	EXPECT_EQ(registry.PendingReductionReloads(), 0);
	EXPECT_EQ(registry.reductionStats.unaffected, 0);
	EXPECT_EQ(Width("textures/t0"), 32);
}

// Stop cancels what no worker took: such a job reports no success, and its publication decodes
// the image on this thread.
TEST_F(ImageReductionReloadTest, StopCancelsQueuedJobsWhichThenDecodeOnThisThread) {
	LoadTextures(2);
	cvarSystem->SetCVarInteger("image_picmip", 1);
	kaImage *first = registry.GetImage("textures/t0");
	kaImage *second = registry.GetImage("textures/t1");
	imageDecodeJobPtr_t running;
	imageDecodeJobPtr_t waiting;
	ASSERT_TRUE(first->ReloadOrDefer(running));
	ASSERT_TRUE(second->ReloadOrDefer(waiting));
	g_holdDecodes = true;
	imageDecodeWorkers.Start(1);
	imageDecodeWorkers.Queue(running);
	imageDecodeWorkers.Queue(waiting);
	while (running->state.load() != IMAGE_JOB_RUNNING) {
		std::this_thread::yield();
	}
	std::thread stopper([] { imageDecodeWorkers.Stop(); });
	while (waiting->state.load() != IMAGE_JOB_FINISHED) {
		std::this_thread::yield();
	}
	g_holdDecodes = false;
	stopper.join();
	EXPECT_EQ(imageDecodeWorkers.NumThreads(), 0);
	EXPECT_EQ(g_decodesRun.load(), 1);
	EXPECT_TRUE(running->succeeded);
	EXPECT_FALSE(waiting->succeeded);
	EXPECT_TRUE(first->PublishDecodeJob(running));
	EXPECT_FALSE(second->PublishDecodeJob(waiting));
	EXPECT_EQ(first->opts.width, 16);
	EXPECT_EQ(second->opts.width, 16);
	EXPECT_TRUE(second->IsLoaded());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
