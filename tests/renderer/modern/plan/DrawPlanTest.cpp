// The draw plan over small packet frames with the shader library's stand-in answering ready
// programs: the categories' first choices, the rejections by reason, forward+ and the G-buffer,
// interaction consumption against the plain scan, decals, batch counters and the capacity.

#include <functional>
#include <random>

#include "renderer/modern/plan/PlanFixture.h"
#include "support/ModernPlanLinearTwin.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace planFixture;

// Runs small packet frames through the draw plan and checks which packets become entries, with
// which pipeline and program, and how the rest are counted. A test makes its surfaces, wraps them
// in a frame, calls Prepare, may then edit material table or geometry records, and only then
// plans. The render graph is an input too: two tests rebuild it from another frame to show that a
// packet is planned only if the graph backs its category with packets.
class DrawPlanTest : public PlanTest {};

TEST_F(DrawPlanTest, AnEmptyFrameIsPlannedAndReady) {
	std::unique_ptr<kaScenePacketFrame> frame = Frame(s.View(), {});
	// With no packets the plan still runs to the end: it counts as started and planned with no
	// entries, unlike a build refused for a missing library.
	Prepare(*frame);
	EXPECT_TRUE(plan->Build(*frame, *graph));
	EXPECT_STREQ(plan->Stats().status, "planned");
	EXPECT_TRUE(plan->Stats().started);
	EXPECT_EQ(plan->NumEntries(), 0);
	plan->Clear();
	EXPECT_STREQ(plan->Stats().status, "empty");
}

TEST_F(DrawPlanTest, WithoutTheLibraryOrTheTableEveryPacketFallsBack) {
	const kaMaterial *m = s.Material();
	std::unique_ptr<kaScenePacketFrame> frame =
	    Frame(s.View(), {{RPC_DEPTH, s.Surface(m)}, {RPC_AMBIENT, s.Surface(m)}, {RPC_GUI, s.Surface(m)}});
	Prepare(*frame);
	// The library is tested before the material table: the build stops with all three packets as
	// fallbacks and no record miss counted.
	SetLibrary(false);
	EXPECT_FALSE(plan->Build(*frame, *graph));
	EXPECT_STREQ(plan->Stats().status, "shader-library-unavailable");
	EXPECT_EQ(plan->Stats().fallbackPackets, 3);
	EXPECT_EQ(plan->Stats().materialRecordMisses, 0);
	EXPECT_FALSE(plan->Stats().started);

	SetLibrary(true);
	// With the library back, the missing table is what stops the build, and now each packet is
	// also a record miss. The fallback count is 3 again and not 6, so a build starts its counters
	// afresh.
	R_MaterialResourceTable_Shutdown();
	EXPECT_FALSE(plan->Build(*frame, *graph));
	EXPECT_STREQ(plan->Stats().status, "material-table-unavailable");
	EXPECT_EQ(plan->Stats().fallbackPackets, 3);
	EXPECT_EQ(plan->Stats().materialRecordMisses, 3);
}

// Each category's first pipeline and program kind; the categories no pipeline draws fall back.
TEST_F(DrawPlanTest, EachCategoryTakesItsFirstPipelineAndKind) {
	const kaMaterial *m = s.Material();
	std::vector<Packet> packets;
	// One packet for each category from 0 to 15, all with the same material, so only the category
	// can make the difference.
	for (int category = 0; category < 16; category++) {
		packets.push_back({renderPassCategory_t(category), s.Surface(m)});
	}
	std::unique_ptr<kaScenePacketFrame> frame = Frame(s.View(), packets);
	Prepare(*frame);
	ASSERT_TRUE(Plan(*frame).Stats().ready);
	struct expected_s {
		renderPassCategory_t category;
		modernGLDrawPlanPipeline_t pipeline;
		modernGLShaderProgramKind_t kind;
	};
	// Listed in the order the entries must come out, which is the order of the packets with the
	// undrawn categories left out.
	const expected_s expected[] = {
	    {RPC_DEPTH, MGDP_DEPTH, MGSP_DEPTH},
	    {RPC_STENCIL_SHADOW, MGDP_SHADOW_DEPTH, MGSP_SHADOW_DEPTH},
	    {RPC_SHADOW_MAP, MGDP_SHADOW_DEPTH, MGSP_SHADOW_DEPTH},
	    {RPC_ARB2_INTERACTION, MGDP_FLAT_MATERIAL, MGSP_FLAT_MATERIAL},
	    {RPC_LIGHT_GRID, MGDP_LIGHT_GRID, MGSP_LIGHT_GRID},
	    {RPC_AMBIENT, MGDP_FLAT_MATERIAL, MGSP_FLAT_MATERIAL},
	    {RPC_FOG_BLEND, MGDP_FOG_BLEND, MGSP_FOG_BLEND},
	    {RPC_GUI, MGDP_GUI, MGSP_GUI},
	};
	// An assertion that ends the test, since the loop below reads eight entries.
	ASSERT_EQ(plan->NumEntries(), 8);
	for (int i = 0; i < 8; i++) {
		const modernGLDrawPlanEntry_s &e = plan->Entry(i);
		SCOPED_TRACE(RenderPassCategory_Name(expected[i].category));
		EXPECT_EQ(e.passCategory, expected[i].category);
		EXPECT_EQ(e.pipeline, expected[i].pipeline);
		EXPECT_EQ(e.programKind, expected[i].kind);
		EXPECT_EQ(e.program, 100u + expected[i].kind);
		EXPECT_EQ(e.uModelViewProjection, expected[i].kind * 100 + 1);
		EXPECT_EQ(e.uDrawRecordCount, expected[i].kind * 100 + 21);
		// The index and the pointer in an entry must lead to the same packet of the frame.
		EXPECT_EQ(&frame->DrawPacket(e.packetIndex), e.packet);
		EXPECT_EQ(e.materialTableIndex, e.materialRecordIndex);
		EXPECT_TRUE(e.indexed);
	}
	const modernGLDrawPlanStats_s &st = plan->Stats();
	EXPECT_EQ(st.sourcePackets, 16);
	EXPECT_EQ(st.fallbackPackets, 8);
	// Depth and the two shadow categories make 3; the light grid, fog, GUI and two flat material
	// draws make 5; together they are the 8 entries.
	EXPECT_EQ(st.depthDraws, 3);
	EXPECT_EQ(st.materialFamilyDraws, 5);
	EXPECT_EQ(st.pipelineDraws[MGDP_SHADOW_DEPTH], 2);
	EXPECT_EQ(st.pipelineDraws[MGDP_FLAT_MATERIAL], 2);
	EXPECT_EQ(st.highestGLSL, 330);
	EXPECT_STREQ(ModernGLDrawPlanPipeline_Name(MGDP_FORWARD_PLUS_TRANSPARENT), "forwardPlusTransparent");
	// A value that names no pipeline must still give a printable name.
	EXPECT_STREQ(ModernGLDrawPlanPipeline_Name(modernGLDrawPlanPipeline_t(11)), "none");
}

TEST_F(DrawPlanTest, AGuiPacketIsPlannedOnlyWhenTheGraphBacksGuiWithPackets) {
	const kaMaterial *m = s.Material();
	std::unique_ptr<kaScenePacketFrame> frame = Frame(s.View(), {{RPC_DEPTH, s.Surface(m)}, {RPC_GUI, s.Surface(m)}});
	Prepare(*frame);
	EXPECT_EQ(Plan(*frame).NumEntries(), 2);
	std::unique_ptr<kaScenePacketFrame> noGui = Frame(s.View(), {{RPC_DEPTH, s.Surface(m)}});
	// Only the graph is rebuilt, from a frame without GUI; the plan still gets the first frame.
	// Its GUI packet then counts as a fallback and the depth packet is planned as before.
	R_RenderGraph_BuildFromScenePackets(*noGui, *graph);
	EXPECT_EQ(Plan(*frame).NumEntries(), 1);
	EXPECT_EQ(plan->Entry(0).pipeline, MGDP_DEPTH);
	EXPECT_EQ(plan->Stats().fallbackPackets, 1);
}

// An ambient packet's record and switches, and what the plan makes of it.
struct ambientCase_s {
	const char *name;
	const char *cvars; // r_rendererModernOpaque, r_rendererForwardPlus
	// Edits the material table record between Prepare and Plan.
	std::function<void(materialResourceTableRecord_s &)> record;
	modernGLDrawPlanPipeline_t pipeline; // none: rejected as an unsupported material
	modernGLShaderProgramKind_t kind;
};

TEST_F(DrawPlanTest, AmbientPacketsTakeForwardPlusTheGBufferOrFlatMaterial) {
	const ambientCase_s cases[] = {
	    {"classic opaque", "0 0", [](materialResourceTableRecord_s &) {}, MGDP_FLAT_MATERIAL, MGSP_FLAT_MATERIAL},
	    {"gbuffer opaque", "1 0", [](materialResourceTableRecord_s &) {}, MGDP_GBUFFER, MGSP_GBUFFER_OPAQUE},
	    {"gbuffer perforated", "1 0",
	     [](materialResourceTableRecord_s &r) { r.materialClass = RMC_PERFORATED; }, MGDP_GBUFFER,
	     MGSP_GBUFFER_ALPHA_TEST},
	    {"gbuffer alpha-tested translucent", "1 0",
	     [](materialResourceTableRecord_s &r) {
		     // The alpha flag decides here: a translucent record with it goes to the G-buffer's
		     // alpha test, and the same class without it stays flat material.
		     r.materialClass = RMC_TRANSLUCENT;
		     r.alpha = true;
	     },
	     MGDP_GBUFFER, MGSP_GBUFFER_ALPHA_TEST},
	    {"gbuffer classic translucent", "1 0",
	     [](materialResourceTableRecord_s &r) { r.materialClass = RMC_TRANSLUCENT; }, MGDP_FLAT_MATERIAL,
	     MGSP_FLAT_MATERIAL},
	    {"gbuffer PBR translucent", "1 0",
	     [](materialResourceTableRecord_s &r) {
		     // The assignment replaces the whole record, so the class has to be set after it.
		     r = PBRRecord(r.index);
		     r.materialClass = RMC_TRANSLUCENT;
	     },
	     MGDP_NONE, MGSP_DEPTH},
	    {"PBR without forward+ or gbuffer", "0 0",
	     [](materialResourceTableRecord_s &r) { r = PBRRecord(r.index); }, MGDP_NONE, MGSP_DEPTH},
	    {"PBR forward+ opaque", "0 1", [](materialResourceTableRecord_s &r) { r = PBRRecord(r.index); },
	     MGDP_FORWARD_PLUS_OPAQUE, MGSP_CLUSTERED_FORWARD_OPAQUE},
	    {"PBR forward+ perforated", "0 1",
	     [](materialResourceTableRecord_s &r) {
		     r = PBRRecord(r.index);
		     r.materialClass = RMC_PERFORATED;
	     },
	     MGDP_FORWARD_PLUS_ALPHA_TEST, MGSP_CLUSTERED_FORWARD_ALPHA_TEST},
	    {"PBR forward+ decal", "0 1",
	     [](materialResourceTableRecord_s &r) {
		     r = PBRRecord(r.index);
		     // The sort class alone is enough to send the draw to the transparent pipeline; the
		     // material class is left as PBRRecord made it.
		     r.sortClass = MRSC_DECAL;
	     },
	     MGDP_FORWARD_PLUS_TRANSPARENT, MGSP_TRANSPARENT_FORWARD},
	    {"classic forward+ opaque", "0 1", [](materialResourceTableRecord_s &) {}, MGDP_FORWARD_PLUS_OPAQUE,
	     MGSP_CLUSTERED_FORWARD_OPAQUE},
	    {"forward+ gui class", "0 1", [](materialResourceTableRecord_s &r) { r.materialClass = RMC_GUI; },
	     MGDP_FLAT_MATERIAL, MGSP_FLAT_MATERIAL},
	};
	ScopedCVar quality(r_rendererModernQuality, "1");
	for (const ambientCase_s &c : cases) {
		SCOPED_TRACE(c.name);
		std::unique_ptr<kaScenePacketFrame> frame = Frame(s.View(), {{RPC_AMBIENT, s.Surface(s.Material())}});
		Prepare(*frame);
		// The frame has a single material, so its record is number 0. The edit has to come after
		// Prepare and before Plan to be seen.
		c.record(rg_materialResourceTable.records[0]);
		// The settings are two digits with a blank between, so the characters at 0 and 2 are read:
		// "1 0" turns the G-buffer path on and forward+ off.
		ScopedCVar opaque(r_rendererModernOpaque, c.cvars[0] == '1' ? "1" : "0");
		ScopedCVar forward(r_rendererForwardPlus, c.cvars[2] == '1' ? "1" : "0");
		Plan(*frame);
		// A rejected packet has no entry to look at. It must appear both as an unsupported
		// material and as a fallback.
		if (c.pipeline == MGDP_NONE) {
			EXPECT_EQ(plan->NumEntries(), 0);
			EXPECT_EQ(plan->Stats().unsupportedMaterials, 1);
			EXPECT_EQ(plan->Stats().fallbackPackets, 1);
			continue;
		}
		ASSERT_EQ(plan->NumEntries(), 1);
		EXPECT_EQ(plan->Entry(0).pipeline, c.pipeline);
		EXPECT_EQ(plan->Entry(0).programKind, c.kind);
		// Counts on the forward+ pipelines standing last in the enumeration, from the opaque one
		// up. A classic record in forward+ is no owner, nor is a draw in an earlier pipeline.
		const bool pbrOwner = c.pipeline >= MGDP_FORWARD_PLUS_OPAQUE && rg_materialResourceTable.records[0].pbr;
		EXPECT_EQ(plan->Stats().pbrForwardPlusOwners, pbrOwner ? 1 : 0);
	}
}

TEST_F(DrawPlanTest, AnInteractionWhoseTwinForwardPlusDrawsIsNeitherPlannedNorCounted) {
	ScopedCVar quality(r_rendererModernQuality, "1");
	ScopedCVar forward(r_rendererForwardPlus, "1");
	const kaMaterial *m = s.Material();
	drawSurf_s *shared = s.Surface(m);
	drawSurf_s *alone = s.Surface(m);
	// A light's copy of the shared surface: other triangles made from the same source.
	srfTriangles_s *lit = s.Tri();
	// This link is what ties the light's copy to the shared surface, as the triangles themselves
	// are different objects. The entity and the material are the same as the shared surface's.
	lit->sourceSurface = const_cast<srfTriangles_s *>(shared->triangles);
	drawSurf_s *litCopy = s.Surface(m, lit, const_cast<viewEntity_s *>(shared->entity));
	std::unique_ptr<kaScenePacketFrame> frame =
	    Frame(s.View(), {{RPC_ARB2_INTERACTION, litCopy}, {RPC_ARB2_INTERACTION, alone}, {RPC_AMBIENT, shared}});
	Prepare(*frame);
	// All three packets use the one material, so this makes each of them PBR.
	PBRRecord(0);
	Plan(*frame);
	const modernGLDrawPlanStats_s &st = plan->Stats();
	// Three packets, three outcomes: the copy is consumed, the lone interaction is refused and the
	// ambient one is planned. The consumed packet is not a fallback, so that count is 1 and not 2.
	EXPECT_EQ(st.pbrInteractionsConsumed, 1);
	// The lone interaction has no twin, and a PBR record drawn without forward+ is refused.
	EXPECT_EQ(st.unsupportedMaterials, 1);
	EXPECT_EQ(st.fallbackPackets, 1);
	ASSERT_EQ(plan->NumEntries(), 1);
	EXPECT_EQ(plan->Entry(0).passCategory, RPC_AMBIENT);
	EXPECT_EQ(plan->Entry(0).pipeline, MGDP_FORWARD_PLUS_OPAQUE);
	EXPECT_EQ(st.pbrForwardPlusOwners, 1);

	// Without the ambient category among the graph's packet passes the twin cannot take it.
	std::unique_ptr<kaScenePacketFrame> interactionsOnly = Frame(s.View(), {{RPC_ARB2_INTERACTION, litCopy}});
	// The graph now has only the interaction category. The ambient packet cannot be planned, so it
	// may not consume its twin either, and both interactions are refused as unsupported.
	R_RenderGraph_BuildFromScenePackets(*interactionsOnly, *graph);
	Plan(*frame);
	EXPECT_EQ(plan->Stats().pbrInteractionsConsumed, 0);
	EXPECT_EQ(plan->Stats().unsupportedMaterials, 2);
}

TEST_F(DrawPlanTest, TheGeometryFallbackReasonIsTheFirstFlagInItsOrder) {
	// Where flags are combined the lowest of them gives the reason: 0x1C holds 0x4, 0x8 and 0x10
	// and answers with 0x4's, and 0x18 with 0x8's. Flag 0x1 alone gives none.
	const struct {
		uint32_t flags;
		geometryResourceFallbackReason_t reason;
	} cases[] = {{0, GRF_NONE},
	             {0x2, GRF_UNSUPPORTED_DEFORM},
	             {0x4, GRF_UNSUPPORTED_GPU_SKINNING},
	             {0x8, GRF_MISSING_VERTEX_BUFFER},
	             {0x10, GRF_MISSING_INDEX_DATA},
	             {0x1C, GRF_UNSUPPORTED_GPU_SKINNING},
	             {0x18, GRF_MISSING_VERTEX_BUFFER},
	             {0x1, GRF_NONE}};
	scenePacketGeometryRecord_s geometry{};
	drawPacket_s packet{};
	// A packet without a geometry pointer and one with a negative geometry index are both missing
	// geometry, before any flag is looked at.
	EXPECT_EQ(R_ModernGLDrawPlan_GeometryFallbackReason(packet), GRF_MISSING_GEOMETRY);
	packet.geometry = &geometry;
	packet.geometryIndex = -1;
	EXPECT_EQ(R_ModernGLDrawPlan_GeometryFallbackReason(packet), GRF_MISSING_GEOMETRY);
	packet.geometryIndex = 0;
	for (const auto &c : cases) {
		geometry.fallbackFlags = c.flags;
		EXPECT_EQ(R_ModernGLDrawPlan_GeometryFallbackReason(packet), c.reason) << c.flags;
	}
}

// Geometry the frame itself marks: no vertex buffer, no index data; and the other two flags set on
// the frame's record, as a deform or a skinned mesh would.
TEST_F(DrawPlanTest, EachGeometryFallbackIsCountedByItsReason) {
	const kaMaterial *m = s.Material();
	// The first surface has no vertex buffer and the second no index data. The next two are marked
	// by hand below, and the fifth stays untouched to show that a good packet is still planned.
	std::unique_ptr<kaScenePacketFrame> frame =
	    Frame(s.View(), {{RPC_DEPTH, s.Surface(m, s.Tri(0, 12))},
	                     {RPC_DEPTH, s.Surface(m, s.Tri(11, 0, false))},
	                     {RPC_DEPTH, s.Surface(m)},
	                     {RPC_DEPTH, s.Surface(m)},
	                     {RPC_DEPTH, s.Surface(m)}});
	Prepare(*frame);
	// The frame hands out its records as const, so the cast is needed to mark them. It is done
	// after Prepare and before Plan, which reads the flags.
	const_cast<scenePacketGeometryRecord_s &>(frame->GeometryRecord(2)).fallbackFlags = 0x2;
	const_cast<scenePacketGeometryRecord_s &>(frame->GeometryRecord(3)).fallbackFlags = 0x4;
	Plan(*frame);
	const modernGLDrawPlanStats_s &st = plan->Stats();
	EXPECT_EQ(st.missingVertexBufferFallbacks, 1);
	EXPECT_EQ(st.missingIndexDataFallbacks, 1);
	EXPECT_EQ(st.unsupportedDeformFallbacks, 1);
	EXPECT_EQ(st.unsupportedGpuSkinningFallbacks, 1);
	EXPECT_EQ(st.geometryFallbacks, 4);
	EXPECT_EQ(st.fallbackPackets, 4);
	EXPECT_EQ(plan->NumEntries(), 1);
}

TEST_F(DrawPlanTest, MissingRecordsAreCountedByKind) {
	const kaMaterial *m = s.Material();
	drawSurf_s *noGeometry = s.Surface(m);
	// Cleared before the frame is built, so the packet made from this surface has no geometry
	// record.
	noGeometry->triangles = nullptr;
	std::unique_ptr<kaScenePacketFrame> frame =
	    Frame(s.View(), {{RPC_DEPTH, noGeometry}, {RPC_DEPTH, s.Surface(m)}, {RPC_DEPTH, s.Surface(m)}});
	Prepare(*frame);
	// The table's record no longer names the packets' material record.
	rg_materialResourceTable.records[0].sourceIndex = 7;
	Plan(*frame);
	// The first packet is counted for its geometry alone and not for the material record too,
	// although that is just as wrong. So 1 and 2 add up to the 3 fallbacks.
	EXPECT_EQ(plan->Stats().missingGeometryRecords, 1);
	EXPECT_EQ(plan->Stats().materialRecordMisses, 2);
	EXPECT_EQ(plan->Stats().fallbackPackets, 3);
	EXPECT_EQ(plan->NumEntries(), 0);
}

TEST_F(DrawPlanTest, AFallbackDecalIsAcceptedUnderItsFlagMasks) {
	// The loaded colour mask takes part in the choice: a missing image alone with nothing loaded
	// is refused, but together with vertex colour and a mask of 0x4 it is accepted. 0xD10C is
	// 0xD108 with 0x4 added, and its row has a colour loaded. A loaded colour does not excuse a
	// texture matrix.
	const struct {
		uint32_t flags;
		uint32_t colours;
		bool accepted;
	} cases[] = {
	    {MRFF_VERTEX_COLOR | MRFF_POLYGON_OFFSET, 0, true},
	    {0xD108, 0, true},
	    {MRFF_MISSING_IMAGE, 0, false},
	    {MRFF_MISSING_IMAGE | MRFF_VERTEX_COLOR, 0x4, true},
	    {0xD10C, 0x4, true},
	    {MRFF_TEXTURE_MATRIX, 0x4, false},
	    {MRFF_NO_DRAW_STAGES, 0, false},
	};
	ScopedCVar forward(r_rendererForwardPlus, "1");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.flags);
		std::unique_ptr<kaScenePacketFrame> frame = Frame(s.View(), {{RPC_AMBIENT, s.Surface(s.Material())}});
		Prepare(*frame);
		// Starts from a clean record so that only the fields set below can cause a refusal. The
		// reason is the same in all rows, which leaves the flags and the colour mask to decide.
		materialResourceTableRecord_s &r = CleanRecord(0);
		r.sortClass = MRSC_DECAL;
		r.fallbackReason = MRFR_VERTEX_COLOR;
		r.fallbackFlags = c.flags;
		r.loadedColorMask = c.colours;
		Plan(*frame);
		EXPECT_EQ(plan->NumEntries(), c.accepted ? 1 : 0);
		EXPECT_EQ(plan->Stats().unsupportedMaterials, c.accepted ? 0 : 1);
		if (c.accepted) {
			EXPECT_EQ(plan->Entry(0).pipeline, MGDP_FORWARD_PLUS_TRANSPARENT);
			EXPECT_EQ(plan->Stats().decalTransparentDraws, 1);
			// An accepted decal keeps its fallback reason in the entry.
			EXPECT_EQ(plan->Entry(0).materialFallbackReason, MRFR_VERTEX_COLOR);
		}
	}
}

// A short frame whose batch counters are counted here by hand.
TEST_F(DrawPlanTest, TheBatchCountersFollowTheAcceptedEntries) {
	ScopedCVar forward(r_rendererForwardPlus, "1");
	kaMaterial *a = s.Material();
	kaMaterial *b = s.Material();
	srfTriangles_s *t = s.Tri();
	drawSurf_s *a1 = s.Surface(a, t);
	// Shares both material and triangles with the surface before it, so two depth packets in a row
	// can fall into one batch.
	drawSurf_s *a2 = s.Surface(a, t);
	drawSurf_s *b1 = s.Surface(b);
	b1->clipRect = {0, 0, 10, 10, 0.0f, 1.0f};
	// depth a, depth a (same geometry), depth b (new geometry, material, scissor), fog a, fog b with
	// keys falling (ordinals 9 then 4), fog a (key rising again).
	std::unique_ptr<kaScenePacketFrame> frame = Frame(s.View(), {{RPC_DEPTH, a1, 1},
	                                                             {RPC_DEPTH, a2, 2},
	                                                             {RPC_DEPTH, b1, 3},
	                                                             {RPC_FOG_BLEND, a1, 9},
	                                                             {RPC_FOG_BLEND, b1, 4},
	                                                             {RPC_FOG_BLEND, a2, 6}});
	Prepare(*frame);
	Plan(*frame);
	ASSERT_EQ(plan->NumEntries(), 6);
	const modernGLDrawPlanStats_s &st = plan->Stats();
	// With forward+ on, fog goes to the transparent pipeline and not to the fog pipeline it takes
	// by default.
	EXPECT_EQ(plan->Entry(3).pipeline, MGDP_FORWARD_PLUS_TRANSPARENT);
	EXPECT_EQ(st.pipelineRuns, 2);
	// Batches: depth a, depth b (material), fog a (pipeline), fog b, fog a.
	EXPECT_EQ(st.stateBatches, 5);
	// Program changes only where a batch began with another program: depth to fog.
	EXPECT_EQ(st.programChanges, 1);
	// The batches use materials a, b, a, b, a, which is four changes; the first batch is not
	// counted as one.
	EXPECT_EQ(st.batchMaterialChanges, 4);
	// These three counters do count the first entry. Geometry runs t, t, b, t, b, t: one for the
	// start and four changes make 5, and material and scissor follow the same pattern.
	EXPECT_EQ(st.geometryChanges, 5);
	EXPECT_EQ(st.materialChanges, 5);
	EXPECT_EQ(st.scissorChanges, 5);
	// The keys are 9, 4 and 6. A key is compared with the one just before it, so only the step
	// from 9 to 4 counts, though 6 is also below 9.
	EXPECT_EQ(st.transparentOrderViolations, 1);
}

TEST_F(DrawPlanTest, TheFourThousandNinetySeventhEntryOverflows) {
	const kaMaterial *m = s.Material();
	drawSurf_s *surface = s.Surface(m);
	// All packets share one surface, so the frame is filled to its limit with identical draws.
	std::vector<Packet> packets(SCENE_PACKET_MAX_DRAWS, Packet{RPC_DEPTH, surface});
	std::unique_ptr<kaScenePacketFrame> frame = Frame(s.View(), packets);
	Prepare(*frame);
	ASSERT_TRUE(Plan(*frame).Stats().ready);
	ASSERT_EQ(plan->NumEntries(), MODERN_GL_DRAW_PLAN_MAX_ENTRIES);
	// A frame holds no more packets than the plan holds entries, so the 4097th is offered directly.
	EXPECT_FALSE(plan->AddEntry(frame->DrawPacket(0), 0, *R_MaterialResourceTable_RecordForIndex(0), MGDP_DEPTH,
	                            programs[MGSP_DEPTH]));
	// The refused entry leaves the list and the planned count as they were; it shows only in the
	// overflow flag and as one fallback.
	EXPECT_EQ(plan->NumEntries(), MODERN_GL_DRAW_PLAN_MAX_ENTRIES);
	EXPECT_TRUE(plan->Stats().overflow);
	EXPECT_EQ(plan->Stats().fallbackPackets, 1);
	EXPECT_EQ(plan->Stats().plannedDraws, MODERN_GL_DRAW_PLAN_MAX_ENTRIES);
}

// Random frames of ambient and interaction packets over a few shared geometries, spaces and
// materials: the index finds what the plain scan finds, so both plans are the same.
TEST_F(DrawPlanTest, TheIndexedTwinSearchDropsWhatTheScanDrops) {
	ScopedCVar quality(r_rendererModernQuality, "1");
	ScopedCVar forward(r_rendererForwardPlus, "1");
	// A fixed seed, so a failing round comes back with the same frames when the test is run again.
	std::mt19937 random(258);
	std::vector<const kaMaterial *> materials;
	for (int i = 0; i < 4; i++) {
		materials.push_back(s.Material());
	}
	std::vector<srfTriangles_s *> geometry;
	for (int i = 0; i < 24; i++) {
		geometry.push_back(s.Tri());
	}
	std::vector<viewEntity_s *> spaces = {s.Space(), s.Space(), s.Space()};
	const viewDef_s *views[2] = {s.View(), s.View()};
	std::unique_ptr<kaModernGLDrawPlan> scanned(new kaModernGLDrawPlan);
	int consumed = 0;
	for (int round = 0; round < 12; round++) {
		// The first round fills a whole frame to reach the limit; the others hold between 1 and
		// 600 packets.
		const int count = round == 0 ? SCENE_PACKET_MAX_DRAWS : 1 + static_cast<int>(random() % 600);
		std::vector<Packet> packets;
		for (int i = 0; i < count; i++) {
			srfTriangles_s *tri = geometry[random() % geometry.size()];
			// About one surface in three gets its own triangles that name a shared geometry as
			// their source. A twin must therefore be found through that link as well as by equal
			// triangles.
			if (random() % 3 == 0) {
				srfTriangles_s *copy = s.Tri();
				copy->sourceSurface = tri;
				tri = copy;
			}
			drawSurf_s *surface = s.Surface(materials[random() % materials.size()], tri, spaces[random() % 3]);
			packets.push_back({random() % 2 ? RPC_AMBIENT : RPC_ARB2_INTERACTION, surface});
		}
		std::unique_ptr<kaScenePacketFrame> frame = Frame(views[round % 2], packets);
		Prepare(*frame);
		// Every second material record becomes PBR, so a frame mixes interactions that may be
		// consumed with classic ones.
		for (int i = 0; i < frame->NumMaterialRecords(); i++) {
			if (i % 2 == 0) {
				PBRRecord(i);
			}
		}
		// Null selects the plan's own index, and the function set below replaces it with the plain
		// scan. Both builds get the same frame, graph and table, so a difference can come only
		// from the search.
		rg_modernGLDrawPlanTwinSearch = nullptr;
		plan->Build(*frame, *graph);
		rg_modernGLDrawPlanTwinSearch = R_ModernGLDrawPlan_LinearTwinSearch;
		scanned->Build(*frame, *graph);
		// The hook is a global and the assertions below may leave the test early, so it is cleared
		// before them.
		rg_modernGLDrawPlanTwinSearch = nullptr;
		SCOPED_TRACE(round);
		EXPECT_EQ(plan->Stats().pbrInteractionsConsumed, scanned->Stats().pbrInteractionsConsumed);
		EXPECT_EQ(plan->Stats().fallbackPackets, scanned->Stats().fallbackPackets);
		// The loop below reads both plans with one index, so unequal lengths must end the test
		// here.
		ASSERT_EQ(plan->NumEntries(), scanned->NumEntries());
		for (int i = 0; i < plan->NumEntries(); i++) {
			ASSERT_EQ(plan->Entry(i).packetIndex, scanned->Entry(i).packetIndex);
		}
		consumed += plan->Stats().pbrInteractionsConsumed;
	}
	// Two searches that found nothing would agree as well, so the rounds together must have
	// consumed a fair number of interactions.
	EXPECT_GT(consumed, 100);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
