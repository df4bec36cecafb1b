// The cvar system over the renderer's registry: registering its declarations and reading each one
// by name, beside a standard hash map built and probed with the same names.

#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"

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

// Each declaration is found again under its own name.
bool AllRegistered(const registry_t &registry) {
	for (size_t i = 0; i < registry.names.size(); i++) {
		const kaCVar *found = cvarSystem->Find(registry.names[i].c_str());
		if (found == nullptr || registry.names[i] != found->GetName()) {
			return false;
		}
	}
	return !registry.names.empty();
}

// Every name maps to its own position.
bool MapHoldsAll(const std::unordered_map<std::string, int> &map, const registry_t &registry) {
	for (size_t i = 0; i < registry.names.size(); i++) {
		const auto it = map.find(registry.names[i]);
		if (it == map.end() || it->second != static_cast<int>(i)) {
			return false;
		}
	}
	return map.size() == registry.names.size() && !registry.names.empty();
}

void BM_RegistryRegister(benchmark::State &state) {
	const registry_t &registry = Registry();
	cvarSystem->Init();
	kaLib::cvarSystem = cvarSystem;
	for (kaCVar *cvar : registry.declarations) {
		cvarSystem->Register(cvar);
	}
	const bool registered = AllRegistered(registry);
	cvarSystem->Shutdown();
	if (!BenchRequire(state, registered, "a registered declaration is not found by name")) {
		return;
	}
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
	{
		std::unordered_map<std::string, int> map;
		for (size_t i = 0; i < registry.names.size(); i++) {
			map.emplace(registry.names[i], static_cast<int>(i));
		}
		if (!BenchRequire(state, MapHoldsAll(map, registry), "the map lost a name")) {
			return;
		}
	}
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
	// The sum by name must be the sum of the found cvars' own values.
	int expected = 0;
	bool found = AllRegistered(registry);
	for (size_t i = 0; found && i < registry.names.size(); i++) {
		expected += cvarSystem->Find(registry.names[i].c_str())->GetInteger();
	}
	const auto sumByName = [&] {
		int sum = 0;
		for (const std::string &name : registry.names) {
			sum += cvarSystem->GetCVarInteger(name.c_str());
		}
		return sum;
	};
	if (BenchRequire(state, found && sumByName() == expected, "the values read by name differ from the cvars'")) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(sumByName());
		}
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
	const auto sumByName = [&] {
		int sum = 0;
		for (const std::string &name : registry.names) {
			sum += map.find(name)->second;
		}
		return sum;
	};
	// The positions 0 .. n-1 add up to n(n-1)/2.
	const int n = static_cast<int>(registry.names.size());
	if (!BenchRequire(state, MapHoldsAll(map, registry) && sumByName() == n * (n - 1) / 2, "the map's sum is wrong")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(sumByName());
	}
	state.counters["cvars"] = static_cast<double>(registry.names.size());
}
BENCHMARK(BM_RegistryGetCVarIntegerBaselineUnorderedMap);

} // namespace
