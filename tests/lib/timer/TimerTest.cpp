/*
 * Checks the timer, the labelled report and the per-frame section collection against a clock whose
 * readings the test dictates, so expected times can be compared as exact numbers. The fixture
 * swaps that clock in for the global system object and sets the timer's shared static base for
 * each test, then puts both back. Timer tests queue individual readings, while collection tests
 * set the current time before each start and stop. Results are read from accessors, from captured
 * prints and warnings, or from files written through a fake file system.
 */
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/dict/Dict.h"
#include "lib/timer/Timer.h"
#include "platform/Sys.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A clock the test drives: scripted readings first, then `now`, which moves by `step` per read.
class FakeClockSys : public kaSys {
public:
	void DebugPrintf(const char *, ...) override {}
	double GetClockTicks() override {
		reads++;
		// Scripted readings are consumed in order and leave now untouched, so a test has to queue
		// exactly as many as the code under test will take.
		if (!script.empty()) {
			const double t = script.front();
			script.pop_front();
			return t;
		}
		const double t = now;
		now += step;
		return t;
	}
	double ClockTicksPerSecond() override { return 1e9; }
	int Milliseconds() override { return 0; }
	int GetProcessorId() override { return CPUID_GENERIC; }
	void FPU_SetFTZ(bool) override {}
	void FPU_SetDAZ(bool) override {}

	std::deque<double> script;
	double now = 0.0;
	// At the default of 0 the time stands still between reads, so a call that reads the clock more
	// than once sees a single moment.
	double step = 0.0;
	// Counts scripted and unscripted readings alike.
	int reads = 0;
};

const double MS = 1e6;  // ticks per millisecond of the fake clock

class TimerTest : public LibTest {
protected:
	void SetUp() override {
		savedSys = kaLib::sys;
		savedBase = kaTimer::base;
		// The global points into this fixture object, so TearDown must restore it before the clock
		// is destroyed.
		kaLib::sys = &clock;
		// A base of 0 makes the subtraction in Stop a no-op and, unlike a negative one, starts no
		// measuring run that would eat scripted readings.
		kaTimer::base = 0.0;
	}
	void TearDown() override {
		kaLib::sys = savedSys;
		kaTimer::base = savedBase;
	}

	FakeClockSys clock;
	kaSys *savedSys = nullptr;
	double savedBase = 0.0;
};

// Gives an empty string when the file can't be opened, so a caller comparing two files must first
// check that one isn't empty.
std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

TEST_F(TimerTest, StopSubtractsBaseOnlyFromCountsAboveIt) {
	kaTimer::base = 5.0;
	struct {
		double start, stop, ticks;
	} cases[] = {
		{100.0, 150.0, 45.0},   // corrected
		{100.0, 105.0, 5.0},    // equal to the base: left alone
		{100.0, 103.0, 3.0},    // below it: never negative
		{100.0, 100.0, 0.0},
	};
	for (const auto &c : cases) {
		// A new timer for each case, since ticks add up across start and stop pairs.
		kaTimer t;
		EXPECT_EQ(t.state, kaTimer::TS_STOPPED);
		// One reading for Start, one for Stop: 100 to 150 is 50 ticks, less the base of 5 gives
		// 45.
		clock.script = {c.start, c.stop};
		t.Start();
		EXPECT_EQ(t.state, kaTimer::TS_STARTED);
		t.Stop();
		EXPECT_EQ(t.state, kaTimer::TS_STOPPED);
		EXPECT_DOUBLE_EQ(t.ClockTicks(), c.ticks) << c.start << " " << c.stop;
	}
}

TEST_F(TimerTest, TicksAccumulateUntilClearedAndConvertToMilliseconds) {
	kaTimer t;
	// Two runs of 2 ms and 0.5 ms; the 8 ms between the first stop and the second start must not
	// count.
	clock.script = {0.0, 2.0 * MS, 10.0 * MS, 10.5 * MS};
	t.Start();
	t.Stop();
	t.Start();
	t.Stop();
	EXPECT_DOUBLE_EQ(t.ClockTicks(), 2.5 * MS);
	EXPECT_DOUBLE_EQ(t.Milliseconds(), 2.5);
	t.Clear();
	EXPECT_EQ(t.ClockTicks(), 0.0);
}

TEST_F(TimerTest, FirstStopMeasuresTheBaseAsTheShortestBackToBackReading) {
	// A negative base means not yet measured, which makes the next Stop measure it.
	kaTimer::base = -1.0;
	// The timed stop's two readings, then 1000 measured pairs; pair 500 is the quickest.
	clock.script = {0.0, 100.0};
	double t = 1000.0;
	for (int i = 0; i < 1000; i++) {
		// The other gaps run from 10 to 22 ticks, so 4 is the only minimum. Pairs start 50 apart,
		// leaving at least 28 ticks between them, so a reading that straddled two pairs could not
		// pass for the shortest.
		const double gap = i == 500 ? 4.0 : 10.0 + (i * 7) % 13;
		clock.script.push_back(t);
		clock.script.push_back(t + gap);
		t += 50.0;
	}
	kaTimer timer;
	timer.Start();
	timer.Stop();
	EXPECT_EQ(kaTimer::base, 4.0);
	// 2 readings for the timed run plus 2 for each of the 1000 pairs.
	EXPECT_EQ(clock.reads, 2002);
	// The stop that measures the base is itself corrected by it: 100 - 4 = 96.
	EXPECT_DOUBLE_EQ(timer.ClockTicks(), 96.0);
}

TEST_F(TimerTest, ReportAccumulatesByLabelWithoutCase) {
	kaTimerReport report;
	EXPECT_EQ(report.AddReport(nullptr), -1);
	EXPECT_EQ(report.AddReport(""), -1);
	EXPECT_EQ(report.AddReport("render"), 0);
	EXPECT_EQ(report.Num(), 1);

	kaTimer t;
	// Ticks are set directly, without the clock; AddTime only adds them to the entry for its
	// label.
	t.clockTicks = 1500.0 * MS;
	report.AddTime("Render", &t);
	report.AddTime("Physics", &t);
	report.AddTime("physics", &t);
	report.AddTime("", &t);
	report.AddTime(nullptr, &t);
	// "Render" joins the existing entry and the two spellings of physics share one, which keeps
	// the spelling seen first. Empty and null labels add nothing.
	ASSERT_EQ(report.Num(), 2);
	EXPECT_STREQ(report.GetLabel(1), "Physics");
	EXPECT_DOUBLE_EQ(report.GetTimer(0)->ClockTicks(), 1500.0 * MS);
	EXPECT_DOUBLE_EQ(report.GetTimer(1)->ClockTicks(), 3000.0 * MS);

	// A null name makes the printout fall back to "Timer Report".
	report.SetReportName(nullptr);
	Common().Clear();
	report.PrintReport();
	EXPECT_EQ(Common().Output(),
		"Timing Report for Timer Report\n"
		"-------------------------------\n"
		"render consumed  1.50 seconds\n"
		"Physics consumed  3.00 seconds\n"
		"Total time for report Timer Report was  4.50\n\n");

	// Reset zeroes the times but keeps the entries, so index 1 is still valid; Clear removes the
	// entries and the name.
	report.Reset();
	EXPECT_EQ(report.GetTimer(1)->ClockTicks(), 0.0);
	report.Clear();
	EXPECT_EQ(report.Num(), 0);
	EXPECT_STREQ(report.GetReportName(), "");
}

TEST_F(TimerTest, EmptyReportPrintsHeadingAndZeroTotal) {
	kaTimerReport report;
	report.SetReportName("load");
	report.PrintReport();
	EXPECT_EQ(Common().Output(),
		"Timing Report for load\n"
		"-------------------------------\n"
		"Total time for report load was  0.00\n\n");
}

// Three frames of nested sections with budgets, the last frame empty, then the report.
TEST_F(TimerTest, CollectionReportMatchesExpectedFile) {
	FakeFileSystem fs;
	// Declared after fs, so it is destroyed first, while the file system it refers to still
	// exists.
	ScopedFileSystem useFs(fs);
	moTimingCollection tc;
	auto start = [&](double ms, const char *name, const char *file, int line) {
		clock.now = ms * MS;
		tc._TimingStart(name, file, line);
	};
	auto stop = [&](double ms, double limit, const char *file, int line) {
		clock.now = ms * MS;
		tc._TimingStop(limit, file, line);
	};

	tc.InitFrame(true, false, false);
	start(0, "frame", "game.cpp", 10);
	start(1, "physics", "phys.cpp", 20);
	start(2, "collide", "phys.cpp", 25);
	// Collide ran from 2 to 4.5 ms, so 2.5 ms against a budget of 1.
	stop(4.5, 1.0, "phys.cpp", 30);
	stop(6, 4.0, "phys.cpp", 40);
	start(6, "render", "render.cpp", 5);
	stop(9.25, 0.0, "render.cpp", 9);
	stop(10, 16.0, "game.cpp", 50);

	// Beginning a frame while one is open also ends the open one, so no separate end call is
	// needed between frames.
	tc.InitFrame(true, false, false);
	start(100, "frame", "game.cpp", 10);
	start(101, "physics", "phys.cpp", 20);
	start(102, "collide", "phys.cpp", 25);
	stop(108, 1.0, "phys.cpp", 30);
	// A second collide in the same frame: 6 ms and 0.5 ms make 6.5 ms over two calls.
	start(108, "collide", "phys.cpp", 25);
	stop(108.5, 1.0, "phys.cpp", 30);
	stop(110, 4.0, "phys.cpp", 40);
	stop(130, 16.0, "game.cpp", 50);
	start(130, "audio", "snd.cpp", 7);
	stop(131, 0.0, "snd.cpp", 8);

	tc.InitFrame(true, false, false);
	tc.InitFrame(false, false, true);
	EXPECT_FALSE(tc.IsInFrame());
	EXPECT_EQ(fs.OpenFileCount(), 0);
	EXPECT_TRUE(Common().warnings.empty());

	const std::string expected = ReadAll(std::string(VELMOR_FIXTURES_DIR) + "/timer/output.txt");
	// An unreadable fixture would give an empty string and could match an equally missing report,
	// hence the check that follows.
	ASSERT_FALSE(expected.empty());
	EXPECT_EQ(ReadAll(fs.OSPath("Timings/output.txt")), expected);
}

TEST_F(TimerTest, SectionsOutsideAFrameAreIgnored) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	moTimingCollection tc;
	tc._TimingStart("early", "a.cpp", 1);
	tc._TimingStop(0.0, "a.cpp", 2);
	EXPECT_EQ(tc.NumTimings(), 0);
	// Ending a frame that never began writes nothing.
	tc.InitFrame(false, false, true);
	EXPECT_FALSE(std::ifstream(fs.OSPath("Timings/output.txt")).good());
	// Outside a frame even an unmatched stop is silent; inside one it warns.
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(TimerTest, EveryTenthFrameDisplaysInsteadOfClosingTheFrame) {
	moTimingCollection tc;
	kaStr name("work");
	for (int frame = 1; frame <= 20; frame++) {
		Common().Clear();
		tc.InitFrame(true, true, false);
		// The output was cleared just before InitFrame, so a print can only come from this frame's
		// start.
		const bool displayed = !Common().prints.empty();
		EXPECT_EQ(displayed, frame % 10 == 0) << frame;
		if (frame == 10) {
			// Frame 9's 3 ms were not closed; frame 10 adds to them.
			EXPECT_EQ(Common().Output(), "Timer: \n\twork   3\n");
		}
		clock.now = 0.0;
		tc._TimingStart("work", "w.cpp", 1);
		clock.now = 3.0 * MS;
		tc._TimingStop(0.0, "w.cpp", 2);
		tc.InitFrame(false, true, false);
	}
	const moSingleTiming *t = tc.GetTiming(name);
	EXPECT_EQ(t->calls, 20);
	EXPECT_DOUBLE_EQ(t->total, 60.0);
	// Frames 9 and 10 count as one, 3 + 3 ms; a frame closed on its own would peak at 3.
	EXPECT_DOUBLE_EQ(t->peak, 6.0);
	EXPECT_EQ(tc.GetFrameCount(), 20);
}

TEST_F(TimerTest, NestingBeyondFifteenAndUnmatchedStopsAreIgnoredWithAWarning) {
	moTimingCollection tc;
	tc.InitFrame(true, false, false);
	tc._TimingStop(0.0, "a.cpp", 1);
	EXPECT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(tc.GetStackIndex(), 0);
	EXPECT_EQ(tc.NumTimings(), 0);

	const char *names[] = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10",
		"s11", "s12", "s13", "s14", "s15", "s16", "s17"};
	for (int i = 0; i < 17; i++) {
		clock.now = i * MS;
		tc._TimingStart(names[i], "n.cpp", i);
	}
	EXPECT_EQ(tc.GetStackIndex(), 15);
	EXPECT_EQ(tc.NumTimings(), 15);
	// One warning from the unmatched stop above and one for each of the two refused starts.
	EXPECT_EQ(Common().warnings.size(), 3u);

	// The two refused starts swallow the first two stops, so s15 ends at its own stop.
	for (int i = 16; i >= 0; i--) {
		// All the stops share one time, so s1, started at 0, totals 100 ms; only the line numbers
		// tell which stop ended which section.
		clock.now = 100.0 * MS;
		tc._TimingStop(0.0, "n.cpp", 100 + i);
	}
	EXPECT_EQ(tc.GetStackIndex(), 0);
	EXPECT_EQ(Common().warnings.size(), 3u);
	kaStr s15("s15"), s1("s1");
	EXPECT_EQ(tc.GetTiming(s15)->endLine, 114);
	EXPECT_EQ(tc.GetTiming(s15)->depth, 14);
	EXPECT_STREQ(tc.GetTiming(s15)->parent.c_str(), "s14");
	EXPECT_EQ(tc.GetTiming(s1)->endLine, 100);
	EXPECT_STREQ(tc.GetTiming(s1)->parent.c_str(), "");
	EXPECT_DOUBLE_EQ(tc.GetTiming(s1)->total, 100.0);
	EXPECT_EQ(tc.NumTimings(), 15);

	tc._TimingStop(0.0, "a.cpp", 1);
	EXPECT_EQ(Common().warnings.size(), 4u);
	EXPECT_EQ(tc.GetStackIndex(), 0);
}

TEST_F(TimerTest, DataLineEdgeCases) {
	FakeFileSystem fs;
	kaFile *f = fs.OpenFileWrite("line.txt");
	ASSERT_NE(f, nullptr);
	kaStr name("x");
	moSingleTiming t(name);
	t.depth = 2;
	t.total = 7.5;
	t.calls = 4;
	// With 0 as the second argument the columns after the total come out as 0 instead of dividing
	// by zero, even though calls is 4. Depth 2 gives four stars before the name.
	t.OutputDataToFile(f, 0);
	// Closed before reading back, so that the whole line is on disk.
	fs.CloseFile(f);
	char expected[256];
	snprintf(expected, sizeof(expected), "%-36s %-9.3f %-9.3f %-9.3f %-9.3f %-9i %-9i %-9.3f\n", "****x", 7.5, 0.0,
		0.0, 0.0, 0, 0, 0.0);
	EXPECT_EQ(ReadAll(fs.OSPath("line.txt")), expected);
}

TEST_F(TimerTest, AppendToDictOnlyWhileCollecting) {
	moTimingCollection tc;
	tc.InitFrame(true, false, false);
	clock.now = 0.0;
	tc._TimingStart("draw", "d.cpp", 1);
	clock.now = 1.25 * MS;
	tc._TimingStop(0.0, "d.cpp", 2);

	kaDict dict;
	tc.AppendToDict(&dict);
	const kaKeyValue *kv = dict.FindKey("draw");
	ASSERT_NE(kv, nullptr);
	EXPECT_STREQ(kv->Value().c_str(), "1.25\t1.25\t");

	// The section is still recorded, but with the frame ended nothing is added to the dictionary.
	tc.InitFrame(false, false, false);
	kaDict outside;
	tc.AppendToDict(&outside);
	EXPECT_EQ(outside.GetNumKeyVals(), 0);
}

TEST_F(TimerTest, UnopenableReportIsSkipped) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	// A plain file where the folder should be makes the report impossible to open.
	fs.WriteDiskFile("Timings", "not a folder");
	moTimingCollection tc;
	tc.InitFrame(true, false, false);
	tc._TimingStart("a", "a.cpp", 1);
	tc._TimingStop(0.0, "a.cpp", 2);
	tc.InitFrame(false, false, true);
	// The frame ends even though its report could not be written.
	EXPECT_FALSE(tc.IsInFrame());
	EXPECT_EQ(fs.OpenFileCount(), 0);
	EXPECT_EQ(ReadAll(fs.OSPath("Timings")), "not a folder");
}

}

}  // namespace VELMOR_FILE_SCOPE
