// The image registry's lookup of a loaded file image beside a std::unordered_map keyed by the
// lower-cased normalised name: 100,000 lookups over 4,096 registered names, with the names given as
// callers give them (".tga", backslashes, mixed case).

#include <cctype>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

constexpr int kNames = 4096;
constexpr int kLookups = 100000;

std::vector<std::string> Requests() {
	std::vector<std::string> requests;
	std::mt19937 random(4096);
	for (int i = 0; i < kLookups; i++) {
		const int n = static_cast<int>(random() % kNames);
		std::string name = "Textures\\Base\\wall_" + std::to_string(n) + ".tga";
		if (random() % 2 == 0) {
			name = "textures/base/wall_" + std::to_string(n);
		}
		requests.push_back(name);
	}
	return requests;
}

std::string MapKey(const std::string &requested) {
	kaStr name = requested.c_str();
	name.Replace(".tga", "");
	name.BackSlashesToSlashes();
	R_NormalizeInternalImageName(name);
	std::string key = name.c_str();
	for (char &c : key) {
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return key;
}

void BM_ImageFromFile_Ours(benchmark::State &state) {
	glConfig.isInitialized = true;
	R_SelectImageStorage(&R_RecordingImageStorage());
	kaImageManager registry;
	for (int i = 0; i < kNames; i++) {
		registry.ImageFromFile(("textures/base/wall_" + std::to_string(i)).c_str(), TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	}
	const std::vector<std::string> requests = Requests();
	bool found = true;
	for (auto _ : state) {
		for (const std::string &name : requests) {
			kaImage *image = registry.ImageFromFile(name.c_str(), TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
			found = found && image != nullptr;
			benchmark::DoNotOptimize(image);
		}
	}
	BenchRequire(state, found && registry.NumImages() == kNames, "the lookups created images");
	state.SetItemsProcessed(state.iterations() * kLookups);
	registry.PurgeAllImages();
	registry.Shutdown();
	R_SelectImageStorage(nullptr);
	glConfig.isInitialized = false;
}
BENCHMARK(BM_ImageFromFile_Ours)->Unit(benchmark::kMillisecond);

void BM_ImageFromFile_UnorderedMap(benchmark::State &state) {
	std::vector<kaImage *> owned;
	std::unordered_map<std::string, kaImage *> map;
	for (int i = 0; i < kNames; i++) {
		const std::string name = "textures/base/wall_" + std::to_string(i);
		owned.push_back(new kaImage(name.c_str()));
		map[MapKey(name)] = owned.back();
	}
	const std::vector<std::string> requests = Requests();
	bool found = true;
	for (auto _ : state) {
		for (const std::string &name : requests) {
			const auto it = map.find(MapKey(name));
			found = found && it != map.end();
			benchmark::DoNotOptimize(it);
		}
	}
	BenchRequire(state, found, "a name was missing");
	state.SetItemsProcessed(state.iterations() * kLookups);
	for (kaImage *image : owned) {
		delete image;
	}
}
BENCHMARK(BM_ImageFromFile_UnorderedMap)->Unit(benchmark::kMillisecond);

} // namespace
