// The render world the session loads maps into while there is no renderer.

#include <string>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace {

// Two pointers lead to the same fake file system: useFiles redirects the library's for as long as
// the fixture lives, and SetUp redirects the global fileSystem. TearDown puts the global back
// before the members are destroyed, so it does not outlast files and point at a dead object.
class RenderWorldStandInTest : public LibTest {
protected:
	void SetUp() override {
		saved = fileSystem;
		fileSystem = &files;
	}
	void TearDown() override { fileSystem = saved; }

	FakeFileSystem files;
	ScopedFileSystem useFiles{files}; // the reader's lexer opens files through the library's pointer
	kaFileSystem *saved = nullptr;
	kaRenderWorldLocal world;
};

TEST_F(RenderWorldStandInTest, AMapLoadsWhenItsCompiledWorldCanBeRead) {
	// A header and one area model with no surfaces are enough for a load to succeed. This is the
	// only file registered, so the plain name and the .map name below must both resolve to
	// maps/lab.proc.
	files.AddFile("maps/lab.proc", "PROC \"4\" 0 model { \"_area0\" 0 }\n");
	EXPECT_TRUE(world.InitFromMap("maps/lab"));
	EXPECT_TRUE(world.InitFromMap("maps/lab.map"));
	// An empty or null name succeeds although no file matches it. WorldPayloadTest uses the empty
	// name to drop the world it holds.
	EXPECT_TRUE(world.InitFromMap(""));
	EXPECT_TRUE(world.InitFromMap(nullptr));

	// Output is compared whole, so earlier prints have to go first. The message names the .proc
	// path that was tried, not the map name passed in.
	Common().prints.clear();
	EXPECT_FALSE(world.InitFromMap("maps/missing"));
	EXPECT_EQ(Common().Output(), "kaRenderWorldLocal::InitFromMap: maps/missing.proc not found\n");
}

} // namespace

namespace {

// The game module is compiled apart against these offsets; a change here is a crash inside it.
TEST(RenderWorldRecordsTest, ThePublicRecordsKeepTheModulesLayout) {
	// Each row pairs what the compiler gives for a size or offset with the fixed number it must
	// equal. Offsets catch a field that moved, and sizes catch growth past the last field listed.
	// With time at 80 and globalParms at 84, four bytes put in front of time would make them 84
	// and 88.
	struct {
		const char *field;
		size_t got;
		size_t want;
	} cases[] = {
	    {"renderView_s", sizeof(renderView_s), 168},
	    {"renderView_s::time", offsetof(renderView_s, time), 80},
	    {"renderView_s::globalParms", offsetof(renderView_s, globalParms), 84},
	    {"renderView_s::overrideMaterial", offsetof(renderView_s, overrideMaterial), 136},
	    {"renderView_s::fovTangents", offsetof(renderView_s, fovTangents), 148},
	    {"renderEntity_s", sizeof(renderEntity_s), 368},
	    {"renderEntity_s::origin", offsetof(renderEntity_s, origin), 76},
	    {"renderEntity_s::axis", offsetof(renderEntity_s, axis), 88},
	    {"renderEntity_s::materialParms", offsetof(renderEntity_s, materialParms), 164},
	    {"renderEntity_s::guis", offsetof(renderEntity_s, guis), 288},
	    {"renderEntity_s::remoteView", offsetof(renderEntity_s, remoteView), 312},
	    {"renderEntity_s::jointMats", offsetof(renderEntity_s, jointMats), 328},
	    {"renderEntity_s::auxValue", offsetof(renderEntity_s, auxValue), 356},
	    {"renderEntity_s::skinScale", offsetof(renderEntity_s, skinScale), 360},
	    {"renderEntity_s::lodOverride", offsetof(renderEntity_s, lodOverride), 364},
	    {"renderLight_s", sizeof(renderLight_s), 232},
	    {"renderLight_s::detailLevel", offsetof(renderLight_s, detailLevel), 56},
	    {"renderLight_s::lightRadius", offsetof(renderLight_s, lightRadius), 68},
	    {"renderLight_s::prelightShadowModel", offsetof(renderLight_s, prelightShadowModel), 152},
	    {"renderLight_s::lightMaterial", offsetof(renderLight_s, lightMaterial), 168},
	    {"renderLight_s::materialParms", offsetof(renderLight_s, materialParms), 176},
	    {"renderEffect_s", sizeof(renderEffect_s), 168},
	    {"renderEffect_s::origin", offsetof(renderEffect_s, origin), 24},
	    {"renderEffect_s::materialParms", offsetof(renderEffect_s, materialParms), 116},
	    {"modelTrace_s", sizeof(modelTrace_s), 64},
	    {"areaPortalDesc_t", sizeof(areaPortalDesc_t), 24},
	    {"guiHitPoint_t", sizeof(guiHitPoint_t), 16},
	};
	for (const auto &c : cases) {
		// A failed expectation does not stop the loop, so one run names all the listed fields that
		// moved.
		EXPECT_EQ(c.got, c.want) << c.field;
	}
	// C++ leaves the size of bool to the implementation, and a different size could shift the
	// fields behind a bool in a shared record.
	EXPECT_EQ(sizeof(bool), 1u);
}

} // namespace

#include <cstring>

#include "renderer/world/FrontEndRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The vtable slot a virtual member function occupies (the two destructors take slots 0 and 1).
template <typename F> int Slot(F member) {
	// Under the Itanium C++ ABI a pointer to a member function is a pair of words: the function
	// address or encoded table offset, and an adjustment for this. The decoding below depends on
	// the form of that ABI where the low bit of the first word marks a virtual member.
	struct {
		uintptr_t ptr;
		ptrdiff_t adjust;
	} raw;
	static_assert(sizeof(member) == sizeof(raw));
	// The bytes are copied because C++ has no cast from a member pointer to an integer. With
	// 8-byte pointers a first word of 17 gives (17 - 1) / 8 = slot 2; an even word is a plain
	// function address and gives -1, which matches no expected slot.
	std::memcpy(&raw, &member, sizeof(raw));
	// A virtual member's pointer holds 1 + its byte offset in the table.
	return (raw.ptr & 1) != 0 ? static_cast<int>((raw.ptr - 1) / sizeof(void *)) : -1;
}

// Slots 0 and 1 belong to the destructors, so the first method declared is 2. For lights, slots 3
// and 4 are not named, but holding FreeRenderLight at 2 and ForceUpdate at 5 leaves exactly two
// entries between them.
TEST(RenderWorldRecordsTest, TheDefinitionsKeepTheModulesSlotOrder) {
	EXPECT_EQ(Slot(&kaRenderEntity::FreeRenderEntity), 2);
	EXPECT_EQ(Slot(&kaRenderEntity::UpdateRenderEntity), 3);
	EXPECT_EQ(Slot(&kaRenderEntity::GetRenderEntity), 4);
	EXPECT_EQ(Slot(&kaRenderEntity::ForceUpdate), 5);
	EXPECT_EQ(Slot(&kaRenderEntity::GetIndex), 6);
	EXPECT_EQ(Slot(&kaRenderEntity::ProjectOverlay), 7);
	EXPECT_EQ(Slot(&kaRenderEntity::RemoveDecals), 8);
	EXPECT_EQ(Slot(&kaRenderLight::FreeRenderLight), 2);
	EXPECT_EQ(Slot(&kaRenderLight::ForceUpdate), 5);
	EXPECT_EQ(Slot(&kaRenderLight::GetIndex), 6);

	kaRenderEntityLocal entity;
	entity.index = 7;
	// The index is read through the interface type, so the call goes through the table and must
	// reach the local class's override.
	const kaRenderEntity &asEntity = entity;
	EXPECT_EQ(asEntity.GetIndex(), 7);
	EXPECT_EQ(entity.parms.hModel, nullptr);
	EXPECT_EQ(entity.lastModifiedFrameNum, -1);
	kaRenderLightLocal light;
	light.index = 3;
	const kaRenderLight &asLight = light;
	EXPECT_EQ(asLight.GetIndex(), 3);
	EXPECT_EQ(light.parms.detailLevel, 10.0f);
	EXPECT_EQ(light.lightAreaNum, -1);
	EXPECT_EQ(light.globalLightOrigin, vec3_origin);
}

// The game module calls the world through these slots, so each keeps its place.
TEST(RenderWorldRecordsTest, TheWorldInterfaceKeepsTheModulesSlotOrder) {
	typedef kaRenderWorld W;
	struct slot_t {
		const char *name;
		int slot;
	};
	// The two destructor entries come first.
	const slot_t slots[] = {
	    {"InitFromMap", Slot(&W::InitFromMap)},
	    {"AddEntityDef", Slot(&W::AddEntityDef)},
	    {"UpdateEntityDef", Slot(&W::UpdateEntityDef)},
	    {"FreeEntityDef", Slot(&W::FreeEntityDef)},
	    {"GetRenderEntity", Slot(&W::GetRenderEntity)},
	    {"AddLightDef", Slot(&W::AddLightDef)},
	    {"UpdateLightDef", Slot(&W::UpdateLightDef)},
	    {"FreeLightDef", Slot(&W::FreeLightDef)},
	    {"GetRenderLight", Slot(&W::GetRenderLight)},
	    {"WriteRenderLight", Slot(&W::WriteRenderLight)},
	    {"ReadRenderLight", Slot(&W::ReadRenderLight)},
	    {"AddEffectDef", Slot(&W::AddEffectDef)},
	    {"UpdateEffectDef", Slot(&W::UpdateEffectDef)},
	    {"StopEffectDef", Slot(&W::StopEffectDef)},
	    {"GetEffectDef", Slot(&W::GetEffectDef)},
	    {"FreeEffectDef", Slot(&W::FreeEffectDef)},
	    {"EffectDefHasSound", Slot(&W::EffectDefHasSound)},
	    {"PushMarkedDefs", Slot(&W::PushMarkedDefs)},
	    {"ClearMarkedDefs", Slot(&W::ClearMarkedDefs)},
	    {"FreeDefs", Slot(&W::FreeDefs)},
	    {"RemoveAllModelReferences", Slot(&W::RemoveAllModelReferences)},
	    {"GenerateAllInteractions", Slot(&W::GenerateAllInteractions)},
	    {"ProjectDecalOntoWorld", Slot(&W::ProjectDecalOntoWorld)},
	    {"ProjectDecal", Slot(&W::ProjectDecal)},
	    {"ProjectOverlay", Slot(&W::ProjectOverlay)},
	    {"RemoveDecals", Slot(&W::RemoveDecals)},
	    {"SetRenderView", Slot(&W::SetRenderView)},
	    {"RenderScene", Slot(&W::RenderScene)},
	    {"HasSkybox", Slot(&W::HasSkybox)},
	    {"FindVisibleAreas", Slot(&W::FindVisibleAreas)},
	    {"RenderPortalFades", Slot(&W::RenderPortalFades)},
	    {"NumPortals", Slot(&W::NumPortals)},
	    {"FindPortal", Slot(&W::FindPortal)},
	    {"SetPortalState", Slot(&W::SetPortalState)},
	    {"GetPortalState", Slot(&W::GetPortalState)},
	    {"AreasAreConnected", Slot(&W::AreasAreConnected)},
	    {"NumAreas", Slot(&W::NumAreas)},
	    {"PointInArea", Slot(&W::PointInArea)},
	    {"BoundsInAreas", Slot(&W::BoundsInAreas)},
	    {"NumPortalsInArea", Slot(&W::NumPortalsInArea)},
	    {"GetPortal", Slot(&W::GetPortal)},
	    {"GuiTrace", Slot(&W::GuiTrace)},
	    {"ModelTrace", Slot(&W::ModelTrace)},
	    {"Trace", Slot(&W::Trace)},
	    {"FastWorldTrace", Slot(&W::FastWorldTrace)},
	    {"StartWritingDemo", Slot(&W::StartWritingDemo)},
	    {"StopWritingDemo", Slot(&W::StopWritingDemo)},
	    {"ProcessDemoCommand", Slot(&W::ProcessDemoCommand)},
	    {"RegenerateWorld", Slot(&W::RegenerateWorld)},
	    {"DebugClear", Slot(&W::DebugClear)},
	    {"DebugLine", Slot(&W::DebugLine)},
	    {"DebugArrow", Slot(&W::DebugArrow)},
	    {"DebugWinding", Slot(&W::DebugWinding)},
	    {"DebugCircle", Slot(&W::DebugCircle)},
	    {"DebugSphere", Slot(&W::DebugSphere)},
	    {"DebugBounds", Slot(&W::DebugBounds)},
	    {"DebugFOV", Slot(&W::DebugFOV)},
	    {"DebugBox", Slot(&W::DebugBox)},
	    {"DebugFrustum", Slot(&W::DebugFrustum)},
	    {"DebugCone", Slot(&W::DebugCone)},
	    {"DebugAxis", Slot(&W::DebugAxis)},
	    {"DebugPolygon", Slot(&W::DebugPolygon)},
	    {"DrawText", Slot(&W::DrawText)},
	    {"WriteDemoKeyframe", Slot(&W::WriteDemoKeyframe)},
	    {"CheckAreaForPortalSky", Slot(&W::CheckAreaForPortalSky)},
	    {"DebugClearLines", Slot(&W::DebugClearLines)},
	    {"DebugScreenRect", Slot(&W::DebugScreenRect)},
	    {"DebugClearPolygons", Slot(&W::DebugClearPolygons)},
	};
	// Row 0 is InitFromMap at slot 2, and row 27 is RenderScene at slot 29. A method inserted in
	// the interface or removed from it makes the rows from that point on fail.
	for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); i++) {
		EXPECT_EQ(slots[i].slot, static_cast<int>(i) + 2) << slots[i].name;
	}
	// These numbers do not depend on the rows above. If a method were added in the middle of both
	// the interface and the table, the loop would still pass, but the last slot would become 70
	// instead of 69.
	EXPECT_EQ(Slot(&W::RenderScene), 29);
	EXPECT_EQ(Slot(&W::PointInArea), 39);
	EXPECT_EQ(Slot(&W::Trace), 45);
	EXPECT_EQ(Slot(&W::ProcessDemoCommand), 49);
	EXPECT_EQ(Slot(&W::DrawText), 64);
	EXPECT_EQ(Slot(&W::DebugClearPolygons), 69);

	// An effect def has nothing but its two destructor entries; the effects system relies on that.
	struct probe_t : moRenderEffect {
		// A new virtual takes the first free entry after those of its base. Slot 2 therefore
		// proves that the base has just two; one more virtual there would push First to 3.
		virtual void First() {}
	};
	EXPECT_EQ(Slot(&probe_t::First), 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
