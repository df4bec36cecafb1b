// Loading a 200,000-triangle compiled world, from its text and from its pre-tokenised form, beside a
// plain std::from_chars scan of the same text: the least any reader of the text must do.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchWorlds.h"

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "renderer/world/RenderWorldLocal.h"
#include "BenchServices.h"
#include "GeometryChecks.h"
#include "BenchFixture.h"

namespace {

[[noreturn]] void Abort(const char *what) {
	std::fprintf(stderr, "CompiledWorldBench: %s\n", what);
	std::abort();
}

using benchWorlds::QUADS;
using benchWorlds::ROOMS;

struct WorldFixture {
	SavingFileSystem<WholeFileMemoryFileSystem> fs;
	std::string text;
	kaRenderWorldLocal world;

	WorldFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		// The reader alone: no declaration manager runs, so surfaces take no material.
		declManager = nullptr;
		R_InitTriSurfData();
		text = benchWorlds::BenchRowOfRoomsWorldText();
		fs.files["maps/bench.proc"] = text;
		// Reading with the binary write switch on leaves the pre-tokenised form beside the text.
		cvarSystem->SetCVarInteger("com_binaryWrite", 1);
		Load();
		cvarSystem->SetCVarInteger("com_binaryWrite", 0);
		if (fs.files.count("maps/bench.procc") == 0) {
			Abort("no pre-tokenised form was written");
		}
	}

	void Load() {
		// The same unchanged map would be retained, so every load starts from the empty world.
		world.InitFromMap("");
		if (!world.InitFromMap("maps/bench") || world.NumAreas() != ROOMS) {
			Abort("the generated world did not load");
		}
	}
};

using benchChecks::Shape;
using benchChecks::worldShape_t;

WorldFixture &Get() {
	return BenchTakeFixture<WorldFixture, BenchSavedRendererServices>();
}

void Count(benchmark::State &state, const WorldFixture &f) {
	state.counters["triangles"] = ROOMS * 2 * QUADS * QUADS * 2;
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}

// The text and the pre-tokenised form load the same world, of the triangles the generator made.
bool BothFormsLoadTheWorld(WorldFixture &f) {
	cvarSystem->SetCVarBool("com_binaryRead", false);
	f.Load();
	const worldShape_t text = Shape(f.world);
	cvarSystem->SetCVarBool("com_binaryRead", true);
	f.Load();
	const worldShape_t binary = Shape(f.world);
	cvarSystem->SetCVarBool("com_binaryRead", false);
	return text == binary && text.indexes >= ROOMS * 2 * QUADS * QUADS * 2 * 3;
}

void BM_CompiledWorldText_Ours(benchmark::State &state) {
	WorldFixture &f = Get();
	if (!BenchRequire(state, BothFormsLoadTheWorld(f), "the text and the pre-tokenised form load other worlds")) {
		return;
	}
	cvarSystem->SetCVarBool("com_binaryRead", false);
	for (auto _ : state) {
		f.Load();
	}
	Count(state, f);
}
BENCHMARK(BM_CompiledWorldText_Ours)->Unit(benchmark::kMillisecond);

void BM_CompiledWorldBinary_Ours(benchmark::State &state) {
	WorldFixture &f = Get();
	if (!BenchRequire(state, BothFormsLoadTheWorld(f), "the pre-tokenised form and the text load other worlds")) {
		return;
	}
	cvarSystem->SetCVarBool("com_binaryRead", true);
	for (auto _ : state) {
		f.Load();
	}
	cvarSystem->SetCVarBool("com_binaryRead", false);
	Count(state, f);
}
BENCHMARK(BM_CompiledWorldBinary_Ours)->Unit(benchmark::kMillisecond);

// Baseline: every white-space separated word of the text, numbers converted with std::from_chars
// and everything else skipped; comments are not even recognised.
void BM_CompiledWorldText_Other(benchmark::State &state) {
	WorldFixture &f = Get();
	const char *begin = f.text.data();
	const char *end = begin + f.text.size();
	long numbers = 0;
	const auto scan = [&] {
		double sum = 0.0;
		numbers = 0;
		for (const char *p = begin; p < end;) {
			while (p < end && (*p == ' ' || *p == '\n' || *p == '\t')) {
				p++;
			}
			const char *word = p;
			while (p < end && *p != ' ' && *p != '\n' && *p != '\t') {
				p++;
			}
			float value = 0.0f;
			if (word < p && std::from_chars(word, p, value).ec == std::errc()) {
				sum += value;
				numbers++;
			}
		}
		return sum;
	};
	// The same words counted by the stream library: its numbers are the scan's.
	scan();
	long expected = 0;
	{
		std::istringstream words(f.text);
		for (std::string word; words >> word;) {
			float value = 0.0f;
			expected += std::from_chars(word.data(), word.data() + word.size(), value).ec == std::errc() ? 1 : 0;
		}
	}
	if (!BenchRequire(state, numbers == expected && numbers > ROOMS * QUADS * QUADS, "the scan missed numbers")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(scan());
		benchmark::DoNotOptimize(numbers);
	}
	Count(state, f);
}
BENCHMARK(BM_CompiledWorldText_Other)->Unit(benchmark::kMillisecond);

} // namespace
