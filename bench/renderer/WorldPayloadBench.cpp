// Loading a world from its generated-cache payload beside parsing its compiled text: the demo's
// world, and a generated one of about 200,000 triangles.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File_Memory.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

[[noreturn]] void Abort(const char *what) {
	std::fprintf(stderr, "WorldPayloadBench: %s\n", what);
	std::abort();
}

constexpr int ROOMS = 16;
constexpr int QUADS = 56; // 16 rooms x 2 surfaces x 56 x 56 quads x 2 triangles = 200,704

std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// Rooms in a row along x, each an area of two floors of quads, portals between them, a chain tree.
std::string BigWorldText() {
	std::string out = "PROC \"4\"\n12345\n";
	char line[256];
	for (int a = 0; a < ROOMS; a++) {
		std::snprintf(line, sizeof(line), "model { \"_area%d\" 2 0\n", a);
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

struct payloadWorld_s {
	const char *map;
	int areas;
	std::string text;
	std::string payload;
	long time = -1;
};

struct PayloadFixture {
	SavingFileSystem<WholeFileMemoryFileSystem> fs;
	kaRenderWorldLocal world;
	payloadWorld_s demo{"maps/demo", 3, {}, {}};
	payloadWorld_s big{"maps/big", ROOMS, {}, {}};

	PayloadFixture() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		// No declaration manager: surfaces take no material on either path.
		declManager = nullptr;
		R_InitTriSurfData();
		cvarSystem->SetCVarBool("com_binaryRead", false);
		demo.text = ReadAll(std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/maps/demo.proc");
		big.text = BigWorldText();
		for (payloadWorld_s *w : {&demo, &big}) {
			fs.files[std::string(w->map) + ".proc"] = w->text;
			LoadText(*w);
			kaFile_Memory out("payload");
			if (!world.WriteLevelLoadCachePayload(out)) {
				Abort("the world could not be written");
			}
			w->payload.assign(out.GetDataPtr(), static_cast<size_t>(out.Length()));
			w->time = static_cast<long>(world.worldTimeStamp);
		}
	}

	void LoadText(const payloadWorld_s &w) {
		// The same unchanged map would be retained, so every load starts from the empty world.
		world.InitFromMap("");
		if (!world.InitFromMap(w.map) || world.NumAreas() != w.areas) {
			Abort("the text world did not load");
		}
	}

	void LoadPayload(const payloadWorld_s &w) {
		world.InitFromMap("");
		kaFile_Memory file("payload", w.payload.data(), static_cast<int>(w.payload.size()));
		if (!world.ReadLevelLoadCachePayload(file, w.map, w.time) || world.NumAreas() != w.areas) {
			Abort("the payload did not load");
		}
	}
};

PayloadFixture &Get() {
	static PayloadFixture fixture;
	return fixture;
}

void BM_WorldPayloadDemo_Ours(benchmark::State &state) {
	PayloadFixture &f = Get();
	for (auto _ : state) {
		f.LoadPayload(f.demo);
	}
	state.counters["payloadBytes"] = static_cast<double>(f.demo.payload.size());
}
BENCHMARK(BM_WorldPayloadDemo_Ours)->Unit(benchmark::kMicrosecond);

// Baseline: the same world parsed from its compiled text.
void BM_WorldPayloadDemo_Other(benchmark::State &state) {
	PayloadFixture &f = Get();
	for (auto _ : state) {
		f.LoadText(f.demo);
	}
	state.counters["textBytes"] = static_cast<double>(f.demo.text.size());
}
BENCHMARK(BM_WorldPayloadDemo_Other)->Unit(benchmark::kMicrosecond);

void BM_WorldPayloadBig_Ours(benchmark::State &state) {
	PayloadFixture &f = Get();
	for (auto _ : state) {
		f.LoadPayload(f.big);
	}
	state.counters["triangles"] = ROOMS * 2 * QUADS * QUADS * 2;
	state.counters["payloadBytes"] = static_cast<double>(f.big.payload.size());
}
BENCHMARK(BM_WorldPayloadBig_Ours)->Unit(benchmark::kMillisecond);

void BM_WorldPayloadBig_Other(benchmark::State &state) {
	PayloadFixture &f = Get();
	for (auto _ : state) {
		f.LoadText(f.big);
	}
	state.counters["triangles"] = ROOMS * 2 * QUADS * QUADS * 2;
	state.counters["textBytes"] = static_cast<double>(f.big.text.size());
}
BENCHMARK(BM_WorldPayloadBig_Other)->Unit(benchmark::kMillisecond);

} // namespace
