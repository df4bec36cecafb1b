// Case-insensitive comparison beside glibc's strcasecmp, and formatting into the rotating va
// buffers beside snprintf into a local buffer.

#include <cstdio>
#include <string>
#include <strings.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/strings/Str.h"

namespace {

// Pairs of the shape the engine compares: declaration and file names differing in case and tail.
std::vector<std::pair<std::string, std::string>> MakePairs() {
	std::vector<std::pair<std::string, std::string>> pairs;
	char a[96];
	char b[96];
	for (int i = 0; i < 256; i++) {
		snprintf(a, sizeof(a), "textures/base_wall/Metal_Panel_%03d_d", i);
		snprintf(b, sizeof(b), "Textures/Base_Wall/metal_panel_%03d_%c", (i * 7) % 256, i % 3 == 0 ? 'd' : 's');
		pairs.emplace_back(a, b);
	}
	return pairs;
}

template<int (*Compare)(const char *, const char *)>
void Icmp(benchmark::State &state) {
	const auto pairs = MakePairs();
	for (auto _ : state) {
		int sum = 0;
		for (const auto &p : pairs) {
			sum += Compare(p.first.c_str(), p.second.c_str());
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

int KaIcmp(const char *a, const char *b) {
	return kaStr::Icmp(a, b);
}

int LibcStrcasecmp(const char *a, const char *b) {
	return strcasecmp(a, b);
}

void VaFormat(benchmark::State &state) {
	int i = 0;
	for (auto _ : state) {
		const char *text = va("%s_%d: %.3f", "entity", i, 1.5f * static_cast<float>(i));
		i++;
		benchmark::DoNotOptimize(text);
	}
}

void SnprintfLocal(benchmark::State &state) {
	int i = 0;
	for (auto _ : state) {
		char text[16384];
		snprintf(text, sizeof(text), "%s_%d: %.3f", "entity", i, 1.5f * static_cast<float>(i));
		i++;
		benchmark::DoNotOptimize(text);
		benchmark::ClobberMemory();
	}
}

} // namespace

BENCHMARK(Icmp<KaIcmp>)->Name("kaStr::Icmp");
BENCHMARK(Icmp<LibcStrcasecmp>)->Name("strcasecmp");
BENCHMARK(VaFormat)->Name("va");
BENCHMARK(SnprintfLocal)->Name("snprintf local buffer");
