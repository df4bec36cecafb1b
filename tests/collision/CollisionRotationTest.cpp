// The rotation query and its closed-form solvers.

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/MaterialBuilder.h"
#include "collision/CollisionFixture.h"
#include "engine/decls/DeclMatType.h"
#include "lib/math/Angles.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const double DEG = 3.14159265358979323846 / 180.0;

// The frame the query turns about: z along the axis.
kaMat3 AxisFrame(const kaVec3 &axis) {
	const float s = axis.x * axis.x + axis.y * axis.y;
	kaVec3 right(1.0f, 0.0f, 0.0f);
	if (s != 0.0f) {
		right.Set(-axis.y / std::sqrt(s), axis.x / std::sqrt(s), 0.0f);
	}
	const kaVec3 up = right.Cross(axis);
	return kaMat3(right.x, -up.x, axis.x, right.y, -up.y, axis.y, right.z, -up.z, axis.z);
}

std::unique_ptr<cm_traceWork_s> Work(const kaVec3 &origin, const kaVec3 &axis, float angle) {
	auto tw = std::make_unique<cm_traceWork_s>();
	tw->rotOrigin = origin;
	tw->rotAxis = axis;
	tw->toAxisFrame = AxisFrame(axis);
	tw->angle = angle;
	tw->maxTan = std::fabs(std::tan(angle * static_cast<float>(DEG) * 0.5f));
	return tw;
}

// Independent of the solvers: the library's rotation by the angle the tangent stands for.
kaVec3 Turned(const kaVec3 &p, const kaVec3 &origin, const kaVec3 &axis, double tanHalfAngle) {
	kaVec3 q = p;
	kaRotation(origin, axis, static_cast<float>(2.0 * std::atan(tanHalfAngle) / DEG)).RotatePoint(q);
	return q;
}

kaVec3 Unit(float x, float y, float z) {
	kaVec3 v(x, y, z);
	v.Normalize();
	return v;
}

// ---------------------------------------------------------------- solvers

TEST(CollisionRotationSolverTest, RotatePointByTangentMatchesTheLibraryRotation) {
	const kaVec3 axes[] = {kaVec3(0, 0, 1), kaVec3(1, 0, 0), Unit(1, 2, 3), Unit(-0.3f, 0.1f, -2)};
	const kaVec3 origins[] = {kaVec3(0, 0, 0), kaVec3(5, -3, 2)};
	const kaVec3 points[] = {kaVec3(10, 0, 0), kaVec3(-4, 7, 3), kaVec3(1, 1, 1)};
	for (const kaVec3 &axis : axes) {
		for (const kaVec3 &origin : origins) {
			for (const kaVec3 &p : points) {
				for (float t : {1.0f, -1.0f, 0.0f, 0.3f}) {
					kaVec3 q = p;
					CM_RotatePoint(q, origin, axis, t);
					const kaVec3 expected = Turned(p, origin, axis, t);
					EXPECT_TRUE(q.Compare(expected, 1e-4f)) << t << " " << q.ToString(6) << " vs " << expected.ToString(6);
					// Distance from the axis and position along it are kept.
					const float along = (p - origin) * axis;
					EXPECT_NEAR((q - origin) * axis, along, 1e-4f);
					EXPECT_NEAR((q - origin - axis * ((q - origin) * axis)).Length(),
					            (p - origin - axis * along).Length(), 1e-4f);
				}
				// A quarter turn: the offsets from the axis are perpendicular.
				kaVec3 q = p;
				CM_RotatePoint(q, origin, axis, 1.0f);
				const kaVec3 w0 = p - origin - axis * ((p - origin) * axis);
				const kaVec3 w1 = q - origin - axis * ((q - origin) * axis);
				EXPECT_NEAR(w0 * w1, 0.0f, 1e-3f);
			}
		}
	}
	kaVec3 a(3, 0, 0), b(0, 0, 4);
	CM_RotateEdge(a, b, vec3_origin, kaVec3(0, 0, 1), 1.0f);
	EXPECT_TRUE(a.Compare(kaVec3(0, -3, 0), 1e-5f)) << a.ToString(6);
	EXPECT_TRUE(b.Compare(kaVec3(0, 0, 4), 1e-5f)) << b.ToString(6);
}

TEST(CollisionRotationSolverTest, BoundsForRotationCoverTheArcAndNoMore) {
	kaCollisionModelManagerLocal cm;
	kaBounds b;
	cm.BoundsForRotation(vec3_origin, kaVec3(0, 0, 1), kaVec3(10, 0, 0), kaVec3(0, 10, 0), b);
	EXPECT_EQ(b[0], kaVec3(-1, -1, -1));
	EXPECT_EQ(b[1], kaVec3(11, 11, 1));

	std::mt19937 random(77);
	std::uniform_real_distribution<float> coord(-20.0f, 20.0f);
	std::uniform_real_distribution<float> angle(-179.0f, 179.0f);
	for (int round = 0; round < 200; round++) {
		const kaVec3 axis = round % 4 == 0 ? kaVec3(0, 1, 0) : Unit(coord(random), coord(random), coord(random));
		const kaVec3 origin(coord(random), coord(random), coord(random));
		const kaVec3 start(coord(random), coord(random), coord(random));
		const float degrees = angle(random);
		const kaVec3 foot = origin + axis * (axis * (start - origin));
		kaVec3 end = start;
		kaRotation(origin, axis, degrees).RotatePoint(end);
		cm.BoundsForRotation(foot, axis, start, end, b);
		kaBounds arc;
		arc.Clear();
		for (int i = 0; i <= 2000; i++) {
			kaVec3 p = start;
			kaRotation(origin, axis, degrees * static_cast<float>(i) / 2000.0f).RotatePoint(p);
			arc.AddPoint(p);
		}
		for (int i = 0; i < 3; i++) {
			EXPECT_NEAR(b[0][i], arc[0][i] - CM_BOX_MARGIN, 2e-3f) << round << " axis " << i;
			EXPECT_NEAR(b[1][i], arc[1][i] + CM_BOX_MARGIN, 2e-3f) << round << " axis " << i;
		}
	}
}

// About z through the origin the frame is the identity, so the expected tangents are plain
// trigonometry of a point on a circle of radius 8 starting at (8, 0, 0); a positive turn moves
// it towards -y.
TEST(CollisionRotationSolverTest, RotatePointThroughPlaneRootCases) {
	kaCollisionModelManagerLocal cm;
	const float rightAngle = CM_TAN_RIGHT_ANGLE;
	const float onPlane = 0.6f * 8.0f;   // makes the constant term exactly 0
	const double crossing = std::tan(std::asin(5.0 / 8.0) / 2.0);
	struct Case {
		const char *name;
		kaPlane plane;
		float angle, minTan, maxTan;   // maxTan 0: that of the angle
		bool solved;
		double t;                      // NaN: the maximum, signed like the angle
	} cases[] = {
		{"a tangent circle gives a double root, which is no crossing", kaPlane(1, 0, 0, -8), 90, 0, 0, false, 0},
		{"the first crossing in a positive turn", kaPlane(0, 1, 0, 5), 160, 0, 0, true, crossing},
		{"a negative turn moves away from that plane", kaPlane(0, 1, 0, 5), -160, 0, 0, true, NAN},
		{"the mirrored plane in a negative turn", kaPlane(0, -1, 0, 5), -160, 0, 0, true, -crossing},
		{"the mirrored plane in a positive turn", kaPlane(0, -1, 0, 5), 160, 0, 0, true, NAN},
		{"a linear case gives its finite root", kaPlane(0.6f, 0.8f, 0, onPlane), 170, 0, 0, true, 0.75},
		{"a linear case's second root stands for a right angle", kaPlane(0.6f, 0.8f, 0, onPlane), 170, 1, 1e11f,
		 true, rightAngle},
		{"starting on the plane the contact is at once", kaPlane(0.6f, 0.8f, 0, -onPlane), 170, 0, 0, true, 0},
		{"starting on the plane the other root is kept", kaPlane(0.6f, 0.8f, 0, -onPlane), -170, 0.001f, 0, true,
		 -4.0 / 3.0},
		{"past the minimum only a root behind the start is left", kaPlane(0.6f, 0.8f, 0, -onPlane), 170, 0.001f, 0,
		 true, NAN},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		auto tw = Work(vec3_origin, kaVec3(0, 0, 1), c.angle);
		if (c.maxTan != 0.0f) {
			tw->maxTan = c.maxTan;
		}
		float t = 12345.0f;
		const int solved = cm.RotatePointThroughPlane(tw.get(), kaVec3(8, 0, 0), c.plane, c.angle, c.minTan, t);
		ASSERT_EQ(solved != 0, c.solved);
		if (!c.solved) {
			continue;
		}
		if (std::isnan(c.t)) {
			EXPECT_EQ(t, c.angle < 0 ? -tw->maxTan : tw->maxTan);
		} else {
			EXPECT_NEAR(t, c.t, 1e-5 * std::fmax(1.0, std::fabs(c.t)));
		}
	}
}

TEST(CollisionRotationSolverTest, PointFurthestFromPlane) {
	kaCollisionModelManagerLocal cm;
	float t, dir;
	// A positive turn takes (8, 0, 0) towards -y: towards the plane y = 0 seen from its back.
	auto tw = Work(vec3_origin, kaVec3(0, 0, 1), 170);
	ASSERT_TRUE(cm.PointFurthestFromPlane(tw.get(), kaVec3(8, 0, 0), kaPlane(0, 1, 0, 0), 170, t, dir));
	EXPECT_LE(dir, 0.0f);
	EXPECT_EQ(t, 0.0f);
	// A negative turn moves it away until a quarter turn.
	tw = Work(vec3_origin, kaVec3(0, 0, 1), -170);
	ASSERT_TRUE(cm.PointFurthestFromPlane(tw.get(), kaVec3(8, 0, 0), kaPlane(0, 1, 0, 0), -170, t, dir));
	EXPECT_GT(dir, 0.0f);
	EXPECT_NEAR(t, -1.0f, 1e-6f);
}

TEST(CollisionRotationSolverTest, RotatePointThroughEpsilonPlaneKeepsTheGap) {
	kaCollisionModelManagerLocal cm;
	const kaVec3 axis(0, 0, 1);
	const kaPlane floor(0, 1, 0, 0);
	float t;
	kaVec3 point, dir;

	auto tw = Work(vec3_origin, axis, 90);
	ASSERT_TRUE(cm.RotatePointThroughEpsilonPlane(tw.get(), kaVec3(8, 4, 0), Turned(kaVec3(8, 4, 0), vec3_origin, axis, 1),
	                                              floor, 90, vec3_origin, t, point, dir));
	const kaVec3 expected = Turned(kaVec3(8, 4, 0), vec3_origin, axis, t);
	EXPECT_NEAR(expected.y, CM_SURFACE_GAP, 1e-4f);
	EXPECT_TRUE(point.Compare(expected, 1e-4f)) << point.ToString(6);
	EXPECT_NEAR(dir * floor.Normal(), -point.x, 1e-4f);   // moving straight down at (x, 0.25)

	// Inside the gap and turning towards the plane: stopped at the start.
	ASSERT_TRUE(cm.RotatePointThroughEpsilonPlane(tw.get(), kaVec3(8, 0.1f, 0), Turned(kaVec3(8, 0.1f, 0), vec3_origin, axis, 1),
	                                              floor, 90, vec3_origin, t, point, dir));
	EXPECT_EQ(t, 0.0f);
	EXPECT_EQ(point, kaVec3(8, 0.1f, 0));

	// Inside the gap and turning away, never to come back within the turn.
	tw = Work(vec3_origin, axis, -90);
	EXPECT_FALSE(cm.RotatePointThroughEpsilonPlane(tw.get(), kaVec3(8, 0.1f, 0),
	                                               Turned(kaVec3(8, 0.1f, 0), vec3_origin, axis, -1), floor, -90,
	                                               vec3_origin, t, point, dir));

	// A circle about an axis far from the plane cannot reach it.
	const kaVec3 high(0, 10, 0);
	tw = Work(high, axis, 90);
	EXPECT_FALSE(cm.RotatePointThroughEpsilonPlane(tw.get(), kaVec3(2, 10, 0), kaVec3(0, 8, 0), floor, 90, high, t,
	                                               point, dir));
}

TEST(CollisionRotationSolverTest, EdgeThroughEdgeFindsWhereTheLinesMeet) {
	kaCollisionModelManagerLocal cm;
	const kaVec3 axis(0, 0, 1);
	const kaVec3 a(2, 0, 0), b(12, 0, 0);      // turning edge
	const kaVec3 c(6, -6, -5), d(6, -6, 5);    // fixed vertical edge
	kaPluecker line;
	line.FromLine(a, b);   // about z through the origin the frame is the identity
	float t;
	kaVec3 point, normal;

	auto tw = Work(vec3_origin, axis, 90);
	ASSERT_TRUE(cm.RotateEdgeThroughEdge(tw.get(), line, c, d, 0, t));
	EXPECT_NEAR(t, std::tan(22.5 * DEG), 1e-5);
	ASSERT_TRUE(cm.CollisionBetweenEdgeBounds(tw.get(), a, b, c, d, t, point, normal));
	EXPECT_TRUE(point.Compare(kaVec3(6, -6, 0), 1e-3f)) << point.ToString(6);
	EXPECT_NEAR(std::fabs(normal * Unit(1, 1, 0)), normal.Length(), 1e-3f);

	// Turning the other way the infinite lines meet beyond the axis, where the edge is not.
	tw = Work(vec3_origin, axis, -170);
	ASSERT_TRUE(cm.RotateEdgeThroughEdge(tw.get(), line, c, d, 0, t));
	EXPECT_NEAR(t, -std::tan(67.5 * DEG), 1e-4);
	EXPECT_FALSE(cm.CollisionBetweenEdgeBounds(tw.get(), a, b, c, d, t, point, normal));

	// Lines that cross outside one of the edges.
	tw = Work(vec3_origin, axis, 90);
	struct Case {
		kaVec3 vc, vd;
		bool hit;
	} cases[] = {
		{kaVec3(4, -1, 0), kaVec3(6, -1, 0), true},
		{kaVec3(6, -1, 0), kaVec3(8, -1, 0), false},    // beyond the model edge's end
		{kaVec3(4, -1, 3), kaVec3(6, -1, 3), false},    // above the turning edge
	};
	const kaVec3 va(5, 0, -2), vb(5, 0, 2);
	for (const Case &e : cases) {
		EXPECT_EQ(cm.CollisionBetweenEdgeBounds(tw.get(), va, vb, e.vc, e.vd, 0, point, normal) != 0, e.hit)
			<< e.vc.ToString(1);
	}
	ASSERT_TRUE(cm.CollisionBetweenEdgeBounds(tw.get(), va, vb, cases[0].vc, cases[0].vd, 0, point, normal));
	EXPECT_TRUE(point.Compare(kaVec3(5, 0, 0), 1e-5f)) << point.ToString(6);
}

// ---------------------------------------------------------------- the query

class CollisionRotationTest : public CollisionFixture {
protected:
	trace_s Rotate(const kaVec3 &start, const kaRotation &rotation, const kaTraceModel *trm, const kaMat3 &trmAxis,
	               kaCollisionModel *model, const kaVec3 &origin = vec3_origin, const kaMat3 &axis = mat3_identity) {
		trace_s tr;
		std::memset(static_cast<void *>(&tr), 0x5a, sizeof(tr));
		cm.Rotation(&tr, start, rotation, trm, trmAxis, CM_CONTENTS_SOLID, model, origin, axis);
		return tr;
	}

	int ContentsAt(const kaVec3 &pos, const kaTraceModel *trm, const kaMat3 &trmAxis, kaCollisionModel *model,
	               const kaVec3 &origin, const kaMat3 &axis) {
		return cm.Contents(pos, trm, trmAxis, CM_CONTENTS_SOLID, model, origin, axis);
	}

	static kaTraceModel Box(const kaVec3 &mins, const kaVec3 &maxs) {
		kaTraceModel trm;
		trm.SetupBox(kaBounds(mins, maxs));
		return trm;
	}

	// World-space vertices of a trace model at a pose.
	static std::vector<kaVec3> Vertices(const kaTraceModel &trm, const kaVec3 &pos, const kaMat3 &axis) {
		std::vector<kaVec3> out;
		for (int i = 0; i < trm.vertexCount; i++) {
			out.push_back(trm.vertices[i] * axis + pos);
		}
		return out;
	}

};

TEST_F(CollisionRotationTest, AFreeQuarterTurnEndsFullyTurned) {
	kaCollisionModelLocal *model = Load("free", BoxBrushText(kaVec3(200, 200, 200), kaVec3(210, 210, 210)));
	ASSERT_NE(model, nullptr);
	const kaRotation quarter(kaVec3(5, 0, 0), kaVec3(0, 0, 1), 90);
	const kaVec3 start(20, 3, 1);
	kaVec3 expected = start;
	quarter.RotatePoint(expected);

	trace_s tr = Rotate(start, quarter, nullptr, mat3_identity, model);
	EXPECT_EQ(tr.fraction, 1.0f);
	EXPECT_TRUE(tr.endPos.Compare(expected, 1e-4f)) << tr.endPos.ToString(4);
	EXPECT_EQ(tr.endAxis, mat3_identity);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_NONE);

	const kaTraceModel box = Box(kaVec3(-4, -4, -4), kaVec3(4, 4, 4));
	const kaMat3 trmAxis = kaAngles(0, 30, 0).ToMat3();
	tr = Rotate(start, quarter, &box, trmAxis, model);
	EXPECT_EQ(tr.fraction, 1.0f);
	EXPECT_TRUE(tr.endPos.Compare(expected, 1e-4f)) << tr.endPos.ToString(4);
	EXPECT_TRUE(tr.endAxis.Compare(trmAxis * quarter.ToMat3(), 1e-5f));
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_NONE);
	EXPECT_EQ(tr.contact.material, nullptr);
	EXPECT_EQ(tr.contact.materialType, nullptr);
}

// A 16-unit box turning about its own vertical centre line towards a wall at x = 11 stops when a
// corner is the gap away; the same scene posed elsewhere gives the same answer, moved.
TEST_F(CollisionRotationTest, ABoxTurningNextToAWallStopsWithACornerTheGapAway) {
	kaCollisionModelLocal *model = Load("wall", BoxBrushText(kaVec3(11, -30, -30), kaVec3(20, 30, 30)));
	ASSERT_NE(model, nullptr);
	const kaTraceModel box = Box(kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	const float turned = static_cast<float>(45.0 - std::acos(10.75 / std::sqrt(128.0)) / DEG);

	struct Pose {
		kaVec3 origin;
		kaMat3 axis;
	} poses[] = {{vec3_origin, mat3_identity}, {kaVec3(100, -50, 7), kaAngles(0, 30, 0).ToMat3()}};
	for (const Pose &pose : poses) {
		const kaVec3 start = pose.origin;
		const kaVec3 axis = kaVec3(0, 0, 1) * pose.axis;
		const kaRotation rotation(start, axis, 90);
		const trace_s tr = Rotate(start, rotation, &box, pose.axis, model, pose.origin, pose.axis);
		EXPECT_NEAR(tr.fraction * 90.0f, turned, 1e-3f);
		EXPECT_EQ(tr.contact.kind, CONTACT_KIND_TRM_VERTEX);
		const kaVec3 wallNormal = kaVec3(-1, 0, 0) * pose.axis;
		EXPECT_TRUE(tr.contact.normal.Compare(wallNormal, 1e-5f)) << tr.contact.normal.ToString(5);
		// The nearest corner, seen in the model's space, is the gap from the wall.
		float nearest = 1e30f;
		for (const kaVec3 &v : Vertices(box, tr.endPos, tr.endAxis)) {
			const kaVec3 local = (v - pose.origin) * pose.axis.Transpose();
			nearest = std::fmin(nearest, 11.0f - local.x);
		}
		EXPECT_NEAR(nearest, CM_SURFACE_GAP, 1e-3f);
		// The contact point is the corner, the gap in front of the wall's plane.
		EXPECT_NEAR(tr.contact.normal * tr.contact.point - tr.contact.planeDist, CM_SURFACE_GAP, 1e-3f);
		EXPECT_EQ(tr.contact.material, Material("textures/test/solid"));
		EXPECT_EQ(tr.contact.contents, CM_CONTENTS_SOLID);
		EXPECT_EQ(tr.contact.entityNum, 0);
		EXPECT_EQ(tr.contact.clipId, 0);
	}
}

// A point on a circle of radius 32 about z meets the top of a block at (32, 0) after the given
// turn; longer turns run in parts and their fraction is of the angle asked for.
TEST_F(CollisionRotationTest, LongTurnsRunInPartsAndReportAShareOfTheRequestedAngle) {
	const float r = 32.0f;
	struct Case {
		float angle;         // asked for
		float turnedToHit;   // where the point meets the block
		bool blockBelow;     // a positive turn comes down onto a block below y = 0
	} cases[] = {
		{200, 150, true},      // half way through the second part of 100
		{720, 60, true},       // half way through the first part of 120
		{-200, -150, false},
		{-720, -60, false},
		{300, 250, true},      // two parts of 150, the hit in the second
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.angle);
		// A positive turn goes clockwise seen from +z: start that far back, counter-clockwise.
		const double at = c.turnedToHit * DEG;
		const kaVec3 start(static_cast<float>(r * std::cos(at)), static_cast<float>(r * std::sin(at)), 0);
		kaCollisionModelLocal *model =
			c.blockBelow ? Load("below", BoxBrushText(kaVec3(r - 8, -20, -8), kaVec3(r + 8, -0.25f, 8)))
			             : Load("above", BoxBrushText(kaVec3(r - 8, 0.25f, -8), kaVec3(r + 8, 20, 8)));
		ASSERT_NE(model, nullptr);
		const trace_s tr =
			Rotate(start, kaRotation(vec3_origin, kaVec3(0, 0, 1), c.angle), nullptr, mat3_identity, model);
		EXPECT_NEAR(tr.fraction, c.turnedToHit / c.angle, 1e-5f);
		EXPECT_TRUE(tr.endPos.Compare(kaVec3(r, 0, 0), 2e-3f)) << tr.endPos.ToString(4);
		EXPECT_EQ(tr.contact.kind, CONTACT_KIND_TRM_VERTEX);
		EXPECT_TRUE(tr.contact.normal.Compare(kaVec3(0, c.blockBelow ? 1.0f : -1.0f, 0), 1e-6f));
	}
}

// A bar turning about z through one of its ends meets the corner of a short block with its side
// face late in the second part of a 200-degree turn: the block's corner vertices meet the bar's
// face, which by then has turned by more than a right angle.
TEST_F(CollisionRotationTest, AModelVertexMeetsATurnedFaceInALaterPart) {
	kaCollisionModelLocal *model = Load("corner", BoxBrushText(kaVec3(-60, -20, -2), kaVec3(-35, -5, 2)));
	ASSERT_NE(model, nullptr);
	const kaTraceModel bar = Box(kaVec3(-4, -4, -4), kaVec3(60, 4, 4));
	const double cornerAngle = std::atan2(-20.0, -35.0) / DEG + 360.0;   // 209.7: clockwise 150.3
	const double expected = (360.0 - cornerAngle) - std::asin(4.25 / std::hypot(35.0, 20.0)) / DEG;
	const trace_s tr = Rotate(vec3_origin, kaRotation(vec3_origin, kaVec3(0, 0, 1), 200), &bar, mat3_identity, model);
	EXPECT_NEAR(tr.fraction * 200.0f, expected, 1e-3);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_MODEL_VERTEX);
	EXPECT_TRUE(tr.contact.point.Compare(kaVec3(-35, -20, 2), 1e-4f) || tr.contact.point.Compare(kaVec3(-35, -20, -2), 1e-4f))
		<< tr.contact.point.ToString(3);
	// The contact plane is the bar's leading face where it meets the corner, facing the bar.
	const kaVec3 faceNormal = kaVec3(0, -1, 0) * tr.endAxis;
	EXPECT_TRUE(tr.contact.normal.Compare(-faceNormal, 1e-4f)) << tr.contact.normal.ToString(4);
	EXPECT_NEAR(tr.contact.planeDist, tr.contact.normal * tr.contact.point, 1e-3f);
}

// The bar meets a tall pillar's vertical edge with its horizontal edges: the contact normal is
// across both edges and faces the bar however far the bar turned first.
TEST_F(CollisionRotationTest, AnEdgeContactNormalFacesTheTraceModel) {
	kaCollisionModelLocal *model = Load("pillar", BoxBrushText(kaVec3(-60, -20, -100), kaVec3(-35, -5, 100)));
	ASSERT_NE(model, nullptr);
	for (float nearEnd : {-30.0f, -4.0f}) {
		SCOPED_TRACE(nearEnd);
		const kaTraceModel bar = Box(kaVec3(nearEnd, -4, -4), kaVec3(60, 4, 4));
		for (float angle : {170.0f, 200.0f}) {
			const trace_s tr = Rotate(vec3_origin, kaRotation(vec3_origin, kaVec3(0, 0, 1), angle), &bar, mat3_identity,
			                          model);
			ASSERT_LT(tr.fraction, 1.0f);
			EXPECT_EQ(tr.contact.kind, CONTACT_KIND_EDGE);
			// On the bar's edge, where it passes the gap-widened pillar edge: an edge between
			// faces at a right angle is widened by the gap from each face, so by up to 0.25 * sqrt(2).
			EXPECT_LT((tr.contact.point - kaVec3(-35, -20, tr.contact.point.z)).Length(), 0.36f)
				<< tr.contact.point.ToString(3);
			EXPECT_NEAR(tr.contact.normal.z, 0.0f, 1e-5f);
			EXPECT_NEAR(tr.contact.normal * (kaVec3(1, 0, 0) * tr.endAxis), 0.0f, 1e-4f);
			const kaVec3 barCentreLine = kaVec3(40, 0, 0) * tr.endAxis + tr.endPos;
			EXPECT_GT(tr.contact.normal * (barCentreLine - tr.contact.point), 0.0f) << tr.contact.normal.ToString(4);
			const float inFront = tr.contact.normal * tr.contact.point - tr.contact.planeDist;
			EXPECT_GE(inFront, 0.0f);
			EXPECT_LE(inFront, 0.36f);
		}
	}
}

// A box turning about an axis near blocks, checked against the contents query sampled every
// hundredth of a degree along the arc: the reported angle never passes a colliding pose, the pose
// it stops at is free, and when it stops the box has come within reach of what it hit.
struct arcCase_t {
	std::vector<std::pair<kaVec3, kaVec3>> blocks;   // model space
	kaVec3 half;                                      // of the box
	kaMat3 trmAxis;
	kaVec3 modelOrigin;
	kaMat3 modelAxis;
	kaVec3 start;
	kaVec3 axis;
	kaVec3 rorg;
	float angle;
};

class CollisionRotationArcTest : public CollisionRotationTest {
protected:
	// Returns false when the start already collides; counts hits and hits that stopped within
	// reach of the model.
	bool CheckArc(const arcCase_t &c, int &hits, int &closeHits) {
		std::string primitives;
		for (const auto &b : c.blocks) {
			primitives += BoxBrushText(b.first, b.second);
		}
		kaCollisionModelLocal *model = Load("arc", primitives);
		if (model == nullptr) {
			ADD_FAILURE() << "no model";
			return false;
		}
		const kaTraceModel box = Box(-c.half, c.half);
		if (ContentsAt(c.start, &box, c.trmAxis, model, c.modelOrigin, c.modelAxis) != 0) {
			return false;
		}
		const trace_s tr = Rotate(c.start, kaRotation(c.rorg, c.axis, c.angle), &box, c.trmAxis, model, c.modelOrigin,
		                          c.modelAxis);
		EXPECT_GE(tr.fraction, 0.0f);
		EXPECT_LE(tr.fraction, 1.0f);
		const float reached = tr.fraction * c.angle;
		const kaRotation stop(c.rorg, c.axis, reached);
		kaVec3 stopPos = c.start;
		stop.RotatePoint(stopPos);
		EXPECT_TRUE(tr.endPos.Compare(stopPos, 1e-3f));
		EXPECT_TRUE(tr.endAxis.Compare(c.trmAxis * stop.ToMat3(), 1e-4f));
		EXPECT_EQ(ContentsAt(tr.endPos, &box, tr.endAxis, model, c.modelOrigin, c.modelAxis), 0)
			<< "stopped in solid at " << reached;

		const int steps = static_cast<int>(std::fabs(reached) / 0.01f);
		for (int i = 1; i <= steps; i++) {
			const kaRotation r(c.rorg, c.axis, std::copysign(0.01f * static_cast<float>(i), c.angle));
			kaVec3 pos = c.start;
			r.RotatePoint(pos);
			if (ContentsAt(pos, &box, c.trmAxis * r.ToMat3(), model, c.modelOrigin, c.modelAxis) != 0) {
				ADD_FAILURE() << "collides at " << 0.01f * static_cast<float>(i) << " of " << reached << " reached";
				break;
			}
		}
		if (tr.fraction < 1.0f) {
			hits++;
			// The gap kept at a widened edge reaches 0.25 * sqrt(2).
			const kaVec3 grow(0.4f, 0.4f, 0.4f);
			const kaTraceModel grown = Box(-c.half - grow, c.half + grow);
			if (ContentsAt(tr.endPos, &grown, tr.endAxis, model, c.modelOrigin, c.modelAxis) != 0) {
				closeHits++;
			}
			// Contact points lie on the trace model's side of the contact plane, within the gap.
			const float inFront = tr.contact.normal * tr.contact.point - tr.contact.planeDist;
			EXPECT_GE(inFront, -1e-2f);
			EXPECT_LE(inFront, 0.36f);
		}
		return true;
	}
};

TEST_F(CollisionRotationArcTest, StopsBeforeEveryCollidingPoseOfTheArc) {
	const arcCase_t cases[] = {
		// a block vertex beside the box, behind the plane of a box face, is no contact at the start
		{{{{19, 11, -3}, {31, 38, 28}}, {{-16, 3, 1}, {2, 21, 27}}, }, {5.3807292, 7.45481777, 4.2059598}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {18.5816116, -8.9766922, -2.07119989}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {24.9883385, -7.84991074, -5.78065777}, {0.292475879, 0.387563169, 0.874215424}, {13.247036, -9.51251984, -4.56570721}, -59.6167564},
		// a box edge passes a block edge near its own end
		{{{{1, -24, -10}, {31, -15, 22}}, {{6, -9, -2}, {20, 7, 14}}, {{-27, -27, -7}, {1, -16, 2}}, }, {5.9607811, 5.60361004, 7.51392317}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {29.2670803, 24.8429165, 8.26878166}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {26.6085968, 21.4789829, 10.4800558}, {-0.575253904, 0.337746501, 0.744990051}, {9.53999519, 21.0629425, 23.3490868}, 196.621643},
		// a block vertex meets a face it started behind, the axis passing through the box
		{{{{-24, -25, -28}, {5, -10, -13}}, {{13, -19, 8}, {38, -7, 25}}, {{16, -28, -25}, {38, -16, -14}}, }, {4.65660048, 6.57905817, 6.48227596}, {{-0.242578879, -0.618557334, -0.747356892}, {-0.175942466, 0.785641968, -0.593136489}, {0.954043865, -0.0123905838, -0.299410641}}, {29.2304249, 5.07970715, 24.6585102}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {36.7935982, -2.84761047, 23.8340759}, {-0.596023381, 0.624089301, -0.505241156}, {33.0137749, 3.49809837, 20.703886}, -175.192703},
		// a box edge cuts across a block corner
		{{{{-8, -46, -39}, {15, -20, -16}}, {{-16, -37, -23}, {13, -16, -7}}, {{10, -0, -2}, {32, 8, 21}}, }, {5.0187459, 4.13552427, 8.95380688}, {{-0.028683139, 0.0474784449, -0.998460352}, {0.944047689, 0.329610407, -0.0114464844}, {0.328559428, -0.942922473, -0.0542761721}}, {-10.9085264, -23.9664288, 2.1404314}, {{0.101873517, -0.30938077, -0.945465684}, {0.949831426, 0.31276238, 0}, {0.295706093, -0.898033023, 0.325721771}}, {-20.2422905, -25.5036068, -7.54739857}, {0, 0, 1}, {-40.7092133, -6.50208473, -18.5416431}, 167.027481},
		// the lines of two edges meet beyond the edges first and within them later
		{{{{-40, -14, -30}, {-11, -5, -8}}, {{-31, -29, -10}, {-10, -0, 21}}, {{-34, -16, -10}, {-15, 8, 5}}, }, {4.50339794, 6.05830479, 3.22872663}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-2.22153902, -9.3785305, -1.59274161}, {-0.20866853, -0.396237373, 0.894121587}, {-4.11220455, -4.44057274, 3.5320344}, -193.701782},
		// a block vertex near the axis starts within the gap of a box face
		{{{{1, -9, 5}, {29, 3, 22}}, {{-2, -14, -29}, {24, 2, -5}}, {{-36, -21, -36}, {-16, 8, -12}}, }, {3.1908989, 8.33840179, 8.90650272}, {{-0.011730711, -0.415385932, 0.909569621}, {-0.262932807, 0.878902972, 0.397989929}, {-0.964742899, -0.234486982, -0.119528741}}, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-5.00174618, 9.76254559, -3.05479574}, {0.271571279, -0.20205304, 0.940969527}, {-5.92578077, 8.92719746, -8.97393036}, -182.284225},
		// a box edge turns parallel to a block edge at the start
		{{{{21, 4, -36}, {35, 34, -6}}, {{-20, -27, -21}, {-6, -10, -6}}, }, {3.28957629, 7.79296207, 4.02666521}, {{0.224886879, -0.0971116275, 0.969533503}, {0.971981764, -0.0474825501, -0.230210766}, {0.0683920681, 0.994140208, 0.0837125182}}, {0, 0, 0}, {{-0.48407945, 0.295903474, -0.823473275}, {-0.521548986, -0.853221297, 0}, {-0.702604949, 0.429481655, 0.567355096}}, {-7.81805563, 0.312877536, -4.50360441}, {0.852773666, -0.503868282, 0.137454897}, {-9.27349758, 1.22672975, -9.89096355}, -168.520721},
		// a box edge goes into a block through one of its edges
		{{{{-35, 9, -27}, {-19, 17, 5}}, {{1, -31, 15}, {22, -5, 37}}, }, {8.52888393, 8.83490467, 8.41514397}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {{0.83830744, 0.510124803, -0.192388564}, {-0.519835949, 0.854266107, 0}, {0.164351031, 0.100010492, 0.981318831}}, {-0.765765727, -7.37891817, 5.56488228}, {-0.141265035, -0.495564252, 0.857006669}, {-6.55699396, -11.8158808, 3.27637076}, -90.3749847},
		// the lines of two edges meet beyond the edges first and within them later, in a second part
		{{{{11, -5, -10}, {25, 26, 21}}, {{7, -14, -31}, {18, -4, -6}}, }, {5.9784317, 4.20978165, 4.35190916}, {{0.736833632, 0.356233954, -0.574607313}, {-0.640659928, 0.639380634, -0.425143749}, {0.215942144, 0.68138814, 0.699341953}}, {-9.27889824, -11.0890188, -6.10242414}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-12.7316494, -10.0489702, -8.87484646}, {-0.977100432, 0.0808905587, -0.19680281}, {-19.9754734, -14.1670208, -29.053463}, -216.339478},
		// a vertex behind the plane of a face, whose circle never reaches the gap, is no contact
		{{{{9, 13, -30}, {21, 43, -13}}, {{-23, 9, -31}, {-10, 27, 1}}, }, {4.67734575, 3.15439463, 4.92858076}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {{-0.187960327, -0.274701148, -0.942979455}, {0.825297594, -0.56469804, -0}, {-0.532498658, -0.778238654, 0.332851022}}, {7.31811523, -4.29826307, 2.81063557}, {0.603090763, -0.38407892, 0.699117303}, {5.9279418, 0.310254097, 5.45782757}, 231.508331},
		// a box edge starts between a block edge and its gap, and meets it again later
		{{{{7, -3, -6}, {22, 11, 6}}, {{7, -8, -10}, {23, 1, 3}}, }, {8.62541866, 7.82803535, 6.87493515}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {{-0.116475582, 0.866378665, 0.485614538}, {-0.991083682, -0.133240879, -0}, {0.0647037104, -0.481284648, 0.874173045}}, {-3.95592737, -2.11862826, -5.51509714}, {-0.769043565, -0.404687911, -0.494772494}, {-4.34206343, -4.4658289, -0.446530342}, 141.488907},
	};
	int hits = 0, closeHits = 0;
	for (const arcCase_t &c : cases) {
		SCOPED_TRACE(&c - cases);
		EXPECT_TRUE(CheckArc(c, hits, closeHits));
	}
	EXPECT_EQ(hits, static_cast<int>(sizeof(cases) / sizeof(cases[0])));
	EXPECT_EQ(closeHits, hits);
}

TEST_F(CollisionRotationArcTest, StopsBeforeEveryCollidingPoseOfRandomArcs) {
	std::mt19937 random(20240611);
	std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
	// One draw per statement: the order in which arguments are evaluated is unspecified.
	const auto draw3 = [&](kaVec3 &v) {
		v.x = unit(random);
		v.y = unit(random);
		v.z = unit(random);
	};
	const auto vec = [&](float scale) {
		kaVec3 v;
		draw3(v);
		return v * scale;
	};
	const auto size = [&](float least, float spread) {
		kaVec3 v;
		draw3(v);
		return kaVec3(least + spread * std::fabs(v.x), least + spread * std::fabs(v.y), least + spread * std::fabs(v.z));
	};
	const auto turn = [&](float pitch, float yaw, float roll) {
		kaVec3 v;
		draw3(v);
		return kaAngles(v.x * pitch, v.y * yaw, v.z * roll).ToMat3();
	};
	const int wanted = 60;
	int hits = 0, closeHits = 0, checked = 0;
	for (int round = 0; checked < wanted && round < wanted * 10; round++) {
		SCOPED_TRACE(round);
		arcCase_t c;
		// Blocks around where the box starts, in the model's own space.
		const kaVec3 startInModel = vec(10.0f);
		const int numBlocks = 2 + static_cast<int>(random() % 3);
		for (int i = 0; i < numBlocks; i++) {
			const kaVec3 centre = startInModel + vec(24.0f);
			const kaVec3 half = size(4, 12);
			const kaVec3 lo = centre - half, hi = centre + half;
			c.blocks.push_back({kaVec3(std::round(lo.x), std::round(lo.y), std::round(lo.z)),
			                    kaVec3(std::round(hi.x), std::round(hi.y), std::round(hi.z))});
		}
		c.half = size(3, 6);
		c.trmAxis = round % 3 == 0 ? mat3_identity : turn(180, 180, 180);
		c.modelOrigin = round % 2 == 0 ? vec3_origin : vec(30.0f);
		c.modelAxis = round % 4 < 2 ? mat3_identity : turn(90, 180, 0);
		c.start = c.modelOrigin + startInModel * c.modelAxis;
		c.axis = round % 5 == 0 ? kaVec3(0, 0, 1) : vec(1.0f);
		c.axis.Normalize();
		c.rorg = c.start + vec(round % 2 == 0 ? 6.0f : 24.0f);
		const float magnitude = 30 + 220 * std::fabs(unit(random));
		c.angle = random() % 2 ? magnitude : -magnitude;
		if (CheckArc(c, hits, closeHits)) {
			checked++;
		}
	}
	EXPECT_EQ(checked, wanted);
	EXPECT_GE(hits, wanted / 3);
	// A grazing approach can stop a little early; most stops are where something was met.
	EXPECT_GE(closeHits, hits * 9 / 10);
}

TEST_F(CollisionRotationTest, RepeatedRotationsAreBitIdentical) {
	kaCollisionModelLocal *model = Load("again", BoxBrushText(kaVec3(11, -30, -30), kaVec3(20, 30, 30)) +
	                                                 BoxBrushText(kaVec3(-20, -30, -30), kaVec3(-14, 30, 30)));
	ASSERT_NE(model, nullptr);
	const kaTraceModel box = Box(kaVec3(-8, -8, -6), kaVec3(8, 8, 6));
	const kaMat3 trmAxis = kaAngles(10, 20, 30).ToMat3();
	const kaRotation a(kaVec3(1, 2, 0), Unit(0.1f, 0.2f, 1), 250);
	const kaRotation b(kaVec3(0, 0, 0), kaVec3(0, 0, 1), -60);
	const trace_s first = Rotate(kaVec3(0, 0, 0), a, &box, trmAxis, model);
	ASSERT_LT(first.fraction, 1.0f);
	Rotate(kaVec3(0, 0, 0), b, nullptr, mat3_identity, model);
	Rotate(kaVec3(2, 0, 0), b, &box, mat3_identity, model);
	const trace_s second = Rotate(kaVec3(0, 0, 0), a, &box, trmAxis, model);
	EXPECT_EQ(std::memcmp(&first, &second, sizeof(trace_s)), 0);
}

TEST_F(CollisionRotationTest, APointOnTheAxisDoesNotMove) {
	kaCollisionModelLocal *model = Load("axis", BoxBrushText(kaVec3(1, -30, -30), kaVec3(20, 30, 30)));
	ASSERT_NE(model, nullptr);
	for (float angle : {90.0f, -170.0f, 400.0f}) {
		const trace_s tr = Rotate(kaVec3(0, 0, 5), kaRotation(kaVec3(0, 0, -3), kaVec3(0, 0, 1), angle), nullptr,
		                          mat3_identity, model);
		EXPECT_EQ(tr.fraction, 1.0f) << angle;
		EXPECT_TRUE(tr.endPos.Compare(kaVec3(0, 0, 5), 1e-5f)) << tr.endPos.ToString(5);
	}
}

TEST_F(CollisionRotationTest, ATurnByNothingIsAPositionTest) {
	kaCollisionModelLocal *model = Load("still", BoxBrushText(kaVec3(11, -30, -30), kaVec3(20, 30, 30)));
	ASSERT_NE(model, nullptr);
	const kaTraceModel box = Box(kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	const kaRotation none(vec3_origin, kaVec3(0, 0, 1), 0);
	trace_s tr = Rotate(kaVec3(0, 0, 0), none, &box, mat3_identity, model);
	EXPECT_EQ(tr.fraction, 1.0f);
	EXPECT_EQ(tr.contact.contents, 0);
	tr = Rotate(kaVec3(5, 0, 0), none, &box, mat3_identity, model);
	EXPECT_EQ(tr.fraction, 0.0f);
	EXPECT_EQ(tr.contact.contents, CM_CONTENTS_SOLID);
	EXPECT_EQ(tr.endPos, kaVec3(5, 0, 0));
	tr = Rotate(kaVec3(15, 0, 0), none, nullptr, mat3_identity, model);
	EXPECT_EQ(tr.fraction, 0.0f);
	EXPECT_EQ(tr.contact.contents, CM_CONTENTS_SOLID);
}

TEST_F(CollisionRotationTest, ANullModelIsFatal) {
	ScopedFakeCommon fake;
	trace_s tr;
	try {
		cm.Rotation(&tr, vec3_origin, kaRotation(vec3_origin, kaVec3(0, 0, 1), 90), nullptr, mat3_identity,
		            CM_CONTENTS_SOLID, nullptr, vec3_origin, mat3_identity);
		ADD_FAILURE() << "returned";
	} catch (const kaFatalErrorForTest &e) {
		EXPECT_EQ(e.message, "Rotation model passed was nullptr");
	}
}

// The material type comes from the surface's type map at the contact; nothing replaces it with the
// material's default afterwards.
TEST_F(CollisionRotationTest, TheMaterialTypeIsTheOneAtTheContact) {
	kaCollisionModelLocal *model = Load("typed", BoxBrushText(kaVec3(11, -30, -30), kaVec3(20, 30, 30)));
	ASSERT_NE(model, nullptr);
	kaMaterial *solid = const_cast<kaMaterial *>(Material("textures/test/solid"));
	ASSERT_NE(solid, nullptr);
	moDeclMatType fallback, metal;
	ScopedMaterialTypeTable types({&metal});
	MaterialBuilder(*solid).DefaultType(&fallback).TypeArray(1, 1, {0});
	const kaTraceModel box = Box(kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	trace_s tr = Rotate(kaVec3(0, 0, 0), kaRotation(vec3_origin, kaVec3(0, 0, 1), 90), &box, mat3_identity, model);
	EXPECT_LT(tr.fraction, 1.0f);
	EXPECT_EQ(tr.contact.materialType, &metal);
	tr = Rotate(kaVec3(0, 0, 0), kaRotation(vec3_origin, kaVec3(0, 0, 1), 90), nullptr, mat3_identity, model);
	EXPECT_EQ(tr.fraction, 1.0f);
	EXPECT_EQ(tr.contact.materialType, nullptr);
	MaterialBuilder(*solid).TypeArray(0, 0, {}).DefaultType(nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
