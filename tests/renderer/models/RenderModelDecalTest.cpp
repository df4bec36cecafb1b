// Decals on plain static models: the projection record, the triangles cut out of a surface, where
// windings go in the chain, depth fades, the fading pass, and the demo record's reader.

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/save/DemoFile.h"
#include "lib/dict/Dict.h"
#include "lib/geometry/Winding.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelStatic.h"
#include "support/DemoFileFixture.h"
#include "support/NullDeclManager.h"

extern kaCVar r_decalFadeEarlyOut;

namespace VELMOR_FILE_SCOPE {

namespace {

// "textures/blood" and "textures/scorch" find their material, any other name the default.
class DecalDecls : public NullDeclManager {
public:
	DecalDecls() {
		const char *names[3] = {"textures/default", "textures/blood", "textures/scorch"};
		for (int i = 0; i < 3; i++) {
			records[i].name = names[i];
			materials[i].base = &records[i];
			materials[i].decalStayMilliseconds = 1000;
		}
	}
	const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
		for (int i = 1; i < 3; i++) {
			if (std::strcmp(name, records[i].name.c_str()) == 0) {
				return &materials[i];
			}
		}
		return makeDefault ? &materials[0] : nullptr;
	}
	kaDeclLocal records[3];
	kaMaterial materials[3];
};

void DecalAddPoint(kaWinding &w, const kaVec5 &p) {
	const int n = w.GetNumPoints();
	ASSERT_TRUE(w.SetNumPoints(n + 1));
	w[n] = p;
}

// A square of side 10 at z = 0 from the origin, two triangles.
srfTriangles_s *DecalTestSquare() {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, 4);
	R_AllocStaticTriSurfIndexes(tri, 6);
	tri->numVerts = 4;
	tri->numIndexes = 6;
	const kaVec3 xyz[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
	for (int i = 0; i < 4; i++) {
		tri->verts[i].Clear();
		tri->verts[i].xyz = xyz[i];
	}
	const int indexes[6] = {0, 1, 2, 0, 2, 3};
	for (int i = 0; i < 6; i++) {
		tri->indexes[i] = indexes[i];
	}
	R_BoundTriSurf(tri);
	return tri;
}

// The projection quad from (2, 2) to (6, 6) at height z, its normal up, s along x and t along y.
kaFixedWinding DecalQuad(float z) {
	kaFixedWinding w;
	const float pts[4][4] = {{2, 2, 0, 0}, {2, 6, 0, 1}, {6, 6, 1, 1}, {6, 2, 1, 0}};
	for (const auto &p : pts) {
		DecalAddPoint(w, kaVec5(p[0], p[1], z, p[2], p[3]));
	}
	return w;
}

// n points on a circle of radius 1 in z = 0, wound so that the normal is +z.
kaFixedWinding DecalPolygon(int n, float cx = 0.0f) {
	kaFixedWinding w;
	for (int i = 0; i < n; i++) {
		const float a = -2.0f * 3.14159265f * float(i) / float(n);
		DecalAddPoint(w, kaVec5(cx + std::cos(a), std::sin(a), 0.0f, 0.0f, 0.0f));
	}
	return w;
}

float DecalArea(const kaRenderModelDecal *chain) {
	float area = 0.0f;
	for (const kaRenderModelDecal *d = chain; d != nullptr; d = d->nextDecal) {
		for (int i = 0; i < d->tri.numIndexes; i += 3) {
			const kaVec3 &a = d->verts[d->indexes[i]].xyz;
			const kaVec3 &b = d->verts[d->indexes[i + 1]].xyz;
			const kaVec3 &c = d->verts[d->indexes[i + 2]].xyz;
			area += 0.5f * (b - a).Cross(c - a).Length();
		}
	}
	return area;
}

int DecalChainLength(const kaRenderModelDecal *chain) {
	int n = 0;
	for (; chain != nullptr; chain = chain->nextDecal) {
		n++;
	}
	return n;
}

void FreeDecalTestChain(kaRenderModelDecal *chain) {
	while (chain != nullptr) {
		kaRenderModelDecal *next = chain->nextDecal;
		kaRenderModelDecal::Free(chain);
		chain = next;
	}
}

class RenderModelDecalTest : public DemoFileFixture {
protected:
	RenderModelDecalTest() : DemoFileFixture("decal") {}
	void SetUp() override {
		DemoFileFixture::SetUp();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDecls = declManager;
		declManager = &decls;
		model.InitEmpty("_decal_square");
		model.AddSurface({0, Blood(), DecalTestSquare()});
		fadePlanes[0] = kaPlane(0, 0, 1, -4); // fade depth 4 in front of z = 0
		fadePlanes[1] = kaPlane(0, 0, -1, 100);
	}
	void TearDown() override {
		FreeDecalTestChain(chain);
		declManager = savedDecls;
		DemoFileFixture::TearDown();
	}
	const kaMaterial *Blood() { return &decls.materials[1]; }
	const kaMaterial *Scorch() { return &decls.materials[2]; }
	kaRenderModelDecal *Chain() {
		if (chain == nullptr) {
			chain = kaRenderModelDecal::Alloc();
		}
		return chain;
	}
	// A new chain holding the 4 by 4 quad's parallel decal from (4, 4, 10) on the model.
	void CutAFreshChain(const kaRenderModel &on) {
		FreeDecalTestChain(chain);
		chain = nullptr;
		decalProjectionInfo_s info;
		ASSERT_TRUE(kaRenderModelDecal::CreateProjectionInfo(info, DecalQuad(-2), kaVec3(4, 4, 10), true, 4, Blood(), 0));
		Chain()->CreateDecal(&on, info);
	}
	void Write(const std::function<void(kaDemoFile &)> &body) {
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting("demos/decal.demo"));
		body(demo);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}
	bool Read(kaRenderModelDecal *decal, bool &result) {
		kaDemoFile demo;
		EXPECT_TRUE(demo.OpenForReading("demos/decal.demo", false, true));
		result = decal->ReadFromDemoFile(&demo);
		return demo.IsOpen();
	}

	DecalDecls decls;
	kaDeclManager *savedDecls = nullptr;
	kaRenderModelStatic model;
	kaRenderModelDecal *chain = nullptr;
	kaPlane fadePlanes[2];
};

TEST_F(RenderModelDecalTest, OnlyAFourPointWindingMakesAProjection) {
	decalProjectionInfo_s info;
	kaFixedWinding three;
	for (int i = 0; i < 3; i++) {
		DecalAddPoint(three, kaVec5(float(i), float(i == 2), 0, 0, 0));
	}
	Common().Clear();
	EXPECT_FALSE(kaRenderModelDecal::CreateProjectionInfo(info, three, kaVec3(0, 0, 10), true, 4, Blood(), 0));
	EXPECT_EQ(Common().Output(), "kaRenderModelDecal::CreateProjectionInfo: winding must have 4 points\n");

	ASSERT_TRUE(kaRenderModelDecal::CreateProjectionInfo(info, DecalQuad(-2), kaVec3(4, 4, 10), true, 4, Blood(), 7));
	EXPECT_EQ(info.boundingPlanes[4], kaPlane(0, 0, 1, -10)); // through the origin
	EXPECT_EQ(info.boundingPlanes[5], kaPlane(0, 0, -1, -2)); // the winding plane, flipped
	EXPECT_EQ(info.fadePlanes[0], kaPlane(0, 0, 1, -2));
	EXPECT_EQ(info.fadePlanes[1], kaPlane(0, 0, -1, 6));
	EXPECT_EQ(info.startTime, 7);
	EXPECT_FALSE(info.forceDecal);
	// The texture axes give every corner its own coordinates back.
	const kaFixedWinding quad = DecalQuad(-2);
	for (int i = 0; i < 4; i++) {
		const kaVec3 p(quad[i].x, quad[i].y, quad[i].z);
		EXPECT_NEAR(info.textureAxes[0].Distance(p), quad[i].s, 1e-6) << i;
		EXPECT_NEAR(info.textureAxes[1].Distance(p), quad[i].t, 1e-6) << i;
	}
	// Parallel bounds reach from the fade depth behind the winding up to the origin's height.
	EXPECT_EQ(info.bounds[0], kaVec3(2, 2, -6));
	EXPECT_EQ(info.bounds[1], kaVec3(6, 6, 10));
}

TEST_F(RenderModelDecalTest, ADecalCoversTheProjectedPartOfTheSurface) {
	struct Case {
		bool parallel;
		float side;  // of the covered square at z = 0, centred on (4, 4)
		float scale; // a surface point's texture coordinates come from (4, 4) + (p - (4, 4)) * scale
	};
	// From (4, 4, 10) the winding 12 below the origin is seen 10 below it at 10 / 12 of its size.
	const Case cases[] = {{true, 4.0f, 1.0f}, {false, 4.0f * 10.0f / 12.0f, 1.2f}};
	for (const Case &c : cases) {
		FreeDecalTestChain(chain);
		chain = nullptr;
		decalProjectionInfo_s info;
		ASSERT_TRUE(kaRenderModelDecal::CreateProjectionInfo(info, DecalQuad(-2), kaVec3(4, 4, 10), c.parallel, 4,
		                                                     Blood(), 50));
		Chain()->CreateDecal(&model, info);
		EXPECT_NEAR(DecalArea(chain), c.side * c.side, 1e-4) << c.parallel;
		for (const kaRenderModelDecal *d = chain; d != nullptr; d = d->nextDecal) {
			EXPECT_EQ(d->material, Blood());
			for (int i = 0; i < d->tri.numVerts; i++) {
				const kaDrawVert &v = d->verts[i];
				EXPECT_LE(std::fabs(v.xyz.x - 4.0f), c.side / 2 + 1e-4f);
				EXPECT_LE(std::fabs(v.xyz.y - 4.0f), c.side / 2 + 1e-4f);
				EXPECT_EQ(v.xyz.z, 0.0f); // the unprojected position
				EXPECT_NEAR(v.st.x, (4.0f + (v.xyz.x - 4.0f) * c.scale - 2.0f) / 4.0f, 1e-5);
				EXPECT_NEAR(v.st.y, (4.0f + (v.xyz.y - 4.0f) * c.scale - 2.0f) / 4.0f, 1e-5);
				// Two units above the winding, halfway through the fade depth of 4.
				EXPECT_NEAR(d->vertDepthFade[i], 0.5f, 1e-6);
			}
			for (int i = 0; i < d->tri.numIndexes; i++) {
				EXPECT_EQ(d->indexStartTime[i], 50.0f);
			}
		}
	}

	// A material refusing overlays takes no decal unless it is forced; a surface outside the bounds none.
	decls.materials[1].allowOverlays = false;
	FreeDecalTestChain(chain);
	chain = nullptr;
	decalProjectionInfo_s info;
	ASSERT_TRUE(kaRenderModelDecal::CreateProjectionInfo(info, DecalQuad(-2), kaVec3(4, 4, 10), true, 4, Blood(), 0));
	Chain()->CreateDecal(&model, info);
	EXPECT_EQ(DecalArea(chain), 0.0f);
	info.forceDecal = true;
	Chain()->CreateDecal(&model, info);
	EXPECT_NEAR(DecalArea(chain), 16.0f, 1e-4);
	decls.materials[1].allowOverlays = true;
	FreeDecalTestChain(chain);
	chain = nullptr;
	ASSERT_TRUE(kaRenderModelDecal::CreateProjectionInfo(info, DecalQuad(20), kaVec3(4, 4, 30), true, 4, Blood(), 0));
	Chain()->CreateDecal(&model, info);
	EXPECT_EQ(DecalArea(chain), 0.0f);
}

// A face whose corner names the vertex one past the surface's last makes no triangle, and the
// surface's other face is still cut. The square's first face is damaged one corner at a time: once
// with a fifth vertex stored beyond the count (where a reader past the count would take it and cover
// more of the decal), once with the array ending at the count (which the sanitizer build watches).
// The cull bits live in a work array shared by every decal: before each case a surface whose fifth
// vertex lies inside the projection leaves the slot past the count saying "inside", so a reader past
// the count never finds the face culled by what an earlier decal happened to leave there.
TEST_F(RenderModelDecalTest, AFaceNamingAVertexPastTheSurfaceMakesNoTriangle) {
	for (const bool storedBeyond : {true, false}) {
		for (int corner = 0; corner < 3; corner++) {
			SCOPED_TRACE(std::string(storedBeyond ? "a vertex stored beyond the count" : "the array ends at the count") +
			             ", corner " + std::to_string(corner));
			{
				srfTriangles_s *five = DecalTestSquare();
				R_ResizeStaticTriSurfVerts(five, 5);
				five->verts[4].Clear();
				five->verts[4].xyz = kaVec3(4, 4, 0);
				five->numVerts = 5;
				kaRenderModelStatic primer;
				primer.InitEmpty("_decal_primer");
				primer.AddSurface({0, Blood(), five});
				CutAFreshChain(primer);
				ASSERT_NEAR(DecalArea(chain), 16.0f, 1e-4);
			}
			srfTriangles_s *tri = R_AllocStaticTriSurf();
			R_AllocStaticTriSurfVerts(tri, storedBeyond ? 5 : 4);
			R_AllocStaticTriSurfIndexes(tri, 6);
			const kaVec3 xyz[5] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 10, 0}};
			for (int i = 0; i < (storedBeyond ? 5 : 4); i++) {
				tri->verts[i].Clear();
				tri->verts[i].xyz = xyz[i];
			}
			tri->numVerts = 4;
			tri->numIndexes = 6;
			const int indexes[6] = {0, 1, 2, 0, 2, 3};
			for (int i = 0; i < 6; i++) {
				tri->indexes[i] = indexes[i];
			}
			tri->indexes[corner] = 4;
			R_BoundTriSurf(tri);
			kaRenderModelStatic damaged;
			damaged.InitEmpty("_decal_damaged");
			damaged.AddSurface({0, Blood(), tri});

			CutAFreshChain(damaged);
			// Only the second face's half of the 4 by 4 decal, above the diagonal.
			EXPECT_NEAR(DecalArea(chain), 8.0f, 1e-4);
			for (const kaRenderModelDecal *d = chain; d != nullptr; d = d->nextDecal) {
				for (int i = 0; i < d->tri.numVerts; i++) {
					EXPECT_GE(d->verts[i].xyz.y + 1e-4f, d->verts[i].xyz.x) << i;
				}
			}
		}
	}
}

TEST_F(RenderModelDecalTest, WindingsGoToTheFirstDecalWithRoomAndTheirMaterial) {
	struct Case {
		const char *what;
		int fillVerts, fillIndexes; // what the first decal holds before
		int points;
		bool secondMaterial;
		int decalUsed; // 0 the first decal of the chain, 1 the next
	};
	const Case cases[] = {
	    {"3 points onto 36 vertices", 36, 30, 3, false, 0},
	    {"4 points onto 36 vertices", 36, 30, 4, false, 1},
	    {"a triangle onto 57 indexes", 20, 57, 3, false, 1},
	    {"a triangle onto 54 indexes", 20, 54, 3, false, 0},
	    {"another material", 3, 3, 3, true, 1},
	};
	for (const Case &c : cases) {
		FreeDecalTestChain(chain);
		chain = nullptr;
		kaRenderModelDecal *first = Chain();
		first->material = Blood();
		first->tri.numVerts = c.fillVerts;
		first->tri.numIndexes = c.fillIndexes;
		Chain()->AddWinding(DecalPolygon(c.points), c.secondMaterial ? Scorch() : Blood(), fadePlanes, 4, 0);
		const kaRenderModelDecal *used = c.decalUsed == 0 ? first : first->nextDecal;
		ASSERT_NE(used, nullptr) << c.what;
		EXPECT_EQ(DecalChainLength(chain), 1 + c.decalUsed) << c.what;
		EXPECT_EQ(used->tri.numVerts, (c.decalUsed == 0 ? c.fillVerts : 0) + c.points) << c.what;
		EXPECT_EQ(used->material, c.secondMaterial ? Scorch() : Blood()) << c.what;
	}
	// After the two materials, a winding of the first goes back to the first decal.
	Chain()->AddWinding(DecalPolygon(3), Blood(), fadePlanes, 4, 0);
	EXPECT_EQ(chain->tri.numVerts, 6);
	EXPECT_EQ(chain->nextDecal->tri.numVerts, 3);
	EXPECT_EQ(DecalChainLength(chain), 2);
}

TEST_F(RenderModelDecalTest, AWindingLongerThanOneDecalHoldsGoesInFansSharingItsFirstPoint) {
	for (int n : {21, 22, 40, 64}) {
		FreeDecalTestChain(chain);
		chain = nullptr;
		Chain()->AddWinding(DecalPolygon(n), Blood(), fadePlanes, 4, 0);
		const float expected = 0.5f * float(n) * std::sin(2.0f * 3.14159265f / float(n));
		EXPECT_NEAR(DecalArea(chain), expected, 1e-4) << n;
		int triangles = 0;
		for (const kaRenderModelDecal *d = chain; d != nullptr; d = d->nextDecal) {
			EXPECT_LE(d->tri.numVerts, kaRenderModelDecal::MAX_DECAL_VERTS - 1) << n;
			EXPECT_LE(d->tri.numIndexes, kaRenderModelDecal::MAX_DECAL_INDEXES) << n;
			triangles += d->tri.numIndexes / 3;
			// Every fan starts at the winding's first point.
			if (d->tri.numVerts > 0) {
				EXPECT_NEAR(d->verts[0].xyz.x, 1.0f, 1e-6) << n;
			}
		}
		EXPECT_EQ(triangles, n - 2) << n;
	}
}

TEST_F(RenderModelDecalTest, VerticesFadeWithTheirDepthBehindTheFadePlanes) {
	// fadePlanes[0] is 4 above z = 0: on it the fade is 1, 0.995 of the depth below it 0.
	struct Case {
		float z;
		float fade;
	};
	const Case cases[] = {{4.0f, 1.0f}, {4.0f - 0.995f * 4.0f, 0.0f}, {2.0f, 0.5f}, {7.0f, 1.0f}, {-1.0f, 0.0f}};
	for (const Case &c : cases) {
		FreeDecalTestChain(chain);
		chain = nullptr;
		kaFixedWinding w;
		DecalAddPoint(w, kaVec5(0, 0, c.z, 0, 0));
		DecalAddPoint(w, kaVec5(0, 1, c.z, 0, 0));
		DecalAddPoint(w, kaVec5(1, 0, c.z, 0, 0));
		Chain()->AddWinding(w, Blood(), fadePlanes, 4, 0);
		EXPECT_NEAR(chain->vertDepthFade[0], c.fade, 1e-6) << c.z;
	}
	// The second plane fades towards the projection's origin, at z = 100 here.
	const kaPlane nearOrigin[2] = {kaPlane(0, 0, 1, -4), kaPlane(0, 0, -1, 96)};
	FreeDecalTestChain(chain);
	chain = nullptr;
	kaFixedWinding w;
	DecalAddPoint(w, kaVec5(0, 0, 98, 0, 0));
	DecalAddPoint(w, kaVec5(0, 1, 98, 0, 0));
	DecalAddPoint(w, kaVec5(1, 0, 98, 0, 0));
	Chain()->AddWinding(w, Blood(), nearOrigin, 4, 0);
	EXPECT_NEAR(chain->vertDepthFade[0], 0.5f, 1e-6);
}

TEST_F(RenderModelDecalTest, AChainStaysWithinItsLimitFreeingTheOldestFirst) {
	const int total = kaRenderModelDecal::MAX_DECALS_PER_CHAIN + 5;
	for (int i = 0; i < total; i++) {
		// A winding of 21 points takes 57 indexes: one a decal.
		Chain()->AddWinding(DecalPolygon(21), Blood(), fadePlanes, 4, i);
	}
	EXPECT_EQ(DecalChainLength(chain), kaRenderModelDecal::MAX_DECALS_PER_CHAIN);
	EXPECT_EQ(chain->indexStartTime[0], 5.0f);
	const kaRenderModelDecal *last = chain;
	while (last->nextDecal != nullptr) {
		last = last->nextDecal;
	}
	EXPECT_EQ(last->indexStartTime[0], float(total - 1));
}

TEST_F(RenderModelDecalTest, TheFadingPassDropsOldTrianglesAndWholeDecals) {
	// Three triangles at 100, 600 and 900 in one decal, one at 100 in a second of another material.
	Chain()->AddWinding(DecalPolygon(3), Blood(), fadePlanes, 4, 100);
	Chain()->AddWinding(DecalPolygon(3, 5.0f), Blood(), fadePlanes, 4, 600);
	Chain()->AddWinding(DecalPolygon(3, 9.0f), Blood(), fadePlanes, 4, 900);
	Chain()->AddWinding(DecalPolygon(3), Scorch(), fadePlanes, 4, 100);
	ASSERT_EQ(DecalChainLength(chain), 2);
	chain = kaRenderModelDecal::RemoveFadedDecals(chain, 1200);
	ASSERT_EQ(DecalChainLength(chain), 1);
	EXPECT_EQ(chain->tri.numIndexes, 6);
	EXPECT_EQ(chain->tri.numVerts, 6);
	EXPECT_NEAR(chain->verts[0].xyz.x, 6.0f, 1e-6); // the second winding's first vertex moved down
	EXPECT_EQ(chain->indexes[0], 0);
	EXPECT_EQ(chain->oldestStartTime, 600.0f);
	EXPECT_TRUE(chain->earlyOutValid);

	// While its oldest triangle is young the decal is left alone, unless the early out is off.
	chain->indexStartTime[3] = 0.0f; // old, but the pass does not look
	chain = kaRenderModelDecal::RemoveFadedDecals(chain, 1300);
	EXPECT_EQ(chain->tri.numIndexes, 6);
	r_decalFadeEarlyOut.SetBool(false);
	chain = kaRenderModelDecal::RemoveFadedDecals(chain, 1300);
	r_decalFadeEarlyOut.SetBool(true);
	EXPECT_EQ(chain->tri.numIndexes, 3);

	// A decal without a material goes at once; an all-older chain goes whole.
	kaRenderModelDecal *empty = kaRenderModelDecal::Alloc();
	empty->nextDecal = chain;
	chain = kaRenderModelDecal::RemoveFadedDecals(empty, 0);
	EXPECT_EQ(DecalChainLength(chain), 1);
	for (int i = 0; i < 3000; i++) {
		Chain()->AddWinding(DecalPolygon(18), i % 2 ? Blood() : Scorch(), fadePlanes, 4, i);
	}
	EXPECT_GT(DecalChainLength(chain), 1000);
	chain = kaRenderModelDecal::RemoveFadedDecals(chain, 10000);
	EXPECT_EQ(chain, nullptr);
}

TEST_F(RenderModelDecalTest, ChainsRoundTripThroughTheDemoRecord) {
	std::mt19937 random(137);
	std::uniform_real_distribution<float> value(-50.0f, 50.0f);
	for (int i = 0; i < 40; i++) {
		kaFixedWinding w;
		const int n = 3 + int(random() % 8);
		for (int k = 0; k < n; k++) {
			DecalAddPoint(w, kaVec5(value(random), value(random), value(random), value(random), value(random)));
		}
		const kaPlane planes[2] = {kaPlane(0, 0, 1, value(random)), kaPlane(0, 0, -1, value(random))};
		Chain()->AddWinding(w, i % 3 ? Blood() : Scorch(), planes, 8, int(random() % 5000));
	}
	chain->verts[0].normal = kaVec3(0, 0, 1);
	chain->verts[1].tangents[1] = kaVec3(1, 2, 3);
	chain->verts[2].color[2] = 17;
	Write([&](kaDemoFile &demo) { chain->WriteToDemoFile(&demo); });
	kaRenderModelDecal *read = kaRenderModelDecal::Alloc();
	bool ok = false;
	EXPECT_TRUE(Read(read, ok));
	EXPECT_TRUE(ok);
	const kaRenderModelDecal *a = chain;
	const kaRenderModelDecal *b = read;
	for (; a != nullptr && b != nullptr; a = a->nextDecal, b = b->nextDecal) {
		EXPECT_EQ(a->material, b->material);
		ASSERT_EQ(a->tri.numVerts, b->tri.numVerts);
		ASSERT_EQ(a->tri.numIndexes, b->tri.numIndexes);
		for (int i = 0; i < a->tri.numVerts; i++) {
			EXPECT_EQ(std::memcmp(&a->verts[i], &b->verts[i], sizeof(kaDrawVert)), 0) << i;
			EXPECT_EQ(a->vertDepthFade[i], b->vertDepthFade[i]);
		}
		for (int i = 0; i < a->tri.numIndexes; i++) {
			EXPECT_EQ(a->indexes[i], b->indexes[i]);
			EXPECT_EQ(a->indexStartTime[i], b->indexStartTime[i]);
		}
	}
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(b, nullptr);
	FreeDecalTestChain(read);
}

TEST_F(RenderModelDecalTest, HostileRecordsStopPlaybackWithTheirReason) {
	struct Case {
		int decals;
		int verts;
		int indexes;
		int firstIndex;
		bool nanVertex;
		int cutAfter; // ints and floats of the second decal's payload written; -1 all
		const char *reason; // null: read
		int kept;           // decals with a material afterwards
	};
	const Case cases[] = {
	    {0, 0, 0, 0, false, -1, nullptr, 0},
	    {2, 3, 3, 0, false, -1, nullptr, 2},
	    {1025, 3, 3, 0, false, -1, "decal count 1025 is out of range", 0},
	    {-1, 3, 3, 0, false, -1, "decal count -1 is out of range", 0},
	    {2, 41, 3, 0, false, -1, "vertex count 41 is out of range", 1},
	    {2, 3, 59, 0, false, -1, "index count 59 is invalid", 1},
	    {2, 3, 63, 0, false, -1, "index count 63 is invalid", 1},
	    {2, 3, 3, 3, false, -1, "vertex index 3 is out of range", 1},
	    {2, 3, 3, -1, false, -1, "vertex index -1 is out of range", 1},
	    {2, 3, 3, 0, true, -1, "non-finite vertex payload", 1},
	    {2, 3, 3, 0, false, 0, "truncated vertex count", 1},
	    {2, 3, 3, 0, false, 5, "truncated vertex payload", 1},
	    {2, 3, 3, 0, false, 1 + 3 * 17, "truncated index count", 1},
	    {2, 3, 3, 0, false, 2 + 3 * 17, "truncated vertex index", 1},
	    {2, 3, 3, 0, false, 3 + 3 * 17, "truncated index start time", 1},
	};
	auto decal = [](kaDemoFile &demo, const Case &c, bool second) {
		// Counts as ints, each vertex 17 items (16 floats and the 4 colour bytes as one).
		int budget = second ? c.cutAfter : -1;
		auto more = [&budget] { return budget < 0 || budget-- > 0; };
		demo.WriteHashString("textures/blood");
		if (!more()) return;
		demo.WriteInt(second ? c.verts : 3);
		const int verts = second ? std::min(c.verts, 3) : 3;
		for (int v = 0; v < verts; v++) {
			for (int f = 0; f < 14; f++) {
				if (!more()) return;
				demo.WriteFloat(second && c.nanVertex && f == 1 ? NAN : float(v + f));
			}
			for (int b = 0; b < 4; b++) {
				demo.WriteUnsignedChar(255);
			}
			if (!more()) return;
			for (int f = 0; f < 2; f++) {
				if (!more()) return;
				demo.WriteFloat(0.5f);
			}
		}
		if (second && c.verts > 40) return;
		if (!more()) return;
		const int indexes = second ? c.indexes : 3;
		demo.WriteInt(indexes);
		for (int i = 0; i < std::min(indexes, 3); i++) {
			if (!more()) return;
			demo.WriteInt(second && i == 0 ? c.firstIndex : i);
			if (!more()) return;
			demo.WriteInt(100 + i);
		}
	};
	for (const Case &c : cases) {
		Common().Clear();
		Write([&](kaDemoFile &demo) {
			demo.WriteInt(c.decals);
			if (c.decals == 2) {
				decal(demo, c, false);
				decal(demo, c, true);
			}
		});
		kaRenderModelDecal *read = kaRenderModelDecal::Alloc();
		read->nextDecal = kaRenderModelDecal::Alloc(); // replaced by what is read
		bool ok = false;
		const bool open = Read(read, ok);
		const std::string what = c.reason == nullptr ? "read" : c.reason;
		if (c.reason == nullptr) {
			EXPECT_TRUE(ok) << what;
			EXPECT_TRUE(open) << what;
			EXPECT_EQ(Common().WarningLines(), "") << what;
		} else {
			EXPECT_FALSE(ok) << what;
			EXPECT_FALSE(open) << what;
			EXPECT_EQ(Common().WarningLines(),
			          std::string("Malformed render demo decal: ") + c.reason + "; playback stopped safely\n");
		}
		int kept = 0;
		for (const kaRenderModelDecal *d = read; d != nullptr; d = d->nextDecal) {
			kept += d->material != nullptr ? 1 : 0;
			EXPECT_LE(d->tri.numIndexes, kaRenderModelDecal::MAX_DECAL_INDEXES);
		}
		EXPECT_EQ(kept, c.kept) << what;
		if (c.decals == 0) {
			EXPECT_EQ(read->nextDecal, nullptr);
			EXPECT_EQ(read->tri.numVerts, 0);
			EXPECT_EQ(read->material, nullptr);
		}
		FreeDecalTestChain(read);
	}

	// Without a file the reader refuses without closing anything.
	Common().Clear();
	kaRenderModelDecal *read = kaRenderModelDecal::Alloc();
	EXPECT_FALSE(read->ReadFromDemoFile(nullptr));
	EXPECT_EQ(Common().WarningLines(), "Malformed render demo decal: truncated decal count; playback stopped safely\n");
	FreeDecalTestChain(read);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
