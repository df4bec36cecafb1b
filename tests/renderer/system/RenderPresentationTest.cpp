// The render system's presentation side: the presentation record, the post-process settings, the
// underwater view, the GPU frame timing and the special effects, over the temporal presentation's
// and the back end's settable stand-ins.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/draw/TemporalPresentation.h"
#include "renderer/materials/Image.h"
#include "renderer/materials/ImageManager.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/RendererMetrics.h"
#include "renderer/world/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace {

// Counts the loads and hands them to the manager it replaces.
class CountingImages : public kaImageManager {
public:
	// The wrapped manager is borrowed and not owned; it must outlive this object, which stands in
	// globalImages for the length of one test.
	explicit CountingImages(kaImageManager *inner) : inner(inner) {}
	// Starting, purging and shutting down do not reach the wrapped manager, so nothing done
	// through this object can empty the real one.
	void Init() override {}
	void Shutdown() override {}
	void BeginLevelLoad() override {}
	void EndLevelLoad() override {}
	int CountPendingLevelLoads() override { return 0; }
	void PurgeAllImages() override {}
	bool IsEmpty() const override { return inner->IsEmpty(); }
	void CheckCvars() override {}
	kaImage *GetImage(const char *name) override { return inner->GetImage(name); }
	kaImage *ImageFromFile(const char *name, int filter, int repeat, int usage, bool cubeMap, bool allowDownSize,
	                       int flags) override {
		// Notes name, filter and repeat, in that order. Calls to GetImage and ScratchImage pass
		// through without a note.
		loads.push_back(std::string(name) + " " + std::to_string(filter) + " " + std::to_string(repeat));
		return inner->ImageFromFile(name, filter, repeat, usage, cubeMap, allowDownSize, flags);
	}
	kaImage *ScratchImage(const char *name, const kaImageOpts *options, int filter, int repeat, int usage) override {
		return inner->ScratchImage(name, options, filter, repeat, usage);
	}
	bool ReloadGeneratedCacheImages() override { return true; }
	void PrintMemInfo(MemInfo_t *) override {}

	kaImageManager *inner;
	std::vector<std::string> loads;
};

class RenderPresentationTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		glConfig.windowWidth = 800;
		glConfig.windowHeight = 600;
		// An empty frame state is what makes GetPresentationState answer from the window size set
		// above; a test that wants the other path fills it in.
		r_temporalPresentationFrameState = {};
		r_temporalPresentationDynamicResolutionRequested = false;
		r_temporalPresentationTemporalAARequested = false;
		r_temporalPresentationLastInvalidation = nullptr;
		// These two steer and observe the back end's underwater check: the first is the answer it
		// gives, the second counts how often it was asked.
		rb_underwaterViewAvailable = false;
		rb_underwaterViewQueries = 0;
	}
	void TearDown() override {
		R_ShutdownFrameData();
		glConfig = glDeviceConfig_s{};
		r_temporalPresentationFrameState = {};
		r_temporalPresentationDynamicResolutionRequested = false;
		r_temporalPresentationTemporalAARequested = false;
		renderSystem = savedRenderSystem;
	}
	static std::vector<int> Kinds() {
		std::vector<int> kinds;
		for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
			kinds.push_back(cmd->commandId);
		}
		return kinds;
	}

	// The scene-packet capture test reads renderer cvars.
	ScopedConsoleSystems console;
	kaRenderSystem *savedRenderSystem = nullptr;
};

TEST_F(RenderPresentationTest, WithoutAFrameStateTheRecordHoldsTheWindowAndTheTwoRequests) {
	r_temporalPresentationDynamicResolutionRequested = true;
	r_temporalPresentationTemporalAARequested = true;
	const int generation = r_temporalPresentationHistoryGeneration;
	renderPresentationState_s state;
	// Filling the record with 0xcc first makes a field that the call forgets to write stand out,
	// since the expected values are zeros and small numbers.
	std::memset(&state, 0xcc, sizeof(state));
	ASSERT_TRUE(tr.GetPresentationState(state));
	// The layout itself is under test: seven 32-bit words make 28 bytes, and eight one-byte flags
	// after them make 36. A reordered or widened field shifts the rest.
	uint8_t bytes[36];
	std::memcpy(bytes, &state, sizeof(bytes));
	// Frame number 0, output 800 by 600, scene the same size, scale 100 percent, and the
	// generation of the temporal history.
	const int32_t words[7] = {0, 800, 600, 800, 600, 100, generation};
	for (int i = 0; i < 7; i++) {
		int32_t w;
		std::memcpy(&w, bytes + 4 * i, 4);
		EXPECT_EQ(w, words[i]) << "word " << i;
	}
	// Bytes 0 and 2 stand for the two requests made above; with no frame state nothing is active,
	// so the other six are zero.
	const uint8_t flags[8] = {1, 0, 1, 0, 0, 0, 0, 0};
	EXPECT_EQ(std::memcmp(bytes + 28, flags, 8), 0);

	// A negative window size is raised to zero and does not reach the caller.
	glConfig.windowWidth = -5;
	ASSERT_TRUE(tr.GetPresentationState(state));
	EXPECT_EQ(state.outputWidth, 0);
}

TEST_F(RenderPresentationTest, WithAFrameStateEverythingComesFromIt) {
	// Frame 7 with a 1920 by 1080 output and a 1280 by 720 scene, which is 67 percent. SetUp's
	// window is 800 by 600, so a value taken from the window instead would show.
	r_temporalPresentationFrameState = {7, 1920, 1080, 1280, 720, 67, true, true, false, false, {}, 0, {}, {}};
	renderPresentationState_s state;
	ASSERT_TRUE(tr.GetPresentationState(state));
	EXPECT_EQ(state.frameNumber, 7);
	EXPECT_EQ(state.outputWidth, 1920);
	EXPECT_EQ(state.sceneHeight, 720);
	EXPECT_EQ(state.effectiveScalePercent, 67);
	EXPECT_EQ(state.dynamicResolutionActive, 1);
	EXPECT_EQ(state.captureFrozen, 1);
	EXPECT_EQ(state.captureForcedNative, 0);
	EXPECT_EQ(state.temporalAARequested, 0);
}

// The fraction is held to 0 to 1 and the scale to at least 1. A value that is not finite takes the
// lower limit, so infinity gives fraction 0 and not 1. With fraction 0 the call succeeds without
// asking the back end; otherwise its answer is returned, and the settings are kept even when that
// answer is no.
TEST_F(RenderPresentationTest, UnderwaterViewClampsAndAsksTheBackEndOnlyForAFraction) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	struct {
		float fraction, scale;
		bool available;
		float storedFraction, storedScale;
		bool result;
		int queries;
	} cases[] = {
		{-0.5f, 0.2f, false, 0.0f, 1.0f, true, 0},
		{nan, nan, true, 0.0f, 1.0f, true, 0},
		{inf, -inf, true, 0.0f, 1.0f, true, 0},
		{0.5f, 3.0f, false, 0.5f, 3.0f, false, 1},
		{2.0f, 1.5f, true, 1.0f, 1.5f, true, 1},
	};
	for (const auto &c : cases) {
		rb_underwaterViewAvailable = c.available;
		rb_underwaterViewQueries = 0;
		EXPECT_EQ(tr.SetUnderwaterView(c.fraction, kaVec3(0.1f, 0.2f, 0.3f), c.scale), c.result) << c.fraction;
		EXPECT_EQ(tr.underwaterFraction, c.storedFraction) << c.fraction;
		EXPECT_EQ(tr.underwaterVisibilityScale, c.storedScale) << c.fraction;
		// The colour is stored in every case, whatever the call returns.
		EXPECT_EQ(tr.underwaterColor.y, 0.2f);
		EXPECT_EQ(rb_underwaterViewQueries, c.queries) << c.fraction;
	}
}

TEST_F(RenderPresentationTest, PostProcessSettingsAreKeptAndAppended) {
	// The width 0 is raised to 1 so that its reciprocal can be taken. The vector holds 1/width,
	// 1/height, width, height: here 1, 1/200, 1, 200.
	tr.SetPostProcessSourceSize(0, 200);
	EXPECT_EQ(tr.postProcessSourceSize.x, 1.0f);
	EXPECT_EQ(tr.postProcessSourceSize.y, 1.0f / 200.0f);
	EXPECT_EQ(tr.postProcessSourceSize.z, 1.0f);
	EXPECT_EQ(tr.postProcessSourceSize.w, 200.0f);
	tr.SetPostProcessSourceColorSpace(kaVec4(1, 2, 3, 4));
	tr.SetPostProcessSMAAQuality(kaVec4(5, 6, 7, 8));
	// One command per setter, in the order of the calls: the back end gets the values through the
	// list and so applies them at that point of the frame.
	EXPECT_EQ(Kinds(), (std::vector<int>{BECMD_NOP, BECMD_POST_SOURCE_SIZE, BECMD_POST_COLOR_SPACE, BECMD_SMAA_QUALITY}));
	const emptyCommand_t *last = frameData->commandTail;
	EXPECT_EQ(static_cast<const vec4Command_t *>(last)->value[2], 7.0f);

	// Without frame memory the setting is kept and nothing is appended.
	R_ShutdownFrameData();
	tr.SetPostProcessSMAAQuality(kaVec4(9, 9, 9, 9));
	EXPECT_EQ(tr.smaaQualityParms.x, 9.0f);
	// Brought back because TearDown shuts the frame memory down once more.
	R_InitFrameData();
}

TEST_F(RenderPresentationTest, ResettingTheGpuFrameTimingResetsTheMetricsAndTheTemporalHistory) {
	renderGpuFrameTiming_s before;
	tr.GetGpuFrameTiming(before);
	const int history = r_temporalPresentationHistoryGeneration;
	tr.ResetGpuFrameTiming("session unload");
	renderGpuFrameTiming_s after;
	tr.GetGpuFrameTiming(after);
	renderGpuFrameTiming_s metrics;
	R_RendererMetrics_GetGpuFrameTiming(metrics);
	// A reset moves on both the generation and the reset count by one, so a reader holding older
	// timings can tell that they belong to an earlier run.
	EXPECT_EQ(after.generation, before.generation + 1);
	EXPECT_EQ(after.resets, before.resets + 1);
	EXPECT_EQ(std::memcmp(&after, &metrics, sizeof(after)), 0);
	// The same reason text travels on to the temporal presentation, whose history is made invalid
	// along with the timings.
	EXPECT_EQ(r_temporalPresentationHistoryGeneration, history + 1);
	ASSERT_NE(r_temporalPresentationLastInvalidation, nullptr);
	EXPECT_STREQ(r_temporalPresentationLastInvalidation, "session unload");
}

TEST_F(RenderPresentationTest, SpecialEffectsTakeOnlyTheirTypesAndTwelveParameters) {
	CountingImages images(globalImages);
	kaImageManager *savedImages = globalImages;
	globalImages = &images;
	// Shutting down also puts the parameters back to their defaults: eight values for blur, zeros
	// in its other four places and in all twelve of the other effect.
	tr.ShutdownSpecialEffects();
	const float blur[8] = {0.694f, 0.694f, 0.694f, 1.0f, 4.0f, 0.31f, 0.5f, 500.0f};
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(tr.specialEffectParms[SPECIAL_EFFECT_BLUR][i], i < 8 ? blur[i] : 0.0f) << i;
		EXPECT_EQ(tr.specialEffectParms[SPECIAL_EFFECT_AL][i], 0.0f) << i;
	}
	float before[3][12];
	std::memcpy(before, tr.specialEffectParms, sizeof(before));
	// Valid indexes run from 0 to 11, so 12 is the first one past the end. Out-of-range indexes
	// and types are dropped without a trace, which the comparison of the whole array confirms.
	tr.SetSpecialEffectParm(SPECIAL_EFFECT_BLUR, 12, 9.0f);
	tr.SetSpecialEffectParm(SPECIAL_EFFECT_BLUR, -1, 9.0f);
	tr.SetSpecialEffectParm(static_cast<ESpecialEffectType>(0), 0, 9.0f);
	tr.SetSpecialEffectParm(static_cast<ESpecialEffectType>(3), 0, 9.0f);
	EXPECT_EQ(std::memcmp(before, tr.specialEffectParms, sizeof(before)), 0);
	tr.SetSpecialEffectParm(SPECIAL_EFFECT_AL, 11, 2.0f);
	EXPECT_EQ(tr.specialEffectParms[SPECIAL_EFFECT_AL][11], 2.0f);

	tr.SetSpecialEffect(static_cast<ESpecialEffectType>(3), true);
	tr.SetSpecialEffect(static_cast<ESpecialEffectType>(0), true);
	EXPECT_EQ(tr.specialEffectFlags, 0);
	tr.SetSpecialEffect(SPECIAL_EFFECT_AL, true);
	tr.SetSpecialEffect(SPECIAL_EFFECT_AL, true);
	tr.SetSpecialEffect(SPECIAL_EFFECT_BLUR, true);
	// The two flags are 1 for blur and 2 for the other effect. Setting one twice changes nothing,
	// and clearing the second leaves 1.
	EXPECT_EQ(tr.specialEffectFlags, 3);
	// The light image is loaded the first time its effect is switched on and not again on the
	// second call; blur loads nothing.
	EXPECT_EQ(images.loads, (std::vector<std::string>{"gfx/lights/round.tga 0 1"}));
	ASSERT_NE(tr.specialEffectLightImage, nullptr);
	tr.SetSpecialEffect(SPECIAL_EFFECT_AL, false);
	EXPECT_EQ(tr.specialEffectFlags, 1);

	tr.ShutdownSpecialEffects();
	EXPECT_EQ(tr.specialEffectFlags, 0);
	EXPECT_EQ(tr.specialEffectLightImage, nullptr);
	EXPECT_EQ(tr.specialEffectParms[SPECIAL_EFFECT_AL][11], 0.0f);
	// The counting manager is a local object, so the real one must be back in place before the
	// test returns.
	globalImages = savedImages;
}

} // namespace
