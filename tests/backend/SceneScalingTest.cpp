// Scene scaling over the recording GL layer: the supersampling cap, the rectangle formula against a
// brute-force coverage check, a view's rectangles scaled once each and restored bit for bit, the
// scene-target decisions as tables, and the modern path's scaling of a command list.

#include <GL/glew.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/world/view/ViewRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace scenescaling {

kaScreenRect SstRect(int x1, int y1, int x2, int y2, float zmin = 0.0f, float zmax = 1.0f) {
	return {static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2), static_cast<int16_t>(y2),
	        zmin, zmax};
}

bool SstSame(const kaScreenRect &a, const kaScreenRect &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::string SstText(const kaScreenRect &r) {
	return "(" + std::to_string(r.left) + ", " + std::to_string(r.bottom) + ")-(" + std::to_string(r.right) + ", " +
	       std::to_string(r.top) + ") z " + std::to_string(r.depthMin) + ".." + std::to_string(r.depthMax);
}

// A world view with three surfaces, two lights whose chains share one surface, and two entities;
// every rectangle distinct and with depth bounds of its own.
struct sstView_t {
	sstView_t(int width, int height) {
		view.viewportRect = SstRect(0, 0, width - 1, height - 1);
		view.clipRect = SstRect(10, 20, width - 31, height - 41, 0.25f, 0.75f);
		view.request.width = width;
		view.request.height = height;
		for (int i = 0; i < 3; i++) {
			surfs[i].clipRect = SstRect(100 * i, 50 * i, 100 * i + 101, 50 * i + 51, 0.1f * i, 0.9f);
			list[i] = &surfs[i];
		}
		view.surfaces = list;
		view.surfaceCount = 3;
		for (int i = 0; i < 4; i++) {
			chain[i].clipRect = SstRect(7 * i + 1, 5 * i + 3, 300 + 11 * i, 200 + 13 * i, 0.05f * i, 1.0f);
		}
		// Light 0: chain 0 -> 1 -> 2 on its interactions, 3 on its translucent chain; light 1 reaches
		// surface 2 again through its shadows.
		chain[0].nextInChain = &chain[1];
		chain[1].nextInChain = &chain[2];
		lights[0].next = &lights[1];
		lights[0].clipRect = SstRect(3, 4, 900, 700, 0.2f, 0.8f);
		lights[0].localInteractions = &chain[0];
		lights[0].translucentInteractions = &chain[3];
		lights[1].clipRect = SstRect(33, 44, 1200, 1000, 0.3f, 0.6f);
		lights[1].globalShadows = &chain[2];
		view.lights = lights;
		entities[0].next = &entities[1];
		entities[0].clipRect = SstRect(0, 0, 1919, 1079);
		entities[1].clipRect = SstRect(1500, 900, 1700, 1000, 0.4f, 0.5f);
		view.entities = entities;
	}
	// Every rectangle the view holds, in a fixed order.
	std::vector<kaScreenRect> Rects() const {
		std::vector<kaScreenRect> out = {view.viewportRect, view.clipRect};
		for (const drawSurf_s &s : surfs) {
			out.push_back(s.clipRect);
		}
		for (const drawSurf_s &s : chain) {
			out.push_back(s.clipRect);
		}
		for (const viewLight_s &l : lights) {
			out.push_back(l.clipRect);
		}
		for (const viewEntity_s &e : entities) {
			out.push_back(e.clipRect);
		}
		return out;
	}

	drawSurf_s surfs[3];
	drawSurf_s *list[3];
	drawSurf_s chain[4];
	viewLight_s lights[2];
	viewEntity_s entities[2];
	viewDef_s view;
};

class SceneScalingTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		RB_SceneScaling_ResetForTest();
		for (const char *name : cvarNames) {
			savedCVars.emplace_back(cvarSystem->GetCVarString(name));
		}
		savedFrameState = R_TemporalPresentation_CurrentFrameState();
		R_TemporalPresentation_CurrentFrameState() = {};
		glConfig.hasGlsl = true;
		glConfig.maxTextureSize = 16384;
		backEnd.frameCount = 9;
		ResetRecords();
	}
	void TearDown() override {
		for (size_t i = 0; i < std::size(cvarNames); i++) {
			cvarSystem->SetCVarString(cvarNames[i], savedCVars[i].c_str());
		}
		R_TemporalPresentation_CurrentFrameState() = savedFrameState;
		r_rendererDynamicResolution.SetInteger(0);
		r_temporalAA.SetInteger(0);
		r_rendererSSR.SetBool(false);
		ResetRecords();
		RB_SceneScaling_ResetForTest();
		BackEndImagesTest::TearDown();
	}
	static void ResetRecords() {
		rbSceneRenderTargetPortalSkyFrame = -1;
		rbSceneRenderTargetBackdropImportedFrame = -1;
		rbSceneRenderTargetBackdropImportedView = nullptr;
		rbSceneRenderTargetPreserveFarDepthFrame = -1;
		rbSceneRenderTargetPreserveFarDepthView = nullptr;
	}
	static void Window(int width, int height) {
		glConfig.windowWidth = width;
		glConfig.windowHeight = height;
	}

	static constexpr const char *cvarNames[] = {
	    "r_screenFraction", "r_resolutionScaleMode", "r_skipPostProcess", "r_bloom",       "r_bloomIntensity",
	    "r_motionBlur",     "r_motionBlurDebug",     "r_jitter",          "r_ssao",        "r_hdrToneMap",
	    "r_hdrAutoExposure", "r_hdrDebugView",       "r_hdrSceneTarget",  "r_rendererModernVisible"};
	std::vector<std::string> savedCVars;
	temporalFrameState_s savedFrameState{};
};

TEST_F(SceneScalingTest, EdgeCases) {
	// Supersampling is capped to what the texture size limit allows, with one warning per pair.
	struct capRow_t {
		int fraction, width, height, maxTexture, expected;
		const char *warning; // null: none
	};
	const capRow_t caps[] = {
	    {150, 2048, 1152, 16384, 150, nullptr},
	    {150, 2048, 1152, 2048, 100,
	     "Requested r_screenFraction 150% exceeds the safe render target size for 2048x1152 (GL max texture size "
	     "2048); using 100%."},
	    {150, 2048, 1152, 2048, 100, nullptr}, // the same pair again
	    {200, 2048, 1152, 3000, 146,
	     "Requested r_screenFraction 200% exceeds the safe render target size for 2048x1152 (GL max texture size "
	     "3000); using 146%."},
	    {200, 4096, 1152, 0, 100, // no limit known: 32767 texels
	     "Requested r_screenFraction 200% exceeds the safe render target size for 4096x1152 (GL max texture size "
	     "0); using 100%."},
	    {200, 2048, 1152, 40000, 200, nullptr}, // past 32767 the limit stays 32767
	    {150, 4096, 1080, 2048, 100, nullptr},  // a cap below 100 gives 100 quietly
	    {80, 2048, 1152, 16, 80, nullptr},      // below 100 nothing is capped
	};
	for (const capRow_t &row : caps) {
		SCOPED_TRACE(testing::Message() << row.fraction << "% of " << row.width << "x" << row.height << " limit "
		                                << row.maxTexture);
		sstView_t s(row.width, row.height);
		glConfig.maxTextureSize = row.maxTexture;
		cvarSystem->SetCVarInteger("r_screenFraction", row.fraction);
		Common().warnings.clear();
		EXPECT_EQ(RB_EffectiveScreenFractionForView(&s.view), row.expected);
		EXPECT_EQ(Common().warnings, row.warning != nullptr ? std::vector<std::string>{row.warning}
		                                                    : std::vector<std::string>{});
	}
	glConfig.maxTextureSize = 16384;

	// The formula, the near edges rounding down and the far edges up, clamped to the new extent.
	struct rectRow_t {
		kaScreenRect in;
		int fw, fh, tw, th;
		kaScreenRect out;
	};
	kaScreenRect empty;
	empty.Clear();
	const rectRow_t rects[] = {
	    {SstRect(0, 0, 1919, 1079, 0.2f, 0.7f), 1920, 1080, 1440, 808, SstRect(0, 0, 1439, 807, 0.2f, 0.7f)},
	    // Pixel 101 covers 75.75 to 76.5 scaled: the far edge is 76, not 75.
	    {SstRect(100, 50, 101, 51), 1920, 1080, 1440, 808, SstRect(75, 37, 76, 38)},
	    {SstRect(0, 0, 639, 479), 640, 480, 960, 720, SstRect(0, 0, 959, 719)},
	    {SstRect(-20, -5, 5000, 3000), 640, 480, 320, 240, SstRect(0, 0, 319, 239)},
	    {empty, 640, 480, 320, 240, empty},
	    {SstRect(1, 1, 2, 2), 0, 480, 320, 240, SstRect(1, 1, 2, 2)}, // no extent: untouched
	};
	for (const rectRow_t &row : rects) {
		SCOPED_TRACE(SstText(row.in));
		kaScreenRect r = row.in;
		RB_ScaleLocalScreenRect(r, row.fw, row.fh, row.tw, row.th);
		EXPECT_TRUE(SstSame(r, row.out)) << SstText(r) << " expected " << SstText(row.out);
	}
	// Every scaled pixel that overlaps the scaled span of the rectangle is inside it, and no other:
	// checked exhaustively over small extents in exact integer arithmetic.
	for (const int from : {7, 10, 16}) {
		for (const int to : {3, 7, 11, 24}) {
			for (int x1 = 0; x1 < from; x1++) {
				for (int x2 = x1; x2 < from; x2++) {
					kaScreenRect r = SstRect(x1, x1, x2, x2);
					RB_ScaleLocalScreenRect(r, from, from, to, to);
					for (int p = 0; p < to; p++) {
						// Pixel p spans [p, p + 1) scaled, [p * from / to, (p + 1) * from / to) unscaled.
						const bool overlaps = p * from < (x2 + 1) * to && (p + 1) * from > x1 * to;
						const bool inside = p >= r.left && p <= r.right;
						ASSERT_EQ(inside, overlaps) << from << "->" << to << " [" << x1 << ", " << x2 << "] pixel " << p;
					}
				}
			}
		}
	}

	// A view: every rectangle scaled once, the shared chain surface too, and restored bit for bit.
	{
		SCOPED_TRACE("view 1920x1080 to 1440x808");
		sstView_t s(1920, 1080);
		const std::vector<kaScreenRect> before = s.Rects();
		backEnd.viewDef = &s.view;
		rbSceneScaleState_t state;
		cvarSystem->SetCVarInteger("r_screenFraction", 75);
		RB_BeginSceneScalingToExtent(state, 1440, 808, 75);
		ASSERT_TRUE(state.active);
		EXPECT_EQ(state.framePercent, 75);
		EXPECT_EQ(state.viewPercent, 75);
		EXPECT_EQ(state.viewportWidth, 1920);
		EXPECT_EQ(state.scaledHeight, 808);
		EXPECT_TRUE(SstSame(state.savedViewport, before[0]));
		EXPECT_TRUE(SstSame(state.savedScissor, before[1]));
		EXPECT_TRUE(SstSame(s.view.viewportRect, SstRect(0, 0, 1439, 807)));
		// 3 surfaces, 4 chain surfaces (one reached twice), 2 lights, 2 entities.
		EXPECT_EQ(state.scaledRects.Num(), 11);
		const std::vector<kaScreenRect> after = s.Rects();
		for (size_t i = 1; i < before.size(); i++) {
			kaScreenRect once = before[i];
			RB_ScaleLocalScreenRect(once, 1920, 1080, 1440, 808);
			EXPECT_TRUE(SstSame(after[i], once)) << i << ": " << SstText(after[i]) << " expected " << SstText(once);
		}
		EXPECT_FALSE(RB_RecordScaledRect(state, &s.chain[2].clipRect));
		RB_RestoreSceneScaling(state);
		const std::vector<kaScreenRect> restored = s.Rects();
		ASSERT_EQ(restored.size(), before.size());
		EXPECT_EQ(std::memcmp(restored.data(), before.data(), before.size() * sizeof(kaScreenRect)), 0);

		// A copy scaled by value is not the rectangle restored: only recorded addresses are.
		kaScreenRect copy = s.surfs[0].clipRect;
		EXPECT_TRUE(RB_RecordScaledRect(state, &copy));
		EXPECT_FALSE(RB_RecordScaledRect(state, &copy));
		// Many neighbours, past the index's first size: each is recorded once and found again.
		std::vector<kaScreenRect> many(20000, SstRect(1, 2, 3, 4));
		const int recorded = state.scaledRects.Num();
		int added = 0, again = 0;
		for (kaScreenRect &r : many) {
			added += RB_RecordScaledRect(state, &r) ? 1 : 0;
		}
		for (kaScreenRect &r : many) {
			again += RB_RecordScaledRect(state, &r) ? 1 : 0;
		}
		EXPECT_EQ(added, 20000);
		EXPECT_EQ(again, 0);
		EXPECT_EQ(state.scaledRects.Num(), recorded + 20000);
		EXPECT_GT(state.scaledRectIndex.GetHashSize(), 1024);

		// The viewport's own size, an empty extent or no view leave the state inactive and the view
		// as it was.
		struct extent_t {
			int width, height;
		};
		for (const extent_t size : {extent_t{1920, 1080}, extent_t{0, 808}, extent_t{1440, -1}, extent_t{40000, 808}}) {
			RB_BeginSceneScalingToExtent(state, size.width, size.height, 100);
			EXPECT_FALSE(state.active);
			EXPECT_EQ(state.scaledRects.Num(), 0);
			EXPECT_EQ(std::memcmp(s.Rects().data(), before.data(), before.size() * sizeof(kaScreenRect)), 0);
		}
		backEnd.viewDef = nullptr;
		RB_BeginSceneScalingToExtent(state, 640, 480, 50);
		EXPECT_FALSE(state.active);
		RB_RestoreSceneScaling(state); // nothing to restore, no view: no effect
	}
}

// The frame and the view that decide whether the scene renders scaled.
struct sstTargetRow_t {
	const char *name;
	int fraction;
	int mode;
	bool dynamic, taa, screenEffects;
	int viewportLeft, viewportWidth, viewportHeight; // window 640 x 480
	int viewID;
	bool requested;
	int width, height; // the scaled size when requested
};

TEST_F(SceneScalingTest, TheScaledTargetIsRequestedForTheMainSceneOverTheWholeWindowAndSized) {
	Window(640, 480);
	const sstTargetRow_t rows[] = {
	    {"native", 100, 1, false, false, false, 0, 640, 480, 0, false, 0, 0},
	    {"half, bilinear", 50, 1, false, false, false, 0, 640, 480, 0, true, 320, 240},
	    {"half, cropped", 50, 0, false, false, false, 0, 640, 480, 0, false, 0, 0},
	    {"half, cropped, dynamic", 50, 0, true, false, false, 0, 640, 480, 0, true, 320, 240},
	    {"half, cropped, TAA", 50, 0, false, true, false, 0, 640, 480, 0, true, 320, 240},
	    {"half, cropped, screen effects", 50, 0, false, false, true, 0, 640, 480, 0, true, 320, 240},
	    {"supersampled, cropped mode", 150, 0, false, false, false, 0, 640, 480, 0, true, 960, 720},
	    {"a third, rounded", 33, 2, false, false, false, 0, 640, 480, 0, true, 211, 158},
	    {"below the lowest", 1, 3, false, false, false, 0, 640, 480, 0, true, 64, 48},
	    {"not the main scene", 50, 1, false, false, false, 0, 640, 480, -1, false, 0, 0},
	    {"viewport off the corner", 50, 1, false, false, false, 8, 632, 480, 0, false, 0, 0},
	    {"viewport smaller than the window", 50, 1, false, false, false, 0, 320, 240, 0, false, 0, 0},
	};
	for (const sstTargetRow_t &row : rows) {
		SCOPED_TRACE(row.name);
		sstView_t s(640, 480);
		s.view.viewportRect = SstRect(row.viewportLeft, 0, row.viewportLeft + row.viewportWidth - 1,
		                              row.viewportHeight - 1);
		s.view.request.viewID = row.viewID;
		cvarSystem->SetCVarInteger("r_screenFraction", row.fraction);
		cvarSystem->SetCVarInteger("r_resolutionScaleMode", row.mode);
		r_rendererDynamicResolution.SetInteger((row.dynamic) ? 1 : 0);
		r_temporalAA.SetInteger((row.taa) ? 1 : 0);
		r_rendererSSR.SetBool(row.screenEffects);
		EXPECT_EQ(RB_ScaledSceneTargetRequested(&s.view), row.requested);
		int width = -1, height = -1, percent = -1;
		EXPECT_EQ(RB_ComputeScaledSceneSize(&s.view, width, height, &percent), row.requested);
		if (row.requested) {
			EXPECT_EQ(width, row.width);
			EXPECT_EQ(height, row.height);
			EXPECT_EQ(percent, std::clamp(row.fraction, 10, 200));
		}
		// A scaled target is one of the reasons for the scene target.
		EXPECT_EQ(RB_ViewRequestsSceneRenderTarget(&s.view), row.requested);
	}

	// With dynamic resolution the frame state's scene extent is the size, already aligned.
	sstView_t s(640, 480);
	r_rendererDynamicResolution.SetInteger(1);
	R_TemporalPresentation_BeginFrame(640, 480, false); // the frame state counts from the first frame
	R_TemporalPresentation_CurrentFrameState().outputWidth = 640;
	R_TemporalPresentation_CurrentFrameState().outputHeight = 480;
	R_TemporalPresentation_CurrentFrameState().sceneWidth = 488;
	R_TemporalPresentation_CurrentFrameState().sceneHeight = 368;
	R_TemporalPresentation_CurrentFrameState().effectiveScale = 76;
	cvarSystem->SetCVarInteger("r_screenFraction", 100); // the frame state's scale wins
	int width = 0, height = 0, percent = 0;
	ASSERT_TRUE(RB_ComputeScaledSceneSize(&s.view, width, height, &percent));
	EXPECT_EQ(width, 488);
	EXPECT_EQ(height, 368);
	EXPECT_EQ(percent, 76);
	R_TemporalPresentation_CurrentFrameState().effectiveScale = 100;
	EXPECT_FALSE(RB_ComputeScaledSceneSize(&s.view, width, height, &percent));
}

TEST_F(SceneScalingTest, EachReasonAsksForTheSceneTargetOnlyForTheMainScene) {
	Window(640, 480);
	struct row_t {
		const char *name;
		std::vector<std::pair<const char *, const char *>> cvars;
		bool taa, screenEffects;
		bool requested;
	};
	const row_t rows[] = {
	    {"nothing", {}, false, false, false},
	    {"bloom", {{"r_bloom", "1"}}, false, false, true},
	    {"bloom without intensity", {{"r_bloom", "1"}, {"r_bloomIntensity", "0"}}, false, false, false},
	    {"motion blur", {{"r_motionBlur", "1"}}, false, false, true},
	    {"motion blur with jitter", {{"r_motionBlur", "1"}, {"r_jitter", "1"}}, false, false, false},
	    {"motion blur debug", {{"r_motionBlur", "1"}, {"r_motionBlurDebug", "1"}}, false, false, true},
	    {"ssao", {{"r_ssao", "1"}}, false, false, true},
	    {"tone mapping", {{"r_hdrToneMap", "1"}}, false, false, true},
	    {"auto exposure without tone mapping", {{"r_hdrAutoExposure", "1"}}, false, false, false},
	    {"HDR debug view", {{"r_hdrDebugView", "2"}}, false, false, true},
	    {"TAA", {}, true, false, true},
	    {"HDR scene target without the modern path", {{"r_hdrSceneTarget", "1"}}, false, false, false},
	    {"HDR scene target with the modern path", {{"r_hdrSceneTarget", "1"}, {"r_rendererModernVisible", "1"}},
	     false, false, true},
	    {"scaled", {{"r_screenFraction", "50"}}, false, false, true},
	    {"screen effects", {}, false, true, true},
	    {"post-processing off: tone mapping alone is not enough", {{"r_skipPostProcess", "1"}, {"r_hdrToneMap", "1"}},
	     false, false, false},
	    {"post-processing off, TAA still asks", {{"r_skipPostProcess", "1"}}, true, false, true},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		for (size_t i = 0; i < std::size(cvarNames); i++) {
			cvarSystem->SetCVarString(cvarNames[i], savedCVars[i].c_str());
		}
		cvarSystem->SetCVarInteger("r_screenFraction", 100);
		cvarSystem->SetCVarBool("r_hdrSceneTarget", false);
		for (const auto &[name, value] : row.cvars) {
			cvarSystem->SetCVarString(name, value);
		}
		r_temporalAA.SetInteger((row.taa) ? 1 : 0);
		r_rendererSSR.SetBool(row.screenEffects);
		sstView_t s(640, 480);
		EXPECT_EQ(RB_ViewRequestsSceneRenderTarget(&s.view), row.requested);
		// None of them for a subview, a portal sky, a 2D view or a null one.
		s.view.subview = true;
		EXPECT_FALSE(RB_ViewRequestsSceneRenderTarget(&s.view));
		s.view.subview = false;
		s.view.viewFlags = 0x40;
		EXPECT_FALSE(RB_ViewRequestsSceneRenderTarget(&s.view));
		s.view.viewFlags = 0;
		s.view.entities = nullptr;
		EXPECT_FALSE(RB_ViewRequestsSceneRenderTarget(&s.view));
		EXPECT_FALSE(RB_ViewRequestsSceneRenderTarget(nullptr));
	}
	// Without GLSL the post effects cannot run: only scaling, TAA and screen effects still ask.
	glConfig.hasGlsl = false;
	cvarSystem->SetCVarBool("r_hdrToneMap", true);
	r_temporalAA.SetInteger(0);
	r_rendererSSR.SetBool(false);
	sstView_t s(640, 480);
	EXPECT_FALSE(RB_ViewRequestsSceneRenderTarget(&s.view));
	cvarSystem->SetCVarInteger("r_screenFraction", 50);
	EXPECT_TRUE(RB_ViewRequestsSceneRenderTarget(&s.view));
}

TEST_F(SceneScalingTest, TheFarDepthIsKeptForAPortalSkyUnlessItsBackdropWasImported) {
	Window(640, 480);
	kaMaterial plain, sortSky, keywordSky;
	plain.sort = 2.0f;
	sortSky.sort = 1.0f;
	keywordSky.sort = 2.0f;
	keywordSky.portalSky = true;
	struct row_t {
		const char *name;
		const kaMaterial *material;
		bool toneMap;        // the view asks for the scene target
		bool recordedSky;    // a portal-sky view of this frame drew into the same viewport
		bool skyOtherSize;   // ... of another render-view size
		bool recordedView;   // the view drawer recorded this view as keeping the far depth
		bool imported;       // a backdrop was drawn into the target for this view
		bool preserved;
	};
	const row_t rows[] = {
	    {"plain", &plain, true, false, false, false, false, false},
	    {"sort 1", &sortSky, true, false, false, false, false, true},
	    {"the portal-sky keyword", &keywordSky, true, false, false, false, false, true},
	    {"a sky surface, no scene target", &sortSky, false, false, false, false, false, false},
	    {"a recorded portal sky", &plain, true, true, false, false, false, true},
	    {"a recorded portal sky of another size", &plain, true, true, true, false, false, false},
	    {"the recorded view, no scene target", &plain, false, false, false, true, false, true},
	    {"the recorded view with its backdrop imported", &sortSky, true, true, false, true, true, false},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		ResetRecords();
		cvarSystem->SetCVarBool("r_hdrToneMap", row.toneMap);
		sstView_t s(640, 480);
		s.surfs[1].surfMaterial = row.material;
		if (row.recordedSky) {
			rbSceneRenderTargetPortalSkyFrame = backEnd.frameCount;
			rbSceneRenderTargetPortalSkyViewport = s.view.viewportRect;
			rbSceneRenderTargetPortalSkyWidth = 640;
			rbSceneRenderTargetPortalSkyHeight = row.skyOtherSize ? 400 : 480;
		}
		if (row.recordedView) {
			rbSceneRenderTargetPreserveFarDepthFrame = backEnd.frameCount;
			rbSceneRenderTargetPreserveFarDepthView = &s.view;
		}
		if (row.imported) {
			rbSceneRenderTargetBackdropImportedFrame = backEnd.frameCount;
			rbSceneRenderTargetBackdropImportedView = &s.view;
		}
		EXPECT_EQ(RB_ShouldPreserveSceneRenderTargetFarDepth(&s.view), row.preserved);
		// Records of an earlier frame hold nothing.
		backEnd.frameCount++;
		EXPECT_EQ(RB_ShouldPreserveSceneRenderTargetFarDepth(&s.view),
		          row.toneMap && row.material != &plain);
		backEnd.frameCount--;
	}
	EXPECT_FALSE(RB_ShouldPreserveSceneRenderTargetFarDepth(nullptr));
}

TEST_F(SceneScalingTest, AModernFrameOfOneWorldViewIsScaledAndRestoredAroundItsPreparation) {
	Window(640, 480);
	cvarSystem->SetCVarBool("r_rendererModernVisible", true);
	cvarSystem->SetCVarInteger("r_screenFraction", 50);
	sstView_t first(640, 480), second(640, 480);
	viewDef_s gui;
	gui.viewportRect = SstRect(0, 0, 639, 479);
	drawViewCommand_t guiCmd{}, firstCmd{}, secondCmd{};
	setRenderTargetCommand_t targetCmd{};
	guiCmd.commandId = firstCmd.commandId = secondCmd.commandId = BECMD_DRAW_VIEW;
	targetCmd.commandId = BECMD_SET_RENDER_TARGET;
	guiCmd.viewDef = &gui;
	firstCmd.viewDef = &first.view;
	secondCmd.viewDef = &second.view;
	kaRenderTexture sentinel(nullptr, nullptr);
	viewDef_s other;
	backEnd.viewDef = &other;
	backEnd.currentRenderTargets[0] = &sentinel;

	// One world view (and a 2D one): scaled to 320 x 240 until the end.
	guiCmd.next = &firstCmd;
	const std::vector<kaScreenRect> before = first.Rects();
	int width = 0, height = 0;
	ASSERT_TRUE(RB_BeginModernSceneScaling(&guiCmd, width, height));
	EXPECT_EQ(width, 320);
	EXPECT_EQ(height, 240);
	EXPECT_EQ(rbModernSceneScaleView, &first.view);
	EXPECT_TRUE(SstSame(first.view.viewportRect, SstRect(0, 0, 319, 239)));
	kaScreenRect scaled = before[2];
	RB_ScaleLocalScreenRect(scaled, 640, 480, 320, 240);
	EXPECT_TRUE(SstSame(first.surfs[0].clipRect, scaled));
	EXPECT_EQ(backEnd.viewDef, &other);
	EXPECT_EQ(backEnd.currentRenderTargets[0], &sentinel);
	// Nested: the first scaling holds.
	EXPECT_FALSE(RB_BeginModernSceneScaling(&guiCmd, width, height));
	EXPECT_EQ(width, 640);
	RB_EndModernSceneScaling();
	EXPECT_EQ(rbModernSceneScaleView, nullptr);
	EXPECT_EQ(std::memcmp(first.Rects().data(), before.data(), before.size() * sizeof(kaScreenRect)), 0);
	EXPECT_EQ(backEnd.viewDef, &other);
	EXPECT_EQ(backEnd.currentRenderTargets[0], &sentinel);
	RB_EndModernSceneScaling(); // a second end changes nothing

	// Two world views, or the one off the window's corner, or no modern path, or native size: not
	// scaled, the window's size.
	firstCmd.next = &secondCmd;
	EXPECT_FALSE(RB_BeginModernSceneScaling(&guiCmd, width, height));
	EXPECT_EQ(width, 640);
	EXPECT_EQ(height, 480);
	firstCmd.next = nullptr;
	first.view.viewportRect = SstRect(1, 0, 639, 479);
	EXPECT_FALSE(RB_BeginModernSceneScaling(&guiCmd, width, height));
	first.view.viewportRect = SstRect(0, 0, 639, 479);
	cvarSystem->SetCVarBool("r_rendererModernVisible", false);
	EXPECT_FALSE(RB_BeginModernSceneScaling(&guiCmd, width, height));
	cvarSystem->SetCVarBool("r_rendererModernVisible", true);
	cvarSystem->SetCVarInteger("r_screenFraction", 100);
	EXPECT_FALSE(RB_BeginModernSceneScaling(&guiCmd, width, height));
	EXPECT_FALSE(RB_BeginModernSceneScaling(nullptr, width, height));
	EXPECT_EQ(rbModernSceneScaleView, nullptr);

	// Into a target its caller supplied at the frame's scene size: the feedback extent.
	cvarSystem->SetCVarInteger("r_screenFraction", 50);
	kaImage sceneSized("sst_scene_sized");
	sceneSized.opts.width = 400;
	sceneSized.opts.height = 300;
	kaRenderTexture supplied(&sceneSized, nullptr);
	targetCmd.renderTexture = targetCmd.renderTexture2 = &supplied;
	targetCmd.next = &firstCmd;
	R_TemporalPresentation_CurrentFrameState().outputWidth = 640;
	R_TemporalPresentation_CurrentFrameState().outputHeight = 480;
	R_TemporalPresentation_CurrentFrameState().sceneWidth = 400;
	R_TemporalPresentation_CurrentFrameState().sceneHeight = 300;
	R_TemporalPresentation_CurrentFrameState().effectiveScale = 62;
	ASSERT_TRUE(RB_BeginModernSceneScaling(&targetCmd, width, height));
	EXPECT_EQ(width, 400);
	EXPECT_EQ(height, 300);
	EXPECT_EQ(rbModernSceneScaleState.viewPercent, 62);
	EXPECT_EQ(backEnd.currentRenderTargets[0], &sentinel);
	RB_EndModernSceneScaling();
	EXPECT_EQ(std::memcmp(first.Rects().data(), before.data(), before.size() * sizeof(kaScreenRect)), 0);
	// A target of another size is no feedback target.
	sceneSized.opts.width = 401;
	EXPECT_FALSE(RB_BeginModernSceneScaling(&targetCmd, width, height));
	backEnd.viewDef = nullptr;
	backEnd.currentRenderTargets[0] = nullptr;
}

} // namespace scenescaling

}  // namespace VELMOR_FILE_SCOPE
