/*
 * Exercises the renderer's temporal presentation: history invalidation, view preparation, the
 * choice of temporal antialiasing, frame sizing, late captures, statistics and stored vertex
 * positions. The functions under test keep their state in globals such as rg_temporalResolveStats
 * and rg_temporalViewHistory, and read their input from tr, glConfig and cvars, so a test sets
 * those first, calls in, and then looks at the globals or the printed report. Time is simulated by
 * writing tr.frameCount by hand before a call. The fixture puts back the engine globals it saved,
 * while cvars are set back at the end of the test that changed them.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/memory/Heap.h"
#include "lib/text/CmdArgs.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// gtest builds a new fixture object for each test, so the console member exists before SetUp runs
// and lives until after TearDown. A test that changes a field of tr or glConfig not saved here has
// to restore it itself, or the change reaches the tests that run later in the same process.
class TemporalStateTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedFrameCount = tr.frameCount;
		savedScreenshot = tr.takingScreenshot;
		savedGlsl = glConfig.hasGlsl;
		savedGlsl130 = glConfig.hasGlsl130;
		savedDeviceClass = glConfig.deviceClass;
		// Cleared before the test as well as after it, because several tests compare absolute
		// counts and row numbers in this global.
		rg_temporalResolveStats = {};
	}
	void TearDown() override {
		tr.frameCount = savedFrameCount;
		tr.takingScreenshot = savedScreenshot;
		glConfig.hasGlsl = savedGlsl;
		glConfig.hasGlsl130 = savedGlsl130;
		glConfig.deviceClass = savedDeviceClass;
		rg_temporalResolveStats = {};
	}

	// Calls the console command's function directly with the tokenised text, so the first word of
	// the text stands in the command name's place and real arguments follow it.
	static void Run(void (*command)(const kaCmdArgs &), const char *text) {
		kaCmdArgs args;
		args.TokenizeString(text, false);
		command(args);
	}

	// A view of 640x480 pixels.
	static viewDef_s WorldView() {
		viewDef_s view;
		// The rectangle's far corner is inclusive: 0 to 639 is 640 columns and 0 to 479 is 480
		// rows.
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.request.fovX = 90.0f;
		view.request.fovY = 73.7f;
		return view;
	}

	ScopedConsoleSystems console;
	int savedFrameCount = 0;
	bool savedScreenshot = false;
	bool savedGlsl = false, savedGlsl130 = false;
	int32_t savedDeviceClass = 0;
};

TEST_F(TemporalStateTest, TheGenerationSkipsZeroWhenItWraps) {
	// Starts at the largest 32-bit value, so the next step would give 0. The invalidation moves on
	// to 1 instead, and the one after it gives 2.
	R_TemporalPresentation_SetHistoryGeneration(0xFFFFFFFFu);
	R_TemporalPresentation_InvalidateHistory(nullptr);
	EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), 1u);
	EXPECT_STREQ(R_TemporalPresentation_LastHistoryResetReason(), "unspecified");
	R_TemporalPresentation_InvalidateHistory("");
	EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), 2u);
	// A null reason and an empty one are both filed under the same name, so they share row 0 with
	// a count of 2 instead of taking two rows.
	EXPECT_EQ(rg_temporalResolveStats.invalidationReasons[0].count, 2);
}

TEST_F(TemporalStateTest, AViewPreparedTwiceChangesNothingTheSecondTime) {
	r_temporalAA.SetInteger(1);
	kaRenderWorldLocal world;
	viewDef_s view = WorldView();
	view.world = &world;
	tr.frameCount = 3;
	R_TemporalPresentation_PrepareView(&view);
	// Without this the test would pass on a view that the first call had left untouched, since the
	// second call would then have nothing to repeat.
	ASSERT_TRUE(view.temporalJittered);
	const temporalResolveStats_s stats = rg_temporalResolveStats;
	const uint32_t generation = R_TemporalPresentation_HistoryGeneration();
	// The snapshot is taken from the same object it is later compared with, so padding bytes match
	// too. A second view built separately could differ there and fail the comparison.
	std::vector<unsigned char> before(sizeof(viewDef_s));
	std::memcpy(before.data(), static_cast<const void *>(&view), sizeof(view));
	tr.frameCount = 4; // even a later frame count is not read again
	R_TemporalPresentation_PrepareView(&view);
	EXPECT_EQ(std::memcmp(before.data(), static_cast<const void *>(&view), sizeof(view)), 0);
	EXPECT_EQ(std::memcmp(&stats, &rg_temporalResolveStats, sizeof(stats)), 0);
	EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), generation);
	// Passing no view must simply return.
	R_TemporalPresentation_PrepareView(nullptr);
	r_temporalAA.SetInteger(0);
}

TEST_F(TemporalStateTest, The33rdIdentityEvictsTheRecordUsedLongestAgo) {
	R_TemporalPresentation_InvalidateHistory("test start");
	for (uint64_t id = 1; id <= TEMPORAL_VIEW_HISTORY; id++) {
		// The lookup hands back a slot but does not claim it: inUse and identity are left for the
		// caller, which is why the loop fills them in. With ids handed out from 1, id n lands in
		// slot n - 1.
		temporalViewHistory_s *record = R_TemporalPresentation_FindViewHistory(id, true);
		ASSERT_NE(record, nullptr);
		EXPECT_EQ(record, &rg_temporalViewHistory[id - 1]);
		record->inUse = true;
		record->identity = id;
		// Record 7 and record 20 are the oldest; the first of them is taken.
		record->lastUsedFrame = (id == 7 || id == 20) ? 5 : 100 + int(id);
		record->valid = true;
	}
	// A known identity gets its own record back even when creation is allowed, so a full table
	// evicts nothing here.
	EXPECT_EQ(R_TemporalPresentation_FindViewHistory(12, true), &rg_temporalViewHistory[11]);
	// Without permission to create, an unknown identity yields null and leaves the table as it
	// was.
	EXPECT_EQ(R_TemporalPresentation_FindViewHistory(33, false), nullptr);
	temporalViewHistory_s *evicted = R_TemporalPresentation_FindViewHistory(33, true);
	// Ids 7 and 20 both carry frame 5 while the rest carry 101 or later. The tie goes to the lower
	// slot, so id 7's slot 6 is taken and slot 19 survives.
	EXPECT_EQ(evicted, &rg_temporalViewHistory[6]);
	EXPECT_FALSE(evicted->inUse); // taken records start zeroed
	EXPECT_FALSE(evicted->valid);
	EXPECT_EQ(evicted->identity, 0u);
	EXPECT_TRUE(rg_temporalViewHistory[19].inUse);
	R_TemporalPresentation_InvalidateHistory("test end");
	// Invalidating the history also empties the table of view records, in addition to advancing
	// the generation.
	EXPECT_FALSE(rg_temporalViewHistory[19].inUse);
}

// On a software rasteriser the automatic rule keeps the scaled scene without the history resolve,
// whatever the frame cap; asked for outright, or for dynamic resolution, it still runs.
TEST_F(TemporalStateTest, TheAutomaticRuleLeavesASoftwareRasteriserWithoutTemporalAA) {
	struct row_t {
		int32_t deviceClass;
		int taa;
		int maxfps;
		int dynamic;
		bool wanted;
	};
	// The first two rows differ only in the frame cap: on a discrete device the automatic setting,
	// 2, wants the resolve at 240 but not at 30. The last two show what overrides the software
	// rule: dynamic resolution, or setting 1.
	const row_t rows[] = {
	    {RENDERER_DEVICE_CLASS_DISCRETE, 2, 240, 0, true},  {RENDERER_DEVICE_CLASS_DISCRETE, 2, 30, 0, false},
	    {RENDERER_DEVICE_CLASS_SOFTWARE, 2, 240, 0, false}, {RENDERER_DEVICE_CLASS_SOFTWARE, 2, 0, 0, false},
	    {RENDERER_DEVICE_CLASS_SOFTWARE, 2, 240, 1, true},  {RENDERER_DEVICE_CLASS_SOFTWARE, 1, 240, 0, true},
	};
	glConfig.hasGlsl = glConfig.hasGlsl130 = true;
	r_screenFraction.SetInteger(50);
	r_resolutionScaleMode.SetInteger(1);
	// The fixture does not save this cvar, so its text is kept here and written back after the
	// loop.
	const kaStr savedMaxFps = cvarSystem->GetCVarString("com_maxfps");
	for (const row_t &row : rows) {
		SCOPED_TRACE(testing::Message() << "class=" << row.deviceClass << " taa=" << row.taa << " maxfps=" << row.maxfps
		                                << " dynamic=" << row.dynamic);
		glConfig.deviceClass = row.deviceClass;
		r_temporalAA.SetInteger(row.taa);
		cvarSystem->SetCVarInteger("com_maxfps", row.maxfps);
		r_rendererDynamicResolution.SetInteger(row.dynamic);
		// The result is asked for directly, with no BeginFrame between rows, so it has to follow
		// the current cvars and device class and not a stored frame state.
		EXPECT_EQ(R_TemporalPresentation_TemporalAAWanted(), row.wanted);
	}
	cvarSystem->SetCVarString("com_maxfps", savedMaxFps.c_str());
	r_rendererDynamicResolution.SetInteger(0);
	r_screenFraction.SetInteger(100);
	r_temporalAA.SetInteger(0);
}

// As on the dedicated server: no device, so no GLSL; the automatic rule is off even with dynamic
// resolution, which still sizes the scene (the controller starts at the ceiling, aligned).
TEST_F(TemporalStateTest, WithoutADeviceTheFrameBeginsAndTheAutomaticRuleIsOff) {
	glConfig.hasGlsl = glConfig.hasGlsl130 = false;
	r_temporalAA.SetInteger(2);
	r_rendererDynamicResolution.SetInteger(1);
	r_screenFraction.SetInteger(75);
	tr.frameCount = 600;
	R_TemporalPresentation_BeginFrame(1920, 1080, false);
	const temporalFrameState_s &state = R_TemporalPresentation_GetFrameState();
	EXPECT_FALSE(R_TemporalPresentation_TemporalAAWanted());
	EXPECT_FALSE(state.taaRequested);
	EXPECT_TRUE(state.dynamicRequested);
	EXPECT_EQ(state.decision, TRD_RESET); // the first enabled frame starts the loop at the ceiling
	EXPECT_EQ(state.effectiveScale, 75);
	// 75 percent of 1920 is 1440, which already fits the alignment. 75 percent of 1080 is 810,
	// which is brought down to 808.
	EXPECT_EQ(state.sceneWidth, 1440);
	EXPECT_EQ(state.sceneHeight, 808);
	EXPECT_EQ(state.frame, 600u);
	r_rendererDynamicResolution.SetInteger(0);
	tr.frameCount = 601;
	R_TemporalPresentation_BeginFrame(1920, 1080, false);
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().decision, TRD_DISABLED);
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().sceneHeight, 810); // unaligned without the controller
	EXPECT_STREQ(R_TemporalPresentation_LastHistoryResetReason(), "dynamic resolution disabled");
	r_screenFraction.SetInteger(100);
	r_temporalAA.SetInteger(0);
}

// One frame state per frame-data buffer: a frame begun for the other buffer leaves the state the
// back end reads for this one alone; without frame data the first buffer's state is read.
TEST_F(TemporalStateTest, EachFrameDataBufferKeepsItsOwnFrameState) {
	frameData_t *saved = R_BackEndFrameData();
	frameData_t buffers[2] = {};
	// The index in the frame data picks the state slot; the other buffer keeps index 0 from its
	// zero initialisation.
	buffers[1].frameIndex = 1;
	R_SetBackEndFrameData(&buffers[0]);
	tr.frameCount = 700;
	R_TemporalPresentation_BeginFrame(640, 480, false);
	R_SetBackEndFrameData(&buffers[1]);
	tr.frameCount = 701;
	R_TemporalPresentation_BeginFrame(800, 600, true);
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().frame, 701u);
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().outputWidth, 800);
	EXPECT_TRUE(R_TemporalPresentation_GetFrameState().captureFrozen);
	R_SetBackEndFrameData(&buffers[0]);
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().frame, 700u);
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().outputWidth, 640);
	EXPECT_FALSE(R_TemporalPresentation_GetFrameState().captureFrozen);
	R_SetBackEndFrameData(nullptr);
	// Frame 700 and not 701: with no frame data the answer is slot 0, not the frame begun last.
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().frame, 700u);
	R_SetBackEndFrameData(saved);
}

TEST_F(TemporalStateTest, ALateCaptureTwiceInAFrameInvalidatesOnce) {
	tr.frameCount = 500;
	R_TemporalPresentation_BeginFrame(640, 480, false);
	// The cursor points one past the newest sample. Adding the table size before the modulo keeps
	// the index in range when the cursor has just wrapped to 0, where the newest sample is the
	// last entry.
	ASSERT_TRUE(rg_temporalScaleHistory[(rg_temporalScaleHistoryCursor + TEMPORAL_SCALE_HISTORY - 1) %
	                                    TEMPORAL_SCALE_HISTORY]
	                .feedbackEligible);
	// Read after BeginFrame, so that the difference checked below comes from the marks alone.
	const uint32_t generation = R_TemporalPresentation_HistoryGeneration();
	R_TemporalPresentation_MarkCurrentFrameCapture("synchronous readback");
	R_TemporalPresentation_MarkCurrentFrameCapture("synchronous readback");
	EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), generation + 1);
	EXPECT_STREQ(R_TemporalPresentation_LastHistoryResetReason(), "synchronous readback");
	EXPECT_TRUE(R_TemporalPresentation_GetFrameState().captureFrozen);
	// The ring can still hold samples of other frames, so only those of frame 500 are checked. The
	// late mark has to withdraw the eligibility that BeginFrame had already granted.
	for (const temporalScaleSample_s &entry : rg_temporalScaleHistory) {
		if (entry.inUse && entry.frame == 500) {
			EXPECT_FALSE(entry.feedbackEligible);
		}
	}
	// The next frame is marked again, with the default scope.
	tr.frameCount = 501;
	R_TemporalPresentation_BeginFrame(640, 480, false);
	R_TemporalPresentation_MarkCurrentFrameCapture(nullptr);
	// One step from the pair of marks in frame 500 and one from this mark, so beginning frame 501
	// added none.
	EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), generation + 2);
	EXPECT_STREQ(R_TemporalPresentation_LastHistoryResetReason(), "late capture");
}

TEST_F(TemporalStateTest, ResetClearsTheResolveStatisticsButNotTheControllersCounters) {
	// Two outcomes are recorded first, so that the reset has something to clear.
	R_TemporalPresentation_RecordResolve(TRO_HISTORY, nullptr, 3);
	R_TemporalPresentation_RecordResolve(TRO_FALLBACK, "no history target", 1);
	rg_temporalResolutionState.resets = 5;
	rg_temporalResolutionState.processed = 9;
	Run(R_TemporalPresentation_PrintStatus_f, "rendererTemporalPresentationStatus RESET");
	EXPECT_NE(Common().Output().find("Temporal presentation: cumulative statistics reset\n"), std::string::npos);
	const temporalResolveStats_s zero = {};
	EXPECT_EQ(std::memcmp(&zero, &rg_temporalResolveStats, sizeof(zero)), 0);
	EXPECT_EQ(rg_temporalResolutionState.resets, 5u);
	Run(R_TemporalPresentation_PrintStatus_f, "rendererTemporalPresentationStatus");
	const std::string out = Common().Output();
	EXPECT_NE(out.find("processed=9 rejected=0 drops=0 raises=0 resets=5\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Temporal resolve: history=0 seeded=0 capture=0 spatial=0 fallback=0 "), std::string::npos);
	EXPECT_NE(out.find("Temporal resolve fallbacks: none\n"), std::string::npos);
}

TEST_F(TemporalStateTest, ThirteenFallbackReasonsOverflowTheTable) {
	// Thirteen different names fill the twelve rows, reason 0 to reason 11, and the last one,
	// reason 12, is only counted in beyondTable.
	for (int i = 0; i < 13; i++) {
		R_TemporalPresentation_RecordResolve(TRO_FALLBACK, va("reason %d", i), 0);
	}
	R_TemporalPresentation_RecordResolve(TRO_FALLBACK, "reason 3", 0); // a known name still counts in its row
	EXPECT_EQ(rg_temporalResolveStats.beyondTable, 1);
	EXPECT_EQ(rg_temporalResolveStats.fallbackReasons[3].count, 2);
	Run(R_TemporalPresentation_PrintStatus_f, "rendererTemporalPresentationStatus");
	const std::string out = Common().Output();
	EXPECT_NE(out.find("Temporal resolve fallbacks: \"reason 0\"=1 \"reason 1\"=1 \"reason 2\"=1 \"reason 3\"=2 "),
	          std::string::npos)
	    << out;
	EXPECT_EQ(out.find("reason 12"), std::string::npos);
	const std::string last = "Temporal reasons beyond the table: 1\n";
	// The sizes are unsigned, so a report shorter than the expected line would make the
	// subtraction below wrap round.
	ASSERT_GE(out.size(), last.size());
	EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

// The capture's own paths on a hand-made surface: the count change and a failed allocation.
TEST_F(TemporalStateTest, CapturedPositionsFollowTheVertexCountAndSurviveAFailedAllocation) {
	r_temporalAA.SetInteger(1);
	srfTriangles_s tri;
	std::memset(static_cast<void *>(&tri), 0, sizeof(tri));
	// Five vertices exist from the start but only three are announced at first, so the count can
	// grow later without moving the array.
	std::vector<kaDrawVert> verts(5);
	for (int i = 0; i < 5; i++) {
		verts[i].xyz = kaVec3(float(i), 10.0f + i, 20.0f + i);
	}
	tri.verts = verts.data();
	tri.numVerts = 3;
	tr.frameCount = 10;
	// A capture needs the surface to have been drawn in the frame just before it, so frame 10 is
	// marked to make the capture in frame 11 count.
	R_TemporalPresentation_MarkPositionsDrawn(&tri);
	tr.frameCount = 11;
	R_TemporalPresentation_CapturePreviousPositions(&tri);
	ASSERT_EQ(tri.previousPositionCount, 3);
	const float *first = tri.previousPositions;
	EXPECT_EQ(tri.previousCapturedFrame, 11);
	// Positions are packed as three floats per vertex, so index 7 is 2 * 3 + 1, and vertex 2 has y
	// = 10 + 2.
	EXPECT_EQ(first[7], 12.0f); // vertex 2's y
	R_TemporalPresentation_MarkPositionsDrawn(&tri);
	R_TemporalPresentation_CapturePreviousPositions(&tri); // drawn this frame already: kept
	EXPECT_EQ(tri.previousCapturedFrame, 11);

	tri.numVerts = 5;
	tr.frameCount = 12;
	R_TemporalPresentation_CapturePreviousPositions(&tri);
	ASSERT_EQ(tri.previousPositionCount, 5);
	// Index 14 is 4 * 3 + 2, the z of vertex 4, which is 20 + 4. It lies beyond the nine floats of
	// the earlier three-vertex capture.
	EXPECT_EQ(tri.previousPositions[14], 24.0f);
	R_TemporalPresentation_MarkPositionsDrawn(&tri);

	// A gap of a frame captures nothing.
	tr.frameCount = 14;
	R_TemporalPresentation_CapturePreviousPositions(&tri);
	// The last draw was in frame 12 and frame 13 was missed, so the stored positions are not from
	// the previous frame; -1 marks them as unusable.
	EXPECT_EQ(tri.previousCapturedFrame, -1);
	// Drawn in frame 14, so that the capture in frame 15 passes the gap check and gets as far as
	// the allocation.
	R_TemporalPresentation_MarkPositionsDrawn(&tri);

	// A count whose block passes the heap's limit: the block cannot be had, and nothing is copied.
	tri.numVerts = 200000000;
	tr.frameCount = 15;
	R_TemporalPresentation_CapturePreviousPositions(&tri);
	EXPECT_EQ(tri.previousPositions, nullptr);
	EXPECT_EQ(tri.previousPositionCount, 0);
	EXPECT_EQ(tri.previousCapturedFrame, -1);
	R_TemporalPresentation_CapturePreviousPositions(nullptr);
	R_TemporalPresentation_MarkPositionsDrawn(nullptr);
	r_temporalAA.SetInteger(0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
