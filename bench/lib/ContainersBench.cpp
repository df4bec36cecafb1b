// Building a list one element at a time beside std::vector and the old fixed step (at the end).
// Name lookup through a list plus hash index beside std::unordered_map<std::string, int> over the
// same keys: the way the dictionaries, pools and declaration tables search (the index hash, four
// times the buckets once they average two entries), and the older way of the byte-sum hash over
// 1024 fixed buckets, whose chains only the caller's hash and bucket count decide; and the cvar
// system's own form over the engine's cvar names.

#include <cstdio>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "CVarNames.h"
#include "lib/strings/Str.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "lib/strings/StrPool.h"

namespace {

std::vector<std::string> MakeNames(int count) {
	std::vector<std::string> names;
	char buffer[64];
	for (int i = 0; i < count; i++) {
		snprintf(buffer, sizeof(buffer), "spawnarg_%d_origin", i * 7919 % 100003);
		names.push_back(buffer);
	}
	return names;
}

// Half the lookups hit, half miss.
// What both sides' loops add up: the index of every hit.
int64_t ExpectedFound(const std::vector<std::string> &names) {
	return static_cast<int64_t>(names.size()) * static_cast<int64_t>(names.size() - 1) / 2;
}

std::vector<std::string> MakeQueries(const std::vector<std::string> &names) {
	std::vector<std::string> queries;
	for (size_t i = 0; i < names.size(); i++) {
		queries.push_back(names[i]);
		queries.push_back(names[i] + "_x");
	}
	return queries;
}

// grown: the index grows its buckets as kaDict does; otherwise 1024 buckets under the byte sum.
void HashIndexLookup(benchmark::State &state, bool grown) {
	const std::vector<std::string> names = MakeNames(static_cast<int>(state.range(0)));
	const std::vector<std::string> queries = MakeQueries(names);
	auto hash = [grown](const char *s) { return grown ? kaStrPool::IndexHashCase(s) : kaStrPool::HashCase(s); };
	kaList<kaStr> list;
	kaHashIndex index(1024, static_cast<int>(names.size()));
	for (const std::string &name : names) {
		const int at = list.Append(kaStr(name.c_str()));
		if (grown && index.Crowded(list.Num())) {
			index.Allocate(index.GetHashSize() * 4, list.Num());
			for (int i = 0; i < list.Num(); i++) {
				index.Link(hash(list[i].c_str()), i);
			}
			continue;
		}
		index.Link(hash(name.c_str()), at);
	}
	for (auto _ : state) {
		int64_t found = 0;
		for (const std::string &query : queries) {
			const char *key = query.c_str();
			for (int i = index.FirstInBucket(hash(key)); i != -1; i = index.NextInChain(i)) {
				if (kaStr::Cmp(list[i].c_str(), key) == 0) {
					found += i;
					break;
				}
			}
		}
		benchmark::DoNotOptimize(found);
		if (!BenchRequire(state, found == ExpectedFound(names), "the lookups found the wrong entries")) {
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}

void BM_HashIndexLookup(benchmark::State &state) {
	HashIndexLookup(state, true);
}
BENCHMARK(BM_HashIndexLookup)->Arg(16)->Arg(256)->Arg(4096);

void BM_HashIndexLookupByteSum1024(benchmark::State &state) {
	HashIndexLookup(state, false);
}
BENCHMARK(BM_HashIndexLookupByteSum1024)->Arg(16)->Arg(256)->Arg(4096);

void BM_UnorderedMapLookup(benchmark::State &state) {
	const std::vector<std::string> names = MakeNames(static_cast<int>(state.range(0)));
	const std::vector<std::string> queries = MakeQueries(names);
	std::unordered_map<std::string, int> map;
	for (size_t i = 0; i < names.size(); i++) {
		map.emplace(names[i], static_cast<int>(i));
	}
	for (auto _ : state) {
		int64_t found = 0;
		for (const std::string &query : queries) {
			const auto it = map.find(query);
			if (it != map.end()) {
				found += it->second;
			}
		}
		benchmark::DoNotOptimize(found);
		if (!BenchRequire(state, found == ExpectedFound(names), "the lookups found the wrong entries")) {
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(16)->Arg(256)->Arg(4096);

std::vector<std::string> CVarNames() {
	return std::vector<std::string>(std::begin(engineCVarNames), std::end(engineCVarNames));
}

// The index as the cvar system keeps it: the engine's own cvar names, 1024 fixed buckets under the
// case-folding byte sum, names compared without case.
void BM_HashIndexLookupCVarSystem(benchmark::State &state) {
	const std::vector<std::string> names = CVarNames();
	const std::vector<std::string> queries = MakeQueries(names);
	kaList<kaStr> list;
	kaHashIndex index(1024, 1024);
	for (const std::string &name : names) {
		index.Link(kaStrPool::HashNoCase(name.c_str()), list.Append(kaStr(name.c_str())));
	}
	for (auto _ : state) {
		int64_t found = 0;
		for (const std::string &query : queries) {
			const char *key = query.c_str();
			for (int i = index.FirstInBucket(kaStrPool::HashNoCase(key)); i != -1; i = index.NextInChain(i)) {
				if (kaStr::Icmp(list[i].c_str(), key) == 0) {
					found += i;
					break;
				}
			}
		}
		benchmark::DoNotOptimize(found);
		if (!BenchRequire(state, found == ExpectedFound(names), "the lookups found the wrong entries")) {
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
BENCHMARK(BM_HashIndexLookupCVarSystem);

void BM_UnorderedMapLookupCVarNames(benchmark::State &state) {
	const std::vector<std::string> names = CVarNames();
	const std::vector<std::string> queries = MakeQueries(names);
	std::unordered_map<std::string, int> map;
	for (size_t i = 0; i < names.size(); i++) {
		map.emplace(names[i], static_cast<int>(i));
	}
	for (auto _ : state) {
		int64_t found = 0;
		for (const std::string &query : queries) {
			const auto it = map.find(query);
			if (it != map.end()) {
				found += it->second;
			}
		}
		benchmark::DoNotOptimize(found);
		if (!BenchRequire(state, found == ExpectedFound(names), "the lookups found the wrong entries")) {
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
BENCHMARK(BM_UnorderedMapLookupCVarNames);

// A list built one element at a time, as loaders build them from files: ours beside std::vector
// (no reserve either) and beside the fixed step of 16 a list used to grow by, at 10x the count
// apart so that the time per element shows whether the growth is linear.
int64_t ListSum(const kaList<int> &list) {
	int64_t sum = 0;
	for (int v : list) {
		sum += v;
	}
	return sum;
}

int64_t ExpectedListSum(int n) {
	return static_cast<int64_t>(n) * (n - 1) / 2;
}

void BuildOurs(kaList<int> &list, int n) {
	for (int i = 0; i < n; i++) {
		list.Append(i);
	}
}

void BuildFixedStep(kaList<int> &list, int n) {
	for (int i = 0; i < n; i++) {
		if (list.Num() == list.NumAllocated()) {
			list.Resize(list.NumAllocated() + 16);
		}
		list.Append(i);
	}
}

void ListAppend(benchmark::State &state, void (*build)(kaList<int> &, int)) {
	const int n = static_cast<int>(state.range(0));
	{
		kaList<int> check;
		build(check, n);
		if (!BenchRequire(state, check.Num() == n && ListSum(check) == ExpectedListSum(n), "the list lost elements")) {
			return;
		}
	}
	for (auto _ : state) {
		kaList<int> list;
		build(list, n);
		benchmark::DoNotOptimize(list.Ptr());
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void BM_ListAppend_Ours(benchmark::State &state) {
	ListAppend(state, BuildOurs);
}
BENCHMARK(BM_ListAppend_Ours)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_ListAppend_FixedStep16(benchmark::State &state) {
	ListAppend(state, BuildFixedStep);
}
BENCHMARK(BM_ListAppend_FixedStep16)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ListAppend_StdVector(benchmark::State &state) {
	const int n = static_cast<int>(state.range(0));
	{
		std::vector<int> check;
		for (int i = 0; i < n; i++) {
			check.push_back(i);
		}
		int64_t sum = 0;
		for (int v : check) {
			sum += v;
		}
		if (!BenchRequire(state, static_cast<int>(check.size()) == n && sum == ExpectedListSum(n), "the vector lost elements")) {
			return;
		}
	}
	for (auto _ : state) {
		std::vector<int> list;
		for (int i = 0; i < n; i++) {
			list.push_back(i);
		}
		benchmark::DoNotOptimize(list.data());
	}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ListAppend_StdVector)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace
