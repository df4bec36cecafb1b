#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/geometry/DominantTri.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/SilEdge.h"
#include "lib/geometry/SilTraceVert.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "lib/math/simd/SIMD_Generic.h"

namespace VELMOR_FILE_SCOPE {

namespace {

uint32_t Bits(const float f) { return std::bit_cast<uint32_t>(f); }

kaDrawVert Vert(const float x, const float y, const float z, const float s = 0, const float t = 0) {
	kaDrawVert v;
	v.Clear();
	v.xyz.Set(x, y, z);
	v.st.Set(s, t);
	return v;
}

class SIMDGenericCullTest : public ::testing::Test {
protected:
	kaSIMD_Generic generic;
	kaSIMDProcessor &simd = generic;
};

// The bit-trick reciprocal square root with one Newton step gives 0.99830717 for 1, never 1.
TEST_F(SIMDGenericCullTest, DeriveTriPlanesKnownAnswerInEveryForm) {
	const kaDrawVert dv[3] = { Vert(0, 0, 0), Vert(1, 0, 0), Vert(0, 1, 0) };
	const moSilTraceVertT sv[3] = { { 0, 0, 0, 0 }, { 1, 0, 0, 0 }, { 0, 1, 0, 0 } };
	const int idx[3] = { 0, 1, 2 };
	const unsigned short idx16[3] = { 0, 1, 2 };
	kaPlane planes[3];
	simd.DeriveTriPlanes(&planes[0], dv, 3, idx, 3);
	simd.DeriveTriPlanes(&planes[1], sv, 3, idx, 3);
	simd.DeriveTriPlanes(&planes[2], sv, 3, idx16, 3);
	for (const kaPlane &p : planes) {
		EXPECT_EQ(Bits(p.a), Bits(0.0f));
		EXPECT_EQ(Bits(p.b), Bits(0.0f));
		EXPECT_EQ(p.c, -0.99830717f);
		EXPECT_NE(p.c, -1.0f);
		EXPECT_EQ(Bits(p.d), Bits(-0.0f));
	}
}

TEST_F(SIMDGenericCullTest, DeriveTriPlanesDegenerateAndOffset) {
	// A degenerate triangle stays a zero plane; a triangle at z = 4 gets distance ~4 along -z.
	const kaDrawVert v[5] = { Vert(1, 1, 1), Vert(2, 2, 2), Vert(0, 0, 4), Vert(3, 0, 4), Vert(0, 3, 4) };
	const int idx[7] = { 0, 1, 1, 2, 3, 4, 0 };
	kaPlane planes[3];
	planes[2].Set(9, 9, 9, 9);
	simd.DeriveTriPlanes(planes, v, 5, idx, 7);
	EXPECT_EQ(planes[0].a, 0.0f);
	EXPECT_EQ(planes[0].b, 0.0f);
	EXPECT_EQ(planes[0].c, 0.0f);
	EXPECT_EQ(planes[0].d, 0.0f);
	EXPECT_NEAR(planes[1].c, -1.0f, 2e-3f);
	EXPECT_NEAR(planes[1].d, 4.0f, 1e-2f);
	// A trailing partial triangle is not a triangle.
	EXPECT_EQ(planes[2].a, 9.0f);
}

struct CullCase {
	kaVec3 p;
	float radius;
	unsigned char traceBits;
};

// Planes 0..3 face +x, -x, +y, -y through the origin.
TEST_F(SIMDGenericCullTest, TracePointCullBitsAndOr) {
	const kaPlane planes[4] = { kaPlane(1, 0, 0, 0), kaPlane(-1, 0, 0, 0), kaPlane(0, 1, 0, 0), kaPlane(0, -1, 0, 0) };
	const CullCase cases[] = {
		// On every plane with radius 0: radius + d is +0 (bits 0-3 set), d - radius is +0 (4-7 clear).
		{ kaVec3(0, 0, 0), 0.0f, 0x0F },
		// x = 5 with radius 1: more than the radius behind plane 1 (bit 1 clear), less than the
		// radius in front of planes 1 to 3 (bits 5 to 7).
		{ kaVec3(5, 0, 0), 1.0f, 0xED },
		// x = 0.5 with radius 1: within the radius of both x planes.
		{ kaVec3(0.5f, 0, 0), 1.0f, 0xFF },
		{ kaVec3(0, 3, 0), 1.0f, 0xB7 },
	};
	const int n = static_cast<int>(std::size(cases));
	std::vector<kaDrawVert> dv;
	std::vector<moSilTraceVertT> sv;
	for (const CullCase &c : cases) {
		dv.push_back(Vert(c.p.x, c.p.y, c.p.z));
		sv.push_back({ c.p.x, c.p.y, c.p.z, 0 });
	}
	for (int i = 0; i < n; i++) {
		unsigned char bits[1], orOfAll = 0;
		simd.TracePointCull(bits, orOfAll, cases[i].radius, planes, &dv[i], 1);
		EXPECT_EQ(bits[0], cases[i].traceBits) << i;
		EXPECT_EQ(orOfAll, cases[i].traceBits) << i;
		simd.TracePointCull(bits, orOfAll, cases[i].radius, planes, &sv[i], 1);
		EXPECT_EQ(bits[0], cases[i].traceBits) << i;
	}
	unsigned char bits[2], orOfAll = 0;
	simd.TracePointCull(bits, orOfAll, 1.0f, planes, &dv[1], 2);
	EXPECT_EQ(orOfAll, 0xED | 0xFF);
	simd.TracePointCull(bits, orOfAll, 0.0f, planes, &dv[0], 2);
	EXPECT_EQ(bits[1], 0x2D);
	EXPECT_EQ(orOfAll, 0x0F | 0x2D);
	orOfAll = 0x55;
	simd.TracePointCull(nullptr, orOfAll, 1.0f, planes, dv.data(), 0);
	EXPECT_EQ(orOfAll, 0);
}

TEST_F(SIMDGenericCullTest, DecalAndOverlayPointCull) {
	// Six planes of the unit cube, normals inward: distance >= +0 means inside.
	const kaPlane planes[6] = { kaPlane(1, 0, 0, 0), kaPlane(-1, 0, 0, 1), kaPlane(0, 1, 0, 0),
		kaPlane(0, -1, 0, 1), kaPlane(0, 0, 1, 0), kaPlane(0, 0, -1, 1) };
	const kaDrawVert v[4] = { Vert(0.5f, 0.5f, 0.5f), Vert(0, 0, 0), Vert(2, 0.5f, 0.5f), Vert(-1e-30f, 0.5f, 0.5f) };
	unsigned char bits[4];
	simd.DecalPointCull(bits, planes, v, 4);
	EXPECT_EQ(bits[0], 0x3F);
	EXPECT_EQ(bits[1], 0x3F);  // on three planes: distance +0 counts as in front
	EXPECT_EQ(bits[2], 0x3F & ~0x02);
	EXPECT_EQ(bits[3], 0x3F & ~0x01);

	// Inverted planes: behind all six.
	kaPlane inverted[6];
	for (int k = 0; k < 6; k++) {
		inverted[k] = -planes[k];
	}
	simd.DecalPointCull(bits, inverted, v, 1);
	EXPECT_EQ(bits[0], 0);

	// Overlay: s = x, t = y; bits for s < 0, t < 0, s > 1, t > 1; s = 1 exactly sets nothing.
	const kaPlane st[2] = { kaPlane(1, 0, 0, 0), kaPlane(0, 1, 0, 0) };
	const moSilTraceVertT o[4] = { { 1, 0.5f, 0, 0 }, { -0.5f, 2, 0, 0 }, { 1.5f, -1, 0, 0 }, { 0.25f, 0.75f, 0, 0 } };
	kaVec2 tc[4];
	simd.OverlayPointCull(bits, tc, st, o, 4);
	EXPECT_EQ(bits[0], 0);
	EXPECT_EQ(bits[1], 0x01 | 0x08);
	EXPECT_EQ(bits[2], 0x04 | 0x02);
	EXPECT_EQ(bits[3], 0);
	EXPECT_EQ(tc[1], kaVec2(-0.5f, 2));
}

TEST_F(SIMDGenericCullTest, DeriveTangentsAccumulatesAndFlipsMirrored) {
	// Triangle 0..2 mapped s = x, t = y; triangle 3..5 at the same place mirrored in s; the first
	// triangle is listed twice. Vertex 6 is not used.
	kaDrawVert v[7] = { Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 1, 0), Vert(0, 1, 0, 0, 1),
		Vert(0, 0, 0, 1, 0), Vert(1, 0, 0, 0, 0), Vert(0, 1, 0, 1, 1), Vert(7, 7, 7) };
	v[0].normal.Set(100, 100, 100);
	v[6].normal.Set(3, 3, 3);
	const int idx[9] = { 0, 1, 2, 3, 4, 5, 0, 1, 2 };
	kaPlane planes[3];
	simd.DeriveTangents(planes, v, 7, idx, 9);

	// The first visit overwrites what the vertex held, the second adds.
	EXPECT_EQ(v[0].normal, kaVec3(0, 0, 2 * planes[0].c));
	EXPECT_EQ(planes[0].c, -0.99830717f);
	EXPECT_NEAR(v[0].tangents[0].x, 2.0f, 8e-3f);
	EXPECT_NEAR(v[0].tangents[1].y, 2.0f, 8e-3f);
	// Mirrored: the tangents follow increasing s and t, so the first one points along -x.
	EXPECT_NEAR(v[3].tangents[0].x, -1.0f, 2e-3f);
	EXPECT_NEAR(v[3].tangents[1].y, 1.0f, 2e-3f);
	EXPECT_EQ(v[3].normal, v[1].normal * 0.5f);
	EXPECT_EQ(v[6].normal, kaVec3(3, 3, 3));
}

TEST_F(SIMDGenericCullTest, UnsmoothedThenNormalizedTangents) {
	kaDrawVert v[3] = { Vert(0, 0, 0, 0, 0), Vert(2, 0, 0, 1, 0), Vert(0, 3, 0, 0, 1) };
	const dominantTri_s tris[3] = { { 1, 2, { 0.5f, 1.0f, 2.0f } }, { 2, 0, { 1, 1, 1 } }, { 0, 1, { 1, 1, 1 } } };
	simd.DeriveUnsmoothedTangents(v, tris, 3);
	// d0 = (2,0,0), d1 = (0,3,0), dt0 = 0, dt1 = 1: normal = 2 (d1 x d0) = (0,0,-12);
	// tangent = 0.5 (d0 dt1 - d1 dt0) = (1,0,0); second = 1 (tangent x normal) = (0,12,0).
	EXPECT_EQ(v[0].normal, kaVec3(0, 0, -12));
	EXPECT_EQ(v[0].tangents[0], kaVec3(1, 0, 0));
	EXPECT_EQ(v[0].tangents[1], kaVec3(0, 12, 0));

	std::mt19937 rng(7);
	std::uniform_real_distribution<float> d(-5, 5);
	std::vector<kaDrawVert> verts(9);
	for (kaDrawVert &dv : verts) {
		dv.Clear();
		dv.normal.Set(d(rng), d(rng), d(rng));
		dv.tangents[0].Set(d(rng), d(rng), d(rng));
		dv.tangents[1].Set(d(rng), d(rng), d(rng));
	}
	simd.NormalizeTangents(verts.data(), 9);
	for (const kaDrawVert &dv : verts) {
		EXPECT_NEAR(dv.normal.Length(), 1.0f, 4e-3f);
		for (const kaVec3 &t : dv.tangents) {
			EXPECT_NEAR(t.Length(), 1.0f, 4e-3f);
			EXPECT_NEAR(t * dv.normal, 0.0f, 1e-2f);
		}
	}
}

TEST_F(SIMDGenericCullTest, LightVectorsOnlyForUsedVertices) {
	kaDrawVert v[3] = { Vert(0, 0, 0), Vert(1, 0, 0), Vert(9, 9, 9) };
	for (kaDrawVert &dv : v) {
		dv.tangents[0].Set(1, 0, 0);
		dv.tangents[1].Set(0, 1, 0);
		dv.normal.Set(0, 0, 1);
	}
	const int idx[3] = { 0, 1, 0 };
	const kaVec3 light(3, 4, 12);
	kaVec3 lv[3];
	lv[2].Set(-1, -1, -1);
	simd.CreateTextureSpaceLightVectors(lv, light, v, 3, idx, 3);
	EXPECT_EQ(lv[0], kaVec3(3, 4, 12));
	EXPECT_EQ(lv[1], kaVec3(2, 4, 12));
	EXPECT_EQ(lv[2], kaVec3(-1, -1, -1));

	kaVec4 tc[3];
	tc[2].Set(-1, -1, -1, -1);
	simd.CreateSpecularTextureCoords(tc, light, kaVec3(0, 0, -5), v, 3, idx, 3);
	// Unit toward the light (3,4,12)/13 plus unit toward the view (0,0,-1).
	EXPECT_NEAR(tc[0].x, 3.0f / 13, 5e-3f);
	EXPECT_NEAR(tc[0].y, 4.0f / 13, 5e-3f);
	EXPECT_NEAR(tc[0].z, 12.0f / 13 - 1, 5e-3f);
	EXPECT_EQ(tc[0].w, 1.0f);
	EXPECT_EQ(tc[2], kaVec4(-1, -1, -1, -1));
}

TEST_F(SIMDGenericCullTest, ShadowCaches) {
	const kaDrawVert v[3] = { Vert(1, 2, 3), Vert(4, 5, 6), Vert(7, 8, 9) };
	int remap[3] = { 0, -1, 0 };
	kaVec4 cache[6];
	EXPECT_EQ(simd.CreateShadowCache(cache, remap, kaVec3(1, 1, 1), v, 3), 4);
	EXPECT_EQ(remap[0], 0);
	EXPECT_EQ(remap[1], -1);
	EXPECT_EQ(remap[2], 2);
	EXPECT_EQ(cache[0], kaVec4(1, 2, 3, 1));
	EXPECT_EQ(cache[1], kaVec4(0, 1, 2, 0));
	EXPECT_EQ(cache[2], kaVec4(7, 8, 9, 1));
	EXPECT_EQ(cache[3], kaVec4(6, 7, 8, 0));

	EXPECT_EQ(simd.CreateVertexProgramShadowCache(cache, v, 3), 6);
	EXPECT_EQ(cache[4], kaVec4(7, 8, 9, 1));
	EXPECT_EQ(cache[5], kaVec4(7, 8, 9, 0));
	EXPECT_EQ(simd.CreateVertexProgramShadowCache(nullptr, v, -2), 0);
}

TEST_F(SIMDGenericCullTest, ShadowVolumeIndexes) {
	const unsigned char facing0[4] = { 1, 0, 2, 0 };
	EXPECT_EQ(simd.ShadowVolume_CountFacing(facing0, 4), 3);

	// Triangle 1 is culled (its vertices share bit 2); triangle 3 is not (no common bit).
	unsigned char facing[4] = { 1, 0, 2, 0 };
	const int idx[12] = { 0, 1, 2, 3, 4, 5, 0, 1, 2, 5, 6, 7 };
	const unsigned char cull[8] = { 0, 0, 0, 4, 5, 6, 1, 2 };
	EXPECT_EQ(simd.ShadowVolume_CountFacingCull(facing, 4, idx, cull), 3);
	EXPECT_EQ(facing[1], 1);
	EXPECT_EQ(facing[3], 0);

	// Edge 0 separates a facing and a non-facing triangle; edge 1 does not.
	const unsigned char f[3] = { 1, 0, 0 };
	const silEdge_t edges[2] = { { 0, 1, 3, 5 }, { 1, 2, 4, 6 } };
	int sil[12];
	ASSERT_EQ(simd.ShadowVolume_CreateSilTriangles(sil, f, edges, 2), 6);
	// a = 6, b = 10: a, b ^ 1, b ^ 0, a ^ 0, a ^ 1, b ^ 1.
	const int expectedSil[6] = { 6, 11, 10, 6, 7, 11 };
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(sil[i], expectedSil[i]) << i;
	}

	int caps[12];
	const int tris[6] = { 1, 2, 3, 4, 5, 6 };
	ASSERT_EQ(simd.ShadowVolume_CreateCapTriangles(caps, f, tris, 6), 6);
	const int expectedCaps[6] = { 12, 10, 8, 9, 11, 13 };
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(caps[i], expectedCaps[i]) << i;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
