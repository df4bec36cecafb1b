// The renderer metrics and GPU timers: frame records, marks, adders and recorders, the GPU frame
// timing record, the query ring over recorded query answers, and the metrics report.

#include <GL/glew.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/metrics/RendererMetricsLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A GPU that answers queries from what the test sets: timestamps read the fake clock at issue,
// elapsed queries take the next duration of a list, and availability is one switch.
struct recordedGpu_s {
	// Names start at 1, since 0 is what a failed generation returns.
	uint32_t nextName = 1;
	bool namesFail = false;
	bool available = true;
	uint64_t clockNs = 1000000;
	uint64_t timestampStep = 0; // added to the clock after each timestamp
	std::vector<uint64_t> elapsedNs; // durations of the pass queries, in issue order
	// Index of the next duration to hand out from elapsedNs; it moves on when a query ends.
	size_t elapsedUsed = 0;
	std::map<uint32_t, uint64_t> results;
	// The elapsed query now open, or 0. One field is enough, as GL allows a single active query
	// per target.
	uint32_t running = 0;
	int begins = 0;
	int counters = 0;
	int deletes = 0;
	// The names in order of deletion, so a test can tell which context's queries were released.
	std::vector<uint32_t> deleted;
};
// The query interface is made of plain function pointers with no user argument, so the functions
// below find their state through this global. It points into the fixture between SetUp and
// TearDown and is null outside a test.
recordedGpu_s *gpu = nullptr;

void GenQueries(int n, uint32_t *ids) {
	for (int i = 0; i < n; i++) {
		// A failed request writes 0 and uses up no name.
		ids[i] = gpu->namesFail ? 0 : gpu->nextName++;
	}
}
void DeleteQueries(int n, const uint32_t *ids) {
	for (int i = 0; i < n; i++) {
		gpu->deletes++;
		gpu->deleted.push_back(ids[i]);
	}
}
void BeginQuery(uint32_t target, uint32_t id) {
	ASSERT_EQ(target, static_cast<uint32_t>(GL_TIME_ELAPSED));
	gpu->begins++;
	gpu->running = id;
}
void EndQuery(uint32_t) {
	// Durations are handed out as queries end, which equals issue order because queries do not
	// overlap. Once the list is used up a query takes 0 ns, so tests that only count queries need
	// not fill it.
	const uint64_t ns = gpu->elapsedUsed < gpu->elapsedNs.size() ? gpu->elapsedNs[gpu->elapsedUsed++] : 0;
	gpu->results[gpu->running] = ns;
	gpu->running = 0;
}
void QueryCounter(uint32_t id, uint32_t target) {
	ASSERT_EQ(target, static_cast<uint32_t>(GL_TIMESTAMP));
	gpu->counters++;
	// The result is the clock before the step is added. With a step of 1500 the start stamp reads
	// T and the end stamp T + 1500, so a frame measures exactly one step.
	gpu->results[id] = gpu->clockNs;
	gpu->clockNs += gpu->timestampStep;
}
void GetQueryObjectiv(uint32_t, uint32_t pname, int32_t *value) {
	ASSERT_EQ(pname, static_cast<uint32_t>(GL_QUERY_RESULT_AVAILABLE));
	*value = gpu->available ? 1 : 0;
}
// Keeps the low 32 bits, as a 32-bit result can hold about 4.29 seconds in nanoseconds.
void GetQueryObjectuiv(uint32_t id, uint32_t, uint32_t *value) { *value = static_cast<uint32_t>(gpu->results[id]); }
void GetQueryObjectui64v(uint32_t id, uint32_t pname, uint64_t *value) {
	ASSERT_EQ(pname, static_cast<uint32_t>(GL_QUERY_RESULT));
	*value = gpu->results[id];
}

// The initialisers are positional and have to follow the order of the struct's members. The last
// two entry points stay null here.
const rendererGpuQueryInterface_s recordedQueries = {GenQueries,       DeleteQueries,     BeginQuery,
                                                     EndQuery,         QueryCounter,      GetQueryObjectiv,
                                                     GetQueryObjectuiv, GetQueryObjectui64v, nullptr,
                                                     nullptr};

// Nanoseconds. Tests set it by hand before each mark, so no measured CPU time depends on the
// machine.
uint64_t testClockNs = 0;
uint64_t TestClock() { return testClockNs; }

// Fixture that replaces the GPU and the CPU clock with recorded ones and saves the cvars, glConfig
// and the tr counters it changes. Ring position, latency and generations all follow from
// tr.frameCount and the reset state, so tests can name exact frames.
class RendererMetricsTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// TearDown reads these back by index, so the order here has to match the order there.
		saved = {r_rendererMetrics.GetInteger(), r_rendererGpuTimers.GetInteger(),
		         r_rendererDynamicResolution.GetInteger()};
		savedConfig = glConfig;
		savedFrameCount = tr.frameCount;
		savedGeneration = tr.glContextGeneration;
		// The default is metrics off with GPU timers on: whole-frame timing runs, pass queries and
		// frame records do not. Tests that need those raise the level themselves.
		r_rendererMetrics.SetInteger(0);
		r_rendererGpuTimers.SetInteger(1);
		r_rendererDynamicResolution.SetInteger(0);
		glConfig.backendCaps.timerQuery = true;
		glConfig.backendCaps.majorVersion = 4;
		glConfig.backendCaps.minorVersion = 5;
		// The first back-end frame of a test is therefore frame 0, and the frame numbers expected
		// below count from there.
		tr.frameCount = 0;
		tr.glContextGeneration = 1;
		gpu = &recorded;
		R_RendererMetrics_SetGpuQueryInterface(&recordedQueries);
		R_RendererMetrics_ResetForTest();
		testClockNs = 0;
		R_RendererMetrics_SetClockForTest(TestClock);
		Common().developer = true;
	}
	void TearDown() override {
		// The reset runs while the recorded interface is still installed and gpu still points at
		// the recording. The recorded functions dereference gpu, so it may become null only after
		// the interface has been taken out.
		R_RendererMetrics_ResetForTest();
		R_RendererMetrics_SetClockForTest(nullptr);
		R_RendererMetrics_SetGpuQueryInterface(nullptr);
		gpu = nullptr;
		r_rendererMetrics.SetInteger(saved[0]);
		r_rendererGpuTimers.SetInteger(saved[1]);
		r_rendererDynamicResolution.SetInteger(saved[2]);
		glConfig = savedConfig;
		tr.frameCount = savedFrameCount;
		tr.glContextGeneration = savedGeneration;
	}

	// One back-end frame: bracket, the given pass queries, frame count advanced as the render system does.
	void BackEndFrame(const std::vector<int> &slots = {}) {
		R_RendererMetrics_BeginGpuBackendFrame();
		// Each entry issues one query, so a slot listed twice is timed twice within the frame.
		for (int slot : slots) {
			R_RendererMetrics_BeginGpuTimer(slot);
			R_RendererMetrics_EndGpuTimer();
		}
		R_RendererMetrics_EndGpuBackendFrame();
		// Advanced after the bracket closes, so both timestamps of a frame carry the same number.
		tr.frameCount++;
	}
	// Returns a copy. A test that keeps one sees the state at that moment and must call again
	// after further frames.
	renderGpuFrameTiming_s Timing() {
		renderGpuFrameTiming_s t;
		R_RendererMetrics_GetGpuFrameTiming(t);
		return t;
	}
	rendererGpuTimerRecord_s Passes() {
		rendererGpuTimerRecord_s r;
		R_RendererMetrics_GetGpuTimerRecord(r);
		return r;
	}
	rendererMetricsFrame_s Frame() {
		rendererMetricsFrame_s f;
		R_RendererMetrics_GetFrame(f);
		return f;
	}
	// Counts matches over all output since the last Clear, so a count that stays the same later in
	// a test means nothing new was printed.
	int Count(const std::string &text) const {
		const std::string out = scoped.fake.Output();
		int n = 0;
		for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
			n++;
		}
		return n;
	}
	// A whole metrics frame at the current level with the given CPU clock marks (ns).
	void MetricsFrame(int frame, int frontEnd = 0, int backEnd = 0) {
		R_RendererMetrics_MarkCpuFrameBegin();
		R_RendererMetrics_BeginFrame(frame);
		// The trailing arguments are all different, so a figure that lands in the wrong field is
		// noticed: draws, for one, must come back as 4.
		R_RendererMetrics_EndFrame(frontEnd, backEnd, 1, 2, 3, 4, 5, 6, 7);
	}

	ScopedConsoleSystems console;
	// GoogleTest builds a new fixture for each test, so names, clock and counters start over.
	recordedGpu_s recorded;
	std::vector<int> saved;
	glDeviceConfig_s savedConfig;
	int savedFrameCount = 0;
	int savedGeneration = 0;
};

// ---- GPU frame timing record ----

TEST_F(RendererMetricsTest, AFreshTimingRecordHasNoFrameAndGenerationZeroAndItsFirstResetGivesOne) {
	// Generation 0 marks a record nobody has touched, and frame -1 says there is no result.
	const renderGpuFrameTiming_s fresh = Timing();
	EXPECT_EQ(fresh.frame, -1);
	EXPECT_EQ(fresh.generation, 0u);
	EXPECT_EQ(R_RendererMetrics_GpuFrameTimingGeneration(), 0u);

	R_RendererMetrics_ResetForTest();
	R_RendererMetrics_ResetGpuFrameTiming("test");
	const renderGpuFrameTiming_s reset = Timing();
	EXPECT_EQ(reset.generation, 1u);
	EXPECT_EQ(reset.resets, 1u);
	EXPECT_EQ(reset.frame, -1);
	EXPECT_TRUE(Common().Output().find("GPU frame timing reset: generation=1 reason=test\n") != std::string::npos);

	// A resolved result on a never-touched record only initialises it, as dropped.
	R_RendererMetrics_ResetForTest();
	// The generation 0 equals that of the fresh record and 10 us is not zero, yet the result is
	// not accepted: a record has to be set up by a reset or a backend declaration first.
	R_RendererMetrics_RecordGpuFrameTimingResolved(RENDER_GPU_TIMING_OPENGL, 1, 0, 10, 2);
	EXPECT_EQ(Timing().dropped, 1u);
	EXPECT_FALSE(Timing().valid);
	R_RendererMetrics_ResetForTest();
	R_RendererMetrics_RecordGpuFrameTimingUnavailable();
	EXPECT_EQ(Timing().unavailable, 1u);
	EXPECT_EQ(Timing().frame, -1);
}

TEST_F(RendererMetricsTest, ResolvedResultsAreAcceptedOnlyForTheirBackendGenerationAndANonZeroTime) {
	R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_OPENGL, true);
	const uint32_t g = R_RendererMetrics_GpuFrameTimingGeneration();
	EXPECT_EQ(g, 1u);
	// An unchanged declaration changes nothing.
	R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_OPENGL, true);
	// If a repeated declaration raised the generation, results still on their way would be thrown
	// away each time it was made.
	EXPECT_EQ(R_RendererMetrics_GpuFrameTimingGeneration(), g);

	// Each rejected case breaks a single condition: zero time, another backend, another
	// generation. The accepted one has to stay last, because valid remains set once a result is in
	// and the cases before it expect it to be false.
	struct resolvedCase_s {
		int backend;
		uint32_t generation;
		uint64_t elapsedUs;
		bool accepted;
	} cases[] = {
	    {RENDER_GPU_TIMING_OPENGL, g, 0, false},
	    {RENDER_GPU_TIMING_VULKAN, g, 5, false},
	    {RENDER_GPU_TIMING_OPENGL, g + 1, 5, false},
	    {RENDER_GPU_TIMING_OPENGL, g, 5, true},
	};
	uint64_t dropped = Timing().dropped;
	for (const resolvedCase_s &c : cases) {
		R_RendererMetrics_RecordGpuFrameTimingResolved(c.backend, 10, c.generation, c.elapsedUs, 14);
		const renderGpuFrameTiming_s t = Timing();
		EXPECT_EQ(t.valid, c.accepted) << c.elapsedUs;
		if (!c.accepted) {
			// The expected count rises along with the record, so each rejected result must add
			// exactly one.
			EXPECT_EQ(t.dropped, ++dropped);
		}
	}
	const renderGpuFrameTiming_s t = Timing();
	EXPECT_EQ(t.frame, 10);
	// The arguments were frame 10 and current frame 14.
	EXPECT_EQ(t.latency, 4u);
	EXPECT_EQ(t.elapsedUs, 5u);
	EXPECT_EQ(t.resolved, 1u);

	// The latency is the difference modulo 2^32; the current frame itself has none.
	R_RendererMetrics_RecordGpuFrameTimingResolved(RENDER_GPU_TIMING_OPENGL, 2147483647, g, 5, -2147483647 - 1);
	// The frame is the largest int and the current one the smallest, which is the next number
	// after wrapping; taken modulo 2^32 the difference is 1. The smallest int is spelled as a
	// subtraction because 2147483648 does not fit an int.
	EXPECT_EQ(Timing().latency, 1u);
	R_RendererMetrics_RecordGpuFrameTimingResolved(RENDER_GPU_TIMING_OPENGL, 7, g, 5, 7);
	EXPECT_EQ(Timing().latency, 0u);

	// A reset keeps the backend and counters and clears the result.
	R_RendererMetrics_ResetGpuFrameTiming(nullptr);
	const renderGpuFrameTiming_s r = Timing();
	EXPECT_FALSE(r.valid);
	EXPECT_TRUE(r.supported);
	EXPECT_EQ(r.backend, RENDER_GPU_TIMING_OPENGL);
	EXPECT_EQ(r.generation, g + 1);
	// The three accepted results above still count, although the last one was cleared.
	EXPECT_EQ(r.resolved, 3u);
	EXPECT_EQ(r.elapsedUs, 0u);
	// A null reason resets without printing. The count covers the whole test, so the backend
	// declaration was silent as well.
	EXPECT_EQ(Count("GPU frame timing reset"), 0);
}

TEST_F(RendererMetricsTest, TheRenderSystemsResetsReachTheRecord) {
	tr.ResetGpuFrameTiming("begin level load");
	tr.ResetGpuFrameTiming("end level load");
	// Each call is a reset of its own: the fresh record goes from 0 to 1 and then to 2.
	EXPECT_EQ(Timing().generation, 2u);
	EXPECT_EQ(Count("GPU frame timing reset: generation=2 reason=end level load\n"), 1) << Common().Output();
}

// ---- Whole-frame timing over recorded answers ----

TEST_F(RendererMetricsTest, WholeFrameTimingResolvesFourFramesLaterWithLatencyFourAndRoundsHalfUp) {
	recorded.timestampStep = 1500; // start and end of a frame 1.5 us apart
	// Frames 0 to 3 each fill one place of a four-frame ring with two timestamps, which gives the
	// 8 counters below. Nothing is read until the ring comes round.
	for (int i = 0; i < 4; i++) {
		BackEndFrame();
	}
	EXPECT_FALSE(Timing().valid);
	EXPECT_EQ(recorded.counters, 8);
	// Frame 4 comes back to the place of frame 0 and reads its pair before reusing it. The 1500 ns
	// round up to 2 us, and the latency is 4 - 0.
	BackEndFrame();
	const renderGpuFrameTiming_s t = Timing();
	EXPECT_TRUE(t.valid);
	EXPECT_TRUE(t.supported);
	EXPECT_EQ(t.backend, RENDER_GPU_TIMING_OPENGL);
	EXPECT_EQ(t.frame, 0);
	EXPECT_EQ(t.latency, 4u);
	EXPECT_EQ(t.elapsedUs, 2u);
	// The first enabled frame reports no reset.
	EXPECT_EQ(Count("GPU frame timing reset"), 0) << Common().Output();

	// Frames issued from now on take 1.499 us; the first of them resolves five frames on.
	recorded.timestampStep = 1499;
	// These are frames 5 to 9. Frame 8 still reads frame 4, which was issued with the old step;
	// frame 9 reads frame 5, whose 1499 ns round down to 1 us.
	for (int i = 0; i < 5; i++) {
		BackEndFrame();
	}
	EXPECT_EQ(Timing().elapsedUs, 1u);
	EXPECT_EQ(Timing().frame, 5);
}

TEST_F(RendererMetricsTest, AnUnavailablePairStaysPendingAndIsRetriedFourFramesLater) {
	recorded.timestampStep = 3000;
	for (int i = 0; i < 4; i++) {
		BackEndFrame();
	}
	recorded.available = false;
	const int counters = recorded.counters;
	// Frame 4 finds the pair of frame 0 not ready. The pair keeps its place in the ring, so frame
	// 4 has nowhere to put its own timestamps and goes unmeasured. That is why one poll raises
	// both counters.
	BackEndFrame();
	renderGpuFrameTiming_s t = Timing();
	EXPECT_EQ(t.unavailable, 1u);
	EXPECT_EQ(t.dropped, 1u);
	EXPECT_FALSE(t.valid);
	// Nothing new is issued on that ring frame.
	EXPECT_EQ(recorded.counters, counters);
	recorded.available = true;
	// Frames 5, 6 and 7 read frames 1, 2 and 3 as usual; one late pair does not hold up the
	// others.
	for (int i = 0; i < 3; i++) {
		BackEndFrame();
	}
	EXPECT_EQ(Timing().frame, 3);
	// Frame 8 is the next to use that place and reads frame 0 at last, now with a latency of 8.
	// The elapsed time is unaffected by the wait, as it comes from the two stamps.
	BackEndFrame();
	t = Timing();
	EXPECT_TRUE(t.valid);
	EXPECT_EQ(t.frame, 0);
	EXPECT_EQ(t.latency, 8u);
	EXPECT_EQ(t.elapsedUs, 3u);
}

TEST_F(RendererMetricsTest, AResultIssuedBeforeABackendChangeOrTakingNoTimeIsDropped) {
	BackEndFrame();
	R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_VULKAN, true);
	for (int i = 0; i < 4; i++) {
		BackEndFrame();
	}
	renderGpuFrameTiming_s t = Timing();
	EXPECT_FALSE(t.valid);
	EXPECT_EQ(t.resolved, 0u);
	EXPECT_GE(t.dropped, 1u);

	// Start and end at the same instant: elapsed 0.
	R_RendererMetrics_ResetForTest();
	recorded.timestampStep = 0;
	// tr.frameCount was not reset, so these are frames 5 to 9, and frame 9 reads frame 5. A single
	// drop also shows that the test reset emptied the ring: pairs left from the frames above would
	// have been polled and dropped too.
	for (int i = 0; i < 5; i++) {
		BackEndFrame();
	}
	t = Timing();
	EXPECT_FALSE(t.valid);
	EXPECT_EQ(t.dropped, 1u);
}

TEST_F(RendererMetricsTest, QueryNamesThatCannotBeGeneratedDropTheFrame) {
	recorded.namesFail = true;
	BackEndFrame();
	// A name of 0 cannot be used for a query, so the frame is counted as dropped at once and no
	// timestamp is issued.
	EXPECT_EQ(Timing().dropped, 1u);
	EXPECT_EQ(recorded.counters, 0);
}

TEST_F(RendererMetricsTest, TogglingTheTimersPrintsTheDisabledAndEnabledReasons) {
	BackEndFrame();
	EXPECT_EQ(Count("GPU frame timing reset"), 0);
	r_rendererGpuTimers.SetInteger(0);
	// Two frames run with the timers off and the line must appear once, so it belongs to the
	// change and not to the state.
	BackEndFrame();
	BackEndFrame();
	EXPECT_EQ(Count("reason=OpenGL whole-frame timing disabled\n"), 1) << Common().Output();
	r_rendererGpuTimers.SetInteger(1);
	BackEndFrame();
	EXPECT_EQ(Count("reason=OpenGL whole-frame timing enabled\n"), 1) << Common().Output();
	// Dynamic resolution alone keeps whole-frame timing on.
	r_rendererGpuTimers.SetInteger(0);
	r_rendererDynamicResolution.SetInteger(1);
	BackEndFrame();
	// Still the one from before: with dynamic resolution on, setting the timers to 0 does not
	// switch whole-frame timing off.
	EXPECT_EQ(Count("reason=OpenGL whole-frame timing disabled\n"), 1);
}

TEST_F(RendererMetricsTest, ANewContextResetsOnceAndAShutdownLeavesNothingToReport) {
	BackEndFrame();
	// Query names belong to their context. Deleting an old name in the new context could hit an
	// unrelated query, so old names are forgotten rather than deleted.
	tr.glContextGeneration++;
	BackEndFrame();
	EXPECT_EQ(Count("reason=OpenGL context generation changed\n"), 1);

	BackEndFrame();
	R_RendererMetrics_ShutdownGpuTimers();
	// The first context's names went with it; the second's are deleted.
	EXPECT_EQ(recorded.deleted, (std::vector<uint32_t>{3, 4, 5, 6}));
	const renderGpuFrameTiming_s t = Timing();
	EXPECT_FALSE(t.supported);
	EXPECT_EQ(t.backend, RENDER_GPU_TIMING_NONE);
	tr.glContextGeneration++;
	Common().Clear();
	// The generation has changed once more, but after the shutdown there is no earlier context to
	// compare with, so nothing is reported and timing simply starts again.
	BackEndFrame();
	EXPECT_EQ(Count("context generation changed"), 0) << Common().Output();
	EXPECT_TRUE(Timing().supported);
}

TEST_F(RendererMetricsTest, WithoutTimerCapsOrEntryPointsNoQueryIsIssued) {
	// A local copy whose address is handed over, so it has to live until the full interface is set
	// again further down.
	rendererGpuQueryInterface_s missing = recordedQueries;
	missing.queryCounter = nullptr;
	R_RendererMetrics_SetGpuQueryInterface(&missing);
	EXPECT_FALSE(R_RendererMetrics_GpuTimersAvailable());
	r_rendererMetrics.SetInteger(1);
	// Level 1 is needed for pass queries. They use elapsed queries, which this interface still
	// has, so one is issued while the whole-frame stamps are not.
	BackEndFrame({1});
	EXPECT_EQ(recorded.counters, 0);
	EXPECT_EQ(recorded.begins, 1) << "pass timers need no timestamps";
	EXPECT_FALSE(Timing().supported);

	R_RendererMetrics_SetGpuQueryInterface(&recordedQueries);
	// Now the entry points are there and the capability is not. This switches off both kinds of
	// query, so begins stays at 1.
	glConfig.backendCaps.timerQuery = false;
	EXPECT_FALSE(R_RendererMetrics_GpuTimersAvailable());
	BackEndFrame({1});
	EXPECT_EQ(recorded.counters, 0);
	EXPECT_EQ(recorded.begins, 1);
	// Without timer queries the self-test reports a skip and returns true, so such a machine does
	// not count as failing.
	EXPECT_TRUE(RendererGpuTimer_RunSelfTest());
	EXPECT_NE(Common().Output().find("RendererGpuTimer self-test skipped: GL timer queries are unavailable\n"),
	          std::string::npos);
}

// ---- Pass timers ----

TEST_F(RendererMetricsTest, AtMetricsLevelZeroWholeFrameTimingRunsButNoPassQueryIsIssued) {
	BackEndFrame({1, 2});
	EXPECT_EQ(recorded.begins, 0);
	// The start and end stamp of the frame.
	EXPECT_EQ(recorded.counters, 2);
}

TEST_F(RendererMetricsTest, PassSumsRoundEachQueryAndAreReadFourFramesLater) {
	r_rendererMetrics.SetInteger(1);
	// Nanoseconds for the four queries below. Each is rounded to milliseconds before it is added:
	// the two of 0.4 ms give 0 + 0, where rounding their sum of 0.8 would give 1. 0.5 ms rounds up
	// to 1 and 1.499999 ms down to 1.
	recorded.elapsedNs = {400000, 400000, 500000, 1499999};
	BackEndFrame({RENDERER_GPU_TIMER_3D, RENDERER_GPU_TIMER_3D, RENDERER_GPU_TIMER_2D, RENDERER_GPU_TIMER_SWAP});
	for (int i = 0; i < 3; i++) {
		BackEndFrame();
	}
	// Frames 1 to 3 use other places of the ring, so the queries of frame 0 have not been looked
	// at yet.
	EXPECT_FALSE(Passes().valid);
	BackEndFrame();
	const rendererGpuTimerRecord_s r = Passes();
	EXPECT_TRUE(r.valid);
	EXPECT_EQ(r.passMsec[RENDERER_GPU_TIMER_3D], 0);
	EXPECT_EQ(r.passCount[RENDERER_GPU_TIMER_3D], 2);
	EXPECT_EQ(r.passMsec[RENDERER_GPU_TIMER_2D], 1);
	EXPECT_EQ(r.passCount[RENDERER_GPU_TIMER_2D], 1);
	EXPECT_EQ(r.passMsec[RENDERER_GPU_TIMER_SWAP], 1);
	EXPECT_EQ(r.dropped, 0);
	// A ring frame without queries keeps the record.
	BackEndFrame();
	EXPECT_EQ(Passes().passCount[RENDERER_GPU_TIMER_3D], 2);
}

TEST_F(RendererMetricsTest, ASecondBeginWhileAQueryRunsIsIgnoredAndOnlyTheOwnerPauses) {
	r_rendererMetrics.SetInteger(1);
	// The bracket is opened by hand, because BackEndFrame closes each timer before it begins
	// another.
	R_RendererMetrics_BeginGpuBackendFrame();
	R_RendererMetrics_BeginGpuTimer(RENDERER_GPU_TIMER_3D);
	// Elapsed queries cannot nest in GL, so the begin is dropped and the time goes on counting for
	// the slot that is already running.
	R_RendererMetrics_BeginGpuTimer(RENDERER_GPU_TIMER_2D);
	EXPECT_EQ(recorded.begins, 1);
	// Pausing reports whether it really stopped a query. The caller hands that answer to the
	// resume call, so a slot that was not running is not started by it.
	EXPECT_FALSE(R_RendererMetrics_PauseGpuTimer(RENDERER_GPU_TIMER_2D));
	const bool paused = R_RendererMetrics_PauseGpuTimer(RENDERER_GPU_TIMER_3D);
	EXPECT_TRUE(paused);
	// A GL query cannot be continued, so resuming issues a second one for the same slot. This is
	// why the slot's count below is 2 for one pass.
	R_RendererMetrics_ResumeGpuTimer(RENDERER_GPU_TIMER_3D, paused);
	R_RendererMetrics_ResumeGpuTimer(RENDERER_GPU_TIMER_2D, false);
	EXPECT_EQ(recorded.begins, 2);
	R_RendererMetrics_EndGpuTimer();
	// The number of slots is one past the last valid index.
	R_RendererMetrics_BeginGpuTimer(RENDERER_GPU_TIMER_SLOTS); // out of range
	R_RendererMetrics_EndGpuBackendFrame();
	// Does by hand what BackEndFrame does at its end; without it the next frame would use the same
	// place in the ring.
	tr.frameCount++;
	for (int i = 0; i < 4; i++) {
		BackEndFrame();
	}
	const rendererGpuTimerRecord_s r = Passes();
	EXPECT_TRUE(r.valid);
	EXPECT_EQ(r.passCount[RENDERER_GPU_TIMER_3D], 2);
	EXPECT_EQ(r.passCount[RENDERER_GPU_TIMER_2D], 0);
}

TEST_F(RendererMetricsTest, The129thPassQueryIsNotIssuedAndTheFrameDropsOne) {
	r_rendererMetrics.SetInteger(1);
	// A ring frame has room for 128 pass queries. Two of the 130 are refused, yet dropped rises by
	// 1, since it marks the frame and not each refused query.
	BackEndFrame(std::vector<int>(130, RENDERER_GPU_TIMER_3D));
	EXPECT_EQ(recorded.begins, 128);
	EXPECT_EQ(Passes().dropped, 1);
	// The names stay with their entries: the next round reuses them.
	const uint32_t names = recorded.nextName;
	for (int i = 0; i < 4; i++) {
		BackEndFrame(std::vector<int>(128, RENDERER_GPU_TIMER_3D));
	}
	// Frame 0 already made its 128 pass names and 2 timestamps. Frames 1 to 3 make the same number
	// for their own ring places, and frame 4 comes back to the place of frame 0 and needs none.
	EXPECT_EQ(recorded.nextName, names + 3 * 128 + 3 * 2);
	EXPECT_EQ(Passes().passCount[RENDERER_GPU_TIMER_3D], 128);
}

TEST_F(RendererMetricsTest, UnavailablePassResultsDiscardTheirRingFrame) {
	r_rendererMetrics.SetInteger(1);
	BackEndFrame({1, 1, 2});
	for (int i = 0; i < 3; i++) {
		BackEndFrame();
	}
	recorded.available = false;
	BackEndFrame();
	const rendererGpuTimerRecord_s r = Passes();
	EXPECT_FALSE(r.valid);
	// Here each of the three unread queries counts, and their slots stay at 0 instead of showing
	// part of a frame.
	EXPECT_EQ(r.dropped, 3);
	EXPECT_EQ(r.passCount[1], 0);
}

// ---- Frame records ----

TEST_F(RendererMetricsTest, AtLevelZeroNothingIsRecordedButTheNextBeginStillClearsTheSlot) {
	r_rendererMetrics.SetInteger(1);
	MetricsFrame(1, 5, 6);
	EXPECT_EQ(Frame().draws, 4);
	r_rendererMetrics.SetInteger(0);
	// Begin clears the slot even at level 0; otherwise the draws of frame 1 would be taken for
	// those of frame 2.
	R_RendererMetrics_BeginFrame(2);
	R_RendererMetrics_RecordSubmitMsec(3);
	// At level 0 the nines are ignored, while the submit time recorded just before stays in the
	// frame.
	R_RendererMetrics_EndFrame(9, 9, 9, 9, 9, 9, 9, 9, 9);
	const rendererMetricsFrame_s f = Frame();
	EXPECT_EQ(f.frame, 2);
	EXPECT_EQ(f.frontEndMsec, 0);
	EXPECT_EQ(f.draws, 0);
	EXPECT_EQ(f.submitMsec, 3);
	rendererBenchmarkFrameSample_s samples[RENDERER_BENCHMARK_HISTORY];
	EXPECT_EQ(RendererBenchmarks_OrderedSamples(samples), 1) << "only the measured frame was sampled";
	EXPECT_EQ(R_RendererMetrics_Slot(), 0) << "no frame data: slot 0";
}

TEST_F(RendererMetricsTest, TheCaptureWindowStartsOnceWhenMetricsTurnOn) {
	MetricsFrame(1);
	r_rendererMetrics.SetInteger(1);
	MetricsFrame(2);
	// Moving between levels 1 and 2 keeps the window open. A new one starts when the level leaves
	// 0.
	r_rendererMetrics.SetInteger(2);
	MetricsFrame(3);
	r_rendererMetrics.SetInteger(1);
	MetricsFrame(4);
	EXPECT_EQ(Count("reason=renderer metrics capture window started\n"), 1);
	r_rendererMetrics.SetInteger(0);
	MetricsFrame(5);
	r_rendererMetrics.SetInteger(1);
	MetricsFrame(6);
	EXPECT_EQ(Count("reason=renderer metrics capture window started\n"), 2);
}

TEST_F(RendererMetricsTest, CpuTimesSplitAtTheSubmitMarkOnlyWhenItLiesInsideTheFrame) {
	r_rendererMetrics.SetInteger(1);
	// The marks are in nanoseconds and the three expected times in whole microseconds, cut off and
	// not rounded: 999 ns give 0.
	struct cpuCase_s {
		const char *name;
		uint64_t begin, submit, finish;
		bool finishMark;
		uint64_t cpu, build, submitUs;
	} cases[] = {
	    {"split", 1000000, 1300000, 2000000, true, 1000, 300, 700},
	    {"under a microsecond", 1000000, 1000100, 1000999, true, 0, 0, 0},
	    {"submit after finish", 1000000, 2500000, 2000000, true, 1000, 0, 0},
	    {"end of frame as finish", 1000000, 1200000, 1500000, false, 500, 200, 300},
	};
	for (const cpuCase_s &c : cases) {
		testClockNs = c.begin;
		R_RendererMetrics_MarkCpuFrameBegin();
		R_RendererMetrics_BeginFrame(7);
		uint64_t end = c.finish;
		if (c.finishMark) {
			// Calls are made in a fixed order while the clock is set separately for each, so the
			// submit mark can be placed before or after the finish mark without changing the
			// sequence.
			testClockNs = c.finish;
			R_RendererMetrics_MarkBackEndFinished();
			// Were the frame's end taken instead of the finish mark, the first case would give
			// 6000 us and not 1000.
			end = c.finish + 5000000; // the frame end comes later
		}
		testClockNs = c.submit;
		R_RendererMetrics_MarkFrameSubmitBegin();
		testClockNs = end;
		R_RendererMetrics_EndFrame(1, 1, 0, 0, 0, 0, 0, 0, 0);
		const rendererMetricsFrame_s f = Frame();
		EXPECT_EQ(f.cpuFrameUs, c.cpu) << c.name;
		// Build and submit are the two parts on either side of the submit mark: 300 and 700 of
		// 1000 us in the first case. With the submit mark behind the finish there is no valid
		// split, so both are 0 and the total stays.
		EXPECT_EQ(f.frameBuildUs, c.build) << c.name;
		EXPECT_EQ(f.frameSubmitUs, c.submitUs) << c.name;
	}
	// Without a begin mark the frame has no CPU time.
	R_RendererMetrics_BeginFrame(8);
	// The case before did set a begin mark, so a CPU time of 0 here shows that a mark serves one
	// frame and is not carried over.
	R_RendererMetrics_EndFrame(1, 1, 0, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Frame().cpuFrameUs, 0u);
}

TEST_F(RendererMetricsTest, AddersAndPhaseEndsKeepToTheirRules) {
	r_rendererMetrics.SetInteger(1);
	testClockNs = 10000000; // 10000 us
	R_RendererMetrics_BeginFrame(1);
	// The submit time is a signed sum, 5 - 2 = 3. Visibility time and upload bytes skip negative
	// amounts instead, which is why they stay at 4 and 100.
	R_RendererMetrics_RecordSubmitMsec(5);
	R_RendererMetrics_RecordSubmitMsec(-2);
	R_RendererMetrics_AddVisibilityMsec(4);
	R_RendererMetrics_AddVisibilityMsec(-4);
	R_RendererMetrics_AddPacketBuildMsec(0);
	R_RendererMetrics_AddGraphBuildMsec(2);
	R_RendererMetrics_AddPresentMsec(1);
	R_RendererMetrics_AddUploadBytes(100);
	R_RendererMetrics_AddUploadBytes(-100);
	R_RendererMetrics_AddBufferStall();
	// The seven counts are added per kind. The second call raises the first kind to 2 and leaves
	// the last at 7.
	R_RendererMetrics_RecordBackendCommands(1, 2, 3, 4, 5, 6, 7);
	R_RendererMetrics_RecordBackendCommands(1, 0, 0, 0, 0, 0, 0);
	R_RendererMetrics_EndPresentPhase(RENDERER_PRESENT_PHASE_SWAP, 9000);
	R_RendererMetrics_EndPresentPhase(RENDERER_PRESENT_PHASE_SWAP, 9500);
	// A start of 0 means the phase was not timed. Taken as a real start it would add 10000 us.
	R_RendererMetrics_EndPresentPhase(RENDERER_PRESENT_PHASE_FINISH, 0);
	// The cast passes a bare number instead of a named phase. Its 1000 us must not reach the
	// totals checked below.
	R_RendererMetrics_EndPresentPhase(static_cast<rendererPresentCpuPhase_t>(5), 9000);
	R_RendererMetrics_EndWaitPhase(RENDERER_WAIT_PHASE_ACQUIRE_IMAGE, 9990);
	R_RendererMetrics_EndWaitPhase(static_cast<rendererWaitCpuPhase_t>(2), 9000);
	// The times are unsigned, so 10000 - 10001 would wrap to a huge value. It counts as 0, and the
	// next call adds the single microsecond expected below.
	R_RendererMetrics_EndUploadRetirement(10001); // the clock went backwards
	R_RendererMetrics_EndUploadRetirement(9999);
	EXPECT_EQ(R_RendererMetrics_CpuClock(), 10000u);
	rendererMetricsFrame_s f = Frame();
	EXPECT_EQ(f.submitMsec, 3);
	EXPECT_EQ(f.visibilityMsec, 4);
	EXPECT_EQ(f.packetBuildMsec, 0);
	EXPECT_EQ(f.graphBuildMsec, 2);
	EXPECT_EQ(f.presentMsec, 1);
	EXPECT_EQ(f.uploadBytes, 100);
	EXPECT_EQ(f.bufferStalls, 1);
	EXPECT_EQ(f.commands[RENDERER_METRICS_CMD_3D], 2);
	EXPECT_EQ(f.commands[RENDERER_METRICS_CMD_RENDER_TARGET], 7);
	EXPECT_EQ(f.presentPhaseUs[RENDERER_PRESENT_PHASE_SWAP], 1500u);
	EXPECT_EQ(f.presentPhaseUs[RENDERER_PRESENT_PHASE_FINISH], 0u);
	EXPECT_EQ(f.waitPhaseUs[RENDERER_WAIT_PHASE_ACQUIRE_IMAGE], 10u);
	EXPECT_EQ(f.uploadRetireUs, 1u);

	// Uploads and stalls are not counted at level 0; the rest still is.
	r_rendererMetrics.SetInteger(0);
	R_RendererMetrics_AddUploadBytes(100);
	R_RendererMetrics_AddBufferStall();
	R_RendererMetrics_AddPresentMsec(1);
	f = Frame();
	EXPECT_EQ(f.uploadBytes, 100);
	EXPECT_EQ(f.bufferStalls, 1);
	EXPECT_EQ(f.presentMsec, 2);
}

TEST_F(RendererMetricsTest, PathsThatDoNotRecordKeepTheirLastValuesAndSomeArriveOneFrameLate) {
	r_rendererMetrics.SetInteger(1);
	R_RendererMetrics_BeginFrame(1);
	rendererMetricsForwardPlus_s forward = {};
	forward.draws = 11;
	R_RendererMetrics_RecordForwardPlus(forward);
	rendererMetricsRenderGraph_s graph = {};
	graph.pass = 3;
	// Held back until the next BeginFrame, as are the scene packets below. The forward-plus
	// figures and the shadow plan go into the current frame at once.
	R_RendererMetrics_RecordRenderGraph(graph);
	scenePacketFrameStats_s packets = {};
	packets.scenes = 2;
	packets.frontEndDerived = 1;
	packets.overflowCause = 3;
	R_RendererMetrics_RecordScenePackets(packets);
	rendererMetricsShadowPlanner_s plan = {};
	plan.descriptors = 4;
	R_RendererMetrics_RecordModernShadowPlanner(plan);
	rendererMetricsFrame_s f = Frame();
	EXPECT_EQ(f.forwardPlus.draws, 11);
	EXPECT_EQ(f.graph.pass, 0) << "the render graph reaches the next frame";
	EXPECT_EQ(f.packets.scenes, 0);
	EXPECT_EQ(f.shadowPlanner.descriptors, 4);

	R_RendererMetrics_BeginFrame(2);
	f = Frame();
	// BeginFrame does not clear the figures of a path that stays silent, so a reader must not take
	// them as proof that the path ran in this frame.
	EXPECT_EQ(f.forwardPlus.draws, 11);
	EXPECT_EQ(f.graph.pass, 3);
	EXPECT_EQ(f.packets.scenes, 2);
	EXPECT_TRUE(f.packets.frontEndDerived);
	EXPECT_EQ(f.packets.cause, 3);
	EXPECT_EQ(f.shadowPlanner.descriptors, 0) << "the shadow plan is the frame's alone";
}

// The graph's and its resource manager's own records reach the metrics as the narrow copies they print.
TEST_F(RendererMetricsTest, TheGraphRecordsAreCopiedIntoTheMetricsMirrors) {
	r_rendererMetrics.SetInteger(1);
	R_RendererMetrics_BeginFrame(1);
	renderGraphStats_s graph = {};
	graph.passes = 8;
	graph.invalidates = 3;
	graph.overflow = true;
	R_RendererMetrics_RecordRenderGraph(graph);
	renderGraphResourceManagerStats_s resources = {};
	resources.ready = true;
	// The figures differ from field to field, so a copy into the wrong field shows.
	resources.newPhysical = 3;
	resources.reused = 2;
	resources.aliasReused = 1;
	resources.framebufferHandles = 5;
	// The mirror's fbo takes this count of complete framebuffers, and fbo2 takes all handles.
	resources.completeFramebufferHandles = 4;
	resources.failures = 6;
	std::snprintf(resources.status, sizeof(resources.status), "%s", std::string(100, 'x').c_str());
	R_RendererMetrics_RecordRenderGraphResources(resources);
	// The graph's records reach the frame one begin later, so a second frame is opened before
	// reading.
	R_RendererMetrics_BeginFrame(2);
	const rendererMetricsFrame_s f = Frame();
	EXPECT_EQ(f.graph.pass, 8);
	EXPECT_EQ(f.graph.invalidate, 3);
	EXPECT_TRUE(f.graph.overflow);
	EXPECT_TRUE(f.graphResources.prepared);
	EXPECT_EQ(f.graphResources.created, 3);
	EXPECT_EQ(f.graphResources.reuse, 2);
	EXPECT_EQ(f.graphResources.aliasReuse, 1);
	EXPECT_EQ(f.graphResources.fbo, 4);
	EXPECT_EQ(f.graphResources.fbo2, 5);
	EXPECT_EQ(f.graphResources.lifetimeFailures, 6);
	// The mirror keeps 63 characters and the terminator; a longer status is cut, not written past
	// the end.
	EXPECT_EQ(std::string(f.graphResources.status), std::string(63, 'x'));
}

TEST_F(RendererMetricsTest, TheBenchmarkSampleTakesTheFrameAndItsGpuTiming) {
	r_rendererMetrics.SetInteger(1);
	// All four cases fit one rule: the frame time is front end plus submit, and if that sum is not
	// above 0, front end plus back end. So 3 + 4 = 7, 0 + 9 = 9, 2 - 5 is negative and gives 2 + 6
	// = 8, and -1 + 1 is 0 and gives -1 + 4 = 3.
	struct frameMsecCase_s {
		int frontEnd, submit, backEnd, frameMsec;
	} cases[] = {{3, 4, 9, 7}, {0, 0, 9, 9}, {2, -5, 6, 8}, {-1, 1, 4, 3}};
	for (const frameMsecCase_s &c : cases) {
		R_RendererMetrics_BeginFrame(1);
		R_RendererMetrics_RecordSubmitMsec(c.submit);
		R_RendererMetrics_EndFrame(c.frontEnd, c.backEnd, 0, 0, 0, 0, 0, 0, 0);
		rendererBenchmarkFrameSample_s samples[RENDERER_BENCHMARK_HISTORY];
		const int n = RendererBenchmarks_OrderedSamples(samples);
		ASSERT_GT(n, 0);
		// Samples come oldest first, so the last one belongs to the frame just ended.
		EXPECT_EQ(samples[n - 1].frameMsec, c.frameMsec) << c.frontEnd << " " << c.submit;
	}

	R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_OPENGL, true);
	const uint32_t g = R_RendererMetrics_GpuFrameTimingGeneration();
	// Microseconds round half up to milliseconds. The last case is 2147483648 ms, one more than an
	// int can hold, and is held at the largest int instead of turning negative.
	struct gpuCase_s {
		uint64_t elapsedUs;
		int msec;
	} gpuCases[] = {{1499, 1}, {1500, 2}, {2147483648000ull, 2147483647}};
	for (const gpuCase_s &c : gpuCases) {
		// The result has to be in the record before the frame ends, because EndFrame takes the
		// timing into its sample.
		R_RendererMetrics_RecordGpuFrameTimingResolved(RENDER_GPU_TIMING_OPENGL, 40, g, c.elapsedUs, 44);
		R_RendererMetrics_BeginFrame(44);
		R_RendererMetrics_EndFrame(1, 1, 0, 0, 0, 0, 0, 0, 0);
		rendererBenchmarkFrameSample_s samples[RENDERER_BENCHMARK_HISTORY];
		const int n = RendererBenchmarks_OrderedSamples(samples);
		ASSERT_GT(n, 0);
		const rendererBenchmarkFrameSample_s &s = samples[n - 1];
		EXPECT_TRUE(s.gpuValid);
		EXPECT_EQ(s.gpuUs, c.elapsedUs);
		EXPECT_EQ(s.gpuMsec, c.msec);
		EXPECT_EQ(s.gpuFrame, 40);
		EXPECT_EQ(s.gpuGeneration, g);
		EXPECT_EQ(s.gpuBackend, RENDER_GPU_TIMING_OPENGL);
	}
}

// ---- Report ----

TEST_F(RendererMetricsTest, TheDetailedReportPrintsTheShadowPlanOnlyWithFiguresAndThePathLinesAlways) {
	r_rendererMetrics.SetInteger(2);
	MetricsFrame(1);
	EXPECT_EQ(Count("rendererMetrics shadowPlan("), 0);
	for (const char *line :
	     {"rendererMetrics frame=1 ", "rendererMetrics forwardPlus(req=0 ", "rendererMetrics modernVisible(req=0 ",
	      "rendererMetrics gpuDriven(req=0 ", "rendererMetrics modernVisibility(req=0 ",
	      "rendererMetrics lowOverhead(req=0 ", "rendererBenchmark capture(preset=baseline samples=1 "}) {
		EXPECT_EQ(Count(line), 1) << line << "\n" << Common().Output();
	}
	// No back-end frame has run, so there are no pass results, and the report says so instead of
	// printing 0ms.
	EXPECT_EQ(Count(" gpu=not-sampled "), 1);
	EXPECT_EQ(Count(" cause=none "), 1) << Common().Output();
	EXPECT_EQ(Count("modernExec(mode=off "), 1);

	Common().Clear();
	// MetricsFrame is not used here, as the plan has to be recorded between begin and end.
	R_RendererMetrics_MarkCpuFrameBegin();
	R_RendererMetrics_BeginFrame(2);
	rendererMetricsShadowPlanner_s plan = {};
	// One non-zero figure is enough to print the plan, even with no descriptors. The mask is
	// padded to eight hex digits.
	plan.isolated = 1;
	plan.mask = 0xabc;
	R_RendererMetrics_RecordModernShadowPlanner(plan);
	R_RendererMetrics_EndFrame(0, 0, 0, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Count("rendererMetrics shadowPlan(descriptors=0 invariantFailures=0 mask=0x00000abc "), 1)
	    << Common().Output();
	const std::string out = Common().Output();
	EXPECT_LT(out.find("shadowPlan("), out.find("rendererMetrics frame=2"));
}

TEST_F(RendererMetricsTest, TheFrameLineFollowsItsValueConventions) {
	r_rendererMetrics.SetInteger(2);
	// A ring frame of pass results whose sums are zero: "0ms", not "not-sampled".
	BackEndFrame({RENDERER_GPU_TIMER_3D});
	// The fourth of these frames reads the first one's query. No durations were set, so that query
	// took 0 ns.
	for (int i = 0; i < 4; i++) {
		BackEndFrame();
	}
	ASSERT_TRUE(Passes().valid);
	Common().Clear();
	R_RendererMetrics_BeginFrame(1);
	rendererMetricsModernExecutor_s executor = {};
	// No mode name belongs to this number, so the report has to print "unknown".
	executor.mode = 7;
	R_RendererMetrics_RecordModernExecutor(executor);
	R_RendererMetrics_AddUploadBytes(1023);
	rendererClusteredLightingStats_s cluster = {};
	// The parts are added before the division: 1000 + 1048 = 2048 bytes, or 2KB. Dividing each
	// part first would give 0 + 1.
	cluster.paramBytes = 1000;
	cluster.shadowBytes = 1048;
	R_RendererMetrics_RecordClusteredLighting(cluster);
	R_RendererMetrics_EndFrame(0, 0, 0, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Count(" gpu=0ms "), 1) << Common().Output();
	EXPECT_EQ(Count(" uploads=1023 "), 1);
	EXPECT_EQ(Count(" bytes=2KB "), 1);
	// Milliseconds before the slash, number of queries after it.
	EXPECT_EQ(Count("gpuPass(3d=0/1 "), 1) << Common().Output();
	R_RendererMetrics_BeginFrame(2);
	R_RendererMetrics_EndFrame(0, 0, 0, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Count("modernExec(mode=unknown "), 1) << "the executor's figures reach the next frame";

	// The summary divides bytes by 1024 toward zero.
	r_rendererMetrics.SetInteger(1);
	Common().Clear();
	R_RendererMetrics_BeginFrame(3);
	R_RendererMetrics_AddUploadBytes(1023);
	R_RendererMetrics_EndFrame(0, 0, 0, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Count("rendererMetrics summary tier="), 1) << Common().Output();
	// The same 1023 bytes that the detailed line printed in full come out as 0 here.
	EXPECT_EQ(Count(" uploads=0KB "), 1);
	// The executor was recorded two frames earlier and its figures are kept, so the mode is still
	// unknown.
	EXPECT_EQ(Count(" modernExec=unknown "), 1);
}

TEST_F(RendererMetricsTest, SummariesPrintAtTheFirstFrameAndSixtyFramesLaterOnly) {
	r_rendererMetrics.SetInteger(1);
	std::vector<int> printed;
	for (int frame = 100; frame <= 221; frame++) {
		// Cleared for each frame, so the count below speaks for this frame alone.
		Common().Clear();
		MetricsFrame(frame);
		if (Count("rendererMetrics summary ") > 0) {
			EXPECT_EQ(Count("rendererBenchmark capture("), 1);
			printed.push_back(frame);
		}
	}
	// The first measured frame prints whatever its number, and the interval runs from the last one
	// printed: 100, 160, 220. The loop goes one frame further to show that 221 is silent.
	EXPECT_EQ(printed, (std::vector<int>{100, 160, 220}));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
