// What the idle dedicated server costs the machine over 30 seconds, beside the least any 60 Hz
// program can cost: a process that only sleeps to absolute 60 Hz deadlines. Both are measured from
// outside, through /proc: the processor share (user plus system time over wall time, 1.0 = one
// core) and the wake-ups a second (voluntary plus involuntary context switches of all threads).

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DedProcess.h"

namespace {

using dedbench::dedPath;
using dedbench::demoPath;
using dedbench::SpawnPiped;
const int MEASURE_SECONDS = 30;
const long long TIC_NSEC = 1000000000LL / 60;

struct usage_t {
	double cpuSeconds = 0.0;
	long long switches = 0;
};

std::string ReadSmallFile(const std::string &path) {
	std::string text;
	if (FILE *f = std::fopen(path.c_str(), "r")) {
		char buf[4096];
		size_t n;
		while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
			text.append(buf, n);
		}
		std::fclose(f);
	}
	return text;
}

long long StatusField(const std::string &status, const char *name) {
	const size_t at = status.find(name);
	return at == std::string::npos ? 0 : std::strtoll(status.c_str() + at + std::strlen(name), nullptr, 10);
}

usage_t Usage(pid_t pid) {
	usage_t usage;
	const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
	const size_t close = stat.rfind(')');
	if (close != std::string::npos) {
		// Fields after the command name: state is the 3rd field, utime the 14th and stime the 15th.
		std::vector<std::string> fields;
		size_t at = close + 2;
		while (at < stat.size()) {
			const size_t end = stat.find(' ', at);
			fields.push_back(stat.substr(at, end == std::string::npos ? std::string::npos : end - at));
			at = end == std::string::npos ? stat.size() : end + 1;
		}
		if (fields.size() > 12) {
			const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
			usage.cpuSeconds = (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) / ticks;
		}
	}
	const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
	if (DIR *dir = opendir(tasks.c_str())) {
		while (dirent *entry = readdir(dir)) {
			if (entry->d_name[0] == '.') {
				continue;
			}
			const std::string status = ReadSmallFile(tasks + "/" + entry->d_name + "/status");
			usage.switches += StatusField(status, "\nvoluntary_ctxt_switches:") +
			                  StatusField(status, "\nnonvoluntary_ctxt_switches:");
		}
		closedir(dir);
	}
	return usage;
}

double MonotonicSeconds() {
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Measures the process over MEASURE_SECONDS and reports the figures as the benchmark's counters.
void MeasureIdle(benchmark::State &state, pid_t pid) {
	const usage_t before = Usage(pid);
	const double start = MonotonicSeconds();
	timespec pause = {MEASURE_SECONDS, 0};
	while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
	}
	const usage_t after = Usage(pid);
	const double seconds = MonotonicSeconds() - start;
	state.SetIterationTime(seconds);
	state.counters["cpuShare"] = (after.cpuSeconds - before.cpuSeconds) / seconds;
	state.counters["wakeupsPerSec"] = static_cast<double>(after.switches - before.switches) / seconds;
}

// The baseline: a child that does nothing but sleep to 60 Hz absolute deadlines.
void BM_Sleeper60Hz(benchmark::State &state) {
	for (auto _ : state) {
		const pid_t pid = fork();
		if (pid == 0) {
			timespec next;
			clock_gettime(CLOCK_MONOTONIC, &next);
			for (;;) {
				long long nsec = next.tv_nsec + TIC_NSEC;
				next.tv_sec += static_cast<time_t>(nsec / 1000000000LL);
				next.tv_nsec = static_cast<long>(nsec % 1000000000LL);
				clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
			}
		}
		if (pid < 0) {
			state.SkipWithError("fork failed");
			break;
		}
		MeasureIdle(state, pid);
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
}
BENCHMARK(BM_Sleeper60Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The dedicated server on the demo install, at rest after start-up; standard input stays open
// and silent.
void BM_DedIdle(benchmark::State &state) {
	char savePattern[] = "/tmp/velmor-bench-idle-XXXXXX";
	const char *save = mkdtemp(savePattern);
	if (save == nullptr) {
		state.SkipWithError("no save folder");
		return;
	}
	for (auto _ : state) {
		std::vector<std::string> args = {dedPath, "+set", "fs_basepath", demoPath, "+set", "fs_savepath", save};
		const std::vector<std::string> network = dedbench::NetworkArgs({});
		args.insert(args.end(), network.begin(), network.end());
		int inFd = -1;
		int outFd = -1;
		const pid_t pid = SpawnPiped(args, inFd, outFd);
		if (pid < 0) {
			state.SkipWithError("velmor-ded did not start");
			break;
		}
		std::string seen;
		char buf[4096];
		ssize_t n;
		while (seen.find("--- Common Initialization Complete ---") == std::string::npos &&
		       (n = read(outFd, buf, sizeof(buf))) > 0) {
			seen.append(buf, static_cast<size_t>(n));
		}
		// Output after start-up goes nowhere, so a full pipe can never hold the server up.
		const int sink = open("/dev/null", O_WRONLY);
		const pid_t drain = fork();
		if (drain == 0) {
			while ((n = read(outFd, buf, sizeof(buf))) > 0) {
				(void)!write(sink, buf, static_cast<size_t>(n));
			}
			_exit(0);
		}
		close(sink);
		MeasureIdle(state, pid);
		(void)!write(inFd, "quit\n", 5);
		close(inFd);
		waitpid(pid, nullptr, 0);
		close(outFd);
		if (drain > 0) {
			waitpid(drain, nullptr, 0);
		}
	}
	const std::string command = std::string("rm -rf '") + save + "'";
	(void)!std::system(command.c_str());
}
BENCHMARK(BM_DedIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
