// Key lookups in an entity-sized dictionary beside a standard hash map of strings. The baseline
// looks keys up in the case they were stored in, through a transparent hash so no string is built
// per lookup; ours also matches keys without regard to case.

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "lib/dict/Dict.h"

namespace {

// Each name goes into a 32-byte buffer behind "value of ", nine characters long, so a key may have
// at most 22 characters: 9 + 22 + the terminating null = 32. A longer one would have its value cut
// short and fail the checks. No name may start with "missing_key_" either, because the checks take
// that prefix to mean the key was never stored.
const char *const entityKeys[] = {"classname", "name", "origin", "angle", "model", "target", "targetname",
								  "spawnflags", "light_radius", "light_center", "texture", "_color", "noshadows",
								  "nospecular", "falloff", "wait", "speed", "health", "team", "skin", "sound",
								  "snd_spawn", "def_damage", "editor_usage", "gui", "gui2", "trigger_anim",
								  "inv_name", "inv_icon", "cinematic"};

// Every stored key once, then one in four looked-up keys that are absent.
std::vector<std::string> LookupKeys() {
	std::vector<std::string> keys(std::begin(entityKeys), std::end(entityKeys));
	// Ten absent keys after the thirty stored ones make 40 lookups a pass, of which 30 must
	// succeed.
	for (int i = 0; i < 10; i++) {
		keys.push_back("missing_key_" + std::to_string(i));
	}
	return keys;
}

void DictFindKey_Ours(benchmark::State &state) {
	kaDict::Init();
	kaDict dict;
	char value[32];
	for (const char *key : entityKeys) {
		snprintf(value, sizeof(value), "value of %s", key);
		dict.Set(key, value);
	}
	const std::vector<std::string> keys = LookupKeys();
	// Every stored key, in any case, finds its own value; the absent ones find nothing.
	bool ok = true;
	for (const std::string &key : keys) {
		std::string upper = key;
		for (char &c : upper) {
			// Folds ASCII letters only: 'a' (97) becomes 'A' (65), while digits and underscores
			// stay, so "gui2" is looked up as "GUI2".
			c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
		}
		const kaKeyValue *kv = dict.FindKey(upper.c_str());
		// The 12 is the length of the prefix. A shorter key such as "name" is compared whole and
		// differs, so it counts as stored.
		const bool stored = key.compare(0, 12, "missing_key_") != 0;
		// The null test comes first, so Value() is never called on a missing pair. The temporary
		// string behind c_str() lives until the end of the statement.
		ok = ok && (stored ? kv != nullptr && kv->Value() == ("value of " + key).c_str() : kv == nullptr);
	}
	if (!BenchRequire(state, ok, "the lookups found the wrong pairs")) {
		return;
	}
	for (auto _ : state) {
		int found = 0;
		for (const std::string &key : keys) {
			found += dict.FindKey(key.c_str()) != nullptr;
		}
		benchmark::DoNotOptimize(found);
		// Checked once per pass of 40 lookups rather than per key, so the check adds little to the
		// timed work.
		if (!BenchRequire(state, found == static_cast<int>(std::size(entityKeys)), "the lookups found the wrong keys")) {
			break;
		}
	}
	// An item is one lookup, hit or miss alike.
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// The map accepts a string_view in find() only if both its hash and its equality are marked
// transparent; std::equal_to<> already is. Without the mark the lookups below would not compile,
// as a string_view does not turn into a std::string implicitly.
struct TransparentHash {
	using is_transparent = void;
	size_t operator()(const std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

void DictFindKey_StdUnorderedMap(benchmark::State &state) {
	std::unordered_map<std::string, std::string, TransparentHash, std::equal_to<>> map;
	char value[32];
	for (const char *key : entityKeys) {
		snprintf(value, sizeof(value), "value of %s", key);
		map.emplace(key, value);
	}
	const std::vector<std::string> keys = LookupKeys();
	bool ok = true;
	for (const std::string &key : keys) {
		const auto it = map.find(std::string_view(key));
		// The same rule as in the dictionary's check, but with the key in its stored case. The
		// iterator is compared with end() before it is dereferenced.
		ok = ok && (key.compare(0, 12, "missing_key_") != 0 ? it != map.end() && it->second == "value of " + key : it == map.end());
	}
	if (!BenchRequire(state, ok, "the lookups found the wrong pairs")) {
		return;
	}
	for (auto _ : state) {
		int found = 0;
		for (const std::string &key : keys) {
			found += map.find(std::string_view(key)) != map.end();
		}
		benchmark::DoNotOptimize(found);
		if (!BenchRequire(state, found == static_cast<int>(std::size(entityKeys)), "the lookups found the wrong keys")) {
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// A dictionary filled with n numbered keys, at three sizes so the growth shows, beside a standard
// hash map filled with the same keys folded to lower case (the dictionary's keys ignore case).
std::vector<std::string> NumberedKeys(int n, const char *prefix) {
	// The numbers make the strings distinct, e.g. n = 3 with "key_" gives key_0, key_1 and key_2.
	// The callers rely on this when they expect as many pairs as keys.
	std::vector<std::string> keys;
	keys.reserve(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) {
		keys.push_back(prefix + std::to_string(i));
	}
	return keys;
}

void DictSetKeys_Ours(benchmark::State &state) {
	kaDict::Init();
	const std::vector<std::string> keys = NumberedKeys(static_cast<int>(state.range(0)), "key_");
	const std::vector<std::string> values = NumberedKeys(static_cast<int>(state.range(0)), "value ");
	{
		// The checked dictionary has its own scope, so it is gone before timing starts.
		kaDict dict;
		for (size_t i = 0; i < keys.size(); i++) {
			dict.Set(keys[i].c_str(), values[i].c_str());
		}
		bool ok = dict.GetNumKeyVals() == static_cast<int>(keys.size());
		for (size_t i = 0; ok && i < keys.size(); i++) {
			const kaKeyValue *kv = dict.FindKey(keys[i].c_str());
			// Besides the value, this requires that pair i is the i-th one added: access by index
			// and lookup by key must give the very same pair.
			ok = kv != nullptr && kv->Value() == values[i].c_str() && dict.GetKeyVal(static_cast<int>(i)) == kv;
		}
		if (!BenchRequire(state, ok, "the dictionary lost or mixed up pairs")) {
			return;
		}
	}
	for (auto _ : state) {
		// Built and destroyed in every iteration, so the time covers growth from empty and
		// teardown, but not making the key and value strings.
		kaDict dict;
		for (size_t i = 0; i < keys.size(); i++) {
			dict.Set(keys[i].c_str(), values[i].c_str());
		}
		if (!BenchRequire(state, dict.GetNumKeyVals() == static_cast<int>(keys.size()), "the dictionary lost keys")) {
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void DictSetKeys_StdUnorderedMap(benchmark::State &state) {
	const std::vector<std::string> keys = NumberedKeys(static_cast<int>(state.range(0)), "key_");
	const std::vector<std::string> values = NumberedKeys(static_cast<int>(state.range(0)), "value ");
	for (auto _ : state) {
		std::unordered_map<std::string, std::string> map;
		// Declared outside the key loop so its buffer is reused from key to key; the folding is
		// then charged to the map without an allocation each time.
		std::string lower;
		for (size_t i = 0; i < keys.size(); i++) {
			lower = keys[i];
			for (char &c : lower) {
				c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
			}
			map[lower] = values[i];
		}
		if (!BenchRequire(state, map.size() == keys.size(), "the map lost keys")) {
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(DictSetKeys_Ours)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(DictSetKeys_StdUnorderedMap)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(DictFindKey_Ours);
BENCHMARK(DictFindKey_StdUnorderedMap);
