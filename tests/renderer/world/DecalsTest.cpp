// Decals and overlays: which entities of a world take a projection, what they keep, and the
// handle errors.

#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "support/FakeRenderModels.h"
#include "engine/common/Exception.h"
#include "lib/geometry/Winding.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/models/RenderModelStatic.h"

#include "RenderViewFixture.h"

using namespace renderViewTest;

namespace {

// An animated model: a cached (1) or rebuilt-every-frame (2) dynamic model that is its own instance.
class AnimatedModel : public kaRenderModelStatic {
public:
	explicit AnimatedModel(int kind) : kind(kind) {}
	dynamicModel_t IsDynamicModel() const override { return static_cast<dynamicModel_t>(kind); }
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *, kaRenderModel *, unsigned int) override {
		instantiations++;
		return this;
	}
	int kind;
	int instantiations = 0;
};

// count areas of 64 units along x, each with an area model of one triangle filling its box.
std::string RowOfAreas(int count) {
	std::string text = "PROC \"4\" 1\n";
	for (int i = 0; i < count; i++) {
		const int x0 = 64 * i, x1 = 64 * (i + 1);
		text += "model { \"_area" + std::to_string(i) + "\" 1 { \"textures/a\" 3 3 ( " + std::to_string(x0) +
		        " 0 0 0 0 0 0 1 ) ( " + std::to_string(x1) + " 64 0 0 0 0 0 1 ) ( " + std::to_string(x0) +
		        " 64 64 0 0 0 0 1 ) 0 1 2 } }\n";
	}
	text += "interAreaPortals { " + std::to_string(count) + " 0 }\n";
	text += "nodes { " + std::to_string(count - 1) + "\n";
	for (int i = 0; i + 1 < count; i++) {
		const int front = i + 2 < count ? i + 1 : -count;
		text += "( 1 0 0 " + std::to_string(-64 * (i + 1)) + " ) " + std::to_string(front) + " " + std::to_string(-1 - i) +
		        "\n";
	}
	text += "}\n";
	return text;
}

kaFixedWinding Quad(float x0, float x1, float z) {
	kaFixedWinding w;
	// Wound so that its normal faces the projection origins above it.
	w.AppendPoint(kaVec3(x0, 10, z));
	w.AppendPoint(kaVec3(x0, 50, z));
	w.AppendPoint(kaVec3(x1, 50, z));
	w.AppendPoint(kaVec3(x1, 10, z));
	return w;
}

class DecalsTest : public RenderViewFixture {
protected:
	void LoadRow(int count) {
		files.AddFile("maps/row.proc", RowOfAreas(count), 1);
		ASSERT_TRUE(world.InitFromMap("maps/row"));
		ASSERT_EQ(world.NumAreas(), count);
	}
	int AddEntity(kaRenderModel *model, const kaVec3 &origin) {
		renderEntity_s re;
		std::memset(&re, 0, sizeof(re));
		re.hModel = model;
		re.axis.Identity();
		re.origin = origin;
		return world.AddEntityDef(&re);
	}
	// A static model of one triangle over the bounds, owned by the test.
	kaRenderModelStatic *Static(const char *name, const kaBounds &bounds, kaRenderModelStatic *model = nullptr) {
		if (model == nullptr) {
			owned.push_back(std::make_unique<kaRenderModelStatic>());
			model = owned.back().get();
		}
		model->InitEmpty(name);
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, 3);
		tri->numVerts = 3;
		for (int i = 0; i < 3; i++) {
			tri->verts[i].Clear();
		}
		tri->verts[0].xyz = bounds[0];
		tri->verts[1].xyz = bounds[1];
		tri->verts[2].xyz = kaVec3(bounds[0].x, bounds[1].y, bounds[0].z);
		R_AllocStaticTriSurfIndexes(tri, 3);
		tri->numIndexes = 3;
		for (int i = 0; i < 3; i++) {
			tri->indexes[i] = i;
		}
		R_BoundTriSurf(tri);
		model->AddSurface({0, &material, tri});
		BoundModelAsTheWorldDoes(model);
		return model;
	}
	// The decal triangles the entity holds.
	int Triangles(int handle) const {
		const kaRenderEntityLocal *def = world.entityDefs[handle];
		int n = 0;
		for (const kaRenderModelDecal *d = def->decals; d != nullptr; d = d->nextDecal) {
			n += d->tri.numIndexes / 3;
		}
		return n;
	}
	std::string ErrorOf(const std::function<void()> &call) {
		try {
			call();
		} catch (const kaException &error) {
			return error.GetError();
		}
		return "";
	}
	void TearDown() override {
		world.FreeDefs();
		RenderViewFixture::TearDown();
	}

	std::vector<std::unique_ptr<kaRenderModelStatic>> owned;
	kaMaterial material;
};

TEST_F(DecalsTest, AWorldDecalReachesTheEntitiesOfTheFirstTenAreasOnly) {
	LoadRow(12);
	// The area models take the first twelve handles.
	world.ProjectDecalOntoWorld(Quad(-10, 64 * 12 + 10, 32), kaVec3(0, 0, 100), true, 8.0f, &material, 500);
	int marked = 0;
	for (int i = 0; i < 12; i++) {
		marked += Projections(i);
		EXPECT_LE(Projections(i), 1) << i;
	}
	EXPECT_EQ(marked, 10);
}

TEST_F(DecalsTest, AWorldDecalSkipsAnimatedEntitiesAndGivesABorderEntityOneDecal) {
	LoadRow(3);
	AnimatedModel character(1);
	Static("character", kaBounds(kaVec3(-8, -8, 0), kaVec3(8, 8, 32)), &character);
	const int animated = AddEntity(&character, kaVec3(96, 32, 0));
	// A crate across the border of areas 0 and 1 is linked into both.
	const int crate = AddEntity(Static("crate", kaBounds(kaVec3(-8, -8, 0), kaVec3(8, 8, 16))), kaVec3(64, 32, 0));
	const int far = AddEntity(Static("far", kaBounds(kaVec3(-4, -4, 0), kaVec3(4, 4, 4))), kaVec3(160, 32, 60));

	world.ProjectDecalOntoWorld(Quad(20, 150, 8), kaVec3(0, 0, 100), false, 4.0f, &material, 1000);
	EXPECT_EQ(Projections(0), 1);
	EXPECT_EQ(Projections(1), 1);
	EXPECT_EQ(Projections(2), 1);
	EXPECT_EQ(Projections(animated), 0);
	EXPECT_EQ(Projections(crate), 1);
	EXPECT_EQ(Projections(far), 0); // its bounds lie above the projection's
	// The crate keeps the projection in its own space.
	const kaRenderModelDecal::projection_t &p = world.entityDefs[crate]->decals->Projections()[0];
	EXPECT_EQ(p.info.origin, kaVec3(-64, -32, 100));
	EXPECT_EQ(p.info.bounds[0], kaVec3(20 - 4 - 64, 10 - 4 - 32, 8 - 4));
	EXPECT_EQ(p.info.startTime, 1000);
	EXPECT_EQ(p.info.material, &material);
	EXPECT_FALSE(p.info.forceDecal);

	// An override material that refuses overlays keeps a world decal off; one decal call onto the
	// entity itself still reaches it, forced.
	kaMaterial refusing;
	refusing.allowOverlays = false;
	world.entityDefs[crate]->parms.overrideMaterial = &refusing;
	world.ProjectDecalOntoWorld(Quad(20, 150, 8), kaVec3(0, 0, 100), false, 4.0f, &material, 1000);
	EXPECT_EQ(Projections(crate), 1);
	world.ProjectDecal(crate, Quad(20, 150, 8), kaVec3(0, 0, 100), true, 4.0f, &material, 1000);
	EXPECT_EQ(Projections(crate), 2);
	EXPECT_TRUE(world.entityDefs[crate]->decals->Projections()[1].info.forceDecal);
	world.entityDefs[crate]->parms.overrideMaterial = nullptr;

	// A winding of two points is refused.
	kaFixedWinding line;
	line.AppendPoint(kaVec3(0, 0, 0));
	line.AppendPoint(kaVec3(200, 0, 0));
	const int area0 = Projections(0);
	world.ProjectDecalOntoWorld(line, kaVec3(0, 0, 100), true, 4.0f, &material, 1000);
	world.ProjectDecal(crate, line, kaVec3(0, 0, 100), true, 4.0f, &material, 1000);
	EXPECT_EQ(Projections(0), area0);
	EXPECT_EQ(Projections(crate), 2);
	// Decals onto an animated entity are not made.
	world.ProjectDecal(animated, Quad(20, 150, 8), kaVec3(0, 0, 100), true, 4.0f, &material, 1000);
	EXPECT_EQ(Projections(animated), 0);
}

TEST_F(DecalsTest, FadedDecalsGoWhenTheirMaterialsTimeHasPassed) {
	LoadRow(1);
	material.decalStayMilliseconds = 1000;
	world.ProjectDecal(0, Quad(10, 50, 8), kaVec3(0, 0, 100), true, 4.0f, &material, 100);
	world.ProjectDecal(0, Quad(10, 50, 8), kaVec3(0, 0, 100), true, 4.0f, &material, 600);
	ASSERT_EQ(Projections(0), 2);
	R_FreeEntityDefFadedDecals(world.entityDefs[0], 1200);
	EXPECT_EQ(Projections(0), 1);
	R_FreeEntityDefFadedDecals(world.entityDefs[0], 1600);
	EXPECT_EQ(world.entityDefs[0]->decals, nullptr);
}

TEST_F(DecalsTest, AnEntityKeepsItsNewestProjectionsOnly) {
	LoadRow(1);
	const int total = static_cast<int>(kaRenderModelDecal::MAX_KEPT_PROJECTIONS) + 50;
	for (int i = 0; i < total; i++) {
		world.ProjectDecal(0, Quad(10, 50, 8), kaVec3(0, 0, 100), true, 4.0f, &material, i);
	}
	ASSERT_EQ(Projections(0), static_cast<int>(kaRenderModelDecal::MAX_KEPT_PROJECTIONS));
	const auto &kept = world.entityDefs[0]->decals->Projections();
	EXPECT_EQ(kept.front().info.startTime, 50);
	EXPECT_EQ(kept.back().info.startTime, total - 1);
}

TEST_F(DecalsTest, OverlaysGoOnlyOntoCachedDynamicModelsAndRebuildTheInstance) {
	LoadRow(1);
	AnimatedModel cached(1);
	Static("cached", kaBounds(kaVec3(-8, -8, 0), kaVec3(8, 8, 32)), &cached);
	AnimatedModel everyFrame(2);
	Static("everyFrame", kaBounds(kaVec3(-8, -8, 0), kaVec3(8, 8, 32)), &everyFrame);
	const int a = AddEntity(&cached, kaVec3(32, 32, 0));
	const int b = AddEntity(&everyFrame, kaVec3(32, 32, 0));
	const kaPlane axes[2] = {kaPlane(1, 0, 0, 0), kaPlane(0, 1, 0, 0)};

	world.ProjectOverlay(0, axes, &material); // the static area model
	EXPECT_EQ(world.entityDefs[0]->overlay, nullptr);
	world.ProjectOverlay(b, axes, &material);
	EXPECT_EQ(world.entityDefs[b]->overlay, nullptr);
	world.ProjectOverlay(a, axes, &material);
	// The model's one surface has neither indexes nor a material, so nothing is covered yet.
	ASSERT_NE(world.entityDefs[a]->overlay, nullptr);
	EXPECT_EQ(world.entityDefs[a]->overlay->materials.Num(), 0);
	EXPECT_EQ(world.entityDefs[a]->dynamicModel, nullptr);
	EXPECT_GE(cached.instantiations, 1);

	// RemoveDecals frees the overlay and decals, and leaves an entity without any alone.
	world.RemoveDecals(a);
	EXPECT_EQ(world.entityDefs[a]->overlay, nullptr);
	world.RemoveDecals(a);
	world.ProjectDecal(0, Quad(10, 50, 8), kaVec3(0, 0, 100), true, 4.0f, &material, 0);
	ASSERT_EQ(Projections(0), 1);
	world.RemoveDecals(0);
	EXPECT_EQ(world.entityDefs[0]->decals, nullptr);
	world.FreeEntityDef(b);
	world.RemoveDecals(b); // an empty slot
}

TEST_F(DecalsTest, BadHandlesRaiseTheirRecoverableErrors) {
	LoadRow(1);
	const kaPlane axes[2] = {kaPlane(1, 0, 0, 0), kaPlane(0, 1, 0, 0)};
	const int past = world.entityDefs.Num();
	EXPECT_EQ(ErrorOf([&] { world.ProjectOverlay(past, axes, &material); }),
	          "kaRenderWorld::ProjectOverlay: index = " + std::to_string(past));
	EXPECT_EQ(ErrorOf([&] { world.ProjectOverlay(-1, axes, &material); }), "kaRenderWorld::ProjectOverlay: index = -1");
	EXPECT_EQ(ErrorOf([&] { world.ProjectDecal(-3, Quad(0, 1, 0), kaVec3(0, 0, 0), true, 1.0f, &material, 0); }),
	          "kaRenderWorld::ProjectDecal: index = -3");
	EXPECT_EQ(ErrorOf([&] { world.RemoveDecals(past); }), "kaRenderWorld::RemoveDecals: index = " + std::to_string(past));
}

} // namespace
