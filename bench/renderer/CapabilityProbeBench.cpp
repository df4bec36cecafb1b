// The capability probe over llvmpipe's recorded compatibility list (302 names), and 10,000 extension
// look-ups, beside a std::unordered_set of the case-folded names built and probed the same way.

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchPaths.h"

#include <cctype>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "renderer/caps/RenderBackendCaps.h"
#include "support/RecordedGLQueries.h"

namespace {

// Times the extension probe against a hash-set baseline, once for building and once for look-ups,
// over one list of names. That list feeds both the queries and the recorded GL source, and each is
// made on first use and kept for the whole run. The four benchmarks each check first that both
// sides agree on the number of names, the joined string and the hit total, and stop if they do
// not. The probe's look-ups take no capability object, so a build has to run before them.
const std::vector<std::string> &Names() {
	static const std::vector<std::string> names = [] {
		std::vector<std::string> list;
		std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/renderer/llvmpipe-gl45-compat-extensions.txt");
		for (std::string line; std::getline(in, line);) {
			// An empty name would make the substr(3) in Queries throw.
			if (!line.empty()) {
				list.push_back(line);
			}
		}
		return list;
	}();
	return names;
}

// The look-ups a bring-up makes: names as listed, in other case, without "GL_", and absent ones.
const std::vector<std::string> &Queries() {
	static const std::vector<std::string> queries = [] {
		std::vector<std::string> list;
		const std::vector<std::string> &names = Names();
		for (int i = 0; list.size() < 10000; i++) {
			// With 302 names and four cases the pairing repeats after 604 steps: a name at an even
			// index comes up as listed or without its prefix, one at an odd index in lower case or
			// with the suffix.
			const std::string &name = names[static_cast<size_t>(i) % names.size()];
			switch (i % 4) {
			case 0: list.push_back(name); break;
			case 1: {
				std::string lower = name;
				for (char &c : lower) {
					// tolower is undefined for negative values other than EOF, hence the cast
					// through unsigned char.
					c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
				}
				list.push_back(lower);
				break;
			}
			case 2: list.push_back(name.substr(3)); break;
			// These 2,500 of the 10,000 queries give the look-ups misses to pay for; without them
			// a check that both sides agree could pass on hits alone.
			default: list.push_back(name + "_missing"); break;
			}
		}
		return list;
	}();
	return queries;
}

// Static, so the pointer handed to GLCapabilityProbe_SetQueries stays valid for as long as it is
// attached.
RecordedGLQueries &Llvmpipe() {
	static RecordedGLQueries gl = [] {
		RecordedGLQueries recorded;
		recorded.integers = {{GLCAPS_MAJOR_VERSION, 4},        {GLCAPS_MINOR_VERSION, 5},
		                     {GLCAPS_CONTEXT_PROFILE_MASK, 2}, {GLCAPS_MAX_TEXTURE_SIZE, 16384},
		                     {GLCAPS_MAX_TEXTURE_UNITS, 8},    {GLCAPS_MAX_TEXTURE_COORDS, 8},
		                     {GLCAPS_MAX_TEXTURE_IMAGE_UNITS, 32}, {GLCAPS_MAX_DRAW_BUFFERS, 8},
		                     {GLCAPS_MAX_COLOR_ATTACHMENTS, 8}};
		recorded.SetIndexed(Names());
		return recorded;
	}();
	return gl;
}

std::string Fold(const std::string &s) {
	std::string folded = s;
	for (char &c : folded) {
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return folded;
}

// The baseline's build: the names folded into a set, with the joined string kept as the probe does.
std::unordered_set<std::string> BuildSet(std::string &joined) {
	const RecordedGLQueries &gl = Llvmpipe();
	std::unordered_set<std::string> names;
	joined.clear();
	for (uint32_t i = 0; i < gl.indexed.size(); i++) {
		const char *name = gl.GetIndexedString(GLCAPS_EXTENSIONS, i);
		// A name that differs from an earlier one just in case is dropped, and the joined string
		// keeps the first spelling in list order: "GL_A", "gl_a", "GL_B" gives "GL_A GL_B".
		if (names.insert(Fold(name)).second) {
			joined += joined.empty() ? "" : " ";
			joined += name;
		}
	}
	return names;
}

// The baseline's look-ups: the folded name, and with "GL_" put back when it was left out.
int SetHits(const std::unordered_set<std::string> &names, const std::vector<std::string> &queries) {
	int hits = 0;
	for (const std::string &q : queries) {
		bool found = names.count(Fold(q)) != 0;
		// "ARB_x" misses as "arb_x" and is found as "gl_arb_x", at the price of a second fold and
		// hash. A name that already starts with "GL_" fails after one try.
		if (!found && q.compare(0, 3, "GL_") != 0) {
			found = names.count(Fold("GL_" + q)) != 0;
		}
		hits += found ? 1 : 0;
	}
	return hits;
}

// Reads what the last GLCapabilityProbe_Build left behind, so it also works once the query source
// is detached.
int ProbeHits(const std::vector<std::string> &queries) {
	int hits = 0;
	for (const std::string &q : queries) {
		hits += GLCapabilityProbe_HasExtension(q.c_str()) ? 1 : 0;
	}
	return hits;
}

// The probe's names and joined string, beside the baseline's; and the look-ups of both agree.
bool ProbeMatchesSet() {
	std::string joined;
	const std::unordered_set<std::string> names = BuildSet(joined);
	GLCapabilityProbe_SetQueries(&Llvmpipe());
	renderBackendCaps_s caps;
	GLCapabilityProbe_Build(caps, "4.5 (Compatibility Profile) Mesa 22.3.6", nullptr);
	GLCapabilityProbe_SetQueries(nullptr);
	const int hits = SetHits(names, Queries());
	// Hits must lie strictly between none and all, so that agreement covers found and absent names
	// alike. If the listed names all start with "GL_", three of the four query kinds hit, 7,500 of
	// 10,000.
	return !names.empty() && rg_extensionTokens.Num() == static_cast<int>(names.size()) &&
	       joined == GLCapabilityProbe_ExtensionString() && hits > 0 && hits < static_cast<int>(Queries().size()) &&
	       ProbeHits(Queries()) == hits;
}

void BM_GLCapabilityProbe_Build(benchmark::State &state) {
	if (!BenchRequire(state, ProbeMatchesSet(), "the probe's extensions differ from the set's")) {
		return;
	}
	// Attached after the check, because ProbeMatchesSet leaves the query source null.
	GLCapabilityProbe_SetQueries(&Llvmpipe());
	for (auto _ : state) {
		renderBackendCaps_s caps;
		GLCapabilityProbe_Build(caps, "4.5 (Compatibility Profile) Mesa 22.3.6", nullptr);
		benchmark::DoNotOptimize(caps.mrt);
	}
	GLCapabilityProbe_SetQueries(nullptr);
}
BENCHMARK(BM_GLCapabilityProbe_Build);

void BM_UnorderedSet_Build(benchmark::State &state) {
	if (!BenchRequire(state, ProbeMatchesSet(), "the set's extensions differ from the probe's")) {
		return;
	}
	std::string joined;
	for (auto _ : state) {
		// The set is made and destroyed inside the loop, so freeing its nodes is part of the time;
		// the joined string is declared outside and cleared by each build.
		std::unordered_set<std::string> names = BuildSet(joined);
		benchmark::DoNotOptimize(names.size());
		benchmark::DoNotOptimize(joined.data());
	}
}
BENCHMARK(BM_UnorderedSet_Build);

void BM_GLCapabilityProbe_HasExtension(benchmark::State &state) {
	GLCapabilityProbe_SetQueries(&Llvmpipe());
	renderBackendCaps_s caps;
	GLCapabilityProbe_Build(caps, "4.5 (Compatibility Profile) Mesa 22.3.6", nullptr);
	GLCapabilityProbe_SetQueries(nullptr);
	const std::vector<std::string> &queries = Queries();
	if (!BenchRequire(state, ProbeMatchesSet(), "the probe's look-ups differ from the set's")) {
		return;
	}
	// One iteration runs the whole query list, so a single look-up costs the reported time divided
	// by 10,000.
	for (auto _ : state) {
		benchmark::DoNotOptimize(ProbeHits(queries));
	}
}
BENCHMARK(BM_GLCapabilityProbe_HasExtension);

void BM_UnorderedSet_Find(benchmark::State &state) {
	std::string joined;
	const std::unordered_set<std::string> names = BuildSet(joined);
	const std::vector<std::string> &queries = Queries();
	if (!BenchRequire(state, ProbeMatchesSet(), "the set's look-ups differ from the probe's")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(SetHits(names, queries));
	}
}
BENCHMARK(BM_UnorderedSet_Find);

} // namespace
