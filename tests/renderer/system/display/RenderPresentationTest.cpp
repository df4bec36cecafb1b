// The render system's presentation side: the presentation record, the post-process settings, the
// underwater view, the GPU frame timing and the special effects, over the temporal presentation's
// and the back end's settable stand-ins.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/draw/glsl/PostProcess.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/NamedTestDecl.h"
#include "support/NullDeclManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {


// Finds the one material it holds, and records whether a default was asked for.
class OneMaterialDecls : public NullDeclManager {
public:
	// Logs the request before answering, so a refused lookup is logged too. The answer is null for
	// any name other than postprocess/blur, and also when no material has been set.
	const kaMaterial *FindMaterial(const char *name, bool makeDefault) override {
		finds.push_back(std::string(name) + (makeDefault ? " default" : ""));
		return material != nullptr && std::string(name) == "postprocess/blur" ? material : nullptr;
	}
	// Not owned: the blur test points it at a local material, or leaves it null to act out a
	// missing one.
	const kaMaterial *material = nullptr;
	std::vector<std::string> finds;
};

// The tests work on process-wide state: tr, glConfig, cvars and the temporal frame state. SetUp
// gives each test an 800x600 window and an empty frame state, and TearDown resets the shared
// fields and cvars listed there. A test that touches other shared state has to put it back itself.
class RenderPresentationTest : public LibTest {
public:
	// Public because the lambdas in the temporal resolve table reach it through a reference to
	// this class, which the language does not allow for a protected member.
	viewDef_s view;

protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		// Commands can be appended only while frame memory exists. A new list opens with one
		// BECMD_NOP, so in the tests below a list of one command means that nothing was appended.
		R_InitFrameData();
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		glConfig.windowWidth = 800;
		glConfig.windowHeight = 600;
		// With an empty frame state the presentation record falls back to the window size.
		R_TemporalPresentation_CurrentFrameState() = {};
		r_rendererDynamicResolution.SetInteger(0);
		r_temporalAA.SetInteger(0);
	}
	void TearDown() override {
		// ScaledFrame points this at the fixture's own view, which is destroyed with the test, so
		// the pointer must not stay behind.
		tr.primaryView = nullptr;
		tr.takingScreenshot = false;
		tr.tiledViewport[0] = tr.tiledViewport[1] = 0;
		tr.requestedWindowSize[0] = tr.requestedWindowSize[1] = 0;
		tr.currentRenderCrop = 0;
		tr.currentRenderTexture = nullptr;
		tr.sceneResolutionScalePushed = false;
		r_rendererSSR.SetBool(false);
		r_screenFraction.SetInteger(100);
		r_resolutionScaleMode.SetInteger(1);
		r_resolutionScaleSharpness.SetFloat(0.4f);
		R_ShutdownFrameData();
		glConfig = glDeviceConfig_s{};
		R_TemporalPresentation_CurrentFrameState() = {};
		r_rendererDynamicResolution.SetInteger(0);
		r_temporalAA.SetInteger(0);
		renderSystem = savedRenderSystem;
	}
	// Follows next from the head of the list, so the ids come back in the order in which the
	// commands were appended.
	static std::vector<int> Kinds() {
		std::vector<int> kinds;
		for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
			kinds.push_back(cmd->commandId);
		}
		return kinds;
	}

	// Sets just the width and height in opts, which is what the size checks need; no pixel data is
	// supplied. The static list owns the image, so the pointer stays valid after the test.
	static kaImage *Image(const char *name, int w, int h) {
		images.emplace_back(new kaImage(name));
		// Taken from the list's own entry. Growth of the vector moves the unique_ptr objects but
		// not the images, so pointers handed out earlier stay good.
		kaImage *image = images.back().get();
		image->opts.width = w;
		image->opts.height = h;
		return image;
	}
	// The texture has either a colour image or a depth image, never both. A depth target therefore
	// also serves as a target without a colour image.
	static kaRenderTexture *Target(int w, int h, bool depth = false) {
		targets.emplace_back(depth ? new kaRenderTexture(nullptr, Image("z", w, h))
		                           : new kaRenderTexture(Image("c", w, h), nullptr));
		return targets.back().get();
	}
	// A frame of the current number whose scene is rendered at 1280x720 for a 1920x1080 output.
	void ScaledFrame() {
		temporalFrameState_s &frame = R_TemporalPresentation_CurrentFrameState();
		frame = {};
		// The resolve is refused unless this equals the current frame number; one case lowers it
		// by one to act out an old frame.
		frame.frame = static_cast<uint32_t>(tr.frameCount);
		frame.outputWidth = 1920;
		frame.outputHeight = 1080;
		frame.sceneWidth = 1280;
		frame.sceneHeight = 720;
		// 1280 / 1920 is 66.7 percent, rounded to 67.
		frame.effectiveScale = 67;
		// These values, from the feedback to the screen effects, are read back from the resolve
		// command to show that the frame state was carried over.
		frame.feedback = 0.25f;
		frame.reactiveScale = 0.5f;
		frame.debug = 3;
		// Set flags let the resolve go ahead without temporal AA; with 0 here and temporal AA off
		// it is refused.
		frame.screenEffects.flags = 2;
		frame.screenEffects.ssrSteps = 9;
		view.temporalPrepared = true;
		// Equal generations make the view's history current. Tests subtract one from it to make
		// the history stale.
		view.temporalGeneration = R_TemporalPresentation_HistoryGeneration();
		tr.primaryView = &view;
	}

	// The scene-packet capture test reads renderer cvars.
	ScopedConsoleSystems console;
	// Static, like the two helpers that fill them, and not cleared between tests, so a command may
	// go on pointing at these objects.
	static std::vector<std::unique_ptr<kaImage>> images;
	static std::vector<std::unique_ptr<kaRenderTexture>> targets;
	kaRenderSystem *savedRenderSystem = nullptr;
};
std::vector<std::unique_ptr<kaImage>> RenderPresentationTest::images;
std::vector<std::unique_ptr<kaRenderTexture>> RenderPresentationTest::targets;

TEST_F(RenderPresentationTest, WithoutAFrameStateTheRecordHoldsTheWindow) {
	const uint32_t generation = R_TemporalPresentation_HistoryGeneration();
	renderPresentationState_s state;
	// Filled with 0xcc first, so that a byte the call leaves unwritten shows up as a mismatch
	// instead of passing for zero.
	std::memset(&state, 0xcc, sizeof(state));
	ASSERT_TRUE(tr.GetPresentationState(state));
	// Comparing raw bytes fixes the layout as well as the values: seven 32-bit words take 28 bytes
	// and eight one-byte flags follow, 36 in all.
	uint8_t bytes[36];
	std::memcpy(bytes, &state, sizeof(bytes));
	// Frame number 0, the window size for both the output and the scene, a scale of 100 percent
	// and the history generation.
	const int32_t words[7] = {0, 800, 600, 800, 600, 100, static_cast<int32_t>(generation)};
	for (int i = 0; i < 7; i++) {
		int32_t w;
		// Copied rather than read through a cast pointer, since a byte array need not be aligned
		// for a 32-bit integer.
		std::memcpy(&w, bytes + 4 * i, 4);
		EXPECT_EQ(w, words[i]) << "word " << i;
	}
	const uint8_t flags[8] = {0, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(std::memcmp(bytes + 28, flags, 8), 0);

	// A negative window size is recorded as 0 instead of being passed on.
	glConfig.windowWidth = -5;
	ASSERT_TRUE(tr.GetPresentationState(state));
	EXPECT_EQ(state.outputWidth, 0);
}

TEST_F(RenderPresentationTest, WithAFrameStateEverythingComesFromIt) {
	temporalFrameState_s &frame = R_TemporalPresentation_CurrentFrameState();
	frame = {};
	frame.frame = 7;
	frame.outputWidth = 1920;
	frame.outputHeight = 1080;
	frame.sceneWidth = 1280;
	frame.sceneHeight = 720;
	frame.effectiveScale = 67;
	frame.dynamicRequested = frame.dynamicActive = true;
	frame.captureFrozen = true;
	renderPresentationState_s state;
	ASSERT_TRUE(tr.GetPresentationState(state));
	EXPECT_EQ(state.frameNumber, 7);
	// The window is still 800x600 here, so 1920 can only have come from the frame state.
	EXPECT_EQ(state.outputWidth, 1920);
	EXPECT_EQ(state.sceneHeight, 720);
	EXPECT_EQ(state.effectiveScalePercent, 67);
	EXPECT_EQ(state.dynamicResolutionActive, 1);
	EXPECT_EQ(state.captureFrozen, 1);
	// Requests that the frame state does not set have to read 0.
	EXPECT_EQ(state.captureForcedNative, 0);
	EXPECT_EQ(state.temporalAARequested, 0);
}

TEST_F(RenderPresentationTest, UnderwaterViewClampsAndAsksTheBackEndOnlyForAFraction) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Without a context (no GLSL) the back end cannot draw the view: only an amount of nothing
	// answers true, without asking it.
	struct {
		// Negative and non-finite fractions are stored as 0 and those above 1 as 1. Infinity
		// therefore gives 0, while 2.0 gives 1. The scales 0.2, NaN and minus infinity are stored
		// as 1, and 3.0 is kept.
		float fraction, scale;
		float storedFraction, storedScale;
		bool result;
	} cases[] = {
		{-0.5f, 0.2f, 0.0f, 1.0f, true},
		{nan, nan, 0.0f, 1.0f, true},
		{inf, -inf, 0.0f, 1.0f, true},
		{0.5f, 3.0f, 0.5f, 3.0f, false},
		{2.0f, 1.5f, 1.0f, 1.5f, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(tr.SetUnderwaterView(c.fraction, kaVec3(0.1f, 0.2f, 0.3f), c.scale), c.result) << c.fraction;
		// The values are stored even when the call returns false, so these checks hold for the
		// refused rows too.
		EXPECT_EQ(tr.underwaterFraction, c.storedFraction) << c.fraction;
		EXPECT_EQ(tr.underwaterVisibilityScale, c.storedScale) << c.fraction;
		EXPECT_EQ(tr.underwaterColor.y, 0.2f);
	}
}

TEST_F(RenderPresentationTest, PostProcessSettingsAreKeptAndAppended) {
	// x and y are the reciprocals of the size and z and w the size itself. A width of 0 counts as
	// 1, which avoids a division by zero: 0 by 200 gives 1, 1/200, 1 and 200.
	tr.SetPostProcessSourceSize(0, 200);
	EXPECT_EQ(tr.postProcessSourceSize.x, 1.0f);
	EXPECT_EQ(tr.postProcessSourceSize.y, 1.0f / 200.0f);
	EXPECT_EQ(tr.postProcessSourceSize.z, 1.0f);
	EXPECT_EQ(tr.postProcessSourceSize.w, 200.0f);
	tr.SetPostProcessSourceColorSpace(kaVec4(1, 2, 3, 4));
	tr.SetPostProcessSMAAQuality(kaVec4(5, 6, 7, 8));
	// Each setter appends one command of its own kind, in call order, behind the NOP that opens
	// the list.
	EXPECT_EQ(Kinds(), (std::vector<int>{BECMD_NOP, BECMD_POST_SOURCE_SIZE, BECMD_POST_COLOR_SPACE, BECMD_SMAA_QUALITY}));
	const emptyCommand_t *last = frameData->commandTail;
	// The last command is the SMAA one, and its third component is the 7 of 5, 6, 7, 8, so the
	// command carries the values themselves.
	EXPECT_EQ(static_cast<const vec4Command_t *>(last)->value[2], 7.0f);

	// Without frame memory the setting is kept and nothing is appended.
	R_ShutdownFrameData();
	tr.SetPostProcessSMAAQuality(kaVec4(9, 9, 9, 9));
	EXPECT_EQ(tr.smaaQualityParms.x, 9.0f);
	// Frame memory is brought back because TearDown shuts it down once more.
	R_InitFrameData();
}

TEST_F(RenderPresentationTest, ResettingTheGpuFrameTimingResetsTheMetricsAndTheTemporalHistory) {
	renderGpuFrameTiming_s before;
	// The generation and the reset count run on across tests, so they are compared with a reading
	// taken first.
	tr.GetGpuFrameTiming(before);
	const uint32_t history = R_TemporalPresentation_HistoryGeneration();
	tr.ResetGpuFrameTiming("session unload");
	renderGpuFrameTiming_s after;
	tr.GetGpuFrameTiming(after);
	renderGpuFrameTiming_s metrics;
	R_RendererMetrics_GetGpuFrameTiming(metrics);
	EXPECT_EQ(after.generation, before.generation + 1);
	EXPECT_EQ(after.resets, before.resets + 1);
	// The whole record is compared, so the render system has to hand out the same timing that the
	// metrics hold.
	EXPECT_EQ(std::memcmp(&after, &metrics, sizeof(after)), 0);
	EXPECT_EQ(R_TemporalPresentation_HistoryGeneration(), history + 1);
	ASSERT_NE(R_TemporalPresentation_LastHistoryResetReason(), nullptr);
	// The reason given to the reset is passed on to the temporal history, where it can be read
	// back.
	EXPECT_STREQ(R_TemporalPresentation_LastHistoryResetReason(), "session unload");
}

TEST_F(RenderPresentationTest, SpecialEffectsTakeOnlyTheirTypesAndTwelveParameters) {
	// Shutdown also puts the parameters back to their defaults: eight blur values followed by four
	// zeros, and twelve zeros for the other effect.
	tr.ShutdownSpecialEffects();
	const float blur[8] = {0.694f, 0.694f, 0.694f, 1.0f, 4.0f, 0.31f, 0.5f, 500.0f};
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(tr.specialEffectParms[SPECIAL_EFFECT_BLUR][i], i < 8 ? blur[i] : 0.0f) << i;
		EXPECT_EQ(tr.specialEffectParms[SPECIAL_EFFECT_AL][i], 0.0f) << i;
	}
	// The effect type is the row index. Row 0 belongs to no effect but is compared as well, so a
	// write through the invalid type 0 would be noticed.
	float before[3][12];
	std::memcpy(before, tr.specialEffectParms, sizeof(before));
	// Rows follow one another in memory: index 12 of row 1 would be element 0 of row 2, and index
	// -1 the last element of row 0. Both have to be refused to keep the neighbouring rows intact.
	tr.SetSpecialEffectParm(SPECIAL_EFFECT_BLUR, 12, 9.0f);
	tr.SetSpecialEffectParm(SPECIAL_EFFECT_BLUR, -1, 9.0f);
	tr.SetSpecialEffectParm(static_cast<ESpecialEffectType>(0), 0, 9.0f);
	tr.SetSpecialEffectParm(static_cast<ESpecialEffectType>(3), 0, 9.0f);
	EXPECT_EQ(std::memcmp(before, tr.specialEffectParms, sizeof(before)), 0);
	// 11 is the last valid index of the twelve.
	tr.SetSpecialEffectParm(SPECIAL_EFFECT_AL, 11, 2.0f);
	EXPECT_EQ(tr.specialEffectParms[SPECIAL_EFFECT_AL][11], 2.0f);

	tr.SetSpecialEffect(static_cast<ESpecialEffectType>(3), true);
	tr.SetSpecialEffect(static_cast<ESpecialEffectType>(0), true);
	// The types double as bits, blur 1 and AL 2. Type 3 has to be refused, or it would turn on
	// both effects at once.
	EXPECT_EQ(tr.specialEffectFlags, 0);
	tr.SetSpecialEffect(SPECIAL_EFFECT_AL, true);
	// Turning an effect on again changes nothing: the flags stay 2, and adding the blur gives 2 |
	// 1 = 3.
	tr.SetSpecialEffect(SPECIAL_EFFECT_AL, true);
	tr.SetSpecialEffect(SPECIAL_EFFECT_BLUR, true);
	EXPECT_EQ(tr.specialEffectFlags, 3);
	ASSERT_NE(tr.specialEffectLightImage, nullptr);
	// Asking for the same name with the same parameters returns the image already registered, so
	// comparing pointers shows which image the effect took.
	EXPECT_EQ(tr.specialEffectLightImage, globalImages->GetImageWithParameters("gfx/lights/round.tga", TF_LINEAR,
	                                                                            TR_CLAMP, TD_SPECULAR));
	// Clears just its own bit: 3 becomes 1 and the blur stays on.
	tr.SetSpecialEffect(SPECIAL_EFFECT_AL, false);
	EXPECT_EQ(tr.specialEffectFlags, 1);

	tr.ShutdownSpecialEffects();
	EXPECT_EQ(tr.specialEffectFlags, 0);
	EXPECT_EQ(tr.specialEffectLightImage, nullptr);
	EXPECT_EQ(tr.specialEffectParms[SPECIAL_EFFECT_AL][11], 0.0f);
}

TEST_F(RenderPresentationTest, TheSpecialEffectsCommandCarriesTheBlurAndGlowValues) {
	// The game's mask (1 blur, 2 glow) or r_forceSpecialEffects above 0 in its place; none for a view
	// with a negative id.
	const struct {
		// A forced mask replaces the game's mask and is not added to it: flags 2 with force 1 give
		// 1, not 3.
		int flags, force, viewId;
		int mask; // -1: no command
	} rows[] = {{1, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}, {0, 3, 0, 3}, {2, 1, 0, 1}, {0, 0, 0, -1}, {1, 0, -1, -1}};
	viewDef_s view;
	for (const auto &row : rows) {
		// Each row has to start from an empty list. The last two rows expect no command, and one
		// left from an earlier row would be found by the search below.
		R_InitFrameData();
		tr.specialEffectFlags = row.flags;
		r_forceSpecialEffects.SetInteger(row.force);
		view.request.viewID = row.viewId;
		tr.specialEffectParms[SPECIAL_EFFECT_BLUR][4] = 4.0f;
		R_AddSpecialEffects(&view);
		const specialEffectsCommand_t *cmd = nullptr;
		for (const emptyCommand_t *c = frameData->commandHead; c != nullptr; c = c->next) {
			if (c->commandId == BECMD_SPECIAL_EFFECTS) {
				cmd = static_cast<const specialEffectsCommand_t *>(c);
			}
		}
		EXPECT_EQ(cmd != nullptr ? cmd->effectMask : -1, row.mask) << row.flags << " " << row.force;
		if (cmd != nullptr) {
			EXPECT_EQ(cmd->viewDef, &view);
			// The command holds the parameters as one flat array with twelve values for each type,
			// so 12 + 4 is parameter 4 of the blur, whose type is 1.
			EXPECT_EQ(cmd->parms[12 + 4], 4.0f);
		}
	}
	// TearDown does not reset this cvar, so the test does it here.
	r_forceSpecialEffects.SetInteger(0);
	tr.ShutdownSpecialEffects();
}

TEST_F(RenderPresentationTest, TheTemporalResolveIsAppendedOnlyForTheCurrentFrameAndMatchingTextures) {
	kaRenderTexture *color = Target(1280, 720);
	kaRenderTexture *depth = Target(1280, 720, true);
	kaRenderTexture *historyA = Target(1920, 1080);
	kaRenderTexture *historyB = Target(1920, 1080);
	kaRenderTexture *small = Target(640, 360);
	struct {
		const char *what;
		// Applied after ScaledFrame has built a good frame, to spoil one condition. With null the
		// frame stays good and the textures alone decide.
		void (*change)(RenderPresentationTest &);
		// In the order of the call: scene colour, scene depth and the two histories. The colour
		// must have the scene size, 1280x720, and the second history the output size, 1920x1080,
		// and it must differ from the first. The first history may be null.
		kaRenderTexture *a, *b, *c, *d;
		bool result;
	} cases[] = {
		{"a previous frame's state", [](RenderPresentationTest &) { R_TemporalPresentation_CurrentFrameState().frame--; },
		 color, depth, historyA, historyB, false},
		{"no effect and no temporal AA",
		 [](RenderPresentationTest &) { R_TemporalPresentation_CurrentFrameState().screenEffects.flags = 0; }, color,
		 depth, historyA, historyB, false},
		{"a view outside temporal presentation", [](RenderPresentationTest &t) { t.view.temporalPrepared = false; },
		 color, depth, historyA, historyB, false},
		{"a stale history generation under temporal AA",
		 [](RenderPresentationTest &t) {
			 // The generation is compared here because temporal AA is on, so the stale history is
			 // what refuses this case.
			 R_TemporalPresentation_CurrentFrameState().taaRequested = true;
			 t.view.temporalGeneration--;
		 },
		 color, depth, historyA, historyB, false},
		{"no primary view", [](RenderPresentationTest &) { tr.primaryView = nullptr; }, color, depth, historyA,
		 historyB, false},
		{"a scene colour of another size", nullptr, small, depth, historyA, historyB, false},
		{"a history of the scene size", nullptr, color, depth, historyA, Target(1280, 720), false},
		{"one history twice", nullptr, color, depth, historyA, historyA, false},
		{"a history that is the scene colour", nullptr, color, depth, nullptr, color, false},
		{"a null depth", nullptr, color, nullptr, historyA, historyB, false},
		{"only the second history", nullptr, color, depth, nullptr, historyB, true},
		{"both histories", nullptr, color, depth, historyA, historyB, true},
	};
	for (const auto &c : cases) {
		// A new list for each case, so its size is 1 after a refusal and 2 after an accepted
		// resolve.
		R_ShutdownFrameData();
		R_InitFrameData();
		// The view is reset before ScaledFrame fills it in, so that what one case changed does not
		// reach the next.
		view = viewDef_s{};
		r_temporalAA.SetInteger(0);
		ScaledFrame();
		if (c.change != nullptr) {
			c.change(*this);
		}
		EXPECT_EQ(tr.ResolveTemporalPresentation(c.a, c.b, c.c, c.d), c.result) << c.what;
		EXPECT_EQ(Kinds().size(), c.result ? 2u : 1u) << c.what;
	}
	// The last case's record: the state, the generation, valid history and the frame state's values.
	const resolveTemporalPresentationCommand_t *cmd = static_cast<const resolveTemporalPresentationCommand_t *>(frameData->commandTail);
	ASSERT_EQ(cmd->commandId, BECMD_RESOLVE_TEMPORAL);
	EXPECT_EQ(cmd->sceneTexture, color);
	EXPECT_EQ(cmd->historyTexture, historyA);
	EXPECT_EQ(cmd->view, &view);
	EXPECT_EQ(cmd->presentation.frameNumber, tr.frameCount);
	EXPECT_EQ(cmd->presentation.sceneWidth, 1280);
	EXPECT_EQ(cmd->presentation.effectiveScalePercent, 67);
	EXPECT_EQ(static_cast<uint32_t>(cmd->historyGeneration), R_TemporalPresentation_HistoryGeneration());
	EXPECT_FALSE(cmd->historyUsable); // the view did not mark its history valid
	EXPECT_FALSE(cmd->capture);
	EXPECT_EQ(cmd->feedback, 0.25f);
	EXPECT_EQ(cmd->reactiveScale, 0.5f);
	EXPECT_EQ(cmd->debug, 3);
	EXPECT_EQ(cmd->screenEffects.flags, 2u);
	EXPECT_EQ(cmd->screenEffects.ssrSteps, 9);

	// The back end receives it.
	const int fallbacks = rg_temporalResolveStats.outcomes[TRO_FALLBACK];
	R_IssueRenderCommands();
	EXPECT_EQ(rg_temporalResolveStats.outcomes[TRO_FALLBACK], fallbacks + 1);
}

TEST_F(RenderPresentationTest, TheTemporalResolveMarksHistoryValidOnlyWithoutAReset) {
	kaRenderTexture *color = Target(1280, 720);
	kaRenderTexture *depth = Target(1280, 720, true);
	kaRenderTexture *historyA = Target(1920, 1080);
	kaRenderTexture *historyB = Target(1920, 1080);
	struct {
		// A screenshot or a frozen capture makes the resolve a reset, which goes ahead even with a
		// stale generation. The same stale generation without a reset is refused, as in the last
		// row.
		bool screenshot, frozen, usable, staleGeneration;
		// The command reports reset as capture and valid as historyUsable. The latter needs a
		// usable view history and no reset. A refused row appends no command, so neither is
		// checked for it.
		bool result, reset, valid;
	} cases[] = {
		{false, false, true, false, true, false, true},
		{true, false, true, true, true, true, false}, // a reset needs no current history
		{false, true, true, false, true, true, false},
		{false, false, false, false, true, false, false}, // the view's history is not usable
		{false, false, true, true, false, false, false},
	};
	for (const auto &c : cases) {
		view = viewDef_s{};
		ScaledFrame();
		R_TemporalPresentation_CurrentFrameState().taaRequested = true;
		R_TemporalPresentation_CurrentFrameState().captureFrozen = c.frozen;
		view.temporalHistoryUsable = c.usable;
		// ScaledFrame has just given the view the current generation, so subtracting 1 makes it
		// stale and subtracting 0 leaves it current.
		view.temporalGeneration -= c.staleGeneration ? 1 : 0;
		tr.takingScreenshot = c.screenshot;
		// Has to stop the test on a mismatch, because the tail read below is a resolve command
		// only after a successful call.
		ASSERT_EQ(tr.ResolveTemporalPresentation(color, depth, historyA, historyB), c.result);
		if (c.result) {
			const resolveTemporalPresentationCommand_t *cmd = static_cast<const resolveTemporalPresentationCommand_t *>(frameData->commandTail);
			EXPECT_EQ(cmd->capture, c.reset);
			EXPECT_EQ(cmd->historyUsable, c.valid);
		}
	}
}

TEST_F(RenderPresentationTest, TheScaledSceneIsPresentedOnlyBelowTheWindowSizeInTheHighQualityModes) {
	// The window is given the 1920x1080 output size of the frame state.
	glConfig.windowWidth = 1920;
	glConfig.windowHeight = 1080;
	struct {
		const char *what;
		int mode;
		int sceneWidth, sceneHeight; // of the frame state; the texture follows unless textureWidth is set
		int textureWidth;
		// Both 0 and 1 count as a single sample: the row with 1 is presented and the one with 4 is
		// refused.
		int samples;
		bool es, tiledLarger;
		bool result;
	} cases[] = {
		{"mode 1", 1, 1280, 720, 0, 0, false, false, false},
		{"the scene at the output size", 2, 1920, 1080, 0, 0, false, false, false},
		{"a scene wider than the output", 3, 2000, 720, 0, 0, false, false, false},
		{"an ES context", 2, 1280, 720, 0, 0, true, false, false},
		{"tiling beyond the window", 2, 1280, 720, 0, 0, false, true, false},
		{"a texture of another size", 2, 1280, 720, 1000, 0, false, false, false},
		{"a multisampled texture", 2, 1280, 720, 0, 4, false, false, false},
		{"equal in one direction only", 2, 1920, 720, 0, 1, false, false, true},
		{"mode 3", 3, 1280, 720, 0, 0, false, false, true},
	};
	for (const auto &c : cases) {
		ScaledFrame();
		// Has to come after ScaledFrame, which sets the scene size to 1280x720 each time.
		R_TemporalPresentation_CurrentFrameState().sceneWidth = c.sceneWidth;
		R_TemporalPresentation_CurrentFrameState().sceneHeight = c.sceneHeight;
		r_resolutionScaleMode.SetInteger(c.mode);
		glConfig.backendCaps.profile = c.es ? RENDERER_CONTEXT_PROFILE_ES : RENDERER_CONTEXT_PROFILE_CORE;
		// The tiling row asks for 4000x3000 over a window of 1920x1080 and is refused; zeros leave
		// tiling out of the other rows.
		tr.tiledViewport[0] = c.tiledLarger ? 4000 : 0;
		tr.tiledViewport[1] = c.tiledLarger ? 3000 : 0;
		tr.requestedWindowSize[0] = c.tiledLarger ? 1920 : 0;
		tr.requestedWindowSize[1] = c.tiledLarger ? 1080 : 0;
		kaRenderTexture *scene = Target(c.textureWidth != 0 ? c.textureWidth : c.sceneWidth, c.sceneHeight);
		scene->GetColorImage(0)->opts.numSamples = c.samples;
		// The list is not cleared between the rows, so each row is judged by its growth. The two
		// accepted rows and the call after the loop make up the three commands issued at the end.
		const size_t before = Kinds().size();
		EXPECT_EQ(tr.PresentScaledScene(scene), c.result) << c.what;
		EXPECT_EQ(Kinds().size(), before + (c.result ? 1u : 0u)) << c.what;
	}
	// The state left by the last row is one that is presented, so the null texture alone causes
	// this refusal, and the uninitialised device alone causes the next.
	EXPECT_FALSE(tr.PresentScaledScene(nullptr));
	glConfig.isInitialized = false;
	EXPECT_FALSE(tr.PresentScaledScene(Target(1280, 720)));
	glConfig.isInitialized = true;

	// The sharpness reaches the command unchanged, along with mode 3, which the last row left set.
	r_resolutionScaleSharpness.SetFloat(1.5f);
	ASSERT_TRUE(tr.PresentScaledScene(Target(1280, 720)));
	const presentScaledSceneCommand_t *cmd = static_cast<const presentScaledSceneCommand_t *>(frameData->commandTail);
	EXPECT_EQ(cmd->sceneWidth, 1280);
	EXPECT_EQ(cmd->sceneHeight, 720);
	EXPECT_EQ(cmd->outputWidth, 1920);
	EXPECT_EQ(cmd->outputHeight, 1080);
	EXPECT_EQ(cmd->upscaleMode, 3);
	EXPECT_EQ(cmd->sharpness, 1.5f);
	// The back end presents the three records and reports the unchanged mode and size once.
	Common().Clear();
	R_IssueRenderCommands();
	const std::string out = Common().Output();
	const std::string line = "OpenGL: scaled scene 1280x720 presented with r_resolutionScaleMode 3\n";
	EXPECT_NE(out.find(line), std::string::npos) << out;
	// The first and the last position agree only when the line occurs once. Two of the three
	// commands are 1280x720 in mode 3, but just the first of them is reported.
	EXPECT_EQ(out.find(line), out.rfind(line)) << out;
}

TEST_F(RenderPresentationTest, TheScreenFractionCropsTheSceneBelowNativeResolution) {
	glConfig.windowWidth = 640;
	glConfig.windowHeight = 480;
	// Crop 0 is the area that the fractions are taken of. 5 is raised to 10 and gives 64x48, 50
	// gives 320x240 and 75 gives 480x360.
	tr.renderCrops[0] = {0, 0, 640, 480};
	// A default view covers the whole screen. The one used further down with a width of 320 does
	// not, and is refused.
	const renderView_s whole;
	struct {
		const char *what;
		int fraction, mode;
		bool es, temporalAA;
		int cropWidth, cropHeight; // 0: refused
	} cases[] = {
		{"5 counts as 10", 5, 0, false, false, 64, 48},
		{"50 in the legacy mode", 50, 0, false, false, 320, 240},
		{"100 is supersampling's", 100, 0, false, false, 0, 0},
		{"the legacy mode under temporal AA", 50, 0, false, true, 0, 0},
		{"a blit mode off ES", 50, 1, false, false, 0, 0},
		{"a blit mode on ES", 75, 2, true, false, 480, 360},
	};
	for (const auto &c : cases) {
		r_screenFraction.SetInteger(c.fraction);
		r_resolutionScaleMode.SetInteger(c.mode);
		glConfig.backendCaps.profile = c.es ? RENDERER_CONTEXT_PROFILE_ES : RENDERER_CONTEXT_PROFILE_CORE;
		r_temporalAA.SetInteger((c.temporalAA) ? 1 : 0);
		// Cleared first, because the legacy mode has to leave it at 0 while a blit mode records
		// the size of its crop there.
		tr.sceneResolutionCropSize[0] = tr.sceneResolutionCropSize[1] = 0;
		const bool pushed = tr.PushSceneResolutionScale(whole);
		ASSERT_EQ(pushed, c.cropWidth != 0) << c.what;
		EXPECT_EQ(tr.sceneResolutionScalePushed, pushed) << c.what;
		if (pushed) {
			EXPECT_EQ(tr.currentRenderCrop, 1) << c.what;
			EXPECT_EQ(tr.renderCrops[1].width, c.cropWidth) << c.what;
			EXPECT_EQ(tr.renderCrops[1].height, c.cropHeight) << c.what;
			EXPECT_EQ(tr.sceneResolutionCropSize[0], c.mode != 0 ? c.cropWidth : 0) << c.what;
		}
		// Also called after a refused push, where it has to leave the crop index at 0.
		tr.PopSceneResolutionScale();
		EXPECT_EQ(tr.currentRenderCrop, 0) << c.what;
		EXPECT_FALSE(tr.sceneResolutionScalePushed);
	}

	r_screenFraction.SetInteger(50);
	r_resolutionScaleMode.SetInteger(0);
	r_temporalAA.SetInteger(0);
	renderView_s part;
	part.width = 320;
	EXPECT_FALSE(tr.PushSceneResolutionScale(part));
	tr.CropRenderSize(320, 240, false, false);
	EXPECT_FALSE(tr.PushSceneResolutionScale(whole)); // a crop is open
	tr.PopSceneResolutionScale();                     // not ours: left alone
	EXPECT_EQ(tr.currentRenderCrop, 1);
	// Closes the crop opened by CropRenderSize, which the pop above left open, so that the tiling
	// checks start from crop 0 again.
	tr.UnCrop();
	// Tiling in the legacy mode needs the window to be the tile.
	tr.tiledViewport[0] = 640;
	tr.tiledViewport[1] = 480;
	// A window of 800x600 around a 640x480 tile is refused; once both are 640x480 the push is
	// accepted.
	tr.requestedWindowSize[0] = 800;
	tr.requestedWindowSize[1] = 600;
	EXPECT_FALSE(tr.PushSceneResolutionScale(whole));
	tr.requestedWindowSize[0] = 640;
	tr.requestedWindowSize[1] = 480;
	EXPECT_TRUE(tr.PushSceneResolutionScale(whole));
	tr.PopSceneResolutionScale();
	tr.tiledViewport[0] = tr.tiledViewport[1] = 0;

	// On ES a multisampled scene target cannot take the blit: one notice for the run.
	r_resolutionScaleMode.SetInteger(1);
	glConfig.backendCaps.profile = RENDERER_CONTEXT_PROFILE_ES;
	kaRenderTexture *multisampled = Target(640, 480);
	// The fraction is still 50 and the view whole, so here the sample count decides.
	multisampled->GetColorImage(0)->opts.numSamples = 4;
	tr.currentRenderTexture = multisampled;
	Common().Clear();
	EXPECT_FALSE(tr.PushSceneResolutionScale(whole));
	// A depth target has no colour image whose samples could be read, and is refused too.
	tr.currentRenderTexture = Target(640, 480, true); // no colour image
	EXPECT_FALSE(tr.PushSceneResolutionScale(whole));
	const std::string notice = "r_screenFraction: inactive -- the scene target is multisampled, which cannot receive "
	                           "a blit on ES.\n";
	// At most, not exactly, one notice: if it was already given earlier in the run, the output is
	// empty and both searches below find nothing, which also counts as equal.
	EXPECT_LE(Common().Output().size(), notice.size());
	EXPECT_EQ(Common().Output().find("multisampled, which cannot receive"), Common().Output().rfind("multisampled"));
	glConfig.isInitialized = false;
	// The multisampling check is out of the way without a target, leaving the uninitialised device
	// as the cause of the refusal.
	tr.currentRenderTexture = nullptr;
	EXPECT_FALSE(tr.PushSceneResolutionScale(whole));
}

TEST_F(RenderPresentationTest, SMAALookupTexturesAreCheckedInOrderAndTheSuccessLineRepeatsOnlyAfterAReallocation) {
	// The lookup textures are validated only with GLSL 1.30. The end of the test turns it off and
	// expects a quiet refusal, without a warning.
	glConfig.hasGlsl = true;
	glConfig.hasGlsl130 = true;
	// Clears the log first and then demands exactly one warning, so the validation has to stop at
	// the first thing it finds wrong.
	auto expectWarning = [this](const char *warning) {
		Common().Clear();
		EXPECT_FALSE(tr.ValidateSMAALookupTextures()) << warning;
		EXPECT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
		EXPECT_TRUE(Common().Warned(warning)) << Common().WarningLines();
	};
	// A registry of the test's own: earlier tests leave the intrinsic images in the shared one.
	struct ScopedRegistry {
		kaImageManager images;
		// Member initialisers run before the constructor body, so this holds the shared registry
		// before the global pointer is changed.
		kaImageManager *saved = globalImages;
		ScopedRegistry() { globalImages = &images; }
		// Runs on each way out of the test, including the early return of a failed ASSERT.
		~ScopedRegistry() { globalImages = saved; }
	} registry;
	// The registry holds neither image, then only the area.
	ASSERT_EQ(globalImages->GetImage("_smaaArea"), nullptr);
	expectWarning("SMAA lookup image '_smaaArea' is unavailable.");
	kaImageOpts lookup;
	lookup.format = FMT_RGBA8;
	lookup.width = 160;
	lookup.height = 560;
	kaImage &area = *globalImages->ScratchImage("_smaaArea", &lookup, TF_LINEAR, TR_CLAMP, TD_LOOKUP_TABLE);
	// Marks the area image as loaded, so that the next check gets past it and reports the search
	// image.
	area.texnum = 1;
	expectWarning("SMAA lookup image '_smaaSearch' is unavailable.");
	lookup.width = 64;
	lookup.height = 16;
	kaImage &search = *globalImages->ScratchImage("_smaaSearch", &lookup, TF_LINEAR, TR_CLAMP, TD_LOOKUP_TABLE);
	// Puts right whatever the case before spoiled on either image, so that each case has a single
	// thing wrong.
	auto good = [&] {
		area.opts.width = 160;
		area.opts.height = 560;
		search.opts.width = 64;
		search.opts.height = 16;
		for (kaImage *image : {&area, &search}) {
			image->texnum = 1;
			image->opts.format = FMT_RGBA8;
			image->filter = TF_LINEAR;
			image->repeat = TR_CLAMP;
		}
	};
	struct {
		// The lambdas capture nothing, which lets them convert to plain function pointers; the
		// images therefore come in as parameters.
		void (*spoil)(kaImage &area, kaImage &search);
		// Values without a name are reached by number: filter 3 and repeat mode 6 are reported as
		// unknown, while repeat mode 3 is reported as clampToBorder.
		const char *warning;
	} cases[] = {
		{[](kaImage &a, kaImage &) { a.texnum = kaImage::TEXTURE_NOT_LOADED; },
		 "SMAA lookup image '_smaaArea' exists but is not loaded."},
		{[](kaImage &, kaImage &s) { s.opts.height = 32; },
		 "SMAA lookup image '_smaaSearch' has unexpected dimensions 64 x 32 (expected 64 x 16)."},
		{[](kaImage &a, kaImage &) { a.opts.format = FMT_DEPTH; },
		 "SMAA lookup image '_smaaArea' has unexpected format"},
		{[](kaImage &a, kaImage &) { a.filter = TF_NEAREST; },
		 "SMAA lookup image '_smaaArea' has unexpected filter nearest (expected linear)."},
		{[](kaImage &, kaImage &s) { s.filter = TF_DEFAULT; },
		 "SMAA lookup image '_smaaSearch' has unexpected filter default (expected linear)."},
		{[](kaImage &a, kaImage &) { a.filter = static_cast<textureFilter_t>(3); },
		 "SMAA lookup image '_smaaArea' has unexpected filter unknown (expected linear)."},
		{[](kaImage &a, kaImage &) { a.repeat = TR_REPEAT; },
		 "SMAA lookup image '_smaaArea' has unexpected repeat mode repeat (expected clamp)."},
		{[](kaImage &a, kaImage &) { a.repeat = TR_MIRRORED_REPEAT; },
		 "has unexpected repeat mode mirroredRepeat (expected clamp)."},
		{[](kaImage &a, kaImage &) { a.repeat = static_cast<textureRepeat_t>(3); },
		 "has unexpected repeat mode clampToBorder (expected clamp)."},
		{[](kaImage &a, kaImage &) { a.repeat = TR_CLAMP_TO_ZERO; },
		 "has unexpected repeat mode clampToZero (expected clamp)."},
		{[](kaImage &, kaImage &s) { s.repeat = TR_CLAMP_TO_ZERO_ALPHA; },
		 "SMAA lookup image '_smaaSearch' has unexpected repeat mode clampToZeroAlpha (expected clamp)."},
		{[](kaImage &a, kaImage &) { a.repeat = static_cast<textureRepeat_t>(6); },
		 "has unexpected repeat mode unknown (expected clamp)."},
	};
	for (const auto &c : cases) {
		good();
		c.spoil(area, search);
		expectWarning(c.warning);
	}

	good();
	// The format is printed as a number, so it is built here from the enumerator rather than
	// written out.
	const std::string line = "SMAA lookup textures validated: _smaaArea=160x560 format=" +
	                         std::to_string(static_cast<int>(FMT_RGBA8)) + " filter=linear repeat=clamp, " +
	                         "_smaaSearch=64x16 format=" + std::to_string(static_cast<int>(FMT_RGBA8)) +
	                         " filter=linear repeat=clamp\n";
	auto lines = [&] {
		const std::string out = Common().Output();
		int count = 0;
		// Going on from at + 1 steps past the start of the last match, so the loop ends once no
		// further line is found.
		for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
			count++;
		}
		return count;
	};
	Common().Clear();
	EXPECT_TRUE(tr.ValidateSMAALookupTextures());
	EXPECT_TRUE(tr.ValidateSMAALookupTextures());
	EXPECT_EQ(lines(), 1);
	// A changed storage generation on either image brings the success line once more. Repeated
	// checks without a change stay silent, so the count goes 1, 2, 3 over five further successful
	// calls or fewer.
	search.storageGeneration++;
	EXPECT_TRUE(tr.ValidateSMAALookupTextures());
	EXPECT_EQ(lines(), 2);
	area.storageGeneration++;
	EXPECT_TRUE(tr.ValidateSMAALookupTextures());
	EXPECT_TRUE(tr.ValidateSMAALookupTextures());
	EXPECT_EQ(lines(), 3);
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();

	glConfig.hasGlsl130 = false;
	EXPECT_FALSE(tr.ValidateSMAALookupTextures());
	EXPECT_TRUE(Common().warnings.empty());
	// No texture was created for the number 1, so both images go back to not loaded before the
	// registry that made them goes away.
	area.texnum = search.texnum = kaImage::TEXTURE_NOT_LOADED;
}

TEST_F(RenderPresentationTest, MaterialProgramsAreValidWhenEveryProgramStageIs) {
	// Three appended entries after the table's 48 built-in ones.
	R_ResetARBProgramTableForTest();
	const struct {
		// In this table 0x8620 marks a vertex program and 0x8804 a fragment program, as the cases
		// below use them.
		uint32_t target, id;
		bool valid;
		const char *name;
	} appended[] = {{0x8620u, 105, true, "a.vp"}, {0x8804u, 106, true, "a.fp"}, {0x8804u, 107, false, "b.fp"}};
	for (int i = 0; i < 3; i++) {
		progs[48 + i].target = appended[i].target;
		progs[48 + i].programId = appended[i].id;
		progs[48 + i].valid = appended[i].valid;
		std::strcpy(progs[48 + i].fileName, appended[i].name);
	}
	struct program_t {
		// An id of 0 means that the stage has no program of that kind, so it cannot fail on it.
		int vertexProgram, fragmentProgram;
		bool hasGlslProgram;
		uint32_t glslProgramObject;
	};
	struct {
		// Ids are looked up together with their kind: 106 is loaded and valid, yet it fails as a
		// vertex program. 107 exists but is not valid, and 108 is not in the table.
		program_t program;
		bool valid;
	} cases[] = {
		{{105, 106, false, 0}, true},
		{{0, 0, false, 0}, true},       // nothing to validate
		{{106, 0, false, 0}, false},    // 106 is a fragment program
		{{105, 107, false, 0}, false},  // rejected by the driver
		{{105, 108, false, 0}, false},  // never loaded
		{{0, 0, true, 0}, false},       // GLSL that did not link
		{{0, 0, true, 12}, true},
		{{0, 106, true, 12}, true},
	};
	for (const auto &c : cases) {
		kaMaterial material;
		MaterialBuilder build(material);
		build.AddStage(); // the first stage draws without programs
		build.AddStage();
		newShaderStage_t &program = build.AddProgram();
		program.vertexProgram = c.program.vertexProgram;
		program.fragmentProgram = c.program.fragmentProgram;
		program.hasGlslProgram = c.program.hasGlslProgram;
		program.glslProgramObject = c.program.glslProgramObject;
		// As a validation in this context left the stage: linked when it holds a program.
		program.glslValidated = c.program.hasGlslProgram;
		program.glslValid = c.program.glslProgramObject != 0;
		// The stored GLSL result carries the generation of the context it was made in, here the
		// current one.
		program.glslDeviceGeneration = tr.glContextGeneration;
		EXPECT_EQ(tr.ValidateMaterialArbPrograms(&material), c.valid)
		    << c.program.vertexProgram << " " << c.program.fragmentProgram << " " << c.program.glslProgramObject;
		material.FreeData();
	}
	kaMaterial empty;
	// A material without stages has nothing that could fail and is valid, while a null material is
	// not.
	EXPECT_TRUE(tr.ValidateMaterialArbPrograms(&empty));
	EXPECT_FALSE(tr.ValidateMaterialArbPrograms(nullptr));
	// The table is global, so the three appended entries are taken out again for later tests.
	R_ResetARBProgramTableForTest();
}

TEST_F(RenderPresentationTest, TheFullScreenBlurCapturesClearsDepthAndDrawsWithItsParameters) {
	OneMaterialDecls decls;
	kaDeclManager *savedDecls = declManager;
	// The global manager points at a local object until the end of the test, where the saved one
	// is put back.
	declManager = &decls;
	kaMaterial blur;
	NamedTestDecl record{"postprocess/blur", DECL_MATERIAL};
	// Ties the material to its declaration record, through which the cases below mark it as
	// defaulted or parsed.
	blur.base = &record;
	MaterialBuilder(blur).AddStage();
	kaGuiModel gui;
	gui.Clear();
	tr.guiModel = &gui;
	// Both capture targets exist, so both copies are appended.
	kaImageOpts target;
	target.format = FMT_RGBA8;
	target.width = 8;
	target.height = 8;
	globalImages->ScratchImage("_postProcessAlbedo0", &target, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
	target.format = FMT_DEPTH;
	globalImages->ScratchImage("_forwardRenderResolvedDepth", &target, TF_NEAREST, TR_CLAMP, TD_DEPTH);
	// The UI viewport covers 200x200 of the 800x600 window, so the viewport of the drawn view
	// tells which of the two was used.
	glConfig.uiViewport[0] = 100;
	glConfig.uiViewport[1] = 100;
	glConfig.uiViewport[2] = 200;
	glConfig.uiViewport[3] = 200;
	tr.renderCrops[0] = {0, 0, 800, 600};
	tr.useUIViewportFor2D = true;
	renderView_s view;
	view.viewID = 3;

	struct {
		const char *what;
		bool blurOn;
		int viewID;
		const kaMaterial *material;
		bool defaulted, noStages;
	} refusals[] = {
		{"the blur off", false, 3, &blur, false, false},
		{"a demo view", true, -1, &blur, false, false},
		{"no material", true, 3, nullptr, false, false},
		{"a defaulted material", true, 3, &blur, true, false},
		{"a material without stages", true, 3, &blur, false, true},
	};
	for (const auto &c : refusals) {
		// Each row sets all five conditions again, so that just one is wrong at a time. With the
		// blur off the other effect is on, so the flags are not simply empty.
		tr.specialEffectFlags = c.blurOn ? SPECIAL_EFFECT_BLUR : SPECIAL_EFFECT_AL;
		view.viewID = c.viewID;
		decls.material = c.material;
		record.state = c.defaulted ? DECL_STATE_DEFAULTED : DECL_STATE_PARSED;
		blur.stageCount = c.noStages ? 0 : 1;
		tr.EmitFullscreenSpecialEffects(&view);
		EXPECT_EQ(Kinds().size(), 1u) << c.what;
	}
	blur.stageCount = 0;
	blur.entityGui = 1; // a GUI material draws without stages of its own
	record.state = DECL_STATE_PARSED;
	decls.material = &blur;
	view.viewID = 3;
	tr.specialEffectFlags = SPECIAL_EFFECT_BLUR;
	// Parameter 11 differs between the effect and the primary view, so the checks below can tell
	// that the effect's value was used for the drawing and the primary view's value was kept.
	tr.specialEffectParms[SPECIAL_EFFECT_BLUR][11] = 3.5f;
	tr.primaryRenderView.globalParms[11] = -1.0f;
	// Forgets the lookups of the refused rows, leaving just the one made by the next call.
	decls.finds.clear();
	tr.EmitFullscreenSpecialEffects(&view);
	// An entry without the word default shows that no default material was asked for in place of a
	// missing one.
	EXPECT_EQ(decls.finds, (std::vector<std::string>{"postprocess/blur"}));
	// Both copies come before the clear, or the captured depth would hold the cleared value
	// instead of the scene.
	EXPECT_EQ(Kinds(), (std::vector<int>{BECMD_NOP, BECMD_COPY_RENDER, BECMD_COPY_RENDER, BECMD_CLEAR_TARGET,
	                                     BECMD_DRAW_VIEW}));
	const emptyCommand_t *cmd = frameData->commandHead->next;
	EXPECT_FALSE(static_cast<const copyRenderCommand_t *>(cmd)->useDepth);
	EXPECT_TRUE(static_cast<const copyRenderCommand_t *>(cmd->next)->useDepth);
	const clearTargetCommand_t *clear = static_cast<const clearTargetCommand_t *>(cmd->next->next);
	EXPECT_FALSE(clear->clearColor);
	EXPECT_TRUE(clear->clearDepth);
	EXPECT_EQ(clear->depth, 1.0f);
	// Drawn over the whole window, not the UI viewport, and the model was flushed.
	const viewDef_s *drawn = static_cast<const drawViewCommand_t *>(frameData->commandTail)->viewDef;
	EXPECT_EQ(drawn->viewportRect.left, 0);
	// The right edge is inclusive, so a width of 800 ends at 799.
	EXPECT_EQ(drawn->viewportRect.right, 799);
	// Stops the test on another count, because the first surface is read next.
	ASSERT_EQ(drawn->surfaceCount, 1);
	EXPECT_EQ(drawn->surfaces[0]->surfMaterial, &blur);
	// The blur's parameters reach the view while it is drawn.
	EXPECT_EQ(drawn->request.globalParms[11], 3.5f);
	EXPECT_TRUE(gui.IsEmpty());
	EXPECT_EQ(tr.primaryRenderView.globalParms[11], -1.0f);
	// The flag is still set, although the blur was drawn over the whole window.
	EXPECT_TRUE(tr.useUIViewportFor2D);

	// The GUI model is a local, so tr must not keep pointing at it.
	tr.guiModel = nullptr;
	tr.specialEffectFlags = 0;
	tr.ResetSpecialEffects();
	declManager = savedDecls;
	// The count goes back to the one stage that the builder added, so the material is freed in the
	// state in which it was built.
	blur.stageCount = 1;
	blur.entityGui = 0;
	blur.FreeData();
	// Locals are destroyed in reverse order, so the record goes before the material; clearing the
	// pointer keeps the material from outliving what it points to.
	blur.base = nullptr;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
