// The modern executor without a context: the start-up gates that need no GL, the order it starts
// and stops its neighbours, the skip latch, the frame requests the cvars derive with the passes,
// gates and statuses they give, the once-per-episode plan warnings, the shadow cache view and the
// light-grid parameter block.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "renderer/grid/lightgrid/LightGrid.h"
#include "renderer/images/Image.h"
#include "renderer/modern/LightGridBaked.h"
#include "renderer/modern/ModernReports.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/plan/PlanFixture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace planFixture;

// The observers capture nothing, so what they see is gathered in these four variables. SetUp
// empties all four before each test, and a test that counts events again later clears the ones it
// reads itself.
std::vector<std::string> neighbours;
std::vector<std::string> ownershipResets;
int metricsRecorded = 0;
// The status at the read-back poll, which can differ from the one the frame ends with: with the
// executor cvar alone it is "prepared-legacy-fallback" here and "analyze-only" at the end.
std::string statusAfterAnalysis;

// Adds an executor without a context to the plan fixture: the state is installed by hand instead
// of by Init, the cvars that could request a pass are set to 0, and observers note what the
// executor does. A test then turns on just the cvars it is about.
class ExecutorTest : public PlanTest {
protected:
	void SetUp() override {
		PlanTest::SetUp();
		static kaCVar *const zeroed[] = {
		    &r_rendererModernExecutor,      &r_rendererModernSubmit,    &r_rendererModernVisibleDepth,
		    &r_rendererModernDepthDebug,    &r_rendererClusterDebug,    &r_rendererGpuValidation,
		    &r_rendererReflectionProbes,    &r_rendererSharedWorldAmbient, &r_useShadowMap,
		    &r_shadowMapDebugOverlay,       &r_shadowMapReport,         &r_rendererMetrics,
		    &r_rendererSharedWorldInteraction, &r_rendererSharedDeform, &r_skipRender,
		    &r_skipRenderContext,
		};
		for (kaCVar *cvar : zeroed) {
			cvars.emplace_back(new ScopedCVar(*cvar, "0"));
		}
		// Shadows stay on, so a row about the shadow report needs only the report and the
		// shadow-map path. The row that wants no shadows has to turn this off itself.
		cvars.emplace_back(new ScopedCVar(r_shadows, "1"));
		neighbours.clear();
		ownershipResets.clear();
		metricsRecorded = 0;
		statusAfterAnalysis.clear();
		rg_modernGLPassOwnershipResetObserver = [](const char *reason) { ownershipResets.push_back(reason); };
		rg_modernGLExecutorMetricsObserver = [](const modernGLExecutorStats_s &) { metricsRecorded++; };
		// Called right after the analysis: the status it chose.
		rg_modernGLGpuDrivenReadbackPollObserver = [](const modernGLExecutorStats_s &stats) {
			statusAfterAnalysis = stats.status;
		};
		// The three object kinds the start-up gate asks for, and no version or further capability.
		// Taking away any one of them makes Init end as "unavailable".
		renderBackendCaps_s caps{};
		caps.valid = caps.vao = caps.ubo = caps.vbo = true;
		renderFeatureSet_s features{};
		features.modern = features.scenePackets = true;
		R_ModernGLExecutor_InstallStateForTest(caps, features);
	}
	void TearDown() override {
		R_ModernGLExecutor_ResetForTest();
		// The observers are global, so they are removed here; left in place they would go on
		// writing into this file's variables during other tests.
		rg_modernGLExecutorNeighbourObserver = nullptr;
		rg_modernGLPassOwnershipResetObserver = nullptr;
		rg_modernGLExecutorMetricsObserver = nullptr;
		rg_modernGLGpuDrivenReadbackPollObserver = nullptr;
		PlanTest::TearDown();
	}

	// Prepares the frame as the back end does before the executor: the table and the graph.
	void PrepareFrame(const kaScenePacketFrame &frame) {
		// The order matters, because the executor reads the table and the graph that Prepare
		// fills. A test that has to change something between the two steps, such as a table
		// record, calls them separately.
		Prepare(frame);
		R_ModernGLExecutor_PrepareFrame(frame, *graph);
	}

	// One ambient packet is enough to give the G-buffer pass a command. The row that wants that
	// pass empty builds a frame with a depth packet instead.
	std::unique_ptr<kaScenePacketFrame> AmbientFrame() { return Frame(s.View(), {{RPC_AMBIENT, s.Surface(s.Material())}}); }

};

const modernGLExecutorStats_s &Stats() {
	return R_ModernGLExecutor_Stats();
}

TEST(ExecutorAlignment, TheStorageAlignmentIsAPowerOfTwoNoSmallerThanTheDrivers) {
	// A positive value goes up to the next power of two, so 48 gives 64 and 4097 gives 8192, while
	// an exact power such as 256 or 1 stays as it is. Zero and negative values give 16.
	const struct {
		int32_t queried, expected;
	} rows[] = {{48, 64}, {256, 256}, {0, 16}, {-4, 16}, {16, 16}, {1, 1}, {5000, 8192}, {4096, 4096}, {4097, 8192}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.queried);
		const int32_t a = R_ModernGLExecutor_StorageAlignment(row.queried);
		EXPECT_EQ(a, row.expected);
		// The zero and negative rows stop here, since a remainder by zero is undefined.
		// Divisibility is demanded only where the queried value is a power of two: 64 is not a
		// multiple of 48, so that row checks no more than that the result is not smaller.
		if (row.queried > 0) {
			// A range bound at any multiple of ours starts at a multiple of the driver's value.
			EXPECT_EQ(a % row.queried == 0 || (row.queried & (row.queried - 1)) != 0, true);
			EXPECT_GE(a, row.queried);
		}
	}
}

TEST_F(ExecutorTest, WithoutTheBaseCapabilitiesInitEndsUnavailableWithNoObjectAndStartsItsNeighboursInOrder) {
	// The fixture does not set this observer, so the other tests run without it. TearDown removes
	// it together with the rest.
	rg_modernGLExecutorNeighbourObserver = [](const char *name) { neighbours.push_back(name); };
	// Each row takes one requirement out of a set that is otherwise complete, so the refusal can
	// only come from the field the row edits.
	const struct {
		const char *name;
		void (*edit)(renderBackendCaps_s &, renderFeatureSet_s &);
	} rows[] = {
	    {"no VAO", [](renderBackendCaps_s &c, renderFeatureSet_s &) { c.vao = false; }},
	    {"no UBO", [](renderBackendCaps_s &c, renderFeatureSet_s &) { c.ubo = false; }},
	    {"no VBO", [](renderBackendCaps_s &c, renderFeatureSet_s &) { c.vbo = false; }},
	    {"not modern", [](renderBackendCaps_s &, renderFeatureSet_s &f) { f.modern = false; }},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		neighbours.clear();
		renderBackendCaps_s caps{};
		caps.valid = caps.vao = caps.ubo = caps.vbo = true;
		// The version and the GPU-driven and low-overhead features are set high on purpose: they
		// must not make up for a missing base capability.
		caps.majorVersion = 4;
		caps.minorVersion = 5;
		renderFeatureSet_s features{};
		features.modern = features.gpuDriven = features.lowOverhead = true;
		row.edit(caps, features);
		R_ModernGLExecutor_Init(caps, features);
		EXPECT_STREQ(Stats().status, "unavailable");
		EXPECT_FALSE(rg_modernGLExecutorAvailable || rg_modernGLExecutorInitialized);
		EXPECT_FALSE(rg_modernGLExecutorVertexBindingReady);
		// There is no context in this test, so a name other than 0 would mean that Init went on to
		// create objects after its gate had failed.
		EXPECT_EQ(rg_modernGLExecutorVAO, 0u);
		EXPECT_EQ(rg_modernGLExecutorFrameUBO, 0u);
		EXPECT_EQ(rg_modernGLExecutorIndirectBufferAlignment, 4);
		// Init's own first shutdown stops the neighbours before it starts them again.
		const std::vector<std::string> expected = {
		    "R_ModernGLShaderLibrary_Shutdown", "R_ModernLightImageAtlas_Shutdown", "R_ModernSpecularProbeAtlas_Shutdown",
		    "R_ModernClusteredLighting_Shutdown", "R_ModernShadowPlanner_Shutdown", "R_GLStateCache_Shutdown",
		    "R_GLStateCache_Init", "R_ModernShadowPlanner_Init", "R_ModernClusteredLighting_Init",
		    "R_ModernLightImageAtlas_Init", "R_ModernSpecularProbeAtlas_Init",
		};
		// The state cache is the last to stop and the first to start, so it is there for the whole
		// life of the others. The shader library is stopped but not started, because Init ends at
		// the gate. Comparing the whole list catches a missing, repeated or moved call.
		EXPECT_EQ(neighbours, expected);
	}
	// Drops the reasons the Init calls above left behind, so the list below holds just what this
	// one shutdown reports.
	ownershipResets.clear();
	R_ModernGLExecutor_Shutdown();
	EXPECT_STREQ(Stats().status, "off");
	EXPECT_EQ(ownershipResets, std::vector<std::string>{"shutdown"});
}

TEST_F(ExecutorTest, ARunOfSkippedFramesIsReportedOnceUnlessMetricsAreOn) {
	// The first skip records metrics and resets the ownership, and then sets the latch. With
	// metrics at 0 a second skip does neither, which gives 1 and 1. With metrics at 1 the latch
	// does not hold it back, which gives 2 and 2. In the last row skip, prepared frame and skip
	// each record once, so 3, but just the two skips reset with the skip reason.
	const struct {
		const char *metrics;
		bool preparedBetween;
		int recorded, resets;
	} rows[] = {
	    {"0", false, 1, 1},
	    {"1", false, 2, 2},
	    // A prepared frame between the skips re-arms the latch (its own metrics count too).
	    {"0", true, 3, 2},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.metrics) + (row.preparedBetween ? " prepared between" : ""));
		ScopedCVar metrics(r_rendererMetrics, row.metrics);
		R_ModernGLExecutor_PrepareFrame(*AmbientFrame(), *graph); // ends any earlier run of skips
		// Cleared after the prepared frame above and not before it, because that frame records
		// metrics of its own.
		metricsRecorded = 0;
		ownershipResets.clear();
		R_ModernGLExecutor_SkipFrame();
		EXPECT_STREQ(Stats().status, "off");
		if (row.preparedBetween) {
			PrepareFrame(*AmbientFrame());
		}
		R_ModernGLExecutor_SkipFrame();
		EXPECT_EQ(metricsRecorded, row.recorded);
		int skipResets = 0;
		// Counts by reason, so a reset that the prepared frame makes for another cause does not
		// disturb the number.
		for (const std::string &reason : ownershipResets) {
			skipResets += reason == "side-pipeline-skipped" ? 1 : 0;
		}
		EXPECT_EQ(skipResets, row.resets);
		EXPECT_TRUE(rg_modernGLExecutorSkipLatched);
	}
}

TEST_F(ExecutorTest, TheCvarsRequestThePassesAndTheStatusOfTheFrame) {
	// Held at the same value for the whole table, so the rows differ only in the cvars they list
	// and in the frame they use.
	ScopedCVar quality(r_rendererModernQuality, "1");
	// One row per set of cvars. The two status columns are the one seen just after the analysis
	// and the one the frame ends with, and the four flags are the requests left once the policy
	// has looked at the plan. The last column tells whether the draw plan was started at all.
	struct row_s {
		const char *name;
		std::vector<std::pair<kaCVar *, const char *>> cvars;
		bool decalFrame, depthOnlyFrame;
		const char *afterAnalysis, *status;
		int mode;
		bool depth, gbuffer, forward, decalOnly;
		// It is 1 for the opaque row whose frame has only a depth packet: the G-buffer request
		// finds no command, is withdrawn and is counted here. The visible row without decal
		// commands also ends with no request, yet counts none.
		int skippedEmpty;
		bool plans;
	};
	// The executor cvar alone is analysed but asks for no pass, so it builds no plan and ends as
	// "analyze-only". A cvar that does ask for a pass gives mode 1 and starts the plan, even when
	// the pass is then found to have nothing to draw.
	const row_s rows[] = {
	    {"defaults", {}, false, false, "off", "off", 0, false, false, false, false, 0, false},
	    {"executor alone", {{&r_rendererModernExecutor, "1"}}, false, false, "prepared-legacy-fallback", "analyze-only",
	     0, false, false, false, false, 0, false},
	    {"depth debug 2", {{&r_rendererModernDepthDebug, "2"}}, false, false, "prepared-legacy-fallback",
	     "prepared-legacy-fallback", 1, true, false, false, false, 0, true},
	    {"shadow report without the shadow-map path", {{&r_shadowMapReport, "1"}}, false, false, "off", "off", 0, false,
	     false, false, false, 0, false},
	    {"shadow report with the shadow-map path", {{&r_shadowMapReport, "1"}, {&r_useShadowMap, "1"}}, false, false,
	     "prepared-legacy-fallback", "prepared-legacy-fallback", 1, true, false, false, false, 0, true},
	    {"shadow report without shadows", {{&r_shadowMapReport, "1"}, {&r_useShadowMap, "1"}, {&r_shadows, "0"}}, false,
	     false, "off", "off", 0, false, false, false, false, 0, false},
	    {"opaque with no G-buffer commands", {{&r_rendererModernOpaque, "1"}}, false, true, "prepared-legacy-fallback",
	     "prepared-legacy-fallback", 1, false, false, false, false, 1, true},
	    {"opaque with G-buffer commands", {{&r_rendererModernOpaque, "1"}}, false, false, "prepared-legacy-fallback",
	     "prepared-legacy-fallback", 1, false, true, false, false, 0, true},
	    {"visible decals with decal commands",
	     {{&r_rendererModernVisible, "1"}, {&r_rendererClusteredDecals, "1"}}, true, false,
	     "prepared-legacy-fallback", "prepared-legacy-fallback", 1, true, false, true, true, 0, true},
	    {"visible decals without decal commands",
	     {{&r_rendererModernVisible, "1"}, {&r_rendererClusteredDecals, "1"}}, false, false,
	     "prepared-legacy-fallback", "prepared-legacy-fallback", 1, false, false, false, false, 0, true},
	    {"a skip switch withdraws the visible frame", {{&r_rendererModernVisible, "1"}, {&r_skipRender, "1"}}, false,
	     false, "off", "off", 0, false, false, false, false, 0, false},
	};
	for (const row_s &row : rows) {
		SCOPED_TRACE(row.name);
		// The overrides belong to this vector, so they end with the iteration and the next row
		// starts from the fixture's values again.
		std::vector<std::unique_ptr<ScopedCVar>> set;
		for (const auto &[cvar, value] : row.cvars) {
			set.emplace_back(new ScopedCVar(*cvar, value));
		}
		std::unique_ptr<kaScenePacketFrame> frame =
		    row.depthOnlyFrame ? Frame(s.View(), {{RPC_DEPTH, s.Surface(s.Material())}}) : AmbientFrame();
		// Called apart from the executor's step because a decal row still has to edit the finished
		// table before the executor reads it.
		Prepare(*frame);
		if (row.decalFrame) {
			// Turns record 0 into a decal in place, which spares the test a decal material. The
			// sort class, the reason and the flags change together so that the record agrees with
			// itself.
			materialResourceTableRecord_s &r = CleanRecord(0);
			r.sortClass = MRSC_DECAL;
			r.fallbackReason = MRFR_VERTEX_COLOR;
			r.fallbackFlags = MRFF_VERTEX_COLOR | MRFF_POLYGON_OFFSET;
		}
		R_ModernGLExecutor_PrepareFrame(*frame, *graph);
		const modernGLExecutorStats_s &st = Stats();
		EXPECT_EQ(statusAfterAnalysis, row.afterAnalysis);
		EXPECT_STREQ(st.status, row.status);
		EXPECT_EQ(int(st.mode), row.mode) << R_ModernGLExecutor_PassGateModeName(st.mode);
		EXPECT_EQ(st.visibleDepth.req, row.depth);
		EXPECT_EQ(st.gbuffer.req, row.gbuffer);
		EXPECT_EQ(st.modernForwardPlus.req, row.forward);
		EXPECT_EQ(st.modernForwardPlus.decalOnly, row.decalOnly);
		EXPECT_EQ(st.pipeline.skippedEmpty, row.skippedEmpty);
		EXPECT_EQ(rg_modernGLDrawPlan.Stats().started, row.plans);
		// A frame that plans nothing must also leave both plans empty; otherwise commands from an
		// earlier row could still be there to submit.
		if (!row.plans) {
			EXPECT_EQ(rg_modernGLDrawPlan.NumEntries(), 0);
			EXPECT_EQ(rg_modernGLSubmitPlan.NumCommands(), 0);
		}
		EXPECT_FALSE(st.canReplace) << "no composite program until the visible composition lands";
	}
}

TEST_F(ExecutorTest, AnUnavailableExecutorAnalysesNothingAndBuildsNoPlan) {
	// Requests a pass, so with a working executor the plan would start. Without this a plan that
	// was not started would prove nothing about the executor being unavailable.
	ScopedCVar depth(r_rendererModernDepthDebug, "1");
	const struct {
		const char *name;
		void (*edit)();
		const char *status;
	} rows[] = {
	    {"not available", [] { rg_modernGLExecutorAvailable = false; }, "unavailable"},
	    {"no VAO", [] { rg_modernGLExecutorVAO = 0; }, "not-initialized"},
	    {"not initialized", [] { rg_modernGLExecutorInitialized = false; }, "not-initialized"},
	    {"no shader library", [] { R_ModernGLShaderLibrary_ResetForTest(); }, "shader-library-unavailable"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		// Each edit breaks global state, so the executor and the library are put in order before
		// the next one. The caps and features passed in are those already installed, so the edit
		// is the only difference.
		R_ModernGLExecutor_InstallStateForTest(rg_modernGLExecutorCaps, rg_modernGLExecutorFeatures);
		SetLibrary(true);
		row.edit();
		PrepareFrame(*AmbientFrame());
		EXPECT_STREQ(Stats().status, row.status);
		EXPECT_FALSE(Stats().legacyFallback);
		EXPECT_FALSE(rg_modernGLDrawPlan.Stats().started);
	}
}

// (A frame holds no more packets than the plan holds entries, so no frame makes the plan overflow.)
TEST_F(ExecutorTest, TheNotReadyWarningIsPrintedOncePerEpisode) {
	// A requested pass is needed here too: without one the executor builds no plan, and there
	// would be nothing to warn about.
	ScopedCVar depth(r_rendererModernDepthDebug, "1");
	const std::string notReady = "Modern GL executor: draw plan not ready";
	// Counts in the whole output since the test began, so the numbers add up over the episodes: 1
	// after the first and 2 after the second.
	const auto warnings = [&](const std::string &text) {
		const std::string out = Common().Output();
		int n = 0;
		for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
			n++;
		}
		return n;
	};
	std::unique_ptr<kaScenePacketFrame> frame = AmbientFrame();
	Prepare(*frame);
	// Without the material table the plan is not ready: one warning for the episode.
	R_MaterialResourceTable_Shutdown();
	R_ModernGLExecutor_PrepareFrame(*frame, *graph);
	// The same state a second time. This frame must stay silent, which is why the count below is
	// still 1.
	R_ModernGLExecutor_PrepareFrame(*frame, *graph);
	EXPECT_EQ(warnings(notReady), 1);
	// The warning carries the plan's own status in brackets, so the text is built from that status
	// and not fixed here.
	EXPECT_NE(Common().Output().find("draw plan not ready (" + std::string(rg_modernGLDrawPlan.Stats().status) + ")"),
	          std::string::npos);
	renderFeatureSet_s features{};
	features.scenePackets = true;
	R_MaterialResourceTable_Init(TableCaps(), features);
	// Goes through the full preparation, since the table that was just started again has no
	// records for this frame yet. The ready plan that follows ends the episode.
	PrepareFrame(*frame);
	EXPECT_TRUE(Stats().plan);
	R_MaterialResourceTable_Shutdown();
	R_ModernGLExecutor_PrepareFrame(*frame, *graph);
	EXPECT_EQ(warnings(notReady), 2) << "a ready plan re-arms the warning";
	// Puts the table back, so the test does not end with it shut down.
	R_MaterialResourceTable_Init(TableCaps(), features);
}

TEST_F(ExecutorTest, TheShadowCacheViewIsTheLastRootWorldViewElseTheLastWorldView) {
	// Any render world will do: the choice only asks whether there is one. The views get it once the
	// frames hold them (capturing a scene would ask the world for more).
	kaRenderWorldLocal *world = reinterpret_cast<kaRenderWorldLocal *>(&s);
	// Four views that differ in one respect each. The gui view gets no world at any point, which
	// makes it the 2D case; the mirror is a subview with a parent.
	viewDef_s *root = s.View(), *mirror = s.View(), *gui = s.View(), *negative = s.View();
	mirror->subview = true;
	mirror->parentView = root;
	// This view gets a world but has a negative id. Its row puts it before the mirror so that the
	// two rules give different answers: as a root it would be chosen, and as it is none, the last
	// world view wins, which is the mirror.
	negative->request.viewID = -1;
	const struct {
		const char *name;
		std::vector<const viewDef_s *> scenes;
		const viewDef_s *chosen;
	} rows[] = {
	    {"root then mirror", {root, mirror}, root},
	    {"only a subview", {mirror}, mirror},
	    {"a negative view id is no root", {negative, mirror}, mirror},
	    {"2D only", {gui}, nullptr},
	};
	// The frames refer to the views themselves, not to copies, so the worlds set after this loop
	// are seen when the view is chosen, and the result can be compared by address.
	std::vector<std::unique_ptr<kaScenePacketFrame>> frames;
	for (const auto &row : rows) {
		frames.emplace_back(new kaScenePacketFrame);
		for (const viewDef_s *view : row.scenes) {
			frames.back()->AddScene(view, false);
			frames.back()->FinishScene();
		}
	}
	root->world = mirror->world = negative->world = world;
	for (size_t i = 0; i < frames.size(); i++) {
		SCOPED_TRACE(rows[i].name);
		EXPECT_EQ(R_ModernGLExecutor_ChooseShadowCacheView(*frames[i]), rows[i].chosen);
	}
	// The world pointer really leads to the fixture's scene object, so it is taken away before
	// anything in the teardown could follow it as a world.
	root->world = mirror->world = negative->world = nullptr;
}

TEST(ExecutorLightGrid, TheParameterBlockCarriesTheGridTheOriginAndTheClampedCvars) {
	ScopedConsoleSystems console;
	kaCVar::RegisterStaticVars();
	// Three of the four values lie outside what the block may carry: the gamma of 9 arrives as 4,
	// the contribution of 20 as 16, and the floor of -1 does not show up at all. The intensity of
	// 2.5 passes unchanged.
	ScopedCVar gamma(r_lightGridIrradianceGamma, "9");
	ScopedCVar intensity(r_lightGridIntensity, "2.5");
	ScopedCVar floor(r_lightGridVisibilityFloor, "-1");
	ScopedCVar contribution(r_lightGridMaxContribution, "20");
	std::unique_ptr<LightGrid> grid(new LightGrid);
	grid->lightGridOrigin = kaVec3(1.0f, 2.0f, 3.0f);
	grid->lightGridSize = kaVec3(64.0f, 32.0f, 16.0f);
	grid->lightGridBounds[0] = 5;
	grid->lightGridBounds[1] = 6;
	grid->lightGridBounds[2] = 7;
	grid->probeSize = 8;
	grid->probeBorder = 1;
	// The zero distances and the missing image ask for the defaults: the block then carries 4096
	// and 48 for the distances, and 0 for both texel sizes.
	grid->visibilityMaxDistance = 0.0f;
	grid->relocationMaxDistance = 0.0f;
	grid->irradianceImage = nullptr;
	const float origin[3] = {10.0f, 20.0f, 30.0f};
	float out[7][4];
	// Fills each float with the bytes 7f7f7f7f, about 3.4e38, so an element the function forgets
	// to write fails the comparison instead of passing as a zero.
	std::memset(out, 0x7f, sizeof(out));
	RB_LightGridBakedParams(*grid, origin, out);
	const float expected[7][4] = {
	    {1, 2, 3, 1},   {64, 32, 16, 4}, {5, 6, 7, 2.5f}, {0, 0, 8, 1},
	    {4096, 3, 0, 2}, {48, 0, 0, 0},  {10, 20, 30, 16},
	};
	for (int row = 0; row < 7; row++) {
		for (int c = 0; c < 4; c++) {
			EXPECT_FLOAT_EQ(out[row][c], expected[row][c]) << "row " << row << " column " << c;
		}
	}
	// The atlas row addresses the grid's first atlas; the others keep their own values.
	kaImage atlas("lightgrid/test_amb");
	atlas.opts.width = 256;
	atlas.opts.height = 128;
	grid->irradianceImage = &atlas;
	grid->visibilityMaxDistance = 1000.0f;
	grid->relocationMaxDistance = 24.0f;
	RB_LightGridBakedParams(*grid, origin, out);
	// The first two values of this row are the size of one texel, 1/256 by 1/128 for the atlas
	// above. The distances are positive now, so they are passed on in place of the defaults.
	EXPECT_FLOAT_EQ(out[3][0], 1.0f / 256.0f);
	EXPECT_FLOAT_EQ(out[3][1], 1.0f / 128.0f);
	EXPECT_FLOAT_EQ(out[4][0], 1000.0f);
	EXPECT_FLOAT_EQ(out[5][0], 24.0f);
	// The atlas is declared after the grid and so is destroyed first. Clearing the pointer keeps
	// the grid from holding a dead image when its own destructor runs.
	grid->irradianceImage = nullptr;
}

// The line heads of the per-frame report, in their order.
const std::vector<std::string> frameReportHeads = {
    "modernGLExecutor ", "modernSubmitSort ", "modernGpuDrivenMDI ",    "modernVertexInput ", "modernLowOverhead ",
    "modernPipeline ",   "modernForwardPlus ", "modernVisible ",        "modernLightingOwnership ",
    "modernPassGate ",   "modernPassOwnership ", "modernVisibility ",   "modernCompatibility ",
};

// Keeps the order and the repeats of the prints, so comparing the result with the full list finds
// a missing, doubled or moved line. Searching backwards from position 0 matches just at the start
// of a print. The space at the end of each head keeps "modernVisible " from matching a
// "modernVisibility " line.
std::vector<std::string> ReportHeads(const std::vector<std::string> &prints) {
	std::vector<std::string> heads;
	for (const std::string &p : prints) {
		for (const std::string &head : frameReportHeads) {
			if (p.rfind(head, 0) == 0) {
				heads.push_back(head);
			}
		}
	}
	return heads;
}

// The mode the metrics' next frame carries.
int MetricsMode() {
	// The number lives on between calls, so each call opens a frame with a new one, the first
	// being 2. Beginning the frame is what hands over the mode recorded before it.
	static int frameNumber = 1;
	R_RendererMetrics_BeginFrame(++frameNumber);
	rendererMetricsFrame_s frame;
	R_RendererMetrics_GetFrame(frame);
	return frame.modernExecutor.mode;
}

TEST_F(ExecutorTest, TheFrameReportPrintsItsThirteenLinesOnlyAtMetricsTwoForARequestedExecutor) {
	// Both conditions are needed: metrics at 2 with the executor off prints nothing, and so does
	// the executor with metrics at 1. A level above 2 prints the same lines.
	const struct {
		const char *metrics, *executor;
		bool printed;
	} rows[] = {{"0", "1", false}, {"1", "1", false}, {"2", "0", false}, {"2", "1", true}, {"3", "1", true}};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string("metrics ") + row.metrics + " executor " + row.executor);
		ScopedCVar metrics(r_rendererMetrics, row.metrics);
		ScopedCVar executor(r_rendererModernExecutor, row.executor);
		Common().prints.clear();
		PrepareFrame(*AmbientFrame());
		EXPECT_EQ(ReportHeads(Common().prints), row.printed ? frameReportHeads : std::vector<std::string>{});
		// Every line is whole: it ends where it was printed.
		for (const std::string &p : Common().prints) {
			if (p.rfind("modern", 0) == 0) {
				EXPECT_EQ(p.back(), '\n') << p;
				EXPECT_LT(p.size(), size_t(3990)) << "cut short: " << p.substr(0, 40);
			}
		}
	}
	// The ownership line reads the table the frame finalised.
	ScopedCVar metrics(r_rendererMetrics, "2");
	ScopedCVar executor(r_rendererModernExecutor, "1");
	Common().prints.clear();
	PrepareFrame(*AmbientFrame());
	const std::string out = Common().Output();
	EXPECT_NE(out.find("modernPassOwnership ready=0 table="), std::string::npos) << out;
	EXPECT_NE(out.find("reason=modern-visible-fail-closed\n"), std::string::npos);
	// The executor cvar requests no pass, so the depth gate counts one skip for want of a consumer
	// and nothing executed.
	EXPECT_NE(out.find("modernPassGate mode=analyze canReplace=0 depth(would=0 exec=0 skipBlocked=0 "
	                   "skipNoConsumer=1 dupLegacy=0)"),
	          std::string::npos);
}

TEST_F(ExecutorTest, TheMetricsModeFollowsTheExecutorsStateAndAShutdownTurnsItOff) {
	ScopedCVar capture(r_rendererMetrics, "1");
	// The steps build on each other and run in this order, from mode 3 down to 0. The shutdown has
	// to be last, because no step starts the executor again.
	const struct {
		const char *name;
		std::function<void()> step;
		int mode;
		// The status does not follow the mode: "unavailable" goes with mode 2 and "analyze-only"
		// with mode 1. That is why each row checks both.
		const char *status;
	} rows[] = {
	    {"analysed", [this] { PrepareFrame(*AmbientFrame()); }, 3, "analyze-only"},
	    {"available, not analysed",
	     [] {
		     R_ModernGLExecutor_ResetStats(R_ModernGLExecutor_MutableStatsForTest(), true);
		     R_ModernGLExecutor_RecordMetrics(Stats());
	     },
	     2, "unavailable"},
	    {"requested, unavailable",
	     [this] {
		     // The flag is off just while the frame is prepared. The mode is read later, when the
		     // flag is back on, so a result of 1 shows that it was recorded during the frame.
		     rg_modernGLExecutorAvailable = false;
		     PrepareFrame(*AmbientFrame());
		     rg_modernGLExecutorAvailable = true;
	     },
	     1, "analyze-only"},
	    {"shut down", [] {
		     // The skipped frame comes after the shutdown to record the new state, so that the
		     // metrics pick up the mode 0.
		     R_ModernGLExecutor_Shutdown();
		     R_ModernGLExecutor_SkipFrame();
	     },
	     0, "off"},
	};
	ScopedCVar executor(r_rendererModernExecutor, "1");
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		row.step();
		EXPECT_EQ(MetricsMode(), row.mode);
		EXPECT_STREQ(Stats().status, row.status);
	}
}

TEST_F(ExecutorTest, TheLightingOwnershipLineListsTheProvenContracts) {
	// The cvar is a set of bits, and the names come out in a fixed order. 6 is 2 + 4 and lists
	// fog-blend and light-grid, 1 and 8 give interaction and shadow alone, 15 gives all four, and
	// 0 gives "none".
	const struct {
		const char *parity, *proven;
	} rows[] = {{"0", "none"}, {"6", "fog-blend,light-grid"}, {"15", "interaction,fog-blend,light-grid,shadow"},
	            {"8", "shadow"}, {"1", "interaction"}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.parity);
		ScopedCVar parity(r_rendererModernLightingParity, row.parity);
		Common().prints.clear();
		R_ModernGLExecutor_PrintLightingOwnership(Stats());
		// Fatal on purpose, because the check below reads the first print.
		ASSERT_EQ(Common().prints.size(), 1u);
		// Compares the start of the line only. The space after the number belongs to the check:
		// without it an override of 1 would also match 15.
		EXPECT_EQ(Common().prints[0].rfind(std::string("modernLightingOwnership proven=") + row.proven + " override=" +
		                                       row.parity + " ",
		                                   0),
		          0u)
		    << Common().prints[0];
	}
}

TEST_F(ExecutorTest, TheGfxInfoReportPrintsTheLongFormWithThePassGateAndTheOwnershipCounts) {
	PrepareFrame(*AmbientFrame());
	Common().prints.clear();
	R_ModernGLExecutor_PrintGfxInfo();
	std::vector<std::string> heads;
	for (const std::string &p : Common().prints) {
		// Cuts each print at its first colon or equals sign, so "modernPassGate mode=analyze"
		// becomes "modernPassGate mode". A print with neither is kept whole, since the search then
		// gives npos.
		heads.push_back(p.substr(0, p.find_first_of(":=")));
	}
	const std::vector<std::string> expected = {
	    "Modern classic lighting", "Modern PBR display", "Modern scene MSAA", "Modern GL executor",
	    "Modern GL submit sort",  "Modern GL GPU-driven MDI", "Modern GL vertex input", "Modern GL low-overhead",
	    "Modern GL pipeline",     "Modern visibility", "Modern shadow textures", "Modern forward+",
	    "Modern visible frame",   "Modern compatibility", "modernLightingOwnership proven", "modernPassGate mode",
	    "modernPassOwnership ready",
	};
	// Must be fatal: the next line takes that many heads from the front, and going past the end of
	// a shorter list is undefined. Further lines after these are allowed.
	ASSERT_GE(heads.size(), expected.size());
	EXPECT_EQ(std::vector<std::string>(heads.begin(), heads.begin() + long(expected.size())), expected);
	const std::string out = Common().Output();
	// The executor is available although its cvar is 0: the report shows the two separately.
	EXPECT_NE(out.find("Modern GL executor: available, cvar=0 "), std::string::npos) << out;
	EXPECT_NE(out.find("Modern GL low-overhead: requested=0 ready=0 "), std::string::npos);
	EXPECT_NE(out.find("Modern visibility: occlusion="), std::string::npos);
	EXPECT_EQ(out.find("not built"), std::string::npos);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
