// Material deforms: the new surfaces against a NumPy transcription (tests/fixtures/models/deforms.py)
// on random surfaces, the refusals and messages as one table, and the finishing step's caches.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Deform.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"

namespace {

class DeformScopedCvar {
public:
	DeformScopedCvar(kaCVar &cvar, const char *value) : var(cvar), saved(cvar.GetString()) { var.SetString(value); }
	~DeformScopedCvar() { var.SetString(saved.c_str()); }

private:
	kaCVar &var;
	std::string saved;
};

// A material of a deform kind, with its name and its deform registers 0, 1, 2 at register slots
// 0, 1, 2.
struct DeformMaterial {
	explicit DeformMaterial(const std::string &name, int kind, bool lit = false) : nameText(name) {
		record.name = nameText.c_str();
		material.base = &record;
		material.deform = kind;
		material.registerCount = 3;
		for (int i = 0; i < 3; i++) {
			material.deformRegisters[i] = i;
		}
		MaterialBuilder builder(material);
		builder.AddStage();
		if (lit) {
			builder.AddStage(nullptr, STAGE_DIFFUSE);
		}
	}
	std::string nameText;
	kaDeclLocal record;
	kaMaterial material;
};

// A source surface whose arrays the test owns.
struct SourceSurface {
	std::vector<kaDrawVert> verts;
	std::vector<glIndex_t> indexes;
	std::vector<moSilTraceVertT> sil;
	srfTriangles_s tri = {};

	kaDrawVert &Add(float x, float y, float z, float s = 0.0f, float t = 0.0f) {
		kaDrawVert v;
		v.Clear();
		v.xyz = kaVec3(x, y, z);
		v.st = kaVec2(s, t);
		v.normal = kaVec3(0.0f, 0.0f, 1.0f);
		v.color[0] = 10;
		v.color[1] = 20;
		v.color[2] = 30;
		v.color[3] = 40;
		verts.push_back(v);
		return verts.back();
	}
	void Tri(int a, int b, int c) {
		indexes.push_back(a);
		indexes.push_back(b);
		indexes.push_back(c);
	}
	// A quad of four vertices from corner around, with the sprite's two triangles.
	void Quad(const kaVec3 &corner, const kaVec3 &side1, const kaVec3 &side2) {
		const int base = static_cast<int>(verts.size());
		const kaVec3 p[4] = {corner, corner + side1, corner + side1 + side2, corner + side2};
		for (const kaVec3 &q : p) {
			Add(q.x, q.y, q.z);
		}
		Tri(base, base + 1, base + 2);
		Tri(base, base + 2, base + 3);
	}
	srfTriangles_s *Bind() {
		tri.numVerts = static_cast<int>(verts.size());
		tri.verts = verts.data();
		tri.numIndexes = static_cast<int>(indexes.size());
		tri.indexes = indexes.data();
		tri.silTraceVerts = sil.empty() ? nullptr : sil.data();
		tri.bounds.Clear();
		return &tri;
	}
};

class DeformTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		view = std::make_unique<viewDef_s>();
		tr.viewDef = view.get();
	}
	void TearDown() override {
		R_SetDeformFrameTempAllocForTest(nullptr);
		tr.viewDef = nullptr;
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
	}

	// A draw surface of the source with the material and the registers.
	drawSurf_s Surf(SourceSurface &source, const DeformMaterial &material) {
		drawSurf_s surf;
		surf.triangles = source.Bind();
		surf.entity = &entity;
		surf.surfMaterial = &material.material;
		surf.registers = registers;
		return surf;
	}

	ScopedConsoleSystems console;
	kaRenderSystem *savedRenderSystem = nullptr;
	std::unique_ptr<viewDef_s> view;
	viewEntity_s entity;
	float registers[3] = {0.0f, 0.0f, 0.0f};
};

const kaDrawVert *CachedVerts(const srfTriangles_s *tri) {
	return tri->vertexCacheEntry != nullptr ? static_cast<const kaDrawVert *>(tri->vertexCacheEntry->virtMem) : nullptr;
}

void ExpectNear(const kaVec3 &got, const kaVec3 &want, const char *what) {
	EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
	EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
	EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

// ---- Sprite and flare ----

TEST_F(DeformTest, ASpriteFacesTheViewAndAFlareVanishesBehindItsPlane) {
	// The view at the origin looks down +x: left is +y, up is +z.
	DeformMaterial spriteMaterial("deforms/sprite", DFRM_SPRITE);
	SourceSurface quad;
	quad.Quad(kaVec3(100.0f, -1.0f, -1.0f), kaVec3(0.0f, 2.0f, 0.0f), kaVec3(0.0f, 0.0f, 2.0f));
	drawSurf_s surf = Surf(quad, spriteMaterial);
	R_DeformDrawSurf(&surf);
	ASSERT_NE(surf.triangles, &quad.tri);
	const srfTriangles_s *sprite = surf.triangles;
	ASSERT_EQ(sprite->numVerts, 4);
	ASSERT_EQ(sprite->numIndexes, 6);
	const glIndex_t wantIndexes[6] = {0, 1, 2, 0, 2, 3};
	EXPECT_EQ(std::memcmp(sprite->indexes, wantIndexes, sizeof(wantIndexes)), 0);
	const kaDrawVert *v = CachedVerts(sprite);
	ASSERT_NE(v, nullptr);
	ExpectNear(v[0].xyz, kaVec3(100.0f, 1.0f, 1.0f), "corner 0");
	ExpectNear(v[1].xyz, kaVec3(100.0f, -1.0f, 1.0f), "corner 1");
	ExpectNear(v[2].xyz, kaVec3(100.0f, -1.0f, -1.0f), "corner 2");
	ExpectNear(v[3].xyz, kaVec3(100.0f, 1.0f, -1.0f), "corner 3");
	EXPECT_EQ(v[2].st, kaVec2(1.0f, 1.0f));
	EXPECT_EQ(v[3].color[2], 30); // copied whole

	// A flare quad whose first triangle faces -x: seen from the origin it is a 16-vertex halo of
	// full brightness, seen from behind an empty surface.
	DeformMaterial flareMaterial("deforms/flare", DFRM_FLARE);
	registers[0] = 4.0f;
	SourceSurface flare;
	flare.Quad(kaVec3(100.0f, -1.0f, -1.0f), kaVec3(0.0f, 2.0f, 0.0f), kaVec3(0.0f, 0.0f, 2.0f));
	drawSurf_s front = Surf(flare, flareMaterial);
	R_DeformDrawSurf(&front);
	ASSERT_NE(front.triangles, &flare.tri);
	ASSERT_EQ(front.triangles->numVerts, 16);
	ASSERT_EQ(front.triangles->numIndexes, 54);
	const kaDrawVert *halo = CachedVerts(front.triangles);
	ASSERT_NE(halo, nullptr);
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(halo[i].color[0], 255) << i;
		EXPECT_EQ(halo[i].color[3], 255) << i;
		// Outer vertices never pass the quad's plane.
		EXPECT_LE(halo[i].xyz.x, 100.0f + 1e-3f) << i;
	}
	EXPECT_EQ(halo[0].st, kaVec2(0.5f, 0.5f));
	EXPECT_EQ(halo[15].st, kaVec2(0.0f, 0.5f));

	view->request.origin = kaVec3(200.0f, 0.0f, 0.0f);
	drawSurf_s behind = Surf(flare, flareMaterial);
	R_DeformDrawSurf(&behind);
	ASSERT_NE(behind.triangles, &flare.tri);
	EXPECT_EQ(behind.triangles->numIndexes, 0);
}

}  // namespace
