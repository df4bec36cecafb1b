// The surface-area report's order: qsort over 10,000 material pointers with the report's
// comparison, which reads each material's area and compares names without case on every call,
// beside std::sort over the same records with the (integer area, lower-case name) key computed
// once. Both check that they give the same order.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../BenchCheck.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCommands.h"

namespace {

// Both benchmarks and the order check draw on one fixed material set, built on first use and never
// changed afterwards. Each sort works on its own copy of the pointers, so every run starts from
// the same unsorted input. SameOrder runs before either timed loop, and a failed check returns
// without timing anything.
const int MATERIALS = 10000;

// Owns the records and materials; pointers only borrows. Members are destroyed in reverse order,
// so the materials go before the records their base pointers refer to.
struct materialSet_t {
	std::vector<std::unique_ptr<kaDeclLocal>> records;
	std::vector<std::unique_ptr<kaMaterial>> materials;
	std::vector<const kaMaterial *> pointers;
};

// Mixed-case names, areas over a small range so many tie, a quarter never referenced.
const materialSet_t &Materials() {
	// Built once, from a fixed seed. The draws per material run name, reference, area, so adding
	// or reordering one changes the whole set.
	static materialSet_t set = [] {
		materialSet_t s;
		std::mt19937 random(1234);
		for (int i = 0; i < MATERIALS; i++) {
			auto record = std::make_unique<kaDeclLocal>();
			char name[64];
			snprintf(name, sizeof(name), "%s/Mat_%05u", (i & 1) ? "Textures" : "textures",
			         static_cast<unsigned>(random() % 100000));
			record->name = name;
			if (random() % 4 != 0) {
				record->SetReferencedThisLevel();
			}
			auto material = std::make_unique<kaMaterial>();
			// The raw pointer stays valid after the unique_ptr is moved into the vector below,
			// because the record itself does not move on the heap.
			material->base = record.get();
			R_AddMaterialSurfaceArea(material.get(), static_cast<float>(random() % 2000) + 0.5f);
			s.pointers.push_back(material.get());
			s.records.push_back(std::move(record));
			s.materials.push_back(std::move(material));
		}
		return s;
	}();
	return set;
}

struct sortKey_t {
	int area;
	std::string lowerName;
	const kaMaterial *material;
};

// Keys come out in the order of Materials().pointers, so both sorts start from the same
// arrangement.
std::vector<sortKey_t> Keys() {
	std::vector<sortKey_t> keys;
	for (const kaMaterial *m : Materials().pointers) {
		std::string lower = m->GetName();
		for (char &c : lower) {
			// Folds ASCII letters only: "Textures/Mat_00042" becomes "textures/mat_00042".
			c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
		}
		// The area is truncated, so 7.5 gives key 7, and an unreferenced material gets 0 whatever
		// its area. It therefore ties with a referenced one of area 0.5, and the name decides.
		keys.push_back({m->EverReferenced() ? static_cast<int>(R_MaterialSurfaceArea(m)) : 0, lower, m});
	}
	return keys;
}

bool KeyLess(const sortKey_t *a, const sortKey_t *b) {
	if (a->area != b->area) {
		return a->area < b->area;
	}
	return a->lowerName < b->lowerName;
}

std::vector<const kaMaterial *> QsortOrder() {
	std::vector<const kaMaterial *> order = Materials().pointers;
	qsort(order.data(), order.size(), sizeof(order[0]), R_QsortSurfaceAreas);
	return order;
}

bool SameOrder() {
	const std::vector<sortKey_t> keys = Keys();
	// Sorting pointers swaps addresses instead of strings; keys must not grow while they are held.
	std::vector<const sortKey_t *> order;
	for (const sortKey_t &k : keys) {
		order.push_back(&k);
	}
	std::sort(order.begin(), order.end(), KeyLess);
	const std::vector<const kaMaterial *> ours = QsortOrder();
	for (size_t i = 0; i < ours.size(); i++) {
		// Names that differ only in case tie in both orders; compare their keys.
		if (ours[i] != order[i]->material && kaStr::Icmp(ours[i]->GetName(), order[i]->material->GetName()) != 0) {
			return false;
		}
	}
	return true;
}

void BM_SurfaceAreaSort_Ours(benchmark::State &state) {
	if (!BenchRequire(state, SameOrder(), "qsort and std::sort give the same order")) {
		return;
	}
	const std::vector<const kaMaterial *> &source = Materials().pointers;
	std::vector<const kaMaterial *> order(source.size());
	for (auto _ : state) {
		// Without this copy, every iteration after the first would sort already sorted input. Both
		// benchmarks time it.
		std::copy(source.begin(), source.end(), order.begin());
		qsort(order.data(), order.size(), sizeof(order[0]), R_QsortSurfaceAreas);
		benchmark::DoNotOptimize(order.data());
	}
	state.SetItemsProcessed(state.iterations() * MATERIALS);
}
BENCHMARK(BM_SurfaceAreaSort_Ours);

void BM_SurfaceAreaSort_Other(benchmark::State &state) {
	if (!BenchRequire(state, SameOrder(), "std::sort and qsort give different orders")) {
		return;
	}
	// Built outside the loop, so the cost of computing the keys is not in the measured time.
	const std::vector<sortKey_t> keys = Keys();
	std::vector<const sortKey_t *> source;
	for (const sortKey_t &k : keys) {
		source.push_back(&k);
	}
	std::vector<const sortKey_t *> order(source.size());
	for (auto _ : state) {
		std::copy(source.begin(), source.end(), order.begin());
		std::sort(order.begin(), order.end(), KeyLess);
		benchmark::DoNotOptimize(order.data());
	}
	state.SetItemsProcessed(state.iterations() * MATERIALS);
}
BENCHMARK(BM_SurfaceAreaSort_Other);

} // namespace
