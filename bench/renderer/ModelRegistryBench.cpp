// The model registry's lookup beside a standard hash map of the same names, and the welding
// index beside meshoptimizer's vertex remap on one generated mesh of exact duplicates.

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include "BenchCheck.h"
#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "lib/Lib.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/VectorSubset.h"

namespace {

const int REGISTRY_MODELS = 4000;

std::vector<std::string> &RegistryNames() {
	static std::vector<std::string> names = [] {
		std::vector<std::string> out;
		for (int i = 0; i < REGISTRY_MODELS; i++) {
			out.push_back("_area" + std::to_string(i));
		}
		return out;
	}();
	return names;
}

// Every request, mixed case as the game asks for names.
std::vector<std::string> &RegistryRequests() {
	static std::vector<std::string> requests = [] {
		std::mt19937 rng(133);
		std::vector<std::string> out;
		for (int i = 0; i < 20000; i++) {
			std::string name = RegistryNames()[rng() % REGISTRY_MODELS];
			if (rng() % 2 == 0) {
				name[1] = 'A';
			}
			out.push_back(name);
		}
		return out;
	}();
	return requests;
}

// The registered name a request stands for, by its number.
size_t RequestIndex(const std::string &request) {
	return static_cast<size_t>(std::stoi(request.substr(5)));
}

void BM_ModelRegistry_FindModel_Ours(benchmark::State &state) {
	// The common installed lives as long as the program: the program's other benchmarks print
	// through it after this one has ended.
	static QuietCommon quiet;
	kaLib::common = &quiet;
	common = &quiet;
	kaRenderModelManagerLocal manager;
	std::vector<kaRenderModel *> models;
	for (const std::string &name : RegistryNames()) {
		kaRenderModel *model = manager.AllocModel();
		model->InitEmpty(name.c_str());
		manager.AddModel(model);
		models.push_back(model);
	}
	bool ok = true;
	for (int i = 0; i < 100; i++) {
		ok = ok && manager.FindModel(RegistryNames()[static_cast<size_t>(i)].c_str()) == models[static_cast<size_t>(i)];
	}
	// Every request, whatever its case, finds the model registered under its name.
	for (const std::string &name : RegistryRequests()) {
		ok = ok && manager.FindModel(name.c_str()) == models[RequestIndex(name)];
	}
	if (BenchRequire(state, ok, "the registry found another model")) {
		for (auto _ : state) {
			for (const std::string &name : RegistryRequests()) {
				benchmark::DoNotOptimize(manager.FindModel(name.c_str()));
			}
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(RegistryRequests().size()));
	manager.Shutdown();
}
BENCHMARK(BM_ModelRegistry_FindModel_Ours);

void BM_ModelRegistry_FindModel_Other(benchmark::State &state) {
	std::unordered_map<std::string, int> map;
	for (size_t i = 0; i < RegistryNames().size(); i++) {
		map[RegistryNames()[i]] = static_cast<int>(i);
	}
	bool ok = true;
	for (const std::string &name : RegistryRequests()) {
		std::string key = name;
		for (char &c : key) {
			c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
		}
		const auto it = map.find(key);
		ok = ok && it != map.end() && static_cast<size_t>(it->second) == RequestIndex(name);
	}
	if (!BenchRequire(state, ok, "the map found another model")) {
		return;
	}
	for (auto _ : state) {
		for (const std::string &name : RegistryRequests()) {
			// The same case-insensitive key the registry compares with.
			std::string key = name;
			for (char &c : key) {
				c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
			}
			benchmark::DoNotOptimize(map.find(key));
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(RegistryRequests().size()));
}
BENCHMARK(BM_ModelRegistry_FindModel_Other);

// A grid mesh of corner vertexes written once per triangle: every position repeats up to six times.
std::vector<kaVec3> &WeldPositions() {
	static std::vector<kaVec3> positions = [] {
		std::vector<kaVec3> out;
		const int n = 120;
		for (int y = 0; y < n; y++) {
			for (int x = 0; x < n; x++) {
				const kaVec3 corners[4] = {kaVec3(x, y, 0), kaVec3(x + 1, y, 0), kaVec3(x + 1, y + 1, 0),
				                           kaVec3(x, y + 1, 0)};
				for (int k : {0, 1, 2, 0, 2, 3}) {
					out.push_back(corners[k]);
				}
			}
		}
		return out;
	}();
	return positions;
}

int WeldOurs(std::vector<int> &remap) {
	const std::vector<kaVec3> &p = WeldPositions();
	kaVectorSubset<kaVec3, 3> subset(kaVec3(0, 0, 0), kaVec3(121, 121, 1), 32, static_cast<int>(p.size()));
	int unique = 0;
	for (size_t i = 0; i < p.size(); i++) {
		const int found = subset.FindVector(p.data(), static_cast<int>(i), 0.0f);
		remap[i] = found == static_cast<int>(i) ? unique++ : remap[static_cast<size_t>(found)];
	}
	return unique;
}

// Both weld the grid to its 121 x 121 corners and number them alike, in first-seen order.
bool SameWeld() {
	std::vector<int> remap(WeldPositions().size());
	std::vector<unsigned int> theirs(WeldPositions().size());
	const size_t expected = meshopt_generateVertexRemap(theirs.data(), nullptr, WeldPositions().size(),
	                                                    WeldPositions().data(), WeldPositions().size(), sizeof(kaVec3));
	return static_cast<size_t>(WeldOurs(remap)) == expected && expected == 121u * 121u &&
	       std::equal(remap.begin(), remap.end(), theirs.begin(),
	                  [](int a, unsigned int b) { return static_cast<unsigned int>(a) == b; });
}

void BM_ModelWeld_FindVector_Ours(benchmark::State &state) {
	std::vector<int> remap(WeldPositions().size());
	if (BenchRequire(state, SameWeld(), "the welds differ")) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(WeldOurs(remap));
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(WeldPositions().size()));
}
BENCHMARK(BM_ModelWeld_FindVector_Ours);

void BM_ModelWeld_FindVector_Other(benchmark::State &state) {
	std::vector<unsigned int> remap(WeldPositions().size());
	if (!BenchRequire(state, SameWeld(), "the welds differ")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(meshopt_generateVertexRemap(remap.data(), nullptr, WeldPositions().size(),
		                                                     WeldPositions().data(), WeldPositions().size(),
		                                                     sizeof(kaVec3)));
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(WeldPositions().size()));
}
BENCHMARK(BM_ModelWeld_FindVector_Other);

} // namespace
