// Start-up and shutdown of the real dedicated server, beside the bare cost of starting a process.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DedProcess.h"

namespace {

using namespace dedbench;

// Reads the server's output until start-up has finished.
bool WaitForStartup(int fd) {
	std::string seen;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		seen.append(buf, static_cast<size_t>(n));
		if (seen.find("--- Common Initialization Complete ---") != std::string::npos) {
			return true;
		}
	}
	return false;
}

long ResidentKiB(pid_t pid) {
	FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
	if (f == nullptr) {
		return -1;
	}
	char line[256];
	long kib = -1;
	while (std::fgets(line, sizeof(line), f) != nullptr) {
		if (std::strncmp(line, "VmRSS:", 6) == 0) {
			kib = std::strtol(line + 6, nullptr, 10);
		}
	}
	std::fclose(f);
	return kib;
}

// The floor every process start pays.
void BM_SpawnTrue(benchmark::State &state) {
	for (auto _ : state) {
		if (!WaitExit(Spawn({"/bin/true"}, nullptr))) {
			state.SkipWithError("/bin/true failed");
		}
	}
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond);

// Start-up, the first frame (which runs "quit") and the whole shutdown.
void BM_DedStartupFirstFrameAndShutdown(benchmark::State &state) {
	for (auto _ : state) {
		if (!WaitExit(Spawn(DedArgs({"+quit"}), nullptr))) {
			state.SkipWithError("velmor-ded failed");
		}
	}
}
BENCHMARK(BM_DedStartupFirstFrameAndShutdown)->Unit(benchmark::kMillisecond);

// Start-up until the server reports itself ready, then its idle resident memory; the server is
// stopped outside the timing.
void BM_DedStartupUntilReady(benchmark::State &state) {
	long rss = 0;
	for (auto _ : state) {
		int fd = -1;
		const pid_t pid = Spawn(DedArgs({}), &fd);
		const bool ready = WaitForStartup(fd);
		state.PauseTiming();
		if (!ready) {
			state.SkipWithError("velmor-ded did not start");
		}
		rss = ResidentKiB(pid);
		kill(pid, SIGTERM);
		WaitExit(pid);
		close(fd);
		state.ResumeTiming();
	}
	state.counters["idleRSS_KiB"] = static_cast<double>(rss);
}
BENCHMARK(BM_DedStartupUntilReady)->Unit(benchmark::kMillisecond);

} // namespace
