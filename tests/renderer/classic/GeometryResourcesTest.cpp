// The geometry resource records: the one-packet builder's records and categories, the draw overflow of
// a frame, the report line and the self-test behind its console command.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CmdSystem.h"
#include "renderer/classic/ClassicReports.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/GeometryResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Holds one full set of inputs for the one-packet builder: frame, surface, triangles, space and
// view. They are members, so the pointers a built packet keeps stay valid until the test ends.
class GeometryResourcesTest : public LibTest {
protected:
	// The builder is passed no material, yet the surface it builds must carry this one. It gets
	// there through tr.defaultMaterial, so the swap has to happen before the first Build.
	void SetUp() override {
		MaterialBuilder(material).AddStage();
		material.coverage = COVERAGE_OPAQUE;
		material.SetSort(1.0f);
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &material;
		// Two tests compare the whole printed output for equality, so text left from earlier must
		// be gone.
		Common().Clear();
	}
	void TearDown() override {
		// The global goes back first: it would otherwise still point at a freed material, and then
		// at a member of a destroyed fixture.
		tr.defaultMaterial = savedDefault;
		material.FreeData();
	}
	// Reuses the same five records on each call, so a second Build in one test overwrites what the
	// first one made.
	bool Build(bool viewModel, bool subview, bool renderDemo, const kaRenderEntityLocal *entity) {
		return R_GeometryResources_BuildSingleDrawPacket(frame.get(), surface.get(), tri.get(), space.get(),
		                                                 view.get(), viewModel, subview, renderDemo, entity);
	}

	kaMaterial material;
	const kaMaterial *savedDefault = nullptr;
	std::unique_ptr<kaScenePacketFrame> frame{new kaScenePacketFrame};
	std::unique_ptr<drawSurf_s> surface{new drawSurf_s};
	// The parentheses ask for value-initialisation, which zeroes the members of a type that has no
	// constructor of its own.
	std::unique_ptr<srfTriangles_s> tri{new srfTriangles_s()};
	std::unique_ptr<viewEntity_s> space{new viewEntity_s};
	std::unique_ptr<viewDef_s> view{new viewDef_s};
};

TEST_F(GeometryResourcesTest, TheBuiltPacketCarriesItsGeometryAndInstanceRecords) {
	ASSERT_TRUE(Build(true, false, false, nullptr));
	const scenePacketFrameStats_s &s = frame->Stats();
	EXPECT_EQ(s.scenes, 1);
	EXPECT_EQ(s.passes, 1);
	EXPECT_EQ(s.draws, 1);
	EXPECT_TRUE(s.backendDerived);
	ASSERT_EQ(frame->NumGeometryRecords(), 1);
	const scenePacketGeometryRecord_s &g = frame->GeometryRecord(0);
	EXPECT_EQ(g.triangles, tri.get());
	// The sizes follow from the counts: 3 vertices in 192 bytes are 64 bytes each, and 6 indexes
	// in 24 bytes are 4 bytes each.
	EXPECT_EQ(g.vertexCount, 3);
	EXPECT_EQ(g.indexCount, 6);
	EXPECT_EQ(g.vertexBuffer, 101);
	EXPECT_EQ(g.vertexOffset, 64);
	EXPECT_EQ(g.vertexSize, 192);
	EXPECT_EQ(g.indexBuffer, 202);
	EXPECT_EQ(g.indexOffset, 128);
	EXPECT_EQ(g.indexSize, 24);
	// The same value that the report line prints as indexedType.
	EXPECT_EQ(g.indexType, 0x1405);
	EXPECT_EQ(g.fallbackReason, GRF_NONE);
	// The minimum corner comes first, then the maximum.
	const float bounds[6] = {-1, -2, -3, 1, 2, 3};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(g.bounds[i], bounds[i]);
	}
	// The second triangle is the first with its winding reversed, so three vertices are enough for
	// six indexes.
	const int expectedIndexes[6] = {0, 1, 2, 0, 2, 1};
	// An assertion that stops the test, because the loop below reads through this pointer.
	ASSERT_NE(g.cpuIndexes, nullptr);
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(static_cast<int>(g.cpuIndexes[i]), expectedIndexes[i]);
	}
	ASSERT_EQ(frame->NumInstanceRecords(), 1);
	const scenePacketInstanceRecord_s &r = frame->InstanceRecord(0);
	// Different elements and values are checked in the two matrices, so a builder that swapped
	// them would be noticed.
	EXPECT_EQ(r.modelMatrix[12], 4.0f);
	EXPECT_EQ(r.modelViewMatrix[13], 5.0f);
	EXPECT_FLOAT_EQ(r.color[0], 0.2f);
	EXPECT_FLOAT_EQ(r.color[3], 0.8f);
	EXPECT_TRUE(r.weaponDepthHack);
	EXPECT_EQ(surface->surfMaterial, &material);
	// The builder also links the surface into the view, as its only entry.
	EXPECT_EQ(view->surfaceCount, 1);
	EXPECT_EQ(view->surfaces[0], surface.get());
}

// Which scene category each build counts, and whether the instance record is the weapon's.
TEST_F(GeometryResourcesTest, EachBuildCountsItsOneSceneCategory) {
	// The camera entity differs from the plain one only in having remoteView set, so that pointer
	// alone must move the count from one category to another.
	renderView_s remote = {};
	kaRenderEntityLocal camera;
	camera.parms.remoteView = &remote;
	kaRenderEntityLocal plain;
	struct Case {
		const char *what;
		bool viewModel, subview, renderDemo;
		const kaRenderEntityLocal *entity;
		int32_t scenePacketFrameStats_s::*counter;
		bool viewModelFlag;
	} cases[] = {
	    {"world", false, false, false, nullptr, &scenePacketFrameStats_s::world, false},
	    {"view model", true, false, false, nullptr, &scenePacketFrameStats_s::viewmodel, true},
	    {"view model of an entity", true, false, false, &plain, &scenePacketFrameStats_s::viewmodel, true},
	    {"subview", false, true, false, nullptr, &scenePacketFrameStats_s::subview, false},
	    {"remote camera", false, false, false, &camera, &scenePacketFrameStats_s::remote, false},
	    {"render demo", false, false, true, nullptr, &scenePacketFrameStats_s::demo, false},
	};
	// Lists the five categories, so a row can demand 1 from its own counter and 0 from the other
	// four. A build counted twice, say as world and as subview, fails on the second counter.
	int32_t scenePacketFrameStats_s::*all[] = {&scenePacketFrameStats_s::world, &scenePacketFrameStats_s::viewmodel,
	                                           &scenePacketFrameStats_s::subview, &scenePacketFrameStats_s::remote,
	                                           &scenePacketFrameStats_s::demo};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// The frame is not cleared between rows. A count of exactly 1 in each row therefore also
		// shows that the builder starts the frame afresh instead of adding to it.
		ASSERT_TRUE(Build(c.viewModel, c.subview, c.renderDemo, c.entity));
		const scenePacketFrameStats_s &s = frame->Stats();
		for (auto counter : all) {
			EXPECT_EQ(s.*counter, counter == c.counter ? 1 : 0);
		}
		EXPECT_EQ((frame->InstanceRecord(0).flags & SPIF_VIEWMODEL) != 0, c.viewModelFlag);
		// The entity must arrive unchanged in the space's def, and null must stay null for the
		// rows without one.
		EXPECT_EQ(frame->DrawPacket(0).space->def, c.entity);
	}
}

TEST_F(GeometryResourcesTest, AMissingRecordIsRefusedWithoutTouchingTheFrame) {
	// A good packet goes in first, so a refused call that cleared the frame or added to it would
	// change the count of 1 checked at the end.
	ASSERT_TRUE(Build(false, false, false, nullptr));
	EXPECT_FALSE(R_GeometryResources_BuildSingleDrawPacket(nullptr, surface.get(), tri.get(), space.get(), view.get(),
	                                                       false, false, false, nullptr));
	EXPECT_FALSE(R_GeometryResources_BuildSingleDrawPacket(frame.get(), surface.get(), nullptr, space.get(),
	                                                       view.get(), false, false, false, nullptr));
	EXPECT_FALSE(R_GeometryResources_BuildSingleDrawPacket(frame.get(), surface.get(), tri.get(), space.get(),
	                                                       nullptr, false, false, false, nullptr));
	EXPECT_EQ(frame->NumDrawPackets(), 1);
}

TEST_F(GeometryResourcesTest, TheDrawPastTheLimitIsRefusedAsADrawOverflow) {
	// Run only to fill the surface, triangles, space and view that are copied below; the frame it
	// leaves is cleared again.
	ASSERT_TRUE(Build(false, false, false, nullptr));
	const int limit = GEOMETRY_RESOURCES_MAX_GEOMETRY_RECORDS;
	// One more than the limit, and sized up front: the packets keep addresses of these elements,
	// which a growing vector would move.
	std::vector<srfTriangles_s> tris(limit + 1, *tri);
	std::vector<drawSurf_s> surfaces(limit + 1, *surface);
	frame->Clear();
	// The draws belong to a scene and a pass, so both are opened before the first one is added.
	ASSERT_TRUE(frame->AddScene(view.get(), false));
	ASSERT_TRUE(frame->AddPass(RPC_DEPTH, true, false));
	for (int i = 0; i < limit; i++) {
		// Each surface points at its own triangles, so each draw needs a geometry record of its
		// own instead of sharing one.
		surfaces[i].triangles = &tris[i];
		ASSERT_TRUE(frame->AddDrawPacket(&surfaces[i], RPC_DEPTH, i, 0)) << i;
	}
	// A frame that is exactly full has not overflowed; only the next draw sets the flag.
	EXPECT_FALSE(frame->Stats().overflow);
	surfaces[limit].triangles = &tris[limit];
	EXPECT_FALSE(frame->AddDrawPacket(&surfaces[limit], RPC_DEPTH, limit, 0));
	const scenePacketFrameStats_s &s = frame->Stats();
	EXPECT_TRUE(s.overflow);
	// The geometry records are full at the same count, but the cause reported is the draws. The
	// refused draw leaves no trace in either count.
	EXPECT_EQ(s.overflowCause, SPO_DRAWS);
	EXPECT_EQ(s.draws, limit);
	EXPECT_EQ(s.geometryRecords, limit);
	// The surfaces are copies that share one space, so 4096 draws need a single instance record.
	EXPECT_EQ(s.instanceRecords, 1);
	// The last accepted packet still refers to its own triangles after the refusal.
	EXPECT_EQ(frame->DrawPacket(limit - 1).geometry->triangles, &tris[limit - 1]);
	EXPECT_TRUE(R_GeometryResources_RunOverflowSelfTest());
}

TEST_F(GeometryResourcesTest, TheReportPrintsTheRecordsLine) {
	R_GeometryResources_PrintGfxInfo();
	EXPECT_EQ(Common().Output(), "Renderer geometry records: packet V2, maxGeometryRecords=4096, "
	                             "maxInstanceRecords=4096, indexedType=0x1405, legacyPointers=debug/provenance\n");
}

// The command passes and announces the limits, and the frames being drawn keep what they held.
TEST_F(GeometryResourcesTest, TheSelfTestCommandPassesAndLeavesTheLiveFramesAlone) {
	// The command system has to exist before R_InitCommands can register the console commands with
	// it.
	ScopedConsoleSystems console;
	R_InitCommands();
	// Puts real content into the first live frame. With empty frames, a self-test that wiped them
	// would go unnoticed.
	ASSERT_TRUE(R_GeometryResources_BuildSingleDrawPacket(&rg_scenePacketFrames[0], surface.get(), tri.get(),
	                                                      space.get(), view.get(), true, false, false, nullptr));
	// Copies, not references, since they must hold the values from before the command.
	scenePacketFrameStats_s before[2];
	for (int i = 0; i < 2; i++) {
		before[i] = rg_scenePacketFrames[i].Stats();
	}
	const drawPacket_s packet = rg_scenePacketFrames[0].DrawPacket(0);
	// Drops whatever the setup and command registration printed, so that the comparison sees the
	// command's output alone.
	Common().Clear();
	// CMD_EXEC_NOW runs the command inside this call, so its output is complete on the next line.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "rendererGeometryResourceSelfTest");
	EXPECT_EQ(Common().Output(), "RendererGeometryResource self-test passed (maxGeometry=4096 maxInstances=4096 "
	                             "categories=ok overflow=ok)\n");
	EXPECT_TRUE(Common().warnings.empty());
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(std::memcmp(&before[i], &rg_scenePacketFrames[i].Stats(), sizeof(before[i])), 0) << i;
	}
	EXPECT_EQ(std::memcmp(&packet, &rg_scenePacketFrames[0].DrawPacket(0), sizeof(packet)), 0);
	// This frame is a global that outlives the test, and its packet points into the fixture's
	// surface, space and view.
	rg_scenePacketFrames[0].Clear();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
