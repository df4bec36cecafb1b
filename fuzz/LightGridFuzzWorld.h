#pragma once

// A world of three areas and nothing else, which is all the light grids' readers touch.

#include <new>

#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/world/RenderWorldLocal.h"

class LightGridFuzzWorld : public kaRenderWorldLocal {
public:
	LightGridFuzzWorld() {
		FreeWorld();
		numPortalAreas = 3;
		portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * 3));
		for (int i = 0; i < 3; i++) {
			new (&portalAreas[i]) portalArea_s();
			portalAreas[i].areaNum = i;
			portalAreas[i].areaBounds.Clear();
		}
		SetupAreaRefs();
	}
};

// What every reader leaves behind, parsed or not: point lists that fit the lattice, counters that
// fit the points, and a probe layout that fits an atlas.
inline bool LightGridFuzzGridsSound(const LightGridFuzzWorld &world) {
	for (int i = 0; i < world.numPortalAreas; i++) {
		const LightGrid &g = world.portalAreas[i].areaLightGrid;
		const int n = g.lightGridPoints.Num();
		if (n > LIGHTGRID_MAX_PROBES || g.validPoints > n || g.relocatedPoints > g.validPoints ||
		    g.nearSolidPoints > g.validPoints) {
			return false;
		}
		if (n > 0) {
			int64_t product = 1;
			for (int k = 0; k < 3; k++) {
				if (g.lightGridBounds[k] < 1 || g.lightGridBounds[k] > LIGHTGRID_MAX_PROBES) {
					return false;
				}
				product *= g.lightGridBounds[k];
			}
			if (product != n) {
				return false;
			}
		}
		if (n > 0 && (g.probeSize < 1 || g.probeSize > LIGHTGRID_MAX_PROBE_SIZE || g.probeBorder < 0 ||
		              g.probeBorder >= g.probeSize)) {
			return false;
		}
	}
	return true;
}
