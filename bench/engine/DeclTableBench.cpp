// A table declaration's lookup, per call, beside std::lerp of the same two neighbouring values
// (their positions and fraction worked out beforehand): what the lookup adds to the bare blend
// is scaling and wrapping or clamping the index, and the call through the game module's slot.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "engine/decls/DeclManagerLocal.h"
#include "BenchCheck.h"
#include "engine/decls/DeclTable.h"
#include "BenchFixture.h"

namespace {

const int numValues = 64;
const int numIndexes = 4096;

struct TableFixture {
	kaDeclLocal record;
	kaDeclTable table;
	std::vector<float> indexes;
	// Per index: the lower neighbour and the fraction towards the upper one.
	std::vector<int> lower;
	std::vector<float> fracs;

	explicit TableFixture(bool clamp) {
		BenchReleaseFixture();
		BenchStartLibrary();
		table.base = &record;
		std::mt19937 random(7u);
		std::uniform_real_distribution<float> valueOf(-100.0f, 100.0f);
		std::string text = clamp ? "{ clamp {" : "{ {";
		char number[32];
		for (int i = 0; i < numValues; i++) {
			std::snprintf(number, sizeof(number), "%s %.4f", i > 0 ? "," : "", valueOf(random));
			text += number;
		}
		text += " } }";
		if (!table.Parse(text.c_str(), static_cast<int>(text.size()))) {
			std::abort();
		}
		// Wrapping spans every value and the copy of the first; clamping stops at the last.
		const float span = clamp ? static_cast<float>(numValues - 1) : static_cast<float>(numValues);
		std::uniform_real_distribution<float> indexOf(0.0f, 1.0f);
		for (int i = 0; i < numIndexes; i++) {
			const float index = indexOf(random);
			const float scaled = index * span;
			int whole = static_cast<int>(scaled);
			if (whole >= static_cast<int>(span)) {
				whole = static_cast<int>(span) - 1;
			}
			indexes.push_back(index);
			lower.push_back(whole);
			fracs.push_back(scaled - static_cast<float>(whole));
		}
	}
};

TableFixture &Fixture(bool clamp) {
	static TableFixture wrapping(false);
	static TableFixture clamped(true);
	return clamp ? clamped : wrapping;
}

// Each lookup is the blend of its two neighbours that std::lerp gives, to rounding.
bool LookupsAreLerps(const TableFixture &f) {
	for (int i = 0; i < numIndexes; i++) {
		const int at = f.lower[static_cast<size_t>(i)];
		if (at + 1 >= f.table.NumValues()) {
			return false;
		}
		const float expected = std::lerp(f.table.GetValue(at), f.table.GetValue(at + 1), f.fracs[static_cast<size_t>(i)]);
		const float got = f.table.TableLookup(f.indexes[static_cast<size_t>(i)]);
		if (!(std::fabs(got - expected) <= 1e-3f * std::max(1.0f, std::fabs(expected)))) {
			return false;
		}
	}
	return true;
}

void TableLookup(benchmark::State &state, bool clamp) {
	TableFixture &f = Fixture(clamp);
	if (!BenchRequire(state, LookupsAreLerps(f), "the table's lookups are not its blends")) {
		return;
	}
	const kaDeclTable *table = &f.table;
	benchmark::DoNotOptimize(table);
	for (auto _ : state) {
		float sum = 0.0f;
		for (int i = 0; i < numIndexes; i++) {
			sum += table->TableLookup(f.indexes[static_cast<size_t>(i)]);
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * numIndexes);
}

void StdLerp(benchmark::State &state, bool clamp) {
	TableFixture &f = Fixture(clamp);
	if (!BenchRequire(state, LookupsAreLerps(f), "std::lerp's blends are not the table's lookups")) {
		return;
	}
	std::vector<float> values;
	for (int i = 0; i < f.table.NumValues(); i++) {
		values.push_back(f.table.GetValue(i));
	}
	for (auto _ : state) {
		float sum = 0.0f;
		for (int i = 0; i < numIndexes; i++) {
			const int at = f.lower[static_cast<size_t>(i)];
			sum += std::lerp(values[static_cast<size_t>(at)], values[static_cast<size_t>(at) + 1],
			                 f.fracs[static_cast<size_t>(i)]);
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * numIndexes);
}

BENCHMARK_CAPTURE(TableLookup, wrap, false);
BENCHMARK_CAPTURE(StdLerp, wrap, false);
BENCHMARK_CAPTURE(TableLookup, clamp, true);
BENCHMARK_CAPTURE(StdLerp, clamp, true);

} // namespace
