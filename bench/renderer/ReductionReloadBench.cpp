// A texture quality change over 400 loaded 512 by 512 PNG world textures: the reduction reload is
// worked off 4 ms a frame (image_reloadFrameMsec) with two decode workers (Ours) beside none, where
// every decode runs on the renderer's thread (Other). The game's frames are 16 ms apart: the rest
// of each frame is spent waiting, as drawing would. "frames" is the frames the reload took,
// "longest_frame_ms" the longest reload work in one of them and "total_ms" the whole reload, per
// iteration.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "QuietCommon.h"
#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageWrite.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"
#include "BenchServices.h"
#include "BenchFixture.h"

namespace {

constexpr int IMAGES = 400;
constexpr int SIDE = 512;
constexpr auto FRAME = std::chrono::milliseconds(16);

// Encodes the source PNGs once, in its constructor, into the in-memory file system; the registry
// is filled and emptied again by each iteration.
struct ReductionFixture {
	WholeFileMemoryFileSystem fs;
	QuietCommon quiet;
	kaImageManager registry;

	ReductionFixture() {
		kaLib::common = &quiet;
		common = &quiet;
		// Another benchmark of the program may have initialized the cvars already, so this happens
		// only the first time.
		if (!cvarSystem->IsInitialized()) {
			cvarSystem->Init();
			kaLib::cvarSystem = cvarSystem;
			kaCVar::RegisterStaticVars();
		}
		std::vector<uint8_t> pixels(static_cast<size_t>(SIDE) * SIDE * 4);
		for (int i = 0; i < IMAGES; i++) {
			// Mixing in the index gives each texture its own noise.
			uint32_t state = 2166136261u ^ static_cast<uint32_t>(i);
			for (size_t p = 0; p < pixels.size(); p++) {
				// Smooth gradients with some noise, so that the PNG neither vanishes nor balloons.
				state = state * 1664525u + 1013904223u;
				// Column, plus row times channel number, plus 0 to 7 of noise, wrapped to a byte.
				// For p = 2054 the pixel is 513, so column 1, row 1, channel 2: 1 + 1 * 3 = 4
				// before the noise.
				pixels[p] = static_cast<uint8_t>((p / 4 % SIDE) + (p / 4 / SIDE) * (p % 4 + 1) + (state >> 29));
			}
			std::vector<uint8_t> png;
			const char *reason = nullptr;
			R_EncodePNG(pixels.data(), SIDE, SIDE, 4, false, 1, png, reason);
			fs.files["textures/reduce/t" + std::to_string(i) + ".png"] = std::string(png.begin(), png.end());
		}
	}
};

void RunReductionReload(benchmark::State &state, int workers) {
	ReductionFixture &fixture = BenchTakeFixture<ReductionFixture, BenchSavedRendererServices>();
	// Set on each run and not only in the constructor, because other benchmarks may have pointed
	// these globals elsewhere since.
	fileSystem = &fixture.fs;
	common = &fixture.quiet;
	glConfig.isInitialized = true;
	ImageTools_SetCompressionCaps({false, false, false});
	R_SelectImageStorage(&R_RecordingImageStorage());
	cvarSystem->SetCVarBool("image_writeGeneratedImages", false);
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 0);
	cvarSystem->SetCVarInteger("image_reloadWorkers", workers);
	cvarSystem->SetCVarInteger("image_picmip", 0);
	double frames = 0.0;
	double longest = 0.0;
	double total = 0.0;
	for (auto _ : state) {
		state.PauseTiming();
		// The previous iteration left this at 1; the textures must first load at full size, or
		// there would be no reduction left to change.
		cvarSystem->SetCVarInteger("image_picmip", 0);
		for (int i = 0; i < IMAGES; i++) {
			fixture.registry.ImageFromFile(("textures/reduce/t" + std::to_string(i)).c_str(), TF_DEFAULT, TR_REPEAT,
			                               TD_DIFFUSE);
		}
		// This change is what makes the loaded textures out of date. It comes after all the loads
		// and before timing resumes.
		cvarSystem->SetCVarInteger("image_picmip", 1);
		state.ResumeTiming();

		const auto start = std::chrono::steady_clock::now();
		const int queued = fixture.registry.ReloadReductionChangedImages();
		int calls = 0;
		// With nothing queued the loop is skipped, and the count test below then fails the
		// benchmark.
		bool more = queued > 0;
		while (more) {
			const auto frameStart = std::chrono::steady_clock::now();
			more = fixture.registry.ContinueReductionReloads(4);
			const double msec =
				std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frameStart).count();
			longest = std::max(longest, msec);
			calls++;
			// The wait runs from the frame's start: 5 ms of work leaves 11 ms of sleep, and work
			// beyond 16 ms leaves none.
			std::this_thread::sleep_until(frameStart + FRAME);
		}
		total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		frames += calls;

		state.PauseTiming();
		// The name is that of the last texture, IMAGES - 1, and has to change along with IMAGES.
		// It is looked at before the purge, while the image still exists.
		const kaImage *last = fixture.registry.GetImage("textures/reduce/t399");
		const bool ok = queued == IMAGES && last != nullptr && last->IsLoaded() && last->opts.width == SIDE / 2;
		// Emptying the registry and the storage makes the next iteration load all the textures
		// afresh.
		fixture.registry.PurgeAllImages();
		fixture.registry.Shutdown();
		R_RecordingImageStorage().Clear();
		// Resumed before the check, since the next iteration begins by pausing a timer that must
		// be running.
		state.ResumeTiming();
		if (!BenchRequire(state, ok, "the reduction reload did not halve every texture")) {
			break;
		}
	}
	const double n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
	// Frames and total are averages over the iterations, while the longest frame is the maximum
	// across all of them. The total includes the sleeps.
	state.counters["frames"] = benchmark::Counter(frames / n);
	state.counters["longest_frame_ms"] = benchmark::Counter(longest);
	state.counters["total_ms"] = benchmark::Counter(total / n);
	state.SetItemsProcessed(state.iterations() * IMAGES);
	// Puts the cvars, storage selection and device flag back for whichever benchmark runs next.
	cvarSystem->SetCVarInteger("image_picmip", 0);
	cvarSystem->SetCVarInteger("image_reloadWorkers", 2);
	R_SelectImageStorage(nullptr);
	glConfig.isInitialized = false;
}

void BM_ReductionReload_Ours(benchmark::State &state) {
	RunReductionReload(state, 2);
}
// Real time is measured because the main thread's CPU time would miss both the sleeps and the
// workers' decoding.
BENCHMARK(BM_ReductionReload_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ReductionReload_Other(benchmark::State &state) {
	RunReductionReload(state, 0);
}
BENCHMARK(BM_ReductionReload_Other)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
