#pragma once

#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "lib/containers/HashTable.h"
#include "lib/containers/List.h"
#include "platform/Sys.h"

class kaFile;
class kaDict;

/*
==============================================================

	kaTimer

	Stopwatch in platform clock ticks. Every stop removes the measured cost of the two clock
	readings around the timed code, so back-to-back start/stop reads about 0.

==============================================================
*/

class kaTimer {
public:
	enum {
		TS_STARTED = 0,
		TS_STOPPED = 1
	};

	kaTimer() : state(TS_STOPPED), start(0.0), clockTicks(0.0) {}

	void Start() {
		state = TS_STARTED;
		start = kaLib::sys->GetClockTicks();
	}

	void Stop() {
		clockTicks += kaLib::sys->GetClockTicks() - start;
		if (base < 0.0) {
			InitBaseClockTicks();
		}
		// A count at or below the cost of reading the clock is left alone: never negative.
		if (clockTicks > base) {
			clockTicks -= base;
		}
		state = TS_STOPPED;
	}

	void Clear() { clockTicks = 0.0; }
	double ClockTicks() const { return clockTicks; }
	double Milliseconds() const { return clockTicks / (kaLib::sys->ClockTicksPerSecond() * 0.001); }

	// Measures base: the shortest time between two clock readings in a row.
	static void InitBaseClockTicks();

	int state;
	double start;
	double clockTicks;

	static double base;
};

/*
==============================================================

	kaTimerReport

	Named timers that accumulate time by label and print as a table.

==============================================================
*/

class kaTimerReport {
public:
	kaTimerReport();
	~kaTimerReport();

	// Owns its timers: a shallow copy would delete them twice.
	kaTimerReport(const kaTimerReport &) = delete;
	kaTimerReport &operator=(const kaTimerReport &) = delete;

	void SetReportName(const char *name);
	// Index of the new label's timer, or -1 for a null or empty label.
	int AddReport(const char *name);
	void AddTime(const char *name, kaTimer *timer);
	void Reset();
	void Clear();
	void PrintReport();

	int Num() const { return timers.Num(); }
	const kaTimer *GetTimer(int index) const { return timers[index]; }
	const char *GetLabel(int index) const { return labels[index].c_str(); }
	const char *GetReportName() const { return reportName.c_str(); }

private:
	kaList<kaTimer *> timers;
	kaList<kaStr> labels;
	kaStr reportName;
};

/*
==============================================================

	moSingleTiming

	One profiled section of moTimingCollection: per-frame and total milliseconds, the peak
	frame, the budget and how often it was broken, and where the section starts and ends.

==============================================================
*/

class moSingleTiming {
public:
	moSingleTiming();
	explicit moSingleTiming(kaStr &name);

	void Clear();
	void OutputDataToFile(kaFile *file, int frames);
	void OutputInfoToFile(kaFile *file);

	int calls;
	double current;
	double total;
	double peak;
	double limit;
	int exceeded;
	int exceededFive;
	int depth;
	kaStr name;
	kaStr parent;
	kaStr startFile;
	int startLine;
	kaStr endFile;
	int endLine;
};

/*
==============================================================

	moTimingCollection

	Per-frame profiler of nested named sections. Slot 0 of the stacks stays unused, so up to
	15 sections nest; deeper starts, and stops with nothing running, are ignored with a warning.

==============================================================
*/

class moTimingCollection {
public:
	static const int MAX_STACK = 16;

	moTimingCollection();

	moTimingCollection(const moTimingCollection &) = delete;
	moTimingCollection &operator=(const moTimingCollection &) = delete;

	void Clear();
	void InitFrame(bool beginFrame, bool printValues, bool writeReport);
	void _TimingStart(const char *name, const char *file, int line);
	void _TimingStop(double limit, const char *file, int line);
	moSingleTiming *GetTiming(kaStr &name);
	void DisplayTimingValues();
	void OutputToFile();
	void AppendToDict(kaDict *dict);

	int NumTimings() const { return timings.Num(); }
	int GetStackIndex() const { return stackIndex; }
	int GetFrameCount() const { return frameCount; }
	bool IsInFrame() const { return inFrame != 0; }

private:
	kaTimer timerStack[MAX_STACK];
	kaStr nameStack[MAX_STACK];
	kaList<moSingleTiming> timings;
	kaHashTable<int> index;
	int stackIndex;
	int displayCounter;
	int inFrame;
	int frameCount;
	// Starts refused for want of a slot whose stops are still to come; those stops are dropped
	// too, so the sections below keep their own stops.
	int ignoredStarts;
};
