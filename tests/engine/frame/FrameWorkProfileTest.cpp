// Frame-work profiling: whole frames only, the trace file and its summary, the command's refusals.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonLocal.h"
#include "engine/frame/FrameWorkProfile.h"
#include "lib/text/CmdArgs.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Tests the frame-work profiler on a clock moved by hand, so phase lengths are known exactly. A
// capture is armed with a frame count; each frame is then begun, marked at stages 1 to 6 and
// ended, and the end call returns true for the frame that completes the count. After that the
// trace and summary are written. The fixture tests do this through the console command and the
// Common_ functions, which share the global commonFrameWorkProfile, while one test drives a
// profile object of its own.
double fakeNow = 0.0;
double FakeClock() {
	return fakeNow;
}

class FrameWorkProfileTest : public LocalFileSystemTest {
protected:
	FrameWorkProfileTest() : LocalFileSystemTest("frameworkprofile") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		// Tests point this global at fsl or at null, so the old value is kept for TearDown.
		savedFileSystem = fileSystem;
		fakeNow = 1000.0;
		Common_SetFrameWorkClock(FakeClock);
		commonFrameWorkProfile = velmor::FrameWorkProfile();
		com_frameNumber = 0;
	}

	void TearDown() override {
		// Detaches the fake clock so that later tests in the same process do not read a time that
		// stands still.
		Common_SetFrameWorkClock(nullptr);
		commonFrameWorkProfile = velmor::FrameWorkProfile();
		// Put back before the chain is cleared, so the global no longer points at fsl by then.
		fileSystem = savedFileSystem;
		fsl.ClearSearchChain();
	}

	// Calls the command's handler directly, so its output and the armed state can be checked as
	// soon as this returns.
	void Command(const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		Com_ProfileFrameWork_f(args);
	}

	// One frame as the common frame runs it, each stage taking stage + 1 ms after a 0.5 ms gap.
	// Returns whether the frame closed the capture.
	bool RunFrame() {
		fakeNow += 0.5;
		if (Common_FrameWorkProfileActive()) {
			Common_BeginFrameWorkRecord();
		}
		for (int stage = 1; stage <= 6; stage++) {
			fakeNow += stage + 1;
			Common_MarkFrameWork(stage);
		}
		fakeNow += 8;
		// The counter moves on before the record is closed, yet the first row must carry frame 0:
		// the record holds the number of the frame just finished, one less than the counter.
		com_frameNumber++;
		return Common_FrameWorkProfileActive() && Common_EndFrameWorkRecord();
	}

	// Searches the whole tree by file name. A missing trace gives "", which becomes zero lines and
	// fails the caller's size check.
	std::string FindTrace(const std::string &name) {
		for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
			if (entry.path().filename() == name) {
				std::ifstream in(entry.path());
				std::stringstream text;
				text << in.rdbuf();
				return text.str();
			}
		}
		return "";
	}

	kaFileSystem *savedFileSystem = nullptr;
};

std::vector<std::string> Lines(const std::string &text) {
	std::vector<std::string> lines;
	std::stringstream in(text);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	return lines;
}

// stod throws on text that is no number, so the header line must not be passed in.
std::vector<double> Fields(const std::string &line) {
	std::vector<double> fields;
	std::stringstream in(line);
	for (std::string field; std::getline(in, field, ',');) {
		fields.push_back(std::stod(field));
	}
	return fields;
}

TEST_F(FrameWorkProfileTest, TenFramesWriteTenWholeRowsAndStop) {
	MountSaveRoot();
	fileSystem = &fsl;

	Command("profileFrameWork 10");
	EXPECT_NE(Common().Output().find("Frame work profile: requested 10 complete frames -> diagnostics/frame-work.csv\n"),
	          std::string::npos);
	int finishedAt = -1;
	// Two frames more than requested, to show that the capture closes once and takes nothing
	// further.
	for (int frame = 0; frame < 12; frame++) {
		if (RunFrame()) {
			EXPECT_EQ(finishedAt, -1);
			finishedAt = frame;
			Common_WriteFrameWorkTrace();
		}
	}
	EXPECT_EQ(finishedAt, 9);
	EXPECT_FALSE(Common_FrameWorkProfileActive());

	const std::vector<std::string> lines = Lines(FindTrace("frame-work.csv"));
	ASSERT_EQ(lines.size(), 11u);
	EXPECT_EQ(lines[0], "frame,totalMs,gapMs,waitMs,eventsMs,configurationMs,commandsMs,sessionMs,drawMs,tailMs,startMs");
	for (size_t row = 1; row < lines.size(); row++) {
		const std::vector<double> fields = Fields(lines[row]);
		ASSERT_EQ(fields.size(), 11u) << lines[row];
		EXPECT_EQ(fields[0], static_cast<double>(row - 1));
		double sum = 0.0;
		for (int stage = 2; stage <= 9; stage++) {
			sum += fields[stage];
		}
		// The total includes the gap: 0.5 + (2+3+4+5+6+7) + 8 = 35.5 ms, or 35 in the first row.
		// The tolerance allows for rounding in the text.
		EXPECT_NEAR(fields[1], sum, 1e-5) << lines[row];
		// The first frame after arming has no previous end to measure a gap from.
		EXPECT_DOUBLE_EQ(fields[2], row == 1 ? 0.0 : 0.5) << lines[row];
		EXPECT_DOUBLE_EQ(fields[3], 2.0);
		EXPECT_DOUBLE_EQ(fields[9], 8.0);
	}
	const std::string out = Common().Output();
	EXPECT_NE(out.find("Frame work phase=total samples=10 "), std::string::npos) << out;
	EXPECT_NE(out.find("Frame work phase=tail samples=10 mean_ms=8.000000 p95_ms=8.000000 p99_ms=8.000000 "
	                   "max_ms=8.000000\n"),
	          std::string::npos)
	    << out;
	EXPECT_NE(out.find("Frame work trace: diagnostics/frame-work.csv\n"), std::string::npos);
}

TEST_F(FrameWorkProfileTest, CommandRefusals) {
	const char *const pathRefused =
	    "profileFrameWork: the trace path must be a relative .csv path below the save path\n";
	const char *const usage = "usage: profileFrameWork <1..60000> [relative csv path below the save path]\n";
	struct Case {
		const char *line;
		const char *printed;
		bool armed;
	};
	// The limits are tried on both sides: 60000 arms and 60001 does not. The twenty-digit number
	// exceeds 64 bits and must be refused, not wrapped into range. A bare ".csv" has no name
	// before the extension. "Trace.CSV" passes because the extension is compared without case, and
	// its spelling is kept.
	const Case cases[] = {
	    {"profileFrameWork 5 ../up.csv", pathRefused, false},
	    {"profileFrameWork 5 a/../../up.csv", pathRefused, false},
	    {"profileFrameWork 5 /tmp/abs.csv", pathRefused, false},
	    {"profileFrameWork 5 \"\\\\server\\x.csv\"", pathRefused, false},
	    {"profileFrameWork 5 c:x.csv", pathRefused, false},
	    {"profileFrameWork 5 trace.txt", pathRefused, false},
	    {"profileFrameWork 5 .csv", pathRefused, false},
	    {"profileFrameWork 60001", usage, false},
	    {"profileFrameWork -3", usage, false},
	    {"profileFrameWork 99999999999999999999", usage, false},
	    {"profileFrameWork 5 out/Trace.CSV", "Frame work profile: requested 5 complete frames -> out/Trace.CSV\n", true},
	    {"profileFrameWork 60000", "Frame work profile: requested 60000 complete frames -> diagnostics/frame-work.csv\n",
	     true},
	};
	for (const Case &c : cases) {
		// A row that arms would otherwise leave the capture active for the next one.
		commonFrameWorkProfile = velmor::FrameWorkProfile();
		Common().Clear();
		Command(c.line);
		EXPECT_EQ(Common().Output(), c.printed) << c.line;
		EXPECT_EQ(Common_FrameWorkProfileActive(), c.armed) << c.line;
	}

	Common().Clear();
	Command("profileFrameWork");
	// Only the bare command adds the line about stopping; a bad count prints the first line alone.
	EXPECT_EQ(Common().Output(), std::string(usage) +
	                                 "       profileFrameWork 0   (stop early and write the frames captured so far)\n");

	// Text that is no number reads as 0 and stops.
	Command("profileFrameWork 5");
	Common().Clear();
	Command("profileFrameWork five");
	EXPECT_FALSE(Common_FrameWorkProfileActive());
	EXPECT_EQ(Common().Output(), "Frame work profile: nothing captured\n");
}

TEST_F(FrameWorkProfileTest, StopEarlyWithoutAFileSystemStillSummarises) {
	fileSystem = nullptr;
	Command("profileFrameWork 5");
	RunFrame();
	RunFrame();
	Common().Clear();
	Command("profileFrameWork 0");
	EXPECT_FALSE(Common_FrameWorkProfileActive());
	// Stopping keeps the two finished frames of the five requested, and the summary is made from
	// them even though no file can be written.
	EXPECT_EQ(commonFrameWorkProfile.Samples().size(), 2u);
	const std::string out = Common().Output();
	EXPECT_NE(out.find("Frame work phase=gap samples=2 "), std::string::npos) << out;
	EXPECT_NE(out.find("Frame work trace: file write unavailable\n"), std::string::npos) << out;
}

TEST(FrameWorkProfile, BrokenFramesAreDroppedAndTheNextGapIsZero) {
	velmor::FrameWorkProfile profile;
	profile.Arm(3);
	// Marks come 1 ms apart and the end 1 ms after the last, so a whole frame lasts 7 ms without
	// its gap.
	auto whole = [&profile](int number, double start) {
		profile.BeginFrame(start);
		for (int stage = 1; stage <= 6; stage++) {
			profile.Mark(stage, start + stage);
		}
		return profile.EndFrame(number, start + 7);
	};
	EXPECT_FALSE(whole(0, 100.0));

	// A skipped stage.
	profile.BeginFrame(110.0);
	profile.Mark(1, 111.0);
	// Stage 2 is missing, which spoils the entire frame: its end returns false and no sample is
	// stored.
	profile.Mark(3, 112.0);
	EXPECT_FALSE(profile.EndFrame(1, 113.0));
	EXPECT_FALSE(whole(2, 120.0));
	ASSERT_EQ(profile.Samples().size(), 2u);
	EXPECT_EQ(profile.Samples()[1].frameNumber, 2);
	// Measured from the last good frame, which ended at 107, the gap would be 13 ms and would
	// wrongly include the dropped frame.
	EXPECT_DOUBLE_EQ(profile.Samples()[1].phaseMsec[velmor::FRAME_WORK_GAP], 0.0);

	// A clock going backwards, then an error cutting a frame short.
	profile.BeginFrame(130.0);
	// One millisecond before the frame's own start, so the phase would be negative.
	profile.Mark(1, 129.0);
	EXPECT_FALSE(profile.EndFrame(3, 140.0));
	profile.BeginFrame(150.0);
	profile.Mark(1, 151.0);
	profile.Abandon();
	EXPECT_FALSE(profile.EndFrame(4, 160.0));
	EXPECT_EQ(profile.Samples().size(), 2u);

	// Only whole frames count towards the three requested, so this third good one closes the
	// capture despite the three lost before it.
	EXPECT_TRUE(whole(5, 170.0));
	EXPECT_FALSE(profile.Active());
	ASSERT_EQ(profile.Samples().size(), 3u);
	EXPECT_DOUBLE_EQ(profile.Samples()[2].phaseMsec[velmor::FRAME_WORK_GAP], 0.0);
	EXPECT_DOUBLE_EQ(profile.Samples()[2].TotalMsec(), 7.0);
}

TEST_F(FrameWorkProfileTest, PercentilesUseTheNearestRank) {
	fileSystem = nullptr;
	// Twenty frames whose tail grows by 1 ms each: p95 is the 19th smallest, p99 the 20th.
	Command("profileFrameWork 20");
	// Stages are marked without moving the clock, so all the time falls into the tail: 1, 2 and so
	// on up to 20 ms.
	for (int frame = 0; frame < 20; frame++) {
		Common_BeginFrameWorkRecord();
		for (int stage = 1; stage <= 6; stage++) {
			Common_MarkFrameWork(stage);
		}
		fakeNow += frame + 1;
		com_frameNumber++;
		Common_EndFrameWorkRecord();
	}
	Common().Clear();
	Common_WriteFrameWorkTrace();
	// The mean is 210 / 20 = 10.5. The ranks are rounded up: 0.95 * 20 = 19 and 0.99 * 20 = 19.8,
	// which becomes 20.
	EXPECT_NE(Common().Output().find("Frame work phase=tail samples=20 mean_ms=10.500000 p95_ms=19.000000 "
	                                 "p99_ms=20.000000 max_ms=20.000000\n"),
	          std::string::npos)
	    << Common().Output();

	// With a single sample each rank rounds up to 1, so mean, percentiles and maximum are the same
	// value.
	Command("profileFrameWork 1");
	fakeNow += 3;
	Common_BeginFrameWorkRecord();
	for (int stage = 1; stage <= 6; stage++) {
		Common_MarkFrameWork(stage);
	}
	fakeNow += 4.25;
	com_frameNumber++;
	ASSERT_TRUE(Common_EndFrameWorkRecord());
	Common().Clear();
	Common_WriteFrameWorkTrace();
	EXPECT_NE(Common().Output().find("Frame work phase=tail samples=1 mean_ms=4.250000 p95_ms=4.250000 "
	                                 "p99_ms=4.250000 max_ms=4.250000\n"),
	          std::string::npos)
	    << Common().Output();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
