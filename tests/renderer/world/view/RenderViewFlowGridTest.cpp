// The portal flow of a view over grids of rooms, where doorways branch and some are closed: every
// area the flow visits is reachable from the eye through open doorways, and every area a sampled
// ray of the view reaches through open doorways is visited.

#include <algorithm>
#include <cmath>
#include <new>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Winding.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/world/RenderViewFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace renderViewTest;

const float gridCell = 256.0f;
const float gridHeight = 128.0f;
// Each doorway is centred in its wall: 128 units wide, floor to ceiling.
const float doorLow = 64.0f;
const float doorHigh = 192.0f;

struct gridWall {
	bool alongX; // the wall is a plane x = constant between (c, r) and (c + 1, r)
	int from, to; // areas
	int portal;   // index among the inter-area portals
};

int GridArea(int cols, int c, int r) {
	return r * cols + c;
}

// The tree: cells split in halves, columns first; a leaf is -1 - area.
int GridNode(std::vector<areaNode_t> &nodes, int cols, int c0, int c1, int r0, int r1) {
	if (c0 == c1 && r0 == r1) {
		return -1 - GridArea(cols, c0, r0);
	}
	const int index = static_cast<int>(nodes.size());
	nodes.push_back(areaNode_t{});
	kaPlane plane;
	int front;
	int back;
	if (c1 > c0) {
		const int mid = (c0 + c1) / 2;
		plane = kaPlane(1, 0, 0, -(mid + 1) * gridCell);
		front = GridNode(nodes, cols, mid + 1, c1, r0, r1);
		back = GridNode(nodes, cols, c0, mid, r0, r1);
	} else {
		const int mid = (r0 + r1) / 2;
		plane = kaPlane(0, 1, 0, -(mid + 1) * gridCell);
		front = GridNode(nodes, cols, c0, c1, mid + 1, r1);
		back = GridNode(nodes, cols, c0, c1, r0, mid);
	}
	nodes[index] = {plane, {front, back}, -2};
	return index;
}

// A cols x rows grid of rooms with a doorway in every inner wall.
std::vector<gridWall> BuildGrid(kaRenderWorldLocal &world, int cols, int rows) {
	world.FreeWorld();
	const int numAreas = cols * rows;
	world.numPortalAreas = numAreas;
	world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * numAreas));
	world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * numAreas));
	for (int i = 0; i < numAreas; i++) {
		world.portalAreas[i].areaNum = i;
	}
	world.SetupAreaRefs();

	std::vector<areaNode_t> nodes;
	GridNode(nodes, cols, 0, cols - 1, 0, rows - 1);
	world.numAreaNodes = static_cast<int>(nodes.size());
	world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * nodes.size()));
	std::copy(nodes.begin(), nodes.end(), world.areaNodes);

	std::vector<gridWall> walls;
	for (int r = 0; r < rows; r++) {
		for (int c = 0; c < cols; c++) {
			if (c + 1 < cols) {
				walls.push_back({true, GridArea(cols, c, r), GridArea(cols, c + 1, r), 0});
			}
			if (r + 1 < rows) {
				walls.push_back({false, GridArea(cols, c, r), GridArea(cols, c, r + 1), 0});
			}
		}
	}
	world.numInterAreaPortals = static_cast<int>(walls.size());
	world.interAreaPortals =
	    static_cast<interAreaPortal_s *>(R_ClearedStaticAlloc(sizeof(interAreaPortal_s) * walls.size()));
	for (size_t n = 0; n < walls.size(); n++) {
		gridWall &wall = walls[n];
		wall.portal = static_cast<int>(n);
		const int c = wall.from % cols;
		const int r = wall.from / cols;
		interAreaPortal_s &iap = world.interAreaPortals[n];
		for (int side = 0; side < 2; side++) {
			portal_s *p = static_cast<portal_s *>(R_ClearedStaticAlloc(sizeof(portal_s)));
			new (p) portal_s();
			p->winding = new kaWinding(4);
			p->winding->SetNumPoints(4);
			if (wall.alongX) {
				const float x = (c + 1) * gridCell;
				const float y = r * gridCell;
				(*p->winding)[0].Set(x, y + doorLow, 0, 0, 0);
				(*p->winding)[1].Set(x, y + doorHigh, 0, 0, 0);
				(*p->winding)[2].Set(x, y + doorHigh, gridHeight, 0, 0);
				(*p->winding)[3].Set(x, y + doorLow, gridHeight, 0, 0);
			} else {
				const float x = c * gridCell;
				const float y = (r + 1) * gridCell;
				(*p->winding)[0].Set(x + doorLow, y, 0, 0, 0);
				(*p->winding)[1].Set(x + doorHigh, y, 0, 0, 0);
				(*p->winding)[2].Set(x + doorHigh, y, gridHeight, 0, 0);
				(*p->winding)[3].Set(x + doorLow, y, gridHeight, 0, 0);
			}
			p->winding->GetPlane(p->plane);
			// A side's plane faces the viewers of the area it leaves: side 0 leaves the lower cell.
			const float toward = wall.alongX ? p->plane.a : p->plane.b;
			if ((toward < 0.0f) != (side == 0)) {
				p->winding->ReverseSelf();
				p->winding->GetPlane(p->plane);
			}
			p->toArea = side == 0 ? wall.to : wall.from;
			p->distanceNear = p->distanceFar = 262144.0f;
			p->pair = &iap;
			portalArea_s &leaving = world.portalAreas[side == 0 ? wall.from : wall.to];
			p->next = leaving.portals;
			leaving.portals = p;
			iap.sides[side] = p;
		}
	}
	return walls;
}

// Areas reachable from start through open doorways.
std::set<int> Reachable(const std::vector<gridWall> &walls, const std::vector<bool> &closed, int start) {
	std::set<int> seen{start};
	std::queue<int> open;
	open.push(start);
	while (!open.empty()) {
		const int a = open.front();
		open.pop();
		for (const gridWall &w : walls) {
			if (closed[w.portal] || (w.from != a && w.to != a)) {
				continue;
			}
			const int other = w.from == a ? w.to : w.from;
			if (seen.insert(other).second) {
				open.push(other);
			}
		}
	}
	return seen;
}

// The areas one ray passes through before a wall, a closed doorway, the floor or the ceiling stops
// it; a crossing within a unit of a doorway's edge stops it too, so only clear passages count.
std::set<int> RayAreas(const kaVec3 &eye, const kaVec3 &dir, int cols, int rows, const std::vector<gridWall> &walls,
                       const std::vector<bool> &closed) {
	auto wallBetween = [&](int a, int b) -> const gridWall * {
		for (const gridWall &w : walls) {
			if ((w.from == a && w.to == b) || (w.from == b && w.to == a)) {
				return &w;
			}
		}
		return nullptr;
	};
	std::set<int> areas;
	int c = static_cast<int>(std::floor(eye.x / gridCell));
	int r = static_cast<int>(std::floor(eye.y / gridCell));
	areas.insert(GridArea(cols, c, r));
	kaVec3 at = eye;
	for (int step = 0; step < cols + rows; step++) {
		// The distance along the ray to the cell's x and y walls.
		const float tx = dir.x > 0 ? ((c + 1) * gridCell - at.x) / dir.x : dir.x < 0 ? (c * gridCell - at.x) / dir.x : 1e30f;
		const float ty = dir.y > 0 ? ((r + 1) * gridCell - at.y) / dir.y : dir.y < 0 ? (r * gridCell - at.y) / dir.y : 1e30f;
		const float t = std::min(tx, ty);
		const kaVec3 hit = at + dir * t;
		if (hit.z < 1.0f || hit.z > gridHeight - 1.0f || std::fabs(tx - ty) < 1e-3f) {
			break;
		}
		const bool crossX = tx < ty;
		const int nc = crossX ? c + (dir.x > 0 ? 1 : -1) : c;
		const int nr = crossX ? r : r + (dir.y > 0 ? 1 : -1);
		if (nc < 0 || nr < 0 || nc >= cols || nr >= rows) {
			break;
		}
		const float along = crossX ? hit.y - r * gridCell : hit.x - c * gridCell;
		if (along < doorLow + 1.0f || along > doorHigh - 1.0f) {
			break;
		}
		const gridWall *w = wallBetween(GridArea(cols, c, r), GridArea(cols, nc, nr));
		if (w == nullptr || closed[w->portal]) {
			break;
		}
		c = nc;
		r = nr;
		at = hit;
		areas.insert(GridArea(cols, c, r));
	}
	return areas;
}

kaMat3 GridFacing(float yawDegrees, float pitchDegrees) {
	const float y = yawDegrees * 0.017453292f;
	const float p = pitchDegrees * 0.017453292f;
	const kaVec3 f(std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), -std::sin(p));
	const kaVec3 l(-std::sin(y), std::cos(y), 0.0f);
	return kaMat3(f, l, f.Cross(l));
}

class RenderViewFlowGridTest : public RenderViewFixture {};

TEST_F(RenderViewFlowGridTest, BranchingGridsWithClosedDoorwaysFlowWithinReachAndToEveryRaySeen) {
	std::mt19937 rng(132);
	std::uniform_real_distribution<float> unit(0.0f, 1.0f);
	const struct {
		int cols, rows;
		float closedFraction;
	} grids[] = {{3, 3, 0.0f}, {4, 4, 0.25f}, {6, 5, 0.3f}, {8, 8, 0.4f}};
	int rayAreas = 0;
	int beyondNeighbours = 0;
	int unreachable = 0;
	for (const auto &g : grids) {
		const std::vector<gridWall> walls = BuildGrid(world, g.cols, g.rows);
		for (int k = 0; k < 12; k++) {
			SCOPED_TRACE(std::to_string(g.cols) + "x" + std::to_string(g.rows) + " view " + std::to_string(k));
			std::vector<bool> closed(walls.size());
			for (size_t i = 0; i < walls.size(); i++) {
				closed[i] = unit(rng) < g.closedFraction;
				world.SetPortalState(static_cast<int>(i) + 1, closed[i] ? 1 : 0);
			}
			// Eyes well inside a room, away from every wall plane.
			const int c = static_cast<int>(unit(rng) * g.cols) % g.cols;
			const int r = static_cast<int>(unit(rng) * g.rows) % g.rows;
			const kaVec3 eye(c * gridCell + 16.0f + unit(rng) * (gridCell - 32.0f),
			                 r * gridCell + 16.0f + unit(rng) * (gridCell - 32.0f), 16.0f + unit(rng) * 96.0f);
			const kaMat3 axis = GridFacing(unit(rng) * 360.0f, (unit(rng) - 0.5f) * 30.0f);
			const float fovX = 60.0f + unit(rng) * 60.0f;
			const float fovY = 60.0f + unit(rng) * 40.0f;
			viewDef_s *view = NewView(eye, axis, fovX, fovY);
			RenderUpToVisibility(view);
			std::set<int> visited;
			for (int i = 0; i < world.numPortalAreas; i++) {
				if (world.portalAreas[i].visitedViewCount == tr.viewCount) {
					visited.insert(i);
				}
			}
			const int start = GridArea(g.cols, c, r);
			const std::set<int> reach = Reachable(walls, closed, start);
			unreachable += world.numPortalAreas - static_cast<int>(reach.size());
			for (int a : visited) {
				EXPECT_EQ(reach.count(a), 1u) << "area " << a << " visited past closed doorways";
			}
			const float tanX = std::tan(fovX * 0.5f * 0.017453292f);
			const float tanY = std::tan(fovY * 0.5f * 0.017453292f);
			std::set<int> seen;
			for (int u = -20; u <= 20; u++) {
				for (int v = -20; v <= 20; v++) {
					kaVec3 dir = axis[0] + axis[1] * (tanX * u / 20.0f * 0.98f) + axis[2] * (tanY * v / 20.0f * 0.98f);
					dir.Normalize();
					const std::set<int> areas = RayAreas(eye, dir, g.cols, g.rows, walls, closed);
					seen.insert(areas.begin(), areas.end());
				}
			}
			for (int a : seen) {
				rayAreas++;
				const int dc = std::abs(a % g.cols - c);
				const int dr = std::abs(a / g.cols - r);
				beyondNeighbours += dc + dr > 1 ? 1 : 0;
				EXPECT_EQ(visited.count(a), 1u) << "area " << a << " is seen along a ray but not visited";
			}
		}
	}
	// The views see far through branches, and closed doorways cut some rooms off.
	EXPECT_GT(rayAreas, 100);
	EXPECT_GT(beyondNeighbours, 30);
	EXPECT_GT(unreachable, 20);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
