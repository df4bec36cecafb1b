// The forward+ pass's decisions without a GL context: the pixel area of a command, the decal
// fallback mask, and what the decal entry point does with a sealed surface it cannot draw (the
// error once for the set, the set given back to the classic path, the frame going on).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cvars/CVar.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/GBufferPasses.h"
#include "renderer/modern/plan/PlanFixture.h"
#include "renderer/images/Image.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The text as it appears in the output, prefix included. The tests count it there, so a change to
// the message has to be made here as well.
const char lostGate[] = "ERROR: Modern clustered decal sealed ownership lost its executor gate";

// Goes on one character after each hit. The output it is given grows through the whole test, so
// the results are running totals.
int Count(const std::string &text, const std::string &what) {
	int n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

// Builds clustered lighting for a single view and offers three small surfaces that can be sealed
// as decal sets. The executor itself is not started, so the entry point reaches its decisions
// without drawing.
class ForwardPlusDecalTest : public ::testing::Test {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		for (auto &[cvar, value] : std::vector<std::pair<kaCVar *, const char *>>{
		         {&r_rendererMetrics, "0"},
		         {&r_rendererClusterDebug, "0"},
		         {&r_rendererModernQuality, "1"},
		         {&r_rendererClusteredDecals, "1"},
		         {&r_rendererSharedWorldAmbient, "0"},
		         {&r_skipDecals, "0"},
		         {&r_showOverDraw, "0"},
		         {&r_znear, "3"},
		         {&r_rendererAdaptiveClusterGrid, "0"},
		         {&r_rendererBenchmarkPreset, "baseline"},
		     }) {
			cvars.emplace_back(new ScopedCVar(*cvar, value));
		}
		// The path has to be on before the frame is built below; TearDown switches it off again.
		R_ModernClusteredLighting_SetPath(true, true, false, false);
		view.viewportRect.left = 0;
		view.viewportRect.bottom = 0;
		view.viewportRect.right = 95;
		view.viewportRect.top = 63;
		view.entities = &view.worldEntity;
		frame.AddScene(&view, false);
		frame.FinishScene();
		R_ModernClusteredLighting_BuildFrame(frame, true, stats, nullptr);
		// The decals are prepared against the view's grid, so the setup stops here if the view did
		// not get exactly one.
		ASSERT_EQ(R_ModernClusteredLighting_FrameData().gridCount, 1);
		// The back-end state is global and Seal advances its frame count, so the old value is kept
		// for TearDown.
		savedFrameCount = backEnd.frameCount;
		for (int i = 0; i < 3; i++) {
			// Each surface has its own triangles and a vertex at another x (0, 1 and 2), so the
			// surfaces differ in content and not just in address.
			verts[i].xyz.Set(float(i), 2.0f, 3.0f);
			tris[i] = {};
			tris[i].numVerts = 1;
			tris[i].numIndexes = 3;
			tris[i].verts = &verts[i];
			surfaces[i].triangles = &tris[i];
		}
	}
	void TearDown() override {
		backEnd.frameCount = savedFrameCount;
		R_ModernClusteredLighting_ResetDecalsForFrame();
		R_ModernClusteredLighting_SetPath(false, false, false, false);
		cvars.clear();
	}
	// Seals the surfaces as one set for a new frame, as the frame preparation does every frame.
	void Seal(std::vector<int> which) {
		// A new frame count gives a new generation. The same generation goes into each source and
		// into both calls below, so the set belongs to this frame and no other.
		backEnd.frameCount++;
		const uint32_t generation = R_ModernClusteredLighting_DecalGeneration(backEnd.frameCount);
		std::vector<rendererClusteredDecalSource_s> sources;
		for (size_t k = 0; k < which.size(); k++) {
			rendererClusteredDecalSource_s s = {};
			s.view = &view;
			s.surface = &surfaces[which[k]];
			// The command index and the order key rise with the place in the list: sealing two
			// surfaces gives commands 3 and 4 with keys 10 and 11.
			s.commandIndex = 3 + int(k);
			s.orderKey = 10 + int(k);
			s.identity[0] = int(k);
			s.x1 = 2;
			s.y1 = 4;
			s.x2 = 40;
			s.y2 = 40;
			s.minDepth = 16.0f;
			s.maxDepth = 64.0f;
			s.generation = generation;
			sources.push_back(s);
		}
		// The order is fixed: last frame's set is dropped, the sources are prepared, and the same
		// sources are then sealed. Only after that does the view's set own the surface, which the
		// last check confirms.
		R_ModernClusteredLighting_ResetDecalsForFrame();
		ASSERT_TRUE(R_ModernClusteredLighting_PrepareDecals(sources.data(), int(sources.size()), generation));
		ASSERT_TRUE(R_ModernClusteredLighting_SealDecals(sources.data(), int(sources.size()), generation));
		// A fatal check in a helper ends the helper and not the test that called it. The test is
		// marked as failed but runs on with whatever was sealed.
		ASSERT_TRUE(R_ModernClusteredLighting_DecalOwnsSurface(&view, &surfaces[which[0]]));
	}

	// The members are destroyed in reverse, so the fake common, declared first, outlives the
	// console and the cvar overrides.
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	viewDef_s view;
	kaScenePacketFrame frame;
	rendererClusteredLightingStats_s stats = {};
	kaDrawVert verts[3];
	srfTriangles_s tris[3];
	drawSurf_s surfaces[3];
	int32_t savedFrameCount = 0;
};

// The executor is not running here, so a sealed surface fails the first check: the case of every
// sealed surface the pass cannot draw.
TEST_F(ForwardPlusDecalTest, ASealedSurfaceThatCannotBeDrawnIsReportedOnceAndItsSetGoesBackToTheClassicPath) {
	// A missing surface is refused before any set exists. Together with the surface outside the
	// set it must leave the output empty, which is checked below.
	EXPECT_FALSE(R_ModernGLExecutor_SubmitForwardPlusDecalSurface(&view, nullptr));
	Seal({0, 1});
	// The counter is not reset by this fixture, so the test compares it with its value from
	// before.
	const int unsealedBefore = R_ModernGLExecutor_DecalSetsUnsealed();
	EXPECT_FALSE(R_ModernGLExecutor_SubmitForwardPlusDecalSurface(&view, &surfaces[2])) << "not in the set";
	EXPECT_EQ(common.fake.Output(), "");

	// Skipped this frame (the classic walk must not draw it a second time), the set unsealed and
	// counted, the error printed as an error once.
	EXPECT_TRUE(R_ModernGLExecutor_SubmitForwardPlusDecalSurface(&view, &surfaces[0]));
	EXPECT_EQ(Count(common.fake.Output(), lostGate), 1) << common.fake.Output();
	EXPECT_TRUE(common.fake.errors.empty()) << "the map goes on";
	const rendererClusteredDecalStats_s &d = R_ModernClusteredLighting_DecalStats();
	EXPECT_FALSE(d.sealed);
	EXPECT_EQ(d.sealRejects, 1);
	EXPECT_EQ(R_ModernGLExecutor_DecalSetsUnsealed(), unsealedBefore + 1);
	// The rest of the set is the classic path's from now on.
	EXPECT_FALSE(R_ModernClusteredLighting_DecalOwnsSurface(&view, &surfaces[1]));
	EXPECT_FALSE(R_ModernGLExecutor_SubmitForwardPlusDecalSurface(&view, &surfaces[1]));

	// The next frames seal the same set again: it goes back before anything is drawn, silently.
	for (int frameIndex = 0; frameIndex < 2; frameIndex++) {
		Seal({0, 1});
		// The answer is false this time, where the first failure gave true. The set is already
		// known as one that cannot be drawn, so it is unsealed at once and the classic path can
		// draw the surface in the same frame.
		EXPECT_FALSE(R_ModernGLExecutor_SubmitForwardPlusDecalSurface(&view, &surfaces[0]));
		EXPECT_FALSE(R_ModernClusteredLighting_DecalStats().sealed);
	}
	EXPECT_EQ(Count(common.fake.Output(), lostGate), 1);

	// Another set is reported on its own.
	Seal({2});
	// The set with surface 2 alone has not failed before, so it goes through the first-failure
	// path again: true for the skipped surface and a second error in the total.
	EXPECT_TRUE(R_ModernGLExecutor_SubmitForwardPlusDecalSurface(&view, &surfaces[2]));
	EXPECT_EQ(Count(common.fake.Output(), lostGate), 2);
}

// The clustered forward bodies take uDebugColor.a as the PBR debug view for classic materials too:
// a classic material's colour alpha of 1 there would draw its base colour unlit.
TEST(ForwardPlusTest, ClassicForwardCommandsSendTheDebugViewModeNotTheColoursAlpha) {
	// These tests have no fixture, so the console and the cvars are started here; the override of
	// the debug cvar in the loop needs them.
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	kaCVar::RegisterStaticVars();
	materialResourceTableRecord_s classic{};
	classic.materialClass = RMC_OPAQUE;
	// The last value is what the alpha must be. For the clustered forward kinds it is the debug
	// mode, so mode 7 gives 7 and mode 0 gives 0. For the G-buffer kind it stays 1 although the
	// mode is 7.
	struct case_s {
		modernGLShaderProgramKind_t kind;
		const char *mode;
		float w;
	} const cases[] = {
	    {MGSP_CLUSTERED_FORWARD_OPAQUE, "0", 0.0f},     {MGSP_CLUSTERED_FORWARD_OPAQUE, "7", 7.0f},
	    {MGSP_CLUSTERED_FORWARD_ALPHA_TEST, "0", 0.0f}, {MGSP_CLUSTERED_FORWARD_ALPHA_TEST, "3", 3.0f},
	    // The G-buffer texts read only the colour: it keeps its alpha.
	    {MGSP_GBUFFER_OPAQUE, "7", 1.0f},
	};
	for (const case_s &c : cases) {
		ScopedCVar debug(r_pbrDebug, c.mode);
		modernGLSubmitCommand_s command{};
		command.programKind = c.kind;
		command.materialRecord = &classic;
		// The command points straight at its record, so it needs no place in a table.
		command.materialRecordIndex = -1;
		// Starts from -1, which none of the rows expects, so a component that is not written is
		// noticed.
		float out[4] = {-1, -1, -1, -1};
		R_ModernGLExecutor_DebugColorForCommand(command, out);
		EXPECT_EQ(out[3], c.w) << c.kind << " mode " << c.mode;
		EXPECT_EQ(out[0], 1.0f) << c.kind;
	}
}

TEST(ForwardPlusTest, CommandAreaTakesItsOwnScissorElseTheViewsElseTheWindows) {
	viewDef_s view;
	// The edges are inclusive: 10 to 109 is 100 pixels and 20 to 69 is 50, which gives the 5000 of
	// the row that falls back to the view.
	view.clipRect.left = 10;
	view.clipRect.bottom = 20;
	view.clipRect.right = 109;
	view.clipRect.top = 69;
	// The window size is global, so it is saved here and put back after the loop for the tests
	// that follow.
	const int savedWidth = glConfig.windowWidth, savedHeight = glConfig.windowHeight;
	glConfig.windowWidth = 640;
	glConfig.windowHeight = 480;
	// The scissor is left, bottom, right, top with inclusive edges: 0,0,9,4 covers 10 by 5 pixels,
	// and 5,5,5,5 covers one. It counts as unset when right lies left of left, as in 8,0,2,3, even
	// though the other axis is in order. The view is asked next, and the window last.
	struct case_s {
		const char *name;
		int scissor[4];
		bool withView;
		int64_t area;
	} const cases[] = {
	    {"own", {0, 0, 9, 4}, true, 50},
	    {"one pixel", {5, 5, 5, 5}, true, 1},
	    {"inverted: the view's", {0, 0, -1, -1}, true, 100 * 50},
	    {"inverted without a view: the window's", {8, 0, 2, 3}, false, 640 * 480},
	};
	for (const case_s &c : cases) {
		modernGLSubmitCommand_s command{};
		std::copy(c.scissor, c.scissor + 4, command.scissor);
		command.view = c.withView ? &view : nullptr;
		EXPECT_EQ(R_ModernGLExecutor_ForwardPlusCommandArea(command), c.area) << c.name;
	}
	glConfig.windowWidth = savedWidth;
	glConfig.windowHeight = savedHeight;
}

TEST(ForwardPlusTest, DecalFallbackIsAllowedOnlyForDecalsWithTheirOwnColoursOrSortAndKnownFlags) {
	drawSurf_s colored, plain;
	char stream = 0;
	// What counts is that the pointer is not null: it marks the surface as having its own colours.
	// It leads to a single local byte, so the function under test must not read through it.
	colored.stageColorCache = reinterpret_cast<vertCache_s *>(&stream);
	drawPacket_s coloredPacket{}, plainPacket{};
	coloredPacket.surface = &colored;
	plainPacket.surface = &plain;
	// Bits 3, 8, 12, 14 and 15, together 0xD108. A decal may carry any of these and is refused for
	// one bit outside them, as the rows with bits 0, 2 and 9 show.
	const uint32_t known = (1u << 3) | (1u << 8) | (1u << 12) | (1u << 14) | (1u << 15);
	// A packet is a decal here either by its sort class or by its own colours, and only then are
	// the flags looked at. That is why an opaque record without colours passes with all 32 bits
	// set.
	struct case_s {
		const char *name;
		int32_t sortClass;
		uint32_t flags;
		const drawPacket_s *packet;
		bool allowed;
	} const cases[] = {
	    {"no decal kind, any flags", MRSC_OPAQUE, 0xffffffffu, &plainPacket, true},
	    {"decal sort, no flags", MRSC_DECAL, 0, &plainPacket, true},
	    {"decal sort, the known flags", MRSC_DECAL, known, &plainPacket, true},
	    {"decal sort, bit 2", MRSC_DECAL, 1u << 2, &plainPacket, false},
	    {"decal sort, bit 0", MRSC_DECAL, 1u, &plainPacket, false},
	    {"own colours, translucent sort", MRSC_TRANSLUCENT, known, &coloredPacket, true},
	    {"own colours, bit 9", MRSC_TRANSLUCENT, 1u << 9, &coloredPacket, false},
	};
	for (const case_s &c : cases) {
		materialResourceTableRecord_s record{};
		record.sortClass = c.sortClass;
		record.fallbackFlags = c.flags;
		EXPECT_EQ(R_ModernGLExecutor_DecalFallbackAllowedForForwardPlus(record, *c.packet), c.allowed) << c.name;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

namespace VELMOR_FILE_SCOPE {

namespace {

// What the cluster source answers in the mode table.
rendererClusteredLightingStats_s modeCluster = {};
// Read through the second function of the cluster source. No row changes it, so the differences
// between the rows come from the cluster statistics, the programs and the decal count.
bool modeLossless = true;

// Calls the forward+ pass directly on statistics filled in by hand, with both plans built but
// empty. The programs and the cluster answers are replaced, so each row can break one of them and
// see where the pass ends.
class ForwardPlusModeTest : public planFixture::PlanTest {
protected:
	void SetUp() override {
		PlanTest::SetUp();
		renderBackendCaps_s caps = {};
		caps.vao = caps.ubo = caps.vbo = true;
		renderFeatureSet_s features{};
		features.modern = true;
		R_ModernGLExecutor_InstallStateForTest(caps, features);
		// A scene without packets. The submit plan built from it is valid but holds no command, so
		// the pass can run its checks with nothing to draw.
		const auto frame = planFixture::Frame(s.View(), {});
		Prepare(*frame);
		// The draw plan needs the graph that Prepare made, and the submit plan is built from the
		// draw plan, so these steps cannot change places.
		rg_modernGLDrawPlan.Build(*frame, *graph);
		ASSERT_TRUE(rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan));
		// The source gives a pointer to the file's own statistics, so a value a row sets later is
		// what the pass reads.
		rg_modernGLDeferredClusterSource = {[] { return (const rendererClusteredLightingStats_s *)&modeCluster; },
		                                    [] { return modeLossless; }};
	}
	void TearDown() override {
		// Puts the real source back; otherwise later tests would go on reading this file's
		// variables.
		rg_modernGLDeferredClusterSource = modernGLDeferredClusterSourceDefaults;
		rg_modernGLSubmitPlan.Clear();
		rg_modernGLDrawPlan.Clear();
		R_ModernGLExecutor_ResetForTest();
		PlanTest::TearDown();
	}
	// Leaves out the programs of the kinds given.
	void Unlink(std::vector<int> kinds) {
		// The kind is the index into the program list. The name and the ready flag are both
		// cleared, and the changed list is then handed to the library.
		for (int kind : kinds) {
			programs[size_t(kind)].program = 0;
			programs[size_t(kind)].ready = false;
		}
		SetLibrary(true);
	}
	// Sets the request by hand, without the analysis that normally decides it. The decal count
	// goes straight into the pipeline counters, so it can be 2 although the plan is empty; it is
	// this count that lets the pass fall back to decal-only mode.
	modernGLExecutorStats_s Run(int decalCommands, bool decalOnly) {
		modernGLExecutorStats_s st = {};
		st.requested = true;
		st.modernForwardPlus.req = true;
		st.modernForwardPlus.decalOnly = decalOnly;
		st.pipeline.needed[2] = true;
		st.pipeline.commands[6] = decalCommands;
		R_ModernGLExecutor_SubmitForwardPlus(st);
		return st;
	}
};

// Where the pass ends before it draws: which programs and which cluster state send it to decal-only
// mode, and which leave the frame to the classic path with one resource fallback. No scene target
// exists here, so every pass that gets that far stops at its resources (and counts no command, the
// plan being empty).
TEST_F(ForwardPlusModeTest, ProgramsAndClusterStateChooseTheModeOrEndThePass) {
	// Without the transparent program the pass ends, decals or not. Without an opaque or
	// alpha-test program, with a shadow fallback or with an invalid grid, it goes on as decal-only
	// if there are decals. With no decal to draw, a missing program or a shadow fallback leaves
	// the frame to the classic path and counts one resource fallback.
	struct case_s {
		const char *name;
		std::vector<int> unlinked;
		int decals;
		bool valid;
		int shadowFallback;
		bool program, decalOnly, cluster;
		int resource;
	} const cases[] = {
	    {"everything ready", {}, 0, true, 0, true, false, true, 0},
	    {"no transparent program", {MGSP_TRANSPARENT_FORWARD}, 2, true, 0, false, false, false, 1},
	    {"only the transparent program, two decals", {MGSP_CLUSTERED_FORWARD_OPAQUE, MGSP_CLUSTERED_FORWARD_ALPHA_TEST}, 2,
	     true, 0, true, true, true, 0},
	    {"only the transparent program, no decal", {MGSP_CLUSTERED_FORWARD_OPAQUE}, 0, true, 0, false, false, false, 1},
	    {"a shadow fallback with decals", {}, 1, true, 1, true, true, true, 0},
	    {"a shadow fallback without decals", {}, 0, true, 1, true, false, true, 1},
	    {"an invalid grid with decals", {}, 3, false, 0, true, true, true, 0},
	};
	for (const case_s &c : cases) {
		SCOPED_TRACE(c.name);
		// Unlink changes the list for good, so each row starts again from a complete one.
		programs = planFixture::ReadyPrograms();
		Unlink(c.unlinked);
		modeCluster = {};
		modeCluster.requested = modeCluster.buffersUploaded = true;
		modeCluster.valid = c.valid;
		// A value that is easy to recognise: if it turns up in the pass's own counters, they were
		// copied from the source. The rows that end at the programs must still show 0.
		modeCluster.lights = 3;
		modeCluster.shadowFallback = c.shadowFallback;
		const modernGLExecutorStats_s st = Run(c.decals, false);
		const auto &fp = st.modernForwardPlus;
		EXPECT_EQ(fp.program, c.program);
		EXPECT_EQ(fp.decalOnly, c.decalOnly);
		EXPECT_EQ(fp.cluster, c.cluster);
		EXPECT_EQ(fp.resource, c.resource);
		EXPECT_EQ(fp.scene, false);
		EXPECT_EQ(fp.lights, c.program ? 3 : 0) << "the cluster counters are copied once the programs are there";
		EXPECT_FALSE(fp.exec);
	}
	// Decal-only mode asked for by the frame's policy needs no cluster state.
	programs = planFixture::ReadyPrograms();
	// Full mode is ruled out by the missing opaque program, and the cluster statistics are all
	// zero, so neither valid nor uploaded. The pass must get through on the transparent program
	// alone.
	Unlink({MGSP_CLUSTERED_FORWARD_OPAQUE});
	modeCluster = {};
	const modernGLExecutorStats_s st = Run(1, true);
	EXPECT_TRUE(st.modernForwardPlus.program);
	EXPECT_TRUE(st.modernForwardPlus.cluster);
	EXPECT_EQ(st.modernForwardPlus.resource, 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

namespace VELMOR_FILE_SCOPE {

namespace {

// One ambient stage over a decal's own colour stream, which every row changes in one respect.
struct exactDecal_s {
	// Builds a decal that passes each of the checks, so that a row with one change shows what that
	// change alone does.
	exactDecal_s() : image(new kaImage("decal")) {
		MaterialBuilder builder(material);
		builder.Coverage(COVERAGE_TRANSLUCENT);
		shaderStage_t &stage = builder.AddStage(image.get());
		// The low byte is the blend and 0x100 masks the depth writes. The rows replace the whole
		// word, so they have to repeat the 0x100 unless its absence is their point.
		stage.drawStateBits = 0x100 | 0x03;
		stage.vertexColor = VERTEX_COLOR_MODULATE;
		stage.conditionRegister = 0;
		for (int i = 0; i < 4; i++) {
			// Points the colour at registers 1 to 4 and leaves register 0 to the condition, in the
			// order of the register array below.
			stage.colorRegisters[i] = 1 + i;
		}
		// Inside the accepted range; the rows show that 1.5 is too low and 4 is too high.
		material.sort = 3.0f;
		material.registerCount = 8;
		tri.numVerts = 3;
		tri.numIndexes = 3;
		// An address that serves for identity only. The colour stream must name the same cache
		// entry as the vertices, which is what the row with another buffer breaks.
		tri.vertexCacheEntry = reinterpret_cast<vertCache_s *>(&cacheEntry);
		surface.triangles = &tri;
		surface.surfMaterial = &material;
		surface.registers = registers;
		surface.stageColorCache = tri.vertexCacheEntry;
		// The colours must begin right after the vertices: 3 vertices of 64 bytes end at byte 192.
		// One stage then takes 3 colours of 4 bytes, so the stride is 12. A start 4 bytes later is
		// refused.
		surface.stageColorOffset = 3 * 64;
		surface.stageColorStride = 3 * 4;
		surface.stageColorCount = 1;
		// A view without a world counts as 2D and is refused, so it gets a pointer that is merely
		// not null.
		view.world = reinterpret_cast<kaRenderWorldLocal *>(&cacheEntry);
	}
	// The body runs before the members are destroyed, so the material gives up its stages while
	// the image they use still exists.
	~exactDecal_s() { material.FreeData(); }
	// The material hands out its stages as const. The cast lets a row edit the first stage in
	// place, after the builder has finished.
	shaderStage_t &Stage() { return const_cast<shaderStage_t &>(*material.GetStage(0)); }

	std::unique_ptr<kaImage> image;
	kaMaterial material;
	srfTriangles_s tri = {};
	drawSurf_s surface;
	viewDef_s view;
	float registers[8] = {1, 0, 0, 0.5f, 0, 0, 0, 0}; // condition, red, green, blue, alpha
	char cacheEntry = 0;
};

} // namespace

TEST(ForwardPlusTest, OnlyAnExactSingleStageDecalOverItsOwnColourStreamIsDrawnByTheModernPath) {
	struct case_s {
		const char *name;
		void (*change)(exactDecal_s &);
		bool exact;
	} const cases[] = {
	    {"filter over its own colours", [](exactDecal_s &) {}, true},
	    {"blend byte 0x65, alpha register 0", [](exactDecal_s &d) { d.Stage().drawStateBits = 0x100 | 0x65; }, false},
	    {"blend byte 0x65, alpha register positive",
	     [](exactDecal_s &d) {
		     // This blend also depends on alpha. Register 4 is 0 by default, so the row before
		     // this one is refused; with 0.25 the decal is accepted.
		     d.Stage().drawStateBits = 0x100 | 0x65;
		     d.registers[4] = 0.25f;
	     },
	     true},
	    {"additive with only blue", [](exactDecal_s &d) { d.Stage().drawStateBits = 0x100 | 0x20; }, true},
	    {"additive without colour",
	     [](exactDecal_s &d) {
		     // The default colour is 0, 0, 0.5, and the blue alone is enough for an additive
		     // decal. Clearing register 3 leaves nothing to add, and the decal is refused.
		     d.Stage().drawStateBits = 0x100 | 0x20;
		     d.registers[3] = 0.0f;
	     },
	     false},
	    {"a blend byte outside the list", [](exactDecal_s &d) { d.Stage().drawStateBits = 0x100 | 0x25; }, false},
	    {"depth writes not masked", [](exactDecal_s &d) { d.Stage().drawStateBits = 0x03; }, false},
	    {"a draw-state word above 511", [](exactDecal_s &d) { d.Stage().drawStateBits = 0x300 | 0x03; }, false},
	    {"condition register 0", [](exactDecal_s &d) { d.registers[0] = 0.0f; }, false},
	    {"vertex colour ignored", [](exactDecal_s &d) { d.Stage().vertexColor = VERTEX_COLOR_IGNORE; }, false},
	    {"vertex colour inverted", [](exactDecal_s &d) { d.Stage().vertexColor = VERTEX_COLOR_INVERSE_MODULATE; }, false},
	    {"sorted at 4", [](exactDecal_s &d) { d.material.sort = 4.0f; }, false},
	    {"sorted below 2", [](exactDecal_s &d) { d.material.sort = 1.5f; }, false},
	    {"perforated coverage", [](exactDecal_s &d) { MaterialBuilder(d.material).Coverage(COVERAGE_PERFORATED); }, false},
	    {"two stages", [](exactDecal_s &d) { MaterialBuilder(d.material).AddStage(d.image.get()); }, false},
	    {"a texture matrix", [](exactDecal_s &d) { d.Stage().texture.hasMatrix = true; }, false},
	    {"a program stage", [](exactDecal_s &d) { MaterialBuilder(d.material).AddProgram(); }, false},
	    {"colours not right after the vertices", [](exactDecal_s &d) { d.surface.stageColorOffset = 3 * 64 + 4; }, false},
	    {"colours of two stages", [](exactDecal_s &d) { d.surface.stageColorCount = 2; }, false},
	    {"colours in another buffer",
	     [](exactDecal_s &d) { d.surface.stageColorCache = reinterpret_cast<vertCache_s *>(&d.registers); }, false},
	    {"a subview", [](exactDecal_s &d) { d.view.subview = true; }, false},
	    {"a 2D view", [](exactDecal_s &d) { d.view.world = nullptr; }, false},
	};
	for (const case_s &c : cases) {
		// A new decal for each row, because the changes are not undone.
		exactDecal_s d;
		c.change(d);
		EXPECT_EQ(R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(&d.view, &d.surface), c.exact) << c.name;
	}
	// The test hook's blend byte and alpha stand in for the material's.
	exactDecal_s d;
	// The material still has blend 0x03 and an alpha register of 0. The refusal with alpha 0 and
	// the acceptance with alpha 1 therefore both come from the overrides.
	rg_modernGLDecalBlendOverrideForTest = 0x65;
	rg_modernGLDecalAlphaOverrideForTest = 0.0f;
	EXPECT_FALSE(R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(&d.view, &d.surface));
	rg_modernGLDecalAlphaOverrideForTest = 1.0f;
	EXPECT_TRUE(R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(&d.view, &d.surface));
	// The overrides are global, and -1 switches the blend override off. Left set, they would
	// decide the result for later tests as well.
	rg_modernGLDecalBlendOverrideForTest = -1;
	rg_modernGLDecalAlphaOverrideForTest = 0.0f;
}

} // namespace VELMOR_FILE_SCOPE
