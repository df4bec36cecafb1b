// An MD5RProc companion through the map loader, which prefers it to the compiled world. Whatever
// the file holds, the load falls back (there is no compiled world beside it), fails with a reader
// error or ends with a world whose area queries stay inside it; the empty world that follows every
// input frees all of it, the companion's shared lists with it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

WholeFileMemoryFileSystem fs;

void StartOnce() {
	static bool started = false;
	if (started) {
		return;
	}
	FuzzStartConsole();
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	R_InitTriSurfData();
	started = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	StartOnce();
	if (size > 1 << 20) {
		return 0;
	}
	fs.files.clear();
	fs.files["maps/fuzz.MD5RProc"] = std::string(reinterpret_cast<const char *>(data), size);

	static kaRenderWorldLocal world;
	Guarded([&] { world.InitFromMap("maps/fuzz"); });
	Guarded([&] {
		const kaVec3 points[] = {kaVec3(0, 0, 0), kaVec3(128, 256, 40), kaVec3(-1000, 5, 7), kaVec3(1e6f, -1e6f, 3)};
		for (const kaVec3 &p : points) {
			const int area = world.PointInArea(p);
			Check(area >= -1 && area < world.NumAreas());
		}
		int areas[8];
		const int n = world.BoundsInAreas(kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), areas, 8);
		Check(n >= 0 && n <= 8);
		for (int i = 0; i < n; i++) {
			Check(areas[i] >= 0 && areas[i] < world.NumAreas());
		}
		for (int a = 0; a < world.NumAreas(); a++) {
			const int portals = world.NumPortalsInArea(a);
			for (int p = 0; p < portals; p++) {
				const areaPortalDesc_t desc = world.GetPortal(a, p);
				Check(desc.areas[1] >= 0 && desc.areas[1] < world.NumAreas());
			}
		}
	});
	Guarded([&] { world.InitFromMap(""); });
	Check(world.worldModels.Num() == 0);
	Check(world.md5rProcData == nullptr);
	return 0;
}
