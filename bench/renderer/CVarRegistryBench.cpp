// The cvar system over the renderer's registry: registering its declarations and reading each one
// by name, beside a standard hash map built and probed with the same names.

#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "renderer/system/RenderCVars.h"

namespace {

// The registry's three units; the linker would leave out whatever nothing refers to.
[[gnu::used]] const kaCVar *const registryUnits[] = {&r_screenFraction, &r_glslSharePrograms, &vuz_frameCounters};

struct registry_t {
	std::vector<kaCVar *> declarations;
	std::vector<std::string> names;
};

// The renderer's declarations, taken from the static chain before anything registers it. The
// engine declares a few renderer-flagged settings of its own (the image manager's); they stay out.
const registry_t &Registry() {
	static const registry_t registry = [] {
		BenchStartLibrary();
		registry_t r;
		for (kaCVar *cvar = kaCVar::staticVars; cvar != nullptr; cvar = cvar->GetNextStatic()) {
			const std::string name = cvar->GetName();
			if ((cvar->GetFlags() & CVAR_RENDERER) != 0 && name.rfind("image_", 0) != 0 && name != "r_skipGlowOverlay") {
				r.declarations.push_back(cvar);
				r.names.push_back(name);
			}
		}
		cmdSystem->Init();
		return r;
	}();
	return registry;
}

void BM_RegistryRegister(benchmark::State &state) {
	const registry_t &registry = Registry();
	for (auto _ : state) {
		state.PauseTiming();
		cvarSystem->Init();
		kaLib::cvarSystem = cvarSystem;
		state.ResumeTiming();
		for (kaCVar *cvar : registry.declarations) {
			cvarSystem->Register(cvar);
		}
		state.PauseTiming();
		cvarSystem->Shutdown();
		state.ResumeTiming();
	}
	state.counters["cvars"] = static_cast<double>(registry.declarations.size());
}
BENCHMARK(BM_RegistryRegister);

void BM_RegistryRegisterBaselineUnorderedMap(benchmark::State &state) {
	const registry_t &registry = Registry();
	for (auto _ : state) {
		auto *map = new std::unordered_map<std::string, int>;
		for (size_t i = 0; i < registry.names.size(); i++) {
			map->emplace(registry.names[i], static_cast<int>(i));
		}
		benchmark::DoNotOptimize(map);
		state.PauseTiming();
		delete map;
		state.ResumeTiming();
	}
	state.counters["cvars"] = static_cast<double>(registry.names.size());
}
BENCHMARK(BM_RegistryRegisterBaselineUnorderedMap);

void BM_RegistryGetCVarInteger(benchmark::State &state) {
	const registry_t &registry = Registry();
	cvarSystem->Init();
	kaLib::cvarSystem = cvarSystem;
	for (kaCVar *cvar : registry.declarations) {
		cvarSystem->Register(cvar);
	}
	for (auto _ : state) {
		int sum = 0;
		for (const std::string &name : registry.names) {
			sum += cvarSystem->GetCVarInteger(name.c_str());
		}
		benchmark::DoNotOptimize(sum);
	}
	cvarSystem->Shutdown();
	state.counters["cvars"] = static_cast<double>(registry.names.size());
}
BENCHMARK(BM_RegistryGetCVarInteger);

void BM_RegistryGetCVarIntegerBaselineUnorderedMap(benchmark::State &state) {
	const registry_t &registry = Registry();
	std::unordered_map<std::string, int> map;
	for (size_t i = 0; i < registry.names.size(); i++) {
		map.emplace(registry.names[i], static_cast<int>(i));
	}
	for (auto _ : state) {
		int sum = 0;
		for (const std::string &name : registry.names) {
			sum += map.find(name)->second;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.counters["cvars"] = static_cast<double>(registry.names.size());
}
BENCHMARK(BM_RegistryGetCVarIntegerBaselineUnorderedMap);

} // namespace
