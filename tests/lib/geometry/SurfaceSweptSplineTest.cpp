/*
 * Checks a surface made by carrying a cross-section curve along a path curve. Tests first give the
 * surface its two curves, then call Tessellate(m, n) and compare vertices, indexes and edges with
 * hand-worked counts. Vertex i * n + j is section sample j placed at path sample i. Expected
 * positions come from separately built copies of the curves, since the surface deletes the ones it
 * is given. Further tests cover refused sample counts, that ownership, and the frame that is
 * turned from one path direction to the next.
 */
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lib/geometry/Surface_SweptSpline.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

typedef kaCurve_Spline<kaVec4> Spline4;

class SurfaceSweptSplineTest : public LibTest {};

// Reaches the curves the surface holds.
class Swept : public kaSurface_SweptSpline {
public:
	const Spline4 *Path() const { return spline; }
	const Spline4 *Section() const { return sweptSpline; }
};

// Counts its own deletions, to see who owns it.
class CountedNurbs : public kaCurve_NURBS<kaVec4> {
public:
	// The counter is held by pointer, so it must outlive the curve and whatever surface owns the
	// curve.
	explicit CountedNurbs(int *deleted) : deleted(deleted) {}
	~CountedNurbs() override { (*deleted)++; }

private:
	int *deleted;
};

// The caller owns the result: pass it to SetSpline or SetSweptSpline, which take it over, or hold
// it in a unique_ptr. x, y and z are the position; w ends up as a texture coordinate.
kaCurve_NURBS<kaVec4> *MakePath(float t0, const kaVec4 &v0, float t1, const kaVec4 &v1) {
	kaCurve_NURBS<kaVec4> *path = new kaCurve_NURBS<kaVec4>();
	path->AddValue(t0, v0);
	path->AddValue(t1, v1);
	return path;
}

// The cross-section SetSweptCircle should build, made independently.
kaCurve_NURBS<kaVec4> MakeCircle(float r) {
	kaCurve_NURBS<kaVec4> c;
	c.AddValue(0.0f, kaVec4(r, r, 0, 0));
	c.AddValue(100.0f, kaVec4(-r, r, 0, 0.25f));
	c.AddValue(200.0f, kaVec4(-r, -r, 0, 0.5f));
	c.AddValue(300.0f, kaVec4(r, -r, 0, 0.75f));
	c.SetBoundaryType(Spline4::BOUNDARY_CLOSED);
	// The gap from the last key back to the first equals the key spacing, so one lap takes 300 +
	// 100 = 400 and four samples fall exactly on the keys.
	c.SetCloseTime(100.0f);
	return c;
}

bool Orthonormal(const kaMat3 &m) {
	for (int i = 0; i < 3; i++) {
		// The modulo pairs row 2 with row 0, so the three passes cover all three row pairs.
		if (std::fabs(m[i].Length() - 1.0f) > 1e-4f || std::fabs(m[i] * m[(i + 1) % 3]) > 1e-4f) {
			return false;
		}
	}
	return true;
}

TEST_F(SurfaceSweptSplineTest, SweptCircleIsAClosedNurbsSquare) {
	Swept s;
	s.SetSweptCircle(10.0f);
	const auto *nurbs = dynamic_cast<const kaCurve_NURBS<kaVec4> *>(s.Section());
	ASSERT_NE(nurbs, nullptr);
	EXPECT_EQ(nurbs->GetBoundaryType(), Spline4::BOUNDARY_CLOSED);
	EXPECT_FLOAT_EQ(nurbs->GetCloseTime(), 100.0f);
	EXPECT_EQ(nurbs->GetOrder(), 4);
	ASSERT_EQ(nurbs->GetNumValues(), 4);
	const kaVec4 expected[4] = { kaVec4(10, 10, 0, 0), kaVec4(-10, 10, 0, 0.25f), kaVec4(-10, -10, 0, 0.5f),
		kaVec4(10, -10, 0, 0.75f) };
	for (int i = 0; i < 4; i++) {
		EXPECT_FLOAT_EQ(nurbs->GetTime(i), 100.0f * i);
		EXPECT_TRUE(nurbs->GetValue(i).Compare(expected[i]));
		EXPECT_FLOAT_EQ(nurbs->WeightForIndex(i), 1.0f);
	}
}

TEST_F(SurfaceSweptSplineTest, StraightPathSweepsTheCircleUnturned) {
	const float r = 10.0f;
	const kaCurve_NURBS<kaVec4> circle = MakeCircle(r);
	const std::unique_ptr<kaCurve_NURBS<kaVec4>> oracle(MakePath(0.0f, kaVec4(0, 0, 0, 0), 10.0f, kaVec4(0, 0, 10, 1)));

	Swept s;
	s.SetSweptCircle(r);
	s.SetSpline(MakePath(0.0f, kaVec4(0, 0, 0, 0), 10.0f, kaVec4(0, 0, 10, 1)));
	s.Tessellate(2, 4);

	ASSERT_EQ(s.verts.Num(), 8);
	// One gap between two rings, four columns around, two triangles per quad: 1 * 4 * 6 = 24.
	ASSERT_EQ(s.indexes.Num(), 8 * 3);
	// The section closes (its last column joins the first), the path does not: open at both ends.
	EXPECT_TRUE(s.IsConnected());
	EXPECT_FALSE(s.IsClosed());
	EXPECT_NE(s.FindEdge(3, 0), 0);
	EXPECT_NE(s.FindEdge(7, 4), 0);
	// Slot 0 is no real edge, which is why FindEdge returns 0 for none. Each ring has 4 edges, and
	// 4 connecting edges plus 4 diagonals make the last 8.
	EXPECT_EQ(s.edges.Num(), 1 + 4 + 4 + 8);

	for (int i = 0; i < 2; i++) {
		const kaVec4 q = oracle->GetCurrentValue(10.0f * i);
		for (int j = 0; j < 4; j++) {
			SCOPED_TRACE(testing::Message() << "ring " << i << " vertex " << j);
			const kaDrawVert &v = s.verts[i * 4 + j];
			const kaVec4 p = circle.GetCurrentValue(100.0f * j);
			// At a knot the curve is (P0 + 4 * P1 + P2) / 6. For corners (r, r), (-r, r), (-r, -r)
			// that is (-2r/3, 2r/3), about 9.43 from the axis when r is 10.
			EXPECT_TRUE(v.xyz.Compare(kaVec3(p.x, p.y, q.z), 1e-4f));
			// Samples of a uniform closed cubic B-spline over a square at its knots.
			EXPECT_NEAR(kaVec3(v.xyz.x, v.xyz.y, 0).Length(), 2.0f * r * std::sqrt(2.0f) / 3.0f, 1e-3f);
			EXPECT_FLOAT_EQ(v.st.x, p.w);
			EXPECT_FLOAT_EQ(v.st.y, q.w);
			EXPECT_NEAR(v.tangents[1].x, 0.0f, 1e-5f);
			EXPECT_GT(v.tangents[1].z, 0.0f);
			// Normal = path direction x section tangent: with the section running counter-clockwise
			// about the path, it points at the axis.
			EXPECT_NEAR(v.normal.Length(), 1.0f, 1e-4f);
			EXPECT_LT(v.normal * kaVec3(v.xyz.x, v.xyz.y, 0), 0.0f);
		}
	}
}

TEST_F(SurfaceSweptSplineTest, SampleTimesStartAtZero) {
	// Keys at 5 and 15: the span is 10 and the samples fall at 0 and 10, not at the key times.
	const std::unique_ptr<kaCurve_NURBS<kaVec4>> oracle(MakePath(5.0f, kaVec4(0, 0, 0, 0), 15.0f, kaVec4(0, 0, 10, 1)));
	Swept s;
	s.SetSweptCircle(1.0f);
	s.SetSpline(MakePath(5.0f, kaVec4(0, 0, 0, 0), 15.0f, kaVec4(0, 0, 10, 1)));
	s.Tessellate(2, 4);
	ASSERT_EQ(s.verts.Num(), 8);
	EXPECT_NEAR(s.verts[0].xyz.z, oracle->GetCurrentValue(0.0f).z, 1e-4f);
	EXPECT_NEAR(s.verts[4].xyz.z, oracle->GetCurrentValue(10.0f).z, 1e-4f);
	// Guards the two checks above: if the curve had the same height at 0 and at 5, they would also
	// pass for sampling that began at the first key.
	EXPECT_GT(std::fabs(oracle->GetCurrentValue(0.0f).z - oracle->GetCurrentValue(5.0f).z), 0.1f);
}

TEST_F(SurfaceSweptSplineTest, ClosedPathJoinsItsLastRingToTheFirst) {
	Swept s;
	s.SetSweptCircle(1.0f);
	kaCurve_NURBS<kaVec4> *path = new kaCurve_NURBS<kaVec4>();
	path->AddValue(0.0f, kaVec4(20, 0, 0, 0));
	path->AddValue(100.0f, kaVec4(0, 20, 0, 0.25f));
	path->AddValue(200.0f, kaVec4(-20, 0, 0, 0.5f));
	path->AddValue(300.0f, kaVec4(0, -20, 0, 0.75f));
	path->SetBoundaryType(Spline4::BOUNDARY_CLOSED);
	path->SetCloseTime(100.0f);
	s.SetSpline(path);
	s.Tessellate(8, 6);
	EXPECT_EQ(s.verts.Num(), 48);
	// Both directions wrap, so 8 ring gaps times 6 columns times 6 indexes.
	EXPECT_EQ(s.indexes.Num(), 8 * 6 * 6);
	// A torus: every edge has a triangle on both sides.
	EXPECT_TRUE(s.IsClosed());
	EXPECT_TRUE(s.IsConnected());
}

TEST_F(SurfaceSweptSplineTest, TessellateWithoutBothCurvesEmptiesTheSurface) {
	Swept s;
	s.SetSweptCircle(1.0f);
	s.SetSpline(MakePath(0.0f, kaVec4(0, 0, 0, 0), 10.0f, kaVec4(0, 0, 10, 1)));
	s.Tessellate(3, 5);
	ASSERT_EQ(s.verts.Num(), 15);
	s.SetSpline(nullptr);
	s.Tessellate(3, 5);
	EXPECT_EQ(s.verts.Num(), 0);
	EXPECT_EQ(s.indexes.Num(), 0);
	EXPECT_EQ(s.edges.Num(), 0);
	EXPECT_EQ(s.edgeIndexes.Num(), 0);
}

// An open curve needs two samples, a closed one only one; too many for the index list are refused too.
TEST_F(SurfaceSweptSplineTest, TooFewSubdivisionsAreRefused) {
	struct Case {
		bool closedSection;
		int m, n;
	};
	// m counts path samples and n section samples. The path is open here, so m = 1 is too few even
	// with a closed section. 65536 * 65536 is 2^32, more than a 32-bit int holds.
	const Case cases[] = { { true, 1, 4 }, { true, 0, 4 }, { true, -3, 4 }, { true, 2, 0 }, { true, 2, -1 },
		{ false, 2, 1 }, { false, 2, 0 }, { true, 65536, 65536 } };
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << (c.closedSection ? "closed " : "open ") << c.m << " x " << c.n);
		Swept s;
		if (c.closedSection) {
			s.SetSweptCircle(1.0f);
		} else {
			s.SetSweptSpline(MakePath(0.0f, kaVec4(-1, 0, 0, 0), 1.0f, kaVec4(1, 0, 0, 1)));
		}
		s.SetSpline(MakePath(0.0f, kaVec4(0, 0, 0, 0), 10.0f, kaVec4(0, 0, 10, 1)));
		// A valid mesh is built first, so the counts below show that a refused call leaves the
		// earlier result in place. Clearing the output then ties the warning to the second call.
		s.Tessellate(2, 4);
		Common().Clear();
		s.Tessellate(c.m, c.n);
		EXPECT_EQ(s.verts.Num(), 8);
		// With 4 samples a closed section has 4 columns (24 indexes), an open one only 3 (18).
		EXPECT_EQ(s.indexes.Num(), c.closedSection ? 24 : 18);
		EXPECT_NE(Common().Output().find("WARNING: "), std::string::npos);
	}
}

// One sample of a closed cross-section is defined: a single column that joins itself.
TEST_F(SurfaceSweptSplineTest, ClosedSectionOfOneSampleIsBuilt) {
	Swept s;
	s.SetSweptCircle(1.0f);
	s.SetSpline(MakePath(0.0f, kaVec4(0, 0, 0, 0), 10.0f, kaVec4(0, 0, 10, 1)));
	Common().Clear();
	s.Tessellate(3, 1);
	EXPECT_EQ(Common().Output().find("WARNING: "), std::string::npos);
	EXPECT_EQ(s.verts.Num(), 3);
	ASSERT_EQ(s.indexes.Num(), 2 * 1 * 6);
	for (int i = 0; i < s.indexes.Num(); i++) {
		EXPECT_LT(s.indexes[i], 3);
	}
	const kaVec4 start = MakeCircle(1.0f).GetCurrentValue(0.0f);
	for (int i = 0; i < 3; i++) {
		EXPECT_TRUE(s.verts[i].xyz.Compare(kaVec3(start.x, start.y, 5.0f * i), 1e-4f)) << i << ": " << s.verts[i].xyz.ToString();
	}
}

TEST_F(SurfaceSweptSplineTest, SurfaceOwnsItsCurves) {
	int deleted = 0;
	{
		Swept s;
		CountedNurbs *a = new CountedNurbs(&deleted);
		s.SetSpline(a);
		// Setting the curve already held must not delete it.
		s.SetSpline(a);
		EXPECT_EQ(deleted, 0);
		s.SetSpline(new CountedNurbs(&deleted));
		EXPECT_EQ(deleted, 1);
		s.SetSweptSpline(new CountedNurbs(&deleted));
		s.SetSweptCircle(2.0f);
		EXPECT_EQ(deleted, 2);
		s.SetSweptSpline(new CountedNurbs(&deleted));
		// Still 2, because the curve replaced here is the circle, which does not count. The path
		// and this section remain, and go with the surface.
		EXPECT_EQ(deleted, 2);
	}
	EXPECT_EQ(deleted, 4);
}

TEST_F(SurfaceSweptSplineTest, GetFrameTurnsWithLeastTwist) {
	const kaMat3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
	struct Case {
		const char *name;
		kaVec3 dir;
		kaMat3 expected;
	} cases[] = {
		{ "same direction", kaVec3(0, 0, 5), identity },
		{ "quarter turn", kaVec3(3, 0, 0), kaMat3(0, 0, -1, 0, 1, 0, 1, 0, 0) },
		{ "opposite", kaVec3(0, 0, -1), kaMat3(1, 0, 0, 0, -1, 0, 0, 0, -1) },
	};
	Swept s;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		kaMat3 frame = identity;
		// Source and result are the same matrix, so this also checks that the input is not
		// overwritten before it has been read.
		s.GetFrame(frame, c.dir, frame);
		EXPECT_TRUE(frame.Compare(c.expected, 1e-5f)) << frame.ToString(5);
	}

	// Any turn: rows stay orthonormal, row 2 follows the direction, and the rotation axis (the
	// normal of both directions) keeps its coordinates in the frame.
	std::mt19937 rng(12);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	for (int k = 0; k < 50; k++) {
		kaMat3 prev;
		prev[2] = kaVec3(u(rng), u(rng), u(rng));
		prev[2].Normalize();
		// A cross product with row 2 gives a perpendicular row 0, and the next one completes a
		// right-handed frame.
		prev[0] = prev[2].Cross(kaVec3(u(rng), u(rng), u(rng)));
		prev[0].Normalize();
		prev[1] = prev[2].Cross(prev[0]);
		kaVec3 dir(u(rng), u(rng), u(rng));
		kaMat3 next;
		// The direction goes in at its random length and is normalized only afterwards, for the
		// comparison.
		s.GetFrame(prev, dir, next);
		dir.Normalize();
		ASSERT_TRUE(Orthonormal(next));
		EXPECT_TRUE(next[2].Compare(dir, 1e-5f));
		kaVec3 axis = dir.Cross(prev[2]);
		axis.Normalize();
		for (int i = 0; i < 3; i++) {
			// A rotation leaves its own axis fixed, so each row keeps the same dot product with
			// it; any extra twist about the direction would change these values.
			EXPECT_NEAR(prev[i] * axis, next[i] * axis, 1e-4f);
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
