// The demo map's change on the real dedicated server, by phase, beside the same process without
// the map: the difference of the two is what loading the map costs. The phases are the server's
// own figures ("Map load phases", "Map media phases"), averaged over the runs.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "DedProcess.h"

namespace {

using namespace dedbench;

// The "name=value" pairs of the first line that begins with the prefix.
std::map<std::string, double> Phases(const std::string &out, const char *prefix) {
	std::map<std::string, double> phases;
	const size_t at = out.find(prefix);
	if (at == std::string::npos) {
		return phases;
	}
	const std::string line = out.substr(at, out.find('\n', at) - at);
	size_t pos = 0;
	while ((pos = line.find('=', pos)) != std::string::npos) {
		const size_t nameStart = line.rfind(' ', pos) + 1;
		phases[line.substr(nameStart, pos - nameStart)] += std::atof(line.c_str() + pos + 1);
		pos++;
	}
	return phases;
}

void RunServer(benchmark::State &state, const std::vector<std::string> &commands, bool map) {
	std::map<std::string, double> sums;
	int runs = 0;
	for (auto _ : state) {
		int fd = -1;
		const pid_t pid = Spawn(DedArgs(commands), &fd);
		const std::string out = ReadAll(fd);
		close(fd);
		if (!WaitExit(pid) || (map && out.find("Dedicated map ready: demo") == std::string::npos)) {
			state.SkipWithError("velmor-ded failed");
			break;
		}
		if (map) {
			state.PauseTiming();
			for (const char *prefix : {"Map load phases:", "Map media phases:"}) {
				for (const auto &phase : Phases(out, prefix)) {
					sums[std::string(prefix[4] == 'l' ? "load." : "media.") + phase.first] += phase.second;
				}
			}
			runs++;
			state.ResumeTiming();
		}
	}
	for (const auto &sum : sums) {
		state.counters[sum.first + "_ms"] = runs > 0 ? sum.second / runs : 0.0;
	}
}

void BM_DedStartAndQuit(benchmark::State &state) {
	RunServer(state, {"+quit"}, false);
}
BENCHMARK(BM_DedStartAndQuit)->Unit(benchmark::kMillisecond);

void BM_DedSpawnDemoMapAndQuit(benchmark::State &state) {
	RunServer(state, {"+spawnServer", "demo", "+quit"}, true);
}
BENCHMARK(BM_DedSpawnDemoMapAndQuit)->Unit(benchmark::kMillisecond);

} // namespace
