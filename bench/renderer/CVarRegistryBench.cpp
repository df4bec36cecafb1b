// The cvar system over the renderer's registry: registering its declarations and reading each one
// by name, beside a standard hash map built and probed with the same names.

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "engine/cvars/CVarSystemLocal.h"
#include "lib/dict/Dict.h"
#include "renderer/system/RenderCVars.h"

namespace {

// The registry's three units; the linker would leave out whatever nothing refers to.
[[gnu::used]] const kaCVar *const registryUnits[] = {&r_screenFraction, &r_glslSharePrograms, &vuz_frameCounters};

struct registry_t {
	std::vector<kaCVar *> declarations;
	std::vector<std::string> names;
	// The declarations' own strings, which they point into.
	std::deque<std::string> text;
};

// Copies of the renderer's declarations, made from the program's cvar system once it has registered
// them (which empties the static chain, whichever benchmark comes first). The engine declares a few
// renderer-flagged settings of its own (the image manager's); they stay out. The copies are made
// without a cvar system in place, so they join none until a benchmark registers them.
const registry_t &Registry() {
	static const registry_t registry = [] {
		BenchStartConsole();
		registry_t r;
		const kaDict *flagged = cvarSystem->MoveCVarsToDict(CVAR_RENDERER);
		std::vector<std::string> names;
		for (int i = 0; i < flagged->GetNumKeyVals(); i++) {
			names.emplace_back(flagged->GetKeyVal(i)->Key().c_str());
		}
		kaCVarSystem *const saved = kaLib::cvarSystem;
		kaLib::cvarSystem = nullptr;
		for (const std::string &name : names) {
			const kaCVar *registered = cvarSystem->Find(name.c_str());
			if (registered == nullptr || name.rfind("image_", 0) == 0 || name == "r_skipGlowOverlay") {
				continue;
			}
			const char *declName = r.text.emplace_back(name).c_str();
			const char *value = r.text.emplace_back(registered->GetString()).c_str();
			const char *description =
			    r.text.emplace_back(registered->GetDescription() != nullptr ? registered->GetDescription() : "").c_str();
			r.declarations.push_back(new kaCVar(declName, value, registered->GetFlags(), description));
			r.names.push_back(name);
		}
		kaLib::cvarSystem = saved;
		return r;
	}();
	return registry;
}

// Each declaration is found again under its own name.
bool AllRegistered(kaCVarSystemLocal &local, const registry_t &registry) {
	for (size_t i = 0; i < registry.names.size(); i++) {
		const kaCVar *found = local.Find(registry.names[i].c_str());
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

// The benchmarks register into a cvar system of their own: the program's keeps every setting the
// other benchmarks read.
void BM_RegistryRegister(benchmark::State &state) {
	const registry_t &registry = Registry();
	{
		kaCVarSystemLocal local;
		for (kaCVar *cvar : registry.declarations) {
			local.Register(cvar);
		}
		const bool registered = AllRegistered(local, registry);
		local.Shutdown();
		if (!BenchRequire(state, registered, "a registered declaration is not found by name")) {
			return;
		}
	}
	for (auto _ : state) {
		state.PauseTiming();
		kaCVarSystemLocal local;
		state.ResumeTiming();
		for (kaCVar *cvar : registry.declarations) {
			local.Register(cvar);
		}
		state.PauseTiming();
		local.Shutdown();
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
	if (!BenchRequire(state, !registry.names.empty(), "no renderer cvar was found")) {
		return;
	}
	kaCVarSystemLocal local;
	for (kaCVar *cvar : registry.declarations) {
		local.Register(cvar);
	}
	// The sum by name must be the sum of the found cvars' own values.
	int expected = 0;
	const bool found = AllRegistered(local, registry);
	for (size_t i = 0; found && i < registry.names.size(); i++) {
		expected += local.Find(registry.names[i].c_str())->GetInteger();
	}
	const auto sumByName = [&] {
		int sum = 0;
		for (const std::string &name : registry.names) {
			sum += local.GetCVarInteger(name.c_str());
		}
		return sum;
	};
	if (BenchRequire(state, found && sumByName() == expected, "the values read by name differ from the cvars'")) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(sumByName());
		}
	}
	local.Shutdown();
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
