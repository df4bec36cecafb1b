// Case-insensitive comparison beside glibc's strcasecmp, and formatting into the rotating va
// buffers beside snprintf into a local buffer.

#include <cstdio>
#include <string>
#include <strings.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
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

int Sign(const int v) {
	return (v > 0) - (v < 0);
}

// Case-blind comparison of ASCII names: the sign of the first difference of the lower-cased bytes.
int PlainIcmp(const char *a, const char *b) {
	for (;; a++, b++) {
		const int ca = (*a >= 'A' && *a <= 'Z') ? *a + 32 : static_cast<unsigned char>(*a);
		const int cb = (*b >= 'A' && *b <= 'Z') ? *b + 32 : static_cast<unsigned char>(*b);
		if (ca != cb || ca == 0) {
			return Sign(ca - cb);
		}
	}
}

template<int (*Compare)(const char *, const char *)>
void Icmp(benchmark::State &state) {
	const auto pairs = MakePairs();
	// Every pair, both ways round and against itself in another case, orders as the plain loop does.
	bool ok = true;
	for (const auto &p : pairs) {
		std::string upper = p.first;
		for (char &c : upper) {
			c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
		}
		ok = ok && Sign(Compare(p.first.c_str(), p.second.c_str())) == PlainIcmp(p.first.c_str(), p.second.c_str()) &&
			 Sign(Compare(p.second.c_str(), p.first.c_str())) == PlainIcmp(p.second.c_str(), p.first.c_str()) &&
			 Compare(p.first.c_str(), upper.c_str()) == 0;
	}
	if (!BenchRequire(state, ok, "the comparisons order the names wrongly")) {
		return;
	}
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

// What both formatters must write for value i.
std::string Expected(const int i) {
	char text[64];
	snprintf(text, sizeof(text), "%s_%d: %.3f", "entity", i, 1.5f * static_cast<float>(i));
	return text;
}

void VaFormat(benchmark::State &state) {
	int i = 0;
	if (!BenchRequire(state, Expected(0) == "entity_0: 0.000" && std::string(va("%s_%d: %.3f", "entity", 7, 1.5f * 7.0f)) == Expected(7) &&
								 std::string(va("%s_%d: %.3f", "entity", -3, 1.5f * -3.0f)) == Expected(-3),
					  "va's text differs from snprintf's")) {
		return;
	}
	for (auto _ : state) {
		const char *text = va("%s_%d: %.3f", "entity", i, 1.5f * static_cast<float>(i));
		i++;
		benchmark::DoNotOptimize(text);
	}
}

void SnprintfLocal(benchmark::State &state) {
	int i = 0;
	if (!BenchRequire(state, Expected(7) == "entity_7: 10.500", "snprintf's text is wrong")) {
		return;
	}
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
