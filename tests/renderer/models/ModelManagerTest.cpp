// The in-memory model manager and the static model the world builds its areas from.

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/models/RenderModelStatic.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace {

// A surface of numVerts vertexes at the given points, as the loaders make them.
srfTriangles_s *Triangles(std::initializer_list<kaVec3> points) {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, static_cast<int>(points.size()));
	tri->numVerts = static_cast<int>(points.size());
	int i = 0;
	for (const kaVec3 &p : points) {
		tri->verts[i].Clear();
		tri->verts[i++].xyz = p;
	}
	R_AllocStaticTriSurfIndexes(tri, 3);
	tri->numIndexes = 3;
	for (int j = 0; j < 3; j++) {
		tri->indexes[j] = static_cast<glIndex_t>(j);
	}
	return tri;
}

bool SameBounds(const kaBounds &a, const kaBounds &b) {
	return a[0] == b[0] && a[1] == b[1];
}

kaRenderModel *NamedModel(kaRenderModelManagerLocal &manager, const char *name) {
	kaRenderModel *model = manager.AllocModel();
	model->InitEmpty(name);
	model->FinishSurfaces();
	return model;
}

class ModelManagerTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
	}

	ScopedConsoleSystems console;
	kaRenderModelManagerLocal manager;
};

TEST_F(ModelManagerTest, StaticModelBoundsComeFromItsTriangles) {
	kaRenderModelStatic model;
	model.InitEmpty("_area3");
	EXPECT_STREQ(model.Name(), "_area3");
	EXPECT_TRUE(model.IsStaticWorldModel());
	EXPECT_FALSE(model.IsDefaultModel());
	EXPECT_EQ(model.IsDynamicModel(), 0);
	model.FinishSurfaces();
	// No triangles: a point at the origin, never inverted bounds.
	EXPECT_TRUE(SameBounds(model.Bounds(), kaBounds(kaVec3(0, 0, 0))));

	model.AddSurface({0, nullptr, Triangles({kaVec3(1, 2, 3), kaVec3(-4, 5, 6), kaVec3(7, -8, 9)})});
	model.AddSurface({1, nullptr, Triangles({kaVec3(0, 0, 20), kaVec3(0, 0, 21), kaVec3(0, 0, 22)})});
	model.FinishSurfaces();
	EXPECT_TRUE(SameBounds(model.Bounds(), kaBounds(kaVec3(-4, -8, 3), kaVec3(7, 5, 22))));
	EXPECT_TRUE(SameBounds(model.Surface(1)->geometry->bounds, kaBounds(kaVec3(0, 0, 20), kaVec3(0, 0, 22))));
	EXPECT_EQ(model.NumSurfaces(), 2);
	EXPECT_EQ(model.NumBaseSurfaces(), 2);
	EXPECT_EQ(model.Surface(2), nullptr);
	EXPECT_EQ(model.Surface(-1), nullptr);

	model.SetProcSky(true);
	EXPECT_TRUE(model.HasProcSky());
	// Made empty again under another name, it drops its surfaces and flags.
	model.InitEmpty("models/_arealess.lwo");
	EXPECT_FALSE(model.IsStaticWorldModel());
	EXPECT_FALSE(model.HasProcSky());
	EXPECT_EQ(model.NumSurfaces(), 0);
}

TEST_F(ModelManagerTest, FindsOnlyWhatWasAddedAndHandsOutTheDefaultOtherwise) {
	kaRenderModel *area = NamedModel(manager, "_area0");
	EXPECT_FALSE(manager.ContainsModel(area));
	manager.AddModel(area);
	EXPECT_TRUE(manager.ContainsModel(area));
	// Names compare without case and with either slash.
	EXPECT_EQ(manager.CheckModel("_AREA0"), area);
	EXPECT_EQ(manager.FindModel("_area0"), area);

	// No file is ever read: collision's conversion of file models keeps finding none.
	for (const char *name : {"models/box.ase", "models/box.lwo", "models/box.obj", "", "_area1"}) {
		EXPECT_EQ(manager.CheckModel(name), nullptr) << name;
		kaRenderModel *found = manager.FindModel(name);
		ASSERT_NE(found, nullptr) << name;
		EXPECT_EQ(found, manager.DefaultModel());
		EXPECT_TRUE(found->IsDefaultModel());
		EXPECT_FALSE(found->IsStaticWorldModel());
	}
	EXPECT_FALSE(manager.ContainsModel(manager.DefaultModel()));

	manager.RemoveModel(area);
	EXPECT_FALSE(manager.ContainsModel(area));
	EXPECT_EQ(manager.CheckModel("_area0"), nullptr);
	manager.RemoveModel(area); // a second time changes nothing
	EXPECT_EQ(manager.NumModels(), 0);
	delete area;
}

TEST_F(ModelManagerTest, ANameAddedAgainHidesTheOlderModelUntilItGoes) {
	kaRenderModel *older = NamedModel(manager, "models\\mapobjects\\crate");
	kaRenderModel *newer = NamedModel(manager, "models/mapobjects/crate");
	manager.AddModel(older);
	manager.AddModel(newer);
	manager.AddModel(newer); // once only
	EXPECT_EQ(manager.NumModels(), 2);
	EXPECT_EQ(manager.CheckModel("models/mapobjects/crate"), newer);
	manager.RemoveModel(newer);
	EXPECT_EQ(manager.CheckModel("models/mapobjects/crate"), older);
	delete newer;
	// Shutdown deletes what is still held (the sanitizer build sees a leak otherwise).
	manager.Shutdown();
	EXPECT_FALSE(manager.ContainsModel(older));
}

TEST_F(ModelManagerTest, CheckModelMarksTheModelUsedByTheLevel) {
	kaRenderModel *area = NamedModel(manager, "_area0");
	manager.AddModel(area);
	manager.BeginLevelLoad();
	EXPECT_FALSE(manager.IsReferencedByLevel(area));
	manager.CheckModel("_area0");
	EXPECT_TRUE(manager.IsReferencedByLevel(area));
	manager.EndLevelLoad();
	EXPECT_EQ(manager.CountPendingLevelLoads(), 0);
	manager.BeginLevelLoad();
	EXPECT_FALSE(manager.IsReferencedByLevel(area));
}

TEST_F(ModelManagerTest, TheWorldLoadersCVarsAreRegisteredWithTheirDefaults) {
	const struct {
		kaCVar *cvar;
		const char *name;
		const char *value;
		const char *description;
	} cases[] = {
		{&r_mergeModelSurfaces, "r_mergeModelSurfaces", "1", "combine model surfaces with the same material"},
		{&r_slopVertex, "r_slopVertex", "0.01", "merge xyz coordinates this far apart"},
		{&r_slopTexCoord, "r_slopTexCoord", "0.001", "merge texture coordinates this far apart"},
		{&r_slopNormal, "r_slopNormal", "0.02", "merge normals that dot less than this"},
	};
	for (const auto &c : cases) {
		EXPECT_STREQ(c.cvar->GetName(), c.name);
		EXPECT_STREQ(c.cvar->GetDescription(), c.description);
		EXPECT_STREQ(cvarSystem->GetCVarString(c.name), c.value) << c.name;
	}
	EXPECT_EQ(cvarSystem->GetCVarFloat("r_slopVertex"), 0.01f);
	EXPECT_TRUE(cvarSystem->GetCVarBool("r_mergeModelSurfaces"));
}

} // namespace

namespace {

// A world area of thousands of surfaces is read one AddSurface at a time: the surface list must
// grow by doubling, not by its fixed step, or the reads copy the list a quadratic number of times.
// The model's memory figure counts the list's room, so each change of it is a growth.
TEST(RenderModelStaticGrowthTest, SurfacesAppendedOneByOneCopyTheListLinearly) {
	for (const int count : {1000, 20000}) {
		SCOPED_TRACE(count);
		kaRenderModelStatic model;
		model.InitEmpty("_area_growth");
		const int64_t empty = model.Memory();
		int64_t last = empty;
		int growths = 0;
		int64_t copied = 0; // surfaces moved to a new array, over every growth
		for (int i = 0; i < count; i++) {
			model.AddSurface(modelSurface_s{i, nullptr, nullptr});
			const int64_t now = model.Memory();
			if (now != last) {
				growths++;
				copied += i;
				last = now;
			}
		}
		ASSERT_EQ(model.NumSurfaces(), count);
		EXPECT_LE(growths, 24);
		EXPECT_LE(copied, 3 * static_cast<int64_t>(count));
		// The room never runs far ahead of the surfaces.
		EXPECT_LE(last - empty, static_cast<int64_t>(sizeof(modelSurface_s)) * 2 * count + 4096);
	}
}

} // namespace
