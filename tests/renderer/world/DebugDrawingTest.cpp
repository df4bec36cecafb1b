// The render world's debug shapes, line by line against tests/fixtures/world/debug_lines.py, and the
// back end's debug store they go to: capacity, expiry and clears.

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/Box.h"
#include "lib/geometry/Frustum.h"
#include "lib/geometry/Sphere.h"
#include "lib/geometry/Winding.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Sees every line a shape draws.
class LineCountingWorld : public kaRenderWorldLocal {
public:
	// Counts the call and then forwards it, so the store still fills as it would with a plain
	// world. A shape that wrote to the store without going through this virtual would leave seen
	// behind RB_DebugLineCount().
	void DebugLine(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, const int lifetime,
	               const bool depthTest) override {
		seen++;
		kaRenderWorldLocal::DebugLine(color, start, end, lifetime, depthTest);
	}
	int seen = 0;
};

// Start x, y, z, then end x, y, z. Kept as double so the reference keeps more precision than the
// floats it is compared with.
struct Segment {
	double v[6];
};

// Runs the script and groups its segments by case name. Each record is a leading word, a name and
// a count, followed by six numbers per segment. The leading word is read only to step over it, and
// a name that comes twice has its segments appended in order.
std::map<std::string, std::vector<Segment>> ReferenceLines() {
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(velmorTest::sourceDir) +
	                                                   "/tests/fixtures/world/debug_lines.py"));
	// EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void. The
	// caller stops on an empty map instead.
	EXPECT_EQ(oracle.status, 0) << oracle.out;
	std::map<std::string, std::vector<Segment>> cases;
	std::istringstream in(oracle.out);
	std::string word, name;
	int count = 0;
	while (in >> word >> name >> count) {
		std::vector<Segment> &lines = cases[name];
		for (int i = 0; i < count; i++) {
			Segment s;
			for (double &x : s.v) {
				in >> x;
			}
			lines.push_back(s);
		}
	}
	return cases;
}

// The debug store is global, not owned by a world, so it is emptied before and after each test to
// keep one test's shapes out of the next one's counts.
class DebugDrawingTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ClearStore();
	}
	void TearDown() override { ClearStore(); }
	// Time 0 serves as the full clear. Later checks also count on lifetimes starting from zero
	// after it.
	static void ClearStore() {
		RB_ClearDebugLines(0);
		RB_ClearDebugPolygons(0);
		RB_ClearDebugText(0);
	}

	// Declared before world so that it is built first and destroyed last; the world never outlives
	// the console systems.
	ScopedConsoleSystems console;
	LineCountingWorld world;
};

// A quarter turn about z: the first axis points along +y and the second along -x. Unlike the
// identity, it exposes swapped axes and lost signs.
const kaMat3 rot(kaVec3(0, 1, 0), kaVec3(-1, 0, 0), kaVec3(0, 0, 1));

TEST_F(DebugDrawingTest, ShapesDrawTheReferencesLinesInOrder) {
	const std::map<std::string, std::vector<Segment>> reference = ReferenceLines();
	ASSERT_FALSE(reference.empty());
	// Four different components, all exact in binary, so a swapped channel fails the exact
	// comparison below.
	const kaVec4 color(0.25f, 0.5f, 0.75f, 1.0f);
	kaWinding two;
	two.AppendPoint(kaVec3(0, 0, 0));
	two.AppendPoint(kaVec3(1, 2, 3));
	kaWinding four;
	for (const kaVec3 &p : {kaVec3(0, 0, 0), kaVec3(4, 0, 0), kaVec3(4, 4, 1), kaVec3(0, 4, 0)}) {
		four.AppendPoint(p);
	}
	// The two angles fit a 640 by 480 viewport with inclusive edges: tan(45°) * 480 / 640 = 0.75,
	// and 2 * atan(0.75) is about 73.74°.
	viewDef_s view;
	view.request.fovX = 90.0f;
	view.request.fovY = 73.74f;
	view.request.origin = kaVec3(10, 20, 30);
	view.request.axis = rot;
	view.viewportRect.left = 0;
	view.viewportRect.bottom = 0;
	view.viewportRect.right = 639;
	view.viewportRect.top = 479;
	kaScreenRect rect;
	rect.left = 100;
	rect.bottom = 50;
	rect.right = 300;
	rect.top = 200;
	kaBounds cleared;
	cleared.Clear();

	// The name is the key into the reference map. The step is a string because it is set through a
	// cvar. The draw lambdas capture locals by reference, so they must run inside this test.
	struct Case {
		const char *name;
		const char *arrowStep;
		std::function<void()> draw;
	};
	const Case cases[] = {
	    {"arrow10", "10", [&] { world.DebugArrow(color, kaVec3(1, 2, 3), kaVec3(11, 2, 3), 4, 0); }},
	    {"arrow120", "120", [&] { world.DebugArrow(color, kaVec3(0, 0, 0), kaVec3(3, 4, 12), 2, 0); }},
	    {"arrow11", "11", [&] { world.DebugArrow(color, kaVec3(5, 5, 5), kaVec3(5, 5, 25), 3, 0); }},
	    {"circle0", "120", [&] { world.DebugCircle(color, kaVec3(0, 0, 0), kaVec3(1, 0, 0), 5.0f, 0); }},
	    {"circle4", "120", [&] { world.DebugCircle(color, kaVec3(1, 1, 1), kaVec3(1, 0, 0), 5.0f, 4); }},
	    {"circle12steep", "120", [&] { world.DebugCircle(color, kaVec3(0, 0, 0), kaVec3(0.6f, 0, 0.8f), 3.0f, 12); }},
	    {"circle7", "120", [&] { world.DebugCircle(color, kaVec3(2, -3, 4), kaVec3(1, 2, 0.5f), 6.0f, 7); }},
	    {"sphere", "120", [&] { world.DebugSphere(color, kaSphere(kaVec3(1, 2, 3), 10.0f)); }},
	    {"boundsCleared", "120", [&] { world.DebugBounds(color, cleared); }},
	    {"boundsPoint", "120", [&] { world.DebugBounds(color, kaBounds(kaVec3(4, 5, 6), kaVec3(4, 5, 6))); }},
	    {"bounds", "120",
	     [&] { world.DebugBounds(color, kaBounds(kaVec3(-1, -2, -3), kaVec3(4, 5, 6)), kaVec3(10, 0, 0)); }},
	    {"winding2", "120", [&] { world.DebugWinding(color, two, kaVec3(0, 0, 0), mat3_identity); }},
	    {"winding4", "120", [&] { world.DebugWinding(color, four, kaVec3(100, 0, 0), rot); }},
	    {"cone", "120", [&] { world.DebugCone(color, kaVec3(0, 0, 0), kaVec3(0, 0, 10), 2.0f, 5.0f); }},
	    {"coneApex", "120", [&] { world.DebugCone(color, kaVec3(1, 2, 3), kaVec3(10, 0, 0), 0.0f, 4.0f); }},
	    {"axis", "120", [&] { world.DebugAxis(kaVec3(0, 0, 0), rot); }},
	    {"screenRect", "120", [&] { world.DebugScreenRect(color, rect, &view, 12345); }},
	};
	ScopedCVar znear(r_znear, "3");
	for (const Case &c : cases) {
		// Scoped to one pass, so a case's arrow step can't leak into the next.
		ScopedCVar step(r_debugArrowStep, c.arrowStep);
		RB_ClearDebugLines(0);
		world.seen = 0;
		c.draw();
		const auto found = reference.find(c.name);
		ASSERT_NE(found, reference.end()) << c.name;
		const std::vector<Segment> &expected = found->second;
		// Fatal, because the loop below indexes the store by the expected count and would
		// otherwise read past the lines this case drew.
		ASSERT_EQ(RB_DebugLineCount(), static_cast<int>(expected.size())) << c.name;
		EXPECT_EQ(world.seen, RB_DebugLineCount()) << c.name;
		const debugLine_t *lines = RB_DebugLines();
		for (size_t i = 0; i < expected.size(); i++) {
			const float got[6] = {lines[i].start.x, lines[i].start.y, lines[i].start.z,
			                      lines[i].end.x,   lines[i].end.y,   lines[i].end.z};
			for (int k = 0; k < 6; k++) {
				// The tolerance is absolute near zero and relative for large values: an expected 0
				// allows 0.001, an expected 99 allows 0.1.
				EXPECT_NEAR(got[k], expected[i].v[k], 1e-3 * (1.0 + std::fabs(expected[i].v[k])))
				    << c.name << " line " << i << " coordinate " << k;
			}
			// The screen rectangle ignores its lifetime; shapes without a depth-test choice draw without.
			EXPECT_EQ(lines[i].lifeTime, 0) << c.name;
			EXPECT_FALSE(lines[i].depthTest) << c.name;
		}
		// DebugAxis takes no color argument, and a case without lines has no first line to look
		// at.
		if (std::string(c.name) != "axis" && !expected.empty()) {
			EXPECT_EQ(lines[0].rgb, color) << c.name;
		}
	}
}

TEST_F(DebugDrawingTest, BoxesFrustumsAndArrowTablesDrawTheirLineCounts) {
	const kaVec4 color(1, 1, 1, 1);
	world.DebugBox(color, kaBox(kaBounds(kaVec3(-1, -1, -1), kaVec3(1, 2, 3))), 0);
	ASSERT_EQ(RB_DebugLineCount(), 12);
	for (int i = 0; i < 12; i++) {
		const kaVec3 d = RB_DebugLines()[i].end - RB_DebugLines()[i].start;
		// An axis-aligned box's edges run along one axis each.
		const int moving = (d.x != 0.0f) + (d.y != 0.0f) + (d.z != 0.0f);
		// A face diagonal would change two coordinates and a space diagonal three.
		EXPECT_EQ(moving, 1) << i;
	}
	RB_ClearDebugLines(0);

	kaFrustum frustum;
	frustum.SetOrigin(kaVec3(0, 0, 0));
	frustum.SetAxis(mat3_identity);
	frustum.SetSize(0.0f, 100.0f, 50.0f, 40.0f);
	world.DebugFrustum(color, frustum, true);
	EXPECT_EQ(RB_DebugLineCount(), 8); // the far quad and the four edges
	RB_ClearDebugLines(0);
	frustum.SetSize(10.0f, 100.0f, 50.0f, 40.0f);
	world.DebugFrustum(color, frustum, false);
	// With the near plane away from the origin there are two quads and four joining edges: 4 + 4 +
	// 4.
	EXPECT_EQ(RB_DebugLineCount(), 12);
	RB_ClearDebugLines(0);
	world.DebugFrustum(color, frustum, true);
	// The flag adds four lines to those twelve, and the one at index 4 starts at the frustum's
	// origin.
	EXPECT_EQ(RB_DebugLineCount(), 16);
	EXPECT_EQ(RB_DebugLines()[4].start, kaVec3(0, 0, 0));
	RB_ClearDebugLines(0);

	// The table follows the cvar back and forth.
	for (const char *step : {"120", "11", "120", "45"}) {
		ScopedCVar arrowStep(r_debugArrowStep, step);
		RB_ClearDebugLines(0);
		world.DebugArrow(color, kaVec3(0, 0, 0), kaVec3(0, 0, 10), 1, 0);
		// One spoke per step from 0 up to, but not including, 360 degrees, hence 359. Step 120
		// gives 359 / 120 + 1 = 3 spokes and 1 + 2 * 3 = 7 lines; step 11 gives 33 spokes and 67
		// lines.
		const int spokes = (359 / std::atoi(step)) + 1;
		EXPECT_EQ(RB_DebugLineCount(), 1 + 2 * spokes) << step;
	}
}

TEST_F(DebugDrawingTest, TheStoreKeepsItsCapacitiesAndClearsByExpiry) {
	const kaVec4 color(1, 0, 0, 1);
	// One more than fits. Each start x is the line's index, so the last slot shows that the extra
	// line was dropped and did not overwrite an older one.
	for (int i = 0; i < MAX_DEBUG_LINES + 1; i++) {
		world.DebugLine(color, kaVec3(static_cast<float>(i), 0, 0), kaVec3(0, 0, 0), 0, false);
	}
	EXPECT_EQ(RB_DebugLineCount(), MAX_DEBUG_LINES);
	EXPECT_EQ(RB_DebugLines()[MAX_DEBUG_LINES - 1].start.x, static_cast<float>(MAX_DEBUG_LINES - 1));
	RB_ClearDebugLines(0);

	kaWinding tri;
	for (const kaVec3 &p : {kaVec3(0, 0, 0), kaVec3(1, 0, 0), kaVec3(0, 1, 0)}) {
		tri.AppendPoint(p);
	}
	for (int i = 0; i < MAX_DEBUG_POLYGONS + 1; i++) {
		world.DebugPolygon(color, tri, 0, true);
	}
	EXPECT_EQ(RB_DebugPolygonCount(), MAX_DEBUG_POLYGONS);
	EXPECT_EQ(RB_DebugPolygons()[0].winding.GetNumPoints(), 3);
	EXPECT_TRUE(RB_DebugPolygons()[0].depthTest);
	RB_ClearDebugPolygons(0);
	for (int i = 0; i < MAX_DEBUG_TEXT + 1; i++) {
		world.DrawText("t", kaVec3(0, 0, 0), 1.0f, color, mat3_identity, 1, 0, false);
	}
	EXPECT_EQ(RB_DebugTextCount(), MAX_DEBUG_TEXT);
	RB_ClearDebugText(0);

	// Expiry is the lifetime plus the store's time when added; a timed clear keeps what outlives it.
	world.DebugClearLines(1000);
	world.DebugLine(color, kaVec3(1, 0, 0), kaVec3(0, 0, 0), 500, false); // expires at 1500
	world.DebugLine(color, kaVec3(2, 0, 0), kaVec3(0, 0, 0), 2000, true); // at 3000
	world.DrawText("kept", kaVec3(0, 0, 0), 0.5f, color, mat3_identity, 0, 2000, true);
	world.DebugClearPolygons(1000);
	world.DebugPolygon(color, tri, 100, false);
	// Exactly the first line's expiry: an entry goes once the clear time reaches it, not only
	// after it has passed.
	world.DebugClearLines(1500);
	ASSERT_EQ(RB_DebugLineCount(), 1);
	// The survivor was added second and now sits at index 0, so a timed clear closes the gaps.
	EXPECT_EQ(RB_DebugLines()[0].start.x, 2.0f);
	EXPECT_EQ(RB_DebugLines()[0].lifeTime, 3000);
	EXPECT_TRUE(RB_DebugLines()[0].depthTest);
	ASSERT_EQ(RB_DebugTextCount(), 1);
	EXPECT_EQ(RB_DebugTexts()[0].text, "kept");
	EXPECT_EQ(RB_DebugTexts()[0].align, 0);

	// DebugClear removes every line and text whatever its time, and leaves the polygons.
	world.DebugClear(5000);
	EXPECT_EQ(RB_DebugLineCount(), 0);
	EXPECT_EQ(RB_DebugTextCount(), 0);
	EXPECT_EQ(RB_DebugPolygonCount(), 1);
	// The polygon was added at 1000 with a lifetime of 100, so this is again the exact boundary.
	world.DebugClearPolygons(1100);
	EXPECT_EQ(RB_DebugPolygonCount(), 0);
	RB_ClearDebugPolygons(0);

	// A world going away takes the store's contents with it.
	{
		kaRenderWorldLocal other;
		other.DebugLine(color, kaVec3(0, 0, 0), kaVec3(1, 1, 1));
		other.DebugPolygon(color, tri);
		// Checked inside the scope, so the zero counts afterwards can only come from the
		// destructor. The fixture's own world is still alive at that point.
		EXPECT_EQ(RB_DebugLineCount(), 1);
	}
	EXPECT_EQ(RB_DebugLineCount(), 0);
	EXPECT_EQ(RB_DebugPolygonCount(), 0);
}

TEST_F(DebugDrawingTest, TextLengthCountsPrintableCharactersUpToLen) {
	// Measured rather than written as a number, so the checks below hold whatever width the font
	// gives the letter.
	const float one = world.DrawTextLength("a", 1.0f);
	EXPECT_GT(one, 0.0f);
	EXPECT_FLOAT_EQ(world.DrawTextLength("aaa", 1.0f), 3.0f * one);
	EXPECT_FLOAT_EQ(world.DrawTextLength("aaa", 0.5f), 1.5f * one);
	// The length argument caps the count at two of six letters; in the next check it exceeds the
	// string, which then ends the count itself.
	EXPECT_FLOAT_EQ(world.DrawTextLength("aaaaaa", 1.0f, 2), 2.0f * one);
	EXPECT_FLOAT_EQ(world.DrawTextLength("aa", 1.0f, 10), 2.0f * one);
	// Tab, newline and 0x7f add no width, which leaves the two letters.
	EXPECT_FLOAT_EQ(world.DrawTextLength("a\ta\n\x7f", 1.0f), 2.0f * one);
	EXPECT_EQ(world.DrawTextLength("", 1.0f), 0.0f);
	EXPECT_EQ(world.DrawTextLength(nullptr, 1.0f), 0.0f);
	world.DebugFOV(kaVec4(1, 1, 1, 1), kaVec3(0, 0, 0), kaVec3(1, 0, 0), 0.5f, 100.0f);
	// SetUp left the store empty, so this shows that DebugFOV adds no lines for these arguments.
	EXPECT_EQ(RB_DebugLineCount(), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
