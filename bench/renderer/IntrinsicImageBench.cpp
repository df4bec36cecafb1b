// The intrinsic images at start-up: the registry's Init on the recording store, which generates
// and stores all 32 of them (the CPU part of a start), beside the time NumPy takes to generate the
// same tables (tests/renderer/images/intrinsic_oracle.py, measured once by Python, fastest of five).

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "PythonTiming.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

double NumPyIntrinsicMs() {
	const std::string command = std::string("/usr/bin/python3 '") + VELMOR_FIXTURES_DIR +
	                            "/../renderer/images/intrinsic_oracle.py' time";
	return PythonReportedMilliseconds(command);
}

// A device as the registry sees one, put back to what it was when the benchmark ends, so that the
// program's other benchmarks load their images without one, as they expect.
struct intrinsicDevice_t {
	intrinsicDevice_t() : initialized(glConfig.isInitialized) { glConfig.isInitialized = true; }
	~intrinsicDevice_t() { glConfig.isInitialized = initialized; }
	intrinsicDevice_t(const intrinsicDevice_t &) = delete;
	intrinsicDevice_t &operator=(const intrinsicDevice_t &) = delete;
	bool initialized;
};

void BM_CreateIntrinsicImages_Ours(benchmark::State &state) {
	const intrinsicDevice_t device;
	tr.ambientLightVector = kaVec4(0.5f, 0.115f, 0.8925f, 1.0f);
	R_SelectImageStorage(&R_RecordingImageStorage());
	{
		// Once untimed: the registry starts with its generated images, the fog image loaded.
		kaImageManager registry;
		registry.Init();
		const bool made = registry.fogImage != nullptr && registry.fogImage->IsLoaded() && registry.NumImages() == 31;
		registry.Shutdown();
		R_RecordingImageStorage().Clear();
		if (!BenchRequire(state, made, "the intrinsic images were not generated")) {
			R_SelectImageStorage(nullptr);
			return;
		}
	}
	for (auto _ : state) {
		kaImageManager registry;
		registry.Init();
		const kaImage *fog = registry.fogImage;
		if (!BenchRequire(state, fog != nullptr && fog->IsLoaded() && registry.NumImages() == 31,
		                  "the intrinsic images were not generated")) {
			break;
		}
		benchmark::DoNotOptimize(fog->texnum);
		registry.Shutdown();
		R_RecordingImageStorage().Clear();
	}
	R_SelectImageStorage(nullptr);
	static const double numpy = NumPyIntrinsicMs();
	state.counters["numpy_ms"] = numpy;
}
BENCHMARK(BM_CreateIntrinsicImages_Ours)->Unit(benchmark::kMillisecond);

} // namespace
