// The sprite and particle-file models: the sprite's bounds, its quad, colours and snapshot
// ownership; the particle model's placeholder answers; the slots both override.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/models/RenderModelPrt.h"
#include "renderer/models/RenderModelSprite.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/SlotOf.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A cached instance that records its own deletion.
class SpriteTrackedInstance : public kaRenderModelStatic {
public:
	// The flag is the caller's and must outlive the instance, whose destructor writes to it.
	explicit SpriteTrackedInstance(bool *deleted) : gone(deleted) { InitEmpty("tracked"); }
	~SpriteTrackedInstance() override { *gone = true; }

private:
	bool *gone;
};

// Fixture with one sprite, an entity at the origin and a view. Tests set the entity's parameters
// and take snapshots from the sprite; a returned snapshot belongs to the test, which must delete
// it.
class SpriteModelTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		// The entity starts zeroed, and the axis then needs the identity, since an all-zero matrix
		// is no rotation.
		ent = renderEntity_s();
		ent.axis.Identity();
		ent.origin.Zero();
		view.request.origin.Set(100, 0, 0);
		sprite.InitEmpty("_SPRITE");
	}
	// The variable is global and one test turns it off, so it is turned on again for the tests
	// that follow.
	void TearDown() override { r_useCachedDynamicModels.SetBool(true); }

	// The geometry still belongs to the model, so the pointer must not be used after the model is
	// deleted.
	static const srfTriangles_s *Tri(kaRenderModel *model) { return model->Surface(0)->geometry; }

	// Declared first, so it is built before the other members and destroyed after them.
	ScopedConsoleSystems console;
	renderEntity_s ent;
	viewDef_s view;
	kaRenderModelSprite sprite;
};

TEST_F(SpriteModelTest, BoundsAndTheQuadFollowWidthAndHeight) {
	// Without an entity there is no size to read, and a fixed cube of 8 units each way is the
	// answer.
	const kaBounds none = sprite.Bounds(nullptr);
	EXPECT_EQ(none[0], kaVec3(-8, -8, -8));
	EXPECT_EQ(none[1], kaVec3(8, 8, 8));

	// Half is half of the larger side: 32x8 gives 16 and 6x20 gives 10. The corners lie in the
	// plane x = 0, with half the width along y and half the height along z.
	const struct {
		float width, height;
		float half;
		kaVec3 corners[4];
	} cases[] = {
	    {32, 8, 16, {{0, 16, 4}, {0, -16, 4}, {0, -16, -4}, {0, 16, -4}}},
	    {6, 20, 10, {{0, 3, 10}, {0, -3, 10}, {0, -3, -10}, {0, 3, -10}}},
	    {0, 0, 0, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
	};
	// Both triangles share the edge between corners 1 and 3.
	const glIndex_t order[6] = {0, 1, 3, 1, 2, 3};
	const kaVec2 st[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (const auto &c : cases) {
		// Parameters 8 and 9 carry the width and the height.
		ent.materialParms[8] = c.width;
		ent.materialParms[9] = c.height;
		const kaBounds b = sprite.Bounds(&ent);
		EXPECT_EQ(b[0], kaVec3(-c.half, -c.half, -c.half)) << c.width << "x" << c.height;
		EXPECT_EQ(b[1], kaVec3(c.half, c.half, c.half)) << c.width << "x" << c.height;

		// No cached instance is passed in, so this is a new model and the unique_ptr deletes it.
		std::unique_ptr<kaRenderModel> snapshot(sprite.InstantiateDynamicModel(&ent, &view, nullptr));
		ASSERT_NE(snapshot, nullptr);
		EXPECT_STREQ(snapshot->Name(), "_sprite_Snapshot_");
		ASSERT_EQ(snapshot->NumSurfaces(), 1);
		EXPECT_EQ(snapshot->Surface(0)->shader, tr.defaultMaterial);
		const srfTriangles_s *tri = Tri(snapshot.get());
		ASSERT_EQ(tri->numVerts, 4);
		ASSERT_EQ(tri->numIndexes, 6);
		for (int i = 0; i < 6; i++) {
			EXPECT_EQ(tri->indexes[i], order[i]);
		}
		for (int v = 0; v < 4; v++) {
			EXPECT_EQ(tri->verts[v].xyz, c.corners[v]) << "vertex " << v;
			EXPECT_EQ(tri->verts[v].st, st[v]) << "vertex " << v;
			EXPECT_EQ(tri->verts[v].normal, kaVec3(1, 0, 0));
			EXPECT_EQ(tri->verts[v].tangents[0], kaVec3(0, 1, 0));
			EXPECT_EQ(tri->verts[v].tangents[1], kaVec3(0, 0, 1));
		}
		// The snapshot's own bounds are tight and flat, unlike the sprite's cube: 32x8 gives (0,
		// -16, -4) to (0, 16, 4).
		const float hw = c.width * 0.5f;
		const float hh = c.height * 0.5f;
		EXPECT_EQ(snapshot->Bounds()[0], kaVec3(0, -hw, -hh));
		EXPECT_EQ(snapshot->Bounds()[1], kaVec3(0, hw, hh));
	}
	EXPECT_EQ(sprite.IsDynamicModel(), DM_CONTINUOUS);
	EXPECT_TRUE(sprite.IsLoaded());
}

TEST_F(SpriteModelTest, ColourBytesRoundAndClampAndNaNIsZero) {
	// The value is scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.998 gives 254.49 and
	// so 254. Values outside 0 to 1 are clamped, infinities included. NaN needs its own care, as
	// it compares false with both limits.
	const struct {
		float value;
		int expected;
	} cases[] = {{1.0f, 255}, {0.5f, 128}, {0.0f, 0}, {-1.0f, 0}, {2.0f, 255},   {NAN, 0},
	             {INFINITY, 255}, {-INFINITY, 0}, {1e30f, 255}, {0.2f, 51}, {0.998f, 254}};
	for (const auto &c : cases) {
		EXPECT_EQ(R_SpriteColorByte(c.value), c.expected) << c.value;
	}
	// Through the instance: every vertex carries parameters 0-3.
	ent.materialParms[0] = 1.0f;
	ent.materialParms[1] = 0.5f;
	ent.materialParms[2] = NAN;
	ent.materialParms[3] = 2.0f;
	ent.materialParms[8] = ent.materialParms[9] = 4;
	std::unique_ptr<kaRenderModel> snapshot(sprite.InstantiateDynamicModel(&ent, &view, nullptr));
	ASSERT_NE(snapshot, nullptr);
	// From 1, 0.5, NaN and 2, in the order of the parameters.
	const unsigned char expected[4] = {255, 128, 0, 255};
	for (int v = 0; v < 4; v++) {
		for (int k = 0; k < 4; k++) {
			EXPECT_EQ(Tri(snapshot.get())->verts[v].color[k], expected[k]) << v << "/" << k;
		}
	}
}

TEST_F(SpriteModelTest, TheCachedInstanceIsReusedDeletedOrReplaced) {
	ent.materialParms[8] = 10;
	ent.materialParms[9] = 10;
	// Reused while caching is on, and rewritten to the entity's new size.
	kaRenderModel *first = sprite.InstantiateDynamicModel(&ent, &view, nullptr);
	ASSERT_NE(first, nullptr);
	ent.materialParms[8] = 20;
	// Passing the first snapshot hands it over. The same object comes back with its vertices
	// rewritten: width 20 and height 10 put corner 0 at y = 10 and z = 5.
	kaRenderModel *again = sprite.InstantiateDynamicModel(&ent, &view, first);
	ASSERT_EQ(again, first);
	EXPECT_EQ(Tri(again)->verts[0].xyz, kaVec3(0, 10, 5));
	// Both pointers name one object, so it is deleted once.
	delete again;

	// Without an entity or a view, the cached instance is deleted and nothing returned, with and
	// without caching.
	for (const bool cached : {true, false}) {
		r_useCachedDynamicModels.SetBool(cached);
		for (const bool withEntity : {false, true}) {
			bool deleted = false;
			// Exactly one of entity and view is null in each round. The tracked instance is handed
			// over for good, and its flag shows that it was deleted and not leaked.
			kaRenderModel *result = sprite.InstantiateDynamicModel(withEntity ? &ent : nullptr,
			                                                       withEntity ? nullptr : &view,
			                                                       new SpriteTrackedInstance(&deleted));
			EXPECT_EQ(result, nullptr) << cached << withEntity;
			EXPECT_TRUE(deleted) << cached << withEntity;
		}
	}

	// Caching off: every call builds a new snapshot and deletes the one passed in.
	r_useCachedDynamicModels.SetBool(false);
	kaRenderModel *current = nullptr;
	for (int i = 0; i < 3; i++) {
		bool deleted = false;
		kaRenderModel *result = sprite.InstantiateDynamicModel(&ent, &view, new SpriteTrackedInstance(&deleted));
		EXPECT_TRUE(deleted) << i;
		ASSERT_NE(result, nullptr);
		// The result is a new snapshot and not the tracked instance under another name.
		EXPECT_EQ(dynamic_cast<SpriteTrackedInstance *>(result), nullptr);
		EXPECT_STREQ(result->Name(), "_sprite_Snapshot_");
		EXPECT_EQ(Tri(result)->verts[0].xyz, kaVec3(0, 10, 5));
		// The result of the round before is deleted here. In the first round the pointer is null,
		// which delete accepts.
		delete current;
		current = result;
	}
	delete current;
	// With nothing cached there is nothing to delete either, and null still comes back.
	EXPECT_EQ(sprite.InstantiateDynamicModel(nullptr, &view, nullptr), nullptr);
}

TEST_F(SpriteModelTest, AParticleModelIsAPlaceholderWithTheEntitysBounds) {
	kaRenderModelPrt prt;
	prt.InitFromFile("models/smoke.prt");
	EXPECT_STREQ(prt.Name(), "models/smoke.prt");
	EXPECT_FALSE(prt.IsDefaultModel());
	EXPECT_EQ(prt.NumSurfaces(), 0);
	// The model has no geometry to measure, so its bounds are the ones the entity brings along.
	ent.callbackBounds = kaBounds(kaVec3(-3, -2, -1), kaVec3(4, 5, 6));
	const kaBounds b = prt.Bounds(&ent);
	EXPECT_EQ(b[0], kaVec3(-3, -2, -1));
	EXPECT_EQ(b[1], kaVec3(4, 5, 6));
	EXPECT_EQ(prt.Memory(), 0);
	EXPECT_EQ(prt.DepthHack(), 0.0f);
	EXPECT_EQ(prt.IsDynamicModel(), DM_CONTINUOUS);
	// There is nothing to compare here; the call only has to return.
	prt.TouchData();
	// No instance is ever built from this model here, even with both an entity and a view.
	EXPECT_EQ(prt.InstantiateDynamicModel(&ent, &view, nullptr), nullptr);
	// No entity: the model's own bounds, still cleared, not a crash.
	EXPECT_TRUE(prt.Bounds(nullptr).IsCleared());
}

TEST_F(SpriteModelTest, BothClassesOverrideTheirListedSlotsAndInheritEveryOther) {
	using Model = kaRenderModel;
	using Instantiate3 = kaRenderModel *(Model::*)(const renderEntity_s *, const viewDef_s *, kaRenderModel *);
	// Slots 1 and 2: the destructor's complete and deleting forms.
	const std::vector<int> spriteSlots = {1, 2, SlotOf(&Model::IsLoaded), SlotOf(&Model::IsDynamicModel),
	                                      SlotOf(&Model::Bounds),
	                                      SlotOf(static_cast<Instantiate3>(&Model::InstantiateDynamicModel))};
	// Slots are looked up from member pointers, so the lists follow the class when its virtual
	// functions are reordered. The destructor has no member pointer, hence the plain 1 and 2.
	const std::vector<int> prtSlots = {1,
	                                   2,
	                                   SlotOf(&Model::InitFromFile),
	                                   SlotOf(&Model::TouchData),
	                                   SlotOf(&Model::Memory),
	                                   SlotOf(&Model::IsDynamicModel),
	                                   SlotOf(&Model::Bounds),
	                                   SlotOf(&Model::DepthHack),
	                                   SlotOf(static_cast<Instantiate3>(&Model::InstantiateDynamicModel))};
	// One past the slot of the last function compared, so that the loop includes it.
	const int numSlots = SlotOf(&kaRenderModelStatic::ReadLevelLoadCachePayload) + 1;
	kaRenderModelStatic plain;
	kaRenderModelPrt prt;
	// Reads the object's first word as a pointer to its virtual table. This relies on the
	// platform's object layout, not on the C++ standard.
	const auto table = [](kaRenderModel *model) { return *reinterpret_cast<void *const *const *>(model); };
	const struct {
		const char *name;
		kaRenderModel *model;
		const std::vector<int> &slots;
	} cases[] = {{"sprite", &sprite, spriteSlots}, {"prt", &prt, prtSlots}};
	for (const auto &c : cases) {
		for (int slot = 0; slot < numSlots; slot++) {
			// The check works both ways: a listed slot must differ from the plain static model's,
			// and an unlisted one must be the same. A new override therefore has to be added to
			// its list.
			const bool expected = std::find(c.slots.begin(), c.slots.end(), slot) != c.slots.end();
			EXPECT_EQ(table(&plain)[slot] != table(c.model)[slot], expected) << c.name << " slot " << slot;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
