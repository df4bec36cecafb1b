#pragma once

#include <new>
#include <utility>
#include <vector>

#include "renderer/memory/RenderHeap.h"
#include "renderer/world/RenderWorldLocal.h"

// Gives the world areas and inter-area portals from the renderer's heap, as the loader does: portal
// i joins (positiveSideArea, negativeSideArea) = portals[i]; side 0 leads to the negative side's
// area, side 1 to the positive side's. No windings, no tree; every portal ends open.
inline void SetPortalGraph(kaRenderWorldLocal &world, int numAreas, const std::vector<std::pair<int, int>> &portals) {
	world.FreeWorld();
	world.numPortalAreas = numAreas;
	world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * numAreas));
	for (int i = 0; i < numAreas; i++) {
		new (&world.portalAreas[i]) portalArea_s(); // its light grid is a live object
	}
	world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * numAreas));
	world.SetupAreaRefs();
	world.numInterAreaPortals = static_cast<int>(portals.size());
	world.interAreaPortals =
	    static_cast<interAreaPortal_s *>(R_ClearedStaticAlloc(sizeof(interAreaPortal_s) * (portals.size() + 1)));
	for (size_t i = 0; i < portals.size(); i++) {
		interAreaPortal_s &iap = world.interAreaPortals[i];
		for (int side = 0; side < 2; side++) {
			portal_s *p = static_cast<portal_s *>(R_ClearedStaticAlloc(sizeof(portal_s)));
			p->toArea = side == 0 ? portals[i].second : portals[i].first;
			p->pair = &iap;
			portalArea_s &from = world.portalAreas[side == 0 ? portals[i].first : portals[i].second];
			p->next = from.portals;
			from.portals = p;
			iap.sides[side] = p;
		}
	}
	world.ClearPortalStates();
}
