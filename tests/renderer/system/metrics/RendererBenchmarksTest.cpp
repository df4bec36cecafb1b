// The benchmark history: percentiles against NumPy, presets and budget, the capture and marker
// lines and the CSV trace read back with Python's csv module.

#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/metrics/RendererMetricsLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The renderer writes through the engine's file system pointer.
class ScopedEngineFileSystem {
public:
	// The object keeps the address of fs and owns nothing, so fs has to outlive it. The tests
	// declare the fake first and this second: destruction runs in reverse, so the old pointer is
	// back before the fake goes away.
	explicit ScopedEngineFileSystem(kaFileSystem &fs) : saved(fileSystem) { fileSystem = &fs; }
	~ScopedEngineFileSystem() { fileSystem = saved; }

private:
	kaFileSystem *saved;
};

// The tests read this script's text and hand it to PythonLines. The first argument picks the mode,
// "percentiles" or "trace", and the second is the file to read.
std::string Oracle() { return std::string(velmorTest::sourceDir) + "/tests/renderer/system/metrics/benchmark_oracle.py"; }

// Fixture for the benchmark history. History, GPU timing state and cvars are global to the
// process, so they are reset on both sides of a test to keep one test's samples out of the next
// one's percentiles.
class RendererBenchmarksTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		R_RendererMetrics_ResetForTest();
		// Kept as a std::string copy, since tests set this cvar again before TearDown needs the
		// old text.
		savedPreset = r_rendererBenchmarkPreset.GetString();
		cvarSystem->SetCVarString("si_map", "");
	}
	void TearDown() override {
		R_RendererMetrics_ResetForTest();
		cvarSystem->SetCVarString("r_rendererBenchmarkPreset", savedPreset.c_str());
		// A threshold of 0 leaves the figure to the preset. TearDown writes 0 instead of a saved
		// value, so tests start from the preset's own budget.
		cvarSystem->SetCVarInteger("r_rendererPerfThresholdP95", 0);
		cvarSystem->SetCVarInteger("r_rendererPerfThresholdP99", 0);
	}
	// Returns the text from the first match of prefix up to the newline, or an empty string when
	// there is no match. If the last line has no newline, the count is huge and substr stops at
	// the end. Because the first match wins, a test that prints the same line again calls
	// Common().Clear() first.
	std::string Line(const std::string &prefix) const {
		const std::string out = scoped.fake.Output();
		const size_t at = out.find(prefix);
		return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
	}
	static rendererBenchmarkFrameSample_s Sample(int frame, int msec) {
		rendererBenchmarkFrameSample_s s = {};
		s.cpuFrame = frame;
		s.frameMsec = msec;
		// The cast comes before the product, which is therefore formed in 64 bits. The extra 1
		// sets cpuUs apart from plain msec * 1000 (16 ms gives 16001) and keeps it above zero for
		// a 0 ms frame, as a CPU time of 0 is not counted as a sample.
		s.cpuUs = static_cast<uint64_t>(msec) * 1000 + 1;
		return s;
	}

	ScopedConsoleSystems console;
	std::string savedPreset;
};

TEST_F(RendererBenchmarksTest, TheSelfTestPassesWithItsFixedFigures) {
	EXPECT_TRUE(RendererBenchmark_RunSelfTest());
	// With five samples the nearest rank of p50 is the third smallest, and both p95 (4.75) and p99
	// (4.95) round up to the fifth, so those two share a figure.
	EXPECT_EQ(Common().Output(), "RendererBenchmark self-test passed (presets=4 samples=5 p50=17 p95=33 p99=33)\n");
}

TEST_F(RendererBenchmarksTest, PercentilesOfRandomListsEqualNumPysNearestRank) {
	// The fixed seed makes a failure repeatable. Another standard library may draw other values
	// from the distribution, which does no harm, because the oracle reads the very lists built
	// here.
	std::mt19937 random(89);
	// Hand-picked shapes: unsorted with an odd count, a single value, all equal, and empty.
	std::vector<std::vector<uint64_t>> lists = {{33, 16, 8, 17, 24}, {7}, {5, 5, 5, 5}, {}};
	// The lengths sit on both sides of 100, where the p99 rank stops being the last element, and
	// of 256, the size of the history. The function takes longer lists than the history can hold.
	for (int length : {2, 3, 20, 99, 100, 101, 255, 256, 257, 300}) {
		// Even lengths draw from 41 values, so the longer ones must contain duplicates; odd
		// lengths spread over five million and rarely repeat.
		std::uniform_int_distribution<uint64_t> value(0, length % 2 == 0 ? 40 : 5000000);
		std::vector<uint64_t> list;
		for (int i = 0; i < length; i++) {
			list.push_back(value(random));
		}
		lists.push_back(list);
	}
	ScopedTempDir dir("percentiles");
	std::ostringstream text;
	// One list per line, and the empty list writes a blank line. Line i of the oracle's answer
	// thus belongs to lists[i].
	for (const std::vector<uint64_t> &list : lists) {
		for (uint64_t v : list) {
			text << v << ' ';
		}
		text << '\n';
	}
	const std::string file = dir.Write("lists.txt", text.str());
	const std::vector<std::string> expected = PythonLines(ReadFileBytes(Oracle()), {"percentiles", file});
	// Fatal on a mismatch, since the loop below indexes expected by the list's position.
	ASSERT_EQ(expected.size(), lists.size());
	for (size_t i = 0; i < lists.size(); i++) {
		// For the empty list data() may be null with a count of 0, and the function has to take
		// that.
		const rendererValuePercentiles_s p =
		    RendererBenchmarks_Percentiles(lists[i].data(), static_cast<int>(lists[i].size()));
		char got[160];
		std::snprintf(got, sizeof(got), "%d %llu %llu %llu %llu %llu", p.count,
		              static_cast<unsigned long long>(p.average), static_cast<unsigned long long>(p.p50),
		              static_cast<unsigned long long>(p.p95), static_cast<unsigned long long>(p.p99),
		              static_cast<unsigned long long>(p.max));
		EXPECT_EQ(got, expected[i]) << "list " << i << " of " << lists[i].size();
	}
}

TEST_F(RendererBenchmarksTest, TheHistoryKeepsTheLast256FramesOldestFirst) {
	for (int frame = 0; frame < 300; frame++) {
		RendererBenchmarks_RecordFrame(Sample(frame, frame % 50));
	}
	// OrderedSamples is given no size, so the array must have room for the full history however
	// few samples there are.
	rendererBenchmarkFrameSample_s samples[RENDERER_BENCHMARK_HISTORY];
	ASSERT_EQ(RendererBenchmarks_OrderedSamples(samples), 256);
	// 300 frames went into 256 places, so frames 0 to 43 were overwritten and 44 is the oldest
	// left.
	EXPECT_EQ(samples[0].cpuFrame, 44);
	EXPECT_EQ(samples[255].cpuFrame, 299);
	RendererBenchmarks_PrintGfxInfo();
	EXPECT_NE(Line("Renderer benchmark: ").find("samples=256 "), std::string::npos) << Line("Renderer benchmark: ");

	// One sample gives one figure throughout.
	RendererBenchmarks_ResetHistory();
	RendererBenchmarks_RecordFrame(Sample(1, 23));
	Common().Clear();
	RendererBenchmarks_PrintGfxInfo();
	EXPECT_NE(Line("Renderer benchmark: ").find("samples=1 frame(avg=23 p50=23 p95=23 p99=23 max=23) "),
	          std::string::npos)
	    << Common().Output();
	// Negative frame times count as 0.
	RendererBenchmarks_RecordFrame(Sample(2, -40));
	Common().Clear();
	RendererBenchmarks_PrintGfxInfo();
	// The samples are now 0 and 23. Their mean of 11.5 rounds up to 12, p50 is rank 1 of 2 and so
	// 0, and p95 is rank 2.
	EXPECT_NE(Line("Renderer benchmark: ").find("frame(avg=12 p50=0 p95=23 p99=23 max=23)"), std::string::npos)
	    << Common().Output();
}

TEST_F(RendererBenchmarksTest, PresetsSelectWithoutCaseAndAnUnknownOneFallsBackToTheBaseline) {
	// The text and the two threshold cvars go in; the name and the three sizes are what the budget
	// must hold.
	struct presetCase_s {
		const char *text;
		int p95, p99;
		const char *name;
		int shadow, clusterX, materialBatch;
	} cases[] = {
	    {"HIGH-END", 0, 0, "high-end", 2048, 8, 128},
	    {"Low", 0, 0, "low", 512, 4, 32},
	    {"ultra", 0, 0, "baseline", 1024, 6, 64},
	    {"", 0, 0, "baseline", 1024, 6, 64},
	    {"ultra", 40, 55, "baseline", 1024, 6, 64},
	    {"modern", 30, 0, "modern", 1024, 8, 96},
	};
	// Both arrays run parallel to cases, so a new case needs an entry in each. The fifth takes
	// both figures from the cvars (40 and 55). The sixth overrides p95 alone with 30 and keeps the
	// preset's p99 of 24, so the two thresholds act independently.
	const int presetP95[] = {12, 33, 20, 20, 40, 30};
	const int presetP99[] = {18, 50, 28, 28, 55, 24};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const presetCase_s &c = cases[i];
		cvarSystem->SetCVarInteger("r_rendererPerfThresholdP95", c.p95);
		cvarSystem->SetCVarInteger("r_rendererPerfThresholdP99", c.p99);
		// The cvars are set before this call because the returned budget already carries their
		// values.
		const rendererBenchmarkBudget_s &b = *RendererBenchmarks_BudgetForPreset(c.text);
		EXPECT_STREQ(b.presetName, c.name) << c.text;
		EXPECT_EQ(b.shadowSize, c.shadow) << c.text;
		EXPECT_EQ(b.clusterX, c.clusterX) << c.text;
		EXPECT_EQ(b.materialBatch, c.materialBatch) << c.text;
		EXPECT_EQ(b.p95Ms, presetP95[i]) << c.text;
		EXPECT_EQ(b.p99Ms, presetP99[i]) << c.text;
	}
	// Through the cvar, whose value list settles the case first.
	cvarSystem->SetCVarString("r_rendererBenchmarkPreset", "MODERN");
	EXPECT_STREQ(RendererBenchmarks_CurrentBudget()->presetName, "modern");
	Common().Clear();
	RendererBenchmarks_PrintGfxInfo();
	// The p95 of 30 is still set from the last case of the loop, so changing that case changes
	// this line. One overridden threshold is enough for custom=1.
	EXPECT_EQ(Line("Performance regression thresholds: "),
	          "Performance regression thresholds: preset=modern p95=30ms p99=24ms custom=1");
}

TEST_F(RendererBenchmarksTest, TheBudgetFailsOnlyWhenARecordedPercentileExceedsItsThreshold) {
	cvarSystem->SetCVarString("r_rendererBenchmarkPreset", "baseline");
	RendererBenchmarks_PrintLatestCapture();
	EXPECT_NE(Line("rendererBenchmark capture(").find("thresholds=20/28 pass=1)"), std::string::npos)
	    << "no sample passes";
	for (int i = 0; i < 10; i++) {
		// Nine frames of 10 and one of 25 add up to 115, and the mean of 11.5 prints as 12. The
		// p95 rank of 9.5 rounds up to the tenth value, 25, which is over 20 and fails the budget;
		// p99 is also 25 and stays within 28.
		RendererBenchmarks_RecordFrame(Sample(i, i == 9 ? 25 : 10));
	}
	Common().Clear();
	RendererBenchmarks_PrintLatestCapture();
	EXPECT_NE(Line("rendererBenchmark capture(").find("frame(avg=12 p50=10 p95=25 p99=25 max=25 latest=25 "
	                                                  "thresholds=20/28 pass=0)"),
	          std::string::npos)
	    << Common().Output();
	// A threshold equal to the measured p95 passes, as the comparison is strict.
	cvarSystem->SetCVarInteger("r_rendererPerfThresholdP95", 25);
	Common().Clear();
	RendererBenchmarks_PrintLatestCapture();
	EXPECT_NE(Line("rendererBenchmark capture(").find("thresholds=25/28 pass=1)"), std::string::npos);
}

TEST_F(RendererBenchmarksTest, MapNamesNormalise) {
	// Names are lower-cased, backslashes become slashes, and a leading maps/ and trailing .map are
	// dropped. Other dots stay, in a file name or a folder. Whatever ends up with no name left
	// becomes "unknown".
	struct mapCase_s {
		const char *in;
		const char *out;
	} cases[] = {
	    {"MAPS\\GAME\\STORAGE1.MAP", "game/storage1"},
	    {"maps/mp/arena.v2.map", "mp/arena.v2"},
	    {"game/dir.d/level", "game/dir.d/level"},
	    {"maps/", "unknown"},
	    {"", "unknown"},
	    {nullptr, "unknown"},
	};
	for (const mapCase_s &c : cases) {
		char out[64];
		RendererBenchmarks_NormalizeMapName(c.in, out, sizeof(out));
		EXPECT_STREQ(out, c.out) << (c.in != nullptr ? c.in : "(null)");
	}
	// Room for four characters and the terminator. The result is "long" and not "maps", so the
	// prefix is removed before the name is cut to size.
	char small[5];
	RendererBenchmarks_NormalizeMapName("maps/longname", small, sizeof(small));
	EXPECT_STREQ(small, "long");
}

TEST_F(RendererBenchmarksTest, TheMarkerNamesItsBackendAndCountsADelayedGpuResultOnce) {
	cvarSystem->SetCVarString("si_map", "maps/Game/Hub.map");
	RendererBenchmarks_PrintTimingMarker();
	// With no samples the CPU percentiles print 0 but the GPU ones print -1.
	EXPECT_EQ(Line("VELMOR_FRAME_TIMING_V1"),
	          "VELMOR_FRAME_TIMING_V1 map=game/hub backend=none profile=baseline cpuSamples=0 cpuP50Us=0 cpuP95Us=0 "
	          "cpuP99Us=0 gpuAvailable=0 gpuSamples=0 gpuP50Us=-1 gpuP95Us=-1 gpuP99Us=-1");

	R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_OPENGL, true);
	// Read after the backend is declared, because that declaration starts a new generation and
	// samples from another one are not counted.
	const uint32_t g = R_RendererMetrics_GpuFrameTimingGeneration();
	// CPU and GPU samples are counted separately. The CPU time of 0 is skipped, which leaves 900,
	// 1000, 1100, 1200 and 1300 with a p50 of 1100. On the GPU side frame 10 counts once, frame 12
	// belongs to another generation and frame 13 took no time, which leaves 4000 and 6000.
	const struct {
		int gpuFrame;
		uint64_t gpuUs;
		uint32_t generation;
		bool valid;
		uint64_t cpuUs;
	} frames[] = {{-1, 0, g, false, 900}, {10, 4000, g, true, 0},      {10, 4000, g, true, 1100},
	              {11, 6000, g, true, 1000}, {12, 9000, g - 1, true, 1200}, {13, 0, g, true, 1300}};
	for (const auto &f : frames) {
		rendererBenchmarkFrameSample_s s = {};
		s.gpuFrame = f.gpuFrame;
		s.gpuUs = f.gpuUs;
		s.gpuGeneration = f.generation;
		s.gpuValid = f.valid;
		s.cpuUs = f.cpuUs;
		RendererBenchmarks_RecordFrame(s);
	}
	Common().Clear();
	RendererBenchmarks_PrintTimingMarker();
	EXPECT_EQ(Line("VELMOR_FRAME_TIMING_V1"),
	          "VELMOR_FRAME_TIMING_V1 map=game/hub backend=opengl profile=baseline cpuSamples=5 cpuP50Us=1100 "
	          "cpuP95Us=1300 cpuP99Us=1300 gpuAvailable=1 gpuSamples=2 gpuP50Us=4000 gpuP95Us=6000 gpuP99Us=6000");

	// GPU values of a timing that is not supported are not collected.
	R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_OPENGL, false);
	Common().Clear();
	RendererBenchmarks_PrintTimingMarker();
	EXPECT_NE(Line("VELMOR_FRAME_TIMING_V1").find(" cpuSamples=0 "), std::string::npos)
	    << "the backend change cleared the history";
	EXPECT_NE(Line("VELMOR_FRAME_TIMING_V1").find(" gpuAvailable=0 gpuSamples=0 gpuP50Us=-1"), std::string::npos);
}

TEST_F(RendererBenchmarksTest, TheTraceParsesWithPythonsCsvModuleIntoTheRecordedSamples) {
	FakeFileSystem fs;
	ScopedEngineFileSystem use(fs);
	for (int i = 0; i < 3; i++) {
		rendererBenchmarkFrameSample_s s = Sample(100 + i, 16 + i);
		s.frontEndMs = 3;
		s.submitMs = -1;
		s.backendMs = 5;
		s.presentMs = 2;
		// The middle row has no valid GPU result, yet its generation and time are still written as
		// they stand.
		s.gpuValid = i != 1;
		s.gpuFrame = i == 1 ? -1 : 96 + i;
		// This is above the largest signed 32-bit value, and gpuUs below is the largest 64-bit
		// one, so a signed or narrower format would show up in the row.
		s.gpuGeneration = 4000000000u;
		s.gpuUs = 18446744073709551615ull;
		// The values rise by one from column to column, so two swapped columns would be noticed.
		s.finishUs = 1;
		s.finalPostUs = 2;
		s.windowStateUs = 3;
		s.contextUs = 4;
		s.swapUs = 5;
		s.uploadRetireUs = 6;
		s.frameFenceWaitUs = 7;
		s.acquireImageUs = 8;
		s.frameBuildUs = 9;
		s.frameSubmitUs = 10 + static_cast<uint64_t>(i);
		RendererBenchmarks_RecordFrame(s);
	}
	ASSERT_TRUE(RendererBenchmarks_WriteTimingTrace("traces/run.csv"));
	EXPECT_NE(Common().Output().find("Renderer timing trace: 3 samples written to traces/run.csv\n"),
	          std::string::npos);
	// Python opens the file itself and needs the real path on disk, not the path within the game's
	// file system.
	const std::vector<std::string> rows = PythonLines(ReadFileBytes(Oracle()), {"trace", fs.OSPath("traces/run.csv")});
	ASSERT_EQ(rows.size(), 4u);
	EXPECT_EQ(rows[0], "cpuFrame cpuUs frontEndMs submitMs backendMs presentMs gpuValid gpuFrame gpuGeneration gpuUs "
	                   "finishUs finalPostUs windowStateUs contextUs swapUs uploadRetireUs frameFenceWaitUs "
	                   "acquireImageUs frameBuildUs frameSubmitUs");
	EXPECT_EQ(rows[1], "100 16001 3 -1 5 2 1 96 4000000000 18446744073709551615 1 2 3 4 5 6 7 8 9 10");
	EXPECT_EQ(rows[2], "101 17001 3 -1 5 2 0 -1 4000000000 18446744073709551615 1 2 3 4 5 6 7 8 9 11");
	EXPECT_EQ(rows[3], "102 18001 3 -1 5 2 1 98 4000000000 18446744073709551615 1 2 3 4 5 6 7 8 9 12");
}

TEST_F(RendererBenchmarksTest, AnUnwritableTracePathWarnsAndReturnsFalse) {
	FakeFileSystem fs;
	ScopedEngineFileSystem use(fs);
	// A plain file of this name stands where the trace would need a folder.
	fs.WriteDiskFile("blocked", "a file, not a folder");
	for (const char *path : {"blocked/run.csv", "../escape.csv", "/tmp/absolute.csv", ""}) {
		Common().Clear();
		EXPECT_FALSE(RendererBenchmarks_WriteTimingTrace(path)) << path;
		EXPECT_TRUE(Common().Warned(std::string("Cannot write renderer timing trace '") + path + "'"))
		    << path << "\n" << Common().WarningLines();
	}
	// Kept out of the loop because the loop builds a std::string from each path, which must not be
	// done with a null pointer.
	EXPECT_FALSE(RendererBenchmarks_WriteTimingTrace(nullptr));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
