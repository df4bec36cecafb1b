/*
 * Checks curved patch subdivision on small control grids whose exact surface is known. MakeGrid
 * turns a position function into a patch, and Bezier evaluates that grid separately in double, so
 * explicit subdivision is compared point by point with a second calculation. Adaptive subdivision
 * is judged by its result instead: how many columns and rows survive, and how far the chords sag
 * from the arch. The rest covers limits, where SetSize and layout misuse must raise a fatal error
 * with a given message, while poor subdivision arguments must be clamped with a single warning.
 */
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "lib/geometry/Surface_Patch.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using PosFn = std::function<kaVec3(int i, int j)>;

// A width x height control grid whose vertex (i, j) is at pos(i, j), with st = (i, j).
kaSurface_Patch MakeGrid(int width, int height, const PosFn &pos) {
	// The constructor takes the maximum size and SetSize the current one. With both equal, rows
	// are packed, so vertex (i, j) is at j * width + i.
	kaSurface_Patch patch(width, height);
	patch.SetSize(width, height);
	for (int j = 0; j < height; j++) {
		for (int i = 0; i < width; i++) {
			kaDrawVert &v = patch.verts[j * width + i];
			v.Clear();
			v.xyz = pos(i, j);
			v.st.Set(static_cast<float>(i), static_cast<float>(j));
		}
	}
	return patch;
}

// A bumpy grid: no two blocks alike, nothing flat.
kaVec3 Bumpy(int i, int j) {
	// The remainder is 0 to 4, so z runs from -16 to 16 in steps of 8: (1, 1) gives 20 % 5 = 0 and
	// z = -16, (1, 0) gives 7 % 5 = 2 and z = 0.
	return kaVec3(16.0f * i, 16.0f * j, static_cast<float>(((i * 7 + j * 13) % 5) * 8 - 16));
}

kaVec3 Flat(int i, int j) {
	return kaVec3(32.0f * i, 32.0f * j, 8.0f);
}

// An arch over x, straight along y: row curve x = -64 + 128t, z = 256 t (1 - t).
kaVec3 Arch(int i, int j) {
	// Only the middle column is raised. Its weight at t = 0.5 is one half, so the curve peaks at
	// 64, not at the control height of 128.
	return kaVec3(-64.0f + 64.0f * i, 32.0f * j, i == 1 ? 128.0f : 0.0f);
}

// Biquadratic Bezier through Bernstein weights, in double: independent of the de Casteljau-like
// form the surface uses.
void Bezier(const kaSurface_Patch &patch, int width, int col, int row, double u, double v, double out[5]) {
	// The three weights sum to 1 in each direction; at u = 0.5 they are 0.25, 0.5 and 0.25.
	const double bu[3] = { (1 - u) * (1 - u), 2 * u * (1 - u), u * u };
	const double bv[3] = { (1 - v) * (1 - v), 2 * v * (1 - v), v * v };
	for (int c = 0; c < 5; c++) {
		out[c] = 0.0;
	}
	for (int k = 0; k < 3; k++) {
		for (int l = 0; l < 3; l++) {
			// (col, row) is the first corner of a 3 x 3 block and width the row stride, so the
			// patch passed in must still hold the unsubdivided control grid.
			const kaDrawVert &d = patch.verts[(row + l) * width + col + k];
			const double w = bu[k] * bv[l];
			out[0] += w * d.xyz.x;
			out[1] += w * d.xyz.y;
			out[2] += w * d.xyz.z;
			out[3] += w * d.st.x;
			out[4] += w * d.st.y;
		}
	}
}

// Exposes the layout operations for the misuse checks.
class PatchProbe : public kaSurface_Patch {
public:
	using kaSurface_Patch::kaSurface_Patch;
	using kaSurface_Patch::Collapse;
	using kaSurface_Patch::Expand;
};

// Tests count Common().warnings from zero, so each one has to start with an empty list.
class Surface_PatchTest : public LibTest {};

TEST_F(Surface_PatchTest, ExplicitSizes) {
	struct Case {
		int width, height, horz, vert;
		int outWidth, outHeight;
	};
	// Neighbouring blocks share a column, so a width holds (width - 1) / 2 blocks and yields that
	// many times horz, plus 1, columns. For 5 with horz 4 that is 2 * 4 + 1 = 9; for 2 it is 0 * 4
	// + 1 = 1. Heights follow the same rule.
	const Case cases[] = {
		{ 3, 3, 4, 4, 5, 5 },
		{ 5, 3, 4, 4, 9, 5 },
		{ 5, 5, 2, 3, 5, 7 },
		{ 7, 3, 1, 1, 4, 2 },
		{ 2, 3, 4, 4, 1, 5 }, // no 3 x 3 block: one column of cleared vertices
		{ 1, 1, 4, 4, 1, 1 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
		kaSurface_Patch patch = MakeGrid(c.width, c.height, Bumpy);
		patch.SubdivideExplicit(c.horz, c.vert, false, false);
		EXPECT_EQ(patch.GetWidth(), c.outWidth);
		EXPECT_EQ(patch.GetHeight(), c.outHeight);
		ASSERT_EQ(patch.verts.Num(), c.outWidth * c.outHeight);
		// Six indexes per quad: 5 x 5 vertices give 4 * 4 * 6 = 96. A single column gives none.
		EXPECT_EQ(patch.indexes.Num(), (c.outWidth - 1) * (c.outHeight - 1) * 6);
		EXPECT_EQ(patch.edgeIndexes.Num(), patch.indexes.Num());
		if (c.width < 3) {
			for (const kaDrawVert &v : patch.verts) {
				EXPECT_EQ(v.xyz, kaVec3(0, 0, 0));
			}
		}
		EXPECT_TRUE(Common().warnings.empty());
	}
}

TEST_F(Surface_PatchTest, ExplicitThreeByThreeGives32Triangles) {
	kaSurface_Patch patch = MakeGrid(3, 3, Bumpy);
	patch.SubdivideExplicit(4, 4, false, false);
	EXPECT_EQ(patch.verts.Num(), 25);
	EXPECT_EQ(patch.indexes.Num() / 3, 32);
	// The first quad's two triangles, wound as the renderer expects.
	const int first[6] = { 0, 6, 1, 0, 5, 6 };
	// Rows are 5 vertices long, so 1 is beside vertex 0, 5 is in the next row and 6 is diagonally
	// across. Both triangles share the diagonal 0 - 6.
	for (int k = 0; k < 6; k++) {
		EXPECT_EQ(patch.indexes[k], first[k]);
	}
	EXPECT_TRUE(patch.IsConnected());
}

TEST_F(Surface_PatchTest, ExplicitPointsLieOnTheBezierSurface) {
	const int width = 5, height = 5, horz = 3, vert = 4;
	const kaSurface_Patch control = MakeGrid(width, height, Bumpy);
	// Subdivision replaces the vertices in place, so the control grid is kept in a separate copy
	// for Bezier to read.
	kaSurface_Patch patch(control);
	patch.SubdivideExplicit(horz, vert, false, false);
	const int outWidth = patch.GetWidth();
	ASSERT_EQ(outWidth, 2 * horz + 1);
	ASSERT_EQ(patch.GetHeight(), 2 * vert + 1);

	for (int bi = 0; bi < 2; bi++) {
		for (int bj = 0; bj < 2; bj++) {
			for (int i = 0; i <= horz; i++) {
				for (int j = 0; j <= vert; j++) {
					double expect[5];
					// Blocks start two control columns or rows apart because they share their
					// border.
					Bezier(control, width, bi * 2, bj * 2, static_cast<double>(i) / horz, static_cast<double>(j) / vert, expect);
					// Block (1, 1) starts at row 4, column 3 of a 7 wide result, index 31. Border
					// vertices are checked from both sides: i = 3 of block 0 and i = 0 of block 1
					// are the same column.
					const kaDrawVert &v = patch.verts[(bj * vert + j) * outWidth + bi * horz + i];
					EXPECT_NEAR(v.xyz.x, expect[0], 1e-3);
					EXPECT_NEAR(v.xyz.y, expect[1], 1e-3);
					EXPECT_NEAR(v.xyz.z, expect[2], 1e-3);
					EXPECT_NEAR(v.st.x, expect[3], 1e-4);
					EXPECT_NEAR(v.st.y, expect[4], 1e-4);
				}
			}
		}
	}
}

TEST_F(Surface_PatchTest, FlatGridNormals) {
	// Slightly uneven but within the plane tolerance: every vertex still takes the plane normal.
	kaSurface_Patch patch = MakeGrid(3, 3, [](int i, int j) { return kaVec3(32.0f * i, 32.0f * j, (i == 1 && j == 1) ? 8.05f : 8.0f); });
	// The raised control vertex has weight 0.25 at the centre, so that sample lies 0.0125 above
	// the others. Over 32 units this is a slope of about 0.0004, which would show against the 1e-6
	// tolerance if normals came from neighbouring vertices.
	patch.SubdivideExplicit(2, 2, true, false);
	for (const kaDrawVert &v : patch.verts) {
		EXPECT_NEAR(v.normal.x, 0.0f, 1e-6);
		EXPECT_NEAR(v.normal.y, 0.0f, 1e-6);
		EXPECT_NEAR(v.normal.z, 1.0f, 1e-6);
	}
}

TEST_F(Surface_PatchTest, AdaptiveFlatGridCollapsesToOneQuad) {
	kaSurface_Patch patch = MakeGrid(3, 3, Flat);
	patch.Subdivide(4.0f, 4.0f, -1.0f, true);
	EXPECT_EQ(patch.GetWidth(), 2);
	EXPECT_EQ(patch.GetHeight(), 2);
	ASSERT_EQ(patch.verts.Num(), 4);
	EXPECT_EQ(patch.indexes.Num(), 6);
	// Vertex 3 of a 2 x 2 grid is the far corner; it must be the control vertex exactly, without
	// rounding.
	EXPECT_EQ(patch.verts[3].xyz, kaVec3(64, 64, 8));
	for (const kaDrawVert &v : patch.verts) {
		EXPECT_EQ(v.normal, kaVec3(0, 0, 1));
	}
}

TEST_F(Surface_PatchTest, AdaptiveArchStaysOnItsCurve) {
	int previousWidth = 0;
	// The limits run from loose to tight, because each round must end with more columns than the
	// one before.
	for (float error : { 16.0f, 4.0f, 1.0f, 0.25f }) {
		SCOPED_TRACE(error);
		kaSurface_Patch patch = MakeGrid(3, 3, Arch);
		patch.Subdivide(error, error, -1.0f, false);
		// Straight along y: the middle row goes.
		EXPECT_EQ(patch.GetHeight(), 2);
		EXPECT_GT(patch.GetWidth(), previousWidth);
		previousWidth = patch.GetWidth();
		float maxSag = 0.0f;
		for (int i = 0; i < patch.GetWidth(); i++) {
			const kaVec3 &p = patch.verts[i].xyz;
			// Inverts x = -64 + 128t, so x = 0 gives t = 0.5 and an expected z of 64.
			const double t = (p.x + 64.0) / 128.0;
			EXPECT_NEAR(p.z, 256.0 * t * (1.0 - t), 1e-3);
			if (i > 0) {
				// The chord's midpoint must be within the limit of the curve.
				const kaVec3 &q = patch.verts[i - 1].xyz;
				const double tm = ((p.x + q.x) * 0.5 + 64.0) / 128.0;
				// Sag is measured vertically. A chord from (-64, 0) to (0, 64) has its midpoint at
				// z = 32, where the curve is at 48: a sag of 16, just within the first limit. The
				// arch is concave, so starting from zero loses nothing.
				maxSag = std::max(maxSag, static_cast<float>(256.0 * tm * (1.0 - tm) - (p.z + q.z) * 0.5));
			}
		}
		EXPECT_LE(maxSag, error);
		EXPECT_EQ(patch.indexes.Num(), (patch.GetWidth() - 1) * 6);
	}
}

TEST_F(Surface_PatchTest, AdaptiveLengthLimitSplitsFlatSpans) {
	kaSurface_Patch patch = MakeGrid(3, 3, Flat);
	// Control columns are 32 apart, beyond the length limit of 20, while the error limits give a
	// flat grid no reason to split.
	patch.Subdivide(4.0f, 4.0f, 20.0f, false);
	// The straight columns added by the length test are removed again afterwards.
	EXPECT_EQ(patch.GetWidth(), 2);
	EXPECT_EQ(patch.GetHeight(), 2);
}

TEST_F(Surface_PatchTest, CylinderNormalsSmoothAcrossTheSeam) {
	// Nine columns round a circle, the last on the first; three rows up the axis.
	const float radius = 64.0f;
	kaSurface_Patch patch = MakeGrid(9, 3, [&](int i, int j) {
		// The remainder makes column 8 use the angle of column 0, so both ends of the seam have
		// identical positions. An angle of 2 pi would leave a small rounding difference.
		const double a = (i % 8) * M_PI / 4.0;
		return kaVec3(static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a)), 32.0f * j);
	});
	patch.SubdivideExplicit(2, 2, true, false);
	const int w = patch.GetWidth();
	// Nine control columns are four blocks, and 4 * 2 + 1 = 9.
	ASSERT_EQ(w, 9);
	for (int row = 0; row < patch.GetHeight(); row++) {
		const kaVec3 &first = patch.verts[row * w].normal;
		const kaVec3 &last = patch.verts[row * w + w - 1].normal;
		EXPECT_NEAR(first.x, last.x, 1e-5);
		EXPECT_NEAR(first.y, last.y, 1e-5);
		EXPECT_NEAR(first.z, last.z, 1e-5);
		// Radial at angle 0, not skewed towards the side that has neighbours.
		EXPECT_NEAR(std::fabs(first.x), 1.0f, 1e-5);
		EXPECT_NEAR(first.y, 0.0f, 1e-5);
		EXPECT_NEAR(first.z, 0.0f, 1e-5);
	}
}

TEST_F(Surface_PatchTest, SizeLimitsAreFatal) {
	struct Case {
		int maxWidth, maxHeight, width, height;
		const char *message;
	};
	const Case cases[] = {
		{ 1024, 3, 1025, 3, "kaSurface_Patch::SetSize: invalid patchWidth" },
		{ 1024, 3, 0, 3, "kaSurface_Patch::SetSize: invalid patchWidth" },
		{ 3, 1024, 3, 1025, "kaSurface_Patch::SetSize: invalid patchHeight" },
		{ 3, 1024, 3, -1, "kaSurface_Patch::SetSize: invalid patchHeight" },
	};
	for (const Case &c : cases) {
		kaSurface_Patch patch(c.maxWidth, c.maxHeight);
		try {
			patch.SetSize(c.width, c.height);
			ADD_FAILURE() << c.width << "x" << c.height << " accepted";
		} catch (const kaFatalErrorForTest &e) {
			// The message also tells which of the two dimensions was refused.
			EXPECT_EQ(e.message, c.message);
		}
	}
	kaSurface_Patch patch(1024, 3);
	// A width equal to the maximum is still valid; only 1025 is too large.
	patch.SetSize(1024, 2);
	EXPECT_EQ(patch.verts.Num(), 1024 * 2);
}

TEST_F(Surface_PatchTest, LayoutMisuseIsFatal) {
	PatchProbe patch(3, 3);
	patch.SetSize(3, 3);
	try {
		patch.Collapse();
		ADD_FAILURE();
	} catch (const kaFatalErrorForTest &e) {
		EXPECT_EQ(e.message, "kaSurface_Patch::Collapse: patch not expanded");
	}
	// The first Expand is legal and puts the patch into the state in which a second one must fail.
	patch.Expand();
	try {
		patch.Expand();
		ADD_FAILURE();
	} catch (const kaFatalErrorForTest &e) {
		EXPECT_EQ(e.message, "kaSurface_Patch::Expand: patch alread expanded");
	}
}

TEST_F(Surface_PatchTest, ExpandCollapseKeepsVertices) {
	PatchProbe patch(7, 5);
	patch.SetSize(3, 2);
	for (int k = 0; k < 6; k++) {
		patch.verts[k].Clear();
		patch.verts[k].xyz.Set(static_cast<float>(k), 0, 0);
	}
	patch.Expand();
	EXPECT_EQ(patch.verts.Num(), 35);
	// Vertex 5 is row 1, column 2 of the packed 3 wide grid. Expanded rows are 7 long, the maximum
	// width, so it moves to index 9.
	EXPECT_EQ(patch.verts[7 + 2].xyz.x, 5.0f);
	patch.Collapse();
	ASSERT_EQ(patch.verts.Num(), 6);
	for (int k = 0; k < 6; k++) {
		EXPECT_EQ(patch.verts[k].xyz.x, static_cast<float>(k));
	}
}

TEST_F(Surface_PatchTest, ExplicitCountsBelowOneAreClamped) {
	kaSurface_Patch patch = MakeGrid(3, 3, Bumpy);
	patch.SubdivideExplicit(0, -3, false, false);
	// One span per block keeps just its corners, so 3 x 3 becomes 2 x 2 and vertex 3 is control
	// vertex (2, 2).
	EXPECT_EQ(patch.GetWidth(), 2);
	EXPECT_EQ(patch.GetHeight(), 2);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("0 x -3 changed to 1 x 1"), std::string::npos) << Common().warnings[0];
	// The corners of the block, sampled at defined parameters.
	EXPECT_EQ(patch.verts[3].xyz, Bumpy(2, 2));
}

TEST_F(Surface_PatchTest, ExplicitCountsAreCappedBySize) {
	kaSurface_Patch patch = MakeGrid(5, 3, Bumpy);
	// Two blocks of this count would need 2000000001 columns, and three rows of those no longer
	// fit a 32-bit int.
	patch.SubdivideExplicit(1000000000, 2, false, false);
	EXPECT_LE(patch.GetWidth(), kaSurface_Patch::MAX_SUBDIVIDED_SIZE);
	// The cap applies per block and rounds down: limits of 9 and 10 would both give 2 * 4 + 1 = 9
	// columns.
	EXPECT_EQ(patch.GetWidth(), 2 * ((kaSurface_Patch::MAX_SUBDIVIDED_SIZE - 1) / 2) + 1);
	EXPECT_EQ(patch.GetHeight(), 3);
	EXPECT_EQ(Common().warnings.size(), 1u);
}

TEST_F(Surface_PatchTest, AdaptiveZeroLimitsAreClamped) {
	kaSurface_Patch clamped = MakeGrid(3, 3, Arch);
	clamped.Subdivide(0.0f, -2.0f, -1.0f, false);
	// Counted before the reference patch is subdivided, so this one warning covers both bad limits
	// of the first call.
	ASSERT_EQ(Common().warnings.size(), 1u);

	kaSurface_Patch reference = MakeGrid(3, 3, Arch);
	reference.Subdivide(kaSurface_Patch::MIN_SUBDIVIDE_ERROR, kaSurface_Patch::MIN_SUBDIVIDE_ERROR, -1.0f, false);
	ASSERT_EQ(clamped.verts.Num(), reference.verts.Num());
	for (int k = 0; k < clamped.verts.Num(); k++) {
		EXPECT_EQ(clamped.verts[k].xyz, reference.verts[k].xyz);
	}
}

TEST_F(Surface_PatchTest, AdaptiveGrowthIsBounded) {
	// A huge arch with a tiny limit would otherwise split far beyond what memory holds.
	kaSurface_Patch patch = MakeGrid(3, 3, [](int i, int j) { return Arch(i, j) * 1.0e6f; });
	// The scaled curve peaks at 64000000, where adjacent floats are 4 apart, so rounding alone can
	// exceed this limit and the size cap has to end the splitting.
	patch.Subdivide(1.0e-6f, 1.0e-6f, -1.0f, false);
	EXPECT_LE(patch.GetWidth(), kaSurface_Patch::MAX_SUBDIVIDED_SIZE);
	EXPECT_EQ(patch.GetHeight(), 2);
	EXPECT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(patch.indexes.Num(), (patch.GetWidth() - 1) * 6);
}

}

}  // namespace VELMOR_FILE_SCOPE
