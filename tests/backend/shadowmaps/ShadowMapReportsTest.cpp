// The shadow-map reports, timed phases and overlay over the recording GL layer (which never makes a
// query result available): the report edge cases as one table, every printed line parsed by the
// report oracle, the ring running out of slots, the synchronised timings and the paused metrics
// timer, and the overlay's quads and text against the layout oracle.

#include "backend/BackEndFixture.h"

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"
#include "renderer/shadows/reports/ShadowMapReports.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Ends in a slash, so the oracle scripts' file names are appended to it directly.
const std::string fixtures = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/shadows/";

// The empty braces value-initialise the surface. The tests then set nothing on it but nextInChain.
struct reportSurface_t {
	drawSurf_s surf{};
};

// Fixture for the reports and the timed phases, and the base of the overlay fixture below. The
// shadow-map code keeps its state in globals that outlive a test, so SetUp puts them in a known
// state and TearDown clears them again for whichever test runs next.
class ShadowMapReportsTest : public BackEndTest {
public:
	void SetUp() override {
		BackEndTest::SetUp();
		for (const char *name : {"r_shadowMapReport", "r_shadowMapDebugMode", "r_shadowMapGpuTimerQueries",
		                         "r_shadowMapGpuSyncTimings", "r_shadowMapDebugOverlay", "r_singleLight",
		                         "r_rendererMetrics", "r_rendererGpuTimers"}) {
			// Kept as strings, whatever the variable's type, so TearDown can write every one back
			// the same way.
			saved[name] = cvarSystem->GetCVarString(name);
		}
		g_shadowMapStats = {};
		// The reports print only on a frame marked as reporting, so most tests need this on. Those
		// that check the silence turn it off themselves.
		g_shadowMapReportThisFrame = true;
		g_shadowMapGlobalPassMapped = 0;
		// No target of an earlier test's: the overlay reads the atlas's size from it.
		g_shadowMapRenderTexture = nullptr;
		g_pointShadowMapRenderTexture = nullptr;
		// Emptied slots keep the counts of generated query names independent of earlier tests. The
		// ring test expects 64 names for 64 phases.
		for (shadowMapGpuTimerQuerySlot_s &slot : g_shadowMapGpuTimerQuerySlots) {
			slot = {};
		}
		// With the cursor at 0 the first timed phase of a test lands in slot 0, which the ring
		// test then inspects.
		g_shadowMapGpuTimerQueryCursor = 0;
		RB_ShadowMapResetDebugOverlay();
		// This index is what comes back as "light[4]", "light=4" and lightIndex 4 in the
		// expectations.
		def.index = 4;
		light.def = &def;
		// 3.3 is enough for the timer queries. The ring test shows that 3.2 makes them
		// unavailable.
		glConfig.glVersion = 3.3f;
		// Last, so that nothing printed while setting up is taken for output of the test.
		Common().Clear();
	}
	void TearDown() override {
		for (const auto &[name, value] : saved) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		g_shadowMapStats = {};
		g_shadowMapReportThisFrame = false;
		for (shadowMapGpuTimerQuerySlot_s &slot : g_shadowMapGpuTimerQuerySlots) {
			slot = {};
		}
		// The derived fixture and its rows change these two. They are reset here so that both
		// fixtures share one clean-up.
		g_shadowDebugOverlayProgram = RB_EmptyGLSLProgramRecord();
		g_projectedShadowMapState = {};
		// Takes out the hook the metrics test installs. Its functions write through metricsCalls,
		// which that test sets back to null.
		R_RendererMetrics_SetGpuQueryInterface(nullptr);
		BackEndTest::TearDown();
	}

	// The oracle's verdict on every "SM" line printed so far.
	std::string Parsed() {
		// The log goes to the script through a file and standard input, so its quotes and newlines
		// need no shell escaping. The directory object lives until the return, so the file is
		// still there while the command runs.
		ScopedTempDir dir("sm-report");
		const std::string path = dir.Write("out.txt", Common().Output());
		return RunCommand("/usr/bin/python3 " + ShellQuote(fixtures + "sm_report.py") + " < " + ShellQuote(path)).out;
	}
	// A plain substring search over the whole log. That is why many expected texts carry a leading
	// blank or a closing newline: they pin down where a field starts or a line ends.
	bool Printed(const std::string &text) { return Common().Output().find(text) != std::string::npos; }

	std::map<std::string, std::string> saved;
	kaRenderLightLocal def;
	viewLight_s light;
	// Two surfaces, so that a linked chain counts 2 and a chain starting at the second one counts
	// 1.
	reportSurface_t receivers[2];
};

// Each row sets up one situation, makes the report calls and names texts that must and must not
// appear. The oracle's tally at the end covers the rest of the output.
TEST_F(ShadowMapReportsTest, TheReportEdgeCases) {
	struct row_t {
		const char *name;
		// Takes the fixture as a parameter, so the rows' lambdas need no capture to reach the
		// light and the receivers.
		std::function<void(ShadowMapReportsTest &)> run;
		std::vector<std::string> present;
		std::vector<std::string> absent;
		const char *kinds; // the oracle's count of the lines by kind
	};
	// Returns the function to run later. The level is captured by value because this call has long
	// returned when the row runs.
	const auto summary = [](int report) {
		return [report](ShadowMapReportsTest &) {
			cvarSystem->SetCVarInteger("r_shadowMapReport", report);
			g_shadowMapStats.lights = 3;
			// Reason 4 is the one printed as noShadows-flag. Three lights counted there give
			// "unsupported[noShadows-flag=3]".
			g_shadowMapStats.stencilReasons[4] = 3;
			RB_ShadowMapStatsReport();
		};
	};
	const std::vector<row_t> rows = {
	    {"three lights unsupported for the no-shadows flag", summary(1),
	     {" debug=off unsupported[noShadows-flag=3]\n"}, {"SM caster-reject", "SM modern", "SM light"},
	     "ok cache=1 casters=1 detail=1 metrics=1 summary=1 timings=1\n"},
	    {"rejected casters by reason",
	     [](ShadowMapReportsTest &) {
		     cvarSystem->SetCVarInteger("r_shadowMapReport", 1);
		     g_shadowMapStats.lights = 1;
		     // The total matches the two reasons set below: 2 at index 3, printed as depthHack,
		     // and 3 at index 14, printed as shadowLOD, make 5.
		     g_shadowMapStats.rejectedCasters = 5;
		     g_shadowMapStats.casterRejectReasons[3] = 2;
		     g_shadowMapStats.casterRejectReasons[14] = 3;
		     RB_ShadowMapStatsReport();
	     },
	     {"SM caster-reject: depthHack=2, shadowLOD=3\n", "rejected=5 lod("}, {" unsupported["},
	     "ok cache=1 caster-reject=1 casters=1 detail=1 metrics=1 summary=1 timings=1\n"},
	    {"a view without lights reports nothing", [](ShadowMapReportsTest &) {
		     // The highest level these tests use, with the light count left at 0: the silence
		     // comes from the missing lights and not from the level.
		     cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
		     RB_ShadowMapStatsReport();
	     },
	     {}, {"SM "}, "ok \n"},
	    {"a frame that does not report prints nothing", [](ShadowMapReportsTest &t) {
		     cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
		     // Level and light count would both allow a report here, so this flag alone has to
		     // silence the summary and the light line.
		     g_shadowMapReportThisFrame = false;
		     g_shadowMapStats.lights = 2;
		     RB_ShadowMapStatsReport();
		     RB_ShadowMapLightReport(&t.light, 0);
	     },
	     {}, {"SM "}, "ok \n"},
	    {"the debug mode's names in the light line", [](ShadowMapReportsTest &t) {
		     cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
		     // Mode 14 is the highest one with a name. It must come out as
		     // "receiver-fallback-reason" in the debug field.
		     cvarSystem->SetCVarInteger("r_shadowMapDebugMode", 14);
		     // The second argument is the support reason, numbered like stencilReasons: 4 prints
		     // as noShadows-flag again.
		     RB_ShadowMapLightReport(&t.light, 4);
	     },
	     {"SM light[4] '<null>' ", " debug=receiver-fallback-reason support=noShadows-flag\n",
	      "SM join phase=light light=4 '<null>' ", " planner(desc=-1 map=none policy=none fallback=none ",
	      " arb2(pass=none type=projected result=none ", " modernPacked(count=0 lightDesc=-1 name='<none>' type=special "
	      "shadowDesc=-1 policy=none fallback=none flags=0x0 shadowMap=none "},
	     {}, "ok join=1 light=1\n"},
	    {"a stencil-only pass counts no receiver fallback", [](ShadowMapReportsTest &t) {
		     cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
		     // The caster chains are null and only the receiver chain is given. It holds two
		     // surfaces, yet receiverFallback must stay 0, because a stencil-only pass has no
		     // mapped receivers that could fall back.
		     RB_ShadowMapPassReport(&t.light, SHADOW_MAP_PASS_LOCAL, false, SHADOW_MAP_PASS_STENCIL_ONLY, nullptr,
		                            nullptr, nullptr, nullptr, nullptr, nullptr, &t.receivers[0].surf);
		     // The same chain through a failed global point pass. Two calls in one row give the
		     // tally of two pass lines and two join lines.
		     RB_ShadowMapPassReport(&t.light, SHADOW_MAP_PASS_GLOBAL, true, SHADOW_MAP_PASS_RENDER_FAIL, nullptr,
		                            nullptr, nullptr, nullptr, nullptr, nullptr, &t.receivers[0].surf);
	     },
	     {"SM pass local[4] '<null>' class=projected type=projected ", "result=stencil-only ",
	      "SM pass global[4] '<null>' class=projected type=point ", "result=render-fail ",
	      " receivers=2 receiverFallback=0 wrappedCustomGLSL=0 invalid=0 customGLSL=0 generatedSkinned=0\n",
	      "SM join phase=pass light=4 ", " arb2(pass=global type=point result=render-fail "},
	     {}, "ok join=2 pass=2\n"},
	    {"the mapped pass counts the receivers that fall back", [](ShadowMapReportsTest &t) {
		     cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
		     // The same two bare surfaces as in the row above, but in a mapped pass: now both
		     // count as invalid and as fallback, so receiverFallback goes from 0 to 2.
		     RB_ShadowMapPassReport(&t.light, SHADOW_MAP_PASS_LOCAL, false, SHADOW_MAP_PASS_MAPPED, nullptr, nullptr,
		                            nullptr, nullptr, nullptr, nullptr, &t.receivers[0].surf);
	     },
	     {" result=mapped ", " receivers=2 receiverFallback=2 wrappedCustomGLSL=0 invalid=2 "}, {}, "ok join=1 pass=1\n"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		// The rows share the globals, so each starts from empty counters. Otherwise the lights of
		// an earlier row would make the row without lights print.
		g_shadowMapStats = {};
		// One row switches this off, and the rows after it need it on again.
		g_shadowMapReportThisFrame = true;
		// The debug-name row leaves mode 14 behind, while the first row expects "debug=off".
		cvarSystem->SetCVarInteger("r_shadowMapDebugMode", 0);
		// Links the chain that the pass rows count as two receivers.
		receivers[0].surf.nextInChain = &receivers[1].surf;
		// Without this the absent texts would be found in the output of earlier rows.
		Common().Clear();
		row.run(*this);
		for (const std::string &text : row.present) {
			EXPECT_TRUE(Printed(text)) << text << "\n" << Common().Output();
		}
		for (const std::string &text : row.absent) {
			EXPECT_FALSE(Printed(text)) << text << "\n" << Common().Output();
		}
		// Comparing the whole tally also catches an extra line, or a line the oracle can't parse,
		// which the substring checks would let through.
		EXPECT_EQ(Parsed(), row.kinds) << Common().Output();
	}
	// One below and one above the named modes both fall back to "off", and 14 is the last one with
	// its own name.
	EXPECT_STREQ(RB_ShadowMapDebugModeName(-1), "off");
	EXPECT_STREQ(RB_ShadowMapDebugModeName(15), "off");
	EXPECT_STREQ(RB_ShadowMapDebugModeName(14), "receiver-fallback-reason");
	// The phases run from 0 to 4, so 5 is the first number without a name.
	EXPECT_STREQ(RB_ShadowMapTimingPhaseName(5), "unknown");
}

// The volumetric beams read how the global pass was mapped, reporting or not.
TEST_F(ShadowMapReportsTest, TheGlobalPassRecordsHowItWasMappedOnEveryCall) {
	// Both report switches are off, which shows that the flag is kept outside the reporting path.
	cvarSystem->SetCVarInteger("r_shadowMapReport", 0);
	g_shadowMapReportThisFrame = false;
	struct row_t {
		int kind;
		bool point;
		int result;
		int before;
		int after;
	};
	// The flag reads 0 for not mapped, 1 for a projected map and 2 for a point map. Reusing a
	// cached map counts as mapped. A global pass with another result clears the flag, and a local
	// pass leaves it as it was, so the last two rows expect their starting value back.
	const row_t rows[] = {
	    {SHADOW_MAP_PASS_GLOBAL, false, SHADOW_MAP_PASS_MAPPED, 0, 1},
	    {SHADOW_MAP_PASS_GLOBAL, true, SHADOW_MAP_PASS_CACHE_REUSE, 0, 2},
	    {SHADOW_MAP_PASS_GLOBAL, true, SHADOW_MAP_PASS_STENCIL_ONLY, 2, 0},
	    {SHADOW_MAP_PASS_GLOBAL, false, SHADOW_MAP_PASS_RECEIVER_FALLBACK, 1, 0},
	    {SHADOW_MAP_PASS_GLOBAL, false, SHADOW_MAP_PASS_MASK_FAIL, 1, 0},
	    {SHADOW_MAP_PASS_LOCAL, true, SHADOW_MAP_PASS_MAPPED, 1, 1},
	    {SHADOW_MAP_PASS_LOCAL, false, SHADOW_MAP_PASS_RENDER_FAIL, 2, 2},
	};
	for (const row_t &row : rows) {
		// Seeded per row. Where the flag has to change, the start differs from the expected end,
		// so a call that did nothing would fail.
		g_shadowMapGlobalPassMapped = row.before;
		RB_ShadowMapPassReport(&light, row.kind, row.point, row.result, nullptr, nullptr, nullptr, nullptr, nullptr,
		                       nullptr, nullptr);
		EXPECT_EQ(g_shadowMapGlobalPassMapped, row.after) << row.kind << " " << row.result;
	}
	// Seven reported passes and an empty log: the flag is recorded without a line being printed.
	EXPECT_EQ(Common().Output(), "");
}

// The recorder never makes a result available: 64 phases fill the ring, the 65th runs untimed.
TEST_F(ShadowMapReportsTest, TheSixtyFifthPhaseOfAFrameRunsUntimedAndCountsOnePending) {
	cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
	cvarSystem->SetCVarInteger("r_shadowMapGpuTimerQueries", 1);
	// An assertion, because with queries unavailable the loop below would exercise nothing.
	ASSERT_TRUE(RB_ShadowMapGpuTimerQueriesAvailable());
	// One more than the 64 slots of the ring.
	for (int i = 0; i < 65; i++) {
		shadowMapTimedPhase_s t;
		// The phase cycles through 0 to 4, so the 64 timed calls split into 13 each for phases 0
		// to 3 and 12 for phase 4.
		RB_ShadowMapBeginTimedPhase(t, &light, SHADOW_MAP_PASS_GLOBAL, i % 5);
		// Calls 0 to 63 get a slot. Call 64 finds every slot still waiting for its result and gets
		// a null query.
		EXPECT_EQ(t.query != nullptr, i < 64) << i;
		// Ending is required for the untimed phase too, and must then issue no glEndQuery: the
		// count below stays at 64.
		RB_ShadowMapEndTimedPhase(t);
	}
	EXPECT_EQ(recGL::Count("glBeginQuery"), 64);
	EXPECT_EQ(recGL::Count("glEndQuery"), 64);
	EXPECT_EQ(recGL::Count("glGenQueries"), 64);
	// This one is the untimed phase. It goes into the total alone, so the pending counters by
	// phase are still 0 here.
	EXPECT_EQ(g_shadowMapStats.gpuPendingTotal, 1);
	for (int phase = 0; phase < SHADOW_MAP_TIMER_PHASES; phase++) {
		EXPECT_EQ(g_shadowMapStats.gpuPending[phase], 0);
	}
	EXPECT_EQ(g_shadowMapStats.gpuQueryCount, 0);
	// Slot 0 holds the first call, with the light's index and the pass kind copied from the
	// arguments.
	EXPECT_EQ(g_shadowMapGpuTimerQuerySlots[0].lightIndex, 4);
	EXPECT_EQ(g_shadowMapGpuTimerQuerySlots[0].passKind, SHADOW_MAP_PASS_GLOBAL);
	// The reporting frame's sweep counts all 64 as pending, by phase, and prints nothing.
	Common().Clear();
	RB_ShadowMapPollGpuTimerQueries();
	// The 64 waiting slots are added to the 1 already counted.
	EXPECT_EQ(g_shadowMapStats.gpuPendingTotal, 65);
	// Phase 0 was timed at i = 0, 5, ... 60, which makes 13.
	EXPECT_EQ(g_shadowMapStats.gpuPending[0], 13);
	// The value of an unavailable result must not be asked for, since GL would make the caller
	// wait until the GPU had finished.
	EXPECT_EQ(recGL::Count("glGetQueryObjectui64v"), 0);
	EXPECT_FALSE(Printed("SM gpu-time"));

	// Queries off, or nothing reporting and no overlay: no query at all.
	for (const auto &[queries, report, overlay] : {std::tuple{0, 2, 0}, std::tuple{1, 0, 0}}) {
		// The first triple turns the queries off while reporting is on. The second turns them on
		// with neither a report nor the overlay to use them.
		cvarSystem->SetCVarInteger("r_shadowMapGpuTimerQueries", queries);
		cvarSystem->SetCVarInteger("r_shadowMapReport", report);
		cvarSystem->SetCVarInteger("r_shadowMapDebugOverlay", overlay);
		EXPECT_FALSE(RB_ShadowMapGpuTimerQueriesAvailable());
	}
	cvarSystem->SetCVarInteger("r_shadowMapGpuTimerQueries", 1);
	// r_shadowMapReport is still 0 from the second triple, so the overlay alone is what makes the
	// queries available again.
	cvarSystem->SetCVarInteger("r_shadowMapDebugOverlay", 1);
	EXPECT_TRUE(RB_ShadowMapGpuTimerQueriesAvailable());
	glConfig.glVersion = 3.2f;
	EXPECT_FALSE(RB_ShadowMapGpuTimerQueriesAvailable());
}

// A result accounted by hand prints only when asked, on a reporting frame at level 2.
TEST_F(ShadowMapReportsTest, AResultIsCountedAlwaysAndPrintedOnlyFromTheSweep) {
	cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
	// Filled by position. The 3, the 2, the 77 and the closing 1 reappear in the line below as
	// light=3, phase=mask-pass, frame=77 and class=point.
	shadowMapGpuTimerQuerySlot_s slot = {true, 9, 3, SHADOW_MAP_PASS_GLOBAL, 2, 77, 1};
	// The last argument asks for the line. Without it the result is counted silently.
	RB_ShadowMapRecordGpuTimerResult(slot, 1.5f, false);
	EXPECT_FALSE(Printed("SM gpu-time"));
	RB_ShadowMapRecordGpuTimerResult(slot, 0.25f, true);
	// The whole log is compared, which also shows that the first call left nothing in it.
	EXPECT_EQ(Common().Output(), "SM gpu-time light=3 pass=global class=point phase=mask-pass frame=77 elapsed=0.250ms\n");
	EXPECT_EQ(g_shadowMapStats.gpuQueryCount, 2);
	EXPECT_EQ(g_shadowMapStats.gpuQueryPhaseCount[2], 2);
	// 1.5 + 0.25 = 1.75: the silent result is in the sum as well.
	EXPECT_FLOAT_EQ(g_shadowMapStats.gpuQueryMsec, 1.75f);
	EXPECT_FLOAT_EQ(g_shadowMapStats.gpuMsec[2], 1.75f);
	// An unknown phase adds to the totals only.
	slot.phase = 9;
	// Phase 9 has no entry in the arrays kept by phase and must not index them. The count rises to
	// 3 while phase 2 keeps its 1.75.
	RB_ShadowMapRecordGpuTimerResult(slot, 1.0f, false);
	EXPECT_EQ(g_shadowMapStats.gpuQueryCount, 3);
	EXPECT_FLOAT_EQ(g_shadowMapStats.gpuMsec[2], 1.75f);
}

// The hook's lambdas capture nothing, so they reach the test's local log through this pointer. It
// is set for one test and goes back to null at its end.
std::vector<std::string> *metricsCalls = nullptr;

TEST_F(ShadowMapReportsTest, SynchronisedTimingsFinishAroundThePhaseAndARunningMetricsTimerStepsAside) {
	std::vector<std::string> calls;
	metricsCalls = &calls;
	rendererGpuQueryInterface_s hook = {};
	// Hands out distinct names that are not 0, because 0 is no query object in GL.
	hook.genQueries = [](int n, uint32_t *ids) {
		for (int i = 0; i < n; i++) {
			ids[i] = 900 + uint32_t(i);
		}
	};
	hook.deleteQueries = [](int, const uint32_t *) {};
	// Beginning and ending are the two calls whose order is under test. The remaining entries of
	// the hook do nothing.
	hook.beginQuery = [](uint32_t, uint32_t) { metricsCalls->push_back("metrics begin"); };
	hook.endQuery = [](uint32_t) { metricsCalls->push_back("metrics end"); };
	hook.queryCounter = [](uint32_t, uint32_t) {};
	hook.getQueryObjectiv = [](uint32_t, uint32_t, int32_t *) {};
	hook.getQueryObjectuiv = [](uint32_t, uint32_t, uint32_t *) {};
	hook.getQueryObjectui64v = [](uint32_t, uint32_t, uint64_t *) {};
	// The hook, the two variables and the capability all have to be in place before the metrics
	// frame begins and its timer starts.
	R_RendererMetrics_SetGpuQueryInterface(&hook);
	cvarSystem->SetCVarInteger("r_rendererMetrics", 1);
	cvarSystem->SetCVarInteger("r_rendererGpuTimers", 1);
	glConfig.backendCaps.timerQuery = true;
	R_RendererMetrics_BeginGpuBackendFrame();
	R_RendererMetrics_BeginGpuTimer(RENDERER_GPU_TIMER_3D);
	// Makes sure that a metrics timer is really running. Otherwise there would be nothing to step
	// aside and the rest would prove little.
	ASSERT_EQ(calls, (std::vector<std::string>{"metrics begin"}));

	cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
	cvarSystem->SetCVarInteger("r_shadowMapGpuSyncTimings", 1);
	shadowMapTimedPhase_s t;
	// GL allows one active elapsed-time query at a time, so the metrics timer has to end before
	// the phase begins its own query.
	RB_ShadowMapBeginTimedPhase(t, &light, SHADOW_MAP_PASS_LOCAL, 3);
	EXPECT_EQ(calls, (std::vector<std::string>{"metrics begin", "metrics end"}));
	EXPECT_TRUE(t.metricsPaused);
	// The interrupted slot is remembered so that the end of the phase can start the same timer
	// again.
	EXPECT_EQ(t.pausedMetricsSlot, RENDERER_GPU_TIMER_3D);
	// Ends the phase's query first and then resumes the metrics timer, which adds the second
	// "metrics begin".
	const float cpu = RB_ShadowMapEndTimedPhase(t);
	EXPECT_EQ(calls, (std::vector<std::string>{"metrics begin", "metrics end", "metrics begin"}));
	EXPECT_FALSE(t.metricsPaused);
	// glFinish before the query begins and after it ends.
	EXPECT_EQ(recGL::Names(),
	          (std::vector<std::string>{"glFinish", "glGenQueries", "glBeginQuery", "glEndQuery", "glFinish"}));
	// Real clock time, so no exact value can be expected, just one that is not negative.
	EXPECT_GE(cpu, 0.0f);
	// The returned time is the one added to phase 3, the only phase run since the statistics were
	// cleared.
	EXPECT_FLOAT_EQ(g_shadowMapStats.cpuPhaseMsec[3], cpu);
	EXPECT_GE(g_shadowMapStats.gpuSyncMsec, 0.0f);
	EXPECT_FLOAT_EQ(g_shadowMapStats.gpuSyncPhaseMsec[3], g_shadowMapStats.gpuSyncMsec);
	// Ends the resumed timer while the log still exists. This writes one more entry through
	// metricsCalls, so the pointer is cleared after it.
	R_RendererMetrics_EndGpuTimer();
	metricsCalls = nullptr;
}

// The overlay's quads as the recorder saw them, one line each in the layout oracle's form.
std::vector<std::string> RecordedQuads() {
	std::vector<std::string> out;
	// Uniforms keep their value from quad to quad in GL, so these live outside the loop and each
	// quad is written with whatever was set last.
	double mode = 0, glyph = 0, colour[4] = {0, 0, 0, 0};
	std::vector<double> xy, st;
	for (const recGLCall_t &call : recGL::Calls()) {
		const std::string name = call.name;
		// Comparing the location with the enum value works because the overlay fixture gives
		// uniform i the location i.
		if (name == "glUniform1fARB" && call.Int(0) == SDO_MODE) {
			mode = call.Number(1);
		} else if (name == "glUniform1fARB" && call.Int(0) == SDO_GLYPH_CODE) {
			glyph = call.Number(1);
		} else if (name == "glUniform4fARB" && call.Int(0) == SDO_COLOR) {
			for (int i = 0; i < 4; i++) {
				colour[i] = call.Number(1 + i);
			}
		} else if (name == "glBegin") {
			// Starts a new quad. Coordinates left from an earlier primitive would spoil the count
			// of eight numbers checked at glEnd.
			xy.clear();
			st.clear();
		} else if (name == "glTexCoord2f") {
			st.push_back(call.Number(0));
			st.push_back(call.Number(1));
		} else if (name == "glVertex2f") {
			xy.push_back(call.Number(0));
			xy.push_back(call.Number(1));
		} else if (name == "glEnd" && xy.size() == 8 && st.size() == 8) {
			char line[256];
			// Numbers 0 and 1 are the first corner, 4 and 5 the third one, opposite to it. Corners
			// (10,20) and (110,50) are written as position 10.00 20.00 and size 100.00 30.00. The
			// glyph code is written as 0 unless the mode is above 1.5, because otherwise it is
			// left over from earlier text.
			snprintf(line, sizeof(line), "%d %.2f %.2f %.2f %.2f %.3f %.3f %.3f %.3f %.4f %.4f %.4f %.4f %d",
			         int(mode), xy[0], xy[1], xy[4] - xy[0], xy[5] - xy[1], st[0], st[1], st[4], st[5], colour[0],
			         colour[1], colour[2], colour[3], mode > 1.5 ? int(glyph) : 0);
			out.push_back(line);
		}
	}
	return out;
}

// Adds a ready overlay program to the report fixture, so the overlay can draw without loading its
// sources. The loading tests throw that program away first.
class ShadowMapOverlayTest : public ShadowMapReportsTest {
public:
	void SetUp() override {
		ShadowMapReportsTest::SetUp();
		g_shadowDebugOverlayProgram = RB_EmptyGLSLProgramRecord();
		// Any name other than 0 will do: the drawing goes to the recorder, which runs no shader.
		g_shadowDebugOverlayProgram.program = 77;
		g_shadowDebugOverlayProgram.loaded = true;
		// No depth map bound: the overlay binds the null image, whatever an earlier test drew.
		g_shadowMapDepthImage = nullptr;
		for (int i = 0; i < SDO_UNIFORMS; i++) {
			// Location i for uniform i lets RecordedQuads tell the uniforms apart by their enum
			// values.
			g_shadowDebugOverlayProgram.uniforms[i] = i;
		}
		glConfig.hasGlsl = true;
		cvarSystem->SetCVarInteger("r_shadowMapDebugOverlay", 1);
		// With -1 no single light is selected, so captures of every light are accepted.
		cvarSystem->SetCVarInteger("r_singleLight", -1);
	}
	// The oracle's quads for the state in its JSON form.
	static std::vector<std::string> OracleQuads(const std::string &state) {
		// The JSON is quoted as one shell argument. Error output is joined to the normal output,
		// so a failing script shows its message as the first differing quad.
		const CommandResult r = RunCommand("/usr/bin/python3 " + ShellQuote(fixtures + "overlay_layout.py") +
		                                   " --quads " + ShellQuote(state) + " 2>&1");
		std::vector<std::string> lines;
		std::istringstream in(r.out);
		for (std::string line; std::getline(in, line);) {
			lines.push_back(line);
		}
		return lines;
	}
	void Capture(const viewLight_s *l, bool point, bool mapped) {
		// The first chain stands for the casters, the one starting at receivers[1] for the shadow
		// surfaces and the last for the receivers. With the two surfaces linked that gives 2, 1
		// and 2, as the oracle states below expect.
		RB_ShadowMapDebugOverlayCapture(l, SHADOW_MAP_PASS_GLOBAL, point, mapped, &receivers[0].surf, nullptr, nullptr,
		                                nullptr, &receivers[1].surf, nullptr, &receivers[0].surf);
	}
};

TEST_F(ShadowMapOverlayTest, CaptureKeepsTheFirstMappedPassAndTakesALaterMappedOne) {
	kaRenderLightLocal otherDef;
	otherDef.index = 6;
	viewLight_s other;
	other.def = &otherDef;
	// One surface per chain is enough here, since this test checks which light is kept and not the
	// counts.
	receivers[0].surf.nextInChain = nullptr;
	Capture(&light, true, true);
	// Unmapped, so it must not replace the mapped pass of light 4.
	Capture(&other, false, false);
	EXPECT_EQ(g_shadowMapDebugOverlayState.lightIndex, 4);
	EXPECT_TRUE(g_shadowMapDebugOverlayState.pointLight);
	// The same light again, now mapped, does replace it.
	Capture(&other, false, true);
	EXPECT_EQ(g_shadowMapDebugOverlayState.lightIndex, 6);
	// A projected light without cascades counts as a single one.
	EXPECT_EQ(g_shadowMapDebugOverlayState.cascades, 1);
	// Before any mapped pass the latest unmapped one is shown.
	RB_ShadowMapResetDebugOverlay();
	Capture(&light, true, false);
	// With no mapped pass yet the later of two unmapped ones wins, so light 6 replaces light 4.
	Capture(&other, false, false);
	EXPECT_EQ(g_shadowMapDebugOverlayState.lightIndex, 6);
	// r_singleLight takes only its light's passes.
	RB_ShadowMapResetDebugOverlay();
	cvarSystem->SetCVarInteger("r_singleLight", 4);
	// Mapped, which would normally win, but it belongs to light 6 while light 4 is selected: the
	// state stays empty.
	Capture(&other, false, true);
	EXPECT_FALSE(g_shadowMapDebugOverlayState.hasMap);
	Capture(&light, true, false);
	EXPECT_EQ(g_shadowMapDebugOverlayState.lightIndex, 4);
}

// Each row states one situation twice, as globals and captures for the overlay and as JSON for the
// oracle. The two must agree, so a change to one side of a row needs the same change on the other.
TEST_F(ShadowMapOverlayTest, TheQuadsAreTheLayoutOraclesAndTheStateIsRestored) {
	struct row_t {
		const char *name;
		std::function<void(ShadowMapOverlayTest &)> prepare;
		const char *oracleState;
	};
	const std::vector<row_t> rows = {
	    {"a point capture",
	     [](ShadowMapOverlayTest &t) {
		     g_shadowMapStats.lights = 3;
		     g_shadowMapStats.mappedLights = 2;
		     // Index 1 counts the global passes and index 0 the local ones, which is the order of
		     // the "mapped" pair in the JSON.
		     g_shadowMapStats.mappedPasses[1] = 2;
		     t.Capture(&t.light, true, true);
	     },
	     R"({"has_map": 1, "point": 1, "global_pass": 1, "mapped": 1, "light": 4, "tiles": 1, "cascades": 6,
	         "atlas_div": 3, "casters": 2, "shadow_surfs": 1, "receivers": 2, "alpha": 0, "translucent": 0,
	         "rejected": 0, "expanded": 0, "shown": [0, 0, 1, 1],
	         "stats": {"lights": 3, "supported": 2, "mapped": [0, 2], "fallback": [0, 0]}})"},
	    {"four cascades in a grid of two, not mapped",
	     [](ShadowMapOverlayTest &t) {
		     g_projectedShadowMapState.cascadeCount = 4;
		     // Four cascades in a two by two grid: the oracle gets tiles 4 and an atlas divisor of
		     // 2.
		     g_projectedShadowMapState.atlasGrid = 2;
		     g_shadowMapStats.lights = 1;
		     g_shadowMapStats.stencilFallbacks[1] = 1;
		     t.Capture(&t.light, false, false);
	     },
	     R"({"has_map": 1, "point": 0, "global_pass": 1, "mapped": 0, "light": 4, "tiles": 4, "cascades": 4,
	         "atlas_div": 2, "casters": 2, "shadow_surfs": 1, "receivers": 2, "alpha": 0, "translucent": 0,
	         "rejected": 0, "expanded": 0, "shown": [0, 0, 1, 1],
	         "stats": {"lights": 1, "supported": 0, "mapped": [0, 0], "fallback": [0, 1]}})"},
	    {"a light no pass of which was captured",
	     [](ShadowMapOverlayTest &) {
		     // Nothing is captured in this row. The statistics say that a light was mapped, so a
		     // map is still shown, with light -1 and every count of the missing pass at -1.
		     g_shadowMapStats.lights = 2;
		     g_shadowMapStats.mappedLights = 1;
		     g_shadowMapStats.mappedPasses[0] = 1;
	     },
	     R"({"has_map": 1, "point": 0, "global_pass": 0, "mapped": 1, "light": -1, "tiles": 1, "cascades": 1,
	         "atlas_div": 1, "casters": -1, "shadow_surfs": -1, "receivers": -1, "alpha": -1, "translucent": -1,
	         "rejected": -1, "expanded": -1, "shown": [0, 0, 0, 0],
	         "stats": {"lights": 2, "supported": 1, "mapped": [1, 0], "fallback": [0, 0]}})"},
	    {"no supported light",
	     [](ShadowMapOverlayTest &) { g_shadowMapStats.lights = 2; },
	     R"({"has_map": 0, "point": 0, "global_pass": 0, "mapped": 0, "light": -1, "tiles": 0, "cascades": 0,
	         "atlas_div": 0, "casters": 0, "shadow_surfs": 0, "receivers": 0, "alpha": 0, "translucent": 0,
	         "rejected": 0, "expanded": 0, "shown": [0, 0, 0, 0],
	         "stats": {"lights": 2, "supported": 0, "mapped": [0, 0], "fallback": [0, 0]}})"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		g_shadowMapStats = {};
		g_projectedShadowMapState = {};
		RB_ShadowMapResetDebugOverlay();
		receivers[0].surf.nextInChain = &receivers[1].surf;
		// Runs before the recorder is reset, so that what follows holds the calls of the draw
		// alone.
		row.prepare(*this);
		recGL::Reset();
		// Values unlike the overlay's own, so a state that was not put back shows up in the checks
		// below.
		recGL::State().enabled = {GL_DEPTH_TEST, GL_SCISSOR_TEST};
		recGL::State().values[GL_VIEWPORT] = {10, 20, 300, 200};
		recGL::State().values[GL_SCISSOR_BOX] = {1, 2, 3, 4};
		backEnd.faceCulling = CULL_BACK;
		RB_ShadowMapDebugOverlayDraw();
		const std::vector<std::string> got = RecordedQuads(), want = OracleQuads(row.oracleState);
		// Not an assertion: with differing counts the loop still finds the first quad that went
		// wrong.
		EXPECT_EQ(got.size(), want.size());
		for (size_t i = 0; i < got.size() && i < want.size(); i++) {
			if (got[i] != want[i]) {
				ADD_FAILURE() << "quad " << i << ": " << got[i] << "\n  oracle: " << want[i];
				// One missing quad shifts all the later ones, so the first difference is reported
				// and the rest are skipped.
				break;
			}
		}
		// What the overlay changed is put back.
		EXPECT_EQ(recGL::State().enabled, (std::set<uint32_t>{GL_DEPTH_TEST, GL_SCISSOR_TEST}));
		const recGLCalls viewports = recGL::Named("glViewport");
		// Exactly two: one for the whole 640 by 480 window, and the saved one again at the end.
		ASSERT_EQ(viewports.size(), 2u);
		EXPECT_EQ(viewports[0], recGLCall_t("glViewport", {0, 0, 640, 480}));
		EXPECT_EQ(viewports[1], recGLCall_t("glViewport", {10, 20, 300, 200}));
		// Just the last call matters here, however often the scissor box was changed during the
		// draw.
		EXPECT_EQ(recGL::Named("glScissor").back(), recGLCall_t("glScissor", {1, 2, 3, 4}));
		EXPECT_EQ(backEnd.faceCulling, CULL_BACK);
		EXPECT_EQ(backEnd.currentTextureUnit, 0);
		// Program 0 last, so that no GLSL program stays bound for the drawing that follows.
		EXPECT_EQ(recGL::Named("glUseProgramObjectARB").back(), recGLCall_t("glUseProgramObjectARB", {0}));
	}
}

TEST_F(ShadowMapOverlayTest, MissingSourcesWarnOnceAVideoGenerationAndDrawNothing) {
	// Empty, so neither source file can be found.
	FakeFileSystem fs;
	// The global will point at a local object until the last line puts this back. The checks in
	// between are therefore all of the kind that goes on after a failure, since an early return
	// would skip that line.
	kaFileSystem *const savedFileSystem = fileSystem;
	fileSystem = &fs;
	glConfig.hasGlsl = true;
	// Drops the ready program from SetUp, so that the call really tries to load.
	g_shadowDebugOverlayProgram = RB_EmptyGLSLProgramRecord();
	Common().Clear();
	const char warning[] = "Couldn't load shadow debug overlay GLSL sources 'glprogs/shadow_debug_overlay.vs' and "
	                       "'glprogs/shadow_debug_overlay.fs'";
	auto warnings = [&] {
		int n = 0;
		const std::string lines = Common().WarningLines();
		// Counts every occurrence, moving on by one character after each hit.
		for (size_t at = lines.find(warning); at != std::string::npos; at = lines.find(warning, at + 1)) {
			n++;
		}
		return n;
	};
	EXPECT_FALSE(RB_ShadowMapDebugOverlayLoadProgram());
	EXPECT_FALSE(RB_ShadowMapDebugOverlayLoadProgram());
	EXPECT_EQ(warnings(), 1) << Common().WarningLines();
	// A new video generation allows the warning once more, which takes the count from 1 to 2. The
	// counter is put back further down.
	tr.videoRestartCount++;
	EXPECT_FALSE(RB_ShadowMapDebugOverlayLoadProgram());
	EXPECT_EQ(warnings(), 2) << Common().WarningLines();
	tr.videoRestartCount--;
	EXPECT_EQ(g_shadowDebugOverlayProgram.program, 0u);
	fileSystem = savedFileSystem;
}

// A compile that keeps failing the same way is told once; a failure of another stage is told again.
TEST_F(ShadowMapOverlayTest, ACompileFailureIsToldOnceUntilItChanges) {
	FakeFileSystem fs;
	// Both sources exist this time, so loading gets as far as compiling.
	fs.AddFile("glprogs/shadow_debug_overlay.vs", "void main() {}\n");
	fs.AddFile("glprogs/shadow_debug_overlay.fs", "void main() {}\n");
	kaFileSystem *const savedFileSystem = fileSystem;
	fileSystem = &fs;
	g_shadowDebugOverlayProgram = RB_EmptyGLSLProgramRecord();
	Common().Clear();
	// Fixes the shader names in advance, which lets a compile failure be arranged for a shader
	// that does not exist yet.
	recGL::State().nextName = 500;
	// Vertex and fragment shader names go in pairs: 500/501, 502/503, 504/505, 506/507.
	for (const uint32_t fragment : {501u, 503u, 505u}) {
		// The fragment shaders of the first three attempts fail.
		recGL::State().objectParameters[{fragment, GL_OBJECT_COMPILE_STATUS_ARB}] = 0;
	}
	// The vertex shader of the fourth attempt fails, which is a different stage.
	recGL::State().objectParameters[{506u, GL_OBJECT_COMPILE_STATUS_ARB}] = 0;
	auto told = [this](const char *stage) {
		int n = 0;
		const std::string lines = Common().WarningLines();
		for (size_t at = lines.find(stage); at != std::string::npos; at = lines.find(stage, at + 1)) {
			n++;
		}
		return n;
	};
	for (int i = 0; i < 3; i++) {
		// Three failures of the same kind, and one warning for all of them.
		EXPECT_FALSE(RB_ShadowMapDebugOverlayLoadProgram());
	}
	EXPECT_EQ(told("fragment shader compile"), 1) << Common().WarningLines();
	EXPECT_FALSE(RB_ShadowMapDebugOverlayLoadProgram());
	EXPECT_EQ(told("vertex shader compile"), 1) << Common().WarningLines();
	// Every failed attempt deleted both of its shaders.
	EXPECT_EQ(recGL::Count("glDeleteObjectARB"), 8);
	EXPECT_EQ(g_shadowDebugOverlayProgram.program, 0u);
	fileSystem = savedFileSystem;
}

// Needs no fixture: the formatter works on the buffer it is given.
TEST(ShadowMapOverlayLineTest, FormattedLinesTruncateToTheirBuffer) {
	// Room for seven characters and the closing zero: "CAST 12345 SURF" is cut to "CAST 12".
	char line[8];
	RB_ShadowMapDebugOverlayFormatLine(line, sizeof(line), "CAST %d SURF", 12345);
	EXPECT_STREQ(line, "CAST 12");
	// A null format gives an empty line and must not leave the earlier text in the buffer.
	RB_ShadowMapDebugOverlayFormatLine(line, sizeof(line), nullptr);
	EXPECT_STREQ(line, "");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
