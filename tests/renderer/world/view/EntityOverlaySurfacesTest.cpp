// The render world's side of overlays: every new instance of an entity's dynamic model takes the
// overlay's surfaces, and loses them without an overlay or under r_skipOverlays.

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewEntities.h"

#include "renderer/world/RenderViewFixture.h"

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

} // namespace
