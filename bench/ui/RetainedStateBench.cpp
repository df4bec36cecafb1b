// A state write on a page of 4,096 bound widths, 8 of which read the state written: the
// incremental path evaluates those 8, beside the same writes with a full evaluation forced (every
// binding, as after a transient presentation write), the honest baseline. Both are checked to
// leave the same bound properties before anything is timed. One iteration is one Set call.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/State.h"

namespace {

constexpr int BINDINGS = 4096;
constexpr int READERS = 8;

std::string Page() {
	std::string children;
	std::string bindings;
	for (int i = 0; i < BINDINGS; i++) {
		const std::string id = "n" + std::to_string(i);
		children += std::string(i != 0 ? "," : "") + "{\"id\":\"" + id +
		            "\",\"type\":\"group\",\"properties\":{\"width\":{\"type\":\"length\",\"value\":1,\"unit\":\"dp\"}}}";
		const char *state = i % (BINDINGS / READERS) == 0 ? "a" : "b";
		bindings += std::string(i != 0 ? "," : "") + "{\"id\":\"w" + std::to_string(i) + "\",\"node\":\"" + id +
		            "\",\"property\":\"width\",\"value\":{\"op\":\"+\",\"args\":[{\"op\":\"*\",\"args\":[{\"state\":\"" +
		            state + "\"},2]}," + std::to_string(i) + "]}}";
	}
	return "{\"format\":\"retained-ui\",\"version\":1,\"id\":\"bench.state\",\"state\":{\"a\":{\"type\":\"number\","
	       "\"initial\":1},\"b\":{\"type\":\"number\",\"initial\":1}},\"root\":{\"id\":\"page\",\"type\":\"group\","
	       "\"children\":[" +
	       children + "]},\"bindings\":[" + bindings + "]}";
}

const velmor::ui::Document &Loaded() {
	static const std::unique_ptr<velmor::ui::Document> document = [] {
		auto loaded = std::make_unique<velmor::ui::Document>();
		std::vector<velmor::ui::Diagnostic> diagnostics;
		loaded->Load(Page(), diagnostics);
		return loaded;
	}();
	return *document;
}

bool Write(velmor::ui::State &state, double a, bool full) {
	state.pendingFullEvaluation = full;
	std::string error;
	return state.Set({{"a", a}}, error, false);
}

bool Prepared(benchmark::State &bench, velmor::ui::State &state) {
	std::string error;
	if (!BenchRequire(bench, Loaded().Model().bindings.size() == size_t(BINDINGS), "the page loads its bindings") ||
	    !BenchRequire(bench, state.Reset(Loaded().SharedModel(), error), "the page's state resets")) {
		return false;
	}
	velmor::ui::State full = state;
	velmor::ui::State incremental = state;
	const bool wrote = Write(incremental, 7.0, false) && Write(full, 7.0, true);
	return BenchRequire(bench, wrote && incremental.properties.Read() == full.properties.Read() &&
	                               incremental.properties.Read().at({"n0", "width"}).components[0] == 14.0,
	                    "both paths leave the same widths");
}

// Writes that alternate between two values, each a change, on the path asked for.
void Writes(benchmark::State &bench, bool full) {
	velmor::ui::State state;
	if (!Prepared(bench, state)) {
		return;
	}
	double a = 2.0;
	for (auto _ : bench) {
		a = a == 2.0 ? 3.0 : 2.0;
		benchmark::DoNotOptimize(Write(state, a, full));
	}
}

void BM_RetainedStateSet_Incremental(benchmark::State &bench) {
	Writes(bench, false);
}
BENCHMARK(BM_RetainedStateSet_Incremental)->Iterations(100000);

void BM_RetainedStateSet_FullEvaluation(benchmark::State &bench) {
	Writes(bench, true);
}
BENCHMARK(BM_RetainedStateSet_FullEvaluation);

} // namespace
