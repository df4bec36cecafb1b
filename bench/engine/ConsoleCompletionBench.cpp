// One completion-popup refresh per keystroke with 3,000 registered names, beside sorting all those
// names with std::sort, as a keystroke might if it listed everything. "budget" is the share of the
// 1 ms a keystroke may take that one refresh uses (below 1 is within it).

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "BenchCheck.h"
#include "engine/console/ConsoleLocal.h"
#include "lib/strings/Str.h"
#include "BenchFixture.h"

namespace {

void Nothing(const kaCmdArgs &) {}

// 3,000 names shaped like an engine's: a subsystem prefix and one to three words.
const std::vector<std::string> &Names() {
	static const std::vector<std::string> names = [] {
		static const char *const prefixes[] = {"r_", "g_", "s_", "net_", "com_", "ui_", "sv_", "cl_", "in_", "fs_"};
		static const char *const words[] = {"shadow", "Map", "Size", "speed", "scroll", "smooth", "max", "Fps",
		                                    "server", "timeout", "gravity", "lines", "show", "debug", "volume",
		                                    "mouse", "jobs", "queue", "light", "Scale", "filter", "detail",
		                                    "Mode", "count", "time", "Frame", "draw", "Stats", "skip", "Level"};
		std::mt19937 rng(3000);
		std::vector<std::string> list;
		while (list.size() < 3000) {
			std::string name = prefixes[rng() % 10];
			const int count = 1 + static_cast<int>(rng() % 3);
			for (int i = 0; i < count; i++) {
				name += words[rng() % 30];
			}
			name += std::to_string(rng() % 100);
			bool seen = false;
			for (const std::string &kept : list) {
				seen = seen || kaStr::Icmp(kept.c_str(), name.c_str()) == 0;
			}
			if (!seen) {
				list.push_back(name);
			}
		}
		return list;
	}();
	return names;
}

void RegisterNames() {
	static bool registered = false;
	if (registered) {
		return;
	}
	registered = true;
	BenchReleaseFixture();
	BenchStartConsole();
	const std::vector<std::string> &names = Names();
	for (size_t i = 0; i < names.size(); i++) {
		if (i % 3 == 0) {
			cmdSystem->AddCommand(names[i].c_str(), Nothing, CMD_FL_SYSTEM, "benchmark command");
		} else {
			cvarSystem->SetCVarString(names[i].c_str(), "1");
		}
	}
}

// Every prefix of a few names, as they are typed one key at a time; with `slip` two letters of each
// are swapped, so most keystrokes find no prefix and rank misspellings instead.
std::vector<std::string> Keystrokes(bool slip) {
	std::vector<std::string> lines;
	const std::vector<std::string> &names = Names();
	for (size_t n = 0; n < names.size(); n += 600) {
		std::string name = names[n];
		if (slip) {
			std::swap(name[4], name[5]);
		}
		for (size_t i = 1; i <= name.size(); i++) {
			lines.push_back(name.substr(0, i));
		}
	}
	return lines;
}

// Each name typed but for its last letter, or in full with two letters swapped, offers that name
// among its candidates.
bool OffersTypedNames(kaConsoleLocal &con, bool slip) {
	const std::vector<std::string> &names = Names();
	for (size_t n = 0; n < names.size(); n += 600) {
		std::string line = names[n];
		if (slip) {
			std::swap(line[4], line[5]);
		} else {
			line.pop_back();
		}
		con.SetInputLine(line.c_str(), static_cast<int>(line.size()));
		bool offered = false;
		for (int i = 0; i < con.GetCompletionCandidateCount(); i++) {
			offered = offered || kaStr::Icmp(con.GetCompletionCandidate(i), names[n].c_str()) == 0;
		}
		if (!offered) {
			return false;
		}
	}
	return true;
}

void RunRefresh(benchmark::State &state, bool slip) {
	RegisterNames();
	auto con = std::make_unique<kaConsoleLocal>();
	if (!BenchRequire(state, OffersTypedNames(*con, slip), "a typed name was not offered")) {
		return;
	}
	con = std::make_unique<kaConsoleLocal>();
	const std::vector<std::string> lines = Keystrokes(slip);
	size_t next = 0;
	int64_t candidates = 0;
	for (auto _ : state) {
		const std::string &line = lines[next];
		next = (next + 1) % lines.size();
		con->SetInputLine(line.c_str(), static_cast<int>(line.size()));
		candidates += con->GetCompletionCandidateCount();
	}
	state.counters["candidates"] =
		benchmark::Counter(static_cast<double>(candidates), benchmark::Counter::kAvgIterations);
	// Seconds per refresh over the 1 ms budget.
	state.counters["budget"] = benchmark::Counter(0.001, benchmark::Counter::kIsIterationInvariantRate |
	                                                         benchmark::Counter::kInvert);
}

void BM_CompletionRefreshPerKeystroke(benchmark::State &state) {
	RunRefresh(state, false);
}
BENCHMARK(BM_CompletionRefreshPerKeystroke);

void BM_CompletionRefreshPerKeystrokeMisspelled(benchmark::State &state) {
	RunRefresh(state, true);
}
BENCHMARK(BM_CompletionRefreshPerKeystrokeMisspelled);

void BM_SortAllNamesBaseline(benchmark::State &state) {
	RegisterNames();
	std::vector<std::string> shuffled = Names();
	std::mt19937 rng(1);
	std::shuffle(shuffled.begin(), shuffled.end(), rng);
	{
		// Sorted, without case, and still every name.
		std::vector<std::string> names = shuffled;
		std::sort(names.begin(), names.end(),
		          [](const std::string &a, const std::string &b) { return kaStr::Icmp(a.c_str(), b.c_str()) < 0; });
		std::vector<std::string> a = names, b = Names();
		std::sort(a.begin(), a.end());
		std::sort(b.begin(), b.end());
		bool sorted = a == b;
		for (size_t i = 1; sorted && i < names.size(); i++) {
			sorted = kaStr::Icmp(names[i - 1].c_str(), names[i].c_str()) < 0;
		}
		if (!BenchRequire(state, sorted, "the names are not sorted")) {
			return;
		}
	}
	for (auto _ : state) {
		std::vector<std::string> names = shuffled;
		std::sort(names.begin(), names.end(),
		          [](const std::string &a, const std::string &b) { return kaStr::Icmp(a.c_str(), b.c_str()) < 0; });
		benchmark::DoNotOptimize(names.data());
	}
	state.counters["budget"] = benchmark::Counter(0.001, benchmark::Counter::kIsIterationInvariantRate |
	                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortAllNamesBaseline);

} // namespace
