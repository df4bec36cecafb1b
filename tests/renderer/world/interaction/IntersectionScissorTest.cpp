// The light-entity intersection scissor against scipy's half-space intersection, and the
// polytopes it is built from.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/interaction/IntersectionScissor.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One light, one entity and one view, filled from numbers.
struct scene_t {
	srfTriangles_s frustumTris = {};
	viewLight_s viewLight;
	kaRenderLightLocal light;
	kaRenderEntityLocal entity;
	viewDef_s view;

	scene_t() {
		light.frustumTris = &frustumTris;
		light.viewLight = &viewLight;
	}
	void SetView(const float modelView[16], const float projection[16], const kaScreenRect &viewport) {
		for (int i = 0; i < 16; i++) {
			view.worldEntity.modelViewMat[i] = modelView[i];
			view.projectionMat[i] = projection[i];
		}
		view.viewportRect = viewport;
	}
};

kaScreenRect Rect(int l, int b, int r, int t) {
	kaScreenRect rect;
	rect.Clear();
	rect.left = static_cast<int16_t>(l);
	rect.bottom = static_cast<int16_t>(b);
	rect.right = static_cast<int16_t>(r);
	rect.top = static_cast<int16_t>(t);
	return rect;
}

class IntersectionScissorTest : public LibTest {
protected:
	void SetUp() override { kaCVar::RegisterStaticVars(); }
	ScopedConsoleSystems console;
};

TEST_F(IntersectionScissorTest, AgreesWithTheHalfspaceOracleWithinOnePixel) {
	const CommandResult run = RunCommand("/usr/bin/python3 " +
	                                     ShellQuote(std::string(velmorTest::sourceDir) +
	                                                "/tests/fixtures/world/intersection_scissor.py") +
	                                     " 132 400");
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string line;
	int cases = 0;
	int nonEmpty = 0;
	while (std::getline(lines, line)) {
		std::istringstream in(line);
		scene_t s;
		kaBounds lightBox;
		kaVec3 origin;
		kaBounds entityBounds;
		float modelView[16];
		float projection[16];
		int vp[4];
		int scissor[4];
		in >> lightBox[0].x >> lightBox[0].y >> lightBox[0].z >> lightBox[1].x >> lightBox[1].y >> lightBox[1].z;
		in >> origin.x >> origin.y >> origin.z;
		in >> entityBounds[0].x >> entityBounds[0].y >> entityBounds[0].z >> entityBounds[1].x >> entityBounds[1].y >>
		    entityBounds[1].z;
		for (float &f : s.entity.modelMatrix) {
			in >> f;
		}
		for (float &f : modelView) {
			in >> f;
		}
		for (float &f : projection) {
			in >> f;
		}
		for (int &v : vp) {
			in >> v;
		}
		for (int &v : scissor) {
			in >> v;
		}
		std::string first;
		in >> first;
		s.frustumTris.bounds = lightBox;
		s.light.globalLightOrigin = origin;
		s.entity.referenceBounds = entityBounds;
		s.viewLight.clipRect = Rect(scissor[0], scissor[1], scissor[2], scissor[3]);
		s.SetView(modelView, projection, Rect(vp[0], vp[1], vp[2], vp[3]));
		const kaScreenRect got = R_CalcIntersectionScissor(&s.light, &s.entity, &s.view);
		cases++;
		if (first == "empty") {
			// A sliver of a pixel either side of nothing is within the tolerance.
			EXPECT_TRUE(got.IsEmpty() || (got.right - got.left <= 2 && got.top - got.bottom <= 2) ||
			            got.right - got.left <= 1 || got.top - got.bottom <= 1)
			    << "case " << cases << ": " << got.left << " " << got.bottom << " " << got.right << " " << got.top;
			continue;
		}
		nonEmpty++;
		int want[4] = {std::stoi(first), 0, 0, 0};
		in >> want[1] >> want[2] >> want[3];
		const int have[4] = {got.left, got.bottom, got.right, got.top};
		for (int i = 0; i < 4; i++) {
			EXPECT_NEAR(have[i], want[i], 1) << "case " << cases << " coordinate " << i;
		}
	}
	EXPECT_EQ(cases, 400);
	EXPECT_GT(nonEmpty, 100);
}

// The view looks down -z from (0, 0, 1000) at the plane z = 0: world x, y map to screen x, y.
struct topDown_t : scene_t {
	topDown_t() {
		// Column-major: eye space = world - (0, 0, 1000).
		const float modelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1000, 1};
		const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -6, 0};
		SetView(modelView, projection, Rect(0, 0, 639, 479));
		viewLight.clipRect = Rect(0, 0, 639, 479);
		frustumTris.bounds = kaBounds(kaVec3(-400, -400, -400), kaVec3(400, 400, 400));
		light.globalLightOrigin = kaVec3(0, 0, 300);
	}
	void PlaceEntity(const kaBounds &bounds, const kaVec3 &origin) {
		entity.referenceBounds = bounds;
		for (int i = 0; i < 16; i++) {
			entity.modelMatrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		entity.modelMatrix[12] = origin.x;
		entity.modelMatrix[13] = origin.y;
		entity.modelMatrix[14] = origin.z;
	}
};

TEST_F(IntersectionScissorTest, ShadowsReachTheLightBoxFacesAndALightInsideTheEntityLeavesTheBox) {
	topDown_t s;
	// A small box straight below the light: its shadow runs down to z = -400, spreading out.
	s.PlaceEntity(kaBounds(kaVec3(-10, -10, -10), kaVec3(10, 10, 10)), kaVec3(0, 0, 100));
	const kaScreenRect below = R_CalcIntersectionScissor(&s.light, &s.entity, &s.view);
	// The shadow's widest section at z = -400 is 10 * 700 / 190 = 36.8 units either side, seen at
	// distance 1400 with unit focal length: 0.0263 of the half width 320 -> pixels 311 to 328.
	EXPECT_EQ(below.left, 310);
	EXPECT_EQ(below.right, 329);

	// The light inside the entity's box: the volume is empty and the light box's edges decide;
	// its near face at z = 400 spans +-400 / 600 of the screen.
	s.PlaceEntity(kaBounds(kaVec3(-50, -50, -50), kaVec3(50, 50, 50)), kaVec3(0, 0, 300));
	const kaScreenRect inside = R_CalcIntersectionScissor(&s.light, &s.entity, &s.view);
	EXPECT_EQ(inside.left, static_cast<int>(-400.0f / 600.0f * 320.0f + 320.0f) - 1);
	EXPECT_EQ(inside.right, static_cast<int>(400.0f / 600.0f * 320.0f + 320.0f) + 1);

	// Nothing of the light box is shadowed by a box above the light casting upwards out of it.
	s.PlaceEntity(kaBounds(kaVec3(-10, -10, -10), kaVec3(10, 10, 10)), kaVec3(0, 0, 900));
	EXPECT_TRUE(R_CalcIntersectionScissor(&s.light, &s.entity, &s.view).IsEmpty());
}

TEST_F(IntersectionScissorTest, APointBehindTheEyeGivesExactlyTheLightScissor) {
	topDown_t s;
	s.viewLight.clipRect = Rect(5, 6, 300, 200);
	// The light box reaches past the eye at z = 1000.
	s.frustumTris.bounds = kaBounds(kaVec3(-400, -400, -400), kaVec3(400, 400, 1200));
	s.PlaceEntity(kaBounds(kaVec3(-10, -10, -10), kaVec3(10, 10, 10)), kaVec3(0, 0, 200));
	s.light.globalLightOrigin = kaVec3(0, 0, 100);
	const kaScreenRect got = R_CalcIntersectionScissor(&s.light, &s.entity, &s.view);
	EXPECT_TRUE(got.Equals(s.viewLight.clipRect));
}

// Counts the construction's lines by colour and keeps the rectangle it marks.
class debugRecordingWorld_t : public kaRenderWorldLocal {
public:
	void DebugLine(const kaVec4 &color, const kaVec3 &, const kaVec3 &, const int = 0, const bool = false) override {
		lines.push_back(color);
	}
	void DebugScreenRect(const kaVec4 &color, const kaScreenRect &rect, const viewDef_s *, const int = 0) override {
		rects++;
		lastRect = rect;
		lastColor = color;
	}
	int Lines(const kaVec4 &color) const {
		int n = 0;
		for (const kaVec4 &c : lines) {
			n += c == color ? 1 : 0;
		}
		return n;
	}
	std::vector<kaVec4> lines;
	int rects = 0;
	kaScreenRect lastRect;
	kaVec4 lastColor;
};

TEST_F(IntersectionScissorTest, MinusTwoDrawsTheConstructionInItsFourColours) {
	topDown_t s;
	debugRecordingWorld_t world;
	s.view.world = &world;
	s.PlaceEntity(kaBounds(kaVec3(-10, -10, -10), kaVec3(10, 10, 10)), kaVec3(0, 0, 100));
	r_useInteractionScissors.SetInteger(-1);
	R_CalcIntersectionScissor(&s.light, &s.entity, &s.view);
	EXPECT_TRUE(world.lines.empty());
	EXPECT_EQ(world.rects, 0);
	r_useInteractionScissors.SetInteger(-2);
	const kaScreenRect got = R_CalcIntersectionScissor(&s.light, &s.entity, &s.view);
	// 12 red and 12 blue edges, the green segments that survive; one yellow rectangle.
	EXPECT_EQ(world.Lines(kaVec4(1, 0, 0, 1)), 12);
	EXPECT_EQ(world.Lines(kaVec4(0, 0, 1, 1)), 12);
	EXPECT_GT(world.Lines(kaVec4(0, 1, 0, 1)), 0);
	EXPECT_EQ(world.rects, 1);
	EXPECT_TRUE(world.lastRect.Equals(got));
	EXPECT_TRUE(world.lastColor == kaVec4(1, 1, 0, 1));
}

TEST_F(IntersectionScissorTest, ShadowVolumesOfBoxesAreClosedWithinTheirCapacities) {
	// Every light position class around a box: every side links two faces except the far edges of
	// the silhouette quads, which lie at infinity, and everything fits the fixed arrays.
	const polyhedron box = PolyhedronFromBounds(kaBounds(kaVec3(-1, -2, -3), kaVec3(1, 2, 3)));
	EXPECT_EQ(box.e.num, 12);
	for (int x = -1; x <= 1; x++) {
		for (int y = -1; y <= 1; y++) {
			for (int z = -1; z <= 1; z++) {
				const kaVec4 light(x * 5.0f, y * 7.0f, z * 9.0f, 1.0f);
				polyhedron sv = make_sv(box, light);
				if (x == 0 && y == 0 && z == 0) {
					EXPECT_EQ(sv.f.num, 0);
					continue;
				}
				const int facing = (x != 0) + (y != 0) + (z != 0);
				const int silhouette = facing == 1 ? 4 : 6;
				EXPECT_EQ(sv.f.num, facing + silhouette) << x << y << z;
				int sides = 0;
				for (int i = 0; i < sv.f.num; i++) {
					sides += sv.f[i].vertexes.num;
				}
				EXPECT_EQ(sv.e.num * 2 + silhouette, sides) << x << y << z;
				EXPECT_LE(sv.e.num, 15);
				// The box's centre is inside its own shadow volume's every plane.
				for (int i = 0; i < sv.f.num; i++) {
					EXPECT_LE(sv.f[i].plane * kaVec4(0, 0, 0, 1), 0.0f);
				}
			}
		}
	}
}

TEST_F(IntersectionScissorTest, HomogeneousPlanesPivotOnTheFirstFinitePoint) {
	// Two points at infinity and one finite: the plane x = 2 with the far points along +y and +z.
	const kaVec4 plane = compute_homogeneous_plane(kaVec4(0, 1, 0, 0), kaVec4(0, 0, 1, 0), kaVec4(2, 0, 0, 1));
	EXPECT_NEAR(plane.x, 1.0f, 1e-6f);
	EXPECT_NEAR(plane.w, -2.0f, 1e-6f);
	const kaVec4 same = compute_homogeneous_plane(kaVec4(2, 0, 0, 1), kaVec4(0, 1, 0, 0), kaVec4(0, 0, 1, 0));
	EXPECT_EQ(same, plane);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
