/*
 * Times the phases of a requested number of whole frames and turns them into a CSV trace plus mean
 * and percentile lines on the console. The console command arms the capture. The frame loop then
 * calls the begin hook, one mark per phase in order, and the end hook, and each hook passes in the
 * time from a replaceable clock. A frame that gets out of step is dropped without using up the
 * request. The end hook returns true on the last frame, but it writes nothing itself: the trace is
 * a separate call.
 */
#include "engine/frame/FrameWorkProfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"

velmor::FrameWorkProfile commonFrameWorkProfile;
kaStr commonFrameWorkTracePath = "diagnostics/frame-work.csv";

namespace {

constexpr int MAX_PROFILE_FRAMES = 60000;
const char *const DEFAULT_TRACE_PATH = "diagnostics/frame-work.csv";
const char *const USAGE = "usage: profileFrameWork <1..60000> [relative csv path below the save path]\n";

// Without a usable tick rate the time is NaN, which BeginFrame, Mark and EndFrame refuse, so no
// sample is ever built on it.
double PlatformClockMsec() {
	const double perSecond = Sys_ClockTicksPerSecond();
	if (!(perSecond > 0.0)) {
		return std::nan("");
	}
	return Sys_GetClockTicks() * 1000.0 / perSecond;
}

frameWorkClock_t frameWorkClock = PlatformClockMsec;

double NowMsec() {
	return frameWorkClock();
}

// The whole text must be a base-10 integer; anything else reads as 0. Values beyond int are pinned
// so that they still fail the range check.
int ParseCount(const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return 0;
	}
	// strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
	// otherwise spoil the test below.
	errno = 0;
	char *end = nullptr;
	const long long value = std::strtoll(text, &end, 10);
	if (end == text || *end != '\0') {
		return 0;
	}
	if (errno == ERANGE || value > INT_MAX) {
		return value < 0 ? INT_MIN : INT_MAX;
	}
	if (value < INT_MIN) {
		return INT_MIN;
	}
	return static_cast<int>(value);
}

bool IsAcceptableTracePath(const char *path) {
	const kaStr text = path;
	// Five characters leave at least one before ".csv". A leading slash of either kind would make
	// the path absolute.
	if (text.Length() < 5 || text[0] == '/' || text[0] == '\\') {
		return false;
	}
	// The dots are refused anywhere, even inside a name such as "a..b.csv". The colon rules out
	// drive letters.
	if (text.Find("..") >= 0 || text.Find(':') >= 0) {
		return false;
	}
	return kaStr::Icmp(text.c_str() + text.Length() - 4, ".csv") == 0;
}

// 1-based nearest rank at ceil(percent/100 * n), in integers so 95% of 20 is exactly 19.
double RankValue(const std::vector<double> &sorted, int percent) {
	const size_t n = sorted.size();
	size_t rank = (static_cast<size_t>(percent) * n + 99) / 100;
	// Needs at least one value, which PrintPhaseSummary ensures by returning early on an empty
	// list. With 20 values, 99% gives (1980 + 99) / 100 = 20, the largest; with one value every
	// percentile is that value.
	rank = std::clamp<size_t>(rank, 1, n);
	return sorted[rank - 1];
}

void PrintPhaseSummary(const char *name, std::vector<double> &values) {
	if (values.empty()) {
		return;
	}
	// Sorts the caller's list in place, so its frame order is lost. RankValue and the maximum
	// taken from back() both depend on this order.
	std::sort(values.begin(), values.end());
	double sum = 0.0;
	for (double v : values) {
		sum += v;
	}
	common->Printf("Frame work phase=%s samples=%u mean_ms=%.6f p95_ms=%.6f p99_ms=%.6f max_ms=%.6f\n", name,
	               static_cast<unsigned>(values.size()), sum / static_cast<double>(values.size()),
	               RankValue(values, 95), RankValue(values, 99), values.back());
}

// False when the text could not be written whole; a short trace must not be reported as written.
bool WriteText(kaFile *file, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
bool WriteText(kaFile *file, const char *fmt, ...) {
	char line[1024];
	va_list args;
	va_start(args, fmt);
	const int length = std::vsnprintf(line, sizeof(line), fmt, args);
	va_end(args);
	// vsnprintf returns the length the whole text needs, so 1024 or more means the line was cut.
	// Such a line is not written at all.
	if (length < 0 || length >= static_cast<int>(sizeof(line))) {
		return false;
	}
	return file->Write(line, length) == length;
}

} // namespace

namespace velmor {

const char *FrameWorkPhaseName(int phase) {
	static const char *const names[FRAME_WORK_PHASE_COUNT] = {"gap",      "wait",    "events", "configuration",
	                                                          "commands", "session", "draw",   "tail"};
	return phase >= 0 && phase < FRAME_WORK_PHASE_COUNT ? names[phase] : "";
}

double FrameWorkSample::TotalMsec() const {
	double total = 0.0;
	for (double v : phaseMsec) {
		total += v;
	}
	return total;
}

// The count is not checked here: a negative one would become a huge size_t in reserve. The console
// command admits 1 to 60000 only.
void FrameWorkProfile::Arm(int count) {
	samples.clear();
	samples.shrink_to_fit();
	// Reserved up front so capturing allocates nothing per frame.
	samples.reserve(static_cast<size_t>(count));
	remaining = count;
	capturing = false;
	previousEndMsec = -1.0;
}

void FrameWorkProfile::Stop() {
	capturing = false;
	remaining = 0;
	previousEndMsec = -1.0;
}

// Leaves remaining as it is, so a later frame takes the place of the dropped one. Forgetting the
// previous end makes that frame's gap 0 instead of letting it span the lost frame.
void FrameWorkProfile::Drop() {
	capturing = false;
	previousEndMsec = -1.0;
}

void FrameWorkProfile::BeginFrame(double nowMsec) {
	if (remaining <= 0) {
		return;
	}
	if (!std::isfinite(nowMsec)) {
		capturing = false;
		return;
	}
	current = FrameWorkSample{};
	capturing = true;
	// The gap is filled in below from the previous frame's end, so the first mark to arrive must
	// be the wait phase.
	expectedPhase = FRAME_WORK_WAIT;
	current.startMsec = nowMsec;
	lastMarkMsec = nowMsec;
	// A previous end at 100 and a start at 103 give a gap of 3. The first frame, a frame after a
	// drop, and a clock that went backwards all give 0.
	current.phaseMsec[FRAME_WORK_GAP] =
	    previousEndMsec >= 0.0 && previousEndMsec <= nowMsec ? nowMsec - previousEndMsec : 0.0;
}

// A mark closes a phase: the time since the previous mark, or since BeginFrame, is booked to the
// phase named. Begin at 103 and a wait mark at 105 book 2 ms of waiting.
void FrameWorkProfile::Mark(int phase, double nowMsec) {
	if (!capturing) {
		return;
	}
	// A skipped or repeated phase fails the first test. The tail has no mark of its own because
	// EndFrame closes it. After a drop, further marks are ignored until the next BeginFrame.
	if (phase != expectedPhase || phase >= FRAME_WORK_TAIL || !std::isfinite(nowMsec) || nowMsec < lastMarkMsec) {
		Drop();
		return;
	}
	current.phaseMsec[phase] = nowMsec - lastMarkMsec;
	expectedPhase = phase + 1;
	lastMarkMsec = nowMsec;
}

bool FrameWorkProfile::EndFrame(int frameNumber, double nowMsec) {
	if (remaining <= 0 || !capturing) {
		return false;
	}
	// The tail is expected only once the draw mark has come in, so this one test proves that all
	// the marks were made.
	if (expectedPhase != FRAME_WORK_TAIL || !std::isfinite(nowMsec) || nowMsec < lastMarkMsec) {
		Drop();
		return false;
	}
	current.frameNumber = frameNumber;
	current.phaseMsec[FRAME_WORK_TAIL] = nowMsec - lastMarkMsec;
	samples.push_back(current);
	remaining--;
	capturing = false;
	previousEndMsec = nowMsec;
	// True once per capture: from then on remaining is 0 and the early return above answers false.
	return remaining == 0;
}

void FrameWorkProfile::Abandon() {
	if (remaining > 0) {
		Drop();
	}
}

} // namespace velmor

void Common_SetFrameWorkClock(frameWorkClock_t clock) {
	frameWorkClock = clock != nullptr ? clock : PlatformClockMsec;
}

bool Common_FrameWorkProfileActive() {
	return commonFrameWorkProfile.Active();
}

void Common_BeginFrameWorkRecord() {
	// Asking first spares the clock read in frames that are not being profiled.
	if (commonFrameWorkProfile.Active()) {
		commonFrameWorkProfile.BeginFrame(NowMsec());
	}
}

void Common_MarkFrameWork(int stage) {
	if (commonFrameWorkProfile.Active()) {
		commonFrameWorkProfile.Mark(stage, NowMsec());
	}
}

bool Common_EndFrameWorkRecord() {
	if (!commonFrameWorkProfile.Active()) {
		return false;
	}
	// The frame counter has already been advanced for the frame that just ended.
	return commonFrameWorkProfile.EndFrame(com_frameNumber - 1, NowMsec());
}

void Common_AbandonFrameWorkRecord() {
	commonFrameWorkProfile.Abandon();
}

void Common_WriteFrameWorkTrace() {
	const std::vector<velmor::FrameWorkSample> &samples = commonFrameWorkProfile.Samples();

	// If the file cannot be opened, the summaries below are still printed and the last line
	// reports the failure.
	kaFile *file = fileSystem != nullptr ? fileSystem->OpenFileWrite(commonFrameWorkTracePath.c_str(), "fs_savepath")
	                                     : nullptr;
	bool written = file != nullptr;
	if (file != nullptr) {
		// Plain line ends, as spreadsheet and script readers expect of a CSV file.
		written = WriteText(file, "frame,totalMs,gapMs,waitMs,eventsMs,configurationMs,commandsMs,sessionMs,drawMs,"
		                          "tailMs,startMs\n");
		for (size_t i = 0; written && i < samples.size(); i++) {
			const velmor::FrameWorkSample &sample = samples[i];
			const double *p = sample.phaseMsec;
			// The columns follow the order of FrameWorkPhase. A new phase needs a change here, in
			// the heading line and in FrameWorkPhaseName. The total is the sum of all eight
			// phases, gap included.
			written = WriteText(file, "%d,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f\n", sample.frameNumber,
			                    sample.TotalMsec(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], sample.startMsec);
		}
		fileSystem->CloseFile(file);
	}

	std::vector<double> values;
	values.reserve(samples.size());
	for (const velmor::FrameWorkSample &sample : samples) {
		values.push_back(sample.TotalMsec());
	}
	PrintPhaseSummary("total", values);
	for (int phase = 0; phase < velmor::FRAME_WORK_PHASE_COUNT; phase++) {
		values.clear();
		for (const velmor::FrameWorkSample &sample : samples) {
			values.push_back(sample.phaseMsec[phase]);
		}
		PrintPhaseSummary(velmor::FrameWorkPhaseName(phase), values);
	}

	common->Printf("Frame work trace: %s\n", written ? commonFrameWorkTracePath.c_str() : "file write unavailable");
}

void Com_ProfileFrameWork_f(const kaCmdArgs &args) {
	if (args.Argc() != 2 && args.Argc() != 3) {
		common->Printf("%s       profileFrameWork 0   (stop early and write the frames captured so far)\n", USAGE);
		return;
	}
	const int count = ParseCount(args.Argv(1));
	// Zero ends a running capture early and writes what it has. The samples are kept, so asking
	// again writes them again.
	if (count == 0) {
		commonFrameWorkProfile.Stop();
		if (!commonFrameWorkProfile.Samples().empty()) {
			Common_WriteFrameWorkTrace();
		} else {
			common->Printf("Frame work profile: nothing captured\n");
		}
		return;
	}
	// Both checks come before Arm, so a refused request leaves a running capture, its samples and
	// its path untouched.
	if (args.Argc() == 3 && !IsAcceptableTracePath(args.Argv(2))) {
		common->Printf("profileFrameWork: the trace path must be a relative .csv path below the save path\n");
		return;
	}
	if (count < 1 || count > MAX_PROFILE_FRAMES) {
		common->Printf("%s", USAGE);
		return;
	}
	commonFrameWorkProfile.Arm(count);
	commonFrameWorkTracePath = args.Argc() == 3 ? args.Argv(2) : DEFAULT_TRACE_PATH;
	common->Printf("Frame work profile: requested %d complete frames -> %s\n", count, commonFrameWorkTracePath.c_str());
}
