// A generated-cache entry of the render world for "maps/fuzz.proc", read over a loaded world. A
// payload is taken whole, giving a world whose area queries stay inside it, or refused with the
// loaded world exactly as it was.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File_Memory.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/NamedMaterialDecls.h"

namespace {

// The time the seeds were written with: a payload must carry the compiled world's time.
const long FUZZ_WORLD_TIME = 1000;

const char *const LOADED_WORLD = R"(PROC "4"
1
model { "_area0" 1 { "m" 3 3 ( 0 0 0 0 0 0 0 1 ) ( 8 0 0 0 0 0 0 1 ) ( 0 8 0 0 0 0 0 1 ) 0 1 2 } }
model { "_area1" 0 }
interAreaPortals { 2 1 4 0 1 ( 0 0 0 ) ( 0 64 0 ) ( 0 64 64 ) ( 0 0 64 ) }
nodes { 1 ( 1 0 0 0 ) -1 -2 }
)";

WholeFileMemoryFileSystem fs;
NamedMaterialDecls decls;

void StartOnce() {
	static bool started = false;
	if (started) {
		return;
	}
	FuzzStartConsole();
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	R_InitTriSurfData();
	// Every surface's material is found under its name, as the seeds' writer found it.
	declManager = &decls;
	// No image manager runs: a fade keeps no image, and none outlives the run.
	globalImages = nullptr;
	tr.defaultMaterial = &decls.Material("_default");
	started = true;
}

void CheckQueries(kaRenderWorldLocal &world) {
	const kaVec3 points[] = {kaVec3(0, 0, 0), kaVec3(128, 256, 40), kaVec3(-1000, 5, 7), kaVec3(1e6f, -1e6f, 3)};
	for (const kaVec3 &p : points) {
		const int area = world.PointInArea(p);
		Check(area >= -1 && area < world.NumAreas());
	}
	int areas[8];
	const int n = world.BoundsInAreas(kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), areas, 8);
	Check(n >= 0 && n <= 8);
	for (int a = 0; a < world.NumAreas(); a++) {
		const int portals = world.NumPortalsInArea(a);
		for (int p = 0; p < portals; p++) {
			const areaPortalDesc_t desc = world.GetPortal(a, p);
			Check(desc.areas[1] >= 0 && desc.areas[1] < world.NumAreas());
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	StartOnce();
	if (size > 1 << 22) {
		return 0;
	}
	static kaRenderWorldLocal world;
	fs.files.clear();
	fs.files["maps/loaded.proc"] = LOADED_WORLD;
	Guarded([&] { world.InitFromMap("maps/loaded"); });
	Check(world.NumAreas() == 2 && world.worldModels.Num() == 2);

	kaFile_Memory file("maps/fuzz.proc", reinterpret_cast<const char *>(data), static_cast<int>(size));
	bool read = false;
	Guarded([&] { read = world.ReadLevelLoadCachePayload(file, "maps/fuzz", FUZZ_WORLD_TIME); });
	if (read) {
		Check(world.worldName.Icmp("maps/fuzz") == 0 && world.worldTimeStamp == FUZZ_WORLD_TIME);
		Guarded([&] { CheckQueries(world); });
	} else {
		// Untouched: the same name, models and areas as before.
		Check(world.worldName == "maps/loaded" && world.NumAreas() == 2 && world.worldModels.Num() == 2 &&
		      world.numInterAreaPortals == 1);
	}
	Guarded([&] { world.InitFromMap(""); });
	Check(world.worldModels.Num() == 0);
	// Names the entries brought in are forgotten, so a long run does not grow.
	decls.Clear();
	tr.defaultMaterial = &decls.Material("_default");
	return 0;
}
