// Loading a world from its generated-cache payload beside parsing its compiled text: the demo's
// world, and a generated one of about 200,000 triangles.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchPaths.h"
#include "BenchWorlds.h"

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File_Memory.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/NamedMaterialDecls.h"
#include "BenchServices.h"
#include "GeometryChecks.h"
#include "BenchFixture.h"

namespace {

// Times two ways of filling the same render world, ReadLevelLoadCachePayload against InitFromMap.
// PayloadFixture loads each world from text once and writes its payload from that result, so the
// payload depends on a good text load. Every benchmark first has PayloadReadsAsText load the world
// both ways and compare, then times one loader. Both loaders work on the fixture's single world,
// so each load replaces the one before, and a load that fails ends the program here.
[[noreturn]] void Abort(const char *what) {
	std::fprintf(stderr, "WorldPayloadBench: %s\n", what);
	std::abort();
}

using benchWorlds::QUADS;
using benchWorlds::ROOMS;

// Reads in binary so that the bytes stay as stored. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// The areas count is what a load must produce to be accepted. The payload and time are filled in
// by the fixture; time stays -1 until then.
struct payloadWorld_s {
	const char *map;
	int areas;
	std::string text;
	std::string payload;
	long time = -1;
};

// Members are destroyed in reverse order, so the world goes before the declarations and file
// system declared above it.
struct PayloadFixture {
	SavingFileSystem<WholeFileMemoryFileSystem> fs;
	// Materials by name: the payload keeps no geometry without one, as its reader refuses it.
	NamedMaterialDecls decls;
	kaRenderWorldLocal world;
	payloadWorld_s demo{"maps/demo", 3, {}, {}};
	payloadWorld_s big{"maps/big", ROOMS, {}, {}};

	PayloadFixture() {
		BenchStartConsole();
		// The services are put in place before the first load. The library keeps a file system
		// pointer of its own, so both are set.
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = &decls;
		R_InitTriSurfData();
		cvarSystem->SetCVarBool("com_binaryRead", false);
		demo.text = ReadAll(std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/maps/demo.proc");
		big.text = benchWorlds::BenchRowOfRoomsWorldText();
		for (payloadWorld_s *w : {&demo, &big}) {
			// The text must be in the memory file system before LoadText asks for the map by name:
			// "maps/demo" is stored as "maps/demo.proc".
			fs.files[std::string(w->map) + ".proc"] = w->text;
			LoadText(*w);
			kaFile_Memory out("payload");
			if (!world.WriteLevelLoadCachePayload(out)) {
				Abort("the world could not be written");
			}
			// The bytes are copied out because the memory file ends with this pass of the loop.
			// The time stamp is taken while this world is still the loaded one.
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

	// Empties the world first, as LoadText does, so both timings include that step. The reader is
	// given the map name and the time stamp recorded when the payload was written.
	void LoadPayload(const payloadWorld_s &w) {
		world.InitFromMap("");
		kaFile_Memory file("payload", w.payload.data(), static_cast<int>(w.payload.size()));
		if (!world.ReadLevelLoadCachePayload(file, w.map, w.time) || world.NumAreas() != w.areas) {
			Abort("the payload did not load");
		}
	}
};

using benchChecks::Shape;
using benchChecks::worldShape_t;

PayloadFixture &Get() {
	return BenchTakeFixture<PayloadFixture, BenchSavedRendererServices>();
}

// The world read from its payload is the world parsed from its text.
bool PayloadReadsAsText(PayloadFixture &f, const payloadWorld_s &w) {
	f.LoadText(w);
	// The shape is kept by value, since the payload load below replaces the world it was taken
	// from.
	const worldShape_t text = Shape(f.world);
	f.LoadPayload(w);
	const worldShape_t payload = Shape(f.world);
	// Two empty worlds would also compare equal, so the text load must have produced some
	// triangles.
	return text.indexes > 0 && payload == text;
}

void BM_WorldPayloadDemo_Ours(benchmark::State &state) {
	PayloadFixture &f = Get();
	if (!BenchRequire(state, PayloadReadsAsText(f, f.demo), "the payload and the text load other worlds")) {
		return;
	}
	for (auto _ : state) {
		f.LoadPayload(f.demo);
	}
	state.counters["payloadBytes"] = static_cast<double>(f.demo.payload.size());
}
BENCHMARK(BM_WorldPayloadDemo_Ours)->Unit(benchmark::kMicrosecond);

// Baseline: the same world parsed from its compiled text.
void BM_WorldPayloadDemo_Other(benchmark::State &state) {
	// The check is repeated in each benchmark, outside the timed loop, so one picked by a filter
	// is still verified.
	PayloadFixture &f = Get();
	if (!BenchRequire(state, PayloadReadsAsText(f, f.demo), "the payload and the text load other worlds")) {
		return;
	}
	for (auto _ : state) {
		f.LoadText(f.demo);
	}
	state.counters["textBytes"] = static_cast<double>(f.demo.text.size());
}
BENCHMARK(BM_WorldPayloadDemo_Other)->Unit(benchmark::kMicrosecond);

void BM_WorldPayloadBig_Ours(benchmark::State &state) {
	PayloadFixture &f = Get();
	if (!BenchRequire(state, PayloadReadsAsText(f, f.big), "the payload and the text load other worlds")) {
		return;
	}
	for (auto _ : state) {
		f.LoadPayload(f.big);
	}
	// Worked out from the generator's constants, not counted from the loaded world.
	state.counters["triangles"] = ROOMS * 2 * QUADS * QUADS * 2;
	state.counters["payloadBytes"] = static_cast<double>(f.big.payload.size());
}
BENCHMARK(BM_WorldPayloadBig_Ours)->Unit(benchmark::kMillisecond);

void BM_WorldPayloadBig_Other(benchmark::State &state) {
	PayloadFixture &f = Get();
	if (!BenchRequire(state, PayloadReadsAsText(f, f.big), "the payload and the text load other worlds")) {
		return;
	}
	for (auto _ : state) {
		f.LoadText(f.big);
	}
	state.counters["triangles"] = ROOMS * 2 * QUADS * QUADS * 2;
	state.counters["textBytes"] = static_cast<double>(f.big.text.size());
}
BENCHMARK(BM_WorldPayloadBig_Other)->Unit(benchmark::kMillisecond);

} // namespace
