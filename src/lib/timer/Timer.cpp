/*
 * Calibrates the stopwatch, sums timers by label for a printed report, and profiles nested
 * sections frame by frame. In the profiler, InitFrame opens a frame, then _TimingStart and
 * _TimingStop work as a stack and add milliseconds to a record that GetTiming finds or creates by
 * name. The next opening InitFrame either prints those values or folds them into the peak and
 * budget counts. Starts and stops do nothing outside a frame, so both halves of a pair must come
 * while one is open.
 */
#include "lib/timer/Timer.h"

#include <climits>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/dict/Dict.h"

// Negative means not measured yet: the first Stop sees that and calls InitBaseClockTicks.
double kaTimer::base = -1.0;

void kaTimer::InitBaseClockTicks() {
	// Zero first: the stops below must not correct, nor measure again.
	base = 0.0;
	kaTimer timer;
	double smallest = 0.0;
	for (int i = 0; i < 1000; i++) {
		// Stop adds to the running count, so without this each pass would include the earlier
		// ones.
		timer.Clear();
		timer.Start();
		timer.Stop();
		const double ticks = timer.ClockTicks();
		// The minimum is kept because an interruption can only lengthen a reading. The first pass
		// seeds it.
		if (i == 0 || ticks < smallest) {
			smallest = ticks;
		}
	}
	base = smallest;
}

/*
==============================================================
	kaTimerReport
==============================================================
*/

kaTimerReport::kaTimerReport() {
}

kaTimerReport::~kaTimerReport() {
	Clear();
}

void kaTimerReport::SetReportName(const char *name) {
	reportName = name != nullptr ? name : "Timer Report";
}

int kaTimerReport::AddReport(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return -1;
	}
	// labels and timers grow together, so one index serves both. Names are not compared here: a
	// repeated one gets a second entry, while AddTime uses the first match.
	labels.Append(kaStr(name));
	return timers.Append(new kaTimer());
}

void kaTimerReport::AddTime(const char *name, kaTimer *timer) {
	if (name == nullptr || timer == nullptr) {
		return;
	}
	for (int i = 0; i < labels.Num(); i++) {
		if (kaStr::Icmp(labels[i].c_str(), name) == 0) {
			// The caller's timer is only read. Passing it again without clearing it adds its
			// earlier ticks a second time.
			timers[i]->clockTicks += timer->ClockTicks();
			return;
		}
	}
	const int index = AddReport(name);
	// An empty name gets this far and is refused by AddReport with -1.
	if (index >= 0) {
		timers[index]->clockTicks = timer->ClockTicks();
	}
}

// Zeroes the counts but keeps labels and timers, so indexes stay valid; Clear removes the entries
// themselves.
void kaTimerReport::Reset() {
	for (int i = 0; i < timers.Num(); i++) {
		timers[i]->Clear();
	}
}

void kaTimerReport::Clear() {
	timers.DeleteContents(true);
	labels.Clear();
	reportName.FreeData();
}

void kaTimerReport::PrintReport() {
	kaLib::Printf("Timing Report for %s\n", reportName.c_str());
	kaLib::Printf("-------------------------------\n");
	float totalMilliseconds = 0.0f;
	for (int i = 0; i < timers.Num(); i++) {
		const double milliseconds = timers[i]->Milliseconds();
		// Milliseconds times 0.001 gives seconds: 2500 ms prints as 2.50. The total below is in
		// seconds too.
		kaLib::Printf("%s consumed %5.2f seconds\n", labels[i].c_str(), milliseconds * 0.001f);
		totalMilliseconds += static_cast<float>(milliseconds);
	}
	kaLib::Printf("Total time for report %s was %5.2f\n\n", reportName.c_str(), totalMilliseconds * 0.001f);
}

/*
==============================================================
	moSingleTiming
==============================================================
*/

moSingleTiming::moSingleTiming() {
	Clear();
}

moSingleTiming::moSingleTiming(kaStr &name) {
	// Must precede the assignment, since Clear empties the name.
	Clear();
	this->name = name;
}

void moSingleTiming::Clear() {
	calls = 0;
	current = 0.0;
	total = 0.0;
	peak = 0.0;
	limit = 0.0;
	exceeded = 0;
	exceededFive = 0;
	depth = 0;
	name.Empty();
	parent.Empty();
	startFile.Empty();
	startLine = 0;
	endFile.Empty();
	endLine = 0;
}

void moSingleTiming::OutputDataToFile(kaFile *file, int frames) {
	// Per-frame factor, 0 when no frame was counted, which avoids a division by zero. With 10
	// frames, a total of 30 ms averages 3.000 and 20 calls show as 2.000.
	const float f = frames > 0 ? 1.0f / static_cast<float>(frames) : 0.0f;
	kaStr column;
	for (int i = 0; i < depth; i++) {
		column += "**";
	}
	column += name;
	kaStr line;
	sprintf(line, "%-36s %-9.3f %-9.3f %-9.3f %-9.3f %-9i %-9i %-9.3f\n", column.c_str(),
		static_cast<float>(total), static_cast<float>(total * f), static_cast<float>(peak),
		static_cast<float>(limit), exceeded, exceededFive, static_cast<float>(calls * f));
	file->Write(line.c_str(), line.Length());
}

void moSingleTiming::OutputInfoToFile(kaFile *file) {
	kaStr text;
	sprintf(text, "Name: %s\nParent: %s\n", name.c_str(), parent.c_str());
	file->Write(text.c_str(), text.Length());
	sprintf(text, "Starting at %s(%d)\nEnding at %s(%d)\n\n", startFile.c_str(), startLine, endFile.c_str(), endLine);
	file->Write(text.c_str(), text.Length());
}

/*
==============================================================
	moTimingCollection
==============================================================
*/

namespace {

// Counters wrap instead of overflowing.
int WrappingIncrement(int value) {
	return static_cast<int>(static_cast<unsigned int>(value) + 1u);
}

// Display truncation that stays defined for values beyond the int range.
int TruncateToInt(double value) {
	// Written as a negated test so that NaN, which fails every ordered comparison, lands here too
	// and becomes 0. The margin of 1 lets -2147483648.5 through, as it truncates to INT_MIN.
	if (!(value > static_cast<double>(INT_MIN) - 1.0)) {
		return value != value ? 0 : INT_MIN;
	}
	if (value >= static_cast<double>(INT_MAX) + 1.0) {
		return INT_MAX;
	}
	return static_cast<int>(value);
}

}

moTimingCollection::moTimingCollection() : timings(16), index(256) {
	Clear();
}

void moTimingCollection::Clear() {
	stackIndex = 0;
	displayCounter = 0;
	inFrame = 0;
	frameCount = 0;
	ignoredStarts = 0;
	timings.Clear();
	index.Clear();
}

void moTimingCollection::InitFrame(bool beginFrame, bool printValues, bool writeReport) {
	if (!beginFrame) {
		if (inFrame != 0) {
			if (writeReport) {
				OutputToFile();
			}
			inFrame = 0;
		}
		return;
	}

	frameCount = WrappingIncrement(frameCount);
	inFrame = 1;
	// Only "above 9" matters, so the counter stops there rather than overflow when nothing
	// ever displays.
	if (displayCounter <= 9) {
		displayCounter++;
	}
	// Counting from 0, the tenth opening call prints. While printValues is false the counter waits
	// at 10, so the first call that allows printing does so at once.
	if (displayCounter > 9 && printValues) {
		DisplayTimingValues();
		displayCounter = 0;
		return;
	}
	for (int i = 0; i < timings.Num(); i++) {
		moSingleTiming &t = timings[i];
		if (t.current > t.peak) {
			t.peak = t.current;
		}
		// A limit of 0 or less means no budget. With a limit of 2 ms, 5 ms raises exceeded only,
		// while 11 ms raises both counters.
		if (t.limit > 0.0) {
			if (t.current > t.limit) {
				t.exceeded = WrappingIncrement(t.exceeded);
			}
			if (t.current > t.limit * 5.0) {
				t.exceededFive = WrappingIncrement(t.exceededFive);
			}
		}
		t.current = 0.0;
	}
}

void moTimingCollection::_TimingStart(const char *name, const char *file, int line) {
	if (inFrame == 0) {
		return;
	}
	if (stackIndex >= MAX_STACK - 1) {
		kaLib::Warning("moTimingCollection::_TimingStart: more than %d nested sections, '%s' ignored",
			MAX_STACK - 1, name != nullptr ? name : "");
		ignoredStarts = WrappingIncrement(ignoredStarts);
		return;
	}

	stackIndex++;
	nameStack[stackIndex] = name != nullptr ? name : "";
	moSingleTiming *timing = GetTiming(nameStack[stackIndex]);
	// Stops never take the index below 0, so a new section always has a slot below it; the
	// unused slot 0 leaves top-level sections with an empty parent.
	timing->parent = nameStack[stackIndex - 1];
	timing->startFile = file;
	timing->startLine = line;
	timing->depth = stackIndex - 1;

	// The slot may hold ticks from an earlier section. Starting the clock last keeps the
	// bookkeeping above out of the measurement.
	timerStack[stackIndex].Clear();
	timerStack[stackIndex].Start();
}

void moTimingCollection::_TimingStop(double limit, const char *file, int line) {
	if (inFrame == 0) {
		return;
	}
	// Stops arrive innermost first, so the refused starts are used up before real ones. With 17
	// nested starts, 15 get slots, the first two stops are dropped and the third closes slot 15.
	if (ignoredStarts > 0) {
		// The stop of a start that found no slot; that start already warned.
		ignoredStarts--;
		return;
	}
	if (stackIndex <= 0 || stackIndex >= MAX_STACK) {
		kaLib::Warning("moTimingCollection::_TimingStop: no section is running");
		return;
	}

	kaTimer &timer = timerStack[stackIndex];
	timer.Stop();
	// Looked up again by name, because records added since the start may have moved the list's
	// storage.
	moSingleTiming *timing = GetTiming(nameStack[stackIndex]);
	timing->endFile = file;
	timing->endLine = line;
	timing->limit = limit;

	// At 1,000,000 ticks per second, 2500 ticks make 2.5 ms. An outer timer keeps running during
	// nested sections, so its time includes theirs.
	const double milliseconds = timer.ClockTicks() / (0.001 * kaLib::sys->ClockTicksPerSecond());
	timing->calls = WrappingIncrement(timing->calls);
	timing->current += milliseconds;
	timing->total += milliseconds;

	stackIndex--;
}

// index maps a name to its position in timings; Clear empties both together. Use the returned
// pointer before another new name is added.
moSingleTiming *moTimingCollection::GetTiming(kaStr &name) {
	int *position = nullptr;
	if (index.Get(name.c_str(), &position)) {
		return &timings[*position];
	}
	const int added = timings.Append(moSingleTiming(name));
	index.Put(name.c_str(), added);
	return &timings[added];
}

void moTimingCollection::DisplayTimingValues() {
	kaLib::Printf("Timer: \n");
	for (int i = 0; i < timings.Num(); i++) {
		const int value = TruncateToInt(timings[i].current);
		// Sections under 1 ms truncate to 0 and are left out; 3.7 prints as 3.
		if (value != 0) {
			kaLib::Printf("\t%s %3i\n", timings[i].name.c_str(), value);
		}
	}
}

void moTimingCollection::OutputToFile() {
	if (kaLib::fileSystem == nullptr) {
		return;
	}
	kaFile *file = kaLib::fileSystem->OpenFileWrite("Timings/output.txt", "fs_savepath");
	if (file == nullptr) {
		return;
	}

	file->Printf("Total frames = %d\n\n", frameCount);
	file->Printf("%-36s %-9s %-9s %-9s %-9s %-9s %-9s %-9s\n\n", "Name", "Total", "Average", "Peak", "Limit",
		"Exceeded", "Exceed*5", "Calls");
	for (int i = 0; i < timings.Num(); i++) {
		timings[i].OutputDataToFile(file, frameCount);
		if ((i + 1) % 3 == 0) {
			file->Printf("\n");
		}
	}
	file->Printf("\n\nInformation about categories\n\n");
	for (int i = 0; i < timings.Num(); i++) {
		timings[i].OutputInfoToFile(file);
	}
	kaLib::fileSystem->CloseFile(file);
}

void moTimingCollection::AppendToDict(kaDict *dict) {
	if (inFrame == 0 || dict == nullptr) {
		return;
	}
	for (int i = 0; i < timings.Num(); i++) {
		// Three significant digits, current before total: 12.345 and 1234.5 become 12.3 and
		// 1.23e+03, each followed by a tab.
		dict->Set(timings[i].name.c_str(), va("%0.3g\t%0.3g\t", timings[i].current, timings[i].total));
	}
}
