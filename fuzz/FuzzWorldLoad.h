#pragma once

// One world file through the map loader, as a map change meets it: the input becomes the file
// `fileName` of the map "maps/fuzz"; whatever it holds, the load fails with a reader error or ends
// with a world whose area queries stay inside it, and the empty world that follows frees all of it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/RenderWorldLocal.h"

// Answers the emptied world, for checks of what the file's own kind leaves behind; null when the
// input was too large to try.
inline kaRenderWorldLocal *FuzzLoadWorldFile(const char *fileName, const uint8_t *data, size_t size) {
	static WholeFileMemoryFileSystem fs;
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		kaLib::fileSystem = &fs;
		fileSystem = &fs;
		R_InitTriSurfData();
		started = true;
	}
	if (size > 1 << 20) {
		return nullptr;
	}
	fs.files.clear();
	fs.files[fileName] = std::string(reinterpret_cast<const char *>(data), size);

	static kaRenderWorldLocal world;
	Guarded([&] { world.InitFromMap("maps/fuzz"); });
	// Each query on its own: an error one raises must not hide what the next would answer.
	const kaVec3 points[] = {kaVec3(0, 0, 0), kaVec3(128, 256, 40), kaVec3(-1000, 5, 7), kaVec3(1e6f, -1e6f, 3)};
	for (const kaVec3 &p : points) {
		Guarded([&] {
			const int area = world.PointInArea(p);
			Check(area >= -1 && area < world.NumAreas());
		});
	}
	Guarded([&] {
		int areas[8];
		const int n = world.BoundsInAreas(kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)), areas, 8);
		Check(n >= 0 && n <= 8);
		for (int i = 0; i < n; i++) {
			Check(areas[i] >= 0 && areas[i] < world.NumAreas());
		}
	});
	for (int a = 0; a < world.NumAreas(); a++) {
		Guarded([&] {
			const int portals = world.NumPortalsInArea(a);
			for (int p = 0; p < portals; p++) {
				const areaPortalDesc_t desc = world.GetPortal(a, p);
				Check(desc.areas[1] >= 0 && desc.areas[1] < world.NumAreas() && desc.areas[1] != a);
			}
		});
	}
	Guarded([&] { world.InitFromMap(""); });
	Check(world.worldModels.Num() == 0);
	return &world;
}
