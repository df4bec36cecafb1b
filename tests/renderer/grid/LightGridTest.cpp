/*
 * Checks how light-grid lattices are laid out over an area, how each probe is kept, moved or given
 * up near solid geometry, and the helpers that index probes and decode directions. The first group
 * of tests uses small worlds of axial boxes, whose area lookup and traces are worked out exactly,
 * so expected positions can be derived by hand. The second group loads the demo map and compares
 * every probe with the output of a separate reference script. In both, SetupGrid does the work,
 * and the tests then read the lattice, its counters and the printed line.
 */
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/Lib.h"
#include "renderer/grid/lightgrid/LightGrid.h"
#include "renderer/images/Image.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A world of axial boxes: areas (closed boxes; the first holding a point answers) and solid boxes
// that traces stop at and that hold no area.
class BoxWorld : public kaRenderWorldLocal {
public:
	// The areas come as zeroed raw memory, so each one is constructed in place before
	// SetupAreaRefs goes over them. FreeWorld runs first, so that the fields set here replace an
	// empty world.
	explicit BoxWorld(int areas = 1) {
		FreeWorld();
		numPortalAreas = areas;
		portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * size_t(areas)));
		for (int i = 0; i < areas; i++) {
			new (&portalAreas[i]) portalArea_s();
		}
		SetupAreaRefs();
	}
	void Area(int area, const kaBounds &box) { areaBoxes.push_back({box, area}); }
	void Solid(const kaBounds &box) { solids.push_back(box); }

	// Solids are asked before areas, so a solid box cuts its volume out of any area it overlaps. A
	// point exactly on a solid's face is not inside it and still belongs to the area around it.
	int PointInArea(const kaVec3 &p) const override {
		for (const kaBounds &s : solids) {
			if (Inside(s, p)) {
				return -1;
			}
		}
		for (const auto &a : areaBoxes) {
			if (a.first.ContainsPoint(p)) {
				return a.second;
			}
		}
		return -1;
	}
	// The first entry into a solid box along the segment; a start inside one hits at once.
	bool FastWorldTrace(modelTrace_s &trace, const kaVec3 &start, const kaVec3 &end) const override {
		trace = {};
		trace.fraction = 1.0f;
		for (const kaBounds &s : solids) {
			// enter and leave bound the part of the segment, in fractions from 0 to 1, that lies
			// between the box's faces on the axes seen so far; each axis narrows it. From x = 0 to
			// x = 20 against a wall from 10 to 500, t0 is 0.5 and t1 is 25, so the hit is at
			// fraction 0.5, x = 10.
			double enter = 0.0, leave = 1.0;
			bool misses = false;
			for (int k = 0; k < 3 && !misses; k++) {
				const double d = double(end[k]) - start[k];
				// A segment that does not move on this axis would divide by zero. It misses unless
				// it runs strictly between the two faces; sliding along a face is a miss.
				if (d == 0.0) {
					misses = start[k] <= s[0][k] || start[k] >= s[1][k];
					continue;
				}
				double t0 = (s[0][k] - start[k]) / d, t1 = (s[1][k] - start[k]) / d;
				// A segment running towards lower coordinates meets the upper face first, so the
				// two fractions are put in order.
				if (t0 > t1) {
					std::swap(t0, t1);
				}
				enter = std::max(enter, t0);
				leave = std::min(leave, t1);
				// Equality is a miss as well: a segment that ends exactly on a face has enter and
				// leave both at 1 and does not hit.
				misses = enter >= leave;
			}
			// Keeps the nearest entry over all boxes, so the order in which solids were added does
			// not matter. A start inside a box leaves enter at 0, which is fraction 0.
			if (!misses && enter < trace.fraction) {
				trace.fraction = float(enter);
				trace.point = start + (end - start) * float(enter);
			}
		}
		return trace.fraction < 1.0f;
	}

	// Strict on each side, to agree with the trace, which does not count touching a face as a hit.
	static bool Inside(const kaBounds &b, const kaVec3 &p) {
		return p.x > b[0].x && p.x < b[1].x && p.y > b[0].y && p.y < b[1].y && p.z > b[0].z && p.z < b[1].z;
	}
	std::vector<std::pair<kaBounds, int>> areaBoxes;
	std::vector<kaBounds> solids;
};

kaBounds Box(float x0, float y0, float z0, float x1, float y1, float z1) {
	return kaBounds(kaVec3(x0, y0, z0), kaVec3(x1, y1, z1));
}

class LightGridTest : public LibTest {};

// The origin is the lowest multiple of the spacing inside the bounds and the count is how many
// fit. From -130 to 130 by 64 these are -128, -64, 0, 64 and 128: origin -128, count 5. Bounds
// that hold no multiple still get one point.
TEST_F(LightGridTest, AnAxisAlignsOnMultiplesOfTheSpacingInsideItsBounds) {
	struct row_t {
		float min, max, step, origin;
		int count;
	} rows[] = {
	    {10, 100, 64, 64, 1},
	    {-130, 130, 64, -128, 5},
	    {10, 50, 64, 0, 1},     // no multiple inside: the one at or below the centre
	    {-50, -10, 64, -64, 1}, // likewise below zero
	    {0, 512, 64, 0, 9},
	    {0, 256, 128, 0, 3},
	};
	for (const row_t &r : rows) {
		// No row expects -1, so an output left unwritten fails.
		float origin = -1;
		int count = -1;
		LightGrid_AlignAxis(r.min, r.max, (r.min + r.max) * 0.5f, r.step, origin, count);
		EXPECT_EQ(origin, r.origin) << r.min << ".." << r.max;
		EXPECT_EQ(count, r.count) << r.min << ".." << r.max;
	}
}

// The spacing grows by 16 an axis at a time, x first, until the atlas fits in 2048 texels a side
// and the lattice in the probe limit; a limit of 0 or below is the largest lattice.
TEST_F(LightGridTest, ALatticeTooLargeGrowsItsSpacingXThenYThenZ) {
	// The first row, traced: 201 points need 3216 texels. Growing x, y, z, x, y, z brings x to 96,
	// where 134 points still need 2144; the seventh step makes x 112, and 115 points need 1840.
	// The second row goes from 75 points through 60, 48, 32 and 24 to 18, which is within 20, and
	// stops with z grown just once.
	struct row_t {
		kaBounds bounds;
		int maxProbes;
		kaVec3 size;
		int counts[3];
	} rows[] = {
	    {Box(0, 0, 0, 12800, 0, 0), 16384, kaVec3(112, 96, 160), {115, 1, 1}}, // 201 x 16 texels across
	    {Box(0, 0, 0, 256, 256, 256), 20, kaVec3(96, 96, 144), {3, 3, 2}},    // 75 points for 20
	    {Box(0, 0, 0, 256, 256, 256), 0, kaVec3(64, 64, 128), {5, 5, 3}},
	    {Box(0, 0, 0, 256, 256, 256), -3, kaVec3(64, 64, 128), {5, 5, 3}},
	    {Box(0, 0, 0, 256, 256, 256), 100000, kaVec3(64, 64, 128), {5, 5, 3}},
	    {Box(0, 0, 0, 4096, 4096, 0), 0, kaVec3(64, 64, 128), {65, 65, 1}},
	};
	for (const row_t &r : rows) {
		SCOPED_TRACE(r.maxProbes);
		LightGrid grid;
		// No world is needed for the layout: spacing and counts follow from the bounds and the
		// limit alone.
		grid.SetupGrid(r.bounds, nullptr, LIGHTGRID_DEFAULT_SIZE, 0, 1, r.maxProbes, false);
		EXPECT_EQ(grid.lightGridSize, r.size);
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(grid.lightGridBounds[k], r.counts[k]) << k;
		}
		EXPECT_EQ(grid.GridPointCount(), r.counts[0] * r.counts[1] * r.counts[2]);
		EXPECT_EQ(grid.lightGridPoints.Num(), grid.GridPointCount());
		// The point list is allocated to the exact count, without slack from growing.
		EXPECT_EQ(grid.lightGridPoints.NumAllocated(), grid.GridPointCount());
	}
}

// Damaged bounds must neither spin nor overflow: absurdly large ones still end in a lattice that
// fits, non-finite ones lay none.
TEST_F(LightGridTest, AbsurdOrNonFiniteBoundsStillEndTheLayout) {
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	LightGrid huge;
	huge.SetupGrid(Box(-1e30f, -1e30f, -1e30f, 1e30f, 1e30f, 1e30f), nullptr, LIGHTGRID_DEFAULT_SIZE, 0, 1, 0, true);
	ASSERT_GT(huge.GridPointCount(), 0);
	// The printed spacing saturates rather than overflowing int.
	EXPECT_NE(Common().Output().find("grid size (2147483647 2147483647 2147483647)"), std::string::npos)
	    << Common().Output();
	EXPECT_LE(huge.GridPointCount(), LIGHTGRID_MAX_PROBES);
	// The atlas places the z layers side by side, so its width is x times z times 16 texels and
	// its height y times 16. The product is taken in 64 bits so that the check itself cannot
	// overflow.
	EXPECT_LE(int64_t(huge.lightGridBounds[0]) * huge.lightGridBounds[2] * 16, 2048);
	EXPECT_LE(huge.lightGridBounds[1] * 16, 2048);
	for (int k = 0; k < 3; k++) {
		// At most 128 points fit along an axis of the atlas, so a span of 2e30 needs a spacing of
		// around 1.6e28 or more. Adding 16 at a time has no effect on floats of that size, so the
		// layout must reach it some other way.
		EXPECT_TRUE(std::isfinite(huge.lightGridSize[k]) && huge.lightGridSize[k] > 1e27f) << k;
		EXPECT_TRUE(std::isfinite(huge.lightGridOrigin[k])) << k;
	}
	LightGrid one;
	// A limit of one probe forces the spacing on until a single point is left on each axis.
	one.SetupGrid(Box(-1e30f, -1e30f, -1e30f, 1e30f, 1e30f, 1e30f), nullptr, LIGHTGRID_DEFAULT_SIZE, 0, 1, 1, false);
	EXPECT_EQ(one.GridPointCount(), 1);

	// The bad value sits in the lower or the upper corner and on different axes, so that a check
	// of one corner or one axis would not be enough.
	const kaBounds bad[] = {Box(nan, 0, 0, 10, 10, 10), Box(0, 0, 0, 10, nan, 10), Box(0, 0, -inf, 10, 10, 10),
	                        Box(0, 0, 0, inf, 10, 10)};
	for (const kaBounds &b : bad) {
		LightGrid grid;
		grid.SetupGrid(b, nullptr, LIGHTGRID_DEFAULT_SIZE, 0, 1, 0, false);
		EXPECT_EQ(grid.GridPointCount(), 0);
		EXPECT_FALSE(grid.HasPointData());
		EXPECT_EQ(grid.lightGridBounds[0], 0);
	}
	LightGrid badSpacing;
	// One NaN among the three spacings is enough to lay no lattice, even though the bounds are
	// fine.
	badSpacing.SetupGrid(Box(0, 0, 0, 100, 100, 100), nullptr, kaVec3(64, nan, 128), 0, 1, 0, false);
	EXPECT_EQ(badSpacing.GridPointCount(), 0);
	// A spacing that is merely not positive takes the axis' default.
	LightGrid zeroSpacing;
	// The 0 and the -5 both become 64 while the valid 128 stays. Over 128 units that gives 3, 3
	// and 2 points.
	zeroSpacing.SetupGrid(Box(0, 0, 0, 128, 128, 128), nullptr, kaVec3(0, -5, 128), 0, 1, 0, false);
	EXPECT_EQ(zeroSpacing.lightGridSize, kaVec3(64, 64, 128));
	EXPECT_EQ(zeroSpacing.GridPointCount(), 3 * 3 * 2);
}

// Each case is one lattice point at the origin (bounds of a single point) in a world of boxes.
TEST_F(LightGridTest, APointIsKeptMovedOrGivenUpAsItsSurroundingsAllow) {
	// world is false for the row that passes no world at all. Where a probe is given up, position
	// is the lattice point itself, since an invalid probe is not moved. The 5.656854 in the last
	// row is 8 divided by the square root of 2: a step of 8 units along a diagonal in x and z.
	struct row_t {
		const char *what;
		bool world;
		std::vector<std::pair<kaBounds, int>> areas;
		std::vector<kaBounds> solids;
		int state;
		kaVec3 position;
	} rows[] = {
	    {"full clearance", true, {{Box(-500, -500, -500, 500, 500, 500), 0}}, {}, LGPS_VALID, kaVec3(0, 0, 0)},
	    {"no world", false, {{Box(-500, -500, -500, 500, 500, 500), 0}}, {}, LGPS_INVALID, kaVec3(0, 0, 0)},
	    // Push 8 plus 2 gives -10, but the first ring's -8 is as clear and nearer.
	    {"wall at +10", true, {{Box(-500, -500, -500, 500, 500, 500), 0}}, {Box(10, -500, -500, 500, 500, 500)},
	     LGPS_RELOCATED, kaVec3(-8, 0, 0)},
	    {"deep in solid", true, {{Box(-500, -500, -500, 500, 500, 500), 0}}, {Box(-200, -200, -200, 200, 200, 200)},
	     LGPS_INVALID, kaVec3(0, 0, 0)},
	    {"in another area", true, {{Box(-500, -500, -500, 500, 500, 500), 1}}, {}, LGPS_INVALID, kaVec3(0, 0, 0)},
	    // A shaft 8 wide: nothing within 48 units is clear by 17.82, the point stays as found.
	    {"narrow shaft", true, {{Box(-4, -4, -500, 4, 4, 500), 0}}, {Box(-500, -500, -500, -4, 500, 500),
	     Box(4, -500, -500, 500, 500, 500), Box(-4, -500, -500, 4, -4, 500), Box(-4, 4, -500, 4, 500, 500)},
	     LGPS_NEAR_SOLID, kaVec3(0, 0, 0)},
	    // Off-centre in a 20 x 20 shaft: the best the rings offer is 9.66 clear, 8 units away.
	    {"wide shaft, off centre", true, {{Box(-4, -10, -500, 16, 10, 500), 0}},
	     {Box(-500, -500, -500, -4, 500, 500), Box(16, -500, -500, 500, 500, 500), Box(-4, -500, -500, 16, -10, 500),
	      Box(-4, 10, -500, 16, 500, 500)},
	     LGPS_RELOCATED_NEAR, kaVec3(5.656854f, 0, -5.656854f)},
	};
	for (const row_t &r : rows) {
		SCOPED_TRACE(r.what);
		// Two areas, because one row puts the point in area 1 while the lattice is laid for area
		// 0; such a point is invalid even with free space all round.
		BoxWorld world(2);
		world.areaBoxes = r.areas;
		world.solids = r.solids;
		LightGrid grid;
		// The bounds shrink to the origin, which is a multiple of any spacing, so the lattice is
		// exactly one point at (0, 0, 0).
		grid.SetupGrid(Box(0, 0, 0, 0, 0, 0), r.world ? &world : nullptr, LIGHTGRID_DEFAULT_SIZE, 0, 2, 0, false);
		ASSERT_EQ(grid.lightGridPoints.Num(), 1);
		const lightGridPoint_t &p = grid.lightGridPoints[0];
		EXPECT_EQ(p.state, r.state);
		EXPECT_NEAR((p.position - r.position).Length(), 0.0f, 1e-4f) << p.position.x << " " << p.position.y;
		// The distances start at the far limit whatever the state is, and the second value is the
		// square of the first: 4096 times 4096 is 16777216.
		EXPECT_EQ(p.meanDistance, 4096.0f);
		EXPECT_EQ(p.meanDistanceSquared, 16777216.0f);
		EXPECT_EQ(grid.CountValidGridPoints(), r.state != LGPS_INVALID ? 1 : 0);
		// A probe that moved but is still close to a solid counts in both the relocated and the
		// near-solid totals, so the two can overlap and must not be added up.
		EXPECT_EQ(grid.CountRelocatedGridPoints(), r.state == LGPS_RELOCATED || r.state == LGPS_RELOCATED_NEAR ? 1 : 0);
		EXPECT_EQ(grid.CountNearSolidGridPoints(), r.state == LGPS_NEAR_SOLID || r.state == LGPS_RELOCATED_NEAR ? 1 : 0);
	}
}

TEST_F(LightGridTest, EmptyBoundsLeaveTheLatticeEmptyAndKeepTheImagesAndPackedReferences) {
	LightGrid grid;
	// Just an address that can be recognised later. There is no image behind it, so nothing may
	// read through it.
	kaImage *image = reinterpret_cast<kaImage *>(&grid);
	grid.irradianceImage = grid.visibilityImage = grid.probePositionImage = image;
	grid.packedVisibility.packPath = "maps/demo.lightgridpack";
	grid.packedVisibility.payloadOffset = 4;
	// Set to something other than the default, to show that the layout puts it back to 16 even
	// when it lays no points.
	grid.probeSize = 8;
	grid.lightGridPoints.SetNum(3);
	kaBounds empty;
	empty.Clear();
	grid.SetupGrid(empty, nullptr, kaVec3(32, 32, 32), 5, 6, 0, true);
	EXPECT_EQ(grid.GridPointCount(), 0);
	EXPECT_FALSE(grid.HasPointData());
	EXPECT_EQ(grid.lightGridBounds[0] + grid.lightGridBounds[1] + grid.lightGridBounds[2], 0);
	EXPECT_EQ(grid.area, 5);
	// The spacing passed in is kept, not the default, although no lattice came of it.
	EXPECT_EQ(grid.lightGridSize, kaVec3(32, 32, 32));
	EXPECT_EQ(grid.probeSize, 16);
	EXPECT_EQ(grid.irradianceImage, image);
	EXPECT_EQ(grid.probePositionImage, image);
	EXPECT_STREQ(grid.packedVisibility.packPath.c_str(), "maps/demo.lightgridpack");
	EXPECT_EQ(grid.packedVisibility.payloadOffset, 4);
	// Printing was asked for, but an area without a lattice has no line to print.
	EXPECT_EQ(Common().Output(), "");

	// Clear goes further than an empty layout: it also drops the images and packed references and
	// returns every setting checked below to its default.
	grid.Clear();
	EXPECT_EQ(grid.irradianceImage, nullptr);
	EXPECT_TRUE(grid.packedVisibility.packPath.IsEmpty());
	EXPECT_EQ(grid.area, -1);
	EXPECT_EQ(grid.lightGridSize, LIGHTGRID_DEFAULT_SIZE);
	EXPECT_EQ(grid.visibilityMaxDistance, 4096.0f);
	EXPECT_EQ(grid.relocationMaxDistance, 48.0f);
	EXPECT_EQ(grid.probeBorder, 2);
}

TEST_F(LightGridTest, TheLayoutPrintsItsLineAndDiscardingPointsKeepsTheCounters) {
	BoxWorld world(3);
	world.Area(2, Box(-1000, -1000, -1000, 1000, 1000, 1000));
	// The lattice has x at 0, 64 and 128, so the column at 128 is 28 units deep in this solid.
	// Moved by 48 it stands at x = 80, which is 20 from the wall.
	world.Solid(Box(100, -1000, -1000, 1000, 1000, 1000));
	LightGrid grid;
	grid.SetupGrid(Box(0, 0, 0, 128, 64, 128), &world, LIGHTGRID_DEFAULT_SIZE, 2, 3, 0, true);
	// The four points at x = 128 lie inside the solid and move 48 back out of it to full clearance.
	EXPECT_EQ(Common().Output(), "lightgrid area 2 of 3: 3 x 2 x 2 points, 12 valid (4 relocated, 0 near solid), "
	                             "grid size (64 64 128)\n");
	EXPECT_TRUE(grid.HasPointData());
	// The counts are kept apart from the point list, so they can still be asked once the points
	// are gone.
	grid.DiscardPointData();
	EXPECT_FALSE(grid.HasPointData());
	EXPECT_EQ(grid.GridPointCount(), 12);
	EXPECT_EQ(grid.CountValidGridPoints(), 12);
	EXPECT_EQ(grid.CountRelocatedGridPoints(), 4);
}

TEST_F(LightGridTest, GridCoordinatesIndexesAndDebugColours) {
	LightGrid grid;
	// Four by three by two points: x runs from -64 to 128, y from 0 to 128 and z from 0 to 128.
	// The coordinate of a point is its cell's lower corner, rounded down and clamped to the last
	// point, with NaN going to 0.
	grid.lightGridOrigin = kaVec3(-64, 0, 0);
	grid.lightGridSize = kaVec3(64, 64, 128);
	grid.lightGridBounds[0] = 4;
	grid.lightGridBounds[1] = 3;
	grid.lightGridBounds[2] = 2;
	struct row_t {
		kaVec3 point;
		int coord[3];
	} rows[] = {
	    {kaVec3(-64, 0, 0), {0, 0, 0}},        {kaVec3(-1, 63.9f, 127), {0, 0, 0}},
	    {kaVec3(0, 64, 128), {1, 1, 1}},       {kaVec3(1e9f, 1e9f, 1e9f), {3, 2, 1}},
	    {kaVec3(-1e9f, -5, -1), {0, 0, 0}},    {kaVec3(std::nanf(""), 130, 300), {0, 2, 1}},
	};
	for (const row_t &r : rows) {
		int coord[3] = {-1, -1, -1};
		grid.GetBaseGridCoord(r.point, coord);
		EXPECT_EQ(coord[0], r.coord[0]) << r.point.x;
		EXPECT_EQ(coord[1], r.coord[1]) << r.point.y;
		EXPECT_EQ(coord[2], r.coord[2]) << r.point.z;
	}
	const int corner[3] = {3, 2, 1};
	// x runs fastest, then y, then z. The last corner gives 3 + 8 + 12 = 23, the last of the 24
	// points.
	EXPECT_EQ(grid.GridCoordToProbeIndex(corner), 3 + 2 * 4 + 1 * 12);
	// A count of 0 or a spacing that is not positive puts every point at 0 on that axis.
	LightGrid flat = grid;
	flat.lightGridBounds[1] = 0;
	flat.lightGridSize.z = 0;
	int coord[3];
	// The x axis still works as before: 100 is 164 from the origin at -64, and 164 / 64 rounds
	// down to 2.
	flat.GetBaseGridCoord(kaVec3(100, 100, 300), coord);
	EXPECT_EQ(coord[0], 2);
	EXPECT_EQ(coord[1], 0);
	EXPECT_EQ(coord[2], 0);

	const kaVec4 *order[7] = {&colorBlue, &colorCyan, &colorGreen, &colorYellow, &colorRed, &colorWhite, &colorPurple};
	for (int index = 0; index < 14; index++) {
		// Turns the index back into a coordinate, the reverse of GridCoordToProbeIndex. Fourteen
		// indexes take the seven colours round twice.
		const int c[3] = {index % 4, (index / 4) % 3, index / 12};
		const kaVec3 colour = grid.GetGridCoordDebugColor(c);
		const kaVec4 &expected = *order[index % 7];
		EXPECT_EQ(colour, kaVec3(expected.x, expected.y, expected.z)) << index;
	}
	// Coordinate (3, 1, 0) is index 3 + 4 = 7, so the colours start again at the first one.
	const int seven[3] = {3, 1, 0}, zero[3] = {0, 0, 0};
	EXPECT_EQ(grid.GetGridCoordDebugColor(seven), grid.GetGridCoordDebugColor(zero));
	EXPECT_EQ(grid.GetGridCoordDebugColor(zero), kaVec3(0, 0, 1));
}

TEST_F(LightGridTest, OctahedralTexelsBasesAndCubeFaces) {
	for (const int c : {0, 15}) {
		for (const int r : {0, 15}) {
			// All four corners of the octahedral square fold onto the same direction, straight
			// down, so the corner texels must agree.
			const kaVec3 d = LightGrid_DecodeOctahedralTexel(c, r, 16, 2);
			EXPECT_NEAR((d - kaVec3(0, 0, -1)).Length(), 0.0f, 1e-6f) << c << " " << r;
		}
	}
	// Texels 1 to 14 sample the square at (k - 0.5) / 14; texel 0 and 15 clamp to its edges.
	for (int k = 0; k < 16; k++) {
		const double u = std::min(std::max((k - 0.5) / 14.0, 0.0), 1.0);
		const double x = 2 * u - 1, y = 2 * (6.5 / 14.0) - 1;
		// The reference is worked out in double precision: the square is opened to -1..1, and
		// where z comes out negative the point belongs to the lower half and is folded over the
		// diagonal. Row 7 has y = -1/14, so the first and last columns fall in that fold.
		double z = 1 - std::fabs(x) - std::fabs(y), fx = x, fy = y;
		if (z < 0) {
			fx = (1 - std::fabs(y)) * (x >= 0 ? 1 : -1);
			fy = (1 - std::fabs(x)) * (y >= 0 ? 1 : -1);
		}
		const double n = std::sqrt(fx * fx + fy * fy + z * z);
		const kaVec3 d = LightGrid_DecodeOctahedralTexel(k, 7, 16, 2);
		EXPECT_NEAR(d.x, fx / n, 1e-6) << k;
		EXPECT_NEAR(d.y, fy / n, 1e-6) << k;
		EXPECT_NEAR(d.z, z / n, 1e-6) << k;
	}
	// An even number of texels has no centre one: texel 7 lies 1/14 off centre in x and y, which
	// gives z of about 0.993 and explains the wide tolerance.
	EXPECT_NEAR(LightGrid_DecodeOctahedralTexel(7, 7, 16, 2).z, 1.0f, 0.02f);

	// In each row b is n cross t, so the bases are right-handed. The tangent is up cross n, with
	// up along z unless the normal is too close to it.
	struct basis_t {
		kaVec3 n, t, b;
	} bases[] = {
	    {kaVec3(0, 0, 1), kaVec3(1, 0, 0), kaVec3(0, 1, 0)},   // up is (0, 1, 0) this close to z
	    {kaVec3(0, 0, -1), kaVec3(-1, 0, 0), kaVec3(0, 1, 0)},
	    {kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1)},
	    {kaVec3(0, 1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, 1)},
	};
	for (const basis_t &b : bases) {
		kaVec3 t, bt;
		LightGrid_BuildBasis(b.n, t, bt);
		EXPECT_NEAR((t - b.t).Length(), 0.0f, 1e-6f) << b.n.x << b.n.y << b.n.z;
		EXPECT_NEAR((bt - b.b).Length(), 0.0f, 1e-6f) << b.n.x << b.n.y << b.n.z;
	}
	kaVec3 t, bt;
	// A zero normal has no direction to build from and must give a fixed basis instead of NaN.
	LightGrid_BuildBasis(kaVec3(0, 0, 0), t, bt);
	EXPECT_EQ(t, kaVec3(1, 0, 0));
	EXPECT_EQ(bt, kaVec3(0, 1, 0));

	// One row per cube face, in the order +x, -x, +y, -y, +z, -z, with the viewing direction
	// first. On every face the second axis cross the first gives the third, so a single mirrored
	// face would stand out.
	const float faces[6][3][3] = {
	    {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}},
	    {{0, -1, 0}, {-1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
	};
	const kaMat3 *axes = LightGrid_GetCubeAxes();
	// Both calls return the same table, so callers may hold on to the pointer.
	EXPECT_EQ(axes, LightGrid_GetCubeAxes());
	for (int f = 0; f < 6; f++) {
		for (int a = 0; a < 3; a++) {
			EXPECT_EQ(axes[f][a], kaVec3(faces[f][a][0], faces[f][a][1], faces[f][a][2])) << f << " " << a;
		}
	}
}

TEST_F(LightGridTest, AGridIsUsableWithPointsCountsAndAnIrradianceImageOrPackedReference) {
	LightGrid grid;
	grid.lightGridBounds[0] = grid.lightGridBounds[1] = grid.lightGridBounds[2] = 1;
	grid.totalPoints = 1;
	EXPECT_FALSE(grid.HasImage());
	EXPECT_FALSE(grid.IsUsable());

	// The reference is filled in step by step; as long as the height is 0 it does not count as an
	// image.
	grid.packedIrradiance.packPath = "maps/demo.lightgridpack";
	grid.packedIrradiance.payloadOffset = 16;
	grid.packedIrradiance.payloadSize = 100;
	grid.packedIrradiance.width = 16;
	EXPECT_FALSE(grid.HasImage()); // no height yet
	grid.packedIrradiance.height = 16;
	EXPECT_TRUE(grid.HasImage());
	EXPECT_TRUE(grid.IsUsable());
	grid.totalPoints = 0;
	EXPECT_FALSE(grid.IsUsable());
	grid.totalPoints = 1;
	// A positive total does not make up for an axis without points.
	grid.lightGridBounds[2] = 0;
	EXPECT_FALSE(grid.IsUsable());

	// A fresh grid without a packed reference, so the answer depends on the image alone.
	LightGrid withImage;
	withImage.lightGridBounds[0] = withImage.lightGridBounds[1] = withImage.lightGridBounds[2] = 1;
	withImage.totalPoints = 1;
	kaImage image("_lightgrid_usable");
	withImage.irradianceImage = &image;
	EXPECT_TRUE(withImage.IsUsable());
	image.defaulted = true;
	EXPECT_FALSE(withImage.HasImage());
	EXPECT_FALSE(withImage.IsUsable());
}

TEST_F(LightGridTest, AStoredLatticeFitsTheMapOnlyWhereEveryAreaAlignsTheSame) {
	BoxWorld world(3);
	// The third box has uneven bounds on purpose, and no lattice is laid for it.
	const kaBounds bounds[3] = {Box(0, 0, 0, 512, 512, 256), Box(512, 0, 0, 1024, 512, 256), Box(-70, 10, 5, 90, 50, 300)};
	for (int a = 0; a < 3; a++) {
		world.portalAreas[a].areaBounds = bounds[a];
	}
	for (int a = 0; a < 2; a++) {
		world.portalAreas[a].areaLightGrid.SetupGrid(bounds[a], nullptr, LIGHTGRID_DEFAULT_SIZE, a, 3, 0, false);
	}
	// Area 2 holds no lattice and is skipped.
	EXPECT_TRUE(LightGrid_BakedForThisMap(world.portalAreas, 3));
	EXPECT_TRUE(LightGrid_BakedForThisMap(nullptr, 0));
	EXPECT_TRUE(LightGrid_BakedForThisMap(world.portalAreas, 0));

	LightGrid &grid = world.portalAreas[1].areaLightGrid;
	// Each case below spoils one field of the laid lattice and then restores it from this copy, so
	// the refusals do not build on each other.
	const LightGrid laid = grid;
	// Small differences in the stored origin are tolerated: 0.4 passes and 0.6 does not. The
	// second shift starts from the laid value, so it is 0.6 and not 1.0.
	grid.lightGridOrigin.y += 0.4f;
	EXPECT_TRUE(LightGrid_BakedForThisMap(world.portalAreas, 3));
	grid.lightGridOrigin.y = laid.lightGridOrigin.y + 0.6f;
	EXPECT_FALSE(LightGrid_BakedForThisMap(world.portalAreas, 3));
	grid = laid;
	grid.lightGridBounds[2]++;
	EXPECT_FALSE(LightGrid_BakedForThisMap(world.portalAreas, 3));
	grid = laid;
	grid.lightGridSize.x = 0;
	EXPECT_FALSE(LightGrid_BakedForThisMap(world.portalAreas, 3));
	grid = laid;
	// A NaN fails every comparison, so a plain test for a small difference in spacing has to be
	// written such that NaN is refused.
	grid.lightGridSize.z = std::nanf("");
	EXPECT_FALSE(LightGrid_BakedForThisMap(world.portalAreas, 3));
	grid = laid;
	// The lattice is intact here but the area has no extent left, so there is nothing it could
	// have been laid over.
	world.portalAreas[1].areaBounds.Clear();
	EXPECT_FALSE(LightGrid_BakedForThisMap(world.portalAreas, 3));
}

// ---- The demo world against the box oracle ----

using renderViewTest::RenderViewFixture;

class LightGridDemoTest : public RenderViewFixture {
protected:
	void LoadDemoWorld() {
		const std::string path = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
		files.AddFile("maps/demo.proc", ReadFileBytes(path), 5);
		// A failed assertion leaves this helper and not the test that called it, so the tests go
		// on to check the areas themselves.
		ASSERT_TRUE(world.InitFromMap("maps/demo"));
	}
};

TEST_F(LightGridDemoTest, EveryProbeOfTheThreeAreasIsWhereTheBoxOracleFindsIt) {
	LoadDemoWorld();
	ASSERT_EQ(world.numPortalAreas, 3);
	const std::string oracle = std::string(velmorTest::sourceDir) + "/tests/fixtures/grid/lattice_ref.py";
	// The script prints one "A" line for an area, with its counts, origin and spacing, and one "P"
	// line for a probe, with its state and position. -B keeps Python from writing cache files into
	// the source tree.
	const CommandResult ref = RunCommand("/usr/bin/python3 -B " + ShellQuote(oracle));
	ASSERT_EQ(ref.status, 0) << ref.out;

	Common().Clear();
	for (int a = 0; a < 3; a++) {
		world.portalAreas[a].areaLightGrid.SetupGrid(world.portalAreas[a].areaBounds, &world, LIGHTGRID_DEFAULT_SIZE, a,
		                                             3, 0, true);
	}
	std::istringstream lines(ref.out);
	std::string kind, expectedOutput;
	int areas = 0, probes = 0, states[5] = {};
	while (lines >> kind) {
		if (kind == "A") {
			int area, counts[3];
			float origin[3], size[3];
			lines >> area >> counts[0] >> counts[1] >> counts[2] >> origin[0] >> origin[1] >> origin[2] >> size[0] >>
			    size[1] >> size[2];
			// The running count also checks the order: area 0 first, then 1 and 2, none left out
			// or repeated.
			ASSERT_EQ(area, areas++);
			// The reference's own measure of demo.proc: 512 x 512 x 256 units an area, side by side in x.
			EXPECT_EQ(counts[0], 9);
			EXPECT_EQ(counts[1], 9);
			EXPECT_EQ(counts[2], 3);
			// The atlas size that follows from the counts: 9 columns times 3 layers times 16
			// texels is 432 wide, and 9 times 16 is 144 high.
			EXPECT_EQ(16 * counts[0] * counts[2], 432);
			EXPECT_EQ(16 * counts[1], 144);
			EXPECT_EQ(origin[0], 512.0f * area);
			const LightGrid &grid = world.portalAreas[area].areaLightGrid;
			for (int k = 0; k < 3; k++) {
				EXPECT_EQ(grid.lightGridBounds[k], counts[k]) << area;
				EXPECT_EQ(grid.lightGridOrigin[k], origin[k]) << area;
				EXPECT_EQ(grid.lightGridSize[k], size[k]) << area;
			}
			EXPECT_EQ(grid.area, area);
			continue;
		}
		ASSERT_EQ(kind, "P");
		int area, index, state;
		kaVec3 position;
		lines >> area >> index >> state >> position.x >> position.y >> position.z;
		// The area and index are checked before they are used, so a damaged reference line ends
		// the test instead of reading outside the arrays.
		ASSERT_TRUE(area >= 0 && area < 3);
		const LightGrid &grid = world.portalAreas[area].areaLightGrid;
		ASSERT_LT(index, grid.lightGridPoints.Num());
		const lightGridPoint_t &p = grid.lightGridPoints[index];
		EXPECT_EQ(p.state, state) << "area " << area << " probe " << index;
		// The positions have been through printed text, so they are compared with a small
		// tolerance; the states must match exactly.
		EXPECT_NEAR((p.position - position).Length(), 0.0f, 1e-3f) << "area " << area << " probe " << index;
		states[state]++;
		probes++;
	}
	EXPECT_EQ(areas, 3);
	// 9 times 9 times 3 is 243 probes an area and 729 in total, so no line of the reference is
	// missing.
	EXPECT_EQ(probes, 3 * 243);
	std::string expected;
	for (int a = 0; a < 3; a++) {
		const LightGrid &grid = world.portalAreas[a].areaLightGrid;
		EXPECT_EQ(grid.lightGridPoints.Num(), 243);
		char line[200];
		std::snprintf(line, sizeof(line),
		              "lightgrid area %d of 3: 9 x 9 x 3 points, %d valid (%d relocated, %d near solid), grid size (64 64 "
		              "128)\n",
		              a, grid.CountValidGridPoints(), grid.CountRelocatedGridPoints(), grid.CountNearSolidGridPoints());
		expected += line;
	}
	EXPECT_EQ(Common().Output(), expected);
	// What the walls, floors, ceilings and doorways make of the lattice: its inner points stay,
	// the others move off the walls into full clearance.
	EXPECT_EQ(states[LGPS_VALID], 3 * 7 * 7);
	// The points at the ends of each axis lie on walls, floor or ceiling. That leaves 7 by 7
	// points of the middle layer, 49 an area, and 194 that move. Together 147 and 582 make 729, so
	// no probe is invalid or near a solid.
	EXPECT_EQ(states[LGPS_RELOCATED], 3 * (243 - 49));
}

TEST_F(LightGridDemoTest, TheBakeInformationListsTheDemosThreeAreas) {
	LoadDemoWorld();
	tr.primaryWorld = &world;
	lightGridBakeOptions_s options;
	tr.GetDefaultLightGridBakeOptions(options);
	char mapName[64];
	// One slot more than there are areas: the last must still be -1 afterwards, which shows that
	// nothing was written past the count.
	int areas[4] = {-1, -1, -1, -1};
	int count = 0;
	Common().Clear();
	ASSERT_TRUE(tr.GetCurrentLightGridBakeInfo(options, mapName, sizeof(mapName), areas, 4, count));
	EXPECT_EQ(count, 3);
	EXPECT_EQ(areas[0], 0);
	EXPECT_EQ(areas[1], 1);
	EXPECT_EQ(areas[2], 2);
	EXPECT_EQ(areas[3], -1);
	EXPECT_STREQ(mapName, "maps/demo");
	EXPECT_EQ(Common().Output(), "");
	for (int a = 0; a < 3; a++) {
		// No lattice was laid in this test before the call, so the points found here are the work
		// of the query itself.
		EXPECT_EQ(world.portalAreas[a].areaLightGrid.GridPointCount(), 243) << a;
		EXPECT_GT(world.portalAreas[a].areaLightGrid.CountValidGridPoints(), 0) << a;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
