// A level load of 200 images replaced by DDS files the device takes as they are, with the level
// prefetch reading them ahead on its threads (Ours) beside the same load with image_prefetchLevelImages
// 0, where the loading thread reads each file itself (Other). Every file read costs the same
// simulated latency on both sides, as a disk or an archive would; "wait_ms" is the time the loading
// thread spent on reads per load (its own reads, or waiting for and finishing queued ones).

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "QuietCommon.h"
#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "lib/Lib.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_level.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"
#include "BenchServices.h"
#include "BenchFixture.h"

namespace {

constexpr int IMAGES = 200;
constexpr int SIDE = 256;
constexpr auto LATENCY = std::chrono::microseconds(150);

double g_ownReadMsec = 0.0;

std::string Dxt1Dds(uint8_t seed) {
	std::string h(128, '\0');
	auto put = [&h](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++) {
			h[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
		}
	};
	int levels = 1;
	for (int s = SIDE; s > 1; s >>= 1) {
		levels++;
	}
	std::memcpy(&h[0], "DDS ", 4);
	put(4, 124);
	put(8, 0x1007 | 0x20000u);
	put(12, SIDE);
	put(16, SIDE);
	put(28, static_cast<uint32_t>(levels));
	put(76, 32);
	put(80, 4);
	std::memcpy(&h[84], "DXT1", 4);
	size_t bytes = 0;
	for (int i = 0; i < levels; i++) {
		const int s = SIDE >> i > 0 ? SIDE >> i : 1;
		bytes += static_cast<size_t>((s + 3) / 4) * ((s + 3) / 4) * 8;
	}
	std::string body(bytes, '\0');
	for (size_t i = 0; i < body.size(); i++) {
		body[i] = static_cast<char>(seed + i * 7);
	}
	return h + body;
}

// Whole-file reads by the loader pay the latency on the loading thread.
class SlowFileSystem : public WholeFileMemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		if (buffer == nullptr) {
			return WholeFileMemoryFileSystem::ReadFile(name, buffer, timestamp);
		}
		const auto start = std::chrono::steady_clock::now();
		std::this_thread::sleep_for(LATENCY);
		const int length = WholeFileMemoryFileSystem::ReadFile(name, buffer, timestamp);
		g_ownReadMsec += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		return length;
	}
};

// The prefetch threads' reads pay it on their own threads.
int SlowRead(kaFile *file, void *buffer, int length) {
	std::this_thread::sleep_for(LATENCY);
	return file->Read(buffer, length);
}

struct LevelFixture {
	SlowFileSystem fs;
	QuietCommon quiet;
	kaImageManager registry;

	LevelFixture() {
		kaLib::common = &quiet;
		common = &quiet;
		if (!cvarSystem->IsInitialized()) {
			cvarSystem->Init();
			kaLib::cvarSystem = cvarSystem;
			kaCVar::RegisterStaticVars();
		}
		for (int i = 0; i < IMAGES; i++) {
			fs.files["dds/textures/level/t" + std::to_string(i) + ".dds"] = Dxt1Dds(static_cast<uint8_t>(i));
		}
	}
};

void RunLevelLoad(benchmark::State &state, bool prefetch) {
	LevelFixture &fixture = BenchTakeFixture<LevelFixture, BenchSavedRendererServices>();
	fileSystem = &fixture.fs;
	common = &fixture.quiet;
	glConfig.isInitialized = true;
	glConfig.hasDxtCompression = true;
	ImageTools_SetCompressionCaps({true, false, false});
	R_SelectImageStorage(&R_RecordingImageStorage());
	kaLevelImagePrefetch::readFile = SlowRead;
	cvarSystem->SetCVarBool("image_prefetchLevelImages", prefetch);
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 1);
	cvarSystem->SetCVarBool("com_showLevelLoadTimes", false);
	cvarSystem->SetCVarBool("image_writeGeneratedImages", false);
	g_ownReadMsec = 0.0;
	kaLevelImagePrefetch::waitMsec = 0.0;
	for (auto _ : state) {
		fixture.registry.BeginLevelLoad();
		for (int i = 0; i < IMAGES; i++) {
			fixture.registry.ImageFromFile(("textures/level/t" + std::to_string(i)).c_str(), TF_DEFAULT, TR_REPEAT,
			                               TD_DIFFUSE);
		}
		const int loaded = fixture.registry.LoadLevelImages();
		state.PauseTiming();
		const kaImage *last = fixture.registry.GetImage("textures/level/t199");
		const bool ok = loaded == IMAGES && last != nullptr && last->IsLoaded() && last->opts.format == FMT_DXT1;
		fixture.registry.PurgeAllImages();
		R_RecordingImageStorage().Clear();
		state.ResumeTiming();
		if (!BenchRequire(state, ok, "the level did not load every DDS replacement")) {
			break;
		}
	}
	state.counters["wait_ms"] = benchmark::Counter((g_ownReadMsec + kaLevelImagePrefetch::waitMsec) /
	                                                   static_cast<double>(state.iterations() > 0 ? state.iterations() : 1));
	state.SetItemsProcessed(state.iterations() * IMAGES);
	R_SelectImageStorage(nullptr);
	glConfig.isInitialized = false;
}

void BM_LevelImageLoad_Ours(benchmark::State &state) {
	RunLevelLoad(state, true);
}
BENCHMARK(BM_LevelImageLoad_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LevelImageLoad_Other(benchmark::State &state) {
	RunLevelLoad(state, false);
}
BENCHMARK(BM_LevelImageLoad_Other)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
