// Entity, light and effect definitions: handles, what each update rebuilds, deferred light frees,
// the effect operations and the area references the defs get.

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "support/FakeRenderModels.h"
#include "effects/EffectsManager.h"
#include "engine/common/Exception.h"
#include "engine/decls/DeclManager.h"
#include "lib/geometry/Box.h"
#include "lib/text/CmdArgs.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <memory>

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives a small hand-built world through its entity, light and effect calls and checks handles,
// area references, frame stamps and console output. The fixture installs its own model and effects
// managers, a null declManager and an entry in tr.worlds, and TearDown undoes this, freeing the
// world first and the console systems last. The global tr.frameCount and tr.referenceStamp steer
// the results: tests set the first by hand and raise the second before a direct push into the
// tree. Later tests replace the three-area tree with random, very deep or shared ones.
std::string EntitiesErrorOf(const std::function<void()> &call) {
	try {
		call();
	} catch (const kaException &error) {
		return error.GetError();
	}
	return "";
}

// Follows ownerNext, the chain of one def through its areas, not the areaNext and areaPrev links
// that join the defs of one area.
int CountRefs(const areaReference_s *ref) {
	int n = 0;
	for (; ref != nullptr; ref = ref->ownerNext) {
		n++;
	}
	return n;
}

// Three areas split by x = 0 and y = 0: area 0 at x >= 0, y >= 0; area 1 at x >= 0, y < 0;
// area 2 at x < 0.
void EntitiesThreeAreas(kaRenderWorldLocal &world) {
	// Gives back the world's current arrays before the pointers are replaced; tests that build
	// their own tree start the same way.
	world.FreeWorld();
	world.numPortalAreas = 3;
	world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * 3));
	world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * 3));
	world.SetupAreaRefs();
	world.numAreaNodes = 2;
	world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * 2));
	// Negative children are areas coded as -1 - area, so -3 is area 2 and, in node 1, -1 and -2
	// are areas 0 and 1. The last -2 is commonArea, meaning several areas below; it is written out
	// because no finalizing step runs here.
	world.areaNodes[0] = {kaPlane(1, 0, 0, 0), {1, -3}, -2};
	world.areaNodes[1] = {kaPlane(0, 1, 0, 0), {-1, -2}, -2};
}

// An effects manager whose answers the test sets, recording the times it was handed.
class ScriptedEffects : public moVUZManagerDisabled {
public:
	bool PlayEffect(moRenderEffect *, float time) override {
		playTime = time;
		return playAnswer;
	}
	bool ServiceEffect(moRenderEffect *, float time, float) override {
		serviceTime = time;
		return serviceAnswer;
	}
	bool playAnswer = true;
	// False means the effect is still running; true tells the world that it has ended.
	bool serviceAnswer = false;
	// A negative start value shows that the call has not come yet, as the tests pass no negative
	// times.
	float playTime = -1.0f;
	float serviceTime = -1.0f;
};

// Counts destructions through a pointer, since the model itself is gone when the test looks. The
// counter must outlive the model.
class CountedModel : public kaRenderModelStatic {
public:
	explicit CountedModel(int *deletes) : deletes(deletes) {}
	~CountedModel() override { (*deletes)++; }
	int *deletes;
};

class RenderWorldEntitiesTest : public LibTest {
protected:
	void SetUp() override {
		// The console systems come first: registering the variables and setting them in the tests
		// depend on them.
		consoles = std::make_unique<ScopedConsoleSystems>();
		kaCVar::RegisterStaticVars();
		savedModels = renderModelManager;
		renderModelManager = &models;
		// Lets functions that take no world, such as R_CheckForEntityDefsUsingModel, find this
		// one.
		tr.worlds.Append(&world);
		savedVuz = vuz;
		vuz = &effects;
		// Lights without a material run without one here.
		savedDecls = declManager;
		declManager = nullptr;
		EntitiesThreeAreas(world);
		box = Model("box", kaBounds(kaVec3(1, 1, 1), kaVec3(2, 2, 2)));
	}
	void TearDown() override {
		// Runs while the test's managers are still installed, since the defs and models being
		// freed belong to them.
		world.FreeWorld();
		tr.worlds.Remove(&world);
		models.Shutdown();
		renderModelManager = savedModels;
		vuz = savedVuz;
		declManager = savedDecls;
		// Reset here and not in the tests, so a failed ASSERT that leaves a test early cannot
		// carry a setting into the next one. It must come before the console systems go.
		r_skipUpdates.SetBool(false);
		r_useInteractionTable.SetBool(true);
		consoles.reset();
	}

	kaRenderModel *Model(const char *name, const kaBounds &bounds) {
		kaRenderModelStatic *model = static_cast<kaRenderModelStatic *>(models.AllocModel());
		model->InitEmpty(name);
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, 3);
		tri->numVerts = 3;
		for (int i = 0; i < 3; i++) {
			tri->verts[i].Clear();
		}
		tri->verts[0].xyz = bounds[0];
		tri->verts[1].xyz = bounds[1];
		// The triangle has no area, but its two opposite corners give the model the wanted bounds.
		tri->verts[2].xyz = bounds[0];
		model->AddSurface({0, nullptr, tri});
		BoundModelAsTheWorldDoes(model);
		// Registered with the manager but not added to worldModels, so box outlives the FreeWorld
		// calls that tests make to change the tree.
		models.AddModel(model);
		return model;
	}

	renderEntity_s Entity(kaRenderModel *model, const kaVec3 &origin) const {
		renderEntity_s re;
		// Zeroing the whole struct makes two entities built from the same arguments equal in the
		// fields not set here, which the tests of unchanged updates need.
		std::memset(&re, 0, sizeof(re));
		re.hModel = model;
		// A zeroed axis would flatten the model's box to a point.
		re.axis.Identity();
		re.origin = origin;
		return re;
	}

	static renderLight_s PointLight(const kaVec3 &origin, float radius) {
		renderLight_s rl;
		std::memset(&rl, 0, sizeof(rl));
		rl.axis.Identity();
		rl.origin = origin;
		rl.isPointLight = true;
		// The radius is the half size of the light's box on each axis: origin (10, 10, 0) with
		// radius 5 covers x and y from 5 to 15, inside area 0.
		rl.lightRadius = kaVec3(radius, radius, radius);
		return rl;
	}

	std::unique_ptr<ScopedConsoleSystems> consoles;
	kaRenderModelManager *savedModels = nullptr;
	moVUZManager *savedVuz = nullptr;
	kaDeclManager *savedDecls = nullptr;
	kaRenderModelManagerLocal models;
	ScriptedEffects effects;
	// Declared after the managers, so it is destroyed before them.
	kaRenderWorldLocal world;
	kaRenderModel *box = nullptr;
};

TEST_F(RenderWorldEntitiesTest, HandlesAreTheLowestFreeSlotAndBadOnesAreRefused) {
	const renderEntity_s re = Entity(box, kaVec3(0, 0, 0));
	EXPECT_EQ(world.AddEntityDef(&re), 0);
	EXPECT_EQ(world.AddEntityDef(&re), 1);
	EXPECT_EQ(world.AddEntityDef(&re), 2);
	world.FreeEntityDef(1);
	// Slot 1 is the gap left by the free, so it is used again before slot 3 is made.
	EXPECT_EQ(world.AddEntityDef(&re), 1);

	EXPECT_EQ(EntitiesErrorOf([&] { world.UpdateEntityDef(10001, &re); }), "kaRenderWorld::UpdateEntityDef: index = 10001");
	EXPECT_EQ(EntitiesErrorOf([&] { world.UpdateEntityDef(-1, &re); }), "kaRenderWorld::UpdateEntityDef: index = -1");
	renderEntity_s none = re;
	none.hModel = nullptr;
	// Handle 5 lies past the end, yet the list must stay at three: the model is checked before the
	// list grows.
	EXPECT_EQ(EntitiesErrorOf([&] { world.UpdateEntityDef(5, &none); }), "kaRenderWorld::UpdateEntityDef: NULL hModel");
	EXPECT_EQ(world.entityDefs.Num(), 3);

	Common().Clear();
	world.FreeEntityDef(7);
	// The add takes handle 3 and makes the list four long; the free then empties the slot without
	// shortening the list. That is why the first message compares 7 with 3, while the last one
	// gives the range as [0, 4].
	world.FreeEntityDef(world.AddEntityDef(&re));
	world.FreeEntityDef(3);
	EXPECT_EQ(world.GetRenderEntity(3), nullptr);
	EXPECT_EQ(world.GetRenderEntity(40), nullptr);
	EXPECT_NE(Common().Output().find("kaRenderWorld::FreeEntityDef: handle 7 > 3\n"), std::string::npos);
	EXPECT_NE(Common().Output().find("kaRenderWorld::FreeEntityDef: handle 3 is NULL\n"), std::string::npos);
	EXPECT_NE(Common().Output().find("kaRenderWorld::GetRenderEntity: handle 3 is NULL\n"), std::string::npos);
	EXPECT_NE(Common().Output().find("kaRenderWorld::GetRenderEntity: invalid handle 40 [0, 4]\n"),
	          std::string::npos);

	// A def in the outline list leaves it when freed.
	renderEntity_s outlined = re;
	// This flag value is what puts the def on the outline list.
	outlined.visFlags = 2;
	world.UpdateEntityDef(0, &outlined);
	EXPECT_EQ(world.throughWorldOutlineEntities.Num(), 1);
	world.FreeEntityDef(0);
	EXPECT_EQ(world.throughWorldOutlineEntities.Num(), 0);
}

// Random adds, frees and updates of handles given by the caller, for entities and lights, against
// the rule that an add takes the lowest free handle.
TEST_F(RenderWorldEntitiesTest, AddsTakeTheLowestFreeHandleThroughRandomAddsAndFrees) {
	const renderEntity_s re = Entity(box, kaVec3(0, 0, 0));
	const renderLight_s rl = PointLight(kaVec3(1, 1, 1), 2);
	// A model of the handle tables kept beside the world, entities in [0] and lights in [1]; a
	// false entry is a gap that the next add must fill.
	std::vector<bool> used[2];
	auto lowestFree = [](const std::vector<bool> &inUse) {
		for (size_t i = 0; i < inUse.size(); i++) {
			if (!inUse[i]) {
				return static_cast<int>(i);
			}
		}
		return static_cast<int>(inUse.size());
	};
	// A fixed seed makes a failure come back at the same step.
	std::mt19937 rng(146);
	for (int step = 0; step < 4000; step++) {
		const int kind = static_cast<int>(rng() % 2);
		std::vector<bool> &inUse = used[kind];
		// Half of the rolls add, the next 40 in 100 free and the rest update. With an empty table
		// a free roll falls through to the update, which avoids a remainder by zero.
		const unsigned roll = rng() % 100;
		if (roll < 50) {
			const int expected = lowestFree(inUse);
			const int handle = kind == 0 ? world.AddEntityDef(&re) : world.AddLightDef(&rl);
			ASSERT_EQ(handle, expected) << "step " << step << (kind == 0 ? " entity" : " light");
			if (handle >= static_cast<int>(inUse.size())) {
				inUse.resize(static_cast<size_t>(handle) + 1, false);
			}
			inUse[static_cast<size_t>(handle)] = true;
		} else if (roll < 90 && !inUse.empty()) {
			const int handle = static_cast<int>(rng() % inUse.size());
			if (inUse[static_cast<size_t>(handle)]) {
				if (kind == 0) {
					world.FreeEntityDef(handle);
				} else {
					world.FreeLightDef(handle);
				}
				inUse[static_cast<size_t>(handle)] = false;
			}
		} else {
			// A handle the caller picks, past the end or in a gap.
			const int handle = static_cast<int>(rng() % (inUse.size() + 40));
			if (kind == 0) {
				world.UpdateEntityDef(handle, &re);
			} else {
				world.UpdateLightDef(handle, &rl);
			}
			if (handle >= static_cast<int>(inUse.size())) {
				inUse.resize(static_cast<size_t>(handle) + 1, false);
			}
			inUse[static_cast<size_t>(handle)] = true;
		}
		if (step == 2000) {
			// Freeing the whole world's defs leaves every handle free again.
			world.FreeDefs();
			// Lights whose free was put off are in a list of their own and need this second call.
			world.FreeDeferredLightDefs();
			// The sizes stay, because freed slots remain in the world's lists as empty entries.
			used[0].assign(used[0].size(), false);
			used[1].assign(used[1].size(), false);
		}
	}
	world.FreeDeferredLightDefs();
}

TEST_F(RenderWorldEntitiesTest, AnEntityIsLinkedIntoEveryAreaItsBoxReachesOnce) {
	// Straddles x = 0 and y = 0: all three areas.
	const renderEntity_s wide = Entity(box, kaVec3(-1.5f, -1.5f, 0));
	// The model's box from 1 to 2, moved by -1.5, spans -0.5 to 0.5 on x and y, so it crosses both
	// planes.
	const int handle = world.AddEntityDef(&wide);
	const kaRenderEntityLocal *def = world.entityDefs[handle];
	EXPECT_EQ(CountRefs(def->entityRefs), 3);
	// Entity links go at the end of each area's list, in insertion order.
	const renderEntity_s second = Entity(box, kaVec3(0, 0, 0));
	const int other = world.AddEntityDef(&second);
	EXPECT_EQ(CountRefs(world.entityDefs[other]->entityRefs), 1);
	// The area's list is a ring around its head: areaPrev of the head is the last entry and
	// areaNext the first.
	EXPECT_EQ(world.portalAreas[0].entityRefs.areaPrev->refEntity, world.entityDefs[other]);
	EXPECT_EQ(world.portalAreas[0].entityRefs.areaNext->refEntity, def);

	// A flat model (a decal plane at y = 0 in model space) still reaches the areas it lies in.
	kaRenderModel *flat = Model("flat", kaBounds(kaVec3(1, 0, 0), kaVec3(2, 0, 1)));
	const renderEntity_s plane = Entity(flat, kaVec3(0, 0, 0));
	// With no thickness on y and lying on the plane y = 0, the box belongs to both sides, areas 0
	// and 1.
	const int flatHandle = world.AddEntityDef(&plane);
	EXPECT_EQ(CountRefs(world.entityDefs[flatHandle]->entityRefs), 2);

	// Bounds empty on x reach nothing; a null model becomes the default one first.
	renderEntity_s empty = Entity(nullptr, kaVec3(0, 0, 0));
	// With a callback set, callbackBounds takes the place of the model's bounds, and cleared
	// bounds reach no area.
	empty.updateCallback = [](renderEntity_s *, const renderView_s *) { return false; };
	empty.callbackBounds.Clear();
	const int emptyHandle = world.AddEntityDef(&empty);
	EXPECT_EQ(world.entityDefs[emptyHandle]->entityRefs, nullptr);
	EXPECT_EQ(world.entityDefs[emptyHandle]->parms.hModel, models.DefaultModel());

	// Freeing derived data twice finds nothing the second time.
	kaRenderEntityLocal *mutableDef = world.entityDefs[handle];
	R_FreeEntityDefDerivedData(mutableDef, false, false, false);
	R_FreeEntityDefDerivedData(mutableDef, false, false, false);
	EXPECT_EQ(mutableDef->entityRefs, nullptr);
	world.FreeDefs();
	EXPECT_EQ(world.areaRefAllocator.GetAllocCount(), 0);
}

TEST_F(RenderWorldEntitiesTest, UpdatesTakeTheirShortcutsOrRebuild) {
	renderEntity_s re = Entity(box, kaVec3(1, 1, 0));
	// The frame number is set by hand, so a stamp shows which update really did work.
	tr.frameCount = 10;
	const int handle = world.AddEntityDef(&re);
	kaRenderEntityLocal *def = world.entityDefs[handle];
	const areaReference_s *refs = def->entityRefs;
	EXPECT_EQ(def->lastModifiedFrameNum, 10);

	// Unchanged: nothing at all, not even the frame.
	tr.frameCount = 11;
	world.UpdateEntityDef(handle, &re);
	EXPECT_EQ(def->lastModifiedFrameNum, 10);
	EXPECT_EQ(def->entityRefs, refs);

	// Moved: rebuilt and stamped.
	re.origin = kaVec3(-5, 1, 0);
	world.UpdateEntityDef(handle, &re);
	EXPECT_EQ(def->lastModifiedFrameNum, 11);
	EXPECT_EQ(def->entityRefs->refArea, &world.portalAreas[2]);

	// A callback entity that did not move keeps its references and only drops its instance.
	re.updateCallback = [](renderEntity_s *, const renderView_s *) { return false; };
	re.callbackBounds = kaBounds(kaVec3(0, 0, 0), kaVec3(1, 1, 1));
	// Turning into a callback entity is a change of its own, so it is made first and the
	// references are read again after it.
	world.UpdateEntityDef(handle, &re);
	refs = def->entityRefs;
	// Box stands in for a built instance. Dropping the instance just clears the pointer, since the
	// manager still holds box and the test uses it again below.
	def->dynamicModel = box;
	tr.frameCount = 12;
	re.materialParms[3] = 0.5f;
	world.UpdateEntityDef(handle, &re);
	EXPECT_EQ(def->entityRefs, refs);
	EXPECT_EQ(def->dynamicModel, nullptr);
	EXPECT_EQ(def->parms.materialParms[3], 0.5f);
	// Still 11 although the frame is 12: this shortcut copies the parameters without stamping the
	// def.
	EXPECT_EQ(def->lastModifiedFrameNum, 11);

	// With the update callback issued at update time, the callback runs and must give a model.
	r_useEntityCallbacks.SetBool(false);
	re.hModel = nullptr;
	// The entity moves as well, so the update cannot end in the shortcut for entities that stayed
	// in place.
	re.origin = kaVec3(-6, 1, 0);
	EXPECT_EQ(EntitiesErrorOf([&] { world.UpdateEntityDef(handle, &re); }),
	          "R_IssueEntityDefCallback: dynamic entity callback didn't set model");
	// Set back here because TearDown does not reset this variable.
	r_useEntityCallbacks.SetBool(true);

	// r_skipUpdates ignores updates.
	r_skipUpdates.SetBool(true);
	ASSERT_TRUE(r_skipUpdates.GetBool());
	renderEntity_s skipped = Entity(box, kaVec3(3, 3, 3));
	world.UpdateEntityDef(9, &skipped);
	// Storing handle 9 would have needed ten slots, so a shorter list proves that the update was
	// dropped.
	EXPECT_LT(world.entityDefs.Num(), 10);
}

TEST_F(RenderWorldEntitiesTest, ARepeatedStateWithACachedDynamicModelIsSkippedAndStamped) {
	class CachedModel : public kaRenderModelStatic {
	public:
		// Makes a static model report itself as dynamic, the condition for the shortcut tested
		// here.
		dynamicModel_t IsDynamicModel() const override { return static_cast<dynamicModel_t>(1); }
	};
	CachedModel *cached = new CachedModel;
	cached->InitEmpty("cached");
	models.AddModel(cached);
	renderEntity_s re = Entity(cached, kaVec3(1, 1, 0));
	re.callbackBounds = kaBounds(kaVec3(0, 0, 0), kaVec3(1, 1, 1));
	const int handle = world.AddEntityDef(&re);
	kaRenderEntityLocal *def = world.entityDefs[handle];
	def->dynamicModel = cached;
	tr.frameCount = 20;
	world.UpdateEntityDef(handle, &re);
	// Unlike an unchanged entity with a static model, this one is stamped with the new frame,
	// while its instance is kept.
	EXPECT_EQ(def->lastModifiedFrameNum, 20);
	EXPECT_EQ(def->dynamicModel, cached);

	// A pose whose hash matches keeps the instance over a rebuild.
	float pose[24];
	// Two joints of twelve floats each, with values from -3 to 2.75.
	for (int i = 0; i < 24; i++) {
		pose[i] = i * 0.25f - 3.0f;
	}
	re.jointMats = reinterpret_cast<kaJointMat *>(pose);
	re.jointCount = 2;
	world.UpdateEntityDef(handle, &re);
	def->dynamicModel = cached;
	// The hash must be taken from the same matrices that the next update passes and be marked
	// valid; together they tell the update that the instance still fits the pose.
	def->jointHash = R_HashJointMatrices(2, re.jointMats);
	def->jointHashValid = true;
	// The move forces a rebuild, so the instance survives because of the hash and not because the
	// update was skipped.
	re.origin = kaVec3(1, 2, 0);
	world.UpdateEntityDef(handle, &re);
	EXPECT_EQ(def->dynamicModel, cached);
	// A different model frees everything.
	re.hModel = box;
	world.UpdateEntityDef(handle, &re);
	EXPECT_EQ(def->dynamicModel, nullptr);
	EXPECT_EQ(def->parms.hModel, box);
	// Freed while pose is still in scope, because re.jointMats points into that local array.
	world.FreeEntityDef(handle);
}

TEST_F(RenderWorldEntitiesTest, TheJointHashIsFnv1aOverEightByteWords) {
	float pose[24];
	// The 24 floats fill 96 bytes, which is twelve words of eight bytes.
	for (int i = 0; i < 24; i++) {
		pose[i] = i * 0.25f - 3.0f;
	}
	// Python: struct-packed little-endian floats, FNV-1a over 64-bit words.
	EXPECT_EQ(R_HashJointMatrices(2, reinterpret_cast<const kaJointMat *>(pose)), 0xa1e13e9d77506495ull);
	// Without joints the result is the FNV-1a starting value, and the null pointer is not read.
	EXPECT_EQ(R_HashJointMatrices(0, nullptr), 0xcbf29ce484222325ull);
}

TEST_F(RenderWorldEntitiesTest, LightUpdatesRebuildOnlyForGeometryOrAppearance) {
	renderLight_s rl = PointLight(kaVec3(10, 10, 0), 5);
	tr.frameCount = 30;
	const int handle = world.AddLightDef(&rl);
	kaRenderLightLocal *light = world.lightDefs[handle];
	EXPECT_EQ(CountRefs(light->lightRefs), 1);
	EXPECT_EQ(world.portalAreas[0].lightRefs.areaNext->refLight, light);
	EXPECT_FALSE(light->lightHasMoved);
	// Kept for comparison: the same pointer after an update means that the frustum was not
	// rebuilt.
	const srfTriangles_s *frustum = light->frustumTris;

	tr.frameCount = 31;
	rl.materialParms[0] = 0.25f;
	world.UpdateLightDef(handle, &rl);
	EXPECT_EQ(light->frustumTris, frustum);
	EXPECT_FALSE(light->lightHasMoved);
	EXPECT_EQ(light->parms.materialParms[0], 0.25f);

	class NamedMaterial : public kaMaterial {};
	NamedMaterial other;
	// A new material changes the appearance, so the light is rebuilt and marked as moved, but
	// lastMovedFrame stays 0 because its geometry is the same.
	rl.lightMaterial = &other;
	world.UpdateLightDef(handle, &rl);
	EXPECT_TRUE(light->lightHasMoved);
	EXPECT_EQ(light->lastMovedFrame, 0);
	EXPECT_EQ(light->activeLightMaterial, &other);
	// Dropping the material again goes back to the default one (none without declarations).
	rl.lightMaterial = nullptr;
	world.UpdateLightDef(handle, &rl);
	EXPECT_EQ(light->activeLightMaterial, nullptr);

	tr.frameCount = 32;
	rl.origin = kaVec3(10, 0, 0); // straddles y = 0
	// The box now spans y from -5 to 5, so the light reaches areas 0 and 1, and the changed origin
	// sets lastMovedFrame.
	world.UpdateLightDef(handle, &rl);
	EXPECT_EQ(light->lastMovedFrame, 32);
	EXPECT_EQ(CountRefs(light->lightRefs), 2);
	// A point on a node plane lies behind it.
	EXPECT_EQ(light->lightAreaNum, 1);
	world.FreeLightDef(handle);
}

TEST_F(RenderWorldEntitiesTest, APrelightModelIsDroppedOnceTheLightChanged) {
	renderLight_s rl = PointLight(kaVec3(10, 10, 0), 5);
	rl.prelightShadowModel = box;
	const int handle = world.AddLightDef(&rl);
	kaRenderLightLocal *light = world.lightDefs[handle];
	EXPECT_EQ(light->parms.prelightShadowModel, box);
	// A changed parameter alone leaves the shadow volumes valid, so the model stays; the noShadows
	// change below is one that drops it.
	rl.materialParms[1] = 2.0f;
	world.UpdateLightDef(handle, &rl);
	EXPECT_EQ(light->parms.prelightShadowModel, box);
	rl.noShadows = true;
	world.UpdateLightDef(handle, &rl);
	EXPECT_EQ(light->parms.prelightShadowModel, nullptr);
	// The caller still passes box as the prelight model. An update that would otherwise keep it
	// must not bring it back once it was dropped.
	rl.materialParms[1] = 3.0f;
	world.UpdateLightDef(handle, &rl);
	EXPECT_EQ(light->parms.prelightShadowModel, nullptr);
	world.FreeLightDef(handle);
}

TEST_F(RenderWorldEntitiesTest, ALightTheFrameInFlightUsedLivesUntilTheFrameEnds) {
	const renderLight_s rl = PointLight(kaVec3(10, 10, 0), 5);
	const int handle = world.AddLightDef(&rl);
	kaRenderLightLocal *light = world.lightDefs[handle];
	tr.frameCount = 40;
	// Equal to tr.frameCount, this says that the current frame uses the light, so FreeLightDef
	// empties the handle but keeps the object.
	light->lastViewFrame = 40;
	Common().Clear();
	world.FreeLightDef(handle);
	EXPECT_EQ(world.GetRenderLight(handle), nullptr);
	EXPECT_NE(Common().Output().find("kaRenderWorld::GetRenderLight: handle 0 is NULL\n"), std::string::npos);
	ASSERT_EQ(world.deferredLightDefs.Num(), 1);
	// Reading through light is still valid here, and its area reference is still in place; after
	// FreeDeferredLightDefs the pointer must not be used.
	EXPECT_EQ(CountRefs(light->lightRefs), 1);
	world.FreeDeferredLightDefs();
	EXPECT_EQ(world.deferredLightDefs.Num(), 0);
	EXPECT_EQ(world.areaRefAllocator.GetAllocCount(), 0);

	world.FreeLightDef(3);
	EXPECT_NE(Common().Output().find("kaRenderWorld::FreeLightDef: invalid handle 3 [0, 1]\n"), std::string::npos);
	EXPECT_EQ(world.GetRenderLight(5), nullptr);
	EXPECT_NE(Common().Output().find("kaRenderWorld::GetRenderLight: handle 5 > 1\n"), std::string::npos);

	renderLight_s far = rl;
	EXPECT_EQ(EntitiesErrorOf([&] { world.UpdateLightDef(-1, &far); }), "kaRenderWorld::UpdateLightDef: index = -1");
}

TEST_F(RenderWorldEntitiesTest, ALightFrustumOfMoreThanFortyPointsIsRefused) {
	kaRenderLightLocal light;
	light.world = &world;
	light.frustumTris = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(light.frustumTris, 41);
	// The vertices are left unset, as the count alone must lead to the refusal.
	light.frustumTris->numVerts = 41;
	EXPECT_EQ(EntitiesErrorOf([&] { R_CreateLightRefs(&light); }), "R_CreateLightRefs: 41 points in frustumTris!");
	// The light is a local with a frustum allocated by hand, so its data is freed by hand. The
	// second call shows that freeing twice finds nothing left.
	R_FreeLightDefDerivedData(&light);
	R_FreeLightDefDerivedData(&light);
}

TEST_F(RenderWorldEntitiesTest, AVolumeStraddlingAPlaneWithAllPointsInFrontReachesOnlyTheFront) {
	kaRenderLightLocal light;
	light.world = &world;
	// The sphere around these points reaches behind x = 0; the points themselves do not.
	const kaVec3 points[3] = {kaVec3(0.5f, 5, 0), kaVec3(0.5f, 15, 0), kaVec3(4, 10, 0)};
	// A push uses referenceStamp to tell areas it has already linked from those linked by an
	// earlier push, so a direct push needs a new value.
	tr.referenceStamp++;
	// The first two points are 10 apart, so the smallest sphere around them has radius 5 and,
	// centred at x = 0.5, reaches x = -4.5. A test by sphere alone would add area 2.
	world.PushVolumeIntoTree(nullptr, &light, 3, points);
	ASSERT_EQ(CountRefs(light.lightRefs), 1);
	EXPECT_EQ(light.lightRefs->refArea, &world.portalAreas[0]);
	// The area lists would otherwise keep links to a light that ends with this function.
	world.FreeLightRefs(&light);
}

TEST_F(RenderWorldEntitiesTest, EffectsStartInSecondsAndEndWhenTheManagerSaysSo) {
	renderEffect_s reff;
	std::memset(&reff, 0, sizeof(reff));
	effects.playAnswer = false;
	// The world takes milliseconds and hands the manager seconds, 1500 becoming 1.5. When the
	// manager declines the effect, the result is -1 and no def stays behind.
	EXPECT_EQ(world.AddEffectDef(&reff, 1500), -1);
	EXPECT_EQ(world.GetEffectDef(0), nullptr);
	EXPECT_FLOAT_EQ(effects.playTime, 1.5f);

	effects.playAnswer = true;
	const int handle = world.AddEffectDef(&reff, 2500);
	ASSERT_EQ(handle, 0);
	// A new effect is serviced at once, within the add, with the same time as its start.
	EXPECT_FLOAT_EQ(effects.serviceTime, 2.5f);
	moRenderEffectLocal *def = static_cast<moRenderEffectLocal *>(world.effectDefs[handle]);
	int deletes = 0;
	// The def owns this model, and the update that ends the effect deletes it. The def itself
	// stays until it is freed, marked as expired.
	def->effectModel = new CountedModel(&deletes);
	effects.serviceAnswer = true;
	EXPECT_TRUE(world.UpdateEffectDef(handle, &reff, 2600));
	EXPECT_EQ(deletes, 1);
	EXPECT_EQ(def->effectModel, nullptr);
	EXPECT_TRUE(def->expired);

	// Bad handles are ignored silently.
	Common().Clear();
	world.StopEffectDef(9);
	world.FreeEffectDef(-3);
	EXPECT_EQ(world.GetEffectDef(77), nullptr);
	// Effect calls print nothing for a bad handle, unlike the entity and light calls; an update
	// with a bad index still throws.
	EXPECT_EQ(Common().Output(), "");
	EXPECT_EQ(EntitiesErrorOf([&] { world.UpdateEffectDef(10001, &reff, 0); }), "kaRenderWorld::UpdateEffectDef: index = 10001");
}

TEST_F(RenderWorldEntitiesTest, TheInteractionTableIsDroppedWhenAHandleOutgrowsIt) {
	// GenerateAllInteractions goes on to build the table only with a started renderer, so the flag
	// is set for that one call.
	glConfig.isInitialized = true;
	const renderEntity_s re = Entity(box, kaVec3(1, 1, 0));
	// Makes the list 900 long. The table gets 100 spare columns and rows: 900 + 100 entities by 0
	// + 100 lights, at eight bytes a pointer, is 800000 bytes.
	world.UpdateEntityDef(899, &re);
	Common().Clear();
	world.GenerateAllInteractions();
	glConfig.isInitialized = false;
	EXPECT_TRUE(world.generateAllInteractionsCalled);
	ASSERT_NE(world.interactionTable, nullptr);
	EXPECT_EQ(world.interactionTableWidth, 1000);
	EXPECT_EQ(world.interactionTableHeight, 100);
	EXPECT_NE(Common().Output().find("interactionTable size: 800000 bytes\n"), std::string::npos);
	// The last column of a table 1000 wide, so it still fits; handle 1000 is the first that does
	// not.
	world.UpdateEntityDef(999, &re);
	EXPECT_NE(world.interactionTable, nullptr);
	world.UpdateEntityDef(1000, &re);
	EXPECT_EQ(world.interactionTable, nullptr);
	EXPECT_NE(Common().Output().find(
	              "kaRenderWorldLocal::ResizeInteractionTable: overflowed interactionTableWidth, dumping\n"),
	          std::string::npos);
}

TEST_F(RenderWorldEntitiesTest, RegenerateWorldLinksTheAreaEntitiesStraightIntoTheirAreas) {
	// This box reaches all three areas when pushed down the tree, so a single reference shows that
	// the push was skipped.
	const renderEntity_s re = Entity(box, kaVec3(-1.5f, -1.5f, 0));
	for (int i = 0; i < 4; i++) {
		world.AddEntityDef(&re);
	}
	const renderLight_s rl = PointLight(kaVec3(10, 10, 0), 5);
	world.AddLightDef(&rl);
	tr.primaryWorld = &world;
	Common().Clear();
	R_RegenerateWorld_f(kaCmdArgs());
	// The first entities, as many as there are areas, count as the areas' own and are linked to
	// the area of the same number. Handle 3 is past them and is pushed as usual.
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(CountRefs(world.entityDefs[i]->entityRefs), 1);
		EXPECT_EQ(world.entityDefs[i]->entityRefs->refArea, &world.portalAreas[i]);
	}
	EXPECT_EQ(CountRefs(world.entityDefs[3]->entityRefs), 3);
	EXPECT_EQ(CountRefs(world.lightDefs[0]->lightRefs), 1);
	EXPECT_NE(Common().Output().find("Regenerated world, staticAllocCount = "), std::string::npos);

	// modulateLights with two numbers only prints its usage; with three it scales the colour.
	world.lightDefs[0]->parms.materialParms[0] = 1.0f;
	kaCmdArgs two;
	// The command name counts as a token too, so this line has three tokens and the complete one
	// below has four.
	two.TokenizeString("modulateLights 1 2", false);
	R_ModulateLights_f(two);
	EXPECT_NE(Common().Output().find("usage: modulateLights <redFloat> <greenFloat> <blueFloat>\n"),
	          std::string::npos);
	EXPECT_EQ(world.lightDefs[0]->parms.materialParms[0], 1.0f);
	kaCmdArgs three;
	three.TokenizeString("modulateLights 0.5 2 2", false);
	R_ModulateLights_f(three);
	EXPECT_EQ(world.lightDefs[0]->parms.materialParms[0], 0.5f);
	EXPECT_NE(Common().Output().find("modulated 1 lights\n"), std::string::npos);
	tr.primaryWorld = nullptr;

	// A model going away takes the references of the entities showing it.
	R_CheckForEntityDefsUsingModel(box);
	EXPECT_EQ(world.entityDefs[3]->entityRefs, nullptr);
}

// The set alone would hide a second link to the same area, so a failed insert is reported through
// twice.
std::set<int> AreasOf(const areaReference_s *ref, bool *twice) {
	std::set<int> areas;
	for (; ref != nullptr; ref = ref->ownerNext) {
		*twice = *twice || !areas.insert(ref->refArea->areaNum).second;
	}
	return areas;
}

// Reads a count and then that many numbers, "2 0 3" giving {0, 3}, and leaves the stream at the
// next field for the caller.
std::set<int> ReadAreas(std::istringstream &fields) {
	int count = 0;
	fields >> count;
	std::set<int> areas;
	for (int i = 0; i < count; i++) {
		int area = 0;
		fields >> area;
		areas.insert(area);
	}
	return areas;
}

// Entity boxes (the polytope push) and light frustum boxes given as corners (the volume push)
// reach exactly the leaves the half-space oracle finds, and at least the sampled ones.
TEST_F(RenderWorldEntitiesTest, PushesAgreeWithTheLeafOracleOnRandomTrees) {
	const CommandResult oracle = RunCommand("/usr/bin/python3 " +
	                                        ShellQuote(std::string(velmorTest::sourceDir) +
	                                                   "/tests/fixtures/world/area_refs.py") +
	                                        " 108 200");
	// Stops the test when the script did not run, as there is nothing to compare without its
	// output.
	ASSERT_EQ(oracle.status, 0) << oracle.out;
	std::istringstream lines(oracle.out);
	std::string line;
	std::vector<areaNode_t> nodes;
	int numAreas = 0;
	int numNodes = 0;
	int trees = 0;
	int boxes = 0;
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string kind;
		fields >> kind;
		// T opens a tree with its area and node counts, N lines give the nodes, and O lines give
		// boxes to push into the tree read last.
		if (kind == "T") {
			fields >> numAreas >> numNodes;
			nodes.clear();
			trees++;
		} else if (kind == "N") {
			areaNode_t node = {};
			fields >> node.plane[0] >> node.plane[1] >> node.plane[2] >> node.plane[3] >> node.children[0] >>
			    node.children[1];
			nodes.push_back(node);
			// The world is built once the last node has been read, so boxes never meet half a
			// tree.
			if (static_cast<int>(nodes.size()) == numNodes) {
				world.FreeWorld();
				world.numPortalAreas = numAreas;
				world.portalAreas =
				    static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * numAreas));
				world.areaScreenRects =
				    static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * numAreas));
				world.SetupAreaRefs();
				world.numAreaNodes = numNodes;
				world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * numNodes));
				for (int i = 0; i < numNodes; i++) {
					world.areaNodes[i] = nodes[i];
				}
				// The nodes were read with a commonArea of 0, which would claim that area 0 is the
				// only one below them.
				world.CommonChildrenArea_r(&world.areaNodes[0]);
			}
		} else if (kind == "O") {
			kaVec3 center;
			kaVec3 extents;
			kaMat3 axis;
			fields >> center.x >> center.y >> center.z >> extents.x >> extents.y >> extents.z;
			for (int r = 0; r < 3; r++) {
				fields >> axis[r].x >> axis[r].y >> axis[r].z;
			}
			const std::set<int> exact = ReadAreas(fields);
			std::string bar;
			fields >> bar;
			const std::set<int> sampled = ReadAreas(fields);

			kaRenderEntityLocal entity;
			entity.world = &world;
			tr.referenceStamp++;
			world.PushPolytopeIntoTree(&entity, nullptr, kaBox(center, extents, axis), nullptr, 0);
			bool twice = false;
			const std::set<int> entityAreas = AreasOf(entity.entityRefs, &twice);
			EXPECT_FALSE(twice) << line;
			ASSERT_EQ(entityAreas, exact) << "tree " << trees << ": " << line;
			// Sampled points can miss a thin overlap, so they are checked as a subset, while the
			// exact set must match completely.
			for (int area : sampled) {
				EXPECT_EQ(entityAreas.count(area), 1u) << line;
			}
			// The entity is a local, so its links must leave the areas before it goes.
			world.FreeEntityRefs(&entity);

			kaRenderLightLocal light;
			light.world = &world;
			kaVec3 corners[8];
			// The bits of i pick the sign on each axis: i = 5 takes +x, -y and +z.
			for (int i = 0; i < 8; i++) {
				corners[i] = center + axis[0] * (i & 1 ? extents.x : -extents.x) +
				             axis[1] * (i & 2 ? extents.y : -extents.y) + axis[2] * (i & 4 ? extents.z : -extents.z);
			}
			// The light reaches the same areas as the entity just did, so it needs a stamp of its
			// own.
			tr.referenceStamp++;
			world.PushVolumeIntoTree(nullptr, &light, 8, corners);
			const std::set<int> lightAreas = AreasOf(light.lightRefs, &twice);
			EXPECT_FALSE(twice) << line;
			ASSERT_EQ(lightAreas, exact) << "light, tree " << trees << ": " << line;
			world.FreeLightRefs(&light);
			boxes++;
		}
	}
	// Guards against output that is short but well formed, in which case the loop would have
	// compared too little: 200 trees with 12 boxes each.
	EXPECT_EQ(trees, 200);
	EXPECT_EQ(boxes, 2400);
	EXPECT_EQ(world.areaRefAllocator.GetAllocCount(), 0);
}

// Materials that draw nothing are never replaced; a deforming one under an override draws nothing;
// the view's override comes first.
TEST_F(RenderWorldEntitiesTest, MaterialRemappingFollowsOverridesInOrder) {
	// No stage is added, which is what makes this material draw nothing.
	kaMaterial drawless;
	kaMaterial staged;
	MaterialBuilder(staged).AddStage();
	kaMaterial deforming;
	MaterialBuilder(deforming).AddStage();
	deforming.deform = DFRM_SPRITE;
	kaMaterial replacement;
	MaterialBuilder(replacement).AddStage();

	EXPECT_EQ(R_RemapShaderBySkin(nullptr, nullptr, &replacement), nullptr);
	EXPECT_EQ(R_RemapShaderBySkin(&drawless, nullptr, &replacement), &drawless);
	EXPECT_EQ(R_RemapShaderBySkin(&staged, nullptr, &replacement), &replacement);
	EXPECT_EQ(R_RemapShaderBySkin(&deforming, nullptr, &replacement), nullptr);
	EXPECT_EQ(R_RemapShaderBySkin(&staged, nullptr, nullptr), &staged);

	const renderView_s savedView = tr.primaryRenderView;
	const kaMaterial *material = &drawless;
	// The view's override is set, but a material that draws nothing must come back unchanged.
	tr.primaryRenderView.overrideMaterial = &replacement;
	EXPECT_FALSE(R_GlobalShaderOverride(&material));
	EXPECT_EQ(material, &drawless);
	material = &staged;
	// Both overrides are now set and the view's must win, so the name given here is not used.
	r_materialOverride.SetString("textures/other");
	EXPECT_TRUE(R_GlobalShaderOverride(&material));
	EXPECT_EQ(material, &replacement);
	// Cleared by hand, as TearDown does not reset this variable.
	r_materialOverride.SetString("");
	tr.primaryRenderView.overrideMaterial = nullptr;
	material = &staged;
	EXPECT_FALSE(R_GlobalShaderOverride(&material));
	EXPECT_EQ(material, &staged);
	tr.primaryRenderView = savedView;
	for (kaMaterial *m : {&staged, &deforming, &replacement}) {
		m->FreeData();
	}
}

// Queued operations answer reads before the def does and are applied in order at the frame's end.
TEST_F(RenderWorldEntitiesTest, QueuedOperationsAnswerReadsAndApplyInOrder) {
	const renderEntity_s re = Entity(box, kaVec3(1, 1, 0));
	const int handle = world.AddEntityDef(&re);
	// A null answer means that nothing was queued, so the test fills pendingDefOps itself.
	EXPECT_EQ(world.QueueDefOp(PDO_UPDATE_ENTITY, handle), nullptr);
	pendingDefOp_t update = {};
	update.type = PDO_UPDATE_ENTITY;
	update.handle = handle;
	update.entity = Entity(box, kaVec3(-5, 1, 0));
	world.pendingDefOps.Append(update);
	// The address is that of the queued copy, which shows that the read did not go to the def. It
	// holds only until the list changes.
	EXPECT_EQ(world.GetRenderEntity(handle), &world.pendingDefOps[0].entity);
	pendingDefOp_t free = {};
	free.type = PDO_FREE_ENTITY;
	free.handle = handle;
	// The winding belongs to the queued operation from here on; the test does not delete it.
	free.winding = new kaFixedWinding;
	world.pendingDefOps.Append(free);
	Common().Clear();
	// The newest operation for a handle decides, so the queued free hides the update before it,
	// while the def itself still exists.
	EXPECT_EQ(world.GetRenderEntity(handle), nullptr);
	EXPECT_NE(Common().Output().find("kaRenderWorld::GetRenderEntity: handle 0 is NULL\n"), std::string::npos);
	EXPECT_EQ(world.FindPendingDefOp(handle, true), nullptr);
	// Applied in the order queued: the update moves the entity to area 2, then the free takes the
	// def and its references away.
	world.ApplyPendingDefOps();
	EXPECT_EQ(world.pendingDefOps.Num(), 0);
	EXPECT_EQ(world.entityDefs[handle], nullptr);
	EXPECT_EQ(world.areaRefAllocator.GetAllocCount(), 0);
}

TEST_F(RenderWorldEntitiesTest, SkippedLightUpdatesWarnOnce) {
	r_skipUpdates.SetBool(true);
	const renderLight_s rl = PointLight(kaVec3(10, 10, 0), 5);
	Common().Clear();
	// Two different handles, so a warning given once per handle would be counted twice.
	world.UpdateLightDef(0, &rl);
	world.UpdateLightDef(1, &rl);
	EXPECT_EQ(world.lightDefs.Num(), 0);
	int warned = 0;
	for (const std::string &w : Common().warnings) {
		warned += w == "UpdateLightDef skipped due to r_skipUpdates=1";
	}
	// Once per process: an earlier test in this program may already have had it.
	EXPECT_LE(warned, 1);
}

// A tree read from a file may be a chain hundreds of thousands of nodes deep, or share its subtrees
// so that paths double at every level: a push neither exhausts the stack nor walks every path.
TEST_F(RenderWorldEntitiesTest, DeepOrSharedTreesArePushedOnceThroughEachNode) {
	for (const bool shared : {false, true}) {
		const int numNodes = shared ? 64 : 500000;
		world.FreeWorld();
		world.numPortalAreas = 2;
		world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s) * 2));
		world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect) * 2));
		world.SetupAreaRefs();
		world.numAreaNodes = numNodes;
		world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * numNodes));
		for (int i = 0; i < numNodes; i++) {
			// The last node leads to -2, which is area 1. In the deep tree the back of each node
			// is area 0, reached 500000 times but linked once, giving two references; the shared
			// tree has area 1 alone, giving one.
			const int next = i + 1 < numNodes ? i + 1 : -2;
			// The final -2 marks several areas below, so the walk cannot stop early at a common
			// area, even in the shared tree where there is just one.
			world.areaNodes[i] = {kaPlane(1, 0, 0, 0), {next, shared ? next : -1}, -2};
		}
		kaRenderEntityLocal entity;
		entity.world = &world;
		tr.referenceStamp++;
		world.PushPolytopeIntoTree(&entity, nullptr, kaBox(kaVec3(0, 0, 0), kaVec3(1, 1, 1), mat3_identity),
		                           nullptr, 0);
		EXPECT_EQ(CountRefs(entity.entityRefs), shared ? 1 : 2) << shared;
		// References left behind would stop FreeWorld at the start of the next round.
		world.FreeEntityRefs(&entity);

		kaRenderLightLocal light;
		light.world = &world;
		// One point on each side of x = 0, so the walk has to follow both children.
		const kaVec3 points[2] = {kaVec3(-1, 0, 0), kaVec3(1, 0, 0)};
		tr.referenceStamp++;
		world.PushVolumeIntoTree(nullptr, &light, 2, points);
		EXPECT_EQ(CountRefs(light.lightRefs), shared ? 1 : 2) << shared;
		world.FreeLightRefs(&light);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
