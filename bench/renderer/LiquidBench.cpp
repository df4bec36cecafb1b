// 1,000 simulation steps of a 256 x 256 liquid (the wave filter with a drop every 50 ms) beside the
// same steps in NumPy, timed by the Python script itself (liquid.py --bench); both answers are
// checked first to leave the same two height buffers bit for bit.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchPaths.h"
#include "GeometryBenchStart.h"
#include "PythonTiming.h"
#include "QuietCommon.h"
#include "../../fuzz/MemoryFileSystem.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "renderer/models/RenderModelLiquid.h"

namespace {

const int LIQUID_BENCH_STEPS = 1000;
const char *const LIQUID_BENCH_FILE = "verts_x 256\nverts_y 256\nsize_x 4096\nsize_y 4096\nliquid_type 1\n"
                                      "update_rate 60\ndrop_delay 0.05\ndrop_radius 6\nseed 11\n";

struct liquidBench_t {
	QuietCommon quiet;
	MemoryFileSystem files;
	kaRenderModelLiquid model;
	std::string path;
	bool same = false;
	double numpyMs = -1.0;
};

void RunSteps(kaRenderModelLiquid &model) {
	model.Reset();
	for (int i = 0; i < LIQUID_BENCH_STEPS; i++) {
		model.Update();
	}
}

liquidBench_t &LiquidBench() {
	static liquidBench_t *bench = nullptr;
	if (bench != nullptr) {
		return *bench;
	}
	// No declarations: the surface's material plays no part in the steps. The fixture in place goes
	// first, since putting it away gives back the declaration manager it found.
	BenchReleaseFixture();
	declManager = nullptr;
	bench = new liquidBench_t;
	StartGeometryBench(bench->quiet);
	fileSystem = &bench->files;
	kaLib::fileSystem = &bench->files;
	bench->files.files["models/bench.liquid"] = LIQUID_BENCH_FILE;
	bench->model.InitFromFile("models/bench.liquid");

	char dir[] = "/tmp/velmor-liquid-bench-XXXXXX";
	if (mkdtemp(dir) == nullptr || bench->model.IsDefaultModel()) {
		return *bench;
	}
	const std::string file = std::string(dir) + "/bench.liquid";
	const std::string out = std::string(dir) + "/heights.bin";
	if (FILE *f = std::fopen(file.c_str(), "wb")) {
		std::fputs(LIQUID_BENCH_FILE, f);
		std::fclose(f);
	}
	bench->numpyMs = PythonReportedMilliseconds(std::string("/usr/bin/python3 '") + VELMOR_FIXTURES_DIR +
	                                            "/models/liquid.py' --bench '" + file + "' " +
	                                            std::to_string(LIQUID_BENCH_STEPS) + " '" + out + "'");
	RunSteps(bench->model);
	const size_t n = 256 * 256;
	std::string expected(2 * n * sizeof(float), '\0');
	if (FILE *f = std::fopen(out.c_str(), "rb")) {
		bench->same = std::fread(expected.data(), 1, expected.size(), f) == expected.size();
		std::fclose(f);
	}
	bench->same = bench->same &&
	              std::memcmp(expected.data(), bench->model.CurrentHeights(), n * sizeof(float)) == 0 &&
	              std::memcmp(expected.data() + n * sizeof(float), bench->model.PreviousHeights(), n * sizeof(float)) == 0;
	std::remove(file.c_str());
	std::remove(out.c_str());
	rmdir(dir);
	return *bench;
}

void BM_LiquidUpdate_Ours(benchmark::State &state) {
	liquidBench_t &bench = LiquidBench();
	if (!BenchRequire(state, bench.numpyMs >= 0.0, "the NumPy baseline did not run") ||
	    !BenchRequire(state, bench.same, "the heights differ from NumPy's")) {
		return;
	}
	for (auto _ : state) {
		RunSteps(bench.model);
		benchmark::DoNotOptimize(bench.model.CurrentHeights()[257]);
	}
	state.counters["numpy_ms"] = bench.numpyMs;
}
BENCHMARK(BM_LiquidUpdate_Ours)->Unit(benchmark::kMillisecond);

} // namespace
