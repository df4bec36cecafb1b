// The image registry's lookup of a loaded file image beside a std::unordered_map keyed by the
// lower-cased normalised name: 100,000 lookups over 1,000, 4,096 and 10,000 registered names, with
// the names given as callers give them (".tga", backslashes, mixed case). The time per lookup must
// not grow with the images.

#include <cctype>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "QuietCommon.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

constexpr int kLookups = 100000;

std::vector<std::string> Requests(int names) {
	std::vector<std::string> requests;
	std::mt19937 random(4096);
	for (int i = 0; i < kLookups; i++) {
		const int n = static_cast<int>(random() % static_cast<unsigned>(names));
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
	const int names = static_cast<int>(state.range(0));
	// Each new image loads at once: from an empty file system of its own, whatever file system an
	// earlier benchmark left in place (an engine one never started aborts on the first read).
	BenchSavedServices saved;
	MemoryFileSystem files;
	QuietCommon quiet;
	fileSystem = &files;
	kaLib::fileSystem = &files;
	common = &quiet;
	kaLib::common = &quiet;
	glConfig.isInitialized = true;
	R_SelectImageStorage(&R_RecordingImageStorage());
	kaImageManager registry;
	std::vector<kaImage *> made;
	for (int i = 0; i < names; i++) {
		made.push_back(registry.ImageFromFile(("textures/base/wall_" + std::to_string(i)).c_str(), TF_DEFAULT,
		                                      TR_REPEAT, TD_DEFAULT));
	}
	const std::vector<std::string> requests = Requests(names);
	// Every spelling finds the image made for its number, and none is made anew.
	bool found = true;
	for (const std::string &name : requests) {
		const size_t digits = name.find_first_of("0123456789");
		const int number = std::stoi(name.substr(digits));
		found = found && registry.ImageFromFile(name.c_str(), TF_DEFAULT, TR_REPEAT, TD_DEFAULT) ==
		                     made[static_cast<size_t>(number)];
	}
	if (BenchRequire(state, found && registry.NumImages() == names, "a lookup found another image or made one")) {
		for (auto _ : state) {
			for (const std::string &name : requests) {
				kaImage *image = registry.ImageFromFile(name.c_str(), TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
				benchmark::DoNotOptimize(image);
			}
		}
		state.SetItemsProcessed(state.iterations() * kLookups);
	}
	registry.PurgeAllImages();
	registry.Shutdown();
	R_SelectImageStorage(nullptr);
	glConfig.isInitialized = false;
}
BENCHMARK(BM_ImageFromFile_Ours)->Arg(1000)->Arg(4096)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ImageFromFile_UnorderedMap(benchmark::State &state) {
	const int names = static_cast<int>(state.range(0));
	std::vector<kaImage *> owned;
	std::unordered_map<std::string, kaImage *> map;
	for (int i = 0; i < names; i++) {
		const std::string name = "textures/base/wall_" + std::to_string(i);
		owned.push_back(new kaImage(name.c_str()));
		map[MapKey(name)] = owned.back();
	}
	const std::vector<std::string> requests = Requests(names);
	bool found = true;
	for (const std::string &name : requests) {
		const size_t digits = name.find_first_of("0123456789");
		const auto it = map.find(MapKey(name));
		found = found && it != map.end() && it->second == owned[static_cast<size_t>(std::stoi(name.substr(digits)))];
	}
	if (BenchRequire(state, found, "a name was missing or found another image")) {
		for (auto _ : state) {
			for (const std::string &name : requests) {
				const auto it = map.find(MapKey(name));
				benchmark::DoNotOptimize(it);
			}
		}
		state.SetItemsProcessed(state.iterations() * kLookups);
	}
	for (kaImage *image : owned) {
		delete image;
	}
}
BENCHMARK(BM_ImageFromFile_UnorderedMap)->Arg(1000)->Arg(4096)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
