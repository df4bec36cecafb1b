// The render world's side of overlays and decals: every new instance of an entity's dynamic model
// takes the overlay's surfaces, and loses them without an overlay or under r_skipOverlays; the
// decals of a definition are drawn after its surfaces.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/geometry/Winding.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewEntities.h"

#include "renderer/world/RenderViewFixture.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace renderViewTest;

namespace {

// A cached dynamic model whose instance is a static model of its own: one quad that moves along x
// with every instantiation, as a skinned mesh's snapshot is rebuilt in place.
class MovingQuadModel : public kaRenderModelStatic {
public:
	dynamicModel_t IsDynamicModel() const override { return DM_CACHED; }
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *, kaRenderModel *cached,
	                                       unsigned int) override {
		kaRenderModelStatic *instance = static_cast<kaRenderModelStatic *>(cached);
		if (instance == nullptr) {
			instance = new kaRenderModelStatic;
			instance->InitEmpty("_moving_quad_");
			srfTriangles_s *tri = R_AllocStaticTriSurf();
			R_AllocStaticTriSurfVerts(tri, 4);
			R_AllocStaticTriSurfIndexes(tri, 6);
			tri->numVerts = 4;
			tri->numIndexes = 6;
			const int quad[6] = {0, 1, 2, 0, 2, 3};
			std::memcpy(tri->indexes, quad, sizeof(quad));
			instance->AddSurface({0, material, tri});
		}
		const float dx = static_cast<float>(instantiations++);
		srfTriangles_s *tri = instance->Surface(0)->geometry;
		const kaVec3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
		for (int i = 0; i < 4; i++) {
			tri->verts[i].Clear();
			tri->verts[i].xyz = corners[i] * 8.0f + kaVec3(dx, 0, 0);
		}
		R_BoundTriSurf(tri);
		instance->SetBounds(tri->bounds);
		return instance;
	}
	kaBounds Bounds(const renderEntity_s *) const override { return kaBounds(kaVec3(-16, -16, -16), kaVec3(32, 32, 16)); }
	const kaMaterial *material = nullptr;
	int instantiations = 0;
};

class EntityOverlaySurfacesTest : public RenderViewFixture {
protected:
	void TearDown() override {
		world.FreeDefs();
		cvarSystem->SetCVarBool("r_skipOverlays", false);
		RenderViewFixture::TearDown();
	}
	kaRenderModelStatic *Instance(kaRenderEntityLocal *def) {
		tr.frameCount++; // a new frame instantiates the cached model again
		return static_cast<kaRenderModelStatic *>(R_EntityDefDynamicModel(def, false));
	}
	static int OverlaySurfaces(const kaRenderModelStatic *model) {
		int n = 0;
		for (int i = 0; i < model->NumSurfaces(); i++) {
			n += model->Surface(i)->id < 0 ? 1 : 0;
		}
		return n;
	}
};

TEST_F(EntityOverlaySurfacesTest, NewInstancesTakeTheOverlayUnlessOverlaysAreSkipped) {
	kaMaterial skin;
	kaMaterial wound;
	MovingQuadModel model;
	model.InitEmpty("moving");
	model.material = &skin;
	renderEntity_s re;
	std::memset(&re, 0, sizeof(re));
	re.hModel = &model;
	re.axis.Identity();
	const int handle = world.AddEntityDef(&re);
	kaRenderEntityLocal *def = world.entityDefs[handle];

	// Over the quad's left half, s across x and t across y.
	const kaPlane planes[2] = {kaPlane(1.0f / 4.0f, 0, 0, 0), kaPlane(0, 1.0f / 8.0f, 0, 0)};
	world.ProjectOverlay(handle, planes, &wound);
	ASSERT_NE(def->overlay, nullptr);
	ASSERT_EQ(def->overlay->materials.Num(), 1);

	for (int frame = 0; frame < 2; frame++) {
		SCOPED_TRACE(frame);
		kaRenderModelStatic *instance = Instance(def);
		ASSERT_NE(instance, nullptr);
		ASSERT_EQ(instance->NumSurfaces(), 2);
		EXPECT_EQ(instance->overlaysAdded, 1);
		const modelSurface_s *overlay = instance->Surface(1);
		EXPECT_EQ(overlay->id, -1);
		EXPECT_EQ(overlay->shader, &wound);
		// The overlay's positions follow the instance's freshly moved base vertices.
		const srfTriangles_s *base = instance->Surface(0)->geometry;
		ASSERT_NE(overlay->geometry, nullptr);
		ASSERT_GT(overlay->geometry->numVerts, 0);
		for (int i = 0; i < overlay->geometry->numVerts; i++) {
			const int vertex = def->overlay->materials[0]->surfaces[0]->verts[i].vertexIndex;
			EXPECT_EQ(overlay->geometry->verts[i].xyz, base->verts[vertex].xyz) << i;
		}
	}

	cvarSystem->SetCVarBool("r_skipOverlays", true);
	kaRenderModelStatic *skipped = Instance(def);
	EXPECT_EQ(OverlaySurfaces(skipped), 0);
	EXPECT_EQ(skipped->overlaysAdded, 0);
	cvarSystem->SetCVarBool("r_skipOverlays", false);
	EXPECT_EQ(OverlaySurfaces(Instance(def)), 1);

	// Without an overlay the next instance loses the surfaces it still held.
	R_FreeEntityDefOverlay(def);
	kaRenderModelStatic *bare = Instance(def);
	EXPECT_EQ(OverlaySurfaces(bare), 0);
	EXPECT_EQ(bare->NumSurfaces(), 1);
	tr.frameCount = 0;
}

// Every material the world asks for is drawn, takes overlays and keeps its decals for a minute.
class MarkedDecls : public NullDeclManager {
public:
	MarkedDecls() {
		drawn.registerCount = EXP_REG_NUM_PREDEFINED;
		drawn.sort = 2.0f;
		drawn.decalStayMilliseconds = 60000;
		MaterialBuilder(drawn).AddStage();
	}
	~MarkedDecls() { drawn.FreeData(); }
	const kaMaterial *FindMaterial(const char *, bool) override { return &drawn; }
	kaMaterial drawn;
};

int ReportedSurfaces(const std::string &out) {
	const size_t at = out.find(" surfs=");
	return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
}

// A decal on the west room's wall: the next view built in-process counts one draw surface for
// each decal of the chains among the "surfs=" its report prints.
TEST_F(EntityOverlaySurfacesTest, AViewCountsTheDecalsOfAWestWallDecal) {
	MarkedDecls marked;
	declManager = &marked;
	const glDeviceConfig_s savedConfig = glConfig;
	glConfig.windowWidth = 640; // entities are sized against the screen
	glConfig.windowHeight = 480;
	files.AddFile("maps/demo.proc", ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc"), 1);
	ASSERT_TRUE(world.InitFromMap("maps/demo")) << Common().Output();
	cvarSystem->SetCVarString("r_showViewBuildTimes", "2");
	cvarSystem->SetCVarString("r_showViewBuildTimesInterval", "1");
	const kaMat3 west(kaVec3(-1, 0, 0), kaVec3(0, -1, 0), kaVec3(0, 0, 1));
	const kaVec3 eye(256, 256, 108);
	auto build = [&]() {
		Common().Clear();
		R_RenderView(NewView(eye, west, 90, 74));
		return ReportedSurfaces(Common().Output());
	};
	const int before = build();
	ASSERT_GT(before, 0) << Common().Output();

	// Just behind the wall, facing into the room (+x): the wall lies between the winding and the
	// origin. Texture corners in winding order.
	kaFixedWinding quad;
	const kaVec3 corners[4] = {{-4, 300, 60}, {-4, 200, 60}, {-4, 200, 160}, {-4, 300, 160}};
	const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (int i = 0; i < 4; i++) {
		quad.AppendPoint(corners[i]);
		quad[i].s = st[i][0];
		quad[i].t = st[i][1];
	}
	world.ProjectDecalOntoWorld(quad, kaVec3(64, 250, 110), true, 8.0f, &marked.drawn, 0);
	const int after = build();
	int decals = 0;
	for (int e = 0; e < world.entityDefs.Num(); e++) {
		for (const kaRenderModelDecal *d = world.entityDefs[e] != nullptr ? world.entityDefs[e]->decals : nullptr;
		     d != nullptr; d = d->nextDecal) {
			decals++;
		}
	}
	EXPECT_GT(decals, 0);
	EXPECT_EQ(after - before, decals) << Common().Output();

	cvarSystem->SetCVarString("r_showViewBuildTimes", "0");
	world.FreeDefs();
	world.InitFromMap("");
	glConfig = savedConfig;
	declManager = &decls;
}

// Projections onto one entity that no view fades, as on a server, grow its chain only to the
// 1,024 decals a demo record may hold, the oldest going first.
TEST_F(EntityOverlaySurfacesTest, AnEntitysChainKeepsItsNewestThousandAndTwentyFourDecals) {
	MarkedDecls drawnDecls;
	declManager = &drawnDecls;
	files.AddFile("maps/demo.proc", ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc"), 1);
	ASSERT_TRUE(world.InitFromMap("maps/demo")) << Common().Output();
	kaFixedWinding quad; // just behind the west wall, facing into the room
	const kaVec3 corners[4] = {{-4, 300, 60}, {-4, 200, 60}, {-4, 200, 160}, {-4, 300, 160}};
	for (int i = 0; i < 4; i++) {
		quad.AppendPoint(corners[i]);
		quad[i].s = i == 1 || i == 2 ? 1.0f : 0.0f;
		quad[i].t = i >= 2 ? 1.0f : 0.0f;
	}
	int marked = -1;
	int count = 0;
	for (int time = 1; time <= 12000; time++) {
		world.ProjectDecalOntoWorld(quad, kaVec3(64, 250, 110), true, 8.0f, &drawnDecls.drawn, time);
		for (int e = 0; e < world.entityDefs.Num() && marked < 0; e++) {
			marked = world.entityDefs[e] != nullptr && world.entityDefs[e]->decals != nullptr ? e : -1;
		}
		ASSERT_GE(marked, 0);
		count = 0;
		for (const kaRenderModelDecal *d = world.entityDefs[marked]->decals; d != nullptr; d = d->nextDecal) {
			count++;
		}
		ASSERT_LE(count, 1024) << time;
	}
	EXPECT_EQ(count, 1024);
	// The first decal's earliest triangles came long after the first projections.
	const kaRenderModelDecal *first = world.entityDefs[marked]->decals;
	ASSERT_GT(first->tri.numIndexes, 0);
	EXPECT_GT(first->indexStartTime[0], 100.0f);
	world.FreeDefs();
	world.InitFromMap("");
	declManager = &decls;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
