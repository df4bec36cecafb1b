// The front end's projection with the temporal jitter: the offsets move by twice the jitter over the
// viewport, the applied jitter in texture units is half that, the previous frame's projection takes
// this frame's jitter, views that take no temporal AA keep the unjittered offsets, a screenshot's
// view is counted as a capture without jitter, and the presentation state copies the frame state.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using renderViewTest::RenderViewFixture;

class TemporalJitterProjectionTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		savedFrameCount = tr.frameCount;
		savedScreenshot = tr.takingScreenshot;
		tr.takingScreenshot = false;
		taa = std::make_unique<ScopedCVar>(r_temporalAA, "1");
		fraction = std::make_unique<ScopedCVar>(r_screenFraction, "100");
		jitter = std::make_unique<ScopedCVar>(r_jitter, "0");
	}
	void TearDown() override {
		taa.reset();
		fraction.reset();
		jitter.reset();
		tr.takingScreenshot = savedScreenshot;
		tr.frameCount = savedFrameCount;
		RenderViewFixture::TearDown();
	}
	void BeginJitterFrame(int width = 640, int height = 480, bool capture = false) {
		tr.frameCount++;
		R_TemporalPresentation_BeginFrame(width, height, capture);
	}
	viewDef_s *Project(viewDef_s *view) {
		tr.viewDef = view;
		R_SetViewMatrix(view);
		R_SetupProjection();
		return view;
	}
	viewDef_s *MainView(int time, int width = 640, int height = 480) {
		viewDef_s *view = NewView(kaVec3(0, 0, 0), mat3_identity, 90, 73.739795f);
		view->request.time = time;
		view->viewportRect = {0, 0, static_cast<short>(width - 1), static_cast<short>(height - 1), 0.0f, 1.0f};
		return Project(view);
	}

	std::unique_ptr<ScopedCVar> taa, fraction, jitter;
	int savedFrameCount = 0;
	bool savedScreenshot = false;
};

// Over the eight jitter frames, at two viewports and at the native and a reduced scene: P8 and P9
// exceed the unjittered offsets by 2 x jitter / viewport size in float32, and the applied jitter in
// texture units is half of that difference.
TEST_F(TemporalJitterProjectionTest, TheOffsetsMoveByTwiceTheJitterOverTheViewport) {
	struct viewport_t {
		int width, height;
		const char *fraction;
	};
	for (const viewport_t vp : {viewport_t{640, 480, "100"}, viewport_t{800, 450, "100"}, viewport_t{640, 480, "60"}}) {
		r_screenFraction.SetString(vp.fraction);
		for (int f = 0; f < 8; f++) {
			SCOPED_TRACE(std::to_string(vp.width) + "x" + std::to_string(vp.height) + " at " + vp.fraction +
			             "% frame " + std::to_string(f));
			tr.frameCount = 799 + f;
			BeginJitterFrame(vp.width, vp.height);
			const viewDef_s *view = MainView(16 * f, vp.width, vp.height);
			ASSERT_TRUE(view->temporalJittered);
			ASSERT_TRUE(view->hasUnjitteredOffset);
			const float *p = view->projectionMat;
			const float dx = p[8] - view->unjitteredOffset[0];
			const float dy = p[9] - view->unjitteredOffset[1];
			const float wantX = 2.0f * view->temporalJitter[0] / static_cast<float>(vp.width);
			const float wantY = 2.0f * view->temporalJitter[1] / static_cast<float>(vp.height);
			// The offset is rebuilt from the frustum, so the difference carries its rounding.
			EXPECT_NEAR(dx, wantX, 2e-7f);
			EXPECT_NEAR(dy, wantY, 2e-7f);
			// Frame 0's horizontal point is the pixel centre.
			EXPECT_EQ(dx != 0.0f, view->temporalJitter[0] != 0.0f);
			EXPECT_NE(dy, 0.0f);
			float uv[2] = {-1.0f, -1.0f};
			R_TemporalPresentation_AppliedJitterUV(view, uv);
			EXPECT_FLOAT_EQ(uv[0], dx / 2.0f);
			EXPECT_FLOAT_EQ(uv[1], dy / 2.0f);
		}
	}
	float uv[2] = {1.0f, 1.0f};
	R_TemporalPresentation_AppliedJitterUV(nullptr, uv);
	EXPECT_EQ(uv[0], 0.0f);
	EXPECT_EQ(uv[1], 0.0f);
}

// Frame 2's view finds frame 1's record: its previous projection holds frame 1's scale terms and
// unjittered offsets, with frame 2's own jitter added, so motion vectors see no jitter.
TEST_F(TemporalJitterProjectionTest, TheSecondFramesPreviousProjectionCarriesItsOwnJitter) {
	R_TemporalPresentation_InvalidateHistory("test start");
	BeginJitterFrame();
	const viewDef_s *first = MainView(0);
	ASSERT_TRUE(first->temporalJittered);
	EXPECT_FALSE(first->hasPreviousView);
	BeginJitterFrame();
	const viewDef_s *second = MainView(16);
	ASSERT_TRUE(second->hasPreviousView);
	EXPECT_TRUE(second->temporalHistoryUsable);
	EXPECT_EQ(second->temporalResetReason, 0);
	const float *p = second->projectionMat;
	EXPECT_EQ(second->previousProjection[0], first->projectionMat[0]);
	EXPECT_EQ(second->previousProjection[1], first->projectionMat[5]);
	EXPECT_EQ(second->previousUnjitteredOffset[0], first->unjitteredOffset[0]);
	EXPECT_EQ(second->previousUnjitteredOffset[1], first->unjitteredOffset[1]);
	EXPECT_EQ(second->previousProjection[2], first->unjitteredOffset[0] + (p[8] - second->unjitteredOffset[0]));
	EXPECT_EQ(second->previousProjection[3], first->unjitteredOffset[1] + (p[9] - second->unjitteredOffset[1]));
	EXPECT_EQ(second->previousJitter[0], first->temporalJitter[0]);
	EXPECT_EQ(second->previousJitter[1], first->temporalJitter[1]);
	// The two frames' jitters differ, so the previous projection is not frame 1's own.
	EXPECT_NE(second->temporalJitter[0], first->temporalJitter[0]);
	EXPECT_NE(second->previousProjection[2], first->projectionMat[8]);
}

// Subviews, editor views, views with flag 0x40 and views without a world take no jitter (the front end's own
// random jitter is off), and their offsets are the unjittered ones; a screenshot's view is counted
// as a capture and takes none either.
TEST_F(TemporalJitterProjectionTest, ViewsThatTakeNoTemporalAAKeepTheUnjitteredOffsets) {
	BeginJitterFrame();
	struct kind_t {
		const char *name;
		void (*make)(viewDef_s *);
	};
	const kind_t kinds[] = {
	    {"subview", [](viewDef_s *v) { v->subview = true; }},
	    {"mirror subview", [](viewDef_s *v) { v->subview = v->mirrored = true; }},
	    {"editor view", [](viewDef_s *v) { v->editorView = true; }},
	    {"flag 0x40", [](viewDef_s *v) { v->viewFlags = 0x40; }},
	    {"no world", [](viewDef_s *v) { v->world = nullptr; }},
	};
	for (const kind_t &kind : kinds) {
		SCOPED_TRACE(kind.name);
		viewDef_s *view = NewView(kaVec3(0, 0, 0), mat3_identity, 90, 73.739795f);
		kind.make(view);
		Project(view);
		EXPECT_TRUE(view->temporalPrepared);
		EXPECT_FALSE(view->temporalJittered);
		EXPECT_EQ(view->temporalJitter[0], 0.0f);
		EXPECT_EQ(view->temporalJitter[1], 0.0f);
		EXPECT_EQ(view->projectionMat[8], view->unjitteredOffset[0]);
		EXPECT_EQ(view->projectionMat[9], view->unjitteredOffset[1]);
		float uv[2] = {1.0f, 1.0f};
		R_TemporalPresentation_AppliedJitterUV(view, uv);
		EXPECT_EQ(uv[0], 0.0f);
		EXPECT_EQ(uv[1], 0.0f);
	}

	const int capturesBefore = rg_temporalResolveStats.viewReasons[THR_CAPTURE];
	tr.takingScreenshot = true;
	BeginJitterFrame(640, 480, true);
	viewDef_s *shot = MainView(16);
	tr.takingScreenshot = false;
	EXPECT_EQ(shot->temporalResetReason, THR_CAPTURE);
	EXPECT_TRUE(shot->temporalCapture);
	EXPECT_FALSE(shot->temporalJittered);
	EXPECT_EQ(shot->projectionMat[8], shot->unjitteredOffset[0]);
	EXPECT_EQ(shot->projectionMat[9], shot->unjitteredOffset[1]);
	EXPECT_EQ(rg_temporalResolveStats.viewReasons[THR_CAPTURE], capturesBefore + 1);
}

// The presentation state outside the renderer is the current frame state, field for field, for a
// plain and a capture frame.
TEST_F(TemporalJitterProjectionTest, ThePresentationStateCopiesTheFrameState) {
	for (int i = 0; i < 2; i++) {
		BeginJitterFrame(800, 600, i == 1);
		temporalFrameState_s &state = R_TemporalPresentation_CurrentFrameState();
		state.frame = 4321 + i;
		state.outputWidth = 801;
		state.outputHeight = 602;
		state.sceneWidth = 403;
		state.sceneHeight = 304;
		state.effectiveScale = 55;
		state.dynamicRequested = true;
		state.dynamicActive = i == 0;
		state.taaRequested = i == 1;
		state.captureFrozen = i == 0;
		state.captureForcedNative = i == 1;
		renderPresentationState_s copy;
		std::memset(&copy, 0x5a, sizeof(copy));
		ASSERT_TRUE(tr.GetPresentationState(copy));
		EXPECT_EQ(copy.frameNumber, 4321 + i);
		EXPECT_EQ(copy.outputWidth, 801);
		EXPECT_EQ(copy.outputHeight, 602);
		EXPECT_EQ(copy.sceneWidth, 403);
		EXPECT_EQ(copy.sceneHeight, 304);
		EXPECT_EQ(copy.effectiveScalePercent, 55);
		EXPECT_EQ(copy.historyGeneration, static_cast<int32_t>(R_TemporalPresentation_HistoryGeneration()));
		EXPECT_EQ(copy.dynamicResolutionRequested, 1);
		EXPECT_EQ(copy.dynamicResolutionActive, i == 0 ? 1 : 0);
		EXPECT_EQ(copy.temporalAARequested, i == 1 ? 1 : 0);
		EXPECT_EQ(copy.captureFrozen, i == 0 ? 1 : 0);
		EXPECT_EQ(copy.captureForcedNative, i == 1 ? 1 : 0);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
