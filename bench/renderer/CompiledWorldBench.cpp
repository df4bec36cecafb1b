// Loading a 200,000-triangle compiled world, from its text and from its pre-tokenised form, beside a
// plain std::from_chars scan of the same text: the least any reader of the text must do.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

[[noreturn]] void Abort(const char *what) {
	std::fprintf(stderr, "CompiledWorldBench: %s\n", what);
	std::abort();
}

constexpr int ROOMS = 16;
constexpr int QUADS = 56; // per side of a room's floor: 16 rooms x 2 surfaces x 56 x 56 x 2 triangles

// Rooms in a row along x, each an area with two floor surfaces of quads, portals between them and
// an axial tree, as the map compiler writes them.
std::string WorldText() {
	std::string out = "PROC \"4\"\n12345\n";
	char line[256];
	for (int a = 0; a < ROOMS; a++) {
		std::snprintf(line, sizeof(line), "model { /* name = */ \"_area%d\" /* numSurfaces = */ 2 0\n", a);
		out += line;
		for (int s = 0; s < 2; s++) {
			std::snprintf(line, sizeof(line), "{ \"textures/bench/m%d\" %d %d\n", s, QUADS * QUADS * 4, QUADS * QUADS * 6);
			out += line;
			const float step = 256.0f / QUADS;
			for (int i = 0; i < QUADS; i++) {
				for (int j = 0; j < QUADS; j++) {
					for (int c = 0; c < 4; c++) {
						const float x = a * 256.0f + (i + (c == 1 || c == 2)) * step;
						const float y = (j + (c >= 2)) * step;
						std::snprintf(line, sizeof(line), "( %g %g %d %g %g 0 0 1 )\n", x, y, s * 8, x / 32.0f,
						              y / 32.0f);
						out += line;
					}
				}
			}
			for (int q = 0; q < QUADS * QUADS; q++) {
				const int b = q * 4;
				std::snprintf(line, sizeof(line), "%d %d %d %d %d %d\n", b, b + 1, b + 2, b, b + 2, b + 3);
				out += line;
			}
			out += "}\n";
		}
		out += "}\n";
	}
	std::snprintf(line, sizeof(line), "interAreaPortals { %d %d\n", ROOMS, ROOMS - 1);
	out += line;
	for (int a = 0; a + 1 < ROOMS; a++) {
		const int x = (a + 1) * 256;
		std::snprintf(line, sizeof(line), "4 %d %d ( %d 64 0 ) ( %d 64 96 ) ( %d 192 96 ) ( %d 192 0 )\n", a + 1, a, x,
		              x, x, x);
		out += line;
	}
	out += "}\n";
	// A chain of cuts along x: node i keeps x > 256 * (i + 1) in front, area i behind.
	std::snprintf(line, sizeof(line), "nodes { %d\n", ROOMS - 1);
	out += line;
	for (int i = 0; i + 1 < ROOMS; i++) {
		const int front = i + 2 < ROOMS ? i + 1 : -ROOMS;
		std::snprintf(line, sizeof(line), "( 1 0 0 %d ) %d %d\n", -256 * (i + 1), front, -1 - i);
		out += line;
	}
	out += "}\n";
	return out;
}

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
		text = WorldText();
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

WorldFixture &Get() {
	static WorldFixture fixture;
	return fixture;
}

void Count(benchmark::State &state, const WorldFixture &f) {
	state.counters["triangles"] = ROOMS * 2 * QUADS * QUADS * 2;
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}

void BM_CompiledWorldText_Ours(benchmark::State &state) {
	WorldFixture &f = Get();
	cvarSystem->SetCVarBool("com_binaryRead", false);
	for (auto _ : state) {
		f.Load();
	}
	Count(state, f);
}
BENCHMARK(BM_CompiledWorldText_Ours)->Unit(benchmark::kMillisecond);

void BM_CompiledWorldBinary_Ours(benchmark::State &state) {
	WorldFixture &f = Get();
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
	for (auto _ : state) {
		double sum = 0.0;
		long numbers = 0;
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
		benchmark::DoNotOptimize(sum);
		benchmark::DoNotOptimize(numbers);
	}
	Count(state, f);
}
BENCHMARK(BM_CompiledWorldText_Other)->Unit(benchmark::kMillisecond);

} // namespace
