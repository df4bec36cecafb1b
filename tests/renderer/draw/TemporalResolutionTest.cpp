// The dynamic-resolution controller's edge cases: the budget, the extent step, one table of controller
// steps over a state that the timer established, capture frames, and the scale history as the frame
// begin keeps it over the render system's GPU timing record.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "support/DynamicResolutionConfig.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Budgets are whole microseconds, and the order of the divisions matters. A cap of 60 gives
// 1000000 / 60 = 16666, then 90% of that is 14999; applying the percentage before the division
// would give 15000. A target above 0 is used without the utilisation, so 12.3456 ms stays 12346 in
// a row that says 90. Its result is held between 100 and 1000000, which is why 0.05 ms does not
// answer 50.
TEST(TemporalResolutionBudget, TheTargetOrThePresentationIntervalTimesTheUtilisation) {
	struct budgetCase_t {
		float msec;
		int maxFps, refresh, swap, utilization;
		uint64_t want;
	} cases[] = {
	    {0.0f, 60, 0, 0, 90, 14999},     // 16666 at 90%
	    {0.0f, 30, 0, 0, 90, 29999},     // the first launch's cap, no refresh reported
	    {0.0f, 0, 0, 0, 100, 16666},     // no rate at all
	    {0.0f, 240, 60, 1, 100, 16666},  // swapping: the smaller of cap and refresh
	    {0.0f, 0, 75, 1, 100, 13333},    // swapping without a cap: the refresh
	    {0.0f, 240, 60, 0, 100, 4166},   // no swap: the cap alone
	    {0.0f, 0, 60, 0, 90, 14999},     // no swap and no cap: the refresh
	    {0.0f, 60, 0, 0, 10, 8333},      // the utilisation is at least 50
	    {0.05f, 60, 0, 0, 90, 100},      // a tiny target
	    {1000.0f, 60, 0, 0, 90, 1000000},
	    {5000.0f, 60, 0, 0, 90, 1000000},
	    {12.3456f, 60, 0, 0, 90, 12346}, // rounded to the microsecond
	    {-3.0f, 60, 0, 0, 90, 14999},    // not above 0: derived
	};
	for (const budgetCase_t &c : cases) {
		EXPECT_EQ(TemporalResolutionCore_Budget(c.msec, c.maxFps, c.refresh, c.swap, c.utilization), c.want)
		    << c.msec << " ms, cap " << c.maxFps << ", refresh " << c.refresh << ", swap " << c.swap;
	}
}

// The percentage is rounded to the nearest pixel before aligning down: 1920 at 99% is 1900.8, so
// 1901, then 1896 as a multiple of 8. A result smaller than the alignment is kept, as with 7 at
// 50%, which stays 4, and a positive dimension gives at least 1. At 100% no alignment applies, so
// 1081 stays 1081. An alignment of 0 acts as 1 and one of 300 as 256, which takes 330 down to 256.
TEST(TemporalResolutionExtent, RoundedAlignedDownAndNeverAboveTheOutput) {
	struct extentCase_t {
		int dimension, scale, alignment, want;
	} cases[] = {
	    {0, 50, 8, 0},      {-4, 50, 8, 0},  {7, 50, 8, 4},    {1920, 75, 8, 1440}, {1080, 75, 8, 808},
	    {1920, 99, 8, 1896}, {1080, 50, 8, 536}, {1080, 100, 8, 1080}, {1, 10, 8, 1},    {1081, 100, 8, 1081},
	    {1000, 33, 1, 330}, {1000, 33, 0, 330}, {1000, 33, 300, 256}, {300, 100, 256, 300},
	};
	for (const extentCase_t &c : cases) {
		EXPECT_EQ(TemporalResolutionCore_Extent(c.dimension, c.scale, c.alignment), c.want)
		    << c.dimension << " at " << c.scale << "% aligned to " << c.alignment;
	}
}

// Builds a valid OpenGL sample from a supported timer. The default generation of 1 matches the one
// Established leaves in the state, so such samples do not trigger a reset by themselves. The scale
// is the one the measured frame was drawn at, which may differ from the controller's current
// scale.
temporalResolutionSample_s Timed(int frame, uint64_t gpu, int scale, int age = 4, uint32_t generation = 1) {
	return {true, true, RENDER_GPU_TIMING_OPENGL, frame, generation, gpu, scale, age};
}

// A state the first frame's reset established with a supported timer.
temporalResolutionState_s Established(const temporalResolutionConfig_s &config) {
	temporalResolutionState_s state = {};
	// -1 lies below every frame number used here, so the first real sample counts as new.
	state.lastSampleFrame = -1;
	state.scale = 100;
	// The sample is invalid but still carries the back end and generation 1. The reset therefore
	// records the timer without consuming a frame, and the first valid sample afterwards can
	// already steer.
	temporalResolutionSample_s none = Timed(-1, 0, 0, 0);
	none.valid = false;
	TemporalResolutionCore_Update(state, config, none, 1920, 1080, false, false);
	return state;
}

// One controller call of a scripted run and what it must answer.
struct step_t {
	const char *what;
	temporalResolutionSample_s sample;
	int decision;
	bool accepted;
	int scale;
	// This is a running total over the whole script and not the change made by the step, so a step
	// that rejects its sample cannot use repeat.
	uint64_t rejected; // the counter after the step
	int repeat = 1;    // the same expectation for this many calls (frames counted up)
};

// Feeds the scripted samples to one state in order, so each step depends on the scale, streak and
// counters left by those before it. The output stays 1920x1080 and no call is a capture, since a
// change of either would alter the decision.
void RunSteps(temporalResolutionState_s &state, const temporalResolutionConfig_s &config,
              const std::vector<step_t> &steps) {
	for (const step_t &step : steps) {
		// Works on a copy because the frame number advances below while the scripted step stays
		// constant.
		temporalResolutionSample_s sample = step.sample;
		for (int i = 0; i < step.repeat; i++) {
			SCOPED_TRACE(std::string(step.what) + " #" + std::to_string(i));
			const temporalResolutionResult_s r =
			    TemporalResolutionCore_Update(state, config, sample, 1920, 1080, false, false);
			EXPECT_EQ(r.decision, step.decision) << R_TemporalPresentation_DecisionName(r.decision);
			EXPECT_EQ(r.feedbackAccepted, step.accepted);
			EXPECT_EQ(r.scale, step.scale);
			EXPECT_EQ(r.sceneWidth, TemporalResolutionCore_Extent(1920, step.scale, 8));
			EXPECT_EQ(state.rejected, step.rejected);
			// Without a new frame number the next call would see the same sample again and answer
			// TRD_WAITING. Only the frame advances; the age stays as scripted.
			sample.frame++;
		}
	}
}

// A sample steers only when it was measured at the scale now in force. After two drops to 90, a
// late frame timed at 100 is accepted but holds; otherwise the same overload would be answered
// twice. The raise needs thirty comfortable samples in a row: frames 13 to 41 hold and frame 42
// raises to 92. Frame 53, measured at 90, breaks the next streak, so counting restarts at 54 and
// completes at 83. A repeated sample is merely waited on, while a stale or unusable one also
// raises the rejected counter.
TEST(TemporalResolutionCore, DropsOnFreshSamplesAtTheirOwnScaleAndRaisesAfterAStreak) {
	const temporalResolutionConfig_s config = DefaultDynamicResolutionConfig();
	temporalResolutionState_s state = Established(config);
	EXPECT_EQ(state.resets, 1u);
	RunSteps(state, config,
	         {
	             {"over budget at 100", Timed(10, 16000, 100), TRD_DROP, true, 95, 0},
	             {"over budget at 95", Timed(11, 16000, 95), TRD_DROP, true, 90, 0},
	             {"an older frame measured at 100", Timed(12, 16000, 100), TRD_HOLD, true, 90, 0},
	             {"the same sample again", Timed(12, 16000, 100), TRD_WAITING, false, 90, 0},
	             {"comfortable at 90", Timed(13, 10000, 90), TRD_HOLD, true, 90, 0, 29},
	             {"the thirtieth", Timed(42, 10000, 90), TRD_RAISE, true, 92, 0},
	             {"comfortable at 92", Timed(43, 10000, 92), TRD_HOLD, true, 92, 0, 10},
	             {"measured at another scale", Timed(53, 10000, 90), TRD_HOLD, true, 92, 0},
	             {"the streak starts over", Timed(54, 10000, 92), TRD_HOLD, true, 92, 0, 29},
	             {"and completes", Timed(83, 10000, 92), TRD_RAISE, true, 94, 0},
	             {"at the threshold", Timed(84, 12749, 94), TRD_HOLD, true, 94, 0},
	             {"within budget", Timed(85, 14999, 94), TRD_HOLD, true, 94, 0},
	             {"age 33", Timed(86, 20000, 94, 33), TRD_WAITING, false, 94, 1},
	             {"from the future", Timed(87, 20000, 94, -1), TRD_WAITING, false, 94, 2},
	             {"no GPU time", Timed(88, 0, 94), TRD_WAITING, false, 94, 3},
	             {"unknown scale", Timed(89, 20000, 0), TRD_WAITING, false, 94, 4},
	             {"not newer than the last", Timed(60, 20000, 94), TRD_WAITING, false, 94, 5},
	             {"a fresh one drops", Timed(90, 3321490000ull, 94), TRD_DROP, true, 89, 5},
	         });
	// The terms follow the accepted steps in script order and give 77. Repeated and rejected
	// samples are not processed, so the waiting step and the five rejections are missing from the
	// sum.
	EXPECT_EQ(state.processed, 1u + 2 + 29 + 1 + 10 + 1 + 29 + 1 + 2 + 1);
	EXPECT_EQ(state.drops, 3u);
	EXPECT_EQ(state.raises, 2u);
	EXPECT_EQ(state.resets, 1u);
}

// With raiseFrames at 1 each comfortable sample can raise at once, which keeps the script short.
// The loop starts at the ceiling of 90, not at 100, because the establishing reset takes the
// configured maximum.
TEST(TemporalResolutionCore, TheScaleFallsNoFurtherThanTheMinimumAndRisesNoFurtherThanTheCeiling) {
	temporalResolutionConfig_s config = DefaultDynamicResolutionConfig();
	config.maxScale = 90;
	config.raiseFrames = 1;
	temporalResolutionState_s state = Established(config);
	std::vector<step_t> steps;
	for (int i = 0; i < 8; i++) {
		// Each sample names the scale left by the step before, as one measured elsewhere would
		// only hold. Eight drops of 5 lead from 90 to 50.
		steps.push_back({"drop", Timed(10 + i, 99999, 90 - 5 * i), TRD_DROP, true, 85 - 5 * i, 0});
	}
	steps.push_back({"at the minimum", Timed(18, 99999, 50), TRD_HOLD, true, 50, 0});
	for (int i = 0; i < 20; i++) {
		// Twenty raises of 2 lead from 50 back to 90, the last of them measured at 88.
		const int at = 50 + 2 * i;
		steps.push_back({"raise", Timed(19 + i, 1000, at), at + 2 <= 90 ? TRD_RAISE : TRD_HOLD, true,
		                 at + 2 <= 90 ? at + 2 : 90, 0});
		if (at + 2 > 90) {
			break;
		}
	}
	RunSteps(state, config, steps);
	EXPECT_EQ(state.scale, 90);
}

// The controller compares the configuration after clamping, together with the output size, timing
// generation and back end. A difference in any of these makes earlier measurements unusable, so
// the scale returns to the ceiling and the sample that came with the change is not acted on.
TEST(TemporalResolutionCore, ChangesOfTheClampedConfigurationOrTheOutputResetTheLoop) {
	temporalResolutionConfig_s config = DefaultDynamicResolutionConfig();
	config.minScale = 5;
	temporalResolutionState_s state = Established(config);
	TemporalResolutionCore_Update(state, config, Timed(10, 16000, 100), 1920, 1080, false, false);
	ASSERT_EQ(state.scale, 95);

	config.minScale = 8; // both clamp to 10
	// The scale stays 95 here since one comfortable sample is far short of a streak; the unchanged
	// reset count is what shows that the two minimums compare equal.
	temporalResolutionResult_s r = TemporalResolutionCore_Update(state, config, Timed(11, 1000, 95), 1920, 1080, false, false);
	EXPECT_EQ(r.decision, TRD_HOLD);
	EXPECT_EQ(state.resets, 1u);

	config.dropStep = 6;
	r = TemporalResolutionCore_Update(state, config, Timed(12, 16000, 95), 1920, 1080, false, false);
	EXPECT_EQ(r.decision, TRD_RESET);
	EXPECT_EQ(r.scale, 100);
	EXPECT_FALSE(r.feedbackAccepted);
	EXPECT_EQ(state.lastSampleFrame, 12); // measured under the old configuration: never used
	r = TemporalResolutionCore_Update(state, config, Timed(12, 16000, 95), 1920, 1080, false, false);
	EXPECT_EQ(r.decision, TRD_WAITING);

	// The sample is new and over budget at the current scale, so it would cause a drop if the
	// changed output did not take precedence.
	r = TemporalResolutionCore_Update(state, config, Timed(13, 16000, 100), 1280, 720, false, false);
	EXPECT_EQ(r.decision, TRD_RESET);
	EXPECT_EQ(r.sceneWidth, 1280);
	r = TemporalResolutionCore_Update(state, config, Timed(14, 16000, 100, 4, 2), 1280, 720, false, false);
	EXPECT_EQ(r.decision, TRD_RESET) << "another timing generation";
	temporalResolutionSample_s vulkan = Timed(15, 16000, 100, 4, 2);
	vulkan.backend = RENDER_GPU_TIMING_VULKAN;
	r = TemporalResolutionCore_Update(state, config, vulkan, 1280, 720, false, false);
	EXPECT_EQ(r.decision, TRD_RESET) << "another back end";
	// One reset from Established and one each for the drop step, the output size, the generation
	// and the back end.
	EXPECT_EQ(state.resets, 5u);
	// Going back to OpenGL is a change as well: the comparison is with the last back end seen, not
	// the first.
	r = TemporalResolutionCore_Update(state, config, Timed(16, 16000, 100, 4, 2), 1280, 720, false, false);
	EXPECT_EQ(r.decision, TRD_RESET);

	config.enabled = false;
	config.maxScale = 80;
	r = TemporalResolutionCore_Update(state, config, Timed(17, 16000, 100, 4, 2), 1280, 720, false, false);
	// Disabled means the fixed ceiling and not native size: 80% of 1280 is 1024. The state also
	// loses its initialized mark, so nothing learned before carries over when the loop is enabled
	// again.
	EXPECT_EQ(r.decision, TRD_DISABLED);
	EXPECT_EQ(r.scale, 80);
	EXPECT_EQ(r.sceneWidth, 1024);
	EXPECT_FALSE(state.initialized);
	config.enabled = true;
	config.targetMicroseconds = 0;
	r = TemporalResolutionCore_Update(state, config, Timed(18, 16000, 100, 4, 2), 1280, 720, false, false);
	EXPECT_EQ(r.decision, TRD_DISABLED) << "no budget";
}

// A scale lowered by old measurements must not stay low forever when no new ones arrive. After 119
// calls without a sample the scale is still 95, and the 120th returns it to 100.
TEST(TemporalResolutionCore, WithoutSamplesTheCeilingReturnsOnTheResetFrame) {
	const temporalResolutionConfig_s config = DefaultDynamicResolutionConfig();
	temporalResolutionState_s state = Established(config);
	TemporalResolutionCore_Update(state, config, Timed(10, 16000, 100), 1920, 1080, false, false);
	ASSERT_EQ(state.scale, 95);
	temporalResolutionSample_s none = Timed(10, 16000, 100);
	none.valid = false;
	RunSteps(state, config,
	         {{"waiting", none, TRD_WAITING, false, 95, 0, 119}, {"the 120th", none, TRD_RESET, false, 100, 0}});
	EXPECT_EQ(state.resets, 2u);

	// Without a timer the scale stays at the ceiling, with a reset every missingSampleReset frames; a
	// timer that appears is adopted; one that goes away again counts a valid sample of a new frame.
	temporalResolutionSample_s unsupported = none;
	unsupported.supported = false;
	temporalResolutionState_s plain = {};
	plain.lastSampleFrame = -1;
	plain.scale = 100;
	RunSteps(plain, config,
	         {{"first frame", unsupported, TRD_RESET, false, 100, 0},
	          {"no timer", unsupported, TRD_WAITING, false, 100, 0, 119},
	          {"the 120th", unsupported, TRD_RESET, false, 100, 0},
	          {"a timer", Timed(50, 16000, 100), TRD_RESET, false, 100, 0},
	          {"the adopted sample again", Timed(50, 16000, 100), TRD_WAITING, false, 100, 0},
	          {"a fresh one", Timed(51, 16000, 100), TRD_DROP, true, 95, 0}});
	EXPECT_TRUE(plain.hasTiming);
	// Still marked valid although the timer is unsupported. That combination is counted as
	// rejected when its frame is new, and the scale is left at 95 instead of being reset at once.
	temporalResolutionSample_s gone = Timed(52, 16000, 95);
	gone.supported = false;
	RunSteps(plain, config, {{"timer gone, new frame", gone, TRD_WAITING, false, 95, 1}});
	// Frame 51 is the one already accepted above, so the sample is not new and the counter stays
	// at 1.
	gone.frame = 51;
	RunSteps(plain, config, {{"timer gone, last frame", gone, TRD_WAITING, false, 95, 1}});
}

// The last two arguments of the update are the capture flag and the request for native size. A
// capture must not disturb the loop, so neither variant may consume the sample, advance the streak
// or count anything.
TEST(TemporalResolutionCore, CaptureFramesForceNativeOrFreezeWithoutTouchingTheState) {
	temporalResolutionConfig_s config = DefaultDynamicResolutionConfig();
	temporalResolutionState_s state = Established(config);
	TemporalResolutionCore_Update(state, config, Timed(10, 16000, 100), 1920, 1080, false, false);
	TemporalResolutionCore_Update(state, config, Timed(11, 10000, 95), 1920, 1080, false, false);
	ASSERT_EQ(state.scale, 95);
	// A running streak of 1 makes the comparison below meaningful, because a capture that cleared
	// or advanced it would show.
	ASSERT_EQ(state.raiseStreak, 1);
	const temporalResolutionState_s before = state;

	temporalResolutionResult_s r = TemporalResolutionCore_Update(state, config, Timed(12, 99999, 95), 1920, 1080, true, true);
	EXPECT_EQ(r.decision, TRD_FORCED_NATIVE);
	EXPECT_EQ(r.scale, 100);
	EXPECT_EQ(r.sceneWidth, 1920);
	EXPECT_EQ(r.sceneHeight, 1080);
	EXPECT_EQ(std::memcmp(&state, &before, sizeof(state)), 0);

	// Passes the same sample of frame 12 again. Frozen keeps the current 95%, and 1824 is exactly
	// 95% of 1920 and already a multiple of 8.
	r = TemporalResolutionCore_Update(state, config, Timed(12, 99999, 95), 1920, 1080, true, false);
	EXPECT_EQ(r.decision, TRD_FROZEN);
	EXPECT_EQ(r.scale, 95);
	EXPECT_EQ(r.sceneWidth, 1824);
	EXPECT_FALSE(r.feedbackAccepted);
	EXPECT_EQ(std::memcmp(&state, &before, sizeof(state)), 0);

	// A capture before the loop ever ran still starts it.
	temporalResolutionState_s fresh = {};
	fresh.lastSampleFrame = -1;
	fresh.scale = 100;
	r = TemporalResolutionCore_Update(fresh, config, Timed(12, 99999, 95), 1920, 1080, true, false);
	EXPECT_EQ(r.decision, TRD_RESET);
}

// The frame begin's side: the scale history over the render system's GPU timing record.
class TemporalResolutionHistoryTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedFrameCount = tr.frameCount;
		savedMaxFps = cvarSystem->GetCVarString("com_maxfps");
		cvarSystem->SetCVarString("com_maxfps", "60");
		savedDynamic = r_rendererDynamicResolution.GetString();
		savedDebug = r_dynamicResolutionDebug.GetString();
		r_rendererDynamicResolution.SetInteger(1);
		r_dynamicResolutionDebug.SetInteger(0);
		// The back end must be set as supported before timings are recorded, and the reset after
		// it drops what an earlier test may have left in the timing record.
		R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_OPENGL, true);
		R_RendererMetrics_ResetGpuFrameTiming("");
		tr.frameCount = 1000;
		R_TemporalPresentation_BeginFrame(640, 480, false); // settles the toggle
		// Discards what the settling frame did to the controller and the history, so the first
		// Frame call of a test answers TRD_RESET and writes history entry 0.
		R_TemporalResolution_ResetState();
	}
	void TearDown() override {
		R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_NONE, false);
		cvarSystem->SetCVarString("com_maxfps", savedMaxFps.c_str());
		r_rendererDynamicResolution.SetString(savedDynamic.c_str());
		r_dynamicResolutionDebug.SetString(savedDebug.c_str());
		R_TemporalResolution_ResetState();
		tr.frameCount = savedFrameCount;
	}
	// Begins the next frame after the GPU retired the given one.
	static const temporalFrameState_s &Frame(int timed, uint64_t gpu, bool capture = false) {
		const int frame = tr.frameCount + 1;
		if (timed > 0) {
			R_RendererMetrics_RecordGpuFrameTimingResolved(RENDER_GPU_TIMING_OPENGL, timed,
			                                               R_RendererMetrics_GpuFrameTimingGeneration(), gpu, frame);
		}
		tr.frameCount = frame;
		R_TemporalPresentation_BeginFrame(640, 480, capture);
		return R_TemporalPresentation_GetFrameState();
	}

	// As a member it exists before SetUp and until after TearDown, both of which use cvarSystem.
	ScopedConsoleSystems console;
	std::string savedMaxFps, savedDynamic, savedDebug;
	int savedFrameCount = 0;
};

// A capture frame is remembered without a usable scale, whether the flag was known at its begin or
// set afterwards. Looking it up answers 0, the controller's unknown scale, so its timing is
// rejected. Lookups also need the matching generation.
TEST_F(TemporalResolutionHistoryTest, CaptureFramesNeverSteerAndTheRingKeeps128Frames) {
	EXPECT_EQ(Frame(0, 0).decision, TRD_RESET);
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().target, 14999u);
	const int shot = Frame(0, 0, true).frame;  // begun with the screenshot flag
	EXPECT_EQ(R_TemporalPresentation_GetFrameState().decision, TRD_FROZEN);
	const int late = Frame(0, 0).frame;
	R_TemporalPresentation_MarkCurrentFrameCapture("test capture");
	const int plain = Frame(0, 0).frame;
	EXPECT_EQ(R_TemporalResolution_FindScaleSample(shot, R_RendererMetrics_GpuFrameTimingGeneration()), 0);
	EXPECT_EQ(R_TemporalResolution_FindScaleSample(late, R_RendererMetrics_GpuFrameTimingGeneration()), 0);
	EXPECT_EQ(R_TemporalResolution_FindScaleSample(plain, R_RendererMetrics_GpuFrameTimingGeneration()), 100);
	EXPECT_EQ(R_TemporalResolution_FindScaleSample(plain, R_RendererMetrics_GpuFrameTimingGeneration() + 1), 0);

	for (const int timed : {shot, late}) {
		// Read before Frame runs, since that call updates the counter.
		const uint64_t rejected = rg_temporalResolutionState.rejected;
		const temporalFrameState_s &s = Frame(timed, 30000);
		EXPECT_EQ(s.timingScale, 0);
		EXPECT_EQ(s.decision, TRD_WAITING);
		EXPECT_EQ(rg_temporalResolutionState.rejected, rejected + 1);
	}
	const temporalFrameState_s &s = Frame(plain, 30000);
	EXPECT_EQ(s.timingScale, 100);
	// Three frames have begun since the plain one: one for each capture timing and this one.
	EXPECT_EQ(s.timingAge, 3);
	EXPECT_EQ(s.decision, TRD_DROP);
	EXPECT_EQ(s.effectiveScale, 95);

	// The ring: frame k lands in entry (k - first) mod 128.
	R_TemporalResolution_ResetState();
	// The reset returns the cursor to 0, so this frame goes to entry 0. After 128 frames the
	// cursor has wrapped, and the next frame overwrites that entry, which makes the first frame
	// unknown while first + 1 is still found.
	const int first = tr.frameCount + 1;
	for (int i = 0; i < 128; i++) {
		Frame(0, 0);
	}
	EXPECT_EQ(rg_temporalScaleHistory[0].frame, first);
	EXPECT_EQ(rg_temporalScaleHistoryCursor, 0);
	Frame(0, 0);
	EXPECT_EQ(rg_temporalScaleHistory[0].frame, first + 128);
	EXPECT_EQ(R_TemporalResolution_FindScaleSample(first, R_RendererMetrics_GpuFrameTimingGeneration()), 0);
	EXPECT_EQ(R_TemporalResolution_FindScaleSample(first + 1, R_RendererMetrics_GpuFrameTimingGeneration()), 100);
}

// The timing record's reset starts a new generation. The next frame begin notices it without any
// new sample and takes the scale from 95 back to 100, as timings from the old generation no longer
// apply.
TEST_F(TemporalResolutionHistoryTest, AGpuTimingResetForcesAFullReset) {
	Frame(0, 0);
	const int timed = Frame(0, 0).frame;
	Frame(0, 0);
	EXPECT_EQ(Frame(timed, 30000).decision, TRD_DROP);
	const uint64_t resets = rg_temporalResolutionState.resets;
	R_RendererMetrics_ResetGpuFrameTiming("test");
	const temporalFrameState_s &s = Frame(0, 0);
	EXPECT_EQ(s.decision, TRD_RESET);
	EXPECT_EQ(s.effectiveScale, 100);
	EXPECT_EQ(rg_temporalResolutionState.resets, resets + 1);
	EXPECT_EQ(rg_temporalResolutionState.generation, R_RendererMetrics_GpuFrameTimingGeneration());
}

// Runs the budget through the cvar's text and the frame begin. The value 0 falls back to the
// com_maxfps of 60 set by the fixture, hence 14999.
TEST_F(TemporalResolutionHistoryTest, TheTargetCvarSetsTheBudgetOfTheFrame) {
	for (const auto &[value, want] : std::vector<std::pair<const char *, uint64_t>>{
	         {"0.05", 100}, {"1000", 1000000}, {"12.3456", 12346}, {"0", 14999}}) {
		// Lives for one pass of the loop, so the cvar is given back before the next value is set.
		ScopedCVar target(r_dynamicResolutionTargetMsec, value);
		EXPECT_EQ(Frame(0, 0).target, want) << value;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
